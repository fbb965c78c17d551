// Pixel prints (see the header).
#include "imaging/PixelPrint.h"

#include "imaging/RowRanges.h"

#include <atomic>
#include <cstring>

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

} // namespace

uint64_t PixelRowsPrint(const ImageBuffer16& picture, int first, int end)
{
    if (!picture.data || first < 0 || end > picture.height)
        return 0;
    const size_t width = size_t(picture.width);
    uint64_t sum = 0;
    for (int y = first; y < end; ++y) {
        const uint16_t* row = picture.data + size_t(y) * width * 4;
        // Four lanes, so the multiplications of neighbouring pixels overlap.
        uint64_t lane[4] = {uint64_t(y) + 1, kMul, ~uint64_t(y), kMul ^ uint64_t(y) << 17};
        size_t x = 0;
        for (; x + 4 <= width; x += 4) {
            for (int k = 0; k < 4; ++k) {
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
        sum += Mix(Mix(lane[0] ^ Mix(lane[1])) ^ Mix(lane[2] + Mix(lane[3])) ^ (uint64_t(y) * kMul));
    }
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
