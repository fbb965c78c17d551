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
constexpr size_t kMaxSegmentPayload = 65533;

uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void PutBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

bool IsAppOrComment(uint8_t marker) { return (marker >= 0xE0 && marker <= 0xEF) || marker == kCom; }

// Whether a segment's payload starts with a signature (which may hold zero bytes).
bool Starts(const uint8_t* data, const JpegSegment& s, const char* signature, size_t length)
{
    return s.size >= 4 + length && std::memcmp(data + s.at + 4, signature, length) == 0;
}

#define SIGNATURE(text) text, sizeof(text) - 1

bool IsExif(const uint8_t* data, const JpegSegment& s) { return s.marker == 0xE1 && Starts(data, s, SIGNATURE("Exif\0\0")); }

// The segments the program writes itself from its own items.
bool IsOwn(const uint8_t* data, const JpegSegment& s)
{
    return (s.marker == 0xE0 && Starts(data, s, SIGNATURE("JFIF\0"))) || IsExif(data, s)
        || (s.marker == 0xE1 && Starts(data, s, SIGNATURE("http://ns.adobe.com/xap/1.0/\0")))
        || (s.marker == 0xE2 && Starts(data, s, SIGNATURE("ICC_PROFILE\0")));
}

void Append(std::vector<uint8_t>& out, const uint8_t* data, size_t size) { out.insert(out.end(), data, data + size); }

void AppendSegment(std::vector<uint8_t>& out, uint8_t marker, const uint8_t* payload, size_t size)
{
    const size_t length = size + 2;
    const uint8_t head[4] = { 0xFF, marker, uint8_t(length >> 8), uint8_t(length) };
    Append(out, head, 4);
    Append(out, payload, size);
}

// Skips the compressed data after a scan header to the next marker; `at` is left on its 0xFF.
bool NextMarker(const uint8_t* data, size_t size, size_t& at)
{
    while (at + 1 < size) {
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
    return false;
}

} // namespace

bool ReadJpegHead(const uint8_t* data, size_t size, JpegHead& out)
{
    out = JpegHead();
    if (!data || size < 4 || data[0] != 0xFF || data[1] != kSoi)
        return false;
    for (size_t at = 2; at + 2 <= size && data[at] == 0xFF;) {
        const uint8_t marker = data[at + 1];
        if (marker == 0xFF) { // fill
            ++at;
            continue;
        }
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
        const size_t length = Be16(data + at + 2);
        if (length < 2 || length > size - at - 2)
            break;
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
    for (const JpegSegment& s : head.segments) {
        const uint8_t m = s.marker;
        if (m < 0xC0 || m > 0xCF || m == 0xC4 || m == 0xC8 || m == 0xCC)
            continue;
        const uint8_t* p = data + s.at + 4;
        const size_t payload = s.size - 4;
        if (payload < 6 || p[5] == 0 || p[5] > JpegFrame::kMaxComponents || payload < 6 + 3 * size_t(p[5]))
            return false;
        out.marker = m;
        out.height = Be16(p + 1);
        out.width = Be16(p + 3);
        out.components = p[5];
        for (int c = 0; c < out.components; ++c) {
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
    if (!ReadJpegHead(data, size, head) || !head.complete || head.standalone)
        return false;
    out.head = std::move(head.segments);
    if (head.endsAtEoi) {
        out.scanAt = out.pictureEnd = head.scanAt + 2;
        return true;
    }
    // The scans and the segments between them, to the end of the picture.
    out.scanAt = head.scanAt;
    out.pictureEnd = size;
    size_t at = out.scanAt;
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
        if (!NextMarker(data, size, at))
            break;
    }
    return true;
}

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
        if (list.size() - at < 4 || list[at] != 0xFF || !IsAppOrComment(list[at + 1]))
            return false;
        const size_t length = Be16(list.data() + at + 2);
        if (length < 2 || length > list.size() - at - 2)
            return false;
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
    Append(out, file.data(), 2);
    bool placed = false;
    for (const JpegSegment& s : layout.head) {
        const bool foreign = IsAppOrComment(s.marker) && !IsOwn(file.data(), s);
        if (!placed && !foreign && !IsOwn(file.data(), s)) {
            Append(out, list.data(), list.size());
            placed = true;
        }
        if (!foreign)
            Append(out, file.data() + s.at, s.size);
    }
    if (!placed)
        Append(out, list.data(), list.size());
    Append(out, file.data() + layout.scanAt, file.size() - layout.scanAt);
    return true;
}

bool ReplaceTrailer(const std::vector<uint8_t>& file, const std::vector<uint8_t>& trailer, std::vector<uint8_t>& out)
{
    out.clear();
    JpegLayout layout;
    if (!ReadJpegLayout(file.data(), file.size(), layout))
        return false;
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
            block = data + s.at + 10;
            length = s.size - 10;
            return true;
        }
    }
    return false;
}

