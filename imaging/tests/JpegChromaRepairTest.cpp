// Opening a JPEG gives libjpeg's own decode of it, converted to the working space as the open
// converts every picture: libjpeg smooths subsampled chroma, and full-resolution chroma has
// nothing to rebuild, so the chroma repair leaves both alone. It rebuilds chroma only where
// libjpeg left it repeated over pairs of pixels, and only along those axes; there the result is
// checked against a model of the repair written here from its description (the counted Cb
// steps of more than 2 against a tenth of the pixel count, the truncated means of the grid
// neighbours).
#include "imaging/ColourProfile.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/JpegChroma.h"
#include "imaging/tests/LibjpegReference.h"
#include "raster/RasterJPG.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <array>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testutil::RgbPicture;
using testutil::Ycc;
using testutil::YccOf;

namespace {

// The repair as described, along the axes asked for: Y, Cb, Cr of every pixel; a grid pixel
// (even x below width - 2 when repairing across, even y below height - 2 when repairing down,
// any position along an axis not repaired) counts when its Cb differs by more than 2 from its
// right neighbour's (across) or the lower one's (down); under a tenth of the pixel count the
// pixels between grid pixels take the truncated mean chroma of the two (or, across and down,
// four) grid pixels around them. Returns each pixel's Y, Cb, Cr after it.
std::vector<Ycc> ModelRepair(const RgbPicture& p, bool across, bool down, bool& repaired)
{
    const int w = p.w, h = p.h;
    std::vector<Ycc> v;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v.push_back(YccOf(p.At(x, y)[0], p.At(x, y)[1], p.At(x, y)[2]));
    auto at = [&](int x, int y) -> Ycc& { return v[size_t(y) * size_t(w) + size_t(x)]; };
    int64_t steps = 0;
    for (int y = 0; y < (down ? h - 2 : h); y += down ? 2 : 1)
        for (int x = 0; x < (across ? w - 2 : w); x += across ? 2 : 1)
            steps += (across && std::abs(at(x, y).cb - at(x + 1, y).cb) > 2) ||
                     (down && std::abs(at(x, y).cb - at(x, y + 1).cb) > 2);
    repaired = (across || down) && steps < int64_t(w) * h / 10;
    if (!repaired)
        return v;
    const std::vector<Ycc> grid = v; // the means read the pixels as decoded
    auto g = [&](int x, int y) { return grid[size_t(y) * size_t(w) + size_t(x)]; };
    auto mean = [&](Ycc& out, std::initializer_list<Ycc> from) {
        int cb = 0, cr = 0;
        for (const Ycc& c : from)
            cb += c.cb, cr += c.cr;
        out.cb = cb / int(from.size()), out.cr = cr / int(from.size());
    };
    if (across && down) {
        for (int y = 0; y < h - 2; y += 2)
            for (int x = 0; x < w - 2; x += 2) {
                mean(at(x + 1, y), {g(x, y), g(x + 2, y)});
                mean(at(x, y + 1), {g(x, y), g(x, y + 2)});
                mean(at(x + 1, y + 1), {g(x, y), g(x + 2, y), g(x, y + 2), g(x + 2, y + 2)});
            }
    } else if (across) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w - 2; x += 2)
                mean(at(x + 1, y), {g(x, y), g(x + 2, y)});
    } else {
        for (int y = 0; y < h - 2; y += 2)
            for (int x = 0; x < w; ++x)
                mean(at(x, y + 1), {g(x, y), g(x, y + 2)});
    }
    return v;
}

// Whether Y, Cb, Cr name a colour inside the RGB cube (the conversion back clips none).
bool InsideRgb(const Ycc& c)
{
    const int r = c.y + ((1437 * c.cr - 183936) >> 10), b = c.y + ((1812 * c.cb - 231936) >> 10),
              g = c.y - ((731 * c.cr + 352 * c.cb - 138624) >> 10);
    return r >= 0 && r <= 255 && g >= 0 && g <= 255 && b >= 0 && b <= 255;
}

ImageBuffer8 Bgra(const RgbPicture& p)
{
    ImageBuffer8 image{};
    EXPECT_TRUE(AllocImage8(image, p.w, p.h));
    for (uint32_t i = 0; image.data && i < image.pixelCount; ++i) {
        const uint8_t* s = p.rgb.data() + size_t(i) * 3;
        const uint8_t px[4] = {s[2], s[1], s[0], 255};
        std::memcpy(image.data + size_t(i) * 4, px, 4);
    }
    return image;
}

