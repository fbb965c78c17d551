// The EXIF block's directories read and written by hand: exiv2 rebuilds a block it edits and
// moves a maker note it cannot take apart, which breaks the offsets inside it.
#include "platform/ExifBlock.h"

#include "platform/TiffBytes.h"

#include <algorithm>

namespace platform {

namespace {

constexpr uint16_t kPhotoPointerTag = 0x8769;
constexpr uint16_t kGpsPointerTag = 0x8825;
constexpr uint16_t kInteropPointerTag = 0xA005;
constexpr uint16_t kJpegThumbOffsetTag = 0x0201;
constexpr uint16_t kJpegThumbLengthTag = 0x0202;
constexpr uint16_t kStripOffsetsTag = 0x0111;
constexpr uint16_t kStripByteCountsTag = 0x0117;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeRational = 5;
constexpr uint16_t kTypeIfd = 13;

// Bytes of one value of a TIFF type; 0 for a type this block does not know.
size_t UnitSize(uint16_t type)
{
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
    }
}

// The word size whose bytes turn round between the two orders (a rational is two words).
size_t SwapUnit(uint16_t type)
{
    const size_t unit = UnitSize(type);
    return type == 5 || type == 10 ? 4 : unit;
}

void Reorder(std::vector<uint8_t>& value, uint16_t type)
{
    const size_t unit = SwapUnit(type);
    if (unit < 2)
        return;
    for (size_t at = 0; at + unit <= value.size(); at += unit)
        std::reverse(value.begin() + std::ptrdiff_t(at), value.begin() + std::ptrdiff_t(at + unit));
}

size_t DirectoryBytes(size_t entries) { return 2 + 12 * entries + 4; }

} // namespace

class ExifBlock::Reader : public TiffBytes {
public:
    using TiffBytes::TiffBytes;
};

// Offsets handed out in order, stepping over the places kept (the maker note's and the bytes
// beside it that the note may point at).
class ExifBlock::Layout {
public:
    void Pin(uint64_t at, uint64_t size)
    {
        if (at >= 8 && size > 0)
            m_pins.emplace_back(at, at + size);
    }
    uint64_t Take(uint64_t size)
    {
        for (bool moved = true; moved;) {
            m_next += m_next & 1; // values start on a word boundary
            moved = false;
            for (const auto& [start, end] : m_pins) {
                if (m_next < end && m_next + size > start) {
                    m_next = end;
                    moved = true;
                }
            }
        }
        const uint64_t at = m_next;
        m_next += size;
        return at;
    }
    uint64_t End() const
    {
        uint64_t end = m_next;
        for (const auto& pin : m_pins)
            end = std::max(end, pin.second);
        return end;
    }

private:
    uint64_t m_next = 8;
    std::vector<std::pair<uint64_t, uint64_t>> m_pins;
};

ExifBlock::Directory& ExifBlock::Dir(ExifDir dir)
{
    return dir == ExifDir::Image ? m_image : dir == ExifDir::Photo ? m_photo : m_gps;
}

const ExifBlock::Directory& ExifBlock::Dir(ExifDir dir) const
{
    return dir == ExifDir::Image ? m_image : dir == ExifDir::Photo ? m_photo : m_gps;
}

bool ExifBlock::ReadDirectory(const Reader& in, uint64_t at, Directory& dir, int depth, std::vector<uint64_t>& seen)
{
    // A directory inside the header, one read before (a loop) or nested too deep is damage.
    if (at < 8 || depth > 4 || !in.Holds(at, 2) || std::find(seen.begin(), seen.end(), at) != seen.end())
        return false;
    seen.push_back(at);
    const uint16_t count = in.U16(at);
    Claim(at, DirectoryBytes(count));
    // Entries that run past the block: what is read of them is another structure's bytes.
    if (!in.Holds(at, DirectoryBytes(count) - 4))
        m_truncated = true;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entryAt = at + 2 + uint64_t(i) * 12;
        if (!in.Holds(entryAt, 12))
            break;
        Entry e;
        e.tag = in.U16(entryAt);
        e.type = in.U16(entryAt + 2);
        e.count = in.U32(entryAt + 4);
        const uint64_t bytes = uint64_t(e.count) * UnitSize(e.type);
        if (UnitSize(e.type) == 0 || bytes <= 4) {
            const uint64_t kept = UnitSize(e.type) == 0 ? 4 : bytes;
            e.value.assign(in.At(entryAt + 8), in.At(entryAt + 8 + kept));
        } else {
            const uint64_t valueAt = in.U32(entryAt + 8);
            if (!in.Holds(valueAt, bytes))
                continue;
            e.value.assign(in.At(valueAt), in.At(valueAt + bytes));
            Claim(valueAt, bytes);
            if (&dir == &m_photo && e.tag == kExifMakerNoteTag && m_makerNoteAt < 0 && valueAt >= 8)
                m_makerNoteAt = int64_t(valueAt);
        }
        dir.push_back(std::move(e));
    }
    return true;
}

