// Loading image files into 8-bit images, fast thumbnails, and the bridge to CRaster.
#include "imaging/ImageCodec/ImageLoad.h"

#include "imaging/ColourProfile.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageType.h"
#include "imaging/ImageCodec/WideSamples.h"
#include "imaging/ImageCodec/RawDecoder.h"
#include "imaging/JpegBands.h"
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

namespace {

// The file system's own bytes of a path (never Utf16ToUtf8: a name that is no valid UTF-8
// must reach the file it names).
std::string Native(const char16_t* path)
{
    return path ? platform::ToNativePath(platform::StringView16(path)) : std::string();
}

// Embedded thumbnails are used above this many pixels when more than 120 are asked for.
constexpr uint64_t kThumbnailPixelThreshold = 2'000'000;
constexpr int kEmbeddedWorkingSize = 120;

// The most one thumbnail's decode may hold beyond the few rows it keeps: a picture whose decode
// would need more gets no thumbnail of its own (an embedded one, or the placeholder) unless its
// rows can be read one at a time, so that no file can take the album's memory.
constexpr uint64_t kThumbnailDecodeBytes = uint64_t(96) << 20;

bool WholeDecodeFits(uint64_t width, uint64_t height, uint64_t bytesPerPixel)
{
    return width * height * bytesPerPixel <= kThumbnailDecodeBytes;
}

// What a whole decode through the codec library holds per pixel: its picture (24 bits and an
// alpha plane; the GIF reader's indexes beside its own), and for TIFF the RGBA reader's raster too.
uint64_t WholeDecodeBytesPerPixel(int format)
{
    return format == RasterFormatTIF ? 8 : 4;
}

// The DCT coefficients libjpeg keeps for the whole picture before any row comes out, 2 bytes
// each whatever the scale of the decode: a progressive file, or one whose components come in
// separate scans, needs them all; a file of one interleaved scan none.
uint64_t JpegCoefficientBytes(const uint8_t* p, size_t n)
{
    platform::JpegHead head;
    platform::JpegFrame frame;
    if (!platform::ReadJpegHead(p, n, head) || !head.complete || head.endsAtEoi || !platform::FindJpegFrame(p, head, frame))
        return 0;
    int hMax = 1, vMax = 1;
    for (int c = 0; c < frame.components; ++c) {
        hMax = std::max<int>(hMax, frame.horizontal[c]);
        vMax = std::max<int>(vMax, frame.vertical[c]);
    }
    uint64_t blocks = 0;
    for (int c = 0; c < frame.components; ++c) {
        const uint64_t h = std::max<int>(1, frame.horizontal[c]), v = std::max<int>(1, frame.vertical[c]);
        // Blocks of the component, rounded up to whole groups of its sampling.
        const uint64_t across = (uint64_t(frame.width) * h + uint64_t(hMax) * 8 - 1) / (uint64_t(hMax) * 8);
        const uint64_t down = (uint64_t(frame.height) * v + uint64_t(vMax) * 8 - 1) / (uint64_t(vMax) * 8);
        blocks += (across + h - 1) / h * h * ((down + v - 1) / v * v);
    }
    // The first scan's component count: fewer than the frame's means separate scans.
    const size_t sos = head.scanAt;
    const size_t length = size_t(p[sos + 2]) << 8 | p[sos + 3];
    return frame.progressive || (length >= 3 && p[sos + 4] < frame.components) ? blocks * 128 : 0;
}

// Frees a RAW preview block inside RawDecoderLock, as it was made.
struct RawPreview {
    uint8_t* data = nullptr;
    uint32_t length = 0;
    int kind = 0;
    int flip = 0; // how the photo is turned to stand upright (previews are stored as the sensor)
    ~RawPreview() { delete[] data; }
};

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

// A thumbnail's or preview's one open of a photo. Thumbnails keep of a file other than a JPEG
// only its head and end (its rows are read as they decode, nothing of it held whole); JPEGs
// are read whole either way.
constexpr uint64_t kThumbnailWholeBytes = platform::kPhotoHeadBytes;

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

// Largest DCT scale that still leaves at least the wanted size on both sides.
int JpegScaleFor(uint32_t width, uint32_t height, int wantWidth, int wantHeight)
{
    for (int d : { 8, 4, 2 })
        if (width / d >= uint32_t(std::max(wantWidth, 1)) && height / d >= uint32_t(std::max(wantHeight, 1)))
            return d;
    return 1;
}

uint8_t* AllocateJpegRows(void* context, uint32_t width, uint32_t height, size_t& stride)
{
    auto& image = *static_cast<ImageBuffer8*>(context);
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF || !AllocImage8(image, int(width), int(height)))
        return nullptr;
    stride = size_t(width) * 4;
    return image.data;
}

// The ICC profile embedded in a file's bytes (JPEG APP2), when there is one.
bool EmbeddedProfile(const uint8_t* data, size_t length, std::vector<uint8_t>& icc)
{
    platform::ImageMetadata meta;
    const platform::PropertyItem* item = meta.ReadMemory(data, length) ? meta.Find(platform::kPropertyIccProfile) : nullptr;
    if (item)
        icc = item->value;
    return item != nullptr;
}

// A JPEG's picture, or for a CMYK file its inks, decoded straight into the new image; the
// caller's image is only replaced once the whole picture is in. cmyk, when given, tells whether
// the file was CMYK.
int DecodeJpegRows(const uint8_t* data, size_t length, int scale, JpegCmykRows rows, ImageBuffer8& image, bool* cmyk)
{
    ImageBuffer8 decoded;
    if (!data || !DecodeJpegBgra(data, length, scale, &AllocateJpegRows, &decoded, nullptr, rows, cmyk)) {
        FreeImageBuffer(decoded);
        return 0;
    }
    FreeImageBuffer(image);
    image = decoded;
    return 1;
}

// The codec library decodes straight into the new image. A CMYK picture shows the colours its
// embedded profile gives the inks (into sRGB by lcms2); without a usable one, those of the plain
// ink formula.
int DecodeJpegScaled(const uint8_t* data, size_t length, int scale, ImageBuffer8& image)
{
    bool cmyk = false;
    if (!DecodeJpegRows(data, length, scale, JpegCmykRows::Inks, image, &cmyk))
        return 0;
    if (!cmyk)
        return 1;
    std::vector<uint8_t> icc;
    std::unique_ptr<ProfileToSrgb> profile;
    if (EmbeddedProfile(data, length, icc))
        profile = ProfileToSrgb::Create(icc.data(), icc.size(), ProfileInput::Samples8);
    if (profile && profile->Space() != ProfileSpace::Cmyk)
        profile.reset();
    const size_t w = size_t(image.width);
    if (!profile) {
        platform::CmykToBgra(image.data, image.data, uint32_t(w * size_t(image.height)), false);
        return 1;
    }
    // The profile's own tables, evaluated as they stand, cost about half a second a megapixel.
    return RunRowRanges(image.height, int64_t(w) * 64, [&](int y0, int y1) {
        profile->ConvertRow(image.data + size_t(y0) * w * 4, image.data + size_t(y0) * w * 4, w * size_t(y1 - y0));
        return true;
    }) ? 1 : 0;
}

// A JPEG file as the thumbnail paths see it before decoding: bytes, size, embedded thumbnail.
// The bytes are those of a photo source (which outlives this), or read here by name.
struct JpegSource {
    const uint8_t* data = nullptr;
    size_t size = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool Open(const char16_t* path) { return platform::ReadFileBytes(Native(path), m_own) && Take(m_own.data(), m_own.size()); }
    // A source holds a JPEG's bytes whole; one that does not is no JPEG.
    bool Open(const platform::PhotoSource& file) { return file.IsOpen() && file.Whole() && Take(file.Data(), file.Size()); }
    // How the stored picture (and its embedded thumbnail) is turned to stand upright.
    int Orientation() const { return platform::ReadJpegOrientation(data, size); }
    // Whether decoding the picture itself, at any scale, stays within a thumbnail's memory.
    bool DecodeFits() const { return JpegCoefficientBytes(data, size) <= kThumbnailDecodeBytes; }
    const std::vector<uint8_t>* Thumbnail()
    {
        if (!metaRead) {
            metaRead = true;
            if (!meta.ReadLoadedFile(data, size))
                return nullptr;
        }
        const platform::PropertyItem* item = meta.Find(platform::kPropertyThumbnailData);
        return item && !item->value.empty() ? &item->value : nullptr;
    }

private:
    bool Take(const uint8_t* bytes, size_t length)
    {
        data = bytes;
        size = length;
        return platform::ReadJpegSize(data, size, width, height);
    }
    std::vector<uint8_t> m_own;
    platform::ImageMetadata meta;
    bool metaRead = false;
};

