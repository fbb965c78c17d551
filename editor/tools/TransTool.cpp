// The free transform tool: outline modes, live preview, full render and applying it.
#include "editor/tools/TransTool.h"

#include "algorithms/AlgorithmThread.h"
#include "dialogs/ProgressDialog.h"
#include "editor/EditView.h"
#include "editor/EditorHost.h"
#include "imaging/HistoryStore.h"
#include "ui/MessageBox.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
constexpr int kYes = 6;
// Beyond this an outline dragged far off is refused rather than allocated.
constexpr int64_t kMaxOutputSide = 32768;
// At 8 bytes per pixel (four 16-bit channels, as ShapeSpare counts them) 2^28 pixels make 2 GiB,
// which keeps a buffer's byte size within the 32 bits byteSize holds.
constexpr int64_t kMaxOutputPixels = int64_t(1) << 28;
} // namespace

CTransTool::CTransTool()
{
    clampCorners = 0;
    rotateAlways = 1;
    shadeOutside = 0;
    drawGuides = 0;
    InitShapeTransformParams(params);
}

CTransTool::~CTransTool()
{
    FreeImageBuffer(saved);
    DropSpare();
}

// Sizes in bytes are w times h times 8. A 100 by 100 spare (80000 bytes) asked for 50 by 80 (32000
// bytes) keeps its allocation and only changes its size fields; a larger request frees it and
// allocates anew, the new byte size becoming the capacity.
bool CTransTool::ShapeSpare(int w, int h)
{
    const uint64_t bytes = uint64_t(w) * uint64_t(h) * 8;
    if (spare.raw && spare.data && bytes <= spareCapacity) {
        spare.width = w;
        spare.height = h;
        spare.byteSize = uint32_t(bytes);
        spare.pixelCount = uint32_t(uint64_t(w) * uint64_t(h));
        return true;
    }
    DropSpare();
    if (!AllocImage16(spare, w, h))
        return false;
    spareCapacity = spare.byteSize;
    return true;
}

void CTransTool::DropSpare()
{
    FreeImageBuffer(spare);
    spareCapacity = 0;
}

int CTransTool::Init(int32_t id, ImageBuffer8* iconImage, const char16_t* tooltipText)
{
    if (!CTool::Init(id, iconImage, tooltipText))
        return 0;
    // The panel is created only once and each item added only when missing, so Init can run again.
    if (!panel.Listed() && !panel.Create(nullptr, nullptr, 30000 + id, 5, 0, 0, 100, 40))
        return 0;
    panel.m_background = 0;
    FreeImageList8(icons);
    // At least four frames are needed because the free mode's icon is frame 3.
    if (!LoadUiImageStrip(UiImageFolder::Skin, u"freetrans.png", 24, icons) || icons.size() < 4)
        return 0;
    struct Item {
        int32_t id;
        const char16_t* tip;
        size_t frame;
        int left;
    };
    static constexpr Item kItems[] = {{kKeepRatioItem, u"transkeepratio", 0, 0},
                                      {kKeepShapeItem, u"transkeepshape", 1, 30},
                                      {kFreeItem, u"transfree", 3, 60}};
    for (const Item& item : kItems)
        if (!panel.FindItem(item.id) &&
            !panel.AddItem(item.id, 2, nullptr, UiText(item.tip), icons[item.frame], item.left, 5, item.left + 30, 35))
            return 0;
    optionPanel = &panel;
    return 1;
}

int CTransTool::Activate()
{
    CZDDoc* doc = Doc();
    CZDLayer* current = doc ? doc->GetCurrentLayer() : nullptr;
    // Only an added layer that holds pixels can be transformed; otherwise the user is told and the
    // tool refuses.
    if (!current || current->placement == 0 || !current->pixels.data) {
        EditorAsk(UiText(u"toolCannotTrans"), kMbInformation, kMbOk);
        return 0;
    }
    haveSaved = 0;
    haveSavedShape = 0;
    previewed = 0;
    previewPending = 0;
    previewRenders = 0;
    if (!CCropTool::Activate())
        return 0;
    document = doc;
    layer = current;
    {
        // Pixels and offset are copied under the layer's lock; every preview and the final render
        // start from this copy, and RestoreSaved puts it back.
        std::lock_guard guard(layer->lock);
        savedOffset = {layer->x, layer->y};
        if (!CopyImage16(saved, layer->pixels))
            return 0;
    }
    SetLayerRect();
    SetMode(kKeepRatioItem);
    return 1;
}