void ExifBlock::Claim(uint64_t at, uint64_t size)
{
    m_claimed.emplace_back(at, at + size);
}

void ExifBlock::KeepNoteData(std::vector<Span> spans)
{
    m_noteData = std::move(spans);
}

bool ExifBlock::Parse(const uint8_t* data, size_t size)
{
    *this = ExifBlock();
    if (!data || size < 8)
        return false;
    if (data[0] == 'I' && data[1] == 'I')
        m_little = true;
    else if (data[0] == 'M' && data[1] == 'M')
        m_little = false;
    else
        return false;
    const Reader in(data, size, m_little);
    if (in.U16(2) != 42)
        return false;
    std::vector<uint64_t> seen;
    const uint64_t imageAt = in.U32(4);
    if (!ReadDirectory(in, imageAt, m_image, 0, seen))
        return false;

    // The pointers become places to fill in when the block is written again.
    auto follow = [&](Directory& dir, uint16_t tag, Kind kind, Directory& target) {
        for (size_t i = 0; i < dir.size(); ++i) {
            Entry& e = dir[i];
            if (e.tag != tag)
                continue;
            // Of any integer type, as readers follow it; it is written again as a LONG.
            const uint64_t to = e.value.size() == UnitSize(e.type)
                                    ? Reader(e.value.data(), e.value.size(), m_little).PointerValue(e.type, e.count, 0)
                                    : 0;
            if (to && target.empty() && ReadDirectory(in, to, target, 1, seen)) {
                e.kind = kind;
                e.value.clear();
            } else {
                // A second pointer, or one to nothing readable, would point at the wrong place.
                dir.erase(dir.begin() + std::ptrdiff_t(i));
            }
            return;
        }
    };
    follow(m_image, kPhotoPointerTag, Kind::PhotoPointer, m_photo);
    follow(m_image, kGpsPointerTag, Kind::GpsPointer, m_gps);
    follow(m_photo, kInteropPointerTag, Kind::InteropPointer, m_interop);
    if (std::none_of(m_photo.begin(), m_photo.end(), [](const Entry& e) { return e.tag == kExifMakerNoteTag; }))
        m_makerNoteAt = -1;

    // The thumbnail: the second directory and the picture it points at.
    const uint64_t nextAt = imageAt + 2 + uint64_t(in.U16(imageAt)) * 12;
    if (in.Holds(nextAt, 4) && in.U32(nextAt) != 0 && ReadDirectory(in, in.U32(nextAt), m_thumbDir, 1, seen)) {
        auto find = [&](uint16_t tag) {
            return std::find_if(m_thumbDir.begin(), m_thumbDir.end(), [&](const Entry& e) {
                return e.tag == tag && (e.type == kTypeLong || e.type == kTypeShort) && e.count == 1;
            });
        };
        const bool jpeg = find(kJpegThumbOffsetTag) != m_thumbDir.end();
        auto offset = find(jpeg ? kJpegThumbOffsetTag : kStripOffsetsTag);
        auto length = find(jpeg ? kJpegThumbLengthTag : kStripByteCountsTag);
        auto number = [&](const Entry& e) {
            const Reader r(e.value.data(), e.value.size(), m_little);
            return e.type == kTypeShort ? uint32_t(r.U16(0)) : r.U32(0);
        };
        const bool hasOffset = offset != m_thumbDir.end(), hasLength = length != m_thumbDir.end();
        // A JPEG thumbnail that runs past the end of the block (some cameras count its length
        // too long) keeps the part inside it, as readers do, rather than being lost whole.
        uint64_t kept = hasLength ? number(*length) : 0;
        if (jpeg && hasOffset && kept > 0 && in.Holds(number(*offset), 1) && !in.Holds(number(*offset), kept))
            kept = size - number(*offset);
        if (hasOffset && hasLength && (kept == 0 || in.Holds(number(*offset), kept))) {
            if (kept > 0) {
                m_thumbnail.assign(in.At(number(*offset)), in.At(number(*offset)) + kept);
                Claim(number(*offset), uint32_t(kept));
            }
            offset->kind = Kind::ThumbOffset;
            length->kind = Kind::ThumbLength;
        } else if (hasOffset || hasLength) {
            // A directory whose picture is missing would point other readers at other data.
            m_thumbDir.clear();
        }
    }

    // What lies beside a maker note unaccounted for: the note may point there.
    if (m_makerNoteAt >= 8) {
        std::sort(m_claimed.begin(), m_claimed.end());
        uint64_t free = 8;
        auto keep = [&](uint64_t end) {
            end = std::min<uint64_t>(end, size);
            if (end > free)
                m_noteData.push_back(Span { uint32_t(free), std::vector<uint8_t>(in.At(free), in.At(end)) });
        };
        for (const auto& [start, end] : m_claimed) {
            keep(start);
            free = std::max(free, end);
        }
        keep(size);
    }
    m_claimed.clear();
    return true;
}

