// The tool set, the tool page and switch, the selection tools and the brushes, on a canvas of a
// headless test window.
#include "editor/tests/EditorTestUtil.h"
#include "ui/ToolkitControls.h"
#include "dialogs/DialogSupport.h"
#include "algorithms/AlgorithmThread.h"
#include "editor/EditorHost.h"
#include "editor/tools/BrushTools.h"
#include "editor/tools/MoveTool.h"
#include "editor/tools/SelectTools.h"
#include "editor/tools/ToolPage.h"
#include "editor/tools/ToolSet.h"
#include "imaging/HistoryStore.h"
#include "ui/Registry.h"
#include "ui/UiSeams.h"

#include <functional>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Tests for the tool set, the tool page and the selection, brush and move tools, run on a headless
// canvas. ToolFixture installs ToolTestImages, creates the tools, builds a one-layer document with
// a history that starts with an "open" step, and docks a tool page that switches tools on the
// fixture's view. Each test drives a tool through its mouse and key handlers at image points
// mapped by At, then checks selection masks, layer pixels, layer positions and history steps.
// CountingHost stands in for the editor host so refusals and failure messages can be counted. The
// image source, the editor host and the global tool list are shared, so tests set them and put
// them back. g_toolbarFrames is the number of 24-pixel frames in "toolbar.png"; lowering it cuts
// tool creation short.
int g_toolbarFrames = 18;

// The tool bar with a chosen number of frames; "no.png"; anything else as the canvas has it.
int ToolTestImages(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    const std::u16string n = name;
    if (n == u"toolbar.png" || n == u"no.png") {
        // "no.png" is a single 24 x 24 frame; the tool bar is 24 pixels per frame, so 18 frames
        // give a 432 x 24 strip.
        const int w = n == u"no.png" ? 24 : 24 * g_toolbarFrames;
        // A failed allocation is reported as 0, the source's failure result.
        if (!AllocImage8(out, w, 24))
            return 0;
        // Only the size matters to the tools, so every byte is set to the same value.
        std::memset(out.data, 0xA0, out.byteSize);
        return 1;
    }
    // Every other name is served by the canvas tests' own image source.
    return CanvasTestImages(folder, name, out);
}

// Counts the questions and answers each with OK.
struct CountingHost : IEditorHost {
    int* boxes = nullptr;
    int LaunchMode() override { return 0; }
    int CloseTab(CSTabPage*) override { return 0; }
    void ShowAbout() override {}
    int OnHelpInfo() override { return 0; }
    int ShowSettings() override { return 0; }
    CMessageSprite* AlbumRefreshTarget() override { return nullptr; }
    void EndActiveTool() override {}
    CSEditPage* ActiveEditPage() override { return nullptr; }
    int SelectPage(CSTabPage*) override { return 0; }
    int ReturnPluginImage(const ImageBuffer16&) override { return 0; }
    // The comma expression bumps the counter and then returns 1 as the answer.
    int Ask(const char16_t*, int, int) override { return ++*boxes, 1; }
};

// Lines written by CreateTools through RecordLog, in call order; a test clears it before it
// compares.
std::vector<std::string> g_log;
void RecordLog(const char* line)
{
    g_log.push_back(line);
}

// Members are built in declaration order, so the settings folder exists before the history file is
// opened inside it. The destructor ends the current tool before the history is destroyed.
struct ToolFixture {
    ScopedSettings settings;
    CanvasFixture f;
    CZDDoc doc;
    HistoryStore history;
    CSToolPage* page = nullptr;

    explicit ToolFixture(int w = 60, int h = 40)
    {
        // The image source must be in place before CreateTools, which loads the tool icons from
        // the tool bar strip.
        SetUiImageSource(&ToolTestImages);
        // Put back to 18 here in case an earlier test lowered it.
        g_toolbarFrames = 18;
        EXPECT_EQ(CreateTools(&RecordLog), 1);
        AddOwned(doc, SolidImage16(w, h, 1000, 2000, 3000), u"background");
        // Placement 0 with layer 0 current is the background state in which the move tool refuses
        // without a selection.
        doc.layers[0]->placement = 0;
        doc.SetCurrentLayer(0);
        EXPECT_EQ(history.Init(&doc, platform::Utf8ToUtf16(settings.folder + "/history.dat")), 1);
        // The first step gives later strokes and moves a step to go back to.
        EXPECT_EQ(history.AddStep(kHistoryDocument, -1, u"open", false, 0, nullptr, 0), 1);
        f.Show(doc, &history);
        // A fixed zoom keeps the mapping done by At the same for every test.
        f.view->SetZoom(1);
        page = new CSToolPage;
        // The page is created with new and marked for auto-delete; the fixture itself never
        // deletes it.
        page->SetAutoDelete(1);
        page->SetCanvas(f.view);
        page->SetTitle(u"tools");
        EXPECT_TRUE(page->Create(f.parent, nullptr, 9, 980, 0, 1200, 120, 2));
        f.parent->AddChild(page);
        // A tool that ends itself, for example when its layer is deleted, goes through the page,
        // so the page's buttons and current tool stay in step with the view.
        f.view->hooks.endTool = [this] { page->SetCurrentTool(nullptr); };
    }
    ~ToolFixture()
    {
        // Leaving the tool first lets any step it records on deactivation reach the history while
        // the history still exists.
        page->SetCurrentTool(nullptr);
        SetUiImageSource(&CanvasTestImages);
        history.Destroy();
    }
    // Canvas point (relative to the picture area) of an image point.
    SPoint At(int x, int y) const
    {
        CPolygonSelTool probe;
        probe.view = f.view;
        return probe.ImageToView(x, y);
    }
};

uint8_t SelAt(const CZDDoc& doc, int x, int y)
{
    // Returns 0 when there is no selection plane. The index is row-major (y * width + x) with no
    // bounds check, so x and y must lie inside the selection.
    return doc.selection.data ? doc.selection.data[size_t(y) * doc.selection.width + x] : 0;
}

} // namespace

TEST(ToolSet, CreateToolsLogsEveryToolAndStopsAtAMissingIconFrame)
{
    CanvasFixture f;
    SetUiImageSource(&ToolTestImages);
    g_log.clear();
    g_toolbarFrames = 18;
    // With 18 frames every tool finds its icon.
    ASSERT_EQ(CreateTools(&RecordLog), 1);
    // The log starts with a header line and the image list line, then one line per tool in list
    // order: sixteen lines for fifteen tools.
    const std::vector<std::string> full = {
        "Create tools", "Create tools - Image List OK", "Create tools - Polygon OK", "Create tools - ColorRange OK",
        "Create tools - Crop OK", "Create tools - Free Crop OK", "Create tools - Shape Change OK",
        "Create tools - Repair OK", "Create tools - Redeye OK", "Create tools - Move OK", "Create tools - Transform OK",
        "Create tools - Text OK", "Create tools - Free select OK", "Create tools - Rect sel OK",
        "Create tools - Round OK", "Create tools - Free Paint OK", "Create tools - Camera OK"};
    EXPECT_EQ(g_log, full);
    ASSERT_EQ(theToolList.size(), 15u);
    EXPECT_EQ(theToolList[0]->toolId, kToolPolygonSelect);
    EXPECT_EQ(theToolList[14]->toolId, kToolCamera);
    EXPECT_EQ(IsTool(FindTool(kToolMove)), 1);
    EXPECT_EQ(IsTool(nullptr), 0);
    // The brushes carry their option panel; the selection tools none.
    EXPECT_NE(FindTool(kToolFreePaint)->optionPanel, nullptr);
    EXPECT_EQ(FindTool(kToolRectSelect)->optionPanel, nullptr);

    // A short strip: 13 frames (0-12) end the start right after crop (free crop needs 13).
    g_log.clear();
    // 13 frames are indexes 0 to 12; free crop needs index 13, so creation stops right after crop.
    g_toolbarFrames = 13;
    EXPECT_EQ(CreateTools(&RecordLog), 0);
    ASSERT_FALSE(g_log.empty());
    EXPECT_EQ(g_log.back(), "Create tools - Crop OK");
    // A failed creation leaves the tool list empty rather than half-filled.
    EXPECT_TRUE(theToolList.empty());
    g_toolbarFrames = 18;
    ASSERT_EQ(CreateTools(&RecordLog), 1);
    // Releasing the panels also empties the tool list.
    ReleaseToolPanels();
    EXPECT_TRUE(theToolList.empty());
    SetUiImageSource(&CanvasTestImages);
}

