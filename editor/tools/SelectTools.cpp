// The polygon, free-hand, rectangle and ellipse selection tools and their shape masks.
#include "editor/tools/SelectTools.h"

#include "editor/EditView.h"
#include "imaging/DocumentGeometry.h"
#include "imaging/Draw8.h"
#include "ui/RenderWindow.h"
#include "ui/UiResources.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

CZDDoc* CSelectTool::Doc() const
{
    // Null when the tool has no view; Commit and the mask builders then build and apply nothing.
    return view ? view->Document() : nullptr;
}

bool CSelectTool::ShiftDown() const
{
    // Each link of the view, window and platform window chain is checked, so the key reads as up
    // whenever any of them is missing.
    return view && view->Window() && view->Window()->PlatformWindow() &&
           view->Window()->PlatformWindow()->IsKeyDown(platform::vk::Shift);
}

bool CSelectTool::ControlDown() const
{
    return view && view->Window() && view->Window()->PlatformWindow() &&
           view->Window()->PlatformWindow()->IsKeyDown(platform::vk::Control);
}

template <class F>
void CSelectTool::EditPoints(F f)
{
    // Every change to the point list goes through here so it happens under the view's lock, and a
    // reader holding that lock never sees the list mid-change; without a view f runs directly.
    if (view) {
        platform::ScopedLock lock(view->Lock());
        f();
    } else {
        f();
    }
}

void CSelectTool::Redraw()
{
    if (view)
        view->InvalidateOverlay();
}

void CSelectTool::SetCursorNumber(int number)
{
    // Both maps last for the program's run: a cursor number is loaded once, and a failed load is
    // remembered as false, so it is not tried again and the current cursor is left as it is.
    static std::map<int, platform::CustomCursor> cursors;
    static std::map<int, bool> loaded;
    if (!loaded.count(number))
        loaded[number] = LoadProgramCursor(number, 15, 15, cursors[number]) != 0;
    if (loaded[number] && view && view->Window() && view->Window()->PlatformWindow())
        view->Window()->PlatformWindow()->SetCursor(cursors[number]);
}

int CSelectTool::Activate()
{
    // Activation always starts idle in replace mode; points left from an unfinished polygon are
    // kept only for the same document.
    tracking = 0;
    mode = kSelectReplace;
    // An unfinished polygon continues only on the document it was begun on.
    if (Doc() != m_pointsDocument)
        EditPoints([&] { points.clear(); });
    m_pointsDocument = Doc();
    return 1;
}

void CSelectTool::SetSelectionMode(int32_t m)
{
    // Ignored while a shape is tracked, so pressing or releasing a modifier mid-shape does not
    // change how that shape combines with the selection.
    if (!tracking)
        mode = m;
}

void CSelectTool::UpdateCursor()
{
    SetCursorNumber(145 + mode);
}

void CSelectTool::ModeFromKeys(bool shift, bool control)
{
    // Shift alone adds, Control alone subtracts and neither replaces; with both held no branch
    // matches and the mode stays as it was.
    if (shift && !control)
        SetSelectionMode(kSelectAdd);
    else if (!shift && control)
        SetSelectionMode(kSelectSubtract);
    else if (!shift && !control)
        SetSelectionMode(kSelectReplace);
}

int CSelectTool::OnModifierKey(uint32_t)
{
    ModeFromKeys(ShiftDown(), ControlDown());
    UpdateCursor();
    return 1;
}

int CSelectTool::OnMouseMove(int, int, int, int x, int y)
{
    // x and y are relative to the canvas area, so its top-left is added back before
    // auto-scrolling; the base reports the move as unhandled, and the subclasses call it first and
    // return their own result.
    if (view)
        view->AutoScroll(x + view->CanvasArea().left, y + view->CanvasArea().top);
    return 0;
}

void CSelectTool::OnCaptureLost()
{
    // Losing the mouse capture finishes the shape as though it were completed, rather than leaving
    // tracking set with no capture.
    Commit();
}

int CSelectTool::BuildShapeMask(Plane8&)
{
    // A tool without a shape builds nothing, and Commit then only ends tracking.
    return 0;
}

