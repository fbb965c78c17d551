// The catalogue form and its validation into a search condition.
#include "album/CatalogDlg.h"

#include "imaging/ImageBuffer.h"
#include "platform/DialogTemplate.h"
#include "platform/Format.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "ui/EditField.h"
#include "ui/MessageBox.h"
#include "ui/SpriteMessage.h"
#include "ui/UiSeams.h"

#include <cmath>
#include <limits>
#include <memory>

using platform::String16;

namespace {

// These ids name the property rows. Item and FindPropItem look rows up by them, and
// BuildProperties and Validate must use the same ids for each field.
enum PropId : int32_t {
    kFileName = 1, kFileType = 2, kLengthRange = 3, kLengthFrom = 4, kLengthTo = 5, kShape = 6,
    kShapeFrom = 71, kShapeTo = 72, kHaveExif = 9, kTimeRange = 10, kFromTime = 11, kToTime = 12,
    kMaker = 13, kModel = 14, kFlash = 15, kIsoRange = 16, kIsoFrom = 17, kIsoTo = 18, kFRange = 19,
    kFFrom = 20, kFTo = 21, kShutterRange = 22, kShutterFrom = 23, kShutterTo = 24, kKeywords = 25,
    kAndOr = 26,
};

// A bound left unset leaves its range open. The top of an open range is the largest value; its
// bottom is the lowest value a photo that has the property can hold (a photo without a date, an
// F-number, a shutter time or an ISO reads 0 and stays out).
constexpr int32_t kOpenTop = std::numeric_limits<int32_t>::max();
// Validate writes these as `first` when a From bound is unset. BuildProperties reads a `first`
// equal to kOpenBottomCamera back as an unset From. A shape bottom of -1 lets a size of 0 pass the
// range test.
constexpr int32_t kOpenBottomLength = 0, kOpenBottomShape = -1, kOpenBottomCamera = 1;

// Runs of separators count as one, so colon, dash, slash and space styles all parse to the same
// three fields.
bool IsDateSeparator(char16_t c)
{
    return c == u':' || c == u' ' || c == u'-' || c == u'_' || c == u'/' || c == u'\\';
}

// Builds a slot with an empty text; only the words slots fill their text afterwards.
ConditionEntry Range(int32_t kind, int32_t first, int32_t second)
{
    ConditionEntry e;
    e.kind = kind;
    e.first = first;
    e.second = second;
    return e;
}

// Copies through CopyTextBounded into a zero-filled buffer of `field` units. The result is the
// text up to its first zero, so a fixed array is turned into a String16.
String16 Bounded(const char16_t* text, size_t field)
{
    std::vector<char16_t> out(field, 0);
    CopyTextBounded(out.data(), int(field), text);
    return out.data();
}

// A decimal integer, the whole text; false for anything else.
bool ReadInt(const CPropItem* item, int64_t& out)
{
    return item && platform::TextToInt(item->value, out);
}

// A positive number (or fraction) times scale, truncated, within 32 bits.
bool ReadScaled(const CPropItem* item, double scale, int32_t& out)
{
    double v = 0;
    if (!item || !ParseNumberOrFraction(item->value.c_str(), v) || !std::isfinite(v) || v < 0)
        return false;
    // A value shown as a fraction of the stored one reads back as that one (83/5000 x 10000
    // must give 166, not 165.99...).
    const double scaled = std::trunc(v * scale + 1e-6);
    // The nudge of 1e-6 happens before truncation. Values above INT32_MAX after scaling are
    // refused: an F-number of 300000000 times 10 fails instead of wrapping.
    if (scaled > double(std::numeric_limits<int32_t>::max()))
        return false;
    out = int32_t(scaled);
    return true;
}

// The stored value is year*10000 + month*100 + day. Zero and the open top give an empty PropDate,
// so an unset or open bound shows as not set rather than as a bogus date.
PropDate DateOf(int32_t value)
{
    PropDate d;
    if (value > 0 && value != kOpenTop) {
        d.year = value / 10000;
        d.month = value / 100 % 100;
        d.day = value % 100;
    }
    return d;
}

} // namespace

