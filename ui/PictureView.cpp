// Picture viewer and its tool bar: fit, zoom steps about a point, panning with limits, the
// overview, the zoom badge and the caption.
#include "ui/PictureView.h"

#include "imaging/AlphaTables.h"
#include "imaging/ColourTables.h"
#include "imaging/Draw8.h"
#include "imaging/TextRender.h"
#include "ui/RenderWindow.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Key codes compared with OnKeyDown's key: the four arrows pan, and Control held with the add or
// subtract keys (keypad or main row) steps the zoom about the shown centre.
constexpr uint32_t kKeyLeft = 37, kKeyUp = 38, kKeyRight = 39, kKeyDown = 40, kKeyControl = 17;
constexpr uint32_t kKeyAdd = 107, kKeySubtract = 109, kKeyPlus = 187, kKeyMinus = 189;
// OnLButtonUp counts a release as a click only when it lies less than this many view pixels from
// the press on both axes.
constexpr int kClickSlop = 5;

// Truncates toward zero. NaN (the only value where v != v) gives 0, and values past the int range
// are clamped first so the cast stays defined. Example: Trunc(-2.7) is -2 and Trunc(1e12) is
// 2147483647.
int Trunc(double v)
{
    if (!(v == v))
        return 0;
    return int(std::clamp(v, -2147483647.0, 2147483647.0));
}

// One row of picture pixels over the view's row as BlendImage8 puts them with opacity 256 and
// alpha accumulated: an opaque pixel replaces the view's, so an opaque row is a plain copy.
void BlendRowOver(uint8_t* d, const uint8_t* p, int count, const AlphaTables&)
{
    // The AND of every alpha byte stays 0xFF only when each pixel in the row is opaque. An empty
    // row also keeps 0xFF and copies nothing.
    uint32_t all = 0xFF;
    for (int i = 0; i < count; ++i)
        all &= p[i * 4 + 3];
    if (all == 0xFF) {
        std::memcpy(d, p, size_t(count) * 4);
        return;
    }
    // The blit itself on the two rows: a translucent pixel lies over the view's straight alpha.
    const uint32_t bytes = uint32_t(count) * 4;
    // Both rows are wrapped as one-pixel-high images, so BlendImage8 can lay the picture row over
    // the view row at (0, 0).
    ImageBuffer8 target{nullptr, d, count, 1, bytes, uint32_t(count)};
    const ImageBuffer8 row{nullptr, const_cast<uint8_t*>(p), count, 1, bytes, uint32_t(count)};
    BlendImage8(target, row, 0, 0, true, 256);
}

// The source rectangle box-sampled to w x h with n x n samples a pixel exactly as ResizeImage8
// samples it, blended into the target at (x, y) a row at a time. No picture-sized buffer is
// made (a fresh one faulted its pages in every frame), and a 1:1 row is read straight from the
// picture. False where ResizeImage8 would refuse.
bool DrawSampled8(ImageBuffer8& target, const ImageBuffer8& source, SRect r, int w, int h, int n, int x,
                  int y, std::vector<uint32_t>& scratch)
{
    // An empty source cannot be sampled, so this is reported as a refusal, not as nothing to draw.
    if (!source.data || source.width <= 0 || source.height <= 0)
        return false;
    // The output size is floored at 1 before the size check. Example: w = h = 32768 needs 4 GiB
    // plus 16 bytes, which exceeds UINT32_MAX, so the result is false.
    w = std::max(w, 1), h = std::max(h, 1);
    if (n < 1 || n > 256 || uint64_t(w) * uint64_t(h) * 4 + 16 > UINT32_MAX)
        return false;
    // A zero-width rectangle means the whole picture. Any other rectangle is clamped: left and top
    // to the last pixel, right and bottom to the picture's size. It fails only if it ends up
    // inverted.
    if (r.right == r.left) {
        r = {0, 0, source.width, source.height};
    } else {
        r.left = std::clamp(r.left, 0, source.width - 1);
        r.top = std::clamp(r.top, 0, source.height - 1);
        r.right = std::clamp(r.right, 0, source.width);
        r.bottom = std::clamp(r.bottom, 0, source.height);
        if (r.right < r.left || r.bottom < r.top)
            return false;
    }
    // With one sample per pixel and no scaling, every position maps to its own pixel.
    if (r.left == 0 && r.top == 0 && r.right == source.width && r.bottom == source.height && w == source.width &&
        h == source.height)
        n = 1; // the whole picture at its size: a copy
    const AlphaTables* at = GetAlphaTables();
    // The drawn part clipped to the target. The sums are taken in 64 bits so x + w cannot
    // overflow. Nothing visible counts as success.
    const int x0 = std::max(0, x), x1 = int(std::min<int64_t>(target.width, int64_t(x) + w));
    const int y0 = std::max(0, y), y1 = int(std::min<int64_t>(target.height, int64_t(y) + h));
    if (!at || !target.data || x0 >= x1 || y0 >= y1)
        return true;
    // j0 is the number of output columns clipped off the left. The sample positions start there,
    // so clipped columns are never sampled.
    const int cols = x1 - x0, j0 = x0 - x;
    // Sample positions of the drawn columns only: from + i * (to - from) / count.
    const int64_t countX = int64_t(n) * w, countY = int64_t(n) * h;
    // Scratch holds two parts. The first is cols * n sample x positions, stored as int32. The
    // second is one gathered output row of cols packed pixels.
    scratch.resize(size_t(cols) * n + size_t(cols));
    int32_t* xs = reinterpret_cast<int32_t*>(scratch.data());
    uint32_t* row = scratch.data() + size_t(cols) * n;
    // Example: r.left 100, r.right 300, w 100, n 2 gives countX 200, so xs[i] = 100 + 2 * j0 + i.
    // Output column j therefore averages source columns 100 + 2(j0 + j) and the one after it.
    for (int64_t i = 0; i < int64_t(cols) * n; ++i)
        xs[i] = int32_t(r.left + (int64_t(j0) * n + i) * (r.right - r.left) / countX);
    // Positions never decrease. Over cols - 1 steps, a first-to-last span of exactly cols - 1
    // means every step is one pixel, so the picture row can be blended in place.
    const bool straight = n == 1 && xs[cols - 1] - xs[0] == cols - 1;
    // The per-channel sums reach at most 256 * 256 * 255. That fits in 32 bits, and dividing by
    // area gives the box average.
    const uint32_t area = uint32_t(n) * uint32_t(n);
    const size_t stride = size_t(source.width) * 4;
    for (int ty = y0; ty < y1; ++ty) {
        // i is the output row within the full w x h block, so rows clipped off the top still
        // advance the source position.
        const int64_t i = ty - y;
        uint8_t* d = target.data + (size_t(ty) * target.width + x0) * 4;
        if (n == 1) {
            // Source row for output row i. Example: top 0, height 600, countY 300 maps row 150 to
            // source row 300.
            const int sy = int(r.top + i * (r.bottom - r.top) / countY);
            const uint8_t* line = source.data + size_t(sy) * stride;
            if (straight) {
                BlendRowOver(d, line + size_t(xs[0]) * 4, cols, *at);
                continue;
            }
            const uint32_t* src = reinterpret_cast<const uint32_t*>(line);
            for (int j = 0; j < cols; ++j)
                row[j] = src[xs[j]];
        } else {
            // This holds the n source rows that feed this output row. n was checked to be at most
            // 256, so the fixed array holds them all.
            const uint8_t* lines[256];
            for (int l = 0; l < n; ++l)
                lines[l] = source.data + size_t(r.top + (i * n + l) * (r.bottom - r.top) / countY) * stride;
            for (int j = 0; j < cols; ++j) {
                uint32_t sum[4] = {0, 0, 0, 0};
                const int32_t* xk = xs + size_t(j) * n;
                for (int l = 0; l < n; ++l)
                    for (int k = 0; k < n; ++k) {
                        const uint8_t* p = lines[l] + size_t(xk[k]) * 4;
                        sum[0] += p[0];
                        sum[1] += p[1];
                        sum[2] += p[2];
                        sum[3] += p[3];
                    }
                // Averages are stored byte by byte in the source's channel order, so the packed
                // row matches the picture's layout.
                uint8_t* o = reinterpret_cast<uint8_t*>(row + j);
                for (int c = 0; c < 4; ++c)
                    o[c] = uint8_t(sum[c] / area);
            }
        }
        // The gathered or averaged row goes through the same opaque-copy-or-blend path as a
        // straight row.
        BlendRowOver(d, reinterpret_cast<const uint8_t*>(row), cols, *at);
    }
    return true;
}

} // namespace

