// Whole pictures from a photo opened once: its kind, its size from its header, its picture by
// its kind's decoder, a PNG in bands of rows.
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/LoadShared.h"

#include "imaging/ColourProfile.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageType.h"
#include "imaging/ImageCodec/WideSamples.h"
#include "imaging/ImageCodec/RawDecoder.h"
#include "imaging/RowRanges.h"
#include "platform/File.h"
#include "platform/ImageMetadata.h"
#include "platform/JpegImage.h"
#include "platform/JpegSegments.h"
#include "platform/PhotoSource.h"
#include "platform/Path.h"
#include "raster/Raster.h"
#include "raster/RasterJPG.h"
#include "raster/RasterPNG.h"
#include "raster/RasterTIF.h"
#include "raster/TiffSamples.h"
#include "raster/RasterStream.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace imageload;

namespace imageload {

// The file system's own bytes of a path (never Utf16ToUtf8: a name that is no valid UTF-8
// must reach the file it names).
std::string Native(const char16_t* path)
{
    return path ? platform::ToNativePath(platform::StringView16(path)) : std::string();
}

bool ReadRawPreview(const char16_t* path, RawPreview& preview)
{
    preview.data = RawThumbnail(Native(path).c_str(), preview.length, preview.kind, &preview.flip);
    return preview.data != nullptr;
}

bool ReadRawPreview(const platform::PhotoSource& file, RawPreview& preview)
{
    preview.data = RawThumbnail(file, preview.length, preview.kind, &preview.flip);
    return preview.data != nullptr;
}

// The name the program keeps of a photo source's file, for what only its extension tells.
std::u16string SourcePath(const platform::PhotoSource& source)
{
    return platform::FromNativePath(source.NativePath());
}

bool OpenPhoto(const char16_t* path, platform::PhotoSource& file, uint64_t wholeLimit)
{
    return path && file.Open(Native(path), wholeLimit);
}

// A photo's metadata for showing it (its profile, its EXIF thumbnail): of a source read whole
// as the read by name gives it, a JPEG's maker note looked for in its head and its other
// segments and trailer not listed (that walk costs a pass over the whole file).
bool ReadShownMetadata(platform::ImageMetadata& meta, const platform::PhotoSource& file)
{
    return file.Whole() ? meta.ReadLoadedFile(file.Data(), file.Size()) : meta.ReadSource(file);
}

} // namespace imageload

namespace {

// A camera raw file's embedded preview as the picture, turned as the camera stood.
int RawPreviewImage8(const RawPreview& preview, ImageBuffer8& image)
{
    const int ok = preview.kind == kRawPreviewJpeg ? LoadJpegImage8(preview.data, preview.length, image)
                                                   : RawBitmapPreviewToImage8(preview.data, preview.length, image);
    return ok && FlipImage8(image, preview.flip);
}

// By the extension alone: for what no opened source can tell.
int LoadImage8ByName(const char16_t* path, ImageBuffer8& image)
{
    switch (ImageTypeFromExtension(path)) {
    case kImageTypeJpeg:
        return LoadJpegImage8(path, image);
    case kImageTypeRaw: {
        platform::ScopedLock lock(RawDecoderLock);
        RawPreview preview;
        return ReadRawPreview(path, preview) && RawPreviewImage8(preview, image);
    }
    default:
        return CodecLoadImage8(image, path);
    }
}

} // namespace

int LoadImage8(const char16_t* path, ImageBuffer8& image)
{
    // A photo is read as what its bytes are (see SourceImageType); one that cannot be opened
    // goes by its name.
    platform::PhotoSource source;
    OpenPhoto(path, source, platform::kWholeReadBytes);
    return LoadImage8(source, image);
}

int ReadImageFileSize(const char16_t* path, int& width, int& height)
{
    // Only the head of a file other than a JPEG is read.
    platform::PhotoSource source;
    width = height = 0;
    return OpenPhoto(path, source, kThumbnailWholeBytes) && ReadImageFileSize(source, width, height);
}

namespace imageload {

// The size a codec-library file's header states, read from a photo source.
bool ReadSourceSize(const platform::PhotoSource& file, int format, int32_t& width, int32_t& height)
{
    CRasterSourceStream stream(file);
    return file.IsOpen() && CRaster::ReadSize(&stream, format, width, height);
}

bool IsJpegSource(const platform::PhotoSource& source)
{
    return source.Whole() && source.Format() == platform::PhotoFormat::Jpeg;
}

} // namespace imageload

int DecidedType(const platform::PhotoSource& source, int type)
{
    return type == kImageTypeUndecided ? SourceImageType(source) : type;
}

