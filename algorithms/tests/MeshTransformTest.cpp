/*
 * Tests of CMeshTransform, which warps a picture with a grid of per-node displacement vectors. The
 * nodes are spaced s pixels apart, the grid is given to SetMesh, and each run goes through Warp.
 * Destination pixel (x, y) takes the source at its position plus the interpolated displacement,
 * and reads outside the picture are transparent zeros. The tests cover whole and half-pixel
 * shifts, refused inputs, extreme values, helper independence, and redrawing only a range of
 * changed cells, which must match a whole render. Fixed fingerprints pin the output.
 */
#include "algorithms/MeshTransform.h"
#include "algorithms/tests/AlgorithmTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// Every channel of every pixel differs. For example, (2, 3) in channel 1 is 1000 + 2100 + 13 =
// 3113, and alpha falls by 10 per column.
uint16_t Ramp(int x, int y, int c)
{
    return static_cast<uint16_t>(c == 3 ? 60000 - 10 * x : 500 * x + 700 * y + 13 * c);
}

// Mesh as the warp brush builds it: ceil(size / s) nodes each way.
std::unique_ptr<double[]> Mesh(int columns, int rows, const std::function<std::pair<double, double>(int i, int j)>& fn)
{
    // Node (i, j) in row i and column j stores dx at index 2 * (i * columns + j) and dy right
    // after it.
    std::unique_ptr<double[]> n(new double[size_t(columns) * rows * 2]);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            auto [dx, dy] = fn(i, j);
            n[2 * (size_t(i) * columns + j)] = dx;
            n[2 * (size_t(i) * columns + j) + 1] = dy;
        }
    return n;
}

// Warp takes no parameters, so the mesh set before is its only input, and Run's result is
// returned.
int Warp(CMeshTransform& m, ImageBuffer16& src, ImageBuffer16& dst)
{
    m.SetSource(&src);
    m.SetDestination(&dst);
    m.SetParams(nullptr);
    return m.Run();
}

// Points at the four 16-bit channels of pixel (x, y).
const uint16_t* Px(const ImageBuffer16& img, int x, int y)
{
    return Row16(img, y) + x * 4;
}

