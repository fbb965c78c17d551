// Edge-directed tripling. The tables below are the sampling patterns of the 16 directions and
// of the refinement along them; every integer division truncates toward zero.
#include "algorithms/X3Enlarge.h"

#include "algorithms/Algorithm.h"
#include "algorithms/AlgorithmRandom.h"
#include "algorithms/GaussBlur.h"
#include "algorithms/IterAntiBlur.h"
#include "algorithms/PixelAccess.h"
#include "algorithms/TargetClones.h"
#include "imaging/ColourTables.h"
#include "imaging/ConvolutionKernel.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace {

struct Sample {
    int ax, ay, bx, by, p; // A toward B by p %; p = 0: A itself
};

// Samples at -1, +1, -2 and +2 steps for each direction.
const Sample kDirections[16][4] = {
    {{-1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {-2, 0, 0, 0, 0}, {2, 0, 0, 0, 0}},
    {{-1, 0, -1, 1, 25}, {1, 0, 1, -1, 25}, {-2, 0, -2, 1, 50}, {2, 0, 2, -1, 50}},
    {{-1, 0, -1, 1, 50}, {1, 0, 1, -1, 50}, {-2, 1, 0, 0, 0}, {2, -1, 0, 0, 0}},
    {{-1, 0, -1, 1, 75}, {1, 0, 1, -1, 75}, {-2, 1, -2, 2, 50}, {2, -1, 2, -2, 50}},
    {{-1, 1, 0, 0, 0}, {1, -1, 0, 0, 0}, {-2, 2, 0, 0, 0}, {2, -2, 0, 0, 0}},
    {{-1, 1, 0, 1, 25}, {1, -1, 0, -1, 25}, {-2, 2, -1, 2, 50}, {1, -2, 2, -2, 50}},
    {{-1, 1, 0, 1, 50}, {1, -1, 0, -1, 50}, {-1, 2, 0, 0, 0}, {1, -2, 0, 0, 0}},
    {{-1, 1, 0, 1, 75}, {1, -1, 0, -1, 75}, {-1, 2, 0, 2, 50}, {0, -2, 1, -2, 50}},
    {{0, -1, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, -2, 0, 0, 0}, {0, 2, 0, 0, 0}},
    {{0, -1, -1, -1, 25}, {0, 1, 1, 1, 25}, {0, -2, -1, -2, 50}, {0, 2, 1, 2, 50}},
    {{0, -1, -1, -1, 50}, {0, 1, 1, 1, 50}, {-1, -2, 0, 0, 0}, {1, 2, 0, 0, 0}},
    {{0, -1, -1, -1, 75}, {0, 1, 1, 1, 75}, {-1, -2, -2, -2, 50}, {1, 2, 2, 2, 50}},
    {{-1, -1, 0, 0, 0}, {1, 1, 0, 0, 0}, {-2, -2, 0, 0, 0}, {2, 2, 0, 0, 0}},
    {{-1, -1, -1, 0, 25}, {1, 1, 1, 0, 25}, {-2, -2, -2, -1, 50}, {2, 2, 2, 1, 50}},
    {{-1, -1, -1, 0, 50}, {1, 1, 1, 0, 50}, {-2, -1, 0, 0, 0}, {2, 1, 0, 0, 0}},
    {{-1, -1, -1, 0, 75}, {1, 1, 1, 0, 75}, {-2, -1, -2, 0, 50}, {2, 1, 2, 0, 50}},
};

struct Pair {
    int ax, ay, bx, by;
};
const Pair kRising[7] = {{0, 0, -1, 1}, {2, -1, 1, 0}, {1, 0, 0, 1}, {0, 1, -1, 2}, {2, 0, 1, 1}, {1, 1, 0, 2}, {1, -1, 0, 0}};
const Pair kFalling[7] = {{-1, 0, 0, 1}, {0, 1, 1, 2}, {-1, -1, 0, 0}, {0, 0, 1, 1}, {1, 1, 2, 2}, {0, -1, 1, 0}, {1, 0, 2, 1}};
const Pair kHorizontal[6] = {{-1, 0, 0, 0}, {0, 0, 1, 0}, {1, 0, 2, 0}, {-1, 1, 0, 1}, {0, 1, 1, 1}, {1, 1, 2, 1}};
const Pair kVertical[6] = {{0, -1, 0, 0}, {0, 0, 0, 1}, {0, 1, 0, 2}, {1, -1, 1, 0}, {1, 0, 1, 1}, {1, 1, 1, 2}};

// A refinement sample: (sum of weight x value at offset) >> shift.
struct Tap {
    int w, dx, dy;
};
struct RefSample {
    Tap t[2];
    int shift;
};
constexpr Tap R{1, 1, 0}, L{1, -1, 0}, U{1, 0, -1}, D{1, 0, 1}, UR{1, 1, -1}, UL{1, -1, -1}, DR{1, 1, 1}, DL{1, -1, 1};
constexpr Tap None{0, 0, 0};
constexpr Tap W3(Tap t) { return {3, t.dx, t.dy}; }
constexpr Tap At(int dx, int dy) { return {1, dx, dy}; }
constexpr RefSample One(Tap a) { return {{a, None}, 0}; }
constexpr RefSample Half(Tap a, Tap b) { return {{a, b}, 1}; }
constexpr RefSample Quarter(Tap a, Tap b) { return {{a, b}, 2}; }

// b, c (near) and e, f (far) for each direction.
const RefSample kRefine[16][4] = {
    {One(R), One(L), One(At(-2, 0)), One(At(2, 0))},
    {Quarter(W3(R), UR), Quarter(DL, W3(L)), Half(At(-2, 0), At(-2, 1)), Half(At(2, 0), At(2, -1))},
    {Half(R, UR), Half(L, DL), One(At(-2, 1)), One(At(2, -1))},
    {Quarter(R, W3(UR)), Quarter(L, W3(DL)), Half(At(-2, 2), At(-2, 1)), Half(At(2, -1), At(2, -2))},
    {One(UR), One(DL), One(DL), One(UR)},
    {Quarter(U, W3(UR)), Quarter(D, W3(DL)), Half(At(2, -2), At(1, -2)), Half(At(-1, 2), At(-2, 2))},
    {Half(UR, U), Half(D, DL), One(At(1, -2)), One(At(-1, 2))},
    {Quarter(UR, W3(U)), Quarter(DL, W3(D)), Half(At(1, -2), At(0, -2)), Half(At(-1, 2), At(0, 2))},
    {One(D), One(U), One(At(0, -2)), One(At(0, 2))},
    {Quarter(DR, W3(D)), Quarter(UL, W3(U)), Half(At(-1, -2), At(0, -2)), Half(At(1, 2), At(0, 2))},
    {Half(D, DR), Half(UL, U), One(At(-1, -2)), One(At(1, 2))},
    {Quarter(D, W3(DR)), Quarter(U, W3(UL)), Half(At(-2, -2), At(-1, -2)), Half(At(1, 2), At(2, 2))},
    {One(DR), One(UL), One(UL), One(DR)},
    {Quarter(R, W3(DR)), Quarter(L, W3(UL)), Half(At(-2, -2), At(-2, -1)), Half(At(2, 2), At(2, 1))},
    {Half(R, DR), Half(L, UL), One(At(-2, -1)), One(At(2, 1))},
    {Quarter(DR, W3(R)), Quarter(W3(L), UL), Half(At(-2, 0), At(-2, -1)), Half(At(2, 0), At(2, 1))},
};

inline uint16_t Ch(uint64_t px, int c)
{
    return static_cast<uint16_t>(px >> (16 * c));
}

// A toward B by p percent per channel, alpha from A.
inline uint64_t Blend(uint64_t a, uint64_t b, int p)
{
    uint64_t out = a & 0xFFFF000000000000ull;
    for (int c = 0; c < 3; ++c) {
        const int va = Ch(a, c), vb = Ch(b, c);
        out |= static_cast<uint64_t>(static_cast<uint16_t>(va + (vb - va) * p / 100)) << (16 * c);
    }
    return out;
}

inline uint16_t& P16(Plane16& p, int x, int y)
{
    return p.data[static_cast<size_t>(y) * p.width + x];
}
inline uint16_t P16(const Plane16& p, int x, int y)
{
    return p.data[static_cast<size_t>(y) * p.width + x];
}

struct OwnedPlane16 {
    Plane16 p{};
    ~OwnedPlane16() { FreePlane16(p); }
};
struct OwnedImage16 {
    ImageBuffer16 img{};
    ~OwnedImage16() { FreeImageBuffer(img); }
};

// Rows [0, rows) over the helpers. Every step below writes, for a row, only what that row owns
// and reads only what earlier steps finished, so the split never changes a byte. False when a
// cancel stopped the run before every row was done.
template <class Fn>
bool ForRows(int rows, int64_t workPerRow, Fn&& fn)
{
    return ParallelRows(rows, workPerRow, [&](int y0, int y1) {
        fn(y0, y1);
        return true;
    });
}

// A copy made by rows on the helpers.
bool CopyRowsOf(const uint16_t* from, uint16_t* to, int rows, size_t rowValues)
{
    return ForRows(rows, static_cast<int64_t>(rowValues), [&](int y0, int y1) {
        std::memcpy(to + static_cast<size_t>(y0) * rowValues, from + static_cast<size_t>(y0) * rowValues,
                    static_cast<size_t>(y1 - y0) * rowValues * 2);
    });
}

bool CopyImageByRows(ImageBuffer16& to, const ImageBuffer16& from)
{
    return AllocImage16(to, from.width, from.height) &&
           CopyRowsOf(Pixels16(from), Pixels16(to), from.height, static_cast<size_t>(from.width) * 4);
}

// The scores of one direction along a row: for x in [x0, x0 + count), the summed channel
// differences between the pixel and its four samples (A toward B by p percent, truncated as
// BlendPixelPercent does). planes: three channel planes of n values each, w wide.
ZD_TARGET_CLONES_WIDE void DirectionScores(const int32_t* planes, size_t n, int w, int y, int x0, int count,
                                      const Sample (&samples)[4], int32_t* __restrict score)
{
    for (int x = x0; x < x0 + count; ++x)
        score[x] = 0;
    for (const Sample& sm : samples)
        for (int c = 0; c < 3; ++c) {
            const int32_t* plane = planes + static_cast<size_t>(c) * n;
            const int32_t* __restrict centre = plane + static_cast<size_t>(y) * w;
            const int32_t* __restrict a = plane + static_cast<size_t>(y + sm.ay) * w + sm.ax;
            if (sm.p) {
                const int32_t* __restrict b = plane + static_cast<size_t>(y + sm.by) * w + sm.bx;
                const int32_t p = sm.p;
                for (int x = x0; x < x0 + count; ++x) {
                    const int32_t v = a[x] + (b[x] - a[x]) * p / 100;
                    score[x] += std::abs(v - centre[x]);
                }
            } else {
                for (int x = x0; x < x0 + count; ++x)
                    score[x] += std::abs(a[x] - centre[x]);
            }
        }
}

// For x in [x0, x0 + count): the direction of the least of the 16 scores (scores + d w), the
// first of equal ones, into best. The scores of direction 0 are overwritten with the least.
ZD_TARGET_CLONES void BestDirections(int32_t* scores, int w, int x0, int count, int32_t* __restrict best)
{
    int32_t* __restrict least = scores;
    for (int x = x0; x < x0 + count; ++x)
        best[x] = 0;
    for (int d = 1; d < 16; ++d) {
        const int32_t* __restrict s = scores + static_cast<size_t>(d) * w;
        for (int x = x0; x < x0 + count; ++x) {
            const bool lower = s[x] < least[x];
            least[x] = lower ? s[x] : least[x];
            best[x] = lower ? d : best[x];
        }
    }
}

// The 2 x 2 block orientation of pixels x0 .. x0 + count - 1 of row y (pass 2 of the
// classification) into their codes: the mean channel step over the pairs of each of the four
// orientations, the least wins (the first of equal ones), and the verdict between the two
// diagonals. planes: the three channel planes of n values each, w wide. scratch: 5 w values.
ZD_TARGET_CLONES_WIDE void BlockOrientations(const int32_t* planes, size_t n, int w, int y, int x0, int count,
                                        int32_t* __restrict scratch, uint16_t* __restrict codes)
{
    const Pair* kinds[4] = {kRising, kFalling, kHorizontal, kVertical};
    const int sizes[4] = {7, 7, 6, 6};
    int32_t* score[4] = {scratch, scratch + w, scratch + 2 * w, scratch + 3 * w};
    for (int k = 0; k < 4; ++k) {
        int32_t* __restrict s = score[k];
        for (int x = x0; x < x0 + count; ++x)
            s[x] = 0;
        for (int i = 0; i < sizes[k]; ++i) {
            const Pair& pr = kinds[k][i];
            for (int c = 0; c < 3; ++c) {
                const int32_t* plane = planes + static_cast<size_t>(c) * n;
                const int32_t* __restrict a = plane + static_cast<size_t>(y + pr.ay) * w + pr.ax;
                const int32_t* __restrict b = plane + static_cast<size_t>(y + pr.by) * w + pr.bx;
                for (int x = x0; x < x0 + count; ++x)
                    s[x] += std::abs(a[x] - b[x]);
            }
        }
        // The mean, by a divisor known here (a multiplication).
        if (sizes[k] == 7)
            for (int x = x0; x < x0 + count; ++x)
                s[x] /= 7;
        else
            for (int x = x0; x < x0 + count; ++x)
                s[x] /= 6;
    }
    const int32_t* __restrict s0 = score[0];
    const int32_t* __restrict s1 = score[1];
    const int32_t* __restrict s2 = score[2];
    const int32_t* __restrict s3 = score[3];
    for (int x = x0; x < x0 + count; ++x) {
        int32_t best = s0[x], win = 0;
        win = s1[x] < best ? 1 : win;
        best = s1[x] < best ? s1[x] : best;
        win = s2[x] < best ? 2 : win;
        best = s2[x] < best ? s2[x] : best;
        win = s3[x] < best ? 3 : win;
        const int32_t verdict = s1[x] < s0[x] ? 3 : 1;
        codes[x] = static_cast<uint16_t>(codes[x] | (verdict << 8) | (win << 10));
    }
}

// The ridge weights of pixels x0 .. x0 + count - 1 of row y (pass 3) into their codes: over the
// 3 x 3 luminances, where their range passes 500, 8 x the sum of the four geometric means of
// the centre's steps to opposite neighbours over the range, at most 15. The products stay below
// 2^33 and the square roots and quotients are correctly rounded doubles, truncated: the
// integer arithmetic's values.
ZD_TARGET_CLONES void RidgeWeights(const int32_t* lum, int w, int y, int x0, int count, uint16_t* __restrict codes)
{
    const int32_t* __restrict up = lum + static_cast<size_t>(y - 1) * w;
    const int32_t* __restrict mid = lum + static_cast<size_t>(y) * w;
    const int32_t* __restrict down = lum + static_cast<size_t>(y + 1) * w;
    for (int x = x0; x < x0 + count; ++x) {
        const int32_t Y00 = up[x - 1], Y01 = up[x], Y02 = up[x + 1];
        const int32_t Y10 = mid[x - 1], c = mid[x], Y12 = mid[x + 1];
        const int32_t Y20 = down[x - 1], Y21 = down[x], Y22 = down[x + 1];
        const int32_t lo = std::min(std::min(std::min(std::min(Y00, Y01), std::min(Y02, Y10)),
                                             std::min(std::min(c, Y12), std::min(Y20, Y21))), Y22);
        const int32_t hi = std::max(std::max(std::max(std::max(Y00, Y01), std::max(Y02, Y10)),
                                             std::max(std::max(c, Y12), std::max(Y20, Y21))), Y22);
        const int32_t range = hi - lo;
        auto part = [c](int32_t a, int32_t b) {
            const double product = static_cast<double>(c - a) * static_cast<double>(c - b);
            return static_cast<int32_t>(std::sqrt(product > 0 ? product : 0.0));
        };
        const int32_t sum = part(Y10, Y12) + part(Y01, Y21) + part(Y00, Y22) + part(Y20, Y02);
        const int32_t weight = std::min<int32_t>(
            15, static_cast<int32_t>(static_cast<double>(8 * sum) / static_cast<double>(range > 500 ? range : 1)));
        codes[x] = static_cast<uint16_t>(codes[x] | (range > 500 ? weight << 12 : 0));
    }
}

} // namespace

