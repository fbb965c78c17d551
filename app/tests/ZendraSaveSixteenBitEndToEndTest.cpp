// 16-bit photos saved as a user saves them, under a private X server driven by xdotool: a 16-bit
// PNG (written by libpng, with samples halfway between 8-bit levels) saved over itself through
// the save panel, and a 16-bit TIFF (written by libtiff) saved through "other formats" as a TIFF,
// come out with 16-bit samples (ImageMagick's depth), each as the original's within the steps
// of the linear working picture they pass through (an 8-bit file would be 128 levels off); an
// 8-bit PNG saved the same way stays 8-bit. The PNG tile, the layer panel's save and the album's
// rename to PNG keep 16 bits the same way.
#include "imaging/tests/Samples16Reference.h"
#include "platform/tests/ImageFileTestUtil.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace savesixteentest {

// The save panel's tiles, where Ctrl+S shows it (window points).
constexpr int kSaveBackTileX = 523, kSaveBackTileY = 200;
constexpr int kOtherTileX = 240, kOtherTileY = 410;
constexpr int kPngTileX = 411, kPngTileY = 407;
// The layer panel's save button.
constexpr int kLayerSaveX = 768, kLayerSaveY = 337;
// The album: the grid's first photo (after ".."); the rename dialog's type button, its menu's
// "PNG" and OK.
constexpr int kCellX = 478, kCellY = 199;
constexpr int kTypeButtonX = 618, kTypeButtonY = 280, kPngEntryX = 612, kPngEntryY = 342;
constexpr int kRenameOkX = 534, kRenameOkY = 365;

struct Session : zendratest::Session {
    void Key(const std::string& keys) { Xdo("windowfocus --sync " + id + " sleep 0.2 key " + keys); }
    bool OpenSavePanel()
    {
        const size_t shown = zendratest::Count(output, "zendra: save panel shown");
        Key("ctrl+s");
        return WaitLine("zendra: save panel shown", shown + 1, 30) && WaitUpAfter("zendra: save panel shown", 30);
    }
    // Ctrl+S, the panel's "Other formats" tile and the path typed; true once the file is there
    // and the program has closed.
    bool SaveThroughOtherFormatsAndClose(const fs::path& saved)
    {
        if (!OpenSavePanel())
            return false;
        const size_t questions = zendratest::Count(output, "zendra: asking for a path to save");
        Click(kOtherTileX, kOtherTileY, 0.5);
        if (!WaitLine("zendra: asking for a path to save", questions + 1, askSeconds))
            return false;
        Answer(saved.string());
        const bool there = WaitFor([&] { return fs::exists(saved); }, saveSeconds);
        Drain(1500);
        return Close() && there;
    }
};

// R, G, B samples, each halfway between two 8-bit levels (257 k + 128), from the middle tones up
// (k >= 48): a grey ramp in the top rows, colours below.
samples16::Samples Photo(int w, int h)
{
    samples16::Samples s;
    s.width = w, s.height = h, s.channels = 3;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int k[3] = {48 + (x * 7 + y * 3) % 206, 48 + (x * 5 + y * 11) % 206, 48 + (x * 13 + y) % 206};
            for (int c = 0; c < 3; ++c)
                s.v.push_back(uint16_t(257 * (y < 4 ? k[0] : k[c]) + 128));
        }
    return s;
}

samples16::Samples ReadTiff16(const std::string& path)
{
    samples16::Samples s;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return s;
    uint32_t w = 0, h = 0;
    uint16_t spp = 0, bps = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    if (bps == 16) {
        s.width = int(w), s.height = int(h), s.channels = spp;
        std::vector<uint16_t> row(size_t(TIFFScanlineSize(tif)) / 2);
        for (uint32_t y = 0; y < h; ++y) {
            if (TIFFReadScanline(tif, row.data(), y, 0) < 0)
                return TIFFClose(tif), samples16::Samples{};
            s.v.insert(s.v.end(), row.begin(), row.begin() + std::ptrdiff_t(size_t(w) * spp));
        }
    }
    TIFFClose(tif);
    return s;
}

// How far a sample may come back from the original: the working picture holds light in steps of
// 1/65536, and near sample s one step spans 1 / (65536 * dlinear/ds) samples; a colour's two
// changes of primaries each truncate (about a step and a half between them), grey's do not.
int Allowed(uint16_t sample, bool grey)
{
    const double a = sample / 65792.0;
    const double slope = 2.4 / 1.055 * std::pow((a + 0.055) / 1.055, 1.4) * 65536.0 / 65792.0;
    return int(std::ceil((grey ? 1.0 : 3.0) / slope)) + 1;
}

