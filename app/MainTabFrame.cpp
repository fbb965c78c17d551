// The main window's tab strip: album tab, editor tabs, "Go Album" button, close button, drops.
#include "app/MainTabFrame.h"

#include "album/AlbumPage.h"
#include "editor/EditPage.h"
#include "imaging/ImageCodec/ImageType.h"
#include "ui/RenderWindow.h"
#include "ui/TicketRegistry.h"
#include "ui/UiSeams.h"

#include <algorithm>

// Needs every bit of SF_ALBUMPAGE, while IsEditPage accepts any bit of SF_EDITPAGE. Both return
// false for null.
bool IsAlbumPage(const CSprite* page)
{
    return page && (page->Flags() & SF_ALBUMPAGE) == SF_ALBUMPAGE;
}

bool IsEditPage(const CSprite* page)
{
    return page && (page->Flags() & SF_EDITPAGE) != 0;
}

CSMainTabFrame::CSMainTabFrame() = default;

CSMainTabFrame::~CSMainTabFrame()
{
    // The buttons are members: out of the child list before the base's release runs.
    RemoveChild(&m_close);
    RemoveChild(&m_goAlbum);
    // The frame picture is owned here and freed outside the base's release.
    FreeImageBuffer(m_frameImage);
}

// When the picture fails to load, 0 is returned before the base sprite is created. The strip spans
// from 8 to 50 pixels short of the right edge until SetPos widens the left margin.
int CSMainTabFrame::Create(CSprite* parent, CRenderWindow* window, int32_t id, int left, int top, int right,
                           int bottom, int32_t zLevel)
{
    // The picture first: without it the strip has nothing to draw its frame with.
    FreeImageBuffer(m_frameImage);
    if (!LoadUiImage(UiImageFolder::Skin, u"maintabframe.png", m_frameImage))
        return 0;
    if (!CSTabFrame::Create(parent, window, id, left, top, right, bottom, zLevel))
        return 0;
    m_stripLeft = 8;
    m_stripRight = (right - left) - 50;
    return 1;
}

namespace {
// F1 plus nine, i.e. F10.
constexpr uint32_t kKeyF10 = platform::vk::F1 + 9;
} // namespace

// Both buttons start hidden. UpdateScrollButtons shows Go Album once the album tab is scrolled
// away, and HoverChanged shows the close button over an editor tab. A failure at any step returns
// 0.
int CSMainTabFrame::OnCreate()
{
    if (!CSTabFrame::OnCreate())
        return 0;
    if (!m_goAlbum.Create(this, m_window, kGoAlbumButton, 1, 45, 6, 145, 26) ||
        !m_goAlbum.Setup(UiText(u"Go Album"), nullptr, 0, 45, 6, 145, 26))
        return 0;
    m_goAlbum.SetVisible(0);
    AddChild(&m_goAlbum);
    if (!m_close.Create(this, m_window, kCloseButton, 1, 0, 0, kCloseSize, kCloseSize) ||
        !m_close.Setup(nullptr, u"close.png", 0, 0, 0, kCloseSize, kCloseSize))
        return 0;
    m_close.SetVisible(0);
    AddChild(&m_close);
    if (m_window) {
        m_window->AddAccelerator(this, platform::vk::Tab, 0, 1);
        m_window->AddAccelerator(this, platform::vk::Tab, 1, 1);
        m_window->AddAccelerator(this, kKeyF10, 0, 0);
        m_window->AddAccelerator(this, platform::vk::Menu, 0, 0);
    }
    return 1;
}

void CSMainTabFrame::OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags)
{
    if (key == platform::vk::Tab && (flags & platform::kKeyControlDown)) {
        const int count = PageCount();
        if (count < 2)
            return;
        // Shift steps count - 1, which is one back modulo count. For example, with 4 pages and
        // page 0 selected, (0 + 3) % 4 = 3. No selection (-1) counts as page 0.
        const int step = (flags & platform::kKeyShiftDown) ? count - 1 : 1;
        SelectPage(PageAt((std::max(0, Selected()) + step) % count), 0);
        return;
    }
    // The key is consumed even when no openMenu handler is set.
    if ((key == kKeyF10 || key == platform::vk::Menu) && !(flags & platform::kKeyControlDown)) {
        if (openMenu)
            openMenu();
        return;
    }
    CSTabFrame::OnKeyDown(key, repeat, flags);
}

void CSMainTabFrame::SetPos(int x, int y, int width, int height)
{
    CSTabFrame::SetPos(x, y, width, height);
    {
        platform::ScopedLock lock(m_lock);
        // A left margin of 150 leaves room for the Go Album button, which spans x 45..145.
        m_stripLeft = 150;
        m_stripRight = width - 50;
    }
    // Called after the lock is released, because it reaches GetTabExtent, which takes m_lock
    // itself.
    UpdateScrollButtons();
}

