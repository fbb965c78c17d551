// PNG files through libpng, over the library's own streams.
#pragma once

#include "raster/Raster.h"

class CRasterPNG : public CRaster {
public:
    CRasterPNG() : CRaster(RasterFormatPNG) {}
    bool Decode(CRasterStream* stream);
    bool Encode(CRasterStream* stream);
};

// A PNG's rows as 8-bit B, G, R, A pixels, handed over as libpng makes them (RasterRowSink in
// Raster.h). An interlaced file's pixels come pass by pass, each exactly once, without libpng's
// gathering of the whole picture. The claimed size is weighed against the file's data before
// Begin. The pixels are those Decode and ImageFromRaster8 give.
bool DecodePngRows(CRasterStream* stream, RasterRowSink& sink);

// How the PNG writer splits an RGB or RGBA picture's rows; zeros are its own choice (strips of
// about 1 MB of rows, one thread per processor the process may run on, at most 16). Tests set it
// to reach strip edges with small pictures and to write on one thread or many.
struct PngWriterSplit {
    int threads = 0;
    int stripRows = 0;
};
void SetPngWriterSplit(const PngWriterSplit& split);
