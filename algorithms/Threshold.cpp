// Black-and-white conversion (fixed, adaptive, diffusion, halftone) and the curve unsharp mask.
#include "algorithms/Threshold.h"

#include "algorithms/AlgorithmRandom.h"
#include "algorithms/AlgorithmThread.h"
#include "algorithms/ColourOps.h"
#include "algorithms/GaussBlur.h"
#include "algorithms/ImageSize.h"
#include "imaging/ColourTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Writes one value to the first three channels and leaves the fourth (alpha) as it was.
inline void SetGrey(uint16_t* p, uint16_t v)
{
    p[0] = p[1] = p[2] = v;
}

// Y below a is black, from b white, a grey ramp between.
inline uint16_t Ramp(int64_t Y, int64_t a, int64_t b)
{
    if (Y < a)
        return 0;
    if (Y >= b)
        return 65535;
    // Division by zero cannot happen: when a >= b every Y is either below a or at least b, so this
    // line is reached only with a <= Y < b. For example, a = 1000, b = 3000 and Y = 2000 give 1000
    // * 65535 / 2000 = 32767.
    return static_cast<uint16_t>((Y - a) * 65535 / (b - a));
}

} // namespace

int CThreshold::Run()
{
    // Every method below works in place on the destination, so the source is copied there first
    // unless both are the same buffer.
    if (!CopyParamRecord(m_params, m_pParams) || !m_pSource || !m_pDestination || !m_pSource->data)
        return 0;
    if (!CopyUnlessSame(*m_pDestination, *m_pSource))
        return 0;
    const int level = ClampField(m_params.level, 0, 100);
    const int transition = ClampField(m_params.transition, 0, 100);
    const int area = ClampField(m_params.adaptiveArea, 0, 100);
    ImageBuffer16& img = *m_pDestination;
    // An unknown method leaves the plain copy and still reports success.
    switch (m_params.method) {
    case 0:
        return Fixed(img, level, transition);
    case 1:
        return Adaptive(img, level, transition, area);
    case 2:
        return Diffuse(img);
    case 3:
        return Halftone(img);
    default:
        return 1;
    }
}

int CThreshold::Fixed(ImageBuffer16& img, int level, int transition)
{
    // For example, level 50 and transition 10 give t = 32767, lo = 32567 and hi = 32967.
    // Transition 0 makes lo equal hi, which Ramp turns into a hard cut.
    const int t = level * 65535 / 100;
    const int lo = std::max(t - transition * 20, 0), hi = std::min(t + transition * 20, 65535);
    // Every 100 rows a slice, so progress still moves in steps of 100 rows.
    for (int y0 = 0; y0 < img.height; y0 += 100) {
        const int y1 = std::min(img.height, y0 + 100);
        // ParallelRows splits only this slice, so first and end count from y0. The lambda's result
        // is ignored here.
        ParallelRows(y1 - y0, img.width, [&](int first, int end) {
            for (int y = y0 + first; y < y0 + end; ++y) {
                uint16_t* p = Row16(img, y);
                for (int x = 0; x < img.width; ++x, p += 4)
                    SetGrey(p, Ramp(Luma10(p), lo, hi));
            }
            return true;
        });
        if (y1 < img.height)
            SetProgress(static_cast<int>(100LL * y1 / img.height));
    }
    return 1;
}

