/*
 * Unit tests for the enlargement stages: the resolution enhancement's windows and exact values,
 * the iterative deblur's refusals, identity and edge behaviour, the tripling's helpers,
 * classification, alpha and grain, and the doubling built from tripling plus area averaging.
 * Images hold four 16-bit channels per pixel, addressed as pixel index times four plus channel.
 * Tests that compare runs seed the shared algorithm generator with SeedAlgorithmRand right before
 * each run, because the grain draws from it and the same seed is needed for the same bytes.
 * Several tests run once with no helpers and once with eight, and require identical output.
 */
#include "algorithms/AlgorithmRandom.h"
#include "algorithms/ImageSize.h"
#include "algorithms/IterAntiBlur.h"
#include "algorithms/ResEnhance.h"
#include "algorithms/X2Enlarge.h"
#include "algorithms/X3Enlarge.h"
#include "algorithms/tests/AlgorithmTestSupport.h"
#include "imaging/ColourTables.h"
#include "imaging/ConvolutionKernel.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Builds a w x h picture whose three colour channels all take v[i] in row-major order, with alpha
// fully opaque; v needs at least w * h values.
struct GreyImage : ScopedImage {
    GreyImage(int w, int h, const std::vector<int>& v)
    {
        EXPECT_TRUE(AllocImage16(img, w, h));
        for (int i = 0; i < w * h; ++i) {
            uint16_t* p = Pixels16(img) + i * 4;
            p[0] = p[1] = p[2] = static_cast<uint16_t>(v[i]);
            p[3] = 0xFFFF;
        }
    }
};

// Reads channel 1 of every pixel in row-major order, which equals the other colour channels for
// the grey pictures built above.
std::vector<int> Grey(const ImageBuffer16& img)
{
    std::vector<int> v;
    for (size_t i = 0; i < PixelCount(img); ++i)
        v.push_back(Pixels16(img)[i * 4 + 1]);
    return v;
}

TEST(ResEnhance, WindowsAndExactValues)
{
    struct Case { double s; ResWindow w; };
    // Each strength maps to a window of sum, left, right, top and bottom extents; strengths 2.0
    // and 5.0 give the same window.
    for (const Case& c : {Case{1.0, {3, -1, 1, -1, 1}}, Case{1.6, {5, -1, 1, -1, 2}}, Case{2.0, {8, -1, 2, -1, 2}},
                          Case{5.0, {8, -1, 2, -1, 2}}}) {
        const ResWindow w = ResWindowForStrength(c.s);
        EXPECT_EQ(std::vector<int>({w.sum, w.left, w.right, w.top, w.bottom}),
                  std::vector<int>({c.w.sum, c.w.left, c.w.right, c.w.top, c.w.bottom})) << c.s;
    }
    // Grey pixels pass the Y/Cb/Cr round trip unchanged; the edges here are too weak to count,
    // so each pixel moves 64/256 of the way and stays within its 2 x 2 window.
    GreyImage src(4, 3, {30000, 30040, 30080, 30120, 30020, 30300, 30100, 30140, 30000, 30000, 30000, 30000});
    ScopedImage dst;
    CResEnhance re;
    ASSERT_EQ(re.Enhance(1.0, *src, *dst), 1);
    // Only the two inner pixels of the 4 x 3 picture change (30300 becomes 30254, 30100 becomes
    // 30040); every border pixel keeps its value.
    EXPECT_EQ(Grey(*dst), (std::vector<int>{30000, 30040, 30080, 30120, 30020, 30254, 30040, 30140, 30000, 30000,
                                             30000, 30000}));
}

TEST(ResEnhance, HelpersDoNotChangeTheResult)
{
    // A 1000 x 900 picture, large enough for the work to be split; the inner braces end each
    // WorkerScope before the next one begins.
    ScopedImage src(Noise(1000, 900, 3)), a, b;
    {
        WorkerScope scope(0);
        CResEnhance re;
        ASSERT_EQ(re.Enhance(1.6, *src, *a), 1);
    }
    {
        WorkerScope scope(8);
        CResEnhance re;
        ASSERT_EQ(re.Enhance(1.6, *src, *b), 1);
    }
    EXPECT_TRUE(SameImage(*a, *b));
}