// Reads three digit fields between separators and ignores anything after the third field. A field
// of more than 9 digits, or any non-digit, gives 0. The checks are a year from 1980 to 2100, a
// month from 1 to 12 and a day no more than 31. Fields y, m and d give y*10000 + m*100 + d, so
// order by this value follows calendar order.
int ParseDateValue(const char16_t* text)
{
    if (!text)
        return 0;
    int64_t fields[3] = {};
    int count = 0;
    for (const char16_t* p = text; *p && count < 3;) {
        while (*p && IsDateSeparator(*p))
            ++p;
        if (!*p)
            break;
        const char16_t* start = p;
        while (*p && !IsDateSeparator(*p))
            ++p;
        // Only digits make a field; a long field is refused rather than read into a buffer.
        if (p - start > 9)
            return 0;
        int64_t v = 0;
        for (const char16_t* q = start; q < p; ++q) {
            if (*q < u'0' || *q > u'9')
                return 0;
            v = v * 10 + (*q - u'0');
        }
        fields[count++] = v;
    }
    if (count < 3)
        return 0;
    const int64_t y = fields[0], m = fields[1], d = fields[2];
    if (y < 1980 || y > 2100 || m < 1 || m > 12 || d > 31)
        return 0;
    return int(y * 10000 + m * 100 + d);
}

// Searches only the group's direct children, and the dynamic_cast skips any child that is not a
// property row.
CPropItem* FindPropItem(CTreeNode* group, int32_t id)
{
    if (!group)
        return nullptr;
    for (CTreeNode* child : group->children)
        if (auto* item = dynamic_cast<CPropItem*>(child); item && item->id == id)
            return item;
    return nullptr;
}

// m_list is a member object that OnInitDialog adds as a child. It is detached here unless
// ReleaseResources already removed it.
CAddCatalogDlg::~CAddCatalogDlg()
{
    if (m_listAdded)
        RemoveChild(&m_list);
}

// Searches the three groups in order, and the first row found with the id is returned. Before
// BuildProperties, or after ReleaseResources, the groups are null and nothing is found.
CPropItem* CAddCatalogDlg::Item(int32_t id)
{
    for (CTreeNode* group : {m_basic, m_dateTag, m_exif})
        if (CPropItem* item = FindPropItem(group, id))
            return item;
    return nullptr;
}

// Uses the messageBox hook when one is set, and otherwise shows a sprite message box.
int CAddCatalogDlg::Message(const char16_t* text)
{
    return messageBox ? messageBox(text, kMbError, kMbOk) : SpriteMessageBox(text, kMbError, kMbOk);
}

// If formatting fails, the fallback joins the message and the label with a space. The result is
// cut to 257 units. It returns 0 so that Validate can return the call directly as its failure.
int CAddCatalogDlg::PropertyError(const char16_t* labelKey)
{
    // The label goes in as an argument, never as a format.
    String16 text = platform::Format(platform::StringView16(UiText(u"ErrorPropSet")), String16(UiText(labelKey)))
                        .value_or(String16(UiText(u"ErrorPropSet")) + u" " + UiText(labelKey));
    if (text.size() > 257)
        text.resize(257);
    Message(text.c_str());
    return 0;
}

