// White balance gains from an estimated or given neutral, and exposure from a metered spot.
#include "algorithms/WhiteBalance.h"

#include "algorithms/AutoLevel.h"
#include "algorithms/ColourOps.h"
#include "algorithms/ToneLut.h"
#include "imaging/ColourTables.h"
#include "platform/Sync.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

int CWhiteBalance::Run()
{
    // The record is copied as it is, with no clamping, when the caller gives one.
    if (m_pParams)
        std::memcpy(&m_block, m_pParams, sizeof m_block);
    if (!m_pSource || !m_pDestination || !m_pSource->data)
        return 0;
    switch (m_block.mode) {
    case WhiteBalanceAuto:
        // A failed levels step leaves nothing sound to apply gains to.
        if (!EstimateNeutral())
            return 0;
        ApplyGains();
        return 1;
    // Red and blue move halfway toward the luminance, and ApplyGains then uses exponent 1.4.
    // Example R 30000, G 20000, B 10000: lum 22000, red becomes 26000, blue becomes 16000.
    case WhiteBalanceAutoStrong: {
        if (!EstimateNeutral())
            return 0;
        const int lum = (3 * m_block.red + 6 * m_block.green + m_block.blue) / 10;
        m_block.red = static_cast<uint16_t>((m_block.red + lum) / 2);
        m_block.blue = static_cast<uint16_t>((m_block.blue + lum) / 2);
        ApplyGains();
        return 1;
    }
    // The destination gets a copy of the source first, because ApplyGains maps the destination in
    // place.
    default: // 65535 and any other value: the caller's reference
        if (!CopyUnlessSame(*m_pDestination, *m_pSource))
            return 0;
        ApplyGains();
        return 1;
    }
}

int CWhiteBalance::EstimateNeutral()
{
    // The estimate is made on the levelled picture in the destination, which ApplyGains later
    // maps.
    if (!AutoLevel(0, *m_pSource, *m_pDestination))
        return 0;
    const ImageBuffer16& img = *m_pDestination;
    const size_t n = PixelCount(img);
    std::unique_ptr<uint8_t[]> plane(new (std::nothrow) uint8_t[n]);
    if (!plane)
        return 0;
    // Integer sums in any order give the same totals: the rows go to the helpers.
    struct Tally {
        int64_t hist[256] = {};
        int64_t sum[3] = {};
        int64_t counted = 0;
    } total;
    platform::CriticalSection merge;
    ParallelRows(img.height, img.width, [&](int first, int end) {
        Tally t;
        const uint16_t* p = Row16(img, first);
        uint8_t* out = plane.get() + size_t(first) * img.width;
        for (size_t i = 0, count = size_t(img.width) * (end - first); i < count; ++i, p += 4) {
            const int64_t B = p[0], G = p[1], R = p[2];
            t.sum[0] += B, t.sum[1] += G, t.sum[2] += R;
            const int64_t s = R + G + B;
            // Only channel sums 38001..152999 are counted. A smaller sum wraps to a large unsigned
            // value, so too-dark and too-bright pixels get 255 and are left out of the histogram.
            if (static_cast<uint32_t>(s - 38001) > 114998u) {
                out[i] = 255;
                continue;
            }
            // The chromaticities add up to about 256, and d is half the sum of their pairwise
            // differences. Example R 60000, G 30000, B 10000: 153, 76, 25, which gives (51 + 77 +
            // 128) / 2 = 128. Grey gives 0.
            const int64_t r = R * 256 / s, g = G * 256 / s, b = B * 256 / s;
            const int64_t d = std::min<int64_t>((std::llabs(g - b) + std::llabs(r - g) + std::llabs(b - r)) / 2, 255);
            ++t.hist[d];
            ++t.counted;
            out[i] = static_cast<uint8_t>(d);
        }
        // Each helper tallies its own rows and adds them to the totals under the lock, once per
        // row range.
        platform::ScopedLock lock(merge);
        for (int k = 0; k < 256; ++k)
            total.hist[k] += t.hist[k];
        for (int c = 0; c < 3; ++c)
            total.sum[c] += t.sum[c];
        total.counted += t.counted;
        return true;
    });
    const int64_t* hist = total.hist;
    const int64_t* sum = total.sum;
    const int64_t counted = total.counted;
    // An empty picture keeps the block as it came in.
    if (n == 0)
        return 1;
    uint16_t mean[4] = {static_cast<uint16_t>(sum[0] / int64_t(n)), static_cast<uint16_t>(sum[1] / int64_t(n)),
                        static_cast<uint16_t>(sum[2] / int64_t(n)), 0};
    m_block.blue = mean[0], m_block.green = mean[1], m_block.red = mean[2];
    if (counted > 12) {
        uint16_t hsl[4] = {mean[0], mean[1], mean[2], 0};
        RgbToHsl16(hsl, 1);
        // Example: 1200 counted pixels give a quota of 100, or 200 when the third value RgbToHsl16
        // gives for the mean lies outside 65..113. The histogram walk then finds the lowest d
        // bound k that takes in the quota.
        const int64_t quota = (hsl[2] >= 65 && hsl[2] <= 113) ? counted / 12 : counted / 6;
        int64_t acc = 0;
        int k = 0;
        while (k < 256 && acc < quota)
            acc += hist[k++];
        int64_t s2[3] = {}, m = 0;
        const uint16_t* p = Pixels16(img);
        for (size_t i = 0; i < n; ++i, p += 4)
            if (plane[i] <= k) {
                s2[0] += p[0], s2[1] += p[1], s2[2] += p[2];
                ++m;
            }
        // When no pixel passes, the means of the whole picture stay as the reference.
        if (m > 0) {
            m_block.blue = static_cast<uint16_t>(s2[0] / m);
            m_block.green = static_cast<uint16_t>(s2[1] / m);
            m_block.red = static_cast<uint16_t>(s2[2] / m);
        }
    }
    return 1;
}

