/*
 * Tests the path splitting and name checks used for renaming, then drives CRenameDlg inside a test
 * dialog world. The fixture adds entries from paths under in, creates the dialog from its
 * template, runs OnInitDialog and pushes it as modal. A test then types a name, picks a format by
 * menu command, sets m_remove and calls UpdateData(0), then OnOK. Results are read from Result,
 * m_failures, the files left in the folder and the messages w collected. Close pops the dialog
 * before it is destroyed, so each test runs Open, then its edits, then OnOK, then Close.
 */
#include "batch/RenameDialog.h"

#include "imaging/ImageCodec/ImageLoad.h"
#include "platform/tests/ImageFileTestUtil.h"
#include "ui/Button.h"
#include "ui/CheckBox.h"
#include "ui/EditField.h"
#include "ui/ErrorText.h"
#include "ui/UiSeams.h"

#include "dialogs/tests/DialogTestSupport.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace dialogtest;
using namespace testutil;
namespace fs = std::filesystem;

namespace {

std::u16string U(const std::string& s)
{
    return platform::Utf8ToUtf16(s);
}

// Fills every pixel with level in bytes 0 and 2, half of it in byte 1, and 255 in byte 3.
// Different levels give files with different bytes, which lets content comparisons tell files
// apart.
void WritePhoto(const std::string& path, int width, int height, uint8_t level)
{
    ImageBuffer8 picture{};
    ASSERT_TRUE(AllocImage8(picture, width, height));
    for (uint32_t i = 0; i < picture.pixelCount; ++i) {
        uint8_t* p = picture.data + size_t(i) * 4;
        p[0] = level, p[1] = uint8_t(level / 2), p[2] = level, p[3] = 255;
    }
    ASSERT_TRUE(CodecSaveImage8(picture, U(path).c_str(), false)) << path;
    FreeImageBuffer(picture);
}

// Width of the picture in the file, -1 when it does not read.
int WidthOf(const std::string& path)
{
    // Used to check that a converted file decodes with its source's width.
    ImageBuffer8 picture{};
    const int w = CodecLoadImage8(picture, U(path).c_str()) ? picture.width : -1;
    FreeImageBuffer(picture);
    return w;
}

// The whole file as a string, empty when it cannot be opened. Comparing it before and after shows
// a file was moved rather than re-encoded, or left untouched.
std::string Bytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Sorted, so comparisons do not depend on the order of directory iteration.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class RenameDialog : public ::testing::Test {
protected:
    // Returns null when the template cannot be created or OnInitDialog fails. Paths are relative
    // to in.
    std::unique_ptr<CRenameDlg> Open(const std::vector<std::string>& paths)
    {
        auto d = std::make_unique<CRenameDlg>();
        for (const std::string& p : paths)
            d->AddEntry(U(in + "/" + p));
        if (!CreateDialogFromTemplate(*d, CRenameDlg::kTemplateId) || !d->OnInitDialog())
            return nullptr;
        w.t.window->PushModal(d.get());
        return d;
    }
    // Pops the dialog from the modal stack before destroying it, so the window never holds a
    // pointer to a freed dialog.
    void Close(std::unique_ptr<CRenameDlg>& d)
    {
        w.t.window->PopModal(d.get());
        d.reset();
    }
    // Sets the field's text directly, which bypasses the typing filter. This is how the tests
    // reach names such as "..".
    void Type(CRenameDlg& d, const char16_t* name)
    {
        auto* e = dynamic_cast<CEditSprite*>(d.GetControl(CRenameDlg::kNameId));
        ASSERT_NE(e, nullptr);
        e->SetText(name);
    }
    static bool Shown(CRenameDlg& d, int32_t id) { return d.GetControl(id) && d.GetControl(id)->IsVisible(); }
    static std::u16string FormatText(CRenameDlg& d)
    {
        auto* b = dynamic_cast<CSButton*>(d.GetControl(CRenameDlg::kFormatId));
        return b ? std::u16string(b->Caption()) : u"?";
    }
    // Counts the messages shown with this key; each failure reported adds one.
    size_t Asked(const char16_t* key)
    {
        return size_t(std::count_if(w.messages.begin(), w.messages.end(), [&](auto& m) { return m.key == key; }));
    }

    // w holds the window, input and shown messages; in is created fresh by SetUp for each test.
    DialogWorld w;
    TempFolder folder;
    std::string in = folder / "in";
    void SetUp() override { fs::create_directories(in); }
};

} // namespace

