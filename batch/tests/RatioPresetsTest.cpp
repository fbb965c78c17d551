// "lockratio.set": records of up to 72 bytes, a short last record dropped, names cut at 31
// characters, the per-user file before the program folder's, a refused file leaving the list, and
// a file with no record size at all giving no presets (the crop tool's dialog still opens).
#include "batch/RatioPresets.h"

#include "platform/File.h"
#include "platform/Text.h"
#include "platform/tests/ImageFileTestUtil.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include <algorithm>

using testutil::TempFolder;

namespace {

// Builds one record from the raw bytes of a LockRatioPreset. At most 32 name characters are
// copied, so the 40-character name fills the field with no terminator. The cases write these as
// 72-byte records.
std::vector<uint8_t> Record(const std::u16string& name, int32_t w, int32_t h)
{
    LockRatioPreset p;
    for (size_t i = 0; i < name.size() && i < 32; ++i)
        p.name[i] = name[i];
    p.width = w;
    p.height = h;
    const auto* b = reinterpret_cast<const uint8_t*>(&p);
    return std::vector<uint8_t>(b, b + sizeof p);
}

// Truncates the record, or pads it with zeros, to exactly size bytes, so records can be made for
// record sizes below the full one.
std::vector<uint8_t> Cut(std::vector<uint8_t> record, size_t size)
{
    record.resize(size);
    return record;
}

// A file is a two-byte little-endian record size followed by the records, with cut bytes dropped
// from the end. File(72, {a, b}, 10) leaves the second record 62 bytes long.
std::vector<uint8_t> File(uint16_t size, const std::vector<std::vector<uint8_t>>& records, size_t cut = 0)
{
    std::vector<uint8_t> f{uint8_t(size), uint8_t(size >> 8)};
    for (const auto& r : records)
        f.insert(f.end(), r.begin(), r.end());
    f.resize(f.size() - cut);
    return f;
}

// Points XDG_CONFIG_HOME at a temporary folder so the per-user file is looked up there. The
// destructor restores the old value, or unsets the variable when there was none.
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
};

} // namespace

