// Item lists: layout, gliding, selection, scrolling, keys and the cell drawing.
#include "ui/ItemList.h"

#include "imaging/Draw8.h"
#include "imaging/TextRender.h"
#include "ui/RenderWindow.h"
#include "ui/LockOrder.h"
#include "ui/TicketRegistry.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <string>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// One of the two loader locks published by SetThumbnailLoaderLocks. They are atomic so each
// ThumbnailLoaderLock can read both pointers on any thread, and a null pointer means there is no
// lock of that kind to take.
std::atomic<platform::CriticalSection*> g_loaderLockFirst{nullptr};
std::atomic<platform::CriticalSection*> g_loaderLockSecond{nullptr};

// A press and release less than 5 pixels apart on both axes counts as a click in OnLButtonUp.
constexpr int kClickSlop = 5;
// While pressed, a horizontal move of 50 pixels or more from the press point turns drag scrolling
// into band selection for the rest of that press.
constexpr int kBandDistance = 50;
// Pixels scrolled for each line-up or line-down message from the scroll bar.
constexpr int kLineStep = 4;
// Key codes compared in OnKeyDown.
constexpr uint32_t kKeyEnter = 0x0D, kKeySpace = 0x20, kKeyPageUp = 33, kKeyPageDown = 34, kKeyEnd = 35,
                   kKeyHome = 36, kKeyLeft = 37, kKeyUp = 38, kKeyRight = 39, kKeyDown = 40;

struct CellSize {
    int width, height;
};

// Cell sizes of modes 2 to 4; mode 1 follows the view width.
constexpr CellSize kModeCells[] = {{0, 20}, {240, 60}, {110, 130}, {210, 230}};

// Letters in the ASCII range are lowered directly. Every other code unit goes through towlower one
// unit at a time, so each surrogate of a pair is passed on separately.
char16_t FoldCase(char16_t c)
{
    if (c < 128)
        return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
    return char16_t(std::towlower(wint_t(c)));
}

// Orders captions by their case-folded code units, which gives stable_sort a strict weak ordering.
// For example "ab" sorts before "AbC", and "B" and "b" are not less than each other in either
// direction, so they keep their order.
bool CaptionLess(const CListItem* a, const CListItem* b)
{
    const char16_t* p = a->caption;
    const char16_t* q = b->caption;
    for (; *p && *q; ++p, ++q) {
        const char16_t x = FoldCase(*p), y = FoldCase(*q);
        if (x != y)
            return x < y;
    }
    // The loop stopped at the first terminator. `a` is less only if it ended while `b` still has
    // characters, so a prefix sorts first and equal captions compare false.
    return *p == 0 && *q != 0;
}

// Each of B, G, R of the one-pixel border moves a quarter of the way toward white.
void LightenBorder(ImageBuffer8& picture)
{
    // Pixels are 4 bytes each. Only bytes 0 to 2 change and alpha is left alone. For example, 0
    // becomes (0 + 256) / 4 = 64, while 255 stays 255 because 1021 / 4 rounds down.
    const int w = picture.width, h = picture.height;
    auto lighten = [&](int x, int y) {
        uint8_t* p = picture.data + (size_t(y) * w + x) * 4;
        for (int c = 0; c < 3; ++c)
            p[c] = uint8_t((3 * p[c] + 256) / 4);
    };
    // Top and bottom rows. The h > 1 test keeps a one-row picture from being lightened twice.
    for (int x = 0; x < w; ++x) {
        lighten(x, 0);
        if (h > 1)
            lighten(x, h - 1);
    }
    // Left and right columns without the corners, which the row pass has already done. The w > 1
    // test does the same job as above.
    for (int y = 1; y < h - 1; ++y) {
        lighten(0, y);
        if (w > 1)
            lighten(w - 1, y);
    }
}

// What FillRect8 does with opaque black at alpha 255, row by row: opaque and transparent
// pixels become opaque black, half-transparent ones darken by their alpha.
void FillOpaqueBlack(ImageBuffer8& image, const SRect& r)
{
    // The rectangle is clipped to the image first, so a picture rectangle that partly leaves the
    // view is safe to pass.
    const int x0 = std::max(r.left, 0), x1 = std::min(r.right, image.width);
    const int y0 = std::max(r.top, 0), y1 = std::min(r.bottom, image.height);
    for (int y = y0; y < y1; ++y) {
        uint8_t* d = image.data + (size_t(y) * image.width + x0) * 4;
        int x = x0;
#if defined(__SSE2__)
        // Four pixels per step, but only while all four have alpha 0 or 255. Storing the mask
        // writes B = G = R = 0 and alpha 255. The first group with any other alpha breaks out, and
        // the rest of the row goes pixel by pixel.
        const __m128i alphaMask = _mm_set1_epi32(int32_t(0xFF000000u));
        for (; x + 4 <= x1; x += 4, d += 16) {
            const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d)), alphaMask);
            const __m128i full = _mm_or_si128(_mm_cmpeq_epi32(a, alphaMask), _mm_cmpeq_epi32(a, _mm_setzero_si128()));
            if (_mm_movemask_epi8(full) != 0xFFFF)
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), alphaMask);
        }
#endif
        // Scalar path, and the tail after the SSE2 loop. For example, a channel of 200 at alpha
        // 128 becomes 200 - 200 * 128 / 255 = 100.
        for (; x < x1; ++x, d += 4) {
            if (d[3] == 255 || d[3] == 0) {
                d[0] = d[1] = d[2] = 0;
                d[3] = 255;
            } else {
                for (int c = 0; c < 3; ++c)
                    d[c] = uint8_t(d[c] - d[c] * d[3] / 255);
            }
        }
    }
}

// Rectangles that do not overlap give left >= right or top >= bottom. Callers check the result
// with IsEmpty.
SRect Intersect(const SRect& a, const SRect& b)
{
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

} // namespace

// Ranks are set before the pointers are published, so lock-order checks already hold for the first
// ThumbnailLoaderLock that sees them. Either lock may be null.
void SetThumbnailLoaderLocks(platform::CriticalSection* first, platform::CriticalSection* second)
{
    if (first)
        first->SetRank(lockorder::kFirstLoader);
    if (second)
        second->SetRank(lockorder::kSecondLoader);
    g_loaderLockFirst.store(first);
    g_loaderLockSecond.store(second);
}

// Takes a snapshot of both pointers once, so the destructor unlocks exactly what was locked even
// if they are republished in between. The first lock is always taken before the second.
ThumbnailLoaderLock::ThumbnailLoaderLock()
    : m_first(g_loaderLockFirst.load()), m_second(g_loaderLockSecond.load())
{
    if (m_first)
        m_first->Lock();
    if (m_second)
        m_second->Lock();
}

// Releases in the reverse order of taking.
ThumbnailLoaderLock::~ThumbnailLoaderLock()
{
    if (m_second)
        m_second->Unlock();
    if (m_first)
        m_first->Unlock();
}

// ---------------------------------------------------------------------------------------------
// CListItem

CListItem::CListItem() = default;

// Clear deletes the extra images first. Then the item's own buffers are freed and its loader
// ticket, if one was ever registered, is given back.
CListItem::~CListItem()
{
    CListItem::Clear();
    FreeImageBuffer(image);
    FreeImageBuffer(cachedPicture);
    FreeImageBuffer(captionImage);
    if (m_ticket)
        ReleaseTicket(m_ticket);
}