// Only the last dot after the last separator starts the extension, so "/p.d/noext" has none and
// ".hidden" is all name. A 257-character name or a 32-character extension is refused rather than
// cut. Names are refused when empty, "." or "..", or when they hold a separator of either kind or
// a control character; "..x" is accepted.
TEST(RenamePaths, SplitsFolderNameAndExtension)
{
    struct Case {
        const char16_t* path;
        const char16_t *folder, *name, *extension;
        bool ok;
    } cases[] = {
        {u"/p/IMG_1.jpg", u"/p/", u"IMG_1", u".jpg", true},
        {u"/p.d/noext", u"/p.d/", u"noext", u"", true},
        {u"/p/a.b.png", u"/p/", u"a.b", u".png", true},
        {u"/p/.hidden", u"/p/", u".hidden", u"", true},
        {u"x", u"", u"x", u"", true},
        {u"", u"", u"", u"", true},
    };
    for (const Case& c : cases) {
        RenameParts p;
        EXPECT_EQ(SplitRenamePath(c.path, p), c.ok) << platform::Utf16ToUtf8(c.path);
        EXPECT_EQ(p.folder, c.folder);
        EXPECT_EQ(p.name, c.name);
        EXPECT_EQ(p.extension, c.extension);
    }
    RenameParts p;
    EXPECT_FALSE(SplitRenamePath(u"/p/" + std::u16string(257, u'n') + u".jpg", p)) << "a name too long is not cut";
    EXPECT_FALSE(SplitRenamePath(u"/p/a." + std::u16string(32, u'e'), p)) << "nor an extension";

    for (const char16_t* bad : {u"", u".", u"..", u"a/b", u"a\\b", u"a\nb", u"tab\t"})
        EXPECT_FALSE(IsAcceptableFileName(bad)) << platform::Utf16ToUtf8(bad);
    for (const char16_t* good : {u"trip", u"Trip 2024", u"a.b", u"..x"})
        EXPECT_TRUE(IsAcceptableFileName(good)) << platform::Utf16ToUtf8(good);
}

// With one photo, the field shows the name without its extension, the format button shows ".jpg"
// and the remove box is hidden.
TEST_F(RenameDialog, OnePhotoIsRenamedInItsFolderWithoutTheCheckBox)
{
    WritePhoto(in + "/IMG_1.jpg", 30, 20, 100);
    const std::string before = Bytes(in + "/IMG_1.jpg");
    auto d = Open({"IMG_1.jpg"});
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::u16string(dynamic_cast<CEditSprite*>(d->GetControl(CRenameDlg::kNameId))->GetText()), u"IMG_1");
    EXPECT_EQ(FormatText(*d), u".jpg") << "one photo: the button shows its own extension";
    EXPECT_FALSE(Shown(*d, CRenameDlg::kRemoveId));
    Type(*d, u"trip");
    d->OnOK();
    EXPECT_EQ(d->Result(), 1);
    EXPECT_EQ(Names(in), (std::vector<std::string>{"trip.jpg"}));
    EXPECT_EQ(Bytes(in + "/trip.jpg"), before) << "a rename moves the file, it does not re-encode";
    EXPECT_EQ(Asked(u"errorrename"), 0u);
    Close(d);
}

