// Opening a photo file into a document: decoding into a layer, embedded profiles, damage note.
#include "imaging/DocumentOpen.h"

#include "imaging/ColourProfile.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/ImageType.h"
#include "imaging/ImageCodec/PhotoHeader.h"
#include "imaging/ImageCodec/WideSamples.h"
#include "imaging/ImageCodec/RawDecoder.h"
#include "imaging/JpegBands.h"
#include "imaging/JpegChroma.h"
#include "imaging/PagesAhead.h"
#include "imaging/RowRanges.h"
#include "platform/ImageMetadata.h"
#include "platform/JpegImage.h"
#include "platform/Path.h"
#include "platform/PhotoSource.h"
#include "raster/RasterJPG.h"
#include "platform/Text.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Converts the decoded 8-bit picture into the layer and frees it, so at most one full-size
// picture beside the layer is ever held; the picture is the upright one LoadImage8 makes.
bool PictureIntoLayer(const PhotoHeader& header, ImageBuffer8& picture, CZDLayer& layer,
                      std::unique_ptr<ProfileToWorking> profile)
{
    const int type = header.type;
    const ChromaAxes repeated = header.RepeatedChroma(true);
    const int mode = PhotoNumbersMode(header.info);
    // The JPEG decoder writes every alpha as 255 already.
    if (type != kImageTypePng && type != kImageTypeGif && type != kImageTypeJpeg)
        for (uint32_t i = 0; i < picture.pixelCount; ++i)
            picture.data[size_t(i) * 4 + 3] = 255;
    const bool profiled = profile && profile->Describes(picture);
    // Repeated chroma is the decode's, whatever the numbers mean.
    if (profiled && repeated.Any())
        RepairJpegChroma(picture, repeated);
    const int ok = profiled ? ConvertProfiledImage8To16(picture, layer.pixels, *profile)
                   : type == kImageTypeJpeg ? ConvertJpegPicture16(picture, layer.pixels, mode, repeated)
                                            : ConvertImage8To16(layer.pixels, picture, mode);
    DropImageBuffer(picture);
    return ok != 0;
}

// A JPEG through an RGB profile, converted band by band on the helpers while the rest decodes
// (as a photo without a profile is).
bool DecodeProfiledJpeg16(const std::vector<uint8_t>& bytes, ImageBuffer16& destination, const ProfileToWorking& profile)
{
    const JpegBandBegin begin = [&](int w, int h, bool& banded) {
        banded = true;
        return AllocImage16(destination, w, h) != 0;
    };
    const JpegBandRows rows = [&](uint8_t* band, int width, int first, int end) {
        const size_t w = size_t(width);
        return RunRowRanges(end - first, int64_t(w) * 8, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                profile.ConvertRow(band + size_t(y) * w * 4, destination.data + size_t(first + y) * w * 4, w);
            return true;
        });
    };
    ImageBuffer8 picture{};
    bool banded = false;
    const bool ok = DecodeJpegInBands(bytes.data(), bytes.size(), picture, begin, rows, banded, JpegBandKeep::Ring);
    DropImageBuffer(picture);
    if (!ok)
        FreeImageBuffer(destination);
    return ok;
}

