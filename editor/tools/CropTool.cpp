// The crop tool: frame drag, resize, turn, ratio lock, keys, overlay and applying the crop.
#include "editor/tools/CropTool.h"

#include "editor/EditView.h"
#include "editor/EditorHost.h"
#include "editor/tools/LockRatioDialog.h"
#include "imaging/DocumentGeometry.h"
#include "imaging/DocumentUi.h"
#include "imaging/Draw8.h"
#include "imaging/HistoryStore.h"
#include "ui/MessageBox.h"
#include "ui/RenderWindow.h"
#include "ui/UiResources.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>

namespace {
constexpr double kPi = 3.14159265358979323846;

int RoundHalfUp(double v)
{
    // Rounds halves upward: 2.5 gives 3 and -2.5 gives -2.
    return int(std::floor(v + 0.5));
}

void TurnPoint(double x, double y, double cx, double cy, double a, double& ox, double& oy)
{
    // Turns (x,y) by a radians about (cx,cy). With image y pointing down, a positive a turns
    // clockwise on screen.
    const double c = std::cos(a), s = std::sin(a);
    ox = c * (x - cx) - s * (y - cy) + cx;
    oy = s * (x - cx) + c * (y - cy) + cy;
}

void SetProgramCursor(CSEditView* view, int number)
{
    // Cursors are cached per number across calls. A load is tried once per number, and a failed
    // one falls back to the cross cursor from then on.
    static std::map<int, platform::CustomCursor> cursors;
    static std::map<int, bool> loaded;
    if (!loaded.count(number))
        loaded[number] = LoadProgramCursor(number, 15, 15, cursors[number]) != 0;
    if (view && view->Window() && view->Window()->PlatformWindow()) {
        if (loaded[number])
            view->Window()->PlatformWindow()->SetCursor(cursors[number]);
        else
            view->Window()->SetCursor(platform::StandardCursor::Cross);
    }
}
} // namespace

double AngleOf(double x, double y, double cx, double cy)
{
    // atan2 instead of atan over |dx|: no division by zero straight above or below the centre.
    if (x == cx && y == cy)
        return 0;
    // Result lies in -pi..pi. With y down, positive angles lie below the centre.
    return std::atan2(y - cy, x - cx);
}

CCropTool::~CCropTool()
{
    FreeImageList8(icons);
}

int CCropTool::DocWidth() const
{
    CZDDoc* d = Doc();
    return d ? d->width : 0;
}

int CCropTool::DocHeight() const
{
    CZDDoc* d = Doc();
    return d ? d->height : 0;
}

bool CCropTool::ShiftDown() const
{
    return view && view->Window() && view->Window()->PlatformWindow() &&
           view->Window()->PlatformWindow()->IsKeyDown(platform::vk::Shift);
}

int CCropTool::Init(int32_t id, ImageBuffer8* iconImage, const char16_t* tooltipText)
{
    if (!CTool::Init(id, iconImage, tooltipText))
        return 0;
    // The panel is created only when not already listed, so a second Init reuses it.
    if (!panel.Listed() && !panel.Create(nullptr, nullptr, 30000 + id, 5, 0, 0, 100, 40))
        return 0;
    panel.m_background = 0;
    FreeImageList8(icons);
    ImageList8 lock, ok;
    // lock.png needs at least two 16-pixel frames and ok.png at least one 24-pixel frame.
    // Otherwise both strips are freed and Init fails.
    if (!LoadUiImageStrip(UiImageFolder::Skin, u"lock.png", 16, lock) || lock.size() < 2 ||
        !LoadUiImageStrip(UiImageFolder::Skin, u"ok.png", 24, ok) || ok.size() == 0) {
        FreeImageList8(lock);
        FreeImageList8(ok);
        return 0;
    }
    // icons holds the lock frames then the ok frames: index 0 locked, 1 unlocked, 2 the apply
    // button, as TakeRatio and DrawOverlay use them. The two local lists are emptied so they no
    // longer list the moved images.
    icons.items = lock.items;
    icons.items.insert(icons.items.end(), ok.items.begin(), ok.items.end());
    lock.items.clear();
    ok.items.clear();
    // Wide enough for the lock beside the whole label in every language ("Seitenverhältnis").
    const char16_t* label = UiText(u"cropProp");
    // Item width is the label width plus the unlocked icon's width and one pixel, at least 100.
    const int width = std::max(100, CPanelSprite::WidthForLabel(label) + (icons[1] ? icons[1]->width : 0) + 1);
    if (!panel.FindItem(kRatioItem) && !panel.AddItem(kRatioItem, 1, label, nullptr, icons[1], 0, 5, width, 35))
        return 0;
    optionPanel = &panel;
    return 1;
}

