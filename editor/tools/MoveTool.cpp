// The move tool: moving the selection outline, a layer, or lifted selected pixels.
#include "editor/tools/MoveTool.h"

#include "editor/EditView.h"
#include "editor/EditorHost.h"
#include "imaging/HistoryStore.h"
#include "ui/MessageBox.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

namespace {

// Layer offsets are stored in 16 bits by the history and the project file.
bool FitsOffset(const CZDLayer& layer)
{
    // Each offset must lie in -32768 to 32767.
    return layer.x >= INT16_MIN && layer.x <= INT16_MAX && layer.y >= INT16_MIN && layer.y <= INT16_MAX;
}

// Returns -1 when the pointer is no longer one of the document's layers. MovedLayer uses this to
// notice a layer deleted since it was stored.
int IndexOf(const CZDDoc& doc, const CZDLayer* layer)
{
    for (int i = 0; i < doc.LayerCount(); ++i)
        if (doc.layers[size_t(i)].get() == layer)
            return i;
    return -1;
}

} // namespace

// Clears the destination and copies the source into it shifted by (dx, dy). With widths 10 and dx
// = 3, columns 3-9 receive source columns 0-6. With dx = -4, columns 0-5 receive source columns
// 4-9.
void ShiftPlane8(const Plane8& source, Plane8& destination, int dx, int dy)
{
    if (!destination.data)
        return;
    // The clear also happens with no source, which leaves an all-zero plane.
    std::memset(destination.data, 0, destination.byteSize);
    if (!source.data)
        return;
    // Destination rows and columns whose source lies inside the source plane.
    const int64_t x0 = std::max<int64_t>(0, dx), y0 = std::max<int64_t>(0, dy);
    const int64_t x1 = std::min<int64_t>(destination.width, int64_t(source.width) + dx);
    const int64_t y1 = std::min<int64_t>(destination.height, int64_t(source.height) + dy);
    for (int64_t y = y0; y < y1 && x0 < x1; ++y)
        std::memcpy(destination.data + size_t(y) * destination.width + x0,
                    source.data + size_t(y - dy) * source.width + (x0 - dx), size_t(x1 - x0));
}

CMoveTool::~CMoveTool()
{
    FreePlane8(selectionCopy);
    FreeImageBuffer(m_sourcePixels);
}

CZDLayer* CMoveTool::MovedLayer() const
{
    // Returns null once the stored layer has left the document, so no caller touches a deleted
    // layer.
    return document && movedLayer && IndexOf(*document, movedLayer) >= 0 ? movedLayer : nullptr;
}

int CMoveTool::Activate()
{
    // Every activation starts from scratch: no offset, no drag, no kept pixels and no selection
    // copy.
    document = view ? view->Document() : nullptr;
    selectionOffset = {0, 0};
    dragging = 0;
    movedLayer = nullptr;
    m_source = nullptr;
    FreeImageBuffer(m_sourcePixels);
    FreePlane8(selectionCopy);
    // With nothing to move, the user is told and activation is refused.
    moveMode = document ? DetermineMoveMode() : kMoveNothing;
    if (moveMode == kMoveNothing) {
        EditorAsk(UiText(u"toolMoveNothing"), kMbInformation, kMbOk);
        return 0;
    }
    if (CZDLayer* layer = MovedLayer())
        layerAtStart = {layer->x, layer->y};
    if (view)
        view->RenderView();
    return 1;
}

int CMoveTool::DetermineMoveMode()
{
    // Order of choice: no current layer means nothing to move. Without a selection, the layer
    // moves unless its placement is 0. With a selection, a layer of placement 0 moves only the
    // outline; any other layer gets its selected pixels lifted, falling back to moving the
    // outline.
    CZDLayer* layer = document->GetCurrentLayer();
    if (!layer)
        return kMoveNothing;
    if (!document->selection.data) {
        if (layer->placement == 0)
            return kMoveNothing;
        movedLayer = layer;
        return kMoveLayer;
    }
    {
        // The copy is taken under the document lock, the same lock SetSelectionShift holds when it
        // writes the selection.
        std::lock_guard guard(document->lock);
        if (!CopyPlane8(selectionCopy, document->selection))
            return kMoveNothing;
    }
    if (layer->placement == 0)
        return kMoveSelection;
    if (LiftSelection())
        return kMoveLifted;
    // A failed lift may have left a partial state, so the offset is reset before moving only the
    // outline.
    selectionOffset = {0, 0};
    return kMoveSelection;
}

