// The input side of the render window: platform events become sprite calls in logical
// coordinates; the keyboard focus, the modal stack, mouse capture, accelerators, the repeat
// filter, the one-second capture/tooltip timer and dropped files. All of it runs on the UI thread.
#include "ui/RenderWindow.h"

#include "platform/Clock.h"
#include "ui/Button.h"
#include "ui/DialogSprite.h"
#include "ui/Effects.h"
#include "ui/FocusIndicate.h"
#include "ui/Frame.h"
#include "ui/TicketRegistry.h"
#include "ui/Tip.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

constexpr uint32_t kKeyRepeatFilterMs = 100;
constexpr int kCaptureSlack = 32;

bool ParentShown(const CSprite* s)
{
    const CSprite* p = s->Parent();
    return !p || !IsPointerAlive(p) || p->IsShown();
}

// The sprite and every sprite it is part of take input (a greyed slider's buttons do not).
bool EnabledAlong(const CSprite* s)
{
    for (; s; s = s->Parent()) {
        auto* m = dynamic_cast<const CMessageSprite*>(s);
        if (m && !m->Enabled())
            return false;
    }
    return true;
}

} // namespace

void CRenderWindow::OnEvent(platform::Window&, const platform::WindowEvent& e)
{
    using platform::EventKind;
    switch (e.kind) {
    case EventKind::Message:
        if (e.message == WM_SPRITE_MESSAGE)
            OnSpriteMessage(reinterpret_cast<SpriteMessage*>(e.lParam));
        else if (e.message == WM_SPRITE_RETIRED) {
            FreeRetired(false);
            return; // nothing on screen changed
        } else if (e.message == WM_HELD_KEYS)
            DeliverHeldKeys();
        else
            OnWindowMessage(e.message, e.wParam, e.lParam);
        break;
    case EventKind::Timer:
        // A timer's handler asks for the frames it needs itself (SetAllDirty, InvalidateRect):
        // a timer alone does not wake the render thread.
        OnTimer(e.timerId);
        return;
    case EventKind::ButtonDown:
        ++m_buttonPresses;
        OnMouseEvent(e);
        break;
    case EventKind::MouseMove:
    case EventKind::ButtonUp:
    case EventKind::ButtonDoubleClick:
        OnMouseEvent(e);
        break;
    case EventKind::MouseWheel:
        OnWheel(e);
        break;
    case EventKind::KeyDown:
        OnKeyDown(e);
        break;
    case EventKind::KeyUp:
        OnKeyUp(e);
        break;
    case EventKind::Char:
        OnChar(e);
        break;
    case EventKind::Activate:
        OnActivate(e.active);
        break;
    case EventKind::Size:
        OnSize(e);
        break;
    case EventKind::Close:
        OnCloseRequest();
        break;
    case EventKind::DropFiles:
        if (!e.files.empty()) {
            const SPoint p = PhysicalToLogicalPoint(e.pos);
            DropFilesAt(&e.files, p.x, p.y);
        }
        OnDragLeave();
        break;
    case EventKind::CaptureLost:
        break; // the capture list keeps its sprites; the one-second timer sorts them out
    }
    // Whatever the event changed (a hover, a state read in OnDraw) shows in the next frames;
    // the render thread goes back to sleep when nothing moves.
    RequestFrame();
}

platform::HitArea CRenderWindow::HitTest(platform::Point client)
{
    if (!m_frame)
        return platform::HitArea::Client;
    const SPoint p = PhysicalToLogicalPoint(client);
    return m_frame->HitAreaAt(p.x, p.y);
}

// ---- mouse ----------------------------------------------------------------------------------

