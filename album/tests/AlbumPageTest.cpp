// The album page: the stored view mode and sort order, the size and sort buttons, the tool
// buttons' states by selection, the grid listing the shown folder with its ".." entry, entering
// folders, drops, and the commands the frame runs.
#include "album/AlbumPage.h"
#include "AlbumTestUtil.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/Clipboard.h"
#include "ui/ClipboardUi.h"
#include "imaging/Document.h"
#include "platform/Settings.h"
#include "ui/DialogSprite.h"
#include "ui/MessageBox.h"
#include "ui/Registry.h"
#include "ui/StringTable.h"
#include "ui/tests/UiTestWindow.h"

#include <gtest/gtest.h>

#include <filesystem>

using albumtest::U16;

namespace {

// The program folder's skins (the build's generated ones), drawn images where it has none.
int ProgramThenDrawn(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    // The same lookup as for the dialog shots: the program's skin or basic file when it exists and
    // loads, a drawn picture otherwise.
    const std::filesystem::path path = std::filesystem::path(ZENDRA_BINARY_DIR) / "zendra" /
                                       (folder == UiImageFolder::Skin ? "skin" : "basic") / platform::Utf16ToUtf8(name);
    if (std::filesystem::exists(path) && CodecLoadImage8(out, path.u16string().c_str()))
        return 1;
    return DrawnUiImage(folder, name, out);
}

struct Host : AlbumHost {
    // Mode 1 with a document is the paste path. Any other call only records the path.
    int OpenImage(const platform::String16& path, int mode, CZDDoc* document, int) override
    {
        opened.push_back(path);
        if (mode == 1 && document) {
            // The document is the page's: only what it holds now is kept.
            docSize = {document->width, document->height};
            docLayers = document->LayerCount();
            if (docLayers > 0)
                docLayerName = document->GetLayer(0)->name;
        }
        return 1;
    }
    void OpenProject() override { ++projects; }
    void BuildProgramMenu(CSMenu&) override {}
    void RunProgramCommand(int32_t id) override { commands.push_back(id); }
    void SaveSettings() override { ++saves; }
    void Exit() override { ++exits; }
    void ShowNoticeMessage() override { ++notices; }
    std::vector<platform::String16> opened;
    std::vector<int32_t> commands;
    int projects = 0, exits = 0, notices = 0, saves = 0;
    std::pair<int, int> docSize{0, 0};
    int docLayers = 0;
    std::u16string docLayerName;
};

// A page over a temp folder with its own settings files. The settings are written before the page
// is made so the page starts from them.
struct PageFixture {
    testutil::TempFolder dir;
    UiTestWindow t{1200, 800};
    Host host;
    char16_t startFolder[kStartFolderChars] = {};
    std::vector<FavouriteFolder> favourites;
    std::vector<ScanFolderEntry> scanFolders;
    CMessageSprite* parent = nullptr;
    CSAlbumPage* page = nullptr;

