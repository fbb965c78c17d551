// Camera-shake deblurring: points found, the shake kernel estimated, tiles deconvolved.
#include "algorithms/AntiShakeBlur.h"

#include "algorithms/TileFilter.h"
#include "algorithms/ImageSize.h"
#include "algorithms/PixelAccess.h"
#include "imaging/ColourTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Each tile is 128 pixels wide: a 96-pixel core plus a 16-pixel margin on each side (96 + 2 × 16 =
// 128).
constexpr int kTile = 128, kCore = 96, kMargin = 16;

// There is no bounds check here. Every caller keeps x and y inside the plane by clipping its loops
// or checking borders first.
inline int At(const Plane8& p, int x, int y)
{
    return p.data[static_cast<size_t>(y) * p.width + x];
}

// Grey plane of the source reduced by factor (1 = full size); false when too small or failing.
bool ReducedGrey(const ImageBuffer16& src, int factor, Plane8& grey)
{
    // Integer division drops partial blocks. For example, 1000 × 700 at factor 6 gives 166 × 116.
    const int w = src.width / factor, h = src.height / factor;
    if (w < 1 || h < 1)
        return false;
    // At factor 1 the picture is converted directly and not resampled. The temporary buffer below
    // is freed whether or not averaging succeeds.
    if (factor == 1)
        return ConvertImage16ToGrey8(src, grey) != 0;
    ImageBuffer16 small{};
    CImageSize sizer;
    const bool ok = sizer.AreaAverage(src, small, w, h) && ConvertImage16ToGrey8(small, grey);
    FreeImageBuffer(small);
    return ok;
}

} // namespace

// Scans the 1/6-size grey plane for isolated dots that stand out from their 3 × 3 neighbourhood.
// Each found dot is stored in full-size coordinates with its bright flag, its peak value and its
// surround value.
void CAntiShakeBlur::FindPoints(const Plane8& P)
{
    m_points.clear();
    const int w = P.width, h = P.height;
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            int lo = 255, hi = 0, S = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int v = At(P, x + dx, y + dy);
                    lo = std::min(lo, v), hi = std::max(hi, v), S += v;
                }
            // The contrast must beat a floor that grows with the mean. With a mean of 128 it must
            // exceed 128 × 80 / 512 + 10 = 30.
            if (hi - lo < (S / 9) * 80 / 512 + 10)
                continue;
            // b1 and b2 lie 3/8 and 5/8 of the way from lo to hi. For lo = 40 and hi = 200 they
            // are 100 and 140, and the centre must fall below 100 or above 140.
            const int b1 = (5 * lo + 3 * hi) / 8, b2 = (3 * lo + 5 * hi) / 8;
            const int c = At(P, x, y);
            if (!(c < b1 || c > b2))
                continue;
            const bool bright = c > b2;
            int other = 0;
            bool inside = false;
            // The inner break only leaves the dx loop. The `!inside` test is what ends the dy
            // loop.
            for (int dy = -1; dy <= 1 && !inside; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (!dx && !dy)
                        continue;
                    const int v = At(P, x + dx, y + dy);
                    if (v >= b1 && v <= b2) {
                        inside = true;
                        break;
                    }
                    // Counts the neighbours that lie beyond the opposite threshold from the
                    // centre.
                    other += bright ? v < b1 : v > b2;
                }
            // Rejects the centre when any neighbour is mid-tone, or when fewer than 5 of the 8
            // neighbours contrast with it.
            if (inside || other < 5)
                continue;
            // 6x + 3 is the centre of the 6 × 6 block in the full picture. For example, x = 10
            // maps to 63.
            m_points.push_back({6 * x + 3, 6 * y + 3, bright, bright ? hi : lo, bright ? lo : hi});
        }
}

