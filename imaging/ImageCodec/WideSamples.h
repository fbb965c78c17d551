// 16-bit PNG and TIFF samples of a file without a profile to read them, into the working picture
// at their own precision (the 8-bit picture would keep only their top bytes).
#pragma once

#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageType.h"

#include <cstddef>
#include <cstdint>

namespace platform {
class PhotoSource;
}

// Whether the source may hold 16-bit samples: a PNG whose header says so, any TIFF (its pages
// are read to know). From the bytes at hand: no decode.
bool HoldsWideSamples(const platform::PhotoSource& source, int type = kImageTypeUndecided);

// The working picture of a 16-bit grey or RGB PNG or TIFF read without a profile, its samples in
// a mode of ConvertImage8To16 (kConvertSrgb, kConvertAdobe). 1 done; 0 damaged; -1 when the file
// holds no such samples (LoadImage8 reads it). A picture allocated at the file's size already is
// filled where it is; after 0 and -1 it is left for the caller to free.
int LoadWidePicture16(const platform::PhotoSource& source, int mode, ImageBuffer16& picture,
                      int type = kImageTypeUndecided);

// The conversion of count pixels of such samples: grey or R, G, B, then alpha when `alpha`
// (65535 opaque, kept as it is), into B, G, R, A working values. A sample that is an 8-bit
// level widened (x 257) comes out as that level does in ConvertRow8To16. samples may not be the
// destination.
void ConvertSamples16To16(const uint16_t* samples, uint16_t* destination16, size_t count, bool grey, bool alpha, int mode);