// Rebuilds every row from `condition`, so reopening the form shows the stored block. Each row maps
// back to a slot in Validate, and the two functions must agree on ids, choice values and open
// markers.
int CAddCatalogDlg::BuildProperties()
{
    m_list.RemoveAll();
    const CatalogCondition& c = condition;
    auto slot = [&](int s) -> const ConditionEntry& { return c.slots[s]; };
    m_basic = m_list.AddGroup(UiText(u"Basic Information"), nullptr);
    m_dateTag = m_list.AddGroup(UiText(u"TagTime"), nullptr);
    m_exif = m_list.AddGroup(UiText(u"Exif"), nullptr);
    if (!m_basic || !m_dateTag || !m_exif)
        return 0;
    m_exif->expanded = 0;

    // The longest allowed length goes in `minimum` and the input filter in `maximum`.
    auto text = [&](int32_t id, const char16_t* key, const char16_t* value, CTreeNode* group, int longest, int filter) {
        if (!m_list.AddTextProperty(id, value, UiText(key), group, true))
            return false;
        CPropItem* item = FindPropItem(group, id);
        item->minimum = longest;
        item->maximum = filter;
        item->known = 1; // an empty text is no condition, not an unknown value
        return true;
    };
    auto choice = [&](int32_t id, const char16_t* key, const char16_t* list, int32_t value, CTreeNode* group) {
        return m_list.AddChoiceProperty(id, UiText(key), UiText(list), value, group, true) != 0;
    };
    // A bound not set shows as unknown, as an unset date does, never as its marker (0 for the
    // file size, -1 for the others).
    // A bound may be left empty: its row goes back to not set, and the range stays open there.
    auto emptyUnsets = [&](CTreeNode* group, int32_t id, const char16_t* unsetValue) {
        CPropItem* item = FindPropItem(group, id);
        item->emptyUnsets = 1;
        item->unsetValue = unsetValue;
        return true;
    };
    // An open top shows as not set too.
    auto integer = [&](int32_t id, int32_t value, CTreeNode* group) {
        const bool from = id == kLengthFrom || id == kShapeFrom || id == kIsoFrom;
        const int32_t unset = id == kLengthFrom || id == kLengthTo ? 0 : -1;
        return m_list.AddIntProperty(id, value == kOpenTop ? unset : value, UiText(from ? u"From" : u"To"), group,
                                     unset, true) != 0 &&
               emptyUnsets(group, id, unset ? u"-1" : u"0");
    };
    // A bound counts as open when `first` is kOpenBottomCamera or `second` is kOpenTop. A scale of
    // 0 is passed for an empty slot or an open bound. With scale 10, a stored 28 stands for 2.8.
    auto rational = [&](int32_t id, const ConditionEntry& e, bool first, int32_t scale, CTreeNode* group) {
        const int32_t v = first ? e.first : e.second;
        const bool open = v == (first ? kOpenBottomCamera : kOpenTop);
        return m_list.AddRationalProperty(id, UiText(first ? u"From" : u"To"), group, true, v,
                                          e.kind && !open ? scale : 0) != 0 &&
               emptyUnsets(group, id, u"");
    };

    // Basic.
    int32_t fileType = 0;
    // A range slot shows as choice 100, which Validate maps back to the range 2 to 8. An equal
    // slot shows its stored type.
    if (slot(kSlotFileType).kind == kConditionRange)
        fileType = 100;
    else if (slot(kSlotFileType).kind == kConditionEqual)
        fileType = slot(kSlotFileType).first;
    int32_t shape = 0;
    const ConditionEntry* shapeSlot = nullptr;
    // The last of width, height and long side that is set gives the choice, from 1 to 3. A
    // landscape slot overrides it as 4 + first, so first 0 gives 4 and first 1 gives 5, matching
    // Validate's shape - 4.
    for (int s : {int(kSlotWidth), int(kSlotHeight), int(kSlotLongSide)})
        if (slot(s).kind) {
            shape = s - kSlotWidth + 1;
            shapeSlot = &slot(s);
        }
    if (slot(kSlotLandscape).kind) {
        shape = 4 + slot(kSlotLandscape).first;
        shapeSlot = nullptr;
    }
    // Rows are added in a chain joined by &&, so the first row that fails stops the rest and
    // BuildProperties returns 0.
    bool ok = text(kFileName, u"SubStringFileName", slot(kSlotFileName).text, m_basic, 62, CEditSprite::kFilterAscii)
              && choice(kFileType, u"FileType", u"FileTypeEnum", fileType, m_basic)
              && choice(kLengthRange, u"Filelength", u"SetRange", slot(kSlotFileLength).kind, m_basic)
              && integer(kLengthFrom, slot(kSlotFileLength).first, m_basic)
              && integer(kLengthTo, slot(kSlotFileLength).second, m_basic)
              && choice(kShape, u"FileShape", u"FileShapeEnum", shape, m_basic)
              && integer(kShapeFrom, shapeSlot ? shapeSlot->first : -1, m_basic)
              && integer(kShapeTo, shapeSlot ? shapeSlot->second : -1, m_basic);
    // Dates and tags.
    const ConditionEntry& date = slot(kSlotDate);
    // Without a date slot, both bounds get DateOf(0) and show as not set.
    ok = ok && choice(kTimeRange, u"TimeRange", u"SetRange", date.kind ? 1 : 0, m_dateTag)
         && m_list.AddDateProperty(kFromTime, DateOf(date.kind ? date.first : 0), UiText(u"FromTime"), m_dateTag, true)
         && emptyUnsets(m_dateTag, kFromTime, UiText(u"Unknown"))
         && m_list.AddDateProperty(kToTime, DateOf(date.kind ? date.second : 0), UiText(u"ToTime"), m_dateTag, true)
         && emptyUnsets(m_dateTag, kToTime, UiText(u"Unknown"))
         && text(kKeywords, u"TagKeyword", Bounded(c.keywords, kConditionKeywordChars).c_str(), m_dateTag, 31,
                 CEditSprite::kFilterAny)
         && choice(kAndOr, u"TagANDOR", u"ORAND", c.allKeywords ? 1 : 0, m_dateTag);
    // Camera data.
    const ConditionEntry& iso = slot(kSlotIso);
    // ISO is stored in units of 50, so 4 shows as 200. The clamp keeps an open top at INT32_MAX,
    // which `integer` then shows as not set.
    auto isoValue = [](int32_t v) { return int32_t(std::min<int64_t>(int64_t(v) * 50, INT32_MAX)); };
    // The camera and flash choices show as first + 1 when set: first 0 gives choice 1, first 1
    // gives choice 2, and 0 means no condition. Validate subtracts 1 again. An ISO From at the
    // open bottom shows as unset (-1).
    ok = ok && choice(kHaveExif, u"HaveExif", u"AllYesNo", slot(kSlotCameraData).kind ? slot(kSlotCameraData).first + 1 : 0, m_exif)
         && text(kMaker, u"MakerKeyword", slot(kSlotMaker).text, m_exif, 31, CEditSprite::kFilterAscii)
         && text(kModel, u"ModelKeyword", slot(kSlotModel).text, m_exif, 31, CEditSprite::kFilterAscii)
         && choice(kFlash, u"exifFlash", u"AllYesNo", slot(kSlotFlash).kind ? slot(kSlotFlash).first + 1 : 0, m_exif)
         && choice(kIsoRange, u"exifISO", u"SetRange", iso.kind ? 1 : 0, m_exif)
         && integer(kIsoFrom, iso.kind && iso.first != kOpenBottomCamera ? isoValue(iso.first) : -1, m_exif)
         && integer(kIsoTo, iso.kind ? isoValue(iso.second) : -1, m_exif)
         && choice(kFRange, u"exifFnumber", u"SetRange", slot(kSlotFNumber).kind ? 1 : 0, m_exif)
         && rational(kFFrom, slot(kSlotFNumber), true, 10, m_exif)
         && rational(kFTo, slot(kSlotFNumber), false, 10, m_exif)
         && choice(kShutterRange, u"exifShutter", u"SetRange", slot(kSlotShutter).kind ? 1 : 0, m_exif)
         && rational(kShutterFrom, slot(kSlotShutter), true, 10000, m_exif)
         && rational(kShutterTo, slot(kSlotShutter), false, 10000, m_exif);
    if (!ok)
        return 0;
    // Every condition is the user's to change; UpdateEnabled decides which ones are open now.
    {
        // editMark is set under the list's lock; UpdateEnabled then decides which rows can be
        // used.
        platform::ScopedLock lock(m_list.Lock());
        for (CTreeNode* group : {m_basic, m_dateTag, m_exif})
            for (CTreeNode* child : group->children)
                if (auto* item = dynamic_cast<CPropItem*>(child))
                    item->editMark = 1;
    }
    UpdateEnabled();
    m_list.Rebuild();
    return 1;
}

