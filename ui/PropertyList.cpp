// Number and fraction reading, rational texts, choices and committed values of the property list.
#include "ui/PropertyList.h"

#include "imaging/Draw8.h"
#include "imaging/TextRender.h"
#include "platform/Text.h"
#include "ui/MessageBox.h"
#include "ui/RenderWindow.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <limits>
#include <numeric>
#include <string_view>

namespace {

// Longer texts are cut to this many characters before they are read as numbers.
constexpr size_t kMaxNumberText = 255;

// The leading decimal number of a text as the C library reads it (spaces, sign, digits, point,
// exponent); 0 when there is none.
double LeadingNumber(const std::u16string& text)
{
    // The values are shown in the language's decimal mark, so that is how they come back.
    const char16_t mark = OtherDecimalMark();
    // Each character becomes one byte: the language's decimal mark becomes '.', other non-ASCII
    // characters become '?', where strtod stops, so "1,5" with a comma mark reads as 1.5.
    std::string narrow;
    for (char16_t c : text)
        narrow += mark && c == mark ? '.' : c < 128 ? char(c) : '?';
    return std::strtod(narrow.c_str(), nullptr);
}

// Copies each byte to one UTF-16 unit, suited to the ASCII that snprintf and to_string produce
// here.
std::u16string Widen(const char* s)
{
    std::u16string out;
    while (*s)
        out += char16_t(*s++);
    return out;
}

// A whole number with nothing after it but spaces; false on overflow or any other character.
bool ParseInteger(const std::u16string& text, int64_t& out)
{
    size_t i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    if (i >= text.size() || text[i] < u'0' || text[i] > u'9')
        return false;
    int64_t v = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        v = v * 10 + (text[i] - u'0');
        // The 2^40 ceiling stops accumulation long before int64 could overflow; a longer number is
        // refused, not wrapped.
        if (v > (int64_t(1) << 40))
            return false;
    }
    while (i < text.size() && text[i] == u' ')
        ++i;
    if (i != text.size())
        return false;
    out = negative ? -v : v;
    return true;
}

} // namespace

// Refuses null, empty, or text whose first character sorts above '9', so letters fail but a
// leading space, sign or point pass. Only the part between the first and a second slash is the
// denominator: "3/4" gives 0.75 and "1/2/3" gives 0.5.
int ParseNumberOrFraction(const char16_t* text, double& out)
{
    if (!text || !*text || *text > u'9')
        return 0;
    std::u16string s(text);
    if (s.size() > kMaxNumberText)
        s.resize(kMaxNumberText);
    const size_t slash = s.find(u'/');
    const double numerator = LeadingNumber(s.substr(0, slash));
    double denominator = 1;
    if (slash != std::u16string::npos) {
        const size_t next = s.find(u'/', slash + 1);
        denominator = LeadingNumber(s.substr(slash + 1, next == std::u16string::npos ? next : next - slash - 1));
    }
    // The negated test also refuses a NaN denominator; "5/" reads an empty denominator as 0 and is
    // refused.
    if (!(std::fabs(denominator) >= 1e-8))
        return 0;
    out = numerator / denominator;
    return 1;
}

namespace {

constexpr int64_t kRationalLimit = 2147483647;

// Whole digits with an optional sign, spaces around; false when anything else or more than 18
// digits.
bool ParseWhole(const std::u16string& text, int64_t& out)
{
    size_t i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    const size_t first = i;
    int64_t v = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        // At most 18 digits keeps v below 10^18, so v * 10 never overflows.
        if (i - first >= 18)
            return false;
        v = v * 10 + (text[i] - u'0');
    }
    // A bare sign or empty text has no digits and is refused.
    if (i == first)
        return false;
    while (i < text.size() && text[i] == u' ')
        ++i;
    if (i != text.size())
        return false;
    out = negative ? -v : v;
    return true;
}

// Brings n/d (d > 0) into 32 bits: reduced first, else the nearest value that fits.
void FitRational(int64_t& n, int64_t& d)
{
    if (std::llabs(n) <= kRationalLimit && d <= kRationalLimit)
        return;
    // std::gcd works on magnitudes, so a negative n keeps its sign after the division.
    const int64_t g = std::gcd(n, d);
    if (g > 1) {
        n /= g;
        d /= g;
    }
    if (std::llabs(n) <= kRationalLimit && d <= kRationalLimit)
        return;
    const double v = double(n) / double(d);
    const double m = std::fabs(v);
    const int64_t sign = v < 0 ? -1 : 1;
    if (m >= double(kRationalLimit)) {
        n = sign * kRationalLimit;
        d = 1;
        return;
    }
    if (m * double(kRationalLimit) < 1) {
        // Below the smallest step that fits: the smallest step, not zero.
        n = sign;
        d = kRationalLimit;
        return;
    }
    // d is the largest denominator whose scaled numerator still fits; 3000000001/2 has gcd 1 and m
    // = 1500000000.5, so d = 1 and n rounds half away from zero to 1500000001.
    d = std::min<int64_t>(kRationalLimit, int64_t(double(kRationalLimit) / m));
    n = std::clamp<int64_t>(std::llround(v * double(d)), -kRationalLimit, kRationalLimit);
}

} // namespace