TEST(MeshTransform, DisplacementsMovePixels)
{
    // 50 x 37 picture, cells of 8: 7 x 5 nodes, cells cover x < 48 and y < 32.
    ScopedImage src(MakeImage(50, 37, Ramp));
    struct Case {
        const char* name;
        std::function<std::pair<double, double>(int, int)> node;
        std::function<void(const ImageBuffer16&)> check;
    };
    const Case cases[] = {
        {"zero mesh", [](int, int) { return std::pair{0.0, 0.0}; },
         [&](const ImageBuffer16& d) { EXPECT_TRUE(SameImage(d, *src)); }},
        {"whole-pixel shift",
         [](int, int) { return std::pair{3.0, -2.0}; },
         [&](const ImageBuffer16& d) {
             // A shift of (3, -2) makes destination (x, y) read source (x + 3, y - 2). For
             // example, d(10, 5) equals src(13, 3), and x stops at 43 so the read stays left of
             // column 47.
             for (int y = 2; y < 32; ++y)
                 for (int x = 0; x < 47 - 3; ++x)
                     for (int c = 0; c < 4; ++c)
                         ASSERT_EQ(Px(d, x, y)[c], Px(*src, x + 3, y - 2)[c]) << x << "," << y;
             // Rows 0 and 1 read above the picture.
             for (int c = 0; c < 4; ++c)
                 EXPECT_EQ(Px(d, 5, 1)[c], 0);
         }},
        {"half pixel to the left at the picture edge",
         [](int, int j) { return std::pair{j == 0 ? -0.5 : 0.0, 0.0}; },
         [&](const ImageBuffer16& d) {
             // The floor of -0.5 is -1: half transparent outside, half pixel 0.
             for (int y = 0; y < 32; ++y)
                 for (int c = 0; c < 4; ++c)
                     ASSERT_EQ(Px(d, 0, y)[c], Px(*src, 0, y)[c] * 128 >> 8) << y;
         }},
        {"pushed off the picture",
         [](int, int) { return std::pair{1000.0, 0.0}; },
         [&](const ImageBuffer16& d) {
             // Every covered pixel reads 1000 pixels to the right, outside the picture, and
             // becomes all zeros.
             for (int y = 0; y < 32; ++y)
                 for (int x = 0; x < 48; ++x)
                     for (int c = 0; c < 4; ++c)
                         ASSERT_EQ(Px(d, x, y)[c], 0);
         }},
        {"one node moved",
         [](int i, int j) { return i == 2 && j == 3 ? std::pair{2.0, 4.0} : std::pair{0.0, 0.0}; },
         [&](const ImageBuffer16& d) {
             // The node's own pixel moves by the whole vector; cells without it stay.
             for (int c = 0; c < 4; ++c)
                 EXPECT_EQ(Px(d, 24, 16)[c], Px(*src, 26, 20)[c]);
             // Pixel (5, 5) lies in cell (0, 0), whose four corner nodes are all zero.
             for (int c = 0; c < 4; ++c)
                 EXPECT_EQ(Px(d, 5, 5)[c], Px(*src, 5, 5)[c]);
             // Pixel (40, 30) lies in the cell between node columns 5 and 6 and node rows 3 and 4,
             // away from node (2, 3). Only channel 0 is compared here.
             EXPECT_EQ(Px(d, 40, 30)[0], Px(*src, 40, 30)[0]);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMeshTransform m;
        // Seven columns and five rows of nodes, eight pixels apart, put the last nodes at x = 48
        // and y = 32.
        m.SetMesh(Mesh(7, 5, c.node), 7, 5, 8);
        ScopedImage dst;
        ASSERT_EQ(Warp(m, *src, *dst), 1);
        c.check(*dst);
        // The strip right of the last node column and below the last node row never changes.
        for (int y = 0; y < 37; ++y)
            for (int x = 0; x < 50; ++x)
                if (x >= 48 || y >= 32) {
                    // Eight bytes cover a pixel's four channels, so such a pixel must be an exact
                    // copy of the source.
                    ASSERT_EQ(std::memcmp(Px(*dst, x, y), Px(*src, x, y), 8), 0) << x << "," << y;
                }
    }
}

TEST(MeshTransform, RefusesMissingMeshAndBadCellsKeepsDestination)
{
    ScopedImage src(MakeImage(20, 20, Ramp));
    ScopedImage dst(MakeImage(4, 4, Ramp)), before(MakeImage(4, 4, Ramp));
    CMeshTransform none;
    // With no SetMesh call, the run fails.
    EXPECT_EQ(Warp(none, *src, *dst), 0);
    CMeshTransform zeroCell;
    zeroCell.SetMesh(Mesh(3, 3, [](int, int) { return std::pair{1.0, 1.0}; }), 3, 3, 0);
    EXPECT_EQ(Warp(zeroCell, *src, *dst), 0);
    // The failed zero-cell run must leave the 4 x 4 destination exactly as it was.
    EXPECT_TRUE(SameImage(*dst, *before));
    ScopedImage empty;
    CMeshTransform m;
    m.SetMesh(Mesh(3, 3, [](int, int) { return std::pair{1.0, 1.0}; }), 3, 3, 8);
    // An empty source is refused even with a valid mesh.
    EXPECT_EQ(Warp(m, *empty, *dst), 0);
}

TEST(MeshTransform, MeshLargerThanThePictureAndOddValuesStayInside)
{
    ScopedImage src(MakeImage(10, 7, Ramp)), dst;
    CMeshTransform m;
    // A 40 x 30 mesh of 4-pixel cells spans 160 x 120, far beyond the 10 x 7 picture, and its
    // values mix NaN, 1e300 and -1e9.
    m.SetMesh(Mesh(40, 30, [](int i, int j) {
                  return (i + j) % 3 == 0 ? std::pair{std::nan(""), 1e300} : std::pair{-1e9, 0.25};
              }),
              40, 30, 4);
    ASSERT_EQ(Warp(m, *src, *dst), 1);
    // The destination takes the source's size, however far the mesh reaches.
    EXPECT_EQ(dst->width, 10);
    EXPECT_EQ(dst->height, 7);
}

TEST(MeshTransform, HelpersDoNotChangeTheResult)
{
    ScopedImage src(Noise(1000, 700, 4));
    ScopedImage out[2];
    for (int k = 0; k < 2; ++k) {
        WorkerScope scope(k == 0 ? 0 : 8);
        CMeshTransform m;
        // 63 x 44 nodes of 16 pixels cover 1008 x 704, just enough for 1000 x 700, with fractional
        // displacements everywhere.
        m.SetMesh(Mesh(63, 44, [](int i, int j) { return std::pair{std::sin(i * 0.3) * 7.3, std::cos(j * 0.2) * 5.1}; }),
                  63, 44, 16);
        ASSERT_EQ(Warp(m, *src, *out[k]), 1);
    }
    EXPECT_TRUE(SameImage(*out[0], *out[1]));
}

} // namespace

TEST(MeshTransform, RedrawingOnlyTheChangedCellsGivesTheWholeRender)
{
    // 83 x 61 picture, cells of 8: 11 x 8 nodes; the last cell column and row are cut by the
    // picture's edge and the strip beyond node column 10 is never drawn.
    ScopedImage src(Noise(83, 61, 3));
    const int columns = 11, rows = 8, s = 8;
    // Only interior nodes move, and nodes in row 0, column 0, row 7 or beyond, or column 10 stay
    // at zero.
    auto first = [](int i, int j) {
        return i > 0 && j > 0 && i < 7 && j < 10 ? std::pair{std::sin(i + 0.5 * j) * 3.3, std::cos(j * 0.7) * 2.1}
                                                 : std::pair{0.0, 0.0};
    };
    struct Case {
        const char* name;
        // Nodes in rows [top, bottom) x columns [left, right) get another value.
        int top, left, bottom, right;
        double dx, dy;
    };
    const Case cases[] = {
        {"inside", 3, 4, 5, 6, 1.75, -2.5},
        {"last cut row and column", 6, 8, 8, 11, -4.0, 3.25},
        {"first row and column", 0, 0, 2, 2, 0.5, 0.5},
        {"set back to zero", 2, 2, 5, 7, 0.0, 0.0},
        {"whole mesh", 0, 0, 8, 11, 9.0, -7.0},
    };
    for (int helpers : {0, 8}) {
        WorkerScope scope(helpers);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (helpers ? " with helpers" : ""));
            // Nodes inside the case's block take (dx, dy), and all others keep first's values.
            auto second = [&](int i, int j) {
                return i >= c.top && i < c.bottom && j >= c.left && j < c.right ? std::pair{c.dx, c.dy} : first(i, j);
            };
            CMeshTransform m;
            m.SetMesh(Mesh(columns, rows, first), columns, rows, s);
            ScopedImage dst, want;
            ASSERT_EQ(Warp(m, *src, *dst), 1);
            // The cells around the changed nodes, as the warp brush hands them over.
            m.SetMesh(Mesh(columns, rows, second), columns, rows, s, {c.top - 1, c.left - 1, c.bottom, c.right});
            ASSERT_EQ(Warp(m, *src, *dst), 1);
            EXPECT_TRUE(m.LastRunComplete());
            CMeshTransform whole;
            whole.SetMesh(Mesh(columns, rows, second), columns, rows, s);
            ASSERT_EQ(Warp(whole, *src, *want), 1);
            // The render must differ from the source, so the final comparison cannot pass on two
            // unchanged pictures.
            ASSERT_FALSE(SameImage(*want, *src));
            EXPECT_TRUE(SameImage(*dst, *want));
        }
    }
}

