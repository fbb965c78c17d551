// The photo property dialog: groups and items from a photo exiftool wrote, the edit mode, the
// save read back by exiftool and by the program, cancel and failed writes, refused entries, and
// the map address with the installation's base through a recording opener.
#include "album/ExifDlg.h"
#include "AlbumTestUtil.h"
#include "dialogs/DialogSupport.h"
#include "platform/DialogTemplate.h"
#include "platform/Format.h"
#include "platform/Settings.h"
#include "platform/Shell.h"
#include "platform/tests/FakeDesktopOpener.h"
#include "ui/StringTable.h"
#include "ui/DialogSprite.h"
#include "ui/ErrorText.h"
#include "ui/ToolkitControls.h"
#include "ui/tests/EnglishTexts.h"
#include "ui/tests/UiTestWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using albumtest::U16;
using platform::String16;

namespace {

int ExifTestImages(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    if (platform::StringView16(name) == u"exiftag.png") {
        if (!AllocImage8(out, 64, 16))
            return 0;
        std::fill(out.data, out.data + out.byteSize, uint8_t(180));
        return 1;
    }
    return DrawnUiImage(folder, name, out);
}

// Collects the texts the grid would show in error boxes. Each fixture clears it, and tests expect
// it empty after a good save and holding exactly one entry after a refused one.
std::vector<std::u16string> g_errors;

// Replaces the grid's error box: it records the text, ignores the other two arguments and returns
// 1, so no window appears.
int RecordError(const char16_t* text, int, int)
{
    g_errors.emplace_back(text);
    return 1;
}

// Reads the whole file as bytes so a photo can be compared before and after. A missing file gives
// an empty string, because the stream fails to open and nothing is copied.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// exiftool arguments for a camera photo. A '#' after a tag name makes exiftool write the number
// rather than a printed name. The position is latitude 10+30/60 = 10.5 S and longitude
// 20+15/60+36/3600 = 20.26 W, which the map tests expect as 10.500000S,20.260000W.
constexpr char kCamera[] = "-Make=Canon -Model=EOS -FNumber=2.8 -ExposureTime=1/60 -ISO=200 -ExposureProgram#=2 "
                           "-MeteringMode#=5 -GPSLatitude=\"10 30 0\" -GPSLatitudeRef=S -GPSLongitude=\"20 15 36\" "
                           "-GPSLongitudeRef=W";

// Builds one dialog over a photo in a temporary folder. The dialog keeps a pointer to info, so
// info must outlive it.
struct ExifFixture {
    UiTestWindow t{1000, 800};
    testutil::TempFolder dir;
    ImageInfo info;
    std::unique_ptr<CExifDlg> dialog;

    // The boxes shown: key and text.
    std::vector<std::pair<std::u16string, std::u16string>> boxes;

