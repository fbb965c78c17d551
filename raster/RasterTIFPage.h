// What the whole TIFF decode (RasterTIF.cpp) and the row reader (RasterTIFRows.cpp) share: a
// page's layout, the way its pixels are read, and the colours of the kinds the program reads
// itself, so that both give the same picture.
#pragma once

#include "raster/Raster.h"
#include "raster/TiffSamples.h"

#include <tiffio.h>

#include <cstdint>
#include <functional>

class CRasterStream;

namespace tiffpage {

// Failures travel as their text to the end of the operation.
struct Failure {
    const char* text;
};

inline void Check(bool ok, const char* text)
{
    if (!ok)
        throw Failure{text};
}

// The fields that say how a page's pixels are laid out, with TIFF's defaults where absent.
struct Layout {
    uint16_t compression = 1, samples = 1, bits = 1, photometric = 0, orientation = 1, planar = 1;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint32_t width = 0, length = 0, rowsPerStrip = 0xFFFFFFFF;
};

Layout ReadLayout(TIFF* tif);

// How a page is read: palette and grey kinds as indexes, floating point and 32-bit samples by
// level, 16-bit CMYK by its high bytes, everything else through libtiff's RGBA reader.
enum class Kind { Indexed, Wide, Cmyk16, TrueColour };

// The kind, and the bits per pixel of the picture it makes (1, 4, 8 or 24).
Kind KindOf(TIFF* tif, const Layout& f, int& depth);

// The palette of an indexed page: 2 to the power of depth entries.
void IndexedPalette(TIFF* tif, const Layout& f, uint32_t entries, RGBQUAD* palette);

// Unsigned samples of a size libtiff's RGBA reader does not read (12-bit scans and the like):
// packed most significant bit first, read here.
inline bool PackedSamples(uint16_t bits, uint16_t format)
{
    return format == SAMPLEFORMAT_UINT && bits > 1 && bits < 32 && bits != 2 && bits != 4 && bits != 8 && bits != 16;
}

// The unsigned sample sizes ReadSamples hands over: 8 and 16 bits, and those packed between
// (10-, 12-, 14-bit scans), scaled to 16 bits.
inline bool SampleBitsRead(uint16_t bits, uint16_t format)
{
    return format == SAMPLEFORMAT_UINT && bits >= 8 && bits <= 16;
}

// 8-bit levels of floating point, 32-bit and packed samples: floats run from SMinSampleValue to
// SMaxSampleValue (0 to 1 when absent), as the writers of such files (ImageMagick among them)
// store them; packed samples to the nearest level of their range.
struct WideLevel {
    WideLevel(TIFF* tif, uint16_t bits, uint16_t format);
    // Sample number index of a row (or plane) of samples that starts at row.
    uint8_t operator()(const uint8_t* row, size_t index) const;
    double low = 0, high = 1;
    uint16_t bits, format;
};

// Whether the strips or tiles the directory lists can expand into the picture it claims.
bool DataCanHoldPicture(TIFF* tif, CRasterStream* stream, const Layout& f);

// libtiff's RGBA reader premultiplies unassociated alpha, which the alpha plane does not want:
// naming the sample associated (on the open handle only) makes it hand the colours over as stored.
void NameAlphaAssociated(TIFF* tif);

// The RGBA reader turns no picture by a quarter: it reads the orientations that do (5 to 8) as
// their unturned rows (1 to 4).
inline uint16_t RgbaReaderOrientation(uint16_t orientation)
{
    return orientation >= 5 && orientation <= 8 ? uint16_t(orientation - 4) : orientation;
}

// The samples of a page's first `channels` samples per pixel, in strips or tiles, interleaved
// or one plane per sample, as the row reader reads them (libtiff's decoding, or a piece with
// many stored bytes streamed from the file), into sink as runs: whole rows of strips, a tile's
// rows tile by tile. Pieces none of whose rows are wanted are not read. 1 when every wanted row
// went to the sink, 0 for damaged data, a layout beyond the reader's means or a sink's stop, with
// the reason in *failure when given.
int ReadSamples(CRasterStream* stream, TIFF* tif, size_t channels, SampleSink& sink, const char** failure = nullptr);

} // namespace tiffpage
