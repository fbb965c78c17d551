// Places a user got stuck in, driven by keys and clicks under a private X server: the notice
// after choosing a language is the program's own box that Enter and Escape close; a fitted photo
// follows the window's size until a zoom is chosen, and the Layers list keeps room at the
// smallest window; the typed-path question shows the end (the file name) of a long proposed path
// and follows the caret; closing the window, a tab let go with "No" stays gone when the program
// is killed while the next tab still asks.
#include "ZendraFailurePlaces.h"
#include "ZendraSession.h"

#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using zendratest::Count;
using zendratest::kEnglish;
using zendratest::kGerman;
using zendratest::ShotPixel;
using zendratest::Texts;

// A yellow photo (no grey of the chrome is yellow) with a faint ramp, so that its extent can be
// read off a screenshot.
bool WriteYellowPhoto(const fs::path& path, int width, int height)
{
    ImageBuffer8 image;
    if (!AllocImage8(image, width, height))
        return false;
    for (uint32_t i = 0; i < image.pixelCount; ++i) {
        uint8_t* p = image.data + size_t(i) * 4;
        p[0] = 40;                                      // blue
        p[1] = uint8_t(190 + i % uint32_t(width) * 30 / uint32_t(width)); // green
        p[2] = 235;                                     // red
        p[3] = 255;
    }
    const bool ok = CodecSaveImage8(image, path.u16string().c_str(), false) != 0;
    FreeImageBuffer(image);
    return ok;
}

bool Yellow(uint32_t c)
{
    const int r = int(c >> 16 & 0xFF), g = int(c >> 8 & 0xFF), b = int(c & 0xFF);
    return r > 180 && g > 150 && b < 110;
}

