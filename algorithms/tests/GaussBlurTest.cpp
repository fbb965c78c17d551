/*
 * Checks the Gaussian blur against slow integer references: BuildGaussKernel's weights,
 * GaussReduction's choice of factor, and CGaussBlur on 16-bit images, 8-bit images and 8-bit
 * planes, written into another picture, in place and band by band. ReferenceBlur divides each sum
 * by the weights that fall inside the picture. ReferenceReducedBlur averages b x b blocks, blurs
 * the small picture at sigma / b and spreads it back by integer interpolation. Results must match
 * these value for value, so any change to rounding shows. Other tests cover scratch reuse,
 * progress messages, helper threads, a job run on the worker thread, and the mask operations,
 * which Mask and Draw write and read as text.
 */
#include "algorithms/GaussBlur.h"
#include "algorithms/ScratchCache.h"
#include "algorithms/tests/AlgorithmTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

namespace {

TEST(GaussKernel, WeightsAndReduction)
{
    int w[kGaussMaxTaps];
    // sigma 1: raw 1024, 621, 138, 11, then 0; S = 2564; each rescaled by 2048 / S.
    EXPECT_EQ(BuildGaussKernel(1.0, w), 4);
    // The fifth weight is 0, so the kernel stops at four taps. Tap 0 is the centre, and taps 1 to
    // 3 serve both sides.
    EXPECT_EQ(std::vector<int>(w, w + 5), (std::vector<int>{817, 496, 110, 8, 0}));
    EXPECT_EQ(BuildGaussKernel(2.5, w), 10);
    EXPECT_LE(BuildGaussKernel(0.1, w), 2);

    // b is the expected factor. 2.6 needs 2 because 2.6 is over 2.5 while 1.3 fits, and 10.1 needs
    // 5 because 10.1 / 4 = 2.525 is just over.
    struct Case { double sigma; int b; double used; };
    for (const Case& c : {Case{0.05, 1, 0.05}, Case{2.5, 1, 2.5}, Case{2.6, 2, 1.3}, Case{10, 4, 2.5}, Case{10.1, 5, 2.02},
                          Case{5.0, 2, 2.5}, Case{5.0000001, 3, 1.67}, Case{250, 100, 2.5}, Case{250.01, 101, 2.48},
                          Case{1e6, 400000, 2.5}})
        EXPECT_EQ(GaussReduction(c.sigma), c.b) << c.sigma;
    // The factor is the smallest b with sigma / b <= 2.5 all along the way.
    for (int i = 1; i < 4000; ++i) {
        // Sigmas run from 2.5625 to about 252 in steps of 1/16. b - 1 is at least 1 here because
        // every sigma is above 2.5.
        const double sigma = 2.5 + i * 0.0625;
        const int b = GaussReduction(sigma);
        ASSERT_LE(sigma / b, 2.5) << sigma;
        ASSERT_GT(sigma / (b - 1), 2.5) << sigma;
    }
    // Sigmas from stored records that no dialog sets must not stall the search.
    EXPECT_EQ(GaussReduction(std::nan("")), 1);
    EXPECT_GE(GaussReduction(1e300), 1 << 20);
    EXPECT_GE(GaussReduction(static_cast<double>(INFINITY)), 1 << 20);
}

TEST(GaussBlur, HugeOrInfiniteStoredSigmaStillFinishes)
{
    ScopedImage src(MakeImage(9, 7, [](int x, int y, int c) -> uint16_t { return static_cast<uint16_t>(c == 3 ? 65535 : 5000 * ((x + y) % 5)); }));
    for (double sigma : {1e12, static_cast<double>(INFINITY)}) {
        ScopedImage dst;
        CGaussBlur blur;
        blur.SetSource(&*src);
        blur.SetDestination(&*dst);
        blur.SetParams(&sigma);
        ASSERT_EQ(blur.Run(), 1) << sigma;
        // On a 9 x 7 picture the factor stops at 7, the shorter side, however large sigma is, and
        // the size is kept.
        EXPECT_EQ(blur.m_reduction, 7) << "capped by the shorter side";
        EXPECT_EQ(dst->width, 9);
        EXPECT_EQ(dst->height, 7);
        Plane8 plane{}, out{};
        ASSERT_TRUE(AllocPlane8(plane, 9, 7));
        std::memset(plane.data, 90, 63);
        // FeatherMask on a flat plane of 90 with the same sigma must come back flat and within 2
        // of 90.
        EXPECT_EQ(FeatherMask(sigma, plane, out), 1);
        // Flat; the plane enlargement's 8-bit weights may lose a level.
        for (int i = 0; i < 63; ++i)
            ASSERT_EQ(out.data[i], out.data[0]);
        EXPECT_NEAR(out.data[0], 90, 2);
        FreePlane8(plane);
        FreePlane8(out);
    }
}

// The blur as described: a row pass into a copy, then a column pass through a column buffer,
// each dividing by the weights actually used.
std::vector<int> ReferenceBlur(const std::vector<int>& in, int w, int h, int C, double sigma)
{
    int k[kGaussMaxTaps];
    const int L = BuildGaussKernel(sigma, k);
    std::vector<int> mid(in.size()), out(in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < C; ++c) {
                int64_t s = 0, ws = 0;
                for (int t = std::max(x - L + 1, 0); t <= std::min(x + L, w) - 1; ++t) {
                    s += int64_t(k[std::abs(t - x)]) * in[(size_t(y) * w + t) * C + c];
                    ws += k[std::abs(t - x)];
                }
                mid[(size_t(y) * w + x) * C + c] = int(s / ws);
            }
    for (int x = 0; x < w; ++x)
        for (int c = 0; c < C; ++c) {
            std::vector<int> column(h);
            for (int y = 0; y < h; ++y) {
                int64_t s = 0, ws = 0;
                for (int t = std::max(y - L + 1, 0); t <= std::min(y + L, h) - 1; ++t) {
                    s += int64_t(k[std::abs(t - y)]) * mid[(size_t(t) * w + x) * C + c];
                    ws += k[std::abs(t - y)];
                }
                column[y] = int(s / ws);
            }
            for (int y = 0; y < h; ++y)
                out[(size_t(y) * w + x) * C + c] = column[y];
        }
    return out;
}

std::vector<int> ReferenceReducedBlur(const std::vector<int>& in, int w, int h, int C, double sigma)
{
    // rw and rh truncate, so rows and columns past the last whole b x b block are left out of the
    // averages. The caller must keep b no larger than either side, or the small picture would be
    // empty.
    const int b = GaussReduction(sigma);
    const int rw = w / b, rh = h / b;
    std::vector<int> small(size_t(rw) * rh * C);
    for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x)
            for (int c = 0; c < C; ++c) {
                int64_t s = 0;
                for (int j = 0; j < b; ++j)
                    for (int i = 0; i < b; ++i)
                        s += in[(size_t(y * b + j) * w + x * b + i) * C + c];
                // Each small pixel is the truncated mean of its b x b block.
                small[(size_t(y) * rw + x) * C + c] = static_cast<int>(s / (int64_t(b) * b));
            }
    // The small picture is blurred at sigma / b, which GaussReduction keeps at 2.5 or below.
    const std::vector<int> bl = ReferenceBlur(small, rw, rh, C, sigma / b);
    std::vector<int> out(in.size());
    auto at = [&](int x, int y, int c) { return bl[(size_t(y) * rw + x) * C + c]; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Pixel x lies in cell x / b, clamped to the last cell, and moves toward the next cell
            // by (x % b) / b. In the last cell and the remainder past it, cx and cx1 are both rw -
            // 1, so the horizontal step adds nothing. Example with b = 4: x = 6 takes cell 1 plus
            // half the difference to cell 2.
            const int cx = std::min(x / b, rw - 1), cy = std::min(y / b, rh - 1);
            const int cx1 = std::min(cx + 1, rw - 1), cy1 = std::min(cy + 1, rh - 1);
            for (int c = 0; c < C; ++c) {
                // The difference may be negative, and C++ division truncates toward zero, so -3 /
                // 2 gives -1. The blur's enlarge step must round the same way.
                const int t = at(cx, cy, c) + (at(cx1, cy, c) - at(cx, cy, c)) * (x % b) / b;
                const int bo = at(cx, cy1, c) + (at(cx1, cy1, c) - at(cx, cy1, c)) * (x % b) / b;
                out[(size_t(y) * w + x) * C + c] = t + (bo - t) * (y % b) / b;
            }
        }
    return out;
}