void CRenderWindow::OnMouseEvent(const platform::WindowEvent& e)
{
    using platform::EventKind;
    using platform::MouseButton;
    if (!WindowActive())
        return;
    using Handler = void (CMessageSprite::*)(int, int, uint32_t);
    Handler handler = nullptr;
    bool leftDown = false;
    switch (e.kind) {
    case EventKind::MouseMove:
        handler = &CMessageSprite::OnMouseMove;
        break;
    case EventKind::ButtonDown:
        if (e.button == MouseButton::Left) {
            handler = &CMessageSprite::OnLButtonDown;
            leftDown = true;
        } else if (e.button == MouseButton::Right) {
            handler = &CMessageSprite::OnRButtonDown;
        }
        break;
    case EventKind::ButtonUp:
        if (e.button == MouseButton::Left)
            handler = &CMessageSprite::OnLButtonUp;
        else if (e.button == MouseButton::Right)
            handler = &CMessageSprite::OnRButtonUp;
        break;
    case EventKind::ButtonDoubleClick:
        if (e.button == MouseButton::Left)
            handler = &CMessageSprite::OnLButtonDblClk;
        else if (e.button == MouseButton::Right)
            handler = &CMessageSprite::OnRButtonDown;
        break;
    default:
        break;
    }
    if (!handler)
        return;
    const SPoint p = PhysicalToLogicalPoint(e.pos);
    CMessageSprite* hit = SpriteFromPoint(p.x, p.y);
    const CPopupSprite* topBefore = TopModal();
    if (m_capture.empty()) {
        if (hit && IsPointerAlive(hit)) {
            const SPoint l = hit->WindowToLocalPoint(p);
            (hit->*handler)(l.x, l.y, e.keyFlags);
        }
    } else {
        // Every sprite that held the pointer when the event came hears it, unless an earlier
        // one's handler took its hold away; one letting go must not silence the others.
        const std::vector<Held> captured = m_capture;
        for (const Held& h : captured) {
            if (!HeldAlive(h) || !StillHeld(h))
                continue;
            const SPoint l = h.sprite->WindowToLocalPoint(p);
            (h.sprite->*handler)(l.x, l.y, e.keyFlags | kCaptureDelivery);
        }
    }
    if (leftDown && hit && IsPointerAlive(hit)) {
        CMessageSprite* deepest = hit;
        SPoint l = hit->WindowToLocalPoint(p);
        while (CMessageSprite* child = deepest->ChildFromPoint(l.x, l.y)) {
            const SRect r = child->Rect();
            l = {l.x - r.left, l.y - r.top};
            deepest = child;
        }
        if (deepest->CanFocus() && EnabledAlong(deepest) && ParentShown(deepest) && deepest->IsVisible()) {
            CPopupSprite* top = TopModal();
            auto* dialog = dynamic_cast<CDialogSprite*>(deepest);
            CMessageSprite* focus = Focus();
            bool focusInDialog = false;
            for (const CSprite* s = focus; dialog && s && !focusInDialog; s = s->Parent())
                focusInDialog = s == dialog;
            if (top && top != topBefore && !IsInTopModal(deepest)) {
                // The press opened a menu: the keys are the menu's now, and the pressed sprite
                // gets them back when it closes.
                for (FocusReturn& r : m_focusReturn)
                    if (r.popup == top)
                        r.focus = {deepest, deepest->Ticket()};
            } else if (dialog && dialog->FaceClickKeepsFocus() && focus != deepest && focusInDialog) {
                // A click on a message box's text: the keys stay on its button, and Tab goes
                // on from there.
            } else {
                SetFocus(deepest, false);
            }
        }
    }
    if (e.kind == EventKind::MouseMove)
        HandleSetCursor();
}

void CRenderWindow::OnWheel(const platform::WindowEvent& e)
{
    if (!WindowActive())
        return;
    // The platform hands wheel positions in client coordinates already.
    const SPoint p = PhysicalToLogicalPoint(e.pos);
    CMessageSprite* s = SpriteFromPoint(p.x, p.y);
    if (s && IsPointerAlive(s)) {
        const SPoint l = s->WindowToLocalPoint(p);
        s->OnMouseWheel(l.x, l.y, e.wheelDelta);
    }
}

void CRenderWindow::HandleSetCursor()
{
    if (!WindowActive() || !m_platform)
        return;
    const SPoint p = PhysicalToLogicalPoint(m_platform->CursorPos());
    if (m_capture.empty()) {
        CMessageSprite* s = SpriteFromPoint(p.x, p.y);
        if (s && IsPointerAlive(s)) {
            const SPoint l = s->WindowToLocalPoint(p);
            if (s->OnSetCursor(l.x, l.y))
                return;
        }
    } else {
        const std::vector<Held> captured = m_capture;
        for (const Held& h : captured)
            if (HeldAlive(h)) {
                const SPoint l = h.sprite->WindowToLocalPoint(p);
                if (h.sprite->OnSetCursor(l.x, l.y))
                    return;
            }
    }
    SetCursor(platform::StandardCursor::Arrow);
}

CMessageSprite* CRenderWindow::SpriteFromPoint(int x, int y)
{
    platform::ScopedLock lock(m_drawListLock);
    if (CPopupSprite* top = TopModal(); top && IsPointerAlive(top) && top->Enabled())
        return top;
    for (auto it = m_drawList.rbegin(); it != m_drawList.rend(); ++it) {
        CSprite* s = *it;
        if (!IsPointerAlive(s) || !(s->Flags() & SF_INPUT) || !ParentShown(s) || !s->IsVisible() || s->Detached())
            continue;
        const SRect r = s->Rect();
        if (x < r.left || x >= r.right || y < r.top || y >= r.bottom)
            continue;
        auto* m = dynamic_cast<CMessageSprite*>(s);
        if (m && m->Enabled())
            return m;
    }
    return nullptr;
}

