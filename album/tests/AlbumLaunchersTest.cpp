// The album's dialog launchers: which entries of a selection reach the property, rename, batch,
// batch print and tag dialogs, in what order, with which output folder, the RAW question, drops
// onto a tag album, and the photo menu's enabled entries.
#include "album/AlbumPhotoList.h"
#include "album/HelpLoaderThread.h"
#include "AlbumTestUtil.h"
#include "imaging/ImageCodec/ImageType.h"
#include "platform/Path.h"
#include "ui/DialogSprite.h"
#include "ui/MessageBox.h"
#include "ui/tests/UiTestWindow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

using albumtest::U16;
using platform::String16;

namespace {

// The grid's pictures: plain ones of the sizes it expects.
int LauncherTestImage(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    // Answers only the grid's fixed pictures with flat grey buffers of the sizes the grid lays out
    // with. Every other name falls back to a drawn picture, so the layout does not depend on the
    // program's skin files.
    const std::u16string n = name;
    int w = 0, h = 0;
    if (n == u"imgtype.png")
        w = 160, h = 16;
    else if (n == u"exif.png")
        w = 24, h = 12;
    else if (n == u"folderthumb.png" || n == u"unknownthumb.png")
        w = 200, h = 200;
    else if (n == u"camera.png")
        w = 64, h = 48;
    if (!w)
        return DrawnUiImage(folder, name, out);
    // Returns 0 when the buffer cannot be allocated, as a failed load.
    if (!AllocImage8(out, w, h))
        return 0;
    std::fill(out.data, out.data + out.byteSize, uint8_t(90));
    return 1;
}

// The replies the messageBox stub hands back. The list compares its question's answer with these
// values.
constexpr int kAnswerYes = 6, kAnswerNo = 7;

// Records what the list asks of its owner: list refreshes, tag edits and tag drops. TagAlbumChosen
// is true only in search mode with a tag album chosen, which is what the drop test switches
// between.
struct LauncherOwner : AlbumListOwner {
    void RefreshList() override { ++refreshes; }
    bool IsSearchMode() override { return searchMode; }
    bool PreviewShown() const override { return false; }
    platform::String16 GetFolderPath() const override { return {}; }
    void NewFolder() override {}
    int OpenImage(const platform::String16&) override { return 1; }
    int DropFilesInto(const std::vector<platform::String16>&, const platform::String16&) override { return 0; }
    void PostActivate(int, CPhotoItem*) override {}
    int EditTags(const platform::String16& photo) override
    {
        tagged.push_back(photo);
        return 1;
    }
    bool TagAlbumChosen() override { return searchMode && tagChosen; }
    int AddFilesToTag(const std::vector<platform::String16>& files) override
    {
        tagDrops.push_back(files);
        return 1;
    }
    int refreshes = 0;
    bool searchMode = false, tagChosen = false;
    std::vector<platform::String16> tagged;
    std::vector<std::vector<platform::String16>> tagDrops;
};

// What each launcher was handed; nullopt: it did not run.
struct Calls {
    std::optional<std::pair<String16, int>> properties; // path, width read
    std::optional<std::vector<String16>> rename;
    // Each batch item as (row name, path), with the output folder handed over beside them.
    std::optional<std::pair<std::vector<std::pair<std::u16string, String16>>, String16>> batch;
    std::optional<std::vector<String16>> print;
};

// A list in a headless window over a real folder: a subfolder, two JPEGs, a PNG and a RAW file
// in this order.
struct LauncherFixture {
    UiTestWindow t{800, 600};
    testutil::TempFolder dir;
    CMessageSprite* parent = nullptr;
    CSAlbumPhotoList* list = nullptr;
    CHelpLoaderThread loader;
    LauncherOwner owner;
    Calls calls;
    std::vector<std::u16string> boxes;
    int answer = kAnswerYes;
    int renameResult = 1;

