// The scan scope dialog and the favourites manager: check marks, topmost collection, the
// folders of config.dat checked on opening, renames and deletes of the first equal name.
#include "album/Favourites.h"
#include "album/ScanScopeDlg.h"
#include "platform/tests/ImageFileTestUtil.h"
#include "ui/DrawnUiImages.h"
#include "ui/ToolkitControls.h"
#include "ui/Tree.h"
#include "ui/tests/UiTestWindow.h"

#include <gtest/gtest.h>

#include <filesystem>

using platform::String16;
using testutil::TempFolder;

namespace {

String16 U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

// Returns 1 with a 128 by 16 image whose bytes are all 200 when the name is foldertree.png, and 0
// if that image cannot be allocated; every other name is passed on to DrawnUiImage.
int TestImages(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    if (platform::StringView16(name) == u"foldertree.png") {
        if (!AllocImage8(out, 128, 16))
            return 0;
        std::fill(out.data, out.data + out.byteSize, uint8_t(200));
        return 1;
    }
    return DrawnUiImage(folder, name, out);
}

// Only the path is set; CopyText writes it into the entry's fixed buffer, and the other fields
// keep their defaults.
ScanFolderEntry Entry(const String16& path)
{
    ScanFolderEntry e;
    platform::CopyText(e.path, path);
    return e;
}

// Holds the test window, a temporary home folder tree and the scan list the dialog edits, and
// records every message the dialog would show.
struct ScopeFixture {
    UiTestWindow t{1000, 700};
    TempFolder dir;
    std::string home;
    std::vector<ScanFolderEntry> scan;
    std::vector<String16> messages;
    std::unique_ptr<CSearchScopeDlg> dialog;

    // Creates Photos/2019/summer, Photos/2020, Work and Other under the temporary home, then
    // installs a volume reader that reports the single ext4 volume mounted at "/".
    ScopeFixture()
    {
        SetUiImageSource(&TestImages);
        ResetSharedUiImages();
        RegisterToolkitControls();
        home = dir.path();
        for (const char* d : {"Photos/2019/summer", "Photos/2020", "Work", "Other"})
            std::filesystem::create_directories(home + "/" + d);
        SetHomeFolderForVolumes(U16(home));
        SetVolumeReader([] {
            platform::Volume root;
            root.mountPoint = u"/";
            root.fileSystem = u"ext4";
            return std::vector<platform::Volume>{root};
        });
    }
    // The dialog goes first, then the global volume reader and home folder set by the constructor
    // are cleared, so the next test does not inherit them.
    ~ScopeFixture()
    {
        dialog.reset();
        SetVolumeReader(nullptr);
        SetHomeFolderForVolumes({});
    }
    // Paths end in a slash: with home "/tmp/h", F("Photos") gives "/tmp/h/Photos/", the form the
    // stored scan entries are compared against.
    String16 F(const std::string& rel) const { return U16(home + "/" + rel + "/"); }
    // Each call replaces the dialog with a new one over the scan list. The message box only
    // records the text and answers 1. The template holds a static label, OK (id 1) and Cancel (id
    // 2). The && chain stops at the first step that fails: template parsing, window creation or
    // OnInitDialog.
    bool Open(const String16& proposed = {})
    {
        dialog = std::make_unique<CSearchScopeDlg>(scan);
        dialog->proposed = proposed;
        dialog->m_messageBox = [this](const char16_t* text, int, int) {
            messages.push_back(text);
            return 1;
        };
        const auto layout = platform::DialogTemplate::FromData(
            CSearchScopeDlg::kTemplateId,
            CodeDialogTemplate(230, 230, u"Select Searching Scope",
                               {{u"Static", u"Check the folder with photos", CSearchScopeDlg::kStaticId, 7, 7, 216, 12},
                                {u"Button", u"OK", 1, 118, 209, 50, 14},
                                {u"Button", u"Cancel", 2, 173, 209, 50, 14}}));
        return layout && dialog->CreateFromTemplate(*layout, 0, 0, 0, 0) && dialog->OnInitDialog();
    }
    // Returns null when the dialog's tree has no node for the folder; callers assert on it where
    // that matters.
    CFolderNode* Node(const std::string& rel)
    {
        return FindFolderNode(dialog->RootNode(), F(rel), nullptr);
    }
};

} // namespace