bool CRenderWindow::HeldAlive(const Held& h)
{
    return h.sprite && IsTicketFor(h.ticket, h.sprite);
}

bool CRenderWindow::StillHeld(const Held& h) const
{
    return std::any_of(m_capture.begin(), m_capture.end(),
                       [&](const Held& x) { return x.sprite == h.sprite && x.ticket == h.ticket; });
}

int CRenderWindow::CaptureIndex(const CSprite* sprite) const
{
    for (size_t i = 0; i < m_capture.size(); ++i)
        if (m_capture[i].sprite == sprite)
            return int(i);
    return -1;
}

std::vector<CMessageSprite*> CRenderWindow::CaptureList() const
{
    std::vector<CMessageSprite*> list;
    for (const Held& h : m_capture)
        list.push_back(h.sprite);
    return list;
}

void CRenderWindow::SetCapture(CMessageSprite* sprite)
{
    if (!sprite || CaptureIndex(sprite) >= 0)
        return;
    m_capture.push_back({sprite, sprite->Ticket()});
    if (m_platform)
        m_platform->SetCapture();
    UpdateCaptureTimer();
}

void CRenderWindow::ReleaseCapture(CMessageSprite* sprite)
{
    if (m_inReleaseCapture)
        return;
    const int index = CaptureIndex(sprite);
    if (index < 0)
        return;
    m_inReleaseCapture = true;
    if (m_capture.size() == 1 && m_platform)
        m_platform->ReleaseCapture();
    const Held held = m_capture[size_t(index)];
    m_capture.erase(m_capture.begin() + index);
    if (HeldAlive(held))
        sprite->OnCaptureReleased();
    m_inReleaseCapture = false;
    UpdateCaptureTimer();
}

// The one-second check runs only while it has something to watch: a capture or a tooltip.
void CRenderWindow::UpdateCaptureTimer()
{
    if (!m_platform)
        return;
    const bool want = !m_capture.empty() || (m_tip && m_tip->IsVisible());
    if (want == m_captureTimerOn)
        return;
    m_captureTimerOn = want;
    if (want)
        m_platform->SetTimer(kCaptureTimerId, 1000);
    else
        m_platform->KillTimer(kCaptureTimerId);
}

// ---- focus ----------------------------------------------------------------------------------

CMessageSprite* CRenderWindow::Focus() const
{
    // Checked against the ticket taken with it: a new sprite at the old one's address is not
    // the focus.
    CMessageSprite* focus = m_focus.load(std::memory_order_acquire);
    return focus && IsTicketFor(m_focusTicket.load(std::memory_order_acquire), focus) ? focus : nullptr;
}

namespace {

// A dialog focuses its first control while it is being built, before it is pushed: the focus it
// took over is the one its closing gives back. UI thread only.
struct FocusBeforePopup {
    const CRenderWindow* window = nullptr;
    const CSprite* popup = nullptr;
    CMessageSprite* focus = nullptr;
    int32_t ticket = 0;
} g_focusBeforePopup;

const CSprite* TopAncestor(const CSprite* s)
{
    while (s && s->Parent())
        s = s->Parent();
    return s;
}

} // namespace

