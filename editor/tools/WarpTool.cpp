#include "editor/tools/WarpTool.h"

#include "algorithms/AlgorithmThread.h"
#include "editor/EditView.h"
#include "imaging/HistoryStore.h"
#include "ui/RenderWindow.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

int LayerToDocumentImage(const CZDLayer& layer, int documentWidth, int documentHeight, ImageBuffer16& picture)
{
    ImageBuffer16 out;
    if (!AllocImage16(out, documentWidth, documentHeight))
        return 0;
    std::memset(out.data, 0, out.byteSize);
    std::lock_guard guard(layer.lock);
    const ImageBuffer16& px = layer.pixels;
    const int x0 = std::max(0, layer.x), y0 = std::max(0, layer.y);
    const int x1 = int(std::min<int64_t>(documentWidth, int64_t(layer.x) + px.width));
    const int y1 = int(std::min<int64_t>(documentHeight, int64_t(layer.y) + px.height));
    for (int y = y0; y < y1 && x0 < x1 && px.data; ++y)
        std::memcpy(out.data + (size_t(y) * out.width + x0) * 4,
                    px.data + (size_t(y - layer.y) * px.width + size_t(x0 - layer.x)) * 4, size_t(x1 - x0) * 8);
    FreeImageBuffer(picture);
    picture = out;
    return 1;
}

int DocumentImageToLayer(CZDLayer& layer, const ImageBuffer16& picture)
{
    // Bounds of what the picture holds, joined with the layer's own rectangle.
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (int y = 0; y < picture.height; ++y) {
        const uint16_t* row = picture.data + size_t(y) * picture.width * 4;
        for (int x = 0; x < picture.width; ++x)
            if (row[size_t(x) * 4 + 3]) {
                left = std::min(left, x);
                right = std::max(right, x + 1);
                top = std::min(top, y);
                bottom = std::max(bottom, y + 1);
            }
    }
    std::lock_guard guard(layer.lock);
    const ImageBuffer16& old = layer.pixels;
    if (old.data) {
        left = std::min(left, layer.x);
        top = std::min(top, layer.y);
        right = std::max<int>(right, layer.x + old.width);
        bottom = std::max<int>(bottom, layer.y + old.height);
    }
    if (left >= right || top >= bottom)
        return 1;
    ImageBuffer16 grown;
    if (!AllocImage16(grown, right - left, bottom - top))
        return 0;
    std::memset(grown.data, 0, grown.byteSize);
    // The old pixels first (those beyond the document stay), then the document's part.
    for (int y = 0; y < old.height && old.data; ++y)
        std::memcpy(grown.data + (size_t(y + layer.y - top) * grown.width + size_t(layer.x - left)) * 4,
                    old.data + size_t(y) * old.width * 4, size_t(old.width) * 8);
    const int x0 = std::max(0, left), y0 = std::max(0, top);
    const int x1 = std::min(picture.width, right), y1 = std::min(picture.height, bottom);
    for (int y = y0; y < y1 && x0 < x1; ++y)
        std::memcpy(grown.data + (size_t(y - top) * grown.width + size_t(x0 - left)) * 4,
                    picture.data + (size_t(y) * picture.width + x0) * 4, size_t(x1 - x0) * 8);
    std::swap(layer.pixels, grown);
    FreeImageBuffer(grown);
    layer.x = left;
    layer.y = top;
    return 1;
}

// ---------------------------------------------------------------------------------------------

CShapeChangeTool::~CShapeChangeTool()
{
    ReleaseBuffers();
    FreeImageList8(strip);
}

void CShapeChangeTool::ReleaseBuffers()
{
    FreeImageBuffer(work);
    FreeImageBuffer(strokeStart);
    nodes.clear();
}

int CShapeChangeTool::Init(int32_t id, ImageBuffer8* iconImage, const char16_t* tooltipText)
{
    if (!CTool::Init(id, iconImage, tooltipText))
        return 0;
    if (!panel.Listed() && !panel.Create(nullptr, nullptr, 30000 + id, 5, 0, 0, 250, 40))
        return 0;
    panel.m_background = 0;
    FreeImageList8(strip);
    if (!LoadUiImageStrip(UiImageFolder::Skin, u"undoreset.png", 24, strip) || strip.size() < 2)
        return 0;
    if (!RenderBrushIcon(brush, 30))
        return 0;
    if (!panel.FindItem(kBrushItem) &&
        (!panel.AddItem(kBrushItem, 1, UiText(u"setbrushshort"), UiText(u"setbrush"), &brush.icon, 0, 5, 120, 35) ||
         !panel.AddItem(kUndoItem, 1, u"", UiText(u"undoredo"), strip[0], 120, 5, 155, 35) ||
         !panel.AddItem(kResetItem, 1, u"", UiText(u"resetorg"), strip[1], 155, 5, 185, 35)))
        return 0;
    optionPanel = &panel;
    return 1;
}

