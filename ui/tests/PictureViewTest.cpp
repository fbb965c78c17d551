// Picture viewer: fit, zoom steps and zoom about a point, pan limits, drag, keys, the overview,
// the badge, click reporting, the zoom lock and a picture resized under the view.
#include "ui/PictureView.h"
#include "UiTestWindow.h"

#include "imaging/Draw8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <atomic>

namespace {

// Tests a picture viewer by placing it under a recording parent sprite in a test window, giving it
// a generated picture and then driving it through its public calls, its mouse and key handlers and
// sprite messages. ViewFixture owns that setup. Most tests read back the zoom, the source
// rectangle taken from the picture, the shown rectangle in view coordinates and the messages the
// parent collected. ViewImages answers the two file names for the tool strip and the badge frame
// with flat buffers made here. It hands every other name to the drawn images, and the fixture
// installs it and resets the shared images before any sprite is created.
int ViewImages(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    if (std::u16string(name) == u"picviewtool.png" || std::u16string(name) == u"roundframe.png") {
        // Only the first letter tells the two names apart: 'p' gives a strip of 168 x 28, six
        // times its height, and anything else a 24 x 24 frame.
        const int w = name[0] == u'p' ? 6 * 28 : 24;
        // A failed allocation returns 0 before any byte is written.
        if (!AllocImage8(out, w, name[0] == u'p' ? 28 : 24))
            return 0;
        // Every byte, alpha included, gets the same value, so neither image carries a pattern.
        std::memset(out.data, 0x80, out.byteSize);
        return 1;
    }
    // Every other name falls through to the shared drawn images.
    return DrawnUiImage(folder, name, out);
}

// Holds the window, the recording parent, the view and the picture record the view is given by
// pointer, so a test can change that record in place and the view picks it up on its next frame.
struct ViewFixture {
    UiTestWindow t;
    TestSprite* parent;
    CSPicView* view;
    ImageBuffer8 picture;

    // The picture area of a 600 x 440 view is 592 x 401.
    explicit ViewFixture(int pw = 1184, int ph = 802, int width = 600, int height = 440)
    {
        // The source is set and the shared images reset before the sprites exist, so the view
        // loads the buffers from ViewImages.
        SetUiImageSource(&ViewImages);
        ResetSharedUiImages();
        // The parent records the code and parameter of each message it receives; Changes and the
        // click tests read those two lists.
        parent = new TestSprite(0xFF202020, true);
        parent->SetAutoDelete(1);
        // The 620 x 460 parent is larger than the default 600 x 440 view, so the view fits inside
        // it.
        EXPECT_TRUE(parent->Create(nullptr, t.window.get(), 0, 10, 0, 0, 620, 460));
        t.window->AddTopLevel(parent);
        view = new CSPicView;
        view->SetAutoDelete(1);
        EXPECT_TRUE(view->Create(parent, nullptr, 9, 1, 0, 0, width, height));
        parent->AddChild(view);
        // The view is laid out at its size after creation;
        // ToolBarButtonsStandInARowBeforeAnyResize covers a view that never gets this call.
        view->SetPos(0, 0, width, height);
        // The default 1184 x 802 is exactly twice the 592 x 401 picture area, so fitting gives a
        // zoom of 0.5.
        EXPECT_TRUE(AllocImage8(picture, pw, ph));
        // Blue = x & 255, green = y & 255: a pixel names its place.
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) {
                // Four bytes per pixel; the uint8_t casts wrap, so column 300 stores 44.
                uint8_t* p = picture.data + (size_t(y) * pw + x) * 4;
                p[0] = uint8_t(x);
                p[1] = uint8_t(y);
                p[2] = 0;
                p[3] = 255;
            }
        // The picture goes in by pointer with its title, and one frame then draws it so Shown,
        // Badge and Navigator have values.
        view->SetImage8(&picture, u"Photo");
        t.Frame();
    }
    ~ViewFixture() { FreeImageBuffer(picture); }
    // Pumps queued messages, then returns the parameter of every MSG_VIEW_CHANGED the parent has
    // received, oldest first; the second member of each pair is always 0.
    std::vector<std::pair<intptr_t, intptr_t>> Changes()
    {
        t.Pump();
        std::vector<std::pair<intptr_t, intptr_t>> v;
        for (size_t i = 0; i < parent->codes.size(); ++i)
            if (parent->codes[i] == MSG_VIEW_CHANGED)
                v.push_back({parent->params[i], 0});
        return v;
    }
    // Formats the source rectangle as left,top,right,bottom so it can be compared as one string.
    std::string Src() const
    {
        const SRect s = view->Source();
        return std::to_string(s.left) + "," + std::to_string(s.top) + "," + std::to_string(s.right) + "," +
               std::to_string(s.bottom);
    }
};

} // namespace

