// JPEG files through libjpeg (6b interface): full decode, the fast DC-only decode for
// thumbnails, and a baseline JFIF encoder with quality, chroma subsampling and luma table.
#pragma once

#include "raster/Raster.h"

#include <cstddef>
#include <cstdint>

class CRasterJPG : public CRaster {
public:
    CRasterJPG() : CRaster(RasterFormatJPG) {}
    bool Decode(CRasterStream* stream);
    // Every 8 x 8 block of the full-size result holds the block's DC colour: a cheap picture
    // to sample thumbnails from.
    bool DecodeJpegPreview(CRasterStream* stream);
    bool Encode(CRasterStream* stream);
};

// How a JPEG frame samples its chroma, from its header: luma samples per chroma sample across
// and down (1: full resolution, 2: half, as 4:2:2 across and 4:2:0 both ways). 0 where the
// picture has no YCbCr chroma (grey, RGB, CMYK) or its chroma planes are not a whole fraction
// of the luma or differ from each other.
struct JpegSampling {
    uint32_t width = 0, height = 0;
    int chromaAcross = 0, chromaDown = 0;
    int components = 0; // 1 grey, 3 YCbCr or RGB, 4 CMYK or YCCK
};

// The frame header of a JPEG in memory; false when there is none to read.
bool ReadJpegSampling(const uint8_t* data, size_t size, JpegSampling& sampling);

// Largest picture DecodeJpegBgra makes: bounds what a damaged or hostile header can ask for.
constexpr uint64_t kMaxJpegBgraPixels = 400'000'000;

// Gives DecodeJpegBgra its rows once the output size is known: returns the top row and sets
// the distance between rows (at least 4 * width), or nullptr to refuse the picture.
using JpegBgraAllocate = uint8_t* (*)(void* context, uint32_t width, uint32_t height, size_t& stride);

// Told how many rows from the top are final, every few rows (up to 256 at a time, a sequential
// file decoded in bands at each band's end) and once at the end, so that another thread can work
// on them while the rest decodes.
using JpegBgraRowsDone = void (*)(void* context, uint32_t rows);

// Where row `row` goes, asked before the decoder writes it; nullptr stops the decode (a
// failure). With it, the block from JpegBgraAllocate need not hold the whole picture: the caller
// may hand out the rows of a ring it reuses once their rows were taken. Rows are asked for in
// order, possibly from several threads one after another, and rowsDone may be told on another
// thread at the same time (imaging/JpegBands.cpp locks both); a sequential file decoded in bands asks
// for a band's rows (128) before it writes them and reports them done when all are, so a ring
// that waits for its rows to be taken must hold more than 128 rows beyond those it waits for.
using JpegBgraRowAt = uint8_t* (*)(void* context, uint32_t row);

// What DecodeJpegBgra writes for a CMYK file: the colour it prints by the plain ink formula,
// or the inks themselves (C, M, Y, K in the four bytes, 255 = full ink) for an embedded colour
// profile to read. The file's samples are read as 255 - ink, Photoshop's way, with or without
// its Adobe marker, as other readers take them.
enum class JpegCmykRows { Colour, Inks };

// Decodes a JPEG held in memory straight into 32-bit B, G, R, A rows (alpha 255), top row
// first, at 1 / scaleDenom of its size (1, 2, 4 or 8; rounded up). Grey comes out as equal
// B, G, R; CMYK as cmyk asks. Every row of the block is written on success; on
// failure the block may hold part of the picture. rowsDone, when given, gets the context too.
// wasCmyk, when given, tells whether the file was CMYK. rowAt, when given, places each row.
bool DecodeJpegBgra(const uint8_t* data, size_t size, int scaleDenom, JpegBgraAllocate allocate, void* context,
                    JpegBgraRowsDone rowsDone = nullptr, JpegCmykRows cmyk = JpegCmykRows::Colour,
                    bool* wasCmyk = nullptr, JpegBgraRowAt rowAt = nullptr);
// The warnings of this thread's last successful DecodeJpegBgra that cost pixels: coded data cut
// short (grey rows), undecodable or skipped to a restart marker, scans missing. 0 for an intact
// file, also one with padding between its segments, a JFIF version the library does not know or
// no end marker after its last scan.
int JpegBgraLastWarnings();
// Why this thread's last DecodeJpegBgra failed (libjpeg's message, as "Unsupported JPEG data
// precision 12"); empty when it did not, or gave no reason.
const char* JpegBgraLastFailure();
// Whether this thread's last successful DecodeJpegBgra decoded on several threads at once: a
// progressive file's components, or a sequential file's rows in bands (the pixels are the whole
// decode's either way).
bool JpegBgraLastSplit();
// Lets tests and benches decode progressive files whole, as before the split (on by default).
void SetJpegProgressiveSplit(bool on);
// Lets tests and benches decode sequential files whole (on by default), and tests and the fuzz
// target split pictures of fewer pixels (a megapixel by default), in bands of other heights (0: the
// decode's own, 256 rows, 128 with rowAt), and files of less coded data: by default a file of
// under 80 bytes a thousand pixels (smooth wallpapers; camera photos have 150 and more) is
// decoded whole, as its coefficient planes' memory traffic cost more than its output pass on
// other processors saved.
void SetJpegBaselineSplit(bool on, uint32_t minPixels = 1u << 20, uint32_t bandRows = 0,
                          uint32_t minBytesPerKilopixel = 80);

// Settings of EncodeJpegBgra; below 2 MP the file is the one CRasterJPG::Encode writes for the same
// picture, quality, subsampling, table and resolution.
struct JpegBgraEncoding {
    int quality = 75;                 // the library's 0..100
    bool subsample = true;            // chroma 2 x 2; false keeps it whole (4:4:4)
    const uint32_t* lumaTable = nullptr; // 64 values in natural order, or null
    uint16_t xDpi = 72;
    uint16_t yDpi = 72;
    // Threads coding a picture of 2 MP and more at once, in bands (then `row` is called from
    // that many threads at once, each band's rows in order).
    int threads = 1;
    // Threads more that take the bands left once allRows(context) has returned (every row can
    // be had without waiting): an encoder trailing a picture being made codes its last bands
    // on the processors the making leaves. The file is the same.
    int laterThreads = 0;
    void (*allRows)(void* context) = nullptr;
};

// Row y (top first) of 32-bit B, G, R, x pixels, asked for in order (in each band's order when
// bands are coded at once); nullptr ends the encode as a failure. It may wait until the row exists.
using JpegBgraRow = const uint8_t* (*)(void* context, int y);

// Encodes 32-bit rows into a block from malloc, without copying the picture: *data and *size
// on success, which the caller frees with free(); nothing to free on failure. A picture of 2 MP
// and more is coded in about sixteen bands of whole MCU rows, a restart interval each: the file
// is libjpeg's own with that restart interval (the restart markers cost a few hundred bytes),
// whatever the number of threads.
bool EncodeJpegBgra(int width, int height, const JpegBgraEncoding& settings, JpegBgraRow row, void* context,
                    uint8_t*& data, size_t& size);
