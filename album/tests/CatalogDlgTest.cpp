// The catalogue form: dates read back, the form turned into a condition (and refused where it
// is wrong), a catalogue shown again as it was stored, which items can be edited.
#include "album/CatalogDlg.h"

#include "ui/DrawnUiImages.h"
#include "ui/MessageBox.h"
#include "ui/ToolkitControls.h"
#include "ui/UiSeams.h"
#include "ui/tests/UiTestWindow.h"

#include <gtest/gtest.h>

#include <map>

using platform::String16;

namespace {

// Stands in for the program's text table while the tests run: each key gives a fixed English text,
// and a key not in the table gives nullptr. The choice lists are written as label^value pairs
// joined by |, so a choice's value can differ from its position in the list, as with Other formats
// at 100.
const char16_t* Texts(const char16_t* key)
{
    // Built once, on the first call, and shared by every fixture after it.
    static const std::map<String16, const char16_t*> texts = {
        {u"ErrorPropSet", u"Check %s"},
        {u"FileTypeEnum", u"Any^0|JPEG^1|Camera RAW^8|Other formats^100"},
        {u"SetRange", u"No range^0|Range^1"},
        {u"FileShapeEnum", u"Any^0|Width^1|Height^2|Long side^3|Not landscape^4|Landscape^5"},
        {u"AllYesNo", u"Any^0|No^1|Yes^2"},
        {u"ORAND", u"Any^0|All^1"},
    };
    const auto it = texts.find(key);
    return it == texts.end() ? nullptr : it->second;
}

// Each test builds its own fixture, so choices, items and collected messages never carry from one
// case to the next; the one exception is the static placeholder Item hands back for an unknown id.
struct FormFixture {
    UiTestWindow t{900, 700};
    std::unique_ptr<CAddCatalogDlg> dialog;
    // The texts of the error boxes the dialog raised, in the order raised; a case that expects a
    // refusal compares this with exactly one message.
    std::vector<String16> messages;

    // The image source, text source, shared images and control registration are all set here,
    // before Open creates a dialog that draws and looks up its texts through them.
    FormFixture()
    {
        SetUiImageSource(&DrawnUiImage);
        SetUiTextSource(&Texts);
        ResetSharedUiImages();
        RegisterToolkitControls();
    }
    // The dialog is destroyed while the text source is still installed; only then is the source
    // cleared, so the next fixture starts from its own constructor.
    ~FormFixture()
    {
        dialog.reset();
        SetUiTextSource(nullptr);
    }
    // Every call replaces the dialog, so the form starts from the given condition and name with
    // nothing of an earlier form left. Returns false when the template cannot be built, the dialog
    // cannot be created from it, or OnInitDialog fails; the && chain stops at the first of these.
    bool Open(const CatalogCondition& c = {}, const String16& name = u"")
    {
        dialog = std::make_unique<CAddCatalogDlg>();
        dialog->condition = c;
        dialog->name = name;
        // Replaces the real message box: only an error box with an OK button is expected, its text
        // is kept for the test, and returning 1 answers it as if OK were pressed.
        dialog->messageBox = [this](const char16_t* text, int kind, int buttons) {
            EXPECT_EQ(kind, kMbError);
            EXPECT_EQ(buttons, kMbOk);
            messages.emplace_back(text);
            return 1;
        };
        // As resources/dialogs/134.dlg lays it out.
        const auto layout = platform::DialogTemplate::FromData(
            CAddCatalogDlg::kTemplateId,
            CodeDialogTemplate(290, 290, u"Create Searching Catalog",
                               {{u"Static", u"Name of catalog", 1012, 7, 7, 160, 10},
                                {u"Edit", u"", CAddCatalogDlg::kNameId, 7, 19, 160, 14},
                                {u"Button", u"OK", 1, 156, 269, 64, 14},
                                {u"Button", u"Cancel", 2, 222, 269, 64, 14}}));
        return layout && dialog->CreateFromTemplate(*layout, 0, 0, 0, 0) && dialog->OnInitDialog();
    }
    // A missing id is reported as a test failure naming the id, and a shared static item is handed
    // back so the test can go on writing to it instead of dereferencing null; writes to that item
    // persist between calls.
    CPropItem& Item(int32_t id)
    {
        CPropItem* item = dialog->Item(id);
        EXPECT_NE(item, nullptr) << id;
        static CPropItem none;
        return item ? *item : none;
    }
    // known set to 1 marks the bound as set; an item left at known 0 is what the dialog treats as
    // an open end, as the open-end cases below show.
    void Set(int32_t id, const char16_t* text)
    {
        Item(id).value = text;
        Item(id).known = 1;
    }
    // Only the selected choice changes; no commit message is sent, so the enabled items are not
    // recomputed unless the test sends one itself, as EditableItemsFollowTheChoices does.
    void Choose(int32_t id, int32_t value) { Item(id).selectedChoice = value; }
    void Name(const char16_t* name)
    {
        dialog->name = name;
        dialog->UpdateData(0); // into the edit, which OK reads back
    }
};

// The text stays as a default-constructed entry has it, which is all the non-word slots need.
ConditionEntry E(int32_t kind, int32_t first, int32_t second)
{
    ConditionEntry e;
    e.kind = kind;
    e.first = first;
    e.second = second;
    return e;
}

// The text arrays are compared as String16 values, so only the characters before each array's
// terminator count.
bool Same(const ConditionEntry& a, const ConditionEntry& b)
{
    return a.kind == b.kind && a.first == b.first && a.second == b.second &&
           String16(a.text) == String16(b.text);
}

} // namespace

