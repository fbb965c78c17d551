// Shared body of the image codec fuzz targets: decode through the format dispatch, and when that
// works write the picture back in the same format, so that both directions see odd pictures.
// Also the sink the row decoders of the thumbnails are checked with.
#pragma once

#include "raster/Raster.h"
#include "raster/RasterStream.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

inline int FuzzRasterFormat(const uint8_t* data, size_t size, int format, int frame = 0)
{
    // Keep pictures small so that the fuzzer explores parsing rather than allocation.
    CRaster::MaxBlockBytes = 1 << 20;
    std::vector<uint8_t> copy(data, data + size);
    CRasterMemStream stream(copy.data(), copy.size());
    CRaster img;
    img.frame = frame;
    if (img.Decode(&stream, format) && int64_t(img.Width()) * img.Height() <= (1 << 18)) {
        uint8_t* buffer = nullptr;
        int64_t length = 0;
        if (img.Encode(buffer, length, format))
            std::free(buffer);
    }
    return 0;
}

// Takes rows from a row decoder and stops the run when one holds a pixel outside the picture
// the decoder announced; every byte handed over is read, so the sanitizers see a short buffer.
class FuzzCheckedRows : public RasterRowSink {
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
        Read(bgra, count);
    }
    void Column(uint32_t x, uint32_t y0, const uint8_t* bgra, uint32_t count) override
    {
        if (x >= w || (count && y0 + uint64_t(count - 1) >= h))
            std::abort();
        Read(bgra, count);
    }
    // Every other row and column is left out, so that decoders skip some.
    bool WantsRow(uint32_t y) const override { return y % 2 == 0; }
    bool WantsColumn(uint32_t x) const override { return x % 2 == 0; }
    uint32_t w = 0, h = 0;

private:
    static void Read(const uint8_t* bgra, uint32_t count)
    {
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < count * 4; ++i)
            sum = uint8_t(sum + bgra[i]);
    }
};
