// The free crop tool: corners moved onto a slanted object, resampled into an upright picture.
#include "editor/tools/FreeCropTool.h"

#include "editor/EditView.h"
#include "editor/EditorHost.h"
#include "imaging/DocumentGeometry.h"
#include "imaging/DocumentUi.h"
#include "imaging/Draw8.h"
#include "imaging/HistoryStore.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "ui/MessageBox.h"
#include "ui/PictureHint.h"
#include "ui/RenderWindow.h"
#include "ui/UiResources.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

namespace {
constexpr int kYes = 6;

// Loads the program cursor once, on the first call, and keeps the result in the statics; a failed
// load is not retried. When the load failed or there is no platform window, the view window gets
// the standard cross instead.
void SetDrawCursor(CSEditView* view)
{
    static platform::CustomCursor cursor;
    static int loaded = -1;
    if (loaded < 0)
        loaded = LoadProgramCursor(149, 15, 15, cursor) ? 1 : 0;
    if (!view || !view->Window())
        return;
    if (loaded && view->Window()->PlatformWindow())
        view->Window()->PlatformWindow()->SetCursor(cursor);
    else
        view->Window()->SetCursor(platform::StandardCursor::Cross);
}

// Bounds that stay valid when the picture is smaller than the range (lo above hi).
int ClampInto(int v, int lo, int hi)
{
    // The max is applied last, so lo wins when the range is empty: lo 1, hi 0 (a picture one pixel
    // wide) and v 5 give min(5, 0) = 0, then max(1, 0) = 1.
    return std::max(lo, std::min(v, hi));
}
} // namespace

CFreeCropTool::~CFreeCropTool()
{
    // Frees the apply button strip loaded by Init.
    FreeImageList8(icons);
}

int CFreeCropTool::Init(int32_t id, ImageBuffer8* iconImage, const char16_t* tooltipText)
{
    if (!CTool::Init(id, iconImage, tooltipText))
        return 0;
    // The panel is created only when it is not already listed, with item id 30000 plus the tool
    // id.
    if (!panel.Listed() && !panel.Create(nullptr, nullptr, 30000 + id, 5, 0, 0, 100, 40))
        return 0;
    panel.m_background = 0;
    // Freed before the load so a repeated Init starts from an empty list; an empty strip fails
    // Init, and DrawOverlay draws icons[0] as the apply button.
    FreeImageList8(icons);
    if (!LoadUiImageStrip(UiImageFolder::Skin, u"ok.png", 24, icons) || icons.size() == 0)
        return 0;
    if (!panel.FindItem(kDemoItem) &&
        !panel.AddItem(kDemoItem, 1, UiText(u"demonstration"), nullptr, nullptr, 0, 5, 100, 35))
        return 0;
    // The option panel is handed over only after every step above succeeded.
    optionPanel = &panel;
    return 1;
}

int CFreeCropTool::Activate()
{
    CZDDoc* doc = Doc();
    // Refuses an empty picture, more than one layer (after telling the user), and a selection or
    // masks unless the user answers Yes.
    if (!doc || doc->width <= 0 || doc->height <= 0)
        return 0;
    if (doc->LayerCount() > 1) {
        EditorAsk(UiText(u"freecropnolayer"), kMbInformation, kMbOk);
        return 0;
    }
    // Refusing is enough to end the tool: the tool page makes no tool current then.
    if ((doc->selection.data || !doc->masks.empty()) &&
        EditorAsk(UiText(u"freecropwarning"), kMbWarning, kMbYesNo) != kYes)
        return 0;
    view->FitToWindow();
    // Clears hover, drag, frame and button state under the lock because the render thread reads
    // these fields in DrawOverlay.
    Locked([&] {
        hitPart = kHitNone;
        dragging = 0;
        framePresent = 0;
        dragRect = {-1, -1, -1, -1};
        applyRect = {0, 0, 0, 0};
    });
    Redraw();
    return 1;
}

// Clears the same state as Activate but leaves the view's zoom alone.
void CFreeCropTool::DropFrame()
{
    Locked([&] {
        framePresent = 0;
        dragRect = {-1, -1, -1, -1};
        hitPart = kHitNone;
        dragging = 0;
        applyRect = {0, 0, 0, 0};
    });
    Redraw();
}

