// Maker notes and sub-directory pointers of an EXIF block, at the level of their bytes.
#include "platform/MakerNoteBytes.h"

#include "platform/ExifBlock.h"
#include "platform/JpegSegments.h"
#include "platform/TiffBytes.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace platform {

// The EXIF block (a TIFF structure) of a JPEG: the APP1 segment that starts with "Exif\0\0".
bool FindJpegExifBlock(const uint8_t* data, size_t size, const uint8_t*& block, size_t& length)
{
    JpegHead head;
    return ReadJpegHead(data, size, head) && FindExifBlock(data, head.segments, block, length);
}

// A bounded walk of IFD0 and the Exif IFD for tag 37500: the note's bytes and its offset
// in the block. Every offset and count is checked against the block in 64 bits.
bool FindMakerNote(const uint8_t* tiff, size_t size, std::vector<uint8_t>& note, int64_t& offset)
{
    TiffBytes in(nullptr, 0, true);
    if (!TiffBytes::FromHeader(tiff, size, in))
        return false;
    const uint64_t pointer = in.FindEntry(in.U32(4), 34665);
    if (!pointer)
        return false;
    const uint64_t entry = in.FindEntry(in.Pointer(pointer), 37500);
    if (!entry)
        return false;
    const uint64_t count = in.U32(entry + 4);
    const uint64_t start = count <= 4 ? entry + 8 : in.U32(entry + 8);
    if (count == 0 || !in.Holds(start, count))
        return false;
    note.assign(tiff + start, tiff + start + count);
    offset = int64_t(start);
    return true;
}

// Maker notes whose offsets count from the note itself (or a TIFF header of its own inside it),
// by their signatures, as readers tell them apart: their bytes mean the same wherever they lie.
bool IsSelfContainedNote(const std::vector<uint8_t>& note)
{
    static const char* const kSignatures[] = { "Nikon\0\x02", "Apple iOS\0", "FUJIFILM", "GENERALE", "OLYMPUS\0",
                                               "OM SYSTEM\0" };
    static const size_t kLengths[] = { 7, 10, 8, 8, 8, 10 };
    for (size_t i = 0; i < std::size(kSignatures); ++i)
        if (note.size() >= kLengths[i] && std::memcmp(note.data(), kSignatures[i], kLengths[i]) == 0)
            return true;
    return false;
}

// A TIFF file's maker note made the bytes `note` again, where exiv2 wrote it anew from what it
// understood of it (another version number, other sizes): in place when it is as long, else
// after the file's end, the entry pointing there. Only for a note whose offsets count from itself.
bool PutMakerNoteBack(std::vector<uint8_t>& tiff, const std::vector<uint8_t>& note)
{
    TiffBytes in(nullptr, 0, true);
    if (!TiffBytes::FromHeader(tiff.data(), tiff.size(), in))
        return false;
    const uint64_t pointer = in.FindEntry(in.U32(4), 34665);
    const uint64_t entry = pointer ? in.FindEntry(in.Pointer(pointer), 37500) : 0;
    if (!entry || in.U32(entry + 4) <= 4 || note.size() <= 4 || note.size() > 0x7FFFFFFF)
        return false;
    const uint64_t count = in.U32(entry + 4), at = in.U32(entry + 8);
    const bool little = in.Little();
    auto put32 = [&](uint64_t where, uint32_t v) { little ? PutLe32(tiff.data() + where, v) : PutBe32(tiff.data() + where, v); };
    if (count == note.size() && in.Holds(at, count)) {
        std::copy(note.begin(), note.end(), tiff.begin() + std::ptrdiff_t(at));
        return true;
    }
    tiff.resize(tiff.size() + (tiff.size() & 1)); // values start on a word boundary
    if (tiff.size() + note.size() > 0xFFFFFFFFu)
        return false;
    const uint32_t placed = uint32_t(tiff.size());
    tiff.insert(tiff.end(), note.begin(), note.end());
    put32(entry + 4, uint32_t(note.size()));
    put32(entry + 8, placed);
    return true;
}

// The block with every sub-directory pointer of another integer type than LONG (a camera's SHORT or
// signed one) made a LONG, for exiv2, which follows only some of them. False when none needed it.
bool WithLongPointers(const uint8_t* tiff, size_t size, std::vector<uint8_t>& out)
{
    TiffBytes in(nullptr, 0, true);
    if (!TiffBytes::FromHeader(tiff, size, in))
        return false;
    out.clear();
    auto retype = [&](uint64_t entry) {
        const uint16_t type = entry ? in.U16(entry + 2) : 4;
        const uint64_t to = entry ? in.Pointer(entry) : 0;
        if (type == 4 || type == 13 || !to || to > 0xFFFFFFFFu)
            return;
        if (out.empty())
            out.assign(tiff, tiff + size);
        const uint8_t b[4] = { uint8_t(to >> 24), uint8_t(to >> 16), uint8_t(to >> 8), uint8_t(to) };
        for (int i = 0; i < 4; ++i)
            out[entry + 8 + uint64_t(i)] = in.Little() ? b[3 - i] : b[i];
        out[entry + 2] = in.Little() ? 4 : 0;
        out[entry + 3] = in.Little() ? 0 : 4;
    };
    const uint64_t ifd0 = in.U32(4);
    const uint64_t exif = in.FindEntry(ifd0, 34665);
    retype(exif);
    retype(in.FindEntry(ifd0, 34853));
    if (exif)
        retype(in.FindEntry(in.Pointer(exif), 40965));
    return !out.empty();
}

// A maker note that is a directory from its first byte (Minolta's, Konica Minolta's) may point at
// a preview after the old picture (0x0088 its start from the block's, 0x0089 its length). A file
// of new pixels has no such preview: its length becomes 0, as exiftool writes a deleted preview,
// rather than leading past the file's end.
std::vector<uint8_t> WithoutPreviewAfterPicture(std::vector<uint8_t> note, bool little)
{
    const TiffBytes in(note.data(), note.size(), little);
    if (!in.Holds(0, 2))
        return note;
    uint64_t start = 0, length = 0;
    for (uint32_t i = 0, n = in.U16(0); i < n && in.Holds(2 + uint64_t(i) * 12, 12); ++i) {
        const uint64_t entry = 2 + uint64_t(i) * 12;
        if (in.U16(entry + 2) == 4 && in.U32(entry + 4) == 1 && (in.U16(entry) == 0x0088 || in.U16(entry) == 0x0089))
            (in.U16(entry) == 0x0088 ? start : length) = entry + 8;
    }
    if (start && length && in.U32(start) >= kMaxExifBlockBytes)
        std::fill(note.begin() + std::ptrdiff_t(length), note.begin() + std::ptrdiff_t(length + 4), 0);
    return note;
}

} // namespace platform