// Extents are in strip coordinates starting at 0, with no offset for m_stripLeft or m_scroll. With
// header widths 60 and 80, tab 1 runs from 60 + kTabExtra to 140 + 2·kTabExtra.
void CSMainTabFrame::GetTabExtent(int index, int* start, int* end)
{
    // Outside the tabs both ends are -1, so no caller reads an unset value.
    platform::ScopedLock lock(m_lock);
    if (index < 0 || index >= int(m_pages.size())) {
        if (start)
            *start = -1;
        if (end)
            *end = -1;
        return;
    }
    int s = 0;
    for (int i = 0; i < index; ++i)
        s += m_pages[i]->HeaderImage().width + kTabExtra;
    if (start)
        *start = s;
    if (end)
        *end = s + m_pages[index]->HeaderImage().width + kTabExtra;
}

void CSMainTabFrame::UpdateScrollButtons()
{
    CSTabFrame::UpdateScrollButtons();
    if (PageCount() == 0 || !m_albumButtonAllowed)
        return;
    int start = 0, end = 0;
    GetTabExtent(0, &start, &end);
    // Shown only when the first (album) tab's right end is scrolled fully out of view. The
    // visibility is changed only when it differs.
    const bool show = end <= m_scroll;
    if (show != (m_goAlbum.IsVisible() != 0))
        m_goAlbum.SetVisible(show ? 1 : 0);
}

void CSMainTabFrame::HideAlbumButton()
{
    // Nothing in this file sets the flag back, so after this call UpdateScrollButtons never shows
    // the button again.
    m_albumButtonAllowed = 0;
    m_goAlbum.SetVisible(0);
}

const ImageBuffer8* CSMainTabFrame::GetTabBackground()
{
    // Falls back to the base background when the skin picture is not loaded.
    return m_frameImage.data ? &m_frameImage : CSTabFrame::GetTabBackground();
}

int CSMainTabFrame::SelectPage(CSTabPage* page, int force)
{
    if (page && page == m_albumStandIn) {
        page = buildAlbum ? buildAlbum() : nullptr;
        if (!page || page == m_albumStandIn)
            return 0;
    }
    const int result = CSTabFrame::SelectPage(page, force);
    if (result) {
        m_stripRedrawPending.store(1);
        SetAllDirty(1);
        // The hover picture of a tab would now cover its own page with a stale copy.
        if (m_window)
            m_window->HideTooltip();
    }
    return result;
}

// Idempotent. On a failed insert the new page is released and deleted here; after a successful
// insert it is marked auto-delete, so the frame frees it.
int CSMainTabFrame::AddAlbumStandIn(const char16_t* title)
{
    if (m_albumStandIn)
        return 1;
    auto* standIn = new CSTabPage(title);
    if (InsertPage(standIn, 0, false) < 0) {
        standIn->ReleaseResources(1);
        delete standIn;
        return 0;
    }
    standIn->SetAutoDelete(1);
    m_albumStandIn = standIn;
    return 1;
}

int CSMainTabFrame::PlaceAlbum(CSTabPage* album)
{
    if (!m_albumStandIn)
        return InsertPage(album, 0);
    const int index = ReplacePage(m_albumStandIn, album);
    if (index >= 0)
        m_albumStandIn = nullptr;
    return index;
}

void CSMainTabFrame::RemovePage(CSTabPage* page)
{
    if (PageCount() >= 3 && (IsAlbumPage(PageAt(0)) || (m_albumStandIn && PageAt(0) == m_albumStandIn)))
        m_previous.store(0);
    // The hovered index would name another page after the removal.
    m_hovered.store(-1);
    // Hides the close button and any tooltip before the base removes the page.
    HoverChanged(-1);
    CSTabFrame::RemovePage(page);
}

// Every hover change first clears the close button and tooltip; only an editor tab brings them
// back. The close button's x turns the tab's strip end into frame coordinates (plus m_stripLeft,
// minus m_scroll) and steps 20 pixels left.
void CSMainTabFrame::HoverChanged(int hovered)
{
    if (m_closeShown) {
        m_close.SetVisible(0);
        m_closeShown = 0;
    }
    if (m_window)
        m_window->HideTooltip();
    CSTabPage* page = PageAt(hovered);
    if (!IsEditPage(page))
        return;
    int start = 0, end = 0;
    GetTabExtent(hovered, &start, &end);
    m_close.SetPos(end + m_stripLeft - m_scroll - 20, 8, kCloseSize, kCloseSize);
    m_close.SetVisible(1);
    m_closeShown = 1;
    auto* edit = static_cast<CSEditPage*>(page);
    // A preview appears only for a tab other than the selected one that has a preview picture.
    if (hovered != m_selected.load() && edit->preview.data && m_window) {
        const SPoint p = LocalToWindowPoint({m_stripLeft + start - m_scroll, 40});
        m_window->ShowTooltipImage(p.x, p.y, edit->preview);
    }
}

