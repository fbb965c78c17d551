// The self-drawn window frame. Moving and resizing are left to the window system through the
// hit zones (the platform's hit test), so a drag never fights the window manager.
#include "ui/Frame.h"

#include "imaging/Draw8.h"
#include "ui/RenderWindow.h"
#include "ui/TicketRegistry.h"
#include "ui/UiSeams.h"

#include <algorithm>

CFrame::CFrame()
{
    SetFlags(0x1 | SF_INPUT);
    SetEnabled(1);
}

CFrame::~CFrame()
{
    // The buttons are members: released here, never deleted.
    CFrame::ReleaseResources(1);
}

// The button ids 2, 3 and 4 are the command codes OnSpriteMessage switches on: minimise, maximise
// and close. Any failed load, create or setup makes the whole creation fail.
int CFrame::OnCreate()
{
    if (!LoadUiImage(UiImageFolder::Skin, u"title.png", m_title))
        return 0;
    struct Spec { CSButton& button; int id; const char16_t* icon; };
    // The maximise button starts with the restore icon because m_maximised starts at 1.
    const Spec specs[] = {{m_close, 4, u"close.png"}, {m_maximise, 3, u"restore.png"}, {m_minimise, 2, u"minimal.png"}};
    for (const Spec& s : specs) {
        if (!s.button.Create(this, m_window, s.id, 2, 0, 0, 21, 15))
            return 0;
        if (!s.button.Setup(nullptr, s.icon, 0, 0, 0, 21, 15))
            return 0;
        AddChild(&s.button);
    }
    return 1;
}

void CFrame::ReleaseResources(int flag)
{
    {
        platform::ScopedLock lock(m_lock);
        FreeImageBuffer(m_title);
    }
    CSprite::ReleaseResources(flag);
}

void CFrame::SetPos(int x, int y, int width, int height)
{
    CSprite::SetPos(x, y, width, height);
    // The buttons are laid out from the right edge in 22-pixel steps, 8 pixels down. For a width
    // of 1000, close sits at 971, maximise at 949 and minimise at 927, each 21 wide with one pixel
    // between them.
    m_close.SetPos(width - 29, 8, 21, 15);
    m_maximise.SetPos(width - 51, 8, 21, 15);
    m_minimise.SetPos(width - 73, 8, 21, 15);
}

int CFrame::OnDraw(uint32_t)
{
    // Drawing happens only when the whole sprite is marked dirty and its buffer exists. The skin
    // frame is tiled first, then the title picture is blended over it.
    if (!AllDirty() || !m_image.data)
        return 0;
    if (const ImageBuffer8* frame = SharedUiImage(u"frame.png"))
        TileFrame8(m_image, *frame, 0, 0);
    if (m_title.data)
        BlendImage8(m_image, m_title, 2, -2, true, 256);
    InvalidateRect(0, 0, 0, 0, 1);
    return 1;
}

// This reports no content only for a rectangle lying wholly inside the border and below the top
// band. For example, at 1000 x 700, {8, 64, 992, 692} gives 0, while a rectangle reaching up to y
// = 60 gives 1.
int CFrame::HasContentIn(const SRect& r)
{
    if (!m_image.data)
        return 0;
    const int w = m_image.width, h = m_image.height;
    if (r.left >= kBorder && r.right <= w - kBorder && r.top >= kTopBand && r.bottom <= h - kBorder)
        return 0;
    return 1;
}

// The icon shows the other state: restore.png while maximised and maximal.png otherwise. The
// stored state flips even when there is no platform window.
void CFrame::ToggleMaximised()
{
    platform::Window* window = m_window ? m_window->PlatformWindow() : nullptr;
    if (m_maximised.load()) {
        if (window)
            window->Restore();
        m_maximise.SetIcon(u"maximal.png");
        m_maximised.store(0);
    } else {
        if (window)
            window->Maximize();
        m_maximise.SetIcon(u"restore.png");
        m_maximised.store(1);
    }
}

