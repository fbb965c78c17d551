// The editor's brush tools on a 24-megapixel document of three layers (6000 x 4000 background,
// two 3000 x 2000 layers), the canvas 1920 x 1080 at fit:
// - a free-paint stroke event (segment, ApplyStroke, recomposition, copy) at brush sizes 8, 100
//   and 512, softness 80, beside the recomposition and copy alone (the anchor);
// - undo of one stroke through its before-block, beside the replay from the nearest
//   whole-document step (the anchor: the same store with before-blocks off).
#include "bench/BenchDocument.h"
#include "bench/BenchHelpers.h"
#include "bench/BenchUiWindow.h"
#include "editor/EditView.h"
#include "editor/tools/BrushTools.h"
#include "editor/tools/CropTool.h"
#include "editor/tools/TransTool.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/HistoryStore.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/Settings.h"
#include "ui/DrawnUiImages.h"
#include "ui/Registry.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>

using namespace benchdoc;

namespace {

constexpr int kScreenW = 1920, kScreenH = 1080;

// Background, multiply and screen layers at opacity 128, apart a little.
void BuildDocument(CZDDoc& d)
{
    BuildDocument24(d);
    d.SetCurrentLayer(0);
}

std::u16string TempData(const char* name)
{
    const std::string p = (std::filesystem::temp_directory_path() / name).string();
    return std::u16string(p.begin(), p.end());
}

// Paints a rectangle of the layer as a stroke would and records it with its backup.
void RecordStroke(HistoryStore& store, CZDDoc& doc, const int32_t (&rect)[4], uint16_t value)
{
    CZDLayer& layer = *doc.layers[0];
    ImageBuffer16 backup;
    CopyImage16(backup, layer.pixels);
    for (int y = rect[1]; y < rect[3]; ++y)
        for (int x = rect[0]; x < rect[2]; ++x)
            layer.pixels.data[(size_t(y) * layer.pixels.width + x) * 4 + 2] = value;
    store.AddStep(kHistoryRectangle, 0, u"Paint", false, 16, rect, sizeof rect, &backup);
    FreeImageBuffer(backup);
}

} // namespace

// Undo of the last of five strokes (a 512-pixel brush dragged over 1500 x 300 pixels), redo
// untimed. Argument 1: through its before-block; 0: the full replay (anchor).
static void BM_StrokeUndo24MP(benchmark::State& state)
{
    CZDDoc doc;
    BuildDocument(doc);
    HistoryStore store;
    if (doc.LayerCount() != 3 || !store.Init(&doc, TempData("zd-bench-stroke-undo.zdtmp")) ||
        !store.AddStep(kHistoryDocument, -1, u"open", false, 0, nullptr, 0)) {
        state.SkipWithError("no document or history");
        return;
    }
    for (int i = 0; i < 5; ++i) {
        const int32_t rect[4] = {400 + 300 * i, 1000 + 200 * i, 400 + 300 * i + 2012, 1000 + 200 * i + 812};
        RecordStroke(store, doc, rect, uint16_t(1000 * i));
    }
    store.useBeforeBlocks = state.range(0) != 0;
    const int last = store.current;
    for (auto _ : state) {
        if (!store.GoToStep(last - 1, StepReplay::Force)) {
            state.SkipWithError("undo failed");
            break;
        }
        state.PauseTiming();
        store.GoToStep(last, StepReplay::SkipIfCurrent);
        state.ResumeTiming();
    }
    state.counters["quick_undos"] = double(store.beforeBlockUndos);
    store.Release();
    std::filesystem::remove(std::filesystem::path(std::u16string(store.path)));
}
BENCHMARK(BM_StrokeUndo24MP)->ArgName("before_block")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace {

struct StrokeBench {
    platform::ManualTickSource clock{100000};
    platform::ScopedTickSource scoped{clock};
    CRenderWindow window;
    CZDDoc doc;
    CSEditView* view = nullptr;
    CFreePaintTool tool;
    bool ok = false;
    uint32_t time = 1;

    explicit StrokeBench(int size)
    {
        UseHelpers(8);
        BuildGammaTables();
        SetUiImageSource(&CanvasBenchImages);
        ResetSharedUiImages();
        platform::SetSettingsFiles(TempData("zd-bench-tools-user.txt"), TempData("zd-bench-tools-machine.txt"));
        WriteRegistryDword(u"PaintSettings", u"PaintSize_FreePaintTool", uint32_t(size));
        WriteRegistryDword(u"PaintSettings", u"PaintSoft_FreePaintTool", 80);
        BuildDocument(doc);
        if (doc.LayerCount() != 3 || !OpenBenchWindow(window))
            return;
        view = new CSEditView;
        view->SetAutoDelete(1);
        if (!view->Create(nullptr, &window, 1, 10, 0, 0, kScreenW, kScreenH)) {
            delete view;
            view = nullptr;
            return;
        }
        window.AddTopLevel(view);
        view->SetPos(0, 0, kScreenW, kScreenH);
        view->SetDocument(&doc, nullptr);
        view->FitToWindow();
        Frame();
        tool.view = view;
        // The largest brush is held to the document's maximum (500 here).
        ok = view->ViewBuffer().data != nullptr && tool.Activate() &&
             tool.brush.size == std::min(size, BrushMaxSize(doc.width, doc.height));
    }
    ~StrokeBench()
    {
        if (ok)
            tool.Deactivate();
    }
    void Frame()
    {
        time += 33;
        benchmark::DoNotOptimize(view->Update(time));
    }
};

} // namespace

