// The editor tab's side panels on a headless window: the history rows and buttons, menu undo
// through the panel, the tool kept for its own steps; the layer panel's bar, thumbnails, button
// states, every operation with its step and its exact undo, the blend menu's row, the layer
// save; the mask panel's crop, preview, names, the "Lastarea" swap and the size check.
#include "editor/EditPage.h"

#include "editor/CanvasCommands.h"
#include "editor/EditorCommands.h"
#include "editor/EditorHost.h"
#include "editor/tests/EditorTestUtil.h"
#include "imaging/ColourTables.h"
#include "imaging/DocumentUi.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "ui/MessageBox.h"
#include "ui/SpriteMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Editor host for the tests: it counts EndActiveTool calls in `tools`, records the text of every
// Ask in `asked`, and answers from `answers` in order. ActiveEditPage returns whatever `active`
// holds, and Open sets it to the page it builds.
struct PanelHost final : IEditorHost {
    std::deque<int> answers;
    std::vector<std::u16string> asked;
    // Tests copy this before an action and compare it afterwards, so the tool ending exactly once,
    // or not at all, can be told apart.
    int tools = 0;
    CSEditPage* active = nullptr;

    int LaunchMode() override { return 0; }
    int CloseTab(CSTabPage*) override { return 1; }
    void ShowAbout() override {}
    int OnHelpInfo() override { return 1; }
    int ShowSettings() override { return 1; }
    CMessageSprite* AlbumRefreshTarget() override { return nullptr; }
    void EndActiveTool() override { ++tools; }
    CSEditPage* ActiveEditPage() override { return active; }
    int SelectPage(CSTabPage*) override { return 1; }
    int ReturnPluginImage(const ImageBuffer16&) override { return 1; }
    // The text is recorded before answering, so a test can check that exactly one message was
    // shown even when it queued no answer. An empty queue answers 1.
    int Ask(const char16_t* text, int, int) override
    {
        asked.push_back(text);
        if (answers.empty())
            return 1;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
};

// Save dialog for the layer save: it keeps the start path the code under test offers and hands
// back `answer` as the chosen file. An empty `answer` returns false, which acts as a cancel.
struct SaveAnswers final : IFileDialogs {
    std::u16string answer, suggested;
    bool ChooseSaveFile(const std::u16string&, const std::u16string& start, std::u16string& path) override
    {
        // This is stored before the cancel check, so even a cancelled save leaves the offered path
        // here for the test to compare.
        suggested = start;
        path = answer;
        return !answer.empty();
    }
    // The remembered-folder calls return nothing and store nothing, so the offered start path
    // comes only from the code being tested.
    std::u16string GetLastPath(const std::u16string&) override { return {}; }
    void SetLastPath(const std::u16string&, const std::u16string&) override {}
};

// Every attribute and pixel of every layer, the current layer and the size: equal documents
// give equal texts.
std::string Signature(const CZDDoc& doc)
{
    // The first line holds the document size and the current layer index, so a change of current
    // layer alone also changes the text.
    std::string s = std::to_string(doc.width) + "x" + std::to_string(doc.height) + " current " +
                    std::to_string(doc.current) + "\n";
    for (const auto& l : doc.layers) {
        // Each layer's pixels are hashed byte by byte with an xor-then-multiply step. That covers
        // 8 bytes per pixel, four 16-bit channels, so a 24 x 16 layer gives 3072 bytes. A null
        // data pointer leaves the starting value.
        uint64_t h = 1469598103934665603ull;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(l->pixels.data);
        for (size_t i = 0; p && i < size_t(l->pixels.width) * l->pixels.height * 8; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
        // One line per layer, in layer order, with every attribute an operation can touch. A
        // rename, an opacity or blend change, a move or a merge each gives a different text, and
        // undo must give back the earlier text exactly.
        s += platform::Utf16ToUtf8(l->name) + " op " + std::to_string(l->opacity) + " bm " +
             std::to_string(l->blendMode) + " vis " + std::to_string(l->visible) + " at " + std::to_string(l->x) + "," +
             std::to_string(l->y) + " " + std::to_string(l->pixels.width) + "x" + std::to_string(l->pixels.height) +
             " " + std::to_string(h) + "\n";
    }
    return s;
}

// Colour channels vary with x, y and the channel, so neighbouring pixels and channels differ. For
// example, pixel (1, 2) channel 1 is 3000 + 2200 + 7000 = 12200. Larger sums wrap modulo 65536.
// Alpha is the same everywhere.
ImageBuffer16 Ramp(int w, int h, uint16_t alpha = 0xFFFF)
{
    return MakeImage16(w, h, [alpha](int x, int y, int c) -> uint16_t {
        return c == 3 ? alpha : uint16_t((x * 3000 + y * 1100 + c * 7000) & 0xFFFF);
    });
}

// The history rows' step icon (the top-left 16 x 16 of the strip's frame 3): a light disc in a
// dark ring whose outer edge fades out, as an anti-aliased icon's does.
constexpr uint32_t kStepIconBody = 0xDCDCDC, kStepIconRing = 0x505A64;
// Distance from the centre of the 16 x 16 grid. Below 4.5 the pixel is the opaque body and below
// 5.5 the opaque ring. Beyond that the ring's alpha falls linearly to 0 at 7.5: r = 6.5 gives a =
// 0.5 and alpha lround(127.5) = 128. The corners, at about 10.6, are fully clear.
uint32_t StepIconPixel(int x, int y)
{
    const double r = std::hypot(x - 7.5, y - 7.5);
    if (r < 4.5)
        return 0xFF000000u | kStepIconBody;
    if (r < 5.5)
        return 0xFF000000u | kStepIconRing;
    const double a = std::clamp((7.5 - r) / 2.0, 0.0, 1.0);
    // The colour sits in the low 24 bits and alpha in the top byte. The compositing test reads
    // channel c as bits 8c to 8c+7 of the same value.
    return uint32_t(std::lround(a * 255)) << 24 | kStepIconRing;
}

// The command panel's pictures as grey strips; the rest as the canvas's tests draw them.
int PanelImages(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    // A null name is treated as empty, so it falls through to CanvasTestImages.
    const std::u16string n = name ? name : u"";
    // The history strip is loaded as the canvas tests draw it, and then its top-left 16 x 16 at x
    // offset 84 (3 * 28) is overwritten with the step icon. Each pixel's 32-bit value is copied as
    // four bytes in host byte order.
    if (n == u"history.png") {
        if (!CanvasTestImages(folder, name, out))
            return 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const uint32_t px = StepIconPixel(x, y);
                std::memcpy(out.data + (size_t(y) * out.width + 3 * 28 + x) * 4, &px, 4);
            }
        return 1;
    }
    // film.png becomes 240 x 320, adjust.png 320 x 70 and menu.png 24 x 24. The height's 24
    // default only matters for menu.png, because any other name has w == 0 and returns early.
    const int w = n == u"film.png" ? 240 : n == u"adjust.png" ? 320 : n == u"menu.png" ? 24 : 0;
    const int h = n == u"film.png" ? 320 : n == u"adjust.png" ? 70 : 24;
    if (!w)
        return CanvasTestImages(folder, name, out);
    if (!AllocImage8(out, w, h))
        return 0;
    // Every byte is 0x80, alpha included, so these pictures are a half-transparent mid grey.
    std::memset(out.data, 0x80, out.byteSize);
    return 1;
}

// Fixture with a fresh temporary folder for each process id, the panel pictures, a test host and
// stubbed save dialogs. TearDown puts the global file dialogs back, clears the host and removes
// the folder.
class Panels : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("zd-panels-" + std::to_string(getpid()));
        fs::create_directories(folder);
        // The image source is set first and the shared images are reset after it, in that order.
        SetUiImageSource(&PanelImages);
        ResetSharedUiImages();
        SetEditorHost(&host);
        // The document UI's dialogs are global, so the previous ones are kept here for TearDown to
        // restore.
        previousDialogs = TheDocumentUi().fileDialogs;
        TheDocumentUi().fileDialogs = &files;
    }
    void TearDown() override
    {
        TheDocumentUi().fileDialogs = previousDialogs;
        SetEditorHost(nullptr);
        std::error_code ec;
        // The error_code overload is used so a failed cleanup does not throw out of TearDown.
        fs::remove_all(folder, ec);
    }
    // A tab with a background of w x h and `upper` more layers (the last current), after one
    // whole-document step.
    CSEditPage* Open(int w, int h, int upper = 0, int current = -1)
    {
        // Each call builds a new page and replaces `page` and `host.active`, which is why the case
        // loops can call Open once per case.
        page = new CSEditPage(u"photo");
        page->SetAutoDelete(1);
        // The background is added before Create. The upper layers are added after the page is
        // placed in the window.
        AddOwned(page->Document(), Ramp(w, h), u"bg");
        EXPECT_TRUE(page->Create(nullptr, t.window.get(), 5, 0, 0, 1000, 700, 10));
        t.window->AddTopLevel(page);
        page->SetPos(0, 0, 1000, 700);
        for (int i = 0; i < upper; ++i) {
            // The names run up1, up2 and so on, which stays a single digit up to nine layers.
            // Widths are w/2 + i and alpha is 0x4000 * (i + 1): 0x4000, 0x8000 and 0xC000 for the
            // three upper layers the tests use.
            const std::u16string name = u"up" + std::u16string(1, char16_t(u'1' + i));
            AddOwned(page->Document(), Ramp(w / 2 + i, h / 2, uint16_t(0x4000 * (i + 1))), name.c_str());
        }
        // A negative `current` keeps whatever the added layers left as current.
        if (current >= 0)
            page->Document().SetCurrentLayer(current);
        // Exactly one step, so tests that expect "no step recorded" compare against a history of
        // size 1.
        EXPECT_EQ(page->History().AddStep(kHistoryDocument, -1, u"open", false, 0, nullptr, 0), 1);
        host.active = page;
        // The layers were added straight to the document, so both panels are refreshed to build
        // their rows from it.
        page->LayerPanel().Refresh();
        page->MaskPanel().Refresh();
        return page;
    }

    ScopedSettings settings;
    UiTestWindow t{1040, 740};
    PanelHost host;
    SaveAnswers files;
    IFileDialogs* previousDialogs = nullptr;
    fs::path folder;
    CSEditPage* page = nullptr;
};