CMessageSprite* CRenderWindow::SetFocus(CMessageSprite* sprite, bool fromKeyboard)
{
    CMessageSprite* previous = m_focus.load();
    const int32_t previousTicket = m_focusTicket;
    {
        const CSprite* top = TopAncestor(sprite);
        const bool unpushed = sprite && top != sprite && dynamic_cast<const CPopupSprite*>(top) &&
                              std::none_of(m_modal.begin(), m_modal.end(), [&](const CPopupSprite* p) { return p == top; });
        if (!unpushed)
            g_focusBeforePopup = {};
        else if (g_focusBeforePopup.window != this || g_focusBeforePopup.popup != top)
            g_focusBeforePopup = {this, top, previous, previousTicket};
    }
    if (sprite == previous && (!sprite || sprite->Ticket() == previousTicket))
        return previous;
    m_focus.store(sprite);
    m_focusTicket = sprite ? sprite->Ticket() : 0;
    if (previous && IsTicketFor(previousTicket, previous)) {
        previous->SetAllDirty(1);
        ::PostSpriteMessage(previous, MSG_FOCUS, 0, 0, sprite);
    }
    if (sprite) {
        sprite->SetAllDirty(1);
        // param2: 1 when the keys brought the focus (Tab, or a control handing them on).
        ::PostSpriteMessage(sprite, MSG_FOCUS, 1, fromKeyboard ? 1 : 0, sprite);
    }
    UpdateFocusIndicator(fromKeyboard);
    // Test hook (with the program's pixel reports): where Tab went, by control id, so that a
    // test driving the program by keys knows what Enter will press, and where it lies in the
    // window (the focus ring surrounds it).
    if (fromKeyboard && sprite && std::getenv("ZENDRA_REPORT_PIXELS")) {
        std::string path; // the ids from the top-level sprite down, "dialog/control/part"
        for (const CSprite* s = sprite; s; s = s->Parent())
            path = std::to_string(s->Id()) + (path.empty() ? "" : "/") + path;
        SRect r = sprite->GetFocusRect();
        if (r.left == r.right)
            r = sprite->LocalToWindowRect({0, 0, sprite->Width(), sprite->Height()});
        std::printf("zendra: focus %s at %d,%d,%d,%d\n", path.c_str(), r.left, r.top, r.right, r.bottom);
        std::fflush(stdout);
    }
    return previous;
}

void CRenderWindow::UpdateFocusIndicator(bool fromKeyboard)
{
    CSFocusIndicate* marker = m_focusMarker.get();
    if (!marker)
        return;
    CMessageSprite* focus = HeldAlive({m_focus.load(), m_focusTicket.load()}) ? m_focus.load() : nullptr;
    if (focus) {
        SRect r = focus->GetFocusRect();
        if (r.left == r.right)
            r = focus->LocalToWindowRect({0, 0, focus->Width(), focus->Height()});
        marker->SetCornerMark(focus->ShowFocusCornerMark() != 0);
        marker->SetPos(r.left, r.top, r.Width(), r.Height());
        OnFocusMoved(r.left, r.bottom >= LogicalHeight() - 30 ? r.bottom - 40 : r.bottom);
    }
    // A control hidden by its dialog (the progress box's unused buttons) may still hold the
    // focus: no ring round an empty place.
    if (focus && focus->ShowFocusMark() && focus->IsVisible()) {
        marker->SetRestingOpacity(fromKeyboard ? CSFocusIndicate::kKeyboardRest : CSFocusIndicate::kMouseRest);
        marker->SetOpacity(fromKeyboard ? 255 : (focus->Flags() & SF_NO_MOUSE_FOCUS) ? 0 : CSFocusIndicate::kMouseRest);
        if (!marker->IsVisible())
            marker->SetVisible(1);
        marker->SetAllDirty(1);
    } else if (marker->IsVisible()) {
        HideFocusMarker();
    }
    marker->SetTarget(focus);
    UpdateTextInput();
}

// The marker's target is watched here, on the UI thread that owns it; the render thread never
// looks at the target.
void CRenderWindow::HideFocusMarker()
{
    CSFocusIndicate* marker = m_focusMarker.get();
    if (!marker || !marker->IsVisible())
        return;
    marker->Conceal();
}

void CRenderWindow::OnSpriteHidden(CSprite* sprite)
{
    CSFocusIndicate* marker = m_focusMarker.get();
    if (!marker || sprite == marker || !marker->IsVisible() || !OnUiThread())
        return;
    const CMessageSprite* target = marker->Target();
    for (const CSprite* s = target; s; s = s->Parent())
        if (s == sprite) {
            HideFocusMarker();
            return;
        }
}

void CRenderWindow::UpdateTextInput()
{
    platform::Window* window = m_platform.get();
    if (!window)
        return;
    CMessageSprite* focus = HeldAlive({m_focus.load(), m_focusTicket.load()}) ? m_focus.load() : nullptr;
    const bool want = focus && focus->WantsTextInput();
    if (want) {
        // The candidate window goes under the field, in window pixels.
        const SRect r = focus->LocalToWindowRect({0, 0, focus->Width(), focus->Height()});
        window->SetTextInputPosition({int(r.left * m_scale), int(r.bottom * m_scale)});
    }
    if (want == m_textInputOn)
        return;
    m_textInputOn = want;
    if (want)
        window->StartTextInput();
    else
        window->StopTextInput();
}