// Ascending from 0.1 to 20. StepZoom moves to the next entry above or below the current zoom.
const double CSPicView::kZoomSteps[16] = {0.1, 0.25, 0.333333333, 0.5, 0.66666666666, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20};

double CSPicView::MenuZoom(int command)
{
    // Command 2 is 8.0 through command 10 at 0.1, in the same order as FillZoomStepMenu's labels.
    // Any other command gives 0, which OnSpriteMessage treats as no zoom.
    static const double zooms[] = {8.0, 4.0, 2.0, 1.0, 0.666667, 0.5, 0.333333, 0.25, 0.1};
    return command >= 2 && command <= 10 ? zooms[command - 2] : 0.0;
}

// ---------------------------------------------------------------------------------------------
// CSToolBar

CSToolBar::CSToolBar()
{
    SetFlags(0x1 | SF_INPUT);
    SetEnabled(1);
    // AddButton stops at kMaxButtons, so the vector never grows past this reservation.
    m_buttons.reserve(kMaxButtons);
}

CSToolBar::~CSToolBar()
{
    FreeImageList8(m_strip);
}

void CSToolBar::AddButton(int frameIndex, const char16_t* tooltip, int gap)
{
    // Buttons past kMaxButtons are dropped silently. A null tooltip becomes empty. The caption
    // stays empty, so Build passes a null caption to Setup.
    if (int(m_buttons.size()) >= kMaxButtons)
        return;
    ToolBarButton b;
    b.frameIndex = frameIndex;
    CopyTextBounded(b.tooltip, 128, tooltip ? tooltip : u"");
    b.gap = gap;
    m_buttons.push_back(b);
}

int CSToolBar::Build()
{
    // The strip is loaded once, from the skin folder first and then from the basic folder, and cut
    // into kFrameWidth-wide frames. If both loads fail, no buttons are built and 0 is returned.
    if (!m_strip.size() && !LoadUiImageStrip(UiImageFolder::Skin, u"picviewtool.png", kFrameWidth, m_strip) &&
        !LoadUiImageStrip(UiImageFolder::Basic, u"picviewtool.png", kFrameWidth, m_strip))
        return 0;
    for (ToolBarButton& r : m_buttons) {
        // Buttons already built are skipped, so Build can run again after more AddButton calls. A
        // frame index outside the strip stops the build, while earlier buttons stay.
        if (r.button)
            continue;
        if (r.frameIndex < 0 || r.frameIndex >= int(m_strip.size()))
            return 0;
        auto* b = new CSButton;
        b->SetAutoDelete(1);
        // The sprite id is frame index + 1, which becomes the low half of the command posted to
        // the parent. On any failure the button is not yet a child, so it is released and deleted
        // here.
        if (!b->Create(this, m_window, r.frameIndex + 1, 1, 0, 0, 20, 20) ||
            !b->Setup(r.caption[0] ? r.caption : nullptr, nullptr, 1, 0, 0, 20, 20) ||
            !CopyImage8(b->m_icon, *m_strip.items[r.frameIndex])) {
            b->ReleaseResources(1);
            delete b;
            return 0;
        }
        b->m_checkButton = r.check;
        b->SetTooltip(r.tooltip);
        r.button = b;
        AddChild(b);
    }
    // Laid out now, in the bar's own rectangle: they must not wait for the first resize.
    const SRect r = Rect();
    SetPos(r.left, r.top, r.Width(), r.Height());
    return 1;
}