void CTransTool::SetLayerRect()
{
    // haveSaved stays 0 while the frame is set, so IsChanged, RefreshPreview and the preview
    // message treat the outline as not seeded yet.
    haveSaved = 0;
    shiftFlag = 0;
    ratioLock = 0;
    freeCornerMode = 0;
    hitPart = kCropHitNone;
    const int x = savedOffset.x, y = savedOffset.y;
    // Corners are inclusive: a 200 by 100 layer at (10, 20) gives the outline (10, 20) to (209,
    // 119).
    SetFrame(0, 0, x, y, x + saved.width - 1, y + saved.height - 1, 0);
    Locked([&] { framePresent = 1; });
    savedLeft = corners[TL].x;
    savedTop = corners[TL].y;
    savedRight = corners[BR].x;
    savedBottom = corners[BR].y;
    const double fh = frameBottom - frameTop;
    // Width over height of the frame, taken by the keep-ratio mode; 1.0 when the height is not
    // positive.
    seededRatio = fh > 0 ? (frameRight - frameLeft) / fh : 1.0;
    haveSaved = 1;
    haveSavedShape = 1;
}

void CTransTool::SetMode(int32_t item)
{
    if (item == kKeepRatioItem) {
        ratioLock = 1;
        freeCornerMode = 0;
        ratio = seededRatio;
    } else if (item == kKeepShapeItem) {
        ratioLock = 0;
        freeCornerMode = 0;
    } else if (item == kFreeItem) {
        ratioLock = 0;
        Locked([&] { freeCornerMode = 1; });
        // The free corners start from the outline as it stands.
        UpdateFreeCorners(1);
    } else {
        // An unknown item changes nothing.
        return;
    }
    if (item != kFreeItem)
        Locked([&] { freeCornerMode = 0; });
    // Exactly one of the three items ends up checked.
    panel.SetItemChecked(kKeepRatioItem, ratioLock && !freeCornerMode);
    panel.SetItemChecked(kKeepShapeItem, !ratioLock && !freeCornerMode);
    panel.SetItemChecked(kFreeItem, freeCornerMode);
    Redraw();
}

void CTransTool::OnPanelMessage(SpriteMessage* m)
{
    if (m && m->code == kPreviewMessage) {
        // Stale when the release or the end of the tool came first.
        if (previewPending && haveSaved) {
            previewPending = 0;
            if (Render(0))
                ++previewRenders;
        }
        // The preview message is consumed here and never reaches the crop tool.
        return;
    }
    if (m && m->code == MSG_PANEL_CLICK &&
        (m->param1 == kKeepRatioItem || m->param1 == kKeepShapeItem || m->param1 == kFreeItem))
        SetMode(int32_t(m->param1));
    CCropTool::OnPanelMessage(m);
}

int CTransTool::PreviewStep(double zoom)
{
    // The step is floor(1 / zoom), at least 2 and at most 255: zoom 0.25 gives 4, zoom 1 gives 2,
    // zoom 0.001 gives 255, and a zero, negative or NaN zoom gives 2.
    if (!(zoom > 0))
        return 2;
    const double inverse = 1.0 / zoom;
    if (inverse >= 255)
        return 255;
    return std::max(2, int(inverse));
}

int CTransTool::IsChanged() const
{
    if (!haveSaved)
        return 0;
    // All four corners must sit exactly on the seeded rectangle; any single moved corner counts as
    // a change.
    const bool same = corners[TL].x == savedLeft && corners[BL].x == savedLeft && corners[TL].y == savedTop &&
                      corners[TR].y == savedTop && corners[TR].x == savedRight && corners[BR].x == savedRight &&
                      corners[BL].y == savedBottom && corners[BR].y == savedBottom;
    return same ? 0 : 1;
}

