// Iterative deconvolution of a known blur per Y/Cb/Cr channel, and the dialog's tiled run.
#include "algorithms/IterAntiBlur.h"

#include "algorithms/GaussBlur.h"
#include "algorithms/PixelAccess.h"
#include "algorithms/TargetClones.h"
#include "imaging/ColourTables.h"
#include "imaging/ConvolutionKernel.h"
#include "algorithms/AlgorithmThread.h"
#include "imaging/RowRanges.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#define ZD_SATURATING_RUNS 1
#endif

namespace {

inline size_t Count(const Plane16& p)
{
    return static_cast<size_t>(p.width) * p.height;
}

// The record's kernel over weights, or (flipped) its 180-degree turn, which carries a residual
// back through the blur.
ConvolutionKernel Kernel(const std::vector<int32_t>& weights, const IterAntiBlurParams& p, bool flipped)
{
    return flipped ? ConvolutionKernel{weights.data(), p.divisor, p.width, p.height, p.width - 1 - p.centreX,
                                       p.height - 1 - p.centreY}
                   : ConvolutionKernel{weights.data(), p.divisor, p.width, p.height, p.centreX, p.centreY};
}

// The plane convolution of ConvolutionKernel::ApplyPlane16 with the same bytes, faster for the
// deblur's many rounds. Integer sums are exact, so their order does not change them: each
// distinct row of the kernel is run along every source row once (its taps of equal weight added
// first and multiplied once), and an output row adds the kernel height's row sums. Source rows
// are read padded by repeating their end pixels, so no pixel needs a clamped position. Kernels
// whose sums could leave 32 bits go to ApplyPlane16. ApplyRows hands each finished output row to
// the next step while it is in cache, instead of writing a plane for that step to read again.
class PlaneConvolver {
public:
    explicit PlaneConvolver(const ConvolutionKernel& k) : m_k(k)
    {
        if (!k.IsUsable())
            return;
        int64_t absSum = 0;
        m_rowOf.assign(static_cast<size_t>(k.height), -1);
        for (int ky = 0; ky < k.height; ++ky) {
            const int32_t* row = k.weights + static_cast<size_t>(ky) * k.width;
            RowSum sum;
            for (int kx = 0; kx < k.width; ++kx) {
                const int32_t w = row[kx];
                if (w == 0)
                    continue;
                absSum += std::abs(static_cast<int64_t>(w));
                auto g = std::find_if(sum.groups.begin(), sum.groups.end(), [w](const Group& e) { return e.w == w; });
                if (g == sum.groups.end())
                    g = sum.groups.insert(sum.groups.end(), Group{w, {}});
                g->dx.push_back(kx);
            }
            if (sum.groups.empty())
                continue;
            for (int r = 0; r < ky; ++r)
                if (m_rowOf[r] >= 0 && std::equal(row, row + k.width, k.weights + static_cast<size_t>(r) * k.width))
                    m_rowOf[ky] = m_rowOf[r];
            if (m_rowOf[ky] < 0) {
                m_rowOf[ky] = static_cast<int>(m_rows.size());
                m_rows.push_back(std::move(sum));
                m_rowWeights.push_back(row);
            }
        }
        m_fast = !m_rows.empty() && absSum * 65535 < std::numeric_limits<int32_t>::max();
        m_floatQuotient = k.divisor > 0 && absSum * 65535 + k.divisor < (int64_t{1} << 24);
        // Five taps wide with every distinct row the same both ways (the tripling's deblur): a
        // row's sum is wa (p0 + p4) + wb (p1 + p3) + wc p2, the pair sums shared by all rows.
        m_symmetricFive = k.width == 5 && m_rows.size() <= 3;
        for (size_t d = 0; m_symmetricFive && d < m_rowWeights.size(); ++d) {
            const int32_t* row = m_rowWeights[d];
            m_symmetricFive = row[0] == row[4] && row[1] == row[3];
            m_five.insert(m_five.end(), {row[0], row[1], row[2]});
        }
        // A 5 x 5 kernel centred and the same turned both ways (the tripling's deblur, its own
        // turn too) goes down the columns first: the sums of rows 0 and 4, of 1 and 3, and row 2
        // weighed by each distinct column, then five of those per output pixel. No sums kept
        // from row to row, so a range of rows starts without warming up.
        const int32_t* kw = k.weights;
        m_twoWay = m_fast && m_floatQuotient && k.width == 5 && k.height == 5 && k.centreX == 2 && k.centreY == 2;
        for (int ky = 0; m_twoWay && ky < 5; ++ky) {
            const int32_t* row = kw + 5 * ky;
            const int32_t* mirror = kw + 5 * (4 - ky);
            m_twoWay = row[0] == row[4] && row[1] == row[3] && std::equal(row, row + 5, mirror);
        }
        if (m_twoWay) {
            // m_nine: the weights of A = rows 0 + 4, B = rows 1 + 3, C = row 2 for columns 0, 1, 2.
            for (int kx = 0; kx < 3; ++kx)
                for (int ky = 0; ky < 3; ++ky)
                    m_nine[3 * kx + ky] = kw[5 * ky + kx];
            static const int32_t kTripling[9] = {0, 1, 2, 1, 4, 6, 2, 6, 9};
            m_tripling = std::equal(m_nine, m_nine + 9, kTripling);
        }
    }

    int Apply(const Plane16& src, Plane16& dst) const
    {
        if (!m_fast || &src == &dst)
            return m_k.ApplyPlane16(src, dst);
        if (!dst.data || dst.width != src.width || dst.height != src.height)
            return 0;
        return Run(src, &dst, [](int, const uint16_t*) {});
    }

    // finish(y, row): output row y of the convolution, from a scratch row the next call reuses.
    template <class Finish>
    int ApplyRows(const Plane16& src, Finish&& finish) const
    {
        if (m_fast)
            return Run(src, nullptr, finish);
        Plane16 whole{};
        bool ok = AllocPlane16(whole, src.width, src.height) && m_k.ApplyPlane16(src, whole) &&
                  RunRowRanges(src.height, src.width, [&](int y0, int y1) {
                      for (int y = y0; y < y1; ++y)
                          finish(y, whole.data + static_cast<size_t>(y) * src.width);
                      return true;
                  });
        FreePlane16(whole);
        return ok ? 1 : 0;
    }

private:
    struct Group {
        int32_t w;
        std::vector<int> dx;
    };
    struct RowSum {
        std::vector<Group> groups;
    };

    // Output rows into `direct`, or each through `finish` from a scratch row.
    template <class Finish>
    int Run(const Plane16& src, Plane16* direct, Finish&& finish) const
    {
        if (!src.data)
            return 0;
        if (m_twoWay)
            return RunTwoWay(src, direct, finish);
        const int w = src.width, h = src.height, kw = m_k.width, kh = m_k.height;
        if (w <= 0 || h <= 0)
            return 1;
        int64_t taps = kh;
        for (const RowSum& r : m_rows)
            for (const Group& g : r.groups)
                taps += static_cast<int64_t>(g.dx.size()) + 1;
        const size_t pw = static_cast<size_t>(w) + 2 * (kw - 1);
        const ConvolutionKernel& k = m_k;
        const int rows = static_cast<int>(m_rows.size());
        const bool ok = RunRowRanges(h, static_cast<int64_t>(w) * taps, [&](int y0, int y1) {
            // Per range: one padded source row, one output row, and for each distinct kernel row
            // the sums of the kh source rows last used, kept by source row (rows an output row
            // needs are consecutive, so they never share a slot).
            std::unique_ptr<int32_t[]> sums(new (std::nothrow) int32_t[static_cast<size_t>(rows) * kh * w + w]);
            std::unique_ptr<uint16_t[]> padded(new (std::nothrow) uint16_t[pw + static_cast<size_t>(w)]);
            if (!sums || !padded)
                return false;
            uint16_t* scratch = padded.get() + pw;
            std::vector<int> tag(static_cast<size_t>(rows) * kh, -1);
            int32_t* acc = sums.get() + static_cast<size_t>(rows) * kh * w;
            std::vector<const int32_t*> add(static_cast<size_t>(kh));
            std::vector<int32_t*> fresh(static_cast<size_t>(rows));
            for (int y = y0; y < y1; ++y) {
                int n = 0;
                for (int ky = 0; ky < kh; ++ky) {
                    const int r = m_rowOf[ky];
                    if (r < 0)
                        continue;
                    const int sy = std::clamp(y - k.centreY + ky, 0, h - 1);
                    const size_t slot = static_cast<size_t>(r) * kh + sy % kh;
                    if (tag[slot] != sy) {
                        const uint16_t* in = src.data + static_cast<size_t>(sy) * w;
                        uint16_t* p = padded.get();
                        std::fill(p, p + kw - 1, in[0]);
                        std::memcpy(p + kw - 1, in, static_cast<size_t>(w) * 2);
                        std::fill(p + kw - 1 + w, p + pw, in[w - 1]);
                        const uint16_t* from = p + (kw - 1) - k.centreX;
                        // Every distinct row of this source row at once: each is needed by
                        // some output row of the range.
                        for (int d = 0; d < rows; ++d) {
                            const size_t own = static_cast<size_t>(d) * kh + sy % kh;
                            fresh[d] = sums.get() + own * w;
                            tag[own] = sy;
                        }
                        if (m_symmetricFive)
                            SymmetricFive(from, w, rows, fresh.data());
                        else
                            for (int d = 0; d < rows; ++d)
                                RowSumOf(m_rows[d], from, w, fresh[d]);
                    }
                    add[n++] = sums.get() + slot * w;
                }
                uint16_t* out = direct ? direct->data + static_cast<size_t>(y) * w : scratch;
                if (m_floatQuotient && n <= 8) {
                    SumQuotients(out, add.data(), n, w, k.divisor);
                } else {
                    AddRows(acc, add.data(), n, w);
                    if (m_floatQuotient)
                        FloatQuotients(out, acc, w, k.divisor);
                    else
                        DoubleQuotients(out, acc, w, k.divisor);
                }
                if (!direct)
                    finish(y, static_cast<const uint16_t*>(scratch));
            }
            return true;
        });
        return ok ? 1 : 0;
    }

