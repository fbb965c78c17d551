#include "algorithms/Inpainting.h"
#include "algorithms/tests/AlgorithmTestSupport.h"
#include "algorithms/tests/PlaneTestSupport.h"
#include "algorithms/tests/SeamMeasure.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageCodec/ImageLoad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Mask = TestMask;


// Diagonal stripes with a period of 10 pixels: every window has a match elsewhere.
uint16_t Stripes(int x, int y, int c)
{
    if (c == 3)
        return 65535;
    return ((x + y) / 5) % 2 ? static_cast<uint16_t>(50000 - 1000 * c) : static_cast<uint16_t>(8000 + 500 * c);
}

int Inpaint(ImageBuffer16& src, ImageBuffer16& dst, Plane8& mask, int patch, int feather = 0,
            CImageInpainting* keep = nullptr)
{
    InpaintingParams p;
    p.mask = &mask;
    p.patchSize = patch;
    p.feather = feather;
    CImageInpainting local;
    CImageInpainting& alg = keep ? *keep : local;
    alg.SetSource(&src);
    alg.SetDestination(&dst);
    alg.SetParams(&p);
    return alg.Run();
}

TEST(Inpainting, FillsAHoleInATextureFromTheTexture)
{
    for (int patch : {8, 12, 25}) {
        const int w = 200, h = 160;
        // The hole is painted a colour found nowhere else, so any of it left shows.
        ScopedImage src(MakeImage(w, h, [](int x, int y, int c) -> uint16_t {
            const bool hole = x >= 80 && x < 110 && y >= 60 && y < 95;
            return hole ? (c == 3 ? 65535 : 30000) : Stripes(x, y, c);
        }));
        Mask mask(w, h, [](int x, int y) -> uint8_t { return x >= 80 && x < 110 && y >= 60 && y < 95 ? 255 : 0; });
        ScopedImage dst;
        CImageInpainting alg;
        ASSERT_EQ(Inpaint(*src, *dst, mask.p, patch, 0, &alg), 1) << patch;
        EXPECT_EQ(alg.m_reduction, patch < 12 ? 1 : (patch <= 24 ? 2 : 3));
        int64_t error = 0, n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint16_t* d = Row16(*dst, y) + x * 4;
                if (mask.p.data[size_t(y) * w + x] == 0) {
                    ASSERT_EQ(std::memcmp(d, Row16(*src, y) + x * 4, 8), 0) << patch; // outside never changes
                    continue;
                }
                ASSERT_NE(d[0], 30000) << patch << " " << x << "," << y;
                error += std::abs(int(d[0]) - int(Stripes(x, y, 0)));
                ++n;
            }
        // Most of the hole continues the stripes (the seams between blocks blend).
        EXPECT_LT(error / n, 42000 / 6) << patch;
    }
}

// A flat patch of pure blue, erased as a user would: its exact area, softened or not, with the
// patch sizes a selection's thickness gives. No filled pixel may keep any of the blue: a stripe
// colour, or a blend of the two, has blue minus red between -1000 and 2000.
TEST(Inpainting, NoTraceOfTheErasedColourAlongTheSeams)
{
    const int w = 260, h = 200;
    struct Case {
        const char* name;
        std::function<bool(int, int)> inside;
    };
    const Case cases[] = {
        {"rectangle", [](int x, int y) { return x >= 90 && x < 170 && y >= 60 && y < 130; }},
        {"disc", [](int x, int y) { return std::hypot(x - 130, y - 100) < 45; }},
        {"thin bar", [](int x, int y) { return x >= 40 && x < 220 && y >= 95 && y < 103; }},
    };
    for (const Case& c : cases)
        for (int feather : {1, 0}) {
            Mask selection(w, h, [&](int x, int y) -> uint8_t { return c.inside(x, y) ? 255 : 0; });
            const int estimated = EstimatePatchSize(selection.p);
            for (int patch : {estimated, 8, 12, 25}) {
                ScopedImage src(MakeImage(w, h, Stripes));
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        if (c.inside(x, y)) {
                            uint16_t* px = Row16(*src, y) + x * 4;
                            px[0] = 65535, px[1] = 0, px[2] = 0;
                        }
                Mask mask(w, h, [&](int x, int y) -> uint8_t { return c.inside(x, y) ? 255 : 0; });
                ScopedImage dst;
                ASSERT_EQ(Inpaint(*src, *dst, mask.p, patch, feather), 1) << c.name << " " << patch;
                int blue = 0, firstX = -1, firstY = -1;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const uint16_t* d = Row16(*dst, y) + x * 4;
                        if (c.inside(x, y) && int(d[0]) - int(d[2]) > 3000) {
                            if (!blue++)
                                firstX = x, firstY = y;
                        }
                    }
                EXPECT_EQ(blue, 0) << c.name << " patch " << patch << " feather " << feather << ": first at "
                                   << firstX << "," << firstY;
            }
        }
}

TEST(Inpainting, EmptyAndRefusedMasks)
{
    WorkerScope scope(0, false);
    ScopedImage src(MakeImage(60, 50, Stripes));
    {
        Mask none(60, 50, [](int, int) -> uint8_t { return 0; });
        ScopedImage dst;
        ASSERT_EQ(Inpaint(*src, *dst, none.p, 10), 1);
        EXPECT_TRUE(SameImage(*src, *dst));
        int last = 0;
        for (auto& m : scope.host.Pump())
            last = m.p1;
        EXPECT_EQ(last, 5);
    }
    Mask third(60, 50, [](int x, int) -> uint8_t { return x < 21 ? 255 : 0; });
    Mask small(30, 50, [](int, int) -> uint8_t { return 0; });
    Mask spot(60, 50, [](int x, int y) -> uint8_t { return x == 30 && y == 25 ? 255 : 0; });
    ScopedImage dst;
    EXPECT_EQ(Inpaint(*src, *dst, third.p, 10), 0);
    EXPECT_EQ(Inpaint(*src, *dst, small.p, 10), 0);
    EXPECT_EQ(Inpaint(*src, *dst, spot.p, 0), 0);
    // Holes sprinkled everywhere leave no fully known window to copy from.
    Mask scattered(60, 50, [](int x, int y) -> uint8_t { return (x * 7 + y * 13) % 11 == 0 ? 255 : 0; });
    EXPECT_EQ(Inpaint(*src, *dst, scattered.p, 10), 0);
    // A patch near the picture's size pads the picture with opaque black and still succeeds.
    EXPECT_EQ(Inpaint(*src, *dst, spot.p, 40), 1);
    EXPECT_EQ(dst->width, 60);
}

TEST(Inpainting, AreasAtTheEdgeLinesAndSoftEdges)
{
    const int w = 120, h = 90;
    ScopedImage src(MakeImage(w, h, Stripes));
    struct Case {
        const char* name;
        std::function<uint8_t(int, int)> mask;
        int feather;
        bool changes; // pixels of the area change
    };
    const Case cases[] = {
        {"at the left edge", [](int x, int y) -> uint8_t { return x < 6 && y >= 30 && y < 50 ? 255 : 0; }, 0, true},
        {"in a corner, feathered", [](int x, int y) -> uint8_t { return x > 110 && y > 80 ? 255 : 0; }, 1, true},
        {"one column", [](int x, int y) -> uint8_t { return x == 60 && y >= 20 && y < 70 ? 255 : 0; }, 0, true},
        {"one row", [](int x, int y) -> uint8_t { return y == 45 && x >= 20 && x < 90 ? 255 : 0; }, 0, true},
        {"only a soft edge", [](int x, int y) -> uint8_t { return x >= 50 && x < 70 && y >= 30 && y < 50 ? 100 : 0; }, 0, false},
    };
    for (const Case& c : cases) {
        Mask m(w, h, c.mask);
        std::vector<uint8_t> before(m.p.data, m.p.data + w * h);
        // Mark the area so a change shows.
        ScopedImage marked(MakeImage(w, h, Stripes));
        for (int i = 0; i < w * h; ++i)
            if (before[i] >= 128)
                Pixels16(*marked)[i * 4] = 33333;
        ScopedImage dst;
        ASSERT_EQ(Inpaint(*marked, *dst, m.p, 10, c.feather), 1) << c.name;
        ASSERT_EQ(dst->width, w);
        ASSERT_EQ(dst->height, h);
        int changed = 0;
        for (int i = 0; i < w * h; ++i)
            changed += before[i] >= 128 && Pixels16(*dst)[i * 4] != 33333;
        if (c.changes)
            EXPECT_GT(changed, 0) << c.name;
        else
            EXPECT_TRUE(SameImage(*dst, *marked)) << c.name;
    }
}