namespace imageload {

// The codec-library format a source's other files are read with: that of its kind (what its
// first bytes say, else its extension), -1 for a source that was not opened, a JPEG (read from
// the source's bytes), a camera raw file (LibRaw's) or a file the library does not read.
int SourceCodecFormat(const platform::PhotoSource& source, int type)
{
    if (!source.IsOpen())
        return -1;
    switch (DecidedType(source, type)) {
    case kImageTypeBmp: return RasterFormatBMP;
    case kImageTypeGif: return RasterFormatGIF;
    case kImageTypePng: return RasterFormatPNG;
    case kImageTypeTiff: return RasterFormatTIF;
    case kImageTypeTga: return RasterFormatTGA;
    case kImageTypePcx: return RasterFormatPCX;
    case kImageTypeJpeg:
    case kImageTypeRaw: return -1;
    // The library's other kinds (ICO, WBMP, WMF) by their extension.
    default: return CodecFormatFromExtension(SourcePath(source).c_str());
    }
}

} // namespace imageload

int SourceImageType(const platform::PhotoSource& source)
{
    // A photo is what its bytes are, whatever its name says (a PNG saved as .jpg is a common
    // download). A camera raw file goes by its extension: most of them are TIFFs by their
    // first bytes, but only LibRaw reads their pictures; a picture whose signature says JPEG,
    // PNG or GIF is none, whatever its name. Kinds whose first bytes say nothing sure (TGA,
    // PCX) and what no signature names go by the extension too.
    const int named = ImageTypeFromExtension(SourcePath(source).c_str());
    if (!source.IsOpen())
        return named;
    const platform::PhotoFormat format = source.Format();
    if (named == kImageTypeRaw && format != platform::PhotoFormat::Jpeg && format != platform::PhotoFormat::Png &&
        format != platform::PhotoFormat::Gif)
        return named;
    switch (format) {
    case platform::PhotoFormat::Jpeg: return source.Whole() ? kImageTypeJpeg : named;
    case platform::PhotoFormat::Png: return kImageTypePng;
    case platform::PhotoFormat::Tiff: return kImageTypeTiff;
    case platform::PhotoFormat::Gif: return kImageTypeGif;
    case platform::PhotoFormat::Bmp: return kImageTypeBmp;
    case platform::PhotoFormat::Unknown: break;
    }
    // Anything else goes by name, and its decoder says what it makes of it.
    return named;
}

int ShownImageType(const platform::PhotoSource& source)
{
    return source.IsOpen() && source.Format() == platform::PhotoFormat::Jpeg ? kImageTypeJpeg : SourceImageType(source);
}

bool IsCameraRawFile(const char16_t* path)
{
    if (ImageTypeFromExtension(path) != kImageTypeRaw)
        return false;
    platform::PhotoSource source;
    OpenPhoto(path, source, kThumbnailWholeBytes);
    return SourceImageType(source) == kImageTypeRaw;
}

namespace {

// A PNG's rows straight into the picture: no raster of the whole beside it, whose fresh pages
// cost more than libpng's decode. 1 done, 0 refused as too large; -1 when the file did not
// decode, which the whole decode then tells why.
int PngRowsImage8(CRasterStream& stream, ImageBuffer8& image)
{
    int32_t w = 0, h = 0;
    if (CRaster::ReadSize(&stream, RasterFormatPNG, w, h) && (w > kMaxCodecSide || h > kMaxCodecSide)) {
        MarkRefused(image);
        return 0;
    }
    WholeRows whole(image);
    const bool ok = stream.Seek(0, SEEK_SET) && DecodePngRows(&stream, whole) && whole.Finish();
    stream.Seek(0, SEEK_SET);
    return ok ? 1 : -1;
}

// Rows in file order gathered into bands for the caller; anything else (a pass of an
// interlaced file, a row out of order) spoils the decode.
class BandRows : public RasterRowSink {
public:
    BandRows(int width, int height, const PngBand& band) : m_width(width), m_height(height), m_band(band) { }
    bool Begin(uint32_t width, uint32_t height) override
    {
        constexpr int kBandRows = 64;
        if (width != uint32_t(m_width) || height != uint32_t(m_height))
            return false;
        m_bandRows = std::min(kBandRows, m_height);
        m_rows.reset(AllocNoThrow<uint8_t>(int64_t(m_width) * 4 * m_bandRows));
        return m_rows != nullptr;
    }
    void Row(uint32_t y, uint32_t x0, uint32_t dx, const uint8_t* bgra, uint32_t count) override
    {
        if (m_state != State::Going || y != uint32_t(m_next) || x0 != 0 || dx != 1 || count != uint32_t(m_width)) {
            m_state = m_state == State::Stopped ? m_state : State::Spoilt;
            return;
        }
        const size_t stride = size_t(m_width) * 4;
        std::memcpy(m_rows.get() + size_t(m_next - m_first) * stride, bgra, stride);
        if (++m_next - m_first == m_bandRows || m_next == m_height)
            Flush();
    }
    bool WantsRow(uint32_t) const override { return m_state == State::Going; }
    int Result() const
    {
        return m_state == State::Stopped ? 0 : m_state == State::Going && m_next == m_height ? 1 : -1;
    }

private:
    void Flush()
    {
        if (!m_band(m_rows.get(), m_first, m_next))
            m_state = State::Stopped;
        m_first = m_next;
    }
    enum class State { Going, Spoilt, Stopped };
    const int m_width, m_height;
    const PngBand& m_band;
    int m_bandRows = 0, m_first = 0, m_next = 0;
    State m_state = State::Going;
    std::unique_ptr<uint8_t[]> m_rows;
};

} // namespace

