// JPEG marker segments found, kept, moved and sorted; the pixels' bytes are never decoded.
#include "platform/JpegSegments.h"

#include "platform/TiffBytes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace platform {

namespace {

constexpr uint8_t kSoi = 0xD8;
constexpr uint8_t kEoi = 0xD9;
constexpr uint8_t kSos = 0xDA;
constexpr uint8_t kCom = 0xFE;
// The length word is 16 bits and counts its own two bytes, so a segment's payload holds at most
// 65535 − 2 bytes.
constexpr size_t kMaxSegmentPayload = 65533;

// APP0 to APP15 and COM are the only kinds a segment list may hold.
bool IsAppOrComment(uint8_t marker) { return (marker >= 0xE0 && marker <= 0xEF) || marker == kCom; }

// Whether a segment's payload starts with a signature (which may hold zero bytes).
bool Starts(const uint8_t* data, const JpegSegment& s, const char* signature, size_t length)
{
    // The payload starts after the 0xFF, the marker byte and the length word. The size check keeps
    // memcmp inside the segment.
    return s.size >= 4 + length && std::memcmp(data + s.at + 4, signature, length) == 0;
}

// Gives the literal and its length without the terminator the compiler adds, so embedded zeros
// count: SIGNATURE("Exif\0\0") passes 6.
#define SIGNATURE(text) text, sizeof(text) - 1

bool IsExif(const uint8_t* data, const JpegSegment& s) { return s.marker == 0xE1 && Starts(data, s, SIGNATURE("Exif\0\0")); }

// The segments the program writes itself from its own items.
bool IsOwn(const uint8_t* data, const JpegSegment& s)
{
    // Only the signature is checked. Every ICC_PROFILE chunk counts as the program's own, and any
    // other APPn or COM is foreign.
    return (s.marker == 0xE0 && Starts(data, s, SIGNATURE("JFIF\0"))) || IsExif(data, s)
        || (s.marker == 0xE1 && Starts(data, s, SIGNATURE("http://ns.adobe.com/xap/1.0/\0")))
        || (s.marker == 0xE2 && Starts(data, s, SIGNATURE("ICC_PROFILE\0")));
}

void Append(std::vector<uint8_t>& out, const uint8_t* data, size_t size) { out.insert(out.end(), data, data + size); }

void AppendSegment(std::vector<uint8_t>& out, uint8_t marker, const uint8_t* payload, size_t size)
{
    // The length counts itself but not the marker: a 106-byte payload gives 108, written
    // big-endian as 0x00 0x6C. Callers keep size within kMaxSegmentPayload.
    const size_t length = size + 2;
    const uint8_t head[4] = { 0xFF, marker, uint8_t(length >> 8), uint8_t(length) };
    Append(out, head, 4);
    Append(out, payload, size);
}

// Skips the compressed data after a scan header to the next marker; `at` is left on its 0xFF.
bool NextMarker(const uint8_t* data, size_t size, size_t& at)
{
    while (at + 1 < size) {
        // Searching only to size − 1 keeps the byte after a hit inside the buffer.
        const uint8_t* hit = static_cast<const uint8_t*>(std::memchr(data + at, 0xFF, size - at - 1));
        if (!hit)
            return false;
        at = size_t(hit - data);
        const uint8_t next = data[at + 1];
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7))
            at += 2; // a stuffed byte or a restart marker: still compressed data
        else if (next == 0xFF)
            at += 1; // fill
        else
            return true;
    }
    // There is no marker before the last byte, and callers then let the picture run to the end of
    // the file.
    return false;
}

} // namespace

