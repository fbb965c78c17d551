// Thumbnails made as fast as the file allows: the embedded EXIF thumbnail, a DCT-scaled JPEG
// decode, rows sampled as they decode, camera raw previews.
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

namespace {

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

// A JPEG file as the thumbnail paths see it before decoding: bytes, size, embedded thumbnail.
// The bytes are those of a photo source (which outlives this).
struct JpegSource {
    const uint8_t* data = nullptr;
    size_t size = 0;
    uint32_t width = 0;
    uint32_t height = 0;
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

} // namespace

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
    return size > 0 && OpenPhoto(path, file, kThumbnailWholeBytes) ? LoadJpegThumbnailFast(file, size, image) : 0;
}

int LoadJpegThumbnailFast(const platform::PhotoSource& file, int size, ImageBuffer8& image)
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
int ThumbnailByRows(const platform::PhotoSource& file, int size, ImageBuffer8& image)
{
    const int type = SourceImageType(file);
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
static int ReadEmbeddedThumbnail(const platform::PhotoSource& file, int type, int size,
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
    if (const int byRows = ThumbnailByRows(file, size, image); byRows >= 0)
        return byRows == 1 ? 1 : kThumbnailRefused;
    // By content where it tells another kind than the name (a PNG named .jpg).
    const std::u16string path = SourcePath(file);
    const int format = type == ImageTypeFromExtension(path.c_str()) ? CodecFormatFromExtension(path.c_str()) : SourceCodecFormat(file, type);
    int32_t w = 0, h = 0;
    if (format < 0 || (ReadSourceSize(file, format, w, h) &&
                       !WholeDecodeFits(uint64_t(std::max(w, 0)), uint64_t(std::max(h, 0)), WholeDecodeBytesPerPixel(format))))
        return kThumbnailRefused;
    CRaster raster;
    ImageBuffer8 refused;
    CRasterSourceStream stream(file);
    return CodecLoadRaster(raster, stream, format, refused) && FitRaster8(raster, size, image) ? 1 : kThumbnailRefused;
}

static int LoadThumbnailPlatform(const platform::PhotoSource& file, int size, ImageBuffer8& image)
{
    if (size <= 0 || !file.IsOpen())
        return 0;
    int result = ReadEmbeddedThumbnail(file, SourceImageType(file), size, image);
    if (result == -1)
        return LoadJpegThumbnailFast(file, size, image);
    if (result == kThumbnailRefused)
        return 0;
    if (result == 0) {
        int w = 0, h = 0;
        if (ReadImageFileSize(file, w, h) && !WholeDecodeFits(uint64_t(w), uint64_t(h), 8))
            return 0;
        ImageBuffer8 whole;
        int ok = LoadImage8(file, whole) && FitImage8(whole, image, size);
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

static int LoadThumbnailNumbers(const platform::PhotoSource& file, int size, ImageBuffer8& image,
                                bool fast);

// A TIFF or 16-bit PNG whose profile reads its samples, reduced as its rows go through the
// profile; -1 when the file is none of those.
static int ProfiledSampleThumbnail(const platform::PhotoSource& file, int size, ImageBuffer8& image)
{
    const int type = SourceImageType(file);
    const int format = type == kImageTypeTiff ? int(RasterFormatTIF) : type == kImageTypePng ? int(RasterFormatPNG) : -1;
    int32_t w = 0, h = 0;
    if (size <= 0 || format < 0 || !ReadSourceSize(file, format, w, h) || w <= 0 || h <= 0)
        return -1;
    if (w < size && h < size) {
        WholeRows whole(image);
        const int samples = ProfiledSampleRows(file, whole);
        return samples < 0 ? -1 : samples && whole.Finish();
    }
    SampledRows rows(size);
    const int samples = ProfiledSampleRows(file, rows);
    return samples < 0 ? -1 : samples && rows.Finish(image);
}

bool OpenThumbnailSource(const char16_t* path, platform::PhotoSource& source)
{
    return OpenPhoto(path, source, kThumbnailWholeBytes);
}

int LoadThumbnail(const char16_t* path, int size, ImageBuffer8& image, bool fast)
{
    platform::PhotoSource file;
    return OpenThumbnailSource(path, file) ? LoadThumbnail(file, size, image, fast) : 0;
}

int LoadThumbnail(const platform::PhotoSource& file, int size, ImageBuffer8& image, bool fast)
{
    if (!file.IsOpen())
        return 0;
    if (const int samples = ProfiledSampleThumbnail(file, size, image); samples >= 0)
        return samples;
    const int result = LoadThumbnailNumbers(file, size, image, fast);
    return result && ShowPhotoColours8(file, image) ? result : 0;
}

static int LoadThumbnailNumbers(const platform::PhotoSource& file, int size, ImageBuffer8& image,
                                bool fast)
{
    if (size <= 0)
        return 0;
    switch (SourceImageType(file)) {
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
            return LoadJpegThumbnailFast(file, size, image);
        return LoadThumbnailPlatform(file, size, image);
    default:
        return LoadThumbnailPlatform(file, size, image);
    }
}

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