// This only brings the stored state and icon into line with the window; it never asks the window
// to change.
void CFrame::SyncMaximised(bool maximised)
{
    if ((m_maximised.load() != 0) == maximised)
        return;
    m_maximised.store(maximised ? 1 : 0);
    m_maximise.SetIcon(maximised ? u"restore.png" : u"maximal.png");
}

int CFrame::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->code == MSG_COMMAND) {
        platform::Window* window = m_window ? m_window->PlatformWindow() : nullptr;
        switch (message->param1) {
        case 2:
            if (window)
                window->Minimize();
            break;
        case 3:
            ToggleMaximised();
            break;
        case 4:
            if (m_window)
                m_window->OnCloseRequest();
            break;
        default:
            break;
        }
    }
    // Every message, commands included, still goes on to the base class.
    return CMessageSprite::OnSpriteMessage(message);
}

int CFrame::ZoneAt(int x, int y, int width, int height)
{
    // For example, at width 1000, x = 995 is above 992 and gives 2, while x = 3 gives 0. A point
    // in the middle of both axes gives zone 5. ZoneAt never returns 3, 7 or 11.
    auto part = [](int v, int extent) {
        if (v > extent - kBorder)
            return 2; // the far edge wins when both apply
        if (v < kBorder)
            return 0;
        return 1;
    };
    return part(x, width) + 4 * part(y, height);
}

platform::HitArea CFrame::HitAreaAt(int x, int y) const
{
    using platform::HitArea;
    // While maximised, the whole frame is client area, so the window system neither moves nor
    // resizes it.
    if (m_maximised.load())
        return HitArea::Client;
    const SRect r = Rect();
    if (x < r.left || y < r.top || x >= r.right || y >= r.bottom)
        return HitArea::Client;
    // Buttons in the title band stay clickable.
    for (const CSButton* b : {&m_close, &m_maximise, &m_minimise}) {
        const SRect br = b->Rect();
        if (x >= br.left && x < br.right && y >= br.top && y < br.bottom)
            return HitArea::Client;
    }
    switch (ZoneAt(x - r.left, y - r.top, r.Width(), r.Height())) {
    case 0: return HitArea::TopLeft;
    case 1: return HitArea::Top;
    case 2: return HitArea::TopRight;
    case 4: return HitArea::Left;
    case 6: return HitArea::Right;
    case 8: return HitArea::BottomLeft;
    case 9: return HitArea::Bottom;
    case 10: return HitArea::BottomRight;
    // Only the inner zone within the title band lets the window system move the window; the rest
    // of the inside stays client area.
    case 5: return y - r.top < kTitleBand ? HitArea::Caption : HitArea::Client;
    default: return HitArea::Client;
    }
}

int CFrame::OnSetCursor(int x, int y)
{
    // Child sprites, such as the buttons, choose their own cursor.
    if (ChildFromPoint(x, y))
        return CMessageSprite::OnSetCursor(x, y);
    int zone = ZoneAt(x, y, Width(), Height());
    // While maximised, no resize cursor is set and m_zone changes only for the title band, which
    // keeps the title double-click working.
    if (m_maximised.load()) {
        if (zone == 5 && y < kTitleBand)
            m_zone = 3;
        return 0;
    }
    if (zone == 5 && y < kTitleBand)
        zone = 3;
    // OnMouseMove and OnLButtonDblClk rely on this zone, so it must be stored before a press.
    m_zone = zone;
    using platform::StandardCursor;
    StandardCursor cursor;
    switch (zone) {
    case 0: case 10: cursor = StandardCursor::SizeNWSE; break;
    case 2: case 8: cursor = StandardCursor::SizeNESW; break;
    case 1: case 9: cursor = StandardCursor::SizeNS; break;
    case 4: case 6: cursor = StandardCursor::SizeWE; break;
    default: return 0;
    }
    if (m_window)
        m_window->SetCursor(cursor);
    return 1;
}

void CFrame::OnLButtonDown(int x, int y, uint32_t flags)
{
    if (ChildFromPoint(x, y)) {
        CMessageSprite::OnLButtonDown(x, y, flags);
        return;
    }
    // Capture keeps moves and the release coming to the frame when the pointer leaves it. The
    // press point is kept in logical units for DraggedWindowRect.
    if (m_window)
        m_window->SetCapture(this);
    m_pressX = x;
    m_pressY = y;
    m_dragging = 1;
}

