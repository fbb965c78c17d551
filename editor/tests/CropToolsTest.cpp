// The crop tool and its ratio presets, on a canvas of a headless test window.
#include "batch/RatioPresets.h"
#include "editor/EditorHost.h"
#include "editor/tests/EditorTestUtil.h"
#include "editor/tools/CropTool.h"
#include "editor/tools/FreeCropTool.h"
#include "editor/tools/TransTool.h"
#include "algorithms/AlgorithmThread.h"
#include "dialogs/DialogSupport.h"
#include "dialogs/EditorLink.h"
#include "ui/ToolkitControls.h"
#include "editor/tools/LockRatioDialog.h"
#include "editor/tools/ToolPage.h"
#include "editor/tools/ToolSet.h"
#include "imaging/DocumentGeometry.h"
#include "imaging/HistoryStore.h"
#include "platform/File.h"
#include "ui/UiSeams.h"

#include "editor/CanvasCommands.h"

#include <array>
#include <cmath>
#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

namespace {

// Serves a 432 x 24 image filled with the byte 0xA0 when "toolbar.png" is asked for. Every other
// name goes to the canvas test images.
int CropTestImages(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    if (std::u16string(name) == u"toolbar.png") {
        if (!AllocImage8(out, 24 * 18, 24))
            return 0;
        std::memset(out.data, 0xA0, out.byteSize);
        return 1;
    }
    return CanvasTestImages(folder, name, out);
}

// Answers every question with a set answer and counts them.
struct AnsweringHost : IEditorHost {
    // The answer Ask returns. In these tests, 6 makes a tool go ahead and 7 leaves the document as
    // it is.
    int answer = 6;
    int asked = 0;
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
    // Counts each question, and the comma expression then returns the set answer.
    int Ask(const char16_t*, int, int) override { return ++asked, answer; }
};

// A picture whose every pixel differs: crops are checked byte for byte.
ImageBuffer16 Gradient(int w, int h, uint16_t seed)
{
    // Alpha is always opaque. The colour channels are seed + x * 131 + y * 977 + c * 7, wrapping
    // at 16 bits. For example, seed 100 at x 1, y 0 in channel 0 gives 231.
    return MakeImage16(w, h, [=](int x, int y, int c) {
        return c == 3 ? uint16_t(0xFFFF) : uint16_t(seed + x * 131 + y * 977 + c * 7);
    });
}

// Members are destroyed in reverse order, so the page's tool is ended while the canvas, the
// document and the history still exist.
struct CropFixture {
    ScopedSettings settings;
    CanvasFixture f;
    CZDDoc doc;
    HistoryStore history;
    CSToolPage* page = nullptr;
    CCropTool* crop = nullptr;
    // The tool the pointer helpers drive: the crop tool unless a test picks another.
    CTool* active = nullptr;

    // The first layer is w x h. Each further layer is w / 2 x h / 2, at (3i, 2i) for layer i.
    explicit CropFixture(int w = 80, int h = 60, int layers = 1)
    {
        SetUiImageSource(&CropTestImages);
        ResetSharedUiImages();
        EXPECT_EQ(CreateTools([](const char*) {}), 1);
        AddOwned(doc, Gradient(w, h, 100), u"background");
        doc.layers[0]->placement = 0;
        for (int i = 1; i < layers; ++i) {
            AddOwned(doc, Gradient(w / 2, h / 2, uint16_t(5000 * i)), u"added");
            doc.layers[size_t(i)]->x = 3 * i;
            doc.layers[size_t(i)]->y = 2 * i;
        }
        doc.SetCurrentLayer(0);
        // The history lives in the scoped settings folder, and its first "open" step is the base
        // that undo returns to.
        EXPECT_EQ(history.Init(&doc, platform::Utf8ToUtf16(settings.folder + "/history.dat")), 1);
        EXPECT_EQ(history.AddStep(kHistoryDocument, -1, u"open", false, 0, nullptr, 0), 1);
        // The canvas shows the document before the page is made, because the page is given that
        // canvas.
        f.Show(doc, &history);
        page = new CSToolPage;
        // After AddChild the parent owns the page, and auto-delete lets it free the page.
        page->SetAutoDelete(1);
        page->SetCanvas(f.view);
        page->SetTitle(u"tools");
        EXPECT_TRUE(page->Create(f.parent, nullptr, 9, 980, 0, 1200, 120, 2));
        f.parent->AddChild(page);
        // When a tool ends itself, for example through its apply button, it goes through the page,
        // so the page and the canvas agree that no tool is current.
        f.view->hooks.endTool = [this] { page->SetCurrentTool(nullptr); };
        crop = static_cast<CCropTool*>(FindTool(kToolCrop));
        active = crop;
    }
    ~CropFixture()
    {
        // A frame left over would ask; answered No.
        AnsweringHost host;
        // A frame still present would make the page ask on leaving. Answering 7 means nothing is
        // applied during teardown, and the host is unset before it goes out of scope.
        host.answer = 7;
        SetEditorHost(&host);
        page->SetCurrentTool(nullptr);
        SetEditorHost(nullptr);
        // The image source is restored so that later tests see the canvas default again.
        SetUiImageSource(&CanvasTestImages);
        history.Destroy();
    }
    // Image points are turned into view points by the tool being driven, so the helpers work at
    // any zoom.
    SPoint At(int x, int y) const { return active->ImageToView(x, y); }
    // SetCurrentTool gives 0 when the tool became current. The tests below also get nonzero when a
    // tool refuses.
    void Start() { ASSERT_EQ(page->SetCurrentTool(active), 0); }
    // Press at a, moves through the points, release at the last one (image points).
    void Drag(SPoint a, std::vector<SPoint> through)
    {
        // A hover at the press point comes first, so that the tool's hit part is set before the
        // press, as a real pointer would set it.
        SPoint last = At(a.x, a.y);
        active->OnMouseMove(0, last.x, last.y, last.x, last.y);
        active->OnButtonDown(1, last.x, last.y, 0);
        for (SPoint p : through) {
            const SPoint v = At(p.x, p.y);
            // Each move passes the previous view point and the new one, and the release comes at
            // the last point.
            active->OnMouseMove(1, last.x, last.y, v.x, v.y);
            last = v;
        }
        active->OnButtonUp(1, last.x, last.y, 0);
    }
    // A frame from a to b drawn with the pointer.
    void Frame(SPoint a, SPoint b) { Drag(a, {b}); }
    void Hover(SPoint p)
    {
        const SPoint v = At(p.x, p.y);
        active->OnMouseMove(0, v.x, v.y, v.x, v.y);
    }
};

std::vector<uint16_t> Bytes(const ImageBuffer16& img)
{
    // Copies width x height x 4 channel values, so that images can be compared exactly, channel by
    // channel.
    return std::vector<uint16_t>(img.data, img.data + size_t(img.width) * img.height * 4);
}

} // namespace

TEST(CropTool, AngleOfAndTheEvenOddTest)
{
    struct AngleCase {
        double x, y, expected;
    };
    const double pi = 3.14159265358979323846;
    // These cases match atan2(y, x) measured from (0, 0): 0 along +x, π/2 along +y, π along -x,
    // and 0 for the origin itself.
    for (const AngleCase& c : std::vector<AngleCase>{
             {10, 0, 0}, {0, 10, pi / 2}, {-10, 0, pi}, {0, -10, -pi / 2}, {5, 5, pi / 4}, {0, 0, 0}}) {
        EXPECT_NEAR(AngleOf(c.x, c.y, 0, 0), c.expected, 1e-12) << c.x << "," << c.y;
    }

    // The corner order in these cases is TL, TR, BL, BR. The test shows the even-odd inside check
    // to be half-open: the top row and the left column are inside, and the bottom row and the
    // right column are not.
    CropFixture t;
    t.Start();
    struct InsideCase {
        const char* what;
        SPoint corners[4];
        SPoint point;
        int inside;
    };
    const std::vector<InsideCase> cases = {
        {"upright, inside", {{10, 10}, {30, 10}, {10, 20}, {30, 20}}, {20, 15}, 1},
        {"upright, top row counts", {{10, 10}, {30, 10}, {10, 20}, {30, 20}}, {10, 10}, 1},
        {"upright, bottom row does not", {{10, 10}, {30, 10}, {10, 20}, {30, 20}}, {20, 20}, 0},
        {"upright, right column does not", {{10, 10}, {30, 10}, {10, 20}, {30, 20}}, {30, 15}, 0},
        {"upright, left of it", {{10, 10}, {30, 10}, {10, 20}, {30, 20}}, {9, 15}, 0},
        {"diamond, centre", {{20, 0}, {40, 20}, {0, 20}, {20, 40}}, {20, 20}, 1},
        {"diamond, corner of its box", {{20, 0}, {40, 20}, {0, 20}, {20, 40}}, {3, 3}, 0},
        {"diamond, just inside the slanted edge", {{20, 0}, {40, 20}, {0, 20}, {20, 40}}, {30, 11}, 1},
    };
    for (const InsideCase& c : cases) {
        // The corners are written straight into the tool, so IsInsideFrame is checked without
        // drawing a frame.
        std::copy(c.corners, c.corners + 4, t.crop->corners);
        EXPECT_EQ(t.crop->IsInsideFrame(c.point.x, c.point.y), c.inside) << c.what;
    }
}

TEST(CropTool, DrawingAFrameClampsAndAClickMakesAOnePixelFrame)
{
    CropFixture t(80, 60);
    t.Start();
    // A click without movement.
    t.Frame({20, 30}, {20, 30});
    // A click at (20, 30) gives the one-pixel frame (19, 29)-(20, 30), ending at the click point.
    ASSERT_EQ(t.crop->framePresent, 1);
    EXPECT_EQ(t.crop->corners[CCropTool::TL].x, 19);
    EXPECT_EQ(t.crop->corners[CCropTool::TL].y, 29);
    EXPECT_EQ(t.crop->corners[CCropTool::BR].x, 20);
    EXPECT_EQ(t.crop->corners[CCropTool::BR].y, 30);
    // The frame is dropped by hand, so the next drag draws a new frame instead of acting on this
    // one.
    t.crop->framePresent = 0;

    // Drawn from bottom-right to beyond the top-left: normalised and clamped into the picture.
    t.Frame({50, 40}, {-30, -30});
    ASSERT_EQ(t.crop->framePresent, 1);
    EXPECT_EQ(t.crop->corners[CCropTool::TL].x, 0);
    EXPECT_EQ(t.crop->corners[CCropTool::TL].y, 0);
    EXPECT_EQ(t.crop->corners[CCropTool::BR].x, 50);
    EXPECT_EQ(t.crop->corners[CCropTool::BR].y, 40);
    EXPECT_EQ(t.crop->centre.x, 25);
    EXPECT_EQ(t.crop->centre.y, 20);
    EXPECT_EQ(t.crop->edges[1].x, 50) << "right edge middle";
    EXPECT_EQ(t.crop->edges[1].y, 20);
}