TEST(PictureView, FitAndScrollLimits)
{
    // Each case builds its own fixture, so the zoom read is the fit chosen when the picture was
    // set.
    struct Case { int pw, ph; double zoom; const char* source; };
    const Case cases[] = {
        {1184, 802, 0.5, "0,0,1184,802"},
        {2368, 401, 0.25, "0,0,2368,401"},   // the width decides
        {100, 50, 1.0, "0,0,100,50"},        // smaller than the area: 1:1, never enlarged
    };
    for (const Case& c : cases) {
        ViewFixture f(c.pw, c.ph);
        EXPECT_DOUBLE_EQ(f.view->Zoom(), c.zoom) << c.pw;
        EXPECT_EQ(f.Src(), c.source) << c.pw;
    }
    // At 1:1 the source is a 592 x 401 window onto 1184 x 802 and can start anywhere from 0,0 to
    // 592,401.
    ViewFixture f;
    f.view->SetZoom(1.0);
    struct Scroll { int x, y; const char* source; };
    // Negative offsets clamp to 0, and 1000,700 overshoots the limits by 408 and 299, so it is
    // pulled back to 592,401.
    const Scroll scrolls[] = {
        {-50, -9, "0,0,592,401"},
        {100, 200, "100,200,692,601"},
        {1000, 700, "592,401,1184,802"}, // moved back by the excess
        {5000, 5000, "592,401,1184,802"},
    };
    for (const Scroll& s : scrolls) {
        f.view->ScrollTo(s.x, s.y);
        EXPECT_EQ(f.Src(), s.source) << s.x << "," << s.y;
    }
    // The small picture is centred in the area and whole: no drag starts.
    ViewFixture small(100, 50);
    // The 100 x 50 picture leaves 492 x 351 to spare, split evenly: it starts at 4 + 246 across
    // and 35 + 175 down.
    const SRect shown = small.view->Shown();
    EXPECT_EQ(shown.left, 4 + (592 - 100) / 2);
    EXPECT_EQ(shown.top, 35 + (401 - 50) / 2);
    // The press lands inside a picture that is wholly shown, so there is nothing to pan.
    small.view->OnLButtonDown(shown.left + 10, shown.top + 10, 0);
    EXPECT_FALSE(small.view->Dragging());
}

TEST(PictureView, ZoomStepsAndLimits)
{
    ViewFixture f;
    // from is the zoom set first, in is the step direction and to is the zoom expected after one
    // step.
    struct Case { double from; bool in; double to; };
    // Below 0.1 a step in lands on 0.1, above 20 a step out lands on 20, and 0.1 and 20 go no
    // further out or in. Otherwise a step goes to the next level, as 1 to 2 in and 1 to two thirds
    // out, and a value between levels such as 7.5 steps out to the level below it, 7.
    const Case cases[] = {
        {0.05, true, 0.1}, {0.1, false, 0.1}, {20, true, 20}, {25, false, 20}, {0.1, true, 0.25},
        {0.3, true, 0.333333333}, {0.5, true, 0.66666666666}, {1, true, 2}, {1, false, 0.66666666666},
        {10, true, 20}, {7.5, false, 7}, {0.2, false, 0.1},
    };
    for (const Case& c : cases) {
        // The lock is cleared on every round so SetZoom takes effect.
        f.view->m_zoomLock = 0;
        f.view->SetZoom(c.from);
        f.view->StepZoom(c.in, 10, 10);
        EXPECT_DOUBLE_EQ(f.view->Zoom(), c.to) << c.from << (c.in ? " in" : " out");
    }
    f.view->SetZoom(1.0);
    // With the lock set, neither the step nor SetZoom moves the zoom from 1.0.
    f.view->m_zoomLock = 1;
    f.view->StepZoom(true, 10, 10);
    f.view->SetZoom(2.0);
    EXPECT_DOUBLE_EQ(f.view->Zoom(), 1.0);
}