bool DecodeIntoLayer(const platform::PhotoSource& source, const char16_t* path, const PhotoHeader& header, CZDLayer& layer)
{
    const int type = header.type;
    if (type == kImageTypeRaw) {
        std::lock_guard guard(RawDecoderLock);
        return (source.IsOpen() ? DecodeRaw16(source, layer.pixels) : DecodeRaw16(platform::ToNativePath(path).c_str(), layer.pixels)) != 0;
    }
    const ImageInfo& info = header.info;
    // Numbers the 8-bit picture cannot hold (16-bit TIFF samples, CMYK inks) go through the
    // file's profile as they are.
    if (const ExifProperty* icc = header.Profile())
        if (const int profiled = LoadProfiledPicture16(source, icc->Value(), icc->length, layer.pixels, type); profiled >= 0)
            return profiled == 1;
    // The layer at the size the header gives, its pages mapped during the decode; the
    // conversion keeps it when the picture comes out at that size (a turned photo does not).
    std::unique_ptr<PagesAhead> pages;
    if (header.Sized() && AllocImage16(layer.pixels, header.width, header.height))
        pages.reset(new (std::nothrow) PagesAhead(layer.pixels.data, layer.pixels.byteSize));
    // An embedded profile says what the numbers mean; the EXIF rule is for files without one
    // (or with sRGB's).
    std::unique_ptr<ProfileToWorking> profile = ProfileToWorking::ForPhoto(info);
    // 16-bit samples without a profile to read them keep their precision: the 8-bit picture
    // would hold only their top bytes.
    if (!profile && HoldsWideSamples(source, type)) {
        const int wide = LoadWidePicture16(source, PhotoNumbersMode(info), layer.pixels, type);
        if (wide >= 0) {
            pages.reset();
            if (wide == 0)
                FreeImageBuffer(layer.pixels);
            return wide == 1;
        }
    }
    // A JPEG standing as stored, without a profile or with an RGB one, converts band by band as
    // it decodes (a grey profile reads only a picture that turns out grey throughout).
    if (type == kImageTypeJpeg && source.Whole() && (!profile || profile->Space() == ProfileSpace::Rgb)) {
        const std::vector<uint8_t>& bytes = source.Bytes();
        const int orientation = header.orientation;
        // Chroma the decode leaves repeated is repaired before the profile reads it.
        const ChromaAxes stored = header.RepeatedChroma(false);
        const bool repeated = profile && stored.Any();
        if ((orientation <= 1 || orientation > 8) && !repeated) {
            const bool ok = profile ? DecodeProfiledJpeg16(bytes, layer.pixels, *profile)
                                    : DecodeJpegPicture16(bytes.data(), bytes.size(), layer.pixels,
                                                          PhotoNumbersMode(info), stored) != 0;
            if (!ok)
                FreeImageBuffer(layer.pixels);
            return ok;
        }
    }
    // A PNG whose rows come in order, without a profile or with an RGB one, converts band by band
    // as it decodes into the layer already there: no 8-bit picture of the whole beside it, whose
    // fresh pages cost about as much as libpng's decode.
    if (type == kImageTypePng && layer.pixels.data && (!profile || profile->Space() == ProfileSpace::Rgb)) {
        const size_t w = size_t(layer.pixels.width);
        const int mode = PhotoNumbersMode(info);
        const ProfileToWorking* through = profile.get();
        const int banded = LoadPngBands(source, layer.pixels.width, layer.pixels.height,
                                        [&](const uint8_t* bgra, int y0, int y1) {
            return RunRowRanges(y1 - y0, int64_t(w) * 8, [&](int a, int b) {
                for (int y = a; y < b; ++y) {
                    const uint8_t* from = bgra + size_t(y) * w * 4;
                    uint16_t* to = layer.pixels.data + size_t(y0 + y) * w * 4;
                    if (through)
                        through->ConvertRow(from, to, w);
                    else
                        ConvertRow8To16(from, to, w, mode);
                }
                return true;
            });
        }, type);
        if (banded >= 0) {
            pages.reset();
            if (banded == 0)
                FreeImageBuffer(layer.pixels);
            return banded == 1;
        }
    }
    ImageBuffer8 picture;
    const bool loaded = LoadImage8(source, picture, type) != 0;
    pages.reset();
    if (!loaded) {
        FreeImageBuffer(layer.pixels);
        return false;
    }
    return PictureIntoLayer(header, picture, layer, std::move(profile));
}

