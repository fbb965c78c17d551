/*
 * Tests that project files save and reopen with their property records and selection, and that
 * failed saves through the dialog report errors and leave no file. They also check that photo
 * metadata survives a round trip, that a failed save keeps the earlier project, and that project
 * and PSD saves replace files without losing the old one. The fixture gives each test its own
 * temporary folder and points the global document UI's dialogs and messages at a fake that records
 * what was asked and shown. TearDown clears those pointers before the fake is destroyed.
 */
#include "imaging/ProjectFile.h"

#include "imaging/ColourTables.h"
#include "imaging/DocStream.h"
#include "imaging/DocumentUi.h"
#include "imaging/ImageCodec/ImageInfo.h"

#include "DocumentTestUtil.h"
#include "imaging/PsdWriter.h"
#include "platform/tests/ImageFileTestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>

namespace {

// Each byte of the narrow path becomes one char16_t, so only single-byte characters come through
// unchanged.
std::u16string U16(const std::filesystem::path& p)
{
    std::string s = p.string();
    return std::u16string(s.begin(), s.end());
}

// Records of u32 id + u32 value, read until one fails.
struct Props : IProjectProperties {
    std::vector<uint32_t> ids;
    // When set, Write returns 0 before writing anything, which forces the save to fail at the
    // property stage.
    bool failWrite = false;
    uint32_t Count() override { return uint32_t(ids.size()); }
    // Each id is written followed by id * 3, so 271 becomes the pair 271, 813; the first failed
    // write ends with 0.
    int Write(CDocStream& s) override
    {
        if (failWrite)
            return 0;
        for (uint32_t id : ids)
            if (!s.WriteU32(id) || !s.WriteU32(id * 3))
                return 0;
        return 1;
    }
    // Ids are collected until either half of a pair fails to read, so a trailing lone u32 is
    // dropped; the value is read but not checked, and the result is always 1.
    int Read(CDocStream& s) override
    {
        ids.clear();
        uint32_t id, v;
        while (s.ReadU32(id) && s.ReadU32(v))
            ids.push_back(id);
        return 1;
    }
};

// ChooseSaveFile records the extension and folder it was asked for and hands back answer, so an
// empty answer acts as a cancel. Only the "SaveProject" key keeps a last folder, which starts as
// "/start". Errors are recorded as the key, or the key, a space and the argument.
struct Ui : IFileDialogs, IMessageBoxes {
    std::u16string answer, lastFolder = u"/start", askedExt, askedFolder;
    std::vector<std::u16string> shown;
    bool ChooseSaveFile(const std::u16string& ext, const std::u16string& folder, std::u16string& path) override
    {
        askedExt = ext;
        askedFolder = folder;
        path = answer;
        return !answer.empty();
    }
    std::u16string GetLastPath(const std::u16string& key) override { return key == u"SaveProject" ? lastFolder : u""; }
    void SetLastPath(const std::u16string& key, const std::u16string& folder) override
    {
        if (key == u"SaveProject")
            lastFolder = folder;
    }
    void ShowError(const std::u16string& key) override { shown.push_back(key); }
    void ShowErrorAbout(const std::u16string& key, const std::u16string& argument) override { shown.push_back(key + u" " + argument); }
};

class ProjectFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test name is part of the folder name, so tests never share a folder. Removing it
        // first keeps leftovers from an earlier run out of the is_empty and entry-count checks.
        dir = std::filesystem::temp_directory_path() /
              (std::string("zd-project") + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        TheDocumentUi().fileDialogs = &ui;
        TheDocumentUi().messages = &ui;
    }
    void TearDown() override
    {
        // Resetting to a default DocumentUi drops the pointers to ui, which dies with the fixture.
        TheDocumentUi() = DocumentUi{};
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    Ui ui;
};

} // namespace

TEST_F(ProjectFileTest, SaveAndOpenWithProperties)
{
    CZDDoc doc;
    AddOwned(doc, PatternImage16(6, 4), u"bg");
    doc.selection = PatternPlane(6, 4);
    Props props;
    props.ids = {271, 272, 40961};
    auto path = dir / "a.zdoc";
    ASSERT_EQ(SaveProjectFile(U16(path), doc, &props), ProjectSaveResult::Saved);

    CZDDoc back;
    Props read;
    ASSERT_EQ(OpenProjectFile(U16(path), back, &read), 1);
    EXPECT_EQ(read.ids, props.ids);
    EXPECT_EQ(back.LayerCount(), 1);
    EXPECT_TRUE(SamePlane(back.selection, doc.selection));

    // The file is read raw to check that it opens with the u32 property count, here 3 ids.
    CDocFileStream raw;
    ASSERT_TRUE(raw.Open(U16(path), CDocFileStream::Mode::Read));
    uint32_t count = 0;
    raw.ReadU32(count);
    EXPECT_EQ(count, 3u);
    uint8_t header[12];
    raw.Read(header, 12);
    EXPECT_EQ(header[1], 12) << "the document stream follows the count";

    // Opening a file that does not exist returns 0 rather than a document.
    EXPECT_EQ(OpenProjectFile(U16(dir / "missing.zdoc"), back, &read), 0);
}

