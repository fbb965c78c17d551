// The focus marker's fade and its hiding when the focused sprite goes out of sight.
#include "ui/FocusIndicate.h"

#include "imaging/Draw8.h"
#include "ui/TicketRegistry.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cmath>
#include <cstring>

CSFocusIndicate::~CSFocusIndicate()
{
    FreeImageBuffer(m_kbd);
}

int CSFocusIndicate::OnCreate()
{
    return LoadUiImage(UiImageFolder::Basic, u"kbd.png", m_kbd);
}

void CSFocusIndicate::ReleaseResources(int flag)
{
    FreeImageBuffer(m_kbd);
    CSprite::ReleaseResources(flag);
}

void CSFocusIndicate::Conceal()
{
    // Hidden first, its place marked after: a frame composed between a mark and the hiding
    // would draw the ring once more and use the mark up, leaving the ring on screen.
    SetOpacity(0);
    if (m_visible.exchange(0, std::memory_order_acq_rel))
        InvalidatePlace(Rect());
}

void CSFocusIndicate::SetPos(int x, int y, int width, int height)
{
    const SRect before = Rect();
    const SRect after{x - kRingOutside, y - kRingOutside, x + width + kRingOutside, y + height + kRingOutside};
    {
        // The ring is drawn for one size: a frame composed before the next update would show the
        // old ring's picture from the new corner, reaching where nothing marks it again.
        platform::ScopedLock lock(m_lock);
        if (m_image.width != after.Width() || m_image.height != after.Height())
            FreeImageBuffer(m_image);
        SetRect(after);
    }
    SetOpacity(255);
    SetAllDirty(1);
    // Moved first, both places marked after: the old one is drawn again without the ring.
    if (IsVisible()) {
        InvalidatePlace(before);
        InvalidatePlace(after);
    }
}

int CSFocusIndicate::OnDraw(uint32_t)
{
    const int opacity = Opacity(), resting = RestingOpacity();
    if (opacity > resting) {
        SetOpacity(std::max(resting, opacity - 12));
        SetAllDirty(1);
    }
    // The target is never looked at here: the render window hides the marker on the UI thread
    // when the target goes, is hidden or loses its parent's showing (OnSpriteHidden).
    if (!AllDirty())
        return 0;
    if (m_image.data) {
        std::memset(m_image.data, 0, m_image.byteSize);
        // The ring on every size, so that the focus shows on small controls (buttons, check
        // boxes, fields) too; the corner mark inside where there is room for it.
        const int w = m_image.width, h = m_image.height;
        const int ring = kRingOutside;
        if (w > 2 * ring && h > 2 * ring) {
            const uint8_t edge[4] = {ColourBlue(kEdgeColour), ColourGreen(kEdgeColour), ColourRed(kEdgeColour),
                                     uint8_t(kEdgeAlpha)};
            const uint8_t accent[4] = {ColourBlue(kRingColour), ColourGreen(kRingColour), ColourRed(kRingColour), 255};
            // Each pixel's band is its depth below the outer edge, a rounded rectangle whose
            // corners have the ring's width as radius (the inner edge meets the control's
            // square corner): the outer bands are the dark edge, the inner ones the accent.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int cx = x < ring ? ring : x >= w - ring ? w - ring : -1;
                    const int cy = y < ring ? ring : y >= h - ring ? h - ring : -1;
                    double depth;
                    if (cx >= 0 && cy >= 0)
                        depth = ring - std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                    else
                        depth = std::min(std::min(x, w - 1 - x), std::min(y, h - 1 - y));
                    if (depth < 0 || depth >= ring)
                        continue;
                    std::memcpy(m_image.data + (size_t(y) * w + x) * 4, depth < kEdgeBands ? edge : accent, 4);
                }
        }
        if (w - 2 * ring > 40 && h - 2 * ring > 40 && m_kbd.data && m_cornerMark.load(std::memory_order_acquire))
            BlendImage8(m_image, m_kbd, ring + 1, ring + 1, true, 256);
    }
    InvalidateRect(0, 0, 0, 0, 1);
    return 1;
}
