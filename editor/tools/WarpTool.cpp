// The warp brush: the displacement mesh pushed under the brush and rendered on the worker.
#include "editor/tools/WarpTool.h"

#include "algorithms/AlgorithmThread.h"
#include "editor/EditView.h"
#include "imaging/HistoryStore.h"
#include "ui/RenderWindow.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Bounding box of two cell ranges whose bottom and right are exclusive; an empty range gives the
// other unchanged.
MeshCells Union(const MeshCells& a, const MeshCells& b)
{
    if (a.Empty())
        return b;
    if (b.Empty())
        return a;
    return {std::min(a.top, b.top), std::min(a.left, b.left), std::max(a.bottom, b.bottom), std::max(a.right, b.right)};
}

} // namespace

// Makes a document-sized picture, transparent where the layer does not reach, with the layer's
// pixels at its offset, clipped to the document: a 100-wide layer at x -30 in a 50-wide document
// fills x 0 to 50 from its columns 30 to 80. On an allocation failure it returns 0 and picture is
// untouched.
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
    // Offsets count 16-bit values, four per pixel, while copy lengths count bytes, eight per
    // pixel.
    for (int y = y0; y < y1 && x0 < x1 && px.data; ++y)
        std::memcpy(out.data + (size_t(y) * out.width + x0) * 4,
                    px.data + (size_t(y - layer.y) * px.width + size_t(x0 - layer.x)) * 4, size_t(x1 - x0) * 8);
    FreeImageBuffer(picture);
    picture = out;
    return 1;
}

// Writes a document-sized picture back into a layer that may lie partly off the document, growing
// the layer where the picture has pixels outside it and never shrinking it. Returns 0 only when
// the grown buffer cannot be allocated.
int DocumentImageToLayer(CZDLayer& layer, const ImageBuffer16& picture, const ZDRect* changed)
{
    // Bounds of what the picture holds (in the changed part only when the layer already holds
    // the rest), joined with the layer's own rectangle.
    ZDRect search{0, 0, picture.width, picture.height};
    if (changed && layer.pixels.data)
        search = {std::max(0, changed->left), std::max(0, changed->top), std::min(picture.width, changed->right),
                  std::min(picture.height, changed->bottom)};
    // Bounds, right and bottom exclusive, of every pixel whose alpha is not 0; they stay inverted
    // when none is found, which counts as inside below.
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (int y = search.top; y < search.bottom; ++y) {
        const uint16_t* row = picture.data + size_t(y) * picture.width * 4;
        for (int x = search.left; x < search.right; ++x)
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
        const bool inside = left >= right || (left >= layer.x && top >= layer.y &&
                                              int64_t(right) <= int64_t(layer.x) + old.width &&
                                              int64_t(bottom) <= int64_t(layer.y) + old.height);
        if (changed && inside) {
            // Nothing new outside the layer: only the changed rows are written, in place.
            const int x0 = std::max({0, layer.x, search.left}), y0 = std::max({0, layer.y, search.top});
            const int x1 = int(std::min<int64_t>(std::min(picture.width, search.right), int64_t(layer.x) + old.width));
            const int y1 =
                int(std::min<int64_t>(std::min(picture.height, search.bottom), int64_t(layer.y) + old.height));
            for (int y = y0; y < y1 && x0 < x1; ++y)
                std::memcpy(old.data + (size_t(y - layer.y) * old.width + size_t(x0 - layer.x)) * 4,
                            picture.data + (size_t(y) * picture.width + x0) * 4, size_t(x1 - x0) * 8);
            return 1;
        }
        // Otherwise the bounds are joined with the layer's rectangle: a 100 by 100 layer at (0, 0)
        // with pixels found up to x 150 becomes 150 wide.
        left = std::min(left, layer.x);
        top = std::min(top, layer.y);
        right = std::max<int>(right, layer.x + old.width);
        bottom = std::max<int>(bottom, layer.y + old.height);
    }
    // With no old pixels and nothing found the layer stays as it is.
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
    // The picture's whole part of the new rectangle is copied, not only the changed rectangle, so
    // pixels inside the document always come from the picture.
    const int x0 = std::max(0, left), y0 = std::max(0, top);
    const int x1 = std::min(picture.width, right), y1 = std::min(picture.height, bottom);
    for (int y = y0; y < y1 && x0 < x1; ++y)
        std::memcpy(grown.data + (size_t(y - top) * grown.width + size_t(x0 - left)) * 4,
                    picture.data + (size_t(y) * picture.width + x0) * 4, size_t(x1 - x0) * 8);
    std::swap(layer.pixels, grown);
    // The old buffer, swapped out, is freed and the offset moves to the new top-left.
    FreeImageBuffer(grown);
    layer.x = left;
    layer.y = top;
    return 1;
}

