// The gamma tables between 8-bit sRGB and the 16-bit linear Adobe RGB working space, and the
// conversions between the containers. The tables are plain global arrays so other subsystems'
// pixel loops can index them directly; they are built once at start-up and only read after.
#pragma once

#include "imaging/ImageBuffer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <type_traits>

extern uint16_t SrgbDecodeTable[256];     // 8-bit sRGB -> 16-bit linear
extern uint8_t SrgbEncodeTable[65536];    // 16-bit linear -> 8-bit sRGB
extern uint16_t AdobeDecodeTable[256];    // 8-bit Adobe RGB -> 16-bit linear

// Fills the three tables once; later calls (from any thread) wait for that and change nothing.
void BuildGammaTables();

// Conversion modes of ConvertImage8To16.
enum : int {
    kConvertSrgb = 1,   // 8-bit data is sRGB: decode and change primaries
    kConvertAdobe = 2,  // 8-bit data is Adobe RGB: its own curve, no change of primaries
};

// Whole-image conversions: 1 on success, 0 on an empty source, an unknown mode or a failed
// allocation.
int ConvertImage8To16(ImageBuffer16& destination, const ImageBuffer8& source, int mode);
int ConvertImage16To8(const ImageBuffer16& source, ImageBuffer8& destination);
// With error diffusion: what goes to files and printers.
int ConvertImage16To8Dithered(const ImageBuffer16& source, ImageBuffer8& destination);
// The same dithered conversion of a picture whose 16-bit rows are made on demand (by the
// threads that diffuse, in any order, each row once): rowFn(context, y, scratch) returns row
// y's width * 4 values, which may be written into scratch (room for one row), or null to fail.
using DitherRowFn = const uint16_t* (*)(void* context, int y, uint16_t* scratch);

// The rows of a dithered conversion that are final, for a reader on another thread that takes
// them while the conversion runs (an encoder). Rows become final top to bottom.
class DitherProgress {
public:
    // Waits until row y of the destination is final: true; false once the conversion has
    // returned without it (a failed allocation). The destination's pixels of rows 0..y may be
    // read after a true answer; its result (0 or 1) still decides whether they are the picture.
    bool WaitForRow(int y);
    int RowsDone() const { return int(m_state.load(std::memory_order_acquire) & kRowMask); }

    // The conversion's side.
    void RowsFinal(int rows);
    void End();

private:
    static constexpr uint32_t kEnded = 1u << 31;
    static constexpr uint32_t kRowMask = kEnded - 1;
    std::atomic<uint32_t> m_state{0};
    std::atomic<int> m_sleepers{0};
};

// The threads a dithered conversion diffuses on when left to decide (threads 0 below).
int DitherThreadsForTheMachine();
// threads: at most that many threads diffuse; 0 lets the machine decide: the caller alone while
// every processor is busy (a row waits on the thread of the row above, and one that the system
// puts aside holds up every row below it), else a few helpers. The bytes are the same either way.
int DitherRows16To8With(int width, int height, ImageBuffer8& destination, DitherRowFn rowFn, void* context,
                        DitherProgress* progress = nullptr, int threads = 0);
template <class Fn>
int DitherRows16To8(int width, int height, ImageBuffer8& destination, Fn&& fn, DitherProgress* progress = nullptr,
                    int threads = 0)
{
    using Callable = std::remove_reference_t<Fn>;
    return DitherRows16To8With(
        width, height, destination,
        [](void* c, int y, uint16_t* scratch) -> const uint16_t* { return (*static_cast<Callable*>(c))(y, scratch); },
        static_cast<void*>(&fn), progress, threads);
}
// The working picture as 16-bit sRGB samples, R, G, B, A a pixel (alpha as it is): the colours
// ConvertPixel16To8 writes at 8 bits, at 16 without rounding to levels; a 16-bit sRGB file read
// by ConvertSamples16To16 comes back as its samples where the working picture holds them apart.
// The destination may be the source.
void ConvertPixels16ToSamples16(const uint16_t* bgra16, uint16_t* rgba16, size_t count);
int ConvertImage16ToGrey8(const ImageBuffer16& source, Plane8& plane);
// True when every pixel of the 16-bit picture comes out opaque (alpha 255) in the dithered
// conversion, that is every alpha is at least 0xFF00: an encoder that must name RGB or RGBA
// before the rows exist asks the source.
bool OpaqueIn8Bits(const ImageBuffer16& source);

