/*
 * Tests the batch-print dialog and the paper-size preset records it reads and writes. The fixture
 * builds a temporary program folder holding a four-preset papersize.set, three solid-colour
 * photos, and a file print backend whose paper is 203.2 x 266.7 mm with no margins. Open adds the
 * photos, creates the dialog from its template, initialises it and pushes it as modal; Close pops
 * it and then destroys it, so every Open is paired with a Close. SetUp points XDG_CONFIG_HOME into
 * the temporary folder and installs a text source backed by a parsed string table, and TearDown
 * restores both. Tests drive the dialog through selections, typed sizes, commands and injected
 * clicks, and check row texts, enabled actions, message keys counted by Asked, and what the
 * backend writes.
 */
#include "batch/BatchPrintDialog.h"

#include "imaging/ImageCodec/ImageLoad.h"
#include "platform/Printing.h"
#include "platform/tests/ImageFileTestUtil.h"
#include "ui/EditField.h"
#include "ui/StringTable.h"
#include "ui/Tree.h"
#include "ui/UiSeams.h"

#include "dialogs/tests/DialogTestSupport.h"

#include <cmath>
#include <filesystem>
#include <fstream>

using namespace dialogtest;
using namespace testutil;
namespace fs = std::filesystem;

namespace {

// Converts UTF-8 paths and literals into the UTF-16 strings the dialog and preset API take.
std::u16string U(const std::string& s)
{
    return platform::Utf8ToUtf16(s);
}

// Runs a shell command and returns all of its standard output. If popen fails, the result is an
// empty string, so a caller's search in it finds nothing and its expectation fails.
std::string CommandText(const std::string& command)
{
    std::string text;
    if (FILE* f = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        // fread returns 0 at end of stream or on error, which ends the loop; each chunk of up to
        // 4096 bytes is appended as it is read.
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        pclose(f);
    }
    return text;
}

// Print-setup stub that always chooses "Sheet", the name Sheet gives the backend's setup, and
// reports success without showing anything.
struct Chooser : IPrintSetupDialog {
    bool ChoosePrinter(const std::vector<std::u16string>&, const std::u16string&, std::u16string& chosen) override
    {
        chosen = u"Sheet";
        return true;
    }
};

// The printable area equals the paper, so the dialog's area is the whole sheet; the fixture's
// 203.2 x 266.7 mm is exactly 8 x 10.5 in.
platform::PrinterSetup Sheet(double widthMm, double heightMm)
{
    platform::PrinterSetup s;
    s.name = "Sheet";
    s.paperWidthMm = s.printableWidthMm = widthMm;
    s.paperHeightMm = s.printableHeightMm = heightMm;
    s.dpiX = s.dpiY = 300;
    return s;
}

// Each pixel takes four bytes in blue, green, red, alpha order, with alpha fully opaque. gtest's
// ASSERT macros need a void function, and a failed one returns only from this helper.
void WritePhoto(const std::string& path, int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    ImageBuffer8 p{};
    ASSERT_TRUE(AllocImage8(p, w, h));
    for (uint32_t i = 0; i < p.pixelCount; ++i) {
        uint8_t* q = p.data + size_t(i) * 4;
        q[0] = b, q[1] = g, q[2] = r, q[3] = 255;
    }
    ASSERT_TRUE(CodecSaveImage8(p, U(path).c_str(), false));
    FreeImageBuffer(p);
}

// Widths and heights are in inches, the unit the tests compare against AreaWidth and AreaHeight.
PaperSizePreset Preset(double w, double h, const char16_t* name)
{
    PaperSizePreset p;
    p.width = w;
    p.height = h;
    std::copy_n(name, std::char_traits<char16_t>::length(name), p.name);
    return p;
}

// A "papersize.set" of these records (and optional raw bytes after them).
void WritePresetFile(const std::string& path, const std::vector<PaperSizePreset>& presets,
                     const std::vector<uint8_t>& extra = {})
{
    // The file begins with the record size, here 80, in two bytes; the short-record test writes 72
    // there instead. After it, each record is copied whole.
    std::vector<uint8_t> bytes{80, 0};
    for (const PaperSizePreset& p : presets) {
        uint8_t r[kPaperPresetBytes];
        EncodePaperPreset(p, r);
        bytes.insert(bytes.end(), r, r + 80);
    }
    // Raw bytes after the last full record let a test append trailing data.
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    WriteAll(path, bytes);
}

// The table EnglishText reads from. The German test points it at another table and then points it
// back to english.
StringTable* g_english = nullptr;
// Returns the table's text for a key, or the key itself when no table is set or the key is not
// found.
const char16_t* EnglishText(const char16_t* key)
{
    const char16_t* text = g_english ? g_english->FindText(key) : nullptr;
    return text ? text : key;
}

class BatchPrint : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(english.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/resource.txt").c_str()));
        g_english = &english;
        SetUiTextSource(&EnglishText);
        // The old value is saved so TearDown can restore it, or unset the variable if it was not
        // set before.
        const char* v = std::getenv("XDG_CONFIG_HOME");
        hadConfig = v != nullptr;
        oldConfig = v ? v : "";
        // Points user configuration into the temporary folder, so a saved preset file lands there;
        // the save test checks for it under config.
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        fs::create_directories(program);
        fs::create_directories(out);
        // Given in this order, Letter does not fit the 8 x 10.5 in area. 4x6 and 5x7 fit as given,
        // and 10x7 fits turned.
        WritePresetFile(program + "/papersize.set", {Preset(8.5, 11, u"Letter"), Preset(4, 6, u"4x6"),
                                                     Preset(10, 7, u"10x7"), Preset(5, 7, u"5x7")});
        // Three 300 x 200 photos, p0 to p2, that differ only in their red level.
        for (int i = 0; i < 3; ++i) {
            photos.push_back(folder / ("p" + std::to_string(i) + ".png"));
            WritePhoto(photos.back(), 300, 200, uint8_t(50 * i), 100, 200);
        }
    }
    void TearDown() override
    {
        SetUiTextSource(nullptr);
        g_english = nullptr;
        if (hadConfig)
            setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    // 8 x 10.5 in paper: the device's whole millimetres make it 203 x 266 mm.
    std::unique_ptr<CBatchPrintDlg> Open(std::vector<std::string> paths = {})
    {
        // An empty list means all three fixture photos.
        if (paths.empty())
            paths = photos;
        auto d = std::make_unique<CBatchPrintDlg>(&chooser, &backend);
        // The trailing slash lets the loader append the file name directly to the folder.
        d->presetProgramFolder = U(program + "/");
        // If the dialog refuses any photo, Open returns null, which each test's ASSERT_NE catches.
        for (const std::string& p : paths)
            if (!d->AddPhoto(U(p)))
                return nullptr;
        if (!CreateDialogFromTemplate(*d, CBatchPrintDlg::kTemplateId) || !d->OnInitDialog())
            return nullptr;
        // The dialog must be the window's modal before injected clicks and Send reach it.
        w.t.window->PushModal(d.get());
        d->SetInitialFocus();
        return d;
    }
    void Close(std::unique_ptr<CBatchPrintDlg>& d)
    {
        // Pops the dialog from the modal stack before destroying it, which reverses what Open did.
        w.t.window->PopModal(d.get());
        d.reset();
    }
    CFlatSimpleList& List(CBatchPrintDlg& d, int32_t id) { return *dynamic_cast<CFlatSimpleList*>(d.GetControl(id)); }
    // Size-list row 0 is the custom size, so preset i of SizeRows sits on row i + 1. With SizeRows
    // listing 4x6, 5x7 and 10x7, "5x7" selects row 2. If the name is not listed, row stays 0 and
    // the ASSERT fails.
    void SelectSize(CBatchPrintDlg& d, const char16_t* name)
    {
        int row = 0;
        for (size_t i = 0; i < d.SizeRows().size(); ++i)
            if (std::u16string(d.Presets()[size_t(d.SizeRows()[i])].name) == name)
                row = int(i) + 1;
        ASSERT_GT(row, 0) << platform::Utf16ToUtf8(name);
        List(d, CBatchPrintDlg::kSizeListId).SetSelection(row, false, false);
    }
    // Selecting row 0 first makes the typed width and height the size that later actions use; the
    // text is parsed as if a user typed it.
    void Custom(CBatchPrintDlg& d, const char16_t* width, const char16_t* height)
    {
        List(d, CBatchPrintDlg::kSizeListId).SetSelection(0, false, false);
        dynamic_cast<CEditSprite*>(d.GetControl(CBatchPrintDlg::kWidthId))->SetText(width);
        dynamic_cast<CEditSprite*>(d.GetControl(CBatchPrintDlg::kHeightId))->SetText(height);
    }
    // Photo rows and their copy rows come interleaved, in the order the photo list shows them.
    std::vector<std::u16string> RowTexts(CBatchPrintDlg& d)
    {
        std::vector<std::u16string> t;
        for (size_t i = 0; i < d.Rows().size(); ++i)
            t.push_back(d.RowText(i));
        return t;
    }
    bool Enabled(CBatchPrintDlg& d, int32_t id) { return d.IsEnabled(id); }
    // A real click on an action of the panel, through the window's input.
    void ClickAction(CBatchPrintDlg& d, int32_t id)
    {
        PanelItem* item = d.ActionPanel().FindItem(id);
        ASSERT_NE(item, nullptr) << id;
        const SRect r = d.ActionPanel().LocalToWindowRect(item->rect);
        const platform::Point at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        w.t.Input().InjectMouseMove(at);
        w.t.Input().InjectButton(platform::MouseButton::Left, true, at);
        w.t.Input().InjectButton(platform::MouseButton::Left, false, at);
        w.t.Pump();
    }
    // Counts every message shown so far with this key, so a test that opens several dialogs
    // compares counts from before and after.
    size_t Asked(const char16_t* key)
    {
        return size_t(std::count_if(w.messages.begin(), w.messages.end(), [&](auto& m) { return m.key == key; }));
    }

    DialogWorld w;
    StringTable english;
    TempFolder folder;
    // Members are initialised in declaration order, so folder already exists when these paths are
    // built from it.
    std::string program = folder / "program";
    std::string out = folder / "out";
    std::vector<std::string> photos;
    Chooser chooser;
    // The backend writes its output into out, on paper of 8 x 10.5 in.
    platform::FilePrintBackend backend{out, Sheet(203.2, 266.7)};
    bool hadConfig = false;
    std::string oldConfig;
};

} // namespace

