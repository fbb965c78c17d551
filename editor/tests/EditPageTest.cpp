// The editor tab on a headless window: its layout, the menus by type with their enable rules,
// the one-click corrections' steps and bytes, the close question against the saved step, paging
// out and in through the tab, and the save by format with its overwrite questions.
#include "editor/EditPage.h"
#include "dialogs/Launchers.h"
#include "batch/InstantFilterDialog.h"

#include "algorithms/AlgorithmThread.h"
#include "algorithms/GaussBlur.h"
#include "algorithms/ResEnhance.h"
#include "algorithms/Threshold.h"
#include "dialogs/DialogSupport.h"
#include "dialogs/EditorLink.h"
#include "ui/ToolkitControls.h"
#include "ui/UiSeams.h"

#include "editor/EditorCommands.h"
#include "editor/EditorHost.h"
#include "batch/SavePanel.h"
#include "dialogs/DialogSupport.h"
#include "editor/Wizard.h"
#include "editor/tools/ToolPage.h"
#include "editor/tools/ToolSet.h"
#include "editor/tests/EditorTestUtil.h"
#include "imaging/ColourTables.h"
#include "imaging/DocumentUi.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "platform/File.h"
#include "platform/Format.h"
#include "platform/FileSystem.h"
#include "ui/MessageBox.h"
#include "ui/ErrorText.h"
#include "ui/StringTable.h"
#include "ui/tests/EnglishTexts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>
#include <chrono>
#include <atomic>
#include <deque>
#include <memory>
#include <sys/resource.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The main window as the tab sees it: questions answered from a queue and written down.
struct TestHost final : IEditorHost {
    // Each question takes the front answer off this queue; once the queue is empty, every further
    // question is answered 1, so tests queue only the answers that matter.
    std::deque<int> answers;
    // Every question text in the order asked; tests clear it before the call they measure and then
    // compare its size and first entry.
    std::vector<std::u16string> asked;
    std::vector<int> buttons; // the button set of each question
    // closed counts CloseTab calls, tools counts EndActiveTool calls, and mode is what LaunchMode
    // reports.
    int closed = 0, tools = 0, mode = 0;
    // Returned by ActiveEditPage; Open points it at the newly created tab, so the window's idea of
    // the active page follows the test's latest tab.
    CSEditPage* active = nullptr;

