// Building the date, place and type albums and filling the list from a node.
#include "album/SearchTree.h"

#include "album/PhotoRecordBuilder.h"

#include "imaging/ImageCodec/ImageType.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_set>

namespace {

ConditionEntry Entry(int32_t kind, int32_t first, int32_t second)
{
    ConditionEntry e;
    e.kind = kind;
    e.first = first;
    e.second = second;
    return e;
}

CSearchNode* AddAlbum(CSearchNode& parent, const char16_t* text, const ImageBuffer8* icon)
{
    auto node = std::make_unique<CSearchNode>(text);
    node->isAlbum = 1;
    node->icon = icon;
    return parent.AddChild(std::move(node));
}

platform::String16 Widen(const char* text)
{
    platform::String16 out;
    for (; *text; ++text)
        out += char16_t(uint8_t(*text));
    return out;
}

int32_t E4(double degrees)
{
    const double v = std::trunc(degrees * 10000.0);
    return v > 2.0e9 ? 2000000000 : v < -2.0e9 ? -2000000000 : int32_t(v);
}

// A text of a record from the walk (so whole and inside the run) as GetPhotoRecordTexts gives it,
// without its zero-filling of two 1024-character buffers per record: at most 1023 characters,
// ending at the first 0. out holds 1024. Returns the length.
size_t RecordText(const PhotoRecord& r, size_t offset, size_t bytes, char16_t* out)
{
    const size_t n = std::min(bytes / 2, kPhotoTextMaxChars);
    const uint8_t* p = r.head + offset;
    size_t i = 0;
    for (; i < n; ++i) {
        const char16_t c = char16_t(photorecord::Get<uint16_t>(p + 2 * i));
        if (!c)
            break;
        out[i] = c;
    }
    out[i] = 0;
    return i;
}

size_t RecordPath(const PhotoRecord& r, char16_t* out)
{
    return RecordText(r, kPhotoRecordHeadSize, r.PathBytes(), out);
}

size_t RecordTags(const PhotoRecord& r, char16_t* out)
{
    return RecordText(r, kPhotoRecordHeadSize + size_t(r.PathBytes()), r.TagBytes(), out);
}

bool Within(int32_t value, const CSearchNode::SlotValue& e)
{
    return std::llabs(int64_t(value) - int64_t(e.first)) <= int64_t(e.second);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Dates and types

namespace {

// A stable sort of a node array by one of the tree's comparators.
void SortNodes(std::vector<CTreeNode*>& nodes, int (*compare)(const CTreeNode* const*, const CTreeNode* const*))
{
    std::stable_sort(nodes.begin(), nodes.end(),
                     [compare](const CTreeNode* a, const CTreeNode* b) { return compare(&a, &b) < 0; });
}

// The builders take each record in turn, so one walk of the database serves all four trees.
class TimeCollector {
public:
    void Add(const PhotoRecord& r)
    {
        const uint32_t bits = r.DateBits() & ~uint32_t(0x3E1); // year and month only
        if (bits == m_lastBits)
            return;
        m_lastBits = bits;
        if (const int year = r.Year()) {
            const size_t i = size_t(year) * kMonths + size_t(r.Month());
            m_seen[i / 64] |= uint64_t(1) << (i % 64);
        }
    }

    void Finish(CSearchNode& timeRoot, const SearchNodeIcons& icons) const
    {
        auto has = [&](int year, int month) {
            const size_t i = size_t(year) * kMonths + size_t(month);
            return (m_seen[i / 64] >> (i % 64) & 1) != 0;
        };
        std::vector<int> years;
        for (int year = 1; year < int(kYears); ++year) // a year's 16 months share a word
            if ((m_seen[size_t(year) * kMonths / 64] >> (size_t(year) * kMonths % 64) & 0xFFFF) != 0)
                years.push_back(year);

        static const char16_t* const kMonthKeys[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                       u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
        for (int year : years) {
            CSearchNode* yearNode = AddAlbum(timeRoot, Widen(std::to_string(year).c_str()).c_str(), icons.year);
            yearNode->SetSlot(kSlotDate, kConditionDateRange, year * 10000, year * 10000 + 9999);
            yearNode->sortKey = uint32_t(year);
            for (int month = 1; month <= 12; ++month) {
                if (!has(year, month))
                    continue;
                CSearchNode* monthNode = AddAlbum(*yearNode, UiText(kMonthKeys[month - 1]), nullptr);
                const int32_t start = year * 10000 + month * 100;
                monthNode->SetSlot(kSlotDate, kConditionDateRange, start, start + 32);
                monthNode->sortKey = uint32_t(month);
            }
            SortNodes(yearNode->children, CompareTreeNodesByKey);
        }
        SortNodes(timeRoot.children, CompareTreeNodesByText);
    }

private:
    // One bit per (year, month) of the record's fields: sets of pairs cost a tree walk a photo.
    static constexpr size_t kYears = 0x4000, kMonths = 16;
    std::vector<uint64_t> m_seen = std::vector<uint64_t>(kYears * kMonths / 64);
    uint32_t m_lastBits = UINT32_MAX;
};

class TypeCollector {
public:
    void Add(const PhotoRecord& r)
    {
        const int code = r.TypeCode();
        if (!m_met[code]) {
            m_met[code] = true;
            m_codes.push_back(code);
        }
    }

    void Finish(CSearchNode& typeRoot) const
    {
        bool other = false;
        for (int code : m_codes) {
            if (code == kImageTypeJpeg || code == kImageTypeRaw) {
                CSearchNode* node = AddAlbum(typeRoot, UiText(code == kImageTypeJpeg ? u"JPGFile" : u"RAWFile"), nullptr);
                node->SetSlot(kSlotFileType, kConditionEqual, code, 0);
                node->SetSlot(kSlotCameraData, kConditionEqual, 0, 0);
            } else if (!other) {
                other = true;
                CSearchNode* node = AddAlbum(typeRoot, UiText(u"OtherType"), nullptr);
                node->SetSlot(kSlotFileType, kConditionRange, kImageTypeBmp, kImageTypeRaw);
            }
        }
    }

private:
    std::vector<int> m_codes;
    bool m_met[256] = {};
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Keyword tags

namespace {

// Tags are short: a loop beats a library call.
bool SameText(const char16_t* a, size_t an, const char16_t* b, size_t bn)
{
    if (an != bn)
        return false;
    for (size_t i = 0; i < an; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

static_assert(kPhotoRecordHeadSize >= 8, "a tag text's last eight bytes lie inside its record");

class TagCollector {
public:
    void Add(const PhotoRecord& r)
    {
        // The words as SplitTags gives them from the text GetPhotoRecordTexts reads: at most
        // 1023 characters up to the first 0, blank-separated, each cut to 33 characters, at
        // most 16 distinct ones (a-z folded).
        const uint8_t* p = r.head + kPhotoRecordHeadSize + r.PathBytes();
        const size_t n = std::min(size_t(r.TagBytes()) / 2, kPhotoTextMaxChars);
        // The length and a hash of the text in one pass over the record's own bytes, eight a
        // step: copying the text first, or a step a character, made this the walk's slowest
        // part.
        uint64_t h = 1469598103934665603ull;
        size_t length = 0;
        for (; length + 4 <= n; length += 4) {
            uint64_t chunk;
            std::memcpy(&chunk, p + 2 * length, 8);
            if ((chunk - 0x0001000100010001ull) & ~chunk & 0x8000800080008000ull)
                break; // a 0 character in these four
            h = (h ^ chunk) * 1099511628211ull;
        }
        const size_t whole = length;
        while (length < n && (p[2 * length] | p[2 * length + 1]))
            ++length;
        if (!length)
            return;
        if (length > whole) {
            // The last characters alone, read as the eight bytes ending with them (a record's
            // text never starts in its first eight bytes).
            const size_t rest = 2 * (length - whole);
            uint64_t chunk;
            std::memcpy(&chunk, p + 2 * length - 8, 8);
            if constexpr (std::endian::native == std::endian::little)
                chunk >>= 8 * (8 - rest);
            else
                chunk <<= 8 * (8 - rest);
            h = (h ^ chunk) * 1099511628211ull;
        }
        h ^= length;
        // Taken a few records late, its slot asked for meanwhile: a slot missed in the cache
        // cost as much as the rest of the record.
        m_texts.Prefetch(h);
        if (m_pending == kAhead) {
            Take(m_queue[m_first]);
            // Half way, its slot is in: the key it names is asked for too.
            m_texts.PrefetchKey(m_queue[(m_first + kAhead / 2) % kAhead].hash);
        } else {
            ++m_pending;
        }
        m_queue[m_first] = {p, length, h};
        m_first = (m_first + 1) % kAhead;
    }

    void Finish(CSearchNode& tagRoot, const SearchNodeIcons& icons)
    {
        for (; m_pending; --m_pending)
            Take(m_queue[(m_first + kAhead - m_pending) % kAhead]);
        for (const platform::String16& tag : m_tags)
            AppendTagAlbum(tagRoot, tag, icons);
    }

private:
    struct Pending {
        const uint8_t* text; // in the record, which stays put for the walk
        size_t length;
        uint64_t hash;
    };

    void Take(const Pending& pending)
    {
        // Photos tagged together share the whole text: its words are all met already. Texts
        // are compared as the record's bytes.
        if (!m_texts.Insert(pending.text, 2 * pending.length, pending.hash))
            return;
        char16_t text[kPhotoTextMaxChars];
        const size_t length = pending.length;
        for (size_t c = 0; c < length; ++c)
            text[c] = char16_t(photorecord::Get<uint16_t>(pending.text + 2 * c));
        char16_t folded[kMaxTagSlots][34];
        size_t foldedLength[kMaxTagSlots];
        int count = 0;
        size_t i = 0;
        while (i < length && count < kMaxTagSlots) {
            if (text[i] == u' ') {
                ++i;
                continue;
            }
            const size_t start = i;
            size_t cut = 0;
            uint64_t fnv = 1469598103934665603ull;
            for (; i < length && text[i] != u' '; ++i)
                if (cut < 33) {
                    const char16_t f = platform::AsciiToLower(text[i]);
                    folded[count][cut++] = f;
                    fnv = (fnv ^ f) * 1099511628211ull;
                }
            bool duplicate = false;
            for (int k = 0; k < count && !duplicate; ++k)
                duplicate = SameText(folded[k], foldedLength[k], folded[count], cut);
            if (duplicate)
                continue;
            foldedLength[count] = cut;
            if (m_seen.Insert(folded[count], 2 * cut, fnv))
                m_tags.emplace_back(text + start, cut);
            ++count;
        }
    }

    // The keys met so far (bytes), looked up in an open table: a walk of the list per word
    // made 2,000 tags take seconds, and a string made per word doubled the walk. A slot keeps
    // the hash beside the key's index, and the keys lie in one array, so a probe reads one
    // slot and one key.
    struct FoldedSet {
        struct Slot {
            uint32_t hash = 0;
            uint32_t key = 0; // index + 1; 0 free
        };
        std::vector<uint8_t> text;
        std::vector<std::pair<uint32_t, uint32_t>> keys; // offset and length in text
        std::vector<Slot> slots = std::vector<Slot>(4096);

        void Prefetch(uint64_t fnv) const { __builtin_prefetch(&slots[Mix(fnv) & (slots.size() - 1)]); }
        void PrefetchKey(uint64_t fnv) const
        {
            const Slot& slot = slots[Mix(fnv) & (slots.size() - 1)];
            if (slot.key)
                __builtin_prefetch(text.data() + keys[slot.key - 1].first);
        }
        // Keys are short: a loop beats a library call.
        static bool Same(const uint8_t* a, const uint8_t* b, size_t bytes)
        {
            size_t k = 0;
            for (; k + 8 <= bytes; k += 8) {
                uint64_t x, y;
                std::memcpy(&x, a + k, 8);
                std::memcpy(&y, b + k, 8);
                if (x != y)
                    return false;
            }
            for (; k < bytes; ++k)
                if (a[k] != b[k])
                    return false;
            return true;
        }
        static uint32_t Mix(uint64_t h)
        {
            // A multiply carries only upward: mix the high bits into the low ones the table uses.
            h ^= h >> 33;
            h *= 0xff51afd7ed558ccdull;
            return uint32_t(h ^ (h >> 33));
        }
        // true when the key was not there (it is then added). fnv: a hash of the key.
        bool Insert(const void* key, size_t bytes, uint64_t fnv)
        {
            const uint32_t h = Mix(fnv);
            size_t mask = slots.size() - 1, i = h & mask;
            for (; slots[i].key; i = (i + 1) & mask) {
                if (slots[i].hash != h)
                    continue;
                const auto [offset, length] = keys[slots[i].key - 1];
                if (length == bytes && Same(text.data() + offset, static_cast<const uint8_t*>(key), bytes))
                    return false;
            }
            keys.emplace_back(uint32_t(text.size()), uint32_t(bytes));
            const auto* k = static_cast<const uint8_t*>(key);
            text.insert(text.end(), k, k + bytes);
            slots[i] = {h, uint32_t(keys.size())};
            if (keys.size() * 2 > slots.size()) {
                const std::vector<Slot> old = std::move(slots);
                slots.assign(old.size() * 2, Slot{});
                mask = slots.size() - 1;
                for (const Slot& s : old)
                    if (s.key) {
                        size_t j = s.hash & mask;
                        while (slots[j].key)
                            j = (j + 1) & mask;
                        slots[j] = s;
                    }
            }
            return true;
        }
    };
    FoldedSet m_seen;  // words, folded
    FoldedSet m_texts; // whole tag texts as stored
    std::vector<platform::String16> m_tags;
    static constexpr size_t kAhead = 8;
    Pending m_queue[kAhead];
    size_t m_first = 0;   // the oldest pending text when the queue is full, else the next free
    size_t m_pending = 0;
};

} // namespace

std::vector<platform::String16> MissingTagAlbums(const CSearchNode& tagRoot, platform::StringView16 tagText)
{
    std::vector<platform::String16> missing;
    if (tagText.empty())
        return missing;
    std::unordered_set<platform::String16> seen;
    for (size_t i = 0; i < tagRoot.children.size(); ++i)
        seen.insert(platform::AsciiLower(static_cast<const CSearchNode*>(tagRoot.children[i])->Name()));
    const platform::String16 text(tagText);
    TagSlot slots[kMaxTagSlots];
    const int n = SplitTags(text.c_str(), slots);
    for (int i = 0; i < n; ++i) {
        const platform::StringView16 tag(slots[i].text);
        if (seen.insert(platform::AsciiLower(tag)).second)
            missing.emplace_back(tag);
    }
    return missing;
}

CSearchNode* AppendTagAlbum(CSearchNode& tagRoot, const platform::String16& tag, const SearchNodeIcons& icons)
{
    CSearchNode* node = AddAlbum(tagRoot, tag.c_str(), icons.tag);
    node->isTagNode = 1;
    // The keyword field holds 255 characters; a longer tag is cut visibly.
    const platform::String16 keyword =
        tag.size() < kConditionKeywordChars - 1 ? tag : tag.substr(0, kConditionKeywordChars - 3) + u"..";
    node->SetKeywords(keyword, 1);
    return node;
}

bool RefreshPhotoRecord(PhotoDatabase& db, platform::StringView16 path, const std::vector<uint8_t>* bytes)
{
    auto built = std::make_unique<PhotoRecordBuffer>();
    if (!(bytes ? BuildPhotoRecordFromBytes(path, bytes->data(), bytes->size(), *built) : BuildPhotoRecord(path, *built)))
        return false;
    platform::ScopedLock lock(db.lock);
    if (PhotoRecord* old = db.FindPhotoRecord(path))
        old->SetSeen(false);
    return db.AppendPhotoRecord(built->Record());
}

int FollowMovedPhotos(PhotoDatabase& db, const std::vector<platform::String16>& sources, platform::StringView16 folder)
{
    int followed = 0;
    for (const platform::String16& source : sources) {
        {
            platform::ScopedLock lock(db.lock);
            if (!db.FindPhotoRecord(source))
                continue;
        }
        const platform::String16 moved = platform::JoinPath(folder, platform::FileNamePart(source));
        if (moved == source || platform::IsRegularFile(source) || !platform::IsRegularFile(moved))
            continue;
        if (RefreshPhotoRecord(db, moved)) {
            db.RemovePhotoRecords({source});
            ++followed;
        }
    }
    return followed;
}

// ---------------------------------------------------------------------------------------------
// Place names

GpsPlaceName GpsPlaceName::Decode(std::span<const uint8_t> record)
{
    uint8_t full[kGpsPlaceNameBytes] = {};
    std::memcpy(full, record.data(), std::min(record.size(), kGpsPlaceNameBytes));
    GpsPlaceName out;
    ConditionEntry* entries[2] = {&out.latitude, &out.longitude};
    for (int i = 0; i < 2; ++i) {
        const uint8_t* p = full + 140 * i;
        entries[i]->kind = photorecord::Get<int32_t>(p);
        entries[i]->first = photorecord::Get<int32_t>(p + 4);
        entries[i]->second = photorecord::Get<int32_t>(p + 8);
        for (size_t c = 0; c < kConditionTextChars; ++c)
            entries[i]->text[c] = char16_t(photorecord::Get<uint16_t>(p + 12 + 2 * c));
        entries[i]->text[kConditionTextChars - 1] = 0;
    }
    for (size_t c = 0; c < kGpsPlaceNameChars; ++c)
        out.name[c] = char16_t(photorecord::Get<uint16_t>(full + 280 + 2 * c));
    out.name[kGpsPlaceNameChars - 1] = 0; // a foreign file need not end its name
    return out;
}

void GpsPlaceName::Encode(uint8_t (&out)[kGpsPlaceNameBytes]) const
{
    std::memset(out, 0, sizeof(out));
    const ConditionEntry* entries[2] = {&latitude, &longitude};
    for (int i = 0; i < 2; ++i) {
        uint8_t* p = out + 140 * i;
        photorecord::Put<int32_t>(p, entries[i]->kind);
        photorecord::Put<int32_t>(p + 4, entries[i]->first);
        photorecord::Put<int32_t>(p + 8, entries[i]->second);
        for (size_t c = 0; c < kConditionTextChars; ++c)
            photorecord::Put<uint16_t>(p + 12 + 2 * c, entries[i]->text[c]);
    }
    for (size_t c = 0; c < kGpsPlaceNameChars; ++c)
        photorecord::Put<uint16_t>(out + 280 + 2 * c, name[c]);
}

bool GpsPlaceNameStore::Load()
{
    if (!m_file.Load())
        return false;
    names.clear();
    for (size_t i = 0; i < m_file.Count(); ++i)
        names.push_back(GpsPlaceName::Decode(m_file.Record(i)));
    return true;
}

bool GpsPlaceNameStore::Save()
{
    if (names.size() > MaxNames())
        return false;
    m_file.Clear();
    for (const GpsPlaceName& n : names) {
        uint8_t bytes[kGpsPlaceNameBytes];
        n.Encode(bytes);
        if (!m_file.Append(bytes))
            return false;
    }
    return m_file.Save();
}

int GpsPlaceNameStore::Find(const CSearchNode* node) const
{
    if (!node)
        return -1;
    const CSearchNode::SlotValue lat = node->Slot(kSlotLatitude);
    const CSearchNode::SlotValue lon = node->Slot(kSlotLongitude);
    auto close = [](const ConditionEntry& stored, const CSearchNode::SlotValue& e) {
        return stored.second == e.second && std::llabs(int64_t(stored.first) - int64_t(e.first)) < int64_t(e.second);
    };
    for (size_t i = 0; i < names.size(); ++i)
        if (close(names[i].latitude, lat) && close(names[i].longitude, lon))
            return int(i);
    return -1;
}

bool GpsPlaceNameStore::Rename(CSearchNode& node, platform::StringView16 name)
{
    const platform::StringView16 cut = name.substr(0, kGpsPlaceNameChars - 1);
    const int found = Find(&node);
    GpsPlaceName* record = nullptr;
    if (found >= 0) {
        record = &names[size_t(found)];
    } else {
        if (names.size() >= MaxNames())
            return false;
        names.emplace_back();
        record = &names.back();
        const CSearchNode::SlotValue lat = node.Slot(kSlotLatitude), lon = node.Slot(kSlotLongitude);
        record->latitude = Entry(lat.kind, lat.first, lat.second);
        record->longitude = Entry(lon.kind, lon.first, lon.second);
    }
    std::fill(std::begin(record->name), std::end(record->name), u'\0');
    std::copy(cut.begin(), cut.end(), record->name);
    node.SetText(platform::String16(cut).c_str());
    return true;
}

// ---------------------------------------------------------------------------------------------
// Places

namespace {

// v (0 or more, finite) with 1 or 2 decimals as printf's "%.1f" / "%.2f" gives it: the double's
// exact value rounded to nearest, an exact tie to even. snprintf cost most of a place node.
char16_t* PutFixed(char16_t* out, double v, int decimals)
{
    const uint64_t unit = decimals == 1 ? 10 : 100;
    if (!(v * double(unit) < 1e17)) { // beyond any position: leave it to printf
        char text[400];
        const int n = std::snprintf(text, sizeof(text), "%.*f", decimals, v);
        for (int i = 0; i < n && i < int(sizeof(text)) - 1; ++i)
            *out++ = char16_t(uint8_t(text[i]));
        return out;
    }
    // v is exactly m * 2^e; v * unit = m * unit * 2^e, with m * unit below 2^60.
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    const int exponent = int(bits >> 52 & 0x7FF);
    const uint64_t m = exponent ? (bits & ((uint64_t(1) << 52) - 1)) | uint64_t(1) << 52 : bits & ((uint64_t(1) << 52) - 1);
    const int e = (exponent ? exponent : 1) - 1075;
    const uint64_t x = m * unit;
    uint64_t n = 0;
    if (e >= 0) {
        n = x << e;
    } else if (-e < 64) {
        const int shift = -e;
        n = x >> shift;
        const uint64_t rest = x & ((uint64_t(1) << shift) - 1), half = uint64_t(1) << (shift - 1);
        if (rest > half || (rest == half && (n & 1)))
            ++n;
    } // else below 2^-4 of a unit: rounds to 0
    char16_t digits[24];
    int count = 0;
    for (uint64_t i = n / unit; count == 0 || i; i /= 10)
        digits[count++] = char16_t(u'0' + i % 10);
    while (count)
        *out++ = digits[--count];
    *out++ = u'.';
    if (decimals == 2)
        *out++ = char16_t(u'0' + n % 100 / 10);
    *out++ = char16_t(u'0' + n % 10);
    return out;
}

// The caption into out (room for 900), ended; its length.
size_t PutCaption(char16_t* out, double latitude, double longitude, bool fine)
{
    if (!std::isfinite(latitude) || !std::isfinite(longitude)) {
        char text[64];
        const int n = std::snprintf(text, sizeof(text), fine ? "%.2f%c,%.2f%c" : "%.1f%c,%.1f%c", std::fabs(latitude),
                                    latitude > 0 ? 'N' : 'S', std::fabs(longitude), longitude > 0 ? 'W' : 'E');
        size_t i = 0;
        for (; i < size_t(n) && i + 1 < sizeof(text); ++i)
            out[i] = char16_t(uint8_t(text[i]));
        out[i] = 0;
        return i;
    }
    char16_t* p = PutFixed(out, std::fabs(latitude), fine ? 2 : 1);
    *p++ = latitude > 0 ? u'N' : u'S';
    *p++ = u',';
    p = PutFixed(p, std::fabs(longitude), fine ? 2 : 1);
    *p++ = longitude > 0 ? u'W' : u'E';
    *p = 0;
    return size_t(p - out);
}

// Where a place's text comes from: the user's name (set in name), else a gazetteer city (its
// index), else -1 and the caption alone.
int PlaceTextSource(const CSearchNode& node, const GpsPlaceNameStore& store, const Gazetteer* gazetteer,
                    const char16_t** name)
{
    *name = nullptr;
    const int named = store.Find(&node);
    if (named >= 0 && store.names[size_t(named)].name[0]) {
        *name = store.names[size_t(named)].name;
        return -1;
    }
    if (!gazetteer)
        return -1;
    const CSearchNode::SlotValue lat = node.Slot(kSlotLatitude);
    const CSearchNode::SlotValue lon = node.Slot(kSlotLongitude);
    // The records keep the east negative; the gazetteer the usual way round.
    return gazetteer->Place(lat.first, -lon.first, lat.second);
}

platform::String16 CityText(const Gazetteer& gazetteer, int city, platform::StringView16 caption)
{
    return gazetteer.Name(size_t(city)) + u", " + gazetteer.Country(size_t(city)) + u" (" +
           platform::String16(caption) + u")";
}

} // namespace

platform::String16 GpsPlaceCaption(double latitude, double longitude, bool fine)
{
    char16_t text[900];
    const size_t n = PutCaption(text, latitude, longitude, fine);
    return platform::String16(text, n);
}

platform::String16 GpsPlaceText(const CSearchNode& node, platform::StringView16 caption,
                                const GpsPlaceNameStore& store, const Gazetteer* gazetteer)
{
    const char16_t* name;
    const int city = PlaceTextSource(node, store, gazetteer, &name);
    if (name)
        return platform::String16(name);
    if (city >= 0)
        return CityText(*gazetteer, city, caption);
    return platform::String16(caption);
}

namespace {

// floor() of a position's cell number (|v| well inside 2^62), without a library call.
int64_t Floor(double v)
{
    const int64_t t = int64_t(v);
    return double(t) > v ? t - 1 : t;
}

struct Point { double latitude, longitude; };
// The points of one clustering: a point is taken unless an earlier taken point lies closer than
// the limit on both axes. Each taken point keeps a number its caller gives (`tag`).
struct Cluster {
    explicit Cluster(double l) : limit(l), inverse(1 / l) {}
    double limit;
    double inverse; // cell numbers by a multiply: a division a coordinate cost more than the rest
    std::vector<Point> points;
    std::vector<int32_t> tags;
    // An open table of the cells met: a cell's key and its latest point, which links to the
    // earlier ones of the cell (-1 ends); flat, as a map of vectors cost a miss per step. The
    // latest point's position and tag sit in its slot, so the usual test reads one slot and no
    // more.
    struct Cell {
        int64_t key = 0;
        int32_t head = -1;
        int32_t lastTag = 0;
        Point last{};
    };
    std::vector<int32_t> next;
    std::vector<Cell> cells = std::vector<Cell>(4096);
    size_t used = 0;
    // One bit per hash of the cells met, small enough to stay in the cache: most cells a new
    // place looks at around it are empty, and each look in the table missed the cache.
    static constexpr size_t kMetBits = size_t(1) << 18;
    std::vector<uint64_t> met = std::vector<uint64_t>(kMetBits / 64);
    static int64_t Key(int64_t a, int64_t b) { return a * 4000003 + b; }
    static uint64_t Mix(int64_t key)
    {
        uint64_t h = uint64_t(key);
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        return h ^ (h >> 33);
    }
    bool MaybeMet(uint64_t h) const { return met[(h >> 40) % (kMetBits / 64)] >> (h >> 34 & 63) & 1; }
    void SetMet(uint64_t h) { met[(h >> 40) % (kMetBits / 64)] |= uint64_t(1) << (h >> 34 & 63); }
    size_t Slot(int64_t key, uint64_t h) const
    {
        const size_t mask = cells.size() - 1;
        size_t i = size_t(h) & mask;
        while (cells[i].head >= 0 && cells[i].key != key)
            i = (i + 1) & mask;
        return i;
    }
    size_t Slot(int64_t key) const { return Slot(key, Mix(key)); }
    bool Near(const Point& p, double lat, double lon) const
    {
        return std::fabs(p.latitude - lat) < limit && std::fabs(p.longitude - lon) < limit;
    }
    // The tag of a near point of the cell, else -1.
    int32_t NearIn(int64_t key, double lat, double lon) const
    {
        const uint64_t h = Mix(key);
        if (!MaybeMet(h))
            return -1;
        const Cell& cell = cells[Slot(key, h)];
        if (cell.head < 0)
            return -1;
        if (Near(cell.last, lat, lon))
            return cell.lastTag;
        for (int32_t p = next[size_t(cell.head)]; p >= 0; p = next[size_t(p)])
            if (Near(points[size_t(p)], lat, lon))
                return tags[size_t(p)];
        return -1;
    }
    int64_t OwnKey(double lat, double lon) const { return Key(Floor(lat * inverse), Floor(lon * inverse)); }
    // Asks for the slot a point will read first, some points ahead of its turn; false when its
    // cell has surely not been met yet.
    bool Prefetch(double lat, double lon) const
    {
        const uint64_t h = Mix(OwnKey(lat, lon));
        __builtin_prefetch(&cells[size_t(h) & (cells.size() - 1)]);
        return MaybeMet(h);
    }
    // The tag of some earlier point near this one (tags are never negative), else -1.
    int32_t FindNear(double lat, double lon) const
    {
        const int64_t a = Floor(lat * inverse), b = Floor(lon * inverse);
        // Only whether some point is near matters, not which: the point's own cell (where
        // most photos of a place fall) first, then the eight around it.
        if (const int32_t t = NearIn(Key(a, b), lat, lon); t >= 0)
            return t;
        for (int64_t da = -1; da <= 1; ++da)
            for (int64_t db = -1; db <= 1; ++db)
                if (da || db)
                    if (const int32_t t = NearIn(Key(a + da, b + db), lat, lon); t >= 0)
                        return t;
        return -1;
    }
    // Takes the point (FindNear gave -1); returns its index.
    int32_t Add(double lat, double lon, int32_t tag)
    {
        const int64_t own = OwnKey(lat, lon);
        const uint64_t h = Mix(own);
        Cell& cell = cells[Slot(own, h)];
        if (cell.head < 0) {
            cell.key = own;
            SetMet(h);
            ++used;
        }
        const int32_t index = int32_t(points.size());
        next.push_back(cell.head);
        cell.head = index;
        cell.last = {lat, lon};
        cell.lastTag = tag;
        points.push_back({lat, lon});
        tags.push_back(tag);
        if (used * 2 > cells.size()) {
            const std::vector<Cell> old = std::move(cells);
            cells.assign(old.size() * 2, Cell{});
            for (const Cell& c : old)
                if (c.head >= 0)
                    cells[Slot(c.key)] = c;
        }
        return index;
    }
};

class PlaceCollector {
public:
    void Add(const PhotoRecord& r)
    {
        const double lat = r.Latitude(), lon = r.Longitude();
        if (lat == 0 || !std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 1000 || std::fabs(lon) > 1000)
            return;
        // The points go in in their order, a few records late: the fine table's slot a point reads
        // is asked for meanwhile, as a slot missed in the cache cost most of a point; the coarse
        // one too when the point may start a fine place.
        if (!fineCluster.Prefetch(lat, lon))
            coarseCluster.Prefetch(lat, lon);
        if (m_pending == kAhead)
            Take(m_queue[m_first]);
        else
            ++m_pending;
        m_queue[m_first] = {lat, lon};
        m_first = (m_first + 1) % kAhead;
    }

    void Finish(CSearchNode& placeRoot, const GpsPlaceNameStore& store, const Gazetteer* gazetteer,
                const SearchNodeIcons& icons)
    {
        for (; m_pending; --m_pending)
            Take(m_queue[(m_first + kAhead - m_pending) % kAhead]);
        const std::vector<Point>& coarse = coarseCluster.points;
        const std::vector<Point>& fine = fineCluster.points;

        auto makePlace = [&](CSearchNode& parent, const Point& p, int32_t tolerance) {
            auto node = std::make_unique<CSearchNode>();
            node->isAlbum = 1;
            node->icon = icons.place;
            node->SetSlot(kSlotLatitude, kConditionNear, E4(p.latitude), tolerance);
            node->SetSlot(kSlotLongitude, kConditionNear, E4(p.longitude), tolerance);
            // Written in place: strings made for each of thousands of places cost more than the rest.
            char16_t caption[900];
            const size_t length = PutCaption(caption, p.latitude, p.longitude, tolerance == kFinePlaceTolerance);
            const char16_t* name;
            const int city = PlaceTextSource(*node, store, gazetteer, &name);
            if (name)
                node->SetText(name);
            else if (city >= 0)
                node->SetText(CityText(*gazetteer, city, platform::StringView16(caption, length)).c_str());
            else
                node->SetText(caption);
            return parent.AddChild(std::move(node));
        };
        // The fine points again in cells wider than a coarse place's reach (0.1 degree and the
        // truncation to 1/10000), so the points a coarse centre may take lie in nine cells.
        constexpr double kReach = 0.125;
        // (cell, point) pairs sorted: a cell's points are one run, in their order.
        std::vector<std::pair<int64_t, size_t>> reachCells(fine.size());
        for (size_t i = 0; i < fine.size(); ++i)
            reachCells[i] = {Cluster::Key(Floor(fine[i].latitude * (1 / kReach)), Floor(fine[i].longitude * (1 / kReach))), i};
        std::sort(reachCells.begin(), reachCells.end());
        std::vector<size_t> candidates;
        for (const Point& c : coarse) {
            CSearchNode* coarseNode = makePlace(placeRoot, c, kCoarsePlaceTolerance);
            // The fine points near the centre, in their order.
            candidates.clear();
            const int64_t a = Floor(c.latitude * (1 / kReach));
            const int64_t b = Floor(c.longitude * (1 / kReach));
            // A row's three cells have consecutive keys: one search a row.
            for (int64_t da = -1; da <= 1; ++da) {
                const int64_t first = Cluster::Key(a + da, b - 1), last = Cluster::Key(a + da, b + 1);
                auto it = std::lower_bound(reachCells.begin(), reachCells.end(), std::pair<int64_t, size_t>(first, 0));
                for (; it != reachCells.end() && it->first <= last; ++it)
                    candidates.push_back(it->second);
            }
            std::sort(candidates.begin(), candidates.end());
            for (size_t i : candidates) {
                const Point& f = fine[i];
                if (Within(E4(f.latitude), coarseNode->Slot(kSlotLatitude)) &&
                    Within(E4(f.longitude), coarseNode->Slot(kSlotLongitude)))
                    makePlace(*coarseNode, f, kFinePlaceTolerance);
            }
        }
    }

private:
    // The fine clustering first: a fine point tagged with a coarse point near it when it was
    // taken, so a photo near that fine point, and near its coarse point too, needs no coarse
    // lookup (one table read a photo instead of two).
    void Take(const Point& p)
    {
        const int32_t cover = fineCluster.FindNear(p.latitude, p.longitude);
        if (cover >= 0) {
            if (coarseCluster.Near(coarseCluster.points[size_t(cover)], p.latitude, p.longitude))
                return;
            if (coarseCluster.FindNear(p.latitude, p.longitude) < 0)
                coarseCluster.Add(p.latitude, p.longitude, int32_t(coarseCluster.points.size()));
            return;
        }
        int32_t coarse = coarseCluster.FindNear(p.latitude, p.longitude);
        if (coarse < 0)
            coarse = coarseCluster.Add(p.latitude, p.longitude, int32_t(coarseCluster.points.size()));
        fineCluster.Add(p.latitude, p.longitude, coarse);
    }

    static constexpr size_t kAhead = 8;
    Point m_queue[kAhead];
    size_t m_first = 0;   // the oldest pending point when the queue is full, else the next free
    size_t m_pending = 0;
    Cluster coarseCluster{0.1};
    Cluster fineCluster{0.02};
};

} // namespace

void BuildSearchTrees(PhotoDatabase& db, const SearchTreeRoots& roots, const GpsPlaceNameStore& store,
                      const Gazetteer* gazetteer, const SearchNodeIcons& icons)
{
    CSearchNode* all[] = {roots.time, roots.place, roots.tag, roots.type};
    for (CSearchNode* root : all)
        if (root)
            root->RemoveChildren();
    TimeCollector time;
    PlaceCollector places;
    TagCollector tags;
    TypeCollector types;
    db.ForEachRecord([&](PhotoRecord& r) {
        if (roots.time)
            time.Add(r);
        if (roots.place)
            places.Add(r);
        if (roots.tag)
            tags.Add(r);
        if (roots.type)
            types.Add(r);
        return true;
    });
    if (roots.time)
        time.Finish(*roots.time, icons);
    if (roots.place)
        places.Finish(*roots.place, store, gazetteer, icons);
    if (roots.tag)
        tags.Finish(*roots.tag, icons);
    if (roots.type)
        types.Finish(*roots.type);
}

// One tree alone (tests and benches).
namespace {
const GpsPlaceNameStore& NoPlaceNames()
{
    static const GpsPlaceNameStore none;
    return none;
}
} // namespace

void BuildTimeNodes(PhotoDatabase& db, CSearchNode& timeRoot, const SearchNodeIcons& icons)
{
    BuildSearchTrees(db, {.time = &timeRoot}, NoPlaceNames(), nullptr, icons);
}

void BuildGpsNodes(PhotoDatabase& db, CSearchNode& placeRoot, const GpsPlaceNameStore& store,
                   const Gazetteer* gazetteer, const SearchNodeIcons& icons)
{
    BuildSearchTrees(db, {.place = &placeRoot}, store, gazetteer, icons);
}

void BuildTagNodes(PhotoDatabase& db, CSearchNode& tagRoot, const SearchNodeIcons& icons)
{
    BuildSearchTrees(db, {.tag = &tagRoot}, NoPlaceNames(), nullptr, icons);
}

void BuildTypeNodes(PhotoDatabase& db, CSearchNode& typeRoot)
{
    BuildSearchTrees(db, {.type = &typeRoot}, NoPlaceNames(), nullptr, {});
}

// ---------------------------------------------------------------------------------------------
// Filling

SearchFillResult CollectSearchMatches(PhotoDatabase& db, CSearchNode& node, uint32_t cap,
                                      const std::function<void(int32_t, platform::StringView16)>& add,
                                      const std::function<void(int)>& progress)
{
    SearchFillResult result;
    node.matchCount = 0;
    if (!node.isAlbum)
        return result;
    CatalogCondition merged;
    MergeCatalogCondition(node, merged);
    platform::ScopedLock hold(db.lock);
    const uint64_t used = db.Used();
    int shown = -1;
    std::vector<char16_t> path(1024), tags(1024);
    db.ForEachRecord([&](PhotoRecord& r) {
        // The head's fields rule out most photos of a date or place album before any text is read.
        if (MatchCatalogHead(r, merged)) {
            RecordPath(r, path.data());
            RecordTags(r, tags.data());
            const platform::StringView16 pathView(path.data());
            platform::String16 name = CatalogFileName(pathView);
            if (name.size() > 255)
                name.resize(255);
            const int type = ImageTypeFromExtension(path.data());
            if (MatchCatalogCondition(r, name, type, merged) && MatchCatalogTags(tags.data(), node)) {
                ++result.matching;
                if (result.listed < cap) {
                    ++result.listed;
                    if (add)
                        add(type, pathView);
                }
            }
        }
        if (progress && used) {
            const uint64_t next = uint64_t(reinterpret_cast<const uint8_t*>(&r) - db.Buffer()) + r.Size();
            const int percent = int(next * 100 / used);
            if (percent != shown)
                progress(shown = percent);
        }
        return true;
    });
    node.matchCount = result.listed;
    return result;
}