namespace {
// Refuses once and counts its calls.
class RefusingTool : public CTool {
public:
    int Activate() override { ++activated; return 0; }
    void Deactivate() override { ++deactivated; }
    // Reports the inherited busy value; a nonzero value makes SetCurrentTool keep this tool and
    // return that value.
    int IsBusy() override { return busy; }
    int activated = 0, deactivated = 0;
};
} // namespace

TEST(ToolPage, ButtonsAndTheToolSwitch)
{
    ToolFixture t;
    CPanelSprite& grid = t.page->Grid();
    // The grid holds one button per tool plus the no-tool button.
    EXPECT_EQ(grid.ItemCount(), 16) << "fifteen tools and the no-tool button";
    ASSERT_NE(grid.FindItem(CSToolPage::kNoToolId), nullptr);
    // With no tool current, the no-tool button is disabled.
    EXPECT_EQ(grid.FindItem(CSToolPage::kNoToolId)->enabled, 0);
    const SRect move = grid.FindItem(kToolMove)->rect;
    EXPECT_EQ(move.left, 60);
    EXPECT_EQ(move.top, 60);

    // Accepted: checked, no-tool button enabled.
    CTool* rect = FindTool(kToolRectSelect);
    EXPECT_EQ(t.page->SetCurrentTool(rect), 0);
    EXPECT_EQ(t.f.view->CurrentTool(), rect);
    EXPECT_EQ(grid.FindItem(kToolRectSelect)->checked, 1);
    EXPECT_EQ(grid.FindItem(CSToolPage::kNoToolId)->enabled, 1);

    // Refused: deactivated once, nothing current, nothing checked.
    RefusingTool refusing;
    // SetCurrentTool answers 0 for a refusal as for an acceptance; only CurrentTool tells the two
    // apart.
    EXPECT_EQ(t.page->SetCurrentTool(&refusing), 0);
    EXPECT_EQ(refusing.activated, 1);
    // After a refused activation the page deactivates the tool once.
    EXPECT_EQ(refusing.deactivated, 1);
    EXPECT_EQ(t.f.view->CurrentTool(), nullptr);
    EXPECT_EQ(grid.FindItem(kToolRectSelect)->checked, 0);
    EXPECT_EQ(grid.FindItem(CSToolPage::kNoToolId)->enabled, 0);

    // A busy tool keeps its place and answers with its busy value.
    t.f.view->SetTool(&refusing);
    refusing.busy = 7;
    EXPECT_EQ(t.page->SetCurrentTool(rect), 7);
    EXPECT_EQ(t.f.view->CurrentTool(), &refusing);
    refusing.busy = 0;
    // busy is cleared first, otherwise this switch would be refused too and the view would keep a
    // pointer to the local tool after it goes out of scope.
    t.page->SetCurrentTool(nullptr);

    // The colour-range tool is one-shot: whatever its dialog does, it never stays current.
    int boxes = 0;
    CountingHost host;
    host.boxes = &boxes;
    // Both the colour-range dialog and the move tool's refusal message go through the editor host.
    SetEditorHost(&host);
    EXPECT_EQ(t.page->SetCurrentTool(FindTool(kToolColorRange)), 0);
    EXPECT_EQ(t.f.view->CurrentTool(), nullptr);
    // The move tool refuses on the background layer without selection.
    boxes = 0;
    t.page->SetCurrentTool(FindTool(kToolMove));
    // Exactly one question is asked for the refusal.
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(t.f.view->CurrentTool(), nullptr);
    SetEditorHost(nullptr);

    // Button states follow the document: one layer, the background current.
    t.page->UpdateToolButtons();
    EXPECT_EQ(grid.FindItem(kToolFreeCrop)->enabled, 1);
    EXPECT_EQ(grid.FindItem(kToolMove)->enabled, 0);
    EXPECT_EQ(grid.FindItem(kToolTransform)->enabled, 0);
    // The added layer becomes layer 1; making it current enables move and transform and disables
    // free crop.
    AddOwned(t.doc, SolidImage16(10, 10, 0, 0, 0), u"added");
    t.doc.SetCurrentLayer(1);
    t.page->UpdateToolButtons();
    EXPECT_EQ(grid.FindItem(kToolFreeCrop)->enabled, 0);
    EXPECT_EQ(grid.FindItem(kToolMove)->enabled, 1);
    EXPECT_EQ(grid.FindItem(kToolTransform)->enabled, 1);
}

TEST(ToolShared, ClipRectToLayer)
{
    // A 20 x 20 layer at (10,10). Rectangles go in as document coordinates and come out relative
    // to the layer, clamped to it: {12,15,18,25} minus (10,10) gives {2,5,8,15}, and {5,5,40,40}
    // becomes {-5,-5,30,30}, then {0,0,20,20}.
    CZDLayer layer;
    AllocImage16(layer.pixels, 20, 20);
    layer.x = 10;
    layer.y = 10;
    struct Case {
        ZDRect in, out;
    };
    const Case cases[] = {
        {{5, 5, 40, 40}, {0, 0, 20, 20}},
        {{12, 15, 18, 25}, {2, 5, 8, 15}},
        {{0, 0, 5, 5}, {0, 0, 0, 0}},     // wholly before: empty at the corner
        {{50, 50, 60, 60}, {40, 40, 40, 40}}, // wholly after: empty, left at most right
    };
    for (const Case& c : cases) {
        const ZDRect r = ClipRectToLayer(layer, c.in);
        EXPECT_EQ(r.left, c.out.left);
        EXPECT_EQ(r.top, c.out.top);
        // Right and bottom are expected to be raised to left and top where the listed ones are
        // smaller, so every result has left <= right and top <= bottom, as in the {40,40,40,40}
        // case.
        EXPECT_EQ(r.right, std::max(c.out.left, c.out.right));
        EXPECT_EQ(r.bottom, std::max(c.out.top, c.out.bottom));
    }
}

// ---- selection tools ----

TEST(SelectionTools, ShiftConstraintOfAPolygonCorner)
{
    CPolygonSelTool tool;
    // The last corner is (100,100); every constraint is taken from it.
    tool.points = {{100, 100}};
    EXPECT_EQ(tool.Constrain({130, 105}, false).y, 105) << "only with Shift";
    struct Case {
        SPoint in, out;
    };
    // (130,105) drops onto the horizontal y = 100 and (105,130) onto the vertical x = 100.
    // (130,80) moves to (130,70), keeping x. (130,130) is already on the diagonal and stays.
    const Case cases[] = {{{130, 105}, {130, 100}}, {{105, 130}, {100, 130}}, {{130, 80}, {130, 70}},
                          {{130, 130}, {130, 130}}, {{70, 110}, {70, 130}}};
    for (const Case& c : cases) {
        const SPoint p = tool.Constrain(c.in, true);
        EXPECT_EQ(p.x, c.out.x) << c.in.x << "," << c.in.y;
        EXPECT_EQ(p.y, c.out.y) << c.in.x << "," << c.in.y;
    }
    // Outside replace mode the point passes through unchanged even with Shift.
    tool.mode = kSelectAdd;
    EXPECT_EQ(tool.Constrain({130, 105}, true).y, 105) << "only in replace mode";
}

