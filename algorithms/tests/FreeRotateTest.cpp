/*
 * Checks the free rotation (CRotate) and barrel distortion (CBarrelDistort) by running them on
 * generated pictures and comparing sizes, alpha and colours with values worked out in the tests.
 * Every run makes the same calls in the same order: source, destination, parameter record, then
 * Run, which gives 1 on success and 0 on refused input. Grid gives each pixel a colour derived
 * from its place, so a moved pixel can be traced back to where it came from, and Px reads the four
 * 16-bit channels of one pixel. Later tests pin whole results by fingerprint and check that helper
 * threads and giving the source back leave every byte alone.
 */
#include "algorithms/FreeRotate.h"
#include "algorithms/tests/AlgorithmTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <string>

#include <unistd.h>

namespace {

// Colour channels grow with x and y, so every pixel of a small picture differs, and alpha (channel
// 3) is always 65535. Example: Grid(2, 1, 0) = 2000 + 37 = 2037. The sum is cut to 16 bits, so in
// wide pictures it wraps, but it stays a fixed function of place.
uint16_t Grid(int x, int y, int c)
{
    return static_cast<uint16_t>(c == 3 ? 65535 : 1000 * x + 37 * y + 7 * c);
}

template <class Alg, class Params>
int RunOn(ImageBuffer16& src, ImageBuffer16& dst, const Params& p)
{
    Alg alg;
    alg.SetSource(&src);
    alg.SetDestination(&dst);
    alg.SetParams(&p);
    return alg.Run();
}

// The angle is in radians, and crop sets cropToOpaque. This is built by hand rather than through
// RunOn because m_giveBackSource has to be set on the algorithm object itself before Run.
int Rotate(ImageBuffer16& src, ImageBuffer16& dst, double angle, int crop = 0, bool giveBack = false)
{
    RotateParams p;
    p.angle = angle;
    p.cropToOpaque = crop;
    CRotate alg;
    alg.m_giveBackSource = giveBack;
    alg.SetSource(&src);
    alg.SetDestination(&dst);
    alg.SetParams(&p);
    return alg.Run();
}

int Barrel(ImageBuffer16& src, ImageBuffer16& dst, double k, int crop = 0)
{
    BarrelDistortParams p;
    p.coefficient = k;
    p.cropToOpaque = crop;
    return RunOn<CBarrelDistort>(src, dst, p);
}

// Each pixel is four 16-bit values with alpha last, so pixel x starts 4 * x values into its row.
const uint16_t* Px(const ImageBuffer16& img, int x, int y)
{
    return Row16(img, y) + x * 4;
}

TEST(FreeRotate, QuarterAndHalfTurnsMoveEveryPixelExactly)
{
    constexpr double pi = std::numbers::pi;
    // from maps a canvas pixel (column j, row i) back to the source pixel that must land there.
    struct Case {
        double angle;
        int w, h; // canvas
        std::function<std::pair<int, int>(int j, int i)> from; // canvas -> source pixel
    };
    // 40 x 30 source; a clockwise turn takes the top-left corner to the top-right.
    const Case cases[] = {
        {pi / 2, 30, 40, [](int j, int i) { return std::pair{i, 29 - j}; }},
        {-pi / 2, 30, 40, [](int j, int i) { return std::pair{39 - i, j}; }},
        {pi, 40, 30, [](int j, int i) { return std::pair{39 - j, 29 - i}; }},
    };
    // Transparent areas come out opaque with their stored colours.
    ScopedImage src(MakeImage(40, 30, [](int x, int y, int c) -> uint16_t {
        // Alpha is 0 on every third diagonal and 4000 elsewhere, so the checks below also prove
        // that exact turns ignore the source's alpha.
        return c == 3 ? ((x + y) % 3 == 0 ? 0 : 4000) : Grid(x, y, c);
    }));
    for (const Case& c : cases) {
        ScopedImage dst;
        // Worked case for pi / 2: the 40 x 30 source becomes a 30 x 40 canvas, and canvas (0, 0)
        // holds source (0, 29), the bottom-left corner.
        ASSERT_EQ(Rotate(*src, *dst, c.angle), 1);
        ASSERT_EQ(dst->width, c.w);
        ASSERT_EQ(dst->height, c.h);
        for (int i = 0; i < c.h; ++i)
            for (int j = 0; j < c.w; ++j) {
                auto [x, y] = c.from(j, i);
                const uint16_t* d = Px(*dst, j, i);
                ASSERT_EQ(d[3], 0xFFFF) << c.angle << " " << j << "," << i;
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_EQ(d[ch], Grid(x, y, ch)) << c.angle << " " << j << "," << i;
            }
    }
}

TEST(FreeRotate, SmallTurnCoverageAndCrop)
{
    ScopedImage src(MakeImage(120, 80, Grid));
    const double a = 10 * std::numbers::pi / 180;
    ScopedImage turned, cropped;
    ASSERT_EQ(Rotate(*src, *turned, a), 1);
    // The canvas is the truncated bounding box of the turned picture. At 10 degrees, 120 * 0.985 +
    // 80 * 0.174 is about 132.1 wide and 80 * 0.985 + 120 * 0.174 is about 99.6 high, giving 132 x
    // 99.
    EXPECT_EQ(turned->width, static_cast<int>(120 * std::cos(a) + 80 * std::sin(a)));
    EXPECT_EQ(turned->height, static_cast<int>(80 * std::cos(a) + 120 * std::sin(a)));
    // Corners of the canvas lie outside the turned picture, its middle inside.
    EXPECT_EQ(Px(*turned, 0, 0)[3], 0);
    EXPECT_EQ(Px(*turned, turned->width - 1, turned->height - 1)[3], 0);
    EXPECT_EQ(Px(*turned, turned->width / 2, turned->height / 2)[3], 0xFFFF);

    // The cropped result must be smaller than the source both ways and keep the canvas's shape
    // within 0.05. It must also have no transparent corner, so it lies wholly inside the turned
    // picture.
    ASSERT_EQ(Rotate(*src, *cropped, a, 1), 1);
    const int W = cropped->width, H = cropped->height;
    EXPECT_LT(W, 120);
    EXPECT_LT(H, 80);
    EXPECT_GT(W, 80);
    EXPECT_NEAR(double(W) / H, double(turned->width) / turned->height, 0.05);
    for (auto [x, y] : {std::pair{0, 0}, {W - 1, 0}, {0, H - 1}, {W - 1, H - 1}})
        EXPECT_GT(Px(*cropped, x, y)[3], 0) << x << "," << y;
}

// Straightening a 3:2 photo with the crop keeps 3:2: the largest centred rectangle of the
// picture's shape (turned with it past 45 degrees) inside the turned picture. A record without
// the flag, as every one written before it, keeps the canvas's shape.
TEST(FreeRotate, TheCropKeepsThePicturesAspectWhenAsked)
{
    struct Case {
        int w, h;
        double degrees;
    };
    const Case cases[] = {{600, 400, 3}, {600, 400, -7}, {600, 400, 10}, {400, 600, 5},
                          {600, 400, 95}, {500, 500, 30}, {1500, 1000, 2.5}};
    for (const Case& c : cases) {
        const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.degrees);
        SCOPED_TRACE(at);
        ScopedImage src(MakeImage(c.w, c.h, Grid));
        const double a = c.degrees * std::numbers::pi / 180;
        RotateParams p;
        p.angle = a;
        p.cropToOpaque = 1;
        p.keepAspect = 1;
        ScopedImage kept, old;
        ASSERT_EQ(RunOn<CRotate>(*src, *kept, p), 1);
        // Within 45 degrees of an upright position the picture keeps its own width and height.
        // Past that its sides swap, so the rectangle to fit is the swapped one.
        const bool upright = std::fabs(std::cos(a)) >= std::fabs(std::sin(a));
        const double pw = upright ? c.w : c.h, ph = upright ? c.h : c.w;
        const double co = std::max(std::fabs(std::cos(a)), std::fabs(std::sin(a)));
        const double si = std::min(std::fabs(std::cos(a)), std::fabs(std::sin(a)));
        // co and si are the larger and smaller of |cos| and |sin|, and k is the largest scale at
        // which a pw x ph rectangle still fits the turned picture. Example: 600 x 400 at 3 degrees
        // gives 600 / 620.1 = 0.968 and 400 / 430.9 = 0.928, so k = 0.928 and W should be about
        // 557.
        const double k = std::min(pw / (pw * co + ph * si), ph / (pw * si + ph * co));
        const int W = kept->width, H = kept->height;
        // One row of rounding in H moves the ratio by about 1 / H, hence that tolerance. The width
        // may miss k * pw by up to 4 pixels.
        EXPECT_NEAR(double(W) / H, pw / ph, 1.0 / H) << W << "x" << H;
        EXPECT_NEAR(W, k * pw, 4) << "the largest that fits";
        for (auto [x, y] : {std::pair{0, 0}, {W - 1, 0}, {0, H - 1}, {W - 1, H - 1}})
            EXPECT_GT(Px(*kept, x, y)[3], 0) << x << "," << y;

        // Without keepAspect, the crop follows the uncropped canvas's shape instead, within two
        // rows' worth of rounding.
        p.keepAspect = 0;
        ASSERT_EQ(RunOn<CRotate>(*src, *old, p), 1);
        ScopedImage canvas;
        ASSERT_EQ(Rotate(*src, *canvas, a), 1);
        EXPECT_NEAR(double(old->width) / old->height, double(canvas->width) / canvas->height, 2.0 / old->height);
    }
}