// The decoder's own thumbnail of a fitted size: the embedded one when it is good enough (or
// when asked to take it), else the picture decoded at a DCT scale and resized.
int JpegThumbnailImage(JpegSource& source, int fitWidth, int fitHeight, bool preferEmbedded, ImageBuffer8& out)
{
    ImageBuffer8 decoded;
    int ok = 0;
    if (const std::vector<uint8_t>* thumb = source.Thumbnail()) {
        ok = DecodeJpegScaled(thumb->data(), thumb->size(), 1, decoded);
        // Taken at its own aspect: thumbnails of other aspect ratios carry bars, and squeezing
        // them into the picture's shape first would distort what is left after trimming.
        if (ok && preferEmbedded)
            FitSize(decoded.width, decoded.height, std::max(fitWidth, fitHeight), fitWidth, fitHeight);
        if (ok && !preferEmbedded && std::max(decoded.width, decoded.height) < std::max(fitWidth, fitHeight)) {
            FreeImageBuffer(decoded);
            ok = 0;
        }
        // Cameras pad thumbnails of other aspect ratios with black bars; they are no part of
        // the picture. (The embedded-thumbnail path trims after its own fitting.)
        if (ok && !preferEmbedded) {
            ok = TrimThumbnailBorders(decoded);
            if (ok && (decoded.width != fitWidth || decoded.height != fitHeight)) {
                ImageBuffer8 fitted;
                ok = FitImage8(decoded, fitted, std::max(fitWidth, fitHeight));
                FreeImageBuffer(decoded);
                decoded = fitted;
                if (ok)
                    fitWidth = decoded.width, fitHeight = decoded.height;
            }
        }
    }
    if (!ok && source.DecodeFits()) {
        int scale = JpegScaleFor(source.width, source.height, fitWidth, fitHeight);
        ok = DecodeJpegScaled(source.data, source.size, scale, decoded);
    }
    if (ok)
        ok = ResizeImage8(decoded, out, fitWidth, fitHeight, 2);
    FreeImageBuffer(decoded);
    return ok;
}

// The EXIF orientation of a JPEG file, from its first 256 KB (where the EXIF block sits).
int JpegFileOrientation(const char16_t* path)
{
    platform::File file;
    if (!file.OpenNative(Native(path), platform::FileMode::Read))
        return 1;
    std::vector<uint8_t> head(256 * 1024);
    size_t got = 0;
    for (int64_t n; got < head.size() && (n = file.Read(head.data() + got, head.size() - got)) > 0;)
        got += size_t(n);
    return platform::ReadJpegOrientation(head.data(), got);
}

bool TooLarge(const CRaster& raster)
{
    return raster.Width() > kMaxCodecSide || raster.Height() > kMaxCodecSide;
}

void MarkRefused(ImageBuffer8& image)
{
    FreeImageBuffer(image);
    image.width = image.height = kRefusedPictureSide;
}

} // namespace

// ---- bridge ---------------------------------------------------------------------------------

namespace {

// One stored row of a codec picture as B, G, R, A pixels, the way ImageFromRaster8 gives them.
void RasterRowBgra(const CRaster& raster, int32_t y, uint8_t* out)
{
    const int w = raster.Width();
    const uint8_t* alpha = raster.alpha ? raster.alpha + size_t(y) * size_t(w) : nullptr;
    if (raster.PaletteCount() > 0) {
        // An alpha plane beside the indexes (grey or palette TIFF with alpha) gives each pixel
        // its own alpha; palette alpha (PNG tRNS with several entries) beats the single
        // transparent index.
        const bool paletteAlpha = raster.paletteAlphaOn;
        for (int x = 0; x < w; ++x, out += 4) {
            RGBQUAD c = raster.ReadPixelColour(x, y);
            out[0] = c.rgbBlue;
            out[1] = c.rgbGreen;
            out[2] = c.rgbRed;
            if (alpha)
                out[3] = alpha[x];
            else if (paletteAlpha)
                out[3] = c.rgbReserved;
            else
                out[3] = raster.transparentIndex >= 0 && raster.ReadPixelIndex(x, y) == raster.transparentIndex ? 0 : 255;
        }
        return;
    }
    const uint8_t* row = raster.Row(y);
    for (int x = 0; x < w; ++x, out += 4) {
        out[0] = row[x * 3];
        out[1] = row[x * 3 + 1];
        out[2] = row[x * 3 + 2];
        out[3] = alpha ? alpha[x] : 255;
    }
}

} // namespace

int ImageFromRaster8(ImageBuffer8& image, const CRaster& raster)
{
    const int w = raster.Width(), h = raster.Height();
    if (!raster.IsValid() || w <= 0 || h <= 0 || (raster.PaletteCount() == 0 && raster.BitsPerPixel() != 24) ||
        !AllocImage8(image, w, h))
        return 0;
    for (int ty = 0; ty < h; ++ty)
        RasterRowBgra(raster, h - 1 - ty, image.data + size_t(ty) * size_t(w) * 4);
    return 1;
}

int ImageToRaster8(const ImageBuffer8& image, CRaster& raster, bool withAlpha)
{
    if (!image.data || image.width <= 0 || image.height <= 0)
        return 0;
    if (!raster.Create(image.width, image.height, 24, raster.formatCode))
        return 0;
    if (withAlpha && !raster.CreateAlphaPlane())
        return 0;
    const int w = image.width, h = image.height;
    for (int ty = 0; ty < h; ++ty) {
        const int y = h - 1 - ty;
        const uint8_t* in = image.data + size_t(ty) * w * 4;
        uint8_t* row = raster.Row(y);
        uint8_t* alpha = withAlpha ? raster.alpha + size_t(y) * size_t(w) : nullptr;
        for (int x = 0; x < w; ++x, in += 4) {
            row[x * 3] = in[0];
            row[x * 3 + 1] = in[1];
            row[x * 3 + 2] = in[2];
            if (alpha)
                alpha[x] = in[3];
        }
    }
    raster.SetHorizontalDpi(72);
    raster.SetVerticalDpi(72);
    return 1;
}

namespace {

thread_local char lastDecodeFailure[256] = "";

void NoteDecodeFailure(const char* text)
{
    std::snprintf(lastDecodeFailure, sizeof lastDecodeFailure, "%s", text ? text : "");
}

} // namespace

const char* LastDecodeFailure()
{
    return lastDecodeFailure;
}

void ForgetDecodeFailure()
{
    lastDecodeFailure[0] = 0;
}

namespace {

// A codec-library file into a raster, refusing (and marking the record) what is larger than the
// codec paths take, from the header before anything of its size is made.
int CodecLoadRaster(CRaster& raster, CRasterStream& stream, int format, ImageBuffer8& refused)
{
    int32_t claimedWidth = 0, claimedHeight = 0;
    if (CRaster::ReadSize(&stream, format, claimedWidth, claimedHeight) &&
        (claimedWidth > kMaxCodecSide || claimedHeight > kMaxCodecSide)) {
        MarkRefused(refused);
        return 0;
    }
    if (!stream.Seek(0, SEEK_SET) || !raster.Decode(&stream, format) || !raster.IsValid()) {
        NoteDecodeFailure(raster.lastError);
        return 0;
    }
    if (TooLarge(raster)) {
        MarkRefused(refused);
        return 0;
    }
    return 1;
}

int CodecLoadImage8(ImageBuffer8& image, CRasterStream& stream, int format)
{
    CRaster raster;
    return CodecLoadRaster(raster, stream, format, image) && ImageFromRaster8(image, raster);
}

} // namespace

int CodecLoadImage8(ImageBuffer8& image, const char16_t* path)
{
    int format = CodecFormatFromExtension(path);
    if (format < 0)
        return 0;
    CRasterFileStream stream;
    if (!stream.Open(Native(path).c_str(), "rb")) {
        // As the load by name said: nothing of a file that cannot be opened.
        NoteDecodeFailure("");
        return 0;
    }
    if (!CodecLoadImage8(image, stream, format))
        return 0;
    return format == RasterFormatJPG ? OrientImage8(image, JpegFileOrientation(path)) : 1;
}