TEST(CropTool, AHandleDraggedPastTheBorderStopsAtIt)
{
    CropFixture t(80, 60);
    t.Start();
    // The frame is (20, 20)-(40, 40) in an 80 x 60 picture.
    t.Frame({20, 20}, {40, 40});
    // One jump of the pointer far beyond the right and bottom border.
    t.Hover({40, 40});
    ASSERT_EQ(t.crop->hitPart, kCropHitBottomRight);
    t.Drag({40, 40}, {{400, 300}});
    // The bottom-right corner stops on the last pixel, (79, 59), however far past the border the
    // jump went.
    EXPECT_EQ(t.crop->corners[CCropTool::BR].x, 79);
    EXPECT_EQ(t.crop->corners[CCropTool::BR].y, 59);
    EXPECT_EQ(t.crop->corners[CCropTool::TL].x, 20) << "the opposite corner stays";

    // A move that would leave the picture slides to the closest accepted place.
    t.Hover({50, 40});
    ASSERT_EQ(t.crop->hitPart, kCropHitInside);
    // The frame is (20, 20)-(79, 59). The move to (45, 35) shifts it by (-5, -5) to (15, 15)-(74,
    // 54). The jump to x -200 then stops the left side at 0, which keeps the width 59, while y
    // keeps 15 and 54.
    t.Drag({50, 40}, {{45, 35}, {-200, 35}});
    EXPECT_EQ(t.crop->corners[CCropTool::TL].x, 0);
    EXPECT_EQ(t.crop->corners[CCropTool::BR].x, 59);
    EXPECT_EQ(t.crop->corners[CCropTool::TL].y, 15);
    EXPECT_EQ(t.crop->corners[CCropTool::BR].y, 54);
}

TEST(CropTool, SetFrameWithALockedRatio)
{
    struct Case {
        const char* what;
        uint32_t rw, rh;
        int keepAxis;
        SPoint a, b;
        SPoint tl, br;
    };
    // With 2:1 and a 20 x 20 frame from (10, 10): keepAxis 0 keeps the width, so the height is 10
    // and BR is (30, 20); keepAxis 1 keeps the height, so the width is 40 and BR is (50, 30). With
    // 1:2, the width is 10 or the height is 40. Drawn up and left, the height 10 is taken from the
    // top, giving TL (10, 20).
    const std::vector<Case> cases = {
        // Landscape 2:1, a frame 20 x 20: D = 10 > A = 20? no: D = |20 - 10| = 10, A = |20 - 40| = 20.
        {"landscape, height follows the width", 2, 1, 0, {10, 10}, {30, 30}, {10, 10}, {30, 20}},
        {"landscape, keep axis: width follows", 2, 1, 1, {10, 10}, {30, 30}, {10, 10}, {50, 30}},
        {"portrait 1:2, width follows", 1, 2, 0, {10, 10}, {30, 30}, {10, 10}, {20, 30}},
        {"portrait 1:2, keep axis: height follows", 1, 2, 1, {10, 10}, {30, 30}, {10, 10}, {30, 50}},
        {"drawn up and left: the moving side is the swapped one", 2, 1, 0, {30, 30}, {10, 10}, {10, 20}, {30, 30}},
    };
    for (const Case& c : cases) {
        CropFixture t(80, 60);
        t.Start();
        // Locks the ratio rw:rh before each frame is set. Each case gets a fresh fixture, so no
        // frame carries over.
        t.crop->TakeRatio(1, c.rw, c.rh);
        ASSERT_EQ(t.crop->SetFrame(0, c.keepAxis, c.a.x, c.a.y, c.b.x, c.b.y, 0), 1) << c.what;
        EXPECT_EQ(t.crop->corners[CCropTool::TL].x, c.tl.x) << c.what;
        EXPECT_EQ(t.crop->corners[CCropTool::TL].y, c.tl.y) << c.what;
        EXPECT_EQ(t.crop->corners[CCropTool::BR].x, c.br.x) << c.what;
        EXPECT_EQ(t.crop->corners[CCropTool::BR].y, c.br.y) << c.what;
    }

    // Dragging the top edge of a landscape-locked frame: the height changes, the width follows.
    CropFixture t(120, 80);
    t.Start();
    t.crop->TakeRatio(1, 2, 1);
    t.Frame({10, 40}, {50, 60});
    ASSERT_EQ(t.crop->corners[CCropTool::BR].x, 50);
    ASSERT_EQ(t.crop->corners[CCropTool::BR].y, 60);
    t.Hover(t.crop->edges[0]);
    ASSERT_EQ(t.crop->hitPart, kCropHitTop);
    t.Drag(t.crop->edges[0], {{30, 30}});
    // The width follows to the left (the swapped side) until it meets the border at 0: the
    // height stops where that width still fits.
    EXPECT_EQ(t.crop->corners[CCropTool::TL].y, 35);
    EXPECT_EQ(t.crop->corners[CCropTool::TL].x, 0);
    EXPECT_EQ(t.crop->corners[CCropTool::BR].x, 50);
    EXPECT_EQ(t.crop->corners[CCropTool::BR].y, 60);

    // A refused change leaves the corners as they were.
    const SPoint before = t.crop->corners[CCropTool::BR];
    // A frame reaching (300, 300) is refused with 0, and the corners keep their earlier values.
    EXPECT_EQ(t.crop->SetFrame(0, 0, 0, 0, 300, 300, 0), 0);
    EXPECT_EQ(t.crop->corners[CCropTool::BR].x, before.x);
}

TEST(CropTool, HoverFindsHandlesButtonInsideAndOutside)
{
    // Runs with one and with two layers. A press outside the frame turns the frame only with one
    // layer; with two, the hit outside is none.
    for (int layers : {1, 2}) {
        CropFixture t(200, 150, layers);
        t.Start();
        t.Frame({40, 30}, {160, 120});
        // The overlay places the apply button (drawn again once the fitted view settled).
        t.f.t.Frame();
        t.f.view->InvalidateOverlay();
        t.f.t.Frame();
        struct Case {
            const char* what;
            SPoint p;
            int part;
        };
        const SPoint c = t.crop->centre;
        // The corner and edge hits are taken one pixel off the exact handle point, for example
        // (41, 31) and (100, 121), so the handles are hit within a tolerance.
        std::vector<Case> cases = {
            {"top-left corner", {41, 31}, kCropHitTopLeft},
            {"top-right corner", {159, 30}, kCropHitTopRight},
            {"bottom-left corner", {40, 119}, kCropHitBottomLeft},
            {"bottom-right corner", {160, 120}, kCropHitBottomRight},
            {"top edge", {100, 30}, kCropHitTop},
            {"right edge", {160, 75}, kCropHitRight},
            {"bottom edge", {100, 121}, kCropHitBottom},
            {"left edge", {39, 75}, kCropHitLeft},
            {"inside", {60, 50}, kCropHitInside},
            {"outside", {10, 10}, layers == 1 ? kCropHitOutside : kCropHitNone},
        };
        const SRect button = t.crop->applyRect;
        ASSERT_GT(button.right, button.left);
        const SPoint centreView = t.At(c.x, c.y);
        // When the frame spans more than 100 view pixels both ways, the 24-pixel button is centred
        // on the frame's centre (centre - 12). Otherwise it sits beside the frame: 70 to the right
        // when the centre is in the left half of the canvas area, 82 to the left when it is in the
        // right half.
        const bool large = t.At(160, 30).x - t.At(40, 30).x > 100 && t.At(160, 120).y - t.At(160, 30).y > 100;
        EXPECT_EQ(button.left, large ? centreView.x - 12 : centreView.x + (centreView.x > t.f.view->CanvasArea().Width() / 2 ? -82 : 70)) << large;
        EXPECT_EQ(button.top, centreView.y - 12) << "centre " << c.x << "," << c.y << " zoom " << t.f.view->Zoom()
                                                 << " area " << t.f.view->GetMapping().area.top << " picture "
                                                 << t.f.view->GetMapping().picture.top << " left " << button.left << " cx " << centreView.x;
        for (const Case& k : cases) {
            t.Hover(k.p);
            EXPECT_EQ(t.crop->hitPart, k.part) << k.what << " layers " << layers;
        }
        // The button: a canvas point inside its rectangle (the image point that maps there).
        const SPoint onButton = t.crop->ViewToImage(button.left + 12, button.top + 12);
        t.Hover(onButton);
        EXPECT_EQ(t.crop->hitPart, kCropHitApply) << layers;
        // Outside with two layers does nothing.
        if (layers == 2) {
            const SPoint tl = t.crop->corners[CCropTool::TL];
            t.Hover({5, 5});
            // With two layers, a drag that starts outside the frame neither turns it nor moves its
            // top-left.
            t.Drag({5, 5}, {{5, 40}});
            EXPECT_EQ(t.crop->angle, 0);
            EXPECT_EQ(t.crop->corners[CCropTool::TL].x, tl.x);
        }
    }
}

