// The main window on the headless backend: the tab strip's extents and removal order, drops,
// the settings dialog's OK and Cancel, the about box's guard time and version line, the
// disk-space refusal, opening photos (captions, the same path twice, the large-photo question),
// the close with its questions, the editor page's history and the idle release.
#include "algorithms/Algorithm.h"
#include "algorithms/AlgorithmThread.h"
#include "app/AboutSprite.h"
#include "app/AppData.h"
#include "app/CrashStatus.h"
#include "app/PluginExchange.h"
#include "app/Services.h"
#include "ui/Registry.h"
#include "app/ServerThread.h"
#include "app/SettingsDlg.h"
#include "app/ZendraApp.h"
#include "batch/SavePanel.h"
#include "app/ZendraDlg.h"
#include "imaging/ImageBuffer.h"
#include "imaging/DocStream.h"
#include "imaging/ExactPixels.h"
#include "editor/EditorCommands.h"
#include "editor/Wizard.h"
#include "ui/Tip.h"
#include "ui/ToolkitControls.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ProjectFile.h"
#include "imaging/tests/ForeignPhoto.h"
#include "imaging/tests/Samples16Reference.h"
#include "platform/Clock.h"
#include "platform/DialogTemplate.h"
#include "platform/Folders.h"
#include "platform/Format.h"
#include "dialogs/DialogSupport.h"
#include "dialogs/EditorLink.h"
#include "dialogs/FilterDialog.h"
#include "platform/Path.h"
#include "platform/Settings.h"
#include "platform/Shell.h"
#include "platform/tests/TestFolder.h"
#include "raster/RasterPNG.h"
#include "raster/tests/RasterTestUtil.h"
#include "ui/DialogSprite.h"
#include "ui/Frame.h"
#include "ui/Menu.h"
#include "ui/DrawnUiImages.h"
#include "ui/StringTable.h"
#include "ui/UiSeams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kProgramFolder = fs::path(ZENDRA_BINARY_DIR) / "zendra";

// The program folder's skins, drawn images where it has none.
int ProgramThenDrawn(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    const fs::path path = kProgramFolder / (folder == UiImageFolder::Skin ? "skin" : "basic") /
                          platform::Utf16ToUtf8(name);
    if (fs::exists(path) && CodecLoadImage8(out, path.u16string().c_str()))
        return 1;
    return DrawnUiImage(folder, name, out);
}

fs::path TestFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    fs::path p = fs::path(tmp ? tmp : "/tmp") / ("mainwindow-" + std::to_string(getpid()));
    fs::create_directories(p);
    return p;
}

// The program's English texts for the time of a test, so that its messages read as the user's do.
StringTable* g_englishTexts = nullptr;
const char16_t* EnglishText(const char16_t* key)
{
    const char16_t* text = g_englishTexts ? g_englishTexts->FindText(key) : nullptr;
    return text ? text : key;
}
struct EnglishTexts {
    StringTable table;
    EnglishTexts()
    {
        EXPECT_EQ(table.Parse((kProgramFolder / "basic/resource.txt").u16string().c_str()), 1);
        g_englishTexts = &table;
        SetUiTextSource(&EnglishText);
    }
    ~EnglishTexts()
    {
        SetUiTextSource(nullptr);
        g_englishTexts = nullptr;
    }
};

// A message as the window shows it: the key's text filled in with the file's path.
std::u16string Filled(const char16_t* key, const fs::path& path)
{
    const std::optional<platform::String16> text = platform::Format(UiText(key), platform::DisplayPath(path.u16string()));
    EXPECT_TRUE(text.has_value()) << "the English texts are loaded";
    return text ? std::u16string(*text) : std::u16string();
}

