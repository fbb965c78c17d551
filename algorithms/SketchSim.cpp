// Pencil sketch: pencil texture, directional edge shares, strokes by darkness, tone finish.
#include "algorithms/SketchSim.h"

#include "algorithms/AlgorithmRandom.h"
#include "algorithms/AlgorithmThread.h"
#include "algorithms/ColourOps.h"
#include "algorithms/GaussBlur.h"
#include "imaging/ColourTables.h"

#include <algorithm>
#include <cmath>
#include <new>

// Maps the slider value to a darkness band width: after clamping to 0..100 it is two to the power
// of 2 plus four times the missing share, rounded, so 100 gives 4, 75 gives 8, 50 gives 16 and 0
// gives 64.
int SketchLevelStep(int v)
{
    v = std::clamp(v, 0, 100);
    return static_cast<int>(std::pow(2.0, (100 - v) * 4 / 100.0 + 2) + 0.5);
}

CSketchSim::~CSketchSim()
{
    Release();
}

// Called at the end of every Run and again by the destructor; shrink_to_fit gives the texture's
// memory back instead of only emptying it.
void CSketchSim::Release()
{
    FreePlane8(m_luminance);
    FreeImageBuffer(m_edges);
    m_texture.clear();
    m_texture.shrink_to_fit();
}

// Order matters: the texture and smoothed luminance come first, then edge shares, which need the
// luminance, then strokes, which need both, then the tone finish. A cancel between stages leaves
// ok at 1, so a cancelled run still reports success.
int CSketchSim::Run()
{
    if (!CopyParamRecord(m_params, m_pParams) || !m_pSource || !m_pDestination || !m_pSource->data)
        return 0;
    m_use = m_params;
    // levelStep is the loop increment in DrawStrokes, so 0 would never end the band loop; detail
    // sets the smoothing radius 5 - detail, which must stay 0..4.
    m_use.levelStep = ClampField(m_use.levelStep, 1, 256);
    m_use.detail = ClampField(m_use.detail, 1, 5);
    if (!CopyUnlessSame(*m_pDestination, *m_pSource))
        return 0;
    int ok = BuildPencilTexture() && SmoothLuminance();
    if (ok && !IsAlgorithmCancelled())
        ok = BuildEdgeShares() && DrawStrokes() && (IsAlgorithmCancelled() || FinishTone());
    Release();
    return ok ? 1 : 0;
}

