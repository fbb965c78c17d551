// The canvas: zoom steps, fit, mapping, zoom sources, scroll bars, panning, input routing to the
// current tool, and the picture on the real render path (composed on the UI thread, copied by
// the frame).
#include "editor/EditView.h"

#include "EditorTestUtil.h"
#include "editor/CanvasCommands.h"
#include "imaging/ColourTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>
#include <random>
#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// A document with one opaque layer of w x h in one colour.
void OneLayer(CZDDoc& doc, int w, int h, uint16_t b = 0x2000, uint16_t g = 0x4000, uint16_t r = 0x8000)
{
    // The colour arguments run blue, green, red, the order the render tests later pass to
    // ConvertPixel16To8 and pack with blue in the lowest byte, so a changed default shifts every
    // expected screen colour.
    AddOwned(doc, SolidImage16(w, h, b, g, r), u"Background");
}

// Prints left,top,right,bottom so that a whole rectangle is compared as one string and a failure
// shows all four edges at once.
std::string RectText(const SRect& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// The same four-edge text for the visible region, whose edges are image pixels rather than screen
// pixels.
std::string RegionText(const VisibleRegion& v)
{
    return std::to_string(v.left) + "," + std::to_string(v.top) + "," + std::to_string(v.right) + "," +
           std::to_string(v.bottom);
}

} // namespace

// Each case sets a zoom directly and takes one step; values between table entries, like 0.21, go
// to the next entry in the step's direction, and values beyond the ends are clamped.
TEST(CanvasZoom, StepsThroughTheTable)
{
    struct Case {
        double from;
        int up;
        double want;
    };
    // Up from 9, 10 or 20 leaves the zoom unchanged, while down from 12 or 20 lands on 9; 0.05
    // steps up to 0.1 and 0.1 cannot step lower, so 0.1 is the bottom of the stepping range.
    const Case cases[] = {
        {9, 1, 9},       {20, 1, 20},   {10, 1, 10},    {0.05, 1, 0.1},         {1, 1, 1.5},
        {0.21, 1, 0.25}, {0.25, 1, 0.333333333},        {0.1, 0, 0.1},          {12, 0, 9},
        {20, 0, 9},      {1, 0, 0.66666666666},         {0.25, 0, 0.1},         {0.11, 0, 0.1},
    };
    CZDDoc doc;
    OneLayer(doc, 400, 300);
    CanvasFixture f;
    f.Show(doc);
    for (const Case& c : cases) {
        f.view->SetZoom(c.from);
        // SetZoom must store the value exactly; otherwise the step would start from a different
        // entry and the case would test the wrong neighbour.
        ASSERT_EQ(f.view->Zoom(), c.from);
        // The point 200,150 is only the anchor of the step; this test checks the zoom value alone,
        // not where the picture moves.
        f.view->StepZoom(c.up, 200, 150);
        EXPECT_EQ(f.view->Zoom(), c.want) << (c.up ? "up" : "down") << " from " << c.from;
    }
    // Stepping never reaches the table's 10 and 20: up ends at 9.
    f.view->SetZoom(5);
    // Ten steps up from 5 would pass 9 if the table's 10 and 20 were reachable; the loop proves
    // they are not.
    for (int i = 0; i < 10; ++i)
        f.view->StepZoom(1, 200, 150);
    EXPECT_EQ(f.view->Zoom(), 9);
}

TEST(CanvasZoom, FitPlacesThePictureInTheMiddleOfTheArea)
{
    struct Case {
        int cw, ch, iw, ih;
        double zoom;
        const char* visible;
        const char* picture;
        bool bars;
    };
    // Case one: 970/4000 is 0.2425 and 630/3000 is 0.21, so the height decides; the 840 x 630
    // picture sits (980-840)/2 = 70 from the left and 40 + (640-630)/2 = 45 from the top.
    const Case cases[] = {
        // Area 980 x 640; 970 x 630 after the margin: the height decides.
        {1000, 700, 4000, 3000, 0.21, "0,0,4000,3000", "70,45,910,675", false},
        // Smaller than the area: never enlarged.
        {1000, 700, 200, 100, 1.0, "0,0,200,100", "390,310,590,410", false},
        // Wide and flat: the width decides.
        {1000, 700, 1940, 100, 0.5, "0,0,1940,100", "5,335,975,385", false},
    };
    for (const Case& c : cases) {
        CZDDoc doc;
        OneLayer(doc, c.iw, c.ih);
        CanvasFixture f(c.cw, c.ch);
        f.Show(doc);
        EXPECT_DOUBLE_EQ(f.view->Zoom(), c.zoom) << c.iw << "x" << c.ih;
        EXPECT_EQ(RegionText(f.view->Visible()), c.visible);
        EXPECT_EQ(RectText(f.view->PictureRect()), c.picture);
        // A fitted picture is never larger than the area, so neither scroll bar is needed in any
        // of the three cases.
        EXPECT_EQ(f.view->HorizontalBar().IsVisible() != 0, c.bars);
        EXPECT_EQ(f.view->VerticalBar().IsVisible() != 0, c.bars);
        const SRect p = f.view->PictureRect();
        // The composed 8-bit buffer must match the picture rectangle exactly, not the whole canvas
        // area, because the frame copies it into that rectangle.
        EXPECT_EQ(f.view->ViewBuffer().width, p.Width());
        EXPECT_EQ(f.view->ViewBuffer().height, p.Height());
    }
}