// Each text must give year×10000 + month×100 + day, or 0 when refused: "2019/12/31" gives
// 2019×10000 + 12×100 + 31 = 20191231. The cases accept years 1980 to 2100, months 1 to 12 and
// days 0 to 31, with ':', '-', '/', '_', '\' or blanks between the numbers.
TEST(CatalogDialog, ParseDateValue)
{
    // Two hundred digits, far more than any number field holds, used once as a year and once as a
    // day.
    const std::u16string longField(200, u'2');
    struct Case { std::u16string text; int value; };
    const Case cases[] = {
        {u"2019:05:01 12:00:00", 20190501},
        {u"2019-5-0", 20190500}, // a day of 0 is taken
        {u"2019-05-01", 20190501},
        {u"2019/12/31", 20191231},
        {u"  2020_1\\2 ", 20200102},
        {u"1980-01-01", 19800101},
        {u"2100-12-31", 21001231},
        {u"1979-12-31", 0},
        {u"2101-01-01", 0},
        {u"2019/13/01", 0},
        {u"2019/00/01", 0},
        {u"2019/01/32", 0},
        {u"2019-05", 0},
        {u"", 0},
        {u"Unknown", 0},
        {u"2019-0x5-01", 0},
        {u"-2019-05-01", 20190501}, // separators first are skipped
        {longField + u"-01-01", 0},  // no buffer to overflow, and no year either
        {u"2019-05-" + longField, 0},
        {u"00000002019-05-01", 0}, // over nine digits: refused, not wrapped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
        EXPECT_EQ(ParseDateValue(c.text.c_str()), c.value);
    }
    // A null pointer is refused like an empty text.
    EXPECT_EQ(ParseDateValue(nullptr), 0);
}