// Angle 0 and coefficient 0 must reproduce the source exactly, whether or not the crop flag is
// set.
TEST(FreeRotate, ZeroAngleAndZeroCoefficientCopyEvenWithCrop)
{
    ScopedImage src(Noise(31, 17, 3));
    ScopedImage a, b;
    ASSERT_EQ(Rotate(*src, *a, 0.0, 1), 1);
    EXPECT_TRUE(SameImage(*src, *a));
    ASSERT_EQ(Barrel(*src, *b, 0.0, 1), 1);
    EXPECT_TRUE(SameImage(*src, *b));
}

TEST(FreeRotate, DegenerateInputs)
{
    ScopedImage empty, dst, one(MakeImage(50, 1, Grid)), pix(MakeImage(1, 1, Grid));
    // A default ScopedImage holds no picture. Both algorithms refuse it with 0, just as they
    // refuse a NaN or infinite angle and a NaN coefficient.
    EXPECT_EQ(Rotate(*empty, *dst, 0.5), 0);
    EXPECT_EQ(Barrel(*empty, *dst, 0.5), 0);
    ScopedImage src(MakeImage(10, 10, Grid));
    EXPECT_EQ(Rotate(*src, *dst, std::nan("")), 0);
    EXPECT_EQ(Rotate(*src, *dst, INFINITY), 0);
    EXPECT_EQ(Barrel(*src, *dst, std::nan("")), 0);
    // One row, one pixel: turned and cropped without reading outside.
    for (ImageBuffer16* img : {&*one, &*pix})
        for (int crop : {0, 1}) {
            ScopedImage out;
            ASSERT_EQ(Rotate(*img, *out, 0.7, crop), 1);
            EXPECT_GE(out->width, 1);
            EXPECT_GE(out->height, 1);
            ScopedImage out2;
            ASSERT_EQ(Barrel(*img, *out2, -0.6, crop), 1);
            EXPECT_GE(out2->width, 1);
        }
}