// Returns -1 for a missing item, so a wrong button id fails against both 0 and 1.
int Enabled(CPanelSprite& panel, int32_t id)
{
    const PanelItem* item = panel.FindItem(id);
    return item ? item->enabled : -1;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// History

TEST_F(Panels, HistoryRowsIconsLevelsAndTheAutomationButton)
{
    // With only the opening step there is one row, selected, and nothing that automation could
    // replay.
    Open(16, 10);
    CSHistoryPage& history = page->HistoryPanel();
    EXPECT_EQ(history.List().RowCount(), 1) << "the opening step alone";
    EXPECT_EQ(history.List().Selected(), 0);
    EXPECT_EQ(Enabled(history.Buttons(), CSHistoryPage::kAutomationButton), 0);
    const uint8_t payload[4] = {1, 2, 3, 4};
    CEditorDocument& model = page->Model();
    // Four steps: open, curves (flagged, with a payload), crop (not flagged) and sharpen
    // (flagged). Two undos go from step 3 back to step 1.
    ASSERT_TRUE(model.RecordStep(kHistoryLayer, -1, u"curves", true, 22, payload, 4));
    ASSERT_TRUE(model.RecordStep(kHistoryLayer, -1, u"crop", false, 0, nullptr, 0));
    ASSERT_TRUE(model.RecordStep(kHistoryLayer, -1, u"sharpen", true, 25, payload, 4));
    page->RunCommand(kCmdUndo);
    page->RunCommand(kCmdUndo);
    ASSERT_EQ(page->History().current, 1);
    CSHistoryList& list = history.List();
    ASSERT_EQ(list.RowCount(), 4);
    const struct {
        int row;
        bool icon;
        int level;
    } rows[] = {{0, false, 255}, {1, true, 255}, {2, false, 160}, {3, true, 160}};
    for (const auto& r : rows) {
        EXPECT_EQ(list.Row(r.row).node->icon != nullptr, r.icon) << r.row;
        EXPECT_EQ(CSHistoryList::RowLevel(r.row, list.Selected()), r.level) << r.row;
    }
    EXPECT_EQ(list.Selected(), 1);
    // The curves step, which is at or before the current step, is flagged, so the automation
    // button is now enabled.
    EXPECT_EQ(Enabled(history.Buttons(), CSHistoryPage::kAutomationButton), 1);
    // The dimmed row three is a click away: redo up to it.
    list.SetSelection(3, true, false);
    t.Pump();
    EXPECT_EQ(page->History().current, 3);
    EXPECT_EQ(list.Selected(), 3);
}

// The step names are light text on the list's transparent image over the panel: on the screen
// no pixel of a name is darker than the panel beside it, and the names reach their level's grey
// (the steps after the current one dimmer).
TEST_F(Panels, HistoryNamesHaveNoDarkEdgesOnThePanel)
{
    Open(16, 10);
    CEditorDocument& model = page->Model();
    // The names hold spaces, an umlaut and a percent sign. After the undo, row 1 is current and
    // row 2 is dimmed.
    ASSERT_TRUE(model.RecordStep(kHistoryLayer, -1, u"Kurven und Farbe", false, 0, nullptr, 0));
    ASSERT_TRUE(model.RecordStep(kHistoryLayer, -1, u"Sch\u00e4rfen 40%", false, 0, nullptr, 0));
    page->RunCommand(kCmdUndo);
    CSHistoryList& list = page->HistoryPanel().List();
    ASSERT_EQ(list.RowCount(), 3);
    ASSERT_EQ(list.Selected(), 1);
    // The surface is read only after three frames have been drawn.
    for (int i = 0; i < 3; ++i)
        t.Frame();
    int w = 0, h = 0;
    const std::vector<uint8_t> s = t.Input().ReadSurface(w, h);
    // The window position of the list's local origin. Each text pixel's screen place is this
    // origin plus the row's text offset.
    const SRect origin = list.LocalToWindowRect({0, 0, 0, 0});
    for (const int row : {0, 2}) {
        SCOPED_TRACE(row);
        const TreeRow r = list.Row(row);
        const ImageBuffer8& text = r.node->textImage;
        ASSERT_NE(text.data, nullptr);
        std::vector<int> greys;
        int counts[256] = {};
        for (int ty = 0; ty < text.height; ++ty)
            for (int tx = 0; tx < text.width; ++tx) {
                const int x = origin.left + r.textX + tx, y = origin.top + r.textTop + ty;
                ASSERT_TRUE(x >= 0 && y >= 0 && x < w && y < h);
                // Green (index 1) stands for the grey; the names are grey, so one channel is
                // enough.
                const int grey = s[(size_t(y) * w + x) * 4 + 1];
                greys.push_back(grey);
                ++counts[grey];
            }
        // The panel's colour is taken as the commonest green inside the text box, since most of
        // the box lies between the letters.
        const int background = int(std::max_element(counts, counts + 256) - counts);
        // A tolerance of 2 levels. Any pixel more than that below the panel would be a dark fringe
        // around the letters.
        const int darker = int(std::count_if(greys.begin(), greys.end(), [&](int g) { return g < background - 2; }));
        EXPECT_EQ(darker, 0) << "pixels darker than the panel's " << background;
        const int level = CSHistoryList::RowLevel(row, list.Selected());
        // Row 0 must reach at least 253 (level 255) and row 2 at least 158 (level 160).
        EXPECT_GE(*std::max_element(greys.begin(), greys.end()), level - 2) << "the stems reach the row's grey";
    }
}

// The step icons, full and dimmed (the steps after the current one), on the list's transparent
// image over the panel: on the screen each pixel is the icon's pixel laid over the panel at its
// row's weight (modelled in doubles), so the faded edge runs from the ring's colour into the
// panel and is never darker than both.
TEST_F(Panels, HistoryStepIconsComposeOverThePanel)
{
    Open(16, 10);
    CEditorDocument& model = page->Model();
    // Three flagged steps and one undo leave step 2 current. Row 1 is drawn at full level and row
    // 3 dimmed, and both lie on the panel rather than on the selected band.
    ASSERT_TRUE(model.RecordStep(kHistoryLayer, -1, u"curves", true, 22, nullptr, 0));
    ASSERT_TRUE(model.RecordStep(kHistoryLayer, -1, u"sharpen", true, 25, nullptr, 0));
    ASSERT_TRUE(model.RecordStep(kHistoryLayer, -1, u"denoise", true, 31, nullptr, 0));
    page->RunCommand(kCmdUndo);
    CSHistoryList& list = page->HistoryPanel().List();
    ASSERT_EQ(list.RowCount(), 4);
    ASSERT_EQ(list.Selected(), 2); // its band is opaque; rows 1 and 3 lie on the panel
    for (int i = 0; i < 3; ++i)
        t.Frame();
    int w = 0, h = 0;
    const std::vector<uint8_t> s = t.Input().ReadSurface(w, h);
    const SRect origin = list.LocalToWindowRect({0, 0, 0, 0});
    auto screen = [&](int x, int y, int c) { return int(s[(size_t(y) * w + x) * 4 + c]); };
    for (const int row : {1, 3}) {
        SCOPED_TRACE(row);
        const TreeRow r = list.Row(row);
        ASSERT_TRUE(r.iconDrawn);
        // The row's weight as a fraction: 255 gives about 0.996 and 160 gives 0.625.
        const double k = ((CSHistoryList::RowLevel(row, list.Selected()) * 1.0) / 256.0);
        // The panel under the row: the commonest green between the icon and the name.
        int counts[256] = {};
        // Rows are taken as 20 pixels high, so row r starts 20 * r below the list's top.
        const int rowTop = origin.top + row * 20;
        for (int y = rowTop; y < rowTop + 20; ++y)
            for (int x = origin.left + r.rowStartX; x < origin.left + r.textX; ++x)
                ++counts[screen(x, y, 1)];
        const int panel = int(std::max_element(counts, counts + 256) - counts);
        // The icon's place: the best fit of the model near the row's start (rows of 20 pixels,
        // the icon centred).
        double bestWorst = 1e9;
        int darkest = 255, darker = 0;
        // Tries the 25 placements within 4 pixels right and down of the row's start and keeps the
        // one whose worst channel error is smallest. `darkest` and `darker` come from that same
        // placement.
        for (int oy = rowTop; oy <= rowTop + 4; ++oy)
            for (int ox = origin.left + r.rowStartX; ox <= origin.left + r.rowStartX + 4; ++ox) {
                double worst = 0;
                int dark = 255, darkCount = 0;
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x) {
                        if (ox + x == origin.left)
                            continue; // the panel's column line lies over the list's edge
                        const uint32_t px = StepIconPixel(x, y);
                        // The icon's alpha is scaled by the row's weight and laid over the panel.
                        // For example, an opaque ring pixel's green 0x5A = 90 on the dimmed row
                        // over a panel of 40 gives 90 * 0.625 + 40 * 0.375 = 71.25.
                        const double a = (px >> 24) / 255.0 * k;
                        for (int c = 0; c < 3; ++c) {
                            const double want = ((px >> (8 * c)) & 0xFF) * a + panel * (1 - a);
                            worst = std::max(worst, std::abs(screen(ox + x, oy + y, c) - want));
                        }
                        const int g = screen(ox + x, oy + y, 1);
                        dark = std::min(dark, g);
                        // The ring's green is 90. A pixel counts as wrong when it is more than 8
                        // below both the panel and that green, which is darker than any mix of the
                        // two could be.
                        darkCount += g < std::min(panel, int(kStepIconRing >> 8 & 0xFF)) - 8;
                    }
                if (worst < bestWorst) {
                    bestWorst = worst;
                    darkest = dark;
                    darker = darkCount;
                }
            }
        EXPECT_LE(bestWorst, 2.0) << "an icon pixel away from the icon laid over the panel's " << panel;
        EXPECT_EQ(darker, 0) << "pixels darker than both the panel and every colour of the icon; darkest " << darkest;
    }
}