    int LaunchMode() override { return mode; }
    // Returns the running count, so the first close reports 1.
    int CloseTab(CSTabPage*) override { return ++closed; }
    void ShowAbout() override {}
    int OnHelpInfo() override { return 1; }
    int ShowSettings() override { return 1; }
    CMessageSprite* AlbumRefreshTarget() override { return nullptr; }
    void EndActiveTool() override { ++tools; }
    CSEditPage* ActiveEditPage() override { return active; }
    int SelectPage(CSTabPage*) override { return 1; }
    int ReturnPluginImage(const ImageBuffer16&) override { return 1; }
    // Text and button set are written down before the answer is chosen, so a question answered by
    // the empty-queue default of 1 still counts in asked and buttons.
    int Ask(const char16_t* text, int, int buttonSet) override
    {
        asked.push_back(text);
        buttons.push_back(buttonSet);
        if (answers.empty())
            return 1;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
};

// The save's path question: the path the test gives, or a cancel.
struct TestFileDialogs final : IFileDialogs {
    // The path handed back to the save; leaving it empty stands for the user cancelling the path
    // question.
    std::u16string answer;
    int asked = 0;
    // Counts each call and copies the answer into path; an empty answer returns false, which the
    // save treats as a cancel. For example, CloseWithYes clears the answer so that QueryClose
    // returns 0.
    bool ChooseSaveFile(const std::u16string&, const std::u16string&, std::u16string& path) override
    {
        ++asked;
        path = answer;
        return !answer.empty();
    }
    // No remembered folder: GetLastPath is always empty and SetLastPath drops its value, so each
    // save gets its path only from answer.
    std::u16string GetLastPath(const std::u16string&) override { return {}; }
    void SetLastPath(const std::u16string&, const std::u16string&) override {}
};

// A folder per call, unique within the run: process id plus a counter that grows on each call,
// under TMPDIR or else /tmp. For example, the second call in process 4242 gives
// editor-page-4242-2. create_directories also makes missing parents; TearDown removes the folder.
fs::path TempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    static int counter = 0;
    fs::path p = fs::path(tmp ? tmp : "/tmp") / ("editor-page-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    fs::create_directories(p);
    return p;
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string, because
// the stream fails at once.
std::string ReadAll(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Four flat patches, so turns and flips show in the corners.
ImageBuffer16 Patches(int w, int h)
{
    // Alpha is always full; the patch index is 0 top left, 1 top right, 2 bottom left, 3 bottom
    // right. For example, in 64 x 40, pixel (40, 30) has x >= 32 and y >= 20, so it is patch 3,
    // grey 0x9000 in all channels.
    return MakeImage16(w, h, [w, h](int x, int y, int c) -> uint16_t {
        if (c == 3)
            return 0xFFFF;
        const int patch = (x >= w / 2 ? 1 : 0) + (y >= h / 2 ? 2 : 0);
        // One row per patch, one column per colour channel; static, so the table is built once for
        // all calls.
        static const uint16_t colours[4][3] = {
            {0x1000, 0x8000, 0xF000}, {0xF000, 0x2000, 0x1000}, {0x3000, 0xE000, 0x3000}, {0x9000, 0x9000, 0x9000}};
        return colours[patch][c];
    });
}

// The command panel's skin pictures as grey strips of their frame widths; the rest as the
// canvas's tests draw them.
int EditTabImages(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    // A null name becomes empty, matches none of the three names, and goes on to the canvas tests'
    // source.
    const std::u16string n = name ? name : u"";
    int w = 0, h = 0;
    // Fixed sizes per skin picture: film 240 x 320, adjust four 80-wide frames side by side (320 x
    // 70), menu 24 x 24.
    if (n == u"film.png") {
        w = 240;
        h = 320;
    } else if (n == u"adjust.png") {
        w = 4 * 80;
        h = 70;
    } else if (n == u"menu.png") {
        w = h = 24;
    }
    // w still 0 means the name was none of the three, so the canvas tests' images answer it.
    if (!w)
        return CanvasTestImages(folder, name, out);
    // An allocation failure is reported as 0, the same as a picture that cannot be supplied.
    if (!AllocImage8(out, w, h))
        return 0;
    // Every byte is 0x80, alpha included, which gives a flat mid grey.
    std::memset(out.data, 0x80, out.byteSize);
    return 1;
}

class EditTab : public ::testing::Test {
protected:
    // The image source is installed before the shared images are reset, so whatever is loaded
    // again comes from EditTabImages. The previous file dialogs are kept so TearDown can put them
    // back.
    void SetUp() override
    {
        folder = TempFolder();
        SetUiImageSource(&EditTabImages);
        ResetSharedUiImages();
        SetEditorHost(&host);
        previousDialogs = TheDocumentUi().fileDialogs;
        TheDocumentUi().fileDialogs = &files;
        // The save panel is not shown: its "other formats" tile runs at once, and its questions
        // reach the host like the editor's own.
        SetSavePanelAutoTile(CSaveDlg::kOtherFormat);
        // As the window does: the text filled in (a failed save names its file and reason).
        SetDialogTextMessageSource([](const char16_t*, const std::u16string& text, int kind, int buttons) {
            // Filled-in texts go through EditorAsk to the host's Ask, so messages from the save
            // panel and from failed saves land in host.asked and use host.answers like the
            // editor's own questions.
            return EditorAsk(text.c_str(), kind, buttons);
        });
    }
    // Undoes SetUp roughly in reverse; remove_all takes an error_code, so a folder that cannot be
    // removed does not throw out of TearDown.
    void TearDown() override
    {
        SetDialogMessageSource({});
        SetSavePanelAutoTile(0);
        TheDocumentUi().fileDialogs = previousDialogs;
        SetEditorHost(nullptr);
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    // A tab of w x h on the window, showing a document opened as the main window does it.
    CSEditPage* Open(ImageBuffer16 picture, const fs::path& file = {}, int hostMode = 0)
    {
        // The fixture keeps only a raw pointer and never deletes the page: it is marked to delete
        // itself and is added to the window. Each call makes a new tab, and page and host.active
        // follow the newest one.
        page = new CSEditPage(u"photo");
        page->SetAutoDelete(1);
        page->hostMode = hostMode;
        // The picture becomes the document's one layer, named bg; the document's width and height
        // come from it.
        AddOwned(page->Document(), picture, u"bg");
        // The same path goes into the document and into the tab, bounded to 1024 characters; the
        // default empty path leaves both empty, as for an unsaved photo.
        CopyTextBounded(page->Document().path, 1024, file.u16string().c_str());
        CopyTextBounded(page->filePath, 1024, file.u16string().c_str());
        // Sized 1000 x 700 inside the 1040 x 740 test window; SetPos then lays out the children at
        // that size.
        EXPECT_TRUE(page->Create(nullptr, t.window.get(), 5, 0, 0, 1000, 700, 10));
        t.window->AddTopLevel(page);
        page->SetPos(0, 0, 1000, 700);
        // The open step is the base of the history; with only this step, undo and redo are off, as
        // EditMenuFollowsTheHistory checks.
        EXPECT_EQ(page->History().AddStep(kHistoryDocument, -1, u"open", false, 0, nullptr, 0), 1);
        host.active = page;
        return page;
    }
    // A reference into the step vector: it stays valid only until the next step is added or the
    // history is cut.
    const HistoryStep& Last() { return page->History().steps.back(); }

    ScopedSettings settings;
    // A little larger than the tab, so the tab's 1000 x 700 fits inside it.
    UiTestWindow t{1040, 740};
    TestHost host;
    TestFileDialogs files;
    IFileDialogs* previousDialogs = nullptr;
    fs::path folder;
    CSEditPage* page = nullptr;
};

// Separators appear as 0, so the expected lists below mark separators with zeros.
std::vector<int32_t> Ids(const CSMenu& menu)
{
    std::vector<int32_t> ids;
    for (int i = 0; i < menu.Count(); ++i)
        ids.push_back(menu.Item(i).separator ? 0 : menu.Item(i).commandId);
    return ids;
}

// Separators are skipped; only the command ids of disabled items, in menu order.
std::vector<int32_t> Disabled(const CSMenu& menu)
{
    std::vector<int32_t> ids;
    for (int i = 0; i < menu.Count(); ++i)
        if (!menu.Item(i).separator && !menu.Item(i).enabled)
            ids.push_back(menu.Item(i).commandId);
    return ids;
}

} // namespace

// The command panel is 180 wide on the left and the side stack 220 wide on the right; the canvas
// takes the rest: 1000 - 180 - 220 = 600, and at 800 wide, 400 starting at 180 with the stack at
// 580.
TEST_F(EditTab, LayoutPlacesPanelCanvasAndSideStack)
{
    Open(Patches(64, 40));
    EXPECT_EQ(page->CommandPanel().Rect().Width(), 180);
    EXPECT_EQ(page->View().Rect().left, 180);
    EXPECT_EQ(page->View().Rect().Width(), 1000 - 400);
    EXPECT_EQ(page->SideStack().Rect().left, 1000 - 220);
    EXPECT_EQ(page->SideStack().Rect().Width(), 220);
    page->SetPos(0, 0, 800, 500);
    EXPECT_EQ(page->View().Rect().Width(), 400);
    EXPECT_EQ(page->SideStack().Rect().left, 580);
    EXPECT_EQ(page->View().Document(), &page->Document());
}

// A photo still opening may get its tab before its reduced picture (a PNG decoded on a helper,
// the photo named at start): the picture, when it comes, is fitted into the canvas like any new
// size; the whole document later fits again.
TEST_F(EditTab, APictureThatComesAfterTheTabIsFittedIntoTheCanvas)
{
    // Built by hand rather than through Open: no layer and no history step yet, with opening set,
    // as for a photo still loading.
    page = new CSEditPage(u"photo");
    page->SetAutoDelete(1);
    page->opening = true;
    ASSERT_TRUE(page->Create(nullptr, t.window.get(), 5, 0, 0, 1000, 700, 10));
    t.window->AddTopLevel(page);
    page->SetPos(0, 0, 1000, 700);
    host.active = page;
    EXPECT_EQ(page->View().ImageWidth(), 0) << "nothing to show yet";

    // The picture arrives after the tab exists; ShowDocument takes the new size into the view.
    AddOwned(page->Document(), Patches(1500, 1000), u"bg");
    page->ShowDocument();
    EXPECT_EQ(page->View().ImageWidth(), 1500);
    EXPECT_EQ(page->View().ImageHeight(), 1000);
    // Width is the limit here: about 600 / 1500 = 0.4, against 700 / 1000 for the height, hence
    // the bounds 0.2 and 0.5.
    const double reduced = page->View().Zoom();
    EXPECT_LT(reduced, 0.5) << "the whole picture in a 600-pixel canvas";
    EXPECT_GT(reduced, 0.2);
    // A drawn frame, so the mapping reflects the fitted picture on screen.
    t.Frame();
    const CSEditView::Mapping m = page->View().GetMapping();
    EXPECT_GT(m.picture.Width(), 400) << "the canvas draws it";
}

TEST_F(EditTab, MenusByTypeWithTheirEnableRules)
{
    Open(Patches(64, 40));
    // Three nested menus are offered to every build; only the enhancement menu is checked for what
    // goes into them.
    CSMenu nested[3];
    CSMenu menu; // after its nested menus: it lets go of them when it goes
    CSMenu* subs[3] = {&nested[0], &nested[1], &nested[2]};
    struct Case {
        int type;
        int layers;
        bool selection;
        std::vector<int32_t> ids;
        std::vector<int32_t> disabled;
    };
    // Each case rebuilds the same menu object, so BuildEditorMenu has to replace the previous
    // items for these exact lists to hold. A second layer disables four transform entries, a
    // selection adds entries to the selection menu, and the unknown type 99 gives an empty menu.
    const std::vector<Case> cases = {
        {kMenuTransform, 1, false,
         {10002, 10003, 10005, 10006, 10004, 0, 10007, 10001, 10008, 10012, 0, 10009, 10010, 10011}, {}},
        {kMenuTransform, 2, false,
         {10002, 10003, 10005, 10006, 10004, 0, 10007, 10001, 10008, 10012, 0, 10009, 10010, 10011},
         {10004, 10007, 10008, 10011}},
        {kMenuExposure, 1, false, {11001, 11002, 11011, 11012, 0, 11003, 11000, 0, 11004, 11006, 11008, 0, 11007, 11005}, {}},
        {kMenuColor, 1, false, {12001, 12003, 12002, 12005, 0, 12008, 12006, 0, 11007, 12004, 12007}, {}},
        {kMenuSelection, 1, false, {16001}, {}},
        {kMenuSelection, 1, true, {16001, 16003, 16002, 0, 0, 16004, 16009, 16005, 0, 22004, 16010}, {}},
        {kMenuFile, 1, false, {20001, 20002, 20003}, {}},
        {kMenuBlendModes, 2, false, {23000, 23001, 23002, 23005, 23006, 23007, 23008, 23009, 23010}, {}},
        {99, 1, false, {}, {}},
    };
    for (const Case& c : cases) {
        CZDDoc& doc = page->Document();
        // Each case starts again from one layer and no selection; the second layer or the
        // selection is then added as the case asks.
        while (doc.LayerCount() > 1)
            doc.DeleteLayer(doc.LayerCount() - 1);
        if (c.layers == 2)
            AddOwned(doc, SolidImage16(8, 8, 1, 2, 3), u"top");
        FreePlane8(doc.selection);
        doc.selection = Plane8{};
        // The selection covers the 10 leftmost columns, enough for the menu to see one.
        if (c.selection)
            doc.selection = MakePlane(doc.width, doc.height, [](int x, int) { return x < 10 ? 255 : 0; });
        // The document is passed so that the layer count and the selection can set which entries
        // appear and which are enabled.
        BuildEditorMenu(menu, c.type, subs, 3, &doc);
        EXPECT_EQ(Ids(menu), c.ids) << "type " << c.type << " layers " << c.layers;
        EXPECT_EQ(Disabled(menu), c.disabled) << "type " << c.type << " layers " << c.layers;
    }
    // The colour menu's vivid entry carries its tip; the typo keys are looked up as they stand.
    BuildEditorMenu(menu, kMenuColor, subs, 3, &page->Document());
    for (int i = 0; i < menu.Count(); ++i) {
        if (menu.Item(i).commandId == 12005) {
            EXPECT_EQ(std::u16string(menu.Item(i).tip), std::u16string(UiText(u"mtipVivid")));
        }
    }
    BuildEditorMenu(menu, kMenuTransform, subs, 3, &page->Document());
    // Found by position: index 12 in the transform list, counting separators.
    EXPECT_EQ(std::u16string(menu.Item(12).label), std::u16string(UiText(u"menuExtendCavas")));
    // The sharpen sub-menu ends with the two deblurring dialogs.
    BuildEditorMenu(menu, kMenuEnhancement, subs, 3, &page->Document());
    EXPECT_EQ(Ids(nested[0]), (std::vector<int32_t>{13004, 13006, 13019, 13005, 13020, 13021}));
    EXPECT_EQ(Ids(nested[1]), (std::vector<int32_t>{13007, 13008, 13009}));
    EXPECT_EQ(Ids(nested[2]), (std::vector<int32_t>{13031, 13032}));
}

TEST_F(EditTab, EditMenuFollowsTheHistory)
{
    Open(Patches(64, 40));
    CSMenu menu;
    // One character per entry with id 22001, 22002 or 22003, in menu order: 1 if enabled, 0 if
    // not.
    auto states = [&] {
        BuildEditorMenu(menu, kMenuEdit, nullptr, 0, &page->Document());
        std::string s;
        for (int i = 0; i < menu.Count(); ++i)
            if (menu.Item(i).commandId == 22001 || menu.Item(i).commandId == 22002 || menu.Item(i).commandId == 22003)
                s += menu.Item(i).enabled ? '1' : '0';
        return s;
    };
    EXPECT_EQ(states(), "000") << "undo and redo off on the only step";
    // A turn joins an automation by its tag: a step with parameters, though without bytes.
    page->RunCommand(kCmdRotateRight);
    // After a turn, the first and third entries are on and the second is off.
    EXPECT_EQ(states(), "101");
    page->RunCommand(kCmdAutoLevel);
    EXPECT_EQ(states(), "101");
    // Two undos go back to the open step: the first entry turns off and the other two turn on.
    page->RunCommand(kCmdUndo);
    page->RunCommand(kCmdUndo);
    EXPECT_EQ(states(), "011");
}

TEST_F(EditTab, OneClickCorrectionsRecordTheirStepsAndBytes)
{
    Open(Patches(64, 40));
    struct Case {
        int id;
        uint8_t kind;
        uint16_t tag;
        std::vector<uint8_t> payload;
        int width, height;
    };
    // Cases run in order on one document, so each starts from the one before: the right turn makes
    // 64 x 40 into 40 x 64, the left turn brings it back, and the rest keep 64 x 40.
    const std::vector<Case> cases = {
        {kCmdRotateRight, kHistoryDocument, 2, {}, 40, 64},
        {kCmdRotateLeft, kHistoryDocument, 3, {}, 64, 40},
        {kCmdFlipH, kHistoryDocument, 4, {}, 64, 40},
        {kCmdFlipV, kHistoryDocument, 5, {}, 64, 40},
        {kCmdAutoLevel, kHistoryLayer, 13, {0}, 64, 40},
        {kCmdAutoLevelLinear, kHistoryLayer, 13, {1}, 64, 40},
        {kCmdAutoContrast, kHistoryLayer, 14, {0}, 64, 40},
        {kCmdAutoContrastLinear, kHistoryLayer, 14, {1}, 64, 40},
        {kCmdAutoWhiteBalance, kHistoryLayer, 15, {}, 64, 40},
    };
    for (const Case& c : cases) {
        const size_t before = page->History().steps.size();
        page->RunCommand(c.id);
        // Each command adds exactly one step.
        ASSERT_EQ(page->History().steps.size(), before + 1) << c.id;
        const HistoryStep& s = Last();
        // A one-layer document records a layer step as a whole-document one.
        EXPECT_TRUE(s.kind == c.kind || (c.kind == kHistoryLayer && s.kind == kHistoryDocument)) << c.id;
        EXPECT_EQ(s.tag, c.tag) << c.id;
        // The payload bytes as recorded; an empty expected vector means the step carries no bytes.
        EXPECT_EQ(std::vector<uint8_t>(s.PayloadData(), s.PayloadData() + s.payloadLength), c.payload) << c.id;
        EXPECT_EQ(page->Document().width, c.width) << c.id;
        EXPECT_EQ(page->Document().height, c.height) << c.id;
    }
    // Turned right, the left-bottom patch is at the top left.
    page->RunCommand(kCmdUndo);
    for (int i = 0; i < 8; ++i)
        page->RunCommand(kCmdUndo);
    page->RunCommand(kCmdRotateRight);
    // A right turn brings the bottom-left patch (patch 2, {0x3000, 0xE000, 0x3000}) to the top
    // left, so pixel (2, 2) has those values.
    const uint16_t* p = PixelAt(page->Document().layers[0]->pixels, 2, 2);
    EXPECT_EQ(p[0], 0x3000);
    EXPECT_EQ(p[1], 0xE000);
}

TEST_F(EditTab, QuickFiltersRunInTheProgressBoxAndRecordTheirRecords)
{
    // Each quick filter leaves the picture its algorithm gives on its own and one step with its
    // record; with a selection, only the selection changes and the step cannot replay.
    RegisterToolkitControls();
    // Dialog templates are read from the build folder; the folder is set back to empty at the end
    // of the test.
    SetDialogTemplateFolder(platform::Utf8ToUtf16(std::string(ZENDRA_BINARY_DIR) + "/zendra/dialogs"));
    // The link tells the progress dialogs which document and history to work on and how large the
    // page is; ending a tool does nothing here.
    EditorLink link;
    link.currentDocument = [this]() -> CZDDoc* { return &page->Document(); };
    link.currentHistory = [this]() -> HistoryStore* { return &page->History(); };
    link.pageArea = [] { return platform::Rect{0, 0, 1000, 700}; };
    link.endActiveTool = [] {};
    SetEditorLink(link);
    // The worker thread runs the filters; it is stopped again at the end.
    theAlgorithmThread.StartWorker(2);
    // Fine detail, so that every filter changes something; each case is undone before the next.
    Open(MakeImage16(48, 32, [](int x, int y, int ch) {
        return uint16_t(ch == 3 ? 0xFFFF : ((x * 7 + y * 13 + ch * 5) % 11) * 5000 + (x > 24 ? 8000 : 0));
    }));
    struct Case {
        int id;
        uint16_t tag;
        const char16_t* key;
        bool selection;
    };
    // Tags in the order the cases expect: 25 for both sharpen kinds, 26 for edge sharpen, 27 for
    // blur; the last case repeats quick sharpen with a selection.
    const Case cases[] = {
        {kCmdQuickSharpen, 25, u"hisSharpen", false},  {kCmdSharpenTexture, 25, u"hisSharpenTexture", false},
        {kCmdEdgeSharpen, 26, u"hisEdgeShrink", false}, {kCmdQuickBlur, 27, u"menuBlur", false},
        {kCmdQuickSharpen, 25, u"hisSharpen", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        SCOPED_TRACE(c.selection ? "with a selection" : "whole layer");
        CZDDoc& doc = page->Document();
        if (c.selection)
            doc.selection = MakePlane(48, 32, [](int x, int) { return uint8_t(x < 20 ? 255 : 0); });
        // before is a copy of the layer, and want receives the reference result; Free releases
        // both when the loop body ends, including an ASSERT's early return.
        ImageBuffer16 before{}, want{};
        ASSERT_TRUE(CopyImage16(before, doc.layers[0]->pixels));
        ASSERT_TRUE(AllocImage16(want, 48, 32));
        struct Free {
            ImageBuffer16 &a, &b;
            ~Free() { FreeImageBuffer(a); FreeImageBuffer(b); }
        } freeAtEnd{before, want};
        std::vector<uint8_t> record;
        std::vector<uint16_t> curve;
        // Sharpen cases are worked out here with the command's own curve and default parameters;
        // the expected record is what PackSharpenStep makes of them.
        if (c.tag == 25) {
            curve = QuickSharpenCurve(c.id);
            SharpenParams params{};
            CSharpen sharpen;
            sharpen.SetCurve(curve.data());
            sharpen.SetSource(&before);
            sharpen.SetDestination(&want);
            sharpen.SetParams(&params);
            ASSERT_TRUE(sharpen.Run());
            record = PackSharpenStep(params, curve.data());
        } else {
            // The others take one double: 1.6 for edge sharpen with CResEnhance, 0.8 for blur with
            // CGaussBlur; the expected record is the double's 8 bytes as held in memory.
            const double value = c.tag == 26 ? 1.6 : 0.8;
            std::unique_ptr<CAlgorithm> algorithm;
            if (c.tag == 26)
                algorithm = std::make_unique<CResEnhance>();
            else
                algorithm = std::make_unique<CGaussBlur>();
            algorithm->SetSource(&before);
            algorithm->SetDestination(&want);
            algorithm->SetParams(&value);
            ASSERT_TRUE(algorithm->Run());
            record.resize(8);
            std::memcpy(record.data(), &value, 8);
        }
        // Step indices count from 0, so one new step after current gives current + 2 steps once
        // the undone step from the previous case has been cut off.
        const int32_t current = page->History().current;
        EXPECT_EQ(page->RunCommand(c.id), 1);
        ASSERT_EQ(page->History().current, current + 1);
        ASSERT_EQ(page->History().steps.size(), size_t(current) + 2) << "one step, the undone one cut off";
        const HistoryStep& s = Last();
        EXPECT_EQ(s.tag, c.tag) << "the tag names the command, with a record or without";
        EXPECT_EQ(platform::String16(s.name), platform::String16(UiText(c.key)));
        EXPECT_EQ(s.hasPayload != 0, !c.selection) << "a selection makes the step not replayable";
        if (!c.selection) {
            EXPECT_EQ(std::vector<uint8_t>(s.PayloadData(), s.PayloadData() + s.payloadLength), record);
        }
        // Every pixel is compared on all four channels: inside the selection (or everywhere
        // without one) against want, outside against before.
        const ImageBuffer16& got = doc.layers[0]->pixels;
        bool changed = false;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 48; ++x) {
                const bool inside = !c.selection || x < 20;
                const uint16_t* g = PixelAt(got, x, y);
                const uint16_t* e = PixelAt(inside ? want : before, x, y);
                ASSERT_EQ(std::vector<uint16_t>(g, g + 4), std::vector<uint16_t>(e, e + 4)) << x << "," << y;
                // Eight bytes are four 16-bit channels; one pixel that differs from before is
                // enough.
                changed = changed || std::memcmp(g, PixelAt(before, x, y), 8) != 0;
            }
        EXPECT_TRUE(changed) << "the filter did something";
        // One undo gives the picture back.
        page->RunCommand(kCmdUndo);
        // Compared byte for byte with the copy taken before the filter.
        EXPECT_EQ(std::memcmp(doc.layers[0]->pixels.data, before.data, before.byteSize), 0);
    }
    // Waits for the worker to go idle before stopping it, then clears the listener, link and
    // template folder so later tests start without them.
    theAlgorithmThread.WaitIdle();
    theAlgorithmThread.StopWorker();
    g_pAlgorithmListener.store(nullptr);
    SetEditorLink({});
    SetDialogTemplateFolder({});
}

TEST_F(EditTab, SmartEraseRunsInTheProgressBoxWhichCancelsWithinABlock)
{
    // The menu's smart erase on the tab's own wiring: the erase runs on the worker behind the
    // progress box (its job listens while the window goes on), Esc in the box stops it within a
    // block and leaves the picture as it was; run to its end, no blue is left in the area.
    RegisterToolkitControls();
    SetDialogTemplateFolder(platform::Utf8ToUtf16(std::string(ZENDRA_BINARY_DIR) + "/zendra/dialogs"));
    EditorLink link;
    link.currentDocument = [this]() -> CZDDoc* { return &page->Document(); };
    link.currentHistory = [this]() -> HistoryStore* { return &page->History(); };
    link.pageArea = [] { return platform::Rect{0, 0, 1000, 700}; };
    link.endActiveTool = [] {};
    SetEditorLink(link);
    theAlgorithmThread.StartWorker(2);
    const int w = 900, h = 600;
    // The area is 400 x 300 in the middle of the 900 x 600 picture.
    auto inArea = [](int x, int y) { return x >= 250 && x < 650 && y >= 150 && y < 450; };
    // Inside the area, channel 0 is full and the other colour channels are 0; outside, two levels
    // alternate in diagonal bands 7 pixels wide, giving the erase texture to fill from.
    Open(MakeImage16(w, h, [&](int x, int y, int c) -> uint16_t {
        if (c == 3)
            return 0xFFFF;
        if (inArea(x, y))
            return c == 0 ? 0xFFFF : 0;
        return ((x + 2 * y) / 7) % 2 ? uint16_t(40000 + 500 * c) : uint16_t(9000 + 300 * c);
    }));
    CZDDoc& doc = page->Document();
    // Frees any earlier selection before marking the area, so the plane is replaced rather than
    // leaked.
    auto select = [&] {
        FreePlane8(doc.selection);
        doc.selection = MakePlane(w, h, [&](int x, int y) { return uint8_t(inArea(x, y) ? 255 : 0); });
    };
    // Kept for comparison after the cancelled and the impossible runs.
    ImageBuffer16 before{};
    ASSERT_TRUE(CopyImage16(before, doc.layers[0]->pixels));

    // Watches for the box's job from beside the window's loop; with `escape`, presses Esc in it.
    struct Watch {
        // Milliseconds from start at which the job was seen and Esc was sent; -1 means that never
        // happened.
        std::atomic<long long> seenMs{-1}, escapeMs{-1};
        std::atomic<bool> stop{false};
        std::thread thread;
        // stop ends the polling loop early; join then waits for the thread, which may already have
        // returned after seeing the job.
        void Join()
        {
            stop = true;
            thread.join();
        }
        void Start(UiTestWindow& t, bool escape, std::chrono::steady_clock::time_point start)
        {
            thread = std::thread([this, &t, escape, start] {
                // The watcher gives up after 120 seconds, so a run that never starts cannot hold
                // the test forever.
                const auto until = start + std::chrono::seconds(120);
                while (!stop && std::chrono::steady_clock::now() < until) {
                    // The job counts as running once a listener is set and the worker is busy.
                    if (g_pAlgorithmListener.load() && theAlgorithmThread.IsBusy()) {
                        const auto now = std::chrono::steady_clock::now();
                        seenMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
                        if (escape) {
                            // Waits 150 ms so that the erase is well into its blocks when Esc
                            // comes.
                            std::this_thread::sleep_for(std::chrono::milliseconds(150));
                            escapeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count();
                            // Press and release go in from this thread while RunCommand is still
                            // blocked in the window's loop, which delivers them to the progress
                            // box.
                            t.Input().InjectKey(platform::vk::Escape, true);
                            t.Input().InjectKey(platform::vk::Escape, false);
                        }
                        return;
                    }
                    // Polls every half millisecond.
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
            });
        }
    };

    // Cancelled.
    select();
    const size_t steps = page->History().steps.size();
    Watch cancel;
    auto start = std::chrono::steady_clock::now();
    // Started before RunCommand, because RunCommand returns only once the erase has finished or
    // been cancelled.
    cancel.Start(t, true, start);
    page->RunCommand(kCmdSmartEraseSelection);
    const long long returnedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    cancel.Join();
    // Without a seen job, the later checks would prove nothing about the progress box.
    ASSERT_GE(cancel.seenMs.load(), 0) << "no progress box ran the erase";
    EXPECT_EQ(page->History().steps.size(), steps) << "a cancelled erase records no step";
    EXPECT_EQ(std::memcmp(doc.layers[0]->pixels.data, before.data, before.byteSize), 0) << "the picture as it was";
    ASSERT_NE(doc.selection.data, nullptr) << "the selection stays for another try";
    EXPECT_TRUE(host.asked.empty()) << "the user's own cancel needs no message";
    // Timings are printed for reading only; nothing is asserted on them.
    std::printf("smart erase: progress box's job after %lld ms, Esc at %lld ms, back at %lld ms (%lld ms after Esc)\n",
                cancel.seenMs.load(), cancel.escapeMs.load(), returnedMs, returnedMs - cancel.escapeMs.load());

    // An erase that cannot be done (the area is nearly the whole picture, nothing to fill it
    // from) says so, and leaves picture, history and selection.
    FreePlane8(doc.selection);
    // Everything except the 20 rightmost columns is selected, leaving too little to fill from.
    doc.selection = MakePlane(w, h, [&](int x, int) { return uint8_t(x < w - 20 ? 255 : 0); });
    page->RunCommand(kCmdSmartEraseSelection);
    // Exactly one message, the failure text, and nothing else changes.
    ASSERT_EQ(host.asked.size(), 1u);
    EXPECT_EQ(host.asked[0], std::u16string(UiText(u"smarterasefaild")));
    EXPECT_EQ(page->History().steps.size(), steps);
    EXPECT_EQ(std::memcmp(doc.layers[0]->pixels.data, before.data, before.byteSize), 0);
    EXPECT_NE(doc.selection.data, nullptr);
    // Cleared so that the full run below starts with no questions recorded.
    host.asked.clear();

    // Run to its end.
    select();
    Watch done;
    start = std::chrono::steady_clock::now();
    done.Start(t, false, start);
    page->RunCommand(kCmdSmartEraseSelection);
    const long long fullMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    done.Join();
    EXPECT_GE(done.seenMs.load(), 0) << "no progress box ran the erase";
    std::printf("smart erase: the whole run took %lld ms\n", fullMs);
    ASSERT_EQ(page->History().steps.size(), steps + 1);
    EXPECT_EQ(platform::String16(Last().name), platform::String16(UiText(u"hismarterase")));
    // Counts area pixels where channel 0 still exceeds channel 2 by more than 3000; the painted
    // area started at 0xFFFF against 0.
    int blue = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (inArea(x, y)) {
                const uint16_t* px = PixelAt(doc.layers[0]->pixels, x, y);
                blue += int(px[0]) - int(px[2]) > 3000;
            }
    EXPECT_EQ(blue, 0) << "pixels of the erased blue left";
    // A finished erase clears the selection.
    EXPECT_EQ(doc.selection.data, nullptr);
    FreeImageBuffer(before);
    theAlgorithmThread.WaitIdle();
    theAlgorithmThread.StopWorker();
    g_pAlgorithmListener.store(nullptr);
    SetEditorLink({});
    SetDialogTemplateFolder({});
}

// A plain test without the fixture: no window or tab is needed.
TEST(EditorCommands, EveryDialogCommandHasItsLauncher)
{
    // As the program starts: the batch's instant filter registers its row with the others.
    InstallInstantFilterDialog();
    const std::vector<int32_t> ids = EditorDialogCommands();
    // At least 35 ids, so an empty or cut-short list fails instead of passing the loop trivially.
    EXPECT_GE(ids.size(), 35u);
    for (int32_t id : ids)
        EXPECT_TRUE(HasEditorDialog(id)) << id << " opens no dialog";
}

// With the upper layer current, only that layer turns: the step is a layer step with the turn's
// tag 2, the document stays 64 wide, the 10 x 6 layer becomes 6 x 10, and its position is kept.
TEST_F(EditTab, AnUpperLayerTurnsAloneAsALayerStep)
{
    Open(Patches(64, 40));
    CZDDoc& doc = page->Document();
    AddOwned(doc, SolidImage16(10, 6, 1, 2, 3), u"top");
    doc.current = 1;
    const int32_t x = doc.layers[1]->x, y = doc.layers[1]->y;
    page->RunCommand(kCmdRotateRight);
    EXPECT_EQ(Last().kind, kHistoryLayer);
    EXPECT_EQ(Last().tag, 2);
    EXPECT_EQ(doc.width, 64);
    EXPECT_EQ(doc.layers[1]->pixels.width, 6);
    EXPECT_EQ(doc.layers[1]->pixels.height, 10);
    EXPECT_EQ(doc.layers[1]->x, x);
    EXPECT_EQ(doc.layers[1]->y, y);
}

// The tool buttons follow the document as soon as it changes, with no frame drawn in between
// (an idle window draws none): free crop with one layer, move and free transform on an added one.
TEST_F(EditTab, ToolButtonsFollowTheLayersWithoutAFrame)
{
    Open(Patches(64, 40));
    CZDDoc& doc = page->Document();
    // The tool page's button grid, read directly without drawing.
    CPanelSprite& grid = page->ToolPage().Grid();
    // One explicit update sets the starting states; after that, the document changes alone must
    // update the buttons.
    page->ToolPage().UpdateToolButtons();
    // One character each for free crop, move and transform: 1 enabled, 0 disabled, - if the button
    // is missing.
    auto states = [&] {
        std::string s;
        for (int32_t id : {int32_t(kToolFreeCrop), int32_t(kToolMove), int32_t(kToolTransform)}) {
            const PanelItem* item = grid.FindItem(id);
            s += item ? (item->enabled ? '1' : '0') : '-';
        }
        return s;
    };
    EXPECT_EQ(states(), "100") << "one layer";
    struct Step { const char* what; std::function<void()> act; const char* states; };
    // The steps run in order, each from the state the one before left.
    const Step steps[] = {
        {"a layer added as a step", [&] {
             // The layer is added and recorded with AddStep directly, not through a command, so
             // only the history change can update the buttons.
             AddOwned(doc, SolidImage16(10, 6, 1, 2, 3), u"top");
             doc.current = 1;
             page->History().AddStep(kHistoryDocument, -1, u"add", false, 0, nullptr, 0);
         }, "011"},
        {"undo", [&] { page->RunCommand(kCmdUndo); }, "100"},
        {"redo", [&] { page->RunCommand(kCmdRedo); }, "011"},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(states(), step.states) << step.what;
    }
}

// Keys reach the canvas with nobody's focus and no click first: Ctrl+A then Delete cuts the
// selected pixels of the upper layer, and Esc ends a tool chosen from the tool page (or the
// wizard) before the pointer came near.
TEST_F(EditTab, KeysReachTheCanvasWithoutAClickFirst)
{
    Open(Patches(64, 40));
    CZDDoc& doc = page->Document();
    // A 20 x 10 upper layer, made current so that the keys act on it.
    CZDLayer* top = AddOwned(doc, SolidImage16(20, 10, 1, 2, 3), u"top");
    ASSERT_NE(top, nullptr);
    doc.current = 1;
    // A frame and a pump settle the window before any key.
    t.Frame();
    t.Pump();
    auto key = [&](uint32_t vk, bool ctrl) {
        // Advancing the clock before each key keeps a key from being dropped as a repeat of the
        // last one.
        t.clock.Advance(300); // past the repeat filter
        if (ctrl)
            t.Input().InjectKey(platform::vk::Control, true);
        t.Input().InjectKey(vk, true);
        t.Input().InjectKey(vk, false);
        if (ctrl)
            t.Input().InjectKey(platform::vk::Control, false);
        // Pumped twice so the key's handling, and whatever it posts, has run before the checks.
        t.Pump();
        t.Pump();
    };
    struct Case { const char* what; std::function<void()> act; std::function<bool()> done; };
    const Case cases[] = {
        {"Ctrl+A, Delete", [&] {
             key('A', true);
             key(platform::vk::Delete, false);
         }, [&] { return top->pixels.data[3] == 0 && Last().name == std::u16string(UiText(u"hisdelsel")); }},
        {"a tool chosen, Esc", [&] {
             // SetCurrentTool returns 0 when the tool is taken; Esc must then leave no current
             // tool.
             ASSERT_EQ(page->ToolPage().SetCurrentTool(FindTool(kToolMove)), 0);
             ASSERT_NE(page->View().CurrentTool(), nullptr);
             key(platform::vk::Escape, false);
         }, [&] { return page->View().CurrentTool() == nullptr; }},
    };
    for (const Case& c : cases) {
        // Focus is cleared before each case, so the keys arrive with no focused control;
        // afterwards the canvas holds the focus.
        t.window->SetFocus(nullptr, false);
        c.act();
        EXPECT_TRUE(c.done()) << c.what;
        EXPECT_EQ(t.window->Focus(), &page->View()) << c.what;
    }
}

TEST_F(EditTab, OneLayerDialogsRefuseSeveralLayers)
{
    Open(Patches(64, 40));
    // A second layer, which makes both commands below refuse with the same message.
    AddOwned(page->Document(), SolidImage16(10, 6, 1, 2, 3), u"top");
    for (int id : {kCmdRotateFree, kCmdBarrel}) {
        host.asked.clear();
        page->RunCommand(id);
        ASSERT_EQ(host.asked.size(), 1u) << id;
        EXPECT_EQ(host.asked[0], std::u16string(UiText(u"freecropnolayer")));
    }
    // Commands that change nothing are handled and leave the history alone.
    const size_t steps = page->History().steps.size();
    // Handled ids that change nothing return 1 and add no step; one of them is a language command.
    for (int id : {int(kCmdNothing), 23001, 23002, int(kLanguageFirstCommand) + 98})
        EXPECT_EQ(page->RunCommand(id), 1) << id;
    EXPECT_EQ(page->History().steps.size(), steps);
    EXPECT_EQ(page->RunCommand(19999), 0) << "an id outside the table is passed on";
}

TEST_F(EditTab, CloseAsksOnlyWhenThePictureOnScreenIsNotOnDisk)
{
    // A case lists the commands to run, the answers to queue for the close question, the expected
    // return of QueryClose, and how many questions are asked.
    struct Case {
        const char* name;
        std::vector<int> commands; // negative: mark saved after the commands so far
        std::deque<int> answers;
        int closes;
        size_t questions;
    };
    // The question comes only when the current step differs from the saved one. For example, in
    // "undone below the save" the turn is saved and then undone, the picture differs from the
    // file, and the question comes; No (7) closes without saving and returns 1.
    const std::vector<Case> cases = {
        {"unchanged", {}, {}, 1, 0},
        {"turned, answered No", {kCmdRotateRight}, {7}, 1, 1},
        {"turned and undone", {kCmdRotateRight, kCmdUndo}, {}, 1, 0},
        {"saved after the turn", {kCmdRotateRight, -1}, {}, 1, 0},
        {"undone below the save", {kCmdRotateRight, -1, kCmdUndo}, {7}, 1, 1},
        {"undone below the save, then another edit", {kCmdRotateRight, -1, kCmdUndo, kCmdFlipH}, {7}, 1, 1},
        {"undone then redone to the save", {kCmdRotateRight, -1, kCmdUndo, kCmdRedo}, {}, 1, 0},
        {"no box could be shown", {kCmdRotateRight}, {-1}, 0, 1},
        {"turned, answered Cancel", {kCmdRotateRight}, {2}, 0, 1},
    };
    for (const Case& c : cases) {
        // A fresh tab for each case, so no history or saved mark carries over.
        Open(Patches(16, 10));
        for (int id : c.commands) {
            if (id < 0) {
                page->Model().MarkSaved();
            } else {
                page->RunCommand(id);
            }
        }
        host.asked.clear();
        host.buttons.clear();
        // Copied in, because Ask takes answers off the queue.
        host.answers = c.answers;
        EXPECT_EQ(page->QueryClose(), c.closes) << c.name;
        EXPECT_EQ(host.asked.size(), c.questions) << c.name;
        if (!host.asked.empty()) {
            EXPECT_EQ(host.asked[0], std::u16string(UiText(u"onclosesave"))) << c.name;
            EXPECT_EQ(host.buttons[0], kMbYesNoCancel) << c.name << ": Cancel keeps the tab and its edits";
        }
    }
}

TEST_F(EditTab, CloseWithYesSavesAndAWrittenFileClosesTheTab)
{
    const fs::path original = folder / "photo.png";
    // The original path is given, but no file exists there yet.
    Open(Patches(16, 10), original);
    page->RunCommand(kCmdRotateRight);
    files.answer = (folder / "saved.png").u16string();
    // Yes (6) to the close question; the path question then gets saved.png, the file is written,
    // and the tab may close.
    host.answers = {6};
    EXPECT_EQ(page->QueryClose(), 1);
    EXPECT_FALSE(page->Unsaved());
    EXPECT_TRUE(fs::exists(folder / "saved.png"));
    // Yes, then the path question cancelled: the tab stays.
    page->RunCommand(kCmdFlipH);
    files.answer.clear();
    host.answers = {6};
    EXPECT_EQ(page->QueryClose(), 0);
    EXPECT_TRUE(page->Unsaved());
}

TEST_F(EditTab, HostModeAsksToApplyAndTheMenuCommandsOfTheStripDoNothing)
{
    // hostMode 1: the tab works for the host, so saving and closing act differently.
    Open(Patches(16, 10), {}, 1);
    page->RunCommand(kCmdRotateRight);
    const size_t steps = page->History().steps.size();
    files.answer = (folder / "x.png").u16string();
    // In this mode the save command neither asks for a path nor adds a step.
    page->RunCommand(kCmdSave);
    EXPECT_EQ(files.asked, 0);
    EXPECT_EQ(page->History().steps.size(), steps);
    host.answers = {7};
    // Closing asks whether to apply; No (7) still lets the tab close.
    EXPECT_EQ(page->QueryClose(), 1);
    ASSERT_EQ(host.asked.size(), 1u);
    EXPECT_EQ(host.asked[0], std::u16string(UiText(u"pluginapplyask")));
}

TEST_F(EditTab, PagingOutAfterTheFrameLetsGoAndBackGivesTheSameDocument)
{
    Open(Patches(64, 40));
    page->RunCommand(kCmdRotateRight);
    // The checksum of the turned document, to compare after paging back in.
    const uint64_t sum = DocumentChecksum(page->Document());
    // Leaving only schedules the page-out: the layers stay until the window's next pump runs the
    // write.
    page->OnPageLeave();
    EXPECT_TRUE(page->PageOutPending());
    EXPECT_EQ(page->Document().LayerCount(), 1) << "nothing written under the frame's lock";
    // The pump runs the write; afterwards the document holds no layers and names its file.
    t.Pump();
    EXPECT_EQ(page->Document().LayerCount(), 0);
    const std::u16string file = page->PagedOutFile();
    ASSERT_FALSE(file.empty());
    // Another copy starting now removes whatever nobody holds: the tab holds its pixels' file.
    EXPECT_FALSE(platform::DeleteFileUnlessHeld(file)) << "held while the tab lives";
    EXPECT_TRUE(page->preview.data) << "the hover picture stays while the pixels are out";
    // Entering reads the pixels back, and the checksum matches the one taken before leaving.
    EXPECT_EQ(page->OnPageEnter(), 1);
    EXPECT_EQ(DocumentChecksum(page->Document()), sum);
    // Out and in again: the same file; and back before the write ran: nothing is written.
    page->OnPageLeave();
    // A second page-out writes to the same file as the first.
    t.Pump();
    EXPECT_EQ(page->PagedOutFile(), file);
    EXPECT_EQ(page->OnPageEnter(), 1);
    // Leaving and entering with no pump between cancels the pending write, so the pump below finds
    // nothing to do and the layers stay.
    page->OnPageLeave();
    EXPECT_EQ(page->OnPageEnter(), 1);
    t.Pump();
    EXPECT_EQ(page->Document().LayerCount(), 1);
    EXPECT_EQ(DocumentChecksum(page->Document()), sum);
    EXPECT_FALSE(platform::DeleteFileUnlessHeld(file)) << "still held, paged in: the next page-out reuses it";
}

TEST_F(EditTab, SaveWritesEachFormatAndAsksBeforeReplacing)
{
    // English texts, so the formatted messages compare with the expected strings below.
    uitest::EnglishTexts english;
    const fs::path original = folder / "photo.png";
    Open(Patches(64, 40), original);
    // The photo as it came: a file the tab was opened from.
    files.answer = original.u16string();
    host.answers = {6};
    ASSERT_EQ(page->SaveDocument(), 1);
    ASSERT_EQ(host.asked.size(), 0u) << "no file there yet";
    // The turn after the first save gives the rest something to save; the original's bytes are
    // read now to check that every No leaves them alone.
    page->RunCommand(kCmdRotateRight);
    const std::string before = ReadAll(original);

    struct Case {
        const char* name;
        fs::path path;
        std::deque<int> answers;
        std::u16string question;
        int saved;
    };
    // A file that exists but holds no picture: saving there asks the plain overwrite question, not
    // the one for the original.
    std::ofstream(folder / "other.png") << "not a picture";
    // Order matters: other.png is refused first and accepted later, and its final content is
    // checked below. The upper-case TIF extension is accepted, and the unknown extension gives a
    // message naming the path instead of a save.
    const std::vector<Case> cases = {
        {"the original, answered No", original, {7}, UiText(u"Askoverwriteorg"), 0},
        {"another file, answered No", folder / "other.png", {7}, UiText(u"Askoverwrite"), 0},
        {"a new JPEG", folder / "new.jpg", {}, u"", 1},
        {"a new TIFF", folder / "new.TIF", {}, u"", 1},
        {"another file, answered Yes", folder / "other.png", {6}, UiText(u"Askoverwrite"), 1},
        {"an unknown type", folder / "new.xyz", {}, platform::Format(UiText(u"SaveUnknownType"),
                                                                     (folder / "new.xyz").u16string()).value_or(u"?"), 0},
    };
    for (const Case& c : cases) {
        // Each case starts unsaved, so the saved state after it shows whether that case wrote.
        page->Model().MarkUnsaved();
        files.answer = c.path.u16string();
        host.asked.clear();
        host.buttons.clear();
        host.answers = c.answers;
        EXPECT_EQ(page->SaveDocument(), c.saved) << c.name;
        EXPECT_EQ(!page->Unsaved(), c.saved == 1) << c.name;
        if (c.question.empty()) {
            EXPECT_TRUE(host.asked.empty()) << c.name;
        } else {
            // An empty asked list gives an empty string, which fails against the expected question
            // instead of reading out of range.
            EXPECT_EQ(host.asked.size() ? host.asked[0] : u"", c.question) << c.name;
        }
    }
    EXPECT_EQ(ReadAll(original), before) << "No leaves the original as it was";
    // What was written reads back as the turned picture (PNG exactly, JPEG and TIFF by size).
    for (const char* name : {"other.png", "new.jpg", "new.TIF"}) {
        CZDDoc back;
        ASSERT_EQ(back.OpenImage((folder / name).u16string()), 1) << name;
        EXPECT_EQ(back.width, 40) << name;
        EXPECT_EQ(back.height, 64) << name;
    }
    CZDDoc png;
    ASSERT_EQ(png.OpenImage((folder / "other.png").u16string()), 1);
    ImageBuffer8 expect;
    // Both pictures go through the same dithered 8-bit conversion, and the first three bytes of
    // each 4-byte pixel are compared, so alpha is not part of the check.
    ASSERT_EQ(ConvertImage16To8Dithered(page->Document().layers[0]->pixels, expect), 1);
    ImageBuffer8 got;
    ASSERT_EQ(ConvertImage16To8Dithered(png.layers[0]->pixels, got), 1);
    for (int i = 0; i < 40 * 64 * 4; i += 4)
        ASSERT_EQ(std::memcmp(expect.data + i, got.data + i, 3), 0) << i / 4;
    FreeImageBuffer(expect);
    FreeImageBuffer(got);
}

TEST_F(EditTab, AFailedWriteLeavesTheOriginalAndSaysSo)
{
    // A full disk, as the write sees it: files may not grow beyond 64 bytes for a while.
    struct FullDisk {
        rlimit old{};
        void (*oldHandler)(int) = nullptr;
        FullDisk()
        {
            // The soft file-size limit drops to 64 bytes; SIGXFSZ is ignored, so a write past the
            // limit fails with EFBIG instead of ending the process. The destructor restores both.
            getrlimit(RLIMIT_FSIZE, &old);
            oldHandler = signal(SIGXFSZ, SIG_IGN);
            rlimit small = old;
            small.rlim_cur = 64;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        ~FullDisk()
        {
            setrlimit(RLIMIT_FSIZE, &old);
            signal(SIGXFSZ, oldHandler);
        }
    };
    uitest::EnglishTexts english;
    // The original sits in its own folder so that its permissions can be closed to writing and its
    // leftovers counted.
    const fs::path locked = folder / "locked";
    fs::create_directories(locked);
    const fs::path original = locked / "photo.png";
    std::ofstream(original) << "the original bytes";
    Open(Patches(64, 40), original);
    page->RunCommand(kCmdRotateRight);
    files.answer = original.u16string();
    // Case 0 writes into a full disk; case 1 writes into a folder closed to writing.
    for (int readOnly : {0, 1}) {
        if (readOnly && geteuid() == 0) // the last case: nothing after it is left out
            GTEST_SKIP() << "run as root, which writes into a folder closed to writing: the closed folder's "
                            "case is left out (it runs as any other user)";
        host.asked.clear();
        host.answers = {6};
        {
            // The limit lives only inside this block, so it is lifted before the file is read and
            // the folder is listed.
            std::unique_ptr<FullDisk> full;
            if (readOnly)
                fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
            else
                full = std::make_unique<FullDisk>();
            EXPECT_EQ(page->SaveDocument(), 0) << readOnly;
        }
        // Full permissions are restored after each case, so the listing and the TearDown removal
        // can work.
        fs::permissions(locked, fs::perms::owner_all);
        EXPECT_TRUE(page->Unsaved()) << readOnly;
        // Two questions: Yes (6) to overwriting the original, then the failure message.
        ASSERT_EQ(host.asked.size(), 2u) << readOnly;
        EXPECT_EQ(host.asked[0], std::u16string(UiText(u"Askoverwriteorg")));
        // The file named with the reason: over the size limit (a full disk as the write sees
        // it), or a folder closed to writing.
        EXPECT_EQ(host.asked[1], SaveFailedText(original.u16string(), readOnly ? EACCES : EFBIG)) << readOnly;
        EXPECT_EQ(ReadAll(original), "the original bytes") << readOnly;
        // Only photo.png may remain: whatever the failed save wrote has been removed.
        std::vector<fs::path> left;
        for (const auto& e : fs::directory_iterator(locked))
            left.push_back(e.path());
        EXPECT_EQ(left.size(), 1u) << "no temporary file stays behind";
    }
}

TEST(EditorWizard, ChoicePlacesInTheirTiles)
{
    // A panel of 600 x 400: cells of 50 x 50.
    struct Case {
        int32_t id;
        SRect expected;
    };
    // Tiles in panel coordinates; each case pairs a choice id with the tile it belongs to.
    const SRect exposure{0, 0, 200, 150}, sharpen{0, 300, 300, 400}, noise{200, 0, 400, 100}, lens{200, 100, 400, 300};
    // Exposure's three choices are each 66 wide and 130 high, each placed 10 lower than the one
    // before; the other choices fill one 100 x 100 corner of their tile.
    const std::vector<std::pair<SRect, Case>> cases = {
        {exposure, {11, {0, 0, 66, 130}}},       {exposure, {12, {66, 10, 132, 140}}},
        {exposure, {13, {132, 20, 198, 150}}},   {sharpen, {31, {0, 300, 100, 400}}},
        {sharpen, {33, {200, 300, 300, 400}}},   {noise, {42, {300, 0, 400, 100}}},
        {lens, {51, {200, 100, 300, 200}}},      {lens, {52, {300, 100, 400, 200}}},
        {lens, {54, {300, 200, 400, 300}}},
    };
    for (const auto& [tile, c] : cases) {
        // 50 x 50 cells, the same as the panel's.
        const SRect r = WizardChoiceRect(c.id, tile, 50, 50);
        EXPECT_EQ(r.left, c.expected.left) << c.id;
        EXPECT_EQ(r.top, c.expected.top) << c.id;
        EXPECT_EQ(r.right, c.expected.right) << c.id;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.id;
    }
    // The single entry for objects depends on the selection; unknown choices lead nowhere.
    EXPECT_EQ(WizardChoiceCommand(80, true), 13015);
    EXPECT_EQ(WizardChoiceCommand(80, false), 13003);
    EXPECT_EQ(WizardChoiceCommand(32, false), kWizardSharpenDialog);
    EXPECT_EQ(WizardChoiceCommand(-1, false), 0);
    EXPECT_EQ(WizardChoiceCommand(10, false), 0);
}

TEST_F(EditTab, PhotoInfoAndPrintFromTheMenuReachTheCanvasButtonsDialogs)
{
    const fs::path original = folder / "photo.png";
    {
        ImageBuffer8 p8;
        ASSERT_TRUE(AllocImage8(p8, 16, 10));
        std::memset(p8.data, 0x80, p8.byteSize);
        ASSERT_TRUE(CodecSaveImage8(p8, original.u16string().c_str(), false));
        FreeImageBuffer(p8);
    }
    Open(Patches(16, 10), original);
    int infoShown = 0, printed = 0;
    std::u16string infoPath;
    int printedWidth = 0;
    // The canvas's dialogs are replaced with counters, so no box opens and the calls can be
    // checked.
    CanvasDialogs& d = page->View().dialogs;
    d.photoInfo = [&](ImageInfo&, const std::u16string& path) {
        ++infoShown;
        infoPath = path;
        return 1;
    };
    d.printPicture = [&](const ImageBuffer8& picture, const ImageBuffer16&) {
        ++printed;
        printedWidth = int(picture.width);
        return 1;
    };
    struct Case {
        int id;
        int info, print;
    };
    // Each command reaches only its own dialog and asks no question.
    const Case cases[] = {{kCmdPhotoProperty, 1, 0}, {kCmdPrint, 0, 1}};
    for (const Case& c : cases) {
        infoShown = printed = 0;
        host.asked.clear();
        EXPECT_EQ(page->RunCommand(c.id), 1) << c.id;
        EXPECT_EQ(infoShown, c.info) << c.id;
        EXPECT_EQ(printed, c.print) << c.id;
        EXPECT_TRUE(host.asked.empty()) << c.id << ": no box, asked "
                                        << (host.asked.empty() ? std::string() : platform::Utf16ToUtf8(host.asked[0]));
    }
    // The info dialog gets the tab's file path, and the printed picture keeps the document's
    // 16-pixel width.
    EXPECT_EQ(infoPath, original.u16string());
    EXPECT_EQ(printedWidth, 16);
}