std::vector<int> Values(const ImageBuffer16& img)
{
    // All four channels of every pixel, in memory order.
    return std::vector<int>(Pixels16(img), Pixels16(img) + PixelCount(img) * 4);
}

TEST(GaussBlur, MatchesTheReferenceAtEdgesAndTails)
{
    for (double sigma : {0.3, 1.0, 2.5, 2.6, 7.0}) {
        for (auto [w, h] : {std::pair{1, 7}, {2, 3}, {7, 1}, {19, 5}, {20, 21}, {33, 9}}) {
            SCOPED_TRACE(testing::Message() << "sigma " << sigma << " size " << w << "x" << h);
            // A factor larger than the shorter side would leave no reduced picture. Sigma 7 needs
            // 3, so the 1 x 7, 2 x 3 and 7 x 1 sizes are skipped for it.
            if (GaussReduction(sigma) > std::min(w, h))
                continue;
            ScopedImage src(Noise(w, h, w * 100 + h)), dst;
            CGaussBlur blur;
            ASSERT_EQ(blur.BlurImage16(sigma, *src, *dst), 1);
            const std::vector<int> expect = GaussReduction(sigma) == 1
                                                ? ReferenceBlur(Values(*src), w, h, 4, sigma)
                                                : ReferenceReducedBlur(Values(*src), w, h, 4, sigma);
            ASSERT_EQ(Values(*dst), expect);
        }
    }
}

