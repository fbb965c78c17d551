// The album in the running program under a private X server, driven by xdotool: photos of the
// Pictures folder (user-dirs.dirs) show as thumbnails, not placeholders; the size button's choice
// is stored; Ctrl+C on a photo, a sub-folder entered by a double click, Ctrl+V pastes
// it there, a second Ctrl+V asks before replacing it (No keeps it); Delete moves it to the trash.
// A PNG named like a camera raw file gets the PNG badge once its thumbnail is read.
#include "ZendraProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using namespace testx;

// The grid at (300, 70) of the page at (13, 74); cells of 110 x 130 in the thumbnail view.
struct Grid {
    zendratest::Geometry g;
    int CellX(int index) const { return g.x + 13 + 300 + index * 110 + 55; }
    int CellY() const { return g.y + 74 + 70 + 55; }
};

std::string ReadText(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool WaitFor(const std::function<bool()>& done, int tenths = 60)
{
    for (int i = 0; i < tenths; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// The program on a private X server with a home of its own. The test lays out the photos in
// home.Pictures() and then calls Start, which waits for the window and finds the grid.
struct Album {
    XServer xvfb;
    zendratest::Home home;
    Child zendra;
    int out = -1;
    std::string output;
    Grid grid{};

    void Start()
    {
        ASSERT_TRUE(xvfb.Start()) << "Xvfb did not start";
        ASSERT_TRUE(zendratest::StartOn(xvfb, zendra, out, {}, &home));
        ASSERT_TRUE(ReadUntil(out, " ms", std::chrono::seconds(60), output)) << output;
        const std::string id = zendratest::FindWindow(xvfb);
        ASSERT_FALSE(id.empty());
        grid = Grid{zendratest::WindowGeometry(xvfb, id)};
    }
    ~Album()
    {
        zendra.Stop();
        if (out >= 0)
            close(out);
    }
};

} // namespace

TEST(ZendraAlbum, ThumbnailsViewSizeKeptCopyPasteWithTheQuestionAndTrash)
{
    Album album;
    const fs::path pictures = album.home.Pictures();
    fs::create_directories(pictures / "sub");
    // A red photo: its cell must show red once the loader has made its thumbnail.
    ASSERT_EQ(std::system(("convert -size 320x240 xc:'#D02020' " + (pictures / "red.jpg").string()).c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(album.Start());
    XServer& xvfb = album.xvfb;
    zendratest::Home& home = album.home;
    const Grid& grid = album.grid;
    int out = album.out;
    std::string& output = album.output;
    auto xdo = [&](const std::string& args) { zendratest::Xdo(xvfb, args); };
    auto at = [](int x, int y) { return std::to_string(x) + " " + std::to_string(y); };

    // Cells: "..", "sub", "red". The red cell shows the photo, not the grey placeholder.
    size_t red = 0;
    WaitFor([&] {
        Screenshot shot;
        if (!TakeScreenshot(xvfb.Display(), shot))
            return false;
        red = 0;
        for (int y = grid.CellY() - 40; y < grid.CellY() + 30; ++y)
            for (int x = grid.CellX(2) - 40; x < grid.CellX(2) + 40; ++x) {
                const size_t i = (size_t(y) * shot.width + x) * 3;
                red += shot.rgb[i] > 150 && shot.rgb[i + 1] < 80 && shot.rgb[i + 2] < 80;
            }
        return red > 1000;
    }, 100);
    EXPECT_GT(red, 1000u) << "the thumbnail of red.jpg";

    // The size button (the panel's lower right corner) cycles 3 -> 4 -> 2 -> 3, stored each time.
    const int panelRight = grid.g.x + grid.g.width - 13;
    const std::string sizeButton = at(panelRight - 17, grid.g.y + 74 + 52);
    const fs::path settings = home.root / "config" / "zendra" / "settings.txt";
    for (const char* want : {"\"ViewMode\"=dword:00000004", "\"ViewMode\"=dword:00000002", "\"ViewMode\"=dword:00000003"}) {
        xdo("mousemove " + sizeButton + " sleep 0.3 click 1 sleep 0.3");
        EXPECT_TRUE(WaitFor([&] { return ReadText(settings).find(want) != std::string::npos; })) << ReadText(settings);
    }

    // Ctrl+C on red.jpg, into "sub" (double click), Ctrl+V: the copy is there.
    xdo("mousemove " + at(grid.CellX(2), grid.CellY()) + " sleep 0.3 click 1 sleep 0.3 key ctrl+c");
    EXPECT_TRUE(ReadUntil(out, "copied 1 files", std::chrono::seconds(10), output)) << output;
    xdo("mousemove " + at(grid.CellX(1), grid.CellY()) + " sleep 0.3 click --repeat 2 --delay 80 1 sleep 1");
    xdo("mousemove " + at(grid.CellX(3), grid.CellY() + 200) + " sleep 0.2 click 1 sleep 0.2 key ctrl+v");
    EXPECT_TRUE(WaitFor([&] { return fs::exists(pictures / "sub" / "red.jpg"); })) << "pasted";
    const auto pastedTime = fs::last_write_time(pictures / "sub" / "red.jpg");

    // Again: the copied file is still on the clipboard and there in "sub": the program asks; No
    // keeps it as it was.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    std::string asked; // what the program says from the second paste on: the question comes up
    xdo("key ctrl+v");
    EXPECT_TRUE(ReadUntil(out, "zendra: dialog up", std::chrono::seconds(20), asked))
        << "a second paste of a copy asks\n"
        << output << asked;
    xdo("key n");
    EXPECT_TRUE(ReadUntil(out, "zendra: dialog down", std::chrono::seconds(20), asked)) << asked;
    output += asked;
    EXPECT_EQ(fs::last_write_time(pictures / "sub" / "red.jpg"), pastedTime);

    // Delete on the pasted copy (after ".." in "sub"): it goes to the trash, unasked.
    xdo("mousemove " + at(grid.CellX(1), grid.CellY()) + " sleep 0.3 click 1 sleep 0.3 key Delete");
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(pictures / "sub" / "red.jpg"); }));
    EXPECT_TRUE(fs::exists(home.root / "data" / "Trash" / "files" / "red.jpg"));
    EXPECT_NE(ReadText(home.root / "data" / "Trash" / "info" / "red.jpg.trashinfo").find("Path="), std::string::npos);

    // That the stored size comes back at the next start is the album page test's (the page reads
    // "ViewMode" when it is made).
}

// A camera photo saved as PNG, once as "a.png" and once named like a Canon raw file, "b.cr2": once
// the thumbnails are read, the badge before each name is the PNG's (what the bytes are), not the
// camera-raw badge the extension would give.
TEST(ZendraAlbum, TheTypeBadgeSaysWhatTheFilesBytesAre)
{
    Album album;
    const fs::path pictures = album.home.Pictures();
    fs::create_directories(pictures);
    // mate-backgrounds, a Canon photo
    ASSERT_EQ(std::system(("convert /usr/share/backgrounds/mate/nature/Storm.jpg -resize 480x320 '" +
                           (pictures / "a.png").string() + "'").c_str()), 0);
    fs::copy_file(pictures / "a.png", pictures / "b.cr2");
    ASSERT_NO_FATAL_FAILURE(album.Start());
    const Grid& grid = album.grid;

    // Cells: "..", "a", "b". A cell's badge: the 20 columns from the first bright pixel of its
    // caption line (the badge comes first, the name after it), as red, green and blue levels.
    Screenshot shot;
    auto badge = [&](int index) {
        const int top = grid.CellY() - 55 + 112, left = grid.CellX(index) - 55; // below the thumbnail
        int x0 = -1;
        for (int x = left; x < left + 110 && x0 < 0; ++x)
            for (int y = top; y < top + 16 && x0 < 0; ++y) {
                const uint8_t* p = &shot.rgb[(size_t(y) * shot.width + x) * 3];
                if (std::max({p[0], p[1], p[2]}) > 90)
                    x0 = x;
            }
        std::vector<int> block;
        for (int y = top; x0 >= 0 && y < top + 16; ++y)
            for (int x = x0; x < x0 + 20; ++x)
                for (int c = 0; c < 3; ++c)
                    block.push_back(shot.rgb[(size_t(y) * shot.width + x) * 3 + c]);
        return block;
    };
    // The blend over the cell's background may differ by a level or two.
    auto alike = [](const std::vector<int>& a, const std::vector<int>& b) {
        if (a.empty() || a.size() != b.size())
            return false;
        long sum = 0;
        for (size_t i = 0; i < a.size(); ++i)
            sum += std::abs(a[i] - b[i]);
        return sum <= long(a.size()) * 2;
    };
    EXPECT_TRUE(WaitFor([&] { return TakeScreenshot(album.xvfb.Display(), shot) && alike(badge(1), badge(2)); }, 150))
        << "b.cr2 shows the badge a.png shows";
}