int CCropTool::Activate()
{
    CZDDoc* doc = Doc();
    if (!doc || doc->width <= 0 || doc->height <= 0)
        return 0;
    view->FitToWindow();
    // Each activation starts with no frame, no lock and no rotation. The ratio defaults to the
    // document's own: 4000x3000 gives 1.333 and centre (2000,1500).
    Locked([&] {
        framePresent = 0;
        ratioLock = 0;
        hitPart = kCropHitNone;
        dragging = 0;
        ratio = double(doc->width) / doc->height;
        ratioWidth = uint32_t(doc->width);
        ratioHeight = uint32_t(doc->height);
        angle = 0;
        centre = {doc->width / 2, doc->height / 2};
        rememberedHit = kCropHitNone;
        applyRect = {0, 0, 0, 0};
    });
    // The lock is off at every start: the item says so.
    if (icons.size() > 1)
        panel.SetItemIcon(kRatioItem, icons[1]);
    Redraw();
    return 1;
}

void CCropTool::DropFrame()
{
    Locked([&] {
        framePresent = 0;
        hitPart = kCropHitNone;
        dragging = 0;
    });
    Redraw();
}

// ---------------------------------------------------------------------------------------------
// The frame

int CCropTool::SetFrame(int fromStored, int keepAxis, int x1, int y1, int x2, int y2, double a)
{
    const double cx = centre.x, cy = centre.y;
    double left, top, right, bottom;
    bool swapX = false, swapY = false;
    // With fromStored, the stored upright frame is turned by a, which is how rotation works.
    // Otherwise a is ignored and the current angle used. The two points are opposite corners in
    // image pixels, turned back by -angle into the frame's upright space.
    if (fromStored) {
        left = frameLeft;
        top = frameTop;
        right = frameRight;
        bottom = frameBottom;
    } else {
        a = angle;
        TurnPoint(x1, y1, cx, cy, -a, left, top);
        TurnPoint(x2, y2, cx, cy, -a, right, bottom);
        // After sorting, swapX and swapY mark that the second point lies left of or above the
        // first. The ratio fix below then moves left or top, so the first point stays fixed.
        if (!(left < right)) {
            std::swap(left, right);
            swapX = true;
        }
        if (!(top < bottom)) {
            std::swap(top, bottom);
            swapY = true;
        }
        const double w = std::fabs(right - left), h = std::fabs(bottom - top);
        // d is the height error if width is kept and e the width error if height is kept. Since e
        // = r*d, the choice follows the ratio and keepAxis. With r 1.5, w 300, h 100: d 100 < e
        // 150, so keepAxis 0 sets height to 200 and keepAxis 1 sets width to 150.
        if (ratioLock || shiftFlag) {
            const double r = ratio > 0 ? ratio : 1;
            const double d = std::fabs(h - w / r), e = std::fabs(w - r * h);
            if ((d > e && !keepAxis) || (d < e && keepAxis)) {
                if (swapX)
                    left = right - r * h;
                else
                    right = left + r * h;
            } else {
                if (swapY)
                    top = bottom - w / r;
                else
                    bottom = top + w / r;
            }
        } else {
            // Unlocked, a zero-size side grows to one pixel away from the first point, so the
            // frame never collapses.
            if (w == 0) {
                if (swapX)
                    left = right - 1;
                else
                    right = left + 1;
            }
            if (h == 0) {
                if (swapY)
                    top = bottom - 1;
                else
                    bottom = top + 1;
            }
        }
    }
    // Corners in index order left-top, right-top, left-bottom, right-bottom are turned by a and
    // rounded, so 3 - i is always the diagonally opposite corner.
    SPoint c[4];
    const double xs[4] = {left, right, left, right}, ys[4] = {top, top, bottom, bottom};
    for (int i = 0; i < 4; ++i) {
        double ox, oy;
        TurnPoint(xs[i], ys[i], cx, cy, a, ox, oy);
        c[i] = {RoundHalfUp(ox), RoundHalfUp(oy)};
    }
    const int w = DocWidth(), h = DocHeight();
    // A frame being drawn has its corners pulled into the image. Any other change that would put a
    // corner outside is refused with 0 and nothing stored, which the slide search in OnMouseMove
    // relies on.
    if (clampCorners) {
        if (hitPart == kCropHitNew) {
            bool clamped = false;
            for (SPoint& p : c) {
                const SPoint q{std::clamp(p.x, 0, std::max(0, w - 1)), std::clamp(p.y, 0, std::max(0, h - 1))};
                clamped = clamped || q.x != p.x || q.y != p.y;
                p = q;
            }
            // An upright frame keeps what was clamped, so that a later turn starts from it.
            if (clamped && a == 0) {
                left = c[TL].x;
                top = c[TL].y;
                right = c[BR].x;
                bottom = c[BR].y;
            }
        } else {
            for (const SPoint& p : c)
                if (p.x < 0 || p.y < 0 || p.x > w - 1 || p.y > h - 1)
                    return 0;
        }
    }
    Locked([&] {
        frameLeft = left;
        frameTop = top;
        frameRight = right;
        frameBottom = bottom;
        for (int i = 0; i < 4; ++i)
            corners[i] = c[i];
        // Edge handles are the midpoints of top, right, bottom and left, in that order.
        edges[0] = {(c[TL].x + c[TR].x) / 2, (c[TL].y + c[TR].y) / 2};
        edges[1] = {(c[TR].x + c[BR].x) / 2, (c[TR].y + c[BR].y) / 2};
        edges[2] = {(c[BL].x + c[BR].x) / 2, (c[BL].y + c[BR].y) / 2};
        edges[3] = {(c[TL].x + c[BL].x) / 2, (c[TL].y + c[BL].y) / 2};
        // The centre moves only for a new shape. Turning the stored frame keeps it, so repeated
        // turns share one pivot.
        if (!fromStored)
            centre = {(c[0].x + c[1].x + c[2].x + c[3].x) / 4, (c[0].y + c[1].y + c[2].y + c[3].y) / 4};
    });
    Redraw();
    return 1;
}

