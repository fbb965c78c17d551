// JPEG output by saved options: preparation, deblocking, tables, and the size-fitting search.
#include "algorithms/JpegOptimize.h"

#include "algorithms/AlgorithmThread.h"
#include "algorithms/ImageSize.h"
#include "algorithms/PixelAccess.h"
#include "imaging/ColourTables.h"
#include "imaging/ConvolutionKernel.h"
#include "imaging/ImageCodec/JpegWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

// Default quantiser table in natural row-major order: DeriveLumaTable copies it into m_lumaTable,
// and each derived entry is scaled from it.
const uint8_t kStandardLumaTable[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};

// Entry k is the natural row-major position of the k-th coefficient in zigzag order; ForwardDct8x8
// writes and InverseDct8x8 reads coefficients through it, and DeriveLumaTable inverts it.
const uint8_t kZigzagToNatural[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

namespace {

// Fixed-point precision of the multipliers below: each is its named value times 2^13, e.g.
// 0.541196100 × 8192 ≈ 4433.
constexpr int kConstBits = 13;
constexpr int64_t FIX_0_298631336 = 2446, FIX_0_390180644 = 3196, FIX_0_541196100 = 4433,
                  FIX_0_765366865 = 6270, FIX_0_899976223 = 7373, FIX_1_175875602 = 9633,
                  FIX_1_501321110 = 12299, FIX_1_847759065 = 15137, FIX_1_961570560 = 16069,
                  FIX_2_053119869 = 16819, FIX_2_562915447 = 20995, FIX_3_072711026 = 25172;

// Divides by 2^n, rounding half up: Descale(13, 3) = (13 + 4) >> 3 = 2; for n of 0 or less the
// value passes unchanged, which the row pass uses for its even terms.
inline int64_t Descale(int64_t x, int n)
{
    return n > 0 ? (x + (int64_t{1} << (n - 1))) >> n : x;
}

// One 8-point forward pass over in[k * stride]; `shiftEven` descales the DC and 4 terms,
// `shiftOdd` the others.
void ForwardPass(const int64_t* in, int64_t* out, int stride, int shiftEven, int shiftRest)
{
    // Gathers eight samples spaced by stride, so the same code runs along a row (stride 1) and
    // down a column (stride 8) of the 8x8 work array.
    const int64_t d[8] = {in[0], in[stride], in[2 * stride], in[3 * stride], in[4 * stride], in[5 * stride], in[6 * stride], in[7 * stride]};
    // The butterflies pair opposite samples: the sums feed the even outputs and the differences
    // the odd ones.
    int64_t tmp0 = d[0] + d[7], tmp7 = d[0] - d[7], tmp1 = d[1] + d[6], tmp6 = d[1] - d[6];
    int64_t tmp2 = d[2] + d[5], tmp5 = d[2] - d[5], tmp3 = d[3] + d[4], tmp4 = d[3] - d[4];
    const int64_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    // Outputs 0 and 4 are plain sums with no fixed-point multiplier, so they take only shiftEven;
    // the rotated outputs below carry 13 extra bits and take the other shift.
    out[0] = Descale(tmp10 + tmp11, shiftEven);
    out[4 * stride] = Descale(tmp10 - tmp11, shiftEven);
    int64_t z1 = (tmp12 + tmp13) * FIX_0_541196100;
    out[2 * stride] = Descale(z1 + tmp13 * FIX_0_765366865, shiftRest);
    out[6 * stride] = Descale(z1 - tmp12 * FIX_1_847759065, shiftRest);
    // The four differences share rotations, so each of outputs 1, 3, 5 and 7 is one sum of three
    // products.
    z1 = tmp4 + tmp7;
    int64_t z2 = tmp5 + tmp6, z3 = tmp4 + tmp6, z4 = tmp5 + tmp7;
    const int64_t z5 = (z3 + z4) * FIX_1_175875602;
    tmp4 *= FIX_0_298631336, tmp5 *= FIX_2_053119869, tmp6 *= FIX_3_072711026, tmp7 *= FIX_1_501321110;
    z1 *= -FIX_0_899976223, z2 *= -FIX_2_562915447, z3 *= -FIX_1_961570560, z4 *= -FIX_0_390180644;
    z3 += z5, z4 += z5;
    out[7 * stride] = Descale(tmp4 + z1 + z3, shiftRest);
    out[5 * stride] = Descale(tmp5 + z2 + z4, shiftRest);
    out[3 * stride] = Descale(tmp6 + z2 + z3, shiftRest);
    out[1 * stride] = Descale(tmp7 + z1 + z4, shiftRest);
}

// Inverse of ForwardPass along one row or column; every output carries 13 extra fraction bits
// before shift removes them.
void InversePass(const int64_t* in, int64_t* out, int stride, int shift)
{
    int64_t z2 = in[2 * stride], z3 = in[6 * stride];
    int64_t z1 = (z2 + z3) * FIX_0_541196100;
    int64_t tmp2 = z1 - z3 * FIX_1_847759065, tmp3 = z1 + z2 * FIX_0_765366865;
    z2 = in[0], z3 = in[4 * stride];
    // Inputs 0 and 4 have no multiplier, so they are scaled up by 2^13 to match the precision of
    // the rotated products they are combined with.
    int64_t tmp0 = (z2 + z3) * (int64_t{1} << kConstBits), tmp1 = (z2 - z3) * (int64_t{1} << kConstBits);
    const int64_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    tmp0 = in[7 * stride], tmp1 = in[5 * stride], tmp2 = in[3 * stride], tmp3 = in[1 * stride];
    z1 = tmp0 + tmp3, z2 = tmp1 + tmp2, z3 = tmp0 + tmp2;
    int64_t z4 = tmp1 + tmp3;
    const int64_t z5 = (z3 + z4) * FIX_1_175875602;
    tmp0 *= FIX_0_298631336, tmp1 *= FIX_2_053119869, tmp2 *= FIX_3_072711026, tmp3 *= FIX_1_501321110;
    z1 *= -FIX_0_899976223, z2 *= -FIX_2_562915447, z3 *= -FIX_1_961570560, z4 *= -FIX_0_390180644;
    z3 += z5, z4 += z5;
    tmp0 += z1 + z3, tmp1 += z2 + z4, tmp2 += z2 + z3, tmp3 += z1 + z4;
    out[0] = Descale(tmp10 + tmp3, shift);
    out[7 * stride] = Descale(tmp10 - tmp3, shift);
    out[1 * stride] = Descale(tmp11 + tmp2, shift);
    out[6 * stride] = Descale(tmp11 - tmp2, shift);
    out[2 * stride] = Descale(tmp12 + tmp1, shift);
    out[5 * stride] = Descale(tmp12 - tmp1, shift);
    out[3 * stride] = Descale(tmp13 + tmp0, shift);
    out[4 * stride] = Descale(tmp13 - tmp0, shift);
}

// Frees the buffer at the end of its scope, so every early return below releases its temporary
// pictures.
struct Owned8 {
    ImageBuffer8 img{};
    ~Owned8() { FreeImageBuffer(img); }
};

struct Owned16 {
    ImageBuffer16 img{};
    ~Owned16() { FreeImageBuffer(img); }
};

// Below half size the amount is 30; otherwise it is (1 - ratio) × 50 + 5, so a ratio of 0.75 gives
// 17 and no shrink gives 5.
int SharpenFor(int newWidth, int oldWidth)
{
    const double ratio = static_cast<double>(newWidth) / oldWidth;
    return ratio < 0.5 ? 30 : static_cast<int>((1 - ratio) * 50 + 5);
}

// 8-bit source resized through the 16-bit resampler into out.
int ResizeThrough16(const ImageBuffer16& source16, ImageBuffer8& out, int width, int height, int sharpen)
{
    CImageSize sizer;
    sizer.m_params.enhance = 1;
    sizer.m_params.areaValue = 75;
    sizer.m_params.sharpenAmount = sharpen;
    Owned16 resized;
    // The conversion runs only after a successful resize; the 16-bit intermediate is freed either
    // way.
    return sizer.SmartResize(source16, resized.img, width, height) && ConvertImage16To8Dithered(resized.img, out);
}

} // namespace

// A flat block of value v gives a DC coefficient of 8v (128 gives 1024) and zero elsewhere; the
// output is in zigzag order, each value clamped to 16 bits.
void ForwardDct8x8(const int block[64], int16_t coefficients[64])
{
    int64_t work[64], out[64];
    for (int i = 0; i < 64; ++i)
        work[i] = block[i];
    // Rows with no extra precision bits, then columns descaled back to orthonormal scale.
    for (int r = 0; r < 8; ++r)
        ForwardPass(work + r * 8, out + r * 8, 1, 0, kConstBits);
    // The extra shift of 3 divides by 8: rows of 8v summed again to 64v come out as 8v.
    for (int c = 0; c < 8; ++c)
        ForwardPass(out + c, work + c, 8, 3, kConstBits + 3);
    for (int k = 0; k < 64; ++k)
        coefficients[k] = static_cast<int16_t>(std::clamp<int64_t>(work[kZigzagToNatural[k]], -32768, 32767));
}

// Undoes ForwardDct8x8: a lone DC of 8v gives 8v down the first column after the column pass and v
// in every pixel after the row pass. The result is not clamped; AnalyseBlocks clamps it to 0..255.
void InverseDct8x8(const int16_t coefficients[64], int block[64])
{
    int64_t work[64], out[64];
    for (int k = 0; k < 64; ++k)
        work[kZigzagToNatural[k]] = coefficients[k];
    for (int c = 0; c < 8; ++c)
        InversePass(work + c, out + c, 8, kConstBits);
    for (int r = 0; r < 8; ++r)
        InversePass(out + r * 8, work + r * 8, 1, kConstBits + 3);
    for (int i = 0; i < 64; ++i)
        block[i] = static_cast<int>(work[i]);
}

// Shrinks every AC coefficient toward zero by an amount that grows with its zigzag index and with
// the block's distance from mid-grey; the DC term is kept.
void SoftenBlockCoefficients(int16_t c[64])
{
    // Since DC is 8 times the mean (see ForwardDct8x8), a is the block's mean value.
    const int a = c[0] / 8;
    // k is 0 at a mean of 128 and rises to about 1 toward 255 but only to 0.5 toward 0, so bright
    // blocks are softened hardest.
    const double k = a > 128 ? (a - 128) / 128.0 : (128 - a) / 256.0;
    for (int i = 1; i < 64; ++i) {
        // Example: a mean of 255 gives k ≈ 0.992 and, at index 16, s = int(4 × 4 × 0.977) = 15; a
        // mean of 0 gives k = 0.5 and s = 2 at the same index.
        const int s = static_cast<int>(4 * std::sqrt(static_cast<double>(i)) * k * k * k);
        const int m = std::max(0, std::abs(c[i]) - s);
        // Magnitudes below s become 0 rather than changing sign.
        c[i] = static_cast<int16_t>(c[i] < 0 ? -m : m);
    }
}

void InitJpegSaveOptions(JpegSaveOptions& o)
{
    auto* bytes = reinterpret_cast<uint8_t*>(&o);
    bytes[0] = 2;
    std::memset(bytes + 2088, 0, sizeof(JpegSaveOptions) - 2088);
}

// The threshold grows with area: 4000 × 3000 pixels give 6000 + 10 = 6010 spots; the product is
// taken in 64 bits.
ChromaDetailCount::ChromaDetailCount(int width, int height)
    : m_width(width), m_height(height), m_threshold(int64_t(width) * height / 2000 + 10)
{
    // Too small to judge: full chroma is the safe answer.
    if (width < 4 || height < 4)
        m_decided = true;
}

// May be called again as more rows become ready; m_nextPair, m_convertedTop and m_count carry the
// position and tally between calls.
void ChromaDetailCount::Take(const ImageBuffer8& picture, int rowsReady)
{
    const int W = m_width, H = m_height;
    // A picture of another size than the counter was built for is ignored, as is any call after
    // the answer is fixed.
    if (m_decided || !picture.data || picture.width != W || picture.height != H)
        return;
    const size_t rowBytes = size_t(W) * 4;
    // Three rows of four bytes a pixel, allocated on the first call and reused.
    if (m_rows.empty())
        m_rows.resize(rowBytes * 3);
    // Row r of the picture lives in slot r % 3, converted once.
    auto row = [&](int r) -> const uint8_t* {
        uint8_t* slot = m_rows.data() + size_t(r % 3) * rowBytes;
        // Rows are asked for in increasing order and a pair's last row is the next pair's first,
        // so each row is converted once; slot r % 3 is only overwritten by row r + 3, after row r
        // is done with.
        if (r > m_convertedTop) {
            std::memcpy(slot, picture.data + size_t(r) * rowBytes, rowBytes);
            RgbToYCbCrRow8(slot, size_t(W));
            m_convertedTop = r;
        }
        return slot;
    };
    // A pair starting at row y reads rows y to y + 2, so it waits until y + 3 rows are ready;
    // pairs advance by two, so odd rows are only tested as middles.
    for (; m_nextPair <= H - 3 && m_nextPair + 3 <= rowsReady; m_nextPair += 2) {
        const int y = m_nextPair;
        const uint8_t* r0 = row(y);
        const uint8_t* r1 = row(y + 1);
        const uint8_t* r2 = row(y + 2);
        // At every second column the first two bytes of each converted pixel are tested: the
        // middle sample against the mean of its neighbours two apart, across the row and down the
        // column.
        for (int x = 0; x <= W - 3; x += 2) {
            int dH = 0, dV = 0;
            for (int b = 0; b < 2; ++b) {
                const int c = r0[x * 4 + b];
                dH = std::max(dH, std::abs(((c + r0[(x + 2) * 4 + b]) >> 1) - r0[(x + 1) * 4 + b]));
                dV = std::max(dV, std::abs(((c + r2[x * 4 + b]) >> 1) - r1[x * 4 + b]));
            }
            // A spot counts when the larger deviation exceeds 20; e.g. 100, 140, 110 across gives
            // |105 - 140| = 35, which counts.
            m_count += std::max(dH, dV) > 20;
        }
        // The count only grows: past the threshold the answer cannot change.
        if (m_count > m_threshold) {
            m_decided = true;
            m_detail = true;
            return;
        }
    }
    // Once every pair is tested, the answer is fixed from the final count; until then it stays
    // undecided and waits for more rows.
    if (m_nextPair > H - 3) {
        m_decided = true;
        m_detail = m_count > m_threshold;
    }
}

// Empty or tiny pictures report detail, so they get full chroma.
bool HasChromaDetail(const ImageBuffer8& picture)
{
    if (!picture.data || picture.width < 4 || picture.height < 4)
        return true;
    ChromaDetailCount count(picture.width, picture.height);
    // The whole picture is offered as ready, so one call tests every pair.
    count.Take(picture, picture.height);
    return count.Detail();
}

CJpegOptimize::CJpegOptimize()
{
    InitJpegSaveOptions(m_options);
}

CJpegOptimize::~CJpegOptimize() = default;

bool CJpegOptimize::Cancelled() const
{
    // Only the worker's own job can be cancelled; a save on another thread never is.
    return OnAlgorithmJobThread() && IsAlgorithmCancelled();
}

int CJpegOptimize::Run()
{
    if (!m_pParams)
        return 0;
    JpegSaveOptions options;
    // The parameters arrive as raw bytes and are copied whole into a local record.
    std::memcpy(static_cast<void*>(&options), m_pParams, sizeof options);
    return Run(options);
}

int CJpegOptimize::Run(const JpegSaveOptions& given)
{
    // The outcome stays Failed until the end, so any early return reports failure.
    m_outcome = JpegOptimizeOutcome::Failed;
    m_cancelled = false;
    std::memcpy(static_cast<void*>(&m_options), &given, sizeof m_options);
    // A preset from a file may hold anything: no references, a terminated path, sane ranges.
    m_options.sourceSlot = m_options.workSlot = 0;
    m_options.path[1023] = 0;
    m_options.quality = std::clamp(m_options.quality, 1, 100);
    m_options.smoothing = std::clamp(m_options.smoothing, 0, 100);
    m_chosenQuality = 0;
    m_encodedSize = 0;
    m_fileBytes.clear();
    m_tableChoice = 1;
    if (!m_source8 || !m_source8->data || !m_work8)
        return 0;
    auto cancelled = [&] {
        m_outcome = JpegOptimizeOutcome::Cancelled;
        return 0;
    };
    // The file is the only output, no preview is kept and the picture is not shrunk to fit, so
    // WriteWithoutPreview can pick bytes without decoding them.
    const bool fileOnly = !m_keepPreview && m_options.outputFlags == JpegOutputWrite && m_options.targetPolicy != 1;
    // Nothing to change in the picture: the file is encoded from the source itself.
    const bool fromSource = fileOnly && (m_options.limitMode == 0 || m_options.limitValue <= 0) &&
                            m_options.smoothing == 0 && !m_options.deblock && !m_options.deriveTable;
    // A ready encoding is of the source at a known chroma: of no use for anything else.
    if (!fromSource || m_options.chroma == 2)
        m_firstEncoding.clear();
    if (!fromSource)
        m_sourceThumbnail.clear();
    // PrepareImage fills m_work8 with the source, scaled if a limit applies; on the fromSource
    // path no later step reads m_work8, since smoothing is 0 and no blocks are analysed.
    if (!fromSource && !PrepareImage())
        return 0;
    // An automatic choice (2) is settled from the source picture: 1 with chroma detail, 0 without.
    if (m_options.chroma == 2)
        m_options.chroma = HasChromaDetail(*m_source8) ? 1 : 0;
    SetProgress(10);
    if (!SmoothImage())
        return 0;
    SetProgress(20);
    if (Cancelled())
        return cancelled();
    // Resets m_lumaTable to the standard table, so a table derived in an earlier run is never used
    // in this one.
    DeriveLumaTable(nullptr);
    if (m_options.deblock || m_options.deriveTable) {
        // AnalyseBlocks reads byte 2 of each pixel as luma, so the picture is converted for the
        // analysis and back again even when it fails.
        RgbToYCbCr8(*m_work8);
        const int ok = AnalyseBlocks();
        YCbCrToRgb8(*m_work8);
        if (!ok)
            return 0;
    }
    SetProgress(60);
    if (Cancelled())
        return cancelled();
    if (fileOnly) {
        if (!WriteWithoutPreview(fromSource ? *m_source8 : *m_work8))
            return m_cancelled ? cancelled() : 0;
    } else if (m_options.outputFlags & (JpegOutputWrite | JpegOutputEstimate)) {
        // p keeps the prepared picture for fitting and writing, because TrialEncode replaces
        // m_work8 with the decoded encoding for the preview.
        Owned8 p;
        if (!CopyImage8(p.img, *m_work8) || !TrialEncode())
            return 0;
        if (m_cancelled)
            return cancelled();
        // The target in bytes; a negative KB count counts as 0.
        const int64_t target = static_cast<int64_t>(std::max(0, m_options.targetKB)) * 1024;
        int ok = 1;
        // Policy 1 shrinks the picture and policy 2 lowers the quality, each only when the trial
        // encoding is over the target.
        if (m_options.targetPolicy == 1 && m_encodedSize > target)
            ok = FitSizeByScaling(p.img);
        else if (m_options.targetPolicy == 2 && m_encodedSize > target)
            ok = FitSizeByQuality(p.img);
        if (!ok || !WriteJpeg(p.img))
            return 0;
    }
    SetProgress(100);
    m_outcome = JpegOptimizeOutcome::Done;
    return 1;
}

int CJpegOptimize::PrepareImage()
{
    const ImageBuffer8& S = *m_source8;
    // a and b are the source width and height, v the limit, c and d the size to scale to.
    const int64_t a = S.width, b = S.height, v = m_options.limitValue;
    int64_t c = a, d = b;
    bool apply = false;
    if (v > 0) { // a limit of 0 or less would leave no picture: it does not apply
        switch (m_options.limitMode) {
        case 1:
            // By width: 4000 × 3000 with a limit of 1000 becomes 1000 × 750; it applies only when
            // the picture is wider than the limit.
            apply = v < a, c = v, d = b * v / a;
            break;
        case 2:
            apply = v < b, d = v, c = a * v / b;
            break;
        case 3:
            apply = v < std::max(a, b);
            // By the longer side; a square picture takes the height branch.
            if (b < a)
                c = v, d = b * v / a;
            else
                d = v, c = a * v / b;
            break;
        case 4:
            // By pixel count: 4000 × 3000 with 1,000,000 gives f ≈ 0.2887 and 1154 × 866; each
            // side is at least 10.
            if (v < a * b) {
                apply = true;
                const double f = std::sqrt(static_cast<double>(v) / (static_cast<double>(a) * b));
                c = std::max<int64_t>(10, static_cast<int64_t>(a * f));
                d = static_cast<int64_t>(b * f);
                if (d <= 9)
                    d = 10;
            }
            break;
        default:
            break;
        }
    }
    if (!apply)
        return CopyImage8(*m_work8, S);
    // Integer division can give 0 for a thin picture, so each side keeps at least one pixel.
    c = std::max<int64_t>(1, c), d = std::max<int64_t>(1, d);
    Owned16 s16;
    return AllocImage16(s16.img, S.width, S.height) && ConvertPixels8To16(S, s16.img) &&
           ResizeThrough16(s16.img, *m_work8, static_cast<int>(c), static_cast<int>(d),
                           SharpenFor(static_cast<int>(c), S.width));
}

int CJpegOptimize::SmoothImage()
{
    const int p = m_options.smoothing;
    if (p == 0)
        return 1;
    ImageBuffer8& T = *m_work8;
    // The weights sum to 68, the divisor, so a flat area passes the blur unchanged.
    static const int32_t kWeights[25] = {1, 2, 2, 2, 1, 2, 4, 4, 4, 2, 2, 4, 8, 4, 2, 2, 4, 4, 4, 2, 1, 2, 2, 2, 1};
    const ConvolutionKernel kernel{kWeights, 68, 5, 5, 2, 2};
    Owned8 blurred;
    if (!CopyImage8(blurred.img, T) || !kernel.ApplyImage8(T, blurred.img))
        return 0;
    const int W = T.width, H = T.height;
    // The outermost rows and columns keep their values; inside, the first three bytes are blended
    // p percent toward the blurred copy and the fourth is left alone.
    for (int y = 1; y < H - 1; ++y)
        for (int x = 1; x < W - 1; ++x) {
            uint8_t* v = T.data + (static_cast<size_t>(y) * W + x) * 4;
            const uint8_t* q = blurred.img.data + (static_cast<size_t>(y) * W + x) * 4;
            // With p = 25, a value of 200 whose blurred value is 100 becomes (75 × 200 + 25 × 100)
            // / 100 = 175.
            for (int ch = 0; ch < 3; ++ch)
                v[ch] = static_cast<uint8_t>(((100 - p) * v[ch] + p * q[ch]) / 100);
        }
    return 1;
}

int CJpegOptimize::AnalyseBlocks()
{
    ImageBuffer8& T = *m_work8;
    // Only whole 8 × 8 blocks are analysed; up to seven rightmost columns and bottom rows are
    // neither softened nor counted.
    const int W = T.width, bx = W >> 3, by = T.height >> 3;
    if (bx == 0 || by == 0) {
        SetProgress(40);
        return 1; // no whole block: the standard table stays
    }
    uint64_t acc[64] = {};
    for (int r = 0; r < by; ++r) {
        for (int q = 0; q < bx; ++q) {
            int Y[64];
            for (int i = 0; i < 64; ++i)
                Y[i] = T.data[((static_cast<size_t>(r) * 8 + i / 8) * W + q * 8 + i % 8) * 4 + 2];
            int16_t coef[64];
            ForwardDct8x8(Y, coef);
            // With deblocking on, the softened coefficients are transformed back and written over
            // the block, and the statistics below come from the softened values.
            if (m_options.deblock) {
                SoftenBlockCoefficients(coef);
                InverseDct8x8(coef, Y);
                for (int i = 0; i < 64; ++i)
                    T.data[((static_cast<size_t>(r) * 8 + i / 8) * W + q * 8 + i % 8) * 4 + 2] =
                        static_cast<uint8_t>(std::clamp(Y[i], 0, 255));
            }
            // Sums absolute values per zigzag index over all blocks; the DC term is left out.
            for (int i = 1; i < 64; ++i)
                acc[i] += static_cast<uint64_t>(std::abs(coef[i]));
        }
        SetProgress(20 + 20 * r / by);
    }
    SetProgress(40);
    double means[64];
    const double blocks = static_cast<double>(bx) * by;
    means[0] = 0;
    for (int i = 1; i < 64; ++i)
        means[i] = static_cast<double>(acc[i] / static_cast<uint64_t>(blocks));
    DeriveLumaTable(means);
    return 1;
}

void CJpegOptimize::DeriveLumaTable(const double* m)
{
    // Natural order throughout: each position's quantiser comes from the statistics of its
    // own frequency, and the encoder takes the table in that order.
    uint8_t zigzagOf[64];
    // zigzagOf inverts kZigzagToNatural, so a natural position finds the mean gathered for its
    // zigzag index.
    for (int k = 0; k < 64; ++k)
        zigzagOf[kZigzagToNatural[k]] = static_cast<uint8_t>(k);
    for (int j = 0; j < 64; ++j)
        m_lumaTable[j] = kStandardLumaTable[j];
    if (!m || !m_options.deriveTable)
        return;
    double M = 0;
    for (int i = 1; i < 64; ++i)
        M = std::max(M, m[i]);
    // The DC quantiser keeps its standard value.
    for (int j = 1; j < 64; ++j) {
        const double mean = m[zigzagOf[j]];
        // The distance of position j from the DC in the 8 × 8 grid: position 9 (row 1, column 1)
        // gives √2.
        const double dist = std::sqrt(static_cast<double>((j / 8) * (j / 8) + (j % 8) * (j % 8)));
        // Positions with small means far from DC get coarser quantisers: at distance 2 with a
        // quarter of the largest mean, twice the standard entry; a mean of 0 gives 255, and every
        // result is capped at 255.
        const double v = mean > 0 ? std::min(255.0, kStandardLumaTable[j] * M / (dist * mean)) : 255.0;
        // A quantiser of 0 would make the encoder divide by zero.
        m_lumaTable[j] = static_cast<uint32_t>(std::clamp(static_cast<int>(v + 0.5), 1, 255));
    }
}

// Returns the encoded size in bytes, or 0 when copying, encoding or decoding fails.
int64_t CJpegOptimize::EncodeAndMeasure(const ImageBuffer8& picture, ImageBuffer8& output, int q, bool useTable, bool decode)
{
    // output holds the picture whatever follows; with decode it is then replaced by the decoded
    // encoding, showing the loss.
    if (!CopyImage8(output, picture))
        return 0;
    // Full chroma is passed by adding 100 to any nonzero quality, as EncodeBytes and WriteJpeg
    // also do.
    if (m_options.chroma == 1 && q != 0)
        q += 100;
    JpegWriter writer;
    if (useTable)
        std::memcpy(writer.lumaQuantTable, m_lumaTable, sizeof m_lumaTable);
    uint8_t* bytes = nullptr;
    int64_t size = 0;
    int ok = writer.EncodeToMemory(bytes, size, picture, q);
    if (ok && decode)
        ok = DecodeJpegMemory(bytes, static_cast<size_t>(size), output);
    std::free(bytes);
    return ok ? size : 0;
}

int CJpegOptimize::TrialEncode()
{
    const int Q = m_options.quality;
    ImageBuffer8& T = *m_work8;
    Owned8 t0, t1;
    // The first encoding uses the writer's own table; its decoded picture becomes the preview
    // unless the derived table wins.
    const int64_t size0 = EncodeAndMeasure(T, t0.img, Q, false, true);
    if (!size0)
        return 0;
    m_encodedSize = size0;
    if (!m_options.deriveTable) {
        m_tableChoice = 1;
        return CopyImage8(T, t0.img);
    }
    // A cancel keeps the first result and returns success with m_cancelled set, which Run reports
    // as Cancelled.
    if (Cancelled()) {
        m_cancelled = true; // nothing more is measured and nothing is written
        return 1;
    }
    const int64_t size1 = EncodeAndMeasure(T, t1.img, Q, true, true);
    if (!size1)
        return 0;
    // The derived table is kept only when strictly smaller; a tie keeps the standard one.
    if (size1 < size0) {
        m_encodedSize = size1;
        m_tableChoice = 0;
        return CopyImage8(T, t1.img);
    }
    m_tableChoice = 1;
    return CopyImage8(T, t0.img);
}

int CJpegOptimize::FitSizeByQuality(ImageBuffer8& p)
{
    const int64_t target = static_cast<int64_t>(std::max(0, m_options.targetKB)) * 1024;
    // lo is known to fit and hi not to; best is the highest fit so far, 1 if nothing fits.
    int lo = 0, hi = m_options.quality, best = 1, b = m_options.quality / 2;
    const bool useTable = m_options.deriveTable && m_tableChoice == 0;
    Owned8 t;
    int64_t s = EncodeAndMeasure(p, t.img, b, useTable, false);
    // With quality 80: 40 fits, so 60 is tried; 60 is too large, so 50; the search ends once a fit
    // is within one of hi. A size of 0 is a failed encoding.
    while (s != 0) {
        if (s > target) {
            hi = b;
            if (b <= 0)
                break;
        } else {
            best = std::max(best, b);
            if (b >= hi - 1)
                break;
            lo = b;
        }
        // Progress climbs from about 80 toward 100 as the interval narrows; an interval of 80
        // gives 84.
        SetProgress(80 + (100 - (hi - lo)) / 5);
        b = (hi + lo) / 2;
        s = EncodeAndMeasure(p, t.img, b, useTable, false);
    }
    if (s == 0)
        return 0;
    // The chosen quality is encoded again with decoding, so m_work8 shows what the file will hold.
    s = EncodeAndMeasure(p, t.img, best, useTable, true);
    m_encodedSize = s;
    if (s == 0)
        return 0; // the final encoding failed: nothing to show or write
    if (!CopyImage8(*m_work8, t.img))
        return 0;
    m_chosenQuality = best;
    SetProgress(100);
    return 1;
}

namespace {

// The encoder's bytes for a picture, as EncodeAndMeasure makes them.
int64_t EncodeBytes(const ImageBuffer8& picture, int q, bool fullChroma, const uint32_t* table, std::vector<uint8_t>& out)
{
    // Same offset and table choice as EncodeAndMeasure, but the bytes are kept instead of decoded.
    if (fullChroma && q != 0)
        q += 100;
    JpegWriter writer;
    if (table)
        std::memcpy(writer.lumaQuantTable, table, sizeof writer.lumaQuantTable);
    uint8_t* bytes = nullptr;
    int64_t size = 0;
    const int ok = writer.EncodeToMemory(bytes, size, picture, q);
    // out is left unchanged when encoding fails or yields nothing.
    if (ok && bytes && size > 0)
        out.assign(bytes, bytes + size);
    std::free(bytes);
    return ok ? size : 0;
}

} // namespace

// The same choices as TrialEncode, FitSizeByQuality and WriteJpeg, with the bytes of the chosen
// encoding kept and written: each quality is encoded once and nothing is decoded.
int CJpegOptimize::WriteWithoutPreview(const ImageBuffer8& picture)
{
    const bool full = m_options.chroma == 1;
    const int Q = m_options.quality;
    std::vector<uint8_t> chosen, trial;
    int64_t size;
    // A ready encoding is used once: the swap leaves m_firstEncoding empty.
    if (!m_firstEncoding.empty()) {
        chosen.swap(m_firstEncoding);
        size = int64_t(chosen.size());
    } else {
        size = EncodeBytes(picture, Q, full, nullptr, chosen);
    }
    if (!size)
        return 0;
    m_encodedSize = size;
    m_tableChoice = 1;
    // As in TrialEncode, the derived table replaces the first encoding only when strictly smaller.
    if (m_options.deriveTable) {
        if (Cancelled()) {
            m_cancelled = true;
            return 0;
        }
        const int64_t withTable = EncodeBytes(picture, Q, full, m_lumaTable, trial);
        if (!withTable)
            return 0;
        if (withTable < size) {
            m_encodedSize = size = withTable;
            m_tableChoice = 0;
            chosen.swap(trial);
        }
    }
    const int64_t target = static_cast<int64_t>(std::max(0, m_options.targetKB)) * 1024;
    // The search of FitSizeByQuality, keeping the bytes of each new best so the winner is not
    // encoded again.
    if (m_options.targetPolicy == 2 && size > target) {
        const uint32_t* table = m_options.deriveTable && m_tableChoice == 0 ? m_lumaTable : nullptr;
        int lo = 0, hi = Q, best = 1, b = Q / 2;
        std::vector<uint8_t> bestBytes;
        int64_t atOne = 0;
        // Quality 0 is the encoder's 100: whatever it measures, the search ends on best as it is.
        int64_t s = b > 0 ? EncodeBytes(picture, b, full, table, trial) : target + 1;
        while (s != 0) {
            // The size at quality 1 is remembered, so a best of 1 needs no further encoding to
            // report it.
            if (b == 1)
                atOne = s;
            if (s > target) {
                hi = b;
                if (b <= 0)
                    break;
            } else {
                // Only a fit at or above the best replaces the kept bytes, so whenever best is
                // above 1 they are its bytes.
                if (b >= best) {
                    best = b;
                    bestBytes.swap(trial);
                }
                if (b >= hi - 1)
                    break;
                lo = b;
            }
            SetProgress(80 + (100 - (hi - lo)) / 5);
            b = (hi + lo) / 2;
            s = b > 0 ? EncodeBytes(picture, b, full, table, trial) : target + 1;
        }
        if (s == 0)
            return 0;
        // Quality 1 is written as 2 by the file writer: that file is encoded on its own.
        if (best == 1) {
            m_encodedSize = atOne ? atOne : EncodeBytes(picture, 1, full, table, trial);
            m_chosenQuality = 1;
            return m_encodedSize != 0 && WriteJpeg(picture);
        }
        chosen.swap(bestBytes);
        m_encodedSize = static_cast<int64_t>(chosen.size());
        m_chosenQuality = best;
    } else if (Q == 1) {
        return WriteJpeg(picture);
    }
    // The chosen bytes are left in m_fileBytes; nothing more is encoded here.
    m_fileBytes.swap(chosen);
    return 1;
}

int CJpegOptimize::FitSizeByScaling(ImageBuffer8& p)
{
    // The target is 90 percent of the requested size.
    const int64_t target = static_cast<int64_t>(std::max(0, m_options.targetKB) * 1024.0 * 0.9);
    const ImageBuffer8& S = *m_source8;
    Owned16 s16;
    if (!AllocImage16(s16.img, S.width, S.height) || !ConvertPixels8To16(S, s16.img))
        return 0;
    ImageBuffer8& T = *m_work8;
    for (;;) {
        // Both sides scale by c, so the pixel count by c²: at four times the target c is 0.5; c
        // never exceeds 0.9, so each round shrinks by a tenth or more until rounding to whole
        // pixels stops it.
        const double c = std::min(0.9, std::sqrt(static_cast<double>(target) / static_cast<double>(std::max<int64_t>(1, m_encodedSize))));
        const int nw = std::max(1, static_cast<int>(T.width * c + 0.5)), nh = std::max(1, static_cast<int>(T.height * c + 0.5));
        // At a pixel or two a side the picture no longer shrinks: no size can be reached.
        if (nw >= T.width && nh >= T.height)
            return 0;
        // Every round scales the original source, not the last result, to a size taken from T's
        // current dimensions.
        if (!ResizeThrough16(s16.img, p, nw, nh, SharpenFor(nw, S.width)))
            return 0;
        const int64_t previous = m_encodedSize;
        // T receives the decoded encoding at the new size, so the next round scales from it and
        // the preview shows it; p keeps the undecoded resized picture for WriteJpeg.
        const int64_t s = EncodeAndMeasure(p, T, m_options.quality, false, true);
        m_encodedSize = s;
        if (s == 0)
            return 0; // a failed encoding is not a fit
        if (s < target)
            break;
        if (s >= previous)
            return 0; // shrinking no longer makes the file smaller
    }
    // The scaled encodings used the standard table, so the file is written with it.
    m_tableChoice = 1;
    SetProgress(100);
    return 1;
}

int CJpegOptimize::WriteJpeg(const ImageBuffer8& p)
{
    const uint8_t flags = m_options.outputFlags;
    // An estimate, or no write flag, writes nothing and still succeeds.
    if ((flags & JpegOutputEstimate) || !(flags & JpegOutputWrite))
        return 1;
    // A quality chosen by a fitting search wins over the option's quality.
    int q = m_chosenQuality > 0 ? m_chosenQuality : m_options.quality;
    if (m_options.chroma == 1 && q != 0)
        q += 100;
    JpegWriter writer;
    if (m_options.deriveTable && m_tableChoice == 0)
        std::memcpy(writer.lumaQuantTable, m_lumaTable, sizeof m_lumaTable);
    return writer.EncodeFile(m_fileBytes, p, q);
}
