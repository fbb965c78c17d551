// Reading and writing a photo's facts, EXIF fields, keyword tags and other metadata.
#include "imaging/ImageCodec/ImageInfo.h"

#include "imaging/ColourProfile.h"
#include "imaging/DocStream.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/ImageType.h"
#include "imaging/ImageCodec/RawDecoder.h"
#include "platform/Calendar.h"
#include "platform/FileSystem.h"
#include "platform/ImageMetadata.h"
#include "platform/JpegImage.h"
#include "platform/Path.h"
#include "platform/PhotoSource.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "platform/TiffBytes.h"
#include "platform/XmpFit.h"
#include "platform/XmpOrientation.h"
#include "raster/RasterJPG.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <ctime>

namespace {

// Texts are converted through a buffer of this size before they become items.
constexpr size_t kMaxTextBytes = 2047;
constexpr uint32_t kMaxKeptItemBytes = 65536;
// XMP packets, IPTC and ICC profiles are kept whole up to this size.
constexpr uint32_t kMaxKeptBlockBytes = 4 << 20;
constexpr size_t kMaxPhotoTags = 255;

// The tags never kept: the pixel layout, where the embedded thumbnail is, the colour
// characterisation. The resolution is kept: it is the print size the photo states, which a save
// of new pixels must not turn into 72 dpi. The EXIF and FlashPix versions are kept: they say which version the kept
// tags follow (a version the writer made up turns newer tags into errors).
const uint32_t kSkippedTags[] = {
    256, 257, 273, 278, 279, 513, 514, 301,
    318, 319, 529, 532, 37121, 37122, 40962, 40963, 40965,
};

bool IsSkipped(uint32_t id)
{
    for (uint32_t t : kSkippedTags)
        if (t == id)
            return true;
    return false;
}

// How a TIFF stores its pixels (kind and size of the picture, samples, compression, strips and
// tiles, palette, its page among the file's pages): kept with the photo, but a file of new
// pixels states its own.
bool DescribesStoredPixels(uint32_t id)
{
    static const uint32_t kLayout[] = {
        254, 255, 258, 259, 262, 263, 264, 265, 266, 277, 280, 281, 284, 290, 291, 292, 293, 297,
        317, 320, 322, 323, 324, 325, 338, 339, 340, 341, 347, 530, 32995, 32996, 32997, 32998,
    };
    for (uint32_t t : kLayout)
        if (t == id)
            return true;
    return false;
}

uint16_t ReadU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void PutU16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

char16_t* DuplicateText(const char16_t* text)
{
    if (!text)
        return nullptr;
    size_t n = std::char_traits<char16_t>::length(text);
    char16_t* copy = new (std::nothrow) char16_t[n + 1];
    if (copy)
        std::memcpy(copy, text, (n + 1) * sizeof(char16_t));
    return copy;
}

void ReplaceText(char16_t*& field, char16_t* text)
{
    delete[] field;
    field = text;
}

bool IsValidUtf8(const uint8_t* s, size_t n)
{
    for (size_t i = 0; i < n;) {
        uint8_t c = s[i];
        size_t extra;
        if (c < 0x80)
            extra = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            extra = 1;
        else if ((c & 0xF0) == 0xE0)
            extra = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            extra = 3;
        else
            return false;
        if (extra > n - i - 1)
            return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

// Windows-1252 code points of the bytes 0x80..0x9F.
const char16_t kCp1252High[32] = {
    0x20AC, 0x81, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D, 0x017D, 0x8F,
    0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D, 0x017E, 0x0178,
};

// A text as item bytes: UTF-8, cut at a character boundary to fit the conversion buffer,
// with its terminating zero.
std::vector<uint8_t> EncodeText(const char16_t* text, size_t maxBytes = kMaxTextBytes)
{
    std::string utf8 = platform::Utf16ToUtf8(platform::StringView16(text));
    if (utf8.size() > maxBytes) {
        size_t cut = maxBytes;
        while (cut > 0 && (uint8_t(utf8[cut]) & 0xC0) == 0x80)
            --cut;
        utf8.resize(cut);
    }
    std::vector<uint8_t> bytes(utf8.begin(), utf8.end());
    bytes.push_back(0);
    return bytes;
}

bool ReadRational(const ExifProperty& p, ExifRational& out)
{
    if (p.length < 8)
        return false;
    out.numerator = ReadU32(p.Value());
    out.denominator = ReadU32(p.Value() + 4);
    return true;
}

bool ReadShort(const ExifProperty& p, uint16_t& out)
{
    if (p.length < 2)
        return false;
    out = ReadU16(p.Value());
    return true;
}

void ReadFileFacts(ImageInfo& info, const std::string& path)
{
    platform::FileInfo facts;
    const platform::String16 wide = platform::FromNativePath(path);
    if (!platform::GetFileInfo(wide, facts))
        return;
    info.fileSize = uint32_t(facts.size);
    info.fileTime = SystemTimeFromUnix(platform::FileTimeToUnixSeconds(facts.lastWrite), false);
    // The name as text to show; the path itself is never rebuilt from it.
    platform::CopyText(info.fileName, platform::DisplayPath(platform::FileNamePart(wide)));
}

// The file system's own bytes of a path.
std::string NativePath(const char16_t* path)
{
    return path ? platform::ToNativePath(platform::StringView16(path)) : std::string();
}

void SetOrRemove(platform::ImageMetadata& meta, uint32_t id, uint16_t type, bool present, std::vector<uint8_t> value)
{
    if (present)
        meta.Set(platform::PropertyItem { id, type, std::move(value) });
    else
        meta.Remove(id);
}

std::vector<uint8_t> RationalBytes(uint32_t n, uint32_t d)
{
    std::vector<uint8_t> v;
    PutU32(v, n);
    PutU32(v, d);
    return v;
}

std::vector<uint8_t> ShortBytes(uint16_t s)
{
    std::vector<uint8_t> v;
    PutU16(v, s);
    return v;
}

void ApplyText(platform::ImageMetadata& meta, uint32_t id, const char16_t* text)
{
    // A text that did not change keeps its bytes: rewriting it could cut a long one.
    if (const platform::PropertyItem* old = meta.Find(id); old && text && *text) {
        std::unique_ptr<char16_t[]> was(DecodeExifText(old->value.data(), old->value.size()));
        if (was && platform::StringView16(was.get()) == platform::StringView16(text))
            return;
    }
    SetOrRemove(meta, id, platform::kPropertyAscii, text && *text, text ? EncodeText(text) : std::vector<uint8_t>());
}

// Tags as read stay byte for byte (another program may have written more than 255 bytes, or
// text that is not UTF-8); changed tags are written whole or not at all.
bool ApplyPhotoTags(platform::ImageMetadata& meta, const char16_t* tags)
{
    const bool set = tags && *tags;
    if (const platform::PropertyItem* old = meta.Find(kTagPhotoTags); old && set) {
        std::unique_ptr<char16_t[]> was(DecodeExifText(old->value.data(), old->value.size()));
        if (was && platform::StringView16(was.get()) == platform::StringView16(tags))
            return true;
    }
    if (set && TagTextBytes(tags) > kMaxPhotoTags)
        return false;
    SetOrRemove(meta, kTagPhotoTags, platform::kPropertyAscii, set,
                set ? EncodeText(tags, kMaxPhotoTags) : std::vector<uint8_t>());
    return true;
}

void ApplyDate(platform::ImageMetadata& meta, uint32_t id, const SystemTime& t)
{
    if (t.year == 0) {
        // A date the program cannot show (a scan dated 1975) reads as unset; rewriting the
        // file's other metadata must not delete it. A date that was readable was cleared.
        const platform::PropertyItem* old = meta.Find(id);
        if (old) {
            std::string text(old->value.begin(), old->value.end());
            if (ParseExifDateTime(text.c_str()).year != 0)
                meta.Remove(id);
        }
        return;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d:%02d:%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    std::vector<uint8_t> v(buf, buf + std::strlen(buf) + 1);
    meta.Set(platform::PropertyItem { id, platform::kPropertyAscii, std::move(v) });
}

bool IsJpegBlock(uint32_t id) { return id == platform::kPropertyJpegSegments || id == platform::kPropertyJpegTrailer; }

// What of a JPEG's other segments or trailer a save of new pixels writes.
std::vector<uint8_t> KeptForNewPixels(uint32_t id, const std::vector<uint8_t>& bytes,
                                      std::vector<platform::DroppedBlock>* dropped)
{
    return id == platform::kPropertyJpegSegments ? platform::ForeignSegmentsForNewPicture(bytes, dropped)
                                                 : platform::TrailerForNewPicture(bytes, dropped);
}

std::vector<uint8_t> KeptForNewPixels(const ExifProperty& p, std::vector<platform::DroppedBlock>* dropped)
{
    return KeptForNewPixels(p.id, std::vector<uint8_t>(p.Value(), p.Value() + p.length), dropped);
}

bool SaveKind(int type)
{
    return type == kImageTypeJpeg || type == kImageTypePng || type == kImageTypeTiff;
}

} // namespace

SystemTime SystemTimeFromUnix(int64_t t, bool local)
{
    platform::CalendarTime parts;
    SystemTime st;
    if (!platform::CalendarFromUnix(t, local, parts))
        return st;
    st.year = uint16_t(parts.year);
    st.month = uint16_t(parts.month);
    st.day = uint16_t(parts.day);
    st.hour = uint16_t(parts.hour);
    st.minute = uint16_t(parts.minute);
    st.second = uint16_t(parts.second);
    return st;
}

// ---- ExifProperty ---------------------------------------------------------------------------

uint32_t ExifKindForType(uint16_t type)
{
    switch (type) {
    case 1: case 2: return 5;
    case 3: return 1;
    case 5: case 10: return 4;
    case 4: case 9: return 2;
    default: return 0;
    }
}

int ExifProperty::SetValue(const uint8_t* value, uint32_t newLength)
{
    delete[] heapValue;
    heapValue = nullptr;
    length = 0;
    count = 0;
    uint8_t* target = inlineValue;
    if (newLength >= 255) {
        heapValue = new (std::nothrow) uint8_t[size_t(newLength) + 1];
        if (!heapValue) {
            inlineValue[0] = 0;
            return 0;
        }
        target = heapValue;
    }
    if (newLength && value)
        std::memcpy(target, value, newLength);
    else if (newLength)
        std::memset(target, 0, newLength);
    target[newLength] = 0;
    length = newLength;
    switch (kind) {
    case 1: count = length / 2; break;
    case 2: count = length / 4; break;
    case 4: count = length / 8; break;
    default: count = length; break;
    }
    return 1;
}

// ---- texts and dates ------------------------------------------------------------------------

char16_t* DecodeExifText(const uint8_t* bytes, size_t length)
{
    size_t n = 0;
    while (n < length && bytes[n])
        ++n;
    platform::String16 text;
    if (IsValidUtf8(bytes, n)) {
        text = platform::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes), n));
    } else {
        text.reserve(n);
        for (size_t i = 0; i < n; ++i)
            text.push_back(bytes[i] >= 0x80 && bytes[i] < 0xA0 ? kCp1252High[bytes[i] - 0x80] : char16_t(bytes[i]));
    }
    char16_t* out = new (std::nothrow) char16_t[text.size() + 1];
    if (out) {
        std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
        out[text.size()] = 0;
    }
    return out;
}