void CRenderWindow::CycleFocus(bool backwards)
{
    std::vector<CMessageSprite*> order;
    if (CPopupSprite* top = TopModal(); top && IsPointerAlive(top)) {
        top->CollectFocusable(order);
    } else {
        for (CSprite* s : TopLevelSprites()) {
            auto* m = dynamic_cast<CMessageSprite*>(s);
            if (!m || !IsPointerAlive(m))
                continue;
            if (!m->Enabled())
                continue;
            if ((m->Flags() & SF_INPUT) && m->IsShown() && m->CanFocus())
                order.push_back(m);
            m->CollectFocusable(order);
        }
    }
    // A dialog's title-bar close button is for the pointer (Escape stands for it): a Tab stop
    // there would let "type, Tab, Enter" close the dialog and lose what was typed.
    std::erase_if(order, [](CMessageSprite* m) {
        auto* dialog = dynamic_cast<CDialogSprite*>(m->Parent());
        return dialog && static_cast<CMessageSprite*>(&dialog->CloseButton()) == m;
    });
    if (order.empty())
        return;
    CMessageSprite* focus = Focus();
    auto it = std::find(order.begin(), order.end(), focus);
    CMessageSprite* next;
    if (!focus || it == order.end()) {
        next = backwards ? order.back() : order.front();
    } else {
        const size_t i = size_t(it - order.begin());
        next = backwards ? order[(i + order.size() - 1) % order.size()] : order[(i + 1) % order.size()];
    }
    SetFocus(next, true);
}

// ---- keys -----------------------------------------------------------------------------------

bool CRenderWindow::KeyTargetOk(CMessageSprite* s) const
{
    return s && s == m_focus.load() && IsTicketFor(m_focusTicket.load(), s) && ParentShown(s) && s->IsVisible() &&
           (m_modal.empty() || IsInTopModal(s));
}

// ---- keys held while a popup leaves ---------------------------------------------------------

namespace {
// A leaving popup is gone within a few frames; a bound keeps a stalled one from hoarding keys.
constexpr size_t kMostHeldKeys = 64;
} // namespace

bool CRenderWindow::HoldKey(const platform::WindowEvent& e)
{
    CPopupSprite* top = TopModal();
    if (!top || !IsPointerAlive(top) || !top->Leaving() || m_heldKeys.size() >= kMostHeldKeys)
        return false;
    m_heldKeys.push_back(e);
    return true;
}

void CRenderWindow::ReleaseHeldKeys()
{
    CPopupSprite* top = TopModal();
    if (m_heldKeys.empty() || (top && IsPointerAlive(top) && top->Leaving()))
        return;
    if (!m_platform || !m_platform->PostMessage(WM_HELD_KEYS, 0, 0))
        DeliverHeldKeys();
}

void CRenderWindow::DeliverHeldKeys()
{
    std::vector<platform::WindowEvent> keys;
    keys.swap(m_heldKeys);
    for (const platform::WindowEvent& e : keys) {
        if (e.kind == platform::EventKind::KeyDown)
            OnKeyDown(e);
        else if (e.kind == platform::EventKind::KeyUp)
            OnKeyUp(e);
        else
            OnChar(e);
    }
}

void CRenderWindow::OnKeyDown(const platform::WindowEvent& e)
{
    if (HoldKey(e))
        return;
    // Only a held key's repeats are thinned out: separate presses all count, however quick (a
    // busy moment hands over presses typed 120 ms apart in one burst).
    const uint32_t now = platform::GetTickCount32();
    if ((e.keyFlags & platform::kKeyWasDown) && e.virtualKey == m_lastKey && now - m_lastKeyTime < kKeyRepeatFilterMs)
        return;
    m_lastKey = e.virtualKey;
    m_lastKeyTime = now;
    // A tip belongs to where the pointer rests: whatever a key does (another folder, another
    // entry, another tab) the tip would be left over something it no longer describes. A tip
    // the key's own handler asks for comes after this.
    HideTooltip();
    // The modifiers are the key's own (as they were when it was typed: a key kept while a menu
    // faded comes later).
    // Ctrl+Tab belongs to the accelerators (the tab strip's page switch), plain Tab to the focus.
    if (e.virtualKey == platform::vk::Tab && !(e.keyFlags & platform::kKeyControlDown)) {
        CycleFocus((e.keyFlags & platform::kKeyShiftDown) != 0);
        return;
    }
    // A key that fired an accelerator stops there, so Escape closing a dialog does not also
    // reach the focused field.
    // Alt fires on its release (OnKeyUp), when nothing came between.
    if (e.virtualKey != platform::vk::Menu && DispatchAcceleratorWith(e.virtualKey, e.keyFlags))
        return;
    if (CMessageSprite* focus = Focus(); KeyTargetOk(focus))
        focus->OnKeyDown(e.virtualKey, std::max<uint32_t>(e.repeatCount, 1), e.keyFlags);
}