uint64_t BlendPixelPercent(uint64_t a, uint64_t b, int p)
{
    return Blend(a, b, p);
}

void Enlarge3xRow(const Plane16& s, Plane16& t, int w, int h, int y)
{
    for (int x = 0; x < w; ++x) {
        const int p = P16(s, x, y);
        int v[3][3];
        if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
            for (auto& row : v)
                for (int& e : row)
                    e = p;
        } else {
            const int N = P16(s, x, y - 1), S = P16(s, x, y + 1), W = P16(s, x - 1, y), E = P16(s, x + 1, y);
            const int NW = P16(s, x - 1, y - 1), NE = P16(s, x + 1, y - 1);
            const int SW = P16(s, x - 1, y + 1), SE = P16(s, x + 1, y + 1);
            v[1][1] = p;
            v[0][1] = (2 * p + N) / 3;
            v[1][0] = (2 * p + W) / 3;
            v[1][2] = (2 * p + E) / 3;
            v[2][1] = (2 * p + S) / 3;
            v[0][0] = (NW + 2 * (W + 2 * p + N)) / 9;
            v[0][2] = (NE + 2 * (E + 2 * p + N)) / 9;
            v[2][0] = (SW + 2 * (W + 2 * p + S)) / 9;
            v[2][2] = (SE + 2 * (E + 2 * p + S)) / 9;
        }
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i)
                P16(t, 3 * x + i, 3 * y + j) = static_cast<uint16_t>(v[j][i]);
    }
}