SystemTime ParseExifDateTime(const char* text)
{
    SystemTime st;
    if (!text)
        return st;
    long values[6] = {};
    int count = 0;
    const char* p = text;
    while (*p && count < 6) {
        while (*p == ':' || *p == ' ')
            ++p;
        if (!*p)
            break;
        const char* start = p;
        while (*p && *p != ':' && *p != ' ')
            ++p;
        size_t len = size_t(p - start);
        if (len > 50)
            break;
        char token[51];
        std::memcpy(token, start, len);
        token[len] = 0;
        values[count++] = std::strtol(token, nullptr, 10);
    }
    if (values[0] < 1980 || values[0] > 2100 || values[1] < 1 || values[1] > 12 || values[2] < 0 || values[2] > 31
        || values[3] < 0 || values[3] > 24 || values[4] < 0 || values[4] > 60 || values[5] < 0 || values[5] > 60)
        return st;
    st.year = uint16_t(values[0]);
    st.month = uint16_t(values[1]);
    st.day = uint16_t(values[2]);
    st.hour = uint16_t(values[3]);
    st.minute = uint16_t(values[4]);
    st.second = uint16_t(values[5]);
    return st;
}

// ---- maker notes ----------------------------------------------------------------------------

uint16_t ParseMakerNote(const uint8_t* note, size_t length, int64_t noteOffset, bool littleEndian)
{
    constexpr uint16_t kNone = 0xFFFF;
    if (!note || length < 10)
        return kNone;
    auto prefix = [&](const char* p) { return std::strncmp(reinterpret_cast<const char*>(note), p, std::strlen(p)) == 0; };
    auto name = [&](const char* p) {
        size_t n = std::strlen(p);
        return std::memcmp(note, p, n) == 0 && note[n] == 0;
    };
    for (const char* p : { "KDK", "VER", "IIII", "MMMM", "KC", "MLY" })
        if (prefix(p))
            return kNone;

    bool little = littleEndian;
    bool nikon = false;
    // Offsets to values outside the entry count from the EXIF block for most notes; a Nikon
    // note carries its own TIFF header and counts from there.
    int64_t base = noteOffset >= 0 ? -noteOffset : INT64_MIN;
    uint64_t start = 0;
    if (name("Nikon")) {
        if (length < 18 || note[12] != 0 || note[13] != 42) {
            if (!(length >= 18 && note[10] == 'I' && note[11] == 'I' && note[12] == 42 && note[13] == 0))
                return kNone;
        }
        little = note[10] == 'I';
        start = 10 + uint64_t(platform::TiffBytes(note, length, little).U32(14));
        base = 10;
        nikon = true;
    } else if (name("OLYMPUS") || prefix("FUJIFILM") || prefix("SONY") || name("Panasonic")) {
        start = 12;
    } else if (name("OLYMP") || name("LEICA") || name("Ricoh") || name("EPSON")) {
        start = 8;
    } else if (name("AOC") || name("QVC")) {
        start = 6;
    }
    if (prefix("FUJIFILM")) {
        little = true;     // Fuji notes are always little-endian, offsets from the note
        base = 0;
    }

    const platform::TiffBytes in(note, length, little);
    auto u16 = [&](uint64_t at) { return in.U16(at); };
    auto u32 = [&](uint64_t at) { return in.U32(at); };
    if (start + 2 > length)
        return kNone;
    uint16_t entries = u16(start);
    if (entries == 0 || entries > 100)
        return kNone;
    uint64_t at = start + 2;
    for (uint16_t i = 0; i < entries; ++i, at += 12) {
        if (at + 12 > length)
            break;
        uint16_t tag = u16(at);
        uint16_t type = u16(at + 2);
        uint32_t count = u32(at + 4);
        if (tag == 2 && nikon && (type == 3 || type == 8)) {
            // ISO setting: two SHORTs (0, ISO) inline.
            uint16_t iso = count >= 2 ? u16(at + 10) : u16(at + 8);
            return iso ? iso : kNone;
        }
        if (tag == 4 && count >= 27 && count <= 34 && type == 3 && base != INT64_MIN) {
            // Shot information: an array of SHORTs whose third entry is the base ISO code.
            int64_t where = int64_t(u32(at + 8)) + base;
            if (where < 0 || uint64_t(where) + 6 > length)
                return kNone;
            uint16_t code = u16(uint64_t(where) + 4);
            if (code == 0x7FFF || code == 0)
                return kNone;
            double iso = std::pow(2.0, code * 0.03125 - 4) * 50;
            return iso >= 1 && iso < 65535 ? uint16_t(iso) : kNone;
        }
    }
    return kNone;
}

// ---- ImageInfo ------------------------------------------------------------------------------