TEST(PictureView, ZoomKeepsThePointUnderThePointer)
{
    ViewFixture f; // zoom 0.5, whole picture shown at (4, 35)
    const SRect shown = f.view->Shown();
    EXPECT_EQ(shown.left, 4);
    // The wheel over picture point (600, 400) zooms in to 0.66 and brings the point to the centre.
    const int vx = shown.left + 300, vy = shown.top + 200;
    EXPECT_EQ(f.view->ViewToImage(vx, vy).x, 600);
    // A wheel delta of 120 is one step in.
    f.view->OnMouseWheel(vx, vy, 120);
    EXPECT_DOUBLE_EQ(f.view->Zoom(), 0.66666666666);
    const SRect s = f.view->Source();
    // Left = 600 - int(592 / 1.333...) = 600 - 444 = 156 and top = 400 - int(300.75) = 100, which
    // puts the point at the middle of the source.
    EXPECT_EQ(s.left, 600 - int(592 / (2 * 0.66666666666)));
    EXPECT_EQ(s.top, 400 - int(401 / (2 * 0.66666666666)));
    // Shown is read after a frame, so it matches the new zoom and source.
    f.t.Frame();
    const SPoint centre = f.view->ViewToImage((f.view->Shown().left + f.view->Shown().right) / 2,
                                              (f.view->Shown().top + f.view->Shown().bottom) / 2);
    // The tolerance of 2 absorbs the integer truncation in the source and in the view-to-picture
    // mapping.
    EXPECT_NEAR(centre.x, 600, 2);
    EXPECT_NEAR(centre.y, 400, 2);
    // SetZoom keeps the centre point in place.
    f.view->SetZoom(2.0);
    f.t.Frame();
    const SPoint after = f.view->ViewToImage((f.view->Shown().left + f.view->Shown().right) / 2,
                                             (f.view->Shown().top + f.view->Shown().bottom) / 2);
    EXPECT_NEAR(after.x, centre.x, 2);
    EXPECT_NEAR(after.y, centre.y, 2);
    // Outside the shown picture the point is (0, 0).
    EXPECT_EQ(f.view->ViewToImage(1, 1).x, 0);
    EXPECT_EQ(f.view->ViewToImage(1, 1).y, 0);
}

TEST(PictureView, PanningByDragAndKeys)
{
    ViewFixture f;
    // At 1:1 one pointer pixel is one picture pixel, so drag and key offsets read straight off the
    // source.
    f.view->SetZoom(1.0);
    f.view->ScrollTo(200, 100);
    f.t.Frame();
    const SRect shown = f.view->Shown();
    // The press lands in a picture larger than the area, so a drag begins.
    f.view->OnLButtonDown(shown.left + 100, shown.top + 100, 0);
    ASSERT_TRUE(f.view->Dragging());
    // Moving the pointer 40 left and 30 up moves the source 40 right and 30 down, from 200,100 to
    // 240,130.
    f.view->OnMouseMove(shown.left + 60, shown.top + 70, 0);
    EXPECT_EQ(f.Src(), "240,130,832,531"); // the picture follows the pointer on both axes alike
    f.view->OnLButtonUp(shown.left + 60, shown.top + 70, 0);
    EXPECT_FALSE(f.view->Dragging());
    // Releasing the button ends the drag, and the last change the parent received carries
    // kViewDragEnded.
    auto changes = f.Changes();
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().first, CSPicView::kViewDragEnded);

    struct Key { uint32_t key; const char* source; };
    // Each key applies to the result of the one before. The first moves the source 50 right, the
    // next 50 down, then 50 left and 50 up back to 240,130, and 65 leaves it unchanged.
    const Key keys[] = {{39, "290,130,882,531"}, {40, "290,180,882,581"}, {37, "240,180,832,581"}, {38, "240,130,832,531"}, {65, "240,130,832,531"}};
    for (const Key& k : keys) {
        f.view->OnKeyDown(k.key, 1, 0);
        EXPECT_EQ(f.Src(), k.source) << k.key;
    }
    f.view->OnKeyDown(107, 1, 0); // plus without Ctrl does nothing
    EXPECT_DOUBLE_EQ(f.view->Zoom(), 1.0);
}

