// The album's lossless turn of a camera's portrait in the running program, under a private X
// server driven as a user does (the keys choose the photo, the grid's menu "Rotate right without
// loss"): the file on disk then shows the portrait turned right, as ImageMagick turns the
// photo it shows, its blocks are jpegtran's, no Orientation is left in its EXIF or XMP, and the
// grid's cell and the preview show it so at once. Photos that are no whole number of their blocks
// are named in the trim question with their blocks and the edges they lose.
#include "ZendraFailurePlaces.h"
#include "ZendraScreenLook.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using zendratest::Count;
using zendratest::Look;
using zendratest::LookIn;
using zendratest::Reported;
using zendratest::Texts;

std::string Bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Quote(const std::string& s)
{
    return testx::ShellQuoted(s);
}

bool Tool(const std::string& command)
{
    return testx::RunTool(command);
}

// Pixels that differ by more than 3 % between two pictures, as ImageMagick counts them; -1 when
// they cannot be compared (another size).
long Differing(const fs::path& a, const fs::path& b)
{
    return testx::PixelsDiffering(a.string(), b.string(), "3%");
}

// The grid's second cell (after ".."), window points.
constexpr int kCellX = 478, kCellY = 199;

class AlbumTurn : public ::testing::Test {
protected:
    zendratest::Session z;
    void Keys(const std::string& keys, double after = 0.5)
    {
        z.Xdo("windowfocus --sync " + z.id + " key --delay 150 " + keys + " sleep " + std::to_string(after));
    }
    // The grid's menu on the chosen photo, then Down until the entry is lit, then Enter.
    bool MenuEntry(const std::string& label)
    {
        z.Xdo("mousemove " + z.At(kCellX, kCellY) + " sleep 0.3 click 3 sleep 1.2");
        const std::string lit = "zendra: menu lit " + Reported(label) + "\n";
        for (int i = 0; i < 25; ++i) {
            const size_t before = Count(z.output, "zendra: menu lit ");
            Keys("Down", 0.2);
            if (!z.WaitLine("zendra: menu lit ", before + 1, 5))
                return false;
            if (z.output.rfind(lit) != std::string::npos && z.output.rfind(lit) == z.output.rfind("zendra: menu lit ")) {
                Keys("Return", 0.8);
                return true;
            }
        }
        return false;
    }
    // The middle of the photo's cell, clear of its caption.
    Look Cell() { return LookIn(Screen(), z.g.x + kCellX - 40, z.g.y + kCellY - 42, 80, 80); }
    testx::Screenshot Screen()
    {
        testx::Screenshot s;
        EXPECT_TRUE(testx::TakeScreenshot(z.xvfb.Display(), s));
        return s;
    }
};

} // namespace

