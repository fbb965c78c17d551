// Split toning by tone zones, and local colour contrast against the blurred surroundings.
#include "algorithms/ToneMaker.h"

#include "algorithms/ColourOps.h"
#include "algorithms/GaussBlur.h"
#include "imaging/ColourTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

// The four zone edges are entries 64, 120, 160 and 192 of SrgbDecodeTable, so the ramps in
// ToneZoneWeights sit on that table's scale rather than on evenly spaced 16-bit codes.
ToneZones SplitToneZones()
{
    return {SrgbDecodeTable[64], SrgbDecodeTable[120], SrgbDecodeTable[160], SrgbDecodeTable[192]};
}

// Each weight is 0..256 and the ramps overlap. The shadow weight s falls from 256 at z64 to 0 at
// z120 + 700. The midtone weight m rises from z64 - 700 to z120, holds to z160, then falls to z192
// + 4000. The highlight weight h rises from z160 - 4000 to z192. At i = z64 the second branch
// gives s = 256 + 0, so the first ramp joins the flat part without a step. The three weights need
// not add up to 256.
void ToneZoneWeights(const ToneZones& z, int i, int& s, int& m, int& h)
{
    if (i < z.z64)
        s = 256;
    else if (i < z.z120 + 700)
        s = 256 + ((z.z64 - i) * 256) / (z.z120 + 700 - z.z64);
    else
        s = 0;
    if (i < z.z64 - 700)
        m = 0;
    else if (i < z.z120)
        m = ((i - (z.z64 - 700)) * 256) / (z.z120 - (z.z64 - 700));
    else if (i < z.z160)
        m = 256;
    else if (i < z.z192 + 4000)
        m = 256 + ((z.z160 - i) * 256) / (z.z192 + 4000 - z.z160);
    else
        m = 0;
    if (i < z.z160 - 4000)
        h = 0;
    else if (i < z.z192)
        h = ((i - (z.z160 - 4000)) * 256) / (z.z192 - (z.z160 - 4000));
    else
        h = 256;
}

namespace {

// Tinted value of input i for a channel/luminance ratio r, fading back to neutral near white.
int64_t Tinted(int64_t i, double r)
{
    // Below white the channel is scaled by r. For r >= 1 the result fades back to i from k = 65536
    // / 2r upward. Example with r = 2: k = 16384. For i = 40960, t = 256 × 24576 / 49152 = 128, v
    // = 81920, and the blend gives (81920 × 128 + 40960 × 128) >> 8 = 61440. With r < 1, i × r
    // stays in range without the fade.
    int64_t v = static_cast<int64_t>(i * r);
    if (r >= 1) {
        const int64_t k = static_cast<int64_t>(65536 / (2 * r));
        if (i >= k) {
            const int64_t t = (256 * (65536 - i)) / (65536 - k);
            v = std::min<int64_t>((v * t + i * (256 - t)) >> 8, 65535);
        }
    }
    return std::clamp<int64_t>(v, 0, 65535);
}

} // namespace

ToneMakerParams CToneMaker::Bounded() const
{
    ToneMakerParams p = m_params;
    p.redWeight = ClampField(p.redWeight, 0, 100);
    p.greenWeight = ClampField(p.greenWeight, 0, 100);
    p.blueWeight = ClampField(p.blueWeight, 0, 100);
    p.desaturation = ClampField(p.desaturation, 0, 100);
    p.toning = ClampField(p.toning, 0, 100);
    return p;
}

