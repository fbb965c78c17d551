// Gamma tables and colour conversions. The tables scale by 1/256 and 1/65536 rather than
// 1/255 and 1/65535: white decodes to 64955, and every 8-bit level survives the round trip.
#include "imaging/ColourTables.h"
#include "imaging/ImageCodec/WideSamples.h"

#include "imaging/PagesAhead.h"
#include "imaging/RowRanges.h"
#include "platform/ProcessorLoad.h"

#include <algorithm>
#include <climits>
#ifdef __SSE2__
#include <emmintrin.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#endif
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

uint16_t SrgbDecodeTable[256];
uint8_t SrgbEncodeTable[65536];
uint16_t AdobeDecodeTable[256];

namespace {

// The primaries mix, split into per-level products so the per-pixel work is two look-ups and
// an addition; the sums are the same doubles as multiplying in the loop.
double MixB_B[256], MixB_G[256], MixR_R[256], MixR_G[256];

// Adobe RGB to sRGB by the XYZ matrices, folded into one and split into per-level terms:
// [sRGB channel R, G, B][Adobe channel r, g, b][8-bit level], each the matrix entry times the
// level's linear light, so a pixel is three sums of three look-ups.
double AdobeToSrgbTerms[3][3][256];

// Per 16-bit level, what the dither needs in one look-up: the 8-bit code in the low byte, then
// the shares of the level's rounding error, each truncated toward zero, as signed 12-bit
// fields: 2/5 from bit 8, 1/5 from bit 20 (errors stay within +-290). The error is taken from
// the value clamped to what the levels can show.
uint32_t DitherLevels[65536];

// Per 8-bit level l, the light of levels l - 2 (low half) and l + 2 (high half), within 0 and
// 255: a pixel's value with the shares it took in is held between them, its own level being
// that of its value before any share. Shares of errors in light are fractions of a level where
// the neighbours stand near a pixel's level; next to a much brighter neighbour (whose levels lie
// hundreds of units of light apart) they were worth ten dark levels.
uint32_t DitherWindow[256];

// Per 16-bit value, its own level (low byte) and bit 8 set unless the value, taking in no share,
// passes none on and is coded as its own level. A row whose values all have the bit clear, with
// nothing coming in from above or the left, is coded as its levels: that is known when the row
// is converted, without a second pass over its values (the rows of an opened 8-bit photo).
uint16_t QuietLevels[65536];
constexpr uint16_t kLoud = 0x100;

inline int32_t TwoFifths(uint32_t level)
{
    return int32_t(level << 12) >> 20;
}

inline int32_t OneFifth(uint32_t level)
{
    return int32_t(level) >> 20;
}

uint16_t Clamp16(double v)
{
    // Truncate toward zero, then clamp.
    if (!(v > 0))
        return 0;
    if (v >= 65535.0)
        return 65535;
    return uint16_t(int32_t(v));
}

// R' and B' of the change from the working primaries back to sRGB primaries.
inline void UnmixPrimaries(uint16_t b, uint16_t g, uint16_t r, uint16_t& bOut, uint16_t& rOut)
{
    rOut = Clamp16(double(r) + double(int32_t(r) - int32_t(g)) * 0.39832);
    bOut = Clamp16(double(b) + double(int32_t(b) - int32_t(g)) * 0.0429289);
}

#if defined(__x86_64__)
// Two pixels at a time, a pixel's four channels in four lanes of doubles: the same
// multiplication, addition, clamp and truncation per channel as below, so the same values (the
// product and the sum stay two roundings: this target has no fused multiply-add).
__attribute__((target("avx2"))) void UnmixPixelPairs(const uint16_t* s, uint16_t* d, size_t pairs)
{
    const __m256d k = _mm256_set_pd(0.0, 0.39832, 0.0, 0.0429289);
    const __m256d zero = _mm256_setzero_pd(), top = _mm256_set1_pd(65535.0);
    for (size_t i = 0; i < pairs; ++i) {
        const __m256i v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 8)));
        const __m256i diff = _mm256_sub_epi32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(1, 1, 1, 1))); // minus G
        __m256d a = _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(v)),
                                  _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(diff)), k));
        __m256d b = _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)),
                                  _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(diff, 1)), k));
        a = _mm256_min_pd(_mm256_max_pd(a, zero), top);
        b = _mm256_min_pd(_mm256_max_pd(b, zero), top);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 8),
                         _mm_packus_epi32(_mm256_cvttpd_epi32(a), _mm256_cvttpd_epi32(b)));
    }
}
#endif

// UnmixPrimaries on a run of pixels, two lanes of doubles at a time (B with G, R with A): the
// same multiplication, addition, truncation and clamp per channel, so the same values; G and
// A come through unchanged ((G - G) and (A - G) are multiplied by 0).
void UnmixPrimariesRow(const uint16_t* s, uint16_t* d, size_t count)
{
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        UnmixPixelPairs(s, d, count / 2);
        s += count / 2 * 8;
        d += count / 2 * 8;
        count %= 2;
    }
#endif
#ifndef __SSE2__
    for (size_t i = 0; i < count; ++i, s += 4, d += 4) {
        UnmixPrimaries(s[0], s[1], s[2], d[0], d[2]);
        d[1] = s[1];
        d[3] = s[3];
    }
#else
    const __m128d kBG = _mm_set_pd(0.0, 0.0429289), kRA = _mm_set_pd(0.0, 0.39832);
    const __m128d zero = _mm_setzero_pd(), top = _mm_set1_pd(65535.0);
    const __m128i bias32 = _mm_set1_epi32(32768), bias16 = _mm_set1_epi16(int16_t(-32768));
    for (size_t i = 0; i < count; ++i) {
        const __m128i px = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i * 4));
        const __m128i v = _mm_unpacklo_epi16(px, _mm_setzero_si128());                  // B G R A
        const __m128i diff = _mm_sub_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 1, 1, 1))); // minus G
        __m128d bg = _mm_add_pd(_mm_cvtepi32_pd(v), _mm_mul_pd(_mm_cvtepi32_pd(diff), kBG));
        __m128d ra = _mm_add_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(v, _MM_SHUFFLE(3, 2, 3, 2))),
                                _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(diff, _MM_SHUFFLE(3, 2, 3, 2))), kRA));
        bg = _mm_min_pd(_mm_max_pd(bg, zero), top);
        ra = _mm_min_pd(_mm_max_pd(ra, zero), top);
        // Truncated to 32 bits, then packed to 16 without signed saturation getting in the way.
        const __m128i all = _mm_sub_epi32(_mm_unpacklo_epi64(_mm_cvttpd_epi32(bg), _mm_cvttpd_epi32(ra)), bias32);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i * 4), _mm_xor_si128(_mm_packs_epi32(all, all), bias16));
    }
