/*
 * Tests for the instant-filter dialog, run in a DialogWorld that holds a 64 x 40 pattern document
 * and reads schemes from a temporary folder named by environment variables. Each test writes
 * scheme files, then opens the dialog from its template and pushes it as modal. It drives the
 * browser by posting list messages and pumping, and waits with Settle until the preview job and
 * the algorithm thread are idle. It then checks the browser's names, the layer, the document size
 * or the history step that OK records. Every Open must be paired with Close, which pops the modal
 * stack and destroys the dialog.
 */
#include "batch/InstantFilterDialog.h"

#include "algorithms/SchemeSteps.h"
#include "dialogs/Launchers.h"
#include "dialogs/SliderDialogSupport.h"
#include "platform/tests/ImageFileTestUtil.h"
#include "ui/ItemList.h"
#include "ui/StringTable.h"

#include "batch/tests/ImageSizeStep.h"
#include "dialogs/tests/DialogTestSupport.h"

#include <cstdlib>
#include <filesystem>

using namespace dialogtest;
using namespace testutil;
namespace fs = std::filesystem;

namespace {

// Paths are built in UTF-8 but the dialog reports UTF-16, so expected values go through this
// before comparing with ChosenPath or Folder.
std::u16string U(const std::string& s)
{
    return platform::Utf8ToUtf16(s);
}

// The ASSERT here returns only from this helper, so a failed save shows up as a test failure while
// the caller keeps running.
void WriteScheme(const std::string& path, std::vector<SchemeStep> steps)
{
    SchemeData scheme;
    scheme.steps = std::move(steps);
    ASSERT_TRUE(SaveSchemeFile(scheme, U(path))) << path;
}

// The id on the step and the id given to WriteSchemeStep are the same value (18); the two must
// agree for the step to describe the params it carries.
SchemeStep Brightness(int b)
{
    SchemeStep s;
    s.id = 18;
    BrightnessContrastParams p;
    p.brightness = b;
    EXPECT_TRUE(WriteSchemeStep(18, p, s.params));
    return s;
}

// Width and height are both the target, and the aspect is kept: 64 x 40 sized to 20 gives 20 x 12
// or 13, since 40 * 20 / 64 = 12.5.
SchemeStep ToWidth(int width)
{
    return ImageSizeStep(width, width, 1);
}

class InstantFilter : public ::testing::Test {
protected:
    // The scheme folder must be set before any dialog is opened, because the dialog takes its
    // folder at init (the browser test expects Folder to equal this root).
    void SetUp() override
    {
        setenv("ZENDRA_TEST", "1", 1);
        setenv("ZENDRA_SCHEME_FOLDER", root.c_str(), 1);
        fs::create_directories(root);
        ImageBuffer16 picture{};
        FillPattern(picture, 64, 40);
        w.OpenDocument(picture);
        FreeImageBuffer(picture);
    }
    // Both folder variables are cleared so a shipped folder set by one test cannot reach the next;
    // the test flag stays set.
    void TearDown() override
    {
        unsetenv("ZENDRA_SCHEME_FOLDER");
        unsetenv("ZENDRA_SHIPPED_SCHEME_FOLDER");
    }