// Records go into the list directly, with no file involved.
TEST(PaperPresets, RecordsAreCheckedAndSortedByArea)
{
    PresetList list(kPaperSizePresets);
    struct Raw {
        double w, h;
        const char16_t* name;
    } raws[] = {{8.5, 11, u"Letter"}, {4, 6, u"4x6"}, {6, 4, u"6x4"}, {0, 5, u"zero"}, {-4, 6, u"negative"},
                {NAN, 6, u"nan"}, {INFINITY, 6, u"inf"}, {5000, 6, u"huge"}, {3.5, 5, u"small"}};
    for (const Raw& r : raws) {
        uint8_t record[kPaperPresetBytes];
        EncodePaperPreset(Preset(r.w, r.h, r.name), record);
        ASSERT_TRUE(list.Append(record));
    }
    // A name without its terminator is cut at 31 characters.
    uint8_t record[kPaperPresetBytes];
    EncodePaperPreset(Preset(1, 1, u"x"), record);
    // Overwrites the name field, starting at byte 16, with 32 'n' characters and leaves no
    // terminator. The 1 x 1 size gives it the smallest area, so it sorts first.
    for (int k = 0; k < 32; ++k)
        record[16 + 2 * k] = 'n', record[17 + 2 * k] = 0;
    ASSERT_TRUE(list.Append(record));
    const std::vector<PaperSizePreset> p = PaperPresetsFrom(list);
    std::vector<std::u16string> names;
    for (const PaperSizePreset& q : p)
        names.push_back(q.name);
    EXPECT_EQ(names, (std::vector<std::u16string>{std::u16string(31, u'n'), u"small", u"4x6", u"6x4", u"Letter"}))
        << "smallest area first, equal areas in file order, unusable sizes dropped";
}