// Only the extra images go. `image`, the cached picture and the caption image stay.
void CListItem::Clear()
{
    for (ImageBuffer8* extra : extraImages)
        DeleteImage8(extra);
    extraImages.clear();
}

// Both buffers are rebuilt on demand, the caption by DrawItem and the picture by GetPicture, so
// freeing them only costs time. The source `image` is kept.
void CListItem::FreeCachedImages()
{
    FreeImageBuffer(captionImage);
    FreeImageBuffer(cachedPicture);
}

// The copy is bounded by kCaptionCapacity.
void CListItem::SetCaption(const char16_t* text)
{
    CopyTextBounded(caption, kCaptionCapacity, text);
}

// The ticket is registered on first request and the same one is returned afterwards. Zero means
// none has been registered, and the destructor releases it.
int32_t CListItem::LoaderTicket()
{
    if (!m_ticket)
        m_ticket = RegisterTicket(this);
    return m_ticket;
}

// Nonzero on success. A picture that already fits is copied, never enlarged. Otherwise it is
// fitted by its longer side: 400x300 at size 100 gives 100x75. With crop, the central square is
// cut out first when its side exceeds the size: 400x300 takes 300x300 from left 50 and scales it
// to 100x100. A 400x80 picture at crop size 100 is fitted to 100x20 instead.
int ScaleCellPicture(const ImageBuffer8& source, int size, bool crop, ImageBuffer8& out)
{
    const int w = source.width, h = source.height;
    const int longer = std::max(w, h), shorter = std::min(w, h);
    if (longer <= size)
        return CopyImage8(out, source);
    if (crop && shorter > size) {
        const int left = (w - shorter) / 2, top = (h - shorter) / 2;
        return ResizeImage8(source, out, size, size, 2, left, top, left + shorter, top + shorter);
    }
    // The 64-bit products avoid overflow. The max with 1 keeps a very thin picture at least one
    // pixel wide or high.
    const int nw = w >= h ? size : std::max(1, int(int64_t(w) * size / h));
    const int nh = w >= h ? std::max(1, int(int64_t(h) * size / w)) : size;
    return ResizeImage8(source, out, nw, nh, 2);
}

// Returns the item's own scaled copy, or null when the size is not positive, there is no source,
// or scaling fails. The pointer stays valid until the next GetPicture or FreeCachedImages on this
// item.
const ImageBuffer8* CListItem::GetPicture(int size, bool crop)
{
    if (size <= 0)
        return nullptr;
    // Keyed by what was asked: a picture smaller than the size is never enlarged, so its own
    // dimensions cannot tell whether it is current.
    const int32_t key = crop ? -size : size;
    // A cache hit needs both data and the same key.
    if (cachedPicture.data && cachedPictureKey == key)
        return &cachedPicture;
    // Only the item's own image gets the lightened border. A fallback picture is drawn without it.
    bool own;
    {
        // The loaders write `image` under their locks.
        ThumbnailLoaderLock loaders;
        own = image.pixelCount > 0;
        // The own image wins. Otherwise a non-empty fallback is used, and with neither there is
        // nothing to draw.
        const ImageBuffer8* source = own ? &image : fallback && fallback->pixelCount ? fallback : nullptr;
        if (!source)
            return nullptr;
        // On failure the buffer is freed, so the data check above misses next time even though the
        // key is left unchanged.
        if (!ScaleCellPicture(*source, size, crop, cachedPicture)) {
            FreeImageBuffer(cachedPicture);
            return nullptr;
        }
    }
    // The key is set only after a successful scale. The border is lightened outside the loader
    // locks because it touches only cachedPicture, not `image`.
    cachedPictureKey = key;
    if (own)
        LightenBorder(cachedPicture);
    return &cachedPicture;
}

// ---------------------------------------------------------------------------------------------
// CListSprite

CListSprite::CListSprite()
{
    // Normal and hover opacity are both fully opaque, so the list never fades with hover.
    m_normalOpacity = 255;
    m_hoverOpacity = 255;
    SetOpacity(255);
}

CListSprite::~CListSprite()
{
    RemoveChild(&m_scrollBar); // a member: released here, never deleted
    // Argument 1 also releases the scroll bar's own resources.
    m_scrollBar.ReleaseResources(1);
    {
        // The list lock comes before the loader locks here, as it does in ReleaseResources and
        // RemoveAll.
        platform::ScopedLock lock(m_lock);
        ThumbnailLoaderLock loaders;
        DeleteItems(); // normally gone with ReleaseResources already
    }
    // The frames and shared fallback scalings belong to the list, not the items, so they are freed
    // last.
    FreeImageBuffer(m_selectedFrame);
    FreeImageBuffer(m_plainFrame);
    FreeScaledFallbacks();
}

// The bar is placed at the right edge. Its x is clamped to 0 for views narrower than the bar, and
// its height is at least one pixel. It starts hidden until UpdateScrollBar finds content taller
// than the view. Returning 0 means the bar could not be created.
int CListSprite::OnCreate()
{
    const int w = Width(), h = std::max(Height(), 1); // at the right edge even before any SetPos
    if (!m_scrollBar.Create(this, m_window, 1, 3, std::max(w - kScrollBarWidth, 0), 0,
                            std::max(w, int(kScrollBarWidth)), h))
        return 0;
    m_scrollBar.SetVisible(0);
    AddChild(&m_scrollBar);
    return 1;
}

CListItem* CListSprite::CreateItem()
{
    // The nothrow form makes allocation failure show up as null, which AddItem reports as -1.
    return new (std::nothrow) CListItem;
}

// The item is built and its picture copied outside the list lock; the lock is taken only to
// append. Returns the new index, or -1 when allocation or the picture copy fails, in which case
// the item is deleted.
int CListSprite::AddItem(const char16_t* caption, const ImageBuffer8* picture, int32_t value)
{
    CListItem* item = CreateItem();
    if (!item)
        return -1;
    item->SetCaption(caption);
    item->value = value;
    if (picture && picture->pixelCount && !CopyImage8(item->image, *picture)) {
        delete item;
        return -1;
    }
    platform::ScopedLock lock(m_lock);
    m_items.push_back(item);
    ItemsChanged();
    return int(m_items.size()) - 1;
}

// Called with the list lock and the loader locks held: from the destructor, ReleaseResources and
// RemoveAll.
void CListSprite::DeleteItems()
{
    for (CListItem* item : m_items) {
        item->Clear();
        delete item;
    }
    m_items.clear();
    ItemsChanged();
    // The next items may bring other fallbacks at the same addresses.
    FreeScaledFallbacks();
}

// Also resets the count of scalings made.
void CListSprite::FreeScaledFallbacks()
{
    for (ScaledFallback& f : m_scaledFallbacks)
        FreeImageBuffer(f.picture);
    m_scaledFallbacks.clear();
    m_fallbackScalings = 0;
}

