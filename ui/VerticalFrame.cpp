// Vertical frames: panel layout by priority, title rows, open and close by click.
#include "ui/VerticalFrame.h"

#include "imaging/Draw8.h"
#include "ui/RenderWindow.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <numeric>

namespace {

// The margin is used on the left, right and top of the column, and twice over when computing the
// room left for panels.
constexpr int kMargin = 8;

} // namespace

CSVerticalFrames::CSVerticalFrames()
{
    SetFlags(0x1 | SF_INPUT);
    SetEnabled(1);
}

int CSVerticalFrames::FindPanel(const CSTabPage* page) const
{
    platform::ScopedLock lock(m_lock);
    for (size_t i = 0; i < m_panels.size(); ++i)
        if (m_panels[i].page == page)
            return int(i);
    return -1;
}

int CSVerticalFrames::PanelCount() const
{
    platform::ScopedLock lock(m_lock);
    return int(m_panels.size());
}

CSVerticalFrames::Panel CSVerticalFrames::PanelAt(int index) const
{
    platform::ScopedLock lock(m_lock);
    return index >= 0 && index < int(m_panels.size()) ? m_panels[index] : Panel{};
}

int CSVerticalFrames::AddPanel(CSTabPage* page, int priority, int contentHeight, int minHeight)
{
    if (!page)
        return -1;
    platform::ScopedLock lock(m_lock);
    // Adding a page that is already present returns its existing index and creates nothing.
    const int known = FindPanel(page);
    if (known >= 0)
        return known;
    // The page's id is its 1-based position in the list. The page stays hidden until Layout
    // decides that it is open.
    if (!page->Create(this, m_window, int(m_panels.size()) + 1, 0, 0, 100, 100, 2))
        return -1;
    page->SetVisible(0);
    AddChild(page);
    const int content = std::max(0, contentHeight);
    // A negative content height is treated as 0, and the minimum never exceeds the content height.
    // Content 300 with minHeight 500 gives 300; minHeight 0 or below gives the full content
    // height.
    const int least = minHeight > 0 ? std::min(minHeight, content) : content;
    m_panels.push_back({page, 0, content, 0, priority, least, 0});
    // Adding a panel re-decides which panels are open by priority, not only the new one.
    Layout(kFillByPriority);
    return int(m_panels.size()) - 1;
}