TEST(ScanScope, FoldersOfTheListAreCheckedAndOnlyTheTopmostStored)
{
    ScopeFixture f;
    // Nested entries and one that is gone.
    f.scan = {Entry(f.F("Photos")), Entry(f.F("Photos/2019")), Entry(u"/no/such/folder/")};
    // Opening reports the missing folder once. Photos is checked, and Photos/2019 is not stored
    // because Photos already covers it. Summer counts as checked through its ancestor. OnOK then
    // writes back only Photos.
    ASSERT_TRUE(f.Open());
    ASSERT_EQ(f.messages.size(), 1u) << "one message for the missing folder";
    EXPECT_NE(f.messages[0].find(u"/no/such/folder/"), String16::npos);
    EXPECT_GT(f.dialog->CheckTree().RowCount(), 0);
    EXPECT_EQ(f.Node("Photos")->checkMark, 1);
    EXPECT_EQ(IsCheckedOrAncestor(f.Node("Photos/2019/summer")), 1) << "drawn checked";
    EXPECT_EQ(f.Node("Work")->checkMark, 0);
    EXPECT_EQ(CollectCheckedFolders(f.dialog->RootNode()), (std::vector<String16>{f.F("Photos")}));
    f.dialog->OnOK();
    EXPECT_EQ(f.dialog->Result(), 1);
    ASSERT_EQ(f.scan.size(), 1u) << "the missing folder is dropped";
    EXPECT_EQ(String16(platform::BufferView(f.scan[0].path)), f.F("Photos"));
}

TEST(ScanScope, TogglingRules)
{
    ScopeFixture f;
    ASSERT_TRUE(f.Open());
    struct Step {
        std::string node;
        std::vector<std::string> collected;
    } steps[] = {
        {"Photos", {"Photos"}},
        // A folder inside a checked folder cannot be left out.
        {"Photos/2020", {"Photos"}},
        {"Work", {"Photos", "Work"}},
        // Unchecking the parent unchecks what lies inside.
        {"Photos", {"Work"}},
        {"Photos/2020", {"Photos/2020", "Work"}},
        {"Photos", {"Photos", "Work"}},
    };
    // Each step toggles one node and compares the collected folders with that step's list. The
    // fifth step stores Photos/2020 alone. The sixth checks Photos again; 2020 keeps its own mark
    // (checked after the loop), yet only Photos is collected.
    for (const Step& s : steps) {
        CFolderNode* node = f.Node(s.node);
        ASSERT_NE(node, nullptr) << s.node;
        f.dialog->ToggleNode(node);
        std::vector<String16> expected;
        for (const std::string& c : s.collected)
            expected.push_back(f.F(c));
        // Depth first in tree order: compare as sets of paths (the listing order is the disk's).
        std::vector<String16> got = CollectCheckedFolders(f.dialog->RootNode());
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << "after " << s.node;
    }
    EXPECT_EQ(f.Node("Photos/2020")->checkMark, 1);
}

TEST(ScanScope, NothingCheckedKeepsTheDialogOpen)
{
    ScopeFixture f;
    f.scan = {Entry(f.F("Other"))};
    ASSERT_TRUE(f.Open());
    // Unchecking the only listed folder leaves nothing checked, so OK shows "nopathset", Result
    // stays 0 and the scan list is not rewritten.
    f.dialog->ToggleNode(f.Node("Other"));
    f.messages.clear();
    f.dialog->OnOK();
    ASSERT_EQ(f.messages.size(), 1u);
    EXPECT_EQ(f.messages[0], String16(UiText(u"nopathset")));
    EXPECT_EQ(f.dialog->Result(), 0);
    ASSERT_EQ(f.scan.size(), 1u) << "the list is kept";
    // The root of a volume: checked whole.
    EXPECT_EQ(f.dialog->CheckScanPath(U16(f.home)), 1);
    EXPECT_EQ(CollectCheckedFolders(f.dialog->RootNode()), (std::vector<String16>{U16(f.home + "/")}));
}