// Each source row writes its own three target rows, so the rows go to the helpers.
bool Enlarge3xPlain(const Plane16& s, Plane16& t)
{
    const int w = s.width, h = s.height;
    return ParallelRows(h, int64_t(w) * 9, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            Enlarge3xRow(s, t, w, h, y);
        return true;
    });
}

float LocalExtremumRatio(int a, int b, int hi, int lo)
{
    if (b == hi || b == lo || hi == lo)
        return 0.01f;
    const float r = b < a ? static_cast<float>(hi - a) / static_cast<float>(hi - b)
                          : static_cast<float>(a - lo) / static_cast<float>(b - lo);
    return std::clamp(r, 0.01f, 1.0f);
}

CX3Enlarge::~CX3Enlarge()
{
    FreePlane16(m_codes);
    FreePlane16(m_sourcePlane);
    FreePlane16(m_targetPlane);
    FreePlane16(m_refined);
    FreePlane16(m_centres);
    FreeImageBuffer(m_other);
}

int CX3Enlarge::Run()
{
    if (!CopyParamRecord(m_params, m_pParams) || !m_pSource || !m_pDestination)
        return 0;
    return Enlarge(*m_pSource, *m_pDestination);
}

int CX3Enlarge::ClassifyPixels(const ImageBuffer16& src)
{
    const int w = src.width, h = src.height;
    m_width = w;
    m_height = h;
    if (!AllocPlane16(m_codes, w, h))
        return 0;
    std::memset(m_codes.data, 0, static_cast<size_t>(w) * h * 2);
    // Planes of the three colour channels and of the luminance, for the passes' row-long runs.
    const bool directions = w >= 5 && h >= 5;
    const size_t n = static_cast<size_t>(w) * h;
    std::unique_ptr<int32_t[]> planes(new (std::nothrow) int32_t[4 * n]);
    if (!planes)
        return 0;
    int32_t* const lum = planes.get() + 3 * n;
    const bool filled = ForRows(h, int64_t(w) * 4, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const uint16_t* row = Row16(src, y);
            for (int c = 0; c < 3; ++c) {
                int32_t* out = planes.get() + c * n + static_cast<size_t>(y) * w;
                for (int x = 0; x < w; ++x)
                    out[x] = row[static_cast<size_t>(x) * 4 + c];
            }
            int32_t* out = lum + static_cast<size_t>(y) * w;
            for (int x = 0; x < w; ++x) {
                const uint16_t* p = row + static_cast<size_t>(x) * 4;
                out[x] = (3 * p[2] + 6 * p[1] + p[0]) / 10;
            }
        }
    });
    if (!filled)
        return 0;
    // The three passes write disjoint bits of a row's own codes (pass 1 first, as it sets the
    // word) and read only the source, so each row goes through all three at once.
    const bool done = ParallelRows(h, int64_t(w) * 100, [&](int y0, int y1) {
        std::unique_ptr<int32_t[]> scratch(new (std::nothrow) int32_t[17 * static_cast<size_t>(w)]);
        if (!scratch)
            return false;
        for (int y = y0; y < y1; ++y) {
            uint16_t* codes = m_codes.data + static_cast<size_t>(y) * w;
            // Pass 1: direction of the smoothest line through the pixel; each sample of each
            // direction over the whole row, on the channel planes.
            if (directions && y >= 2 && y <= h - 3) {
                int32_t* scores = scratch.get();
                int32_t* best = scores + 16 * static_cast<size_t>(w);
                const int x0 = 2, count = w - 4;
                for (int d = 0; d < 16; ++d)
                    DirectionScores(planes.get(), n, w, y, x0, count, kDirections[d], scores + static_cast<size_t>(d) * w);
                // The least score, the first of equal ones, a direction at a time along the row
                // (loops that vectorise); the scores of direction 0 become the least so far.
                BestDirections(scores, w, x0, count, best);
                for (int x = x0; x < x0 + count; ++x)
                    codes[x] = static_cast<uint16_t>(best[x]);
            }
            // Pass 2: orientation of each 2 x 2 block.
            if (y >= 1 && y <= h - 3 && w >= 4)
                BlockOrientations(planes.get(), n, w, y, 1, w - 3, scratch.get(), codes);
            // Pass 3: ridge weight from the 3 x 3 luminance.
            if (y >= 1 && y <= h - 2 && w >= 3)
                RidgeWeights(lum, w, y, 1, w - 2, codes);
        }
        return true;
    });
    return done ? 1 : 0;
}

int CX3Enlarge::SharpenRidgeCentres(const Plane16& s, Plane16& t)
{
    const int w = s.width, h = s.height;
    return ForRows(std::max(0, h - 4), int64_t(w) * 8, [&](int i0, int i1) {
        for (int y = 2 + i0; y < 2 + i1; ++y)
            for (int x = 2; x <= w - 3; ++x) {
                const int z = RidgeWeight(Code(x, y));
                if (z < 1)
                    continue;
                const int64_t b = P16(s, x, y);
                int64_t sum = 0;
                for (int j = -2; j <= 2; ++j)
                    for (int i = -2; i <= 2; ++i)
                        sum += P16(s, x + i, y + j);
                const int64_t m = (sum - b) / 24;
                P16(t, 3 * x + 1, 3 * y + 1) = ClampU16((z * (3 * b - 2 * m) + (100 - z) * b) / 100);
            }
    }) ? 1 : 0;
}

void CX3Enlarge::CornerFlags(int x, int y, bool f[4]) const
{
    f[0] = x >= 1 && y >= 1 && DiagonalVerdict(Code(x - 1, y - 1)) == 1;
    f[1] = y >= 1 && DiagonalVerdict(Code(x, y - 1)) == 3;
    f[2] = x >= 1 && DiagonalVerdict(Code(x - 1, y)) == 3;
    f[3] = DiagonalVerdict(Code(x, y)) == 1;
}

void CX3Enlarge::InterpolateBlock(const Plane16& s, Plane16& t, const std::vector<float>& ratio,
                                  const std::vector<int>& mean, int x, int y)
{
    const int w = s.width;
    auto at = [&](int i, int j) { return static_cast<int>(P16(s, i, j)); };
    const int c = at(x, y);
    const float r = ratio[static_cast<size_t>(y) * w + x];
    const int mc = mean[static_cast<size_t>(y) * w + x];
    int lo = P16(t, 3 * x + 1, 3 * y + 1), hi = lo;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
            lo = std::min(lo, at(x + i, y + j));
            hi = std::max(hi, at(x + i, y + j));
        }
    bool flagged[4];
    CornerFlags(x, y, flagged);
    // Neighbour offsets and their block positions: up, left, right, down, then the corners.
    struct N {
        int dx, dy, tx, ty, corner;
    };
    static const N kN[8] = {{0, -1, 1, 0, -1}, {-1, 0, 0, 1, -1}, {1, 0, 2, 1, -1}, {0, 1, 1, 2, -1},
                            {-1, -1, 0, 0, 0}, {1, -1, 2, 0, 1}, {-1, 1, 0, 2, 2}, {1, 1, 2, 2, 3}};
    float kMiddle[4] = {0, 0, 0, 0};
    for (int n = 0; n < 8; ++n) {
        const N& nb = kN[n];
        if (nb.corner >= 0 && flagged[nb.corner])
            continue;
        const int qx = x + nb.dx, qy = y + nb.dy;
        const int q = at(qx, qy);
        const float rq = ratio[static_cast<size_t>(qy) * w + qx];
        const int mq = mean[static_cast<size_t>(qy) * w + qx];
        float k = 0.667f * r / (r + rq);
        if (q != c) {
            const float qc = static_cast<float>(q - c);
            const float W = (static_cast<float>(mq - c) / qc + 0.5f) * rq / r + (static_cast<float>(q - mc) / qc + 0.5f);
            if (W >= 0.01f)
                k = (r <= rq ? 1.0f : 1.4f) / W;
        }
        k = std::clamp(std::min(k, r), 0.01f, 1.0f);
        if (n < 4)
            kMiddle[n] = k;
        const float v = static_cast<float>(q - mc) * k + static_cast<float>(c);
        P16(t, 3 * x + nb.tx, 3 * y + nb.ty) = ClampU16(static_cast<int64_t>(v));
    }
    const float centre = (kMiddle[0] + kMiddle[1] + kMiddle[2] + kMiddle[3]) * 0.25f * static_cast<float>(c - mc) +
                         static_cast<float>(c);
    P16(t, 3 * x + 1, 3 * y + 1) = ClampU16(static_cast<int64_t>(centre));
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            uint16_t& v = P16(t, 3 * x + i, 3 * y + j);
            v = static_cast<uint16_t>(std::clamp<int>(v, lo, hi));
        }
}