TEST_F(Panels, MenuUndoAndRedoGoThroughThePanelAndEndTheTool)
{
    Open(16, 10);
    // Rotating records step 1, and its signature is kept to check after the undo and redo walk.
    page->RunCommand(kCmdRotateRight);
    const std::string turned = Signature(page->Document());
    struct Case {
        const char* what;
        int id;
        int current;
    } cases[] = {{"undo", kCmdUndo, 0}, {"undo on the first step", kCmdUndo, 0}, {"redo", kCmdRedo, 1},
                 {"redo on the last step", kCmdRedo, 1}};
    for (const Case& c : cases) {
        const int tools = host.tools;
        page->RunCommand(c.id);
        EXPECT_EQ(page->History().current, c.current) << c.what;
        EXPECT_EQ(host.tools, tools + 1) << c.what << ": the tool ends even when nothing moves";
        EXPECT_EQ(page->HistoryPanel().List().Selected(), c.current) << c.what;
    }
    // The walk ends on step 1, so the document must again match the rotated one.
    EXPECT_EQ(Signature(page->Document()), turned);
    // Make automation takes the steps up to the current one: none replayable says so.
    page->RunCommand(kCmdUndo);
    host.asked.clear();
    page->RunCommand(kCmdApplyOnOthers);
    ASSERT_EQ(host.asked.size(), 1u);
    EXPECT_EQ(host.asked[0], std::u16string(UiText(u"NoAutomation")));
}

