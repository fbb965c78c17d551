// Building the date, place and type albums and filling the list from a node.
#include "album/SearchTree.h"

#include "album/PhotoRecordBuilder.h"

#include "imaging/ImageCodec/ImageType.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_map>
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

bool Within(int32_t value, const ConditionEntry& e)
{
    return std::llabs(int64_t(value) - int64_t(e.first)) <= int64_t(e.second);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Dates and types

void BuildTimeNodes(PhotoDatabase& db, CSearchNode& timeRoot, const SearchNodeIcons& icons)
{
    timeRoot.RemoveChildren();
    // One bit per (year, month) of the record's fields: sets of pairs cost a tree walk a photo.
    constexpr size_t kYears = 0x4000, kMonths = 16;
    std::vector<uint64_t> seen(kYears * kMonths / 64);
    uint32_t lastBits = UINT32_MAX;
    db.ForEachRecord([&](PhotoRecord& r) {
        const uint32_t bits = r.DateBits() & ~uint32_t(0x3E1); // year and month only
        if (bits == lastBits)
            return true;
        lastBits = bits;
        if (const int year = r.Year()) {
            const size_t i = size_t(year) * kMonths + size_t(r.Month());
            seen[i / 64] |= uint64_t(1) << (i % 64);
        }
        return true;
    });
    auto has = [&](int year, int month) {
        const size_t i = size_t(year) * kMonths + size_t(month);
        return (seen[i / 64] >> (i % 64) & 1) != 0;
    };
    std::vector<int> years;
    for (int year = 1; year < int(kYears); ++year)
        for (int month = 0; month < int(kMonths); ++month)
            if (has(year, month)) {
                years.push_back(year);
                break;
            }

    static const char16_t* const kMonthKeys[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                   u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
    std::vector<std::pair<platform::String16, int>> ordered;
    for (int year : years)
        ordered.emplace_back(Widen(std::to_string(year).c_str()), year);
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return platform::CompareNoCase(a.first, b.first) < 0;
    });
    for (const auto& [text, year] : ordered) {
        CSearchNode* yearNode = AddAlbum(timeRoot, text.c_str(), icons.year);
        yearNode->condition.slots[kSlotDate] = Entry(kConditionDateRange, year * 10000, year * 10000 + 9999);
        yearNode->sortKey = uint32_t(year);
        for (int month = 1; month <= 12; ++month) {
            if (!has(year, month))
                continue;
            CSearchNode* monthNode = AddAlbum(*yearNode, UiText(kMonthKeys[month - 1]), nullptr);
            const int32_t start = year * 10000 + month * 100;
            monthNode->condition.slots[kSlotDate] = Entry(kConditionDateRange, start, start + 32);
            monthNode->sortKey = uint32_t(month);
        }
    }
}