TEST(PaperPresets, AShortRecordSizeLoadsZeroExtended)
{
    // A 72-byte record: the name's last 4 characters are the zero bytes added.
    TempFolder f;
    // The header says 72 bytes, and only 72 bytes of the encoded record follow. The loader extends
    // the record with zeros, which still end the name "four by six".
    std::vector<uint8_t> bytes{72, 0};
    uint8_t r[kPaperPresetBytes];
    EncodePaperPreset(Preset(4, 6, u"four by six"), r);
    bytes.insert(bytes.end(), r, r + 72);
    WriteAll(f / "papersize.set", bytes);
    // Points user configuration at a folder that does not exist, so the list comes from the file
    // in the program folder.
    setenv("XDG_CONFIG_HOME", (f / "nothing").c_str(), 1);
    PresetList list(kPaperSizePresets);
    list.programFolder = U(f / "");
    ASSERT_TRUE(list.Load());
    const auto p = PaperPresetsFrom(list);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(std::u16string(p[0].name), u"four by six");
    EXPECT_EQ(p[0].width, 4);
    unsetenv("XDG_CONFIG_HOME");
}

TEST_F(BatchPrint, TheSizeListShowsThePresetsThatFitSmallestFirst)
{
    auto d = Open();
    ASSERT_NE(d, nullptr);
    // 203 / 25.4 is about 7.992 in and 266 / 25.4 about 10.472 in. The device's whole millimetres
    // cut the 0.2 and 0.7 mm.
    EXPECT_NEAR(d->AreaWidth(), 203 / 25.4, 1e-4) << "whole millimetres";
    EXPECT_NEAR(d->AreaHeight(), 266 / 25.4, 1e-4);
    std::vector<std::u16string> listed;
    for (int i : d->SizeRows())
        listed.push_back(d->Presets()[size_t(i)].name);
    // 8.5 x 11 does not fit 7.99 x 10.47 in; 10 x 7 does, turned.
    EXPECT_EQ(listed, (std::vector<std::u16string>{u"4x6", u"5x7", u"10x7"}));
    // One row for the custom size plus the three presets that fit.
    EXPECT_EQ(List(*d, CBatchPrintDlg::kSizeListId).RowCount(), 4);
    Close(d);
}

