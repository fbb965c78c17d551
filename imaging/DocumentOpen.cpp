#include "imaging/DocumentOpen.h"

#include "imaging/ColourProfile.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/ImageType.h"
#include "imaging/ImageCodec/RawDecoder.h"
#include "platform/Path.h"
#include "raster/RasterJPG.h"
#include "platform/Text.h"

#include <memory>
#include <mutex>

namespace {

// Converts the decoded 8-bit picture into the layer and frees it, so at most one full-size
// picture beside the layer is ever held.
bool PictureIntoLayer(const char16_t* path, int type, ImageBuffer8& picture, CZDLayer& layer)
{
    ImageInfo info;
    info.ReadFile(path);
    const int mode = info.colorSpace == 2 ? kConvertAdobe : kConvertSrgb;
    // An embedded profile says what the numbers mean; the EXIF rule is for files without one.
    const std::unique_ptr<ProfileToWorking> profile = ProfileToWorking::ForPhoto(info);
    // The JPEG decoder writes every alpha as 255 already.
    if (type != kImageTypePng && type != kImageTypeGif && type != kImageTypeJpeg)
        for (uint32_t i = 0; i < picture.pixelCount; ++i)
            picture.data[size_t(i) * 4 + 3] = 255;
    const int ok = profile                 ? ConvertProfiledImage8To16(picture, layer.pixels, *profile)
                   : type == kImageTypeJpeg ? ConvertJpegPicture16(picture, layer.pixels, mode)
                                            : ConvertImage8To16(layer.pixels, picture, mode);
    FreeImageBuffer(picture);
    return ok != 0;
}

bool DecodeIntoLayer(const char16_t* path, int type, CZDLayer& layer)
{
    if (type == kImageTypeRaw) {
        std::lock_guard guard(RawDecoderLock);
        return DecodeRaw16(platform::ToNativePath(path).c_str(), layer.pixels) != 0;
    }
    ImageBuffer8 picture;
    if (!LoadImage8(path, picture))
        return false;
    return PictureIntoLayer(path, type, picture, layer);
}

// The new document's one layer, named after the file; picture: already decoded from it.
std::unique_ptr<CZDLayer> OpenLayer(const std::u16string& file, ImageBuffer8* picture)
{
    auto layer = std::make_unique<CZDLayer>();
    const size_t slash = file.find_last_of(u'/');
    const std::u16string name = slash == std::u16string::npos ? file : file.substr(slash + 1);
    CopyTextBounded(layer->name, 32, platform::DisplayPath(name).c_str());
    layer->placement = 0;
    const int type = ImageTypeFromExtension(file.c_str());
    const bool ok = picture ? PictureIntoLayer(file.c_str(), type, *picture, *layer)
                            : DecodeIntoLayer(file.c_str(), type, *layer);
    return ok && layer->pixels.data ? std::move(layer) : nullptr;
}

thread_local bool lastOpenDamaged = false;

// Fills doc with the file's one layer; picture, when given, was decoded from it already.
int OpenInto(CZDDoc& doc, const std::u16string& file, ImageBuffer8* picture)
{
    lastOpenDamaged = false;
    std::unique_ptr<CZDLayer> layer = OpenLayer(file, picture);
    if (!layer)
        return 0;
    // The decode ran on this thread just now.
    lastOpenDamaged = !picture && ImageTypeFromExtension(file.c_str()) == kImageTypeJpeg && JpegBgraLastWarnings() > 0;
    doc.Clear();
    std::lock_guard guard(doc.lock);
    doc.width = layer->pixels.width;
    doc.height = layer->pixels.height;
    CopyTextBounded(doc.path, 1024, file.c_str());
    doc.layers.push_back(std::move(layer));
    doc.current = 0;
    return 1;
}

} // namespace

int CZDDoc::OpenImage(const std::u16string& file)
{
    return OpenInto(*this, file, nullptr);
}

int OpenDecodedImage(CZDDoc& doc, const std::u16string& file, ImageBuffer8& picture)
{
    if (ImageTypeFromExtension(file.c_str()) == kImageTypeRaw || !picture.data) {
        FreeImageBuffer(picture);
        return 0;
    }
    return OpenInto(doc, file, &picture);
}

bool LastOpenWasDamaged()
{
    return lastOpenDamaged;
}