// For each point, searches the half-size plane within ±6 pixels for the position whose 8-sample
// ring at distance 2 contrasts most with it. The winner is kept in full-size coordinates, and
// points with no winner are dropped.
void CAntiShakeBlur::RefinePoints(const Plane8& Q, int width, int height)
{
    const int w2 = Q.width, h2 = Q.height;
    std::vector<ShakePoint> refined;
    static const int kOffsets[8][2] = {{-2, 0}, {2, 0}, {0, -2}, {0, 2}, {-2, -2}, {2, -2}, {-2, 2}, {2, 2}};
    for (const ShakePoint& p : m_points) {
        const int X = p.x / 2, Y = p.y / 2;
        // The bounds keep j − 2 ≥ 0 and j + 2 ≤ w2 − 1, so every ring read stays inside the plane.
        const int c0 = X < 8 ? 2 : X - 6, c1 = std::min(w2 - 2, X + 6);
        const int r0 = Y < 8 ? 2 : Y - 6, r1 = std::min(h2 - 2, Y + 6);
        int best = 0, bx = 0, by = 0, winMax = 0, winMin = 255;
        bool bestBright = false;
        for (int i = r0; i < r1; ++i)
            for (int j = c0; j < c1; ++j) {
                const int centre = At(Q, j, i);
                int E = centre, F = centre;
                for (const auto& o : kOffsets) {
                    const int v = At(Q, j + o[0], i + o[1]);
                    E = std::max(E, v), F = std::min(F, v);
                }
                if (E - F <= 79)
                    continue;
                // winMax and winMin cover every qualifying position in the window, not only the
                // winning one. They become the stored peak and surround values.
                winMax = std::max(winMax, E), winMin = std::min(winMin, F);
                const int G = (E + F) >> 1;
                const bool bright = G < centre;
                int n = 0;
                for (const auto& o : kOffsets) {
                    const int v = At(Q, j + o[0], i + o[1]);
                    n += bright ? v < G : v >= G; // a sample equal to G counts as above it
                }
                // The score is spread times the number of ring samples on the other side of the
                // midpoint, and at least 3 are required. For example, a spread of 100 with 6
                // samples scores 600.
                const int score = n >= 3 ? (E - F) * n : 0;
                if (score > best) {
                    // Half-size index j maps back to 2j + 1 at full size. For example, j = 31
                    // gives 63.
                    best = score, bx = 2 * j + 1, by = 2 * i + 1, bestBright = bright;
                }
            }
        // A margin greater than 26 keeps the 48 × 48 window of EstimateKernel, plus its ±2 taps,
        // inside the picture.
        if (best > 0 && bx > 26 && bx < width - 26 && by > 26 && by < height - 26)
            refined.push_back({bx, by, bestBright, bestBright ? winMax : winMin, bestBright ? winMin : winMax});
    }
    m_points.swap(refined);
}

// Sums a sharpened response over a window centred on each point into an array indexed by offsets
// 0..47. The array is then thresholded into a kernel normalised to sum 1, and the 128 × 128 FFT
// magnitude of that kernel is kept for DeconvolveTile.
int CAntiShakeBlur::EstimateKernel(const Plane8& P)
{
    constexpr int K = kKernelSide;
    std::vector<double> A(K * K, 0.0);
    for (const ShakePoint& p : m_points) {
        // The border rule keeps every read inside; a point from elsewhere is checked again.
        if (p.x - 26 < 0 || p.y - 26 < 0 || p.x + 25 >= P.width || p.y + 25 >= P.height)
            continue;
        for (int y = p.y - 24; y < p.y + 24; ++y)
            for (int x = p.x - 24; x < p.x + 24; ++x) {
                // The centre is weighted 8 against its 8 neighbours at distance 2, so flat areas
                // give 0 (for example, 8 × 100 − 8 × 100).
                int r = 8 * At(P, x, y);
                for (int dy = -2; dy <= 2; dy += 2)
                    for (int dx = -2; dx <= 2; dx += 2)
                        if (dx || dy)
                            r -= At(P, x + dx, y + dy);
                // Dark points are negated so that both kinds add positive responses.
                if (!p.bright)
                    r = -r;
                if (r > 0)
                    A[(y - p.y + 24) * K + (x - p.x + 24)] += r;
            }
    }
    const double f = *std::max_element(A.begin(), A.end());
    double low = 0, high = f, b = 0;
    // Bisects the threshold b between 0 and the peak f, for at most 33 steps, aiming for exactly
    // 76 entries above b. A count above 75 raises the lower bound.
    for (int trial = 0; trial < 33; ++trial) {
        b = (low + high) / 2;
        const auto count = std::count_if(A.begin(), A.end(), [&](double v) { return v > b; });
        if (count == 76)
            break;
        if (count > 75)
            low = b;
        else
            high = b;
    }
    m_kernel.assign(K * K, 0.0);
    double sum = 0;
    if (f > b) {
        for (int i = 0; i < K * K; ++i)
            if (A[i] >= b) {
                // Entries at or above b are mapped linearly onto 0..1. For example, with f = 1000
                // and b = 200, an entry of 600 becomes 0.5.
                m_kernel[i] = (A[i] - b) / (f - b);
                sum += m_kernel[i];
            }
    }
    m_magnitude.assign(kTile * kTile, 0.0);
    if (!(sum > 0)) {
        m_kernel.assign(K * K, 0.0); // no response: no frequency passes the test, tiles stay
        return 1;
    }
    // Normalising to sum 1 makes the zero-frequency magnitude of the kernel 1.
    for (double& v : m_kernel)
        v /= sum;
    SquareTransform block;
    if (!block.Allocate(kTileExponent))
        return 0;
    std::fill(block.Data(), block.Data() + kTile * kTile, 0.0);
    for (int r = 0; r < K; ++r)
        for (int c = 0; c < K; ++c)
            block.Row(40 + r)[40 + c] = m_kernel[r * K + c];
    std::vector<Complex> spectrum(kTile * kTile);
    if (!block.Fft2D(spectrum.data()))
        return 0;
    for (int i = 0; i < kTile * kTile; ++i)
        m_magnitude[i] = std::sqrt(spectrum[i].re * spectrum[i].re + spectrum[i].im * spectrum[i].im);
    return 1;
}

