// Condition merge, the slot tests and the photo match.
#include "album/CatalogCondition.h"

#include "album/PhotoDatabase.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Counts char16_t units up to the first zero, but never past cap, so a full fixed array with no
// terminator yields cap rather than reading beyond it.
size_t Len(const char16_t* s, size_t cap)
{
    size_t n = 0;
    while (n < cap && s[n])
        ++n;
    return n;
}

// Turns each byte into the code unit of the same value (0 to 255), stopping at a zero byte or
// after maxChars bytes, whichever comes first.
platform::String16 Widen(const char* text, size_t maxChars)
{
    platform::String16 out;
    for (size_t i = 0; i < maxChars && text[i]; ++i)
        out += char16_t(uint8_t(text[i]));
    return out;
}

} // namespace

// MergeCatalogCondition calls this from the node upward, so the nearest album that sets a slot
// wins for every kind except words and bits, which are combined. An ancestor's kConditionNone slot
// leaves this one untouched, because it only takes the other's value while this slot is still
// empty.
void ConditionEntry::Merge(const ConditionEntry& other)
{
    if (kind == kConditionNone) {
        *this = other;
        return;
    }
    // Words join with one space, so every word of both slots must then be found. For example, a =
    // 10 and b = 5 gives 16 units, with the terminator at text[16]. If the sum passes 62, the
    // ancestor's words are left out and this slot keeps only its own.
    if (kind == kConditionWords && other.kind == kConditionWords) {
        const size_t a = Len(text, kConditionTextChars), b = Len(other.text, kConditionTextChars);
        if (a + 1 + b <= 62) {
            text[a] = u' ';
            std::memcpy(text + a + 1, other.text, b * sizeof(char16_t));
            text[a + 1 + b] = 0;
        }
        return;
    }
    if (kind == kConditionBits && other.kind == kConditionBits)
        first |= other.first;
}

// Range tests are half-open: with first 100 and second 200, the value 199 passes and 200 fails.
// Kinds that no case names pass every value.
int ConditionEntry::Test(int32_t value, const char16_t* tested) const
{
    switch (kind) {
    case kConditionEqual:
        return value == first;
    case kConditionRange:
    case kConditionDateRange:
        return first <= value && value < second;
    // Each word of the slot must occur somewhere in the tested text as a substring, in any order.
    // A slot that splits into no words passes. A null text fails, so only slots that are given a
    // text can pass a word test.
    case kConditionWords: {
        if (!tested)
            return 0;
        TagSlot words[kMaxTagSlots];
        const int n = SplitTags(platform::StringView16(text, Len(text, kConditionTextChars)), words);
        // Letters a-z fold on both sides: "img" finds "IMG_1", "IMG" finds "img_1".
        const platform::String16 whole = UpperCasePhotoPath(tested);
        for (int i = 0; i < n; ++i)
            if (whole.find(UpperCasePhotoPath(words[i].text)) == platform::String16::npos)
                return 0;
        return 1;
    }
    // The difference is taken in 64 bits, so even INT32_MAX against INT32_MIN cannot overflow.
    // With first 356812 and second 1000, any value from 355812 to 357812 passes.
    case kConditionNear:
        // A centre of 0 is a real place on the equator or the zero meridian.
        return std::llabs(int64_t(value) - int64_t(first)) <= int64_t(second);
    default:
        return 1;
    }
}

// The block is laid out as 25 slots of 140 bytes (kind, first, second, then 64 text units) filling
// bytes 0 to 3499. The keywords take 3500 to 4011, and allKeywords sits at 4012. The
// static_asserts in the header pin this sum to 4016.
void CatalogCondition::Store(uint8_t (&out)[kCatalogConditionBytes]) const
{
    std::memset(out, 0, sizeof(out));
    for (int s = 0; s < kConditionSlots; ++s) {
        uint8_t* p = out + s * kConditionEntryBytes;
        photorecord::Put<int32_t>(p, slots[s].kind);
        photorecord::Put<int32_t>(p + 4, slots[s].first);
        photorecord::Put<int32_t>(p + 8, slots[s].second);
        for (size_t i = 0; i < kConditionTextChars; ++i)
            photorecord::Put<uint16_t>(p + 12 + 2 * i, slots[s].text[i]);
    }
    for (size_t i = 0; i < kConditionKeywordChars; ++i)
        photorecord::Put<uint16_t>(out + 3500 + 2 * i, keywords[i]);
    photorecord::Put<int32_t>(out + 4012, allKeywords);
}

