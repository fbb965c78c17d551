// The tests' screenshots read from xwd's dump: the colours drawn on a private X server, and the
// whole screen as ImageMagick's convert decodes the same dump.
#include "platform/tests/TestXServer.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <string>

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

    // A dump cut short, or of another kind of screen, is refused rather than read as pixels.
    EXPECT_FALSE(testx::ParseXwd(dump.substr(0, dump.size() - 1), mine));
    std::string paletted = dump;
    paletted[13 * 4 + 3] = 3; // PseudoColor
    EXPECT_FALSE(testx::ParseXwd(paletted, mine));
    XFreeGC(d, gc);
    XCloseDisplay(d);
}