    // The columns-first path of a kernel the same turned both ways: each output row from its
    // five source rows (clamped at the top and bottom), in pieces of columns that stay in the
    // nearest cache; the column sums of a piece take two columns more on each side, repeated
    // from the row's end where it has none.
    template <class Finish>
    int RunTwoWay(const Plane16& src, Plane16* direct, Finish&& finish) const
    {
        const int w = src.width, h = src.height;
        if (w <= 0 || h <= 0)
            return 1;
        const bool ok = RunRowRanges(h, static_cast<int64_t>(w) * 6, [&](int y0, int y1) {
            // Per helper thread, kept from call to call: three pieces of column sums and a row.
            thread_local std::vector<int32_t> columns;
            thread_local std::vector<uint16_t> row;
            columns.resize(kTwoWayColumns);
            if (!direct)
                row.resize(static_cast<size_t>(w));
            for (int y = y0; y < y1; ++y) {
                uint16_t* out = direct ? direct->data + static_cast<size_t>(y) * w : row.data();
                TwoWayRow(src, y, columns.data(), out);
                if (!direct)
                    finish(y, static_cast<const uint16_t*>(out));
            }
            return true;
        });
        return ok ? 1 : 0;
    }

public:
    static constexpr int kPiece = 1024;
    static constexpr size_t kTwoWayColumns = 3 * static_cast<size_t>(kPiece + 4);

    // A 5 x 5 kernel the same turned both ways goes by TwoWayRow.
    bool TwoWay() const { return m_twoWay; }

    // Output row y of src's convolution (by the columns-first path) into out, from its five source
    // rows clamped at the top and bottom.
    void TwoWayRow(const Plane16& src, int y, int32_t* columns, uint16_t* out) const
    {
        const int w = src.width, h = src.height;
        const uint16_t* r[5];
        for (int j = 0; j < 5; ++j)
            r[j] = src.data + static_cast<size_t>(std::clamp(y - 2 + j, 0, h - 1)) * w;
        TwoWayRow(r, w, columns, out);
    }
    // An output row from its five source rows r of width w, in pieces of columns that stay in the
    // nearest cache; the column sums of a piece (kTwoWayColumns of scratch) take two columns more
    // on each side, repeated from the row's end where it has none.
    void TwoWayRow(const uint16_t* const* r, int w, int32_t* columns, uint16_t* out) const
    {
        int32_t* P = columns;
        int32_t* Q = P + kPiece + 4;
        int32_t* S = Q + kPiece + 4;
        for (int x0 = 0; x0 < w; x0 += kPiece) {
            const int n = std::min(kPiece, w - x0);
            // Column sums for x0 - 2 .. x0 + n + 1 at P[0 .. n + 3].
            const int lo = std::max(0, x0 - 2), hi = std::min(w, x0 + n + 2);
            const int first = lo - (x0 - 2), last = hi - (x0 - 2);
            if (m_tripling)
                TwoWayColumns<true>(r[0] + lo, r[1] + lo, r[2] + lo, r[3] + lo, r[4] + lo, hi - lo, m_nine, P + first,
                                    Q + first, S + first);
            else
                TwoWayColumns<false>(r[0] + lo, r[1] + lo, r[2] + lo, r[3] + lo, r[4] + lo, hi - lo, m_nine, P + first,
                                     Q + first, S + first);
            for (int j = 0; j < first; ++j)
                P[j] = P[first], Q[j] = Q[first], S[j] = S[first];
            for (int j = last; j < n + 4; ++j)
                P[j] = P[last - 1], Q[j] = Q[last - 1], S[j] = S[last - 1];
            if (m_tripling && m_k.divisor == 65)
                TwoWayQuotients<true>(P, Q, S, n, 65, out + x0);
            else
                TwoWayQuotients<false>(P, Q, S, n, m_k.divisor, out + x0);
        }
    }

private:
    void SymmetricFive(const uint16_t* p, int w, int rows, int32_t* const* out) const
    {
        switch (rows) {
        case 1: SymmetricFiveOf<1>(p, w, m_five.data(), out[0], nullptr, nullptr); break;
        case 2: SymmetricFiveOf<2>(p, w, m_five.data(), out[0], out[1], nullptr); break;
        default: SymmetricFiveOf<3>(p, w, m_five.data(), out[0], out[1], out[2]); break;
        }
    }

    // out[x] = the row's weights over p[x + kx].
    static void RowSumOf(const RowSum& r, const uint16_t* p, int w, int32_t* __restrict out)
    {
        bool first = true;
        for (const Group& g : r.groups) {
            const int32_t wt = g.w;
            const size_t n = g.dx.size();
            const uint16_t* a = p + g.dx[0];
            if (n == 1)
                MulAdd1(out, a, w, wt, first);
            else if (n == 2)
                MulAdd2(out, a, p + g.dx[1], w, wt, first);
            else {
                MulAdd2(out, a, p + g.dx[1], w, wt, first);
                for (size_t t = 2; t < n; ++t)
                    MulAdd1(out, p + g.dx[t], w, wt, false);
            }
            first = false;
        }
    }

