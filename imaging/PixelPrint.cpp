// Pixel prints (see the header).
#include "imaging/PixelPrint.h"

#include "imaging/RowRanges.h"

#include <atomic>
#include <cstring>

// ThreadSanitizer builds take one version (the loader runs the chooser before the sanitizer is
// set up).
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !(defined(__clang__) && __clang_major__ < 16)
#define ZD_PRINT_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define ZD_PRINT_CLONES
#endif

namespace {

constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;

inline uint64_t Mix(uint64_t v)
{
    v ^= v >> 31;
    v *= 0xBF58476D1CE4E5B9ull;
    v ^= v >> 29;
    v *= 0x94D049BB133111EBull;
    return v ^ (v >> 32);
}

// Sixteen lanes, each taking every sixteenth pixel of the row: the multiplications of
// neighbouring pixels overlap, and the lanes fill vector registers (64-bit products in 512-bit
// ones where the processor has them). Each step is one-to-one on its lane, so any one changed
// pixel changes the print.
constexpr int kLanes = 16;

ZD_PRINT_CLONES uint64_t RowPrint(const uint16_t* row, size_t width, uint64_t y)
{
    uint64_t lane[kLanes];
    for (int k = 0; k < kLanes; ++k)
        lane[k] = (y * kLanes + uint64_t(k) + 1) * kMul;
    size_t x = 0;
    for (; x + kLanes <= width; x += kLanes) {
        for (int k = 0; k < kLanes; ++k) {
            uint64_t v;
            std::memcpy(&v, row + (x + size_t(k)) * 4, 8);
            lane[k] = (lane[k] ^ v) * kMul;
            lane[k] ^= lane[k] >> 29;
        }
    }
    for (; x < width; ++x) {
        uint64_t v;
        std::memcpy(&v, row + x * 4, 8);
        lane[0] = (lane[0] ^ v) * kMul;
        lane[0] ^= lane[0] >> 29;
    }
    // A row's place is in its print: swapped rows print differently.
    uint64_t print = y * kMul;
    for (int k = 0; k < kLanes; ++k)
        print = Mix(print ^ lane[k]);
    return print;
}

} // namespace

uint64_t PixelRowsPrint(const ImageBuffer16& picture, int first, int end)
{
    if (!picture.data || first < 0 || end > picture.height)
        return 0;
    const size_t width = size_t(picture.width);
    uint64_t sum = 0;
    for (int y = first; y < end; ++y)
        sum += RowPrint(picture.data + size_t(y) * width * 4, width, uint64_t(y));
    return sum;
}

uint64_t FinishPixelPrint(const ImageBuffer16& picture, uint64_t rowsSum)
{
    if (!picture.data)
        return 0;
    return Mix(rowsSum ^ Mix((uint64_t(uint32_t(picture.width)) << 32) | uint32_t(picture.height)));
}

uint64_t PixelPrint(const ImageBuffer16& picture)
{
    return FinishPixelPrint(picture, PixelRowsPrint(picture, 0, picture.height));
}

uint64_t PixelPrintOnHelpers(const ImageBuffer16& picture)
{
    std::atomic<uint64_t> sum{0};
    const bool whole = RunRowRanges(picture.height, picture.width, [&](int first, int end) {
        sum.fetch_add(PixelRowsPrint(picture, first, end), std::memory_order_relaxed);
        return true;
    });
    // A range that did not run leaves the sum short: the calling thread takes them all.
    return whole ? FinishPixelPrint(picture, sum.load()) : PixelPrint(picture);
}
