// The warp brush: pushes picture content along the pointer. A mesh of displacements over the
// current layer is pushed under the brush; the mesh warp renders the layer from the picture as
// it was when the button went down, on the algorithm worker, while the UI keeps collecting
// movements (at most one job runs, at most one waits). One step when the tool is left.
#pragma once

#include "algorithms/MeshTransform.h"
#include "editor/Tool.h"
#include "editor/tools/PaintTool.h"
#include "ui/Panel.h"

#include <atomic>
#include <mutex>
#include <vector>

class CShapeChangeTool : public CTool {
public:
    static constexpr int32_t kBrushItem = 30001, kUndoItem = 30002, kResetItem = 30003;
    static constexpr int kActivationSizeCap = 1024;
    // What one pointer event spends at most on composing a result's rows (a slice may run over).
    static constexpr int kComposeBudgetMs = 3;

    ~CShapeChangeTool() override;

    void DrawOverlay(ImageBuffer8& overlay, uint32_t tick) override;
    int OnButtonDown(int isLeft, int x, int y, uint32_t flags) override;
    int OnButtonUp(int isLeft, int x, int y, uint32_t flags) override;
    int OnMouseMove(int leftPressed, int lastX, int lastY, int x, int y) override;
    int OnKey(uint32_t code, int isVirtualKey) override;
    void OnCaptureLost() override;
    int Activate() override;
    void Deactivate() override;
    int Init(int32_t id, ImageBuffer8* iconImage, const char16_t* tooltipText) override;
    void OnPanelMessage(SpriteMessage* message) override;

    int BuildMesh();
    void BuildBrushOutline(bool lock);
    void DragSegment(int lastX, int lastY, int x, int y);
    void PushNodes(int bx, int by, double mx, double my);
    void StartWarpJob();
    void ResizeBrush(int direction);
    void ChooseBrush();
    void SwapStroke();
    void ResetToStep();
    // Waits for the running job and any waiting one, and puts their result into the layer.
    void FlushJobs();

    // The largest brush for the document: min(512, max(min(w, h) / 2, max(w, h) / 5)).
    int SizeLimit() const;
    // max(min(w, h) / 3, max(w, h) / 10), at most 1024.
    static int InitialSize(int width, int height);
    // One step up (to at most the limit) or down (to at least 1).
    static int ResizedSize(int size, int direction, int limit);

    BrushRecord brush;
    CPanelSprite panel;
    ImageList8 strip;
    int columns = 0, rows = 0, step = 4;
    std::vector<double> nodes; // rows x columns of (dx, dy)
    // What the warp writes (the layer's pixels as a document-sized or layer-sized picture) and
    // the stroke's source.
    ImageBuffer16 work;
    ImageBuffer16 strokeStart;
    bool added = false; // the layer is an added one: work is document-sized
    CZDDoc* document = nullptr;
    CZDLayer* layer = nullptr;
    std::atomic<int32_t> pressed{0};
    std::atomic<int32_t> cursorX{-1}, cursorY{-1};
    ImageBuffer8 outline;
    // The outline as the overlay shows it: white, alpha a quarter (hover) or an eighth (drag).
    ImageBuffer8 outlineDrawn[2];
    double outlineZoom = 0;
    CMeshTransform mesh;
    int32_t pending = 0;
    int32_t modified = 0;
    // Jobs started and completion messages seen: only the newest job's message is applied.
    int32_t jobsStarted = 0;
    int32_t messagesSeen = 0;
    int32_t running = 0;
    // Nodes pushed since the last job took the mesh (rows top..bottom-1, columns left..right-1):
    // a job redraws only the cells around them, work holding the render of the mesh before.
    MeshCells changedNodes;
    // The next job draws every cell (a job failed, so work may hold a partial render).
    bool wholeNext = false;
    // Document rows whose view rows still show an older result: composed a few at a time on
    // pointer events, so that no event waits for a whole composition.
    int composeTop = 0, composeBottom = 0;
    // Composes waiting rows for about `budgetMs` (all of them with 0).
    void ComposeWaitingRows(int budgetMs);
    // The cells the running job redraws.
    MeshCells jobCells;
    // Cells where work lags behind the layer: a finished job's picture is swapped into a
    // background layer, so work then holds the result before it.
    MeshCells workLag;

private:
    int BindTarget();
    // The part of work in `area` into the layer.
    void ApplyResult(const ZDRect& area);
    // The finished job's picture into the layer: swapped with a background layer's pixels,
    // copied into an added one.
    // Returns the pixels of work it changed.
    ZDRect TakeJobResult();
    // work made equal to the layer again where it lags.
    void CatchUpWork();
    ZDRect WholeArea() const { return {0, 0, work.width, work.height}; }
    // The pixels of work that cells cover (right and bottom exclusive).
    ZDRect CellArea(const MeshCells& cells) const;
    void ReleaseBuffers();
    int LayerIndex() const;
};

// The layer's pixels on a transparent document-sized picture (clipped to the document).
int LayerToDocumentImage(const CZDLayer& layer, int documentWidth, int documentHeight, ImageBuffer16& picture);
// The picture back into the layer: the layer grows to hold every pixel of nonzero alpha in the
// picture and never shrinks; its pixels outside the document stay. Under the layer's lock.
// With `changed` (right and bottom exclusive), the picture differs from what the layer last took
// from it only there: the rest is neither searched nor copied.
int DocumentImageToLayer(CZDLayer& layer, const ImageBuffer16& picture, const ZDRect* changed = nullptr);
