// What the program knows about a photo file besides its pixels: size, file facts, the EXIF
// fields it shows and edits, its keyword tags (private tag 53089), and the file's other
// metadata items, kept so that they survive editing and saving.
#pragma once

#include "platform/JpegSegments.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class ImageMetadata;
class PhotoSource;
}
class CDocStream;

// Calendar time as the photo's metadata states it (the SYSTEMTIME layout).
struct SystemTime {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t dayOfWeek = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
    bool operator==(const SystemTime&) const = default;
};

struct ExifRational {
    uint32_t numerator = 0;
    uint32_t denominator = 0;
    bool operator==(const ExifRational&) const = default;
};

struct ExifSRational {
    int32_t numerator = 0;
    int32_t denominator = 0;
    bool operator==(const ExifSRational&) const = default;
};

// Tags with a meaning of their own to the program.
enum ExifTag : uint32_t {
    kTagGpsLatitudeRef = 1,
    kTagGpsLatitude = 2,
    kTagGpsLongitudeRef = 3,
    kTagGpsLongitude = 4,
    kTagGpsAltitudeRef = 5,
    kTagGpsAltitude = 6,
    kTagImageDescription = 270,
    kTagMake = 271,
    kTagModel = 272,
    kTagOrientation = 274,
    kTagSoftware = 305,
    kTagDateTime = 306,
    kTagArtist = 315,
    kTagThumbnailOffset = 513,
    kTagThumbnailLength = 514,
    kTagThumbnailData = 20507,
    kTagCopyright = 33432,
    kTagExposureTime = 33434,
    kTagFNumber = 33437,
    kTagExposureProgram = 34850,
    kTagIsoSpeedRatings = 34855,
    kTagDateTimeOriginal = 36867,
    kTagDateTimeDigitized = 36868,
    kTagShutterSpeedValue = 37377,
    kTagApertureValue = 37378,
    kTagExposureBiasValue = 37380,
    kTagSubjectDistance = 37382,
    kTagMeteringMode = 37383,
    kTagLightSource = 37384,
    kTagFlash = 37385,
    kTagFocalLength = 37386,
    kTagMakerNote = 37500,
    kTagUserComment = 37510,
    kTagColorSpace = 40961,
    kTagExposureIndex = 41483,
    kTagPhotoTags = 53089,
};

constexpr uint16_t kExifUnsetShort = 0xFFFF;
constexpr uint16_t kColorSpaceUncalibrated = 0xFFFE;

// One kept metadata item. Short values live inline; from 255 bytes on they get a heap copy.
// A zero byte always follows the value, so ASCII items can be read as C strings.
struct ExifProperty {
    uint8_t inlineValue[256] = {};
    uint8_t* heapValue = nullptr;
    uint32_t id = 0;
    uint32_t kind = 0;   // 5 BYTE/ASCII, 1 SHORT, 4 (S)RATIONAL, 2 four-byte, 0 other
    uint16_t type = 0;   // TIFF type: 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 7 UNDEFINED, ...
    uint32_t count = 0;
    uint32_t length = 0;

    ExifProperty() = default;
    ExifProperty(const ExifProperty&) = delete;
    ExifProperty& operator=(const ExifProperty&) = delete;
    ~ExifProperty() { delete[] heapValue; }

    const uint8_t* Value() const { return heapValue ? heapValue : inlineValue; }
    // 0 when a heap copy cannot be allocated (the item keeps no value then).
    int SetValue(const uint8_t* value, uint32_t length);
};

// The program's width class of a TIFF type.
uint32_t ExifKindForType(uint16_t type);

// What a write-back left out of the file: the XMP properties a JPEG has no room for (or the
// whole packet, when it cannot be read or even its frame does not fit).
struct MetadataLoss {
    std::vector<std::string> xmpFields;
    bool wholeXmp = false;
    // The photo's own metadata could not be read (ImageInfo::metadataUnreadable): the file has
    // only what the program writes itself.
    bool unreadable = false;
    bool Any() const { return wholeXmp || unreadable || !xmpFields.empty(); }
};

class ImageInfo {
public:
    ImageInfo();
    ~ImageInfo();
    ImageInfo(const ImageInfo&) = delete;
    ImageInfo& operator=(const ImageInfo&) = delete;

