// The tests' screenshots read from xwd's dump: the colours drawn on a private X server, and the
// whole screen as ImageMagick's convert decodes the same dump.
#include "platform/tests/TestXServer.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <utility>

namespace {

// The screen's pixel as 0xRRGGBB.
uint32_t At(const testx::Screenshot& s, int x, int y)
{
    const uint8_t* p = s.rgb.data() + (size_t(y) * s.width + x) * 3;
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

} // namespace

TEST(Screenshot, ReadsTheDrawnColoursAsConvertDoes)
{
    testx::XServer xserver;
    ASSERT_TRUE(xserver.Start("640x480x24")) << "Xvfb did not start";
    // A window of four colours whose channels all differ; the connection keeps the server up.
    Display* d = XOpenDisplay(xserver.Name().c_str());
    ASSERT_NE(d, nullptr);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    const ::Window w = XCreateWindow(d, DefaultRootWindow(d), 40, 30, 200, 100, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect, &attrs);
    XMapWindow(d, w);
    GC gc = XCreateGC(d, w, 0, nullptr);
    const uint32_t colours[4] = {0xC81E0A, 0x14A03C, 0x3250BE, 0xFEDC01};
    testx::Screenshot shot;
    bool drawn = false;
    // What is drawn before the window is mapped is lost: drawn again until the screen shows it.
    for (int i = 0; i < 50 && !drawn; ++i) {
        for (int k = 0; k < 4; ++k) {
            // TrueColor at depth 24: the pixel is the colour.
            XSetForeground(d, gc, colours[k]);
            XFillRectangle(d, w, gc, 50 * k, 0, 50, 100);
        }
        XSync(d, False);
        drawn = testx::TakeScreenshot(xserver.Display(), shot) && At(shot, 40 + 175, 30 + 50) == colours[3];
    }
    ASSERT_TRUE(drawn);
    EXPECT_EQ(shot.width, 640);
    EXPECT_EQ(shot.height, 480);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(At(shot, 40 + 50 * k, 30), colours[k]) << k;
        EXPECT_EQ(At(shot, 40 + 50 * k + 49, 30 + 99), colours[k]) << k;
    }
    EXPECT_EQ(At(shot, 39, 30), 0u) << "the black root left of the window";
    EXPECT_EQ(At(shot, 240, 129), 0u) << "and right of it";

    const std::string dump = testx::RunCapture("xwd -root -silent -display " + xserver.Name() + " 2>>\"${TMPDIR:-.}/tool-messages.log\"");
    testx::Screenshot mine, theirs;
    ASSERT_TRUE(testx::ParseXwd(dump, mine));
    ASSERT_TRUE(testx::ParsePpm(testx::RunCapture("xwd -root -silent -display " + xserver.Name() +
                                                  " 2>>\"${TMPDIR:-.}/tool-messages.log\" | /usr/bin/convert xwd:- ppm:- 2>>\"${TMPDIR:-.}/tool-messages.log\""),
                                theirs));
    EXPECT_EQ(mine.width, theirs.width);
    EXPECT_EQ(mine.height, theirs.height);
    EXPECT_TRUE(mine.rgb == theirs.rgb);

    // The same screen with its pixels' bytes most significant first (another server's order)
    // goes the general way, not the byte copy of Xvfb's usual order, and reads the same.
    {
        auto field = [&](int i) {
            const auto* p = reinterpret_cast<const unsigned char*>(dump.data()) + 4 * i;
            return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
        };
        ASSERT_EQ(field(7), 0u) << "Xvfb's own order is least significant first";
        ASSERT_EQ(field(11), 32u);
        std::string swapped = dump;
        swapped[7 * 4 + 3] = 1;
        const size_t start = size_t(field(0)) + size_t(field(19)) * 12;
        for (size_t at = start; at + 4 <= start + size_t(field(12)) * field(5); at += 4) {
            std::swap(swapped[at], swapped[at + 3]);
            std::swap(swapped[at + 1], swapped[at + 2]);
        }
        testx::Screenshot general;
        ASSERT_TRUE(testx::ParseXwd(swapped, general));
        EXPECT_TRUE(general.rgb == theirs.rgb);
    }

    // A dump cut short, or of another kind of screen, is refused rather than read as pixels.
    EXPECT_FALSE(testx::ParseXwd(dump.substr(0, dump.size() - 1), mine));
    std::string paletted = dump;
    paletted[13 * 4 + 3] = 3; // PseudoColor
    EXPECT_FALSE(testx::ParseXwd(paletted, mine));
    XFreeGC(d, gc);
    XCloseDisplay(d);
}
