/*
 * Tests the transform that maps a source picture onto a four-cornered shape in a new picture, and
 * the helper that crosses two lines. Every test builds its record with Quad, renders with
 * TransformImage or with Run after SetSource, SetDestination and SetParams, then reads pixels
 * through Px. Some tests also read the transform's public state after a run: the exponents m_pH
 * and m_pV, the flags m_v1Usable and m_v2Usable, and the diagonal crossing m_M. The later tests
 * compare coarse preview renders with SampleAt, count progress messages through a WorkerScope, and
 * check that helper threads change no pixel.
 */
#include "algorithms/ShapeTransform.h"
#include "algorithms/tests/AlgorithmTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Alpha is always 65535; each colour channel rises 400 per column, 200 per row and 11 per channel,
// so (2, 3, 1) gives 800 + 600 + 11 = 1411. The largest value used here, (100, 80, 2), is 56022
// and still fits in 16 bits.
uint16_t Ramp(int x, int y, int c)
{
    return static_cast<uint16_t>(c == 3 ? 65535 : 400 * x + 200 * y + 11 * c);
}

// Corners are taken in the order the tests give them: source top-left, top-right, bottom-left,
// bottom-right. The step is narrowed to uint8_t, so any value above 255 wraps.
ShapeTransformParams Quad(std::array<int, 8> corners, int w, int h, int step = 1)
{
    ShapeTransformParams p;
    // Runs first so that every field not set below keeps the value this initialiser gives it.
    InitShapeTransformParams(p);
    p.x0 = corners[0], p.y0 = corners[1], p.x1 = corners[2], p.y1 = corners[3];
    p.x2 = corners[4], p.y2 = corners[5], p.x3 = corners[6], p.y3 = corners[7];
    p.outputWidth = w;
    p.outputHeight = h;
    p.step = static_cast<uint8_t>(step);
    return p;
}

// Four uint16_t per pixel, with channel 3 as alpha; Row16 supplies the start of row y.
const uint16_t* Px(const ImageBuffer16& img, int x, int y)
{
    return Row16(img, y) + x * 4;
}

TEST(ShapeTransform, IntersectLinesRoundsAndRefusesParallels)
{
    struct Case {
        double a1, b1, c1, a2, b2, c2;
        QuadPoint want;
    };
    // Each line is a·x + b·y + c = 0. The crossing is rounded by adding 0.5 and truncating toward
    // zero, so 2.5 gives 3 and -2.7 gives -2. A determinant as small as 1·0.00001 - 0·1 counts as
    // no crossing.
    const Case cases[] = {
        {1, 0, -3, 0, 1, -4, {3, 4}},            // x = 3 and y = 4
        {0, 1, -4, 1, 0, -3, {3, 4}},            // first line horizontal: x from the second
        {1, -1, 0, 1, 1, -5, {3, 3}},            // y = x and x + y = 5 cross at 2.5: half rounds up
        {1, 0, 2.7, 0, 1, 2.5, {-2, -2}},        // -2.7 + 0.5 and -2.5 + 0.5 truncate toward zero
        {1, 2, 3, 2, 4, 1, kNoCrossing},         // parallel
        {1, 0, 0, 1, 0.00001, 5, kNoCrossing},   // nearly parallel
    };
    for (const Case& c : cases)
        EXPECT_EQ(IntersectLines(c.a1, c.b1, c.c1, c.a2, c.b2, c.c2), c.want) << c.a1 << " " << c.b1 << " " << c.c1;
}

