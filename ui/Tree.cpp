// Tree view: rows from the expanded nodes, selection with glide, scrolling, keys and drawing.
#include "ui/Tree.h"

#include "imaging/Draw8.h"
#include "imaging/Cover8.h"
#include "imaging/TextRender.h"
#include "ui/DialogSprite.h"
#include "ui/RenderWindow.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cstdlib>
#include <array>
#include <cstring>

namespace {

// Pixels each depth level moves a row to the right: a row at depth 3 starts at x 36 in DrawRow.
constexpr int kIndent = 12;
// A release within fewer than 5 pixels of the press on both axes counts as a click; anything
// farther was a drag that scrolled the view.
constexpr int kClickSlop = 5;
constexpr uint32_t kKeyBack = 8, kKeyPageUp = 33, kKeyPageDown = 34, kKeyEnd = 35, kKeyHome = 36,
                   kKeyLeft = 37, kKeyUp = 38, kKeyRight = 39, kKeyDown = 40, kKeyAdd = 107, kKeySubtract = 109,
                   kKeyPlus = 187, kKeyMinus = 189, kKeyDelete = 46;

// Renders the text once into the node's textImage and reuses it on later calls. A missing or empty
// text renders as a single space, so every row still gets an image with a height. Callers hold
// m_lock. On false, AppendRows gives the node no row and DrawRow skips it.
bool RenderNodeText(CTreeNode* node)
{
    if (node->textImage.data)
        return true;
    const char16_t* text = node->Text();
    return RenderTextLocked(text && *text ? text : u" ", node->textImage, nullptr, 0, 4096, nullptr) != 0;
}

} // namespace

CSTree::CSTree()
{
    SetFlags(0x1 | SF_INPUT);
    SetEnabled(1);
}

// Icon frames 4 and 5 of the shared set become the collapsed and expanded expanders. With fewer
// than six frames both stay null, and DrawRow reserves 16 blank pixels instead. If the bar cannot
// be created, creation fails.
int CSTree::OnCreate()
{
    // At the right edge from the start: a list made by a dialog template is never moved by
    // SetPos, and a bar left at x 0 covers the start of every name.
    const int w = Width(), h = std::max(Height(), 1);
    if (!m_scrollBar.Create(this, m_window, 9, 2, std::max(w - 17, 0), 0, std::max(w, 17), h))
        return 0;
    // The bar starts hidden; UpdateScrollBar shows it once the rows are taller than the view.
    m_scrollBar.SetVisible(0);
    AddChild(&m_scrollBar);
    if (const ImageList8* icons = SharedIconFrames(); icons && icons->size() > 5) {
        m_collapsedIcon = (*icons)[4];
        m_expandedIcon = (*icons)[5];
    }
    return 1;
}

CSTree::~CSTree()
{
    RemoveChild(&m_scrollBar); // a member: released here, never deleted
    m_scrollBar.ReleaseResources(1);
    // Rows are cleared under the same lock OnDraw holds while it reads them.
    platform::ScopedLock lock(m_lock);
    m_rows.clear();
}

// Frees the cached text images of a whole subtree, depth first. RenderNodeText renders them again
// when the branch shows. It takes no lock itself; AppendRows calls it under m_lock.
void CSTree::DropTextImages(CTreeNode* node)
{
    for (CTreeNode* child : node->children)
        DropTextImages(child);
    FreeImageBuffer(node->textImage);
}

// Depth-first walk that appends one row per shown node in display order: a node, then its expanded
// descendants. The root itself gets no row.
void CSTree::AppendRows(CTreeNode* node)
{
    // A collapsed node below the root adds nothing under it. Its descendants' text images are
    // freed; its own image stays, since it keeps its row.
    if (node != m_root && !node->expanded) {
        platform::ScopedLock lock(m_lock);
        for (CTreeNode* child : node->children)
            DropTextImages(child);
        return;
    }
    for (CTreeNode* child : node->children) {
        TreeRow row;
        row.node = child;
        // Example: under a root without a parent, the root's children get depth 0 + 1 = 1 and
        // start at x 12. CFlatSimpleList items have no parent pointer, so they get depth 0.
        row.depth = child->parent ? child->parent->GetDepth() + 1 : 0;
        {
            // The lock covers only this row's render and push. It is released before the recursion
            // below.
            platform::ScopedLock lock(m_lock);
            // A child whose text cannot be rendered is skipped together with its whole subtree,
            // because the recursion below is skipped too.
            if (!RenderNodeText(child))
                continue;
            m_rows.push_back(row);
        }
        AppendRows(child);
    }
}

