// JPEG pictures decoded whole or at a DCT scale (what a screen shows of a large photo), and
// pictures turned upright by their EXIF orientation or LibRaw's flip.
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

// Largest DCT scale that still leaves at least the wanted size on both sides.
int JpegScaleFor(uint32_t width, uint32_t height, int wantWidth, int wantHeight)
{
    for (int d : { 8, 4, 2 })
        if (width / d >= uint32_t(std::max(wantWidth, 1)) && height / d >= uint32_t(std::max(wantHeight, 1)))
            return d;
    return 1;
}

} // namespace imageload

namespace {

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

} // namespace

namespace imageload {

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

} // namespace imageload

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
    platform::PhotoSource source;
    return OpenPhoto(path, source, kThumbnailWholeBytes) && LoadJpegPreview8(source, fitWidth, fitHeight, image);
}

int LoadJpegImage8(const char16_t* path, ImageBuffer8& image)
{
    // A photo stands as it was taken: the EXIF orientation is applied on load.
    std::vector<uint8_t> bytes;
    return platform::ReadFileBytes(Native(path), bytes) && DecodeJpegScaled(bytes.data(), bytes.size(), 1, image)
        && OrientImage8(image, platform::ReadJpegOrientation(bytes.data(), bytes.size()));
}

int LoadJpegPreview8(const platform::PhotoSource& source, int fitWidth, int fitHeight,
                     ImageBuffer8& image)
{
    uint32_t width = 0, height = 0;
    if (!IsJpegSource(source) || !source.JpegSize(width, height))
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
