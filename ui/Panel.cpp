// Panel sprites: items with glow, box, icon and label, laid out beside or above each other.
#include "ui/Panel.h"

#include "imaging/Draw8.h"
#include "imaging/TextRender.h"
#include "ui/RenderWindow.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <string>
#include <vector>
#include <cstring>

namespace {

// Each draw moves an item's hover level by 32 towards 0 or towards 128, so a glow takes four draws
// to come up fully or to fade out.
constexpr int kGlowStep = 32;
constexpr int kGlowFull = 128;

} // namespace

// Copying is deleted in the header, so each item frees its own two buffers exactly once, here.
PanelItem::~PanelItem()
{
    FreeImageBuffer(icon);
    FreeImageBuffer(labelImage);
}

CPanelSprite::CPanelSprite()
{
    // SF_INPUT is the flag that PostToParent and OnLButtonUp test on a parent before posting to
    // it, so it also lets panels nested in this one report here.
    SetFlags(0x1 | SF_INPUT);
    SetEnabled(1);
}

// The items are cleared under the lock that OnDraw and DrawItem hold, so a draw in progress never
// sees an item freed under it.
CPanelSprite::~CPanelSprite()
{
    platform::ScopedLock lock(m_lock);
    m_items.clear();
}

// The label is rendered and the icon copied before the lock is taken; on any failure 0 is returned
// and the unique_ptr frees the half-built item, so the list is left unchanged.
int CPanelSprite::AddItem(int32_t id, uint8_t kind, const char16_t* label, const char16_t* tooltip,
                          const ImageBuffer8* icon, int left, int top, int right, int bottom)
{
    auto item = std::make_unique<PanelItem>();
    item->rect = {left, top, right, bottom};
    item->kind = kind;
    item->id = id;
    CopyTextBounded(item->label, PanelItem::kLabelCapacity, label ? label : u"");
    CopyTextBounded(item->tooltip, PanelItem::kTooltipCapacity, tooltip ? tooltip : u"");
    if (item->label[0]) {
        // The label may use the item's width less 10 and never less than 1; a 60-wide item gives
        // 50.
        const int maxWidth = std::max(1, item->rect.Width() - 10);
        bool cut = false;
        if (!RenderTextLocked(item->label, item->labelImage, nullptr, 0, maxWidth, &cut))
            return 0;
        // A cut one-line label is discarded and rendered again, wrapped at the same width.
        if (cut) {
            NoteCutCaption(item->label, maxWidth);
            FreeImageBuffer(item->labelImage);
            if (!RenderWrappedText(item->labelImage, item->label, maxWidth, 12))
                return 0;
        }
    }
    // The icon is copied, so the caller keeps its buffer; a null or empty icon leaves the item
    // without one.
    if (icon && icon->data && !CopyImage8(item->icon, *icon))
        return 0;
    platform::ScopedLock lock(m_lock);
    m_items.push_back(std::move(item));
    SetAllDirty(1);
    return 1;
}

int CPanelSprite::WidthForLabel(const char16_t* label)
{
    if (!label || !label[0])
        return 0;
    ImageBuffer8 image;
    if (!RenderTextLocked(label, image, nullptr, 0, 0, nullptr))
        return 0;
    // A label 40 wide gives 51: AddItem on a 51-wide item then allows 41 and keeps it whole.
    const int width = image.width;
    FreeImageBuffer(image);
    // AddItem wraps a label that reaches the item's width less 10.
    return width + 11;
}

int CPanelSprite::ItemCount() const
{
    platform::ScopedLock lock(m_lock);
    return int(m_items.size());
}

// Linear search by id; the first match wins when ids repeat. The setters below call it while
// holding m_lock, so they depend on that lock being re-entrant.
PanelItem* CPanelSprite::FindItem(int32_t id, int* index)
{
    platform::ScopedLock lock(m_lock);
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->id == id) {
            if (index)
                *index = int(i);
            return m_items[i].get();
        }
    if (index)
        *index = -1;
    return nullptr;
}

