// On a netbook's 1024 x 600 screen, with or without a panel taking its share, the window opens
// whole within what the desktop leaves free (its work area): its bottom edge with the page's
// lowest controls is on the screen, and the smallest size it asks the window manager for fits
// there too (a window manager keeps a window at least that size).
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <thread>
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

// The typed-path question (here the album menu's "Projekt öffnen...", in German) shows a usual
// path whole on a 1024 x 600 screen as on a 1280 x 800 one: the field scrolls only a path longer
// than it is (it then shows the path's end against its right edge), so room left after the typed
// path means its start shows too. The question stays inside the window.
TEST(ZendraSmallScreen, ThePathQuestionShowsAUsualPathWhole)
{
    const std::string path = "/home/anna/Bilder/Urlaub 2024 Italien/Toskana/IMG_20240612_153012.jpg";
    for (const char* screen : {"1024x600x24", "1280x800x24"}) {
        SCOPED_TRACE(screen);
        zendratest::Session z;
        z.screen = screen;
        z.yesKey = "j";
        z.readyLine = "zendra: presented"; // the album alone
        ASSERT_TRUE(z.Start({}, {{"LANG", "de_DE.UTF-8"}})) << z.output;
        z.Drain(1500);
        z.Xdo("windowfocus --sync " + z.id + " key F10 sleep 0.8");
        for (int i = 0; i < 20 && z.output.find("zendra: menu lit Projekt ") == std::string::npos; ++i) {
            const size_t lit = zendratest::Count(z.output, "zendra: menu lit ");
            z.Xdo("key Down");
            z.WaitLine("zendra: menu lit ", lit + 1, 5);
        }
        ASSERT_NE(z.output.find("zendra: menu lit Projekt "), std::string::npos) << z.output;
        const size_t asked = zendratest::Count(z.output, "zendra: asking for a path\n");
        z.Xdo("key Return");
        ASSERT_TRUE(z.WaitLine("zendra: asking for a path\n", asked + 1, 20)) << z.output;
        ASSERT_TRUE(z.WaitTextQuestion(20)) << z.output;
        z.Xdo("type --delay 10 '" + path + "'");
        // Tab to OK and back: the field's rectangle comes with the keys.
        const size_t focus = zendratest::Count(z.output, "zendra: focus ");
        z.Xdo("key Tab sleep 0.3 key shift+Tab");
        ASSERT_TRUE(z.WaitLine("zendra: focus ", focus + 2, 10)) << z.output;
        std::this_thread::sleep_for(std::chrono::milliseconds(800)); // the ring settles
        const size_t at = z.output.rfind("zendra: focus ");
        int l = 0, t = 0, r = 0, b = 0;
        ASSERT_EQ(std::sscanf(z.output.c_str() + z.output.find(" at ", at) + 4, "%d,%d,%d,%d", &l, &t, &r, &b), 4);
        z.Shot(std::string("path-question-") + screen);
        EXPECT_GE(l, 0);
        EXPECT_LE(r, z.g.width) << "the question inside the window";
        testx::Screenshot shot;
        ASSERT_TRUE(testx::TakeScreenshot(z.xvfb.Display(), shot));
        // The field's own face, at its right end, and the last column holding the text's ink.
        const int mid = (t + b) / 2;
        const uint32_t face = zendratest::ShotPixel(shot, z.g.x + r - 3, z.g.y + mid);
        int lastInk = -1;
        for (int x = l + 2; x < r - 2; ++x)
            for (int y = t + 3; y < b - 3; ++y) {
                const uint32_t p = zendratest::ShotPixel(shot, z.g.x + x, z.g.y + y);
                int d = 0;
                for (int s : {0, 8, 16})
                    d = std::max(d, std::abs(int(p >> s & 0xFF) - int(face >> s & 0xFF)));
                if (d > 60)
                    lastInk = x;
            }
        EXPECT_GT(lastInk, l + 100) << "the typed path is in the field";
        EXPECT_LT(lastInk, r - 20) << "the path reaches the field's end (" << l << " to " << r << "): its start is hidden";
        z.Xdo("key Escape");
        EXPECT_TRUE(z.Close()) << z.output;
    }
}