    explicit PageFixture(const std::vector<std::pair<std::string, uint32_t>>& settings = {})
    {
        SetUiImageSource(&ProgramThenDrawn);
        ResetSharedUiImages();
        // Redirects the user and machine settings into the temp folder, so reads and writes of
        // stored values stay inside the test.
        platform::SetSettingsFiles(U16(dir.path() + "/user.txt"), U16(dir.path() + "/machine.txt"));
        for (const auto& [name, value] : settings)
            WriteRegistryDword(u"Album", platform::Utf8ToUtf16(name).c_str(), value);
        std::filesystem::create_directories(dir.path() + "/shown/sub");
        const platform::String16 shown = U16(dir.path() + "/shown/");
        // The array starts zeroed, so the copied path stays terminated as long as it is shorter
        // than kStartFolderChars.
        std::copy(shown.begin(), shown.end(), startFolder);
        g_bAnimation.store(0);
        AlbumConfig config;
        config.favourites = &favourites;
        config.scanFolders = &scanFolders;
        config.startFolder = startFolder;
        parent = new CMessageSprite;
        parent->SetAutoDelete(1);
        EXPECT_TRUE(parent->Create(nullptr, t.window.get(), 0, 10, 0, 0, 1200, 800));
        t.window->AddTopLevel(parent);
        page = new CSAlbumPage(&host, config);
        page->SetAutoDelete(1);
        // Every question the page asks is answered with 1 unless a test installs its own.
        page->messageBox = [](const char16_t*, int, int) { return 1; };
        created = page->Create(parent, nullptr, 1000, 2, 0, 0, 1200, 800) != 0;
        EXPECT_TRUE(created);
        parent->AddChild(page);
        page->SetPos(0, 0, 1200, 800);
    }
    ~PageFixture()
    {
        // The page's threads are stopped before the settings files are reset.
        page->StopThreads();
        platform::SetSettingsFiles({}, {});
    }
    std::string Shown(const std::string& name) const { return dir.path() + "/shown/" + name; }
    void Pump(int frames = 2)
    {
        for (int i = 0; i < frames; ++i) {
            t.Pump();
            t.Frame();
        }
    }
    bool Enabled(int32_t id)
    {
        PanelItem* item = page->ToolPanel().FindItem(id);
        return item && item->enabled;
    }
    // 99 is returned when nothing is stored, which differs from every mode and order the tests
    // expect.
    uint32_t Stored(const char16_t* name) { return ReadRegistryDword(u"Album", name, 99, 1); }
    // Sends a tool-panel click straight to the page's message handler, as the panel would.
    void Click(int32_t id)
    {
        SpriteMessage m{};
        m.code = MSG_PANEL_CLICK;
        m.param1 = id;
        page->OnSpriteMessage(&m);
    }
    // Sends a menu command straight to the page, as the menu would.
    void Command(int32_t id)
    {
        SpriteMessage m{};
        m.code = MSG_MENU_COMMAND;
        m.param1 = id;
        page->OnSpriteMessage(&m);
    }
    bool created = false;
};

} // namespace

TEST(AlbumPage, StoredViewModeAndSortComeBackAndOnlyTheButtonsStoreThem)
{
    struct Case { std::vector<std::pair<std::string, uint32_t>> stored; int mode; int order; };
    // A stored mode or order comes back when the page is created. A missing value gives mode 3 and
    // order 0, and the out-of-range modes 7 and 0 also give mode 3.
    const Case cases[] = {
        {{}, 3, 0},
        {{{"ViewMode", 4}, {"Sort", 2}}, 4, 2},
        {{{"ViewMode", 1}}, 1, 0},
        {{{"ViewMode", 7}}, 3, 0},
        {{{"ViewMode", 0}}, 3, 0},
    };
    for (const Case& c : cases) {
        PageFixture f(c.stored);
        ASSERT_TRUE(f.created);
        EXPECT_EQ(f.page->PhotoList().ViewMode(), c.mode);
        EXPECT_EQ(f.page->PhotoList().SortOrder(), c.order);
    }

    PageFixture f;
    // The size button: 3 -> 4 -> 2 -> 3, stored each time.
    for (int want : {4, 2, 3}) {
        f.Click(kToolSize);
        EXPECT_EQ(f.page->PhotoList().ViewMode(), want);
        EXPECT_EQ(f.Stored(u"ViewMode"), uint32_t(want));
    }
    // The sort button: 0 -> 1 -> 2 -> 0.
    for (int want : {1, 2, 0}) {
        f.Click(kToolSort);
        EXPECT_EQ(f.page->PhotoList().SortOrder(), want);
        EXPECT_EQ(f.Stored(u"Sort"), uint32_t(want));
    }
    // The menu changes the grid without storing.
    f.Command(kCmdViewThumbBig);
    f.Command(kCmdSortModify);
    EXPECT_EQ(f.page->PhotoList().ViewMode(), 4);
    EXPECT_EQ(f.page->PhotoList().SortOrder(), 2);
    EXPECT_EQ(f.Stored(u"ViewMode"), 3u);
    EXPECT_EQ(f.Stored(u"Sort"), 0u);
}