TEST(SelectionTools, RectangleAndEllipseShapesAndMasks)
{
    ToolFixture t(40, 30);
    auto* rect = static_cast<CRectSelTool*>(FindTool(kToolRectSelect));
    ASSERT_EQ(t.page->SetCurrentTool(rect), 0);
    // At maps image points to view points, so the drag covers image (10,10) to (20,14).
    const SPoint a = t.At(10, 10), b = t.At(20, 14);
    rect->OnButtonDown(1, a.x, a.y, 0);
    rect->OnMouseMove(1, a.x, a.y, b.x, b.y);
    // The outline holds five points while dragging. Corner 1 has x = 20 and corner 2 has y = 14,
    // which shows the points are kept in image coordinates.
    ASSERT_EQ(rect->points.size(), 5u);
    EXPECT_EQ(rect->points[1].x, 20);
    EXPECT_EQ(rect->points[2].y, 14);
    rect->OnButtonUp(1, b.x, b.y, 0);
    ASSERT_NE(t.doc.selection.data, nullptr);
    // Inside the box the selection is full, and outside on either side it is empty.
    EXPECT_EQ(SelAt(t.doc, 15, 12), 255);
    EXPECT_EQ(SelAt(t.doc, 5, 5), 0);
    EXPECT_EQ(SelAt(t.doc, 25, 12), 0);
    // Releasing the button ends the capture.
    EXPECT_EQ(rect->capture, 0);

    // Ellipse box (10,10)-(20,14): n = 10 + 4 + 2 outline points, centre full, box corner empty.
    auto* round = static_cast<CRoundSelTool*>(FindTool(kToolRoundSelect));
    ASSERT_EQ(t.page->SetCurrentTool(round), 0);
    EXPECT_EQ(EllipseOutline(10, 10, 20, 14).size(), 16u);
    Plane8 mask;
    // The mask has the document's size, 40 x 30, indexed y * 40 + x. (15,12) lies in the middle of
    // the box and (10,10) is its corner.
    ASSERT_EQ(BuildEllipseMask(mask, 40, 30, 10, 10, 20, 14), 1);
    EXPECT_EQ(mask.data[12 * 40 + 15], 255);
    EXPECT_EQ(mask.data[10 * 40 + 10], 0);
    int partial = 0;
    // Counts the values strictly between empty and full.
    for (uint32_t i = 0; i < mask.byteSize; ++i)
        partial += mask.data[i] > 0 && mask.data[i] < 255;
    EXPECT_GT(partial, 0) << "sub-samples give soft edges";
    FreePlane8(mask);
    // A zero-width drag selects nothing.
    const SPoint c = t.At(5, 5), d = t.At(5, 20);
    // The rectangle selected above is still the selection when this zero-width drag from x = 5
    // starts.
    round->OnButtonDown(1, c.x, c.y, 0);
    round->OnMouseMove(1, c.x, c.y, d.x, d.y);
    round->OnButtonUp(1, d.x, d.y, 0);
    EXPECT_EQ(t.doc.selection.data, nullptr) << "dropped by the new shape; the empty one adds nothing";
    EXPECT_FALSE(t.doc.masks.empty()) << "the old selection is kept as \"Lastarea\"";
}

TEST(SelectionTools, TheThreeModes)
{
    ToolFixture t(40, 30);
    auto* rect = static_cast<CRectSelTool*>(FindTool(kToolRectSelect));
    ASSERT_EQ(t.page->SetCurrentTool(rect), 0);
    // Each call sets the mode, then presses, moves once and releases at the mapped image points.
    auto drag = [&](int32_t mode, int x0, int y0, int x1, int y1) {
        rect->mode = mode;
        const SPoint a = t.At(x0, y0), b = t.At(x1, y1);
        rect->OnButtonDown(1, a.x, a.y, 0);
        rect->OnMouseMove(1, a.x, a.y, b.x, b.y);
        rect->OnButtonUp(1, b.x, b.y, 0);
    };
    // Subtract with no selection leaves none; add with none makes the shape the selection.
    drag(kSelectSubtract, 5, 5, 15, 15);
    EXPECT_EQ(t.doc.selection.data, nullptr);
    drag(kSelectAdd, 5, 5, 15, 15);
    ASSERT_NE(t.doc.selection.data, nullptr);
    EXPECT_EQ(SelAt(t.doc, 10, 10), 255);
    // Add a second rectangle: both selected.
    drag(kSelectAdd, 20, 5, 30, 15);
    EXPECT_EQ(SelAt(t.doc, 10, 10), 255);
    EXPECT_EQ(SelAt(t.doc, 25, 10), 255);
    // Subtract the first: the second stays.
    drag(kSelectSubtract, 4, 4, 16, 16);
    EXPECT_EQ(SelAt(t.doc, 10, 10), 0);
    EXPECT_EQ(SelAt(t.doc, 25, 10), 255);
    // Replace: only the new shape.
    drag(kSelectReplace, 0, 20, 10, 28);
    EXPECT_EQ(SelAt(t.doc, 25, 10), 0);
    EXPECT_EQ(SelAt(t.doc, 5, 24), 255);
    // Modes come from the keys only while no shape is drawn.
    rect->ModeFromKeys(true, false);
    EXPECT_EQ(rect->mode, kSelectAdd);
    rect->ModeFromKeys(true, true);
    EXPECT_EQ(rect->mode, kSelectAdd) << "both keys keep the mode";
    // A nonzero tracking value stands for a shape being drawn; the keys change nothing until it is
    // cleared.
    rect->tracking = 1;
    rect->ModeFromKeys(false, true);
    EXPECT_EQ(rect->mode, kSelectAdd) << "not while drawing";
    rect->tracking = 0;
}

TEST(SelectionTools, PolygonClosesNearTheFirstCornerAndKeepsToTheDocument)
{
    ToolFixture t(40, 30);
    auto* poly = static_cast<CPolygonSelTool*>(FindTool(kToolPolygonSelect));
    ASSERT_EQ(t.page->SetCurrentTool(poly), 0);
    // Clears any corners left from the activation, so the clicks below start a new polygon.
    poly->Reset();
    // Two corners and a double click: nothing selected.
    for (SPoint p : {SPoint{5, 5}, SPoint{30, 5}}) {
        const SPoint v = t.At(p.x, p.y);
        poly->OnButtonDown(1, v.x, v.y, 0);
    }
    // A polygon of fewer than three corners makes no selection on a double click.
    poly->OnDoubleClick(1, 0, 0, 0);
    EXPECT_EQ(t.doc.selection.data, nullptr);
    // A triangle reaching far outside the picture, closed by a click beside the first corner.
    for (SPoint p : {SPoint{-500, -500}, SPoint{35, 2}, SPoint{35, 900}}) {
        const SPoint v = t.At(p.x, p.y);
        poly->OnButtonDown(1, v.x, v.y, 0);
    }
    // Right click removes the last corner; put it back.
    poly->OnButtonDown(0, 0, 0, 0);
    EXPECT_EQ(poly->points.size(), 2u);
    const SPoint back = t.At(35, 900);
    poly->OnButtonDown(1, back.x, back.y, 0);
    const SPoint first = t.At(-500, -500);
    // A click offset by (1,2) view pixels from the first corner counts as near it and closes the
    // polygon.
    poly->OnButtonDown(1, first.x + 1, first.y + 2, 0);
    ASSERT_NE(t.doc.selection.data, nullptr);
    // The selection has the document's width, even though the corners reach hundreds of pixels
    // past it.
    EXPECT_EQ(t.doc.selection.width, 40);
    // (34,20) lies just inside the edge at x = 35; (38,20) lies outside it.
    EXPECT_EQ(SelAt(t.doc, 34, 20), 255);
    EXPECT_EQ(SelAt(t.doc, 38, 20), 0);
    // Closing the polygon clears its corners for the next one.
    EXPECT_TRUE(poly->points.empty());
}

// ---- brushes ----

TEST(Brushes, StampSizesAndShapes)
{
    struct Case {
        int size, softness, n;
    };
    // Each case lists size, softness and the expected stamp width. A hard brush is one pixel wider
    // than its size (8 gives 9, 1 gives 2). Softness widens the stamp: 8 at 50 gives 14, and 512
    // gives 1018 at 79 and 1025 at 80.
    const Case cases[] = {{8, 50, 14}, {8, 0, 9}, {1, 0, 2}, {512, 80, 1025}, {512, 79, 1018}, {100, 100, 226}};
    for (const Case& c : cases) {
        BrushRecord b;
        b.size = c.size;
        b.softness = c.softness;
        ASSERT_EQ(BuildBrushStamp(b), 1);
        EXPECT_EQ(b.stamp.width, c.n) << c.size << "/" << c.softness;
        // The centre is the highest byte; a hard disc is full there and empty in the corner.
        const int mid = c.n / 2;
        const uint8_t centre = b.stamp.data[size_t(mid) * c.n + mid];
        // A size-1 stamp is too small for the centre check.
        if (c.size > 1) {
            EXPECT_GT(centre, 200) << c.size << "/" << c.softness;
        }
        if (c.softness == 0 && c.size > 1) {
            EXPECT_EQ(centre, 255) << c.size;
            EXPECT_EQ(b.stamp.data[0], 0) << c.size;
        }
    }
    // Softness 0: a hard disc with a one-pixel rim.
    BrushRecord hard;
    hard.size = 8;
    hard.softness = 0;
    BuildBrushStamp(hard);
    int rim = 0;
    // Counts the partly covered pixels of the hard disc; a rim of fewer than 40 pixels means only
    // the edge is soft.
    for (uint32_t i = 0; i < hard.stamp.byteSize; ++i)
        rim += hard.stamp.data[i] > 0 && hard.stamp.data[i] < 255;
    EXPECT_GT(rim, 0);
    EXPECT_LT(rim, 40);
    // The largest brush allowed for a 3000 x 2000 picture is 250; a 7 x 7 picture allows none.
    EXPECT_EQ(BrushMaxSize(3000, 2000), 250);
    EXPECT_EQ(BrushMaxSize(7, 7), 0);
}

