// Button drawing from its hover state, and its pointer and key handling.
#include "ui/Button.h"

#include "imaging/Draw8.h"
#include "imaging/TextRender.h"
#include "ui/RenderWindow.h"
#include "ui/TicketRegistry.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cstring>

CSButton::CSButton()
{
    SetFlags(0x103);
    SetEnabled(1);
}

CSButton::~CSButton()
{
    FreeImageBuffer(m_icon);
    FreeImageBuffer(m_captionImage);
    FreeImageBuffer(m_face);
}

void CSButton::ReleaseResources(int flag)
{
    {
        // The buffers are freed under m_lock, since Setup, SetIcon, BuildFace and RenderCaption
        // replace them under the same lock.
        platform::ScopedLock lock(m_lock);
        FreeImageBuffer(m_icon);
        FreeImageBuffer(m_captionImage);
        FreeImageBuffer(m_face);
    }
    CSprite::ReleaseResources(flag);
}

// Renders at m_captionFontHeight, bounded by maxWidth, and swaps the result in under the lock. On
// failure it returns 0 and keeps the old image. Clearing m_cutNoted lets OnDraw report a new cut
// once more. A cut caption also becomes the tooltip, so that the whole text can be read on hover.
int CSButton::RenderCaption(const char16_t* text, int maxWidth)
{
    ImageBuffer8 image;
    bool cut = false;
    if (!RenderTextLocked(text, image, nullptr, m_captionFontHeight, maxWidth, &cut))
        return 0;
    {
        platform::ScopedLock lock(m_lock);
        FreeImageBuffer(m_captionImage);
        m_captionImage = image;
    }
    m_captionCut.store(cut ? 1 : 0);
    m_cutNoted.store(0);
    if (cut)
        CopyTextBounded(m_tooltip, kTooltipMax, text);
    return 1;
}

// For example, at width 120 with the drop-down mark, the room is 120 - 10 - 16 = 94. Without
// m_fitCaption it is 100000, which in effect never cuts.
int CSButton::CaptionRoom(int width) const
{
    // A drop-down button's arrow takes the right 16 pixels: the caption stays clear of it.
    return m_fitCaption ? width - 10 - (m_dropDownMark ? 16 : 0) : 100000;
}

int CSButton::WidthForCaption(const char16_t* caption, int fontHeight)
{
    // A null or empty caption needs no width, so the result is 0.
    if (!caption || !caption[0])
        return 0;
    ImageBuffer8 image;
    if (!RenderTextLocked(caption, image, nullptr, fontHeight, 0, nullptr))
        return 0;
    // For example, a caption 60 pixels wide gives 81. Setup then allows 81 - 20 = 61 pixels, so
    // the caption stays under the limit at which it is cut.
    const int width = image.width;
    FreeImageBuffer(image);
    // Setup cuts a caption that reaches the width less 20.
    return width + 21;
}

int CSButton::BuildFace(int width, int height)
{
    // The shared image is fetched before the lock is taken.
    const ImageBuffer8* face = SharedUiImage(u"btn.png");
    platform::ScopedLock lock(m_lock);
    // A zero or negative size drops the face and still succeeds. OnDraw then draws flat, with
    // alpha factor / 4.
    if (width <= 0 || height <= 0) {
        FreeImageBuffer(m_face);
        return 1;
    }
    if (!face || !AllocImage8(m_face, width, height))
        return 0;
    TileFrame8(m_face, *face, 0, 0);
    return 1;
}

int CSButton::Setup(const char16_t* caption, const char16_t* iconName, int iconAboveCaption,
                    int left, int top, int right, int bottom)
{
    // A null or empty caption leaves the current caption and its image as they are.
    if (caption && caption[0]) {
        CopyTextBounded(m_caption, kCaptionMax, caption);
        // The fitted room here is the width less 20, the same rule that WidthForCaption sizes for.
        if (!RenderCaption(caption, m_fitCaption ? (right - left) - 20 : 100000))
            return 0;
    }
    m_iconAboveCaption = iconAboveCaption;
    if (iconName) {
        ImageBuffer8 icon;
        // A failed icon load returns 0 before the face is built, but the caption is already
        // replaced by then.
        if (!LoadSkinOrBasicImage(iconName, icon))
            return 0;
        platform::ScopedLock lock(m_lock);
        FreeImageBuffer(m_icon);
        m_icon = icon;
    }
    // The face is built last, and its result is the result of Setup.
    return BuildFace(right - left, bottom - top);
}