// Works coarse to fine on one reused grey plane: points at 1/6 size, refinement at 1/2, the kernel
// at full size. It then allocates the destination and deblurs it in bands. Each early failure
// frees the grey plane through `fail`.
int CAntiShakeBlur::Run()
{
    if (!m_pSource || !m_pSource->data || !m_pDestination)
        return 0;
    const ImageBuffer16& src = *m_pSource;
    m_points.clear();
    Plane8 grey{};
    auto fail = [&] {
        FreePlane8(grey);
        return 0;
    };
    if (!ReducedGrey(src, 6, grey))
        return fail();
    SetProgress(3);
    FindPoints(grey);
    if (m_points.empty() || !ReducedGrey(src, 2, grey))
        return fail();
    RefinePoints(grey, src.width, src.height);
    if (m_points.empty())
        return fail();
    SetProgress(5);
    if (!ReducedGrey(src, 1, grey) || !EstimateKernel(grey))
        return fail();
    FreePlane8(grey);
    if (!AllocImage16(*m_pDestination, src.width, src.height))
        return 0;
    SetProgress(8);
    // Band progress is mapped onto 8..100, and the previous window is restored afterwards whether
    // or not the bands succeed.
    SetSubRange(8, 100);
    const int ok = SplitIntoBands(kMargin, kTile) ? RunBands() : 0;
    SetProgressWindow(SavedLow(), SavedHigh());
    return ok;
}

// Divides the spectrum by the kernel magnitude only where that magnitude exceeds 0.3. This caps
// the gain at about 3.3 and leaves the phase unchanged.
void CAntiShakeBlur::DeconvolveTile(SquareTransform& tile, std::vector<Complex>& X) const
{
    tile.Fft2D(X.data());
    for (int i = 0; i < kTile * kTile; ++i) {
        const double k = m_magnitude[i];
        if (k > 0.3) {
            X[i].re /= k;
            X[i].im /= k;
        }
    }
    tile.InverseFft2D(X.data());
}

int CAntiShakeBlur::ProcessBand(BandTask& task)
{
    const ImageBuffer16& S = *task.bandSource;
    ImageBuffer16& D = *task.bandDest;
    const int wb = S.width, hb = S.height;
    // Copies the band first, so any early return still leaves the source pixels in place. Each
    // pixel is 4 channels × 2 bytes = 8 bytes.
    std::memcpy(D.data, S.data, PixelCount(S) * 8);
    // Pictures lower than a tile are left as they are. The last band of a taller picture is
    // filled below its last row like any other, so its rows are deblurred too.
    if (m_pSource->height < kTile || wb <= 0 || hb <= 0)
        return 1;
    RgbToYCbCr16(D);
    std::vector<Complex> scratch;
    try {
        scratch.resize(kTile * kTile);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // Only channel index 2 of the YCbCr band is filtered, and the other two channels pass through.
    const int luma = 2;
    if (!FilterBandTiles(D, kTileExponent, kCore, kMargin, &luma, 1, [&](SquareTransform& tile) {
            DeconvolveTile(tile, scratch);
            return true;
        }))
        return 0;
    YCbCrToRgb16(D);
    // Alpha is copied back from the source after the colour round trip.
    for (size_t i = 0, n = PixelCount(D); i < n; ++i)
        Pixels16(D)[i * 4 + 3] = Pixels16(S)[i * 4 + 3];
    return 1;
}