int CMoveTool::LiftSelection()
{
    CZDLayer* layer = document ? document->GetCurrentLayer() : nullptr;
    const Plane8& sel = document ? document->selection : selectionCopy;
    if (!layer || layer->placement == 0 || !sel.data || !layer->pixels.data)
        return 0;
    const ImageBuffer16& px = layer->pixels;
    // The document pixels inside the layer that are selected and not fully transparent.
    const int cx0 = std::max(0, layer->x), cy0 = std::max(0, layer->y);
    const int cx1 = int(std::min<int64_t>({sel.width, int64_t(layer->x) + px.width}));
    const int cy1 = int(std::min<int64_t>({sel.height, int64_t(layer->y) + px.height}));
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (int y = cy0; y < cy1; ++y) {
        const uint8_t* s = sel.data + size_t(y) * sel.width;
        const uint16_t* row = px.data + size_t(y - layer->y) * px.width * 4;
        for (int x = cx0; x < cx1; ++x)
            if (s[x] && row[size_t(x - layer->x) * 4 + 3]) {
                left = std::min(left, x);
                right = std::max(right, x + 1);
                top = std::min(top, y);
                bottom = std::max(bottom, y + 1);
            }
    }
    if (left >= right || top >= bottom)
        return 0;
    ImageBuffer16 lifted, source, original;
    // Three buffers: the box-sized lifted pixels, a copy of the layer to cut from, and an
    // untouched copy kept so the lift can be taken back.
    if (!AllocImage16(lifted, right - left, bottom - top) || !CopyImage16(source, px) ||
        !CopyImage16(original, px)) {
        FreeImageBuffer(lifted);
        FreeImageBuffer(source);
        FreeImageBuffer(original);
        return 0;
    }
    std::memset(lifted.data, 0, lifted.byteSize);
    for (int y = top; y < bottom; ++y) {
        const uint8_t* s = sel.data + size_t(y) * sel.width;
        for (int x = left; x < right; ++x) {
            if (!s[x])
                continue;
            uint16_t* src = source.data + (size_t(y - layer->y) * px.width + size_t(x - layer->x)) * 4;
            const uint32_t a = src[3];
            // The share lifted is the selection weight times alpha over 255. A weight of 255 takes
            // all the alpha and leaves 0 behind. A weight of 128 on alpha 1000 lifts 501 and
            // leaves 499.
            const uint32_t f = s[x] * a / 255;
            if (f == 0)
                continue;
            uint16_t* out = lifted.data + (size_t(y - top) * lifted.width + size_t(x - left)) * 4;
            out[0] = src[0];
            out[1] = src[1];
            out[2] = src[2];
            out[3] = uint16_t(f);
            src[3] = uint16_t(f < a ? a - f : 0);
        }
    }
    const int sourceIndex = document->current;
    // The lifted pixels go into a new layer directly above the source. The local buffer is freed
    // right after, whether or not the add succeeded.
    const int added = document->AddLayer(lifted, u"Temp", sourceIndex + 1);
    FreeImageBuffer(lifted);
    if (!added) {
        FreeImageBuffer(source);
        FreeImageBuffer(original);
        return 0;
    }
    {
        std::lock_guard guard(layer->lock);
        // The cut pixels replace the layer's own under the layer's lock.
        CopyImage16(layer->pixels, source);
    }
    FreeImageBuffer(source);
    m_source = layer;
    // The tool now owns the untouched pixels. Deactivate swaps them back if nothing moved and
    // frees them otherwise.
    m_sourcePixels = original;
    sourceOffset = {layer->x, layer->y};
    liftTopLeft = {left, top};
    // The new layer sits at the box's top-left, so the lifted pixels first appear where they were
    // cut from.
    movedLayer = document->GetLayer(sourceIndex + 1);
    movedLayer->x = left;
    movedLayer->y = top;
    layerAtPress = liftTopLeft;
    document->modified = 1;
    return 1;
}

