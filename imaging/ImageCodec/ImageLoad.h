// Loading image files into 8-bit B, G, R, A images, whole or as thumbnails made as fast as
// the file allows (embedded EXIF thumbnail, DCT-scaled JPEG decode, RAW preview), and the
// bridge between ImageBuffer8 and the codec library's CRaster. Paths are UTF-16.
#pragma once

#include "imaging/ImageCodec/ImageType.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct ImageBuffer8;
struct ImageBuffer16;
class CRaster;
namespace platform {
struct Bitmap32;
class PhotoSource;
}

// Pictures above this on a side are refused by the codec-library paths.
constexpr int kMaxCodecSide = 20000;
// The size a refused picture leaves in the record (no pixels).
constexpr int kRefusedPictureSide = 65536;

int CodecLoadImage8(ImageBuffer8& image, const char16_t* path);
int CodecSaveImage8(const ImageBuffer8& image, const char16_t* path, bool withAlpha);
// The bytes CodecSaveImage8 would write at path (the format from its extension), for a caller
// that puts the file in place itself. 1 on success.
int CodecEncodeImage8(const ImageBuffer8& image, const char16_t* path, bool withAlpha, std::vector<uint8_t>& out);
// Encodes the raster in a codec-library format and puts the file at path in one rename once
// it is completely on disk (a file it replaces keeps its permission bits). 1 on success.
int SaveRasterFile(CRaster& raster, const char16_t* path, int format);
int ImageFromRaster8(ImageBuffer8& image, const CRaster& raster);
int ImageToRaster8(const ImageBuffer8& image, CRaster& raster, bool withAlpha);

int LoadImage8(const char16_t* path, ImageBuffer8& image);
// Why the last decode of a file on this thread failed, in the decoder's words (a codec's
// lastError, the TIFF row reader's reason); empty when none said, or after ForgetDecodeFailure.
const char* LastDecodeFailure();
// Whether a picture decoded on this thread since ForgetDecodeFailure came from a file whose
// picture data broke off (a GIF cut short: what is missing is transparent).
bool LastDecodeWasDamaged();
void ForgetDecodeFailure();
// After an open of the source failed on this thread with nothing said: the reason the JPEG
// decoder gave, or for the codec library's kinds the reason its whole decode gives (the row and
// sample readers that failed first keep none).
void ExplainDecodeFailure(const platform::PhotoSource& source, int type = kImageTypeUndecided);
// A picture as it is shown outside the editor (the album's preview, thumbnails): the numbers
// of a file with an embedded ICC profile are turned into sRGB; others are kept as they are.
int LoadImage8Shown(const char16_t* path, ImageBuffer8& image);
// The working picture of a file whose embedded profile reads numbers an 8-bit picture cannot
// hold: a TIFF's 16-bit samples, a CMYK JPEG's or TIFF's inks. 1 done, 0 failed, -1 when the
// file is none of those (the 8-bit picture and its conversion then serve).
int LoadProfiledPicture16(const char16_t* path, const uint8_t* icc, size_t iccSize, ImageBuffer16& picture);
// The size a whole load (or a document's open) of the file gives, read from its header before
// anything of that size is decoded or allocated: the large-photo question comes first. 1 when
// known. Takes RawDecoderLock itself for RAW files.
int ReadImageFileSize(const char16_t* path, int& width, int& height);
// JPEG decoding (the platform decoder) from a file or from bytes in memory.
int LoadJpegImage8(const char16_t* path, ImageBuffer8& image);
int LoadJpegImage8(const uint8_t* data, size_t length, ImageBuffer8& image);
// A JPEG decoded at the largest DCT scale (1/2, 1/4, 1/8) that still covers fitWidth x
// fitHeight, turned upright: what is shown while the whole picture decodes. 0 when the file is
// no JPEG or no scale below 1 covers the size (the whole decode is then about as fast).
int LoadJpegPreview8(const char16_t* path, int fitWidth, int fitHeight, ImageBuffer8& image);
int CopyBitmap32ToImage8(const platform::Bitmap32& bitmap, ImageBuffer8& image);

