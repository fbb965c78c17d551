/*
 * Exercises the automation-scheme maker: how the helper that copies a saved scheme into the scheme
 * folder is called, how a program is started with its arguments passed unchanged, and how
 * CMakeBatchDlg writes its steps as length-prefixed records, refuses bad schemes and keeps its
 * last step. The fixture swaps the document UI's file dialogs for a scripted chooser. It also
 * points the scheme folder and the helper at a temporary folder through environment variables, so
 * each SaveScheme call touches real files. Copies run in a started process, so tests poll for the
 * copied file before reading it. Later tests cover where scheme folders are looked up, which
 * history steps can be replayed, and the image-size question dialog.
 */
#include "batch/MakeAutomation.h"

#include "algorithms/SchemeSteps.h"
#include "imaging/DocumentUi.h"
#include "platform/Folders.h"
#include "platform/Launch.h"
#include "platform/Text.h"
#include "platform/tests/ImageFileTestUtil.h"
#include "ui/CheckBox.h"
#include "ui/MessageBox.h"
#include "ui/Tree.h"
#include "ui/UiSeams.h"

#include "dialogs/tests/DialogTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/wait.h>

using namespace dialogtest;
using namespace testutil;
namespace fs = std::filesystem;

namespace {

// Turns test paths, built as UTF-8, into the UTF-16 strings the dialogs and the chooser take.
std::u16string U(const std::string& s)
{
    return platform::Utf8ToUtf16(s);
}

// Builds the bytes expected for one saved step: a 4-byte little-endian word holding the payload
// size plus 6, a 2-byte little-endian id, a 4-byte little-endian payload size, then the payload. A
// 12-byte payload with id 18 gives 18,0,0,0, then 18,0, then 12,0,0,0, then the 12 bytes: 22 bytes
// in all.
std::vector<uint8_t> Record(uint16_t id, const std::vector<uint8_t>& p)
{
    std::vector<uint8_t> r;
    const uint32_t l = uint32_t(p.size()) + 6, n = uint32_t(p.size());
    for (int i = 0; i < 4; ++i)
        r.push_back(uint8_t(l >> (8 * i)));
    r.push_back(uint8_t(id));
    r.push_back(uint8_t(id >> 8));
    for (int i = 0; i < 4; ++i)
        r.push_back(uint8_t(n >> (8 * i)));
    r.insert(r.end(), p.begin(), p.end());
    return r;
}

// Scripted save chooser: it remembers the folder the dialog offered as a start and hands back
// answer. An empty answer acts as a cancel, because the call then returns false.
struct SaveAnswer : IFileDialogs {
    std::u16string answer;
    std::u16string start;
    bool ChooseSaveFile(const std::u16string&, const std::u16string& s, std::u16string& path) override
    {
        start = s;
        path = answer;
        return !answer.empty();
    }
    std::u16string GetLastPath(const std::u16string&) override { return u""; }
    void SetLastPath(const std::u16string&, const std::u16string&) override {}
};

} // namespace

// Each case gives the file the user wrote and whether the scheme folder is writable. The expected
// vector is the helper, the written file and the same file name inside the scheme folder. It is
// led by pkexec when the folder is not writable, and it is empty when the file already sits in the
// scheme folder, so nothing is copied onto itself.
TEST(SchemeCopy, ArgumentsGoApartAndNeverCopyAFileOntoItself)
{
    struct Case {
        const char* what;
        std::u16string written;
        bool writable;
        std::vector<std::string> expected;
    } cases[] = {
        {"writable: the helper itself", u"/home/u/a b.zdscm", true,
         {"/opt/z/marrowby", "/home/u/a b.zdscm", "/opt/z/Schemes/a b.zdscm"}},
        {"not writable: under pkexec", u"/home/u/x.zdscm", false,
         {"pkexec", "/opt/z/marrowby", "/home/u/x.zdscm", "/opt/z/Schemes/x.zdscm"}},
        {"a quote stays inside its argument", u"/home/u/say \"hi\".zdscm", false,
         {"pkexec", "/opt/z/marrowby", "/home/u/say \"hi\".zdscm", "/opt/z/Schemes/say \"hi\".zdscm"}},
        {"chosen inside the scheme folder", u"/opt/z/Schemes/s.zdscm", true, {}},
    };
    // Whole argument vectors are compared, so a space or quote in a path must stay inside one
    // element rather than splitting it.
    for (const Case& c : cases)
        EXPECT_EQ(SchemeCopyArguments(c.written, u"/opt/z/Schemes", "/opt/z/marrowby", c.writable), c.expected) << c.what;
}