// Builds an N x N tile of faint curved pencil lines. Each of the N strokes starts on row k at a
// random column h and runs across every column; its slope grows by e per column, so it bends.
// Because f is about 0.1, the slope sweeps roughly from start - 0.1 to start + 0.1 over the
// stroke.
int CSketchSim::BuildPencilTexture()
{
    const ImageBuffer16& src = *m_pSource;
    // The tile is at least 300 texels and otherwise 15% of the longer side; a 4000-pixel picture
    // gives 600.
    const int N = std::max(300, static_cast<int>(0.15 * std::max(src.width, src.height)));
    try {
        m_texture.assign(size_t(N) * N, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    m_textureSide = N;
    // A fixed seed gives the same texture on every run for the same N.
    SeedAlgorithmRand(10);
    const double e = 0.2 / N, f = (N / 2) * e;
    for (int k = 0; k < N; ++k) {
        const int h = AlgorithmRand() % N;
        const int l = AlgorithmRand();
        const int c = AlgorithmRand();
        double m = (l % 100 - 50) / 1000.0 - f;
        double o = k;
        // Each stroke's ink is 28..35, split between rows r and r + 1 by the fractional position q
        // so the line is antialiased; the sums wrap modulo 256 through the uint8_t cast.
        const int t = c % 8 + 28;
        for (int i = 0; i < N; ++i) {
            // The double modulo keeps the row in 0..N-1 even when o has drifted below zero.
            const int r = ((static_cast<int>(N + o) % N) + N) % N;
            const int col = (h + i) % N;
            const double q = std::abs(o) - std::floor(std::abs(o));
            uint8_t& a = m_texture[size_t(r) * N + col];
            uint8_t& b = m_texture[size_t((r + 1) % N) * N + col];
            a = static_cast<uint8_t>(a + static_cast<int>((1 - q) * t + 0.5));
            b = static_cast<uint8_t>(b + static_cast<int>(q * t + 0.5));
            o += m;
            m += e;
        }
    }
    // Only inked texels get jitter of about plus or minus 8, so empty paper stays 0; a result
    // below zero becomes 128 and one above 255 is held at 255.
    for (uint8_t& x : m_texture)
        if (x) {
            const int v = x + AlgorithmRand() % 16 - 8;
            x = static_cast<uint8_t>(v < 0 ? 128 : std::min(v, 255));
        }
    return 1;
}

// Starts m_luminance as the grey picture and, when detail is below 5, replaces each pixel by an
// edge-preserving average. Each neighbour in a (2r+1) square weighs 64 minus its difference from
// the centre, so neighbours 64 or more levels away are left out. Detail 3 gives r = 2, a 5 x 5
// window.
int CSketchSim::SmoothLuminance()
{
    const ImageBuffer16& src = *m_pSource;
    Plane8 g{};
    if (!ConvertImage16ToGrey8(src, g))
        return 0;
    if (!CopyPlane8(m_luminance, g)) {
        FreePlane8(g);
        return 0;
    }
    const int W = src.width, H = src.height;
    if (m_use.detail < 5) {
        const int r = 5 - m_use.detail;
        // Reads only g and writes only m_luminance, so row blocks run independently; the second
        // argument is the cost per row, W times the window area.
        ParallelRows(H, int64_t(W) * (2 * r + 1) * (2 * r + 1), [&](int first, int end) {
            for (int y = first; y < end; ++y) {
                for (int x = 0; x < W; ++x) {
                    const int c = g.data[size_t(y) * W + x];
                    int64_t sw = 0, sv = 0;
                    for (int yy = std::max(0, y - r); yy <= std::min(H - 1, y + r); ++yy) {
                        const uint8_t* row = g.data + size_t(yy) * W;
                        for (int xx = std::max(0, x - r); xx <= std::min(W - 1, x + r); ++xx) {
                            const int w = 64 - std::abs(row[xx] - c);
                            if (w > 0)
                                sw += w, sv += int64_t(w) * row[xx];
                        }
                    }
                    if (sw > 0)
                        m_luminance.data[size_t(y) * W + x] = static_cast<uint8_t>(sv / sw);
                }
            }
            return true;
        });
    }
    SetProgress(10);
    FreePlane8(g);
    return 1;
}

// Four directional contrasts per interior pixel, each a three-pixel sum on one side minus the
// opposite three: 0 compares the row above with the row below, 1 the left column with the right, 2
// and 3 the two diagonal halves. Border pixels stay 0 from the fill.
int CSketchSim::DirectionalEdges()
{
    const int W = m_luminance.width, H = m_luminance.height;
    if (!AllocImage8(m_edges, W, H))
        return 0;
    std::fill(m_edges.data, m_edges.data + size_t(W) * H * 4, uint8_t(0));
    const uint8_t* L = m_luminance.data;
    for (int y = 1; y < H - 1; ++y)
        for (int x = 1; x < W - 1; ++x) {
            auto at = [&](int dx, int dy) { return int(L[size_t(y + dy) * W + x + dx]); };
            const int UL = at(-1, -1), U = at(0, -1), UR = at(1, -1), Lf = at(-1, 0), Rt = at(1, 0), DL = at(-1, 1),
                      D = at(0, 1), DR = at(1, 1);
            uint8_t* e = m_edges.data + (size_t(y) * W + x) * 4;
            e[0] = static_cast<uint8_t>(std::min(255, std::abs((UL + U + UR) - (DL + D + DR))));
            e[1] = static_cast<uint8_t>(std::min(255, std::abs((UL + Lf + DL) - (UR + Rt + DR))));
            e[2] = static_cast<uint8_t>(std::min(255, std::abs((UL + U + Lf) - (Rt + D + DR))));
            e[3] = static_cast<uint8_t>(std::min(255, std::abs((DL + Lf + D) - (UR + Rt + U))));
        }
    // Darkens luminance by the stronger of the two axis edges, at most 51/255; an edge of 255
    // scales the value by 204/255, about 0.8.
    for (size_t i = 0, n = size_t(W) * H; i < n; ++i) {
        const uint8_t* e = m_edges.data + i * 4;
        m_luminance.data[i] = static_cast<uint8_t>(m_luminance.data[i] * (255 - std::max(e[0], e[1]) / 5) / 255);
    }
    return 1;
}

namespace {

// Scales the four direction values so they sum to about 255, turning them into shares: 30, 10, 0,
// 0 become 191, 63, 0, 0. Pixels without any edge stay all zero.
void NormaliseShares(ImageBuffer8& e)
{
    uint8_t* p = e.data;
    for (size_t i = 0, n = size_t(e.width) * e.height; i < n; ++i, p += 4) {
        const int sum = p[0] + p[1] + p[2] + p[3];
        if (sum)
            for (int k = 0; k < 4; ++k)
                p[k] = static_cast<uint8_t>(p[k] * 255 / sum);
    }
}

} // namespace

// The blur spreads each pixel's shares over its neighbours and changes their sums, so the shares
// are normalised again afterwards.
int CSketchSim::BuildEdgeShares()
{
    if (!DirectionalEdges())
        return 0;
    NormaliseShares(m_edges);
    CGaussBlur blur;
    blur.SetParent(this, 10, 20);
    ImageBuffer8 blurred{};
    if (!blur.BlurImage8(1.0, m_edges, blurred)) {
        FreeImageBuffer(blurred);
        return 0;
    }
    FreeImageBuffer(m_edges);
    m_edges = blurred;
    NormaliseShares(m_edges);
    return 1;
}

// Reallocates the destination at source size, paints it opaque white, then walks darkness bands of
// width levelStep. Each band gets one stroke pass per direction, so levelStep 16 gives 16 bands of
// 4 passes. A cancel returns success with the strokes drawn so far.
int CSketchSim::DrawStrokes()
{
    ImageBuffer16& dst = *m_pDestination;
    if (!AllocImage16(dst, m_pSource->width, m_pSource->height))
        return 0;
    std::fill(Pixels16(dst), Pixels16(dst) + PixelCount(dst) * 4, uint16_t(65535));
    const int s = m_use.levelStep;
    int done = 0;
    for (int lo = 0; lo < 256; lo += s) {
        const int hi = std::min(lo + s, 256);
        for (int k = 0; k < 4; ++k)
            StrokePass(lo, hi, k);
        ++done;
        SetProgress(20 + 80 * std::min(done * s, 256) / 256);
        if (IsAlgorithmCancelled())
            return 1;
    }
    return 1;
}

// New random offsets per pass make each band and direction read a different part of the texture,
// so strokes don't stack. A pixel takes part only if its darkness 256 - L exceeds the band's lower
// end.
void CSketchSim::StrokePass(int lo, int hi, int k)
{
    ImageBuffer16& dst = *m_pDestination;
    const int W = dst.width, H = dst.height, N = m_textureSide;
    const int t = AlgorithmRand() % N;
    const int u0 = AlgorithmRand() % N;
    ParallelRows(H, W, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            const uint8_t* L = m_luminance.data + size_t(y) * W;
            const uint8_t* E = m_edges.data + size_t(y) * W * 4;
            uint16_t* p = Row16(dst, y);
            for (int x = 0; x < W; ++x, p += 4) {
                const int dark = 256 - L[x];
                if (dark <= lo)
                    continue;
                // Stroke strength is the direction share times how much of the band the pixel's
                // darkness covers. Share 255, darkness 200, band 192..208 gives min(8, 16) = 8.
                const int P = static_cast<int>(E[x * 4 + k] * std::min(dark - lo, hi - lo) / 255.0 + 0.5);
                if (!P)
                    continue;
                int row, col;
                // Swapping and combining the coordinates orients the texture's lines: along rows
                // for 0, transposed for 1, along the two diagonals for 2 and 3. Adding H and W
                // keeps x - y and y - x non-negative before the modulo.
                switch (k) {
                case 0:
                    row = (u0 + y) % N, col = (x + t) % N;
                    break;
                case 1:
                    row = (x + t) % N, col = (y + t) % N;
                    break;
                case 2:
                    row = (u0 + x + y) % N, col = (x - y + H + t) % N;
                    break;
                default:
                    row = (W + u0 + y - x) % N, col = (x + y + t) % N;
                    break;
                }
                // Texel 30 at strength 8 removes 30 * 8 * 1800 / 255 = 1694. Each pass starts from
                // the current grey, so all bands and directions darken cumulatively.
                const int64_t d = int64_t(m_texture[size_t(row) * N + col]) * P * 1800 / 255;
                const uint16_t v = ClampU16(p[2] - d);
                p[0] = p[1] = p[2] = v;
            }
        }
        return true;
    });
}