int CSToolBar::GetLength() const
{
    // 30 per button plus 10 per gap. Example: the view's four buttons with one gap give 4 * 30 +
    // 10 = 130.
    int total = 0;
    for (const ToolBarButton& r : m_buttons)
        total += 30 + (r.gap ? 10 : 0);
    return total;
}

void CSToolBar::SetPos(int x, int y, int width, int height)
{
    CSprite::SetPos(x, y, width, height);
    SetAllDirty(1);
    // A bar wider than tall lays its buttons out in a row; otherwise they form a column. Each
    // button is square with the bar's short side. Example: height 30 with the view's buttons puts
    // them at 0, 30, 70 and 100, so m_total is 130.
    const bool row = width > height;
    int at = 0;
    for (ToolBarButton& r : m_buttons) {
        if (r.gap)
            at += 10;
        if (r.button) {
            if (row)
                r.button->SetPos(at, 0, height, height);
            else
                r.button->SetPos(0, at, width, width);
        }
        at += row ? height : width;
    }
    m_total = at;
}

void CSToolBar::ReleaseResources(int flag)
{
    // Only the button records are dropped. A later Build needs fresh AddButton calls.
    m_buttons.clear();
    FreeImageList8(m_strip);
    CSprite::ReleaseResources(flag);
}

int CSToolBar::OnSpriteMessage(SpriteMessage* message)
{
    // Only commands from the bar's own children are forwarded, as (Id() << 16) + their id.
    // Example: Id() 1 and frame 3 (id 4) give 0x10004, which is kCmdRealSize.
    if (message && message->code == MSG_COMMAND && message->sender && message->sender->Parent() == this) {
        auto* parent = dynamic_cast<CMessageSprite*>(m_parent);
        if (parent && (parent->Flags() & SF_INPUT))
            ::PostSpriteMessage(parent, MSG_COMMAND, (intptr_t(Id()) << 16) + message->param1, 0, this);
    }
    return CMessageSprite::OnSpriteMessage(message);
}

// ---------------------------------------------------------------------------------------------
// CSPicView

CSPicView::CSPicView()
{
    SetFlags(0x1 | SF_INPUT);
    SetEnabled(1);
}

CSPicView::~CSPicView()
{
    // The tool bar and menu are members, so they are detached and released here, and the view's
    // image buffers are freed.
    RemoveChild(&m_toolBar);
    m_toolBar.ReleaseResources(1);
    m_zoomMenu.Close(0);
    m_zoomMenu.ReleaseResources(1);
    FreeImageBuffer(m_badge);
    FreeImageBuffer(m_captionImage);
    FreeImageBuffer(m_view16);
}

int CSPicView::OnCreate()
{
    BuildGammaTables(); // 16-bit pictures are shown through them

    // Frames 0, 1, 3 and 4 give ids 1, 2, 4 and 5, which become kCmdZoomIn, kCmdZoomOut,
    // kCmdRealSize and kCmdBestFit. The gap of 1 sets the third button apart.
    m_toolBar.AddButton(0, UiText(u"zoomin"), 0);
    m_toolBar.AddButton(1, UiText(u"zoomout"), 0);
    m_toolBar.AddButton(3, UiText(u"realsize"), 1);
    m_toolBar.AddButton(4, UiText(u"bestfit"), 0);
    if (!m_toolBar.Create(this, m_window, 1, 2, 4, 4, 4 + m_toolBar.GetLength(), 34) || !m_toolBar.Build())
        return 0;
    AddChild(&m_toolBar);
    // The zoom menu: a top-level sprite of the window, shown when the badge is pressed.
    if (!m_zoomMenu.Create(nullptr, m_window, 2, 201, 0, 0, 100, 100))
        return 0;
    m_zoomMenu.SetVisible(0);
    const SRect r = Rect();
    // The picture area lies below the tool bar's strip (top 35), with 4-pixel margins. SetPos
    // recomputes it with the same numbers.
    m_area = {4, 35, r.Width() - 4, r.Height() - 4};
    return 1;
}

void FillZoomStepMenu(CSMenu& menu)
{
    // The menu is emptied and refilled on each opening, so its items are always the best-fit
    // entry, a separator and the nine fixed zooms.
    menu.Close(0);
    menu.ReleaseResources(0);
    menu.AddItem(u"F", 1, UiText(u"bestfit"), nullptr);
    menu.AddItem(nullptr, 0, nullptr, nullptr);
    static constexpr const char16_t* kLabels[] = {u"800%", u"400%", u"200%", u"100%", u"67%",
                                                  u"50%",  u"33%",  u"25%",  u"10%"};
    for (int i = 0; i < 9; ++i)
        menu.AddItem(nullptr, 2 + i, kLabels[i], nullptr);
}