void CSelectTool::StartShape(SPoint p)
{
    // Replace mode drops the old selection and renders the view at once, so the old selection is
    // not shown while the new shape is drawn.
    if (mode == kSelectReplace && view) {
        view->DropSelection();
        view->RenderView();
    }
    tracking = 1;
    BeginCapture();
    EditPoints([&] { points.push_back(p); });
    // Ties the point list to this document, which Activate checks before keeping an unfinished
    // polygon.
    m_pointsDocument = Doc();
    lastPoint = p;
    Redraw();
}

void CSelectTool::Commit()
{
    CZDDoc* doc = Doc();
    Plane8 mask;
    // BuildShapeMask must succeed and leave data; an all-zero mask is then treated like no mask,
    // so a shape that covers no pixel leaves the selection and the modified flag untouched.
    if (doc && BuildShapeMask(mask) && mask.data) {
        bool any = false;
        for (uint32_t i = 0; i < mask.byteSize && !any; ++i)
            any = mask.data[i] != 0;
        if (any) {
            Plane8 old{};
            {
                std::lock_guard guard(doc->lock);
                // In replace, and in add when there is no selection or its size differs, the
                // document takes over the mask's buffer: mask is emptied so the FreePlane8 below
                // does not free it, and the replaced selection is kept in old to be freed after
                // the lock is released.
                if (mode == kSelectReplace) {
                    old = doc->selection;
                    doc->selection = mask;
                    mask = Plane8{};
                } else if (mode == kSelectAdd) {
                    if (!doc->selection.data || doc->selection.width != mask.width ||
                        doc->selection.height != mask.height) {
                        old = doc->selection;
                        doc->selection = mask;
                        mask = Plane8{};
                    } else {
                        // Same-sized planes are merged into the existing selection; mask keeps its
                        // own buffer and is freed below.
                        UnionPlane8(doc->selection, mask);
                    }
                } else {
                    // Subtracting from no selection leaves none.
                    SubtractPlane8(doc->selection, mask);
                }
            }
            FreePlane8(old);
            doc->modified = 1;
        }
    }
    FreePlane8(mask);
    tracking = 0;
    // EndCapture runs only when capture is set; capture is then cleared either way.
    if (capture)
        EndCapture();
    capture = 0;
    Redraw();
}

// ---- polygon ----

void CPolygonSelTool::DrawOverlay(ImageBuffer8& overlay, uint32_t)
{
    // Under the canvas lock: the point list does not change meanwhile.
    if (points.empty() || !overlay.data)
        return;
    // Draws the polyline through all points in view coordinates, then a last segment to lastPoint,
    // the rubber band that follows the mouse.
    DrawPen pen;
    const SPoint first = ImageToView(points[0].x, points[0].y);
    MovePenTo8(pen, first.x, first.y);
    for (size_t i = 1; i < points.size(); ++i) {
        const SPoint q = ImageToView(points[i].x, points[i].y);
        DrawLineTo8(overlay, pen, 0xFFFFFF, 10, false, 255, q.x, q.y);
    }
    const SPoint end = ImageToView(lastPoint.x, lastPoint.y);
    DrawLineTo8(overlay, pen, 0xFFFFFF, 10, false, 255, end.x, end.y);
}

SPoint CPolygonSelTool::Constrain(SPoint p, bool shift) const
{
    // Only in replace mode, with Shift held and a point already placed, is the new point snapped
    // against the last one: nearly horizontal, nearly vertical or at 45 degrees.
    if (mode != kSelectReplace || points.empty() || !shift)
        return p;
    const SPoint l = points.back();
    const int dx = std::abs(p.x - l.x), dy = std::abs(p.y - l.y);
    // A ratio under one third snaps to an axis. From (0,0), (10,2) has dy 2 < 10/3 and gives
    // (10,0); (10,8) fails both tests and becomes the diagonal (10,10).
    if (dy < dx / 3)
        return {p.x, l.y};
    if (dx < dy / 3)
        return {l.x, p.y};
    return {p.x, p.y < l.y ? l.y - dx : l.y + dx};
}