    LauncherFixture()
    {
        // The image source is set before the list is created, so the grid's pictures come from
        // LauncherTestImage.
        SetUiImageSource(&LauncherTestImage);
        ResetSharedUiImages();
        g_bAnimation.store(0);
        parent = new CMessageSprite;
        parent->SetAutoDelete(1);
        EXPECT_TRUE(parent->Create(nullptr, t.window.get(), 0, 10, 0, 0, 800, 600));
        t.window->AddTopLevel(parent);
        list = new CSAlbumPhotoList;
        list->SetAutoDelete(1);
        list->SetLoader(&loader);
        list->ownerPage = &owner;
        // Records each question's text and answers with `answer`, so a test picks the reply before
        // it runs the command.
        list->messageBox = [this](const char16_t* text, int, int) {
            boxes.emplace_back(text);
            return answer;
        };
        AlbumDialogLaunchers& l = list->launchers;
        l.properties = [this](const String16& path, ImageInfo& info) {
            calls.properties = {path, info.width};
            // The 2 comes back out of ShowProperties, which the properties test checks.
            return 2;
        };
        l.rename = [this](const std::vector<String16>& paths) {
            calls.rename = paths;
            // A result of 1 counts as OK and makes the list refresh. The rename test sets 2 to see
            // that no refresh follows.
            return renameResult;
        };
        l.batch = [this](std::vector<BatchItem> items, const String16& folder) {
            std::vector<std::pair<std::u16string, String16>> named;
            for (const BatchItem& i : items)
                named.emplace_back(i.name, i.path);
            calls.batch = {named, folder};
            return 1;
        };
        l.batchPrint = [this](const std::vector<String16>& paths) {
            calls.print = paths;
            return 1;
        };
        EXPECT_TRUE(list->Create(parent, nullptr, 102, 2, 0, 0, 700, 500));
        parent->AddChild(list);
        list->SetPos(0, 0, 700, 500);

        std::filesystem::create_directories(P("sub"));
        // a.jpg is made 40 pixels wide so the properties test can see that the width was read.
        albumtest::MakePhoto(P("a.jpg"), "", "40x30");
        albumtest::MakePhoto(P("b.jpg"));
        albumtest::MakePhoto(P("c.png"));
        // Only text, but listed below with the RAW type, which is what the batch print question
        // goes by.
        std::ofstream(P("d.cr2")) << "not a real raw file";
        // The entries are added in this order so the indices are 0 sub, 1 a, 2 b, 3 c and 4 d.
        list->AddItemWithRecord(PHOTO_TYPE_FOLDER, U16(P("sub")));
        list->AddItemWithRecord(kImageTypeJpeg, U16(P("a.jpg")));
        list->AddItemWithRecord(kImageTypeJpeg, U16(P("b.jpg")));
        list->AddItemWithRecord(kImageTypePng, U16(P("c.png")));
        list->AddItemWithRecord(kImageTypeRaw, U16(P("d.cr2")));
        list->Layout(true);
    }
    // Clears the thumbnail loader locks when the fixture and its loader go away.
    ~LauncherFixture() { SetThumbnailLoaderLocks(nullptr, nullptr); }
    std::string P(const std::string& name) const { return dir.path() + "/" + name; }
    String16 U(const std::string& name) const { return U16(P(name)); }
    // Selects the entries (0 sub, 1 a, 2 b, 3 c, 4 d) in the given click order.
    void Select(const std::vector<int>& entries)
    {
        // SelectItem(-1, 0) clears the selection and mode 2 adds each entry to it. The recorded
        // calls and questions are reset afterwards, so only the coming command's effects are seen.
        list->SelectItem(-1, 0);
        for (int i : entries)
            list->SelectItem(i, 2);
        calls = {};
        boxes.clear();
    }
};

} // namespace

TEST(AlbumLaunchers, BatchTakesThePhotosInListOrderAndTheFirstEntrysFolder)
{
    LauncherFixture f;
    // The expected output folder is the folder that holds the first entry, written with its
    // trailing slash.
    const String16 top = U16(f.dir.path() + "/");
    struct Case {
        std::vector<int> clicked;
        std::vector<std::string> names; // empty with no batch expected
        String16 folder;
    };
    const Case cases[] = {
        // Clicked out of order: list order wins; the folder is left out of the items.
        {{3, 0, 1}, {"a.jpg", "c.png"}, top},
        {{4, 2}, {"b.jpg", "d.cr2"}, top},
        {{}, {}, {}},
    };
    // Trace of the first case: the clicks c, sub, a give the list order sub, a, c. The folder is
    // dropped, so the batch gets a.jpg and c.png with the temp folder.
    for (const Case& c : cases) {
        f.Select(c.clicked);
        f.list->RunCommand(kPhotoBatch);
        if (c.names.empty()) {
            EXPECT_FALSE(f.calls.batch) << "nothing selected: no dialog";
            continue;
        }
        ASSERT_TRUE(f.calls.batch);
        ASSERT_EQ(f.calls.batch->first.size(), c.names.size());
        for (size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(f.calls.batch->first[i].second, f.U(c.names[i]));
            // With its ending: a PNG and a TIFF of one name are two rows apart.
            EXPECT_EQ(f.calls.batch->first[i].first, U16(c.names[i])) << "the row names the file";
        }
        EXPECT_EQ(f.calls.batch->second, c.folder);
    }
    // Edit with several photos is the batch too; with one it edits.
    f.Select({1, 2});
    f.list->RunCommand(kPhotoEdit);
    ASSERT_TRUE(f.calls.batch);
    EXPECT_EQ(f.calls.batch->first.size(), 2u);
    f.Select({1});
    f.list->RunCommand(kPhotoEdit);
    EXPECT_FALSE(f.calls.batch);
}

