// The pixels of the private temporary streams (history data, paged-out editor tabs): every
// 16-bit sample comes back as it was, in far fewer bytes than eight a pixel where the picture
// allows. A photo's channels take few values: green at most 256 (it is made from its own 8-bit
// level alone), blue and red, for one green value, at most 256 again (each is made from its own
// level and green's), and so after any step that maps the levels through a table. Each channel
// is then stored as a byte that indexes a table of the values it takes (for blue and red, the
// table of the pixel's green value), no byte at all for a channel of one value (the alpha of an
// opaque picture), and its 16-bit value where such a table would hold more than 256 values. The
// writer takes that form or the plain eight bytes a pixel, whichever is smaller.
#pragma once

#include "imaging/ImageBuffer.h"

#include <cstdint>

class CDocStream;

// The pixels of a picture of width x height > 0, written after its width and height; 1 on
// success. The work runs on the row-range helpers.
int WriteExactPixelData(const ImageBuffer16& image, CDocStream& stream);
// Reads what WriteExactPixelData wrote into `image`, allocated here at width x height (> 0); 0
// (and nothing allocated) when the data are short, do not fit the picture, or index outside
// their tables.
int ReadExactPixelData(CDocStream& stream, int width, int height, ImageBuffer16& image);

// The samples alone, 8 bytes a pixel little-endian with no form byte before them (what older
// builds wrote); 0 (and nothing allocated) when the stream is short.
int ReadExactPixelSamples(CDocStream& stream, int width, int height, ImageBuffer16& image);

// The counting marks and the coding's scratch block kept from one write to the next (about
// 8 MB in memory): given back now, as the program does when it is idle; a write that is running
// keeps its own until it ends. Returns the bytes given back (tests).
size_t ReleaseExactPixelBlocks();

// The forms, first byte of the data (tests).
constexpr uint8_t kExactPlain = 0;
constexpr uint8_t kExactIndexed = 1;
// A band of the indexed form holds at most this many pixels: its length word and its bytes are
// read, and decoded on a helper, one band at a time.
constexpr int kExactBandPixels = 32768;
