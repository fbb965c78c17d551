/*
 * Exercises the diffuse glow's tone ramp and blend, the dialog deblur's tile split, and the
 * iterative anti-blur's bounds plane and per-plane deconvolution. Every anti-blur result is
 * compared sample for sample with DeblurModel. That model convolves directly with repeated
 * borders, builds the same bounds plane, and runs the same correction rounds and clamped
 * refinement steps. Several tests repeat a run under WorkerScope with no helpers and with several,
 * and require identical output, so splitting rows or tiles must not change one value. PhotoPlanes
 * supplies luma and chroma planes of a photo or of noise, and the caller frees them.
 */
#include "algorithms/DiffuseFilter.h"
#include "algorithms/GaussBlur.h"
#include "algorithms/IterAntiBlur.h"
#include "algorithms/tests/AlgorithmTestSupport.h"

#include <gtest/gtest.h>

#include "algorithms/PixelAccess.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageCodec/ImageLoad.h"

#include <filesystem>
#include <random>

namespace {

// Gives a fresh filter its source, destination and parameters and returns Run's status; the tests
// read 1 as success and 0 as a refusal. The parameters are passed by address, so p must outlive
// the call.
int RunDiffuse(const DiffuseParams& p, ImageBuffer16& src, ImageBuffer16& dst)
{
    CDiffuseFilter f;
    f.SetSource(&src);
    f.SetDestination(&dst);
    f.SetParams(&p);
    return f.Run();
}

TEST(DiffuseGlow, RampTable)
{
    // One entry per 16-bit tone, so a sample can index the table directly.
    std::vector<uint16_t> t(65536);
    DiffuseParams p;
    p.mode = 1;
    p.highlight = 0;
    CDiffuseFilter::BuildToneRamp(p, t.data());
    EXPECT_EQ(t[54999], 0);
    EXPECT_EQ(t[55000], 0);
    // 57500 lies 2500 into the 5000-wide ramp from 55000 to 60000: 2500 * 65535 / 5000 = 163837500
    // / 5000, truncated to 32767.
    EXPECT_EQ(t[57500], 2500 * 65535 / 5000);
    EXPECT_EQ(t[60000], 65535);
    p.mode = 0;
    p.highlight = 100; // end 45535
    p.shadow = 100;    // start 3000
    CDiffuseFilter::BuildToneRamp(p, t.data());
    EXPECT_EQ(t[2999], 0);
    // 10000 is 7000 above the start of a ramp 45535 - 3000 = 42535 wide: 458745000 / 42535
    // truncates to 10785.
    EXPECT_EQ(t[10000], 7000 * 65535 / 42535);
    EXPECT_EQ(t[45535], 65535);
    p.highlight = 400; // the ramp would end before it starts: a step, no division by zero
    CDiffuseFilter::BuildToneRamp(p, t.data());
    // Below the start the table still gives 0, and from the start it gives the full 65535, with
    // nothing in between.
    EXPECT_EQ(t[2999], 0);
    EXPECT_EQ(t[3000], 65535);
}

TEST(DiffuseGlow, AmountsAndModes)
{
    ScopedImage src(Noise(23, 17, 2)), dst, ramped, blurred;
    DiffuseParams p;
    p.mode = 0;
    p.radius = 3.0;
    p.amount = 0;
    // With amount 0 the run still succeeds, and the destination must equal the source exactly.
    ASSERT_EQ(RunDiffuse(p, *src, *dst), 1);
    EXPECT_TRUE(SameImage(*src, *dst)) << "amount 0 returns the source";

    p.amount = 100;
    p.highlight = 50;
    p.shadow = 20;
    // At full amount the output is rebuilt here: each colour sample is mapped through the same
    // tone ramp, then blurred with the same 3.0 radius. dst must match that in channels 0 to 2.
    ASSERT_EQ(RunDiffuse(p, *src, *dst), 1);
    std::vector<uint16_t> t(65536);
    CDiffuseFilter::BuildToneRamp(p, t.data());
    ASSERT_TRUE(CopyImage16(*ramped, *src));
    // Pixels are four samples wide; only indices 0 to 2 go through the ramp, and alpha at index 3
    // stays as copied.
    for (size_t i = 0; i < PixelCount(*ramped); ++i)
        for (int c = 0; c < 3; ++c)
            Pixels16(*ramped)[i * 4 + c] = t[Pixels16(*ramped)[i * 4 + c]];
    CGaussBlur blur;
    ASSERT_EQ(blur.BlurImage16(3.0, *ramped, *blurred), 1);
    for (size_t i = 0; i < PixelCount(*dst); ++i) {
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(Pixels16(*dst)[i * 4 + c], Pixels16(*blurred)[i * 4 + c]) << "amount 100: the blurred ramp";
        ASSERT_EQ(Pixels16(*dst)[i * 4 + 3], Pixels16(*src)[i * 4 + 3]) << "alpha stays the source's";
    }

    // Highlight diffusion adds the glow of the tones above 55000 only.
    ScopedImage dark(MakeImage(12, 9, [](int x, int y, int c) -> uint16_t { return static_cast<uint16_t>(c == 3 ? 65535 : 1000 * (x + y)); }));
    DiffuseParams g;
    g.mode = 1;
    g.radius = 2;
    g.amount = 100;
    // Samples here reach at most 1000 * (11 + 8) = 19000, below the 55000 where mode 1's ramp
    // starts. The ramped picture is therefore all zero, and the output must equal the input even
    // at amount 100.
    ASSERT_EQ(RunDiffuse(g, *dark, *dst), 1);
    EXPECT_TRUE(SameImage(*dark, *dst));

    DiffuseParams big;
    // Run refuses a size of 33 and returns 0; every other field keeps its default.
    big.size = 33;
    EXPECT_EQ(RunDiffuse(big, *src, *dst), 0);
}

TEST(DiffuseGlow, HelpersDoNotChangeTheResult)
{
    ScopedImage src(Noise(1000, 900, 4)), a, b;
    DiffuseParams p;
    p.mode = 0;
    p.radius = 6.5;
    p.amount = 60;
    p.highlight = 10;
    {
        // Each WorkerScope lasts only inside its braces, so the first run has no helpers and the
        // second has eight; both outputs must be identical.
        WorkerScope scope(0);
        ASSERT_EQ(RunDiffuse(p, *src, *a), 1);
    }
    {
        WorkerScope scope(8);
        ASSERT_EQ(RunDiffuse(p, *src, *b), 1);
    }
    EXPECT_TRUE(SameImage(*a, *b));
}

// A 3 x 3 binomial kernel whose taps sum to 16, the divisor set below, so a flat plane keeps its
// value: 16c / 16 = c.
const int32_t kSmall[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};

// The weights pointer refers to the file-scope array, so any copy of the returned parameters stays
// usable.
IterAntiBlurParams SmallKernel(int iterations)
{
    IterAntiBlurParams p;
    p.weights = kSmall;
    p.width = p.height = 3;
    p.centreX = p.centreY = 1;
    p.divisor = 16;
    p.iterations = iterations;
    p.banded = 1;
    p.clampMode = 2;
    return p;
}

TEST(DeblurTiles, TileLayout)
{
    CDeblurForDlg d;
    d.m_rect = {0, 0, 801, 300};
    // 801 x 300 splits into one row of three tiles of 801 / 3 = 267 columns. A Tile holds left,
    // top, right and bottom, with right and bottom excluded.
    ASSERT_EQ(d.SplitIntoTiles(), 3);
    EXPECT_EQ(d.Tiles()[0], (CDeblurForDlg::Tile{0, 0, 267, 300}));
    EXPECT_EQ(d.Tiles()[2], (CDeblurForDlg::Tile{534, 0, 801, 300}));
    // At (10, 20) with 802 x 401, 267-wide columns cover 801 and leave one, giving four columns;
    // 200-high rows leave one too, giving three rows. Tiles run row by row, so index 2 spans x 10
    // + 534 = 544 to 811 and y 20 to 220, and the last is the single pixel at (811, 420).
    d.m_rect = {10, 20, 10 + 802, 20 + 401};
    ASSERT_EQ(d.SplitIntoTiles(), 4 * 3) << "267-wide tiles leave a last, one-pixel one";
    EXPECT_EQ(d.Tiles()[2], (CDeblurForDlg::Tile{544, 20, 811, 220}));
    EXPECT_EQ(d.Tiles().back(), (CDeblurForDlg::Tile{811, 420, 812, 421}));
}

TEST(DeblurTiles, SmallPicturesAndRectangles)
{
    ScopedImage narrow(Noise(99, 500, 1)), dst;
    IterAntiBlurParams p = SmallKernel(3);
    CDeblurForDlg d;
    d.SetSource(&*narrow);
    d.SetDestination(&*dst);
    d.SetParams(&p);
    // No rectangle is set and the picture is 99 columns wide, so the run succeeds and the
    // destination must equal the source.
    ASSERT_EQ(d.Run(), 1);
    EXPECT_TRUE(SameImage(*narrow, *dst)) << "under 100 pixels a side: unchanged";

    // One tile: only the rectangle changes, and it equals the deblur of its padded tile.
    ScopedImage src(Noise(120, 110, 2));
    CDeblurForDlg one;
    // The rectangle is left, top, right, bottom with right and bottom excluded, matching the
    // inside test below.
    one.m_rect = {30, 40, 80, 70};
    one.SetSource(&*src);
    one.SetDestination(&*dst);
    one.SetParams(&p);
    ASSERT_EQ(one.Run(), 1);
    int changed = 0;
    for (int y = 0; y < 110; ++y)
        for (int x = 0; x < 120; ++x) {
            const bool inside = x >= 30 && x < 80 && y >= 40 && y < 70;
            if (!inside) {
                ASSERT_EQ(GetPixel16(*dst, x, y), GetPixel16(*src, x, y)) << x << "," << y;
            }
            // Counts changed pixels inside the rectangle; at least one must differ, so the
            // rectangle really was deblurred.
            changed += inside && GetPixel16(*dst, x, y) != GetPixel16(*src, x, y);
        }
    EXPECT_GT(changed, 0);
}

TEST(DeblurTiles, HelpersDoNotChangeTheResult)
{
    ScopedImage src(Noise(420, 120, 3)), a, b;
    IterAntiBlurParams p = SmallKernel(3);
    for (int k = 0; k < 2; ++k) {
        // k 0 runs with no helpers into a and k 1 with eight into b; the tiled results must agree
        // exactly.
        WorkerScope scope(k == 0 ? 0 : 8);
        CDeblurForDlg d;
        d.SetSource(&*src);
        d.SetDestination(k == 0 ? &*a : &*b);
        d.SetParams(&p);
        ASSERT_EQ(d.Run(), 1);
    }
    EXPECT_TRUE(SameImage(*a, *b));
}

} // namespace