// Blurred into itself, the picture gets the reference's values with no copy of the whole beside
// it: heights that give one band and several (whose rows near their edges the bands beside them
// write over), uneven remainders, one helper or eight, and a reduced blur.
TEST(GaussBlur, InPlaceMatchesTheReferenceAcrossBands)
{
    struct Case {
        double sigma;
        int w, h;
    };
    const Case cases[] = {{2.0, 37, 50}, {2.0, 29, 1031}, {0.6, 23, 700}, {2.5, 17, 999}, {6.0, 64, 640}};
    for (int helpers : {0, 8}) {
        WorkerScope scope(helpers);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "sigma " << c.sigma << " size " << c.w << "x" << c.h << ", " << helpers
                                            << " helpers");
            ScopedImage picture(Noise(c.w, c.h, unsigned(c.w * 7 + c.h)));
            // The values before the blur are kept for the reference, since the blur writes over
            // them.
            const std::vector<int> before = Values(*picture);
            CGaussBlur blur;
            ASSERT_EQ(blur.BlurImage16(c.sigma, *picture, *picture), 1);
            EXPECT_EQ(Values(*picture), GaussReduction(c.sigma) == 1 ? ReferenceBlur(before, c.w, c.h, 4, c.sigma)
                                                                     : ReferenceReducedBlur(before, c.w, c.h, 4, c.sigma));
        }
    }
}

// Written over the picture a band at a time: the reference's values whatever the band (a row,
// fewer rows than the kernel reaches, a few, the whole picture) and kernel (down to one tap), and each band goes in whole
// through the writer while the rows below it are still the picture's own. A sigma that needs a
// reduced copy is refused with the picture untouched; one below 0.1 leaves it as it is.
TEST(GaussBlur, OverBandsMatchesTheReferenceAndWritesWholeBands)
{
    struct Case {
        double sigma;
        int w, h, bandRows;
    };
    const Case cases[] = {{2.0, 37, 50, 1},   {2.0, 29, 131, 3}, {2.0, 31, 200, 23}, {0.6, 23, 70, 2},
                          {2.5, 17, 99, 10},  {2.0, 40, 9, 4},   {2.0, 13, 1, 1},    {1.3, 1, 40, 5},
                          {2.0, 33, 64, 64},  {2.0, 33, 64, 500}, {0.05, 9, 9, 2},   {2.6, 30, 30, 4},
                          {0.15, 11, 20, 3}};
    for (int helpers : {0, 8}) {
        WorkerScope scope(helpers);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "sigma " << c.sigma << " size " << c.w << "x" << c.h << ", bands of "
                                            << c.bandRows << ", " << helpers << " helpers");
            ScopedImage picture(Noise(c.w, c.h, unsigned(c.w * 5 + c.h)));
            const std::vector<int> before = Values(*picture);
            const bool plain = GaussReduction(c.sigma) == 1;
            // Below 0.1 (including NaN, which fails the >= test), or where a reduced copy would be
            // needed, the picture must stay as it was.
            const std::vector<int> expect = !(c.sigma >= 0.1) || !plain ? before
                                                                         : ReferenceBlur(before, c.w, c.h, 4, c.sigma);
            const size_t rowValues = size_t(c.w) * 4;
            int bands = 0;
            bool whole = true;
            // BlurOverBands hands put a writer for each band. put works out that band's rows from
            // the count so far and lets it write. It then checks that everything above the band's
            // end already holds the final blur and everything below is still untouched.
            auto put = [&](const std::function<void()>& write) {
                const int y0 = bands * c.bandRows, y1 = std::min(c.h, y0 + c.bandRows);
                ++bands;
                write();
                const std::vector<int> now = Values(*picture);
                whole = whole && std::equal(now.begin(), now.begin() + y1 * rowValues, expect.begin()) &&
                        std::equal(now.begin() + y1 * rowValues, now.end(), before.begin() + y1 * rowValues);
            };
            CGaussBlur blur;
            // The budget is the size in bytes of bandRows rows (w * 4 values of 2 bytes each). The
            // band count checked below shows it gives bands of exactly that many rows, the last
            // one possibly shorter.
            const int done = blur.BlurOverBands(c.sigma, *picture, size_t(c.bandRows) * rowValues * 2, put);
            // The result is 1 for a plain sigma, including one below 0.1 that writes nothing, and
            // 0 when a reduction is needed.
            EXPECT_EQ(done, plain ? 1 : 0);
            EXPECT_EQ(Values(*picture), expect);
            EXPECT_TRUE(whole) << "after each band: the blur above its end, the picture's own rows below";
            // A ceiling division: 131 rows in bands of 3 make 44 bands, and 64 rows with room for
            // 500 make one.
            EXPECT_EQ(bands, plain && c.sigma >= 0.1 ? (c.h + c.bandRows - 1) / c.bandRows : 0);
        }
    }
}

