// Encoding 8-bit images as JPEG bytes through the codec library's encoder, decoding such
// bytes again, and lossless turns of JPEG files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ImageBuffer8;
class CRaster;

// Quality argument: above 100 chroma is kept at full resolution (4:4:4) and quality % 100 is
// used; then 0 becomes 100 and 1 becomes 2 for files (0, the library's lowest, in memory).
// Up to 100 chroma is subsampled 2 x 2.
class JpegWriter {
public:
    // Custom luminance table, 64 values in natural order; absent while the first value is 0.
    uint32_t lumaQuantTable[64] = {};
    // Threads coding a picture of 2 MP and more at once; 0: every processor we may run on (at
    // most 8). The file is the same on any number.
    int threads = 0;
    // Threads more once allRows(context) has returned (EncodeRowsToMemory's context; see
    // JpegBgraEncoding). The file is the same.
    int laterThreads = 0;
    void (*allRows)(void* context) = nullptr;

    // A JPEG file's bytes (quality as for a file), for the caller to put in place with the
    // metadata; out is left empty on failure.
    int EncodeFile(std::vector<uint8_t>& out, const ImageBuffer8& image, int quality) const;
    // The buffer must be null on entry; the caller frees it with free(), also after a failure.
    int EncodeToMemory(uint8_t*& buffer, int64_t& size, const ImageBuffer8& image, int quality) const;
    // The same bytes from rows handed over one at a time, top first (32-bit B, G, R, A, as an
    // ImageBuffer8 row): row(context, y) may wait until row y exists, and null fails the encode.
    // A picture of 2 MP and more is coded in bands on several threads (EncodeJpegBgra): `row`
    // is then called from them at once, each band's rows in order.
    int EncodeRowsToMemory(uint8_t*& buffer, int64_t& size, int width, int height,
                           const uint8_t* (*row)(void* context, int y), void* context, int quality) const;

private:
    void Configure(CRaster& raster, int quality, bool forFile) const;
};

int ImageToRaster24(const ImageBuffer8& image, CRaster& raster);
int DecodeJpegMemory(const uint8_t* data, size_t length, ImageBuffer8& image);
// Encoders the metadata write-back knows, by MIME type: the index, or -1.
int FindEncoderClsid(const char* mimeType);
// Turns the picture as it is shown (its EXIF Orientation done in the same rearrangement, the
// Orientation removed): turn 1 = 90 degrees clockwise, 2 = 180, 3 = 270, 0 = only stood up as
// the Orientation says. 1 on success; 0 when the picture's size does not allow a lossless turn
// (unless trim drops the partial edge blocks) or the file cannot be written.
int RotateJpegLossless(const char16_t* path, int turn, bool trim = false);
// The pixels a trimming turn drops (columns at the right edge, rows at the bottom of the stored
// picture, both 0 for an exact turn): 1, or 0 when the file is not a readable JPEG.
int JpegLosslessTurnTrim(const char16_t* path, int turn, int& columns, int& rows);
