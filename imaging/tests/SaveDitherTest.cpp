// The 16-to-8 error diffusion that every save runs, against the exact encoding of the working
// values, written here from the description of the conversion: on saturated colour patches no
// written level lies more than 3 from the exact rounding (an error no level can show is not
// carried into the next patch, nor a bright neighbour's error into a dark pixel), flat patches
// between two levels keep their light on average where plain rounding cannot, and over smooth
// ramps the mean stays that of the exact levels.
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/ImageCodec/ImageLoad.h"

#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The exact sRGB level of channel c (0 B, 1 G, 2 R) of a working pixel, before rounding: the
// primaries changed back in double, clamped to 0..65535, the sRGB curve of v / 65536, times 256.
double ExactLevel(const uint16_t* p, int c)
{
    const double b = p[0], g = p[1], r = p[2];
    const double v = std::clamp(c == 0 ? b + (b - g) * 0.0429289 : c == 1 ? g : r + (r - g) * 0.39832, 0.0, 65535.0);
    const double x = v / 65536;
    return 256 * (x < 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055);
}

int ExactRounding(const uint16_t* p, int c)
{
    return std::min(255, int(ExactLevel(p, c) + 0.5));
}

// The light of sRGB level l (fractional), on the 16-bit working scale.
double LevelLight(double l)
{
    const double a = l / 256;
    return 65536 * (a < 0.0404499 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4));
}

// sRGB light (R, G, B) as working values: the primaries mixed as an sRGB file's pixels are.
void MixIntoWorking(double r, double g, double b, uint16_t* p)
{
    p[0] = uint16_t(std::clamp(0.958839 * b + 0.041166 * g, 0.0, 65535.0));
    p[1] = uint16_t(std::clamp(g, 0.0, 65535.0));
    p[2] = uint16_t(std::clamp(0.715146 * r + 0.284856 * g, 0.0, 65535.0));
    p[3] = 0xFFFF;
}

enum class Chart {
    // As an Adobe RGB photo of a colour chart opens: each channel of a square full or nearly
    // off, many beyond what sRGB can show.
    Adobe,
    // Colours sRGB holds, each channel bright (levels 240 to 255) or dark (0 to 6) and between
    // two levels, as a wide-gamut photo or an edit leaves them.
    BetweenLevels,
};

// A 200 x 150 grid of 13-pixel squares of saturated colours, pixel by pixel a little apart, so
// the working values lie between the 8-bit levels.
ImageBuffer16 SaturatedPatches(Chart chart)
{
    ImageBuffer16 image{};
    EXPECT_TRUE(AllocImage16(image, 200, 150));
    std::mt19937 rng(60);
    std::uniform_real_distribution<double> bright(240, 255), dark(0, 6);
    std::vector<double> colours(16 * 12 * 3);
    for (double& v : colours)
        v = chart == Chart::Adobe ? (rng() % 2 ? 255 : int(rng() % 7)) : rng() % 2 ? bright(rng) : dark(rng);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            uint16_t* p = image.data + (size_t(y) * size_t(image.width) + size_t(x)) * 4;
            const double* c = &colours[size_t((y / 13) * 16 + x / 13) * 3]; // B, G, R
            if (chart == Chart::BetweenLevels)
                MixIntoWorking(LevelLight(c[2]), LevelLight(c[1]), LevelLight(c[0]), p);
            for (int k = 0; k < 3; ++k) {
                const int v = chart == Chart::Adobe ? int(AdobeDecodeTable[int(c[k])]) : int(p[k]);
                p[k] = uint16_t(std::clamp(v + int(rng() % 9) - 4, 0, 65535));
            }
            p[3] = 0xFFFF;
        }
    return image;
}

struct Distance {
    int worst = 0;   // the largest distance of a written level from the exact rounding
    int beyond3 = 0; // channels further than 3 levels from it
};

