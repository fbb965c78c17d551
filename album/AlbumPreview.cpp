// The album preview: opening animation, fit, zoom steps, drag, edge zones, swipes, stepping with
// a decode thread and a four-frame cross-fade.
#include "album/AlbumPreview.h"

#include "imaging/Draw8.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "ui/RenderWindow.h"
#include "ui/TicketRegistry.h"
#include "ui/UiResources.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using platform::String16;

namespace {

// Key codes compared in OnKeyDown: Escape closes the preview, Left and Right step to the previous
// or next photo.
constexpr uint32_t kKeyEscape = 27, kKeyLeft = 37, kKeyRight = 39;
// In OnLButtonUp a press whose horizontal travel is under kClickSlop counts as a click and one
// beyond kSwipeDistance as a swipe; travel from 5 to 80 pixels inclusive does nothing.
constexpr int kClickSlop = 5;
constexpr int kSwipeDistance = 80;

// Sets every pixel to black with the given alpha, reading the buffer as width*height packed 4-byte
// pixels. The dimmed background is 192 for the view and the cross-fade, and 160 while opening.
void FillColour(ImageBuffer8& image, uint8_t alpha)
{
    if (!image.data)
        return;
    const size_t n = size_t(image.width) * size_t(image.height);
    for (size_t i = 0; i < n; ++i) {
        uint8_t* p = image.data + i * 4;
        p[0] = p[1] = p[2] = 0;
        p[3] = alpha;
    }
}

// Nearest-pixel copy of the whole source into the rectangle of the target, at an opacity
// (0..256) over what is there.
void DrawScaledNearest(ImageBuffer8& target, const ImageBuffer8& source, const SRect& r, int opacity)
{
    // An empty target rectangle or a missing buffer draws nothing; the temporary scaled copy is
    // freed after the blend.
    const int w = r.Width(), h = r.Height();
    if (!source.data || !target.data || w <= 0 || h <= 0)
        return;
    ImageBuffer8 scaled;
    if (!ResizeImage8(source, scaled, w, h, 1))
        return;
    BlendImage8(target, scaled, r.left, r.top, true, opacity);
    FreeImageBuffer(scaled);
}

// The call to RequestFrame is compiled only when the window type has one; otherwise AskFrame does
// nothing. Open calls it once per opening frame.
template <class W>
void AskFrame(W* window)
{
    if constexpr (requires { window->RequestFrame(); })
        window->RequestFrame();
}

} // namespace

// NextZoomStep walks this table in order, so it must stay ascending. Fit can set a zoom that is
// not a step, such as 0.2; the wheel then moves to the neighbouring steps.
const double CSAlbumPreview::kZoomSteps[kZoomStepCount] = {0.1, 0.25, 0.333333333, 0.5, 0.66666666666, 1, 2, 3,
                                                            4,   5,    6,           7,   8,             9, 10, 20};

CSAlbumPreview::CSAlbumPreview()
{
    // The decode thread starts here and waits on m_decodeWake until StartDecode or
    // StopDecodeThread wakes it.
    SetFlags(Flags() | SF_INPUT | SF_NO_MOUSE_FOCUS);
    m_loader = [](const char16_t* path, ImageBuffer8& out) { return LoadImage8Shown(path, out); };
    m_decodeThread = std::thread([this] { DecodeLoop(); });
}

CSAlbumPreview::~CSAlbumPreview()
{
    // The thread is stopped before the buffers go, and they are freed under the sprite's lock so
    // the render thread never draws a freed buffer.
    StopDecodeThread();
    platform::ScopedLock lock(m_lock);
    FreeImageBuffer(m_picture);
    FreeImageBuffer(m_oldView);
    FreeImageBuffer(m_newView);
}

void CSAlbumPreview::SetPictureLoader(PictureLoader loader)
{
    // DecodeLoop copies m_loader under this mutex for each request, so a new loader applies from
    // the next request on, not to a decode already running. A null loader restores the default.
    std::lock_guard<std::mutex> lock(m_decodeMutex);
    m_loader = loader ? std::move(loader)
                      : PictureLoader([](const char16_t* path, ImageBuffer8& out) { return LoadImage8Shown(path, out); });
}

// ---------------------------------------------------------------------------------------------
// Paths and loading

void CSAlbumPreview::ClearPaths()
{
    m_paths.clear();
    m_index = 0;
}

void CSAlbumPreview::AddPath(const char16_t* path)
{
    // A null path is ignored and a path longer than kPathMax is dropped whole. Duplicates are
    // kept; OpenAt finds the first.
    if (!path)
        return;
    String16 p(path);
    if (p.size() > size_t(kPathMax))
        return; // never cut to another file's name
    m_paths.push_back(std::move(p));
}