int CCropTool::RowCrossings(int y, int (&xs)[4]) const
{
    static constexpr int kEdges[4][2] = {{TL, TR}, {TR, BR}, {BR, BL}, {BL, TL}};
    int n = 0;
    for (const auto& e : kEdges) {
        const SPoint a = corners[e[0]], b = corners[e[1]];
        // Horizontal edges add no crossing. The half-open row range counts a vertex shared by two
        // edges once. The product is widened to 64 bits before the division.
        if (a.y == b.y)
            continue;
        if (y < std::min(a.y, b.y) || y >= std::max(a.y, b.y))
            continue;
        xs[n++] = int(a.x + int64_t(y - a.y) * (b.x - a.x) / (b.y - a.y));
    }
    return n;
}

int CCropTool::IsInsideFrame(int x, int y) const
{
    int xs[4];
    // Even-odd test: inside when an odd number of crossings lie at or left of x. Take an upright
    // frame with sides at x 10 and 20: x 15 counts 1 and is inside, x 20 counts 2 and is outside.
    // The left column is therefore inside and the right one outside.
    const int n = RowCrossings(y, xs);
    int count = 0;
    for (int i = 0; i < n; ++i)
        count += x >= xs[i] ? 1 : 0;
    return count & 1;
}

SPoint CCropTool::ClampPoint(SPoint p) const
{
    if (!clampCorners)
        return p;
    return {std::clamp(p.x, 0, std::max(0, DocWidth() - 1)), std::clamp(p.y, 0, std::max(0, DocHeight() - 1))};
}

int CCropTool::UpdateFreeCorners(int store)
{
    const double cx = centre.x, cy = centre.y;
    double d[4][2];
    // Corners are turned back by -angle into the frame's upright space before the checks.
    for (int i = 0; i < 4; ++i)
        TurnPoint(corners[i].x, corners[i].y, cx, cy, -angle, d[i][0], d[i][1]);
    // Signed distance of p from the line a-b (positive on the right of a->b, image y down).
    auto side = [](const double* a, const double* b, const double* p) {
        const double len = std::hypot(b[0] - a[0], b[1] - a[1]);
        if (len == 0)
            return 0.0;
        return ((b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0])) / len;
    };
    const double l12 = std::hypot(d[2][0] - d[1][0], d[2][1] - d[1][1]);
    const double l03 = std::hypot(d[3][0] - d[0][0], d[3][1] - d[0][1]);
    // Upright rectangle (image y down): seen along top-right -> bottom-left, top-left lies on
    // the positive side and bottom-right on the negative; along top-left -> bottom-right,
    // bottom-left on the positive side and top-right on the negative.
    const double s0 = side(d[1], d[2], d[0]), s3 = side(d[1], d[2], d[3]);
    const double s2 = side(d[0], d[3], d[2]), s1 = side(d[0], d[3], d[1]);
    // Each corner must lie at least a tenth of the opposite diagonal's length off that diagonal,
    // on the side an upright rectangle has, so twisted, folded or nearly flat shapes are refused.
    // In a 100-pixel square the diagonal is 141.4 and top-left lies 70.7 off it, past 14.1.
    if (l12 == 0 || l03 == 0 || !(s0 >= l12 / 10 && s3 <= -l12 / 10 && s2 >= l03 / 10 && s1 <= -l03 / 10))
        return 0;
    // With store 0 this only checks.
    if (!store)
        return 1;
    SPoint c[4];
    for (int i = 0; i < 4; ++i) {
        double ox, oy;
        TurnPoint(d[i][0], d[i][1], cx, cy, angle, ox, oy);
        c[i] = {RoundHalfUp(ox), RoundHalfUp(oy)};
    }
    // freeCorners keeps the upright-space corners that rotations in Drag turn from. The centre is
    // rebuilt as the average of the rounded corners.
    Locked([&] {
        for (int i = 0; i < 4; ++i) {
            freeCorners[i][0] = d[i][0];
            freeCorners[i][1] = d[i][1];
            corners[i] = c[i];
        }
        centre = {(c[0].x + c[1].x + c[2].x + c[3].x) / 4, (c[0].y + c[1].y + c[2].y + c[3].y) / 4};
    });
    Redraw();
    return 1;
}