TEST(GaussBlur, LargeReductionFactorsMatchTheReference)
{
    // Factors up to 255 divide through a multiply, larger ones plainly; the sizes leave uneven
    // remainders at the right and bottom and reduced pictures of one row or column.
    struct Case { double sigma; int w, h; };
    // The expected factors come from GaussReduction. 637.5 lands exactly on 255 (637.5 / 255 =
    // 2.5), and 700 needs 280, just past it.
    for (const Case& c : {Case{100.0, 130, 90}, Case{637.5, 520, 300}, Case{700.0, 600, 290}, Case{1000.0, 401, 900}}) {
        SCOPED_TRACE(c.sigma);
        ScopedImage src(Noise(c.w, c.h, static_cast<unsigned>(c.sigma))), dst;
        CGaussBlur blur;
        ASSERT_EQ(blur.BlurImage16(c.sigma, *src, *dst), 1);
        ASSERT_EQ(blur.m_reduction, GaussReduction(c.sigma));
        ASSERT_EQ(Values(*dst), ReferenceReducedBlur(Values(*src), c.w, c.h, 4, c.sigma));
    }
}

TEST(GaussBlur, SpreadDivisionTruncatesLikeIntegers)
{
    // Every factor of the enlarge step, every quotient up to the largest difference of two
    // 16-bit values times the largest fraction, on and either side of each exact multiple,
    // where a quotient rounded up or down would show.
    for (int b = 1; b < 256; ++b) {
        // top is the largest numerator the enlarge step can form: 65535 times the largest
        // fraction's numerator b - 1. It is at least 65535, so b = 1 is tested too.
        const int top = 65535 * std::max(b - 1, 1);
        for (int k = 0; k * b <= top + 1; ++k)
            for (int r = -1; r <= 1; ++r)
                for (int sign : {1, -1}) {
                    // Example with b = 3: n = -4 must give -1, truncated toward zero, not -2.
                    const int n = sign * (k * b + r);
                    if (n > top || n < -top)
                        continue;
                    if (SpreadDivide(n, b) != n / b)
                        FAIL() << n << " / " << b << " gave " << SpreadDivide(n, b);
                }
    }
}

TEST(GaussBlur, ReducedEightBitBlurMatchesTheReference)
{
    // The 8-bit picture takes the same reduce, blur and enlarge steps in its own type, with
    // edges from 0 to 255 so the enlarge step spreads the largest differences.
    struct Case { double sigma; int w, h; };
    for (const Case& c : {Case{7.0, 37, 29}, Case{30.0, 150, 61}, Case{640.0, 600, 260}}) {
        SCOPED_TRACE(c.sigma);
        std::mt19937 rng(static_cast<unsigned>(c.sigma));
        ImageBuffer8 img{}, dst{};
        ASSERT_TRUE(AllocImage8(img, c.w, c.h));
        std::vector<int> in(img.byteSize);
        for (uint32_t i = 0; i < img.byteSize; ++i)
            in[i] = img.data[i] = (i / 4 / 9) % 2 ? static_cast<uint8_t>(rng()) : (i / 4 % 9 < 4 ? 0 : 255);
        CGaussBlur blur;
        ASSERT_EQ(blur.BlurImage8(c.sigma, img, dst), 1);
        EXPECT_EQ(std::vector<int>(dst.data, dst.data + dst.byteSize), ReferenceReducedBlur(in, c.w, c.h, 4, c.sigma));
        FreeImageBuffer(img);
        FreeImageBuffer(dst);
    }
}