TEST_F(ProjectFileTest, FailedSavesLeaveNoFileAndSayWhy)
{
    CZDDoc doc;
    AddOwned(doc, PatternImage16(3, 3), u"bg");
    Props bad;
    bad.failWrite = true;
    bad.ids = {1};

    ui.answer = U16(dir / "broken.zdoc");
    // The failing property writer makes the dialog save return 0. The dialog was asked for "zdoc"
    // in the remembered folder, and the folder stays empty, with neither the target nor a
    // temporary file left.
    EXPECT_EQ(SaveProjectWithDialog(doc, &bad), 0);
    EXPECT_EQ(ui.askedExt, u"zdoc");
    EXPECT_EQ(ui.askedFolder, u"/start");
    EXPECT_FALSE(std::filesystem::exists(dir / "broken.zdoc"));
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "no temporary file left";

    // A path inside a missing folder cannot be created. After both failed saves the fake holds
    // exactly the generic "ErrorSave" and "projectCannotCreate" followed by the full path.
    ui.answer = U16(dir / "no-such-folder" / "x.zdoc");
    EXPECT_EQ(SaveProjectWithDialog(doc, nullptr), 0);
    ASSERT_EQ(ui.shown.size(), 2u);
    EXPECT_EQ(ui.shown[0], u"ErrorSave");
    EXPECT_EQ(ui.shown[1], u"projectCannotCreate " + U16(dir / "no-such-folder" / "x.zdoc")) << "said as a project not made, naming it";

    // An x offset of 1 << 20 = 1048576 makes the save fail with no file written.
    doc.layers[0]->x = 1 << 20; // cannot be stored: the save fails rather than write it
    ui.answer = U16(dir / "offset.zdoc");
    EXPECT_EQ(SaveProjectWithDialog(doc, nullptr), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "offset.zdoc"));

    doc.layers[0]->x = 0;
    ui.answer = U16(dir / "good.zdoc");
    EXPECT_EQ(SaveProjectWithDialog(doc, nullptr), 1);
    EXPECT_TRUE(std::filesystem::exists(dir / "good.zdoc"));
    // Only a successful save stores the chosen file's folder as the last path.
    EXPECT_EQ(ui.lastFolder, U16(dir));

    // With an empty answer ChooseSaveFile returns false and the save returns 0.
    ui.answer.clear();
    EXPECT_EQ(SaveProjectWithDialog(doc, nullptr), 0) << "cancelled";
}


TEST_F(ProjectFileTest, PhotoMetadataRecordsTravelWithTheProject)
{
    CZDDoc doc;
    AddOwned(doc, PatternImage16(4, 3), u"bg");
    ImageInfo info;
    // The 5 bytes passed include the terminating zero of "Zcam".
    ASSERT_TRUE(info.AddProperty(271, 2, reinterpret_cast<const uint8_t*>("Zcam"), 5));
    const uint8_t iso[] = {0x90, 0x01};
    // The bytes 0x90, 0x01 read little-endian are 0x0190 = 400, which the reopened info reports as
    // isoSpeedRatings.
    ASSERT_TRUE(info.AddProperty(34855, 3, iso, 2));
    // A 700-byte record checks that a long value keeps its full length and its last byte.
    std::vector<uint8_t> note(700, 0x3C);
    ASSERT_TRUE(info.AddProperty(37500, 7, note.data(), uint32_t(note.size())));
    // ImageInfoProperties lets an ImageInfo be passed where the save and open calls take project
    // properties.
    ImageInfoProperties props(info);
    auto path = dir / "meta.zdoc";
    ASSERT_EQ(SaveProjectFile(U16(path), doc, &props), ProjectSaveResult::Saved);

    CZDDoc back;
    ImageInfo readInfo;
    ImageInfoProperties readProps(readInfo);
    ASSERT_EQ(OpenProjectFile(U16(path), back, &readProps), 1);
    EXPECT_EQ(back.LayerCount(), 1);
    ASSERT_EQ(readInfo.properties.size(), 3u);
    EXPECT_EQ(readInfo.isoSpeedRatings, 400);
    EXPECT_EQ(readInfo.properties[2]->length, 700u);
    EXPECT_EQ(readInfo.properties[2]->Value()[699], 0x3C);

    CDocFileStream raw;
    ASSERT_TRUE(raw.Open(U16(path), CDocFileStream::Mode::Read));
    uint32_t count = 0;
    ASSERT_TRUE(raw.ReadU32(count));
    EXPECT_EQ(count, 3u);
}

