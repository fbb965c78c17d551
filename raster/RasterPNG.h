// PNG files through libpng, over the library's own streams.
#pragma once

#include "raster/Raster.h"

class CRasterPNG : public CRaster {
public:
    CRasterPNG() : CRaster(RasterFormatPNG) {}
    bool Decode(CRasterStream* stream);
    bool Encode(CRasterStream* stream);
};

// A PNG's rows as 8-bit B, G, R, A pixels, handed over as libpng makes them, so a reduced copy
// never needs the whole picture: Begin(width, height) first (false stops the decode), then
// Row(y, x0, dx, pixels, count) for the pixels at x0, x0 + dx, ... of row y. An interlaced
// file's pixels come pass by pass, each exactly once. The claimed size is weighed against the
// file's data before Begin. The pixels are those Decode and ImageFromRaster8 give.
class PngRowSink {
public:
    virtual ~PngRowSink() = default;
    virtual bool Begin(uint32_t width, uint32_t height) = 0;
    virtual void Row(uint32_t y, uint32_t x0, uint32_t dx, const uint8_t* bgra, uint32_t count) = 0;
};
bool DecodePngRows(CRasterStream* stream, PngRowSink& sink);