TEST_F(BatchPrint, PresetCopiesAreCountedPerPhotoAndRemovedOneAtATime)
{
    auto d = Open();
    ASSERT_NE(d, nullptr);
    SelectSize(*d, u"4x6");
    // A selection of -1 selects no row, and AddCopies(true) then gives every photo a copy.
    List(*d, CBatchPrintDlg::kPhotoListId).SetSelection(-1, false, false);
    d->AddCopies(true);
    d->AddCopies(true);
    Custom(*d, u"2", u"3");
    List(*d, CBatchPrintDlg::kPhotoListId).SetSelection(2, false, false); // the second photo's row
    ASSERT_TRUE(d->Rows()[2].isPhoto);
    // AddCopies(false) adds one copy of the custom 2 x 3 size to the selected photo only. Its row
    // comes before p1's 4x6 row.
    d->AddCopies(false);
    EXPECT_EQ(RowTexts(*d), (std::vector<std::u16string>{u"p0", u"4x6(2)", u"p1", u"Custom 2.0 x 3.0", u"4x6(2)",
                                                          u"p2", u"4x6(2)"}));
    // Removing the preset row of the second photo leaves one copy.
    List(*d, CBatchPrintDlg::kPhotoListId).SetSelection(4, false, false);
    d->RemoveSelected();
    EXPECT_EQ(RowTexts(*d)[4], u"4x6(1)");
    // The custom row removes its copy; a photo row the photo.
    List(*d, CBatchPrintDlg::kPhotoListId).SetSelection(3, false, false);
    d->RemoveSelected();
    List(*d, CBatchPrintDlg::kPhotoListId).SetSelection(0, false, false);
    d->RemoveSelected();
    EXPECT_EQ(RowTexts(*d), (std::vector<std::u16string>{u"p1", u"4x6(1)", u"p2", u"4x6(2)"}));
    Close(d);
}