    ExifFixture()
    {
        g_bAnimation.store(0);
        g_errors.clear();
        SetUiImageSource(&ExifTestImages);
        ResetSharedUiImages();
        RegisterToolkitControls();
        // Message boxes raised by the dialog are captured into boxes instead of shown. The lambda
        // captures this, so the destructor has to unhook it before the fixture is gone.
        SetDialogTextMessageSource([this](const char16_t* key, const std::u16string& text, int, int) {
            boxes.emplace_back(key, text);
            return 1;
        });
    }
    ~ExifFixture()
    {
        // The dialog is destroyed first, while info and the message hook it may use still exist;
        // only then is the hook that captures this cleared.
        dialog.reset();
        SetDialogTextMessageSource(nullptr);
    }
    std::string P(const std::string& name) const { return dir.path() + "/" + name; }
    // Reads the photo into info first, so a missing or unreadable file fails before any dialog
    // exists. It then makes a new dialog over info and lays it out from a code-built template
    // holding the map button, Edit (id 1) and Cancel (id 2). Calling Open again replaces the
    // previous dialog. The error-box hook is set only after OnInitDialog, so errors raised while
    // the dialog starts are not recorded.
    bool Open(const std::string& name)
    {
        if (!info.ReadFile(U16(P(name)).c_str()))
            return false;
        dialog = std::make_unique<CExifDlg>();
        dialog->info = &info;
        dialog->filePath = U16(P(name));
        const auto layout = platform::DialogTemplate::FromData(
            CExifDlg::kTemplateId, CodeDialogTemplate(280, 260, u"Photo Property",
                                                      {{u"Button", u"dlgGoMap", CExifDlg::kMapButton, 7, 239, 70, 14},
                                                       {u"Button", u"Edit", 1, 168, 239, 50, 14},
                                                       {u"Button", u"Cancel", 2, 223, 239, 50, 14}}));
        if (!layout || !dialog->CreateFromTemplate(*layout, 0, 0, 0, 0) || !dialog->OnInitDialog())
            return false;
        dialog->PropList().m_errorBox = &RecordError;
        return true;
    }
    std::string Value(int32_t id)
    {
        CPropItem* item = dialog->Item(id);
        return item ? platform::Utf16ToUtf8(item->value) : "<none>";
    }
    // Scans the grid's current rows for the item with the id. It returns -1 when no row holds that
    // item.
    int RowOf(int32_t id)
    {
        CSPropertyList& list = dialog->PropList();
        for (int i = 0; i < list.RowCount(); ++i)
            if (auto* item = dynamic_cast<CPropItem*>(list.Row(i).node); item && item->id == id)
                return i;
        return -1;
    }
    // Matches top-level nodes on their text. Without a loaded text source the group texts are the
    // keys, such as exifGPS.
    CTreeNode* Group(const char16_t* text)
    {
        for (CTreeNode* g : dialog->PropList().Root().children)
            if (g->Text() && std::u16string(g->Text()) == text)
                return g;
        return nullptr;
    }
    // Types a value into the grid's editor for the item (committed by OK).
    void Type(int32_t id, const char16_t* text)
    {
        // ASSERT in a void helper returns only from Type, so the calling test carries on after a
        // failure here.
        const int row = RowOf(id);
        ASSERT_GE(row, 0) << id;
        ASSERT_NE(dialog->PropList().BeginEdit(row), nullptr);
        // The text stays uncommitted in the editor; the next OnOK or leaving the row decides
        // whether it is taken.
        dialog->PropList().Editor().SetText(text);
    }
    std::string Exiftool(const std::string& name, const std::string& tags)
    {
        // -s3 prints only the values, one per line in the order asked. exiftool's messages are
        // appended to a log rather than captured, so they cannot spoil the compared output.
        return testutil::Output("exiftool -s3 " + tags + " " + testutil::Quote(P(name)) + " 2>>\"${TMPDIR:-.}/tool-messages.log\"");
    }
};

} // namespace