TEST_F(Panels, AStepOfTheCurrentToolKeepsTheTool)
{
    Open(16, 10);
    CEditorDocument& model = page->Model();
    // Step 1 is recorded with the repair tool's id and step 2 with id 25. The repair tool is then
    // made current with a local RecordingTool.
    ASSERT_TRUE(model.RecordStep(kHistoryLayer, -1, u"repair", true, kToolRepair, nullptr, 0));
    ASSERT_TRUE(model.RecordStep(kHistoryLayer, -1, u"sharpen", true, 25, nullptr, 0));
    RecordingTool tool;
    tool.toolId = kToolRepair;
    page->View().SetTool(&tool);
    CSHistoryPage& history = page->HistoryPanel();
    const struct {
        int step;
        int group;
        int expected;
    } cases[] = {{-1, kToolGroupPlain, 0}, {0, kToolGroupPlain, 0}, {1, kToolGroupPlain, 1},
                 {2, kToolGroupPlain, 0}, {1, kToolGroupSelection, 1}, {1, kToolGroupPlain - 1, 0}, {7, kToolGroupPlain, 0}};
    for (const auto& c : cases) {
        tool.group = c.group;
        EXPECT_EQ(history.IsCurrentToolStep(c.step), c.expected) << c.step << " " << c.group;
    }
    tool.group = kToolGroupPlain;
    int tools = host.tools;
    // Going to the repair step leaves the count unchanged. Going to the opening step ends the tool
    // once.
    history.GoToRow(1);
    EXPECT_EQ(page->History().current, 1);
    EXPECT_EQ(host.tools, tools) << "the repair step keeps the repair brush";
    history.GoToRow(0);
    EXPECT_EQ(page->History().current, 0);
    EXPECT_EQ(host.tools, tools + 1);
    // The tool is a local, so the view is cleared before it goes out of scope.
    page->View().SetTool(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Layer panel pieces

TEST(LayerRows, OpacityBarThumbnailSizeAndTheLayerCountFormat)
{
    // The pairs show the bar clamping at both ends, 50 and below giving 0 and 145 and above giving
    // 255, with 97 giving 126. Fill widths are 46 for 128 and 93 for full opacity.
    const std::pair<int, int> bar[] = {{47, 0}, {50, 0}, {97, 126}, {145, 255}, {148, 255}};
    for (const auto& [x, op] : bar)
        EXPECT_EQ(OpacityFromBarX(x), op) << x;
    EXPECT_EQ(OpacityBarFill(128), 46);
    EXPECT_EQ(OpacityBarFill(255), 93);
    const struct {
        int w, h, tw, th;
    } sizes[] = {{100, 50, 40, 20}, {50, 100, 20, 40}, {10000, 200, 40, 1}, {200, 10000, 1, 40}, {1, 1, 40, 40},
                 {7, 7, 40, 40}};
    for (const auto& s : sizes) {
        const SPoint p = LayerThumbnailSize(s.w, s.h);
        EXPECT_EQ(p.x, s.tw) << s.w << "x" << s.h;
        EXPECT_EQ(p.y, s.th) << s.w << "x" << s.h;
    }
    const struct {
        const char16_t* format;
        const char16_t* name;
    } names[] = {{u"Layer %d", u"Layer 2"}, {u"Ebene %d", u"Ebene 2"}, {u"%s", u"2"}, {u"%d %d", u"2"},
                 {u"%n", u"2"}, {u"no number", u"2"}, {u"%5d!", u"    2!"}};
    for (const auto& n : names)
        EXPECT_EQ(NewLayerName(n.format, 2), std::u16string(n.name)) << platform::Utf16ToUtf8(n.format);
}

TEST(LayerRows, ThumbnailsShowTheLayerOverACheckerboard)
{
    // Channel `c` of one 16-bit pixel as the thumbnail converts it.
    auto to8 = [](uint16_t b, uint16_t g, uint16_t r, int c) {
        ImageBuffer16 one;
        ImageBuffer8 out;
        AllocImage16(one, 1, 1);
        one.data[0] = b;
        one.data[1] = g;
        one.data[2] = r;
        one.data[3] = 0xFFFF;
        AllocImage8(out, 1, 1);
        ConvertPixels16To8(one, out);
        const uint8_t v = out.data[c];
        FreeImageBuffer(one);
        FreeImageBuffer(out);
        return v;
    };
    auto grey8 = [&](uint16_t v) { return to8(v, v, v, 0); };
    // The checkerboard's two cells are the greys 30000 and 60000 as converted.
    const uint8_t dark = grey8(30000), light = grey8(60000);
    CZDLayer layer;
    // The same three values later passed to to8 give the expected colour of a covered, opaque
    // pixel.
    layer.pixels = SolidImage16(20, 10, 0x1000, 0x2000, 0xF000);
    struct Case {
        const char* what;
        int x, y;
        uint16_t alpha;
        SPoint at;
        // -3 means the layer's own colour is expected, checked in channels 0 and 2.
        int expectedB; // -1: the dark cell, -2: the light cell
    } cases[] = {
        {"covering, opaque", 0, 0, 0xFFFF, {0, 0}, -3},
        {"outside the document", 500, 500, 0xFFFF, {0, 0}, -1},
        {"outside, a light cell", 500, 500, 0xFFFF, {5, 0}, -2},
        {"transparent", 0, 0, 0, {7, 2}, -2},
    };
    for (const Case& c : cases) {
        layer.x = c.x;
        layer.y = c.y;
        // Alpha is the fourth of each pixel's four channels, and it is set for every pixel before
        // each case.
        for (uint32_t i = 0; i < layer.pixels.pixelCount; ++i)
            layer.pixels.data[size_t(i) * 4 + 3] = c.alpha;
        ImageBuffer8 thumb;
        // A 20 x 10 document gives a 40 x 20 thumbnail, as LayerThumbnailSize gave for 100 x 50.
        ASSERT_TRUE(MakeLayerThumbnail(20, 10, layer, thumb)) << c.what;
        EXPECT_EQ(thumb.width, 40);
        EXPECT_EQ(thumb.height, 20);
        const uint8_t* p = thumb.data + (size_t(c.at.y) * thumb.width + c.at.x) * 4;
        // Offset 500, 500 puts the layer wholly outside the 20 x 10 document, so only the
        // checkerboard shows: dark at (0, 0) and light at (5, 0). A fully transparent layer at (7,
        // 2) also shows a light cell.
        if (c.expectedB == -1) {
            EXPECT_EQ(p[0], dark) << c.what;
            EXPECT_EQ(p[2], dark) << c.what;
        } else if (c.expectedB == -2) {
            EXPECT_EQ(p[0], light) << c.what;
        } else {
            EXPECT_EQ(p[0], to8(0x1000, 0x2000, 0xF000, 0)) << c.what;
            EXPECT_EQ(p[2], to8(0x1000, 0x2000, 0xF000, 2)) << c.what;
        }
        // Every thumbnail pixel is opaque, whether it shows the layer or the checkerboard.
        EXPECT_EQ(p[3], 255) << c.what;
        FreeImageBuffer(thumb);
    }
}

// ---------------------------------------------------------------------------------------------
// Layer panel

TEST_F(Panels, LayerButtonsFollowTheCurrentLayer)
{
    struct Case {
        int upper, current;
        int del, merge, up, down;
    } cases[] = {{0, 0, 0, 0, 0, 0}, {2, 1, 1, 1, 1, 0}, {2, 2, 1, 1, 0, 1}, {2, 0, 0, 0, 0, 0}, {3, 2, 1, 1, 1, 1}};
    for (const Case& c : cases) {
        Open(20, 12, c.upper, c.current);
        CPanelSprite& b = page->LayerPanel().Buttons();
        const std::string what = std::to_string(c.upper) + " upper, current " + std::to_string(c.current);
        EXPECT_EQ(Enabled(b, CSLayerPage::kDeleteButton), c.del) << what;
        EXPECT_EQ(Enabled(b, CSLayerPage::kMergeButton), c.merge) << what;
        EXPECT_EQ(Enabled(b, CSLayerPage::kUpButton), c.up) << what;
        EXPECT_EQ(Enabled(b, CSLayerPage::kDownButton), c.down) << what;
        EXPECT_EQ(page->LayerPanel().List().RowCount(), c.upper + 1) << what;
        // Rows run from the top layer down, so layer index i is row upper - i; for example, 2
        // upper with current 1 selects row 1.
        EXPECT_EQ(page->LayerPanel().List().Selected(), c.upper - c.current) << what << ": the top layer is row 0";
        // Conditions hold even when the operation is called directly.
        if (!c.del) {
            EXPECT_EQ(page->LayerPanel().DeleteLayer(), 0) << what;
        }
        if (!c.down) {
            EXPECT_EQ(page->LayerPanel().MoveLayer(false), 0) << what;
        }
    }
}

TEST_F(Panels, EveryLayerOperationRecordsItsStepAndUndoGivesTheExactEarlierDocument)
{
    // The file name has a space, and the loaded layer's name must keep it while losing the ending.
    const fs::path picture = folder / "leaf picture.png";
    {
        ImageBuffer8 p8;
        AllocImage8(p8, 6, 4);
        // The colour bytes are i * 37, wrapping modulo 256, which gives varied colours. The second
        // loop then makes every pixel opaque.
        for (uint32_t i = 0; i < p8.pixelCount * 4; ++i)
            p8.data[i] = uint8_t(i * 37);
        for (uint32_t i = 0; i < p8.pixelCount; ++i)
            p8.data[i * 4 + 3] = 255;
        ASSERT_TRUE(CodecSaveImage8(p8, picture.u16string().c_str(), false));
        FreeImageBuffer(p8);
    }
    struct Case {
        const char* what;
        std::function<int(CSEditPage&)> run;
        uint8_t kind;
        const char16_t* key;
    };
    // Each case gives the step kind and the text key of the step name it must record. Every case
    // starts from Open(24, 16, 3, 2): bg, up1, up2 and up3, with up2 current, so row 1 is layer 2
    // and row 3 is the background.
    const std::vector<Case> cases = {
        {"eye", [](CSEditPage& p) { p.LayerPanel().List().ToggleVisible(0); return 1; }, kHistoryAttributes, u"hisHideShowLayer"},
        {"opacity bar", [](CSEditPage& p) { p.LayerPanel().List().SetOpacityAt(1, 97); return p.Document().layers[2]->opacity == 126; },
         kHistoryAttributes, u"hisLayerOpacity"},
        {"blend mode", [](CSEditPage& p) { p.LayerPanel().List().SetBlendMode(0, kBlendMultiply); return 1; }, kHistoryAttributes,
         u"hisChangeBlendMode"},
        {"row selected", [this](CSEditPage& p) { p.LayerPanel().List().SetSelection(3, false, false); t.Pump(); return p.Document().current == 0; },
         kHistoryAttributes, u"hisLayerChange"},
        {"rename", [](CSEditPage& p) {
             // The rename dialog is replaced by a callback that writes "Sky" into the buffer,
             // bounded to 29, and confirms with 1.
             p.LayerPanel().inputString = [](char16_t* b, int, const char16_t*, const char16_t*) { CopyTextBounded(b, 29, u"Sky"); return 1; };
             return p.LayerPanel().RenameLayer(); },
         kHistoryAttributes, u"hischangeLayerName"},
        {"move up", [](CSEditPage& p) { return p.LayerPanel().MoveLayer(true) && p.Document().current == 3; }, kHistoryDocument, u"hisLayerChange"},
        {"move down", [](CSEditPage& p) { return p.LayerPanel().MoveLayer(false) && p.Document().current == 1; }, kHistoryDocument, u"hisLayerChange"},
        {"delete", [](CSEditPage& p) { return p.LayerPanel().DeleteLayer() && p.Document().LayerCount() == 3; }, kHistoryDocument, u"delLayer"},
        {"merge down", [](CSEditPage& p) { return p.LayerPanel().MergeDown() && p.Document().LayerCount() == 3; }, kHistoryDocument, u"hismergedown"},
        {"new blank layer", [](CSEditPage& p) {
             std::u16string proposed;
             // The callback only records the proposed name. The new blank layer must be
             // document-sized, all zero, at index 4, and offered as the LayerCount format with 4.
             p.LayerPanel().inputString = [&](char16_t* b, int, const char16_t*, const char16_t*) { proposed = b; return 1; };
             const int ok = p.LayerPanel().NewBlankLayer();
             const CZDLayer& top = *p.Document().layers.back();
             bool clear = top.pixels.width == p.Document().width && top.pixels.height == p.Document().height;
             for (uint32_t i = 0; clear && i < top.pixels.pixelCount * 4; ++i)
                 clear = top.pixels.data[i] == 0;
             return ok && clear && proposed == NewLayerName(UiText(u"LayerCount"), 4) && p.Document().current == 4; },
         kHistoryDocument, u"newlayer"},
        {"layer from a file", [picture](CSEditPage& p) {
             // A layer from a file is named after the file without its ending and keeps the
             // picture's size of 6 pixels across.
             return p.LayerPanel().LoadLayerFromPath(picture.u16string()) &&
                    std::u16string(p.Document().layers.back()->name) == u"leaf picture" && p.Document().layers.back()->pixels.width == 6; },
         kHistoryDocument, u"newlayer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh document, so one case's step or undo cannot affect the next.
        Open(24, 16, 3, 2);
        const std::string before = Signature(page->Document());
        const size_t steps = page->History().steps.size();
        // Each case's lambda also checks that the operation did what it should, not just that it
        // returned nonzero.
        ASSERT_TRUE(c.run(*page));
        // Exactly one step per operation: one eye click or one opacity change is never split into
        // two steps or merged with another.
        ASSERT_EQ(page->History().steps.size(), steps + 1);
        EXPECT_EQ(page->History().steps.back().kind, c.kind);
        EXPECT_EQ(std::u16string(page->History().steps.back().name), std::u16string(UiText(c.key)));
        const std::string after = Signature(page->Document());
        EXPECT_NE(after, before);
        // Undo must restore the earlier signature exactly, pixels included, and redo must give the
        // changed one back.
        page->RunCommand(kCmdUndo);
        EXPECT_EQ(Signature(page->Document()), before) << "undo";
        page->RunCommand(kCmdRedo);
        EXPECT_EQ(Signature(page->Document()), after) << "redo";
    }
}

TEST_F(Panels, TheBlendMenuActsOnTheRowThatOpenedItAndTheSameModeRecordsNothing)
{
    Open(24, 16, 2);
    CSLayerList& list = page->LayerPanel().List();
    // With two upper layers, row 1 is layer 1. Menu ids are 23000 plus the blend mode.
    list.ShowBlendMenu(1); // layer 1
    EXPECT_EQ(list.BlendMenuRow(), 1);
    EXPECT_TRUE(list.BlendMenu().FindItem(nullptr, 23000 + kBlendMultiply) >= 0);
    list.BlendMenu().Close(0);
    // The pointer has moved to row 0 by the time the command arrives. The command must still go to
    // row 1, which the menu was opened for.
    list.OnMouseMove(60, 10, 0); // the pointer went to row 0 meanwhile
    SpriteMessage m;
    m.code = MSG_MENU_COMMAND;
    m.param1 = 23000 + kBlendMultiply;
    const size_t steps = page->History().steps.size();
    list.OnSpriteMessage(&m);
    EXPECT_EQ(page->Document().layers[1]->blendMode, kBlendMultiply);
    EXPECT_EQ(page->Document().layers[2]->blendMode, kBlendNormal);
    EXPECT_EQ(page->History().steps.size(), steps + 1);
    // Setting the mode the layer already has records no step.
    list.SetBlendMode(1, kBlendMultiply);
    EXPECT_EQ(page->History().steps.size(), steps + 1) << "the same mode again";
    list.ShowBlendMenu(2);
    // Row 2 is the background, which gets no menu, and the remembered row reads -1.
    EXPECT_EQ(list.BlendMenuRow(), -1) << "the background row has no blend mode";
}

TEST_F(Panels, TheLayerSaveSuggestsTheLayerNameAndKeepsTransparency)
{
    Open(8, 4);
    // The left half is transparent and the right half opaque, so the PNG check can tell whether
    // alpha was kept. The slash in the layer's name must not reach the offered path.
    AddOwned(page->Document(), MakeImage16(8, 4, [](int x, int, int c) -> uint16_t {
                 return c == 3 ? (x < 4 ? 0 : 0xFFFF) : 0x8000;
             }), u"Sky/1");
    // The document's path decides the folder of the offered name; only its folder is used here.
    CopyTextBounded(page->Document().path, 1024, (folder / "photo.jpg").u16string().c_str());
    // A name that is not ".png" is written as a Photoshop file.
    const struct {
        const char* typed;
        const char* written;
    } cases[] = {{"layer.png", "layer.png"}, {"layer.psd", "layer.psd"}, {"layer.gif", "layer.gif.psd"}};
    for (const auto& c : cases) {
        files.answer = (folder / c.typed).u16string();
        EXPECT_EQ(page->LayerPanel().SaveLayer(), 1) << c.typed;
        // The offer is the same for every case: the layer's name with the slash replaced by an
        // underscore, plus ".png", in the photo's folder.
        EXPECT_EQ(files.suggested, (folder / "Sky_1.png").u16string()) << "a PNG of the layer's name in the photo's folder";
        EXPECT_TRUE(fs::exists(folder / c.written)) << c.written;
    }
    ImageBuffer8 back;
    ASSERT_TRUE(LoadImage8((folder / "layer.png").u16string().c_str(), back));
    ASSERT_EQ(back.width, 8);
    // Pixel 0 on the first row is on the transparent left, and pixel 7 on the opaque right.
    EXPECT_EQ(back.data[3], 0) << "transparent on the left";
    EXPECT_EQ(back.data[7 * 4 + 3], 255);
    FreeImageBuffer(back);
    std::ifstream psd(folder / "layer.psd", std::ios::binary);
    char sig[4] = {};
    // The first four bytes of the written file are compared with the file type's signature.
    psd.read(sig, 4);
    EXPECT_EQ(std::string(sig, 4), "8BPS");
    // Only the opening step is in history after three saves.
    EXPECT_EQ(page->History().steps.size(), 1u) << "a save records nothing";
}

// The name offered for a layer named after a photo drops the photo's ending, so a JPEG's layer is
// offered as a PNG of the same name; never as the photo itself, which keeps the whole name.
TEST_F(Panels, TheLayerSaveOffersAPhotosLayerAsAPngOfItsName)
{
    const struct {
        const char16_t* layer;
        const char* photo;
        const char* offered;
    } cases[] = {
        {u"harbour.jpg", "harbour.jpg", "harbour.png"},
        {u"scan.TIF", "other.jpg", "scan.png"},
        {u"v1.2", "photo.jpg", "v1.2.png"},          // no photo's ending: the whole name
        {u"harbour.png", "harbour.png", "harbour.png.png"}, // not the photo's own file
    };
    // One page for all cases: each case adds a further layer with the case's name and moves the
    // document's path to the case's photo.
    Open(8, 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        AddOwned(page->Document(), Ramp(8, 4), c.layer);
        CopyTextBounded(page->Document().path, 1024, (folder / c.photo).u16string().c_str());
        // An empty answer cancels, so SaveLayer returns 0 and writes nothing, while the offered
        // path is still recorded.
        files.answer.clear(); // cancelled: only the offer is looked at
        EXPECT_EQ(page->LayerPanel().SaveLayer(), 0);
        EXPECT_EQ(files.suggested, (folder / c.offered).u16string());
    }
}

// ---------------------------------------------------------------------------------------------
// Mask panel

TEST(MaskRows, NamesAreCutAndThePreviewFollowsTheDocumentAspect)
{
    const std::u16string thirty(30, u'a');
    const struct {
        std::u16string in, out;
    } names[] = {{u"", u""}, {u"01", u"01"}, {thirty, thirty}, {thirty + u"b", std::u16string(29, u'a') + u".."},
                 {std::u16string(40, u'c'), std::u16string(29, u'c') + u".."}};
    for (const auto& n : names)
        EXPECT_EQ(StoredMaskName(n.in.c_str()), n.out) << n.in.size();
    // A one-pixel mask at (9, 9) in a 10 x 10 document. The 40 x 40 preview gives each document
    // pixel a 4 x 4 block, so the mask is the bottom-right 16 pixels, grey 200 and opaque, and
    // every other pixel is zero.
    MaskItem item;
    AllocPlane8(item.plane, 1, 1);
    item.plane.data[0] = 200;
    item.x = 9;
    item.y = 9;
    ImageBuffer8 preview;
    ASSERT_TRUE(MakeMaskPreview(10, 10, item, preview));
    ASSERT_EQ(preview.width, 40);
    ASSERT_EQ(preview.height, 40);
    int grey = 0, clear = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const uint8_t* p = preview.data + (size_t(y) * 40 + x) * 4;
            if (p[3] == 255 && p[0] == 200 && x >= 36 && y >= 36)
                ++grey;
            else if (p[3] == 0 && p[0] == 0)
                ++clear;
        }
    EXPECT_EQ(grey, 16) << "the bottom-right corner";
    EXPECT_EQ(clear, 40 * 40 - 16);
    // A 1000 x 10 document scales to 40 x 0.4, which is raised to a height of 1.
    ASSERT_TRUE(MakeMaskPreview(1000, 10, item, preview));
    EXPECT_EQ(preview.height, 1) << "never 0 high";
    FreeImageBuffer(preview);
}

TEST_F(Panels, MaskCropOffsetButtonsAndTheProposedName)
{
    Open(10, 10);
    CSMaskPage& masks = page->MaskPanel();
    CPanelSprite& b = masks.Buttons();
    // With no selection and no masks, neither conversion is possible, while the menu button is
    // always enabled.
    EXPECT_EQ(Enabled(b, CSMaskPage::kToMaskButton), 0);
    EXPECT_EQ(Enabled(b, CSMaskPage::kToSelectionButton), 0);
    EXPECT_EQ(Enabled(b, CSMaskPage::kMoreButton), 1);
    // A selection of only the bottom-right pixel. The stored mask keeps just the bounding box, 1 x
    // 1 at offset (9, 9).
    page->Document().selection = MakePlane(10, 10, [](int x, int y) { return uint8_t(x == 9 && y == 9 ? 255 : 0); });
    masks.UpdateButtons();
    EXPECT_EQ(Enabled(b, CSMaskPage::kToMaskButton), 1);
    ASSERT_EQ(masks.StoreSelection(u"corner"), 1);
    const MaskItem& m = *page->Document().masks.back();
    EXPECT_EQ(m.plane.width, 1);
    EXPECT_EQ(m.plane.height, 1);
    EXPECT_EQ(m.x, 9);
    EXPECT_EQ(m.y, 9);
    EXPECT_EQ(masks.List().RowCount(), 1);
    // Selecting the row enables the to-selection and delete buttons only once Pump delivers the
    // list's message.
    masks.List().SetSelection(0, false, false);
    t.Pump();
    EXPECT_EQ(Enabled(b, CSMaskPage::kToSelectionButton), 1);
    EXPECT_EQ(Enabled(b, CSMaskPage::kDeleteButton), 1);

    const struct {
        std::vector<const char16_t*> names;
        const char16_t* proposed;
    } cases[] = {{{}, u"01"}, {{u"01", u"07", u"abc"}, u"08"}, {{u"-5"}, u"01"}, {{u"99999999999"}, u"2147483647"}};
    for (const auto& c : cases) {
        page->Document().masks.clear();
        for (const char16_t* n : c.names)
            ASSERT_EQ(StoreSelectionMask(page->Document(), n), 1);
        std::u16string proposed;
        // The callback reads the proposed name out of the buffer and returns 0 as a cancel, so
        // SelectionToMask returns 0.
        page->View().dialogs.inputString = [&](char16_t* buffer, int, const char16_t*, const char16_t*) {
            proposed = buffer;
            return 0;
        };
        EXPECT_EQ(masks.SelectionToMask(), 0) << "cancelled";
        EXPECT_EQ(proposed, std::u16string(c.proposed));
    }
    // The callback captures the local `proposed`, so it is cleared before the test ends.
    page->View().dialogs.inputString = nullptr;
}

TEST_F(Panels, RestoringLastareaSwapsTheSelectionsAndAnotherSizeKeepsBoth)
{
    Open(8, 6);
    CZDDoc& doc = page->Document();
    CSMaskPage& masks = page->MaskPanel();
    // Two 8 x 6 selections: the left three columns at 255, and the right three columns at 128
    // below the first row.
    const Plane8 left = MakePlane(8, 6, [](int x, int) { return uint8_t(x < 3 ? 255 : 0); });
    const Plane8 right = MakePlane(8, 6, [](int x, int y) { return uint8_t(x >= 5 && y > 0 ? 128 : 0); });
    // Both planes must have data and the same size, and then their bytes are compared.
    auto same = [](const Plane8& a, const Plane8& b) {
        return a.data && b.data && a.width == b.width && a.height == b.height &&
               std::memcmp(a.data, b.data, size_t(a.width) * a.height) == 0;
    };
    // Draws every mask with the given name into a fresh 8 x 6 plane, so a cropped mask can be
    // compared with a full selection.
    auto placed = [&](const char16_t* name) {
        Plane8 out;
        AllocPlane8(out, 8, 6);
        for (const auto& m : doc.masks)
            if (std::u16string(m->name) == name)
                PlaceMaskItem(out, *m);
        return out;
    };
    // The right selection is stored as mask B, and the selection is then made the left one.
    CopyPlane8(doc.selection, right);
    ASSERT_EQ(masks.StoreSelection(u"B"), 1);
    FreePlane8(doc.selection);
    CopyPlane8(doc.selection, left);
    const std::u16string last = UiText(u"Lastarea");
    // Restoring B makes the selection the right one and keeps the replaced left selection as a
    // mask named Lastarea, a second row.
    ASSERT_EQ(masks.MaskToSelection(0), 1);
    EXPECT_TRUE(same(doc.selection, right)) << "the mask is the selection";
    Plane8 kept = placed(last.c_str());
    EXPECT_TRUE(same(kept, left)) << "the previous one is Lastarea";
    FreePlane8(kept);
    ASSERT_EQ(masks.List().RowCount(), 2);
    // A double click on Lastarea swaps back.
    SpriteMessage m;
    // A double click on row 1, the Lastarea row, restores it. The selection goes back to the left
    // one, and Lastarea now holds the right one.
    m.sender = &masks.List();
    m.code = MSG_TREE_DBLCLK;
    m.param1 = 1;
    masks.OnSpriteMessage(&m);
    EXPECT_TRUE(same(doc.selection, left));
    kept = placed(last.c_str());
    EXPECT_TRUE(same(kept, right));
    FreePlane8(kept);
    // A mask stored at another canvas size: told, and neither the mask nor the selection goes.
    doc.masks[0]->storedWidth = 7;
    host.asked.clear();
    EXPECT_EQ(masks.MaskToSelection(0), 0);
    ASSERT_EQ(host.asked.size(), 1u);
    EXPECT_EQ(host.asked[0], std::u16string(UiText(u"failedmaskbycavaschanged")));
    EXPECT_EQ(doc.masks.size(), 2u);
    EXPECT_TRUE(same(doc.selection, left));
    masks.DeleteMask(0);
    EXPECT_EQ(doc.masks.size(), 1u);
    EXPECT_EQ(masks.List().RowCount(), 1);
    // Storing, restoring, swapping and deleting masks leave history at its single opening step.
    EXPECT_EQ(page->History().steps.size(), 1u) << "the mask panel records no step";
    // `left` and `right` are const, so their planes are freed through non-const copies.
    Plane8 l = left, r = right;
    FreePlane8(l);
    FreePlane8(r);
}