// A short input is padded with zeros, so a missing slot loads as kConditionNone. Bytes past 4016
// are ignored. The last unit of each text is forced to zero, so Len and the word test always find
// a terminator.
void CatalogCondition::Load(const uint8_t* bytes, size_t n)
{
    uint8_t full[kCatalogConditionBytes] = {};
    std::memcpy(full, bytes, n < kCatalogConditionBytes ? n : kCatalogConditionBytes);
    for (int s = 0; s < kConditionSlots; ++s) {
        const uint8_t* p = full + s * kConditionEntryBytes;
        slots[s].kind = photorecord::Get<int32_t>(p);
        slots[s].first = photorecord::Get<int32_t>(p + 4);
        slots[s].second = photorecord::Get<int32_t>(p + 8);
        for (size_t i = 0; i < kConditionTextChars; ++i)
            slots[s].text[i] = char16_t(photorecord::Get<uint16_t>(p + 12 + 2 * i));
        slots[s].text[kConditionTextChars - 1] = 0;
    }
    for (size_t i = 0; i < kConditionKeywordChars; ++i)
        keywords[i] = char16_t(photorecord::Get<uint16_t>(full + 3500 + 2 * i));
    keywords[kConditionKeywordChars - 1] = 0;
    allKeywords = photorecord::Get<int32_t>(full + 4012);
}

// Builds the block lazily, and it is mutable so that a const caller can trigger the build. A
// default CatalogCondition is all zeros, so slots not held in m_light stay kConditionNone.
// m_keywords holds at most 255 units (see SetKeywords), which leaves a zero terminator in the
// 256-unit array.
const CatalogCondition& CSearchNode::Condition() const
{
    if (!m_whole) {
        auto whole = std::make_unique<CatalogCondition>();
        for (const LightSlot& l : m_light)
            if (l.slot >= 0) {
                ConditionEntry& e = whole->slots[l.slot];
                e.kind = l.value.kind;
                e.first = l.value.first;
                e.second = l.value.second;
            }
        std::copy(m_keywords.begin(), m_keywords.end(), whole->keywords);
        whole->allKeywords = m_allKeywords;
        m_whole = std::move(whole);
    }
    return *m_whole;
}

CatalogCondition& CSearchNode::EditCondition()
{
    // This call ensures m_whole exists. After that, all edits go to the block and the light fields
    // are stale.
    Condition();
    return *m_whole;
}

void CSearchNode::SetSlot(int slot, int32_t kind, int32_t first, int32_t second)
{
    if (slot < 0 || slot >= kConditionSlots)
        return;
    // Reuses the light entry already holding this slot, or else the first free one. Once both
    // entries hold other slots, the code falls through and builds the whole block, which copies
    // both of them before this third value is written.
    if (!m_whole) {
        for (LightSlot& l : m_light)
            if (l.slot == slot || l.slot < 0) {
                l.slot = slot;
                l.value = {kind, first, second};
                return;
            }
    }
    ConditionEntry& e = EditCondition().slots[slot];
    e.kind = kind;
    e.first = first;
    e.second = second;
}

CSearchNode::SlotValue CSearchNode::Slot(int slot) const
{
    // An unset or out-of-range slot reads as kind 0, meaning no condition.
    if (slot < 0 || slot >= kConditionSlots)
        return {};
    if (m_whole) {
        const ConditionEntry& e = m_whole->slots[slot];
        return {e.kind, e.first, e.second};
    }
    for (const LightSlot& l : m_light)
        if (l.slot == slot)
            return l.value;
    return {};
}