void CSButton::SetText(const char16_t* text)
{
    // Null text changes nothing but forces a redraw.
    if (!text) {
        SetAllDirty(1);
        return;
    }
    // Unchanged text is neither rendered again nor redrawn: the lengths are compared first, then
    // the characters.
    if (std::char_traits<char16_t>::length(text) == std::char_traits<char16_t>::length(m_caption) &&
        std::char_traits<char16_t>::compare(text, m_caption, std::char_traits<char16_t>::length(text)) == 0)
        return;
    CopyTextBounded(m_caption, kCaptionMax, text);
    // If rendering fails, m_caption holds the new text while the old image stays, and nothing is
    // marked dirty.
    if (!RenderCaption(text, CaptionRoom(Width())))
        return;
    SetAllDirty(1);
}

void CSButton::SetIcon(const char16_t* name)
{
    ImageBuffer8 icon;
    if (!LoadSkinOrBasicImage(name, icon))
        return;
    platform::ScopedLock lock(m_lock);
    FreeImageBuffer(m_icon);
    m_icon = icon;
    SetAllDirty(1);
}

void CSButton::SetTooltip(const char16_t* text)
{
    CopyTextBounded(m_tooltip, kTooltipMax, text);
}

void CSButton::DropFace()
{
    platform::ScopedLock lock(m_lock);
    FreeImageBuffer(m_face);
}

void CSButton::SetPos(int x, int y, int width, int height)
{
    // The old width is read before the base SetPos replaces it.
    const int oldWidth = Width();
    CSprite::SetPos(x, y, width, height);
    BuildFace(width, height);
    // Only a width change renders the caption again; a change of height only rebuilds the face.
    if (width != oldWidth && m_caption[0]) {
        char16_t saved[kTooltipMax];
        // RenderCaption overwrites the tooltip when it cuts, so the tooltip is saved and restored
        // around the call.
        std::memcpy(saved, m_tooltip, sizeof saved);
        RenderCaption(m_caption, CaptionRoom(width));
        std::memcpy(m_tooltip, saved, sizeof saved); // the tooltip is not touched here
    }
}