TEST(Brushes, SettingsAreClampedAndSizeKeysStep)
{
    ToolFixture t(400, 300);
    auto* paint = static_cast<CFreePaintTool*>(FindTool(kToolFreePaint));
    // Hostile values: clamped into what the stamp can be built from.
    WriteRegistryDword(u"PaintSettings", u"PaintSize_FreePaintTool", 999);
    WriteRegistryDword(u"PaintSettings", u"PaintSoft_FreePaintTool", 100000);
    WriteRegistryDword(u"PaintSettings", u"PaintOpacity_FreePaintTool", 0);
    ASSERT_EQ(t.page->SetCurrentTool(paint), 0);
    // Size is capped at 37, the maximum for 400 x 300; softness is capped at 100; opacity is
    // raised to 1.
    EXPECT_EQ(paint->brush.size, 37) << "BrushMaxSize of 400 x 300";
    EXPECT_EQ(paint->brush.softness, 100);
    EXPECT_EQ(paint->brush.opacity, 1);
    paint->brush.size = 8;
    std::vector<int> up, down;
    for (int i = 0; i < 6; ++i) {
        // Each '+' steps the size up: 8 to 11, 15, 20, 27, 36, and then 37, the cap, instead of a
        // larger value.
        paint->OnKey('+', 0);
        up.push_back(paint->brush.size);
    }
    EXPECT_EQ(up, (std::vector<int>{11, 15, 20, 27, 36, 37})) << "capped by BrushMaxSize";
    paint->brush.size = 8;
    for (int i = 0; i < 5; ++i) {
        // Each 'z' steps the size down: 8 to 5, 3, 2, 1, and it stays at 1.
        paint->OnKey('z', 0);
        down.push_back(paint->brush.size);
    }
    EXPECT_EQ(down, (std::vector<int>{5, 3, 2, 1, 1}));
    paint->OnKey(45, 1);
    EXPECT_EQ(paint->brush.size, 1) << "Insert (virtual key 45) is no size key";
    t.page->SetCurrentTool(nullptr);
    // Leaving the tool writes the current size, 1, back to the settings.
    EXPECT_EQ(ReadRegistryDword(u"PaintSettings", u"PaintSize_FreePaintTool", 0, 1), 1u);
    // Missing values: the defaults.
    ScopedSettings fresh;
    ASSERT_EQ(t.page->SetCurrentTool(paint), 0);
    EXPECT_EQ(paint->brush.size, 8);
    EXPECT_EQ(paint->brush.softness, 50);
    EXPECT_EQ(paint->brush.opacity, 100);
}

namespace {
// A tool that only builds the stroke mask.
class MaskOnlyTool : public CPaintTool {
public:
    void ApplyStroke() override {}
    void EndStroke() override {}
};
} // namespace

TEST(Brushes, SweptSegmentKeepsTheMaximumWithoutBuildUp)
{
    MaskOnlyTool tool;
    tool.brush.size = 5;
    tool.brush.softness = 0;
    // A hard stamp of size 5 over a zeroed 40 x 30 mask, indexed y * 40 + x.
    BuildBrushStamp(tool.brush);
    AllocPlane8(tool.strokeMask, 40, 30);
    std::memset(tool.strokeMask.data, 0, tool.strokeMask.byteSize);
    tool.StrokeSegment(10, 10, 20, 10);
    auto at = [&](int x, int y) { return int(tool.strokeMask.data[y * 40 + x]); };
    // Along the segment from (10,10) to (20,10) the mask is full. Four pixels below it and five
    // pixels past its end it is empty.
    EXPECT_EQ(at(15, 10), 255);
    EXPECT_EQ(at(10, 10), 255);
    EXPECT_EQ(at(15, 14), 0);
    EXPECT_EQ(at(25, 10), 0);
    std::vector<uint8_t> once(tool.strokeMask.data, tool.strokeMask.data + tool.strokeMask.byteSize);
    // The same segment again, forward and then backward, leaves the mask byte for byte the same:
    // coverage keeps the maximum instead of adding up.
    tool.StrokeSegment(10, 10, 20, 10);
    tool.StrokeSegment(20, 10, 10, 10);
    EXPECT_EQ(once, std::vector<uint8_t>(tool.strokeMask.data, tool.strokeMask.data + tool.strokeMask.byteSize));
    // Opacity 50 halves the core.
    std::memset(tool.strokeMask.data, 0, tool.strokeMask.byteSize);
    tool.brush.opacity = 50;
    tool.StrokeSegment(10, 10, 20, 10);
    // 255 x 50 / 100 is 127.5, and the expected 127 shows the result is truncated.
    EXPECT_EQ(at(15, 10), 127);
    // Dabs of a huge stamp keep inside the mask and set the painted flag.
    tool.brush.size = 512;
    tool.brush.softness = 80;
    tool.brush.opacity = 100;
    BuildBrushStamp(tool.brush);
    // An empty rectangle (right below left) for the segment before dabs of the new stamp.
    tool.segmentRect = {0, 0, -1, -1};
    // The 1025-pixel stamp is far larger than the 40 x 30 mask, so each dab has to be clipped to
    // it.
    tool.StrokeSegment(1, 1, 3, 2);
    EXPECT_EQ(tool.painted, 1);
    EXPECT_GT(at(0, 0), 200);
    EXPECT_GT(at(39, 29), 200) << "the stamp reaches the far corner, clipped to the mask";
    // A dab centred outside the mask paints nothing.
    std::memset(tool.strokeMask.data, 0, tool.strokeMask.byteSize);
    // The 512 stamp is still set, so its reach from (-5,-5) would cover the mask, yet nothing is
    // painted.
    tool.StrokeSegment(-5, -5, -5, -5);
    EXPECT_EQ(at(0, 0), 0);
}

TEST(Brushes, FreePaintIsOpaqueAtFullCoverageAndUndoesExactly)
{
    ToolFixture t(60, 40);
    // A transparent added layer over the background.
    AddOwned(t.doc, SolidImage16(60, 40, 0, 0, 0, 0), u"paint");
    t.doc.SetCurrentLayer(1);
    ASSERT_EQ(t.history.AddStep(kHistoryDocument, -1, u"layer", false, 0, nullptr, 0), 1);
    auto* paint = static_cast<CFreePaintTool*>(FindTool(kToolFreePaint));
    WriteRegistryDword(u"FreePaintTool", u"R", 50000);
    WriteRegistryDword(u"FreePaintTool", u"G", 10000);
    WriteRegistryDword(u"FreePaintTool", u"B", 300);
    WriteRegistryDword(u"PaintSettings", u"PaintSize_FreePaintTool", 6);
    WriteRegistryDword(u"PaintSettings", u"PaintSoft_FreePaintTool", 0);
    ASSERT_EQ(t.page->SetCurrentTool(paint), 0);
    // Pixels are stored blue, green, red, alpha, so the stored red value R shows up in colour[2]
    // and in p[2].
    EXPECT_EQ(paint->colour[2], 50000);
    const size_t stepsBefore = t.history.steps.size();
    const SPoint a = t.At(10, 20), b = t.At(40, 20);
    // A move without a button first places the pointer at the stroke's start.
    paint->OnMouseMove(0, a.x - 1, a.y, a.x, a.y);
    paint->OnButtonDown(1, a.x, a.y, 0);
    paint->OnMouseMove(1, a.x, a.y, b.x, b.y);
    paint->OnButtonUp(1, b.x, b.y, 0);
    const uint16_t* p = PixelAt(t.doc.layers[1]->pixels, 25, 20);
    EXPECT_EQ(p[0], 300);
    EXPECT_EQ(p[1], 10000);
    EXPECT_EQ(p[2], 50000);
    // Full coverage gives 255 x 65535 / 255, the full alpha of 65535.
    EXPECT_EQ(p[3], 65535) << "m x 65535 / 255 at full coverage";
    EXPECT_EQ(PixelAt(t.doc.layers[1]->pixels, 25, 30)[3], 0) << "outside the stroke";
    ASSERT_EQ(t.history.steps.size(), stepsBefore + 1) << "one stroke, one step";
    EXPECT_EQ(t.history.steps.back().kind, kHistoryRectangle);
    EXPECT_EQ(t.history.steps.back().tag, kToolFreePaint) << "the history panel keeps the tool for its own steps";
    EXPECT_GT(t.history.steps.back().beforeLength, 0u) << "the backup went in as the before-block";
    t.page->SetCurrentTool(nullptr);
    EXPECT_EQ(ReadRegistryDword(u"FreePaintTool", u"R", 0, 1), 50000u);
    // Undo gives back the transparent layer exactly; redo the paint.
    const uint64_t quick = t.history.beforeBlockUndos;
    // stepsBefore - 1 is the "layer" step, the state just before the stroke.
    ASSERT_EQ(t.history.GoToStep(int(stepsBefore) - 1, StepReplay::SkipIfCurrent), 1);
    EXPECT_EQ(t.history.beforeBlockUndos, quick + 1);
    ASSERT_EQ(t.doc.LayerCount(), 2);
    EXPECT_EQ(PixelAt(t.doc.layers[1]->pixels, 25, 20)[3], 0);
    EXPECT_EQ(PixelAt(t.doc.layers[1]->pixels, 25, 20)[2], 0);
    ASSERT_EQ(t.history.GoToStep(int(stepsBefore), StepReplay::SkipIfCurrent), 1);
    EXPECT_EQ(PixelAt(t.doc.layers[1]->pixels, 25, 20)[2], 50000);
}