void CSearchNode::SetKeywords(platform::StringView16 keywords, int32_t all)
{
    // Cuts the text at the first zero, or at 255 units if it has none (find returns npos, so min
    // picks 255). A 300-unit text is kept as its first 255 units, leaving room for the terminator
    // in the 256-unit array.
    keywords = keywords.substr(0, std::min(keywords.find(u'\0'), kConditionKeywordChars - 1));
    if (m_whole) {
        std::fill(std::begin(m_whole->keywords), std::end(m_whole->keywords), u'\0');
        std::copy(keywords.begin(), keywords.end(), m_whole->keywords);
        m_whole->allKeywords = all;
        return;
    }
    m_keywords.assign(keywords);
    m_allKeywords = all;
}

// The view points into this node's own storage, so it stays valid only until the next SetKeywords
// or until the whole block is built.
platform::StringView16 CSearchNode::Keywords() const
{
    if (m_whole)
        return platform::StringView16(m_whole->keywords, Len(m_whole->keywords, kConditionKeywordChars));
    return m_keywords;
}

int32_t CSearchNode::AllKeywords() const
{
    return m_whole ? m_whole->allKeywords : m_allKeywords;
}

void CSearchNode::MergeInto(CatalogCondition& out) const
{
    if (m_whole) {
        for (int s = 0; s < kConditionSlots; ++s)
            out.slots[s].Merge(m_whole->slots[s]);
        return;
    }
    // The slots left out are empty, and an empty slot merges as nothing.
    for (const LightSlot& l : m_light)
        if (l.slot >= 0) {
            ConditionEntry e;
            e.kind = l.value.kind;
            e.first = l.value.first;
            e.second = l.value.second;
            out.slots[l.slot].Merge(e);
        }
}

// Starts from an empty condition and merges the node first, then each parent in turn. The walk
// stops at the first node that is not an album, or at the root.
void MergeCatalogCondition(const CSearchNode& node, CatalogCondition& out)
{
    out = CatalogCondition{};
    for (const CSearchNode* n = &node; n && n->isAlbum; n = n->SearchParent())
        n->MergeInto(out);
}

// Takes the part after the last slash or backslash and removes its last extension. For example,
// "dir\IMG_1.jpg" gives "IMG_1", and "a.b.c" gives "a.b". A name whose only dot is its first
// character, such as ".x", gives an empty name.
platform::String16 CatalogFileName(platform::StringView16 path)
{
    size_t start = path.find_last_of(u"/\\");
    start = start == platform::StringView16::npos ? 0 : start + 1;
    platform::StringView16 name = path.substr(start);
    const size_t dot = name.rfind(u'.');
    if (dot != platform::StringView16::npos)
        name = name.substr(0, dot);
    return platform::String16(name);
}

namespace {

// The slots that read only the record's head; the file name, type, maker and model need texts.
bool IsHeadSlot(int s)
{
    return s != kSlotUnused && s != kSlotFileName && s != kSlotFileType && s != kSlotMaker && s != kSlotModel;
}

void HeadValues(const PhotoRecord& r, int typeCode, int32_t (&values)[kConditionSlots])
{
    const bool camera = r.HasCameraData();
    const int32_t w = r.Width(), h = r.Height();
    const uint8_t exif = r.ExifBits(), extra = r.ExtraBits();
    const int32_t date = camera ? r.Year() * 10000 + r.Month() * 100 + r.Day() : 0;
    const int32_t shutter = r.ExposureDen() ? int32_t(double(r.ExposureNum()) / r.ExposureDen() * 10000.0) : 0;
    const int32_t v[kConditionSlots] = {
        0, typeCode, w, h, w > h ? w : h, w > h ? 1 : 0, int32_t(r.FileLength()), camera ? 1 : 0, date, 0, 0,
        camera ? (exif & 3) : 65535, camera ? ((exif >> 2) & 15) : 65535, camera ? (exif >> 6) : 65535,
        camera ? r.IsoDiv50() : 65535, r.FNumberX10(), shutter, extra & 7, (extra >> 3) & 3, (extra >> 5) & 1,
        (extra >> 6) & 1, (extra >> 7) & 1, 0, int32_t(std::trunc(r.Latitude() * 10000.0)),
        int32_t(std::trunc(r.Longitude() * 10000.0)),
    };
    std::memcpy(values, v, sizeof(v));
}

// A photo without a position (0 and 0) is in no place, not on the equator.
bool OutOfPlace(const PhotoRecord& r, const CatalogCondition& c)
{
    // The rule applies only when a place slot uses the near test, so other albums still list
    // photos that have no position.
    const bool place = c.slots[kSlotLatitude].kind == kConditionNear || c.slots[kSlotLongitude].kind == kConditionNear;
    return place && r.Latitude() == 0 && r.Longitude() == 0;
}

} // namespace