TEST(SchemeCopy, AStartedProgramGetsItsArgumentsAsTheyAre)
{
    TempFolder folder;
    const std::string out = folder / "args";
    // The script writes each positional argument, followed by a bar, to the file named by $0. If
    // anything passed through shell expansion, $HOME would be replaced and the quotes around q
    // stripped, so the exact output shows the arguments arrive untouched.
    const pid_t pid = platform::StartProgram({"/bin/sh", "-c", "printf '%s|' \"$@\" > \"$0\"", out, "a b", "$HOME", "'q'"});
    ASSERT_GT(pid, 0);
    // The started process runs on its own. Wait up to two seconds for the file to appear, then a
    // little longer so printf has finished writing.
    for (int i = 0; i < 200 && !fs::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<uint8_t> bytes = ReadAll(out);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "a b|$HOME|'q'|");
    // Each failure is reported as -1: an empty argument list, a path that cannot be run, and an
    // argument with an embedded NUL, which a C string cannot carry whole.
    EXPECT_EQ(platform::StartProgram({}), -1);
    EXPECT_EQ(platform::StartProgram({"/no/such/program"}), -1);
    EXPECT_EQ(platform::StartProgram({"/bin/true", std::string("a\0b", 3)}), -1);
}

// Each test gets a fresh temporary folder with a Schemes subfolder and a dialog world whose
// messages can be inspected.
class MakeAutomation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The previous file dialogs are kept so TearDown can put them back; otherwise the shared
        // document UI would keep pointing at this fixture's chooser after it is destroyed.
        previous = TheDocumentUi().fileDialogs;
        TheDocumentUi().fileDialogs = &chooser;
        fs::create_directories(schemes);
        setenv("ZENDRA_TEST", "1", 1);
        // The scheme folder and the helper are taken from these variables, so saves and copies
        // land in the temporary folder and use the marrowby built beside the test program.
        setenv("ZENDRA_SCHEME_FOLDER", schemes.c_str(), 1);
        setenv("ZENDRA_MARROWBY", (ProgramDir() + "/marrowby").c_str(), 1);
    }
    void TearDown() override
    {
        TheDocumentUi().fileDialogs = previous;
        unsetenv("ZENDRA_SCHEME_FOLDER");
        unsetenv("ZENDRA_MARROWBY");
    }
    // Builds the dialog from its template, initialises it and pushes it as the window's modal, so
    // messages sent through the world reach it. Returns nullptr if either step fails.
    std::unique_ptr<CMakeBatchDlg> Open(std::vector<AutomationStep> steps)
    {
        auto d = std::make_unique<CMakeBatchDlg>(std::move(steps));
        if (!CreateDialogFromTemplate(*d, CMakeBatchDlg::kTemplateId) || !d->OnInitDialog())
            return nullptr;
        w.t.window->PushModal(d.get());
        return d;
    }
    // Pops the dialog before destroying it, so the window is not left holding a pointer to a freed
    // dialog.
    void Close(std::unique_ptr<CMakeBatchDlg>& d)
    {
        w.t.window->PopModal(d.get());
        d.reset();
    }
    // False both when the control is disabled and when the id names no control, or a control that
    // is not a CMessageSprite.
    bool Enabled(CDialogSprite& d, int32_t id)
    {
        auto* s = dynamic_cast<CMessageSprite*>(d.GetControl(id));
        return s && s->Enabled();
    }

    DialogWorld w;
    TempFolder folder;
    // Initialised from folder, so it must stay declared after folder, because members are built in
    // declaration order.
    std::string schemes = folder / "Schemes";
    SaveAnswer chooser;
    IFileDialogs* previous = nullptr;
};