TEST(GaussBlur, ReducedBlurReusesItsWorkPicturesAndGivesThemBack)
{
    // The reduced and blurred pictures go back to the scratch cache: a second blur of the same
    // size takes them again instead of adding more, and an idle release empties the cache.
    ReleaseScratch();
    ScopedImage src(Noise(300, 200, 9)), dst;
    CGaussBlur blur;
    ASSERT_EQ(blur.BlurImage16(12.0, *src, *dst), 1);
    const int blocks = ScratchCachedBlocks();
    const size_t bytes = ScratchCachedBytes();
    // Sigma 12 needs factor 5 (12 / 4 = 3 is over 2.5). That means two 60 x 40 pictures at 8 bytes
    // a pixel, so at least 38400 bytes.
    EXPECT_GE(bytes, 2u * (300 / blur.m_reduction) * (200 / blur.m_reduction) * 8);
    const std::vector<int> first = Values(*dst);
    ASSERT_EQ(blur.BlurImage16(12.0, *src, *dst), 1);
    EXPECT_EQ(ScratchCachedBlocks(), blocks);
    EXPECT_EQ(ScratchCachedBytes(), bytes);
    EXPECT_EQ(Values(*dst), first) << "reused scratch holds old values; the result must not see them";
    ReleaseScratch();
    EXPECT_EQ(ScratchCachedBytes(), 0u);
}

TEST(GaussBlur, SmallSigmaCopiesAndReductionIsRecorded)
{
    ScopedImage src(Noise(12, 10, 3)), dst;
    CGaussBlur blur;
    // Below 0.1 the blur copies.
    ASSERT_EQ(blur.BlurImage16(0.05, *src, *dst), 1);
    EXPECT_TRUE(SameImage(*src, *dst));
    ASSERT_EQ(blur.BlurImage16(2.6, *src, *dst), 1);
    // m_sigma records the sigma actually applied to the reduced picture, sigma / m_reduction.
    EXPECT_EQ(blur.m_reduction, 2);
    EXPECT_DOUBLE_EQ(blur.m_sigma, 1.3);
    ASSERT_EQ(blur.BlurImage16(10, *src, *dst), 1);
    EXPECT_EQ(blur.m_reduction, 4);
    EXPECT_DOUBLE_EQ(blur.m_sigma, 2.5);

    // In place gives the same as into another picture.
    ScopedImage other;
    ASSERT_EQ(blur.BlurImage16(1.7, *src, *other), 1);
    ASSERT_EQ(blur.BlurImage16(1.7, *src, *src), 1);
    EXPECT_TRUE(SameImage(*src, *other));
}

TEST(GaussBlur, ConstantStaysConstantAndTinyPicturesSurviveLargeSigma)
{
    ScopedImage flat(MakeImage(37, 23, [](int, int, int c) -> uint16_t { return static_cast<uint16_t>(50000 + c); })), dst;
    CGaussBlur blur;
    for (double sigma : {0.7, 2.5, 9.0}) {
        ASSERT_EQ(blur.BlurImage16(sigma, *flat, *dst), 1);
        // A constant survives both paths: each weighted sum is divided by its own weights, and
        // block means and interpolation of equal values change nothing.
        EXPECT_TRUE(SameImage(*flat, *dst)) << sigma;
    }
    ScopedImage tiny(Noise(3, 2, 9));
    // GaussReduction(63) is 26 (63 / 25 = 2.52 is over 2.5), more than either side of a 3 x 2
    // picture, yet the blur succeeds and keeps the size.
    ASSERT_EQ(blur.BlurImage16(63, *tiny, *dst), 1);
    EXPECT_EQ(dst->width, 3);
    EXPECT_EQ(dst->height, 2);
}

TEST(GaussBlur, ProgressOfReducedAndUnreducedBlurs)
{
    WorkerScope scope(0, false);
    ScopedImage src(Noise(20, 20, 1)), dst;
    // A reduced blur (sigma 10, factor 4) reports 30, 50, 70 and 100, while a plain one reports
    // only 50.
    for (auto [sigma, expected] : {std::pair{10.0, std::vector<int>{30, 50, 70, 100}}, {2.0, std::vector<int>{50}}}) {
        CGaussBlur blur;
        ASSERT_EQ(blur.BlurImage16(sigma, *src, *dst), 1);
        std::vector<int> got;
        for (auto& m : scope.host.Pump())
            got.push_back(m.p1);
        EXPECT_EQ(got, expected) << sigma;
    }
}