// An unknown id changes nothing; otherwise the old icon is freed first, and a null or empty icon
// leaves the item with none.
void CPanelSprite::SetItemIcon(int32_t id, const ImageBuffer8* icon)
{
    platform::ScopedLock lock(m_lock);
    PanelItem* item = FindItem(id);
    if (!item)
        return;
    FreeImageBuffer(item->icon);
    if (icon && icon->data)
        CopyImage8(item->icon, *icon);
    SetAllDirty(1);
}

void CPanelSprite::SetItemChecked(int32_t id, int checked)
{
    platform::ScopedLock lock(m_lock);
    if (PanelItem* item = FindItem(id)) {
        item->checked = checked ? 1 : 0;
        SetAllDirty(1);
    }
}

// The panel is marked dirty only when the state actually changes, which avoids a full redraw on
// repeated calls.
void CPanelSprite::EnableItem(int32_t id, int enabled)
{
    platform::ScopedLock lock(m_lock);
    PanelItem* item = FindItem(id);
    if (item && item->enabled != (enabled ? 1 : 0)) {
        item->enabled = enabled ? 1 : 0;
        SetAllDirty(1);
    }
}

void CPanelSprite::ShowItem(int32_t id, int visible)
{
    platform::ScopedLock lock(m_lock);
    if (PanelItem* item = FindItem(id)) {
        item->visible = visible ? 1 : 0;
        SetAllDirty(1);
    }
}

// Acts on the most recently added item, which lets a caller set the image just after AddItem
// without an id; an empty panel is left alone.
void CPanelSprite::SetLastItemImage(const ImageBuffer8& image)
{
    platform::ScopedLock lock(m_lock);
    if (m_items.empty())
        return;
    PanelItem& item = *m_items.back();
    FreeImageBuffer(item.icon);
    if (image.data)
        CopyImage8(item.icon, image);
    SetAllDirty(1);
}

void CPanelSprite::UncheckAll()
{
    platform::ScopedLock lock(m_lock);
    for (auto& item : m_items)
        item->checked = 0;
    SetAllDirty(1);
}

// Glow levels are stepped on every call, even when nothing else changed: with the hovered item at
// 96, this draw lifts it to 128 and asks for its tip, while an unhovered item at 20 drops to 0.
int CPanelSprite::OnDraw(uint32_t)
{
    platform::ScopedLock lock(m_lock);
    const int hover = m_hover.load();
    for (size_t i = 0; i < m_items.size(); ++i) {
        PanelItem& item = *m_items[i];
        const int before = item.hoverLevel;
        if (int(i) != hover) {
            item.hoverLevel = uint8_t(before <= kGlowStep ? 0 : before - kGlowStep);
        } else if (before < kGlowFull) {
            item.hoverLevel = uint8_t(std::min(kGlowFull, before + kGlowStep));
            // The tip is the UI thread's: asked for here, shown when the message arrives.
            if (item.hoverLevel == kGlowFull && item.tooltip[0] && int(i) != m_pressed.load() && m_window)
                ::PostSpriteMessage(this, kMsgShowTip, int(i), 0, this);
        }
        if (item.hoverLevel != before)
            SetAllDirty(1);
    }
    // The image is only repainted when something is dirty; the glow steps above mark it dirty
    // while they still move.
    if (!AllDirty() || !m_image.data)
        return 0;
    const int w = m_image.width, h = m_image.height;
    if (m_background.load()) {
        for (int y = 0; y < h; ++y) {
            // Rows in the top 70 percent stay black and the rest brighten towards the bottom: with
            // h = 100, row 70 gives 0 and row 99 gives 58.
            const int v = std::max(0, int(200u * unsigned(y) / unsigned(h)) - 140);
            const uint32_t px = 0xFF000000u | uint32_t(v) << 16 | uint32_t(v) << 8 | uint32_t(v);
            // Rows are taken as w 32-bit pixels each, packed without padding.
            uint32_t* row = reinterpret_cast<uint32_t*>(m_image.data + size_t(y) * w * 4);
            std::fill(row, row + w, px);
        }
    } else {
        // Without a background the image is reset to zero bytes before the items are drawn over
        // it.
        std::memset(m_image.data, 0, m_image.byteSize);
    }
    for (size_t i = 0; i < m_items.size(); ++i)
        DrawItem(int(i));
    InvalidateRect(0, 0, 0, 0, 1);
    return 1;
}