// The last hover seen elsewhere (the pointer jumped onto the handle in one motion): the press
// itself finds the handle, and the drag moves that handle, not the one hovered before.
TEST(CropTool, APressRightOnAHandleWithNoHoverBeforeDragsThatHandle)
{
    struct Case {
        const char* what;
        SPoint hovered, pressed, to;
        int part;
        SPoint tl, br;
    };
    // Each case hovers over one part and then presses on another. For example, hovering the right
    // edge and pressing the top-left corner at (40, 30), then moving to (50, 45), moves only TL to
    // (50, 45), while BR stays at (160, 120).
    const Case cases[] = {
        {"outside, then the bottom-right corner", {5, 5}, {160, 120}, {170, 131}, kCropHitBottomRight, {40, 30}, {170, 131}},
        {"top-left corner, then the bottom-right", {40, 30}, {160, 120}, {150, 110}, kCropHitBottomRight, {40, 30}, {150, 110}},
        {"inside, then the right edge", {60, 50}, {160, 75}, {150, 75}, kCropHitRight, {40, 30}, {150, 120}},
        {"the right edge, then the top-left corner", {160, 75}, {40, 30}, {50, 45}, kCropHitTopLeft, {50, 45}, {160, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CropFixture t(200, 150, 2);
        t.Start();
        t.Frame({40, 30}, {160, 120});
        t.Hover(c.hovered);
        const SPoint a = t.At(c.pressed.x, c.pressed.y), b = t.At(c.to.x, c.to.y);
        // The press comes without a hover at its own point, so the hit part must come from the
        // press itself.
        t.crop->OnButtonDown(1, a.x, a.y, 0);
        EXPECT_EQ(t.crop->hitPart, c.part);
        t.crop->OnMouseMove(1, a.x, a.y, b.x, b.y);
        t.crop->OnButtonUp(1, b.x, b.y, 0);
        EXPECT_EQ(t.crop->angle, 0);
        EXPECT_EQ(t.crop->corners[CCropTool::TL].x, c.tl.x);
        EXPECT_EQ(t.crop->corners[CCropTool::TL].y, c.tl.y);
        EXPECT_EQ(t.crop->corners[CCropTool::BR].x, c.br.x);
        EXPECT_EQ(t.crop->corners[CCropTool::BR].y, c.br.y);
    }
}

TEST(CropTool, TheApplyButtonSitsBesideASmallFrameTowardsTheMiddle)
{
    CropFixture t(400, 300);
    t.Start();
    struct Case {
        SPoint a, b;
        int dx; // button left minus centre (canvas)
    };
    // A 20 x 20 frame in a 400 x 300 picture: near the left, the button's left edge is 70 right of
    // the centre; near the right, it is 82 left of the centre. It is 24 wide in both cases.
    for (const Case& c : std::vector<Case>{{{10, 10}, {30, 30}, 70}, {{360, 10}, {380, 30}, -82}}) {
        // Without clearing the frame, the second drag would start on the first frame instead of
        // drawing a new one.
        t.crop->framePresent = 0;
        t.Frame(c.a, c.b);
        t.f.t.Frame();
        const SPoint centre = t.At(t.crop->centre.x, t.crop->centre.y);
        EXPECT_EQ(t.crop->applyRect.left - centre.x, c.dx);
        EXPECT_EQ(t.crop->applyRect.right - t.crop->applyRect.left, 24);
    }
}

TEST(CropTool, TheOverlayShadesOutsideByTheEvenOddTest)
{
    CropFixture t(200, 150);
    t.Start();
    t.Frame({40, 30}, {160, 120});
    // Turned by dragging outside: the shading follows the turned frame.
    t.Hover({180, 75});
    ASSERT_EQ(t.crop->hitPart, kCropHitOutside);
    t.Drag({180, 75}, {{180, 85}});
    ASSERT_NE(t.crop->angle, 0);
    ImageBuffer8 overlay;
    ASSERT_TRUE(AllocImage8(overlay, 700, 560));
    std::memset(overlay.data, 0, overlay.byteSize);
    // Only the shading is drawn, without guides, and under the canvas lock the tool's overlay
    // drawing takes.
    t.crop->shadeOutside = 1;
    t.crop->drawGuides = 0;
    {
        platform::ScopedLock lock(t.f.view->Lock());
        t.crop->DrawOverlay(overlay, 0);
    }
    int checked = 0;
    // The overlay is sampled every 5 view pixels across and every 7 down. Each sample is turned
    // back into an image point to ask the even-odd test.
    for (int y = 0; y < overlay.height; y += 7)
        for (int x = 0; x < overlay.width; x += 5) {
            const SPoint p = t.crop->ViewToImage(x, y);
            const uint8_t* px = overlay.data + (size_t(y) * overlay.width + x) * 4;
            // Pixels on the frame line and the handles are drawn over; skip those near an edge.
            bool nearEdge = false;
            // If insideness flips within six image pixels horizontally or vertically, the sample
            // is on or near the frame line and is skipped.
            for (int d = -6; d <= 6 && !nearEdge; d += 2)
                nearEdge = t.crop->IsInsideFrame(p.x, p.y) != t.crop->IsInsideFrame(p.x + d, p.y) ||
                           t.crop->IsInsideFrame(p.x, p.y) != t.crop->IsInsideFrame(p.x, p.y + d);
            // The handles are drawn over the shading.
            for (const SPoint& h : t.crop->corners)
                nearEdge = nearEdge || (std::abs(t.At(h.x, h.y).x - x) < 12 && std::abs(t.At(h.x, h.y).y - y) < 12);
            for (const SPoint& h : t.crop->edges)
                nearEdge = nearEdge || (std::abs(t.At(h.x, h.y).x - x) < 12 && std::abs(t.At(h.x, h.y).y - y) < 12);
            if (nearEdge)
                continue;
            if (std::abs(x - (t.crop->applyRect.left + 12)) < 20 && std::abs(y - (t.crop->applyRect.top + 12)) < 20)
                continue;
            // Outside the frame the overlay's alpha is 64; inside it is 0.
            const int expected = t.crop->IsInsideFrame(p.x, p.y) ? 0 : 64;
            EXPECT_EQ(px[3], expected) << x << "," << y << " image " << p.x << "," << p.y;
            ++checked;
        }
    // At least 1000 samples must remain after the skips, so that the check cannot pass on almost
    // no pixels.
    EXPECT_GT(checked, 1000);
    FreeImageBuffer(overlay);
}

TEST(CropTool, AnUprightCropOfAThreeLayerDocumentUndoesExactly)
{
    CropFixture t(90, 70, 3);
    // The masks are cleared so that the document and its copy differ only by the crop.
    t.doc.masks.clear();
    CZDDoc expected;
    ASSERT_EQ(expected.CopyFrom(t.doc), 1);
    // The expected result comes from CropDocument applied to a copy, with the inclusive rectangle
    // (12, 8)-(60, 50): 60 - 12 + 1 = 49 wide and 50 - 8 + 1 = 43 high.
    ASSERT_EQ(CropDocument(expected, {12, 8, 60, 50}), 1);
    std::vector<std::vector<uint16_t>> before;
    for (auto& l : t.doc.layers)
        before.push_back(Bytes(l->pixels));
    const int base = t.history.current;

    t.Start();
    t.Frame({12, 8}, {60, 50});
    t.f.t.Frame();
    // The apply button ends the tool.
    const SRect b = t.crop->applyRect;
    const SPoint onButton = t.crop->ViewToImage(b.left + 12, b.top + 12);
    t.Hover(onButton);
    ASSERT_EQ(t.crop->hitPart, kCropHitApply);
    const SPoint v = t.At(onButton.x, onButton.y);
    // A press on the apply button crops and ends the tool through the fixture's endTool hook.
    t.crop->OnButtonDown(1, v.x, v.y, 0);
    EXPECT_EQ(t.f.view->CurrentTool(), nullptr);

    ASSERT_EQ(t.doc.width, expected.width);
    ASSERT_EQ(t.doc.height, expected.height);
    EXPECT_EQ(t.doc.width, 49);
    EXPECT_EQ(t.doc.height, 43);
    // Every layer must match the copy cropped by CropDocument, in its pixels and in its x offset.
    ASSERT_EQ(t.doc.LayerCount(), expected.LayerCount());
    for (int i = 0; i < t.doc.LayerCount(); ++i) {
        EXPECT_EQ(Bytes(t.doc.layers[size_t(i)]->pixels), Bytes(expected.layers[size_t(i)]->pixels)) << i;
        EXPECT_EQ(t.doc.layers[size_t(i)]->x, expected.layers[size_t(i)]->x) << i;
    }
    // The crop is one document step with the "hisCrop" name. Going back to the base restores 90 x
    // 70 and each layer's bytes, and going forward gives the crop again.
    ASSERT_EQ(t.history.current, base + 1);
    EXPECT_EQ(t.history.steps.back().kind, kHistoryDocument);
    EXPECT_EQ(std::u16string(t.history.steps.back().name), std::u16string(UiText(u"hisCrop")));

    ASSERT_EQ(t.history.GoToStep(base, StepReplay::SkipIfCurrent), 1);
    EXPECT_EQ(t.doc.width, 90);
    EXPECT_EQ(t.doc.height, 70);
    ASSERT_EQ(t.doc.LayerCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Bytes(t.doc.layers[size_t(i)]->pixels), before[size_t(i)]) << i;
    ASSERT_EQ(t.history.GoToStep(base + 1, StepReplay::SkipIfCurrent), 1);
    EXPECT_EQ(t.doc.width, 49);
    EXPECT_EQ(Bytes(t.doc.layers[0]->pixels), Bytes(expected.layers[0]->pixels));
}

TEST(CropTool, ATurnedFrameKeepsOnlyTheCurrentLayer)
{
    CropFixture t(120, 100, 3);
    t.doc.SetCurrentLayer(0);
    t.Start();
    t.Frame({30, 30}, {90, 70});
    t.Hover({110, 50});
    // With three layers, the outside of the frame gives no hit until rotateAlways is set. After
    // that, the drag from (110, 50) to (110, 56) turns the frame.
    ASSERT_EQ(t.crop->hitPart, kCropHitNone) << "three layers: no turning outside";
    t.crop->rotateAlways = 1;
    t.Hover({110, 50});
    ASSERT_EQ(t.crop->hitPart, kCropHitOutside);
    t.Drag({110, 50}, {{110, 56}});
    t.crop->rotateAlways = 0;
    ASSERT_NE(t.crop->angle, 0);
    // The turned corners must stay on non-negative image coordinates.
    for (const SPoint& c : t.crop->corners) {
        EXPECT_GE(c.x, 0);
        EXPECT_GE(c.y, 0);
    }
    const int base = t.history.current;
    ASSERT_EQ(t.crop->Apply(), 1);
    // A turned crop leaves a single layer at x 0, as wide as the new document.
    EXPECT_EQ(t.doc.LayerCount(), 1);
    EXPECT_EQ(t.doc.layers[0]->x, 0);
    EXPECT_EQ(t.doc.layers[0]->pixels.width, t.doc.width);
    // The size comes from the mean edge lengths of the turned corners.
    EXPECT_NEAR(t.doc.width, 60, 1);
    EXPECT_NEAR(t.doc.height, 40, 1);
    EXPECT_EQ(t.history.current, base + 1);
    ASSERT_EQ(t.history.GoToStep(base, StepReplay::SkipIfCurrent), 1);
    // One step back brings back the three layers and the 120-wide canvas.
    EXPECT_EQ(t.doc.LayerCount(), 3);
    EXPECT_EQ(t.doc.width, 120);
}

TEST(CropTool, LeavingWithAFrameAsksAndNudgesMoveIt)
{
    // Runs once answering 6 and once answering 7.
    for (int answer : {6, 7}) {
        CropFixture t(80, 60);
        AnsweringHost host;
        host.answer = answer;
        SetEditorHost(&host);
        t.Start();
        t.Frame({10, 10}, {40, 30});
        // The two keys are taken (1) and move the frame by (1, 1). The letter 'a' is not taken
        // (0).
        EXPECT_EQ(t.crop->OnKey(39, 1), 1);
        EXPECT_EQ(t.crop->OnKey(40, 1), 1);
        EXPECT_EQ(t.crop->OnKey('a', 0), 0);
        EXPECT_EQ(t.crop->corners[CCropTool::TL].x, 11);
        EXPECT_EQ(t.crop->corners[CCropTool::TL].y, 11);
        t.page->SetCurrentTool(nullptr);
        SetEditorHost(nullptr);
        // Leaving asks exactly once. Either answer drops the frame. With 6, the nudged frame (11,
        // 11)-(41, 31) is applied, giving a width of 41 - 11 + 1 = 31; with 7, the width stays 80.
        EXPECT_EQ(host.asked, 1);
        EXPECT_EQ(t.crop->framePresent, 0);
        EXPECT_EQ(t.doc.width, answer == 6 ? 31 : 80);
    }
}

TEST(CropTool, TinyPictures)
{
    for (int side : {1, 11}) {
        CropFixture t(side, side);
        t.Start();
        // Dragging past the far corner clamps BR to the last pixel, side - 1.
        t.Frame({0, 0}, {side + 5, side + 5});
        ASSERT_EQ(t.crop->framePresent, 1);
        EXPECT_LE(t.crop->corners[CCropTool::BR].x, side - 1);
        // A turned frame this small is refused, never resampled, and records nothing.
        if (side == 1) {
            const int steps = t.history.current;
            // On a 1 x 1 picture, a turned frame is refused with 0. The width and the history stay
            // unchanged.
            t.crop->angle = 0.5;
            EXPECT_EQ(t.crop->Apply(), 0);
            EXPECT_EQ(t.doc.width, side);
            EXPECT_EQ(t.history.current, steps);
            t.crop->angle = 0;
        }
        // An upright frame covering the whole picture applies, and the width keeps its value.
        ASSERT_EQ(t.crop->Apply(), 1);
        EXPECT_EQ(t.doc.width, side);
    }
}

// ---- ratio presets ----

namespace {
std::vector<uint8_t> RatioFile(uint16_t size, const std::vector<std::pair<std::u16string, std::pair<int, int>>>& rows)
{
    // A little-endian 16-bit record size comes first. Each row is then appended as a 72-byte
    // record, whatever size the header claims, so a header of 40 with no rows is only two bytes.
    std::vector<uint8_t> f{uint8_t(size), uint8_t(size >> 8)};
    for (const auto& r : rows) {
        LockRatioPreset p;
        std::copy(r.first.begin(), r.first.end(), p.name);
        p.width = r.second.first;
        p.height = r.second.second;
        uint8_t rec[72];
        EncodeRatioPreset(p, rec);
        f.insert(f.end(), rec, rec + 72);
    }
    return f;
}
} // namespace

TEST(RatioPresets, ReadingCases)
{
    const auto two = RatioFile(72, {{u"Photo", {3, 2}}, {u"Square", {1, 1}}});
    // Cutting 10 bytes leaves the second record short.
    std::vector<uint8_t> truncated = two;
    truncated.resize(truncated.size() - 10);
    // The header is followed by 32 UTF-16 'x' units (64 bytes) and 8 more bytes, which makes one
    // 72-byte record. The 4 at byte 0 and the 5 at byte 4 become the width and the height read
    // back below.
    std::vector<uint8_t> noTerminator = RatioFile(72, {});
    for (int i = 0; i < 32; ++i) {
        noTerminator.push_back('x');
        noTerminator.push_back(0);
    }
    for (int i = 0; i < 8; ++i)
        noTerminator.push_back(i == 0 ? 4 : i == 4 ? 5 : 0);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        bool ok;
        size_t count;
    };
    // The list starts with 9 entries. A refused file, such as size 73, returns false and leaves
    // all 9. Accepted files replace the list, even when they hold no records.
    const std::vector<Case> cases = {
        {"two records", two, true, 2},
        {"a short last record is dropped", truncated, true, 1},
        {"size 0: no presets, the dialog opens without any", {0, 0, 1, 2, 3}, true, 0},
        {"size 40: short records read zero-extended", RatioFile(40, {}), true, 0},
        {"size 73", {73, 0}, false, 9},
        {"size 72 and nothing else", {72, 0}, true, 0},
        {"no size field: no presets", {72}, true, 0},
        {"a name without terminator", noTerminator, true, 1},
    };
    for (const Case& c : cases) {
        std::vector<LockRatioPreset> list(9);
        EXPECT_EQ(ParseRatioPresets(c.file, list), c.ok) << c.what;
        EXPECT_EQ(list.size(), c.count) << c.what;
        // Every parsed name must have unit 31 set to 0, including the name that had no terminator.
        for (const LockRatioPreset& p : list)
            EXPECT_EQ(p.name[31], 0) << c.what;
    }
    std::vector<LockRatioPreset> list;
    ASSERT_TRUE(ParseRatioPresets(two, list));
    EXPECT_EQ(std::u16string(list[0].name), u"Photo");
    EXPECT_EQ(list[0].width, 3);
    EXPECT_EQ(list[1].height, 1);
    ASSERT_TRUE(ParseRatioPresets(noTerminator, list));
    // The unterminated name of 32 'x' units is read back as 31 units.
    EXPECT_EQ(std::u16string(list[0].name).size(), 31u);
    EXPECT_EQ(list[0].width, 4);
    EXPECT_EQ(list[0].height, 5);
}

TEST(RatioPresets, SaveLoadSortAndReplaceByName)
{
    ScopedSettings settings;
    std::vector<LockRatioPreset> presets;
    // Names are compared without letter case: "WIDE" changes the numbers of "wide" to 21:9 instead
    // of adding a preset. This keeps three presets, and the name kept is the first one.
    AddRatioPreset(presets, u"wide", 16, 9);
    AddRatioPreset(presets, u"Square", 1, 1);
    AddRatioPreset(presets, u"apple", 4, 3);
    AddRatioPreset(presets, u"WIDE", 21, 9);
    ASSERT_EQ(presets.size(), 3u) << "the same name in another letter case changes the numbers";
    EXPECT_EQ(presets[0].width, 21);
    // A 40-unit name is cut to 30 units.
    AddRatioPreset(presets, std::u16string(40, u'n'), 2, 1);
    EXPECT_EQ(std::u16string(presets.back().name).size(), 30u);
    // Sorting also ignores letter case: apple, the long name, Square, wide.
    SortRatioPresets(presets);
    EXPECT_EQ(std::u16string(presets[0].name), u"apple");
    EXPECT_EQ(std::u16string(presets[2].name), u"Square");
    EXPECT_EQ(std::u16string(presets[3].name), u"wide");

    ASSERT_EQ(SaveRatioPresets(presets), 1);
    std::vector<uint8_t> file;
    ASSERT_TRUE(platform::ReadWholeFile(RatioPresetPath(), file));
    // The saved file is the header 0x0048 = 72 followed by four 72-byte records.
    ASSERT_EQ(file.size(), 2u + 4 * 72);
    EXPECT_EQ(file[0], 0x48);
    EXPECT_EQ(file[1], 0x00);
    std::vector<LockRatioPreset> back;
    ASSERT_EQ(LoadRatioPresets(back), 1);
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[3].width, 21);
    // Presets are removed by their numbers: 4:3 removes "apple" and returns 1, and a second call
    // finds nothing and returns 0.
    EXPECT_EQ(RemoveRatioPreset(back, 4, 3), 1);
    EXPECT_EQ(RemoveRatioPreset(back, 4, 3), 0);
    EXPECT_EQ(back.size(), 3u);

    // A refused file leaves the list as it was.
    ASSERT_TRUE(platform::WriteWholeFileAtomic(RatioPresetPath(), std::vector<uint8_t>{73, 0}));
    EXPECT_EQ(LoadRatioPresets(back), 0);
    EXPECT_EQ(back.size(), 3u);
}