// ---------------------------------------------------------------------------------------------

CShapeChangeTool::~CShapeChangeTool()
{
    ReleaseBuffers();
    FreeImageBuffer(outline);
    FreeImageBuffer(outlineDrawn[0]);
    FreeImageBuffer(outlineDrawn[1]);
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
    // The panel is created once and its three items added only when the brush item is missing, so
    // Init may run again.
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

// Half the short side or a fifth of the long side, whichever is larger, capped at 512: a 600 by
// 400 document gives 200, a 4000 by 3000 one 512.
int CShapeChangeTool::SizeLimit() const
{
    const int w = document ? document->width : 1, h = document ? document->height : 1;
    return std::min(512, std::max(std::min(w, h) / 2, std::max(w, h) / 5));
}

// A third of the short side or a tenth of the long side, whichever is larger, kept between 1 and
// kActivationSizeCap: 600 by 400 gives 133 before the cap.
int CShapeChangeTool::InitialSize(int w, int h)
{
    // Very large pictures would give stamps of hundreds of megabytes.
    return std::clamp(std::max(std::min(w, h) / 3, std::max(w, h) / 10), 1, kActivationSizeCap);
}

// Growing multiplies by about 4/3, rounded, and adds at least 1 from size 1 up (1 to 2, 30 to 40)
// but stops at limit; shrinking takes two thirds rounded down and never goes below 1 (30 to 20, 1
// stays 1).
int CShapeChangeTool::ResizedSize(int size, int direction, int limit)
{
    return direction > 0 ? std::min(limit, (4 * size + 2) / 3) : std::max(1, 2 * size / 3);
}

// The layer's position in the document, or -1 once it is no longer there; ApplyResult,
// TakeJobResult and CatchUpWork check it before touching the layer.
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
    // An added layer is warped on a document-sized picture, so it may grow within the document;
    // any other layer is warped on a same-sized copy of its pixels. The lag and the whole-render
    // flag start clear.
    layer = document ? document->GetCurrentLayer() : nullptr;
    if (!layer || !layer->pixels.data)
        return 0;
    added = layer->placement != 0;
    workLag = {};
    wholeNext = false;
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
    // Every activation starts from softness 50, opacity 100 and a size fitted to the document.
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
    // No job may still write work once the buffers are freed below; a finished result is taken
    // first.
    FlushJobs();
    if (composeTop < composeBottom && document)
        document->modified = 1;
    composeTop = composeBottom = 0;
    if (capture)
        EndCapture();
    pressed = 0;
    {
        // The outline buffers are freed under the same lock they are published under, the panel's
        // lock standing in without a view.
        platform::ScopedLock lock(view ? view->Lock() : panel.Lock());
        FreeImageBuffer(outline);
        FreeImageBuffer(outlineDrawn[0]);
        FreeImageBuffer(outlineDrawn[1]);
        outlineZoom = 0;
    }
    ReleaseBuffers();
    // One history step covers all strokes since activation, recorded only while the layer is still
    // in the document.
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
    // The lag is counted in cells of the old size.
    CatchUpWork();
    // One node every step pixels, at least 4: a brush of 30 gives step 7, so a 1000-pixel side has
    // 143 columns. Each node holds two doubles, its x and y displacement, all starting at 0.
    step = std::max(4, brush.size / 4);
    columns = (work.width + step - 1) / step;
    rows = (work.height + step - 1) / step;
    changedNodes = {};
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

// Builds the cursor outline from the brush stamp: white with the stamp as alpha, scaled to the
// zoom (unscaled when resizing fails), plus a hover copy at a quarter of that alpha and a drag
// copy at an eighth, so alpha 255 becomes 63 and 31.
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
    // The overlay's pixels ready for a hover and for a drag: the frame only copies rows.
    ImageBuffer8 drawn[2];
    for (int k = 0; k < 2; ++k) {
        if (!CopyImage8(drawn[k], picture))
            continue;
        const int weight = k ? 32 : 64;
        for (uint32_t i = 0; i < drawn[k].pixelCount; ++i) {
            uint8_t* p = drawn[k].data + size_t(i) * 4;
            p[0] = p[1] = p[2] = 255;
            p[3] = uint8_t((weight * p[3]) >> 8);
        }
    }
    auto publish = [&] {
        std::swap(outline, picture);
        std::swap(outlineDrawn[0], drawn[0]);
        std::swap(outlineDrawn[1], drawn[1]);
        outlineZoom = zoom;
    };
    // Swapping publishes the new buffers and leaves the old ones in the locals, freed after the
    // lock is released. Each call in this file passes true.
    if (lock && view) {
        platform::ScopedLock guard(view->Lock());
        publish();
    } else {
        publish();
    }
    FreeImageBuffer(picture);
    FreeImageBuffer(drawn[0]);
    FreeImageBuffer(drawn[1]);
}