void CWhiteBalance::ApplyGains()
{
    int ref[3] = {m_block.blue, m_block.green, m_block.red};
    // Dark references are lifted toward 4096, so 0 becomes 256 and gains stay bounded. Halving all
    // three at once leaves lum / ref[c] the same apart from truncation.
    for (int& v : ref)
        if (v < 4096)
            v += (4096 - v) / 16;
    if (ref[0] > 58000 || ref[1] > 58000 || ref[2] > 58000)
        for (int& v : ref)
            v /= 2;
    // Example references B 16000, G 20000, R 26000 give lum 21400, a red gain of 0.82 and a blue
    // gain of 1.34.
    const int lum = std::max(1, (3 * ref[2] + 6 * ref[1] + ref[0]) / 10);
    const double exponent = m_block.mode == WhiteBalanceAutoStrong ? 1.4 : 1.0;
    ToneTable t(3 * size_t(kToneLutSize));
    for (int c = 0; c < 3; ++c)
        BuildToneLut(t.data() + c * kToneLutSize, ToneLutIdentity | ToneLutBrightness,
                     std::pow(double(lum) / ref[c], exponent), 20000);
    MapImageBgr(*m_pDestination, t.data(), t.data() + kToneLutSize, t.data() + 2 * kToneLutSize);
}

double CSpotMetering::SpotFactor(int luminance)
{
    // The factor is 0.5..2.5; luminance 20000 gives 1.25.
    return 25000.0 / std::clamp(luminance, 10000, 50000);
}

int CSpotMetering::Run()
{
    if (m_pParams)
        std::memcpy(&m_block, m_pParams, sizeof m_block);
    if (!m_pSource || !m_pDestination || !m_pSource->data)
        return 0;
    // With no measured spot, only the automatic levels are applied.
    if (!m_block.measured)
        return AutoLevel(0, *m_pSource, *m_pDestination) ? 1 : 0;
    if (!CopyUnlessSame(*m_pDestination, *m_pSource))
        return 0;
    const int d = (3 * m_block.red + 6 * m_block.green + m_block.blue) / 10;
    ToneTable t(kToneLutSize);
    BuildToneLut(t.data(), ToneLutIdentity | ToneLutBrightness, SpotFactor(d), 40000);
    MapImageBgr(*m_pDestination, t.data(), t.data(), t.data());
    return 1;
}