// A small picture file: w x h, a gradient so that turns and undo are visible in the pixels.
std::u16string MakePhoto(const fs::path& path, int w, int h)
{
    ImageBuffer8 image;
    EXPECT_TRUE(AllocImage8(image, w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = image.data + (size_t(y) * w + x) * 4;
            p[0] = uint8_t(x * 255 / std::max(1, w - 1));
            p[1] = uint8_t(y * 255 / std::max(1, h - 1));
            p[2] = uint8_t((x + y) & 0xFF);
            p[3] = 255;
        }
    EXPECT_TRUE(CodecSaveImage8(image, path.u16string().c_str(), false));
    FreeImageBuffer(image);
    return path.u16string();
}

// The main window opened headless, with scripted answers to its questions.
struct Frame {
    platform::ManualTickSource clock{500000};
    platform::ScopedTickSource scopedClock{clock};
    fs::path folder = TestFolder();
    CZendraDlg dlg;
    std::deque<int> answers; // next answers; 6 (Yes) when empty
    std::vector<std::u16string> asked;
    uint64_t free = uint64_t(8) << 30;
    bool opened = false;
    int exited = -1;

    explicit Frame(int32_t mode = 0, bool open = true)
    {
        platform::SetSettingsFiles((folder / "user.txt").u16string(), (folder / "machine.txt").u16string());
        WriteRegistryDword(u"Program", u"Animation", 0);
        // The auto wizard after opening is tested on its own.
        WriteRegistryDword(u"Editor", u"AutoWizard", 0);
        // So is the first start's question about usage events.
        WriteRegistryDword(u"Program", u"UsageEvents", 2);
        SetUiImageSource(&ProgramThenDrawn);
        ResetSharedUiImages();
        BuildGammaTables();
        dlg.PluginMode = mode;
        dlg.runFullStartup = false;
        dlg.crashStatusPath = (folder / "ZDStatus.flg").u16string();
        dlg.freeSpace = [this](const platform::String16&) { return free; };
        dlg.messageBox = [this](const char16_t* text, int, int) {
            asked.emplace_back(text ? text : u"");
            if (answers.empty())
                return 6;
            const int a = answers.front();
            answers.pop_front();
            return a;
        };
        dlg.exitProcess = [this](int code) { exited = code; };
        // A save goes to the save panel's "other formats" tile, whose path question is cancelled.
        SetSavePanelAutoTile(CSaveDlg::kOtherFormat);
        dlg.askPath = [](platform::String16&) { return false; };
        if (open)
            Open();
    }
    ~Frame()
    {
        dlg.DestroyWindow();
        SetSavePanelAutoTile(0);
        SetUiImageSource(nullptr);
        ResetSharedUiImages();
        platform::SetSettingsFiles({}, {});
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    bool Open(int width = 1000, int height = 700)
    {
        setenv("ZENDRA_DPI", "96", 1);
        RenderWindowOptions o;
        o.backend = platform::BackendKind::Headless;
        o.window.width = width;
        o.window.height = height;
        o.maximize = false;
        o.startRenderThread = false;
        opened = dlg.Open(o) != 0;
        unsetenv("ZENDRA_DPI");
        g_bAnimation.store(0);
        if (opened)
            Pump();
        return opened;
    }
    void Pump()
    {
        dlg.PlatformWindow()->PumpPending();
        clock.Advance(30);
        dlg.RenderFrame(platform::GetTickCount32());
    }
    int Pages() { return dlg.TabFrame().PageCount(); }
    std::u16string Photo(const char* name, int w = 40, int h = 30) { return MakePhoto(folder / name, w, h); }
};

std::vector<uint16_t> Pixels(const CZDDoc& doc)
{
    const ImageBuffer16* image = doc.GetLayer(0) ? &doc.GetLayer(0)->pixels : nullptr;
    if (!image || !image->data)
        return {};
    return std::vector<uint16_t>(image->data, image->data + size_t(image->width) * image->height * 4);
}

} // namespace

TEST(MainWindow, StripHasTheAlbumFirstAndTabsSixtyFivePixelsWiderThanTheirHeaders)
{
    Frame f;
    ASSERT_TRUE(f.opened);
    ASSERT_EQ(f.Pages(), 1);
    ASSERT_TRUE(IsAlbumPage(f.dlg.TabFrame().PageAt(0)));
    EXPECT_EQ(f.dlg.TabFrame().PageAt(0)->Flags() & 0xC000u, 0xC000u);
    ASSERT_TRUE(f.dlg.OpenImage(f.Photo("a.png"), 0, nullptr, 0));
    ASSERT_TRUE(f.dlg.OpenImage(f.Photo("bb.png"), 0, nullptr, 0));
    CSMainTabFrame& strip = f.dlg.TabFrame();
    ASSERT_EQ(strip.PageCount(), 3);
    int widths[3];
    for (int i = 0; i < 3; ++i)
        widths[i] = strip.PageAt(i)->HeaderImage().width;
    struct Case { int index, start, end; };
    const Case cases[] = {
        {0, 0, widths[0] + 65},
        {1, widths[0] + 65, widths[0] + widths[1] + 130},
        {2, widths[0] + widths[1] + 130, widths[0] + widths[1] + widths[2] + 195},
        {-1, -1, -1},
        {3, -1, -1}, // past the last tab: defined, not left unset
    };
    for (const Case& c : cases) {
        int s = 12345, e = 12345;
        strip.GetTabExtent(c.index, &s, &e);
        EXPECT_EQ(s, c.start) << c.index;
        EXPECT_EQ(e, c.end) << c.index;
    }
    // After the layout the tabs run from 150 to width - 50.
    EXPECT_EQ(strip.StripLeft(), 150);
    EXPECT_EQ(strip.StripRight(), strip.Width() - 50);
}

TEST(MainWindow, RemovingTheCurrentTabShowsTheAlbumWhenThereAreThreeTabs)
{
    struct Case { int tabs; int closeIndex; int expectSelected; const char* why; };
    const Case cases[] = {
        {3, 2, 0, "album, A, B with B current: closing B shows the album, not A"},
        {2, 1, 0, "album and A: closing A shows the album (the tab to its left)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Frame f;
        ASSERT_TRUE(f.opened);
        for (int i = 1; i < c.tabs; ++i)
            ASSERT_TRUE(f.dlg.OpenImage(f.Photo(("p" + std::to_string(i) + ".png").c_str()), 0, nullptr, 0));
        CSTabPage* last = f.dlg.TabFrame().PageAt(c.closeIndex);
        ASSERT_EQ(f.dlg.TabFrame().GetSelectedPage(), last);
        // A visit to A first makes A the previous page: the album still wins.
        if (c.tabs == 3) {
            f.dlg.TabFrame().SelectPage(f.dlg.TabFrame().PageAt(1), 1);
            f.dlg.TabFrame().SelectPage(last, 1);
        }
        ASSERT_TRUE(f.dlg.CloseTab(last));
        EXPECT_EQ(f.dlg.TabFrame().Selected(), c.expectSelected);
        EXPECT_EQ(f.Pages(), c.tabs - 1);
    }
}

TEST(MainWindow, TheAlbumIsNeverClosedAndTheCloseButtonOnlyServesEditorTabs)
{
    Frame f;
    ASSERT_TRUE(f.opened);
    ASSERT_TRUE(f.dlg.OpenImage(f.Photo("a.png"), 0, nullptr, 0));
    CSMainTabFrame& strip = f.dlg.TabFrame();
    EXPECT_EQ(f.dlg.CloseTab(strip.PageAt(0)), 1);
    EXPECT_EQ(f.Pages(), 2) << "the album stays";
    // Hover the album's tab: no close button; hover the editor's tab: the button shows.
    int s0 = 0, e0 = 0, s1 = 0, e1 = 0;
    strip.GetTabExtent(0, &s0, &e0);
    strip.GetTabExtent(1, &s1, &e1);
    const int y = (strip.StripTop() + strip.StripBottom()) / 2;
    strip.OnMouseMove(strip.StripLeft() + (s0 + e0) / 2, y, 0);
    EXPECT_EQ(strip.Hovered(), 0);
    EXPECT_FALSE(strip.CloseButtonShown());
    strip.OnMouseMove(strip.StripLeft() + (s1 + e1) / 2, y, 0);
    EXPECT_EQ(strip.Hovered(), 1);
    EXPECT_TRUE(strip.CloseButtonShown());
    EXPECT_EQ(strip.CloseButton().Rect().left, e1 + strip.StripLeft() - strip.Scroll() - 20);
    // The page goes before the click: the click closes nothing, and never the album.
    ASSERT_TRUE(f.dlg.CloseTab(strip.PageAt(1)));
    SpriteMessage m{};
    m.code = MSG_COMMAND;
    m.param1 = CSMainTabFrame::kCloseButton;
    m.sender = &strip.CloseButton();
    strip.OnSpriteMessage(&m);
    EXPECT_EQ(f.Pages(), 1);
    EXPECT_TRUE(IsAlbumPage(strip.PageAt(0)));
}

TEST(MainWindow, DropOnTheStripOpensOnlyKnownImageTypes)
{
    Frame f;
    ASSERT_TRUE(f.opened);
    const std::u16string text = (f.folder / "notes.txt").u16string();
    { std::FILE* t = std::fopen(platform::Utf16ToUtf8(text).c_str(), "w"); std::fputs("hello", t); std::fclose(t); }
    const std::u16string photo = f.Photo("b.PNG");
    const std::u16string raw = (f.folder / "c.unknown").u16string();
    std::u16string longName(600, u'x');
    longName += u".png";
    // Over the strip's tab band right of the tabs: no child there.
    const SRect r = f.dlg.TabFrame().Rect();
    const platform::Point at{r.right - 60, r.top + 12};
    f.dlg.PlatformWindow()->Headless()->InjectDropFiles({text, photo, raw, longName}, at);
    f.Pump();
    ASSERT_EQ(f.Pages(), 2);
    EXPECT_EQ(std::u16string(static_cast<CSEditPage*>(f.dlg.TabFrame().PageAt(1))->filePath), photo);
    // Dropped over the album page the files are the album's (copied into its shown folder when
    // there is one): the strip opens nothing it refused.
    const SRect page = f.dlg.TabFrame().PageAt(0)->LocalToWindowRect({0, 0, 10, 10});
    f.dlg.TabFrame().SelectPage(f.dlg.TabFrame().PageAt(0), 1);
    f.dlg.PlatformWindow()->Headless()->InjectDropFiles({photo, f.Photo("d.png")}, {page.left + 5, page.top + 5});
    f.Pump();
    EXPECT_EQ(f.Pages(), 2);
    const SRect grid = f.dlg.AlbumPage()->PhotoList().LocalToWindowRect({0, 0, 10, 10});
    f.dlg.PlatformWindow()->Headless()->InjectDropFiles({f.Photo("d.png")}, {grid.left + 5, grid.top + 5});
    f.Pump();
    EXPECT_EQ(f.Pages(), 2);
}

TEST(MainWindow, ADragOverIsOfferedWhereTheDropWouldDoSomething)
{
    Frame f;
    ASSERT_TRUE(f.opened);
    platform::HeadlessControl* input = f.dlg.PlatformWindow()->Headless();
    auto over = [&](SPoint p) {
        input->InjectDragOver({p.x, p.y});
        f.Pump();
        return input->LastDragAnswer();
    };
    const SRect strip = f.dlg.TabFrame().Rect();
    const SPoint onBand{strip.right - 60, strip.top + 12};
    CPanelSprite& tools = f.dlg.AlbumPage()->ToolPanel();
    const SRect toolsAt = tools.LocalToWindowRect({0, 0, tools.Width(), tools.Height()});
    const SPoint onTools{toolsAt.right - 3, toolsAt.top + 3};
    // The strip opens dropped photos; the album's tool bar takes nothing.
    EXPECT_EQ(over(onBand), 1);
    EXPECT_EQ(over(onTools), 0);
    // An editor page: a dropped photo opens as on the strip.
    input->InjectDropFiles({f.Photo("b.png")}, {onBand.x, onBand.y});
    f.Pump();
    ASSERT_EQ(f.Pages(), 2);
    f.dlg.TabFrame().SelectPage(f.dlg.TabFrame().PageAt(1), 1);
    f.Pump();
    const SRect editor = f.dlg.TabFrame().PageAt(1)->LocalToWindowRect({0, 0, 10, 10});
    EXPECT_EQ(over({editor.left + 100, editor.top + 100}), 1);
}

TEST(MainWindow, OpenImageCaptionsSamePathAndLargePhotoQuestion)
{
    EnglishTexts english;
    struct Caption { std::u16string path; std::u16string caption; };
    const std::u16string hundred(100, u'n');
    const Caption captions[] = {
        {u"/p/x.jpg", u"x.jpg"},
        {u"", u"Unknown"},
        {u"/p/noextension", u"noextension"},
        {u"/p/" + hundred + u".jpeg", hundred.substr(0, 29) + u".."},
        {u"/p/" + std::u16string(20, u'a') + u".jpeg", std::u16string(20, u'a') + u".jpeg"},
    };
    for (const Caption& c : captions) {
        const std::u16string got = EditCaptionForPath(c.path, u"Unknown");
        EXPECT_EQ(got, c.caption) << platform::Utf16ToUtf8(c.path);
        EXPECT_LE(got.size(), 31u);
    }

    struct Size { int32_t w, h; bool asks; };
    const Size sizes[] = {{6000, 5000, false}, {30000001, 1, true}, {5477, 5477, false}, {5478, 5477, true},
                          {65536, 65536, true}, {0, 0, false}};
    for (const Size& s : sizes)
        EXPECT_EQ(IsLargePhoto(s.w, s.h), s.asks) << s.w << "x" << s.h;

    Frame f;
    ASSERT_TRUE(f.opened);
    const std::u16string a = f.Photo("A.png");
    const std::u16string lower = f.Photo("a.png");
    ASSERT_TRUE(f.dlg.OpenImage(a, 0, nullptr, 0));
    EXPECT_EQ(std::u16string(f.dlg.TabFrame().PageAt(1)->Title()), u"A.png");
    ASSERT_TRUE(f.dlg.OpenImage(f.Photo("other.png"), 0, nullptr, 0));
    ASSERT_EQ(f.Pages(), 3);
    // The same path only shows its tab; a name that differs in case is another file.
    EXPECT_TRUE(f.dlg.OpenImage(a, 0, nullptr, 0));
    EXPECT_EQ(f.Pages(), 3);
    EXPECT_EQ(f.dlg.TabFrame().Selected(), 1);
    EXPECT_TRUE(f.dlg.OpenImage(lower, 0, nullptr, 0));
    EXPECT_EQ(f.Pages(), 4);

    // A file that cannot be read, no tab, and the box names it and says why: missing, or not
    // a picture (in the PNG decoder's words, libpng's signature check).
    {
        const fs::path broken = f.folder / "broken.png";
        { std::FILE* b = std::fopen(broken.string().c_str(), "wb"); std::fputs("not a picture", b); std::fclose(b); }
        const std::optional<platform::String16> notPng =
            platform::Format(UiText(u"CannotopenDecoded"), platform::DisplayPath(broken.u16string()), u"Not a PNG file");
        ASSERT_TRUE(notPng.has_value());
        struct Case { fs::path path; std::u16string said; };
        for (const Case& c : {Case{f.folder / "missing.png", Filled(u"fileMissing", f.folder / "missing.png")},
                              Case{broken, std::u16string(*notPng)}}) {
            f.asked.clear();
            EXPECT_FALSE(f.dlg.OpenImage(c.path.u16string(), 0, nullptr, 0));
            EXPECT_EQ(f.Pages(), 4);
            ASSERT_EQ(f.asked.size(), 1u);
            EXPECT_EQ(f.asked[0], c.said) << c.path;
        }
    }

    // The large-photo question at the limit and one pixel above (limit lowered to the photo's).
    f.dlg.largePhotoPixels = 40 * 30;
    f.asked.clear();
    EXPECT_TRUE(f.dlg.OpenImage(f.Photo("exact.png", 40, 30), 0, nullptr, 0));
    EXPECT_TRUE(f.asked.empty());
    f.answers = {7};
    EXPECT_FALSE(f.dlg.OpenImage(f.Photo("above.png", 41, 30), 0, nullptr, 0));
    ASSERT_EQ(f.asked.size(), 1u);
    EXPECT_EQ(f.asked[0], UiText(u"memlimit32"));
    EXPECT_EQ(f.Pages(), 5);
    f.answers = {6};
    f.asked.clear();
    EXPECT_TRUE(f.dlg.OpenImage(f.Photo("above2.png", 41, 30), 0, nullptr, 0));
    EXPECT_EQ(f.Pages(), 6);
    EXPECT_EQ(f.asked.size(), 1u) << "asked once, before the decode";

    // A document handed over (mode 1) that has nothing in it opens nothing.
    CZDDoc empty;
    f.asked.clear();
    EXPECT_FALSE(f.dlg.OpenImage(u"/p/empty.zdoc", 1, &empty, 0));
    EXPECT_EQ(f.Pages(), 6);
    EXPECT_EQ(f.asked.size(), 1u);
}

// The peak resident memory of this process since the last reset, in MiB.
int64_t PeakMiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atoll(line.c_str() + 6) / 1024;
    return -1;
}

TEST(MainWindow, TheLargePhotoQuestionComesBeforeThePixelsAreDecoded)
{
    // Tiny files that claim huge pictures: a TIFF of 16000 x 16000 and a JPEG of 20000 x 20000.
    // Decoding either first costs gigabytes; the question is asked from the header, and No
    // opens nothing without that cost.
    Frame f;
    ASSERT_TRUE(f.opened);
    const fs::path tiff = f.folder / "huge.tif";
    rastertest::WriteFile(tiff.string(), rastertest::TinyTiffClaiming(16000, 16000));
    const fs::path small = f.folder / "small.jpg";
    ASSERT_TRUE(MakePhoto(small, 8, 8).size());
    const fs::path jpeg = f.folder / "huge.jpg";
    rastertest::WriteFile(jpeg.string(), rastertest::JpegClaiming(rastertest::ReadFile(small.string()), 20000, 20000));
    for (const fs::path& path : {tiff, jpeg}) {
        SCOPED_TRACE(path.string());
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from here
        const int64_t before = PeakMiB();
        f.asked.clear();
        f.answers = {7};
        EXPECT_FALSE(f.dlg.OpenImage(path.u16string(), 0, nullptr, 0));
        ASSERT_EQ(f.asked.size(), 1u);
        EXPECT_EQ(f.asked[0], UiText(u"memlimit32"));
        EXPECT_EQ(f.Pages(), 1);
        EXPECT_LT(PeakMiB() - before, 200) << "nothing of the claimed size was allocated";
    }
}

// A photo larger than the canvas: its tab comes before the document. A JPEG's with the picture
// decoded at screen size; a PNG's empty (its decode runs on the helper, never on the window's
// thread), then the reduced picture; in the end both hold exactly what OpenImage makes, with
// their open step.
TEST(MainWindow, ALargePhotosTabComesFirstAndEndsWithTheOpenedDocument)
{
    Frame f;
    ASSERT_TRUE(f.opened);
    struct Case { const char* name; bool pictureAtOnce; };
    const Case cases[] = {{"big.jpg", true}, {"big.png", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string path = f.Photo(c.name, 2400, 1600);
        CZDDoc expected;
        ASSERT_TRUE(expected.OpenImage(path));
        ASSERT_TRUE(f.dlg.OpenImage(path, 0, nullptr, 0));
        CSEditPage* page = f.dlg.GetActiveEditPage();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(std::u16string(page->filePath), path);
        EXPECT_TRUE(page->opening);
        if (c.pictureAtOnce) {
            ASSERT_EQ(page->Document().LayerCount(), 1);
            EXPECT_LT(page->Document().width, 2400) << "the picture at screen size";
            EXPECT_GE(page->Document().width, 300);
        } else {
            EXPECT_EQ(page->Document().LayerCount(), 0) << "decoded on the helper, not here";
        }
        EXPECT_TRUE(page->History().steps.empty()) << "no step before the document";
        for (int i = 0; i < 4000 && page->opening; ++i) { // a helper on a busy machine
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            f.Pump();
        }
        ASSERT_FALSE(page->opening);
        EXPECT_EQ(page->Document().width, 2400);
        EXPECT_EQ(page->Document().height, 1600);
        EXPECT_TRUE(Pixels(page->Document()) == Pixels(expected)) << "the same pixels as OpenImage";
        EXPECT_EQ(page->History().steps.size(), 1u);
        EXPECT_TRUE(f.asked.empty());
    }
}

// A 16-bit PNG larger than the canvas, with and without its profile, and an 8-bit one beside:
// the tab comes empty, the file is decoded once on the helper (no 8-bit picture first), and the
// document holds the file's samples at 16 bits, as libpng and lcms2 make them.
TEST(MainWindow, ALarge16BitPngOpensOnceIntoItsSixteenBitSamples)
{
    Frame f;
    ASSERT_TRUE(f.opened);
    // The camera photo, enlarged at 16 bits: its low bytes are the resize's own.
    const fs::path stored = fs::path(ZENDRA_SOURCE_DIR) / "imaging/tests/data/photos16/ColorfulCups16.png";
    const fs::path enlarged = f.folder / "enlarged.png";
    ASSERT_EQ(std::system(("/usr/bin/convert '" + stored.string() + "' -resize 1600x1000! -depth 16 '" + enlarged.string() + "'").c_str()), 0);
    const samples16::Samples photo = samples16::ReadPng(enlarged.string());
    ASSERT_EQ(photo.width, 1600);
    ASSERT_EQ(photo.channels, 3);
    samples16::Samples photo8 = photo;
    for (uint16_t& v : photo8.v)
        v = uint16_t((v + 128) / 257 * 257);
    struct Case {
        const char* name;
        const samples16::Samples* samples;
        int depth;
        std::vector<uint8_t> icc;
        int tolerance;
    };
    const Case cases[] = {{"big16.png", &photo, 16, {}, 2},
                          {"big16p3.png", &photo, 16, testutil::RgbSpaceProfileBytes(testutil::RgbSpace::DisplayP3), 8},
                          {"big8.png", &photo8, 8, {}, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = f.folder / c.name;
        ASSERT_TRUE(samples16::WritePng(path.string(), *c.samples, c.depth, c.icc));
        const samples16::Expected want = samples16::WorkingOf(*c.samples, c.icc);
        const uint64_t decodes = PngPictureDecodes(1600, 1000);
        ASSERT_TRUE(f.dlg.OpenImage(path.u16string(), 0, nullptr, 0));
        CSEditPage* page = f.dlg.GetActiveEditPage();
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(page->opening);
        EXPECT_EQ(page->Document().LayerCount(), 0) << "decoded on the helper, not here";
        for (int i = 0; i < 4000 && page->opening; ++i) { // a helper on a busy machine
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            f.Pump();
        }
        ASSERT_FALSE(page->opening);
        EXPECT_EQ(PngPictureDecodes(1600, 1000) - decodes, 1u);
        ASSERT_EQ(page->Document().width, 1600);
        ASSERT_EQ(page->Document().height, 1000);
        const samples16::Distance d = samples16::Compare(page->Document().GetLayer(0)->pixels.data, want);
        EXPECT_GT(d.compared, want.inGamut.size() / 2);
        EXPECT_LE(d.colour, c.tolerance);
        EXPECT_EQ(d.alpha, 0);
        EXPECT_EQ(page->History().steps.size(), 1u);
    }
}

// Counts the wizards shown and closes each by Esc, from a thread of its own while the test pumps.
// A wizard that stays up after its Esc would hold the test's thread in its modal loop for good:
// the run is then failed and ended after a wait far beyond any close.
struct WizardWatch {
    static constexpr auto kCloseLimit = std::chrono::seconds(60);
    const int idle = g_nModalDepth.load();
    std::atomic<int> shown{0};
    std::atomic<bool> stop{false};
    std::thread thread;
    void Start(platform::HeadlessControl* keys)
    {
        thread = std::thread([this, keys] {
            while (!stop) {
                if (g_nModalDepth.load() > idle) {
                    ++shown;
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    keys->InjectKey(platform::vk::Escape, true, false);
                    keys->InjectKey(platform::vk::Escape, false, false);
                    const auto escaped = std::chrono::steady_clock::now();
                    while (!stop && g_nModalDepth.load() > idle) {
                        if (std::chrono::steady_clock::now() - escaped > kCloseLimit) {
                            ADD_FAILURE() << "the wizard is still up " << kCloseLimit.count() << " s after its Esc";
                            std::fflush(stdout);
                            std::_Exit(1);
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~WizardWatch()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
};

// A photo whose decode ends while another tab is in front owes its wizard: it does not come up
// over the other tab, and it comes once, when the photo's tab is shown again (here by Ctrl+Tab).
TEST(MainWindow, TheWizardOfAPhotoFinishedBehindAnotherTabComesWhenItsTabIsShown)
{
    Frame f;
    ASSERT_TRUE(f.opened);
    WriteRegistryDword(u"Editor", u"AutoWizard", 1);
    SetWizardDialogFolder(platform::Utf8ToUtf16(std::string(ZENDRA_BINARY_DIR) + "/zendra/dialogs"));
    CSMainTabFrame& strip = f.dlg.TabFrame();
    platform::HeadlessControl* keys = f.dlg.PlatformWindow()->Headless();

    WizardWatch watch;
    watch.Start(keys);

    ASSERT_TRUE(f.dlg.OpenImage(f.Photo("big.png", 2400, 1600), 0, nullptr, 0));
    CSEditPage* page = f.dlg.GetActiveEditPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->opening) << "decoded on the helper";
    strip.SelectPage(strip.PageAt(0), 0); // the album, while the photo still opens
    for (int i = 0; i < 4000 && page->opening; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        f.Pump();
    }
    ASSERT_FALSE(page->opening);
    for (int i = 0; i < 10; ++i)
        f.Pump();
    EXPECT_EQ(watch.shown.load(), 0) << "no wizard over the album";

    // Ctrl+Tab to the photo's tab: its wizard, once; shown again later, nothing more.
    auto ctrlTab = [&] {
        keys->InjectKey(platform::vk::Control, true, false);
        keys->InjectKey(platform::vk::Tab, true, false);
        keys->InjectKey(platform::vk::Tab, false, false);
        keys->InjectKey(platform::vk::Control, false, false);
        f.clock.Advance(200);
        f.Pump();
        f.Pump();
    };
    ctrlTab();
    ASSERT_EQ(f.dlg.GetActiveEditPage(), page);
    for (int i = 0; i < 200 && watch.shown.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        f.Pump();
    }
    EXPECT_EQ(watch.shown.load(), 1) << "the photo's wizard when its tab is shown";
    ctrlTab();
    ctrlTab();
    for (int i = 0; i < 20; ++i)
        f.Pump();
    EXPECT_EQ(f.dlg.GetActiveEditPage(), page);
    EXPECT_EQ(watch.shown.load(), 1) << "only once";
    SetWizardDialogFolder({});
}

// A key pressed while a photo opens waits for the photo, then does what it asks (Ctrl+Tab: the
// next tab); the photo's wizard is not put in its way and comes when the photo's tab is shown.
TEST(MainWindow, AKeyThatWaitedForAnOpeningPhotoIsNotTakenOverByItsWizard)
{
    Frame f;
    ASSERT_TRUE(f.opened);
    WriteRegistryDword(u"Editor", u"AutoWizard", 1);
    SetWizardDialogFolder(platform::Utf8ToUtf16(std::string(ZENDRA_BINARY_DIR) + "/zendra/dialogs"));
    CSMainTabFrame& strip = f.dlg.TabFrame();
    platform::HeadlessControl* keys = f.dlg.PlatformWindow()->Headless();
    WizardWatch watch;
    watch.Start(keys);
    auto ctrlTab = [&] {
        keys->InjectKey(platform::vk::Control, true, false);
        keys->InjectKey(platform::vk::Tab, true, false);
        keys->InjectKey(platform::vk::Tab, false, false);
        keys->InjectKey(platform::vk::Control, false, false);
        f.clock.Advance(200);
        f.Pump();
        f.Pump();
    };

    ASSERT_TRUE(f.dlg.OpenImage(f.Photo("big.png", 3000, 2000), 0, nullptr, 0));
    CSEditPage* page = f.dlg.GetActiveEditPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->opening) << "decoded on the helper";
    ctrlTab();
    EXPECT_FALSE(page->opening) << "the key waited for the photo";
    EXPECT_EQ(strip.GetSelectedPage(), strip.PageAt(0)) << "and then went to the next tab";
    for (int i = 0; i < 20; ++i)
        f.Pump();
    EXPECT_EQ(watch.shown.load(), 0) << "no wizard over the album";
    ctrlTab();
    ASSERT_EQ(f.dlg.GetActiveEditPage(), page);
    for (int i = 0; i < 200 && watch.shown.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        f.Pump();
    }
    EXPECT_EQ(watch.shown.load(), 1) << "the photo's wizard once its tab is back";
    SetWizardDialogFolder({});
}

// A tab left while its photo still opens (a second start handing over a photo that is open
// already shows that one) keeps its stand-in only until the photo comes: shown again it holds
// the whole photo, and a save writes it. The stand-in once went to the paging file and came
// back over the photo: a JPEG's picture at screen size, which a save then wrote small.
TEST(MainWindow, ATabLeftWhileItsPhotoOpensComesBackWithTheWholePhoto)
{
    Frame f;
    ASSERT_TRUE(f.opened);
    // The save asks for its path through the document hooks, as in the program.
    InstallDocumentUi();
    struct Remove { ~Remove() { RemoveDocumentUi(); } } remove;
    CSMainTabFrame& strip = f.dlg.TabFrame();
    for (const char* name : {"left.jpg", "left.png"}) {
        SCOPED_TRACE(name);
        const std::u16string path = f.Photo(name, 3000, 2000);
        CZDDoc expected;
        ASSERT_TRUE(expected.OpenImage(path));
        ASSERT_TRUE(f.dlg.OpenImage(path, 0, nullptr, 0));
        CSEditPage* page = f.dlg.GetActiveEditPage();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(page->opening);
        ASSERT_TRUE(strip.SelectPage(strip.PageAt(0), 0));
        for (int i = 0; i < 4000 && page->opening; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            f.Pump();
        }
        ASSERT_FALSE(page->opening);
        f.Pump();
        EXPECT_FALSE(page->PagedOutFile().empty()) << "hidden, the photo went to the paging file";
        ASSERT_TRUE(strip.SelectPage(page, 0));
        f.Pump();
        EXPECT_EQ(page->Document().width, 3000);
        EXPECT_EQ(page->Document().height, 2000);
        EXPECT_TRUE(Pixels(page->Document()) == Pixels(expected)) << "the opened photo, not its stand-in";

        const fs::path out = f.folder / (std::string(name) + ".bmp");
        f.dlg.askPath = [&](platform::String16& chosen) {
            chosen = out.u16string();
            return true;
        };
        EXPECT_EQ(page->SaveDocument(), 1);
        f.dlg.askPath = [](platform::String16&) { return false; };
        ImageBuffer8 written;
        ASSERT_TRUE(CodecLoadImage8(written, out.u16string().c_str())) << "the save wrote the file";
        EXPECT_EQ(written.width, 3000);
        EXPECT_EQ(written.height, 2000);
        FreeImageBuffer(written);
        EXPECT_TRUE(f.asked.empty());
        ASSERT_EQ(f.dlg.CloseTab(page), 1);
    }
}

// A JPEG cut short opens, with its tab, and the user is told once that the file is damaged: a
// small one opened at once and a large one whose decode runs on the helper alike. An intact
// file says nothing.
TEST(MainWindow, AJpegCutShortOpensAndSaysItIsDamaged)
{
    Frame f;
    ASSERT_TRUE(f.opened);
    struct Case { const char* name; int w, h; bool cut; };
    const Case cases[] = {{"small.jpg", 200, 150, true}, {"big.jpg", 2400, 1600, true}, {"whole.jpg", 200, 150, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string path = f.Photo(c.name, c.w, c.h);
        if (c.cut) {
            const fs::path file(path);
            fs::resize_file(file, fs::file_size(file) / 2);
        }
        f.asked.clear();
        const int pages = f.Pages();
        ASSERT_TRUE(f.dlg.OpenImage(path, 0, nullptr, 0));
        CSEditPage* page = f.dlg.GetActiveEditPage();
        ASSERT_NE(page, nullptr);
        for (int i = 0; i < 4000 && page->opening; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            f.Pump();
        }
        ASSERT_FALSE(page->opening);
        EXPECT_EQ(f.Pages(), pages + 1);
        EXPECT_EQ(page->Document().width, c.w);
        if (c.cut) {
            ASSERT_EQ(f.asked.size(), 1u);
            EXPECT_EQ(f.asked[0], UiText(u"Damagedfile"));
        } else {
            EXPECT_TRUE(f.asked.empty());
        }
    }
}

// With a photo named at start the album is built after the photo's tab is on screen, first on
// the strip, without taking the selection; when the photo cannot be opened it is shown.
TEST(MainWindow, ThePhotoNamedAtStartComesBeforeTheAlbum)
{
    EnglishTexts english;
    struct Case { const char* name; bool exists; };
    const Case cases[] = {{"start.png", true}, {"missing.jpg", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f(0, false);
        const std::u16string path = c.exists ? f.Photo(c.name, 60, 40) : (f.folder / c.name).u16string();
        f.dlg.openAtStart = true;
        f.dlg.commandPath = path;
        ASSERT_TRUE(f.Open());
        for (int i = 0; i < 5 && f.dlg.StartupTicks() == 0; ++i)
            f.Pump();
        ASSERT_GE(f.dlg.StartupTicks(), 1);
        if (c.exists) {
            ASSERT_NE(f.dlg.GetActiveEditPage(), nullptr);
            EXPECT_EQ(std::u16string(f.dlg.GetActiveEditPage()->filePath), path);
        } else {
            ASSERT_EQ(f.asked.size(), 1u);
            EXPECT_EQ(f.asked[0], Filled(u"fileMissing", path));
        }
        CSMainTabFrame& strip = f.dlg.TabFrame();
        if (!f.dlg.AlbumPage()) {
            // Until then its tab stands in its place, so the strip does not move when it comes.
            ASSERT_NE(strip.PageAt(0), nullptr);
            EXPECT_EQ(std::u16string(strip.PageAt(0)->Title()), UiText(u"Album"));
            EXPECT_EQ(f.Pages(), c.exists ? 2 : 1);
        }
        for (int i = 0; i < 20 && !f.dlg.AlbumPage(); ++i)
            f.Pump();
        ASSERT_NE(f.dlg.AlbumPage(), nullptr);
        EXPECT_EQ(strip.PageAt(0), f.dlg.AlbumPage()) << "the album's tab is the first";
        EXPECT_EQ(f.dlg.AlbumPage()->Width(), strip.PageArea().Width()) << "laid out";
        EXPECT_EQ(f.Pages(), c.exists ? 2 : 1);
        if (c.exists) {
            EXPECT_EQ(strip.Selected(), 1);
            EXPECT_EQ(strip.GetSelectedPage(), f.dlg.GetActiveEditPage());
        } else {
            EXPECT_EQ(strip.GetSelectedPage(), f.dlg.AlbumPage());
        }
    }
}

// The album's tab is there from the first frame, before the album is built: whatever selects it
// (its tab, the arrow key, the close of the photo's tab) builds the album then, laid out, in the
// tab's place, and shows it; the later build finds it made.
TEST(MainWindow, TheAlbumsTabChosenBeforeTheAlbumExistsBuildsIt)
{
    enum Way { kTab, kArrowKey, kClosePhoto };
    struct Case { const char* name; Way way; int pages; };
    const Case cases[] = {{"its tab", kTab, 2}, {"the arrow key", kArrowKey, 2}, {"the photo's tab closed", kClosePhoto, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f(0, false);
        const std::u16string path = f.Photo("start.png", 60, 40);
        f.dlg.openAtStart = true;
        f.dlg.commandPath = path;
        ASSERT_TRUE(f.Open());
        for (int i = 0; i < 5 && f.dlg.StartupTicks() == 0; ++i)
            f.Pump();
        CSMainTabFrame& strip = f.dlg.TabFrame();
        CSEditPage* photo = f.dlg.GetActiveEditPage();
        ASSERT_NE(photo, nullptr);
        ASSERT_EQ(f.dlg.AlbumPage(), nullptr) << "built already: the case is not reached";
        switch (c.way) {
        case kTab:
            strip.SelectPage(strip.PageAt(0), 0);
            break;
        case kArrowKey:
            strip.OnKeyDown(37, 1, 0);
            break;
        case kClosePhoto:
            ASSERT_EQ(f.dlg.CloseTab(photo), 1);
            break;
        }
        CSAlbumPage* album = f.dlg.AlbumPage();
        ASSERT_NE(album, nullptr);
        EXPECT_EQ(strip.PageAt(0), album);
        EXPECT_EQ(strip.GetSelectedPage(), album);
        EXPECT_TRUE(album->IsVisible());
        EXPECT_EQ(album->Width(), strip.PageArea().Width()) << "laid out";
        EXPECT_EQ(album->Height(), strip.PageArea().Height());
        EXPECT_EQ(f.Pages(), c.pages);
        for (int i = 0; i < 10; ++i)
            f.Pump();
        EXPECT_EQ(f.dlg.AlbumPage(), album) << "one album";
        EXPECT_EQ(f.Pages(), c.pages);
        EXPECT_TRUE(f.asked.empty());
    }
}

TEST(MainWindow, EditorPageTurnsUndoesAndRedoesThroughItsHistory)
{
    Frame f;
    ASSERT_TRUE(f.opened);
    ASSERT_TRUE(f.dlg.OpenImage(f.Photo("turn.png", 40, 30), 0, nullptr, 0));
    CSEditPage* page = f.dlg.GetActiveEditPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Flags() & SF_EDITPAGE, SF_EDITPAGE);
    ASSERT_EQ(page->History().steps.size(), 1u);
    EXPECT_EQ(page->History().steps[0].kind, kHistoryDocument);
    EXPECT_FALSE(page->Unsaved());
    EXPECT_NE(page->preview.data, nullptr) << "the hover picture";
    const std::vector<uint16_t> original = Pixels(page->Document());

    ASSERT_TRUE(page->RotateFlip(kCmdRotateRight));
    EXPECT_EQ(page->Document().width, 30);
    EXPECT_EQ(page->Document().height, 40);
    EXPECT_EQ(page->History().steps.size(), 2u);
    EXPECT_TRUE(page->Unsaved());
    const std::vector<uint16_t> turned = Pixels(page->Document());
    EXPECT_NE(turned, original);

    ASSERT_TRUE(page->Model().Undo());
    EXPECT_EQ(Pixels(page->Document()), original);
    EXPECT_EQ(page->Document().width, 40);
    EXPECT_FALSE(page->Unsaved());
    ASSERT_TRUE(page->Model().Redo());
    EXPECT_EQ(Pixels(page->Document()), turned);
    EXPECT_FALSE(page->Model().Redo()) << "nothing after the last step";
    // Ctrl+Z reaches the shown page through its accelerator.
    ASSERT_TRUE(page->Model().Undo());
    EXPECT_FALSE(page->Model().Undo()) << "nothing before the open";
}

TEST(MainWindow, PlainLettersEditNothingAndTheCtrlKeysStillDo)
{
    Frame f;
    ASSERT_TRUE(f.opened);
    ASSERT_TRUE(f.dlg.OpenImage(f.Photo("keys.png", 40, 30), 0, nullptr, 0));
    CSEditPage* page = f.dlg.GetActiveEditPage();
    ASSERT_NE(page, nullptr);
    f.dlg.SetFocus(page, false);
    ASSERT_EQ(f.dlg.Focus(), page) << "the editor page has the focus";
    platform::HeadlessControl* keys = f.dlg.PlatformWindow()->Headless();
    // Presses a key with the given modifiers held, as a user types it.
    auto press = [&](uint32_t key, bool ctrl, bool shift) {
        if (ctrl)
            keys->InjectKey(platform::vk::Control, true, false);
        if (shift)
            keys->InjectKey(platform::vk::Shift, true, false);
        keys->InjectKey(key, true, false);
        keys->InjectKey(key, false, false);
        if (shift)
            keys->InjectKey(platform::vk::Shift, false, false);
        if (ctrl)
            keys->InjectKey(platform::vk::Control, false, false);
        f.clock.Advance(200); // apart from the key-repeat filter
        f.Pump();
    };
    const std::vector<uint16_t> original = Pixels(page->Document());
    struct Case { const char* what; uint32_t key; bool ctrl, shift; size_t steps; int current; int width; };
    const Case cases[] = {
        {"plain R", 'R', false, false, 1, 0, 40},
        {"plain Z", 'Z', false, false, 1, 0, 40},
        {"shift R", 'R', false, true, 1, 0, 40},
        {"Ctrl+R turns", 'R', true, false, 2, 1, 30},
        {"plain Y", 'Y', false, false, 2, 1, 30},
        {"Ctrl+Shift+R turns the other way", 'R', true, true, 3, 2, 40},
        {"Ctrl+Z undoes", 'Z', true, false, 3, 1, 30},
        {"plain Z still nothing", 'Z', false, false, 3, 1, 30},
        {"Ctrl+Y redoes", 'Y', true, false, 3, 2, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        press(c.key, c.ctrl, c.shift);
        EXPECT_EQ(page->History().steps.size(), c.steps);
        EXPECT_EQ(page->History().current, c.current);
        EXPECT_EQ(page->Document().width, c.width);
    }
    EXPECT_EQ(Pixels(page->Document()), original) << "a turn and its counter-turn";
}

TEST(MainWindow, TheKeyboardSwitchesAndClosesTabsAndOpensThePagesMenu)
{
    Frame f;
    ASSERT_TRUE(f.opened);
    ASSERT_TRUE(f.dlg.OpenImage(f.Photo("a.png"), 0, nullptr, 0));
    ASSERT_TRUE(f.dlg.OpenImage(f.Photo("b.png"), 0, nullptr, 0));
    ASSERT_EQ(f.Pages(), 3);
    ASSERT_EQ(f.dlg.TabFrame().Selected(), 2);
    platform::HeadlessControl* keys = f.dlg.PlatformWindow()->Headless();
    auto press = [&](std::vector<uint32_t> held, uint32_t key) {
        for (uint32_t h : held)
            keys->InjectKey(h, true, false);
        keys->InjectKey(key, true, false);
        keys->InjectKey(key, false, false);
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            keys->InjectKey(*it, false, false);
        f.clock.Advance(200); // apart from the key-repeat filter
        f.Pump();
        f.Pump();
    };
    const uint32_t ctrl = platform::vk::Control, shift = platform::vk::Shift, tab = platform::vk::Tab;
    struct Step { std::vector<uint32_t> held; int selected; };
    const Step steps[] = {{{ctrl}, 0}, {{ctrl}, 1}, {{ctrl, shift}, 0}, {{ctrl, shift}, 2}, {{ctrl, shift}, 1}};
    for (const Step& st : steps) {
        press(st.held, tab);
        EXPECT_EQ(f.dlg.TabFrame().Selected(), st.selected) << "Ctrl+Tab walks the tabs, with Shift backwards";
    }

    // F10, or Alt pressed and released alone, opens the shown page's menu; Alt with a letter
    // (AltGr typing) does not.
    auto menuUp = [&] { return dynamic_cast<CSMenu*>(f.dlg.TopModal()) != nullptr; };
    struct MenuCase { const char* what; std::vector<uint32_t> held; uint32_t key; bool opens; };
    const MenuCase menus[] = {
        {"F10", {}, platform::vk::F1 + 9, true},
        {"Alt alone", {}, platform::vk::Menu, true},
        {"Alt with Q", {platform::vk::Menu}, 'Q', false},
    };
    for (const MenuCase& c : menus) {
        SCOPED_TRACE(c.what);
        press(c.held, c.key);
        EXPECT_EQ(menuUp(), c.opens);
        if (menuUp()) {
            press({}, platform::vk::Escape);
            for (int i = 0; i < 20 && menuUp(); ++i)
                f.Pump();
            EXPECT_FALSE(menuUp());
        }
    }

    // Ctrl+W closes the shown tab; an edited one asks Yes / No / Cancel, and Cancel keeps it.
    CSEditPage* page = f.dlg.GetActiveEditPage();
    ASSERT_NE(page, nullptr);
    press({ctrl}, 'R');
    ASSERT_TRUE(page->Unsaved());
    f.asked.clear();
    f.answers = {2};
    press({ctrl}, 'W');
    ASSERT_EQ(f.asked.size(), 1u);
    EXPECT_EQ(f.asked[0], UiText(u"onclosesave"));
    EXPECT_EQ(f.Pages(), 3) << "Cancel keeps the tab";
    EXPECT_EQ(f.dlg.GetActiveEditPage(), page);
    EXPECT_TRUE(page->Unsaved()) << "and its edit";
    f.answers = {7};
    press({ctrl}, 'W');
    EXPECT_EQ(f.Pages(), 2) << "No closes it";
}

namespace {

// Bands that run until the job is cancelled (at most 20 s), on every helper.
class BandsUntilCancelled : public CAlgorithm {
public:
    int Run() override { return SplitIntoBands(0, 2) ? RunBands() : 0; }
    int ProcessBand(BandTask&) override
    {
        m_started.Set();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!IsAlgorithmCancelled() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 1;
    }
    platform::Event m_started{platform::Event::Reset::Manual, false};
};

} // namespace

TEST(MainWindow, TheWindowGoesOnlyAfterTheHelpersAndNeverWaitsForThem)
{
    // The window is destroyed and freed while helpers compute a job's bands: the threads are
    // stopped first (the job cancelled), so none touches the freed window.
    CServices services;
    auto f = std::make_unique<Frame>(0, false);
    f->dlg.services = &services;
    ASSERT_TRUE(f->Open());
    // The worker starts once the window exists; its helpers register with it.
    ASSERT_TRUE(services.StartAlgorithmWorker(theAlgorithmThread, 2));
    BandsUntilCancelled job;
    ImageBuffer16 source{}, destination{};
    ASSERT_TRUE(AllocImage16(source, 2, 40));
    ASSERT_EQ(StartAlgorithm(&job, &source, &destination, nullptr, 1), 1);
    ASSERT_TRUE(job.m_started.Wait(5000));
    const auto start = std::chrono::steady_clock::now();
    f.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000))
        << "the window does not wait out its five seconds for busy helpers";
    EXPECT_FALSE(theAlgorithmThread.IsRunning());
    EXPECT_EQ(theAlgorithmThread.HelperCount(), 0);
    EXPECT_TRUE(services.Running().empty());
    FreeImageBuffer(source);
    FreeImageBuffer(destination);
}

TEST(MainWindow, OnlyCtrlKeysTurnOrWalkThePhoto)
{
    Frame f;
    ASSERT_TRUE(f.opened);
    ASSERT_TRUE(f.dlg.OpenImage(f.Photo("keys.png", 40, 30), 0, nullptr, 0));
    CSEditPage* page = f.dlg.GetActiveEditPage();
    ASSERT_NE(page, nullptr);
    f.dlg.SetFocus(page, false);
    platform::HeadlessControl& input = *f.dlg.PlatformWindow()->Headless();
    auto press = [&](uint32_t key, bool ctrl, bool shift = false) {
        if (ctrl)
            input.InjectKey(platform::vk::Control, true);
        if (shift)
            input.InjectKey(platform::vk::Shift, true);
        input.InjectKey(key, true);
        input.InjectKey(key, false);
        if (shift)
            input.InjectKey(platform::vk::Shift, false);
        if (ctrl)
            input.InjectKey(platform::vk::Control, false);
        f.Pump();
        f.clock.Advance(200); // past the key-repeat filter
    };
    // With the page focused, a plain letter (a "y" meant for a question) changes nothing.
    for (uint32_t key : {uint32_t('R'), uint32_t('Z'), uint32_t('Y')}) {
        press(key, false);
        EXPECT_EQ(page->History().steps.size(), 1u) << char(key);
        EXPECT_EQ(page->Document().width, 40) << char(key);
    }
    press('R', true);
    EXPECT_EQ(page->Document().width, 30) << "Ctrl+R";
    press('R', true, true);
    EXPECT_EQ(page->History().steps.size(), 3u) << "Ctrl+Shift+R";
    press('Z', true);
    EXPECT_EQ(page->History().current, 1) << "Ctrl+Z";
    press('Y', false);
    EXPECT_EQ(page->History().current, 1) << "a plain y";
    press('Y', true);
    EXPECT_EQ(page->History().current, 2) << "Ctrl+Y";
}

TEST(MainWindow, TheHoverPictureOfATabGoesWhenTheTabIsShown)
{
    Frame f;
    ASSERT_TRUE(f.opened);
    ASSERT_TRUE(f.dlg.OpenImage(f.Photo("first.png"), 0, nullptr, 0));
    ASSERT_TRUE(f.dlg.OpenImage(f.Photo("second.png"), 0, nullptr, 0));
    CSMainTabFrame& strip = f.dlg.TabFrame();
    ASSERT_EQ(strip.Selected(), 2);
    int start = 0, end = 0;
    strip.GetTabExtent(1, &start, &end);
    strip.OnMouseMove(150 + start + 5, 12, 0);
    ASSERT_NE(f.dlg.Tooltip(), nullptr);
    EXPECT_TRUE(f.dlg.Tooltip()->IsVisible()) << "an inactive editor tab shows its picture";
    // Showing that tab takes the picture away: it would cover the page with a stale copy.
    ASSERT_TRUE(strip.SelectPage(strip.PageAt(1), 0));
    EXPECT_FALSE(f.dlg.Tooltip()->IsVisible());
}

TEST(MainWindow, CloseAsksForTheLastTabFirstAndACancelKeepsTheRest)
{
    Frame f;
    ASSERT_TRUE(f.opened);
    for (const char* name : {"one.png", "two.png", "three.png"}) {
        ASSERT_TRUE(f.dlg.OpenImage(f.Photo(name), 0, nullptr, 0));
        ASSERT_TRUE(f.dlg.GetActiveEditPage()->RotateFlip(kCmdRotateRight));
    }
    ASSERT_EQ(f.Pages(), 4);
    // "closeProgram" No: nothing asked further, nothing closed.
    f.answers = {7};
    f.dlg.OnCloseRequest();
    EXPECT_EQ(f.asked.size(), 1u);
    EXPECT_EQ(f.Pages(), 4);
    // Yes, then three's save question No (closes unsaved), two's Yes with the save cancelled
    // (keeps): one and two stay, the run goes on.
    f.asked.clear();
    f.answers = {6, 7, 6};
    f.dlg.OnCloseRequest();
    ASSERT_EQ(f.asked.size(), 3u);
    EXPECT_EQ(f.asked[0], UiText(u"closeProgram"));
    EXPECT_EQ(f.asked[1], UiText(u"onclosesave"));
    EXPECT_EQ(f.Pages(), 3);
    EXPECT_EQ(std::u16string(f.dlg.TabFrame().PageAt(1)->Title()), u"one.png");
    EXPECT_EQ(std::u16string(f.dlg.TabFrame().PageAt(2)->Title()), u"two.png");
    EXPECT_FALSE(f.dlg.Ended());
    // Yes, then No to each save question: every tab closes and the run ends; a clean tab asks
    // nothing.
    f.asked.clear();
    f.answers = {6, 7, 7};
    f.dlg.OnCloseRequest();
    EXPECT_EQ(f.asked.size(), 3u) << "closeProgram and two modified tabs";
    EXPECT_EQ(f.Pages(), 1);
    EXPECT_TRUE(f.dlg.Ended());
}

TEST(MainWindow, LaunchModesCloseWithoutTheAlbum)
{
    struct Case { int32_t mode; size_t questions; const char* why; };
    const Case cases[] = {
        {1, 1, "host mode: Yes ends at once, the host gets nothing back"},
        {3, 2, "modes 2 to 5 and 10 keep the save question of modified tabs"},
        {10, 2, "a command line starting with a quote"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Frame f(c.mode);
        ASSERT_TRUE(f.opened);
        EXPECT_EQ(f.dlg.AlbumPage(), nullptr);
        EXPECT_EQ(f.Pages(), 0);
        EXPECT_FALSE(f.dlg.TabFrame().AlbumButtonAllowed());
        ASSERT_TRUE(f.dlg.OpenImage(f.Photo("h.png"), 0, nullptr, 0));
        EXPECT_EQ(f.dlg.GetActiveEditPage()->hostMode, 1);
        ASSERT_TRUE(f.dlg.GetActiveEditPage()->RotateFlip(kCmdRotateRight));
        f.dlg.OnCloseRequest();
        EXPECT_EQ(f.asked.size(), c.questions);
        EXPECT_EQ(f.exited, 0);
    }
}

TEST(MainWindow, TooLittleTempSpaceRefusesTheStart)
{
    EnglishTexts english; // the box's text comes from the string table
    struct Case { uint64_t free; bool opens; };
    const Case cases[] = {{0x40000000ull - 1, false}, {0x40000000ull, true}, {uint64_t(900) << 20, false}};
    for (const Case& c : cases) {
        Frame f(0, false);
        f.free = c.free;
        EXPECT_EQ(f.Open(), c.opens) << c.free;
        if (!c.opens) {
            ASSERT_EQ(f.asked.size(), 1u);
            EXPECT_EQ(f.asked[0], u"Not enough disk space to store temp files");
            EXPECT_EQ(f.dlg.TabFrame().PageCount(), 0) << "nothing was created";
        } else {
            EXPECT_TRUE(f.asked.empty());
        }
    }
}

TEST(MainWindow, SettingsDialogWritesTheFourValuesOnOkOnly)
{
    Frame f;
    ASSERT_TRUE(f.opened);
    const platform::String16 dialogs = (kProgramFolder / "dialogs").u16string();
    struct Case { bool ok; uint32_t animation, wizard, film, dblclick; };
    // Start: Animation 0 and AutoWizard 0 (the frame's), the rest unset (defaults 1, 0). Each
    // run ticks the first box (animation) and then leaves with OK or Cancel.
    const Case cases[] = {
        {false, 0, 0, 1, 0},
        {true, 1, 0, 1, 0},
        {false, 1, 0, 1, 0},
        {true, 0, 0, 1, 0},
    };
    WriteRegistryDword(u"Program", u"Animation", 0);
    g_bAnimation.store(0);
    for (const Case& c : cases) {
        const int result = ShowSettingsDialog(dialogs, [&](CSettingsDlg& d) {
            CSprite* box = d.GetControl(CSettingsDlg::kAnimationId);
            CSprite* button = d.GetControl(c.ok ? 1 : 2);
            ASSERT_NE(box, nullptr);
            ASSERT_NE(button, nullptr);
            for (CSprite* s : {box, button}) {
                const SRect r = s->LocalToWindowRect({0, 0, s->Width(), s->Height()});
                const platform::Point p{r.left + std::min(8, r.Width() / 2), (r.top + r.bottom) / 2};
                f.dlg.PlatformWindow()->Headless()->InjectMouseMove(p);
                f.dlg.PlatformWindow()->Headless()->InjectButton(platform::MouseButton::Left, true, p);
                f.dlg.PlatformWindow()->Headless()->InjectButton(platform::MouseButton::Left, false, p);
            }
        });
        EXPECT_EQ(result, c.ok ? 1 : 2);
        EXPECT_EQ(ReadRegistryDword(u"Program", u"Animation", 99, 1), c.animation) << c.ok;
        EXPECT_EQ(ReadRegistryDword(u"Editor", u"AutoWizard", 99, 1), c.wizard);
        EXPECT_EQ(ReadRegistryDword(u"Editor", u"FilmForRAW", c.ok ? 99 : 1, 1), c.film);
        EXPECT_EQ(ReadRegistryDword(u"Editor", u"DbClickForEdit", c.ok ? 99 : 0, 1), c.dblclick);
        EXPECT_EQ(uint32_t(g_bAnimation.load()), c.animation);
    }
}

// The switch for usage events: ticked and OK is a yes the server thread learns at once; ticked
// again (off) and OK is a no; Cancel changes nothing.
TEST(MainWindow, SettingsDialogSwitchesUsageEvents)
{
    Frame f;
    ASSERT_TRUE(f.opened);
    const platform::String16 dialogs = (kProgramFolder / "dialogs").u16string();
    struct Case {
        bool ok;
        uint32_t stored; // Program\UsageEvents afterwards: 1 yes, 2 no
    };
    // The frame's user said no at the first start.
    const Case cases[] = {{true, 1}, {false, 1}, {true, 2}, {false, 2}};
    for (const Case& c : cases) {
        const int result = ShowSettingsDialog(dialogs, [&](CSettingsDlg& d) {
            CSprite* box = d.GetControl(CSettingsDlg::kUsageEventsId);
            CSprite* button = d.GetControl(c.ok ? 1 : 2);
            ASSERT_NE(box, nullptr);
            ASSERT_NE(button, nullptr);
            for (CSprite* s : {box, button}) {
                const SRect r = s->LocalToWindowRect({0, 0, s->Width(), s->Height()});
                const platform::Point p{r.left + std::min(8, r.Width() / 2), (r.top + r.bottom) / 2};
                f.dlg.PlatformWindow()->Headless()->InjectMouseMove(p);
                f.dlg.PlatformWindow()->Headless()->InjectButton(platform::MouseButton::Left, true, p);
                f.dlg.PlatformWindow()->Headless()->InjectButton(platform::MouseButton::Left, false, p);
            }
        });
        EXPECT_EQ(result, c.ok ? 1 : 2);
        EXPECT_EQ(ReadRegistryDword(u"Program", u"UsageEvents", 0, 1), c.stored) << c.ok;
        EXPECT_EQ(theServerThread.EventsAllowed(), c.stored == 1) << c.ok;
    }
}

// The first start asks once, after the start-up, whether usage events may be sent; the answer is
// kept and the server thread follows it. A question nobody answered (closed) comes again at the
// next start; an answered one never does.
TEST(MainWindow, TheFirstStartAsksOnceAboutUsageEvents)
{
    struct Case {
        const char* name;
        int answer;      // 6 Yes, 7 No, 2 closed
        uint32_t stored; // Program\UsageEvents afterwards
    };
    const Case cases[] = {{"yes", 6, 1}, {"no", 7, 2}, {"closed", 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f(0, false);
        WriteRegistryDword(u"Program", u"UsageEvents", 0);
        theServerThread.AllowEvents(false);
        f.answers = {c.answer};
        ASSERT_TRUE(f.Open());
        for (int i = f.dlg.StartupTicks(); i < kStartupTicks; ++i)
            f.dlg.OnWindowTimer(IDT_STARTUP);
        const auto asked = std::count_if(f.asked.begin(), f.asked.end(),
                                         [](const std::u16string& t) { return t == UiText(u"askUsageEvents"); });
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(ReadRegistryDword(u"Program", u"UsageEvents", 99, 1), c.stored);
        EXPECT_EQ(theServerThread.EventsAllowed(), c.stored == 1);
        // Later ticks (and, once answered, later starts) do not ask again.
        f.dlg.OnWindowTimer(IDT_STARTUP);
        EXPECT_EQ(std::count_if(f.asked.begin(), f.asked.end(),
                                [](const std::u16string& t) { return t == UiText(u"askUsageEvents"); }),
                  1);
    }
    theServerThread.AllowEvents(false);
}

TEST(MainWindow, AboutBoxGuardTimeVersionLineAndTenthTick)
{
    struct Version { int offsetTenths; const char16_t* text; };
    const Version versions[] = {{34, u"version 5.0 for Linux"}, {5, u"version 7.0 for Linux"}, {0, u"version 8.0 for Linux"}};
    for (const Version& v : versions)
        EXPECT_EQ(AboutVersionText(v.offsetTenths), v.text);

    Frame f;
    ASSERT_TRUE(f.opened);
    CAboutSprite about(5);
    ASSERT_TRUE(about.Create(nullptr, &f.dlg, 9999, 170, 0, 0, 560, 320));
    EXPECT_EQ(about.Width(), 560);
    EXPECT_EQ(about.Rect().left, (f.dlg.LogicalWidth() - 560) / 2);
    // Drawn: the version line's right end at 529, top 279, in light grey.
    f.dlg.AddTopLevel(&about);
    about.SetVisible(1);
    about.Update(0);
    about.OnDraw(0);
    ASSERT_NE(about.VersionImage().data, nullptr);
    bool grey = false;
    for (int y = 279; y < 279 + about.VersionImage().height && !grey; ++y)
        for (int x = 529 - about.VersionImage().width; x < 529; ++x) {
            const uint8_t* p = about.Image().data + (size_t(y) * about.Image().width + x) * 4;
            grey |= p[0] == 0xC8 && p[1] == 0xC8 && p[2] == 0xC8;
        }
    EXPECT_TRUE(grey);
    // The credit of the shipped place names, under the version line.
    EXPECT_NE(std::u16string_view(kAboutCreditText).find(u"GeoNames, CC BY 4.0"), std::u16string_view::npos);
    ASSERT_NE(about.CreditImage().data, nullptr);
    bool credit = false;
    for (int y = 299; y < 299 + about.CreditImage().height && !credit; ++y)
        for (int x = 529 - about.CreditImage().width; x < 529; ++x) {
            const uint8_t* p = about.Image().data + (size_t(y) * about.Image().width + x) * 4;
            credit |= p[0] == 0xC8 && p[1] == 0xC8 && p[2] == 0xC8;
        }
    EXPECT_TRUE(credit);

    struct Step { uint32_t after; bool closed; };
    const Step steps[] = {{0, false}, {150, false}, {200, false}, {201, true}};
    for (const Step& s : steps) {
        // The guard counts from the moment the box was shown (Run takes the time; a box not run
        // counts from 0).
        CAboutSprite box(5);
        ASSERT_TRUE(box.Create(nullptr, &f.dlg, 9999, 170, 0, 0, 560, 320));
        f.clock.Set(uint64_t(box.ShownAt()) + s.after);
        box.OnInput();
        EXPECT_EQ(box.Closed() != 0, s.closed) << s.after;
        box.ReleaseResources(1);
    }
    f.clock.Set(2000000);

    // The tenth start-up tick closes the about box when it is the topmost popup.
    f.dlg.PushModal(&about);
    const int before = f.dlg.StartupTicks();
    for (int i = before; i < kStartupTicks; ++i)
        f.dlg.OnWindowTimer(IDT_STARTUP);
    EXPECT_TRUE(about.Closed());
    f.dlg.PopModal(&about);
    f.dlg.ForgetTopLevel(&about);
    about.ReleaseResources(1);
}

TEST(MainWindow, IdleReleasesSpareMemoryOnceAfterFiveQuietSeconds)
{
    Frame f;
    ASSERT_TRUE(f.opened);
    const int start = f.dlg.IdleReleases();
    // A photo-sized picture just freed is kept for the next one; an idle program lets it go.
    ReleaseKeptPictureBlocks();
    ImageBuffer16 photo{};
    ASSERT_TRUE(AllocImage16(photo, 2000, 1500));
    FreeImageBuffer(photo);
    size_t keptBytes = 0;
    EXPECT_EQ(KeptPictureBlocks(keptBytes), 1u);
    // A history step's write keeps its counting marks and scratch block for the next one.
    ImageBuffer16 step{};
    ASSERT_TRUE(AllocImage16(step, 64, 48));
    for (size_t i = 0; i < size_t(step.pixelCount) * 4; ++i)
        step.data[i] = uint16_t(i % 4 == 3 ? 0xFFFF : i * 2654435761u >> 20);
    CDocMemStream written;
    EXPECT_EQ(WriteExactPixelData(step, written), 1);
    FreeImageBuffer(step);
    f.clock.Advance(2000);
    f.dlg.OnWindowTimer(IDT_IDLE);
    EXPECT_EQ(f.dlg.IdleReleases(), start) << "not yet idle";
    f.clock.Advance(4000);
    f.dlg.OnWindowTimer(IDT_IDLE);
    EXPECT_EQ(f.dlg.IdleReleases(), start + 1);
    EXPECT_EQ(KeptPictureBlocks(keptBytes), 0u) << "the kept picture block is handed back";
    EXPECT_EQ(ReleaseExactPixelBlocks(), 0u) << "the history writer's kept blocks are handed back";
    EXPECT_FALSE(f.dlg.PlatformWindow()->TimerSet(IDT_IDLE)) << "an idle program keeps no timer running";
    f.clock.Advance(6000);
    f.dlg.OnWindowTimer(IDT_IDLE);
    EXPECT_EQ(f.dlg.IdleReleases(), start + 1) << "once per quiet spell";
    f.dlg.PlatformWindow()->Headless()->InjectMouseMove({200, 200});
    f.Pump();
    EXPECT_TRUE(f.dlg.PlatformWindow()->TimerSet(IDT_IDLE)) << "input starts the check again";
    f.clock.Advance(6000);
    f.dlg.OnWindowTimer(IDT_IDLE);
    EXPECT_EQ(f.dlg.IdleReleases(), start + 2);
}

namespace {

// Pumps the window until `done` holds or five seconds pass: the help's opener ends on its own time.
bool PumpUntil(Frame& f, const std::function<bool()>& done)
{
    for (int i = 0; i < 250 && !done(); ++i) {
        f.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

std::string FirstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

// F1 opens the help as the Help button does: the page of what is in front, as a file address.
TEST(MainWindow, F1OpensTheHelp)
{
    Frame f;
    ASSERT_TRUE(f.opened);
    const fs::path opener = f.folder / "opener.sh", said = f.folder / "opened.txt";
    {
        std::ofstream script(opener);
        script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << said.string() << "'\n";
    }
    fs::permissions(opener, fs::perms::owner_all);
    platform::SetShellOpener(opener.string());
    struct Restore { ~Restore() { platform::SetShellOpener(""); } } restore;
    platform::test::ScopedEnv env;
    env.Set("BROWSER", "true"); // something shows web pages
    f.dlg.PlatformWindow()->Headless()->InjectKey(platform::vk::F1, true);
    f.dlg.PlatformWindow()->Headless()->InjectKey(platform::vk::F1, false);
    ASSERT_TRUE(PumpUntil(f, [&] { return !FirstLine(said).empty(); })) << "the opener did not run";
    const std::string line = FirstLine(said);
    // The album is in front; the English help of the program folder (the test's own folder here).
    EXPECT_EQ(line, "file://" + platform::ToNativePath(platform::ProgramFolder()) + "/help/en/album.html");
    EXPECT_TRUE(f.asked.empty());
}

TEST(MainWindow, HelpOpensTheHelpPageAndSaysWhenItCannot)
{
    Frame f;
    ASSERT_TRUE(f.opened);
    const fs::path ran = f.folder / "ran.txt";
    // Openers that note their run, then end as xdg-open does: 0 shown, 3 no program for the type,
    // 4 the program failed.
    auto opener = [&](const std::string& name, int status) {
        const fs::path path = f.folder / name;
        std::ofstream(path) << "#!/bin/sh\necho \"$1\" >> '" << ran.string() << "'\nexit " << status << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    };
    static StringTable english;
    ASSERT_EQ(english.Parse((kProgramFolder / "basic/resource.txt").u16string().c_str()), 1);
    SetUiTextSource([](const char16_t* key) -> const char16_t* { return english.FindText(key); });
    struct Texts { ~Texts() { SetUiTextSource(nullptr); } } texts;
    const std::u16string page = platform::JoinPath(platform::ProgramFolder(), u"help/en/album.html");
    const fs::path empty = f.folder / "nothing";
    fs::create_directories(empty);
    struct Case {
        const char* what;
        std::string opener;
        bool viewer; // a browser is there
        const char16_t* says; // nullptr: nothing
        bool runs; // the opener is started
    };
    const Case cases[] = {
        {"shown", opener("shown.sh", 0), true, nullptr, true},
        {"no program for web pages", opener("none.sh", 3), true, u"No program on this computer shows web pages", true},
        {"the browser failed", opener("failed.sh", 4), true, u"The help could not be opened", true},
        {"no opener", "/nonexistent/opener", true, u"No program on this computer shows web pages", false},
        {"no browser at all: said at once, nothing started", opener("unused.sh", 0), false,
         u"No program on this computer shows web pages", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::test::ScopedEnv env;
        if (c.viewer) {
            env.Set("BROWSER", "true");
        } else {
            env.Unset("BROWSER");
            env.Set("PATH", empty.string());
            for (const char* v : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS"})
                env.Set(v, empty.string());
        }
        platform::SetShellOpener(c.opener);
        fs::remove(ran);
        f.asked.clear();
        // The help button's click arrives as WM_SPRITE_BUTTON with its id.
        f.dlg.PlatformWindow()->PostMessage(WM_SPRITE_BUTTON, 101, 0);
        f.Pump();
        if (c.says) {
            ASSERT_TRUE(PumpUntil(f, [&] { return !f.asked.empty(); }));
            ASSERT_EQ(f.asked.size(), 1u);
            EXPECT_EQ(f.asked[0].rfind(c.says, 0), 0u) << platform::Utf16ToUtf8(f.asked[0]);
            EXPECT_NE(f.asked[0].find(page), std::u16string::npos) << "names the page to open by hand";
            EXPECT_EQ(f.asked[0].find(u"PDF"), std::u16string::npos);
        } else {
            ASSERT_TRUE(PumpUntil(f, [&] { return fs::exists(ran); }));
            // An opener that ended well is not followed by any message.
            for (int i = 0; i < 10; ++i)
                f.Pump();
            EXPECT_TRUE(f.asked.empty());
        }
        EXPECT_EQ(fs::exists(ran), c.runs);
    }
    platform::SetShellOpener("");
}

TEST(MainWindow, CrashStatusFileFollowsTheEditorTabs)
{
    Frame f(0, false);
    ASSERT_TRUE(f.Open());
    // The history's steps reach the window through the document hooks, as in the program.
    InstallDocumentUi();
    struct Remove { ~Remove() { RemoveDocumentUi(); } } remove;
    const fs::path file = f.folder / "ZDStatus.flg";
    EXPECT_FALSE(fs::exists(file));
    ASSERT_TRUE(f.dlg.OpenImage(f.Photo("one.png"), 0, nullptr, 0));
    ASSERT_TRUE(fs::exists(file));
    // T = 1, one path of 1024 bytes, S = 1, one record.
    EXPECT_EQ(fs::file_size(file), 2u + 1024 + 2 + 1116);
    ASSERT_TRUE(f.dlg.GetActiveEditPage()->RotateFlip(kCmdRotateRight));
    EXPECT_EQ(fs::file_size(file), 2u + 1024 + 2 + 2 * 1116) << "a history step rewrites it";
    ASSERT_TRUE(f.dlg.OpenImage(f.Photo("two.png"), 0, nullptr, 0));
    EXPECT_EQ(fs::file_size(file), 2u + 2 * (1024 + 2) + 3 * 1116);
    // The turned photo's save question: No.
    f.answers = {7};
    ASSERT_TRUE(f.dlg.CloseTab(f.dlg.TabFrame().PageAt(2)));
    f.dlg.WriteCrashStatus(); // as the strip's close button does after a close
    EXPECT_EQ(fs::file_size(file), 2u + 1024 + 2 + 2 * 1116);
    ASSERT_TRUE(f.dlg.CloseTab(f.dlg.TabFrame().PageAt(1)));
    EXPECT_FALSE(fs::exists(file)) << "no editor tab, no file";
}

TEST(MainWindow, HostModeReadsTheExchangeFileAndReportsAFailedWriteBack)
{
    Frame f(1, false);
    const fs::path exchange = f.folder / "exchange.bin";
    ImageBuffer16 picture;
    ASSERT_TRUE(AllocImage16(picture, 3, 2));
    for (uint32_t i = 0; i < picture.pixelCount * 4; ++i)
        picture.data[i] = uint16_t(i * 4000);
    for (uint32_t i = 0; i < picture.pixelCount; ++i)
        picture.data[i * 4 + 3] = 0xFFFF;
    ASSERT_TRUE(WritePluginImage(exchange.u16string(), picture));
    FreeImageBuffer(picture);
    f.dlg.commandPath = exchange.u16string();
    ASSERT_TRUE(f.Open());
    ASSERT_TRUE(f.dlg.RunStartup());
    CSEditPage* page = f.dlg.GetActiveEditPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->hostMode, 1);
    EXPECT_EQ(page->Document().width, 3);
    EXPECT_EQ(std::u16string(page->Document().GetLayer(0)->name), std::u16string(UiText(u"pluginLayer")).substr(0, 31));
    EXPECT_FALSE(fs::exists(exchange)) << "read and removed";
    EXPECT_FALSE(fs::exists(f.folder / "ZDStatus.flg"));

    // The write fails (the exchange file's folder is gone): "unexpect", and the program stays.
    f.dlg.commandPath = (f.folder / "gone" / "exchange.bin").u16string();
    f.asked.clear();
    EXPECT_EQ(page->ApplyToHost(), 0);
    ASSERT_EQ(f.asked.size(), 1u);
    EXPECT_EQ(f.asked[0], UiText(u"unexpect"));
    EXPECT_EQ(f.exited, -1) << "never exit code 0 after a failed write";
    // Written: the process ends with 0.
    f.dlg.commandPath = exchange.u16string();
    EXPECT_EQ(page->ApplyToHost(), 1);
    EXPECT_EQ(f.exited, 0);
    EXPECT_TRUE(fs::exists(exchange));
}

TEST(MainWindow, ProjectFileNamedAtStartOpensOrSaysItCannot)
{
    EnglishTexts english;
    Frame f;
    ASSERT_TRUE(f.opened);
    // A project saved from a photo's document.
    CZDDoc doc;
    ASSERT_TRUE(doc.OpenImage(f.Photo("p.png", 12, 8)));
    const fs::path project = f.folder / "work.zdoc";
    ASSERT_EQ(SaveProjectFile(project.u16string(), doc, nullptr), ProjectSaveResult::Saved);
    const fs::path broken = f.folder / "broken.zdoc";
    { std::FILE* b = std::fopen(broken.string().c_str(), "wb"); std::fputs("not a project", b); std::fclose(b); }

    struct Case { fs::path path; int pages; size_t asked; const char16_t* key; };
    const Case cases[] = {{project, 2, 0, u""}, {broken, 2, 1, u"CannotopenNamed"}, {f.folder / "missing.zdoc", 2, 1, u"fileMissing"}};
    for (const Case& c : cases) {
        f.asked.clear();
        f.dlg.openAtStart = true;
        f.dlg.commandPath = c.path.u16string();
        EXPECT_EQ(f.dlg.RunStartup(), 1) << "a failed project never stops the start";
        EXPECT_EQ(f.Pages(), c.pages) << c.path;
        ASSERT_EQ(f.asked.size(), c.asked) << c.path;
        if (c.asked) {
            EXPECT_EQ(f.asked[0], Filled(c.key, c.path));
        }
    }
    EXPECT_EQ(f.dlg.GetActiveEditPage()->Document().width, 12);
}

TEST(MainWindow, APathTooLongForTheCommandLineIsSaidAtStart)
{
    EnglishTexts english;
    Frame f;
    ASSERT_TRUE(f.opened);
    const std::u16string tooLong = u"/" + std::u16string(600, u'p') + u".jpg";
    f.asked.clear();
    f.dlg.refusedPath = tooLong;
    EXPECT_EQ(f.dlg.RunStartup(), 1);
    EXPECT_EQ(f.Pages(), 1) << "nothing opened";
    ASSERT_EQ(f.asked.size(), 1u);
    const std::optional<platform::String16> said = platform::Format(UiText(u"pathTooLong"), 511, tooLong);
    ASSERT_TRUE(said.has_value());
    EXPECT_EQ(f.asked[0], std::u16string(*said));
}

TEST(MainWindow, ADialogsFilledInMessageReachesTheWindowsBoxWhole)
{
    EnglishTexts english;
    Frame f;
    ASSERT_TRUE(f.opened);
    struct Case { const char16_t* key; std::u16string text; };
    const Case cases[] = {
        {u"SaveFailedNamed", platform::Format(UiText(u"SaveFailedNamed"), u"IMG_0042.jpg", u"the disk is full").value_or(u"?")},
        {u"batFailures", platform::Format(UiText(u"batFailures"), 2, 9).value_or(u"?") + u"\nline one\nline two"},
    };
    for (const Case& c : cases) {
        f.asked.clear();
        EXPECT_EQ(DialogMessageText(c.key, c.text, 3, 4), 6);
        ASSERT_EQ(f.asked.size(), 1u);
        EXPECT_EQ(f.asked[0], c.text) << "the text with its arguments, not the bare key's";
    }
    f.asked.clear();
    DialogMessage(u"Askoverwrite", 1, 5);
    ASSERT_EQ(f.asked.size(), 1u);
    EXPECT_EQ(f.asked[0], UiText(u"Askoverwrite"));
}

TEST(MainWindow, GoAlbumShowsOnceTheAlbumsTabHasScrolledAwayAndBringsItBack)
{
    struct Case { int32_t mode; bool allowed; };
    const Case cases[] = {{0, true}, {2, false}};
    for (const Case& c : cases) {
        Frame f(c.mode);
        ASSERT_TRUE(f.opened);
        CSMainTabFrame& strip = f.dlg.TabFrame();
        for (int i = 0; i < 9; ++i)
            ASSERT_TRUE(f.dlg.OpenImage(f.Photo(("a-rather-long-photo-name-" + std::to_string(i) + ".png").c_str()), 0,
                                        nullptr, 0));
        for (int i = 0; i < 30; ++i)
            f.Pump();
        EXPECT_FALSE(strip.GoAlbumButton().IsVisible()) << "at the start of the strip";
        int s0 = 0, e0 = 0;
        strip.GetTabExtent(0, &s0, &e0);
        for (int step = 0; step < 12 && strip.Scroll() < e0; ++step) {
            strip.ScrollTabs(false);
            for (int i = 0; i < 40; ++i)
                f.Pump();
        }
        if (!c.allowed) {
            EXPECT_FALSE(strip.GoAlbumButton().IsVisible()) << "a launch mode never shows it";
            continue;
        }
        ASSERT_GE(strip.Scroll(), e0) << "the strip did not scroll past the album's tab";
        EXPECT_TRUE(strip.GoAlbumButton().IsVisible());
        SpriteMessage m{};
        m.code = MSG_COMMAND;
        m.param1 = CSMainTabFrame::kGoAlbumButton;
        m.sender = &strip.GoAlbumButton();
        strip.OnSpriteMessage(&m);
        for (int i = 0; i < 40; ++i)
            f.Pump();
        EXPECT_EQ(strip.Selected(), 0);
        EXPECT_EQ(strip.Scroll(), 0);
        EXPECT_FALSE(strip.GoAlbumButton().IsVisible());
    }
}

// A run that ends without closing (its objects gone, its files left as a kill leaves them),
// then a start that recovers: the tab comes back unsaved, at its last step, with its undo steps.
TEST(MainWindow, RecoveredTabIsUnsavedAndUndoesTheStepsOfTheCrashedRun)
{
    InstallDocumentUi();
    struct Remove { ~Remove() { RemoveDocumentUi(); } } remove;
    // Beside the frames' folder, which each frame removes as it goes.
    const fs::path keep = TestFolder().string() + "-crash";
    fs::create_directories(keep / "tmp");
    // A temporary folder of its own: the crashed run's history files wait there unlocked, and
    // the other tests of the set run programs (and clean-ups) of their own in the shared one.
    platform::test::ScopedEnv env;
    env.Set("TMPDIR", (keep / "tmp").string());
    const std::u16string status = (keep / "ZDStatus.flg").u16string();
    std::vector<std::vector<uint16_t>> shown; // the picture after each step
    std::u16string dataPath;
    {
        Frame f(0, false);
        f.dlg.crashStatusPath = status;
        ASSERT_TRUE(f.Open());
        ASSERT_TRUE(f.dlg.OpenImage(MakePhoto(keep / "p.png", 30, 20), 0, nullptr, 0));
        CSEditPage* page = f.dlg.GetActiveEditPage();
        shown.push_back(Pixels(page->Document()));
        ASSERT_TRUE(page->RotateFlip(kCmdRotateRight));
        shown.push_back(Pixels(page->Document()));
        ASSERT_TRUE(page->RotateFlip(kCmdRotateRight));
        shown.push_back(Pixels(page->Document()));
        dataPath = page->History().path;
        ASSERT_TRUE(fs::exists(keep / "ZDStatus.flg"));
    }
    ASSERT_TRUE(fs::exists(fs::path(dataPath)));
    ASSERT_TRUE(fs::exists(keep / "ZDStatus.flg")) << "left as a kill leaves it";

    Frame f(0, false);
    f.dlg.crashStatusPath = status;
    ASSERT_TRUE(f.Open());
    ASSERT_TRUE(f.dlg.RunStartup());
    ASSERT_EQ(f.asked.size(), 1u);
    EXPECT_EQ(f.asked[0], UiText(u"crashfound"));
    CSEditPage* page = f.dlg.GetActiveEditPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Pixels(page->Document()), shown[2]);
    EXPECT_TRUE(page->Unsaved()) << "nothing of it is saved";
    EXPECT_EQ(std::u16string(page->History().path), dataPath) << "the crashed run's history goes on";
    ASSERT_EQ(page->History().steps.size(), 3u);
    // Undo walks back through the crashed run's steps; redo comes back; a new step follows.
    ASSERT_TRUE(page->Model().Undo());
    EXPECT_EQ(Pixels(page->Document()), shown[1]);
    ASSERT_TRUE(page->Model().Undo());
    EXPECT_EQ(Pixels(page->Document()), shown[0]);
    EXPECT_FALSE(page->Model().Undo());
    EXPECT_TRUE(page->Unsaved()) << "even at the open step: the photo on disk may differ";
    ASSERT_TRUE(page->Model().Redo());
    EXPECT_EQ(Pixels(page->Document()), shown[1]);
    ASSERT_TRUE(page->RotateFlip(kCmdRotateLeft));
    EXPECT_EQ(Pixels(page->Document()), shown[0]);
    EXPECT_EQ(page->History().steps.size(), 3u) << "the redo step gave way";
    // The file is this run's now, at the same place, and lists the tab as it is.
    EXPECT_EQ(f.dlg.CrashStatusPath(), status);
    EXPECT_EQ(fs::file_size(keep / "ZDStatus.flg"), 2u + 1026 + 3 * 1116);
    // The close asks before the recovered changes are lost; Yes with the save cancelled keeps
    // the tab, No lets it go.
    f.asked.clear();
    f.answers = {6};
    EXPECT_FALSE(f.dlg.CloseTab(page));
    ASSERT_EQ(f.asked.size(), 1u);
    EXPECT_EQ(f.asked[0], UiText(u"onclosesave"));
    f.answers = {7};
    ASSERT_TRUE(f.dlg.CloseTab(page));
    EXPECT_FALSE(fs::exists(keep / "ZDStatus.flg"));
    // The history is this run's to delete at its end.
    DeleteRunTempFiles();
    EXPECT_FALSE(fs::exists(fs::path(dataPath)));
    fs::remove_all(keep);
}

// A photo that was only opened when its run ended comes back as it was opened: nothing of it is
// lost, so its close asks nothing and the tab goes. (A recovered tab with edits asks: above.)
TEST(MainWindow, ARecoveredTabWithOnlyItsOpenStepClosesWithoutTheSaveQuestion)
{
    InstallDocumentUi();
    struct Remove { ~Remove() { RemoveDocumentUi(); } } remove;
    const fs::path keep = TestFolder().string() + "-crash-open";
    fs::create_directories(keep / "tmp");
    platform::test::ScopedEnv env;
    env.Set("TMPDIR", (keep / "tmp").string());
    const std::u16string status = (keep / "ZDStatus.flg").u16string();
    std::vector<uint16_t> opened;
    {
        Frame f(0, false);
        f.dlg.crashStatusPath = status;
        ASSERT_TRUE(f.Open());
        ASSERT_TRUE(f.dlg.OpenImage(MakePhoto(keep / "p.png", 30, 20), 0, nullptr, 0));
        opened = Pixels(f.dlg.GetActiveEditPage()->Document());
    }
    ASSERT_TRUE(fs::exists(keep / "ZDStatus.flg")) << "left as a kill leaves it";

    Frame f(0, false);
    f.dlg.crashStatusPath = status;
    ASSERT_TRUE(f.Open());
    ASSERT_TRUE(f.dlg.RunStartup());
    ASSERT_EQ(f.asked.size(), 1u);
    CSEditPage* page = f.dlg.GetActiveEditPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Pixels(page->Document()), opened);
    ASSERT_EQ(page->History().steps.size(), 1u);
    EXPECT_FALSE(page->Unsaved());
    f.asked.clear();
    f.answers = {6}; // a Yes, should anything ask, would keep the tab (the save is not answered)
    ASSERT_TRUE(f.dlg.CloseTab(page));
    EXPECT_EQ(f.asked.size(), 0u) << "a question at the close";
    EXPECT_FALSE(fs::exists(keep / "ZDStatus.flg"));
    DeleteRunTempFiles();
    fs::remove_all(keep);
}

// Recovery writes no status file of its own until every tab is back: the crashed run's file
// lists them meanwhile, and a second file made half-way would bring tabs back twice after a
// kill. A tab with only its open step goes through the same first-step write as an opened photo.
TEST(MainWindow, RecoveryKeepsTheCrashedRunsFileUntilEveryTabIsBack)
{
    InstallDocumentUi();
    struct Remove { ~Remove() { RemoveDocumentUi(); } } remove;
    const fs::path keep = TestFolder().string() + "-crash2";
    fs::create_directories(keep / "tmp");
    platform::test::ScopedEnv env; // as above: the crashed run's files in a folder of its own
    env.Set("TMPDIR", (keep / "tmp").string());
    const std::u16string status = (keep / "ZDStatus.flg").u16string();
    {
        Frame f(0, false);
        f.dlg.crashStatusPath = status;
        ASSERT_TRUE(f.Open());
        ASSERT_TRUE(f.dlg.OpenImage(MakePhoto(keep / "opened.png", 20, 10), 0, nullptr, 0));
        ASSERT_TRUE(f.dlg.OpenImage(MakePhoto(keep / "turned.png", 30, 20), 0, nullptr, 0));
        ASSERT_TRUE(f.dlg.GetActiveEditPage()->RotateFlip(kCmdRotateRight));
    }
    ASSERT_EQ(fs::file_size(keep / "ZDStatus.flg"), 2u + 2 * 1026 + 3 * 1116) << "left as a kill leaves it";

    Frame f(0, false);
    f.dlg.crashStatusPath = status;
    ASSERT_TRUE(f.Open());
    ASSERT_TRUE(f.dlg.RunStartup());
    ASSERT_EQ(f.Pages(), 3);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(keep))
        if (entry.path().extension() == ".flg")
            files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"ZDStatus.flg"}) << "one file, the crashed run's name taken over";
    EXPECT_EQ(f.dlg.CrashStatusPath(), status);
    EXPECT_EQ(fs::file_size(keep / "ZDStatus.flg"), 2u + 2 * 1026 + 3 * 1116) << "both tabs with their steps";
    // Recovered tabs are unsaved: No to each close question.
    f.answers = {7, 7};
    ASSERT_TRUE(f.dlg.CloseTab(f.dlg.TabFrame().PageAt(2)));
    ASSERT_TRUE(f.dlg.CloseTab(f.dlg.TabFrame().PageAt(1)));
    EXPECT_FALSE(fs::exists(keep / "ZDStatus.flg"));
    DeleteRunTempFiles();
    fs::remove_all(keep);
}

TEST(MainWindow, ACrashStatusFileThatCannotBeWrittenIsSaidOnceUntilItWorksAgain)
{
    InstallDocumentUi();
    struct Remove { ~Remove() { RemoveDocumentUi(); } } remove;
    Frame f(0, false);
    const fs::path missing = f.folder / "not-yet";
    f.dlg.crashStatusPath = (missing / "ZDStatus.flg").u16string();
    ASSERT_TRUE(f.Open());
    ASSERT_TRUE(f.dlg.OpenImage(f.Photo("p.png"), 0, nullptr, 0));
    ASSERT_EQ(f.asked.size(), 1u);
    EXPECT_EQ(f.asked[0], UiText(u"crashStatusFailed"));
    CSEditPage* page = f.dlg.GetActiveEditPage();
    ASSERT_TRUE(page->RotateFlip(kCmdRotateRight));
    EXPECT_EQ(f.asked.size(), 1u) << "said once, not at every step";
    EXPECT_TRUE(f.dlg.CrashStatusPath().empty());
    // The folder is there again: the next step writes the file.
    fs::create_directories(missing);
    ASSERT_TRUE(page->RotateFlip(kCmdRotateRight));
    EXPECT_TRUE(fs::exists(missing / "ZDStatus.flg"));
    EXPECT_EQ(f.asked.size(), 1u);
    // Gone again: said again.
    fs::remove_all(missing);
    ASSERT_TRUE(page->RotateFlip(kCmdRotateRight));
    ASSERT_EQ(f.asked.size(), 2u);
    EXPECT_EQ(f.asked[1], UiText(u"crashStatusFailed"));
    f.answers = {6};
}

// The desktop chooser filters what a save offers: photo formats for a photo, only PDFs for a
// print into a file, only MPOs for a 3D pair.
TEST(SaveChooser, PatternsFollowWhatIsSaved)
{
    const std::vector<std::string> photos = {"*.jpg", "*.jpeg", "*.png", "*.tif", "*.tiff", "*.zdoc"};
    struct Case { std::u16string extension; std::vector<std::string> patterns; };
    const Case cases[] = {
        {u"jpg", photos}, {u"PNG", photos}, {u"zdoc", photos}, {u"", photos},
        {u"pdf", {"*.pdf"}}, {u"mpo", {"*.mpo"}}, {u"zdscm", {"*.zdscm"}}, {u"BMP", {"*.bmp"}},
        {u"p d'f", photos}, // never a pattern of odd characters
        {u"psd|png", {"*.psd", "*.png"}}, {u"psd|p d", photos}, // a save of two types offers those two
    };
    for (const Case& c : cases)
        EXPECT_EQ(SaveChooserPatterns(c.extension), c.patterns) << std::string(c.extension.begin(), c.extension.end());
}

namespace {

// The keys the help's keys page names in its first column, by section anchor, spelt in English
// ("Strg" and "Umschalt" read as Ctrl and Shift).
std::map<std::string, std::set<std::string>> KeysPage(const char* language)
{
    std::map<std::string, std::set<std::string>> sections;
    std::ifstream in(fs::path(ZENDRA_SOURCE_DIR) / "help" / language / "keys.txt");
    std::string section;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("== ", 0) == 0) {
            const size_t at = line.find("{#");
            section = at == std::string::npos ? "" : line.substr(at + 2, line.find('}', at) - at - 2);
            continue;
        }
        if (line.rfind("| ", 0) != 0)
            continue;
        const std::string first = line.substr(0, line.find(" |", 1));
        for (size_t at = first.find("[["); at != std::string::npos; at = first.find("[[", at + 2)) {
            std::string key = first.substr(at + 2, first.find("]]", at) - at - 2);
            for (auto [from, to] : {std::pair<std::string, std::string>{"Strg", "Ctrl"}, {"Umschalt", "Shift"}})
                if (size_t p = key.find(from); p != std::string::npos)
                    key.replace(p, from.size(), to);
            sections[section].insert(key);
        }
    }
    return sections;
}

std::string KeyName(const EditorTabKey& k)
{
    std::string name = k.shift ? "Ctrl+Shift+" : "Ctrl+";
    if (k.key >= platform::vk::F1 && k.key < platform::vk::F1 + 24)
        return name + "F" + std::to_string(k.key - platform::vk::F1 + 1);
    return name + char(k.key);
}

} // namespace

// The keys page and the editor's key table agree, in both languages: every key the tab takes
// wherever the focus is stands on the page (in the editor's section or with the keys that work
// everywhere), and every Ctrl key of the editor's section
// names is in the table (Ctrl+F2: Deblur). The tab registers exactly that table with the window.
TEST(MainWindow, TheKeysPageNamesTheKeysOfTheEditorsKeyTable)
{
    std::set<std::string> table;
    for (const EditorTabKey& k : EditorTabKeys())
        table.insert(KeyName(k));
    ASSERT_TRUE(table.count("Ctrl+Z"));
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        const auto page = KeysPage(language);
        ASSERT_TRUE(page.count("editor-keys"));
        const std::set<std::string>& editor = page.at("editor-keys");
        // Ctrl+W closes the tab shown, so the page puts it with the keys that work everywhere.
        const std::set<std::string> everywhere = page.count("main-window") ? page.at("main-window") : std::set<std::string>{};
        for (const std::string& key : table)
            EXPECT_TRUE(editor.count(key) || everywhere.count(key)) << key << " is in the editor's key table but not on the keys page";
        for (const std::string& key : editor) {
            if (key.rfind("Ctrl+", 0) == 0) {
                EXPECT_TRUE(table.count(key)) << key << " is on the keys page but not in the editor's key table";
            }
        }
    }
}

// The filter dialogs cover the editor's page and put OK, Cancel and Apply 40 pixels above its
// bottom: in the smallest window the program allows, every control of their templates ends above
// that row, whatever the language (German once drew the lens blur's "Schärfe bei" slider over
// the buttons). On a 1024 x 600 screen whose panel takes 32 pixels the window is smaller still:
// where a column of controls leaves no room under it, the row stands beside the column instead,
// still whole in the page and clear of every control.
class SmallestWindow : public ::testing::TestWithParam<int> {};

TEST_P(SmallestWindow, EveryFilterDialogsButtonsStayClearOfItsControls)
{
    const int height = GetParam();
    Frame f(0, false);
    ASSERT_TRUE(f.Open(CFrame::kMinWidth, height));
    RegisterToolkitControls(); // the templates' sliders, edits and lists
    ASSERT_TRUE(f.dlg.OpenImage(f.Photo("small.png"), 0, nullptr, 0));
    f.Pump();
    const platform::Rect area = CurrentPageArea();
    ASSERT_GT(area.Height(), 200);
    const int buttonsTop = area.Height() - 40;
    SetDialogTemplateFolder((kProgramFolder / "dialogs").u16string());
    int filters = 0;
    for (const auto& e : fs::directory_iterator(kProgramFolder / "dialogs")) {
        if (e.path().extension() != ".res")
            continue;
        const int id = std::stoi(e.path().stem().string());
        const auto source = platform::DialogTemplate::Load((kProgramFolder / "dialogs").u16string(), uint16_t(id));
        ASSERT_NE(source, nullptr) << id;
        const auto& items = source->Items();
        if (std::none_of(items.begin(), items.end(), [](const auto& i) { return i.id == 1049; }))
            continue; // no Apply: not a filter dialog
        ++filters;
        CDialogSprite d;
        ASSERT_TRUE(CreateDialogFromTemplate(d, id)) << id;
        {
            auto controls = [&](auto&& each) {
                for (const CSprite* c : d.Children())
                    if (c->Id() != 1 && c->Id() != 2 && c->Id() != 1049 && c != &d.CloseButton())
                        each(*c);
            };
            int lowest = 0;
            controls([&](const CSprite& c) { lowest = std::max(lowest, c.Rect().bottom); });
            // OK, Cancel and Apply (at least 70 wide) side by side from there.
            const int x = CFilterDialog::ButtonsLeft(d.Width(), lowest, area.Height());
            const SRect row = {x, buttonsTop, x + 230, buttonsTop + 25};
            if (height == CFrame::kMinHeight) {
                EXPECT_EQ(x, 5) << "template " << id << ": under the column where there is room";
            }
            EXPECT_GE(row.left, 0);
            EXPECT_LE(row.right, area.Width()) << "template " << id << ": the buttons leave the page";
            controls([&](const CSprite& c) {
                const SRect r = c.Rect();
                const bool apart = r.bottom + 4 <= row.top || r.right + 4 <= row.left || r.left >= row.right + 4 ||
                                   r.top >= row.bottom + 4;
                EXPECT_TRUE(apart) << "template " << id << ": control " << c.Id() << " at " << r.left << "," << r.top
                                   << "," << r.right << "," << r.bottom << " meets the buttons at " << row.left << ","
                                   << row.top;
            });
        }
        d.ReleaseResources(1);
    }
    EXPECT_GT(filters, 20);
    SetDialogTemplateFolder({});
}
INSTANTIATE_TEST_SUITE_P(MainWindow, SmallestWindow,
                         ::testing::Values(CFrame::kMinHeight, CFrame::MinimumSize({0, 0, 1024, 600 - 32}).Height()));

// On a 1024 x 600 screen whose panel leaves 568 pixels, a drag of the window's own edge takes it
// down to the work area, as its opening does, where 980 x 610 would not fit: lower than 610 by the
// bottom edge, never lower than the work area; the width keeps to 980, which the screen holds.
TEST(MainWindow, OnASmallScreenAnEdgeDragTakesTheWindowDownToTheWorkArea)
{
    Frame f(0, false);
    ASSERT_TRUE(f.Open(980, 568));
    platform::Window& w = *f.dlg.PlatformWindow();
    platform::HeadlessControl& input = *w.Headless();
    input.SetMonitors({{0, 0, 1024, 600}}, {0, 0, 1024, 568}, 96);
    w.MoveTo({22, 0, 1002, 568});
    f.Pump();
    // Presses the edge at a window point, drags it to a screen point and lets go: the window's
    // rectangle then.
    auto drag = [&](platform::Point press, platform::Point to) {
        f.clock.Advance(1000); // a press, not the second half of a double click
        const platform::Rect r = w.ScreenRect();
        input.InjectMouseMove(press);
        f.Pump();
        input.InjectButton(platform::MouseButton::Left, true, press);
        f.Pump();
        const platform::Point client{to.x - r.left, to.y - r.top};
        input.InjectMouseMove(client);
        f.Pump();
        input.InjectButton(platform::MouseButton::Left, false, client);
        f.Pump();
        return w.ScreenRect();
    };
    auto bottom = [&](int y) { return drag({490, w.ScreenRect().Height() - 3}, {512, y}).Height(); };
    EXPECT_EQ(bottom(590), 590) << "lower than 610";
    EXPECT_EQ(bottom(575), 575);
    EXPECT_EQ(bottom(560), 575) << "never lower than the work area";
    EXPECT_EQ(bottom(568), 568) << "down to the work area's height";
    const auto right = [&](int x) { return drag({w.ScreenRect().Width() - 3, 300}, {x, 300}).Width(); };
    EXPECT_EQ(right(990), 980) << "never narrower than 980, which fits";
    EXPECT_EQ(right(1010), 988);
}