TEST(GaussBlur, RunTakesADoubleAndHelpersDoNotChangeTheResult)
{
    ScopedImage src(Noise(1000, 900, 5));
    ScopedImage out[2][3];
    const double sigmas[3] = {2.0, 10.0, 30.0};
    for (int k = 0; k < 2; ++k) {
        WorkerScope scope(k == 0 ? 0 : 8);
        for (int s = 0; s < 3; ++s) {
            CGaussBlur blur;
            blur.SetSource(&*src);
            blur.SetDestination(&*out[k][s]);
            // Run's parameter record is a single double, the sigma.
            blur.SetParams(&sigmas[s]);
            ASSERT_EQ(blur.Run(), 1);
        }
    }
    for (int s = 0; s < 3; ++s)
        EXPECT_TRUE(SameImage(*out[0][s], *out[1][s])) << sigmas[s];
}

TEST(GaussBlur, EightBitImageAndPlaneFollowTheSameRule)
{
    std::mt19937 rng(4);
    ImageBuffer8 img{}, dst{};
    ASSERT_TRUE(AllocImage8(img, 13, 11));
    std::vector<int> in(img.byteSize);
    for (uint32_t i = 0; i < img.byteSize; ++i)
        in[i] = img.data[i] = static_cast<uint8_t>(rng());
    CGaussBlur blur;
    ASSERT_EQ(blur.BlurImage8(1.4, img, dst), 1);
    // The same reference is used with four channels for the 8-bit image and one for the plane.
    EXPECT_EQ(std::vector<int>(dst.data, dst.data + dst.byteSize), ReferenceBlur(in, 13, 11, 4, 1.4));

    Plane8 plane{}, out{};
    ASSERT_TRUE(AllocPlane8(plane, 13, 11));
    std::vector<int> pv(plane.byteSize);
    for (uint32_t i = 0; i < plane.byteSize; ++i)
        pv[i] = plane.data[i] = static_cast<uint8_t>(rng());
    ASSERT_EQ(blur.BlurPlane8(2.0, plane, out), 1);
    EXPECT_EQ(std::vector<int>(out.data, out.data + out.byteSize), ReferenceBlur(pv, 13, 11, 1, 2.0));
    ASSERT_EQ(FeatherMask(0.0, plane, out), 1) << "radius 0 feathers nothing";
    EXPECT_EQ(std::memcmp(out.data, plane.data, plane.byteSize), 0);
    // A large radius still succeeds and keeps the plane's width.
    ASSERT_EQ(FeatherMask(40.0, plane, out), 1);
    EXPECT_EQ(out.width, 13);
    FreeImageBuffer(img);
    FreeImageBuffer(dst);
    FreePlane8(plane);
    FreePlane8(out);
}