// Returns null whenever the item has its own image or no usable fallback, and DrawItem then falls
// back to GetPicture. Items sharing a fallback share one scaled copy per size and crop. The match
// also checks the pixel pointer, so a fallback whose buffer was reallocated is scaled afresh. The
// returned pointer lives in the vector and is valid until the next call that adds to the list or
// clears it.
const ImageBuffer8* CListSprite::SharedFallbackPicture(CListItem& item, int size, bool crop)
{
    const ImageBuffer8* source;
    {
        ThumbnailLoaderLock loaders;
        if (item.image.pixelCount > 0 || !item.fallback || !item.fallback->pixelCount)
            return nullptr;
        source = item.fallback;
    }
    const int32_t key = crop ? -size : size;
    for (ScaledFallback& f : m_scaledFallbacks)
        if (f.source == source && f.pixels == source->data && f.key == key)
            return &f.picture;
    // Few fallbacks are in use at once; a list of many different ones starts afresh.
    if (m_scaledFallbacks.size() >= 256)
        FreeScaledFallbacks();
    // When scaling fails, the half-made entry is freed and never stored, so a later call tries
    // again.
    ScaledFallback made;
    made.source = source;
    made.pixels = source->data;
    made.key = key;
    if (!ScaleCellPicture(*source, size, crop, made.picture)) {
        FreeImageBuffer(made.picture);
        return nullptr;
    }
    ++m_fallbackScalings;
    m_scaledFallbacks.push_back(made);
    return &m_scaledFallbacks.back().picture;
}

// Always empties the items and forgets the current index. A nonzero flag also releases the scroll
// bar and the base sprite's resources.
void CListSprite::ReleaseResources(int flag)
{
    {
        platform::ScopedLock lock(m_lock);
        ThumbnailLoaderLock loaders;
        DeleteItems();
        m_current.store(-1);
    }
    if (flag) {
        RemoveChild(&m_scrollBar);
        m_scrollBar.ReleaseResources(flag);
        CSprite::ReleaseResources(flag);
    }
}

// Everything that refers to items or their layout is reset along with them. Afterwards
// UpdateScrollBar finds no content and hides the bar.
void CListSprite::RemoveAll()
{
    {
        platform::ScopedLock lock(m_lock);
        ThumbnailLoaderLock loaders;
        DeleteItems();
        // An index kept across a refill would name whatever item comes to stand there.
        m_current.store(-1);
        m_pressState = 0;
        m_band = {};
        m_contentHeight = 0;
        m_scroll.store(0);
    }
    UpdateScrollBar();
    Redraw();
}

// The pointer stays valid only until the item is deleted by DeleteItems.
CListItem* CListSprite::GetItem(int index) const
{
    platform::ScopedLock lock(m_lock);
    return index >= 0 && index < int(m_items.size()) ? m_items[index] : nullptr;
}

int CListSprite::ItemCount() const
{
    platform::ScopedLock lock(m_lock);
    return int(m_items.size());
}

int CListSprite::GetFirstSelected() const
{
    platform::ScopedLock lock(m_lock);
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->selected)
            return int(i);
    return -1;
}

// A null item, or one no longer in the list, starts the search at the first item. Otherwise the
// search starts just after it.
CListItem* CListSprite::GetNextSelected(const CListItem* item) const
{
    platform::ScopedLock lock(m_lock);
    size_t start = 0;
    if (item) {
        const auto it = std::find(m_items.begin(), m_items.end(), item);
        if (it != m_items.end())
            start = size_t(it - m_items.begin()) + 1;
    }
    for (size_t i = start; i < m_items.size(); ++i)
        if (m_items[i]->selected)
            return m_items[i];
    return nullptr;
}

// The message carried both the index and the item pointer, from PostToOwner. An item is returned
// only while that index still holds the same pointer, so a message that arrives after the items
// changed gives null instead of whatever item now stands there.
CListItem* CListSprite::ItemFromMessage(intptr_t index, intptr_t item) const
{
    platform::ScopedLock lock(m_lock);
    if (index < 0 || index >= intptr_t(m_items.size()))
        return nullptr;
    CListItem* live = m_items[size_t(index)];
    return reinterpret_cast<intptr_t>(live) == item ? live : nullptr;
}

// The stable sort keeps items with equal captions in their order. Layout(true) then puts every
// cell straight onto its new place without gliding. Lists of fewer than two items return before
// any layout.
void CListSprite::Sort()
{
    {
        platform::ScopedLock lock(m_lock);
        if (m_items.size() < 2)
            return;
        std::stable_sort(m_items.begin(), m_items.end(), CaptionLess);
        ItemsChanged();
    }
    Layout(true);
    Redraw();
}

// Layout(false) lets cells glide to their new places. Cached captions and pictures are freed
// because the cell and picture sizes depend on the mode. A mode outside 1 to 4 keeps the previous
// cell size.
void CListSprite::SetViewMode(int mode)
{
    {
        platform::ScopedLock lock(m_lock);
        m_viewMode = mode;
    }
    Layout(false);
    {
        platform::ScopedLock lock(m_lock);
        for (CListItem* item : m_items)
            item->FreeCachedImages();
        m_scroll.store(0);
    }
    UpdateScrollBar();
    Redraw();
}

// For example, mode 3 in a view 540 wide: cell width 110 gives (540 + 10) / 110 = 5 columns, and
// since 5 * 110 = 550 > 540 each cell narrows to 108. Mode 1 at width 300 gives one column 298
// wide. With 23 items in 5 columns of 130-pixel rows, content is 5 * 130 = 650 pixels.
void CListSprite::Layout(bool snap)
{
    {
        platform::ScopedLock lock(m_lock);
        const auto layOut = [&](int width) {
            if (m_viewMode == 1) {
                // At least one pixel: a view two pixels wide or less would give no cell at all.
                m_cellWidth = std::max(1, width - 2);
                m_cellHeight = kModeCells[0].height;
            } else if (m_viewMode >= 2 && m_viewMode <= 4) {
                m_cellWidth = kModeCells[m_viewMode - 1].width;
                m_cellHeight = kModeCells[m_viewMode - 1].height;
            }
            const int cellW = std::max(1, m_cellWidth);
            m_columns = std::max(1, (width + 10) / cellW);
            // The last column may start within 10 pixels of the edge: its picture would be cut
            // there, so the grid's cells narrow instead (by at most 10 / columns pixels each).
            if (m_viewMode >= 2 && m_viewMode <= 4 && m_columns > 1 && m_columns * cellW > width)
                m_cellWidth = width / m_columns;
            // The row count is rounded up and computed in 64 bits. The height is capped at
            // INT_MAX.
            const int64_t rows = (int64_t(m_items.size()) + m_columns - 1) / m_columns;
            m_contentHeight = int(std::min<int64_t>(rows * m_cellHeight, INT_MAX));
        };
        layOut(Width());
        // Content taller than the view brings the scroll bar over the view's right side: the
        // cells are laid out left of it, or its last column's pictures would lie under the bar.
        if (Height() > 0 && Height() < m_contentHeight && Width() > kScrollBarWidth)
            layOut(Width() - kScrollBarWidth);
        // Item i stands in column i % columns and row i / columns. targetY is capped so that
        // targetY + cellHeight still fits in an int.
        for (size_t i = 0; i < m_items.size(); ++i) {
            CListItem* item = m_items[i];
            item->targetX = int(m_cellWidth * int64_t(i % size_t(m_columns)));
            item->targetY = int(std::min<int64_t>(m_cellHeight * int64_t(i / size_t(m_columns)), INT_MAX - m_cellHeight));
            item->cellWidth = m_cellWidth;
            item->cellHeight = m_cellHeight;
            if (snap) {
                item->currentX = item->targetX;
                item->currentY = item->targetY;
            }
        }
        // Without snap, m_settled stays false, so MoveItemsStep glides the cells toward their
        // targets. Freeing the selected frame makes PrepareCellFrame rebuild both frames for the
        // new cell size.
        m_layoutCurrent = true;
        m_settled = snap;
        FreeImageBuffer(m_selectedFrame);
    }
    UpdateScrollBar();
}