#endif
}

inline uint16_t Alpha8To16(uint8_t a)
{
    return a == 255 ? 0xFFFF : uint16_t(a * 256);
}

bool Fits(uint32_t have, uint32_t need)
{
    return have >= need;
}

// Linear light (0..1) to the sRGB curve's value (0..1).
double SrgbCurve(double x)
{
    return x < 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
}

} // namespace

void BuildGammaTables()
{
    // Built once: readers on other threads (the photo decoded while the window opens, the
    // render thread, the helpers) may use the tables while a later caller asks again.
    static std::once_flag built;
    std::call_once(built, [] {
        for (int i = 0; i < 256; ++i) {
            const double a = i / 256.0;
            AdobeDecodeTable[i] = uint16_t(std::pow(a, 2.19921875) * 65536.0 + 0.5);
            const double v = a < 0.0404499 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4);
            SrgbDecodeTable[i] = uint16_t(v * 65536.0 + 0.5);
        }
        for (int j = 0; j < 65536; ++j) {
            const double x = j / 65536.0;
            const double e = SrgbCurve(x);
            SrgbEncodeTable[j] = uint8_t(std::min(255, int(e * 256.0 + 0.5)));
        }
        for (int j = 0; j < 65536; ++j) {
            // No level shows more light than 255 does: an error above it could never be
            // realised, and carried on it lit the first dark pixels past a bright area by 16
            // or more levels. Below, 0 is the darkest level and the values never go under it.
            const int32_t shown = std::min<int32_t>(j, SrgbDecodeTable[255]);
            const int32_t error = shown - int32_t(SrgbDecodeTable[SrgbEncodeTable[j]]);
            DitherLevels[j] = uint32_t(SrgbEncodeTable[j]) | (uint32_t(2 * error / 5) & 0xFFF) << 8 |
                              (uint32_t(error / 5) & 0xFFF) << 20;
        }
        for (int l = 0; l < 256; ++l)
            DitherWindow[l] = uint32_t(SrgbDecodeTable[std::max(0, l - 2)]) |
                              uint32_t(SrgbDecodeTable[std::min(255, l + 2)]) << 16;
        for (int j = 0; j < 65536; ++j) {
            const uint32_t own = SrgbEncodeTable[j], window = DitherWindow[own];
            const int32_t held = std::clamp<int32_t>(j, int32_t(window & 0xFFFF), int32_t(window >> 16));
            const uint32_t level = DitherLevels[held];
            QuietLevels[j] = uint16_t(own | (level >> 8 != 0 || (level & 0xFF) != own ? kLoud : 0));
        }
        // Adobe RGB (D65) to XYZ, then XYZ to linear sRGB.
        const double toXyz[3][3] = {{0.57667, 0.18556, 0.18823}, {0.29734, 0.62736, 0.07529}, {0.02703, 0.07069, 0.99134}};
        const double toSrgb[3][3] = {{3.2406, -1.5372, -0.4986}, {-0.9689, 1.8758, 0.0415}, {0.0557, -0.204, 1.057}};
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) {
                const double m = toSrgb[c][0] * toXyz[0][k] + toSrgb[c][1] * toXyz[1][k] + toSrgb[c][2] * toXyz[2][k];
                for (int i = 0; i < 256; ++i)
                    AdobeToSrgbTerms[c][k][i] = m * AdobeDecodeTable[i];
            }
        for (int i = 0; i < 256; ++i) {
            const double d = SrgbDecodeTable[i];
            MixB_B[i] = 0.958839 * d;
            MixB_G[i] = 0.041166 * d;
            MixR_R[i] = 0.715146 * d;
            MixR_G[i] = 0.284856 * d;
        }
    });
}

namespace {

// Rows of one picture's pixels: the conversions run per row range on the helpers, and a range
// covers whole rows of the source's width (a destination may be larger; only the first
// pixelCount pixels are written).
template <class PixelFn>
int ConvertRows(size_t pixelCount, int width, PixelFn&& convert)
{
    const int64_t rows = width > 0 ? int64_t((pixelCount + size_t(width) - 1) / size_t(width)) : 0;
    if (rows < 2 || rows > INT32_MAX) {
        convert(size_t(0), pixelCount);
        return 1;
    }
    RunRowRanges(int(rows), width, [&](int first, int end) {
        const size_t begin = size_t(first) * size_t(width);
        convert(begin, std::min(pixelCount, size_t(end) * size_t(width)));
        return true;
    });
    return 1;
}

} // namespace

void ConvertRow8To16(const uint8_t* s, uint16_t* d, size_t count, int mode)
{
    if (mode == kConvertSrgb) {
        for (size_t i = 0; i < count; ++i, s += 4, d += 4) {
            const uint8_t b = s[0], g = s[1], r = s[2];
            d[0] = uint16_t(int32_t(MixB_B[b] + MixB_G[g]));
            d[1] = SrgbDecodeTable[g];
            d[2] = uint16_t(int32_t(MixR_R[r] + MixR_G[g]));
            d[3] = Alpha8To16(s[3]);
        }
        return;
    }
    // Adobe RGB numbers are on the working primaries already: only their own curve is undone
    // (the sRGB curve on them showed colours up to 19 levels off lcms2's Adobe RGB).
    for (size_t i = 0; i < count; ++i, s += 4, d += 4) {
        d[0] = AdobeDecodeTable[s[0]];
        d[1] = AdobeDecodeTable[s[1]];
        d[2] = AdobeDecodeTable[s[2]];
        d[3] = Alpha8To16(s[3]);
    }
}