// Windows smaller than the strip and margins leave no room, yet fit must still give a finite zoom
// above zero, and a following step and frame must keep it so.
TEST(CanvasZoom, ATinyAreaKeepsTheZoomPositive)
{
    CZDDoc doc;
    OneLayer(doc, 400, 300);
    for (const auto& size : {std::pair{30, 60}, std::pair{25, 45}, std::pair{10, 10}}) {
        CanvasFixture f(size.first, size.second);
        f.Show(doc);
        EXPECT_GT(f.view->Zoom(), 0.0) << size.first << "x" << size.second;
        EXPECT_TRUE(std::isfinite(f.view->Zoom()));
        // A step anchored at 0,0 followed by a full frame exercises composing at the tiny zoom,
        // which must not turn the zoom to zero or non-finite.
        f.view->StepZoom(1, 0, 0);
        f.t.Frame();
        EXPECT_GT(f.view->Zoom(), 0.0);
    }
}

TEST(CanvasZoom, ScreenToImageAtFit)
{
    CZDDoc doc;
    OneLayer(doc, 4000, 3000);
    CanvasFixture f;
    f.Show(doc);
    struct Case {
        int clamp, x, y, ix, iy;
    };
    // At zoom 0.21 with the picture at 70,45, screen 490,360 maps to (490-70)/0.21 = 2000 and
    // (360-45)/0.21 = 1500; with clamping, points outside the picture snap to the nearest edge
    // pixel.
    const Case cases[] = {
        {1, 60, 100, 0, 0},       // left of the picture
        {1, 500, 700, 0, 0},      // below it
        {1, 70, 45, 0, 0},        // its top-left pixel
        {1, 909, 674, 3995, 2995},
        {1, 490, 360, 2000, 1500},
        {0, 1000, 45, 4429, 0},   // unclamped: beyond the picture
        {0, 0, 0, -332, -213},
    };
    for (const Case& c : cases) {
        // The first argument chooses whether the result is held inside the image.
        const SPoint p = f.view->ScreenToImage(c.clamp, c.x, c.y);
        EXPECT_EQ(p.x, c.ix) << c.x << "," << c.y << " clamp " << c.clamp;
        EXPECT_EQ(p.y, c.iy) << c.x << "," << c.y << " clamp " << c.clamp;
    }
}

TEST(CanvasZoom, SetZoomKeepsTheCentreAndTheBadgeFollows)
{
    CZDDoc doc;
    OneLayer(doc, 4000, 3000);
    CanvasFixture f;
    f.Show(doc);
    // At fit the badge shows the zoom as a whole percentage, 0.21 giving 21%.
    EXPECT_EQ(f.view->BadgeText(), u"21%");
    // The zoom menu's "200%" (command 4).
    PostSpriteMessage(f.view, MSG_MENU_COMMAND, 4, 0, nullptr);
    f.t.Pump();
    EXPECT_EQ(f.view->Zoom(), 2.0);
    // At zoom 2 the 980 x 640 area shows 490 x 320 image pixels centred on the image's middle,
    // 2000,1500: left 2000-245 = 1755, top 1500-160 = 1340.
    EXPECT_EQ(RegionText(f.view->Visible()), "1755,1340,2245,1660");
    EXPECT_EQ(f.view->BadgeText(), u"200%");
    EXPECT_TRUE(f.view->HorizontalBar().IsVisible());
    // The bar works in image pixels: the maximum is the image width, the page the visible width
    // (490) and the position the visible left edge.
    EXPECT_EQ(f.view->HorizontalBar().m_maximum.load(), 4000);
    EXPECT_EQ(f.view->HorizontalBar().m_page.load(), 490);
    EXPECT_EQ(f.view->HorizontalBar().m_position.load(), 1755);
    // The menu's first item fits again; the bars go.
    PostSpriteMessage(f.view, MSG_MENU_COMMAND, 1, 0, nullptr);
    f.t.Pump();
    EXPECT_DOUBLE_EQ(f.view->Zoom(), 0.21);
    EXPECT_FALSE(f.view->HorizontalBar().IsVisible());
}

TEST(CanvasZoom, TheWheelZoomsAboutThePointUnderThePointer)
{
    CZDDoc doc;
    OneLayer(doc, 4000, 3000);
    CanvasFixture f;
    f.Show(doc);
    f.view->SetZoom(1);
    // The image point under the pointer is taken before the wheel so it can be compared with the
    // region after the zoom.
    const SPoint under = f.view->ScreenToImage(1, 300, 200);
    // One notch of 120 is one step up, taking zoom 1 to 1.5 as in the step table.
    f.t.Input().InjectWheel(120, {300, 200});
    f.t.Pump();
    EXPECT_EQ(f.view->Zoom(), 1.5);
    const VisibleRegion v = f.view->Visible();
    // The centre of the new visible region must be within one pixel of the point that was under
    // the pointer, the slack covering integer division of the edges.
    EXPECT_LE(std::abs((v.left + v.right) / 2 - under.x), 1);
    EXPECT_LE(std::abs((v.top + v.bottom) / 2 - under.y), 1);
    // A notch down steps back to exactly 1.0 from 1.5.
    f.t.Input().InjectWheel(-120, {300, 200});
    f.t.Pump();
    EXPECT_EQ(f.view->Zoom(), 1.0);
}

TEST(CanvasZoom, ScrollBarMessagesMoveTheOrigin)
{
    CZDDoc doc;
    OneLayer(doc, 4000, 3000);
    CanvasFixture f;
    f.Show(doc);
    f.view->SetZoom(2);
    const VisibleRegion before = f.view->Visible();
    // The bar is passed as the sender, which tells the view whether a line step moves the top or
    // the left; one line is 8 image pixels.
    PostSpriteMessage(f.view, MSG_SCROLL_LINE_DOWN, 0, 0, &f.view->VerticalBar());
    f.t.Pump();
    EXPECT_EQ(f.view->Visible().top, before.top + 8);
    PostSpriteMessage(f.view, MSG_SCROLL_LINE_UP, 0, 0, &f.view->HorizontalBar());
    f.t.Pump();
    EXPECT_EQ(f.view->Visible().left, before.left - 8);
    // Writing the bar's position and then posting MSG_SCROLL_POS stands in for dragging the thumb;
    // the view reads the position back from the bar.
    f.view->HorizontalBar().m_position = 100;
    PostSpriteMessage(f.view, MSG_SCROLL_POS, 0, 0, &f.view->HorizontalBar());
    f.t.Pump();
    EXPECT_EQ(f.view->Visible().left, 100);
    // 3900 plus the 490-pixel page would run past 4000, so the view holds the left edge at 3510
    // and the right edge at the picture's edge.
    f.view->HorizontalBar().m_position = 3900;
    PostSpriteMessage(f.view, MSG_SCROLL_POS, 0, 0, &f.view->HorizontalBar());
    f.t.Pump();
    EXPECT_EQ(f.view->Visible().right, 4000) << "held at the picture's edge";
}