    ConvolutionKernel m_k;
    std::vector<RowSum> m_rows;              // the distinct non-zero kernel rows
    std::vector<const int32_t*> m_rowWeights; // their weights
    std::vector<int> m_rowOf;                // kernel row -> distinct row, or -1 for a row of zeros
    std::vector<int32_t> m_five;             // with m_symmetricFive: wa, wb, wc of each distinct row
    bool m_fast = false;
    bool m_floatQuotient = false;
    bool m_symmetricFive = false;
    bool m_twoWay = false;   // 5 x 5, the same turned both ways: columns first
    bool m_tripling = false; // ... with the tripling's weights, known to the compiler
    int32_t m_nine[9] = {};  // with m_twoWay: column kx's weights of A, B, C at 3 kx .. 3 kx + 2

public:
    // Column sums of n columns: with A = rows 0 + 4, B = rows 1 + 3, C = row 2, P the weights of
    // column 0 (and 4) over them, Q of column 1 (and 3), S of column 2.
    template <bool Tripling>
    ZD_TARGET_CLONES_WIDE static void TwoWayColumns(const uint16_t* __restrict r0, const uint16_t* __restrict r1,
                                                        const uint16_t* __restrict r2, const uint16_t* __restrict r3,
                                                        const uint16_t* __restrict r4, int n, const int32_t* nine,
                                                        int32_t* __restrict P, int32_t* __restrict Q,
                                                        int32_t* __restrict S)
    {
        int32_t wt[9];
        for (int i = 0; i < 9; ++i)
            wt[i] = nine[i];
        for (int i = 0; i < n; ++i) {
            const int32_t A = r0[i] + r4[i], B = r1[i] + r3[i], C = r2[i];
            if constexpr (Tripling) {
                P[i] = B + 2 * C;
                Q[i] = A + 4 * B + 6 * C;
                S[i] = 2 * A + 6 * B + 9 * C;
            } else {
                P[i] = wt[0] * A + wt[1] * B + wt[2] * C;
                Q[i] = wt[3] * A + wt[4] * B + wt[5] * C;
                S[i] = wt[6] * A + wt[7] * B + wt[8] * C;
            }
        }
    }
    // Output pixel i from the column sums around it, by FloatQuotients' steps. Exact: the
    // tripling's kernel over 65, whose sums (0 .. 65 x 65535) all truncate right from the product
    // by the reciprocal and lie in range, so that the quotient needs no correction.
    template <bool Exact>
    ZD_TARGET_CLONES_WIDE static void TwoWayQuotients(const int32_t* __restrict P, const int32_t* __restrict Q,
                                                      const int32_t* __restrict S, int n, int32_t divisor,
                                                      uint16_t* __restrict out)
    {
        const float inv = 1.0f / static_cast<float>(divisor);
        for (int i = 0; i < n; ++i) {
            const int32_t a = P[i] + P[i + 4] + Q[i + 1] + Q[i + 3] + S[i + 2];
            int32_t q = static_cast<int32_t>(static_cast<float>(a) * inv);
            if constexpr (!Exact) {
                q -= q * divisor > a ? 1 : 0;
                q += (q + 1) * divisor <= a ? 1 : 0;
                q = std::min(std::max(q, 0), 65535);
            }
            out[i] = static_cast<uint16_t>(q);
        }
    }
    // Up to three rows' sums; the outputs as parameters of their own, so that the compiler
    // knows they never overlap the source row.
    template <int R>
    ZD_TARGET_CLONES_TEMPLATE static void SymmetricFiveOf(const uint16_t* __restrict p, int w, const int32_t* weights,
                                                          int32_t* __restrict o0, int32_t* __restrict o1,
                                                          int32_t* __restrict o2)
    {
        const int32_t a0 = weights[0], b0 = weights[1], c0 = weights[2];
        const int32_t a1 = R > 1 ? weights[3] : 0, b1 = R > 1 ? weights[4] : 0, c1 = R > 1 ? weights[5] : 0;
        const int32_t a2 = R > 2 ? weights[6] : 0, b2 = R > 2 ? weights[7] : 0, c2 = R > 2 ? weights[8] : 0;
        for (int i = 0; i < w; ++i) {
            const int32_t a = p[i] + p[i + 4], b = p[i + 1] + p[i + 3], c = p[i + 2];
            o0[i] = a0 * a + b0 * b + c0 * c;
            if constexpr (R > 1)
                o1[i] = a1 * a + b1 * b + c1 * c;
            if constexpr (R > 2)
                o2[i] = a2 * a + b2 * b + c2 * c;
        }
    }
    ZD_TARGET_CLONES static void MulAdd1(int32_t* __restrict out, const uint16_t* __restrict a, int w, int32_t wt,
                                         bool first)
    {
        if (first)
            for (int i = 0; i < w; ++i)
                out[i] = wt * a[i];
        else
            for (int i = 0; i < w; ++i)
                out[i] += wt * a[i];
    }
    ZD_TARGET_CLONES static void MulAdd2(int32_t* __restrict out, const uint16_t* __restrict a,
                                         const uint16_t* __restrict b, int w, int32_t wt, bool first)
    {
        if (first)
            for (int i = 0; i < w; ++i)
                out[i] = wt * (a[i] + b[i]);
        else
            for (int i = 0; i < w; ++i)
                out[i] += wt * (a[i] + b[i]);
    }
    ZD_TARGET_CLONES static void AddRows(int32_t* __restrict acc, const int32_t* const* rows, int n, int w)
    {
        if (n == 1) {
            std::memcpy(acc, rows[0], static_cast<size_t>(w) * 4);
            return;
        }
        const int32_t* __restrict r0 = rows[0];
        const int32_t* __restrict r1 = rows[1];
        for (int i = 0; i < w; ++i)
            acc[i] = r0[i] + r1[i];
        for (int r = 2; r < n; ++r) {
            const int32_t* __restrict s = rows[r];
            for (int i = 0; i < w; ++i)
                acc[i] += s[i];
        }
    }
    // Sums and products under 2^24 are exact in floats: a quotient from the reciprocal, off by
    // at most one, is put right by comparing products (exact in integers too). Below zero
    // everything ends at 0, as the truncated quotient does.
    ZD_TARGET_CLONES static void FloatQuotients(uint16_t* __restrict out, const int32_t* __restrict acc, int w,
                                                int32_t divisor)
    {
        const float inv = 1.0f / static_cast<float>(divisor);
        for (int i = 0; i < w; ++i) {
            const int32_t a = acc[i];
            int32_t q = static_cast<int32_t>(static_cast<float>(a) * inv);
            q -= q * divisor > a ? 1 : 0;
            q += (q + 1) * divisor <= a ? 1 : 0;
            out[i] = static_cast<uint16_t>(std::min(std::max(q, 0), 65535));
        }
    }
    // FloatQuotients of the sums of n rows (1 to 8), the sums kept in registers.
    template <int N>
    ZD_TARGET_CLONES_TEMPLATE static void SumQuotientsOf(uint16_t* __restrict out, const int32_t* const* rows, int w,
                                                         int32_t divisor)
    {
        const int32_t* r[N];
        for (int k = 0; k < N; ++k)
            r[k] = rows[k];
        const float inv = 1.0f / static_cast<float>(divisor);
        for (int i = 0; i < w; ++i) {
            int32_t a = r[0][i];
            for (int k = 1; k < N; ++k)
                a += r[k][i];
            int32_t q = static_cast<int32_t>(static_cast<float>(a) * inv);
            q -= q * divisor > a ? 1 : 0;
            q += (q + 1) * divisor <= a ? 1 : 0;
            out[i] = static_cast<uint16_t>(std::min(std::max(q, 0), 65535));
        }
    }
    static void SumQuotients(uint16_t* out, const int32_t* const* rows, int n, int w, int32_t divisor)
    {
        switch (n) {
        case 1: SumQuotientsOf<1>(out, rows, w, divisor); break;
        case 2: SumQuotientsOf<2>(out, rows, w, divisor); break;
        case 3: SumQuotientsOf<3>(out, rows, w, divisor); break;
        case 4: SumQuotientsOf<4>(out, rows, w, divisor); break;
        case 5: SumQuotientsOf<5>(out, rows, w, divisor); break;
        case 6: SumQuotientsOf<6>(out, rows, w, divisor); break;
        case 7: SumQuotientsOf<7>(out, rows, w, divisor); break;
        default: SumQuotientsOf<8>(out, rows, w, divisor); break;
        }
    }
    // The correctly rounded double quotient truncates as the integer division does.
    ZD_TARGET_CLONES static void DoubleQuotients(uint16_t* __restrict out, const int32_t* __restrict acc, int w,
                                                 int divisor)
    {
        const double d = divisor;
        for (int i = 0; i < w; ++i) {
            const int32_t v = static_cast<int32_t>(static_cast<double>(acc[i]) / d);
            out[i] = static_cast<uint16_t>(std::clamp(v, 0, 65535));
        }
    }
};

// The three runs of the deblur's rounds below keep to 16-bit lanes with saturating steps, twice
// the values a step of the 32-bit loops GCC makes of them: to + v - 32768 held in 0..65535 is to
// raised by v's part above 32768 and lowered by its part below, each saturating; a - b + 32768
// held in 0..65535 is the signed saturating difference of a - 32768 and b - 32768, moved up by
// 32768 (the top bit flipped). SSE2 is in every x86-64; AVX2 where the processor has it.
#ifdef ZD_SATURATING_RUNS
inline __m128i CentredSum(__m128i to, __m128i v)
{
    const __m128i half = _mm_set1_epi16(static_cast<short>(0x8000));
    return _mm_subs_epu16(_mm_adds_epu16(to, _mm_subs_epu16(v, half)), _mm_subs_epu16(half, v));
}
inline __m128i CentredDifference(__m128i a, __m128i b)
{
    const __m128i top = _mm_set1_epi16(static_cast<short>(0x8000));
    return _mm_xor_si128(_mm_subs_epi16(_mm_xor_si128(a, top), _mm_xor_si128(b, top)), top);
}
__attribute__((target("avx2"))) inline __m256i CentredSum(__m256i to, __m256i v)
{
    const __m256i half = _mm256_set1_epi16(static_cast<short>(0x8000));
    return _mm256_subs_epu16(_mm256_adds_epu16(to, _mm256_subs_epu16(v, half)), _mm256_subs_epu16(half, v));
}
__attribute__((target("avx2"))) inline __m256i CentredDifference(__m256i a, __m256i b)
{
    const __m256i top = _mm256_set1_epi16(static_cast<short>(0x8000));
    return _mm256_xor_si256(_mm256_subs_epi16(_mm256_xor_si256(a, top), _mm256_xor_si256(b, top)), top);
}
bool HasAvx2()
{
    __builtin_cpu_init(); // this runs among the static constructors
    return __builtin_cpu_supports("avx2");
}
const bool kHasAvx2 = HasAvx2();

__attribute__((target("avx2"))) size_t AddCentredAvx2(uint16_t* to, const uint16_t* from, const uint16_t* v, size_t n)
{
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), CentredSum(t, c));
    }
    return i;
}
__attribute__((target("avx2"))) size_t DifferenceAvx2(uint16_t* out, const uint16_t* a, const uint16_t* b, size_t n)
{
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), CentredDifference(x, y));
    }
    return i;
}
// x + v - 32768 held within the bounds' limits (lower = lo x 256, upper = hi x 256 + 255): the
// sum saturated to 0..65535 first changes nothing, as both limits lie in that range.
__attribute__((target("avx2"))) size_t CorrectFullAvx2(uint16_t* x, const uint16_t* from, const uint16_t* v,
                                                       const uint16_t* bounds, size_t n)
{
    const __m256i low = _mm256_set1_epi16(0xFF);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bounds + i));
        const __m256i upper = _mm256_or_si256(b, low), lower = _mm256_slli_epi16(b, 8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + i),
                            _mm256_max_epu16(lower, _mm256_min_epu16(upper, CentredSum(t, c))));
    }
    return i;
}
#endif

