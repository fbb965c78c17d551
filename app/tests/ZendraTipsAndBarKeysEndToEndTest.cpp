// The album under a private X server, by keys (xdotool) with the pointer resting on a photo:
// the photo's info tip goes as soon as a key changes the folder or moves the grid, or the window
// changes size, and does not come back at the entry the keys reached. The album's tool bar keeps
// the keys when Right runs past its last button, and its key button glows only while the bar
// has the keys. A tag typed in the tag dialog and Enter is added, not lost.
#include "AlbumKeysFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using zendratest::Count;

using albumkeys::kFolderTree;
using albumkeys::kGrid;
using albumkeys::LastFocus;
using albumkeys::MakePhoto;

const std::string kToolBar = "100/1000/103", kHelp = "101";

class TipsAndBarKeys : public albumkeys::Fixture {
protected:
    // The pointer comes to rest on b.jpg (the grid's fourth cell; x 810 the fifth, c.jpg), from
    // below, as a hand moves; true once its tip is up.
    bool RestOnPhoto(int x = 700)
    {
        const size_t before = Count(z.output, "zendra: tip shown ");
        z.Xdo("mousemove " + z.At(x - 2, 480) + " sleep 0.3 mousemove " + z.At(x - 2, 300) + " sleep 0.3 mousemove " +
              z.At(x, 205) + " sleep 0.3 mousemove " + z.At(x + 2, 207));
        return z.WaitFor([&] { return Count(z.output, "zendra: tip shown ") > before; }, 15);
    }
    // What the last tip said, its lines joined by " | ".
    std::string LastTip() const
    {
        const size_t at = z.output.rfind("zendra: tip shown ");
        if (at == std::string::npos)
            return {};
        const size_t text = z.output.find(' ', at + 18), end = z.output.find('\n', at);
        return text == std::string::npos || text > end ? std::string() : z.output.substr(text + 1, end - text - 1);
    }
    // Whether the last tip line says hidden (none shown since).
    bool TipDown() const
    {
        const size_t hidden = z.output.rfind("zendra: tip hidden"), shown = z.output.rfind("zendra: tip shown ");
        return hidden != std::string::npos && (shown == std::string::npos || shown < hidden);
    }
    // Neutral grey pixels of the lit button face (full glow: 110) inside the tool bar.
    size_t LitPixels(int left, int top, int right, int bottom)
    {
        testx::Screenshot s;
        if (!testx::TakeScreenshot(z.xvfb.Display(), s))
            return 0;
        size_t n = 0;
        for (int y = z.g.y + top; y < z.g.y + bottom; ++y)
            for (int x = z.g.x + left; x < z.g.x + right; ++x) {
                const uint32_t p = zendratest::ShotPixel(s, x, y);
                const int r = int(p >> 16 & 0xFF), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
                n += r == g && g == b && r >= 100 && r <= 120 ? 1 : 0;
            }
        return n;
    }
};

} // namespace

