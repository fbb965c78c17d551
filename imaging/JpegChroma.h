// The chroma repair of decoded JPEGs: where a decoder repeated subsampled chroma over pairs of
// pixels, the chroma rebuilt between its samples, on the way to the 16-bit picture.
#pragma once

#include "imaging/ImageBuffer.h"

#include <cstddef>
#include <cstdint>

// The axes along which a decoded picture's chroma stands repeated over pairs of pixels: the
// pairs the chroma repair rebuilds.
struct ChromaAxes {
    bool across = false, down = false;
    bool Any() const { return across || down; }
};
// Where libjpeg's full-size decode of a JPEG with this sampling (raster/RasterJPG.h) leaves its
// chroma repeated over pairs, in the picture turned upright by its EXIF orientation (1 or 0:
// as stored). Nowhere for full-resolution chroma and grey, nor where libjpeg smooths
// subsampled chroma (everything but pictures a few pixels wide).
struct JpegSampling;
ChromaAxes RepeatedJpegChroma(const JpegSampling& sampling, int orientation);
// Interpolates chroma that a decoder repeated over pairs of pixels along the given axes (over
// 2 x 2 blocks with both) in an 8-bit B, G, R, A picture, when the picture's chroma steps say
// it was repeated. Luma stays exactly as decoded, and so do the bytes of every pixel whose
// chroma does not change.
void RepairJpegChroma(ImageBuffer8& image, ChromaAxes axes = {true, true});
// ConvertImage8To16 of a decoded JPEG into destination, with RepairJpegChroma along the axes
// its chroma was left repeated on (in one go: the same bytes, in two passes over the picture,
// which is only read); 0 as ConvertImage8To16 fails.
int ConvertJpegPicture16(const ImageBuffer8& picture, ImageBuffer16& destination, int mode, ChromaAxes repeated = {});
// A JPEG held in memory decoded and put through ConvertJpegPicture16 along the axes its
// sampling leaves repeated (RepeatedJpegChroma), with its bytes: each band of rows is
// converted on the helpers while the next ones decode. No EXIF orientation is applied. 0 when
// the data do not decode or memory runs out.
int DecodeJpegPicture16(const uint8_t* data, size_t size, ImageBuffer16& destination, int mode);
// The same where that decision was made already (a PhotoHeader's RepeatedChroma, as stored).
int DecodeJpegPicture16(const uint8_t* data, size_t size, ImageBuffer16& destination, int mode, ChromaAxes repeated);
