// The save panel of an editor tab: the save tiles, JPEG presets, and saving one layer.
#include "batch/SavePanel.h"

#include "algorithms/JpegOptimize.h"
#include "batch/JpegPresets.h"
#include "dialogs/DialogSupport.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/DocumentUi.h"
#include "imaging/Draw8.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/ImageType.h"
#include "imaging/ImageCodec/JpegWriter.h"
#include "imaging/ProjectFile.h"
#include "imaging/PsdWriter.h"
#include "platform/DebugLines.h"
#include "platform/SaveJournal.h"
#include "platform/File.h"
#include "platform/FileProblem.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/ImageMetadata.h"
#include "platform/Path.h"
#include "platform/Thread.h"
#include "raster/Raster.h"
#include "raster/RasterPNG.h"
#include "raster/RasterStream.h"
#include "raster/RasterWide.h"
#include "ui/MessageBox.h"
#include "ui/RenderWindow.h"
#include "ui/StaticText.h"
#include "ui/Tree.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

constexpr uint64_t kOpaqueWhite = 0xFFFFFFFFFFFFFFFFull;
constexpr uint32_t kCaptionColour = 0xE6E6E6;
constexpr uint32_t kTipColour = 0xC8C8C8;
constexpr int kIconSide = 48;

JpegOptionsRunner g_jpegOptions;
std::atomic<int32_t> g_autoTile{0};

std::u16string LowerCase(std::u16string s)
{
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
    return s;
}

bool EndsWithNoCase(const std::u16string& path, const char16_t* suffix)
{
    const std::u16string s = suffix;
    return path.size() >= s.size() && LowerCase(path.substr(path.size() - s.size())) == s;
}

// The folder part with its trailing '/'.
std::u16string FolderOf(const std::u16string& path)
{
    const size_t slash = path.find_last_of(u'/');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

std::u16string WithoutExtension(const std::u16string& path)
{
    const size_t slash = path.find_last_of(u'/');
    const size_t dot = path.find_last_of(u'.');
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash))
        return path;
    return path.substr(0, dot);
}

void Tell(const char16_t* key)
{
    DialogMessage(key, kMbInformation, kMbOk);
}