// Frees its plane on scope exit, so an assertion that leaves the test early does not leak it.
struct OwnedPlane {
    Plane16 p{};
    ~OwnedPlane() { FreePlane16(p); }
};

TEST(IterAntiBlur, IdentityKernelLeavesPlanesUnchanged)
{
    // A single weight of 7 over a divisor of 7 is an identity kernel, so deconvolution must hand
    // back its input for 0, 1 and 30 iterations and each clamp mode.
    static const int32_t one[1] = {7};
    OwnedPlane in, out;
    ASSERT_TRUE(AllocPlane16(in.p, 9, 8));
    std::mt19937 rng(5);
    // Samples run from 1 to 65535, never 0; the 9 x 8 plane holds 72 of them, compared below as
    // 144 bytes.
    for (int i = 0; i < 72; ++i)
        in.p.data[i] = static_cast<uint16_t>(1 + rng() % 65535);
    for (int iterations : {0, 1, 30}) {
        for (int clamp : {0, 2, 3}) {
            CIterAntiBlur ab;
            ab.m_params.weights = one;
            ab.m_params.width = ab.m_params.height = 1;
            ab.m_params.divisor = 7;
            ab.m_params.iterations = 30;
            ab.m_params.clampMode = clamp;
            ab.m_kernel = {7};
            ab.FlipKernel();
            // The iteration count passed here is what varies; m_params.iterations stays at 30 in
            // every case.
            ASSERT_EQ(ab.DeconvolvePlane(in.p, out.p, iterations), 1);
            EXPECT_EQ(std::memcmp(in.p.data, out.p.data, 144), 0) << "iterations " << iterations << " clamp " << clamp;
        }
    }
}

TEST(IterAntiBlur, RefusesKernelsItCannotApply)
{
    static const int32_t w[33] = {1};
    ScopedImage src(Noise(10, 10, 1)), dst;
    struct Case { int width, height, cx, cy, divisor; };
    // Each case gives Run one reason to refuse: 33 columns, 33 rows, a centre column of 3 in a
    // width of 3, a zero divisor, a zero width.
    for (const Case& c : {Case{33, 1, 0, 0, 1}, Case{1, 33, 0, 0, 1}, Case{3, 1, 3, 0, 1}, Case{3, 1, 1, 0, 0}, Case{0, 1, 0, 0, 1}}) {
        IterAntiBlurParams p;
        p.weights = w;
        p.width = c.width;
        p.height = c.height;
        p.centreX = c.cx;
        p.centreY = c.cy;
        p.divisor = c.divisor;
        CIterAntiBlur ab;
        ab.SetSource(&*src);
        ab.SetDestination(&*dst);
        ab.SetParams(&p);
        EXPECT_EQ(ab.Run(), 0) << c.width << "x" << c.height;
    }
}

TEST(IterAntiBlur, SharpensABlurredStepWithinItsNeighbourhood)
{
    std::vector<int> ideal;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 40; ++x)
            ideal.push_back(x < 20 ? 8000 : 50000);
    GreyImage sharp(40, 12, ideal);
    ScopedImage blurred, out;
    static const int32_t box[25] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    ConvolutionKernel k{box, 25, 5, 5, 2, 2};
    ASSERT_TRUE(k.ApplyImage16(*sharp, *blurred));
    IterAntiBlurParams p;
    p.weights = box;
    p.width = p.height = 5;
    p.centreX = p.centreY = 2;
    p.divisor = 25;
    p.iterations = 30;
    p.banded = 1;
    p.clampMode = 2;
    CIterAntiBlur ab;
    ab.SetSource(&*blurred);
    ab.SetDestination(&*out);
    ab.SetParams(&p);
    ASSERT_EQ(ab.Run(), 1);
    const std::vector<int> b = Grey(*blurred), o = Grey(*out);
    int64_t errBlur = 0, errOut = 0;
    for (size_t i = 0; i < ideal.size(); ++i) {
        errBlur += std::abs(b[i] - ideal[i]);
        errOut += std::abs(o[i] - ideal[i]);
    }
    // errOut * 10 < errBlur * 6 means the deblurred error is under 60 % of the blurred one.
    EXPECT_LT(errOut * 10, errBlur * 6) << "the edge is at least 40 % closer to the sharp one";
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 40; ++x) {
            int lo = 65535, hi = 0;
            for (int j = std::max(0, y - 2); j <= std::min(11, y + 2); ++j)
                for (int i = std::max(0, x - 2); i <= std::min(39, x + 2); ++i) {
                    lo = std::min(lo, b[j * 40 + i]);
                    hi = std::max(hi, b[j * 40 + i]);
                }
            // Each output pixel must stay within the blurred picture's 5 x 5 neighbourhood (cut at
            // the borders), widened to whole 256 steps: a low of 8000 becomes 7936 and a high of
            // 50000 becomes 50175.
            ASSERT_GE(o[y * 40 + x], lo & ~255) << x << "," << y;
            ASSERT_LE(o[y * 40 + x], hi | 255) << x << "," << y;
        }
}