TEST(Inpainting, PatchSizeFromTheSelectionsThickness)
{
    const int w = 400, h = 300;
    struct Case {
        const char* name;
        std::function<uint8_t(int, int)> mask;
        int lo, hi;
    };
    const Case cases[] = {
        {"thin line", [](int, int y) -> uint8_t { return y >= 100 && y < 104 ? 255 : 0; }, 8, 8},
        {"disc", [](int x, int y) -> uint8_t { return std::hypot(x - 200, y - 150) < 60 ? 255 : 0; }, 9, 63},
        {"everything", [](int, int) -> uint8_t { return 255; }, 63, 63},
        {"nothing", [](int, int) -> uint8_t { return 0; }, 8, 8},
    };
    for (const Case& c : cases) {
        Mask m(w, h, c.mask);
        const int size = EstimatePatchSize(m.p);
        EXPECT_GE(size, c.lo) << c.name;
        EXPECT_LE(size, c.hi) << c.name;
    }
    // Masks smaller than the blurs stay within range.
    for (auto [mw, mh] : {std::pair{12, 9}, {1, 1}, {3, 40}}) {
        Mask tiny(mw, mh, [](int, int) -> uint8_t { return 255; });
        const int size = EstimatePatchSize(tiny.p);
        EXPECT_GE(size, 8) << mw << "x" << mh;
        EXPECT_LE(size, 63) << mw << "x" << mh;
    }
    Mask thick(w, h, [](int x, int y) -> uint8_t { return std::hypot(x - 200, y - 150) < 120 ? 255 : 0; });
    Mask thin(w, h, [](int x, int y) -> uint8_t { return std::hypot(x - 200, y - 150) < 50 ? 255 : 0; });
    EXPECT_GT(EstimatePatchSize(thick.p), EstimatePatchSize(thin.p));
}

// A slope under a texture, as a sky, a wall or a lawn in light that falls off: the windows
// copied into a large area come from places of another brightness, so each must be matched to
// its surroundings, or every block edge (and the area's own edge) shows as a step.
struct Terrain {
    int w, h;
    int sx, sy;  // slope per pixel
    int grain;   // random grain, plus or minus
    int wave;    // amplitude of a regular ripple, the structure the windows are matched on

    int Slope(int x, int y, int c) const { return 14000 + sx * x + sy * y - 700 * c; }
    uint16_t At(int x, int y, int c) const
    {
        uint32_t k = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(c) * 83492791u;
        k ^= k >> 13;
        k *= 0x5bd1e995u;
        k ^= k >> 15;
        const int v = Slope(x, y, c) + int(k % uint32_t(2 * grain + 1)) - grain + int(wave * std::sin(0.9 * x + 0.4 * y));
        return static_cast<uint16_t>(std::clamp(v, 0, 65535));
    }
};

struct Band {
    int x0, y0, x1, y1;
};

// The step between two bands: their mean texture (slope taken off) compared channel by channel.
double Step(const Terrain& t, const ImageBuffer16& img, Band before, Band after)
{
    auto mean = [&](Band b, int c) {
        double sum = 0;
        for (int y = b.y0; y < b.y1; ++y)
            for (int x = b.x0; x < b.x1; ++x)
                sum += double(Row16(img, y)[x * 4 + c]) - t.Slope(x, y, c);
        return sum / (double(b.x1 - b.x0) * (b.y1 - b.y0));
    };
    double worst = 0;
    for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(mean(after, c) - mean(before, c)));
    return worst;
}

TEST(Inpainting, NoStepAtTheBlockEdgesOfALargeArea)
{
    struct Case {
        Terrain t;
        Band area;
    };
    const Case cases[] = {
        {{360, 260, 90, 50, 1500, 0}, {110, 70, 250, 180}},
        {{600, 420, 60, 40, 1500, 8000}, {200, 130, 400, 290}},
        {{600, 420, 40, 30, 500, 12000}, {200, 130, 400, 290}},
        {{600, 420, 20, 80, 3000, 4000}, {200, 130, 400, 290}},
    };
    for (const Case& k : cases) {
        const Terrain& t = k.t;
        const Band area = k.area;
        auto inside = [&](int x, int y) { return x >= area.x0 && x < area.x1 && y >= area.y0 && y < area.y1; };
        ImageBuffer16 picture{};
        ASSERT_TRUE(AllocImage16(picture, t.w, t.h));
        ScopedImage src(picture);
        for (int y = 0; y < t.h; ++y)
            for (int x = 0; x < t.w; ++x)
                for (int c = 0; c < 4; ++c)
                    Row16(*src, y)[x * 4 + c] = c == 3 ? 65535 : t.At(x, y, c);
        TestMask selection(t.w, t.h, [&](int x, int y) -> uint8_t { return inside(x, y) ? 255 : 0; });
        // As the editor's smart erase runs it: the patch size from the selection, the mask softened.
        const int patch = EstimatePatchSize(selection.p);
        ScopedImage dst;
        CImageInpainting alg;
        ASSERT_EQ(Inpaint(*src, *dst, selection.p, patch, 1, &alg), 1);
        // Bands as wide as the blend between windows, with that blend (and the softened edge of
        // the area) left out between them.
        const int gap = alg.m_step, band = std::max(gap, 4);
        auto within = [&](Band b) { return b.x0 >= area.x0 && b.x1 <= area.x1 && b.y0 >= area.y0 && b.y1 <= area.y1; };
        auto outside = [&](Band b) {
            return b.x0 >= 0 && b.y0 >= 0 && b.x1 <= t.w && b.y1 <= t.h &&
                   (b.x1 <= area.x0 || b.x0 >= area.x1 || b.y1 <= area.y0 || b.y0 >= area.y1);
        };

        // The texture's own steps: the same bands anywhere outside the area.
        double own = 0;
        for (int y = 0; y + patch <= t.h; y += 3)
            for (int x = 0; x + patch <= t.w; x += 3) {
                const Band left{x - gap - band, y, x - gap, y + patch}, right{x, y, x + band, y + patch};
                const Band above{x, y - gap - band, x + patch, y - gap}, below{x, y, x + patch, y + band};
                if (outside(left) && outside(right))
                    own = std::max(own, Step(t, *src, left, right));
                if (outside(above) && outside(below))
                    own = std::max(own, Step(t, *src, above, below));
            }
        ASSERT_GT(own, 0);

        // Every edge between two blocks inside the area, and the area's own edge beside each block.
        double worst = 0;
        int edges = 0;
        auto check = [&](Band before, Band after) {
            worst = std::max(worst, Step(t, *dst, before, after));
            ++edges;
        };
        for (const InpaintBlock& b : alg.m_blocks) {
            const Band left{b.x0 - gap - band, b.y0, b.x0 - gap, b.y1}, right{b.x0, b.y0, b.x0 + band, b.y1};
            const Band above{b.x0, b.y0 - gap - band, b.x1, b.y0 - gap}, below{b.x0, b.y0, b.x1, b.y0 + band};
            if (within(left) && within(right))
                check(left, right);
            if (within(above) && within(below))
                check(above, below);
            const int y0 = std::max(b.y0, area.y0), y1 = std::min(b.y1, area.y1);
            const Band rim{area.x0 - 2 * gap - band, y0, area.x0 - 2 * gap, y1}, edge{area.x0, y0, area.x0 + band, y1};
            if (y1 - y0 >= band && b.x0 <= area.x0 && outside(rim))
                check(rim, edge);
        }
        ASSERT_GT(edges, 8) << "patch " << patch;
        EXPECT_LE(worst, own) << t.w << "x" << t.h << " wave " << t.wave << ": patch " << patch << ", " << edges
                              << " edges";
    }
}