// Picks a box shade and a strength: checked 160 opaque, disabled no box and strength 0, pressed
// 192, otherwise the hover level (no box at level 0) at strength 230.
void CPanelSprite::DrawItem(int index)
{
    platform::ScopedLock lock(m_lock);
    if (index < 0 || index >= int(m_items.size()) || !m_image.data)
        return;
    PanelItem& item = *m_items[index];
    if (!item.visible)
        return;
    int box = -1, alpha;
    if (item.checked) {
        box = 160;
        alpha = 255;
    } else if (!item.enabled) {
        alpha = 0;
    } else if (index == m_pressed.load()) {
        box = 192;
        alpha = 255;
    } else {
        box = item.hoverLevel ? item.hoverLevel : -1;
        alpha = 230;
    }
    const SRect r = item.rect;
    if (box >= 0 && item.kind != PanelItem::kNoBox) {
        // The shade is scaled to at most 220: checked 160 gives 138, pressed 192 gives 165, full
        // glow 128 gives 110.
        const int v = box * 220 / 255;
        // The box is clipped to the image, so an item lying partly outside never writes outside
        // the buffer.
        const DrawRect clipped{std::max(0, r.left), std::max(0, r.top), std::min(m_image.width, r.right),
                               std::min(m_image.height, r.bottom)};
        if (clipped.left < clipped.right && clipped.top < clipped.bottom)
            for (int y = clipped.top; y < clipped.bottom; ++y) {
                uint32_t* row = reinterpret_cast<uint32_t*>(m_image.data + size_t(y) * m_image.width * 4);
                std::fill(row + clipped.left, row + clipped.right,
                          0xFF000000u | uint32_t(v) << 16 | uint32_t(v) << 8 | uint32_t(v));
            }
    }
    const int iw = r.Width(), ih = r.Height();
    const ImageBuffer8& label = item.labelImage;
    const ImageBuffer8& icon = item.icon;
    // A label or an icon larger than its item is not drawn at all.
    const bool hasLabel = label.data && label.width <= iw && label.height <= ih;
    bool hasIcon = icon.data && icon.width <= iw && icon.height <= ih;
    enum { kAlone, kBeside, kAbove } place = kAlone;
    // When both fit the item, the layout mode chooses the placement; if that mode's choice has no
    // room, the icon is dropped and the label is kept.
    if (hasIcon && hasLabel) {
        // A 32-wide icon, a 40-wide label and a 90-wide item give 32 + 40 + 10 = 82, which is
        // under 90, so they fit side by side.
        const bool beside = icon.width + label.width + 10 < iw;
        const bool above = icon.height + label.height + 10 < ih;
        const int mode = m_layoutMode.load();
        if (mode == 3 && above)
            place = kAbove;
        else if (mode != 2 && beside)
            place = kBeside;
        else if (mode != 1 && above)
            place = kAbove;
        else
            hasIcon = false;
    }
    int ix = 0, iy = 0;
    if (hasIcon) {
        if (place == kBeside) {
            // The pair is centred as a block: with the numbers above, the icon starts at left +
            // (90 - 82) / 2 = left + 4.
            ix = r.left + (iw - icon.width - label.width - 10) / 2;
            iy = r.top + (ih - icon.height) / 2;
        } else if (place == kAbove) {
            ix = r.left + (iw - icon.width) / 2;
            iy = r.top + (ih - icon.height - label.height - 10) / 2;
        } else {
            ix = r.left + (iw - icon.width) / 2;
            iy = r.top + (ih - icon.height) / 2;
        }
        // Strength maps to (alpha + 256) / 2: 255 gives 255, 230 gives 243, and a disabled item's
        // 0 gives 128, so disabled icons show at half strength.
        BlendImage8(m_image, icon, ix, iy, true, int(unsigned(alpha + 256) / 2));
    }
    if (hasLabel) {
        int lx, ly;
        if (hasIcon && place == kBeside) {
            lx = ix + icon.width + 10;
            ly = r.top + (ih - label.height) / 2;
        } else if (hasIcon && place == kAbove) {
            lx = r.left + (iw - label.width) / 2;
            ly = iy + icon.height + 10;
        } else {
            lx = r.left + (iw - label.width) / 2;
            ly = r.top + (ih - label.height) / 2;
        }
        // The label's grey follows the same mapping: white when checked or pressed, 243 normally,
        // 128 when disabled.
        const uint32_t g = std::min(255u, unsigned(alpha + 256) / 2);
        FillThroughMask8(m_image, label, lx, ly, g << 16 | g << 8 | g);
    }
}