TEST(X3Enlarge, PixelHelpers)
{
    // Pixels are packed four 16-bit channels from the low bits up, alpha in the top 16.
    const uint64_t a = 100 | (1000ull << 16) | (40000ull << 32) | (7ull << 48);
    const uint64_t b = 200 | (0ull << 16) | (40010ull << 32) | (9ull << 48);
    const uint64_t m = BlendPixelPercent(a, b, 25);
    // Channel 0: 100 + (200 - 100) x 25 / 100 = 125; channel 1: 1000 + (0 - 1000) x 25 / 100 =
    // 750.
    EXPECT_EQ(m & 0xFFFF, 125u);
    EXPECT_EQ((m >> 16) & 0xFFFF, 750u);
    EXPECT_EQ((m >> 32) & 0xFFFF, 40002u) << "10 x 25 / 100 truncates";
    EXPECT_EQ(m >> 48, 7u) << "alpha from A";

    EXPECT_FLOAT_EQ(LocalExtremumRatio(500, 400, 600, 300), 0.5f); // b < a: (hi - a) / (hi - b)
    EXPECT_FLOAT_EQ(LocalExtremumRatio(350, 400, 600, 300), 0.5f); // else (a - lo) / (b - lo)
    EXPECT_FLOAT_EQ(LocalExtremumRatio(350, 600, 600, 300), 0.01f);
    // Here a lies above hi, so (600 - 700) / (600 - 400) = -0.5, which the ratio's lower limit
    // raises to 0.01.
    EXPECT_FLOAT_EQ(LocalExtremumRatio(700, 400, 600, 300), 0.01f) << "limited below";
}

// Turns off grain, deblur, ridge and texture enhancement and softening, so Enlarge does only the
// plain tripling.
X3EnlargeParams Plain()
{
    X3EnlargeParams p;
    p.grainAmount = p.deblurStrength = p.ridgeEnhance = p.textureEnhance = p.soften = 0;
    return p;
}

TEST(X3Enlarge, TinyAndFlatPictures)
{
    // A single pixel with channels 1000, 2000, 3000 and 4000 must become a 3 x 3 block of that
    // same pixel.
    ScopedImage one(MakeImage(1, 1, [](int, int, int c) -> uint16_t { return static_cast<uint16_t>(1000 * (c + 1)); })), dst;
    CX3Enlarge x3;
    x3.m_params = Plain();
    ASSERT_EQ(x3.Enlarge(*one, *dst), 1);
    ASSERT_EQ(dst->width, 3);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(GetPixel16(*dst, i % 3, i / 3), GetPixel16(*one, 0, 0));

    ScopedImage flat(MakeImage(9, 8, [](int, int, int c) -> uint16_t { return static_cast<uint16_t>(20000 + 99 * c); }));
    CX3Enlarge full;
    full.m_params.grainAmount = 0;
    ASSERT_EQ(full.Enlarge(*flat, *dst), 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 9; ++x) {
            // Code(x, y) reads the per-source-pixel classification the object keeps after Enlarge;
            // a flat picture has no direction and no ridge anywhere.
            EXPECT_EQ(DirectionIndex(full.Code(x, y)), 0);
            EXPECT_EQ(RidgeWeight(full.Code(x, y)), 0);
        }
    for (int y = 0; y < dst->height; ++y)
        for (int x = 0; x < dst->width; ++x)
            ASSERT_EQ(GetPixel16(*dst, x, y), GetPixel16(*dst, 0, 0)) << "flat stays flat";
}