// to = from + v - 32768 held in 0..65535; to may be from itself.
void AddCentredRun(uint16_t* to, const uint16_t* from, const uint16_t* __restrict v, size_t n)
{
    size_t i = 0;
#ifdef ZD_SATURATING_RUNS
    if (kHasAvx2)
        i = AddCentredAvx2(to, from, v, n);
    for (; i + 8 <= n; i += 8) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), CentredSum(t, c));
    }
#endif
    for (; i < n; ++i)
        to[i] = static_cast<uint16_t>(std::min(std::max(int32_t{from[i]} + v[i] - 32768, 0), 65535));
}

void AddCentredRun(uint16_t* to, const uint16_t* __restrict v, size_t n)
{
    AddCentredRun(to, to, v, n);
}

void DifferenceRun(uint16_t* __restrict out, const uint16_t* __restrict a, const uint16_t* __restrict b, size_t n)
{
    size_t i = 0;
#ifdef ZD_SATURATING_RUNS
    if (kHasAvx2)
        i = DifferenceAvx2(out, a, b, n);
    for (; i + 8 <= n; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), CentredDifference(x, y));
    }
#endif
    for (; i < n; ++i)
        out[i] = static_cast<uint16_t>(std::min(std::max(int32_t{a[i]} - b[i] + 32768, 0), 65535));
}

// x = from + v - 32768 within the limits of its bounds' bytes; x may be from itself.
ZD_TARGET_CLONES void CorrectRun(uint16_t* x, const uint16_t* from, const uint16_t* __restrict v,
                                 const uint16_t* __restrict bounds, const int32_t* __restrict upperOf,
                                 const int32_t* __restrict lowerOf, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const int32_t nx = int32_t{from[i]} + v[i] - 32768;
        const uint16_t b = bounds[i];
        const int32_t c = std::max(lowerOf[b & 0xFF], std::min(upperOf[b >> 8], nx));
        x[i] = static_cast<uint16_t>(std::min(std::max(c, 0), 65535));
    }
}

// CorrectRun at 100 %, where the limits are the bytes' own ranges (hi x 256 + 255 and lo x 256):
// worked out instead of looked up, so it vectorises. Both limits lie in 0..65535.
void CorrectRunFull(uint16_t* x, const uint16_t* from, const uint16_t* __restrict v, const uint16_t* __restrict bounds,
                    size_t n)
{
    size_t i = 0;
#ifdef ZD_SATURATING_RUNS
    if (kHasAvx2)
        i = CorrectFullAvx2(x, from, v, bounds, n);
    // SSE2 has no unsigned 16-bit least and greatest: a - (a -sat b) and b + (a -sat b).
    const __m128i low = _mm_set1_epi16(0xFF);
    for (; i + 8 <= n; i += 8) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bounds + i));
        const __m128i upper = _mm_or_si128(b, low), lower = _mm_slli_epi16(b, 8);
        const __m128i sum = CentredSum(t, c);
        const __m128i least = _mm_sub_epi16(upper, _mm_subs_epu16(upper, sum));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(x + i), _mm_add_epi16(least, _mm_subs_epu16(lower, least)));
    }
#endif
    for (; i < n; ++i) {
        const int32_t nx = int32_t{from[i]} + v[i] - 32768;
        const int32_t b = bounds[i];
        const int32_t upper = (b & 0xFF00) | 0xFF, lower = (b & 0xFF) << 8;
        x[i] = static_cast<uint16_t>(std::max(lower, std::min(upper, nx)));
    }
}

// The limits of ApplyCorrection16 at p percent, by byte.
struct CorrectionLimits {
    int percent;
    int32_t upperOf[256], lowerOf[256];
    explicit CorrectionLimits(int p) : percent(p)
    {
        // All of them lie within 0..65535 for the percentages the deblur uses (0 to 100).
        for (int b = 0; b < 256; ++b) {
            // The upper byte stands for every value up to hi x 256 + 255: taking hi x 256 would
            // pull each local maximum down on every refinement step.
            upperOf[b] = static_cast<int32_t>(std::clamp<int64_t>(
                65535 - (65535 - (256 * static_cast<int64_t>(b) + 255)) * p / 100, -65536, 131071));
            lowerOf[b] = static_cast<int32_t>(std::clamp<int64_t>(256 * static_cast<int64_t>(b) * p / 100, -65536, 131071));
        }
    }
    // x = from corrected by v (x may be from itself).
    void Run(uint16_t* x, const uint16_t* from, const uint16_t* v, const uint16_t* bounds, size_t n) const
    {
        if (percent == 100)
            CorrectRunFull(x, from, v, bounds, n);
        else
            CorrectRun(x, from, v, bounds, upperOf, lowerOf, n);
    }
    void Run(uint16_t* x, const uint16_t* v, const uint16_t* bounds, size_t n) const { Run(x, x, v, bounds, n); }
};

// The inner pixels of one row: the greatest four-neighbour step's upper byte (w >= 2 here).
ZD_TARGET_CLONES void EdgeRun(uint8_t* __restrict e, const uint16_t* __restrict up, const uint16_t* __restrict mid,
                              const uint16_t* __restrict down, int w)
{
    for (int x = 1; x < w - 1; ++x) {
        const int32_t c = mid[x];
        int32_t d = std::abs(c - up[x]);
        d = std::max(d, std::abs(c - down[x]));
        d = std::max(d, std::abs(c - mid[x - 1]));
        d = std::max(d, std::abs(c - mid[x + 1]));
        e[x] = static_cast<uint8_t>(d / 256);
    }
}

// The upper bytes of the least and greatest value along a row in each pixel's window
// [x - cx, x - cx + kw) cut at the row's ends: of the pixels that are not edges (edge <= t) into
// lo and hi, of all of them into mn and mx. The bounds keep only upper bytes, and the upper byte
// of an extreme is the extreme of the upper bytes, so the windows work on bytes. plain: 3 w
// bytes of scratch.
ZD_TARGET_CLONES void RowExtremes(const uint16_t* __restrict v, const uint8_t* __restrict e, int t, int w, int kw, int cx,
                                  uint8_t* __restrict plain, uint8_t* __restrict lo, uint8_t* __restrict hi,
                                  uint8_t* __restrict mn, uint8_t* __restrict mx)
{
    uint8_t* __restrict vb = plain;
    uint8_t* __restrict pl = plain + w;
    uint8_t* __restrict ph = plain + 2 * w;
    for (int x = 0; x < w; ++x) {
        const uint8_t edgeMask = static_cast<uint8_t>(-static_cast<int>(e[x] > t)); // all ones on an edge
        const uint8_t b = static_cast<uint8_t>(v[x] >> 8);
        vb[x] = b;
        pl[x] = static_cast<uint8_t>(b | edgeMask);
        ph[x] = static_cast<uint8_t>(b & ~edgeMask);
    }
    // Windows inside the row: [a, b) of x; the others are cut.
    const int a = std::min(w, std::max(0, cx)), b = std::max(a, std::min(w, w + cx - kw + 1));
    auto cut = [&](int x) {
        const int c0 = std::max(0, x - cx), c1 = std::min(w, x - cx + kw);
        uint8_t l = 255, h = 0, n = 255, m = 0;
        for (int c = c0; c < c1; ++c) {
            l = std::min(l, pl[c]);
            h = std::max(h, ph[c]);
            n = std::min(n, vb[c]);
            m = std::max(m, vb[c]);
        }
        lo[x] = l, hi[x] = h, mn[x] = n, mx[x] = m;
    };
    for (int x = 0; x < a; ++x)
        cut(x);
    for (int x = b; x < w; ++x)
        cut(x);
    if (b <= a)
        return;
    // In pieces that stay in the nearest cache: the first two columns of every window at once,
    // then one more column a pass.
    const int k2 = std::min(kw, 2);
    constexpr int kPiece = 1024;
    for (int from = a; from < b; from += kPiece) {
        const int n = std::min(kPiece, b - from);
        const int s = from - cx; // the first window's first column
        {
            const uint8_t* __restrict qa = pl + s;
            const uint8_t* __restrict qb = ph + s;
            const uint8_t* __restrict qv = vb + s;
            const int k = k2 - 1;
            uint8_t* __restrict oa = lo + from;
            uint8_t* __restrict ob = hi + from;
            uint8_t* __restrict on = mn + from;
            uint8_t* __restrict om = mx + from;
            for (int i = 0; i < n; ++i) {
                oa[i] = std::min(qa[i], qa[i + k]);
                ob[i] = std::max(qb[i], qb[i + k]);
                on[i] = std::min(qv[i], qv[i + k]);
                om[i] = std::max(qv[i], qv[i + k]);
            }
        }
        for (int k = k2; k < kw; ++k) {
            const uint8_t* __restrict qa = pl + s + k;
            const uint8_t* __restrict qb = ph + s + k;
            const uint8_t* __restrict qv = vb + s + k;
            uint8_t* __restrict oa = lo + from;
            uint8_t* __restrict ob = hi + from;
            uint8_t* __restrict on = mn + from;
            uint8_t* __restrict om = mx + from;
            for (int i = 0; i < n; ++i) {
                oa[i] = std::min(oa[i], qa[i]);
                ob[i] = std::max(ob[i], qb[i]);
                on[i] = std::min(on[i], qv[i]);
                om[i] = std::max(om[i], qv[i]);
            }
        }
    }
}