void CRenderWindow::OnKeyUp(const platform::WindowEvent& e)
{
    if (HoldKey(e))
        return;
    // Alt pressed and released with no other key in between stands for the menu key (its
    // accelerator is recorded without modifiers). Alt held with a letter, or AltGr typing a
    // character, never fires it.
    if (e.virtualKey == platform::vk::Menu && m_lastKey == platform::vk::Menu) {
        m_lastKey = 0;
        if (DispatchAccelerator(platform::vk::Menu))
            return;
    }
    if (CMessageSprite* focus = Focus(); KeyTargetOk(focus))
        focus->OnKeyUp(e.virtualKey, e.keyFlags);
}

void CRenderWindow::OnChar(const platform::WindowEvent& e)
{
    if (HoldKey(e))
        return;
    if (CMessageSprite* focus = Focus(); KeyTargetOk(focus))
        focus->OnChar(e.character, std::max<uint32_t>(e.repeatCount, 1), e.keyFlags);
}

void CRenderWindow::AddAccelerator(CMessageSprite* sprite, uint32_t key, int shift, int ctrl)
{
    if (!sprite)
        return;
    const Accelerator a{sprite, sprite->Ticket(), key, shift ? 1 : 0, ctrl ? 1 : 0, 0};
    for (const Accelerator& x : m_accelerators)
        if (x.sprite == a.sprite && x.ticket == a.ticket && x.key == a.key && x.shift == a.shift && x.ctrl == a.ctrl)
            return;
    m_accelerators.push_back(a);
}

void CRenderWindow::RemoveAccelerators(CSprite* sprite)
{
    if (!sprite || !(sprite->Flags() & SF_INPUT))
        return;
    // The list belongs to the UI thread. A sprite the render thread frees (a finished popup)
    // leaves its records behind; they name a dead ticket's pointer and are skipped.
    if (m_uiThread != std::thread::id() && std::this_thread::get_id() != m_uiThread)
        return;
    std::erase_if(m_accelerators, [&](const Accelerator& a) { return a.sprite == sprite; });
}

int CRenderWindow::DispatchAccelerator(uint32_t key)
{
    if (!m_platform)
        return 0;
    const uint32_t flags = (m_platform->IsKeyDown(platform::vk::Shift) ? platform::kKeyShiftDown : 0) |
                           (m_platform->IsKeyDown(platform::vk::Control) ? platform::kKeyControlDown : 0) |
                           (m_platform->IsKeyDown(platform::vk::Menu) ? platform::kKeyAltDown : 0);
    return DispatchAcceleratorWith(key, flags);
}

int CRenderWindow::DispatchAcceleratorWith(uint32_t key, uint32_t keyFlags)
{
    if (!m_platform)
        return 0;
    const int shift = (keyFlags & platform::kKeyShiftDown) ? 1 : 0;
    const int ctrl = (keyFlags & platform::kKeyControlDown) ? 1 : 0;
    // AltGr arrives as the right Alt alone, so it counts as Alt here and fires nothing, as
    // Ctrl+Alt did on the original.
    const int alt = key != platform::vk::Menu && (keyFlags & platform::kKeyAltDown) ? 1 : 0;
    int fired = 0;
    const std::vector<Accelerator> records = m_accelerators; // a handler may add or remove
    for (const Accelerator& a : records) {
        CMessageSprite* s = a.sprite;
        // The ticket, not the address: a new sprite where an old one was gets none of its keys.
        if (!IsTicketFor(a.ticket, s) || !ParentShown(s) || !s->IsVisible() || !s->CanFocus())
            continue;
        if (a.key != key || a.shift != shift || a.ctrl != ctrl || a.alt != alt)
            continue;
        if (!m_modal.empty() && !IsInTopModal(s))
            continue;
        // The handler gets the modifiers the record matched.
        s->OnKeyDown(key, 1,
                     (shift ? platform::kKeyShiftDown : 0) | (ctrl ? platform::kKeyControlDown : 0) |
                         (alt ? platform::kKeyAltDown : 0));
        fired = 1;
    }
    return fired;
}

// ---- modal stack ----------------------------------------------------------------------------

