// Tab frames and pages: strip layout, highlight slide, scroll arrows, switching with an optional
// cross-fade, and page headers built from an icon and a title.
#include "ui/TabFrame.h"

#include "imaging/AlphaTables.h"
#include "imaging/Draw8.h"
#include "imaging/TextRender.h"
#include "platform/Clock.h"
#include "platform/Thread.h"
#include "ui/DialogSprite.h"
#include "ui/RenderWindow.h"
#include "ui/TicketRegistry.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cstring>

namespace {

// Added to each header's width to make a tab's width; the header is centred, so it sits 10 pixels
// from each side of its tab.
constexpr int kTabPad = 20;
// Height of the highlight plate, centred in the 32-pixel strip at (32 - 24) / 2 = 4 pixels below
// the strip's top.
constexpr int kPlateHeight = 24;
constexpr int kHeaderTextHeight = 14;
// Width limit of a whole header: the text may take 168 minus the icon's width, so a 32-pixel icon
// leaves 136.
constexpr int kHeaderMaxWidth = 168;
// The fade's tick limit: SelectPage sets the end tick 2500 ticks after the start, and OnDraw ends
// the fade at that tick or when the fade level reaches 255, whichever comes first.
constexpr uint32_t kFadeTicks = 2500;

// Draws a sprite and its shown children into `target` with the sprite's top-left at (dx, dy);
// the snapshot of a page is taken this way, away from the window's back buffer.
void ComposeInto(CSprite& sprite, ImageBuffer8& target, int dx, int dy)
{
    // Holds the sprite's own lock while its image is read; each child takes its own lock in the
    // recursive call.
    platform::ScopedLock lock(sprite.Lock());
    const ImageBuffer8& img = sprite.Image();
    if (img.data && target.data) {
        // Clips the image to the target. For example, with dx = -5 and a 100-pixel-wide image, x0
        // is 0 and each row copies from source column 5, which is 95 pixels.
        const int x0 = std::max(0, dx), y0 = std::max(0, dy);
        const int x1 = std::min(target.width, dx + img.width);
        const int y1 = std::min(target.height, dy + img.height);
        const int opacity = sprite.Opacity();
        for (int y = y0; y < y1 && x0 < x1; ++y)
            BlendRowOver(target.data + (size_t(y) * target.width + x0) * 4,
                         img.data + (size_t(y - dy) * img.width + (x0 - dx)) * 4, x1 - x0, opacity);
    }
    // Children are drawn after their parent and at its offset plus their own rect, so they land
    // over it. Children that are no longer alive, hidden or detached are skipped.
    for (CSprite* child : sprite.Children()) {
        if (!IsPointerAlive(child) || !child->IsVisible() || child->Detached())
            continue;
        const SRect r = child->Rect();
        ComposeInto(*child, target, dx + r.left, dy + r.top);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CSTabPage

CSTabPage::CSTabPage(const char16_t* title)
{
    SetFlags(0x103);
    SetEnabled(1);
    // Only stores the title. The header image is built from it in Create, so a title set
    // afterwards shows only after BuildHeaderImage runs again.
    SetTitle(title);
}

CSTabPage::~CSTabPage()
{
    FreeImageBuffer(m_header);
}

int CSTabPage::Create(CSprite* parent, CRenderWindow* window, int32_t id, int left, int top,
                      int right, int bottom, int32_t zLevel)
{
    // A page with no header is a failed create: any failure of BuildHeaderImage makes this return
    // 0.
    if (!CSprite::Create(parent, window, id, zLevel, left, top, right, bottom))
        return 0;
    return BuildHeaderImage();
}

void CSTabPage::ReleaseResources(int flag)
{
    {
        // The header is freed under the page's lock, as BuildHeaderImage swaps it under that lock.
        platform::ScopedLock lock(m_lock);
        FreeImageBuffer(m_header);
    }
    CSprite::ReleaseResources(flag);
}

void CSTabPage::SetTitle(const char16_t* text)
{
    // Null becomes an empty title, and longer titles are cut to kTitleCapacity.
    CopyTextBounded(m_title, kTitleCapacity, text ? text : u"");
}

// A title "icon:[name]rest" shows the image name, then a 5-pixel gap, then the text rest. Any
// other title is all text. For example, u"icon:[home.png]Start" loads home.png and renders
// "Start". Returns 0 when the icon or text fails, or when neither exists, and the old header is
// kept.
int CSTabPage::BuildHeaderImage()
{
    static constexpr char16_t kIconPrefix[] = u"icon:[";
    constexpr size_t kPrefixLength = 6;
    ImageBuffer8 icon;
    const char16_t* text = m_title;
    if (std::memcmp(m_title, kIconPrefix, kPrefixLength * sizeof(char16_t)) == 0) {
        const char16_t* name = m_title + kPrefixLength;
        const char16_t* close = name;
        while (*close && *close != u']')
            ++close;
        const size_t nameLength = size_t(close - name);
        // A missing ']' or a name too long for the buffer fails the whole header rather than
        // showing the raw title.
        if (!*close || nameLength >= kTitleCapacity)
            return 0;
        char16_t iconName[kTitleCapacity] = {};
        std::copy(name, close, iconName);
        if (!LoadSkinOrBasicImage(iconName, icon))
            return 0;
        text = close + 1;
    }
    ImageBuffer8 coverage;
    if (*text) {
        const int maxWidth = kHeaderMaxWidth - (icon.data ? icon.width : 0);
        if (!RenderTextLocked(text, coverage, nullptr, kHeaderTextHeight, std::max(1, maxWidth), nullptr)) {
            FreeImageBuffer(icon);
            return 0;
        }
    }
    // An empty title with no icon gives no header; Create then fails.
    if (!icon.data && !coverage.data)
        return 0;
    const int iconWidth = icon.data ? icon.width : 0;
    const int gap = icon.data && coverage.data ? 5 : 0;
    const int textWidth = coverage.data ? coverage.width : 0;
    const int width = iconWidth + gap + textWidth;
    // The header is as tall as its taller part. Both parts start at row 0, so the shorter one
    // leaves empty rows below it.
    const int height = std::max(icon.data ? icon.height : 0, coverage.data ? coverage.height : 0);
    ImageBuffer8 header;
    const int ok = AllocImage8(header, width, height);
    if (ok) {
        std::memset(header.data, 0, header.byteSize);
        for (int y = 0; y < height; ++y) {
            uint8_t* row = header.data + size_t(y) * width * 4;
            if (y < (icon.data ? icon.height : 0))
                std::memcpy(row, icon.data + size_t(y) * icon.width * 4, size_t(iconWidth) * 4);
            if (coverage.data && y < coverage.height)
                for (int x = 0; x < textWidth; ++x) {
                    uint8_t* p = row + size_t(iconWidth + gap + x) * 4;
                    // Text pixels are drawn in grey 235, and their alpha comes from channel 2 of
                    // the rendered coverage. DrawTabStrip later reads channels 2 and 3 to brighten
                    // the strip.
                    p[0] = p[1] = p[2] = 235;
                    p[3] = coverage.data[(size_t(y) * coverage.width + x) * 4 + 2];
                }
        }
        // The new header replaces the old one in one step under the lock. Setting header to empty
        // afterwards keeps the final frees from touching the buffer now held in m_header.
        platform::ScopedLock lock(m_lock);
        FreeImageBuffer(m_header);
        m_header = header;
        header = {};
    }
    FreeImageBuffer(icon);
    FreeImageBuffer(coverage);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// CSTabFrame

CSTabFrame::CSTabFrame()
{
    SetFlags(0x3);
    SetEnabled(1);
}

CSTabFrame::~CSTabFrame()
{
    // m_pages holds plain pointers, so clearing it forgets the pages without deleting them.
    m_pages.clear();
    FreeImageBuffer(m_oldSnapshot);
    FreeImageBuffer(m_newSnapshot);
    // The buttons are members: take them out of the child list so no release deletes them.
    RemoveChild(&m_leftButton);
    RemoveChild(&m_rightButton);
    m_leftButton.ReleaseResources(1);
    m_rightButton.ReleaseResources(1);
}

int CSTabFrame::Create(CSprite* parent, CRenderWindow* window, int32_t id, int left, int top,
                       int right, int bottom, int32_t zLevel)
{
    if (!CSprite::Create(parent, window, id, zLevel, left, top, right, bottom))
        return 0;
    m_stripLeft = 8;
    // The strip ends 50 pixels short of the right edge. SetPos puts the two 20-pixel arrows in
    // that gap, at width - 45 and width - 25.
    m_stripRight = (right - left) - 50;
    return 1;
}

int CSTabFrame::OnCreate()
{
    struct Spec { CSButton& button; int id; const char16_t* icon; };
    // Ids 2 and 3 name the arrows. OnSpriteMessage tells them apart by sender, and ScrollTabs
    // scrolls left for the first one.
    const Spec specs[] = {{m_leftButton, 2, u"left.png"}, {m_rightButton, 3, u"right.png"}};
    for (const Spec& s : specs) {
        if (!s.button.Create(this, m_window, s.id, 1, 0, 0, 20, 20))
            return 0;
        if (!s.button.Setup(nullptr, s.icon, 0, 0, 0, 20, 20))
            return 0;
        // The arrows start hidden; UpdateScrollButtons shows them once the tabs overflow.
        s.button.SetVisible(0);
        AddChild(&s.button);
    }
    return 1;
}

const ImageBuffer8* CSTabFrame::GetTabBackground()
{
    return SharedUiImage(u"roundframe.png");
}

// Tabs lie end to end from 0, each header width + 20 wide. With headers 60 and 80 wide, tab 0
// spans [0, 80) and tab 1 spans [80, 180). A negative index gives -1 for both ends. An index past
// the end writes nothing, so callers set their outputs to 0 first.
void CSTabFrame::GetTabExtent(int index, int* start, int* end)
{
    if (index < 0) {
        if (start)
            *start = -1;
        if (end)
            *end = -1;
        return;
    }
    platform::ScopedLock lock(m_lock);
    if (index >= int(m_pages.size()))
        return;
    int s = 0;
    for (int i = 0; i < index; ++i)
        s += m_pages[i]->HeaderImage().width + kTabPad;
    if (start)
        *start = s;
    if (end)
        *end = s + m_pages[index]->HeaderImage().width + kTabPad;
}

// Returns -1 for a page the frame does not hold; InsertPage uses this to refuse duplicates.
int CSTabFrame::FindPage(const CSTabPage* page) const
{
    platform::ScopedLock lock(m_lock);
    auto it = std::find(m_pages.begin(), m_pages.end(), page);
    return it == m_pages.end() ? -1 : int(it - m_pages.begin());
}

CSTabPage* CSTabFrame::PageAt(int index) const
{
    platform::ScopedLock lock(m_lock);
    return index >= 0 && index < int(m_pages.size()) ? m_pages[index] : nullptr;
}

CSTabPage* CSTabFrame::GetSelectedPage() const
{
    // Null while nothing is selected (-1) or when the index is out of range.
    return PageAt(m_selected.load());
}

int CSTabFrame::PageCount() const
{
    platform::ScopedLock lock(m_lock);
    return int(m_pages.size());
}

// Only sets the flags and wakes the render thread; OnDraw draws the strip on its next frame.
void CSTabFrame::StartSlide()
{
    m_animState.fetch_or(kSlide);
    m_slidePending.store(1);
    if (m_window)
        m_window->RequestFrame();
}

void CSTabFrame::HidePage(CSprite* page)
{
    if (page)
        page->SetVisible(0); // invalidates its area and discards its image
}

int CSTabFrame::CreatePage(CSTabPage* page)
{
    const int w = Width(), h = Height();
    {
        platform::ScopedLock lock(m_lock); // the render thread's fade reads the area
        // The page area follows the strip. A strip ending within 32 pixels of the top puts pages
        // below it; a strip lower down, as in CSVerticalTabFrame, puts pages above it, 40 pixels
        // clear of the bottom.
        m_pageArea = m_stripBottom > 32 ? SRect{10, 5, w - 10, h - 40} : SRect{10, 34, w - 10, h - 10};
    }
    const int id = m_nextPageId++;
    // Pages are created with no window, at z level 2, and each page gets the next id from the
    // frame's counter.
    return page->Create(this, nullptr, id, m_pageArea.left, m_pageArea.top, m_pageArea.right, m_pageArea.bottom, 2);
}

int CSTabFrame::AddPage(CSTabPage* page)
{
    return InsertPage(page, -1);
}

// Returns the page's index, or -1. A page already in the frame returns its index unchanged. An at
// value below 0 or past the end appends. The first page is selected when selectFirst is set; any
// other page is hidden until selected.
int CSTabFrame::InsertPage(CSTabPage* page, int at, bool selectFirst)
{
    if (!page)
        return -1;
    const int known = FindPage(page);
    if (known >= 0)
        return known;
    if (!CreatePage(page))
        return -1;
    int index;
    bool only;
    {
        platform::ScopedLock lock(m_lock);
        // For example, with selected = 2, inserting at 1 moves selected to 3, so it still names
        // the same page.
        index = at < 0 || at > int(m_pages.size()) ? int(m_pages.size()) : at;
        m_pages.insert(m_pages.begin() + index, page);
        AddChild(page);
        only = m_pages.size() == 1;
        // The indices keep naming the same pages.
        for (std::atomic<int32_t>* v : {&m_selected, &m_previous, &m_hovered})
            if (const int n = v->load(); n >= index)
                v->store(n + 1);
    }
    if (only && selectFirst) {
        // Passes 0 for force, so with switching disabled the first page stays unselected.
        SelectPage(page, 0);
    } else {
        HidePage(page);
        StartSlide();
    }
    return index;
}

int CSTabFrame::ReplacePage(CSTabPage* old, CSTabPage* page)
{
    const int index = FindPage(old);
    // Refuses a missing old page, the selected page, a null new page or one already in the frame.
    // Because the index stays the same, m_selected, m_previous and m_hovered need no renumbering.
    if (!page || index < 0 || index == m_selected.load() || FindPage(page) >= 0)
        return -1;
    if (!CreatePage(page))
        return -1;
    HidePage(page);
    {
        // One step under the lock: no frame draws the strip with both tabs or with neither.
        platform::ScopedLock lock(m_lock);
        m_pages[size_t(index)] = page;
        AddChild(page);
        // The old page is marked finished, auto-deleting and detached, and its ticket is released.
        // ComposeInto and the drawing code then skip it while it waits for Retire to free it.
        old->SetFinished(1);
        old->SetAutoDelete(1);
        old->SetDetached(1);
        ReleaseTicket(old->Ticket());
        RemoveChild(old);
    }
    old->Retire(); // freed once no frame draws it
    StartSlide();
    return index;
}

// Draws the page onto opaque black at the size of the page area. The fade blends two such
// pictures, and BlendPages reads them row by row at that width.
int CSTabFrame::RenderPageImage(ImageBuffer8& snapshot, CSTabPage* page)
{
    const SRect area = m_pageArea;
    if (area.Width() <= 0 || area.Height() <= 0 || !AllocImage8(snapshot, area.Width(), area.Height()))
        return 0;
    for (uint32_t i = 0; i < snapshot.pixelCount; ++i) {
        uint8_t* p = snapshot.data + size_t(i) * 4;
        p[0] = p[1] = p[2] = 0;
        p[3] = 255;
    }
    // SelectPage calls this while already holding m_lock, so the same thread takes the lock a
    // second time here.
    platform::ScopedLock lock(m_lock);
    page->Update(0);
    ComposeInto(*page, snapshot, 0, 0);
    // The page was drawn only to take the picture; DiscardHiddenImages then drops the images of
    // its hidden sprites.
    page->DiscardHiddenImages();
    return 1;
}

// Returns 0 when the page is not in the frame, when switching is off and force is 0, or when the
// page's OnPageEnter refuses. Returns 1 at once when the page is already selected. The fade runs
// only when both pictures were taken, and the UI thread waits here for the render thread to end
// it.
int CSTabFrame::SelectPage(CSTabPage* page, int force)
{
    const int index = FindPage(page);
    if (index < 0)
        return 0;
    if (!m_switchingAllowed.load() && !force)
        return 0;
    if (index == m_selected.load())
        return 1;
    {
        platform::ScopedLock lock(m_lock);
        FreeImageBuffer(m_newSnapshot);
    }
    if (!page->OnPageEnter())
        return 0;
    // Pages removed while the window is taken down switch at once: no render thread is left to
    // end a fade, and the wait for it kept the process alive seconds after its window had gone.
    const bool animate = g_bAnimation.load() != 0 && !(m_window && m_window->FramesStopped());
    CSTabPage* oldPage = nullptr;
    int old = m_selected.load();
    {
        platform::ScopedLock lock(m_lock);
        FreeImageBuffer(m_oldSnapshot);
        if (old < 0 || old >= int(m_pages.size()))
            old = -1;
        if (old >= 0) {
            oldPage = m_pages[old];
            // The old page is pictured before OnPageLeave, while it still shows what the user saw.
            if (animate && !RenderPageImage(m_oldSnapshot, oldPage))
                FreeImageBuffer(m_oldSnapshot);
        }
    }
    // Told without the frame's lock: ending its work may show a question, another top-level
    // sprite.
    if (oldPage)
        oldPage->OnPageLeave();
    // m_previous keeps the page being left, so SelectIndexAfterRemoval can return to it.
    m_previous.store(m_selected.load());
    m_selected.store(index);
    if (animate && oldPage) {
        // Without a picture of the new page there is nothing to fade to: switch at once.
        platform::ScopedLock lock(m_lock);
        if (!RenderPageImage(m_newSnapshot, page)) {
            FreeImageBuffer(m_newSnapshot);
            FreeImageBuffer(m_oldSnapshot);
        }
    }
    StartSlide();
    bool faded = false;
    if (m_oldSnapshot.data && m_newSnapshot.data) {
        faded = true;
        m_switchEffect.store(1);
        // 1 when moving to a tab further left; BlendPages reads this value.
        m_direction.store(old > index ? 1 : 0);
        m_stripRedrawPending.store(1);
        // A fade already running is not restarted. The new snapshots are still drawn by that
        // running fade.
        if (PageCount() >= 2 && !(m_animState.load() & kFade)) {
            const uint32_t now = platform::GetTickCount32();
            m_startTick.store(now);
            m_endTick.store(now + kFadeTicks);
            // The fade starts at level 64. DrawPageFade adds 32 per frame: 96, 128, 160, 192, 224,
            // and then 256 ends it. That makes six blended frames.
            m_fadeLevel.store(64);
            m_animState.fetch_or(kFade);
            if (m_window)
                m_window->RequestFrame(); // the render thread runs the fade
        }
        // The render thread ends the fade; wait for it, but never past the limit.
        for (int waited = 0; m_animState.load() != 0 && waited < m_fadeWaitLimitMs; waited += 50) {
            if (m_fadeWaitStep)
                m_fadeWaitStep();
            else
                platform::SleepMs(50);
        }
        // The wait ran out: the fade is ended here under the lock, and the strip is redrawn plain.
        if (m_animState.load() != 0) {
            platform::ScopedLock lock(m_lock);
            m_animState.store(0);
            FreeImageBuffer(m_oldSnapshot);
            FreeImageBuffer(m_newSnapshot);
            m_stripRedrawPending.store(0);
            m_slidePending.store(1);
        }
        // Level 255 tells any later OnDraw that the fade is over.
        m_fadeLevel.store(255);
        PostSpriteMessage(MSG_REFRESH, 0, 0, this);
    }
    // After a fade the render thread has hidden it already, unless the wait ran out. The focus
    // marker is the UI thread's to hide: a ring left on a control of the old page would stay
    // drawn over the new one.
    if (oldPage && (!faded || oldPage->IsVisible()))
        HidePage(oldPage);
    else if (oldPage && m_window)
        m_window->OnSpriteHidden(oldPage);
    // MSG_TAB_CHANGED goes to the parent only on a real switch, not the first selection, and only
    // when the parent takes input. It carries the new index and the page pointer.
    if (old >= 0) {
        auto* parent = dynamic_cast<CMessageSprite*>(m_parent);
        if (parent && (parent->Flags() & SF_INPUT))
            ::PostSpriteMessage(parent, MSG_TAB_CHANGED, index, reinterpret_cast<intptr_t>(page), this);
    }
    // Shown last, after the old page is hidden, so the two pages never both show outside the fade.
    page->SetVisible(1);
    page->SetAllDirty(1);
    return 1;
}

void CSTabFrame::SelectIndexAfterRemoval(int removed)
{
    // The previous page when it is still another valid page, else a neighbour.
    const int count = PageCount();
    const int previous = m_previous.load();
    int replacement;
    // For example, with 4 pages, selected 2 being removed and previous 0, page 0 is chosen. If
    // previous is 2 or invalid, page 1 is chosen. Removing page 0 picks page 1, which becomes page
    // 0 after the erase. A lone page picks nothing.
    if (previous >= 0 && previous < count && previous != removed)
        replacement = previous;
    else if (removed > 0)
        replacement = removed - 1;
    else
        replacement = count > 1 ? 1 : -1;
    if (replacement >= 0)
        SelectPage(PageAt(replacement), 1);
}

void CSTabFrame::RemovePage(CSTabPage* page)
{
    const int index = FindPage(page);
    if (index < 0)
        return;
    const bool wasSelected = index == m_selected.load();
    // The new page is selected while the old page is still in m_pages, so the old one is left and
    // hidden in the normal way.
    if (wasSelected)
        SelectIndexAfterRemoval(index);
    {
        platform::ScopedLock lock(m_lock);
        m_pages.erase(m_pages.begin() + index);
        page->SetFinished(1);
        page->SetAutoDelete(1);
        page->SetDetached(1);
        ReleaseTicket(page->Ticket());
        RemoveChild(page);
        // Both indices keep naming the same pages after the removal.
        auto renumber = [index](std::atomic<int32_t>& v) {
            const int n = v.load();
            if (n == index)
                v.store(-1);
            else if (n > index)
                v.store(n - 1);
        };
        renumber(m_selected);
        renumber(m_previous);
    }
    StartSlide();
}

// Returns the tab under a point in frame coordinates, or -1 when there is none or switching is
// off. Tab edges and the strip's edges do not count.
int CSTabFrame::TabFromPoint(int x, int y) const
{
    if (!m_switchingAllowed.load())
        return -1;
    // GetTabExtent is not const; the cast lets this const method call it.
    auto* self = const_cast<CSTabFrame*>(this);
    const int count = PageCount();
    // Input reads where the strip is going, never the slide the render thread is drawing.
    const int scroll = m_scrollTarget.load();
    for (int i = 0; i < count; ++i) {
        int start = 0, end = 0;
        self->GetTabExtent(i, &start, &end);
        // Each tab is clipped to the strip. With stripLeft 8 and scroll 0, tab [80, 180) takes the
        // points with 88 < x < 188.
        const int s = std::max(m_stripLeft, m_stripLeft + start - scroll);
        const int e = std::min(m_stripRight, m_stripLeft + end - scroll);
        if (m_stripTop < y && y < m_stripBottom && s < x && x < e)
            return i;
    }
    return -1;
}

// Moves the scroll target one tab. Left goes to the start of the tab whose span holds the target.
// Right goes to the end of the first tab past the target, but stops once the last tab ends within
// the visible width.
void CSTabFrame::ScrollTabs(bool toLeft)
{
    const int count = PageCount();
    if (count < 2)
        return;
    int lastStart = 0, last = 0;
    GetTabExtent(count - 1, &lastStart, &last);
    bool moved = false;
    int target = m_scrollTarget.load();
    for (int i = 0; i < count && !moved; ++i) {
        int s = 0, e = 0;
        GetTabExtent(i, &s, &e);
        if (toLeft) {
            // For example, with tabs [0, 80), [80, 180) and [180, 260), a target of 180 lies in
            // tab 1, so scrolling left moves the target to 80.
            if (s < target && target <= e) {
                target = s;
                moved = true;
            }
            continue;
        }
        // With a visible width of 242 and the tabs above, the target 0 moves to 80. At 80, the
        // last tab's end of 260 is within 242 + 80, so the strip does not move.
        if (last <= (m_stripRight - m_stripLeft) + target || s > target)
            break;
        if (e > target) {
            // Never past the start of the last tab: the strip would show no tab at all.
            moved = std::min(e, lastStart) > target;
            target = std::max(target, std::min(e, lastStart));
            break;
        }
        if (s >= target)
            break;
    }
    m_scrollTarget.store(target);
    if (moved)
        StartSlide();
    else
        UpdateScrollButtons();
}

void CSTabFrame::UpdateScrollButtons()
{
    const int count = PageCount();
    int lastStart = 0, last = 0;
    if (count > 0)
        GetTabExtent(count - 1, &lastStart, &last);
    const int target = m_scrollTarget.load();
    const bool showLeft = target > 0;
    // With the tabs above, a visible width of 242 and target 0, the right arrow shows: there are 3
    // tabs, 260 > 242, and 0 < 180. The left arrow shows once the target is past 0.
    const bool showRight = count >= 3 && last > (m_stripRight - m_stripLeft) + target && target < lastStart;
    for (auto [button, show] : {std::pair{&m_leftButton, showLeft}, std::pair{&m_rightButton, showRight}}) {
        // Only a change of visibility is passed on, since SetVisible redraws.
        if (show == (button->IsVisible() != 0))
            continue;
        button->SetVisible(show ? 1 : 0);
    }
}

void CSTabFrame::SetPos(int x, int y, int width, int height)
{
    SetAllDirty(1);
    {
        platform::ScopedLock lock(m_lock);
        m_stripRight = width - 50;
        m_stripLeft = 8;
        SetRect({x, y, x + width, y + height});
        // For a strip at the bottom, this layout starts pages 10 pixels down, where CreatePage
        // uses 5.
        m_pageArea = m_stripBottom <= 32 ? SRect{10, 34, width - 10, height - 10}
                                         : SRect{10, 10, width - 10, height - 40};
    }
    // The arrows sit 6 pixels into the 32-pixel strip, which centres them: (32 - 20) / 2 = 6.
    m_leftButton.SetPos(width - 45, m_stripTop + 6, 20, 20);
    m_rightButton.SetPos(width - 25, m_stripTop + 6, 20, 20);
    std::vector<CSTabPage*> pages;
    {
        platform::ScopedLock lock(m_lock);
        // The pages are moved from a copy of the list taken under the lock, so their SetPos runs
        // without holding the frame's lock.
        pages = m_pages;
    }
    for (CSTabPage* p : pages)
        p->SetPos(m_pageArea.left, m_pageArea.top, m_pageArea.Width(), m_pageArea.Height());
    UpdateScrollButtons();
}

SRect CSTabFrame::GetFocusRect()
{
    // The focus ring reaches 8 pixels past each end of the strip and sits 2 pixels inside its top
    // and bottom, in window coordinates.
    return LocalToWindowRect({m_stripLeft - 8, m_stripTop + 2, m_stripRight + 8, m_stripBottom - 2});
}

// Runs on the render thread. A dirty frame is retiled, and both the strip and the page area are
// redrawn. The strip is drawn while it slides or is pending. The fade advances one step while it
// runs. Once the end tick passes or the fade level reaches 255, the animation ends and the UI
// thread is told. Returns 1 when anything was drawn.
int CSTabFrame::OnDraw(uint32_t time)
{
    int drew = 0;
    if (AllDirty()) {
        const ImageBuffer8* background = GetTabBackground();
        if (!background || !m_image.data)
            return 0;
        TileFrame8(m_image, *background, 0, 0);
        m_slidePending.store(1);
        m_stripRedrawPending.store(1);
        InvalidateRect(0, 0, 0, 0, 1);
        drew = 1;
        // A switch that ended its fade refreshes the selected page once the frame is redrawn.
        if (m_switchEffect.load() && !(m_animState.load() & kFade)) {
            m_switchEffect.store(0);
            if (CSTabPage* page = GetSelectedPage())
                ::PostSpriteMessage(page, MSG_REFRESH, 0, 0, nullptr);
        }
    }
    const uint32_t start = m_startTick.load(), end = m_endTick.load();
    if ((m_animState.load() & kSlide) || m_slidePending.load()) {
        int level = 256;
        if (end != start) {
            // The signed differences keep this right across the 32-bit tick wrap. Only a result of
            // 255 or more makes DrawTabStrip jump to its targets; any lower level moves the strip
            // halfway.
            const double f = double(int32_t(time - start)) / double(int32_t(end - start));
            level = int(std::clamp(f, 0.0, 1.0) * 256);
        }
        DrawTabStrip(level);
        m_slidePending.store(0);
        drew = 1;
    }
    if ((m_animState.load() & kFade) || m_stripRedrawPending.load()) {
        if (m_animState.load() & kFade) {
            std::vector<CSTabPage*> pages;
            {
                platform::ScopedLock lock(m_lock);
                pages = m_pages;
            }
            // During a fade the pages are hidden, so the blend drawn into the frame's own image is
            // not covered.
            for (CSTabPage* p : pages)
                if (p->IsVisible())
                    HidePage(p);
        }
        DrawPageFade();
        m_stripRedrawPending.store(0);
        drew = 1;
    }
    // The last strip is drawn at 255, so the highlight and scroll land exactly on their targets.
    if (m_animState.load() != 0 && (int32_t(time - end) > 0 || m_fadeLevel.load() >= 255)) {
        m_animState.store(0);
        DrawTabStrip(255);
        // The arrows are shown or hidden on the UI thread, which owns them.
        ::PostSpriteMessage(this, kMsgAnimationEnded, 0, 0, this);
    }
    return drew;
}

void CSTabFrame::DrawTabStrip(int level)
{
    platform::ScopedLock lock(m_lock);
    // The strip is erased by copying the pixel just left of it across each row, so m_stripLeft
    // must be at least 1.
    if (!m_image.data || m_image.height < m_stripBottom || m_stripLeft < 1)
        return;
    const int w = m_image.width;
    const int left = m_stripLeft, right = std::min(m_stripRight, w);
    const int top = std::max(0, m_stripTop), bottom = m_stripBottom;
    if (right <= left)
        return;
    for (int y = top; y < bottom; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(m_image.data + size_t(y) * w * 4);
        std::fill(row + left, row + right, row[left - 1]);
    }
    InvalidateRect(left, top, right, bottom, 1);

    int s = -1, e = -1;
    GetTabExtent(m_selected.load(), &s, &e);
    // The drawn slide: only this thread writes these; input reads the targets instead.
    const int target = m_scrollTarget.load();
    if (level >= 255) {
        m_highlightStart = s;
        m_highlightEnd = e;
        m_scroll = target;
    } else {
        // Each frame moves halfway. A highlight at 0 going to 100 passes 50, 75, 87, 93, 96, 98
        // and then stays at 99 until the final draw at 255.
        m_highlightStart = (m_highlightStart + s) / 2;
        m_highlightEnd = (m_highlightEnd + e) / 2;
        m_scroll = (m_scroll + target) / 2;
    }
    const int scroll = m_scroll.load();
    const DrawRect clip{left, top, right, bottom};
    const int plateWidth = std::abs(m_highlightEnd - m_highlightStart);
    const ImageBuffer8* plateFrame = SharedUiImage(u"tabtitlebk.png");
    if (plateWidth > 0 && plateFrame && m_selected.load() >= 0) {
        ImageBuffer8 plate;
        if (AllocImage8(plate, plateWidth, kPlateHeight)) {
            TileFrame8(plate, *plateFrame, 0, 0);
            // The plate is placed at the smaller of the two ends, as the ends may cross while
            // sliding.
            BlendImage8(m_image, plate, std::min(m_highlightStart.load(), m_highlightEnd.load()) - scroll + left,
                        m_stripTop + (32 - kPlateHeight) / 2, false, 256, clip);
            FreeImageBuffer(plate);
        }
    }
    const int selected = m_selected.load(), hovered = m_hovered.load();
    for (int i = 0; i < int(m_pages.size()); ++i) {
        const ImageBuffer8& header = m_pages[i]->HeaderImage();
        if (!header.data)
            continue;
        int ts = 0, te = 0;
        GetTabExtent(i, &ts, &te);
        // Centres the header in its tab. A 60-pixel header in tab [80, 180) starts at left + 100 -
        // scroll.
        const int x = left + ts + (te - ts - header.width) / 2 - scroll;
        const int y = m_stripTop + (32 - header.height) / 2;
        if (x + header.width <= left || x >= right)
            continue;
        // A hovered, unselected tab adds twice as much brightness. For a text pixel of 235 at
        // alpha 255, 235 × 255 >> 9 is 117, and >> 8 is 234. The sum with the strip is capped at
        // 235.
        const int shift = i == hovered && i != selected ? 8 : 9;
        for (int hy = 0; hy < header.height; ++hy) {
            const int fy = y + hy;
            if (fy < 0 || fy >= m_image.height)
                continue;
            for (int hx = std::max(0, left - x); hx < header.width && x + hx < right; ++hx) {
                const uint8_t* hp = header.data + (size_t(hy) * header.width + hx) * 4;
                const int v = (hp[2] * hp[3]) >> shift;
                uint8_t* fp = m_image.data + (size_t(fy) * w + x + hx) * 4;
                for (int c = 0; c < 3; ++c)
                    fp[c] = uint8_t(std::min(235, fp[c] + v));
                fp[3] = 255;
            }
        }
    }
}

void CSTabFrame::DrawPageFade()
{
    platform::ScopedLock lock(m_lock);
    const SRect a = m_pageArea;
    // The page area is invalidated even without a fade, so a pending strip redraw repaints the
    // pages too.
    InvalidateRect(a.left, a.top, a.right, a.bottom, 1);
    if (!(m_animState.load() & kFade))
        return;
    auto fits = [&](const ImageBuffer8& s) {
        return s.data && s.width == a.Width() && s.height == a.Height();
    };
    // Snapshots that no longer match the area, as after a resize, or an area outside the image end
    // the fade at once without drawing it.
    if (fits(m_oldSnapshot) && fits(m_newSnapshot) && m_image.data && a.right <= m_image.width &&
        a.bottom <= m_image.height && a.left >= 0 && a.top >= 0) {
        if (m_direction.load() == 0)
            BlendPages(m_oldSnapshot, m_newSnapshot, a.left, a.top, a.right, a.bottom);
        else
            BlendPages(m_newSnapshot, m_oldSnapshot, a.left, a.top, a.right, a.bottom);
        const int level = m_fadeLevel.load() + 32;
        if (level > 252) {
            m_fadeLevel.store(255);
            m_animState.store(0);
        } else {
            m_fadeLevel.store(level);
        }
        return;
    }
    m_animState.store(0);
    FreeImageBuffer(m_oldSnapshot);
    FreeImageBuffer(m_newSnapshot);
    m_stripRedrawPending.store(0);
}

void CSTabFrame::BlendPages(const ImageBuffer8& first, const ImageBuffer8& second, int left,
                            int top, int right, int bottom)
{
    const bool swapped = m_direction.load() == 1;
    const ImageBuffer8& p = swapped ? second : first;
    const ImageBuffer8& q = swapped ? first : second;
    const int level = m_fadeLevel.load();
    const int w = m_image.width;
    for (int r = top; r < bottom; ++r) {
        const uint8_t* pp = p.data + size_t(r - top) * p.width * 4;
        const uint8_t* qp = q.data + size_t(r - top) * q.width * 4;
        uint8_t* t = m_image.data + (size_t(r) * w + left) * 4;
        for (int x = 0; x < right - left; ++x, pp += 4, qp += 4, t += 4) {
            for (int c = 0; c < 3; ++c)
                t[c] = uint8_t((pp[c] * (255 - level) + qp[c] * level) / 255);
            t[3] = 255;
        }
    }
}

void CSTabFrame::ReleaseResources(int flag)
{
    // The buttons are members; the release of the children must not delete them.
    RemoveChild(&m_leftButton);
    RemoveChild(&m_rightButton);
    m_leftButton.ReleaseResources(flag);
    m_rightButton.ReleaseResources(flag);
    CSprite::ReleaseResources(flag);
    platform::ScopedLock lock(m_lock);
    // m_pages is cleared without deleting the pages; the base release has already dealt with the
    // children.
    m_pages.clear();
    FreeImageBuffer(m_oldSnapshot);
    FreeImageBuffer(m_newSnapshot);
}

void CSTabFrame::OnMouseMove(int x, int y, uint32_t flags)
{
    if (CMessageSprite* child = ChildFromPoint(x, y)) {
        // A child lying on the hovered tab (a derived strip's close button) keeps that tab
        // hovered and the capture with it: letting go there would take the hover away, and
        // with it whatever the hover showed under the pointer, at every other move.
        const int t = TabFromPoint(x, y);
        // Capture is released unless the child lies on the hovered tab, which keeps the hover.
        if (m_window && (t < 0 || t != m_hovered.load()))
            m_window->ReleaseCapture(this);
        const SRect r = child->Rect();
        child->OnMouseMove(x - r.left, y - r.top, flags);
        return;
    }
    const int t = TabFromPoint(x, y);
    const int before = m_hovered.load();
    if (t < 0 && m_window)
        m_window->ReleaseCapture(this);
    if (before >= 0) {
        // While a tab is hovered, moves update the hover, including to -1. Entering a tab from
        // none takes the capture, so a move that leaves the strip still arrives and releases it.
        m_hovered.store(t);
    } else if (t >= 0) {
        m_hovered.store(t);
        if (m_window)
            m_window->SetCapture(this);
    }
    // A hover change redraws the strip, because hovered headers are drawn brighter.
    if (m_hovered.load() != before) {
        OnSetCursor(x, y);
        StartSlide();
    }
}

void CSTabFrame::OnLButtonDown(int x, int y, uint32_t flags)
{
    if (CMessageSprite* child = ChildFromPoint(x, y)) {
        const SRect r = child->Rect();
        child->OnLButtonDown(x - r.left, y - r.top, flags);
        return;
    }
    // The tab pressed, or -1; OnLButtonUp switches only when the release lands on the same tab.
    m_pressed = TabFromPoint(x, y);
}

void CSTabFrame::OnLButtonUp(int x, int y, uint32_t flags)
{
    if (CMessageSprite* child = ChildFromPoint(x, y)) {
        const SRect r = child->Rect();
        child->OnLButtonUp(x - r.left, y - r.top, flags);
        return;
    }
    const int t = TabFromPoint(x, y);
    const int pressed = m_pressed;
    m_pressed = -1;
    if (t < 0 || t != pressed)
        return;
    // Not forced, so switching stays off while m_switchingAllowed is 0.
    SelectPage(PageAt(t), 0);
    if (m_window) {
        m_window->ReleaseCapture(this);
        m_window->PlayClickWave();
    }
}

int CSTabFrame::OnSetCursor(int x, int y)
{
    if (CMessageSprite* child = ChildFromPoint(x, y)) {
        const SRect r = child->Rect();
        return child->OnSetCursor(x - r.left, y - r.top);
    }
    const int t = TabFromPoint(x, y);
    // The hand cursor shows only over a tab that can be switched to; returning 1 tells the caller
    // the cursor was set.
    if (t >= 0 && t != m_selected.load()) {
        if (m_window)
            m_window->SetCursor(platform::StandardCursor::Hand);
        return 1;
    }
    return 0;
}

void CSTabFrame::OnKeyDown(uint32_t key, uint32_t, uint32_t)
{
    const int count = PageCount();
    const int current = m_selected.load();
    int next = current;
    // Keys 37 and 38 step back one page and 39 and 40 step forward. The clamp stops at the ends,
    // so moving back from page 0 does nothing.
    if (key == 37 || key == 38)
        next = current - 1;
    else if (key == 39 || key == 40)
        next = current + 1;
    next = std::clamp(next, 0, std::max(0, count - 1));
    if (count > 0 && next != current)
        SelectPage(PageAt(next), 0);
}

int CSTabFrame::OnSpriteMessage(SpriteMessage* message)
{
    // Sent by OnDraw from the render thread; the arrows are updated here on the UI thread.
    if (message && message->code == kMsgAnimationEnded && message->sender == this) {
        UpdateScrollButtons();
        return 1;
    }
    if (message && message->code == MSG_COMMAND &&
        (message->sender == &m_leftButton || message->sender == &m_rightButton)) {
        ScrollTabs(message->sender == &m_leftButton);
        return 1;
    }
    return CMessageSprite::OnSpriteMessage(message);
}

// ---------------------------------------------------------------------------------------------
// CSVerticalTabFrame

void CSVerticalTabFrame::SetPos(int x, int y, int width, int height)
{
    {
        platform::ScopedLock lock(m_lock);
        // The strip lies 3 to 35 pixels above the bottom edge. It is set before the base SetPos,
        // which reads m_stripBottom: above 32, the pages go above the strip.
        m_stripTop = height - 35;
        m_stripBottom = height - 3;
    }
    CSTabFrame::SetPos(x, y, width, height);
}