// The text after the last "zendra: menu <what> " line, "" when there is none.
std::string LastMenuLine(const std::string& output, const std::string& what)
{
    const std::string key = "zendra: menu " + what + " ";
    const size_t at = output.rfind(key);
    if (at == std::string::npos)
        return {};
    const size_t end = output.find('\n', at);
    return output.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

// Yellow pixels in a window rectangle of the screen.
int YellowIn(const testx::Screenshot& s, const zendratest::Geometry& g, int left, int top, int right, int bottom)
{
    int n = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            n += Yellow(ShotPixel(s, g.x + x, g.y + y));
    return n;
}

// The photo's width and height on the screen: its yellow along the canvas's middle row and the
// middle column of that run. The canvas lies between the command panel (180 wide) and the side
// stack (220), below the tab strip.
struct Extent {
    int width = 0, height = 0;
};

Extent PictureExtent(zendratest::Session& z)
{
    z.Drain(1500); // the frame after the change is out
    testx::Screenshot s;
    Extent e;
    if (!testx::TakeScreenshot(z.xvfb.Display(), s))
        return e;
    const int y = (113 + z.g.height - 20) / 2;
    int first = -1, last = -1;
    for (int x = 181; x < z.g.width - 220; ++x)
        if (Yellow(ShotPixel(s, z.g.x + x, z.g.y + y))) {
            if (first < 0)
                first = x;
            last = x;
        }
    if (first < 0)
        return e;
    e.width = last - first + 1;
    const int x = (first + last) / 2;
    int top = -1, bottom = -1;
    for (int yy = 60; yy < z.g.height; ++yy)
        if (Yellow(ShotPixel(s, z.g.x + x, z.g.y + yy))) {
            if (top < 0)
                top = yy;
            bottom = yy;
        }
    e.height = bottom - top + 1;
    return e;
}

// The extent once the window is laid out at its present size (the layer's picture shows in the
// side stack at the window's right edge) and two readings a moment apart agree: a loaded machine
// draws the resized window late.
Extent SettledExtent(zendratest::Session& z)
{
    for (int i = 0; i < 40; ++i) {
        testx::Screenshot s;
        if (testx::TakeScreenshot(z.xvfb.Display(), s) && YellowIn(s, z.g, z.g.width - 220, 60, z.g.width, z.g.height) > 100)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    Extent last = PictureExtent(z);
    for (int i = 0; i < 10; ++i) {
        const Extent e = PictureExtent(z);
        if (e.width == last.width && e.height == last.height)
            return e;
        last = e;
    }
    return last;
}

// At the screen's top left, so that the larger size (1260 x 880) stays on the 1280 x 1024 screen.
void Resize(zendratest::Session& z, int width, int height)
{
    z.Xdo("windowmove " + z.id + " 0 0 windowsize " + z.id + " " + std::to_string(width) + " " + std::to_string(height) +
          " sleep 2");
    z.g = zendratest::WindowGeometry(z.xvfb, z.id);
}

// Pixels of the window that differ between two screenshots.
int Differing(const testx::Screenshot& a, const testx::Screenshot& b, const zendratest::Geometry& g)
{
    int n = 0;
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            n += ShotPixel(a, g.x + x, g.y + y) != ShotPixel(b, g.x + x, g.y + y);
    return n;
}

} // namespace

// The program menu's language rows, reached by keys (F10, the program menu, down to the
// language): the notice that the language comes at the next start is the program's own message
// box, and Enter closes it as Escape does; afterwards the keys reach the window's menu again.
// English and German.
TEST(ZendraDeadEnds, TheLanguageNoticeIsTheProgramsOwnBoxThatEnterAndEscapeClose)
{
    struct Case {
        const char* texts;
        const char* lang;
        const char* choose; // the language row taken
        const char* yesKey;
    };
    const Case cases[] = {{kEnglish, "C.UTF-8", "Deutsch", "y"}, {kGerman, "de_DE.UTF-8", "English", "j"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        const Texts texts(c.texts);
        const std::string notice = "zendra: asked " + texts.Text(u"restartTosee") + "\n";
        zendratest::Session z;
        z.yesKey = c.yesKey;
        const fs::path photo = z.home.root / "language.png";
        ASSERT_TRUE(WriteYellowPhoto(photo, 600, 400));
        ASSERT_TRUE(z.Start(photo, {{"LANG", c.lang}})) << z.output;
        for (const char* key : {"Return", "Escape"}) {
            SCOPED_TRACE(key);
            const size_t asked = Count(z.output, notice);
            // The third row of the main menu is the program menu; Right lights its first row.
            z.Xdo("windowfocus --sync " + z.id + " key --delay 150 F10 Down Down Down Right");
            z.Drain(800);
            for (int i = 0; i < 8 && LastMenuLine(z.output, "lit") != c.choose; ++i) {
                z.Xdo("key Down");
                z.Drain(400);
            }
            ASSERT_EQ(LastMenuLine(z.output, "lit"), c.choose) << z.output;
            z.Xdo("key Return");
            ASSERT_TRUE(z.WaitLine(notice, asked + 1, 20)) << "not the program's box\n" << z.output;
            std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // it fades in
            z.Shot(std::string("language-notice-") + (c.texts == kGerman ? "de" : "en"));
            z.Xdo("windowfocus --sync " + z.id + " key " + key);
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            // Gone: F10 opens the window's menu again (under a box it would not).
            const size_t lit = Count(z.output, "zendra: menu lit ");
            z.Xdo("windowfocus --sync " + z.id + " key --delay 150 F10 Down");
            EXPECT_TRUE(z.WaitFor([&] { return Count(z.output, "zendra: menu lit ") > lit; }, 10))
                << key << " left the box up\n" << z.output;
            z.Xdo("key --delay 200 Escape Escape sleep 0.8");
        }
        EXPECT_TRUE(z.Close()) << z.output;
    }
}

// A photo larger than the canvas, shown fitted: made larger and smaller, the window keeps the
// whole photo fitted; once the user chose a zoom (the zoom-out button) a resize keeps it, until
// the best-fit button fits again. At the smallest window (the one it opens with) the Layers
// panel shows its list with the layer's picture, not only its title.
TEST(ZendraDeadEnds, AFittedPhotoFollowsTheWindowSizeUntilAZoomIsChosen)
{
    zendratest::Session z;
    const fs::path photo = z.home.root / "fitted.png";
    ASSERT_TRUE(WriteYellowPhoto(photo, 2400, 1600));
    ASSERT_TRUE(z.Start(photo)) << z.output;
    ASSERT_EQ(z.g.width, 980);
    ASSERT_EQ(z.g.height, 610);
    {
        testx::Screenshot s;
        ASSERT_TRUE(testx::TakeScreenshot(z.xvfb.Display(), s));
        // The layer's picture in the Layers list of the side stack.
        EXPECT_GT(YellowIn(s, z.g, z.g.width - 220, 60, z.g.width, z.g.height), 100)
            << "the Layers list is shown at the smallest window";
    }
    z.Shot("fit-smallest");
    const Extent small = SettledExtent(z);
    ASSERT_GT(small.width, 100);
    // Fitted: the photo's 3:2 on the screen.
    EXPECT_NEAR(double(small.width) / small.height, 1.5, 0.03);

    Resize(z, 1260, 880);
    const Extent large = SettledExtent(z);
    z.Shot("fit-larger");
    EXPECT_GT(large.width, small.width * 6 / 5) << small.width << " -> " << large.width;
    EXPECT_NEAR(double(large.width) / large.height, 1.5, 0.03);

    Resize(z, 980, 610);
    const Extent back = SettledExtent(z);
    EXPECT_NEAR(back.width, small.width, 2);
    EXPECT_NEAR(back.height, small.height, 2);

    // The zoom-out button of the canvas's strip: a zoom of the user's own.
    z.Click(221, 83, 1);
    const Extent zoomed = SettledExtent(z);
    ASSERT_GT(zoomed.width, 20);
    ASSERT_LT(zoomed.width, back.width - 20);
    Resize(z, 1260, 880);
    const Extent kept = SettledExtent(z);
    EXPECT_NEAR(kept.width, zoomed.width, 2) << "a chosen zoom stays";
    // The best-fit button fits again.
    z.Click(221, 103, 1);
    const Extent refit = SettledExtent(z);
    EXPECT_NEAR(refit.width, large.width, 2);
    EXPECT_TRUE(z.Close()) << z.output;
}

// The typed-path question of a save (no file chooser on the desktop) proposes the photo's long
// path: the field shows its end, the file name, with the caret after it; Home shows the start,
// End the end again. Compared on screenshots: a field showing the start already would change
// only by its caret on Home.
TEST(ZendraDeadEnds, TheTypedPathQuestionShowsTheEndOfALongPathAndFollowsTheCaret)
{
    struct Case {
        const char* lang;
        const char* yesKey;
    };
    const Case cases[] = {{"C.UTF-8", "y"}, {"de_DE.UTF-8", "j"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        zendratest::Session z;
        z.yesKey = c.yesKey;
        const fs::path folder = z.home.root / "holiday-photos-of-the-summer-by-the-sea" / "second-week-on-the-island";
        fs::create_directories(folder);
        const fs::path photo = folder / "boat-in-the-harbour.png";
        ASSERT_TRUE(WriteYellowPhoto(photo, 300, 200));
        ASSERT_TRUE(z.Start(photo, {{"LANG", c.lang}})) << z.output;
        z.Click(261, 93); // the canvas strip's save: the path question
        ASSERT_TRUE(z.WaitLine("zendra: asking for a path to save", 1, z.askSeconds)) << z.output;
        ASSERT_TRUE(z.WaitUpAfter("zendra: asking for a path to save", 30)) << z.output; // it takes input as it fades in
        z.Xdo("mousemove 0 0");
        auto shot = [&](testx::Screenshot& s) {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            return testx::TakeScreenshot(z.xvfb.Display(), s);
        };
        testx::Screenshot proposed, home, end;
        ASSERT_TRUE(shot(proposed));
        z.Shot(std::string("typed-path-end-") + (c.yesKey[0] == 'j' ? "de" : "en"));
        z.Xdo("windowfocus --sync " + z.id + " key Home");
        ASSERT_TRUE(shot(home));
        z.Shot(std::string("typed-path-start-") + (c.yesKey[0] == 'j' ? "de" : "en"));
        z.Xdo("windowfocus --sync " + z.id + " key End");
        ASSERT_TRUE(shot(end));
        // A caret is 14 pixels; the text moving is hundreds.
        EXPECT_GT(Differing(proposed, home, z.g), 150) << "the proposal shows its end";
        EXPECT_GT(Differing(home, end, z.g), 150) << "End brings the end back";
        EXPECT_LT(Differing(proposed, end, z.g), 40) << "as proposed, but for the caret's blink";
        z.Xdo("windowfocus --sync " + z.id + " key Escape");
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        EXPECT_TRUE(z.Close()) << z.output;
    }
}

// The window closed with two changed tabs: the first asked (the last tab) is let go with "No";
// the program is killed while the second tab's question is up. The next start recovers the
// second tab with its change and never the one let go.
TEST(ZendraDeadEnds, ATabLetGoWhileTheWindowClosesStaysGoneAfterAKill)
{
    zendratest::Session z;
    const fs::path kept = z.home.root / "kept.png", dropped = z.home.root / "dropped.png";
    ASSERT_TRUE(WriteYellowPhoto(kept, 300, 200));
    ASSERT_TRUE(WriteYellowPhoto(dropped, 240, 160));
    z.moreArgs = {kept.string(), dropped.string()};
    ASSERT_TRUE(z.Start({})) << z.output;
    const std::string keptTab = "zendra: tab " + kept.string() + " ", droppedTab = "zendra: tab " + dropped.string() + " ";
    ASSERT_TRUE(z.WaitLine(droppedTab, 1, 60)) << z.output;
    // A quarter turn of each (the last opened is in front).
    z.Xdo("windowfocus --sync " + z.id + " sleep 0.3 key ctrl+r");
    ASSERT_TRUE(z.WaitLine(droppedTab + "160x240", 1, 30)) << z.output;
    z.Xdo("windowfocus --sync " + z.id + " key --delay 300 ctrl+shift+Tab sleep 1.5 key ctrl+r");
    ASSERT_TRUE(z.WaitLine(keptTab + "200x300", 1, 30)) << z.output;
    z.Drain(1500);

    // The window's close button, Yes to closing; the last tab asks first: No, let it go.
    const size_t asked = Count(z.output, "zendra: asked ");
    z.Click(z.g.width - 19, 15);
    ASSERT_TRUE(z.WaitLine("zendra: asked ", asked + 1, 20)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    z.Xdo("windowfocus --sync " + z.id + " key y");
    ASSERT_TRUE(z.WaitLine("zendra: asking to close unsaved " + dropped.string(), 1, 20)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    z.Xdo("windowfocus --sync " + z.id + " key n");
    // The next tab's question is up: the kill comes now.
    ASSERT_TRUE(z.WaitLine("zendra: asking to close unsaved " + kept.string(), 1, 20)) << z.output;
    z.Drain(500);
    z.program.KillHard();

    // The next start asks about the crash; Yes.
    z.readyLine = "zendra: asking whether to recover";
    z.moreArgs.clear();
    z.Restart();
    ASSERT_EQ(Count(z.output, "zendra: asking whether to recover"), 1u) << z.output;
    for (int i = 0; i < 100 && z.id.empty(); ++i) {
        z.id = zendratest::FindWindow(z.xvfb);
        if (z.id.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_FALSE(z.id.empty()) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    z.Xdo("windowfocus --sync " + z.id + " key y");
    ASSERT_TRUE(z.WaitLine("zendra: recovered ", 1, 60)) << z.output;
    ASSERT_TRUE(z.WaitLine(keptTab, 1, 60)) << z.output;
    z.Drain(2000);
    EXPECT_EQ(Count(z.output, "zendra: recovered 1 tabs"), 1u) << z.output;
    EXPECT_EQ(Count(z.output, keptTab + "200x300"), Count(z.output, keptTab)) << "with its turn\n" << z.output;
    EXPECT_EQ(Count(z.output, droppedTab), 0u) << "the tab let go came back\n" << z.output;
}
