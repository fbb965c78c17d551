// The folder page and the preview drawn by the real frame loop: the photo count beside a row, the
// separators, the darkened preview with its framed picture. With ZENDRA_SCREEN_DIR set the same
// scene runs in an SDL window on the display (Xvfb) with the program's skins from
// ZENDRA_PROGRAM_DIR, and waits ZENDRA_SCREEN_HOLD_MS after each phase, touching
// "<dir>/<phase>.ready" so that a script can take screenshots.
#include "album/AlbumPreview.h"
#include "album/Favourites.h"
#include "album/FolderPage.h"
#include "album/ScanScopeDlg.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "platform/DialogTemplate.h"
#include "platform/Path.h"
#include "ui/StringTable.h"
#include "ui/Tree.h"
#include "platform/tests/ImageFileTestUtil.h"
#include "ui/DrawnUiImages.h"
#include "ui/ToolkitControls.h"
#include "ui/tests/UiTestWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using platform::String16;
using testutil::TempFolder;

namespace {

// Converts UTF-8 test strings to the UTF-16 strings that the platform and page calls take.
String16 U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

// Set only in display mode, from ZENDRA_PROGRAM_DIR. ProgramSkins and templateOf build their file
// paths from it, so it stays empty in a headless run.
std::string g_programDir;
StringTable g_texts;

// Looks the key up in the program's string table and falls back to the key itself, so a key the
// table lacks is drawn as its own text instead of nothing.
const char16_t* ProgramText(const char16_t* key)
{
    const char16_t* text = g_texts.LookupText(key);
    return text ? text : key;
}

int ProgramSkins(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    // Skin images come from "<dir>/skin/" and every other folder from "<dir>/basic/". For example,
    // UiImageFolder::Skin with "x.png" loads "<dir>/skin/x.png".
    const std::string path =
        g_programDir + (folder == UiImageFolder::Skin ? "/skin/" : "/basic/") + platform::Utf16ToUtf8(name);
    // A file that loads wins. Otherwise the drawn image is used, so a missing or partial program
    // folder still gives a usable window.
    if (CodecLoadImage8(out, U16(path).c_str()))
        return 1;
    return DrawnUiImage(folder, name, out);
}

// The headless image source. The drawn set comes first, then a generated digit strip for the photo
// counts, then a flat opaque grey picture: 128 x 16 for the folder tree strip and 16 x 16 for
// anything else.
int TestSkins(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    if (DrawnUiImage(folder, name, out))
        return 1;
    if (platform::StringView16(name) == u"smalldigi.png") {
        // Eleven 5-pixel glyphs as coverage: a solid 4 x 7 block each.
        if (!AllocImage8(out, 55, 9))
            return 0;
        std::fill(out.data, out.data + out.byteSize, uint8_t(0));
        // Glyph g starts at column g * 5. Rows 1 to 7 each get 16 bytes, which is 4 pixels of 4
        // bytes, so column 4 and rows 0 and 8 stay empty as spacing. For example, glyph 2 on row 1
        // starts at byte (1 * 55 + 2 * 5) * 4 = 260.
        for (int g = 0; g < 11; ++g)
            for (int y = 1; y < 8; ++y)
                std::fill_n(out.data + (size_t(y) * 55 + size_t(g) * 5) * 4, 16, uint8_t(255));
        return 1;
    }
    const bool tree = platform::StringView16(name) == u"foldertree.png";
    if (!AllocImage8(out, tree ? 128 : 16, 16))
        return 0;
    // Every byte, alpha included, is 160, so the picture is opaque mid-grey.
    std::fill(out.data, out.data + out.byteSize, uint8_t(160));
    return 1;
}

// A host that only counts the entries of the latest listing. Each BeginFolderListing resets the
// count.
struct NullHost : IFolderPageHost {
    int entries = 0;
    void RefreshList() override {}
    void BeginFolderListing(bool) override { entries = 0; }
    void AddFolderEntry(int32_t, const String16&, platform::FileTime, bool) override { ++entries; }
    void EndFolderListing(bool) override {}
};

// A page-sized backdrop, as the album page would be.
class Backdrop : public CMessageSprite {
public:
    Backdrop() { SetFlags(SF_INPUT); }
    int OnDraw(uint32_t) override
    {
        // Paints only when the whole sprite is dirty and has pixels; otherwise it reports that
        // nothing was drawn.
        if (!AllDirty() || !m_image.data)
            return 0;
        for (uint32_t i = 0; i < m_image.pixelCount; ++i) {
            // On a little-endian host the bytes are 26 26 26 FF: an opaque dark grey. The preview
            // check below expects 0x26 under its dark band.
            const uint32_t c = 0xFF262626;
            std::memcpy(m_image.data + size_t(i) * 4, &c, 4);
        }
        InvalidateRect(0, 0, 0, 0, 1);
        return 1;
    }
};

} // namespace