TEST(RatioPresets, TheDialogListsSortedPresetsAndRefusesZero)
{
    ScopedSettings settings;
    std::vector<LockRatioPreset> presets;
    AddRatioPreset(presets, u"b", 3, 2);
    AddRatioPreset(presets, u"A", 5, 4);
    ASSERT_EQ(SaveRatioPresets(presets), 1);
    CanvasFixture f;
    CLockRatioDlg dialog;
    std::vector<std::u16string> told;
    dialog.tell = [&](const char16_t* key) { told.push_back(key); };
    dialog.width = 7;
    dialog.height = 5;
    ASSERT_EQ(LoadRatioPresets(dialog.presets), 1);
    // The menu lists the saved presets sorted, A then b, followed by an empty label as a separator
    // and two more entries, five labels in all.
    dialog.ShowPresetMenu();
    ASSERT_EQ(dialog.menuLabels.size(), 5u);
    EXPECT_EQ(dialog.menuLabels[0], u"A");
    EXPECT_EQ(dialog.menuLabels[1], u"b");
    EXPECT_EQ(dialog.menuLabels[2], u"") << "separator";
    // The choice given 2 ends with b's numbers, 3:2, and with the ratio lock turned on.
    dialog.ChoosePreset(2);
    EXPECT_EQ(dialog.width, 3u);
    EXPECT_EQ(dialog.height, 2u);
    EXPECT_EQ(dialog.lock, 1);
    // A zero is refused before a preset is added.
    dialog.width = 0;
    dialog.askName = [](std::u16string& name) { return name = u"never", true; };
    // Without controls the exchange has nothing to read: the numbers are checked as they are.
    EXPECT_EQ(dialog.UpdateData(1), 0);
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], u"Valuenotzero");
}

// A preset file of records larger than ours cannot be read: the dialog says so and opens
// without presets (the file is left as it is); one it can read fills the list again.
TEST(RatioPresets, TheDialogOpensWithoutPresetsItCannotRead)
{
    ScopedSettings settings;
    std::vector<LockRatioPreset> presets;
    AddRatioPreset(presets, u"wide", 16, 9);
    ASSERT_EQ(SaveRatioPresets(presets), 1);
    // A record size of 73 makes the file unreadable.
    const std::vector<uint8_t> refused = {73, 0, 'W', 0, 'i', 0};
    ASSERT_TRUE(platform::WriteWholeFileAtomic(RatioPresetPath(), refused));
    CanvasFixture f;
    for (bool readable : {false, true}) {
        SCOPED_TRACE(readable ? "readable" : "refused");
        if (readable) {
            ASSERT_EQ(SaveRatioPresets(presets), 1);
        }
        CLockRatioDlg dialog;
        // The list starts with one empty preset, so the refused case shows that opening the dialog
        // empties it.
        dialog.presets = {LockRatioPreset{}};
        std::vector<std::u16string> told;
        dialog.tell = [&](const char16_t* key) { told.push_back(key); };
        // The dialog opens in both cases. Unreadable presets are reported once, and the file's
        // path is kept in unreadPresets.
        EXPECT_EQ(dialog.OnInitDialog(), 1) << "the dialog opens";
        if (readable) {
            EXPECT_TRUE(told.empty());
            EXPECT_TRUE(dialog.unreadPresets.empty());
            ASSERT_EQ(dialog.presets.size(), 1u);
            EXPECT_EQ(dialog.presets[0].width, 16);
        } else {
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0], u"ratioPresetsUnreadable");
            EXPECT_EQ(dialog.unreadPresets, RatioPresetPath());
            EXPECT_TRUE(dialog.presets.empty());
            std::vector<uint8_t> file;
            ASSERT_TRUE(platform::ReadWholeFile(RatioPresetPath(), file));
            // The unreadable file is compared byte for byte, to show it was not rewritten.
            EXPECT_EQ(file, refused) << "left as it is";
        }
    }
}