int CThreshold::Adaptive(ImageBuffer16& img, int level, int transition, int area)
{
    const ImageBuffer16& src = *m_pSource;
    const int W = src.width, H = src.height;
    int w, h;
    // The longer side becomes 100 and the shorter keeps the aspect ratio. For example, 400 x 300
    // gives 100 x 75, and a 1000 x 5 strip gives 100 x 1 because of the max.
    if (W >= H)
        w = 100, h = std::max(1, static_cast<int>(int64_t(H) * 100 / W));
    else
        h = 100, w = std::max(1, static_cast<int>(int64_t(W) * 100 / H));
    ImageBuffer16 small{}, blurred{}, big{};
    // Frees all three buffers on every exit. The comma returns below run it before yielding the
    // result.
    auto release = [&] {
        FreeImageBuffer(small);
        FreeImageBuffer(blurred);
        FreeImageBuffer(big);
    };
    CImageSize sizer;
    sizer.SetParent(this, 0, 0);
    if (!sizer.ResizeCubic(src, small, w, h, 0.33f, 0.73f))
        return release(), 0;
    SetProgress(10);
    // On cancel the destination is restored from the source and the run counts as done.
    if (IsAlgorithmCancelled())
        return release(), CopyImage16(img, src) ? 1 : 0;
    CGaussBlur blur;
    blur.SetParent(this, 0, 0);
    if (!blur.BlurImage16(1.0, small, blurred))
        return release(), 0;
    SetProgress(20);
    if (IsAlgorithmCancelled())
        return release(), CopyImage16(img, src) ? 1 : 0;
    // The blurred copy's alpha slot is reused to hold each pixel's luma, so the window search
    // reads one value per pixel.
    for (size_t i = 0; i < PixelCount(blurred); ++i) {
        uint16_t* p = Pixels16(blurred) + i * 4;
        p[3] = static_cast<uint16_t>(Luma10(p));
    }
    // Each working pixel gets the local range it thresholds against: lo in B, hi in G.
    const int r = area / 5 + 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int mn = 65535, mx = 0;
            for (int yy = std::max(y - r, 0); yy < std::min(y + r, h); ++yy)
                for (int xx = std::max(x - r, 0); xx < std::min(x + r, w); ++xx) {
                    const int v = Row16(blurred, yy)[xx * 4 + 3];
                    mn = std::min(mn, v);
                    mx = std::max(mx, v);
                }
            int lo = mn, hi = mx;
            // Ranges narrower than 30000 are widened so that flat windows do not split on small
            // differences. For example, mn = 20000 and mx = 30000 give d = 20000, hi = 50000 and
            // lo = 10000. mn = 50000 and mx = 60000 give hi = 60000 and lo = 20000.
            if (mx - mn < 30000) {
                const int d = mn - mx + 30000;
                if ((mn + mx) / 2 > 32768)
                    hi = mx, lo = mx - 30000 - d / 2;
                else
                    hi = std::min(mn + 30000, 65535), lo = mn - d / 2;
                lo = std::max(lo, 0);
            }
            // The small picture's own colours are no longer needed after the blur, so its first
            // two channels carry lo and hi to the enlargement.
            uint16_t* p = Row16(small, y) + x * 4;
            p[0] = static_cast<uint16_t>(lo);
            p[1] = static_cast<uint16_t>(hi);
        }
    SetProgress(50);
    if (IsAlgorithmCancelled())
        return release(), CopyImage16(img, src) ? 1 : 0;
    // Bilinear enlargement interpolates the per-cell ranges smoothly to full size. This stage
    // reports progress from 50 to 80.
    CImageSize enlarge;
    enlarge.SetParent(this, 50, 80);
    if (!enlarge.ResizeBilinear(small, big, W, H))
        return release(), 0;
    SetProgress(80);
    if (IsAlgorithmCancelled())
        return release(), CopyImage16(img, src) ? 1 : 0;
    for (int y = 0; y < H; ++y) {
        uint16_t* p = Row16(img, y);
        const uint16_t* q = Row16(big, y);
        for (int x = 0; x < W; ++x, p += 4, q += 4) {
            const int64_t lo = q[0], hi = q[1];
            // img still holds the source copy, so Luma10 reads original values. For example, lo =
            // 10000, hi = 50000, level 50 and transition 10 give u = 30000 and a ramp from 29850
            // to 30150.
            const int64_t u = lo + (hi - lo) * level / 100, v = int64_t(transition) * 15;
            SetGrey(p, Ramp(Luma10(p), std::max<int64_t>(u - v, 0), std::min<int64_t>(u + v, 65535)));
        }
    }
    release();
    SetProgress(100);
    return 1;
}

