// The editor's brush tools on a 24-megapixel document of three layers (6000 x 4000 background,
// two 3000 x 2000 layers), the canvas 1920 x 1080 at fit:
// - a free-paint stroke event (segment, ApplyStroke, recomposition, copy) at brush sizes 8, 100
//   and 512, softness 80, beside the recomposition and copy alone (the anchor);
// - undo of one stroke through its before-block, beside the replay from the nearest
//   whole-document step (the anchor: the same store with before-blocks off).
#include "bench/BenchDocument.h"
#include "bench/BenchHelpers.h"
#include "bench/BenchThreadTime.h"
#include "bench/BenchUiWindow.h"
#include "editor/EditView.h"
#include "editor/tools/BrushTools.h"
#include "editor/tools/CropTool.h"
#include "editor/tools/TransTool.h"
#include "editor/tools/WarpTool.h"
#include "dialogs/SelColorDialog.h"
#include "algorithms/MeshTransform.h"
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
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#ifdef ZENDRA_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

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
    // The drag's first preview allocates the buffer the later ones reuse; it is not timed.
    if (!b.tool.Render(0)) {
        state.SkipWithError("the first preview failed");
        return;
    }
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
BENCHMARK(BM_TransformPreview24MP)->ArgName("tool")->Arg(1)->Arg(0)->Iterations(12)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace {

constexpr int kWarpW = 4000, kWarpH = 3000; // 12 megapixels

// The warp brush on a 12 MP background at fit, its completion messages delivered to it by the
// canvas as in the program.
struct WarpBench {
    platform::ManualTickSource clock{100000};
    platform::ScopedTickSource scoped{clock};
    CRenderWindow window;
    CZDDoc doc;
    CSEditView* view = nullptr;
    CShapeChangeTool tool;
    bool ok = false;
    uint32_t time = 1;

    WarpBench()
    {
        UseHelpers(8);
        BuildGammaTables();
        SetUiImageSource(&CanvasBenchImages);
        ResetSharedUiImages();
        ImageBuffer16 img = MakeLayer(kWarpW, kWarpH, 31, 0xFFFF);
        doc.AddLayer(img, u"background");
        FreeImageBuffer(img);
        if (doc.LayerCount() != 1 || !OpenBenchWindow(window))
            return;
        doc.SetCurrentLayer(0);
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
        view->SetTool(&tool);
        ok = view->ViewBuffer().data != nullptr && tool.Activate();
    }
    ~WarpBench()
    {
        if (ok) {
            tool.FlushJobs();
            tool.modified = 0;
            tool.Deactivate();
        }
        if (view)
            view->SetTool(nullptr);
        g_pAlgorithmListener.store(nullptr);
    }
    // What the UI thread does between two pointer events: posted messages, then a frame.
    void Frame()
    {
        window.PlatformWindow()->PumpPending();
        time += 16;
        benchmark::DoNotOptimize(view->Update(time));
    }
};

} // namespace

