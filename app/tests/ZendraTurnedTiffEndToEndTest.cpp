// A TIFF whose Orientation tag says its rows are stored turned (as scanners and cameras write
// them, and as exiftool leaves a photo it turns) opened from the command line and saved through
// the canvas strip's save: the tab holds the picture turned by the tag, and the saved file is
// what ImageMagick's -auto-orient makes of the TIFF, not its rows mirrored or flipped; a 16-bit
// one keeps its 16-bit levels, as the same TIFF stored upright does.
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string Quote(const std::string& s)
{
    return testx::ShellQuoted(s);
}

bool Tool(const std::string& command)
{
    return testx::RunTool(command);
}

// Pixels that differ by more than 2 % between two pictures, as ImageMagick counts them; -1 when
// they cannot be compared (another size).
long Differing(const fs::path& a, const fs::path& b)
{
    return testx::PixelsDiffering(a.string(), b.string(), "2%");
}

struct TurnedCase {
    const char* what;
    const char* orient; // ImageMagick's name of the tag's value
    int tag;
    const char* more;   // how the TIFF is stored
};

const TurnedCase kCases[] = {
    {"turned right", "RightTop", 6, "-depth 8 -compress LZW"},
    {"turned left", "LeftBottom", 8, "-depth 8 -compress Zip -define tiff:rows-per-strip=7"},
    {"transposed", "LeftTop", 5, "-depth 8 -compress None"},
    {"turned right, 16 bits", "RightTop", 6, "-depth 16 -compress Zip"},
};

} // namespace

TEST(ZendraTurnedTiffEndToEnd, ATiffStoredTurnedOpensAndSavesAsImageMagickTurnsIt)
{
    const fs::path source = "/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg";
    if (!fs::exists(source))
        GTEST_SKIP() << "the desktop's wallpapers are not installed";
    for (const TurnedCase& c : kCases) {
        SCOPED_TRACE(c.what);
        zendratest::Session z;
        const fs::path tif = z.home.root / "scan.tif", saved = z.home.root / "saved.png",
                       want = z.home.root / "want.png";
        // An odd size, wider than high as stored: turned, it is higher than wide.
        ASSERT_TRUE(Tool("convert " + Quote(source.string()) + " -resize 301x203! " + c.more + " -orient " + c.orient +
                         " " + Quote(tif.string())));
        ASSERT_EQ(testx::RunCapture("exiftool -s -s -s -n -Orientation " + Quote(tif.string())),
                  std::to_string(c.tag) + "\n");
        ASSERT_TRUE(Tool("convert " + Quote(tif.string()) + " -auto-orient -depth 8 " + Quote(want.string())));

        ASSERT_TRUE(z.Start(tif)) << z.output;
        EXPECT_GE(zendratest::Count(z.output, "zendra: tab " + tif.string() + " 203x301 "), 1u) << z.output;
        z.Shot(std::string("turned-tiff-") + c.orient);
        ASSERT_TRUE(z.Save(saved, 1)) << z.output;
        EXPECT_TRUE(z.Close()) << z.output;
        EXPECT_EQ(testx::RunCapture("identify -format %wx%h " + Quote(saved.string())), "203x301");
        EXPECT_EQ(Differing(want, saved), 0) << "the saved picture is not the TIFF turned by its tag";
    }
}

TEST(ZendraTurnedTiffEndToEnd, ASixteenBitTiffStoredTurnedKeepsItsLevels)
{
    zendratest::Session z;
    const fs::path tif = z.home.root / "scan16.tif", saved = z.home.root / "saved16.tif",
                   want = z.home.root / "want16.tif";
    // 203 rows of a gradient, each its own 16-bit level; 8 bits would keep about 50 of them.
    ASSERT_TRUE(Tool("convert -size 301x203 gradient:'#102030-#405060' -depth 16 -orient RightTop " + Quote(tif.string())));
    ASSERT_TRUE(Tool("convert " + Quote(tif.string()) + " -auto-orient " + Quote(want.string())));
    const std::string levels = testx::RunCapture("identify -format %k " + Quote(want.string()));
    ASSERT_EQ(levels, "203");

    ASSERT_TRUE(z.Start(tif)) << z.output;
    EXPECT_GE(zendratest::Count(z.output, "zendra: tab " + tif.string() + " 203x301 "), 1u) << z.output;
    ASSERT_TRUE(z.Save(saved, 1)) << z.output;
    EXPECT_TRUE(z.Close()) << z.output;
    EXPECT_EQ(testx::RunCapture("identify -format '%wx%h %z %k' " + Quote(saved.string())), "203x301 16 " + levels);
    const std::string differ = testx::RunCapture("compare -metric AE -fuzz 0.05% " + Quote(want.string()) + " " +
                                                 Quote(saved.string()) + " null: 2>&1");
    EXPECT_EQ(differ, "0") << "pixels off by more than 0.05 %";
}