void CSAlbumPreview::DecodeLoop()
{
    // The queue has one slot: a request that arrives during a decode overwrites m_request, and the
    // loop picks up only that newest one on its next turn.
    std::unique_lock<std::mutex> lock(m_decodeMutex);
    for (;;) {
        m_decodeWake.wait(lock, [this] { return m_decodeStop || m_hasRequest; });
        if (m_decodeStop)
            return;
        DecodeRequest request = m_request;
        m_hasRequest = false;
        m_decodeBusy = true;
        PictureLoader loader = m_loader;
        lock.unlock();
        // The decode runs with no lock held: the UI and render threads go on.
        ImageBuffer8 picture;
        // Success needs a loader, a non-zero return from it and a buffer with data; any of these
        // missing gives 0.
        const int ok = loader && loader(request.path.c_str(), picture) && picture.data ? 1 : 0;
        lock.lock();
        // An earlier answer that nobody took is freed here, so only the latest decode's picture is
        // ever held.
        FreeImageBuffer(m_decoded);
        m_decoded = picture; // the buffer record moves; nothing is copied
        picture = ImageBuffer8{};
        m_doneNumber = request.number;
        m_doneResult = ok;
        m_answerPending = true;
        lock.unlock();
        // Posted before the decode counts as finished: whoever waits for it (a closing window
        // among them) finds no post still on its way.
        ::PostSpriteMessage(this, kMsgDecoded, intptr_t(request.number), 0, this);
        lock.lock();
        // m_decodeBusy stays true until after the post, so WaitForDecode cannot return while a
        // kMsgDecoded message is still being posted.
        m_decodeBusy = false;
        m_decodeDone.notify_all();
    }
}

// Sets the stop flag, then wakes both the decode thread, which leaves its loop, and any
// WaitForDecode caller, which returns. After the thread has been joined, joinable is false, so a
// second call from the destructor after ReleaseResources skips the join.
void CSAlbumPreview::StopDecodeThread()
{
    {
        std::lock_guard<std::mutex> lock(m_decodeMutex);
        m_decodeStop = true;
    }
    m_decodeWake.notify_all();
    m_decodeDone.notify_all();
    if (m_decodeThread.joinable())
        m_decodeThread.join();
}

void CSAlbumPreview::StartDecode(uint32_t number, const String16& path)
{
    {
        std::lock_guard<std::mutex> lock(m_decodeMutex);
        // Replaces a request the thread has not picked up yet; the number lets TakeDecoded tell
        // the newest answer from older ones.
        m_request = {number, path};
        m_hasRequest = true;
    }
    m_decodeWake.notify_all();
}

int CSAlbumPreview::WaitForDecode()
{
    uint32_t number = 0;
    {
        std::unique_lock<std::mutex> lock(m_decodeMutex);
        // Returns once nothing is queued and no decode is running, or once the thread is stopping;
        // only then is there no answer still to come.
        m_decodeDone.wait(lock, [this] { return m_decodeStop || (!m_hasRequest && !m_decodeBusy); });
        if (!m_answerPending)
            return 0;
        number = m_doneNumber;
    }
    return TakeDecoded(number);
}

// Called both from WaitForDecode and from the kMsgDecoded message, and whichever comes first takes
// the answer. For example, OpenAt's wait takes answer 5; when the posted message with number 5
// arrives later, nothing is pending and it returns 0.
int CSAlbumPreview::TakeDecoded(uint32_t number)
{
    ImageBuffer8 picture;
    int ok = 0;
    {
        std::lock_guard<std::mutex> lock(m_decodeMutex);
        if (!m_answerPending || m_doneNumber != number)
            return 0;
        m_answerPending = false;
        ok = m_doneResult;
        picture = m_decoded;
        m_decoded = ImageBuffer8{};
    }
    // Only the newest request counts; a failed decode changes nothing.
    const bool current = number == m_lastRequest && m_requestedIndex >= 0 && m_requestedIndex < int(m_paths.size());
    if (ok && current)
        SwapIn(picture, m_requestedIndex, m_animState.load() != kOpening && IsVisible());
    // After SwapIn, `picture` holds the previous picture; otherwise it holds the unused decoded
    // one. Either way it is freed here.
    FreeImageBuffer(picture);
    return ok && current ? 1 : 0;
}