// Folds one row of the row extremes into the running column extremes (parameters, so that the
// compiler knows none of them overlap).
inline void FoldRow(uint8_t* __restrict lo, uint8_t* __restrict hi, uint8_t* __restrict mn, uint8_t* __restrict mx,
                    const uint8_t* __restrict a, const uint8_t* __restrict b, const uint8_t* __restrict c,
                    const uint8_t* __restrict d, int w)
{
    for (int x = 0; x < w; ++x) {
        lo[x] = std::min(lo[x], a[x]);
        hi[x] = std::max(hi[x], b[x]);
        mn[x] = std::min(mn[x], c[x]);
        mx[x] = std::max(mx[x], d[x]);
    }
}

// One output row of the bounds: down the rows r0..r1 of the row extremes, those of the plain
// pixels and those of all pixels apart, then the ones of all pixels taken for an edge pixel;
// the greatest byte above the least. ext: 4 w bytes of scratch.
ZD_TARGET_CLONES_WIDE void ColumnExtremes(const uint8_t* rowLo, const uint8_t* rowHi, const uint8_t* rowMin,
                                     const uint8_t* rowMax, const uint8_t* __restrict e, int t, int w, int r0, int r1,
                                     uint8_t* __restrict ext, uint16_t* __restrict out)
{
    uint8_t* __restrict lo = ext;
    uint8_t* __restrict hi = ext + w;
    uint8_t* __restrict mn = ext + 2 * w;
    uint8_t* __restrict mx = ext + 3 * w;
    std::memset(lo, 255, static_cast<size_t>(w));
    std::memset(hi, 0, static_cast<size_t>(w));
    std::memset(mn, 255, static_cast<size_t>(w));
    std::memset(mx, 0, static_cast<size_t>(w));
    for (int r = r0; r < r1; ++r) {
        const size_t j = static_cast<size_t>(r) * w;
        FoldRow(lo, hi, mn, mx, rowLo + j, rowHi + j, rowMin + j, rowMax + j, w);
    }
    for (int x = 0; x < w; ++x) {
        const bool isEdge = e[x] > t;
        out[x] = static_cast<uint16_t>(((isEdge ? mx[x] : hi[x]) << 8) | (isEdge ? mn[x] : lo[x]));
    }
}

// Runs fn(first, count) over the samples of a plane in whole rows, on the helpers when they are
// free; each range writes only its own samples.
template <class Fn>
bool ForSamples(const Plane16& p, Fn&& fn)
{
    const size_t w = static_cast<size_t>(std::max(p.width, 0));
    return RunRowRanges(p.height, static_cast<int64_t>(w), [&](int y0, int y1) {
        fn(static_cast<size_t>(y0) * w, static_cast<size_t>(y1 - y0) * w);
        return true;
    });
}

// One round of the deblur in a single sweep over the rows, for two-way kernels (their own turn):
// d = K src row by row through diff(y, convolved, dRow), then row y of the result through
// correct(y, Kf d's row y). Each range makes the rows of d its own rows need, two more on each
// side than its own (its neighbours make them too), in a ring of five rows: d is never a plane,
// and a round is one run over the rows instead of two, so the helpers are woken half as often.
// src is only read and the result goes to another plane, so a range never reads rows another
// one wrote.
template <class Diff, class Correct>
bool SweepRound(const PlaneConvolver& K, const PlaneConvolver& Kf, const Plane16& src, Diff&& diff, Correct&& correct)
{
    const int w = src.width, h = src.height;
    if (w <= 0 || h <= 0)
        return true;
    const size_t n = static_cast<size_t>(w);
    return RunRowRanges(h, static_cast<int64_t>(w) * 12, [&](int y0, int y1) {
        // Per helper thread, kept from call to call.
        thread_local std::vector<int32_t> columns;
        thread_local std::vector<uint16_t> rows;
        columns.resize(PlaneConvolver::kTwoWayColumns);
        rows.resize(6 * n);
        uint16_t* const ring = rows.data(); // row r of d at r % 5
        uint16_t* const row = ring + 5 * n;
        int next = std::max(0, y0 - 2); // the next row of d to make
        for (int y = y0; y < y1; ++y) {
            for (const int need = std::min(h - 1, y + 2); next <= need; ++next) {
                K.TwoWayRow(src, next, columns.data(), row);
                diff(next, static_cast<const uint16_t*>(row), ring + static_cast<size_t>(next % 5) * n);
            }
            const uint16_t* r[5];
            for (int j = 0; j < 5; ++j)
                r[j] = ring + static_cast<size_t>(std::clamp(y - 2 + j, 0, h - 1) % 5) * n;
            Kf.TwoWayRow(r, w, columns.data(), row);
            correct(y, static_cast<const uint16_t*>(row));
        }
        return true;
    });
}

// The residual's rounds u += Kf (e - K u) as sweeps (two-way kernels), from u to other and back
// in turn; the plane that holds the result, or nullptr when a round failed. With `also`, the
// last round writes base + the result there too.
Plane16* ResidualSweeps(const PlaneConvolver& K, const PlaneConvolver& Kf, const Plane16& e, Plane16& u,
                        Plane16& other, int iterations, Plane16* also = nullptr, const Plane16* base = nullptr)
{
    const size_t n = static_cast<size_t>(e.width);
    Plane16* from = &u;
    Plane16* to = &other;
    for (int i = 0; i < iterations; ++i) {
        const bool last = i + 1 == iterations;
        const bool ok = SweepRound(
            K, Kf, *from,
            [&](int y, const uint16_t* v, uint16_t* d) { DifferenceRun(d, e.data + static_cast<size_t>(y) * n, v, n); },
            [&](int y, const uint16_t* v) {
                const size_t at = static_cast<size_t>(y) * n;
                AddCentredRun(to->data + at, from->data + at, v, n);
                if (last && also)
                    AddCentredRun(also->data + at, base->data + at, to->data + at, n);
            });
        if (!ok)
            return nullptr;
        std::swap(from, to);
    }
    return from;
}

// Adds a correction stored around 32768 (the zero of a signed difference) to every sample.
void AddCentred(Plane16& to, const Plane16& correction)
{
    ForSamples(to, [&](size_t i, size_t n) { AddCentredRun(to.data + i, correction.data + i, n); });
}

} // namespace

void DifferencePlane16(const Plane16& a, const Plane16& b, Plane16& out)
{
    ForSamples(a, [&](size_t i, size_t n) { DifferenceRun(out.data + i, a.data + i, b.data + i, n); });
}

void ApplyCorrection16(const Plane16* bounds, Plane16& x, const Plane16& v, int p)
{
    if (!bounds) {
        AddCentred(x, v);
        return;
    }
    // The limits depend on one byte each.
    const CorrectionLimits limits(p);
    ForSamples(x, [&](size_t i, size_t n) { limits.Run(x.data + i, v.data + i, bounds->data + i, n); });
}

namespace {

// The inner pixels of one row of the halo edges: the greater of the horizontal and vertical
// 3 x 3 steps, each a third of its sum's size (w >= 2 here).
ZD_TARGET_CLONES void HaloEdgeRun(const uint16_t* __restrict up, const uint16_t* __restrict mid,
                                  const uint16_t* __restrict down, int w, uint16_t* __restrict out)
{
    for (int x = 1; x < w - 1; ++x) {
        const int32_t a = std::abs(up[x - 1] + mid[x - 1] + down[x - 1] - up[x + 1] - mid[x + 1] - down[x + 1]) / 3;
        const int32_t b = std::abs(up[x - 1] + up[x] + up[x + 1] - down[x - 1] - down[x] - down[x + 1]) / 3;
        out[x] = static_cast<uint16_t>(std::min(65535, std::max(a, b)));
    }
}

// One row of the halo smoothing: each inner value blended with its 3 x 3 mean (weights 1 at the
// corners, 2 elsewhere) by the edge e = g >> 8 out of 255. At e = 0 the blend gives the value
// itself; every product stays below 2^24.
ZD_TARGET_CLONES void HaloSmoothRun(const uint16_t* __restrict up, const uint16_t* __restrict mid,
                                    const uint16_t* __restrict down, const uint16_t* __restrict g, int w,
                                    uint16_t* __restrict out)
{
    for (int x = 1; x < w - 1; ++x) {
        const int32_t e = g[x] >> 8;
        const int32_t s = (up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1] +
                           2 * (mid[x - 1] + mid[x + 1] + up[x] + down[x] + mid[x])) / 14;
        out[x] = static_cast<uint16_t>((s * e + (255 - e) * mid[x]) / 255);
    }
}

} // namespace