TEST(PictureView, ClicksReportPicturePoints)
{
    ViewFixture f;
    // A press and release post kViewClicked only while click reporting is on.
    f.view->m_clickReporting = 1;
    const SRect shown = f.view->Shown();
    f.view->OnLButtonDown(shown.left + 50, shown.top + 20, 0);
    // The release is 3 and 2 pixels from the press and still counts as a click.
    f.view->OnLButtonUp(shown.left + 53, shown.top + 22, 0);
    f.t.Pump();
    ASSERT_FALSE(f.parent->codes.empty());
    EXPECT_EQ(f.parent->codes.back(), MSG_VIEW_CHANGED);
    EXPECT_EQ(f.parent->params.back(), CSPicView::kViewClicked);
}

// The render thread draws the view again and again (the shown rectangle written each time)
// while the UI thread samples clicks, as the click-to-sample dialogs do: every click lands.
TEST(PictureView, ClicksWhileTheRenderThreadDraws)
{
    ViewFixture f;
    f.view->m_clickReporting = 1;
    const SRect shown = f.view->Shown();
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    // The render thread marks the whole view dirty and updates it, with its clock advancing 16 per
    // frame, until stop is set.
    std::thread render([&] {
        for (uint32_t time = 1; !stop.load(); time += 16) {
            f.view->SetAllDirty(1);
            f.view->Update(time);
            frames.fetch_add(1);
        }
    });
    int clicks = 0;
    // There are at least 300 clicks, and more until the render thread has drawn 20 frames, so
    // clicks and frames overlap.
    for (int i = 0; i < 300 || frames.load() < 20; ++i) {
        // The x offset cycles through 7 values, so successive clicks land at different points.
        f.view->OnLButtonDown(shown.left + 50 + i % 7, shown.top + 20, 0);
        f.view->OnLButtonUp(shown.left + 50 + i % 7, shown.top + 20, 0);
        ++clicks;
    }
    stop.store(true);
    // The thread is joined before the pump, so no frame runs while the parent's lists are counted.
    render.join();
    f.t.Pump();
    // Each click must yield exactly one kViewClicked, and the redraws must leave the shown
    // rectangle as it was.
    EXPECT_EQ(std::count(f.parent->params.begin(), f.parent->params.end(), CSPicView::kViewClicked), clicks);
    EXPECT_EQ(f.view->Shown(), shown);
}

TEST(PictureView, OverviewOnlyWhenLessThanHalfIsShownInALargeArea)
{
    struct Case { int width, height; double zoom; bool navigator; };
    // navigator says whether an overview is expected at that view size and zoom.
    const Case cases[] = {
        {600, 440, 0.5, false},   // whole picture
        {600, 440, 1.0, true},    // 592 x 401 of 1184 x 802
        {600, 320, 2.0, false},   // area 281 high: too small
    };
    for (const Case& c : cases) {
        // A height of 320 leaves an area 281 high, 120 less than the 401 of the default view.
        ViewFixture f(1184, 802, c.width, c.height);
        f.view->SetZoom(c.zoom);
        f.t.Frame();
        // An empty Navigator rectangle means that no overview is drawn.
        EXPECT_EQ(!f.view->Navigator().IsEmpty(), c.navigator) << c.zoom;
        if (c.navigator) {
            const SRect n = f.view->Navigator();
            // The overview is 150 wide and keeps the picture's proportions, 802 * 150 / 1184 = 101
            // high, and it ends one pixel inside the area's right edge.
            EXPECT_EQ(n.Width(), 150);
            EXPECT_EQ(n.Height(), 802 * 150 / 1184);
            EXPECT_EQ(n.right, f.view->Area().right - 1);
            // A click in the overview centres the picture there.
            f.view->OnLButtonDown(n.left + 75, n.top + 50, 0);
            const SRect s = f.view->Source();
            EXPECT_NEAR((s.left + s.right) / 2, 592, 3);
        }
    }
}