namespace {

// LevelGuess's tables. A guess alone: Levels8Of16 makes the pixel again from the levels and keeps
// them only when it comes out the same.
struct LevelTables {
    uint8_t green[65536 >> LevelGuess::kGreenRun], blue[65536 >> LevelGuess::kBlueRun],
        red[65536 >> LevelGuess::kRedRun];
    int32_t blueOfGreen[256], redOfGreen[256];
    uint8_t adobe[65536];
    LevelGuess srgb, adobeRgb;
    bool srgbFound = true; // false when two levels share a run (never with these curves)
};

// Level i's values are first[i] and first[i] + (two ? 1 : 0).
bool FillRuns(uint8_t* table, int run, const int32_t* first, bool two)
{
    std::vector<int> owner(size_t(65536 >> run), -1);
    for (int i = 0; i < 256; ++i)
        for (int32_t v = first[i]; v <= std::min(65535, first[i] + (two ? 1 : 0)); ++v) {
            int& at = owner[size_t(v >> run)];
            if (at >= 0 && at != i)
                return false;
            at = i;
            table[v >> run] = uint8_t(i);
        }
    return true;
}

const LevelTables& Levels()
{
    static const LevelTables* tables = [] {
        BuildGammaTables();
        auto* t = new LevelTables{}; // read until exit
        int32_t green[256], blue[256], red[256];
        for (int i = 0; i < 256; ++i) {
            t->adobe[AdobeDecodeTable[i]] = uint8_t(i);
            green[i] = SrgbDecodeTable[i];
            blue[i] = int32_t(MixB_B[i]);
            red[i] = int32_t(MixR_R[i]);
            t->blueOfGreen[i] = int32_t(MixB_G[i]);
            t->redOfGreen[i] = int32_t(MixR_G[i]);
        }
        t->srgbFound = FillRuns(t->green, LevelGuess::kGreenRun, green, false) &&
                       FillRuns(t->blue, LevelGuess::kBlueRun, blue, true) && FillRuns(t->red, LevelGuess::kRedRun, red, true);
        t->srgb = {true, t->green, t->blue, t->red, t->blueOfGreen, t->redOfGreen};
        t->adobeRgb = {false, t->adobe, nullptr, nullptr, nullptr, nullptr};
        return t;
    }();
    return *tables;
}

template <bool srgb>
bool LevelsIn(const LevelGuess& t, const uint16_t* s, uint8_t* d, size_t count)
{
    bool same = true;
    for (size_t i = 0; i < count; ++i, s += 4, d += 4) {
        unsigned b, g, r, a;
        GuessLevels<srgb>(t, s, b, g, r, a);
        if constexpr (srgb)
            same &= (SrgbDecodeTable[g] == s[1]) & (uint16_t(int32_t(MixB_B[b] + MixB_G[g])) == s[0]) &
                    (uint16_t(int32_t(MixR_R[r] + MixR_G[g])) == s[2]);
        else
            same &= (AdobeDecodeTable[b] == s[0]) & (AdobeDecodeTable[g] == s[1]) & (AdobeDecodeTable[r] == s[2]);
        same &= Alpha8To16(uint8_t(a)) == s[3];
        d[0] = uint8_t(b);
        d[1] = uint8_t(g);
        d[2] = uint8_t(r);
        d[3] = uint8_t(a);
    }
    return same;
}

} // namespace

const LevelGuess* LevelGuessFor(int mode)
{
    const LevelTables& t = Levels();
    return mode == kConvertSrgb ? (t.srgbFound ? &t.srgb : nullptr) : mode == kConvertAdobe ? &t.adobeRgb : nullptr;
}

bool Levels8Of16(const uint16_t* s, uint8_t* d, size_t count, int mode)
{
    const LevelGuess* t = LevelGuessFor(mode);
    if (!t)
        return false;
    return t->srgb ? LevelsIn<true>(*t, s, d, count) : LevelsIn<false>(*t, s, d, count);
}

namespace {

// 16-bit sRGB or Adobe RGB samples -> 16-bit linear, on the 8-bit tables' scale: s / 65535 of
// full scale is the level 255 s / 65535, decoded as SrgbDecodeTable or AdobeDecodeTable decodes a
// level (a fraction of 256).
const uint16_t* DecodeTable16(bool adobe)
{
    static const auto make = [](bool adobeCurve) {
        auto* t = new uint16_t[65536]; // read by the open's helpers until exit
        for (int s = 0; s < 65536; ++s) {
            const double a = s / 65792.0; // 255 s / 65535 / 256
            const double v = adobeCurve ? std::pow(a, 2.19921875)
                             : a < 0.0404499 ? a / 12.92
                                             : std::pow((a + 0.055) / 1.055, 2.4);
            t[s] = uint16_t(v * 65536.0 + 0.5);
        }
        return t;
    };
    if (adobe) {
        static const uint16_t* table = make(true);
        return table;
    }
    static const uint16_t* table = make(false);
    return table;
}

} // namespace

void ConvertSamples16To16(const uint16_t* s, uint16_t* d, size_t count, bool grey, bool alpha, int mode)
{
    const uint16_t* decode = DecodeTable16(mode != kConvertSrgb);
    const size_t step = (grey ? 1 : 3) + (alpha ? 1 : 0);
    for (size_t i = 0; i < count; ++i, s += step, d += 4) {
        const uint16_t r = decode[s[0]], g = decode[s[grey ? 0 : 1]], b = decode[s[grey ? 0 : 2]];
        if (mode == kConvertSrgb) {
            // The mix of ConvertRow8To16, in the same doubles.
            d[0] = uint16_t(int32_t(0.958839 * b + 0.041166 * g));
            d[2] = uint16_t(int32_t(0.715146 * r + 0.284856 * g));
        } else {
            d[0] = b;
            d[2] = r;
        }
        d[1] = g;
        d[3] = alpha ? s[step - 1] : 0xFFFF;
    }
}

void ConvertPixels16ToSamples16(const uint16_t* s, uint16_t* d, size_t count)
{
    // Linear working values -> 16-bit sRGB samples, on the scale DecodeTable16 reads them with
    // (full scale 65535 is the 8-bit tables' 255/256).
    static const uint16_t* encode = [] {
        auto* t = new uint16_t[65536]; // read by later saves until exit
        for (int j = 0; j < 65536; ++j) {
            const double x = j / 65536.0;
            const double e = SrgbCurve(x);
            t[j] = uint16_t(std::min(65535.0, e * 65792.0 + 0.5));
        }
        return t;
    }();
    for (size_t i = 0; i < count; ++i, s += 4, d += 4) {
        uint16_t b, r;
        UnmixPrimaries(s[0], s[1], s[2], b, r);
        const uint16_t g = s[1], a = s[3];
        d[0] = encode[r];
        d[1] = encode[g];
        d[2] = encode[b];
        d[3] = a;
    }
}

int ConvertPixels8To16(const ImageBuffer8& source, ImageBuffer16& destination)
{
    if (!source.data || !destination.data || !Fits(destination.pixelCount, source.pixelCount))
        return 0;
    return ConvertRows(source.pixelCount, source.width, [&](size_t begin, size_t end) {
        ConvertRow8To16(source.data + begin * 4, destination.data + begin * 4, end - begin, kConvertSrgb);
    });
}