void CSPicView::OpenZoomMenu()
{
    // The menu needs both the view's window and its own window, or nothing opens.
    if (!m_window || !m_zoomMenu.Window())
        return;
    FillZoomStepMenu(m_zoomMenu);
    const SRect badge = Badge();
    // Badge() is in view coordinates from the last frame. Track takes window coordinates, so the
    // corner is converted.
    const SPoint corner = LocalToWindowPoint({badge.right, badge.bottom});
    m_zoomMenu.Track(this, corner.x, corner.y, true, false);
}

void CSPicView::PictureSize(int& w, int& h) const
{
    // The 8-bit picture wins when both are set. Without a picture both sizes are 0.
    w = m_picture8 ? m_picture8->width : m_picture16 ? m_picture16->width : 0;
    h = m_picture8 ? m_picture8->height : m_picture16 ? m_picture16->height : 0;
}

void CSPicView::PostToParent(intptr_t p1, intptr_t p2)
{
    // A message goes only to a parent that takes input (SF_INPUT), the same rule the tool bar
    // uses.
    auto* parent = dynamic_cast<CMessageSprite*>(m_parent);
    if (parent && (parent->Flags() & SF_INPUT))
        ::PostSpriteMessage(parent, MSG_VIEW_CHANGED, p1, p2, this);
}

void CSPicView::NotifyViewChanged()
{
    // Zooms under 0.1, which a best fit of a large picture can give, post no move.
    if (m_zoom >= 0.1)
        PostToParent(kViewMoved, 0);
}

void CSPicView::SetImage8(const ImageBuffer8* picture, const char16_t* caption)
{
    // A picture with no data or a non-positive size is passed as null, which SetPicture treats as
    // clearing the 8-bit slot.
    const bool has = picture && picture->data && picture->width > 0 && picture->height > 0;
    SetPicture(has ? picture : nullptr, nullptr, 8, caption);
}

void CSPicView::SetImage16(const ImageBuffer16* picture, const char16_t* caption)
{
    const bool has = picture && picture->data && picture->width > 0 && picture->height > 0;
    SetPicture(nullptr, has ? picture : nullptr, 16, caption);
}

// One of the two pictures becomes the shown one; a null or empty picture clears only the slot
// it was given for (8 or 16 bits).
void CSPicView::SetPicture(const ImageBuffer8* picture8, const ImageBuffer16* picture16, int slot,
                           const char16_t* caption)
{
    {
        platform::ScopedLock lock(m_lock);
        // A new picture replaces both pointers, because one argument is always null. Its size is
        // recorded for RenderView's change check, and the zoom and scroll are reset by a fit.
        if (picture8 || picture16) {
            m_picture8 = picture8;
            m_picture16 = picture16;
            PictureSize(m_pictureWidth, m_pictureHeight);
            FitToView();
        } else if (slot == 8) {
            m_picture8 = nullptr;
        } else {
            m_picture16 = nullptr;
        }
        // The caption image is freed so DrawCaption renders the new caption on the next full
        // redraw.
        CopyTextBounded(m_caption, 64, caption ? caption : u"");
        FreeImageBuffer(m_captionImage);
        // The 16-bit view buffer is kept only while a 16-bit picture is shown.
        if (!m_picture16)
            FreeImageBuffer(m_view16);
    }
    SetAllDirty(1);
    m_needsBadge.store(1);
}

void CSPicView::FitToView()
{
    int pw, ph;
    PictureSize(pw, ph);
    if (pw <= 0 || ph <= 0)
        return;
    // The fit is the smaller of the width and height ratios, never above 1, so small pictures stay
    // at real size. Example: area 800x600 and picture 1600x900 give min(0.5, 0.667, 1) = 0.5.
    const double aw = std::max(1, m_area.Width()), ah = std::max(1, m_area.Height());
    StoreZoom(std::min({aw / pw, ah / ph, 1.0}));
    ScrollTo(0, 0);
    NotifyViewChanged();
    m_needsBadge.store(1);
}

// The render thread reads the zoom under the view's lock (the badge, the view's frame).
void CSPicView::StoreZoom(double zoom)
{
    platform::ScopedLock lock(m_lock);
    m_zoom = zoom;
}

void CSPicView::ScrollTo(int x, int y)
{
    platform::ScopedLock lock(m_lock);
    int pw, ph;
    PictureSize(pw, ph);
    // A zoom of 0 or less is taken as 1. The visible span in picture pixels is the area divided by
    // the zoom. Example: width 800, zoom 2, x 1500, picture 1600 wide gives right 1900, so x
    // becomes 1200 and right 1600. A span wider than the picture pins x to 0.
    const double zoom = m_zoom > 0 ? m_zoom : 1.0;
    x = std::max(0, x);
    y = std::max(0, y);
    int right = x + Trunc(std::max(0, m_area.Width()) / zoom);
    int bottom = y + Trunc(std::max(0, m_area.Height()) / zoom);
    if (right > pw) {
        x = std::max(0, x - (right - pw));
        right = pw;
    }
    if (bottom > ph) {
        y = std::max(0, y - (bottom - ph));
        bottom = ph;
    }
    m_source = {x, y, right, bottom};
    SetAllDirty(1);
}

SPoint CSPicView::ViewToImage(int x, int y) const
{
    // Outside the shown picture, or with no zoom, the result is (0, 0). Otherwise the offset is
    // rounded half up and kept inside the source. Example: zoom 2 and 5 pixels in gives 2.5 + 0.5,
    // so left + 3.
    if (!OnShown(x, y) || m_zoom <= 0)
        return {0, 0};
    const SRect shown = Shown();
    const int px = m_source.left + Trunc((x - shown.left) / m_zoom + 0.5);
    const int py = m_source.top + Trunc((y - shown.top) / m_zoom + 0.5);
    return {std::min(px, m_source.right - 1), std::min(py, m_source.bottom - 1)};
}

