// Popup menu: building, measuring, the opening and closing animation, the highlight bar,
// pointer, wheel and keys, sub-menus and scrolling.
#include "ui/Menu.h"

#include "imaging/Draw8.h"
#include "imaging/TextRender.h"
#include "ui/DialogSprite.h"
#include "ui/RenderWindow.h"
#include "ui/TicketRegistry.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>


ImageList8 theMenuIcons;

namespace {
// Set while the keys move the highlight (the UI thread's, as every menu call).
thread_local bool t_keyboardMove = false;

// Test hook (with the program's pixel reports): the lit item and the sub-menu opened, so that a
// test driving the program knows which row the pointer or the keys reached.
void Report(const char* what, const char16_t* label)
{
    // Read only on the first report, so setting or clearing the variable later in the run changes
    // nothing.
    static const bool on = std::getenv("ZENDRA_REPORT_PIXELS") != nullptr;
    if (!on)
        return;
    // Each character at or above 128 is printed as '?', so the line stays plain ASCII; a null
    // label prints as an empty name.
    std::string text;
    for (const char16_t* c = label; c && *c; ++c)
        text += *c < 128 ? char(*c) : '?';
    // Flushed at once so a test reading the program's output sees the line before the next pixel
    // report.
    std::printf("zendra: menu %s %s\n", what, text.c_str());
    std::fflush(stdout);
}
} // namespace

