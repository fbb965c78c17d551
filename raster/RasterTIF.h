// TIFF files through libtiff, over the library's own streams: one page read per decode,
// one or more pages written (append keeps the file open for the next page).
#pragma once

#include "raster/Raster.h"

#include <atomic>
#include <cstdint>

struct tiff;
class CRasterStream;

class CRasterTIF : public CRaster {
public:
    CRasterTIF() : CRaster(RasterFormatTIF) {}
    ~CRasterTIF() override;
    bool Decode(CRasterStream* stream);
    bool Encode(CRasterStream* stream, bool append = false);

private:
    bool EncodePage(bool multiPageFile, int page, int pageCount);
    void CloseHandle();

    tiff* handle = nullptr;
    bool multiPage = false;
    int pagesWritten = 0;
};

// libtiff's client open over a stream, under the name "TIFF IMAGE"; null when it fails. libtiff
// allocates no single block above largestAllocation (0: CRaster::MaxBlockBytes).
tiff* TiffOpenStream(CRasterStream* stream, const char* mode, uint64_t largestAllocation = 0);

// The first page's pixels as Decode and ImageFromRaster8 give them (orientation included),
// handed over row by row to a sink without holding the picture: strips of any size stream
// through libtiff's row decoding, tiles come one at a time, and the rows the sink does not want
// are not converted. Kinds only libtiff's RGBA reader reads (YCbCr not in JPEG, LogLuv, 2-bit,
// ...) come a strip or a row of tiles at a time. The most held at once is kTiffRowBudgetBytes;
// false for a layout that needs more (one strip of such a kind, a tile larger than that), for a
// damaged file, or for a claimed size the data cannot hold; then *failure (when given) is the
// reason in the whole decode's words (its lastError), "Cancelled" when the sink stopped.
bool DecodeTiffRows(CRasterStream* stream, RasterRowSink& sink, const char** failure = nullptr);
constexpr uint64_t kTiffRowBudgetBytes = uint64_t(48) << 20;
// libtiff reads a strip's or tile's stored bytes whole before decoding any: a piece with more
// stored bytes than this (and a tile above its share of the budget) is decoded by the row reader
// itself, from the file a window at a time, when its compression is none, PackBits, LZW or
// Deflate. Tests and fuzzing lower it to reach that decoder with small files.
extern std::atomic<uint64_t> TiffStreamedPieceBytes;