void CSVerticalFrames::Layout(int mode)
{
    platform::ScopedLock lock(m_lock);
    const int count = int(m_panels.size());
    // The mode is either a panel index (open that panel), kFillByPriority, or kPlaceOnly (keep the
    // current open flags and only size and place). An index at or past the count does nothing.
    const bool named = mode >= 0 && mode < count;
    if (mode >= count)
        return;
    // Every title row costs 20 pixels whether its panel is open or not. For example, Height 300
    // with 3 panels leaves 300-60-16 = 224.
    const int fullRoom = Height() - kTitleHeight * count - 2 * kMargin;
    // What each open panel needs at least; the room left over lets them grow afterwards. A
    // panel opened by its title asks for its whole height (it may be open and shrunk already).
    auto need = [&](int i) { return i == mode ? m_panels[i].contentHeight : m_panels[i].minHeight; };
    int64_t sum = 0;
    for (int i = 0; i < count; ++i)
        if (m_panels[i].expanded || i == mode)
            sum += need(i);

    if (mode != kPlaceOnly) {
        // Closes the lowest-priority open panel, taking the first in the list on ties, until the
        // minimums fit. The named panel and panels of priority 1000 or more are never chosen, so
        // the sum may still exceed the room when the loop stops.
        while (sum > fullRoom) {
            int victim = -1;
            for (int i = 0; i < count; ++i) {
                const Panel& p = m_panels[i];
                if (!p.expanded || i == mode || p.priority >= kKeepPriority)
                    continue;
                if (victim < 0 || p.priority < m_panels[victim].priority)
                    victim = i;
            }
            if (victim < 0)
                break;
            m_panels[victim].expanded = 0;
            sum -= need(victim);
        }
    }
    if (named) {
        int64_t room = fullRoom;
        for (int i = 0; i < count; ++i)
            if (m_panels[i].expanded && i != mode)
                room -= m_panels[i].minHeight;
        // The named panel must fit at its whole content height with at least one pixel to spare.
        // Otherwise the method returns before anything is resized or placed.
        if (room - m_panels[mode].contentHeight < 1)
            return;
        m_panels[mode].expanded = 1;
    }
    // Highest priority first; equal priorities in list order.
    std::vector<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return m_panels[a].priority > m_panels[b].priority; });
    // The fill ignores the current open flags and opens panels in priority order while their
    // minimum is strictly less than the room left. With 224 room and minimums A:100 (priority 5),
    // C:60 (priority 3) and B:80 (priority 1), A and C open and B closes, since 80 is not below
    // 64.
    if (mode == kFillByPriority) {
        // Exactly the panels that fit, at least at their minimum.
        int64_t room = fullRoom;
        for (int i : order) {
            Panel& p = m_panels[i];
            p.expanded = p.minHeight < room ? 1 : 0;
            if (p.expanded)
                room -= p.minHeight;
        }
    }
    int64_t spare = fullRoom;
    for (int i = 0; i < count; ++i)
        if (Panel& p = m_panels[i]; p.expanded) {
            // Open panels start at their minimum, except a named panel, which starts at its
            // content height.
            p.height = named ? need(i) : p.minHeight;
            spare -= p.height;
        }
    // The spare room goes to panels in priority order, each up to its content height. Continuing
    // the example: spare 64 grows A from 100 to 150 (its content height), and the remaining 14
    // goes to C.
    for (int i : order) {
        Panel& p = m_panels[i];
        if (!p.expanded || spare <= 0)
            continue;
        const int64_t grow = std::min<int64_t>(spare, p.contentHeight - p.height);
        p.height += int32_t(grow);
        spare -= grow;
    }
    const int width = Width();
    int y = kMargin;
    // Every panel gets a title row at y, in list order. Only open pages are placed, shown and
    // marked dirty; closed pages are hidden only if they are currently visible.
    for (Panel& p : m_panels) {
        p.titleY = y;
        y += kTitleHeight;
        if (p.expanded) {
            p.page->SetPos(kMargin, y, std::max(0, width - 2 * kMargin), p.height);
            p.page->SetVisible(1);
            p.page->SetAllDirty(1);
            y += p.height;
        } else if (p.page->IsVisible()) {
            p.page->SetVisible(0);
        }
    }
    SetAllDirty(1);
}

void CSVerticalFrames::SetPos(int x, int y, int width, int height)
{
    CSprite::SetPos(x, y, width, height);
    SetAllDirty(1);
    // A new size changes the room, so the open panels are re-decided by priority.
    Layout(kFillByPriority);
}

int CSVerticalFrames::OnDraw(uint32_t)
{
    // The method redraws only when marked all-dirty and an image is allocated, and returns 1 only
    // when it drew.
    if (!AllDirty() || !m_image.data)
        return 0;
    if (const ImageBuffer8* frame = SharedUiImage(u"roundframe.png"))
        TileFrame8(m_image, *frame, 0, 0);
    const int w = m_image.width, h = m_image.height;
    const int hovered = m_hovered.load(), pressed = m_pressed.load();
    for (int i = 0; i < int(m_panels.size()); ++i) {
        const Panel& p = m_panels[i];
        // The pressed title is drawn opaque (255), the hovered one at 230, and the rest at 200.
        // The same alpha is used for the header image.
        const int alpha = i == pressed ? 255 : i == hovered ? 230 : 200;
        for (int y = std::max(0, p.titleY); y < std::min(h, p.titleY + kTitleHeight); ++y) {
            const int k = y - p.titleY;
            // The top two rows of a title are grey 64; below them the grey ramps as 64*k/18, from
            // 7 at k=2 to 67 at k=19.
            const int grey = k < 2 ? 64 : 64 * k / (kTitleHeight - 2);
            const uint32_t px = uint32_t(alpha) << 24 | uint32_t(grey) * 0x010101u;
            uint32_t* row = reinterpret_cast<uint32_t*>(m_image.data + size_t(y) * w * 4);
            for (int x = kMargin; x <= w - kMargin - 1 && x < w; ++x)
                row[x] = px;
        }
        const ImageBuffer8& header = p.page->HeaderImage();
        if (header.data) {
            // The header image is centred in the title: x = 8 + (width-16-header width)/2, and y
            // is centred in the 20-pixel row.
            const int x = kMargin + (w - 2 * kMargin - header.width) / 2;
            const int y = p.titleY + (kTitleHeight - header.height) / 2;
            BlendImage8(m_image, header, x, y, false, alpha);
        }
    }
    InvalidateRect(0, 0, 0, 0, 1);
    return 1;
}