// Keeps the offset within 0 to content height minus view height. Content shorter than the view
// always gives 0. For example, content 650 and view 400 allow offsets up to 250.
int CListSprite::ClampedOffset(int64_t offset) const
{
    offset = std::min<int64_t>(offset, int64_t(m_contentHeight) - Height());
    return int(std::max<int64_t>(offset, 0));
}

void CListSprite::ScrollTo(int64_t offset)
{
    // The offset is stored clamped before the redraw and the bar update.
    m_scroll.store(ClampedOffset(offset));
    Redraw();
    UpdateScrollBar();
}

// Also writes the clamped offset back, so a resize or a shorter list pulls the scroll in range.
// The bar is shown only while content is taller than a view of positive height; its range is the
// content height and its page is the view height.
void CListSprite::UpdateScrollBar()
{
    const int view = Height();
    const int offset = ClampedOffset(m_scroll.load());
    m_scroll.store(offset);
    const bool shown = view > 0 && view < m_contentHeight;
    if (shown) {
        m_scrollBar.m_minimum.store(0);
        m_scrollBar.m_maximum.store(m_contentHeight);
        m_scrollBar.m_page.store(view);
        m_scrollBar.m_position.store(offset);
        m_scrollBar.SetAllDirty(1);
    }
    // Visibility is changed only when it differs.
    if (shown != (m_scrollBar.IsVisible() != 0))
        m_scrollBar.SetVisible(shown ? 1 : 0);
}

// Works from targetY, the place an item is gliding to. For example, targetY 520, cell height 130,
// view 400 and offset 0 give 650 > 400, so the offset becomes 250. Nothing is redrawn when the
// clamped offset is unchanged.
void CListSprite::EnsureItemVisible(int index)
{
    int64_t offset = m_scroll.load();
    {
        platform::ScopedLock lock(m_lock);
        if (index < 0 || index >= int(m_items.size()))
            return;
        const int64_t y = m_items[index]->targetY;
        if (y < offset)
            offset = y;
        if (y + m_cellHeight > offset + Height())
            offset = y + m_cellHeight - Height();
    }
    const int clamped = ClampedOffset(offset);
    if (clamped == m_scroll.load())
        return;
    m_scroll.store(clamped);
    Redraw();
    UpdateScrollBar();
}

// The bar follows the new right edge, the scroll goes back to the top, and the cells glide to
// their new layout.
void CListSprite::SetPos(int x, int y, int width, int height)
{
    CSprite::SetPos(x, y, width, height);
    Redraw();
    m_scrollBar.SetPos(width - kScrollBarWidth, 0, kScrollBarWidth, height);
    m_scroll.store(0);
    Layout(false);
}

// ---- selection ------------------------------------------------------------------------------

void CListSprite::Redraw()
{
    // Under the lock: the frame reads and clears the mark under it, so a mark set between the
    // two would be lost and the change shown a frame late, or not until the next one.
    platform::ScopedLock lock(m_lock);
    SetAllDirty(1);
}

// The caller holds m_lock. Only items that were selected are marked for redraw.
void CListSprite::DeselectAllLocked()
{
    for (CListItem* item : m_items)
        if (item->selected) {
            item->selected = 0;
            item->needsRedraw = 1;
        }
}

// An index that names no item is sent as -1 with a zero pointer. The pair is what ItemFromMessage
// checks. Callers call this after leaving their lock block, since GetItem takes the lock itself.
void CListSprite::PostToOwner(int32_t code, int index)
{
    CListItem* item = GetItem(index);
    PostToParent(code, item ? index : -1, reinterpret_cast<intptr_t>(item));
}

// Mode 0 selects only this item, and does nothing and posts nothing when it is already selected.
// Mode 3 does the same but always reselects and posts. Mode 1 extends the selection without
// deselecting. Mode 2 and any other value toggle the item. Without multiple selection every mode
// becomes 0.
void CListSprite::SelectItem(int index, int mode)
{
    if (!m_multiSelection)
        mode = 0;
    {
        platform::ScopedLock lock(m_lock);
        const int count = int(m_items.size());
        if (index < 0 || index >= count) {
            // Nothing to select there: the selection is cleared rather than a missing item touched.
            DeselectAllLocked();
        } else if (mode == 0 || mode == 3) {
            if (mode == 0 && m_items[index]->selected)
                return;
            DeselectAllLocked();
            m_items[index]->selected = 1;
            m_items[index]->needsRedraw = 1;
        } else if (mode == 1) {
            // Range: with items {2} selected, index 6 selects 2 to 6. With only {8} selected,
            // index 3 finds nothing before it and stops just before 8, selecting 3 to 7. With
            // nothing selected, only the item itself is selected.
            int from = index, to = index;
            int before = -1;
            // Finds the first selected item before index, not the nearest one.
            for (int i = 0; i < index && before < 0; ++i)
                if (m_items[i]->selected)
                    before = i;
            if (before >= 0) {
                from = before;
            } else {
                for (int i = index + 1; i < count; ++i)
                    if (m_items[i]->selected) {
                        to = i - 1;
                        break;
                    }
            }
            for (int i = from; i <= to; ++i)
                if (!m_items[i]->selected) {
                    m_items[i]->selected = 1;
                    m_items[i]->needsRedraw = 1;
                }
        } else {
            m_items[index]->selected = m_items[index]->selected ? 0 : 1;
            m_items[index]->needsRedraw = 1;
        }
    }
    // Also posted for an index outside the list, as -1, after the selection was cleared.
    PostToOwner(MSG_LIST_SELECT, index);
}

// The selection becomes exactly the items whose cell centre, at its drawn place and in view
// coordinates, lies inside the band. Any earlier selection is replaced.
void CListSprite::SelectInBand()
{
    {
        platform::ScopedLock lock(m_lock);
        const int offset = m_scroll.load();
        for (CListItem* item : m_items) {
            const int64_t cx = int64_t(item->currentX) + item->cellWidth / 2;
            const int64_t cy = int64_t(item->currentY) - offset + item->cellHeight / 2;
            const int inside = cx >= m_band.left && cx < m_band.right && cy >= m_band.top && cy < m_band.bottom;
            if (item->selected != inside) {
                item->selected = inside;
                item->needsRedraw = 1;
            }
        }
    }
    Redraw();
}

// The hit area is each cell inset by 5 pixels on every side, so the gaps between cells hit
// nothing. For example, a cell from x 0 to 110 is hit from 5 to 104. y is turned into content
// coordinates, and the first match in index order wins; -1 means no item.
int CListSprite::ItemAt(int x, int y) const
{
    platform::ScopedLock lock(m_lock);
    const int64_t cy = int64_t(y) + m_scroll.load();
    for (size_t i = 0; i < m_items.size(); ++i) {
        const CListItem* item = m_items[i];
        if (x >= item->currentX + 5 && x < int64_t(item->currentX) + item->cellWidth - 5 &&
            cy >= item->currentY + 5 && cy < int64_t(item->currentY) + item->cellHeight - 5)
            return int(i);
    }
    return -1;
}