TEST_F(AlbumTurn, RotateRightTurnsACameraPortraitAsItIsShown)
{
    // A Canon EOS 400D's photo (sky above, road below) as the camera writes a portrait: stored
    // landscape with Orientation 6, so it is shown with the sky on the right. Turned right, the
    // sky must come to the bottom. An organiser has copied the Orientation into the XMP, as
    // digiKam and Lightroom do, with the picture's sizes.
    z.readyLine = "zendra: presented";
    const fs::path pictures = z.home.Pictures();
    const fs::path photo = pictures / "storm.jpg", original = z.home.root / "original.jpg";
    ASSERT_TRUE(Tool("exiftool -q -o " + Quote(original.string()) + " -Orientation#=6 -XMP-tiff:Orientation#=6 "
                     "-XMP-tiff:ImageWidth=1920 -XMP-tiff:ImageHeight=1280 -XMP-dc:Title=Storm "
                     "/usr/share/backgrounds/mate/nature/Storm.jpg"));
    ASSERT_TRUE(Tool("cp " + Quote(original.string()) + " " + Quote(photo.string())));
    const std::string before = Bytes(photo);
    const Texts texts(zendratest::kEnglish);

    ASSERT_TRUE(z.Start({})) << z.output;
    // The keys: the folder tree, Enter hands them to the grid, Right chooses the photo.
    for (int i = 0; i < 30 && z.output.rfind("zendra: focus 100/1000/100/1000/19 ") == std::string::npos; ++i) {
        const size_t focus = Count(z.output, "zendra: focus ");
        Keys("Tab", 0.2);
        z.WaitLine("zendra: focus ", focus + 1, 5);
    }
    Keys("Return Right", 3.0);
    z.Shot("album-turn-portrait-before");
    const Look cellBefore = Cell();

    ASSERT_TRUE(MenuEntry(texts.Text(u"LLRR"))) << z.output;
    ASSERT_TRUE(z.WaitFor([&] { return Bytes(photo) != before; }, 30)) << z.output;
    z.Drain(3000);
    z.Shot("album-turn-portrait-after");
    const Look cellAfter = Cell();

    // The file: the shown picture turned right, no Orientation left, the blocks jpegtran's own
    // (standing the portrait up and turning it right is a half turn of the stored picture), the
    // embedded thumbnail turned with it.
    const fs::path work = z.home.root;
    EXPECT_EQ(testx::RunCapture("exiftool -s3 -n -IFD0:Orientation -ImageWidth -ImageHeight " + Quote(photo.string())),
              "1920\n1280\n");
    // The XMP's Orientation goes with the EXIF one, or viewers that read it would turn the
    // turned photo again; the rest of the XMP stays.
    EXPECT_EQ(testx::RunCapture("exiftool -a -s3 -n -XMP:Orientation -XMP:Title -XMP:ImageWidth -XMP:ImageHeight " +
                                Quote(photo.string())),
              "Storm\n1920\n1280\n");
    ASSERT_TRUE(Tool("convert " + Quote(original.string()) + " -auto-orient -rotate 90 " + Quote((work / "shown.png").string())));
    EXPECT_EQ(Differing(photo, work / "shown.png"), 0);
    ASSERT_TRUE(Tool("jpegtran -perfect -copy all -rotate 180 -outfile " + Quote((work / "blocks.jpg").string()) + " " +
                    Quote(original.string())));
    ASSERT_TRUE(Tool("convert " + Quote(photo.string()) + " " + Quote((work / "ours.ppm").string())));
    ASSERT_TRUE(Tool("convert " + Quote((work / "blocks.jpg").string()) + " " + Quote((work / "blocks.ppm").string())));
    EXPECT_TRUE(Bytes(work / "ours.ppm") == Bytes(work / "blocks.ppm")) << "the pixels of jpegtran's lossless turn";
    ASSERT_TRUE(Tool("sh -c " + Quote("exiftool -b -ThumbnailImage " + Quote(photo.string()) + " > " +
                                      Quote((work / "thumb.jpg").string()))));
    ASSERT_TRUE(Tool("sh -c " + Quote("exiftool -b -ThumbnailImage " + Quote(original.string()) + " > " +
                                      Quote((work / "thumb-before.jpg").string()))));
    // The thumbnail is stored as the picture: stood up (a quarter right), then turned right.
    ASSERT_TRUE(Tool("convert " + Quote((work / "thumb-before.jpg").string()) + " -rotate 90 -rotate 90 " +
                    Quote((work / "thumb-shown.png").string())));
    EXPECT_EQ(Differing(work / "thumb.jpg", work / "thumb-shown.png"), 0);

    // The grid's cell (the middle of the thumbnail, square): the road upright with the sky on
    // the right before; after, the road across with the sky below.
    EXPECT_GT(cellBefore.across, cellBefore.down * 1.5);
    EXPECT_GT(cellBefore.right, cellBefore.left + 30);
    EXPECT_GT(cellAfter.down, cellAfter.across * 1.5);
    EXPECT_GT(cellAfter.bottom, cellAfter.top + 30);

    // The preview (a double click) shows it so too: a landscape with the sky below.
    z.Xdo("mousemove " + z.At(kCellX, kCellY) + " sleep 0.3 click --repeat 2 --delay 120 1 sleep 3");
    z.Shot("album-turn-portrait-preview");
    const Look preview = LookIn(Screen(), z.g.x + z.g.width / 2 - 200, z.g.y + z.g.height / 2 - 180, 400, 400);
    EXPECT_GT(preview.down, preview.across * 1.5);
    EXPECT_GT(preview.bottom, preview.top + 30);
    Keys("Escape", 1.5);
    EXPECT_TRUE(z.Close()) << z.output;
}

namespace {

// A key's text with each %s and %d filled in, in order.
std::string Fill(const zendratest::Texts& texts, const char16_t* key, const std::vector<std::string>& values)
{
    std::string text = texts.Text(key);
    size_t from = 0;
    for (const std::string& v : values) {
        const size_t s = text.find("%s", from), d = text.find("%d", from);
        const size_t at = std::min(s, d);
        if (at == std::string::npos)
            return "(too many values for " + platform::Utf16ToUtf8(key) + ")";
        text.replace(at, 2, v);
        from = at + v.size();
    }
    return text;
}

} // namespace