// A new root makes the old row indices meaningless, so the selection is dropped without a glide.
void CSTree::SetRoot(CTreeNode* root)
{
    m_root = root;
    Rebuild();
    SetSelection(-1, true, false);
}

// Hover indices point into the old rows and are reset. The selection index is kept as it is: after
// a rebuild it may name a different node or lie past the end, which GetSelectedNode handles.
void CSTree::Rebuild()
{
    {
        platform::ScopedLock lock(m_lock);
        m_rows.clear();
        m_hovered = -1;
        m_hoveredExpander = -1;
    }
    if (m_root)
        AppendRows(m_root);
    SetAllDirty(1);
    UpdateScrollBar();
}

int CSTree::RowCount() const
{
    platform::ScopedLock lock(m_lock);
    return int(m_rows.size());
}

// Out of range, including -1, gives an empty row with a null node. Callers rely on this to test a
// row without checking bounds.
TreeRow CSTree::Row(int index) const
{
    platform::ScopedLock lock(m_lock);
    return index >= 0 && index < int(m_rows.size()) ? m_rows[index] : TreeRow{};
}

// Posts only to a parent that is a CMessageSprite and has SF_INPUT set; otherwise the message is
// dropped. With withSender false, the sender is null.
void CSTree::PostToParent(int32_t code, intptr_t p1, intptr_t p2, bool withSender)
{
    auto* parent = dynamic_cast<CMessageSprite*>(m_parent);
    if (parent && (parent->Flags() & SF_INPUT))
        ::PostSpriteMessage(parent, code, p1, p2, withSender ? this : nullptr);
}

void CSTree::SetSelection(int row, bool ensureVisible, bool glide)
{
    const int count = RowCount();
    // A row that does not exist deselects instead of reaching past the rows.
    if (row >= count)
        row = -1;
    // Deselecting when nothing is selected posts nothing. Otherwise the bar and the glide start
    // move to -100, above any row.
    if (row < 0) {
        if (m_selected.load() < 0)
            return;
        {
            platform::ScopedLock lock(m_lock);
            m_selected.store(-1);
            m_barY = m_glideStartY = -100;
        }
        if (!m_quietMove)
            PostToParent(MSG_TREE_SELECT, -1, 0);
        SetAllDirty(1);
        return;
    }
    // Choosing the row that is already selected, with the bar on, does nothing and posts nothing.
    if (row == m_selected.load() && m_selectionBar)
        return;
    CTreeNode* node;
    {
        platform::ScopedLock lock(m_lock);
        // With glide, the bar starts from the old row's y. Otherwise it starts at the target, and
        // OnDraw has nothing to animate. Example: row 2 to row 7 at a row height of 20 moves the
        // bar from 40 toward 140.
        const int from = glide && m_selected.load() >= 0 ? m_selected.load() : row;
        m_barY = m_glideStartY = from * m_rowHeight;
        m_selected.store(row);
        node = m_rows[row].node;
    }
    // OnKeyDown sets m_quietMove to keep key moves silent in a list with m_keysOnlyMove.
    if (!m_quietMove)
        PostToParent(MSG_TREE_SELECT, row, reinterpret_cast<intptr_t>(node));
    SetAllDirty(1);
    if (ensureVisible)
        EnsureVisible(row);
}