int CShapeChangeTool::SizeLimit() const
{
    const int w = document ? document->width : 1, h = document ? document->height : 1;
    return std::min(512, std::max(std::min(w, h) / 2, std::max(w, h) / 5));
}

int CShapeChangeTool::InitialSize(int w, int h)
{
    // Very large pictures would give stamps of hundreds of megabytes.
    return std::clamp(std::max(std::min(w, h) / 3, std::max(w, h) / 10), 1, kActivationSizeCap);
}

int CShapeChangeTool::ResizedSize(int size, int direction, int limit)
{
    return direction > 0 ? std::min(limit, (4 * size + 2) / 3) : std::max(1, 2 * size / 3);
}

int CShapeChangeTool::LayerIndex() const
{
    if (!document || !layer)
        return -1;
    for (int i = 0; i < document->LayerCount(); ++i)
        if (document->layers[size_t(i)].get() == layer)
            return i;
    return -1;
}

int CShapeChangeTool::BindTarget()
{
    layer = document ? document->GetCurrentLayer() : nullptr;
    if (!layer || !layer->pixels.data)
        return 0;
    added = layer->placement != 0;
    if (added)
        return LayerToDocumentImage(*layer, document->width, document->height, work);
    std::lock_guard guard(layer->lock);
    return CopyImage16(work, layer->pixels);
}

int CShapeChangeTool::Activate()
{
    document = view ? view->Document() : nullptr;
    if (!document)
        return 0;
    const int w = document->width, h = document->height;
    brush.softness = 50;
    brush.opacity = 100;
    brush.size = InitialSize(w, h);
    BuildBrushStamp(brush);
    if (RenderBrushIcon(brush, 30))
        panel.SetItemIcon(kBrushItem, &brush.icon);
    if (!BindTarget())
        return 0;
    pressed = 0;
    pending = 0;
    running = 0;
    jobsStarted = messagesSeen = 0;
    cursorX = cursorY = -1;
    BuildBrushOutline(true);
    if (!BuildMesh())
        return 0;
    modified = 0;
    return 1;
}

void CShapeChangeTool::Deactivate()
{
    FlushJobs();
    if (capture)
        EndCapture();
    pressed = 0;
    {
        platform::ScopedLock lock(view ? view->Lock() : panel.Lock());
        FreeImageBuffer(outline);
        outlineZoom = 0;
    }
    ReleaseBuffers();
    if (modified) {
        HistoryStore* history = view ? view->History() : nullptr;
        const int index = LayerIndex();
        if (history && index >= 0)
            history->AddStep(kHistoryLayer, index, UiText(u"hisShape"), false, 0, nullptr, 0);
        modified = 0;
    }
    layer = nullptr;
}

int CShapeChangeTool::BuildMesh()
{
    step = std::max(4, brush.size / 4);
    columns = (work.width + step - 1) / step;
    rows = (work.height + step - 1) / step;
    try {
        nodes.assign(size_t(columns) * size_t(rows) * 2, 0.0);
    } catch (const std::bad_alloc&) {
        nodes.clear();
        if (view && view->hooks.endTool)
            view->hooks.endTool();
        return 0;
    }
    return 1;
}

void CShapeChangeTool::BuildBrushOutline(bool lock)
{
    const Plane8& mask = brush.stamp;
    ImageBuffer8 picture;
    if (!mask.data || !AllocImage8(picture, mask.width, mask.height))
        return;
    for (uint32_t i = 0; i < picture.pixelCount; ++i) {
        uint8_t* p = picture.data + size_t(i) * 4;
        p[0] = p[1] = p[2] = 255;
        p[3] = mask.data[i];
    }
    const double zoom = view && view->Zoom() > 0 ? view->Zoom() : 1.0;
    if (zoom != 1.0) {
        const int side = std::max(1, int(mask.width * zoom));
        ImageBuffer8 scaled;
        if (ResizeImage8(picture, scaled, side, side, 2)) {
            FreeImageBuffer(picture);
            picture = scaled;
        }
    }
    auto publish = [&] {
        std::swap(outline, picture);
        outlineZoom = zoom;
    };
    if (lock && view) {
        platform::ScopedLock guard(view->Lock());
        publish();
    } else {
        publish();
    }
    FreeImageBuffer(picture);
}

