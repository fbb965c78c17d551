// What follows a JPEG's picture: the blocks other programs stack there, walked from the end by
// their footers; an AFCP block's offsets moved with it; what of them a new picture and a file of
// another kind keep.
#include "platform/JpegSegments.h"

#include "platform/TiffBytes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace platform {

namespace {

constexpr uint8_t kCom = 0xFE;

void Append(std::vector<uint8_t>& out, const uint8_t* data, size_t size) { out.insert(out.end(), data, data + size); }

} // namespace

namespace {

// ---- What follows the picture ----------------------------------------------------------------
// Programs stack blocks after the picture, each ending in a footer of its own from which its
// start is worked out. Readers walk them from the end of the file: the last block's footer gives
// its start, the end of the block before it, and so on, until a block of a kind they do not know.

// An AFCP block: a 12-byte header ("AXS!" big-endian or "AXS*" little-endian, version, entry
// count, checksum), entries of 12 bytes (name, size, offset from the start of the file), their
// data, and a closing 12-byte record (the signature, where the header is, checksum).
constexpr size_t kAfcpRecord = 12;

struct AfcpBlock {
    size_t start = 0;    // where its header is in the bytes looked at
    uint32_t stored = 0; // where the closing record says it is
    uint16_t count = 0;
    bool big = true;
    // What the entries' offsets are off by in the bytes looked at.
    int64_t Shift() const { return int64_t(start) - int64_t(stored); }
    size_t EntriesEnd() const { return start + kAfcpRecord + size_t(count) * 12; }
};

uint32_t AfcpU32(const uint8_t* p, bool big) { return big ? Be32(p) : Le32(p); }
uint16_t AfcpU16(const uint8_t* p, bool big) { return big ? Be16(p) : Le16(p); }
void PutAfcpU32(uint8_t* p, uint32_t v, bool big) { big ? PutBe32(p, v) : PutLe32(p, v); }

bool IsAfcpSignature(const uint8_t* p) { return std::memcmp(p, "AXS", 3) == 0 && (p[3] == '!' || p[3] == '*'); }

// Whether the data of every entry lies between the block's directory and its closing record at
// `close`, once the entries' offsets are moved by the block's shift.
bool AfcpEntriesFit(const uint8_t* data, size_t close, const AfcpBlock& b)
{
    const uint64_t first = b.EntriesEnd();
    for (uint16_t i = 0; i < b.count; ++i) {
        const uint8_t* entry = data + b.start + kAfcpRecord + size_t(i) * 12;
        const int64_t at = int64_t(AfcpU32(entry + 8, b.big)) + b.Shift();
        if (at < int64_t(first) || uint64_t(at) + AfcpU32(entry + 4, b.big) > close)
            return false;
    }
    return true;
}

// The next place from `at` on (before `end`) where an AFCP signature starts; `end` when none.
size_t NextAfcpSignature(const uint8_t* data, size_t at, size_t end)
{
    // memchr reads only up to what it finds (a search for the whole signature may read, or have
    // a checker read, the rest of the bytes each time).
    while (end - at >= 4) {
        const void* hit = std::memchr(data + at, 'A', end - at - 3);
        if (!hit)
            break;
        at = size_t(static_cast<const uint8_t*>(hit) - data);
        if (IsAfcpSignature(data + at))
            return at;
        ++at;
    }
    return end;
}

// The AFCP block whose closing record ends at `end`, its header at `from` or later. The closing
// record says where the header is in the file; data[0] stood at `base` there when it was
// written. Where that is no header whose entries fit (the block moved, or its record is wrong),
// the first header from `from` on whose directory fits is taken, as readers that look for the
// block take it. One pass over the bytes at most.
bool FindAfcp(const uint8_t* data, size_t from, size_t end, int64_t base, AfcpBlock& out)
{
    if (end < from || end - from < 2 * kAfcpRecord || !IsAfcpSignature(data + end - kAfcpRecord))
        return false;
    const uint8_t* close = data + end - kAfcpRecord;
    const bool big = close[3] == '!';
    const uint32_t stored = AfcpU32(close + 4, big);
    auto header = [&](int64_t at, AfcpBlock& b) {
        if (at < int64_t(from) || uint64_t(at) + kAfcpRecord > end - kAfcpRecord || std::memcmp(data + at, close, 4) != 0)
            return false;
        b = AfcpBlock { size_t(at), stored, AfcpU16(data + at + 6, big), big };
        return b.EntriesEnd() <= end - kAfcpRecord;
    };
    if (header(int64_t(stored) - base, out) && AfcpEntriesFit(data, end - kAfcpRecord, out))
        return true;
    for (size_t at = NextAfcpSignature(data, from, end); at < end; at = NextAfcpSignature(data, at + 1, end))
        if (header(int64_t(at), out))
            return true;
    return false;
}

// A footer: `length` bytes that a kind of trailer has `fromEnd` bytes before its end.
struct Footer {
    const char* bytes;
    size_t length;
    size_t fromEnd;
};

// Where a trailer that ends at `end` starts (never before `from`), by its kind's numbers; false
// when they do not fit. `base`: where data[0] stood in the file when its offsets were written.
using StartRule = bool (*)(const uint8_t* data, size_t from, size_t end, int64_t base, size_t& start);

bool AfcpStart(const uint8_t* data, size_t from, size_t end, int64_t base, size_t& start)
{
    AfcpBlock b;
    if (!FindAfcp(data, from, end, base, b))
        return false;
    start = b.start;
    return true;
}

// Records, each closed by its type (2 bytes), its whole size (4) and the signature.
bool FotoStationStart(const uint8_t* data, size_t from, size_t end, int64_t, size_t& start)
{
    size_t at = end;
    while (at - from >= 10 && Be32(data + at - 4) == 0xA1B2C3D4u) {
        const uint32_t size = Be32(data + at - 8);
        if (size < 10 || size > at - from)
            break;
        at -= size;
    }
    start = at;
    return at < end;
}

// IPTC-style records, then their size and the signature.
bool PhotoMechanicStart(const uint8_t* data, size_t from, size_t end, int64_t, size_t& start)
{
    if (end - from < 12)
        return false;
    const uint64_t size = uint64_t(Be32(data + end - 12)) + 12;
    if (size > end - from)
        return false;
    start = end - size_t(size);
    return true;
}

// A 0x1C-byte header and a 0x40-byte footer, both starting with the signature; the footer gives
// the size of what lies between.
constexpr char kCanonVrd[] = "CANON OPTIONAL DATA"; // with its zero
bool CanonVrdStart(const uint8_t* data, size_t from, size_t end, int64_t, size_t& start)
{
    if (end - from < 0x5C)
        return false;
    const uint64_t size = uint64_t(Be32(data + end - 0x40 + sizeof kCanonVrd)) + 0x5C;
    if (size > end - from || std::memcmp(data + end - size, kCanonVrd, sizeof kCanonVrd) != 0)
        return false;
    start = end - size_t(size);
    return true;
}

// Groups, each closed by an element "~" whose value is the group's length (4 or 8 bytes), its
// format byte 0x10 (big-endian) or 0x18 (little-endian), then the length's size.
bool MieStart(const uint8_t* data, size_t from, size_t end, int64_t, size_t& start)
{
    size_t at = end;
    while (at - from >= 10) {
        const uint8_t* tail = data + at - 10;
        const bool big = tail[8] == 0x10;
        if (!big && tail[8] != 0x18)
            break;
        uint64_t length = 0;
        if (tail[9] == 0x04 && std::memcmp(tail, "~\0\0\x06", 4) == 0)
            length = big ? Be32(tail + 4) : Le32(tail + 4);
        else if (tail[9] == 0x08 && at - from >= 14 && std::memcmp(data + at - 14, "~\0\0\x0a", 4) == 0)
            length = big ? uint64_t(Be32(tail)) << 32 | Be32(tail + 4) : uint64_t(Le32(tail + 4)) << 32 | Le32(tail);
        else
            break;
        if (length < 12 || length > at - from)
            break;
        at -= size_t(length);
    }
    start = at;
    return at < end;
}

// Blocks closed by their length and name ("QDIOBS" ends the last one with two bytes more); the
// "SEFT" block lists how far back from it the others start.
bool SamsungStart(const uint8_t* data, size_t from, size_t end, int64_t, size_t& start)
{
    size_t blockEnd = std::memcmp(data + end - 6, "QDIOBS", 6) == 0 ? end - 2 : end;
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
    return false;
}

// The kinds of trailer known: how each one ends (any of its footers), and how its start follows.
struct TrailerRule {
    TrailerKind kind;
    Footer footers[4]; // a footer of no bytes ends the list
    StartRule start;
};

const TrailerRule kTrailerRules[] = {
    { TrailerKind::Afcp, { { "AXS!", 4, 12 }, { "AXS*", 4, 12 } }, AfcpStart },
    { TrailerKind::FotoStation, { { "\xA1\xB2\xC3\xD4", 4, 4 } }, FotoStationStart },
    { TrailerKind::PhotoMechanic, { { "cbipcbbl", 8, 8 } }, PhotoMechanicStart },
    { TrailerKind::CanonVrd, { { kCanonVrd, sizeof kCanonVrd, 0x40 } }, CanonVrdStart },
    { TrailerKind::Mie, { { "\x10\x04", 2, 2 }, { "\x18\x04", 2, 2 }, { "\x10\x08", 2, 2 }, { "\x18\x08", 2, 2 } }, MieStart },
    { TrailerKind::Samsung, { { "QDIOBS", 6, 6 }, { "\0\0SEFT", 6, 6 } }, SamsungStart },
};

const TrailerRule* RuleByFooter(const uint8_t* data, size_t from, size_t end)
{
    for (const TrailerRule& rule : kTrailerRules)
        for (const Footer& f : rule.footers)
            if (f.length > 0 && end - from >= f.fromEnd && std::memcmp(data + end - f.fromEnd, f.bytes, f.length) == 0)
                return &rule;
    return nullptr;
}

} // namespace