RgbPicture Rgb(const ImageBuffer8& image)
{
    RgbPicture p;
    p.w = image.width, p.h = image.height;
    for (uint32_t i = 0; i < image.pixelCount; ++i)
        for (int c = 2; c >= 0; --c)
            p.rgb.push_back(image.data[size_t(i) * 4 + size_t(c)]);
    return p;
}

// The 8-bit Adobe RGB level whose linear light is nearest v.
uint8_t AdobeLevel(uint16_t v)
{
    const uint16_t* at = std::lower_bound(AdobeDecodeTable, AdobeDecodeTable + 256, v);
    if (at == AdobeDecodeTable + 256)
        return 255;
    if (at != AdobeDecodeTable && v - at[-1] < *at - v)
        --at;
    return uint8_t(at - AdobeDecodeTable);
}

// A document's one layer back in 8-bit R, G, B, by the inverse of the conversion it was opened
// with: the plain conversion for sRGB numbers, the Adobe RGB curve alone for Adobe RGB ones.
RgbPicture DocumentPicture(const CZDDoc& doc, bool adobe)
{
    RgbPicture out;
    ImageBuffer8 eight{};
    if (doc.LayerCount() != 1 || !ConvertImage16To8(doc.layers[0]->pixels, eight))
        return out;
    out.w = eight.width, out.h = eight.height;
    const uint16_t* linear = doc.layers[0]->pixels.data;
    for (uint32_t i = 0; i < eight.pixelCount; ++i)
        for (int c = 2; c >= 0; --c)
            out.rgb.push_back(adobe ? AdobeLevel(linear[size_t(i) * 4 + size_t(c)]) : eight.data[i * 4 + size_t(c)]);
    FreeImageBuffer(eight);
    return out;
}

// The picture turned upright as an EXIF orientation says.
RgbPicture Upright(const RgbPicture& p, int orientation)
{
    if (orientation < 2 || orientation > 8)
        return p;
    const bool quarter = orientation >= 5;
    RgbPicture out;
    out.w = quarter ? p.h : p.w, out.h = quarter ? p.w : p.h;
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
            case 2: sx = p.w - 1 - x; break;
            case 3: sx = p.w - 1 - x, sy = p.h - 1 - y; break;
            case 4: sy = p.h - 1 - y; break;
            case 5: sx = y, sy = x; break;
            case 6: sx = y, sy = p.h - 1 - x; break;
            case 7: sx = p.w - 1 - y, sy = p.h - 1 - x; break;
            case 8: sx = p.w - 1 - y, sy = x; break;
            }
            const uint8_t* s = p.At(sx, sy);
            out.rgb.insert(out.rgb.end(), s, s + 3);
        }
    return out;
}

struct Comparison {
    int lumaOff = 0;        // pixels whose luma differs from libjpeg's
    int maxLuma = 0;        // the largest luma difference
    int keptOff = 0;        // pixels the repair leaves whose bytes differ from libjpeg's
    int rebuilt = 0;        // pixels given new chroma that the RGB cube holds
    int maxChroma = 0;      // the largest Cb or Cr difference from the model there
    double meanChroma = 0;  // the mean of those differences
    bool repaired = false;  // the model repairs this picture
};

// The opened picture against libjpeg's decode and the model of the repair along the axes.
Comparison Compare(const RgbPicture& decoded, const RgbPicture& opened, ChromaAxes axes)
{
    Comparison c;
    const std::vector<Ycc> model = ModelRepair(decoded, axes.across, axes.down, c.repaired);
    int64_t chromaSum = 0;
    for (int y = 0; y < decoded.h; ++y)
        for (int x = 0; x < decoded.w; ++x) {
            const uint8_t *d = decoded.At(x, y), *o = opened.At(x, y);
            const Ycc want = model[size_t(y) * size_t(decoded.w) + size_t(x)], own = YccOf(d[0], d[1], d[2]);
            const Ycc got = YccOf(o[0], o[1], o[2]);
            const int luma = std::abs(got.y - own.y);
            c.lumaOff += luma != 0;
            c.maxLuma = std::max(c.maxLuma, luma);
            if (want.cb == own.cb && want.cr == own.cr) {
                c.keptOff += d[0] != o[0] || d[1] != o[1] || d[2] != o[2];
            } else if (InsideRgb(want)) {
                const int off = std::max(std::abs(got.cb - want.cb), std::abs(got.cr - want.cr));
                ++c.rebuilt;
                c.maxChroma = std::max(c.maxChroma, off);
                chromaSum += std::abs(got.cb - want.cb) + std::abs(got.cr - want.cr);
            }
        }
    c.meanChroma = c.rebuilt ? double(chromaSum) / (2.0 * c.rebuilt) : 0;
    return c;
}