TEST(PictureView, BadgeReadsTheZoomAndAResizedPictureIsNoticed)
{
    ViewFixture f;
    // The badge image already exists after the fixture's first frame.
    EXPECT_TRUE(f.view->BadgeImage().data);
    const int narrow = f.view->BadgeImage().width;
    f.view->SetZoom(1.0);
    f.t.Frame();
    EXPECT_GT(f.view->BadgeImage().width, narrow); // "100%" is wider than "50%"
    // 24 is also the height of the frame image that ViewImages supplies.
    EXPECT_EQ(f.view->BadgeImage().height, 24);

    // The source is first pushed to its far corner, 592,401, so the smaller picture must pull it
    // back.
    f.view->ScrollTo(5000, 5000);
    // The caller replaces its picture's pixels with a smaller picture in the same record.
    FreeImageBuffer(f.picture);
    // The record the view points at now holds 700 x 500, and only SetAllDirty and a frame tell the
    // view.
    ASSERT_TRUE(AllocImage8(f.picture, 700, 500));
    std::memset(f.picture.data, 0, f.picture.byteSize);
    f.view->SetAllDirty(1);
    f.t.Frame();
    EXPECT_EQ(f.view->PictureWidth(), 700);
    // The source keeps its 592 x 401 size and clamps to 700 - 592 = 108 and 500 - 401 = 99.
    EXPECT_EQ(f.Src(), "108,99,700,500");
}

TEST(PictureView, ToolBarCommandsReachTheView)
{
    ViewFixture f;
    // The tool bar is 130 long and has 4 buttons; the comment on each click below names what that
    // button does.
    EXPECT_EQ(f.view->ToolBar().GetLength(), 130);
    ASSERT_EQ(f.view->ToolBar().Buttons().size(), 4u);
    // Each click is followed by two pumps before the zoom is read; one step in from the fit of 0.5
    // gives two thirds.
    f.view->ToolBar().Buttons()[0].button->Click(); // zoom in
    f.t.Pump();
    f.t.Pump();
    EXPECT_DOUBLE_EQ(f.view->Zoom(), 0.66666666666);
    f.view->ToolBar().Buttons()[3].button->Click(); // best fit
    f.t.Pump();
    f.t.Pump();
    EXPECT_DOUBLE_EQ(f.view->Zoom(), 0.5);
    // After best fit, real size sets 1:1 with the source at the picture's top-left corner.
    f.view->ToolBar().Buttons()[2].button->Click(); // real size
    f.t.Pump();
    f.t.Pump();
    EXPECT_DOUBLE_EQ(f.view->Zoom(), 1.0);
    EXPECT_EQ(f.Src(), "0,0,592,401");
}

TEST(PictureView, SixteenBitPicturesAndClearingOneSlot)
{
    ViewFixture f;
    ImageBuffer16 deep;
    ASSERT_TRUE(AllocImage16(deep, 300, 200));
    // Every channel of every pixel gets the 16-bit maximum, so the picture is opaque white.
    for (uint32_t i = 0; i < deep.pixelCount; ++i) {
        uint16_t* p = reinterpret_cast<uint16_t*>(deep.data) + size_t(i) * 4;
        p[0] = p[1] = p[2] = 0xFFFF;
        p[3] = 0xFFFF;
    }
    // The 16-bit picture takes the place of the fixture's 8-bit one; 300 x 200 fits in 592 x 401,
    // so the zoom is 1:1.
    f.view->SetImage16(&deep, nullptr);
    EXPECT_EQ(f.view->PictureWidth(), 300);
    EXPECT_DOUBLE_EQ(f.view->Zoom(), 1.0);
    f.view->SetImage8(nullptr, nullptr); // the 8-bit slot is already empty: the 16-bit picture stays
    f.t.Frame();
    const SRect shown = f.view->Shown();
    EXPECT_EQ(shown.Width(), 300);
    {
        // The view's image is read under the view's lock, because the render thread may be writing
        // it.
        platform::ScopedLock lock(f.view->Lock());
        // This is a pixel 5 in from the shown corner; after conversion to 8 bits, its byte 2 must
        // be near white.
        const uint8_t* p = f.view->Image().data + (size_t(shown.top + 5) * f.view->Image().width + shown.left + 5) * 4;
        EXPECT_GT(p[2], 240); // white reaches the view
    }
    // Clearing the 16-bit slot too leaves the view with no picture.
    f.view->SetImage16(nullptr, nullptr);
    EXPECT_EQ(f.view->GetFocusRect().Width(), 0); // no picture: no focus area
    FreeImageBuffer(deep);
}

