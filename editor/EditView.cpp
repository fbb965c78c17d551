// The canvas: layout, zoom and origin, scroll bars and panning, input routing to the current
// tool, the button strip and the selection panel, composition (UI thread) and drawing
// (render thread). The canvas commands are in CanvasCommands.cpp.
#include "editor/EditView.h"

#include "algorithms/AlgorithmThread.h"
#include "editor/CanvasCommands.h"
#include "editor/Tool.h"
#include "imaging/ColourTables.h"
#include "imaging/Draw8.h"
#include "imaging/RowRanges.h"
#include "imaging/TextRender.h"
#include "platform/Clock.h"
#include "ui/MessageBox.h"
#include "ui/PictureView.h"
#include "ui/RenderWindow.h"
#include "ui/UiResources.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// The canvas's own background around the picture (the editor page's colour).
constexpr uint32_t kBackground = 0xFF1E1E1E;

// The marching outline's phase, shared by every canvas.
std::atomic<uint32_t> g_outlinePhase{0};

// Virtual keys a current tool receives as keys.
bool ToolKey(uint32_t key)
{
    // The ranges are inclusive: 0–15, 18–26, 28–31, 35–40, 45 and 46 count as tool keys.
    // Everything else returns false, including 16, 17, 27, 32–34 and 41–44. OnKeyDown checks
    // Shift, Control and Space before this test.
    return key <= 15 || (key >= 18 && key <= 26) || (key >= 28 && key <= 31) || (key >= 35 && key <= 40) ||
           key == 45 || key == 46;
}

// Half-open test: right and bottom are outside. With {0, 0, 10, 10}, x = 9 is inside and x = 10 is
// not.
bool Inside(const SRect& r, int x, int y)
{
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Clips the rectangle to the image before filling, so callers may pass edges that lie off the
// picture. An empty height loops zero times; an empty width returns early. Each pixel is written
// as one 32-bit colour.
void FillRows(ImageBuffer8& image, int left, int top, int right, int bottom, uint32_t colour)
{
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, image.width);
    bottom = std::min(bottom, image.height);
    if (left >= right)
        return;
    for (int y = top; y < bottom; ++y) {
        // Rows are taken as packed: row y starts width × y pixels from the start, so the buffer is
        // assumed to have no padding between rows.
        uint32_t* row = reinterpret_cast<uint32_t*>(image.data) + size_t(y) * size_t(image.width);
        std::fill(row + left, row + right, colour);
    }
}

// The blank system cursor shown while a tool draws its own in the cursor sprite.
const platform::CustomCursor* BlankCursor()
{
    // Loaded once, on the first call. A failed load is remembered as well, so every later call
    // returns nullptr and the system cursor stays as it is.
    static platform::CustomCursor cursor;
    static const bool loaded = LoadProgramCursor(CSEditView::kBlankCursor, 0, 0, cursor) != 0;
    return loaded ? &cursor : nullptr;
}

// A picture of w x h in the record's own allocation when that holds enough bytes (zoom steps
// change the view's size back and forth, and fresh pages cost a fault each on first touch);
// otherwise a new allocation. `capacity` is the allocation's byte count, kept beside the record.
template <class Image>
int ReuseImage(Image& image, uint32_t& capacity, int w, int h, uint32_t bytesPerPixel, int (*alloc)(Image&, int, int))
{
    // Computed in 64 bits, so w × h × bytesPerPixel cannot wrap before it is compared with the
    // 32-bit capacity.
    const uint64_t bytes = uint64_t(w) * uint64_t(h) * bytesPerPixel;
    // Only the header changes on reuse. For example, a 400 × 300 picture at 4 bytes gives a
    // capacity of 480000; a later 200 × 150 request needs 120000, so it keeps the same memory. A
    // zero or negative size never reuses.
    if (image.data && w > 0 && h > 0 && bytes <= capacity) {
        image.width = w;
        image.height = h;
        image.byteSize = uint32_t(bytes);
        image.pixelCount = uint32_t(uint64_t(w) * uint64_t(h));
        return 1;
    }
    // Capacity is reset before the allocation, so a failed allocation does not leave a stale
    // capacity beside a freed record.
    FreeImageBuffer(image);
    capacity = 0;
    if (!alloc(image, w, h))
        return 0;
    // The new capacity is the allocator's byte count. Later, smaller requests are measured against
    // it.
    capacity = image.byteSize;
    return 1;
}

} // namespace

// The 18 factors are in ascending order. StepZoom only walks indices 0–15 (0.1 to 9), so 10 and 20
// are never reached by stepping; they can only come through SetZoom.
const double CSEditView::kZoomSteps[18] = {0.1, 0.25, 0.333333333, 0.5, 0.66666666666, 1, 1.5, 2, 2.5,
                                            3,   4,    5,           6,   7,             8, 9, 10,  20};

CSEditView::CSEditView()
{
    SetFlags(0x1 | SF_INPUT);
    SetEnabled(1);
}

// The member sprites are detached and released before the pixel buffers they might draw from are
// freed.
CSEditView::~CSEditView()
{
    ReleaseMembers(1);
    FreeImageBuffer(m_viewBuffer);
    FreeImageBuffer(m_spareBuffer);
    FreeImageBuffer(m_composite);
    FreeImageBuffer(m_histogram);
    FreePlane8(m_outline);
}

// Releases every member sprite and menu. Both the destructor and ReleaseResources call it, so each
// step must be harmless when repeated.
void CSEditView::ReleaseMembers(int flag)
{
    // Member sprites leave the child list before the base class releases what is left.
    for (CSprite* child : {static_cast<CSprite*>(&m_topPanel), static_cast<CSprite*>(&m_selectionPanel),
                           static_cast<CSprite*>(&m_horizontalBar), static_cast<CSprite*>(&m_verticalBar),
                           static_cast<CSprite*>(&m_overlay), static_cast<CSprite*>(&m_cursor)})
        RemoveChild(child);
    // The tool's option panel is only detached here, and the pointer is cleared. It is not
    // released.
    if (m_toolPanel) {
        RemoveChild(m_toolPanel);
        m_toolPanel = nullptr;
    }
    // Clears the overlay's tool, so the overlay keeps no pointer to a tool once the canvas is
    // released.
    m_overlay.SetContent(nullptr, nullptr);
    // Each menu is closed before its resources are released.
    for (CSMenu* menu : {&m_zoomMenu, &m_selectionMenu, &m_modifyMenu}) {
        menu->Close(0);
        menu->ReleaseResources(flag);
    }
    m_topPanel.ReleaseResources(flag);
    m_selectionPanel.ReleaseResources(flag);
    m_horizontalBar.ReleaseResources(flag);
    m_verticalBar.ReleaseResources(flag);
    m_overlay.ReleaseResources(flag);
    m_cursor.ReleaseResources(flag);
}

// The members go first. The base class then releases only what is still in the child list.
void CSEditView::ReleaseResources(int flag)
{
    ReleaseMembers(flag);
    CMessageSprite::ReleaseResources(flag);
}

// The render thread reads these pointers and the view buffer under m_lock, so all three change
// together. The known size is zeroed so that the next Compose adopts the new document's size
// instead of treating it as a resize.
void CSEditView::SetDocument(CZDDoc* document, HistoryStore* history)
{
    {
        platform::ScopedLock lock(m_lock);
        m_document = document;
        m_history = history;
        FreeImageBuffer(m_viewBuffer);
    }
    m_knownWidth = m_knownHeight = 0;
    m_hasSelection.store(0);
    m_histogramStale = true;
    SetAllDirty(1);
}

// Returns the four values under one lock, so a caller never mixes an area from one layout with a
// zoom from another.
CSEditView::Mapping CSEditView::GetMapping() const
{
    platform::ScopedLock lock(m_lock);
    return {m_area, m_pictureRect, m_visible, m_zoom};
}