// In German the sizes are shown with its decimal comma, and a size typed with the comma (or the
// point) is read as it was meant: 2,5 inches, not 2.
TEST_F(BatchPrint, SizesShowAndTakeTheLanguagesDecimalMark)
{
    StringTable german;
    ASSERT_TRUE(german.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/resource.txt").c_str()));
    ASSERT_TRUE(german.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/Localize/Deutsch.txt").c_str()));
    g_english = &german;
    auto d = Open();
    ASSERT_NE(d, nullptr);
    struct Case {
        const char16_t *w, *h;
        const char16_t* row;
    } cases[] = {
        {u"2,5", u"3", u"Eigene 2,5 x 3,0"},
        {u"2.5", u"3,75", u"Eigene 2,5 x 3,8"},
    };
    for (const Case& c : cases) {
        Custom(*d, c.w, c.h);
        List(*d, CBatchPrintDlg::kPhotoListId).SetSelection(0, false, false);
        d->AddCopies(false);
        const std::vector<std::u16string> rows = RowTexts(*d);
        EXPECT_NE(std::find(rows.begin(), rows.end(), std::u16string(c.row)), rows.end()) << platform::Utf16ToUtf8(c.row);
    }
    // The whole printable area goes into the edits as the language writes it (the edit ends a
    // number longer than it holds with "..").
    d->AddFullCopy();
    for (int32_t id : {CBatchPrintDlg::kWidthId, CBatchPrintDlg::kHeightId}) {
        const std::u16string shown = dynamic_cast<CEditSprite*>(d->GetControl(id))->GetText();
        const std::u16string number = shown.substr(0, shown.find(u".."));
        EXPECT_NE(number.find(u','), std::u16string::npos) << platform::Utf16ToUtf8(shown);
        EXPECT_EQ(number.find(u'.'), std::u16string::npos) << platform::Utf16ToUtf8(shown);
    }
    Close(d);
    g_english = &english;
}

TEST_F(BatchPrint, CustomSizesOfZeroOrLargerThanTheAreaAreRefused)
{
    auto d = Open();
    ASSERT_NE(d, nullptr);
    struct Case {
        const char16_t *w, *h;
        size_t copies;
        size_t refused;
    } cases[] = {
        {u"0", u"4", 0, 0}, {u"", u"4", 0, 0}, {u"9", u"8.5", 0, 1}, {u"8", u"10.5", 0, 2},
        {u"10.4", u"7.9", 3, 2}, {u"7.99", u"10.47", 6, 2},
    };
    for (const Case& c : cases) {
        Custom(*d, c.w, c.h);
        List(*d, CBatchPrintDlg::kPhotoListId).SetSelection(-1, false, false);
        d->AddCopies(true);
        size_t copies = 0;
        for (auto& p : d->Photos())
            copies += p->copies.size();
        EXPECT_EQ(copies, c.copies) << platform::Utf16ToUtf8(c.w) << " x " << platform::Utf16ToUtf8(c.h);
        EXPECT_EQ(Asked(u"Cannotfitin"), c.refused);
    }
    Close(d);
}

TEST_F(BatchPrint, PresetsAreSavedByNameAndComeBackSortedByArea)
{
    {
        auto d = Open();
        ASSERT_NE(d, nullptr);
        int asked = 0;
        d->askPresetName = [&](std::u16string& name) {
            ++asked;
            name = u"Tiny";
            return true;
        };
        Custom(*d, u"7", u"5");
        d->SavePreset();
        // 7 x 5 matches the 5x7 preset turned, so saving asks for no name and adds nothing.
        EXPECT_EQ(asked, 0) << "5 x 7 is there already, turned";
        Custom(*d, u"1.5", u"2");
        d->SavePreset();
        EXPECT_EQ(asked, 1);
        // A new preset is appended at the end of the list; sorting by area happens only when the
        // list is loaded again.
        EXPECT_EQ(std::u16string(d->Presets().back().name), u"Tiny") << "appended until the next opening";
        // The same name in another case takes the new size.
        d->askPresetName = [&](std::u16string& name) {
            name = u"TINY";
            return true;
        };
        Custom(*d, u"1", u"2");
        d->SavePreset();
        // "TINY" matches "Tiny" regardless of case, so the count stays at four file presets plus
        // one and the size becomes 1 x 2.
        EXPECT_EQ(d->Presets().size(), 5u);
        EXPECT_EQ(d->Presets().back().width, 1);
        // Deleting a preset row.
        SelectSize(*d, u"10x7");
        d->DeletePreset();
        Close(d);
    }
    auto d = Open();
    ASSERT_NE(d, nullptr);
    std::vector<std::u16string> names;
    for (const PaperSizePreset& p : d->Presets())
        names.push_back(p.name);
    // The reloaded list is sorted by area: Tiny 2, 4x6 24, 5x7 35, Letter 93.5. The deleted 10x7
    // is gone, and the name keeps its first spelling.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Tiny", u"4x6", u"5x7", u"Letter"}));
    EXPECT_TRUE(fs::exists(folder / "config/Velmora Softwares/papersize.set"));
    Close(d);
}

// The paper-size file keeps at most MaxRecords presets: a size that would not fit is refused with
// a message, never kept in the list and lost at the next opening.
TEST_F(BatchPrint, APresetBeyondWhatTheFileKeepsIsRefusedAndSaid)
{
    PresetList file(kPaperSizePresets);
    // BuildPath gives the list its file path under the redirected configuration, where Save then
    // writes.
    ASSERT_TRUE(file.BuildPath());
    const size_t most = file.MaxRecords();
    ASSERT_GE(most, 1024u);
    // Writes one fewer preset than the file can hold, with widths 1.00, 1.01 and so on and height
    // 1, so the first case fills it exactly.
    for (size_t i = 0; i + 1 < most; ++i) {
        PaperSizePreset p;
        p.width = 1 + double(i) / 100;
        p.height = 1;
        const std::u16string name = u"P" + platform::Utf8ToUtf16(std::to_string(i));
        std::copy(name.begin(), name.end(), p.name);
        uint8_t record[kPaperPresetBytes];
        EncodePaperPreset(p, record);
        ASSERT_TRUE(file.Append(record));
    }
    ASSERT_TRUE(file.Save());
    struct Case { const char* why; const char16_t *w, *h, *name; size_t refused; };
    const Case cases[] = {
        { "the last preset that fits", u"2.3", u"3.1", u"Fits", 0 },
        { "one more", u"2.4", u"3.1", u"Beyond", 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto d = Open();
        ASSERT_NE(d, nullptr);
        d->askPresetName = [&](std::u16string& name) {
            name = c.name;
            return true;
        };
        Custom(*d, c.w, c.h);
        const size_t before = Asked(u"paperpresetfull");
        d->SavePreset();
        EXPECT_EQ(Asked(u"paperpresetfull") - before, c.refused);
        // In both cases the list holds exactly the maximum; the second case opens with the file
        // already full from the first.
        EXPECT_EQ(d->Presets().size(), most);
        Close(d);
        // What the next opening reads: the list as the dialog showed it.
        auto again = Open();
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->Presets().size(), most);
        const bool kept = std::any_of(again->Presets().begin(), again->Presets().end(),
                                      [&](const PaperSizePreset& p) { return std::u16string(p.name) == c.name; });
        EXPECT_EQ(kept, c.refused == 0);
        Close(again);
    }
}

TEST_F(BatchPrint, AnyChangeDiscardsTheLayoutAndOkWaitsForTheNextArrangement)
{
    auto d = Open();
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(Enabled(*d, CBatchPrintDlg::kArrangeId)) << "no copies yet";
    SelectSize(*d, u"4x6");
    List(*d, CBatchPrintDlg::kPhotoListId).SetSelection(-1, false, false);
    d->AddCopies(true);
    d->AddCopies(true);
    EXPECT_TRUE(Enabled(*d, CBatchPrintDlg::kArrangeId));
    // Id 1 is the OK button, which stays disabled until an arrangement exists.
    EXPECT_FALSE(Enabled(*d, 1));
    Send(w, d.get(), MSG_COMMAND, CBatchPrintDlg::kArrangeId);
    // Two 4 x 6 copies share a 203 x 266 mm sheet: three photos, three sheets.
    EXPECT_EQ(d->Sheets(), 3);
    EXPECT_TRUE(Enabled(*d, 1));
    d->AddCopies(true);
    // A new copy discards the arrangement: the sheet count drops to 0 and every copy's sheet goes
    // back to -1.
    EXPECT_EQ(d->Sheets(), 0);
    EXPECT_FALSE(Enabled(*d, 1)) << "a layout of copies that moved is never printed";
    for (auto& p : d->Photos())
        for (const PrintCopy& c : p->copies)
            EXPECT_EQ(c.sheet, -1);
    // The crop menu takes its three ids only.
    Send(w, d.get(), MSG_MENU_COMMAND, 201);
    EXPECT_EQ(d->m_cropMode, 1);
    Send(w, d.get(), MSG_MENU_COMMAND, 203);
    Send(w, d.get(), MSG_MENU_COMMAND, 204);
    EXPECT_EQ(d->m_cropMode, 1);
    Close(d);
}

TEST_F(BatchPrint, TheActionPanelCarriesTheStripIconsBesideTheCustomSize)
{
    auto d = Open();
    ASSERT_NE(d, nullptr);
    ImageList8 strip;
    ASSERT_TRUE(LoadUiImageStrip(UiImageFolder::Skin, u"batchprint.png", 16, strip));
    ASSERT_EQ(strip.size(), 11u);
    CPanelSprite& panel = d->ActionPanel();
    const SRect frame = d->GetControl(CBatchPrintDlg::kPanelFrameId)->Rect();
    EXPECT_EQ(panel.Rect(), frame);
    // The preset actions are placed relative to the width edit's top, measured from the panel
    // frame.
    const int y = d->GetControl(CBatchPrintDlg::kWidthId)->Rect().top - frame.top;
    ASSERT_GT(y, 140) << "the preset actions come after the copy actions";
    const int width = frame.Width();
    struct Row {
        int32_t id;
        int top, bottom, frame;
    };
    // Each action row is 30 pixels high. The two copy actions start after a 20-pixel gap at 80,
    // and the three preset actions end where the width edit starts. frame gives each row's icon
    // index in the 11-icon strip.
    const Row rows[] = {
        {CBatchPrintDlg::kAddPhotoId, 0, 30, 0},
        {CBatchPrintDlg::kRemoveId, 30, 60, 1},
        {CBatchPrintDlg::kAddCopyId, 80, 110, 2},
        {CBatchPrintDlg::kAddCopyAllId, 110, 140, 3},
        {CBatchPrintDlg::kSavePresetId, y - 30, y, 4},
        {CBatchPrintDlg::kDeletePresetId, y, y + 30, 7},
        {CBatchPrintDlg::kFullCopyId, y + 30, y + 60, 10},
    };
    EXPECT_EQ(panel.ItemCount(), int(std::size(rows)));
    EXPECT_LE(y + 60, frame.Height()) << "the last action fits its frame";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        PanelItem* item = panel.FindItem(r.id);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->rect, (SRect{0, r.top, width, r.bottom}));
        const ImageBuffer8& icon = *strip[size_t(r.frame)];
        ASSERT_EQ(item->icon.width, 16);
        EXPECT_TRUE(std::equal(icon.data, icon.data + icon.byteSize, item->icon.data)) << "frame " << r.frame;
        EXPECT_NE(item->labelImage.data, nullptr) << "the action is named";
    }
    // The size list: the custom row shows frame 6, the presets frame 5; copy rows the same.
    CTreeNode& sizes = List(*d, CBatchPrintDlg::kSizeListId).Items();
    ASSERT_GE(sizes.children.size(), 2u);
    const auto sameFrame = [&](const ImageBuffer8* shown, int index) {
        const ImageBuffer8& f = *strip[size_t(index)];
        return shown && shown->width == f.width && std::equal(f.data, f.data + f.byteSize, shown->data);
    };
    EXPECT_TRUE(sameFrame(sizes.children[0]->icon, 6));
    for (size_t i = 1; i < sizes.children.size(); ++i)
        EXPECT_TRUE(sameFrame(sizes.children[i]->icon, 5)) << i;

    // Clicks: "add a copy to every photo" works with a size chosen; "remove" waits for a row.
    SelectSize(*d, u"4x6");
    List(*d, CBatchPrintDlg::kPhotoListId).SetSelection(-1, false, false);
    // UpdateControls recomputes which actions are enabled from the current selections.
    d->UpdateControls();
    EXPECT_FALSE(Enabled(*d, CBatchPrintDlg::kRemoveId));
    EXPECT_TRUE(Enabled(*d, CBatchPrintDlg::kAddCopyAllId));
    EXPECT_TRUE(Enabled(*d, CBatchPrintDlg::kDeletePresetId));
    EXPECT_FALSE(Enabled(*d, CBatchPrintDlg::kSavePresetId)) << "a preset row, not the custom size";
    // Remove is disabled with no photo-list row selected, so this click changes nothing.
    ClickAction(*d, CBatchPrintDlg::kRemoveId);
    ClickAction(*d, CBatchPrintDlg::kAddCopyAllId);
    for (auto& p : d->Photos())
        EXPECT_EQ(p->copies.size(), 1u);
    // The second click comes within double-click time and must still add a copy, not be taken as a
    // double click.
    ClickAction(*d, CBatchPrintDlg::kAddCopyAllId); // quick enough to be a double click
    for (auto& p : d->Photos())
        EXPECT_EQ(p->copies.size(), 2u) << "a quick second press adds again";
    Custom(*d, u"3", u"2");
    d->UpdateControls();
    ClickAction(*d, CBatchPrintDlg::kAddCopyAllId);
    CTreeNode& photoRows = List(*d, CBatchPrintDlg::kPhotoListId).Items();
    ASSERT_EQ(photoRows.children.size(), d->Rows().size());
    for (size_t i = 0; i < d->Rows().size(); ++i) {
        const PrintListRow& r = d->Rows()[i];
        // Photo rows show the photo's own icon, custom copies (preset < 0) frame 6, and preset
        // copies frame 5.
        if (r.isPhoto)
            EXPECT_EQ(photoRows.children[i]->icon, &d->Photos()[size_t(r.photo)]->icon) << i;
        else
            EXPECT_TRUE(sameFrame(photoRows.children[i]->icon, r.preset < 0 ? 6 : 5)) << i;
    }
    List(*d, CBatchPrintDlg::kPhotoListId).SetSelection(0, false, false);
    d->UpdateControls();
    ClickAction(*d, CBatchPrintDlg::kRemoveId);
    EXPECT_EQ(d->Photos().size(), 2u) << "the photo row's photo went";
    Close(d);
}