// Large areas erased on real photos (Debian's wallpaper packages, scripts/setup.sh test installs
// them), as the editor's smart erase runs it: the block borders must break the texture no more
// than the lines through the blocks do, as on the untouched photo (see SeamMeasure.h). A
// patchwork of blocks, each good alone, breaks it at every border. The selection's own outline
// must not show as a line, no pixel may come out more saturated than the photo has them (a
// window shifted in light past black in one channel), and the wood must stay as sharp as the
// photo was there (windows from its out-of-focus parts, or a smear, are not).
TEST(Inpainting, BlockBordersOnRealPhotosBreakTheTextureNoMoreThanThePhotosOwnLines)
{
    BuildGammaTables();
    struct Case {
        const char* what;
        const char* path;
        seams::Rect area; // in the photo
        // How far above the photo's own ratio of breaks (borders over middles) the fill may lie:
        // grass blades a block wide break at some borders whatever the cut does.
        double allowance;
        double outline;   // the most the outline may break the texture, as a multiple of the photo's lines
        double sharpest;  // the least detail against the photo's in the same place (0: not judged)
    };
    const Case cases[] = {
        {"storm clouds", "/usr/share/backgrounds/mate/nature/Storm.jpg", {500, 250, 900, 290}, 0.10, 1.5, 0},
        {"grass", "/usr/share/backgrounds/mate/nature/GreenMeadow.jpg", {200, 500, 900, 290}, 0.15, 2.5, 0},
        {"wood planks", "/usr/share/wallpapers/BytheWater/contents/images/2560x1600.jpg", {900, 950, 900, 290}, 0.15,
         1.6, 0.85},
    };
    for (const Case& c : cases) {
        if (!std::filesystem::exists(c.path)) {
            std::printf("%s is missing (scripts/setup.sh test installs mate-backgrounds and "
                        "plasma-workspace-wallpapers): %s not judged\n", c.path, c.what);
            continue;
        }
        ImageBuffer8 photo8{};
        ImageBuffer16 photo{};
        ASSERT_TRUE(LoadImage8(std::filesystem::path(c.path).u16string().c_str(), photo8)) << c.what;
        ASSERT_TRUE(ConvertImage8To16(photo, photo8, kConvertSrgb)) << c.what;
        FreeImageBuffer(photo8);
        ScopedImage src(photo);
        const seams::Rect a = c.area;
        TestMask selection(src->width, src->height, [&](int x, int y) -> uint8_t {
            return x >= a.x && x < a.x + a.w && y >= a.y && y < a.y + a.h ? 255 : 0;
        });
        const int patch = EstimatePatchSize(selection.p);
        ScopedImage dst;
        CImageInpainting alg;
        ASSERT_EQ(Inpaint(*src, *dst, selection.p, patch, 1, &alg), 1) << c.what;
        const seams::Grid grid = seams::GridOver(a, patch);
        ASSERT_FALSE(alg.m_blocks.empty());
        ASSERT_EQ(alg.m_blocks.front().x0, grid.x0) << c.what;
        ASSERT_EQ(alg.m_blocks.front().y0, grid.y0) << c.what;
        // Both as the screen and a saved file show them: 8 bits. Saturated: a channel at 0 while
        // another is well above it.
        int saturated = 0;
        auto shown = [&](const ImageBuffer16& picture, int* count) {
            ImageBuffer8 eight{};
            EXPECT_TRUE(ConvertImage16To8(picture, eight));
            seams::Picture p(eight.width, eight.height, [&](int x, int y, double rgb[3]) {
                const uint8_t* px = eight.data + (size_t(y) * eight.width + x) * 4;
                rgb[0] = px[2], rgb[1] = px[1], rgb[2] = px[0];
            });
            *count = 0;
            for (int y = a.y; y < a.y + a.h; ++y)
                for (int x = a.x; x < a.x + a.w; ++x) {
                    const uint8_t* px = eight.data + (size_t(y) * eight.width + x) * 4;
                    *count += std::min({px[0], px[1], px[2]}) == 0 && std::max({px[0], px[1], px[2]}) > 60;
                }
            FreeImageBuffer(eight);
            return p;
        };
        int ownSaturated = 0;
        const seams::Picture before = shown(*src, &ownSaturated), after = shown(*dst, &saturated);
        const seams::Result own = seams::Measure(before, a, grid), ours = seams::Measure(after, a, grid);
        const double outline = seams::OutlineBreak(after, before, a), detail = seams::DetailRatio(after, before, a);
        ASSERT_GE(ours.count, 40) << c.what;
        std::printf("%s: patch %d, borders / middles %.2f (the photo's own %.2f), outline %.2f, detail %.2f, "
                    "saturated %d (the photo's own %d)\n",
                    c.what, patch, ours.Ratio(), own.Ratio(), outline, detail, saturated, ownSaturated);
        EXPECT_LE(ours.Ratio(), own.Ratio() + c.allowance) << c.what << ": the borders show";
        EXPECT_LE(outline, c.outline) << c.what << ": the selection's outline shows";
        EXPECT_LE(saturated, std::max(100, 2 * ownSaturated)) << c.what << ": saturated pixels the photo has not";
        if (c.sharpest > 0) {
            EXPECT_GE(detail, c.sharpest) << c.what << ": the fill is softer than the photo was";
        }
    }
}

// The step across one side of an area's outline, over the photo's own steps beside it: per row
// (or column) the mean luminance change across it along the side; the worst of the 7 rows about
// the outline (the soft edge may move the step), over the mean of the same worst-of-7 taken 16 to
// 48 rows outside the area on the untouched photo (a JPEG's block rows then weigh alike). The
// photo itself gives about 1. bench/inpaint_outline.py measures the same on whole photos.
double OutlineStep(const ImageBuffer8& result, const ImageBuffer8& photo, const seams::Rect& a)
{
    auto light = [](const ImageBuffer8& im, int x, int y) {
        const uint8_t* px = im.data + (size_t(y) * im.width + x) * 4;
        return 0.114 * px[0] + 0.587 * px[1] + 0.299 * px[2];
    };
    double worst = 0;
    struct Side {
        bool rows;
        int edge, out;
    };
    for (const Side side : {Side{true, a.y, -1}, Side{true, a.y + a.h, 1}, Side{false, a.x, -1}, Side{false, a.x + a.w, 1}}) {
        const int limit = side.rows ? photo.height : photo.width, far = side.edge + side.out * 48;
        if (far - 4 < 1 || far + 4 > limit)
            continue;
        auto step = [&](const ImageBuffer8& im, int at) {
            double sum = 0;
            const int n = side.rows ? a.w : a.h;
            for (int k = 0; k < n; ++k)
                sum += side.rows ? std::abs(light(im, a.x + k, at) - light(im, a.x + k, at - 1))
                                 : std::abs(light(im, at, a.y + k) - light(im, at - 1, a.y + k));
            return sum / n;
        };
        auto worstOf7 = [&](const ImageBuffer8& im, int at) {
            double w = 0;
            for (int d = -3; d <= 3; ++d)
                w = std::max(w, step(im, at + d));
            return w;
        };
        double ring = 0;
        int count = 0;
        for (int d = 19; d <= 45; ++d, ++count)
            ring += worstOf7(photo, side.edge + side.out * d);
        worst = std::max(worst, worstOf7(result, side.edge) / (ring / count));
    }
    return worst;
}

// Part of a wallpaper photo as the editor holds it (8-bit decode, then 16 bits), or nothing when
// the package is not installed.
bool PhotoCrop(const char* path, int x, int y, int w, int h, ImageBuffer16& crop)
{
    ImageBuffer8 photo8{};
    ImageBuffer16 photo{};
    if (!std::filesystem::exists(path) || !LoadImage8(std::filesystem::path(path).u16string().c_str(), photo8) ||
        !ConvertImage8To16(photo, photo8, kConvertSrgb)) {
        FreeImageBuffer(photo8);
        return false;
    }
    FreeImageBuffer(photo8);
    const bool ok = x + w <= photo.width && y + h <= photo.height && AllocImage16(crop, w, h);
    for (int r = 0; ok && r < h; ++r)
        std::copy_n(Row16(photo, y + r) + size_t(x) * 4, size_t(w) * 4, Row16(crop, r));
    FreeImageBuffer(photo);
    return ok;
}

// Rectangle `a` of `src` erased as the editor erases a selection, recording where each filled
// pixel came from; the photo and the fill in 8 bits. False when the erase or a conversion failed
// (the caller frees `before` and `after`).
bool EraseRectangle(ImageBuffer16& src, const seams::Rect& a, CImageInpainting& alg, ImageBuffer16& dst,
                    ImageBuffer8& before, ImageBuffer8& after)
{
    TestMask selection(int(src.width), int(src.height), [&](int x, int y) -> uint8_t {
        return x >= a.x && x < a.x + a.w && y >= a.y && y < a.y + a.h ? 255 : 0;
    });
    alg.m_recordOrigin = true;
    return Inpaint(src, dst, selection.p, EstimatePatchSize(selection.p), 1, &alg) == 1 &&
           ConvertImage16To8(src, before) && ConvertImage16To8(dst, after);
}

// Skies erased as the editor runs it, on crops of real photos: a cloud cut by the area's top edge
// must run on into the fill without a line along the edge (the light of each pasted window is
// carried to the light around it; pasted as it was, the sky's falling light shows as a step),
// and no filled pixel may come from the land below the sky.
TEST(Inpainting, SkiesOnRealPhotosShowNoOutlineAndComeFromTheSky)
{
    BuildGammaTables();
    struct Case {
        const char* what;
        const char* path;
        int x, y, w, h;    // the crop of the photo
        seams::Rect area;  // in the crop
        int land;          // the first row of the crop below the sky
    };
    const Case cases[] = {
        {"clouds across the top edge", "/usr/share/wallpapers/Kite/contents/images/2560x1600.jpg", 1300, 0, 1260, 600,
         {200, 80, 600, 200}, 600},
        {"storm sky above the land", "/usr/share/backgrounds/mate/nature/Storm.jpg", 300, 100, 1200, 700,
         {300, 150, 600, 200}, 660},
    };
    for (const Case& c : cases) {
        ImageBuffer16 crop{};
        if (!PhotoCrop(c.path, c.x, c.y, c.w, c.h, crop)) {
            std::printf("%s is missing (scripts/setup.sh test installs mate-backgrounds and "
                        "plasma-workspace-wallpapers): %s not judged\n", c.path, c.what);
            continue;
        }
        ScopedImage src(crop), dst;
        const seams::Rect a = c.area;
        CImageInpainting alg;
        ImageBuffer8 before{}, after{};
        ASSERT_TRUE(EraseRectangle(*src, a, alg, *dst, before, after)) << c.what;
        const double outline = OutlineStep(after, before, a), own = OutlineStep(before, before, a);
        FreeImageBuffer(before);
        FreeImageBuffer(after);
        int fromLand = 0, unknown = 0;
        for (int y = a.y; y < a.y + a.h; ++y)
            for (int x = a.x; x < a.x + a.w; ++x) {
                const int32_t o = alg.m_origin[size_t(y) * c.w + x];
                unknown += o < 0;
                fromLand += o >= 0 && o / c.w >= c.land;
            }
        std::printf("%s: outline %.2f (the photo's own %.2f), %d pixels from the land\n", c.what, outline, own, fromLand);
        EXPECT_LE(outline, 1.5) << c.what << ": the area's outline shows as a line";
        EXPECT_EQ(unknown, 0) << c.what << ": filled pixels without a source";
        EXPECT_EQ(fromLand, 0) << c.what << ": sky filled from the land";
    }
}