namespace {

// Eight blocks side by side, x0 .. x0 + 7 of row y (2 <= x, y and x, y <= size - 3), each lane
// doing CX3Enlarge::InterpolateBlock's steps in the same order in single precision, so the same
// values, in vectors. s: the sharpened centres.
ZD_TARGET_CLONES void InterpolateEight(const uint16_t* s, int w, const float* ratio, const int32_t* mean,
                                       const uint16_t* codes, uint16_t* t, int x0, int y)
{
    typedef float F8 __attribute__((vector_size(32)));
    typedef int32_t I8 __attribute__((vector_size(32)));
    typedef uint16_t H8 __attribute__((vector_size(16)));
    constexpr int L = 8;
    const size_t tw = static_cast<size_t>(w) * 3;
    const uint16_t* sr = s + static_cast<size_t>(y) * w + x0;
    const float* rr = ratio + static_cast<size_t>(y) * w + x0;
    const int32_t* mr = mean + static_cast<size_t>(y) * w + x0;
    H8 h;
    I8 c, mc, q, mq, lo, hi;
    F8 r, rq;
    std::memcpy(&h, sr, sizeof h);
    c = __builtin_convertvector(h, I8);
    std::memcpy(&r, rr, sizeof r);
    std::memcpy(&mc, mr, sizeof mc);
    lo = hi = c; // the block's centre holds the pixel's sharpened value
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
            std::memcpy(&h, sr + static_cast<ptrdiff_t>(j) * w + i, sizeof h);
            q = __builtin_convertvector(h, I8);
            lo = q < lo ? q : lo;
            hi = q > hi ? q : hi;
        }
    // Corners the junction repair sets keep their values here (CornerFlags).
    int32_t keep[4][L];
    const uint16_t* up = codes + static_cast<size_t>(y - 1) * w + x0;
    const uint16_t* own = codes + static_cast<size_t>(y) * w + x0;
    for (int l = 0; l < L; ++l) {
        keep[0][l] = DiagonalVerdict(up[l - 1]) == 1 ? -1 : 0;
        keep[1][l] = DiagonalVerdict(up[l]) == 3 ? -1 : 0;
        keep[2][l] = DiagonalVerdict(own[l - 1]) == 3 ? -1 : 0;
        keep[3][l] = DiagonalVerdict(own[l]) == 1 ? -1 : 0;
    }
    struct N {
        int dx, dy, at, corner; // at: position in the block, row by row
    };
    static constexpr N kN[8] = {{0, -1, 1, -1}, {-1, 0, 3, -1}, {1, 0, 5, -1}, {0, 1, 7, -1},
                                {-1, -1, 0, 0}, {1, -1, 2, 1}, {-1, 1, 6, 2}, {1, 1, 8, 3}};
    I8 block[9];
    F8 middle[4];
    uint16_t* b0 = t + static_cast<size_t>(3 * y) * tw + 3 * static_cast<size_t>(x0);
    const F8 one = {1, 1, 1, 1, 1, 1, 1, 1};
    const F8 cf = __builtin_convertvector(c, F8);
    for (int n = 0; n < 8; ++n) {
        const N nb = kN[n];
        const ptrdiff_t o = static_cast<ptrdiff_t>(nb.dy) * w + nb.dx;
        std::memcpy(&h, sr + o, sizeof h);
        q = __builtin_convertvector(h, I8);
        std::memcpy(&rq, rr + o, sizeof rq);
        std::memcpy(&mq, mr + o, sizeof mq);
        F8 k = 0.667f * r / (r + rq);
        const I8 apart = q != c;
        const F8 qc = apart ? __builtin_convertvector(q - c, F8) : one;
        const F8 W = (__builtin_convertvector(mq - c, F8) / qc + 0.5f) * rq / r +
                     (__builtin_convertvector(q - mc, F8) / qc + 0.5f);
        const I8 use = apart & (W >= 0.01f);
        const F8 k2 = (r <= rq ? one : F8{1.4f, 1.4f, 1.4f, 1.4f, 1.4f, 1.4f, 1.4f, 1.4f}) / (use ? W : one);
        k = use ? k2 : k;
        k = r < k ? r : k;
        k = k < 0.01f ? F8{0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f} : (one < k ? one : k);
        if (n < 4)
            middle[n] = k;
        const F8 v = __builtin_convertvector(q - mc, F8) * k + cf;
        I8 made = __builtin_convertvector(v, I8);
        made = made < 0 ? I8{} : made;
        made = made > 65535 ? I8{65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535} : made;
        if (nb.corner >= 0) {
            int32_t prev[L];
            const uint16_t* old = b0 + static_cast<size_t>(nb.at / 3) * tw + nb.at % 3;
            for (int l = 0; l < L; ++l)
                prev[l] = old[3 * l];
            I8 pv, kp;
            std::memcpy(&pv, prev, sizeof pv);
            std::memcpy(&kp, keep[nb.corner], sizeof kp);
            made = kp ? pv : made;
        }
        block[nb.at] = made;
    }
    const F8 centre = (middle[0] + middle[1] + middle[2] + middle[3]) * 0.25f * __builtin_convertvector(c - mc, F8) + cf;
    I8 made = __builtin_convertvector(centre, I8);
    made = made < 0 ? I8{} : made;
    made = made > 65535 ? I8{65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535} : made;
    block[4] = made;
    for (int at = 0; at < 9; ++at) {
        I8 v = block[at];
        v = v < lo ? lo : v;
        v = v > hi ? hi : v;
        int32_t lanes[L];
        std::memcpy(lanes, &v, sizeof lanes);
        uint16_t* out = b0 + static_cast<size_t>(at / 3) * tw + at % 3;
        for (int l = 0; l < L; ++l)
            out[3 * l] = static_cast<uint16_t>(lanes[l]);
    }
}

} // namespace

namespace {

// The extremum ratios and means of the inner pixels of a row over the 3 x 3 sharpened centres
// around each (c0, c1, c2: the centres of the rows above, own and below; s0, s1, s2 the values
// before): the rows' least, greatest and sums first, then over three columns; the ratio as
// LocalExtremumRatio makes it, its quotient worked out in every lane and passed over where
// LocalExtremumRatio gives 0.01. scratch: 4 w values.
ZD_TARGET_CLONES void MeasureRow(const int32_t* __restrict c0, const int32_t* __restrict c1,
                                 const int32_t* __restrict c2, const uint16_t* __restrict s0,
                                 const uint16_t* __restrict s1, const uint16_t* __restrict s2, int w,
                                 int32_t* __restrict scratch, float* __restrict ratio, int32_t* __restrict mean)
{
    int32_t* __restrict lo = scratch;
    int32_t* __restrict hi = lo + w;
    int32_t* __restrict after = hi + w;
    int32_t* __restrict before = after + w;
    for (int x = 0; x < w; ++x) {
        lo[x] = std::min(std::min(c0[x], c1[x]), c2[x]);
        hi[x] = std::max(std::max(c0[x], c1[x]), c2[x]);
        after[x] = c0[x] + c1[x] + c2[x];
        before[x] = s0[x] + s1[x] + s2[x];
    }
    for (int x = 1; x <= w - 2; ++x) {
        const int32_t l = std::min(std::min(lo[x - 1], lo[x]), lo[x + 1]);
        const int32_t u = std::max(std::max(hi[x - 1], hi[x]), hi[x + 1]);
        const int32_t a = s1[x], b = (before[x - 1] + before[x] + before[x + 1]) / 9;
        const bool down = b < a;
        const float r = static_cast<float>(down ? u - a : a - l) / static_cast<float>(down ? u - b : b - l);
        const float kept = r < 0.01f ? 0.01f : (1.0f < r ? 1.0f : r);
        ratio[x] = b == u || b == l || u == l ? 0.01f : kept;
        mean[x] = (after[x - 1] + after[x] + after[x + 1]) / 9;
    }
}

} // namespace