// The offset is stored even when there is no copy to shift from.
void CMoveTool::SetSelectionShift(SPoint offset)
{
    selectionOffset = offset;
    if (!document || !selectionCopy.data)
        return;
    {
        std::lock_guard guard(document->lock);
        Plane8& sel = document->selection;
        // The selection is the document's size; a history move may have dropped or resized it.
        if (sel.data && sel.width == selectionCopy.width && sel.height == selectionCopy.height)
            ShiftPlane8(selectionCopy, sel, offset.x, offset.y);
    }
    document->modified = 1;
}

void CMoveTool::MoveSelection(SPoint p)
{
    // The offset is the offset at press plus the pointer's travel. Pressing at (10,10) with offset
    // (2,0) and moving to (15,7) gives (7,-3).
    SetSelectionShift({selectionAtPress.x + p.x - pressPoint.x, selectionAtPress.y + p.y - pressPoint.y});
}

void CMoveTool::MoveLayer(SPoint p)
{
    CZDLayer* layer = MovedLayer();
    if (!layer)
        return;
    layer->x = layerAtPress.x + p.x - pressPoint.x;
    layer->y = layerAtPress.y + p.y - pressPoint.y;
    document->modified = 1;
}

void CMoveTool::MoveLifted(SPoint p)
{
    // Layer and outline move by the same travel, so the outline stays on the lifted pixels.
    MoveLayer(p);
    MoveSelection(p);
}

int CMoveTool::OnButtonDown(int isLeft, int x, int y, uint32_t)
{
    // Non-left presses, and a second press during a drag, are ignored.
    if (!isLeft || dragging)
        return 1;
    dragging = 1;
    BeginCapture();
    pressPoint = ViewToImage(x, y);
    if (moveMode == kMoveSelection || moveMode == kMoveLifted)
        selectionAtPress = selectionOffset;
    if (CZDLayer* layer = MovedLayer(); layer && (moveMode == kMoveLayer || moveMode == kMoveLifted))
        layerAtPress = {layer->x, layer->y};
    return 1;
}

int CMoveTool::OnMouseMove(int leftPressed, int, int, int x, int y)
{
    if (!dragging || !leftPressed)
        return 1;
    const SPoint p = ViewToImage(x, y);
    if (moveMode == kMoveSelection)
        MoveSelection(p);
    else if (moveMode == kMoveLayer)
        MoveLayer(p);
    else if (moveMode == kMoveLifted)
        MoveLifted(p);
    if (view)
        view->RenderView();
    return 1;
}

int CMoveTool::OnButtonUp(int isLeft, int, int, uint32_t)
{
    if (isLeft && dragging) {
        EndCapture();
        dragging = 0;
    }
    return 1;
}

void CMoveTool::OnCaptureLost()
{
    // The capture is marked gone without calling EndCapture. The drag ends, and everything moved
    // so far stays.
    capture = 0;
    dragging = 0;
}

int CMoveTool::OnKey(uint32_t code, int isVirtualKey)
{
    // Returns 1 only for a virtual key that OnNudgeKey took, which it signals with 0.
    return isVirtualKey && OnNudgeKey(code) == 0 ? 1 : 0;
}

int CMoveTool::OnNudgeKey(uint32_t key)
{
    // Four codes each move one step in one direction. Any other code returns 1, meaning not
    // handled.
    switch (key) {
    case 37: Nudge(-1, 0); return 0;
    case 38: Nudge(0, -1); return 0;
    case 39: Nudge(1, 0); return 0;
    case 40: Nudge(0, 1); return 0;
    default: return 1;
    }
}

