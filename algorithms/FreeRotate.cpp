// Free rotation, barrel / pincushion correction, and the crop to the largest opaque rectangle.
#include "algorithms/FreeRotate.h"

#include "algorithms/PixelAccess.h"
#include "algorithms/RecordCopy.h"
#include "platform/Memory.h"

#include <algorithm>
#include <cmath>

namespace {

// The result is built apart from the destination, which may be the source itself.
void ReplaceImage(ImageBuffer16& destination, ImageBuffer16& fresh)
{
    FreeImageBuffer(destination);
    destination = fresh;
    fresh = ImageBuffer16{};
}

inline int Lerp8(int a, int b, int f)
{
    return (a * (256 - f) + b * f) >> 8;
}

} // namespace

void SampleBilinearTrunc(const ImageBuffer16& source, double sx, double sy, bool coverageAlpha,
                         uint16_t* out)
{
    const int w = source.width, h = source.height;
    // Past -1 or w both neighbours are outside (this also catches NaN).
    if (!(sx > -1 && sx < w && sy > -1 && sy < h)) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
    const int x1 = sx > 0 ? x0 + 1 : x0 - 1, y1 = sy > 0 ? y0 + 1 : y0 - 1;
    const int f = static_cast<int>(std::fabs(sx - x0) * 256), g = static_cast<int>(std::fabs(sy - y0) * 256);
    static const uint16_t kOutside[4] = {0, 0, 0, 0};
    const bool in00 = x0 >= 0 && x0 < w && y0 >= 0 && y0 < h, in10 = x1 >= 0 && x1 < w && y0 >= 0 && y0 < h;
    const bool in01 = x0 >= 0 && x0 < w && y1 >= 0 && y1 < h, in11 = x1 >= 0 && x1 < w && y1 >= 0 && y1 < h;
    const uint16_t* p00 = in00 ? Row16(source, y0) + x0 * 4 : kOutside;
    const uint16_t* p10 = in10 ? Row16(source, y0) + x1 * 4 : kOutside;
    const uint16_t* p01 = in01 ? Row16(source, y1) + x0 * 4 : kOutside;
    const uint16_t* p11 = in11 ? Row16(source, y1) + x1 * 4 : kOutside;
    const int colours = coverageAlpha ? 3 : 4;
    for (int c = 0; c < colours; ++c)
        out[c] = static_cast<uint16_t>(Lerp8(Lerp8(p00[c], p10[c], f), Lerp8(p01[c], p11[c], f), g));
    if (coverageAlpha)
        out[3] = static_cast<uint16_t>(Lerp8(Lerp8(in00 ? 0xFFFF : 0, in10 ? 0xFFFF : 0, f),
                                             Lerp8(in01 ? 0xFFFF : 0, in11 ? 0xFFFF : 0, f), g));
}