TEST(X3Enlarge, ClassifiesEdgesAndLines)
{
    struct Case { uint16_t (*fn)(int, int, int); int direction; const char* why; };
    // Each picture is a 9 x 9 step at 5000 and 60000 with opaque alpha, and the expected direction
    // index is read at the centre pixel (4, 4).
    const Case cases[] = {
        {[](int x, int, int c) -> uint16_t { return c == 3 ? 65535 : x < 4 ? 5000 : 60000; }, 8, "vertical edge"},
        {[](int, int y, int c) -> uint16_t { return c == 3 ? 65535 : y < 4 ? 5000 : 60000; }, 0, "horizontal edge"},
        {[](int x, int y, int c) -> uint16_t { return c == 3 ? 65535 : x + y < 8 ? 5000 : 60000; }, 4, "rising diagonal"},
        {[](int x, int y, int c) -> uint16_t { return c == 3 ? 65535 : x - y < 0 ? 5000 : 60000; }, 12, "falling diagonal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ScopedImage src(MakeImage(9, 9, c.fn));
        CX3Enlarge x3;
        ASSERT_EQ(x3.ClassifyPixels(*src), 1);
        EXPECT_EQ(DirectionIndex(x3.Code(4, 4)), c.direction);
    }
    // A one-pixel bright row at y = 4 on a dark field: a ridge on the line and none three rows
    // away at (4, 1).
    ScopedImage line(MakeImage(9, 9, [](int, int y, int c) -> uint16_t { return c == 3 ? 65535 : y == 4 ? 60000 : 3000; }));
    CX3Enlarge x3;
    ASSERT_EQ(x3.ClassifyPixels(*line), 1);
    EXPECT_EQ(DirectionIndex(x3.Code(4, 4)), 0);
    EXPECT_GE(RidgeWeight(x3.Code(4, 4)), 12) << "a one-pixel line is a ridge";
    EXPECT_EQ(RidgeWeight(x3.Code(4, 1)), 0);
    EXPECT_EQ(BlockOrientation(x3.Code(4, 4)), 2) << "the line's blocks are horizontal";
}

TEST(X3Enlarge, AlphaIsPlainAndGrainStaysSmall)
{
    ScopedImage src(Noise(8, 7, 21));
    ScopedImage withGrain, without;
    SeedAlgorithmRand(77);
    CX3Enlarge a, b;
    b.m_params.grainAmount = 0;
    // Source pixel (3, 3) becomes the target block of columns 9 to 11 and rows 9 to 11, checked
    // below.
    ASSERT_EQ(a.Enlarge(*src, *withGrain), 1);
    ASSERT_EQ(b.Enlarge(*src, *without), 1);
    // Alpha of the inner pixel (3, 3): the plain 3x formulas whatever the other steps did.
    auto alpha = [&](int x, int y) { return static_cast<int>(Row16(*src, y)[x * 4 + 3]); };
    const int p = alpha(3, 3), N = alpha(3, 2), W = alpha(2, 3), NW = alpha(2, 2);
    EXPECT_EQ(Row16(*withGrain, 9)[10 * 4 + 3], (2 * p + N) / 3);
    EXPECT_EQ(Row16(*withGrain, 10)[9 * 4 + 3], (2 * p + W) / 3);
    // The corner mixes NW, W, p and N with weights 1, 2, 4 and 2, whose sum 9 is the divisor.
    EXPECT_EQ(Row16(*withGrain, 9)[9 * 4 + 3], (NW + 2 * (W + 2 * p + N)) / 9);
    EXPECT_EQ(Row16(*withGrain, 10)[10 * 4 + 3], p);

    // Both pictures are converted before channel 2 is compared, which the message below treats as
    // the luminance.
    RgbToYCbCr16(*withGrain);
    RgbToYCbCr16(*without);
    int maxDiff = 0, changed = 0;
    for (size_t i = 0; i < PixelCount(*without); ++i) {
        const int d = std::abs(Pixels16(*withGrain)[i * 4 + 2] - Pixels16(*without)[i * 4 + 2]);
        maxDiff = std::max(maxDiff, d);
        // Differences above 8 count as grain, so that conversion rounding alone does not count.
        changed += d > 8;
    }
    EXPECT_LE(maxDiff, 330 + 8) << "grain 32 is at most 330 on the luminance (plus conversion rounding)";
    EXPECT_GT(changed, 0);
}

// Every alpha of a tripled picture against the plain 3x formulas worked out here, for a flat
// alpha (a photo's), one that differs only at the last pixel and one of noise; the colour
// channels' steps all run.
TEST(X3Enlarge, AlphaOfEveryPixelIsThePlainTripling)
{
    // Border source pixels give a block of nine copies of their alpha; inner ones blend with their
    // neighbours, e.g. p = 300 and N = 0 give (600 + 0) / 3 = 200 above the centre.
    struct Case { uint16_t flat; bool lastDiffers; bool noise; const char* why; };
    const Case cases[] = {
        {0x1234, false, false, "flat alpha"},
        {0xFFFF, true, false, "flat but the last pixel"},
        {0, false, true, "alpha of noise"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        const int w = 11, h = 9;
        ScopedImage src(Noise(w, h, 5));
        for (int i = 0; i < w * h; ++i)
            if (!k.noise)
                Pixels16(*src)[i * 4 + 3] = k.flat;
        if (k.lastDiffers)
            Pixels16(*src)[(w * h - 1) * 4 + 3] = 0x4000;
        ScopedImage dst;
        SeedAlgorithmRand(3);
        CX3Enlarge x3;
        ASSERT_EQ(x3.Enlarge(*src, *dst), 1);
        ASSERT_EQ(dst->width, 3 * w);
        ASSERT_EQ(dst->height, 3 * h);
        auto a = [&](int x, int y) { return static_cast<int>(Row16(*src, y)[x * 4 + 3]); };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int p = a(x, y);
                int v[3][3];
                for (auto& row : v)
                    for (int& e : row)
                        e = p;
                if (x > 0 && y > 0 && x < w - 1 && y < h - 1) {
                    const int N = a(x, y - 1), S = a(x, y + 1), W = a(x - 1, y), E = a(x + 1, y);
                    v[0][1] = (2 * p + N) / 3;
                    v[1][0] = (2 * p + W) / 3;
                    v[1][2] = (2 * p + E) / 3;
                    v[2][1] = (2 * p + S) / 3;
                    v[0][0] = (a(x - 1, y - 1) + 2 * (W + 2 * p + N)) / 9;
                    v[0][2] = (a(x + 1, y - 1) + 2 * (E + 2 * p + N)) / 9;
                    v[2][0] = (a(x - 1, y + 1) + 2 * (W + 2 * p + S)) / 9;
                    v[2][2] = (a(x + 1, y + 1) + 2 * (E + 2 * p + S)) / 9;
                }
                for (int j = 0; j < 3; ++j)
                    for (int i = 0; i < 3; ++i)
                        ASSERT_EQ(Row16(*dst, 3 * y + j)[(3 * x + i) * 4 + 3], v[j][i]) << x << "," << y << " " << i << j;
            }
    }
}

// The grain's noise against the generator's own sequence worked out here, pixel by pixel: the
// first draw picks a magnitude m (1..31, m taking 1025 - 32 m of the first 15872 values of the
// draw modulo 15872), the second's low bit whether m x amount / 3 goes up or down from 0x8000.
// Widths around the eight pixels drawn side by side, an amount that leaves the range, and the
// thread's generator left after the last draw.
TEST(X3Enlarge, GrainFollowsTheGeneratorsSequence)
{
    struct Case { int width, height, amount; };
    // Widths of 1, 7, 8, 9 and 37 fall around the groups of eight pixels; an amount of 4000 pushes
    // values past 0 and 65535, so the clamp is exercised.
    const Case cases[] = {{1, 3, 32}, {7, 2, 32}, {8, 2, 32}, {9, 5, 32}, {37, 4, 32}, {23, 3, 4000}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.width) + " x " + std::to_string(k.height) + ", amount " + std::to_string(k.amount));
        Plane16 noise{};
        ASSERT_TRUE(AllocPlane16(noise, k.width, k.height));
        CX3Enlarge x3;
        x3.m_params.grainAmount = k.amount;
        SeedAlgorithmRand(0x9E3779B9u);
        ASSERT_EQ(x3.FillGrainPlane(noise), 1);
        uint32_t state = 0x9E3779B9u;
        auto draw = [&] {
            // Reproduces the generator: a linear congruential step whose bits 16 to 30 give a
            // value from 0 to 32767.
            state = state * 1103515245u + 12345u;
            return static_cast<int>((state >> 16) & 0x7FFF);
        };
        for (int i = 0; i < k.width * k.height; ++i) {
            // Example: index 1000 is not below 993 (1025 - 32 x 1), so it becomes 7 with m = 2,
            // and 7 is below 961, giving m = 2.
            int index = draw() % 15872, m = 1;
            while (index >= 1025 - 32 * m)
                index -= 1025 - 32 * m++;
            // m x amount x 10 / 30 truncates to m x amount / 3: m = 2 and amount 32 give 21, so
            // the pixel is 0x8000 plus or minus 21.
            const int64_t step = int64_t{m} * k.amount * 10 / 30;
            const int64_t v = draw() & 1 ? 0x8000 + step : 0x8000 - step;
            ASSERT_EQ(noise.data[i], std::clamp<int64_t>(v, 0, 65535)) << "pixel " << i;
        }
        // The next value must equal the next draw, holding FillGrainPlane to two draws per pixel.
        EXPECT_EQ(AlgorithmRand(), draw()) << "the generator goes on after the last draw";
        FreePlane16(noise);
    }
}