void HaloEdgePlane16(const Plane16& q, Plane16& h)
{
    const int w = q.width, hh = q.height;
    RunRowRanges(hh, static_cast<int64_t>(w) * 4, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            uint16_t* out = h.data + static_cast<size_t>(y) * w;
            if (y == 0 || y == hh - 1) {
                std::fill(out, out + w, uint16_t{0x8080});
                continue;
            }
            out[0] = out[w - 1] = 0x8080;
            const uint16_t* mid = q.data + static_cast<size_t>(y) * w;
            HaloEdgeRun(mid - w, mid, mid + w, w, out);
        }
        return true;
    });
}

void AddPlane16(Plane16& g, const Plane16& h)
{
    ForSamples(g, [&](size_t i, size_t n) {
        for (size_t end = i + n; i < end; ++i)
            g.data[i] = static_cast<uint16_t>(std::min<int>(65535, g.data[i] + h.data[i]));
    });
}

void CIterAntiBlur::FlipKernel()
{
    const int w = m_params.width, h = m_params.height;
    m_flipped.assign(static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m_flipped[static_cast<size_t>(h - 1 - y) * w + (w - 1 - x)] = m_kernel[static_cast<size_t>(y) * w + x];
}

int CIterAntiBlur::Run()
{
    if (m_pParams) {
        const auto* p = static_cast<const IterAntiBlurParams*>(m_pParams);
        if (p->size > IterAntiBlurParams::kSize)
            return 0;
        m_params = *p;
        m_params.size = IterAntiBlurParams::kSize;
    }
    const IterAntiBlurParams& r = m_params;
    if (r.width > 32 || r.height > 32)
        return 0;
    // Kernels that cannot be applied are refused rather than read out of bounds.
    if (!r.weights || r.width < 1 || r.height < 1 || r.centreX < 0 || r.centreX >= r.width || r.centreY < 0 ||
        r.centreY >= r.height || r.divisor == 0 || !m_pSource || !m_pSource->data || !m_pDestination)
        return 0;
    m_kernel.assign(r.weights, r.weights + static_cast<size_t>(r.width) * r.height);
    FlipKernel();
    m_borderMode = BorderMirror;
    const int tasks = r.banded ? SplitIntoBands(std::max(r.centreX, r.centreY) + 1, 128)
                               : SplitIntoBands(0, std::max(1, m_pSource->height));
    if (tasks == 0)
        return 0;
    m_oneBand = tasks == 1;
    return RunBands();
}

namespace {

// One of Y (slot 2), Cb (1) and Cr (0) of a run of pixels, as RgbToYCbCr16 makes them.
template <int Slot>
ZD_TARGET_CLONES_TEMPLATE void ChannelOfRun(const uint16_t* __restrict px, uint16_t* __restrict out, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        int y, cb, cr;
        PixelToYCbCr<32768, 65535>(px[i * 4], px[i * 4 + 1], px[i * 4 + 2], y, cb, cr);
        out[i] = static_cast<uint16_t>(Slot == 2 ? y : Slot == 1 ? cb : cr);
    }
}

// Pixels from their Y, Cb and Cr, as YCbCrToRgb16 makes them; alpha stays.
ZD_TARGET_CLONES void PixelsOfRun(uint16_t* __restrict px, const uint16_t* __restrict y, const uint16_t* __restrict cb,
                                  const uint16_t* __restrict cr, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        int b, g, r;
        YCbCrToPixel<32768, 65535>(y[i], cb[i], cr[i], b, g, r);
        px[i * 4] = static_cast<uint16_t>(b);
        px[i * 4 + 1] = static_cast<uint16_t>(g);
        px[i * 4 + 2] = static_cast<uint16_t>(r);
    }
}

} // namespace

// Work planes: 0 a channel's source, 1 to 3 the results of Cr, Cb and Y (by their slot),
// 4 to 6 the deconvolution's bounds, blurred picture and residual (the halo smoothing's planes
// after it), 7 the correction's residual. Bytes: the edge strengths, then the row extremes.
namespace {
constexpr int kChannelPlane = 0, kResultPlanes = 1, kBoundsPlane = 4, kBlurredPlane = 5, kResidualPlane = 6,
              kCorrectionPlane = 7;
} // namespace

CIterAntiBlur::~CIterAntiBlur() = default;

CIterAntiBlur::Work::~Work()
{
    for (Plane16& p : planes)
        FreePlane16(p);
}

void CIterAntiBlur::Work::Prepare(int width, int height)
{
    // The tripled band's planes are about 4 MB each: on small pages their first writes were a
    // third of the print's page faults. Planes from 8 MB on are picture blocks with large pages
    // of their own (and the block pool's reuse).
    constexpr size_t kMinBytes = size_t(8) << 20, kPictureBlock = size_t(8) << 20;
    const size_t n = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
    const size_t total = std::size(planes) * ((2 * n + 63) & ~size_t(63)) + 5 * n;
    if (total < kMinBytes || 2 * n >= kPictureBlock || (m_bytes && m_width == width && m_height == height))
        return;
    Plane16* all[std::size(planes)];
    for (size_t i = 0; i < std::size(planes); ++i)
        all[i] = &planes[i];
    uint8_t* rest = m_block.Carve(all, static_cast<int>(std::size(planes)), width, height, 5 * n);
    if (!rest)
        return; // the planes come one by one
    bytes.reset();
    byteCount = 0;
    m_width = width;
    m_height = height;
    m_bytes = rest;
    m_byteCount = 5 * n;
}

Plane16* CIterAntiBlur::Work::Plane(int index, int width, int height)
{
    return AllocPlane16(planes[index], width, height) ? &planes[index] : nullptr;
}

uint8_t* CIterAntiBlur::Work::Bytes(size_t count)
{
    if (m_bytes && count <= m_byteCount)
        return m_bytes;
    if (count > byteCount) {
        bytes.reset(new (std::nothrow) uint8_t[count]);
        byteCount = bytes ? count : 0;
    }
    return bytes.get();
}

int CIterAntiBlur::BuildBounds(const Plane16& plane, Plane16& bounds)
{
    return BuildBounds(plane, bounds, m_work);
}

int CIterAntiBlur::DeconvolvePlane(const Plane16& blurred, Plane16& out, int iterations)
{
    return DeconvolvePlane(blurred, out, iterations, m_work);
}

int CIterAntiBlur::CorrectResidual(const Plane16& residual, Plane16& correction, int iterations)
{
    return CorrectResidual(residual, correction, iterations, m_work);
}

int CIterAntiBlur::SmoothHalos(Plane16& plane)
{
    return SmoothHalos(plane, m_work);
}

int CIterAntiBlur::ProcessBand(BandTask& task)
{
    ImageBuffer16& D = *task.bandDest;
    if (&D != task.bandSource && !CopyImage16(D, *task.bandSource))
        return 0;
    // Each channel is taken from the pixels as the Y/Cb/Cr conversion gives it, and the three
    // results go back through the conversion's inverse in one pass: the same bytes as
    // converting the picture, deblurring its channels in place and converting back.
    Work own;
    Work& work = m_oneBand ? m_work : own;
    work.Prepare(D.width, D.height);
    Plane16& P = work.planes[kChannelPlane];
    Plane16* Q = &work.planes[kResultPlanes];
    bool ok = true;
    const size_t w = static_cast<size_t>(D.width);
    uint16_t* px = Pixels16(D);
    for (int slot : {2, 1, 0}) { // Y, Cb, Cr
        const int n = slot == 2 ? m_params.iterations : m_params.iterations / 3;
        ok = AllocPlane16(P, D.width, D.height) && RunRowRanges(D.height, static_cast<int64_t>(w) * 4, [&](int y0, int y1) {
                 const size_t at = static_cast<size_t>(y0) * w, count = static_cast<size_t>(y1 - y0) * w;
                 if (slot == 2)
                     ChannelOfRun<2>(px + at * 4, P.data + at, count);
                 else if (slot == 1)
                     ChannelOfRun<1>(px + at * 4, P.data + at, count);
                 else
                     ChannelOfRun<0>(px + at * 4, P.data + at, count);
                 return true;
             });
        ok = ok && DeconvolvePlane(P, Q[slot], n, work) && (slot != 0 || SmoothHalos(Q[slot], work));
        if (!ok)
            break;
    }
    ok = ok && RunRowRanges(D.height, static_cast<int64_t>(w) * 4, [&](int y0, int y1) {
             const size_t at = static_cast<size_t>(y0) * w;
             PixelsOfRun(px + at * 4, Q[2].data + at, Q[1].data + at, Q[0].data + at, static_cast<size_t>(y1 - y0) * w);
             return true;
         });
    return ok ? 1 : 0;
}