namespace {

struct CropRect {
    int left, top, right, bottom;
};

// The centred rectangle of a W x H canvas with the aspect aw : ah found by bisection, with
// `transparent(x, y)` telling a test point that fails.
template <class Probe>
CropRect FindOpaqueRect(int W, int H, double aw, double ah, bool edgeMiddles, Probe&& transparent)
{
    const double D = std::sqrt(double(W) * W + double(H) * H);
    // The canvas's own aspect makes A equal to D: the half sizes W t / D and H t / D.
    const double A = std::sqrt(aw * aw + ah * ah);
    const bool ownAspect = aw == W && ah == H;
    int left = 0, right = W, top = 0, bottom = H;
    auto place = [&](double t) {
        if (ownAspect) {
            left = std::max(0, static_cast<int>(W / 2 - aw * t / A + 0.5));
            right = std::min(W, static_cast<int>(W / 2 + 0.5 + aw * t / A));
            top = std::max(0, static_cast<int>(H / 2 - ah * t / A + 0.5));
            bottom = std::min(H, static_cast<int>(H / 2 + 0.5 + ah * t / A));
            return;
        }
        // Each side rounded once, so the rectangle keeps the asked aspect within half a pixel.
        const int width = std::min(W, static_cast<int>(2 * aw * t / A + 0.5));
        const int height = std::min(H, static_cast<int>(2 * ah * t / A + 0.5));
        left = (W - width) / 2;
        right = left + width;
        top = (H - height) / 2;
        bottom = top + height;
    };
    double lo = 0, hi = D, t = D / 2;
    for (;;) {
        place(t);
        const int midY = (top + bottom) / 2, midX = (left + right) / 2;
        const int points[8][2] = {{left, top},  {right, top},  {left, bottom}, {right, bottom},
                                  {left, midY}, {right, midY}, {midX, top},    {midX, bottom}};
        bool clear = false;
        for (int p = 0; p < (edgeMiddles ? 8 : 4) && !clear; ++p)
            clear = transparent(points[p][0], points[p][1]);
        (clear ? hi : lo) = t;
        if (hi - lo <= 1)
            break;
        t = (lo + hi) / 2;
    }
    // The largest size that passed, not the last one tried: that may have failed and would
    // keep transparent corners.
    place(lo);
    // A search that shrank to nothing still keeps the middle pixel.
    if (right <= left) {
        left = std::min(left, W - 1);
        right = left + 1;
    }
    if (bottom <= top) {
        top = std::min(top, H - 1);
        bottom = top + 1;
    }
    return {left, top, right, bottom};
}

} // namespace

int CropToOpaqueRect(ImageBuffer16& image, bool edgeMiddles)
{
    const int W = image.width, H = image.height;
    if (!image.data || W <= 0 || H <= 0)
        return 0;
    const CropRect r = FindOpaqueRect(W, H, W, H, edgeMiddles, [&](int x, int y) {
        return x < 0 || y < 0 || x >= W || y >= H || Row16(image, y)[x * 4 + 3] == 0;
    });
    if (r.left == 0 && r.top == 0 && r.right == W && r.bottom == H)
        return 1;
    ImageBuffer16 cropped{};
    if (!AllocImage16(cropped, r.right - r.left, r.bottom - r.top))
        return 0;
    for (int y = r.top; y < r.bottom; ++y)
        std::copy_n(Row16(image, y) + size_t(r.left) * 4, size_t(r.right - r.left) * 4, Row16(cropped, y - r.top));
    ReplaceImage(image, cropped);
    return 1;
}

bool CRotate::SampleWindow(const ImageBuffer16& source, ImageBuffer16& out, int left, int top)
{
    return SampleRows(source, out, left, top, 0, out.height);
}

bool CRotate::SampleRows(const ImageBuffer16& source, ImageBuffer16& out, int left, int top, int first, int end)
{
    const int W = out.width, w = source.width, h = source.height;
    return ParallelRows(end - first, int64_t(W) * 4, [&](int a, int b) {
        for (int i = first + a; i < first + b; ++i) {
            uint16_t* d = Row16(out, i);
            const double dy = (i + top) - m_canvasCy;
            for (int j = 0; j < W; ++j, d += 4) {
                const double dx = (j + left) - m_canvasCx;
                const double sx = dx * m_cos + dy * m_sin + m_sourceCx, sy = -dx * m_sin + dy * m_cos + m_sourceCy;
                // Strictly inside, all four neighbours are the next column and row and every
                // coverage weight is full: the general sampler's result without its tests.
                if (sx > 0 && sy > 0 && sx < w - 1 && sy < h - 1) {
                    const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
                    const int f = static_cast<int>((sx - x0) * 256), g = static_cast<int>((sy - y0) * 256);
                    const uint16_t* p00 = Row16(source, y0) + size_t(x0) * 4;
                    const uint16_t* p01 = Row16(source, y0 + 1) + size_t(x0) * 4;
                    for (int c = 0; c < 3; ++c)
                        d[c] = static_cast<uint16_t>(
                            Lerp8(Lerp8(p00[c], p00[c + 4], f), Lerp8(p01[c], p01[c + 4], f), g));
                    d[3] = 0xFFFF;
                } else {
                    SampleBilinearTrunc(source, sx, sy, true, d);
                }
            }
        }
        return true;
    });
}