// Cases: a taken name is reported once and nothing is replaced. The photo's own name needs no
// rename and reports nothing. A case-only change of its own name is carried out. A case-only name
// that belongs to another file is reported. level += 50 gives each file different bytes, so the
// other file can be shown to be untouched.
TEST_F(RenameDialog, RenamingOntoAnExistingFileFailsAndReplacesNothing)
{
    EnglishTexts english;
    struct Case {
        const char* what;
        const char16_t* name;
        std::vector<std::string> files;
        std::vector<std::string> after;
        size_t errors;
    } cases[] = {
        {"an existing name", u"taken", {"IMG_1.jpg", "taken.jpg"}, {"IMG_1.jpg", "taken.jpg"}, 1},
        {"the same name", u"IMG_1", {"IMG_1.jpg"}, {"IMG_1.jpg"}, 0},
        {"only the case changes", u"img_1", {"IMG_1.jpg"}, {"img_1.jpg"}, 0},
        {"a case-only name of another file", u"img_1", {"IMG_1.jpg", "img_1.jpg"}, {"IMG_1.jpg", "img_1.jpg"}, 1},
    };
    for (const Case& c : cases) {
        fs::remove_all(in);
        fs::create_directories(in);
        uint8_t level = 40;
        for (const std::string& f : c.files)
            WritePhoto(in + "/" + f, 16, 16, level += 50);
        const std::string other = c.files.size() > 1 ? Bytes(in + "/" + c.files[1]) : "";
        w.messages.clear();
        auto d = Open({"IMG_1.jpg"});
        ASSERT_NE(d, nullptr) << c.what;
        Type(*d, c.name);
        d->OnOK();
        EXPECT_EQ(d->Result(), 1) << c.what << ": the dialog closes after telling";
        EXPECT_EQ(Names(in), c.after) << c.what;
        EXPECT_EQ(Asked(u"errorrename"), c.errors) << c.what;
        // The expected text is the errorrename line, a newline, then RenameFailedNamed filled with
        // the source name, the target name and the text for EEXIST.
        if (c.errors && !w.messages.empty()) {
            // Said with the names and why: another file has that name, and it is never replaced.
            const std::u16string line = *platform::Format(UiText(u"RenameFailedNamed"), u"IMG_1.jpg",
                                                          std::u16string(c.name) + u".jpg", ErrorReasonText(EEXIST));
            EXPECT_EQ(w.messages.back().text, std::u16string(UiText(u"errorrename")) + u"\n" + line) << c.what;
        }
        if (!other.empty()) {
            EXPECT_EQ(Bytes(in + "/" + c.files[1]), other) << c.what << ": the other file is untouched";
        }
        Close(d);
    }
}

// An empty name or ".." gives Result 0 and moves nothing. RenameOrConvert is then called directly
// with "../up", and it returns 0 with the folder unchanged.
TEST_F(RenameDialog, AnEmptyOrUnsafeNameKeepsTheDialogOpen)
{
    WritePhoto(in + "/IMG_1.jpg", 16, 16, 80);
    for (const char16_t* name : {u"", u".."}) {
        auto d = Open({"IMG_1.jpg"});
        ASSERT_NE(d, nullptr);
        Type(*d, name);
        d->OnOK();
        EXPECT_EQ(d->Result(), 0);
        EXPECT_EQ(Names(in), (std::vector<std::string>{"IMG_1.jpg"}));
        Close(d);
    }
    // What typing cannot bring in (a pasted separator is filtered) is refused again at the end.
    CRenameDlg d;
    d.AddEntry(U(in + "/IMG_1.jpg"));
    d.m_targetType = 1;
    d.m_newName = u"../up";
    std::u16string target;
    int error = 0;
    EXPECT_EQ(d.RenameOrConvert(U(in + "/IMG_1.jpg"), target, error), 0);
    EXPECT_EQ(Names(in), (std::vector<std::string>{"IMG_1.jpg"}));
}