TEST_F(TipsAndBarKeys, APhotosTipGoesWhenAKeyMovesOrTheWindowChangesAndTheKeysBringNoTip)
{
    ASSERT_TRUE(z.Start({})) << z.output;
    struct Case {
        const char* what;
        std::string focus;                  // where the keys are before the pointer rests
        std::function<void()> act;          // what the user does then
        std::string folderAfter;            // the folder shown after it, "" when it stays
        std::function<void()> back;         // puts the album back for the next case
    };
    const Case cases[] = {
        {"Down on the folder tree shows another folder", kFolderTree, [&] { Keys("Down", 1.5); }, "tmp",
         [&] { Keys("Up", 1.5); }},
        {"the grid's arrows move to another photo", kGrid, [&] { Keys("Right Right", 2.0); }, "", nullptr},
        {"the window grows", kGrid,
         [&] { z.Xdo("windowsize " + z.id + " " + std::to_string(z.g.width + 120) + " " +
                     std::to_string(z.g.height + 60) + " sleep 2");
             z.g = zendratest::WindowGeometry(z.xvfb, z.id); },
         "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(TabTo(c.focus)) << z.output;
        ASSERT_TRUE(RestOnPhoto()) << "the pointer resting on a photo brings its tip\n" << z.output;
        const size_t folders = Count(z.output, "zendra: folder shown ");
        c.act();
        z.Drain(1500);
        if (!c.folderAfter.empty()) {
            ASSERT_TRUE(z.WaitLine("zendra: folder shown ", folders + 1, 10)) << z.output;
            EXPECT_NE(z.output.rfind("/" + c.folderAfter + "/"), std::string::npos) << z.output;
        }
        EXPECT_TRUE(TipDown()) << "the tip is gone and no other came up\n" << z.output;
        z.Shot(std::string("tips-") + c.what);
        if (c.back)
            c.back();
    }
    ASSERT_TRUE(z.Close()) << z.output;
}

TEST_F(TipsAndBarKeys, TheToolBarKeepsTheKeysPastItsEndAndItsKeyButtonGlowsOnlyWhileItHasThem)
{
    ASSERT_TRUE(z.Start({})) << z.output;
    // A photo chosen, so that every button of the bar can be reached.
    ASSERT_TRUE(TabTo(kFolderTree)) << z.output;
    Keys("Return Right Right Right", 1.0);
    ASSERT_TRUE(TabTo(kToolBar)) << z.output;
    const size_t focusLines = Count(z.output, "zendra: focus ");
    // Twenty steps: twice past the end of the bar's eight buttons and more.
    std::string rights;
    for (int i = 0; i < 20; ++i)
        rights += " Right";
    Keys(rights, 1.5);
    z.Drain(1000);
    EXPECT_EQ(Count(z.output, "zendra: focus "), focusLines) << "the keys stayed in the tool bar\n" << z.output;
    EXPECT_EQ(LastFocus(z.output), kToolBar);
    // The bar's band: its key button lit while the bar has the keys, dark once Tab left it.
    const int left = 313, top = 74, right = 967, bottom = 144;
    Keys("Right", 1.5);
    const size_t lit = LitPixels(left, top, right, bottom);
    z.Shot("bar-keys-lit");
    ASSERT_TRUE(TabTo(kHelp)) << z.output;
    z.Drain(1500);
    const size_t away = LitPixels(left, top, right, bottom);
    z.Shot("bar-keys-away");
    EXPECT_GT(lit, 1000u) << "the key button is lit";
    EXPECT_LT(away * 4, lit) << "no button of the bar stays lit while Help has the keys";
    Keys("shift+Tab", 1.5);
    z.Drain(1000);
    EXPECT_EQ(LastFocus(z.output), kToolBar);
    EXPECT_GT(LitPixels(left, top, right, bottom) * 2, lit) << "back by keys, the key button is lit again";
    ASSERT_TRUE(z.Close()) << z.output;
}

// Edit pressed on the bar by keys opens the chosen photo in the editor, and the ring round the
// bar goes with the album: it is not left drawn over the editor's tab.
TEST_F(TipsAndBarKeys, EditOnTheBarByKeysOpensThePhotoAndTheBarsRingGoesWithTheAlbum)
{
    ASSERT_TRUE(z.Start({})) << z.output;
    ASSERT_TRUE(TabTo(kFolderTree)) << z.output;
    Keys("Return Right Right Right", 1.0); // b.jpg
    ASSERT_TRUE(TabTo(kToolBar)) << z.output;
    int bar[4] = {};
    {
        const std::string tag = "zendra: focus " + kToolBar + " at ";
        const size_t at = z.output.rfind(tag);
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(std::sscanf(z.output.c_str() + at + tag.size(), "%d,%d,%d,%d", &bar[0], &bar[1], &bar[2], &bar[3]), 4);
    }
    // Of the pixels along the ring's accent just above the bar, the share of the ring's blue.
    const auto ringShare = [&] {
        testx::Screenshot s;
        if (!testx::TakeScreenshot(z.xvfb.Display(), s) || bar[2] <= bar[0])
            return -1.0;
        int ring = 0;
        for (int x = bar[0]; x < bar[2]; ++x) {
            const uint32_t p = zendratest::ShotPixel(s, z.g.x + x, z.g.y + bar[1] - 2);
            const int red = int(p >> 16 & 0xFF), blue = int(p & 0xFF);
            ring += blue > 140 && blue > red + 60 ? 1 : 0;
        }
        return double(ring) / (bar[2] - bar[0]);
    };
    z.Drain(1000);
    EXPECT_GT(ringShare(), 0.9) << "the ring round the bar that has the keys";
    // The bar takes the keys before its first button: Menu, View, Edit.
    Keys("Right Right Right Return", 1.0);
    ASSERT_TRUE(z.WaitLine("zendra: tab " + (pictures / "b.jpg").string(), 1, 30)) << z.output;
    z.Drain(1500);
    z.Shot("bar-keys-edit-opened");
    EXPECT_LT(ringShare(), 0.1) << "the album's ring stays over the editor";
    ASSERT_TRUE(z.Close()) << z.output;
}

// The tag dialog by keys: a tag typed in the new-tag field and Enter is added to the photo's tags
// (the field's button), and Enter again confirms; exiftool then reads the tag in the photo.
TEST_F(TipsAndBarKeys, ATagTypedAndEnterIsAddedAndTheNextEnterWritesIt)
{
    ASSERT_TRUE(z.Start({})) << z.output;
    ASSERT_TRUE(TabTo(kFolderTree)) << z.output;
    Keys("Return Right Right", 1.0); // "..", "trip", a.jpg
    // The album menu (F10), its photo menu, then Down until "Add tag" is lit.
    Keys("F10", 1.0);
    Keys("Down Right", 0.8);
    bool lit = false;
    for (int i = 0; i < 25 && !lit; ++i) {
        const size_t before = Count(z.output, "zendra: menu lit ");
        Keys("Down", 0.2);
        ASSERT_TRUE(z.WaitLine("zendra: menu lit ", before + 1, 5)) << z.output;
        lit = z.output.rfind("zendra: menu lit Add tag\n") != std::string::npos &&
              z.output.rfind("zendra: menu lit Add tag\n") == z.output.rfind("zendra: menu lit ");
    }
    ASSERT_TRUE(lit) << z.output;
    Keys("Return", 1.2);
    ASSERT_TRUE(TabTo("135/1014")) << "the new-tag field\n" << z.output;
    z.Xdo("type --delay 40 harbour");
    Keys("Return", 1.0);
    z.Shot("tag-typed-enter");
    Keys("Return", 1.5);
    const fs::path photo = pictures / "a.jpg";
    EXPECT_TRUE(z.WaitFor([&] {
        return testx::RunCapture("exiftool -s3 -u -IFD0:Exif_0xcf61 '" + photo.string() + "'") == "harbour\n";
    }, 15)) << testx::RunCapture("exiftool -a -u -G1 '" + photo.string() + "'") << z.output;
    ASSERT_TRUE(z.Close()) << z.output;
}

// The wizard after opening by keys: Tab reaches its tiles, Right walks them as they are read
// (rows from the top, each from the left) and Enter chooses. Its grid of 12 x 8 cells: row 0
// exposure, noise, portrait; then distortion (row 2), colour (row 3), remove an object (row 4);
// then sharpen, vivid colours, instant filter (row 6).
TEST(ZendraWizardKeys, RightWalksTheTilesAsTheyAreReadAndEnterChoosesOne)
{
    struct Case {
        int rights;
        int choice;
    };
    const Case cases[] = {{6, 80}, {8, 70}, {9, 90}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rights);
        zendratest::Session z(false); // the wizard after opening is on
        z.home.SetDword(u"Program", u"UsageEvents", 2);
        const fs::path photo = fs::path(ZENDRA_SOURCE_DIR) / "imaging/tests/data/photos/FallenLeaf.jpg";
        ASSERT_TRUE(z.Start(photo)) << z.output;
        ASSERT_TRUE(z.WaitLine("zendra: wizard shown", 1, 60)) << z.output;
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        bool reached = false;
        for (int i = 0; i < 8 && !reached; ++i) {
            const size_t before = Count(z.output, "zendra: focus ");
            z.Xdo("windowfocus --sync " + z.id + " key Tab sleep 0.3");
            z.WaitFor([&] { return Count(z.output, "zendra: focus ") > before; }, 5);
            reached = LastFocus(z.output) == "187/9990";
        }
        ASSERT_TRUE(reached) << "Tab reaches the tiles\n" << z.output;
        std::string keys;
        for (int i = 0; i < c.rights; ++i)
            keys += " Right";
        z.Xdo("windowfocus --sync " + z.id + " key --delay 200" + keys + " sleep 0.8 key Return");
        EXPECT_TRUE(z.WaitLine("zendra: wizard ended with 1, choice " + std::to_string(c.choice) + "\n", 1, 20))
            << z.output;
    }
}