TEST(Brushes, CloneSetsItsSourceThenCopiesFromTheOffset)
{
    ToolFixture t(60, 40);
    // Left half dark, right half bright.
    ImageBuffer16& px = t.doc.layers[0]->pixels;
    // Sets the three colour channels of every pixel and leaves alpha alone: 1000 for x below 30,
    // 60000 from x = 30 on.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            for (int c = 0; c < 3; ++c)
                px.data[(size_t(y) * 60 + x) * 4 + c] = x >= 30 ? 60000 : 1000;
    auto* clone = static_cast<CCameraTool*>(FindTool(kToolCamera));
    WriteRegistryDword(u"PaintSettings", u"PaintSize_CameraTool", 4);
    WriteRegistryDword(u"PaintSettings", u"PaintSoft_CameraTool", 0);
    ASSERT_EQ(t.page->SetCurrentTool(clone), 0);
    const size_t steps = t.history.steps.size();
    const SPoint src = t.At(45, 20), dst = t.At(10, 20);
    // The first click only records the source point at image x = 45.
    clone->OnButtonDown(1, src.x, src.y, 0);
    clone->OnButtonUp(1, src.x, src.y, 0);
    EXPECT_EQ(clone->anchorX, 45);
    EXPECT_EQ(t.history.steps.size(), steps) << "the first click only sets the source";
    clone->OnButtonDown(1, dst.x, dst.y, 0);
    clone->OnButtonUp(1, dst.x, dst.y, 0);
    // The offset is the source minus the destination: 45 - 10 = 35 across, 20 - 20 = 0 down.
    EXPECT_EQ(clone->offsetX, 35);
    EXPECT_EQ(clone->offsetY, 0);
    EXPECT_EQ(PixelAt(px, 10, 20)[2], 60000);
    // (20,20) is beyond a size-4 brush placed at (10,20), so it stays dark.
    EXPECT_EQ(PixelAt(px, 20, 20)[2], 1000);
    EXPECT_EQ(t.history.steps.size(), steps + 1);
    // A right click clears the source: offset 0 and anchor -1.
    clone->OnButtonDown(0, 0, 0, 0);
    EXPECT_EQ(clone->offsetX, 0);
    EXPECT_EQ(clone->anchorX, -1);
}

TEST(Brushes, RepairAndRedEyeFailuresLeaveTheLayerAndRecordNothing)
{
    ToolFixture t(60, 40);
    int asked = 0;
    // The stub runner fails every run, as if the algorithm had failed.
    t.f.view->dialogs.runAlgorithm = [](CAlgorithm&, const void*, const char16_t*, ImageBuffer16&) { return 0; };
    CountingHost host;
    host.boxes = &asked;
    SetEditorHost(&host);
    ImageBuffer16 before;
    CopyImage16(before, t.doc.layers[0]->pixels);
    for (int32_t id : {kToolRepair, kToolRedeye}) {
        auto* tool = static_cast<CPaintTool*>(FindTool(id));
        ASSERT_EQ(t.page->SetCurrentTool(tool), 0);
        const size_t steps = t.history.steps.size();
        asked = 0;
        const SPoint a = t.At(20, 20), b = t.At(30, 20);
        tool->OnButtonDown(1, a.x, a.y, 0);
        tool->OnMouseMove(1, a.x, a.y, b.x, b.y);
        // While the button is down, the stroked area is shown on the layer in green (channel 1).
        EXPECT_GT(PixelAt(t.doc.layers[0]->pixels, 25, 20)[1], 30000) << id << ": marked green";
        tool->OnButtonUp(1, b.x, b.y, 0);
        // After the failed run the layer matches its copy byte for byte.
        EXPECT_EQ(std::memcmp(before.data, t.doc.layers[0]->pixels.data, before.byteSize), 0) << id;
        EXPECT_EQ(t.history.steps.size(), steps) << id;
        // A failed repair asks one question; a failed red-eye run stays silent.
        EXPECT_EQ(asked, id == kToolRepair ? 1 : 0) << id << ": repair says it failed";
        t.page->SetCurrentTool(nullptr);
    }
    // A repair stroke cut by a capture loss is cancelled: layer back, no step, no fill run.
    int runs = 0;
    t.f.view->dialogs.runAlgorithm = [&](CAlgorithm&, const void*, const char16_t*, ImageBuffer16&) {
        ++runs;
        return 1;
    };
    auto* repair = static_cast<CPaintTool*>(FindTool(kToolRepair));
    ASSERT_EQ(t.page->SetCurrentTool(repair), 0);
    const size_t steps = t.history.steps.size();
    const SPoint a = t.At(20, 20), b = t.At(30, 20);
    repair->OnButtonDown(1, a.x, a.y, 0);
    repair->OnMouseMove(1, a.x, a.y, b.x, b.y);
    repair->OnCaptureLost();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(std::memcmp(before.data, t.doc.layers[0]->pixels.data, before.byteSize), 0);
    EXPECT_EQ(t.history.steps.size(), steps);
    t.page->SetCurrentTool(nullptr);
    SetEditorHost(nullptr);
    FreeImageBuffer(before);
}