// Two routes: whole numbers on both sides of a slash stay exact, with the sign moved to the
// numerator ("3/-4" gives -3/4); anything else is read as a decimal, scaled to ten-thousandths and
// fitted. Returns 0 for null, unreadable text, a zero denominator or a non-finite value.
int ParseRationalText(const char16_t* text, int64_t& numerator, int64_t& denominator)
{
    if (!text)
        return 0;
    std::u16string s(text);
    if (s.size() > kMaxNumberText)
        s.resize(kMaxNumberText);
    const size_t slash = s.find(u'/');
    int64_t p = 0, q = 0;
    if (slash != std::u16string::npos && ParseWhole(s.substr(0, slash), p) && ParseWhole(s.substr(slash + 1), q) &&
        q != 0) {
        if (q < 0) {
            p = -p;
            q = -q;
        }
        FitRational(p, q);
        numerator = p;
        denominator = q;
        return 1;
    }
    double v = 0;
    if (!ParseNumberOrFraction(s.c_str(), v) || !std::isfinite(v))
        return 0;
    // "1.5" becomes 15000/10000, which already fits, so FitRational leaves it unreduced.
    const double scaled = v * 10000;
    // The 9e18 bound keeps llround inside int64; larger magnitudes saturate to the 32-bit limit
    // over 1.
    if (std::fabs(scaled) >= 9e18) {
        p = scaled < 0 ? -kRationalLimit : kRationalLimit;
        q = 1;
    } else {
        p = std::llround(scaled);
        q = 10000;
        FitRational(p, q);
    }
    numerator = p;
    denominator = q;
    return 1;
}

// Moves the sign into the numerator and divides by the gcd: 6/-8 becomes -3/4.
void SimplifyRational(int64_t& numerator, int64_t& denominator)
{
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    const int64_t g = std::gcd(numerator, denominator);
    if (g > 1) {
        numerator /= g;
        denominator /= g;
    }
}

// Values above 1 are shown as a decimal with one place in the language's mark, others as a reduced
// fraction: 3/2 gives "1.5", 2500/10000 gives "1/4", 1/1 gives "1/1" and -3/1 gives "-3/1".
std::u16string RationalText(int64_t numerator, int64_t denominator)
{
    if (denominator == 0)
        return u"";
    if (double(numerator) / double(denominator) > 1) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.1f", double(numerator) / double(denominator));
        return WithDecimalMark(Widen(buffer));
    }
    if (numerator == 0)
        return u"0";
    SimplifyRational(numerator, denominator);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%lld/%lld", static_cast<long long>(numerator), static_cast<long long>(denominator));
    return Widen(buffer);
}

// Above 1 the value is rounded to tenths, 2.46 becoming 25/10 and "2.5"; otherwise to
// ten-thousandths, 0.25 becoming "1/4" and 0.3333 "3333/10000".
std::u16string RationalText(double value)
{
    if (!std::isfinite(value))
        return u"";
    if (value > 1)
        return RationalText(int64_t(std::llround(value * 10)), 10);
    // Half away from zero on both sides, so -0.00005 and 0.00005 mirror each other.
    const double scaled = value * 10000;
    const int64_t numerator = int64_t(scaled < 0 ? -std::floor(-scaled + 0.5) : std::floor(scaled + 0.5));
    return RationalText(numerator, 10000);
}

// Reads "label^value|label^value" (for example "Off^0|On^1"), at most 1024 characters; parsing
// stops at the first segment without a caret, labels are bounded to 64 units and values are
// clamped to the int32 range and truncated. Returns the number of choices, 0 for null or empty
// text.
int CPropItem::SetChoices(const char16_t* text)
{
    choices.clear();
    std::u16string s(text ? text : u"");
    if (s.size() > 1024)
        s.resize(1024);
    size_t at = 0;
    while (at < s.size()) {
        const size_t bar = s.find(u'|', at);
        const std::u16string segment = s.substr(at, bar == std::u16string::npos ? bar : bar - at);
        const size_t caret = segment.find(u'^');
        if (caret == std::u16string::npos)
            break;
        Choice c{};
        CopyTextBounded(c.label, 64, segment.substr(0, caret).c_str());
        c.value = int32_t(std::clamp(LeadingNumber(segment.substr(caret + 1)), -2147483648.0, 2147483647.0));
        choices.push_back(c);
        if (bar == std::u16string::npos)
            break;
        at = bar + 1;
    }
    return int(choices.size());
}