void BuildTypeNodes(PhotoDatabase& db, CSearchNode& typeRoot)
{
    typeRoot.RemoveChildren();
    std::vector<int> codes;
    bool met[256] = {};
    db.ForEachRecord([&](PhotoRecord& r) {
        const int code = r.TypeCode();
        if (!met[code]) {
            met[code] = true;
            codes.push_back(code);
        }
        return true;
    });
    bool other = false;
    for (int code : codes) {
        if (code == kImageTypeJpeg || code == kImageTypeRaw) {
            CSearchNode* node = AddAlbum(typeRoot, UiText(code == kImageTypeJpeg ? u"JPGFile" : u"RAWFile"), nullptr);
            node->condition.slots[kSlotFileType] = Entry(kConditionEqual, code, 0);
            node->condition.slots[kSlotCameraData] = Entry(kConditionEqual, 0, 0);
        } else if (!other) {
            other = true;
            CSearchNode* node = AddAlbum(typeRoot, UiText(u"OtherType"), nullptr);
            node->condition.slots[kSlotFileType] = Entry(kConditionRange, kImageTypeBmp, kImageTypeRaw);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Keyword tags

void BuildTagNodes(PhotoDatabase& db, CSearchNode& tagRoot, const SearchNodeIcons& icons)
{
    tagRoot.RemoveChildren();
    std::vector<platform::String16> tags;
    // The folded forms met so far: a walk of the list per word made 2,000 tags take seconds.
    // The folded forms met so far, looked up by view in an open table: a walk of the list per
    // word made 2,000 tags take seconds, and a string made per word doubled the walk.
    struct FoldedSet {
        std::vector<platform::String16> keys;
        std::vector<uint64_t> hashes;
        std::vector<uint32_t> slots = std::vector<uint32_t>(4096, 0); // key index + 1; 0 free
        static uint64_t Hash(std::u16string_view v)
        {
            uint64_t h = 1469598103934665603ull;
            for (char16_t c : v)
                h = (h ^ c) * 1099511628211ull;
            // A multiply carries only upward: mix the high bits into the low ones the table uses.
            h ^= h >> 33;
            h *= 0xff51afd7ed558ccdull;
            return h ^ (h >> 33);
        }
        // true when key was not there (it is then added).
        bool Insert(std::u16string_view key)
        {
            const uint64_t h = Hash(key);
            size_t mask = slots.size() - 1, i = size_t(h) & mask;
            for (; slots[i]; i = (i + 1) & mask)
                if (hashes[slots[i] - 1] == h && keys[slots[i] - 1] == key)
                    return false;
            keys.emplace_back(key);
            hashes.push_back(h);
            slots[i] = uint32_t(keys.size());
            if (keys.size() * 2 > slots.size()) {
                slots.assign(slots.size() * 2, 0);
                mask = slots.size() - 1;
                for (size_t k = 0; k < keys.size(); ++k) {
                    size_t j = size_t(hashes[k]) & mask;
                    while (slots[j])
                        j = (j + 1) & mask;
                    slots[j] = uint32_t(k + 1);
                }
            }
            return true;
        }
    } seen;
    db.ForEachRecord([&](PhotoRecord& r) {
        // The words as SplitTags gives them from the text GetPhotoRecordTexts reads: at most
        // 1023 characters up to the first 0, blank-separated, each cut to 33 characters, at
        // most 16 distinct ones (a-z folded), read in place.
        const uint8_t* p = r.head + kPhotoRecordHeadSize + r.PathBytes();
        const size_t n = std::min(size_t(r.TagBytes()) / 2, kPhotoTextMaxChars);
        char16_t folded[kMaxTagSlots][34];
        size_t foldedLength[kMaxTagSlots];
        int count = 0;
        size_t i = 0;
        auto at = [p](size_t k) { return char16_t(photorecord::Get<uint16_t>(p + 2 * k)); };
        while (i < n && count < kMaxTagSlots) {
            char16_t c = at(i);
            if (!c)
                break;
            if (c == u' ') {
                ++i;
                continue;
            }
            size_t length = 0;
            char16_t word[34];
            for (; i < n && (c = at(i)) != 0 && c != u' '; ++i)
                if (length < 33) {
                    word[length] = c;
                    folded[count][length] = platform::AsciiToLower(c);
                    ++length;
                }
            const std::u16string_view key(folded[count], length);
            bool duplicate = false;
            for (int k = 0; k < count && !duplicate; ++k)
                duplicate = std::u16string_view(folded[k], foldedLength[k]) == key;
            if (duplicate)
                continue;
            foldedLength[count++] = length;
            if (seen.Insert(key))
                tags.emplace_back(word, length);
            if (c == 0)
                break;
        }
        return true;
    });
    for (const platform::String16& tag : tags)
        AppendTagAlbum(tagRoot, tag, icons);
}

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
    std::copy(keyword.begin(), keyword.end(), node->condition.keywords);
    node->condition.allKeywords = 1;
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
    m_file.Clear();
    for (const GpsPlaceName& n : names) {
        uint8_t bytes[kGpsPlaceNameBytes];
        n.Encode(bytes);
        m_file.Append(bytes);
    }
    return m_file.Save();
}

int GpsPlaceNameStore::Find(const CSearchNode* node) const
{
    if (!node)
        return -1;
    const ConditionEntry& lat = node->condition.slots[kSlotLatitude];
    const ConditionEntry& lon = node->condition.slots[kSlotLongitude];
    auto close = [](const ConditionEntry& stored, const ConditionEntry& e) {
        return stored.second == e.second && std::llabs(int64_t(stored.first) - int64_t(e.first)) < int64_t(e.second);
    };
    for (size_t i = 0; i < names.size(); ++i)
        if (close(names[i].latitude, lat) && close(names[i].longitude, lon))
            return int(i);
    return -1;
}

void GpsPlaceNameStore::Rename(CSearchNode& node, platform::StringView16 name)
{
    const platform::StringView16 cut = name.substr(0, kGpsPlaceNameChars - 1);
    const int found = Find(&node);
    GpsPlaceName* record = nullptr;
    if (found >= 0) {
        record = &names[size_t(found)];
    } else {
        names.emplace_back();
        record = &names.back();
        record->latitude = node.condition.slots[kSlotLatitude];
        record->longitude = node.condition.slots[kSlotLongitude];
    }
    std::fill(std::begin(record->name), std::end(record->name), u'\0');
    std::copy(cut.begin(), cut.end(), record->name);
    node.SetText(platform::String16(cut).c_str());
}

// ---------------------------------------------------------------------------------------------
// Places

platform::String16 GpsPlaceCaption(double latitude, double longitude, bool fine)
{
    char text[64];
    std::snprintf(text, sizeof(text), fine ? "%.2f%c,%.2f%c" : "%.1f%c,%.1f%c", std::fabs(latitude),
                  latitude > 0 ? 'N' : 'S', std::fabs(longitude), longitude > 0 ? 'W' : 'E');
    return Widen(text);
}

platform::String16 GpsPlaceText(const CSearchNode& node, platform::StringView16 caption,
                                const GpsPlaceNameStore& store, const Gazetteer* gazetteer)
{
    const int named = store.Find(&node);
    if (named >= 0 && store.names[size_t(named)].name[0])
        return platform::String16(store.names[size_t(named)].name);
    if (gazetteer) {
        const ConditionEntry& lat = node.condition.slots[kSlotLatitude];
        const ConditionEntry& lon = node.condition.slots[kSlotLongitude];
        // The records keep the east negative; the gazetteer the usual way round.
        const int city = gazetteer->Nearest(lat.first, -lon.first, lat.second);
        if (city >= 0)
            return gazetteer->Name(size_t(city)) + u", " + gazetteer->Country(size_t(city)) + u" (" +
                   platform::String16(caption) + u")";
    }
    return platform::String16(caption);
}

void BuildGpsNodes(PhotoDatabase& db, CSearchNode& placeRoot, const GpsPlaceNameStore& store,
                   const Gazetteer* gazetteer, const SearchNodeIcons& icons)
{
    placeRoot.RemoveChildren();
    // Points in cells as wide as the distance asked about, so a test looks at nine cells
    // rather than every point met so far.
    struct Point { double latitude, longitude; };
    struct Cluster {
        double limit;
        std::vector<Point> points;
        // An open table of the cells met: a cell's key and its latest point, which links to the
        // earlier ones of the cell (-1 ends); flat, as a map of vectors cost a miss per step.
        std::vector<int32_t> next;
        std::vector<int64_t> keys = std::vector<int64_t>(1024);
        std::vector<int32_t> heads = std::vector<int32_t>(1024, -1);
        size_t used = 0;
        static int64_t Key(int64_t a, int64_t b) { return a * 4000003 + b; }
        size_t Slot(int64_t key) const
        {
            uint64_t h = uint64_t(key);
            h ^= h >> 33;
            h *= 0xff51afd7ed558ccdull;
            h ^= h >> 33;
            const size_t mask = heads.size() - 1;
            size_t i = size_t(h) & mask;
            while (heads[i] >= 0 && keys[i] != key)
                i = (i + 1) & mask;
            return i;
        }
        bool NearIn(int64_t key, double lat, double lon) const
        {
            for (int32_t p = heads[Slot(key)]; p >= 0; p = next[size_t(p)])
                if (std::fabs(points[size_t(p)].latitude - lat) < limit && std::fabs(points[size_t(p)].longitude - lon) < limit)
                    return true;
            return false;
        }
        void AddUnlessNear(double lat, double lon)
        {
            const int64_t a = int64_t(std::floor(lat / limit)), b = int64_t(std::floor(lon / limit));
            // Only whether some point is near matters, not which: the point's own cell (where
            // most photos of a place fall) first, then the eight around it.
            const int64_t own = Key(a, b);
            if (NearIn(own, lat, lon))
                return;
            for (int64_t da = -1; da <= 1; ++da)
                for (int64_t db = -1; db <= 1; ++db)
                    if ((da || db) && NearIn(Key(a + da, b + db), lat, lon))
                        return;
            const size_t s = Slot(own);
            if (heads[s] < 0) {
                keys[s] = own;
                ++used;
            }
            next.push_back(heads[s]);
            heads[s] = int32_t(points.size());
            points.push_back({lat, lon});
            if (used * 2 > heads.size()) {
                const std::vector<int64_t> oldKeys = std::move(keys);
                const std::vector<int32_t> oldHeads = std::move(heads);
                keys.assign(oldKeys.size() * 2, 0);
                heads.assign(oldHeads.size() * 2, -1);
                for (size_t i = 0; i < oldHeads.size(); ++i)
                    if (oldHeads[i] >= 0) {
                        const size_t t = Slot(oldKeys[i]);
                        keys[t] = oldKeys[i];
                        heads[t] = oldHeads[i];
                    }
            }
        }
    };
    Cluster coarseCluster{0.1}, fineCluster{0.02};
    db.ForEachRecord([&](PhotoRecord& r) {
        const double lat = r.Latitude(), lon = r.Longitude();
        if (lat == 0 || !std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 1000 || std::fabs(lon) > 1000)
            return true;
        coarseCluster.AddUnlessNear(lat, lon);
        fineCluster.AddUnlessNear(lat, lon);
        return true;
    });
    const std::vector<Point>& coarse = coarseCluster.points;
    const std::vector<Point>& fine = fineCluster.points;

    auto makePlace = [&](CSearchNode& parent, const Point& p, int32_t tolerance) {
        auto node = std::make_unique<CSearchNode>();
        node->isAlbum = 1;
        node->icon = icons.place;
        node->condition.slots[kSlotLatitude] = Entry(kConditionNear, E4(p.latitude), tolerance);
        node->condition.slots[kSlotLongitude] = Entry(kConditionNear, E4(p.longitude), tolerance);
        const platform::String16 caption = GpsPlaceCaption(p.latitude, p.longitude, tolerance == kFinePlaceTolerance);
        node->SetText(GpsPlaceText(*node, caption, store, gazetteer).c_str());
        return parent.AddChild(std::move(node));
    };
    // The fine points again in cells wider than a coarse place's reach (0.1 degree and the
    // truncation to 1/10000), so the points a coarse centre may take lie in nine cells.
    constexpr double kReach = 0.125;
    std::unordered_map<int64_t, std::vector<size_t>> reachCells;
    auto reachKey = [&](double lat, double lon) {
        return Cluster::Key(int64_t(std::floor(lat / kReach)), int64_t(std::floor(lon / kReach)));
    };
    for (size_t i = 0; i < fine.size(); ++i)
        reachCells[reachKey(fine[i].latitude, fine[i].longitude)].push_back(i);
    std::vector<size_t> candidates;
    for (const Point& c : coarse) {
        CSearchNode* coarseNode = makePlace(placeRoot, c, kCoarsePlaceTolerance);
        // The fine points near the centre, in their order.
        candidates.clear();
        const int64_t a = int64_t(std::floor(c.latitude / kReach));
        const int64_t b = int64_t(std::floor(c.longitude / kReach));
        for (int64_t da = -1; da <= 1; ++da)
            for (int64_t db = -1; db <= 1; ++db)
                if (auto it = reachCells.find(Cluster::Key(a + da, b + db)); it != reachCells.end())
                    candidates.insert(candidates.end(), it->second.begin(), it->second.end());
        std::sort(candidates.begin(), candidates.end());
        for (size_t i : candidates) {
            const Point& f = fine[i];
            if (Within(E4(f.latitude), coarseNode->condition.slots[kSlotLatitude]) &&
                Within(E4(f.longitude), coarseNode->condition.slots[kSlotLongitude]))
                makePlace(*coarseNode, f, kFinePlaceTolerance);
        }
    }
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