bool ReadJpegHead(const uint8_t* data, size_t size, JpegHead& out)
{
    // It is reset first, so an early stop leaves no stale segments.
    out = JpegHead();
    if (!data || size < 4 || data[0] != 0xFF || data[1] != kSoi)
        return false;
    // A byte other than 0xFF where a marker should stand ends the walk with complete left false.
    for (size_t at = 2; at + 2 <= size && data[at] == 0xFF;) {
        const uint8_t marker = data[at + 1];
        if (marker == 0xFF) { // fill
            ++at;
            continue;
        }
        // TEM and RST0–RST7 carry no length word. The range also takes in SOI, so a repeated SOI
        // is stepped over the same way.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= kSoi)) {
            out.standalone = true;
            at += 2;
            continue;
        }
        if (marker == kEoi) {
            out.scanAt = at;
            out.complete = out.endsAtEoi = true;
            break;
        }
        if (at + 4 > size)
            break;
        // The segment spans length + 2 bytes from at. A length under 2, or one reaching past the
        // bytes, ends the walk incomplete.
        const size_t length = Be16(data + at + 2);
        if (length < 2 || length > size - at - 2)
            break;
        // SOS counts only once its own length fits, so a scan header cut short leaves the head
        // incomplete. SOS is never added to segments.
        if (marker == kSos) {
            out.scanAt = at;
            out.complete = true;
            break;
        }
        out.segments.push_back(JpegSegment { marker, at, length + 2 });
        at += 2 + length;
    }
    return true;
}

bool FindJpegFrame(const uint8_t* data, const JpegHead& head, JpegFrame& out)
{
    out = JpegFrame();
    // Only the first frame header decides: when it is malformed the function fails rather than
    // looking further.
    for (const JpegSegment& s : head.segments) {
        const uint8_t m = s.marker;
        if (m < 0xC0 || m > 0xCF || m == 0xC4 || m == 0xC8 || m == 0xCC)
            continue;
        const uint8_t* p = data + s.at + 4;
        const size_t payload = s.size - 4;
        // The payload holds precision (1), height (2), width (2) and a component count (1), then
        // three bytes a component. Three components need 6 + 9 = 15 bytes.
        if (payload < 6 || p[5] == 0 || p[5] > JpegFrame::kMaxComponents || payload < 6 + 3 * size_t(p[5]))
            return false;
        out.marker = m;
        out.height = Be16(p + 1);
        out.width = Be16(p + 3);
        out.components = p[5];
        for (int c = 0; c < out.components; ++c) {
            // Each component's bytes are id, sampling and table. The sampling byte holds
            // horizontal in its high nibble and vertical in its low: 0x21 gives 2 and 1.
            out.horizontal[c] = uint8_t(p[7 + 3 * c] >> 4);
            out.vertical[c] = uint8_t(p[7 + 3 * c] & 15);
        }
        out.progressive = m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE;
        return true;
    }
    return false;
}

bool ReadJpegLayout(const uint8_t* data, size_t size, JpegLayout& out)
{
    out = JpegLayout();
    JpegHead head;
    // A head that never reached SOS or EOI, or that held markers without a length word, is
    // rejected.
    if (!ReadJpegHead(data, size, head) || !head.complete || head.standalone)
        return false;
    out.head = std::move(head.segments);
    // With no scan, scanAt and pictureEnd both fall just after EOI.
    if (head.endsAtEoi) {
        out.scanAt = out.pictureEnd = head.scanAt + 2;
        return true;
    }
    // The scans and the segments between them, to the end of the picture.
    out.scanAt = head.scanAt;
    out.pictureEnd = size;
    size_t at = out.scanAt;
    // at stays on a marker's 0xFF. Each segment (the SOS header, or a table between scans) is
    // skipped by its length, then NextMarker skips any compressed data behind it.
    while (at + 4 <= size) {
        const uint8_t marker = data[at + 1];
        if (marker == kEoi) {
            out.pictureEnd = at + 2;
            break;
        }
        const size_t length = Be16(data + at + 2);
        if (length < 2 || length > size - at - 2)
            break; // cut short: the picture runs to the end of the file
        at += 2 + length;
        // With no marker after the data, pictureEnd stays at the file's size.
        if (!NextMarker(data, size, at))
            break;
    }
    return true;
}

// Segments are copied whole, marker and length included, so the result is a list SplitSegmentList
// accepts.
std::vector<uint8_t> ForeignSegments(const uint8_t* data, const JpegLayout& layout)
{
    std::vector<uint8_t> out;
    for (const JpegSegment& s : layout.head)
        if (IsAppOrComment(s.marker) && !IsOwn(data, s))
            Append(out, data + s.at, s.size);
    return out;
}