bool PutExifBlock(std::vector<uint8_t>& file, const std::vector<uint8_t>& block, ExifPlacement where)
{
    JpegLayout layout;
    if (block.size() + 6 > kMaxSegmentPayload || !ReadJpegLayout(file.data(), file.size(), layout))
        return false;
    std::vector<uint8_t> out;
    out.reserve(file.size() + block.size() + 10);
    Append(out, file.data(), 2);
    const bool jfifFirst = !layout.head.empty() && layout.head[0].marker == 0xE0
                           && Starts(file.data(), layout.head[0], SIGNATURE("JFIF\0"));
    size_t at = where == ExifPlacement::InPlace && jfifFirst ? 1 : 0;
    if (where == ExifPlacement::InPlace) {
        for (size_t i = 0; i < layout.head.size(); ++i) {
            if (IsExif(file.data(), layout.head[i])) {
                at = i;
                break;
            }
        }
    }
    for (size_t i = 0; i <= layout.head.size(); ++i) {
        if (i == at && !block.empty()) {
            std::vector<uint8_t> payload = { 'E', 'x', 'i', 'f', 0, 0 };
            payload.insert(payload.end(), block.begin(), block.end());
            AppendSegment(out, 0xE1, payload.data(), payload.size());
        }
        if (i == layout.head.size() || IsExif(file.data(), layout.head[i]))
            continue;
        if (i == 0 && jfifFirst && where == ExifPlacement::FirstWithoutJfif && !block.empty())
            continue;
        Append(out, file.data() + layout.head[i].at, layout.head[i].size);
    }
    Append(out, file.data() + layout.scanAt, file.size() - layout.scanAt);
    file.swap(out);
    return true;
}

namespace {

// The multi-picture index of a file: where its offsets count from, and where its entries are.
struct MultiPictureIndex {
    size_t base = 0;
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
        if (s.marker != 0xE2 || !Starts(data, s, SIGNATURE("MPF\0")) || s.size < 16)
            continue;
        const uint8_t* tiff = data + s.at + 8;
        const size_t length = s.size - 8;
        const bool little = tiff[0] == 'I' && tiff[1] == 'I';
        if (!little && !(tiff[0] == 'M' && tiff[1] == 'M'))
            return false;
        const TiffBytes in(tiff, length, little);
        const uint64_t ifd = in.U32(4);
        if (ifd < 8 || ifd + 2 > length)
            return false;
        for (uint32_t i = 0, n = in.U16(ifd); i < n; ++i) {
            const uint64_t entry = ifd + 2 + uint64_t(i) * 12;
            if (entry + 12 > length)
                return false;
            const uint64_t bytes = in.U32(entry + 4);
            const uint64_t at = in.U32(entry + 8);
            // The entry list: sixteen bytes a picture.
            if (in.U16(entry) == 0xB002 && in.U16(entry + 2) == 7 && bytes % 16 == 0 && bytes > 4 && at + bytes <= length) {
                mpi = MultiPictureIndex { s.at + 8, s.at + 8 + at, uint32_t(bytes / 16), little, layout.pictureEnd };
                return true;
            }
        }
        return false;
    }
    return false;
}

} // namespace

void FixMultiPictureOffsets(std::vector<uint8_t>& file, const uint8_t* before, size_t beforeSize)
{
    MultiPictureIndex now, was;
    if (!before || !FindMultiPictureIndex(file.data(), file.size(), now) || !FindMultiPictureIndex(before, beforeSize, was)
        || now.count != was.count || now.little != was.little)
        return;
    // What follows the first picture must be what followed it before.
    if (file.size() - now.pictureEnd != beforeSize - was.pictureEnd)
        return;
    for (uint32_t i = 0; i < now.count; ++i) {
        uint8_t* field = file.data() + now.entries + 16 * i + 8;
        const uint8_t* old = before + was.entries + 16 * i + 8;
        const uint32_t offset = TiffBytes(old, 4, now.little).U32(0);
        const uint64_t absolute = uint64_t(was.base) + offset;
        // Offset 0 is the first picture itself; an offset into the first picture is left alone.
        if (offset == 0 || absolute < was.pictureEnd || absolute > beforeSize)
            continue;
        const uint64_t moved = absolute - was.pictureEnd + now.pictureEnd - now.base;
        if (moved > 0xFFFFFFFFu)
            continue;
        if (now.little) {
            for (int b = 0; b < 4; ++b)
                field[b] = uint8_t(moved >> (8 * b));
        } else {
            PutBe32(field, uint32_t(moved));
        }
    }
}

