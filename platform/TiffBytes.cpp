// Reading numbers of a TIFF structure in its own byte order, and the EXIF Orientation.
#include "platform/TiffBytes.h"

namespace platform {

// Rebinds out to the data in the byte order the first two bytes name, even when the check for 42
// then fails.
bool TiffBytes::FromHeader(const uint8_t* data, size_t size, TiffBytes& out)
{
    // Eight bytes cover the order mark, the 42 and the 4-byte offset of IFD0, which
    // ExifOrientation reads without a check of its own.
    if (!data || size < 8)
        return false;
    bool little;
    if (data[0] == 'I' && data[1] == 'I')
        little = true;
    else if (data[0] == 'M' && data[1] == 'M')
        little = false;
    else
        return false;
    out = TiffBytes(data, size, little);
    return out.U16(2) == 42;
}

uint64_t TiffBytes::FindEntry(uint64_t ifd, uint16_t tag) const
{
    // Offsets below 8 would point into the header, and 0 means no directory.
    if (ifd < 8 || !Holds(ifd, 2))
        return 0;
    for (uint32_t i = 0, n = U16(ifd); i < n; ++i) {
        // Entries are 12 bytes after a 2-byte count: with ifd 8, entry 1 is at 8 + 2 + 12 = 22.
        const uint64_t entry = ifd + 2 + uint64_t(i) * 12;
        if (!Holds(entry, 12))
            return 0;
        if (U16(entry) == tag)
            return entry;
    }
    return 0;
}

bool IsPointerType(uint16_t type)
{
    return type == 3 || type == 4 || type == 8 || type == 9 || type == 13;
}

uint64_t TiffBytes::PointerValue(uint16_t type, uint32_t count, uint64_t at) const
{
    if (!IsPointerType(type) || count != 1)
        return 0;
    if (type == 3)
        return U16(at);
    // A negative signed value gives 0, the same answer as no offset.
    if (type == 8)
        return int16_t(U16(at)) < 0 ? 0 : U16(at);
    if (type == 9)
        return int32_t(U32(at)) < 0 ? 0 : U32(at);
    return U32(at);
}

int ExifOrientation(const uint8_t* tiff, size_t length)
{
    constexpr uint16_t kOrientation = 274, kShort = 3;
    TiffBytes in(nullptr, 0, true);
    if (!TiffBytes::FromHeader(tiff, length, in))
        return 1;
    const uint64_t entry = in.FindEntry(in.U32(4), kOrientation);
    if (!entry)
        return 1;
    const uint16_t value = in.U16(entry + 8);
    // A SHORT sits in the first two bytes of the 4-byte value field in either byte order, so entry
    // + 8 holds it.
    return in.U16(entry + 2) == kShort && in.U32(entry + 4) >= 1 && value >= 1 && value <= 8 ? value : 1;
}

} // namespace platform
