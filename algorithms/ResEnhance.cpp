// Resolution enhancement: luminance pushed from its neighbourhood's middle and held in its range.
#include "algorithms/ResEnhance.h"

#include "algorithms/PixelAccess.h"
#include "imaging/ColourTables.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

// Appends windows until the running sum reaches 256 or there are 32 of them. Each window stores
// the running sum before it and four offsets from a, computed with integer division by 4 or -4,
// which truncates toward zero. The sum grows by (a - 1) / 2 + 1, so the stored sums run 0, 1, 3,
// 5, 8, ...
std::vector<ResWindow> BuildResWindowTable()
{
    std::vector<ResWindow> t;
    int sum = 0;
    for (int a = 2; sum < 256 && t.size() < 32; ++a) {
        t.push_back({static_cast<int8_t>(sum), static_cast<int8_t>(a / -4), static_cast<int8_t>((a + 2) / 4),
                     static_cast<int8_t>((a + 1) / -4), static_cast<int8_t>((a + 3) / 4)});
        sum += (a - 1) / 2 + 1;
    }
    return t;
}

// r2 = 2 s² is limited to 3..8, and the first window whose sum reaches it is taken. Example: s =
// 1.5 gives 4.5, truncated to 4, so the window with sum 5 is used; any s with |s| >= 2 lands on 8.
// The table is rebuilt on each call.
ResWindow ResWindowForStrength(double s)
{
    const double r2 = 2 * s * s;
    const int r = r2 >= 8 ? 8 : std::max(3, static_cast<int>(r2));
    const std::vector<ResWindow> t = BuildResWindowTable();
    for (const ResWindow& w : t)
        if (w.sum >= r)
            return w;
    return t.back();
}

// Writes, for each inner pixel, the larger of the column and row gradient magnitudes of the 3 x 3
// neighbourhood. At most 16 becomes 0, 17 to 255 rise linearly, and anything stronger becomes 253.
// The border stays 0.
void ResEdgeMap(const uint8_t* g, int w, int h, uint8_t* edge)
{
    std::memset(edge, 0, static_cast<size_t>(w) * h);
    // Row numbers 0 to h - 3 handed to the helpers stand for picture rows 1 to h - 2.
    ParallelRows(std::max(0, h - 2), w, [&](int i0, int i1) {
        for (int y = 1 + i0; y < 1 + i1; ++y) {
            const uint8_t* a = g + static_cast<size_t>(y - 1) * w;
            const uint8_t* b = a + w;
            const uint8_t* c = b + w;
            uint8_t* e = edge + static_cast<size_t>(y) * w;
            for (int x = 1; x + 1 < w; ++x) {
                const int gx = (a[x - 1] + b[x - 1] + c[x - 1]) - (a[x + 1] + b[x + 1] + c[x + 1]);
                const int gy = (a[x - 1] + a[x] + a[x + 1]) - (c[x - 1] + c[x] + c[x + 1]);
                const int m = std::max(std::abs(gx), std::abs(gy));
                // Example: m = 136 gives (136 - 16) * 255 / 240 = 127.
                e[x] = static_cast<uint8_t>(m <= 16 ? 0 : m <= 255 ? (m - 16) * 255 / 240 : 253);
            }
        }
        return true;
    });
}

// The parameter record is a bare strength value. A NaN strength is refused, because only NaN
// compares unequal to itself. Bands get 16 rows of margin, and the result is whatever RunBands
// reports.
int CResEnhance::Run()
{
    if (m_pParams)
        std::memcpy(&m_strength, m_pParams, sizeof m_strength);
    if (!m_pSource || !m_pSource->data || !m_pDestination || !(m_strength == m_strength))
        return 0;
    m_window = ResWindowForStrength(m_strength);
    if (SplitIntoBands(16, 0) == 0)
        return 0;
    // The success flag, not 1: a band that failed leaves rows unchanged.
    return RunBands();
}

// Sets source, destination and the address of the local strength, then runs. The pointer is read
// during Run only, while `strength` is alive.
int CResEnhance::Enhance(double strength, const ImageBuffer16& source, ImageBuffer16& destination)
{
    SetSource(const_cast<ImageBuffer16*>(&source));
    SetDestination(&destination);
    SetParams(&strength);
    return Run();
}