// Kinds of surroundings, as bench/inpaint_outline.py tells them: every pixel is described by the
// mean CIE L*a*b* colour of its 9 x 9 neighbourhood (8-bit scale: L* x 255 / 100, a* and b* + 128)
// and twice the spread of its L there; four kinds are found by k-means among the pixels of the
// ring 17 to 48 pixels outside the area, and a pixel is of the nearest kind, or of none when it
// lies farther from every kind than 95 % of the ring's pixels do. Only the area and the 100 pixels
// around it are described (indices relative to that region).
class Kinds {
public:
    static constexpr int kCount = 4;

    Kinds(const ImageBuffer8& photo, const seams::Rect& a)
    {
        // As far as the bands beside the area reach along its sides.
        const int x0 = std::max(a.x - 100, 0), y0 = std::max(a.y - 100, 0);
        m_region = {x0, y0, std::min(a.x + a.w + 100, photo.width) - x0, std::min(a.y + a.h + 100, photo.height) - y0};
        const std::vector<std::array<double, 4>> features = Features(photo);
        std::vector<size_t> ring;
        for (int y = std::max(a.y - 48, 0); y < std::min(a.y + a.h + 48, photo.height); ++y)
            for (int x = std::max(a.x - 48, 0); x < std::min(a.x + a.w + 48, photo.width); ++x)
                if (x < a.x - 16 || x >= a.x + a.w + 16 || y < a.y - 16 || y >= a.y + a.h + 16)
                    ring.push_back(Index(x, y));
        // k-means++ seeding from a fixed seed, then Lloyd's steps; the best of three starts.
        std::vector<std::array<double, 4>> samples;
        for (size_t i = 0; i < ring.size(); i += std::max<size_t>(1, ring.size() / 20000))
            samples.push_back(features[ring[i]]);
        std::mt19937 random(1);
        double bestSpread = 1e300;
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::vector<std::array<double, 4>> centres{samples[random() % samples.size()]};
            while (int(centres.size()) < kCount) {
                std::vector<double> weight(samples.size());
                for (size_t i = 0; i < samples.size(); ++i)
                    weight[i] = Squared(samples[i], centres[Nearest(samples[i], centres)]);
                std::discrete_distribution<size_t> pick(weight.begin(), weight.end());
                centres.push_back(samples[pick(random)]);
            }
            double spread = 0;
            for (int step = 0; step < 50; ++step) {
                std::vector<std::array<double, 4>> sum(kCount, {0, 0, 0, 0});
                std::vector<int> count(kCount, 0);
                spread = 0;
                for (const auto& f : samples) {
                    const int k = Nearest(f, centres);
                    spread += Squared(f, centres[k]);
                    for (int c = 0; c < 4; ++c)
                        sum[k][c] += f[c];
                    ++count[k];
                }
                for (int k = 0; k < kCount; ++k)
                    for (int c = 0; count[k] && c < 4; ++c)
                        centres[k][c] = sum[k][c] / count[k];
            }
            if (spread < bestSpread)
                bestSpread = spread, m_centres = centres;
        }
        std::vector<double> distances;
        for (size_t i : ring)
            distances.push_back(std::sqrt(Squared(features[i], m_centres[Nearest(features[i], m_centres)])));
        std::nth_element(distances.begin(), distances.begin() + distances.size() * 95 / 100, distances.end());
        m_limit = distances[distances.size() * 95 / 100];
    }

    size_t Index(int x, int y) const { return size_t(y - m_region.y) * m_region.w + (x - m_region.x); }
    bool Contains(int x, int y) const
    {
        return x >= m_region.x && y >= m_region.y && x < m_region.x + m_region.w && y < m_region.y + m_region.h;
    }

    // The kind of every pixel of the region of a picture (-1: none).
    std::vector<int> Of(const ImageBuffer8& picture) const
    {
        const std::vector<std::array<double, 4>> features = Features(picture);
        std::vector<int> kind(features.size());
        for (size_t i = 0; i < features.size(); ++i) {
            const int k = Nearest(features[i], m_centres);
            kind[i] = std::sqrt(Squared(features[i], m_centres[k])) > m_limit ? -1 : k;
        }
        return kind;
    }

private:
    static double Squared(const std::array<double, 4>& a, const std::array<double, 4>& b)
    {
        double d = 0;
        for (int c = 0; c < 4; ++c)
            d += (a[c] - b[c]) * (a[c] - b[c]);
        return d;
    }
    static int Nearest(const std::array<double, 4>& f, const std::vector<std::array<double, 4>>& centres)
    {
        int best = 0;
        for (int k = 1; k < int(centres.size()); ++k)
            if (Squared(f, centres[k]) < Squared(f, centres[best]))
                best = k;
        return best;
    }
    std::vector<std::array<double, 4>> Features(const ImageBuffer8& im) const
    {
        // L, a, b and L squared per pixel, then their 9 x 9 means (mirrored at the picture's
        // edges), over the region grown by the 4 pixels the means reach.
        const int gx = std::max(m_region.x - 4, 0), gy = std::max(m_region.y - 4, 0);
        const int w = std::min(m_region.x + m_region.w + 4, im.width) - gx;
        const int h = std::min(m_region.y + m_region.h + 4, im.height) - gy;
        std::vector<std::array<double, 4>> lab(size_t(w) * h);
        auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
        for (size_t i = 0; i < lab.size(); ++i) {
            const uint8_t* px = im.data + ((gy + i / w) * size_t(im.width) + gx + i % w) * 4;
            const double r = linear(px[2] / 255.0), g = linear(px[1] / 255.0), b = linear(px[0] / 255.0);
            const double x = (0.412453 * r + 0.357580 * g + 0.180423 * b) / 0.950456;
            const double y = 0.212671 * r + 0.715160 * g + 0.072169 * b;
            const double z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.088754;
            const double l = (y > 0.008856 ? 116 * std::cbrt(y) - 16 : 903.3 * y) * 255 / 100;
            lab[i] = {l, 500 * (f(x) - f(y)) + 128, 200 * (f(y) - f(z)) + 128, l * l};
        }
        // Mirrored about the picture's edge pixel (the grown region stops only there).
        auto mirror = [](int v, int n) { return v < 0 ? -v : (v >= n ? 2 * n - 2 - v : v); };
        std::vector<std::array<double, 4>> rows(lab.size()), out(size_t(m_region.w) * m_region.h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::array<double, 4> sum{0, 0, 0, 0};
                for (int d = -4; d <= 4; ++d)
                    for (int c = 0; c < 4; ++c)
                        sum[c] += lab[size_t(y) * w + mirror(x + d, w)][c];
                rows[size_t(y) * w + x] = sum;
            }
        for (int y = m_region.y - gy; y < m_region.y - gy + m_region.h; ++y)
            for (int x = m_region.x - gx; x < m_region.x - gx + m_region.w; ++x) {
                std::array<double, 4> sum{0, 0, 0, 0};
                for (int d = -4; d <= 4; ++d)
                    for (int c = 0; c < 4; ++c)
                        sum[c] += rows[size_t(mirror(y + d, h)) * w + x][c] / 81;
                out[Index(x + gx, y + gy)] = {sum[0], sum[1], sum[2],
                                              2 * std::sqrt(std::max(sum[3] - sum[0] * sum[0], 0.0))};
            }
        return out;
    }

    seams::Rect m_region{};
    std::vector<std::array<double, 4>> m_centres;
    double m_limit = 0;
};

// The share of the area's pixels showing a kind that the photo lacks beside the nearest side of
// the area: in the band 4 to 24 pixels outside that side, within 96 pixels along it. A lake
// pasted into a sky shows water where the sky's side has none.
double ForeignShare(const Kinds& kinds, const std::vector<int>& before, const ImageBuffer8& result,
                    const seams::Rect& a)
{
    const std::vector<int> after = kinds.Of(result);
    const int w = result.width, h = result.height;
    // The bands beyond the described region (or the picture) hold no kind.
    auto inside = [&](int x, int y) { return kinds.Contains(x, y) ? int(kinds.Index(x, y)) : -1; };
    struct Side {
        int length;
        std::function<int(int along, int across)> at; // region index of the band's pixel, or -1
    };
    const Side sides[4] = {
        {w, [&](int x, int d) { return inside(x, a.y - 24 + d); }},
        {w, [&](int x, int d) { return inside(x, a.y + a.h + 4 + d); }},
        {h, [&](int y, int d) { return inside(a.x - 24 + d, y); }},
        {h, [&](int y, int d) { return inside(a.x + a.w + 4 + d, y); }},
    };
    // Per side and position along it: the kinds in the band there.
    std::vector<std::vector<std::array<bool, Kinds::kCount>>> present(4);
    for (int s = 0; s < 4; ++s) {
        present[s].assign(sides[s].length, {});
        for (int along = 0; along < sides[s].length; ++along)
            for (int d = 0; d < 20; ++d) {
                const int i = sides[s].at(along, d);
                if (i >= 0 && before[i] >= 0)
                    present[s][along][before[i]] = true;
            }
    }
    int64_t foreign = 0;
    for (int y = a.y; y < a.y + a.h; ++y)
        for (int x = a.x; x < a.x + a.w; ++x) {
            const int depth[4] = {y - a.y, a.y + a.h - 1 - y, x - a.x, a.x + a.w - 1 - x};
            const int s = int(std::min_element(depth, depth + 4) - depth), along = s < 2 ? x : y;
            const int kind = after[kinds.Index(x, y)];
            bool found = false;
            for (int p = std::max(along - 96, 0); kind >= 0 && !found && p <= std::min(along + 96, sides[s].length - 1); ++p)
                found = present[s][p][kind];
            foreign += !found;
        }
    return double(foreign) / (double(a.w) * a.h);
}