// The trim question of a lossless turn right of photos whose sizes are no whole number of their
// JPEG blocks: each photo's line names its blocks as it is shown (8 x 8 unsubsampled, 16 x 16 for
// 4:2:0, 16 x 8 for 4:2:2, 8 x 16 for a 4:2:2 portrait stored on its side) and the pixels dropped
// at each edge of the photo as shown: the stored bottom rows of an upright photo at its bottom,
// of a portrait stored with Orientation 6 at its left, its stored right columns at its bottom.
// Before, one number stood for all, "up to" the most pixels of any photo. Yes turns them, each
// smaller by just those pixels.
TEST_F(AlbumTurn, TheTrimQuestionNamesEachPhotosBlocksAndTheEdgesItLoses)
{
    z.readyLine = "zendra: presented";
    const fs::path pictures = z.home.Pictures();
    struct Case {
        const char* name;
        int width, height; // stored
        const char* sampling;
        int orientation;
        int blockWidth, blockHeight; // as shown
        std::vector<std::pair<const char16_t*, int>> edges;
        const char* turned; // the stored size afterwards
    };
    const Case cases[] = {
        {"a-422.jpg", 720, 477, "2x1", 1, 16, 8, {{u"llrtrimBottom", 477 % 8}}, "472x720"},
        {"b-420.jpg", 1000, 750, "2x2", 1, 16, 16, {{u"llrtrimBottom", 750 % 16}}, "736x1000"},
        {"c-444.jpg", 1000, 750, "1x1", 1, 8, 8, {{u"llrtrimBottom", 750 % 8}}, "744x1000"},
        // Shown 750 x 1000; turned right from there is a half turn of the stored picture, which
        // moves both its right and its bottom edge.
        {"d-422-portrait.jpg", 1000, 750, "2x1", 6, 8, 16, {{u"llrtrimBottom", 1000 % 16}, {u"llrtrimLeft", 750 % 8}},
         "992x744"},
    };
    std::vector<std::string> before;
    for (const Case& c : cases) {
        const fs::path p = pictures / c.name;
        ASSERT_TRUE(Tool("convert -size " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                         " plasma:fractal -sampling-factor " + c.sampling + " -quality 90 " + Quote(p.string())));
        if (c.orientation != 1) {
            ASSERT_TRUE(Tool("exiftool -q -overwrite_original -Orientation#=" + std::to_string(c.orientation) + " " +
                             Quote(p.string())));
        }
        before.push_back(Bytes(p));
    }
    const zendratest::Texts texts(zendratest::kEnglish);

    ASSERT_TRUE(z.Start({})) << z.output;
    for (int i = 0; i < 30 && z.output.rfind("zendra: focus 100/1000/100/1000/19 ") == std::string::npos; ++i) {
        const size_t focus = Count(z.output, "zendra: focus ");
        Keys("Tab", 0.2);
        z.WaitLine("zendra: focus ", focus + 1, 5);
    }
    Keys("Return Right ctrl+a", 2.0);
    const size_t asked = Count(z.output, "zendra: asked ");
    ASSERT_TRUE(MenuEntry(texts.Text(u"LLRR"))) << z.output;
    ASSERT_TRUE(z.WaitLine("zendra: asked ", asked + 1, 30)) << z.output;
    ASSERT_TRUE(z.WaitUpAfter("zendra: asked ", 20)) << z.output;
    z.Shot("album-turn-trim-question");
    const std::string question = z.output.substr(z.output.rfind("zendra: asked "));
    for (const Case& c : cases) {
        std::string edges;
        for (const auto& [key, pixels] : c.edges)
            edges += (edges.empty() ? "" : ", ") + Fill(texts, key, {std::to_string(pixels)});
        const std::string line = Fill(texts, u"llrtrimPhoto",
                                      {c.name, std::to_string(c.blockWidth), std::to_string(c.blockHeight), edges});
        // The line ends where the next starts, or the question's own text goes on ("\n").
        const size_t at = question.find(line);
        EXPECT_TRUE(at != std::string::npos && (question[at + line.size()] == '\n' || question[at + line.size()] == '\\'))
            << line << "\n" << question;
    }
    Keys("y", 1.0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const fs::path p = pictures / cases[i].name;
        ASSERT_TRUE(z.WaitFor([&] { return Bytes(p) != before[i]; }, 30)) << cases[i].name << "\n" << z.output;
    }
    z.Drain(1500);
    EXPECT_TRUE(z.Close()) << z.output;
    for (const Case& c : cases) {
        const std::string p = Quote((pictures / c.name).string());
        EXPECT_EQ(testx::RunCapture("identify -format %wx%h " + p), c.turned) << c.name;
        EXPECT_EQ(testx::RunCapture("exiftool -s3 -Orientation " + p), "") << c.name;
    }
}