bool SplitSegmentList(const std::vector<uint8_t>& list, std::vector<JpegSegment>& out)
{
    out.clear();
    for (size_t at = 0; at < list.size();) {
        // A missing 0xFF, a marker other than APPn/COM, or a leftover under four bytes rejects the
        // whole list. An empty list yields an empty result.
        if (list.size() - at < 4 || list[at] != 0xFF || !IsAppOrComment(list[at + 1]))
            return false;
        const size_t length = Be16(list.data() + at + 2);
        if (length < 2 || length > list.size() - at - 2)
            return false;
        // at here is an offset into the list, not into a file.
        out.push_back(JpegSegment { list[at + 1], at, length + 2 });
        at += 2 + length;
    }
    return true;
}

bool ReplaceForeignSegments(const std::vector<uint8_t>& file, const std::vector<uint8_t>& list, std::vector<uint8_t>& out)
{
    out.clear();
    JpegLayout layout;
    std::vector<JpegSegment> segments;
    if (!ReadJpegLayout(file.data(), file.size(), layout) || !SplitSegmentList(list, segments))
        return false;
    // Copies SOI.
    Append(out, file.data(), 2);
    bool placed = false;
    for (const JpegSegment& s : layout.head) {
        const bool foreign = IsAppOrComment(s.marker) && !IsOwn(file.data(), s);
        // The list goes before the first segment that is neither foreign nor own, that is the
        // first non-APPn/COM one. For example, SOI, JFIF, EXIF, APP13, DQT becomes SOI, JFIF,
        // EXIF, list, DQT.
        if (!placed && !foreign && !IsOwn(file.data(), s)) {
            Append(out, list.data(), list.size());
            placed = true;
        }
        // Foreign segments are dropped in place, because the list stands in for all of them.
        if (!foreign)
            Append(out, file.data() + s.at, s.size);
    }
    // When the head holds only APPn/COM segments, the list goes after them, just before the scan.
    if (!placed)
        Append(out, list.data(), list.size());
    // Scans, EOI and the trailer are copied unchanged.
    Append(out, file.data() + layout.scanAt, file.size() - layout.scanAt);
    return true;
}

bool ReplaceTrailer(const std::vector<uint8_t>& file, const std::vector<uint8_t>& trailer, std::vector<uint8_t>& out)
{
    out.clear();
    JpegLayout layout;
    if (!ReadJpegLayout(file.data(), file.size(), layout))
        return false;
    // Everything through EOI is kept, or the whole file when it has no EOI. An empty trailer
    // strips it.
    out.assign(file.begin(), file.begin() + std::ptrdiff_t(layout.pictureEnd));
    Append(out, trailer.data(), trailer.size());
    return true;
}

bool FindExifBlock(const uint8_t* data, const JpegLayout& layout, const uint8_t*& block, size_t& length)
{
    return FindExifBlock(data, layout.head, block, length);
}

bool FindExifBlock(const uint8_t* data, const std::vector<JpegSegment>& segments, const uint8_t*& block, size_t& length)
{
    for (const JpegSegment& s : segments) {
        if (IsExif(data, s)) {
            // Skips marker, length and the six-byte signature: 4 + 6 = 10. IsExif has already
            // ensured the segment holds that many bytes.
            block = data + s.at + 10;
            length = s.size - 10;
            return true;
        }
    }
    return false;
}

namespace {

// The first JFIF header with room for its density (signature, version, units, two densities).
const JpegSegment* JfifSegment(const uint8_t* data, const std::vector<JpegSegment>& segments)
{
    // The segment needs 16 bytes: 4 for marker and length, 5 for the signature, 2 for the version,
    // 1 for units and 4 for the densities.
    for (const JpegSegment& s : segments)
        if (s.marker == 0xE0 && s.size >= 16 && Starts(data, s, SIGNATURE("JFIF\0")))
            return &s;
    return nullptr;
}

} // namespace

bool FindJfifDensity(const uint8_t* data, const std::vector<JpegSegment>& segments, JfifDensity& out)
{
    const JpegSegment* s = data ? JfifSegment(data, segments) : nullptr;
    if (!s)
        return false;
    // Units follow marker, length, signature and version at 4 + 5 + 2 = 11, and two big-endian
    // words come after them.
    const uint8_t* d = data + s->at + 11;
    out.units = d[0];
    out.x = uint16_t(d[1] << 8 | d[2]);
    out.y = uint16_t(d[3] << 8 | d[4]);
    return true;
}

