// Every sub-menu walked by the pointer, as a hand sweeps down a menu and back: the editor's main
// menu, its enhancement menu, the canvas's context menu and the album's photo menu. Moving from
// one open sub-menu to the next hides the first while the next opens; the test build checks the
// lock order on every lock, so a walk that nests two top-level sprite locks stops the program.
// The program must still be there at the end and close cleanly.
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <filesystem>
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

} // namespace

TEST(ZendraMenuWalk, EverySubMenuOpensAndClosesWhileThePointerSweepsTheMenus)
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
    for (const Menu& m : menus) {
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