TEST(MeshTransform, ChangedCellsOnlyTouchThoseCellsAndAStrangeDestinationIsDrawnWhole)
{
    ScopedImage src(Noise(64, 48, 5));
    auto moved = [](int i, int j) { return i > 0 && j > 0 && i < 6 && j < 8 ? std::pair{2.5, 1.5} : std::pair{0.0, 0.0}; };
    // A destination holding something else: only cells 2..3 x 3..5 are redrawn.
    ScopedImage dst(MakeImage(64, 48, [](int, int, int) { return uint16_t(1234); }));
    CMeshTransform m;
    // The cell range covers rows 2..3 and columns 3..5 (top, left, bottom, right, end exclusive),
    // that is pixels y 16..31 and x 24..47, as checked below.
    m.SetMesh(Mesh(9, 7, moved), 9, 7, 8, {2, 3, 4, 6});
    ASSERT_EQ(Warp(m, *src, *dst), 1);
    CMeshTransform whole;
    ScopedImage want;
    whole.SetMesh(Mesh(9, 7, moved), 9, 7, 8);
    ASSERT_EQ(Warp(whole, *src, *want), 1);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool inside = y >= 16 && y < 32 && x >= 24 && x < 48;
            if (inside)
                ASSERT_EQ(std::memcmp(Px(*dst, x, y), Px(*want, x, y), 8), 0) << x << "," << y;
            else
                ASSERT_EQ(Px(*dst, x, y)[0], 1234) << x << "," << y;
        }
    // An empty range changes nothing; cells beyond the mesh are ignored.
    ScopedImage kept(MakeImage(64, 48, [](int, int, int) { return uint16_t(1234); }));
    // The first range is empty because top equals bottom, the second lies beyond the 9 x 7 mesh,
    // and the third lies wholly before it. Pixel (30, 20) sits in a moved cell, so it would change
    // if any cell were drawn.
    for (MeshCells cells : {MeshCells{3, 3, 3, 9}, MeshCells{20, 20, 30, 30}, MeshCells{-9, -9, -1, -1}}) {
        m.SetMesh(Mesh(9, 7, moved), 9, 7, 8, cells);
        ASSERT_EQ(Warp(m, *src, *kept), 1);
        EXPECT_EQ(Px(*kept, 30, 20)[0], 1234);
    }
    // A destination of another size (or none) is drawn whole.
    for (int w : {0, 10}) {
        // Width 0 gives an empty destination, and width 10 gives a 10 x 10 one. Both must end up
        // equal to the whole render.
        ScopedImage other(w ? MakeImage(w, 10, [](int, int, int) { return uint16_t(7); }) : ImageBuffer16{});
        m.SetMesh(Mesh(9, 7, moved), 9, 7, 8, {2, 3, 4, 6});
        ASSERT_EQ(Warp(m, *src, *other), 1);
        EXPECT_TRUE(SameImage(*other, *want)) << w;
    }
}