int CX3Enlarge::InterpolateDirectional(Plane16& s, Plane16& t)
{
    const int w = s.width, h = s.height;
    std::vector<float>& ratio = m_ratio;
    std::vector<int32_t>& mean = m_mean;
    ratio.assign(static_cast<size_t>(w) * h, 0.01f);
    mean.assign(static_cast<size_t>(w) * h, 0);
    // The sharpened centres become the values the blocks interpolate from. They go into a plane
    // of their own, so that the extremum ratios (which read the values before) and the means
    // (which read those after) are made in one pass by rows.
    Plane16& c = m_centres;
    if (!AllocPlane16(c, w, h))
        return 0;
    auto centre = [&](int x, int y) { return static_cast<int>(P16(t, 3 * x + 1, 3 * y + 1)); };
    const bool measured = ParallelRows(h, int64_t(w) * 24, [&](int y0, int y1) {
        std::unique_ptr<int32_t[]> scratch(new (std::nothrow) int32_t[7 * static_cast<size_t>(w)]);
        if (!scratch)
            return false;
        int32_t* const rows = scratch.get(); // the centres of rows y - 1, y, y + 1
        for (int y = y0; y < y1; ++y) {
            for (int x = 0; x < w; ++x)
                P16(c, x, y) = static_cast<uint16_t>(centre(x, y));
            if (y < 1 || y > h - 2)
                continue;
            for (int j = 0; j < 3; ++j)
                for (int x = 0; x < w; ++x)
                    rows[static_cast<size_t>(j) * w + x] = centre(x, y - 1 + j);
            const size_t at = static_cast<size_t>(y) * w;
            MeasureRow(rows, rows + w, rows + 2 * w, s.data + at - w, s.data + at, s.data + at + w, w, rows + 3 * w,
                       ratio.data() + at, mean.data() + at);
        }
        return true;
    });
    if (!measured || !CopyRowsOf(c.data, s.data, h, static_cast<size_t>(w)))
        return 0;
    const bool blocks = ForRows(std::max(0, h - 4), int64_t(w) * 90, [&](int i0, int i1) {
        for (int y = 2 + i0; y < 2 + i1; ++y) {
            int x = 2;
            for (; x + 8 <= w - 2; x += 8)
                InterpolateEight(s.data, w, ratio.data(), mean.data(), m_codes.data, t.data, x, y);
            for (; x <= w - 3; ++x)
                InterpolateBlock(s, t, ratio, mean, x, y);
        }
    });
    if (!blocks)
        return 0;
    // Junctions where four blocks meet follow the 2 x 2 orientation. A junction reads and writes
    // only the 4 x 4 target pixels around its own four, which no other junction writes.
    return ForRows(std::max(0, h - 3), int64_t(w) * 4, [&](int i0, int i1) {
        for (int y = 1 + i0; y < 1 + i1; ++y)
            for (int x = 1; x <= w - 3; ++x) {
                const uint16_t code = Code(x, y);
                const int jx = 3 * x + 2, jy = 3 * y + 2;
                auto T = [&](int dx, int dy) -> uint16_t& { return P16(t, jx + dx, jy + dy); };
                auto avg = [&](int ax, int ay, int bx, int by) {
                    return static_cast<uint16_t>((T(ax, ay) + T(bx, by)) / 2);
                };
                const int verdict = DiagonalVerdict(code);
                switch (BlockOrientation(code)) {
                case 0:
                    T(0, 0) = avg(-1, 1, 1, -1);
                    T(1, 1) = avg(2, 0, 0, 2);
                    break;
                case 1:
                    T(1, 0) = avg(2, 1, 0, -1);
                    T(0, 1) = avg(-1, 0, 1, 2);
                    break;
                case 2:
                    if (verdict == 1) {
                        T(0, 0) = avg(1, 0, -1, 0);
                        T(1, 1) = avg(2, 1, 0, 1);
                    } else if (verdict == 3) {
                        T(1, 0) = avg(0, 0, 2, 0);
                        T(0, 1) = avg(-1, 1, 1, 1);
                    }
                    break;
                case 3:
                    if (verdict == 3) {
                        T(1, 0) = avg(1, 1, 1, -1);
                        T(0, 1) = avg(0, 0, 0, 2);
                    } else if (verdict == 1) {
                        T(0, 0) = avg(0, 1, 0, -1);
                        T(1, 1) = avg(1, 0, 1, 2);
                    }
                    break;
                }
            }
    }) ? 1 : 0;
}

namespace {

// L target pixels x .. x + L - 1 of a row of the refinement, directions d (0..15) by pixel and
// middle (the block's middle row or column) by pixel, in 32-bit vectors. The near samples b, c
// of a direction lie between two neighbours of the ring R, UR, U, UL, L, DL, D, DR
// (N0 .. N7): one is N_k + f (N_k+1 - N_k) / 4 with k = d / 4, f = d % 4 (the same floor as
// (w0 a + w1 b) >> 2, since 4 N_k is a multiple of 4), the other its point reflection. The far
// samples are the pixels of the 5 x 5 frame F0 = (2, 0), F1 = (2, -1), ... F15 = (2, 1) going
// round, at d / 2 for an even d (UR and UL in place of F2 and F6), halfway between d / 2 and the
// next for an odd one, and their reflections. Only the pairs {b, c} and {e, f} enter the result,
// so this gives the table's values. Inlined into each clone below, whatever target it is built for.
typedef int32_t RefineI8 __attribute__((vector_size(32)));
typedef uint16_t RefineH8 __attribute__((vector_size(16)));
typedef int32_t RefineI16 __attribute__((vector_size(64)));
typedef uint16_t RefineH16 __attribute__((vector_size(32)));

template <class IL, class HL>
inline __attribute__((always_inline)) void RefineLanes(const uint16_t* p, ptrdiff_t tw, const int32_t* dirs,
                                                       const int32_t* middle, uint16_t* out)
{
    constexpr int L = sizeof(IL) / sizeof(int32_t);
    auto at = [&](int dx, int dy, IL& v) {
        HL h;
        std::memcpy(&h, p + dy * tw + dx, sizeof h);
        v = __builtin_convertvector(h, IL);
    };
    IL d, mid, centre;
    std::memcpy(&d, dirs, sizeof d);
    std::memcpy(&mid, middle, sizeof mid);
    at(0, 0, centre);
    static constexpr int kNear[8][2] = {{1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    static constexpr int kFar[16][2] = {{2, 0},   {2, -1}, {2, -2}, {1, -2}, {0, -2}, {-1, -2}, {-2, -2}, {-2, -1},
                                        {-2, 0},  {-2, 1}, {-2, 2}, {-1, 2}, {0, 2},  {1, 2},   {2, 2},   {2, 1}};
    IL n[8], f[16];
    for (int i = 0; i < 8; ++i)
        at(kNear[i][0], kNear[i][1], n[i]);
    for (int i = 0; i < 16; ++i)
        at(kFar[i][0], kFar[i][1], f[i]);
    const IL k = d >> 2, frac = d & 3, j = d >> 1, odd = (d & 1) != 0;
    // One of four by k, and one of eight by j (results through references: a vector returned
    // from a helper would change the calling convention between the clones).
    auto four = [&](const IL& a, const IL& b, const IL& c, const IL& e, IL& out) {
        const IL low = (k & 1) != 0 ? b : a, high = (k & 1) != 0 ? e : c;
        out = (k & 2) != 0 ? high : low;
    };
    auto eight = [&](const IL* v, IL& out) {
        const IL b0 = (j & 1) != 0 ? v[1] : v[0], b1 = (j & 1) != 0 ? v[3] : v[2];
        const IL b2 = (j & 1) != 0 ? v[5] : v[4], b3 = (j & 1) != 0 ? v[7] : v[6];
        const IL c0 = (j & 2) != 0 ? b1 : b0, c1 = (j & 2) != 0 ? b3 : b2;
        out = (j & 4) != 0 ? c1 : c0;
    };
    IL a0, a1, r0, r1;
    four(n[0], n[1], n[2], n[3], a0);
    four(n[1], n[2], n[3], n[4], a1);
    four(n[4], n[5], n[6], n[7], r0);
    four(n[5], n[6], n[7], n[0], r1);
    const IL b = a0 + ((frac * (a1 - a0)) >> 2);
    const IL c = r0 + ((frac * (r1 - r0)) >> 2);
    IL evenUp[8], oddUp[8], evenDown[8], oddDown[8];
    for (int i = 0; i < 8; ++i) {
        evenUp[i] = f[i];
        evenDown[i] = f[i + 8];
        oddUp[i] = (f[i] + f[i + 1]) >> 1;
        oddDown[i] = (f[i + 8] + f[(i + 9) % 16]) >> 1;
    }
    evenUp[2] = n[1];   // UR
    evenUp[6] = n[3];   // UL
    evenDown[2] = n[5]; // DL
    evenDown[6] = n[7]; // DR
    IL eo, ee, go, ge;
    eight(oddUp, eo);
    eight(evenUp, ee);
    eight(oddDown, go);
    eight(evenDown, ge);
    const IL e = odd ? eo : ee, g = odd ? go : ge;
    const IL lo = b < c ? b : c, hi = b < c ? c : b;
    IL m = centre < lo ? lo : centre;
    m = m > hi ? hi : m;
    const IL plain = (b + 2 * m + c) >> 2;
    const IL wide = (g + 2 * m + e + b + c) / 6;
    const IL v = mid != 0 ? plain : wide;
    int32_t lanes[L];
    std::memcpy(lanes, &v, sizeof lanes);
    for (int i = 0; i < L; ++i)
        out[i] = static_cast<uint16_t>(lanes[i]);
}

ZD_TARGET_CLONES void RefineEight(const uint16_t* p, ptrdiff_t tw, const int32_t* dirs, const int32_t* middle,
                                  uint16_t* out)
{
    RefineLanes<RefineI8, RefineH8>(p, tw, dirs, middle, out);
}

// Sixteen pixels in 512-bit registers: half the steps a pixel of RefineEight's, integer steps
// only, so the same values. Called only where the processor has those registers (HasWideLanes):
// in 256-bit ones it would hold twice as many vectors as there are registers.
ZD_TARGET_CLONES_WIDE void RefineSixteen(const uint16_t* p, ptrdiff_t tw, const int32_t* dirs, const int32_t* middle,
                                         uint16_t* out)
{
    RefineLanes<RefineI16, RefineH16>(p, tw, dirs, middle, out);
}

bool HasWideLanes()
{
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !(defined(__clang__) && __clang_major__ < 16)
    static const bool wide = [] {
        __builtin_cpu_init(); // safe even before the static constructors that would run it
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512dq") &&
               __builtin_cpu_supports("avx512vl");
    }();
    return wide;
#else
    return false;
#endif
}

} // namespace

int CX3Enlarge::RefineAlongDirection(const Plane16& copy, Plane16& t)
{
    const int tw = t.width, th = t.height;
    // Each sample's taps as offsets in the copy and weights (0 for an absent tap), per direction.
    struct Flat {
        ptrdiff_t o[2];
        int w[2], shift;
    };
    Flat flat[16][4];
    for (int d = 0; d < 16; ++d)
        for (int k = 0; k < 4; ++k) {
            const RefSample& rs = kRefine[d][k];
            for (int i = 0; i < 2; ++i) {
                flat[d][k].o[i] = static_cast<ptrdiff_t>(rs.t[i].dy) * tw + rs.t[i].dx;
                flat[d][k].w[i] = rs.t[i].w;
            }
            flat[d][k].shift = rs.shift;
        }
    auto sample = [](const Flat& f, const uint16_t* p) { return (f.w[0] * p[f.o[0]] + f.w[1] * p[f.o[1]]) >> f.shift; };
    const bool wideLanes = HasWideLanes();
    return ForRows(std::max(0, th - 8), int64_t(tw) * 4, [&](int i0, int i1) {
        // By target column: the direction of its source pixel (the same for the three target
        // rows of a source row), and whether it is a block's middle column, or 1 throughout for
        // a block's middle row.
        std::vector<int32_t> dirs(static_cast<size_t>(tw)), middleColumn(static_cast<size_t>(tw)),
            everyColumn(static_cast<size_t>(tw), 1);
        for (int x = 0; x < tw; ++x)
            middleColumn[static_cast<size_t>(x)] = x % 3 == 1;
        int dirsOf = -1; // the source row dirs holds
        for (int y = 4 + i0; y < 4 + i1; ++y) {
            const uint16_t* codes = m_codes.data + static_cast<size_t>(y / 3) * m_width;
            if (dirsOf != y / 3) {
                for (int x = 0; x < tw; ++x)
                    dirs[static_cast<size_t>(x)] = DirectionIndex(codes[x / 3]);
                dirsOf = y / 3;
            }
            const bool middleRow = y % 3 == 1;
            const int32_t* middle = middleRow ? everyColumn.data() : middleColumn.data();
            const uint16_t* row = copy.data + static_cast<size_t>(y) * tw;
            uint16_t* out = t.data + static_cast<size_t>(y) * tw;
            // Sixteen or eight pixels at a time, the rest one by one.
            int x = 4;
            if (wideLanes)
                for (; x + 16 <= tw - 4; x += 16)
                    RefineSixteen(row + x, tw, dirs.data() + x, middle + x, out + x);
            for (; x + 8 <= tw - 4; x += 8)
                RefineEight(row + x, tw, dirs.data() + x, middle + x, out + x);
            for (int sx = x / 3, xm = x % 3; x < tw - 4; ++x) {
                const Flat* f = flat[DirectionIndex(codes[sx])];
                const uint16_t* p = row + x;
                const int b = sample(f[0], p), c = sample(f[1], p);
                const int m = std::clamp<int>(*p, std::min(b, c), std::max(b, c));
                int v;
                if (xm == 1 || middleRow)
                    v = (b + 2 * m + c) >> 2;
                else
                    v = (sample(f[3], p) + 2 * m + sample(f[2], p) + b + c) / 6;
                out[x] = static_cast<uint16_t>(v);
                if (++xm == 3) {
                    xm = 0;
                    ++sx;
                }
            }
        }
    }) ? 1 : 0;
}

int CX3Enlarge::EnlargeChannel(Plane16& s, Plane16& t)
{
    if (!Enlarge3xPlain(s, t))
        return 0;
    if (m_params.ridgeEnhance && !SharpenRidgeCentres(s, t))
        return 0;
    if (!InterpolateDirectional(s, t))
        return 0;
    // Refined into a plane of its own that takes the place of t: the frame the refinement does
    // not reach (four pixels wide) is copied over first.
    Plane16& u = m_refined;
    const int tw = t.width, th = t.height;
    if (!AllocPlane16(u, tw, th))
        return 0;
    const bool framed = ForRows(th, 8, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const uint16_t* from = t.data + static_cast<size_t>(y) * tw;
            uint16_t* to = u.data + static_cast<size_t>(y) * tw;
            if (y < 4 || y >= th - 4) {
                std::memcpy(to, from, static_cast<size_t>(tw) * 2);
                continue;
            }
            const int edge = std::min(4, tw);
            std::memcpy(to, from, static_cast<size_t>(edge) * 2);
            std::memcpy(to + tw - edge, from + tw - edge, static_cast<size_t>(edge) * 2);
        }
    });
    if (!framed || !RefineAlongDirection(t, u))
        return 0;
    // The refined plane takes the target's place; a caller's own plane gets a copy, as the
    // object's planes may lie in its block.
    if (&t != &m_targetPlane)
        return CopyPlane16(t, u);
    std::swap(t, u);
    return 1;
}