// A result of 1 does not mean the photo matches. The caller must still run MatchCatalogCondition
// for the text slots. Slots are tested in slot order, and the first failing slot returns 0.
int MatchCatalogHead(const PhotoRecord& r, const CatalogCondition& c)
{
    if (OutOfPlace(r, c))
        return 0;
    // Most albums set one or two slots: the values are worked out only when one is set.
    int32_t values[kConditionSlots];
    bool known = false;
    for (int s = 0; s < kConditionSlots; ++s) {
        if (!IsHeadSlot(s) || c.slots[s].kind == kConditionNone)
            continue;
        // If the date is the first head slot that is set, it is worked out alone and the full
        // HeadValues call is skipped. Any later set slot still triggers that call.
        if (s == kSlotDate && !known) {
            const int32_t date = r.HasCameraData() ? r.Year() * 10000 + r.Month() * 100 + r.Day() : 0;
            if (!c.slots[s].Test(date, nullptr))
                return 0;
            continue;
        }
        if (!known) {
            HeadValues(r, 0, values);
            known = true;
        }
        if (!c.slots[s].Test(values[s], nullptr))
            return 0;
    }
    return 1;
}

// Tests every slot except kSlotUnused. The name, maker and model slots get their text, and every
// other slot is tested against its head value; typeCode fills the file type value. Empty slots
// pass through the default case.
int MatchCatalogCondition(const PhotoRecord& r, platform::StringView16 fileName, int typeCode,
                          const CatalogCondition& c)
{
    int32_t values[kConditionSlots];
    HeadValues(r, typeCode, values);
    if (OutOfPlace(r, c))
        return 0;
    // Names are tested as capitals, as the database compares paths, so a word typed in
    // capitals matches inside a name whatever case the file has.
    const platform::String16 name = UpperCasePhotoPath(fileName);
    // Maker and model are fixed byte fields. Reading at most size minus 1 bytes keeps the read
    // within the field even when it has no zero byte.
    const platform::String16 maker = Widen(r.Maker(), photorecord::kMakerBytes - 1);
    const platform::String16 model = Widen(r.Model(), photorecord::kModelBytes - 1);
    for (int s = 0; s < kConditionSlots; ++s) {
        if (s == kSlotUnused)
            continue;
        const char16_t* text = nullptr;
        if (s == kSlotFileName)
            text = name.c_str();
        else if (s == kSlotMaker)
            text = maker.c_str();
        else if (s == kSlotModel)
            text = model.c_str();
        if (!c.slots[s].Test(values[s], text))
            return 0;
    }
    return 1;
}

// Walks from the start node up through each parent that is a catalogue. The start node itself is
// always checked. Every node on the way that has keywords must be satisfied: all of its words when
// AllKeywords is set, otherwise at least one. Words are compared with photo tags whole and without
// regard to case, and a photo with no tags fails any node that has keywords.
int MatchCatalogTags(platform::StringView16 photoTags, const CSearchNode& start)
{
    TagSlot tags[kMaxTagSlots];
    const int m = SplitTags(photoTags, tags);
    for (const CSearchNode* node = &start; node;) {
        TagSlot keys[kMaxTagSlots];
        const platform::StringView16 keywords = node->Keywords();
        const int n = SplitTags(keywords, keys);
        const CSearchNode* next = node->parent && node->SearchParent()->isCatalogue ? node->SearchParent() : nullptr;
        if (n > 0) {
            if (m == 0)
                return 0;
            int found = 0;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < m; ++j)
                    if (platform::EqualsNoCase(keys[i].text, tags[j].text)) {
                        ++found;
                        break;
                    }
            if (node->AllKeywords() ? found != n : found == 0)
                return 0;
        }
        node = next;
    }
    return 1;
}