int CSButton::OnDraw(uint32_t)
{
    // The level moves one step per draw. It is 0 when disabled and 14 when hovered while pressed
    // or checked. A hovered button climbs to 6, or drops straight to 6 from 14. An unhovered
    // button falls by 1, unless it is checked. From 0, six hovered draws reach 6 and post the
    // tooltip.
    int level = m_hoverLevel.load();
    const int before = level;
    const bool hovered = m_hovered.load() != 0;
    if (!Enabled()) {
        level = 0;
    } else if (hovered && (m_pressed.load() || m_checked.load())) {
        level = 14;
    } else if (hovered) {
        if (level > 6) {
            level = 6;
        } else if (level < 6) {
            ++level;
            // The tooltip belongs to the UI thread; this runs on the render thread, so ask.
            if (level == 6 && m_tooltip[0])
                ::PostSpriteMessage(this, kMsgShowTooltip, 0, 0, this);
        }
    } else if (level > 0 && !m_checked.load()) {
        --level;
    }
    m_hoverLevel.store(level);
    // The button repaints only when the level moved or something else marked it dirty.
    if (level != before)
        SetAllDirty(1);
    if (!AllDirty() || !m_image.data)
        return 0;

    // For example, level 0 gives 1 * 200 / 7 + 40 = 68, level 6 gives 240, and level 14 gives 3000
    // / 7 + 40 = 468.
    const int factor = FaceFactor(level);
    const uint8_t fb = uint8_t(m_faceColour), fg = uint8_t(m_faceColour >> 8), fr = uint8_t(m_faceColour >> 16);
    const bool face = m_face.data && m_face.width == m_image.width && m_face.height == m_image.height;
    for (uint32_t i = 0; i < m_image.pixelCount; ++i) {
        uint8_t* p = m_image.data + size_t(i) * 4;
        p[0] = fb;
        p[1] = fg;
        p[2] = fr;
        // Every pixel takes the fixed face colour. Its alpha is the face's red channel times the
        // factor over 256, capped at 255: red 200 at level 6 gives 200 * 240 >> 8 = 187. Without a
        // face of matching size, the alpha is factor / 4, which is 60 at level 6.
        p[3] = uint8_t(face ? std::min(255, (m_face.data[size_t(i) * 4 + 2] * factor) >> 8) : factor / 4);
    }
    const int W = m_image.width, H = m_image.height;
    const bool hasIcon = m_icon.data != nullptr, hasCaption = m_captionImage.data != nullptr;
    const int iw = hasIcon ? m_icon.width : 0, ih = hasIcon ? m_icon.height : 0;
    const int cw = hasCaption ? m_captionImage.width : 0, ch = hasCaption ? m_captionImage.height : 0;
    int ix, iy, cx, cy;
    // Icon and caption are centred as one group with a 4-pixel gap. For example, with W 100, icon
    // 16 and caption 40: ix = (100 - 16 - 44) / 2 = 20 and cx = (100 - 40 - 20) / 2 + 20 = 40.
    if (!m_iconAboveCaption) {
        ix = (W - iw - (hasCaption ? cw + 4 : 0)) / 2;
        iy = (H - ih) / 2;
        cx = (W - cw - (hasIcon ? iw + 4 : 0)) / 2 + (hasIcon ? iw + 4 : 0);
        cy = (H - ch) / 2;
    } else {
        ix = (W - iw) / 2;
        iy = (H - ih - (hasCaption ? ch + 4 : 0)) / 2;
        cx = (W - cw) / 2;
        cy = (H - ch - (hasIcon ? ih + 4 : 0)) / 2 + (hasIcon ? ih + 4 : 0);
    }
    if (hasIcon)
        BlendImage8(m_image, m_icon, ix, iy, true, Enabled() ? 256 : 128);
    // The caption's left edge is clamped so that it ends 18 pixels before the right edge, but
    // never below 0.
    if (hasCaption && m_dropDownMark) // centred, a long caption would run under the arrow
        cx = std::max(0, std::min(cx, W - 18 - cw));
    // A caption drawn cut (or into the arrow) is named once: what the user sees, not a cut that a
    // later layout made good.
    if (hasCaption && !CaptionFits() && !m_cutNoted.exchange(1))
        NoteCutCaption(m_caption, m_dropDownMark ? W - 18 : W - 10);
    if (hasCaption) {
        // The caption ink is grey when disabled, white while pressed, light when hovered and
        // dimmer at rest.
        const uint32_t ink = !Enabled() ? 0x808080 : m_pressed.load() ? 0xFFFFFF : hovered ? 0xEBEBEB : 0xC8C8C8;
        FillThroughMask8(m_image, m_captionImage, cx, cy, ink);
    }
    // The arrow takes the right 16 pixels, centred vertically, and is drawn only when the shared
    // list has at least six frames.
    if (m_dropDownMark)
        if (const ImageList8* frames = SharedIconFrames(); frames && frames->size() > 5)
            BlendImage8(m_image, *(*frames)[5], W - 16, (H - 16) / 2, true, 256);
    InvalidateRect(0, 0, 0, 0, 1);
    return 1;
}

void CSButton::OnMouseMove(int x, int y, uint32_t)
{
    // A disabled button gives up capture and clears hover and press, so that it does not stay lit
    // or armed.
    if (!Enabled()) {
        if (m_window)
            m_window->ReleaseCapture(this);
        m_hovered.store(0);
        m_pressed.store(0);
        return;
    }
    if (!Inside(x, y)) {
        m_hovered.store(0);
        if (m_tooltip[0] && m_window)
            m_window->HideTooltip();
        // Capture is kept while pressed, so that the release still arrives here after a move
        // outside; OnLButtonUp then clears the press without a click.
        if (!m_pressed.load() && m_window)
            m_window->ReleaseCapture(this);
    } else if (!m_hovered.load()) {
        // Capture is taken on entry, so that the move that leaves the button is still delivered to
        // it.
        m_hovered.store(1);
        if (m_window)
            m_window->SetCapture(this);
    }
    OnSetCursor(x, y);
}

void CSButton::OnLButtonDown(int x, int y, uint32_t)
{
    if (Inside(x, y) && Enabled()) {
        m_pressed.store(1);
        SetAllDirty(1);
    }
}