bool ExifBlock::Empty() const
{
    return m_image.empty() && m_photo.empty() && m_gps.empty() && m_interop.empty() && m_thumbDir.empty();
}

bool ExifBlock::Has(ExifDir dir, uint16_t tag) const
{
    const Directory& d = Dir(dir);
    return std::any_of(d.begin(), d.end(), [&](const Entry& e) { return e.tag == tag && e.kind == Kind::Plain; });
}

void ExifBlock::Put(Directory& dir, Entry entry)
{
    for (Entry& e : dir) {
        if (e.tag == entry.tag) {
            e = std::move(entry);
            return;
        }
    }
    // In tag order, as readers expect; a directory the camera wrote out of order stays so.
    auto at = std::find_if(dir.begin(), dir.end(), [&](const Entry& e) { return e.tag > entry.tag; });
    dir.insert(at, std::move(entry));
}

bool ExifBlock::Set(ExifDir dir, uint16_t tag, uint16_t type, const std::vector<uint8_t>& valueLittleEndian)
{
    const size_t unit = UnitSize(type);
    if (unit == 0 || valueLittleEndian.size() % unit != 0 || valueLittleEndian.size() / unit > 0xFFFFFFFFu)
        return false;
    if ((dir == ExifDir::Image && (tag == kPhotoPointerTag || tag == kGpsPointerTag))
        || (dir == ExifDir::Photo && tag == kInteropPointerTag))
        return false;
    Entry e;
    e.tag = tag;
    e.type = type;
    e.count = uint32_t(valueLittleEndian.size() / unit);
    e.value = valueLittleEndian;
    if (!m_little)
        Reorder(e.value, type);
    Put(Dir(dir), std::move(e));
    return true;
}

void ExifBlock::Remove(ExifDir dir, uint16_t tag)
{
    Directory& d = Dir(dir);
    d.erase(std::remove_if(d.begin(), d.end(), [&](const Entry& e) { return e.tag == tag && e.kind == Kind::Plain; }),
            d.end());
    if (dir == ExifDir::Photo && tag == kExifMakerNoteTag) {
        m_makerNoteAt = -1;
        m_noteData.clear();
    }
}

bool ExifBlock::Number(ExifDir dir, uint16_t tag, uint32_t& value, uint16_t& type) const
{
    const Directory& d = Dir(dir);
    auto e = std::find_if(d.begin(), d.end(), [&](const Entry& x) { return x.tag == tag && x.kind == Kind::Plain; });
    if (e == d.end() || e->count == 0 || (e->type != kTypeShort && e->type != kTypeLong) ||
        e->value.size() < (e->type == kTypeShort ? 2u : 4u))
        return false;
    std::vector<uint8_t> v(e->value.begin(), e->value.begin() + (e->type == kTypeShort ? 2 : 4));
    if (!m_little)
        Reorder(v, e->type);
    value = v.size() == 2 ? uint32_t(v[0] | v[1] << 8) : uint32_t(v[0]) | uint32_t(v[1]) << 8 | uint32_t(v[2]) << 16 | uint32_t(v[3]) << 24;
    type = e->type;
    return true;
}

void ExifBlock::SwapValues(ExifDir dir, uint16_t a, uint16_t b)
{
    Directory& d = Dir(dir);
    auto find = [&](uint16_t tag) {
        return std::find_if(d.begin(), d.end(), [&](const Entry& e) { return e.tag == tag && e.kind == Kind::Plain; });
    };
    auto first = find(a);
    auto second = find(b);
    if (first == d.end() || second == d.end())
        return;
    std::swap(first->type, second->type);
    std::swap(first->count, second->count);
    std::swap(first->value, second->value);
}