// ---- drawing --------------------------------------------------------------------------------

int CListSprite::MoveItemsStep()
{
    // Nothing moves until the next Layout or change of the items.
    if (m_layoutCurrent && m_settled)
        return 0;
    // With animation off, every cell jumps to its target in one step.
    if (!m_animation) {
        for (CListItem* item : m_items) {
            item->currentX = item->targetX;
            item->currentY = item->targetY;
        }
        m_settled = m_layoutCurrent;
        return 0;
    }
    // Returns how many cells moved this step. OnDraw treats any nonzero count as a full redraw.
    const int offset = m_scroll.load();
    int moving = 0;
    for (CListItem* item : m_items) {
        if (item->currentX == item->targetX && item->currentY == item->targetY)
            continue;
        ++moving;
        // The cell's old area, when it is in view, is marked dirty so nothing is left behind where
        // the cell was.
        const int top = item->currentY - offset;
        if (top < Height() && top + item->cellHeight > 0)
            InvalidateRect(item->currentX, top, item->currentX + item->cellWidth, top + item->cellHeight, 1);
        // A cell within 3 pixels of its target on either axis lands on it.
        if (std::abs(item->currentX - item->targetX) <= 3 || std::abs(item->currentY - item->targetY) <= 3) {
            item->currentX = item->targetX;
            item->currentY = item->targetY;
        } else {
            // Each step moves a random share of the way, with k from 3 to 12: new = (current * k +
            // target * 8) / (k + 8). For example, from 0 toward 200 with k = 8, the cell moves to
            // 100.
            const int64_t k = int64_t(m_glideRandom() % 10) + 3;
            item->currentX = int((item->currentX * k + int64_t(item->targetX) * 8) / (k + 8));
            item->currentY = int((item->currentY * k + int64_t(item->targetY) * 8) / (k + 8));
        }
        item->needsRedraw = 1;
    }
    // Settled only when nothing moved and the layout is current.
    if (!moving)
        m_settled = m_layoutCurrent;
    return moving;
}

void CListSprite::ClearBackground()
{
    // Fills the first row with the 32-bit opaque-black value, then copies that row down the image.
    if (!m_image.data)
        return;
    const uint32_t black = 0xFF000000;
    const size_t row = size_t(m_image.width) * 4;
    for (int x = 0; x < m_image.width; ++x)
        std::memcpy(m_image.data + size_t(x) * 4, &black, 4);
    for (int y = 1; y < m_image.height; ++y)
        std::memcpy(m_image.data + y * row, m_image.data, row);
    // These flags tell DrawItem and IsOpaqueIn that the whole view is plain opaque black.
    m_plainBlack = true;
    m_opaqueBackground = true;
}

// Cells are drawn onto the opaque background with blends that keep its alpha, so the list stays
// opaque until its next whole redraw.
int CListSprite::IsOpaqueIn(const SRect&)
{
    // While a full redraw is pending, the background is about to be cleared again, so the list is
    // not reported opaque.
    return m_opaqueBackground && !AllDirty() ? 1 : 0;
}

int CListSprite::PictureSize() const
{
    // Picture side in pixels: 50 in mode 2, 200 in mode 4, otherwise 100.
    return m_viewMode == 2 ? 50 : m_viewMode == 4 ? 200 : 100;
}

// Both frames are kept while the plain frame matches the cell size and the selected frame exists.
// Returns 0 when the shared frame image is missing, the cell size is not positive, or a buffer
// cannot be made; DrawItem then leaves the cell unfinished.
int CListSprite::PrepareCellFrame()
{
    if (m_plainFrame.data && m_plainFrame.width == m_cellWidth && m_plainFrame.height == m_cellHeight &&
        m_selectedFrame.data)
        return 1;
    const ImageBuffer8* frame = SharedUiImage(u"roundframe.png");
    if (!frame || !frame->data || m_cellWidth <= 0 || m_cellHeight <= 0)
        return 0;
    if (!AllocImage8(m_plainFrame, m_cellWidth, m_cellHeight))
        return 0;
    TileFrame8(m_plainFrame, *frame, 0, 0);
    if (!CopyImage8(m_selectedFrame, m_plainFrame))
        return 0;
    const int h = m_cellHeight;
    // The selected frame brightens toward its top by add = (h - y - 40) * 128 / h. For h = 130,
    // row 0 gains 88, and the change stops at row 90. For the 20-pixel cells of mode 1 no row
    // qualifies, so both frames are the same.
    for (int y = 0; y < h && h - y - 40 > 0; ++y) {
        const int add = (h - y - 40) * 128 / h;
        uint8_t* p = m_selectedFrame.data + size_t(y) * m_selectedFrame.width * 4;
        for (int x = 0; x < m_selectedFrame.width; ++x, p += 4)
            for (int c = 0; c < 3; ++c)
                p[c] = uint8_t(std::min(255, p[c] + add));
    }
    return 1;
}

// Runs under m_lock from the draw walks. The current item rises by 14 each frame, to at least 64
// and at most kHoverTop, so from 0 it goes 64, 78, 92 and so on. Any other item halves each frame,
// for example 64, 32, 16 and down to 0. Selected items are not redrawn for hover changes because
// their frame does not depend on hover.
void CListSprite::StepHover(int index)
{
    CListItem* item = m_items[index];
    const int old = item->hoverLevel;
    int level = old;
    if (index == m_current.load()) {
        if (level < kHoverTop)
            level += 14;
        level = std::min(kHoverTop, std::max(64, level));
        // A message with 1 is posted once, on the frame the level reaches the top. Leaving the top
        // posts 0 once.
        if (level == kHoverTop && old < kHoverTop)
            ::PostSpriteMessage(this, MSG_LIST_HOVER, 1, reinterpret_cast<intptr_t>(item), nullptr);
    } else {
        level /= 2;
        if (old == kHoverTop)
            ::PostSpriteMessage(this, MSG_LIST_HOVER, 0, reinterpret_cast<intptr_t>(item), nullptr);
    }
    if (level != old) {
        item->hoverLevel = uint8_t(level);
        if (!item->selected)
            item->needsRedraw = 1;
    }
}

