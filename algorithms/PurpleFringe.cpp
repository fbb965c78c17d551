// Fringe removal: the edge mask, desaturation by hue, or red and blue scaled onto green.
#include "algorithms/PurpleFringe.h"

#include "algorithms/AlgorithmThread.h"
#include "algorithms/GaussBlur.h"
#include "algorithms/PixelAccess.h"
#include "imaging/ColourTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Returns 1 with E holding, at each inner pixel, the larger of the top-minus-bottom and
// left-minus-right sums over G's 3 x 3 neighbourhood. The value is divided by `divisor` only when
// that exceeds 1, then capped at 255. Returns 0 when G has no data or E cannot be allocated.
int FringeEdgePlane(const Plane8& G, Plane8& E, double divisor)
{
    const int w = G.width, h = G.height;
    if (!G.data || !AllocPlane8(E, w, h))
        return 0;
    // Zeroing is what makes the one-pixel border, which the loops skip, read as no edge.
    std::memset(E.data, 0, static_cast<size_t>(w) * h);
    for (int y = 1; y < h - 1; ++y) {
        const uint8_t* a = G.data + static_cast<size_t>(y - 1) * w;
        const uint8_t* m = a + w;
        const uint8_t* b = m + w;
        uint8_t* out = E.data + static_cast<size_t>(y) * w;
        for (int x = 1; x < w - 1; ++x) {
            // Example: a row above of 10s and a row below of 200s give v = |30 - 600| = 570. That
            // is capped to 255 with divisor 1, and becomes 228 with divisor 2.5.
            const int v = std::abs(a[x - 1] + a[x] + a[x + 1] - b[x - 1] - b[x] - b[x + 1]);
            const int hz = std::abs(a[x - 1] + m[x - 1] + b[x - 1] - a[x + 1] - m[x + 1] - b[x + 1]);
            const int e = std::max(v, hz);
            out[x] = static_cast<uint8_t>(std::min(255, divisor > 1 ? static_cast<int>(e / divisor) : e));
        }
    }
    return 1;
}

// Fills all 65536 entries with how close each 16-bit hue is to h0 or to the opposite hue h0 +
// 0x8000. Distance is measured round the circle. The entry is 255 within 3999, 0 beyond 7999, and
// linear in between.
void BuildHueMembership(uint16_t h0, uint8_t* table)
{
    const uint16_t h1 = static_cast<uint16_t>(h0 + 0x8000);
    auto circ = [](int v, int h) {
        const int d = std::abs(v - h);
        return std::min(d, 65536 - d);
    };
    for (int v = 0; v < 65536; ++v) {
        const int dist = std::min(circ(v, h0), circ(v, h1));
        // Example: a distance of 6000 gives (8000 - 6000) * 255 / 4000 = 127.
        table[v] = static_cast<uint8_t>(dist <= 3999 ? 255 : dist > 7999 ? 0 : (8000 - dist) * 255 / 4000);
    }
}

CPurpleFringe::~CPurpleFringe()
{
    FreePlane8(m_mask);
    FreeImageBuffer(m_hsl);
}

// Mode 0 builds the fringe mask and then desaturates band by band. Any other mode shifts red and
// blue radially and then blends edges toward grey directly in the destination.
int CPurpleFringe::Run()
{
    if (!m_pSource || !m_pSource->data || !m_pDestination)
        return 0;
    if (!CopyParamRecord(m_params, m_pParams))
        return 0;
    m_params.redAmount = ClampField<int32_t>(m_params.redAmount, -100, 100);
    m_params.blueAmount = ClampField<int32_t>(m_params.blueAmount, -100, 100);
    // Reset on each run because BuildFringeMask only ever sets it.
    m_cancelled = false;
    // The destination holds the picture as it was until a band writes its finished rows, so a
    // cancel never leaves hue and saturation numbers where colours belong.
    if (!CopyImage16(*m_pDestination, *m_pSource))
        return 0;
    if (m_params.mode != 0)
        return ShiftChannels() && DesaturateEdges() ? 1 : 0;
    if (!BuildFringeMask())
        return 0;
    // A cancel while the mask is built leaves the destination as the plain copy and still reports
    // success.
    if (m_cancelled)
        return 1;
    SetProgress(30);
    // The bands report progress within 30 to 100; the saved window is put back whether they
    // succeed or fail.
    SetSubRange(30, 100);
    const int ok = SplitIntoBands(0, 0) ? RunBands() : 0;
    SetProgressWindow(SavedLow(), SavedHigh());
    return ok;
}