    // Returns null if the template or OnInitDialog fails, which is why every test asserts non-null
    // before use; only a dialog that was created is pushed as modal.
    std::unique_ptr<CInstantFilterDlg> Open()
    {
        auto d = std::make_unique<CInstantFilterDlg>();
        if (!CreateDialogFromTemplate(*d, CInstantFilterDlg::kTemplateId) || !d->OnInitDialog())
            return nullptr;
        w.t.window->PushModal(d.get());
        return d;
    }
    // A Result of 0 means OK did not close the dialog (nothing was chosen, or OK was never
    // pressed), so it is cancelled before being popped and destroyed.
    void Close(std::unique_ptr<CInstantFilterDlg>& d)
    {
        if (d->Result() == 0)
            d->OnCancel();
        w.t.window->PopModal(d.get());
        d.reset();
    }
    // Reads the dialog's own entry list, while Row searches the captions the browser shows; the
    // tests rely on both agreeing.
    std::vector<std::u16string> Names(const CInstantFilterDlg& d)
    {
        std::vector<std::u16string> n;
        for (const auto& e : d.Entries())
            n.push_back(e->name);
        return n;
    }
    // Gives -1 when no caption matches, which Choose turns into a failure and the long-path test
    // uses as its loop condition.
    int Row(const CInstantFilterDlg& d, const std::u16string& name)
    {
        for (int i = 0; i < d.Browser()->ItemCount(); ++i)
            if (std::u16string(d.Browser()->GetItem(i)->Caption()) == name)
                return i;
        return -1;
    }
    // The row is selected first and then posted as the message parameter with the browser as
    // sender; one pump runs the handler. SELECT picks a scheme and starts its preview, while
    // ACTIVATE enters a folder or "..".
    void Choose(CInstantFilterDlg& d, const std::u16string& name, int32_t code = MSG_LIST_SELECT)
    {
        const int row = Row(d, name);
        ASSERT_GE(row, 0) << platform::Utf16ToUtf8(name);
        d.Browser()->SelectItem(row, 0);
        ASSERT_TRUE(PostSpriteMessage(&d, code, row, 0, d.Browser()));
        w.t.Pump();
    }
    // Both conditions are checked because the dialog's job flag and the thread's busy state are
    // separate. Returns false if the 60000 limit passes, and callers assert on that.
    bool Settle(CInstantFilterDlg& d)
    {
        return w.PumpUntil([&] { return !d.JobInFlight() && !theAlgorithmThread.IsBusy(); }, 60000);
    }

    DialogWorld w;
    TempFolder folder;
    // Initialised from folder, which is declared just before it; member order matters here.
    std::string root = folder / "Schemes";
};

} // namespace

// Sorting ignores case (a, B, Y, z), folders come first, a dot folder and a non-scheme file are
// left out, an upper-case extension still counts, and names lose their extension.
TEST_F(InstantFilter, TheBrowserListsFoldersThenSchemesAndGoesUpAndDown)
{
    for (const char* sub : {"B", ".hidden", "a"})
        fs::create_directories(root + "/" + sub);
    WriteScheme(root + "/z.zdscm", {Brightness(10)});
    WriteScheme(root + "/Y.ZDSCM", {Brightness(20)});
    WriteAll(root + "/bad.txt", {1, 2, 3});
    WriteScheme(root + "/a/inner.zdscm", {Brightness(30)});
    auto d = Open();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Names(*d), (std::vector<std::u16string>{u"a", u"B", u"Y", u"z"})) << "no \"..\" at the root";
    EXPECT_EQ(d->Browser()->ItemCount(), 4);
    Choose(*d, u"a", MSG_LIST_ACTIVATE);
    EXPECT_EQ(Names(*d), (std::vector<std::u16string>{u"..", u"inner"}));
    Choose(*d, u"..", MSG_LIST_ACTIVATE);
    EXPECT_EQ(Names(*d), (std::vector<std::u16string>{u"a", u"B", u"Y", u"z"}));
    EXPECT_EQ(d->Folder(), U(root + "/"));
    Close(d);
}

// The user's and the shipped top folders merge into one listing; a shipped scheme's path stays in
// the shipped folder.
TEST_F(InstantFilter, TheUsersSchemesAndTheShippedOnesShowTogether)
{
    const std::string shipped = folder / "Shipped";
    fs::create_directories(shipped + "/Portraits");
    setenv("ZENDRA_SHIPPED_SCHEME_FOLDER", shipped.c_str(), 1);
    WriteScheme(root + "/mine.zdscm", {Brightness(10)});
    WriteScheme(shipped + "/Web.zdscm", {Brightness(20)});
    WriteScheme(shipped + "/Portraits/soft.zdscm", {Brightness(30)});
    auto d = Open();
    ASSERT_NE(d, nullptr);
    const std::vector<std::u16string> top{u"Portraits", u"mine", u"Web"};
    EXPECT_EQ(Names(*d), top);
    Choose(*d, u"Web");
    ASSERT_TRUE(Settle(*d));
    EXPECT_EQ(d->ChosenPath(), U(shipped + "/Web.zdscm"));
    // Up from a shipped folder is the top again, with both.
    Choose(*d, u"Portraits", MSG_LIST_ACTIVATE);
    EXPECT_EQ(Names(*d), (std::vector<std::u16string>{u"..", u"soft"}));
    Choose(*d, u"..", MSG_LIST_ACTIVATE);
    EXPECT_EQ(Names(*d), top);
    Close(d);
}