namespace {

// Where a maker note's preview pointer is: the file's EXIF block (from the file's start), the
// byte order, and the places of the pointer's and the length's values inside the file.
struct NotePreview {
    size_t tiff = 0;
    bool little = true;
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
    const bool little = block[0] == 'I' && block[1] == 'I';
    if (!little && !(block[0] == 'M' && block[1] == 'M'))
        return false;
    auto u16 = [&](uint64_t at) { return little ? uint16_t(block[at] | block[at + 1] << 8) : Be16(block + at); };
    auto u32 = [&](uint64_t at) {
        return little ? uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16 : Be32(block + at);
    };
    // The entry of a tag in the directory at `ifd`; 0 when there is none.
    auto entry = [&](uint64_t ifd, uint16_t tag) -> uint64_t {
        if (ifd < 8 || ifd + 2 > length)
            return 0;
        for (uint32_t i = 0, n = u16(ifd); i < n; ++i) {
            const uint64_t e = ifd + 2 + uint64_t(i) * 12;
            if (e + 12 > length)
                return 0;
            if (u16(e) == tag)
                return e;
        }
        return 0;
    };
    const uint64_t exif = entry(u32(4), 0x8769);
    const uint64_t noteEntry = exif ? entry(TiffBytes(block, length, little).Pointer(exif), 0x927C) : 0;
    if (!noteEntry || u32(noteEntry + 4) <= 4)
        return false;
    const uint64_t note = u32(noteEntry + 8);
    const uint64_t start = entry(note, 0x0088), size_ = entry(note, 0x0089);
    if (!start || !size_ || u16(start + 2) != 4 || u32(start + 4) != 1 || u16(size_ + 2) != 4 || u32(size_ + 4) != 1)
        return false;
    out = NotePreview { size_t(block - data), little, size_t(block - data) + size_t(start) + 8, u32(start + 8),
                        u32(size_ + 8), layout.pictureEnd };
    return true;
}

} // namespace

void FixMakerNoteTrailerOffsets(std::vector<uint8_t>& file, const uint8_t* before, size_t beforeSize)
{
    NotePreview was, now;
    if (!before || !FindNotePreview(before, beforeSize, was) || !FindNotePreview(file.data(), file.size(), now)
        || was.start != now.start || was.length != now.length)
        return;
    // The preview lay whole in the trailer, and the trailer is the same.
    const uint64_t at = uint64_t(was.tiff) + was.start;
    const size_t trailer = beforeSize - was.pictureEnd;
    if (was.length == 0 || at < was.pictureEnd || at + was.length > beforeSize || file.size() - now.pictureEnd != trailer
        || std::memcmp(file.data() + now.pictureEnd, before + was.pictureEnd, trailer) != 0)
        return;
    const uint64_t moved = uint64_t(now.pictureEnd) + (at - was.pictureEnd) - now.tiff;
    if (moved > 0xFFFFFFFFu)
        return;
    uint8_t* field = file.data() + now.startField;
    if (now.little) {
        for (int b = 0; b < 4; ++b)
            field[b] = uint8_t(moved >> (8 * b));
    } else {
        PutBe32(field, uint32_t(moved));
    }
}