SPoint CSPicView::ShownCentreInPicture() const
{
    const SRect shown = Shown();
    return ViewToImage((shown.left + shown.right) / 2, (shown.top + shown.bottom) / 2);
}

void CSPicView::StepZoom(bool in, int x, int y)
{
    // While m_zoomLock is set, wheel, key and tool bar steps do nothing.
    if (m_zoomLock)
        return;
    const double old = m_zoom;
    double zoom = old;
    if (in) {
        // Zooming in from below 0.1 lands on 0.1. Otherwise it takes the first step above the
        // current zoom; index 0 is skipped because 0.1 cannot exceed an old zoom of at least 0.1.
        // Example: 1.5 becomes 2. At 20 or more the zoom is unchanged.
        if (old < 0.1) {
            zoom = 0.1;
        } else if (old < 20) {
            for (int i = 1; i < 16; ++i)
                if (kZoomSteps[i] > old) {
                    zoom = kZoomSteps[i];
                    break;
                }
        }
    } else {
        // Zooming out above 20 lands on 20. Otherwise it takes the largest step below the current
        // zoom. Example: 0.7 becomes 0.66666666666. At 0.1 or less the zoom is unchanged.
        if (old > 20) {
            zoom = 20;
        } else if (old > 0.1) {
            for (int i = 15; i >= 0; --i)
                if (kZoomSteps[i] < old) {
                    zoom = kZoomSteps[i];
                    break;
                }
        }
    }
    if (zoom == old)
        return;
    StoreZoom(zoom);
    // The origin is set so picture point (x, y) sits at the area's centre: half the area in
    // picture pixels at the new zoom. Example: width 800, zoom 2, x 1000 gives ox 800. ScrollTo
    // then clamps it.
    const int ox = x - Trunc(m_area.Width() / (2 * zoom));
    const int oy = y - Trunc(m_area.Height() / (2 * zoom));
    NotifyViewChanged();
    ScrollTo(ox, oy);
    m_needsBadge.store(1);
}

void CSPicView::SetZoom(double zoom)
{
    // Under the zoom lock only real size (1.0) is allowed. NaN, non-positive values and the
    // current zoom are ignored.
    if (m_zoomLock && zoom != 1.0)
        return;
    if (!(zoom > 0) || zoom == m_zoom)
        return;
    const SPoint p = ShownCentreInPicture();
    const double old = m_zoom;
    // This keeps the shown centre point at the same view offset. Its distance in view pixels at
    // the old zoom is divided by the new zoom. Example: p.x 500, left 300, old 1, new 2 gives 200
    // / 2 = 100, so ox is 400.
    const int ox = p.x - Trunc(Trunc((p.x - m_source.left) * old) / zoom);
    const int oy = p.y - Trunc(Trunc((p.y - m_source.top) * old) / zoom);
    StoreZoom(zoom);
    NotifyViewChanged();
    ScrollTo(ox, oy);
    m_needsBadge.store(1);
}

void CSPicView::SyncWith(const CSPicView* other)
{
    // The other view's zoom and top-left are copied. ScrollTo clamps them to this view's own
    // picture and area.
    if (!other || other == this || !(other->m_zoom > 0))
        return;
    StoreZoom(other->m_zoom);
    ScrollTo(other->m_source.left, other->m_source.top);
    m_needsBadge.store(1);
}

void CSPicView::NavigatorJump(int x, int y)
{
    const SRect n = Navigator();
    // Only presses inside the last frame's navigator count. The press is mapped to a picture pixel
    // with rounding, then half the visible span is subtracted so that pixel becomes the centre.
    // Example: a 150-wide box, picture 3000, x 75 gives 1500; width 800 at zoom 1 gives ox 1100.
    if (n.IsEmpty() || x < n.left || x >= n.right || y < n.top || y >= n.bottom)
        return;
    int pw, ph;
    PictureSize(pw, ph);
    const int nw = n.Width(), nh = n.Height();
    const int ox = int((int64_t(x - n.left) * pw + nw / 2) / nw) - Trunc(m_area.Width() / m_zoom + 0.5) / 2;
    const int oy = int((int64_t(y - n.top) * ph + nh / 2) / nh) - Trunc(m_area.Height() / m_zoom + 0.5) / 2;
    NotifyViewChanged();
    ScrollTo(ox, oy);
    if (m_zoomLock)
        PostToParent(kViewDragEnded, 0);
}

void CSPicView::SetPos(int x, int y, int width, int height)
{
    CSprite::SetPos(x, y, width, height);
    SetAllDirty(1);
    // The bar is fixed at 30 high. The area and the caption room depend on the new width, so the
    // area is recomputed, the caption re-rendered later, and the source re-clamped.
    m_toolBar.SetPos(4, 4, m_toolBar.GetLength(), 30);
    {
        platform::ScopedLock lock(m_lock);
        m_area = {4, 35, width - 4, height - 4};
        FreeImageBuffer(m_captionImage);
    }
    ScrollTo(m_source.left, m_source.top);
}

SRect CSPicView::GetFocusRect()
{
    // Without a picture the focus rectangle is empty.
    if (!HasPicture())
        return {};
    return LocalToWindowRect(m_area);
}