TEST(FreeRotate, RecordLongerThanItsOwnSizeReadsOnlyItsFields)
{
    uint8_t bytes[64] = {};
    RotateParams p;
    // size claims 60 bytes, while the bytes from offset 24 to the end of the 64-byte buffer are
    // filled with 0xAB. The pixel check shows a plain half turn, with canvas (0, 0) holding source
    // (7, 5), so the angle is still read as pi.
    p.size = 60;
    p.angle = std::numbers::pi;
    std::memcpy(bytes, &p, sizeof p);
    std::memset(bytes + 24, 0xAB, 40);
    ScopedImage src(MakeImage(8, 6, Grid)), dst;
    ASSERT_EQ(RunOn<CRotate>(*src, *dst, *reinterpret_cast<RotateParams*>(bytes)), 1);
    EXPECT_EQ(Px(*dst, 0, 0)[0], Grid(7, 5, 0));
}

TEST(BarrelDistort, CornersStayForPositiveAndEdgesEmptyForNegative)
{
    ScopedImage src(MakeImage(400, 300, Grid));
    ScopedImage pos, neg, negCrop, big;
    // A positive coefficient keeps the 400 x 300 size and leaves no transparent pixel anywhere.
    ASSERT_EQ(Barrel(*src, *pos, 1.0), 1);
    ASSERT_EQ(pos->width, 400);
    ASSERT_EQ(pos->height, 300);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x)
            ASSERT_GT(Px(*pos, x, y)[3], 0) << x << "," << y;
    // The corners map onto themselves.
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(Px(*pos, 0, 0)[ch], Grid(0, 0, ch), 300);
    // The centre keeps its place.
    EXPECT_EQ(Px(*pos, 200, 150)[0], Grid(200, 150, 0));
    // A stored coefficient past the dialog's range acts as its end.
    ASSERT_EQ(Barrel(*src, *big, 7.0), 1);
    // 7.0 gives the same picture as 1.0, so the coefficient is limited to 1.0 at the top.
    EXPECT_TRUE(SameImage(*pos, *big));

    // A negative coefficient pulls the middles of the edges inward, leaving them transparent,
    // while the corners stay opaque.
    ASSERT_EQ(Barrel(*src, *neg, -1.0), 1);
    for (auto [x, y] : {std::pair{200, 0}, {200, 299}, {0, 150}, {399, 150}})
        EXPECT_EQ(Px(*neg, x, y)[3], 0) << x << "," << y;
    for (auto [x, y] : {std::pair{0, 0}, {399, 0}, {0, 299}, {399, 299}})
        EXPECT_EQ(Px(*neg, x, y)[3], 0xFFFF) << x << "," << y;

    // With crop, the negative result shrinks to an opaque 4:3 rectangle. The edge middles are
    // checked as well as the corners, because without crop they are transparent.
    ASSERT_EQ(Barrel(*src, *negCrop, -1.0, 1), 1);
    const int W = negCrop->width, H = negCrop->height;
    EXPECT_LT(W, 400);
    EXPECT_NEAR(double(W) / H, 4.0 / 3, 0.05);
    for (auto [x, y] : {std::pair{0, 0}, {W - 1, 0}, {0, H - 1}, {W - 1, H - 1}, {W / 2, 0}, {0, H / 2},
                        {W - 1, H / 2}, {W / 2, H - 1}})
        EXPECT_GT(Px(*negCrop, x, y)[3], 0) << x << "," << y;
}

