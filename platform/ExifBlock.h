// The EXIF block of a JPEG (a TIFF structure) taken apart into its directories and put
// together again, so that a write changes only the entries it means to change. Every other
// entry keeps its bytes and the block keeps its byte order, and the maker note keeps its place:
// many cameras write offsets inside the note that count from the start of the block, and
// those find their data only while the note stays where the camera put it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace platform {

enum class ExifDir { Image, Photo, Gps };

constexpr uint16_t kExifMakerNoteTag = 0x927C;

// Largest block an APP1 segment holds ("Exif\0\0" and the length word take 8 of 65535 bytes).
constexpr size_t kMaxExifBlockBytes = 65527;

class ExifBlock {
public:
    // Takes a block apart. False when the bytes are no TIFF structure. A damaged directory keeps
    // the entries read before the damage; an entry whose value lies outside the block is dropped.
    bool Parse(const uint8_t* data, size_t size);

    // A directory whose entries run past the block: readers keep what they can read of it, but a
    // block rewritten from it would turn the bytes after the block's end into entries (exiftool
    // refuses to write such a block).
    bool Truncated() const { return m_truncated; }

    bool LittleEndian() const { return m_little; }
    // The byte order of a block built from nothing (a parsed block keeps its own).
    void SetLittleEndian(bool little) { m_little = little; }
    // No entry and no thumbnail: nothing to write.
    bool Empty() const;

    bool Has(ExifDir dir, uint16_t tag) const;
    // Adds or replaces an entry; the value bytes are little-endian and are written in the
    // block's order. False for a type whose size is unknown or a length that does not fit it,
    // and for the tags that point at other parts of the block (the block places those itself).
    // The maker note (kExifMakerNoteTag in the Photo directory) keeps the place it had.
    bool Set(ExifDir dir, uint16_t tag, uint16_t type, const std::vector<uint8_t>& valueLittleEndian);
    void Remove(ExifDir dir, uint16_t tag);
    // Two entries trade values (type and count with them); nothing when one is missing.
    void SwapValues(ExifDir dir, uint16_t a, uint16_t b);
    // A SHORT or LONG entry's first value, and its type; false when it is missing or of
    // another type.
    bool Number(ExifDir dir, uint16_t tag, uint32_t& value, uint16_t& type) const;

    // Where the maker note is written: at >= 8 is its offset in the block (where the camera
    // wrote it), -1 anywhere. A note read from a block keeps the offset it was read at.
    void PinMakerNote(int64_t at) { m_makerNoteAt = at >= 8 ? at : -1; }
    int64_t MakerNoteOffset() const { return m_makerNoteAt; }

    // Bytes of the block that no directory accounts for, beside a maker note: what the note's
    // own offsets lead to (a preview after it, values it stores outside its count), which only
    // the camera knows. They keep their offsets in the block while the note keeps its own, and
    // go with it; a block without a note has none.
    struct Span {
        uint32_t at = 0;
        std::vector<uint8_t> bytes;
        bool operator==(const Span& o) const { return at == o.at && bytes == o.bytes; }
    };
    const std::vector<Span>& NoteData() const { return m_noteData; }
    // For a block made anew: the old block's spans, written at their offsets with the pinned note.
    void KeepNoteData(std::vector<Span> spans);

    // The thumbnail picture (a JPEG in the second directory); empty removes that directory.
    void SetThumbnail(std::vector<uint8_t> jpeg);
    const std::vector<uint8_t>& Thumbnail() const { return m_thumbnail; }

    // The block put together. False when it would not fit in maxSize bytes (the bytes beside the
    // maker note are left out first, those farthest from the note before the others).
    bool Serialize(std::vector<uint8_t>& out, size_t maxSize = kMaxExifBlockBytes) const;

private:
    enum class Kind : uint8_t { Plain, PhotoPointer, GpsPointer, InteropPointer, ThumbOffset, ThumbLength };
    struct Entry {
        uint16_t tag = 0;
        uint16_t type = 0;
        uint32_t count = 0;
        Kind kind = Kind::Plain;
        // The value as stored (block order). A type of unknown size keeps its four bytes as
        // they were: they may be an offset no one can follow, so they are never moved.
        std::vector<uint8_t> value;
    };
    using Directory = std::vector<Entry>;
    class Reader;
    class Layout;

    Directory& Dir(ExifDir dir);
    const Directory& Dir(ExifDir dir) const;
    static void Put(Directory& dir, Entry entry);
    bool ReadDirectory(const Reader& in, uint64_t at, Directory& dir, int depth, std::vector<uint64_t>& seen);
    void Claim(uint64_t at, uint64_t size);
    bool SerializeWith(std::vector<uint8_t>& out, size_t maxSize, const std::vector<const Span*>& noteData) const;
    size_t MakerNoteSize() const;

    // While parsing: the parts of the block the directories and the thumbnail take.
    std::vector<std::pair<uint64_t, uint64_t>> m_claimed;
    std::vector<Span> m_noteData;

    Directory m_image, m_photo, m_gps, m_interop, m_thumbDir;
    std::vector<uint8_t> m_thumbnail;
    int64_t m_makerNoteAt = -1;
    bool m_little = true;
    bool m_truncated = false;
};

} // namespace platform