ImageInfo::ImageInfo()
{
    imageDescription = make = model = software = artist = copyright = photoTags = nullptr;
    Reset();
    metadataBytes = 0;
    orientation = 0;
    metadataUnreadable = false;
}

ImageInfo::~ImageInfo()
{
    ClearProperties();
    FreeStrings();
}

void ImageInfo::Reset()
{
    width = height = 0;
    fileSize = 0;
    fileTime = SystemTime();
    fileName[0] = 0;
    dateTime = SystemTime();
    imageDescription = make = model = software = artist = copyright = photoTags = nullptr;
    colorSpace = kExifUnsetShort;
    userComment = nullptr;
    dateTimeOriginal = dateTimeDigitized = SystemTime();
    fNumber = exposureTime = ExifRational();
    exposureProgram = isoSpeedRatings = kExifUnsetShort;
    exposureBiasValue = ExifSRational();
    subjectDistance = ExifRational();
    meteringMode = lightSource = flash = kExifUnsetShort;
    focalLength = exposureIndex = ExifRational();
    gpsLatitudeRef = gpsLongitudeRef = gpsAltitudeRef = 0;
    for (int i = 0; i < 3; ++i)
        gpsLatitude[i] = gpsLongitude[i] = ExifRational();
    gpsAltitude = ExifRational();
    jfifUnits = 0xFF;
    jfifXDensity = jfifYDensity = 0;
}

void ImageInfo::FreeStrings()
{
    for (char16_t** text : { &imageDescription, &make, &model, &software, &artist, &copyright, &photoTags }) {
        delete[] *text;
        *text = nullptr;
    }
}

void ImageInfo::ClearProperties()
{
    for (ExifProperty* p : properties)
        delete p;
    properties.clear();
    userComment = nullptr;
    metadataUnreadable = false;
}

bool ImageInfo::AddProperty(uint32_t id, uint16_t type, const uint8_t* value, uint32_t length)
{
    ExifProperty* p = new (std::nothrow) ExifProperty;
    if (!p)
        return false;
    p->id = id;
    p->type = type;
    p->kind = ExifKindForType(type);
    if (!p->SetValue(value, length)) {
        delete p;
        return false;
    }
    properties.push_back(p);
    return true;
}

const ExifProperty* ImageInfo::FindProperty(uint32_t id) const
{
    for (const ExifProperty* p : properties)
        if (p->id == id)
            return p;
    return nullptr;
}

void ImageInfo::CopyFrom(const ImageInfo& other)
{
    if (&other == this)
        return;
    FreeStrings();
    width = other.width;
    height = other.height;
    fileSize = other.fileSize;
    fileTime = other.fileTime;
    platform::CopyText(fileName, platform::BufferView(other.fileName));
    dateTime = other.dateTime;
    imageDescription = DuplicateText(other.imageDescription);
    make = DuplicateText(other.make);
    model = DuplicateText(other.model);
    software = DuplicateText(other.software);
    artist = DuplicateText(other.artist);
    copyright = DuplicateText(other.copyright);
    photoTags = DuplicateText(other.photoTags);
    colorSpace = other.colorSpace;
    userComment = nullptr;
    jfifUnits = other.jfifUnits;
    jfifXDensity = other.jfifXDensity;
    jfifYDensity = other.jfifYDensity;
    dateTimeOriginal = other.dateTimeOriginal;
    dateTimeDigitized = other.dateTimeDigitized;
    fNumber = other.fNumber;
    exposureTime = other.exposureTime;
    exposureProgram = other.exposureProgram;
    isoSpeedRatings = other.isoSpeedRatings;
    exposureBiasValue = other.exposureBiasValue;
    subjectDistance = other.subjectDistance;
    meteringMode = other.meteringMode;
    lightSource = other.lightSource;
    flash = other.flash;
    focalLength = other.focalLength;
    exposureIndex = other.exposureIndex;
    gpsLatitudeRef = other.gpsLatitudeRef;
    gpsLongitudeRef = other.gpsLongitudeRef;
    gpsAltitudeRef = other.gpsAltitudeRef;
    for (int i = 0; i < 3; ++i) {
        gpsLatitude[i] = other.gpsLatitude[i];
        gpsLongitude[i] = other.gpsLongitude[i];
    }
    gpsAltitude = other.gpsAltitude;
}

void ImageInfo::CopyAll(const ImageInfo& other)
{
    if (&other == this)
        return;
    CopyFrom(other);
    ClearProperties();
    for (const ExifProperty* from : other.properties) {
        auto* p = new (std::nothrow) ExifProperty;
        if (!p || !p->SetValue(from->Value(), from->length)) {
            delete p;
            continue;
        }
        p->id = from->id;
        p->kind = from->kind;
        p->type = from->type;
        p->count = from->count;
        properties.push_back(p);
        if (from == other.userComment)
            userComment = p;
    }
    metadataBytes = other.metadataBytes;
    orientation = other.orientation;
    metadataUnreadable = other.metadataUnreadable;
}

uint32_t ImageInfo::GetMetadataSize(int kind) const
{
    if (kind == 1)
        return metadataBytes + 256;
    if (kind == 2) {
        uint64_t sum = 256;
        for (const ExifProperty* p : properties) {
            if (IsJpegBlock(p->id))
                sum += KeptForNewPixels(*p, nullptr).size();
            else if (p->id != kTagThumbnailData)
                sum += uint64_t(p->length) + 12;
        }
        return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(sum);
    }
    return 256;
}

std::vector<platform::DroppedBlock> ImageInfo::DroppedBySave() const
{
    std::vector<platform::DroppedBlock> dropped;
    for (const ExifProperty* p : properties)
        if (IsJpegBlock(p->id))
            KeptForNewPixels(*p, &dropped);
    return dropped;
}