int ConvertPixels8To16Linear(const ImageBuffer8& source, ImageBuffer16& destination)
{
    if (!source.data || !destination.data || !Fits(destination.pixelCount, source.pixelCount))
        return 0;
    return ConvertRows(source.pixelCount, source.width, [&](size_t begin, size_t end) {
        ConvertRow8To16(source.data + begin * 4, destination.data + begin * 4, end - begin, kConvertAdobe);
    });
}

void ConvertPixel16To8(const uint16_t* p, uint8_t* out)
{
    uint16_t b, r;
    UnmixPrimaries(p[0], p[1], p[2], b, r);
    out[0] = SrgbEncodeTable[b];
    out[1] = SrgbEncodeTable[p[1]];
    out[2] = SrgbEncodeTable[r];
    out[3] = uint8_t(p[3] >> 8);
}

int ConvertPixels16To8(const ImageBuffer16& source, ImageBuffer8& destination)
{
    if (!source.data || !destination.data || !Fits(destination.pixelCount, source.pixelCount))
        return 0;
    return ConvertRows(source.pixelCount, source.width, [&](size_t begin, size_t end) {
        const uint16_t* s = source.data + begin * 4;
        uint8_t* d = destination.data + begin * 4;
        for (size_t i = begin; i < end; ++i, s += 4, d += 4)
            ConvertPixel16To8(s, d);
    });
}

void ConvertPrimaries16(ImageBuffer16& image)
{
    if (!image.data)
        return;
    uint16_t* p = image.data;
    for (size_t i = 0, n = image.pixelCount; i < n; ++i, p += 4)
        UnmixPrimaries(p[0], p[1], p[2], p[0], p[2]);
}

int ConvertImage8To16(ImageBuffer16& destination, const ImageBuffer8& source, int mode)
{
    if (!source.data || (mode != kConvertSrgb && mode != kConvertAdobe))
        return 0;
    if (!AllocImage16(destination, source.width, source.height))
        return 0;
    return mode == kConvertSrgb ? ConvertPixels8To16(source, destination)
                                : ConvertPixels8To16Linear(source, destination);
}

int ConvertImage16To8(const ImageBuffer16& source, ImageBuffer8& destination)
{
    if (!source.data || !AllocImage8(destination, source.width, source.height))
        return 0;
    return ConvertPixels16To8(source, destination);
}

namespace {

inline int32_t ClampLevel(int32_t v)
{
    // Shares are small, so leaving the range is rare: a predicted branch keeps the clamp off
    // the chain from one pixel to the next, where two selects would lengthen it.
    if (__builtin_expect(uint32_t(v) > 65535u, 0))
        return v < 0 ? 0 : 65535;
    return v;
}

// A pixel's value with its shares in, held within two levels of its own (DitherWindow).
inline int32_t HeldValue(int32_t value, uint8_t own)
{
    const uint32_t window = DitherWindow[own];
    return std::min(std::max(value, int32_t(window & 0xFFFF)), int32_t(window >> 16));
}

// One row of the dither in flight. `carry` holds, per channel, the share the pixel to the
// left passes right, and `diagonal` the share it passes below-right, which lands together with
// the share of the pixel above it: both stay in registers, so each pixel of the row below is
// read and written once.
struct DitherRow {
    const uint16_t* cur = nullptr;  // working values (primaries converted, shares from above in)
    const uint8_t* own = nullptr;   // each value's own level, before any share (4 a pixel)
    uint16_t* below = nullptr;      // next working row, or null for the last row
    uint8_t* out = nullptr;
    int32_t carry[3] = { 0, 0, 0 };
    int32_t diagonal[3] = { 0, 0, 0 };

    // A pixel with neighbours right and below: encodes it and spreads its rounding error,
    // 2/5 right, 2/5 below, 1/5 below-right, each neighbour clamped at every addition.
    inline void Inner(int x)
    {
        const uint16_t* p = cur + size_t(x) * 4;
        const uint8_t* o = own + size_t(x) * 4;
        uint16_t* b = below + size_t(x) * 4;
        uint32_t codes = uint32_t(p[3] >> 8) << 24;
        for (int c = 0; c < 3; ++c) {
            const uint32_t level = DitherLevels[HeldValue(int32_t(p[c]) + carry[c], o[c])];
            codes |= (level & 0xFF) << (8 * c);
            const int32_t twoFifths = TwoFifths(level);
            carry[c] = twoFifths;
            b[c] = uint16_t(ClampLevel(ClampLevel(int32_t(b[c]) + diagonal[c]) + twoFifths));
            diagonal[c] = OneFifth(level);
        }
        std::memcpy(out + size_t(x) * 4, &codes, 4);
    }

    // The pixels [from, to) of a row with a row below, at once, where no share comes in and
    // none goes out: each pixel's code is then its own value's, and the row below is left as it
    // is. Unedited pixels of an 8-bit photo round to their levels within a share's truncation,
    // so most rows of a picture saved after a small change are such rows, and here their
    // pixels do not wait on each other. False at the first pixel that would pass a share on
    // (the codes written up to it are written again by Inner and Step).
    inline bool Quiet(int from, int to, int width)
    {
        if ((carry[0] | carry[1] | carry[2] | diagonal[0] | diagonal[1] | diagonal[2]) != 0)
            return false;
        const int inner = std::min(to, width - 1);
        for (int x = from; x < inner; ++x) {
            const uint16_t* p = cur + size_t(x) * 4;
            const uint8_t* o = own + size_t(x) * 4;
            const uint32_t b = DitherLevels[HeldValue(p[0], o[0])];
            const uint32_t g = DitherLevels[HeldValue(p[1], o[1])];
            const uint32_t r = DitherLevels[HeldValue(p[2], o[2])];
            if (((b | g | r) >> 8) != 0)
                return false;
            const uint32_t codes = b | (g << 8) | (r << 16) | (uint32_t(p[3] >> 8) << 24);
            std::memcpy(out + size_t(x) * 4, &codes, 4);
        }
        // The picture's last column passes nothing on, whatever its error.
        for (int x = std::max(from, inner); x < to; ++x) {
            const uint16_t* p = cur + size_t(x) * 4;
            const uint8_t* o = own + size_t(x) * 4;
            for (int c = 0; c < 3; ++c)
                out[size_t(x) * 4 + size_t(c)] = uint8_t(DitherLevels[HeldValue(p[c], o[c])]);
            out[size_t(x) * 4 + 3] = uint8_t(p[3] >> 8);
        }
        return true;
    }