// The items go under the lock first, and only then does the base release its resources.
void CPanelSprite::ReleaseResources(int flag)
{
    {
        platform::ScopedLock lock(m_lock);
        m_items.clear();
    }
    CSprite::ReleaseResources(flag);
}

// Messages are dropped silently when the parent is not a CMessageSprite or lacks SF_INPUT.
void CPanelSprite::PostToParent(int32_t code, intptr_t p1, intptr_t p2)
{
    auto* parent = dynamic_cast<CMessageSprite*>(m_parent);
    if (parent && (parent->Flags() & SF_INPUT))
        ::PostSpriteMessage(parent, code, p1, p2, this);
}

int CPanelSprite::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->code == MSG_FOCUS) {
        // The key item glows only while the keys are here: left lit, it would look as if they
        // still were while another control's ring shows. Coming back by keys, it lights again.
        const int key = m_keyItem.load();
        if (message->param1 == 0 && key >= 0 && m_hover.load() == key) {
            m_hover.store(kHoverNone);
            SetAllDirty(1);
        } else if (message->param1 == 1 && message->param2 == 1 && key >= 0 && key < int(m_items.size())) {
            m_hover.store(key);
            SetAllDirty(1);
        }
        return CMessageSprite::OnSpriteMessage(message);
    }
    if (!message || message->code != kMsgShowTip)
        return CMessageSprite::OnSpriteMessage(message);
    // The tip was requested from OnDraw some time earlier, so the state is checked again before
    // showing it.
    const int index = int(message->param1);
    std::u16string text;
    SPoint p{};
    {
        platform::ScopedLock lock(m_lock);
        // Still the hovered item, still fully lit, not pressed meanwhile.
        if (index != m_hover.load() || index == m_pressed.load() || index < 0 || index >= int(m_items.size()))
            return 1;
        const PanelItem& item = *m_items[size_t(index)];
        if (item.hoverLevel != kGlowFull || !item.tooltip[0])
            return 1;
        text = item.tooltip;
        // The text and the point are copied under the lock, and the window is called after the
        // lock is released.
        p = LocalToWindowPoint({item.rect.right, item.rect.bottom});
    }
    if (m_window)
        m_window->ShowTooltip(p.x, p.y, text.c_str(), false);
    return 1;
}

void CPanelSprite::HideTip()
{
    if (m_window)
        m_window->HideTooltip();
}

