// Every sub-menu walked by the pointer, as a hand sweeps down a menu and back: the editor's main
// menu, its enhancement menu and the canvas's context menu; the album's menu and its sub-menus,
// its multi-photo menu, the photo grid's context menu and the path bar's folder menu. Moving from
// one open sub-menu to the next hides the first while the next opens; the test build checks the
// lock order on every lock, so a walk that nests two top-level sprite locks stops the program.
// The program must still be there at the end and close cleanly.
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

bool WriteGrey(const fs::path& path)
{
    ImageBuffer8 image;
    if (!AllocImage8(image, 600, 400))
        return false;
    for (uint32_t i = 0; i < image.pixelCount; ++i) {
        uint8_t* p = image.data + size_t(i) * 4;
        p[0] = uint8_t(i % 600 / 3);
        p[1] = 128;
        p[2] = uint8_t(i / 600 / 2);
        p[3] = 255;
    }
    const bool ok = CodecSaveImage8(image, path.u16string().c_str(), false) != 0;
    FreeImageBuffer(image);
    return ok;
}

// The pointer down the column at x from y0 to y1 and back, in small steps with a pause on each
// row, so every item is hovered long enough for its sub-menu to open.
void Sweep(zendratest::Session& z, int x, int y0, int y1)
{
    const int step = y1 > y0 ? 5 : -5;
    std::string down, up;
    for (int y = y0; step > 0 ? y <= y1 : y >= y1; y += step)
        down += "mousemove " + z.At(x, y) + " sleep 0.06 ";
    for (int y = y1; step > 0 ? y >= y0 : y <= y0; y -= step)
        up += "mousemove " + z.At(x, y) + " sleep 0.06 ";
    z.Xdo(down);
    z.Xdo(up);
}

// A menu's light panel at a window point (the album's grid and panels behind it are dark).
bool MenuPanelAt(zendratest::Session& z, int x, int y)
{
    testx::Screenshot shot;
    if (!testx::TakeScreenshot(z.xvfb.Display(), shot))
        return false;
    const uint32_t c = zendratest::ShotPixel(shot, z.g.x + x, z.g.y + y);
    const int r = int(c >> 16 & 0xFF), g = int(c >> 8 & 0xFF), b = int(c & 0xFF);
    return r > 170 && g > 170 && b > 170 && std::abs(r - g) < 30 && std::abs(g - b) < 30;
}

} // namespace

// The walks are shared between two parts that run side by side, each with its own program.
class ZendraMenuWalk : public ::testing::TestWithParam<int> {};

TEST_P(ZendraMenuWalk, EverySubMenuOpensAndClosesWhileThePointerSweepsTheMenus)
{
    zendratest::Session z;
    const fs::path photo = z.home.root / "walk.png";
    ASSERT_TRUE(WriteGrey(photo));
    ASSERT_TRUE(z.Start(photo)) << z.output;

    struct Menu { const char* what; int openX, openY, button, sweepX, fromY, toY; };
    const Menu menus[] = {
        // The main menu at the command panel's menu button: File, Edit, Transform ... each a
        // sub-menu, downwards from the button.
        {"main menu", 100, 99, 1, 201, 80, 420},
        // The enhancement menu: Sharpen, Blur, Style ... upwards from its button.
        {"enhancement menu", 100, 463, 1, 210, 470, 120},
        // The canvas's context menu at the pointer.
        {"canvas menu", 600, 300, 3, 640, 300, 640},
    };
    for (size_t index = size_t(GetParam()); index < std::size(menus); index += 2) {
        const Menu& m = menus[index];
        SCOPED_TRACE(m.what);
        z.Xdo("mousemove " + z.At(m.openX, m.openY) + " sleep 0.3 click " + std::to_string(m.button) + " sleep 1");
        z.Shot(std::string("walk-") + m.what);
        Sweep(z, m.sweepX, m.fromY, m.toY);
        z.Xdo("key Escape sleep 0.4 key Escape sleep 0.4 key Escape sleep 0.6");
        z.Drain(300);
        int status = 0;
        ASSERT_FALSE(z.program.WaitExit(1, status)) << "the program ended (status " << status << ")\n" << z.output;
    }
    EXPECT_TRUE(z.Close()) << z.output;
}