    // Any pixel: the last row passes nothing on; the last column passes nothing on but takes
    // in the diagonal share of the pixel to its left.
    inline void Step(int x, int width)
    {
        const uint16_t* p = cur + size_t(x) * 4;
        const uint8_t* held = own + size_t(x) * 4;
        uint8_t* o = out + size_t(x) * 4;
        if (!below) {
            for (int c = 0; c < 3; ++c)
                o[c] = SrgbEncodeTable[HeldValue(p[c], held[c])];
            o[3] = uint8_t(p[3] >> 8);
            return;
        }
        if (x + 1 < width)
            return Inner(x);
        uint16_t* b = below + size_t(x) * 4;
        for (int c = 0; c < 3; ++c) {
            o[c] = uint8_t(DitherLevels[HeldValue(int32_t(p[c]) + carry[c], held[c])]);
            b[c] = uint16_t(ClampLevel(int32_t(b[c]) + diagonal[c]));
            diagonal[c] = 0;
        }
        o[3] = uint8_t(p[3] >> 8);
    }
};

#if defined(__x86_64__)
// DitherRow::Inner of four rows of a group, row j at pixel x - j, for x in [from, to): each
// row's three channels side by side in the lanes of one register (the fourth, alpha, takes and
// passes nothing), the shares in flight in registers instead of spilled ones. The same additions,
// holds, look-ups and clamps per channel in the same order, so the same bytes.
__attribute__((target("avx2"))) void InnerFourRows(DitherRow* rows, int from, int to)
{
    const __m128i low16 = _mm_set1_epi32(0xFFFF), top = _mm_set1_epi32(65535), zero = _mm_setzero_si128();
    __m128i carry[4], diagonal[4];
    for (int j = 0; j < 4; ++j) {
        carry[j] = _mm_setr_epi32(rows[j].carry[0], rows[j].carry[1], rows[j].carry[2], 0);
        diagonal[j] = _mm_setr_epi32(rows[j].diagonal[0], rows[j].diagonal[1], rows[j].diagonal[2], 0);
    }
    for (int x = from; x < to; ++x) {
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const DitherRow& r = rows[j];
            const size_t at = size_t(x - j) * 4;
            const uint16_t* p = r.cur + at;
            const uint8_t* o = r.own + at;
            const __m128i window = _mm_setr_epi32(int(DitherWindow[o[0]]), int(DitherWindow[o[1]]),
                                                  int(DitherWindow[o[2]]), 0);
            const __m128i value = _mm_add_epi32(
                _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))), carry[j]);
            const __m128i held = _mm_min_epi32(_mm_max_epi32(value, _mm_and_si128(window, low16)),
                                               _mm_srli_epi32(window, 16));
            const uint32_t l0 = DitherLevels[_mm_cvtsi128_si32(held)];
            const uint32_t l1 = DitherLevels[_mm_extract_epi32(held, 1)];
            const uint32_t l2 = DitherLevels[_mm_extract_epi32(held, 2)];
            const uint32_t codes = (l0 & 0xFF) | (l1 & 0xFF) << 8 | (l2 & 0xFF) << 16 | uint32_t(p[3] >> 8) << 24;
            std::memcpy(r.out + at, &codes, 4);
            const __m128i level = _mm_setr_epi32(int(l0), int(l1), int(l2), 0);
            const __m128i twoFifths = _mm_srai_epi32(_mm_slli_epi32(level, 12), 20);
            uint16_t* b = r.below + at;
            const __m128i was = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
            const __m128i first = _mm_max_epi32(_mm_min_epi32(_mm_add_epi32(was, diagonal[j]), top), zero);
            const __m128i now = _mm_max_epi32(_mm_min_epi32(_mm_add_epi32(first, twoFifths), top), zero);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(b), _mm_packus_epi32(now, now));
            carry[j] = twoFifths;
            diagonal[j] = _mm_srai_epi32(level, 20);
        }
    }
    for (int j = 0; j < 4; ++j) {
        alignas(16) int32_t c[4], d[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(c), carry[j]);
        _mm_store_si128(reinterpret_cast<__m128i*>(d), diagonal[j]);
        for (int k = 0; k < 3; ++k) {
            rows[j].carry[k] = c[k];
            rows[j].diagonal[k] = d[k];
        }
    }
}
#endif

} // namespace

int ConvertImage16To8Dithered(const ImageBuffer16& source, ImageBuffer8& destination)
{
    if (!source.data)
        return 0;
    const size_t rowValues = size_t(source.width) * 4;
    return DitherRows16To8(source.width, source.height, destination, [&](int y, uint16_t*) {
        return static_cast<const uint16_t*>(source.data + size_t(y) * rowValues);
    });
}

bool DitherProgress::WaitForRow(int y)
{
    for (int spins = 0;; ++spins) {
        uint32_t state = m_state.load(std::memory_order_acquire);
        if (int64_t(state & kRowMask) > y)
            return true;
        if (state & kEnded)
            return false;
        if (spins < 64) {
            __builtin_ia32_pause();
            continue;
        }
        // Counted before the last look, so a change after that look sees the sleeper.
        m_sleepers.fetch_add(1, std::memory_order_seq_cst);
        state = m_state.load(std::memory_order_seq_cst);
        if (int64_t(state & kRowMask) <= y && !(state & kEnded))
            m_state.wait(state, std::memory_order_acquire);
        m_sleepers.fetch_sub(1, std::memory_order_relaxed);
    }
}

void DitherProgress::RowsFinal(int rows)
{
    // Rows finish in order, but on several threads: the count only grows.
    uint32_t state = m_state.load(std::memory_order_relaxed);
    const uint32_t want = uint32_t(rows) & kRowMask;
    while ((state & kRowMask) < want &&
           !m_state.compare_exchange_weak(state, (state & kEnded) | want, std::memory_order_seq_cst)) {
    }
    if (m_sleepers.load(std::memory_order_seq_cst) > 0)
        m_state.notify_all();
}

void DitherProgress::End()
{
    m_state.fetch_or(kEnded, std::memory_order_seq_cst);
    m_state.notify_all();
}

namespace {

// A strip whose thread the system puts aside holds up every strip to its right, so the dither
// takes at most four threads: on a busy machine more would wait more than they work.
constexpr int kMaxDitherThreads = 4;

// Measured on 24 MP at a load of 19 on 8 processors (rows then went as a wavefront, with the
// same waiting): the caller alone 447 ms, two helpers 660, four 1,634. With every processor
// taken the threads only wait. What counts is whether the
// processors this process may run on are taken, which the load average cannot tell (it counts
// every processor's queue): a 22.5 MP save pinned to four idle processors beside a load of 22 on
// the others took 854 ms with the caller alone against 538 with four threads.
} // namespace