void DecodeExifFields(ImageInfo& info)
{
    info.metadataBytes = 0;
    info.userComment = nullptr;
    auto counted = [&](const ExifProperty& p) { info.metadataBytes += p.length + 12; };
    for (const ExifProperty* pp : info.properties) {
        const ExifProperty& p = *pp;
        const uint8_t* v = p.Value();
        ExifRational r;
        uint16_t s;
        switch (p.id) {
        case kTagGpsLatitudeRef:
        case kTagGpsLongitudeRef:
        case kTagGpsAltitudeRef:
            if (p.length >= 1) {
                (p.id == kTagGpsLatitudeRef ? info.gpsLatitudeRef : p.id == kTagGpsLongitudeRef ? info.gpsLongitudeRef : info.gpsAltitudeRef) = v[0];
                counted(p);
            }
            break;
        case kTagGpsLatitude:
        case kTagGpsLongitude:
            if (p.kind == 4 && p.count == 3 && p.length >= 24) {
                ExifRational* out = p.id == kTagGpsLatitude ? info.gpsLatitude : info.gpsLongitude;
                for (int i = 0; i < 3; ++i)
                    out[i] = ExifRational { ReadU32(v + 8 * i), ReadU32(v + 8 * i + 4) };
                counted(p);
            }
            break;
        case kTagGpsAltitude:
            if (ReadRational(p, info.gpsAltitude))
                counted(p);
            break;
        case kTagImageDescription: case kTagMake: case kTagModel: case kTagSoftware:
        case kTagArtist: case kTagCopyright: case kTagPhotoTags: {
            char16_t*& field = p.id == kTagImageDescription ? info.imageDescription
                : p.id == kTagMake ? info.make : p.id == kTagModel ? info.model
                : p.id == kTagSoftware ? info.software : p.id == kTagArtist ? info.artist
                : p.id == kTagCopyright ? info.copyright : info.photoTags;
            ReplaceText(field, DecodeExifText(v, p.length));
            counted(p);
            break;
        }
        case kTagOrientation:
            ReadShort(p, info.orientation);
            break;
        case kTagDateTime:
            info.dateTime = ParseExifDateTime(reinterpret_cast<const char*>(v));
            break;
        case kTagExposureTime: case kTagFNumber: case kTagSubjectDistance: case kTagFocalLength:
            if (ReadRational(p, r)) {
                (p.id == kTagExposureTime ? info.exposureTime : p.id == kTagFNumber ? info.fNumber
                    : p.id == kTagSubjectDistance ? info.subjectDistance : info.focalLength) = r;
                counted(p);
            }
            break;
        case kTagExposureBiasValue:
            if (ReadRational(p, r)) {
                info.exposureBiasValue = ExifSRational { int32_t(r.numerator), int32_t(r.denominator) };
                counted(p);
            }
            break;
        case kTagExposureProgram: case kTagIsoSpeedRatings: case kTagMeteringMode:
        case kTagLightSource: case kTagFlash:
            if (ReadShort(p, s)) {
                (p.id == kTagExposureProgram ? info.exposureProgram : p.id == kTagIsoSpeedRatings ? info.isoSpeedRatings
                    : p.id == kTagMeteringMode ? info.meteringMode : p.id == kTagLightSource ? info.lightSource : info.flash) = s;
                counted(p);
            }
            break;
        case kTagDateTimeOriginal:
        case kTagDateTimeDigitized:
            (p.id == kTagDateTimeOriginal ? info.dateTimeOriginal : info.dateTimeDigitized)
                = ParseExifDateTime(reinterpret_cast<const char*>(v));
            counted(p);
            break;
        case kTagShutterSpeedValue:
            if (info.exposureTime.denominator == 0 && ReadRational(p, r)) {
                int32_t d = int32_t(r.denominator);
                if (d == 0) {
                    info.exposureTime = ExifRational();
                } else {
                    double apex = double(int32_t(r.numerator)) / d;
                    double t = std::trunc(10000.0 / std::pow(2.0, apex) + 0.5);
                    info.exposureTime = t >= 0 && t < 4294967296.0 ? ExifRational { uint32_t(t), 10000 } : ExifRational();
                }
                counted(p);
            }
            break;
        case kTagApertureValue:
            if (info.fNumber.denominator == 0 && ReadRational(p, r)) {
                int32_t d = int32_t(r.denominator);
                if (d == 0) {
                    info.fNumber = ExifRational();
                } else {
                    double apex = double(int32_t(r.numerator)) / d;
                    double f = std::trunc(std::pow(2.0, apex / 2) * 10000 + 0.5);
                    info.fNumber = f >= 0 && f < 4294967296.0 ? ExifRational { uint32_t(f), 10000 } : ExifRational();
                }
                counted(p);
            }
            break;
        case kTagUserComment:
            info.userComment = &p;
            counted(p);
            break;
        case kTagColorSpace:
            if (ReadShort(p, s)) {
                info.colorSpace = s == 0xFFFF ? kColorSpaceUncalibrated : s;
                counted(p);
            }
            break;
        case kTagExposureIndex:
            ReadRational(p, info.exposureIndex);
            break;
        default:
            break;
        }
    }
}

namespace {

// The maker note's ISO, from the items of one read (the note is not a kept field of its own).
void ReadMakerNoteIso(ImageInfo& info, const platform::ImageMetadata& meta)
{
    if (info.isoSpeedRatings != kExifUnsetShort)
        return;
    const platform::PropertyItem* note = meta.Find(kTagMakerNote);
    if (!note || note->value.empty())
        return;
    uint16_t iso = ParseMakerNote(note->value.data(), note->value.size(), meta.MakerNoteOffset(), meta.LittleEndian());
    if (iso != 0xFFFF)
        info.isoSpeedRatings = iso;
}

} // namespace

namespace {

// What ReadFile takes from the metadata: size, kept items, decoded fields.
void TakeMetadata(ImageInfo& info, const platform::ImageMetadata& meta)
{
    info.width = uint16_t(std::min<uint32_t>(meta.Width(), 0xFFFF));
    info.height = uint16_t(std::min<uint32_t>(meta.Height(), 0xFFFF));
    for (const platform::PropertyItem& item : meta.Items()) {
        const std::vector<uint8_t>* value = &item.value;
        // Other programs' segments or trailer too large to keep whole (a thermal camera's
        // records, a video after the picture): what a save of new pixels would keep of them.
        std::vector<uint8_t> kept;
        if (IsJpegBlock(item.id) && value->size() >= kMaxKeptBlockBytes) {
            kept = KeptForNewPixels(item.id, item.value, nullptr);
            value = &kept;
        }
        // Four-byte items are kept too (a camera's RecommendedExposureIndex, ISOSpeed): only the
        // file's structure comes as such items, and the metadata reader lists none of it.
        if (IsSkipped(item.id) || value->size() >= (platform::IsBlockProperty(item.id) ? kMaxKeptBlockBytes : kMaxKeptItemBytes))
            continue;
        info.AddProperty(item.id, item.type, value->data(), uint32_t(value->size()));
    }
    platform::JfifDensity jfif;
    if (meta.Jfif(jfif)) {
        info.jfifUnits = jfif.units;
        info.jfifXDensity = jfif.x;
        info.jfifYDensity = jfif.y;
    }
    DecodeExifFields(info);
    ReadMakerNoteIso(info, meta);
    if (info.colorSpace == kColorSpaceUncalibrated && info.make && *info.make)
        info.colorSpace = 2;
}

} // namespace

bool ShownOnItsSide(const ImageInfo& info, int imageType)
{
    return (imageType == kImageTypeJpeg || imageType == kImageTypePng || imageType == kImageTypeTiff) &&
           info.orientation >= 5 && info.orientation <= 8;
}

int ImageInfo::ReadFile(const char16_t* path, bool forSaving)
{
    ClearProperties();
    int type = ImageTypeFromExtension(path);
    std::string utf8 = NativePath(path);
    // Nothing of a photo read earlier into this object may stay (LibRaw fills only what the
    // file has).
    FreeStrings();
    Reset();
    if (type == kImageTypeRaw) {
        platform::ScopedLock lock(RawDecoderLock);
        return ReadRawInfo(utf8.c_str(), *this);
    }
    if (type == kImageTypeTga) {
        int w = 0, h = 0;
        if (!ReadCodecImageSize(utf8.c_str(), kRasterFormatTga, w, h))
            return 0;
        width = uint16_t(w);
        height = uint16_t(h);
        ReadFileFacts(*this, utf8);
        return 1;
    }
    if (utf8.empty() || !platform::IsRegularFile(platform::FromNativePath(utf8)))
        return 0;
    ReadFileFacts(*this, utf8);
    platform::ImageMetadata meta;
    if (!meta.ReadFile(utf8, forSaving && type == kImageTypeJpeg)) {
        // A picture without a metadata container exiv2 knows (PCX): its size and file facts.
        metadataUnreadable = meta.Unreadable();
        int w = 0, h = 0;
        if (ReadCodecImageSize(utf8.c_str(), CodecFormatFromExtension(path), w, h)) {
            width = uint16_t(std::min(w, 0xFFFF));
            height = uint16_t(std::min(h, 0xFFFF));
        }
        return 1;
    }
    TakeMetadata(*this, meta);
    return 1;
}

int ImageInfo::ReadLoadedFile(const char16_t* path, const uint8_t* data, size_t size,
                              platform::ImageMetadata* metaOut)
{
    ClearProperties();
    const int type = ImageTypeFromExtension(path);
    std::string utf8 = NativePath(path);
    FreeStrings();
    Reset();
    if (type == kImageTypeRaw || type == kImageTypeTga || utf8.empty() ||
        !platform::IsRegularFile(platform::FromNativePath(utf8)))
        return 0;
    ReadFileFacts(*this, utf8);
    platform::ImageMetadata local;
    platform::ImageMetadata& meta = metaOut ? *metaOut : local;
    if (!meta.ReadLoadedFile(data, size)) {
        metadataUnreadable = meta.Unreadable();
        return 0;
    }
    TakeMetadata(*this, meta);
    return 1;
}

