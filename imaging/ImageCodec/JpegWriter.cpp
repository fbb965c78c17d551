// JPEG encoding of 8-bit images to bytes, decoding bytes, and lossless turns.
#include "imaging/ImageCodec/JpegWriter.h"

#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/ImageType.h"
#include "platform/JpegTransform.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "raster/Raster.h"
#include "raster/RasterJPG.h"
#include "raster/RasterStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct QualitySetting {
    int quality;
    bool fullChroma;
};

// Turns the caller's quality into the encoder's: 185 gives full chroma at 85, 200 gives full
// chroma at 100 (0 after the remainder, then 100), 101 gives full chroma at 2 for a file or 0 in
// memory, and 100 stays 100 with subsampling.
QualitySetting MapQuality(int quality, bool forFile)
{
    QualitySetting s { quality, false };
    if (s.quality > 100) {
        s.fullChroma = true;
        s.quality %= 100;
    }
    // Tested after the remainder, so an argument of 0 and one of 200 both end at 100.
    if (s.quality == 0)
        s.quality = 100;
    else if (s.quality == 1)
        s.quality = forFile ? 2 : 0;
    // Only a negative argument reaches this, since the remainder of a number above 100 is never
    // negative.
    if (s.quality < 0)
        s.quality = 0;
    return s;
}

} // namespace

int ImageToRaster24(const ImageBuffer8& image, CRaster& raster)
{
    return ImageToRaster8(image, raster, false);
}

// Chroma subsampling 0 keeps full chroma and 1 subsamples; the mapped quality lies between 0 and
// 100, so the byte cast keeps it whole.
void JpegWriter::Configure(CRaster& raster, int quality, bool forFile) const
{
    QualitySetting s = MapQuality(quality, forFile);
    raster.chromaSubsampling = s.fullChroma ? 0 : 1;
    raster.lumaQuantTable = lumaQuantTable[0] ? lumaQuantTable : nullptr;
    raster.jpegQuality = uint8_t(s.quality);
}

int JpegWriter::EncodeFile(std::vector<uint8_t>& out, const ImageBuffer8& image, int quality) const
{
    // Cleared first, so every failure return leaves out empty.
    out.clear();
    if (!image.data || image.width <= 0 || image.height <= 0)
        return 0;
    CRaster raster(RasterFormatJPG);
    if (!ImageToRaster24(image, raster))
        return 0;
    Configure(raster, quality, true);
    uint8_t* buffer = nullptr;
    int64_t size = 0;
    // Success needs a non-null buffer with a positive size as well as Encode's answer.
    const bool ok = raster.Encode(buffer, size, RasterFormatJPG) && buffer && size > 0;
    if (ok)
        out.assign(buffer, buffer + size);
    // Freed on both paths; on success the bytes are already copied into out.
    std::free(buffer);
    return ok ? 1 : 0;
}

int JpegWriter::EncodeToMemory(uint8_t*& buffer, int64_t& size, const ImageBuffer8& image, int quality) const
{
    // A buffer that is not null on entry fails the call before anything is written to it.
    if (buffer || !image.data || image.width <= 0 || image.height <= 0)
        return 0;
    // Rows straight from the picture: no 24-bit copy of it first.
    struct Rows {
        const ImageBuffer8* image;
        static const uint8_t* Row(void* c, int y)
        {
            const ImageBuffer8& p = *static_cast<Rows*>(c)->image;
            // Rows are packed at width times 4 bytes: for width 1000, row 3 starts at byte 12000;
            // the size_t products keep large offsets from overflowing int.
            return p.data + size_t(y) * size_t(p.width) * 4;
        }
    } rows{&image};
    return EncodeRowsToMemory(buffer, size, image.width, image.height, &Rows::Row, &rows, quality);
}

int JpegWriter::EncodeRowsToMemory(uint8_t*& buffer, int64_t& size, int width, int height,
                                   const uint8_t* (*row)(void* context, int y), void* context, int quality) const
{
    if (buffer || width <= 0 || height <= 0 || !row)
        return 0;
    // forFile is false here, so quality 1 maps to 0, not to the 2 that EncodeFile uses.
    const QualitySetting s = MapQuality(quality, false);
    JpegBgraEncoding settings;
    settings.quality = s.quality;
    settings.subsample = !s.fullChroma;
    settings.lumaTable = lumaQuantTable[0] ? lumaQuantTable : nullptr;
    // What ImageToRaster24 gives the file writer.
    settings.xDpi = settings.yDpi = 72;
    // A large picture is coded in bands on every processor we may run on, unless told.
    settings.threads = threads > 0 ? threads : std::min(platform::ProcessorCount(), 8);
    settings.laterThreads = laterThreads;
    settings.allRows = allRows;
    uint8_t* data = nullptr;
    size_t length = 0;
    // On failure, buffer and size keep the values they had on entry.
    if (!EncodeJpegBgra(width, height, settings, row, context, data, length))
        return 0;
    // From here the caller owns the encoded bytes.
    buffer = data;
    size = int64_t(length);
    return 1;
}

// Returns 0 for null or empty input, for a failed or invalid decode, or for a side above
// kMaxCodecSide; otherwise it returns ImageFromRaster8's answer.
int DecodeJpegMemory(const uint8_t* data, size_t length, ImageBuffer8& image)
{
    if (!data || length == 0)
        return 0;
    CRasterMemStream stream(const_cast<uint8_t*>(data), length);
    CRaster raster(RasterFormatJPG);
    if (!raster.Decode(&stream, RasterFormatJPG) || !raster.IsValid())
        return 0;
    // The size is checked only after the decode, so an oversized picture is decoded before it is
    // refused.
    if (raster.Width() > kMaxCodecSide || raster.Height() > kMaxCodecSide)
        return 0;
    return ImageFromRaster8(image, raster);
}

int FindEncoderClsid(const char* mimeType)
{
    static const char* const kEncoders[] = { "image/jpeg", "image/png", "image/tiff" };
    if (!mimeType)
        return -1;
    // The bound 3 is the table's length; strcmp compares exactly, so "image/png" gives 1 and
    // "IMAGE/PNG" gives -1.
    for (int i = 0; i < 3; ++i)
        if (std::strcmp(mimeType, kEncoders[i]) == 0)
            return i;
    return -1;
}

int RotateJpegLossless(const char16_t* path, int turn, bool trim)
{
    // turn is checked to lie between 0 and 3 before it is cast to platform::JpegTurn.
    if (!path || turn < 0 || turn > 3)
        return 0;
    std::string native = platform::ToNativePath(platform::StringView16(path));
    return platform::RotateJpegFileLossless(native, static_cast<platform::JpegTurn>(turn), trim) ? 1 : 0;
}

int JpegLosslessTurnTrim(const char16_t* path, int turn, int& columns, int& rows)
{
    // Zeroed first, so every failure return leaves both counts at 0.
    columns = rows = 0;
    if (!path || turn < 0 || turn > 3)
        return 0;
    std::string native = platform::ToNativePath(platform::StringView16(path));
    return platform::JpegTurnTrim(native, static_cast<platform::JpegTurn>(turn), columns, rows) ? 1 : 0;
}