void CShapeChangeTool::DrawOverlay(ImageBuffer8& overlay, uint32_t)
{
    if (!overlay.data)
        return;
    std::memset(overlay.data, 0, overlay.byteSize);
    // The outline follows the zoom from the UI thread (OnMouseMove): the stamp is the UI
    // thread's.
    const int cx = cursorX.load(), cy = cursorY.load();
    if (!outline.data || cx < 0)
        return;
    const int weight = pressed ? 32 : 64;
    const int left = cx - outline.width / 2, top = cy - outline.height / 2;
    for (int y = std::max(0, top); y < std::min(overlay.height, top + outline.height); ++y)
        for (int x = std::max(0, left); x < std::min(overlay.width, left + outline.width); ++x) {
            const uint8_t a = outline.data[(size_t(y - top) * outline.width + size_t(x - left)) * 4 + 3];
            uint8_t* p = overlay.data + (size_t(y) * overlay.width + x) * 4;
            p[0] = p[1] = p[2] = 255;
            p[3] = uint8_t((weight * a) >> 8);
        }
}

void CShapeChangeTool::PushNodes(int bx, int by, double mx, double my)
{
    const Plane8& mask = brush.stamp;
    if (!mask.data)
        return;
    for (int r = 1; r < rows - 1; ++r)
        for (int c = 1; c < columns - 1; ++c) {
            const int px = c * step + mask.width / 2 - bx;
            const int py = r * step + mask.height / 2 - by;
            if (px < 0 || py < 0 || px >= mask.width || py >= mask.height)
                continue;
            const int v = mask.data[size_t(py) * mask.width + px];
            if (v < 2)
                continue;
            double* node = &nodes[(size_t(r) * columns + c) * 2];
            node[0] -= (v >> 1) * mx / 256.0;
            node[1] -= (v >> 1) * my / 256.0;
        }
}

void CShapeChangeTool::DragSegment(int lastX, int lastY, int x, int y)
{
    if (lastX == x && lastY == y)
        return;
    const double dx = x - lastX, dy = y - lastY;
    const double length = std::sqrt(dx * dx + dy * dy);
    const double zoom = outlineZoom > 0 ? outlineZoom : 1.0;
    for (int t = 0; t < length; ++t) {
        const double l = std::min(length, double(t + 1)) - t;
        const int px = int(std::lround(lastX + dx * t / length));
        const int py = int(std::lround(lastY + dy * t / length));
        const SPoint p = ViewToImage(px, py);
        // Added layers are warped on the document-sized picture: the same coordinates.
        PushNodes(p.x, p.y, l * dx / length / zoom, l * dy / length / zoom);
    }
    StartWarpJob();
}

void CShapeChangeTool::StartWarpJob()
{
    if (theAlgorithmThread.IsBusy()) {
        pending = 1;
        return;
    }
    if (!strokeStart.data || !work.data || nodes.empty())
        return;
    g_pAlgorithmListener.store(view, std::memory_order_release);
    std::unique_ptr<double[]> copy(new double[nodes.size()]);
    std::copy(nodes.begin(), nodes.end(), copy.get());
    mesh.SetMesh(std::move(copy), columns, rows, step);
    if (StartAlgorithm(&mesh, &strokeStart, &work, nullptr, 1)) {
        ++jobsStarted;
        running = 1;
        pending = 0;
    }
}

void CShapeChangeTool::ApplyResult()
{
    if (LayerIndex() < 0 || !work.data)
        return;
    if (added) {
        DocumentImageToLayer(*layer, work);
    } else {
        std::lock_guard guard(layer->lock);
        if (layer->pixels.data && layer->pixels.byteSize == work.byteSize)
            std::memcpy(layer->pixels.data, work.data, work.byteSize);
    }
    document->modified = 1;
}

void CShapeChangeTool::FlushJobs()
{
    for (;;) {
        theAlgorithmThread.WaitIdle();
        if (running) {
            running = 0;
            modified = 1;
            ApplyResult();
        }
        if (!pending)
            break;
        pending = 0;
        StartWarpJob();
        if (!running)
            break;
    }
}

