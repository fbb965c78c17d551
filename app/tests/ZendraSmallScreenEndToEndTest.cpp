// On a netbook's 1024 x 600 screen, with or without a panel taking its share, the window opens
// whole within what the desktop leaves free (its work area): its bottom edge with the page's
// lowest controls is on the screen, and the smallest size it asks the window manager for fits
// there too (a window manager keeps a window at least that size).
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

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

// On the same screen the album's grid is six columns wide: the last column's pictures are as wide
// as the others, none cut at the grid's right edge. Six green squares after the ".." cell, read
// off the screen: the first row's five green runs have one width.
TEST(ZendraSmallScreen, TheGridsLastColumnIsNotCut)
{
    zendratest::Session s;
    s.screen = "1024x600x24";
    s.readyLine = "zendra: presented";
    for (const char* name : {"a", "b", "c", "d", "e", "f"})
        ASSERT_EQ(std::system(("convert -size 400x400 xc:'#00FF00' '" + (s.home.Pictures() / (std::string(name) + ".png")).string() +
                               "'").c_str()),
                  0);
    ASSERT_TRUE(s.Start({})) << s.output;
    // The window opens maximised, filling the screen. The green runs across the middle of the first
    // row of pictures, as (start, width).
    auto runs = [&] {
        std::vector<std::pair<int, int>> found;
        testx::Screenshot shot;
        if (!testx::TakeScreenshot(s.xvfb.Display(), shot))
            return found;
        const int y = 200; // the first row of pictures
        for (int x = 0; x < shot.width; ++x) {
            const uint32_t p = zendratest::ShotPixel(shot, x, y);
            const bool green = (p >> 8 & 0xFF) > 120 && (p >> 16 & 0xFF) < 80 && (p & 0xFF) < 80;
            if (green && (found.empty() || found.back().first + found.back().second != x))
                found.push_back({x, 0});
            if (green)
                ++found.back().second;
        }
        return found;
    };
    std::vector<std::pair<int, int>> seen;
    // Once the thumbnails are in: the first four of one width.
    s.WaitFor(
        [&] {
            seen = runs();
            return seen.size() == 5 && seen.front().second >= 90 &&
                   std::all_of(seen.begin(), seen.begin() + 4, [&](const auto& r) { return r.second == seen.front().second; });
        },
        30);
    s.Shot("small-screen-grid");
    std::string told;
    for (const auto& [x, w] : seen)
        told += std::to_string(x) + "+" + std::to_string(w) + " ";
    ASSERT_EQ(seen.size(), 5u) << told;
    EXPECT_GT(seen.back().first, 850) << "the sixth column at the window's right: " << told;
    for (const auto& [x, w] : seen)
        EXPECT_EQ(w, seen.front().second) << "the picture at " << x << " is cut: " << told;
}