void CSMainTabFrame::OnMouseMove(int x, int y, uint32_t flags)
{
    const int before = m_hovered.load();
    CSTabFrame::OnMouseMove(x, y, flags);
    const int now = m_hovered.load();
    // The base updates m_hovered; reacting only to a change avoids redoing the button and tooltip
    // on every move.
    if (now != before)
        HoverChanged(now);
}

int CSMainTabFrame::OnSpriteMessage(SpriteMessage* m)
{
    if (m && m->code == MSG_COMMAND && m->sender == &m_goAlbum) {
        // Does nothing when the album is already selected. Both the current and target scroll go
        // to 0, so the strip slides back to the start.
        if (PageCount() > 0 && m_selected.load() != 0) {
            SelectPage(PageAt(0), 0);
            m_scroll = 0;
            m_scrollTarget = 0;
            UpdateScrollButtons();
            StartSlide();
        }
        // Returns 1 even when nothing was done, so the base never sees the button's command.
        return 1;
    }
    if (m && m->code == MSG_COMMAND && m->sender == &m_close) {
        // The hovered index is checked again now: a page may have gone since the hover.
        const int hovered = m_hovered.load();
        CSTabPage* page = PageAt(hovered);
        m_close.SetVisible(0);
        m_closeShown = 0;
        m_hovered.store(-1);
        if (page && IsEditPage(page) && !IsAlbumPage(page) && closeTab)
            closeTab(page);
        return 1;
    }
    return CSTabFrame::OnSpriteMessage(m);
}

int CSMainTabFrame::QueryDropFiles(int x, int y)
{
    // As the drop goes: a page's own answer, else the strip opens photos dropped on an editor
    // page or on the strip itself; the album refuses what it would not take.
    const int effect = CSTabFrame::QueryDropFiles(x, y);
    if (effect)
        return effect;
    // Empty strip under the point accepts the drop (1). A child that is not a page of this frame,
    // or is the album, gets 0.
    CMessageSprite* child = ChildFromPoint(x, y);
    if (!child)
        return 1;
    auto* page = dynamic_cast<CSTabPage*>(child);
    return FindPage(page) >= 0 && !IsAlbumPage(page) ? 1 : 0;
}

int CSMainTabFrame::OnDropFiles(int x, int y, const std::vector<platform::String16>* files)
{
    if (CMessageSprite* child = ChildFromPoint(x, y)) {
        const SRect r = child->Rect();
        // Coordinates are made local to the child before it is asked.
        if (const int taken = child->OnDropFiles(x - r.left, y - r.top, files))
            return taken;
        // A page that takes drops keeps them (the album takes every drop on it); on an editor
        // page a dropped photo opens as on the strip.
        if (FindPage(dynamic_cast<CSTabPage*>(child)) < 0)
            return 0;
    }
    if (!files)
        return 0;
    for (const platform::String16& path : *files) {
        // Empty paths and paths over 511 characters are skipped, as are extensions that name no
        // image type. The drop still returns 1 when nothing opened.
        if (path.empty() || path.size() > 511)
            continue;
        if (ImageTypeFromExtension(path.c_str()) == kImageTypeOther)
            continue;
        if (openImage)
            openImage(path);
    }
    return 1;
}

int CSMainTabFrame::HasContentIn(const SRect& own)
{
    // During a switch effect the whole area counts as drawn.
    if (m_switchEffect.load())
        return 1;
    if (!m_image.data)
        return 0;
    const int w = Width(), h = Height();
    // A rectangle at least 10 pixels inside the edges and below m_stripBottom reports 0; one
    // touching the strip or the border reports 1.
    const bool inside = own.left >= 10 && own.right <= w - 10 && own.top >= m_stripBottom + 10 && own.bottom <= h - 10;
    return inside ? 0 : 1;
}

void CSMainTabFrame::ReleaseResources(int flag)
{
    FreeImageBuffer(m_frameImage);
    // The buttons come out of the child list before they are released, so the base release does
    // not reach them.
    RemoveChild(&m_goAlbum);
    RemoveChild(&m_close);
    m_goAlbum.ReleaseResources(flag);
    m_close.ReleaseResources(flag);
    CSTabFrame::ReleaseResources(flag);
}