// Row enabling follows the current choices. Camera rows open only when HaveExif is 2, and each
// From/To pair opens only when its range choice is set. Only rows whose state changes have their
// value image freed, and then the whole list is marked for redraw.
void CAddCatalogDlg::UpdateEnabled()
{
    auto choice = [&](int32_t id) {
        const CPropItem* item = Item(id);
        return item ? item->selectedChoice : 0;
    };
    const bool camera = choice(kHaveExif) == 2;
    const int32_t shape = choice(kShape);
    const std::pair<int32_t, bool> states[] = {
        {kLengthFrom, choice(kLengthRange) > 0}, {kLengthTo, choice(kLengthRange) > 0},
        {kShapeFrom, shape >= 1 && shape <= 3}, {kShapeTo, shape >= 1 && shape <= 3},
        {kFromTime, choice(kTimeRange) > 0}, {kToTime, choice(kTimeRange) > 0},
        {kMaker, camera}, {kModel, camera}, {kFlash, camera},
        {kIsoRange, camera}, {kIsoFrom, camera && choice(kIsoRange) > 0}, {kIsoTo, camera && choice(kIsoRange) > 0},
        {kFRange, camera}, {kFFrom, camera && choice(kFRange) > 0}, {kFTo, camera && choice(kFRange) > 0},
        {kShutterRange, camera}, {kShutterFrom, camera && choice(kShutterRange) > 0},
        {kShutterTo, camera && choice(kShutterRange) > 0},
    };
    {
        platform::ScopedLock lock(m_list.Lock());
        for (auto [id, on] : states)
            if (CPropItem* item = Item(id); item && item->enabled != (on ? 1 : 0)) {
                item->enabled = on ? 1 : 0;
                FreeImageBuffer(item->valueImage);
            }
    }
    m_list.SetAllDirty(1);
}

