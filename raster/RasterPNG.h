// PNG files through libpng, over the library's own streams.
#pragma once

#include "raster/Raster.h"
#include "raster/TiffSamples.h"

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

// A 16-bit PNG's samples as stored (TiffSamples.h): grey or RGB, then alpha when the file has an
// alpha channel or a colour key (its pixels 0, the others 65535); an interlaced file's pixels
// come pass by pass, one run each. 1 when every wanted row went to the sink; -1 when the file
// is not a 16-bit grey or RGB one or the sink did not want it; 0 when it is damaged or the sink
// stopped.
int DecodePngSamples(CRasterStream* stream, SampleSink& sink);

// The EXIF Orientation (1 to 8) of the PNG from the stream's position on, from its eXIf chunk
// wherever it lies; 1 without one. Every decode above gives the picture turned by it.
uint16_t PngOrientation(CRasterStream* stream);

// How many PNG pictures of that size this process has begun to decode (their rows, by any of the
// decoders above; the last few sizes are kept): tests see that an open decodes its file once.
uint64_t PngPictureDecodes(uint32_t width, uint32_t height);

// An 8-bit B, G, R, A picture (rows top first, `width` * 4 bytes each) written as an RGB PNG, or
// as RGBA when `withAlpha` and some pixel is not opaque: the bytes Encode writes for the same
// picture in a 24-bit raster (with its alpha plane), without making that raster.
bool EncodePngBgra(const uint8_t* pixels, int32_t width, int32_t height, bool withAlpha, CRasterStream* stream);
// The same writer with the rows handed over one at a time, for a picture still being made:
// row(context, y) returns row y's `width` * 4 B, G, R, A bytes (top row first), after waiting
// for them if need be, or null to fail the write. The writer's threads call it at once, in any
// order and a row more than once; each strip is compressed as soon as its rows come. RGBA when
// `rgba` (the caller knows some pixel is not opaque), else RGB: the bytes EncodePngBgra writes
// for the finished picture. `earlyThreads` (0: all) of the writer's threads start at once, the
// others once the last row has come (the rows come top to bottom): a maker of rows on threads of
// its own keeps its processors until then.
using PngBgraRowFn = const uint8_t* (*)(void* context, int32_t y);
bool EncodePngBgraRows(int32_t width, int32_t height, bool rgba, PngBgraRowFn row, void* context,
                       CRasterStream* stream, int earlyThreads = 0);

// How the PNG writer splits an RGB or RGBA picture's rows; zeros are its own choice (strips of
// about 1 MB of rows, one thread per processor the process may run on, at most 16). Tests set it
// to reach strip edges with small pictures and to write on one thread or many.
struct PngWriterSplit {
    int threads = 0;
    int stripRows = 0;
};
void SetPngWriterSplit(const PngWriterSplit& split);

// The PNG writer's row filter rule and zlib settings for RGB and RGBA pictures; zeros are its own
// choice: each strip is deflated with run-length matches only, then again at level 6 (with shorter
// hash chains) where the runs packed it to less than a share of its bytes, at level 6 where level
// 2 packed a piece from its middle much tighter than the runs, or at level 2 where level 2 packed a piece
// from its middle tighter than the runs by another share; the smaller coding is kept. Benches
// and tests set it to weigh other settings on the same picture, or to write every strip one way
// (a level or a strategy given).
enum class PngFilterRule { Own, LeastSum, FewestBits };
struct PngWriterDeflate {
    int level = 0;     // 1..9
    int strategy = -1; // Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE
    int good = 0, lazy = 0, nice = 0, chain = 0; // deflateTune when chain > 0
    PngFilterRule rule = PngFilterRule::Own;
    int probeBytes = 0;        // own choice: the piece both codings try
    int gainPermille = 0;      // own choice: how much tighter level 2 must pack the piece
    int packsWellPermille = 0; // own choice: runs packing below this share try level 6 in full
    int packedChain = 0;       // own choice: level 6's longest hash chain on those strips...
    int longChainGainPermille = 0; // ...unless its own chains pack a piece tighter by this share
};
void SetPngWriterDeflate(const PngWriterDeflate& settings);

// How many strips of the last RGB or RGBA picture written went each way: tests see that a
// photo takes the quick codings and a drawing the thorough one where it pays.
struct PngWriterStrips {
    int runLength = 0;
    int fast = 0;     // level 2
    int thorough = 0; // level 6, or the setting asked for
};
PngWriterStrips LastPngWriterStrips();