namespace {

TEST(IterAntiBlurBands, HelpersDoNotChangeTheResult)
{
    // 300 rows in bands of 128 with mirrored margins, computed here or on eight helpers.
    ScopedImage src(Noise(40, 300, 6)), a, b;
    IterAntiBlurParams p = SmallKernel(3);
    for (int k = 0; k < 2; ++k) {
        // The same 40 x 300 plane is run with no helpers and with eight; the banded work must give
        // identical output.
        WorkerScope scope(k == 0 ? 0 : 8);
        CIterAntiBlur ab;
        ab.SetSource(&*src);
        ab.SetDestination(k == 0 ? &*a : &*b);
        ab.SetParams(&p);
        ASSERT_EQ(ab.Run(), 1);
    }
    EXPECT_TRUE(SameImage(*a, *b));
}

} // namespace

namespace {

// A plain model of the deblur of one plane, written from its description: every convolution
// repeats the border pixels outward and truncates its quotient; the bounds plane holds, per
// pixel, the top bytes of the greatest and least value in the kernel's window over the pixels
// that are not edges (all of them for an edge pixel), an edge being one of the 8 % strongest
// four-neighbour steps.
struct DeblurModel {
    // Kernel taps are kw x kh in row order, centred at (cx, cy), with integer divisor div; the
    // model uses them as given and never normalises them.
    std::vector<int32_t> k;
    int kw, kh, cx, cy, div;