// Linear search over the shown rows. A node that is collapsed away or absent gives -1, which
// deselects.
void CSTree::SelectNode(CTreeNode* node, bool ensureVisible)
{
    int found = -1;
    {
        platform::ScopedLock lock(m_lock);
        for (size_t i = 0; i < m_rows.size() && found < 0; ++i)
            if (m_rows[i].node == node)
                found = int(i);
    }
    SetSelection(found, ensureVisible, true);
}

CTreeNode* CSTree::GetSelectedNode()
{
    const int selected = m_selected.load();
    if (selected < 0)
        return nullptr;
    // An index left past the end by a rebuild is cleared here, which posts MSG_TREE_SELECT with
    // -1.
    if (selected >= RowCount()) {
        SetSelection(-1, false, false);
        return nullptr;
    }
    return Row(selected).node;
}

// Only flips the flag and tells the parent. The rows stay as they are until Rebuild runs.
void CSTree::ToggleExpand(int row)
{
    CTreeNode* node = Row(row).node;
    if (!node)
        return;
    node->expanded = node->expanded ? 0 : 1;
    PostToParent(MSG_TREE_EXPAND, row, reinterpret_cast<intptr_t>(node));
    SetAllDirty(1);
}

// y is in view coordinates and the scroll is added to it. Example: row height 20, scroll 30, y 15
// gives row (15 + 30) / 20 = 2. An x left of rowStartX (the indent or a leaf's expander gap) hits
// no row.
int CSTree::RowAt(int x, int y) const
{
    if (m_rowHeight <= 0 || y < 0)
        return -1;
    const int row = (y + m_scroll.load()) / m_rowHeight;
    platform::ScopedLock lock(m_lock);
    if (row < 0 || row >= int(m_rows.size()) || x < m_rows[row].rowStartX)
        return -1;
    return row;
}

// Keeps the offset between 0 and content minus view. Example: 10 rows of 20 with a view of 150
// allows 0 to 50. When the content is shorter than the view, the upper bound is negative and the
// max with 0 wins. The 64-bit math keeps offset sums from overflowing.
int CSTree::ClampedOffset(int64_t offset) const
{
    const int64_t content = int64_t(RowCount()) * m_rowHeight;
    offset = std::min<int64_t>(offset, content - Height());
    return int(std::max<int64_t>(offset, 0));
}

void CSTree::UpdateScrollBar()
{
    const int view = Height();
    // A view 32 pixels tall or less gets no bar at all.
    if (view <= 32) {
        m_scrollState.shown = false;
        if (m_scrollBar.IsVisible())
            m_scrollBar.SetVisible(0);
        return;
    }
    const int content = RowCount() * m_rowHeight;
    m_scrollState.shown = view < content;
    // The stored offset is clamped again, because the content may have shrunk since the last
    // scroll.
    m_scroll.store(ClampedOffset(m_scroll.load()));
    m_scrollState.maximum = content;
    m_scrollState.page = view;
    m_scrollState.position = m_scroll.load();
    m_scrollBar.m_minimum.store(0);
    m_scrollBar.m_maximum.store(content);
    m_scrollBar.m_page.store(view);
    m_scrollBar.m_position.store(m_scrollState.position);
    if (m_scrollState.shown != (m_scrollBar.IsVisible() != 0))
        m_scrollBar.SetVisible(m_scrollState.shown ? 1 : 0);
    m_scrollBar.SetAllDirty(1);
    // Under the lock, so the frame that clears the mark cannot swallow it.
    platform::ScopedLock lock(m_lock);
    SetAllDirty(1);
}

// A row counts as visible when its top lies between the view's top and half a row above its
// bottom. Otherwise the row's top is scrolled to mid-view. Example: view 200, row height 20,
// scroll 0, row 15: y is 300, so the new offset is 0 + 300 - 100 = 200, then clamped.
void CSTree::EnsureVisible(int row)
{
    const int view = Height();
    const int y = row * m_rowHeight - m_scroll.load();
    if (y >= 0 && y <= view - m_rowHeight / 2)
        return;
    m_scroll.store(ClampedOffset(int64_t(m_scroll.load()) + y - view / 2));
    UpdateScrollBar();
}