TEST(CanvasInput, SpaceDragPansEvenWithATool)
{
    CZDDoc doc;
    OneLayer(doc, 4000, 3000);
    CanvasFixture f;
    f.Show(doc);
    f.view->SetZoom(1);
    RecordingTool tool;
    f.view->SetTool(&tool);
    const VisibleRegion start = f.view->Visible();
    // Space is held through the whole drag; it is what turns the left press into a pan instead of
    // a tool press.
    f.Key(platform::vk::Space, true);
    // The pointer is moved to the press point first so the pan starts from a known position.
    f.t.Input().InjectMouseMove({500, 400});
    f.t.Input().InjectButton(platform::MouseButton::Left, true, {500, 400});
    f.t.Pump();
    EXPECT_EQ(f.view->Panning(), 1);
    // Dragging 100 left and 50 up moves the visible region 100 right and 50 down at zoom 1, so the
    // picture follows the pointer.
    f.t.Input().InjectMouseMove({400, 350});
    f.t.Pump();
    EXPECT_EQ(f.view->Visible().left, start.left + 100);
    EXPECT_EQ(f.view->Visible().top, start.top + 50);
    f.t.Input().InjectButton(platform::MouseButton::Left, false, {400, 350});
    f.t.Pump();
    f.Key(platform::vk::Space, false);
    // Panning ends only after both the button and Space are released.
    EXPECT_EQ(f.view->Panning(), 0);
    // While panning, the tool must see no press, release or move; other calls such as modifier
    // keys may still reach it.
    for (const std::string& name : tool.Names())
        EXPECT_TRUE(name != "down" && name != "up" && name != "move") << "the tool saw " << name;
    // Without Space the tool has the press and nothing pans.
    f.Click(500, 400);
    EXPECT_EQ(f.view->Panning(), 0);
    ASSERT_FALSE(tool.calls.empty());
    f.view->SetTool(nullptr);
}

TEST(CanvasInput, NoPanningWhenThePictureFits)
{
    CZDDoc doc;
    OneLayer(doc, 200, 100);
    CanvasFixture f;
    f.Show(doc);
    // The 200 x 100 picture fits at zoom 1, so there is nothing to scroll and a press in its
    // middle must not start a pan.
    f.t.Input().InjectMouseMove({490, 360});
    f.t.Input().InjectButton(platform::MouseButton::Left, true, {490, 360});
    f.t.Pump();
    EXPECT_EQ(f.view->Panning(), 0);
    f.t.Input().InjectButton(platform::MouseButton::Left, false, {490, 360});
    f.t.Pump();
    // After the release the standard arrow cursor must be back, not a hand or a custom cursor left
    // over from panning.
    EXPECT_FALSE(f.t.Input().CursorIsCustom());
    EXPECT_EQ(f.t.Input().CurrentStandardCursor(), platform::StandardCursor::Arrow);
}