// Builds a fresh condition and counts the fields that set something. Each bad field returns
// through PropertyError, and no fields at all gives the NoCondition message. `condition` is
// written only at the end, so a failed check leaves it unchanged.
int CAddCatalogDlg::Validate()
{
    CatalogCondition c{};
    int count = 0;
    auto choice = [&](int32_t id) {
        const CPropItem* item = Item(id);
        return item ? item->selectedChoice : 0;
    };
    auto value = [&](int32_t id) -> String16 {
        const CPropItem* item = Item(id);
        return item && item->known ? item->value : String16();
    };
    auto slot = [&](int s) -> ConditionEntry& { return c.slots[s]; };
    auto unset = [&](int32_t id) {
        const CPropItem* item = Item(id);
        return item && !item->known;
    };
    // A bound left unset is the open end `open`; a range with neither bound set is no range.
    auto bounds = [&](int32_t fromId, int32_t toId, int64_t openBottom, int64_t& from, int64_t& to) {
        if (unset(fromId) && unset(toId))
            return false;
        from = openBottom;
        to = kOpenTop;
        return (unset(fromId) || ReadInt(Item(fromId), from)) && (unset(toId) || ReadInt(Item(toId), to));
    };

    if (const String16 t = value(kFileName); !t.empty()) {
        slot(kSlotFileName) = Range(kConditionWords, 0, 0);
        CopyTextBounded(slot(kSlotFileName).text, int(kConditionTextChars), t.c_str());
        ++count;
    }
    // Type 100 becomes the half-open range 2 to 8, so types 2 through 7 match. Types 1 and 8 are
    // matched exactly.
    if (const int32_t type = choice(kFileType); type == 1 || type == 8) {
        slot(kSlotFileType) = Range(kConditionEqual, type, 0);
        ++count;
    } else if (type == 100) {
        slot(kSlotFileType) = Range(kConditionRange, 2, 8);
        ++count;
    }
    if (choice(kLengthRange)) {
        int64_t from = 0, to = 0;
        // Because the range excludes its top, From equal to To would match nothing, so from >= to
        // is refused.
        if (!bounds(kLengthFrom, kLengthTo, kOpenBottomLength, from, to) || from < 0 || to > INT32_MAX || from >= to)
            return PropertyError(u"Filelength");
        slot(kSlotFileLength) = Range(kConditionRange, int32_t(from), int32_t(to));
        ++count;
    }
    if (const int32_t shape = choice(kShape); shape >= 1 && shape <= 3) {
        int64_t from = 0, to = 0;
        if (!bounds(kShapeFrom, kShapeTo, kOpenBottomShape, from, to) || from < -1 || to > INT32_MAX || from >= to)
            return PropertyError(u"FileShape");
        // Shape choices 1 to 3 map in order to the width, height and long-side slots.
        slot(kSlotWidth + shape - 1) = Range(kConditionRange, int32_t(from), int32_t(to));
        ++count;
    } else if (shape == 4 || shape == 5) {
        slot(kSlotLandscape) = Range(kConditionEqual, shape - 4, 0);
        ++count;
    }
    // Ranges exclude their top, so a photo dated exactly on the To date is not listed. A date that
    // does not parse gives 0 and is refused.
    if (choice(kTimeRange)) {
        const bool fromOpen = unset(kFromTime), toOpen = unset(kToTime);
        const int from = fromOpen ? kOpenBottomCamera : ParseDateValue(value(kFromTime).c_str());
        const int to = toOpen ? kOpenTop : ParseDateValue(value(kToTime).c_str());
        if ((fromOpen && toOpen) || !from || !to || from >= to)
            return PropertyError(u"TimeRange");
        slot(kSlotDate) = Range(kConditionDateRange, from, to);
        ++count;
    }
    if (const String16 k = value(kKeywords); !k.empty()) {
        CopyTextBounded(c.keywords, int(kConditionKeywordChars), k.c_str());
        c.allKeywords = choice(kAndOr) ? 1 : 0;
        ++count;
    }
    // Choice 1 stores first 0 (no camera data) and choice 2 stores first 1, matching the 0 or 1
    // that HeadValues gives.
    const int32_t camera = choice(kHaveExif);
    if (camera == 1 || camera == 2) {
        slot(kSlotCameraData) = Range(kConditionEqual, camera - 1, 0);
        ++count;
    }
    // Camera data only where the photos have it: values left in a hidden part are dropped.
    if (camera == 2) {
        for (auto [id, s] : {std::pair{int32_t(kMaker), int(kSlotMaker)}, std::pair{int32_t(kModel), int(kSlotModel)}})
            if (const String16 t = value(id); !t.empty()) {
                slot(s) = Range(kConditionWords, 0, 0);
                CopyTextBounded(slot(s).text, int(kConditionTextChars), t.c_str());
                ++count;
            }
        if (const int32_t flash = choice(kFlash); flash == 1 || flash == 2) {
            slot(kSlotFlash) = Range(kConditionEqual, flash - 1, 0);
            ++count;
        }
        // Bounds are divided by 50 before being stored. From 100 and To 400 give slots 2 to 8, so
        // ISO 400 itself falls outside. From 100 and To 120 both give 2 and are refused. An open
        // From becomes 50, which is 1.
        if (choice(kIsoRange)) {
            int64_t from = 0, to = 0;
            if (!bounds(kIsoFrom, kIsoTo, kOpenBottomCamera * 50, from, to) || from < 0 || to > INT32_MAX ||
                from / 50 >= to / 50)
                return PropertyError(u"exifISO");
            // In units of 50 ISO; an open top stays the largest value.
            slot(kSlotIso) = Range(kConditionRange, int32_t(from / 50), to == kOpenTop ? kOpenTop : int32_t(to / 50));
            ++count;
        }
        const std::tuple<int32_t, int32_t, int32_t, int, double, const char16_t*> scaled[] = {
            {kFRange, kFFrom, kFTo, kSlotFNumber, 10.0, u"exifFnumber"},
            {kShutterRange, kShutterFrom, kShutterTo, kSlotShutter, 10000.0, u"exifShutter"},
        };
        for (const auto& [rangeId, fromId, toId, s, scale, key] : scaled) {
            if (!choice(rangeId))
                continue;
            double from = 0, to = 0;
            int32_t lo = kOpenBottomCamera, hi = kOpenTop;
            const CPropItem* a = Item(fromId);
            const CPropItem* b = Item(toId);
            const bool fromOpen = unset(fromId), toOpen = unset(toId);
            // With both bounds set, the values typed are compared before scaling. With one bound
            // open, the scaled bound is compared to the open end instead. Either bound failing to
            // parse, or both being unset, reports the property.
            if (!a || !b || (fromOpen && toOpen) ||
                (!fromOpen && (!ParseNumberOrFraction(a->value.c_str(), from) || !ReadScaled(a, scale, lo))) ||
                (!toOpen && (!ParseNumberOrFraction(b->value.c_str(), to) || !ReadScaled(b, scale, hi))) ||
                (fromOpen || toOpen ? lo >= hi : !(to > from)))
                return PropertyError(key);
            slot(s) = Range(kConditionRange, lo, hi);
            ++count;
        }
    }
    if (count == 0) {
        Message(UiText(u"NoCondition"));
        return 0;
    }
    // This moves the text of the bound name edit into `name` before it is checked.
    if (!UpdateData(1))
        return 0;
    if (name.empty()) {
        Message(UiText(u"NameNotSet"));
        return 0;
    }
    condition = c;
    return 1;
}