// Command 103 picks PNG and shows the remove box, and 101 goes back to the photo's own type and
// hides it. With remove off both files remain; with remove on only trip.png is left, at the
// source's width of 30.
TEST_F(RenameDialog, OnePhotoConvertedUnderItsNewNameKeepsOrDeletesTheSource)
{
    for (const bool remove : {false, true}) {
        fs::remove_all(in);
        fs::create_directories(in);
        WritePhoto(in + "/IMG_1.jpg", 30, 20, 100);
        auto d = Open({"IMG_1.jpg"});
        ASSERT_NE(d, nullptr);
        Send(w, d.get(), MSG_MENU_COMMAND, 103);
        EXPECT_EQ(FormatText(*d), UiText(u"fmtPng"));
        EXPECT_TRUE(Shown(*d, CRenameDlg::kRemoveId)) << "another format offers to delete the source";
        Send(w, d.get(), MSG_MENU_COMMAND, 101);
        EXPECT_FALSE(Shown(*d, CRenameDlg::kRemoveId)) << "back to its own type: a rename";
        Send(w, d.get(), MSG_MENU_COMMAND, 103);
        d->m_remove = remove;
        d->UpdateData(0);
        Type(*d, u"trip");
        d->OnOK();
        EXPECT_EQ(d->Result(), 1);
        const std::vector<std::string> expected =
            remove ? std::vector<std::string>{"trip.png"} : std::vector<std::string>{"IMG_1.jpg", "trip.png"};
        EXPECT_EQ(Names(in), expected);
        EXPECT_EQ(WidthOf(in + "/trip.png"), 30);
        Close(d);
    }
}

// A camera photo converted to another type, its source deleted: the date taken, the camera and
// the place are in the new file (exiftool reads them), or the photo would leave its date and
// place albums for good.
TEST_F(RenameDialog, AConvertedPhotoKeepsItsDateCameraAndPlace)
{
    // Returns everything the command prints; empty output from the version query means the tool is
    // not there, and the test is skipped.
    const auto run = [](const std::string& command) {
        std::string out;
        if (std::FILE* p = popen(command.c_str(), "r")) {
            char buf[256];
            while (std::fgets(buf, sizeof buf, p))
                out += buf;
            pclose(p);
        }
        return out;
    };
    if (run("exiftool -ver").empty())
        GTEST_SKIP() << "exiftool is not installed";
    fs::remove_all(in);
    fs::create_directories(in);
    WritePhoto(in + "/IMG_7.jpg", 40, 30, 120);
    // "&& echo ok" prints "ok" only when the tag write succeeds, and -q -q silences everything
    // else, so the output must be exactly "ok\n".
    ASSERT_EQ(run("exiftool -q -q -overwrite_original -EXIF:Make=TestCam -EXIF:Model='Test 7' "
                  "-EXIF:DateTimeOriginal='2015:06:01 10:20:30' -GPSLatitude=53.38 -GPSLatitudeRef=N "
                  "-GPSLongitude=1.47 -GPSLongitudeRef=W '" + in + "/IMG_7.jpg' && echo ok"),
              "ok\n");
    auto d = Open({"IMG_7.jpg"});
    ASSERT_NE(d, nullptr);
    Send(w, d.get(), MSG_MENU_COMMAND, 103); // PNG
    ASSERT_EQ(FormatText(*d), UiText(u"fmtPng"));
    d->m_remove = true;
    d->UpdateData(0);
    Type(*d, u"harbour");
    d->OnOK();
    EXPECT_EQ(d->Result(), 1);
    Close(d);
    ASSERT_EQ(Names(in), std::vector<std::string>{"harbour.png"});
    // -s -s -s prints bare values, one per line, in the order asked, so the output compares to the
    // five expected lines.
    EXPECT_EQ(run("exiftool -s -s -s -Make -Model -DateTimeOriginal -GPSLatitudeRef -GPSLongitudeRef -c '%.2f' '" + in +
                  "/harbour.png'"),
              "TestCam\nTest 7\n2015:06:01 10:20:30\nNorth\nWest\n");
    EXPECT_EQ(WidthOf(in + "/harbour.png"), 40);
}

