// Numbers of a TIFF structure (an EXIF block, an MPF index, a TIFF file's head) in its own byte
// order, and of the other structures of one stated order (JPEG lengths, PNG chunks, clipboard
// blocks, metafile records, trailers). Every reader of such a structure takes these instead of
// its own shifts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Numbers in a stated byte order; the caller checks that the bytes are there.
inline uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline void PutBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void PutLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

class TiffBytes {
public:
    TiffBytes(const uint8_t* data, size_t size, bool little) : m_data(data), m_size(size), m_little(little) { }
    // From the header: "II" or "MM", then 42. False when the bytes do not start so.
    static bool FromHeader(const uint8_t* data, size_t size, TiffBytes& out);

    bool Little() const { return m_little; }
    size_t Size() const { return m_size; }
    const uint8_t* At(uint64_t at) const { return m_data + at; }
    // Whether length bytes from at lie inside (checked in 64 bits).
    bool Holds(uint64_t at, uint64_t length) const { return at <= m_size && length <= m_size - at; }
    // The caller checks Holds first.
    uint16_t U16(uint64_t at) const { return m_little ? Le16(m_data + at) : Be16(m_data + at); }
    uint32_t U32(uint64_t at) const { return m_little ? Le32(m_data + at) : Be32(m_data + at); }
    // The position of the entry with the tag in the directory at ifd, or 0 (a directory is never
    // at 0). Entries beyond the data end the search.
    uint64_t FindEntry(uint64_t ifd, uint16_t tag) const;
    // Where the directory entry at `entry` (12 bytes, checked by the caller) points, when it
    // holds one offset: readers follow one of any integer type (LONG, IFD, SLONG, SHORT, SSHORT:
    // cameras write them all). 0 when it holds something else or a negative number.
    uint64_t Pointer(uint64_t entry) const { return PointerValue(U16(entry + 2), U32(entry + 4), entry + 8); }
    // The same for an entry's type, count and the place of its value field.
    uint64_t PointerValue(uint16_t type, uint32_t count, uint64_t at) const;

private:
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    bool m_little = true;
};

// Whether a TIFF type may hold a directory's offset.
bool IsPointerType(uint16_t type);

// The Orientation (1 to 8) in IFD0 of an EXIF block; 1 when it has none or it is out of range.
int ExifOrientation(const uint8_t* tiff, size_t length);

} // namespace platform