std::vector<TrailerPiece> WalkTrailers(const uint8_t* data, size_t from, size_t end, int64_t base)
{
    std::vector<TrailerPiece> pieces;
    while (end > from) {
        const TrailerRule* rule = RuleByFooter(data, from, end);
        size_t start = end;
        if (!rule || !rule->start(data, from, end, base, start) || start >= end)
            break;
        pieces.push_back(TrailerPiece { rule->kind, start, end });
        end = start;
    }
    std::reverse(pieces.begin(), pieces.end());
    return pieces;
}

namespace {

// The first whole AFCP block in [from, end), for bytes whose last trailer is of a kind not known:
// the first header whose directory fits, closed by the first record after it whose place for
// the header makes every entry fit. Each byte is looked at once or twice, whatever the bytes.
bool ScanForAfcp(const uint8_t* data, size_t from, size_t end, AfcpBlock& out, size_t& blockEnd)
{
    AfcpBlock b;
    size_t at = NextAfcpSignature(data, from, end);
    for (; at < end; at = NextAfcpSignature(data, at + 1, end)) {
        b = AfcpBlock { at, 0, 0, data[at + 3] == '!' };
        if (end - at >= kAfcpRecord) {
            b.count = AfcpU16(data + at + 6, b.big);
            if (uint64_t(b.EntriesEnd()) + kAfcpRecord <= end)
                break;
        }
    }
    if (at >= end)
        return false;
    // Where the entries' data lie, counted as their offsets say.
    uint64_t lowest = UINT64_MAX, highest = 0;
    for (uint16_t i = 0; i < b.count; ++i) {
        const uint8_t* entry = data + b.start + kAfcpRecord + size_t(i) * 12;
        lowest = std::min<uint64_t>(lowest, AfcpU32(entry + 8, b.big));
        highest = std::max<uint64_t>(highest, uint64_t(AfcpU32(entry + 8, b.big)) + AfcpU32(entry + 4, b.big));
    }
    for (size_t close = NextAfcpSignature(data, b.EntriesEnd(), end); close + kAfcpRecord <= end;
         close = NextAfcpSignature(data, close + 1, end)) {
        if (std::memcmp(data + close, data + b.start, 4) != 0)
            continue;
        b.stored = AfcpU32(data + close + 4, b.big);
        if (b.count == 0
            || (int64_t(lowest) + b.Shift() >= int64_t(b.EntriesEnd()) && int64_t(highest) + b.Shift() <= int64_t(close))) {
            out = b;
            blockEnd = close + kAfcpRecord;
            return true;
        }
    }
    return false;
}

// The AFCP block among the trailers in [from, end): walked to from the end by the footers; where
// a trailer of a kind not known stops the walk before one, the first whole block in what is
// left. `base` as for FindAfcp.
bool FindStackedAfcp(const uint8_t* data, size_t from, size_t end, int64_t base, AfcpBlock& out, size_t& blockEnd)
{
    const std::vector<TrailerPiece> pieces = WalkTrailers(data, from, end, base);
    for (const TrailerPiece& p : pieces) {
        if (p.kind == TrailerKind::Afcp) {
            blockEnd = p.end;
            return FindAfcp(data, p.start, p.end, base, out);
        }
    }
    return ScanForAfcp(data, from, pieces.empty() ? end : pieces.front().start, out, blockEnd);
}

// The AFCP block among the trailers in data[from, size) made to count its offsets from data[0];
// `base` as for FindAfcp. Nothing changes when there is none, it already counts so, or its
// entries do not fit.
void PlaceAfcpBlock(uint8_t* data, size_t from, size_t size, int64_t base)
{
    AfcpBlock b;
    size_t end = 0;
    if (!FindStackedAfcp(data, from, size, base, b, end) || b.Shift() == 0 || b.start > 0xFFFFFFFFu
        || !AfcpEntriesFit(data, end - kAfcpRecord, b))
        return;
    for (uint16_t i = 0; i < b.count; ++i) {
        uint8_t* entry = data + b.start + kAfcpRecord + size_t(i) * 12;
        PutAfcpU32(entry + 8, uint32_t(int64_t(AfcpU32(entry + 8, b.big)) + b.Shift()), b.big);
    }
    PutAfcpU32(data + end - kAfcpRecord + 4, uint32_t(b.start), b.big);
}

} // namespace