int CRotate::Run()
{
    CopyRecordAtMost(m_params, Params());
    ImageBuffer16* src = Source();
    ImageBuffer16* dst = Destination();
    if (!src || !dst || !src->data || src->width <= 0 || src->height <= 0 || !std::isfinite(m_params.angle))
        return 0;
    if (m_params.angle == 0) {
        SetProgress(100);
        return src == dst || CopyImage16(*dst, *src) ? 1 : 0;
    }
    const int w = src->width, h = src->height;
    m_sin = std::sin(m_params.angle);
    m_cos = std::cos(m_params.angle);
    // sin and cos of a quarter turn miss 0 by about 1e-16, enough to pull exact pixel
    // positions just below the integer and blend in the neighbour.
    if (std::fabs(m_sin) < 1e-12)
        m_sin = 0;
    if (std::fabs(m_cos) < 1e-12)
        m_cos = 0;
    const double cw = std::fabs(w * m_cos) + std::fabs(h * m_sin);
    const double ch = std::fabs(h * m_cos) + std::fabs(w * m_sin);
    // Both are at least about 0.7 of the shorter side; a one-pixel picture still gets a pixel.
    const int W = std::max(1, static_cast<int>(cw)), H = std::max(1, static_cast<int>(ch));
    // Integer halves of the sizes would put an even-sized picture half a pixel off the
    // canvas: a quarter turn would lose a row and leave a transparent column.
    m_sourceCx = (w - 1) / 2.0;
    m_sourceCy = (h - 1) / 2.0;
    m_canvasCx = (W - 1) / 2.0;
    m_canvasCy = (H - 1) / 2.0;
    SetProgress(5);
    // The crop is found on the turn's coverage at its test points alone, so only the kept
    // window is ever sampled: no canvas of the whole turn, no second copy.
    CropRect keep{0, 0, W, H};
    if (m_params.cropToOpaque) {
        // The picture's aspect follows it past a half of a quarter turn.
        const bool upright = std::fabs(m_cos) >= std::fabs(m_sin);
        const double aw = !m_params.keepAspect ? W : upright ? w : h;
        const double ah = !m_params.keepAspect ? H : upright ? h : w;
        keep = FindOpaqueRect(W, H, aw, ah, false, [&](int x, int y) {
            if (x < 0 || y < 0 || x >= W || y >= H)
                return true;
            const double dx = x - m_canvasCx, dy = y - m_canvasCy;
            uint16_t px[4];
            SampleBilinearTrunc(*src, dx * m_cos + dy * m_sin + m_sourceCx, -dx * m_sin + dy * m_cos + m_sourceCy,
                                true, px);
            return px[3] == 0;
        });
    }
    ImageBuffer16 canvas{};
    if (!AllocImage16(canvas, keep.right - keep.left, keep.bottom - keep.top))
        return 0;
    bool sampled = true;
    if (!m_giveBackSource || src == dst) {
        sampled = SampleWindow(*src, canvas, keep.left, keep.top);
    } else {
        // Bands of about 8 MiB of the window; after each, the source rows outside those the rest
        // of the window reads (the span of its four corners, a row more either side for the
        // bilinear neighbours) go back.
        const size_t rowBytes = size_t(w) * 8;
        const int band = std::max(1, int((size_t(8) << 20) / (size_t(canvas.width) * 8)));
        int keptFrom = 0, keptTo = h; // source rows not given back yet
        // Rows [a, b); a page they share with rows given back before goes too.
        const uintptr_t base = reinterpret_cast<uintptr_t>(Row16(*src, 0)), limit = base + size_t(h) * rowBytes;
        const uintptr_t page = platform::MemoryPageSize();
        auto giveBack = [&](int a, int b, bool belowGone, bool aboveGone) {
            uintptr_t begin = base + size_t(a) * rowBytes, end = base + size_t(b) * rowBytes;
            if (belowGone)
                begin = std::max(base, begin / page * page);
            if (aboveGone)
                end = std::min(limit, (end + page - 1) / page * page);
            platform::ReleasePages(reinterpret_cast<void*>(begin), end - begin);
        };
        auto sourceRow = [&](int x, int y) {
            return -(x - m_canvasCx) * m_sin + (y - m_canvasCy) * m_cos + m_sourceCy;
        };
        for (int i0 = 0; i0 < canvas.height && sampled; i0 += band) {
            const int i1 = std::min(canvas.height, i0 + band);
            sampled = SampleRows(*src, canvas, keep.left, keep.top, i0, i1);
            SetProgress(5 + int(int64_t(85) * i1 / canvas.height));
            int from = h, to = 0; // rows the rest reads: [from, to)
            if (i1 < canvas.height) {
                const int x0 = keep.left, x1 = keep.right - 1, y0 = keep.top + i1, y1 = keep.bottom - 1;
                const double a = sourceRow(x0, y0), b = sourceRow(x1, y0), c = sourceRow(x0, y1), d = sourceRow(x1, y1);
                from = std::clamp(int(std::floor(std::min({a, b, c, d}))) - 1, 0, h);
                to = std::clamp(int(std::floor(std::max({a, b, c, d}))) + 2, from, h);
            }
            if (sampled && from > keptFrom && keptFrom < keptTo) {
                const int upTo = std::min(from, keptTo);
                giveBack(keptFrom, upTo, keptFrom > 0, upTo == keptTo && keptTo < h);
                keptFrom = upTo;
            }
            if (sampled && to < keptTo && keptFrom < keptTo) {
                const int downTo = std::max(to, keptFrom);
                giveBack(downTo, keptTo, downTo == keptFrom && keptFrom > 0, keptTo < h);
                keptTo = downTo;
            }
        }
    }
    if (!sampled) {
        FreeImageBuffer(canvas);
        return 0;
    }
    SetProgress(90);
    ReplaceImage(*dst, canvas);
    SetProgress(100);
    return 1;
}