TEST(AlbumPage, TheAlbumMenuTicksTheModeShown)
{
    PageFixture f;
    ASSERT_TRUE(f.created);
    ScanFolderEntry e;
    // The copied count includes the terminating zero of the literal.
    std::copy_n(u"/photos/", 9, e.path);
    // A scan folder is present so switching to search mode does not stop at the first-time
    // question.
    f.scanFolders.push_back(e);
    auto checked = [&](int32_t id) {
        CSMenu& menu = f.page->AlbumMenu();
        for (int i = 0; i < menu.Count(); ++i)
            if (menu.Item(i).commandId == id)
                return int(menu.Item(i).checked);
        return -1;
    };
    struct Case { int32_t command; int folder, search; };
    const Case cases[] = { { kCmdSearchMode, 0, 1 }, { kCmdFolderMode, 1, 0 }, { kCmdSearchMode, 0, 1 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        f.Command(c.command);
        f.Pump();
        f.Click(kToolMenu);
        EXPECT_EQ(checked(kCmdFolderMode), c.folder);
        EXPECT_EQ(checked(kCmdSearchMode), c.search);
        // Escape closes the menu so the next case opens it afresh.
        f.page->AlbumMenu().OnKeyDown(platform::vk::Escape, 1, 0);
        f.Pump();
    }
}

// The program's sub-menu (help, languages, settings, about) is not named after the album that
// holds it, nor after any other row of the menu, in either language.
TEST(AlbumPage, TheProgramSubMenuHasANameOfItsOwnInEnglishAndGerman)
{
    const std::string program = std::string(ZENDRA_BINARY_DIR) + "/zendra/basic/";
    // Static, because a lambda without captures is needed where a plain text-source function is
    // expected, and it still has to reach this pass's table.
    static StringTable* texts = nullptr;
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        StringTable table;
        ASSERT_TRUE(table.Parse(U16(program + "resource.txt").c_str()));
        if (std::string(language) == "de") {
            ASSERT_TRUE(table.Parse(U16(program + "Localize/Deutsch.txt").c_str()));
        }
        texts = &table;
        // The lookup falls back to the key when there is no translation, as ShotText does in the
        // dialog shots.
        SetUiTextSource([](const char16_t* key) {
            const char16_t* text = texts->FindText(key);
            return text ? text : key;
        });
        {
            PageFixture f;
            ASSERT_TRUE(f.created);
            f.Click(kToolMenu);
            const CSMenu& menu = f.page->AlbumMenu();
            std::u16string program;
            std::vector<std::u16string> others;
            for (int i = 0; i < menu.Count(); ++i) {
                const MenuItem& item = menu.Item(i);
                if (item.commandId == kCmdProgramSubMenu)
                    program = item.label;
                else if (item.label[0])
                    others.push_back(item.label);
            }
            EXPECT_FALSE(program.empty());
            EXPECT_NE(program, std::u16string(UiText(u"Album"))) << "the album tab's own name";
            EXPECT_NE(program, std::u16string(UiText(u"Go Album")));
            for (const std::u16string& other : others)
                EXPECT_NE(program, other);
            f.page->AlbumMenu().OnKeyDown(platform::vk::Escape, 1, 0);
            f.Pump();
        }
        SetUiTextSource(nullptr);
        texts = nullptr;
    }
}