TEST(BarrelDistort, ProgressEveryTenthRowThenDone)
{
    WorkerScope scope(0, false);
    ScopedImage src(MakeImage(20, 300, Grid)), dst;
    // The distortion reports after every tenth row on a 90-percent scale, then 100. Rows 10, 20,
    // ..., 290 of 300 give 3, 6, ..., 87; for example, row 150 gives 45.
    ASSERT_EQ(Barrel(*src, *dst, 0.3), 1);
    std::vector<int> got, want;
    for (auto& m : scope.host.Pump())
        got.push_back(m.p1);
    for (int i = 10; i < 300; i += 10)
        want.push_back(i * 90 / 300);
    want.push_back(100);
    EXPECT_EQ(got, want);
    // A rotation of the same picture reports just 5, 90 and 100.
    ASSERT_EQ(Rotate(*src, *dst, 0.3), 1);
    got.clear();
    for (auto& m : scope.host.Pump())
        got.push_back(m.p1);
    EXPECT_EQ(got, (std::vector<int>{5, 90, 100}));
}

// Pictures of three kinds: random samples in every channel (alpha included, which the turn
// ignores), a smooth opaque grid, a flat colour with a striped alpha.
uint16_t Background(int kind, int x, int y, int c, std::mt19937& rng)
{
    // Kind 0 draws a fresh number for each channel, so the picture depends on the order the caller
    // fills it in. Kind 2 has colours 12345, 13345 and 14345, and alpha 0, 20000 or 40000 by
    // diagonal.
    switch (kind) {
    case 0: return static_cast<uint16_t>(rng());
    case 1: return static_cast<uint16_t>(c == 3 ? 65535 : 1000 * x + 37 * y + 7 * c);
    default: return static_cast<uint16_t>(c == 3 ? (x + y) % 3 * 20000 : 12345 + 1000 * c);
    }
}