TEST(FolderPageScreen, CountsSeparatorsAndThePreviewOnScreen)
{
    const char* screenDir = std::getenv("ZENDRA_SCREEN_DIR");
    // Display mode needs ZENDRA_SCREEN_DIR to be set and non-empty. The hold defaults to 1500 ms,
    // and atoi gives 0 for text that is not a number.
    const bool onDisplay = screenDir && *screenDir;
    const int hold = std::getenv("ZENDRA_SCREEN_HOLD_MS") ? std::atoi(std::getenv("ZENDRA_SCREEN_HOLD_MS")) : 1500;
    // Does nothing headless. On a display it gives the render thread 300 ms to present, writes
    // "<dir>/<phase>.ready" holding the phase name, then holds so a script can take its
    // screenshot.
    auto phase = [&](const char* name) {
        if (!onDisplay)
            return;
        platform::SleepMs(300);
        std::ofstream(std::string(screenDir) + "/" + name + ".ready") << name;
        platform::SleepMs(uint32_t(hold));
    };

    TempFolder dir;
    const std::string home = dir / "ann";
    std::filesystem::create_directories(home + "/Pictures/2024 Trip");
    std::filesystem::create_directories(home + "/Pictures/Family/Birthdays");
    std::filesystem::create_directories(home + "/Pictures/Scans");
    std::filesystem::create_directories(home + "/Documents");
    // Family gets 7 files and Scans 150, so their rows show "7" and "+". The contents are a single
    // "x", since the counts below go by file name only.
    for (int i = 0; i < 7; ++i)
        std::ofstream(home + "/Pictures/Family/p" + std::to_string(i) + ".jpg") << "x";
    for (int i = 0; i < 150; ++i)
        std::ofstream(home + "/Pictures/Scans/s" + std::to_string(i) + ".png") << "x";
    // Only 2024 Trip holds real, decodable pictures, 1600x900 and 1000x1400; the preview opens
    // these.
    ASSERT_TRUE(testutil::Convert("-size 1600x900 plasma:fractal -blur 0x2", home + "/Pictures/2024 Trip/a.jpg"));
    ASSERT_TRUE(testutil::Convert("-size 1000x1400 gradient:#3060a0-#e0c080", home + "/Pictures/2024 Trip/b.jpg"));

    // Headless runs install a manual clock starting at 100000 ms for the whole test, so each frame
    // advances exactly 30 ms. A display run keeps the real clock and a render thread.
    platform::ManualTickSource clock{100000};
    std::unique_ptr<platform::ScopedTickSource> scopedClock;
    if (!onDisplay)
        scopedClock = std::make_unique<platform::ScopedTickSource>(clock);
    if (onDisplay) {
        g_programDir = std::getenv("ZENDRA_PROGRAM_DIR") ? std::getenv("ZENDRA_PROGRAM_DIR") : "";
        SetUiImageSource(&ProgramSkins);
        if (g_texts.Parse(U16(g_programDir + "/basic/resource.txt").c_str()))
            SetUiTextSource(&ProgramText);
    } else {
        SetUiImageSource(&TestSkins);
    }
    // The shared images are cleared after the source is chosen, so nothing cached from an earlier
    // source is drawn.
    ResetSharedUiImages();
    RegisterToolkitControls();
    auto window = std::make_unique<CRenderWindow>();
    RenderWindowOptions o;
    o.backend = onDisplay ? platform::BackendKind::Sdl : platform::BackendKind::Headless;
    o.window.width = 1280;
    o.window.height = 800;
    o.maximize = false;
    o.startRenderThread = onDisplay;
    ASSERT_TRUE(window->Open(o));
    window->PlatformWindow()->PumpPending();
    window->SetWindowReady(1);
    // On a display, pumps events ten times 30 ms apart while the render thread draws. Headless, it
    // advances the clock 30 ms, renders one frame on this thread, then pumps what that frame
    // posted.
    auto frame = [&] {
        if (onDisplay) {
            for (int i = 0; i < 10; ++i) {
                window->PlatformWindow()->PumpPending();
                platform::SleepMs(30);
            }
        } else {
            clock.Advance(30);
            window->RenderFrame(platform::GetTickCount32());
            window->PlatformWindow()->PumpPending();
        }
    };

    auto* backdrop = new Backdrop;
    backdrop->SetAutoDelete(1);
    ASSERT_TRUE(backdrop->Create(nullptr, window.get(), 0, 10, 0, 0, 1280, 800));
    window->AddTopLevel(backdrop);

    SetHomeFolderForVolumes(U16(home));
    // Only "/" is reported as a mount, so the tree roots are the root volume and the home folder
    // set just above.
    SetVolumeReader([] {
        platform::Volume root;
        root.mountPoint = u"/";
        return std::vector<platform::Volume>{root};
    });
    NullHost host;
    auto* page = new CSFolderPage;
    page->SetAutoDelete(1);
    page->SetHost(&host);
    // The page writes each selection back into this buffer. The two null lists mean no favourites
    // or scan folders until the menu phase.
    char16_t start[kStartFolderChars] = {};
    platform::CopyText(start, U16(home + "/Pictures/"));
    page->SetConfig({nullptr, nullptr, start});
    ASSERT_TRUE(page->Create(backdrop, nullptr, 1000, 0, 0, 300, 800, 2));
    backdrop->AddChild(page);
    page->SetPos(0, 0, 300, 800);
    // InitTree selects the start folder, Pictures, which is why Current must not be null.
    ASSERT_EQ(page->InitTree(), 1);
    ASSERT_NE(page->Current(), nullptr);
    // Open the folder as a click on its expander does, so that its sub-folders show their counts.
    for (int row = 0; row < page->Tree().RowCount(); ++row)
        if (page->Tree().Row(row).node == page->Current())
            page->Tree().ToggleExpand(row);
    for (int i = 0; i < 4; ++i)
        frame();
    phase("folders");

    // The count of Scans ("+") and of Family ("7") are drawn right of their names.
    if (!onDisplay) {
        CSFolderTree& tree = page->Tree();
        int w = 0, h = 0;
        const std::vector<uint8_t> surface = window->PlatformWindow()->Headless()->ReadSurface(w, h);
        int found = 0;
        for (int row = 0; row < tree.RowCount(); ++row) {
            const TreeRow r = tree.Row(row);
            const auto* node = static_cast<const CFolderNode*>(r.node);
            if (node->imageCount == 0 || node->nodeKind != kFolderNodeFolder)
                continue;
            const SRect t = tree.LocalToWindowRect({0, 0, 1, 1});
            // Rows are 20 pixels high. The digits are searched from 7 pixels below the row top,
            // for the 9-pixel height of the digit strip, and from 2 to 19 pixels right of the end
            // of the name.
            const int y0 = t.top + row * 20 - tree.ScrollOffset() + 7;
            const int x0 = t.left + r.textX + node->textImage.width;
            bool inked = false;
            for (int y = y0; y < y0 + 9 && y < h && !inked; ++y)
                for (int x = x0 + 2; x < x0 + 20 && x < w && !inked; ++x) {
                    const uint8_t* px = &surface[(size_t(y) * size_t(w) + size_t(x)) * 4];
                    // The check reads byte 0 as blue and byte 2 as red: red above 0x80 with blue
                    // above red.
                    inked = px[2] > 0x80 && px[0] > px[2]; // the count's light blue
                }
            EXPECT_TRUE(inked) << "count beside row " << row;
            ++found;
        }
        // Only rows with photos are checked: 2024 Trip (2), Family (7) and Scans (150). Pictures
        // itself holds no photos and Documents holds none.
        EXPECT_EQ(found, 3); // 2024 Trip, Family, Scans
    }

    // Files dragged from another window over the Scans row: the window is inactive, and the row
    // the drop would land in is lit in the accent, unlike the grey selection band.
    {
        CSFolderTree& tree = page->Tree();
        int scans = -1, selected = tree.Selected();
        for (int row = 0; row < tree.RowCount(); ++row)
            if (GetFolderPath(static_cast<const CFolderNode*>(tree.Row(row).node)) == U16(home + "/Pictures/Scans/"))
                scans = row;
        ASSERT_GE(scans, 0);
        // Scans must not be the selected row, so the lit row cannot be mistaken for the selection
        // band.
        ASSERT_NE(scans, selected);
        // The point is x 60, halfway down the Scans row (row * 20 + 10), less the scroll. 1 means
        // the row accepts the drop and becomes the hover row.
        EXPECT_EQ(tree.QueryDropFiles(60, scans * 20 + 10 - tree.ScrollOffset()), 1);
        for (int i = 0; i < 3; ++i)
            frame();
        if (!onDisplay) {
            int w = 0, h = 0;
            const std::vector<uint8_t> s = window->PlatformWindow()->Headless()->ReadSurface(w, h);
            const SRect t = tree.LocalToWindowRect({0, 0, 1, 1});
            // Samples 200 pixels right of the tree's left edge, halfway down the given row.
            auto at = [&](int row) {
                return &s[(size_t(t.top + row * 20 + 10 - tree.ScrollOffset()) * w + size_t(t.left) + 200) * 4];
            };
            const uint8_t* lit = at(scans);
            EXPECT_GT(lit[0], lit[2] + 40) << "the drop row is blue";
            const uint8_t* band = at(selected);
            // The grey selection band has blue and red within 4 of each other and brighter than
            // 0x60.
            EXPECT_LE(std::abs(band[0] - band[2]), 4) << "the selection stays grey";
            EXPECT_GT(band[0], 0x60);
        }
        phase("drop");
        // Clears the hover row so the drop highlight is gone before the preview is opened.
        tree.OnDragLeave();
        frame();
    }

    // The preview over the page area right of the folder page.
    auto* preview = new CSAlbumPreview;
    preview->SetAutoDelete(1);
    if (!onDisplay)
        preview->m_framePauseMs = 0;
    // The preview covers the whole window and stays hidden until Open.
    ASSERT_TRUE(preview->Create(backdrop, nullptr, CSAlbumPreview::kId, 20, 0, 0, 1280, 800));
    preview->SetVisible(0);
    backdrop->AddChild(preview);
    const String16 a = U16(home + "/Pictures/2024 Trip/a.jpg"), b = U16(home + "/Pictures/2024 Trip/b.jpg");
    // Both pictures are added so that Step later has another picture to move to. OpenAt makes
    // a.jpg the current one.
    preview->AddPath(a.c_str());
    preview->AddPath(b.c_str());
    ASSERT_EQ(preview->OpenAt(a.c_str()), 1);
    preview->Open({320, 40, 430, 150}, preview->FitRect(0, 0, 1280, 800), {0, 0, 1280, 800});
    for (int i = 0; i < 4; ++i)
        frame();
    // a.jpg is 1600x900 in a 1280x800 area. The width ratio 1280/1600 = 0.8 is below the height
    // ratio 800/900 ≈ 0.89, so the zoom is 0.8 and the picture is 1280x720.
    EXPECT_DOUBLE_EQ(preview->Zoom(), 0.8);
    phase("preview");
    if (!onDisplay) {
        int w = 0, h = 0;
        const std::vector<uint8_t> s = window->PlatformWindow()->Headless()->ReadSurface(w, h);
        const SRect r = preview->PictureRect();
        // Above the picture: the page darkened to a quarter (alpha 192 black over 0x26).
        EXPECT_EQ(r, (SRect{0, 40, 1280, 760}));
        const uint8_t* beside = &s[(size_t(10) * w + 640) * 4];
        // Black at alpha 192 leaves 63/255 of the backdrop: 0x26 * 63 / 255 = 9, within 2.
        EXPECT_NEAR(beside[0], 0x26 * 63 / 255, 2);
        // The frame around the picture is lighter than the dark band.
        const uint8_t* rim = &s[(size_t(r.top - 1) * w + (r.left + r.right) / 2) * 4];
        EXPECT_GT(rim[0], 0x60);
    }
    preview->ZoomAt(640, 400, true);
    for (int i = 0; i < 3; ++i)
        frame();
    phase("zoomed");
    preview->Step(true);
    // Waits for the next picture to decode, so the frame before the "stepped" phase draws it.
    preview->WaitForDecode();
    frame();
    phase("stepped");
    preview->Close();
    frame();

    // The favourites menu at its button, then the manager and the scan scope dialog as they open.
    std::vector<FavouriteFolder> favourites(2);
    platform::CopyText(favourites[0].name, u"Family");
    platform::CopyText(favourites[0].path, U16(home + "/Pictures/Family/"));
    platform::CopyText(favourites[1].name, u"Trip 2024");
    platform::CopyText(favourites[1].path, U16(home + "/Pictures/2024 Trip/"));
    std::vector<ScanFolderEntry> scan(1);
    platform::CopyText(scan[0].path, U16(home + "/Pictures/"));
    page->SetConfig({&favourites, &scan, start});
    page->ShowFavouritesMenu();
    for (int i = 0; i < 12; ++i)
        frame();
    // The menu holds add, manage, a separator and one item per favourite: 3 + 2 = 5.
    EXPECT_EQ(page->FavouritesMenu().Count(), 5);
    phase("favmenu");
    page->FavouritesMenu().Close(0);
    frame();

    // A display run loads the program's template by id from "<dir>/dialogs". Headless builds it
    // from the control list in code, so no program files are needed.
    auto templateOf = [&](int id, platform::DialogTemplateData code) -> std::unique_ptr<platform::DialogTemplate> {
        if (onDisplay)
            return platform::DialogTemplate::Load(U16(g_programDir + "/dialogs"), uint16_t(id));
        return platform::DialogTemplate::FromData(uint16_t(id), code);
    };
    {
        CFavManageDlg manager(favourites);
        auto t = templateOf(CFavManageDlg::kTemplateId,
                            CodeDialogTemplate(200, 160, u"Management Favourites",
                                               {{u"ListBox", u"", CFavManageDlg::kListId, 7, 7, 186, 124},
                                                {u"Button", u"Rename", CFavManageDlg::kRenameId, 7, 139, 64, 14},
                                                {u"Button", u"Delete", CFavManageDlg::kDeleteId, 75, 139, 64, 14},
                                                {u"Button", u"OK", 1, 143, 139, 50, 14}}));
        ASSERT_TRUE(t && manager.CreateFromTemplate(*t, 0, 0, 0, 0));
        // OnInitDialog fills the list before the dialog is pushed. Full opacity and all-dirty make
        // the next frames draw it whole.
        ASSERT_EQ(manager.OnInitDialog(), 1);
        window->PushModal(&manager);
        manager.SetOpacity(255);
        manager.SetAllDirty(1);
        for (int i = 0; i < 6; ++i)
            frame();
        // One list row for each of the two favourites.
        EXPECT_EQ(manager.List()->RowCount(), 2);
        phase("favmanager");
        window->PopModal(&manager);
        frame();
    }
    {
        CSearchScopeDlg scope(scan);
        auto t = templateOf(CSearchScopeDlg::kTemplateId,
                            CodeDialogTemplate(230, 230, u"Select Searching Scope",
                                               {{u"Static", u"Check the folder with photos", 1002, 7, 7, 216, 12},
                                                {u"Button", u"OK", 1, 118, 209, 50, 14},
                                                {u"Button", u"Cancel", 2, 173, 209, 50, 14}}));
        ASSERT_TRUE(t && scope.CreateFromTemplate(*t, 0, 0, 0, 0));
        ASSERT_EQ(scope.OnInitDialog(), 1);
        window->PushModal(&scope);
        scope.SetOpacity(255);
        scope.SetAllDirty(1);
        for (int i = 0; i < 6; ++i)
            frame();
        EXPECT_GT(scope.CheckTree().RowCount(), 3);
        phase("scope");
        window->PopModal(&scope);
        frame();
    }

    // Restores the global sources. The window is destroyed before the image and text sources are
    // cleared, and the shared images are reset last, so a later test does not draw with this
    // test's images.
    SetVolumeReader(nullptr);
    SetHomeFolderForVolumes({});
    window.reset();
    SetUiTextSource(nullptr);
    SetUiImageSource(nullptr);
    ResetSharedUiImages();
}
