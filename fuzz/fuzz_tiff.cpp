// TIFF decoder over arbitrary bytes, first and second page; what decodes is encoded again. The
// thumbnail's row reader reads the same bytes and must hand over only rows inside the picture
// it announced, once with libtiff decoding the strips and tiles and once with its own
// streaming decoder taking every one it can.
#include "fuzz/RasterFuzz.h"
#include "raster/Raster.h"
#include "raster/RasterStream.h"
#include "raster/RasterTIF.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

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
    for (uint64_t streamAbove : {uint64_t(16) << 20, uint64_t(0)}) {
        TiffStreamedPieceBytes = streamAbove;
        CRasterMemStream rows(const_cast<uint8_t*>(data), size);
        FuzzCheckedRows sink;
        DecodeTiffRows(&rows, sink);
    }
    return 0;
}