TEST(ShapeTransform, RectangleOfTheSourceSizeReproducesTheSource)
{
    // A unit-step square and a larger rectangle: both exponents exactly 1, every pixel itself.
    for (auto [w, h] : {std::pair{3, 3}, {101, 81}}) {
        ScopedImage src(MakeImage(w, h, Ramp)), dst;
        CShapeTransform t;
        // The corners sit on the source's own corner pixels and the output has the source's size,
        // so the mapping is the identity.
        ASSERT_EQ(t.TransformImage(*src, *dst, Quad({0, 0, w - 1, 0, 0, h - 1, w - 1, h - 1}, w, h)), 1);
        EXPECT_EQ(t.m_pH, 1.0);
        EXPECT_EQ(t.m_pV, 1.0);
        EXPECT_FALSE(t.m_v1Usable);
        EXPECT_FALSE(t.m_v2Usable);
        // The diagonals of a w by h rectangle cross at its middle pixel: (50, 40) for 101 x 81 and
        // (1, 1) for 3 x 3.
        EXPECT_EQ(t.m_M, (QuadPoint{w / 2, h / 2}));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The four samples lie within a quarter pixel: within a quarter of a step.
                const uint16_t* d = Px(*dst, x, y);
                const uint16_t* s = Px(*src, x, y);
                ASSERT_EQ(d[3], 65535) << x << "," << y;
                // A quarter pixel off in x costs up to 100 and in y up to 50; the extra 2 covers
                // rounding across the four samples.
                ASSERT_NEAR(d[0], s[0], 400 / 4 + 200 / 4 + 2) << x << "," << y;
                // The bottom-right corner must come back exactly, with no drift at the far end.
                if (x == w - 1 && y == h - 1) {
                    ASSERT_EQ(d[0], s[0]);
                }
            }
    }
}

TEST(ShapeTransform, UniformSourceFillsTheQuadAndNothingElse)
{
    ScopedImage src(MakeImage(64, 48, [](int, int, int c) -> uint16_t { return c == 3 ? 65535 : 20000 + c; }));
    struct Case {
        const char* name;
        std::array<int, 8> corners;
        bool angleV, angleH;
    };
    // m_v1Usable is expected only where the top and bottom edges are not parallel, and m_v2Usable
    // only where the left and right edges are not. The turned square has both pairs parallel, the
    // trapezoid slants only its sides, and the third case slants only its bottom edge.
    const Case cases[] = {
        {"turned square", {100, 20, 180, 100, 20, 100, 100, 180}, false, false},
        {"trapezoid", {50, 30, 150, 30, 20, 170, 180, 170}, false, true},
        {"slanted bottom", {30, 30, 170, 30, 30, 150, 170, 190}, true, false},
    };
    for (const Case& c : cases) {
        ScopedImage dst;
        CShapeTransform t;
        ASSERT_EQ(t.TransformImage(*src, *dst, Quad(c.corners, 200, 200)), 1) << c.name;
        EXPECT_EQ(t.m_v1Usable, c.angleV) << c.name;
        EXPECT_EQ(t.m_v2Usable, c.angleH) << c.name;
        // Exactly transparent black outside, the colour inside.
        for (auto [x, y] : {std::pair{0, 0}, {199, 0}, {0, 199}, {199, 199}})
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(Px(*dst, x, y)[k], 0) << c.name;
        // The diagonal crossing lies inside each shape and the source is uniform, so this pixel
        // must match the source exactly.
        const uint16_t* m = Px(*dst, t.m_M.x, t.m_M.y);
        EXPECT_EQ(m[0], 20000) << c.name;
        EXPECT_EQ(m[2], 20002) << c.name;
        EXPECT_EQ(m[3], 65535) << c.name;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(Px(*dst, c.corners[0], c.corners[1])[k], Px(*src, 0, 0)[k]) << c.name;
    }
}

// The source's centre pixel is (50, 40). A tolerance of 1200 allows three columns (at 400 each) or
// six rows (at 200 each) of misplacement.
TEST(ShapeTransform, DiagonalCrossingSamplesTheSourceCentre)
{
    ScopedImage src(MakeImage(101, 81, Ramp)), dst;
    CShapeTransform t;
    ASSERT_EQ(t.TransformImage(*src, *dst, Quad({40, 10, 160, 30, 10, 180, 190, 150}, 200, 200)), 1);
    const uint16_t* m = Px(*dst, t.m_M.x, t.m_M.y);
    EXPECT_NEAR(m[0], Ramp(50, 40, 0), 1200);
    // The corners carry the source corners.
    EXPECT_NEAR(Px(*dst, 190, 150)[0], Ramp(100, 80, 0), 1200);
    EXPECT_NEAR(Px(*dst, 160, 30)[0], Ramp(100, 0, 0), 1200);
}