int DitherThreadsForTheMachine()
{
    const double idle = platform::IdleProcessorsForUs();
    if (idle >= 0)
        return std::clamp(int(idle), 1, kMaxDitherThreads); // a part of a processor is not room for a thread
    double load = 0;
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (::getloadavg(&load, 1) == 1 && processors > 0 && load >= double(processors - 1))
        return 1;
    return kMaxDitherThreads;
}

namespace {

// A count that only grows (rows made, rows loaded, groups finished), for threads to wait on.
// It counts its sleepers so that moving it costs a wake-up call only when somebody sleeps.
struct alignas(64) Mark {
    std::atomic<int> value{0};
    std::atomic<int> sleepers{0};
    void Set(int v)
    {
        value.store(v, std::memory_order_seq_cst);
        if (sleepers.load(std::memory_order_seq_cst) > 0)
            value.notify_all();
    }
    int Seen() const { return value.load(std::memory_order_acquire); }
    // A short spin covers the usual lag; past it the thread sleeps until the mark moves (a busy
    // machine may have put the thread it waits for aside).
    void WaitFor(int level)
    {
        int seen = Seen();
        for (int spins = 0; seen < level; ++spins) {
            if (spins < 256) {
                __builtin_ia32_pause();
                seen = Seen();
                continue;
            }
            // Counted before the last look, so a Set after that look sees the sleeper.
            sleepers.fetch_add(1, std::memory_order_seq_cst);
            seen = value.load(std::memory_order_seq_cst);
            if (seen < level)
                value.wait(seen, std::memory_order_acquire);
            sleepers.fetch_sub(1, std::memory_order_relaxed);
            seen = Seen();
        }
    }
};

// What a row passes over a strip's right edge: the share its last pixel there passes right
// and the one it passes below-right.
struct EdgeShares {
    int32_t carry[3];
    int32_t diagonal[3];
};

} // namespace