    // flipped reads the kernel rotated by 180 degrees with its centre mirrored, the form used to
    // send a residual back. Any read outside the plane takes the nearest border pixel.
    std::vector<int> Convolve(const std::vector<int>& s, int w, int h, bool flipped) const
    {
        std::vector<int> out(s.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int64_t sum = 0;
                for (int j = 0; j < kh; ++j)
                    for (int i = 0; i < kw; ++i) {
                        const int wt = flipped ? k[(kh - 1 - j) * kw + (kw - 1 - i)] : k[j * kw + i];
                        const int ox = flipped ? kw - 1 - cx : cx, oy = flipped ? kh - 1 - cy : cy;
                        const int sx = std::clamp(x - ox + i, 0, w - 1), sy = std::clamp(y - oy + j, 0, h - 1);
                        sum += int64_t(wt) * s[sy * w + sx];
                    }
                // Integer division truncates toward zero, so a negative sum from a tap such as
                // kLopsided's -1 gives a quotient of zero or below before the clamp; for example
                // -30 / 25 = -1, which clamps to 0.
                out[y * w + x] = int(std::clamp<int64_t>(sum / div, 0, 65535));
            }
        return out;
    }

    std::vector<int> Bounds(const std::vector<int>& s, int w, int h) const
    {
        // Edge strength is the largest absolute step to the four neighbours divided by 256, which
        // fits it in 0 to 255; pixels on the plane's border keep strength 0.
        std::vector<int> edge(s.size(), 0);
        for (int y = 1; y < h - 1; ++y)
            for (int x = 1; x < w - 1; ++x) {
                const int c = s[y * w + x];
                edge[y * w + x] = std::max({std::abs(c - s[(y - 1) * w + x]), std::abs(c - s[(y + 1) * w + x]),
                                            std::abs(c - s[y * w + x - 1]), std::abs(c - s[y * w + x + 1])}) / 256;
            }
        // t becomes the highest strength reached by at least w * h * 8 / 100 pixels, truncated.
        // For 3 x 2 or 1 x 1 that count is 0, so v = 255 already passes and no pixel counts as an
        // edge, since an edge needs strength above t.
        int t = 0;
        for (int v = 255; v >= 0; --v)
            if (std::count_if(edge.begin(), edge.end(), [v](int e) { return e >= v; }) >= int64_t(w) * h * 8 / 100) {
                t = v;
                break;
            }
        std::vector<int> m(s.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // A non-edge pixel takes the range of the non-edge pixels in its kernel window,
                // clipped to the plane; an edge pixel takes every pixel in the window. Each kernel
                // here has its centre inside it, so the window holds the pixel itself and lo and
                // hi always get set.
                const bool isEdge = edge[y * w + x] > t;
                int lo = 65535, hi = 0;
                for (int j = y - cy; j < y - cy + kh; ++j)
                    for (int i = x - cx; i < x - cx + kw; ++i)
                        if (i >= 0 && j >= 0 && i < w && j < h && (isEdge || edge[j * w + i] <= t)) {
                            lo = std::min(lo, s[j * w + i]);
                            hi = std::max(hi, s[j * w + i]);
                        }
                // Packs hi's top byte above lo's top byte: hi 0x1234 and lo 0x0567 give 0x1205.
                m[y * w + x] = (hi >> 8) << 8 | (lo >> 8);
            }
        return m;
    }