TEST(Brushes, RepairAndRedEyeStrokesChangeTheirPixelsOneStepEach)
{
    // The tools' own runner: the progress box on the worker. A repair stroke over a white speck
    // on stripes fills it from the stripes; two red-eye strokes over a red pupil take its red.
    // Strokes of a small brush are one step each.
    ToolFixture t(90, 60);
    // The real runner shows a progress dialog, so the toolkit controls and dialog templates must
    // be registered first.
    RegisterToolkitControls();
    SetDialogTemplateFolder(platform::Utf8ToUtf16(std::string(ZENDRA_BINARY_DIR) + "/zendra/dialogs"));
    theAlgorithmThread.StartWorker(2);
    int asked = 0;
    CountingHost host;
    host.boxes = &asked;
    SetEditorHost(&host);
    ImageBuffer16& px = t.doc.layers[0]->pixels;
    // A 3 x 3 white speck at (22,30) on three-pixel stripes of 12000 and 30000.
    auto speck = [](int x, int y) { return std::abs(x - 22) <= 1 && std::abs(y - 30) <= 1; };
    // A pupil of radius 4 at (65,30), inside the dark area that starts at x = 50.
    auto pupil = [](int x, int y) { return (x - 65) * (x - 65) + (y - 30) * (y - 30) <= 16; };
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 90; ++x) {
            uint16_t* p = px.data + (size_t(y) * 90 + x) * 4;
            const uint16_t stripe = (x / 3) % 2 ? 30000 : 12000;
            p[0] = p[1] = p[2] = stripe;
            if (speck(x, y))
                p[0] = p[1] = p[2] = 65000;
            if (x >= 50) // the eye: dark, with a red pupil
                p[0] = p[1] = p[2] = 6000;
            if (pupil(x, y))
                p[0] = 4000, p[1] = 5000, p[2] = 52000;
        }
    ImageBuffer16 before{};
    ASSERT_TRUE(CopyImage16(before, px));
    ASSERT_EQ(t.history.AddStep(kHistoryDocument, -1, u"picture", false, 0, nullptr, 0), 1);
    // The index of the step holding the painted picture, used later to undo every stroke.
    const int pictureStep = t.history.current;
    WriteRegistryDword(u"PaintSettings", u"PaintSize_Repair", 8);
    WriteRegistryDword(u"PaintSettings", u"PaintSoft_Repair", 0);
    WriteRegistryDword(u"PaintSettings", u"PaintSize_Redeye", 14);
    WriteRegistryDword(u"PaintSettings", u"PaintSoft_Redeye", 0);
    auto stroke = [&](CPaintTool* tool, SPoint from, SPoint to) {
        const SPoint a = t.At(from.x, from.y), b = t.At(to.x, to.y);
        // A move without a button first places the pointer at the stroke's start.
        tool->OnMouseMove(0, a.x - 1, a.y, a.x, a.y);
        tool->OnButtonDown(1, a.x, a.y, 0);
        tool->OnMouseMove(1, a.x, a.y, b.x, b.y);
        tool->OnButtonUp(1, b.x, b.y, 0);
    };
    struct Case {
        int32_t id;
        std::vector<std::pair<SPoint, SPoint>> strokes;
        std::function<bool(int, int)> target;
        std::function<void(const uint16_t* p, int x, int y)> expect;
    };
    const Case cases[] = {
        {kToolRepair, {{{20, 30}, {24, 30}}}, speck,
         [](const uint16_t* p, int x, int y) { EXPECT_LT(p[2], 40000) << x << "," << y << ": the speck is filled"; }},
        {kToolRedeye, {{{63, 30}, {65, 30}}, {{65, 30}, {67, 30}}},
         [](int x, int y) { return (x - 65) * (x - 65) + (y - 30) * (y - 30) <= 4; }, // the pupil's middle
         [](const uint16_t* p, int x, int y) {
             EXPECT_LT(p[2], 26000) << x << "," << y << ": the red is taken";
             // Red may not exceed green by 20000 or more, so the pupil is no longer strongly red.
             EXPECT_LT(int(p[2]) - int(p[1]), 20000) << x << "," << y;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto* tool = static_cast<CPaintTool*>(FindTool(c.id));
        ASSERT_EQ(t.page->SetCurrentTool(tool), 0);
        const size_t steps = t.history.steps.size();
        for (const auto& [from, to] : c.strokes)
            stroke(tool, from, to);
        t.page->SetCurrentTool(nullptr);
        EXPECT_EQ(asked, 0) << "no message";
        // One history step for each stroke.
        ASSERT_EQ(t.history.steps.size(), steps + c.strokes.size());
        EXPECT_EQ(platform::String16(t.history.steps.back().name), platform::String16(UiText(u"hisTempPainting")));
        int targetPixels = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 90; ++x) {
                if (c.target(x, y)) {
                    c.expect(PixelAt(px, x, y), x, y);
                    ++targetPixels;
                }
                // Far from every stroke nothing changes.
                if (std::abs(x - 22) > 12 && std::abs(x - 65) > 14) {
                    ASSERT_EQ(std::memcmp(PixelAt(px, x, y), PixelAt(before, x, y), 8), 0) << x << "," << y;
                }
            }
        EXPECT_GT(targetPixels, 0);
    }
    // Back to the step before the strokes: the picture as it was.
    ASSERT_EQ(t.history.GoToStep(pictureStep, StepReplay::SkipIfCurrent), 1);
    EXPECT_EQ(std::memcmp(t.doc.layers[0]->pixels.data, before.data, before.byteSize), 0);
    SetEditorHost(nullptr);
    FreeImageBuffer(before);
    // The worker is stopped only after it is idle. Then the listener and the template folder are
    // reset so later tests start without them.
    theAlgorithmThread.WaitIdle();
    theAlgorithmThread.StopWorker();
    g_pAlgorithmListener.store(nullptr);
    SetDialogTemplateFolder({});
}

TEST(Brushes, DabPlacedStrokesBecomeOneStepOnLeaving)
{
    // Size 512 at softness 80 makes a stamp of 1025 pixels: strokes placed as dabs. Two of them,
    // then leaving the tool: one step named by the tool, the painted pixels kept, one undo.
    ToolFixture t(10240, 64);
    auto* paint = static_cast<CFreePaintTool*>(FindTool(kToolFreePaint));
    WriteRegistryDword(u"FreePaintTool", u"R", 60000);
    WriteRegistryDword(u"FreePaintTool", u"G", 0);
    WriteRegistryDword(u"FreePaintTool", u"B", 0);
    WriteRegistryDword(u"PaintSettings", u"PaintSize_FreePaintTool", 512);
    WriteRegistryDword(u"PaintSettings", u"PaintSoft_FreePaintTool", 80);
    ASSERT_EQ(t.page->SetCurrentTool(paint), 0);
    ASSERT_EQ(paint->brush.size, 512);
    // A stamp at or above the dab limit makes the tool place strokes as dabs.
    ASSERT_GE(paint->brush.stamp.width, CPaintTool::kStampDabLimit);
    ImageBuffer16 before{};
    ASSERT_TRUE(CopyImage16(before, t.doc.layers[0]->pixels));
    const size_t steps = t.history.steps.size();
    for (int x0 : {1500, 6000}) {
        const SPoint a = t.At(x0, 32), b = t.At(x0 + 800, 32);
        paint->OnMouseMove(0, a.x - 1, a.y, a.x, a.y);
        paint->OnButtonDown(1, a.x, a.y, 0);
        paint->OnMouseMove(1, a.x, a.y, b.x, b.y);
        paint->OnButtonUp(1, b.x, b.y, 0);
    }
    ImageBuffer16 painted{};
    ASSERT_TRUE(CopyImage16(painted, t.doc.layers[0]->pixels));
    EXPECT_GT(PixelAt(painted, 1900, 32)[2], 50000);
    EXPECT_GT(PixelAt(painted, 6400, 32)[2], 50000);
    // The strokes become one step only when the tool is left, named by the free paint tool.
    t.page->SetCurrentTool(nullptr);
    ASSERT_EQ(t.history.steps.size(), steps + 1) << "the strokes since the activation: one step";
    EXPECT_EQ(platform::String16(t.history.steps.back().name), platform::String16(UiText(u"hisFreePaint")));
    EXPECT_EQ(std::memcmp(t.doc.layers[0]->pixels.data, painted.data, painted.byteSize), 0) << "both strokes kept";
    ASSERT_EQ(t.history.GoToStep(int(steps) - 1, StepReplay::SkipIfCurrent), 1);
    EXPECT_EQ(std::memcmp(t.doc.layers[0]->pixels.data, before.data, before.byteSize), 0) << "one undo";
    ASSERT_EQ(t.history.GoToStep(int(steps), StepReplay::SkipIfCurrent), 1);
    EXPECT_EQ(std::memcmp(t.doc.layers[0]->pixels.data, painted.data, painted.byteSize), 0) << "and one redo";
    FreeImageBuffer(before);
    FreeImageBuffer(painted);
}

TEST(Brushes, AHiddenLayerRefusesAndADeletedLayerEndsTheTool)
{
    ToolFixture t(20, 20);
    AddOwned(t.doc, SolidImage16(20, 20, 0, 0, 0, 0), u"top");
    t.doc.SetCurrentLayer(1);
    // The added layer is current but hidden.
    t.doc.layers[1]->visible = 0;
    int asked = 0;
    CountingHost host;
    host.boxes = &asked;
    SetEditorHost(&host);
    auto* paint = FindTool(kToolFreePaint);
    t.page->SetCurrentTool(paint);
    // Paint refuses a hidden layer: nothing becomes current and one question is asked.
    EXPECT_EQ(t.f.view->CurrentTool(), nullptr);
    EXPECT_EQ(asked, 1) << "\"paintinvisible\"";
    SetEditorHost(nullptr);
    t.doc.layers[1]->visible = 1;
    ASSERT_EQ(t.page->SetCurrentTool(paint), 0);
    // The layer the tool works on is deleted while the tool is current.
    t.doc.DeleteLayer(1);
    const SPoint a = t.At(5, 5);
    paint->OnButtonDown(1, a.x, a.y, 0);
    // The next press ends the tool, which clears the page's tool through the fixture's endTool
    // hook.
    EXPECT_EQ(t.f.view->CurrentTool(), nullptr);
}