void CFreeCropTool::OnPanelMessage(SpriteMessage* m)
{
    // Only a click on the demonstration item is handled; it shows freecropdemo.jpg from the skin
    // folder beside the program.
    if (!m || m->code != MSG_PANEL_CLICK || m->param1 != kDemoItem)
        return;
    const platform::String16 path =
        platform::JoinPath(platform::JoinPath(platform::ProgramFolder(), u"skin"), u"freecropdemo.jpg");
    ShowPictureHint(path.c_str(), UiText(u"demonstration"));
}

// ---------------------------------------------------------------------------------------------
// The frame

void CFreeCropTool::SetFrameRect(int left, int top, int right, int bottom)
{
    // The two points may come in any order; they are sorted first, and a zero-width or zero-height
    // rectangle is ignored.
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    if (left == right || top == bottom)
        return;
    CZDDoc* doc = Doc();
    // Without a document w and h are 0, so right becomes at most -1 and the check below returns.
    const int w = doc ? doc->width : 0, h = doc ? doc->height : 0;
    left = std::max(left, 0);
    top = std::max(top, 0);
    // Corners are kept on pixels: a 100x80 picture turns (-5, 10, 120, 50) into corners (0, 10),
    // (99, 10), (0, 50) and (99, 50).
    right = std::min(right, w - 1);
    bottom = std::min(bottom, h - 1);
    // Clamped into a picture one pixel wide or high there is no rectangle left either.
    if (right <= left || bottom <= top)
        return;
    Locked([&] {
        corners[TL] = {left, top};
        corners[TR] = {right, top};
        corners[BL] = {left, bottom};
        corners[BR] = {right, bottom};
        dragRect = {left, top, right, bottom};
        framePresent = 1;
    });
    Redraw();
}

void CFreeCropTool::ConstrainCorners(int moved)
{
    CZDDoc* doc = Doc();
    const int w = doc ? doc->width : 0, h = doc ? doc->height : 0;
    // Works on a copy and writes all four corners back under the lock in one step, so the overlay
    // never sees half the rules applied.
    SPoint c[4];
    std::copy(corners, corners + 4, c);
    const int g = kMinGap;
    // A corner dragged across the opposite side stops short of it; the others stay put (the
    // rules in turn would push the corners before it away and can fold the quadrilateral).
    auto rule = [&](int i) { return moved < 0 || moved == i; };
    if (rule(TL)) {
        // TL stays at least kMinGap left of TR and BR and above BL and BR: with TR.x 90 and BR.x
        // 92, dragging TL to x 95 leaves it at 90 - kMinGap.
        c[TL].x = std::min({c[TL].x, c[TR].x - g, c[BR].x - g});
        c[TL].y = std::min({c[TL].y, c[BL].y - g, c[BR].y - g});
    }
    if (rule(TR)) {
        c[TR].x = std::max({c[TR].x, c[BL].x + g, c[TL].x + g});
        c[TR].y = std::min({c[TR].y, c[BL].y - g, c[BR].y - g});
    }
    if (rule(BL)) {
        c[BL].x = std::min({c[BL].x, c[TR].x - g, c[BR].x - g});
        c[BL].y = std::max({c[BL].y, c[TL].y + g, c[TR].y + g});
    }
    if (rule(BR)) {
        c[BR].x = std::max({c[BR].x, c[TL].x + g, c[BL].x + g});
        c[BR].y = std::max({c[BR].y, c[TL].y + g, c[TR].y + g});
    }
    // After the gap rules every corner is held inside 1..w-1 and 1..h-1.
    for (SPoint& p : c) {
        p.x = ClampInto(p.x, 1, w - 1);
        p.y = ClampInto(p.y, 1, h - 1);
    }
    Locked([&] { std::copy(c, c + 4, corners); });
    Redraw();
}

void CFreeCropTool::Drag(SPoint p)
{
    if (hitPart >= TL && hitPart <= BR) {
        // The raw point is stored first, then only the dragged corner's rule is applied.
        Locked([&] { corners[hitPart] = p; });
        ConstrainCorners(hitPart);
    } else if (hitPart == kHitNew) {
        const SRect r{std::min(pressPoint.x, p.x), std::min(pressPoint.y, p.y), std::max(pressPoint.x, p.x),
                      std::max(pressPoint.y, p.y)};
        // SetFrameRect is called only when the rectangle differs from the last one stored.
        if (r.left != dragRect.left || r.top != dragRect.top || r.right != dragRect.right || r.bottom != dragRect.bottom)
            SetFrameRect(r.left, r.top, r.right, r.bottom);
    }
}