TEST(CropTool, TheRenderThreadDrawsTheFrameWhileItIsDragged)
{
    ScopedSettings settings;
    CZDDoc doc;
    AddOwned(doc, Gradient(300, 200, 7), u"background");
    doc.layers[0]->placement = 0;
    doc.SetCurrentLayer(0);
    // The canvas is opened with a render thread here, unlike CropFixture. The tool is attached to
    // the view directly and activated, without a tool page.
    CanvasFixture f(640, 480, 0, true);
    ASSERT_TRUE(f.t.opened);
    SetUiImageSource(&CropTestImages);
    ASSERT_EQ(CreateTools([](const char*) {}), 1);
    f.view->SetDocument(&doc, nullptr);
    auto* crop = static_cast<CCropTool*>(FindTool(kToolCrop));
    crop->view = f.view;
    f.view->SetTool(crop);
    ASSERT_EQ(crop->Activate(), 1);
    auto at = [&](int x, int y) { return crop->ImageToView(x, y); };
    SPoint last = at(40, 40);
    crop->OnMouseMove(0, last.x, last.y, last.x, last.y);
    crop->OnButtonDown(1, last.x, last.y, 0);
    // Each move advances the test clock by 30 and pumps messages. The millisecond sleep gives the
    // render thread time to draw while the frame changes.
    for (int i = 0; i < 120; ++i) {
        f.t.clock.Advance(30);
        const SPoint v = at(60 + i, 50 + i / 2);
        crop->OnMouseMove(1, last.x, last.y, v.x, v.y);
        last = v;
        f.t.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    crop->OnButtonUp(1, last.x, last.y, 0);
    EXPECT_EQ(crop->framePresent, 1);
    // The render thread shades the outside of the frame in the overlay, and leaves the inside.
    const SPoint outside = at(10, 10), inside = at(100, 80);
    // Reads the overlay's alpha under the overlay's lock. Returns -1 when there is no image or the
    // point lies outside it.
    auto alphaAt = [&](SPoint v) {
        platform::ScopedLock lock(f.view->Overlay().Lock());
        const ImageBuffer8& img = f.view->Overlay().Image();
        if (!img.data || v.x < 0 || v.y < 0 || v.x >= img.width || v.y >= img.height)
            return -1;
        return int(img.data[(size_t(v.y) * img.width + v.x) * 4 + 3]);
    };
    bool drawn = false;
    // Polls up to 400 times, because the render thread draws the overlay on its own schedule.
    for (int i = 0; i < 400 && !drawn; ++i) {
        f.t.clock.Advance(30);
        f.t.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        drawn = alphaAt(outside) == 64 && alphaAt(inside) == 0;
    }
    EXPECT_TRUE(drawn) << alphaAt(outside) << " " << alphaAt(inside);
    // Corner drags and turns while frames are drawn.
    for (int i = 0; i < 60; ++i) {
        f.t.clock.Advance(30);
        crop->Nudge(i % 2 ? 1 : -1, 0);
        crop->SetFrame(1, 0, 0, 0, 0, 0, 0.01 * (i % 5));
        f.t.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
        // The render thread reads the frame under the canvas lock while it draws.
        platform::ScopedLock lock(f.view->Lock());
        crop->framePresent = 0; // no question on leaving
    }
    // The frame is cleared first, so deactivating does not ask. The tool is then detached from the
    // view and the image source restored.
    crop->Deactivate();
    f.view->SetTool(nullptr);
    crop->view = nullptr;
    SetUiImageSource(&CanvasTestImages);
}

// ---- free crop ----

namespace {
// The free crop tool is made the active tool, so the shared pointer helpers drive it.
struct FreeCropFixture : CropFixture {
    CFreeCropTool* free = nullptr;
    FreeCropFixture(int w, int h, int layers = 1) : CropFixture(w, h, layers)
    {
        free = static_cast<CFreeCropTool*>(FindTool(kToolFreeCrop));
        active = free;
    }
    void SetCorners(std::array<SPoint, 4> c)
    {
        // Writes the four corners straight into the tool and marks a frame present, as if one had
        // been drawn.
        std::copy(c.begin(), c.end(), free->corners);
        free->framePresent = 1;
    }
    std::array<SPoint, 4> Corners() const
    {
        return {free->corners[0], free->corners[1], free->corners[2], free->corners[3]};
    }
};

// Compares the four corners by x and y, in the order TL, TR, BL, BR. Describe prints them for
// failure messages.
bool operator==(const std::array<SPoint, 4>& a, const std::array<SPoint, 4>& b)
{
    for (int i = 0; i < 4; ++i)
        if (a[size_t(i)].x != b[size_t(i)].x || a[size_t(i)].y != b[size_t(i)].y)
            return false;
    return true;
}

std::string Describe(const std::array<SPoint, 4>& c)
{
    std::string s;
    for (const SPoint& p : c)
        s += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    return s;
}
} // namespace

TEST(FreeCropTool, ConstrainCornersKeepsTheQuadUprightAndInside)
{
    FreeCropFixture t(240, 220);
    t.Start();
    // The square (50, 50)-(200, 200) in 240 x 220, restored before each case.
    const std::array<SPoint, 4> square{{{50, 50}, {200, 50}, {50, 200}, {200, 200}}};
    struct Case {
        const char* what;
        int corner;
        SPoint to;
        std::array<SPoint, 4> expected;
    };
    // From the cases: a corner dragged across an opposite side stops 10 pixels short of it (TL at
    // 190, BR at 60). Corners dragged out of the picture stop on the last column or row (239,
    // 219). The origin becomes (1, 1).
    const Case cases[] = {
        {"top-left across the right side stops 10 before it", 0, {195, 60}, {{{190, 60}, {200, 50}, {50, 200}, {200, 200}}}},
        {"top-left onto the origin stays off row and column 0", 0, {0, 0}, {{{1, 1}, {200, 50}, {50, 200}, {200, 200}}}},
        {"bottom-right across both opposite sides", 3, {-50, -50}, {{{50, 50}, {200, 50}, {50, 200}, {60, 60}}}},
        {"top-right out of the picture", 1, {300, 40}, {{{50, 50}, {239, 40}, {50, 200}, {200, 200}}}},
        {"bottom-left above the top side", 2, {50, 20}, {{{50, 50}, {200, 50}, {50, 60}, {200, 200}}}},
        {"bottom-right below the picture", 3, {210, 500}, {{{50, 50}, {200, 50}, {50, 200}, {210, 219}}}},
    };
    for (const Case& c : cases) {
        t.SetCorners(square);
        // The corner index is set as the hit part, so Drag moves that corner. The hit part is
        // cleared again after the cases.
        t.free->hitPart = c.corner;
        t.free->Drag(c.to);
        EXPECT_TRUE(t.Corners() == c.expected) << c.what << ": " << Describe(t.Corners());
    }
    t.free->hitPart = CFreeCropTool::kHitNone;
}

TEST(FreeCropTool, SetFrameRectNormalisesClampsAndIgnoresEmptyRectangles)
{
    FreeCropFixture t(240, 220);
    t.Start();
    struct Case {
        SRect given;
        bool frame;
        std::array<SPoint, 4> expected;
    };
    // A reversed rectangle is put in order, and one outside the picture is clamped to (0, 0)-(239,
    // 219). A rectangle with zero width or zero height makes no frame.
    const Case cases[] = {
        {{100, 80, 20, 10}, true, {{{20, 10}, {100, 10}, {20, 80}, {100, 80}}}},
        {{-5, -7, 300, 400}, true, {{{0, 0}, {239, 0}, {0, 219}, {239, 219}}}},
        {{30, 10, 30, 50}, false, {}},
        {{30, 40, 90, 40}, false, {}},
    };
    for (const Case& c : cases) {
        t.free->framePresent = 0;
        // dragRect is filled with -1, so that a refused rectangle can be seen to leave it
        // untouched.
        t.free->dragRect = {-1, -1, -1, -1};
        t.free->SetFrameRect(c.given.left, c.given.top, c.given.right, c.given.bottom);
        EXPECT_EQ(t.free->framePresent, c.frame ? 1 : 0) << c.given.left << "," << c.given.right;
        if (!c.frame) {
            EXPECT_EQ(t.free->dragRect.left, -1);
            continue;
        }
        EXPECT_TRUE(t.Corners() == c.expected) << Describe(t.Corners());
        // A frame that is made also stores the ordered rectangle in dragRect.
        EXPECT_EQ(t.free->dragRect.left, c.expected[0].x);
        EXPECT_EQ(t.free->dragRect.bottom, c.expected[3].y);
    }
}

TEST(FreeCropTool, RefusesSeveralLayersAndAsksBeforeDroppingTheSelection)
{
    {
        // With two layers, the free crop is refused: the call returns nonzero, asks once, and no
        // tool becomes current.
        FreeCropFixture t(80, 60, 2);
        AnsweringHost host;
        SetEditorHost(&host);
        EXPECT_EQ(t.page->SetCurrentTool(t.free), 0);
        EXPECT_EQ(host.asked, 1);
        EXPECT_EQ(t.f.view->CurrentTool(), nullptr);
        SetEditorHost(nullptr);
    }
    for (int answer : {6, 7}) {
        FreeCropFixture t(80, 60);
        // A full selection makes the tool ask before starting. Answer 6 starts it and 7 leaves no
        // tool current. It is then left with 7.
        AllocPlane8(t.doc.selection, 80, 60);
        std::memset(t.doc.selection.data, 255, size_t(80 * 60));
        AnsweringHost host;
        host.answer = answer;
        SetEditorHost(&host);
        t.page->SetCurrentTool(t.free);
        EXPECT_EQ(host.asked, 1);
        EXPECT_EQ(t.f.view->CurrentTool(), answer == 6 ? t.free : nullptr) << answer;
        host.answer = 7;
        t.page->SetCurrentTool(nullptr);
        SetEditorHost(nullptr);
    }
}

TEST(CropTools, EnterOnTheCanvasAppliesTheFrameAndEndsTheTool)
{
    // Both crop tools, Enter through the canvas as the keyboard gives it; without a frame Enter
    // changes nothing.
    for (bool freeCrop : {false, true})
        for (bool withFrame : {true, false}) {
            SCOPED_TRACE(std::string(freeCrop ? "free crop" : "crop") + (withFrame ? ", a frame" : ", no frame"));
            // The free crop fixture serves both tools; for the plain crop, only the active tool is
            // swapped.
            FreeCropFixture t(120, 90);
            if (!freeCrop)
                t.active = t.crop;
            t.Start();
            ASSERT_EQ(t.f.view->CurrentTool(), t.active);
            const int base = t.history.current;
            if (withFrame)
                t.Frame({10, 20}, {69, 59});
            // Return goes through the canvas's key handling. With a frame, (10, 20)-(69, 59), the
            // result is 60 x 40, within one pixel for the resampling free crop. It records one
            // step and ends the tool.
            t.f.view->OnKeyDown(platform::vk::Return, 0, 0);
            if (withFrame) {
                // The free crop resamples the quad: its size from the corners' distances.
                EXPECT_NEAR(t.doc.width, 60, freeCrop ? 1 : 0);
                EXPECT_NEAR(t.doc.height, 40, freeCrop ? 1 : 0);
                EXPECT_EQ(t.history.current, base + 1) << "one step";
                EXPECT_EQ(t.f.view->CurrentTool(), nullptr) << "the tool ends as with its apply button";
            } else {
                // Without a frame, Return changes neither the document nor the history, and the
                // tool stays current.
                EXPECT_EQ(t.doc.width, 120);
                EXPECT_EQ(t.history.current, base);
                EXPECT_EQ(t.f.view->CurrentTool(), t.active);
            }
        }
}

TEST(CropTool, AStoredMaskStillFitsTheCanvasAfterTheCrop)
{
    // The crop cuts the saved masks with the canvas: they stay restorable (the mask panel
    // refuses a mask stored for another canvas size).
    CropFixture t(120, 90);
    // The selection is a 30 x 20 block at (30, 30) in a 120 x 90 canvas. It is stored as a mask
    // and then dropped.
    t.doc.selection = MakePlane(120, 90, [](int x, int y) { return uint8_t(x >= 30 && x < 60 && y >= 30 && y < 50 ? 255 : 0); });
    ASSERT_EQ(StoreSelectionMask(t.doc, u"kept"), 1);
    FreePlane8(t.doc.selection);
    t.doc.selection = Plane8{};
    ASSERT_EQ(t.doc.masks.size(), 1u);
    ASSERT_EQ(t.doc.masks[0]->storedWidth, 120);
    t.Start();
    t.Frame({20, 20}, {79, 69});
    // The frame (20, 20)-(79, 69) gives a 60 x 50 canvas.
    t.f.view->OnKeyDown(platform::vk::Return, 0, 0);
    ASSERT_EQ(t.doc.width, 60);
    ASSERT_EQ(t.doc.height, 50);
    ASSERT_EQ(t.doc.masks.size(), 1u);
    // The mask's stored size follows the new canvas. The checked offset (10, 10) is where the
    // block's corner (30, 30) lands once the frame's top-left (20, 20) becomes the origin.
    EXPECT_EQ(t.doc.masks[0]->storedWidth, t.doc.width);
    EXPECT_EQ(t.doc.masks[0]->storedHeight, t.doc.height);
    EXPECT_EQ(t.doc.masks[0]->x, 10);
    EXPECT_EQ(t.doc.masks[0]->y, 10);
}

TEST(FreeCropTool, DrawnCornersMovedAndAppliedGiveTheResampledQuadAndUndo)
{
    FreeCropFixture t(160, 120);
    AllocPlane8(t.doc.selection, 160, 120);
    std::memset(t.doc.selection.data, 9, size_t(160 * 120));
    // An empty mask is added next to the selection, so that starting the tool has both to drop.
    auto mask = std::make_unique<MaskItem>();
    t.doc.masks.push_back(std::move(mask));
    AnsweringHost host;
    SetEditorHost(&host);
    t.Start();
    EXPECT_EQ(host.asked, 1) << "the selection and the mask go: asked first";
    ASSERT_EQ(t.f.view->CurrentTool(), t.free);
    const std::vector<uint16_t> before = Bytes(t.doc.layers[0]->pixels);

    // Drawn from bottom-right to top-left: normalised.
    t.Frame({130, 100}, {20, 15});
    ASSERT_EQ(t.free->framePresent, 1);
    EXPECT_TRUE(t.Corners() == (std::array<SPoint, 4>{{{20, 15}, {130, 15}, {20, 100}, {130, 100}}}))
        << Describe(t.Corners());
    // A click beside it drops it.
    t.Hover({150, 110});
    ASSERT_EQ(t.free->hitPart, CFreeCropTool::kHitNone);
    const SPoint beside = t.At(150, 110);
    // A press and release away from the frame, with no hit part, drops it.
    t.free->OnButtonDown(1, beside.x, beside.y, 0);
    t.free->OnButtonUp(1, beside.x, beside.y, 0);
    EXPECT_EQ(t.free->framePresent, 0);

    t.Frame({20, 15}, {130, 100});
    // The top-left corner pulled in, the bottom-right out.
    t.Hover({20, 15});
    ASSERT_EQ(t.free->hitPart, CFreeCropTool::TL);
    // TL is pulled through (26, 18) to (30, 20), and BR is pushed out to (140, 108). TR and BL
    // keep their drawn places.
    t.Drag({20, 15}, {{26, 18}, {30, 20}});
    t.Hover({130, 100});
    ASSERT_EQ(t.free->hitPart, CFreeCropTool::BR);
    t.Drag({130, 100}, {{140, 108}});
    const std::array<SPoint, 4> quad{{{30, 20}, {130, 15}, {20, 100}, {140, 108}}};
    ASSERT_TRUE(t.Corners() == quad) << Describe(t.Corners());

    CZDDoc expected;
    ASSERT_EQ(expected.CopyFrom(t.doc), 1);
    // The expected document is made by QuadCrop on a copy, with the four corners in the tool's
    // order.
    QuadCrop q;
    int32_t pts[4][2];
    for (int i = 0; i < 4; ++i) {
        pts[i][0] = quad[size_t(i)].x;
        pts[i][1] = quad[size_t(i)].y;
    }
    ASSERT_EQ(q.ApplyToDocument(expected, pts), 1);

    const int base = t.history.current;
    const SPoint v = t.At(60, 60);
    // A double click inside applies the quad and ends the tool. The selection and the masks are
    // gone afterwards.
    EXPECT_EQ(t.free->OnDoubleClick(1, v.x, v.y, 0), 1);
    EXPECT_EQ(t.f.view->CurrentTool(), nullptr) << "a double click ends the tool";
    ASSERT_EQ(t.doc.width, expected.width);
    ASSERT_EQ(t.doc.height, expected.height);
    EXPECT_EQ(Bytes(t.doc.layers[0]->pixels), Bytes(expected.layers[0]->pixels));
    EXPECT_EQ(t.doc.selection.data, nullptr);
    EXPECT_TRUE(t.doc.masks.empty());
    // One document step with the "hisfreecrop" name. Going back restores the 160-wide canvas and
    // the layer's bytes.
    ASSERT_EQ(t.history.current, base + 1);
    EXPECT_EQ(t.history.steps.back().kind, kHistoryDocument);
    EXPECT_EQ(std::u16string(t.history.steps.back().name), std::u16string(UiText(u"hisfreecrop")));
    ASSERT_EQ(t.history.GoToStep(base, StepReplay::SkipIfCurrent), 1);
    EXPECT_EQ(t.doc.width, 160);
    EXPECT_EQ(Bytes(t.doc.layers[0]->pixels), before);
    SetEditorHost(nullptr);
}

TEST(FreeCropTool, QuadsTooSmallOnTinyPicturesAreRefusedNotResampled)
{
    struct Case {
        int side;
        bool frame;
        bool applies;
    };
    // 1 x 1: no rectangle has a width. 5 x 5: the corners cannot keep their 10-pixel gaps and
    // end up closer than a resampling accepts. 11 x 11: a 10 x 10 result.
    const Case cases[] = {{1, false, false}, {5, true, false}, {11, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        FreeCropFixture t(c.side, c.side);
        t.Start();
        t.Frame({0, 0}, {c.side + 4, c.side + 4});
        ASSERT_EQ(t.free->framePresent, c.frame ? 1 : 0);
        if (!c.frame)
            continue;
        // If the top-left corner sits at (0, 0), it is moved to (1, 1), in line with the
        // constraint that keeps corners off row and column 0.
        t.Hover({0, 0});
        if (t.free->hitPart == CFreeCropTool::TL)
            t.Drag({0, 0}, {{1, 1}});
        const int steps = t.history.current;
        const std::vector<uint16_t> before = Bytes(t.doc.layers[0]->pixels);
        // A refused apply leaves the width, the layer's bytes and the history as they were. An
        // accepted one records one step and leaves a result at least 5 wide.
        EXPECT_EQ(t.free->Apply(), c.applies ? 1 : 0);
        if (c.applies) {
            EXPECT_GE(t.doc.width, 5);
            EXPECT_EQ(t.history.current, steps + 1);
        } else {
            EXPECT_EQ(t.doc.width, c.side);
            EXPECT_EQ(Bytes(t.doc.layers[0]->pixels), before);
            EXPECT_EQ(t.history.current, steps);
        }
        t.free->framePresent = 0;
    }
}

// ---- free transform ----

namespace {
struct TransFixture : CropFixture {
    CTransTool* trans = nullptr;
    // An added layer of w x h at (x, y) over the background, current.
    TransFixture(int x = 10, int y = 20, int w = 30, int h = 40) : CropFixture(120, 100)
    {
        // The transform tool needs dialog controls and templates. The editor link points the
        // shared code at this fixture's document and history.
        RegisterToolkitControls();
        SetDialogTemplateFolder(platform::Utf8ToUtf16(std::string(ZENDRA_BINARY_DIR) + "/zendra/dialogs"));
        EditorLink link;
        link.currentDocument = [this]() -> CZDDoc* { return &doc; };
        link.currentHistory = [this]() -> HistoryStore* { return &history; };
        link.pageArea = [] { return platform::Rect{0, 0, 1000, 700}; };
        link.endActiveTool = [] {};
        SetEditorLink(link);
        // The algorithm worker is started for the tool's background work and is stopped in the
        // destructor.
        theAlgorithmThread.StartWorker(2);
        // A w x h layer is added at (x, y) over the background and made current.
        AddOwned(doc, Gradient(w, h, 3000), u"added");
        doc.layers[1]->x = x;
        doc.layers[1]->y = y;
        doc.SetCurrentLayer(1);
        // Undo goes back to the document with its added layer.
        EXPECT_EQ(history.AddStep(kHistoryDocument, -1, u"added", false, 0, nullptr, 0), 1);
        trans = static_cast<CTransTool*>(FindTool(kToolTransform));
        active = trans;
    }
    ~TransFixture()
    {
        // This destructor runs before the crop fixture's. It waits for the worker to finish its
        // work before stopping it, then clears the listener, the link and the template folder.
        theAlgorithmThread.WaitIdle();
        theAlgorithmThread.StopWorker();
        g_pAlgorithmListener.store(nullptr);
        SetEditorLink({});
        SetDialogTemplateFolder({});
    }
    CZDLayer& Layer() { return *doc.layers[1]; }
};
} // namespace

TEST(TransTool, RefusesTheBackgroundAndSeedsTheOutlineFromTheLayer)
{
    TransFixture t(10, 20, 30, 40);
    AnsweringHost host;
    SetEditorHost(&host);
    t.doc.SetCurrentLayer(0);
    // The background layer is refused: the call returns nonzero, asks once, and no tool becomes
    // current.
    EXPECT_EQ(t.page->SetCurrentTool(t.trans), 0);
    EXPECT_EQ(host.asked, 1);
    EXPECT_EQ(t.f.view->CurrentTool(), nullptr);
    t.doc.SetCurrentLayer(1);
    t.Start();
    ASSERT_EQ(t.f.view->CurrentTool(), t.trans);
    // Inclusive corners: the last column and row of the layer.
    const SPoint want[4] = {{10, 20}, {39, 20}, {10, 59}, {39, 59}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(t.trans->corners[i].x, want[i].x) << i;
        EXPECT_EQ(t.trans->corners[i].y, want[i].y) << i;
    }
    EXPECT_EQ(t.trans->IsChanged(), 0);
    // The tool starts in keep-ratio mode, with free mode off and nothing changed.
    EXPECT_EQ(t.trans->panel.FindItem(CTransTool::kKeepRatioItem)->checked, 1);
    EXPECT_EQ(t.trans->panel.FindItem(CTransTool::kFreeItem)->checked, 0);
    // Leaving unchanged asks nothing.
    t.page->SetCurrentTool(nullptr);
    EXPECT_EQ(host.asked, 1);
    SetEditorHost(nullptr);
}

TEST(TransTool, PreviewStepFollowsTheZoom)
{
    // These cases fit max(2, min(255, floor(1 / zoom))): 0.25 gives 4, 0.3 gives 3, zooms from 0.5
    // up give 2, and 0.001 gives 255.
    const std::pair<double, int> cases[] = {{0.25, 4}, {0.3, 3}, {0.5, 2}, {0.6, 2}, {1.0, 2}, {4.0, 2}, {0.001, 255}};
    for (const auto& [zoom, step] : cases)
        EXPECT_EQ(CTransTool::PreviewStep(zoom), step) << zoom;
}

TEST(TransTool, AMovedLayerCommitsOneToOneAndUndoes)
{
    TransFixture t(10, 20, 30, 40);
    const std::vector<uint16_t> pixels = Bytes(t.Layer().pixels);
    const int base = t.history.current;
    t.Start();
    // Dragged from inside by (5, 5): the preview moves it already.
    t.Hover({25, 40});
    ASSERT_EQ(t.trans->hitPart, kCropHitInside);
    // Dragging from inside by (5, 5) moves the previewed layer to (15, 25) before anything is
    // committed.
    t.Drag({25, 40}, {{27, 42}, {30, 45}});
    EXPECT_EQ(t.Layer().x, 15);
    EXPECT_EQ(t.Layer().y, 25);
    EXPECT_EQ(t.trans->IsChanged(), 1);
    // A double click commits and ends the tool.
    const SPoint v = t.At(30, 45);
    // Committing keeps the 30 x 40 size and the exact bytes, records one layer step for layer 1
    // with the "histrans" name, and ends the tool.
    EXPECT_EQ(t.trans->OnDoubleClick(1, v.x, v.y, 0), 1);
    EXPECT_EQ(t.f.view->CurrentTool(), nullptr);
    EXPECT_EQ(t.Layer().x, 15);
    EXPECT_EQ(t.Layer().y, 25);
    ASSERT_EQ(t.Layer().pixels.width, 30);
    ASSERT_EQ(t.Layer().pixels.height, 40);
    EXPECT_EQ(Bytes(t.Layer().pixels), pixels) << "an unchanged shape maps 1:1";
    ASSERT_EQ(t.history.current, base + 1);
    EXPECT_EQ(t.history.steps.back().kind, kHistoryLayer);
    EXPECT_EQ(t.history.steps.back().layerIndex, 1);
    EXPECT_EQ(std::u16string(t.history.steps.back().name), std::u16string(UiText(u"histrans")));
    // Going back restores the layer's place and bytes.
    ASSERT_EQ(t.history.GoToStep(base, StepReplay::SkipIfCurrent), 1);
    EXPECT_EQ(t.doc.layers[1]->x, 10);
    EXPECT_EQ(t.doc.layers[1]->y, 20);
    EXPECT_EQ(Bytes(t.doc.layers[1]->pixels), pixels);
}

TEST(TransTool, LeavingAfterAChangeAsksAndNoRestoresExactly)
{
    for (int answer : {6, 7}) {
        SCOPED_TRACE(answer);
        TransFixture t(10, 20, 30, 40);
        const std::vector<uint16_t> pixels = Bytes(t.Layer().pixels);
        AnsweringHost host;
        host.answer = answer;
        SetEditorHost(&host);
        t.Start();
        // In free mode, BR is dragged from (39, 59) to (50, 66), which grows the box to 50 - 10 +
        // 1 = 41 by 66 - 20 + 1 = 47.
        t.trans->SetMode(CTransTool::kFreeItem);
        t.Hover({39, 59});
        ASSERT_EQ(t.trans->hitPart, CCropTool::BR);
        t.Drag({39, 59}, {{50, 66}});
        ASSERT_EQ(t.trans->IsChanged(), 1);
        const int base = t.history.current;
        // Leaving asks once. With 7, the layer is restored exactly and no step is added; with 6,
        // the 41 x 47 result is committed as one step.
        t.page->SetCurrentTool(nullptr);
        EXPECT_EQ(host.asked, 1);
        if (answer == 7) {
            EXPECT_EQ(t.Layer().x, 10);
            EXPECT_EQ(t.Layer().y, 20);
            EXPECT_EQ(t.Layer().pixels.width, 30);
            EXPECT_EQ(Bytes(t.Layer().pixels), pixels);
            EXPECT_EQ(t.history.current, base);
        } else {
            EXPECT_EQ(t.Layer().pixels.width, 41);
            EXPECT_EQ(t.Layer().pixels.height, 47);
            EXPECT_EQ(t.history.current, base + 1);
        }
        SetEditorHost(nullptr);
    }
}

// Hovering outside turns the outline; a press that lands on a corner without a move before it
// must drag that corner instead.
TEST(TransTool, APressOnACornerWithNoHoverBeforeMovesTheCorner)
{
    TransFixture t(10, 20, 30, 40);
    AnsweringHost host;
    host.answer = 7;
    SetEditorHost(&host);
    t.Start();
    t.trans->SetMode(CTransTool::kKeepShapeItem);
    // A hover outside sets the turn hit. The press on BR must still find the corner itself, so the
    // drag resizes instead of turning.
    t.Hover({100, 90});
    ASSERT_EQ(t.trans->hitPart, kCropHitOutside);
    const SPoint a = t.At(39, 59), b = t.At(50, 66);
    t.trans->OnButtonDown(1, a.x, a.y, 0);
    t.trans->OnMouseMove(1, a.x, a.y, b.x, b.y);
    t.trans->OnButtonUp(1, b.x, b.y, 0);
    EXPECT_EQ(t.trans->angle, 0);
    EXPECT_EQ(t.trans->corners[CCropTool::TL].x, 10);
    EXPECT_EQ(t.trans->corners[CCropTool::TL].y, 20);
    EXPECT_EQ(t.trans->corners[CCropTool::BR].x, 50);
    EXPECT_EQ(t.trans->corners[CCropTool::BR].y, 66);
    // The preview follows the moved corner: 41 x 47, with no turn.
    EXPECT_EQ(t.Layer().pixels.width, 41);
    EXPECT_EQ(t.Layer().pixels.height, 47);
    t.page->SetCurrentTool(nullptr);
    SetEditorHost(nullptr);
}

TEST(TransTool, ShapeModesWhenTheBottomRightCornerIsDragged)
{
    // The layer 31 x 21 at (10, 20): outline (10, 20)-(40, 40), ratio 30 / 20.
    struct Case {
        int32_t mode;
        SPoint to;
        SPoint tr, bl, br;
    };
    // The outline is (10, 20)-(40, 40), a ratio of 30:20. In keep-ratio mode, a width of 45 gives
    // a height of 45 × 20 / 30 = 30, so BR is (55, 50). In keep-shape mode, the rectangle takes
    // the drag's size. In free mode, only BR moves.
    const Case cases[] = {
        // Width 45: the height follows the ratio (30).
        {CTransTool::kKeepRatioItem, {55, 40}, {55, 20}, {10, 50}, {55, 50}},
        // Any aspect: the drag's own width and height.
        {CTransTool::kKeepShapeItem, {55, 44}, {55, 20}, {10, 44}, {55, 44}},
        // Free: only that corner moves.
        {CTransTool::kFreeItem, {55, 44}, {40, 20}, {10, 40}, {55, 44}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        TransFixture t(10, 20, 31, 21);
        AnsweringHost host;
        host.answer = 7;
        SetEditorHost(&host);
        t.Start();
        // The mode is set through a panel click message, as the tool's panel would send it, and
        // the mode's item is then checked.
        SpriteMessage m{};
        m.code = MSG_PANEL_CLICK;
        m.param1 = c.mode;
        t.trans->OnPanelMessage(&m);
        EXPECT_EQ(t.trans->panel.FindItem(c.mode)->checked, 1);
        t.Hover({40, 40});
        ASSERT_EQ(t.trans->hitPart, CCropTool::BR);
        t.Drag({40, 40}, {c.to});
        EXPECT_EQ(t.trans->corners[CCropTool::TL].x, 10);
        EXPECT_EQ(t.trans->corners[CCropTool::TL].y, 20);
        EXPECT_EQ(t.trans->corners[CCropTool::TR].x, c.tr.x);
        EXPECT_EQ(t.trans->corners[CCropTool::TR].y, c.tr.y);
        EXPECT_EQ(t.trans->corners[CCropTool::BL].x, c.bl.x);
        EXPECT_EQ(t.trans->corners[CCropTool::BL].y, c.bl.y);
        EXPECT_EQ(t.trans->corners[CCropTool::BR].x, c.br.x);
        EXPECT_EQ(t.trans->corners[CCropTool::BR].y, c.br.y);
        // The preview is the outline's bounding box, at its top-left.
        EXPECT_EQ(t.Layer().x, 10);
        EXPECT_EQ(t.Layer().pixels.width, c.br.x - 10 + 1);
        EXPECT_EQ(t.Layer().pixels.height, std::max(c.br.y, c.bl.y) - 20 + 1);
        if (c.mode == CTransTool::kFreeItem) {
            // Outside the quadrilateral the grown picture is transparent.
            const ImageBuffer16& img = t.Layer().pixels;
            // In free mode, the samples near the bottom-left and top-right corners of the box lie
            // outside the quad and are transparent, while the centre is not.
            EXPECT_EQ(img.data[(size_t(img.height - 1) * img.width + 1) * 4 + 3], 0);
            EXPECT_EQ(img.data[(size_t(1) * img.width + img.width - 2) * 4 + 3], 0);
            EXPECT_GT(img.data[(size_t(img.height / 2) * img.width + img.width / 2) * 4 + 3], 0);
        }
        t.page->SetCurrentTool(nullptr);
        SetEditorHost(nullptr);
    }
}

// Moves that queue up while a preview renders give one preview, of the newest outline; the
// release draws at once and leaves no preview behind to run later.
TEST(TransTool, PointerMovesQueuedBeforeAPreviewCollapseToTheNewest)
{
    struct Case {
        const char* name;
        std::vector<std::vector<SPoint>> batches; // moves between two turns of the message loop
        int renders;                              // previews drawn while the button is down
    };
    // Each batch is a run of moves before the message loop turns. However many moves a batch has,
    // it gives one preview, and "two bursts" gives two.
    const Case cases[] = {
        {"one move", {{{27, 42}}}, 1},
        {"three moves at once", {{{26, 41}, {29, 44}, {32, 47}}}, 1},
        {"two bursts", {{{26, 41}, {28, 43}}, {{30, 45}, {31, 46}, {33, 48}}}, 2},
    };
    for (const Case& c : cases) {
        TransFixture t(10, 20, 30, 40);
        t.Start();
        t.Hover({25, 40});
        ASSERT_EQ(t.trans->hitPart, kCropHitInside) << c.name;
        SPoint last = t.At(25, 40);
        t.trans->OnButtonDown(1, last.x, last.y, 0);
        SPoint newest{25, 40};
        for (const auto& batch : c.batches) {
            const uint32_t before = t.trans->previewRenders;
            for (SPoint p : batch) {
                const SPoint v = t.At(p.x, p.y);
                t.trans->OnMouseMove(1, last.x, last.y, v.x, v.y);
                last = v;
                newest = p;
            }
            // Moves only queue a preview. Nothing is rendered until the pump, and the pump then
            // renders once at the newest point.
            EXPECT_EQ(t.trans->previewRenders, before) << c.name << ": nothing drawn inside the burst";
            t.f.t.Pump();
            EXPECT_EQ(t.trans->previewRenders, before + 1) << c.name;
            EXPECT_EQ(t.Layer().x, 10 + newest.x - 25) << c.name;
            EXPECT_EQ(t.Layer().y, 20 + newest.y - 40) << c.name;
        }
        EXPECT_EQ(int(t.trans->previewRenders), c.renders) << c.name;

        // A move just before the release: the release draws it, the queued request is dropped.
        const SPoint v = t.At(newest.x + 2, newest.y + 1);
        // The release renders the last move itself. The pump after it renders nothing more,
        // because the queued request is dropped.
        t.trans->OnMouseMove(1, last.x, last.y, v.x, v.y);
        t.trans->OnButtonUp(1, v.x, v.y, 0);
        EXPECT_EQ(int(t.trans->previewRenders), c.renders + 1) << c.name;
        EXPECT_EQ(t.Layer().x, 10 + newest.x + 2 - 25) << c.name;
        t.f.t.Pump();
        EXPECT_EQ(int(t.trans->previewRenders), c.renders + 1) << c.name;

        // A request still queued when the tool ends changes nothing afterwards.
        t.Hover({newest.x + 2, newest.y + 1});
        t.trans->OnButtonDown(1, v.x, v.y, 0);
        const SPoint w = t.At(newest.x + 6, newest.y + 6);
        t.trans->OnMouseMove(1, v.x, v.y, w.x, w.y);
        // A move leaves a request pending. Committing by double click must keep the pump that
        // follows from changing the committed layer.
        ASSERT_EQ(t.trans->previewPending, 1) << c.name;
        t.trans->OnButtonUp(1, w.x, w.y, 0);
        EXPECT_EQ(t.trans->OnDoubleClick(1, w.x, w.y, 0), 1);
        const std::vector<uint16_t> committed = Bytes(t.Layer().pixels);
        const int x = t.Layer().x;
        t.f.t.Pump();
        EXPECT_EQ(t.Layer().x, x) << c.name;
        EXPECT_EQ(Bytes(t.Layer().pixels), committed) << c.name;
    }
}

TEST(TransTool, AnOutlineDraggedBackGetsTheLayerBackWithoutAsking)
{
    TransFixture t(10, 20, 30, 40);
    const std::vector<uint16_t> pixels = Bytes(t.Layer().pixels);
    AnsweringHost host;
    SetEditorHost(&host);
    t.Start();
    t.trans->SetMode(CTransTool::kKeepShapeItem);
    t.Hover({39, 59});
    // Dragging BR from (39, 59) to (60, 70) and back again: the preview widened to 51, but the
    // final outline equals the start.
    t.Drag({39, 59}, {{60, 70}});
    ASSERT_EQ(t.Layer().pixels.width, 51) << "the preview changed the layer";
    t.Hover({60, 70});
    t.Drag({60, 70}, {{39, 59}});
    EXPECT_EQ(t.trans->IsChanged(), 0);
    const int base = t.history.current;
    t.page->SetCurrentTool(nullptr);
    // An unchanged outline needs no question and no step, and the layer's place and bytes are
    // back.
    EXPECT_EQ(host.asked, 0);
    EXPECT_EQ(t.history.current, base);
    EXPECT_EQ(t.Layer().x, 10);
    EXPECT_EQ(Bytes(t.Layer().pixels), pixels);
    SetEditorHost(nullptr);
}

// Each preview must be exactly the transform of the outline at the preview's step, whatever the
// earlier previews left in the buffers it reuses (grown, shrunk, inside the old box, grown
// again), and OK after them exactly the full-quality transform of the last outline.
TEST(TransTool, PreviewsAfterEachOtherAndOkMatchTheTransformOfTheOutline)
{
    TransFixture t(10, 20, 30, 40);
    ImageBuffer16 original{};
    ASSERT_EQ(CopyImage16(original, t.Layer().pixels), 1);
    AnsweringHost host;
    SetEditorHost(&host);
    t.Start();
    t.trans->SetMode(CTransTool::kFreeItem);
    // The preview step at the fixture's zoom is at least 2, so previews really differ from the
    // full-quality commit.
    const int step = CTransTool::PreviewStep(t.f.view->Zoom());
    ASSERT_GE(step, 2);
    // The free corner goes through these; the other three stay at (10, 20), (39, 20), (10, 59).
    const SPoint corners[] = {{50, 66}, {45, 62}, {42, 60}, {36, 55}, {55, 70}, {44, 61}, {47, 64}};
    // Builds the expected image from the untouched original. x1 and y2 come from the fixed TR and
    // BL; x3 and y3 come from the dragged BR, all relative to (10, 20).
    auto expected = [&](SPoint br, int n, ImageBuffer16& out) {
        ShapeTransformParams p{};
        InitShapeTransformParams(p);
        // The box reaches the farther of the fixed corner (39, 59) and the dragged one. For
        // example, BR (36, 55) keeps a 30 x 40 box, while (55, 70) gives 46 x 51.
        const int right = std::max(39, br.x), bottom = std::max(59, br.y);
        p.x1 = 39 - 10;
        p.y2 = 59 - 20;
        p.x3 = br.x - 10;
        p.y3 = br.y - 20;
        p.outputWidth = right - 10 + 1;
        p.outputHeight = bottom - 20 + 1;
        p.step = uint8_t(n);
        CShapeTransform transform;
        return transform.TransformImage(original, out, p);
    };
    SPoint at{39, 59};
    ImageBuffer16 want{};
    for (SPoint br : corners) {
        SCOPED_TRACE(testing::Message() << br.x << "," << br.y);
        t.Hover(at);
        ASSERT_EQ(t.trans->hitPart, CCropTool::BR);
        t.Drag(at, {br});
        at = br;
        ASSERT_EQ(expected(br, step, want), 1);
        EXPECT_EQ(t.Layer().x, 10);
        EXPECT_EQ(t.Layer().y, 20);
        ASSERT_EQ(t.Layer().pixels.width, want.width);
        ASSERT_EQ(t.Layer().pixels.height, want.height);
        EXPECT_EQ(t.Layer().pixels.byteSize, want.byteSize);
        EXPECT_EQ(Bytes(t.Layer().pixels), Bytes(want));
    }
    const SPoint v = t.At(at.x, at.y);
    // Committing asks nothing and renders at step 1 from the saved original. The result must equal
    // the step-1 transform of the last outline.
    EXPECT_EQ(t.trans->OnDoubleClick(1, v.x, v.y, 0), 1);
    EXPECT_EQ(host.asked, 0);
    ASSERT_EQ(expected(at, 1, want), 1);
    ASSERT_EQ(t.Layer().pixels.width, want.width);
    ASSERT_EQ(t.Layer().pixels.height, want.height);
    EXPECT_EQ(Bytes(t.Layer().pixels), Bytes(want)) << "OK renders at full quality from the saved pixels";
    EXPECT_EQ(t.Layer().x, 10);
    EXPECT_EQ(t.Layer().y, 20);
    FreeImageBuffer(want);
    FreeImageBuffer(original);
    SetEditorHost(nullptr);
}

// A plain move previews the layer's own pixels, also into a buffer an earlier resampled
// preview left behind, and the layer leaves the tool as it came when dragged back.
TEST(TransTool, AMoveAfterAResizedPreviewShowsTheLayerItself)
{
    TransFixture t(10, 20, 30, 40);
    const std::vector<uint16_t> pixels = Bytes(t.Layer().pixels);
    AnsweringHost host;
    host.answer = 7;
    SetEditorHost(&host);
    t.Start();
    t.trans->SetMode(CTransTool::kKeepShapeItem);
    t.Hover({39, 59});
    // A keep-shape resize to (60, 75) widens the preview to 51. Dragging back then leaves a larger
    // buffer behind.
    t.Drag({39, 59}, {{60, 75}});
    ASSERT_EQ(t.Layer().pixels.width, 51);
    t.Hover({60, 75});
    t.Drag({60, 75}, {{39, 59}});
    t.Hover({25, 40});
    ASSERT_EQ(t.trans->hitPart, kCropHitInside);
    // A plain move by (3, 4) must show the layer's own 30 x 40 pixels at (13, 24), not a resampled
    // image.
    t.Drag({25, 40}, {{28, 44}});
    EXPECT_EQ(t.Layer().x, 13);
    EXPECT_EQ(t.Layer().y, 24);
    ASSERT_EQ(t.Layer().pixels.width, 30);
    ASSERT_EQ(t.Layer().pixels.height, 40);
    EXPECT_EQ(Bytes(t.Layer().pixels), pixels);
    // The move counts as a change, so leaving asks once, and answer 7 puts the layer back at (10,
    // 20) with its bytes.
    t.page->SetCurrentTool(nullptr);
    EXPECT_EQ(host.asked, 1);
    EXPECT_EQ(t.Layer().x, 10);
    EXPECT_EQ(t.Layer().y, 20);
    EXPECT_EQ(Bytes(t.Layer().pixels), pixels);
    SetEditorHost(nullptr);
}

TEST(FreeCropTool, TheRenderThreadDrawsTheQuadWhileCornersMove)
{
    ScopedSettings settings;
    CZDDoc doc;
    AddOwned(doc, Gradient(300, 200, 7), u"background");
    doc.layers[0]->placement = 0;
    doc.SetCurrentLayer(0);
    CanvasFixture f(640, 480, 0, true);
    ASSERT_TRUE(f.t.opened);
    SetUiImageSource(&CropTestImages);
    ASSERT_EQ(CreateTools([](const char*) {}), 1);
    f.view->SetDocument(&doc, nullptr);
    // As in the crop render test, the tool is attached to the view directly and activated without
    // a tool page.
    auto* free = static_cast<CFreeCropTool*>(FindTool(kToolFreeCrop));
    free->view = f.view;
    f.view->SetTool(free);
    ASSERT_EQ(free->Activate(), 1);
    auto at = [&](int x, int y) { return free->ImageToView(x, y); };
    auto pump = [&] {
        f.t.clock.Advance(30);
        f.t.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    SPoint last = at(40, 40);
    free->OnMouseMove(0, last.x, last.y, last.x, last.y);
    free->OnButtonDown(1, last.x, last.y, 0);
    // The quad is drawn over 80 moves, with the clock advanced and messages pumped after each.
    for (int i = 0; i < 80; ++i) {
        const SPoint v = at(60 + i, 50 + i);
        free->OnMouseMove(1, last.x, last.y, v.x, v.y);
        last = v;
        pump();
    }
    free->OnButtonUp(1, last.x, last.y, 0);
    ASSERT_EQ(free->framePresent, 1);
    // Corners dragged about while frames are drawn; hover reads the apply button's place.
    for (int i = 0; i < 60; ++i) {
        // The corner index i % 4 is set as the hit part, so Drag moves that corner. The hit part
        // is then cleared, and the hover reads where the apply button is.
        free->hitPart = i % 4;
        free->Drag({40 + i % 7, 40 + i % 5});
        free->hitPart = CFreeCropTool::kHitNone;
        const SPoint v = at(90, 85);
        free->OnMouseMove(0, v.x, v.y, v.x, v.y);
        pump();
    }
    // The overlay is cleared each frame: what shows is the quadrilateral the render thread drew.
    bool drawn = false;
    // Polls up to 400 pumps for any overlay pixel with non-zero alpha, read under the overlay's
    // lock.
    for (int i = 0; i < 400 && !drawn; ++i) {
        pump();
        platform::ScopedLock lock(f.view->Overlay().Lock());
        const ImageBuffer8& img = f.view->Overlay().Image();
        for (size_t k = 0; img.data && k < size_t(img.width) * img.height && !drawn; ++k) {
            const uint8_t* p = img.data + k * 4;
            drawn = p[3] != 0;
        }
    }
    EXPECT_TRUE(drawn);
    // The frame is cleared, so deactivating does not ask. The tool is then detached and the image
    // source restored.
    free->framePresent = 0;
    free->Deactivate();
    f.view->SetTool(nullptr);
    free->view = nullptr;
    SetUiImageSource(&CanvasTestImages);
}