// Rounds to the nearest percent: 0.333333333 gives 33.83, shown as "33%", and 0.66666666666 gives
// "67%". The ASCII bytes are widened one by one into char16_t.
std::u16string CSEditView::BadgeText() const
{
    char text[32];
    std::snprintf(text, sizeof text, "%d%%", int(m_zoom * 100 + 0.5));
    return std::u16string(text, text + std::strlen(text));
}

// ---------------------------------------------------------------------------------------------
// Creation and layout

int CSEditView::OnCreate()
{
    // CreatePanels indexes editview.png frames up to 10, hence the check for at least 11 frames.
    // Any failure here makes OnCreate return 0 before any child is added.
    BuildGammaTables();
    ClearImageList8(m_icons);
    ClearImageList8(m_selectionIcons);
    if (!LoadUiImageStrip(UiImageFolder::Skin, u"editview.png", kFrameWidth, m_icons) || m_icons.size() < 11 ||
        !ResizeImageList8(m_icons, kFrameWidth / 2, 0, 4) || !ResizeImageList8(m_icons, kFrameWidth / 2, 9, 10))
        return 0;
    // Frames 0–3 of this strip become the four selection buttons.
    if (!LoadUiImageStrip(UiImageFolder::Skin, u"selection.png", 16, m_selectionIcons) ||
        m_selectionIcons.size() < 4)
        return 0;
    // The selection panel starts hidden. PlaceSelectionPanel shows it only when a selection corner
    // falls inside the canvas area.
    if (!m_topPanel.Create(this, m_window, kTopPanelId, 2, 0, 0, 100, 30))
        return 0;
    if (!m_selectionPanel.Create(this, m_window, kSelectionPanelId, 4, 0, 0, 40, 40))
        return 0;
    m_selectionPanel.SetVisible(0);
    // The button icons come from m_icons, so this must follow the strip loading above.
    if (!CreatePanels())
        return 0;
    AddChild(&m_topPanel);
    AddChild(&m_selectionPanel);
    // The menus get no parent and never join the child list. Track shows them on demand.
    if (!m_zoomMenu.Create(nullptr, m_window, kZoomMenuId, 201, 0, 0, 100, 100) ||
        !m_selectionMenu.Create(nullptr, m_window, kSelectionMenuId, 201, 0, 0, 100, 100) ||
        !m_modifyMenu.Create(nullptr, m_window, kModifyMenuId, 202, 0, 0, 100, 100))
        return 0;
    for (CSMenu* menu : {&m_zoomMenu, &m_selectionMenu, &m_modifyMenu})
        menu->SetVisible(0);
    // Both bars start hidden. UpdateScrollBars shows one only when its axis of the image is larger
    // than the view.
    if (!m_verticalBar.Create(this, m_window, kVerticalBarId, 5, 0, 0, 17, 100) ||
        !m_horizontalBar.Create(this, m_window, kHorizontalBarId, 5, 0, 0, 100, 17))
        return 0;
    m_verticalBar.SetVisible(0);
    m_horizontalBar.SetVisible(0);
    AddChild(&m_verticalBar);
    AddChild(&m_horizontalBar);
    // The overlay and cursor sprites stay hidden until SetTool installs a tool.
    if (!m_overlay.Create(this, m_window, kOverlayId, 3, 0, 0, 100, 100) ||
        !m_cursor.Create(this, m_window, kCursorId, 6, 0, 0, 32, 32))
        return 0;
    m_overlay.SetVisible(0);
    m_cursor.SetVisible(0);
    AddChild(&m_overlay);
    AddChild(&m_cursor);
    // The children take their places for the rectangle the canvas was made with; a parent that
    // never moves it still gets the full strip.
    const SRect r = Rect();
    SetPos(r.left, r.top, r.Width(), r.Height());
    return 1;
}

int CSEditView::CreatePanels()
{
    struct Button {
        int32_t id;
        const char16_t* tip;
        int frame;
        SRect rect;
    };
    // The zoom buttons form a 2 × 2 grid of 19-pixel cells at the left of the strip.
    const Button zoom[] = {{kZoomInButton, u"zoomin_panel", 0, {1, 1, 20, 20}},
                           {kZoomOutButton, u"zoomout_panel", 1, {20, 1, 39, 20}},
                           {kRealSizeButton, u"realsize", 2, {1, 20, 20, 39}},
                           {kBestFitButton, u"bestfit", 3, {20, 20, 39, 39}}};
    // Five command buttons sit 40 pixels apart, each 39 pixels wide. Their frames are 4, 5, 6, 8
    // and 10.
    const Button commands[] = {{kSaveButton, u"save", 4, {50, 1, 89, 39}},
                               {kWizardButton, u"wizard", 5, {90, 1, 129, 39}},
                               {kInfoButton, u"info", 6, {130, 1, 169, 39}},
                               {kAddImageButton, u"addimg", 8, {170, 1, 209, 39}},
                               {kPrintButton, u"printsingle", 10, {210, 1, 249, 39}}};
    // Returns AddItem's result, so the loops below stop at the first failed button. The tip is
    // looked up by its UiText key.
    auto add = [this](const Button& b) {
        return m_topPanel.AddItem(b.id, 0, nullptr, UiText(b.tip), m_icons[size_t(b.frame)], b.rect.left, b.rect.top,
                                  b.rect.right, b.rect.bottom);
    };
    for (const Button& b : zoom)
        if (!add(b))
            return 0;
    // In host mode, one wide apply button replaces the five command buttons. Its label and tip are
    // the same text, and it reuses frame 4.
    if (hostMode) {
        const char16_t* apply = UiText(u"pluginapply");
        if (!m_topPanel.AddItem(kApplyButton, 0, apply, apply, m_icons[4], 50, 1, 250, 39))
            return 0;
    } else {
        for (const Button& b : commands)
            if (!add(b))
                return 0;
    }
    // These rectangles are provisional: SetPos moves the histogram and the badge to the right edge
    // for the real width.
    if (!m_topPanel.AddItem(kHistogramButton, PanelItem::kNoBox, nullptr, nullptr, nullptr, 410, 1, 540, 39) ||
        !m_topPanel.AddItem(kZoomBadgeButton, 0, nullptr, nullptr, nullptr, 540, 1, 600, 39))
        return 0;
    // Four 20 × 20 buttons give an 80 × 20 strip, the size PlaceSelectionPanel gives the panel.
    const Button selection[] = {{kDropSelectionButton, u"seldel", 0, {0, 0, 20, 20}},
                                {kFeatherButton, u"selfeather", 1, {20, 0, 40, 20}},
                                {kSmartEraseButton, u"seltoolinpaint", 2, {40, 0, 60, 20}},
                                {kSelectionMoreButton, u"selmore", 3, {60, 0, 80, 20}}};
    for (const Button& b : selection)
        if (!m_selectionPanel.AddItem(b.id, 0, nullptr, UiText(b.tip), m_selectionIcons[size_t(b.frame)], b.rect.left,
                                      b.rect.top, b.rect.right, b.rect.bottom))
            return 0;
    // Renders the first zoom label so the badge is not empty before any zoom happens.
    SetBadge();
    return 1;
}

void CSEditView::SetPos(int x, int y, int width, int height)
{
    // The base class moves the canvas first, so Rect() already holds the new size when the
    // children are placed.
    CSprite::SetPos(x, y, width, height);
    SetAllDirty(1);
    m_topPanel.SetPos(0, 0, width, kTopStrip);
    {
        // Item rectangles are edited under the panel's lock. The badge takes the 78 pixels at the
        // right and the histogram the 130 before it. For example, width 1000 gives a badge over
        // 921–999 and a histogram over 790–920. The histogram moves only when the badge item
        // exists.
        platform::ScopedLock lock(m_topPanel.Lock());
        if (PanelItem* badge = m_topPanel.FindItem(kZoomBadgeButton)) {
            badge->rect = {width - 79, 1, width - 1, 39};
            if (PanelItem* histogram = m_topPanel.FindItem(kHistogramButton))
                histogram->rect = {width - 210, 1, width - 80, 39};
        }
    }
    // Runs after the histogram has its final place, because the tool panel's width depends on the
    // room left before the histogram.
    PlaceToolPanel(width);
    m_topPanel.SetAllDirty(1);
    {
        platform::ScopedLock lock(m_lock);
        // The canvas area lies below the top strip and inside the right and bottom margins. It is
        // written under m_lock because the render thread reads the mapping.
        m_area = {0, kTopStrip, width - kRightMargin, height - kBottomMargin};
    }
    // A fitted view fits again for the new size. Otherwise SetOrigin re-clamps the current origin
    // to the new area, keeping the same zoom.
    if (m_fitted)
        FitToWindow();
    else
        SetOrigin(m_visible.left, m_visible.top);
    // max(1, …) keeps every child size positive when the canvas is smaller than its strips. The
    // bars are 17 pixels thick, along the bottom and right edges.
    const SRect area = m_area;
    m_overlay.SetPos(area.left, area.top, std::max(1, area.Width()), std::max(1, area.Height()));
    m_horizontalBar.SetPos(0, height - 17, std::max(1, width - 17), 17);
    m_verticalBar.SetPos(width - 17, kTopStrip, 17, std::max(1, height - 57));
}