void CShapeChangeTool::DrawOverlay(ImageBuffer8& overlay, uint32_t)
{
    if (!overlay.data)
        return;
    // The overlay comes cleared (CSOverlay). The outline follows the zoom from the UI thread
    // (OnMouseMove): the stamp is the UI thread's.
    const int cx = cursorX.load(), cy = cursorY.load();
    // The drag copy is drawn while the button is down, the hover copy otherwise; a cursor x below
    // 0 draws nothing.
    const ImageBuffer8& drawn = outlineDrawn[pressed ? 1 : 0];
    if (!drawn.data || cx < 0)
        return;
    const int left = cx - drawn.width / 2, top = cy - drawn.height / 2;
    const int x0 = std::max(0, left), x1 = std::min(overlay.width, left + drawn.width);
    if (x0 >= x1)
        return;
    // Rows are copied whole, not blended, centred on the cursor and clipped to the overlay.
    for (int y = std::max(0, top); y < std::min(overlay.height, top + drawn.height); ++y)
        std::memcpy(overlay.data + (size_t(y) * overlay.width + x0) * 4,
                    drawn.data + (size_t(y - top) * drawn.width + size_t(x0 - left)) * 4, size_t(x1 - x0) * 4);
}

// Moves the mesh nodes under the stamp centred at image point (bx, by). Nodes of the first and
// last row and column are never moved, so the picture's edges stay put.
void CShapeChangeTool::PushNodes(int bx, int by, double mx, double my)
{
    const Plane8& mask = brush.stamp;
    if (!mask.data)
        return;
    for (int r = 1; r < rows - 1; ++r)
        for (int c = 1; c < columns - 1; ++c) {
            // The node at image x c times step, shifted so the stamp's centre lands on bx, gives
            // its column in the stamp.
            const int px = c * step + mask.width / 2 - bx;
            const int py = r * step + mask.height / 2 - by;
            if (px < 0 || py < 0 || px >= mask.width || py >= mask.height)
                continue;
            const int v = mask.data[size_t(py) * mask.width + px];
            // Weights below 2 are skipped: halved they would be 0.
            if (v < 2)
                continue;
            double* node = &nodes[(size_t(r) * columns + c) * 2];
            // Each node moves against the motion by half the stamp value over 256: value 255 and a
            // motion of 10 image pixels move it by 127 times 10 over 256, about 4.96.
            node[0] -= (v >> 1) * mx / 256.0;
            node[1] -= (v >> 1) * my / 256.0;
            // changedNodes grows to cover every moved node, bottom and right exclusive.
            MeshCells& n = changedNodes;
            if (n.Empty()) {
                n = {r, c, r + 1, c + 1};
            } else {
                n.top = std::min(n.top, r);
                n.left = std::min(n.left, c);
                n.bottom = std::max(n.bottom, r + 1);
                n.right = std::max(n.right, c + 1);
            }
        }
}

