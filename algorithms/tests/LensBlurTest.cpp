/*
 * Tests of the lens blur, built around CLensBlur. The tests cover the highlight lookup table, the
 * rotation of the aperture shape and the kernels built from it, and the cases that must leave the
 * picture untouched. They also check how one bright point spreads, which kernel each depth value
 * picks, and that fixed fingerprints hold with and without helpers and when run in place. The last
 * tests cover cancellation and progress reports. Most runs go through RunLB, and the last two
 * drive the algorithm directly inside a WorkerScope whose host collects the posted messages.
 * Aperture shapes are 128 x 128 planes.
 */
#include "algorithms/LensBlur.h"
#include "algorithms/tests/RestoreTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Owns a Plane8 for one test: it is filled row-major at index y * w + x from fn and freed when the
// object leaves scope.
struct OwnedPlane {
    Plane8 p{};
    OwnedPlane(int w, int h, uint8_t (*fn)(int x, int y))
    {
        // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used inside a
        // constructor.
        EXPECT_TRUE(AllocPlane8(p, w, h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                p.data[y * w + x] = fn(x, y);
    }
    ~OwnedPlane() { FreePlane8(p); }
};

// Opaque disc of radius 62 around (64, 64) in a 128 x 128 aperture. For example, (64, 2) gives 62
// * 62 = 3844 and is inside, while (64, 1) gives 63 * 63 and is outside.
uint8_t Disc(int x, int y)
{
    const double dx = x - 64, dy = y - 64; // symmetric about the pixel (64, 64)
    return dx * dx + dy * dy <= 62.0 * 62.0 ? 255 : 0;
}

// Fields not set here, such as rotation, keep their LensBlurParams defaults, and a null depth
// means a run without a depth plane.
LensBlurParams Params(const Plane8* shape, double radius, int highlight = 0, const Plane8* depth = nullptr)
{
    LensBlurParams p;
    p.shape = shape;
    p.radius = radius;
    p.highlight = highlight;
    p.depth = depth;
    return p;
}

// The helper count is passed on to RunWithHelpers, and 0 runs the blur alone.
int RunLB(const LensBlurParams& p, ImageBuffer16& src, ImageBuffer16& dst, int helpers = 0)
{
    return RunWithHelpers<CLensBlur>(helpers, p, src, dst);
}

TEST(LensBlur, HighlightTable)
{
    std::vector<uint16_t> t(65536);
    BuildHighlightTable(0, t.data());
    for (int i = 0; i < 65536; ++i)
        ASSERT_EQ(t[i], i) << "boost 0 is the identity";
    // With boost 100, values up to 0x7FFF pass through, and 0x8000..45535 stretch linearly onto
    // 0x8000..65535. Above that they saturate. For example, 40000 maps to (7232 * 32767) / 12767 +
    // 32768 = 51329.
    BuildHighlightTable(100, t.data());
    struct Case { int in, out; };
    for (const Case& c : {Case{0x7FFF, 0x7FFF}, Case{0x8000, 0x8000}, Case{45535, 65535}, Case{45534, (45534 - 32768) * 32767 / (45535 - 32768) + 32768},
                          Case{65535, 65535}, Case{40000, (40000 - 32768) * 32767 / 12767 + 32768}})
        EXPECT_EQ(t[c.in], c.out) << c.in;
    std::vector<uint16_t> clamped(65536);
    BuildHighlightTable(5000, clamped.data()); // a boost that would divide by zero acts as 100
    EXPECT_EQ(clamped, t);
}

TEST(LensBlur, RotatedDiscStaysAndKernelsAreCentred)
{
    OwnedPlane disc(128, 128, Disc);
    Plane8 turned{};
    // A result of 1 means success, and turned receives a new plane that is freed after the second
    // rotation.
    ASSERT_EQ(RotateApertureShape(disc.p, turned, M_PI), 1);
    int differ = 0;
    for (int i = 0; i < 128 * 128; ++i)
        differ += std::abs(turned.data[i] - disc.p.data[i]) > 1;
    EXPECT_EQ(differ, 0) << "a centred disc turned by pi is the same disc";
    ASSERT_EQ(RotateApertureShape(disc.p, turned, 0), 1);
    EXPECT_EQ(std::memcmp(turned.data, disc.p.data, 128 * 128), 0);
    FreePlane8(turned);

    // BuildKernels is called directly, with no source image, so only the kernel layout is checked.
    CLensBlur lb;
    OwnedPlane depth(4, 4, [](int, int) -> uint8_t { return 0; });
    lb.m_params = Params(&disc.p, 10.7, 0, &depth.p);
    ASSERT_EQ(lb.BuildKernels(), 1);
    // Radius 10.7 is expected to give a largest diameter of 20 and one kernel for each even
    // diameter 20, 18, ..., 2.
    EXPECT_EQ(lb.MaxDiameter(), 20);
    EXPECT_EQ(lb.KernelCount(), 10);
    for (int k = 0; k < 10; ++k) {
        // Each kernel sits centred in the 128 grid. For k = 0, D = 20 and off = 54, so every set
        // pixel must fall in rows and columns 54..73.
        const int D = 20 - 2 * k, off = (128 - D) / 2;
        const uint8_t* K = lb.Kernel(k);
        int count = 0;
        for (int i = 0; i < 128 * 128; ++i)
            if (K[i]) {
                ++count;
                const int r = i / 128, c = i % 128;
                ASSERT_TRUE(r >= off && r < off + D && c >= off && c < off + D) << k;
            }
        // The set-pixel count must match a disc's area within 2D. For D = 20 that is 314 ± 40.
        EXPECT_NEAR(count, M_PI * D * D / 4, D * 2.0) << "kernel " << k << " is a disc of diameter " << D;
    }
    // A radius far beyond the grid is expected to be held at the 128-pixel grid, and without a
    // depth plane only one kernel is expected.
    lb.m_params = Params(&disc.p, 500);
    ASSERT_EQ(lb.BuildKernels(), 1);
    EXPECT_EQ(lb.MaxDiameter(), 128);
    EXPECT_EQ(lb.KernelCount(), 1);
}

TEST(LensBlur, WhatStaysSharp)
{
    OwnedPlane disc(128, 128, Disc);
    OwnedPlane dark(128, 128, [](int, int) -> uint8_t { return 0; });
    ScopedImage src(Noise(60, 50, 3)), dst;
    ASSERT_EQ(RunLB(Params(&disc.p, 0.9), *src, *dst), 1);
    EXPECT_TRUE(SameImage(*src, *dst)) << "radius below 1";
    ASSERT_EQ(RunLB(Params(&dark.p, 8), *src, *dst), 1);
    EXPECT_TRUE(SameImage(*src, *dst)) << "a closed aperture has no weights";
    // Depth alternates between 0 and 1 by column, so every pixel has one of the two depths that
    // keep it sharp.
    OwnedPlane sharp(60, 50, [](int x, int) -> uint8_t { return static_cast<uint8_t>(x % 2); });
    ASSERT_EQ(RunLB(Params(&disc.p, 8, 0, &sharp.p), *src, *dst), 1);
    EXPECT_TRUE(SameImage(*src, *dst)) << "depth 0 and 1 keep pixels sharp";
    // NaN, negative and minus-infinite radii must all succeed and copy the source.
    for (double radius : {std::nan(""), -5.0, -HUGE_VAL}) {
        ASSERT_EQ(RunLB(Params(&disc.p, radius), *src, *dst), 1) << radius;
        EXPECT_TRUE(SameImage(*src, *dst)) << "radius " << radius << " blurs nothing";
    }
    ScopedImage huge, limit;
    // An infinite radius and a boost of 2^20 with a NaN rotation must give exactly the result of
    // radius 64, boost 100 and the default rotation.
    LensBlurParams wild = Params(&disc.p, HUGE_VAL, 1 << 20);
    wild.rotation = std::nan("");
    ASSERT_EQ(RunLB(wild, *src, *huge), 1) << "an endless radius is the largest, a wild boost the strongest";
    ASSERT_EQ(RunLB(Params(&disc.p, 64, 100), *src, *limit), 1);
    EXPECT_TRUE(SameImage(*huge, *limit));
    EXPECT_EQ(RunLB(Params(nullptr, 8), *src, *dst), 0) << "no aperture";
    OwnedPlane wrong(10, 10, [](int, int) -> uint8_t { return 4; });
    // A 10 x 10 depth plane under a 60 x 50 picture makes the run fail.
    EXPECT_EQ(RunLB(Params(&disc.p, 8, 0, &wrong.p), *src, *dst), 0) << "a depth plane of another size";
}

TEST(LensBlur, PointBloomsIntoTheAperture)
{
    OwnedPlane disc(128, 128, Disc);
    // Alpha is full everywhere, and only pixel (40, 40) has non-zero colour.
    ScopedImage src(MakeImage(81, 81, [](int x, int y, int c) -> uint16_t { return c == 3 ? 65535 : (x == 40 && y == 40 ? 65535 : 0); })), dst;
    ASSERT_EQ(RunLB(Params(&disc.p, 10), *src, *dst), 1);
    for (int y = 0; y < 81; ++y)
        for (int x = 0; x < 81; ++x) {
            const double d = std::hypot(x - 40, y - 40);
            const uint16_t r = Row16(*dst, y)[x * 4 + 2];
            // Radius 10 spreads the point over a disc. Within distance 8 channel 2 must be lit,
            // beyond 12 it must be dark, and the band between is left free for the kernel's edge.
            if (d <= 8) {
                ASSERT_GT(r, 0) << x << "," << y;
            }
            if (d >= 12) {
                ASSERT_EQ(r, 0) << x << "," << y;
            }
        }
    // A uniform picture stays uniform, also with depth-driven diameters.
    OwnedPlane depth(81, 81, [](int x, int y) -> uint8_t { return static_cast<uint8_t>((x + y) % 45); });
    // Channels hold 10000, 19000, 28000 and 37000, and an exact match shows the weights of every
    // kernel add up without drift.
    ScopedImage flat(MakeImage(81, 81, [](int, int, int c) -> uint16_t { return static_cast<uint16_t>(10000 + 9000 * c); }));
    ASSERT_EQ(RunLB(Params(&disc.p, 22, 0, &depth.p), *flat, *dst), 1);
    EXPECT_TRUE(SameImage(*flat, *dst));
}

TEST(LensBlur, DepthTwoAndThree)
{
    // Depth 2 uses the diameter-2 kernel; 3 is raised to 4, so 3 and 4 agree.
    OwnedPlane disc(128, 128, Disc);
    ScopedImage src(Noise(40, 30, 5)), a, b, c;
    OwnedPlane three(40, 30, [](int, int) -> uint8_t { return 3; });
    OwnedPlane four(40, 30, [](int, int) -> uint8_t { return 4; });
    OwnedPlane two(40, 30, [](int, int) -> uint8_t { return 2; });
    ASSERT_EQ(RunLB(Params(&disc.p, 6, 0, &three.p), *src, *a), 1);
    ASSERT_EQ(RunLB(Params(&disc.p, 6, 0, &four.p), *src, *b), 1);
    EXPECT_TRUE(SameImage(*a, *b));
    EXPECT_FALSE(SameImage(*a, *src));
    ASSERT_EQ(RunLB(Params(&disc.p, 6, 0, &two.p), *src, *c), 1);
    EXPECT_FALSE(SameImage(*c, *src));
    EXPECT_FALSE(SameImage(*c, *b));
}

// Results as the blur gave them when it always read a boosted copy of the picture, kept so a
// faster run proves it changed no byte: highlight 0 (no boost), 30, 50 and 100; plain and depth
// runs; diameters below and above 33 and 65; a disc and a diamond; radius 0; in place too.
TEST(LensBlur, RunsKeepEveryByteOfTheirResults)
{
    // depth and diamond are flags, and fingerprint is the Fingerprint of the expected destination.
    struct Case {
        int w, h;
        double radius;
        int highlight, depth, diamond;
        uint64_t fingerprint;
    };
    const Case cases[] = {
        {40, 30, 3, 0, 0, 0, 0x3a5731336990676aull},
        {40, 30, 3, 30, 0, 1, 0xbcca36c48cf373adull},
        {97, 61, 10, 0, 1, 0, 0x80040d7312e5f158ull},
        {97, 61, 10, 100, 0, 1, 0x9a0ced9f8b076ef9ull},
        {120, 90, 20, 0, 0, 1, 0x696070be1bfc1609ull},
        {120, 90, 40, 50, 1, 0, 0xffe1af7e54728892ull},
        {64, 64, 0, 0, 0, 0, 0x3eba3e5d473c3dacull},
        {33, 200, 7, 0, 1, 1, 0xddec98a9606ed581ull},
    };
    // Both helper counts must reach the same fingerprint, so splitting the work into bands must
    // not change a byte.
    for (int helpers : {0, 8}) {
        for (const Case& c : cases) {
            const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h) + " radius " +
                                   std::to_string(c.radius) + " highlight " + std::to_string(c.highlight) +
                                   (c.depth ? " depth" : "") + ", " + std::to_string(helpers) + " helpers";
            ImageBuffer16 img{};
            ASSERT_TRUE(AllocImage16(img, c.w, c.h));
            ScopedImage src(img), dst;
            // The seed comes from the size, so each case rebuilds the same picture on every run.
            std::mt19937 rng(unsigned(c.w * 7 + c.h));
            // Alpha always has its top bit set, and the colours are 14 bits of noise over a
            // gradient, so the highlight boost sees values on both sides of 0x8000.
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    for (int k = 0; k < 4; ++k)
                        Row16(*src, y)[x * 4 + k] =
                            k == 3 ? uint16_t(rng() | 0x8000)
                                   : uint16_t((rng() & 0x3FFF) + (x * 500 + y * 300 + k * 9000) % 50000);
            Plane8 shape{}, depth{};
            ASSERT_TRUE(AllocPlane8(shape, 128, 128));
            ASSERT_TRUE(AllocPlane8(depth, c.w, c.h));
            // The diamond has |dx| + |dy| < 60, so it tests a non-round aperture.
            for (int y = 0; y < 128; ++y)
                for (int x = 0; x < 128; ++x)
                    shape.data[y * 128 + x] = c.diamond ? (std::abs(x - 64) + std::abs(y - 64) < 60 ? 255 : 0)
                                                        : Disc(x, y);
            // Depth values (3x + y) % 90 lie in 0..89, which mixes the sharp depths with many
            // kernel sizes.
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    depth.data[y * c.w + x] = uint8_t((x * 3 + y) % 90);
            LensBlurParams p = Params(&shape, c.radius, c.highlight, c.depth ? &depth : nullptr);
            // A fixed non-zero rotation makes every run go through the rotated aperture.
            p.rotation = 0.3;
            ASSERT_EQ(RunLB(p, *src, *dst, helpers), 1) << at;
            EXPECT_EQ(Fingerprint(*dst), c.fingerprint) << at;
            // The picture as its own destination: every read still sees the picture before.
            ASSERT_EQ(RunLB(p, *src, *src, helpers), 1) << at;
            EXPECT_TRUE(SameImage(*src, *dst)) << at << ", in place";
            FreePlane8(shape);
            FreePlane8(depth);
        }
    }
}

TEST(LensBlur, HelpersDoNotChangeTheResult)
{
    // Over 900000 pixels, with diameters on both sides of 33 so the every-second-pixel rule
    // meets band borders at odd rows.
    OwnedPlane disc(128, 128, Disc);
    ScopedImage src(Noise(1000, 915, 12)), a, b;
    // Blocks 50 columns wide and 7 rows tall alternate between depth 36 and depth 6.
    OwnedPlane depth(1000, 915, [](int x, int y) -> uint8_t { return static_cast<uint8_t>((x / 50 + y / 7) % 3 == 0 ? 36 : 6); });
    const LensBlurParams p = Params(&disc.p, 18, 40, &depth.p);
    ASSERT_EQ(RunLB(p, *src, *a, 0), 1);
    ASSERT_EQ(RunLB(p, *src, *b, 8), 1);
    EXPECT_TRUE(SameImage(*a, *b));
    // In place over several bands: each band still reads the picture as it was.
    ASSERT_TRUE(CopyImage16(*b, *src));
    ASSERT_EQ(RunLB(p, *b, *b, 8), 1);
    EXPECT_TRUE(SameImage(*a, *b));
}

// A cancel stops every band within a row: the bands in flight do not run to their end first.
TEST(LensBlur, CancelStopsTheBandsInFlight)
{
    // Eight helpers, so a 2400-row picture is split into bands that run at the same time.
    WorkerScope scope(8);
    OwnedPlane disc(128, 128, Disc);
    ScopedImage src(Noise(1000, 2400, 5)), dst;
    const LensBlurParams p = Params(&disc.p, 12);
    CLensBlur blur;
    ASSERT_EQ(StartAlgorithm(&blur, &*src, &*dst, &p, 0), 1);
    int last = 0;
    bool cancelled = false, ended = false;
    int result = 0;
    // A 120-second limit keeps a blur that never finishes from hanging the test, and the ASSERT on
    // ended then fails.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!ended && std::chrono::steady_clock::now() < until) {
        // Messages whose p1 is kAlgorithmJobDone carry the result in p2, and any other p1 is a
        // progress percentage.
        for (const PostedMessage& m : scope.host.PumpUntil(kAlgorithmJobDone, 50)) {
            if (m.p1 == kAlgorithmJobDone) {
                ended = true;
                result = m.p2;
            } else {
                last = m.p1;
            }
        }
        // The cancel is sent once, as soon as the first progress report arrives.
        if (!cancelled && last > 0) {
            theAlgorithmThread.Cancel();
            cancelled = true;
        }
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(result, kAlgorithmCancelled);
    // Eight bands of 300 rows, one per helper: finishing the bands in flight would reach 100.
    EXPECT_LT(last, 100);
    // The algorithm thread must be idle before blur, src and dst leave scope.
    ASSERT_TRUE(theAlgorithmThread.WaitIdle(5000));
}

// The bar follows the rows: alone every percent in turn; on helpers it first moves before any
// band can have ended and only ever rises.
TEST(LensBlur, ProgressFollowsRowsNotBands)
{
    OwnedPlane disc(128, 128, Disc);
    ScopedImage src(Noise(1000, 915, 3)), dst;
    const LensBlurParams p = Params(&disc.p, 3);
    for (int helpers : {0, 8}) {
        WorkerScope scope(helpers);
        CLensBlur blur;
        blur.SetSource(&*src);
        blur.SetDestination(&*dst);
        blur.SetParams(&p);
        // A 915-row picture is expected to be split into four bands with helpers and one band
        // alone.
        ASSERT_EQ(blur.SplitIntoBands(0, 0), helpers ? 4 : 1);
        ASSERT_EQ(blur.Run(), 1);
        std::vector<int> got;
        for (const PostedMessage& m : scope.host.Pump())
            got.push_back(m.p1);
        ASSERT_FALSE(got.empty()) << helpers;
        EXPECT_EQ(got.back(), 100) << helpers;
        // Reports must rise strictly, with no repeats or steps back, even when bands finish out of
        // order.
        for (size_t i = 1; i < got.size(); ++i)
            EXPECT_LT(got[i - 1], got[i]) << helpers << " helpers, report " << i;
        if (helpers == 0) {
            // Alone, the reports must be exactly 1, 2, ..., 100.
            std::vector<int> every(100);
            for (int i = 0; i < 100; ++i)
                every[size_t(i)] = i + 1;
            EXPECT_EQ(got, every);
        } else {
            EXPECT_LT(got.front(), 25); // one band of four is a quarter
            // More than eight reports from four bands show that progress comes from rows and not
            // only from band ends.
            EXPECT_GT(got.size(), 8u);
        }
    }
}

} // namespace