int CBarrelDistort::Run()
{
    CopyRecordAtMost(m_params, Params());
    ImageBuffer16* src = Source();
    ImageBuffer16* dst = Destination();
    if (!src || !dst || !src->data || src->width <= 0 || src->height <= 0 || std::isnan(m_params.coefficient))
        return 0;
    // Stored records may hold any value; the dialog's range is -1..1.
    const double k = std::clamp(m_params.coefficient, -1.0, 1.0);
    if (k == 0)
        return src == dst || CopyImage16(*dst, *src) ? 1 : 0;
    const int w = src->width, h = src->height;
    ImageBuffer16 out{};
    if (!AllocImage16(out, w, h))
        return 0;
    const double d = std::sqrt(double(w) * w + double(h) * h);
    const double hw = w / 2.0, hh = h / 2.0, scale = (1 - k / 5) * d;
    auto rows = [&](int i0, int i1) {
        for (int i = i0; i < i1; ++i) {
            uint16_t* o = Row16(out, i);
            const double v = (i - hh) / d;
            for (int j = 0; j < w; ++j, o += 4) {
                const double u = (j - hw) / d;
                const double m = (1 + k * (u * u + v * v)) * scale;
                SampleBilinearTrunc(*src, u * m + hw, v * m + hh, false, o);
            }
        }
        return true;
    };
    // Blocks of whole tens of rows, so every tenth row's progress goes out in order.
    const int block = std::max(10, (h / 16 + 9) / 10 * 10);
    for (int i0 = 0; i0 < h; i0 += block) {
        const int i1 = std::min(h, i0 + block);
        if (!ParallelRows(i1 - i0, int64_t(w) * 4, [&](int a, int b) { return rows(i0 + a, i0 + b); })) {
            FreeImageBuffer(out);
            return 0;
        }
        for (int i = (i0 + 9) / 10 * 10; i < i1; i += 10)
            SetProgress(static_cast<int>(int64_t(i) * 90 / h));
    }
    if (m_params.cropToOpaque && !CropToOpaque(out)) {
        FreeImageBuffer(out);
        return 0;
    }
    ReplaceImage(*dst, out);
    SetProgress(100);
    return 1;
}