TEST(PictureView, PressingTheBadgeOpensTheZoomMenu)
{
    ViewFixture f;
    // The frame lays out the badge before its rectangle is read.
    f.t.Frame();
    const SRect b = f.view->Badge();
    ASSERT_FALSE(b.IsEmpty());
    // A press inside the badge opens the zoom menu, owned by the view.
    f.view->OnLButtonDown(b.left + 3, b.top + 3, 0);
    CSMenu& menu = f.view->ZoomMenu();
    EXPECT_TRUE(menu.IsVisible());
    // The menu has 11 entries: the fit command with id 1, a separator, then nine more.
    ASSERT_EQ(menu.Count(), 11);
    EXPECT_EQ(menu.Item(0).commandId, 1);
    EXPECT_TRUE(menu.Item(1).separator);
    EXPECT_EQ(menu.m_owner, f.view);
    // Each entry's command sets its zoom; the first fits.
    struct Case { int item; double zoom; };
    // Item 2 sets 8, item 5 sets 1, item 6 sets two thirds and item 10 sets the 0.1 minimum.
    const Case cases[] = {{2, 8.0}, {5, 1.0}, {10, 0.1}, {6, 0.66666666666}};
    for (const Case& c : cases) {
        // Each command is delivered as a menu command message carrying the entry's commandId.
        SpriteMessage m;
        m.code = MSG_MENU_COMMAND;
        m.param1 = menu.Item(c.item).commandId;
        f.view->OnSpriteMessage(&m);
        EXPECT_NEAR(f.view->Zoom(), c.zoom, 1e-6) << c.item;
    }
    menu.Close(0);
    // Pressing it again builds the menu afresh.
    f.t.Frame();
    const SRect again = f.view->Badge();
    f.view->OnLButtonDown(again.left + 3, again.top + 3, 0);
    EXPECT_EQ(f.view->ZoomMenu().Count(), 11);
    f.view->ZoomMenu().Close(0);
}

TEST(PictureView, ToolBarButtonsStandInARowBeforeAnyResize)
{
    UiTestWindow t;
    SetUiImageSource(&ViewImages);
    ResetSharedUiImages();
    // Created at its size and never moved, as an editor tab makes it.
    CSPicView view;
    // The view is created straight on the window, with no parent and no later SetPos.
    ASSERT_TRUE(view.Create(nullptr, t.window.get(), 9, 1, 0, 0, 600, 440));
    const std::vector<ToolBarButton>& buttons = view.ToolBar().Buttons();
    ASSERT_EQ(buttons.size(), 4u);
    int right = 0;
    // Each button must have a width and start at or after the previous button's right edge, and
    // the last one must end within the tool bar.
    for (size_t i = 0; i < buttons.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(buttons[i].button, nullptr);
        const SRect r = buttons[i].button->Rect();
        EXPECT_GT(r.Width(), 0);
        EXPECT_GE(r.left, right) << "drawn over the button before it";
        right = r.right;
    }
    EXPECT_LE(right, view.ToolBar().Width());
    // The view's resources are released while the window still exists.
    view.ReleaseResources(1);
}