void CSTree::ScrollBy(int pixels)
{
    m_scroll.store(ClampedOffset(int64_t(m_scroll.load()) + pixels));
    SetAllDirty(1);
    UpdateScrollBar();
}

// The bar keeps a 17-pixel strip at the right edge, full height.
void CSTree::SetPos(int x, int y, int width, int height)
{
    CSprite::SetPos(x, y, width, height);
    m_scrollBar.SetPos(width - 17, 0, 17, height);
    SetAllDirty(1);
    UpdateScrollBar();
}

void CSTree::ReleaseResources(int flag)
{
    RemoveChild(&m_scrollBar);
    m_scrollBar.ReleaseResources(flag);
    CSprite::ReleaseResources(flag);
    platform::ScopedLock lock(m_lock);
    m_rows.clear();
}

// Adds amount to the RGB of the band [y, y + height) in content coordinates, shifted by the scroll
// and clipped to the image. Column 0 and the last column are left alone. A band taller than a row
// fades, reaching 0 at twice the row height. Example: row 20, height 30: 160 * (256 - 128) / 256 =
// 80.
void CSTree::BrightenBand(int y, int amount, int height)
{
    if (height > m_rowHeight && m_rowHeight > 0)
        amount = amount * (256 - std::min(256, (height - m_rowHeight) * 256 / m_rowHeight)) / 256;
    if (!m_image.data || amount <= 0)
        return;
    const int w = m_image.width;
    const int top = std::max(0, y - m_scroll.load()), bottom = std::min(m_image.height, y - m_scroll.load() + height);
    for (int line = top; line < bottom; ++line) {
        uint8_t* p = m_image.data + (size_t(line) * w + 1) * 4;
        for (int x = 1; x < w - 1; ++x, p += 4) {
            // The band is opaque: a half-transparent pixel (a letter's edge) is first taken as
            // it shows over black, as the band's own cleared pixels are.
            const int a = p[3];
            for (int c = 0; c < 3; ++c)
                p[c] = uint8_t(std::min(255, (a == 255 ? p[c] : (p[c] * a + 127) / 255) + amount));
            p[3] = 255;
        }
    }
}

// The whole frame is drawn under m_lock. While animation is on, the bar halves its distance to the
// target each frame. glow measures progress from 0 to 256. Example: start 40, target 140: frame 1
// has glow 0 and the bar at 90; frame 2 has glow 128 and the bar at 115. A gap of 1 or less snaps
// and ends the glow.
int CSTree::OnDraw(uint32_t)
{
    platform::ScopedLock lock(m_lock);
    const int selected = m_selected.load();
    const int target = selected * m_rowHeight;
    int glow = 0;
    if (m_barY != target && selected >= 0) {
        if (g_bAnimation.load()) {
            const int d = std::abs(m_barY - target);
            const int span = std::abs(m_glideStartY - target);
            glow = span > 0 ? 256 - d * 256 / span : 0;
            if (d > 1) {
                m_barY = (m_barY + target) / 2;
            } else {
                m_barY = target;
                glow = 0;
            }
        } else {
            m_barY = target;
        }
        // Keeps frames coming until the bar reaches its row.
        SetAllDirty(1);
    } else if (selected < 0) {
        m_barY = target;
    }
    // The image is cleared to transparent and repainted only when it is marked dirty.
    if (!AllDirty() || !m_image.data)
        return 0;
    std::memset(m_image.data, 0, m_image.byteSize);
    InvalidateRect(0, 0, 0, 0, 1);
    // DrawRow returns nonzero once a row's text lies below the view. Every later row is lower
    // still, so the loop stops.
    for (int i = 0; i < int(m_rows.size()); ++i)
        if (DrawRow(i))
            break;
    // The bar is drawn after the rows, so it brightens their text as well. During a glide, two
    // taller, fainter bands sit above and below the target. Example: glow 128, row 20: bands 30
    // tall at target ± 42, each of amount 80 after BrightenBand's fade.
    if (m_selectionBar && selected >= 0) {
        BrightenBand(m_barY, 128, m_rowHeight);
        if (glow > 0) {
            const int h = m_rowHeight + m_rowHeight * glow / 256;
            BrightenBand(target - glow / 3, 160, h);
            BrightenBand(target + glow / 3, 160, h);
        }
    }
    return 1;
}