    // x + v - 32768 kept within the bounds (hi byte's top, lo byte's bottom) and 0-65535.
    static int Correct(int x, int v, int bound)
    {
        // Bound 0x1205 gives lower 0x0500 = 1280 and upper 0x12FF = 4863, the full 16-bit span of
        // each stored byte.
        const int upper = 256 * (bound >> 8) + 255, lower = 256 * (bound & 0xFF);
        return std::clamp(std::clamp(x + v - 32768, lower, upper), 0, 65535);
    }

    std::vector<int> Deblur(const std::vector<int>& b, int w, int h, int n, int steps) const
    {
        // Differences are stored offset by 32768 and clamped, so 32768 means no difference and 0
        // means -32768 or less; add removes the offset again.
        auto diff = [](const std::vector<int>& a, const std::vector<int>& c) {
            std::vector<int> d(a.size());
            for (size_t i = 0; i < a.size(); ++i)
                d[i] = std::clamp(a[i] - c[i] + 32768, 0, 65535);
            return d;
        };
        auto add = [](std::vector<int>& to, const std::vector<int>& c) {
            for (size_t i = 0; i < to.size(); ++i)
                to[i] = std::clamp(to[i] + c[i] - 32768, 0, 65535);
        };
        // The bounds come from the input b before any change, and they limit every refinement
        // step.
        const std::vector<int> m = Bounds(b, w, h);
        // x starts as the input and t as its blur; e holds the residual b - t in offset form.
        std::vector<int> x = b, t = Convolve(x, w, h, false);
        const std::vector<int> e = diff(b, t);
        // Each round adds to u the flipped convolution of e minus the blur of u. The result is
        // then added to x with the offset removed.
        if (n > 0) {
            std::vector<int> u = t;
            for (int i = 0; i < n; ++i)
                add(u, Convolve(diff(e, Convolve(u, w, h, false)), w, h, true));
            add(x, u);
        }
        // Each step adds the flipped convolution of b minus the blur of x. It then clamps each
        // pixel into its own bounds and into 0 to 65535.
        for (int s = 0; s < steps; ++s) {
            const std::vector<int> v = Convolve(diff(b, Convolve(x, w, h, false)), w, h, true);
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = Correct(x[i], v[i], m[i]);
        }
        return x;
    }
};

// Luma and chroma planes of a crop of a real camera photo (or of noise when the wallpaper
// package is missing), as the deblur takes them.
std::vector<Plane16> PhotoPlanes(int w, int h)
{
    BuildGammaTables();
    ImageBuffer8 p8{};
    ImageBuffer16 p16{}, crop{};
    const char* path = "/usr/share/backgrounds/mate/nature/Storm.jpg";
    // The photo is used only if it loads, converts with the sRGB setting, and is at least 700 + w
    // by 600 + h, so a w x h crop at (700, 600) fits; otherwise noise of the same size is used.
    if (std::filesystem::exists(path) && LoadImage8(std::filesystem::path(path).u16string().c_str(), p8) &&
        ConvertImage8To16(p16, p8, kConvertSrgb) && p16.width >= 700 + w && p16.height >= 600 + h &&
        AllocImage16(crop, w, h)) {
        for (int y = 0; y < h; ++y) // the storm's edge over the land
            std::copy_n(Row16(p16, 600 + y) + 700 * 4, size_t(w) * 4, Row16(crop, y));
    } else {
        std::printf("%s is missing (scripts/setup.sh test installs mate-backgrounds): noise instead\n", path);
        crop = Noise(w, h, 11);
    }
    // Both full-size buffers are freed on either path, and the crop is freed once its channels are
    // extracted, so the caller owns only the returned planes.
    FreeImageBuffer(p8);
    FreeImageBuffer(p16);
    RgbToYCbCr16(crop);
    std::vector<Plane16> planes(3);
    // Plane c is channel 2 - c of the converted crop, reversing the channel order; the tests treat
    // plane 0 as luma.
    for (int c = 0; c < 3; ++c)
        ExtractChannel16(planes[c], crop, 2 - c);
    FreeImageBuffer(crop);
    return planes;
}

std::vector<int> Values(const Plane16& p)
{
    // Copies width * height samples from the start of data, so the plane's rows must lie back to
    // back.
    return std::vector<int>(p.data, p.data + size_t(p.width) * p.height);
}

// The taps sum to 65, the divisor paired with this kernel in kKernels.
const int32_t kTripling[25] = {0, 1, 2, 1, 0, 1, 4, 6, 4, 1, 2, 6, 9, 6, 2, 1, 4, 6, 4, 1, 0, 1, 2, 1, 0};
const int32_t kLopsided[6] = {3, -1, 5, 2, 0, 7}; // 3 x 2, centre (2, 0), a negative tap
const int32_t kHeavy[9] = {20, 40, 20, 40, 60, 40, 20, 40, 20}; // sums past what floats hold exactly

struct KernelCase {
    const char* what;
    const int32_t* weights;
    int w, h, cx, cy, div;
};
// The lopsided taps sum to 16 against a divisor of 25. The heavy taps sum to 300, so a sum can
// reach 300 * 65535 = 19660500, above 2^24 = 16777216, past which a float cannot hold every
// integer.
const KernelCase kKernels[] = {
    {"the tripling's 5 x 5", kTripling, 5, 5, 2, 2, 65},
    {"a lopsided 3 x 2 with a negative tap", kLopsided, 3, 2, 2, 0, 25}, // 1/25 rounds down in floats
    {"a heavy 3 x 3", kHeavy, 3, 3, 1, 1, 300},
};

// Sets the parameters directly and fills m_kernel before calling FlipKernel; banded keeps its
// default.
void Configure(CIterAntiBlur& ab, const KernelCase& c, int iterations)
{
    ab.m_params.weights = c.weights;
    ab.m_params.width = c.w, ab.m_params.height = c.h;
    ab.m_params.centreX = c.cx, ab.m_params.centreY = c.cy;
    ab.m_params.divisor = c.div;
    ab.m_params.iterations = iterations;
    ab.m_params.clampMode = 2;
    ab.m_kernel.assign(c.weights, c.weights + c.w * c.h);
    ab.FlipKernel();
}

TEST(IterAntiBlurModel, BoundsMatchThePlainModel)
{
    std::vector<Plane16> planes = PhotoPlanes(90, 70);
    for (const KernelCase& kc : kKernels)
        for (const Plane16& plane : planes)
            for (const auto& [w, h] : {std::pair{90, 70}, std::pair{3, 2}, std::pair{1, 1}}) {
                Plane16 part{}, m{};
                ASSERT_TRUE(AllocPlane16(part, w, h) && AllocPlane16(m, w, h));
                for (int y = 0; y < h; ++y)
                    std::copy_n(plane.data + y * plane.width, w, part.data + y * w);
                CIterAntiBlur ab;
                Configure(ab, kc, 3);
                // The packed bounds plane must match the model's sample for sample.
                ASSERT_EQ(ab.BuildBounds(part, m), 1);
                const DeblurModel model{std::vector<int32_t>(kc.weights, kc.weights + kc.w * kc.h), kc.w, kc.h,
                                        kc.cx, kc.cy, kc.div};
                EXPECT_EQ(Values(m), model.Bounds(Values(part), w, h)) << kc.what << " " << w << "x" << h;
                FreePlane16(part);
                FreePlane16(m);
            }
    for (Plane16& p : planes)
        FreePlane16(p);
}

TEST(IterAntiBlurModel, PlanesMatchThePlainModel)
{
    // Luma takes all rounds and eight refinement steps, chroma a third and four, as the deblur
    // runs them; on one thread and on eight helpers.
    std::vector<Plane16> planes = PhotoPlanes(83, 61);
    for (int helpers : {0, 8}) {
        WorkerScope scope(helpers);
        for (const KernelCase& kc : kKernels)
            for (int c = 0; c < 3; ++c) {
                // Luma gets three correction rounds and chroma one; the model is given 8 and 4
                // refinement steps to match.
                const int n = c == 0 ? 3 : 1;
                CIterAntiBlur ab;
                Configure(ab, kc, 3);
                Plane16 out{};
                ASSERT_EQ(ab.DeconvolvePlane(planes[c], out, n), 1);
                const DeblurModel model{std::vector<int32_t>(kc.weights, kc.weights + kc.w * kc.h), kc.w, kc.h,
                                        kc.cx, kc.cy, kc.div};
                const std::vector<int> want = model.Deblur(Values(planes[c]), 83, 61, n, c == 0 ? 8 : 4);
                const std::vector<int> got = Values(out);
                EXPECT_EQ(got, want) << kc.what << ", plane " << c << ", helpers " << helpers;
                // Also requires the result to differ from the input plane, which guards against an
                // output that simply equals the input.
                EXPECT_NE(got, Values(planes[c])) << "the deblur changed nothing";
                FreePlane16(out);
            }
    }
    for (Plane16& p : planes)
        FreePlane16(p);
}

TEST(IterAntiBlurModel, RoundsSplitIntoShortRowRangesMatchThePlainModel)
{
    // Large enough to be split: on eight helpers into ranges of two rows, on three into six and
    // a last of four, each range making the rows of the residual its rows need beside its
    // neighbours. With and without correction rounds, and the correction alone, odd and even
    // counts of rounds (a round writes into another plane than it reads).
    const int w = 400, h = 64;
    std::vector<Plane16> planes = PhotoPlanes(w, h);
    const KernelCase& kc = kKernels[0];
    const DeblurModel model{std::vector<int32_t>(kc.weights, kc.weights + kc.w * kc.h), kc.w, kc.h, kc.cx, kc.cy,
                            kc.div};
    struct Case {
        int plane, rounds, steps;
    };
    // Plane 0 with three rounds and eight steps, plane 1 with one round and four steps, plane 2
    // with no rounds and four steps.
    const Case cases[] = {{0, 3, 8}, {1, 1, 4}, {2, 0, 4}};
    std::vector<std::vector<int>> want;
    for (const Case& c : cases)
        want.push_back(model.Deblur(Values(planes[c.plane]), w, h, c.rounds, c.steps));
    // The correction alone, from a residual around 32768 and the blurred picture.
    const std::vector<int> blurred = model.Convolve(Values(planes[0]), w, h, false);
    std::vector<int> residual(blurred.size());
    for (size_t i = 0; i < blurred.size(); ++i)
        residual[i] = std::clamp(planes[0].data[i] - blurred[i] + 32768, 0, 65535);
    std::vector<std::vector<int>> wantCorrection;
    for (int rounds : {1, 2}) {
        std::vector<int> u = blurred;
        for (int i = 0; i < rounds; ++i) {
            const std::vector<int> ku = model.Convolve(u, w, h, false);
            std::vector<int> d(u.size());
            for (size_t k = 0; k < u.size(); ++k)
                d[k] = std::clamp(residual[k] - ku[k] + 32768, 0, 65535);
            const std::vector<int> back = model.Convolve(d, w, h, true);
            for (size_t k = 0; k < u.size(); ++k)
                u[k] = std::clamp(u[k] + back[k] - 32768, 0, 65535);
        }
        wantCorrection.push_back(u);
    }
    // Zero, three and eight helpers must each reproduce the model's values.
    for (int helpers : {0, 3, 8}) {
        WorkerScope scope(helpers);
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            CIterAntiBlur ab;
            Configure(ab, kc, 3);
            Plane16 out{};
            ASSERT_EQ(ab.DeconvolvePlane(planes[c.plane], out, c.rounds), 1);
            EXPECT_EQ(Values(out), want[i]) << "plane " << c.plane << ", rounds " << c.rounds << ", helpers " << helpers;
            FreePlane16(out);
        }
        for (int rounds : {1, 2}) {
            CIterAntiBlur ab;
            Configure(ab, kc, 3);
            Plane16 e{}, u{};
            ASSERT_TRUE(AllocPlane16(e, w, h) && AllocPlane16(u, w, h));
            std::copy(residual.begin(), residual.end(), e.data);
            std::copy(blurred.begin(), blurred.end(), u.data);
            // CorrectResidual reads residual e and updates u in place.
            ASSERT_EQ(ab.CorrectResidual(e, u, rounds), 1);
            EXPECT_EQ(Values(u), wantCorrection[rounds - 1]) << "correction rounds " << rounds << ", helpers " << helpers;
            FreePlane16(e);
            FreePlane16(u);
        }
    }
    for (Plane16& p : planes)
        FreePlane16(p);
}

