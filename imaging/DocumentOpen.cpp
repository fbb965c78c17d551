#include "imaging/DocumentOpen.h"

#include "imaging/ColourProfile.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/ImageType.h"
#include "imaging/ImageCodec/RawDecoder.h"
#include "imaging/RowRanges.h"
#include "platform/ImageMetadata.h"
#include "platform/JpegImage.h"
#include "platform/Memory.h"
#include "platform/Path.h"
#include "platform/PhotoSource.h"
#include "raster/RasterJPG.h"
#include "platform/Text.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Where the upright picture LoadImage8 makes of a JPEG file holds chroma repeated over pairs.
ChromaAxes RepeatedChromaOfFile(const platform::PhotoSource& source, int type, const ImageInfo& info)
{
    JpegSampling sampling;
    if (type != kImageTypeJpeg || !ReadJpegSampling(source.Data(), source.Size(), sampling))
        return {};
    return RepeatedJpegChroma(sampling, info.orientation);
}

// Converts the decoded 8-bit picture into the layer and frees it, so at most one full-size
// picture beside the layer is ever held. info: the file's, read already; repeated: where the
// picture's chroma stands repeated (RepeatedChromaOfFile).
bool PictureIntoLayer(const ImageInfo& info, int type, ImageBuffer8& picture, CZDLayer& layer,
                      std::unique_ptr<ProfileToWorking> profile, ChromaAxes repeated)
{
    const int mode = info.colorSpace == 2 ? kConvertAdobe : kConvertSrgb;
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
    FreeImageBuffer(picture);
    return ok != 0;
}