int ImageInfo::ReadSource(const char16_t* path, const platform::PhotoSource& source, bool forSaving, int type)
{
    type = DecidedType(source, type);
    if (source.IsOpen() && type == kImageTypeRaw) {
        ClearProperties();
        FreeStrings();
        Reset();
        platform::ScopedLock lock(RawDecoderLock);
        return ReadRawInfo(source, *this);
    }
    if (source.IsOpen() && type == kImageTypeTga) {
        // No container exiv2 knows: the size from the header and the file facts.
        ClearProperties();
        FreeStrings();
        Reset();
        int w = 0, h = 0;
        if (!ReadImageFileSize(source, w, h, type))
            return 0;
        width = uint16_t(w);
        height = uint16_t(h);
        ReadFileFacts(*this, source.NativePath());
        return 1;
    }
    // A file named JPEG without a JPEG's bytes keeps what the read by name says of it.
    if (!source.IsOpen() ||
        (type == kImageTypeJpeg && source.Format() != platform::PhotoFormat::Jpeg))
        return ReadFile(path, forSaving);
    if (type != kImageTypeJpeg) {
        ClearProperties();
        FreeStrings();
        Reset();
        ReadFileFacts(*this, source.NativePath());
        platform::ImageMetadata meta;
        if (!meta.ReadSource(source)) {
            // A picture without a metadata container exiv2 knows (PCX): its size and file facts.
            metadataUnreadable = meta.Unreadable();
            int w = 0, h = 0;
            if (ReadImageFileSize(source, w, h, type)) {
                width = uint16_t(std::min(w, 0xFFFF));
                height = uint16_t(std::min(h, 0xFFFF));
            }
            return 1;
        }
        TakeMetadata(*this, meta);
        return 1;
    }
    ClearProperties();
    FreeStrings();
    Reset();
    ReadFileFacts(*this, source.NativePath());
    platform::ImageMetadata meta;
    // As ReadFile reads the file: the maker note within the first 256 KB, unless the whole is
    // asked for a save.
    if (!(forSaving ? meta.ReadMemory(source.Data(), source.Size()) : meta.ReadLoadedFile(source.Data(), source.Size()))) {
        metadataUnreadable = meta.Unreadable();
        uint32_t w = 0, h = 0;
        if (source.JpegSize(w, h)) {
            width = uint16_t(std::min<uint32_t>(w, 0xFFFF));
            height = uint16_t(std::min<uint32_t>(h, 0xFFFF));
        }
        return 1;
    }
    TakeMetadata(*this, meta);
    return 1;
}

void ImageInfo::ReadMetadata(const platform::ImageMetadata& meta)
{
    ClearProperties();
    FreeStrings();
    Reset();
    TakeMetadata(*this, meta);
}

bool ApplyExifFields(const ImageInfo& info, platform::ImageMetadata& meta, bool colorSpaceSrgb)
{
    using namespace platform;
    // Only fields that differ from what the items already say are written: a field left as
    // read keeps the file's own entry (its type, its APEX twin, a value read from a maker note).
    ImageInfo read;
    TakeMetadata(read, meta);
    auto sameText = [](const char16_t* a, const char16_t* b) {
        return StringView16(a ? a : u"") == StringView16(b ? b : u"");
    };
    const std::pair<uint32_t, char16_t* ImageInfo::*> texts[] = {
        { kTagMake, &ImageInfo::make }, { kTagSoftware, &ImageInfo::software }, { kTagModel, &ImageInfo::model },
        { kTagImageDescription, &ImageInfo::imageDescription }, { kTagArtist, &ImageInfo::artist },
        { kTagCopyright, &ImageInfo::copyright },
    };
    for (const auto& [id, field] : texts)
        if (!sameText(info.*field, read.*field))
            ApplyText(meta, id, info.*field);

    // An edited F-number or exposure time takes its APEX twin along: the two would disagree.
    if (info.fNumber != read.fNumber) {
        SetOrRemove(meta, kTagFNumber, kPropertyRational, info.fNumber.denominator != 0,
                    RationalBytes(info.fNumber.numerator, info.fNumber.denominator));
        meta.Remove(kTagApertureValue);
    }
    if (info.exposureTime != read.exposureTime) {
        SetOrRemove(meta, kTagExposureTime, kPropertyRational, info.exposureTime.denominator != 0,
                    RationalBytes(info.exposureTime.numerator, info.exposureTime.denominator));
        meta.Remove(kTagShutterSpeedValue);
    }
    const std::pair<uint32_t, uint16_t ImageInfo::*> shorts[] = {
        { kTagIsoSpeedRatings, &ImageInfo::isoSpeedRatings }, { kTagExposureProgram, &ImageInfo::exposureProgram },
        { kTagMeteringMode, &ImageInfo::meteringMode }, { kTagFlash, &ImageInfo::flash },
    };
    for (const auto& [id, field] : shorts)
        if (info.*field != read.*field)
            SetOrRemove(meta, id, kPropertyShort, info.*field != kExifUnsetShort, ShortBytes(info.*field));
    // Signed, as EXIF defines it: a negative bias stays negative in other programs.
    if (info.exposureBiasValue != read.exposureBiasValue)
        SetOrRemove(meta, kTagExposureBiasValue, kPropertySRational, info.exposureBiasValue.denominator != 0,
                    RationalBytes(uint32_t(info.exposureBiasValue.numerator), uint32_t(info.exposureBiasValue.denominator)));
    if (info.focalLength != read.focalLength)
        SetOrRemove(meta, kTagFocalLength, kPropertyRational, info.focalLength.denominator != 0,
                    RationalBytes(info.focalLength.numerator, info.focalLength.denominator));
    if (info.subjectDistance != read.subjectDistance)
        SetOrRemove(meta, kTagSubjectDistance, kPropertyRational, info.subjectDistance.denominator != 0,
                    RationalBytes(info.subjectDistance.numerator, info.subjectDistance.denominator));

    const bool tagsFit = ApplyPhotoTags(meta, info.photoTags);

    if (info.dateTimeDigitized != read.dateTimeDigitized)
        ApplyDate(meta, kTagDateTimeDigitized, info.dateTimeDigitized);
    if (info.dateTimeOriginal != read.dateTimeOriginal)
        ApplyDate(meta, kTagDateTimeOriginal, info.dateTimeOriginal);
    if (info.dateTime != read.dateTime)
        ApplyDate(meta, kTagDateTime, info.dateTime);

    if (colorSpaceSrgb)
        meta.Set(PropertyItem { kTagColorSpace, kPropertyShort, ShortBytes(1) });
    return tagsFit;
}

namespace {

// The EXIF version a file without one states: 2.30, or the version that introduced the newest
// of its tags (a tag newer than the stated version is an error to readers).
std::vector<uint8_t> ExifVersionFor(const platform::ImageMetadata& meta)
{
    struct Introduced {
        uint16_t first, last;
        char version;
    };
    static const Introduced kTags[] = {
        { 0x9010, 0x9012, '1' }, // OffsetTime, OffsetTimeOriginal, OffsetTimeDigitized
        { 0x9400, 0x9405, '1' }, // Temperature ... CameraElevationAngle
        { 0xA460, 0xA462, '2' }, // CompositeImage and its source images
    };
    char version = '0';
    for (const Introduced& t : kTags)
        for (uint32_t id = t.first; id <= t.last; ++id)
            if (meta.Find(id))
                version = std::max(version, t.version);
    return { '0', '2', '3', uint8_t(version) };
}

// Other programs reject a JPEG whose EXIF lacks the tags the standard makes mandatory; a rewrite
// adds those that are missing. A file of new pixels states the pixel size it really has; a
// rewrite of the metadata alone keeps the size the camera stated.
void CompleteMandatoryExif(platform::ImageMetadata& meta, bool jpeg, bool newPixels)
{
    using namespace platform;
    auto addIfMissing = [&](uint32_t id, uint16_t type, std::vector<uint8_t> value) {
        if (!meta.Find(id))
            meta.Set(PropertyItem { id, type, std::move(value) });
    };
    addIfMissing(0x011A, kPropertyRational, RationalBytes(72, 1)); // XResolution
    addIfMissing(0x011B, kPropertyRational, RationalBytes(72, 1)); // YResolution
    addIfMissing(0x0128, kPropertyShort, ShortBytes(2));           // ResolutionUnit: inches
    // An Exif directory states its versions; a file of new pixels of any kind has one (it says
    // its colour space). Versions a photo's tags came with stay.
    if (jpeg || newPixels) {
        addIfMissing(0x9000, kPropertyUndefined, ExifVersionFor(meta)); // ExifVersion
        addIfMissing(0xA000, kPropertyUndefined, { '0', '1', '0', '0' }); // FlashpixVersion
    }
    if (!jpeg)
        return;
    addIfMissing(0x0213, kPropertyShort, ShortBytes(1));                    // YCbCrPositioning: centred
    addIfMissing(0x9101, kPropertyUndefined, { 1, 2, 3, 0 });               // ComponentsConfiguration: YCbCr
    addIfMissing(kTagColorSpace, kPropertyShort, ShortBytes(0xFFFF));       // not known: uncalibrated
    if (meta.Width() && meta.Height() && (newPixels || !meta.Find(0xA002) || !meta.Find(0xA003))) {
        std::vector<uint8_t> w, h;
        PutU32(w, meta.Width());
        PutU32(h, meta.Height());
        meta.Set(PropertyItem { 0xA002, kPropertyLong, std::move(w) }); // PixelXDimension
        meta.Set(PropertyItem { 0xA003, kPropertyLong, std::move(h) }); // PixelYDimension
    }
}

} // namespace