// out: B, G, R, A rows of the picture's size.
Distance FromExactRounding(const ImageBuffer16& image, const uint8_t* out)
{
    Distance d;
    for (size_t i = 0; i < size_t(image.pixelCount); ++i)
        for (int c = 0; c < 3; ++c) {
            const int off = std::abs(int(out[i * 4 + size_t(c)]) - ExactRounding(image.data + i * 4, c));
            d.worst = std::max(d.worst, off);
            d.beyond3 += off > 3;
        }
    return d;
}

class SaveDither : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BuildGammaTables(); }
};

} // namespace

TEST_F(SaveDither, SaturatedPatchesStayNearTheExactLevels)
{
    for (const Chart chart : {Chart::Adobe, Chart::BetweenLevels})
    for (int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << (chart == Chart::Adobe ? "Adobe RGB chart" : "between levels") << ", "
                                        << threads << " threads");
        ImageBuffer16 image = SaturatedPatches(chart);
        ImageBuffer8 out{};
        ASSERT_EQ(DitherRows16To8(image.width, image.height, out, [&](int y, uint16_t*) {
            return static_cast<const uint16_t*>(image.data + size_t(y) * size_t(image.width) * 4);
        }, nullptr, threads), 1);
        const Distance d = FromExactRounding(image, out.data);
        EXPECT_LE(d.worst, 3);
        EXPECT_EQ(d.beyond3, 0) << "of " << image.pixelCount * 3 << " channels";
        FreeImageBuffer(out);
        FreeImageBuffer(image);
    }
}

// Flat patches whose every channel lies between two levels (a quarter to three quarters of the
// way, in light), from the darkest levels to the brightest: plain rounding writes one level all
// over and misses the patch's light by at least a quarter of a step; the diffusion mixes the
// two levels so that the patch's mean light is within a tenth of a step of the exact value.
TEST_F(SaveDither, FlatPatchesBetweenLevelsKeepTheirLightOnAverage)
{
    constexpr int kPatch = 32, kAcross = 10, kDown = 8;
    ImageBuffer16 image{};
    ASSERT_TRUE(AllocImage16(image, kPatch * kAcross, kPatch * kDown));
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> fraction(0.25, 0.75);
    std::vector<double> light(kAcross * kDown * 3); // per patch R, G, B
    for (size_t i = 0; i < light.size(); ++i) {
        const int level = 2 + int(rng() % 252);
        light[i] = SrgbDecodeTable[level] + fraction(rng) * (SrgbDecodeTable[level + 1] - SrgbDecodeTable[level]);
    }
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const double* c = &light[size_t((y / kPatch) * kAcross + x / kPatch) * 3];
            MixIntoWorking(c[0], c[1], c[2], image.data + (size_t(y) * size_t(image.width) + size_t(x)) * 4);
        }
    ImageBuffer8 dithered{}, rounded{};
    ASSERT_EQ(ConvertImage16To8Dithered(image, dithered), 1);
    ASSERT_EQ(ConvertImage16To8(image, rounded), 1);
    double worstDithered = 0, leastRounded = 1;
    for (int py = 0; py < kDown; ++py)
        for (int px = 0; px < kAcross; ++px)
            for (int c = 0; c < 3; ++c) { // B, G, R
                // The patch's exact light per channel: its working values with the primaries
                // changed back (all its pixels hold the same values).
                const uint16_t* first = image.data + (size_t(py * kPatch) * size_t(image.width) + size_t(px * kPatch)) * 4;
                const double b = first[0], g = first[1], r = first[2];
                const double exact = c == 0 ? b + (b - g) * 0.0429289 : c == 1 ? g : r + (r - g) * 0.39832;
                const int below = std::min(254, int(ExactLevel(first, c)));
                const double step = double(SrgbDecodeTable[below + 1]) - SrgbDecodeTable[below];
                double sumDithered = 0, sumRounded = 0;
                for (int y = py * kPatch; y < (py + 1) * kPatch; ++y)
                    for (int x = px * kPatch; x < (px + 1) * kPatch; ++x) {
                        const size_t i = (size_t(y) * size_t(image.width) + size_t(x)) * 4 + size_t(c);
                        sumDithered += SrgbDecodeTable[dithered.data[i]];
                        sumRounded += SrgbDecodeTable[rounded.data[i]];
                    }
                const double n = kPatch * kPatch;
                worstDithered = std::max(worstDithered, std::abs(sumDithered / n - exact) / step);
                leastRounded = std::min(leastRounded, std::abs(sumRounded / n - exact) / step);
            }
    EXPECT_GE(leastRounded, 0.2) << "every patch lies between levels";
    EXPECT_LT(worstDithered, 0.1) << "of a step, the largest miss of a patch's mean light";
    FreeImageBuffer(rounded);
    FreeImageBuffer(dithered);
    FreeImageBuffer(image);
}