// The rows are built before the list is created, so a second call rebuilds the rows but creates
// and adds the list only once.
int CAddCatalogDlg::OnInitDialog()
{
    if (!BuildProperties())
        return 0;
    if (!m_listAdded) {
        if (!m_list.Create(this, m_window, kListId, 2, 10, 70, std::max(11, Width() - 10), std::max(71, Height() - 40)))
            return 0;
        AddChild(&m_list);
        m_listAdded = true;
    }
    // Below the name, whatever the template's units come to in pixels.
    int top = 70;
    // The list's top follows the name edit's real bottom edge, with at least 70 pixels kept.
    if (CSprite* edit = GetControl(kNameId))
        top = std::max(top, edit->Rect().bottom + 8);
    m_list.SetPos(10, top, std::max(1, Width() - 20), std::max(1, Height() - 40 - top));
    m_list.m_labelColumn = kLabelColumn;
    m_list.Rebuild();
    // The name binding and its filter are set only when the control is an edit sprite.
    if (auto* edit = dynamic_cast<CEditSprite*>(GetControl(kNameId))) {
        BindControl(kNameId, &name, 2, kNameChars, 0);
        edit->m_filter = CEditSprite::kFilterFileName;
        edit->m_maxLength = kNameChars;
        UpdateData(0);
    }
    return 1;
}