void CRenderWindow::PushModal(CPopupSprite* popup)
{
    if (!popup)
        return;
    if ((popup->Flags() & SF_DIM_POPUP) && popup->WantsDimmedBackground() && m_baseLayer &&
        !m_baseLayer->IsVisible()) {
        // A tip goes before the picture is taken: the greyed window would keep it for as long
        // as the dialog is open. Its area is composed again without it.
        const SRect tipArea = m_tip && m_tip->IsVisible() ? m_tip->Rect() : SRect{};
        HideTooltip();
        platform::ScopedLock lock(m_renderLock);
        // The render thread may be presenting the back buffer outside RenderLock.
        platform::ScopedLock presentLock(m_presentLock);
        if (m_backBuffer.data) {
            ComposeWithoutEffectsLocked(tipArea);
            m_baseLayer->SetSnapshot(m_backBuffer);
            m_baseLayer->SetVisible(1);
        }
    }
    {
        platform::ScopedLock lock(m_renderLock);
        if (std::find(m_topLevel.begin(), m_topLevel.end(), popup) != m_topLevel.end())
            popup->SetDetached(0);
        else
            m_topLevel.push_back(popup);
        popup->SetListed(CSprite::kTopLevelListed);
    }
    m_modal.push_back(popup);
    {
        // A keyboard user closing a dialog goes on where the keys were (a tile, a row, a button),
        // not from nothing.
        std::erase_if(m_focusReturn, [&](const FocusReturn& r) { return r.popup == popup; });
        CMessageSprite* focus = Focus();
        Held before{focus, focus ? m_focusTicket.load() : 0};
        if (TopAncestor(focus) == popup)
            before = g_focusBeforePopup.window == this && g_focusBeforePopup.popup == popup
                         ? Held{g_focusBeforePopup.focus, g_focusBeforePopup.ticket}
                         : Held{nullptr, 0};
        g_focusBeforePopup = {};
        m_focusReturn.push_back({popup, before});
    }
    popup->OnPopup();
    SetFocus(popup, false);
    m_capture.clear();
    UpdateCaptureTimer();
}

void CRenderWindow::PopModal(CPopupSprite* popup)
{
    Held back{nullptr, 0};
    for (auto it = m_focusReturn.begin(); it != m_focusReturn.end(); ++it)
        if (it->popup == popup) {
            back = it->focus;
            m_focusReturn.erase(it);
            break;
        }
    std::erase(m_modal, popup);
    // A closed menu or dialog hands the keys back to where they were, when that sprite can still
    // take them (alive, shown, inside what is now the top popup).
    if (back.sprite && HeldAlive(back) && back.sprite != popup && back.sprite->IsShown() &&
        (m_modal.empty() || IsInTopModal(back.sprite))) {
        SetFocus(back.sprite, false);
    } else if (!m_modal.empty()) {
        SetFocus(m_modal.back(), false);
    } else if (CMessageSprite* old = Focus()) {
        const int32_t ticket = m_focusTicket;
        m_focus.store(nullptr);
        m_focusTicket = 0;
        if (IsTicketFor(ticket, old)) {
            old->SetAllDirty(1);
            ::PostSpriteMessage(old, MSG_FOCUS, 0, 0, nullptr);
        }
        UpdateFocusIndicator(false);
    }
    m_capture.clear();
    UpdateCaptureTimer();
    if (popup) {
        popup->SetDetached(1);
        // Out of the lists now rather than at the end of the next frame: its owner may destroy
        // it as soon as this returns (a dialog on the stack).
        Withdraw(popup);
    }
    if (m_modal.empty() && m_baseLayer && m_baseLayer->IsVisible())
        m_baseLayer->SetVisible(0);
    ReleaseHeldKeys();
    OnModalClosed(popup);
}

int CRenderWindow::IsInTopModal(const CSprite* sprite) const
{
    const CPopupSprite* top = TopModal();
    if (!top || !sprite)
        return 0;
    for (const CSprite* s = sprite; s; s = s->Parent())
        if (s == top)
            return 1;
    return 0;
}

void CRenderWindow::ForgetInputSprite(CSprite* sprite)
{
    // The input lists belong to the UI thread; a sprite deleted by the render thread (an
    // effect that finished) never took input, and stale entries are checked for life anyway.
    if (!OnUiThread())
        return;
    if (Focus() == sprite) {
        m_focus.store(nullptr);
        m_focusTicket = 0;
        UpdateTextInput();
    }
    std::erase_if(m_capture, [&](const Held& h) { return h.sprite == sprite; });
    UpdateCaptureTimer();
    std::erase(m_modal, sprite);
    std::erase_if(m_focusReturn, [&](const FocusReturn& r) { return r.popup == sprite; });
    if (m_focusMarker && m_focusMarker->Target() == sprite) {
        HideFocusMarker();
        m_focusMarker->SetTarget(nullptr);
    }
}

// ---- drops, timer, size, activation ---------------------------------------------------------

