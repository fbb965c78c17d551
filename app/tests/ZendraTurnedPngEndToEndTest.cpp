// A PNG whose eXIf chunk holds an EXIF Orientation (as phones, editors and exiftool write it) is
// a photo to be shown turned, as the same JPEG is: opened from the command line it fills the tab
// turned, a save under another name and a save back hold the picture turned with no turn left in
// their metadata (exiftool), as ImageMagick turns the stored picture by the tag exiftool reads;
// a 16-bit one keeps its 16 bits. In the album the grid's cell, the preview and the editor tab
// opened from it show it turned. Before, every one of them showed the stored picture unturned,
// and a save back dropped the turn for good.
#include "ZendraFailurePlaces.h"
#include "ZendraScreenLook.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

using zendratest::Count;
using zendratest::Look;
using zendratest::LookIn;
using zendratest::Reported;

std::string Quote(const std::string& s)
{
    return testx::ShellQuoted(s);
}

bool Tool(const std::string& command)
{
    return testx::RunTool(command);
}

std::string Bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Pixels that differ by more than `fuzz` between two pictures, as ImageMagick counts them; -1
// when they cannot be compared (another size).
long Differing(const fs::path& a, const fs::path& b, const std::string& fuzz)
{
    return testx::PixelsDiffering(a.string(), b.string(), fuzz);
}

// The chunk that holds the EXIF, as exiftool walks the file: eXIf, not a text chunk.
bool ExifInChunk(const fs::path& png)
{
    const std::string walk = testx::RunCapture("exiftool -v3 " + Quote(png.string()) + " 2>&1");
    return walk.find("PNG eXIf") != std::string::npos && walk.find("Raw profile type exif") == std::string::npos;
}

// The picture the tag exiftool reads asks for, as ImageMagick turns the stored one (it does not
// read the eXIf chunk itself: the tag is named to it).
bool TurnedByTag(const fs::path& png, const fs::path& out, const std::string& more = "")
{
    const std::string tag = testx::RunCapture("exiftool -s3 -n -Orientation " + Quote(png.string()));
    const char* name = tag == "6\n" ? "RightTop" : tag == "8\n" ? "LeftBottom" : tag == "3\n" ? "BottomRight" : nullptr;
    return name && Tool("convert " + Quote(png.string()) + " -orient " + name + " -auto-orient " + more + " " +
                        Quote(out.string()));
}

struct TurnedPng {
    const char* what;
    int tag;
    const char* depth;
    const char* fuzz; // 8 bits of a 16-bit picture differ by up to 0.2 %
};

const TurnedPng kCases[] = {
    {"turned right", 6, "8", "1%"},
    {"turned left", 8, "8", "1%"},
    {"turned right, 16 bits", 6, "16", "0.05%"},
};

// The canvas strip's save back: "y" to the question, then the file replaced.
bool SaveBack(zendratest::Session& z, const fs::path& photo)
{
    const auto written = fs::last_write_time(photo);
    const size_t asked = Count(z.output, "zendra: asked ");
    z.Click(261, 93);
    if (!z.WaitFor([&] { return Count(z.output, "zendra: asked ") > asked; }, z.askSeconds) ||
        !z.WaitUpAfter("zendra: asked ", 30))
        return false;
    z.Xdo("windowfocus --sync " + z.id + " key y");
    const bool saved = z.WaitFor([&] { return fs::last_write_time(photo) != written; }, z.saveSeconds);
    z.Drain(1500);
    return saved;
}

} // namespace

TEST(ZendraTurnedPngEndToEnd, APngTurnedByItsExifOpensTurnedAndSavesSo)
{
    const fs::path source = "/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg";
    if (!fs::exists(source))
        GTEST_SKIP() << "the desktop's wallpapers are not installed";
    for (const TurnedPng& c : kCases) {
        SCOPED_TRACE(c.what);
        zendratest::Session z;
        const fs::path png = z.home.root / "photo.png", copy = z.home.root / "copy.png",
                       want = z.home.root / "want.png";
        // An odd size, wider than high as stored: turned, it is higher than wide.
        ASSERT_TRUE(Tool("convert " + Quote(source.string()) + " -resize 301x203! -depth " + c.depth + " " +
                         Quote(png.string())));
        ASSERT_TRUE(Tool("exiftool -q -overwrite_original -n -Orientation=" + std::to_string(c.tag) + " " +
                         Quote(png.string())));
        ASSERT_TRUE(ExifInChunk(png));
        ASSERT_TRUE(TurnedByTag(png, want, std::string("-depth ") + c.depth));
        ASSERT_EQ(testx::RunCapture("identify -format %wx%h " + Quote(want.string())), "203x301");

        ASSERT_TRUE(z.Start(png, {{"ZENDRA_SAVE_TILE", "105"}})) << z.output;
        EXPECT_GE(Count(z.output, "zendra: tab " + png.string() + " 203x301 "), 1u) << z.output;
        z.Shot(std::string("turned-png-") + std::to_string(c.tag) + "-" + c.depth);
        ASSERT_TRUE(z.Save(copy, 1)) << z.output;
        EXPECT_TRUE(z.Close()) << z.output;
        EXPECT_EQ(testx::RunCapture("identify -format '%wx%h %z' " + Quote(copy.string())),
                  std::string("203x301 ") + c.depth);
        EXPECT_EQ(Differing(want, copy, c.fuzz), 0) << "the copy is not the PNG turned by its tag";
        const std::string turn = testx::RunCapture("exiftool -s3 -n -Orientation " + Quote(copy.string()));
        EXPECT_TRUE(turn.empty() || turn == "1\n") << "no turn left to be done again: " << turn;

        // Saved back over itself: the file holds the picture turned, and says no turn is left.
        ASSERT_TRUE(z.Restart(png, {{"ZENDRA_SAVE_TILE", "102"}})) << z.output;
        ASSERT_TRUE(SaveBack(z, png)) << z.output;
        EXPECT_TRUE(z.Close()) << z.output;
        EXPECT_EQ(testx::RunCapture("identify -format '%wx%h %z' " + Quote(png.string())),
                  std::string("203x301 ") + c.depth);
        const std::string kept = testx::RunCapture("exiftool -s3 -n -Orientation " + Quote(png.string()));
        EXPECT_TRUE(kept.empty() || kept == "1\n") << "a turn left in the saved file turns it twice: " << kept;
        EXPECT_EQ(Differing(want, png, c.fuzz), 0) << "the saved back picture is not the PNG turned by its tag";
    }
}