void ExplainDecodeFailure(const platform::PhotoSource& source, int type)
{
    if (*LastDecodeFailure() || !source.IsOpen())
        return;
    type = DecidedType(source, type);
    if (type == kImageTypeJpeg) {
        NoteDecodeFailure(JpegBgraLastFailure());
        return;
    }
    const int format = SourceCodecFormat(source, type);
    if (format < 0)
        return;
    CRaster raster;
    CRasterSourceStream stream(source);
    if (!raster.Decode(&stream, format))
        NoteDecodeFailure(raster.lastError);
}

int LoadPngBands(const platform::PhotoSource& source, int width, int height, const PngBand& band,
                 int type)
{
    if (SourceCodecFormat(source, type) != RasterFormatPNG || width <= 0 || height <= 0 || width > kMaxCodecSide ||
        height > kMaxCodecSide)
        return -1;
    CRasterSourceStream stream(source);
    // The interlace method: the header chunk's last byte, right after the signature.
    uint8_t head[29];
    if (!stream.Seek(0, SEEK_SET) || stream.Read(head, 1, sizeof head) != sizeof head ||
        std::memcmp(head + 12, "IHDR", 4) != 0 || head[28] != 0 || !stream.Seek(0, SEEK_SET))
        return -1;
    // Rows of a picture its EXIF Orientation turns come as its columns or from the bottom.
    if (PngOrientation(&stream) != 1 || !stream.Seek(0, SEEK_SET))
        return -1;
    BandRows rows(width, height, band);
    const bool decoded = DecodePngRows(&stream, rows);
    const int result = rows.Result();
    return result == 0 ? 0 : decoded ? result : -1;
}

int LoadImage8(const platform::PhotoSource& source, ImageBuffer8& image, int type)
{
    if (IsJpegSource(source))
        return DecodeJpegScaled(source.Data(), source.Size(), 1, image) && OrientImage8(image, source.Orientation());
    type = DecidedType(source, type);
    if (source.IsOpen() && type == kImageTypeRaw) {
        platform::ScopedLock lock(RawDecoderLock);
        RawPreview preview;
        return ReadRawPreview(source, preview) && RawPreviewImage8(preview, image);
    }
    const int format = SourceCodecFormat(source, type);
    if (format < 0)
        return LoadImage8ByName(SourcePath(source).c_str(), image);
    CRasterSourceStream stream(source);
    if (format == RasterFormatPNG)
        if (const int rows = PngRowsImage8(stream, image); rows >= 0)
            return rows;
    return CodecLoadImage8(image, stream, format);
}

int ReadImageFileSize(const platform::PhotoSource& source, int& width, int& height, int type)
{
    width = height = 0;
    type = DecidedType(source, type);
    if (source.IsOpen() && type == kImageTypeRaw) {
        platform::ScopedLock lock(RawDecoderLock);
        return ReadRawSize(source, width, height);
    }
    if (!IsJpegSource(source)) {
        const int format = SourceCodecFormat(source, type);
        if (format < 0)
            return 0;
        CRasterSourceStream stream(source);
        int32_t w = 0, h = 0;
        if (!CRaster::ReadSize(&stream, format, w, h))
            return 0;
        width = w;
        height = h;
        return 1;
    }
    uint32_t w = 0, h = 0;
    if (!source.JpegSize(w, h))
        return 0;
    width = int(w);
    height = int(h);
    return 1;
}