int SaveImageProperties(const char16_t* path, const ImageInfo& info)
{
    if (!SaveKind(ImageTypeFromExtension(path)))
        return 0;
    std::string utf8 = NativePath(path);
    platform::ImageMetadata meta;
    if (!meta.ReadFile(utf8))
        return 0;
    // Tags that would have to be cut are refused with the file untouched.
    if (!ApplyExifFields(info, meta, false))
        return 0;
    CompleteMandatoryExif(meta, ImageTypeFromExtension(path) == kImageTypeJpeg, false);
    return meta.WriteFile(utf8) ? 1 : 0;
}

int SaveImageProperties(std::vector<uint8_t>& encoded, const char16_t* path, const ImageInfo& info)
{
    if (!SaveKind(ImageTypeFromExtension(path)))
        return 0;
    platform::ImageMetadata meta;
    if (!meta.ReadMemory(encoded.data(), encoded.size()) || !ApplyExifFields(info, meta, false))
        return 0;
    CompleteMandatoryExif(meta, ImageTypeFromExtension(path) == kImageTypeJpeg, false);
    std::vector<uint8_t> rewritten;
    if (!meta.WriteMemory(encoded, rewritten))
        return 0;
    encoded.swap(rewritten);
    return 1;
}

namespace {

// The kept items and the edited fields, as a file the program has just encoded gets them.
void PutBackInto(const ImageInfo& info, platform::ImageMetadata& meta, bool jpeg)
{
    for (const ExifProperty* p : info.properties) {
        // The profile described the file's numbers; the program encoded sRGB ones, converted
        // from them when it opened the photo, and says so with the profile of sRGB.
        if (p->id == platform::kPropertyIccProfile) {
            if (!SrgbProfileBytes().empty())
                meta.Set(platform::PropertyItem { p->id, platform::kPropertyUndefined, SrgbProfileBytes() });
            continue;
        }
        // Other programs' blocks go into a JPEG as far as they still describe the new pixels; a
        // PNG or TIFF takes what of those it can hold (comments, extended XMP, AFCP's IPTC).
        if (IsJpegBlock(p->id)) {
            meta.Set(platform::PropertyItem { p->id, platform::kPropertyUndefined, KeptForNewPixels(*p, nullptr) });
            continue;
        }
        if (DescribesStoredPixels(p->id))
            continue;
        platform::PropertyItem item { p->id, p->type, std::vector<uint8_t>(p->Value(), p->Value() + p->length) };
        meta.Set(item);
    }
    for (uint32_t id : { uint32_t(kTagThumbnailOffset), uint32_t(kTagThumbnailLength), uint32_t(kTagThumbnailData) })
        meta.Remove(id);
    // The program opened the photo turned upright and saves it so: a kept orientation would
    // turn it a second time in every viewer.
    if (meta.Find(kTagOrientation))
        meta.Set(platform::PropertyItem { kTagOrientation, platform::kPropertyShort, ShortBytes(1) });
    // So would the XMP's, in the organisers that read it where the EXIF one is missing. The
    // XMP's sizes that gave the picture as opened (its stored sides, or the sides its EXIF
    // Orientation showed it with) give the saved picture's; a copy's camera sizes, which never
    // gave this file's, stay.
    platform::XmpPictureEdit xmp;
    xmp.orientation = platform::XmpPictureEdit::Orientation::Upright;
    xmp.width = info.width;
    xmp.height = info.height;
    if (info.orientation >= 5 && info.orientation <= 8) {
        xmp.shownWidth = info.height;
        xmp.shownHeight = info.width;
    }
    xmp.turnedWidth = meta.Width();
    xmp.turnedHeight = meta.Height();
    platform::EditMetadataXmp(meta, xmp);
    ApplyExifFields(info, meta, true);
    // A photo whose print size only its JFIF header stated keeps it in the EXIF as well, where
    // 72 dpi would otherwise be made up.
    if (!meta.Find(0x011A) && !meta.Find(0x011B) && (info.jfifUnits == 1 || info.jfifUnits == 2) &&
        info.jfifXDensity && info.jfifYDensity) {
        meta.Set(platform::PropertyItem { 0x011A, platform::kPropertyRational, RationalBytes(info.jfifXDensity, 1) });
        meta.Set(platform::PropertyItem { 0x011B, platform::kPropertyRational, RationalBytes(info.jfifYDensity, 1) });
        meta.Set(platform::PropertyItem { 0x0128, platform::kPropertyShort, ShortBytes(info.jfifUnits == 1 ? 2 : 3) });
    }
    CompleteMandatoryExif(meta, jpeg, true);
}

// The JFIF density of a new JPEG of the photo: the photo's own header's, else its EXIF
// resolution's (in whole dots per inch or per cm); false when it stated neither.
bool JfifDensityOf(const ImageInfo& info, platform::JfifDensity& out)
{
    if (info.jfifUnits <= 2) {
        out = { info.jfifUnits, info.jfifXDensity, info.jfifYDensity };
        return true;
    }
    const ExifProperty* x = info.FindProperty(0x011A);
    const ExifProperty* y = info.FindProperty(0x011B);
    const ExifProperty* unit = info.FindProperty(0x0128);
    ExifRational rx, ry;
    uint16_t u = 2; // inches unless stated
    if (!x || !y || !ReadRational(*x, rx) || !ReadRational(*y, ry) || !rx.denominator || !ry.denominator ||
        (unit && !ReadShort(*unit, u)) || (u != 2 && u != 3))
        return false;
    const double dx = double(rx.numerator) / rx.denominator, dy = double(ry.numerator) / ry.denominator;
    if (dx < 0.5 || dy < 0.5 || dx > 65535 || dy > 65535)
        return false;
    out = { uint8_t(u == 2 ? 1 : 2), uint16_t(dx + 0.5), uint16_t(dy + 0.5) };
    return true;
}

// The EXIF thumbnail of a saved JPEG, made from the saved picture read back (at the scale
// libjpeg's decode shrinks most for little work). Empty when the picture cannot be read back.
std::vector<uint8_t> ThumbnailOf(const std::vector<uint8_t>& jpeg)
{
    uint32_t width = 0, height = 0;
    if (!platform::ReadJpegSize(jpeg.data(), jpeg.size(), width, height) || !width || !height)
        return {};
    uint32_t tw = 0, th = 0;
    ExifThumbnailSize(width, height, tw, th);
    int denom = 1;
    while (denom < 8 && (width + 2 * denom - 1) / (2 * denom) >= tw && (height + 2 * denom - 1) / (2 * denom) >= th)
        denom *= 2;
    platform::Bitmap32 decoded;
    if (!platform::DecodeJpeg(jpeg.data(), jpeg.size(), decoded, denom) || decoded.width < tw || decoded.height < th)
        return {};
    ExifThumbnailReduction reduction(int(decoded.width), int(decoded.height), tw, th);
    for (uint32_t y = 0; y < decoded.height; ++y)
        reduction.AddRow(&decoded.pixels[size_t(y) * decoded.width * 4]);
    return reduction.Encode();
}

// A saved JPEG of a photo that had an EXIF thumbnail gets one of its own picture; the old one
// showed pixels that are gone.
// `ready`, when not empty, is that thumbnail made already from the picture the bytes encode.
void PutNewThumbnail(const ImageInfo& info, platform::ImageMetadata& meta, const std::vector<uint8_t>& jpeg,
                     const std::vector<uint8_t>* ready = nullptr)
{
    if (!info.FindProperty(kTagThumbnailData))
        return;
    std::vector<uint8_t> thumbnail = ready && !ready->empty() ? *ready : ThumbnailOf(jpeg);
    if (!thumbnail.empty())
        meta.SetThumbnail(std::move(thumbnail));
}

// A JPEG segment holds at most 64 KB of XMP: the properties that do not fit are left out (and
// named), so that the rest of the photo's data, its EXIF above all, is still written.
void FitXmpIntoJpeg(platform::ImageMetadata& meta, MetadataLoss* loss)
{
    const platform::PropertyItem* xmp = meta.Find(platform::kPropertyXmpPacket);
    if (!xmp || xmp->value.size() <= platform::kJpegXmpRoom)
        return;
    const std::string packet(xmp->value.begin(), xmp->value.end());
    std::string fitted;
    std::vector<std::string> dropped;
    const bool fits = platform::FitXmpPacket(packet, platform::kJpegXmpRoom, fitted, dropped);
    if (fits && !fitted.empty())
        meta.Set(platform::PropertyItem { platform::kPropertyXmpPacket, platform::kPropertyUndefined,
                                          std::vector<uint8_t>(fitted.begin(), fitted.end()) });
    else
        meta.Remove(platform::kPropertyXmpPacket);
    if (loss) {
        loss->wholeXmp = loss->wholeXmp || !fits;
        loss->xmpFields.insert(loss->xmpFields.end(), dropped.begin(), dropped.end());
    }
}

} // namespace