// Ignores the rectangle it is given: the canvas counts as opaque everywhere once both its own
// image and a composed view exist.
int CSEditView::IsOpaqueIn(const SRect&)
{
    // OnDraw fills every pixel of the own image opaquely once it has drawn.
    return m_image.data && m_viewBuffer.data ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Mapping and zoom

int CSEditView::UpdateImageSize()
{
    // Takes the document lock, then the bottom layer's lock, the same order Compose uses. The
    // result is 0 × 0 when there is no document, no layer, or the bottom layer has no pixels.
    // Callers treat a 0 return as "nothing to show".
    int32_t w = 0, h = 0;
    if (CZDDoc* doc = m_document) {
        std::lock_guard guard(doc->lock);
        if (doc->LayerCount() > 0) {
            const CZDLayer* bottom = doc->GetLayer(0);
            std::lock_guard layerGuard(bottom->lock);
            if (bottom->pixels.data) {
                w = bottom->pixels.width;
                h = bottom->pixels.height;
            }
        }
    }
    m_imageWidth.store(w);
    m_imageHeight.store(h);
    return w > 0 && h > 0 ? 1 : 0;
}

// Rounds to the nearest image pixel. For example, at zoom 2 with the picture starting at x = 100
// and visible.left = 50, x = 105 gives int(2.5 + 0.5) + 50 = 53. With clamp set, a point outside
// the picture gives (0, 0), and the result is held within 0..visible.right-1 and
// 0..visible.bottom-1.
SPoint CSEditView::ScreenToImage(int clamp, int x, int y) const
{
    const SRect p = m_pictureRect;
    if (clamp && !Inside(p, x, y))
        return {0, 0};
    int ix = int((x - p.left) / m_zoom + 0.5) + m_visible.left;
    int iy = int((y - p.top) / m_zoom + 0.5) + m_visible.top;
    if (clamp) {
        ix = std::clamp(ix, 0, std::max(0, m_visible.right - 1));
        iy = std::clamp(iy, 0, std::max(0, m_visible.bottom - 1));
    }
    return {ix, iy};
}

// Clamps the wanted origin so the view never runs past the image. For example, with an image 1000
// wide, an area of 800 at zoom 1 and left = 500, the right edge 1300 overshoots by 300, so the
// view becomes 200–1000. When the area is wider than the image, the view is 0–iw. Compose needs
// the new m_visible, so the badge, composition, scroll bars and selection panel follow in that
// order.
void CSEditView::SetOrigin(int left, int top)
{
    // With no image to show, the origin and the view stay unchanged.
    if (!UpdateImageSize())
        return;
    const int iw = m_imageWidth.load(), ih = m_imageHeight.load();
    const double z = m_zoom;
    VisibleRegion v;
    v.left = std::max(left, 0);
    v.top = std::max(top, 0);
    v.right = v.left + int(m_area.Width() / z);
    v.bottom = v.top + int(m_area.Height() / z);
    if (v.right > iw) {
        v.left = left < v.right - iw ? 0 : left - (v.right - iw);
        v.right = iw;
    }
    if (v.bottom > ih) {
        v.top = top < v.bottom - ih ? 0 : top - (v.bottom - ih);
        v.bottom = ih;
    }
    {
        platform::ScopedLock lock(m_lock);
        m_visible = v;
    }
    SetBadge();
    Compose();
    UpdateScrollBars();
    PlaceSelectionPanel();
}

// A pan leaves the text unchanged, so no render happens. Otherwise the label is rendered outside
// the panel lock and only swapped in under it.
void CSEditView::SetBadge()
{
    const std::u16string text = BadgeText();
    {
        // A pan keeps the zoom: the label already says it.
        platform::ScopedLock lock(m_topPanel.Lock());
        const PanelItem* badge = m_topPanel.FindItem(kZoomBadgeButton);
        if (badge && badge->labelImage.data && text == badge->label)
            return;
    }
    ImageBuffer8 label;
    if (!RenderTextLocked(text.c_str(), label, nullptr, 0, 0, nullptr))
        return;
    {
        platform::ScopedLock lock(m_topPanel.Lock());
        if (PanelItem* badge = m_topPanel.FindItem(kZoomBadgeButton)) {
            CopyTextBounded(badge->label, PanelItem::kLabelCapacity, text.c_str());
            FreeImageBuffer(badge->labelImage);
            // The panel now owns the rendered label. Clearing the local copy makes the
            // FreeImageBuffer below free nothing; it frees the label only when no badge item was
            // found.
            badge->labelImage = label;
            label = ImageBuffer8{};
        }
    }
    FreeImageBuffer(label);
    m_topPanel.SetAllDirty(1);
}

void CSEditView::FitToWindow()
{
    if (!UpdateImageSize())
        return;
    // Products are taken in 64 bits. The comparison picks the axis that limits the fit without
    // dividing. For example, an image of 4000 × 3000 in an area of 810 × 610 gives w = 800 and h =
    // 600; 2.4e6 ≤ 2.4e6, so zoom = 800/4000 = 0.2.
    const int64_t iw = m_imageWidth.load(), ih = m_imageHeight.load();
    // An area of 10 pixels or less still gives a positive zoom: the picture shrinks to a point
    // instead of the zoom reaching zero.
    const int64_t w = std::max<int64_t>(1, m_area.Width() - 10), h = std::max<int64_t>(1, m_area.Height() - 10);
    double z = ih * w <= iw * h ? double(w) / double(iw) : double(h) / double(ih);
    // Never enlarges: an image smaller than the area is shown at real size.
    z = std::min(z, 1.0);
    {
        platform::ScopedLock lock(m_lock);
        m_zoom = z;
    }
    // Marks the view as fitted, so SetPos fits again after a resize. StepZoom and SetZoom clear
    // this.
    m_fitted = true;
    SetOrigin(0, 0);
}

// Moves to the next step up or down, then centres the view on the given image point. Up from below
// 0.1 gives 0.1; otherwise it takes the first of steps 1–15 above z, so 0.2 → 0.25 and 0.7 → 1.
// Down from above 9 gives 9; otherwise it takes the last of steps 0–14 below z.
void CSEditView::StepZoom(int up, int imageX, int imageY)
{
    const double z = m_zoom;
    double next = z;
    if (up) {
        if (z < kZoomSteps[0]) {
            next = kZoomSteps[0];
        } else {
            for (int i = 1; i <= 15; ++i)
                if (kZoomSteps[i] > z) {
                    next = kZoomSteps[i];
                    break;
                }
        }
    } else {
        if (z > kZoomSteps[15]) {
            next = kZoomSteps[15];
        } else {
            for (int i = 14; i >= 0; --i)
                if (kZoomSteps[i] < z) {
                    next = kZoomSteps[i];
                    break;
                }
        }
    }
    // At either end (zoom 9 or more going up, 0.1 or less going down), no step differs, so nothing
    // changes and m_fitted is kept.
    if (next == z)
        return;
    {
        platform::ScopedLock lock(m_lock);
        m_zoom = next;
    }
    m_fitted = false;
    // Centres on the image point: with an area 800 wide at the new zoom 2, the origin is imageX −
    // 200. SetOrigin then clamps it.
    SetOrigin(imageX - int(m_area.Width() / (2 * next)), imageY - int(m_area.Height() / (2 * next)));
}

void CSEditView::SetZoom(double factor)
{
    // The negated test also rejects NaN, which fails every comparison.
    if (!(factor > 0))
        return;
    m_fitted = false; // chosen, even where it is the fitted zoom by chance
    if (factor == m_zoom)
        return;
    // The image point at the picture's centre is taken before the zoom changes, so the new view
    // stays centred on the same spot.
    const SRect p = m_pictureRect;
    const SPoint centre = ScreenToImage(1, (p.left + p.right) / 2, (p.top + p.bottom) / 2);
    {
        platform::ScopedLock lock(m_lock);
        m_zoom = factor;
    }
    SetOrigin(centre.x - int(m_area.Width() / (2 * factor)), centre.y - int(m_area.Height() / (2 * factor)));
}

bool CSEditView::InPicture(int x, int y) const
{
    return Inside(m_pictureRect, x, y);
}

// Used to decide whether panning is possible: with the whole image visible, a drag does not pan.
bool CSEditView::WholeImageVisible() const
{
    return m_visible.left == 0 && m_visible.top == 0 && m_visible.right >= m_imageWidth.load() &&
           m_visible.bottom >= m_imageHeight.load();
}

// A bar is shown only while its visible span is shorter than the image. For example, an image 2000
// wide with 300–1100 visible gives a range of 0–2000, a page of 800 and position 300. A bar being
// hidden invalidates the canvas, so the strip it covered is redrawn.
void CSEditView::UpdateScrollBars()
{
    const int iw = m_imageWidth.load(), ih = m_imageHeight.load();
    const VisibleRegion v = m_visible;
    struct Bar {
        CSScrollBar& bar;
        int start, end, size;
    };
    for (const Bar& b : {Bar{m_horizontalBar, v.left, v.right, iw}, Bar{m_verticalBar, v.top, v.bottom, ih}}) {
        if (b.end - b.start < b.size) {
            b.bar.m_minimum = 0;
            b.bar.m_maximum = b.size;
            b.bar.m_page = b.end - b.start;
            b.bar.m_position = b.start;
            b.bar.SetVisible(1);
            b.bar.SetAllDirty(1);
        } else if (b.bar.IsVisible()) {
            b.bar.SetVisible(0);
            Invalidate();
        }
    }
}

// Checks only bars that are visible, and only while the canvas is shown.
int CSEditView::IsOverScrollBars(int x, int y) const
{
    for (const CSScrollBar* bar : {&m_horizontalBar, &m_verticalBar})
        if (bar->IsVisible() && IsShown() && Inside(bar->Rect(), x, y))
            return 1;
    return 0;
}

// A pointer within 15 pixels of an area edge scrolls by a sixth of the area, converted to image
// pixels. For example, an area 900 wide at zoom 2 moves 150 / 2 = 75 image pixels per step. Both
// axes can move in one call; the second SetOrigin uses the view the first one left.
void CSEditView::AutoScroll(int x, int y)
{
    if (!UpdateImageSize())
        return;
    // The pointer held at an edge scrolls one step per 100 ms of the tick clock: the steps keep
    // their pace without stopping the UI thread between them.
    const uint64_t now = platform::GetTickCount64();
    if (m_lastAutoScroll && now - m_lastAutoScroll < 100)
        return;
    const SRect a = m_area;
    const double z = m_zoom;
    bool moved = false;
    if (m_imageWidth.load() > m_visible.Width()) {
        const int d = a.Width() / 6;
        if (x < a.left + 15 && m_visible.left > 0) {
            SetOrigin(m_visible.left - int(d / z), m_visible.top);
            moved = true;
        } else if (x >= a.right - 15 && m_visible.right < m_imageWidth.load()) {
            SetOrigin(m_visible.left + int(d / z), m_visible.top);
            moved = true;
        }
    }
    if (m_imageHeight.load() > m_visible.Height()) {
        const int d = a.Height() / 6;
        if (y < a.top + 15 && m_visible.top > 0) {
            SetOrigin(m_visible.left, m_visible.top - int(d / z));
            moved = true;
        } else if (y >= a.bottom - 15 && m_visible.bottom < m_imageHeight.load()) {
            SetOrigin(m_visible.left, m_visible.top + int(d / z));
            moved = true;
        }
    }
    if (moved)
        m_lastAutoScroll = now ? now : 1;
}

// The panel is shown only with no tool or a selection-group tool, and a selection whose top-left
// corner is reported as non-negative. It is placed 20 pixels above the corner when that point is
// in the area, otherwise at the corner. For example, corner (100, 50), origin (0, 0), zoom 0.5 and
// the picture at (30, 60) give (80, 85); (80, 65) is inside, so the panel goes there.
void CSEditView::PlaceSelectionPanel()
{
    bool show = false;
    int px = 0, py = 0;
    CZDDoc* doc = m_document;
    if (doc && (!m_tool || m_tool->GetToolGroup() == kToolGroupSelection)) {
        SPoint corner{-1, -1};
        {
            std::lock_guard guard(doc->lock);
            corner = SelectionTopLeft(doc->selection);
        }
        if (corner.x >= 0) {
            const SRect p = m_pictureRect, a = m_area;
            px = int((corner.x - m_visible.left) * m_zoom + p.left);
            py = int((corner.y - m_visible.top) * m_zoom + p.top);
            if (Inside(a, px, py - 20)) {
                py -= 20;
                show = true;
            } else if (Inside(a, px, py)) {
                show = true;
            }
        }
    }
    if (show) {
        m_selectionPanel.SetOpacity(192);
        m_selectionPanel.SetPos(px, py, 80, 20);
        m_selectionPanel.SetVisible(1);
    } else if (m_selectionPanel.IsVisible()) {
        m_selectionPanel.SetVisible(0);
        Invalidate();
    }
}

// ---------------------------------------------------------------------------------------------
// Tools

void CSEditView::TakeFocusIfFree(bool toolChosen)
{
    // No focus is taken with no window, while a modal sprite is up, or while the canvas is hidden.
    if (!m_window || m_window->TopModal() || !IsShown())
        return;
    CMessageSprite* focus = m_window->Focus();
    if (focus == this)
        return;
    // The focus is taken from another sprite in only two cases. The first is when that sprite is
    // one of the canvas's ancestors. The second is when a tool was just chosen and the sprite is a
    // non-text sprite under the canvas's own parent. Otherwise the user's focus is left where it
    // is.
    if (focus) {
        bool ancestor = false;
        for (const CSprite* s = Parent(); s && !ancestor; s = s->Parent())
            ancestor = s == focus;
        bool sameTab = false;
        if (toolChosen && Parent() && !focus->WantsTextInput())
            for (const CSprite* s = focus->Parent(); s && !sameTab; s = s->Parent())
                sameTab = s == Parent();
        if (!ancestor && !sameTab)
            return;
    }
    m_window->SetFocus(this, false);
}

// Passing null ends the current tool. m_toolInstalled, the overlay's content and any joined option
// panel change before the layout is redone. The previous panel is detached first, so at most one
// option panel is ever a child.
void CSEditView::SetTool(CTool* tool)
{
    m_toolInstalled = tool ? 1 : 0;
    m_tool = tool;
    m_overlay.SetContent(nullptr, tool);
    if (m_toolPanel) {
        RemoveChild(m_toolPanel);
        m_toolPanel = nullptr;
        Invalidate();
    }
    // With no tool, the overlay and the cursor sprite are hidden and their pictures dropped, so no
    // stale tool drawing reappears later.
    if (!tool) {
        m_overlay.Invalidate();
        m_overlay.SetVisible(0);
        m_overlay.DiscardImage();
        m_cursor.Invalidate();
        m_cursor.SetVisible(0);
        m_cursor.DiscardImage();
    } else {
        m_overlay.SetVisible(1);
        m_overlay.SetAllDirty(1);
        m_cursor.SetVisible(1);
        // Gives the tool its canvas before TakeFocusIfFree and before any input can reach it.
        tool->view = this;
        // Esc ends a tool chosen from a button or the wizard before the pointer comes near.
        TakeFocusIfFree(true);
        // A panel made as the canvas's child joins the strip while its tool is current.
        if (tool->optionPanel && tool->optionPanel->Parent() == this) {
            m_toolPanel = tool->optionPanel;
            AddChild(m_toolPanel);
        }
    }
    // The strip, scroll bars and selection panel depend on the tool (the panel shows only for
    // selection tools), so all three are redone.
    PlaceToolPanel(Rect().Width());
    UpdateScrollBars();
    PlaceSelectionPanel();
    SetAllDirty(1);
}

// The tool's options sit between the buttons and the histogram; where the canvas is too narrow
// for both, the histogram gives way rather than lie under the options.
void CSEditView::PlaceToolPanel(int width)
{
    // With width 1000, the room before the histogram is 1000 − 210 − 300 = 490 ≥ 200. The
    // histogram stays, and the panel gets min(400, 490) = 400. With width 650 the room is 140, so
    // the histogram is hidden and the panel gets min(400, 650 − 80 − 300) = 270.
    constexpr int kLeft = 300, kWidest = 400, kNarrowest = 200;
    const int beforeHistogram = width - 210 - kLeft;
    const bool histogram = !m_toolPanel || beforeHistogram >= kNarrowest;
    m_topPanel.ShowItem(kHistogramButton, histogram ? 1 : 0);
    if (m_toolPanel)
        m_toolPanel->SetPos(kLeft, 0, std::max(1, std::min(kWidest, histogram ? beforeHistogram : width - 80 - kLeft)),
                            kTopStrip);
}

void CSEditView::InvalidateOverlay()
{
    m_overlay.SetAllDirty(1);
}

// Polls the key state directly. A held Space hands the pointer from the tool to panning, in every
// input handler below.
bool CSEditView::SpaceDown() const
{
    return m_window && m_window->PlatformWindow() && m_window->PlatformWindow()->IsKeyDown(platform::vk::Space);
}

// The tool gets the pointer while it holds capture, or when the point is not over a child such as
// the strip, a bar or the selection panel.
bool CSEditView::ToolTakes(int x, int y) const
{
    return m_tool && (m_tool->capture || !ChildFromPoint(x, y));
}

// ---------------------------------------------------------------------------------------------
// Input

void CSEditView::OnMouseWheel(int x, int y, int delta)
{
    // The wheel zooms around the image point under the pointer, but not over a child or during a
    // pan. The base handler runs in every case.
    if (InPicture(x, y) && !ChildFromPoint(x, y) && !m_panning && delta != 0) {
        const SPoint p = ScreenToImage(1, x, y);
        StepZoom(delta > 0 ? 1 : 0, p.x, p.y);
        OnSetCursor(x, y);
    }
    CMessageSprite::OnMouseWheel(x, y, delta);
}

// Keeps the image point grabbed at button-down (m_panAnchor) under the pointer: the origin becomes
// the anchor minus the pointer's offset into the view, in image pixels.
void CSEditView::PanTo(int x, int y)
{
    const SRect p = m_pictureRect;
    SetOrigin(m_panAnchor.x - int((x - p.left) / m_zoom + 0.5), m_panAnchor.y - int((y - p.top) / m_zoom));
}

// The tool sees the press first, in area-relative coordinates, unless Space is held. Returning
// nonzero ends handling. m_lastX and m_lastY become the start point for the tool's mouse-move
// deltas.
void CSEditView::OnLButtonDown(int x, int y, uint32_t flags)
{
    const bool space = SpaceDown();
    if (!space && ToolTakes(x, y)) {
        m_pressed = 1;
        m_lastX = x - m_area.left;
        m_lastY = y - m_area.top;
        if (m_tool->OnButtonDown(1, m_lastX, m_lastY, flags))
            return;
    }
    // A pan starts only with no tool or with Space held, over the picture and not a child, and
    // only when part of the image is out of view. The capture keeps the drag going outside the
    // canvas.
    if ((!m_tool || space) && InPicture(x, y) && !ChildFromPoint(x, y) && UpdateImageSize() &&
        !WholeImageVisible()) {
        m_panning = 1;
        if (m_window)
            m_window->SetCapture(this);
        m_panAnchor = ScreenToImage(1, x, y);
    }
    CMessageSprite::OnLButtonDown(x, y, flags);
}

void CSEditView::OnLButtonUp(int x, int y, uint32_t flags)
{
    // Cleared before the tool is asked, so the tool's drag ends even when the release is consumed
    // elsewhere.
    m_pressed = 0;
    if (!SpaceDown() && ToolTakes(x, y) && m_tool->OnButtonUp(1, x - m_area.left, y - m_area.top, flags))
        return;
    // A pan's release is consumed here and never reaches the base handler.
    if (m_panning) {
        m_panning = 0;
        if (m_window)
            m_window->ReleaseCapture(this);
        return;
    }
    CMessageSprite::OnLButtonUp(x, y, flags);
}

void CSEditView::OnRButtonDown(int x, int y, uint32_t flags)
{
    if (ToolTakes(x, y) && m_tool->OnButtonDown(0, x - m_area.left, y - m_area.top, flags))
        return;
    CMessageSprite::OnRButtonDown(x, y, flags);
}

void CSEditView::OnRButtonUp(int x, int y, uint32_t flags)
{
    if (ToolTakes(x, y) && m_tool->OnButtonUp(0, x - m_area.left, y - m_area.top, flags))
        return;
    CMessageSprite::OnRButtonUp(x, y, flags);
}

void CSEditView::OnLButtonDblClk(int x, int y, uint32_t flags)
{
    if (ToolTakes(x, y))
        m_tool->OnDoubleClick(1, x - m_area.left, y - m_area.top, flags);
}

void CSEditView::OnMouseMove(int x, int y, uint32_t flags)
{
    // Tool branch: when the cursor sprite has a picture, the system cursor is blanked and the
    // sprite follows the pointer.
    if (!SpaceDown() && ToolTakes(x, y)) {
        if (m_cursor.Picture()) {
            if (m_window && m_window->PlatformWindow()) {
                if (const platform::CustomCursor* blank = BlankCursor())
                    m_window->PlatformWindow()->SetCursor(*blank);
            }
            m_cursor.SetVisible(1);
            m_cursor.MoveImageTo(x, y);
        }
        if (m_window)
            m_window->SetFocus(this, false);
        // A move that arrives with flags 0 clears m_pressed, so a release that was never delivered
        // does not keep a drag going.
        if (flags == 0)
            m_pressed = 0;
        const int tx = x - m_area.left, ty = y - m_area.top;
        // The tool gets the previous and the new area-relative points. The stored point advances
        // only when the tool takes the move.
        if (m_tool->OnMouseMove(m_pressed, m_lastX, m_lastY, tx, ty)) {
            m_lastX = tx;
            m_lastY = ty;
            return;
        }
    } else {
        if (m_cursor.IsVisible()) {
            m_cursor.Invalidate();
            m_cursor.SetVisible(0);
        }
        m_lastX = x;
        m_lastY = y;
        // With no tool, hovering over the picture claims the keyboard focus when TakeFocusIfFree
        // allows it.
        if (!m_tool && !ChildFromPoint(x, y) && InPicture(x, y))
            TakeFocusIfFree();
        if (!ChildFromPoint(x, y) && (!m_tool || SpaceDown())) {
            if (m_panning)
                PanTo(x, y);
            OnSetCursor(x, y);
        }
    }
    CMessageSprite::OnMouseMove(x, y, flags);
}

void CSEditView::OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags)
{
    int taken = 0;
    if (m_tool) {
        // Escape is always consumed while a tool is current. The tool may handle it itself;
        // otherwise the endTool hook ends the tool. The base handler is not called.
        if (key == platform::vk::Escape) {
            if (!m_tool->OnEscape() && hooks.endTool)
                hooks.endTool();
            return;
        }
        // Modifier keys and the ToolKey ranges go to the tool. The 1 passed to OnKey marks a key
        // press, where OnChar passes 0 for a character. Space only refreshes the cursor, taken at
        // the canvas centre.
        if (key == platform::vk::Shift || key == platform::vk::Control)
            taken = m_tool->OnModifierKey(key);
        else if (ToolKey(key))
            taken = m_tool->OnKey(key, 1);
        else if (key == platform::vk::Space)
            OnSetCursor(Width() / 2, Height() / 2);
    }
    if (taken)
        return;
    // Delete is not handled directly: it is posted as a command to the canvas itself and handled
    // when that message arrives.
    if (key == platform::vk::Delete)
        PostSpriteMessage(MSG_MENU_COMMAND, kCmdDeleteOrFill, 0, this);
    CMessageSprite::OnKeyDown(key, repeat, flags);
}