// Pixel loops into a destination that already holds at least the source's pixel count;
// a smaller destination is left alone and the result is 0.
int ConvertPixels8To16(const ImageBuffer8& source, ImageBuffer16& destination);
int ConvertPixels8To16Linear(const ImageBuffer8& source, ImageBuffer16& destination);
int ConvertPixels16To8(const ImageBuffer16& source, ImageBuffer8& destination);
void ConvertPixel16To8(const uint16_t* pixel16, uint8_t* pixel8);
// The 8-to-16 loop of one run of `count` pixels, in a mode of ConvertImage8To16.
void ConvertRow8To16(const uint8_t* source8, uint16_t* destination16, size_t count, int mode);
// The 8-bit pixels that ConvertRow8To16 in `mode` turns into these `count` 16-bit ones, written
// to `levels8`; false when some pixel is not such a conversion (levels8 then holds no meaning).
// Where levels share a 16-bit value, the same value always gives the same level.
bool Levels8Of16(const uint16_t* pixels16, uint8_t* levels8, size_t count, int mode);

// The look-ups behind Levels8Of16, for loops that use a pixel's levels at once. In sRGB green's
// level is found by its value, blue's and red's by their value less the whole part of green's
// share (which leaves the whole part of their own share or one more); each look-up covers a run
// of values (the levels' values lie further apart) so that they fit the first-level cache. In
// Adobe RGB each colour's level is found by its value.
struct LevelGuess {
    static constexpr int kGreenRun = 4, kBlueRun = 4, kRedRun = 3; // log2 of a look-up's values
    bool srgb;
    const uint8_t* green; // sRGB: by value >> kGreenRun; Adobe RGB: every colour's, by value
    const uint8_t* blue;
    const uint8_t* red;
    const int32_t* blueOfGreen; // the whole part of green's share of blue, by green's level
    const int32_t* redOfGreen;
};
// Null for a mode without them.
const LevelGuess* LevelGuessFor(int mode);

// The levels of a pixel that is a conversion in the guess's mode (what Levels8Of16 finds).
template <bool srgb>
inline void GuessLevels(const LevelGuess& t, const uint16_t* p, unsigned& b, unsigned& g, unsigned& r, unsigned& a)
{
    if constexpr (srgb) {
        g = t.green[p[1] >> LevelGuess::kGreenRun];
        b = t.blue[uint16_t(p[0] - t.blueOfGreen[g]) >> LevelGuess::kBlueRun];
        r = t.red[uint16_t(p[2] - t.redOfGreen[g]) >> LevelGuess::kRedRun];
    } else {
        b = t.green[p[0]];
        g = t.green[p[1]];
        r = t.green[p[2]];
    }
    a = p[3] == 0xFFFF ? 255 : unsigned(p[3] >> 8);
}

// In place on 16-bit pixels: back from the working primaries to sRGB primaries (G, A kept).
void ConvertPrimaries16(ImageBuffer16& image);

// In place: treats the bytes as Adobe RGB and re-encodes them as sRGB (alpha kept); within a
// level of lcms2's Adobe RGB (1998) and of the working picture's colours shown. Rows on the
// helpers.
void AdobeRgbToSrgb8(ImageBuffer8& image);
// The same on one run of B, G, R, A pixels.
void AdobeRgbToSrgbRow8(uint8_t* pixels, size_t count);

// In place integer YCbCr: Y in the R slot, Cb in the G slot, Cr in the B slot.
void RgbToYCbCr8(ImageBuffer8& image);
void YCbCrToRgb8(ImageBuffer8& image);
void RgbToYCbCr16(ImageBuffer16& image);
// The same 8-bit pair on one run of pixels (out may be the input).
void RgbToYCbCrRow8(uint8_t* pixels, size_t count);
void YCbCrToRgbRow8(const uint8_t* pixels, uint8_t* out, size_t count);
void YCbCrToRgb16(ImageBuffer16& image);

// The integer YCbCr pair of one pixel, for both depths (Half 128 or 32768, Max 255 or 65535):
// the arithmetic of the whole-image conversions above. Shifts of negative values are arithmetic.
template <int Half, int Max>
inline void PixelToYCbCr(int b, int g, int r, int& y, int& cb, int& cr)
{
    y = (306 * r + 601 * g + 117 * b) >> 10; // the weights add up to 1024: never out of range
    cb = std::clamp((((b - y) * 579) >> 10) + Half, 0, Max);
    cr = std::clamp((((r - y) * 730) >> 10) + Half, 0, Max);
}

template <int Half, int Max>
inline void YCbCrToPixel(int y, int cb, int cr, int& b, int& g, int& r)
{
    r = std::clamp(y + ((1437 * cr - 1437 * Half) >> 10), 0, Max);
    b = std::clamp(y + ((1812 * cb - 1812 * Half) >> 10), 0, Max);
    g = std::clamp(y - ((731 * cr + 352 * cb - (731 + 352) * Half) >> 10), 0, Max);
}

// In place HSL on `count` BGRA 16-bit pixels: H in the R slot, S in the G slot, L in the B slot.
void RgbToHsl16(uint16_t* pixels, size_t count);
void HslToRgb16(uint16_t* pixels, size_t count);