bool PutJfifDensity(std::vector<uint8_t>& file, const JfifDensity& density)
{
    JpegHead head;
    // The density bytes are written over in place, so the file's size and every offset in it stay
    // as they were. Only the head's walk is needed.
    if (!ReadJpegHead(file.data(), file.size(), head))
        return false;
    const JpegSegment* s = JfifSegment(file.data(), head.segments);
    if (!s)
        return false;
    uint8_t* d = file.data() + s->at + 11;
    d[0] = density.units;
    d[1] = uint8_t(density.x >> 8), d[2] = uint8_t(density.x);
    d[3] = uint8_t(density.y >> 8), d[4] = uint8_t(density.y);
    return true;
}

bool PutExifBlock(std::vector<uint8_t>& file, const std::vector<uint8_t>& block, ExifPlacement where)
{
    JpegLayout layout;
    // The payload is "Exif\0\0" plus the block, so a block of up to 65527 bytes fits.
    if (block.size() + 6 > kMaxSegmentPayload || !ReadJpegLayout(file.data(), file.size(), layout))
        return false;
    std::vector<uint8_t> out;
    out.reserve(file.size() + block.size() + 10);
    Append(out, file.data(), 2);
    // Only a JFIF header in the very first segment can be left out.
    const bool jfifFirst = !layout.head.empty() && layout.head[0].marker == 0xE0
                           && Starts(file.data(), layout.head[0], SIGNATURE("JFIF\0"));
    // at is the index in head before which the new segment goes. First and FirstWithoutJfif leave
    // it at 0, just after SOI.
    size_t at = 0;
    if (where == ExifPlacement::InPlace) {
        // Where the file has one, else after the APP0 segments it starts with (JFIF, and a
        // camera's own such as Canon's CIFF, which readers look for right after JFIF).
        while (at < layout.head.size() && layout.head[at].marker == 0xE0)
            ++at;
        // The first EXIF segment overrides the APP0 count. [JFIF, APP0, DQT, EXIF] puts the block
        // at 3, and [JFIF, APP0, DQT] puts it at 2.
        for (size_t i = 0; i < layout.head.size(); ++i) {
            if (IsExif(file.data(), layout.head[i])) {
                at = i;
                break;
            }
        }
    }
    // The loop runs to head.size() inclusive, because at equals that count when every head segment
    // is APP0.
    for (size_t i = 0; i <= layout.head.size(); ++i) {
        // An empty block inserts nothing, so the call then only removes EXIF segments.
        if (i == at && !block.empty()) {
            std::vector<uint8_t> payload = { 'E', 'x', 'i', 'f', 0, 0 };
            payload.insert(payload.end(), block.begin(), block.end());
            AppendSegment(out, 0xE1, payload.data(), payload.size());
        }
        // Every old EXIF segment is dropped, not just the first, so the file ends with at most
        // one.
        if (i == layout.head.size() || IsExif(file.data(), layout.head[i]))
            continue;
        // The leading JFIF header goes only when a block takes its place. With an empty block it
        // stays.
        if (i == 0 && jfifFirst && where == ExifPlacement::FirstWithoutJfif && !block.empty())
            continue;
        Append(out, file.data() + layout.head[i].at, layout.head[i].size);
    }
    Append(out, file.data() + layout.scanAt, file.size() - layout.scanAt);
    // The file is swapped only here, so a false return leaves it untouched.
    file.swap(out);
    return true;
}