void CShapeChangeTool::DragSegment(int lastX, int lastY, int x, int y)
{
    if (lastX == x && lastY == y)
        return;
    // The segment is walked in steps of one view pixel, each pushing by its share of the motion
    // and the last by what is left: a length of 2.5 gives shares 1, 1 and 0.5. Dividing by the
    // zoom turns view pixels into image pixels.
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
    // A finished job whose result is not taken yet counts as running: its message applies it
    // and starts the next one (a job started before that would make it stale and lose it).
    if (running || theAlgorithmThread.IsBusy()) {
        pending = 1;
        return;
    }
    // Without the stroke's start, a working picture or a mesh no job starts and pending is not
    // touched.
    if (!strokeStart.data || !work.data || nodes.empty())
        return;
    g_pAlgorithmListener.store(view, std::memory_order_release);
    // The worker gets its own copy of the nodes, so pushing may go on while it runs.
    std::unique_ptr<double[]> copy(new double[nodes.size()]);
    std::copy(nodes.begin(), nodes.end(), copy.get());
    // A node moves the four cells that share it; cells where work lags are drawn again too.
    const MeshCells& n = changedNodes;
    // Node range to cell range: node (5, 7) alone gives cells in rows 4 to 5 and columns 6 to 7.
    MeshCells cells = n.Empty() ? MeshCells{} : MeshCells{n.top - 1, n.left - 1, n.bottom, n.right};
    cells = Union(cells, workLag);
    // When work's size no longer matches the stroke's start, or a job stopped part way, the mesh
    // gets no cell range and the job covers all cells.
    const bool whole = wholeNext || strokeStart.width != work.width || strokeStart.height != work.height;
    if (whole) {
        cells = {0, 0, rows, columns};
        mesh.SetMesh(std::move(copy), columns, rows, step);
    } else {
        mesh.SetMesh(std::move(copy), columns, rows, step, cells);
    }
    // The bookkeeping is cleared only once the job started; on failure the changed nodes are kept
    // for the next try.
    if (StartAlgorithm(&mesh, &strokeStart, &work, nullptr, 1)) {
        ++jobsStarted;
        running = 1;
        pending = 0;
        changedNodes = {};
        workLag = {};
        wholeNext = false;
        jobCells = cells;
    }
}

// Cells to pixels, clamped to work, with 64-bit products against overflow: rows 4 to 5 and columns
// 6 to 7 at step 7 give x 42 to 56, y 28 to 42.
ZDRect CShapeChangeTool::CellArea(const MeshCells& cells) const
{
    if (cells.Empty())
        return {};
    return {int(std::clamp<int64_t>(int64_t(cells.left) * step, 0, work.width)),
            int(std::clamp<int64_t>(int64_t(cells.top) * step, 0, work.height)),
            int(std::clamp<int64_t>(int64_t(cells.right) * step, 0, work.width)),
            int(std::clamp<int64_t>(int64_t(cells.bottom) * step, 0, work.height))};
}