int ImageInfo::WriteBack(const char16_t* path, MetadataLoss* loss)
{
    if (!SaveKind(ImageTypeFromExtension(path)))
        return 1;
    std::string utf8 = NativePath(path);
    platform::ImageMetadata meta;
    if (!meta.ReadFile(utf8))
        return 0;
    const bool jpeg = ImageTypeFromExtension(path) == kImageTypeJpeg;
    PutBackInto(*this, meta, jpeg);
    if (jpeg) {
        FitXmpIntoJpeg(meta, loss);
        std::vector<uint8_t> written;
        if (FindProperty(kTagThumbnailData) && platform::ReadFileBytes(utf8, written))
            PutNewThumbnail(*this, meta, written);
    }
    if (loss && metadataUnreadable)
        loss->unreadable = true;
    return meta.WriteFile(utf8) ? 1 : 0;
}

int ImageInfo::WriteBack(std::vector<uint8_t>& encoded, const char16_t* path, MetadataLoss* loss,
                         const std::vector<uint8_t>* thumbnail)
{
    if (!SaveKind(ImageTypeFromExtension(path)))
        return 1;
    platform::ImageMetadata meta;
    if (!meta.ReadMemory(encoded.data(), encoded.size()))
        return 0;
    const bool jpeg = ImageTypeFromExtension(path) == kImageTypeJpeg;
    PutBackInto(*this, meta, jpeg);
    if (jpeg) {
        FitXmpIntoJpeg(meta, loss);
        PutNewThumbnail(*this, meta, encoded, thumbnail);
    }
    std::vector<uint8_t> rewritten;
    if (!meta.WriteMemory(encoded, rewritten))
        return 0;
    // The encoder's JFIF header says 72 dpi of every picture.
    platform::JfifDensity density;
    if (jpeg && JfifDensityOf(*this, density))
        platform::PutJfifDensity(rewritten, density);
    encoded.swap(rewritten);
    // What the photo held never came in: the file has only the program's own fields.
    if (loss && metadataUnreadable)
        loss->unreadable = true;
    return 1;
}

int ImageInfo::AddTag(const char16_t* path, const char16_t* keyword)
{
    std::vector<uint8_t> written;
    return AddTag(path, keyword, written, true);
}

int ImageInfo::AddTag(const char16_t* path, const char16_t* keyword, std::vector<uint8_t>& written, bool syncFolder)
{
    written.clear();
    if (ImageTypeFromExtension(path) != kImageTypeJpeg || !keyword || !IsValidTagWord(keyword))
        return 0;
    // The file is read once: the same bytes give the fields, the metadata to rewrite and the
    // rewrite's input.
    const std::string utf8 = NativePath(path);
    std::vector<uint8_t> bytes;
    if (utf8.empty() || !platform::ReadFileBytes(utf8, bytes) || bytes.empty())
        return 0;
    platform::ImageMetadata meta;
    if (!ReadLoadedFile(path, bytes.data(), bytes.size(), &meta)) {
        errno = EBADMSG; // read whole, but no photo whose metadata can be read and written again
        return 0;
    }
    const platform::StringView16 word(keyword);
    platform::String16 existing(photoTags ? photoTags : u"");
    if (existing.find_first_not_of(u' ') == platform::String16::npos)
        existing.clear();
    if (TagTextHasWord(existing, word))
        return 0;
    const platform::String16 text = existing.empty() ? platform::String16(word) : existing + u" " + platform::String16(word);
    // Refused rather than cut: characters outside ASCII take more than one byte each.
    if (TagTextBytes(text) > kMaxPhotoTags)
        return 0;
    char16_t* previous = photoTags;
    photoTags = DuplicateText(text.c_str());
    if (!photoTags) {
        photoTags = previous;
        return 0;
    }
    // As SaveImageProperties, on the metadata already read.
    int result = ApplyExifFields(*this, meta, false) ? 1 : 0;
    if (result) {
        CompleteMandatoryExif(meta, true, false);
        result = meta.WriteFileFrom(utf8, bytes, written, syncFolder) ? 1 : 0;
    }
    if (result) {
        delete[] previous;
    } else {
        delete[] photoTags;
        photoTags = previous;
    }
    return result;
}

bool IsValidTagWord(std::u16string_view word)
{
    size_t chars = 0;
    for (size_t i = 0; i < word.size(); ++i) {
        const char16_t c = word[i];
        if (c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0x3000 || c == 0xFEFF || (c >= 0x2028 && c <= 0x2029))
            return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= word.size() || word[i + 1] < 0xDC00 || word[i + 1] > 0xDFFF)
                return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        ++chars;
    }
    return chars >= 1 && chars <= kMaxTagChars;
}

bool TagTextHasWord(std::u16string_view text, std::u16string_view word)
{
    if (word.empty())
        return false;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == u' ')
            ++i;
        size_t end = i;
        while (end < text.size() && text[end] != u' ')
            ++end;
        if (end > i && platform::EqualsNoCase(text.substr(i, end - i), word))
            return true;
        i = end;
    }
    return false;
}

size_t TagTextBytes(std::u16string_view text)
{
    return platform::Utf16ToUtf8(platform::StringView16(text)).size();
}

// ---- project-file records -------------------------------------------------------------------