// Maps a new picture's pages on a thread of its own while the file decodes on this one: the
// conversion into the picture then writes into memory already there. Zeroing the fresh pages of
// a photo-sized picture on its first writes cost about as much as the conversion itself.
class OpenPagesAhead {
public:
    explicit OpenPagesAhead(const ImageBuffer16& picture)
    {
        constexpr size_t kMinBytes = size_t(8) << 20;
        const uintptr_t page = platform::MemoryPageSize();
        const auto start = reinterpret_cast<uintptr_t>(picture.data);
        const uintptr_t begin = (start + page - 1) & ~(page - 1), end = (start + picture.byteSize) & ~(page - 1);
        // A block an earlier picture left behind is in memory already.
        if (!picture.data || picture.byteSize < kMinBytes || end <= begin ||
            platform::IsPageResident(reinterpret_cast<const void*>(begin)))
            return;
        try {
            m_thread = std::thread([this, begin, end] {
                constexpr uintptr_t kChunk = uintptr_t(2) << 20;
                for (uintptr_t at = begin; at < end && !m_stop.load(std::memory_order_relaxed);) {
                    const uintptr_t next = std::min(end, at + kChunk);
                    // Kernels without the advice refuse it: the conversion's faults do the work.
                    if (!platform::PopulatePagesForWrite(reinterpret_cast<void*>(at), next - at))
                        break;
                    at = next;
                }
            });
        } catch (const std::system_error&) {
        }
    }
    ~OpenPagesAhead()
    {
        m_stop.store(true, std::memory_order_relaxed);
        if (m_thread.joinable())
            m_thread.join();
    }
    OpenPagesAhead(const OpenPagesAhead&) = delete;
    OpenPagesAhead& operator=(const OpenPagesAhead&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A JPEG through an RGB profile, converted band by band on the helpers while the rest decodes
// (as a photo without a profile is): the decoder tells how many rows are in, a converter thread
// hands each new band to the helpers.
class ProfiledJpegBands {
public:
    ProfiledJpegBands(ImageBuffer16& destination, const ProfileToWorking& profile) : m_destination(destination), m_profile(profile)
    {
    }
    ~ProfiledJpegBands()
    {
        End(false);
        FreeImageBuffer(m_picture);
    }

    static uint8_t* Allocate(void* context, uint32_t width, uint32_t height, size_t& stride)
    {
        auto& self = *static_cast<ProfiledJpegBands*>(context);
        if (width > 0x7FFFFFFF || height > 0x7FFFFFFF || !AllocImage8(self.m_picture, int(width), int(height)) ||
            !AllocImage16(self.m_destination, int(width), int(height)))
            return nullptr;
        stride = size_t(width) * 4;
        try {
            self.m_thread = std::thread([&self] { self.Convert(); });
        } catch (const std::system_error&) {
            // No thread: converted whole once decoded.
        }
        return self.m_picture.data;
    }

    static void RowsDone(void* context, uint32_t rows)
    {
        auto& self = *static_cast<ProfiledJpegBands*>(context);
        {
            std::lock_guard guard(self.m_lock);
            self.m_rows = int(rows);
        }
        self.m_wake.notify_one();
    }

    // The decode returned; the converter finishes the rest (or stops when it failed).
    void End(bool decoded)
    {
        {
            std::lock_guard guard(m_lock);
            m_ended = true;
            m_decoded = decoded;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

    bool Finish()
    {
        if (!m_picture.data || m_failed)
            return false;
        return m_converted == m_picture.height || ConvertRows(m_converted, m_picture.height);
    }

private:
    bool ConvertRows(int first, int end)
    {
        const size_t w = size_t(m_picture.width);
        return RunRowRanges(end - first, int64_t(w) * 8, [&](int y0, int y1) {
            for (int y = first + y0; y < first + y1; ++y)
                m_profile.ConvertRow(m_picture.data + size_t(y) * w * 4, m_destination.data + size_t(y) * w * 4, w);
            return true;
        });
    }

    void Convert()
    {
        const int h = m_picture.height;
        // A few hundred kilobytes of rows per helper, as the photo without a profile converts.
        constexpr int kBandRows = 128;
        while (m_converted < h) {
            int rows = 0;
            {
                std::unique_lock guard(m_lock);
                m_wake.wait(guard, [&] { return m_ended || m_rows >= std::min(h, m_converted + kBandRows); });
                if (m_ended && !m_decoded)
                    return;
                rows = m_ended ? h : m_rows;
            }
            if (rows > m_converted) {
                if (!ConvertRows(m_converted, rows)) {
                    m_failed = true;
                    return;
                }
                m_converted = rows;
            }
        }
    }

    ImageBuffer8 m_picture{};
    ImageBuffer16& m_destination;
    const ProfileToWorking& m_profile;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    int m_rows = 0;         // decoded rows from the top (m_lock)
    bool m_ended = false;   // the decode returned (m_lock)
    bool m_decoded = false; // and succeeded (m_lock)
    // The converter thread's own; read by Finish after the join.
    bool m_failed = false;
    int m_converted = 0;
};

bool DecodeProfiledJpeg16(const std::vector<uint8_t>& bytes, ImageBuffer16& destination, const ProfileToWorking& profile)
{
    ProfiledJpegBands bands(destination, profile);
    const bool decoded = DecodeJpegBgra(bytes.data(), bytes.size(), 1, &ProfiledJpegBands::Allocate, &bands,
                                        &ProfiledJpegBands::RowsDone);
    bands.End(decoded);
    const bool ok = decoded && bands.Finish();
    if (!ok)
        FreeImageBuffer(destination);
    return ok;
}

bool DecodeIntoLayer(const platform::PhotoSource& source, const char16_t* path, int type, CZDLayer& layer)
{
    if (type == kImageTypeRaw) {
        std::lock_guard guard(RawDecoderLock);
        return DecodeRaw16(platform::ToNativePath(path).c_str(), layer.pixels) != 0;
    }
    ImageInfo info;
    info.ReadSource(path, source);
    // Numbers the 8-bit picture cannot hold (16-bit TIFF samples, CMYK inks) go through the
    // file's profile as they are.
    if (const ExifProperty* icc = info.FindProperty(platform::kPropertyIccProfile))
        if (const int profiled = LoadProfiledPicture16(source, path, icc->Value(), icc->length, layer.pixels); profiled >= 0)
            return profiled == 1;
    // The layer at the size the header gives, its pages mapped during the decode; the
    // conversion keeps it when the picture comes out at that size (a turned photo does not).
    int width = 0, height = 0;
    std::unique_ptr<OpenPagesAhead> pages;
    if (ReadImageFileSize(source, path, width, height) && width > 0 && height > 0 && AllocImage16(layer.pixels, width, height))
        pages.reset(new (std::nothrow) OpenPagesAhead(layer.pixels));
    // An embedded profile says what the numbers mean; the EXIF rule is for files without one
    // (or with sRGB's).
    std::unique_ptr<ProfileToWorking> profile = ProfileToWorking::ForPhoto(info);
    // A JPEG standing as stored, without a profile or with an RGB one, converts band by band as
    // it decodes (a grey profile reads only a picture that turns out grey throughout).
    if (type == kImageTypeJpeg && source.Whole() && (!profile || profile->Space() == ProfileSpace::Rgb)) {
        const std::vector<uint8_t>& bytes = source.Bytes();
        const int orientation = source.Orientation();
        JpegSampling sampling;
        // Chroma the decode leaves repeated is repaired before the profile reads it.
        const bool repeated = profile && ReadJpegSampling(bytes.data(), bytes.size(), sampling) &&
                              RepeatedJpegChroma(sampling, 1).Any();
        if ((orientation <= 1 || orientation > 8) && !repeated) {
            const bool ok = profile ? DecodeProfiledJpeg16(bytes, layer.pixels, *profile)
                                    : DecodeJpegPicture16(bytes.data(), bytes.size(), layer.pixels,
                                                          info.colorSpace == 2 ? kConvertAdobe : kConvertSrgb) != 0;
            if (!ok)
                FreeImageBuffer(layer.pixels);
            return ok;
        }
    }
    ImageBuffer8 picture;
    const bool loaded = LoadImage8(source, path, picture) != 0;
    pages.reset();
    if (!loaded) {
        FreeImageBuffer(layer.pixels);
        return false;
    }
    return PictureIntoLayer(info, type, picture, layer, std::move(profile), RepeatedChromaOfFile(source, type, info));
}

// The new document's one layer, named after the file; picture: already decoded from it.
std::unique_ptr<CZDLayer> OpenLayer(const std::u16string& file, const platform::PhotoSource& source, int type,
                                    ImageBuffer8* picture)
{
    auto layer = std::make_unique<CZDLayer>();
    const size_t slash = file.find_last_of(u'/');
    const std::u16string name = slash == std::u16string::npos ? file : file.substr(slash + 1);
    CopyTextBounded(layer->name, 32, platform::DisplayPath(name).c_str());
    layer->placement = 0;
    bool ok;
    if (picture) {
        ImageInfo info;
        info.ReadSource(file.c_str(), source);
        // Samples the 8-bit picture cannot hold go through the profile from the file itself.
        const ExifProperty* icc = info.FindProperty(platform::kPropertyIccProfile);
        const int profiled = icc ? LoadProfiledPicture16(source, file.c_str(), icc->Value(), icc->length, layer->pixels) : -1;
        if (profiled >= 0)
            FreeImageBuffer(*picture);
        ok = profiled >= 0 ? profiled == 1
                           : PictureIntoLayer(info, type, *picture, *layer, ProfileToWorking::ForPhoto(info),
                                              RepeatedChromaOfFile(source, type, info));
    } else {
        ok = DecodeIntoLayer(source, file.c_str(), type, *layer);
    }
    return ok && layer->pixels.data ? std::move(layer) : nullptr;
}

thread_local bool lastOpenDamaged = false;

// Fills doc with the file's one layer; picture, when given, was decoded from it already.
int OpenInto(CZDDoc& doc, const std::u16string& file, const platform::PhotoSource& source, ImageBuffer8* picture)
{
    lastOpenDamaged = false;
    ForgetDecodeFailure();
    const int type = SourceImageType(source, file.c_str());
    std::unique_ptr<CZDLayer> layer = OpenLayer(file, source, type, picture);
    if (!layer)
        return 0;
    // The decode ran on this thread just now.
    lastOpenDamaged = !picture && type == kImageTypeJpeg && JpegBgraLastWarnings() > 0;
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
    // A camera raw file is read by LibRaw alone.
    return ImageTypeFromExtension(file.c_str()) == kImageTypeRaw || source.Open(platform::ToNativePath(file));
}

int CZDDoc::OpenImage(const std::u16string& file)
{
    platform::PhotoSource source;
    if (!OpenPhotoSource(file, source))
        return 0;
    return OpenInto(*this, file, source, nullptr);
}

int OpenImageFrom(CZDDoc& doc, const std::u16string& file, const platform::PhotoSource& source)
{
    return OpenInto(doc, file, source, nullptr);
}

int OpenDecodedImage(CZDDoc& doc, const std::u16string& file, ImageBuffer8& picture, const platform::PhotoSource* opened)
{
    platform::PhotoSource own;
    if (ImageTypeFromExtension(file.c_str()) == kImageTypeRaw || !picture.data || (!opened && !own.Open(platform::ToNativePath(file)))) {
        FreeImageBuffer(picture);
        return 0;
    }
    return OpenInto(doc, file, opened ? *opened : own, &picture);
}

bool LastOpenWasDamaged()
{
    return lastOpenDamaged;
}