int CIterAntiBlur::BuildBounds(const Plane16& bp, Plane16& m, Work& work)
{
    const int w = bp.width, h = bp.height;
    const size_t n = Count(bp);
    if (m_params.clampMode == 0) {
        std::fill(m.data, m.data + n, uint16_t{0xFF00});
        return 1;
    }
    // Edge strength of each pixel: its greatest step to a four-neighbour (0 on the border).
    uint8_t* const edge = work.Bytes(5 * n);
    if (!edge)
        return 0;
    const bool edgesOk = RunRowRanges(h, w, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const size_t row = static_cast<size_t>(y) * w;
            uint8_t* e = edge + row;
            if (y == 0 || y == h - 1) {
                std::memset(e, 0, static_cast<size_t>(w));
                continue;
            }
            const uint16_t* up = bp.data + row - w;
            const uint16_t* mid = bp.data + row;
            const uint16_t* down = bp.data + row + w;
            e[0] = 0;
            e[w - 1] = 0;
            EdgeRun(e, up, mid, down, w);
        }
        return true;
    });
    if (!edgesOk)
        return 0;
    std::atomic<int64_t> hist[256] = {};
    const bool counted = RunRowRanges(h, w, [&](int y0, int y1) {
        // Four counts side by side, so that runs of one value do not wait on one counter.
        int64_t own[4][256] = {};
        size_t i = static_cast<size_t>(y0) * w;
        const size_t end = static_cast<size_t>(y1) * w;
        for (; i + 4 <= end; i += 4) {
            ++own[0][edge[i]];
            ++own[1][edge[i + 1]];
            ++own[2][edge[i + 2]];
            ++own[3][edge[i + 3]];
        }
        for (; i < end; ++i)
            ++own[0][edge[i]];
        for (int v = 0; v < 256; ++v) {
            const int64_t n = own[0][v] + own[1][v] + own[2][v] + own[3][v];
            if (n)
                hist[v].fetch_add(n, std::memory_order_relaxed);
        }
        return true;
    });
    if (!counted)
        return 0;
    const int64_t need = static_cast<int64_t>(w) * h * 8 / 100;
    int t = 0;
    int64_t cum = 0;
    for (int v = 255; v >= 0; --v) {
        cum += hist[v];
        if (cum >= need) {
            t = v;
            break;
        }
    }
    // The window's least and greatest of the pixels that are not edges (for a pixel that is not
    // one) and of all pixels (for an edge), taken along rows and then down columns: the same
    // extremes as over the whole window at once.
    const int kw = m_params.width, kh = m_params.height, cx = m_params.centreX, cy = m_params.centreY;
    uint8_t* const rowLo = edge + n;
    uint8_t* const rowHi = rowLo + n;
    uint8_t* const rowMin = rowHi + n;
    uint8_t* const rowMax = rowMin + n;
    const bool rowsOk = RunRowRanges(h, static_cast<int64_t>(w) * kw, [&](int y0, int y1) {
        std::unique_ptr<uint8_t[]> plain(new (std::nothrow) uint8_t[3 * static_cast<size_t>(w)]);
        if (!plain)
            return false;
        for (int y = y0; y < y1; ++y) {
            const size_t row = static_cast<size_t>(y) * w;
            RowExtremes(bp.data + row, edge + row, t, w, kw, cx, plain.get(), rowLo + row, rowHi + row, rowMin + row,
                        rowMax + row);
        }
        return true;
    });
    if (!rowsOk)
        return 0;
    const bool colsOk = RunRowRanges(h, static_cast<int64_t>(w) * kh, [&](int y0, int y1) {
        std::unique_ptr<uint8_t[]> ext(new (std::nothrow) uint8_t[4 * static_cast<size_t>(w)]);
        if (!ext)
            return false;
        for (int y = y0; y < y1; ++y) {
            const int r0 = std::max(0, y - cy), r1 = std::min(h, y - cy + kh);
            const size_t row = static_cast<size_t>(y) * w;
            ColumnExtremes(rowLo, rowHi, rowMin, rowMax, edge + row, t, w, r0, r1, ext.get(), m.data + row);
        }
        return true;
    });
    return colsOk ? 1 : 0;
}

int CIterAntiBlur::CorrectResidual(const Plane16& e, Plane16& u, int iterations, Work& work)
{
    const int w = e.width, h = e.height;
    Plane16* r = work.Plane(kCorrectionPlane, w, h);
    if (!r)
        return 0;
    const size_t n = static_cast<size_t>(w);
    const PlaneConvolver K(Kernel(m_kernel, m_params, false));
    const PlaneConvolver Kf(Kernel(m_flipped, m_params, true));
    if (K.TwoWay() && Kf.TwoWay()) {
        const Plane16* got = ResidualSweeps(K, Kf, e, u, *r, iterations, nullptr);
        if (got && got != &u)
            ForSamples(u, [&](size_t i, size_t count) { std::memcpy(u.data + i, got->data + i, count * 2); });
        return got ? 1 : 0;
    }
    // Each convolution's rows go straight on: r = e - K u, then u += Kf r.
    for (int i = 0; i < iterations; ++i) {
        const bool ok = K.ApplyRows(u, [&](int y, const uint16_t* v) {
            const size_t at = static_cast<size_t>(y) * n;
            DifferenceRun(r->data + at, e.data + at, v, n);
        }) && Kf.ApplyRows(*r, [&](int y, const uint16_t* v) { AddCentredRun(u.data + static_cast<size_t>(y) * n, v, n); });
        if (!ok)
            return 0;
    }
    return 1;
}

int CIterAntiBlur::DeconvolvePlane(const Plane16& bp, Plane16& x, int n, Work& work)
{
    const int w = bp.width, h = bp.height;
    Plane16* m = work.Plane(kBoundsPlane, w, h);
    Plane16* t = work.Plane(kBlurredPlane, w, h);
    Plane16* e = work.Plane(kResidualPlane, w, h);
    if (!m || !t || !e || !AllocPlane16(x, w, h))
        return 0;
    const PlaneConvolver K(Kernel(m_kernel, m_params, false));
    const PlaneConvolver Kf(Kernel(m_flipped, m_params, true));
    // Two-way kernels take each round in one sweep, from one plane into another.
    const bool sweeps = K.TwoWay() && Kf.TwoWay();
    if (!BuildBounds(bp, *m, work))
        return 0;
    const size_t row = static_cast<size_t>(w);
    if (sweeps) {
        // x starts as bp: t = K bp and e = bp - t in one pass; x is written by the residual's
        // last round (bp + the correction), or here when there is none.
        const bool ok = K.ApplyRows(bp, [&](int y, const uint16_t* v) {
            const size_t at = static_cast<size_t>(y) * row;
            std::memcpy(t->data + at, v, row * 2);
            DifferenceRun(e->data + at, bp.data + at, v, row);
            if (n <= 0)
                std::memcpy(x.data + at, bp.data + at, row * 2);
        });
        if (!ok)
            return 0;
    } else {
        ForSamples(x, [&](size_t i, size_t count) { std::memcpy(x.data + i, bp.data + i, count * 2); });
        if (!K.Apply(x, *t))
            return 0;
        DifferencePlane16(bp, *t, *e);
    }
    // The correction starts from the blurred picture.
    if (n > 0 && sweeps) {
        Plane16* c = work.Plane(kCorrectionPlane, w, h);
        if (!c || !ResidualSweeps(K, Kf, *e, *t, *c, n, &x, &bp))
            return 0;
    } else if (n > 0) {
        if (!CorrectResidual(*e, *t, n, work))
            return 0;
        AddCentred(x, *t);
    }
    // Without iterations there is no correction: starting it from the blurred picture would add
    // the picture to itself.
    const int p = m_params.clampMode == 0 ? 60 : m_params.clampMode == 1 ? 90 : m_params.clampMode == 2 ? 100 : -1;
    if (p < 0)
        return 1;
    const int steps = n < m_params.iterations ? 4 : 8;
    const CorrectionLimits limits(p);
    if (sweeps) {
        // e = bp - K x, x corrected by Kf e: between x and e's plane (free now) in turn.
        Plane16* from = &x;
        Plane16* to = e;
        for (int s = 0; s < steps; ++s) {
            const bool ok = SweepRound(
                K, Kf, *from,
                [&](int y, const uint16_t* v, uint16_t* d) {
                    DifferenceRun(d, bp.data + static_cast<size_t>(y) * row, v, row);
                },
                [&](int y, const uint16_t* v) {
                    const size_t at = static_cast<size_t>(y) * row;
                    limits.Run(to->data + at, from->data + at, v, m->data + at, row);
                });
            if (!ok)
                return 0;
            std::swap(from, to);
        }
        if (from != &x)
            ForSamples(x, [&](size_t i, size_t count) { std::memcpy(x.data + i, from->data + i, count * 2); });
        return 1;
    }
    // Each convolution's rows go straight on: e = bp - K x, then x corrected by Kf e.
    for (int s = 0; s < steps; ++s) {
        const bool ok = K.ApplyRows(x, [&](int y, const uint16_t* v) {
            const size_t at = static_cast<size_t>(y) * row;
            DifferenceRun(e->data + at, bp.data + at, v, row);
        }) && Kf.ApplyRows(*e, [&](int y, const uint16_t* v) {
            const size_t at = static_cast<size_t>(y) * row;
            limits.Run(x.data + at, v, m->data + at, row);
        });
        if (!ok)
            return 0;
    }
    return 1;
}

