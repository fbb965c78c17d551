// TIFF decoder over arbitrary bytes, first and second page; what decodes is encoded again. The
// thumbnail's row reader reads the same bytes and must hand over only rows inside the picture
// it announced.
#include "raster/Raster.h"
#include "raster/RasterStream.h"
#include "raster/RasterTIF.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

class CheckedRows : public RasterRowSink {
public:
    bool Begin(uint32_t width, uint32_t height) override
    {
        w = width, h = height;
        return uint64_t(width) * height < 4000000;
    }
    void Row(uint32_t y, uint32_t x0, uint32_t dx, const uint8_t* bgra, uint32_t count) override
    {
        if (y >= h || dx == 0 || (count && x0 + uint64_t(count - 1) * dx >= w))
            std::abort();
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < count * 4; ++i)
            sum = uint8_t(sum + bgra[i]);
    }
    uint32_t w = 0, h = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Explore parsing, not allocation of giant pictures.
    CRaster::MaxBlockBytes = 16u << 20;
    for (int frame : {0, 1}) {
        CRasterMemStream stream(const_cast<uint8_t*>(data), size);
        CRaster image(0);
        image.frame = frame;
        if (image.Decode(&stream, RasterFormatTIF) && image.Width() * int64_t(image.Height()) < 100000) {
            uint8_t* buffer = nullptr;
            int64_t length = 0;
            if (image.Encode(buffer, length, RasterFormatTIF))
                std::free(buffer);
        }
    }
    CRasterMemStream rows(const_cast<uint8_t*>(data), size);
    CheckedRows sink;
    DecodeTiffRows(&rows, sink);
    return 0;
}