TEST_F(MakeAutomation, SavedStepsAreExactRecordsAndMarrowbyCopiesThemIntoTheSchemeFolder)
{
    std::vector<uint8_t> bright(12, 0), size(40, 0), big(2000);
    bright[0] = 12;
    size[0] = 40;
    size[4] = 0x20, size[5] = 0x03; // 800 wide
    size[36] = 1;                    // to width
    // A repeating pattern rather than zeros, so a truncated or shifted payload shows up in the
    // comparison.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 7);
    auto d = Open({{u"Brightness", 18, bright}, {u"Big", 27, big}, {u"Size", 12, size}});
    ASSERT_NE(d, nullptr);
    chooser.answer = U(folder / "mine.zdscm");
    ASSERT_TRUE(d->SaveScheme());
    EXPECT_EQ(chooser.start.back(), u'/') << "starts in the data folder";
    // The file is the three records back to back, in the order the steps were given, with nothing
    // before or between them.
    std::vector<uint8_t> expected = Record(18, bright);
    for (const auto& r : {Record(27, big), Record(12, size)})
        expected.insert(expected.end(), r.begin(), r.end());
    EXPECT_EQ(ReadAll(folder / "mine.zdscm"), expected);
    EXPECT_EQ(d->LastCopy(), (std::vector<std::string>{ProgramDir() + "/marrowby", folder / "mine.zdscm",
                                                       schemes + "/mine.zdscm"}))
        << "the test's folder is writable: no pkexec";
    const std::string copied = schemes + "/mine.zdscm";
    // The helper copies in its own process; poll for up to three seconds until the copy exists at
    // full size before reading it.
    for (int i = 0; i < 300 && (!fs::exists(copied) || fs::file_size(copied) != expected.size()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadAll(copied), expected);
    SchemeData back;
    ASSERT_TRUE(LoadScheme(back, U(copied)));
    ASSERT_EQ(back.steps.size(), 3u);
    EXPECT_EQ(back.steps[1].params, big);
    // The scheme's name is the file name without its extension.
    EXPECT_EQ(back.name, u"mine");

    // Saved again right inside the scheme folder: written, but not copied onto itself.
    chooser.answer = U(copied);
    ASSERT_TRUE(d->SaveScheme());
    EXPECT_TRUE(d->LastCopy().empty());
    EXPECT_EQ(ReadAll(copied), expected);
    Close(d);
}

TEST_F(MakeAutomation, RefusalsWriteNothingAndTheLastStepStays)
{
    // The Instant step makes SaveScheme refuse with SchemecannotcontainsScheme before any file is
    // written or any copy is started.
    auto d = Open({{u"Brightness", 18, std::vector<uint8_t>(12, 0)}, {u"Instant", 36, {'a', 0, 0, 0}}});
    ASSERT_NE(d, nullptr);
    chooser.answer = U(folder / "never.zdscm");
    EXPECT_FALSE(d->SaveScheme());
    ASSERT_FALSE(w.messages.empty());
    EXPECT_EQ(w.messages.back().key, u"SchemecannotcontainsScheme");
    EXPECT_FALSE(fs::exists(folder / "never.zdscm"));
    EXPECT_TRUE(d->LastCopy().empty());

    // The chosen file cannot be made: said so, and marrowby is not started.
    auto* list = dynamic_cast<CFlatSimpleList*>(d->GetControl(CMakeBatchDlg::kListId));
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(Enabled(*d, CMakeBatchDlg::kRemoveId)) << "nothing chosen";
    // A row is chosen by setting the list's selection and then sending the tree-select message, so
    // the list and the dialog agree on the chosen row.
    list->SetSelection(1, false, false);
    Send(w, d.get(), MSG_TREE_SELECT, 1);
    Send(w, d.get(), MSG_COMMAND, CMakeBatchDlg::kRemoveId);
    // Removing row 1 leaves only the Brightness step, and the checks below show that this one
    // cannot be removed.
    ASSERT_EQ(d->Steps().size(), 1u);
    list->SetSelection(0, false, false);
    Send(w, d.get(), MSG_TREE_SELECT, 0);
    EXPECT_FALSE(Enabled(*d, CMakeBatchDlg::kRemoveId)) << "the last step cannot be removed";
    chooser.answer = U(folder / "no/such/folder/x.zdscm");
    EXPECT_FALSE(d->SaveScheme());
    EXPECT_EQ(w.messages.back().key, u"cannotopensave");
    EXPECT_TRUE(d->LastCopy().empty());
    // Neither refusal started a copy, so the scheme folder is still empty.
    EXPECT_TRUE(fs::is_empty(schemes));
    Close(d);
}

TEST_F(MakeAutomation, TheUsersSchemeFolderIsMadeAndAHelperThatCannotStartIsSaid)
{
    std::vector<uint8_t> bright(12, 0);
    bright[0] = 12;
    struct Case {
        const char* why;
        std::string helper;
        bool copied;
    };
    const Case cases[] = {
        {"the missing folder is made and the scheme copied into it", ProgramDir() + "/marrowby", true},
        {"no helper to start: the user is told", folder / "no-such-marrowby", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case starts without the scheme folder and with no messages, so the checks below see
        // only what this SaveScheme did.
        fs::remove_all(schemes);
        w.messages.clear();
        // Replaces the helper path set in SetUp; the second case names a file that does not exist.
        setenv("ZENDRA_MARROWBY", c.helper.c_str(), 1);
        auto d = Open({{u"Brightness", 18, bright}});
        ASSERT_NE(d, nullptr);
        chooser.answer = U(folder / "mine.zdscm");
        // SaveScheme reports true only when the copy went ahead; the scheme folder is made in both
        // cases.
        EXPECT_EQ(d->SaveScheme(), c.copied);
        EXPECT_TRUE(fs::is_directory(schemes)) << "the user's folder needs no rights";
        const std::string copied = schemes + "/mine.zdscm";
        if (c.copied) {
            for (int i = 0; i < 300 && (!fs::exists(copied) || fs::file_size(copied) != fs::file_size(folder / "mine.zdscm")); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(ReadAll(copied), ReadAll(folder / "mine.zdscm"));
            EXPECT_TRUE(w.messages.empty());
        } else {
            // A helper that cannot start yields exactly one message, an error.
            ASSERT_EQ(w.messages.size(), 1u);
            EXPECT_EQ(w.messages[0].key, u"SchemeCopyFailed");
            EXPECT_EQ(w.messages[0].kind, kMbError);
        }
        Close(d);
    }
}

TEST(SchemeFolders, TheUsersFolderFirstThenTheShippedOne)
{
    TempFolder data;
    // The value is copied into keep, because the pointer getenv returned may no longer be valid
    // after setenv changes the same variable.
    const char* previous = std::getenv("XDG_DATA_HOME");
    const std::string keep = previous ? previous : "";
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    // With both overrides removed, the user's folder comes from XDG_DATA_HOME and the shipped one
    // from the program's folder, each ending in a slash, with the user's listed first.
    unsetenv("ZENDRA_SCHEME_FOLDER");
    unsetenv("ZENDRA_SHIPPED_SCHEME_FOLDER");
    const std::u16string user = U(data / "Zendra/Schemes/");
    EXPECT_EQ(SchemeFolder(), user);
    std::u16string shipped = platform::ProgramFolder();
    shipped += u"/Schemes/";
    EXPECT_EQ(ShippedSchemeFolder(), shipped);
    EXPECT_EQ(SchemeFolders(), (std::vector<std::u16string>{user, shipped}));
    // Puts XDG_DATA_HOME back as it was, including leaving it unset.
    if (previous)
        setenv("XDG_DATA_HOME", keep.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

TEST_F(MakeAutomation, TheHistoryGivesItsReplayableStepsAndATempSchemeReplaysThem)
{
    ImageBuffer16 picture{};
    FillPattern(picture, 8, 8);
    w.OpenDocument(picture);
    FreeImageBuffer(picture);
    BrightnessContrastParams p;
    p.brightness = 30;
    std::vector<uint8_t> bytes;
    // The brightness parameters are stored the way a recorded step keeps them, and the same bytes
    // go into two history steps.
    ASSERT_TRUE(WriteSchemeStep(18, p, bytes));
    ASSERT_TRUE(w.history.AddStep(12, -1, u"bright", true, 18, bytes.data(), int(bytes.size())));
    ASSERT_TRUE(w.history.AddStep(12, -1, u"masked", false, 18, nullptr, 0));
    ASSERT_TRUE(w.history.AddStep(12, -1, u"bright2", true, 18, bytes.data(), int(bytes.size())));
    // The middle step is marked false and has no payload, so only the other two come out. leftOut
    // reports the skip, and the captions and payloads stay as recorded.
    bool leftOut = false;
    const std::vector<AutomationStep> steps = ReplayableSteps(w.history, leftOut);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_TRUE(leftOut);
    EXPECT_EQ(steps[0].caption, u"bright");
    EXPECT_EQ(steps[1].payload, bytes);
    // A scheme made in memory has no file path but carries each step's payload as its parameters.
    const std::unique_ptr<SchemeData> scheme = MakeTempScheme(steps);
    ASSERT_EQ(scheme->steps.size(), 2u);
    EXPECT_TRUE(scheme->path.empty());
    EXPECT_EQ(scheme->steps[0].params, bytes);
}

TEST_F(MakeAutomation, TheImageSizeQuestionNamesTheRecordedSizesInItsChoices)
{
    // A step recorded at 150 x 100: every choice says what it would do with those numbers.
    std::vector<uint8_t> record(40, 0);
    // Width and height go in as native int32 words at offsets 4 and 8, where the dialog reads the
    // recorded size.
    const int32_t width = 150, height = 100;
    std::memcpy(record.data() + 4, &width, 4);
    std::memcpy(record.data() + 8, &height, 4);
    // Installs format strings with %d for the four size captions; every other key gets nullptr.
    SetUiTextSource([](const char16_t* key) -> const char16_t* {
        const std::u16string_view k(key);
        return k == u"ISResizetowidth"    ? u"To a width of %d pixels"
               : k == u"ISResizetoheight" ? u"To a height of %d pixels"
               : k == u"ISResizetolong"   ? u"The long side to %d pixels"
               : k == u"ISResizetopixel"  ? u"To %d x %d pixels"
                                          : nullptr;
    });
    CAskImageSizeTypeDlg d(&record);
    const bool made = CreateDialogFromTemplate(d, CAskImageSizeTypeDlg::kTemplateId) && d.OnInitDialog();
    // Cleared before the assertion, so a failed creation does not leave this text source installed
    // for later tests.
    SetUiTextSource(nullptr);
    ASSERT_TRUE(made);
    // The long side is 150 because the width is larger than the height; the pixel choice names
    // both numbers.
    const struct {
        int32_t id;
        std::vector<std::u16string> numbers;
    } cases[] = {
        {CAskImageSizeTypeDlg::kWidthId, {u"150"}},
        {CAskImageSizeTypeDlg::kHeightId, {u"100"}},
        {CAskImageSizeTypeDlg::kLongId, {u"150"}},
        {CAskImageSizeTypeDlg::kPixelsId, {u"150", u"100"}},
    };
    for (const auto& c : cases) {
        auto* radio = dynamic_cast<CSCheckBox*>(d.GetControl(c.id));
        ASSERT_NE(radio, nullptr) << c.id;
        const std::u16string& caption = radio->Caption();
        // A leftover % would mean a placeholder was not filled in.
        EXPECT_EQ(caption.find(u'%'), std::u16string::npos) << c.id << ": " << platform::Utf16ToUtf8(caption);
        for (const std::u16string& n : c.numbers)
            EXPECT_NE(caption.find(n), std::u16string::npos) << c.id << ": " << platform::Utf16ToUtf8(caption);
        EXPECT_EQ(radio->Checked(), 0) << "nothing chosen yet";
    }
    EXPECT_EQ(d.Type(), 0);

    // "Never enlarge a smaller photo": off for a step recorded by the image-size dialog; ticked,
    // the record's shrink-only word (offset 32) is 1, and cleared again 0; the type stays.
    auto* shrink = dynamic_cast<CSCheckBox*>(d.GetControl(CAskImageSizeTypeDlg::kShrinkOnlyId));
    ASSERT_NE(shrink, nullptr);
    EXPECT_EQ(shrink->Checked(), 0);
    // Reads the shrink-only word at offset 32 straight from the record, which the dialog edits in
    // place.
    auto flag = [&] {
        int32_t v = -1;
        std::memcpy(&v, record.data() + 32, 4);
        return v;
    };
    for (const int tick : {1, 0, 1}) {
        // The box's state is set first, then the check message it would send is delivered with the
        // same tick in param2. The sequence 1, 0, 1 shows that the flag follows both ways and ends
        // set.
        shrink->SetText(tick ? u"1" : u"0");
        SpriteMessage m;
        m.sender = shrink;
        m.code = MSG_CHECK;
        m.param1 = CAskImageSizeTypeDlg::kShrinkOnlyId;
        m.param2 = tick;
        d.OnSpriteMessage(&m);
        EXPECT_EQ(flag(), tick);
        EXPECT_EQ(d.Type(), 0);
    }
    // A record that has the flag opens with the box ticked.
    CAskImageSizeTypeDlg again(&record);
    ASSERT_TRUE(CreateDialogFromTemplate(again, CAskImageSizeTypeDlg::kTemplateId) && again.OnInitDialog());
    auto* ticked = dynamic_cast<CSCheckBox*>(again.GetControl(CAskImageSizeTypeDlg::kShrinkOnlyId));
    ASSERT_NE(ticked, nullptr);
    EXPECT_EQ(ticked->Checked(), 1);
}