TEST(AlbumLaunchers, BatchPrintLeavesRawOutAndAsksFirst)
{
    LauncherFixture f;
    struct Case {
        std::vector<int> clicked;
        int answer;
        bool asked;
        std::optional<std::vector<std::string>> printed;
    };
    // With d.cr2 among the photos, the question comes once. Yes prints the rest without the RAW
    // file, and No prints nothing. A selection of only d.cr2 answered Yes still calls the
    // launcher, with an empty list. Without RAW files, such as sub, c and a, nothing is asked and
    // the folder is left out.
    const Case cases[] = {
        {{1, 4, 2}, kAnswerYes, true, std::vector<std::string>{"a.jpg", "b.jpg"}},
        {{1, 4, 2}, kAnswerNo, true, std::nullopt},
        {{0, 3, 1}, kAnswerNo, false, std::vector<std::string>{"a.jpg", "c.png"}},
        {{4}, kAnswerYes, true, std::vector<std::string>{}},
    };
    for (const Case& c : cases) {
        f.Select(c.clicked);
        f.answer = c.answer;
        f.list->RunCommand(kPhotoBatchPrint);
        ASSERT_EQ(f.boxes.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            // The question is asked by its text key, as the stub passes text through unchanged.
            EXPECT_EQ(f.boxes[0], u"RawCannotprint");
        }
        ASSERT_EQ(bool(f.calls.print), bool(c.printed));
        if (c.printed) {
            std::vector<String16> want;
            for (const std::string& n : *c.printed)
                want.push_back(f.U(n));
            EXPECT_EQ(*f.calls.print, want);
        }
    }
}

TEST(AlbumLaunchers, RenameHandsOverPhotosOnlyAndListsAgainAfterOk)
{
    LauncherFixture f;
    // The folder sub is among the clicks but is not handed to the rename launcher. The photos
    // follow list order, not click order.
    f.Select({2, 0, 1});
    f.list->RunCommand(kPhotoRename);
    ASSERT_TRUE(f.calls.rename);
    EXPECT_EQ(*f.calls.rename, (std::vector<String16>{f.U("a.jpg"), f.U("b.jpg")}));
    EXPECT_EQ(f.owner.refreshes, 1);
    f.Select({3});
    // A cancelled rename still calls the launcher but must not refresh the list.
    f.renameResult = 2; // cancelled
    f.list->RenameSelected();
    ASSERT_TRUE(f.calls.rename);
    EXPECT_EQ(f.owner.refreshes, 1);
    EXPECT_TRUE(std::filesystem::exists(f.P("sub"))) << "the folder rename is not reached";
}

TEST(AlbumLaunchers, PropertiesReadThePhotoFirstAndSkipFoldersAndUnreadableFiles)
{
    LauncherFixture f;
    f.Select({2, 1});
    // b then a are clicked, but list order makes a.jpg the first selected entry.
    f.list->RunCommand(kPhotoProperty);
    ASSERT_TRUE(f.calls.properties) << "the first selected in list order";
    EXPECT_EQ(f.calls.properties->first, f.U("a.jpg"));
    EXPECT_EQ(f.calls.properties->second, 40) << "the information was read";

    // ShowProperties works by index and ignores the selection. It returns 0 for a folder, for an
    // index beyond the list and for a photo that can no longer be read.
    f.Select({});
    EXPECT_EQ(f.list->ShowProperties(0), 0) << "a folder";
    EXPECT_EQ(f.list->ShowProperties(9), 0) << "no such entry";
    EXPECT_FALSE(f.calls.properties);
    std::filesystem::remove(f.P("a.jpg"));
    // a.jpg was removed above, so its information cannot be read and the launcher is not called.
    EXPECT_EQ(f.list->ShowProperties(1), 0);
    EXPECT_FALSE(f.calls.properties) << "a photo deleted since the listing cannot be read: nothing opens";
    EXPECT_EQ(f.list->ShowProperties(2), 2);
    ASSERT_TRUE(f.calls.properties);
    EXPECT_EQ(f.calls.properties->first, f.U("b.jpg")) << "by index, whatever is selected";
}