// The share of the area's filled pixels whose photo pixel shows at three places of the fill or
// more: one window pasted again and again repeats each of its pixels.
double RepeatedShare(const std::vector<int32_t>& origin, int width, const seams::Rect& a)
{
    std::vector<int32_t> sources;
    for (int y = a.y; y < a.y + a.h; ++y)
        for (int x = a.x; x < a.x + a.w; ++x)
            if (origin[size_t(y) * width + x] >= 0)
                sources.push_back(origin[size_t(y) * width + x]);
    std::sort(sources.begin(), sources.end());
    size_t repeated = 0;
    for (size_t i = 0; i < sources.size();) {
        size_t j = i;
        while (j < sources.size() && sources[j] == sources[i])
            ++j;
        if (j - i >= 3)
            repeated += j - i;
        i = j;
    }
    return sources.empty() ? 1.0 : double(repeated) / sources.size();
}

// Large areas erased as the editor runs it, on crops of real photos that hold all the fill may
// copy from: a sky between clouds and a tree line above a lake must not be filled with the lake
// (the kinds the fill shows must be found beside its nearest side), and a cloud cut by the area's
// top edge must not go on as a comb of one window pasted side by side.
struct LargeAreaCase {
    const char* what;
    const char* path;
    int x, y, w, h;     // the crop of the photo
    seams::Rect area;   // in the crop
    double foreign;     // the most of the area that may show kinds its nearest side lacks
};
const LargeAreaCase kLargeAreaCases[] = {
    // The photo's own hills show as foreign here (0.38 of the area); a lake pasted into the
    // sky, 0.35; OpenCV's smear, 0.06.
    {"sky and tree line above a lake", "/usr/share/wallpapers/EveningGlow/contents/images/2560x1600.jpg", 0, 0,
     2560, 1000, {800, 300, 900, 290}, 0.27},
    {"a cloud cut by the area's top edge", "/usr/share/wallpapers/Kite/contents/images/2560x1600.jpg", 600, 0, 1960,
     800, {900, 80, 900, 290}, 0.20},
};
// One photo a test: each erase takes long in the sanitizer build, and side by side they finish sooner.
class InpaintingLargeAreas : public ::testing::TestWithParam<size_t> {};

TEST_P(InpaintingLargeAreas, ShowWhatTheirNearestSideShowsAndNoWindowRepeated)
{
    BuildGammaTables();
    const LargeAreaCase& c = kLargeAreaCases[GetParam()];
    ImageBuffer16 crop{};
    if (!PhotoCrop(c.path, c.x, c.y, c.w, c.h, crop))
        GTEST_SKIP() << c.path << " is missing (scripts/setup.sh test installs plasma-workspace-wallpapers)";
    ScopedImage src(crop), dst;
    const seams::Rect a = c.area;
    CImageInpainting alg;
    ImageBuffer8 before{}, after{};
    ASSERT_TRUE(EraseRectangle(*src, a, alg, *dst, before, after)) << c.what;
    const Kinds kinds(before, a);
    const std::vector<int> beside = kinds.Of(before);
    const double foreign = ForeignShare(kinds, beside, after, a), own = ForeignShare(kinds, beside, before, a);
    const double repeated = RepeatedShare(alg.m_origin, c.w, a), outline = OutlineStep(after, before, a);
    FreeImageBuffer(before);
    FreeImageBuffer(after);
    std::printf("%s: foreign %.2f (the photo's own %.2f), repeated %.2f, outline %.2f\n", c.what, foreign, own,
                repeated, outline);
    EXPECT_LE(foreign, c.foreign) << c.what << ": filled with what its nearest side does not show";
    EXPECT_LE(repeated, 0.10) << c.what << ": one window pasted again and again";
    EXPECT_LE(outline, 1.5) << c.what << ": the area's outline shows as a line";
}

INSTANTIATE_TEST_SUITE_P(Photo, InpaintingLargeAreas, ::testing::Range<size_t>(0, std::size(kLargeAreaCases)));

// Soft content erased as a photographer does it, on real photos: a 900 x 290 area through a
// cloud's top, and a nuthatch cut out of a trunk against a blurred background (lomiri-wallpapers-
// 20.04's photo, a crop around the bird at full size). Each side of the outline and each border
// between two blocks is measured on its own against the photo's own steps nearby
// (SeamMeasure.h): a line along one side of the area, or a square of another colour in the blur
// or the cloud, stands out there whatever the mean round the outline says.
// The nuthatch, traced with a margin of about 20 pixels, in the photo's pixels.
const std::pair<int, int> kNuthatch[] = {
    {2440, 1150}, {2510, 1160}, {2590, 1350}, {2720, 1450}, {2840, 1660}, {2960, 1880}, {3060, 1940},
    {3180, 2060}, {3280, 2170}, {3160, 2210}, {2940, 2240}, {2760, 2260}, {2580, 2240}, {2480, 2170},
    {2420, 2040}, {2400, 1840}, {2400, 1600}, {2410, 1440}, {2410, 1280}};
template <size_t N>
bool InPolygon(const std::pair<int, int> (&points)[N], int x, int y)
{
    bool in = false;
    for (size_t i = 0, j = N - 1; i < N; j = i++) {
        const auto [xi, yi] = points[i];
        const auto [xj, yj] = points[j];
        if ((yi > y) != (yj > y) && x < double(xj - xi) * (y - yi) / double(yj - yi) + xi)
            in = !in;
    }
    return in;
}
bool InNuthatch(int x, int y)
{
    return InPolygon(kNuthatch, x, y);
}
// A person standing on the pebbles of EveningGlow, 400 pixels tall from (700, 1150) (as
// bench/inpaint_sides.py draws one): the head lies in the shadow under a plank, the boats' red wood
// about 250 pixels above it.
bool InPebblesPerson(int x, int y)
{
    constexpr int cx = 700, top = 1150, h = 400, head = h / 12;
    const double ex = (x - cx) / double(h * 13 / 100), ey = (y - (top + h * 38 / 100)) / double(h * 22 / 100);
    const std::pair<int, int> left[] = {{692, 1350}, {652, 1350}, {660, 1550}, {688, 1550}};
    const std::pair<int, int> right[] = {{708, 1350}, {748, 1350}, {740, 1550}, {712, 1550}};
    return (x - cx) * (x - cx) + (y - top - head) * (y - top - head) <= head * head || ex * ex + ey * ey <= 1 ||
           InPolygon(left, x, y) || InPolygon(right, x, y);
}