void ExpectOnlyChromaRebuilt(const Comparison& c)
{
    EXPECT_EQ(c.maxLuma, 0) << c.lumaOff << " pixels with another luma";
    EXPECT_EQ(c.keptOff, 0) << "pixels whose chroma stays keep libjpeg's bytes";
    // The conversion back to R, G, B truncates, and the luma is then put right: a level or two.
    EXPECT_LE(c.maxChroma, 2);
    EXPECT_LT(c.meanChroma, 0.75);
}

// Root mean square of the channel differences of two pictures of one size.
double Rms(const RgbPicture& a, const RgbPicture& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i)
        sum += (double(a.rgb[i]) - b.rgb[i]) * (double(a.rgb[i]) - b.rgb[i]);
    return std::sqrt(sum / double(a.rgb.size()));
}

class JpegChromaRepair : public ::testing::Test {
protected:
    void SetUp() override
    {
        BuildGammaTables();
        folder = fs::temp_directory_path() / ("zd-chroma-" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // What the file opens as against libjpeg's own decode of it, turned upright as its EXIF
    // says and converted as the open converts: through the file's profile when it has one, else
    // by the EXIF colour space. Where repeated names axes, the decode is first put through the
    // model of the repair along them.
    struct Opened {
        bool exact = false;       // the document holds the reference conversion, value for value
        int maxLevels = 0;        // the largest difference from libjpeg's decode, in 8-bit levels
        bool profiled = false;
        Comparison repair;        // only where axes were given
    };
    Opened Open(const fs::path& file, ChromaAxes repeated = {})
    {
        Opened result;
        RgbPicture decoded;
        EXPECT_TRUE(testutil::ReadLibjpegFile(file.string(), decoded)) << file;
        ImageInfo info;
        info.ReadFile(file.u16string().c_str());
        decoded = Upright(decoded, info.orientation);
        CZDDoc doc;
        EXPECT_EQ(doc.OpenImage(file.u16string()), 1) << file;
        if (doc.LayerCount() != 1)
            return result;
        const ImageBuffer16& got = doc.layers[0]->pixels;
        if (got.width != decoded.w || got.height != decoded.h) {
            ADD_FAILURE() << file << ": opened " << got.width << "x" << got.height << ", libjpeg " << decoded.w << "x"
                          << decoded.h;
            return result;
        }
        const std::unique_ptr<ProfileToWorking> profile = ProfileToWorking::ForPhoto(info);
        ImageBuffer8 eight = Bgra(decoded);
        result.profiled = profile && profile->Describes(eight);
        const bool adobe = !result.profiled && PhotoNumbersMode(info) == kConvertAdobe;
        if (repeated.Any()) {
            result.repair = Compare(decoded, DocumentPicture(doc, adobe), repeated);
        } else {
            ImageBuffer16 want{};
            EXPECT_EQ(result.profiled ? ConvertProfiledImage8To16(eight, want, *profile)
                                      : ConvertImage8To16(want, eight, adobe ? kConvertAdobe : kConvertSrgb),
                      1);
            result.exact = want.byteSize == got.byteSize && std::memcmp(want.data, got.data, got.byteSize) == 0;
            FreeImageBuffer(want);
        }
        const RgbPicture back = DocumentPicture(doc, adobe);
        for (size_t i = 0; i < back.rgb.size(); ++i)
            result.maxLevels = std::max(result.maxLevels, std::abs(int(back.rgb[i]) - int(decoded.rgb[i])));
        FreeImageBuffer(eight);
        return result;
    }

    fs::path folder;
};

// The axes along which libjpeg's own smoothing decode leaves the chroma repeated over pairs: a
// layout subsampled by two along an axis whose smoothing decode equals its repeating one.
ChromaAxes LibjpegRepeats(const fs::path& file, const testutil::JpegLayout& layout)
{
    RgbPicture smooth, repeated;
    EXPECT_TRUE(testutil::ReadLibjpegFile(file.string(), smooth));
    EXPECT_TRUE(testutil::ReadLibjpegFile(file.string(), repeated, false));
    const bool same = smooth.rgb == repeated.rgb;
    if (layout.components != 3 || !same)
        return {};
    return {layout.hSample == 2, layout.vSample == 2};
}

} // namespace

// Every layout a camera, a phone or an editor writes, at sizes that leave odd rows and columns,
// pictures a few pixels wide (whose chroma libjpeg repeats) and pictures too small to repair.
TEST_F(JpegChromaRepair, EveryKindOfJpegOpensAsLibjpegDecodesIt)
{
    struct Case {
        const char* name;
        int w, h;
        testutil::JpegLayout layout;
        ChromaAxes repeated; // along which axes libjpeg leaves the chroma repeated over pairs
    };
    const Case cases[] = {
        {"4:4:4", 120, 80, {3, 1, 1, false, 92}, {}},
        {"4:2:2", 120, 80, {3, 2, 1, false, 90}, {}},
        {"4:2:0", 120, 80, {3, 2, 2, false, 85}, {}},
        {"4:4:0", 120, 80, {3, 1, 2, false, 90}, {}},
        {"4:1:1 (repeated over four)", 120, 80, {3, 4, 1, false, 90}, {}},
        {"grey", 120, 80, {1, 1, 1, false, 90}, {}},
        {"progressive 4:2:0", 120, 80, {3, 2, 2, true, 90}, {}},
        {"progressive 4:4:4", 64, 48, {3, 1, 1, true, 95}, {}},
        {"odd 4:2:0", 97, 61, {3, 2, 2, false, 85}, {}},
        {"odd 4:2:2", 67, 45, {3, 2, 1, false, 90}, {}},
        {"odd progressive", 51, 39, {3, 2, 2, true, 80}, {}},
        {"five wide 4:2:0", 5, 41, {3, 2, 2, false, 90}, {}},
        {"four wide 4:2:0", 4, 60, {3, 2, 2, false, 90}, {true, true}},
        {"three wide 4:2:2", 3, 61, {3, 2, 1, false, 90}, {true, false}},
        {"four wide 4:4:0", 4, 60, {3, 1, 2, false, 90}, {}},
        {"3 x 3", 3, 3, {3, 2, 2, false, 90}, {true, true}},
        {"2 x 7", 2, 7, {3, 2, 2, false, 90}, {true, true}},
        {"1 x 1", 1, 1, {3, 2, 2, false, 90}, {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / (std::string("k") + std::to_string(&c - cases) + ".jpg");
        ASSERT_TRUE(testutil::WriteLibjpegFile(file.string(), testutil::TextPage(c.w, c.h, uint32_t(c.w * 131 + c.h)),
                                               c.layout));
        // The table's axes are libjpeg's, and the open's reading of the header agrees.
        const ChromaAxes libjpeg = LibjpegRepeats(file, c.layout);
        EXPECT_EQ(libjpeg.across, c.repeated.across);
        EXPECT_EQ(libjpeg.down, c.repeated.down);
        std::vector<uint8_t> bytes(fs::file_size(file));
        std::FILE* f = std::fopen(file.c_str(), "rb");
        ASSERT_TRUE(f && std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size());
        std::fclose(f);
        JpegSampling sampling;
        ASSERT_TRUE(ReadJpegSampling(bytes.data(), bytes.size(), sampling));
        const ChromaAxes read = RepeatedJpegChroma(sampling, 1);
        EXPECT_EQ(read.across, c.repeated.across);
        EXPECT_EQ(read.down, c.repeated.down);

        const Opened got = Open(file, c.repeated);
        if (!c.repeated.Any()) {
            EXPECT_TRUE(got.exact) << "the document is libjpeg's decode, converted";
            EXPECT_EQ(got.maxLevels, 0);
            continue;
        }
        ExpectOnlyChromaRebuilt(got.repair);
        if (c.w >= 3 && c.h >= 60) {
            EXPECT_TRUE(got.repair.repaired) << "smooth chroma repeated over pairs is rebuilt";
            EXPECT_GT(got.repair.rebuilt, c.w * c.h / 20);
        }
    }
}

// Real camera photos as they were written, with and without an embedded sRGB profile, with
// full-resolution chroma and subsampled: the document is libjpeg's decode, converted as every
// picture of the file is. Unprofiled ones hold the plain conversion value for value; a profiled
// one, read back in 8 bits, is libjpeg's decode within the profile's rounding.
TEST_F(JpegChromaRepair, RealPhotosOpenAsLibjpegDecodesThem)
{
    const fs::path data = fs::path(ZENDRA_SOURCE_DIR) / "imaging/tests/data";
    int files = 0;
    for (const char* sub : {"photos", "camera"})
        for (const auto& entry : fs::directory_iterator(data / sub)) {
            if (entry.path().extension() != ".jpg")
                continue;
            SCOPED_TRACE(entry.path().filename().string());
            ++files;
            const Opened got = Open(entry.path());
            if (got.profiled)
                EXPECT_LE(got.maxLevels, 1);
            else
                EXPECT_TRUE(got.exact) << "largest difference " << got.maxLevels << " levels";
        }
    EXPECT_GE(files, 27);
}

// Yellow letters on blue and a screenshot's magenta and yellow areas meeting at an odd column,
// written with full-resolution chroma: the colours stay as libjpeg decodes them.
TEST_F(JpegChromaRepair, TextAndScreenshotEdgesKeepTheirColour)
{
    const uint8_t yellow[3] = {248, 227, 56}, blue[3] = {30, 60, 190}, magenta[3] = {230, 20, 200};
    RgbPicture text;
    text.w = 240, text.h = 80;
    for (int y = 0; y < text.h; ++y)
        for (int x = 0; x < text.w; ++x) {
            // Letters of strokes two pixels wide: uprights every 9 columns, bars on three rows.
            const int cx = x % 12, row = y - 20;
            const bool stroke = row >= 0 && row < 40 && (cx == 3 || cx == 4 || cx == 9 || cx == 10 ||
                                                         ((row < 2 || (row >= 19 && row < 21)) && cx >= 3 && cx <= 10));
            const uint8_t* c = stroke ? yellow : blue;
            text.rgb.insert(text.rgb.end(), c, c + 3);
        }
    RgbPicture screen;
    screen.w = 200, screen.h = 120;
    for (int y = 0; y < screen.h; ++y)
        for (int x = 0; x < screen.w; ++x) {
            const uint8_t* c = x < 101 ? magenta : yellow;
            screen.rgb.insert(screen.rgb.end(), c, c + 3);
        }
    const struct {
        const char* name;
        const RgbPicture& picture;
        int x, y; // a pixel of yellow
    } cases[] = {{"yellow text on blue", text, 4, 30}, {"magenta beside yellow", screen, 101, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / "flat.jpg";
        ASSERT_TRUE(testutil::WriteLibjpegFile(file.string(), c.picture, {3, 1, 1, false, 92}));
        const Opened got = Open(file);
        EXPECT_TRUE(got.exact);
        EXPECT_EQ(got.maxLevels, 0);
        CZDDoc doc;
        ASSERT_EQ(doc.OpenImage(file.u16string()), 1);
        const RgbPicture opened = DocumentPicture(doc, false);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(opened.At(c.x, c.y)[k], yellow[k], 8) << "channel " << k << " of the yellow";
    }
}

// Ground truth: real photos with full-resolution chroma, written again by libjpeg with chroma
// subsampled (4:2:0, 4:2:2, 4:4:0). Opened, each is libjpeg's smoothing decode (so its luma is
// libjpeg's to the level), and nearer the original photo than the repeating decode is, with or
// without the repair along the subsampled axes.
TEST_F(JpegChromaRepair, SubsampledPhotosKeepLibjpegsSmoothChroma)
{
    const fs::path photos = fs::path(ZENDRA_SOURCE_DIR) / "imaging/tests/data/photos";
    const struct {
        const char* name;
        testutil::JpegLayout layout;
        ChromaAxes axes;
    } layouts[] = {{"4:2:0", {3, 2, 2, false, 92}, {true, true}},
                   {"4:2:2", {3, 2, 1, false, 92}, {true, false}},
                   {"4:4:0", {3, 1, 2, false, 92}, {false, true}}};
    for (const char* name : {"Path", "Kite", "DarkestHour", "BytheWater"}) {
        RgbPicture original;
        ASSERT_TRUE(testutil::ReadLibjpegFile((photos / (std::string(name) + ".jpg")).string(), original));
        for (const auto& l : layouts) {
            SCOPED_TRACE(std::string(name) + " " + l.name);
            const fs::path file = folder / "sub.jpg";
            ASSERT_TRUE(testutil::WriteLibjpegFile(file.string(), original, l.layout));
            const Opened got = Open(file);
            EXPECT_TRUE(got.exact);
            RgbPicture smooth, repeated;
            ASSERT_TRUE(testutil::ReadLibjpegFile(file.string(), smooth));
            ASSERT_TRUE(testutil::ReadLibjpegFile(file.string(), repeated, false));
            ImageBuffer8 repairedImage = Bgra(repeated);
            RepairJpegChroma(repairedImage, l.axes);
            const RgbPicture repaired = Rgb(repairedImage);
            FreeImageBuffer(repairedImage);
            EXPECT_NE(repaired.rgb, repeated.rgb) << "the repair ran";
            const double smoothOff = Rms(smooth, original), repeatedOff = Rms(repeated, original),
                         repairedOff = Rms(repaired, original);
            EXPECT_LT(smoothOff, repeatedOff);
            EXPECT_LT(smoothOff, repairedOff);
            std::printf("%-12s %s: RMS from the original: smooth %.3f, repeated %.3f, repeated and repaired %.3f\n", name,
                        l.name, smoothOff, repeatedOff, repairedOff);
        }
    }
}

// The repair's guard at its edges, on chroma repeated over pairs: a Cb step of exactly 2 does
// not count, one of 3 does, and the repair runs while the counted steps stay under a tenth of
// the pixel count. Along one axis only the steps along it count, and only it is rebuilt.
TEST_F(JpegChromaRepair, TheRepairRunsWhileStepsAboveTwoStayUnderATenth)
{
    // Colours of one luma whose Cb lies 0, 2 and 3 above the base colour's (found by search,
    // then checked by the model's own arithmetic).
    auto colourWithCb = [](int cb) {
        for (int b = 0; b < 256; ++b)
            for (int r = 60; r < 200; ++r) {
                const int g = 120;
                const Ycc c = YccOf(r, g, b);
                if (c.cb == cb && c.y == 120)
                    return std::array<uint8_t, 3>{uint8_t(r), uint8_t(g), uint8_t(b)};
            }
        ADD_FAILURE() << "no colour with Cb " << cb;
        return std::array<uint8_t, 3>{};
    };
    const int base = 150;
    const std::array<uint8_t, 3> flat = colourWithCb(base), plus2 = colourWithCb(base + 2), plus3 = colourWithCb(base + 3);
    const int w = 40, h = 30; // 1,200 pixels: a tenth is 120
    struct Case {
        const char* name;
        ChromaAxes axes;
        int stepsAcross2, stepsAcross3; // grid pixels whose right neighbour's Cb is 2 or 3 above
        int stepsDown3;                 // grid pixels whose lower neighbour's Cb is 3 above
        bool repaired;
    };
    const Case cases[] = {
        {"every pair a step of 2", {true, true}, 266, 0, 0, true},
        {"119 steps of 3", {true, true}, 0, 119, 0, true},
        {"120 steps of 3", {true, true}, 0, 120, 0, false},
        {"120 steps of 3 down", {true, true}, 100, 0, 120, false},
        {"across only: steps down do not count", {true, false}, 100, 0, 260, true},
        {"across only, 120 steps of 3", {true, false}, 0, 120, 0, false},
        {"down only: steps across do not count", {false, true}, 0, 260, 0, true},
        {"down only, 120 steps of 3", {false, true}, 0, 0, 120, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RgbPicture p;
        p.w = w, p.h = h;
        for (int i = 0; i < w * h; ++i)
            p.rgb.insert(p.rgb.end(), flat.begin(), flat.end());
        auto set = [&](int x, int y, const std::array<uint8_t, 3>& colour) {
            std::copy(colour.begin(), colour.end(), p.rgb.begin() + (ptrdiff_t(y) * w + x) * 3);
        };
        // Grid pixels with neighbours right and below, row by row. A step across is put on the
        // right neighbour, a step down on the one below; along an axis that is not repaired
        // the neighbour's whole pair changes (real detail, with no step along the other axis).
        std::vector<std::pair<int, int>> grid;
        for (int y = 0; y < (c.axes.down ? h - 2 : h - 1); y += c.axes.down ? 2 : 1)
            for (int x = 0; x < (c.axes.across ? w - 2 : w - 1); x += c.axes.across ? 2 : 1)
                grid.emplace_back(x, y);
        ASSERT_GE(int(grid.size()), c.stepsAcross2 + c.stepsAcross3 + c.stepsDown3);
        auto across = [&](size_t i, const std::array<uint8_t, 3>& colour) {
            const auto [x, y] = grid[i];
            set(x + 1, y, colour);
            if (!c.axes.across)
                set(x + 1, y + 1, colour);
        };
        auto down = [&](size_t i, const std::array<uint8_t, 3>& colour) {
            const auto [x, y] = grid[i];
            set(x, y + 1, colour);
            if (!c.axes.down)
                set(x + 1, y + 1, colour);
        };
        size_t k = 0;
        for (int i = 0; i < c.stepsAcross2; ++i)
            across(k++, plus2);
        for (int i = 0; i < c.stepsAcross3; ++i)
            across(k++, plus3);
        for (int i = 0; i < c.stepsDown3; ++i) // from the end: away from the steps across
            down(grid.size() - 1 - size_t(i), plus3);
        ImageBuffer8 image = Bgra(p);
        RepairJpegChroma(image, c.axes);
        const RgbPicture after = Rgb(image);
        FreeImageBuffer(image);
        const Comparison got = Compare(p, after, c.axes);
        EXPECT_EQ(got.repaired, c.repaired) << "the model's count";
        // Few pixels are rebuilt here, each as near the model as the 8-bit conversion allows.
        EXPECT_EQ(got.maxLuma, 0);
        EXPECT_EQ(got.keptOff, 0);
        EXPECT_LE(got.maxChroma, 2);
        EXPECT_EQ(after.rgb != p.rgb, c.repaired) << "the steps off the grid are smoothed away, or all stays";
    }
}

// A turned photo decodes whole and is turned before the open converts it: it is libjpeg's
// decode turned. Where libjpeg repeated the chroma across the file's rows, the repair runs down
// the upright picture's columns.
TEST_F(JpegChromaRepair, TurnedPhotosOpenAsLibjpegDecodesThemTurned)
{
    for (const int orientation : {6, 3, 8, 5}) {
        SCOPED_TRACE(orientation);
        const fs::path file = folder / "turned.jpg";
        ASSERT_TRUE(testutil::WriteLibjpegFile(file.string(), testutil::TextPage(90, 64, 5), {3, 2, 1, false, 90}));
        ASSERT_EQ(std::system(("exiftool -q -overwrite_original -Orientation#=" + std::to_string(orientation) + " '" +
                               file.string() + "'").c_str()), 0);
        const Opened got = Open(file);
        EXPECT_TRUE(got.exact);

        const fs::path narrow = folder / "narrow.jpg";
        ASSERT_TRUE(testutil::WriteLibjpegFile(narrow.string(), testutil::TextPage(4, 64, 7), {3, 2, 1, false, 90}));
        ASSERT_EQ(std::system(("exiftool -q -overwrite_original -Orientation#=" + std::to_string(orientation) + " '" +
                               narrow.string() + "'").c_str()), 0);
        const bool quarter = orientation >= 5;
        const Opened repaired = Open(narrow, {!quarter, quarter});
        EXPECT_TRUE(repaired.repair.repaired);
        ExpectOnlyChromaRebuilt(repaired.repair);
        EXPECT_GT(repaired.repair.rebuilt, 16);
    }
}

// The repair on an 8-bit picture in place, along both axes and each alone: luma and
// unrepaired pixels exactly as they were, chroma as the model says, on pictures that take the
// repair and one that does not.
TEST_F(JpegChromaRepair, InPlaceRepairTouchesOnlyChroma)
{
    for (const ChromaAxes axes : {ChromaAxes{true, true}, ChromaAxes{true, false}, ChromaAxes{false, true}})
        for (int noisy : {0, 1}) {
            SCOPED_TRACE(testing::Message() << (noisy ? "noisy" : "smooth") << " across " << axes.across << " down "
                                            << axes.down);
            RgbPicture before = testutil::TextPage(67, 45, 9);
            std::mt19937 rng(4);
            for (uint8_t& v : before.rgb)
                v = noisy ? uint8_t(rng()) : v;
            ImageBuffer8 image = Bgra(before);
            RepairJpegChroma(image, axes);
            for (uint32_t i = 0; i < image.pixelCount; ++i)
                EXPECT_EQ(image.data[size_t(i) * 4 + 3], 255);
            const RgbPicture after = Rgb(image);
            FreeImageBuffer(image);
            const Comparison got = Compare(before, after, axes);
            EXPECT_EQ(got.repaired, !noisy);
            ExpectOnlyChromaRebuilt(got);
            if (noisy) {
                EXPECT_EQ(after.rgb, before.rgb) << "a picture left as decoded";
            } else {
                EXPECT_GT(got.rebuilt, 67 * 45 / 8);
            }
        }
}

// Which axes of the upright picture hold chroma repeated over pairs, for narrow files turned
// and mirrored every way: found in libjpeg's own decode (repeating where it smooths nothing),
// turned upright, from a picture whose every pixel has the same luma and whose chroma moves by
// 40 levels from each pixel to the next, across in Cb and down in Cr. A pair is two pixels at an
// even position and the next whose chroma agrees within a level or two (the luma rounds); a
// mirrored odd axis moves libjpeg's pairs by one, and its pixels then pair no more.
TEST_F(JpegChromaRepair, NarrowPicturesTurnedAndMirroredRepairOnlyWhereLibjpegLeftPairs)
{
    auto picture = [](int w, int h) {
        RgbPicture p;
        p.w = w, p.h = h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double cb = 40.0 * (x % 3 - 1), cr = 40.0 * (y % 3 - 1), luma = 128;
                for (double v : {luma + 1.402 * cr, luma - 0.344136 * cb - 0.714136 * cr, luma + 1.772 * cb})
                    p.rgb.push_back(uint8_t(std::clamp(std::lround(v), 0L, 255L)));
            }
        return p;
    };
    auto close = [](const uint8_t* a, const uint8_t* b) {
        const Ycc p = YccOf(a[0], a[1], a[2]), q = YccOf(b[0], b[1], b[2]);
        return std::abs(p.cb - q.cb) <= 2 && std::abs(p.cr - q.cr) <= 2;
    };
    struct Case {
        const char* name;
        int w, h;
        testutil::JpegLayout layout;
    };
    const Case cases[] = {
        {"3 x 3 4:2:2", 3, 3, {3, 2, 1, false, 100}}, {"3 x 4 4:2:0", 3, 4, {3, 2, 2, false, 100}},
        {"3 x 3 4:2:0", 3, 3, {3, 2, 2, false, 100}}, {"4 x 3 4:2:0", 4, 3, {3, 2, 2, false, 100}},
        {"5 x 3 4:2:2", 5, 3, {3, 2, 1, false, 100}},
    };
    int mirroredOddPairs = 0;
    for (const Case& c : cases) {
        const fs::path file = folder / "narrow.jpg";
        ASSERT_TRUE(testutil::WriteLibjpegFile(file.string(), picture(c.w, c.h), c.layout));
        RgbPicture smooth, repeated;
        ASSERT_TRUE(testutil::ReadLibjpegFile(file.string(), smooth));
        ASSERT_TRUE(testutil::ReadLibjpegFile(file.string(), repeated, false));
        std::vector<uint8_t> bytes(fs::file_size(file));
        std::FILE* f = std::fopen(file.c_str(), "rb");
        ASSERT_TRUE(f && std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size());
        std::fclose(f);
        JpegSampling sampling;
        ASSERT_TRUE(ReadJpegSampling(bytes.data(), bytes.size(), sampling));
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(testing::Message() << c.name << ", orientation " << orientation);
            ChromaAxes want;
            if (smooth.rgb == repeated.rgb) { // else libjpeg smoothed: nothing repeated
                const RgbPicture up = Upright(repeated, orientation);
                want = {true, true};
                for (int y = 0; y < up.h; ++y)
                    for (int x = 0; x + 1 < up.w; x += 2)
                        want.across = want.across && close(up.At(x, y), up.At(x + 1, y));
                for (int y = 0; y + 1 < up.h; y += 2)
                    for (int x = 0; x < up.w; ++x)
                        want.down = want.down && close(up.At(x, y), up.At(x, y + 1));
            }
            const ChromaAxes got = RepeatedJpegChroma(sampling, orientation);
            EXPECT_EQ(got.across, want.across);
            EXPECT_EQ(got.down, want.down);
            const bool mirroredAcross = orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
            mirroredOddPairs += mirroredAcross && c.w % 2 == 1 && smooth.rgb == repeated.rgb;
        }
    }
    EXPECT_GT(mirroredOddPairs, 0) << "an odd width mirrored across was among the cases";
}