TEST(AlbumLaunchers, PhotoMenuEnablesTheLaunchersBySelection)
{
    LauncherFixture f;
    struct Case {
        std::vector<int> clicked;
        bool print, batch, rename, threeD, property;
    };
    // Reading the table: a folder alone enables only rename. One photo enables everything but 3D.
    // Two JPEGs turn 3D on and properties off. Adding c.png to them turns 3D off again.
    const Case cases[] = {
        {{}, false, false, false, false, false},
        {{0}, false, false, true, false, false},
        {{1}, true, true, true, false, true},
        {{1, 2}, true, true, true, true, false},
        {{0, 1, 2}, true, true, true, true, false},
        {{1, 2, 3}, true, true, true, false, false},
    };
    for (const Case& c : cases) {
        f.Select(c.clicked);
        // A fresh menu is built for each case and its resources are released at the end of the
        // pass.
        CSMenu menu;
        f.list->BuildPhotoMenu(menu);
        auto enabled = [&](int32_t id) {
            const int i = menu.FindItem(nullptr, id);
            return i >= 0 && menu.Item(i).enabled != 0;
        };
        SCOPED_TRACE(c.clicked.size());
        EXPECT_EQ(enabled(kPhotoBatchPrint), c.print);
        EXPECT_EQ(enabled(kPhotoBatch), c.batch);
        EXPECT_EQ(enabled(kPhotoRename), c.rename);
        EXPECT_EQ(enabled(kPhotoMulti3D), c.threeD);
        EXPECT_EQ(enabled(kPhotoProperty), c.property);
        EXPECT_EQ(enabled(kPhotoAddTag), c.property) << "tags: one photo at a time";
        menu.ReleaseResources(1);
    }
}

TEST(AlbumLaunchers, TagsGoToTheDialogForOnePhotoAndDropsToTheChosenTagAlbum)
{
    LauncherFixture f;
    // The tag dialog: exactly one photo; a folder or two photos open nothing.
    struct Case { std::vector<int> clicked; std::optional<std::string> opens; };
    // Only a single selected photo reaches the owner's EditTags. A folder, two photos or nothing
    // open no dialog.
    const Case cases[] = {{{2}, "b.jpg"}, {{0}, std::nullopt}, {{1, 2}, std::nullopt}, {{}, std::nullopt}};
    for (const Case& c : cases) {
        f.owner.tagged.clear();
        f.Select(c.clicked);
        f.list->RunCommand(kPhotoAddTag);
        if (c.opens)
            EXPECT_EQ(f.owner.tagged, (std::vector<String16>{f.U(*c.opens)}));
        else
            EXPECT_TRUE(f.owner.tagged.empty()) << c.clicked.size();
    }

    // Files dropped on the grid: onto the chosen tag album on the search page, never into a
    // folder there; without a tag album chosen nothing happens.
    const std::vector<String16> files = {f.U("a.jpg"), f.U("c.png")};
    // In search mode without a chosen tag album, the dropped files are ignored.
    f.owner.searchMode = true;
    f.owner.tagChosen = false;
    f.list->TakeDroppedFiles(files);
    EXPECT_TRUE(f.owner.tagDrops.empty());
    f.owner.tagChosen = true;
    f.list->TakeDroppedFiles(files);
    ASSERT_EQ(f.owner.tagDrops.size(), 1u);
    EXPECT_EQ(f.owner.tagDrops[0], files) << "the tag album's own rules sort the files";
    // Out of search mode, TagAlbumChosen is false, so the drop does not reach AddFilesToTag.
    f.owner.searchMode = false;
    f.list->TakeDroppedFiles(files);
    EXPECT_EQ(f.owner.tagDrops.size(), 1u) << "the folder page places files, it does not tag them";
}