// Returns 1 when the cell was drawn. A cell wholly outside the view frees its caption and picture
// caches, is marked out of view and returns 0. The draw walks rebuild their index lists from that
// mark.
int CListSprite::DrawItem(int index)
{
    CListItem* item = m_items[index];
    const int viewW = m_image.width, viewH = m_image.height;
    const SRect cell{item->currentX, item->currentY - m_scroll.load(), item->currentX + item->cellWidth,
                     item->currentY - m_scroll.load() + item->cellHeight};
    item->inView = 1;
    if (cell.left >= viewW || cell.top >= viewH || cell.right <= 0 || cell.bottom <= 0) {
        if (item->captionImage.data || item->cachedPicture.data)
            item->FreeCachedImages();
        item->inView = 0;
        return 0;
    }
    // The caption is rendered once and kept. Its width is limited to the cell width less the
    // margin and 16 pixels. An empty caption renders a space, so a caption buffer always exists.
    // The cut flag drives the tooltip and the two dots.
    if (!item->captionImage.data) {
        bool cut = false;
        const int maxWidth = std::max(1, item->cellWidth - m_captionMargin - 16);
        if (!RenderTextLocked(item->caption[0] ? item->caption : u" ", item->captionImage, nullptr,
                              m_viewMode == 4 ? 14 : 13, maxWidth, &cut))
            return 0;
        item->captionCut = cut ? 1 : 0;
    }
    // Darkening a cell that was just cleared to black changes nothing: skipped on full redraws
    // of the plain background while no cell glides over another.
    const bool onBlack = m_fullRedrawOnBlack && Intersect(cell, m_notPlainBlack).IsEmpty();
    if (!onBlack)
        FillRect8(m_image, {cell.left, cell.top, cell.right, cell.bottom}, 0x000000, 128);
    if (!PrepareCellFrame())
        return 0;
    // A selected cell gets the brightened frame at full strength, and a hovered one gets the plain
    // frame at its hover level. Other cells get no frame.
    if (item->selected)
        BlendImage8(m_image, m_selectedFrame, cell.left, cell.top, false, 256);
    else if (item->hoverLevel)
        BlendImage8(m_image, m_plainFrame, cell.left, cell.top, false, item->hoverLevel);

    const ImageBuffer8* picture = nullptr;
    // Mode 1 has no pictures. A shared fallback scaling is tried first. Every mode but 4 crops to
    // a square.
    if (m_viewMode != 1) {
        picture = SharedFallbackPicture(*item, PictureSize(), m_viewMode != 4);
        if (!picture)
            picture = item->GetPicture(PictureSize(), m_viewMode != 4);
    }
    if (picture && picture->data) {
        const int pw = picture->width, ph = picture->height;
        SRect pr;
        // In mode 2 the picture is centred in a 50-pixel box 4 pixels from the left and centred
        // vertically. In other modes it is centred across the cell with its bottom 20 pixels above
        // the cell's bottom. For example, a 100x75 picture in a 110x130 cell starts 5 pixels in
        // and 95 above the bottom.
        if (m_viewMode == 2) {
            pr.left = cell.left + 4 + (50 - pw) / 2;
            pr.top = cell.top + (item->cellHeight - ph) / 2;
        } else {
            pr.left = cell.left + (item->cellWidth - pw) / 2;
            pr.top = cell.bottom - 20 - ph;
        }
        pr.right = pr.left + pw;
        pr.bottom = pr.top + ph;
        const int opacity = item->selected ? 255 : 200;
        if (!item->selected && onBlack && !item->hoverLevel) {
            // A cell just cleared to black with no frame drawn: the place is black already.
            BlendImage8OverBlack(m_image, *picture, pr.left, pr.top, opacity);
        } else {
            // An unselected picture is drawn at 200 over opaque black, so the frame or hover light
            // under it does not show through.
            if (!item->selected)
                FillOpaqueBlack(m_image, pr);
            // BlendImage8 takes 256 as full strength, so 255 is passed as 256.
            BlendImage8(m_image, *picture, pr.left, pr.top, false, opacity == 255 ? 256 : opacity);
        }
        if (m_viewMode != 2) {
            // A reflection of the picture's last lines under it, fading out.
            const int x0 = std::max(0, cell.left + 3), x1 = std::min(viewW, cell.right - 3);
            // Row bottom - 20 + i copies row bottom - 20 - i, scaled by f, which falls from 160 at
            // i = 0 to 11 at i = 14, times opacity / 255. At i = 0 source and target are the same
            // row, which is darkened in place. Rows outside the image are skipped.
            for (int i = 0; i < 15 && x0 < x1; ++i) {
                const int to = cell.bottom - 20 + i, from = cell.bottom - 20 - i;
                if (to < 0 || to >= viewH || from < 0 || from >= viewH)
                    continue;
                const int f = (160 - i * 160 / 15) * opacity / 255;
                const uint8_t* s = m_image.data + (size_t(from) * viewW + x0) * 4;
                uint8_t* d = m_image.data + (size_t(to) * viewW + x0) * 4;
                int x = x0;
#if defined(__SSE2__)
                // The same scaling for four pixels at a time: each byte times f, shifted down by
                // 8, packed back, with alpha forced to 255 as in the scalar loop.
                const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u)), zero = _mm_setzero_si128();
                const __m128i fLanes = _mm_set1_epi16(short(f));
                for (; x + 4 <= x1; x += 4, s += 16, d += 16) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
                    const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), fLanes), 8);
                    const __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), fLanes), 8);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(_mm_packus_epi16(lo, hi), alpha));
                }
#endif
                for (; x < x1; ++x, s += 4, d += 4) {
                    d[0] = uint8_t(s[0] * f / 256);
                    d[1] = uint8_t(s[1] * f / 256);
                    d[2] = uint8_t(s[2] * f / 256);
                    d[3] = 255;
                }
            }
        }
        // The caption goes on last so it lies over the picture and its reflection.
        DrawItemCaption(index, cell, pr);
    }
    // The whole cell is marked dirty, whatever parts were drawn.
    InvalidateRect(cell.left, cell.top, cell.right, cell.bottom, 1);
    return 1;
}

// Grey level: 255 * 235 / 256 = 234 when selected, 200 * 235 / 256 = 183 otherwise. The caption
// strip sits 8 pixels in from both sides and 4 above the bottom. In mode 2 it sits right of the
// picture box, 2 pixels below the top. It is at most 16 pixels high and clipped to the view.
void CListSprite::DrawItemCaption(int index, const SRect& cell, const SRect&)
{
    CListItem* item = m_items[index];
    const ImageBuffer8& text = item->captionImage;
    if (!text.data || !m_image.data)
        return;
    const int g = (item->selected ? 255 : 200) * 235 / 256;
    SRect room{cell.left + 8, cell.bottom - text.height - 4, cell.right - 8, 0};
    if (m_viewMode == 2) {
        room.left = cell.left + 58;
        room.top = cell.top + 2;
    }
    room.bottom = room.top + std::min(16, text.height);
    const SRect clip = Intersect(room, {0, 0, m_image.width, m_image.height});
    if (clip.IsEmpty())
        return;
    const uint32_t grey = uint32_t(g) * 0x010101;
    // A caption narrower than the strip is drawn whole, centred, or left-aligned in mode 2.
    if (text.width < room.Width()) {
        const int x = m_viewMode == 2 ? room.left : room.left + (room.Width() - text.width) / 2;
        FillThroughMask8(m_image, text, x, room.top, grey, {clip.left, clip.top, clip.right, clip.bottom});
        return;
    }
    // Too wide: as much as fits up to 16 pixels before the right edge, then two dots.
    const int end = std::min(cell.right - 16, m_image.width);
    for (int ty = 0; ty < text.height; ++ty) {
        const int y = room.top + ty;
        if (y < clip.top || y >= clip.bottom)
            continue;
        for (int tx = 0; tx < text.width; ++tx) {
            const int x = room.left + tx;
            if (x < 0 || x >= end)
                continue;
            // Byte 2 of each caption pixel serves as coverage, and the pixel is moved toward the
            // grey by it. Nothing is drawn from 16 pixels before the cell's right edge onward.
            const int c = text.data[(size_t(ty) * text.width + tx) * 4 + 2];
            if (!c)
                continue;
            uint8_t* p = m_image.data + (size_t(y) * m_image.width + x) * 4;
            for (int k = 0; k < 3; ++k)
                p[k] = uint8_t(p[k] + (g - p[k]) * c / 256);
            p[3] = 255;
        }
    }
    // The two dots go at 14 and 10 pixels from the right edge, on the strip's last visible row.
    const int dotY = clip.bottom - 1;
    for (const int x : {cell.right - 14, cell.right - 10})
        if (x >= 0 && x < m_image.width && dotY >= 0 && dotY < m_image.height) {
            uint8_t* p = m_image.data + (size_t(dotY) * m_image.width + x) * 4;
            p[0] = p[1] = p[2] = uint8_t(g);
            p[3] = 255;
        }
}