void FixAfcpOffsets(std::vector<uint8_t>& file, const uint8_t* before, size_t beforeSize)
{
    JpegLayout now, was;
    if (!before || !ReadJpegLayout(file.data(), file.size(), now) || !ReadJpegLayout(before, beforeSize, was))
        return;
    // The trailer is the one the file had, moved with the picture's end.
    PlaceAfcpBlock(file.data(), now.pictureEnd, file.size(), int64_t(was.pictureEnd) - int64_t(now.pictureEnd));
}

void FixAfcpOffsets(std::vector<uint8_t>& file)
{
    JpegLayout layout;
    if (ReadJpegLayout(file.data(), file.size(), layout))
        PlaceAfcpBlock(file.data(), layout.pictureEnd, file.size(), -int64_t(layout.pictureEnd));
}

std::vector<uint8_t> TrailerOf(const uint8_t* data, size_t size, const JpegLayout& layout)
{
    std::vector<uint8_t> trailer(data + layout.pictureEnd, data + size);
    // It stood at the picture's end.
    PlaceAfcpBlock(trailer.data(), 0, trailer.size(), int64_t(layout.pictureEnd));
    return trailer;
}

namespace {

// FotoStation's records (they tile the piece, walked from its end): its IPTC record stays; crop,
// thumbnail and preview of the old picture go.
void FotoStationForNewPicture(const uint8_t* data, const TrailerPiece& piece, std::vector<uint8_t>& out,
                              std::vector<DroppedBlock>& dropped)
{
    std::vector<std::pair<size_t, size_t>> kept; // start, size, last first
    for (size_t end = piece.end; end > piece.start;) {
        const uint16_t type = Be16(data + end - 10);
        const uint32_t size = Be32(data + end - 8);
        const char* what = type == 2 ? "crop and rotation of the old picture"
                         : type == 3 ? "thumbnail of the old picture"
                         : type == 4 ? "preview of the old picture" : nullptr;
        if (what)
            dropped.push_back(DroppedBlock { "FotoStation trailer record " + std::to_string(type), what });
        else
            kept.emplace_back(end - size, size);
        end -= size;
    }
    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
        Append(out, data + it->first, it->second);
}

// Photo Mechanic's IPTC-style records, then their size and "cbipcbbl": the marks (tagged, colour
// class, rating) stay, the crop and rotation of the old picture go.
void PhotoMechanicForNewPicture(const uint8_t* data, const TrailerPiece& piece, std::vector<uint8_t>& out,
                                std::vector<DroppedBlock>& dropped)
{
    const size_t end = piece.end - 12;
    std::vector<uint8_t> records;
    bool geometryGone = false;
    for (size_t at = piece.start; at < end;) {
        if (end - at < 5 || data[at] != 0x1C || (data[at + 3] & 0x80) || Be16(data + at + 3) > end - at - 5) {
            dropped.push_back(DroppedBlock { "Photo Mechanic trailer", "records that cannot be read" });
            return;
        }
        const uint8_t tag = data[at + 2];
        const size_t length = Be16(data + at + 3);
        if ((tag >= 209 && tag <= 214) || (tag >= 216 && tag <= 220) || (tag >= 236 && tag <= 239))
            geometryGone = true;
        else
            Append(records, data + at, 5 + length);
        at += 5 + length;
    }
    if (geometryGone)
        dropped.push_back(DroppedBlock { "Photo Mechanic crop and rotation", "they frame the old picture" });
    if (records.empty())
        return;
    Append(out, records.data(), records.size());
    uint8_t tail[12];
    PutBe32(tail, uint32_t(records.size()));
    std::memcpy(tail + 4, "cbipcbbl", 8);
    Append(out, tail, 12);
}

// An AFCP block keeps its IPTC and text; its thumbnail and preview show the old picture. The
// block is laid out anew where it lands in `out`, its offsets counted from the start of `out`.
void AfcpForNewPicture(const uint8_t* data, const TrailerPiece& piece, int64_t base, std::vector<uint8_t>& out,
                       std::vector<DroppedBlock>& dropped)
{
    AfcpBlock b;
    if (!FindAfcp(data, piece.start, piece.end, base, b) || !AfcpEntriesFit(data, piece.end - kAfcpRecord, b)) {
        dropped.push_back(DroppedBlock { "AFCP trailer", "entries that cannot be found" });
        return;
    }
    std::vector<uint8_t> directory, values;
    uint16_t kept = 0;
    const uint8_t* header = data + b.start;
    for (uint16_t i = 0; i < b.count; ++i) {
        const uint8_t* entry = header + kAfcpRecord + size_t(i) * 12;
        const std::string name(reinterpret_cast<const char*>(entry), 4);
        if (name == "Nail" || name == "PrVw") {
            dropped.push_back(DroppedBlock { "AFCP " + name, name == "Nail" ? "thumbnail of the old picture" : "preview of the old picture" });
            continue;
        }
        const size_t at = size_t(int64_t(AfcpU32(entry + 8, b.big)) + b.Shift());
        Append(directory, entry, 8);
        directory.resize(directory.size() + 4); // the offset, once the directory's size is known
        Append(values, data + at, AfcpU32(entry + 4, b.big));
        ++kept;
    }
    if (kept == 0)
        return;
    // Header, directory, values, closing record.
    const size_t start = out.size();
    const uint64_t first = start + kAfcpRecord + directory.size();
    if (first + values.size() > 0xFFFFFFFFu) {
        dropped.push_back(DroppedBlock { "AFCP trailer", "too large to be found by its offsets" });
        return;
    }
    for (size_t i = 0, at = size_t(first); i < kept; ++i) {
        PutAfcpU32(directory.data() + i * 12 + 8, uint32_t(at), b.big);
        at += AfcpU32(directory.data() + i * 12 + 4, b.big);
    }
    Append(out, header, 6); // signature and version
    const uint8_t count[2] = { uint8_t(b.big ? kept >> 8 : kept), uint8_t(b.big ? kept : kept >> 8) };
    Append(out, count, 2);
    out.resize(out.size() + 4, 0); // no checksum
    Append(out, directory.data(), directory.size());
    Append(out, values.data(), values.size());
    Append(out, header, 4);
    out.resize(out.size() + 8, 0); // where the header is, and no checksum
    PutAfcpU32(out.data() + out.size() - 8, uint32_t(start), b.big);
}

// What the other kinds hold that no longer fits a new picture.
const char* WhyTrailerGoes(TrailerKind kind)
{
    switch (kind) {
    case TrailerKind::CanonVrd: return "Canon's edit recipe and dust data for the old picture";
    case TrailerKind::Mie: return "a copy of the old file's metadata and previews, in a form this program does not write";
    case TrailerKind::Samsung: return "Samsung's records of the old picture (sound, depth, motion, edit history)";
    default: return "";
    }
}

const char* TrailerName(TrailerKind kind)
{
    switch (kind) {
    case TrailerKind::Afcp: return "AFCP";
    case TrailerKind::FotoStation: return "FotoStation";
    case TrailerKind::PhotoMechanic: return "Photo Mechanic";
    case TrailerKind::CanonVrd: return "Canon VRD";
    case TrailerKind::Mie: return "MIE";
    case TrailerKind::Samsung: return "Samsung";
    }
    return "";
}

} // namespace