// While no scan folder is set the proposal (the Pictures folder) comes ticked, so that OK takes
// it; a list of its own wins, and a proposal the disks do not have is left out unsaid.
TEST(ScanScope, AnEmptyListOpensWithTheProposalTicked)
{
    struct Case {
        const char* why;
        std::vector<std::string> listed; // the scan list before
        std::string proposed;            // "" none, "/..." an absolute path
        std::vector<std::string> stored; // after OK
    } cases[] = {
        {"empty list: the proposal", {}, "Photos/2019", {"Photos/2019"}},
        {"a list of its own wins", {"Work"}, "Photos/2019", {"Work"}},
        {"a proposal not on the disks", {}, "/no/such/Pictures", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ScopeFixture f;
        for (const std::string& l : c.listed)
            f.scan.push_back(Entry(f.F(l)));
        // An empty string means no proposal, a leading '/' is taken as an absolute path, and
        // anything else is placed under the temporary home.
        const String16 proposed = c.proposed.empty() ? String16() : c.proposed[0] == '/' ? U16(c.proposed) : U16(f.home + "/" + c.proposed);
        ASSERT_TRUE(f.Open(proposed));
        EXPECT_TRUE(f.messages.empty()) << "nothing said about the proposal";
        f.dialog->OnOK();
        std::vector<String16> stored;
        for (const ScanFolderEntry& e : f.scan)
            stored.emplace_back(platform::BufferView(e.path));
        std::vector<String16> expected;
        for (const std::string& s : c.stored)
            expected.push_back(f.F(s));
        // With nothing expected, OK leaves Result at 0 and the scan list stays empty.
        if (expected.empty()) {
            EXPECT_EQ(f.dialog->Result(), 0) << "nothing ticked: the dialog stays";
            EXPECT_TRUE(stored.empty());
        } else {
            EXPECT_EQ(f.dialog->Result(), 1);
            EXPECT_EQ(stored, expected);
        }
    }
}

TEST(FavouritesManager, RenameAndDeleteTheFirstOfEqualNames)
{
    UiTestWindow t{1000, 700};
    SetUiImageSource(&DrawnUiImage);
    RegisterToolkitControls();
    // extra[0] is set to 0x5A so the rename below can show that bytes outside the name and path
    // survive it.
    auto fav = [](const char16_t* name, const char16_t* path) {
        FavouriteFolder f;
        platform::CopyText(f.name, name);
        platform::CopyText(f.path, path);
        f.extra[0] = 0x5A;
        return f;
    };
    // Rows 0 and 1 differ only in case ("x" and "X"), which is what the rename below relies on.
    std::vector<FavouriteFolder> list{fav(u"x", u"/a/"), fav(u"X", u"/b/"), fav(u"y", u"/c/")};
    EXPECT_EQ(FindFavouriteByName(list, u"x"), 0);
    // "/b" without its trailing slash still finds "/b/" at index 1, while "/B/" finds nothing: a
    // missing final slash is tolerated, a change of case is not.
    EXPECT_EQ(FindFavouriteByPath(list, u"/b"), 1);
    EXPECT_EQ(FindFavouriteByPath(list, u"/B/"), -1) << "paths compare exactly";

    CFavManageDlg dialog(list);
    const auto layout = platform::DialogTemplate::FromData(
        CFavManageDlg::kTemplateId,
        CodeDialogTemplate(200, 160, u"Management Favourites",
                           {{u"ListBox", u"", CFavManageDlg::kListId, 7, 7, 186, 124},
                            {u"Button", u"Rename", CFavManageDlg::kRenameId, 7, 139, 64, 14},
                            {u"Button", u"Delete", CFavManageDlg::kDeleteId, 75, 139, 64, 14},
                            {u"Button", u"OK", 1, 143, 139, 50, 14}}));
    ASSERT_TRUE(layout && dialog.CreateFromTemplate(*layout, 0, 0, 0, 0));
    ASSERT_EQ(dialog.OnInitDialog(), 1);
    ASSERT_NE(dialog.List(), nullptr);
    EXPECT_EQ(dialog.List()->RowCount(), 3);
    EXPECT_EQ(dialog.List()->Selected(), 0);

    // The second row has the same name (other case): rename acts on the first.
    dialog.List()->SetSelection(1, false, false);
    // The name prompt is replaced by one that always answers "renamed" and returns 1, so no real
    // dialog opens.
    dialog.m_askName = [](std::u16string& text) {
        text = u"renamed";
        return 1;
    };
    dialog.OnCommand(CFavManageDlg::kRenameId);
    EXPECT_EQ(String16(list[0].name), u"renamed");
    EXPECT_EQ(String16(list[1].name), u"X");
    EXPECT_EQ(list[0].extra[0], 0x5A) << "the reserved bytes stay";
    // Delete: at once, no question; the list is filled again.
    dialog.List()->SetSelection(2, false, false);
    // Deleting row 2 removes "y", leaving rows 0 and 1; the list keeps a selection after
    // refilling, so the two following deletes empty it.
    dialog.OnCommand(CFavManageDlg::kDeleteId);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(String16(list[1].path), u"/b/");
    dialog.OnCommand(CFavManageDlg::kDeleteId);
    dialog.OnCommand(CFavManageDlg::kDeleteId);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(dialog.List()->RowCount(), 0);
    dialog.OnCommand(CFavManageDlg::kDeleteId); // nothing selected: nothing happens
    // The image source is a global setting, so it is cleared before the next test.
    SetUiImageSource(nullptr);
}