int CSVerticalFrames::TitleFromPoint(int x, int y) const
{
    platform::ScopedLock lock(m_lock);
    const int w = Width();
    for (size_t i = 0; i < m_panels.size(); ++i) {
        const int top = m_panels[i].titleY;
        // The horizontal margins are excluded, so a point beside a title selects nothing.
        if (x >= kMargin && x < w - kMargin && y >= top && y < top + kTitleHeight)
            return int(i);
    }
    return -1;
}

void CSVerticalFrames::OnMouseMove(int x, int y, uint32_t flags)
{
    if (CMessageSprite* child = ChildFromPoint(x, y)) {
        // Over a child, the hover is marked with kHoverPanel, any press is dropped, and capture is
        // released so the child gets the events.
        m_hovered.store(kHoverPanel);
        m_pressed.store(-1);
        if (m_window)
            m_window->ReleaseCapture(this);
        const SRect r = child->Rect();
        child->OnMouseMove(x - r.left, y - r.top, flags);
        return;
    }
    const int before = m_hovered.load();
    if (x >= 0 && y >= 0 && x < Width() && y < Height()) {
        // Inside its own area the column keeps the capture, so a move that leaves it still arrives
        // here and clears the hover and press.
        if (m_window)
            m_window->SetCapture(this);
        const int title = TitleFromPoint(x, y);
        m_hovered.store(title >= 0 ? title : kHoverPanel);
        if (title < 0) {
            m_pressed.store(-1);
            CMessageSprite::OnSetCursor(x, y);
        } else if (m_window) {
            m_window->SetCursor(platform::StandardCursor::Hand);
        }
    } else {
        if (m_window)
            m_window->ReleaseCapture(this);
        m_hovered.store(-1);
        m_pressed.store(-1);
    }
    // Only a change of hovered title triggers a redraw.
    if (m_hovered.load() != before)
        SetAllDirty(1);
}

void CSVerticalFrames::OnLButtonDown(int x, int y, uint32_t flags)
{
    if (CMessageSprite* child = ChildFromPoint(x, y)) {
        // With kCaptureDelivery set in the flags, the press is not forwarded to the child.
        if (!(flags & kCaptureDelivery)) {
            const SRect r = child->Rect();
            child->OnLButtonDown(x - r.left, y - r.top, flags);
        }
        return;
    }
    const int hovered = m_hovered.load();
    // A press counts only on a title row, never over a panel's body.
    if (hovered >= 0 && hovered != kHoverPanel) {
        m_pressed.store(hovered);
        SetAllDirty(1);
    }
}

void CSVerticalFrames::OnLButtonUp(int x, int y, uint32_t flags)
{
    if (CMessageSprite* child = ChildFromPoint(x, y)) {
        if (!(flags & kCaptureDelivery)) {
            const SRect r = child->Rect();
            child->OnLButtonUp(x - r.left, y - r.top, flags);
        }
        return;
    }
    const int pressed = m_pressed.load();
    // A click needs the release to land on the same title that was pressed.
    if (pressed >= 0 && pressed == m_hovered.load()) {
        bool expanded;
        {
            platform::ScopedLock lock(m_lock);
            // A panel shrunk to make room gets its whole height by a click; at its whole height
            // the click closes it.
            expanded = pressed < int(m_panels.size()) && m_panels[pressed].expanded &&
                       m_panels[pressed].height >= m_panels[pressed].contentHeight;
            if (expanded)
                m_panels[pressed].expanded = 0;
        }
        // Closing uses kPlaceOnly, so other panels keep their open state and only grow into the
        // freed room. Opening passes the panel index, which may close lower-priority panels to
        // make room.
        Layout(expanded ? kPlaceOnly : pressed);
    }
    m_pressed.store(-1);
    SetAllDirty(1);
}