void ExifBlock::SetThumbnail(std::vector<uint8_t> jpeg)
{
    m_thumbnail = std::move(jpeg);
    const bool jpegDir = std::any_of(m_thumbDir.begin(), m_thumbDir.end(),
                                     [](const Entry& e) { return e.kind == Kind::ThumbOffset && e.tag == kJpegThumbOffsetTag; });
    if (m_thumbnail.empty() || !jpegDir)
        m_thumbDir.clear();
    if (m_thumbnail.empty() || jpegDir)
        return;
    // A new directory with the entries a JPEG thumbnail must have.
    auto entry = [&](uint16_t tag, uint16_t type, std::vector<uint8_t> le, Kind kind = Kind::Plain) {
        Entry e { tag, type, uint32_t(le.size() / UnitSize(type)), kind, std::move(le) };
        if (!m_little)
            Reorder(e.value, type);
        m_thumbDir.push_back(std::move(e));
    };
    entry(0x0103, kTypeShort, { 6, 0 });                          // Compression: JPEG
    entry(0x011A, kTypeRational, { 72, 0, 0, 0, 1, 0, 0, 0 });    // XResolution
    entry(0x011B, kTypeRational, { 72, 0, 0, 0, 1, 0, 0, 0 });    // YResolution
    entry(0x0128, kTypeShort, { 2, 0 });                          // ResolutionUnit: inches
    entry(kJpegThumbOffsetTag, kTypeLong, { 0, 0, 0, 0 }, Kind::ThumbOffset);
    entry(kJpegThumbLengthTag, kTypeLong, { 0, 0, 0, 0 }, Kind::ThumbLength);
}

bool ExifBlock::Serialize(std::vector<uint8_t>& out, size_t maxSize) const
{
    // The bytes beside the note stay unless the block would no longer fit with them in place;
    // then those farthest from the note go first (a note points just past its own end, while
    // bytes far from it are a camera's padding more often), as few as let the block fit.
    std::vector<const Span*> spans;
    for (const Span& s : m_noteData)
        spans.push_back(&s);
    const int64_t noteStart = m_makerNoteAt, noteEnd = noteStart + int64_t(MakerNoteSize());
    auto distance = [&](const Span* s) {
        const int64_t start = s->at, end = start + int64_t(s->bytes.size());
        return end <= noteStart ? noteStart - end : start >= noteEnd ? start - noteEnd : 0;
    };
    std::stable_sort(spans.begin(), spans.end(), [&](const Span* a, const Span* b) { return distance(a) < distance(b); });
    if (SerializeWith(out, maxSize, spans))
        return true;
    // Fewer spans never make the block larger: the most that fit, found by halving.
    size_t fits = 0, fails = spans.size();
    while (fails - fits > 1) {
        const size_t mid = fits + (fails - fits) / 2;
        if (SerializeWith(out, maxSize, std::vector<const Span*>(spans.begin(), spans.begin() + std::ptrdiff_t(mid))))
            fits = mid;
        else
            fails = mid;
    }
    return SerializeWith(out, maxSize, std::vector<const Span*>(spans.begin(), spans.begin() + std::ptrdiff_t(fits)));
}

size_t ExifBlock::MakerNoteSize() const
{
    for (const Entry& e : m_photo)
        if (e.tag == kExifMakerNoteTag && e.kind == Kind::Plain)
            return e.value.size();
    return 0;
}