struct SoftContentCase {
    const char* what;
    const char* path;
    int x, y, w, h; // the crop of the photo
    std::function<bool(int, int)> area; // in the photo's pixels
    double side;    // the most any side may step, over the photo's own steps
    // The most any block border may step, likewise, and the most of the borders that may step
    // more than 1.5 times: the fill before the membrane gave 6.0 and 5.7, 0.15 and 0.21;
    // with it 2.8 and 3.8, 0.14 and 0.14; solved again from its steps 1.9 and 3.7, 0.02 and
    // 0.13 (goal: 1.5 at every border). The 1.9 on the cloud's top were lighter blue squares
    // under its edge, each fitting its own rim; with the soft content made over by patch voting
    // 1.4. The nuthatch's 1.86: the sky's blue above the bird brought down beside the trunk by far
    // windows, where the blur around those blocks is white; with far windows paying for hues the
    // photo around the block does not show, 1.28.
    double border;
    double above;
    // The same borders by their step in tone (a square lighter or bluer than its neighbours,
    // its edges faded, steps little from pixel to pixel but by its whole difference here), and
    // the most of them above 1.5 times the photo's. The cloud's top as dragged stepped by 2.29
    // from pixel to pixel, 0.20 of the cloud's top's tones above 1.5, while windows lightened
    // to meet a cloud kept their blue; with their colour matched too, 1.57 and 0.16.
    double tone;
    double toneAbove;
    // Where the area's left side lies on a textured object (a trunk) and the rest of its rim is a
    // blur: the most of the fill farther than kAwayFromObject from the left outline that may show
    // the object's detail (below 0: not measured). The blocks by the trunk took bark whole and
    // carried it out into the blur as a block standing out of the trunk: 0.18 of it there, and
    // tones up to 8.5; with a window's detail priced where the rim carried over the area says
    // soft, 0.10 and 4.4.
    double objectCarried;
    // The same squares between kBesideObject pixels from the left outline and kAwayFromObject + 40:
    // the trunk's outline gaining a step. A model of the fill, the trunk's side going straight on
    // along the outline with the blur beyond it, has none there; the block of bark stuck onto the
    // trunk had 0.75 of them, 0.41 with the texture carried into the area only along lines
    // between textured rim.
    double objectBeside;
    // The same areas: the most the sharpest straight edge in the fill's soft part (away from the
    // object) may step, over the sharpest the photo's blur beside the area shows (below 0: not
    // measured). Two blocks of the blur meeting with different content joined in a straight line
    // along the block grid (a strip of sky beside the trunk against beige): 4.9; with the fill's
    // soft part smoothed at the blur's own scale, 1.6.
    double blurEdge;
    // The same areas: the most of the fill's blur (beyond kAwayFromObject from the left outline)
    // whose 5 x 5 means may stand off their 15 x 15 means by more than the photo's blur beside the
    // area does at its 1000th largest, over that share (1 / 1000; below 0: not measured). The
    // photo's blur gives about 1 by construction. Thin grey specks that windows carried in, kept
    // as the blur's grain since they raised the detail around them: 5.3; with the fill held to
    // the blur where the rim carried over the area says blur, 0.0.
    double specks;
    // The most of the fill (4 pixels or more inside the area) whose hue lies past every hue the
    // rim shows (seams::ForeignHue; below 0: not measured). The head of a person in the shadow on
    // pebbles was filled from the dark red wood of the boats above it: red stripes, 0.028 of the
    // fill; with far windows paying, beside a dark rim, for hues the photo around the area does not
    // show, 0.013 (a piece of a boat's blue seat and oar at the right shoulder, from a window
    // within four patch sizes, stays on this crop).
    double foreign = -1;
};
constexpr int kAwayFromObject = 60, kBesideObject = 24;
const SoftContentCase kSoftContentCases[] = {
    {"a cloud's top", "/usr/share/wallpapers/Kite/contents/images/2560x1600.jpg", 1200, 0, 1360, 700,
     [](int x, int y) { return x >= 1500 && x < 2400 && y >= 80 && y < 370; }, 1.5, 1.6, 0.06, 5.0, 0.18, -1, -1, -1,
     -1},
    // The same where a drag on the editor's reduced view lands it: the top row's windows come
    // from the strip of sky above the area, their blue lightened to meet the cloud.
    {"a cloud's top, as dragged", "/usr/share/wallpapers/Kite/contents/images/2560x1600.jpg", 1200, 0, 1360, 700,
     [](int x, int y) { return x >= 1500 && x < 2400 && y >= 78 && y < 367; }, 1.5, 2.0, 0.04, 5.0, 0.18, -1, -1, -1,
     -1},
    {"a nuthatch on a trunk before a blur", "/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg", 1900, 800,
     1900, 1800, InNuthatch, 1.5, 1.5, 0.17, 6.0, 0.22, 0.14, 0.5, 2.0, 2.0},
    // The crop reaches the boats: the search for the head's windows goes that far.
    {"a person on pebbles in a boat's shadow", "/usr/share/wallpapers/EveningGlow/contents/images/2560x1600.jpg", 399,
     759, 600, 840, InPebblesPerson, 1.5, 3.0, 0.35, 4.0, 0.45, -1, -1, -1, -1, 0.02},
};

// The share of the fill's 16 x 16 squares (wholly 12 pixels or more inside the area, and from
// `from` to `to` pixels right of the area's left outline on their rows) whose detail (the mean step to
// the right and down) is nearer the photo's own on the object left of the area than on the blur
// right of it (each in the ring 16 to 48 pixels outside the area; the blur 200 pixels or more
// beyond the left outline), by the geometric mean of the two.
double ObjectCarried(const seams::Picture& fill, const seams::Picture& photo, const seams::Shape& shape, int from,
                     int to = INT_MAX / 2)
{
    const int w = shape.width, h = shape.height;
    auto in = [&](int x, int y) { return shape.In(x, y); };
    auto detail = [](const seams::Picture& p, int x, int y) {
        return std::abs(p.At(x + 1, y) - p.At(x, y)) + std::abs(p.At(x, y + 1) - p.At(x, y));
    };
    std::vector<int> left(size_t(h), w);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (in(x, y)) {
                left[size_t(y)] = x;
                break;
            }
    const std::vector<int> depth = seams::Distance(shape, false), away = seams::Distance(shape, true);
    double object = 0, blur = 0;
    int objectCount = 0, blurCount = 0;
    for (int y = 1; y + 1 < h; y += 2)
        for (int x = 1; x + 1 < w; x += 2) {
            if (in(x, y) || left[size_t(y)] >= w)
                continue;
            const int r = away[size_t(y) * w + x];
            if (r < 16 || r > 48)
                continue;
            if (x < left[size_t(y)])
                object += detail(photo, x, y), ++objectCount;
            else if (x > left[size_t(y)] + 200)
                blur += detail(photo, x, y), ++blurCount;
        }
    if (!objectCount || !blurCount)
        return -1;
    const double split = std::sqrt(object / objectCount * (blur / blurCount));
    int squares = 0, like = 0;
    for (int y0 = 0; y0 + 17 < h; y0 += 16)
        for (int x0 = 0; x0 + 17 < w; x0 += 16) {
            bool deep = true;
            int most = 0;
            for (int y = y0; y < y0 + 16; ++y) {
                most = std::max(most, left[size_t(y)]);
                for (int x = x0; x < x0 + 16; ++x)
                    deep = deep && depth[size_t(y) * w + x] >= 12;
            }
            if (!deep || x0 < most + from || x0 + 16 > most + to)
                continue;
            double sum = 0;
            for (int y = y0; y < y0 + 16; ++y)
                for (int x = x0; x < x0 + 16; ++x)
                    sum += detail(fill, x, y);
            ++squares;
            like += sum / 256 > split;
        }
    return squares ? double(like) / squares : -1;
}

// A w x h field's mean over the (2r + 1)^2 box around each pixel (the part inside the field).
std::vector<double> BoxMeans(const std::vector<double>& v, int w, int h, int r)
{
    std::vector<double> sum((size_t(w) + 1) * (h + 1), 0.0), out(v.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t at = size_t(y + 1) * (w + 1) + x + 1;
            sum[at] = v[size_t(y) * w + x] + sum[at - 1] + sum[at - (w + 1)] - sum[at - (w + 1) - 1];
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int ax = std::max(x - r, 0), ay = std::max(y - r, 0), bx = std::min(x + r + 1, w), by = std::min(y + r + 1, h);
            out[size_t(y) * w + x] = (sum[size_t(by) * (w + 1) + bx] - sum[size_t(ay) * (w + 1) + bx] -
                                      sum[size_t(by) * (w + 1) + ax] + sum[size_t(ay) * (w + 1) + ax]) /
                                     double((bx - ax) * (by - ay));
        }
    return out;
}

// Per row, the area's leftmost column (the width where the row has none).
std::vector<int> LeftOutline(const seams::Shape& shape)
{
    std::vector<int> left(size_t(shape.height), shape.width);
    for (int y = 0; y < shape.height; ++y)
        for (int x = 0; x < shape.width; ++x)
            if (shape.In(x, y)) {
                left[size_t(y)] = x;
                break;
            }
    return left;
}

// The sharpest straight edge in the soft part of the fill (12 pixels or more inside the area, more
// than 16 from its left outline, where the fill's detail is no more than 1.5 times the most the
// blur beside the area shows), over the sharpest in that blur (the ring 16 to 48 pixels outside
// the area, 200 pixels or more beyond the left outline). An edge: the step in light across 8
// pixels (7 x 7 means), averaged along 32 pixels of a row or a column lying wholly in the part
// measured. A blur's own changes are wide and gentle; a join of two blocks with different
// content along the grid is a straight step.
double StraightEdgeInBlur(const seams::Picture& fill, const seams::Picture& photo, const seams::Shape& shape)
{
    constexpr int kAcross = 4, kAlong = 32;
    const int w = shape.width, h = shape.height;
    const std::vector<int> left = LeftOutline(shape);
    const std::vector<int> depth = seams::Distance(shape, false), away = seams::Distance(shape, true);
    auto field = [&](const seams::Picture& p) {
        std::vector<double> v(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                v[size_t(y) * w + x] = p.At(x, y);
        return v;
    };
    // Detail: the mean step to the right and down of the light's 3 x 3 means, over 31 x 31.
    auto detail = [&](const std::vector<double>& light) {
        const std::vector<double> m = BoxMeans(light, w, h, 1);
        std::vector<double> d(m.size(), 0.0);
        for (int y = 0; y + 1 < h; ++y)
            for (int x = 0; x + 1 < w; ++x) {
                const size_t k = size_t(y) * w + x;
                d[k] = std::abs(m[k + 1] - m[k]) + std::abs(m[k + size_t(w)] - m[k]);
            }
        return BoxMeans(d, w, h, 15);
    };
    // The sharpest edge over the pixels marked: per pixel the step across and whether the pixels
    // it spans are all marked, then summed along runs of kAlong.
    auto sharpest = [&](const std::vector<double>& light, const std::vector<uint8_t>& in) {
        const std::vector<double> m = BoxMeans(light, w, h, 3);
        double most = 0;
        for (bool vertical : {true, false}) {
            const int lines = vertical ? w : h, length = vertical ? h : w;
            std::vector<double> step(size_t(length) + 1);
            std::vector<int> whole(size_t(length) + 1);
            for (int a = kAcross; a < lines - kAcross; ++a) {
                for (int k = 0; k < length; ++k) {
                    const int x = vertical ? a : k, y = vertical ? k : a;
                    auto index = [&](int d) { return vertical ? size_t(y) * w + x + d : size_t(y + d) * w + x; };
                    bool all = true;
                    for (int d = -kAcross; d <= kAcross && all; ++d)
                        all = in[index(d)] != 0;
                    step[size_t(k) + 1] = step[size_t(k)] + m[index(kAcross)] - m[index(-kAcross)];
                    whole[size_t(k) + 1] = whole[size_t(k)] + all;
                }
                for (int k = 0; k + kAlong <= length; ++k)
                    if (whole[size_t(k) + kAlong] - whole[size_t(k)] == kAlong)
                        most = std::max(most, std::abs(step[size_t(k) + kAlong] - step[size_t(k)]) / kAlong);
            }
        }
        return most;
    };
    const std::vector<double> photoLight = field(photo), fillLight = field(fill);
    const std::vector<double> photoDetail = detail(photoLight), fillDetail = detail(fillLight);
    std::vector<uint8_t> ring(size_t(w) * h, 0), soft(size_t(w) * h, 0);
    std::vector<double> ringDetail;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t k = size_t(y) * w + x;
            if (!shape.In(x, y) && left[size_t(y)] < w && x > left[size_t(y)] + 200 && away[k] >= 16 && away[k] <= 48) {
                ring[k] = 1;
                ringDetail.push_back(photoDetail[k]);
            }
        }
    if (ringDetail.size() < 100)
        return -1;
    auto at = ringDetail.begin() + ptrdiff_t(ringDetail.size() * 99 / 100);
    std::nth_element(ringDetail.begin(), at, ringDetail.end());
    const double most = 1.5 * *at;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t k = size_t(y) * w + x;
            soft[k] = shape.In(x, y) && depth[k] >= 12 && x > left[size_t(y)] + 16 && fillDetail[k] <= most;
        }
    const double own = sharpest(photoLight, ring);
    return own > 0 ? sharpest(fillLight, soft) / own : -1;
}