void CSEditView::OnKeyUp(uint32_t key, uint32_t flags)
{
    if (m_tool) {
        // The modifier call is the same on release as on press, so the tool must read the key
        // state itself to tell them apart.
        if (key == platform::vk::Shift || key == platform::vk::Control)
            m_tool->OnModifierKey(key);
        else if (key == platform::vk::Space)
            OnSetCursor(Width() / 2, Height() / 2);
    }
    CMessageSprite::OnKeyUp(key, flags);
}

void CSEditView::OnChar(uint32_t character, uint32_t repeat, uint32_t flags)
{
    // Control characters below 32 are not passed to the tool as text.
    if (m_tool && character >= 32)
        m_tool->OnKey(character, 0);
    CMessageSprite::OnChar(character, repeat, flags);
}

void CSEditView::OnCaptureReleased()
{
    // A capture taken away mid-drag ends the drag too.
    m_panning = 0;
    if (m_tool)
        m_tool->OnCaptureLost();
}

// Returning 1 for the tool leaves the cursor as the tool set it. Without a tool, or with Space
// held, a hand or the program's cursor shows over a picture larger than the view.
int CSEditView::OnSetCursor(int x, int y)
{
    const bool space = SpaceDown();
    if (m_tool && !space && ToolTakes(x, y))
        return 1;
    if ((!m_tool || space) && m_imageWidth.load() > 0 && InPicture(x, y) && !WholeImageVisible() && m_window) {
        if (theAppResources.hasCursor && m_window->PlatformWindow())
            m_window->PlatformWindow()->SetCursor(theAppResources.cursor);
        else
            m_window->SetCursor(platform::StandardCursor::Hand);
        return 1;
    }
    return CMessageSprite::OnSetCursor(x, y);
}

