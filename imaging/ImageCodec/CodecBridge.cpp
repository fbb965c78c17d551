// The bridge between 8-bit images and the codec library's CRaster: conversions both ways, loads
// and saves by name through the library, and why the last decode on a thread failed.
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

bool TooLarge(const CRaster& raster)
{
    return raster.Width() > kMaxCodecSide || raster.Height() > kMaxCodecSide;
}

} // namespace

namespace imageload {

// Frees the pixels and then sets both sides to kRefusedPictureSide. FreeImageBuffer keeps width
// and height, so these sides stay on a record that has no pixels, which tells a size refusal apart
// from other failures.
void MarkRefused(ImageBuffer8& image)
{
    FreeImageBuffer(image);
    image.width = image.height = kRefusedPictureSide;
}

// One stored row of a codec picture as B, G, R, A pixels, the way ImageFromRaster8 gives them.
void RasterRowBgra(const CRaster& raster, int32_t y, uint8_t* out)
{
    const int w = raster.Width();
    // The alpha plane holds one byte per pixel in rows of w bytes, indexed by the same stored row
    // y as the colour rows.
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
            // Alpha is chosen in this order: the separate alpha plane, then the palette's own
            // alpha, then the single transparent index. A transparentIndex below 0 means there is
            // none, so every pixel comes out 255.
            if (alpha)
                out[3] = alpha[x];
            else if (paletteAlpha)
                out[3] = c.rgbReserved;
            else
                out[3] = raster.transparentIndex >= 0 && raster.ReadPixelIndex(x, y) == raster.transparentIndex ? 0 : 255;
        }
        return;
    }
    // Only 24-bit rows reach this path, because ImageFromRaster8 refuses other non-palette depths.
    // Each stored row is a run of B, G, R triples.
    const uint8_t* row = raster.Row(y);
    for (int x = 0; x < w; ++x, out += 4) {
        out[0] = row[x * 3];
        out[1] = row[x * 3 + 1];
        out[2] = row[x * 3 + 2];
        out[3] = alpha ? alpha[x] : 255;
    }
}

} // namespace imageload

int ImageFromRaster8(ImageBuffer8& image, const CRaster& raster)
{
    const int w = raster.Width(), h = raster.Height();
    // Refuses invalid or empty rasters, and non-palette rasters whose depth is not 24 bits.
    // AllocImage8 reuses the record's block when the size matches.
    if (!raster.IsValid() || w <= 0 || h <= 0 || (raster.PaletteCount() == 0 && raster.BitsPerPixel() != 24) ||
        !AllocImage8(image, w, h))
        return 0;
    // Raster rows are stored bottom-up, so image row ty takes raster row h - 1 - ty. For example,
    // with h = 3, image row 0 comes from raster row 2.
    for (int ty = 0; ty < h; ++ty)
        RasterRowBgra(raster, h - 1 - ty, image.data + size_t(ty) * size_t(w) * 4);
    return 1;
}

int ImageToRaster8(const ImageBuffer8& image, CRaster& raster, bool withAlpha)
{
    if (!image.data || image.width <= 0 || image.height <= 0)
        return 0;
    // Passes the raster's own formatCode so Create keeps the format it already names. Any failure
    // here or below returns 0.
    if (!raster.Create(image.width, image.height, 24, raster.formatCode))
        return 0;
    // Without an alpha plane, the image's alpha bytes are dropped.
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
    // Every converted raster is stamped 72 dpi, whatever the source stated.
    raster.SetHorizontalDpi(72);
    raster.SetVerticalDpi(72);
    return 1;
}

namespace imageload {

// Each thread keeps its own copy. A later successful decode does not clear it; only
// ForgetDecodeFailure does.
thread_local char lastDecodeFailure[256] = "";
thread_local bool lastDecodeDamaged = false;

void NoteDecodeFailure(const char* text)
{
    // Texts longer than 255 characters are cut. A null text is stored as an empty one.
    std::snprintf(lastDecodeFailure, sizeof lastDecodeFailure, "%s", text ? text : "");
}

void NoteDecodeDamage()
{
    lastDecodeDamaged = true;
}

} // namespace imageload

const char* LastDecodeFailure()
{
    return lastDecodeFailure;
}

bool LastDecodeWasDamaged()
{
    return lastDecodeDamaged;
}

void ForgetDecodeFailure()
{
    lastDecodeFailure[0] = 0;
    lastDecodeDamaged = false;
}

namespace imageload {

// A codec-library file into a raster, refusing (and marking the record) what is larger than the
// codec paths take, from the header before anything of its size is made.
int CodecLoadRaster(CRaster& raster, CRasterStream& stream, int format, ImageBuffer8& refused)
{
    // Checks the header's claimed size before decoding, so an oversized picture is never
    // allocated. If ReadSize fails, the decode still runs and TooLarge checks the result
    // afterwards.
    int32_t claimedWidth = 0, claimedHeight = 0;
    if (CRaster::ReadSize(&stream, format, claimedWidth, claimedHeight) &&
        (claimedWidth > kMaxCodecSide || claimedHeight > kMaxCodecSide)) {
        MarkRefused(refused);
        return 0;
    }
    // Rewinds the stream, because ReadSize has consumed header bytes.
    if (!stream.Seek(0, SEEK_SET) || !raster.Decode(&stream, format) || !raster.IsValid()) {
        NoteDecodeFailure(raster.lastError);
        return 0;
    }
    // Catches pictures whose header could not be read or understated their size.
    if (TooLarge(raster)) {
        MarkRefused(refused);
        return 0;
    }
    // A damaged decode is noted but still counts as a success.
    if (raster.damaged)
        NoteDecodeDamage();
    return 1;
}

int CodecLoadImage8(ImageBuffer8& image, CRasterStream& stream, int format)
{
    CRaster raster;
    // The caller's image doubles as the refusal record, so a refused file marks that same record.
    return CodecLoadRaster(raster, stream, format, image) && ImageFromRaster8(image, raster);
}

} // namespace imageload

int CodecLoadImage8(ImageBuffer8& image, const char16_t* path)
{
    int format = CodecFormatFromExtension(path);
    // An unknown extension fails without recording any failure text.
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
    // Only JPEGs are turned upright by their stored orientation after decoding.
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
    // Encode allocates a buffer that is released with std::free, on failure too. A null buffer or
    // a zero size counts as failure.
    const bool ok = raster.Encode(buffer, size, CodecFormatFromExtension(path)) && buffer && size > 0;
    if (ok)
        out.assign(buffer, buffer + size);
    std::free(buffer);
    return ok ? 1 : 0;
}

int SaveRasterFile(CRaster& raster, const char16_t* path, int format)
{
    std::string target = Native(path);
    // Asks MayReplaceFile before encoding, so nothing is encoded for a target that may not be
    // replaced.
    if (!platform::MayReplaceFile(target, false))
        return 0;
    uint8_t* buffer = nullptr;
    int64_t size = 0;
    bool ok = raster.Encode(buffer, size, format) && buffer && size > 0;
    if (ok) {
        platform::AtomicFileWriter writer;
        // Opening, writing and committing must all succeed; if any step fails, the result is 0.
        ok = writer.OpenNative(target) && writer.Write(buffer, size_t(size)) && writer.Commit();
    }
    std::free(buffer);
    return ok ? 1 : 0;
}