    uint16_t width;
    uint16_t height;
    uint32_t fileSize;
    SystemTime fileTime;
    char16_t fileName[256];
    SystemTime dateTime;
    // Owned texts (null when unset), freed by FreeStrings.
    char16_t* imageDescription;
    char16_t* make;
    char16_t* model;
    char16_t* software;
    char16_t* artist;
    char16_t* copyright;
    char16_t* photoTags;
    uint16_t colorSpace;
    const ExifProperty* userComment;
    SystemTime dateTimeOriginal;
    SystemTime dateTimeDigitized;
    ExifRational fNumber;
    ExifRational exposureTime;
    uint16_t exposureProgram;
    uint16_t isoSpeedRatings;
    ExifSRational exposureBiasValue;
    ExifRational subjectDistance;
    uint16_t meteringMode;
    uint16_t lightSource;
    uint16_t flash;
    ExifRational focalLength;
    ExifRational exposureIndex; // tag 41483
    uint8_t gpsLatitudeRef;
    ExifRational gpsLatitude[3];
    uint8_t gpsLongitudeRef;
    ExifRational gpsLongitude[3];
    uint8_t gpsAltitudeRef;
    ExifRational gpsAltitude;
    std::vector<ExifProperty*> properties;
    uint32_t metadataBytes;
    uint16_t orientation;
    // The photo is of a kind that holds metadata (JPEG, PNG, TIFF), but its metadata could not be
    // read: the property list is empty, though the file may hold EXIF, XMP and IPTC. Writers in
    // place refuse such a photo; a save of new pixels says it was saved without them.
    bool metadataUnreadable;
    // A JPEG's JFIF header density as read (units 0 aspect only, 1 per inch, 2 per cm; 0xFF:
    // the photo had no JFIF header): a save of new pixels keeps the print size it states.
    uint8_t jfifUnits;
    uint16_t jfifXDensity, jfifYDensity;

    // Every decoded field to its unset value; texts become null without being freed.
    void Reset();
    void FreeStrings();
    void ClearProperties();

    // Path as the program keeps it (UTF-16). 1 on success. forSaving also keeps a JPEG's other
    // segments and what follows its picture (the file is read whole), for a save of new pixels
    // (save back, batch) to put back what stays true of them.
    int ReadFile(const char16_t* path, bool forSaving = false);
    // ReadFile of a JPEG, PNG or TIFF whose bytes the caller has read (the path gives the type,
    // the file facts and the name); meta, when given, keeps the metadata read. 0 for RAW, TGA
    // and files the metadata reader does not know.
    int ReadLoadedFile(const char16_t* path, const uint8_t* data, size_t size, platform::ImageMetadata* meta = nullptr);
    // ReadFile of a photo opened once: a JPEG's metadata from the source's bytes, any other
    // file by name. type: the photo's type when decided already (ImageType.h), else 0.
    int ReadSource(const char16_t* path, const platform::PhotoSource& source, bool forSaving = false, int type = 0);
    // The size, fields and kept items of metadata read already, as ReadFile takes them (the file
    // facts stay unset).
    void ReadMetadata(const platform::ImageMetadata& meta);
    // CopyFrom, and the property list, the metadata bytes and the orientation too.
    void CopyAll(const ImageInfo& other);
    // File facts, decoded fields and owned copies of the texts; not the property list, the
    // metadata bytes or the orientation.
    void CopyFrom(const ImageInfo& other);
    // After the program saved pixels to a JPEG, PNG or TIFF file: puts the kept items and
    // the edited fields into it; a kept Orientation, the EXIF's and the XMP's, says 1 (the
    // program's pixels stand upright), and the sizes it states are the new picture's (the
    // XMP's where they gave the picture as opened; a smaller copy's camera sizes stay). A
    // JPEG's EXIF thumbnail is made anew from the saved picture where the
    // photo had one (left out where it cannot be made); other types keep none.
    // Of a JPEG's other segments and trailer only what still describes the new pixels goes in
    // (DroppedBySave tells what does not, and why). 1 for other types (nothing to do); else
    // the save's result. XMP that a JPEG cannot hold is cut down to what fits (the rest is still
    // written); `loss` learns what was left out.
    int WriteBack(const char16_t* path, MetadataLoss* loss = nullptr);
    // The same on a file still in memory (written to `path` afterwards, whose name gives the
    // type): `encoded` becomes the file with the metadata in place, and is left as it was on
    // failure. 1 for other types.
    // `thumbnail`, when given and not empty, is the new EXIF thumbnail made already from the
    // picture `encoded` holds (ExifThumbnailReduction), so the file is not decoded again for it.
    int WriteBack(std::vector<uint8_t>& encoded, const char16_t* path, MetadataLoss* loss = nullptr,
                  const std::vector<uint8_t>* thumbnail = nullptr);
    // Adds a keyword to the photo tags of a JPEG file and rewrites its metadata.
    int AddTag(const char16_t* path, const char16_t* keyword);
    // The same, reading the file once; written gets the new file's bytes (a record can be
    // built from them without reading it again). syncFolder false leaves the folder's sync to
    // the caller, once for a batch (platform::SyncFolder).
    int AddTag(const char16_t* path, const char16_t* keyword, std::vector<uint8_t>& written, bool syncFolder);
    // The property list of a project file, one record per item, no count.
    int SerializeProperties(CDocStream& stream, bool loading);
    uint32_t GetMetadataSize(int kind) const;
    // The blocks of the photo a save of new pixels leaves out, and why.
    std::vector<platform::DroppedBlock> DroppedBySave() const;

    // Appends an item (id, type, value); false when its value cannot be stored.
    bool AddProperty(uint32_t id, uint16_t type, const uint8_t* value, uint32_t length);
    const ExifProperty* FindProperty(uint32_t id) const;
};