// Records the row's geometry (rowStartX, xAfterExpander, textX, textTop, textFits), which the
// mouse handlers read for hit tests. It returns 1 only when the text lies below the view.
int CSTree::DrawRow(int index)
{
    TreeRow& row = m_rows[index];
    const int viewH = m_image.height, viewW = m_image.width;
    const int rowTop = index * m_rowHeight - m_scroll.load();
    if (!RenderNodeText(row.node))
        return 0;
    const ImageBuffer8& text = row.node->textImage;
    // Centres the text in the row. Example: row 20 and text 14 give textTop rowTop + 3 and
    // textBottom rowTop + 17.
    const int textTop = rowTop + (m_rowHeight - text.height) / 2;
    const int textBottom = rowTop + m_rowHeight - (m_rowHeight - text.height) / 2;
    if (textBottom <= 0 || textTop >= viewH)
        return textTop > viewH;
    int x = row.depth * kIndent;
    // A row indented past the width draws nothing but does not stop the loop.
    if (x > viewW)
        return 0;
    DrawRowBackground(index, rowTop);
    row.rowStartX = x;
    // Without expander icons, 16 blank pixels are reserved and moved out of the hit area.
    if (!m_expandedIcon || !m_collapsedIcon) {
        x += 16;
        row.rowStartX = x;
    } else if (!row.node->children.empty()) {
        const ImageBuffer8& icon = row.node->expanded ? *m_expandedIcon : *m_collapsedIcon;
        BlendImage8(m_image, icon, x, rowTop + (m_rowHeight - icon.height) / 2, true,
                    index == m_hoveredExpander ? 256 : 192);
        row.expanderDrawn = 1;
        x += icon.width + 1;
    } else {
        // A leaf keeps an expander-wide gap and moves rowStartX past it, so the gap is not a hit.
        x += m_collapsedIcon->width;
        row.rowStartX = x;
    }
    row.xAfterExpander = x;
    if (row.node->icon && row.node->icon->data) {
        BlendImage8(m_image, *row.node->icon, x, rowTop + (m_rowHeight - row.node->icon->height) / 2, true, 256);
        row.iconDrawn = 1;
        x += row.node->icon->width + 1;
    }
    // Four pixels separate the icon (or the expander gap) from the text.
    row.textX = x + 4;
    row.textTop = std::max(0, textTop);
    // Names stop where a shown scroll bar begins.
    const int textRight = m_scrollBar.IsVisible() ? std::max(viewW - 17, 0) : viewW;
    // The letters' edges keep the image's alpha: on the cleared (transparent) image they are the
    // text's grey, partly transparent, over whatever the list lies on; on a row background they
    // blend into its colour. An opaque edge darkened by coverage would ring the letters in
    // black on any background lighter than it.
    if (textRight > row.textX)
        CoverWithColour8(m_image, text, row.textX, textTop, 0xEBEBEB, {0, 0, textRight, viewH});
    // The underline runs along the text's last pixel line, only for a hovered row that is neither
    // selected nor hovered on its expander. textFits is set only here: the tooltip in OnMouseMove
    // needs it only for the hovered row. Example: textX 40, width 200, textRight 183 gives 0.
    if (index == m_hovered && index != m_selected.load() && m_hoveredExpander != index) {
        const int y = textTop + text.height - 1;
        const int end = std::min(textRight, row.textX + text.width);
        if (y >= 0 && y < viewH)
            for (int ux = row.textX; ux < end; ++ux)
                std::memcpy(m_image.data + (size_t(y) * viewW + ux) * 4, "\x75\x75\x75\xFF", 4);
        row.textFits = row.textX + text.width < textRight ? 1 : 0;
    }
    DrawRowExtra(index, rowTop);
    return textTop > viewH;
}