// ---------------------------------------------------------------------------------------------
// Pointer

void CFreeCropTool::UpdateHover(SPoint p)
{
    int part = kHitNone;
    if (!framePresent) {
        part = kHitNew;
    } else {
        // A missing view or a zero zoom counts as zoom 1.
        const double zoom = view && view->Zoom() > 0 ? view->Zoom() : 1.0;
        // Six screen pixels in image pixels, never below 3: zoom 0.5 gives 12, and zoom 4 gives
        // int(1.5) = 1, raised to 3.
        const int tolerance = std::max(3, int(6 / zoom));
        // Corners are tried in index order, so where two tolerance squares overlap the lower index
        // wins.
        for (int i = 0; i < 4 && part == kHitNone; ++i)
            if (std::abs(p.x - corners[i].x) < tolerance && std::abs(p.y - corners[i].y) < tolerance)
                part = i;
        if (part == kHitNone) {
            // applyRect is in view pixels, written by DrawOverlay, so the image point is mapped
            // back to view coordinates; a zero-width rectangle means no button was drawn.
            const SPoint v = ImageToView(p.x, p.y);
            SRect b{};
            Locked([&] { b = applyRect; });
            if (b.right > b.left && v.x >= b.left && v.x < b.right && v.y >= b.top && v.y < b.bottom)
                part = kHitApply;
        }
    }
    // Redraws only when the part changes, since the overlay highlights by hitPart.
    if (part != hitPart) {
        Locked([&] { hitPart = part; });
        Redraw();
    }
    if (!view || !view->Window())
        return;
    if (part == kHitNew)
        SetDrawCursor(view);
    else if (part >= TL && part <= BR)
        view->Window()->SetCursor(platform::StandardCursor::SizeAll);
    else if (part == kHitApply)
        view->Window()->SetCursor(platform::StandardCursor::Hand);
    else
        view->Window()->SetCursor(platform::StandardCursor::Arrow);
}

int CFreeCropTool::OnButtonDown(int isLeft, int x, int y, uint32_t)
{
    if (!isLeft || dragging)
        return 1;
    const SPoint p = ViewToImage(x, y);
    // A press without a move before it still finds what lies under the pointer.
    UpdateHover(p);
    if (hitPart == kHitApply) {
        ApplyAndEnd();
        return 1;
    }
    // No drag starts; the release then sees kHitNone and drops the frame.
    if (hitPart == kHitNone)
        return 1;
    BeginCapture();
    Locked([&] { dragging = 1; });
    // The press point is kept only for a new frame; corner drags use the pointer directly.
    if (hitPart == kHitNew)
        pressPoint = p;
    return 1;
}

int CFreeCropTool::OnMouseMove(int, int, int, int x, int y)
{
    const SPoint p = ViewToImage(x, y);
    if (dragging) {
        // AutoScroll is given the pointer shifted by the canvas area's top-left.
        if (view)
            view->AutoScroll(x + view->CanvasArea().left, y + view->CanvasArea().top);
        Drag(p);
    } else {
        UpdateHover(p);
    }
    return 1;
}

int CFreeCropTool::OnButtonUp(int isLeft, int x, int y, uint32_t)
{
    if (!isLeft)
        return 1;
    if (dragging) {
        // The release point sets the final rectangle, so a press and release without a move in
        // between still yields a frame.
        if (hitPart == kHitNew) {
            const SPoint p = ViewToImage(x, y);
            SetFrameRect(pressPoint.x, pressPoint.y, p.x, p.y);
        }
        Locked([&] {
            // hitPart is reset so the next move finds the part again.
            hitPart = kHitNone;
            dragging = 0;
        });
        if (capture)
            EndCapture();
        Redraw();
    } else if (hitPart == kHitNone) {
        // A click beside the corners and the button drops the frame.
        DropFrame();
    }
    return 1;
}

void CFreeCropTool::OnCaptureLost()
{
    // Cleared first so no later EndCapture is attempted for a capture that is already gone.
    capture = 0;
    if (!dragging)
        return;
    // The drag ends with the frame as the last Drag left it; no final rectangle is taken.
    Locked([&] {
        hitPart = kHitNone;
        dragging = 0;
    });
    Redraw();
}