TEST_F(BatchPrint, PhotosOfUnknownTypesOrWithoutAThumbnailAreRefused)
{
    // Built without Open: AddPhoto is called directly and the dialog is never shown.
    CBatchPrintDlg d(&chooser, &backend);
    WriteAll(folder / "raw.cr2", {1, 2, 3});
    WriteAll(folder / "notes.txt", {1, 2, 3});
    WriteAll(folder / "broken.png", {0x89, 'P', 'N', 'G'});
    EXPECT_EQ(d.AddPhoto(U(folder / "raw.cr2")), 0);
    EXPECT_EQ(d.AddPhoto(U(folder / "notes.txt")), 0);
    // An unknown extension, a text file and a truncated PNG are each refused with 0; only a
    // readable photo returns 1.
    EXPECT_EQ(d.AddPhoto(U(folder / "broken.png")), 0);
    EXPECT_EQ(d.AddPhoto(U(photos[0])), 1);
    ASSERT_EQ(d.Photos().size(), 1u);
    EXPECT_EQ(d.Photos()[0]->name, u"p0");
    // The thumbnail's longer side is 120 pixels, and the list icon is 22 pixels wide.
    EXPECT_EQ(std::max(d.Photos()[0]->thumbnail.width, d.Photos()[0]->thumbnail.height), 120);
    EXPECT_EQ(d.Photos()[0]->icon.width, 22);
    EXPECT_EQ(RunBatchPrintDialog({U(folder / "notes.txt")}, &chooser, &backend), 0) << "nothing to print: no dialog";
}