TEST(MeshTransform, KnownMeshesGiveTheirKnownPictures)
{
    // Fingerprints of renders saved from an earlier, plainer version of the cell loop: a faster
    // loop must not move a single byte (fractions that truncate to the 256ths, edges, odd cells).
    struct Case {
        const char* name;
        int w, h, s;
        double ax, ay, fx, fy;
        uint64_t want;
    };
    const Case cases[] = {
        {"small cells, fractions", 97, 71, 4, 2.37, -1.91, 0.31, 0.17, 17282633195386349835ull},
        {"odd cells", 120, 90, 7, 5.5, 3.25, 0.23, 0.41, 7709055506922419591ull},
        {"large cells, large moves", 300, 200, 37, 41.7, -29.3, 0.07, 0.11, 14806833236250916581ull},
        {"off the edges", 64, 64, 16, 90.0, 75.0, 0.5, 0.9, 7379357916415095107ull},
        {"thirds", 81, 54, 9, 1.0 / 3, -2.0 / 3, 1.3, 0.7, 10885444187670629220ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedImage src(Noise(c.w, c.h, 11)), dst;
        // Node counts round up. For example, 97 x 71 with s = 4 gives 25 x 18 nodes.
        const int columns = (c.w + c.s - 1) / c.s, rows = (c.h + c.s - 1) / c.s;
        CMeshTransform m;
        m.SetMesh(Mesh(columns, rows,
                       [&](int i, int j) {
                           return std::pair{c.ax * std::sin(i * c.fx + j * c.fy), c.ay * std::cos(j * c.fx - i * c.fy)};
                       }),
                  columns, rows, c.s);
        ASSERT_EQ(Warp(m, *src, *dst), 1);
        // Each 16-bit sample of the destination is folded into a 64-bit hash, by xor and then
        // multiply, over pixelCount * 4 samples. On a mismatch the hash is printed in hex.
        uint64_t hash = 1469598103934665603ull;
        for (size_t k = 0; k < size_t(dst->pixelCount) * 4; ++k)
            hash = (hash ^ dst->data[k]) * 1099511628211ull;
        EXPECT_EQ(hash, c.want) << std::hex << hash;
    }
}