TEST(ExifDialog, GroupsAndItemsFromThePhoto)
{
    ExifFixture f;
    albumtest::MakePhoto(f.P("cam.jpg"), kCamera, "40x30");
    ASSERT_TRUE(f.Open("cam.jpg"));
    std::vector<std::u16string> groups;
    for (CTreeNode* g : f.dialog->PropList().Root().children)
        groups.emplace_back(g->Text());
    // Without a text source the group names are their keys; the order is file, general, camera,
    // GPS.
    EXPECT_EQ(groups, (std::vector<std::u16string>{u"exifFile", u"exifGeneral", u"exifCamera", u"exifGPS"}));
    EXPECT_EQ(f.Group(u"exifGPS")->expanded, 0) << "GPS starts folded";
    EXPECT_EQ(f.Group(u"exifCamera")->expanded, 1);
    struct Case { int32_t id; const char* value; };
    // Ids 9, 19 and 24 are listed but empty because the photo lacks those tags, and ids 8 and 23
    // are not listed at all. The GPS values read as the reference letter followed by
    // degrees*minutes'seconds".
    const Case cases[] = {
        {1, "cam.jpg"}, {2, "40"}, {3, "30"}, {6, "Canon"}, {7, "EOS"}, {9, ""}, {15, "2.8"}, {16, "1/60"},
        {17, "200"}, {19, ""}, {24, ""}, {26, "S 10*30'0.000\""}, {27, "W 20*15'36.000\""},
        {8, "<none>"}, {23, "<none>"}, // absent: not listed
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.Value(c.id), c.value) << c.id;
    // selectedChoice holds the stored number, the one compared with Choice::value, so it equals
    // the value written with "#=": 2 and 5. An absent tag gives -1.
    EXPECT_EQ(f.dialog->Item(18)->selectedChoice, 2);
    EXPECT_EQ(f.dialog->Item(20)->selectedChoice, 5);
    EXPECT_EQ(f.dialog->Item(21)->selectedChoice, -1) << "no flash tag: unset, still listed";
    EXPECT_EQ(f.dialog->Item(19)->known, 0) << "no bias: shown as unknown";
    auto* edit = dynamic_cast<CMessageSprite*>(f.dialog->GetControl(1));
    auto* map = dynamic_cast<CMessageSprite*>(f.dialog->GetControl(CExifDlg::kMapButton));
    ASSERT_TRUE(edit && map);
    EXPECT_TRUE(edit->Enabled());
    EXPECT_TRUE(map->Enabled());
    // An enabled map button is drawn fully opaque (255); the disabled one in the PNG test has
    // opacity 100.
    EXPECT_EQ(map->Opacity(), 255);
    // Unfolding the GPS group shows its rows.
    const int before = f.dialog->PropList().RowCount();
    // The group's flag is set first and then the list's expand message is delivered to the dialog,
    // and the row count is checked only after that message. The two extra rows match the two GPS
    // values the photo carries.
    f.Group(u"exifGPS")->expanded = 1;
    SpriteMessage expand{};
    expand.code = MSG_TREE_EXPAND;
    expand.sender = &f.dialog->PropList();
    f.dialog->OnSpriteMessage(&expand);
    EXPECT_EQ(f.dialog->PropList().RowCount(), before + 2);
}

namespace {
const StringTable* g_programTexts = nullptr;
// A missing table or a missing key falls back to the key itself, so untranslated text shows its
// key.
const char16_t* ProgramText(const char16_t* key)
{
    const char16_t* text = g_programTexts ? g_programTexts->FindText(key) : nullptr;
    return text ? text : key;
}
// The program's texts in one language (English when `language` is empty) for the UI while it lives.
struct ProgramLanguage {
    // Loads the base texts and then, when a language file is named, that file on top of them.
    // loaded is false if either parse fails. The table is the UI's text source for as long as this
    // object lives, and the destructor unhooks it before the table is destroyed.
    explicit ProgramLanguage(const char* language)
    {
        const std::string program = std::string(ZENDRA_BINARY_DIR) + "/zendra/basic/";
        loaded = texts.Parse(U16(program + "resource.txt").c_str()) &&
                 (!*language || texts.Parse(U16(program + language).c_str()));
        g_programTexts = &texts;
        SetUiTextSource(&ProgramText);
    }
    ~ProgramLanguage()
    {
        SetUiTextSource(nullptr);
        g_programTexts = nullptr;
    }
    StringTable texts;
    bool loaded = false;
};
} // namespace