// ---- move tool ----

namespace {

// A selection of the document's size: 255 in [left, right) x [top, bottom).
void SelectRect(CZDDoc& doc, int left, int top, int right, int bottom)
{
    // The old plane is freed before the new one replaces it.
    FreePlane8(doc.selection);
    doc.selection = MakePlane(doc.width, doc.height,
                              [=](int x, int y) { return uint8_t(x >= left && x < right && y >= top && y < bottom ? 255 : 0); });
}

int SelectedCount(const CZDDoc& doc)
{
    int n = 0;
    // Returns 0 when there is no selection plane.
    for (uint32_t i = 0; doc.selection.data && i < doc.selection.byteSize; ++i)
        n += doc.selection.data[i] != 0;
    return n;
}

void Drag(ToolFixture& t, CTool* tool, SPoint from, SPoint to)
{
    // Presses, moves once and releases at the mapped image points, as a single drag.
    const SPoint a = t.At(from.x, from.y), b = t.At(to.x, to.y);
    tool->OnButtonDown(1, a.x, a.y, 0);
    tool->OnMouseMove(1, a.x, a.y, b.x, b.y);
    tool->OnButtonUp(1, b.x, b.y, 0);
}

std::vector<uint16_t> Bytes(const ImageBuffer16& img)
{
    // Four 16-bit channels per pixel.
    return std::vector<uint16_t>(img.data, img.data + size_t(img.pixelCount) * 4);
}

} // namespace