int CPolygonSelTool::OnButtonDown(int isLeft, int x, int y, uint32_t)
{
    const SPoint p = ViewToImage(x, y);
    if (isLeft) {
        // A left click with no points starts a clicked polygon; later left clicks add corners
        // until one lands near the first.
        if (points.empty()) {
            lasso = 0;
            StartShape(p);
        } else {
            const SPoint f = ImageToView(points[0].x, points[0].y);
            // Closing is tested in view pixels, within 2 on each axis of the first point, so the
            // target size does not change with zoom.
            if (std::abs(x - f.x) < 3 && std::abs(y - f.y) < 3) {
                Commit();
            } else {
                const SPoint c = Constrain(p);
                EditPoints([&] { points.push_back(c); });
                lastPoint = c;
            }
        }
    } else if (points.empty()) {
        // A right click with no points starts a lasso, drawn by moving with the button held and
        // committed on its release in OnButtonUp.
        lasso = 1;
        StartShape(p);
        UpdateCursor();
    } else if (points.size() >= 2) {
        // A right click during a clicked polygon removes the last corner, but never the first one.
        EditPoints([&] { points.pop_back(); });
        lastPoint = Constrain(p);
    }
    Redraw();
    return 1;
}

int CPolygonSelTool::OnButtonUp(int isLeft, int, int, uint32_t)
{
    // Only the end of a lasso commits here; releases during a clicked polygon leave it open.
    if (!isLeft && lasso && tracking)
        Commit();
    lasso = 0;
    UpdateCursor();
    Redraw();
    return 1;
}

int CPolygonSelTool::OnDoubleClick(int, int, int, uint32_t)
{
    if (!points.empty())
        Commit();
    return 1;
}

int CPolygonSelTool::OnMouseMove(int leftPressed, int lastX, int lastY, int x, int y)
{
    CSelectTool::OnMouseMove(leftPressed, lastX, lastY, x, y);
    // Moves with the left button held add nothing; only the AutoScroll above applies to them.
    if (leftPressed)
        return 1;
    if (points.empty()) {
        UpdateCursor();
        return 1;
    }
    const SPoint p = ViewToImage(x, y);
    if (lasso) {
        lastPoint = p;
        const SPoint l = points.back();
        // The lasso stores a point only after a move of more than one image pixel on some axis
        // from the last stored one, which keeps the list short; lastPoint still follows every
        // move.
        if (std::abs(p.x - l.x) > 1 || std::abs(p.y - l.y) > 1)
            EditPoints([&] { points.push_back(p); });
    } else {
        lastPoint = Constrain(p);
        const SPoint f = ImageToView(points[0].x, points[0].y);
        // Within the same 2-pixel reach that closes the polygon on a click, cursor 148 is shown
        // instead of the mode cursor.
        if (std::abs(x - f.x) < 3 && std::abs(y - f.y) < 3)
            SetCursorNumber(148);
        else
            UpdateCursor();
    }
    Redraw();
    return 1;
}

void CPolygonSelTool::Reset()
{
    EditPoints([&] { points.clear(); });
}

void CPolygonSelTool::UpdateCursor()
{
    // Lasso cursors are numbered from 193 and clicked-polygon cursors from 145, each offset by the
    // mode.
    SetCursorNumber((lasso ? 193 : 145) + mode);
}

int CPolygonSelTool::BuildShapeMask(Plane8& destination)
{
    CZDDoc* doc = Doc();
    // Fewer than three points cannot enclose area; the points are dropped and no mask is built.
    if (points.size() < 3 || !doc) {
        EditPoints([&] { points.clear(); });
        return 0;
    }
    std::vector<PolygonPoint> closed;
    closed.reserve(points.size() + 1);
    for (const SPoint& p : points)
        closed.push_back({p.x, p.y});
    // The polygon is closed by repeating its first point unless the last one already equals it, so
    // three distinct corners give four entries.
    if (closed.back().x != closed.front().x || closed.back().y != closed.front().y)
        closed.push_back(closed.front());
    // Three points whose last equals the first stay at three entries and are refused here.
    if (closed.size() < 4 || !AllocPlane8(destination, doc->width, doc->height))
        return 0;
    // The plane is document-sized and cleared first, so the fill only has to set the inside.
    std::memset(destination.data, 0, destination.byteSize);
    // The fill keeps to the plane: corners outside the document are cut there.
    if (FillPolygonMask(closed.data(), int(closed.size()), destination) != 0)
        return 0;
    // The finished polygon's points are cleared, so the next left click starts a new one.
    EditPoints([&] { points.clear(); });
    return 1;
}