bool ExifBlock::SerializeWith(std::vector<uint8_t>& out, size_t maxSize, const std::vector<const Span*>& noteData) const
{
    out.clear();
    if (Empty())
        return true;
    Directory image = m_image, photo = m_photo, gps = m_gps, interop = m_interop, thumbDir = m_thumbDir;
    // A pointer for each directory that has something to point at, and none for the others.
    auto point = [](Directory& dir, uint16_t tag, Kind kind, bool wanted) {
        auto it = std::find_if(dir.begin(), dir.end(), [&](const Entry& e) { return e.kind == kind; });
        if (!wanted) {
            if (it != dir.end())
                dir.erase(it);
        } else if (it == dir.end()) {
            Put(dir, Entry { tag, kTypeLong, 1, kind, {} });
        }
    };
    point(photo, kInteropPointerTag, Kind::InteropPointer, !interop.empty());
    point(image, kPhotoPointerTag, Kind::PhotoPointer, !photo.empty());
    point(image, kGpsPointerTag, Kind::GpsPointer, !gps.empty());
    const bool hasThumb = !thumbDir.empty();

    const Directory* dirs[] = { &image, &photo, &interop, &gps, hasThumb ? &thumbDir : nullptr };
    const Entry* note = nullptr;
    for (const Entry& e : photo)
        if (e.tag == kExifMakerNoteTag && e.kind == Kind::Plain && e.value.size() > 4)
            note = &e;
    // A note is only ever written where the layout keeps room for it (never over the header).
    int64_t pin = note && m_makerNoteAt >= 8 ? m_makerNoteAt : -1;
    if (note && pin >= 0 && uint64_t(pin) + note->value.size() > maxSize)
        pin = -1; // the note cannot stay where it was: it keeps its bytes and goes where it fits

    // Places first, bytes second.
    Layout layout;
    std::vector<const Span*> spans;
    if (note && pin >= 0) {
        layout.Pin(uint64_t(pin), note->value.size());
        for (const Span* s : noteData) {
            if (s->at >= 8 && uint64_t(s->at) + s->bytes.size() <= maxSize) {
                layout.Pin(s->at, s->bytes.size());
                spans.push_back(s);
            }
        }
    }
    uint64_t dirAt[5] = {};
    std::vector<std::vector<uint64_t>> valueAt(5);
    for (size_t d = 0; d < 5; ++d) {
        if (!dirs[d] || (d > 0 && dirs[d]->empty()))
            continue;
        dirAt[d] = layout.Take(DirectoryBytes(dirs[d]->size()));
        for (const Entry& e : *dirs[d]) {
            uint64_t at = 0;
            if (e.value.size() > 4)
                at = &e == note && pin >= 0 ? uint64_t(pin) : layout.Take(e.value.size());
            valueAt[d].push_back(at);
        }
    }
    const uint64_t thumbAt = hasThumb ? layout.Take(m_thumbnail.size()) : 0;
    const uint64_t total = layout.End();
    if (total > maxSize)
        return false;

    out.assign(size_t(total), 0);
    auto put16 = [&](uint64_t at, uint16_t v) {
        out[at] = uint8_t(m_little ? v : v >> 8);
        out[at + 1] = uint8_t(m_little ? v >> 8 : v);
    };
    auto put32 = [&](uint64_t at, uint32_t v) {
        put16(at + (m_little ? 0 : 2), uint16_t(v));
        put16(at + (m_little ? 2 : 0), uint16_t(v >> 16));
    };
    out[0] = out[1] = m_little ? 'I' : 'M';
    put16(2, 42);
    put32(4, uint32_t(dirAt[0]));
    for (size_t d = 0; d < 5; ++d) {
        if (!dirs[d] || (d > 0 && dirs[d]->empty()))
            continue;
        const Directory& dir = *dirs[d];
        put16(dirAt[d], uint16_t(dir.size()));
        for (size_t i = 0; i < dir.size(); ++i) {
            const Entry& e = dir[i];
            const uint64_t entryAt = dirAt[d] + 2 + 12 * i;
            put16(entryAt, e.tag);
            uint32_t pointer = 0;
            switch (e.kind) {
            case Kind::PhotoPointer: pointer = uint32_t(dirAt[1]); break;
            case Kind::InteropPointer: pointer = uint32_t(dirAt[2]); break;
            case Kind::GpsPointer: pointer = uint32_t(dirAt[3]); break;
            case Kind::ThumbOffset: pointer = uint32_t(thumbAt); break;
            case Kind::ThumbLength: pointer = uint32_t(m_thumbnail.size()); break;
            case Kind::Plain: break;
            }
            if (e.kind != Kind::Plain) {
                // Written as a LONG, or as the SHORT a thumbnail length may be when it fits.
                const bool asShort = e.type == kTypeShort && pointer <= 0xFFFF;
                put16(entryAt + 2, asShort ? kTypeShort : e.type == kTypeIfd ? kTypeIfd : kTypeLong);
                put32(entryAt + 4, 1);
                if (asShort)
                    put16(entryAt + 8, uint16_t(pointer));
                else
                    put32(entryAt + 8, pointer);
                continue;
            }
            put16(entryAt + 2, e.type);
            put32(entryAt + 4, e.count);
            if (e.value.size() > 4) {
                put32(entryAt + 8, uint32_t(valueAt[d][i]));
                std::copy(e.value.begin(), e.value.end(), out.begin() + std::ptrdiff_t(valueAt[d][i]));
            } else {
                std::copy(e.value.begin(), e.value.end(), out.begin() + std::ptrdiff_t(entryAt + 8));
            }
        }
        // Only the first directory links to another: the thumbnail's.
        put32(dirAt[d] + 2 + 12 * dir.size(), d == 0 && hasThumb ? uint32_t(dirAt[4]) : 0);
    }
    if (hasThumb)
        std::copy(m_thumbnail.begin(), m_thumbnail.end(), out.begin() + std::ptrdiff_t(thumbAt));
    for (const Span* s : spans)
        std::copy(s->bytes.begin(), s->bytes.end(), out.begin() + std::ptrdiff_t(s->at));
    return true;
}

} // namespace platform