// Only messages from the list are handled here: an expand rebuilds the list, a click on a row with
// children toggles it, and a commit refreshes which rows are enabled. Everything else goes to the
// base dialog.
int CAddCatalogDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->sender == &m_list) {
        switch (message->code) {
        case MSG_TREE_EXPAND:
            m_list.Rebuild();
            return 1;
        case MSG_TREE_SELECT:
            if (auto* node = reinterpret_cast<CTreeNode*>(message->param2); node && !node->children.empty()) {
                node->expanded = node->expanded ? 0 : 1;
                m_list.Rebuild();
            }
            return 1;
        case MSG_PROP_COMMIT:
            UpdateEnabled();
            return 1;
        default: break;
        }
    }
    return CDialogSprite::OnSpriteMessage(message);
}

// The order matters. An edit still open in the list is committed first, enabling is refreshed, and
// Validate then reads the final values. The dialog closes with result 1 only if all of these steps
// succeed.
void CAddCatalogDlg::OnOK()
{
    if (!UpdateData(1))
        return;
    if (m_list.Edited() && !m_list.CommitEdit())
        return; // the list said why
    UpdateEnabled();
    if (!Validate() || !UpdateData(1))
        return;
    SetResult(1);
}

// The group pointers are cleared so Item finds nothing until BuildProperties runs again.
void CAddCatalogDlg::ReleaseResources(int flag)
{
    if (m_listAdded) {
        RemoveChild(&m_list);
        m_list.ReleaseResources(flag);
        m_listAdded = false;
    }
    m_basic = m_dateTag = m_exif = nullptr;
    CDialogSprite::ReleaseResources(flag);
}

// `condition` and `name` are both input and output. They are written back only when the dialog
// ends with 1, and every failure returns 0 with both left as they were.
int RunCatalogDialog(CatalogCondition& condition, std::u16string& name, const String16& dialogFolder)
{
    const String16 folder =
        dialogFolder.empty() ? platform::JoinPath(platform::ProgramFolder(), u"dialogs") : dialogFolder;
    std::unique_ptr<platform::DialogTemplate> t = platform::DialogTemplate::Load(folder, CAddCatalogDlg::kTemplateId);
    auto dialog = std::make_unique<CAddCatalogDlg>();
    dialog->condition = condition;
    dialog->name = name;
    dialog->m_dimRequest = 1;
    if (!t || !dialog->CreateFromTemplate(*t, 0, 0, 0, 0)) {
        WriteUiLog(u"The catalogue dialog cannot be made");
        return 0;
    }
    if (dialog->DoModal() != 1)
        return 0;
    condition = dialog->condition;
    name = dialog->name;
    return 1;
}