int CIterAntiBlur::BuildRingKernel(std::vector<int32_t>& ring, int& divisor)
{
    const int rw = m_params.width + 4, rh = m_params.height + 4;
    Plane8 base{}, once{}, twice{};
    bool ok = AllocPlane8(base, rw, rh);
    if (ok) {
        std::memset(base.data, 0, static_cast<size_t>(rw) * rh);
        for (int y = 0; y < m_params.height; ++y)
            for (int x = 0; x < m_params.width; ++x)
                base.data[static_cast<size_t>(y + 2) * rw + x + 2] =
                    static_cast<uint8_t>(m_kernel[static_cast<size_t>(y) * m_params.width + x] & 0xFF);
        ok = ExpandMask(base, once, 1) && ExpandMask(once, twice, 1);
    }
    divisor = 0;
    if (ok) {
        ring.assign(static_cast<size_t>(rw) * rh, 0);
        for (size_t i = 0; i < ring.size(); ++i) {
            ring[i] = std::max(0, static_cast<int>(twice.data[i]) - once.data[i]);
            divisor += ring[i];
        }
    }
    FreePlane8(base);
    FreePlane8(once);
    FreePlane8(twice);
    return ok && divisor > 0 ? 1 : 0;
}

int CIterAntiBlur::SmoothHalos(Plane16& q, Work& work)
{
    const int w = q.width, h = q.height;
    Plane16* H = work.Plane(kBoundsPlane, w, h);
    Plane16* G = work.Plane(kBlurredPlane, w, h);
    Plane16* copy = work.Plane(kResidualPlane, w, h);
    std::vector<int32_t> ring;
    int divisor = 0;
    if (!H || !G || !copy || !BuildRingKernel(ring, divisor))
        return 0;
    HaloEdgePlane16(q, *H);
    ConvolutionKernel R{ring.data(), divisor, m_params.width + 4, m_params.height + 4, m_params.centreX + 2,
                        m_params.centreY + 2};
    if (!PlaneConvolver(R).Apply(*H, *G))
        return 0;
    AddPlane16(*G, *H);
    std::atomic<int> lo{65535}, hi{0};
    ForSamples(*G, [&](size_t i, size_t count) {
        int l = 65535, u = 0;
        for (size_t end = i + count; i < end; ++i) {
            G->data[i] = static_cast<uint16_t>(std::max(0, G->data[i] - ((3 * H->data[i]) >> 1)));
            l = std::min<int>(l, G->data[i]);
            u = std::max<int>(u, G->data[i]);
        }
        for (int seen = lo.load(); l < seen && !lo.compare_exchange_weak(seen, l);) {
        }
        for (int seen = hi.load(); u > seen && !hi.compare_exchange_weak(seen, u);) {
        }
    });
    const int l = lo.load(), u = hi.load();
    // The stretch to 0..65535 and the fourfold gain by value: a table of the values l..u.
    std::unique_ptr<uint16_t[]> stretch(new (std::nothrow) uint16_t[65536]);
    if (!stretch)
        return 0;
    for (int64_t g = l; g <= u; ++g)
        stretch[g] = ClampU16((u > l ? (g - l) * 65535 / (u - l) : g) * 4);
    ForSamples(*G, [&](size_t i, size_t count) {
        for (size_t end = i + count; i < end; ++i)
            G->data[i] = stretch[G->data[i]];
    });
    ForSamples(q, [&](size_t i, size_t count) { std::memcpy(copy->data + i, q.data + i, count * 2); });
    const bool smoothed = w < 3 || RunRowRanges(std::max(0, h - 2), static_cast<int64_t>(w) * 4, [&](int i0, int i1) {
        for (int y = 1 + i0; y < 1 + i1; ++y) {
            const size_t row = static_cast<size_t>(y) * w;
            const uint16_t* mid = copy->data + row;
            HaloSmoothRun(mid - w, mid, mid + w, G->data + row, w, q.data + row);
        }
        return true;
    });
    return smoothed ? 1 : 0;
}

// --- the deblur dialog's tiles ---

int CDeblurForDlg::Run()
{
    if (m_pParams) {
        const auto* p = static_cast<const IterAntiBlurParams*>(m_pParams);
        if (p->size > IterAntiBlurParams::kSize)
            return 0;
        m_params = *p;
        m_params.size = IterAntiBlurParams::kSize;
    }
    if (!m_pSource || !m_pSource->data || !m_pDestination || !CopyImage16(*m_pDestination, *m_pSource))
        return 0;
    const int w = m_pSource->width, h = m_pSource->height;
    if (w < 100 || h < 100)
        return 1;
    if (!m_params.weights || m_params.width < 1 || m_params.height < 1 || m_params.width > 32 || m_params.height > 32)
        return 0;
    m_weights.assign(m_params.weights, m_params.weights + static_cast<size_t>(m_params.width) * m_params.height);
    const Tile& r = m_rect;
    if (r.right <= r.left || r.bottom <= r.top || r.left < 0 || r.top < 0 || r.right > w || r.bottom > h)
        m_rect = {0, 0, w, h};
    if (SplitIntoTiles() == 0)
        return 0;
    return RunBands();
}

int CDeblurForDlg::SplitIntoTiles()
{
    const int rw = m_rect.right - m_rect.left, rh = m_rect.bottom - m_rect.top;
    m_tiles.clear();
    platform::ScopedLock lock(m_bandLock);
    m_bands.clear();
    if (rw <= 0 || rh <= 0)
        return 0;
    const int tw = rw / ((rw + 399) / 400), th = rh / ((rh + 399) / 400);
    for (int y = m_rect.top; y < m_rect.bottom; y += th)
        for (int x = m_rect.left; x < m_rect.right; x += tw) {
            m_tiles.push_back({x, y, std::min(x + tw, m_rect.right), std::min(y + th, m_rect.bottom)});
            BandTask t;
            t.firstWithMargin = t.first = y;
            t.endWithMargin = t.end = std::min(y + th, m_rect.bottom);
            t.owner = this;
            m_bands.push_back(t);
        }
    return static_cast<int>(m_bands.size());
}

const CDeblurForDlg::Tile& CDeblurForDlg::TileOf(const BandTask& task) const
{
    return m_tiles[static_cast<size_t>(&task - m_bands.data())];
}

int CDeblurForDlg::PrepareBand(BandTask& task, ImageBuffer16& S, ImageBuffer16& D)
{
    const Tile& t = TileOf(task);
    const int mx = 2 * m_params.width, my = 2 * m_params.height;
    const ImageBuffer16& src = *m_pSource;
    if (!AllocImage16(S, t.right - t.left + 2 * mx, t.bottom - t.top + 2 * my)) {
        FreeImageBuffer(S); // the framework fails a band without pixels
        return 1;
    }
    for (int y = 0; y < S.height; ++y) {
        const int sy = std::clamp(t.top - my + y, 0, src.height - 1);
        uint16_t* out = Row16(S, y);
        const uint16_t* in = Row16(src, sy);
        for (int x = 0; x < S.width; ++x) {
            const int sx = std::clamp(t.left - mx + x, 0, src.width - 1);
            std::memcpy(out + static_cast<size_t>(x) * 4, in + static_cast<size_t>(sx) * 4, 8);
        }
    }
    platform::ScopedLock lock(m_bandLock);
    task.bandSource = &S;
    task.bandDest = &D;
    return 1;
}

int CDeblurForDlg::ProcessBand(BandTask& task)
{
    if (IsAlgorithmCancelled())
        return 1;
    // A run of one tile reaches here without prepared buffers: prepare them now.
    ImageBuffer16 localS{}, localD{};
    if (!task.bandSource) {
        PrepareBand(task, localS, localD);
        if (!localS.data)
            return 0;
    }
    IterAntiBlurParams p = m_params;
    p.weights = m_weights.data();
    p.banded = 0;
    p.clampMode = 2;
    CIterAntiBlur nested;
    nested.SetParent(this, 0, 0);
    nested.SetSource(task.bandSource);
    nested.SetDestination(task.bandDest);
    nested.SetParams(&p);
    int ok = nested.Run();
    const ImageBuffer16& S = *task.bandSource;
    const ImageBuffer16& D = *task.bandDest;
    if (ok && (D.width != S.width || D.height != S.height))
        ok = 0;
    if (ok) {
        const Tile& t = TileOf(task);
        const int mx = 2 * m_params.width, my = 2 * m_params.height;
        for (int y = t.top; y < t.bottom; ++y)
            std::memcpy(Row16(*m_pDestination, y) + static_cast<size_t>(t.left) * 4,
                        Row16(D, y - t.top + my) + static_cast<size_t>(mx) * 4,
                        static_cast<size_t>(t.right - t.left) * 8);
    }
    if (task.bandSource == &localS) {
        platform::ScopedLock lock(m_bandLock);
        task.bandSource = task.bandDest = nullptr;
    }
    FreeImageBuffer(localS);
    FreeImageBuffer(localD);
    return ok ? 1 : 0;
}