int DitherRows16To8With(int width, int height, ImageBuffer8& destination, DitherRowFn rowFn, void* context,
                        DitherProgress* progress, int threads)
{
    // Whatever happens below, a reader waiting for rows is let go when the conversion returns.
    struct EndOnReturn {
        DitherProgress* progress;
        ~EndOnReturn()
        {
            if (progress)
                progress->End();
        }
    } endOnReturn{progress};
    if (width <= 0 || height <= 0 || !AllocImage8(destination, width, height))
        return 0;
    // Under load the rows run on one thread, which would also take every fault of a fresh picture.
    const PagesAhead pages(destination.data, destination.byteSize);
    // The result is that of converting the primaries of a whole copy first and diffusing into
    // it, row after row. A pixel takes its errors from above-left, above and left, in that
    // order. The picture is cut into strips of columns, one thread each: a strip goes down in
    // groups of rows, each row one pixel behind the one above, interleaved in one loop so the
    // group's error chains overlap in the processor; a group of a strip starts once the strip
    // to its left has finished that group, and takes in the shares its rows pass over the edge.
    // Every pixel sees the same additions in the same order as on one thread, and a strip's
    // rows stay in its own processor's cache (rows handed from thread to thread, as a wavefront
    // of whole rows hands them, cost more than the diffusion). Rows are made once, in row order,
    // by whichever strip first needs them; each strip converts its own part of a made row.
    const size_t rowValues = size_t(width) * 4;
    constexpr int kGroup = 4;      // rows interleaved in one loop
    constexpr int kWork = 8;       // working rows: a group, the row below it and room
    constexpr int kMade = 64;      // made rows not yet converted by every strip
    constexpr int kAlign = 16;     // strip edges, in pixels: whole cache lines of every row
    // Below these a helper costs more than it takes over.
    constexpr int kMinStrip = 256;
    constexpr int64_t kMinPixelsForHelpers = 1 << 18;
    int strips = threads > 0 ? std::min(threads, kMaxDitherThreads)
                             : (int64_t(width) * height < kMinPixelsForHelpers ? 1 : DitherThreadsForTheMachine());
    strips = std::clamp(std::min(strips, width / (threads > 0 ? kAlign : kMinStrip)), 1, kMaxDitherThreads);
    const int madeRows = std::min(kMade, height);
    // Working rows padded to whole cache lines, so strips never share one.
    const size_t stride = (rowValues + 63) & ~size_t(63);
    std::unique_ptr<uint16_t[]> work(AllocNoThrow<uint16_t>(int64_t(stride) * kWork));
    std::unique_ptr<uint8_t[]> own(AllocNoThrow<uint8_t>(int64_t(stride) * kWork));
    std::unique_ptr<uint16_t[]> made(AllocNoThrow<uint16_t>(int64_t(rowValues) * madeRows));
    std::unique_ptr<const uint16_t*[]> madeFrom(new (std::nothrow) const uint16_t*[size_t(madeRows)]);
    std::unique_ptr<Mark[]> madeMark(new (std::nothrow) Mark[size_t(madeRows)]);
    std::unique_ptr<EdgeShares[]> edges(strips > 1 ? AllocNoThrow<EdgeShares>(int64_t(height) * strips) : nullptr);
    if (!work || !own || !made || !madeFrom || !madeMark || (strips > 1 && !edges))
        return 0;
    Mark loaded[kMaxDitherThreads];   // per strip: its rows converted, top to bottom
    Mark finished[kMaxDitherThreads]; // per strip: its groups finished, top to bottom
    std::atomic<int> nextMake{0};
    std::atomic<bool> failed{false};

    // Row y goes into its made slot once every strip has converted the row that held it.
    auto makeOne = [&](int y) {
        if (y >= madeRows)
            for (int k = 0; k < strips; ++k)
                loaded[k].WaitFor(y - madeRows + 1);
        uint16_t* into = made.get() + size_t(y % madeRows) * rowValues;
        const uint16_t* from = rowFn(context, y, into);
        if (!from) {
            failed.store(true, std::memory_order_relaxed);
            std::memset(into, 0, rowValues * sizeof(uint16_t));
            from = into;
        }
        madeFrom[size_t(y % madeRows)] = from;
        madeMark[size_t(y % madeRows)].Set(y + 1);
    };
    // Rows are claimed in order and a made slot waits only for rows above it, so strips never
    // wait on each other in a circle.
    auto needMade = [&](int y) {
        for (int r; (r = nextMake.load(std::memory_order_relaxed)) <= y;)
            if (nextMake.compare_exchange_weak(r, r + 1, std::memory_order_relaxed))
                makeOne(r);
        madeMark[size_t(y % madeRows)].WaitFor(y + 1);
    };
    int edge[kMaxDitherThreads + 1];
    auto runStrip = [&](int k) {
        const int xa = edge[k], xb = edge[k + 1];
        const size_t columns = size_t(xb - xa) * 4;
        auto slot = [&](int y) { return work.get() + size_t(y % kWork) * stride; };
        auto ownSlot = [&](int y) { return own.get() + size_t(y % kWork) * stride; };
        int converted = 0;
        // Per working slot: some value of the strip's part of the row, as converted, is loud.
        bool loud[kWork] = {};
        // The strip's part of rows up to y, primaries converted, with each value's own level.
        auto convertTo = [&](int y) {
            for (; converted <= y; ++converted) {
                const int r = converted;
                needMade(r);
                uint16_t* into = slot(r) + size_t(xa) * 4;
                const uint16_t* from = madeFrom[size_t(r % madeRows)] + size_t(xa) * 4;
                UnmixPrimariesRow(from, into, size_t(xb - xa));
                // The diffusion never reads an alpha level: its byte holds the coded alpha, so
                // a row coded as its levels is a copy of them.
                uint8_t* levels = ownSlot(r) + size_t(xa) * 4;
                uint32_t any = 0;
                for (size_t i = 0; i < columns; i += 4) {
                    const uint32_t lb = QuietLevels[into[i]], lg = QuietLevels[into[i + 1]];
                    const uint32_t lr = QuietLevels[into[i + 2]];
                    any |= lb | lg | lr;
                    const uint32_t codes =
                        (lb & 0xFF) | (lg & 0xFF) << 8 | (lr & 0xFF) << 16 | uint32_t(from[i + 3] >> 8) << 24;
                    std::memcpy(levels + i, &codes, 4);
                }
                loud[r % kWork] = (any & kLoud) != 0;
                loaded[k].Set(r + 1);
            }
        };
        // The last group passed a share down into the first row of this one.
        bool passedDown = false;
        for (int g = 0; int64_t(g) * kGroup < height; ++g) {
            const int y0 = g * kGroup;
            const int rows = std::min(kGroup, height - y0);
            convertTo(std::min(height - 1, y0 + rows));
            if (k > 0)
                finished[k - 1].WaitFor(g + 1);
            DitherRow row[kGroup];
            for (int j = 0; j < rows; ++j) {
                const int y = y0 + j;
                row[j].cur = slot(y);
                row[j].own = ownSlot(y);
                row[j].below = y + 1 < height ? slot(y + 1) : nullptr;
                row[j].out = destination.data + size_t(y) * rowValues;
                if (k > 0) {
                    const EdgeShares& in = edges[size_t(y) * strips + size_t(k - 1)];
                    std::memcpy(row[j].carry, in.carry, sizeof in.carry);
                    std::memcpy(row[j].diagonal, in.diagonal, sizeof in.diagonal);
                }
            }
            // A group of rows none of which takes or passes a share goes at once, row by row
            // (each row's values are final once the row above passed nothing down).
            bool quiet = rows == kGroup && y0 + kGroup < height;
            // Known when the rows were converted: their codes are their levels.
            bool known = quiet && !passedDown;
            for (int j = 0; known && j < rows; ++j)
                known = !loud[(y0 + j) % kWork] && (row[j].carry[0] | row[j].carry[1] | row[j].carry[2] |
                                                     row[j].diagonal[0] | row[j].diagonal[1] | row[j].diagonal[2]) == 0;
            if (known)
                for (int j = 0; j < rows; ++j)
                    std::memcpy(row[j].out + size_t(xa) * 4, row[j].own + size_t(xa) * 4, columns);
            for (int j = 0; quiet && !known && j < rows; ++j)
                quiet = row[j].Quiet(xa, xb, width);
            passedDown = !quiet;
            // Row j runs j pixels behind row 0, until the last row has had the strip's last pixel.
            auto some = [&](int from, int to) {
                for (int x = from; x < to; ++x)
                    for (int j = 0; j < rows; ++j)
                        if (x - j >= xa && x - j < xb)
                            row[j].Step(x - j, width);
            };
            const int end = quiet ? xa : xb + rows - 1;
            int x = xa;
            if (!quiet && rows == kGroup && y0 + kGroup < height) {
                // Where every row of the group has its pixel in the strip, a row below and a
                // right neighbour.
                const int fastFrom = xa + kGroup - 1, fastTo = std::min(xb, width - 1);
                if (fastFrom < fastTo) {
                    some(xa, fastFrom);
                    static_assert(kGroup == 4);
#if defined(__x86_64__)
                    static const bool lanes = __builtin_cpu_supports("avx2");
                    if (lanes) {
                        InnerFourRows(row, fastFrom, fastTo);
                        x = fastTo;
                    } else
#endif
                    {
                        DitherRow r0 = row[0], r1 = row[1], r2 = row[2], r3 = row[3];
                        for (x = fastFrom; x < fastTo; ++x) {
                            r0.Inner(x);
                            r1.Inner(x - 1);
                            r2.Inner(x - 2);
                            r3.Inner(x - 3);
                        }
                        row[0] = r0, row[1] = r1, row[2] = r2, row[3] = r3;
                    }
                }
            }
            some(x, end);
            if (k + 1 < strips)
                for (int j = 0; j < rows; ++j) {
                    EdgeShares& outShares = edges[size_t(y0 + j) * strips + size_t(k)];
                    std::memcpy(outShares.carry, row[j].carry, sizeof outShares.carry);
                    std::memcpy(outShares.diagonal, row[j].diagonal, sizeof outShares.diagonal);
                }
            // The last strip finishes a row last; the reader's rows come after every strip's part.
            if (progress && k + 1 == strips)
                progress->RowsFinal(y0 + rows);
            finished[k].Set(g + 1);
        }
    };
    // Helpers of our own: every strip must run at once, or the strips to its right wait for it
    // for good. The strips are as many as there are threads to be had.
    Mark start;
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(size_t(strips - 1));
        for (int k = 1; k < strips; ++k)
            helpers.emplace_back([&, k] {
                start.WaitFor(1);
                if (k < start.Seen())
                    runStrip(k);
            });
    } catch (const std::exception&) {
        // Fewer threads: fewer strips.
    }
    strips = int(helpers.size()) + 1;
    for (int k = 0; k <= strips; ++k)
        edge[k] = k == strips ? width : int(int64_t(width) * k / strips / kAlign * kAlign);
    start.Set(strips);
    runStrip(0);
    for (std::thread& t : helpers)
        t.join();
    return finished[strips - 1].Seen() * kGroup >= height && !failed.load() ? 1 : 0;
}