// A camera's portrait stored on its side (a Debian wallpaper given Orientation 6 by exiftool) is
// shown standing in the grid, and its tip gives it standing too: the size is the photo's as the
// user sees it, whether the facts came from the database or from the thumbnail loader.
TEST_F(TipsAndBarKeys, APhotosTipGivesItsSizeAsShownForAPortraitStoredOnItsSide)
{
    const fs::path wallpaper = "/usr/share/wallpapers/FallenLeaf/contents/images/1280x800.jpg";
    if (!fs::exists(wallpaper))
        GTEST_SKIP() << "the desktop's wallpapers are not installed";
    struct Case {
        const char* name;   // a file of the fixture's, replaced
        const char* turn;   // exiftool's arguments
        int x;              // where the pointer rests on its cell
    };
    const Case cases[] = {{"b.jpg", "-Orientation#=6", 700}, {"c.jpg", "-Orientation#=1", 810}};
    std::vector<std::string> sizes;
    for (const Case& c : cases) {
        const fs::path photo = pictures / c.name;
        fs::remove(photo);
        ASSERT_EQ(std::system(("exiftool -q -o '" + photo.string() + "' " + c.turn + " '" + wallpaper.string() + "'").c_str()), 0);
        // exiftool's stored size and Orientation; Orientations 5 to 8 stand the picture up.
        int w = 0, h = 0, o = 0;
        const std::string said = testx::RunCapture("exiftool -s3 -n -ImageWidth -ImageHeight -Orientation '" + photo.string() + "'");
        ASSERT_EQ(std::sscanf(said.c_str(), "%d %d %d", &w, &h, &o), 3) << said;
        if (o >= 5 && o <= 8)
            std::swap(w, h);
        sizes.push_back(std::to_string(w) + "x" + std::to_string(h));
    }
    ASSERT_NE(sizes[0], sizes[1]) << "the reference stands the wallpaper up";
    ASSERT_TRUE(z.Start({})) << z.output;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        z.Xdo("mousemove " + z.At(150, 500) + " sleep 1");
        z.Drain(1500);
        ASSERT_TRUE(RestOnPhoto(cases[i].x)) << z.output;
        z.Shot(std::string("tip-size-") + cases[i].name);
        const std::string tip = LastTip();
        const std::string stem = std::string(cases[i].name).substr(0, 1);
        EXPECT_EQ(tip.rfind(stem + " | ", 0), 0u) << "the tip names the photo the pointer rests on: " << tip;
        EXPECT_NE(tip.find(" | " + sizes[i] + " "), std::string::npos) << tip;
    }
    ASSERT_TRUE(z.Close()) << z.output;
}