int CodecSaveImage8(const ImageBuffer8& image, const char16_t* path, bool withAlpha)
{
    CRaster raster;
    if (!ImageToRaster8(image, raster, withAlpha))
        return 0;
    return SaveRasterFile(raster, path, CodecFormatFromExtension(path));
}

int CodecEncodeImage8(const ImageBuffer8& image, const char16_t* path, bool withAlpha, std::vector<uint8_t>& out)
{
    out.clear();
    CRaster raster;
    if (!ImageToRaster8(image, raster, withAlpha))
        return 0;
    uint8_t* buffer = nullptr;
    int64_t size = 0;
    const bool ok = raster.Encode(buffer, size, CodecFormatFromExtension(path)) && buffer && size > 0;
    if (ok)
        out.assign(buffer, buffer + size);
    std::free(buffer);
    return ok ? 1 : 0;
}

int SaveRasterFile(CRaster& raster, const char16_t* path, int format)
{
    std::string target = Native(path);
    if (!platform::MayReplaceFile(target, false))
        return 0;
    uint8_t* buffer = nullptr;
    int64_t size = 0;
    bool ok = raster.Encode(buffer, size, format) && buffer && size > 0;
    if (ok) {
        platform::AtomicFileWriter writer;
        ok = writer.OpenNative(target) && writer.Write(buffer, size_t(size)) && writer.Commit();
    }
    std::free(buffer);
    return ok ? 1 : 0;
}

// ---- whole files ----------------------------------------------------------------------------

int CopyBitmap32ToImage8(const platform::Bitmap32& bitmap, ImageBuffer8& image)
{
    if (bitmap.width == 0 || bitmap.height == 0 || bitmap.width > 0x7FFFFFFF || bitmap.height > 0x7FFFFFFF)
        return 0;
    if (bitmap.pixels.size() != size_t(bitmap.width) * bitmap.height * 4)
        return 0;
    if (!AllocImage8(image, int(bitmap.width), int(bitmap.height)))
        return 0;
    std::memcpy(image.data, bitmap.pixels.data(), bitmap.pixels.size());
    return 1;
}

int FlipImage8(ImageBuffer8& image, int flip)
{
    flip &= 7;
    if (flip == 0 || !image.data)
        return 1;
    const int iw = image.width, ih = image.height;
    const int ow = (flip & 4) ? ih : iw, oh = (flip & 4) ? iw : ih;
    ImageBuffer8 turned;
    if (!AllocImage8(turned, ow, oh))
        return 0;
    const auto* in = reinterpret_cast<const uint32_t*>(image.data);
    auto* out = reinterpret_cast<uint32_t*>(turned.data);
    // The source pixel of output (orow, ocol) is base + orow * rowStep + ocol * colStep: bit 2
    // swaps which output axis walks the source's rows, bits 1 and 0 run them backwards.
    const int64_t rowSign = (flip & 2) ? -1 : 1, colSign = (flip & 1) ? -1 : 1;
    const int64_t base = ((flip & 2) ? int64_t(ih - 1) * iw : 0) + ((flip & 1) ? iw - 1 : 0);
    const int64_t rowStep = (flip & 4) ? colSign : rowSign * iw;
    const int64_t colStep = (flip & 4) ? rowSign * iw : colSign;
    // In tiles, so that a quarter turn reads the source's rows a few cache lines at a time.
    constexpr int kTile = 64;
    for (int ty = 0; ty < oh; ty += kTile)
        for (int tx = 0; tx < ow; tx += kTile) {
            const int rowEnd = std::min(oh, ty + kTile), colEnd = std::min(ow, tx + kTile);
            for (int orow = ty; orow < rowEnd; ++orow) {
                const uint32_t* from = in + base + orow * rowStep + tx * colStep;
                uint32_t* to = out + size_t(orow) * ow + tx;
                for (int ocol = tx; ocol < colEnd; ++ocol, from += colStep)
                    *to++ = *from;
            }
        }
    FreeImageBuffer(image);
    image = turned;
    return 1;
}

int OrientImage8(ImageBuffer8& image, int orientation)
{
    // EXIF orientation as a flip code (the table LibRaw and dcraw use for the same tag).
    static const int kFlip[9] = { 0, 0, 1, 3, 2, 4, 6, 7, 5 };
    return FlipImage8(image, orientation >= 1 && orientation <= 8 ? kFlip[orientation] : 0);
}

int LoadJpegImage8(const uint8_t* data, size_t length, ImageBuffer8& image)
{
    return data ? DecodeJpegScaled(data, length, 1, image) : 0;
}

int LoadJpegPreview8(const char16_t* path, int fitWidth, int fitHeight, ImageBuffer8& image)
{
    JpegSource source;
    if (!path || !source.Open(path))
        return 0;
    // The stored picture is turned afterwards: a quarter turn swaps the sides to cover.
    const int orientation = source.Orientation();
    if (orientation >= 5 && orientation <= 8)
        std::swap(fitWidth, fitHeight);
    const int scale = JpegScaleFor(source.width, source.height, fitWidth, fitHeight);
    if (scale == 1)
        return 0;
    return DecodeJpegScaled(source.data, source.size, scale, image) && OrientImage8(image, orientation);
}

int LoadJpegImage8(const char16_t* path, ImageBuffer8& image)
{
    // A photo stands as it was taken: the EXIF orientation is applied on load.
    std::vector<uint8_t> bytes;
    return platform::ReadFileBytes(Native(path), bytes) && DecodeJpegScaled(bytes.data(), bytes.size(), 1, image)
        && OrientImage8(image, platform::ReadJpegOrientation(bytes.data(), bytes.size()));
}

namespace {

// By the extension alone: for what no opened source can tell.
int LoadImage8ByName(const char16_t* path, ImageBuffer8& image)
{
    switch (ImageTypeFromExtension(path)) {
    case kImageTypeJpeg:
        return LoadJpegImage8(path, image);
    case kImageTypeRaw: {
        platform::ScopedLock lock(RawDecoderLock);
        RawPreview preview;
        if (!ReadRawPreview(path, preview))
            return 0;
        const int ok = preview.kind == kRawPreviewJpeg ? LoadJpegImage8(preview.data, preview.length, image)
                                                       : RawBitmapPreviewToImage8(preview.data, preview.length, image);
        return ok && FlipImage8(image, preview.flip);
    }
    default:
        return CodecLoadImage8(image, path);
    }
}

} // namespace

int LoadImage8(const char16_t* path, ImageBuffer8& image)
{
    // A photo is read as what its bytes are (see SourceImageType).
    platform::PhotoSource source;
    if (OpenPhoto(path, source, platform::kWholeReadBytes))
        return LoadImage8(source, path, image);
    return LoadImage8ByName(path, image);
}