namespace {

// Exact, case-sensitive comparison of two null-terminated strings; neither may be null. FindItem
// calls it only after checking that the wanted hot key is non-null.
bool SameText(const char16_t* a, const char16_t* b)
{
    return std::u16string_view(a) == std::u16string_view(b);
}

// Only a to z are raised to capitals. Every other character, including non-ASCII letters, comes
// back unchanged.
char16_t FoldAscii(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

// Capacity must be at least 1, since the terminator is always written. A null source gives an
// empty field. With capacity 10 and a 15-character source, 9 characters and the terminator are
// kept.
void CopyFixed(char16_t* destination, int capacity, const char16_t* source)
{
    // Plain copy cut to the field: labels and names are short and must not gain "..".
    int i = 0;
    if (source)
        for (; i < capacity - 1 && source[i]; ++i)
            destination[i] = source[i];
    destination[i] = 0;
}

} // namespace

CSMenu::CSMenu()
{
    SetFlags(0x1B);
    SetEnabled(1);
}

// Passing 1 also runs the popup base's release after the items and sub-menus are released.
CSMenu::~CSMenu()
{
    // The scroll bar is a member: released here, while it still exists, never deleted.
    CSMenu::ReleaseResources(1);
}

// The three pictures the menu made or loaded are freed with each item. The caller's iconImage and
// the sub-menu pointer are not freed here. Taken under the lock because the render thread walks
// m_items while drawing.
void CSMenu::FreeItems()
{
    platform::ScopedLock lock(m_lock);
    for (MenuItem* item : m_items) {
        FreeImageBuffer(item->iconPicture);
        FreeImageBuffer(item->labelPicture);
        FreeImageBuffer(item->rightPicture);
        delete item;
    }
    m_items.clear();
}

// The bar starts hidden at a nominal size; OnPopup gives it its real place beside the panel.
// Returns 0 when the bar cannot be created.
int CSMenu::OnCreate()
{
    if (!m_scrollBar.Create(this, m_window, 1, 2, 0, 0, 17, 100))
        return 0;
    m_scrollBar.SetVisible(0);
    AddChild(&m_scrollBar);
    return 1;
}

// Sub-menus are released before this menu's items are freed, because the list of them is read from
// the items. Flag 0, used by EndAfterClose, frees the items and stops any animation but leaves the
// popup base's resources in place.
void CSMenu::ReleaseResources(int flag)
{
    // Sub-menus are other top-level sprites: listed under our lock, released after it.
    std::vector<CSMenu*> subs;
    {
        platform::ScopedLock lock(m_lock);
        for (MenuItem* item : m_items)
            if (item->subMenu && item->subMenu != this)
                subs.push_back(item->subMenu);
    }
    // Called with no lock held, so no thread ever holds two menus' locks at once.
    for (CSMenu* sub : subs)
        sub->ReleaseResources(flag);
    FreeItems();
    m_animState.store(kNone);
    if (flag)
        CPopupSprite::ReleaseResources(flag);
}

// Returns the first index whose hot key equals the given one, or whose command id equals a
// non-zero commandId, else -1. Items with an empty hot key never match by hot key.
int CSMenu::FindItem(const char16_t* hotKey, int32_t commandId) const
{
    for (size_t i = 0; i < m_items.size(); ++i) {
        const MenuItem& item = *m_items[i];
        if (hotKey && item.hotKey[0] && SameText(item.hotKey, hotKey))
            return int(i);
        if (commandId != 0 && item.commandId == commandId)
            return int(i);
    }
    return -1;
}

// Returns 1 when an item was appended and 0 when allocation fails or the hot key or command is
// already used.
int CSMenu::AddItem(const char16_t* hotKey, int32_t commandId, const char16_t* label, const ImageBuffer8* icon)
{
    auto* item = new (std::nothrow) MenuItem;
    if (!item)
        return 0;
    // An empty hot key with command 0 makes a separator 10 pixels high with no label. Separators
    // skip the duplicate check, so any number of them can be added.
    if ((!hotKey || !hotKey[0]) && commandId == 0) {
        item->separator = 1;
        item->height = 10;
    } else {
        // For example, adding command 7 twice leaves only the first item and returns 0 for the
        // second.
        if (FindItem(hotKey && hotKey[0] ? hotKey : nullptr, commandId) >= 0) {
            delete item;
            return 0;
        }
        CopyFixed(item->hotKey, 32, hotKey);
        CopyFixed(item->label, 64, label);
        item->commandId = commandId;
        item->iconImage = icon;
    }
    // Only the append itself is locked, because the render thread reads m_items while drawing.
    platform::ScopedLock lock(m_lock);
    m_items.push_back(item);
    return 1;
}

int CSMenu::AddItemEx(const char16_t* hotKey, int32_t commandId, const char16_t* label, const char16_t* iconFile,
                      const char16_t* shortcut, int32_t, CSMenu* subMenu)
{
    const int before = Count();
    // The count check makes sure an item really was appended before m_items.back() is taken as the
    // new one.
    if (!AddItem(hotKey, commandId, label, nullptr) || Count() == before)
        return 0;
    MenuItem& item = *m_items.back();
    CopyFixed(item.iconFile, 32, iconFile);
    CopyFixed(item.shortcut, 10, shortcut);
    // Linking the sub-menu back to this menu builds the chain that letter keys, Left, pointer
    // forwarding and EndAfterClose follow upward.
    item.subMenu = subMenu;
    if (subMenu)
        subMenu->m_parentMenu = this;
    return 1;
}

// Changes only the first item with this command id; AddItem keeps command ids unique. Only the low
// byte is kept, so enabled = 256 disables the item.
void CSMenu::EnableItem(int32_t commandId, int enabled)
{
    for (MenuItem* item : m_items)
        if (item->commandId == commandId) {
            item->enabled = enabled & 0xFF;
            return;
        }
}

// Like EnableItem: the first matching item, low byte only.
void CSMenu::CheckItem(int32_t commandId, int checked)
{
    for (MenuItem* item : m_items)
        if (item->commandId == commandId) {
            item->checked = checked & 0xFF;
            return;
        }
}

// An unknown command id changes no tip, and a null text clears the tip.
void CSMenu::SetItemTip(int32_t commandId, const char16_t* text)
{
    for (MenuItem* item : m_items)
        if (item->commandId == commandId) {
            item->tip[0] = 0;
            if (!text)
                return;
            const size_t n = std::char_traits<char16_t>::length(text);
            // Texts of up to 510 characters are copied whole with their terminator. A
            // 600-character text keeps 509 characters, two dots and a terminator at index 511.
            if (n < 511) {
                std::copy(text, text + n + 1, item->tip);
            } else {
                std::copy(text, text + 509, item->tip);
                item->tip[509] = u'.';
                item->tip[510] = u'.';
                item->tip[511] = 0;
            }
            return;
        }
}

// Returns 0 when any picture cannot be rendered, loaded or copied. Label and shortcut pictures are
// made once and kept while their data lasts. For a sub-menu item, the arrow from shared frame 16
// goes into rightPicture and takes the shortcut's place.
int CSMenu::Measure()
{
    m_contentWidth = 0;
    m_contentHeight = 2;
    m_iconColumn = 20;
    int widest = 0;
    for (MenuItem* item : m_items) {
        if (item->label[0] && !item->labelPicture.data &&
            !RenderTextLocked(item->label, item->labelPicture, nullptr, 0, 100000, nullptr))
            return 0;
        if (item->iconFile[0] && !item->iconPicture.data && !LoadSkinOrBasicImage(item->iconFile, item->iconPicture))
            return 0;
        if (item->iconImage && item->iconImage->data && !CopyImage8(item->iconPicture, *item->iconImage))
            return 0;
        if (item->shortcut[0] && !item->rightPicture.data &&
            !RenderTextLocked(item->shortcut, item->rightPicture, nullptr, 0, 100000, nullptr))
            return 0;
        if (item->subMenu) {
            const ImageList8* frames = SharedIconFrames();
            if (!frames || frames->items.size() <= 16 || !frames->items[16] ||
                !CopyImage8(item->rightPicture, *frames->items[16]))
                return 0;
        }
        // Each label adds 13 pixels to its picture width; an item without a label counts 5. A
        // right-side picture adds its width plus 50. For example, a 60-pixel label with a 40-pixel
        // shortcut gives 73 + 90 = 163.
        int width = item->label[0] ? item->labelPicture.width + 13 : 5;
        if (item->rightPicture.data)
            width += item->rightPicture.width + 50;
        // The icon column starts at 20 and widens to an icon's width + 8 once an icon is wider
        // than the column. A 24-pixel icon makes it 32, and a later 30-pixel icon then fits
        // without change.
        if (item->iconPicture.data && item->iconPicture.width > m_iconColumn)
            m_iconColumn = item->iconPicture.width + 8;
        widest = std::max(widest, width);
        m_contentHeight += item->height;
    }
    // With the 163-pixel item above and a 20-pixel column, the content is 188 pixels wide. The
    // height is 2 plus the sum of the item heights.
    m_contentWidth = widest + 5 + m_iconColumn;
    return 1;
}

// Measure restarts the width on each call, so tracking the same menu again does not add the bar's
// room twice.
int CSMenu::Track(CMessageSprite* owner, int x, int y, bool downwards, bool rightwards)
{
    if (!m_window || !Measure())
        return 0;
    MenuPlacement p = PlacePopupMenu(m_contentWidth, m_contentHeight, downwards, rightwards, x, y,
                                     m_window->LogicalWidth(), m_window->LogicalHeight());
    // A menu that scrolls is wider by its scroll bar, so no item runs under the bar.
    if (p.scrolls) {
        // The wider panel is placed again, because the extra width can move the panel against the
        // window's edge.
        m_contentWidth += kMenuScrollBarRoom;
        p = PlacePopupMenu(m_contentWidth, m_contentHeight, downwards, rightwards, x, y, m_window->LogicalWidth(),
                           m_window->LogicalHeight());
    }
    m_owner = owner;
    m_anchorY = y;
    // Read by OnPopup to decide whether the panel ends at the anchor or starts there.
    m_opensUpward = p.downwards ? 0 : 1;
    SetVisible(1);
    m_window->TrackPopupMenu(this, m_contentWidth, m_contentHeight, downwards, rightwards, x, y);
    return 1;
}

// The item's top in menu-local pixels, shifted by the scroll, or -100 for an index out of range.
// For example, with panelTop 50, no scroll and 20-pixel items, item 2 starts at 91.
int CSMenu::ItemY(int index) const
{
    if (index < 0 || index >= Count())
        return -100;
    int y = m_panelTop + 1 - m_scroll;
    for (int i = 0; i < index; ++i)
        y += m_items[size_t(i)]->height;
    return y;
}

// For example, panelTop 10, content 300 and panelBottom 200 allow 110 pixels of scroll. A panel
// taller than its content allows 0.
int CSMenu::MaxScroll() const
{
    return std::max(0, m_panelTop + m_contentHeight - m_panelBottom);
}

void CSMenu::OnPopup()
{
    SetOpacity(64);
    SetDetached(0);
    // The bar starts off screen and collapses to nothing until SetCurrent aims it at a row.
    m_barY = m_barTargetY = -100;
    m_barHeight = m_barTargetHeight = 20;
    m_current = -1;
    m_chosen = -1;
    m_movePending = false;
    m_animState.store(kOpening);
    SetEnabled(1);
    SetAllDirty(1);
    const int width = Width(), height = Height();
    m_panelLeft = 0;
    m_panelRight = width;
    // When it opens upward, the panel ends at the anchor. If its top would pass the margin, the
    // top is clamped and the scroll starts at the overflow. With anchor 200, content 250 and
    // margin 8, the top becomes 8 and the scroll 58, so the rows nearest the anchor stay where
    // they would have been and the top rows are scrolled out.
    if (m_opensUpward) {
        m_panelBottom = m_anchorY;
        m_panelTop = m_anchorY - m_contentHeight;
        m_scroll = 0;
        if (m_panelTop < kPopupMenuMargin) {
            m_panelTop = kPopupMenuMargin;
            m_scroll = kPopupMenuMargin - (m_anchorY - m_contentHeight);
        }
    } else {
        m_panelTop = m_anchorY;
        // When it opens downward, the panel is cut at the window's bottom margin; the rest is
        // reached by scrolling.
        m_panelBottom = std::min(m_anchorY + m_contentHeight + 2, height - kPopupMenuMargin);
        m_scroll = 0;
    }
    // Each row starts k times farther from the anchor than its target and glides in. For example,
    // with anchor 100 and a target of 140, k = 4 starts the row at 260. Long menus use k = 2. The
    // clamp keeps the product inside int.
    const int k = Count() <= 10 ? 4 : 2;
    for (int i = 0; i < Count(); ++i) {
        MenuItem& item = *m_items[size_t(i)];
        item.targetY = ItemY(i);
        item.currentY = int(std::clamp<int64_t>(m_anchorY + int64_t(k) * (item.targetY - m_anchorY), -100000, 100000));
    }
    // Items leave room for the scroll bar only when the panel is shorter than its content.
    m_itemRight = m_panelBottom - m_panelTop < m_contentHeight ? m_panelRight - kMenuScrollBarRoom : m_panelRight;
    m_scrollBar.SetPos(m_panelRight - kMenuScrollBarRoom, m_panelTop + 1, kMenuScrollBarRoom - 1,
                       std::max(0, m_panelBottom - m_panelTop - 2));
    UpdateScrollBar();
    SetVisible(1);
    SetAllDirty(1);
}

// Besides updating the bar, this moves every item's target to follow the current scroll, and
// ItemFromPoint hit-tests against those targets. The bar stays hidden while a chosen item is
// fading out.
void CSMenu::UpdateScrollBar()
{
    const int page = m_panelBottom - m_panelTop;
    m_scrollBar.SetVisible(page < m_contentHeight && m_animState.load() != kClosingChosen ? 1 : 0);
    m_scrollBar.m_minimum = 0;
    m_scrollBar.m_maximum = m_contentHeight;
    m_scrollBar.m_page = page;
    m_scrollBar.m_position = m_scroll;
    m_scrollBar.SetAllDirty(1);
    for (int i = 0; i < Count(); ++i)
        m_items[size_t(i)]->targetY = ItemY(i);
}

void CSMenu::PanelPixel(uint8_t* p, int x, int alpha) const
{
    // Inside the icon column the grey darkens toward the left edge: 235 at x = 0 and 225 at x =
    // 10. Beyond the column it is a flat 235.
    const int grey = x < m_iconColumn ? std::max(0, 235 - x) : 235;
    p[0] = p[1] = p[2] = uint8_t(grey);
    p[3] = uint8_t(alpha);
}

// The fill mode, used by the animation, first paints the item's whole band at the given alpha.
// Without it, an item lying wholly outside the panel is skipped. The clip rectangle is built only
// when clip is asked for.
void CSMenu::DrawItem(MenuItem& item, int y, bool fill, int opacity, bool clip)
{
    ImageBuffer8& img = m_image;
    if (!img.data)
        return;
    if (fill) {
        // Opaque at full strength: the labels read the same over any photo.
        const int alpha = opacity;
        for (int row = std::max(0, y); row < std::min(img.height, y + item.height); ++row) {
            uint8_t* line = img.data + size_t(row) * img.width * 4;
            for (int x = 0; x < img.width; ++x)
                PanelPixel(line + x * 4, x, alpha);
        }
    } else if (y > m_panelBottom || y + item.height < m_panelTop) {
        return;
    }
    DrawRect clipRect{};
    if (clip)
        clipRect = {m_panelLeft + 1, m_panelTop + 1, m_itemRight - 1, m_panelBottom - 1};
    if (clip && (clipRect.right <= clipRect.left || clipRect.bottom <= clipRect.top))
        return;
    const uint32_t ink = item.enabled ? 0x404040 : 0x969696;
    // A checked item shows the check mark from shared frame 17 in place of its icon. Disabled
    // icons are blended at 64 of 256.
    if (item.checked) {
        const ImageList8* frames = SharedIconFrames();
        if (frames && frames->items.size() > 17 && frames->items[17]) {
            const ImageBuffer8& mark = *frames->items[17];
            FillThroughMask8(img, mark, (m_iconColumn - mark.width - 2) / 2 + 2, y + (item.height - mark.height) / 2,
                             item.enabled ? 0x000000 : 0xC0C0C0);
        }
    } else if (item.iconPicture.data) {
        BlendImage8(img, item.iconPicture, (m_iconColumn - item.iconPicture.width - 2) / 2 + 2,
                    y + (item.height - item.iconPicture.height) / 2, false, item.enabled ? 256 : 64, clipRect);
    }
    // The label starts 8 pixels past the icon column and is centred in the row height. The right
    // picture is right-aligned 4 pixels inside m_itemRight, so it stays clear of the scroll bar.
    if (item.labelPicture.data)
        FillThroughMask8(img, item.labelPicture, m_iconColumn + 8, y + (item.height - item.labelPicture.height) / 2,
                         ink, clipRect);
    if (item.rightPicture.data)
        FillThroughMask8(img, item.rightPicture, m_itemRight - item.rightPicture.width - 4,
                         y + (item.height - item.rightPicture.height) / 2, ink, clipRect);
    if (item.separator) {
        const int row = y + item.height / 2;
        if (row >= 0 && row < img.height && img.width > 0) {
            uint8_t* line = img.data + size_t(row) * img.width * 4;
            for (int x = 0; x < img.width; ++x) {
                // The separator is drawn only where d lies between 1 and 254. On a 272-pixel line,
                // t equals x, so pixels 9 through 262 are drawn. Shades go from 149 at d = 254
                // (the left end) to 233 at d = 1 (the right end).
                const int t = x * 272 / img.width, d = 263 - t;
                if (d < 1 || d > 254)
                    continue;
                const int v = ((705 - d) * 85) >> 8;
                uint8_t* p = line + x * 4;
                p[0] = p[1] = p[2] = uint8_t(v);
                p[3] = 255;
            }
        }
    }
}

// Hiding comes first. When the parent's close reaches this menu again, or a sub-menu's close
// reaches its parent, that Close returns early, so closing a chain ends after one pass through
// each menu.
void CSMenu::EndAfterClose()
{
    // Shared end of every close: hidden, popped, items freed, sub-menus and parents closed.
    // The lit item's tip goes too: the pointer resting where the menu was would keep it up.
    if (m_window)
        m_window->HideTooltip();
    SetVisible(0);
    InvalidateRect(0, 0, 0, 0, 1);
    if (m_window)
        m_window->PopModal(this);
    // Flag 0 frees the items and sub-menu resources but keeps the popup base's, so the menu can be
    // tracked again.
    ReleaseResources(0);
    m_current = -1;
    // m_openSub is cleared before the sub-menu is closed, so the sub-menu's call back to this menu
    // finds nothing left open.
    CSMenu* sub = m_openSub;
    m_openSub = nullptr;
    m_openSubItem = -1;
    if (sub && IsPointerAlive(sub))
        sub->Close(0);
    if (m_parentMenu && IsPointerAlive(m_parentMenu))
        m_parentMenu->Close(0);
    // The picture is cleared under the lock, so the next opening does not show the previous frame.
    platform::ScopedLock lock(m_lock);
    if (m_image.data)
        std::memset(m_image.data, 0, m_image.byteSize);
}

namespace {
// Private to the menu, posted by the frame: show the tip of item param1 at bar height param2; the
// opening has ended.
constexpr int32_t kMsgShowTip = 11003;
constexpr int32_t kMsgAtRest = 11004;
} // namespace

// Runs on the render thread from OnDraw while the state is not kNone. Opening ends by posting
// kMsgAtRest. Closing ends by posting MSG_MENU_CLOSED to this menu, so the UI thread finishes the
// close.
int CSMenu::StepAnimation()
{
    const int state = m_animState.load();
    // The param is 1 after a choice; OnSpriteMessage then calls Choose(0, 0), which posts the
    // command kept earlier.
    auto finishClose = [&] {
        SetOpacity(0);
        ::PostSpriteMessage(this, MSG_MENU_CLOSED, state == kClosingChosen ? 1 : 0, 0, nullptr);
        m_animState.store(kNone);
        SetAllDirty(1);
    };
    // With animation off, the state is jumped to its end in one frame, with the same messages
    // posted.
    if (!g_bAnimation.load()) {
        if (state == kOpening) {
            SetOpacity(255);
            m_animState.store(kNone);
            SetAllDirty(1);
            ::PostSpriteMessage(this, kMsgAtRest, 0, 0, nullptr);
        } else {
            finishClose();
        }
        return 1;
    }
    if (state == kOpening && Opacity() >= 255) {
        m_animState.store(kNone);
        SetAllDirty(1);
        ::PostSpriteMessage(this, kMsgAtRest, 0, 0, nullptr);
        return 1;
    }
    if (state != kOpening && Opacity() <= 0) {
        finishClose();
        return 1;
    }
    // The lock is held for the rest of the frame, while the item list and picture are read and
    // drawn.
    platform::ScopedLock lock(m_lock);
    if (m_image.data)
        std::memset(m_image.data, 0, m_image.byteSize);
    for (int i = 0; i < Count(); ++i) {
        MenuItem& item = *m_items[size_t(i)];
        // Each step moves a row two thirds of the way to its target until it is within 4 pixels.
        // From 260 toward 140 it goes 180, 153, 144, 141, then stops.
        if (std::abs(item.currentY - item.targetY) >= 4)
            item.currentY = (item.currentY + 2 * item.targetY) / 3;
        if (item.currentY + item.height > 0 && item.currentY < m_image.height) {
            // While a choice fades out, every row but the chosen one is drawn at alpha 64.
            const int opacity = state == kClosingChosen && i != m_chosen ? 64 : 255;
            DrawItem(item, item.currentY, true, opacity, false);
        }
    }
    // A single-item menu appears or vanishes in one step.
    if (Count() == 1) {
        SetOpacity(state == kOpening ? 255 : 0);
    } else if (state == kOpening) {
        // Opening halves the gap to 255 and snaps to 255 at 240 or more. From 64 it goes 159, 207,
        // 231, 243, then 255.
        const int o = (Opacity() + 255) / 2;
        SetOpacity(o >= 240 ? 255 : o);
    } else {
        // Closing drops opacity by 64 and snaps to 0 below 15: 255, 191, 127, 63, then 0.
        const int o = Opacity() - 64;
        SetOpacity(o < 15 ? 0 : o);
    }
    InvalidateRect(0, 0, 0, 0, 1);
    return 1;
}


int CSMenu::OnDraw(uint32_t)
{
    // On the frame the animation ends, drawing falls through to the resting picture at once.
    if (m_animState.load() != kNone) {
        StepAnimation();
        if (m_animState.load() != kNone)
            return 1;
    }
    // Nothing is drawn while the parent sprite is hidden or the menu itself is invisible.
    const CSprite* parent = Parent();
    if ((parent && IsPointerAlive(parent) && !parent->IsShown()) || !IsVisible())
        return 1;
    const int targetY = m_barTargetY, targetHeight = m_barTargetHeight;
    if (m_barY != targetY || m_barHeight != targetHeight) {
        // Like the rows, the bar moves two thirds of the way to its target each frame and snaps to
        // it once within 3 pixels.
        auto approach = [](std::atomic<int32_t>& v, int target) {
            int next = (v + 2 * target) / 3;
            if (std::abs(next - target) < 3)
                next = target;
            v = next;
        };
        approach(m_barY, targetY);
        approach(m_barHeight, targetHeight);
        // The tip is asked for each time the bar settles on a lit row. A message that arrives
        // after the lit row has changed is dropped by OnSpriteMessage.
        const int current = m_current;
        // The tip is shown by the UI thread: this thread holds the menu's lock, which ranks
        // with the tip's and below the window's.
        if (m_barY == targetY && m_barHeight == targetHeight && targetY >= 0 && current >= 0 && current < Count())
            ::PostSpriteMessage(this, kMsgShowTip, current, targetY, nullptr);
        SetAllDirty(1);
    }
    // When nothing changed, the frame returns 0 and the old picture stays.
    if (!AllDirty())
        return 0;
    platform::ScopedLock lock(m_lock);
    ImageBuffer8& img = m_image;
    if (!img.data)
        return 0;
    // Rows above and below the panel are left fully transparent; the panel itself is opaque.
    for (int y = 0; y < img.height; ++y) {
        uint8_t* line = img.data + size_t(y) * img.width * 4;
        if (y < m_panelTop || y >= m_panelBottom) {
            std::memset(line, 0, size_t(img.width) * 4);
            continue;
        }
        for (int x = 0; x < img.width; ++x)
            PanelPixel(line + x * 4, x, 255);
    }
    for (int i = 0; i < Count(); ++i)
        DrawItem(*m_items[size_t(i)], ItemY(i), false, 255, true);
    // The bar darkens the row under it, strongest at the left edge (64) and weakest near the right
    // (about 14). Each channel is clamped at 0.
    const int barY = m_barY, barHeight = m_barHeight;
    if (img.width > 2)
        for (int y = std::max(0, barY); y < std::min(img.height, barY + barHeight); ++y) {
            uint8_t* line = img.data + size_t(y) * img.width * 4;
            for (int x = 1; x <= img.width - 2; ++x) {
                const int dark = 64 - (50 * x) / img.width;
                uint8_t* p = line + x * 4;
                for (int c = 0; c < 3; ++c)
                    p[c] = uint8_t(std::max(0, p[c] - dark));
            }
        }
    InvalidateRect(0, 0, 0, 0, 1);
    return 1;
}

// Separators and disabled items can be lit but never activated.
bool CSMenu::Usable(int i) const
{
    return i >= 0 && i < Count() && m_items[size_t(i)]->enabled && !m_items[size_t(i)]->separator;
}

int CSMenu::FirstUsable() const
{
    for (int i = 0; i < Count(); ++i)
        if (Usable(i))
            return i;
    return -1;
}

// With m_closeWhenLeft set, the area grows 20 pixels on every side, so the pointer can stray a
// little before the menu closes.
SRect CSMenu::HitRect() const
{
    const int grow = m_closeWhenLeft ? 20 : 0;
    return {m_panelLeft - grow, m_panelTop - grow, m_panelRight + grow, m_panelBottom + grow};
}

bool CSMenu::InHit(int x, int y) const
{
    const SRect r = HitRect();
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Tests the rows' targets rather than their current, possibly gliding, places. A point in the
// grown margin above or below the rows gives -1.
int CSMenu::ItemFromPoint(int x, int y) const
{
    if (!InHit(x, y))
        return -1;
    for (int i = 0; i < Count(); ++i) {
        const MenuItem& item = *m_items[size_t(i)];
        if (item.targetY <= y && y < item.targetY + item.height)
            return i;
    }
    return -1;
}

void CSMenu::SetCurrent(int index)
{
    // Lighting the same row again changes nothing, so the bar and the tip are not restarted.
    if (index == m_current)
        return;
    if (m_window)
        m_window->HideTooltip();
    m_current = index;
    // Any index out of range sends the bar off screen with zero height.
    if (index < 0 || index >= Count()) {
        m_barTargetY = -100;
        m_barTargetHeight = 0;
        SetAllDirty(1);
        return;
    }
    MenuItem& item = *m_items[size_t(index)];
    Report("lit", item.label);
    // Under keyboard moves, the open sub-menu is hidden and no new one opens.
    if (t_keyboardMove) {
        // Walking by keys leaves sub-menus shut until Right or Enter: an opened one would take
        // the keys, and the user could not walk on past it.
        if (m_openSub && IsPointerAlive(m_openSub))
            m_openSub->Hide();
        m_openSub = nullptr;
        m_openSubItem = -1;
    } else if (item.subMenu && item.subMenu != this) {
        // When the pointer reaches a sub-menu row, any other open sub-menu is hidden. The new one
        // opens just right of this menu, level with the row's target, and posts commands to the
        // same owner.
        if (m_openSub && m_openSub != item.subMenu && IsPointerAlive(m_openSub))
            m_openSub->Hide();
        if (m_openSub != item.subMenu) {
            m_openSub = item.subMenu;
            m_openSubItem = index;
            const SPoint p = LocalToWindowPoint({Width() + 1, item.targetY});
            m_openSub->Track(m_owner, p.x, p.y, true, true);
            Report("opened", item.label);
        }
    } else if (m_openSub && std::abs(index - m_openSubItem) > 1) {
        // Another row closes the open sub-menu only when it is more than one row away from the
        // sub-menu's row. A slanting move toward the sub-menu that crosses the neighbouring row
        // keeps it open.
        if (IsPointerAlive(m_openSub))
            m_openSub->Hide();
        m_openSub = nullptr;
        m_openSubItem = -1;
    }
    const int y = ItemY(index);
    if (y == m_barTargetY && m_barTargetHeight == (Usable(index) ? item.height : 0))
        return;
    // Usable rows get a full-height bar. Separators and disabled rows shrink it to nothing at the
    // row's middle.
    if (Usable(index)) {
        m_barTargetY = y;
        m_barTargetHeight = item.height;
    } else {
        m_barTargetY = y + item.height / 2;
        m_barTargetHeight = 0;
    }
    SetAllDirty(1);
}

bool CSMenu::Leaving() const
{
    const int state = m_animState.load();
    return state == kClosingChosen || state == kClosingNone;
}

// An index out of range or an unusable row is ignored.
void CSMenu::Activate(int index)
{
    // A menu fading out has made its choice: a second press or key must not change it.
    if (!Usable(index) || Leaving())
        return;
    if (CSMenu* sub = m_items[size_t(index)]->subMenu) {
        // Opened as a hover opens it (also after Left shut it): the highlight set anew.
        if (sub != this && !(m_openSub == sub && sub->IsVisible())) {
            // m_openSub and m_current are cleared so that SetCurrent does not return early and
            // opens the sub-menu afresh.
            m_openSub = nullptr;
            m_openSubItem = -1;
            m_current = -1;
            SetCurrent(index);
        }
        return;
    }
    // The animated path only records the choice; the command is posted after the fade ends.
    Choose(index, 1);
    if (m_window)
        m_window->PlayClickWave();
}

// The sub-menu is opened first, then its first usable row is lit if nothing there is lit yet. The
// flag keeps that lighting from opening a nested sub-menu.
void CSMenu::ActivateByKeys(int index)
{
    Activate(index);
    if (!Usable(index))
        return;
    CSMenu* sub = m_items[size_t(index)]->subMenu;
    if (sub && sub != this && m_openSub == sub && sub->IsVisible() && sub->Current() < 0) {
        t_keyboardMove = true;
        sub->SetCurrent(sub->FirstUsable());
        t_keyboardMove = false;
    }
}

void CSMenu::Choose(int index, int animated)
{
    // An index out of range leaves the menu as it was. Otherwise rows spread apart by 8 pixels per
    // step from the chosen one: with item 2 chosen, item 0 moves up 16 and item 5 down 24.
    if (animated) {
        platform::ScopedLock lock(m_lock);
        if (index < 0 || index >= Count())
            return;
        m_animState.store(kClosingChosen);
        m_chosen = index;
        // The command is kept by value: the items are freed before the owner reads the message.
        m_chosenCommand = m_items[size_t(index)]->commandId;
        m_scrollBar.SetVisible(0);
        for (int i = 0; i < Count(); ++i)
            m_items[size_t(i)]->targetY += (i - index) * 8;
        return;
    }
    // The non-animated path ignores index and posts the command saved by the animated call, with
    // this menu as the message's pointer.
    if (m_owner && m_chosen >= 0)
        ::PostSpriteMessage(m_owner, MSG_MENU_COMMAND, m_chosenCommand, 0, this);
    m_chosen = -1;
    EndAfterClose();
}

// Does nothing when the menu is already hidden.
void CSMenu::Close(int animated)
{
    if (!IsVisible())
        return;
    if (m_window)
        m_window->HideTooltip();
    // Only the state changes here; StepAnimation fades the menu, and its closed message comes back
    // here as Close(0).
    if (animated) {
        platform::ScopedLock lock(m_lock);
        m_animState.store(kClosingNone);
        m_scrollBar.SetVisible(0);
        return;
    }
    SetEnabled(0);
    SetAllDirty(1);
    // Clearing the choice keeps any command from being posted.
    m_chosen = -1;
    EndAfterClose();
}

// Unlike Close, this keeps the items and leaves the parent open; only the open sub-menu chain is
// hidden with it.
void CSMenu::Hide()
{
    // Not under the menu's lock: hiding tells the window, which may hide the focus marker, another
    // top-level sprite. The flag and the picture's release are safe without it.
    InvalidateRect(0, 0, 0, 0, 1);
    SetVisible(0);
    if (m_window)
        m_window->PopModal(this);
    m_current = -1;
    if (m_openSub && IsPointerAlive(m_openSub))
        m_openSub->Hide();
    m_openSub = nullptr;
    m_openSubItem = -1;
}

void CSMenu::ChooseByLetter(uint32_t key)
{
    // Key 0 and keys beyond 16 bits are ignored.
    if (key == 0 || key > 0xFFFF)
        return;
    const char16_t wanted = FoldAscii(char16_t(key));
    // This menu is searched first, then each parent upward. The first usable row whose hot key
    // starts with the letter wins, with a to z compared as capitals.
    for (CSMenu* menu = this; menu; menu = menu->m_parentMenu) {
        for (int i = 0; i < menu->Count(); ++i)
            if (menu->Usable(i) && menu->m_items[size_t(i)]->hotKey[0] &&
                FoldAscii(menu->m_items[size_t(i)]->hotKey[0]) == wanted) {
                menu->ActivateByKeys(i);
                return;
            }
        // The walk stops when a parent pointer no longer names a live sprite.
        if (menu->m_parentMenu && !IsPointerAlive(menu->m_parentMenu))
            break;
    }
}

// While the menu is fading out, keys are ignored.
void CSMenu::OnKeyDown(uint32_t key, uint32_t, uint32_t)
{
    if (Leaving())
        return; // the window keeps such keys for what comes next
    const int n = Count();
    const int c = m_current;
    auto forward = [&](int from) {
        for (int i = std::max(0, from); i < n; ++i)
            if (Usable(i))
                return i;
        return -1;
    };
    auto backward = [&](int from) {
        for (int i = std::min(from, n - 1); i >= 0; --i)
            if (Usable(i))
                return i;
        return -1;
    };
    // A key typed after the pointer stopped is the newer wish: the move is not played later.
    m_movePending = false;
    // For Home, End, Up and Down, -1 means no usable row; SetCurrent then collapses the bar.
    int next;
    switch (key) {
    case platform::vk::Return: ActivateByKeys(c); return;
    case platform::vk::Escape: Close(1); return;
    case platform::vk::Left:
        // Back to the parent menu, which keeps its place (Escape closes the whole chain).
        if (m_parentMenu && IsPointerAlive(m_parentMenu))
            Hide();
        return;
    case platform::vk::Right:
        if (c >= 0 && c < n && m_items[size_t(c)]->subMenu)
            ActivateByKeys(c);
        return;
    case platform::vk::Home: next = forward(0); break;
    case platform::vk::End: next = backward(n - 1); break;
    // Down wraps: from the last row or from nothing lit (c = -1), the search starts again at row
    // 0.
    case platform::vk::Down: next = forward(c < n - 1 ? std::max(0, c + 1) : 0); break;
    case platform::vk::Up: {
        // With nothing highlighted Up starts from the bottom, like a wrap from the top.
        int from = c - 1;
        if (from < 0)
            from = n - 1;
        next = backward(from);
        break;
    }
    // Any other key is tried as a hot-key letter in this menu and its parents.
    default: ChooseByLetter(key); return;
    }
    // Set only around this call, so a row reached by keys never opens its sub-menu.
    t_keyboardMove = true;
    SetCurrent(next);
    t_keyboardMove = false;
}

void CSMenu::ReplayPendingMove()
{
    // Replays at most once, and only after opening has ended with the menu still visible.
    if (!m_movePending || m_animState.load() != kNone || !IsVisible())
        return;
    m_movePending = false;
    // The move was stored in window coordinates and is turned back into local ones here.
    const SPoint p = WindowToLocalPoint(m_pendingMove);
    OnMouseMove(p.x, p.y, m_pendingFlags);
}

void CSMenu::OnMouseMove(int x, int y, uint32_t keyFlags)
{
    // During closing, moves are dropped.
    if (m_animState.load() != kNone) {
        // Kept while the menu slides in: a sweep that ends meanwhile must still light the row,
        // and open the sub-menu, that the pointer rests on.
        if (m_animState.load() == kOpening) {
            m_movePending = true;
            m_pendingMove = LocalToWindowPoint({x, y});
            m_pendingFlags = keyFlags;
        }
        return;
    }
    // Moves over the bar, or any move while the bar is being dragged, go only to the bar, in its
    // own coordinates.
    if (m_scrollBar.IsVisible()) {
        const SRect sr = m_scrollBar.Rect();
        if ((x >= sr.left && x < sr.right && y >= sr.top && y < sr.bottom) || m_scrollBar.Dragging()) {
            m_scrollBar.OnMouseMove(x - sr.left, y - sr.top, keyFlags);
            return;
        }
    }
    if (!InHit(x, y)) {
        // Outside its area, a sub-menu passes the move to its visible parent, so going back lights
        // the parent's rows.
        if (m_parentMenu && IsPointerAlive(m_parentMenu) && m_parentMenu->IsVisible()) {
            const SPoint w = LocalToWindowPoint({x, y});
            const SPoint p = m_parentMenu->WindowToLocalPoint(w);
            m_parentMenu->OnMouseMove(p.x, p.y, keyFlags);
            return;
        }
        if (m_openSub && IsPointerAlive(m_openSub) && m_openSub->IsVisible()) {
            const SPoint p = m_openSub->WindowToLocalPoint(LocalToWindowPoint({x, y}));
            if (m_openSub->InHit(p.x, p.y)) {
                m_openSub->OnMouseMove(p.x, p.y, keyFlags);
                return;
            }
        }
        // With no menu taking the move, leaving the area starts an animated close.
        if (m_closeWhenLeft) {
            Close(1);
            return;
        }
    }
    // A point between rows leaves the last lit row lit.
    const int i = ItemFromPoint(x, y);
    if (i >= 0)
        SetCurrent(i);
    // The cursor shows a hand only over a usable row.
    if (m_window)
        m_window->SetCursor(Usable(i) ? platform::StandardCursor::Hand : platform::StandardCursor::Arrow);
    CPopupSprite::OnMouseMove(x, y, keyFlags);
}

// Presses go first to the scroll bar, then to the open sub-menu's panel, then to this panel, then
// up to the parent. Only a press none of them takes closes the menu.
void CSMenu::OnLButtonDown(int x, int y, uint32_t keyFlags)
{
    if (m_scrollBar.IsVisible()) {
        const SRect sr = m_scrollBar.Rect();
        if (x >= sr.left && x < sr.right && y >= sr.top && y < sr.bottom) {
            m_scrollBar.OnLButtonDown(x - sr.left, y - sr.top, keyFlags);
            return;
        }
    }
    if (m_openSub && IsPointerAlive(m_openSub) && m_openSub->IsVisible()) {
        const SPoint p = m_openSub->WindowToLocalPoint(LocalToWindowPoint({x, y}));
        if (m_openSub->InHit(p.x, p.y) && p.y >= m_openSub->m_panelTop && p.y <= m_openSub->m_panelBottom) {
            m_openSub->OnLButtonDown(p.x, p.y, keyFlags);
            return;
        }
    }
    // A press on a separator or between rows lands here too, and Activate ignores it.
    if (InHit(x, y) && y >= m_panelTop && y <= m_panelBottom) {
        Activate(ItemFromPoint(x, y));
        return;
    }
    if (m_parentMenu && IsPointerAlive(m_parentMenu) && m_parentMenu->IsVisible()) {
        const SPoint p = m_parentMenu->WindowToLocalPoint(LocalToWindowPoint({x, y}));
        m_parentMenu->OnLButtonDown(p.x, p.y, keyFlags);
        return;
    }
    // A click outside closes the menu; it is not passed on to what lies below.
    Close(0);
    if (m_window)
        m_window->InvalidateAll();
}

void CSMenu::OnRButtonDown(int x, int y, uint32_t)
{
    if (m_animState.load() != kNone && y >= m_panelTop && y < m_panelBottom)
        return;
    // A right press inside the panel is ignored; outside, it closes the menu at once.
    if (InHit(x, y) && y >= m_panelTop && y < m_panelBottom)
        return;
    Close(0);
    if (m_window)
        m_window->InvalidateAll();
}

void CSMenu::OnMouseWheel(int, int, int delta)
{
    // Only the low 16 bits of delta give the direction. A delta of 120 scrolls 20 pixels up; 0 or
    // less scrolls 20 down. Both stay within 0 and MaxScroll.
    if (int16_t(delta) <= 0)
        m_scroll = std::min(m_scroll + 20, MaxScroll());
    else
        m_scroll = std::max(m_scroll - 20, 0);
    UpdateScrollBar();
    SetAllDirty(1);
}

// Losing capture closes the menu at once only when it is at rest; a running animation finishes by
// itself.
void CSMenu::OnCaptureReleased()
{
    if (m_animState.load() == kNone)
        Close(0);
}

int CSMenu::OnSpriteMessage(SpriteMessage* message)
{
    if (message) {
        switch (message->code) {
        // Line up moves 4 pixels and stops at 0.
        case MSG_SCROLL_LINE_UP:
            if (m_scroll > 0)
                m_scroll = std::max(0, m_scroll - 4);
            UpdateScrollBar();
            SetAllDirty(1);
            break;
        // Line down moves 4 pixels while the scroll is below its bound.
        case MSG_SCROLL_LINE_DOWN:
            if (m_scroll < m_panelTop + m_contentHeight - m_panelBottom - 2)
                m_scroll += 4;
            UpdateScrollBar();
            SetAllDirty(1);
            break;
        // The bar's position is clamped to the menu's own scroll range before it is used.
        case MSG_SCROLL_POS:
            m_scroll = std::clamp(m_scrollBar.m_position.load(), 0, MaxScroll());
            UpdateScrollBar();
            SetAllDirty(1);
            break;
        case kMsgShowTip: {
            const int item = int(message->param1);
            // The tip is shown only if its row is still lit and has a tip text.
            if (IsVisible() && m_window && item == m_current && item < Count() && m_items[size_t(item)]->tip[0]) {
                const SRect r = LocalToWindowRect({0, 0, Width(), Height()});
                // Within 200 pixels of the window's right edge, the tip is placed at the menu's
                // left side instead of its right.
                const bool right = r.right > m_window->LogicalWidth() - 200;
                const SPoint p = LocalToWindowPoint({right ? 0 : Width(), int(message->param2)});
                m_window->ShowTooltip(p.x, p.y, m_items[size_t(item)]->tip, right);
            }
            break;
        }
        case kMsgAtRest: ReplayPendingMove(); break;
        // Closing with a choice ends through Choose, which posts the saved command; closing
        // without one simply ends.
        case MSG_MENU_CLOSED:
            if (message->param1)
                Choose(0, 0);
            else
                Close(0);
            break;
        default:
            break;
        }
    }
    // Every message, handled here or not, also goes to the popup base.
    return CPopupSprite::OnSpriteMessage(message);
}