// The warp brush dragged around a circle over a 12 MP picture: each iteration is one pointer
// event and one frame on the UI thread (which must never wait for the worker); the rendered
// results a second are counted from the completion messages applied while dragging.
static void BM_WarpBrushDrag12MP(benchmark::State& state)
{
    WarpBench b;
    if (!b.ok) {
        state.SkipWithError("no window, canvas or tool");
        return;
    }
    const SRect area = b.view->CanvasArea();
    const int cx = area.Width() / 2, cy = area.Height() / 2;
    int lastX = cx + 200, lastY = cy;
    b.tool.OnMouseMove(0, lastX - 1, lastY, lastX, lastY);
    // The hover draws the brush outline before the press, as on screen.
    b.Frame();
    b.tool.OnButtonDown(1, lastX, lastY, 0);
    double angle = 0, longest = 0, longestMove = 0, longestMessages = 0, longestDraw = 0, total = 0;
    // The longest frame's own processor time and run-queue wait (a loaded machine), and how
    // many frames took more than 8 ms.
    double longestCpu = 0, longestQueued = 0, cpuMax = 0, queuedTotal = 0;
    int64_t over8 = 0;
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    const auto start = Clock::now();
    for (auto _ : state) {
        const ThreadTimes before = ReadThreadTimes();
        const auto t0 = Clock::now();
        angle += 0.03;
        const int x = cx + int(200 * std::cos(angle)), y = cy + int(200 * std::sin(angle));
        b.tool.OnMouseMove(1, lastX, lastY, x, y);
        const auto t1 = Clock::now();
        // The frame split: posted messages (results taken, recomposition), then the drawing.
        b.window.PlatformWindow()->PumpPending();
        const auto t2 = Clock::now();
        b.time += 16;
        benchmark::DoNotOptimize(b.view->Update(b.time));
        const auto t3 = Clock::now();
        lastX = x;
        lastY = y;
        longestMove = std::max(longestMove, ms(t0, t1));
        longestMessages = std::max(longestMessages, ms(t1, t2));
        longestDraw = std::max(longestDraw, ms(t2, t3));
        const ThreadTimes after = ReadThreadTimes();
        cpuMax = std::max(cpuMax, double(after.cpuNs - before.cpuNs) / 1e6);
        queuedTotal += double(after.queuedNs - before.queuedNs) / 1e6;
        if (ms(t0, t3) > longest) {
            longest = ms(t0, t3);
            longestCpu = double(after.cpuNs - before.cpuNs) / 1e6;
            longestQueued = double(after.queuedNs - before.queuedNs) / 1e6;
        }
        over8 += ms(t0, t3) > 8 ? 1 : 0;
        total += ms(t0, t3);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["results_per_s"] = seconds > 0 ? b.tool.messagesSeen / seconds : 0.0;
    state.counters["jobs"] = b.tool.jobsStarted;
    state.counters["longest_ms"] = longest;
    state.counters["mean_ms"] = state.iterations() ? total / double(state.iterations()) : 0.0;
    state.counters["longest_cpu_ms"] = longestCpu;
    state.counters["longest_queued_ms"] = longestQueued;
    state.counters["frames_over_8ms"] = double(over8);
    // The most processor time one frame used itself, and the mean wait for a processor.
    state.counters["cpu_max_ms"] = cpuMax;
    state.counters["queued_mean_ms"] = state.iterations() ? queuedTotal / double(state.iterations()) : 0.0;
    state.counters["move_max_ms"] = longestMove;
    state.counters["messages_max_ms"] = longestMessages;
    state.counters["draw_max_ms"] = longestDraw;
    state.counters["brush"] = b.tool.brush.size;
    b.tool.OnButtonUp(1, lastX, lastY, 0);
}
BENCHMARK(BM_WarpBrushDrag12MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

namespace {

// The warp brush's mesh on 12 MP after one push at the middle with the brush the tool starts
// with: nodes of (dx, dy), columns x rows, cells of `cell` pixels.
std::vector<double> PushedWarpMesh(int& columns, int& rows, int& cell)
{
    CShapeChangeTool tool;
    // The mesh only needs the picture's size.
    tool.work.width = kWarpW;
    tool.work.height = kWarpH;
    tool.brush.softness = 50;
    tool.brush.opacity = 100;
    tool.brush.size = CShapeChangeTool::InitialSize(kWarpW, kWarpH);
    BuildBrushStamp(tool.brush);
    tool.BuildMesh();
    tool.PushNodes(kWarpW / 2, kWarpH / 2, 60, 25);
    columns = tool.columns;
    rows = tool.rows;
    cell = tool.step;
    return tool.nodes;
}

} // namespace

// One warp job over the whole 12 MP picture with the helpers, as the worker runs it.
static void BM_WarpJob12MP(benchmark::State& state)
{
    UseHelpers(8);
    int columns = 0, rows = 0, cell = 0;
    const std::vector<double> nodes = PushedWarpMesh(columns, rows, cell);
    ImageBuffer16 source = MakeLayer(kWarpW, kWarpH, 31, 0xFFFF), work{};
    if (nodes.empty() || !source.data || !CopyImage16(work, source)) {
        state.SkipWithError("no mesh or picture");
        FreeImageBuffer(source);
        return;
    }
    CMeshTransform mesh;
    for (auto _ : state) {
        std::unique_ptr<double[]> copy(new double[nodes.size()]);
        std::copy(nodes.begin(), nodes.end(), copy.get());
        mesh.SetMesh(std::move(copy), columns, rows, cell);
        mesh.SetSource(&source);
        mesh.SetDestination(&work);
        if (!mesh.Run()) {
            state.SkipWithError("the warp failed");
            break;
        }
    }
    state.counters["cell"] = cell;
    FreeImageBuffer(source);
    FreeImageBuffer(work);
}
BENCHMARK(BM_WarpJob12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace {

// Bright red patches over a third of the photo-like picture, so the mask has hues, highlights
// and edges to find.
void PaintRedPatches(ImageBuffer16& img)
{
    for (int y = 0; y < img.height; ++y) {
        uint16_t* p = img.data + size_t(y) * img.width * 4;
        for (int x = 0; x < img.width; ++x, p += 4)
            if ((x / 97 + y / 89) % 3 == 0) {
                p[0] = uint16_t(12000 + (p[0] & 1023));
                p[1] = uint16_t(16000 + (p[1] & 1023));
                p[2] = uint16_t(60000 + (p[2] & 1023));
            }
    }
}

// The Red preset with highlights and edges: the select-by-colour mask's heaviest usual case.
SelColorCriteria RedHighlightEdge()
{
    SelColorCriteria k;
    const SelColorPreset& red = SelColorPresetAt(1);
    k.hue = k.highlight = k.edge = 1;
    k.markers[0] = red.a;
    k.markers[1] = red.b;
    k.markers[2] = red.c;
    k.markers[3] = red.d;
    k.shift = red.shift;
    return k;
}

} // namespace

// The select-by-colour dialog's work on the 24 MP photo-like layer, on 8 helpers. Argument 0: the
// mask (hue, highlight, edge); 1: a preview tick as the dialog makes it (the mask built beside the
// one shown and swapped in under the preview view's lock, then the view of the dialog's size at
// fit makes the preview pixels it reads from the layer in 8 bits, made once, and draws); 2: one
// canvas recomposition and frame (with 0, the tick's anchor); 3: the layer in 8 bits alone (what
// the first tick adds); 4: the whole document-sized preview drawn from it (what a tick cost when
// it made the whole picture). The ticks also report the medians of the mask and the rest, beside
// a canvas recomposition run between them (untimed): like with like on a loaded machine.
static void BM_SelectByColour24MP(benchmark::State& state)
{
    FrameBench<CCropTool> b;
    if (!b.view) {
        state.SkipWithError("no window or canvas");
        return;
    }
    b.doc.SetCurrentLayer(0);
    PaintRedPatches(b.doc.GetLayer(0)->pixels);
    const SelColorCriteria k = RedHighlightEdge();
    Plane8 mask{}, shown{};
    ImageBuffer8 base{}, preview{};
    uint64_t selected = 0;
    std::vector<double> maskMs, restMs, recomposeMs; // of the ticks, medians
    const int what = int(state.range(0));
    if ((what == 1 || what == 4) && (!RenderSelColorBase(b.doc, base) || !BuildSelColorMask(b.doc, k, mask))) {
        state.SkipWithError("no 8-bit layer");
        return;
    }
    // The dialog's preview view: 560 x 430 as template 137 places it.
    CSelColorView view;
    if (what == 1) {
        if (!view.Create(nullptr, &b.window, 77, 1, 0, 0, 560, 430) || !AllocImage8(preview, base.width, base.height)) {
            state.SkipWithError("no preview view");
            return;
        }
        view.SetPos(0, 0, 560, 430);
        view.SetPreviewSource(&preview, &base, &mask, 2);
        view.SetImage8(&preview, u"preview");
        view.RenderView();
    }
    for (auto _ : state) {
        if (what == 2) {
            b.view->RenderView();
            b.Frame();
            continue;
        }
        if (what == 3) {
            if (!RenderSelColorBase(b.doc, base)) {
                state.SkipWithError("no 8-bit layer");
                break;
            }
            continue;
        }
        if (what == 4) {
            if (!RenderSelColorPreviewOver(base, mask, 2, preview)) {
                state.SkipWithError("no preview");
                break;
            }
            continue;
        }
        const auto t0 = std::chrono::steady_clock::now();
        if (!BuildSelColorMask(b.doc, k, what == 1 ? shown : mask)) {
            state.SkipWithError("no mask");
            break;
        }
        if (what != 1)
            continue;
        const auto t1 = std::chrono::steady_clock::now();
        {
            platform::ScopedLock lock(view.Lock());
            std::swap(mask, shown);
            view.SetPreviewSource(&preview, &base, &mask, 2);
        }
        view.RenderView();
        const auto t2 = std::chrono::steady_clock::now();
        // The anchor in the same iterations (untimed): one canvas recomposition and frame.
        state.PauseTiming();
        b.view->RenderView();
        b.Frame();
        const auto t3 = std::chrono::steady_clock::now();
        state.ResumeTiming();
        maskMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        restMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        recomposeMs.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    }
    if (!maskMs.empty()) {
        state.counters["mask_ms"] = Median(maskMs);
        state.counters["view_ms"] = Median(restMs);
        state.counters["recompose_ms"] = Median(recomposeMs);
        state.counters["made_kpix"] = double(view.PixelsMade()) / 1e3;
    }
    if (mask.data)
        for (uint32_t i = 0; i < mask.byteSize; ++i)
            selected += mask.data[i] != 0;
    state.counters["selected_mpix"] = double(selected) / 1e6;
    if (what == 1) {
        view.SetImage8(nullptr, nullptr);
        view.SetPreviewSource(nullptr, nullptr, nullptr, 2);
        view.ReleaseResources(1);
    }
    FreePlane8(mask);
    FreePlane8(shown);
    FreeImageBuffer(base);
    FreeImageBuffer(preview);
}
BENCHMARK(BM_SelectByColour24MP)->ArgName("what")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ZENDRA_WITH_OPENCV
// The preview's anchor in OpenCV: warpPerspective (bilinear) of the same 24 MP layer onto the
// same outline, one output pixel per preview sample (the output a step's fraction of the size).
// Argument: OpenCV's threads.
static void BM_OpenCV_WarpPerspectivePreviewSamples(benchmark::State& state)
{
    cv::setNumThreads(int(state.range(0)));
    constexpr int kStep = 3;
    ImageBuffer16 img = MakeLayer(kWidth, kHeight, 21, 0xFFFF);
    if (!img.data) {
        state.SkipWithError("no picture");
        return;
    }
    const cv::Mat source(kHeight, kWidth, CV_16UC4, img.data);
    // The outline of the tool's case at its middle position, scaled to the sample grid.
    const float right = float(kWidth - 1 - 250), bottom = float(kHeight - 1 - 125);
    const cv::Point2f from[4] = {{0, 0}, {kWidth - 1.f, 0}, {0, kHeight - 1.f}, {kWidth - 1.f, kHeight - 1.f}};
    const cv::Point2f to[4] = {{0, 0}, {right / kStep, 0}, {0, bottom / kStep}, {right / kStep, bottom / kStep}};
    cv::Mat m = cv::getPerspectiveTransform(from, to), out;
    const cv::Size size((int(right) + kStep) / kStep, (int(bottom) + kStep) / kStep);
    for (auto _ : state)
        cv::warpPerspective(source, out, m, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    state.counters["samples_mpix"] = double(size.width) * size.height / 1e6;
    FreeImageBuffer(img);
}
BENCHMARK(BM_OpenCV_WarpPerspectivePreviewSamples)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
// The warp job's anchor: remap (bilinear) of the same 12 MP picture through the same pushed mesh,
// the maps made beforehand. Argument: OpenCV's threads.
static void BM_OpenCV_RemapWarpMesh12MP(benchmark::State& state)
{
    cv::setNumThreads(int(state.range(0)));
    int columns = 0, rows = 0, cell = 0;
    const std::vector<double> n = PushedWarpMesh(columns, rows, cell);
    ImageBuffer16 img = MakeLayer(kWarpW, kWarpH, 31, 0xFFFF);
    if (n.empty() || !img.data) {
        state.SkipWithError("no mesh or picture");
        FreeImageBuffer(img);
        return;
    }
    cv::Mat mx(kWarpH, kWarpW, CV_32FC1), my(kWarpH, kWarpW, CV_32FC1);
    for (int y = 0; y < kWarpH; ++y)
        for (int x = 0; x < kWarpW; ++x) {
            const int i = std::min(y / cell, rows - 2), j = std::min(x / cell, columns - 2);
            const double fy = double(y - i * cell) / cell, fx = double(x - j * cell) / cell;
            auto at = [&](int a, int b, int k) { return n[2 * (size_t(a) * columns + b) + k]; };
            double D[2];
            for (int k = 0; k < 2; ++k)
                D[k] = (at(i, j, k) * (1 - fx) + at(i, j + 1, k) * fx) * (1 - fy) +
                       (at(i + 1, j, k) * (1 - fx) + at(i + 1, j + 1, k) * fx) * fy;
            mx.at<float>(y, x) = float(x + D[0]);
            my.at<float>(y, x) = float(y + D[1]);
        }
    const cv::Mat source(kWarpH, kWarpW, CV_16UC4, img.data);
    cv::Mat out;
    for (auto _ : state)
        cv::remap(source, out, mx, my, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    FreeImageBuffer(img);
}
BENCHMARK(BM_OpenCV_RemapWarpMesh12MP)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The select-by-colour mask's anchor: HLS conversion, a hue and lightness range and a Sobel
// edge strength, multiplied, on the same 24 MP picture in 8 bits (OpenCV's HLS conversion takes 8
// bits or floats; the conversion to 8 bits is not timed). Argument: OpenCV's threads.
static void BM_OpenCV_HlsRangeSobel24MP(benchmark::State& state)
{
    cv::setNumThreads(int(state.range(0)));
    ImageBuffer16 img = MakeLayer(kWidth, kHeight, 21, 0xFFFF);
    if (!img.data) {
        state.SkipWithError("no picture");
        return;
    }
    PaintRedPatches(img);
    cv::Mat bgra16(kHeight, kWidth, CV_16UC4, img.data), bgr8;
    cv::Mat bgra8;
    bgra16.convertTo(bgra8, CV_8U, 1.0 / 257);
    cv::cvtColor(bgra8, bgr8, cv::COLOR_BGRA2BGR);
    FreeImageBuffer(img);
    cv::Mat hls, range, grey, gx, gy, edge, mask;
    uint64_t selected = 0;
    for (auto _ : state) {
        cv::cvtColor(bgr8, hls, cv::COLOR_BGR2HLS);
        cv::inRange(hls, cv::Scalar(0, 100, 30), cv::Scalar(12, 255, 255), range);
        cv::cvtColor(bgr8, grey, cv::COLOR_BGR2GRAY);
        cv::Sobel(grey, gx, CV_16S, 1, 0);
        cv::Sobel(grey, gy, CV_16S, 0, 1);
        const cv::Mat ax = cv::abs(gx), ay = cv::abs(gy);
        cv::max(ax, ay, edge);
        edge.convertTo(edge, CV_8U);
        cv::multiply(range, edge, mask, 1.0 / 255);
    }
    selected = uint64_t(cv::countNonZero(range));
    state.counters["in_range_mpix"] = double(selected) / 1e6;
}
BENCHMARK(BM_OpenCV_HlsRangeSobel24MP)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