// The 200 x 125 thumbnail keeps the 64:40 ratio (64 / 40 = 1.6 = 200 / 125). Because the sized
// scheme's only step is skipped, its pixels serve as the unfiltered baseline.
TEST_F(InstantFilter, ThumbnailsKeepTheirSizeAndShowTheScheme)
{
    WriteScheme(root + "/bright.zdscm", {Brightness(60)});
    WriteScheme(root + "/sized.zdscm", {ToWidth(20)});
    auto d = Open();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(Names(*d), (std::vector<std::u16string>{u"bright", u"sized"}));
    const CListItem* bright = d->Browser()->GetItem(Row(*d, u"bright"));
    const CListItem* sized = d->Browser()->GetItem(Row(*d, u"sized"));
    ASSERT_NE(bright->image.data, nullptr);
    EXPECT_EQ(bright->image.width, 200);
    EXPECT_EQ(bright->image.height, 125);
    EXPECT_EQ(sized->image.width, 200) << "image-size steps are skipped for thumbnails";
    // Brighter than the plain small copy, which the sized scheme shows unchanged.
    EXPECT_GT(bright->image.data[1], sized->image.data[1]);
    Close(d);
}

// Pressing OK with nothing chosen must leave Result at 0 and add no history step.
TEST_F(InstantFilter, OkRecordsTheSchemePathOnlyForAFullStrengthRun)
{
    WriteScheme(root + "/bright.zdscm", {Brightness(50)});
    const std::vector<uint8_t> before = BytesOf(w.Layer());
    {
        auto d = Open();
        ASSERT_NE(d, nullptr);
        const size_t steps = w.history.steps.size();
        d->OnOK();
        EXPECT_EQ(d->Result(), 0) << "nothing chosen: the dialog stays";
        EXPECT_EQ(w.history.steps.size(), steps);
        Choose(*d, u"bright");
        ASSERT_TRUE(Settle(*d));
        EXPECT_NE(BytesOf(w.Layer()), before);
        EXPECT_EQ(d->ChosenPath(), U(root + "/bright.zdscm"));
        d->OnOK();
        ASSERT_EQ(d->Result(), 1);
        const HistoryStep& s = w.history.steps.back();
        EXPECT_EQ(std::u16string(s.name), u"bright");
        ASSERT_TRUE(s.hasPayload);
        EXPECT_EQ(s.tag, 36);
        const std::u16string path = d->ChosenPath();
        // The payload holds the path as UTF-16 plus a two-byte terminator, so a path of 10 units
        // takes 22 bytes.
        ASSERT_EQ(size_t(s.payloadLength), (path.size() + 1) * 2);
        const uint8_t* p = s.PayloadData();
        for (size_t i = 0; i < path.size(); ++i)
            ASSERT_EQ(p[i * 2] | (p[i * 2 + 1] << 8), int(path[i]));
        EXPECT_EQ(p[path.size() * 2] | p[path.size() * 2 + 1], 0);
        Close(d);
    }
    // At 30 %: the layer is a blend, and the step keeps no replay.
    ImageBuffer16 copy{};
    // The layer is copied into a new document so that the history starts empty and back() is the
    // step this run adds.
    ASSERT_TRUE(CopyImage16(copy, w.Layer()));
    w.OpenDocument(copy); // a fresh history
    FreeImageBuffer(copy);
    auto d = Open();
    ASSERT_NE(d, nullptr);
    // The strength is set before a scheme is chosen, so the preview already runs at 30.
    FindSlider(*d, CInstantFilterDlg::kStrengthId)->SetValue(30, 1);
    Choose(*d, u"bright");
    ASSERT_TRUE(Settle(*d));
    EXPECT_EQ(d->Strength(), 30);
    d->OnOK();
    ASSERT_EQ(d->Result(), 1);
    EXPECT_FALSE(w.history.steps.back().hasPayload);
    EXPECT_EQ(w.history.steps.back().payloadLength, 0);
    Close(d);
}