namespace {

// The embedded profile of a photo, read through exiv2; empty when it has none.
std::vector<uint8_t> SourceProfile(const platform::PhotoSource& file)
{
    platform::ImageMetadata meta;
    const platform::PropertyItem* icc = ReadShownMetadata(meta, file) ? meta.Find(platform::kPropertyIccProfile) : nullptr;
    return icc ? icc->value : std::vector<uint8_t>();
}

// Whether a file's samples go to its profile as they are: 16-bit numbers would lose their
// precision in the 8-bit picture, CMYK inks their meaning.
bool ProfileReadsSamples(SampleSpace samples, int bits, ProfileSpace profile)
{
    const bool same = (samples == SampleSpace::Rgb && profile == ProfileSpace::Rgb) ||
                      (samples == SampleSpace::Grey && profile == ProfileSpace::Grey) ||
                      (samples == SampleSpace::Cmyk && profile == ProfileSpace::Cmyk);
    return same && (bits == 16 || samples == SampleSpace::Cmyk);
}

ProfileInput SamplesInput(bool alpha)
{
    return alpha ? ProfileInput::Samples16Alpha : ProfileInput::Samples16;
}

// A file's samples through its profile into 8-bit sRGB rows for a row sink.
class SrgbFromSamples : public SampleSink {
public:
    SrgbFromSamples(const std::vector<uint8_t>& icc, RasterRowSink& target) : m_icc(icc), m_target(target) { }
    bool Begin(uint32_t width, uint32_t height, SampleSpace space, int bits, bool alpha) override
    {
        ProfileSpace profile;
        if (width > uint32_t(kMaxCodecSide) || height > uint32_t(kMaxCodecSide) ||
            !ReadProfileSpace(m_icc.data(), m_icc.size(), profile) || !ProfileReadsSamples(space, bits, profile))
            return false;
        m_transform = ProfileToSrgb::Create(m_icc.data(), m_icc.size(), SamplesInput(alpha));
        if (!m_transform || !m_target.Begin(width, height))
            return false;
        // Only the columns the target keeps go through the profile (a thumbnail keeps a few
        // hundred of a row's thousands).
        m_channels = size_t(SampleChannels(space)) + (alpha ? 1 : 0);
        m_wanted.resize(width);
        m_every = true;
        for (uint32_t x = 0; x < width; ++x)
            m_every = (m_wanted[x] = m_target.WantsColumn(x)) && m_every;
        return true;
    }
    bool WantsRow(uint32_t y) const override { return m_target.WantsRow(y); }
    bool Run(uint32_t y, uint32_t x, const uint16_t* samples, uint32_t count) override
    {
        if (x >= m_wanted.size() || count > m_wanted.size() - x)
            return false;
        if (m_every) {
            m_row.resize(size_t(count) * 4);
            m_transform->ConvertRow(samples, m_row.data(), count);
            m_target.Row(y, x, 1, m_row.data(), count);
            return true;
        }
        m_picked.clear();
        m_columns.clear();
        for (uint32_t i = 0; i < count; ++i)
            if (m_wanted[x + i]) {
                m_columns.push_back(x + i);
                m_picked.insert(m_picked.end(), samples + size_t(i) * m_channels, samples + size_t(i + 1) * m_channels);
            }
        m_row.resize(m_columns.size() * 4);
        m_transform->ConvertRow(m_picked.data(), m_row.data(), m_columns.size());
        for (size_t i = 0; i < m_columns.size(); ++i)
            m_target.Row(y, m_columns[i], 1, &m_row[i * 4], 1);
        return true;
    }

private:
    const std::vector<uint8_t>& m_icc;
    RasterRowSink& m_target;
    std::unique_ptr<ProfileToSrgb> m_transform;
    size_t m_channels = 0;
    std::vector<uint8_t> m_wanted;
    bool m_every = true;
    std::vector<uint32_t> m_columns;
    std::vector<uint16_t> m_picked;
    std::vector<uint8_t> m_row;
};

// Whether a file's first bytes are a PNG header of 16-bit samples.
bool SixteenBitPngHead(const uint8_t* head, size_t size)
{
    return size >= 26 && std::memcmp(head + 12, "IHDR", 4) == 0 && head[24] == 16;
}

// The samples of a TIFF, or of a 16-bit PNG, into sink: as DecodeTiffSamples answers; -1 for
// other files.
int DecodeStreamSamples(CRasterStream& stream, int type, SampleSink& sink)
{
    if (type != kImageTypeTiff && type != kImageTypePng)
        return -1;
    if (type != kImageTypeTiff)
        return DecodePngSamples(&stream, sink);
    const char* failure = nullptr;
    const int read = DecodeTiffSamples(&stream, sink, &failure);
    if (read == 0)
        NoteDecodeFailure(failure);
    return read;
}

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

// A TIFF or 16-bit PNG whose profile reads its samples, through the profile into sRGB rows for
// target; -1 when the file is none of those.
int ProfiledSampleRows(const platform::PhotoSource& file, const char16_t* path, RasterRowSink& target)
{
    const int type = SourceImageType(file, path);
    if (!file.IsOpen() || (type != kImageTypeTiff && (type != kImageTypePng || !SixteenBitPngHead(file.Data(), file.Size()))))
        return -1;
    const std::vector<uint8_t> icc = SourceProfile(file);
    if (icc.empty())
        return -1;
    SrgbFromSamples samples(icc, target);
    CRasterSourceStream stream(file);
    return DecodeStreamSamples(stream, type, samples);
}

} // namespace

int ShowEmbeddedProfile8(const platform::PhotoSource& file, const char16_t* path, ImageBuffer8& image)
{
    const int type = SourceImageType(file, path);
    if (!image.data || type == kImageTypeRaw || type == kImageTypeOther)
        return 1;
    platform::ImageMetadata meta;
    if (!ReadShownMetadata(meta, file))
        return 1;
    if (const platform::PropertyItem* icc = meta.Find(platform::kPropertyIccProfile))
        ProfiledImage8ToSrgb(icc->value.data(), icc->value.size(), image);
    return 1;
}

namespace {

bool IsJpegSource(const platform::PhotoSource& source, const char16_t*);

// A JPEG shown through its embedded profile. Where the profile reads the decoder's rows as they
// come (an RGB profile on a colour file, a grey one on a grey file), the rows decoded are turned
// into sRGB on the helpers while the rest decodes: a profiled photo shows about as soon as one
// without. Otherwise the whole picture is decoded first, as LoadImage8 decodes it.
int LoadJpegImage8Shown(const platform::PhotoSource& file, const char16_t* path, ImageBuffer8& image)
{
    platform::ImageMetadata meta;
    const platform::PropertyItem* icc = ReadShownMetadata(meta, file) ? meta.Find(platform::kPropertyIccProfile) : nullptr;
    std::unique_ptr<ProfileToSrgb> transform;
    JpegSampling sampling;
    if (icc && !IsSrgbProfile(icc->value.data(), icc->value.size()) &&
        ReadJpegSampling(file.Data(), file.Size(), sampling) && (sampling.components == 1 || sampling.components == 3))
        transform = ProfileToSrgb::Create(icc->value.data(), icc->value.size(), ProfileInput::Picture8);
    const bool asTheyCome = transform && (sampling.components == 3 ? transform->Space() == ProfileSpace::Rgb
                                                                    : transform->Space() != ProfileSpace::Cmyk);
    if (!asTheyCome) {
        if (!LoadImage8(file, path, image))
            return 0;
        if (icc)
            ProfiledImage8ToSrgb(icc->value.data(), icc->value.size(), image);
        return 1;
    }
    const JpegBandBegin begin = [](int, int, bool& banded) { return banded = true; };
    const JpegBandRows convert = [&](const ImageBuffer8& picture, int first, int end) {
        const size_t w = size_t(picture.width);
        return RunRowRanges(end - first, int64_t(w) * 8, [&](int y0, int y1) {
            uint8_t* rows = picture.data + size_t(first + y0) * w * 4;
            transform->ConvertRow(rows, rows, w * size_t(y1 - y0));
            return true;
        });
    };
    ImageBuffer8 picture{};
    bool banded = false;
    if (!DecodeJpegInBands(file.Data(), file.Size(), picture, begin, convert, banded)) {
        FreeImageBuffer(picture);
        return 0;
    }
    FreeImageBuffer(image);
    image = picture;
    return OrientImage8(image, file.Orientation());
}

} // namespace

int LoadImage8Shown(const platform::PhotoSource& file, const char16_t* path, ImageBuffer8& image)
{
    WholeRows whole(image);
    if (const int samples = ProfiledSampleRows(file, path, whole); samples >= 0)
        return samples && whole.Finish();
    if (IsJpegSource(file, path))
        return LoadJpegImage8Shown(file, path, image);
    return LoadImage8(file, path, image) && ShowEmbeddedProfile8(file, path, image);
}

int LoadImage8Shown(const char16_t* path, ImageBuffer8& image)
{
    platform::PhotoSource file;
    if (!OpenPhoto(path, file, platform::kWholeReadBytes)) {
        // As the decode by name said: nothing of a file that cannot be opened.
        NoteDecodeFailure("");
        return 0;
    }
    return LoadImage8Shown(file, path, image);
}