// The view's pixels against the whole visible part resampled into a picture of its own and
// blended on the cleared area, for opaque and translucent pictures of both depths, at zooms
// that sample 2 x 2, one that copies rows and ones that repeat pixels; a direct redraw blends
// over the last frame. The overview is left out: it is drawn over the picture afterwards.
TEST(PictureView, ViewPixelsAreTheVisiblePartResampledAndBlended)
{
    struct Case {
        double zoom; // 0: fit
        // left and top are the requested scroll position, clamped by ScrollTo like any other.
        int left, top;
        // translucent varies the alpha, deep shows a 16-bit copy, and again adds a direct
        // RenderView after the frame.
        bool translucent, deep, again;
    };
    const Case cases[] = {
        {0, 0, 0, false, false, false},        {1.0, 100, 37, false, false, false},
        {1.0, 100, 37, true, false, false},    {1.0, 591, 400, true, false, false},
        {0.333333333, 50, 40, true, false, false}, {0.5, 0, 0, false, false, false},
        {2.0, 300, 200, true, false, false},   {3.0, 7, 5, false, false, false},
        {0.25, 0, 0, true, false, false},      {1.0, 20, 30, true, false, true},
        {0.5, 0, 0, true, true, false},        {1.0, 100, 37, true, true, false},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.zoom) + " at " + std::to_string(c.left) + "," +
                                 std::to_string(c.top) + (c.translucent ? " translucent" : "") +
                                 (c.deep ? " 16-bit" : "") + (c.again ? " again" : "");
        ViewFixture f;
        ImageBuffer16 deep;
        for (int y = 0; y < f.picture.height; ++y)
            for (int x = 0; x < f.picture.width; ++x) {
                uint8_t* p = f.picture.data + (size_t(y) * f.picture.width + x) * 4;
                // The third byte mixes x and y, so neighbouring pixels differ in both directions.
                p[2] = uint8_t(x * 7 + y * 13);
                // Every alpha from 0 to 255, whole rows and columns of each.
                p[3] = c.translucent ? uint8_t((x / 3) * 5 + (y / 2) * 11) : 255;
            }
        if (c.deep) {
            ASSERT_TRUE(AllocImage16(deep, f.picture.width, f.picture.height));
            // The 16-bit picture is the 8-bit one times 257, xored with the index's low six bits,
            // so its low bits are not just a copy of its high byte.
            for (uint32_t i = 0; i < deep.pixelCount * 4; ++i)
                deep.data[i] = uint16_t(f.picture.data[i] * 257 ^ (i & 0x3F));
            // The 8-bit slot is emptied first, then the 16-bit picture is shown.
            f.view->SetImage8(nullptr, nullptr);
            f.view->SetImage16(&deep, u"Deep");
        }
        if (c.zoom > 0)
            f.view->SetZoom(c.zoom);
        f.view->ScrollTo(c.left, c.top);
        f.t.Frame();
        if (c.again)
            f.view->RenderView();

        // The lock is held while the view's image and rectangles are read and compared.
        std::unique_lock<platform::CriticalSection> lock(f.view->Lock());
        const ImageBuffer8& image = f.view->Image();
        const SRect s = f.view->Source(), area = f.view->Area(), nav = f.view->Navigator();
        // At 1:1 the expected size is the source size. At other zooms it is the source size times
        // the zoom, rounded to nearest and at least 1, so at 0.25 a 1184 x 802 source gives 296 x
        // 201, since 200.5 rounds up.
        int w = s.Width(), h = s.Height();
        if (std::fabs(f.view->Zoom() - 1) > 1e-10) {
            w = std::max(1, int(w * f.view->Zoom() + 0.5));
            h = std::max(1, int(h * f.view->Zoom() + 0.5));
        }
        // Shrinking takes two samples per axis, any other zoom one.
        const int samples = f.view->Zoom() < 1 ? 2 : 1;
        ImageBuffer8 sampled, want;
        // The reference resamples only the source rectangle of the picture, from the 16-bit copy
        // or the 8-bit picture.
        ASSERT_TRUE(c.deep ? ResizeImage16To8(deep, sampled, w, h, samples, s.left, s.top, s.right, s.bottom)
                           : ResizeImage8(f.picture, sampled, w, h, samples, s.left, s.top, s.right, s.bottom))
            << name;
        ASSERT_TRUE(AllocImage8(want, image.width, image.height));
        // The reference starts as a cleared image the size of the view's.
        std::memset(want.data, 0, want.byteSize);
        // The resampled part is centred in the area; a full 592 x 401 source at 1:1 starts at the
        // area's corner.
        const int x = area.left + (area.Width() - w) / 2, y = area.top + (area.Height() - h) / 2;
        // With again, the sampled picture is blended a second time on top of the first to match
        // the redraw.
        for (int k = 0; k < (c.again ? 2 : 1); ++k)
            BlendImage8(want, sampled, x, y, true, 256);
        EXPECT_EQ(f.view->Shown().left, x) << name;
        EXPECT_EQ(f.view->Shown().bottom, y + h) << name;
        int wrong = 0;
        std::string first;
        // Every area pixel outside the overview must match byte for byte, and only the first
        // mismatch is named.
        for (int py = area.top; py < area.bottom; ++py)
            for (int px = area.left; px < area.right; ++px) {
                if (px >= nav.left && px < nav.right && py >= nav.top && py < nav.bottom)
                    continue;
                const size_t at = (size_t(py) * image.width + px) * 4;
                if (std::memcmp(image.data + at, want.data + at, 4) != 0 && !wrong++)
                    first = std::to_string(px) + "," + std::to_string(py);
            }
        EXPECT_EQ(wrong, 0) << name << ": first at " << first;
        FreeImageBuffer(sampled);
        FreeImageBuffer(want);
        // The lock is dropped before the 16-bit slot is cleared and its buffer freed.
        lock.unlock();
        if (c.deep)
            f.view->SetImage16(nullptr, nullptr);
        FreeImageBuffer(deep);
    }
}
