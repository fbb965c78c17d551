// The banded JPEG decode: libjpeg's rows handed, a band at a time, to a conversion while the
// rest of the picture decodes.
#pragma once

#include "imaging/ImageBuffer.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// A JPEG held in memory decoded at full size into picture (32-bit B, G, R, A rows) while a
// converter thread hands each band of decoded rows to convert(picture, first row, end row), which
// runs them on the helpers: the conversion keeps pace with the decode. begin(width, height,
// banded) is asked once the size is known; false refuses the picture, and banded left false
// hands no rows over (the caller converts the whole picture). True when the picture decoded and,
// banded, every row went through convert. The caller frees picture either way.
using JpegBandBegin = std::function<bool(int width, int height, bool& banded)>;
using JpegBandRows = std::function<bool(const ImageBuffer8& picture, int first, int end)>;
bool DecodeJpegInBands(const uint8_t* data, size_t size, ImageBuffer8& picture, const JpegBandBegin& begin,
                       const JpegBandRows& convert, bool& banded);
