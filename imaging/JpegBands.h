// The banded JPEG decode: libjpeg's rows handed, a band at a time, to a conversion while the
// rest of the picture decodes.
#pragma once

#include "imaging/ImageBuffer.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// A JPEG held in memory decoded at full size into picture (32-bit B, G, R, A rows) while a
// converter thread hands each band of decoded rows to convert(rows, width, first row, end row),
// `rows` pointing at row `first` (rows width * 4 bytes apart), which runs them on the helpers: the
// conversion keeps pace with the decode. begin(width, height, banded) is asked once the size is
// known; false refuses the picture, and banded left false hands no rows over (the caller converts
// the whole picture). True when the picture decoded and, banded, every row went through convert.
// With keep Ring, a banded decode holds only a ring of rows in picture (the decoder waits for the
// conversion to take a band before writing over it): no whole 8-bit picture beside the caller's
// result. The caller frees picture either way.
using JpegBandBegin = std::function<bool(int width, int height, bool& banded)>;
using JpegBandRows = std::function<bool(uint8_t* rows, int width, int first, int end)>;
enum class JpegBandKeep { Whole, Ring };
bool DecodeJpegInBands(const uint8_t* data, size_t size, ImageBuffer8& picture, const JpegBandBegin& begin,
                       const JpegBandRows& convert, bool& banded, JpegBandKeep keep = JpegBandKeep::Whole);