// The new document's one layer, named after the file; picture: already decoded from it.
std::unique_ptr<CZDLayer> OpenLayer(const std::u16string& file, const platform::PhotoSource& source,
                                    const PhotoHeader& header, ImageBuffer8* picture)
{
    auto layer = std::make_unique<CZDLayer>();
    const size_t slash = file.find_last_of(u'/');
    const std::u16string name = slash == std::u16string::npos ? file : file.substr(slash + 1);
    CopyTextBounded(layer->name, 32, platform::DisplayPath(name).c_str());
    layer->placement = 0;
    bool ok;
    if (picture) {
        const ImageInfo& info = header.info;
        const int type = header.type;
        // Samples and inks the 8-bit picture cannot hold are read from the file itself: through
        // its profile, or without one a 16-bit file's samples by the EXIF rule.
        const ExifProperty* icc = header.Profile();
        int read = icc ? LoadProfiledPicture16(source, icc->Value(), icc->length, layer->pixels, type) : -1;
        std::unique_ptr<ProfileToWorking> profile = read < 0 ? ProfileToWorking::ForPhoto(info) : nullptr;
        if (read < 0 && !profile && HoldsWideSamples(source, type))
            read = LoadWidePicture16(source, PhotoNumbersMode(info), layer->pixels, type);
        if (read >= 0) {
            FreeImageBuffer(*picture);
            if (read == 0)
                FreeImageBuffer(layer->pixels);
        }
        ok = read >= 0 ? read == 1 : PictureIntoLayer(header, *picture, *layer, std::move(profile));
    } else {
        ok = DecodeIntoLayer(source, file.c_str(), header, *layer);
    }
    return ok && layer->pixels.data ? std::move(layer) : nullptr;
}

thread_local bool lastOpenDamaged = false;

// Fills doc with the file's one layer; picture, when given, was decoded from it already;
// header, when given, was read from the source already.
int OpenInto(CZDDoc& doc, const std::u16string& file, const platform::PhotoSource& source, const PhotoHeader* given,
             ImageBuffer8* picture)
{
    lastOpenDamaged = false;
    ForgetDecodeFailure();
    PhotoHeader own;
    if (!given)
        own.Read(source, file.c_str(), false);
    const PhotoHeader& header = given ? *given : own;
    const int type = header.type;
    std::unique_ptr<CZDLayer> layer = OpenLayer(file, source, header, picture);
    if (!layer) {
        ExplainDecodeFailure(source, type);
        return 0;
    }
    // The decode ran on this thread just now.
    lastOpenDamaged = !picture && ((type == kImageTypeJpeg && JpegBgraLastWarnings() > 0) || LastDecodeWasDamaged());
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

bool OpenPhotoSource(const std::u16string& file, platform::PhotoSource& source)
{
    return source.Open(platform::ToNativePath(file));
}

int CZDDoc::OpenImage(const std::u16string& file)
{
    platform::PhotoSource source;
    if (!OpenPhotoSource(file, source))
        return 0;
    return OpenInto(*this, file, source, nullptr, nullptr);
}

int OpenImageFrom(CZDDoc& doc, const std::u16string& file, const platform::PhotoSource& source, const PhotoHeader* header)
{
    return OpenInto(doc, file, source, header, nullptr);
}

int OpenDecodedImage(CZDDoc& doc, const std::u16string& file, ImageBuffer8& picture, const platform::PhotoSource* opened,
                     const PhotoHeader* header)
{
    platform::PhotoSource own;
    if (!picture.data || (!opened && !own.Open(platform::ToNativePath(file)))) {
        FreeImageBuffer(picture);
        return 0;
    }
    const platform::PhotoSource& source = opened ? *opened : own;
    // A camera raw file by its content: a PNG or JPEG under a raw name opens as one.
    if ((opened && header ? header->type : SourceImageType(source)) == kImageTypeRaw) {
        FreeImageBuffer(picture);
        return 0;
    }
    return OpenInto(doc, file, source, opened ? header : nullptr, &picture);
}

bool LastOpenWasDamaged()
{
    return lastOpenDamaged;
}