bool OpaqueIn8Bits(const ImageBuffer16& source)
{
    if (!source.data)
        return true;
    // Blocks without an early exit inside vectorise; a photo's layer is read through once.
    constexpr size_t kBlock = 2048;
    const uint16_t* p = source.data;
    for (size_t begin = 0, n = source.pixelCount; begin < n; begin += kBlock) {
        const size_t end = std::min(n, begin + kBlock);
        uint16_t least = 0xFFFF;
        for (size_t i = begin; i < end; ++i)
            least = std::min(least, p[i * 4 + 3]);
        if (least < 0xFF00)
            return false;
    }
    return true;
}

int ConvertImage16ToGrey8(const ImageBuffer16& source, Plane8& plane)
{
    if (!source.data || !AllocPlane8(plane, source.width, source.height))
        return 0;
    const uint16_t* s = source.data;
    for (size_t i = 0, n = source.pixelCount; i < n; ++i, s += 4)
        plane.data[i] = SrgbEncodeTable[(3 * uint32_t(s[2]) + 6 * uint32_t(s[1]) + s[0]) / 10];
    return 1;
}

void AdobeRgbToSrgbRow8(uint8_t* p, size_t count)
{
    for (size_t i = 0; i < count; ++i, p += 4) {
        const uint8_t r = p[2], g = p[1], b = p[0];
        auto channel = [&](int c) {
            return SrgbEncodeTable[Clamp16(AdobeToSrgbTerms[c][0][r] + AdobeToSrgbTerms[c][1][g] + AdobeToSrgbTerms[c][2][b])];
        };
        p[2] = channel(0);
        p[1] = channel(1);
        p[0] = channel(2);
    }
}

void AdobeRgbToSrgb8(ImageBuffer8& image)
{
    if (!image.data)
        return;
    ConvertRows(image.pixelCount, image.width,
                [&](size_t begin, size_t end) { AdobeRgbToSrgbRow8(image.data + begin * 4, end - begin); });
}

namespace {

template <class Pixel, int Half, int Max>
void ToYCbCr(Pixel* p, size_t count)
{
    for (size_t i = 0; i < count; ++i, p += 4) {
        int y, cb, cr;
        PixelToYCbCr<Half, Max>(p[0], p[1], p[2], y, cb, cr);
        p[2] = Pixel(y);
        p[1] = Pixel(cb);
        p[0] = Pixel(cr);
    }
}

template <class Pixel, int Half, int Max>
void FromYCbCr(const Pixel* p, Pixel* out, size_t count)
{
    for (size_t i = 0; i < count; ++i, p += 4, out += 4) {
        int b, g, r;
        YCbCrToPixel<Half, Max>(p[2], p[1], p[0], b, g, r);
        out[3] = p[3];
        out[2] = Pixel(r);
        out[1] = Pixel(g);
        out[0] = Pixel(b);
    }
}

} // namespace

void RgbToYCbCrRow8(uint8_t* pixels, size_t count)
{
    ToYCbCr<uint8_t, 128, 255>(pixels, count);
}

void YCbCrToRgbRow8(const uint8_t* pixels, uint8_t* out, size_t count)
{
    FromYCbCr<uint8_t, 128, 255>(pixels, out, count);
}

// Pixels are independent: row ranges on the helpers give the same bytes.
void RgbToYCbCr8(ImageBuffer8& image)
{
    if (image.data)
        ConvertRows(image.pixelCount, image.width, [&](size_t begin, size_t end) {
            ToYCbCr<uint8_t, 128, 255>(image.data + begin * 4, end - begin);
        });
}

void YCbCrToRgb8(ImageBuffer8& image)
{
    if (image.data)
        ConvertRows(image.pixelCount, image.width, [&](size_t begin, size_t end) {
            FromYCbCr<uint8_t, 128, 255>(image.data + begin * 4, image.data + begin * 4, end - begin);
        });
}

void RgbToYCbCr16(ImageBuffer16& image)
{
    if (image.data)
        ConvertRows(image.pixelCount, image.width, [&](size_t begin, size_t end) {
            ToYCbCr<uint16_t, 32768, 65535>(image.data + begin * 4, end - begin);
        });
}

void YCbCrToRgb16(ImageBuffer16& image)
{
    if (image.data)
        ConvertRows(image.pixelCount, image.width, [&](size_t begin, size_t end) {
            FromYCbCr<uint16_t, 32768, 65535>(image.data + begin * 4, image.data + begin * 4, end - begin);
        });
}

void RgbToHsl16(uint16_t* p, size_t count)
{
    if (!p)
        return;
    for (size_t i = 0; i < count; ++i, p += 4) {
        const double r = p[2] / 65535.0, g = p[1] / 65535.0, b = p[0] / 65535.0;
        const double mx = std::max({r, g, b});
        const double mn = std::min({r, g, b});
        const double L = (mx + mn) / 2;
        double H = 0, S = 0;
        if (mx != mn) {
            const double delta = mx - mn;
            S = L < 0.5 ? delta / (mx + mn) : delta / (2 - mx - mn);
            const double dR = ((mx - r) / 6 + delta / 2) / delta;
            const double dG = ((mx - g) / 6 + delta / 2) / delta;
            const double dB = ((mx - b) / 6 + delta / 2) / delta;
            if (mx == r)
                H = dB - dG;
            else if (mx == g)
                H = 1.0 / 3 + dR - dB;
            else
                H = 2.0 / 3 + dG - dR;
            if (H < 0)
                H += 1;
            if (H > 1)
                H -= 1;
        }
        p[2] = Clamp16(H * 65535);
        p[1] = Clamp16(S * 65535);
        p[0] = Clamp16(L * 65535);
    }
}

namespace {

double Hue(double low, double high, double t)
{
    if (t < 0)
        t += 1;
    if (t > 1)
        t -= 1;
    if (6 * t < 1)
        return low + (high - low) * 6 * t;
    if (2 * t < 1)
        return high;
    if (3 * t < 2)
        return low + (high - low) * (2.0 / 3 - t) * 6;
    return low;
}

} // namespace

void HslToRgb16(uint16_t* p, size_t count)
{
    if (!p)
        return;
    for (size_t i = 0; i < count; ++i, p += 4) {
        if (p[1] == 0) {
            p[2] = p[0];
            p[1] = p[0];
            continue;
        }
        const double H = p[2] / 65535.0, S = p[1] / 65535.0, L = p[0] / 65535.0;
        const double high = L < 0.5 ? L * (1 + S) : L + S - L * S;
        const double low = 2 * L - high;
        p[2] = Clamp16(Hue(low, high, H + 1.0 / 3) * 65535);
        p[1] = Clamp16(Hue(low, high, H) * 65535);
        p[0] = Clamp16(Hue(low, high, H - 1.0 / 3) * 65535);
    }
}