// Stretches the sketch so its darkest 5% reach black, then deepens and softens areas whose blurred
// surroundings are dark. Optionally puts the sketch grey back under the source's colour.
int CSketchSim::FinishTone()
{
    ImageBuffer16& dst = *m_pDestination;
    const int W = dst.width, H = dst.height;
    const size_t n = PixelCount(dst);
    int64_t hist[256] = {};
    for (size_t i = 0; i < n; ++i)
        ++hist[Pixels16(dst)[i * 4 + 1] >> 8];
    // b ends one past the first bin at which the darkest 5% of pixels is reached, and is capped at
    // 128, so black is at most 32768.
    int b = 0;
    for (int64_t sum = 0; b < 128 && sum * 20 < int64_t(n);)
        sum += hist[b++];
    const double black = 256.0 * b;
    uint8_t* L = m_luminance.data;
    for (size_t i = 0; i < n; ++i) {
        uint16_t* p = Pixels16(dst) + i * 4;
        // With b = 40, black is 10240 and a grey of 37888 maps to about half scale; anything below
        // black becomes 0.
        const double x = std::clamp((p[1] - black) / (65535 - black), 0.0, 1.0);
        const uint16_t v = static_cast<uint16_t>(x * 65535);
        p[0] = p[1] = p[2] = v;
        L[i] = SrgbEncodeTable[v];
    }
    Plane8 blurred{};
    CGaussBlur blur;
    blur.SetParent(this, 0, 0);
    if (!blur.BlurPlane8(8, m_luminance, blurred)) {
        FreePlane8(blurred);
        return 0;
    }
    std::vector<uint8_t> w(n);
    for (size_t i = 0; i < n; ++i) {
        const int m = blurred.data[i];
        // Weight 256 - 2m for blurred levels 1..127, so m = 1 gives 254 and m = 100 gives 56.
        // Level 0 and levels 128 and up get none.
        w[i] = static_cast<uint8_t>(m == 0 || m >= 128 ? 0 : 256 - 2 * m);
    }
    FreePlane8(blurred);
    for (size_t i = 0; i < n; ++i)
        if (w[i]) {
            uint16_t* p = Pixels16(dst) + i * 4;
            // Darkens each weighted pixel by (255 - w)/255, so pixels in the darkest surroundings
            // go nearly black.
            p[0] = p[1] = p[2] = static_cast<uint16_t>((255 - w[i]) * p[1] / 255);
        }
    // Blends a 3 x 3 binomial blur into channel 1 by weight w. The blur reads channel 2, which
    // this loop never writes, so every pixel sees its neighbours' values from before the blend.
    // Border pixels are skipped.
    for (int y = 1; y < H - 1; ++y)
        for (int x = 1; x < W - 1; ++x) {
            const size_t i = size_t(y) * W + x;
            if (!w[i])
                continue;
            static const int k[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
            int64_t sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    sum += k[dy + 1][dx + 1] * Row16(dst, y + dy)[(x + dx) * 4 + 2];
            uint16_t* p = Row16(dst, y) + x * 4;
            p[1] = static_cast<uint16_t>((w[i] * (sum / 16) + (255 - w[i]) * int64_t(p[1])) / 255);
        }
    // Copies the finished grey from channel 1 back into the other two colour channels.
    for (size_t i = 0; i < n; ++i) {
        uint16_t* p = Pixels16(dst) + i * 4;
        p[0] = p[2] = p[1];
    }
    // The grey is saved first because CopyImage16 overwrites the destination with the source;
    // after conversion the sketch grey replaces channel 2, so the source keeps its other two
    // channels.
    if (m_use.colourful) {
        std::vector<uint16_t> grey(n);
        for (size_t i = 0; i < n; ++i)
            grey[i] = Pixels16(dst)[i * 4 + 1];
        if (!CopyImage16(dst, *m_pSource))
            return 0;
        RgbToYCbCr16(dst);
        for (size_t i = 0; i < n; ++i)
            Pixels16(dst)[i * 4 + 2] = grey[i];
        YCbCrToRgb16(dst);
    } else {
        for (size_t i = 0; i < n; ++i)
            Pixels16(dst)[i * 4 + 3] = 65535;
    }
    return 1;
}
