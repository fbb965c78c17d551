// The channel mixer, hue/saturation/lightness and colour balance, and the shared hue helpers.
#include "algorithms/ColorMixer.h"

#include "algorithms/ColourOps.h"
#include "algorithms/TargetClones.h"
#include "imaging/ColourTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Weights within +-200 keep every sum of three channel products inside 32 bits.
inline int32_t Mix(const int32_t* row, int32_t constant, int32_t r, int32_t g, int32_t b)
{
    // Integer division truncates toward zero before the constant is added, so red 65535 with row
    // {100, 0, 0} and constant 0 gives 65535. Only the first three entries of the row are read;
    // the fourth arrives already scaled as constant.
    return (r * row[0] + g * row[1] + b * row[2]) / 100 + constant;
}

inline uint16_t Clamp32(int32_t v)
{
    // Pins a mixed value to the 16-bit range, so -5 becomes 0 and 70000 becomes 65535.
    return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
}

// Weights in locals and indexed access let the compiler vectorise the interleaved pixels.
ZD_TARGET_CLONES void MixRgbRow(const uint16_t* s, uint16_t* d, size_t n, const int32_t (*w)[4], const int32_t* k)
{
    // Pixels are stored blue, green, red, alpha; weight row 0 makes red, row 1 green and row 2
    // blue. All four source values are read before any write, so the mix also works when s and d
    // are the same buffer.
    const int32_t w00 = w[0][0], w01 = w[0][1], w02 = w[0][2], w10 = w[1][0], w11 = w[1][1], w12 = w[1][2];
    const int32_t w20 = w[2][0], w21 = w[2][1], w22 = w[2][2], k0 = k[0], k1 = k[1], k2 = k[2];
    for (size_t i = 0; i < n; ++i) {
        const int32_t b = s[4 * i], g = s[4 * i + 1], r = s[4 * i + 2];
        const uint16_t a = s[4 * i + 3];
        d[4 * i + 2] = Clamp32((r * w00 + g * w01 + b * w02) / 100 + k0);
        d[4 * i + 1] = Clamp32((r * w10 + g * w11 + b * w12) / 100 + k1);
        d[4 * i] = Clamp32((r * w20 + g * w21 + b * w22) / 100 + k2);
        d[4 * i + 3] = a;
    }
}

} // namespace

int CColorMixer::Run()
{
    // Fails with 0 when the parameter copy fails or either buffer is missing; nothing is written
    // then.
    if (!CopyParamRecord(m_params, m_pParams) || !m_pSource || !m_pDestination)
        return 0;
    // Stored records are unbounded: keep every weight to the slider range.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m_rows[i][j] = ClampField(m_params.rows[i][j], -200, 200);
    // A failed row pass returns 0 without reaching progress 100.
    if (!RunRows())
        return 0;
    SetProgress(100);
    return 1;
}

bool CColorMixer::ProcessRows(int first, int end)
{
    const ImageBuffer16& src = *m_pSource;
    ImageBuffer16& dst = *m_pDestination;
    // Treats rows first to end - 1 as one contiguous run of n pixels, starting from the pointer to
    // row first.
    const size_t n = static_cast<size_t>(src.width) * (end - first);
    // Each row's fourth weight is a percentage of full scale: 50 gives 50 * 65535 / 100 = 32767.
    const int32_t k[4] = {m_rows[0][3] * 65535 / 100, m_rows[1][3] * 65535 / 100, m_rows[2][3] * 65535 / 100,
                          m_rows[3][3] * 65535 / 100};
    if (!m_params.luminanceMode) {
        MixRgbRow(Row16(src, first), Row16(dst, first), n, m_rows, k);
        return true;
    }
    // Y from the source pixels; Cb and Cr from the source too.
    std::vector<uint16_t> y(n);
    // New luminance is taken from the source before the copy and conversion below can overwrite
    // it, which matters when source and destination are the same buffer.
    const uint16_t* s = Row16(src, first);
    for (size_t i = 0; i < n; ++i, s += 4)
        y[i] = Clamp32(Mix(m_rows[3], k[3], s[2], s[1], s[0]));
    ImageBuffer16 view = RowsView(dst, first, end);
    // n * 8 bytes is four 16-bit channels per pixel; in place, the rows already hold the source.
    if (&dst != &src)
        std::memcpy(view.data, Row16(src, first), n * 8);
    RgbToYCbCr16(view);
    uint16_t* p = view.data;
    // Slot 2 of each converted pixel takes the new Y, and the other two slots keep the source
    // chroma.
    for (size_t i = 0; i < n; ++i)
        p[i * 4 + 2] = y[i];
    YCbCrToRgb16(view);
    return true;
}