void CSPicView::BuildZoomBadge()
{
    // The lock covers m_zoom, which the render thread reads. Without a picture the badge stays
    // freed, so OnDraw draws no badge.
    platform::ScopedLock lock(m_lock);
    FreeImageBuffer(m_badge);
    if (!HasPicture())
        return;
    char16_t text[16] = {};
    char narrow[16];
    // The zoom is shown as a rounded percent. Example: 0.666... gives 66.67 + 0.5, so "67%". The
    // ASCII digits are widened to char16_t one by one.
    std::snprintf(narrow, sizeof narrow, "%d%%", Trunc(m_zoom * 100 + 0.5));
    for (int i = 0; narrow[i] && i < 15; ++i)
        text[i] = char16_t(narrow[i]);
    ImageBuffer8 coverage;
    if (!RenderTextLocked(text, coverage, nullptr, 0, 200, nullptr))
        return;
    const ImageBuffer8* frame = SharedUiImage(u"roundframe.png");
    // The badge is 20 pixels wider than the text and 24 high, with the text 10 pixels in and
    // centred vertically. If the frame is missing or allocation fails, the badge stays empty.
    if (frame && AllocImage8(m_badge, coverage.width + 20, 24)) {
        TileFrame8(m_badge, *frame, 0, 0);
        FillThroughMask8(m_badge, coverage, 10, (24 - coverage.height) / 2, 0xDCDCDC);
    }
    FreeImageBuffer(coverage);
}

void CSPicView::DrawCaption()
{
    if (!m_caption[0] || !HasPicture())
        return;
    // The room is the view's width minus the tool bar and 70 pixels kept for the badge. The
    // caption is re-rendered only when it is missing or too wide, then centred in that room within
    // the top 35 rows.
    const int room = Width() - m_toolBar.Width() - 70;
    if (room < 1)
        return;
    if (!m_captionImage.data || m_captionImage.width > room) {
        FreeImageBuffer(m_captionImage);
        if (!RenderTextLocked(m_caption, m_captionImage, nullptr, 14, room, nullptr))
            return;
    }
    FillThroughMask8(m_image, m_captionImage, m_toolBar.Width() + 8 + (room - m_captionImage.width) / 2,
                     (35 - m_captionImage.height) / 2, 0x808080);
}

int CSPicView::OnDraw(uint32_t)
{
    // exchange clears the request and takes it in one step. A request made after it stays set for
    // the next frame.
    if (m_needsBadge.exchange(0)) {
        BuildZoomBadge();
        SetAllDirty(1);
    }
    // A full redraw clears the image, so the picture must be drawn again too. Setting
    // m_needsRender makes the render step below run in this same frame.
    if (AllDirty() && m_image.data) {
        std::memset(m_image.data, 0, m_image.byteSize);
        m_needsRender.store(1);
        DrawCaption();
        if (HasPicture() && m_badge.data) {
            // The badge sits 4 pixels from the right edge, centred in the top 36 rows. Its
            // rectangle is stored for the press and cursor tests.
            const int bx = m_image.width - m_badge.width - 4, by = (36 - m_badge.height) / 2;
            BlendImage8(m_image, m_badge, bx, by, true, 256);
            WriteRect(m_badgeRect, {bx, by, bx + m_badge.width, by + m_badge.height});
        }
        InvalidateRect(0, 0, 0, 0, 1);
    }
    // Returns 1 only when the picture area was rendered this frame.
    if (!m_needsRender.exchange(0))
        return 0;
    RenderView();
    return 1;
}

void CSPicView::RenderView()
{
    platform::ScopedLock lock(m_lock);
    if (!HasPicture() || !m_image.data)
        return;
    int pw, ph;
    PictureSize(pw, ph);
    if (pw != m_pictureWidth || ph != m_pictureHeight) {
        // The picture changed its size under the view: drawn in this frame with the source
        // fitted to it. Left to a refresh, the view stayed empty whenever the refresh's mark
        // came before this frame's end, which clears it.
        m_pictureWidth = pw;
        m_pictureHeight = ph;
        ScrollTo(m_source.left, m_source.top);
    }
    int w = m_source.Width(), h = m_source.Height();
    if (w <= 0 || h <= 0)
        return;
    // Within 1e-10 of 1 the source size is used unscaled; otherwise it is rounded and floored at
    // 1. Shrinking uses 2 x 2 samples a pixel.
    if (std::fabs(m_zoom - 1) > 1e-10) {
        w = std::max(1, Trunc(w * m_zoom + 0.5));
        h = std::max(1, Trunc(h * m_zoom + 0.5));
    }
    const int samples = m_zoom < 1 ? 2 : 1;
    const SRect s = m_source;
    // The picture is centred in the area. Example: area left 4 and width 792 with w 600 gives x =
    // 4 + 96 = 100.
    const int x = m_area.left + (m_area.Width() - w) / 2;
    const int y = m_area.top + (m_area.Height() - h) / 2;
    // If sampling fails, m_shown keeps the previous frame's rectangle.
    if (m_picture8) {
        if (!DrawSampled8(m_image, *m_picture8, s, w, h, samples, x, y, m_rowScratch))
            return;
    } else {
        // Kept between frames: a fresh view-sized buffer faults its pages in every time.
        if (!ResizeImage16To8(*m_picture16, m_view16, w, h, samples, s.left, s.top, s.right, s.bottom))
            return;
        const AlphaTables* at = GetAlphaTables();
        // The 16-bit view is clipped to the image and blended row by row through the same
        // opaque-copy path as 8-bit rows.
        const int x0 = std::max(0, x), x1 = std::min(m_image.width, x + m_view16.width);
        for (int ty = std::max(0, y); at && x0 < x1 && ty < std::min(m_image.height, y + m_view16.height); ++ty)
            BlendRowOver(m_image.data + (size_t(ty) * m_image.width + x0) * 4,
                         m_view16.data + (size_t(ty - y) * m_view16.width + (x0 - x)) * 4, x1 - x0, *at);
    }
    // Input maps points through this rectangle, so it must match what was just drawn.
    WriteRect(m_shown, {x, y, x + w, y + h});
    // The navigator is drawn only when less than half the picture's pixels are visible; otherwise
    // it is cleared so presses miss it. Example: a 700x700 source of 1000x1000 is 490000 < 500000,
    // so it is drawn.
    if (int64_t(s.Width()) * s.Height() < int64_t(pw) * ph / 2)
        DrawNavigator();
    else
        WriteRect(m_navigator, {});
    InvalidateRect(m_area.left, m_area.top, m_area.right, m_area.bottom, 1);
}