TEST(ShapeTransform, RefusedQuadsLeaveAClearedDestination)
{
    ScopedImage src(MakeImage(20, 10, Ramp));
    struct Case {
        const char* name;
        ShapeTransformParams p;
        bool allocated;
    };
    // Each refused case is marked by whether the destination is still reallocated at the output
    // size and cleared. The bow tie swaps its bottom corners so that its sides cross. In "crossing
    // outside", the diagonals meet at (5, 5), which is outside the 5 x 5 output. Step 0 and a zero
    // or negative size leave the destination as it was.
    const Case cases[] = {
        {"bow tie", Quad({0, 0, 100, 0, 100, 80, 0, 80}, 101, 81), true},
        {"crossing outside", Quad({0, 0, 10, 0, 0, 10, 10, 10}, 5, 5), true},
        {"all corners equal", Quad({5, 5, 5, 5, 5, 5, 5, 5}, 20, 20), true},
        {"collinear", Quad({0, 0, 10, 0, 20, 0, 30, 0}, 40, 40), true},
        {"step 0", Quad({0, 0, 19, 0, 0, 9, 19, 9}, 20, 10, 0), false},
        {"no width", Quad({0, 0, 19, 0, 0, 9, 19, 9}, 0, 10), false},
        {"negative height", Quad({0, 0, 19, 0, 0, 9, 19, 9}, 20, -3), false},
    };
    for (const Case& c : cases) {
        // Starts as a 3 x 3 ramp, so both a cleared result and an untouched one can be recognised.
        ScopedImage dst(MakeImage(3, 3, Ramp));
        CShapeTransform t;
        EXPECT_EQ(t.TransformImage(*src, *dst, c.p), 0) << c.name;
        if (c.allocated) {
            ASSERT_EQ(dst->width, c.p.outputWidth) << c.name;
            for (size_t i = 0; i < PixelCount(*dst) * 4; ++i)
                ASSERT_EQ(Pixels16(*dst)[i], 0) << c.name;
        } else {
            EXPECT_EQ(dst->width, 3) << c.name;
        }
    }
}

TEST(ShapeTransform, NarrowSourcesStayInside)
{
    for (auto [w, h] : {std::pair{1, 1}, {1, 30}, {30, 1}, {2, 2}}) {
        ScopedImage src(MakeImage(w, h, Ramp)), dst;
        CShapeTransform t;
        ASSERT_EQ(t.TransformImage(*src, *dst, Quad({0, 0, 40, 0, 0, 30, 40, 30}, 41, 31)), 1) << w << "x" << h;
        // Even a single row or column of source reaches the far output corner with the last source
        // pixel.
        EXPECT_EQ(Px(*dst, 40, 30)[0], Px(*src, w - 1, h - 1)[0]);
    }
}

TEST(ShapeTransform, PreviewStepReplicatesBlocksWithoutProgress)
{
    WorkerScope scope(0, false);
    ScopedImage src(Noise(50, 40, 2)), coarse, fine;
    CShapeTransform a;
    ASSERT_EQ(a.TransformImage(*src, *coarse, Quad({3, 5, 290, 0, 0, 340, 299, 349}, 300, 350, 4)), 1);
    for (int y = 0; y < 350; ++y)
        for (int x = 0; x < 300; ++x)
            ASSERT_EQ(std::memcmp(Px(*coarse, x, y), Px(*coarse, x - x % 4, y - y % 4), 8), 0) << x << "," << y;
    // The coarse render posts no messages to the host.
    EXPECT_TRUE(scope.host.Pump().empty());
    CShapeTransform b;
    ASSERT_EQ(b.TransformImage(*src, *fine, Quad({3, 5, 290, 0, 0, 340, 299, 349}, 300, 350, 1)), 1);
    std::vector<int> got;
    for (auto& m : scope.host.Pump())
        got.push_back(m.p1);
    // The full-step render posts exactly three progress messages, carrying these values.
    EXPECT_EQ(got, (std::vector<int>{28, 57, 85}));
}