TEST_F(InstantFilter, ASchemeThatResizesTheBottomLayerResizesTheDocument)
{
    WriteScheme(root + "/small.zdscm", {ToWidth(20)});
    struct Case {
        const char* why;
        bool twoLayers;      // the scheme then runs on the top layer
        bool documentFollows;
    };
    const Case cases[] = {
        {"one layer: the canvas takes the new size", false, true},
        {"an upper layer: the canvas stays", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ImageBuffer16 picture{};
        FillPattern(picture, 64, 40);
        // Each case reopens a fresh 64 x 40 document, so the sizes do not carry over from the
        // previous case.
        w.OpenDocument(picture, c.twoLayers);
        FreeImageBuffer(picture);
        const int oldWidth = w.doc.width, oldHeight = w.doc.height;
        auto d = Open();
        ASSERT_NE(d, nullptr);
        Choose(*d, u"small");
        ASSERT_TRUE(Settle(*d));
        d->OnOK();
        ASSERT_EQ(d->Result(), 1);
        Close(d);
        const int height = w.Layer().height;
        EXPECT_EQ(w.Layer().width, 20);
        // 40 * 20 / 64 = 12.5, so either rounding is accepted.
        EXPECT_TRUE(height == 12 || height == 13) << height;
        EXPECT_EQ(w.doc.width, c.documentFollows ? 20 : oldWidth);
        EXPECT_EQ(w.doc.height, c.documentFollows ? height : oldHeight);
        // Undo brings back the old size with the old picture.
        ASSERT_TRUE(w.history.GoToStep(w.history.current - 1, StepReplay::Force));
        EXPECT_EQ(w.doc.width, oldWidth);
        EXPECT_EQ(w.doc.height, oldHeight);
        EXPECT_EQ(w.Layer().width, 64);
    }
}

TEST_F(InstantFilter, APathTooLongForTheCrashFileKeepsNoReplay)
{
    std::string deep = root;
    // Each pass adds 61 characters (a slash and 60 d's), and the loop stops once the path is at
    // least 530 characters long.
    while (deep.size() < 530)
        deep += "/" + std::string(60, 'd');
    fs::create_directories(deep);
    WriteScheme(deep + "/far.zdscm", {Brightness(10)});
    auto d = Open();
    ASSERT_NE(d, nullptr);
    // Descends one 60-character folder per activation until the scheme's row appears; an empty
    // browser would end the loop with a failure.
    while (Row(*d, u"far") < 0) {
        ASSERT_EQ(d->Browser()->ItemCount() >= 1, true);
        Choose(*d, std::u16string(60, u'd'), MSG_LIST_ACTIVATE);
    }
    Choose(*d, u"far");
    ASSERT_TRUE(Settle(*d));
    // Because the path exceeds kInstantFilterMaxPath, OK must still succeed but record no payload.
    EXPECT_GT(d->ChosenPath().size(), kInstantFilterMaxPath);
    d->OnOK();
    ASSERT_EQ(d->Result(), 1);
    EXPECT_FALSE(w.history.steps.back().hasPayload);
    Close(d);
}

// The dialog takes the editor page's height: on the smallest window the browser must stop above
// OK, Cancel and Apply instead of covering them, and the template alone fits that window too.
TEST_F(InstantFilter, TheBrowserStopsAboveTheButtonsOnEveryPageHeight)
{
    // Thirty schemes are more rows than the browser holds, so the scrollbar check below has
    // something to scroll.
    for (int i = 0; i < 30; ++i)
        WriteScheme(root + "/s" + std::to_string(100 + i) + ".zdscm", {Brightness(i)});
    struct Case { platform::Rect page; const char* what; };
    const Case cases[] = {
        {{0, 40, 1280, 800}, "tall page"},
        {{11, 64, 969, 582}, "page of the 980 x 610 window"},
        {{0, 40, 600, 420}, "lower than the template"},
    };
    for (const Case& c : cases) {
        w.pageArea = c.page;
        auto d = Open();
        ASSERT_NE(d, nullptr) << c.what;
        EXPECT_EQ(d->Height(), c.page.Height()) << c.what;
        const SRect list = d->Browser()->Rect();
        EXPECT_GT(list.Height(), 100) << c.what;
        // The ids 1 and 2 are checked alongside the Apply id; the browser must end below none of
        // them and stop at most 8 above each.
        for (int id : {1, 2, int(CFilterDialog::kApplyId)}) {
            const CSprite* button = d->GetControl(id);
            ASSERT_NE(button, nullptr) << id;
            EXPECT_LE(button->Rect().bottom, d->Height()) << c.what << " button " << id;
            EXPECT_LT(list.bottom, button->Rect().top) << c.what << " button " << id;
            EXPECT_GE(list.bottom, button->Rect().top - 8) << c.what << ": the browser fills the column";
        }
        // The rows scroll within the shorter browser.
        EXPECT_TRUE(d->Browser()->ScrollBarWidget().IsVisible()) << c.what;
        Close(d);
    }
    // Laid out on its own (centred, no page), the template is no taller than the smallest window.
    CDialogSprite plain;
    // Created without OnInitDialog or a page, so this measures the template's own size.
    ASSERT_TRUE(CreateDialogFromTemplate(plain, CInstantFilterDlg::kTemplateId));
    EXPECT_LE(plain.Height(), 610);
    EXPECT_LE(plain.Width(), 980);
}

TEST(InstantFilterRow, TheEditorCommandFindsTheDialogOnceInstalled)
{
    // Installing registers the dialog under editor command 13013.
    InstallInstantFilterDialog();
    EXPECT_TRUE(HasEditorDialog(13013));
}

// The oversized scheme must produce exactly one named message, leave the 64-wide layer untouched,
// and add nothing when a scheme that fits is chosen afterwards.
TEST_F(InstantFilter, ASchemeSizeOverTheLimitSaysWhyAndLeavesThePicture)
{
    // 64 x 40 to a width of 10000: 62.5 megapixels, over the 30 the program allows.
    WriteScheme(root + "/huge.zdscm", {ToWidth(10000)});
    WriteScheme(root + "/fits.zdscm", {ToWidth(20)});
    auto d = Open();
    ASSERT_NE(d, nullptr);
    Choose(*d, u"huge");
    ASSERT_TRUE(Settle(*d));
    auto said = [&](const char16_t* key) {
        return std::count_if(w.messages.begin(), w.messages.end(), [&](auto& m) { return m.key == key; });
    };
    EXPECT_EQ(said(u"ErrFilterTooLarge"), 1) << "the limit is named";
    EXPECT_EQ(said(u"algorithmerror"), 0) << "not a bare failure";
    EXPECT_EQ(w.Layer().width, 64);
    // A scheme that fits runs as before, with nothing said.
    Choose(*d, u"fits");
    ASSERT_TRUE(Settle(*d));
    EXPECT_EQ(said(u"ErrFilterTooLarge"), 1);
    d->OnOK();
    ASSERT_EQ(d->Result(), 1);
    Close(d);
    EXPECT_EQ(w.Layer().width, 20);
    // Both string tables must contain the limit as the digits "30", so the message matches the
    // 30-megapixel check.
    for (const char* table : {"/basic/resource.txt", "/basic/Localize/Deutsch.txt"}) {
        StringTable texts;
        ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + table).c_str())) << table;
        const char16_t* text = texts.FindText(u"ErrFilterTooLarge");
        ASSERT_NE(text, nullptr) << table;
        EXPECT_NE(std::u16string(text).find(u"30"), std::u16string::npos) << table;
    }
}