int CThreshold::Diffuse(ImageBuffer16& img)
{
    const int W = img.width, H = img.height;
    // Alpha serves as the working luma that errors accumulate into. It is put back from the source
    // at the end.
    for (size_t i = 0; i < PixelCount(img); ++i) {
        uint16_t* p = Pixels16(img) + i * 4;
        p[3] = static_cast<uint16_t>(Luma10(p));
    }
    auto spread = [&](int x, int y, int64_t e, int weight) {
        uint16_t& v = Row16(img, y)[x * 4 + 3];
        v = ClampU16(v + e * weight / 100);
    };
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            uint16_t* p = Row16(img, y) + x * 4;
            const int64_t v = p[3];
            int64_t e;
            // Above the midpoint the pixel goes white and carries a negative error; otherwise it
            // goes black and carries its whole value.
            if (v > 32768)
                SetGrey(p, 65535), e = v - 65535;
            else
                SetGrey(p, 0), e = v;
            // Spreading needs two free columns or rows. Pixels in the last two columns or rows
            // pass nothing in that direction, and their error is dropped.
            const bool right = x < W - 2, down = y < H - 2;
            if (right) {
                // Fresh random weights per pixel: 20..35 % to each near neighbour and 6..21 % to
                // each far one. In total that is 58..133 % of the error when all five receive it.
                spread(x + 1, y, e, 20 + AlgorithmRand() % 16);
                spread(x + 2, y, e, 6 + AlgorithmRand() % 16);
            }
            if (down) {
                spread(x, y + 1, e, 20 + AlgorithmRand() % 16);
                spread(x, y + 2, e, 6 + AlgorithmRand() % 16);
            }
            if (right && down)
                spread(x + 2, y + 2, e, 6 + AlgorithmRand() % 16);
        }
        if (y % 100 == 0 && y > 0)
            SetProgress(static_cast<int>(95LL * y / H));
    }
    // Restores the alpha used as scratch. The destination has the source's size because Run copied
    // it.
    const uint16_t* s = Pixels16(*m_pSource);
    uint16_t* d = Pixels16(img);
    for (size_t i = 0; i < PixelCount(img); ++i)
        d[i * 4 + 3] = s[i * 4 + 3];
    SetProgress(100);
    return 1;
}

int CThreshold::Halftone(ImageBuffer16& img)
{
    const int W = img.width, H = img.height;
    // 4 x 4 cells, rounded up. Edge cells cover fewer pixels but always at least one, so n is
    // never zero.
    const int cw = (W + 3) / 4, ch = (H + 3) / 4;
    std::unique_ptr<uint8_t[]> plane(new (std::nothrow) uint8_t[size_t(cw) * size_t(ch)]);
    if (!plane)
        return 0;
    for (int cy = 0; cy < ch; ++cy)
        for (int cx = 0; cx < cw; ++cx) {
            int64_t sum = 0, n = 0;
            for (int y = cy * 4; y < std::min(cy * 4 + 4, H); ++y)
                for (int x = cx * 4; x < std::min(cx * 4 + 4, W); ++x, ++n)
                    sum += Luma10(Row16(img, y) + x * 4);
            plane[size_t(cy) * cw + cx] = SrgbEncodeTable[sum / n];
        }
    SetProgress(10);
    auto add = [&](int x, int y, int v) {
        uint8_t& b = plane[size_t(y) * cw + x];
        b = static_cast<uint8_t>(std::clamp(b + v, 0, 255));
    };
    for (int cy = 0; cy < ch; ++cy)
        for (int cx = 0; cx < cw; ++cx) {
            const int m = plane[size_t(cy) * cw + cx];
            // The cell keeps level o (0..17) and passes on the remainder t. For example, m = 100
            // gives o = 6 and t = 10: the right and lower cells get 4 each and the diagonal cell
            // gets 2. Cells still ahead in the scan hold unquantised values, so they take the
            // error before their own split.
            const int o = m / 15, t = m - 15 * o;
            const bool right = cx + 1 < cw, down = cy + 1 < ch;
            if (right)
                add(cx + 1, cy, t * 40 / 100);
            if (down)
                add(cx, cy + 1, t * 40 / 100);
            if (right && down)
                add(cx + 1, cy + 1, t / 5);
            plane[size_t(cy) * cw + cx] = static_cast<uint8_t>(o);
        }
    SetProgress(50);
    for (int y = 0; y < H; ++y) {
        uint16_t* p = Row16(img, y);
        const uint8_t* cells = plane.get() + size_t(y / 4) * cw;
        for (int x = 0; x < W; ++x, p += 4)
            SetGrey(p, kHalftone[x & 3][y & 3] <= cells[x / 4] ? 65535 : 0);
        if (y % 100 == 0 && y > 0)
            SetProgress(static_cast<int>(50 + 50LL * y / H));
    }
    return 1;
}

std::vector<uint8_t> PackSharpenStep(const SharpenParams& params, const uint16_t* curve)
{
    // The buffer is zero-filled, so bytes not written below stay zero. The record goes out with
    // size fixed at 32 and no slot, because the curve travels as control values after it.
    std::vector<uint8_t> out(kSharpenStepBytes, 0);
    SharpenParams p = params;
    p.size = 32;
    p.curveSlot = 0;
    std::memcpy(out.data(), &p, sizeof p);
    CurveControlValues values{};
    // A null curve writes default control values.
    if (curve)
        CurveToControlValues(curve, values);
    WriteControlValues(values, out.data() + sizeof p);
    return out;
}