int CCropTool::Drag(SPoint p)
{
    // Shift is read at every drag step and acts like the ratio lock in SetFrame.
    shiftFlag = ShiftDown() ? 1 : 0;
    if (freeCornerMode) {
        // In free-corner mode a corner drag moves that corner alone and an inside drag moves all
        // four by the offset from the press. A shape UpdateFreeCorners refuses is undone and 0
        // returned.
        if (hitPart >= kCropHitTopLeft && hitPart <= kCropHitBottomRight) {
            const SPoint old = corners[hitPart];
            Locked([&] { corners[hitPart] = p; });
            if (UpdateFreeCorners(1))
                return 1;
            Locked([&] { corners[hitPart] = old; });
            return 0;
        }
        if (hitPart == kCropHitInside) {
            SPoint old[4];
            std::copy(corners, corners + 4, old);
            Locked([&] {
                for (int i = 0; i < 4; ++i)
                    corners[i] = {cornersAtPress[i].x + p.x - pressPoint.x, cornersAtPress[i].y + p.y - pressPoint.y};
            });
            if (UpdateFreeCorners(1))
                return 1;
            Locked([&] { std::copy(old, old + 4, corners); });
            return 0;
        }
    }
    switch (hitPart) {
    case kCropHitTopLeft:
    case kCropHitTopRight:
    case kCropHitBottomLeft:
    case kCropHitBottomRight: {
        // The opposite corner, 3 - hitPart, stays fixed.
        const SPoint o = corners[3 - hitPart];
        return SetFrame(0, 0, o.x, o.y, p.x, p.y, 0);
    }
    case kCropHitTop:
    case kCropHitRight:
    case kCropHitBottom:
    case kCropHitLeft: {
        // The line of an adjacent edge, the opposite corner and the kept axis of each edge.
        static constexpr int kLine[4][2] = {{BL, TL}, {BL, BR}, {TR, BR}, {TR, TL}};
        static constexpr int kOpposite[4] = {BR, TL, TL, BR};
        static constexpr int kKeep[4] = {1, 0, 1, 0};
        const int e = hitPart - kCropHitTop;
        // The pointer is projected onto the line of an adjacent edge, so only the dragged edge
        // moves. t is the projection's parameter from a toward b, from the law of cosines. Top
        // edge of an upright frame TL (10,10), BR (50,50), pointer (30,0): a (10,50), b (10,10), t
        // 1.25, q (10,0), and the frame runs from (50,50) to (10,0).
        const SPoint a = corners[kLine[e][0]], b = corners[kLine[e][1]];
        const double ab2 = double(b.x - a.x) * (b.x - a.x) + double(b.y - a.y) * (b.y - a.y);
        if (ab2 == 0)
            return 0;
        const double pa2 = double(p.x - a.x) * (p.x - a.x) + double(p.y - a.y) * (p.y - a.y);
        const double pb2 = double(p.x - b.x) * (p.x - b.x) + double(p.y - b.y) * (p.y - b.y);
        const double t = (ab2 + pa2 - pb2) / (2 * ab2);
        const SPoint q{RoundHalfUp(a.x + t * (b.x - a.x)), RoundHalfUp(a.y + t * (b.y - a.y))};
        const SPoint o = corners[kOpposite[e]];
        return SetFrame(0, kKeep[e], o.x, o.y, q.x, q.y, 0);
    }
    case kCropHitInside: {
        // A move shifts the two press-time corners that are diagonally opposite.
        const int dx = p.x - pressPoint.x, dy = p.y - pressPoint.y;
        return SetFrame(0, 0, cornersAtPress[TL].x + dx, cornersAtPress[TL].y + dy, cornersAtPress[BR].x + dx,
                        cornersAtPress[BR].y + dy, 0);
    }
    case kCropHitOutside: {
        // A pointer on the centre has no direction: ignored.
        if ((p.x == centre.x && p.y == centre.y) || (pressPoint.x == centre.x && pressPoint.y == centre.y))
            return 0;
        // The angle at press plus the pointer's swing around the centre since the press, wrapped
        // into -pi..pi. Pressing right of centre and moving straight below adds pi/2.
        double a = AngleOf(p.x, p.y, centre.x, centre.y) + angleAtPress - AngleOf(pressPoint.x, pressPoint.y, centre.x, centre.y);
        a = std::remainder(a, 2 * kPi);
        // Free mode turns the stored upright corners by the full angle with no image-bounds test.
        if (freeCornerMode) {
            SPoint c[4];
            for (int i = 0; i < 4; ++i) {
                double ox, oy;
                TurnPoint(freeCorners[i][0], freeCorners[i][1], centre.x, centre.y, a, ox, oy);
                c[i] = {RoundHalfUp(ox), RoundHalfUp(oy)};
            }
            Locked([&] {
                std::copy(c, c + 4, corners);
                angle = a;
            });
            Redraw();
            return 1;
        }
        // The stored frame is turned, and the angle is kept only if SetFrame accepted the result.
        if (!SetFrame(1, 0, 0, 0, 0, 0, a))
            return 0;
        Locked([&] { angle = a; });
        return 1;
    }
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Pointer

void CCropTool::SetCursorFor(int part)
{
    if (!view || !view->Window())
        return;
    CRenderWindow* w = view->Window();
    switch (part) {
    case kCropHitNew: SetProgramCursor(view, 149); return;
    case kCropHitOutside: SetProgramCursor(view, 188); return;
    case kCropHitInside: w->SetCursor(platform::StandardCursor::SizeAll); return;
    case kCropHitApply: w->SetCursor(platform::StandardCursor::Hand); return;
    case kCropHitNone: w->SetCursor(platform::StandardCursor::Arrow); return;
    default: break;
    }
    // Sizing handles get a cursor by their direction from the centre: within about 7 degrees of
    // horizontal (dy under dx/8) left-right, likewise up-down, otherwise a diagonal. The sign of
    // dx*dy in y-down coordinates picks which diagonal.
    const SPoint h = part < 4 ? corners[part] : edges[part - 4];
    const int dx = std::abs(h.x - centre.x), dy = std::abs(h.y - centre.y);
    if (8 * dy < dx)
        w->SetCursor(platform::StandardCursor::SizeWE);
    else if (8 * dx < dy)
        w->SetCursor(platform::StandardCursor::SizeNS);
    else if (int64_t(h.y - centre.y) * (h.x - centre.x) <= 0)
        w->SetCursor(platform::StandardCursor::SizeNESW);
    else
        w->SetCursor(platform::StandardCursor::SizeNWSE);
}

void CCropTool::UpdateHover(SPoint p)
{
    int part = kCropHitNone;
    if (!framePresent) {
        part = kCropHitNew;
    } else {
        // Hit tolerance is in image pixels, six screen pixels but at least three: zoom 0.5 gives
        // 12 and zoom 4 gives 3.
        const double zoom = view && view->Zoom() > 0 ? view->Zoom() : 1.0;
        const int tolerance = std::max(3, int(6 / zoom));
        // Corners are tested before edge midpoints and the first handle in range wins. Free-corner
        // mode has no edge handles.
        for (int i = 0; i < 8 && part == kCropHitNone; ++i) {
            if (i >= 4 && freeCornerMode)
                break;
            const SPoint h = i < 4 ? corners[i] : edges[i - 4];
            if (std::abs(p.x - h.x) < tolerance && std::abs(p.y - h.y) < tolerance)
                part = i;
        }
        if (part == kCropHitNone) {
            // The apply button is tested in view terms against the rectangle DrawOverlay stores,
            // read under the lock. Then inside means move and outside means rotate. Rotation is
            // offered only for a single-layer document or with rotateAlways, otherwise the part
            // stays none.
            const SPoint v = ImageToView(p.x, p.y);
            SRect button{};
            Locked([&] { button = applyRect; });
            CZDDoc* doc = Doc();
            if (button.right > button.left && v.x >= button.left && v.x < button.right && v.y >= button.top &&
                v.y < button.bottom)
                part = kCropHitApply;
            else if (IsInsideFrame(p.x, p.y))
                part = kCropHitInside;
            else if ((doc && doc->LayerCount() == 1) || rotateAlways)
                part = kCropHitOutside;
        }
    }
    // Redraws only when the part changes, but the cursor is set every time.
    if (part != hitPart) {
        Locked([&] { hitPart = part; });
        Redraw();
    }
    SetCursorFor(part);
}

int CCropTool::OnButtonDown(int isLeft, int x, int y, uint32_t)
{
    if (!isLeft)
        return 1;
    if (dragging)
        return 1;
    // Press point and press angle are the bases every Drag call measures from.
    pressPoint = ViewToImage(x, y);
    lastPointer = pressPoint;
    angleAtPress = angle;
    if (framePresent) {
        // The pointer may have jumped here in one motion with no hover seen on the way.
        UpdateHover(pressPoint);
        if (hitPart == kCropHitApply) {
            ApplyAndEnd();
            return 1;
        }
        if (hitPart == kCropHitNone)
            return 1;
        // The corners at press are the base for move drags. In free-corner mode a rotation first
        // refreshes freeCorners from the corners as they stand.
        std::copy(corners, corners + 4, cornersAtPress);
        if (freeCornerMode && hitPart == kCropHitOutside)
            UpdateFreeCorners(1);
        BeginCapture();
    } else {
        // With no frame, any left press starts a new one.
        BeginCapture();
        Locked([&] { hitPart = kCropHitNew; });
    }
    Locked([&] { dragging = 1; });
    // Forgetting the remembered point makes the first slide search start from the previous
    // pointer.
    rememberedHit = kCropHitNone;
    return 1;
}

int CCropTool::OnMouseMove(int, int lastX, int lastY, int x, int y)
{
    const SPoint p = ViewToImage(x, y);
    const SPoint previous = ViewToImage(lastX, lastY);
    if (!dragging) {
        UpdateHover(p);
        return 1;
    }
    // AutoScroll gets the pointer shifted by the canvas area's origin.
    if (view)
        view->AutoScroll(x + view->CanvasArea().left, y + view->CanvasArea().top);
    // A new frame follows the pointer directly, since SetFrame clamps it rather than refusing it.
    if (hitPart == kCropHitNew) {
        shiftFlag = ShiftDown() ? 1 : 0;
        SetFrame(0, 0, pressPoint.x, pressPoint.y, p.x, p.y, 0);
        // A drawn frame is shown at once; it counts as present from the release on.
        RefreshPreview();
        return 1;
    }
    // The slide search: the frame follows the pointer to the accepted point closest to it on
    // the way from where it last was accepted.
    SPoint s = rememberedHit == hitPart ? rememberedPoint : previous;
    SPoint target = p;
    if (clampCorners) {
        s = ClampPoint(s);
        target = ClampPoint(target);
    }
    SPoint best = s;
    bool found = false;
    if (Drag(target)) {
        best = target;
        found = true;
    } else {
        // Otherwise the walk goes along the pixel line from s toward the target, which already
        // failed, and keeps the accepted point nearest the pointer in city-block distance. From
        // (0,0) to (10,4) that is ten steps with q = (k, round(0.4k)). Each accepted Drag moves
        // the frame, so best is applied again, and that is s when nothing was found.
        const int steps = std::max(std::abs(target.x - s.x), std::abs(target.y - s.y));
        int bestDistance = 1000000;
        for (int k = 0; k < steps; ++k) {
            const SPoint q{s.x + RoundHalfUp(double(target.x - s.x) * k / steps),
                           s.y + RoundHalfUp(double(target.y - s.y) * k / steps)};
            const int distance = std::abs(q.x - p.x) + std::abs(q.y - p.y);
            if (distance < bestDistance && Drag(q)) {
                bestDistance = distance;
                best = q;
                found = true;
            }
        }
        Drag(best);
    }
    // The accepted point is remembered per part as the next search's start.
    if (found) {
        rememberedHit = hitPart;
        rememberedPoint = best;
    }
    RefreshPreview();
    return 1;
}

int CCropTool::OnButtonUp(int isLeft, int x, int y, uint32_t)
{
    if (!isLeft || !dragging)
        return 1;
    // A new frame becomes present only if its final shape is accepted.
    if (hitPart == kCropHitNew) {
        const SPoint p = ViewToImage(x, y);
        shiftFlag = ShiftDown() ? 1 : 0;
        if (SetFrame(0, 0, pressPoint.x, pressPoint.y, p.x, p.y, 0))
            Locked([&] { framePresent = 1; });
    }
    Locked([&] {
        hitPart = kCropHitNone;
        dragging = 0;
    });
    if (capture)
        EndCapture();
    Redraw();
    RefreshPreview();
    return 1;
}

void CCropTool::OnCaptureLost()
{
    // The capture is already gone, so it is cleared first. The frame stays as last accepted.
    capture = 0;
    if (!dragging)
        return;
    Locked([&] {
        hitPart = kCropHitNone;
        dragging = 0;
    });
    Redraw();
    RefreshPreview();
}

int CCropTool::OnDoubleClick(int isLeft, int, int, uint32_t)
{
    if (!isLeft || !framePresent)
        return 0;
    ApplyAndEnd();
    return 1;
}

int CCropTool::OnKey(uint32_t code, int isVirtualKey)
{
    if (CFrameTool::OnKey(code, isVirtualKey))
        return 1;
    // The base tool gets every key first. After that, only virtual arrow keys 37..40 nudge, and
    // only with a frame and no drag.
    if (!isVirtualKey || code < 37 || code > 40 || !framePresent || dragging)
        return 0;
    return OnNudgeKey(code);
}

int CCropTool::OnNudgeKey(uint32_t key)
{
    switch (key) {
    // 27 ends the tool.
    case 27: EndTool(); break;
    case 37: Nudge(-1, 0); break;
    case 38: Nudge(0, -1); break;
    case 39: Nudge(1, 0); break;
    case 40: Nudge(0, 1); break;
    default: break;
    }
    return 1;
}

void CCropTool::Nudge(int dx, int dy)
{
    const double zoom = view && view->Zoom() > 0 ? view->Zoom() : 1.0;
    // The step is about one screen pixel in image pixels, at least one: zoom 0.25 gives 4.
    const int step = std::max(1, int(1 / zoom));
    if (freeCornerMode) {
        SPoint old[4];
        std::copy(corners, corners + 4, old);
        Locked([&] {
            for (SPoint& c : corners)
                c = {c.x + dx * step, c.y + dy * step};
        });
        // Free corners move together and a refused shape is undone. Otherwise SetFrame moves the
        // frame, refusing a move past the image when clamping.
        if (!UpdateFreeCorners(1))
            Locked([&] { std::copy(old, old + 4, corners); });
    } else {
        const SPoint a = corners[TL], b = corners[BR];
        SetFrame(0, 0, a.x + dx * step, a.y + dy * step, b.x + dx * step, b.y + dy * step, 0);
    }
    RefreshPreview();
}

// ---------------------------------------------------------------------------------------------
// Apply

int CCropTool::Apply()
{
    CZDDoc* doc = Doc();
    if (!doc)
        return 0;
    BusyScope busy;
    // The whole document is copied first. The copy becomes the undo step and is restored from on
    // failure.
    auto copy = std::make_unique<CZDDoc>();
    if (!copy->CopyFrom(*doc))
        return 0;
    int ok = 0;
    if (angle != 0) {
        CZDLayer* layer = doc->GetCurrentLayer();
        if (layer) {
            // The quadrilateral is given in the layer's own pixels.
            int32_t points[4][2];
            // Corner points are given relative to the current layer's position.
            for (int i = 0; i < 4; ++i) {
                points[i][0] = corners[i].x - layer->x;
                points[i][1] = corners[i].y - layer->y;
            }
            QuadCrop quad;
            ok = quad.ApplyToDocument(*doc, points);
            if (ok) {
                // Only the cut-out layer is left, at the origin.
                std::lock_guard guard(doc->lock);
                const int keep = doc->current;
                // Other layers are removed from the highest index down, so indices still to visit
                // are unaffected. The kept layer ends at index 0.
                for (int i = doc->LayerCount() - 1; i >= 0; --i)
                    if (i != keep) {
                        doc->layers[size_t(i)]->FreePixels();
                        doc->layers.erase(doc->layers.begin() + i);
                    }
                doc->current = 0;
                doc->layers[0]->x = 0;
                doc->layers[0]->y = 0;
            }
        }
    } else {
        // An upright frame crops to the rectangle from the top-left to the bottom-right corner.
        ok = CropDocument(*doc, {corners[TL].x, corners[TL].y, corners[BR].x, corners[BR].y});
    }
    HistoryStore* history = view ? view->History() : nullptr;
    // The step is added only when the history has a document, and a failed add counts as a failed
    // crop.
    if (ok && history && history->document &&
        !history->AddStep(kHistoryDocument, 0, UiText(u"hisCrop"), false, 0, nullptr, 0, nullptr, copy.get()))
        ok = 0;
    // Failure puts the copy back and re-renders.
    if (!ok) {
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
// Ratio

void CCropTool::OnPanelMessage(SpriteMessage* m)
{
    if (!m || m->code != MSG_PANEL_CLICK || m->param1 != kRatioItem)
        return;
    int lock = ratioLock;
    // The dialog opens with the locked numbers, or with the document size while unlocked.
    uint32_t w = ratioLock ? ratioWidth : uint32_t(std::max(0, DocWidth()));
    uint32_t h = ratioLock ? ratioHeight : uint32_t(std::max(0, DocHeight()));
    if (RunLockRatioDialog(lock, w, h) == 1)
        TakeRatio(lock, w, h);
}

void CCropTool::TakeRatio(int lock, uint32_t w, uint32_t h)
{
    // A zero width or height is ignored and the last ratio kept.
    if (w == 0 || h == 0)
        return;
    ratioWidth = w;
    ratioHeight = h;
    ratioLock = lock ? 1 : 0;
    // For example, 16 by 9 gives 1.777.
    ratio = double(w) / double(h);
    if (icons.size() > 1)
        panel.SetItemIcon(kRatioItem, icons[ratioLock ? 0 : 1]);
    // Locking with a frame present refits it at once from its top-left to its bottom-right corner.
    if (ratioLock && framePresent) {
        const SPoint a = corners[TL], b = corners[BR];
        SetFrame(0, 0, a.x, a.y, b.x, b.y, 0);
    }
    Redraw();
}

// ---------------------------------------------------------------------------------------------
// Overlay (render thread, canvas lock held)

void CCropTool::DrawOverlay(ImageBuffer8& overlay, uint32_t)
{
    // Draws only with a frame or while a new one is being drawn.
    if (!overlay.data || !view || (!framePresent && !dragging))
        return;
    if (!framePresent && hitPart != kCropHitNew)
        return;
    const CSEditView::Mapping m = view->GetMapping();
    // Image to overlay pixels: offset into the visible part, scale by zoom, round, then shift from
    // the picture to the canvas area. The column mapping below inverts it.
    auto toView = [&](SPoint p) {
        return SPoint{int((p.x - m.visible.left) * m.zoom + 0.5) + m.picture.left - m.area.left,
                      int((p.y - m.visible.top) * m.zoom + 0.5) + m.picture.top - m.area.top};
    };
    SPoint v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = toView(corners[i]);
    if (shadeOutside && m.zoom > 0) {
        // The image point of each overlay column and row, then each row's crossings: the same
        // answer as the per-pixel even-odd test.
        std::vector<int> column(size_t(overlay.width));
        for (int x = 0; x < overlay.width; ++x)
            column[size_t(x)] = int((x + m.area.left - m.picture.left) / m.zoom + 0.5) + m.visible.left;
        for (int y = 0; y < overlay.height; ++y) {
            const int iy = int((y + m.area.top - m.picture.top) / m.zoom + 0.5) + m.visible.top;
            int xs[4];
            const int n = RowCrossings(iy, xs);
            uint8_t* row = overlay.data + size_t(y) * overlay.width * 4;
            for (int x = 0; x < overlay.width; ++x) {
                const int ix = column[size_t(x)];
                int count = 0;
                for (int i = 0; i < n; ++i)
                    count += ix >= xs[i] ? 1 : 0;
                // Even counts lie outside the frame and are brightened with white at alpha 64.
                if (!(count & 1)) {
                    uint8_t* px = row + size_t(x) * 4;
                    px[0] = px[1] = px[2] = 255;
                    px[3] = 64;
                }
            }
        }
    }
    constexpr uint32_t kFrameColour = 0xE6E6E6;
    DrawPen pen;
    MovePenTo8(pen, v[TL].x, v[TL].y);
    DrawLineTo8(overlay, pen, kFrameColour, 10, false, 255, v[TR].x, v[TR].y);
    DrawLineTo8(overlay, pen, kFrameColour, 10, false, 255, v[BR].x, v[BR].y);
    DrawLineTo8(overlay, pen, kFrameColour, 10, false, 255, v[BL].x, v[BL].y);
    DrawLineTo8(overlay, pen, kFrameColour, 10, false, 255, v[TL].x, v[TL].y);
    // While a new frame is drawn only its outline shows.
    if (!framePresent)
        return;
    // large means both the top and right edges are longer than 100 overlay pixels. It gates the
    // crosses and places the button.
    const bool large = std::hypot(v[TR].x - v[TL].x, v[TR].y - v[TL].y) > 100 &&
                       std::hypot(v[BR].x - v[TR].x, v[BR].y - v[TR].y) > 100;
    if (drawGuides) {
        // third gives the point one third of the way from a to b, or two thirds when twice is set.
        // Four lines split the frame in thirds each way, the first at alpha 128 and the rest at
        // 220.
        auto third = [](SPoint a, SPoint b, bool twice) {
            return twice ? SPoint{(a.x + 2 * b.x) / 3, (a.y + 2 * b.y) / 3} : SPoint{(2 * a.x + b.x) / 3, (2 * a.y + b.y) / 3};
        };
        auto line = [&](SPoint a, SPoint b, int alpha) {
            MovePenTo8(pen, a.x, a.y);
            DrawLineTo8(overlay, pen, kFrameColour, 10, true, alpha, b.x, b.y);
        };
        line(third(v[TL], v[BL], false), third(v[TR], v[BR], false), 128);
        line(third(v[TL], v[BL], true), third(v[TR], v[BR], true), 220);
        line(third(v[TL], v[TR], true), third(v[BL], v[BR], true), 220);
        line(third(v[TL], v[TR], false), third(v[BL], v[BR], false), 220);
        if (large) {
            // Small crosses at 0.382 and 0.618 of each side.
            for (double fu : {0.382, 0.618})
                for (double fv : {0.382, 0.618}) {
                    // Along the frame's own edges: across the top edge, down the left edge.
                    const double x = v[TL].x + fu * (v[TR].x - v[TL].x) + fv * (v[BL].x - v[TL].x);
                    const double y = v[TL].y + fu * (v[TR].y - v[TL].y) + fv * (v[BL].y - v[TL].y);
                    const int cx = RoundHalfUp(x), cy = RoundHalfUp(y);
                    MovePenTo8(pen, cx - 3, cy);
                    DrawLineTo8(overlay, pen, kFrameColour, 10, false, 255, cx + 4, cy);
                    MovePenTo8(pen, cx, cy - 3);
                    DrawLineTo8(overlay, pen, kFrameColour, 10, false, 255, cx, cy + 4);
                }
        }
    }
    if (const ImageList8* shared = SharedIconFrames()) {
        // Shared frames 10 and 11 are drawn at the corners and edge midpoints, centred by a
        // 5-pixel shift.
        auto handle = [&](size_t frame, SPoint p) {
            if (frame < shared->size() && (*shared)[frame])
                BlendImage8(overlay, *(*shared)[frame], p.x - 5, p.y - 5, true, 256);
        };
        for (const SPoint& p : v)
            handle(10, p);
        if (!freeCornerMode)
            for (const SPoint& e : edges)
                handle(11, toView(e));
    }
    if (icons.size() > 2 && icons[2]) {
        const SPoint c = toView(centre);
        SPoint at{c.x - 12, c.y - 12};
        // A small frame moves the 24-pixel button beside the centre toward the overlay's middle:
        // 82 left when the centre is in the right half, otherwise 70 right.
        if (!large)
            at.x = c.x > overlay.width / 2 ? c.x - 82 : c.x + 70;
        // Full strength when hovered, otherwise 192*256/255, which is 192 after integer division.
        BlendImage8(overlay, *icons[2], at.x, at.y, true, hitPart == kCropHitApply ? 256 : 192 * 256 / 255);
        // The rectangle is stored here for UpdateHover's hit test.
        applyRect = {at.x, at.y, at.x + 24, at.y + 24};
    }
}