int CToneMaker::BuildTables(const ToneMakerParams& p)
{
    try {
        // On allocation failure this returns 0, and Run passes that 0 on.
        m_tables.assign(3 * size_t(65536), 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const ToneZones z = SplitToneZones();
    const uint16_t* colours[3] = {p.shadow, p.midtone, p.highlight};
    double ratio[3][3]; // [zone][0 R, 1 G, 2 B]
    for (int k = 0; k < 3; ++k) {
        const uint16_t* c = colours[k];
        // Zone colours are stored B, G, R. The luminance weights them 3 (R) : 6 (G) : 1 (B), as
        // the pixel code does. Example: B 10000, G 20000, R 30000 gives lum 22000 and ratios R
        // 1.36, G 0.91, B 0.45.
        const int lum = (c[0] + 3 * c[2] + 6 * c[1]) / 10;
        // A black zone colour has no hue: it leaves the channel alone.
        ratio[k][0] = lum > 0 ? double(c[2]) / lum : 1.0;
        ratio[k][1] = lum > 0 ? double(c[1]) / lum : 1.0;
        ratio[k][2] = lum > 0 ? double(c[0]) / lum : 1.0;
    }
    for (int i = 0; i < 65536; ++i) {
        int w[3];
        ToneZoneWeights(z, i, w[0], w[1], w[2]);
        for (int ch = 0; ch < 3; ++ch) {
            int64_t t = i;
            for (int k = 0; k < 3; ++k)
                if (w[k] > 0)
                    t = t + ((w[k] * (Tinted(i, ratio[k][ch]) - t)) >> 8);
            m_tables[size_t(ch) * 65536 + i] = ClampU16(t);
        }
    }
    return 1;
}

int CToneMaker::Run()
{
    // Steps run in order: read the parameters, take the early copy when there is no work, build
    // the tables, fold in the toning blend, process the rows, then free the tables.
    if (!CopyParamRecord(m_params, m_pParams) || !m_pSource || !m_pDestination)
        return 0;
    const ToneMakerParams p = Bounded();
    if (p.desaturation == 0 && p.toning == 0)
        return CopyUnlessSame(*m_pDestination, *m_pSource) ? 1 : 0;
    if (!BuildTables(p))
        return 0;
    // The run reads the tables with the toning blend folded in: (T x toning + rest x i) / 100.
    for (size_t ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 65536; ++i) {
            uint16_t& t = m_tables[ch * 65536 + i];
            // At toning 100 the table is used as built; at 0 it is the identity. Example toning 40
            // with table value 50000 at i = 30000: (2,000,000 + 1,800,000) / 100 = 38000.
            t = static_cast<uint16_t>((t * p.toning + (100 - p.toning) * i) / 100);
        }
    const int ok = RunRows();
    m_tables.clear();
    m_tables.shrink_to_fit();
    return ok;
}

bool CToneMaker::ProcessRows(int first, int end)
{
    const ToneMakerParams p = Bounded();
    const uint16_t* tr = Table(0);
    const uint16_t* tg = Table(1);
    const uint16_t* tb = Table(2);
    // Percentages within 0..100 keep every product inside 32 bits.
    const int32_t d = p.desaturation, keep = 100 - p.desaturation;
    const int32_t wr = p.redWeight, wg = p.greenWeight, wb = p.blueWeight;
    const uint16_t* s = Row16(*m_pSource, first);
    uint16_t* o = Row16(*m_pDestination, first);
    for (size_t i = 0, n = size_t(m_pSource->width) * (end - first); i < n; ++i, s += 4, o += 4) {
        const int32_t B = s[0], G = s[1], R = s[2];
        const uint16_t A = s[3];
        // e is d times the weighted grey. Example: d = 50, weights 30/59/11, R 40000, G 20000, B
        // 10000. The grey is 24900, e = 1,245,000, and r1 = (50 × 40000 + 1,245,000) / 100 =
        // 32450.
        const int32_t e = d * ((R * wr + G * wg + B * wb) / 100);
        const uint16_t r1 = ClampU16((keep * R + e) / 100);
        const uint16_t g1 = ClampU16((keep * G + e) / 100);
        const uint16_t b1 = ClampU16((keep * B + e) / 100);
        o[2] = tr[r1];
        o[1] = tg[g1];
        o[0] = tb[b1];
        o[3] = A;
    }
    return true;
}

int CColorContrast::Run()
{
    if (!CopyParamRecord(m_params, m_pParams) || !m_pSource || !m_pDestination || !m_pSource->data)
        return 0;
    const int amount = ClampField(m_params.amount, -200, 200);
    if (amount == 0)
        return CopyUnlessSame(*m_pDestination, *m_pSource) ? 1 : 0;
    const ImageBuffer16& src = *m_pSource;
    // Example: a 1000 × 800 picture gives sigma 16. The value is zero only when a side is zero.
    m_sigma = std::min(src.width, src.height) / 50.0;
    // One blur of the whole picture: band-local blurs on a reduced grid would leave seams.
    ImageBuffer16 hsl{};
    if (!CopyImage16(hsl, src))
        return 0;
    ParallelRows(hsl.height, hsl.width * 4, [&](int first, int end) {
        RgbToHsl16(Row16(hsl, first), size_t(hsl.width) * (end - first));
        return true;
    });
    SetProgress(5);
    CGaussBlur blur;
    blur.SetParent(this, 5, 80);
    const int blurred = m_sigma > 0 ? blur.BlurImage16(m_sigma, hsl, m_blurred) : CopyImage16(m_blurred, hsl);
    // Only the blurred copy is kept in m_blurred for ProcessRows. The unblurred conversion is
    // freed here.
    FreeImageBuffer(hsl);
    if (!blurred)
        return 0;
    SetProgress(80);
    const int ok = RunRows();
    if (ok)
        SetProgress(100);
    return ok;
}

bool CColorContrast::ProcessRows(int first, int end)
{
    const int64_t amount = ClampField(m_params.amount, -200, 200);
    ImageBuffer16 dst = RowsView(*m_pDestination, first, end);
    if (m_pDestination != m_pSource)
        std::memcpy(dst.data, Row16(*m_pSource, first), PixelCount(dst) * 8);
    RgbToHsl16(Pixels16(dst), PixelCount(dst));
    const uint16_t* b = Row16(m_blurred, first);
    uint16_t* p = Pixels16(dst);
    for (size_t i = 0, n = PixelCount(dst); i < n; ++i, p += 4, b += 4) {
        const int64_t S = p[1];
        // The gain k shrinks as saturation grows: the full amount at S = 0, about half at full
        // saturation. Example amount 100, S = 16384: (100 + 75) / 2 = 87. Saturation then moves
        // away from the blurred surroundings' saturation by k percent of the difference; a
        // negative amount moves it toward them.
        const int64_t k = (amount + (((65536 - S) * amount) >> 16)) / 2;
        p[1] = ClampU16(S + (k * (S - b[1])) / 100);
    }
    HslToRgb16(Pixels16(dst), PixelCount(dst));
    return true;
}