TEST(CanvasInput, RoutingToTheTool)
{
    CZDDoc doc;
    OneLayer(doc, 4000, 3000);
    CanvasFixture f;
    f.Show(doc);
    f.view->SetZoom(1);
    RecordingTool tool;
    int ended = 0;
    // Esc does not end the tool directly; the view calls this hook, which the test counts.
    f.view->hooks.endTool = [&] { ++ended; };
    f.view->SetTool(&tool);
    EXPECT_EQ(tool.view, f.view);
    // Setting a tool shows the overlay the render thread draws the tool's feedback on.
    EXPECT_TRUE(f.view->Overlay().IsVisible());
    struct Case {
        const char* what;
        std::function<void(CSEditView&)> act;
        std::string call; // "" = the tool hears nothing
        int a, b, c;
    };
    // For presses a is 1 for the left button and 0 for the right, and b and c are the point minus
    // the canvas origin: 240 on screen becomes 200.
    const Case cases[] = {
        // Points reach the tool relative to the canvas area (0, 40).
        {"left press", [](CSEditView& v) { v.OnLButtonDown(300, 240, platform::kMouseLButton); }, "down", 1, 300, 200},
        {"left release", [](CSEditView& v) { v.OnLButtonUp(310, 250, 0); }, "up", 1, 310, 210},
        {"right press", [](CSEditView& v) { v.OnRButtonDown(300, 240, 0); }, "down", 0, 300, 200},
        {"right release", [](CSEditView& v) { v.OnRButtonUp(300, 240, 0); }, "up", 0, 300, 200},
        {"double click", [](CSEditView& v) { v.OnLButtonDblClk(300, 240, 0); }, "dbl", 1, 300, 200},
        {"press on the button strip", [](CSEditView& v) { v.OnLButtonDown(10, 10, 0); }, "", 0, 0, 0},
        {"key 45", [](CSEditView& v) { v.OnKeyDown(45, 1, 0); }, "key", 45, 1, 0},
        {"key 40 (arrow)", [](CSEditView& v) { v.OnKeyDown(40, 1, 0); }, "key", 40, 1, 0},
        {"key 65 is no tool key", [](CSEditView& v) { v.OnKeyDown(65, 1, 0); }, "", 0, 0, 0},
        {"key 27 ends the tool", [](CSEditView& v) { v.OnKeyDown(27, 1, 0); }, "", 0, 0, 0},
        {"Shift down", [](CSEditView& v) { v.OnKeyDown(16, 1, 0); }, "mod", 16, 0, 0},
        {"Ctrl up", [](CSEditView& v) { v.OnKeyUp(17, 0); }, "mod", 17, 0, 0},
        {"character", [](CSEditView& v) { v.OnChar('a', 1, 0); }, "key", 'a', 0, 0},
        {"control character", [](CSEditView& v) { v.OnChar(8, 1, 0); }, "", 0, 0, 0},
        {"capture lost", [](CSEditView& v) { v.OnCaptureReleased(); }, "lost", 0, 0, 0},
    };
    // The log is cleared before each case, so each case expects either exactly one call or none.
    for (const Case& c : cases) {
        tool.calls.clear();
        c.act(*f.view);
        if (c.call.empty()) {
            EXPECT_TRUE(tool.calls.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(tool.calls.size(), 1u) << c.what;
        EXPECT_EQ(tool.calls[0].what, c.call) << c.what;
        EXPECT_EQ(tool.calls[0].a, c.a) << c.what;
        EXPECT_EQ(tool.calls[0].b, c.b) << c.what;
        EXPECT_EQ(tool.calls[0].c, c.c) << c.what;
    }
    // Of all the cases only key 27 calls the end hook, so it must have fired once.
    EXPECT_EQ(ended, 1) << "Esc ends the tool through the tab";
    // With the capture field set the tool hears presses over the strip too.
    tool.calls.clear();
    // Normally a press at y 10 lies on the button strip and is not the tool's; with capture set
    // the tool gets it.
    tool.capture = 1;
    f.view->OnLButtonDown(10, 10, 0);
    ASSERT_EQ(tool.Names(), std::vector<std::string>{"down"});
    // The point stays relative to the canvas area, so y 10 becomes 10 - 40 = -30.
    EXPECT_EQ(tool.calls[0].c, -30);
    tool.capture = 0;
    // Moves: the previous point and the pressed state; a consumed move becomes the last point.
    tool.calls.clear();
    // With consume set the tool claims the press, which also keeps the view from panning from it.
    tool.consume = 1;
    f.view->OnLButtonDown(100, 140, platform::kMouseLButton);
    f.view->OnMouseMove(110, 150, platform::kMouseLButton);
    f.view->OnMouseMove(120, 160, 0);
    ASSERT_EQ(tool.calls.size(), 3u);
    EXPECT_EQ(tool.calls[1].what, "move");
    EXPECT_EQ(tool.calls[1].a, 1);
    EXPECT_EQ(tool.calls[1].b, 100);
    EXPECT_EQ(tool.calls[1].c, 100);
    // In the recorded move, a is the pressed state, b and c the previous point (100, 100 from
    // 100,140), and d the new point recorded as x*10000+y, so 110,150 gives 110*10000+110.
    EXPECT_EQ(tool.calls[1].d, 110 * 10000 + 110);
    // A move with no button flags reports the press as over, and its previous point is the
    // consumed move's point, 110.
    EXPECT_EQ(tool.calls[2].a, 0) << "a move without buttons ends the press";
    EXPECT_EQ(tool.calls[2].b, 110);
    EXPECT_EQ(f.view->Panning(), 0) << "a consumed press never pans";
    // Panel messages: a sender-less algorithm message goes to the tool; the view's own do not.
    tool.calls.clear();
    // The view has no handler for message 11101 and it has no sender, so it is passed to the tool
    // as a panel message.
    PostSpriteMessage(f.view, 11101, 50, 0, nullptr);
    // Menu command 16500 is none of the view's own zoom commands, so it also reaches the tool.
    PostSpriteMessage(f.view, MSG_MENU_COMMAND, 16500, 0, nullptr);
    f.t.Pump();
    ASSERT_EQ(tool.Names(), (std::vector<std::string>{"panel", "panel"}));
    EXPECT_EQ(tool.calls[1].b, 16500) << "unknown menu commands go to the tool";
    f.view->SetTool(nullptr);
    // Clearing the tool hides the overlay again and leaves no current tool.
    EXPECT_FALSE(f.view->Overlay().IsVisible());
    EXPECT_EQ(f.view->CurrentTool(), nullptr);
}

TEST(CanvasInput, DeleteWithoutAToolAsksToFillTheSelection)
{
    CZDDoc doc;
    OneLayer(doc, 40, 30);
    // Only the ten left columns are selected, which is enough for Delete to have a selection to
    // fill.
    doc.selection = MakePlane(40, 30, [](int x, int) { return uint8_t(x < 10 ? 255 : 0); });
    CanvasFixture f;
    f.Show(doc);
    int asked = 0;
    // The colour dialog is replaced by a counter; returning 0 gives no colour, so the fill is only
    // asked for.
    f.view->dialogs.pickColor = [&](uint16_t*) {
        ++asked;
        return 0;
    };
    // Keys reach the view only while it has focus.
    f.t.window->SetFocus(f.view, false);
    f.Key(platform::vk::Delete, true);
    f.Key(platform::vk::Delete, false);
    EXPECT_EQ(asked, 1);
    // A tool that takes Delete keeps it.
    RecordingTool tool;
    tool.consume = 1;
    f.view->SetTool(&tool);
    // Without the clock step the second press could count as a repeat of the held key, and the
    // check that the dialog is not opened again would prove nothing.
    f.t.clock.Advance(500); // a new press, not a held key's repeat
    f.Key(platform::vk::Delete, true);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(tool.Names(), std::vector<std::string>{"key"});
    f.view->SetTool(nullptr);
}

TEST(CanvasRender, ThePictureReachesTheScreenThroughTheFrame)
{
    CZDDoc doc;
    OneLayer(doc, 400, 300, 0x1000, 0x3000, 0xC000);
    // A half-transparent top layer over the right half: checkerboard-free, blended.
    AddOwned(doc, SolidImage16(200, 300, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF), u"white");
    // The white layer covers columns 200 to 399, the right half of the background.
    doc.layers[1]->x = 200;
    doc.layers[1]->y = 0;
    doc.layers[1]->opacity = 128;
    CanvasFixture f;
    f.Show(doc);
    f.t.Frame();
    const SRect p = f.view->PictureRect();
    // At zoom 1 the 400 x 300 picture sits at (980-400)/2 = 290 and 40 + (640-300)/2 = 210 in the
    // default 1000 x 700 canvas.
    ASSERT_EQ(RectText(p), "290,210,690,510");
    uint8_t left[4], right[4];
    const uint16_t bottom[4] = {0x1000, 0x3000, 0xC000, 0xFFFF};
    ConvertPixel16To8(bottom, left);
    uint16_t mixed[4];
    for (int c = 0; c < 3; ++c)
        mixed[c] = uint16_t(bottom[c] + (0xFFFF - bottom[c]) * 128 / 255);
    mixed[3] = 0xFFFF;
    ConvertPixel16To8(mixed, right);
    // The surface stores blue in the lowest byte, then green and red, with no alpha compared.
    auto bgr = [](const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; };
    EXPECT_EQ(f.t.SurfacePixel(p.left + 10, p.top + 10), bgr(left));
    EXPECT_EQ(f.t.SurfacePixel(p.right - 10, p.top + 10), bgr(right));
    // Five pixels left of the picture is canvas background, which must not be the picture's
    // colour.
    EXPECT_EQ(f.t.SurfacePixel(p.left - 5, p.top + 10), 0x1E1E1Eu) << "the canvas around the picture";
    // A change to the document shows on the next frames: the render thread asks, the UI thread
    // composes.
    const uint64_t renders = f.view->RenderCount();
    {
        // The layer's own lock is held while it is changed, because the render path reads layers
        // from another thread.
        std::lock_guard guard(doc.layers[1]->lock);
        doc.layers[1]->visible = 0;
    }
    doc.modified = 1;
    // The first frame notices the modified flag and asks, Pump lets the UI thread compose and
    // clear the flag, and the second frame copies the new view onto the surface.
    f.t.Frame();
    f.t.Pump();
    f.t.Frame();
    // Exactly one composition follows the change, not one per frame.
    EXPECT_EQ(f.view->RenderCount(), renders + 1);
    EXPECT_EQ(doc.modified.load(), 0);
    // With the top layer hidden the right half shows the plain bottom colour.
    EXPECT_EQ(f.t.SurfacePixel(p.right - 10, p.top + 10), bgr(left));
}

TEST(CanvasRender, ZoomStepsAndChangesRecomposeTheSamePictureAsAFreshCanvas)
{
    // Zoom steps change the view's size back and forth (the buffers are reused when large
    // enough): after each step the picture equals the one a fresh canvas composes at that
    // zoom and origin. The histogram stays for a view that only moved and follows a change of
    // the layer's pixels.
    CZDDoc doc;
    AddOwned(doc, MakeImage16(900, 700, [](int x, int y, int c) {
                 return uint16_t(c == 3 ? 65535 : (x * 61 + y * 37 + c * 9000) % 65536);
             }),
             u"Background");
    AddOwned(doc, SolidImage16(300, 200, 0x8000, 0x2000, 0xF000, 0xC000), u"top");
    doc.layers[1]->blendMode = kBlendScreen;
    doc.layers[1]->opacity = 150;
    CanvasFixture f(640, 480);
    f.Show(doc);
    // A fresh canvas at the same zoom and origin composes from scratch, so any stale or misplaced
    // bytes left in the reused buffers of the stepped canvas show up as a difference.
    auto same = [&](const char* when) {
        CanvasFixture fresh(640, 480);
        fresh.view->SetDocument(&doc, nullptr);
        fresh.view->SetZoom(f.view->Zoom());
        fresh.view->SetOrigin(f.view->Visible().left, f.view->Visible().top);
        const ImageBuffer8& a = f.view->ViewBuffer();
        const ImageBuffer8& b = fresh.view->ViewBuffer();
        ASSERT_EQ(RectText(f.view->PictureRect()), RectText(fresh.view->PictureRect())) << when;
        ASSERT_EQ(a.width, f.view->PictureRect().Width()) << when;
        ASSERT_EQ(a.height, f.view->PictureRect().Height()) << when;
        // The byte size must be exactly width x height x 4, not the capacity of a larger buffer
        // kept from a bigger zoom, or memcmp would compare bytes outside the picture.
        ASSERT_EQ(a.byteSize, uint32_t(a.width) * uint32_t(a.height) * 4u) << when;
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        EXPECT_EQ(std::memcmp(a.data, b.data, a.byteSize), 0) << when << " at zoom " << f.view->Zoom();
    };
    same("fit");
    // Three steps up, four down and one up make the view both grow and shrink, so buffers are
    // reused at both larger and smaller sizes.
    const int ups[] = {1, 1, 1, 0, 0, 0, 0, 1};
    for (int up : ups) {
        f.view->StepZoom(up, 450, 350);
        same(up ? "after a step up" : "after a step down");
    }
    f.view->SetOrigin(100, 80);
    same("after a pan");

    // A copy is needed because the histogram buffer may be rebuilt in place.
    std::vector<uint8_t> before(f.view->HistogramPicture().data,
                                f.view->HistogramPicture().data + f.view->HistogramPicture().byteSize);
    f.view->SetOrigin(120, 90);
    // Panning does not change any layer's pixels, so the histogram bytes must be untouched.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), f.view->HistogramPicture().data)) << "a pan keeps it";
    {
        CZDLayer& top = *doc.layers[1];
        std::lock_guard guard(top.lock);
        // Setting every green value of the top layer to full changes its histogram; the check
        // depends on the top layer being the current one.
        for (uint32_t i = 0; i < top.pixels.pixelCount; ++i)
            top.pixels.data[size_t(i) * 4 + 1] = 0xFFFF;
    }
    doc.modified = 1;
    // Frame then Pump gives the UI thread the chance to recompose and rebuild the histogram.
    f.t.Frame();
    f.t.Pump();
    // The rebuilt histogram keeps its size; only its content changes.
    ASSERT_EQ(f.view->HistogramPicture().byteSize, before.size());
    EXPECT_FALSE(std::equal(before.begin(), before.end(), f.view->HistogramPicture().data))
        << "the histogram follows the current layer's pixels";
    same("after the change");
}

// The strip's histogram is that of the current layer; a text layer, a few glyphs on nothing,
// shows the picture it is written on (the text tool leaves its layer current).
TEST(CanvasRender, TheHistogramOfATextLayerIsThatOfThePictureBelow)
{
    CZDDoc doc;
    AddOwned(doc, MakeImage16(400, 300, [](int x, int y, int c) {
                 return uint16_t(c == 3 ? 65535 : (x * 97 + y * 53 + c * 12000) % 65536);
             }),
             u"Background");
    AddOwned(doc, SolidImage16(400, 300, 0x9000, 0x9000, 0x9000), u"plain");
    auto text = std::make_unique<CTextLayer>();
    // The text layer starts fully transparent, zeroed, so only the stripes written below are
    // opaque.
    ASSERT_TRUE(AllocImage16(text->pixels, 400, 300));
    std::memset(text->pixels.data, 0, text->pixels.byteSize);
    for (int y = 100; y < 160; ++y) // white "glyphs": opaque, one colour
        for (int x = 40; x < 360; x += 2) {
            uint16_t* p = text->pixels.data + (size_t(y) * 400 + x) * 4;
            p[0] = p[1] = p[2] = p[3] = 0xFFFF;
        }
    doc.layers.push_back(std::move(text));
    // The expected bytes come from BuildHistogramPicture called directly on the layer that should
    // be shown, and the temporary buffer is freed after copying.
    auto histogramOf = [](const CZDLayer& layer) {
        ImageBuffer8 picture;
        EXPECT_EQ(BuildHistogramPicture(layer.pixels, 38, picture), 1);
        std::vector<uint8_t> bytes(picture.data, picture.data + picture.byteSize);
        FreeImageBuffer(picture);
        return bytes;
    };
    struct Case {
        int current;
        int shown; // the layer whose histogram the strip shows
        const char* why;
    } cases[] = {
        {2, 1, "the text shows the layer it is written on"},
        {1, 1, "a plain layer shows its own"},
        {0, 0, "so does the bottom layer"},
    };
    CanvasFixture f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Show is called again after changing the current layer so the strip rebuilds its
        // histogram for that layer.
        doc.current = c.current;
        f.Show(doc);
        const ImageBuffer8& shown = f.view->HistogramPicture();
        ASSERT_NE(shown.data, nullptr);
        EXPECT_TRUE(std::vector<uint8_t>(shown.data, shown.data + shown.byteSize) == histogramOf(*doc.layers[size_t(c.shown)]));
    }
}

TEST(CanvasRender, ASelectionShowsItsOutlineAndThePanel)
{
    CZDDoc doc;
    OneLayer(doc, 400, 300);
    // The selection is the rectangle from 100,100 to 200,150 in image pixels.
    doc.selection = MakePlane(400, 300, [](int x, int y) { return uint8_t(x >= 100 && x < 200 && y >= 100 && y < 150 ? 255 : 0); });
    CanvasFixture f;
    f.Show(doc);
    f.t.Frame();
    const SRect p = f.view->PictureRect();
    // A level of 255 means the outline is fully drawn after the frame.
    EXPECT_EQ(f.view->OutlineLevel(), 255);
    // The corner of the selection shows black or white, never the picture's colour.
    const uint32_t corner = f.t.SurfacePixel(p.left + 100, p.top + 100);
    EXPECT_TRUE(corner == 0xFFFFFFu || corner == 0) << std::hex << corner;
    // The selection panel: 20 pixels above the selection's top-left corner.
    ASSERT_TRUE(f.view->SelectionPanel().IsVisible());
    // The panel is placed at the selection's left edge, 20 pixels above its top, with a width of
    // 80 and opacity 192.
    const SRect panel = f.view->SelectionPanel().Rect();
    EXPECT_EQ(panel.left, p.left + 100);
    EXPECT_EQ(panel.top, p.top + 100 - 20);
    EXPECT_EQ(panel.Width(), 80);
    EXPECT_EQ(f.view->SelectionPanel().Opacity(), 192);
    // A non-selection tool hides it; a selection tool leaves it.
    RecordingTool plain, selecting;
    selecting.group = kToolGroupSelection;
    f.view->SetTool(&plain);
    EXPECT_FALSE(f.view->SelectionPanel().IsVisible());
    // A tool in the selection group brings the panel back, so the panel follows the group of the
    // tool.
    f.view->SetTool(&selecting);
    EXPECT_TRUE(f.view->SelectionPanel().IsVisible());
    f.view->SetTool(nullptr);
    // Dropping the selection hides the panel after the recomposition.
    f.view->OnPanelClick(CSEditView::kDropSelectionButton);
    EXPECT_EQ(doc.selection.data, nullptr);
    f.t.Frame();
    f.t.Pump();
    EXPECT_FALSE(f.view->SelectionPanel().IsVisible());
}

TEST(CanvasThreads, TheOutlineWakesTheRenderThreadOnlyWhileThereIsASelection)
{
    // The marching outline asks for a frame each second; without a selection the render thread
    // sleeps until something changes (the idle program's budget).
    CZDDoc doc;
    OneLayer(doc, 400, 300);
    doc.selection = MakePlane(400, 300, [](int x, int) { return uint8_t(x < 200 ? 255 : 0); });
    // The last argument makes the fixture open a real window whose render thread runs on its own;
    // the test cannot go on without it.
    CanvasFixture f(640, 480, 0, true);
    ASSERT_TRUE(f.t.opened);
    CRenderWindow& w = *f.t.window;
    f.view->SetDocument(&doc, nullptr);
    f.view->FitToWindow();
    // Pumps the UI thread in small real sleeps, advancing the window's clock by the same 5 ms,
    // until the condition holds or the span runs out.
    auto pumpFor = [&](std::chrono::milliseconds span, const std::function<bool()>& until) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            f.t.Pump();
            if (until && until())
                return true;
            // The window's clock follows the real one, which the render thread sleeps on.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            f.t.clock.Advance(5);
        }
        return false;
    };
    // First the outline must be fully drawn, then the render thread must reach its sleep, so that
    // counting sleeps starts from a quiet state.
    ASSERT_TRUE(pumpFor(std::chrono::milliseconds(5000), [&] { return f.view->OutlineLevel() == 255; }));
    ASSERT_TRUE(pumpFor(std::chrono::milliseconds(5000), [&] { return w.RenderThreadSleeping(); }));
    uint64_t sleeps = w.RenderSleeps();
    // Two more sleeps within three seconds means the render thread woke and slept again, which
    // with a selection comes from the outline's frame each second.
    EXPECT_TRUE(pumpFor(std::chrono::milliseconds(3000), [&] { return w.RenderSleeps() >= sleeps + 2; }))
        << "no frame for the outline with a selection";
    {
        // The selection belongs to the document, so it is freed and reset under the document's
        // lock.
        std::lock_guard guard(doc.lock);
        FreePlane8(doc.selection);
        doc.selection = Plane8{};
    }
    doc.modified = 1;
    // Fitting again together with the modified flag leads to a recomposition, which is what hides
    // the panel.
    f.view->FitToWindow();
    ASSERT_TRUE(pumpFor(std::chrono::milliseconds(5000), [&] { return !f.view->SelectionPanel().IsVisible(); }));
    // One more wake may still be due from the last outline frame (up to a second after it, and
    // later on a loaded machine); after it nothing more is asked for by time.
    ASSERT_TRUE(pumpFor(std::chrono::milliseconds(5000), [&] { return w.RenderThreadSleeping() && !w.FrameDueByTime(); }))
        << "the outline still asks for frames without a selection";
    sleeps = w.RenderSleeps();
    // 2.2 seconds covers more than two of the outline's one-second periods; no new sleeps means no
    // wake happened.
    pumpFor(std::chrono::milliseconds(2200), nullptr);
    EXPECT_EQ(w.RenderSleeps(), sleeps) << "the render thread woke without a selection";
}