class ZendraMenuWalkAlbum : public ::testing::TestWithParam<int> {};

TEST_P(ZendraMenuWalkAlbum, TheAlbumsMenusOpenAndCloseWhileThePointerSweepsThem)
{
    zendratest::Session z;
    const fs::path pictures = z.home.Pictures();
    fs::create_directories(pictures / "sub");
    for (const char* name : {"a.png", "b.png", "c.png"})
        ASSERT_TRUE(WriteGrey(pictures / name));
    z.readyLine = "zendra: presented";
    ASSERT_TRUE(z.Start({})) << z.output;
    z.Drain(2500); // the thumbnails

    // Grid cells of 110 x 130 from (313, 144): "..", "sub", a, b, c. Each menu is opened as a
    // user does it, seen up at the probe point, then swept.
    auto right = [&](int x0, int x1, int y) {
        std::string steps;
        for (int x = x0; x <= x1; x += 10)
            steps += "mousemove " + z.At(x, y) + " sleep 0.05 ";
        return steps;
    };
    struct Walk { const char* what; std::string open; int probeX, probeY, sweepX, fromY, toY; };
    const Walk walks[] = {
        // The album's menu button: Photo and Album are sub-menus, the pointer goes between them.
        {"album menu", "mousemove " + z.At(347, 100) + " sleep 0.3 click 1 sleep 1", 470, 300, 450, 112, 440},
        // Its Album sub-menu, entered sideways from its row, then walked down.
        {"album sub-menu",
         "mousemove " + z.At(347, 100) + " sleep 0.3 click 1 sleep 1 mousemove " + z.At(450, 130) +
             " sleep 0.1 mousemove " + z.At(450, 139) + " sleep 0.8 " + right(460, 620, 139) + " sleep 0.3",
         640, 200, 620, 139, 265},
        // The grid's context menu on a photo.
        {"photo menu", "mousemove " + z.At(588, 200) + " sleep 0.3 click 3 sleep 1", 700, 400, 650, 205, 595},
        // The multi-photo menu, with all the photos chosen.
        {"multi-photo menu",
         "mousemove " + z.At(698, 200) + " sleep 0.3 click 1 sleep 0.3 key ctrl+a sleep 0.5 mousemove " +
             z.At(628, 100) + " sleep 0.3 click 1 sleep 1",
         680, 150, 680, 110, 200},
        // The path bar under the folder tree: a folder's menu opens while the pointer rests on it.
        // The bar is near the window's bottom, so the menu opens upwards, whole.
        {"path bar menu",
         "mousemove " + z.At(150, 450) + " sleep 0.3 mousemove " + z.At(60, 535) + " sleep 0.2 mousemove " +
             z.At(62, 536) + " sleep 1.2",
         150, 503, 80, 498, 540},
    };
    for (size_t index = size_t(GetParam()); index < std::size(walks); index += 2) {
        const Walk& w = walks[index];
        SCOPED_TRACE(w.what);
        z.Xdo(w.open);
        z.Shot(std::string("walk-") + w.what);
        EXPECT_TRUE(MenuPanelAt(z, w.probeX, w.probeY)) << "the menu is up";
        Sweep(z, w.sweepX, w.fromY, w.toY);
        z.Xdo("key Escape sleep 0.4 key Escape sleep 0.4 key Escape sleep 0.6");
        z.Drain(300);
        int status = 0;
        ASSERT_FALSE(z.program.WaitExit(1, status)) << "the program ended (status " << status << ")\n" << z.output;
    }
    EXPECT_TRUE(z.Close()) << z.output;
}

INSTANTIATE_TEST_SUITE_P(Part, ZendraMenuWalk, ::testing::Range(0, 2));
INSTANTIATE_TEST_SUITE_P(Part, ZendraMenuWalkAlbum, ::testing::Range(0, 2));