void CFrame::OnMouseMove(int x, int y, uint32_t flags)
{
    // Buttons see every move (also the leave, through their own capture).
    CMessageSprite::OnMouseMove(x, y, flags);
    platform::Window* window = m_window ? m_window->PlatformWindow() : nullptr;
    // A maximised window stays where the window system put it.
    if (!m_dragging || !window || m_maximised.load())
        return;
    const platform::Rect now = window->ScreenRect();
    // The zone is the one OnSetCursor stored when the pointer last moved, before the press.
    const platform::Rect r = DraggedWindowRect(now, window->CursorScreenPos(), m_zone, m_pressX, m_pressY,
                                               m_window->DisplayScale(), window->WorkArea());
    // The window is moved only when the rectangle actually changes.
    if (!(r == now))
        window->MoveTo(r);
}

platform::Rect CFrame::MinimumSize(platform::Rect work)
{
    // For example, a work area of 1280 x 560 gives 980 x 560.
    if (work.IsEmpty())
        return {0, 0, kMinWidth, kMinHeight};
    return {0, 0, std::min(kMinWidth, work.Width()), std::min(kMinHeight, work.Height())};
}

platform::Rect CFrame::DraggedWindowRect(platform::Rect r, platform::Point cursor, int zone, int pressX,
                                         int pressY, double scale, platform::Rect work)
{
    const int cx = cursor.x, cy = cursor.y;
    if (zone == 3) {
        // The press point stays under the pointer.
        const int w = r.Width(), h = r.Height();
        // For example, with pressX 100, a scale of 1.5 and the cursor at x 500, the left edge
        // becomes 350. The size stays as it was.
        r.left = cx - int(pressX * scale + 0.5);
        r.top = cy - int(pressY * scale + 0.5);
        r.right = r.left + w;
        r.bottom = r.top + h;
        return r;
    }
    // Above 980 x 610; on a screen whose work area is smaller, down to the work area, so that a
    // window dragged smaller still fits it.
    const platform::Rect least = MinimumSize(work);
    // On a normal screen an edge follows the pointer only while the width stays strictly above
    // 980. On a smaller work area, a width equal to the work area is also allowed.
    const auto wideEnough = [&](int w) { return least.Width() < kMinWidth ? w >= least.Width() : w > kMinWidth; };
    const auto highEnough = [&](int h) { return least.Height() < kMinHeight ? h >= least.Height() : h > kMinHeight; };
    // Zone 5 has neither an edge nor the title, so it changes nothing.
    const int h = zone % 4, v = zone / 4;
    if (h == 0 && wideEnough(r.right - cx))
        r.left = cx;
    if (h == 2 && wideEnough(cx - r.left))
        r.right = cx;
    if (v == 0 && highEnough(r.bottom - cy))
        r.top = cy;
    if (v == 2 && highEnough(cy - r.top))
        r.bottom = cy;
    return r;
}

void CFrame::OnLButtonUp(int x, int y, uint32_t flags)
{
    // Without a drag, the release belongs to a child such as a button.
    if (!m_dragging) {
        CMessageSprite::OnLButtonUp(x, y, flags);
        return;
    }
    if (m_window)
        m_window->ReleaseCapture(this);
    m_dragging = 0;
}

void CFrame::OnLButtonDblClk(int x, int y, uint32_t flags)
{
    if (CMessageSprite* child = ChildFromPoint(x, y)) {
        const SRect r = child->Rect();
        // The child gets the double click in its own coordinates.
        child->OnLButtonDblClk(x - r.left, y - r.top, flags);
        return;
    }
    // The zone stored by the last OnSetCursor, or a fresh check of the title band, decides whether
    // a double click maximises or restores.
    if (m_zone == 3 || (ZoneAt(x, y, Width(), Height()) == 5 && y < kTitleBand))
        ToggleMaximised();
}