// Rewrites the metadata of a JPEG, PNG or TIFF file with the edited fields of info applied.
// Pixels are not touched and the file's colour space stays. 0 for other types or on failure.
int SaveImageProperties(const char16_t* path, const ImageInfo& info);
// The same on a file still in memory (written to `path` afterwards, whose name gives the type):
// `encoded` becomes the file with the fields in place, and is left as it was on failure.
int SaveImageProperties(std::vector<uint8_t>& encoded, const char16_t* path, const ImageInfo& info);

void DecodeExifFields(ImageInfo& info);

// Whether a photo of this type (ImageType.h) is shown a quarter turned from how it is stored:
// JPEG, PNG and TIFF pictures open stood up by their Orientation, and 5 to 8 turn them. Its
// width and height as shown are then `info`'s swapped (camera RAW sizes are read upright).
bool ShownOnItsSide(const ImageInfo& info, int imageType);
// Writes the editable fields into a file's items. colorSpaceSrgb: the program itself encoded
// the pixels as sRGB, so ColorSpace 1 is written; otherwise the file's colour space stays.
// false when the photo tags changed and no longer fit their item (they are then left as the
// file had them, never cut).
bool ApplyExifFields(const ImageInfo& info, platform::ImageMetadata& meta, bool colorSpaceSrgb);

// Keyword tags (item 53089): words separated by blanks, UTF-8, at most 255 bytes in all.
constexpr size_t kMaxPhotoTagBytes = 255;
constexpr size_t kMaxTagChars = 32;
// A tag the program writes: 1 to 32 characters, none of them a blank or a control character
// (nor half a surrogate pair).
bool IsValidTagWord(std::u16string_view word);
// Whether a tag text holds word as one of its words, letters a-z without regard to case
// ("sea" is not in "seaside").
bool TagTextHasWord(std::u16string_view text, std::u16string_view word);
// The UTF-8 length of a tag text.
size_t TagTextBytes(std::u16string_view text);
SystemTime ParseExifDateTime(const char* text);
// Seconds since 1970 (UTC) as calendar parts in UTC or local time; all zero when out of range.
SystemTime SystemTimeFromUnix(int64_t seconds, bool local);

// Looks for an ISO value in a maker note. noteOffset is where the note starts in the EXIF
// block (offsets inside many notes count from there), -1 when unknown; littleEndian is the
// EXIF block's byte order, used by notes without a header of their own. 0xFFFF when none.
uint16_t ParseMakerNote(const uint8_t* note, size_t length, int64_t noteOffset, bool littleEndian);

// Metadata texts: UTF-8 in files we write; on reading, text that is no valid UTF-8 is taken
// as Windows-1252, as older cameras and programs wrote it.
char16_t* DecodeExifText(const uint8_t* bytes, size_t length);

struct ImageBuffer8;

// A saved picture's EXIF thumbnail is as cameras make theirs: within 160 x 120, with the
// picture's aspect.
void ExifThumbnailSize(uint32_t width, uint32_t height, uint32_t& thumbWidth, uint32_t& thumbHeight);

// The EXIF thumbnail of a picture whose rows come one at a time, top first (B, G, R, A each):
// each of its pixels the mean of the area it covers, then coded as a JPEG at quality 85. A saver
// follows the rows as they become final, so the thumbnail is ready when the encoding is.
class ExifThumbnailReduction {
public:
    // The thumbnail of a width x height picture (ExifThumbnailSize).
    ExifThumbnailReduction(int width, int height);
    // A thumbnail of thumbWidth x thumbHeight (at most the picture's sides).
    ExifThumbnailReduction(int width, int height, uint32_t thumbWidth, uint32_t thumbHeight);
    // The next row, width pixels.
    void AddRow(const uint8_t* bgra);
    // Every row of a whole picture (its rows `stride` bytes apart), the thumbnail's rows split
    // among `threads` threads: the same sums as AddRow row after row.
    void AddPicture(const uint8_t* rows, size_t stride, int threads);
    // The thumbnail's JPEG bytes once every row was added; empty before, or when it cannot be made.
    std::vector<uint8_t> Encode() const;

    struct Span {
        uint32_t first = 0;
        std::vector<float> w;
    };

private:
    void NarrowRow(const uint8_t* bgra, float* narrow) const;
    // The sums of thumbnail rows [t0, t1): those rows' source rows in order, each narrowed.
    void SumThumbnailRows(const uint8_t* rows, size_t stride, uint32_t t0, uint32_t t1, float* narrow);

    uint32_t m_width, m_height, m_tw, m_th;
    uint32_t m_row = 0, m_nextDown = 0;
    std::vector<Span> m_across, m_down;
    std::vector<float> m_narrow, m_sums;
};

// ExifThumbnailReduction of a whole picture.
std::vector<uint8_t> ExifThumbnailOfPicture(const ImageBuffer8& picture);