namespace {

// The multi-picture index of a file: where its offsets count from, and where its entries are.
struct MultiPictureIndex {
    // The file offset of the MPF TIFF header, from which the entries' offsets count.
    size_t base = 0;
    // The file offset of the first 16-byte entry.
    size_t entries = 0;
    uint32_t count = 0;
    bool little = false;
    size_t pictureEnd = 0;
};

bool FindMultiPictureIndex(const uint8_t* data, size_t size, MultiPictureIndex& mpi)
{
    JpegLayout layout;
    if (!ReadJpegLayout(data, size, layout))
        return false;
    for (const JpegSegment& s : layout.head) {
        // The segment needs 16 bytes: 8 for marker, length and "MPF\0", then the 8-byte TIFF
        // header.
        if (s.marker != 0xE2 || !Starts(data, s, SIGNATURE("MPF\0")) || s.size < 16)
            continue;
        const uint8_t* tiff = data + s.at + 8;
        const size_t length = s.size - 8;
        const bool little = tiff[0] == 'I' && tiff[1] == 'I';
        if (!little && !(tiff[0] == 'M' && tiff[1] == 'M'))
            return false;
        const TiffBytes in(tiff, length, little);
        const uint64_t ifd = in.U32(4);
        // The IFD cannot start inside the 8-byte header, and its two-byte entry count must fit.
        if (ifd < 8 || ifd + 2 > length)
            return false;
        for (uint32_t i = 0, n = in.U16(ifd); i < n; ++i) {
            const uint64_t entry = ifd + 2 + uint64_t(i) * 12;
            if (entry + 12 > length)
                return false;
            // Type 7 gives the count in bytes and an offset from base in the value field. bytes >
            // 4 rules out a value held in the field itself.
            const uint64_t bytes = in.U32(entry + 4);
            const uint64_t at = in.U32(entry + 8);
            // The entry list: sixteen bytes a picture.
            if (in.U16(entry) == 0xB002 && in.U16(entry + 2) == 7 && bytes % 16 == 0 && bytes > 4 && at + bytes <= length) {
                mpi = MultiPictureIndex { s.at + 8, s.at + 8 + at, uint32_t(bytes / 16), little, layout.pictureEnd };
                return true;
            }
        }
        // Only the first MPF segment is tried. Without the entry-list tag there is no index.
        return false;
    }
    return false;
}

} // namespace

void FixMultiPictureOffsets(std::vector<uint8_t>& file, const uint8_t* before, size_t beforeSize)
{
    MultiPictureIndex now, was;
    // Both indexes need the same count and byte order, so entry i names the same picture in each.
    if (!before || !FindMultiPictureIndex(file.data(), file.size(), now) || !FindMultiPictureIndex(before, beforeSize, was)
        || now.count != was.count || now.little != was.little)
        return;
    // What follows the first picture must be what followed it before.
    if (file.size() - now.pictureEnd != beforeSize - was.pictureEnd)
        return;
    for (uint32_t i = 0; i < now.count; ++i) {
        // Each entry holds attribute (4) and size (4), then the offset at +8.
        uint8_t* field = file.data() + now.entries + 16 * i + 8;
        const uint8_t* old = before + was.entries + 16 * i + 8;
        // The offset is read from before, so calling this twice gives the same result.
        const uint32_t offset = TiffBytes(old, 4, now.little).U32(0);
        const uint64_t absolute = uint64_t(was.base) + offset;
        // Offset 0 is the first picture itself; an offset into the first picture is left alone.
        if (offset == 0 || absolute < was.pictureEnd || absolute > beforeSize)
            continue;
        // This keeps the picture's distance past the first picture's end. Base 30, offset 5000 and
        // old end 4000 put it 1030 past that end. With new end 4200 and new base 50, the offset
        // becomes 1030 + 4200 − 50 = 5180.
        const uint64_t moved = absolute - was.pictureEnd + now.pictureEnd - now.base;
        // An offset past 32 bits cannot be stored, so the entry is left as it was.
        if (moved > 0xFFFFFFFFu)
            continue;
        now.little ? PutLe32(field, uint32_t(moved)) : PutBe32(field, uint32_t(moved));
    }
}