// Integer kinds must parse whole and lie within minimum and maximum; the stored text is canonical,
// so " +007 " becomes "7". Rational input stores its fitted numerator and denominator and is
// marked known here; integer results are marked known by CommitEdit. Text and other kinds are
// stored as typed.
CPropItem::Commit CPropItem::CommitText(const char16_t* text)
{
    const std::u16string s(text ? text : u"");
    if (kind == kUnsigned || kind == kSigned) {
        int64_t v = 0;
        if (!ParseInteger(s, v))
            return Commit::NotANumber;
        if (v < minimum || v > maximum)
            return Commit::OutOfRange;
        value = Widen(std::to_string(v).c_str());
        return Commit::Ok;
    }
    if (kind == kRational) {
        int64_t n = 0, d = 0;
        if (!ParseRationalText(s.c_str(), n, d))
            return Commit::NotANumber;
        numerator = n;
        denominator = d;
        value = RationalText(n, d);
        known = 1;
        return Commit::Ok;
    }
    value = s;
    return Commit::Ok;
}

// ---------------------------------------------------------------------------------------------
// The grid

CPropItem::~CPropItem()
{
    FreeImageBuffer(valueImage);
}

void CPropItem::Clear()
{
    choices.clear();
    CTreeNode::Clear();
}

namespace {

// Horizontal pixels per tree depth level for labels, values and the editor.
constexpr int kIndent = 12;

// Output longer than 95 characters is truncated by snprintf.
std::u16string Format(const char* format, auto... values)
{
    char text[96];
    std::snprintf(text, sizeof text, format, values...);
    return Widen(text);
}

// A user-visible text with a "%d" pair filled in: at most two integer conversions, nothing else
// of the text read as a format.
std::u16string FormatRange(const char16_t* format, int32_t a, int32_t b)
{
    std::u16string out;
    int used = 0;
    for (const char16_t* p = format; p && *p; ++p) {
        // Reading p[1] stays in bounds: p[0] is '%', so at worst p[1] is the terminator. Only the
        // first two "%d" are filled, first with a then b; "%d to %d" with 0 and 16777214 gives "0
        // to 16777214", and any other % sequence is copied literally.
        if (p[0] == u'%' && p[1] == u'd' && used < 2) {
            out += Widen(std::to_string(used++ ? b : a).c_str());
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

void PaintCoverage(ImageBuffer8& target, const ImageBuffer8& coverage, int x, int y, uint32_t colour,
                   const DrawRect& clip)
{
    // Nothing is drawn without coverage or with an empty clip; the colour's top byte is dropped.
    if (coverage.data && clip.left < clip.right && clip.top < clip.bottom)
        FillThroughMask8(target, coverage, x, y, colour & 0xFFFFFF, clip);
}

} // namespace

CSPropertyList::CSPropertyList()
{
    m_clickRipple = 0;
}

CSPropertyList::~CSPropertyList()
{
    // The editor is detached before its resources go, and the rows are cleared under the lock
    // before the items they point into.
    RemoveChild(&m_editor);
    m_editor.ReleaseResources(1);
    m_menu.Close(0);
    m_menu.ReleaseResources(1);
    {
        platform::ScopedLock lock(m_lock);
        m_rows.clear();
    }
    m_items.Clear();
    FreeImageBuffer(m_editIcon);
}

int CSPropertyList::OnCreate()
{
    if (!CSTree::OnCreate())
        return 0;
    // The edit icon is a decoration: a skin without it still edits.
    LoadUiImage(UiImageFolder::Basic, u"propedit.png", m_editIcon);
    // The editor starts hidden and becomes a child; the menu gets no parent sprite. Any failure
    // returns 0 with the earlier steps done; the root is set only on full success.
    if (!m_editor.Create(this, m_window, 1, 1, 0, 0, 100, 24))
        return 0;
    m_editor.SetVisible(0);
    m_editor.Setup(u"");
    AddChild(&m_editor);
    if (!m_menu.Create(nullptr, m_window, 2, 201, 0, 0, 100, 100))
        return 0;
    m_menu.SetVisible(0);
    SetRoot(&m_items);
    return 1;
}

void CSPropertyList::ReleaseResources(int flag)
{
    RemoveChild(&m_editor);
    m_editor.ReleaseResources(flag);
    m_menu.ReleaseResources(flag);
    CSTree::ReleaseResources(flag);
}

// Looks only through the built rows, not the whole item tree.
bool CSPropertyList::HoldsItem(const CTreeNode* item) const
{
    platform::ScopedLock lock(m_lock);
    for (const TreeRow& row : m_rows)
        if (row.node == item)
            return true;
    return false;
}

// Returns null when allocation fails; the label goes both to the node's text and to label, which
// drawing and reports use. Linking into the tree happens under the list's lock.
CPropItem* CSPropertyList::NewItem(int32_t id, const char16_t* label, int32_t kind, CTreeNode* parent)
{
    auto* item = new (std::nothrow) CPropItem;
    if (!item)
        return nullptr;
    item->SetText(label ? label : u"");
    item->label = label ? label : u"";
    item->id = id;
    item->kind = kind;
    platform::ScopedLock lock(m_lock);
    (parent ? parent : &m_items)->AddChild(item);
    return item;
}

CTreeNode* CSPropertyList::AddGroup(const char16_t* label, CTreeNode* parent)
{
    auto* group = new (std::nothrow) CTreeNode(label ? label : u"");
    if (!group)
        return nullptr;
    group->expanded = 1;
    platform::ScopedLock lock(m_lock);
    return (parent ? parent : &m_items)->AddChild(group);
}

void CSPropertyList::RemoveAll()
{
    // The editor is hidden before the items it edits go away; Rebuild runs after the lock is
    // released.
    EndEditor();
    {
        // Rows point into the items: both go together under the lock.
        platform::ScopedLock lock(m_lock);
        m_edited = nullptr;
        m_editMode = kEditNone;
        m_rows.clear();
        m_items.RemoveChildren();
        m_selected.store(-1);
    }
    Rebuild();
}

int CSPropertyList::AddUIntProperty(int32_t id, uint32_t value, const char16_t* label, CTreeNode* parent,
                                    uint32_t unknownValue, bool showUnknown)
{
    // A value equal to unknownValue is kept as text but marked unknown, so the row shows "Unknown"
    // and the editor starts empty.
    const bool unknown = value == unknownValue;
    if (unknown && !showUnknown)
        return 0;
    CPropItem* item = NewItem(id, label, CPropItem::kUnsigned, parent);
    if (!item)
        return 0;
    item->value = Format("%u", value);
    item->minimum = 0;
    // BeginEdit allows typing only for exactly these bounds.
    item->maximum = 0xFFFFFE;
    item->known = unknown ? 0 : 1;
    return 1;
}

int CSPropertyList::AddIntProperty(int32_t id, int32_t value, const char16_t* label, CTreeNode* parent,
                                   int32_t unknownValue, bool showUnknown)
{
    const bool unknown = value == unknownValue;
    if (unknown && !showUnknown)
        return 0;
    CPropItem* item = NewItem(id, label, CPropItem::kSigned, parent);
    if (!item)
        return 0;
    item->value = Format("%d", value);
    // As for unsigned items, BeginEdit tests these exact bounds.
    item->minimum = -2147483647;
    item->maximum = 2147483647;
    item->known = unknown ? 0 : 1;
    return 1;
}

int CSPropertyList::AddTextProperty(int32_t id, const char16_t* text, const char16_t* label, CTreeNode* parent,
                                    bool showEmpty)
{
    const bool empty = !text || !*text;
    if (empty && !showEmpty)
        return 0;
    CPropItem* item = NewItem(id, label, CPropItem::kText, parent);
    if (!item)
        return 0;
    char16_t bounded[256];
    // Longer texts are cut to 255 units.
    CopyTextBounded(bounded, 256, text);
    item->value = bounded;
    // For text items minimum holds the length limit and maximum the editor's filter; BeginEdit
    // reads them back.
    item->minimum = 255;
    item->maximum = CEditSprite::kFilterAscii;
    item->known = empty ? 0 : 1;
    return 1;
}

int CSPropertyList::AddDateProperty(int32_t id, const PropDate& d, const char16_t* label, CTreeNode* parent,
                                    bool showUnknown)
{
    // Year 0 marks an unknown date; with hour 0 only the date part is shown, minutes and seconds
    // included.
    const bool unknown = d.year == 0;
    if (unknown && !showUnknown)
        return 0;
    CPropItem* item = NewItem(id, label, CPropItem::kText, parent);
    if (!item)
        return 0;
    item->minimum = 255;
    item->maximum = CEditSprite::kFilterAscii;
    if (unknown)
        item->value = UiText(u"Unknown");
    else if (d.hour == 0)
        item->value = Format("%d-%02d-%02d", d.year, d.month, d.day);
    else
        item->value = Format("%d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute, d.second);
    item->known = unknown ? 0 : 1;
    return 1;
}

int CSPropertyList::AddRationalProperty(int32_t id, const char16_t* label, CTreeNode* parent, bool showUnknown,
                                        int32_t numerator, int32_t denominator)
{
    return AddRationalProperty64(id, label, parent, showUnknown, numerator, denominator);
}

int CSPropertyList::AddRationalProperty64(int32_t id, const char16_t* label, CTreeNode* parent, bool showUnknown,
                                          int64_t numerator, int64_t denominator)
{
    // Denominator 0 marks an unknown value, stored as empty text with 0/0.
    const bool unknown = denominator == 0;
    if (unknown && !showUnknown)
        return 0;
    CPropItem* item = NewItem(id, label, CPropItem::kRational, parent);
    if (!item)
        return 0;
    item->value = unknown ? std::u16string() : RationalText(numerator, denominator);
    item->numerator = unknown ? 0 : numerator;
    item->denominator = unknown ? 0 : denominator;
    item->known = unknown ? 0 : 1;
    return 1;
}

int CSPropertyList::AddChoiceProperty(int32_t id, const char16_t* label, const char16_t* choices, int32_t selected,
                                      CTreeNode* parent, bool showUnset)
{
    // selected -1 marks an unset choice.
    if (selected == -1 && !showUnset)
        return 0;
    CPropItem* item = NewItem(id, label, CPropItem::kChoice, parent);
    if (!item)
        return 0;
    item->SetChoices(choices);
    item->selectedChoice = selected;
    return 1;
}

namespace {

// The text a row shows for its value.
std::u16string ShownValue(const CPropItem& item)
{
    // Choice rows show the label of the last choice whose value equals selectedChoice, or
    // "Unknown" when none does; other rows show their value only when known.
    std::u16string shown = UiText(u"Unknown");
    if (item.kind == CPropItem::kChoice) {
        for (const CPropItem::Choice& c : item.choices)
            if (c.value == item.selectedChoice)
                shown = c.label;
    } else if (item.known) {
        shown = item.value;
    }
    return shown;
}

// Test hook (with the program's pixel reports): a row's value as it is drawn anew, where it ends
// and where the list's scroll bar begins (list coordinates), so that a test sees both.
void ReportValue(const CPropItem& item, int right, const CSprite& bar)
{
    // The environment variable is read once per process; without it nothing is printed.
    static const bool on = std::getenv("ZENDRA_REPORT_PIXELS") != nullptr;
    if (!on)
        return;
    std::printf("zendra: property %s = %s ends %d, scroll bar %d %s\n",
                platform::Utf16ToUtf8(platform::StringView16(item.label)).c_str(),
                platform::Utf16ToUtf8(platform::StringView16(ShownValue(item))).c_str(), right, bar.Rect().left,
                bar.IsVisible() ? "shown" : "hidden");
    std::fflush(stdout);
}

} // namespace

int CSPropertyList::ValueRoom(const CPropItem* item, int depth) const
{
    // A deeper row's value starts further right; its room still ends clear of the scroll bar
    // (17 pixels) or the pencil.
    const int right = m_image.width - (Editable(item) ? 34 : 18);
    // Width 300, an editable item, label column 100 and depth 1 give right 266, start 134 and room
    // 132.
    return right - (m_labelColumn + depth * kIndent + 22);
}

int CSPropertyList::RenderValue(CPropItem* item, int room)
{
    // The value picture is cached; commit paths free it to force a new rendering with the current
    // text.
    if (item->valueImage.data)
        return 1;
    const std::u16string shown = ShownValue(*item);
    bool cut = false;
    // Empty text is rendered as a space so a picture exists, and the room is at least 1; the cut
    // flag drives tooltips and row.textFits.
    if (!RenderTextLocked(shown.empty() ? u" " : shown.c_str(), item->valueImage, nullptr, 0, std::max(1, room), &cut))
        return 0;
    item->valueCut = cut;
    return 1;
}

int CSPropertyList::DrawRow(int index)
{
    TreeRow& row = m_rows[size_t(index)];
    auto* item = dynamic_cast<CPropItem*>(row.node);
    const int h = m_rowHeight, top = index * h - m_scroll.load();
    // Groups and nodes with children get a band and the base drawing, whose result is passed on.
    if (!item || !item->children.empty()) {
        BrightenBand(index * h, 45, h);
        return CSTree::DrawRow(index);
    }
    const int W = m_image.width, L = m_labelColumn;
    // Returns 1 for a row starting at or below the image bottom, and 0 for rows above the top or
    // drawn here.
    if (top >= m_image.height)
        return 1;
    if (top + h <= 0)
        return 0;
    // Taken before RenderValue so the report is printed only when the value was drawn anew.
    const bool fresh = !item->valueImage.data;
    if (!RenderValue(item, ValueRoom(item, row.depth)))
        return 0;
    if (!item->textImage.data &&
        !RenderTextLocked(item->label.empty() ? u" " : item->label.c_str(), item->textImage, nullptr, 0, 4096, nullptr))
        return 0;
    row.rowStartX = 0;
    row.textFits = item->valueCut ? 0 : 1;
    if (index == m_selected.load())
        BrightenBand(index * h, 20, h);
    const uint32_t grey = 0xFF808080;
    // Disabled rows are grey; editMark picks the brighter value colour, and enabled labels share
    // it.
    const uint32_t valueColour = !item->enabled ? grey : item->editMark ? 0xFFEBEBEB : 0xFFC8C8C8;
    const uint32_t labelColour = item->enabled ? valueColour : grey;
    const int depth = row.depth;
    int x = depth * kIndent + 16;
    if (item->icon && item->icon->data) {
        BlendImage8(m_image, *item->icon, x, top + (h - item->icon->height) / 2, true, 256);
        x += item->icon->width + 4;
    }
    const ImageBuffer8& labelText = item->textImage;
    // The label is clipped to the label column; the value clip below starts 5 pixels before the
    // value.
    PaintCoverage(m_image, labelText, x, top + (h - labelText.height) / 2, labelColour,
                  {std::max(0, x), std::max(0, top), std::min(L, W), std::min(top + h, m_image.height)});
    DrawGradientLine8(m_image, 0x202020, 0x181818, 1, L + 1, top, L + 1, top + h, 2.0);
    const int valueX = L + depth * kIndent + 22, valueY = top + (h - item->valueImage.height) / 2;
    PaintCoverage(m_image, item->valueImage, valueX, valueY, valueColour,
                  {std::max(0, L + depth * kIndent + 17), std::max(0, top), W, std::min(top + h, m_image.height)});
    // OnMouseMove places the tooltip from valueAt.
    item->valueAt = {valueX, valueY};
    if (fresh)
        ReportValue(*item, valueX + item->valueImage.width, ScrollBarWidget());
    if (Editable(item) && m_editIcon.data)
        BlendImage8(m_image, m_editIcon, W - 32, top + (h - m_editIcon.height) / 2, true, 256);
    const int bottom = top + h - 1;
    if (bottom >= 0 && bottom < m_image.height)
        FillRect8(m_image, {0, bottom, W, bottom + 1}, 0x202020, 255);
    return 0;
}

// Leaves m_edited and m_activeEditor set; callers reset them.
void CSPropertyList::EndEditor()
{
    if (!m_activeEditor)
        return;
    m_activeEditor->SetVisible(0);
    m_activeEditor->Invalidate();
    m_activeEditor->DiscardImage();
}

// Passing -1 or a row without a property only finishes a current edit, committing it first; the
// same item with an active editor is returned unchanged. The new edit's mode, filter, allowed
// characters and length limit follow the item's kind.
CPropItem* CSPropertyList::BeginEdit(int row)
{
    auto* item = row >= 0 ? dynamic_cast<CPropItem*>(Row(row).node) : nullptr;
    if (item && item == m_edited && m_activeEditor)
        return item;
    if (m_edited) {
        EndEditor();
        CommitEdit();
        m_edited = nullptr;
        m_activeEditor = nullptr;
        m_editMode = kEditNone;
    }
    if (!item)
        return nullptr;
    int mode = kEditRefused;
    int filter = CEditSprite::kFilterAny;
    std::u16string allowed;
    int maxLength = CEditSprite::kTextCapacity;
    switch (item->kind) {
    case CPropItem::kUnsigned:
    case CPropItem::kSigned: {
        // Integer items are typed only when they carry the exact bounds set by AddUIntProperty or
        // AddIntProperty (signed ones may also start at 0); others stay kEditRefused yet still
        // become m_edited.
        const bool fullRange = item->kind == CPropItem::kUnsigned
                                   ? item->minimum == 0 && item->maximum == 0xFFFFFE
                                   : (item->minimum == -2147483647 || item->minimum == 0) && item->maximum == 2147483647;
        if (fullRange) {
            mode = kEditText;
            filter = CEditSprite::kFilterAllowed;
            allowed = u"0123456789-+";
        }
        break;
    }
    case CPropItem::kRational:
        mode = kEditText;
        filter = CEditSprite::kFilterAllowed;
        allowed = u"0123456789-+./";
        if (const char16_t mark = OtherDecimalMark())
            allowed += mark;
        break;
    case CPropItem::kText:
        mode = kEditText;
        // For text items maximum holds the filter; kFilterAllowed becomes kFilterAny because the
        // allowed list stays empty. A limit outside 1 to 4095 keeps the editor's capacity.
        filter = item->maximum == CEditSprite::kFilterAllowed ? CEditSprite::kFilterAny : item->maximum;
        if (item->minimum > 0 && item->minimum < 4096)
            maxLength = item->minimum;
        break;
    case CPropItem::kChoice: mode = kEditChoice; break;
    default: break;
    }
    const int rowIndex = row;
    const int depth = Row(rowIndex).depth;
    // The editor reaches 2 pixels above and below the row and stops 17 pixels short of the right
    // edge.
    const int x = m_labelColumn + depth * kIndent + 1, y = rowIndex * m_rowHeight - m_scroll.load() - 2;
    if (mode == kEditText) {
        m_editor.m_filter = filter;
        CopyTextBounded(m_editor.m_allowed, 257, allowed.c_str());
        m_editor.m_maxLength = maxLength;
        m_editor.SetPos(x, y, std::max(1, Width() - 17 - x), m_rowHeight + 4);
        m_editor.SetVisible(1);
        m_editor.SetAllDirty(1);
        // A value not set holds only its marker ("-1", "0") or the word "Unknown": typing starts
        // on an empty line, not after it.
        m_editor.SetText(item->known ? item->value.c_str() : u"");
        m_activeEditor = &m_editor;
        m_editor.PropagateState(1);
    } else if (mode == kEditChoice && m_menu.Window()) {
        m_menu.Close(0);
        m_menu.ReleaseResources(0);
        for (const CPropItem::Choice& c : item->choices)
            m_menu.AddItem(nullptr, c.value + kChoiceBase, c.label, nullptr);
        // The value the row holds now carries the check mark.
        if (item->known)
            m_menu.CheckItem(item->selectedChoice + kChoiceBase, 1);
        const SPoint p = LocalToWindowPoint({x, y});
        m_menu.Track(this, p.x, p.y, true, true);
    }
    m_editMode = mode;
    m_edited = item;
    return item;
}

int CSPropertyList::ShowError(const char16_t* text)
{
    // An installed m_errorBox handler takes precedence over the sprite message box.
    return m_errorBox ? m_errorBox(text, kMbError, kMbOk) : SpriteMessageBox(text, kMbError, kMbOk);
}

int CSPropertyList::CommitEdit()
{
    // The parent is told before any check, even with no edited item or in choice mode.
    PostToParent(MSG_PROP_COMMIT, 0, reinterpret_cast<intptr_t>(m_edited));
    CPropItem* item = m_edited;
    // Returns 1 when there is nothing typed to validate, and 0 when the text is refused so the
    // caller keeps the editor open.
    if (!item || !m_activeEditor || m_editMode != kEditText)
        return 1;
    if (item->kind != CPropItem::kUnsigned && item->kind != CPropItem::kSigned && item->kind != CPropItem::kRational &&
        item->kind != CPropItem::kText)
        return 0;
    char16_t text[256];
    m_activeEditor->GetText(text, 256, 0);
    // With emptyUnsets, an empty or all-space entry restores unsetValue and clears the fraction
    // and the known flag.
    if (item->emptyUnsets && std::u16string_view(text).find_first_not_of(u' ') == std::u16string_view::npos) {
        item->value = item->unsetValue;
        item->numerator = item->denominator = 0;
        item->known = 0;
        FreeImageBuffer(item->valueImage);
        SetAllDirty(1);
        return 1;
    }
    switch (item->CommitText(text)) {
    case CPropItem::Commit::NotANumber: ShowError(UiText(u"propUpdateErr")); return 0;
    case CPropItem::Commit::OutOfRange:
        ShowError(FormatRange(UiText(u"dlgUpdateRange"), item->minimum, item->maximum).c_str());
        return 0;
    case CPropItem::Commit::Ok: break;
    }
    FreeImageBuffer(item->valueImage);
    item->known = 1;
    SetAllDirty(1);
    return 1;
}

int CSPropertyList::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->code == MSG_MENU_COMMAND && m_edited && m_editMode == kEditChoice &&
        m_edited->kind == CPropItem::kChoice) {
        // param1 is a choice value plus kChoiceBase, as BeginEdit added it to the menu.
        const int32_t k = int32_t(message->param1);
        CPropItem* item = m_edited;
        item->selectedChoice = k - kChoiceBase;
        FreeImageBuffer(item->valueImage);
        item->known = 1;
        for (const CPropItem::Choice& c : item->choices)
            if (c.value + kChoiceBase == k)
                item->value = c.label;
        // CommitEdit runs while m_edited is still set, so the posted message carries this item; in
        // choice mode it returns at once.
        CommitEdit();
        m_edited = nullptr;
        m_editMode = kEditNone;
        SetAllDirty(1);
    }
    // Every message, handled here or not, also reaches the tree.
    return CSTree::OnSpriteMessage(message);
}

void CSPropertyList::OnLButtonDown(int x, int y, uint32_t flags)
{
    const SRect bar = m_scrollBar.Rect();
    // Clicks on a shown scroll bar never select a row.
    const bool onBar = m_scrollBar.IsVisible() && x >= bar.left && x < bar.right && y >= bar.top && y < bar.bottom;
    const int row = onBar ? -1 : RowAt(x, y);
    auto* item = row >= 0 ? dynamic_cast<CPropItem*>(Row(row).node) : nullptr;
    // Only clicks at or right of the label column on an editable item start an edit; others finish
    // the current edit and go to the tree.
    const bool editable = Editable(item) && x >= m_labelColumn;
    if (!editable) {
        BeginEdit(-1);
        CSTree::OnLButtonDown(x, y, flags);
        return;
    }
    SetSelection(row, true, true);
    // While an edit is open, a click only finishes it; the next click opens a new one.
    if (m_edited)
        BeginEdit(-1);
    else
        BeginEdit(row);
    // With kCaptureDelivery the base handler is skipped.
    if (!(flags & kCaptureDelivery))
        CMessageSprite::OnLButtonDown(x, y, flags);
}

void CSPropertyList::OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags)
{
    const bool enter = key == platform::vk::Return;
    // Enter commits and Escape discards; Escape never calls CommitEdit, so no MSG_PROP_COMMIT is
    // posted. Focus goes back to the list afterwards.
    if (m_edited && m_editMode == kEditText && (enter || key == platform::vk::Escape)) {
        if (enter && !CommitEdit())
            return; // the editor stays for a corrected value
        EndEditor();
        m_edited = nullptr;
        m_activeEditor = nullptr;
        m_editMode = kEditNone;
        SetAllDirty(1);
        if (m_window)
            m_window->SetFocus(this, true);
        return;
    }
    // Enter, or vk::F1 + 1, opens the selected editable row with its text selected; Enter on a row
    // that cannot be edited goes to a parent message sprite.
    if (enter || key == platform::vk::F1 + 1) {
        const int row = m_selected.load();
        auto* item = row >= 0 ? dynamic_cast<CPropItem*>(Row(row).node) : nullptr;
        if (Editable(item)) {
            if (BeginEdit(row) && m_editMode == kEditText) {
                m_editor.SelectAll();
                if (m_window)
                    m_window->SetFocus(&m_editor, true);
            }
            return;
        }
        if (enter)
            if (auto* owner = dynamic_cast<CMessageSprite*>(Parent()))
                owner->OnKeyDown(key, repeat, flags);
        return;
    }
    CSTree::OnKeyDown(key, repeat, flags);
}

void CSPropertyList::OnMouseMove(int x, int y, uint32_t flags)
{
    CSTree::OnMouseMove(x, y, flags);
    if (!m_window)
        return;
    const int row = RowAt(x, y);
    auto* item = row >= 0 ? dynamic_cast<CPropItem*>(Row(row).node) : nullptr;
    // A cut value shows its full text as a tooltip just above and left of it, except on the row
    // being edited; any other property row hides the tooltip, and a point with no property item
    // leaves it as it is.
    if (item && item->enabled && item->valueCut && item != m_edited && x >= m_labelColumn) {
        const SPoint p = LocalToWindowPoint({item->valueAt.x - 4, item->valueAt.y - 4});
        m_window->ShowTooltip(p.x, p.y, item->value.c_str(), false, true);
    } else if (item) {
        m_window->HideTooltip();
    }
}

int CSPropertyList::OnSetCursor(int x, int y)
{
    // Children, such as the open editor, get the point in their own coordinates first.
    if (CMessageSprite* child = ChildFromPoint(x, y)) {
        const SRect r = child->Rect();
        return child->OnSetCursor(x - r.left, y - r.top);
    }
    const int row = RowAt(x, y);
    const CTreeNode* node = Row(row).node;
    auto* item = dynamic_cast<const CPropItem*>(node);
    // The hand marks editable items and nodes with children; the return value tells whether it was
    // chosen.
    const bool hand = node && (Editable(item) || !node->children.empty());
    if (m_window)
        m_window->SetCursor(hand ? platform::StandardCursor::Hand : platform::StandardCursor::Arrow);
    return hand ? 1 : 0;
}