namespace {

// The grid's second cell (after ".."), window points.
constexpr int kCellX = 478, kCellY = 199;

} // namespace

// A storm over a road (sky above, road below), made a PNG and tagged Orientation 6 as a phone
// tags a portrait: shown with the sky on the right, the road running down the screen.
TEST(ZendraTurnedPngEndToEnd, TheAlbumShowsAPngTurnedByItsExifInTheGridThePreviewAndTheEditor)
{
    const fs::path storm = "/usr/share/backgrounds/mate/nature/Storm.jpg";
    if (!fs::exists(storm))
        GTEST_SKIP() << "the desktop's wallpapers are not installed";
    zendratest::Session z;
    z.readyLine = "zendra: presented";
    const fs::path photo = z.home.Pictures() / "storm.png";
    ASSERT_TRUE(Tool("convert " + Quote(storm.string()) + " " + Quote(photo.string())));
    ASSERT_TRUE(Tool("exiftool -q -overwrite_original -n -Orientation=6 " + Quote(photo.string())));
    ASSERT_TRUE(ExifInChunk(photo));
    const std::string size = testx::RunCapture("identify -format %wx%h " + Quote(photo.string()));
    const size_t by = size.find('x');
    ASSERT_NE(by, std::string::npos);
    const std::string shown = size.substr(by + 1) + "x" + size.substr(0, by);
    const std::string before = Bytes(photo);
    const zendratest::Texts texts(zendratest::kEnglish);

    ASSERT_TRUE(z.Start({})) << z.output;
    auto keys = [&](const std::string& k, double after) {
        z.Xdo("windowfocus --sync " + z.id + " key --delay 150 " + k + " sleep " + std::to_string(after));
    };
    auto screen = [&] {
        testx::Screenshot s;
        EXPECT_TRUE(testx::TakeScreenshot(z.xvfb.Display(), s));
        return s;
    };
    // The keys: the folder tree, Enter hands them to the grid, Right chooses the photo.
    for (int i = 0; i < 30 && z.output.rfind("zendra: focus 100/1000/100/1000/19 ") == std::string::npos; ++i) {
        const size_t focus = Count(z.output, "zendra: focus ");
        keys("Tab", 0.2);
        z.WaitLine("zendra: focus ", focus + 1, 5);
    }
    keys("Return Right", 3.0);
    z.Shot("turned-png-grid");
    const Look cell = LookIn(screen(), z.g.x + kCellX - 40, z.g.y + kCellY - 42, 80, 80);
    EXPECT_GT(cell.across, cell.down * 1.5) << "the road runs down the cell";
    EXPECT_GT(cell.right, cell.left + 30) << "the sky is on the right";

    // The preview (a double click): the same.
    z.Xdo("mousemove " + z.At(kCellX, kCellY) + " sleep 0.3 click --repeat 2 --delay 120 1 sleep 3");
    z.Shot("turned-png-preview");
    const Look preview = LookIn(screen(), z.g.x + z.g.width / 2 - 150, z.g.y + z.g.height / 2 - 150, 300, 300);
    EXPECT_GT(preview.across, preview.down * 1.5) << "the road runs down the preview";
    EXPECT_GT(preview.right, preview.left + 30) << "the sky is on the right";
    keys("Escape", 1.5);

    // The grid's menu "Edit": the editor tab holds it turned.
    z.Xdo("mousemove " + z.At(kCellX, kCellY) + " sleep 0.3 click 3 sleep 1.2");
    const std::string lit = "zendra: menu lit " + Reported(texts.Text(u"AlbumEdit")) + "\n";
    bool found = false;
    for (int i = 0; i < 25 && !found; ++i) {
        const size_t lines = Count(z.output, "zendra: menu lit ");
        keys("Down", 0.2);
        ASSERT_TRUE(z.WaitLine("zendra: menu lit ", lines + 1, 5)) << z.output;
        found = z.output.rfind(lit) != std::string::npos && z.output.rfind(lit) == z.output.rfind("zendra: menu lit ");
    }
    ASSERT_TRUE(found) << z.output;
    keys("Return", 0.8);
    ASSERT_TRUE(z.WaitLine("zendra: tab " + photo.string() + " ", 1, z.shownSeconds)) << z.output;
    EXPECT_GE(Count(z.output, "zendra: tab " + photo.string() + " " + shown + " "), 1u) << z.output;
    z.Drain(2000);
    z.Shot("turned-png-editor");
    EXPECT_TRUE(z.Close()) << z.output;
    EXPECT_TRUE(Bytes(photo) == before) << "looking changes nothing";
}