// Rows many times wider than a vector register, in each sample type, against the reference: the
// unrolled row and column kernels of every half-width up to the largest plain sigma, with their
// vector bodies and tails, and values at the ends of the range (runs of 0 and of the maximum
// beside noise), where a sum or its quotient would overflow or round the wrong way.
TEST(GaussBlur, WideRowsOfEachSampleTypeMatchTheReference)
{
    enum Kind { Image16, Image8, Plane };
    struct Case {
        Kind kind;
        double sigma;
        int w, h;
    };
    const Case cases[] = {{Image16, 2.0, 301, 37}, {Image16, 2.5, 290, 41}, {Image16, 0.6, 133, 9},
                          {Image8, 2.0, 301, 37},  {Image8, 1.4, 77, 30},   {Plane, 2.5, 523, 40},
                          {Plane, 1.0, 259, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " sigma " << c.sigma << " size " << c.w << "x" << c.h);
        const int channels = c.kind == Plane ? 1 : 4;
        const int top = c.kind == Image16 ? 65535 : 255;
        std::mt19937 rng(unsigned(c.w * 31 + c.h));
        std::vector<int> in(size_t(c.w) * c.h * channels);
        for (size_t i = 0; i < in.size(); ++i) {
            const size_t x = i / channels % size_t(c.w);
            // Columns run in stripes 24 pixels wide that cycle through the maximum, 0 and noise. x
            // 0 to 23 are at the top value, 24 to 47 are 0, 48 to 71 are random, and so on.
            in[i] = (x / 24) % 3 == 0 ? top : (x / 24) % 3 == 1 ? 0 : int(rng() % uint32_t(top + 1));
        }
        const std::vector<int> expect = ReferenceBlur(in, c.w, c.h, channels, c.sigma);
        CGaussBlur blur;
        std::vector<int> got;
        if (c.kind == Image16) {
            ScopedImage src, dst;
            ASSERT_TRUE(AllocImage16(*src, c.w, c.h));
            std::copy(in.begin(), in.end(), Pixels16(*src));
            ASSERT_EQ(blur.BlurImage16(c.sigma, *src, *dst), 1);
            got = Values(*dst);
            EXPECT_EQ(got, expect) << "into another picture";
            // The same picture is then blurred into itself and must give the same values.
            ASSERT_EQ(blur.BlurImage16(c.sigma, *src, *src), 1);
            EXPECT_EQ(Values(*src), expect) << "in place";
        } else if (c.kind == Image8) {
            ImageBuffer8 src{}, dst{};
            ASSERT_TRUE(AllocImage8(src, c.w, c.h));
            std::copy(in.begin(), in.end(), src.data);
            ASSERT_EQ(blur.BlurImage8(c.sigma, src, dst), 1);
            got.assign(dst.data, dst.data + dst.byteSize);
            FreeImageBuffer(src);
            FreeImageBuffer(dst);
            EXPECT_EQ(got, expect);
        } else {
            Plane8 src{}, dst{};
            ASSERT_TRUE(AllocPlane8(src, c.w, c.h));
            std::copy(in.begin(), in.end(), src.data);
            ASSERT_EQ(blur.BlurPlane8(c.sigma, src, dst), 1);
            got.assign(dst.data, dst.data + dst.byteSize);
            FreePlane8(src);
            FreePlane8(dst);
            EXPECT_EQ(got, expect);
        }
    }
}

// --- masks ---

struct ScopedPlane {
    // Frees its plane when the scope ends; a default Plane8 has no data.
    Plane8 p{};
    ~ScopedPlane() { FreePlane8(p); }
};

