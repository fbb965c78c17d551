// On a netbook's 1024 x 600 screen, with or without a panel taking its share, the window opens
// whole within what the desktop leaves free (its work area): its bottom edge with the page's
// lowest controls is on the screen, and the smallest size it asks the window manager for fits
// there too (a window manager keeps a window at least that size).
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace fs = std::filesystem;

namespace {

// The smallest size the window asks for (WM_NORMAL_HINTS), -1 x -1 when it asks none.
void MinimumAsked(const zendratest::Session& s, int& width, int& height)
{
    width = height = -1;
    const std::string hints =
        testx::RunCapture("env DISPLAY=" + s.xvfb.Name() + " xprop -id " + s.id + " WM_NORMAL_HINTS 2>&1");
    const size_t at = hints.find("minimum size:");
    if (at != std::string::npos)
        std::sscanf(hints.c_str() + at, "minimum size: %d by %d", &width, &height);
}

} // namespace

TEST(ZendraSmallScreen, TheWindowFitsTheWorkAreaOfA1024x600Screen)
{
    struct Case {
        const char* why;
        int panel; // the height a bottom panel takes from the screen (announced as the work area)
    };
    const Case cases[] = {{"the whole screen free", 0}, {"a 32-pixel panel at the bottom", 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        zendratest::Session s;
        s.screen = "1024x600x24";
        const int workBottom = 600 - c.panel;
        if (c.panel > 0)
            s.beforeProgram = [&] {
                // What a desktop's window manager announces for its panel.
                std::system(("env DISPLAY=" + s.xvfb.Name() + " xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA '0, 0, 1024, " +
                             std::to_string(workBottom) + "' >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1")
                                .c_str());
            };
        const fs::path photo = s.home.Pictures() / "photo.png";
        ASSERT_EQ(std::system(("convert -size 640x480 xc:'#3060C0' '" + photo.string() + "'").c_str()), 0);
        ASSERT_TRUE(s.Start(photo)) << s.output;
        s.Shot(std::string("small-screen-") + std::to_string(c.panel));
        std::printf("window %d,%d %dx%d\n", s.g.x, s.g.y, s.g.width, s.g.height);
        EXPECT_GE(s.g.x, 0);
        EXPECT_GE(s.g.y, 0);
        EXPECT_LE(s.g.x + s.g.width, 1024) << "the right edge is on the screen";
        EXPECT_LE(s.g.y + s.g.height, workBottom) << "the bottom edge is above the panel";
        // Still the program's smallest page width: nothing narrower than the screen needs.
        EXPECT_GE(s.g.width, 980);
        int minWidth = 0, minHeight = 0;
        MinimumAsked(s, minWidth, minHeight);
        EXPECT_GT(minWidth, 0) << "a smallest size is asked";
        EXPECT_LE(minWidth, 1024);
        EXPECT_LE(minHeight, workBottom) << "a window manager could not fit the smallest size asked";
        EXPECT_TRUE(s.Close()) << s.output;
    }
}