// Works on one band with its margin. It builds an edge map of the band's grey picture and a YCbCr
// copy. It then pushes the luma (index 2) of each inner pixel away from the middle of its window's
// range and clamps the result into that range. Finally the band is turned back to RGB. Rows and
// columns whose window would reach outside the band keep the copied value.
int CResEnhance::ProcessBand(BandTask& task)
{
    const ImageBuffer16& S = *task.bandSource;
    ImageBuffer16& D = *task.bandDest;
    const int W = S.width, H = S.height;
    Plane8 grey{};
    ImageBuffer16 ycc{};
    std::unique_ptr<uint8_t[]> edge(new (std::nothrow) uint8_t[static_cast<size_t>(W) * H]);
    bool ok = edge && ConvertImage16ToGrey8(S, grey) && CopyImage16(ycc, S);
    if (ok) {
        ResEdgeMap(grey.data, W, H, edge.get());
        RgbToYCbCr16(ycc);
        ok = &D == &ycc || CopyImage16(D, ycc);
    }
    if (ok) {
        // Rows are judged against the picture, not the band, so the result does not depend on
        // how the picture was cut: the picture's own edge rows never count as inner pixels.
        const int imageTop = task.firstWithMargin, imageH = m_pSource->height;
        const ResWindow w = m_window;
        const int yFirst = std::max(-w.top, -imageTop - w.top);
        const int yEnd = std::min(H - w.bottom, imageH - imageTop - w.bottom);
        // The picture's first and last rows, in band coordinates, get no edge weight when they
        // fall inside this band.
        for (int r : {-imageTop, imageH - 1 - imageTop})
            if (r >= 0 && r < H)
                std::memset(edge.get() + static_cast<size_t>(r) * W, 0, W);
        // Each row reads the picture before the step (ycc) and writes only its own row of D.
        ok = ParallelRows(std::max(0, yEnd - yFirst), int64_t(W) * (w.bottom - w.top + 4), [&](int i0, int i1) {
            // Each helper gets its own column buffers, so helpers never share scratch memory.
            std::unique_ptr<uint16_t[]> cols(new (std::nothrow) uint16_t[2 * static_cast<size_t>(W)]);
            if (!cols)
                return false;
            uint16_t* colMin = cols.get();
            uint16_t* colMax = colMin + W;
            for (int y = yFirst + i0; y < yFirst + i1; ++y) {
                // First pass: the luma minimum and maximum of each column over the window's rows.
                // The second pass then takes these over the window's columns.
                for (int x = 0; x < W; ++x) {
                    uint16_t lo = 65535, hi = 0;
                    for (int r = y + w.top; r < y + w.bottom; ++r) {
                        const uint16_t v = Row16(ycc, r)[x * 4 + 2];
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                    colMin[x] = lo;
                    colMax[x] = hi;
                }
                const uint16_t* in = Row16(ycc, y);
                uint16_t* out = Row16(D, y);
                const uint8_t* e = edge.get() + static_cast<size_t>(y) * W;
                for (int x = -w.left; x < W - w.right; ++x) {
                    int t = 65535, u = 0;
                    for (int c = x + w.left; c < x + w.right; ++c) {
                        t = std::min<int>(t, colMin[c]);
                        u = std::max<int>(u, colMax[c]);
                    }
                    // The mix weight runs from 64 on flat areas to 64 + 143 = 207 at an edge of
                    // 255.
                    const int64_t o = ((e[x] * 144) >> 8) + 64;
                    const int64_t v = in[x * 4 + 2];
                    // Blends v with an overshoot of v past the range's middle by 500/256 of their
                    // gap. Example: v = 45000, t = 30000 and u = 50000 with o = 64 give (191 *
                    // 45000 + 64 * 54765) >> 8 = 47265, which lies within [t, u] and is kept.
                    int64_t nv = ((255 - o) * v + (v + (((v - ((t + u) >> 1)) * 500) >> 8)) * o) >> 8;
                    nv = std::clamp<int64_t>(nv, t, u);
                    out[x * 4 + 2] = static_cast<uint16_t>(nv);
                }
            }
            return true;
        });
    }
    if (ok)
        YCbCrToRgb16(D);
    FreePlane8(grey);
    FreeImageBuffer(ycc);
    return ok ? 1 : 0;
}