// Specks in the fill's blur: the share of the fill (12 pixels or more inside the area, more than
// kAwayFromObject from its left outline) whose light's 5 x 5 mean stands off its 15 x 15 mean (a
// speck a few pixels wide, not one pixel's noise) by more than the photo's blur does at its 1000th
// largest (the ring 16 to 48 pixels outside the area, 200 pixels or more beyond the left outline),
// over that share.
double SpecksInBlur(const seams::Picture& fill, const seams::Picture& photo, const seams::Shape& shape)
{
    constexpr double kShare = 0.001;
    const int w = shape.width, h = shape.height;
    const std::vector<int> left = LeftOutline(shape);
    const std::vector<int> depth = seams::Distance(shape, false), away = seams::Distance(shape, true);
    auto offMean = [&](const seams::Picture& p) {
        std::vector<double> light(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                light[size_t(y) * w + x] = p.At(x, y);
        const std::vector<double> fine = BoxMeans(light, w, h, 2), mean = BoxMeans(light, w, h, 7);
        for (size_t k = 0; k < light.size(); ++k)
            light[k] = std::abs(fine[k] - mean[k]);
        return light;
    };
    const std::vector<double> photoOff = offMean(photo), fillOff = offMean(fill);
    std::vector<double> ring;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t k = size_t(y) * w + x;
            if (!shape.In(x, y) && left[size_t(y)] < w && x > left[size_t(y)] + 200 && away[k] >= 16 && away[k] <= 48)
                ring.push_back(photoOff[k]);
        }
    if (ring.size() < 2000)
        return -1;
    auto at = ring.begin() + ptrdiff_t(double(ring.size()) * (1 - kShare));
    std::nth_element(ring.begin(), at, ring.end());
    const double most = *at;
    int inBlur = 0, off = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t k = size_t(y) * w + x;
            if (!shape.In(x, y) || depth[k] < 12 || x <= left[size_t(y)] + kAwayFromObject)
                continue;
            ++inBlur;
            off += fillOff[k] > most;
        }
    return inBlur ? double(off) / inBlur / kShare : -1;
}

class InpaintingSoftContent : public ::testing::TestWithParam<size_t> {};

TEST_P(InpaintingSoftContent, ShowsNoStepAtAnySideOrBlockBorder)
{
    BuildGammaTables();
    const SoftContentCase& c = kSoftContentCases[GetParam()];
    ImageBuffer16 crop{};
    if (!PhotoCrop(c.path, c.x, c.y, c.w, c.h, crop))
        GTEST_SKIP() << c.path << " is missing (scripts/setup.sh test installs plasma-workspace-wallpapers and "
                                  "lomiri-wallpapers-20.04)";
    ScopedImage src(crop);
    TestMask selection(c.w, c.h, [&](int x, int y) -> uint8_t { return c.area(x + c.x, y + c.y) ? 255 : 0; });
    seams::Shape shape{c.w, c.h, std::vector<uint8_t>(selection.p.data, selection.p.data + size_t(c.w) * c.h)};
    ScopedImage dst;
    CImageInpainting alg;
    ASSERT_EQ(Inpaint(*src, *dst, selection.p, EstimatePatchSize(selection.p), 1, &alg), 1) << c.what;
    ImageBuffer8 before{}, after{};
    ASSERT_TRUE(ConvertImage16To8(*src, before) && ConvertImage16To8(*dst, after));
    auto luminance = [](const ImageBuffer8& im) {
        return seams::Picture(im.width, im.height, [&](int x, int y, double rgb[3]) {
            const uint8_t* px = im.data + (size_t(y) * im.width + x) * 4;
            rgb[0] = px[2], rgb[1] = px[1], rgb[2] = px[0];
        });
    };
    const seams::Picture photo = luminance(before), fill = luminance(after);
    const double foreign = c.foreign >= 0 ? seams::ForeignHue(after, before, shape) : -1;
    FreeImageBuffer(before);
    FreeImageBuffer(after);
    std::vector<std::pair<int, int>> blocks;
    for (const InpaintBlock& b : alg.m_blocks)
        blocks.emplace_back(b.x0, b.y0);
    const seams::Sides sides = seams::SideSteps(fill, photo, shape);
    const seams::Borders borders = seams::BorderSteps(fill, photo, shape, blocks, alg.m_params.patchSize);
    const seams::Borders tones = seams::ToneSteps(fill, photo, shape, blocks, alg.m_params.patchSize);
    std::printf("%s: sides top %.2f bottom %.2f left %.2f right %.2f; %zu borders, worst %.2f, %.2f above 1.5; "
                "in tone worst %.2f, %.2f above 1.5\n",
                c.what, sides.side[0], sides.side[1], sides.side[2], sides.side[3], borders.ratio.size(),
                borders.Worst(), borders.ShareAbove(1.5), tones.Worst(), tones.ShareAbove(1.5));
    ASSERT_GE(borders.ratio.size(), 30u) << c.what;
    const char* names[4] = {"top", "bottom", "left", "right"};
    for (int s = 0; s < 4; ++s)
        EXPECT_LE(sides.side[s], c.side) << c.what << ": the " << names[s] << " side of the outline shows";
    EXPECT_LE(borders.Worst(), c.border) << c.what << ": a block stands out from its neighbours";
    EXPECT_LE(borders.ShareAbove(1.5), c.above) << c.what << ": blocks stand out from their neighbours";
    ASSERT_GE(tones.ratio.size(), 30u) << c.what;
    EXPECT_LE(tones.Worst(), c.tone) << c.what << ": a block's tone stands out from its neighbours";
    EXPECT_LE(tones.ShareAbove(1.5), c.toneAbove) << c.what << ": blocks' tones stand out from their neighbours";
    if (c.objectCarried >= 0) {
        const double carried = ObjectCarried(fill, photo, shape, kAwayFromObject);
        const double beside = ObjectCarried(fill, photo, shape, kBesideObject, kAwayFromObject + 40);
        std::printf("%s: %.3f of the fill away from the object shows its detail, %.3f beside it\n", c.what, carried,
                    beside);
        ASSERT_GE(carried, 0.0) << c.what;
        ASSERT_GE(beside, 0.0) << c.what;
        EXPECT_LE(carried, c.objectCarried) << c.what << ": the object's texture is carried out into the blur";
        EXPECT_LE(beside, c.objectBeside) << c.what << ": the object's outline gains a step of its texture";
    }
    if (c.blurEdge >= 0) {
        const double edge = StraightEdgeInBlur(fill, photo, shape);
        std::printf("%s: the sharpest straight edge in the blur %.2f times the blur's own\n", c.what, edge);
        ASSERT_GE(edge, 0.0) << c.what;
        EXPECT_LE(edge, c.blurEdge) << c.what << ": blocks of the blur meet in a straight edge";
    }
    if (c.foreign >= 0) {
        std::printf("%s: %.4f of the fill in hues the rim does not show\n", c.what, foreign);
        ASSERT_GE(foreign, 0.0) << c.what;
        EXPECT_LE(foreign, c.foreign) << c.what << ": the fill brings in a colour from elsewhere";
    }
    if (c.specks >= 0) {
        const double specks = SpecksInBlur(fill, photo, shape);
        std::printf("%s: specks in the blur %.2f times the blur's own\n", c.what, specks);
        ASSERT_GE(specks, 0.0) << c.what;
        EXPECT_LE(specks, c.specks) << c.what << ": windows' specks stay in the blur";
    }
}