TEST(AlbumPage, ListsTheStartFolderEntersFoldersAndSetsToolStatesBySelection)
{
    PageFixture f;
    ASSERT_TRUE(f.created);
    albumtest::MakePhoto(f.Shown("a.jpg"));
    albumtest::MakePhoto(f.Shown("b.png"));
    ASSERT_EQ(f.page->InitTree(), 1);
    f.Pump();
    CSAlbumPhotoList& list = f.page->PhotoList();
    std::vector<std::u16string> captions;
    // The grid shows ".." first, then the folder, then the photos by name without their endings.
    for (int i = 0; i < list.ItemCount(); ++i)
        captions.emplace_back(list.PhotoItem(i)->caption);
    EXPECT_EQ(captions, (std::vector<std::u16string>{u"..", u"sub", u"a", u"b"}));
    EXPECT_EQ(f.page->GetFolderPath(), U16(f.Shown("")));

    // Tool buttons: view and edit for exactly one photo, batch and print for any photo, the
    // multi-photo menu for two or more (a folder alone is none).
    struct Case { std::vector<int> selected; bool one, some, multi; };
    // Index 1 is the folder sub. It never counts as a photo, so sub with a.jpg still counts as
    // exactly one photo for view and edit.
    const Case cases[] = {{{}, false, false, false},    {{1}, false, false, false},
                          {{2}, true, true, false},     {{1, 2}, true, true, false},
                          {{2, 3}, false, true, true},  {{1, 2, 3}, false, true, true}};
    for (const Case& c : cases) {
        list.SelectItem(-1, 0);
        for (int i : c.selected)
            list.SelectItem(i, 2);
        f.page->UpdateToolStates();
        EXPECT_EQ(f.Enabled(kToolView), c.one);
        EXPECT_EQ(f.Enabled(kToolEdit), c.one);
        EXPECT_EQ(f.Enabled(kToolBatch), c.some);
        EXPECT_EQ(f.Enabled(kToolBatchPrint), c.some);
        EXPECT_EQ(f.Enabled(kToolMulti), c.multi);
        EXPECT_TRUE(f.Enabled(kToolMenu));
    }

    // A folder entry enters the folder; ".." goes back up.
    f.page->OnListActivate(1, list.PhotoItem(1));
    f.Pump();
    EXPECT_EQ(f.page->GetFolderPath(), U16(f.Shown("sub/")));
    ASSERT_GT(list.ItemCount(), 0);
    EXPECT_EQ(std::u16string(list.PhotoItem(0)->caption), u"..");
    f.page->OnListActivate(0, list.PhotoItem(0));
    f.Pump();
    EXPECT_EQ(f.page->GetFolderPath(), U16(f.Shown("")));

    // Every drop on the album is taken, also one it does nothing with.
    std::vector<platform::String16> notes{u"/nowhere/notes.txt"};
    // Drops at two different places on the page are both taken.
    EXPECT_EQ(f.page->OnDropFiles(600, 400, &notes), 1);
    EXPECT_EQ(f.page->OnDropFiles(100, 400, &notes), 1);

    // The frame's commands.
    f.Command(kCmdLoadProject);
    f.Command(kCmdExit);
    // A command the page does not handle itself is passed to the host's RunProgramCommand.
    f.Command(21006);
    EXPECT_EQ(f.host.projects, 1);
    EXPECT_EQ(f.host.exits, 1);
    EXPECT_EQ(f.host.commands, (std::vector<int32_t>{21006}));

    // Edit opens the selected photo through the frame.
    list.SelectItem(2, 0);
    list.RunCommand(kPhotoEdit);
    EXPECT_EQ(f.host.opened, (std::vector<platform::String16>{U16(f.Shown("a.jpg"))}));
}

TEST(AlbumPage, TheKeyboardWalksIntoAFolderAndOnWithoutTheMouse)
{
    PageFixture f;
    ASSERT_TRUE(f.created);
    // sub holds both a folder and a photo, so after entering sub the grid lists "..", deeper and
    // c.jpg.
    std::filesystem::create_directories(f.Shown("sub/deeper"));
    albumtest::MakePhoto(f.Shown("sub/c.jpg"));
    ASSERT_EQ(f.page->InitTree(), 1);
    f.Pump();
    CSAlbumPhotoList& list = f.page->PhotoList();
    // The grid gets the keys directly here, without going through the folder tree.
    f.t.window->SetFocus(&list, false);
    auto key = [&](uint32_t vk) {
        f.t.Input().InjectKey(vk, true);
        f.t.Input().InjectKey(vk, false);
        f.t.clock.Advance(200); // apart from the key-repeat filter
        f.Pump();
    };
    // ".." then "sub": Right twice, Return enters it.
    key(platform::vk::Right);
    key(platform::vk::Right);
    key(platform::vk::Return);
    ASSERT_EQ(f.page->GetFolderPath(), U16(f.Shown("sub/")));
    // The grid keeps the keys in the new folder: ".." , "deeper", Return enters that too.
    key(platform::vk::Right);
    key(platform::vk::Right);
    key(platform::vk::Return);
    EXPECT_EQ(f.page->GetFolderPath(), U16(f.Shown("sub/deeper/")));
    // ".." goes back up, and the keys go on from there.
    key(platform::vk::Right);
    key(platform::vk::Return);
    ASSERT_EQ(f.page->GetFolderPath(), U16(f.Shown("sub/")));
    key(platform::vk::Right);
    key(platform::vk::Right);
    key(platform::vk::Return);
    EXPECT_EQ(f.page->GetFolderPath(), U16(f.Shown("sub/deeper/")));
    // After three folder changes by keyboard the grid still has the focus.
    EXPECT_EQ(f.t.window->Focus(), &list);
}