namespace {

// An AFCP block: a 12-byte header ("AXS!" big-endian or "AXS*" little-endian, version, entry
// count, checksum), entries of 12 bytes (name, size, offset from the start of the file), their
// data, and a closing 12-byte record (the signature, where the header is, checksum) that ends
// the file.
constexpr size_t kAfcpRecord = 12;

struct AfcpBlock {
    size_t start = 0;     // where its header is in the bytes looked at
    uint32_t stored = 0;  // where the closing record says it is
    uint16_t count = 0;
    bool big = true;
};

uint32_t AfcpU32(const uint8_t* p, bool big) { return big ? Be32(p) : uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }
uint16_t AfcpU16(const uint8_t* p, bool big) { return big ? Be16(p) : uint16_t(p[0] | p[1] << 8); }

void PutAfcpU32(uint8_t* p, uint32_t v, bool big)
{
    if (big) {
        PutBe32(p, v);
        return;
    }
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// The AFCP block that ends `data`, its header at `from` or later: where the closing record says
// when that holds a header whose directory fits (trusted only when the bytes are the whole
// file), else the first header from `from` on whose directory fits, as readers look for it.
bool FindAfcp(const uint8_t* data, size_t size, size_t from, bool wholeFile, AfcpBlock& out)
{
    if (size < 2 * kAfcpRecord || from > size - 2 * kAfcpRecord)
        return false;
    const uint8_t* tail = data + size - kAfcpRecord;
    if (std::memcmp(tail, "AXS", 3) != 0 || (tail[3] != '!' && tail[3] != '*'))
        return false;
    const bool big = tail[3] == '!';
    const size_t end = size - kAfcpRecord;
    auto header = [&](uint64_t at) {
        if (at < from || at + kAfcpRecord > end || std::memcmp(data + at, tail, 4) != 0)
            return false;
        return at + kAfcpRecord + uint64_t(AfcpU16(data + at + 6, big)) * 12 <= end;
    };
    const uint32_t stored = AfcpU32(tail + 4, big);
    size_t at = SIZE_MAX;
    if (wholeFile && header(stored))
        at = stored;
    for (size_t p = from; at == SIZE_MAX && p + kAfcpRecord <= end; ++p)
        if (header(p))
            at = p;
    if (at == SIZE_MAX)
        return false;
    out = AfcpBlock { at, stored, AfcpU16(data + at + 6, big), big };
    return true;
}

// Whether every entry's data lies inside the block once its offset is moved by `shift`.
bool AfcpEntriesFit(const uint8_t* data, size_t size, const AfcpBlock& b, int64_t shift)
{
    const uint64_t first = b.start + kAfcpRecord + uint64_t(b.count) * 12;
    const uint64_t end = size - kAfcpRecord;
    for (uint16_t i = 0; i < b.count; ++i) {
        const uint8_t* entry = data + b.start + kAfcpRecord + size_t(i) * 12;
        const int64_t at = int64_t(AfcpU32(entry + 8, b.big)) + shift;
        const uint64_t length = AfcpU32(entry + 4, b.big);
        if (at < int64_t(first) || uint64_t(at) + length > end)
            return false;
    }
    return true;
}

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

bool EndsWith(const uint8_t* data, size_t from, size_t end, const char* tail, size_t length)
{
    return end - from >= length && std::memcmp(data + end - length, tail, length) == 0;
}

// Where the trailer that ends at `end` starts (never before `from`), by its own footer, for the
// kinds readers stack after a picture; false for a kind this does not know or a footer that
// does not fit. `afcp` tells whether it is an AFCP block.
bool TrailerStart(const uint8_t* data, size_t from, size_t end, size_t& start, bool& afcp)
{
    afcp = false;
    const size_t room = end - from;
    if (room >= 2 * kAfcpRecord && std::memcmp(data + end - kAfcpRecord, "AXS", 3) == 0
        && (data[end - kAfcpRecord + 3] == '!' || data[end - kAfcpRecord + 3] == '*')) {
        AfcpBlock b;
        if (!FindAfcp(data, end, from, true, b))
            return false;
        start = b.start;
        afcp = true;
        return true;
    }
    // FotoStation: records, each closed by its tag, its whole size and A1 B2 C3 D4.
    if (room >= 10 && Be32(data + end - 4) == 0xA1B2C3D4u) {
        size_t at = end;
        while (at - from >= 10 && Be32(data + at - 4) == 0xA1B2C3D4u) {
            const uint32_t size = Be32(data + at - 8);
            if (size < 10 || size > at - from)
                break;
            at -= size;
        }
        if (at == end)
            return false;
        start = at;
        return true;
    }
    // Photo Mechanic: its size, then "cbipcbbl", in the last 12 bytes.
    if (EndsWith(data, from, end, "cbipcbbl", 8) && room >= 12) {
        const uint64_t size = uint64_t(Be32(data + end - 12)) + 12;
        if (size > room)
            return false;
        start = end - size_t(size);
        return true;
    }
    // Canon's VRD: a 0x1C-byte header and a 0x40-byte footer, both "CANON OPTIONAL DATA".
    static const char kVrd[] = "CANON OPTIONAL DATA";
    if (room >= 0x5C && std::memcmp(data + end - 0x40, kVrd, sizeof kVrd) == 0) {
        const uint64_t size = uint64_t(Be32(data + end - 0x40 + sizeof kVrd)) + 0x5C;
        if (size > room || std::memcmp(data + end - size, kVrd, sizeof kVrd) != 0)
            return false;
        start = end - size_t(size);
        return true;
    }
    // MIE: groups, each closed by an element that gives the group's length.
    {
        size_t at = end;
        while (at - from >= 10) {
            const uint8_t* tail = data + at - 10;
            const bool big = tail[8] == 0x10, little = tail[8] == 0x18;
            if (!(big || little))
                break;
            uint64_t length = 0;
            if (tail[9] == 0x04 && tail[0] == '~' && tail[1] == 0 && tail[2] == 0 && tail[3] == 0x06)
                length = big ? Be32(tail + 4) : Le32(tail + 4);
            else if (tail[9] == 0x08 && at - from >= 14 && std::memcmp(data + at - 14, "~\0\0\x0a", 4) == 0)
                for (int i = 0; i < 8; ++i)
                    length |= uint64_t(tail[big ? i : 7 - i]) << (8 * (7 - i));
            else
                break;
            if (length < 12 || length > at - from)
                break;
            at -= size_t(length);
        }
        if (at != end) {
            start = at;
            return true;
        }
    }
    // Samsung: blocks closed by their length and name; the "SEFT" one lists how far back the
    // others start.
    if (EndsWith(data, from, end, "QDIOBS", 6) || EndsWith(data, from, end, "\0\0SEFT", 6)) {
        size_t blockEnd = EndsWith(data, from, end, "QDIOBS", 6) ? end - 2 : end;
        while (blockEnd - from >= 8) {
            const uint32_t length = Le32(data + blockEnd - 8);
            const bool seft = std::memcmp(data + blockEnd - 4, "SEFT", 4) == 0;
            if (length < 4 || length >= 0x10000 || uint64_t(length) + 8 > blockEnd - from)
                return false;
            blockEnd -= length + 8;
            if (!seft)
                continue;
            const uint8_t* dir = data + blockEnd;
            if (std::memcmp(dir, "SEFH", 4) != 0 || length < 12)
                return false;
            const uint64_t count = Le32(dir + 8);
            if (12 + 12 * count > length)
                return false;
            uint64_t first = 0;
            for (uint64_t i = 0; i < count; ++i)
                first = std::max<uint64_t>(first, Le32(dir + 12 + 12 * i + 4));
            if (first > blockEnd - from)
                return false;
            start = blockEnd - size_t(first);
            return true;
        }
    }
    return false;
}

// The AFCP block among the trailers after the picture: the trailers walked from the end of the
// file, each by its own footer; where one is of a kind not known, the first whole block from the
// picture's end on (a header whose directory fits, then a closing record its entries fit before).
bool FindStackedAfcp(const uint8_t* data, size_t size, size_t from, AfcpBlock& out, size_t& blockEnd)
{
    for (size_t end = size; end > from;) {
        size_t start = 0;
        bool afcp = false;
        if (!TrailerStart(data, from, end, start, afcp) || start >= end)
            break;
        if (afcp) {
            if (!FindAfcp(data, end, from, true, out))
                return false;
            blockEnd = end;
            return true;
        }
        end = start;
    }
    for (size_t at = from; at + 2 * kAfcpRecord <= size; ++at) {
        if (std::memcmp(data + at, "AXS", 3) != 0 || (data[at + 3] != '!' && data[at + 3] != '*'))
            continue;
        const bool big = data[at + 3] == '!';
        const uint64_t entriesEnd = at + kAfcpRecord + uint64_t(AfcpU16(data + at + 6, big)) * 12;
        for (uint64_t close = entriesEnd; close + kAfcpRecord <= size; ++close) {
            if (std::memcmp(data + close, data + at, 4) != 0)
                continue;
            const AfcpBlock b { at, AfcpU32(data + close + 4, big), AfcpU16(data + at + 6, big), big };
            if (AfcpEntriesFit(data, size_t(close + kAfcpRecord), b, int64_t(at) - int64_t(b.stored))) {
                out = b;
                blockEnd = size_t(close + kAfcpRecord);
                return true;
            }
        }
    }
    return false;
}

} // namespace

void FixAfcpOffsets(std::vector<uint8_t>& file)
{
    JpegLayout layout;
    AfcpBlock b;
    size_t end = 0;
    if (!ReadJpegLayout(file.data(), file.size(), layout)
        || !FindStackedAfcp(file.data(), file.size(), layout.pictureEnd, b, end) || b.start == b.stored)
        return;
    const int64_t shift = int64_t(b.start) - int64_t(b.stored);
    if (b.start > 0xFFFFFFFFu || !AfcpEntriesFit(file.data(), end, b, shift))
        return;
    for (uint16_t i = 0; i < b.count; ++i) {
        uint8_t* entry = file.data() + b.start + kAfcpRecord + size_t(i) * 12;
        PutAfcpU32(entry + 8, uint32_t(int64_t(AfcpU32(entry + 8, b.big)) + shift), b.big);
    }
    PutAfcpU32(file.data() + end - kAfcpRecord + 4, uint32_t(b.start), b.big);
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
    const size_t header = sizeof kHeader; // with its zero
    if (size < header || std::memcmp(payload, kHeader, header) != 0)
        return false;
    kept.assign(payload, payload + header);
    std::vector<DroppedBlock> gone;
    for (size_t at = header; at < size;) {
        if (size - at < 12 || std::memcmp(payload + at + 0, "8BIM", 4) != 0)
            return false;
        const uint16_t id = Be16(payload + at + 4);
        size_t name = 1 + payload[at + 6];
        name += name & 1;
        if (size - at - 6 < name + 4)
            return false;
        const uint64_t dataSize = Be32(payload + at + 6 + name);
        const uint64_t total = 6 + name + 4 + dataSize + (dataSize & 1);
        if (total > size - at && 6 + name + 4 + dataSize != size - at)
            return false;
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
    if (!SplitSegmentList(list, segments)) {
        if (dropped && !list.empty())
            dropped->push_back(DroppedBlock { "segment list", "not a list of segments" });
        return {};
    }
    std::vector<uint8_t> out;
    for (const JpegSegment& s : segments) {
        const SegmentVerdict* verdict = nullptr;
        for (const SegmentVerdict& v : kDescribeOldPixels)
            if (v.marker == s.marker && Starts(list.data(), s, v.signature, v.length))
                verdict = &v;
        if (verdict) {
            if (dropped)
                dropped->push_back(DroppedBlock { verdict->name, verdict->why });
            continue;
        }
        std::vector<uint8_t> kept;
        if (s.marker == 0xED && FilterPhotoshop(list.data() + s.at + 4, s.size - 4, kept, dropped)) {
            if (kept.size() > sizeof "Photoshop 3.0")
                AppendSegment(out, s.marker, kept.data(), kept.size());
            continue;
        }
        Append(out, list.data() + s.at, s.size);
    }
    return out;
}

namespace {

// FotoStation's records, read from the end: each ends with its type (2 bytes), its whole size
// (4) and a signature (4).
bool FotoStationForNewPicture(const std::vector<uint8_t>& trailer, std::vector<uint8_t>& out,
                              std::vector<DroppedBlock>& dropped)
{
    static const uint8_t kSignature[4] = { 0xA1, 0xB2, 0xC3, 0xD4 };
    std::vector<std::pair<size_t, size_t>> kept; // start, size
    size_t end = trailer.size();
    bool any = false;
    while (end >= 10 && std::memcmp(trailer.data() + end - 4, kSignature, 4) == 0) {
        const uint16_t type = Be16(trailer.data() + end - 10);
        const uint32_t size = Be32(trailer.data() + end - 8);
        if (size < 10 || size > end)
            break;
        any = true;
        if (type == 1) {
            kept.emplace_back(end - size, size);
        } else {
            const char* what = type == 2 ? "crop and rotation of the old picture"
                             : type == 3 ? "thumbnail of the old picture"
                             : type == 4 ? "preview of the old picture" : nullptr;
            if (what)
                dropped.push_back(DroppedBlock { "FotoStation trailer record " + std::to_string(type), what });
            else
                kept.emplace_back(end - size, size);
        }
        end -= size;
    }
    if (!any)
        return false;
    if (end > 0)
        dropped.push_back(DroppedBlock { "data before the FotoStation records", "not part of a record" });
    out.clear();
    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
        out.insert(out.end(), trailer.begin() + std::ptrdiff_t(it->first),
                   trailer.begin() + std::ptrdiff_t(it->first + it->second));
    return true;
}

// Photo Mechanic's IPTC-style records, then their size and "cbipcbbl": the marks (tagged, colour
// class, rating) stay, the crop and rotation of the old picture go.
bool PhotoMechanicForNewPicture(const std::vector<uint8_t>& trailer, std::vector<uint8_t>& out,
                                std::vector<DroppedBlock>& dropped)
{
    const size_t n = trailer.size();
    if (n < 12 || std::memcmp(trailer.data() + n - 8, "cbipcbbl", 8) != 0)
        return false;
    const uint32_t size = Be32(trailer.data() + n - 12);
    if (size > n - 12)
        return false;
    const size_t start = n - 12 - size;
    std::vector<uint8_t> records;
    bool droppedAny = false;
    for (size_t at = start; at < n - 12;) {
        if (n - 12 - at < 5 || trailer[at] != 0x1C)
            return false;
        const uint8_t tag = trailer[at + 2];
        const size_t length = Be16(trailer.data() + at + 3);
        if (length & 0x8000 || length > n - 12 - at - 5)
            return false;
        const bool geometry = (tag >= 209 && tag <= 214) || (tag >= 216 && tag <= 220) || (tag >= 236 && tag <= 239);
        if (geometry)
            droppedAny = true;
        else
            records.insert(records.end(), trailer.begin() + std::ptrdiff_t(at), trailer.begin() + std::ptrdiff_t(at + 5 + length));
        at += 5 + length;
    }
    if (start > 0)
        dropped.push_back(DroppedBlock { "data before the Photo Mechanic records", "not part of a record" });
    if (droppedAny)
        dropped.push_back(DroppedBlock { "Photo Mechanic crop and rotation", "they frame the old picture" });
    out.clear();
    if (records.empty())
        return true;
    out = records;
    uint8_t tail[12];
    PutBe32(tail, uint32_t(records.size()));
    std::memcpy(tail + 4, "cbipcbbl", 8);
    out.insert(out.end(), tail, tail + 12);
    return true;
}

// An AFCP block keeps its IPTC and text; its thumbnail and preview show the old picture. The
// block is laid out anew with offsets counted from its own start: the writer moves them to
// where it lands (FixAfcpOffsets).
bool AfcpForNewPicture(const std::vector<uint8_t>& trailer, std::vector<uint8_t>& out, std::vector<DroppedBlock>& dropped)
{
    AfcpBlock b;
    if (!FindAfcp(trailer.data(), trailer.size(), 0, false, b)
        || !AfcpEntriesFit(trailer.data(), trailer.size(), b, int64_t(b.start) - int64_t(b.stored)))
        return false;
    if (b.start > 0)
        dropped.push_back(DroppedBlock { "data before the AFCP trailer", "previews, second pictures or video of the old picture, in no form this program knows" });
    std::vector<uint8_t> directory, values;
    uint16_t kept = 0;
    const uint8_t* header = trailer.data() + b.start;
    for (uint16_t i = 0; i < b.count; ++i) {
        const uint8_t* entry = header + kAfcpRecord + size_t(i) * 12;
        const uint32_t length = AfcpU32(entry + 4, b.big);
        const size_t at = size_t(int64_t(AfcpU32(entry + 8, b.big)) - int64_t(b.stored) + int64_t(b.start));
        const std::string name(reinterpret_cast<const char*>(entry), 4);
        if (name == "Nail" || name == "PrVw") {
            dropped.push_back(DroppedBlock { "AFCP " + name, name == "Nail" ? "thumbnail of the old picture" : "preview of the old picture" });
            continue;
        }
        directory.insert(directory.end(), entry, entry + 8);
        directory.resize(directory.size() + 4); // the offset, once the directory's size is known
        values.insert(values.end(), trailer.begin() + std::ptrdiff_t(at), trailer.begin() + std::ptrdiff_t(at + length));
        ++kept;
    }
    out.clear();
    if (kept == 0)
        return true;
    // Laid out in one piece of its final size: header, directory, values, closing record.
    out.reserve(kAfcpRecord + directory.size() + values.size() + kAfcpRecord);
    out.assign(header, header + 6); // signature and version
    out.push_back(b.big ? uint8_t(kept >> 8) : uint8_t(kept));
    out.push_back(b.big ? uint8_t(kept) : uint8_t(kept >> 8));
    out.resize(out.size() + 4, 0); // no checksum
    const size_t first = kAfcpRecord + directory.size();
    for (size_t i = 0, at = first; i < kept; ++i) {
        PutAfcpU32(directory.data() + i * 12 + 8, uint32_t(at), b.big);
        at += AfcpU32(directory.data() + i * 12 + 4, b.big);
    }
    out.insert(out.end(), directory.begin(), directory.end());
    out.insert(out.end(), values.begin(), values.end());
    out.insert(out.end(), header, header + 4);
    out.resize(out.size() + 8, 0); // the block's place (its own start: 0) and no checksum
    return true;
}

} // namespace

std::vector<uint8_t> TrailerForNewPicture(const std::vector<uint8_t>& trailer, std::vector<DroppedBlock>* dropped)
{
    std::vector<DroppedBlock> gone;
    std::vector<uint8_t> out;
    if (!trailer.empty() && !AfcpForNewPicture(trailer, out, gone) && !FotoStationForNewPicture(trailer, out, gone)
        && !PhotoMechanicForNewPicture(trailer, out, gone)) {
        out.clear();
        gone.push_back(DroppedBlock { "data after the picture",
                                      "previews, second pictures or video of the old picture, in no form this program knows" });
    }
    if (dropped)
        dropped->insert(dropped->end(), gone.begin(), gone.end());
    return out;
}

BlocksForOtherKind CarriedToOtherKind(const std::vector<uint8_t>& segments, const std::vector<uint8_t>& trailer)
{
    BlocksForOtherKind out;
    std::vector<JpegSegment> list;
    if (SplitSegmentList(segments, list)) {
        static const char kExtension[] = "http://ns.adobe.com/xmp/extension/";
        // The extended packet's chunks: GUID (32 characters), the packet's whole length, this
        // chunk's offset in it, then its bytes.
        struct Chunk {
            std::string guid;
            uint32_t total, offset;
            const uint8_t* data;
            size_t size;
        };
        std::vector<Chunk> chunks;
        for (const JpegSegment& s : list) {
            const uint8_t* body = segments.data() + s.at + 4;
            const size_t size = s.size - 4;
            if (s.marker == kCom) {
                out.comments.emplace_back(reinterpret_cast<const char*>(body), size);
            } else if (s.marker == 0xE1 && size >= sizeof kExtension + 40
                       && std::memcmp(body, kExtension, sizeof kExtension) == 0) {
                const uint8_t* p = body + sizeof kExtension;
                chunks.push_back(Chunk { std::string(reinterpret_cast<const char*>(p), 32), Be32(p + 32), Be32(p + 36),
                                         p + 40, size - sizeof kExtension - 40 });
            }
        }
        // One packet, whole: the chunks of its GUID cover every byte of it.
        for (const Chunk& first : chunks) {
            if (!out.extendedXmp.empty() || first.total == 0 || first.total > (64u << 20))
                break;
            std::string packet(first.total, '\0');
            std::vector<bool> filled(first.total, false);
            for (const Chunk& c : chunks) {
                if (c.guid != first.guid || c.total != first.total || c.offset > c.total || c.size > c.total - c.offset)
                    continue;
                std::memcpy(packet.data() + c.offset, c.data, c.size);
                std::fill(filled.begin() + c.offset, filled.begin() + std::ptrdiff_t(c.offset + c.size), true);
            }
            if (std::find(filled.begin(), filled.end(), false) == filled.end()) {
                out.extendedXmp = std::move(packet);
                out.extendedGuid = first.guid;
            }
        }
    }
    AfcpBlock b;
    if (FindAfcp(trailer.data(), trailer.size(), 0, false, b)
        && AfcpEntriesFit(trailer.data(), trailer.size(), b, int64_t(b.start) - int64_t(b.stored))) {
        const uint8_t* header = trailer.data() + b.start;
        for (uint16_t i = 0; i < b.count; ++i) {
            const uint8_t* entry = header + kAfcpRecord + size_t(i) * 12;
            const uint32_t length = AfcpU32(entry + 4, b.big);
            const size_t at = size_t(int64_t(AfcpU32(entry + 8, b.big)) - int64_t(b.stored) + int64_t(b.start));
            if (std::memcmp(entry, "IPTC", 4) == 0)
                out.iptc.insert(out.iptc.end(), trailer.begin() + std::ptrdiff_t(at),
                                trailer.begin() + std::ptrdiff_t(at + length));
        }
    }
    return out;
}

} // namespace platform