// The delta is read as signed 16 bits. A positive delta lowers the offset by that many pixels: 120
// scrolls up 120.
void CSTree::OnMouseWheel(int, int, int delta)
{
    if (!m_image.data)
        return;
    ScrollBy(-int(int16_t(delta)));
}

// Hit test in tree coordinates against the bar's rectangle; a hidden bar is never hit.
static bool CSTreeOnBar(CSScrollBar& bar, int x, int y)
{
    const SRect r = bar.Rect();
    return bar.IsVisible() && x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

void CSTree::OnMouseMove(int x, int y, uint32_t flags)
{
    // When no drag is active, moves over the bar go to the bar in its own coordinates.
    if (!m_pressed && CSTreeOnBar(m_scrollBar, x, y)) {
        const SRect r = m_scrollBar.Rect();
        m_scrollBar.OnMouseMove(x - r.left, y - r.top, flags);
        return;
    }
    if (m_pressed) {
        // The content follows the pointer. Example: press at y 100 with scroll 40, pointer now at
        // y 70: offset 40 + 30 = 70.
        m_scroll.store(ClampedOffset(int64_t(m_press.y) + m_pressScroll - y));
        SetAllDirty(1);
        UpdateScrollBar();
        return;
    }
    const bool inside = x >= 0 && y >= 0 && x < Width() && y < Height();
    // Leaving the tree hides the tooltip but keeps the hover marks.
    if (!inside) {
        if (m_window)
            m_window->HideTooltip();
        return;
    }
    const int row = RowAt(x, y);
    if (row != m_hovered) {
        m_hovered = row;
        SetAllDirty(1);
    }
    const TreeRow r = Row(row);
    // The expander is hovered only strictly between rowStartX and xAfterExpander, on a row that
    // drew one.
    const int expander = row >= 0 && x > r.rowStartX && x < r.xAfterExpander && r.expanderDrawn ? row : -1;
    if (expander != m_hoveredExpander) {
        m_hoveredExpander = expander;
        SetAllDirty(1);
    }
    if (m_window) {
        if (row >= 0 && !r.textFits && r.node && r.node->Text()) {
            const SPoint p = LocalToWindowPoint({r.textX - 4, r.textTop - 4});
            m_window->ShowTooltip(p.x, p.y, r.node->Text(), false);
        } else {
            m_window->HideTooltip();
        }
        // A hand over a row's body; an arrow over an expander or over empty space.
        m_window->SetCursor(row >= 0 && expander < 0 ? platform::StandardCursor::Hand
                                                     : platform::StandardCursor::Arrow);
    }
}

void CSTree::OnLButtonDown(int x, int y, uint32_t flags)
{
    if (CSTreeOnBar(m_scrollBar, x, y)) {
        const SRect r = m_scrollBar.Rect();
        m_scrollBar.OnLButtonDown(x - r.left, y - r.top, flags);
        return;
    }
    if (m_window)
        m_window->HideTooltip();
    auto* parent = dynamic_cast<CMessageSprite*>(m_parent);
    const int row = RowAt(x, y);
    const int within = m_rowHeight > 0 ? (y + m_scroll.load()) % m_rowHeight : 0;
    // The parent sees the press first, with the row and, packed together, x plus the y within the
    // row shifted left 16 bits. Example: x 30, y 45, scroll 0, row height 20: 30 + (5 << 16). A
    // nonzero answer consumes the press.
    if (parent && parent->OnNotify(881, row, intptr_t(x) + (intptr_t(within) << 16)))
        return;
    // Otherwise the press is recorded for drag scrolling, and the mouse is captured so moves and
    // the release arrive even outside the tree.
    m_press = {x, y};
    m_pressScroll = m_scroll.load();
    m_pressed = 1;
    if (m_window)
        m_window->SetCapture(this);
}

void CSTree::OnLButtonUp(int x, int y, uint32_t)
{
    // Only a release close to the press is a click. A drag ends here without choosing anything.
    if (m_pressed && std::abs(x - m_press.x) < kClickSlop && std::abs(y - m_press.y) < kClickSlop) {
        const int row = RowAt(x, y);
        const TreeRow r = Row(row);
        const bool onExpander = row >= 0 && r.expanderDrawn && x > r.rowStartX && x < r.xAfterExpander;
        if (onExpander) {
            ToggleExpand(row);
        } else if (row >= 0) {
            // The row the keys moved to is chosen by a click on it as well.
            if (m_keysOnlyMove && row == m_selected.load())
                PostToParent(MSG_TREE_SELECT, row, reinterpret_cast<intptr_t>(r.node));
            else
                SetSelection(row, true, true);
            if (m_clickRipple && m_window)
                m_window->PlayClickWave();
        } else if (m_clearOnEmptyClick) {
            // A click on empty space clears the selection only when m_clearOnEmptyClick is set.
            SetSelection(-1, true, true);
        }
    }
    m_pressed = 0;
    if (m_window)
        m_window->ReleaseCapture(this);
}

// Handles only messages from this tree's own bar. A line step is a quarter row (5 pixels at a row
// height of 20). A position message takes the bar's own position. Every message then goes on to
// the base.
int CSTree::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->sender == &m_scrollBar) {
        const int maxOffset = std::max(0, RowCount() * m_rowHeight - Height());
        int offset = m_scroll.load();
        if (message->code == MSG_SCROLL_LINE_UP)
            offset = std::max(0, offset - m_rowHeight / 4);
        else if (message->code == MSG_SCROLL_LINE_DOWN && offset < maxOffset)
            offset += m_rowHeight / 4;
        else if (message->code == MSG_SCROLL_POS)
            offset = m_scrollBar.m_position.load();
        m_scroll.store(ClampedOffset(offset));
        SetAllDirty(1);
        UpdateScrollBar();
    }
    return CDialogControl::OnSpriteMessage(message);
}