// Traces: with record size 40, the 72 bytes of a give one 40-byte record, and the 32 leftover
// bytes are dropped as a short record. Record sizes 73 and 80 are refused. A one-byte file has no
// whole size field, so it gives no presets. 1100 one-byte records stop at 1024.
TEST(RatioPresets, RecordsOfAtMostSeventyTwoBytesShortOnesZeroExtended)
{
    const auto a = Record(u"4:3", 4, 3), b = Record(u"1:1", 1, 1);
    const std::u16string longName(40, u'x');
    struct Case {
        const char* why;
        std::vector<uint8_t> file;
        bool ok;
        size_t count; // presets after the read, starting from one kept entry
    };
    const Case cases[] = {
        {"two records", File(72, {a, b}), true, 2},
        {"a short last record is dropped", File(72, {a, b}, 10), true, 1},
        {"only a short record", File(72, {a}, 1), true, 0},
        {"header only", File(72, {}), true, 0},
        {"record size 0: no presets", File(0, {a}), true, 0},
        {"record size 40: one short record, the rest dropped", File(40, {a}), true, 1},
        {"records of 68 bytes", File(68, {Cut(a, 68), Cut(b, 68)}), true, 2},
        {"records of one byte", File(1, {{'A'}, {'B'}, {'C'}}), true, 3},
        {"record size 73", File(73, {a}), false, 1},
        {"record size 80", File(80, {a, b}), false, 1},
        {"one byte: no presets", {72}, true, 0},
        {"one byte above the record size: still none", {200}, true, 0},
        {"empty file: no presets", {}, true, 0},
        {"1100 records of one byte: the first 1024", File(1, std::vector<std::vector<uint8_t>>(1100, {'A'})), true, 1024},
        {"a name without terminator", File(72, {Record(longName, 16, 9)}), true, 1},
    };
    // The list starts with one entry of width 99. Accepted cases clear it first, so the count is
    // exactly what the parse yields, while refused cases show whether the entry survived.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<LockRatioPreset> list(1);
        list[0].width = 99;
        if (c.ok) {
            list.clear();
        }
        EXPECT_EQ(ParseRatioPresets(c.file, list), c.ok);
        ASSERT_EQ(list.size(), c.count);
        if (!c.ok) {
            EXPECT_EQ(list[0].width, 99) << "a refused file leaves the list";
        }
    }
    // A 68-byte record loses its last 4 bytes, which hold the height, so height reads 0. A 4-byte
    // record keeps only the two name characters "4:", with width 0. The long name comes back at 31
    // characters.
    std::vector<LockRatioPreset> list;
    // A short record reads as if zeros followed it: no height, then no size and a cut name.
    ASSERT_TRUE(ParseRatioPresets(File(68, {Cut(a, 68)}), list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(std::u16string(list[0].name), u"4:3");
    EXPECT_EQ(list[0].width, 4);
    EXPECT_EQ(list[0].height, 0);
    ASSERT_TRUE(ParseRatioPresets(File(4, {Cut(a, 4)}), list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(std::u16string(list[0].name), u"4:");
    EXPECT_EQ(list[0].width, 0);
    ASSERT_TRUE(ParseRatioPresets(File(72, {a, Record(longName, 16, 9)}), list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(std::u16string(list[0].name), u"4:3");
    EXPECT_EQ(list[0].width, 4);
    EXPECT_EQ(list[0].height, 3);
    EXPECT_EQ(std::u16string(list[1].name), std::u16string(31, u'x')) << "at most 31 characters";
    EXPECT_EQ(list[1].width, 16);
    EXPECT_EQ(list[1].height, 9);
}

// Order of lookup: with no file anywhere the load succeeds with an empty list. The program
// folder's file is read while the user has none. Once a user file exists it wins and replaces the
// list, and a refused user file (record size 80) returns false and keeps the list.
TEST(RatioPresets, PerUserFileFirstThenTheProgramFolder)
{
    ConfigHome env;
    const auto a = Record(u"4:3", 4, 3), b = Record(u"1:1", 1, 1);
    const platform::String16 program = platform::Utf8ToUtf16(env.program.path());
    std::vector<LockRatioPreset> list;
    EXPECT_TRUE(LoadRatioPresets(list, program)) << "no file anywhere";
    EXPECT_TRUE(list.empty());

    ASSERT_TRUE(platform::WriteWholeFileAtomic(platform::Utf8ToUtf16(env.program / "lockratio.set"), File(72, {a, b})));
    ASSERT_TRUE(LoadRatioPresets(list, program));
    ASSERT_EQ(list.size(), 2u);

    const std::string user = env.home / "config/Velmora Softwares/lockratio.set";
    std::filesystem::create_directories(env.home / "config/Velmora Softwares");
    ASSERT_TRUE(platform::WriteWholeFileAtomic(platform::Utf8ToUtf16(user), File(72, {b})));
    ASSERT_TRUE(LoadRatioPresets(list, program));
    ASSERT_EQ(list.size(), 1u) << "the user's file replaces the list";
    EXPECT_EQ(std::u16string(list[0].name), u"1:1");

    ASSERT_TRUE(platform::WriteWholeFileAtomic(platform::Utf8ToUtf16(user), File(80, {a})));
    EXPECT_FALSE(LoadRatioPresets(list, program));
    ASSERT_EQ(list.size(), 1u) << "refused: the list as it was";

    // An empty, one-byte or size-0 user file holds no presets: the dialog opens without any.
    for (const std::vector<uint8_t>& none : {std::vector<uint8_t>{}, std::vector<uint8_t>{7}, File(0, {a, b})}) {
        ASSERT_TRUE(platform::WriteWholeFileAtomic(platform::Utf8ToUtf16(user), none));
        // One entry is seeded first, so an empty list afterwards proves the load replaced it.
        list.assign(1, LockRatioPreset{});
        EXPECT_TRUE(LoadRatioPresets(list, program)) << none.size();
        EXPECT_TRUE(list.empty()) << none.size();
    }
}

// Reads the set in the build's program folder. Each name must be exactly width:height with both
// values positive, and the common ratios must all be present.
TEST(RatioPresets, AFreshInstallHasTheProgramFoldersCommonRatios)
{
    // No per-user file: the program folder's set, every name the ratio it holds.
    ConfigHome env;
    const platform::String16 program = platform::Utf8ToUtf16(std::string(ZENDRA_BINARY_DIR) + "/zendra");
    std::vector<LockRatioPreset> list;
    ASSERT_TRUE(LoadRatioPresets(list, program));
    std::vector<std::u16string> names;
    for (const LockRatioPreset& p : list) {
        EXPECT_GT(p.width, 0);
        EXPECT_GT(p.height, 0);
        const std::string n = platform::Utf16ToUtf8(p.name);
        EXPECT_EQ(n, std::to_string(p.width) + ":" + std::to_string(p.height));
        names.push_back(p.name);
    }
    for (const char16_t* common : {u"1:1", u"3:2", u"2:3", u"4:3", u"3:4", u"16:9"})
        EXPECT_NE(std::find(names.begin(), names.end(), common), names.end()) << platform::Utf16ToUtf8(common);
}