int CX3Enlarge::SmoothRidges(ImageBuffer16& img)
{
    OwnedImage16 copy;
    if (!CopyImageByRows(copy.img, img))
        return 0;
    return SmoothRidgesInto(copy.img, img);
}

int CX3Enlarge::SmoothRidgesInto(const ImageBuffer16& from, ImageBuffer16& to)
{
    if (!AllocImage16(to, from.width, from.height))
        return 0;
    const int w = m_width, h = m_height;
    const size_t rowValues = static_cast<size_t>(from.width) * 4;
    // Source rows: each writes its three target rows whole, its blocks with a ridge smoothed and
    // every other pixel as it was.
    return ForRows(h, int64_t(w) * 12, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            for (int j = 0; j < 3; ++j)
                std::memcpy(Row16(to, 3 * y + j), Row16(from, 3 * y + j), rowValues * 2);
            if (y < 1 || y > h - 2)
                continue;
            for (int x = 1; x <= w - 2; ++x) {
                const int z = RidgeWeight(Code(x, y));
                if (z < 1)
                    continue;
                for (int j = 0; j < 3; ++j)
                    for (int i = 0; i < 3; ++i) {
                        if (i == 1 && j == 1)
                            continue;
                        const int tx = 3 * x + i, ty = 3 * y + j;
                        uint16_t* out = Row16(to, ty) + static_cast<size_t>(tx) * 4;
                        for (int c = 0; c < 3; ++c) {
                            auto v = [&](int dx, int dy) {
                                return static_cast<int>(Row16(from, ty + dy)[static_cast<size_t>(tx + dx) * 4 + c]);
                            };
                            const int blurred = (4 * v(0, 0) + 2 * (v(-1, 0) + v(1, 0) + v(0, -1) + v(0, 1)) +
                                                 v(-1, -1) + v(1, -1) + v(-1, 1) + v(1, 1)) / 16;
                            out[c] = static_cast<uint16_t>((z * blurred + (15 - z) * v(0, 0)) / 15);
                        }
                    }
            }
        }
    }) ? 1 : 0;
}

namespace {

// The texture plane's steps over a row, each a loop of its own with parameters that do not
// overlap, so that they vectorise. Column extremes and sums of the 9 rows around the row:
inline void TextureColumns(const uint8_t* g, size_t stride, int w, uint8_t* __restrict mx, uint8_t* __restrict mn,
                           uint16_t* __restrict sum)
{
    for (int x = 0; x < w; ++x) {
        mx[x] = g[x];
        mn[x] = g[x];
        sum[x] = g[x];
    }
    for (int j = 1; j < 9; ++j) {
        const uint8_t* __restrict r = g + j * stride;
        for (int x = 0; x < w; ++x) {
            mx[x] = std::max(mx[x], r[x]);
            mn[x] = std::min(mn[x], r[x]);
            sum[x] = static_cast<uint16_t>(sum[x] + r[x]);
        }
    }
}

// ... the same along the row over each pixel's 9 columns, for the n pixels from the 5th on,
// and each pixel's threshold t = ((M + N) / 2 + s / 81) / 2:
inline void TextureWindows(const uint8_t* __restrict cmx, const uint8_t* __restrict cmn, const uint16_t* __restrict csum,
                           int n, uint8_t* __restrict M, uint8_t* __restrict N, uint8_t* __restrict t)
{
    for (int x = 0; x < n; ++x) {
        uint8_t a = cmx[x], b = cmn[x];
        uint16_t s = csum[x];
        for (int i = 1; i < 9; ++i) {
            a = std::max(a, cmx[x + i]);
            b = std::min(b, cmn[x + i]);
            s = static_cast<uint16_t>(s + csum[x + i]);
        }
        M[x] = a;
        N[x] = b;
        t[x] = static_cast<uint8_t>(((a + b) / 2 + s / 81) / 2);
    }
}

// ... how many of each pixel's 81 window values lie below and above its threshold:
inline void TextureCounts(const uint8_t* g, size_t stride, int n, const uint8_t* __restrict t, uint8_t* __restrict below,
                          uint8_t* __restrict above)
{
    for (int x = 0; x < n; ++x)
        below[x] = above[x] = 0;
    for (int j = 0; j < 9; ++j)
        for (int i = 0; i < 9; ++i) {
            const uint8_t* __restrict r = g + j * stride + i;
            for (int x = 0; x < n; ++x) {
                below[x] = static_cast<uint8_t>(below[x] + (r[x] < t[x]));
                above[x] = static_cast<uint8_t>(above[x] + (r[x] > t[x]));
            }
        }
}

inline void TextureValues(const uint8_t* __restrict M, const uint8_t* __restrict N, const uint8_t* __restrict below,
                          const uint8_t* __restrict above, int n, uint8_t* __restrict out)
{
    for (int x = 0; x < n; ++x) {
        const int a = below[x], b = above[x];
        const uint8_t v = static_cast<uint8_t>(((81 - b) * 255 / 81 + a * 255 / 81) / 2);
        out[x] = N[x] < M[x] ? v : out[x]; // a flat window keeps 128
    }
}

// One row y (4 <= y < h - 4) of the texture plane: over each pixel's 9 x 9 window the greatest
// M, least N and sum s; where N < M the share of values below and above the threshold.
ZD_TARGET_CLONES void TextureRow(const uint8_t* grey, int w, int y, uint8_t* scratch, uint8_t* out)
{
    const size_t stride = static_cast<size_t>(w);
    const uint8_t* top = grey + static_cast<size_t>(y - 4) * stride;
    const int n = w - 8;
    uint8_t* cmx = scratch;
    uint8_t* cmn = cmx + w;
    uint16_t* csum = reinterpret_cast<uint16_t*>(cmn + w); // 2 w bytes in: even
    uint8_t* M = reinterpret_cast<uint8_t*>(csum + w);
    uint8_t* N = M + w;
    uint8_t* t = N + w;
    uint8_t* below = t + w;
    uint8_t* above = below + w;
    TextureColumns(top, stride, w, cmx, cmn, csum);
    TextureWindows(cmx, cmn, csum, n, M, N, t);
    TextureCounts(top, stride, n, t, below, above);
    TextureValues(M, N, below, above, n, out + 4);
}

} // namespace