namespace {

// Where a maker note's preview pointer is: the file's EXIF block (from the file's start), the
// byte order, and the places of the pointer's and the length's values inside the file.
struct NotePreview {
    size_t tiff = 0;
    bool little = true;
    // The file offset of the 0x0088 entry's four value bytes, the ones rewritten.
    size_t startField = 0;
    uint32_t start = 0, length = 0;
    size_t pictureEnd = 0;
};

// A maker note that is a directory from its first byte (no header of its own) with a preview
// start (0x0088, one LONG) and length (0x0089, one LONG).
bool FindNotePreview(const uint8_t* data, size_t size, NotePreview& out)
{
    JpegLayout layout;
    const uint8_t* block = nullptr;
    size_t length = 0;
    if (!ReadJpegLayout(data, size, layout) || !FindExifBlock(data, layout, block, length) || length < 8)
        return false;
    TiffBytes in(nullptr, 0, true);
    if (!TiffBytes::FromHeader(block, length, in))
        return false;
    const uint64_t exif = in.FindEntry(in.U32(4), 0x8769);
    const uint64_t noteEntry = exif ? in.FindEntry(in.Pointer(exif), 0x927C) : 0;
    // A count of 4 or less would hold the note's bytes inside the entry, leaving no offset to
    // follow.
    if (!noteEntry || in.U32(noteEntry + 4) <= 4)
        return false;
    const uint64_t note = in.U32(noteEntry + 8);
    const uint64_t start = in.FindEntry(note, 0x0088), size_ = in.FindEntry(note, 0x0089);
    // Both entries must be type 4 with count 1, so each value sits in its entry's last four bytes.
    if (!start || !size_ || in.U16(start + 2) != 4 || in.U32(start + 4) != 1 || in.U16(size_ + 2) != 4
        || in.U32(size_ + 4) != 1)
        return false;
    // start + 8 is the value field inside the entry. Adding the block's place makes it a file
    // offset.
    out = NotePreview { size_t(block - data), in.Little(), size_t(block - data) + size_t(start) + 8, in.U32(start + 8),
                        in.U32(size_ + 8), layout.pictureEnd };
    return true;
}

} // namespace

void FixMakerNoteTrailerOffsets(std::vector<uint8_t>& file, const uint8_t* before, size_t beforeSize)
{
    NotePreview was, now;
    // Equal values show the rewrite copied the pointer unchanged, so it still holds the old place.
    if (!before || !FindNotePreview(before, beforeSize, was) || !FindNotePreview(file.data(), file.size(), now)
        || was.start != now.start || was.length != now.length)
        return;
    // The preview lay whole in the trailer, and the trailer is the same.
    const uint64_t at = uint64_t(was.tiff) + was.start;
    const size_t trailer = beforeSize - was.pictureEnd;
    // A zero length, or a preview that starts before the old picture's end or reaches past the old
    // file, is no trailer preview. A trailer changed in size or bytes is left alone.
    if (was.length == 0 || at < was.pictureEnd || at + was.length > beforeSize || file.size() - now.pictureEnd != trailer
        || std::memcmp(file.data() + now.pictureEnd, before + was.pictureEnd, trailer) != 0)
        return;
    // This keeps the preview's distance into the trailer. Tiff 12 and start 9000 put it at 9012,
    // which is 1012 past an old end of 8000. With new end 8500 and new tiff 30, the pointer
    // becomes 8500 + 1012 − 30 = 9482.
    const uint64_t moved = uint64_t(now.pictureEnd) + (at - was.pictureEnd) - now.tiff;
    if (moved > 0xFFFFFFFFu)
        return;
    uint8_t* field = file.data() + now.startField;
    now.little ? PutLe32(field, uint32_t(moved)) : PutBe32(field, uint32_t(moved));
}