// ---------------------------------------------------------------------------------------------
// Messages, buttons and menus

int CSEditView::OnSpriteMessage(SpriteMessage* m)
{
    if (!m)
        return CMessageSprite::OnSpriteMessage(m);
    // Messages from the tool's option panel or one of its direct children, and MSG_ALGORITHM
    // messages with no sender, go to the tool and skip the switch below.
    if (m_tool) {
        bool fromPanel = false;
        if (CSprite* panel = m_tool->optionPanel) {
            fromPanel = m->sender == panel;
            if (!fromPanel) {
                // The sender is compared, never dereferenced: it may be gone by now.
                platform::ScopedLock lock(panel->Lock());
                for (CSprite* child : panel->Children())
                    fromPanel = fromPanel || child == m->sender;
            }
        }
        if (fromPanel || (m->code == int32_t(MSG_ALGORITHM) && !m->sender)) {
            m_tool->OnPanelMessage(m);
            return CMessageSprite::OnSpriteMessage(m);
        }
    }
    switch (m->code) {
    case MSG_SCROLL_LINE_UP:
    case MSG_SCROLL_LINE_DOWN: {
        // One line step is 16 screen pixels converted to image pixels: 8 at zoom 2 and 160 at zoom
        // 0.1. SetOrigin clamps the result.
        const int step = int(16 / m_zoom) * (m->code == MSG_SCROLL_LINE_UP ? -1 : 1);
        if (m->sender == &m_verticalBar)
            SetOrigin(m_visible.left, m_visible.top + step);
        else
            SetOrigin(m_visible.left + step, m_visible.top);
        break;
    }
    case MSG_SCROLL_POS:
        // Dragging a bar sets the origin on that axis from the bar's position.
        if (m->sender == &m_verticalBar)
            SetOrigin(m_visible.left, m_verticalBar.m_position.load());
        else
            SetOrigin(m_horizontalBar.m_position.load(), m_visible.top);
        break;
    case MSG_MENU_COMMAND: {
        // Id 1 fits the picture. Ids 2–10 index kMenuZooms, so id 2 gives 8, id 5 gives 1 and id
        // 10 gives 0.1. The canvas commands go to RunCanvasCommand, 22004 copies, and any other id
        // goes to the current tool.
        const int id = int(m->param1);
        static constexpr double kMenuZooms[] = {8, 4, 2, 1, 0.666667, 0.5, 0.333333, 0.25, 0.1};
        if (id == 1)
            FitToWindow();
        else if (id >= 2 && id <= 10)
            SetZoom(kMenuZooms[id - 2]);
        else if (id >= kCmdSelectAll && id <= kCmdSelectionToMask)
            RunCanvasCommand(*this, id);
        else if (id == 22004) {
            if (hooks.copyToClipboard)
                hooks.copyToClipboard();
        } else if (m_tool)
            m_tool->OnPanelMessage(m);
        break;
    }
    case MSG_PANEL_CLICK:
        OnPanelClick(int32_t(m->param1));
        break;
    // Handles the message posted by RequestRender, then tells the hook the view is up to date.
    case MSG_VIEW_RENDER:
        RenderView();
        if (hooks.viewRendered)
            hooks.viewRendered();
        break;
    default:
        break;
    }
    return CMessageSprite::OnSpriteMessage(m);
}