void CShapeChangeTool::OnPanelMessage(SpriteMessage* m)
{
    if (!m)
        return;
    if (m->code == int32_t(MSG_ALGORITHM)) {
        if (m->param1 < kAlgorithmJobDone)
            return; // progress
        ++messagesSeen;
        // An older job's message (its result was taken when the jobs were flushed).
        if (messagesSeen != jobsStarted || !running)
            return;
        running = 0;
        modified = 1;
        // The result goes into the layer before another job may write the picture again.
        ApplyResult();
        if (pending) {
            pending = 0;
            StartWarpJob();
        }
        if (view)
            view->RenderView();
        return;
    }
    if (m->code != int32_t(MSG_PANEL_CLICK))
        return;
    switch (int32_t(m->param1)) {
    case kBrushItem: ChooseBrush(); break;
    case kUndoItem: SwapStroke(); break;
    case kResetItem: ResetToStep(); break;
    default: break;
    }
}

void CShapeChangeTool::ChooseBrush()
{
    FlushJobs();
    const SRect at = panel.LocalToWindowRect({0, 5, 35, 35});
    if (!RunBrushDialog(brush, SizeLimit(), at.left, at.bottom))
        return;
    if (RenderBrushIcon(brush, 30))
        panel.SetItemIcon(kBrushItem, &brush.icon);
    BuildBrushOutline(true);
    BuildMesh();
}

void CShapeChangeTool::SwapStroke()
{
    FlushJobs();
    if (!strokeStart.data || strokeStart.byteSize != work.byteSize)
        return;
    std::swap(work, strokeStart);
    ApplyResult();
    if (view)
        view->RenderView();
}

void CShapeChangeTool::ResetToStep()
{
    FlushJobs();
    HistoryStore* history = view ? view->History() : nullptr;
    if (history)
        history->GoToStep(history->current, StepReplay::Force);
    FreeImageBuffer(strokeStart);
    // The replay made new layers: the target is bound again.
    if (!BindTarget() || !BuildMesh()) {
        if (view && view->hooks.endTool)
            view->hooks.endTool();
        return;
    }
    // The document is the step's again: nothing left to record.
    modified = 0;
    if (view)
        view->RenderView();
}

int CShapeChangeTool::OnButtonDown(int, int, int, uint32_t)
{
    FlushJobs();
    pressed = 1;
    if (!CopyImage16(strokeStart, work))
        pressed = 0;
    std::fill(nodes.begin(), nodes.end(), 0.0);
    return 1;
}

int CShapeChangeTool::OnButtonUp(int, int, int, uint32_t)
{
    pressed = 0;
    return 1;
}

void CShapeChangeTool::OnCaptureLost()
{
    capture = 0;
    pressed = 0;
    cursorX = cursorY = -1;
}

int CShapeChangeTool::OnMouseMove(int, int lastX, int lastY, int x, int y)
{
    if (view && view->Zoom() > 0 && view->Zoom() != outlineZoom)
        BuildBrushOutline(true);
    const SPoint p = ViewToImage(x, y);
    const bool outside = !document || p.x < 0 || p.y < 0 || p.x >= document->width || p.y >= document->height;
    auto* window = view ? view->Window() : nullptr;
    if (outside) {
        if (window)
            window->SetCursor(platform::StandardCursor::Arrow);
        if (cursorX.load() >= 0) {
            cursorX = cursorY = -1;
            if (capture)
                EndCapture();
        }
    } else {
        if (window)
            window->SetCursor(platform::StandardCursor::Cross);
        if (cursorX.load() < 0 && !capture)
            BeginCapture();
        cursorX = x;
        cursorY = y;
    }
    if (view)
        view->InvalidateOverlay();
    if (pressed)
        DragSegment(lastX, lastY, x, y);
    return 1;
}

int CShapeChangeTool::OnKey(uint32_t code, int)
{
    if (code == 43 || code == 61 || code == 65 || code == 97)
        ResizeBrush(1);
    else if (code == 45 || code == 90 || code == 122)
        ResizeBrush(-1);
    return 0;
}

void CShapeChangeTool::ResizeBrush(int direction)
{
    brush.size = ResizedSize(brush.size, direction, SizeLimit());
    BuildBrushStamp(brush);
    if (RenderBrushIcon(brush, 30))
        panel.SetItemIcon(kBrushItem, &brush.icon);
    BuildBrushOutline(true);
    if (view)
        view->InvalidateOverlay();
}
