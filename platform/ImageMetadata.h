// Metadata items of an image file (EXIF over exiv2), in the form the program works with:
// a flat list of (id, type, value bytes), as the photo's own metadata model expects.
//
// Id space: IFD0 and Exif IFD tags keep their tag number; GPS tags keep theirs (0..31);
// the embedded thumbnail's bytes appear as kPropertyThumbnailData; the other entries of
// the thumbnail IFD and the whole Interoperability IFD are not listed, so no id collides, and
// neither are the tags that point at other directories (the file's structure).
// Values are kept little-endian, whatever the file's byte order.
#pragma once

#include "platform/JpegSegments.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Exiv2 {
class Image;
}

namespace platform {
enum class ExifPlacement;
enum class ExifDir;
class PhotoSource;
}

namespace platform {

enum PropertyType : uint16_t {
    kPropertyByte = 1,
    kPropertyAscii = 2,
    kPropertyShort = 3,
    kPropertyLong = 4,
    kPropertyRational = 5,
    kPropertyUndefined = 7,
    kPropertySLong = 9,
    kPropertySRational = 10,
};

constexpr uint32_t kPropertyThumbnailData = 20507;
constexpr uint32_t kPropertyOrientation = 274;
constexpr uint32_t kMakerNoteTag = 37500;

// Whole blocks besides EXIF, listed as items with ids outside the tag space so that they travel
// with the EXIF items into a saved file and a project file. Their bytes are the file's own: the
// XMP packet as written by whatever program wrote it (never parsed and written again), the IPTC
// datasets, the ICC profile. Removing one removes the block from the file written.
constexpr uint32_t kPropertyXmpPacket = 0x10001;
constexpr uint32_t kPropertyIptcData = 0x10002;
constexpr uint32_t kPropertyIccProfile = 0x10003;
// A JPEG's segments that other programs wrote (APPn and COM besides JFIF, EXIF, the XMP packet
// and the ICC profile), one after another as the file has them; what follows the picture; and
// how its EXIF block was laid out: "II" or "MM", then as little-endian u32s the block's offset
// in the file and the maker note's offset in the block (0: none); then, little-endian, the tags
// that sit in another directory than their number says (a u16 count, then per tag its u16
// number and a byte: 0 IFD0, 1 Exif IFD, 2 GPS IFD), and to the end the bytes beside the maker
// note that no directory accounts for (per span a u32 offset in the block, a u32 length, the
// bytes). A block made anew for new pixels takes that byte order, puts the note, the bytes
// beside it and itself back where the camera's offsets expect, and each tag in its directory.
// A file of another kind lists the directories alone (offsets 0).
constexpr uint32_t kPropertyJpegSegments = 0x10004;
constexpr uint32_t kPropertyJpegTrailer = 0x10005;
constexpr uint32_t kPropertyExifPlace = 0x10006;
bool IsBlockProperty(uint32_t id);

struct PropertyItem {
    uint32_t id = 0;
    uint16_t type = 0;
    std::vector<uint8_t> value;
};

// The EXIF Orientation of a JPEG (1 to 8: how the stored picture must be turned to stand as it
// was taken), read from its bytes without exiv2; 1 when there is none or it is out of range.
int ReadJpegOrientation(const uint8_t* data, size_t size);

class ImageMetadata {
public:
    ImageMetadata();
    ~ImageMetadata();
    ImageMetadata(ImageMetadata&&) noexcept;
    ImageMetadata& operator=(ImageMetadata&&) noexcept;

    // Reads the metadata of a JPEG, PNG or TIFF file (path in UTF-8). False when the file
    // cannot be read or is no image exiv2 knows; a file without metadata reads as empty.
    // jpegBlocks also lists a JPEG's other segments and trailer, for a save that makes the file
    // anew (it reads the whole file; a metadata write keeps them without listing them).
    bool ReadFile(const std::string& path, bool jpegBlocks = false);
    // The same on a whole file in memory; a JPEG's other segments and trailer are listed.
    bool ReadMemory(const uint8_t* data, size_t size);
    // The same as ReadFile on the bytes of a file already read (for a caller that rewrites it
    // next with WriteFileFrom without reading it again): the maker note is looked for where
    // ReadFile looks, in the first 256 KB.
    bool ReadLoadedFile(const uint8_t* data, size_t size);
    // The same as ReadFile on a photo opened once (PhotoSource.h): from its bytes when it holds
    // them whole, else through its open file (exiv2 reads what it parses and skips the rest; a
    // TIFF's directories are looked up in a read-only map of the file, as exiv2 maps a file it
    // opens itself).
    bool ReadSource(const PhotoSource& source);
    // After a read that failed: the file is of a kind the reader knows (JPEG, PNG, TIFF), but its
    // metadata could not be read (exiv2 gave up on one of its blocks). Nothing is listed then,
    // and a file written from these items would be without whatever the photo holds.
    bool Unreadable() const { return m_unreadable; }