int ImageInfo::SerializeProperties(CDocStream& stream, bool loading)
{
    if (!loading) {
        for (const ExifProperty* p : properties) {
            if (!stream.WriteU32(p->id) || !stream.WriteU32(p->kind) || !stream.WriteU16(p->type)
                || !stream.WriteU32(p->count) || !stream.WriteU32(p->length)
                || (p->length && !stream.Write(p->Value(), p->length)))
                return 0;
        }
        return 1;
    }
    ClearProperties();
    constexpr uint32_t kMaxRecordBytes = 256000;
    std::vector<uint8_t> buffer(kMaxRecordBytes);
    for (;;) {
        uint32_t id, kind, count, length;
        uint16_t type;
        if (!stream.ReadU32(id) || !stream.ReadU32(kind) || !stream.ReadU16(type) || !stream.ReadU32(count)
            || !stream.ReadU32(length) || length > (platform::IsBlockProperty(id) ? kMaxKeptBlockBytes : kMaxRecordBytes))
            break;
        if (length > buffer.size())
            buffer.resize(length);
        if (length && stream.Read(buffer.data(), length) != length)
            break;
        ExifProperty* p = new (std::nothrow) ExifProperty;
        if (!p)
            break;
        p->id = id;
        p->kind = kind;
        p->type = type;
        if (!p->SetValue(buffer.data(), length)) {
            delete p;
            break;
        }
        // The stored count is the writer's; the value's own length decides what can be read.
        properties.push_back(p);
    }
    DecodeExifFields(*this);
    return 1;
}

void ExifThumbnailSize(uint32_t width, uint32_t height, uint32_t& thumbWidth, uint32_t& thumbHeight)
{
    const double scale = width && height ? std::min({160.0 / width, 120.0 / height, 1.0}) : 1.0;
    thumbWidth = std::max<uint32_t>(1, uint32_t(std::lround(width * scale)));
    thumbHeight = std::max<uint32_t>(1, uint32_t(std::lround(height * scale)));
}

namespace {

// For each of `to` cells over `from` samples: the first sample it covers and the share of the
// cell each covered sample has.
std::vector<ExifThumbnailReduction::Span> CellSpans(uint32_t from, uint32_t to)
{
    std::vector<ExifThumbnailReduction::Span> spans(to);
    const double step = double(from) / to;
    for (uint32_t i = 0; i < to; ++i) {
        const double a = i * step, b = (i + 1) * step;
        ExifThumbnailReduction::Span& s = spans[i];
        s.first = uint32_t(a);
        for (uint32_t j = s.first; j < from && j < b; ++j)
            s.w.push_back(float((std::min(b, j + 1.0) - std::max(a, double(j))) / step));
    }
    return spans;
}

} // namespace

ExifThumbnailReduction::ExifThumbnailReduction(int width, int height, uint32_t thumbWidth, uint32_t thumbHeight)
    : m_width(uint32_t(std::max(0, width))), m_height(uint32_t(std::max(0, height))), m_tw(thumbWidth),
      m_th(thumbHeight)
{
    if (!m_width || !m_height || !m_tw || !m_th || m_tw > m_width || m_th > m_height)
        return;
    m_across = CellSpans(m_width, m_tw);
    m_down = CellSpans(m_height, m_th);
    m_narrow.resize(size_t(m_tw) * 3);
    m_sums.assign(size_t(m_tw) * m_th * 3, 0.0f);
}

ExifThumbnailReduction::ExifThumbnailReduction(int width, int height)
    : ExifThumbnailReduction(width, height, 0, 0)
{
    uint32_t tw = 0, th = 0;
    if (width > 0 && height > 0)
        ExifThumbnailSize(uint32_t(width), uint32_t(height), tw, th);
    *this = ExifThumbnailReduction(width, height, tw, th);
}

void ExifThumbnailReduction::NarrowRow(const uint8_t* bgra, float* narrow) const
{
    // Each cell the mean of the samples it covers in this row.
    for (uint32_t x = 0; x < m_tw; ++x) {
        const Span& s = m_across[x];
        const uint8_t* in = bgra + size_t(s.first) * 4;
        float b = 0, g = 0, r = 0;
        for (size_t k = 0; k < s.w.size(); ++k, in += 4) {
            b += s.w[k] * in[0];
            g += s.w[k] * in[1];
            r += s.w[k] * in[2];
        }
        narrow[size_t(x) * 3] = b;
        narrow[size_t(x) * 3 + 1] = g;
        narrow[size_t(x) * 3 + 2] = r;
    }
}

void ExifThumbnailReduction::AddRow(const uint8_t* bgra)
{
    if (m_sums.empty() || m_row >= m_height)
        return;
    const uint32_t y = m_row++;
    NarrowRow(bgra, m_narrow.data());
    // Then down: the row's share in each thumbnail row that covers it (one or two rows).
    while (m_nextDown < m_th && m_down[m_nextDown].first + m_down[m_nextDown].w.size() <= y)
        ++m_nextDown;
    for (uint32_t t = m_nextDown; t < m_th && m_down[t].first <= y; ++t) {
        const float w = m_down[t].w[y - m_down[t].first];
        float* sums = &m_sums[size_t(t) * m_tw * 3];
        for (size_t i = 0; i < size_t(m_tw) * 3; ++i)
            sums[i] += w * m_narrow[i];
    }
}

void ExifThumbnailReduction::SumThumbnailRows(const uint8_t* rows, size_t stride, uint32_t t0, uint32_t t1,
                                              float* narrow)
{
    const size_t n = size_t(m_tw) * 3;
    for (uint32_t t = t0; t < t1; ++t) {
        const Span& down = m_down[t];
        float* sums = &m_sums[size_t(t) * n];
        for (size_t k = 0; k < down.w.size(); ++k) {
            // A row shared with the thumbnail row before is narrowed again: the same values.
            NarrowRow(rows + size_t(down.first + k) * stride, narrow);
            const float w = down.w[k];
            for (size_t i = 0; i < n; ++i)
                sums[i] += w * narrow[i];
        }
    }
}

void ExifThumbnailReduction::AddPicture(const uint8_t* rows, size_t stride, int threads)
{
    if (m_sums.empty() || m_row != 0)
        return;
    const uint32_t parts = uint32_t(std::clamp<int64_t>(threads, 1, m_th));
    std::vector<std::vector<float>> narrow(parts, std::vector<float>(size_t(m_tw) * 3));
    auto part = [&](uint32_t k) {
        SumThumbnailRows(rows, stride, uint32_t(uint64_t(m_th) * k / parts),
                         uint32_t(uint64_t(m_th) * (k + 1) / parts), narrow[k].data());
    };
    std::vector<std::thread> helpers;
    uint32_t k = 1;
    for (; k < parts; ++k) {
        try {
            helpers.emplace_back(part, k);
        } catch (const std::system_error&) {
            break; // the rest on this thread
        }
    }
    part(0);
    for (; k < parts; ++k)
        part(k);
    for (std::thread& t : helpers)
        t.join();
    m_row = m_height;
}

std::vector<uint8_t> ExifThumbnailReduction::Encode() const
{
    if (m_sums.empty() || m_row != m_height)
        return {};
    std::vector<uint8_t> small(size_t(m_tw) * m_th * 4, 255);
    for (size_t i = 0, n = size_t(m_tw) * m_th; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            small[i * 4 + size_t(c)] = uint8_t(std::clamp(m_sums[i * 3 + size_t(c)] + 0.5f, 0.0f, 255.0f));
    struct Rows {
        const std::vector<uint8_t>* pixels;
        uint32_t width;
    } rows { &small, m_tw };
    const JpegBgraRow row = [](void* context, int y) -> const uint8_t* {
        const Rows* r = static_cast<const Rows*>(context);
        return r->pixels->data() + size_t(y) * r->width * 4;
    };
    JpegBgraEncoding settings;
    settings.quality = 85;
    uint8_t* data = nullptr;
    size_t size = 0;
    if (!EncodeJpegBgra(int(m_tw), int(m_th), settings, row, &rows, data, size))
        return {};
    std::vector<uint8_t> out(data, data + size);
    free(data);
    return out;
}

std::vector<uint8_t> ExifThumbnailOfPicture(const ImageBuffer8& picture)
{
    if (!picture.data || picture.width <= 0 || picture.height <= 0)
        return {};
    ExifThumbnailReduction reduction(picture.width, picture.height);
    // A photo's reduction is its save's last work after the encoding's: on every processor.
    constexpr int64_t kSplitPixels = int64_t(1) << 20;
    const int threads =
        int64_t(picture.width) * picture.height < kSplitPixels ? 1 : std::min(platform::ProcessorCount(), 8);
    reduction.AddPicture(picture.data, size_t(picture.width) * 4, threads);
    return reduction.Encode();
}