int BuildTexturePlane(const Plane8& grey, Plane8& tex)
{
    const int w = grey.width, h = grey.height;
    if (!AllocPlane8(tex, w, h))
        return 0;
    std::memset(tex.data, 128, static_cast<size_t>(w) * h);
    const bool built = w > 8 && ParallelRows(std::max(0, h - 8), int64_t(w) * 162, [&](int i0, int i1) {
        std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[10 * static_cast<size_t>(w) + 2]);
        if (!scratch)
            return false;
        for (int y = 4 + i0; y < 4 + i1; ++y)
            TextureRow(grey.data, w, y, scratch.get(), tex.data + static_cast<size_t>(y) * w);
        return true;
    });
    if (!built && w > 8)
        return 0;
    CGaussBlur blur;
    return blur.BlurPlane8(1.0, tex, tex);
}

int EnhanceTexture(const ImageBuffer16& src, ImageBuffer16& tgt)
{
    OwnedImage16 copy;
    return CopyImageByRows(copy.img, tgt) && EnhanceTextureInto(src, copy.img, tgt) ? 1 : 0;
}

namespace {

// One target row of the texture step over n values from the first inner block on: each value p
// pulled toward the greatest (towardMax) or least of itself and its four neighbours by
// (p u + pull v) / (u + v). The quotient in double is exact here: its numerator is below 2^25 and
// a truncated quotient a 456th or more from the next integer.
ZD_TARGET_CLONES void TextureValues16(const uint16_t* __restrict up, const uint16_t* __restrict mid,
                                      const uint16_t* __restrict down, const int32_t* __restrict u,
                                      const int32_t* __restrict v, const int32_t* __restrict towardMax, int n,
                                      uint16_t* __restrict out)
{
    for (int k = 0; k < n; ++k) {
        const int32_t p = mid[k], l = mid[k - 4], r = mid[k + 4], a = up[k], b = down[k];
        const int32_t most = std::max(std::max(std::max(p, l), std::max(a, r)), b);
        const int32_t least = std::min(std::min(std::min(p, l), std::min(a, r)), b);
        const int32_t pull = towardMax[k] ? most : least;
        const int32_t num = p * u[k] + pull * v[k];
        out[k] = static_cast<uint16_t>(static_cast<int32_t>(static_cast<double>(num) / static_cast<double>(u[k] + v[k])));
    }
}

} // namespace

int EnhanceTextureInto(const ImageBuffer16& src, const ImageBuffer16& from, ImageBuffer16& to)
{
    Plane8 grey{}, tex{};
    const bool ok = ConvertImage16ToGrey8(src, grey) && BuildTexturePlane(grey, tex);
    FreePlane8(grey);
    if (!ok) {
        FreePlane8(tex);
        return 0;
    }
    int T[256];
    for (int k = 0; k < 256; ++k)
        T[k] = static_cast<int>(200 * std::pow(k / 256.0, 1.5));
    const int w = src.width, h = src.height;
    if (w < 3) { // no inner block
        FreePlane8(tex);
        return 1;
    }
    // A source row's weights for every value of its three target rows (u = 1, v = 0 for alpha,
    // which stays), then each target row in one vector pass.
    const int n = 12 * (w - 2);
    const bool done = ParallelRows(std::max(0, h - 2), int64_t(w) * 27, [&](int i0, int i1) {
        std::unique_ptr<int32_t[]> weights(new (std::nothrow) int32_t[3 * static_cast<size_t>(n)]);
        if (!weights)
            return false;
        int32_t* u = weights.get();
        int32_t* v = u + n;
        int32_t* towardMax = v + n;
        for (int y = 1 + i0; y < 1 + i1; ++y) {
            for (int x = 1; x <= w - 2; ++x) {
                const int t = tex.data[static_cast<size_t>(y) * w + x];
                const int dist = 2 * std::abs(t - 128);
                int pu = 256 - dist, pv = T[std::min(dist, 255)]; // t = 0 would index past the table
                if (pu + pv <= 0)
                    pu = 1, pv = 0; // the value itself
                for (int k = 12 * (x - 1); k < 12 * x; ++k) {
                    const bool alpha = k % 4 == 3;
                    u[k] = alpha ? 1 : pu;
                    v[k] = alpha ? 0 : pv;
                    towardMax[k] = t <= 128 ? -1 : 0;
                }
            }
            for (int j = 0; j < 3; ++j) {
                const int ty = 3 * y + j;
                TextureValues16(Row16(from, ty - 1) + 12, Row16(from, ty) + 12, Row16(from, ty + 1) + 12, u, v,
                                towardMax, n, Row16(to, ty) + 12);
            }
        }
        return true;
    });
    FreePlane8(tex);
    return done ? 1 : 0;
}

IterAntiBlurParams TriplingDeblurParams(int deblurStrength)
{
    static const int32_t kKernel[25] = {0, 1, 2, 1, 0, 1, 4, 6, 4, 1, 2, 6, 9, 6, 2, 1, 4, 6, 4, 1, 0, 1, 2, 1, 0};
    IterAntiBlurParams p;
    p.weights = kKernel;
    p.width = p.height = 5;
    p.centreX = p.centreY = 2;
    p.divisor = 65;
    p.iterations = deblurStrength / 30;
    p.banded = 0;
    p.clampMode = 2;
    return p;
}

int CX3Enlarge::ReduceBlur(ImageBuffer16& img)
{
    const IterAntiBlurParams p = TriplingDeblurParams(m_params.deblurStrength);
    // In place: unbanded, the deblur is one band that reads each channel before writing it.
    CIterAntiBlur& deblur = m_deblur;
    deblur.SetParent(this, 0, 0);
    deblur.SetSource(&img);
    deblur.SetDestination(&img);
    deblur.SetParams(&p);
    return deblur.Run();
}