// Results as the plain per-pixel turn gave them, kept so a faster turn proves it changed no byte:
// sizes odd and even, thin strips, a single pixel, quarter and near-half turns, tiny angles.
TEST(FreeRotate, TurnsKeepEveryByteOfTheirResults)
{
    struct Case {
        int w, h, background;
        double degrees;
        int crop, outW, outH;
        uint64_t fingerprint;
    };
    const Case cases[] = {
        {37, 23, 0, 10, 1, 26, 18, 0xa11b0b2ca8badbe4ull},
        {37, 23, 0, -10, 0, 40, 29, 0x6364c5f9b7172d50ull},
        {64, 48, 1, 0.5, 1, 62, 46, 0xaf3e38a51b70702cull},
        {64, 48, 1, 33.3, 0, 79, 75, 0x988c1cc02362cc1bull},
        {23, 61, 2, 45, 1, 16, 16, 0x3af2b1241eff9101ull},
        {23, 61, 0, -90, 0, 61, 23, 0x5a10bc5c48bf3e7eull},
        {1, 1, 1, 30, 1, 1, 1, 0xe68ad3d7edd05ab8ull},
        {300, 2, 0, 7, 1, 6, 1, 0x2723ee897ee0e33aull},
        {2, 300, 1, -80, 0, 295, 54, 0x6ecf4efac1a45dc0ull},
        {257, 129, 0, 135, 1, 90, 90, 0xf7afe37f394768f4ull},
        {257, 129, 2, 179.9, 0, 257, 129, 0xd46697eb5d79ef93ull},
        {128, 128, 1, -170, 1, 110, 110, 0x026f88a969e166c1ull},
        {200, 150, 0, 1e-07, 1, 198, 148, 0xbcfa7055aef27c15ull},
        {150, 200, 1, -45, 1, 106, 106, 0x2dfd34e504efb4f1ull},
        {99, 101, 0, 90, 1, 100, 98, 0x18a7034165e21dbbull},
        {640, 480, 0, 10, 1, 490, 400, 0x09de454ff8386a75ull},
    };
    // Each case runs with no helper threads and with eight, each with and without giving the
    // source back. All four runs must match the same size and fingerprint.
    for (int helpers : {0, 8}) {
        WorkerScope scope(helpers);
        for (const Case& c : cases) {
            ImageBuffer16 img{};
            ASSERT_TRUE(AllocImage16(img, c.w, c.h));
            ScopedImage src(img);
            // The generator is seeded from the size, so each case's picture is the same on every
            // run. The y, x, channel filling order must stay as it is, or the kind 0 pictures and
            // their fingerprints change.
            std::mt19937 rng(unsigned(c.w * 1000 + c.h));
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    for (int k = 0; k < 4; ++k)
                        Row16(*src, y)[x * 4 + k] = Background(c.background, x, y, k, rng);
            for (bool giveBack : {false, true}) {
                const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h) + " at " +
                                       std::to_string(c.degrees) + (c.crop ? " cropped" : "") + ", " +
                                       std::to_string(helpers) + " helpers" +
                                       (giveBack ? ", the source given back" : "");
                ScopedImage source, turned;
                // Each run turns a fresh copy, because giving the source back clears its pages and
                // src must stay whole for the next run.
                ASSERT_TRUE(CopyImage16(*source, *src));
                ASSERT_EQ(Rotate(*source, *turned, c.degrees * std::numbers::pi / 180, c.crop, giveBack), 1) << at;
                EXPECT_EQ(turned->width, c.outW) << at;
                EXPECT_EQ(turned->height, c.outH) << at;
                EXPECT_EQ(Fingerprint(*turned), c.fingerprint) << at;
            }
        }
    }
}