// Copies the given part of work into the layer: through DocumentImageToLayer for an added layer,
// which may grow it, otherwise row by row and only while the layer's size still matches work.
void CShapeChangeTool::ApplyResult(const ZDRect& area)
{
    if (LayerIndex() < 0 || !work.data)
        return;
    const int x0 = std::max(0, area.left), y0 = std::max(0, area.top);
    const int x1 = std::min(work.width, area.right), y1 = std::min(work.height, area.bottom);
    if (x0 >= x1 || y0 >= y1)
        return;
    if (added) {
        const ZDRect changed{x0, y0, x1, y1};
        DocumentImageToLayer(*layer, work, &changed);
    } else {
        std::lock_guard guard(layer->lock);
        ImageBuffer16& px = layer->pixels;
        if (px.data && px.width == work.width && px.height == work.height)
            for (int y = y0; y < y1; ++y)
                std::memcpy(px.data + (size_t(y) * px.width + x0) * 4, work.data + (size_t(y) * work.width + x0) * 4,
                            size_t(x1 - x0) * 8);
    }
}

ZDRect CShapeChangeTool::TakeJobResult()
{
    running = 0;
    modified = 1;
    // A job that stopped part way may have left cells of work half drawn.
    if (!mesh.LastRunComplete())
        wholeNext = true;
    const ZDRect area = wholeNext ? WholeArea() : CellArea(jobCells);
    // For a plain layer of work's size the buffers are swapped instead of copied.
    if (!added && !wholeNext && LayerIndex() >= 0 && work.data) {
        std::unique_lock guard(layer->lock);
        ImageBuffer16& px = layer->pixels;
        if (px.data && px.width == work.width && px.height == work.height) {
            // The layer held the result before this one, which differs from it only in the
            // job's cells: those are where work now lags.
            std::swap(px, work);
            guard.unlock();
            // CatchUpWork copies those cells back from the layer before work is used again.
            workLag = Union(workLag, jobCells);
            return area;
        }
    }
    ApplyResult(area);
    return area;
}

// Composes the view rows waiting after results, in slices, stopping once a nonzero budget in
// milliseconds runs out; a budget of 0 composes them all, and what is left waits for the next
// call.
void CShapeChangeTool::ComposeWaitingRows(int budgetMs)
{
    if (!view) {
        composeTop = composeBottom = 0;
        return;
    }
    const double zoom = view->Zoom() > 0 ? view->Zoom() : 1.0;
    // About 32 view rows a slice.
    const int slice = std::max(8, int(32 / zoom));
    const auto start = std::chrono::steady_clock::now();
    while (composeTop < composeBottom) {
        const int end = std::min(composeBottom, composeTop + slice);
        if (!view->RenderImageRows(composeTop, end)) {
            // Composed whole.
            composeTop = composeBottom = 0;
            break;
        }
        composeTop = end;
        if (budgetMs > 0 && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(budgetMs))
            break;
    }
}

void CShapeChangeTool::CatchUpWork()
{
    // The lag is cleared even when nothing can be copied.
    const ZDRect area = CellArea(workLag);
    workLag = {};
    if (area.left >= area.right || area.top >= area.bottom || LayerIndex() < 0 || !work.data)
        return;
    std::lock_guard guard(layer->lock);
    const ImageBuffer16& px = layer->pixels;
    // A layer of another size cannot be copied from, so the next job renders all of work.
    if (!px.data || px.width != work.width || px.height != work.height) {
        wholeNext = true;
        return;
    }
    for (int y = area.top; y < area.bottom; ++y)
        std::memcpy(work.data + (size_t(y) * work.width + area.left) * 4, px.data + (size_t(y) * px.width + area.left) * 4,
                    size_t(area.right - area.left) * 8);
}