CColorAdjust::CColorAdjust() = default;

int CColorAdjust::Run()
{
    if (!CopyParamRecord(m_params, m_pParams) || !m_pSource || !m_pDestination)
        return 0;
    ColorAdjustParams& p = m_params;
    // A nonzero mode means colour balance through a white balance pass; zero means hue, saturation
    // and lightness tables.
    if (p.mode != 0) {
        const int r = ClampField(p.balanceRed, -100, 100), g = ClampField(p.balanceGreen, -100, 100),
                  b = ClampField(p.balanceBlue, -100, 100);
        // Neutral settings only copy the image, so the hue range step is skipped too.
        if (r == 0 && g == 0 && b == 0)
            return CopyUnlessSame(*m_pDestination, *m_pSource) ? 1 : 0;
        // Maps -100..100 onto (28..228) * 256: 0 gives 32768, 100 gives 58368, -100 gives 7168.
        m_balance.red = static_cast<uint16_t>((128 + r) * 256);
        m_balance.green = static_cast<uint16_t>((128 + g) * 256);
        m_balance.blue = static_cast<uint16_t>((128 + b) * 256);
        m_balance.mode = WhiteBalanceGiven;
    } else {
        const int hue = ClampField(p.hue, -100, 100), sat = ClampField(p.saturation, -100, 100),
                  light = ClampField(p.lightness, -100, 100);
        if (hue == 0 && sat == 0 && light == 0)
            return CopyUnlessSame(*m_pDestination, *m_pSource) ? 1 : 0;
        // Three tables of kToneLutSize entries each: hue shift, then saturation, then lightness.
        try {
            m_tables.assign(3 * size_t(kToneLutSize), 0);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        uint16_t* t0 = m_tables.data();
        uint16_t* t1 = t0 + kToneLutSize;
        uint16_t* t2 = t1 + kToneLutSize;
        // Hue 100 shifts by 32768, half the circle. Adding 65536 keeps the index non-negative: i =
        // 0 with shift -16384 gives 49152.
        const int shift = hue * 32768 / 100;
        for (int i = 0; i < kToneLutSize; ++i)
            t0[i] = static_cast<uint16_t>((i + 65536 + shift) % 65536);
        // Raising saturation uses a factor of up to 3 (sat 100); lowering it goes down to 0 (sat
        // -100).
        if (sat > 0)
            BuildToneLut(t1, ToneLutIdentity | ToneLutBrightness, 1 + sat / 50.0, 5000);
        else
            BuildToneLut(t1, ToneLutIdentity | ToneLutBrightness, 1 + sat / 100.0, 0);
        // Lightness reaches a factor of 2 at +100 and 1/3 at -100.
        if (light > 0)
            BuildToneLut(t2, ToneLutIdentity | ToneLutBrightness, 1 + light / 100.0, 20000);
        else
            BuildToneLut(t2, ToneLutIdentity | ToneLutBrightness, 1 + light / 150.0, 0);
    }
    // Set only while the rows run; cleared again before Run returns.
    m_adjust = true;
    if (p.rangeOn) {
        try {
            m_membership.assign(kToneLutSize, 0);
        } catch (const std::bad_alloc&) {
            m_tables.clear();
            return 0;
        }
        // Keep the trapezoid on the hue axis and in order, whatever the record holds.
        int q[4];
        for (int i = 0; i < 4; ++i)
            q[i] = ClampField(p.range[i], 0, 65535);
        // A running maximum puts the corners in order: {100, 50, 300, 200} becomes {100, 100, 300,
        // 300}.
        for (int i = 1; i < 4; ++i)
            q[i] = std::max(q[i], q[i - 1]);
        BuildRangeLut(q[0], q[1], q[2], q[3], ClampField(p.rangeOffset, -65535, 65535), m_membership.data());
    }
    // The tables are released whether or not the pass succeeds.
    int ok = RunRows();
    m_tables.clear();
    m_tables.shrink_to_fit();
    m_membership.clear();
    m_membership.shrink_to_fit();
    m_adjust = false;
    return ok;
}

bool CColorAdjust::ProcessRows(int first, int end)
{
    // Both views cover only rows first to end - 1.
    ImageBuffer16 src = RowsView(*m_pSource, first, end);
    ImageBuffer16 dst = RowsView(*m_pDestination, first, end);
    if (m_params.mode != 0) {
        // A fresh white balance is run on just these rows, using the balance prepared in Run.
        CWhiteBalance wb;
        wb.SetSource(&src);
        wb.SetDestination(&dst);
        wb.SetParams(&m_balance);
        wb.SetParent(this, 0, 0);
        if (!wb.Run())
            return false;
    } else {
        // The conversion works in place, so the source is copied in first when the buffers differ.
        if (m_pDestination != m_pSource)
            std::memcpy(dst.data, src.data, PixelCount(src) * 8);
        const uint16_t* t0 = m_tables.data();
        const uint16_t* t1 = t0 + kToneLutSize;
        const uint16_t* t2 = t1 + kToneLutSize;
        // After conversion, slot 2 goes through the hue table, slot 1 through saturation and slot
        // 0 through lightness.
        RgbToHsl16(Pixels16(dst), PixelCount(dst));
        uint16_t* p = Pixels16(dst);
        for (size_t i = 0, n = PixelCount(dst); i < n; ++i, p += 4) {
            p[2] = t0[p[2]];
            p[1] = t1[p[1]];
            p[0] = t2[p[0]];
        }
        HslToRgb16(Pixels16(dst), PixelCount(dst));
    }
    // Weighs the adjusted result against the source by how far the source hue lies in the range.
    // This applies after either mode, including white balance.
    if (m_params.rangeOn && !m_membership.empty()) {
        const uint16_t* s = Pixels16(src);
        uint16_t* d = Pixels16(dst);
        for (size_t i = 0, n = PixelCount(dst); i < n; ++i, s += 4, d += 4) {
            uint16_t hsl[4] = {s[0], s[1], s[2], s[3]};
            RgbToHsl16(hsl, 1);
            // Membership is looked up by the source pixel's hue, in slot 2 of its HSL form.
            const int64_t m = m_membership[hsl[2]];
            if (m == 0) {
                d[0] = s[0], d[1] = s[1], d[2] = s[2];
                continue;
            }
            // The weight grows with saturation and is capped at 255: saturation 10000 with
            // membership 255 gives 127; full saturation gives 835, capped to 255.
            const int64_t w = std::min<int64_t>(int64_t(hsl[1]) * m / 20000, 255);
            for (int c = 0; c < 3; ++c)
                d[c] = static_cast<uint16_t>((int64_t(s[c]) * (255 - w) + int64_t(d[c]) * w) / 255);
        }
    }
    return true;
}

void BuildRangeLut(int a, int b, int c, int d, int offset, uint8_t* table)
{
    for (int i = 0; i < kToneLutSize; ++i) {
        // The offset is clamped to +-65535, so the sum lies in -65535..131070. Positive sums wrap
        // onto the hue circle, and a is never negative.
        const int h = (i + offset) % 65536; // a negative sum stays negative and lies below a
        table[i] = h < a ? 0 : static_cast<uint8_t>(TrapezoidMembership(a, b, c, d, h));
    }
}

int TrapezoidMembership(int a, int b, int c, int d, int v)
{
    // Callers pass a <= b <= c <= d. Each slope is reached only when its end is strictly above its
    // start, so neither division can be by zero.
    if (v < a)
        return 0;
    // Rising edge: a = 0, b = 100, v = 50 gives 127.
    if (v < b)
        return static_cast<int>(int64_t(v - a) * 255 / (b - a));
    if (v < c)
        return 255;
    if (v < d)
        return static_cast<int>(255 - int64_t(v - c) * 255 / (d - c));
    return 0;
}

void RgbToHueLightness16(int blue, int green, int red, int& hue, int& lightness)
{
    // Lightness is the midrange of the three channels; a grey pixel has hue 0.
    const int mx = std::max({red, green, blue}), mn = std::min({red, green, blue});
    lightness = (mx + mn) / 2;
    if (mx == mn) {
        hue = 0;
        return;
    }
    const double diff = mx - mn;
    // Red 65535, green 65535, blue 0 takes the red branch: h = 65535 * 10922 / 65535 = 10922.
    double h;
    if (red == mx)
        h = (green - blue) * 10922 / diff;
    else if (green == mx)
        h = (blue - red) * 10922 / diff + 21760;
    else
        h = (red - green) * 10922 / diff + 43520;
    // Red 65535, green 0, blue 65535 gives h = -10922, which wraps to 54614.
    int v = static_cast<int>(h); // truncated toward zero
    if (v < 0)
        v += 65536;
    hue = v & 0xFFFF;
}
