// JPEG decoder over arbitrary bytes: the full decode and the DC-only decode of the raster class,
// and the straight-to-BGRA decode that documents open through (with its damage count).
#include "raster/RasterJPG.h"
#include "raster/RasterStream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Rows for the BGRA decode, refused beyond 16 MB: parsing is explored, not giant pictures.
uint8_t* Rows(void* context, uint32_t width, uint32_t height, size_t& stride)
{
    auto& block = *static_cast<std::vector<uint8_t>*>(context);
    stride = size_t(width) * 4;
    if (stride * height > (16u << 20))
        return nullptr;
    block.assign(stride * height, 0);
    return block.data();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Explore parsing, not allocation of giant pictures.
    CRaster::MaxBlockBytes = 16u << 20;
    for (bool preview : {false, true}) {
        CRasterMemStream stream(const_cast<uint8_t*>(data), size);
        CRaster image(0);
        if (preview) {
            CRasterJPG codec;
            codec.DecodeJpegPreview(&stream);
        } else {
            image.Decode(&stream, RasterFormatJPG);
        }
    }
    for (int scale : {1, 8}) {
        std::vector<uint8_t> block;
        DecodeJpegBgra(data, size, scale, &Rows, &block);
    }
    return 0;
}