// ---- free-hand ----

int CFreeSelTool::OnButtonDown(int, int x, int y, uint32_t)
{
    // A press while already tracking is ignored; otherwise leftover points are cleared so the new
    // shape starts alone.
    if (!tracking) {
        EditPoints([&] { points.clear(); });
        StartShape(ViewToImage(x, y));
    }
    return 1;
}

int CFreeSelTool::OnButtonUp(int, int, int, uint32_t)
{
    if (tracking)
        Commit();
    return 1;
}

int CFreeSelTool::OnMouseMove(int leftPressed, int lastX, int lastY, int x, int y)
{
    CSelectTool::OnMouseMove(leftPressed, lastX, lastY, x, y);
    UpdateCursor();
    if (tracking) {
        const SPoint p = ViewToImage(x, y);
        // Same thinning as the lasso: a point is stored only after a move of more than one image
        // pixel.
        if (points.empty() || std::abs(p.x - points.back().x) > 1 || std::abs(p.y - points.back().y) > 1)
            EditPoints([&] { points.push_back(p); });
        lastPoint = p;
        Redraw();
    }
    return 1;
}

void CFreeSelTool::UpdateCursor()
{
    SetCursorNumber(193 + mode);
}

// ---- rectangle ----

int CRectSelTool::OnButtonDown(int, int x, int y, uint32_t)
{
    if (!tracking) {
        EditPoints([&] { points.clear(); });
        // The press point is the fixed corner; UpdateShape with that same point yields an empty
        // outline until the mouse moves.
        anchor = ViewToImage(x, y);
        StartShape(anchor);
        UpdateShape(anchor);
    }
    return 1;
}

int CRectSelTool::OnButtonUp(int, int, int, uint32_t)
{
    if (tracking)
        Commit();
    return 1;
}

int CRectSelTool::OnMouseMove(int leftPressed, int lastX, int lastY, int x, int y)
{
    CSelectTool::OnMouseMove(leftPressed, lastX, lastY, x, y);
    UpdateCursor();
    if (tracking)
        UpdateShape(ViewToImage(x, y));
    return 1;
}

void CRectSelTool::UpdateCursor()
{
    SetCursorNumber(193 + mode);
}

SPoint CRectSelTool::Square(SPoint p) const
{
    CZDDoc* doc = Doc();
    // Squaring applies only with Shift held and when the document has no selection; otherwise the
    // point is used as it is.
    if (!ShiftDown() || (doc && doc->selection.data))
        return p;
    const int dx = std::abs(p.x - anchor.x), dy = std::abs(p.y - anchor.y);
    // The longer side is cut to the shorter one, keeping the direction from the anchor: anchor
    // (0,0) and (10,4) give (4,4).
    if (dx > dy)
        p.x = p.x > anchor.x ? anchor.x + dy : anchor.x - dy;
    else
        p.y = p.y > anchor.y ? anchor.y + dx : anchor.y - dx;
    return p;
}

void CRectSelTool::UpdateShape(SPoint p)
{
    p = Square(p);
    std::vector<SPoint> shape;
    SPoint end = p;
    // The outline is a closed five-point loop from the top-left corner, e.g. anchor (10,10) and
    // (4,20) give corners 4,10 to 10,20; a zero-width or zero-height box leaves the list empty.
    // lastPoint ends at the top-left, so the overlay's rubber band adds no extra segment.
    if (p.x != anchor.x || p.y != anchor.y) {
        const int l = std::min(p.x, anchor.x), t = std::min(p.y, anchor.y);
        const int r = std::max(p.x, anchor.x), b = std::max(p.y, anchor.y);
        if (r > l && b > t) {
            shape = {{l, t}, {r, t}, {r, b}, {l, b}, {l, t}};
            end = {l, t};
        }
    }
    EditPoints([&] { points = std::move(shape); });
    lastPoint = end;
    Redraw();
}