void CSTree::OnLButtonDblClk(int, int y, uint32_t)
{
    if (m_rowHeight <= 0)
        return;
    // Unlike RowAt, this ignores x. A row of -1 or past the end yields a null node, and nothing is
    // posted.
    const int row = (y + m_scroll.load()) / m_rowHeight;
    CTreeNode* node = Row(row).node;
    if (row >= 0 && node)
        PostToParent(MSG_TREE_DBLCLK, row, reinterpret_cast<intptr_t>(node));
}

void CSTree::OnKeyDown(uint32_t key, uint32_t, uint32_t)
{
    const int count = RowCount();
    if (count == 0)
        return;
    const int selected = m_selected.load();
    // page is the number of whole rows that fit: a view of 150 with rows of 20 gives 7.
    const int page = m_rowHeight > 0 ? Height() / m_rowHeight : 1;
    if (m_keysOnlyMove && (key == platform::vk::Return || key == platform::vk::Space)) {
        if (CTreeNode* node = Row(selected).node)
            PostToParent(MSG_TREE_SELECT, selected, reinterpret_cast<intptr_t>(node));
        return;
    }
    if (m_enterActivates && key == platform::vk::Return) {
        if (CTreeNode* node = Row(selected).node)
            PostToParent(MSG_TREE_DBLCLK, selected, reinterpret_cast<intptr_t>(node));
        return;
    }
    int row = -2;
    switch (key) {
    case kKeyBack: PostToParent(MSG_TREE_BACK, 0, 0, false); return;
    case kKeyDelete: PostToParent(MSG_TREE_DELETE, selected, 0); return;
    // With nothing selected (-1), PageUp clamps to row 0 and PageDown lands on -1 + page.
    case kKeyPageUp: row = std::max(0, selected - page); break;
    case kKeyPageDown: row = std::min(count - 1, selected + page); break;
    case kKeyEnd: row = count - 1; break;
    case kKeyHome: row = 0; break;
    // The ends hold: a step past the last row would land on the first, a far-away folder (the
    // album's "/"), and choosing it lists it.
    case kKeyUp: row = selected < 0 ? count - 1 : std::max(0, selected - 1); break;
    case kKeyDown: row = selected < 0 ? 0 : std::min(count - 1, selected + 1); break;
    case kKeyRight: {
        // A closed node opens; an open one hands the keys on to its first child.
        CTreeNode* node = Row(selected).node;
        if (!node || node->children.empty())
            return;
        if (!node->expanded) {
            ToggleExpand(selected);
            return;
        }
        // Moves into the child only if the rows were rebuilt after expanding, so the next row is
        // really the first child.
        if (Row(selected + 1).node != node->children.front())
            return;
        row = selected + 1;
        break;
    }
    case kKeyLeft: {
        // An open node closes; otherwise the keys go up to its parent's row.
        CTreeNode* node = Row(selected).node;
        if (!node)
            return;
        if (node->expanded && !node->children.empty()) {
            ToggleExpand(selected);
            return;
        }
        // Searches upward for the parent's row. A child of the root finds none, because the root
        // has no row, and the key does nothing.
        row = -2;
        for (int i = selected - 1; i >= 0 && row == -2; --i)
            if (node->parent && Row(i).node == node->parent)
                row = i;
        if (row == -2)
            return;
        break;
    }
    case kKeyAdd:
    case kKeyPlus:
    case kKeySubtract:
    case kKeyMinus: {
        CTreeNode* node = Row(selected).node;
        const bool expand = key == kKeyAdd || key == kKeyPlus;
        // + on an open node and - on a closed one do nothing.
        if (node && !node->children.empty() && (node->expanded != 0) != expand)
            ToggleExpand(selected);
        return;
    }
    default: return;
    }
    // With m_keysOnlyMove, a key move stays silent; Enter, Space or a click on the row posts the
    // choice later.
    m_quietMove = m_keysOnlyMove != 0;
    SetSelection(row, true, true);
    m_quietMove = false;
}