// A turn that gives its source back as it goes: the same picture as a turn of the whole source,
// with every whole page of the source given back by the end (their next read maps zeros), at
// angles whose bands read the source from the top (a small turn), from the bottom (past a
// quarter turn) and all of it at once (a half turn's first band spans every row).
TEST(FreeRotate, GivingTheSourceBackKeepsTheTurn)
{
    struct Case {
        int w, h;
        double degrees;
        int crop;
    };
    const Case cases[] = {{2100, 900, 2, 0}, {2100, 900, -3, 1}, {1500, 1300, 100, 0}, {1300, 700, 179.9, 0},
                          {900, 2100, -45, 1}};
    // Only pages lying wholly inside the pixel data are checked, so the system page size is
    // needed.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    for (int helpers : {0, 8}) {
        WorkerScope scope(helpers);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.degrees << (c.crop ? " cropped" : "")
                                            << ", " << helpers << " helpers");
            ScopedImage whole(Noise(c.w, c.h, unsigned(c.w + c.h))), source, plain, turned;
            ASSERT_TRUE(CopyImage16(*source, *whole));
            const double angle = c.degrees * std::numbers::pi / 180;
            ASSERT_EQ(Rotate(*whole, *plain, angle, c.crop), 1);
            // The turn that gives its source back must equal the turn of an untouched copy.
            ASSERT_EQ(Rotate(*source, *turned, angle, c.crop, true), 1);
            EXPECT_TRUE(SameImage(*turned, *plain));
            const uintptr_t begin = reinterpret_cast<uintptr_t>(source->data);
            // first rounds the data's start up to a page boundary, and last rounds its end (w * h
            // pixels of 8 bytes) down. With 4096-byte pages, a start of 0x1010 gives first =
            // 0x2000.
            const uintptr_t first = (begin + page - 1) / page * page;
            const uintptr_t last = (begin + size_t(c.w) * c.h * 8) / page * page;
            // Every case is large enough to hold at least one whole page; otherwise the scan below
            // would check nothing.
            ASSERT_LT(first, last);
            size_t kept = 0;
            // Reads in 8-byte steps and counts every word still nonzero.
            for (uintptr_t p = first; p < last; p += 8)
                kept += *reinterpret_cast<const uint64_t*>(p) != 0;
            EXPECT_EQ(kept, 0u) << "values left in the source's whole pages";
        }
    }
}

TEST(FreeRotate, HelpersDoNotChangeTheResult)
{
    // A 1100 x 900 noise picture is turned, turned and cropped, and distorted both ways, once
    // without helpers and once with eight. Each pair must match exactly.
    ScopedImage src(Noise(1100, 900, 8));
    ScopedImage out[2][4];
    for (int k = 0; k < 2; ++k) {
        WorkerScope scope(k == 0 ? 0 : 8);
        ASSERT_EQ(Rotate(*src, *out[k][0], 0.3), 1);
        ASSERT_EQ(Rotate(*src, *out[k][1], -2.0, 1), 1);
        ASSERT_EQ(Barrel(*src, *out[k][2], 0.45), 1);
        ASSERT_EQ(Barrel(*src, *out[k][3], -0.7, 1), 1);
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(SameImage(*out[0][i], *out[1][i])) << i;
}

} // namespace