// Ramps of grey and of three tints across the whole range the levels show: the diffusion keeps
// the mean of the exact levels (what it is for), channel by channel.
TEST_F(SaveDither, SmoothRampsKeepTheirMean)
{
    const int w = 512, band = 12;
    // Per ramp, the working B, G, R at its right end; its left end is black.
    const double ends[4][3] = {{64955, 64955, 64955}, {25000, 50000, 59000}, {62000, 40000, 30000},
                               {64000, 64955, 60000}};
    ImageBuffer16 image{};
    ASSERT_TRUE(AllocImage16(image, w, 4 * band));
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < w; ++x) {
            uint16_t* p = image.data + (size_t(y) * w + size_t(x)) * 4;
            for (int c = 0; c < 3; ++c)
                p[c] = uint16_t(ends[y / band][c] * x / (w - 1));
            p[3] = 0xFFFF;
        }
    ImageBuffer8 out{};
    ASSERT_EQ(ConvertImage16To8Dithered(image, out), 1);
    for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (size_t i = 0; i < size_t(image.pixelCount); ++i) {
            ASSERT_LE(ExactLevel(image.data + i * 4, c), 255.5) << "the ramps stay within the levels";
            sum += out.data[i * 4 + size_t(c)] - ExactLevel(image.data + i * 4, c);
        }
        EXPECT_NEAR(sum / image.pixelCount, 0.0, 0.05) << "channel " << c;
    }
    FreeImageBuffer(out);
    FreeImageBuffer(image);
}

// The same patches as a document saved as PNG the way every save makes its picture (flattened
// over white and diffused row by row), read back by libpng.
TEST_F(SaveDither, ASavedPngOfSaturatedPatchesStaysNearTheExactLevels)
{
    for (const Chart chart : {Chart::Adobe, Chart::BetweenLevels}) {
        SCOPED_TRACE(chart == Chart::Adobe ? "Adobe RGB chart" : "between levels");
        const fs::path file = fs::temp_directory_path() / ("zd-dither-" + std::to_string(::getpid()) + ".png");
        CZDDoc doc;
        ImageBuffer16 image = SaturatedPatches(chart);
        ASSERT_EQ(doc.AddLayer(image, u"patches", -1), 1);
        ImageBuffer8 flat{};
        ASSERT_EQ(FlattenDithered(doc, 0xFFFF'FFFF'FFFF'FFFFull, flat), 1);
        ASSERT_EQ(CodecSaveImage8(flat, file.u16string().c_str(), false), 1);
        FreeImageBuffer(flat);

        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&png, file.c_str()));
        png.format = PNG_FORMAT_BGRA;
        std::vector<uint8_t> read(PNG_IMAGE_SIZE(png));
        ASSERT_TRUE(png_image_finish_read(&png, nullptr, read.data(), 0, nullptr));
        ASSERT_EQ(int(png.width), image.width);
        ASSERT_EQ(int(png.height), image.height);
        const Distance d = FromExactRounding(image, read.data());
        EXPECT_LE(d.worst, 3);
        EXPECT_EQ(d.beyond3, 0);
        FreeImageBuffer(image);
        fs::remove(file);
    }
}