// Enter on the folder tree gives the grid the keys, starting on its first entry; the arrows then
// choose what they reach (Shift stretches, Ctrl only moves); Enter on a photo shows it in the
// preview, and closing that gives the keys back to the grid.
TEST(AlbumPage, TheTreeHandsTheKeysToTheGridWhoseArrowsChooseAndThePreviewGivesThemBack)
{
    PageFixture f;
    ASSERT_TRUE(f.created);
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        albumtest::MakePhoto(f.Shown(name));
    ASSERT_EQ(f.page->InitTree(), 1);
    f.Pump();
    CSAlbumPhotoList& list = f.page->PhotoList();
    ASSERT_EQ(list.ItemCount(), 5) << "\"..\", sub, a, b, c";
    auto key = [&](uint32_t vk, uint32_t modifier = 0) {
        if (modifier)
            f.t.Input().InjectKey(modifier, true);
        f.t.Input().InjectKey(vk, true);
        f.t.Input().InjectKey(vk, false);
        if (modifier)
            f.t.Input().InjectKey(modifier, false);
        f.t.clock.Advance(200); // apart from the key-repeat filter
        f.Pump();
    };
    // The file names of the selected entries in list order. ".." is not among them even when the
    // range covers it.
    auto chosen = [&] {
        std::vector<std::string> names;
        for (const platform::String16& p : list.CollectSelectedPaths(true))
            names.push_back(platform::Utf16ToUtf8(platform::FileNamePart(p)));
        return names;
    };
    // The tree gets the focus first, so Return there tests handing the keys over to the grid.
    f.t.window->SetFocus(&f.page->FolderPage().Tree(), true);
    key(platform::vk::Return);
    ASSERT_EQ(f.t.window->Focus(), &list) << "Enter on the tree: the grid has the keys";
    EXPECT_EQ(list.CurrentItem(), 0) << "they start on the first entry";
    EXPECT_TRUE(chosen().empty()) << "arriving chooses nothing";

    struct Step {
        uint32_t key, modifier;
        std::vector<std::string> chosen;
        int current;
    } steps[] = {
        {platform::vk::Right, 0, {"sub"}, 1},
        {platform::vk::Right, 0, {"a.jpg"}, 2},
        {platform::vk::Right, platform::vk::Shift, {"a.jpg", "b.jpg"}, 3},
        {platform::vk::Left, 0, {"a.jpg"}, 2},
        {platform::vk::End, 0, {"c.jpg"}, 4},
        {platform::vk::Left, platform::vk::Control, {"c.jpg"}, 3},
        {platform::vk::Home, platform::vk::Shift, {"sub", "a.jpg", "b.jpg", "c.jpg"}, 0},
        {platform::vk::Down, 0, {"c.jpg"}, 4}, // one row: Down goes to the last entry
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "key " << s.key << " with " << s.modifier);
        key(s.key, s.modifier);
        EXPECT_EQ(chosen(), s.chosen);
        EXPECT_EQ(list.CurrentItem(), s.current);
    }

    // Enter on b: the preview shows it; Escape closes it and the grid has the keys again.
    key(platform::vk::End);
    key(platform::vk::Left);
    ASSERT_EQ(chosen(), std::vector<std::string>{"b.jpg"});
    key(platform::vk::Return);
    // More frames are pumped so the preview has time to open.
    f.Pump(4);
    ASSERT_TRUE(f.page->PreviewShown());
    EXPECT_EQ(f.t.window->Focus(), &f.page->Preview());
    key(platform::vk::Escape);
    EXPECT_FALSE(f.page->PreviewShown());
    EXPECT_EQ(f.t.window->Focus(), &list);
    key(platform::vk::Right);
    EXPECT_EQ(chosen(), std::vector<std::string>{"c.jpg"}) << "the keys went on in the grid";
}