// Everything after the base call runs under m_lock. A glide step forces a full redraw. Cells are
// skipped on black only when no cell glides, since gliding cells may overlap. Returns nonzero when
// anything was drawn.
int CListSprite::OnDraw(uint32_t time)
{
    CMoveOverSprite::OnDraw(time);
    platform::ScopedLock lock(m_lock);
    m_cellsDrawn = 0;
    m_fullRedrawOnBlack = false;
    if (!m_image.data)
        return 0;
    const bool gliding = MoveItemsStep() != 0;
    if (gliding)
        SetAllDirty(1);
    const bool all = AllDirty() != 0;
    if (all) {
        m_plainBlack = m_opaqueBackground = false;
        m_notPlainBlack = {};
        ClearBackground();
        m_fullRedrawOnBlack = m_plainBlack && !gliding;
        InvalidateRect(0, 0, 0, 0, 1);
        // An empty list, or one without a layout, is just the cleared background.
        if (m_cellWidth <= 0 || m_items.empty())
            return 1;
    }
    int drew = all ? 1 : 0;
    // The short walk is used only when the cells stand still and the index lists were built
    // against the current layout. Otherwise every item is visited and the lists are rebuilt.
    if (!gliding && m_layoutCurrent && m_settled && m_indexListsValid) {
        drew |= DrawInViewOnly(all) ? 1 : 0;
    } else {
        // Cells glide or stand anywhere: every item is stepped and culled.
        m_inViewIndices.clear();
        m_litIndices.clear();
        for (int i = 0; i < int(m_items.size()); ++i) {
            StepHover(i);
            CListItem* item = m_items[i];
            if (all)
                item->needsRedraw = 1;
            if (item->needsRedraw) {
                if (DrawItem(i)) {
                    ++m_cellsDrawn;
                    drew = 1;
                }
                item->needsRedraw = 0;
            }
            if (item->inView)
                m_inViewIndices.push_back(i);
            if (item->hoverLevel)
                m_litIndices.push_back(i);
        }
        // The lists become valid only if they were built against a current layout.
        m_indexListsValid = m_layoutCurrent;
    }
    // The band is drawn only on full redraws. Each band move goes through SelectInBand, whose
    // Redraw marks everything dirty, so the band is redrawn as it changes.
    if (all && m_pressState == 2 && !m_band.IsEmpty()) {
        FillRect8(m_image, {m_band.left, m_band.top, m_band.right, m_band.bottom}, 0xE6E6E6, 64);
        DrawPen pen;
        DrawRectLines8(m_image, pen, 0x808080, 10, false, m_band.left, m_band.top, m_band.right, m_band.bottom);
    }
    return drew;
}

// Visits the rows the scroll shows, the items in view last frame so that cells leaving the view
// free their caches, the lit items so they keep fading, and the current item so it rises. For
// example, scroll 250, cell height 130, view 400 and 5 columns give rows 1 to (250 + 399) / 130 =
// 4, which is items 5 to 24, cut at the count.
bool CListSprite::DrawInViewOnly(bool all)
{
    // A list of 100,000 items is tens of megabytes of records: walking them all every frame
    // cost more than drawing the cells in view. An item outside these rows and lists is out of
    // view with no picture kept, not lit and not current, so the walk would change nothing there.
    const int count = int(m_items.size());
    std::vector<int32_t> visit;
    visit.reserve(m_inViewIndices.size() + m_litIndices.size() + 256);
    if (m_cellHeight > 0 && m_columns > 0) {
        const int64_t scroll = m_scroll.load();
        const int64_t firstRow = std::max<int64_t>(0, scroll / m_cellHeight);
        const int64_t lastRow = std::max<int64_t>(0, (scroll + m_image.height - 1) / m_cellHeight);
        const int64_t from = std::min<int64_t>(count, firstRow * m_columns);
        const int64_t to = std::min<int64_t>(count, (lastRow + 1) * m_columns);
        for (int64_t i = from; i < to; ++i)
            visit.push_back(int32_t(i));
    }
    visit.insert(visit.end(), m_inViewIndices.begin(), m_inViewIndices.end());
    visit.insert(visit.end(), m_litIndices.begin(), m_litIndices.end());
    if (const int current = m_current.load(); current >= 0 && current < count)
        visit.push_back(current);
    // In index order, as the whole walk goes.
    std::sort(visit.begin(), visit.end());
    visit.erase(std::unique(visit.begin(), visit.end()), visit.end());
    m_inViewIndices.clear();
    m_litIndices.clear();
    bool drew = false;
    // Each visited item gets the same steps as in the whole walk.
    for (const int i : visit) {
        if (i < 0 || i >= count)
            continue;
        StepHover(i);
        CListItem* item = m_items[i];
        if (all)
            item->needsRedraw = 1;
        if (item->needsRedraw) {
            if (DrawItem(i)) {
                ++m_cellsDrawn;
                drew = true;
            }
            item->needsRedraw = 0;
        }
        if (item->inView)
            m_inViewIndices.push_back(i);
        if (item->hoverLevel)
            m_litIndices.push_back(i);
    }
    return drew;
}

// ---- scrolling and input --------------------------------------------------------------------

int CListSprite::OnSpriteMessage(SpriteMessage* message)
{
    // Line messages move by kLineStep; line down acts only while the view is not already at the
    // bottom. A position message takes the bar's position. Every message from the bar ends in
    // ScrollTo, which clamps and redraws, before the base handler sees it.
    if (message && message->sender == &m_scrollBar) {
        int64_t offset = m_scroll.load();
        if (message->code == MSG_SCROLL_LINE_UP)
            offset = std::max<int64_t>(0, offset - kLineStep);
        else if (message->code == MSG_SCROLL_LINE_DOWN && offset < int64_t(m_contentHeight) - Height())
            offset += kLineStep;
        else if (message->code == MSG_SCROLL_POS)
            offset = m_scrollBar.m_position.load();
        ScrollTo(offset);
    }
    return CMoveOverSprite::OnSpriteMessage(message);
}

void CListSprite::OnMouseWheel(int, int, int delta)
{
    if (!m_image.data)
        return;
    // Only the low 16 bits of the delta are used, as a signed value. A positive delta scrolls up:
    // 120 moves the offset back by 120 pixels.
    ScrollTo(int64_t(m_scroll.load()) - int16_t(delta));
}