namespace {

// The document's picture of a file whose profile reads its samples: they are put at the start
// of the picture's rows as they come, then turned in place into working values, rows shared
// among the helper threads.
// Without a profile, 16-bit grey or RGB samples go in by the EXIF rule's mode into a picture that
// may be allocated at their size already (its pages being mapped): one of another size is refused.
class WorkingFromSamples : public SampleSink {
public:
    WorkingFromSamples(const std::vector<uint8_t>& icc, ImageBuffer16& picture) : m_icc(icc), m_picture(picture) { }
    WorkingFromSamples(int mode, ImageBuffer16& picture) : m_icc(kNoProfile), m_picture(picture), m_mode(mode) { }
    bool Begin(uint32_t width, uint32_t height, SampleSpace space, int bits, bool alpha) override
    {
        if (width > uint32_t(kMaxCodecSide) || height > uint32_t(kMaxCodecSide))
            return false;
        m_channels = size_t(SampleChannels(space)) + (alpha ? 1 : 0);
        if (m_mode != 0) {
            if (bits != 16 || space == SampleSpace::Cmyk ||
                (m_picture.data && (uint32_t(m_picture.width) != width || uint32_t(m_picture.height) != height)))
                return false;
            m_grey = space == SampleSpace::Grey;
            m_alpha = alpha;
            m_begun = true;
            return AllocImage16(m_picture, int(width), int(height));
        }
        ProfileSpace profile;
        if (!ReadProfileSpace(m_icc.data(), m_icc.size(), profile) || !ProfileReadsSamples(space, bits, profile))
            return false;
        m_transform = ProfileToWorking::Create(m_icc.data(), m_icc.size(), SamplesInput(alpha));
        return m_transform && AllocImage16(m_picture, int(width), int(height));
    }
    // Whether the file's samples were taken: without a profile, that it is a 16-bit file.
    bool Begun() const { return m_begun; }
    bool Run(uint32_t y, uint32_t x, const uint16_t* samples, uint32_t count) override
    {
        const size_t w = size_t(m_picture.width);
        if (y >= uint32_t(m_picture.height) || x >= w || count > w - x)
            return false;
        std::memcpy(m_picture.data + y * w * 4 + x * m_channels, samples, size_t(count) * m_channels * sizeof(uint16_t));
        return true;
    }
    int Finish()
    {
        const size_t w = size_t(m_picture.width);
        return RunRowRanges(m_picture.height, int64_t(w) * 16, [&](int y0, int y1) {
            std::unique_ptr<uint16_t[]> row(AllocNoThrow<uint16_t>(int64_t(w * m_channels)));
            if (!row)
                return false;
            for (int y = y0; y < y1; ++y) {
                uint16_t* line = m_picture.data + size_t(y) * w * 4;
                std::memcpy(row.get(), line, w * m_channels * sizeof(uint16_t));
                if (m_transform)
                    m_transform->ConvertRow(row.get(), line, w);
                else
                    ConvertSamples16To16(row.get(), line, w, m_grey, m_alpha, m_mode);
            }
            return true;
        }) ? 1 : 0;
    }

private:
    const std::vector<uint8_t>& m_icc;
    ImageBuffer16& m_picture;
    inline static const std::vector<uint8_t> kNoProfile;
    std::unique_ptr<ProfileToWorking> m_transform;
    size_t m_channels = 0;
    int m_mode = 0;
    bool m_grey = false, m_alpha = false;
    bool m_begun = false;
};

// A CMYK JPEG's inks, turned upright, through its profile into the working picture.
int CmykJpegToWorking(const platform::PhotoSource& source, const std::vector<uint8_t>& icc, ImageBuffer16& picture)
{
    const std::unique_ptr<ProfileToWorking> profile =
        ProfileToWorking::Create(icc.data(), icc.size(), ProfileInput::Samples8);
    if (!profile || profile->Space() != ProfileSpace::Cmyk)
        return -1;
    const std::vector<uint8_t>& bytes = source.Bytes();
    bool cmyk = false;
    ImageBuffer8 inks;
    int ok = DecodeJpegRows(bytes.data(), bytes.size(), 1, JpegCmykRows::Inks, inks, &cmyk);
    if (ok && !cmyk) {
        FreeImageBuffer(inks);
        return -1;
    }
    ok = ok && OrientImage8(inks, source.Orientation()) &&
         AllocImage16(picture, inks.width, inks.height);
    const size_t w = size_t(inks.width);
    ok = ok && RunRowRanges(inks.height, int64_t(w) * 16, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            profile->ConvertRow(inks.data + size_t(y) * w * 4, picture.data + size_t(y) * w * 4, w);
        return true;
    });
    FreeImageBuffer(inks);
    return ok ? 1 : 0;
}

} // namespace

namespace {

// A TIFF's or 16-bit PNG's samples through the profile into the working picture.
int WorkingPictureFromSamples(CRasterStream& stream, int type, const std::vector<uint8_t>& icc, ImageBuffer16& picture)
{
    WorkingFromSamples samples(icc, picture);
    const int read = DecodeStreamSamples(stream, type, samples);
    const int ok = read == 1 ? samples.Finish() : read;
    if (ok != 1)
        FreeImageBuffer(picture);
    return ok;
}

} // namespace

int LoadProfiledPicture16(const char16_t* path, const uint8_t* iccData, size_t iccSize, ImageBuffer16& picture)
{
    const int type = ImageTypeFromExtension(path);
    ProfileSpace space;
    if ((type != kImageTypeTiff && type != kImageTypeJpeg && type != kImageTypePng) ||
        !ReadProfileSpace(iccData, iccSize, space))
        return -1;
    const std::vector<uint8_t> icc(iccData, iccData + iccSize);
    if (type == kImageTypeJpeg) {
        if (space != ProfileSpace::Cmyk)
            return -1;
        platform::PhotoSource source;
        return source.Open(Native(path)) && source.Format() == platform::PhotoFormat::Jpeg ? CmykJpegToWorking(source, icc, picture) : 0;
    }
    CRasterFileStream stream;
    if (!stream.Open(Native(path).c_str(), "rb"))
        return -1;
    return WorkingPictureFromSamples(stream, type, icc, picture);
}

int ReadImageFileSize(const char16_t* path, int& width, int& height)
{
    width = height = 0;
    const int type = ImageTypeFromExtension(path);
    if (type == kImageTypeRaw) {
        platform::ScopedLock lock(RawDecoderLock);
        return ReadRawSize(Native(path).c_str(), width, height);
    }
    const int format = type == kImageTypeJpeg ? int(RasterFormatJPG) : CodecFormatFromExtension(path);
    int32_t w = 0, h = 0;
    if (format < 0 || !CRaster::ReadSize(Native(path).c_str(), format, w, h))
        return 0;
    width = w;
    height = h;
    return 1;
}

// ---- from a photo source --------------------------------------------------------------------

namespace {

// The size a codec-library file's header states, read from a photo source.
bool ReadSourceSize(const platform::PhotoSource& file, int format, int32_t& width, int32_t& height)
{
    CRasterSourceStream stream(file);
    return file.IsOpen() && CRaster::ReadSize(&stream, format, width, height);
}

bool IsJpegSource(const platform::PhotoSource& source, const char16_t*)
{
    return source.Whole() && source.Format() == platform::PhotoFormat::Jpeg;
}

// The codec-library format a source's other files are read with: that of its kind (what its
// first bytes say, else its extension), -1 for a source that was not opened, a JPEG (read from
// the source's bytes), a camera raw file (LibRaw's) or a file the library does not read.
int SourceCodecFormat(const platform::PhotoSource& source, const char16_t* path)
{
    if (!source.IsOpen())
        return -1;
    switch (SourceImageType(source, path)) {
    case kImageTypeBmp: return RasterFormatBMP;
    case kImageTypeGif: return RasterFormatGIF;
    case kImageTypePng: return RasterFormatPNG;
    case kImageTypeTiff: return RasterFormatTIF;
    case kImageTypeTga: return RasterFormatTGA;
    case kImageTypePcx: return RasterFormatPCX;
    case kImageTypeJpeg:
    case kImageTypeRaw: return -1;
    // The library's other kinds (ICO, WBMP, WMF) by their extension.
    default: return CodecFormatFromExtension(path);
    }
}

} // namespace