// With several photos, the name field is disabled, shows dlgConvertonly, and the format starts at
// JPEG. a.jpg is already JPEG and is left byte for byte. b and c are converted and their sources
// removed. d.png's target d.jpg already exists, so it gives the one failure and the one message,
// and d.png stays.
TEST_F(RenameDialog, SeveralPhotosAreConvertedUnderTheirOwnNamesAndNeverOverAFile)
{
    WritePhoto(in + "/a.jpg", 10, 10, 60);
    WritePhoto(in + "/b.png", 20, 10, 120);
    WritePhoto(in + "/c.bmp", 30, 10, 180);
    WritePhoto(in + "/d.png", 40, 10, 200);
    WritePhoto(in + "/d.jpg", 50, 10, 220); // in the way of d.png's conversion
    const std::string a = Bytes(in + "/a.jpg"), dj = Bytes(in + "/d.jpg");
    auto d = Open({"a.jpg", "b.png", "c.bmp", "d.png"});
    ASSERT_NE(d, nullptr);
    auto* edit = dynamic_cast<CEditSprite*>(d->GetControl(CRenameDlg::kNameId));
    ASSERT_NE(edit, nullptr);
    EXPECT_FALSE(edit->Enabled()) << "several photos: only conversion";
    EXPECT_EQ(std::u16string(edit->GetText()), UiText(u"dlgConvertonly"));
    EXPECT_EQ(FormatText(*d), UiText(u"fmtJpg"));
    EXPECT_TRUE(Shown(*d, CRenameDlg::kRemoveId));
    d->m_remove = 1;
    d->UpdateData(0);
    d->OnOK();
    EXPECT_EQ(d->Result(), 1);
    EXPECT_EQ(d->m_failures, 1);
    EXPECT_EQ(Asked(u"errorrename"), 1u);
    // a.jpg is already JPEG; b and c are converted and their sources go; d.png stays beside the
    // d.jpg that was there before.
    EXPECT_EQ(Names(in), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "d.jpg", "d.png"}));
    EXPECT_EQ(Bytes(in + "/a.jpg"), a);
    EXPECT_EQ(Bytes(in + "/d.jpg"), dj);
    EXPECT_EQ(WidthOf(in + "/b.jpg"), 20);
    EXPECT_EQ(WidthOf(in + "/c.jpg"), 30);
    Close(d);
}

// broken.png holds only six bytes that start like a PNG and do not decode. Command 102 converts to
// BMP: ok.png becomes ok.bmp with its source removed, while the broken source stays and no output
// is left for it.
TEST_F(RenameDialog, AnUnreadableSourceFailsAndLeavesNoFileBehind)
{
    WriteAll(in + "/broken.png", {0x89, 'P', 'N', 'G', 0, 1});
    WritePhoto(in + "/ok.png", 12, 12, 90);
    auto d = Open({"broken.png", "ok.png"});
    ASSERT_NE(d, nullptr);
    Send(w, d.get(), MSG_MENU_COMMAND, 102);
    d->m_remove = 1;
    d->UpdateData(0);
    d->OnOK();
    EXPECT_EQ(d->m_failures, 1);
    EXPECT_EQ(Names(in), (std::vector<std::string>{"broken.png", "ok.bmp"})) << "the broken source stays";
    Close(d);
}

// An empty path list returns 0 without opening a dialog. The keys are queued before
// RunRenameDialog, so the name field, which has the focus, takes End, "x" and Return once the
// dialog runs. IMG_7 becomes IMG_7x, and Return accepts with result 1.
TEST_F(RenameDialog, TheLauncherRunsTheDialogForItsPaths)
{
    EXPECT_EQ(RunRenameDialog({}), 0) << "no photo: no dialog";
    WritePhoto(in + "/IMG_7.jpg", 16, 16, 80);
    // Typed into the name field, which has the focus, then Enter.
    auto& input = w.t.Input();
    input.InjectKey(platform::vk::End, true);
    input.InjectKey(platform::vk::End, false);
    input.InjectText(u"x");
    input.InjectKey(platform::vk::Return, true);
    input.InjectKey(platform::vk::Return, false);
    EXPECT_EQ(RunRenameDialog({U(in + "/IMG_7.jpg")}), 1);
    EXPECT_EQ(Names(in), (std::vector<std::string>{"IMG_7x.jpg"}));
}