void CSEditView::OnPanelClick(int32_t id)
{
    // Ignores ids that belong to neither panel, so a message meant for another panel does nothing
    // here.
    if (!m_topPanel.FindItem(id) && !m_selectionPanel.FindItem(id))
        return;
    auto endTool = [this] {
        if (hooks.endTool)
            hooks.endTool();
    };
    const SRect p = m_pictureRect;
    switch (id) {
    case kZoomInButton:
    case kZoomOutButton: {
        const SPoint c = ScreenToImage(1, (p.left + p.right) / 2, (p.top + p.bottom) / 2);
        StepZoom(id == kZoomInButton ? 1 : 0, c.x, c.y);
        break;
    }
    case kBestFitButton:
        FitToWindow();
        break;
    // Real size is zoom 1 with the top-left of the image at the top-left of the view.
    case kRealSizeButton:
        {
            platform::ScopedLock lock(m_lock);
            m_zoom = 1;
        }
        m_fitted = false;
        SetOrigin(0, 0);
        break;
    case kSaveButton:
        endTool();
        SaveDocument();
        break;
    // The wizard hook runs before the tool is ended. The other commands end the tool first.
    case kWizardButton:
        if (hooks.runWizard)
            hooks.runWizard();
        endTool();
        break;
    case kInfoButton:
        endTool();
        ShowPhotoInfo();
        break;
    case kAddImageButton:
        endTool();
        AddImageAsLayer();
        break;
    case kPrintButton:
        endTool();
        PrintPicture();
        break;
    case kZoomBadgeButton:
        ShowZoomMenu();
        break;
    case kApplyButton:
        if (hooks.applyToHost)
            hooks.applyToHost();
        break;
    case kDropSelectionButton:
        if (m_window)
            m_window->HideTooltip();
        DropSelection();
        break;
    case kFeatherButton:
        RunCanvasCommand(*this, kCmdFeather);
        break;
    // Passes the selection only when it has pixels, and null otherwise.
    case kSmartEraseButton:
        if (CZDDoc* doc = m_document)
            SmartErase(doc->selection.data ? &doc->selection : nullptr);
        break;
    case kSelectionMoreButton:
        // Both menus are closed and released before the hook rebuilds them. The menu opens at the
        // right end of the 80-pixel selection strip.
        if (m_window && m_selectionMenu.Window()) {
            m_selectionMenu.Close(0);
            m_selectionMenu.ReleaseResources(0);
            m_modifyMenu.Close(0);
            m_modifyMenu.ReleaseResources(0);
            if (hooks.buildSelectionMenu && hooks.buildSelectionMenu(m_selectionMenu, m_modifyMenu)) {
                const SRect r = m_selectionPanel.Rect();
                const SPoint corner = LocalToWindowPoint({r.left + 80, r.top});
                m_selectionMenu.Track(this, corner.x, corner.y, true, true);
            }
        }
        break;
    default:
        break;
    }
    // The strip is reset after every click, since the command may have opened a box or a menu
    // while the strip still held the press.
    m_topPanel.OnCaptureReleased();
    m_topPanel.SetAllDirty(1);
}