TEST_F(ProjectFileTest, FailedSaveOverAProjectKeepsTheOldOne)
{
    CZDDoc doc;
    AddOwned(doc, PatternImage16(4, 3), u"bg");
    auto path = dir / "kept.zdoc";
    // The first save, made without properties, gives the size the failed save must not change.
    ASSERT_EQ(SaveProjectFile(U16(path), doc, nullptr), ProjectSaveResult::Saved);
    const auto size = std::filesystem::file_size(path);

    Props bad;
    bad.failWrite = true;
    bad.ids = {1};
    AddOwned(doc, PatternImage16(2, 2), u"more");
    // The layer added here and the failing properties must leave no trace: same size, still one
    // layer on reopening, and no "kept.zdoc.part" beside it.
    EXPECT_EQ(SaveProjectFile(U16(path), doc, &bad), ProjectSaveResult::WriteFailed);
    EXPECT_EQ(std::filesystem::file_size(path), size);
    CZDDoc back;
    ASSERT_EQ(OpenProjectFile(U16(path), back, nullptr), 1);
    EXPECT_EQ(back.LayerCount(), 1) << "the earlier save still opens";
    EXPECT_FALSE(std::filesystem::exists(dir / "kept.zdoc.part"));
}

// Project and layered PSD files are replaced like photos: never a read-only file, never half
// written on a full disk, and a replaced file keeps its mode and stays behind its link.
TEST_F(ProjectFileTest, ProjectAndPsdSavesReplaceFilesSafely)
{
    CZDDoc doc;
    AddOwned(doc, PatternImage16(4, 3), u"bg");
    std::vector<uint8_t> bgra(64 * 64 * 4, 0x80);
    // Pairing a name with a save call lets the same replacement checks run for both formats.
    struct Saver {
        const char* name;
        std::function<bool(const std::u16string&)> save;
    };
    const Saver savers[] = {
        {"zdoc", [&](const std::u16string& p) { return SaveProjectFile(p, doc, nullptr) == ProjectSaveResult::Saved; }},
        {"psd", [&](const std::u16string& p) { return WritePsdLayerFile(p, bgra.data(), 64, 64) == 1; }},
    };
    namespace fs = std::filesystem;
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    // An ASSERT inside this lambda returns only from the lambda, not from the test.
    auto writeOld = [&](const fs::path& p) {
        std::FILE* f = std::fopen(p.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(old.data(), 1, old.size(), f);
        std::fclose(f);
    };
    auto contents = [](const fs::path& p) {
        std::vector<uint8_t> bytes;
        // An unreadable or missing file yields an empty vector.
        if (std::FILE* f = std::fopen(p.c_str(), "rb")) {
            int c;
            while ((c = std::fgetc(f)) != EOF)
                bytes.push_back(uint8_t(c));
            std::fclose(f);
        }
        return bytes;
    };
    for (const Saver& s : savers) {
        const fs::path folder = dir / s.name;
        fs::create_directories(folder);
        const fs::path target = folder / (std::string("photo.") + s.name);

        // Read-only: refused, left as it was.
        writeOld(target);
        // With no write bit the save must be refused. Afterwards owner write is restored, and that
        // owner-rw, group-r mode is the one later checked as kept.
        fs::permissions(target, fs::perms::owner_read | fs::perms::group_read);
        EXPECT_FALSE(s.save(U16(target))) << s.name;
        EXPECT_EQ(contents(target), old) << s.name;
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

        // Full disk: the old file stays whole and no temporary file is left.
        {
            // The size limit is scoped to this block, so only this save runs under it.
            testutil::FileSizeLimit full(16);
            EXPECT_FALSE(s.save(U16(target))) << s.name;
        }
        EXPECT_EQ(contents(target), old) << s.name;
        // Exactly one entry in the folder means no temporary file was left beside the target.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << s.name;

        // Mode and link kept.
        const fs::path link = folder / (std::string("link.") + s.name);
        // The link points to the bare file name, so it resolves inside the same folder.
        fs::create_symlink(target.filename(), link);
        // Saving through the link must rewrite the target, leave the link a symlink and keep the
        // target's mode. Two entries, target and link, must remain.
        ASSERT_TRUE(s.save(U16(link))) << s.name;
        EXPECT_TRUE(fs::is_symlink(link)) << s.name;
        EXPECT_NE(contents(target), old) << s.name;
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
            << s.name;
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2) << s.name;
    }
    CZDDoc back;
    // The project saved through the link still opens with its single layer.
    ASSERT_EQ(OpenProjectFile(U16(dir / "zdoc" / "photo.zdoc"), back, nullptr), 1);
    EXPECT_EQ(back.LayerCount(), 1);
}