namespace {

// Photoshop's resource blocks: thumbnails and slices describe the old picture.
bool PhotoshopResourceDescribesPixels(uint16_t id, std::string& why)
{
    if (id == 0x0409 || id == 0x040C) {
        why = "Photoshop thumbnail of the old picture";
        return true;
    }
    if (id == 0x041A) {
        why = "Photoshop slices: regions of the old picture";
        return true;
    }
    return false;
}

// The resources of one Photoshop segment without those; false (segment kept as it is) when
// the resources cannot be read.
bool FilterPhotoshop(const uint8_t* payload, size_t size, std::vector<uint8_t>& kept, std::vector<DroppedBlock>* dropped)
{
    static const char kHeader[] = "Photoshop 3.0";
    // The header is 14 bytes with its zero, and the resources begin right after it.
    const size_t header = sizeof kHeader; // with its zero
    if (size < header || std::memcmp(payload, kHeader, header) != 0)
        return false;
    kept.assign(payload, payload + header);
    // Drops are collected apart and reported only once the whole segment has been read, so a false
    // return reports none.
    std::vector<DroppedBlock> gone;
    for (size_t at = header; at < size;) {
        // The smallest resource is 12 bytes: "8BIM", id, an empty two-byte name and the size word.
        if (size - at < 12 || std::memcmp(payload + at + 0, "8BIM", 4) != 0)
            return false;
        const uint16_t id = Be16(payload + at + 4);
        // The name is a length byte and its text, padded to an even size: length 0 takes 2 bytes,
        // length 3 takes 4.
        size_t name = 1 + payload[at + 6];
        name += name & 1;
        if (size - at - 6 < name + 4)
            return false;
        const uint64_t dataSize = Be32(payload + at + 6 + name);
        // The data is also padded to even, so a 5-byte datum takes 6.
        const uint64_t total = 6 + name + 4 + dataSize + (dataSize & 1);
        // Only a last resource may lack its pad byte, ending exactly at the payload's end. Any
        // other overrun fails.
        if (total > size - at && 6 + name + 4 + dataSize != size - at)
            return false;
        // The length is clipped, so a missing final pad byte is not counted past the end.
        const size_t length = size_t(std::min<uint64_t>(total, size - at));
        std::string why;
        if (PhotoshopResourceDescribesPixels(id, why))
            gone.push_back(DroppedBlock { "APP13 Photoshop resource " + std::to_string(id), why });
        else
            kept.insert(kept.end(), payload + at, payload + at + length);
        at += length;
    }
    if (dropped)
        dropped->insert(dropped->end(), gone.begin(), gone.end());
    return true;
}

struct SegmentVerdict {
    uint8_t marker;
    const char* signature;
    size_t length;
    const char* name;
    const char* why;
};

// Segments that describe the old pixels or the old encoding, by marker and signature.
const SegmentVerdict kDescribeOldPixels[] = {
    { 0xE0, SIGNATURE("JFXX\0"), "APP0 JFXX", "thumbnail of the old picture" },
    { 0xE0, SIGNATURE("AVI1"), "APP0 AVI1", "video field layout of the old encoding" },
    { 0xE1, SIGNATURE("FLIR\0"), "APP1 FLIR", "thermal record and visible picture taken with the old picture" },
    { 0xE2, SIGNATURE("FPXR\0"), "APP2 FlashPix", "FlashPix streams with a screen-nail preview of the old picture" },
    { 0xE2, SIGNATURE("MPF\0"), "APP2 MPF", "index of the pictures stored after the old picture" },
    { 0xE8, SIGNATURE("SPIFF\0"), "APP8 SPIFF", "file header stating the old picture's size and colours" },
    { 0xEB, SIGNATURE("HDR_RI"), "APP11 JPEG-HDR", "ratio image of the old picture" },
    { 0xEB, SIGNATURE("JP"), "APP11 JUMBF", "boxes bound to the old picture's bytes (JPEG XT, content credentials)" },
    { 0xEE, SIGNATURE("Adobe"), "APP14 Adobe", "colour transform of the old encoding" },
};

} // namespace

std::vector<uint8_t> ForeignSegmentsForNewPicture(const std::vector<uint8_t>& list, std::vector<DroppedBlock>* dropped)
{
    std::vector<JpegSegment> segments;
    // A list that cannot be split is dropped whole and reported once, and only when it held bytes.
    if (!SplitSegmentList(list, segments)) {
        if (dropped && !list.empty())
            dropped->push_back(DroppedBlock { "segment list", "not a list of segments" });
        return {};
    }
    std::vector<uint8_t> out;
    for (const JpegSegment& s : segments) {
        const SegmentVerdict* verdict = nullptr;
        // A prefix match on any row drops the segment. The two-byte "JP" row takes any APP11
        // starting with those bytes.
        for (const SegmentVerdict& v : kDescribeOldPixels)
            if (v.marker == s.marker && Starts(list.data(), s, v.signature, v.length))
                verdict = &v;
        if (verdict) {
            if (dropped)
                dropped->push_back(DroppedBlock { verdict->name, verdict->why });
            continue;
        }
        std::vector<uint8_t> kept;
        // APP13 is filtered resource by resource. When its resources cannot be read, it falls
        // through and is kept whole.
        if (s.marker == 0xED && FilterPhotoshop(list.data() + s.at + 4, s.size - 4, kept, dropped)) {
            // The segment is written only when a resource survived past the 14-byte header. Its
            // length word is recomputed for the smaller payload.
            if (kept.size() > sizeof "Photoshop 3.0")
                AppendSegment(out, s.marker, kept.data(), kept.size());
            continue;
        }
        Append(out, list.data() + s.at, s.size);
    }
    return out;
}

} // namespace platform