    // Pixel size as the container states it (0 when unknown).
    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }

    // Byte order of the EXIF block, and where the maker note starts inside it (-1 unknown):
    // maker notes without a header of their own follow both.
    bool LittleEndian() const { return m_littleEndian; }
    int64_t MakerNoteOffset() const { return m_makerNoteOffset; }

    // A JPEG's JFIF header's density as read; false for a file without one.
    bool Jfif(JfifDensity& out) const
    {
        out = m_jfif;
        return m_hasJfif;
    }

    const std::vector<PropertyItem>& Items() const { return m_items; }
    const PropertyItem* Find(uint32_t id) const;

    // Adds or replaces an item. False for an item that cannot be stored (the thumbnail data,
    // a type EXIF does not know, a value whose length does not fit its type, IPTC bytes that
    // are no datasets).
    bool Set(const PropertyItem& item);
    // Removes an item; removing kPropertyThumbnailData drops the whole embedded thumbnail.
    bool Remove(uint32_t id);
    // A new embedded thumbnail (a JPEG), listed as kPropertyThumbnailData: written into a JPEG's
    // or PNG's EXIF block in place of the one it had, and left out should the block not fit its
    // segment with it (a TIFF, whose EXIF exiv2 writes, gets none). False for bytes that are no
    // JPEG.
    bool SetThumbnail(std::vector<uint8_t> jpeg);

    // Writes the items into the file at path, replacing only its metadata: the pixel data
    // stays byte for byte. In a JPEG only what changed since the read is written: the EXIF
    // block keeps every other entry and the maker note's place, and other programs' segments
    // and the trailer stay unless their items were set. Works on a temporary copy in the same folder that is renamed over
    // the original only when everything was written. A read-only file is refused. True only
    // when the file was replaced.
    bool WriteFile(const std::string& path) const;
    // WriteFile with the file's bytes as the caller read them; written gets the new
    // file's bytes. syncFolder false leaves the folder's sync to the caller (see
    // AtomicFileWriter::SetFolderSync); the file's data is synced before its rename either way.
    bool WriteFileFrom(const std::string& path, const std::vector<uint8_t>& original, std::vector<uint8_t>& written,
                       bool syncFolder = true) const;
    // The same for a whole JPEG, PNG or TIFF file in memory: `out` is the file with the items
    // in place of its metadata. False (out empty) when the bytes are no such file.
    bool WriteMemory(const std::vector<uint8_t>& file, std::vector<uint8_t>& out) const;

private:
    // Clears everything, then reads the file at path, or data when path is null.
    // source, when given, is read instead.
    bool ReadImage(const std::string* path, const uint8_t* data, size_t size, bool& isJpeg,
                   const PhotoSource* source = nullptr);
    // What only a JPEG's own bytes tell (the raw maker note and its place; with blocks, the
    // other segments and the trailer), then the items as read, for a write to compare with.
    void FinishJpegRead(const uint8_t* data, size_t size, bool blocks);
    void Rebuild();
    void ListBlocks();
    bool SetBlock(const PropertyItem& item);
    // The bytes of a JPEG block item (segments, trailer, EXIF place); null for other ids.
    std::vector<uint8_t>* JpegBlock(uint32_t id) const;
    struct State;
    void WriteBlocksInto(Exiv2::Image& image, const State& state) const;
    void AddRawMakerNote(const uint8_t* data, const JpegHead& head);
    bool WriteJpeg(const std::vector<uint8_t>& file, std::vector<uint8_t>& out) const;
    // The EXIF block to write: the file's own (original, null when it has none) with what
    // changed since the read put into it, or one made anew from the items; where it goes in a
    // JPEG (wasFirst: the file's came right after SOI).
    bool EditedExifBlock(const uint8_t* original, size_t originalSize, bool wasFirst, std::vector<uint8_t>& exif,
                         ExifPlacement& where) const;
    bool Changed(uint32_t id) const;
    // The directory of an EXIF item: where the file had it, else where its number belongs.
    ExifDir DirectoryOf(uint32_t id) const;

    std::unique_ptr<State> m_state;
    std::vector<PropertyItem> m_items;
    std::vector<PropertyItem> m_readItems;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    bool m_littleEndian = true;
    int64_t m_makerNoteOffset = -1;
    bool m_unreadable = false;
    JfifDensity m_jfif;
    bool m_hasJfif = false;
};

// Length in bytes of one value of a TIFF type (0 for unknown types).
size_t PropertyTypeSize(uint16_t type);

// Tests only: a JPEG's metadata written with every step over the whole file, as the reference
// of the way that works on the head and joins the coded picture on at the end.
extern bool g_jpegWritesWholeFile;

} // namespace platform
