#include "batch/PresetList.h"

#include "platform/Text.h"
#include "platform/tests/ImageFileTestUtil.h"
#include "platform/tests/LinkEnds.h"

#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

using testutil::TempFolder;

namespace {

// Points the configuration folder at a test folder for the life of the object.
struct ConfigHome {
    TempFolder home, program;
    std::string old;
    bool had;
    ConfigHome()
    {
        const char* v = std::getenv("XDG_CONFIG_HOME");
        had = v != nullptr;
        old = v ? v : "";
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    }
    ~ConfigHome()
    {
        if (had)
            setenv("XDG_CONFIG_HOME", old.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    // The user's file, in the folder a saved list makes (made here for the tests that write the
    // file themselves).
    std::string UserFile(const char* name) const
    {
        std::filesystem::create_directories(home / "config/Velmora Softwares");
        return home / ("config/Velmora Softwares/" + std::string(name));
    }
};

std::vector<uint8_t> PresetBytes(uint16_t r, size_t records, size_t extra = 0, uint8_t base = 1)
{
    std::vector<uint8_t> b{ uint8_t(r), uint8_t(r >> 8) };
    for (size_t i = 0; i < records * r + extra; ++i)
        b.push_back(uint8_t(base + i));
    return b;
}

PresetList ListWithRecords(const PresetFileKind& kind, size_t n, const std::string& programFolder)
{
    PresetList list(kind);
    list.programFolder = platform::Utf8ToUtf16(programFolder);
    for (size_t i = 0; i < n; ++i)
        EXPECT_TRUE(list.Append(std::vector<uint8_t>(kind.recordSize, uint8_t(0xE0 + i))));
    return list;
}

} // namespace

TEST(PresetList, ReadingCases)
{
    struct Case {
        const char* why;
        PresetFileKind kind;
        std::vector<uint8_t> file;
        bool ok;
        size_t count;     // records afterwards (the list starts with 3 records)
    };
    const Case cases[] = {
        { "papersize of 72-byte records", kPaperSizePresets, PresetBytes(72, 2), true, 2 },
        { "jpgsave of 2433-byte records is refused", kJpegSavePresets, PresetBytes(2433, 1), false, 3 },
        { "2 and a half records", kLockRatioPresets, PresetBytes(72, 2, 36), true, 2 },
        { "exact size", kGpsNamePresets, PresetBytes(344, 3), true, 3 },
        { "one byte: no whole record", kPaperSizePresets, { 50 }, true, 0 },
        { "one byte above the size", kLockRatioPresets, { 73 }, false, 3 },
        { "size field 0 ends the read", kLockRatioPresets, { 0, 0, 1, 2, 3 }, true, 0 },
        { "empty file", kLockRatioPresets, {}, true, 0 },
        { "header only", kLockRatioPresets, { 72, 0 }, true, 0 },
        { "record size 1: the first 1024 of 1500 records", kPaperSizePresets, PresetBytes(1, 1500), true, 1024 },
        { "gps names of 2 bytes: the first 1024", kGpsNamePresets, PresetBytes(2, 1030, 1), true, 1024 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ConfigHome env;
        PresetList list = ListWithRecords(c.kind, 3, env.program.path());
        ASSERT_TRUE(list.BuildPath());
        const std::string name = platform::Utf16ToUtf8(c.kind.fileName);
        testutil::WriteAll(env.UserFile(name.c_str()), c.file);
        EXPECT_EQ(list.Load(), c.ok);
        ASSERT_EQ(list.Count(), c.count);
        if (!c.ok) {
            EXPECT_EQ(list.Record(0)[0], 0xE0); // the list kept what it held
            EXPECT_EQ(testutil::ReadAll(env.UserFile(name.c_str())), c.file); // and the file is untouched
        }
        if (c.ok && c.count) {
            const size_t r = c.file[0] | size_t(c.file[1]) << 8;
            for (size_t i = 0; i < c.count; ++i) {
                auto rec = list.Record(i);
                EXPECT_EQ(rec[0], uint8_t(1 + i * r));
                EXPECT_EQ(rec[r - 1], uint8_t(1 + i * r + r - 1));
                for (size_t k = r; k < rec.size(); ++k)
                    ASSERT_EQ(rec[k], 0) << "byte " << k << " zero-extended";
            }
        }
    }
}

TEST(PresetList, FoldersAndWriting)
{
    ConfigHome env;
    const std::string name = "papersize.set";
    // Nothing anywhere: success, the list as it was, and no folder made for a file not written.
    PresetList list = ListWithRecords(kPaperSizePresets, 1, env.program.path());
    EXPECT_TRUE(list.Load());
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_FALSE(std::filesystem::exists(env.home / "config")) << "reading made a folder";
    EXPECT_EQ(list.FilePath(), platform::Utf8ToUtf16(env.home / "config/Velmora Softwares/papersize.set"));

    // The program folder's file is read while the user has none.
    testutil::WriteAll(env.program / name, PresetBytes(80, 2));
    EXPECT_TRUE(list.Load());
    EXPECT_EQ(list.Count(), 2u);
    ASSERT_TRUE(list.Append(std::vector<uint8_t>(10, 7)));
    EXPECT_FALSE(std::filesystem::exists(env.home / "config"));
    ASSERT_TRUE(list.Save()) << "the first save makes the folders";
    auto saved = testutil::ReadAll(env.UserFile(name.c_str()));
    ASSERT_EQ(saved.size(), 2u + 3 * 80);
    EXPECT_EQ(saved[0], 80);
    EXPECT_EQ(saved[1], 0);
    EXPECT_EQ(saved[2 + 160], 7);
    EXPECT_EQ(saved[2 + 170], 0);
    EXPECT_EQ(testutil::ReadAll(env.program / name), PresetBytes(80, 2)); // never written

    // From now on the user's file is read.
    PresetList fresh(kPaperSizePresets);
    fresh.programFolder = platform::Utf8ToUtf16(env.program.path());
    EXPECT_TRUE(fresh.Load());
    EXPECT_EQ(fresh.Count(), 3u);

    // An empty list writes just the size.
    fresh.Clear();
    ASSERT_TRUE(fresh.Save());
    EXPECT_EQ(testutil::ReadAll(env.UserFile(name.c_str())), (std::vector<uint8_t>{ 80, 0 }));
    // Records longer than the list's are refused.
    EXPECT_FALSE(fresh.Append(std::vector<uint8_t>(81, 1)));
    // Saving before the path is built fails without writing anything.
    PresetList unbuilt(kJpegSavePresets);
    EXPECT_FALSE(unbuilt.Save());
}

TEST(PresetList, NoConfigurationFolder)
{
    ConfigHome env;
    // A file where the configuration folder should be: there is no list to read, and the preset
    // folder cannot be made, so a save fails and leaves the file as it was.
    testutil::WriteAll(env.home / "config", { 1 });
    PresetList list = ListWithRecords(kLockRatioPresets, 2, env.program.path());
    EXPECT_TRUE(list.Load());
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_FALSE(list.Save());
    EXPECT_EQ(testutil::ReadAll(env.home / "config"), (std::vector<uint8_t>{ 1 }));
}

TEST(PresetList, AHugeFileOfOneByteRecordsCostsNoMoreThanAFullList)
{
    // 60 MiB (sparse) of one-byte records would zero-extend to 152 GB of JPEG presets: the list
    // takes its first 1024 records and reads no further.
    ConfigHome env;
    PresetList list(kJpegSavePresets);
    list.programFolder = platform::Utf8ToUtf16(env.program.path());
    ASSERT_TRUE(list.BuildPath());
    const std::string file = env.UserFile("jpgsave.set");
    testutil::WriteAll(file, PresetBytes(1, 2000));
    ASSERT_EQ(truncate(file.c_str(), 60 << 20), 0);
    ASSERT_TRUE(list.Load());
    ASSERT_EQ(list.Count(), kMaxPresetRecords);
    EXPECT_EQ(list.MaxRecords(), kMaxPresetRecords);
    for (size_t i = 0; i < list.Count(); ++i) {
        ASSERT_EQ(list.Record(i)[0], uint8_t(1 + i)) << i;
        ASSERT_EQ(list.Record(i)[1], 0) << i;
    }
    // A full list takes no more, and what it writes reads back whole.
    EXPECT_FALSE(list.Append(std::vector<uint8_t>(10, 9)));
    ASSERT_TRUE(list.Save());
    EXPECT_EQ(std::filesystem::file_size(file), 2 + kMaxPresetRecords * kJpegSavePresets.recordSize);
    PresetList again(kJpegSavePresets);
    ASSERT_TRUE(again.Load());
    ASSERT_EQ(again.Count(), kMaxPresetRecords);
    EXPECT_TRUE(std::equal(again.Record(1023).begin(), again.Record(1023).end(), list.Record(1023).begin()));

    // The parse alone keeps the same bound, in records and in bytes.
    std::vector<uint8_t> bytes(1 << 20, 0x41), records;
    bytes[0] = 1;
    bytes[1] = 0;
    ASSERT_TRUE(PresetList::ParsePresetFile(bytes, kJpegSavePresets.recordSize, records));
    EXPECT_EQ(records.size(), kMaxPresetRecords * kJpegSavePresets.recordSize);
    EXPECT_LE(records.size(), kMaxPresetListBytes);
}

TEST(PresetList, ThroughALinkOnlyARegularFileIsWritten)
{
    for (const platform::test::LinkEndCase& c : platform::test::LinkEndsHere()) {
        SCOPED_TRACE(c.name);
        ConfigHome env;
        PresetList list = ListWithRecords(kPaperSizePresets, 2, env.program.path());
        ASSERT_TRUE(list.BuildPath());
        platform::test::LinkTo to(env.UserFile("papersize.set"), c.end);
        EXPECT_EQ(list.Save(), c.written);
        to.Check(c.written);
        if (c.written) {
            PresetList back = ListWithRecords(kPaperSizePresets, 0, env.program.path());
            ASSERT_TRUE(back.Load());
            EXPECT_EQ(back.Count(), 2u);
        }
    }
}