// Every pixel of a coarse render is the nearest sample at its block's top-left corner, for sizes
// that end in a partial block, on one thread and on helpers.
TEST(ShapeTransform, CoarseRendersHoldTheBlockCornersSample)
{
    struct Case {
        const char* what;
        ShapeTransformParams p;
    };
    const Case cases[] = {
        {"upright, step 2", Quad({0, 0, 300, 0, 0, 348, 300, 348}, 301, 349, 2)},
        {"perspective, step 3", Quad({3, 5, 290, 0, 0, 340, 299, 348}, 301, 349, 3)},
        {"skewed, step 4", Quad({40, 0, 300, 30, 0, 300, 260, 348}, 301, 349, 4)},
        {"upright sides, slanted top and bottom, step 3", Quad({0, 10, 300, 0, 0, 340, 300, 348}, 301, 349, 3)},
        {"level top and bottom, slanted sides, step 4", Quad({20, 0, 290, 0, 0, 348, 300, 348}, 301, 349, 4)},
        {"upright, moved off the corner, step 5", Quad({7, 9, 250, 9, 7, 300, 250, 300}, 301, 349, 5)},
        {"step 7 over a narrow picture", Quad({0, 2, 12, 0, 1, 347, 13, 340}, 15, 349, 7)},
        // Enough work to be shared among the helpers.
        {"large perspective, step 3", Quad({100, 40, 1100, 0, 0, 900, 1200, 947}, 1201, 949, 3)},
    };
    ScopedImage src(Noise(60, 45, 5));
    // Each case runs once with no helpers and once with eight.
    for (int helpers : {0, 8}) {
        WorkerScope scope(helpers);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (helpers ? ", helpers" : ", one thread"));
            ScopedImage out;
            CShapeTransform t;
            ASSERT_EQ(t.TransformImage(*src, *out, c.p), 1);
            const int n = c.p.step;
            int inside = 0;
            for (int y = 0; y < out->height; ++y)
                for (int x = 0; x < out->width; ++x) {
                    uint16_t want[4];
                    // The expected value is a step-1 sample at the block's top-left corner.
                    // SampleAt's result counts whether that point fell inside the shape.
                    inside += t.SampleAt(*src, 1, x - x % n, y - y % n, want) ? 1 : 0;
                    ASSERT_EQ(std::memcmp(Px(*out, x, y), want, 8), 0) << x << "," << y;
                }
            // Most samples land inside: the comparison is not one of empty pictures.
            EXPECT_GT(inside, out->width * out->height / 4);
        }
    }
}

TEST(ShapeTransform, RunReadsTheRecordAndHelpersDoNotChangeTheResult)
{
    ScopedImage src(Noise(700, 500, 9));
    // Indexed as [helper setting][record]: out[0] is rendered on one thread and out[1] with eight
    // helpers.
    ScopedImage out[2][2];
    const ShapeTransformParams params[2] = {Quad({100, 40, 1100, 0, 0, 900, 1200, 950}, 1201, 951, 1),
                                            Quad({100, 40, 1100, 0, 0, 900, 1200, 950}, 1201, 951, 3)};
    for (int k = 0; k < 2; ++k) {
        WorkerScope scope(k == 0 ? 0 : 8);
        for (int i = 0; i < 2; ++i) {
            CShapeTransform t;
            t.SetSource(&*src);
            t.SetDestination(&*out[k][i]);
            t.SetParams(&params[i]);
            ASSERT_EQ(t.Run(), 1);
        }
    }
    // Each record must give the same picture with and without helpers.
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(SameImage(*out[0][i], *out[1][i])) << i;
}

} // namespace
