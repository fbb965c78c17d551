// The two 256 x 256 blend tables of every 8-bit blend: t1[a][x] = (a x + 127) / 255 and
// t2[a][x] = ((255 - a) x + 127) / 255, so blending s into d with weight a is
// t1[a][s] + t2[a][d] without a division per pixel.
#pragma once

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

struct AlphaTables {
    uint8_t t1[256][256];
    uint8_t t2[256][256];
};

// Makes the tables available (the render window does this when it is created); 1 on success.
int BuildAlphaTables();
// Makes them unavailable again (the render window's end).
void FreeAlphaTables();
// Null before BuildAlphaTables and after FreeAlphaTables; primitives then draw nothing.
const AlphaTables* GetAlphaTables();

#if defined(__SSE2__)
// t1[k][x] for 16-bit lanes of bytes x and weights k (0-255): (v + 1 + (v >> 8)) >> 8 equals
// v / 255 for every v = k x + 127.
inline __m128i WeighLanes(__m128i x, __m128i k)
{
    const __m128i v = _mm_add_epi16(_mm_mullo_epi16(x, k), _mm_set1_epi16(127));
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, _mm_set1_epi16(1)), _mm_srli_epi16(v, 8)), 8);
}

// Four BGRA pixels of s blended into d, every byte of the result exactly t1[k][s] + t2[k][d].
// kLo holds the weights (0-255) of pixels 0 and 1, four lanes each; kHi those of 2 and 3. The
// callers choose what the alpha bytes become.
inline __m128i BlendFourPixelsByLanes(__m128i s, __m128i d, __m128i kLo, __m128i kHi)
{
    const __m128i zero = _mm_setzero_si128(), c255 = _mm_set1_epi16(255);
    auto mix = [&](__m128i sx, __m128i dx, __m128i k) {
        return _mm_add_epi16(WeighLanes(sx, k), WeighLanes(dx, _mm_sub_epi16(c255, k)));
    };
    return _mm_packus_epi16(mix(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero), kLo),
                            mix(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero), kHi));
}

// The same with one weight per pixel, k0..k3.
inline __m128i BlendFourPixels(__m128i s, __m128i d, int k0, int k1, int k2, int k3)
{
    const __m128i kLo = _mm_set_epi16(short(k1), short(k1), short(k1), short(k1), short(k0), short(k0), short(k0),
                                      short(k0));
    const __m128i kHi = _mm_set_epi16(short(k3), short(k3), short(k3), short(k3), short(k2), short(k2), short(k2),
                                      short(k2));
    return BlendFourPixelsByLanes(s, d, kLo, kHi);
}

// True when all four pixels of v have alpha 255.
inline bool FourPixelsOpaque(__m128i v)
{
    const __m128i alphaMask = _mm_set1_epi32(int32_t(0xFF000000u));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, alphaMask), alphaMask)) == 0xFFFF;
}
#endif