void CPanelSprite::OnMouseMove(int x, int y, uint32_t)
{
    // Leaving the panel ends capture, hover, press and tip together.
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) {
        if (m_window)
            m_window->ReleaseCapture(this);
        m_hover.store(kHoverNone);
        m_pressed.store(-1);
        HideTip();
        SetAllDirty(1);
        return;
    }
    const int before = m_hover.load();
    int hover = kHoverPanel;
    bool enabledButton = false;
    {
        platform::ScopedLock lock(m_lock);
        for (size_t i = 0; i < m_items.size(); ++i) {
            const PanelItem& item = *m_items[i];
            const SRect& r = item.rect;
            // Items are checked in order and the last one containing the point wins, so among
            // overlapping items the one added later takes the pointer.
            if (item.visible && x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
                hover = int(i);
                enabledButton = item.enabled && item.kind != PanelItem::kNoBox;
            }
        }
    }
    m_hover.store(hover);
    if (hover != before)
        HideTip();
    // Over the panel but over no item: the tip is hidden, any item press is dropped and the
    // capture is released.
    if (hover == kHoverPanel) {
        HideTip();
        if (m_pressed.load() != kHoverPanel)
            m_pressed.store(-1);
        if (m_window)
            m_window->ReleaseCapture(this);
    } else {
        // Capture is held while over an item, so the panel still receives the release and the move
        // that leaves it.
        if (m_window)
            m_window->SetCapture(this);
        if (enabledButton) {
            if (m_window)
                m_window->SetCursor(platform::StandardCursor::Hand);
            return;
        }
    }
    // The panel's normal cursor is used over empty space, disabled items and box-less items.
    CMessageSprite::OnSetCursor(x, y);
}

void CPanelSprite::OnLButtonDown(int x, int y, uint32_t flags)
{
    // The hover is refreshed from this position first, so the press goes to the item under the
    // pointer now.
    OnMouseMove(x, y, flags);
    const int hover = m_hover.load();
    if (hover < 0 || hover == kHoverPanel)
        return;
    int32_t id = 0;
    PanelItem* item = nullptr;
    {
        platform::ScopedLock lock(m_lock);
        if (hover >= int(m_items.size()))
            return;
        item = m_items[hover].get();
        id = item->id;
    }
    m_pressed.store(hover);
    m_lastPressed.store(hover);
    // The item pointer stays valid only until the items are cleared or removed.
    PostToParent(MSG_PANEL_PRESS, id, reinterpret_cast<intptr_t>(item));
    SetAllDirty(1);
}

void CPanelSprite::OnLButtonUp(int x, int y, uint32_t)
{
    // A click counts only when the button comes up on the item it went down on, and that item is
    // still enabled and visible.
    const int pressed = m_pressed.load();
    bool click = false;
    int32_t id = 0;
    uint32_t packed = 0;
    {
        platform::ScopedLock lock(m_lock);
        if (pressed >= 0 && pressed < int(m_items.size()) && pressed == m_hover.load()) {
            const PanelItem& item = *m_items[pressed];
            if (item.enabled && item.visible && m_parent && (m_parent->Flags() & SF_INPUT)) {
                click = true;
                id = item.id;
                // Packed as unsigned 32 bits: a release left of or above the item stays in its half.
                packed = (uint32_t(y - item.rect.top) << 16) + (uint32_t(x - item.rect.left) & 0xFFFFu);
            }
        }
    }
    // Press and hover are reset whether or not a click was posted.
    m_pressed.store(-1);
    m_hover.store(kHoverNone);
    if (click) {
        PostToParent(MSG_PANEL_CLICK, id, intptr_t(packed));
        if (m_window)
            m_window->PlayClickWave();
    }
    SetAllDirty(1);
}

void CPanelSprite::OnCaptureReleased()
{
    const int pressed = m_pressed.load();
    // An item press whose capture is lost still sends a closing press message, with 0 in place of
    // the item.
    if (pressed >= 0 && pressed != kHoverPanel) {
        int32_t id = 0;
        {
            platform::ScopedLock lock(m_lock);
            const int hover = m_hover.load();
            // The hovered item is -1 by now when the pointer left; the press belongs to the
            // pressed item either way.
            const int which = hover >= 0 && hover < int(m_items.size()) ? hover : pressed;
            // which can never be negative here, because pressed is at least 0.
            if (which < int(m_items.size()))
                id = m_items[which]->id;
        }
        PostToParent(MSG_PANEL_PRESS, id, 0);
    }
    m_pressed.store(-1);
    m_hover.store(kHoverNone);
    SetAllDirty(1);
}