void CSPicView::DrawNavigator()
{
    // It is cleared first, so an area smaller than kNavigatorMinArea, or a failed thumbnail,
    // leaves no navigator to hit.
    WriteRect(m_navigator, {});
    if (m_area.Width() < kNavigatorMinArea || m_area.Height() < kNavigatorMinArea)
        return;
    int pw, ph;
    PictureSize(pw, ph);
    // The box is 150 on the picture's long side, the other side proportional and at least 3.
    // Example: 3000x1500 gives 150x75. It sits 1 pixel inside the area's top right corner.
    const int bw = pw > ph ? 150 : std::max(3, pw * 150 / ph);
    const int bh = pw > ph ? std::max(3, ph * 150 / pw) : 150;
    const int right = m_area.right - 1, top = m_area.top + 1;
    const SRect n{right - bw, top, right, top + bh};
    WriteRect(m_navigator, n);
    const SRect v{n.left + int(int64_t(bw) * m_source.left / pw), n.top + int(int64_t(bh) * m_source.top / ph),
                  n.left + int(int64_t(bw) * m_source.right / pw), n.top + int(int64_t(bh) * m_source.bottom / ph)};
    ImageBuffer8 thumb;
    // The thumbnail is 2 pixels smaller each way so it fits inside the one-pixel border, with 2 x
    // 2 samples a pixel.
    const int ok = m_picture8 ? ResizeImage8(*m_picture8, thumb, bw - 2, bh - 2, 2)
                              : ResizeImage16To8(*m_picture16, thumb, bw - 2, bh - 2, 2);
    if (!ok)
        return;
    // The border is lifted toward 255 with (p + 512) / 3, the visible part lightened with (p +
    // 255) / 2, and the rest halved. The thumbnail is then blended over at half opacity.
    for (int y = std::max(0, n.top); y < std::min(m_image.height, n.bottom); ++y)
        for (int x = std::max(0, n.left); x < std::min(m_image.width, n.right); ++x) {
            uint8_t* p = m_image.data + (size_t(y) * m_image.width + x) * 4;
            const bool border = y == n.top || y == n.bottom - 1 || x == n.left || x == n.right - 1;
            const bool inside = x >= v.left && x < v.right && y >= v.top && y < v.bottom;
            for (int c = 0; c < 4; ++c)
                p[c] = uint8_t(border ? (p[c] + 512) / 3 : inside ? (p[c] + 255) / 2 : p[c] / 2);
        }
    BlendImage8(m_image, thumb, n.left + 1, n.top + 1, true, 128);
    FreeImageBuffer(thumb);
    const int cx = (v.left + v.right) / 2, cy = (v.top + v.bottom) / 2;
    // One pixel at the visible part's centre is overwritten with fixed bytes, if it lies inside
    // the image.
    if (cx >= 0 && cy >= 0 && cx < m_image.width && cy < m_image.height)
        std::memcpy(m_image.data + (size_t(cy) * m_image.width + cx) * 4, "\0\0\0\xFF", 4);
}

void CSPicView::OnMouseWheel(int x, int y, int delta)
{
    // The low 16 bits of delta, read as signed, give the direction. Off the picture, mid-drag or
    // at zero the wheel does nothing. The point under the cursor becomes the new centre.
    if (!OnShown(x, y) || m_dragging || int16_t(delta) == 0)
        return;
    const SPoint p = ViewToImage(x, y);
    StepZoom(int16_t(delta) > 0, p.x, p.y);
}

void CSPicView::OnMouseMove(int x, int y, uint32_t flags)
{
    // The origin is the anchor pixel minus the cursor's offset in picture pixels, so the grabbed
    // pixel stays under the cursor.
    if (m_dragging) {
        NotifyViewChanged();
        // The same rounding on both axes, so a diagonal drag does not drift.
        const SRect shown = Shown();
        ScrollTo(m_dragAnchor.x - Trunc((x - shown.left) / m_zoom + 0.5),
                 m_dragAnchor.y - Trunc((y - shown.top) / m_zoom + 0.5));
        return;
    }
    // Off the picture, moves not delivered through capture go to the child under the point, in its
    // coordinates.
    if (!OnShown(x, y) && !(flags & kCaptureDelivery))
        if (CMessageSprite* child = ChildFromPoint(x, y)) {
            const SRect r = child->Rect();
            child->OnMouseMove(x - r.left, y - r.top, flags);
            return;
        }
    OnSetCursor(x, y);
}

