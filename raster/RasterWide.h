// Writers of 16-bit RGB and RGBA pictures, for photos that came from 16-bit files: the 8-bit
// writers would keep only each sample's top byte.
#pragma once

#include <cstdint>

class CRasterStream;

// `samples` holds R, G, B, A for each pixel (rows top first, `width` * 4 values each); alpha is
// written only when `withAlpha`, else dropped. PNG: big-endian samples as the format stores
// them, through libpng. TIFF: LZW-compressed contiguous samples through libtiff (which seeks: a
// stream that cannot seek fails).
bool EncodePng16(const uint16_t* samples, int32_t width, int32_t height, bool withAlpha, CRasterStream* stream);
bool EncodeTiff16(const uint16_t* samples, int32_t width, int32_t height, bool withAlpha, CRasterStream* stream);

// The bits of each sample in a PNG or TIFF (the first page's); 0 when the stream is neither or
// cannot be read.
int StoredSampleBits(CRasterStream* stream);