void CSEditView::ShowZoomMenu()
{
    if (!m_window || !m_zoomMenu.Window())
        return;
    FillZoomStepMenu(m_zoomMenu);
    // The zoom menu opens at the top-right corner of the canvas area.
    const SPoint corner = LocalToWindowPoint({m_area.right, m_area.top});
    m_zoomMenu.Track(this, corner.x, corner.y, true, false);
}

// ---------------------------------------------------------------------------------------------
// Composition (UI thread) and drawing (render thread)

void CSEditView::RequestRender()
{
    // The exchange lets only one render message be pending at a time. If posting fails, the flag
    // is reset so a later request can try again. Compose clears the flag when it starts, so
    // changes made during composition post again.
    if (!m_renderRequested.exchange(1) && !PostSpriteMessage(MSG_VIEW_RENDER, 0, 0, this))
        m_renderRequested.store(0);
}

// The buffers the render thread reads are freed under m_lock. The spare and composite buffers are
// only used on this thread. The stale histogram and the full dirty mark make the next paint
// rebuild them.
void CSEditView::FreeViewBuffers()
{
    {
        platform::ScopedLock lock(m_lock);
        FreeImageBuffer(m_viewBuffer);
        FreePlane8(m_outline);
        m_outline = Plane8{};
    }
    FreeImageBuffer(m_spareBuffer);
    FreeImageBuffer(m_composite);
    m_histogramStale = true;
    SetAllDirty(1);
}

void CSEditView::CompositeLayerIntoView(ImageBuffer16& composite, const CZDLayer& layer)
{
    ComposeLayerIntoView(composite, layer, m_visible, m_zoom);
}

void CSEditView::RenderView()
{
    // Called when the document may have changed: the histogram follows.
    m_histogramStale = true;
    Compose();
}

// A partial render that reuses the last Compose's buffers. It returns 0 after falling back to a
// full Compose when anything no longer matches: document size, view size, composite, view buffer,
// picture rectangle, or spare buffer. It returns 1 when no view row is affected or the band was
// redrawn.
int CSEditView::RenderImageRows(int top, int bottom)
{
    CZDDoc* doc = m_document;
    const double z = m_zoom;
    int w = m_visible.Width(), h = m_visible.Height();
    // At zoom 1 the view size is the visible size exactly. Otherwise it is rounded, so 400 × 300
    // at 0.333333333 becomes 133 × 100, the same as in Compose.
    if (std::fabs(z - 1) > 1e-10) {
        w = std::max(1, int(w * z + 0.5));
        h = std::max(1, int(h * z + 0.5));
    }
    m_histogramStale = true;
    const bool fits = doc && UpdateImageSize() && m_knownWidth == doc->width && m_knownHeight == doc->height &&
                      w > 0 && h > 0 && m_composite.data && m_composite.width == w && m_composite.height == h &&
                      m_viewBuffer.data && m_viewBuffer.width == w && m_viewBuffer.height == h &&
                      m_pictureRect.Width() == w && m_pictureRect.Height() == h &&
                      ReuseImage(m_spareBuffer, m_spareCapacity, w, h, 4, &AllocImage8);
    if (!fits) {
        Compose();
        return 0;
    }
    int first = 0, end = 0;
    ViewRowsShowingImageRows(h, m_visible, z, top, bottom, first, end);
    if (first >= end)
        return 1;
    // Only the band's rows are cleared to the checkerboard, and only those rows of each visible
    // layer are composited, bottom layer first.
    RunRowRanges(end - first, w, [&](int a, int b) {
        FillCheckerboard(m_composite, first + a, first + b);
        return true;
    });
    {
        std::lock_guard guard(doc->lock);
        for (int i = 0; i < doc->LayerCount(); ++i) {
            const CZDLayer& layer = *doc->GetLayer(i);
            std::lock_guard layerGuard(layer.lock);
            if (layer.visible && layer.pixels.data)
                ComposeLayerRowsIntoView(m_composite, layer, m_visible, z, first, end);
        }
    }
    // The band converted aside, then copied into the shown picture under the canvas lock.
    const int rows = end - first;
    // The band is described by headers over the same memory. The 16-bit band starts at row `first`
    // of the composite. The 8-bit band starts at row 0 of the spare buffer and is then copied into
    // row `first` of the view.
    ImageBuffer16 band16 = m_composite;
    band16.data = m_composite.data + size_t(first) * size_t(w) * 4;
    band16.height = rows;
    band16.pixelCount = uint32_t(size_t(w) * size_t(rows));
    band16.byteSize = band16.pixelCount * 8;
    ImageBuffer8 band8 = m_spareBuffer;
    band8.height = rows;
    band8.pixelCount = band16.pixelCount;
    band8.byteSize = band8.pixelCount * 4;
    if (!ConvertPixels16To8(band16, band8)) {
        Compose();
        return 0;
    }
    {
        // Only the copy runs under m_lock, so the render thread sees either the old band or the
        // whole new one.
        platform::ScopedLock lock(m_lock);
        std::memcpy(m_viewBuffer.data + size_t(first) * size_t(w) * 4, band8.data, band8.byteSize);
    }
    SetAllDirty(1);
    m_renderCount.fetch_add(1);
    return 1;
}