TEST(IterAntiBlurModel, TheTriplingsSumsTruncateRightFromTheReciprocal)
{
    // The convolution takes the tripling's quotients (a sum of 0 .. 65 x 65535 over 65) as the
    // product by the float reciprocal, truncated, with no correction: true for every such sum,
    // though not for every divisor (over 61, 61171 of these sums come out one short).
    const int32_t divisor = 65;
    // inv is 1/65 rounded to float; each quotient is the truncated product, compared with exact
    // integer division.
    const float inv = 1.0f / static_cast<float>(divisor);
    int wrong = 0;
    // a covers every possible tripling sum, 0 to 65 * 65535 = 4259775; all of them lie below 2^24,
    // so each converts to float exactly.
    for (int32_t a = 0; a <= 65 * 65535; ++a)
        wrong += static_cast<int32_t>(static_cast<float>(a) * inv) != a / divisor;
    EXPECT_EQ(wrong, 0);
}

TEST(IterAntiBlurModel, NarrowAndWidePlanesMatchThePlainModel)
{
    // Planes narrower than the kernel repeat their few columns on both sides; one wider than
    // the convolution's pieces of 1024 columns joins them; a single row repeats itself.
    std::vector<Plane16> planes = PhotoPlanes(1030, 6);
    // 1 x 1 and 7 x 1 are single rows, 2 x 3 and 4 x 6 are narrower than the 5-wide tripling, and
    // 1030 exceeds 1024.
    const std::pair<int, int> sizes[] = {{1, 1}, {2, 3}, {4, 6}, {7, 1}, {1030, 6}};
    for (const auto& [w, h] : sizes)
        for (const KernelCase& kc : kKernels) {
            Plane16 part{};
            ASSERT_TRUE(AllocPlane16(part, w, h));
            for (int y = 0; y < h; ++y)
                std::copy_n(planes[0].data + y * planes[0].width, w, part.data + y * w);
            CIterAntiBlur ab;
            Configure(ab, kc, 3);
            Plane16 out{};
            ASSERT_EQ(ab.DeconvolvePlane(part, out, 3), 1);
            const DeblurModel model{std::vector<int32_t>(kc.weights, kc.weights + kc.w * kc.h), kc.w, kc.h, kc.cx,
                                    kc.cy, kc.div};
            // The full luma treatment: three rounds and eight steps.
            EXPECT_EQ(Values(out), model.Deblur(Values(part), w, h, 3, 8)) << kc.what << " " << w << "x" << h;
            FreePlane16(part);
            FreePlane16(out);
        }
    for (Plane16& p : planes)
        FreePlane16(p);
}

} // namespace