INSTANTIATE_TEST_SUITE_P(Photo, InpaintingSoftContent, ::testing::Range<size_t>(0, std::size(kSoftContentCases)));

// A sky's soft light: a slope with broad lighter swells, far below the change from pixel to pixel
// of grass or wood, so a large area in it is made over by the voting too.
uint16_t SoftSky(int x, int y, int c)
{
    if (c == 3)
        return 65535;
    const double v = 0.5 + 0.2 * std::sin(x / 37.0) * std::cos(y / 29.0) + 0.15 * y / 500.0;
    return static_cast<uint16_t>(std::clamp(v * (40000 + 6000 * c), 0.0, 65535.0));
}

// A thin area in soft content erased with a large patch: no level of the voting below full size
// (the area is only a few pixels deep), so the search runs at full size; the fill must still
// come from the sky around it, with nothing of the erased colour left.
TEST(Inpainting, AThinAreaInSoftContentIsVotedAtFullSize)
{
    ScopedImage src(MakeImage(700, 500, SoftSky));
    ScopedImage out;
    auto inBand = [](int x, int y) { return x >= 150 && x < 550 && y >= 250 && y < 256; };
    for (int y = 0; y < 500; ++y)
        for (int x = 0; x < 700; ++x)
            if (inBand(x, y)) {
                uint16_t* p = src->data + (size_t(y) * 700 + x) * 4;
                p[0] = 0, p[1] = 0, p[2] = 65535; // red, far from any sky
            }
    Mask m(700, 500, [&](int x, int y) -> uint8_t { return inBand(x, y) ? 255 : 0; });
    ASSERT_EQ(Inpaint(*src, *out, m.p, 32, 1), 1);
    for (int y = 250; y < 256; y += 2)
        for (int x = 150; x < 550; x += 7) {
            const uint16_t* p = out->data + (size_t(y) * 700 + x) * 4;
            const uint16_t sky = SoftSky(x, y, 2);
            EXPECT_LT(std::abs(int(p[2]) - int(sky)), 9000) << x << "," << y;
            EXPECT_GT(p[1], 10000) << x << "," << y;
        }
}

// Gravel: stones on a jittered 7-pixel lattice with dark gaps between them, lit less and less from
// left to right (linear values). Per lattice cell a hash gives the stone's offset and shade.
double GravelHash(int cx, int cy, int k)
{
    uint32_t v = uint32_t(cx) * 73856093u ^ uint32_t(cy) * 19349663u ^ uint32_t(k) * 83492791u;
    v ^= v >> 13, v *= 0x5bd1e995u, v ^= v >> 15;
    return (v & 0xffff) / 65535.0;
}

constexpr int kGravelCell = 7;
constexpr double kGravelGap = 0.012;

double GravelLinear(int x, int y)
{
    const int cx = x / kGravelCell, cy = y / kGravelCell;
    const double sx = cx * kGravelCell + kGravelCell / 2.0 + 2.4 * (GravelHash(cx, cy, 0) - 0.5);
    const double sy = cy * kGravelCell + kGravelCell / 2.0 + 2.4 * (GravelHash(cx, cy, 1) - 0.5);
    const double stone = std::hypot(x - sx, y - sy) < 2.8 ? 0.35 + 0.5 * GravelHash(cx, cy, 2) : kGravelGap;
    return stone * (1.4 - 0.8 * x / 360.0);
}

uint16_t Gravel(int x, int y, int c)
{
    return c == 3 ? 65535 : static_cast<uint16_t>(std::lround(GravelLinear(x, y) * 65535));
}

// Erased gravel keeps its dark gaps: the light left between a window and what it meets, carried
// over the window as an offset, lifted every gap by as much as a stone and the fill turned into
// a pale haze. Counted against the model: the share of the area that is gap (a pixel within three
// times a gap's light there), which the fill's cuts and blends may lower somewhat (with the offset
// 0.32 of the area against the model's 0.52).
TEST(Inpainting, GravelKeepsItsDarkGapsUnderChangingLight)
{
    const int w = 360, h = 260;
    ScopedImage src(MakeImage(w, h, Gravel));
    auto inside = [](int x, int y) { return x >= 110 && x < 250 && y >= 70 && y < 190; };
    Mask selection(w, h, [&](int x, int y) -> uint8_t { return inside(x, y) ? 255 : 0; });
    ScopedImage dst;
    ASSERT_EQ(Inpaint(*src, *dst, selection.p, EstimatePatchSize(selection.p), 1), 1);
    int area = 0, modelGaps = 0, fillGaps = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!inside(x, y))
                continue;
            const double dark = 3 * kGravelGap * (1.4 - 0.8 * x / 360.0) * 65535;
            const uint16_t* d = Row16(*dst, y) + size_t(x) * 4;
            ++area;
            modelGaps += GravelLinear(x, y) * 65535 < dark;
            fillGaps += (d[0] + d[1] + d[2]) / 3.0 < dark;
        }
    const double model = double(modelGaps) / area, fill = double(fillGaps) / area;
    std::printf("gaps: model %.3f, fill %.3f\n", model, fill);
    EXPECT_GT(model, 0.4);
    EXPECT_GE(fill, 0.8 * model) << "the gaps are lifted into a haze";
}

// The membrane, pass after pass over the whole field, as a reference for the one that runs
// several passes at once.
void RelaxPassByPass(std::vector<float>& value, const std::vector<uint8_t>& known, int W, int passes)
{
    for (int pass = 0; pass < passes; ++pass)
        for (int i = 0; i < W; ++i)
            for (int j = 0; j < W; ++j) {
                const int k = i * W + j;
                if (known[size_t(k)])
                    continue;
                int around[4], count = 0;
                if (j > 0)
                    around[count++] = k - 1;
                if (j + 1 < W)
                    around[count++] = k + 1;
                if (i > 0)
                    around[count++] = k - W;
                if (i + 1 < W)
                    around[count++] = k + W;
                for (int ch = 0; ch < 3; ++ch) {
                    float mean = 0;
                    for (int a = 0; a < count; ++a)
                        mean += value[size_t(around[a]) * 3 + ch];
                    value[size_t(k) * 3 + ch] += 1.8f * (mean / float(count) - value[size_t(k) * 3 + ch]);
                }
            }
}

TEST(Inpainting, MembraneIsTheSameBitsAsPassAfterPass)
{
    struct Case {
        int W, passes;
        double knownShare; // the rest is relaxed
    };
    // Windows shorter than the passes' lag, pass counts off the passes run together, fields with
    // no known pixel, and the sizes the fill uses (60 passes; twice the window).
    const Case cases[] = {{1, 3, 0.0},  {2, 5, 0.0},  {3, 7, 0.3},   {4, 1, 0.5},   {5, 4, 0.2},
                          {6, 9, 0.25}, {9, 2, 0.6},  {17, 34, 0.4}, {79, 60, 0.3}, {79, 158, 0.5},
                          {64, 13, 0.0}};
    std::mt19937 random(7);
    for (const Case& c : cases) {
        const size_t n = size_t(c.W) * c.W;
        std::vector<float> value(n * 3);
        std::vector<uint8_t> known(n);
        std::uniform_real_distribution<float> any(-3.0f, 3.0f), share(0.0f, 1.0f);
        for (float& v : value)
            v = any(random);
        // Known pixels in runs along the rows, as the window's kept rim and earlier blocks give.
        for (size_t k = 0; k < n; ++k)
            known[k] = k > 0 && share(random) < 0.8f ? known[k - 1] : share(random) < c.knownShare;
        std::vector<float> expected = value;
        RelaxPassByPass(expected, known, c.W, c.passes);
        RelaxUnknown(value, known, c.W, c.passes);
        size_t differ = 0;
        for (size_t k = 0; k < value.size(); ++k)
            differ += std::memcmp(&value[k], &expected[k], sizeof(float)) != 0;
        EXPECT_EQ(differ, 0u) << "W " << c.W << ", " << c.passes << " passes";
    }
}

TEST(Inpainting, HelpersDoNotChangeTheResult)
{
    struct Case {
        uint16_t (*picture)(int, int, int);
        int radius, patch;
    };
    // The last case's area is large enough for the final solve to share its cells out.
    for (const Case& c : {Case{Stripes, 40, 16}, Case{SoftSky, 90, 32}, Case{SoftSky, 160, 32}}) {
        ScopedImage src(MakeImage(700, 500, c.picture));
        ScopedImage out[2];
        CImageInpainting runs[2];
        for (int k = 0; k < 2; ++k) {
            WorkerScope scope(k == 0 ? 0 : 8);
            Mask m(700, 500, [&](int x, int y) -> uint8_t { return std::hypot(x - 350, y - 250) < c.radius ? 255 : 0; });
            runs[k].m_recordOrigin = true;
            ASSERT_EQ(Inpaint(*src, *out[k], m.p, c.patch, 1, &runs[k]), 1);
        }
        EXPECT_TRUE(SameImage(*out[0], *out[1])) << "patch " << c.patch;
        // The stripes repeat: many windows score alike and look alike, and only where the pixels
        // came from shows which of them the search took.
        EXPECT_TRUE(runs[0].m_origin == runs[1].m_origin) << "the same windows, patch " << c.patch;
    }
}

} // namespace