TEST(X2Enlarge, OneBandEqualsTriplingThenAreaAveraging)
{
    // A 13 x 20 picture, expected to double to 26 x 40.
    ScopedImage src(Noise(13, 20, 4)), dst, tripled, expect;
    C2XEnlarge x2;
    x2.SetSource(&*src);
    x2.SetDestination(&*dst);
    ASSERT_EQ(x2.Run(), 1);
    ASSERT_EQ(dst->width, 26);
    ASSERT_EQ(dst->height, 40);
    // Reproducing the result needs the seed C2XEnlarge used, a grain of 40 for the tripling and a
    // sharpening of 50 for the area averaging.
    SeedAlgorithmRand(x2.m_grainSeed);
    CX3Enlarge x3;
    x3.m_params.grainAmount = 40;
    CImageSize area;
    area.m_params.sharpenAmount = 50;
    ASSERT_EQ(x3.Enlarge(*src, *tripled), 1);
    ASSERT_EQ(area.AreaAverage(*tripled, *expect, 26, 40), 1);
    EXPECT_TRUE(SameImage(*dst, *expect));
}

TEST(X2Enlarge, BandsGiveTheSameResultWithAndWithoutHelpers)
{
    // 260 rows, so the work is split into bands; with no helpers and with eight the bytes must
    // match.
    ScopedImage src(Noise(16, 260, 9)), a, b;
    {
        WorkerScope scope(0);
        C2XEnlarge x2;
        x2.SetSource(&*src);
        x2.SetDestination(&*a);
        ASSERT_EQ(x2.Run(), 1);
    }
    {
        WorkerScope scope(8);
        C2XEnlarge x2;
        x2.SetSource(&*src);
        x2.SetDestination(&*b);
        ASSERT_EQ(x2.Run(), 1);
    }
    EXPECT_EQ(a->width, 32);
    EXPECT_EQ(a->height, 520);
    EXPECT_TRUE(SameImage(*a, *b));
}

} // namespace