int CRenderWindow::QueryDropFiles(SPoint p)
{
    CMessageSprite* s = SpriteFromPoint(p.x, p.y);
    if (!s || !IsPointerAlive(s))
        return 0;
    const SPoint l = s->WindowToLocalPoint(p);
    return s->QueryDropFiles(l.x, l.y);
}

uint32_t CRenderWindow::OnDragOver(platform::Point client)
{
    const SPoint p = PhysicalToLogicalPoint(client);
    CMessageSprite* s = SpriteFromPoint(p.x, p.y);
    if (m_dragSprite && m_dragSprite != s && IsPointerAlive(m_dragSprite))
        m_dragSprite->OnDragLeave();
    m_dragSprite = s;
    const int effect = QueryDropFiles(p);
    RequestFrame();
    return effect > 0 ? uint32_t(effect) : 0;
}

void CRenderWindow::OnDragLeave()
{
    CMessageSprite* s = std::exchange(m_dragSprite, nullptr);
    if (s && IsPointerAlive(s))
        s->OnDragLeave();
    RequestFrame();
}

int CRenderWindow::DropFilesAt(const std::vector<platform::String16>* files, int x, int y)
{
    CMessageSprite* s = SpriteFromPoint(x, y);
    if (!files || !s || !IsPointerAlive(s))
        return 0;
    const SPoint l = s->WindowToLocalPoint({x, y});
    return s->OnDropFiles(l.x, l.y, files);
}

void CRenderWindow::OnTimer(uint32_t id)
{
    if (id != kCaptureTimerId) {
        OnWindowTimer(id);
        return;
    }
    if (!m_platform)
        return;
    const SPoint c = PhysicalToLogicalPoint(m_platform->CursorPos());
    const std::vector<Held> captured = m_capture;
    for (const Held& h : captured) {
        CMessageSprite* s = h.sprite;
        if (!HeldAlive(h)) {
            std::erase_if(m_capture, [&](const Held& x) { return x.sprite == s && x.ticket == h.ticket; });
            continue;
        }
        // Rectangles are read without the sprite's lock (atomic edges): no lock is needed here.
        const SRect r = s->LocalToWindowRect({0, 0, s->Width(), s->Height()});
        const bool keep = s->IsVisible() && c.x >= r.left - kCaptureSlack && c.x < r.right + kCaptureSlack &&
                          c.y >= r.top - kCaptureSlack && c.y < r.bottom + kCaptureSlack;
        if (!keep)
            ReleaseCapture(s);
    }
    if (m_tip && m_tip->IsVisible()) {
        const SRect r = m_tip->Rect();
        const int half = r.Width() / 2 + 100;
        const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
        if (!(cx > c.x - half && cx < c.x + half && cy > c.y - 200 && cy < c.y + 200))
            HideTooltip();
    }
    UpdateCaptureTimer();
}

void CRenderWindow::OnSize(const platform::WindowEvent& e)
{
    if (e.state == platform::WindowState::Minimized || e.width <= 0 || e.height <= 0 || LogicalWidth() == 0)
        return;
    // The same truncation the frame loop uses, so the layout matches the next back buffer.
    const int lw = int(e.width / m_scale), lh = int(e.height / m_scale);
    m_clientWidth.store(e.width);
    m_clientHeight.store(e.height);
    m_logicalWidth.store(lw);
    m_logicalHeight.store(lh);
    // The sprite the tip was placed for moves with the layout.
    HideTooltip();
    if (m_frame)
        m_frame->SyncMaximised(e.state == platform::WindowState::Maximized);
    {
        platform::ScopedLock lock(m_renderLock);
        OnLayout(lw, lh);
        for (CPopupSprite* popup : m_modal) {
            if (!(popup->Flags() & SF_DIM_POPUP))
                continue;
            // An open dialog keeps its size and moves only as far as it must to be inside; in a
            // window smaller than the dialog its title bar and top-left corner stay in view.
            const SRect r = popup->Rect();
            const int left = std::max(0, std::min(r.left, lw - r.Width()));
            const int top = std::max(0, std::min(r.top, lh - r.Height()));
            if (left != r.left || top != r.top)
                popup->SetPos(left, top, r.Width(), r.Height());
        }
        // The greyed window behind them covers the whole window, also a grown one.
        if (m_baseLayer && m_baseLayer->IsVisible())
            m_baseLayer->CoverSize(lw, lh);
    }
    UpdateFocusIndicator(false);
}

void CRenderWindow::OnActivate(bool active)
{
    m_windowActive.store(active ? 1 : 0);
    InvalidateAll();
}