// ---- ellipse ----

std::vector<SPoint> EllipseOutline(int left, int top, int right, int bottom)
{
    std::vector<SPoint> out;
    // One outline point per pixel of width plus height, plus two: box (0,0,10,6) gives 18 points,
    // starting at angle 0 in the middle of the right edge, (10,3) after adding 0.5 and truncating.
    const int n = (right - left) + (bottom - top) + 2;
    const double pi = 3.14159265;
    out.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const double a = 2 * pi * i / n;
        out.push_back({int((std::cos(a) + 1) * (right - left) * 0.5 + left + 0.5),
                       int((std::sin(a) + 1) * (bottom - top) * 0.5 + top + 0.5)});
    }
    return out;
}

int BuildEllipseMask(Plane8& destination, int width, int height, int left, int top, int right, int bottom)
{
    // An empty or inverted box, or a failed allocation, builds no mask.
    if (right <= left || bottom <= top || !AllocPlane8(destination, width, height))
        return 0;
    std::memset(destination.data, 0, destination.byteSize);
    const double w = right - left, h = bottom - top;
    // Only the box can be inside; the rest stays 0.
    const int x0 = std::max(0, left - 1), x1 = std::min(width, right + 2);
    const int y0 = std::max(0, top - 1), y1 = std::min(height, bottom + 2);
    for (int y = y0; y < y1; ++y) {
        uint8_t* row = destination.data + size_t(y) * width;
        for (int x = x0; x < x1; ++x) {
            int count = 0;
            // Each pixel is sampled on a 3 by 3 grid offset by half a pixel either way (one pixel
            // spans 2/w in u), in coordinates where the ellipse is the unit circle.
            for (int k = -1; k <= 1; ++k)
                for (int m = -1; m <= 1; ++m) {
                    const double u = (x - left) * 2 / w - 1 + k / w;
                    const double v = (y - top) * 2 / h - 1 + m / h;
                    if (std::sqrt(u * u + v * v) <= 1)
                        ++count;
                }
            // The inside count becomes a soft edge: 9 of 9 gives 255, 4 of 9 gives 113, none gives
            // 0.
            row[x] = uint8_t(count * 255 / 9);
        }
    }
    return 1;
}

void CRoundSelTool::UpdateShape(SPoint p)
{
    p = Square(p);
    const int l = std::min(p.x, anchor.x), t = std::min(p.y, anchor.y);
    const int r = std::max(p.x, anchor.x), b = std::max(p.y, anchor.y);
    std::vector<SPoint> shape;
    // A degenerate box clears the stored box so BuildShapeMask builds nothing, and leaves the
    // outline empty.
    if (r == l || b == t) {
        boxLeft = boxTop = boxRight = boxBottom = 0;
        lastPoint = p;
    } else {
        boxLeft = l;
        boxTop = t;
        boxRight = r;
        boxBottom = b;
        shape = EllipseOutline(l, t, r, b);
        // lastPoint is the outline's first point, so the overlay's final segment joins the loop's
        // end back to its start.
        lastPoint = shape.front();
    }
    EditPoints([&] { points = std::move(shape); });
    Redraw();
}

int CRoundSelTool::BuildShapeMask(Plane8& destination)
{
    // The outline is cleared whatever happens, so the overlay stops showing it even when no mask
    // is built.
    EditPoints([&] { points.clear(); });
    Redraw();
    CZDDoc* doc = Doc();
    if (!doc || boxRight <= boxLeft || boxBottom <= boxTop)
        return 0;
    const int ok = BuildEllipseMask(destination, doc->width, doc->height, boxLeft, boxTop, boxRight, boxBottom);
    // The stored box is reset after use, so a second Commit without a new drag builds nothing.
    boxLeft = boxTop = boxRight = boxBottom = 0;
    return ok;
}