// Builds a plane from text rows of equal length: '#' is 255, '.' is 0 and a digit d is 20 * d, so
// '5' is 100. The width comes from the first row, so that row must not be empty.
ScopedPlane* Mask(ScopedPlane& sp, const std::vector<std::string>& rows)
{
    const int h = static_cast<int>(rows.size()), w = static_cast<int>(rows[0].size());
    EXPECT_TRUE(AllocPlane8(sp.p, w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const char c = rows[y][x];
            sp.p.data[y * w + x] = c == '#' ? 255 : c == '.' ? 0 : static_cast<uint8_t>((c - '0') * 20);
        }
    return &sp;
}

// The inverse of Mask for the values Mask writes. Any other value shows as the digit of v / 20, so
// 110 draws as '5'. A plane with no data draws as no rows.
std::vector<std::string> Draw(const Plane8& p)
{
    std::vector<std::string> rows;
    if (!p.data)
        return rows;
    for (int y = 0; y < p.height; ++y) {
        std::string r;
        for (int x = 0; x < p.width; ++x) {
            const int v = p.data[y * p.width + x];
            r += v == 255 ? '#' : v == 0 ? '.' : static_cast<char>('0' + v / 20);
        }
        rows.push_back(r);
    }
    return rows;
}

TEST(Masks, ExpandGrowsOverADiscAndKeepsFullPixels)
{
    ScopedPlane src, dst;
    Mask(src, {".......", ".......", ".......", "...5...", ".......", ".......", "......#"});
    ASSERT_EQ(ExpandMask(src.p, dst.p, 2), 1);
    // The single 100 pixel spreads over every pixel within distance 2 and keeps its value, while
    // the full corner pixel spreads as full. Radius 0 copies.
    EXPECT_EQ(Draw(dst.p), (std::vector<std::string>{".......", "...5...", "..555..", ".55555.", "..555.#", "...5.##", "....###"}));
    ASSERT_EQ(ExpandMask(src.p, dst.p, 0), 1);
    EXPECT_EQ(Draw(dst.p), Draw(src.p));

    ScopedPlane empty, out;
    Mask(empty, {"....", "...."});
    ASSERT_EQ(ExpandMask(empty.p, out.p, 3), 1);
    EXPECT_EQ(Draw(out.p), (std::vector<std::string>{"....", "...."}));
    // Shrinking with the release flag 0 keeps an empty mask allocated, with every value 0.
    ASSERT_EQ(ShrinkMask(empty.p, out.p, 0, 0), 1);
    EXPECT_EQ(Draw(out.p), (std::vector<std::string>{"....", "...."}));
}

TEST(Masks, ShrinkErodesAndReleasesWhenAsked)
{
    ScopedPlane src, dst;
    Mask(src, {"........", ".######.", ".######.", ".######.", ".######.", "........"});
    ASSERT_EQ(ShrinkMask(src.p, dst.p, 1, 0), 1);
    // Radius 1 removes one pixel from each side, so the 6 x 4 block becomes 4 x 2.
    EXPECT_EQ(Draw(dst.p), (std::vector<std::string>{"........", "........", "..####..", "..####..", "........", "........"}));
    // A stripe narrower than twice the radius goes entirely.
    ASSERT_EQ(ShrinkMask(src.p, dst.p, 3, 0), 1);
    EXPECT_EQ(Draw(dst.p)[2], "........");
    // The fourth argument asks for the plane to be released when nothing is left.
    ASSERT_EQ(ShrinkMask(src.p, dst.p, 3, 1), 1);
    EXPECT_EQ(dst.p.data, nullptr) << "released when empty";
}

TEST(Masks, BorderAndBoundingBox)
{
    ScopedPlane src, dst;
    Mask(src, {"......", ".####.", ".####.", ".####.", ".####.", "......"});
    ASSERT_EQ(MaskBorder(src.p, dst.p, 1), 1);
    // Width 1 keeps the block's outer ring and empties its inside.
    EXPECT_EQ(Draw(dst.p), (std::vector<std::string>{"......", ".####.", ".#..#.", ".#..#.", ".####.", "......"}));
    ASSERT_EQ(MaskBorder(src.p, dst.p, 2), 1);
    // Width 2 reaches one pixel further both ways, outside the block and into it, leaving off the
    // outermost corners.
    EXPECT_EQ(Draw(dst.p), (std::vector<std::string>{".####.", "######", "##..##", "##..##", "######", ".####."}));
    ASSERT_EQ(MaskBorder(src.p, dst.p, 0), 1);
    EXPECT_EQ(dst.p.data, nullptr) << "width 0 gives an empty result";

    // The block covers columns and rows 1 to 4, and the 5s lie one past its last column and row.
    EXPECT_EQ(MaskBBox(src.p), (MaskRect{1, 1, 5, 5}));
    ScopedPlane none;
    Mask(none, {"...", "..."});
    const MaskRect r = MaskBBox(none.p);
    // An empty mask gives a rectangle whose right is less than its left.
    EXPECT_LT(r.right, r.left);
}

} // namespace

namespace {

TEST(GaussBlurJob, RunsOnTheWorkerWithProgressThenCompletion)
{
    WorkerScope scope(4);
    ScopedImage src(Noise(300, 200, 8)), dst, direct;
    const double sigma = 9.0;
    CGaussBlur blur;
    // StartAlgorithm hands the blur to the worker thread; the last argument is 0 here and 100
    // below.
    ASSERT_EQ(StartAlgorithm(&blur, &*src, &*dst, &sigma, 0), 1);
    // Collects messages until p1 reaches 1000. The four percentages come first and the completion
    // last, with p2 set to 1.
    const auto msgs = scope.host.PumpUntil(1000);
    std::vector<int> p1;
    for (const auto& m : msgs)
        p1.push_back(m.p1);
    EXPECT_EQ(p1, (std::vector<int>{30, 50, 70, 100, 1000}));
    EXPECT_EQ(msgs.back().p2, 1);
    // Waits for the worker to finish before blurring the same source on this thread.
    ASSERT_TRUE(theAlgorithmThread.WaitIdle(5000));
    CGaussBlur again;
    ASSERT_EQ(again.BlurImage16(sigma, *src, *direct), 1);
    EXPECT_TRUE(SameImage(*dst, *direct));
    EXPECT_EQ(scope.host.Pump().size(), 4u) << "a run on the calling thread reports to the listener too";

    // The same object run again reports its percentages again.
    ASSERT_EQ(StartAlgorithm(&blur, &*src, &*dst, &sigma, 100), 1);
    // Started with 100, this run is awaited at 1100, where the one started with 0 ended at 1000.
    const auto second = scope.host.PumpUntil(1100);
    EXPECT_EQ(second.size(), 5u);
}

} // namespace