// Each case fills a fresh form, names it and presses OK. A refused form must raise exactly its one
// message and not end with result 1; an accepted one must raise none, end with 1, keep its name
// and fill exactly the listed slots.
TEST(CatalogDialog, FormBecomesACondition)
{
    struct Slot { int slot; ConditionEntry entry; };
    struct Case {
        const char* why;
        std::function<void(FormFixture&)> fill;
        const char16_t* name;
        std::vector<Slot> slots;      // every other slot stays empty
        String16 message;             // empty: accepted
    };
    const Case cases[] = {
        {"shutter 1/500 to 1/60 with camera data",
         [](FormFixture& f) {
             f.Choose(9, 2);
             f.Choose(22, 1);
             // The expected 20 and 166 equal ten thousand times the time in seconds, truncated:
             // 10000/500 = 20 and 10000/60 = 166.67, which gives 166.
             f.Set(23, u"1/500");
             f.Set(24, u"1/60");
         },
         u"Fast", {{kSlotCameraData, E(1, 1, 0)}, {kSlotShutter, E(2, 20, 166)}}, u""},
        {"ISO 100 to 400 in units of 50",
         [](FormFixture& f) {
             f.Choose(9, 2);
             f.Choose(16, 1);
             // ISO is stored in units of 50: 100/50 = 2 and 400/50 = 8.
             f.Set(17, u"100");
             f.Set(18, u"400");
         },
         u"ISO", {{kSlotCameraData, E(1, 1, 0)}, {kSlotIso, E(2, 2, 8)}}, u""},
        {"ISO 100 to 120 is one unit",
         [](FormFixture& f) {
             f.Choose(9, 2);
             f.Choose(16, 1);
             f.Set(17, u"100");
             // 120/50 truncates to 2, the same unit as the lower bound, so the range holds nothing
             // and is refused.
             f.Set(18, u"120");
         },
         u"ISO", {}, u"Check exifISO"},
        {"negative ISO",
         [](FormFixture& f) {
             f.Choose(9, 2);
             f.Choose(16, 1);
             f.Set(17, u"-500");
             f.Set(18, u"400");
         },
         u"ISO", {}, u"Check exifISO"},
        {"F-number 2.8 to 5.6",
         [](FormFixture& f) {
             f.Choose(9, 2);
             f.Choose(19, 1);
             // F-numbers are stored times ten: 2.8 gives 28 and 5.6 gives 56.
             f.Set(20, u"2.8");
             f.Set(21, u"5.6");
         },
         u"F", {{kSlotCameraData, E(1, 1, 0)}, {kSlotFNumber, E(2, 28, 56)}}, u""},
        {"a shutter bound beyond 32 bits once scaled",
         [](FormFixture& f) {
             f.Choose(9, 2);
             f.Choose(22, 1);
             f.Set(23, u"1");
             // Scaled by ten thousand, 300000 becomes 3,000,000,000, above INT32_MAX (2147483647),
             // so the form refuses the bound.
             f.Set(24, u"300000");
         },
         u"Long", {}, u"Check exifShutter"},
        {"F-number upper bound not above the lower",
         [](FormFixture& f) {
             f.Choose(9, 2);
             f.Choose(19, 1);
             // Equal bounds are refused too: the upper bound must be strictly above the lower.
             f.Set(20, u"4");
             f.Set(21, u"4");
         },
         u"F", {}, u"Check exifFnumber"},
        {"landscape only",
         [](FormFixture& f) { f.Choose(6, 5); },
         u"Wide", {{kSlotLandscape, E(1, 1, 0)}}, u""},
        {"not landscape",
         [](FormFixture& f) { f.Choose(6, 4); },
         u"Tall", {{kSlotLandscape, E(1, 0, 0)}}, u""},
        {"height range",
         [](FormFixture& f) {
             // Shape choice 2 sends the bounds in items 71 and 72 to the height slot; choice 1
             // sends the same items to the width slot.
             f.Choose(6, 2);
             f.Set(71, u"100");
             f.Set(72, u"2000");
         },
         u"H", {{kSlotHeight, E(2, 100, 2000)}}, u""},
        {"width range upside down",
         [](FormFixture& f) {
             f.Choose(6, 1);
             f.Set(71, u"500");
             f.Set(72, u"100");
         },
         u"W", {}, u"Check FileShape"},
        {"dates in order",
         [](FormFixture& f) {
             f.Choose(10, 1);
             f.Set(11, u"2019-05-01");
             f.Set(12, u"2020-01-01");
         },
         u"D", {{kSlotDate, E(3, 20190501, 20200101)}}, u""},
        {"dates the wrong way round",
         [](FormFixture& f) {
             f.Choose(10, 1);
             f.Set(11, u"2020-01-01");
             f.Set(12, u"2019-05-01");
         },
         u"D", {}, u"Check TimeRange"},
        {"date range without dates", [](FormFixture& f) { f.Choose(10, 1); }, u"D", {}, u"Check TimeRange"},
        // A bound left unset leaves its end of the range open: the bottom at the lowest value a
        // photo with the property holds, the top at the largest.
        {"dates from a day on",
         [](FormFixture& f) {
             f.Choose(10, 1);
             f.Set(11, u"2023-03-15");
         },
         u"D", {{kSlotDate, E(3, 20230315, INT32_MAX)}}, u""},
        {"dates up to a day, none of the undated",
         [](FormFixture& f) {
             f.Choose(10, 1);
             // Unlike the top, the open bottom becomes 1 and not 0, so photos whose date is 0, the
             // ones without a date, stay out.
             f.Set(12, u"2020-01-01");
         },
         u"D", {{kSlotDate, E(3, 1, 20200101)}}, u""},
        {"widths from 400 on",
         [](FormFixture& f) {
             f.Choose(6, 1);
             f.Set(71, u"400");
         },
         u"W", {{kSlotWidth, E(2, 400, INT32_MAX)}}, u""},
        {"a width range with no bound", [](FormFixture& f) { f.Choose(6, 1); }, u"W", {}, u"Check FileShape"},
        {"files up to 50000 bytes",
         [](FormFixture& f) {
             f.Choose(3, 1);
             // For the file size the open bottom is 0, so every length below the top is taken.
             f.Set(5, u"50000");
         },
         u"S", {{kSlotFileLength, E(2, 0, 50000)}}, u""},
        {"ISO up to 400, none without an ISO",
         [](FormFixture& f) {
             f.Choose(9, 2);
             f.Choose(16, 1);
             // Here too the open bottom is 1, not 0 as for the file size.
             f.Set(18, u"400");
         },
         u"ISO", {{kSlotCameraData, E(1, 1, 0)}, {kSlotIso, E(2, 1, 8)}}, u""},
        {"ISO from 800 on",
         [](FormFixture& f) {
             f.Choose(9, 2);
             f.Choose(16, 1);
             // 800/50 = 16.
             f.Set(17, u"800");
         },
         u"ISO", {{kSlotCameraData, E(1, 1, 0)}, {kSlotIso, E(2, 16, INT32_MAX)}}, u""},
        {"F-numbers from 8 on",
         [](FormFixture& f) {
             f.Choose(9, 2);
             f.Choose(19, 1);
             // 8 × 10 = 80.
             f.Set(20, u"8");
         },
         u"F", {{kSlotCameraData, E(1, 1, 0)}, {kSlotFNumber, E(2, 80, INT32_MAX)}}, u""},
        {"shutter times up to 1/60, none without one",
         [](FormFixture& f) {
             f.Choose(9, 2);
             f.Choose(22, 1);
             f.Set(24, u"1/60");
         },
         u"Fast", {{kSlotCameraData, E(1, 1, 0)}, {kSlotShutter, E(2, 1, 166)}}, u""},
        {"a shutter range with no bound",
         [](FormFixture& f) {
             f.Choose(9, 2);
             f.Choose(22, 1);
         },
         u"Fast", {}, u"Check exifShutter"},
        {"file size range",
         [](FormFixture& f) {
             f.Choose(3, 1);
             f.Set(4, u"1000");
             f.Set(5, u"50000");
         },
         u"S", {{kSlotFileLength, E(2, 1000, 50000)}}, u""},
        {"file size range upside down",
         [](FormFixture& f) {
             f.Choose(3, 1);
             f.Set(4, u"1000");
             f.Set(5, u"10");
         },
         u"S", {}, u"Check Filelength"},
        {"file size not a number",
         [](FormFixture& f) {
             f.Choose(3, 1);
             // "1k" is not a number, so the whole range is refused even though the upper bound is
             // valid.
             f.Set(4, u"1k");
             f.Set(5, u"10");
         },
         u"S", {}, u"Check Filelength"},
        {"other formats", [](FormFixture& f) { f.Choose(2, 100); }, u"T", {{kSlotFileType, E(2, 2, 8)}}, u""},
        {"camera RAW", [](FormFixture& f) { f.Choose(2, 8); }, u"T", {{kSlotFileType, E(1, 8, 0)}}, u""},
        {"no camera data drops the camera values set before",
         [](FormFixture& f) {
             f.Choose(9, 2);
             f.Set(13, u"Canon");
             f.Choose(16, 1);
             f.Set(17, u"100");
             f.Set(18, u"400");
             // Switching camera data back to No (1) before OK drops the maker and ISO range filled
             // in while it was Yes; only the camera-data entry, with 0, is stored.
             f.Choose(9, 1);
         },
         u"Old", {{kSlotCameraData, E(1, 0, 0)}}, u""},
        {"nothing set", [](FormFixture&) {}, u"Empty", {}, u"NoCondition"},
        {"no name", [](FormFixture& f) { f.Choose(6, 5); }, u"", {}, u"NameNotSet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FormFixture f;
        // A form that cannot open ends the whole test, not only this case.
        ASSERT_TRUE(f.Open());
        f.Name(c.name);
        c.fill(f);
        f.dialog->OnOK();
        if (!c.message.empty()) {
            EXPECT_EQ(f.messages, std::vector<String16>{c.message});
            EXPECT_NE(f.dialog->Result(), 1) << "the form stays open";
            continue;
        }
        EXPECT_TRUE(f.messages.empty());
        EXPECT_EQ(f.dialog->Result(), 1);
        EXPECT_EQ(f.dialog->name, c.name);
        // Every slot the case does not list must equal a default-constructed entry.
        for (int s = 0; s < kConditionSlots; ++s) {
            SCOPED_TRACE(s);
            ConditionEntry expected;
            for (const Slot& slot : c.slots)
                if (slot.slot == s)
                    expected = slot.entry;
            EXPECT_TRUE(Same(f.dialog->condition.slots[s], expected))
                << f.dialog->condition.slots[s].kind << " " << f.dialog->condition.slots[s].first << " "
                << f.dialog->condition.slots[s].second;
        }
    }
}

TEST(CatalogDialog, TextsAndKeywords)
{
    FormFixture f;
    ASSERT_TRUE(f.Open());
    f.Name(u"Holiday");
    f.Set(1, u"IMG 2019");
    f.Set(25, u"sea boat");
    // Choice 1 of the keyword row is stored as allKeywords 1.
    f.Choose(26, 1);
    f.Choose(9, 2);
    f.Set(13, u"Canon");
    f.Set(14, u"EOS 5D");
    // The flash choice 2 is stored as an entry with first 1.
    f.Choose(15, 2);
    f.dialog->OnOK();
    ASSERT_EQ(f.dialog->Result(), 1);
    const CatalogCondition& c = f.dialog->condition;
    // The expected entry has kind 4 and the file-name words copied into its text.
    EXPECT_TRUE(Same(c.slots[kSlotFileName], [] { auto e = E(4, 0, 0); std::u16string t = u"IMG 2019"; std::copy(t.begin(), t.end(), e.text); return e; }()));
    EXPECT_EQ(String16(c.keywords), u"sea boat");
    EXPECT_EQ(c.allKeywords, 1);
    EXPECT_EQ(String16(c.slots[kSlotMaker].text), u"Canon");
    EXPECT_EQ(c.slots[kSlotMaker].kind, 4);
    EXPECT_EQ(String16(c.slots[kSlotModel].text), u"EOS 5D");
    EXPECT_TRUE(Same(c.slots[kSlotFlash], E(1, 1, 0)));
}

TEST(CatalogDialog, AStoredCatalogueShowsAsStoredAndComesBackUnchanged)
{
    // The values are given as the dialog stores them, so showing the form and pressing OK must
    // give every slot back unchanged.
    CatalogCondition c{};
    c.slots[kSlotHeight] = E(2, 100, 2000);
    c.slots[kSlotDate] = E(3, 20190501, 20200101);
    c.slots[kSlotCameraData] = E(1, 1, 0);
    c.slots[kSlotIso] = E(2, 2, 8);
    c.slots[kSlotFNumber] = E(2, 28, 56);
    c.slots[kSlotShutter] = E(2, 20, 166);
    c.slots[kSlotFileType] = E(2, 2, 8);
    const std::u16string keywords = u"sea";
    std::copy(keywords.begin(), keywords.end(), c.keywords);

    FormFixture f;
    ASSERT_TRUE(f.Open(c, u"Mine"));
    // A choice of -2 or a null value means that part of the row is not checked.
    struct Shown { int32_t id; int32_t choice; const char16_t* value; };
    // ISO 2 to 8 shows as 100 and 400 (×50), the F-number 28 and 56 as 2.8 and 5.6, the shutter 20
    // as 1/500 (10000/20), and the file-type range 2 to 8 as the choice 100; the unset file size
    // shows as choice 0, as does the unset all-keywords flag.
    const Shown shown[] = {
        {2, 100, nullptr}, {6, 2, nullptr}, {71, -2, u"100"}, {72, -2, u"2000"},
        {10, 1, nullptr}, {11, -2, u"2019-05-01"}, {12, -2, u"2020-01-01"}, {25, -2, u"sea"}, {26, 0, nullptr},
        {9, 2, nullptr}, {16, 1, nullptr}, {17, -2, u"100"}, {18, -2, u"400"}, {19, 1, nullptr},
        {20, -2, u"2.8"}, {21, -2, u"5.6"}, {22, 1, nullptr}, {23, -2, u"1/500"}, {3, 0, nullptr},
    };
    for (const Shown& s : shown) {
        SCOPED_TRACE(s.id);
        if (s.choice != -2) {
            EXPECT_EQ(f.Item(s.id).selectedChoice, s.choice);
        }
        if (s.value) {
            EXPECT_EQ(f.Item(s.id).value, s.value);
        }
    }
    // OK without a change gives the stored condition back.
    f.dialog->OnOK();
    // The first message, if any, is printed to explain a refused OK.
    ASSERT_EQ(f.dialog->Result(), 1) << (f.messages.empty() ? "" : platform::Utf16ToUtf8(f.messages[0]));
    for (int s = 0; s < kConditionSlots; ++s) {
        SCOPED_TRACE(s);
        EXPECT_TRUE(Same(f.dialog->condition.slots[s], c.slots[s])) << f.dialog->condition.slots[s].first << " "
                                                                       << f.dialog->condition.slots[s].second;
    }
    EXPECT_EQ(String16(f.dialog->condition.keywords), u"sea");
}

// Open ends are stored as the range's extremes, and the form shows them as bounds not set (never
// as 2147483647, a day of year 0 or ISO 50), which OK keeps as they were.
TEST(CatalogDialog, AStoredCatalogueWithOpenEndsShowsThemUnsetAndKeepsThem)
{
    CatalogCondition c{};
    c.slots[kSlotWidth] = E(2, 400, INT32_MAX);
    c.slots[kSlotDate] = E(3, 1, 20200101);
    c.slots[kSlotCameraData] = E(1, 1, 0);
    c.slots[kSlotIso] = E(2, 1, 8);
    c.slots[kSlotFNumber] = E(2, 80, INT32_MAX);
    c.slots[kSlotShutter] = E(2, 1, 166);
    FormFixture f;
    ASSERT_TRUE(f.Open(c, u"Open"));
    struct Shown { int32_t id; const char16_t* value; }; // null: not set
    // 166 shows as 83/5000, which is 166/10000 reduced, and 80 as 8.0 with one decimal.
    const Shown shown[] = {
        {71, u"400"}, {72, nullptr}, {11, nullptr}, {12, u"2020-01-01"}, {17, nullptr}, {18, u"400"},
        {20, u"8.0"}, {21, nullptr}, {23, nullptr}, {24, u"83/5000"},
    };
    for (const Shown& s : shown) {
        SCOPED_TRACE(s.id);
        // known 0 is how an unset bound shows; the value is printed to show what the row holds
        // instead.
        EXPECT_EQ(f.Item(s.id).known, s.value ? 1 : 0) << platform::Utf16ToUtf8(f.Item(s.id).value);
        if (s.value) {
            EXPECT_EQ(f.Item(s.id).value, s.value);
        }
    }
    f.dialog->OnOK();
    ASSERT_EQ(f.dialog->Result(), 1) << (f.messages.empty() ? "" : platform::Utf16ToUtf8(f.messages[0]));
    for (int s = 0; s < kConditionSlots; ++s) {
        SCOPED_TRACE(s);
        EXPECT_TRUE(Same(f.dialog->condition.slots[s], c.slots[s])) << f.dialog->condition.slots[s].first << " "
                                                                       << f.dialog->condition.slots[s].second;
    }
}

TEST(CatalogDialog, EditableItemsFollowTheChoices)
{
    FormFixture f;
    ASSERT_TRUE(f.Open());
    // Returns the ids from the given list whose items are enabled, in list order, so a result
    // compares directly with an expected vector.
    auto enabled = [&](std::initializer_list<int32_t> ids) {
        std::vector<int32_t> on;
        for (int32_t id : ids)
            if (f.Item(id).enabled)
                on.push_back(id);
        return on;
    };
    const std::initializer_list<int32_t> all = {1, 2, 3, 4, 5, 6, 71, 72, 10, 11, 12, 25, 26, 9, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    // On a blank form only the choice rows and the free-text rows 1 and 25 can be edited.
    EXPECT_EQ(enabled(all), (std::vector<int32_t>{1, 2, 3, 6, 10, 25, 26, 9}));
    struct Step { int32_t id; int32_t choice; std::vector<int32_t> on; };
    // The steps are cumulative: each starts from the choices the earlier steps left.
    const Step steps[] = {
        {9, 2, {1, 2, 3, 6, 10, 25, 26, 9, 13, 14, 15, 16, 19, 22}},
        {16, 1, {1, 2, 3, 6, 10, 25, 26, 9, 13, 14, 15, 16, 17, 18, 19, 22}},
        {9, 1, {1, 2, 3, 6, 10, 25, 26, 9}}, // the ISO range is kept but cannot be edited
        {6, 3, {1, 2, 3, 6, 71, 72, 10, 25, 26, 9}},
        {6, 4, {1, 2, 3, 6, 10, 25, 26, 9}},
        {3, 1, {1, 2, 3, 4, 5, 6, 10, 25, 26, 9}},
        {10, 1, {1, 2, 3, 4, 5, 6, 10, 11, 12, 25, 26, 9}},
    };
    for (const Step& s : steps) {
        // The trace packs item and choice into one number: item 9 with choice 2 shows as 902.
        SCOPED_TRACE(s.id * 100 + s.choice);
        f.Choose(s.id, s.choice);
        // The message is made to look as if the dialog's list had committed an edit, which is what
        // makes OnSpriteMessage work out again which items are enabled.
        SpriteMessage m{};
        m.sender = &f.dialog->List();
        m.code = MSG_PROP_COMMIT;
        f.dialog->OnSpriteMessage(&m);
        EXPECT_EQ(enabled(all), s.on);
    }
}

TEST(CatalogDialog, AFormFilledWithPressesAndKeysBecomesACondition)
{
    FormFixture f;
    ASSERT_TRUE(f.Open());
    // The dialog is shown and pushed as the modal window so injected input reaches it; one frame
    // lays it out before the first press.
    f.dialog->SetVisible(1);
    f.t.window->PushModal(f.dialog.get());
    f.t.Frame();
    CSPropertyList& list = f.dialog->List();
    // The list's own boxes (an entry refused), counted instead of shown.
    static int listBoxes;
    // The counter is static so the capture-free lambda below can reach it; it is zeroed here
    // because it outlives the test.
    listBoxes = 0;
    list.m_errorBox = [](const char16_t*, int, int) { return ++listBoxes, 1; };
    platform::HeadlessControl& input = f.t.Input();
    auto settle = [&] {
        f.t.clock.Advance(400); // apart enough for no double click and no key repeat
        f.t.Pump();
        for (int i = 0; i < 20; ++i) { // a menu's opening or closing runs its course
            f.t.Frame();
            f.t.Pump();
        }
    };
    // Moves to the point, presses and releases there, then lets the results settle.
    auto press = [&](SPoint p) {
        input.InjectMouseMove({p.x, p.y});
        input.InjectButton(platform::MouseButton::Left, true, {p.x, p.y});
        input.InjectButton(platform::MouseButton::Left, false, {p.x, p.y});
        settle();
    };
    auto key = [&](uint32_t k) {
        input.InjectKey(k, true);
        input.InjectKey(k, false);
        settle();
    };
    auto type = [&](const char16_t* text) {
        input.InjectText(text);
        settle();
    };
    // Gives the index of the list row that shows the item with this id, or -1 when no row does.
    auto row = [&](int32_t id) {
        for (int r = 0; r < list.RowCount(); ++r)
            if (auto* item = dynamic_cast<CPropItem*>(list.Row(r).node); item && item->id == id)
                return r;
        return -1;
    };
    // In window points: a row's label or value, a control's middle.
    auto at = [&](int32_t id, bool value) {
        const int r = row(id);
        EXPECT_GE(r, 0) << id;
        // With a row height of 20, row 3 is hit at y = 3×20 + 10 = 70.
        return list.LocalToWindowPoint({value ? list.m_labelColumn + 60 : 40, r * list.m_rowHeight + list.m_rowHeight / 2});
    };
    // A missing control fails the test and gives the middle of an empty rectangle.
    auto control = [&](int32_t id) {
        CSprite* c = f.dialog->GetControl(id);
        EXPECT_NE(c, nullptr) << id;
        const SRect r = c ? c->Rect() : SRect{};
        return f.dialog->LocalToWindowPoint({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    };

    // Pressing the name edit gives it the focus, so the typed text goes there.
    press(control(CAddCatalogDlg::kNameId));
    type(u"Wide ones");
    // A press on a value opens its editor; Enter keeps what was typed.
    press(at(1, true));
    type(u"IMG");
    key(platform::vk::Return);
    EXPECT_EQ(f.Item(1).value, u"IMG");
    // A null Edited() means no editor is left open.
    EXPECT_EQ(list.Edited(), nullptr);
    // The shape row chosen by its label, its menu opened with F2, the last choice taken.
    press(at(6, false));
    key(platform::vk::F1 + 1);
    ASSERT_EQ(list.EditMode(), CSPropertyList::kEditChoice);
    // End moves to the shape list's last choice, Landscape, whose value is 5.
    key(platform::vk::End);
    key(platform::vk::Return);
    EXPECT_EQ(f.Item(6).selectedChoice, 5);
    // Down to the file size range, Enter for its menu, "Range" by its letter.
    press(at(3, false));
    key(platform::vk::Return);
    ASSERT_EQ(list.EditMode(), CSPropertyList::kEditChoice);
    key(platform::vk::Down);
    key(platform::vk::Down);
    key(platform::vk::Return);
    EXPECT_EQ(f.Item(3).selectedChoice, 1);
    EXPECT_EQ(f.Item(4).enabled, 1) << "the range's bounds open";
    // A bound's editor opened and left empty: the bound stays not set, and no box comes.
    press(at(4, false));
    key(platform::vk::F1 + 1);
    key(platform::vk::Return);
    EXPECT_EQ(list.Edited(), nullptr) << "the empty entry was taken";
    EXPECT_EQ(f.Item(4).known, 0);
    EXPECT_EQ(listBoxes, 0);
    // For each bound: its row selected by its label, its editor opened with F2, the text typed and
    // taken with Enter.
    for (auto [id, text] : {std::pair{4, u"1000"}, std::pair{5, u"90000"}}) {
        press(at(id, false));
        key(platform::vk::F1 + 1);
        type(text);
        key(platform::vk::Return);
        EXPECT_EQ(f.Item(id).value, text);
    }
    // The dates' range by its menu, the first day typed, the last one's editor left empty: that
    // end stays open, without a box.
    press(at(10, false));
    key(platform::vk::Return);
    ASSERT_EQ(list.EditMode(), CSPropertyList::kEditChoice);
    key(platform::vk::Down);
    key(platform::vk::Down);
    key(platform::vk::Return);
    ASSERT_EQ(f.Item(10).selectedChoice, 1);
    for (auto [id, text] : {std::pair{11, u"2019-05-01"}, std::pair{12, u""}}) {
        press(at(id, false));
        key(platform::vk::F1 + 1);
        type(text);
        key(platform::vk::Return);
        EXPECT_EQ(list.Edited(), nullptr) << id << ": the entry was taken";
    }
    // The last day, left empty, stays unset, so the date slot's top becomes INT32_MAX below.
    EXPECT_EQ(f.Item(12).known, 0);
    EXPECT_EQ(listBoxes, 0);
    // Control 1 is the template's OK button.
    press(control(1));
    EXPECT_TRUE(f.messages.empty()) << (f.messages.empty() ? "" : platform::Utf16ToUtf8(f.messages[0]));
    ASSERT_EQ(f.dialog->Result(), 1);
    EXPECT_EQ(f.dialog->name, u"Wide ones");
    const CatalogCondition& c = f.dialog->condition;
    EXPECT_EQ(String16(c.slots[kSlotFileName].text), u"IMG");
    EXPECT_TRUE(Same(c.slots[kSlotLandscape], E(1, 1, 0)));
    EXPECT_TRUE(Same(c.slots[kSlotFileLength], E(2, 1000, 90000)));
    EXPECT_TRUE(Same(c.slots[kSlotDate], E(3, 20190501, INT32_MAX)));
    // Undoes the PushModal before the fixture destroys the dialog.
    f.t.window->PopModal(f.dialog.get());
}