void CSPicView::OnLButtonDown(int x, int y, uint32_t flags)
{
    const SRect n = Navigator(), b = Badge();
    // A press on the navigator jumps. Otherwise a drag starts only when part of the picture is
    // hidden, with capture so moves keep coming off the view. The press point is kept for the
    // click test either way.
    if (HasPicture() && OnShown(x, y) && !m_dragging) {
        int pw, ph;
        PictureSize(pw, ph);
        if (!n.IsEmpty() && x >= n.left && x < n.right && y >= n.top && y < n.bottom) {
            NavigatorJump(x, y);
        } else if (m_source.left != 0 || m_source.top != 0 || m_source.right != pw || m_source.bottom != ph) {
            m_dragging = 1;
            if (m_window)
                m_window->SetCapture(this);
            m_dragAnchor = ViewToImage(x, y);
        }
        m_pressPoint = {x, y};
        return;
    }
    if (HasPicture() && x >= b.left && x < b.right && y >= b.top && y < b.bottom) {
        OpenZoomMenu();
        return;
    }
    if (!(flags & kCaptureDelivery))
        if (CMessageSprite* child = ChildFromPoint(x, y)) {
            const SRect r = child->Rect();
            child->OnLButtonDown(x - r.left, y - r.top, flags);
        }
}

void CSPicView::OnLButtonUp(int x, int y, uint32_t flags)
{
    // A click posts the picture pixel packed as (y << 16) + x. A release that moved after a drag
    // posts drag-ended. A drag's release is never forwarded to children.
    const bool click = std::abs(x - m_pressPoint.x) < kClickSlop && std::abs(y - m_pressPoint.y) < kClickSlop;
    const bool wasDragging = m_dragging != 0;
    if (click && m_clickReporting && OnShown(x, y)) {
        const SPoint p = ViewToImage(x, y);
        PostToParent(kViewClicked, intptr_t((uint32_t(p.y) << 16) + uint32_t(p.x)));
    } else if (!click && wasDragging) {
        PostToParent(kViewDragEnded, 0);
    }
    if (wasDragging) {
        m_dragging = 0;
        if (m_window)
            m_window->ReleaseCapture(this);
        return;
    }
    if (!(flags & kCaptureDelivery))
        if (CMessageSprite* child = ChildFromPoint(x, y)) {
            const SRect r = child->Rect();
            child->OnLButtonUp(x - r.left, y - r.top, flags);
        }
}

int CSPicView::OnSetCursor(int x, int y)
{
    if (!m_window)
        return 0;
    const SRect n = Navigator(), b = Badge();
    // Cursor precedence over the picture: the navigator's cross, then the program cursor, then the
    // chosen standard cursor, then size-all when panning is possible. The badge shows a hand.
    if (HasPicture() && OnShown(x, y)) {
        int pw, ph;
        PictureSize(pw, ph);
        if (!n.IsEmpty() && x >= n.left && x < n.right && y >= n.top && y < n.bottom) {
            m_window->SetCursor(platform::StandardCursor::Cross);
            return 1;
        }
        if (m_programCursor && m_window->PlatformWindow()) {
            m_window->PlatformWindow()->SetCursor(*m_programCursor);
            return 1;
        }
        if (m_hasCustomCursor) {
            m_window->SetCursor(m_customCursor);
            return 1;
        }
        const bool whole = m_source.left == 0 && m_source.top == 0 && m_source.right == pw && m_source.bottom == ph;
        if (!whole) {
            m_window->SetCursor(platform::StandardCursor::SizeAll);
            return 1;
        }
    } else if (HasPicture() && x >= b.left && x < b.right && y >= b.top && y < b.bottom) {
        m_window->SetCursor(platform::StandardCursor::Hand);
        return 1;
    }
    return CMessageSprite::OnSetCursor(x, y);
}

void CSPicView::OnKeyDown(uint32_t key, uint32_t, uint32_t)
{
    if (!HasPicture() || !(m_zoom > 0))
        return;
    // Arrows move by 50 view pixels expressed in picture pixels. Example: zoom 2 gives 25, zoom
    // 0.25 gives 200. ScrollTo clamps at the edges.
    const int step = Trunc(50 / m_zoom);
    int dx = 0, dy = 0;
    switch (key) {
    case kKeyLeft: dx = -step; break;
    case kKeyRight: dx = step; break;
    case kKeyUp: dy = -step; break;
    case kKeyDown: dy = step; break;
    default: break;
    }
    if (dx || dy) {
        NotifyViewChanged();
        ScrollTo(m_source.left + dx, m_source.top + dy);
        return;
    }
    const bool ctrl = m_window && m_window->PlatformWindow() && m_window->PlatformWindow()->IsKeyDown(kKeyControl);
    if (!ctrl)
        return;
    if (key == kKeyAdd || key == kKeyPlus || key == kKeySubtract || key == kKeyMinus) {
        const SPoint p = ShownCentreInPicture();
        StepZoom(key == kKeyAdd || key == kKeyPlus, p.x, p.y);
    }
}

int CSPicView::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->code == MSG_COMMAND) {
        const SPoint p = ShownCentreInPicture();
        // Tool bar steps zoom about the shown centre. Real size jumps to the top-left corner. Menu
        // command 1 fits, and 2 to 10 keep the centre through SetZoom. Every message still reaches
        // the base handler.
        switch (message->param1) {
        case kCmdZoomIn: StepZoom(true, p.x, p.y); break;
        case kCmdZoomOut: StepZoom(false, p.x, p.y); break;
        case kCmdRealSize:
            StoreZoom(1.0);
            NotifyViewChanged();
            m_needsBadge.store(1);
            ScrollTo(0, 0);
            break;
        case kCmdBestFit: FitToView(); break;
        default: break;
        }
    } else if (message && message->code == MSG_MENU_COMMAND) {
        if (message->param1 == 1)
            FitToView();
        else if (const double z = MenuZoom(int(message->param1)); z > 0)
            SetZoom(z);
    }
    return CMessageSprite::OnSpriteMessage(message);
}