// Blocks the calling thread until the decode finishes; the busy indicator shows meanwhile.
int CSAlbumPreview::OpenAt(const char16_t* path)
{
    if (!path)
        return 0;
    int found = -1;
    for (size_t i = 0; i < m_paths.size() && found < 0; ++i)
        if (m_paths[i] == path)
            found = int(i);
    if (found < 0)
        return 0;
    if (m_window)
        m_window->BeginBusy({});
    m_requestedIndex = found;
    StartDecode(++m_lastRequest, m_paths[size_t(found)]);
    const bool loaded = WaitForDecode() != 0;
    if (m_window)
        m_window->EndBusy();
    m_index = found; // also after a failure: the preview then shows no picture and a click closes it
    if (!loaded) {
        // Clearing the picture makes HasPicture false, so OnLButtonDown closes on any click.
        platform::ScopedLock lock(m_lock);
        FreeImageBuffer(m_picture);
        m_visible = m_pictureRect = SRect{};
    }
    return loaded ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Geometry

SRect CSAlbumPreview::FitRect(int left, int top, int right, int bottom) const
{
    // The area is inset by one pixel a side, which leaves room for the outline drawn one pixel
    // outside the picture.
    const SRect area{left + 1, top + 1, right - 1, bottom - 1};
    const int W = area.Width(), H = area.Height();
    int w = 0, h = 0;
    {
        platform::ScopedLock lock(m_lock);
        w = m_picture.width;
        h = m_picture.height;
    }
    if (!m_picture.data || w <= 0 || h <= 0 || W <= 0 || H <= 0)
        return area;
    int fw = w, fh = h;
    if (w > W || h > H) {
        // The aspect ratios are compared by cross-multiplying in 64 bits. For example, a 400x300
        // picture in a 200x200 area gives 200*300 = 60000 < 200*400 = 80000, so the width limits
        // it: 200x150, placed 25 pixels down. A picture that already fits is only centred, never
        // enlarged.
        if (int64_t(W) * h < int64_t(H) * w) {
            fw = W;
            fh = std::max(1, int(int64_t(h) * W / w));
        } else {
            fh = H;
            fw = std::max(1, int(int64_t(w) * H / h));
        }
    }
    const int x = area.left + (W - fw) / 2, y = area.top + (H - fh) / 2;
    return {x, y, x + fw, y + fh};
}

void CSAlbumPreview::Fit()
{
    const int W = m_view.Width(), H = m_view.Height();
    {
        platform::ScopedLock lock(m_lock);
        const int w = m_picture.width, h = m_picture.height;
        if (m_picture.data && w > 0 && h > 0 && W > 0 && H > 0) {
            // Same comparison as FitRect, with the zoom capped at 1. For example, 4000x3000 in an
            // 800x600 view: 2400000 is not less than 2400000, so z = 600/3000 = 0.2.
            const double z = int64_t(W) * h < int64_t(H) * w ? double(W) / w : double(H) / h;
            m_zoom = std::min(z, 1.0);
        } else {
            m_zoom = 1.0;
        }
    }
    SetOrigin(0, 0);
}

void CSAlbumPreview::SetOrigin(int x, int y)
{
    PlaceView(x, y);
    // Outside the lock: an invalidation reaches the parents' tile maps.
    Invalidate();
}

void CSAlbumPreview::PlaceView(int x, int y)
{
    platform::ScopedLock lock(m_lock);
    const int pw = m_picture.data ? m_picture.width : 0, ph = m_picture.data ? m_picture.height : 0;
    const int W = m_view.Width(), H = m_view.Height();
    if (pw <= 0 || ph <= 0 || m_zoom <= 0) {
        m_visible = m_pictureRect = SRect{};
        m_viewDirty.store(1);
        return;
    }
    // The span is the view size in picture pixels; for example, an 800-pixel view at zoom 0.5
    // spans 1600.
    const int spanX = int(W / m_zoom), spanY = int(H / m_zoom);
    SRect v;
    v.left = std::max(0, x);
    v.top = std::max(0, y);
    v.right = v.left + spanX;
    v.bottom = v.top + spanY;
    // Keeps the shown part inside the picture. For example, pw 1000, zoom 2, W 800 and x 900 give
    // a span of 400 and right 1300, clamped to 1000 with left 600. A picture narrower than the
    // span shows whole from 0.
    if (v.right > pw) {
        v.right = pw;
        v.left = std::max(0, pw - spanX);
    }
    if (v.bottom > ph) {
        v.bottom = ph;
        v.top = std::max(0, ph - spanY);
    }
    m_visible = v;
    // Where the shown part lands: its size at the zoom, centred in the view.
    int ow = v.Width(), oh = v.Height();
    // At zoom 1 no rounding is done, so the picture rectangle is exactly the visible part's size.
    if (std::abs(m_zoom - 1.0) > 1e-10) {
        ow = int(std::lround(v.Width() * m_zoom));
        oh = int(std::lround(v.Height() * m_zoom));
    }
    const int left = (W - ow) / 2, top = (H - oh) / 2;
    m_pictureRect = {left, top, left + ow, top + oh};
    // Marks the view so the next OnDraw redraws it with the new placement.
    m_viewDirty.store(1);
}

SRect CSAlbumPreview::VisibleRect() const
{
    platform::ScopedLock lock(m_lock);
    return m_visible;
}

SRect CSAlbumPreview::PictureRect() const
{
    platform::ScopedLock lock(m_lock);
    return m_pictureRect;
}

int CSAlbumPreview::PictureWidth() const
{
    platform::ScopedLock lock(m_lock);
    return m_picture.data ? m_picture.width : 0;
}

int CSAlbumPreview::PictureHeight() const
{
    platform::ScopedLock lock(m_lock);
    return m_picture.data ? m_picture.height : 0;
}

bool CSAlbumPreview::HasPicture() const
{
    platform::ScopedLock lock(m_lock);
    return m_picture.data != nullptr;
}

uint32_t CSAlbumPreview::PicturePixel(int x, int y) const
{
    platform::ScopedLock lock(m_lock);
    if (!m_picture.data || x < 0 || y < 0 || x >= m_picture.width || y >= m_picture.height)
        return 0;
    uint32_t v;
    // Reads the pixel's four bytes in memory order; a point outside the picture, or no picture,
    // gives 0.
    std::memcpy(&v, m_picture.data + (size_t(y) * m_picture.width + x) * 4, 4);
    return v;
}

SPoint CSAlbumPreview::PicturePoint(int x, int y) const
{
    platform::ScopedLock lock(m_lock);
    const double z = m_zoom > 0 ? m_zoom : 1.0;
    // Inverse of PlaceView's mapping. For example, pictureRect.left 100, zoom 0.5, visible.left 0
    // and x 300 give (300-100)/0.5 = 400. The result is clamped into the picture.
    int px = int(std::lround((x - m_pictureRect.left) / z)) + m_visible.left;
    int py = int(std::lround((y - m_pictureRect.top) / z)) + m_visible.top;
    px = std::clamp(px, 0, std::max(0, m_picture.width - 1));
    py = std::clamp(py, 0, std::max(0, m_picture.height - 1));
    return {px, py};
}

double CSAlbumPreview::NextZoomStep(double zoom, bool up)
{
    // The 1e-9 tolerance treats a zoom equal to a rounded table entry (such as 1/3) as that step,
    // so it moves to the next entry, not the same one. For example, 0.2 goes up to 0.25 and down
    // to 0.1; 25 goes down to 20. Going past either end returns the zoom unchanged.
    if (up) {
        if (zoom < kZoomSteps[0])
            return kZoomSteps[0];
        for (double s : kZoomSteps)
            if (s > zoom + 1e-9)
                return s;
        return zoom;
    }
    if (zoom > kZoomSteps[kZoomStepCount - 1])
        return kZoomSteps[kZoomStepCount - 1];
    for (int i = kZoomStepCount - 1; i >= 0; --i)
        if (kZoomSteps[i] < zoom - 1e-9)
            return kZoomSteps[i];
    return zoom;
}

int CSAlbumPreview::ZoomAt(int x, int y, bool forward)
{
    // No zoom happens while dragging or with the pointer outside the picture rectangle.
    if (!HasPicture() || m_dragging)
        return 0;
    {
        const SRect r = PictureRect();
        if (x < r.left || y < r.top || x >= r.right || y >= r.bottom)
            return 0;
    }
    const SPoint p = PicturePoint(x, y);
    double zoom;
    {
        platform::ScopedLock lock(m_lock);
        const bool whole = m_visible.left == 0 && m_visible.top == 0 && m_visible.right == m_picture.width &&
                           m_visible.bottom == m_picture.height;
        // Zooming out stops once the whole picture shows, so the wheel never shrinks it below the
        // fitted size.
        if (!forward && whole)
            return 0;
        zoom = NextZoomStep(m_zoom, forward);
        if (zoom == m_zoom)
            return 0;
        m_zoom = zoom;
    }
    // The point under the pointer comes to the middle of the view.
    const int W = m_view.Width(), H = m_view.Height();
    // The picture point under the pointer becomes the centre of the new origin. For example, p.x
    // 1000, W 800 and zoom 2 give origin x 1000 - 200 = 800; PlaceView then clamps it.
    SetOrigin(int(p.x - W / 2.0 / zoom), int(p.y - H / 2.0 / zoom));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Showing, closing, stepping

void CSAlbumPreview::SetPos(int x, int y, int width, int height)
{
    CMessageSprite::SetPos(x, y, width, height);
    // The view rectangle is local, at 0,0. Placing it again at the current visible corner keeps
    // the zoom and position, clamped to the new size.
    m_view = {0, 0, width, height};
    SetOrigin(VisibleRect().left, VisibleRect().top);
}

void CSAlbumPreview::Open(const SRect& from, const SRect& to, const SRect& view)
{
    SetPos(view.left, view.top, view.Width(), view.Height());
    SetVisible(1);
    m_animState.store(kOpening);
    // Nine frames with a cubic ease: frame 4 (f 0.5) gives t = 32 and frame 8 gives 256. The
    // rectangle moves from `from` to `to` by t/256, and the weight is capped at 255. Each frame
    // sleeps on the calling thread.
    for (int i = 0; i <= 8; ++i) {
        const double f = double(i) / 8.0;
        const int t = int(f * f * f * 256.0);
        {
            platform::ScopedLock lock(m_lock);
            m_animRect = {(from.left * (256 - t) + to.left * t) / 256, (from.top * (256 - t) + to.top * t) / 256,
                          (from.right * (256 - t) + to.right * t) / 256,
                          (from.bottom * (256 - t) + to.bottom * t) / 256};
            // OnDraw turns this weight into an opacity of (2w+230)/3, from 76 at the first frame
            // to 246 at the last.
            m_animWeight.store(std::clamp(t, 0, 255));
        }
        Invalidate();
        AskFrame(m_window);
        if (m_framePauseMs > 0)
            platform::SleepMs(uint32_t(m_framePauseMs));
    }
    m_animState.store(kShowing);
    Fit();
    if (m_window) {
        m_window->SetCapture(this);
        CMessageSprite* before = m_window->Focus();
        if (before != this) {
            // Focus is recorded only when it was elsewhere; the ticket lets Close check with
            // IsTicketFor that the recorded sprite is still the same one.
            m_focusBefore = before;
            m_focusBeforeTicket = before ? before->Ticket() : 0;
        }
        m_window->SetFocus(this, false);
    }
}

void CSAlbumPreview::Close()
{
    // This makes any decode still running or queued not current, so TakeDecoded drops its answer.
    ++m_lastRequest; // answers still on their way are dropped
    const bool shown = IsVisible() != 0;
    if (m_window && shown) {
        const SRect r = LocalToWindowRect(PictureRect());
        if (!r.IsEmpty())
            m_window->PlayFadeEffect(nullptr, r.left, r.top, r.right, r.bottom);
    }
    if (m_framePauseMs > 0)
        platform::SleepMs(uint32_t(m_framePauseMs));
    SetVisible(0);
    // Any drag or press ends, and the fade buffers and animation state are reset under the lock so
    // the render thread sees a consistent state.
    m_dragging = m_pressed = false;
    {
        platform::ScopedLock lock(m_lock);
        FreeImageBuffer(m_oldView);
        FreeImageBuffer(m_newView);
        m_animState.store(kShowing);
    }
    Invalidate();
    if (m_window) {
        m_window->ReleaseCapture(this);
        if (m_parent)
            m_parent->Invalidate();
        // The keys go back to where they were (the grid that opened the preview), not to a
        // hidden sprite that drops them.
        CMessageSprite* before = m_focusBefore;
        m_focusBefore = nullptr;
        // Focus goes back only if the preview still holds it, the recorded sprite still matches
        // its ticket, and that sprite is shown.
        if (m_window->Focus() == this && before && IsTicketFor(m_focusBeforeTicket, before) && before->IsShown())
            m_window->SetFocus(before, false);
    }
    // onClosed runs only when the preview was visible and its index names a path.
    if (shown && onClosed && m_index >= 0 && size_t(m_index) < m_paths.size())
        onClosed(m_paths[size_t(m_index)]);
}

int CSAlbumPreview::Step(bool forward)
{
    const int n = int(m_paths.size());
    if (n < 1)
        return 0;
    // Steps from the last requested index, not the shown one, so repeated quick steps keep
    // advancing while decodes are still pending.
    const int from = m_requestedIndex >= 0 && m_requestedIndex < n ? m_requestedIndex : m_index;
    // Wraps at both ends: with 3 paths, forward from 2 gives 0 and back from 0 gives 2. With one
    // path, next equals both from and m_index, so it returns 0.
    const int next = forward ? (from + 1 >= n ? 0 : from + 1) : (from - 1 < 0 ? n - 1 : from - 1);
    if (next == m_index && next == from)
        return 0;
    m_requestedIndex = next;
    // Does not wait; the answer arrives through kMsgDecoded and TakeDecoded.
    StartDecode(++m_lastRequest, m_paths[size_t(next)]);
    return 1;
}

void CSAlbumPreview::SwapIn(ImageBuffer8& picture, int newIndex, bool crossFade)
{
    // The new picture's layout and its scaled view are made before the lock: the render thread
    // keeps drawing the old one meanwhile.
    const int W = m_view.Width(), H = m_view.Height();
    const int w = picture.width, h = picture.height;
    double zoom = 1.0;
    if (W > 0 && H > 0 && w > 0 && h > 0)
        zoom = std::min(1.0, int64_t(W) * h < int64_t(H) * w ? double(W) / w : double(H) / h);
    ImageBuffer8 scaled;
    int ow = w, oh = h;
    if (std::abs(zoom - 1.0) > 1e-10) {
        ow = std::max(1, int(std::lround(std::min(w, int(W / zoom)) * zoom)));
        oh = std::max(1, int(std::lround(std::min(h, int(H / zoom)) * zoom)));
    }
    // The prescaled copy is made only for a cross-fade, with mode 2 when shrinking, as in
    // DrawView.
    if (crossFade && W > 0 && H > 0)
        ResizeImage8(picture, scaled, ow, oh, zoom < 1.0 ? 2 : 1);
    {
        platform::ScopedLock lock(m_lock);
        if (crossFade)
            CopyImage8(m_oldView, m_image);
        std::swap(m_picture, picture); // the old picture leaves through `picture`
        m_index = newIndex;
        // kSwitching makes OnDraw return at once without touching m_image between the two locked
        // blocks, while the picture has changed but its rectangle and views are not set yet.
        m_animState.store(kSwitching);
    }
    Fit();
    {
        platform::ScopedLock lock(m_lock);
        if (crossFade && m_oldView.data && scaled.data) {
            CopyImage8(m_newView, m_oldView);
            // The new view is drawn like DrawView draws (same background, picture rectangle and
            // outline), so the last fade frame matches the plain redraw that follows it.
            FillColour(m_newView, 192);
            const SRect r = m_pictureRect;
            BlendImage8(m_newView, scaled, r.left, r.top, true, 256);
            DrawRectOutline8(m_newView, 0xE6E6E6, 128, r.left - 1, r.top - 1, r.right + 1, r.bottom + 1);
        }
        // The fade runs only with two views of equal size; otherwise (no cross-fade, failed
        // resize, nothing drawn before) it goes straight to kShowing.
        if (m_oldView.data && m_newView.data && m_oldView.width == m_newView.width &&
            m_oldView.height == m_newView.height) {
            m_fadeStep.store(0);
            m_animState.store(kFading);
        } else {
            FreeImageBuffer(m_oldView);
            FreeImageBuffer(m_newView);
            m_animState.store(kShowing);
        }
    }
    FreeImageBuffer(scaled);
    m_viewDirty.store(1);
    Invalidate();
}

// ---------------------------------------------------------------------------------------------
// Drawing (render thread, under the sprite's lock)

void CSAlbumPreview::DrawView(ImageBuffer8& target)
{
    // Only the visible part of the picture is resized, straight to the picture rectangle's size,
    // in one call; without a picture only the background is drawn.
    FillColour(target, 192);
    const SRect v = m_visible;
    if (!m_picture.data || v.IsEmpty())
        return;
    const SRect r = m_pictureRect;
    ImageBuffer8 part;
    if (ResizeImage8(m_picture, part, r.Width(), r.Height(), m_zoom < 1.0 ? 2 : 1, v.left, v.top, v.right,
                     v.bottom)) {
        BlendImage8(target, part, r.left, r.top, true, 256);
        FreeImageBuffer(part);
    }
    DrawRectOutline8(target, 0xE6E6E6, 128, r.left - 1, r.top - 1, r.right + 1, r.bottom + 1);
}

int CSAlbumPreview::OnDraw(uint32_t)
{
    if (!m_image.data)
        return 0;
    // A state machine: kOpening draws the growing picture, kFading blends the two views, kFadeDone
    // falls back to the plain view, kSwitching draws nothing, and kShowing redraws only when
    // marked dirty. It returns 1 when it drew.
    const int state = m_animState.load();
    if (state == kOpening) {
        FillColour(m_image, 160);
        if (m_picture.data && !m_animRect.IsEmpty())
            DrawScaledNearest(m_image, m_picture, m_animRect, (2 * m_animWeight.load() + 230) / 3);
        return 1;
    }
    if (state == kFading) {
        const int s = m_fadeStep.load();
        // A fade frame blends only when both views exist and match the sprite's image size;
        // otherwise the step still advances.
        if (m_oldView.data && m_newView.data && m_oldView.width == m_image.width &&
            m_oldView.height == m_image.height && m_newView.width == m_image.width) {
            const size_t n = size_t(m_image.width) * size_t(m_image.height);
            const uint32_t* o = reinterpret_cast<const uint32_t*>(m_oldView.data);
            const uint32_t* nw = reinterpret_cast<const uint32_t*>(m_newView.data);
            uint32_t* t = reinterpret_cast<uint32_t*>(m_image.data);
            // (old * (4 - s) + new * s) / 4 for B, G and R, two bytes of a pixel at a time in
            // 16-bit lanes (at most 1020 each); the alpha is the new view's. Vectorises.
            const uint32_t ko = uint32_t(4 - s), kn = uint32_t(s);
            for (size_t i = 0; i < n; ++i) {
                const uint32_t a = o[i], b = nw[i];
                // Blue and red sit in separate 16-bit lanes. The largest sum is 255*4 = 1020, so
                // nothing spills across lanes, and the mask after the shift drops the bits that
                // move into the next lane. For example, s 1, old 200 and new 40 give (600 + 40) >>
                // 2 = 160.
                const uint32_t even = ((a & 0x00FF00FFu) * ko + (b & 0x00FF00FFu) * kn) >> 2 & 0x00FF00FFu;
                const uint32_t odd = (((a >> 8) & 0x00FF00FFu) * ko + ((b >> 8) & 0x00FF00FFu) * kn) >> 2 & 0x00FF00FFu;
                t[i] = ((even | odd << 8) & 0x00FFFFFFu) | (b & 0xFF000000u);
            }
        }
        // Steps 0 to 3 are drawn (step 0 is the old view alone); after step 3 the views are freed
        // and the state becomes kFadeDone.
        if (s + 1 > 3) {
            FreeImageBuffer(m_oldView);
            FreeImageBuffer(m_newView);
            m_animState.store(kFadeDone);
        } else {
            m_fadeStep.store(s + 1);
        }
        // Invalidating again on each fade frame keeps the steps going to the next frame.
        InvalidateRect(0, 0, 0, 0, 1);
        return 1;
    }
    if (state == kFadeDone) {
        // kFadeDone falls through with the view marked dirty, so this same call redraws the full
        // new view.
        m_animState.store(kShowing);
        m_viewDirty.store(1);
    }
    if (state == kSwitching)
        return 0;
    if (m_viewDirty.exchange(0) || AllDirty()) {
        DrawView(m_image);
        InvalidateRect(0, 0, 0, 0, 1);
        return 1;
    }
    return 0;
}

void CSAlbumPreview::ReleaseResources(int flag)
{
    // The window or the page is going: no decode may answer any more.
    StopDecodeThread();
    {
        platform::ScopedLock lock(m_lock);
        FreeImageBuffer(m_oldView);
        FreeImageBuffer(m_newView);
    }
    CMessageSprite::ReleaseResources(flag);
}

// ---------------------------------------------------------------------------------------------
// Input

void CSAlbumPreview::UpdateHover(int x, int y)
{
    m_hoverZone = kZoneOutside;
    const int W = m_view.Width(), H = m_view.Height();
    if (x < 0 || y < 0 || x >= W || y >= H)
        return;
    const SRect r = PictureRect();
    // margin is the space beside the fitted picture; an edge zone is at least a fifth of the view.
    // For example, W 1000 with an 800-wide picture gives margin 100, so edge 200: x < 200 is
    // previous and x >= 800 is next. With a 400-wide picture the zones cover all the space beside
    // it.
    const int margin = (W - r.Width()) / 2;
    const int edge = margin < W / 5 ? W / 5 : margin;
    // Edge zones exist only with at least two paths; otherwise the whole view is the whole or drag
    // zone.
    if (m_paths.size() >= 2 && x < edge) {
        m_hoverZone = kZonePrevious;
        return;
    }
    if (m_paths.size() >= 2 && x >= W - edge) {
        m_hoverZone = kZoneNext;
        return;
    }
    platform::ScopedLock lock(m_lock);
    const bool whole = m_picture.data && m_visible.left == 0 && m_visible.top == 0 &&
                       m_visible.right == m_picture.width && m_visible.bottom == m_picture.height;
    m_hoverZone = whole ? kZoneWhole : kZoneDrag;
}

void CSAlbumPreview::OnMouseWheel(int x, int y, int delta)
{
    ZoomAt(x, y, delta > 0);
}

void CSAlbumPreview::OnMouseMove(int x, int y, uint32_t)
{
    if (m_dragging) {
        double z;
        SRect r;
        {
            platform::ScopedLock lock(m_lock);
            z = m_zoom > 0 ? m_zoom : 1.0;
            r = m_pictureRect;
        }
        // Keeps the grabbed picture point under the pointer. For example, dragStart.x 500, picture
        // rectangle left 0, zoom 2 and x 300 give origin 500 - 150 = 350.
        SetOrigin(m_dragStart.x - int(std::lround((x - r.left) / z)), m_dragStart.y - int((y - r.top) / z));
        return;
    }
    UpdateHover(x, y);
    OnSetCursor(x, y);
}

int CSAlbumPreview::OnSetCursor(int, int)
{
    if (!m_window)
        return 1;
    // The cursors are loaded once, on the first call. A previous or next cursor that fails to load
    // leaves that zone with the arrow.
    static platform::CustomCursor previous, next, hand;
    static bool hasPrevious = false, hasNext = false;
    static const bool loaded = [] {
        hasPrevious = LoadProgramCursor(kCursorPrevious, 8, 15, previous) != 0;
        hasNext = LoadProgramCursor(kCursorNext, 23, 15, next) != 0;
        hand = BuildHandCursor();
        return true;
    }();
    (void)loaded;
    platform::Window* w = m_window->PlatformWindow();
    if (m_hoverZone == kZonePrevious && w && hasPrevious)
        w->SetCursor(previous);
    else if (m_hoverZone == kZoneNext && w && hasNext)
        w->SetCursor(next);
    else if ((m_hoverZone == kZoneDrag || m_dragging) && w)
        w->SetCursor(hand);
    else
        m_window->SetCursor(platform::StandardCursor::Arrow);
    return 1;
}

void CSAlbumPreview::OnLButtonDown(int x, int y, uint32_t)
{
    UpdateHover(x, y);
    // A click outside the view closes, and so does any click when there is no picture.
    if (m_hoverZone == kZoneOutside) {
        Close();
        return;
    }
    if (!HasPicture()) {
        // No picture (it could not be read): any click closes.
        Close();
        return;
    }
    // In the drag zone the press starts a drag at the picture point under the pointer; elsewhere
    // it is kept for OnLButtonUp to judge as a click or a swipe. The capture makes sure the
    // release comes here.
    if (m_hoverZone == kZoneDrag) {
        const SPoint p = PicturePoint(x, y);
        m_dragging = true;
        m_dragStart = p;
        if (m_window)
            m_window->SetCapture(this);
        return;
    }
    m_pressed = true;
    m_pressPoint = {x, y};
    if (m_window)
        m_window->SetCapture(this);
}

void CSAlbumPreview::OnLButtonUp(int x, int, uint32_t)
{
    if (m_pressed) {
        const int dx = x - m_pressPoint.x;
        m_pressed = false;
        // Only horizontal travel counts. The zone is the one UpdateHover set last, at the press or
        // during moves while not dragging. A click on the whole picture closes; Close releases the
        // capture itself, hence the early return.
        if (std::abs(dx) < kClickSlop) {
            if (m_hoverZone == kZonePrevious)
                Step(false);
            else if (m_hoverZone == kZoneNext)
                Step(true);
            else if (m_hoverZone == kZoneWhole) {
                m_dragging = false;
                Close();
                return;
            }
        } else if (std::abs(dx) > kSwipeDistance) {
            // Dragging leftwards (dx < 0) steps forward, to the next photo.
            Step(dx < 0);
        }
    }
    m_dragging = false;
    if (m_window)
        m_window->ReleaseCapture(this);
}

void CSAlbumPreview::OnRButtonDown(int, int, uint32_t)
{
    Close();
}

void CSAlbumPreview::OnKeyDown(uint32_t key, uint32_t, uint32_t)
{
    if (key == kKeyEscape) {
        Close();
    } else if (key == kKeyLeft) {
        Step(false);
    } else if (key == kKeyRight) {
        Step(true);
    }
}

void CSAlbumPreview::OnChar(uint32_t character, uint32_t, uint32_t)
{
    // + and - (typed: the key that gives them depends on the keyboard's layout) zoom as the
    // wheel's notches do, at the middle of what shows.
    if (character != '+' && character != '-')
        return;
    const SRect r = PictureRect();
    // With no picture the centre falls outside the picture rectangle, and ZoomAt does nothing.
    ZoomAt((r.left + r.right) / 2, (r.top + r.bottom) / 2, character == '+');
}

void CSAlbumPreview::OnCaptureReleased()
{
    // When the capture is taken away, any drag or press ends, so a later release neither steps nor
    // closes.
    m_dragging = false;
    m_pressed = false;
}

int CSAlbumPreview::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->code == kMsgDecoded) {
        // The request number travels in param1; TakeDecoded ignores any number that is not the
        // pending answer's.
        TakeDecoded(uint32_t(message->param1));
        return 1;
    }
    return CMessageSprite::OnSpriteMessage(message);
}