int CTransTool::Render(int final)
{
    if (!document || !layer || !saved.data)
        return 0;
    SPoint c[4];
    std::copy(corners, corners + 4, c);
    // The output is the corners' bounding box, inclusive: corners spanning x 10 to 209 give w 200.
    // Empty or oversized boxes are refused with the layer untouched.
    int left = c[0].x, top = c[0].y, right = c[0].x, bottom = c[0].y;
    for (const SPoint& p : c) {
        left = std::min(left, p.x);
        top = std::min(top, p.y);
        right = std::max(right, p.x);
        bottom = std::max(bottom, p.y);
    }
    const int64_t w = int64_t(right) + 1 - left, h = int64_t(bottom) + 1 - top;
    if (w <= 0 || h <= 0 || w > kMaxOutputSide || h > kMaxOutputSide || w * h > kMaxOutputPixels)
        return 0;
    ShapeTransformParams p = params;
    // The transform gets the corners relative to the box's top-left, which becomes the layer's new
    // offset.
    p.x0 = c[TL].x - left;
    p.y0 = c[TL].y - top;
    p.x1 = c[TR].x - left;
    p.y1 = c[TR].y - top;
    p.x2 = c[BL].x - left;
    p.y2 = c[BL].y - top;
    p.x3 = c[BR].x - left;
    p.y3 = c[BR].y - top;
    p.outputWidth = int32_t(w);
    p.outputHeight = int32_t(h);
    // Previews sample coarsely by the canvas zoom; the final render uses step 1.
    p.step = uint8_t(final ? 1 : PreviewStep(view ? view->Zoom() : 1.0));
    params = p;

    // An outline of the seeded size, only moved: the layer's own pixels at the new place (a
    // resampling would blur a plain move).
    const int dx = c[TL].x - savedLeft, dy = c[TL].y - savedTop;
    const bool moved = haveSavedShape && c[TR].x == savedRight + dx && c[TR].y == savedTop + dy &&
                       c[BL].x == savedLeft + dx && c[BL].y == savedBottom + dy && c[BR].x == savedRight + dx &&
                       c[BR].y == savedBottom + dy && w == saved.width && h == saved.height;
    if (!final) {
        if (!ShapeSpare(int(w), int(h)))
            return 0;
        if (moved) {
            // A plain move has w and h equal to the saved size, so the saved buffer fits spare
            // byte for byte.
            std::memcpy(spare.data, saved.data, size_t(saved.byteSize));
        } else {
            // A preview posts no progress to anyone.
            g_pAlgorithmListener.store(nullptr);
            CShapeTransform transform;
            transform.m_params = p;
            // RenderQuad writes every pixel, outside the quadrilateral too: no clearing.
            if (!transform.PrepareQuad() || !transform.RenderQuad(saved, spare))
                return 0;
        }
        {
            std::lock_guard guard(layer->lock);
            // The swap gives the layer the new pixels and leaves its old buffer in spare for the
            // next preview.
            std::swap(layer->pixels, spare);
            layer->x = left;
            layer->y = top;
        }
        // What the layer held comes back as the next preview's buffer. Only its own size is
        // sure to be behind it: the layer's picture may have been replaced meanwhile.
        spareCapacity = spare.data ? spare.byteSize : 0;
        document->modified = 1;
        previewed = 1;
        return 1;
    }

    ImageBuffer16 result{};
    if (moved) {
        if (!CopyImage16(result, saved))
            return 0;
    } else {
        // The saved copy stays as it was: a failure after the render still restores from it.
        if (!CopyImage16(result, saved))
            return 0;
        CShapeTransform transform;
        if (!RunAlgorithmWithProgress(&transform, &p, UiText(u"histrans"), &result) || !result.data) {
            FreeImageBuffer(result);
            return 0;
        }
    }
    {
        std::lock_guard guard(layer->lock);
        std::swap(layer->pixels, result);
        layer->x = left;
        layer->y = top;
    }
    // result now holds the layer's previous pixels; the spare is dropped since no preview follows
    // a final render.
    FreeImageBuffer(result);
    DropSpare();
    document->modified = 1;
    return 1;
}

void CTransTool::RefreshPreview()
{
    if (!haveSaved)
        return;
    // Without a view, when not dragging, or when posting fails, the preview renders at once.
    if (dragging && view) {
        if (previewPending)
            return; // the asked-for preview reads the outline when it is drawn
        if (view->PostSpriteMessage(kPreviewMessage, 0, 0, &panel)) {
            previewPending = 1;
            return;
        }
    }
    previewPending = 0;
    if (Render(0))
        ++previewRenders;
}

void CTransTool::RestoreSaved()
{
    if (!layer || !saved.data)
        return;
    // A copy goes in so the saved pixels stay for later restores; the layer's replaced pixels are
    // freed.
    ImageBuffer16 copy{};
    if (!CopyImage16(copy, saved))
        return;
    {
        std::lock_guard guard(layer->lock);
        std::swap(layer->pixels, copy);
        layer->x = savedOffset.x;
        layer->y = savedOffset.y;
    }
    FreeImageBuffer(copy);
    if (document)
        document->modified = 1;
}

int CTransTool::Apply()
{
    // Cleared first so a preview message still queued is dropped and cannot overwrite the final
    // render.
    haveSaved = 0;
    if (Render(1)) {
        previewed = 0;
        HistoryStore* history = view ? view->History() : nullptr;
        // The step records the document's current layer index, and only when the view has a
        // history bound to a document.
        if (history && history->document && document)
            history->AddStep(kHistoryLayer, document->current, UiText(u"histrans"), false, 0, nullptr, 0);
        return 1;
    }
    // On failure the layer gets its saved pixels and place back.
    RestoreSaved();
    previewed = 0;
    return 0;
}

void CTransTool::Deactivate()
{
    // A drag still in progress is ended, its capture released, before the question below.
    if (dragging && capture)
        EndCapture();
    Locked([&] { dragging = 0; });
    if (haveSaved && layer) {
        // Changed: Yes applies the transform and any other answer restores the saved pixels.
        if (IsChanged()) {
            if (EditorAsk(UiText(u"confirmtrans"), kMbQuestion, kMbYesNo | kMbNoDiscards) == kYes)
                Apply();
            else
                RestoreSaved();
        } else if (previewed) {
            // Dragged back to where it started: the layer gets back its own pixels, not the
            // last coarse preview.
            RestoreSaved();
        }
    }
    // Whatever was chosen, the copies are freed and the tool keeps no layer or document.
    haveSaved = 0;
    haveSavedShape = 0;
    previewed = 0;
    previewPending = 0;
    FreeImageBuffer(saved);
    DropSpare();
    layer = nullptr;
    document = nullptr;
    DropFrame();
}