int SourceImageType(const platform::PhotoSource& source, const char16_t* path)
{
    // A photo is what its bytes are, whatever its name says (a PNG saved as .jpg is a common
    // download). A camera raw file goes by its extension: most of them are TIFFs by their
    // first bytes, but only LibRaw reads their pictures. So do kinds whose first bytes say
    // nothing sure (TGA, PCX) and what no signature names.
    const int named = ImageTypeFromExtension(path);
    if (named == kImageTypeRaw || !source.IsOpen())
        return named;
    switch (source.Format()) {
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

} // namespace

namespace {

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

void ExplainDecodeFailure(const platform::PhotoSource& source, const char16_t* path)
{
    if (*LastDecodeFailure() || !source.IsOpen())
        return;
    if (SourceImageType(source, path) == kImageTypeJpeg) {
        NoteDecodeFailure(JpegBgraLastFailure());
        return;
    }
    const int format = SourceCodecFormat(source, path);
    if (format < 0)
        return;
    CRaster raster;
    CRasterSourceStream stream(source);
    if (!raster.Decode(&stream, format))
        NoteDecodeFailure(raster.lastError);
}

int LoadPngBands(const platform::PhotoSource& source, const char16_t* path, int width, int height, const PngBand& band)
{
    if (SourceCodecFormat(source, path) != RasterFormatPNG || width <= 0 || height <= 0 || width > kMaxCodecSide ||
        height > kMaxCodecSide)
        return -1;
    CRasterSourceStream stream(source);
    // The interlace method: the header chunk's last byte, right after the signature.
    uint8_t head[29];
    if (!stream.Seek(0, SEEK_SET) || stream.Read(head, 1, sizeof head) != sizeof head ||
        std::memcmp(head + 12, "IHDR", 4) != 0 || head[28] != 0 || !stream.Seek(0, SEEK_SET))
        return -1;
    BandRows rows(width, height, band);
    const bool decoded = DecodePngRows(&stream, rows);
    const int result = rows.Result();
    return result == 0 ? 0 : decoded ? result : -1;
}

int LoadImage8(const platform::PhotoSource& source, const char16_t* path, ImageBuffer8& image)
{
    if (IsJpegSource(source, path))
        return DecodeJpegScaled(source.Data(), source.Size(), 1, image) && OrientImage8(image, source.Orientation());
    if (source.IsOpen() && ImageTypeFromExtension(path) == kImageTypeRaw) {
        platform::ScopedLock lock(RawDecoderLock);
        RawPreview preview;
        if (!ReadRawPreview(source, preview))
            return 0;
        const int ok = preview.kind == kRawPreviewJpeg ? LoadJpegImage8(preview.data, preview.length, image)
                                                       : RawBitmapPreviewToImage8(preview.data, preview.length, image);
        return ok && FlipImage8(image, preview.flip);
    }
    const int format = SourceCodecFormat(source, path);
    if (format < 0)
        return LoadImage8ByName(path, image);
    CRasterSourceStream stream(source);
    if (format == RasterFormatPNG)
        if (const int rows = PngRowsImage8(stream, image); rows >= 0)
            return rows;
    return CodecLoadImage8(image, stream, format);
}

int LoadProfiledPicture16(const platform::PhotoSource& source, const char16_t* path, const uint8_t* iccData, size_t iccSize,
                          ImageBuffer16& picture)
{
    ProfileSpace space;
    if (IsJpegSource(source, path)) {
        if (!ReadProfileSpace(iccData, iccSize, space) || space != ProfileSpace::Cmyk)
            return -1;
        return CmykJpegToWorking(source, std::vector<uint8_t>(iccData, iccData + iccSize), picture);
    }
    const int type = SourceImageType(source, path);
    if (SourceCodecFormat(source, path) < 0 || (type != kImageTypeTiff && type != kImageTypePng))
        return LoadProfiledPicture16(path, iccData, iccSize, picture);
    if (!ReadProfileSpace(iccData, iccSize, space))
        return -1;
    CRasterSourceStream stream(source);
    return WorkingPictureFromSamples(stream, type, std::vector<uint8_t>(iccData, iccData + iccSize), picture);
}

bool HoldsWideSamples(const platform::PhotoSource& source, const char16_t* path)
{
    const int type = SourceImageType(source, path);
    if (SourceCodecFormat(source, path) < 0)
        return false;
    return type == kImageTypeTiff || (type == kImageTypePng && SixteenBitPngHead(source.Data(), source.Size()));
}

int LoadWidePicture16(const platform::PhotoSource& source, const char16_t* path, int mode, ImageBuffer16& picture)
{
    if (!HoldsWideSamples(source, path) || (mode != kConvertSrgb && mode != kConvertAdobe))
        return -1;
    WorkingFromSamples samples(mode, picture);
    CRasterSourceStream stream(source);
    const int read = DecodeStreamSamples(stream, SourceImageType(source, path), samples);
    // A file damaged before its samples were known to be 16-bit ones is left to the whole
    // decode, which says what it says of any such file.
    if (read == 0 && !samples.Begun())
        return -1;
    return read == 1 ? samples.Finish() : read;
}

int ReadImageFileSize(const platform::PhotoSource& source, const char16_t* path, int& width, int& height)
{
    width = height = 0;
    if (source.IsOpen() && ImageTypeFromExtension(path) == kImageTypeRaw) {
        platform::ScopedLock lock(RawDecoderLock);
        return ReadRawSize(source, width, height);
    }
    if (!IsJpegSource(source, path)) {
        const int format = SourceCodecFormat(source, path);
        if (format < 0)
            return ReadImageFileSize(path, width, height);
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

int LoadJpegPreview8(const platform::PhotoSource& source, const char16_t* path, int fitWidth, int fitHeight,
                     ImageBuffer8& image)
{
    uint32_t width = 0, height = 0;
    if (!IsJpegSource(source, path) || !source.JpegSize(width, height))
        return 0;
    // The stored picture is turned afterwards: a quarter turn swaps the sides to cover.
    const int orientation = source.Orientation();
    if (orientation >= 5 && orientation <= 8)
        std::swap(fitWidth, fitHeight);
    const int scale = JpegScaleFor(width, height, fitWidth, fitHeight);
    if (scale == 1)
        return 0;
    return DecodeJpegScaled(source.Data(), source.Size(), scale, image) && OrientImage8(image, orientation);
}

// ---- thumbnails -----------------------------------------------------------------------------

void FitSize(int width, int height, int size, int& newWidth, int& newHeight)
{
    if (width > height) {
        newWidth = size;
        newHeight = int(int64_t(size) * height / width);
    } else {
        newHeight = size;
        newWidth = height > 0 ? int(int64_t(size) * width / height) : 0;
    }
}

int FitImage8(const ImageBuffer8& source, ImageBuffer8& destination, int size)
{
    if (!source.data || source.width <= 0 || source.height <= 0 || size <= 0)
        return 0;
    int w, h;
    FitSize(source.width, source.height, size, w, h);
    return ResizeImage8(source, destination, w, h, 2);
}

int TrimThumbnailBorders(ImageBuffer8& image)
{
    const int w = image.width, h = image.height;
    if (!image.data || w <= 0 || h <= 0)
        return 0;
    auto px = [&](int x, int y) { return image.data + (size_t(y) * w + x) * 4; };
    auto blackRow = [&](int y) { return px(w / 4, y)[1] == 0 && px(3 * w / 4, y)[2] == 0; };
    auto blackColumn = [&](int x) { return px(x, h / 4)[1] == 0 && px(x, 3 * h / 4)[2] == 0; };
    int top = 0, bottom = h - 1, left = 0, right = w - 1;
    while (top < h / 4 && blackRow(top))
        ++top;
    while (bottom > h - h / 4 && blackRow(bottom))
        --bottom;
    while (left < w / 4 && blackColumn(left))
        ++left;
    while (right > w - w / 4 && blackColumn(right))
        --right;
    if (top == 0 && bottom == h - 1 && left == 0 && right == w - 1)
        return 1;
    ImageBuffer8 cut;
    const int cw = right - left + 1, ch = bottom - top + 1;
    if (!AllocImage8(cut, cw, ch))
        return 0;
    for (int y = 0; y < ch; ++y)
        std::memcpy(cut.data + size_t(y) * cw * 4, px(left, top + y), size_t(cw) * 4);
    FreeImageBuffer(image);
    image = cut;
    return 1;
}

namespace {

// The embedded EXIF thumbnail taken at the working size, its black bars trimmed, fitted to size
// and turned upright.
int EmbeddedThumbnail(JpegSource& source, int size, ImageBuffer8& image)
{
    int fw, fh;
    FitSize(int(source.width), int(source.height), kEmbeddedWorkingSize, fw, fh);
    ImageBuffer8 copy;
    const int ok = source.Thumbnail() && JpegThumbnailImage(source, fw, fh, true, image) && TrimThumbnailBorders(image) &&
                   CopyImage8(copy, image) && FitImage8(copy, image, size) && OrientImage8(image, source.Orientation());
    FreeImageBuffer(copy);
    return ok;
}

} // namespace

int LoadJpegThumbnailFast(const char16_t* path, int size, ImageBuffer8& image)
{
    platform::PhotoSource file;
    return size > 0 && OpenPhoto(path, file, kThumbnailWholeBytes) ? LoadJpegThumbnailFast(file, path, size, image) : 0;
}

int LoadJpegThumbnailFast(const platform::PhotoSource& file, const char16_t*, int size, ImageBuffer8& image)
{
    JpegSource source;
    if (size <= 0 || !source.Open(file))
        return 0;
    // A picture whose own decode would take more than a thumbnail may: its embedded thumbnail
    // stands for it, when it has one.
    if (!source.DecodeFits())
        return EmbeddedThumbnail(source, size, image);
    ImageBuffer8 decoded;
    int ok;
    if (source.width < uint32_t(8 * size) && source.height < uint32_t(8 * size)) {
        ok = DecodeJpegScaled(source.data, source.size, 1, decoded);
    } else {
        // One value per 8 x 8 block: the DC coefficients, as the DCT hands them out at 1/8.
        ok = DecodeJpegScaled(source.data, source.size, 8, decoded);
    }
    ok = ok && FitImage8(decoded, image, size) && OrientImage8(image, source.Orientation());
    FreeImageBuffer(decoded);
    return ok;
}

namespace {

// The thumbnail resize takes 2 x 2 point samples per output pixel (ResizeImage8 with 2
// samples): only those pixels are kept as the rows go by, in a picture of twice the
// thumbnail's size, which the same resize then averages. The result is the whole decode's,
// byte for byte, without ever holding the whole picture.
class SampledRows : public RasterRowSink {
public:
    explicit SampledRows(int size) : m_size(size) { }
    bool Begin(uint32_t width, uint32_t height) override
    {
        if (width > uint32_t(kMaxCodecSide) || height > uint32_t(kMaxCodecSide))
            return false;
        m_width = int(width), m_height = int(height);
        int w, h;
        FitSize(m_width, m_height, m_size, w, h);
        w = std::max(w, 1), h = std::max(h, 1);
        m_outWidth = w, m_outHeight = h;
        // The resize's own position tables: sample i at from + i * (to - from) / count.
        m_xs.resize(size_t(2 * w));
        m_ys.resize(size_t(2 * h));
        for (size_t i = 0; i < m_xs.size(); ++i)
            m_xs[i] = int32_t(int64_t(i) * m_width / int64_t(m_xs.size()));
        for (size_t i = 0; i < m_ys.size(); ++i)
            m_ys[i] = int32_t(int64_t(i) * m_height / int64_t(m_ys.size()));
        FirstSamples(m_ys, m_height, m_firstRow);
        FirstSamples(m_xs, m_width, m_firstColumn);
        return AllocImage8(m_samples, 2 * w, 2 * h) != 0;
    }
    bool WantsRow(uint32_t y) const override { return y < uint32_t(m_height) && m_firstRow[y] != m_firstRow[y + 1]; }
    bool WantsColumn(uint32_t x) const override
    {
        return x < uint32_t(m_width) && m_firstColumn[x] != m_firstColumn[x + 1];
    }
    void Row(uint32_t y, uint32_t x0, uint32_t dx, const uint8_t* bgra, uint32_t count) override
    {
        if (!WantsRow(y) || dx == 0 || x0 >= uint32_t(m_width))
            return;
        // The sample columns that lie on the run's pixels.
        const uint64_t end = std::min<uint64_t>(uint64_t(x0) + uint64_t(count) * dx, uint64_t(m_width));
        for (int j = m_firstColumn[x0]; j < m_firstColumn[end]; ++j) {
            const uint32_t x = uint32_t(m_xs[size_t(j)]);
            if ((x - x0) % dx != 0)
                continue;
            const uint8_t* p = bgra + size_t((x - x0) / dx) * 4;
            for (int i = m_firstRow[y]; i < m_firstRow[size_t(y) + 1]; ++i)
                std::memcpy(Sample(i, j), p, 4);
        }
    }
    void Column(uint32_t x, uint32_t y0, const uint8_t* bgra, uint32_t count) override
    {
        if (!WantsColumn(x) || y0 >= uint32_t(m_height))
            return;
        const uint32_t end = uint32_t(std::min<uint64_t>(uint64_t(y0) + count, uint64_t(m_height)));
        for (int i = m_firstRow[y0]; i < m_firstRow[end]; ++i) {
            const uint8_t* p = bgra + size_t(uint32_t(m_ys[size_t(i)]) - y0) * 4;
            for (int j = m_firstColumn[x]; j < m_firstColumn[size_t(x) + 1]; ++j)
                std::memcpy(Sample(i, j), p, 4);
        }
    }
    int Finish(ImageBuffer8& image)
    {
        return m_samples.data && ResizeImage8(m_samples, image, m_outWidth, m_outHeight, 2);
    }
    ~SampledRows() override { FreeImageBuffer(m_samples); }
    int m_width = 0, m_height = 0;

private:
    // first[v] is the first sample at or after position v (positions ascend).
    static void FirstSamples(const std::vector<int32_t>& at, int length, std::vector<int>& first)
    {
        first.assign(size_t(length) + 1, 0);
        for (int v = 0, i = 0; v <= length; ++v) {
            while (i < int(at.size()) && at[size_t(i)] < v)
                ++i;
            first[size_t(v)] = i;
        }
    }
    uint8_t* Sample(int i, int j) { return m_samples.data + (size_t(i) * m_xs.size() + size_t(j)) * 4; }

    int m_size, m_outWidth = 0, m_outHeight = 0;
    std::vector<int32_t> m_xs, m_ys;
    std::vector<int> m_firstRow, m_firstColumn;
    ImageBuffer8 m_samples {};
};

// A PNG or TIFF at least the thumbnail's size, reduced as its rows are decoded: 1 done, 0
// refused or damaged, -1 when the file is none of those, smaller than the thumbnail, or a TIFF
// whose layout the row reader cannot read within its means but a whole decode can.
int ThumbnailByRows(const platform::PhotoSource& file, const char16_t* path, int size, ImageBuffer8& image)
{
    const int type = SourceImageType(file, path);
    const int format = type == kImageTypePng ? int(RasterFormatPNG) : type == kImageTypeTiff ? int(RasterFormatTIF) : -1;
    int32_t w = 0, h = 0;
    if (format < 0 || !ReadSourceSize(file, format, w, h) || w <= 0 || h <= 0 || w > kMaxCodecSide ||
        h > kMaxCodecSide || (w < size && h < size))
        return -1;
    CRasterSourceStream stream(file);
    SampledRows rows(size);
    if (format == RasterFormatPNG)
        return DecodePngRows(&stream, rows) && rows.Finish(image) ? 1 : 0;
    if (DecodeTiffRows(&stream, rows) && rows.Finish(image))
        return 1;
    return WholeDecodeFits(uint64_t(w), uint64_t(h), WholeDecodeBytesPerPixel(format)) ? -1 : 0;
}

// A decoded codec picture fitted to size by the thumbnail resize's own samples, taken from its
// rows: the bytes of ImageFromRaster8 and FitImage8, without the 32-bit copy of the whole.
int FitRaster8(const CRaster& raster, int size, ImageBuffer8& image)
{
    const int w = raster.Width(), h = raster.Height();
    if (w < size && h < size)
        return ImageFromRaster8(image, raster);
    SampledRows rows(size);
    if (!raster.IsValid() || (raster.PaletteCount() == 0 && raster.BitsPerPixel() != 24) || !rows.Begin(uint32_t(w), uint32_t(h)))
        return 0;
    std::vector<uint8_t> line(size_t(w) * 4);
    for (int ty = 0; ty < h; ++ty)
        if (rows.WantsRow(uint32_t(ty))) {
            RasterRowBgra(raster, h - 1 - ty, line.data());
            rows.Row(uint32_t(ty), 0, 1, line.data(), uint32_t(w));
        }
    return rows.Finish(image);
}

// Refused: the caller must not try the whole decode either.
constexpr int kThumbnailRefused = -2;

} // namespace

// The embedded-thumbnail decision for an opened picture; -1 when the caller must decode the
// JPEG itself, kThumbnailRefused when nothing more is to be tried.
static int ReadEmbeddedThumbnail(const platform::PhotoSource& file, const char16_t* path, int type, int size,
                                 ImageBuffer8& image)
{
    if (type == kImageTypeJpeg) {
        JpegSource source;
        if (!source.Open(file) || source.width == 0 || source.height == 0)
            return 0;
        if (uint64_t(source.width) * source.height > kThumbnailPixelThreshold && size > kEmbeddedWorkingSize) {
            if (!source.Thumbnail())
                return -1;
            return EmbeddedThumbnail(source, size, image) ? 2 : 0;
        }
        if (source.width >= uint32_t(size) || source.height >= uint32_t(size)) {
            int fw, fh;
            FitSize(int(source.width), int(source.height), size, fw, fh);
            if (!JpegThumbnailImage(source, fw, fh, false, image))
                return 0;
        } else if (!DecodeJpegScaled(source.data, source.size, 1, image)) {
            return 0;
        }
        // The embedded thumbnail is stored the way the picture is: both stand up here.
        return OrientImage8(image, source.Orientation()) ? 1 : 0;
    }
    // Other formats: PNG and TIFF by rows; the rest decoded whole by the codec library when that
    // stays within a thumbnail's means, and reduced. A failure here is final: the whole load
    // would be the same decode again.
    if (const int byRows = ThumbnailByRows(file, path, size, image); byRows >= 0)
        return byRows == 1 ? 1 : kThumbnailRefused;
    // By content where it tells another kind than the name (a PNG named .jpg).
    const int format = SourceImageType(file, path) == ImageTypeFromExtension(path) ? CodecFormatFromExtension(path) : SourceCodecFormat(file, path);
    int32_t w = 0, h = 0;
    if (format < 0 || (ReadSourceSize(file, format, w, h) &&
                       !WholeDecodeFits(uint64_t(std::max(w, 0)), uint64_t(std::max(h, 0)), WholeDecodeBytesPerPixel(format))))
        return kThumbnailRefused;
    CRaster raster;
    ImageBuffer8 refused;
    CRasterSourceStream stream(file);
    return CodecLoadRaster(raster, stream, format, refused) && FitRaster8(raster, size, image) ? 1 : kThumbnailRefused;
}

int LoadThumbnailPlatform(const platform::PhotoSource& file, const char16_t* path, int size, ImageBuffer8& image)
{
    if (size <= 0 || !file.IsOpen())
        return 0;
    int result = ReadEmbeddedThumbnail(file, path, SourceImageType(file, path), size, image);
    if (result == -1)
        return LoadJpegThumbnailFast(file, path, size, image);
    if (result == kThumbnailRefused)
        return 0;
    if (result == 0) {
        int w = 0, h = 0;
        if (ReadImageFileSize(file, path, w, h) && !WholeDecodeFits(uint64_t(w), uint64_t(h), 8))
            return 0;
        ImageBuffer8 whole;
        int ok = LoadImage8(file, path, whole) && FitImage8(whole, image, size);
        FreeImageBuffer(whole);
        return ok;
    }
    return result;
}

// Scales raster to fit within size x size and hands it over as an 8-bit image.
static int RasterThumbnail(CRaster& raster, int size, ImageBuffer8& image)
{
    int w, h;
    FitSize(raster.Width(), raster.Height(), size, w, h);
    if (!raster.Rescale(std::max(w, 1), std::max(h, 1), 0))
        return 0;
    return ImageFromRaster8(image, raster);
}

static int LoadThumbnailNumbers(const platform::PhotoSource& file, const char16_t* path, int size, ImageBuffer8& image,
                                bool fast);

// A TIFF or 16-bit PNG whose profile reads its samples, reduced as its rows go through the
// profile; -1 when the file is none of those.
static int ProfiledSampleThumbnail(const platform::PhotoSource& file, const char16_t* path, int size, ImageBuffer8& image)
{
    const int type = SourceImageType(file, path);
    const int format = type == kImageTypeTiff ? int(RasterFormatTIF) : type == kImageTypePng ? int(RasterFormatPNG) : -1;
    int32_t w = 0, h = 0;
    if (size <= 0 || format < 0 || !ReadSourceSize(file, format, w, h) || w <= 0 || h <= 0)
        return -1;
    if (w < size && h < size) {
        WholeRows whole(image);
        const int samples = ProfiledSampleRows(file, path, whole);
        return samples < 0 ? -1 : samples && whole.Finish();
    }
    SampledRows rows(size);
    const int samples = ProfiledSampleRows(file, path, rows);
    return samples < 0 ? -1 : samples && rows.Finish(image);
}

bool OpenThumbnailSource(const char16_t* path, platform::PhotoSource& source)
{
    return OpenPhoto(path, source, kThumbnailWholeBytes);
}

int LoadThumbnail(const char16_t* path, int size, ImageBuffer8& image, bool fast)
{
    platform::PhotoSource file;
    return OpenThumbnailSource(path, file) ? LoadThumbnail(file, path, size, image, fast) : 0;
}

int LoadThumbnail(const platform::PhotoSource& file, const char16_t* path, int size, ImageBuffer8& image, bool fast)
{
    if (!file.IsOpen())
        return 0;
    if (const int samples = ProfiledSampleThumbnail(file, path, size, image); samples >= 0)
        return samples;
    const int result = LoadThumbnailNumbers(file, path, size, image, fast);
    return result && ShowEmbeddedProfile8(file, path, image) ? result : 0;
}

static int LoadThumbnailNumbers(const platform::PhotoSource& file, const char16_t* path, int size, ImageBuffer8& image,
                                bool fast)
{
    if (size <= 0)
        return 0;
    switch (SourceImageType(file, path)) {
    case kImageTypeTga: {
        int32_t w = 0, h = 0;
        if (ReadSourceSize(file, RasterFormatTGA, w, h) &&
            !WholeDecodeFits(uint64_t(std::max(w, 0)), uint64_t(std::max(h, 0)), WholeDecodeBytesPerPixel(RasterFormatTGA)))
            return 0;
        CRaster raster;
        CRasterSourceStream stream(file);
        if (!raster.Decode(&stream, RasterFormatTGA) || raster.Width() <= 0 || raster.Height() <= 0)
            return 0;
        return RasterThumbnail(raster, size, image);
    }
    case kImageTypeRaw: {
        platform::ScopedLock lock(RawDecoderLock);
        RawPreview preview;
        if (!ReadRawPreview(file, preview))
            return 0;
        if (preview.kind == kRawPreviewJpeg)
            return RawJpegPreviewThumbnail(preview.data, preview.length, size, image) && FlipImage8(image, preview.flip);
        CRaster raster;
        if (!RawBitmapPreviewToRaster(preview.data, preview.length, raster))
            return 0;
        return RasterThumbnail(raster, size, image) && FlipImage8(image, preview.flip);
    }
    case kImageTypeJpeg:
        if (fast)
            return LoadJpegThumbnailFast(file, path, size, image);
        return LoadThumbnailPlatform(file, path, size, image);
    default:
        return LoadThumbnailPlatform(file, path, size, image);
    }
}

// ---- RAW previews ---------------------------------------------------------------------------

int RawJpegPreviewThumbnail(const uint8_t* data, uint32_t length, int size, ImageBuffer8& image)
{
    uint32_t w = 0, h = 0;
    if (!data || size <= 0 || !platform::ReadJpegSize(data, length, w, h) || w == 0 || h == 0)
        return 0;
    int fw, fh;
    FitSize(int(w), int(h), size, fw, fh);
    ImageBuffer8 decoded;
    int ok = DecodeJpegScaled(data, length, JpegScaleFor(w, h, fw, fh), decoded)
        && ResizeImage8(decoded, image, fw, fh, 2);
    FreeImageBuffer(decoded);
    return ok;
}

namespace {

// The bitmap preview's size, when the length matches it exactly (checked in 64 bits).
bool BitmapPreviewSize(const uint8_t* data, uint32_t length, int& width, int& height)
{
    if (!data || length < 4)
        return false;
    width = data[0] | data[1] << 8;
    height = data[2] | data[3] << 8;
    return width > 0 && height > 0 && uint64_t(length) == 4 + 3 * uint64_t(width) * uint64_t(height);
}

} // namespace

int RawBitmapPreviewToImage8(const uint8_t* data, uint32_t length, ImageBuffer8& image)
{
    int w, h;
    if (!BitmapPreviewSize(data, length, w, h) || !AllocImage8(image, w, h))
        return 0;
    const uint8_t* in = data + 4;
    uint8_t* out = image.data;
    for (size_t i = 0; i < size_t(w) * h; ++i, in += 3, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = 255;
    }
    return 1;
}

int RawBitmapPreviewToRaster(const uint8_t* data, uint32_t length, CRaster& raster)
{
    int w, h;
    if (!BitmapPreviewSize(data, length, w, h) || !raster.Create(w, h, 24, raster.formatCode))
        return 0;
    const uint8_t* in = data + 4;
    for (int ty = 0; ty < h; ++ty) {
        uint8_t* row = raster.Row(h - 1 - ty);
        for (int x = 0; x < w; ++x, in += 3) {
            row[x * 3] = in[2];
            row[x * 3 + 1] = in[1];
            row[x * 3 + 2] = in[0];
        }
    }
    return 1;
}