// Makes m_mask from the grey picture's edges, grown by 2 and feathered, then scaled per pixel by
// how close its hue is to the fringe colour. It also leaves m_hsl holding the picture in HSL,
// which ProcessBand reads. The done lambda frees the three temporary planes on every exit. A
// cancel returns 1 with m_cancelled set.
int CPurpleFringe::BuildFringeMask()
{
    const ImageBuffer16& src = *m_pSource;
    Plane8 grey{}, edges{}, grown{};
    auto done = [&](int r) {
        FreePlane8(grey);
        FreePlane8(edges);
        FreePlane8(grown);
        return r;
    };
    if (!ConvertImage16ToGrey8(src, grey) || !FringeEdgePlane(grey, edges, 1))
        return done(0);
    SetProgress(5);
    if (IsAlgorithmCancelled()) {
        m_cancelled = true;
        return done(1);
    }
    if (!ExpandMask(edges, grown, 2) || !FeatherMask(2.0, grown, m_mask))
        return done(0);
    SetProgress(10);
    SetProgress(15);
    if (IsAlgorithmCancelled()) {
        m_cancelled = true;
        return done(1);
    }
    uint16_t fringe[4];
    std::memcpy(fringe, m_params.fringe, sizeof fringe);
    // Converted to HSL so that its hue, index 2, can centre the membership table.
    RgbToHsl16(fringe, 1);
    // Each thread gets its own table, so runs on different threads do not overwrite each other's.
    // The helpers reach it through the `table` pointer below; naming it inside the lambda would
    // give each helper its own empty copy.
    static thread_local uint8_t membership[65536]; // read by the helpers below while this thread waits
    BuildHueMembership(fringe[2], membership);
    if (!CopyImage16(m_hsl, src))
        return done(0);
    const int w = m_hsl.width;
    const uint8_t* table = membership;
    // Rows are independent: shared among the helpers.
    const bool ok = ParallelRows(m_hsl.height, static_cast<int64_t>(w) * 64, [&](int y0, int y1) {
        uint16_t* px = Row16(m_hsl, y0);
        const size_t n = static_cast<size_t>(y1 - y0) * w;
        RgbToHsl16(px, n);
        uint8_t* m = m_mask.data + static_cast<size_t>(y0) * w;
        for (size_t i = 0; i < n; ++i)
            m[i] = static_cast<uint8_t>(m[i] * table[px[i * 4 + 2]] / 255);
        return true;
    });
    if (!ok) {
        // A failure from the rows still counts as success when it came from a cancel.
        m_cancelled = IsAlgorithmCancelled() != 0;
        return done(m_cancelled ? 1 : 0);
    }
    SetProgress(20);
    return done(1);
}

// Writes rows task.first to task.end of the band. Saturation (index 1) is cut by the mask, and the
// other channels are kept before the row is turned back to RGB in place. Band rows are counted
// from task.firstWithMargin. A mask of 255 zeroes the saturation, and 0 keeps it.
int CPurpleFringe::ProcessBand(BandTask& task)
{
    if (m_params.mode != 0)
        return 1;
    const int w = m_hsl.width;
    for (int y = task.first; y < task.end; ++y) {
        const uint16_t* s = Row16(m_hsl, y);
        const uint8_t* m = m_mask.data + static_cast<size_t>(y) * w;
        uint16_t* d = Row16(*task.bandDest, y - task.firstWithMargin);
        for (int x = 0; x < w; ++x) {
            d[x * 4 + 0] = s[x * 4 + 0];
            // Example: mask 51 and saturation 30000 give 204 * 30000 / 255 = 24000.
            d[x * 4 + 1] = static_cast<uint16_t>((255 - m[x]) * s[x * 4 + 1] / 255);
            d[x * 4 + 2] = s[x * 4 + 2];
            d[x * 4 + 3] = s[x * 4 + 3];
        }
        HslToRgb16(d, static_cast<size_t>(w));
    }
    return 1;
}