void CSEditView::Compose()
{
    // Cleared first, so a change that arrives while composing posts a new render.
    m_renderRequested.store(0);
    // With no image, the view buffer is dropped and OnDraw paints only the background.
    if (!UpdateImageSize()) {
        {
            platform::ScopedLock lock(m_lock);
            FreeImageBuffer(m_viewBuffer);
        }
        SetAllDirty(1);
        return;
    }
    CZDDoc* doc = m_document;
    // The first composition after SetDocument adopts the document's size without resetting the
    // view.
    if (m_knownWidth == 0 && m_knownHeight == 0) {
        m_knownWidth = doc->width;
        m_knownHeight = doc->height;
    }
    // A changed document size resets the origin. SetOrigin composes again with the new size, so
    // this pass stops here.
    if (m_knownWidth != doc->width || m_knownHeight != doc->height) {
        m_knownWidth = doc->width;
        m_knownHeight = doc->height;
        SetOrigin(0, 0);
        return;
    }
    int w = m_visible.Width(), h = m_visible.Height();
    if (w <= 0 || h <= 0)
        return;
    const double z = m_zoom;
    if (std::fabs(z - 1) > 1e-10) {
        w = std::max(1, int(w * z + 0.5));
        h = std::max(1, int(h * z + 0.5));
    }
    const SRect a = m_area;
    // The picture is centred in the area: an area 800 wide with a picture 600 wide gives left =
    // 100.
    const int left = a.left + (a.Width() - w) / 2, top = a.top + (a.Height() - h) / 2;
    const SRect picture{left, top, left + w, top + h};
    if (!ReuseImage(m_composite, m_compositeCapacity, w, h, 8, &AllocImage16))
        return;
    RunRowRanges(h, w, [&](int first, int end) {
        FillCheckerboard(m_composite, first, end);
        return true;
    });
    Plane8 outline;
    int level = 0;
    bool selection = false;
    {
        std::lock_guard guard(doc->lock);
        for (int i = 0; i < doc->LayerCount(); ++i) {
            const CZDLayer& layer = *doc->GetLayer(i);
            std::lock_guard layerGuard(layer.lock);
            if (layer.visible && layer.pixels.data)
                CompositeLayerIntoView(m_composite, layer);
        }
        // The selection outline is built under the same document lock as the layers, so both
        // reflect one state of the document.
        selection = doc->selection.data != nullptr;
        if (selection)
            level = BuildOutlinePlane(doc->selection, m_visible, z, w, h, outline);
    }
    // The 8-bit picture is converted into the spare buffer. A failure leaves the shown picture as
    // it was.
    if (!ReuseImage(m_spareBuffer, m_spareCapacity, w, h, 4, &AllocImage8) ||
        !ConvertPixels16To8(m_composite, m_spareBuffer)) {
        FreePlane8(outline);
        return;
    }
    {
        platform::ScopedLock lock(m_lock);
        m_pictureRect = picture;
        // The buffers and their capacities are swapped together, so the old view becomes the next
        // spare and ReuseImage keeps an accurate capacity. Without a selection the old outline
        // stays, but m_hasSelection is 0 and it is not drawn.
        std::swap(m_viewBuffer, m_spareBuffer);
        std::swap(m_viewCapacity, m_spareCapacity);
        if (selection) {
            std::swap(m_outline, outline);
            m_outlineLevel.store(level);
        }
    }
    FreePlane8(outline);
    m_hasSelection.store(selection ? 1 : 0);
    // A view that only moved shows the same layer: its histogram stays.
    const CZDLayer* current = doc->GetCurrentLayer();
    // The histogram is recomputed when marked stale, when the current layer changed, or when none
    // exists yet.
    if (m_histogramStale || current != m_histogramLayer || !m_histogram.data) {
        UpdateHistogram();
        m_histogramLayer = current;
        m_histogramStale = false;
    }
    SetAllDirty(1);
    PlaceSelectionPanel();
    m_overlay.SetAllDirty(1);
    m_renderCount.fetch_add(1);
}

void CSEditView::UpdateHistogram()
{
    ImageBuffer8 picture;
    // The histogram is as tall as the strip minus 2, and at least 1.
    const int h = std::max(1, kTopStrip - 2);
    if (CZDDoc* doc = m_document) {
        std::lock_guard guard(doc->lock);
        const CZDLayer* layer = doc->GetCurrentLayer();
        // A text layer holds its glyphs in one colour on nothing: its histogram is one bar on
        // black. It shows the picture the text is written on (the nearest layer below that is
        // no text) instead.
        for (int i = doc->current; layer && layer->type == kLayerText && i > 0;)
            if (const CZDLayer* below = doc->GetLayer(--i); below && below->type != kLayerText) {
                layer = below;
                break;
            }
        // If every layer below is also text, the walk ends at index 0 and the text layer itself is
        // used.
        if (layer) {
            std::lock_guard layerGuard(layer->lock);
            BuildHistogramPicture(layer->pixels, h, picture);
        }
    }
    // Without a picture (no document, no layer, or nothing built), a 128-wide zero-filled one
    // takes its place, so the strip always has an icon.
    if (!picture.data && AllocImage8(picture, 128, h))
        std::memset(picture.data, 0, picture.byteSize);
    {
        platform::ScopedLock lock(m_lock);
        FreeImageBuffer(m_histogram);
        m_histogram = picture;
    }
    // The strip item is given the member buffer, which was replaced under m_lock just above.
    m_topPanel.SetItemIcon(kHistogramButton, &m_histogram);
}

// Rebuilds only the outline, for the current picture size and view, without composing the layers
// again.
void CSEditView::BuildSelectionOutline()
{
    CZDDoc* doc = m_document;
    if (!doc)
        return;
    const SRect p = m_pictureRect;
    Plane8 outline;
    int level;
    {
        std::lock_guard guard(doc->lock);
        level = BuildOutlinePlane(doc->selection, m_visible, m_zoom, p.Width(), p.Height(), outline);
    }
    {
        platform::ScopedLock lock(m_lock);
        std::swap(m_outline, outline);
        m_outlineLevel.store(level);
    }
    FreePlane8(outline);
}

void CSEditView::DrawSelectionOutline()
{
    // The phase is shared by every canvas and advances on each draw that shows an outline.
    const uint32_t phase = g_outlinePhase.fetch_add(1) + 1;
    const SRect p = m_pictureRect;
    // An outline built for another picture size (for example, before a zoom) is skipped until a
    // new one matches.
    if (m_outline.data && m_outline.width == p.Width() && m_outline.height == p.Height())
        DrawOutlineStripes(m_image, p.left, p.top, m_outline, m_outlineLevel.load(), int(phase));
}

int CSEditView::OnDraw(uint32_t time)
{
    // The render thread holds the canvas lock (CSprite::Update).
    CZDDoc* doc = m_document;
    // Without a view, an image of nonzero size or a modification reported by the document requests
    // a render. The exchange clears the flag, so each modification requests only once. The
    // background is filled only when the whole canvas is dirty.
    if (!m_viewBuffer.data) {
        const bool changed = doc && doc->modified.exchange(0);
        if (changed || m_imageWidth.load() > 0)
            RequestRender();
        if (!AllDirty() || !m_image.data)
            return 0;
        FillRows(m_image, 0, 0, m_image.width, m_image.height, kBackground);
        InvalidateRect(0, 0, 0, 0, 1);
        return 1;
    }
    if (doc && doc->modified.exchange(0))
        RequestRender();
    const int64_t second = int64_t(time / 1000);
    const bool newSecond = m_lastSecond.exchange(second) != second;
    const bool selection = m_hasSelection.load() != 0;
    // The outline marches once a second; without a selection the render thread may sleep.
    if (selection && m_window)
        m_window->RequestFrameIn(1000 - time % 1000);
    if (!m_image.data)
        return 0;
    const SRect p = m_pictureRect;
    const bool all = AllDirty() != 0;
    // Nothing is drawn unless the canvas is all dirty or a new second has begun while a selection
    // is shown.
    if (!all && (!newSecond || !selection))
        return 0;
    if (all) {
        // Only what the picture does not cover is cleared; the picture is copied over the rest.
        FillRows(m_image, 0, 0, m_image.width, p.top, kBackground);
        FillRows(m_image, 0, p.bottom, m_image.width, m_image.height, kBackground);
        FillRows(m_image, 0, p.top, p.left, p.bottom, kBackground);
        FillRows(m_image, p.right, p.top, m_image.width, p.bottom, kBackground);
    }
    const ImageBuffer8& v = m_viewBuffer;
    // The copy is clipped to the own image, in columns and in rows, so a picture larger than the
    // canvas is drawn only where it fits.
    const int x0 = std::max(0, p.left), x1 = std::min(m_image.width, p.left + v.width);
    if (x0 < x1)
        for (int y = std::max(0, p.top); y < std::min(m_image.height, p.top + v.height); ++y)
            std::memcpy(m_image.data + (size_t(y) * size_t(m_image.width) + size_t(x0)) * 4,
                        v.data + (size_t(y - p.top) * size_t(v.width) + size_t(x0 - p.left)) * 4,
                        size_t(x1 - x0) * 4);
    if (selection)
        DrawSelectionOutline();
    // A full paint invalidates everything. A marching-outline frame invalidates only the picture.
    if (all)
        InvalidateRect(0, 0, 0, 0, 1);
    else
        InvalidateRect(p.left, p.top, p.right, p.bottom, 1);
    return 1;
}

int CSEditView::Ask(const char16_t* text, int kind, int buttons)
{
    // Uses the dialogs hook when one is set, and falls back to the sprite message box otherwise.
    if (dialogs.messageBox)
        return dialogs.messageBox(text, kind, buttons);
    return SpriteMessageBox(text, kind, buttons);
}