TEST_F(BatchPrint, PrintsTheArrangedSheetsAfterThePreparation)
{
    auto d = Open();
    ASSERT_NE(d, nullptr);
    SelectSize(*d, u"4x6");
    List(*d, CBatchPrintDlg::kPhotoListId).SetSelection(-1, false, false);
    d->AddCopies(true);
    d->AddCopies(true);
    Send(w, d.get(), MSG_COMMAND, CBatchPrintDlg::kArrangeId);
    ASSERT_EQ(d->Sheets(), 3);
    d->OnOK();
    // OnOK starts the preparation, and state 1 shows it is running; the result arrives only later,
    // while the window is pumped.
    EXPECT_EQ(d->PrintState(), 1);
    ASSERT_TRUE(w.PumpUntil([&] { return d->Result() != 0; }, 600000));
    EXPECT_EQ(d->Result(), 1);
    ASSERT_EQ(backend.Written().size(), 1u);
    // pdfinfo reads the written file. If the tool is missing, its error text ends up in info and
    // is printed by the failing expectation.
    const std::string info = CommandText("pdfinfo '" + backend.Written()[0] + "' 2>&1");
    EXPECT_NE(info.find("Pages:           3\n"), std::string::npos) << info;
    Close(d);
}

TEST_F(BatchPrint, ADialogClosedWhilePreparingLeavesNoJobBehind)
{
    auto d = Open();
    ASSERT_NE(d, nullptr);
    SelectSize(*d, u"4x6");
    List(*d, CBatchPrintDlg::kPhotoListId).SetSelection(-1, false, false);
    d->AddCopies(true);
    Send(w, d.get(), MSG_COMMAND, CBatchPrintDlg::kArrangeId);
    d->OnOK();
    EXPECT_EQ(d->PrintState(), 1);
    // Closing during preparation has to wait for the work to finish, and no file may be written
    // afterwards.
    Close(d); // destroyed with the preparation on the worker: it must wait, not crash
    EXPECT_TRUE(backend.Written().empty());
}

TEST_F(BatchPrint, AFailedPreparationNamesThePhotoAndPrintsNothing)
{
    auto d = Open();
    ASSERT_NE(d, nullptr);
    SelectSize(*d, u"4x6");
    List(*d, CBatchPrintDlg::kPhotoListId).SetSelection(-1, false, false);
    d->AddCopies(true);
    Send(w, d.get(), MSG_COMMAND, CBatchPrintDlg::kArrangeId);
    // The second photo is damaged after it was listed.
    WriteAll(photos[1], {0x89, 'P', 'N', 'G', 0, 0});
    d->OnOK();
    ASSERT_TRUE(w.PumpUntil([&] { return d->Result() != 0; }, 600000));
    // Result 2 marks the failed preparation, which shows a single message naming the photo and
    // writes nothing.
    EXPECT_EQ(d->Result(), 2);
    EXPECT_EQ(Asked(u"errwhenprintprepare"), 1u);
    EXPECT_TRUE(backend.Written().empty());
    Close(d);
}