// Turns a picture stored the way a camera held it upright: EXIF Orientation 1 to 8 (2 mirrored,
// 3 half turn, 4 flipped, 5 transposed, 6 a quarter clockwise, 7 transversed, 8 a quarter
// anticlockwise). JPEG photos open, and show in thumbnails and previews, turned this way; the
// file itself is not touched. 0 only when the turned copy cannot be allocated.
int OrientImage8(ImageBuffer8& image, int orientation);
// The same with LibRaw's flip code (bit 2 swaps rows and columns, bit 1 turns rows over, bit 0
// columns), as RAW files and their previews carry it.
int FlipImage8(ImageBuffer8& image, int flip);

// Result 0 failure, 1 done, 2 made from the embedded EXIF thumbnail.
int LoadThumbnail(const char16_t* path, int size, ImageBuffer8& image, bool fast);
int LoadJpegThumbnailFast(const char16_t* path, int size, ImageBuffer8& image);
void FitSize(int width, int height, int size, int& newWidth, int& newHeight);
int FitImage8(const ImageBuffer8& source, ImageBuffer8& destination, int size);
// Removes black bars around an embedded thumbnail; 0 only when the cut copy fails.
int TrimThumbnailBorders(ImageBuffer8& image);

int RawJpegPreviewThumbnail(const uint8_t* data, uint32_t length, int size, ImageBuffer8& image);
int RawBitmapPreviewToImage8(const uint8_t* data, uint32_t length, ImageBuffer8& image);
int RawBitmapPreviewToRaster(const uint8_t* data, uint32_t length, CRaster& raster);

// The same reads from a photo opened once (its own name gives the kinds only an extension
// tells): a JPEG from the source's bytes, the codec library's kinds through a
// CRasterSourceStream, the size of a camera raw file through LibRaw on the source; what a
// source that was not opened cannot give, by name as above. SourceImageType: the kind the first
// bytes say (JPEG only for a source holding a JPEG whole), the extension's for camera raw and
// what no signature names.
int SourceImageType(const platform::PhotoSource& source);
// The kind the album shows for a source: SourceImageType, with a JPEG's signature enough when
// only the head was read.
int ShownImageType(const platform::PhotoSource& source);
// Whether a file is read as a camera raw file: named as one, and not a JPEG, PNG or GIF by its
// first bytes (only its head is read, or a JPEG's whole).
bool IsCameraRawFile(const char16_t* path);
// type: the photo's type when it was decided already (a PhotoHeader's), else
// kImageTypeUndecided and it is decided here.
int DecidedType(const platform::PhotoSource& source, int type);
int LoadImage8(const platform::PhotoSource& source, ImageBuffer8& image, int type = kImageTypeUndecided);
int LoadProfiledPicture16(const platform::PhotoSource& source, const uint8_t* icc, size_t iccSize,
                          ImageBuffer16& picture, int type = kImageTypeUndecided);
int ReadImageFileSize(const platform::PhotoSource& source, int& width, int& height, int type = kImageTypeUndecided);
// A PNG of width x height pixels whose rows are stored one after another (not interlaced), from
// the source in bands of rows: band(bgra, y0, y1) gets rows y0 to y1 - 1 as LoadImage8 gives
// them, 8-bit B, G, R, A, `width` * 4 bytes each, and may stop the decode by returning false.
// 1 when every row went to band; 0 when band stopped; -1 when the file is no such PNG of that
// size, one its EXIF Orientation turns, or did not decode (LoadImage8 then gives the whole
// picture or the reason), whatever rows band already had.
using PngBand = std::function<bool(const uint8_t* bgra, int y0, int y1)>;
int LoadPngBands(const platform::PhotoSource& source, int width, int height, const PngBand& band,
                 int type = kImageTypeUndecided);
// 0 for any other file than a JPEG.
int LoadJpegPreview8(const platform::PhotoSource& source, int fitWidth, int fitHeight,
                     ImageBuffer8& image);
// The album's reads of a photo opened once: its thumbnail (the by-name LoadThumbnail opens the
// photo once and keeps in memory only a JPEG's bytes, or a small file's), its large preview.
bool OpenThumbnailSource(const char16_t* path, platform::PhotoSource& source);
int LoadThumbnail(const platform::PhotoSource& source, int size, ImageBuffer8& image, bool fast);
int LoadJpegThumbnailFast(const platform::PhotoSource& source, int size, ImageBuffer8& image);
int LoadImage8Shown(const platform::PhotoSource& source, ImageBuffer8& image);