std::vector<uint8_t> TrailerForNewPicture(const std::vector<uint8_t>& trailer, std::vector<DroppedBlock>* dropped)
{
    std::vector<DroppedBlock> gone;
    std::vector<uint8_t> out;
    const std::vector<TrailerPiece> pieces = WalkTrailers(trailer.data(), 0, trailer.size(), 0);
    const size_t known = pieces.empty() ? trailer.size() : pieces.front().start;
    if (known > 0)
        gone.push_back(DroppedBlock { pieces.empty() ? std::string("data after the picture")
                                                     : std::string("data before the ") + TrailerName(pieces.front().kind) + " trailer",
                                      "previews, second pictures or video of the old picture, in no form this program knows" });
    for (const TrailerPiece& p : pieces) {
        switch (p.kind) {
        case TrailerKind::Afcp: AfcpForNewPicture(trailer.data(), p, 0, out, gone); break;
        case TrailerKind::FotoStation: FotoStationForNewPicture(trailer.data(), p, out, gone); break;
        case TrailerKind::PhotoMechanic: PhotoMechanicForNewPicture(trailer.data(), p, out, gone); break;
        default: gone.push_back(DroppedBlock { std::string(TrailerName(p.kind)) + " trailer", WhyTrailerGoes(p.kind) });
        }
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
    size_t end = 0;
    if (FindStackedAfcp(trailer.data(), 0, trailer.size(), 0, b, end) && AfcpEntriesFit(trailer.data(), end - kAfcpRecord, b)) {
        for (uint16_t i = 0; i < b.count; ++i) {
            const uint8_t* entry = trailer.data() + b.start + kAfcpRecord + size_t(i) * 12;
            const size_t at = size_t(int64_t(AfcpU32(entry + 8, b.big)) + b.Shift());
            if (std::memcmp(entry, "IPTC", 4) == 0)
                Append(out.iptc, trailer.data() + at, AfcpU32(entry + 4, b.big));
        }
    }
    return out;
}


} // namespace platform