TEST(AlbumPage, ADragOverIsOfferedOnFolderRowsAndTheGridWhichLightUp)
{
    PageFixture f;
    ASSERT_TRUE(f.created);
    // The parent is given the input flag so drag messages reach the page as they would inside the
    // frame.
    f.parent->SetFlags(f.parent->Flags() | SF_INPUT); // as the frame holding the page
    ASSERT_EQ(f.page->InitTree(), 1);
    f.Pump();
    CSFolderTree& tree = f.page->FolderPage().Tree();
    CSAlbumPhotoList& list = f.page->PhotoList();
    ASSERT_GT(tree.RowCount(), 0);
    const SRect treeAt = tree.LocalToWindowRect({0, 0, tree.Width(), tree.Height()});
    const SRect gridAt = list.LocalToWindowRect({0, 0, list.Width(), list.Height()});
    const SRect toolsAt = f.page->ToolPanel().LocalToWindowRect({0, 0, f.page->ToolPanel().Width(), 10});
    const SPoint onRow{treeAt.left + 40, treeAt.top + 5};
    const SPoint onGrid{(gridAt.left + gridAt.right) / 2, (gridAt.top + gridAt.bottom) / 2};
    const SPoint onTools{toolsAt.left + 5, toolsAt.top + 5};
    const int gridMidY = (gridAt.top + gridAt.bottom) / 2;
    // The grid's left edge is black before any drag.
    EXPECT_EQ(f.t.SurfacePixel(gridAt.left + 1, gridMidY), 0u) << "a plain black grid before";

    struct Case {
        SPoint at;
        int64_t answer;
        bool rowLit, gridLit;
    };
    // Over a folder row only the row lights, and over the grid only the grid does. Over the tool
    // panel the drag is refused (answer 0) and nothing lights. Moving back and forth switches the
    // lit target each time.
    const Case cases[] = {
        {onRow, 1, true, false},
        {{onRow.x + 1, onRow.y + 1}, 1, true, false}, // the same row keeps accepting
        {onGrid, 1, false, true},
        {onTools, 0, false, false}, // a drop there would do nothing
        {onGrid, 1, false, true},
        {onRow, 1, true, false},
    };
    for (const Case& c : cases) {
        f.t.Input().InjectDragOver({c.at.x, c.at.y});
        f.Pump(1);
        EXPECT_EQ(f.t.Input().LastDragAnswer(), c.answer) << c.at.x << "," << c.at.y;
        EXPECT_EQ(tree.DropHoverRow() >= 0, c.rowLit) << c.at.x << "," << c.at.y;
        EXPECT_EQ(list.DropHighlighted(), c.gridLit) << c.at.x << "," << c.at.y;
    }
    // Leaving the window clears the row highlight.
    f.t.Input().InjectDragLeave();
    f.Pump(1);
    EXPECT_EQ(tree.DropHoverRow(), -1);

    // The grid framed in the accent while lit, black again after the drop.
    f.t.Input().InjectDragOver({onGrid.x, onGrid.y});
    f.Pump();
    ASSERT_TRUE(list.DropHighlighted());
    const uint32_t lit = f.t.SurfacePixel(gridAt.left + 1, gridMidY);
    // The low byte is above 0x80 and the bits above it are lower than that byte, so the frame
    // leans to blue.
    EXPECT_GT(lit & 0xFF, 0x80u) << std::hex << lit << ": blue";
    EXPECT_LT(lit >> 16, lit & 0xFF) << std::hex << lit;
    std::vector<platform::String16> notes{u"/nowhere/notes.txt"};
    // Dropping a file the album does nothing with still ends the highlight and repaints the edge
    // black.
    f.t.Input().InjectDropFiles(notes, {onGrid.x, onGrid.y});
    f.Pump();
    EXPECT_FALSE(list.DropHighlighted());
    EXPECT_EQ(f.t.SurfacePixel(gridAt.left + 1, gridMidY), 0u);
}

TEST(AlbumPage, PasteAsNewPhotoOpensTheClipboardPictureUnderTheShownFolder)
{
    // An in-process clipboard keeps the test away from the system one; it is removed again at the
    // end.
    platform::SetSystemClipboard(platform::Clipboard::CreateInProcess());
    PageFixture f;
    ASSERT_TRUE(f.created);
    ASSERT_EQ(f.page->InitTree(), 1);
    f.Pump();
    // Nothing on the clipboard, or only files: nothing opens.
    f.Command(kCmdPasteEdit);
    ASSERT_EQ(CopyFilesToClipboard({U16(f.Shown("sub"))}, 1), 1);
    f.Command(kCmdPasteEdit);
    EXPECT_TRUE(f.host.opened.empty());

    ImageBuffer8 picture;
    ASSERT_EQ(AllocImage8(picture, 7, 5), 1);
    // Sets every fourth byte, the alpha byte, to 255 so the pasted picture is opaque.
    for (uint32_t i = 0; i < picture.pixelCount; ++i)
        picture.data[size_t(i) * 4 + 3] = 255;
    ASSERT_EQ(CopyImageToClipboard(picture), 1);
    FreeImageBuffer(picture);
    f.Command(kCmdPasteEdit);
    const std::u16string name = UiText(u"pastelayer");
    ASSERT_FALSE(name.empty());
    ASSERT_EQ(f.host.opened.size(), 1u);
    // The new photo is named after the "pastelayer" text, in the shown folder, with a .jpg ending.
    // Its single layer carries the same name.
    EXPECT_EQ(f.host.opened[0], U16(f.Shown("")) + name + u".jpg");
    EXPECT_EQ(f.host.docSize, (std::pair<int, int>{7, 5}));
    EXPECT_EQ(f.host.docLayers, 1);
    EXPECT_EQ(f.host.docLayerName, name);
    EXPECT_FALSE(std::filesystem::exists(platform::Utf16ToUtf8(f.host.opened[0]))) << "written only when saved";
    platform::SetSystemClipboard(nullptr);
}