// With the program's own texts: a value the photo does not have reads "Unknown", not the name
// of an unsaved picture, and a camera's uncalibrated colour space (which the reader keeps as 2,
// the Adobe RGB convention) is one of the choices.
TEST(ExifDialog, UnknownValuesAndAnUncalibratedColourSpaceReadAsSuch)
{
    struct Case { const char* language; const char16_t* unknown; const char16_t* uncalibrated; };
    // The German file must translate both the "Unknown" text and the label of the uncalibrated
    // choice.
    const Case cases[] = { { "", u"Unknown", u"Uncalibrated" }, { "Localize/Deutsch.txt", u"Unbekannt", u"Nicht kalibriert" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        ProgramLanguage language(c.language);
        ASSERT_TRUE(language.loaded);
        {
            ExifFixture f;
            albumtest::MakePhoto(f.P("cam.jpg"), "-Make=Canon -Model=EOS -ColorSpace#=65535", "40x30");
            ASSERT_TRUE(f.Open("cam.jpg"));
            EXPECT_EQ(std::u16string(UiText(u"Unknown")), c.unknown);
            CPropItem* space = f.dialog->Item(14);
            ASSERT_NE(space, nullptr);
            std::u16string shown;
            // Looks up the label of the choice whose value equals selectedChoice. If none matches,
            // shown stays empty and the check fails, printing the number.
            for (const CPropItem::Choice& choice : space->choices)
                if (choice.value == space->selectedChoice)
                    shown = choice.label;
            EXPECT_EQ(shown, c.uncalibrated) << "selected " << space->selectedChoice;
        }
    }
}

// The dialog's numbers in the language's decimal mark, and a number typed in it reads as meant:
// "5,6" in German is 5.6, as exiftool reads the written file.
TEST(ExifDialog, NumbersAreShownAndTypedInTheLanguagesDecimalMark)
{
    struct Case { const char* language; const char16_t* fNumber; const char16_t* latitude; const char16_t* typed; };
    const Case cases[] = {
        { "", u"2.8", u"S 10*30'0.000\"", u"5.6" },
        { "Localize/Deutsch.txt", u"2,8", u"S 10*30'0,000\"", u"5,6" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        ProgramLanguage language(c.language);
        ASSERT_TRUE(language.loaded);
        {
            ExifFixture f;
            albumtest::MakePhoto(f.P("cam.jpg"), kCamera, "40x30");
            ASSERT_TRUE(f.Open("cam.jpg"));
            ASSERT_NE(f.dialog->Item(15), nullptr);
            EXPECT_EQ(f.dialog->Item(15)->value, c.fNumber);
            ASSERT_NE(f.dialog->Item(26), nullptr);
            EXPECT_EQ(f.dialog->Item(26)->value, c.latitude);
            // The first OnOK switches to edit mode; the second commits the open editor and saves.
            f.dialog->OnOK(); // "Edit"
            ASSERT_TRUE(f.dialog->EditMode());
            f.Type(15, c.typed);
            // Every typed character must be in the editor's allowed set, else a key such as the
            // German comma would be dropped before any commit.
            const std::u16string allowed = f.dialog->PropList().Editor().m_allowed;
            for (const char16_t* k = c.typed; *k; ++k)
                EXPECT_NE(allowed.find(*k), std::u16string::npos) << "the row's editor lets the key in";
            f.dialog->OnOK();
            ASSERT_EQ(f.dialog->Result(), 1);
            EXPECT_TRUE(g_errors.empty());
            // exiftool prints 5.6 in both languages, so the German "5,6" was stored as 5.6.
            EXPECT_EQ(f.Exiftool("cam.jpg", "-FNumber"), "5.6");
        }
    }
}

TEST(ExifDialog, OtherTypesCannotBeEditedAndNoPositionMeansNoMap)
{
    ExifFixture f;
    // The default photo is a PNG with no camera metadata and no position.
    albumtest::MakePhoto(f.P("plain.png"));
    ASSERT_TRUE(f.Open("plain.png"));
    EXPECT_EQ(f.Group(u"exifGPS"), nullptr);
    auto* edit = dynamic_cast<CMessageSprite*>(f.dialog->GetControl(1));
    auto* map = dynamic_cast<CMessageSprite*>(f.dialog->GetControl(CExifDlg::kMapButton));
    ASSERT_TRUE(edit && map);
    EXPECT_FALSE(edit->Enabled());
    EXPECT_FALSE(map->Enabled());
    EXPECT_EQ(map->Opacity(), 100);
    // With editing disabled, OnOK does not enter edit mode, and OpenMap returns 0 when there is no
    // position to show.
    f.dialog->OnOK();
    EXPECT_FALSE(f.dialog->EditMode());
    EXPECT_EQ(f.dialog->OpenMap(), 0);
}

TEST(ExifDialog, EditedValuesAreWrittenAndReadBack)
{
    ExifFixture f;
    albumtest::MakePhoto(f.P("cam.jpg"), kCamera);
    ASSERT_TRUE(f.Open("cam.jpg"));
    // editMark is 0 outside edit mode. Inside it, it is 1 for editable items and stays 0 for file
    // facts such as item 1.
    EXPECT_EQ(f.dialog->Item(7)->editMark, 0);
    f.dialog->OnOK(); // "Edit"
    ASSERT_TRUE(f.dialog->EditMode());
    EXPECT_EQ(f.dialog->Result(), 0) << "the first press stays open";
    EXPECT_EQ(f.dialog->Item(7)->editMark, 1);
    EXPECT_EQ(f.dialog->Item(8), nullptr);
    EXPECT_EQ(f.dialog->Item(1)->editMark, 0) << "file facts stay read-only";

    // The model is set directly on the item, while the others go through CommitText. ISO 0 is
    // accepted by the grid yet leaves the stored 200 unchanged.
    f.dialog->Item(7)->value = u"Zendra Cam";
    ASSERT_EQ(f.dialog->Item(15)->CommitText(u"5.6"), CPropItem::Commit::Ok);
    ASSERT_EQ(f.dialog->Item(17)->CommitText(u"0"), CPropItem::Commit::Ok);
    ASSERT_EQ(f.dialog->Item(24)->CommitText(u"35"), CPropItem::Commit::Ok);
    // Left in the editor: the saving OnOK has to commit it, or the file would keep 1/60.
    f.Type(16, u"1/8000"); // still in the editor: OK commits it
    f.dialog->OnOK();
    ASSERT_EQ(f.dialog->Result(), 1);
    EXPECT_TRUE(g_errors.empty());
    // A focal length typed as 35 reads back from exiftool as "35.0 mm".
    EXPECT_EQ(f.Exiftool("cam.jpg", "-Model -ExposureTime -FNumber -ISO -FocalLength -Make"),
              "Zendra Cam\n1/8000\n5.6\n200\n35.0 mm\nCanon")
        << "ISO 0 leaves the stored value";
    ImageInfo back;
    ASSERT_TRUE(back.ReadFile(U16(f.P("cam.jpg")).c_str()));
    EXPECT_EQ(back.exposureTime, (ExifRational{1, 8000})) << "a typed fraction stays as typed";
    // The typed "5.6" is stored as the fraction 56000/10000, while the typed "1/8000" keeps its
    // own numerator and denominator.
    EXPECT_EQ(back.fNumber, (ExifRational{56000, 10000}));
    EXPECT_EQ(back.gpsLatitudeRef, 'S') << "the rest of the metadata stays";
    // After a successful write the caller's info is updated from the new values.
    EXPECT_EQ(std::u16string(f.info.model), u"Zendra Cam") << "the caller's information follows the file";
}

TEST(ExifDialog, CancelAndFailedWritesLeaveFileAndInformation)
{
    ExifFixture f;
    albumtest::MakePhoto(f.P("cam.jpg"), kCamera);
    const std::string bytes = ReadAll(f.P("cam.jpg"));
    ASSERT_TRUE(f.Open("cam.jpg"));
    f.dialog->OnOK();
    f.dialog->Item(7)->value = u"Changed";
    // Command 2 is Cancel: Result becomes 2, and neither the file's bytes nor info.model change.
    f.dialog->OnCommand(2);
    EXPECT_EQ(f.dialog->Result(), 2);
    EXPECT_EQ(ReadAll(f.P("cam.jpg")), bytes) << "cancel writes nothing";
    EXPECT_EQ(std::u16string(f.info.model), u"EOS");

    // The photo went away while the dialog was open: it stays open in edit mode.
    ASSERT_TRUE(f.Open("cam.jpg"));
    f.dialog->OnOK();
    f.dialog->Item(7)->value = u"Changed";
    std::filesystem::remove(f.P("cam.jpg"));
    // Saving with the file removed fails. Result stays 0, the dialog stays in edit mode and info
    // keeps EOS.
    f.dialog->OnOK();
    EXPECT_EQ(f.dialog->Result(), 0);
    EXPECT_TRUE(f.dialog->EditMode());
    EXPECT_EQ(std::u16string(f.info.model), u"EOS") << "nothing committed without a written file";
    EXPECT_FALSE(std::filesystem::exists(f.P("cam.jpg")));
}

// A write the file refuses names the photo and why, and keeps the dialog open in edit mode with
// the caller's information and the file as they were: a photo whose metadata cannot be read (its
// EXIF block's TIFF header says 43, which exiftool reads past), a photo that went away.
TEST(ExifDialog, ARefusedWriteNamesThePhotoAndWhy)
{
    // English texts are loaded so the message and reason can be matched against UiText.
    uitest::EnglishTexts english;
    struct Case {
        const char* name;
        bool damaged, removed;
        const char16_t* reason;
    };
    const Case cases[] = {
        { "metadata that cannot be read", true, false, u"errDamagedPhoto" },
        { "the photo went away", false, true, u"fileMissing" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExifFixture f;
        albumtest::MakePhoto(f.P("cam.jpg"), kCamera);
        std::string bytes = ReadAll(f.P("cam.jpg"));
        if (c.damaged) {
            // The TIFF header starts right after "Exif\0\0". Its byte order "II" puts the low byte
            // of the 16-bit magic number at offset 2, and "MM" puts it at offset 3, so that byte
            // is the one overwritten.
            const size_t tiff = bytes.find(std::string("Exif\0\0", 6)) + 6;
            // Makes sure the header bytes lie inside the file before changing them.
            ASSERT_LT(tiff + 4, bytes.size());
            bytes[tiff + (bytes[tiff] == 'I' ? 2 : 3)] = 43;
            std::ofstream(f.P("cam.jpg"), std::ios::binary | std::ios::trunc) << bytes;
            // exiftool still reads the damaged file, so the refusal comes from the program's own
            // reader.
            ASSERT_EQ(f.Exiftool("cam.jpg", "-Model"), "EOS") << "exiftool reads it";
        }
        ASSERT_TRUE(f.Open("cam.jpg"));
        f.dialog->OnOK();
        f.Type(7, u"Changed");
        if (c.removed)
            std::filesystem::remove(f.P("cam.jpg"));
        f.dialog->OnOK();
        EXPECT_EQ(f.dialog->Result(), 0);
        EXPECT_TRUE(f.dialog->EditMode());
        // Exactly one box is expected, with key PropertiesNotSaved. Its text starts with that
        // message (rfind at 0) and also names the photo's path and the reason.
        ASSERT_EQ(f.boxes.size(), 1u);
        EXPECT_EQ(f.boxes[0].first, u"PropertiesNotSaved");
        const std::u16string& text = f.boxes[0].second;
        EXPECT_EQ(text.rfind(UiText(u"PropertiesNotSaved"), 0), 0u) << platform::Utf16ToUtf8(text);
        EXPECT_NE(text.find(U16(f.P("cam.jpg"))), std::u16string::npos) << platform::Utf16ToUtf8(text);
        // The missing-file reason is formatted with the photo's path, while the damaged-photo
        // reason is used as it stands.
        const std::u16string reason = c.removed ? std::u16string(*platform::Format(UiText(c.reason), U16(f.P("cam.jpg"))))
                                                : std::u16string(UiText(c.reason));
        EXPECT_NE(text.find(reason), std::u16string::npos) << platform::Utf16ToUtf8(text);
        // The damaged photo must keep its exact bytes; the removed one has nothing left to
        // compare.
        if (!c.removed) {
            EXPECT_EQ(ReadAll(f.P("cam.jpg")), bytes);
        }
    }
}

TEST(ExifDialog, RefusedEntriesKeepTheDialogOpen)
{
    ExifFixture f;
    albumtest::MakePhoto(f.P("cam.jpg"), kCamera);
    const std::string bytes = ReadAll(f.P("cam.jpg"));
    ASSERT_TRUE(f.Open("cam.jpg"));
    f.dialog->OnOK();
    struct Case { int32_t id; const char16_t* typed; };
    // Refused entries: letters in the ISO, a zero denominator in the exposure, an empty focal
    // length and a letter in the f-number.
    const Case cases[] = {{17, u"12a"}, {16, u"1/0"}, {24, u""}, {15, u"x"}};
    for (const Case& c : cases) {
        g_errors.clear();
        f.Type(c.id, c.typed);
        f.dialog->OnOK();
        EXPECT_EQ(f.dialog->Result(), 0) << c.id;
        // Each refusal raises exactly one error box through the grid and leaves Result at 0.
        EXPECT_EQ(g_errors.size(), 1u) << c.id;
        // A value the row accepts is put into the editor, and BeginEdit(-1) leaves the row, so the
        // next case starts without a pending bad entry.
        f.dialog->PropList().Editor().SetText(u"1");
        f.dialog->PropList().BeginEdit(-1);
    }
    // After all four refusals the file is byte for byte as it was.
    EXPECT_EQ(ReadAll(f.P("cam.jpg")), bytes);

    // An ISO beyond 16 bits is taken by the grid but not stored: the file keeps 200.
    f.Type(17, u"70000");
    f.dialog->PropList().BeginEdit(-1);
    f.dialog->OnOK();
    ASSERT_EQ(f.dialog->Result(), 1);
    EXPECT_EQ(f.Exiftool("cam.jpg", "-ISO"), "200");
}

TEST(ExifDialog, MapAddresses)
{
    ImageInfo info;
    auto set = [&](uint8_t latRef, ExifRational lat0, ExifRational lat1, ExifRational lat2, uint8_t lonRef,
                   ExifRational lon0, ExifRational lon1, ExifRational lon2) {
        info.gpsLatitudeRef = latRef;
        info.gpsLatitude[0] = lat0, info.gpsLatitude[1] = lat1, info.gpsLatitude[2] = lat2;
        info.gpsLongitudeRef = lonRef;
        info.gpsLongitude[0] = lon0, info.gpsLongitude[1] = lon1, info.gpsLongitude[2] = lon2;
    };
    const std::u16string base = u"https://map.example/?query=";
    set('S', {10, 1}, {30, 1}, {0, 1}, 'W', {20, 1}, {15, 1}, {36, 1});
    // Degrees + minutes/60 + seconds/3600, printed with six decimals and followed by the reference
    // letter: 10+30/60 = 10.5 and 20+15/60+36/3600 = 20.26.
    EXPECT_EQ(BuildMapAddress(info, base), base + u"10.500000S,20.260000W");
    set('N', {3390, 100}, {0, 1}, {0, 0}, 'E', {0, 1}, {0, 1}, {0, 1});
    // 3390/100 = 33.9, and the seconds {0, 0} count as 0 instead of dividing by zero.
    EXPECT_EQ(BuildMapAddress(info, base), base + u"33.900000N,0.000000E") << "a zero denominator counts 0";
    set('N', {1, 1}, {0, 1}, {0, 1}, 0, {5, 1}, {0, 1}, {0, 1});
    // A longitude reference of 0 gives an empty address, as does a latitude degree with a zero
    // denominator.
    EXPECT_EQ(BuildMapAddress(info, base), u"") << "no longitude reference: no place";
    set('N', {0, 0}, {0, 1}, {0, 1}, 'E', {5, 1}, {0, 1}, {0, 1});
    EXPECT_EQ(BuildMapAddress(info, base), u"") << "no latitude degrees";
}

TEST(ExifDialog, MapOpensTheInstallationsAddressThroughTheOpener)
{
    ExifFixture f;
    albumtest::MakePhoto(f.P("cam.jpg"), kCamera);
    const std::string opener = f.P("opener.sh"), record = f.P("opened.txt");
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record << "'\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    platform::SetShellOpener(opener);
    platform::SettingsStore& machine = platform::Settings(platform::SettingsScope::Machine);
    const String16 machineFile = machine.File();
    // Machine settings now point at a file that has not been written, so the first press uses the
    // built-in base. The real file name is saved for restoring afterwards.
    machine.SetFile(U16(f.P("machine.ini")));

    ASSERT_TRUE(f.Open("cam.jpg"));
    SpriteMessage press{};
    press.code = MSG_COMMAND;
    press.param1 = CExifDlg::kMapButton;
    // A press on the map button is delivered as MSG_COMMAND with the button's id, the same path a
    // real click takes.
    f.dialog->OnSpriteMessage(&press);
    // The opener runs on its own: wait (a hang guard) for each of its lines, or the second open
    // may write first.
    auto lines = [&] {
        const std::string text = ReadAll(record);
        return std::count(text.begin(), text.end(), '\n');
    };
    // Waits at most 600 × 50 ms = 30 s.
    for (int i = 0; i < 600 && lines() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Writes a machine settings file whose MapAddress gives another base. SetFile is called again
    // so the store reads the new file before OpenMap.
    std::ofstream(f.P("machine.ini")) << "; Zendra settings 1\n[\"Software\\\\Velmora\\\\Zendra\\\\Album\"]\n"
                                      << "\"MapAddress\"=\"https://maps.example.org/?q=\"\n";
    machine.SetFile(U16(f.P("machine.ini")));
    EXPECT_EQ(f.dialog->OpenMap(), 1);

    // The real settings file is restored before waiting, and the opener is cleared afterwards, so
    // later tests start as before.
    machine.SetFile(machineFile);
    for (int i = 0; i < 600 && lines() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    platform::SetShellOpener("");
    // The first line carries the built-in base and the second the configured one, both with the
    // same coordinates.
    EXPECT_EQ(ReadAll(record), "https://www.openstreetmap.org/search?query=10.500000S,20.260000W\n"
                               "https://maps.example.org/?q=10.500000S,20.260000W\n");
}

TEST(ExifDialog, TheMapOpensWithoutWaitingForTheOpenerAndKeepsItsTalkAway)
{
    // A desktop without a browser: xdg-open takes a second, complains on its streams and fails.
    // The map button must neither hold the dialog until then nor let the complaint reach the
    // terminal the program was started from.
    ExifFixture f;
    albumtest::MakePhoto(f.P("cam.jpg"), kCamera);
    ASSERT_TRUE(f.Open("cam.jpg"));
    std::string opened, talk;
    bool endedBeforeReturn = true;
    {
        // The fake opener lives only in this block, so it is torn down before the results are
        // checked.
        platform::test::FakeDesktopOpener opener(f.dir.path(), "1");
        SpriteMessage press{};
        press.code = MSG_COMMAND;
        press.param1 = CExifDlg::kMapButton;
        f.dialog->OnSpriteMessage(&press);
        // Checked right after the press returns: a finished opener at that point would mean the
        // press waited for it.
        endedBeforeReturn = opener.HasEnded();
        // WaitEnded is called before the opened address and the captured standard error are read.
        EXPECT_TRUE(opener.WaitEnded());
        opened = opener.Opened();
        talk = opener.OurStderr();
    }
    EXPECT_FALSE(endedBeforeReturn) << "the press waited for the opener";
    EXPECT_EQ(talk, "") << "the opener's complaint reached our standard error";
    EXPECT_EQ(opened, "https://www.openstreetmap.org/search?query=10.500000S,20.260000W\n");
}