namespace {

// The grain's magnitudes: m (1..31) takes 1025 - 32 m entries, in increasing m.
struct GrainMagnitudes {
    uint8_t of[15903];
    GrainMagnitudes()
    {
        int at = 0;
        for (int m = 1; m <= 31; ++m)
            for (int i = 0; i < 1025 - 32 * m; ++i)
                of[at++] = static_cast<uint8_t>(m);
    }
};

typedef uint32_t GrainLanes __attribute__((vector_size(32)));

// The generator's step applied `steps` times, as one multiplier and increment.
void GrainJump(uint64_t steps, uint32_t& multiplier, uint32_t& increment)
{
    increment = AlgorithmRandStateAfter(0, steps);
    multiplier = AlgorithmRandStateAfter(1, steps) - increment;
}

// GrainRun's values from `state` on: eight pixels side by side, each lane's generator eight
// pixels (sixteen steps) ahead of the lane before it, so that the draws are the sequence's own
// without a chain of one multiplication after another. values: by magnitude and the second
// draw's low bit. Returns the state after the last draw.
ZD_TARGET_CLONES uint32_t GrainValues(uint32_t state, const uint8_t* __restrict magnitudes,
                                      const uint16_t* __restrict values, uint16_t* __restrict out, size_t n)
{
    constexpr int kLanes = 8;
    size_t i = 0;
    if (n >= kLanes) {
        uint32_t m2 = 0, c2 = 0, mL = 0, cL = 0;
        GrainJump(2, m2, c2);
        GrainJump(2 * kLanes, mL, cL);
        GrainLanes s;
        for (int j = 0; j < kLanes; ++j, state = state * m2 + c2)
            s[j] = state;
        for (; i + kLanes <= n; i += kLanes) {
            const GrainLanes f = s * kAlgorithmRandMultiplier + kAlgorithmRandIncrement;
            const GrainLanes g = f * kAlgorithmRandMultiplier + kAlgorithmRandIncrement;
            // The first draw (0..32767) modulo 15872: at most two subtractions.
            GrainLanes d = (f >> 16) & 0x7FFF;
            d -= reinterpret_cast<GrainLanes>(d >= 15872) & 15872;
            d -= reinterpret_cast<GrainLanes>(d >= 15872) & 15872;
            const GrainLanes bit = (g >> 16) & 1;
            for (int j = 0; j < kLanes; ++j)
                out[i + j] = values[2 * magnitudes[d[j]] + bit[j]];
            s = s * mL + cL;
        }
        state = s[0];
    }
    for (; i < n; ++i) {
        const int m = magnitudes[AlgorithmRandStep(state) % 15872];
        out[i] = values[2 * m + (AlgorithmRandStep(state) & 1)];
    }
    return state;
}

// n noise values around 0x8000, two draws of this thread's generator each: the first picks a
// magnitude, the second's low bit its sign.
void GrainRun(const GrainMagnitudes& table, int64_t amount, uint16_t* out, size_t n)
{
    uint16_t values[64];
    for (int64_t m = 0; m < 32; ++m) {
        const int64_t step = m * amount * 10 / 30;
        values[2 * m] = ClampU16(0x8000 - step);
        values[2 * m + 1] = ClampU16(0x8000 + step);
    }
    SeedAlgorithmRand(GrainValues(AlgorithmRandState(), table.of, values, out, n));
}

// The noise added to the luminance of a run of pixels, which go to Y/Cb/Cr and back as
// RgbToYCbCr16 and YCbCrToRgb16 take them; alpha stays.
ZD_TARGET_CLONES void AddToLuminance(uint16_t* __restrict px, const uint16_t* __restrict noise, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        int y, cb, cr, b, g, r;
        PixelToYCbCr<32768, 65535>(px[i * 4], px[i * 4 + 1], px[i * 4 + 2], y, cb, cr);
        y = std::clamp(y + noise[i] - 0x8000, 0, 65535);
        YCbCrToPixel<32768, 65535>(y, cb, cr, b, g, r);
        px[i * 4] = static_cast<uint16_t>(b);
        px[i * 4 + 1] = static_cast<uint16_t>(g);
        px[i * 4 + 2] = static_cast<uint16_t>(r);
    }
}

} // namespace

int CX3Enlarge::FillGrainPlane(Plane16& noise)
{
    static const GrainMagnitudes table;
    const size_t w = static_cast<size_t>(noise.width);
    // Two draws a pixel, in pixel order: each range of rows starts the calling thread's sequence
    // where those rows begin, and the calling thread goes on after the last pixel.
    const uint32_t first = AlgorithmRandState();
    const bool filled = ForRows(noise.height, int64_t(w) * 4, [&](int y0, int y1) {
        const uint32_t own = AlgorithmRandState();
        SeedAlgorithmRand(AlgorithmRandStateAfter(first, 2 * w * static_cast<uint64_t>(y0)));
        GrainRun(table, m_params.grainAmount, noise.data + y0 * w, (y1 - y0) * w);
        SeedAlgorithmRand(own);
    });
    SeedAlgorithmRand(AlgorithmRandStateAfter(first, 2 * w * static_cast<uint64_t>(noise.height)));
    return filled ? 1 : 0;
}

int CX3Enlarge::AddGrain(ImageBuffer16& img)
{
    static const GrainMagnitudes table;
    const size_t w = static_cast<size_t>(img.width);
    uint16_t* p = Pixels16(img);
    // As FillGrainPlane draws the noise, a row at a time beside the pixels it goes into: the
    // luminance made, the noise added and the pixel made again in one pass.
    const uint32_t first = AlgorithmRandState();
    const bool added = ParallelRows(img.height, int64_t(w) * 8, [&](int y0, int y1) {
        std::unique_ptr<uint16_t[]> noise(new (std::nothrow) uint16_t[w]);
        if (!noise)
            return false;
        const uint32_t own = AlgorithmRandState();
        SeedAlgorithmRand(AlgorithmRandStateAfter(first, 2 * w * static_cast<uint64_t>(y0)));
        for (int y = y0; y < y1; ++y) {
            GrainRun(table, m_params.grainAmount, noise.get(), w);
            AddToLuminance(p + y * w * 4, noise.get(), w);
        }
        SeedAlgorithmRand(own);
        return true;
    });
    SeedAlgorithmRand(AlgorithmRandStateAfter(first, 2 * w * static_cast<uint64_t>(img.height)));
    return added ? 1 : 0;
}

int CX3Enlarge::Enlarge(const ImageBuffer16& src, ImageBuffer16& dst)
{
    if (!src.data || &src == &dst)
        return 0;
    m_width = src.width;
    m_height = src.height;
    m_targetWidth = 3 * m_width;
    m_targetHeight = 3 * m_height;
    Plane16& sp = m_sourcePlane;
    Plane16& tp = m_targetPlane;
    // The two target-size planes (about 4 MB each for a print's band) in one block of large
    // pages; larger ones are picture blocks with large pages of their own.
    const size_t planeBytes = static_cast<size_t>(m_targetWidth) * static_cast<size_t>(m_targetHeight) * 2;
    auto sized = [&](const Plane16& p) { return p.data && p.width == m_targetWidth && p.height == m_targetHeight; };
    if (planeBytes >= (size_t(1) << 20) && planeBytes < (size_t(8) << 20) && !(sized(tp) && sized(m_refined))) {
        Plane16* both[] = {&tp, &m_refined};
        m_block.Carve(both, 2, m_targetWidth, m_targetHeight, 0);
    }
    if (!AllocImage16(dst, m_targetWidth, m_targetHeight) || !AllocPlane16(sp, m_width, m_height) ||
        !AllocPlane16(tp, m_targetWidth, m_targetHeight) || !ClassifyPixels(src))
        return 0;
    uint16_t* out = Pixels16(dst);
    const size_t tw = static_cast<size_t>(m_targetWidth);
    // Alpha the same everywhere (every photo) stays so through the plain tripling, whose values
    // are means of their neighbours: it goes in with the last colour channel, not enlarged.
    const uint16_t* in = Pixels16(src);
    const uint16_t alpha = in[3];
    bool flatAlpha = true;
    for (size_t i = 1, n = PixelCount(src); i < n && flatAlpha; ++i)
        flatAlpha = in[i * 4 + 3] == alpha;
    for (int c = 0; c < (flatAlpha ? 3 : 4); ++c) {
        if (!ExtractChannel16(sp, src, c))
            return 0;
        if (c < 3) {
            if (!EnlargeChannel(sp, tp))
                return 0;
        } else if (!Enlarge3xPlain(sp, tp)) {
            return 0;
        }
        const bool withAlpha = flatAlpha && c == 2;
        const bool stored = ForRows(m_targetHeight, int64_t(tw), [&](int y0, int y1) {
            if (withAlpha)
                for (size_t i = y0 * tw, end = y1 * tw; i < end; ++i) {
                    out[i * 4 + 2] = tp.data[i];
                    out[i * 4 + 3] = alpha;
                }
            else
                for (size_t i = y0 * tw, end = y1 * tw; i < end; ++i)
                    out[i * 4 + c] = tp.data[i];
        });
        if (!stored)
            return 0;
    }
    // The post-steps go from one picture into the other and the pictures change places: the
    // ridge smoothing writes every pixel of the other, and the texture step (which changes only
    // the colour of the inner blocks, as the ridge smoothing does) writes into the picture as it
    // was before the smoothing, so neither needs a copy first.
    ImageBuffer16& other = m_other;
    bool otherIsBefore = false; // other holds the picture before the ridge smoothing
    if (m_params.ridgeEnhance) {
        if (!SmoothRidgesInto(dst, other))
            return 0;
        std::swap(dst, other);
        otherIsBefore = true;
    }
    if (m_params.soften) {
        static const int32_t kSoft[9] = {1, 1, 1, 1, 4, 1, 1, 1, 1};
        ConvolutionKernel k{kSoft, 12, 3, 3, 1, 1};
        OwnedImage16 soft;
        if (!k.ApplyImage16(dst, soft.img) || !CopyImage16(dst, soft.img))
            return 0;
        otherIsBefore = false;
    }
    if (m_params.textureEnhance) {
        if (!otherIsBefore && !CopyImageByRows(other, dst))
            return 0;
        if (!EnhanceTextureInto(src, dst, other))
            return 0;
        std::swap(dst, other);
    }
    if (m_params.deblurStrength && !ReduceBlur(dst))
        return 0;
    if (m_params.grainAmount && !AddGrain(dst))
        return 0;
    return 1;
}