// The encoded picture in memory: our JPEG encoder, the codec library for the others.
// Bytes written straight into the vector that is then written out.
class VectorStream : public CRasterStream {
public:
    explicit VectorStream(std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    bool Close() override { return true; }
    size_t Read(void*, size_t, size_t) override { return 0; }
    size_t Write(const void* buffer, size_t itemSize, size_t count) override
    {
        const auto* p = static_cast<const uint8_t*>(buffer);
        m_bytes.insert(m_bytes.end(), p, p + itemSize * count);
        return count;
    }
    bool Seek(int64_t, int) override { return false; }
    int64_t Tell() override { return int64_t(m_bytes.size()); }
    int64_t Size() override { return int64_t(m_bytes.size()); }
    bool Flush() override { return true; }
    bool Eof() override { return true; }
    int Error() override { return 0; }
    int GetC() override { return -1; }

private:
    std::vector<uint8_t>& m_bytes;
};

// The print resolution the photo states, in whole dots per inch: its EXIF resolution (per inch
// unless it says per cm), else its JFIF density. False when it states none in inches or cm.
bool PhotoDpi(const ImageInfo* info, int& x, int& y)
{
    if (!info)
        return false;
    auto rational = [&](uint32_t id, double& v) {
        const ExifProperty* p = info->FindProperty(id);
        if (!p || p->length < 8)
            return false;
        const uint8_t* b = p->Value();
        const uint32_t n = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        const uint32_t d = uint32_t(b[4]) | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 16 | uint32_t(b[7]) << 24;
        v = d ? double(n) / d : 0;
        return d != 0;
    };
    double dx = 0, dy = 0, scale = 1;
    if (rational(0x011A, dx) && rational(0x011B, dy)) {
        const ExifProperty* unit = info->FindProperty(0x0128);
        const int u = unit && unit->length >= 2 ? unit->Value()[0] | unit->Value()[1] << 8 : 2;
        if (u != 2 && u != 3)
            return false;
        scale = u == 3 ? 2.54 : 1;
    } else if (info->jfifUnits == 1 || info->jfifUnits == 2) {
        dx = info->jfifXDensity, dy = info->jfifYDensity;
        scale = info->jfifUnits == 2 ? 2.54 : 1;
    } else {
        return false;
    }
    dx *= scale, dy *= scale;
    if (dx < 1 || dy < 1 || dx > 1e6 || dy > 1e6)
        return false;
    x = int(dx + 0.5), y = int(dy + 0.5);
    return true;
}

// xDpi, yDpi: the resolution a TIFF states (JPEG and PNG get theirs with the metadata).
bool EncodePicture(const ImageBuffer8& picture, int type, bool withAlpha, std::vector<uint8_t>& out, int xDpi = 72,
                   int yDpi = 72)
{
    if (type == kImageTypePng) {
        // The picture's rows go to the writer as they are: no 24-bit copy of a photo first.
        // Room for the file reserved (pages are only touched as written), so it is never moved.
        out.clear();
        out.reserve(size_t(std::max(picture.width, 0)) * size_t(std::max(picture.height, 0)) * 41 / 10 + 65536);
        VectorStream stream(out);
        try {
            return picture.data && EncodePngBgra(picture.data, picture.width, picture.height, withAlpha, &stream) &&
                   !out.empty();
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    uint8_t* buffer = nullptr;
    int64_t size = 0;
    bool ok = false;
    if (type == kImageTypeJpeg) {
        JpegWriter writer;
        ok = writer.EncodeToMemory(buffer, size, picture, 195) != 0; // 95 without chroma subsampling
    } else {
        CRaster raster;
        ok = ImageToRaster8(picture, raster, withAlpha);
        if (ok) {
            raster.SetHorizontalDpi(xDpi);
            raster.SetVerticalDpi(yDpi);
        }
        ok = ok && raster.Encode(buffer, size, type == kImageTypePng ? RasterFormatPNG : RasterFormatTIF);
    }
    ok = ok && buffer && size > 0;
    if (ok)
        out.assign(buffer, buffer + size);
    std::free(buffer);
    return ok;
}

} // namespace

int PresetTargetKB(int kilobytes, uint32_t metadataBytes)
{
    int64_t t = int64_t(kilobytes) * 1024 - int64_t(metadataBytes);
    if (t < 1024)
        t = 1024;
    return int(std::min<int64_t>((t + 512) / 1024, INT32_MAX));
}

int FlattenForSave(const CZDDoc& doc, ImageBuffer8& out)
{
    if (doc.LayerCount() == 0)
        return 0;
    return FlattenDithered(doc, kOpaqueWhite, out);
}

namespace {

// The rows of a picture being dithered, for an encoder beside the dither: each handed over once
// the dither has finished it; null once the dither failed, which fails the encoding.
struct FinishedRows {
    DitherProgress* progress;
    const ImageBuffer8* picture;
    // Set once the dither has returned: the encoder's later threads wait for it alone, not
    // woken by every row told final.
    std::atomic<bool>* ended = nullptr;
    static const uint8_t* Row(void* c, int y)
    {
        const FinishedRows& r = *static_cast<FinishedRows*>(c);
        if (!r.progress->WaitForRow(y))
            return nullptr;
        return r.picture->data + size_t(y) * size_t(r.picture->width) * 4;
    }
    // Returns once the dither has returned: every row is final, or it failed.
    static void All(void* c)
    {
        const FinishedRows& r = *static_cast<FinishedRows*>(c);
        r.ended->wait(false, std::memory_order_acquire);
    }
};

// makeRows(progress) makes the dithered picture in `out`, telling `progress` its final rows;
// plain() makes it with no encoder beside it.
template <class MakeRows, class Plain>
int DitherBesideJpegEncoder(JpegSaveOptions& options, CJpegOptimize& jpeg, ImageBuffer8& out, MakeRows&& makeRows,
                            Plain&& plain)
{
    jpeg.m_firstEncoding.clear();
    jpeg.m_sourceThumbnail.clear();
    // The run's own test for encoding the source as it is (CJpegOptimize::Run).
    const bool asItIs = !jpeg.m_keepPreview && options.outputFlags == JpegOutputWrite && options.targetPolicy != 1 &&
                        (options.limitMode == 0 || options.limitValue <= 0) && options.smoothing == 0 &&
                        !options.deblock && !options.deriveTable && options.chroma <= 2;
    if (!asItIs)
        return plain();
    const int quality = std::clamp(options.quality, 1, 100);
    const uint8_t chroma = options.chroma;
    DitherProgress progress;
    std::atomic<bool> ended{false};
    std::vector<uint8_t> encoded;
    bool full = false;
    auto encodeRows = [&] {
        if (!progress.WaitForRow(0))
            return;
        // Set before the first row was told: read only now.
        const int W = out.width, H = out.height;
        full = chroma == 1;
        if (chroma == 2) {
            ChromaDetailCount count(W, H);
            while (!count.Decided()) {
                if (!progress.WaitForRow(std::min(H - 1, progress.RowsDone())))
                    return;
                count.Take(out, progress.RowsDone());
            }
            full = count.Detail();
        }
        FinishedRows rows{&progress, &out, &ended};
        // As the run encodes it: the record's quality, 100 more for full chroma, no own table.
        uint8_t* bytes = nullptr;
        int64_t size = 0;
        // One thread while it trails the dither, which has the processors; the bands left when
        // the dither is done go on the others as well. The file is the same.
        JpegWriter writer;
        writer.threads = 1;
        writer.laterThreads = std::min(platform::ProcessorCount(), 8) - 1;
        writer.allRows = &FinishedRows::All;
        if (writer.EncodeRowsToMemory(bytes, size, W, H, &FinishedRows::Row, &rows, full ? quality + 100 : quality) &&
            bytes && size > 0) {
            try {
                encoded.assign(bytes, bytes + size);
            } catch (...) {
                std::free(bytes);
                throw;
            }
        }
        std::free(bytes);
    };
    auto encode = [&] {
        try {
            encodeRows();
        } catch (const std::bad_alloc&) {
            encoded.clear(); // the run encodes it again; the flattening never waits for this thread
        }
    };
    std::thread encoder;
    try {
        encoder = std::thread(encode);
    } catch (const std::system_error&) {
        return plain(); // no thread to be had: the run encodes afterwards
    }
    const int ok = makeRows(&progress);
    ended.store(true, std::memory_order_release);
    ended.notify_all();
    // The EXIF thumbnail from the finished picture on this thread, while the encoder finishes
    // the rows it trails by: ready when the encoding is, instead of the file decoded again
    // afterwards. (A thread following the dither took the processors from it; the helpers may be
    // coding a step's history meanwhile.)
    std::vector<uint8_t> thumbnail;
    if (ok && jpeg.m_wantThumbnail) {
        try {
            thumbnail = ExifThumbnailOfPicture(out);
        } catch (const std::bad_alloc&) {
            thumbnail.clear(); // the metadata write makes it from the file
        }
    }
    encoder.join();
    if (ok && !encoded.empty()) {
        options.chroma = full ? 1 : 0;
        jpeg.m_firstEncoding.swap(encoded);
        jpeg.m_sourceThumbnail.swap(thumbnail);
    }
    return ok;
}

} // namespace

int FlattenForJpegSave(const CZDDoc& doc, JpegSaveOptions& options, CJpegOptimize& jpeg, ImageBuffer8& out)
{
    if (doc.LayerCount() == 0) {
        jpeg.m_firstEncoding.clear();
        jpeg.m_sourceThumbnail.clear();
        return FlattenForSave(doc, out);
    }
    return DitherBesideJpegEncoder(
        options, jpeg, out, [&](DitherProgress* progress) { return FlattenDithered(doc, kOpaqueWhite, out, progress); },
        [&] { return FlattenForSave(doc, out); });
}

int DitherForJpegSave(const ImageBuffer16& picture, JpegSaveOptions& options, CJpegOptimize& jpeg, ImageBuffer8& out)
{
    if (!picture.data) {
        jpeg.m_firstEncoding.clear();
        jpeg.m_sourceThumbnail.clear();
        return 0;
    }
    const size_t rowValues = size_t(picture.width) * 4;
    return DitherBesideJpegEncoder(
        options, jpeg, out,
        [&](DitherProgress* progress) {
            return DitherRows16To8(picture.width, picture.height, out, [&](int y, uint16_t*) {
                return static_cast<const uint16_t*>(picture.data + size_t(y) * rowValues);
            }, progress);
        },
        [&] { return ConvertImage16To8Dithered(picture, out); });
}

namespace {

// The file's bytes once they are all made: in place of the file they replace, beside it first.
int PutEncodedFile(const std::vector<uint8_t>& bytes, const std::u16string& path)
{
    if (!platform::MayReplaceFile(platform::ToNativePath(path), false))
        return 0;
    return platform::WriteWholeFileAtomic(path, bytes) ? 1 : 0;
}

// The picture dithered to 8 bits into `out` on this thread (and its helpers) while the PNG
// writer, on a thread of its own, compresses each strip as soon as the rows it needs are final:
// the save takes about the longer of the two instead of both. The bytes are those of encoding
// the finished picture. 0 when the dither failed; `encoded` tells whether the bytes were made.
int DitherBesidePngWriter(const ImageBuffer16& picture, ImageBuffer8& out, std::vector<uint8_t>& bytes, bool& encoded)
{
    encoded = false;
    const int W = picture.width, H = picture.height;
    const size_t rowValues = size_t(W) * 4;
    // The writer leaves the dither's processors to it until the last row has come: a row whose
    // thread is put aside holds up every row below it. A dither on one thread means a busy
    // machine, where more writer threads only put it aside (measured on the 15 MP drawing at a
    // load of 20 on four processors: save 558 ms with one early thread, 596 with three).
    const int ditherThreads = DitherThreadsForTheMachine();
    const int earlyThreads = ditherThreads <= 1 ? 1 : std::max(1, platform::ProcessorCount() - ditherThreads);
    auto dither = [&](DitherProgress* progress) {
        return DitherRows16To8(W, H, out, [&](int y, uint16_t*) {
            return static_cast<const uint16_t*>(picture.data + size_t(y) * rowValues);
        }, progress, ditherThreads);
    };
    // Decided before any row exists: the header comes first.
    const bool rgba = !OpaqueIn8Bits(picture);
    DitherProgress progress;
    FinishedRows rows{&progress, &out};
    bool made = false;
    auto encode = [&] {
        try {
            bytes.clear();
            bytes.reserve(size_t(W) * size_t(H) * 41 / 10 + 65536); // never moved while it grows
            VectorStream stream(bytes);
            made = EncodePngBgraRows(W, H, rgba, &FinishedRows::Row, &rows, &stream, earlyThreads) && !bytes.empty();
        } catch (const std::bad_alloc&) {
            made = false;
        }
    };
    std::thread encoder;
    try {
        encoder = std::thread(encode);
    } catch (const std::system_error&) {
        // No thread to be had: one after the other.
        const int ok = dither(nullptr);
        encoded = ok && EncodePicture(out, kImageTypePng, true, bytes);
        return ok;
    }
    const int ok = dither(&progress);
    encoder.join();
    encoded = ok && made;
    return ok;
}

} // namespace

int DitherAndWritePng(const ImageBuffer16& picture, const std::u16string& path, bool* ditherFailed)
{
    if (ditherFailed)
        *ditherFailed = false;
    ImageBuffer8 out{};
    std::vector<uint8_t> bytes;
    bool encoded = false;
    const int dithered = picture.data && picture.width > 0 && picture.height > 0
                             ? DitherBesidePngWriter(picture, out, bytes, encoded)
                             : 0;
    FreeImageBuffer(out);
    if (!dithered) {
        if (ditherFailed)
            *ditherFailed = true;
        return 0;
    }
    return encoded ? PutEncodedFile(bytes, path) : 0;
}

int WriteWidePng(const ImageBuffer16& picture, const std::u16string& path, bool* encodeFailed)
{
    if (encodeFailed)
        *encodeFailed = false;
    std::vector<uint8_t> bytes;
    if (!EncodeWideImage(picture, kImageTypePng, true, bytes)) {
        if (encodeFailed)
            *encodeFailed = true;
        return 0;
    }
    return PutEncodedFile(bytes, path);
}

std::u16string XmpLossText(const std::u16string& name, const MetadataLoss& loss)
{
    if (loss.wholeXmp) {
        const std::optional<platform::String16> text = platform::Format(UiText(u"SavedWithoutAnyXmp"), name);
        return text ? std::u16string(*text) : std::u16string(UiText(u"SavedWithoutAnyXmp"));
    }
    if (loss.xmpFields.empty())
        return {};
    std::u16string fields;
    for (const std::string& f : loss.xmpFields)
        fields += (fields.empty() ? u"" : u", ") + platform::Utf8ToUtf16(f);
    const std::optional<platform::String16> text = platform::Format(UiText(u"SavedWithoutXmp"), name, fields);
    return text ? std::u16string(*text) : std::u16string(UiText(u"SavedWithoutXmp"));
}

const char16_t* MetadataLossKey(const MetadataLoss& loss)
{
    return loss.unreadable ? u"SavedWithoutUnreadable" : u"SavedWithoutXmp";
}

std::u16string MetadataLossText(const std::u16string& name, const MetadataLoss& loss)
{
    if (!loss.unreadable)
        return XmpLossText(name, loss);
    const std::optional<platform::String16> text = platform::Format(UiText(u"SavedWithoutUnreadable"), name);
    return text ? std::u16string(*text) : std::u16string(UiText(u"SavedWithoutUnreadable"));
}

std::u16string InfoLossText(const std::u16string& name, const ImageInfo& info)
{
    bool exif = false, xmp = false, iptc = false;
    for (const ExifProperty* p : info.properties) {
        xmp = xmp || p->id == platform::kPropertyXmpPacket;
        iptc = iptc || p->id == platform::kPropertyIptcData;
        exif = exif || !platform::IsBlockProperty(p->id);
    }
    std::u16string parts;
    for (const auto& [had, part] : {std::pair{exif, u"EXIF"}, std::pair{xmp, u"XMP"}, std::pair{iptc, u"IPTC"}})
        if (had)
            parts += (parts.empty() ? u"" : u", ") + std::u16string(part);
    if (parts.empty())
        parts = u"EXIF";
    const std::optional<platform::String16> text = platform::Format(UiText(u"SavedWithoutInfo"), name, parts);
    return text ? std::u16string(*text) : std::u16string(UiText(u"SavedWithoutInfo"));
}

bool GetsNewThumbnail(const ImageInfo* info, int policy)
{
    return info && policy == 2 && info->FindProperty(kTagThumbnailData);
}

namespace {

// The metadata goes into the bytes first, so the file appears once, whole. Metadata that
// cannot go in leaves the picture to be written without it: the picture is what counts.
int PutWithInfo(std::vector<uint8_t>& bytes, const std::u16string& path, ImageInfo* info, MetadataLoss* loss,
                std::vector<uint8_t>* thumbnail)
{
    bool withInfo = true;
    if (info) {
        std::vector<uint8_t> tagged = bytes;
        if (info->WriteBack(tagged, path.c_str(), loss, thumbnail))
            bytes.swap(tagged);
        else
            withInfo = false;
    }
    if (!PutEncodedFile(bytes, path))
        return 0;
    return withInfo ? 1 : kWrittenWithoutInfo;
}

} // namespace

bool FromSixteenBitFile(const std::u16string& path)
{
    if (path.empty())
        return false;
    CRasterFileStream stream;
    return stream.Open(platform::ToNativePath(path).c_str(), "rb") && StoredSampleBits(&stream) == 16;
}

namespace {

// `flat` (working pixels, the caller's own copy) encoded as 16-bit samples; freed.
bool EncodeWideCopy(ImageBuffer16& flat, int type, bool withAlpha, std::vector<uint8_t>& out)
{
    // No dither: 16-bit samples hold the working picture's steps as they are.
    ConvertPixels16ToSamples16(flat.data, flat.data, flat.pixelCount);
    bool translucent = false;
    for (size_t i = 0; withAlpha && i < flat.pixelCount && !translucent; ++i)
        translucent = flat.data[4 * i + 3] != 0xFFFF;
    bool ok = false;
    try {
        if (type == kImageTypePng) {
            VectorStream stream(out);
            ok = EncodePng16(flat.data, flat.width, flat.height, translucent, &stream) && !out.empty();
        } else {
            CRasterMemStream stream; // libtiff seeks back to write the header
            ok = stream.Open() && EncodeTiff16(flat.data, flat.width, flat.height, translucent, &stream);
            int64_t size = 0;
            const uint8_t* block = ok ? stream.Block(size) : nullptr;
            ok = ok && block && size > 0;
            if (ok)
                out.assign(block, block + size);
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    FreeImageBuffer(flat);
    if (!ok)
        out.clear();
    return ok;
}

} // namespace

bool EncodeWidePicture(const CZDDoc& doc, int type, bool withAlpha, std::vector<uint8_t>& out)
{
    out.clear();
    if ((type != kImageTypePng && type != kImageTypeTiff) || doc.LayerCount() == 0)
        return false;
    ImageBuffer16 flat{};
    if (!doc.Flatten(flat, kOpaqueWhite))
        return false;
    return EncodeWideCopy(flat, type, withAlpha, out);
}

bool EncodeWideImage(const ImageBuffer16& picture, int type, bool withAlpha, std::vector<uint8_t>& out)
{
    out.clear();
    if ((type != kImageTypePng && type != kImageTypeTiff) || !picture.data)
        return false;
    ImageBuffer16 copy{};
    if (!CopyImage16(copy, picture))
        return false;
    return EncodeWideCopy(copy, type, withAlpha, out);
}

int WriteWidePictureAs(const CZDDoc& doc, const std::u16string& path, int type, ImageInfo* info, MetadataLoss* loss)
{
    std::vector<uint8_t> bytes;
    if (!EncodeWidePicture(doc, type, type == kImageTypePng, bytes))
        return 0;
    return PutWithInfo(bytes, path, info, loss, nullptr);
}

int WritePictureAs(const ImageBuffer8& picture, const std::u16string& path, int type, ImageInfo* info,
                   MetadataLoss* loss)
{
    switch (type) {
    case kImageTypeJpeg:
    case kImageTypePng:
    case kImageTypeTiff: {
        std::vector<uint8_t> bytes;
        // A JPEG's new EXIF thumbnail is made from the picture while the encoder codes it.
        std::vector<uint8_t> thumbnail;
        std::thread reducer;
        if (type == kImageTypeJpeg && GetsNewThumbnail(info, 2)) {
            try {
                reducer = std::thread([&] {
                    try {
                        thumbnail = ExifThumbnailOfPicture(picture);
                    } catch (const std::bad_alloc&) {
                        thumbnail.clear(); // made from the file then
                    }
                });
            } catch (const std::system_error&) {
            }
        }
        // A TIFF states the photo's print resolution in its own tags, which the metadata write
        // leaves as the encoder made them.
        int xDpi = 72, yDpi = 72;
        if (type == kImageTypeTiff)
            PhotoDpi(info, xDpi, yDpi);
        const int encoded = EncodePicture(picture, type, type == kImageTypePng, bytes, xDpi, yDpi);
        if (reducer.joinable())
            reducer.join();
        if (!encoded)
            return 0;
        return PutWithInfo(bytes, path, info, loss, &thumbnail);
    }
    case kImageTypeGif:
        return CodecSaveImage8(picture, path.c_str(), true);
    case kImageTypeBmp:
    case kImageTypeTga:
    case kImageTypePcx:
        return CodecSaveImage8(picture, path.c_str(), false);
    default:
        return 0; // RAW and unknown types cannot be written back
    }
}

int WriteJpegBytes(std::vector<uint8_t>& bytes, const std::u16string& path, ImageInfo* info, int policy,
                   MetadataLoss* loss, const std::vector<uint8_t>* thumbnail)
{
    if (bytes.empty()) {
        errno = 0;
        return 0;
    }
    // The metadata writers take the type from the name: these bytes are a JPEG whatever it ends in.
    const std::u16string typed = ImageTypeFromExtension(path.c_str()) == kImageTypeJpeg ? path : path + u".jpg";
    bool withInfo = true;
    if (info && (policy == 1 || policy == 2)) {
        // Both put the new bytes in place only once all of them are made: a failure leaves the
        // encoder's as they were, without a copy of a photo's megabytes made beforehand.
        const int put = policy == 1 ? SaveImageProperties(bytes, typed.c_str(), *info)
                                    : info->WriteBack(bytes, typed.c_str(), loss, thumbnail);
        withInfo = put != 0;
        // The edited fields are the photo's own: unread, they are missing as well.
        if (withInfo && policy == 1 && loss && info->metadataUnreadable)
            loss->unreadable = true;
    }
    errno = 0;
    const bool written = platform::WriteWholeFileAtomic(path, bytes);
    const int error = errno;
    std::vector<uint8_t>().swap(bytes);
    errno = error;
    if (!written)
        return 0;
    return withInfo ? 1 : kWrittenWithoutInfo;
}

// ---- the panel ----------------------------------------------------------------------------

CSaveDlg::CSaveDlg(CZDDoc* doc, std::u16string path, ImageInfo* info)
    : m_doc(doc), m_path(std::move(path)), m_info(info), m_presets(kJpegSavePresets)
{
    m_imageType = m_path.empty() ? kImageTypeOther : ImageTypeFromExtension(m_path.c_str());
}

CSaveDlg::~CSaveDlg()
{
    CSaveDlg::ReleaseResources(1);
    delete m_list;
    FreeImageList8(m_icons);
    FreeImageBuffer(m_mark);
}

void CSaveDlg::ReleaseResources(int flag)
{
    RemoveChild(&m_panel);
    m_panel.ReleaseResources(flag);
    CDialogSprite::ReleaseResources(flag);
}

int CSaveDlg::OnInitDialog()
{
    CSprite* listFrame = GetControl(kPresetListId);
    CSprite* line = GetControl(kSeparatorId);
    if (!listFrame || !line)
        return 0;
    const SRect lr = listFrame->Rect();
    m_panelRect = {10, 40, lr.left - 30, line->Rect().top - 10};
    if (m_panelRect.Width() < 64 || m_panelRect.Height() < 64)
        return 0;
    if (!m_panel.Create(this, nullptr, kPanelId, 2, m_panelRect.left, m_panelRect.top, m_panelRect.right,
                        m_panelRect.bottom))
        return 0;
    m_panel.m_background.store(0);
    m_panelMade = true;
    FreeImageList8(m_icons);
    FreeImageBuffer(m_mark);
    if (!LoadUiImageStrip(UiImageFolder::Skin, u"save.png", kIconSide, m_icons) || m_icons.size() < 5 ||
        !LoadUiImage(UiImageFolder::Skin, u"include.png", m_mark))
        return 0;
    if (!BuildTiles())
        return 0;
    AddChild(&m_panel);
    if (m_imageType == kImageTypeOther || m_imageType == kImageTypeRaw)
        m_panel.EnableItem(kSaveBack, 0);
    if (!g_jpegOptions)
        m_panel.EnableItem(kJpegOptions, 0);

    // The list takes the place of its frame in the template.
    m_list = new CFlatSimpleList;
    if (!m_list->Create(this, nullptr, kPresetListId, 3, lr.left, lr.top, lr.right, lr.bottom))
        return 0;
    AddChild(m_list);
    m_presets.Load(); // a missing or damaged file leaves the list empty
    for (size_t i = 0; i < m_presets.Count(); ++i) {
        m_list->AddItem(JpegPresetShownName(JpegPresetName(m_presets.Record(i))).c_str(), nullptr);
    }
    // A row saves at once: the arrows only move to it, Enter saves.
    m_list->m_keysOnlyMove = 1;
    m_list->SetSelection(-1, false, false);
    platform::DebugLine("zendra: save panel shown, %zu presets\n", m_presets.Count());
    return 1;
}

void CSaveDlg::SetInitialFocus()
{
    if (m_panelMade && m_window)
        m_window->SetFocus(&m_panel, false);
}

int CSaveDlg::BuildTiles()
{
    const int W = m_panelRect.Width(), H = m_panelRect.Height();
    const int A = H * 36 / 100, B = H * 72 / 100, C = H * 26 / 100;
    auto picture = [&](int id, int frame, int width, int height, const char16_t* caption, const char16_t* tip,
                       const SRect& r) {
        ImageBuffer8 image;
        if (!AllocImage8(image, std::max(1, width), std::max(1, height)))
            return 0;
        std::fill_n(image.data, size_t(image.width) * image.height * 4, uint8_t(0));
        BlendImage8(image, *m_icons[size_t(frame)], 5, 5, true, 256);
        DrawTextInRect(image, UiText(caption), 24, kCaptionColour, 0, 0, 60, 5, image.width, 5 + 28);
        // The tip wraps once, at the word nearest its middle, when it would not fit on one line
        // (about 7 pixels a character at this height).
        const std::u16string text = UiText(tip);
        const int room = std::max(1, image.width - 65);
        std::u16string first = text, second;
        if (int(text.size()) * 7 > room) {
            const size_t mid = text.size() / 2;
            const size_t before = text.rfind(u' ', mid), after = text.find(u' ', mid);
            size_t cut = before;
            if (cut == std::u16string::npos || (after != std::u16string::npos && after - mid < mid - before))
                cut = after;
            if (cut != std::u16string::npos) {
                first = text.substr(0, cut);
                second = text.substr(cut + 1);
            }
        }
        DrawTextInRect(image, first.c_str(), 14, kTipColour, 0, 0, 60, 32, 60 + room, 32 + 18);
        if (!second.empty())
            DrawTextInRect(image, second.c_str(), 14, kTipColour, 0, 0, 60, 50, 60 + room, 50 + 18);
        const int ok = m_panel.AddItem(id, 1, nullptr, nullptr, nullptr, r.left, r.top, r.right, r.bottom);
        if (ok)
            m_panel.SetLastItemImage(image);
        FreeImageBuffer(image);
        return ok;
    };
    auto iconOnly = [&](int id, int frame, const char16_t* tip, const SRect& r) {
        return m_panel.AddItem(id, 1, nullptr, UiText(tip), m_icons[size_t(frame)], r.left, r.top, r.right, r.bottom);
    };
    return picture(kProject, 0, W - A - 4, std::min(A - 4, 72), u"SaveProject", u"ProjTip",
                   {0, 0, W - A - 2, A - 2}) &&
           iconOnly(kSaveBack, 3, u"SaveBackTip", {W - A, 0, W - 2, A - 2}) &&
           picture(kJpegOptions, 1, W - 4, std::min(A - 4, 72), u"SaveJpeg", u"JpegTip", {0, A, W - 2, 2 * A - 2}) &&
           iconOnly(kOtherFormat, 4, u"SaveOther", {0, B, C, B + C}) &&
           picture(kPng, 2, W - C - 8, std::min(C, 62), u"Save PNG", u"PNGTip", {C + 2, B, W - 2, B + C});
}

int CSaveDlg::OnDraw(uint32_t time)
{
    // Read after the base draw: a fading dialog marks itself dirty there.
    const int result = CDialogSprite::OnDraw(time);
    if (result && AllDirty() && m_mark.data && m_image.data)
        BlendImage8(m_image, m_mark, m_panelRect.right + 5,
                    m_panelRect.top + (m_panelRect.Height() - m_mark.height) / 2 + 5, true, 128);
    return result;
}

int CSaveDlg::OnSpriteMessage(SpriteMessage* m)
{
    if (m && m->code == MSG_TREE_SELECT && m_list && m->sender == m_list) {
        if (m->param1 >= 0 && size_t(m->param1) < m_presets.Count()) {
            SaveAsJpeg(size_t(m->param1));
            if (Result() != 1)
                m_list->SetSelection(-1, false, false);
        }
    } else if (m && m->code == MSG_PANEL_CLICK && m->sender == &m_panel) {
        switch (int(m->param1)) {
        case kProject: SaveAsProject(); break;
        case kSaveBack: SaveBack(); break;
        case kJpegOptions: ShowJpegOptions(); break;
        case kPng: SaveAsPng(); break;
        case kOtherFormat: SaveAsOtherFormat(); break;
        default: break;
        }
    } else if (m && m->code == MSG_COMMAND) {
        OnCommand(int(m->param1));
    }
    return CMessageSprite::OnSpriteMessage(m);
}

std::u16string CSaveDlg::GetInitialFileName(const char16_t* kind) const
{
    if (m_path.empty())
        return {};
    IFileDialogs* dialogs = TheDocumentUi().fileDialogs;
    std::u16string last = dialogs ? dialogs->GetLastPath(kind) : std::u16string();
    const std::u16string base = WithoutExtension(m_path);
    if (last.empty())
        return base;
    if (last.back() != u'/')
        last += u'/';
    return last + base.substr(FolderOf(base).size());
}

void CSaveDlg::RememberFolder(const char16_t* kind, const std::u16string& file) const
{
    if (IFileDialogs* dialogs = TheDocumentUi().fileDialogs)
        dialogs->SetLastPath(kind, FolderOf(file));
}

bool CSaveDlg::ChooseFile(const char16_t* kind, const char16_t* defaultExtension, std::u16string& path)
{
    IFileDialogs* dialogs = TheDocumentUi().fileDialogs;
    std::u16string start = GetInitialFileName(kind);
    // A layer is offered as the PNG its suggested name says, not under the bare name (which
    // may be the photo's own, ending in ".jpg").
    if (!start.empty() && std::u16string_view(kind) == u"SaveLayer")
        start += u".png";
    if (!dialogs || !dialogs->ChooseSaveFile(defaultExtension, start, path) || path.empty() ||
        path.size() > 1023)
        return false;
    // A path that leads to a folder, a device, a pipe or a socket is never written: said at once,
    // before anything is asked or encoded.
    if (const std::u16string refused = SaveRefusedText(path); !refused.empty()) {
        DialogMessageText(u"saveNotFile", refused, kMbError, kMbOk);
        return false;
    }
    // The chooser never asks about an existing file: a typed name would replace it silently.
    // Asked only where a file is there to replace: a link that leads nowhere is refused with its
    // reason by the save itself.
    if (platform::SaveWouldReplaceFile(path)) {
        const char16_t* question = path == m_path ? u"Askoverwriteorg" : u"Askoverwrite";
        if (DialogMessage(question, kMbQuestion, kMbYesNo) != 6)
            return false;
    }
    return true;
}

void CSaveDlg::Succeeded()
{
    UpdateData(1);
    SetResult(1);
}

void CSaveDlg::SaveAsProject()
{
    if (!m_doc)
        return;
    std::u16string path;
    if (!ChooseFile(u"SaveProject", u"zdoc", path))
        return;
    std::unique_ptr<ImageInfoProperties> properties = m_info ? std::make_unique<ImageInfoProperties>(*m_info) : nullptr;
    ProjectSaveResult result;
    int error;
    {
        BusyScope busy;
        errno = 0;
        result = SaveProjectFile(path, *m_doc, properties.get());
        error = errno;
    }
    RememberFolder(u"SaveProject", path);
    if (result != ProjectSaveResult::Saved)
        SaveFailedMessage(path, error);
    else
        Succeeded();
}

void CSaveDlg::SaveBack()
{
    if (!m_doc || m_path.empty() || m_imageType == kImageTypeOther || m_imageType == kImageTypeRaw)
        return;
    if (DialogMessage(u"Askoverwriteorg", kMbQuestion, kMbYesNo) != 6)
        return;
    // A photo from a 16-bit file goes back at 16 bits: at 8 it would lose half its precision.
    const bool wide = (m_imageType == kImageTypePng || m_imageType == kImageTypeTiff) && FromSixteenBitFile(m_path);
    ImageBuffer8 picture{};
    if (!wide && !FlattenForSave(*m_doc, picture)) {
        Tell(u"unexpect");
        return;
    }
    int ok;
    int error;
    MetadataLoss loss;
    {
        BusyScope busy;
        errno = 0;
        ok = wide ? WriteWidePictureAs(*m_doc, m_path, m_imageType, m_info, &loss)
                  : WritePictureAs(picture, m_path, m_imageType, m_info, &loss);
        error = errno;
    }
    FreeImageBuffer(picture);
    if (!ok) {
        SaveFailedMessage(m_path, error);
        return;
    }
    const std::u16string name(platform::FileNamePart(m_path));
    if (ok == kWrittenWithoutInfo && m_info)
        DialogMessageText(u"SavedWithoutInfo", InfoLossText(name, *m_info), kMbInformation, kMbOk);
    else if (loss.Any())
        DialogMessageText(MetadataLossKey(loss), MetadataLossText(name, loss), kMbInformation, kMbOk);
    Succeeded();
}

bool CSaveDlg::PresetOptions(size_t i, JpegSaveOptions& options) const
{
    if (i >= m_presets.Count())
        return false;
    static_assert(kJpegPresetOptionsOffset + sizeof(JpegSaveOptions) <= kJpegSavePresets.recordSize);
    std::memcpy(&options, m_presets.Record(i).data() + kJpegPresetOptionsOffset, sizeof options);
    // The stored picture references mean nothing here.
    std::memset(reinterpret_cast<uint8_t*>(&options) + offsetof(JpegSaveOptions, sourceSlot), 0,
                sizeof options - offsetof(JpegSaveOptions, sourceSlot));
    options.path[1023] = 0;
    return true;
}

void CSaveDlg::SaveAsJpeg(size_t preset)
{
    JpegSaveOptions options;
    if (!m_doc || !PresetOptions(preset, options))
        return;
    if (m_doc->LayerCount() == 0) {
        Tell(u"unexpect");
        return;
    }
    std::u16string path;
    if (!ChooseFile(u"SaveJPG", u"jpg", path))
        return;
    ImageBuffer8 picture;
    const uint8_t policy = reinterpret_cast<const uint8_t*>(&options)[kJpegOptionsExifPolicy];
    const int limitKB = options.targetPolicy == 2 ? options.targetKB : 0;
    options.version = 2;
    options.chroma = 2;
    if (options.targetPolicy != 0)
        options.targetKB = PresetTargetKB(options.targetKB, m_info ? m_info->GetMetadataSize(policy) : 256);
    // The encoder hands its bytes over; the metadata goes into them and the file is written once,
    // in place of the target only when all of it is on disk.
    std::memset(options.path, 0, sizeof options.path);
    options.outputFlags = JpegOutputWrite;
    bool flattened, ok;
    int error = 0, written = 0;
    MetadataLoss loss;
    {
        BusyScope busy;
        ImageBuffer8 work;
        CJpegOptimize jpeg;
        jpeg.m_keepPreview = false;
        // The picture is flattened while its first encoding is made; nothing is written
        // when it cannot be made.
        jpeg.SetPictures(&picture, &work);
        jpeg.m_wantThumbnail = GetsNewThumbnail(m_info, policy);
        flattened = FlattenForJpegSave(*m_doc, options, jpeg, picture);
        ok = flattened && jpeg.Run(options) == 1 && jpeg.Outcome() == JpegOptimizeOutcome::Done;
        FreeImageBuffer(work);
        if (ok) {
            written = WriteJpegBytes(jpeg.m_fileBytes, path, m_info, policy, &loss, &jpeg.m_sourceThumbnail);
            error = errno;
        }
    }
    FreeImageBuffer(picture);
    if (!written) {
        if (ok)
            SaveFailedMessage(path, error);
        else
            Tell(u"unexpect");
        if (m_list)
            m_list->SetSelection(-1, false, false);
        return;
    }
    RememberFolder(u"SaveJPG", path);
    const std::u16string name(platform::FileNamePart(path));
    if (written == kWrittenWithoutInfo && m_info)
        DialogMessageText(u"SavedWithoutInfo", InfoLossText(name, *m_info), kMbInformation, kMbOk);
    else if (loss.Any())
        DialogMessageText(MetadataLossKey(loss), MetadataLossText(name, loss), kMbInformation, kMbOk);
    // Lowering the quality has a floor: a picture too large or too busy still misses the size at
    // the lowest quality. The file is kept, and the user is told what it came to.
    std::error_code sizeError;
    const uintmax_t size = std::filesystem::file_size(platform::ToNativePath(path), sizeError);
    if (limitKB > 0 && !sizeError && size > uintmax_t(limitKB) * 1024) {
        std::optional<platform::String16> text =
            platform::Format(UiText(u"TargetNotReached"), limitKB, int((size + 1023) / 1024));
        DialogMessageText(u"TargetNotReached", text ? std::u16string(*text) : std::u16string(UiText(u"TargetNotReached")),
                          kMbInformation, kMbOk);
    }
    Succeeded();
}

void CSaveDlg::ShowJpegOptions()
{
    if (!m_doc || !g_jpegOptions)
        return;
    m_fadeOutOnClose = 0;
    SetVisible(0);
    SetAllDirty(1);
    Invalidate();
    const int result = g_jpegOptions(*m_doc, m_path, m_info);
    if (result == 1) {
        SetResult(1);
        return;
    }
    SetVisible(1);
    SetAllDirty(1);
    Invalidate();
}

void CSaveDlg::SaveAsPng()
{
    const CZDLayer* layer = m_doc ? m_doc->GetCurrentLayer() : nullptr;
    if (!layer) {
        Tell(u"unexpect");
        return;
    }
    // The name first: nothing is dithered for a chooser that is cancelled.
    std::u16string path;
    if (!ChooseFile(u"SavePNG", u"png", path))
        return;
    int ok;
    int error;
    bool ditherFailed = false;
    {
        BusyScope busy;
        // Always PNG, whatever the typed name ends in.
        errno = 0;
        ok = FromSixteenBitFile(m_path) ? WriteWidePng(layer->pixels, path, &ditherFailed)
                                        : DitherAndWritePng(layer->pixels, path, &ditherFailed);
        error = errno;
    }
    if (ditherFailed) {
        Tell(u"unexpect");
        return;
    }
    if (!ok) {
        SaveFailedMessage(path, error);
        return;
    }
    RememberFolder(u"SavePNG", path);
    Succeeded();
}

void CSaveDlg::SaveAsOtherFormat()
{
    if (!m_doc)
        return;
    std::u16string path;
    if (!ChooseFile(u"SaveOthers", u"", path))
        return;
    const int format = CodecFormatFromExtension(path.c_str());
    const int wideType = format == RasterFormatPNG ? kImageTypePng : format == RasterFormatTIF ? kImageTypeTiff : 0;
    const bool wide = wideType && FromSixteenBitFile(m_path);
    ImageBuffer8 picture{};
    if (!wide && !FlattenForSave(*m_doc, picture)) {
        Tell(u"unexpect");
        return;
    }
    int ok;
    int error;
    bool unknownType = false;
    MetadataLoss loss;
    {
        BusyScope busy;
        errno = 0;
        const int type = ImageTypeFromExtension(path.c_str());
        if (EndsWithNoCase(path, u".psd")) {
            // The layer writer takes 16-bit pixels: the flattened picture goes as one layer.
            ImageBuffer16 flat;
            ok = m_doc->Flatten(flat, kOpaqueWhite) && CPSDLayerSave().SaveFile(path, flat);
            FreeImageBuffer(flat);
        } else if (format < 0) {
            ok = 0;
            unknownType = true;
        } else if (wide) {
            // A photo from a 16-bit file keeps its 16 bits; its camera data and profile go along.
            ok = WriteWidePictureAs(*m_doc, path, wideType, m_info, &loss);
        } else if (type == kImageTypeJpeg || type == kImageTypePng || type == kImageTypeTiff) {
            // Another name or type is still the same photo: its camera data and profile go along.
            ok = WritePictureAs(picture, path, type, m_info, &loss);
        } else {
            ok = CodecSaveImage8(picture, path.c_str(), false);
        }
        error = errno;
    }
    FreeImageBuffer(picture);
    if (unknownType) {
        const std::optional<platform::String16> text =
            platform::Format(UiText(u"SaveUnknownType"), platform::DisplayPath(path));
        DialogMessageText(u"SaveUnknownType", text ? std::u16string(*text) : std::u16string(UiText(u"ErrorSave")),
                          kMbError, kMbOk);
        return;
    }
    if (!ok) {
        SaveFailedMessage(path, error);
        return;
    }
    RememberFolder(u"SaveOthers", path);
    const std::u16string name(platform::FileNamePart(path));
    if (ok == kWrittenWithoutInfo && m_info)
        DialogMessageText(u"SavedWithoutInfo", InfoLossText(name, *m_info), kMbInformation, kMbOk);
    else if (loss.Any())
        DialogMessageText(MetadataLossKey(loss), MetadataLossText(name, loss), kMbInformation, kMbOk);
    Succeeded();
}

int CSaveDlg::SaveLayerAs(const ImageBuffer16& layer, bool sixteenBits)
{
    std::u16string path;
    // The two types it writes; a name ending in neither is a PSD, and is named so before the
    // question whether to replace a file.
    if (!ChooseFile(u"SaveLayer", u"psd|png", path))
        return 0;
    const bool png = EndsWithNoCase(path, u".png");
    if (!png && !EndsWithNoCase(path, u".psd")) {
        path += u".psd";
        if (platform::SaveWouldReplaceFile(path) && DialogMessage(u"Askoverwrite", kMbQuestion, kMbYesNo) != 6)
            return 0;
    }
    BusyScope busy;
    if (png) {
        errno = 0;
        bool ditherFailed = false;
        const int ok = sixteenBits ? WriteWidePng(layer, path, &ditherFailed) : DitherAndWritePng(layer, path, &ditherFailed);
        const int error = errno;
        if (ditherFailed) {
            Tell(u"unexpect");
            return 0;
        }
        if (!ok) {
            SaveFailedMessage(path, error);
            return 0;
        }
        RememberFolder(u"SaveLayer", path);
    } else {
        errno = 0;
        if (!CPSDLayerSave().SaveFile(path, layer)) {
            SaveFailedMessage(path, errno);
            return 0;
        }
    }
    SetResult(1);
    return 1;
}

void SetJpegOptionsRunner(JpegOptionsRunner runner)
{
    g_jpegOptions = std::move(runner);
}

void SetSavePanelAutoTile(int32_t tileId)
{
    g_autoTile.store(tileId);
}

int RunSavePanel(CZDDoc& doc, const std::u16string& path, ImageInfo* info)
{
    CSaveDlg dialog(&doc, path, info);
    int tile = g_autoTile.load();
    // Program tests may skip the panel and go straight to a tile's path question.
    if (const char* forced = std::getenv("ZENDRA_SAVE_TILE"); !tile && forced && std::getenv("ZENDRA_TEST"))
        tile = std::atoi(forced);
    if (tile) {
        switch (tile) {
        case CSaveDlg::kProject: dialog.SaveAsProject(); break;
        case CSaveDlg::kSaveBack: dialog.SaveBack(); break;
        case CSaveDlg::kPng: dialog.SaveAsPng(); break;
        case CSaveDlg::kOtherFormat: dialog.SaveAsOtherFormat(); break;
        default: break;
        }
        return dialog.Result() == 1 ? 1 : 0;
    }
    if (!CreateDialogFromTemplate(dialog, CSaveDlg::kTemplateId)) {
        DialogMessage(u"unexpect", kMbInformation, kMbOk);
        return 0;
    }
    return dialog.DoModal() == 1 ? 1 : 0;
}

int SaveLayerAs(const ImageBuffer16& layer, const std::u16string& suggested, const std::u16string& photoPath)
{
    CSaveDlg dialog(nullptr, suggested, nullptr);
    return dialog.SaveLayerAs(layer, FromSixteenBitFile(photoPath));
}