// One stroke event: the pointer moves 6 canvas pixels along a circle with the button held.
// Arguments: brush size; 1 the stroke event, 0 the recomposition and copy alone (anchor).
static void BM_StrokeEvent24MP(benchmark::State& state)
{
    StrokeBench b(int(state.range(0)));
    if (!b.ok) {
        state.SkipWithError("no window, canvas or tool");
        return;
    }
    const bool stroke = state.range(1) != 0;
    const SRect area = b.view->CanvasArea();
    const int cx = area.Width() / 2, cy = area.Height() / 2;
    double angle = 0;
    int lastX = cx + 300, lastY = cy;
    b.tool.OnMouseMove(0, lastX - 1, lastY, lastX, lastY);
    if (stroke)
        b.tool.OnButtonDown(1, lastX, lastY, 0);
    for (auto _ : state) {
        angle += 0.02;
        const int x = cx + int(300 * std::cos(angle)), y = cy + int(300 * std::sin(angle));
        if (stroke)
            b.tool.OnMouseMove(1, lastX, lastY, x, y);
        b.view->RenderView();
        b.Frame();
        lastX = x;
        lastY = y;
    }
    state.counters["brush"] = b.tool.brush.size;
    // The stroke's rectangle so far: proof that the events painted.
    state.counters["stroke_mpix"] =
        b.tool.strokeRect.IsEmpty() ? 0.0 : double(b.tool.strokeRect.right - b.tool.strokeRect.left) *
                                                 (b.tool.strokeRect.bottom - b.tool.strokeRect.top) / 1e6;
    if (stroke)
        b.tool.OnButtonUp(1, lastX, lastY, 0);
}
BENCHMARK(BM_StrokeEvent24MP)
    ->ArgNames({"size", "stroke"})
    ->ArgsProduct({{8, 100, 512}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

namespace {

// A canvas of 1920 x 1080 at fit over a document of a 6000 x 4000 background and a 24 MP added
// layer, current, with a crop or free transform tool on it.
template <class Tool>
struct FrameBench {
    platform::ManualTickSource clock{100000};
    platform::ScopedTickSource scoped{clock};
    CRenderWindow window;
    CZDDoc doc;
    CSEditView* view = nullptr;
    Tool tool;
    bool ok = false;
    uint32_t time = 1;

    FrameBench()
    {
        UseHelpers(8);
        BuildGammaTables();
        SetUiImageSource(&CanvasBenchImages);
        ResetSharedUiImages();
        for (int l = 0; l < 2; ++l) {
            ImageBuffer16 img = MakeLayer(kWidth, kHeight, 21 + uint32_t(l), 0xFFFF);
            doc.AddLayer(img, l == 0 ? u"background" : u"layer");
            FreeImageBuffer(img);
        }
        if (doc.LayerCount() != 2 || !OpenBenchWindow(window))
            return;
        doc.GetLayer(1)->x = 0;
        doc.GetLayer(1)->y = 0;
        doc.GetLayer(1)->placement = 1; // an added layer: the free transform takes it
        doc.SetCurrentLayer(1);
        view = new CSEditView;
        view->SetAutoDelete(1);
        if (!view->Create(nullptr, &window, 1, 10, 0, 0, kScreenW, kScreenH)) {
            delete view;
            view = nullptr;
            return;
        }
        window.AddTopLevel(view);
        view->SetPos(0, 0, kScreenW, kScreenH);
        view->SetDocument(&doc, nullptr);
        view->FitToWindow();
        Frame();
        tool.view = view;
        ok = view->ViewBuffer().data != nullptr && tool.Activate();
    }
    ~FrameBench()
    {
        if (ok) {
            // Leaving asks nothing: no frame to crop, no changed outline to keep.
            tool.framePresent = 0;
            if constexpr (std::is_same_v<Tool, CTransTool>)
                tool.haveSaved = 0;
            tool.Deactivate();
        }
    }
    void Frame()
    {
        time += 33;
        benchmark::DoNotOptimize(view->Update(time));
    }
};

} // namespace

// A crop frame's bottom-right corner dragged, each event jumping 2000 image pixels (there and
// back), with the frame drawn into the next frame. Argument 1: the drag event and frame; 0: one
// canvas recomposition and frame at fit (the anchor).
static void BM_CropFrameDrag24MP(benchmark::State& state)
{
    FrameBench<CCropTool> b;
    if (!b.ok) {
        state.SkipWithError("no window, canvas or tool");
        return;
    }
    const bool drag = state.range(0) != 0;
    b.tool.SetFrame(0, 0, 500, 500, 3000, 2500, 0);
    b.tool.framePresent = 1;
    const SPoint corner = b.tool.ImageToView(3000, 2500), far = b.tool.ImageToView(5000, 3800);
    b.tool.OnMouseMove(0, corner.x, corner.y, corner.x, corner.y);
    if (drag && b.tool.hitPart != kCropHitBottomRight) {
        state.SkipWithError("the corner was not hit");
        return;
    }
    if (drag)
        b.tool.OnButtonDown(1, corner.x, corner.y, 0);
    bool out = false;
    SPoint last = corner;
    for (auto _ : state) {
        out = !out;
        const SPoint to = out ? far : corner;
        if (drag) {
            b.tool.OnMouseMove(1, last.x, last.y, to.x, to.y);
        } else {
            b.view->RenderView();
        }
        b.Frame();
        last = to;
    }
    if (drag) {
        b.tool.OnButtonUp(1, last.x, last.y, 0);
        state.counters["frame_w"] = b.tool.corners[CCropTool::BR].x - b.tool.corners[CCropTool::TL].x;
    }
    state.counters["zoom"] = b.view->Zoom();
}
BENCHMARK(BM_CropFrameDrag24MP)->ArgName("drag")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The free transform's preview for one pointer position at fit zoom on the 24 MP layer, the
// outline's corner moving a little each time. Argument 1: the tool's preview (render and put in
// the layer); 0: CShapeTransform rendering that same output alone (the anchor).
static void BM_TransformPreview24MP(benchmark::State& state)
{
    FrameBench<CTransTool> b;
    if (!b.ok) {
        state.SkipWithError("no window, canvas or tool");
        return;
    }
    const bool tool = state.range(0) != 0;
    int step = 0;
    ImageBuffer16 out{};
    for (auto _ : state) {
        step = (step + 1) % 50;
        b.tool.corners[CTransTool::BR] = {kWidth - 1 - 10 * step, kHeight - 1 - 5 * step};
        b.tool.corners[CTransTool::TR] = {kWidth - 1 - 10 * step, 0};
        b.tool.corners[CTransTool::BL] = {0, kHeight - 1 - 5 * step};
        if (tool) {
            if (!b.tool.Render(0)) {
                state.SkipWithError("the preview failed");
                break;
            }
        } else {
            // The same parameters as the tool's last preview, the same output size.
            state.PauseTiming();
            b.tool.Render(0);
            ShapeTransformParams p = b.tool.params;
            FreeImageBuffer(out);
            const bool made = AllocImage16(out, p.outputWidth, p.outputHeight);
            if (made)
                std::memset(out.data, 0, out.byteSize);
            state.ResumeTiming();
            CShapeTransform transform;
            transform.m_params = p;
            if (!made || !transform.PrepareQuad() || !transform.RenderQuad(b.tool.saved, out)) {
                state.SkipWithError("the transform failed");
                break;
            }
        }
    }
    FreeImageBuffer(out);
    state.counters["step"] = b.tool.params.step;
    state.counters["zoom"] = b.view->Zoom();
}
BENCHMARK(BM_TransformPreview24MP)->ArgName("tool")->Arg(1)->Arg(0)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();