TEST(CanvasRender, HostModeStripHasTheApplyButtonOnly)
{
    struct Case {
        int host;
        std::vector<int32_t> present, absent;
    };
    // Host mode keeps items 1 to 4, 21 and 31 and adds 99, the apply button, while 11, 12, 13, 15
    // and 22 are removed.
    const Case cases[] = {
        {0, {1, 2, 3, 4, 11, 12, 13, 15, 21, 22, 31}, {99}},
        {1, {1, 2, 3, 4, 21, 31, 99}, {11, 12, 13, 15, 22}},
    };
    for (const Case& c : cases) {
        CanvasFixture f(1000, 700, c.host);
        for (int32_t id : c.present)
            EXPECT_NE(f.view->TopPanel().FindItem(id), nullptr) << "host " << c.host << " id " << id;
        for (int32_t id : c.absent)
            EXPECT_EQ(f.view->TopPanel().FindItem(id), nullptr) << "host " << c.host << " id " << id;
        // The badge and the histogram keep to the right edge.
        EXPECT_EQ(RectText(f.view->TopPanel().FindItem(31)->rect), "921,1,999,39");
        EXPECT_EQ(RectText(f.view->TopPanel().FindItem(21)->rect), "790,1,920,39");
    }
}

TEST(CanvasThreads, TheRenderThreadDrawsWhileTheUiThreadComposes)
{
    // The UI thread pans, zooms, edits pixels and the selection, switches tools and handles the
    // canvas's requests, while the render thread copies the view, draws the outline and the
    // tool's overlay. Under the thread sanitizer this shows any access outside the locks; here
    // the picture must come out right at the end.
    CZDDoc doc;
    OneLayer(doc, 1200, 900, 0x1000, 0x3000, 0xC000);
    AddOwned(doc, SolidImage16(400, 300, 0xFFFF, 0x8000, 0x0000, 0xFFFF), u"top");
    doc.layers[1]->blendMode = kBlendMultiply;
    doc.layers[1]->opacity = 200;
    // The selection is a band of columns between 300 and 700, below row 200, which keeps the
    // outline active throughout the run.
    doc.selection = MakePlane(1200, 900, [](int x, int y) { return uint8_t(x > 300 && y > 200 && x < 700 ? 255 : 0); });
    CanvasFixture f(640, 480, 0, true);
    ASSERT_TRUE(f.t.opened);
    f.view->SetDocument(&doc, nullptr);
    f.view->FitToWindow();
    RecordingTool tool;
    // A fixed seed gives the same sequence of actions on every run, so a failure can be repeated.
    std::mt19937 random(5);
    for (int i = 0; i < 240; ++i) {
        f.t.clock.Advance(30);
        // Seven choices: pan, step, edit a pixel, flip a selection byte, set or clear the tool,
        // fit, or do nothing; each round then pumps the UI thread.
        switch (random() % 7) {
        case 0: f.view->SetOrigin(int(random() % 900), int(random() % 700)); break;
        case 1: f.view->StepZoom(int(random() % 2), int(random() % 1200), int(random() % 900)); break;
        case 2: {
            CZDLayer& top = *doc.layers[1];
            // The document lock is taken before the layer lock, the same order the document's
            // writers use here, with both held while the pixel changes.
            std::lock_guard docGuard(doc.lock);
            std::lock_guard guard(top.lock);
            top.pixels.data[size_t(random() % top.pixels.pixelCount) * 4] = uint16_t(random());
            doc.modified = 1;
            break;
        }
        case 3: {
            std::lock_guard guard(doc.lock);
            // Flipping one byte of the selection changes the outline the render thread draws.
            doc.selection.data[size_t(random() % doc.selection.byteSize)] ^= 0xFF;
            doc.modified = 1;
            break;
        }
        case 4: f.view->SetTool(random() % 2 ? &tool : nullptr); break;
        case 5: f.view->FitToWindow(); break;
        default: break;
        }
        f.t.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The end state is made plain: no tool, the top layer hidden and no selection, so the centre
    // of the picture must show only the bottom colour.
    f.view->SetTool(nullptr);
    {
        std::lock_guard guard(doc.layers[1]->lock);
        doc.layers[1]->visible = 0;
    }
    {
        std::lock_guard guard(doc.lock);
        FreePlane8(doc.selection);
        doc.selection = Plane8{};
    }
    doc.modified = 1;
    f.view->FitToWindow();
    uint8_t bottom8[4];
    const uint16_t bottom[4] = {0x1000, 0x3000, 0xC000, 0xFFFF};
    ConvertPixel16To8(bottom, bottom8);
    const uint32_t want = uint32_t(bottom8[0]) | uint32_t(bottom8[1]) << 8 | uint32_t(bottom8[2]) << 16;
    // The picture rectangle is read after the last fit so the sampled centre lies inside the
    // picture.
    const SRect p = f.view->GetMapping().picture;
    bool shown = false;
    // Up to 500 rounds of about 2 ms each are allowed for the render thread to copy the last
    // composition.
    for (int i = 0; i < 500 && !shown; ++i) {
        f.t.clock.Advance(30);
        f.t.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        shown = f.t.SurfacePixel((p.left + p.right) / 2, (p.top + p.bottom) / 2) == want;
    }
    EXPECT_TRUE(shown) << "the last composition reaches the screen";
}

TEST(CanvasRender, RecomposingChangedRowsGivesTheWholeComposition)
{
    // A background and an added layer at an odd offset (blended, half opaque) over it; pixels
    // change in a band of rows; composing only the rows that show the band must give the bytes
    // a whole composition gives, at zooms below, at and above 1 and from scrolled origins.
    struct Case {
        const char* name;
        double zoom;
        int originX, originY;
        int top, bottom;
    };
    // A zoom of 0 means the fitted zoom is kept; top and bottom are image rows, and the last
    // case's band lies below what zoom 2.7 shows from the top.
    const Case cases[] = {
        {"fit", 0, 0, 0, 61, 143},
        {"a third", 0.33, 0, 0, 0, 9},
        {"a third, inside", 0.33, 0, 0, 61, 143},
        {"half, last rows", 0.5, 0, 0, 291, 300},
        {"one, scrolled", 1, 40, 37, 100, 101},
        {"zoomed in, scrolled", 2.7, 100, 91, 120, 133},
        {"band out of sight", 2.7, 0, 0, 280, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZDDoc doc;
        AddOwned(doc, MakeImage16(400, 300, [](int x, int y, int ch) { return uint16_t((x * 131 + y * 71 + ch * 9000) & 0xFFFF); }),
                 u"background");
        // The background's placement is set to 0 before the view is shown.
        doc.layers[0]->placement = 0;
        CZDLayer* added = AddOwned(doc, MakeImage16(123, 97, [](int x, int y, int ch) {
                                       return uint16_t(ch == 3 ? 0x8000 + x * 50 : (x * 300 + y * 500 + ch) & 0xFFFF);
                                   }),
                                   u"added");
        ASSERT_NE(added, nullptr);
        // The added layer sits at 37,101, so a band in image rows meets its own rows only after
        // subtracting its offset.
        added->x = 37;
        added->y = 101;
        added->blendMode = 3;
        CanvasFixture f(640, 420);
        f.Show(doc);
        if (c.zoom > 0)
            f.view->SetZoom(c.zoom);
        if (c.originX || c.originY)
            f.view->SetOrigin(c.originX, c.originY);
        // A whole composition first, so the row update starts from a correct view.
        f.view->RenderView();
        const uint64_t before = f.view->RenderCount();
        // The band changes in both layers.
        for (CZDLayer* layer : {doc.layers[0].get(), added}) {
            std::lock_guard guard(layer->lock);
            ImageBuffer16& px = layer->pixels;
            // Image rows are turned into layer rows by subtracting the layer's y and clipped to
            // the layer, so a band above or below a layer changes nothing in it.
            for (int y = std::max(0, c.top - layer->y); y < std::min(px.height, c.bottom - layer->y); ++y)
                for (int x = 0; x < px.width; ++x)
                    for (int ch = 0; ch < 3; ++ch)
                        px.data[(size_t(y) * px.width + x) * 4 + ch] ^= 0x5A5A;
        }
        // RenderImageRows must report success even when the band is off screen, and may compose at
        // most once.
        EXPECT_EQ(f.view->RenderImageRows(c.top, c.bottom), 1);
        EXPECT_LE(f.view->RenderCount(), before + 1);
        const ImageBuffer8& v = f.view->ViewBuffer();
        const std::vector<uint8_t> rows(v.data, v.data + v.byteSize);
        // The row-updated bytes are copied first, then a whole recomposition must produce exactly
        // the same bytes.
        f.view->RenderView();
        const ImageBuffer8& whole = f.view->ViewBuffer();
        ASSERT_EQ(whole.byteSize, rows.size());
        EXPECT_EQ(std::memcmp(whole.data, rows.data(), rows.size()), 0);
    }
}