TEST(AlbumPage, TheNoticeButtonShowsOnceANoticeArrives)
{
    PageFixture f;
    ASSERT_TRUE(f.created);
    PanelItem* notice = f.page->ToolPanel().FindItem(kToolNotice);
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->visible);
    // A 300-character title is cut to 255 characters.
    const std::u16string longTitle(300, u't');
    f.page->ShowNotice(longTitle);
    EXPECT_TRUE(notice->visible);
    EXPECT_EQ(f.page->NoticeTitle().size(), 255u);
    f.Click(kToolNotice);
    EXPECT_EQ(f.host.notices, 1);
}

TEST(AlbumPage, TheSearchTabWithoutAScanFolderSaysSoAndAsksForOne)
{
    // What the scope dialog does each time, and what the page then shows and stores.
    struct Case {
        const char* why;
        bool configured;
        int dialogAnswer;
        std::vector<std::u16string> messages;
        int dialogs;
        int saves;
        size_t folders;
    };
    // Without a scan folder, switching to the search tab shows the first-time notice, then the
    // scope dialog. Settings are saved only when a folder was chosen. With a folder already set,
    // nothing is shown.
    const Case cases[] = {
        { "no folder, one chosen", false, 1, {u"Firsttimesearching"}, 1, 1, 1 },
        { "no folder, the dialog cancelled", false, 2, {u"Firsttimesearching"}, 1, 0, 0 },
        { "a folder already", true, 1, {}, 0, 0, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PageFixture f;
        if (c.configured) {
            ScanFolderEntry e;
            std::copy_n(u"/photos/", 9, e.path);
            f.scanFolders.push_back(e);
        }
        std::vector<std::u16string> messages;
        f.page->messageBox = [&](const char16_t* text, int kind, int buttons) {
            EXPECT_EQ(kind, kMbInformation);
            EXPECT_EQ(buttons, kMbOk);
            messages.emplace_back(text);
            return 1;
        };
        int dialogs = 0;
        // The dialog fills the page's own scan folder list, which is why f.scanFolders grows when
        // a folder is chosen.
        f.page->runScopeDialog = [&](std::vector<ScanFolderEntry>& folders, const platform::String16&) {
            ++dialogs;
            EXPECT_TRUE(messages.size() == 1) << "the notice comes first";
            if (c.dialogAnswer == 1) {
                ScanFolderEntry e;
                std::copy_n(u"/chosen/", 9, e.path);
                folders.push_back(e);
            }
            return c.dialogAnswer;
        };
        SpriteMessage m{};
        m.code = MSG_TAB_CHANGED;
        // The message names the tab switched to through param2.
        m.param2 = reinterpret_cast<intptr_t>(&f.page->SearchPage());
        f.page->OnSpriteMessage(&m);
        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(dialogs, c.dialogs);
        EXPECT_EQ(f.host.saves, c.saves);
        EXPECT_EQ(f.scanFolders.size(), c.folders);
        // Back to the folders: nothing is asked there.
        m.param2 = reinterpret_cast<intptr_t>(&f.page->FolderPage());
        f.page->OnSpriteMessage(&m);
        EXPECT_EQ(dialogs, c.dialogs);
    }
    // The album menu's command opens the dialog whatever the list holds.
    PageFixture f;
    int dialogs = 0;
    // The stub returns 1 on its first call, which counts as OK, so one save follows.
    f.page->runScopeDialog = [&](std::vector<ScanFolderEntry>&, const platform::String16&) { return ++dialogs; };
    f.Command(kCmdSearchScope);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(f.host.saves, 1);
}