int CFreeCropTool::OnDoubleClick(int isLeft, int, int, uint32_t)
{
    // A double click anywhere applies a drawn frame.
    if (isLeft && framePresent)
        ApplyAndEnd();
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Apply

int CFreeCropTool::Apply()
{
    CZDDoc* doc = Doc();
    if (!doc || !framePresent)
        return 0;
    CZDLayer* layer = doc->GetCurrentLayer();
    if (!layer)
        return 0;
    BusyScope busy;
    // A full copy of the document is kept so any failure below restores it.
    auto copy = std::make_unique<CZDDoc>();
    if (!copy->CopyFrom(*doc))
        return 0;
    int32_t points[4][2];
    for (int i = 0; i < 4; ++i) {
        // Corners are in document pixels; QuadCrop receives them relative to the current layer's
        // offset.
        points[i][0] = corners[i].x - layer->x;
        points[i][1] = corners[i].y - layer->y;
    }
    QuadCrop quad;
    int ok = quad.ApplyToDocument(*doc, points);
    if (ok) {
        // Document lock first, then layer lock, while the layer offset is reset to 0.
        std::lock_guard guard(doc->lock);
        std::lock_guard layerGuard(layer->lock);
        layer->x = 0;
        layer->y = 0;
    }
    HistoryStore* history = view ? view->History() : nullptr;
    // A step is added only when the history has a document; a failed step counts as a failed apply
    // and rolls back.
    if (ok && history && history->document &&
        !history->AddStep(kHistoryDocument, 0, UiText(u"hisfreecrop"), false, 0, nullptr, 0))
        ok = 0;
    if (!ok) {
        // Restoring and rendering again leaves the document as it was before, as Apply's contract
        // requires.
        doc->CopyFrom(*copy);
        if (view)
            view->RenderView();
        return 0;
    }
    doc->modified = 1;
    if (view) {
        view->UpdateImageSize();
        view->FitToWindow();
        view->RenderView();
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Overlay (render thread, canvas lock held)

void CFreeCropTool::DrawOverlay(ImageBuffer8& overlay, uint32_t)
{
    // Reset on every draw so UpdateHover finds no stale button once the frame is gone.
    applyRect = {0, 0, 0, 0};
    if (!overlay.data || !view || !framePresent)
        return;
    const CSEditView::Mapping m = view->GetMapping();
    auto toView = [&](SPoint p) {
        // Image to view pixels, rounded: the offset into the visible part, times zoom, plus the
        // picture's place in the canvas area.
        return SPoint{int((p.x - m.visible.left) * m.zoom + 0.5) + m.picture.left - m.area.left,
                      int((p.y - m.visible.top) * m.zoom + 0.5) + m.picture.top - m.area.top};
    };
    SPoint v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = toView(corners[i]);
    constexpr uint32_t kFrameColour = 0xE6E6E6;
    DrawPen pen;
    // Drawn TL, TR, BR, BL and back to TL, walking round the quadrilateral rather than in index
    // order.
    MovePenTo8(pen, v[TL].x, v[TL].y);
    DrawLineTo8(overlay, pen, kFrameColour, 10, false, 255, v[TR].x, v[TR].y);
    DrawLineTo8(overlay, pen, kFrameColour, 10, false, 255, v[BR].x, v[BR].y);
    DrawLineTo8(overlay, pen, kFrameColour, 10, false, 255, v[BL].x, v[BL].y);
    DrawLineTo8(overlay, pen, kFrameColour, 10, false, 255, v[TL].x, v[TL].y);
    if (const ImageList8* shared = SharedIconFrames(); shared && shared->size() > 10 && (*shared)[10])
        for (const SPoint& p : v)
            BlendImage8(overlay, *(*shared)[10], p.x - 5, p.y - 5, true, 256);
    if (icons.size() > 0 && icons[0]) {
        // The integer mean of the corners: (0, 0), (100, 0), (0, 60) and (100, 60) give (50, 30),
        // where the button's top-left corner goes.
        const SPoint c{(corners[0].x + corners[1].x + corners[2].x + corners[3].x) / 4,
                       (corners[0].y + corners[1].y + corners[2].y + corners[3].y) / 4};
        const SPoint at = toView(c);
        BlendImage8(overlay, *icons[0], at.x, at.y, true, 256);
        applyRect = {at.x, at.y, at.x + icons[0]->width, at.y + icons[0]->height};
    }
}