void CPanelSprite::OnLButtonDblClk(int, int, uint32_t)
{
    // The target is the last pressed item, not the position of the double click.
    const int last = m_lastPressed.load();
    if (last < 0 || last == kHoverPanel)
        return;
    int32_t id = 0;
    {
        platform::ScopedLock lock(m_lock);
        if (last >= int(m_items.size()))
            return;
        id = m_items[last]->id;
    }
    PostToParent(MSG_PANEL_DBLCLK, id, 0);
}

int CPanelSprite::CanFocus()
{
    // The items change on the UI thread only, which asks this: no lock (the focus walk may run
    // under other sprites' locks).
    return std::any_of(m_items.begin(), m_items.end(), [](const std::unique_ptr<PanelItem>& i) {
               return i->enabled && i->visible && i->kind != PanelItem::kNoBox;
           })
               ? 1
               : 0;
}

void CPanelSprite::OnKeyDown(uint32_t key, uint32_t, uint32_t flags)
{
    // Keys held with Ctrl or Alt are ignored, which leaves those combinations for other handlers.
    if (flags & (platform::kKeyControlDown | platform::kKeyAltDown))
        return;
    const bool forward = key == platform::vk::Right || key == platform::vk::Down;
    const bool backward = key == platform::vk::Left || key == platform::vk::Up;
    const bool press = key == platform::vk::Return || key == platform::vk::Space;
    if (!forward && !backward && !press)
        return;
    int32_t id = 0;
    PanelItem* chosen = nullptr;
    uint32_t centre = 0;
    int next = -1;
    {
        platform::ScopedLock lock(m_lock);
        const int n = int(m_items.size());
        auto usable = [&](int i) {
            const PanelItem& item = *m_items[size_t(i)];
            return item.enabled && item.visible && item.kind != PanelItem::kNoBox;
        };
        const int current = m_keyItem.load();
        if (press) {
            // Enter or Space with no usable key item does nothing.
            if (current < 0 || current >= n || !usable(current))
                return;
            chosen = m_items[size_t(current)].get();
            id = chosen->id;
            // Packed the same way as a click position: for an item 40 wide and 30 high this is (15
            // << 16) + 20.
            centre = (uint32_t(chosen->rect.Height() / 2) << 16) + uint32_t(chosen->rect.Width() / 2);
        } else {
            // From the key item (or before the first) to the next usable one in reading order
            // (rows from the top, each from the left), wrapping: items added out of that order,
            // as a grid of tiles of several sizes is, are still walked as the eye reads them.
            std::vector<int> order;
            for (int i = 0; i < n; ++i)
                if (usable(i))
                    order.push_back(i);
            if (order.empty())
                return;
            // The stable sort keeps items with equal top and left in the order they were added.
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
                const SRect& ra = m_items[size_t(a)]->rect;
                const SRect& rb = m_items[size_t(b)]->rect;
                return ra.top != rb.top ? ra.top < rb.top : ra.left < rb.left;
            });
            const auto at = std::find(order.begin(), order.end(), current);
            const int count = int(order.size());
            int pos;
            if (at == order.end())
                pos = forward ? 0 : count - 1;
            else
                pos = (int(at - order.begin()) + (forward ? 1 : count - 1)) % count;
            next = order[size_t(pos)];
        }
    }
    if (press) {
        // Set first, so that a double click after a key press answers this item.
        m_lastPressed.store(m_keyItem.load());
        PostToParent(MSG_PANEL_PRESS, id, reinterpret_cast<intptr_t>(chosen));
        PostToParent(MSG_PANEL_CLICK, id, intptr_t(centre));
        if (m_window)
            m_window->PlayClickWave();
        return;
    }
    m_keyItem.store(next);
    m_hover.store(next); // the key item glows as a hovered one
    HideTip();
    SetAllDirty(1);
}