bool CListSprite::OnBar(int x, int y) const
{
    const SRect r = m_scrollBar.Rect();
    // A hidden bar is never hit.
    return m_scrollBar.IsVisible() && x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// m_pressState is 0 with no press, 1 for a press that drags the content, and 2 while a band is
// drawn. In state 1 the content follows the pointer: pressed at y 200 with scroll 100, a pointer
// at y 150 gives offset 150.
void CListSprite::OnMouseMove(int x, int y, uint32_t keyFlags)
{
    if (m_pressState == 0) {
        CMoveOverSprite::OnMouseMove(x, y, keyFlags); // the bar under the point, the hover capture
        if (OnBar(x, y)) {
            // The bar takes its own capture; ours beneath it would come back when the bar lets
            // go and take the next press, wherever the pointer has gone by then.
            m_hovered.store(0);
            if (m_window)
                m_window->ReleaseCapture(this);
            return;
        }
    }
    const bool inside = Inside(x, y);
    if (m_pressState == 1) {
        if (std::abs(x - m_press.x) < kBandDistance) {
            ScrollTo(int64_t(m_press.y) + m_pressScroll - y);
        } else {
            platform::ScopedLock lock(m_lock);
            m_pressState = 2;
        }
    }
    if (m_pressState == 2) {
        {
            platform::ScopedLock lock(m_lock);
            // The band is kept normalized, in view coordinates, from the press point to the
            // pointer.
            m_band = {std::min(m_press.x, x), std::min(m_press.y, y), std::max(m_press.x, x), std::max(m_press.y, y)};
        }
        SelectInBand();
    }
    // Outside the list the tip goes away, and the current item is left as it was.
    if (!inside) {
        if (m_window)
            m_window->HideTooltip();
        return;
    }
    // The current item changes only when the pointer moves over a different item, or over a gap,
    // which gives -1.
    const int index = ItemAt(x, y);
    if (index == m_current.load())
        return;
    m_current.store(index);
    if (m_window && index >= 0) {
        // The caption is copied under the list's lock; the tip is shown after it (the tip is
        // another sprite, and a sprite lock never holds another top-level sprite's).
        std::u16string caption;
        SPoint p{};
        {
            platform::ScopedLock lock(m_lock);
            const CListItem* item = m_items[index];
            // Only a cut caption gets a tip, placed at the cell's lower-left corner in window
            // coordinates.
            if (item->captionCut) {
                caption = item->caption;
                p = LocalToWindowPoint({item->currentX, item->currentY - m_scroll.load() + item->cellHeight});
            }
        }
        if (!caption.empty())
            m_window->ShowTooltip(p.x, p.y, caption.c_str(), false);
        else
            m_window->HideTooltip();
    }
    // The redraw lets the hover fade of the old and new items begin.
    Redraw();
}

void CListSprite::OnLButtonDown(int x, int y, uint32_t keyFlags)
{
    if (m_window)
        m_window->HideTooltip();
    // A press on the bar goes to the bar, in the bar's own coordinates, and starts no press state
    // here.
    if (OnBar(x, y)) {
        const SRect r = m_scrollBar.Rect();
        m_scrollBar.OnLButtonDown(x - r.left, y - r.top, keyFlags);
        return;
    }
    {
        platform::ScopedLock lock(m_lock);
        m_pressState = 1;
        m_press = {x, y};
        m_band = {};
        m_pressScroll = m_scroll.load();
    }
    if (m_window)
        m_window->SetCapture(this);
    // The base handler runs only for a press that did not come through capture delivery.
    if (!(keyFlags & kCaptureDelivery))
        CMessageSprite::OnLButtonDown(x, y, keyFlags);
}

void CListSprite::OnLButtonUp(int x, int y, uint32_t keyFlags)
{
    if (m_pressState == 0 && OnBar(x, y)) {
        const SRect r = m_scrollBar.Rect();
        m_scrollBar.OnLButtonUp(x - r.left, y - r.top, keyFlags);
        return;
    }
    // Only a release that follows a press here and moved less than kClickSlop is a click. Control
    // toggles, Shift extends, otherwise the item alone is selected. A click on a gap clears the
    // selection.
    if (m_pressState && std::abs(x - m_press.x) < kClickSlop && std::abs(y - m_press.y) < kClickSlop) {
        const int index = ItemAt(x, y);
        if (keyFlags & kKeyControl)
            SelectItem(index, 2);
        else
            SelectItem(index, (keyFlags & kKeyShift) ? 1 : 0);
        // The keys walk on from the clicked item (the pointer may not have moved onto it: after
        // a drag of the scroll bar the cursor was still where the drag began).
        if (index >= 0) {
            m_current.store(index);
            Redraw();
        }
    }
    // After a band, a redraw removes it from the view.
    const bool hadBand = m_pressState == 2;
    {
        platform::ScopedLock lock(m_lock);
        m_pressState = 0;
        m_band = {};
    }
    if (hadBand)
        Redraw();
    if (m_window)
        m_window->ReleaseCapture(this);
    if (!(keyFlags & kCaptureDelivery))
        CMessageSprite::OnLButtonUp(x, y, keyFlags);
}

// The capture was lost during a press, so the press ends and any band is removed.
void CListSprite::OnCaptureReleased()
{
    platform::ScopedLock lock(m_lock);
    if (m_pressState == 2)
        Redraw();
    m_pressState = 0;
    m_band = {};
}

void CListSprite::OnLButtonDblClk(int x, int y, uint32_t)
{
    if (OnBar(x, y))
        return;
    // A double click on a gap posts -1 with a zero pointer.
    PostToOwner(MSG_LIST_ACTIVATE, ItemAt(x, y));
}

void CListSprite::OnKeyDown(uint32_t key, uint32_t, uint32_t)
{
    const int count = ItemCount();
    if (count == 0)
        return;
    platform::Window* w = m_window ? m_window->PlatformWindow() : nullptr;
    // The modifiers are read from the window's key state when the key arrives: Control toggles and
    // Shift extends.
    const int mode = w && w->IsKeyDown(platform::vk::Control) ? 2 : w && w->IsKeyDown(platform::vk::Shift) ? 1 : 0;
    int current = m_current.load();
    if (current >= count)
        current = -1; // left over from a longer list
    // A page is the number of items a view holds. For example, 400 * 5 / 130 gives 15. The page is
    // at least 1.
    const int page = std::max(1, m_cellHeight > 0 ? Height() * m_columns / m_cellHeight : 1);
    int next;
    switch (key) {
    case kKeyEnter:
    case kKeySpace:
        if (current < 0)
            return;
        SelectItem(current, mode);
        // Enter without modifiers also activates the item.
        if (key == kKeyEnter && mode == 0)
            PostToOwner(MSG_LIST_ACTIVATE, current);
        return;
    // With no current item, the upward keys go to the last item and the downward keys to the
    // first.
    case kKeyPageUp: next = current < 0 ? count - 1 : std::max(0, current - page); break;
    case kKeyPageDown: next = current < 0 ? 0 : std::min(count - 1, current + page); break;
    case kKeyEnd:
        if (current == count - 1)
            return;
        next = count - 1;
        break;
    case kKeyHome:
        if (current == 0)
            return;
        next = 0;
        break;
    case kKeyLeft: next = current < 0 ? count - 1 : std::max(0, current - 1); break;
    case kKeyUp: next = current < 0 ? count - 1 : std::max(0, current - m_columns); break;
    case kKeyRight: next = current < 0 ? 0 : std::min(count - 1, current + 1); break;
    case kKeyDown: next = current < 0 ? 0 : std::min(count - 1, current + m_columns); break;
    default: return;
    }
    // Moving changes only the current item, which shows as hover, not the selection. The item is
    // scrolled into view.
    m_current.store(next);
    EnsureItemVisible(next);
    Redraw();
}