void CMoveTool::Nudge(int dx, int dy)
{
    // Nudges are ignored during a drag, so they cannot disturb the press snapshots.
    if (dragging)
        return;
    const double zoom = view && view->Zoom() > 0 ? view->Zoom() : 1.0;
    // One step is at least one image pixel and grows as the view zooms out. Zoom 0.25 gives 4
    // pixels; zoom 2 gives 1.
    const int step = std::max(1, int(1.0 / zoom));
    // A made-up press at (200,200) and a pointer at (200 + dx·step, 200 + dy·step) let the drag
    // functions move by exactly one step.
    const SPoint to{200 + dx * step, 200 + dy * step};
    if (moveMode == kMoveLayer) {
        if (CZDLayer* layer = MovedLayer()) {
            layer->x += dx * step;
            layer->y += dy * step;
            document->modified = 1;
        }
    } else if (moveMode == kMoveSelection || moveMode == kMoveLifted) {
        pressPoint = {200, 200};
        selectionAtPress = selectionOffset;
        if (CZDLayer* layer = MovedLayer())
            layerAtPress = {layer->x, layer->y};
        if (moveMode == kMoveSelection)
            MoveSelection(to);
        else
            MoveLifted(to);
    }
    if (view)
        view->RenderView();
}

void CMoveTool::Deactivate()
{
    // A drag still under way is ended before anything is recorded.
    if (dragging) {
        dragging = 0;
        if (capture)
            EndCapture();
    }
    HistoryStore* history = view ? view->History() : nullptr;
    CZDLayer* moved = MovedLayer();
    // A layer beyond the 16-bit offsets could not be recorded: it goes back where it was.
    if (moved && !FitsOffset(*moved)) {
        moved->x = layerAtStart.x;
        moved->y = layerAtStart.y;
        if (moveMode == kMoveLifted)
            SetSelectionShift({0, 0});
        document->modified = 1;
        EditorAsk(UiText(u"unexpect"), kMbError, kMbOk);
    }
    const bool movedAway = moved && (moved->x != layerAtStart.x || moved->y != layerAtStart.y);
    if (moveMode == kMoveLifted && moved) {
        const int index = IndexOf(*document, moved);
        const int sourceIndex = IndexOf(*document, m_source);
        // Taken back only when nothing moved and the source still lies directly below the lifted
        // layer. Otherwise the lift is merged down.
        if (!movedAway && sourceIndex >= 0 && sourceIndex == index - 1) {
            // Nothing moved: the lift is taken back exactly, with no step.
            {
                std::lock_guard guard(m_source->lock);
                // The swap restores the original pixels. The cut copy lands in m_sourcePixels and
                // is freed below.
                std::swap(m_source->pixels, m_sourcePixels);
            }
            document->DeleteLayer(index);
            document->SetCurrentLayer(sourceIndex);
        } else if (index > 0) {
            if (document->MergeDown(index)) {
                // After a merge, the merged layer below becomes the moved and current layer, and
                // one layer step records it.
                movedLayer = document->GetLayer(index - 1);
                document->SetCurrentLayer(index - 1);
                if (history)
                    history->AddStep(kHistoryLayer, index - 1, UiText(u"hisMove"), false, 0, nullptr, 0);
            } else if (history) {
                // The layers are as the failed merge left them: record them all.
                history->AddStep(kHistoryDocument, -1, UiText(u"hisMove"), false, 0, nullptr, 0);
            }
        }
        document->modified = 1;
    } else if (moveMode == kMoveLayer && moved && history) {
        history->AddStep(kHistoryAttributes, -1, UiText(u"hisMove"), false, 0, nullptr, 0);
    }
    FreeImageBuffer(m_sourcePixels);
    // The mode returns to nothing, so a later deactivation does no more work.
    FreePlane8(selectionCopy);
    m_source = nullptr;
    movedLayer = nullptr;
    moveMode = kMoveNothing;
    if (view)
        view->RenderView();
}