// Waits for the worker, takes a finished job's result directly and starts any pending job,
// repeating until nothing is pending or a job fails to start.
void CShapeChangeTool::FlushJobs()
{
    for (;;) {
        theAlgorithmThread.WaitIdle();
        if (running) {
            TakeJobResult();
            document->modified = 1;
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
        // messagesSeen counts done messages and jobsStarted started jobs, so only the newest job's
        // message is taken: with job 1 flushed and job 2 started, job 1's message makes the counts
        // 1 and 2 and is dropped.
        ++messagesSeen;
        // An older job's message (its result was taken when the jobs were flushed).
        if (messagesSeen != jobsStarted || !running)
            return;
        // The result goes into the layer before another job may write the picture again.
        const ZDRect area = TakeJobResult();
        if (pending) {
            pending = 0;
            StartWarpJob();
        }
        // While dragging only the changed rows are composed again, a few per event while the
        // next job runs; the last result redraws all (and the histogram).
        const int offset = added ? 0 : layer->y;
        if (view && pressed && area.top < area.bottom) {
            if (composeTop < composeBottom) {
                composeTop = std::min(composeTop, area.top + offset);
                composeBottom = std::max(composeBottom, area.bottom + offset);
            } else {
                composeTop = area.top + offset;
                composeBottom = area.bottom + offset;
            }
            // With a job still running only a budget's worth is composed; otherwise every waiting
            // row.
            ComposeWaitingRows(running ? kComposeBudgetMs : 0);
        } else if (view && !pressed) {
            composeTop = composeBottom = 0;
            view->RenderView();
        } else if (!view) {
            document->modified = 1;
        }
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
    // The dialog opens below the brush item; when it returns false nothing changes.
    if (!RunBrushDialog(brush, SizeLimit(), at.left, at.bottom))
        return;
    if (RenderBrushIcon(brush, 30))
        panel.SetItemIcon(kBrushItem, &brush.icon);
    BuildBrushOutline(true);
    // The mesh is rebuilt for the new size's step, dropping any displacement.
    BuildMesh();
}

// Undo and redo of the last stroke: work and the stroke's start are swapped and the layer gets the
// whole picture, so a second call swaps back.
void CShapeChangeTool::SwapStroke()
{
    FlushJobs();
    if (!strokeStart.data || strokeStart.byteSize != work.byteSize)
        return;
    // The lagging cells are brought up first so the stroke's result is whole when it becomes the
    // start.
    CatchUpWork();
    std::swap(work, strokeStart);
    ApplyResult(WholeArea());
    document->modified = 1;
    if (view)
        view->RenderView();
}

// Forces a replay of the current history step, then binds and meshes the new target; with the
// stroke start freed, SwapStroke does nothing until the next stroke.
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
    CatchUpWork();
    pressed = 1;
    // The stroke's jobs render from this copy of work; when it cannot be made the press is not
    // taken as a drag.
    if (!CopyImage16(strokeStart, work))
        pressed = 0;
    std::fill(nodes.begin(), nodes.end(), 0.0);
    // work is the stroke's start: the render of an unmoved mesh.
    changedNodes = {};
    return 1;
}

int CShapeChangeTool::OnButtonUp(int, int, int, uint32_t)
{
    pressed = 0;
    // Results composed in rows left the histogram behind; a job still running redraws all.
    if (!running && modified && view) {
        composeTop = composeBottom = 0;
        view->RenderView();
    }
    return 1;
}

// The outline hides and no drag goes on after the capture is lost.
void CShapeChangeTool::OnCaptureLost()
{
    capture = 0;
    pressed = 0;
    cursorX = cursorY = -1;
}

int CShapeChangeTool::OnMouseMove(int, int lastX, int lastY, int x, int y)
{
    // The outline is rebuilt whenever the zoom changed since it was built.
    if (view && view->Zoom() > 0 && view->Zoom() != outlineZoom)
        BuildBrushOutline(true);
    const SPoint p = ViewToImage(x, y);
    // Outside the document, in image coordinates, the cursor shows an arrow, the outline hides and
    // the capture is released; entering the picture starts the capture.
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
    if (pressed) {
        DragSegment(lastX, lastY, x, y);
        ComposeWaitingRows(kComposeBudgetMs);
    }
    return 1;
}

int CShapeChangeTool::OnKey(uint32_t code, int)
{
    // Four codes grow the brush and three shrink it; the key is always reported unhandled (0).
    if (code == 43 || code == 61 || code == 65 || code == 97)
        ResizeBrush(1);
    else if (code == 45 || code == 90 || code == 122)
        ResizeBrush(-1);
    return 0;
}

// Only size, stamp, icon and outline change: the mesh and its step stay as they were until the
// next BuildMesh.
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
