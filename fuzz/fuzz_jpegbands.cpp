// The decode of sequential JPEGs in bands of rows on several threads, over arbitrary bytes: taken
// at any size here, in bands of one to four iMCU rows as the last byte picks, rows in place or
// each placed by rowAt. Where the whole decode (the split off) also succeeds, the result is its
// own: the same pixels and the same count of warnings that cost pixels; where it fails, so does
// the split, in the same words.
#include "raster/RasterJPG.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Result {
    std::vector<uint8_t> block;
    uint32_t width = 0, height = 0;
    uint32_t asked = 0; // rows placed through rowAt, which must come in order
    bool ok = false;
    int warnings = 0;
    std::string failure;
};

// Rows refused beyond 16 MB: parsing is explored, not giant pictures.
uint8_t* Rows(void* context, uint32_t width, uint32_t height, size_t& stride)
{
    auto& r = *static_cast<Result*>(context);
    stride = size_t(width) * 4;
    if (stride * height > (16u << 20))
        return nullptr;
    r.width = width;
    r.height = height;
    r.block.assign(stride * height, 0);
    return r.block.data();
}

uint8_t* RowAt(void* context, uint32_t row)
{
    auto& r = *static_cast<Result*>(context);
    if (row != r.asked++ || row >= r.height)
        std::abort();
    return r.block.data() + size_t(row) * r.width * 4;
}

Result Decode(const uint8_t* data, size_t size, bool split, bool placed, uint32_t bandRows)
{
    SetJpegBaselineSplit(split, 0, bandRows, 0);
    Result r;
    r.ok = DecodeJpegBgra(data, size, 1, &Rows, &r, nullptr, JpegCmykRows::Colour, nullptr, placed ? &RowAt : nullptr);
    r.warnings = JpegBgraLastWarnings();
    r.failure = JpegBgraLastFailure();
    SetJpegBaselineSplit(true);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CRaster::MaxBlockBytes = 16u << 20;
    if (size < 4)
        return 0;
    const uint32_t bandRows = 8u * (1u + data[size - 1] % 4u);
    const Result whole = Decode(data, size, false, false, bandRows);
    for (bool placed : { false, true }) {
        const Result ours = Decode(data, size, true, placed, bandRows);
        if (ours.ok != whole.ok)
            std::abort();
        if (!ours.ok) {
            if (ours.failure != whole.failure)
                std::abort();
            continue;
        }
        if (ours.block != whole.block || ours.warnings != whole.warnings || (placed && ours.asked != ours.height))
            std::abort();
    }
    return 0;
}