struct Difference {
    int worst = 0, over = 0;
};

Difference Compare(const samples16::Samples& original, const samples16::Samples& saved)
{
    Difference d;
    for (int y = 0; y < original.height; ++y)
        for (int x = 0; x < original.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = (size_t(y) * size_t(original.width) + size_t(x)) * 3 + size_t(c);
                const int off = std::abs(int(saved.v[i]) - int(original.v[i]));
                d.worst = std::max(d.worst, off);
                d.over += off > Allowed(original.v[i], y < 4);
            }
    return d;
}


TEST(ZendraSaveSixteenBitEndToEnd, A16BitPngSavedOverItselfKeepsItsSamples)
{
    Session z;
    const fs::path photo = z.home.root / "cups16.png";
    const samples16::Samples original = Photo(61, 37);
    ASSERT_TRUE(samples16::WritePng(photo.string(), original, 16));
    ASSERT_EQ(testutil::Output("identify -format %z " + testutil::Quote(photo.string())), "16");
    const auto written = fs::last_write_time(photo);

    ASSERT_TRUE(z.Start(photo, {{"ZENDRA_SAVE_TILE", "0"}})) << z.output;
    ASSERT_TRUE(z.OpenSavePanel()) << z.output;
    const size_t asked = zendratest::Count(z.output, "zendra: asked ");
    z.Click(kSaveBackTileX, kSaveBackTileY, 0.5);
    ASSERT_TRUE(z.WaitFor([&] { return zendratest::Count(z.output, "zendra: asked ") > asked; }, z.askSeconds))
        << z.output;
    ASSERT_TRUE(z.WaitUpAfter("zendra: asked ", 30)) << z.output; // it takes input as it fades in
    z.Key("y");
    ASSERT_TRUE(z.WaitFor([&] { return fs::last_write_time(photo) != written; }, z.saveSeconds)) << z.output;
    z.Drain(1500);
    EXPECT_TRUE(z.Close()) << z.output;

    EXPECT_EQ(testutil::Output("identify -format %z " + testutil::Quote(photo.string())), "16");
    const samples16::Samples saved = samples16::ReadPng(photo.string());
    ASSERT_EQ(saved.width, original.width);
    ASSERT_EQ(saved.height, original.height);
    ASSERT_EQ(saved.channels, 3); // opaque: no alpha, as the 8-bit writer decides
    const Difference d = Compare(original, saved);
    EXPECT_EQ(d.over, 0) << "worst " << d.worst;
}

TEST(ZendraSaveSixteenBitEndToEnd, A16BitTiffSavedAsTiffThroughOtherFormatsKeepsItsSamples)
{
    Session z;
    const fs::path photo = z.home.root / "scan16.tif", saved = z.home.root / "copy.tif";
    const samples16::Samples original = Photo(53, 29);
    ASSERT_TRUE(samples16::WriteTiff(photo.string(), original));

    ASSERT_TRUE(z.Start(photo, {{"ZENDRA_SAVE_TILE", "0"}})) << z.output;
    ASSERT_TRUE(z.SaveThroughOtherFormatsAndClose(saved)) << z.output;

    EXPECT_EQ(testutil::Output("identify -format %z " + testutil::Quote(saved.string())), "16");
    const samples16::Samples copy = ReadTiff16(saved.string());
    ASSERT_EQ(copy.width, original.width);
    ASSERT_EQ(copy.height, original.height);
    ASSERT_EQ(copy.channels, 3);
    const Difference d = Compare(original, copy);
    EXPECT_EQ(d.over, 0) << "worst " << d.worst;
}

TEST(ZendraSaveSixteenBitEndToEnd, An8BitPngSavedAsPngThroughOtherFormatsStays8Bit)
{
    Session z;
    const fs::path photo = z.home.root / "plain.png", saved = z.home.root / "plain-copy.png";
    ASSERT_TRUE(samples16::WritePng(photo.string(), Photo(31, 17), 8));

    ASSERT_TRUE(z.Start(photo, {{"ZENDRA_SAVE_TILE", "0"}})) << z.output;
    ASSERT_TRUE(z.SaveThroughOtherFormatsAndClose(saved)) << z.output;
    EXPECT_EQ(testutil::Output("identify -format %z " + testutil::Quote(saved.string())), "8");
}