// Scales red (channel 2) and then blue (channel 0) outward or inward from the centre. Each output
// sample is read from the source at the scaled position with bilinear weights. The other channels
// stay as the destination copy holds them. A cancel returns 1, leaving any pass already done in
// place.
int CPurpleFringe::ShiftChannels()
{
    const ImageBuffer16& src = *m_pSource;
    ImageBuffer16& dst = *m_pDestination;
    const int w = src.width, h = src.height;
    const double D = std::sqrt(double(w) * w + double(h) * h), cx = w / 2, cy = h / 2;
    struct Pass { int amount, channel, progressBase; };
    for (const Pass& pass : {Pass{m_params.redAmount, 2, 0}, Pass{m_params.blueAmount, 0, 40}}) {
        if (pass.amount == 0)
            continue;
        // f = 1 + k * r^0.6, with r the distance from the centre over the diagonal. For example,
        // amount 100 gives k = 0.01, and a corner at r ≈ 0.5 samples from f ≈ 1.0066 times as far
        // out.
        const double k = pass.amount / 10000.0;
        for (int y = 0; y < h; ++y) {
            if (y % 200 == 0) {
                if (IsAlgorithmCancelled())
                    return 1;
                SetProgress(pass.progressBase + 40 * y / h);
            }
            uint16_t* out = Row16(dst, y);
            for (int x = 0; x < w; ++x) {
                const double u = (x - cx) / D, v = (y - cy) / D;
                const double f = 1 + k * std::pow(std::sqrt(u * u + v * v), 0.6);
                const double sx = u * f * D + cx, sy = v * f * D + cy;
                const int ix = static_cast<int>(sx), iy = static_cast<int>(sy);
                // The cast truncates toward zero, so for a negative coordinate ix is the neighbour
                // above the value. The second neighbour then lies one further from zero, and the
                // fraction is taken as a distance.
                const int ix2 = sx < 0 ? ix - 1 : ix + 1, iy2 = sy < 0 ? iy - 1 : iy + 1;
                const int fx = static_cast<int>(256 * std::abs(sx - ix)), fy = static_cast<int>(256 * std::abs(sy - iy));
                auto at = [&](int px, int py) {
                    return static_cast<int>(
                        Row16(src, std::clamp(py, 0, h - 1))[std::clamp(px, 0, w - 1) * 4 + pass.channel]);
                };
                // The weights are 8-bit fixed point: with fx = 64, the sample is 3/4 of the nearer
                // column plus 1/4 of the other.
                const int row0 = ((256 - fx) * at(ix, iy) + fx * at(ix2, iy)) >> 8;
                const int row1 = ((256 - fx) * at(ix, iy2) + fx * at(ix2, iy2)) >> 8;
                out[x * 4 + pass.channel] = static_cast<uint16_t>(((256 - fy) * row0 + fy * row1) >> 8);
            }
        }
    }
    return 1;
}

// Finds edges of the source's grey picture, divided by 2.5. It then blends each edge pixel of the
// destination toward its luma Y = (p0 + 3 p2 + 6 p1) / 10 by g / 255. An edge of 255 sets all
// three colour channels to Y, and an edge of 0 leaves the pixel alone.
int CPurpleFringe::DesaturateEdges()
{
    Plane8 grey{}, edges{};
    const int ok = ConvertImage16ToGrey8(*m_pSource, grey) && FringeEdgePlane(grey, edges, 2.5);
    FreePlane8(grey);
    if (!ok) {
        FreePlane8(edges);
        return 0;
    }
    SetProgress(90);
    uint16_t* d = Pixels16(*m_pDestination);
    for (size_t i = 0, n = PixelCount(*m_pDestination); i < n; ++i) {
        const int g = edges.data[i];
        if (g == 0)
            continue;
        uint16_t* p = d + i * 4;
        const int64_t Y = (p[0] + 3 * p[2] + 6 * p[1]) / 10;
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<uint16_t>((Y * g + p[c] * (255 - g)) / 255);
    }
    FreePlane8(edges);
    SetProgress(100);
    return 1;
}