bool UnpackSharpenStep(const uint8_t* bytes, size_t length, SharpenParams& params, ToneTable& curve)
{
    // Rejects short buffers and records whose size word is not 32. params is written only on
    // success.
    if (!bytes || length < kSharpenStepBytes)
        return false;
    SharpenParams p;
    std::memcpy(&p, bytes, sizeof p);
    if (p.size != 32)
        return false;
    CurveControlValues values{};
    ReadControlValues(bytes + sizeof p, values);
    // The full tone table is rebuilt from the stored control values. curveSlot is cleared because
    // the curve is returned separately.
    curve.assign(kToneLutSize, 0);
    ControlValuesToCurve(curve.data(), values);
    p.curveSlot = 0;
    params = p;
    return true;
}

int CSharpen::Run()
{
    if (!CopyParamRecord(m_params, m_pParams) || !m_pSource || !m_pDestination || !m_pSource->data || !m_curve)
        return 0;
    double radius = m_params.radius;
    if (!(radius >= 0.1))
        radius = 0.1; // also NaN
    // The radius is held within 0.1..500.
    radius = std::min(radius, 500.0);
    // The curve times amount / 50, once per run; within 0..1000 the product stays in 32 bits.
    const int32_t amount = ClampField(m_params.amount, 0, 1000);
    try {
        m_scaled.resize(kToneLutSize);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // amount 50 leaves the curve as it is, 100 doubles it and 0 disables sharpening.
    for (int i = 0; i < kToneLutSize; ++i)
        m_scaled[i] = m_curve[i] * amount / 50;
    m_radius = radius;
    int w[kGaussMaxTaps];
    // m_reach, one less than BuildGaussKernel's result, is how many extra rows each band blurs on
    // either side.
    m_reach = BuildGaussKernel(radius, w) - 1;
    m_bandBlur = GaussReduction(radius) == 1;
    if (!m_bandBlur) {
        // Large radii blur a reduced copy whose grid would differ band by band: blur the whole
        // picture once instead, so bands leave no seams.
        CGaussBlur blur;
        blur.SetParent(this, 0, 0);
        if (!blur.BlurImage16(radius, *m_pSource, m_blurred))
            return 0;
    }
    return RunRows();
}

namespace {

// One band's blurred rows per thread, reused from band to band (fresh pages cost more than the blur).
struct BandScratch {
    ImageBuffer16 image{};
    ~BandScratch() { FreeImageBuffer(image); }
};
// Each worker thread has its own buffer, so concurrent bands never share one. The destructor frees
// it when the thread ends.
thread_local BandScratch t_scratch;

} // namespace

bool CSharpen::ProcessRows(int first, int end)
{
    const uint16_t* s = Row16(*m_pSource, first);
    const uint16_t* b;
    ImageBuffer16& local = t_scratch.image;
    if (m_bandBlur) {
        // The band's rows with the kernel's reach around them, clipped to the picture, blur to
        // exactly the rows a whole-picture blur gives, and stay in the cache.
        const int top = std::max(0, first - m_reach), bottom = std::min(m_pSource->height, end + m_reach);
        const ImageBuffer16 view = RowsView(*m_pSource, top, bottom);
        CGaussBlur blur;
        blur.SetParent(this, 0, 0);
        if (!blur.BlurImage16(m_radius, view, local))
            return false;
        // The band's own rows start first - top rows into the local blur.
        b = Row16(local, first - top);
    } else {
        b = Row16(m_blurred, first);
    }
    uint16_t* o = Row16(*m_pDestination, first);
    const int32_t* scaled = m_scaled.data();
    for (size_t i = 0, n = size_t(m_pSource->width) * (end - first) * 4; i < n; i += 4) {
        const uint16_t a = s[i + 3];
        for (int c = 0; c < 3; ++c) {
            // d is source minus blur. Its magnitude indexes the scaled curve, so the boost depends
            // on how far the pixel stands out. For example, v = 30000 and blur 29000 add
            // scaled[1000].
            const int32_t v = s[i + c], d = v - b[i + c];
            const int32_t w = scaled[d < 0 ? -d : d];
            const int32_t r = v + (d >= 0 ? w : -(w >> 1)); // darkening at half strength, without a branch
            o[i + c] = static_cast<uint16_t>(std::clamp(r, 0, 65535));
        }
        o[i + 3] = a;
    }
    if (local.byteSize > (32u << 20))
        FreeImageBuffer(local); // a one-band run over a big picture: do not keep its blur
    return true;
}