// ---------------------------------------------------------------------------------------------
// CFlatSimpleList

CFlatSimpleList::~CFlatSimpleList()
{
    {
        // Rows point at the item nodes, so they are cleared under the lock before the items are
        // deleted.
        platform::ScopedLock lock(m_lock);
        m_rows.clear();
    }
    m_items.Clear();
}

int CFlatSimpleList::AddItem(const char16_t* text, const ImageBuffer8* icon)
{
    auto* node = new (std::nothrow) CTreeNode(text ? text : u"");
    if (!node)
        return -1;
    node->icon = icon;
    {
        platform::ScopedLock lock(m_lock);
        m_items.children.push_back(node); // no parent pointer: depth 0
    }
    const int index = int(m_items.children.size()) - 1;
    // The first add attaches m_items as the root, which also drops the selection. Each later add
    // rebuilds every row and keeps the selection index.
    if (m_root != &m_items)
        SetRoot(&m_items);
    else
        Rebuild();
    return index;
}

void CFlatSimpleList::SetItemIcon(int index, const ImageBuffer8* icon)
{
    {
        platform::ScopedLock lock(m_lock);
        // An out-of-range index is ignored.
        if (index < 0 || size_t(index) >= m_items.children.size())
            return;
        m_items.children[size_t(index)]->icon = icon;
    }
    SetAllDirty(1);
}

void CFlatSimpleList::Clear()
{
    {
        // Rows point into the items: both go together under the lock.
        platform::ScopedLock lock(m_lock);
        m_rows.clear();
        m_items.Clear();
        // Sets a root if none exists, so the Rebuild below has one. The selection is reset without
        // posting any message.
        if (!m_root)
            m_root = &m_items;
        m_selected.store(-1);
    }
    Rebuild();
}

int CFlatSimpleList::OnDraw(uint32_t time)
{
    // Read before the base draw, so the outline goes only on frames where the whole image was
    // repainted.
    const bool redraw = AllDirty() != 0;
    const int drew = CSTree::OnDraw(time);
    platform::ScopedLock lock(m_lock);
    if (redraw && m_image.data)
        DrawRectOutline8(m_image, 0xFFFFFF, 64, 0, 0, m_image.width, m_image.height);
    return drew;
}