// The other saves that write a PNG of the photo: the panel's PNG tile (the current layer) and the
// layer panel's save. Of a 16-bit PNG or TIFF each keeps 16-bit samples within the working
// picture's steps, as the save back does; of an 8-bit photo it stays 8-bit. Before, both
// dithered every photo to 8 bits.
TEST(ZendraSaveSixteenBitEndToEnd, ThePngTileAndTheLayerSaveKeepSixteenBits)
{
    struct Case {
        const char* what;
        const char* photo;
        int depth; // of the photo, and of the file saved
        bool layerButton;
    } cases[] = {
        {"PNG tile of a 16-bit PNG", "cups16.png", 16, false},
        {"layer save of a 16-bit TIFF", "scan16.tif", 16, true},
        {"layer save of an 8-bit PNG", "plain.png", 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session z;
        const fs::path photo = z.home.root / c.photo, saved = z.home.root / "saved.png";
        const samples16::Samples original = Photo(47, 23);
        ASSERT_TRUE(fs::path(c.photo).extension() == ".tif" ? samples16::WriteTiff(photo.string(), original)
                                                            : samples16::WritePng(photo.string(), original, c.depth));
        ASSERT_TRUE(z.Start(photo, {{"ZENDRA_SAVE_TILE", "0"}})) << z.output;
        if (c.layerButton) {
            z.Click(kLayerSaveX, kLayerSaveY, 0.5);
        } else {
            ASSERT_TRUE(z.OpenSavePanel()) << z.output;
            z.Click(kPngTileX, kPngTileY, 0.5);
        }
        ASSERT_TRUE(z.WaitLine("zendra: asking for a path to save", 1, z.askSeconds)) << z.output;
        z.Answer(saved.string());
        ASSERT_TRUE(z.WaitFor([&] { return fs::exists(saved); }, z.saveSeconds)) << z.output;
        z.Drain(1000);
        EXPECT_TRUE(z.Close()) << z.output;

        EXPECT_EQ(testutil::Output("identify -format %z " + testutil::Quote(saved.string())), std::to_string(c.depth));
        if (c.depth != 16)
            continue;
        const samples16::Samples copy = samples16::ReadPng(saved.string());
        ASSERT_EQ(copy.width, original.width);
        ASSERT_EQ(copy.height, original.height);
        ASSERT_EQ(copy.channels, 3); // the layer is opaque: no alpha
        const Difference d = Compare(original, copy);
        EXPECT_EQ(d.over, 0) << "worst " << d.worst;
    }
}

// The album's rename to another type (F2, the type button, PNG, OK) of a 16-bit TIFF writes a
// 16-bit PNG with the TIFF's samples, as a save through "other formats" does; before it wrote 8.
TEST(ZendraSaveSixteenBitEndToEnd, ARenameOfA16BitTiffToPngKeepsItsSamples)
{
    Session z;
    z.readyLine = "zendra: presented";
    const fs::path pictures = z.home.Pictures();
    const fs::path photo = pictures / "scan16.tif", converted = pictures / "scan16.png";
    const samples16::Samples original = Photo(53, 29);
    ASSERT_TRUE(samples16::WriteTiff(photo.string(), original));
    ASSERT_TRUE(z.Start({})) << z.output;
    z.Drain(1500);
    z.Click(kCellX, kCellY, 0.5);
    z.TakeWaiting();
    const size_t ups = zendratest::Count(z.output, zendratest::kDialogUp);
    z.Key("F2");
    ASSERT_TRUE(z.WaitLine(zendratest::kDialogUp, ups + 1, 30)) << z.output;
    z.Shot("rename-sixteen-bit");
    z.Click(kTypeButtonX, kTypeButtonY, 0.8);
    z.Click(kPngEntryX, kPngEntryY, 0.8);
    z.Click(kRenameOkX, kRenameOkY, 0.5);
    ASSERT_TRUE(z.WaitFor([&] { return fs::exists(converted); }, z.saveSeconds)) << z.output;
    z.Drain(1000);
    EXPECT_TRUE(z.Close()) << z.output;

    EXPECT_EQ(testutil::Output("identify -format %z " + testutil::Quote(converted.string())), "16");
    const samples16::Samples copy = samples16::ReadPng(converted.string());
    ASSERT_EQ(copy.width, original.width);
    ASSERT_EQ(copy.height, original.height);
    ASSERT_EQ(copy.channels, 3);
    const Difference d = Compare(original, copy);
    EXPECT_EQ(d.over, 0) << "worst " << d.worst;
}

} // namespace savesixteentest