TEST(MoveTool, ShiftPlane8KeepsWhatLandsInside)
{
    // A 4 x 3 source holding 1 + x + 4y, so the values run from 1 to 12.
    Plane8 source = MakePlane(4, 3, [](int x, int y) { return uint8_t(1 + x + 4 * y); });
    struct Case {
        int dx, dy;
        int x, y;
        uint8_t expected;
    };
    // Each case gives dx and dy and one checked point. (1,0) leaves column 0 with nothing and puts
    // source (0,1), which is 5, at (1,1). (-1,1) brings source (1,0), which is 2, to (0,1). (3,2)
    // carries the 1 from (0,0) to (3,2). Shifts of 4 across or -3 down leave nothing.
    const Case cases[] = {
        {0, 0, 3, 2, 12}, {1, 0, 0, 1, 0}, {1, 0, 1, 1, 5}, {-1, 1, 0, 1, 2},
        {-1, 1, 0, 0, 0}, {3, 2, 3, 2, 1}, {4, 0, 3, 0, 0}, {0, -3, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The destination starts at 99, so a 0 shows that a pixel nothing lands on is cleared.
        Plane8 destination = MakePlane(4, 3, [](int, int) { return uint8_t(99); });
        ShiftPlane8(source, destination, c.dx, c.dy);
        EXPECT_EQ(destination.data[c.y * 4 + c.x], c.expected) << c.dx << "," << c.dy << " at " << c.x << "," << c.y;
        FreePlane8(destination);
    }
    FreePlane8(source);
}

TEST(MoveTool, TheModeFollowsLayerAndSelection)
{
    struct Case {
        bool added, selection, opaqueUnderSelection;
        int mode;
        int layersWhileCurrent;
    };
    // Each case gives an added layer, a selection, opaque pixels under the selection, the expected
    // mode and the layer count while the tool is current. A lift adds a third, temporary layer.
    const Case cases[] = {
        {false, false, false, kMoveNothing, 1},
        {false, true, false, kMoveSelection, 1},
        {true, false, false, kMoveLayer, 2},
        {true, true, false, kMoveSelection, 2},
        {true, true, true, kMoveLifted, 3},
    };
    for (const Case& c : cases) {
        ToolFixture t(60, 40);
        if (c.added) {
            // The 10 x 10 layer lies at (25,15), so the rectangle from 25 to 30 covers its pixels
            // and the one from 0 to 10 misses them.
            AddOwned(t.doc, SolidImage16(10, 10, 100, 200, 300), u"added");
            t.doc.SetCurrentLayer(1);
        }
        if (c.selection)
            c.opaqueUnderSelection ? SelectRect(t.doc, 25, 15, 30, 25) : SelectRect(t.doc, 0, 0, 10, 10);
        int boxes = 0;
        CountingHost host;
        host.boxes = &boxes;
        SetEditorHost(&host);
        auto* move = static_cast<CMoveTool*>(FindTool(kToolMove));
        t.page->SetCurrentTool(move);
        SetEditorHost(nullptr);
        // Only the "nothing to move" case asks a question, and it leaves no tool current.
        EXPECT_EQ(boxes, c.mode == kMoveNothing ? 1 : 0) << c.mode;
        EXPECT_EQ(t.f.view->CurrentTool(), c.mode == kMoveNothing ? nullptr : move);
        EXPECT_EQ(move->moveMode, c.mode);
        EXPECT_EQ(t.doc.LayerCount(), c.layersWhileCurrent) << c.mode;
        t.page->SetCurrentTool(nullptr);
    }
}

TEST(MoveTool, SelectionOutlineMovesAndComesBackFromTheEdge)
{
    ToolFixture t(60, 40);
    const std::vector<uint16_t> before = Bytes(t.doc.layers[0]->pixels);
    // An 8 x 10 rectangle, 80 pixels, three columns short of the right edge.
    SelectRect(t.doc, 50, 10, 58, 20);
    const size_t steps = t.history.steps.size();
    auto* move = FindTool(kToolMove);
    ASSERT_EQ(t.page->SetCurrentTool(move), 0);
    // The drag moves the outline by (5,2), so it spans columns 55 to 62. Columns 60 to 62 lie past
    // the 60-pixel edge, leaving 5 columns x 10 rows.
    Drag(t, move, {52, 12}, {57, 14});
    EXPECT_EQ(SelAt(t.doc, 55, 12), 255);
    EXPECT_EQ(SelAt(t.doc, 54, 12), 0);
    EXPECT_EQ(SelectedCount(t.doc), 5 * 10) << "three columns pushed past the edge";
    Drag(t, move, {57, 14}, {52, 12});
    // While the tool stays current, the part pushed past the edge is still held and comes back.
    EXPECT_EQ(SelectedCount(t.doc), 8 * 10) << "back while the tool is current";
    EXPECT_EQ(SelAt(t.doc, 50, 10), 255);
    // The outline is pushed over the edge again, this time by (5,0), before the tool is left.
    Drag(t, move, {52, 12}, {57, 12});
    t.page->SetCurrentTool(nullptr);
    EXPECT_EQ(Bytes(t.doc.layers[0]->pixels), before) << "only the outline moves";
    EXPECT_EQ(t.history.steps.size(), steps) << "no step";
    // After leaving, the cut-off part is gone.
    ASSERT_EQ(t.page->SetCurrentTool(move), 0);
    // Leaving made the clipping final, so dragging back still leaves 5 columns.
    Drag(t, move, {57, 12}, {52, 12});
    t.page->SetCurrentTool(nullptr);
    EXPECT_EQ(SelectedCount(t.doc), 5 * 10);
}

TEST(MoveTool, WholeLayerMovesNudgesAndUndoes)
{
    ToolFixture t(60, 40);
    AddOwned(t.doc, SolidImage16(10, 10, 100, 200, 300), u"added");
    t.doc.SetCurrentLayer(1);
    ASSERT_EQ(t.history.AddStep(kHistoryDocument, -1, u"layer", false, 0, nullptr, 0), 1);
    const int base = t.history.current;
    auto* move = FindTool(kToolMove);
    ASSERT_EQ(t.page->SetCurrentTool(move), 0);
    // The layer starts at (25,15); the drag of (5,3) puts it at (30,18).
    Drag(t, move, {30, 20}, {35, 23});
    EXPECT_EQ(t.doc.layers[1]->x, 30);
    EXPECT_EQ(t.doc.layers[1]->y, 18);
    // Virtual keys 37 (Left) and 40 (Down) nudge the layer by one pixel and report that they were
    // handled; 'a' is not handled.
    EXPECT_EQ(move->OnKey(37, 1), 1);
    EXPECT_EQ(move->OnKey(40, 1), 1);
    EXPECT_EQ(move->OnKey('a', 0), 0);
    EXPECT_EQ(t.doc.layers[1]->x, 29);
    EXPECT_EQ(t.doc.layers[1]->y, 19);
    t.page->SetCurrentTool(nullptr);
    // All the moves since activation become one attributes step, recorded when the tool is left.
    ASSERT_EQ(t.history.current, base + 1);
    EXPECT_EQ(t.history.steps.back().kind, kHistoryAttributes);
    EXPECT_EQ(std::u16string(t.history.steps.back().name), std::u16string(UiText(u"hisMove")));
    ASSERT_EQ(t.history.GoToStep(base, StepReplay::SkipIfCurrent), 1);
    EXPECT_EQ(t.doc.layers[1]->x, 25);
    EXPECT_EQ(t.doc.layers[1]->y, 15);
    ASSERT_EQ(t.history.GoToStep(base + 1, StepReplay::SkipIfCurrent), 1);
    EXPECT_EQ(t.doc.layers[1]->x, 29);

    // A move beyond the 16-bit offsets is taken back with a message, the layer where it was.
    int boxes = 0;
    CountingHost host;
    host.boxes = &boxes;
    SetEditorHost(&host);
    ASSERT_EQ(t.page->SetCurrentTool(move), 0);
    auto* tool = static_cast<CMoveTool*>(move);
    const SPoint a = t.At(30, 20);
    tool->OnButtonDown(1, a.x, a.y, 0);
    // Called directly between press and release, this moves the layer 40000 pixels to the right.
    tool->MoveLayer({30 + 40000, 20});
    tool->OnButtonUp(1, a.x, a.y, 0);
    t.page->SetCurrentTool(nullptr);
    SetEditorHost(nullptr);
    EXPECT_EQ(boxes, 1);
    // The layer stays at (29,19), the position it had before this move.
    EXPECT_EQ(t.doc.layers[1]->x, 29);
    EXPECT_EQ(t.doc.layers[1]->y, 19);
}

TEST(MoveTool, LiftedPixelsMoveLeaveTheUnselectedAlphaAndUndo)
{
    ToolFixture t(60, 40);
    AddOwned(t.doc, SolidImage16(10, 10, 100, 200, 300), u"added"); // at (25, 15)
    t.doc.SetCurrentLayer(1);
    ASSERT_EQ(t.history.AddStep(kHistoryDocument, -1, u"layer", false, 0, nullptr, 0), 1);
    const int base = t.history.current;
    const std::vector<uint16_t> original = Bytes(t.doc.layers[1]->pixels);
    // The left half of the layer, one pixel half selected.
    SelectRect(t.doc, 20, 15, 30, 25);
    // (26,16) is layer pixel (1,1), half selected.
    t.doc.selection.data[16 * 60 + 26] = 128;
    auto* move = static_cast<CMoveTool*>(FindTool(kToolMove));
    ASSERT_EQ(t.page->SetCurrentTool(move), 0);
    ASSERT_EQ(move->moveMode, kMoveLifted);
    ASSERT_EQ(t.doc.LayerCount(), 3);
    EXPECT_EQ(std::u16string(t.doc.layers[2]->name), u"Temp");
    EXPECT_EQ(t.doc.current, 2);
    // The temporary layer spans only the selected pixels: 5 columns starting at x = 25.
    EXPECT_EQ(t.doc.layers[2]->x, 25) << "the box of selected visible pixels";
    EXPECT_EQ(t.doc.layers[2]->pixels.width, 5);
    // 128 x 65535 / 255 = 32896, the alpha lifted from the half-selected pixel; 65535 - 32896 =
    // 32639 stays behind.
    const uint32_t f = 128u * 65535 / 255;
    EXPECT_EQ(PixelAt(t.doc.layers[2]->pixels, 1, 1)[3], f);
    EXPECT_EQ(PixelAt(t.doc.layers[1]->pixels, 1, 1)[3], 65535 - f) << "1 - s/255 of the alpha stays";
    EXPECT_EQ(PixelAt(t.doc.layers[1]->pixels, 0, 0)[3], 0);
    EXPECT_EQ(PixelAt(t.doc.layers[1]->pixels, 5, 0)[3], 65535);

    // The drag moves the lift by (20,1), to x = 45. The selection moves with it, to columns 40 to
    // 49 and rows 16 to 25, so (26,16) becomes (46,17).
    Drag(t, move, {27, 20}, {47, 21});
    EXPECT_EQ(t.doc.layers[2]->x, 45);
    EXPECT_EQ(SelAt(t.doc, 45, 15), 0);
    EXPECT_EQ(SelAt(t.doc, 46, 16), 255);
    EXPECT_EQ(SelAt(t.doc, 46, 17), 128) << "the selection moves with the pixels";
    t.page->SetCurrentTool(nullptr);
    ASSERT_EQ(t.doc.LayerCount(), 2);
    ASSERT_EQ(t.history.current, base + 1);
    EXPECT_EQ(t.history.steps.back().kind, kHistoryLayer);
    EXPECT_EQ(t.history.steps.back().layerIndex, 1);
    const CZDLayer& merged = *t.doc.layers[1];
    // The merged layer holds what remains in the original, from x = 26, and the moved part, up to
    // x = 49: 24 wide, rows 15 to 25, 11 high.
    EXPECT_EQ(merged.x, 26) << "the content of both";
    EXPECT_EQ(merged.y, 15);
    ASSERT_EQ(merged.pixels.width, 24);
    ASSERT_EQ(merged.pixels.height, 11);
    auto at = [&](int x, int y) { return PixelAt(merged.pixels, x - merged.x, y - merged.y); };
    // (45,16) is the lifted pixel from the layer's corner, with red 300 and full alpha.
    EXPECT_EQ(at(45, 16)[2], 300);
    EXPECT_EQ(at(45, 16)[3], 65535);
    EXPECT_EQ(at(46, 17)[3], f);
    EXPECT_EQ(at(26, 16)[3], 65535 - f);
    // Column 26 keeps only the remaining alpha of the half-selected pixel; row 15 there was fully
    // lifted.
    EXPECT_EQ(at(26, 15)[3], 0);
    EXPECT_EQ(at(32, 20)[3], 65535);
    // Undo gives back the layer exactly.
    ASSERT_EQ(t.history.GoToStep(base, StepReplay::Force), 1);
    ASSERT_EQ(t.doc.LayerCount(), 2);
    EXPECT_EQ(Bytes(t.doc.layers[1]->pixels), original);
    EXPECT_EQ(t.doc.layers[1]->x, 25);
}

TEST(MoveTool, LeavingALiftWithoutAMoveChangesNothing)
{
    ToolFixture t(60, 40);
    // Alpha values that a lift and merge back would round.
    AddOwned(t.doc, MakeImage16(10, 10, [](int x, int y, int c) { return uint16_t(c == 3 ? 1000 + 3001 * (x + y) : 4000 * c + x); }),
             u"added");
    t.doc.SetCurrentLayer(1);
    const std::vector<uint16_t> original = Bytes(t.doc.layers[1]->pixels);
    const size_t steps = t.history.steps.size();
    SelectRect(t.doc, 20, 15, 30, 25);
    // (27,17) is layer pixel (2,2), selected at 77, a partial value.
    t.doc.selection.data[17 * 60 + 27] = 77;
    auto* move = static_cast<CMoveTool*>(FindTool(kToolMove));
    ASSERT_EQ(t.page->SetCurrentTool(move), 0);
    ASSERT_EQ(move->moveMode, kMoveLifted);
    // Moved and brought back to where it started.
    Drag(t, move, {27, 20}, {33, 22});
    Drag(t, move, {33, 22}, {27, 20});
    t.page->SetCurrentTool(nullptr);
    ASSERT_EQ(t.doc.LayerCount(), 2);
    EXPECT_EQ(t.doc.current, 1);
    EXPECT_EQ(Bytes(t.doc.layers[1]->pixels), original);
    EXPECT_EQ(t.history.steps.size(), steps);
    // The partial selection value is kept after the tool is left.
    EXPECT_EQ(SelAt(t.doc, 27, 17), 77);
}
