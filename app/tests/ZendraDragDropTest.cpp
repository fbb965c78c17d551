// Two programs under one private X server, each with its own home: a photo dragged with xdotool
// from the first one's grid onto a folder row of the second one's tree moves there (both folders
// on one disk); let go over the second one's tool bar, where nothing would take it, it stays.
#include "ZendraProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using namespace testx;

bool WaitFor(const std::function<bool()>& done, int tenths = 60)
{
    for (int i = 0; i < tenths; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

std::vector<std::string> Windows(const XServer& xvfb)
{
    std::istringstream in(RunCapture("env DISPLAY=" + xvfb.Name() + " xdotool search --onlyvisible --name '^Zendra$' 2>>\"${TMPDIR:-.}/tool-messages.log\""));
    std::vector<std::string> ids;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            ids.push_back(line);
    return ids;
}

std::string At(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }

// The tree's selected row (the shown folder): the rows of the tree column lit in a light grey
// band over the tree's dark background. -1 when none is found.
int SelectedRowY(const XServer& xvfb, const zendratest::Geometry& g)
{
    Screenshot shot;
    if (!TakeScreenshot(xvfb.Display(), shot))
        return -1;
    const int x0 = g.x + 13 + 20, x1 = g.x + 13 + 260;
    int first = -1, last = -1;
    for (int y = g.y + 74 + 60; y < g.y + g.height - 60 && y < shot.height; ++y) {
        int lit = 0;
        for (int x = x0; x < x1 && x < shot.width; ++x) {
            const uint8_t* p = &shot.rgb[(size_t(y) * shot.width + x) * 3];
            lit += p[0] > 100 && std::abs(int(p[0]) - int(p[2])) < 24;
        }
        if (lit > (x1 - x0) / 2) {
            if (first < 0)
                first = y;
            last = y;
        } else if (first >= 0) {
            break;
        }
    }
    return first < 0 ? -1 : (first + last) / 2;
}

} // namespace

TEST(ZendraDragDrop, APhotoDraggedOntoTheOtherProgramsFolderRowMovesThere)
{
    XServer xvfb;
    ASSERT_TRUE(xvfb.Start("2200x1000x24")) << "Xvfb did not start";
    zendratest::Home homeA, homeB;
    const fs::path from = homeA.Pictures(), to = homeB.Pictures();
    ASSERT_EQ(std::system(("convert -size 320x240 xc:'#D02020' " + (from / "red.jpg").string()).c_str()), 0);

    Child a, b;
    int outA = -1, outB = -1;
    std::string output;
    ASSERT_TRUE(zendratest::StartOn(xvfb, a, outA, {}, &homeA));
    ASSERT_TRUE(ReadUntil(outA, " ms", std::chrono::seconds(60), output)) << output;
    ASSERT_TRUE(WaitFor([&] { return Windows(xvfb).size() == 1; }));
    const std::string idA = Windows(xvfb)[0];
    ASSERT_TRUE(zendratest::StartOn(xvfb, b, outB, {}, &homeB));
    ASSERT_TRUE(ReadUntil(outB, " ms", std::chrono::seconds(60), output)) << output;
    ASSERT_TRUE(WaitFor([&] { return Windows(xvfb).size() == 2; }));
    std::string idB;
    for (const std::string& id : Windows(xvfb))
        if (id != idA)
            idB = id;
    auto xdo = [&](const std::string& args) { zendratest::Xdo(xvfb, args); };
    // Side by side. A program still starting may place its window once more: placed again until
    // both stay where they were put.
    auto placed = [&] {
        const auto ga = zendratest::WindowGeometry(xvfb, idA), gb = zendratest::WindowGeometry(xvfb, idB);
        return ga.x == 0 && ga.width == 1080 && gb.x == 1110 && gb.width == 1080;
    };
    for (int round = 0; round < 10; ++round) {
        if (!placed()) {
            xdo("windowsize " + idA + " 1080 900 windowmove " + idA + " 0 0");
            xdo("windowsize " + idB + " 1080 900 windowmove " + idB + " 1110 0");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        if (placed())
            break;
    }
    ASSERT_TRUE(placed());
    const zendratest::Geometry ga = zendratest::WindowGeometry(xvfb, idA), gb = zendratest::WindowGeometry(xvfb, idB);

    // The first grid's cells: "..", "red" (the grid at (300, 70) of the page at (13, 74)).
    const int redX = ga.x + 13 + 300 + 110 + 55, redY = ga.y + 74 + 70 + 55;
    int rowY = -1;
    ASSERT_TRUE(WaitFor([&] { return (rowY = SelectedRowY(xvfb, gb)) > 0; })) << "the second tree's shown folder";
    const std::string row = At(gb.x + 13 + 120, rowY);
    const std::string tools = At(gb.x + gb.width - 60, gb.y + 74 + 20);

    // Let go over the tool bar: refused before the drop, nothing moves.
    // The screen while the drag is over the target, kept beside the test's files to look at.
    auto shot = [&](const std::string& name) {
        const char* tmp = std::getenv("TMPDIR");
        std::system(("xwd -root -silent -display " + xvfb.Name() + " | convert xwd:- '" + std::string(tmp ? tmp : "/tmp") +
                     "/zendra-dragdrop-" + name + ".png' 2>>\"${TMPDIR:-.}/tool-messages.log\"").c_str());
    };
    auto drag = [&](const std::string& onto, const std::string& name) {
        // No window manager: the first program gets the keyboard focus by hand, or it takes its
        // presses for those of an inactive window.
        xdo("windowfocus --sync " + idA);
        xdo("mousemove " + At(redX, redY) + " sleep 0.3 click 1 sleep 0.5 mousedown 1 sleep 0.2 mousemove " +
            At(redX + 10, redY + 10) + " sleep 0.3 mousemove " + At(redX + 300, redY) + " sleep 0.3 mousemove " + onto +
            " sleep 0.5 mousemove_relative 2 2 sleep 0.5");
        shot(name);
        EXPECT_TRUE(placed()) << name;
        xdo("mouseup 1 sleep 1");
    };
    drag(tools, "refused");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(fs::exists(from / "red.jpg"));
    EXPECT_FALSE(fs::exists(to / "red.jpg"));

    // Onto the row: moved from the first home's Pictures into the second's.
    drag(row, "row");
    EXPECT_TRUE(WaitFor([&] { return fs::exists(to / "red.jpg"); }, 100)) << "dropped on the row";
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(from / "red.jpg"); })) << "moved, not copied";

    a.Stop();
    b.Stop();
    close(outA);
    close(outB);
}
