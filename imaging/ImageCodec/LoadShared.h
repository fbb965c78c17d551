// What the files that load pictures (CodecBridge, JpegLoad, SourceLoad, ProfiledLoad, Thumbnails)
// share among themselves; not for use outside ImageCodec (ImageLoad.h is the public face).
#pragma once

#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageType.h"
#include "platform/PhotoSource.h"
#include "raster/Raster.h"
#include "raster/RasterJPG.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

class CRasterStream;
namespace platform {
class ImageMetadata;
}

namespace imageload {

// Frees a RAW preview block inside RawDecoderLock, as it was made.
struct RawPreview {
    uint8_t* data = nullptr;
    uint32_t length = 0;
    int kind = 0;
    int flip = 0; // how the photo is turned to stand upright (previews are stored as the sensor)
    ~RawPreview() { delete[] data; }
};

// A thumbnail's or preview's one open of a photo. Thumbnails keep of a file other than a JPEG
// only its head and end (its rows are read as they decode, nothing of it held whole); JPEGs
// are read whole either way.
constexpr uint64_t kThumbnailWholeBytes = platform::kPhotoHeadBytes;

// Rows into a whole picture.
class WholeRows : public RasterRowSink {
public:
    explicit WholeRows(ImageBuffer8& image) : m_image(image) { }
    bool Begin(uint32_t width, uint32_t height) override
    {
        return AllocImage8(m_picture, int(width), int(height)) != 0;
    }
    void Row(uint32_t y, uint32_t x0, uint32_t dx, const uint8_t* bgra, uint32_t count) override
    {
        if (dx == 1 && y < uint32_t(m_picture.height) && x0 < uint32_t(m_picture.width)) {
            const size_t n = std::min<size_t>(count, size_t(m_picture.width) - x0);
            std::memcpy(m_picture.data + (size_t(y) * size_t(m_picture.width) + x0) * 4, bgra, n * 4);
            return;
        }
        for (uint32_t i = 0; i < count && y < uint32_t(m_picture.height); ++i) {
            const uint32_t x = x0 + i * dx;
            if (x < uint32_t(m_picture.width))
                std::memcpy(m_picture.data + (size_t(y) * size_t(m_picture.width) + x) * 4, bgra + size_t(i) * 4, 4);
        }
    }
    int Finish()
    {
        if (!m_picture.data)
            return 0;
        FreeImageBuffer(m_image);
        m_image = m_picture;
        m_picture = ImageBuffer8 {};
        return 1;
    }
    ~WholeRows() override { FreeImageBuffer(m_picture); }

private:
    ImageBuffer8& m_image;
    ImageBuffer8 m_picture {};
};

// The file system's own bytes of a path (never Utf16ToUtf8: a name that is no valid UTF-8
// must reach the file it names).
std::string Native(const char16_t* path);
// The name the program keeps of a photo source's file, for what only its extension tells.
std::u16string SourcePath(const platform::PhotoSource& source);
bool OpenPhoto(const char16_t* path, platform::PhotoSource& file, uint64_t wholeLimit);
bool ReadRawPreview(const char16_t* path, RawPreview& preview);
bool ReadRawPreview(const platform::PhotoSource& file, RawPreview& preview);
// A photo's metadata for showing it (its profile, its EXIF thumbnail).
bool ReadShownMetadata(platform::ImageMetadata& meta, const platform::PhotoSource& file);
// Whether the source holds a JPEG whole (its bytes decode as they are).
bool IsJpegSource(const platform::PhotoSource& source);
// The codec-library format a source is read with; -1 for a JPEG, a camera raw file, a source
// not opened or a file the library does not read.
int SourceCodecFormat(const platform::PhotoSource& source, int type = kImageTypeUndecided);
// The size a codec-library file's header states, read from a photo source.
bool ReadSourceSize(const platform::PhotoSource& file, int format, int32_t& width, int32_t& height);

// Largest DCT scale (8, 4, 2, else 1) that still leaves at least the wanted size on both sides.
int JpegScaleFor(uint32_t width, uint32_t height, int wantWidth, int wantHeight);
// A JPEG's picture (or a CMYK file's inks) decoded straight into a new image at 1/scale.
int DecodeJpegRows(const uint8_t* data, size_t length, int scale, JpegCmykRows rows, ImageBuffer8& image, bool* cmyk);
int DecodeJpegScaled(const uint8_t* data, size_t length, int scale, ImageBuffer8& image);
// The EXIF orientation of a JPEG file, from its first 256 KB.
int JpegFileOrientation(const char16_t* path);

// Leaves the record without pixels at the refused size.
void MarkRefused(ImageBuffer8& image);
// One stored row of a codec picture as B, G, R, A pixels, the way ImageFromRaster8 gives them.
void RasterRowBgra(const CRaster& raster, int32_t y, uint8_t* out);
// What LastDecodeFailure says next on this thread.
void NoteDecodeFailure(const char* text);
// Records that the picture just decoded on this thread came from a file whose data broke off.
void NoteDecodeDamage();
// A codec-library file into a raster, refusing (and marking the record) what is larger than the
// codec paths take, from the header before anything of its size is made.
int CodecLoadRaster(CRaster& raster, CRasterStream& stream, int format, ImageBuffer8& refused);
int CodecLoadImage8(ImageBuffer8& image, CRasterStream& stream, int format);

// A TIFF or 16-bit PNG whose profile reads its samples, through the profile into sRGB rows for
// target; -1 when the file is none of those.
int ProfiledSampleRows(const platform::PhotoSource& file, RasterRowSink& target);
// The picture's numbers turned into the sRGB numbers shown, by the photo's embedded profile or
// EXIF colour space (PhotoToSrgb8).
int ShowPhotoColours8(const platform::PhotoSource& file, ImageBuffer8& image);

} // namespace imageload