void CSButton::OnLButtonUp(int x, int y, uint32_t)
{
    if (Inside(x, y) && Enabled()) {
        // Only a press that began on this button clicks; a release after a press elsewhere does
        // not.
        if (m_pressed.load()) {
            m_pressed.store(0);
            Click();
            if (m_window)
                m_window->PlayClickWave();
        }
        if (m_window && m_window->PlatformWindow())
            m_window->PlatformWindow()->ReleaseCapture();
    } else {
        m_pressed.store(0);
    }
    // Hover is cleared after each release, and the next move inside sets it again.
    m_hovered.store(0);
}

void CSButton::OnKeyDown(uint32_t key, uint32_t, uint32_t flags)
{
    // A drop-down button opens its menu by Down or Alt+Down as well, as a desktop's drop-down
    // lists do; the menu then takes the keys.
    const bool opens = m_dropDownMark && key == platform::vk::Down;
    // Only Return, Space and, on a drop-down, Down act; a disabled or hidden button ignores them.
    if ((key != platform::vk::Return && key != platform::vk::Space && !opens) || !Enabled() || !IsVisible())
        return;
    const CSprite* p = Parent();
    // A live parent that is not shown also blocks the keys.
    if (p && IsPointerAlive(p) && !p->IsShown())
        return;
    if (key == platform::vk::Space) {
        // Space presses the button as in every desktop toolkit: armed as it goes down (its
        // repeats change nothing), clicked as it comes up.
        if (!(flags & platform::kKeyWasDown) && m_window) {
            m_spaceArmed = true;
            // The window's mouse-press count is recorded, so that OnKeyUp can tell whether a mouse
            // press came in between.
            m_spaceArmedPresses = m_window->ButtonPresses();
        }
        return;
    }
    // Return and Down click at once, on key down.
    Click();
}

void CSButton::OnKeyUp(uint32_t key, uint32_t flags)
{
    // Other keys, and a Space that this button did not arm, go to the base class.
    if (key != platform::vk::Space || !m_spaceArmed) {
        CDialogControl::OnKeyUp(key, flags);
        return;
    }
    // The button is disarmed first, so that every early return below also cancels the press.
    m_spaceArmed = false;
    // A mouse press while Space was held (the editor's canvas panned by Space and a drag) or
    // the keys gone elsewhere meanwhile press nothing.
    if (!m_window || m_window->ButtonPresses() != m_spaceArmedPresses || m_window->Focus() != this || !Enabled() ||
        !IsVisible())
        return;
    const CSprite* p = Parent();
    if (p && IsPointerAlive(p) && !p->IsShown())
        return;
    Click();
}

int CSButton::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->code == kMsgShowTooltip) {
        if (m_tooltip[0] && m_window && m_hovered.load()) {
            // The tooltip is placed at the button's bottom-right corner, in window coordinates.
            const SPoint p = LocalToWindowPoint({Width(), Height()});
            m_window->ShowTooltip(p.x, p.y, m_tooltip, false);
        }
        // The message is consumed even when the pointer left between the post and its handling,
        // and no tooltip is shown then.
        return 1;
    }
    return CDialogControl::OnSpriteMessage(message);
}

int CSButton::OnSetCursor(int x, int y)
{
    // The hand cursor shows only while enabled, and pressed or inside; otherwise the method
    // returns 0.
    if ((!m_pressed.load() && !Inside(x, y)) || !Enabled())
        return 0;
    if (m_window)
        m_window->SetCursor(platform::StandardCursor::Hand);
    return 1;
}

void CSButton::Click()
{
    if (m_checkButton) {
        // The check state toggles before the notice is posted, so its receiver sees the new state.
        m_checked.store(m_checked.load() ? 0 : 1);
        SetAllDirty(1);
    }
    CSprite* parent = Parent();
    // An input parent that is a CMessageSprite gets MSG_COMMAND with the id. Otherwise the
    // platform window gets WM_SPRITE_BUTTON. An input parent of another type gets nothing.
    if (parent && (parent->Flags() & SF_INPUT)) {
        if (auto* m = dynamic_cast<CMessageSprite*>(parent))
            ::PostSpriteMessage(m, MSG_COMMAND, Id(), 0, this);
    } else if (m_window && m_window->PlatformWindow()) {
        m_window->PlatformWindow()->PostMessage(WM_SPRITE_BUTTON, uintptr_t(Id()), 0);
    }
}
