// The warp brush: brush sizes, mesh pushes, strokes rendered on the worker and coalesced,
// undo/redo of the last stroke, added layers that grow, and the one step on leaving.
#include "editor/tests/EditorTestUtil.h"
#include "algorithms/AlgorithmThread.h"
#include "editor/tools/ToolPage.h"
#include "editor/tools/ToolSet.h"
#include "editor/tools/WarpTool.h"
#include "imaging/HistoryStore.h"
#include "ui/UiSeams.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

int WarpToolImages(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    const std::u16string n = name;
    if (n == u"toolbar.png" || n == u"no.png" || n == u"texttool.png" || n == u"undoreset.png") {
        const int w = n == u"no.png" ? 24 : n == u"texttool.png" ? 240 : n == u"undoreset.png" ? 48 : 24 * 18;
        if (!AllocImage8(out, w, 24))
            return 0;
        std::memset(out.data, 0xA0, out.byteSize);
        return 1;
    }
    return CanvasTestImages(folder, name, out);
}

// A picture of fine stripes, so that any displacement shows.
ImageBuffer16 Stripes(int w, int h)
{
    return MakeImage16(w, h, [](int x, int y, int c) {
        return uint16_t(c == 3 ? 0xFFFF : ((x * 5 + y * 3 + c) % 8) * 8000);
    });
}

struct WarpFixture {
    ScopedSettings settings;
    CanvasFixture f;
    CZDDoc doc;
    HistoryStore history;
    CSToolPage* page = nullptr;
    CShapeChangeTool* tool = nullptr;

    explicit WarpFixture(int w = 160, int h = 120)
    {
        SetUiImageSource(&WarpToolImages);
        EXPECT_EQ(CreateTools([](const char*) {}), 1);
        AddOwned(doc, Stripes(w, h), u"background");
        doc.layers[0]->placement = 0;
        doc.SetCurrentLayer(0);
        EXPECT_EQ(history.Init(&doc, platform::Utf8ToUtf16(settings.folder + "/history.dat")), 1);
        EXPECT_EQ(history.AddStep(kHistoryDocument, -1, u"open", false, 0, nullptr, 0), 1);
        f.Show(doc, &history);
        f.view->SetZoom(1);
        page = new CSToolPage;
        page->SetAutoDelete(1);
        page->SetCanvas(f.view);
        page->SetTitle(u"tools");
        EXPECT_TRUE(page->Create(f.parent, nullptr, 9, 980, 0, 1200, 120, 2));
        f.parent->AddChild(page);
        f.view->hooks.endTool = [this] { page->SetCurrentTool(nullptr); };
        tool = static_cast<CShapeChangeTool*>(FindTool(kToolShapeChange));
        theAlgorithmThread.StartWorker(2);
    }
    ~WarpFixture()
    {
        page->SetCurrentTool(nullptr);
        theAlgorithmThread.WaitIdle();
        f.t.Pump();
        theAlgorithmThread.StopWorker();
        g_pAlgorithmListener.store(nullptr);
        SetUiImageSource(&CanvasTestImages);
        history.Destroy();
    }
    SPoint At(int x, int y) const { return tool->ImageToView(x, y); }
    // Press, move in one-pixel steps along x, release; then the jobs are waited for.
    void Stroke(int x0, int y0, int x1, int y1, bool wait = true)
    {
        SPoint last = At(x0, y0);
        tool->OnMouseMove(0, last.x, last.y, last.x, last.y);
        tool->OnButtonDown(1, last.x, last.y, 0);
        const SPoint to = At(x1, y1);
        tool->OnMouseMove(1, last.x, last.y, to.x, to.y);
        tool->OnButtonUp(1, to.x, to.y, 0);
        if (wait)
            Settle();
    }
    // Every job done and every message delivered.
    void Settle()
    {
        for (int i = 0; i < 50; ++i) {
            theAlgorithmThread.WaitIdle();
            f.t.Pump();
            if (!tool->running && !tool->pending && !theAlgorithmThread.IsBusy())
                break;
        }
    }
};

std::vector<uint16_t> Bytes(const ImageBuffer16& img)
{
    return std::vector<uint16_t>(img.data, img.data + size_t(img.pixelCount) * 4);
}

// Keeps the worker busy until released.
class BlockingJob : public CAlgorithm {
public:
    std::atomic<bool> release{false};
    int Run() override
    {
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return 1;
    }
};

} // namespace

TEST(WarpBrush, BrushSizesStartAndStep)
{
    struct Start {
        int w, h, size;
    };
    const Start starts[] = {{3000, 2000, 666}, {100, 100, 33}, {2, 2, 1}, {20000, 20000, 1024}, {1000, 50, 100}};
    for (const Start& s : starts)
        EXPECT_EQ(CShapeChangeTool::InitialSize(s.w, s.h), s.size) << s.w << "x" << s.h;
    struct Step {
        int size, direction, limit, want;
    };
    const Step steps[] = {{666, 1, 512, 512}, {3, -1, 512, 2}, {1, -1, 512, 1}, {3, 1, 512, 4}, {30, 1, 512, 40}};
    for (const Step& s : steps)
        EXPECT_EQ(CShapeChangeTool::ResizedSize(s.size, s.direction, s.limit), s.want) << s.size;
}

TEST(WarpBrush, PushMovesInnerNodesAgainstTheMovementAndNeverTheBorder)
{
    WarpFixture t(160, 120);
    ASSERT_EQ(t.page->SetCurrentTool(t.tool), 0);
    CShapeChangeTool& w = *t.tool;
    EXPECT_EQ(w.brush.size, 40);
    EXPECT_EQ(w.step, 10);
    std::fill(w.nodes.begin(), w.nodes.end(), 0.0);
    // The brush centred on node (row 3, column 4) at (40, 30).
    w.PushNodes(40, 30, 10, 0);
    const double* centre = &w.nodes[(size_t(3) * w.columns + 4) * 2];
    const Plane8& m = w.brush.stamp;
    const int v = m.data[size_t(m.height / 2) * m.width + m.width / 2];
    EXPECT_GE(v, 250);
    EXPECT_NEAR(centre[0], -(v >> 1) * 10.0 / 256, 1e-9);
    EXPECT_EQ(centre[1], 0.0);
    // A stroke along the edge: the border nodes stay.
    for (int y = 0; y < 120; y += 5)
        w.PushNodes(0, y, 0, 7);
    for (int r = 0; r < w.rows; ++r)
        for (int c = 0; c < w.columns; ++c)
            if (r == 0 || c == 0 || r == w.rows - 1 || c == w.columns - 1) {
                ASSERT_EQ(w.nodes[(size_t(r) * w.columns + c) * 2], 0.0);
                ASSERT_EQ(w.nodes[(size_t(r) * w.columns + c) * 2 + 1], 0.0);
            }
}

TEST(WarpBrush, AStrokeWarpsInsideTheBrushUndoesAndRecordsOneStep)
{
    WarpFixture t(160, 120);
    const std::vector<uint16_t> original = Bytes(t.doc.layers[0]->pixels);
    const int base = t.history.current;
    // Leaving without a stroke records nothing.
    ASSERT_EQ(t.page->SetCurrentTool(t.tool), 0);
    t.page->SetCurrentTool(nullptr);
    EXPECT_EQ(t.history.current, base);

    ASSERT_EQ(t.page->SetCurrentTool(t.tool), 0);
    t.Stroke(60, 60, 75, 60);
    const ImageBuffer16& px = t.doc.layers[0]->pixels;
    const std::vector<uint16_t> warped = Bytes(px);
    ASSERT_NE(warped, original);
    // Only pixels near the brush changed (the stamp is 2.6 sizes wide at softness 50).
    const int reach = t.tool->brush.stamp.width / 2 + t.tool->step + 16;
    for (int y = 0; y < px.height; ++y)
        for (int x = 0; x < px.width; ++x)
            if (std::abs(x - 67) > reach || std::abs(y - 60) > reach) {
                ASSERT_EQ(std::memcmp(PixelAt(px, x, y), &original[(size_t(y) * px.width + x) * 4], 8), 0)
                    << x << "," << y;
            }

    // "undoredo" twice: back to the stroke's result.
    SpriteMessage click{};
    click.code = MSG_PANEL_CLICK;
    click.param1 = CShapeChangeTool::kUndoItem;
    t.tool->OnPanelMessage(&click);
    EXPECT_EQ(Bytes(t.doc.layers[0]->pixels), original);
    t.tool->OnPanelMessage(&click);
    EXPECT_EQ(Bytes(t.doc.layers[0]->pixels), warped);

    t.page->SetCurrentTool(nullptr);
    ASSERT_EQ(t.history.current, base + 1);
    // A layer step of a one-layer document is kept whole by the store.
    EXPECT_EQ(t.history.steps.back().kind, kHistoryDocument);
    EXPECT_EQ(std::u16string(t.history.steps.back().name), std::u16string(UiText(u"hisShape")));
    ASSERT_EQ(t.history.GoToStep(base, StepReplay::SkipIfCurrent), 1);
    EXPECT_EQ(Bytes(t.doc.layers[0]->pixels), original);
    ASSERT_EQ(t.history.GoToStep(base + 1, StepReplay::SkipIfCurrent), 1);
    EXPECT_EQ(Bytes(t.doc.layers[0]->pixels), warped);

    // Reset goes back to the step and leaves nothing to record.
    ASSERT_EQ(t.page->SetCurrentTool(t.tool), 0);
    t.Stroke(30, 30, 40, 45);
    click.param1 = CShapeChangeTool::kResetItem;
    t.tool->OnPanelMessage(&click);
    EXPECT_EQ(Bytes(t.doc.layers[0]->pixels), warped);
    t.page->SetCurrentTool(nullptr);
    EXPECT_EQ(t.history.current, base + 1);
}

TEST(WarpBrush, MovesDuringAJobMakeExactlyOneMoreJobWithAllOfThem)
{
    WarpFixture t(160, 120);
    ASSERT_EQ(t.page->SetCurrentTool(t.tool), 0);
    BlockingJob blocker;
    g_pAlgorithmListener.store(nullptr);
    ImageBuffer16 dummy = SolidImage16(2, 2, 0, 0, 0);
    ASSERT_TRUE(StartAlgorithm(&blocker, &dummy, &dummy, nullptr, 5));
    const SPoint a = t.At(60, 60);
    t.tool->OnMouseMove(0, a.x, a.y, a.x, a.y);
    // The press waits for the worker: press first, then block.
    blocker.release = true;
    theAlgorithmThread.WaitIdle();
    t.tool->OnButtonDown(1, a.x, a.y, 0);
    BlockingJob second;
    g_pAlgorithmListener.store(nullptr);
    ASSERT_TRUE(StartAlgorithm(&second, &dummy, &dummy, nullptr, 5));
    SPoint last = a;
    for (int i = 1; i <= 3; ++i) {
        const SPoint to = t.At(60 + 4 * i, 60);
        t.tool->OnMouseMove(1, last.x, last.y, to.x, to.y);
        last = to;
    }
    EXPECT_EQ(t.tool->jobsStarted, 0);
    EXPECT_EQ(t.tool->pending, 1);
    second.release = true;
    theAlgorithmThread.WaitIdle();
    // The next move finds the worker idle: one job with the whole mesh.
    const SPoint to = t.At(73, 60);
    t.tool->OnMouseMove(1, last.x, last.y, to.x, to.y);
    EXPECT_EQ(t.tool->jobsStarted, 1);
    EXPECT_EQ(t.tool->pending, 0);
    t.tool->OnButtonUp(1, to.x, to.y, 0);
    t.Settle();
    EXPECT_EQ(t.tool->jobsStarted, 1);
    EXPECT_EQ(t.tool->messagesSeen, 1);
    FreeImageBuffer(dummy);
}

TEST(WarpBrush, AnAddedLayerGrowsWhenContentIsPushedOut)
{
    WarpFixture t(160, 120);
    ImageBuffer16 patch = SolidImage16(40, 40, 100, 200, 300);
    AddOwned(t.doc, patch, u"added"); // centred: (60, 40)
    t.doc.SetCurrentLayer(1);
    CZDLayer* added = t.doc.layers[1].get();
    ASSERT_EQ(added->x, 60);
    ASSERT_EQ(t.page->SetCurrentTool(t.tool), 0);
    // Push the right edge outward.
    t.Stroke(95, 60, 115, 60);
    added = t.doc.layers[1].get();
    EXPECT_EQ(added->x, 60);
    EXPECT_EQ(added->y, 40);
    EXPECT_GT(added->pixels.width, 40);
    // Never shrinks.
    EXPECT_GE(added->pixels.height, 40);
    t.page->SetCurrentTool(nullptr);

    // The round trip through the document picture keeps a layer that hangs off the document.
    CZDLayer off;
    off.x = -5;
    off.y = -3;
    off.pixels = SolidImage16(10, 6, 1, 2, 3);
    ImageBuffer16 picture;
    ASSERT_EQ(LayerToDocumentImage(off, 20, 20, picture), 1);
    ASSERT_EQ(DocumentImageToLayer(off, picture), 1);
    EXPECT_EQ(off.x, -5);
    EXPECT_EQ(off.y, -3);
    EXPECT_EQ(off.pixels.width, 10);
    EXPECT_EQ(PixelAt(off.pixels, 0, 0)[3], 0xFFFF);
    FreeImageBuffer(picture);
}

namespace {

// The whole render of the tool's mesh from its stroke's start: what every job drew before
// jobs drew only the cells that changed.
std::vector<uint16_t> WholeRender(const CShapeChangeTool& tool)
{
    std::unique_ptr<double[]> nodes(new double[tool.nodes.size()]);
    std::copy(tool.nodes.begin(), tool.nodes.end(), nodes.get());
    CMeshTransform mesh;
    mesh.SetMesh(std::move(nodes), tool.columns, tool.rows, tool.step);
    ImageBuffer16 source{}, out{};
    EXPECT_EQ(CopyImage16(source, tool.strokeStart), 1);
    mesh.SetSource(&source);
    mesh.SetDestination(&out);
    EXPECT_EQ(mesh.Run(), 1);
    std::vector<uint16_t> bytes = out.data ? Bytes(out) : std::vector<uint16_t>{};
    FreeImageBuffer(source);
    FreeImageBuffer(out);
    return bytes;
}

struct LayerState {
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<uint16_t> bytes;
    bool operator==(const LayerState&) const = default;
};

LayerState StateOf(const CZDLayer& layer)
{
    return {layer.x, layer.y, layer.pixels.width, layer.pixels.height, Bytes(layer.pixels)};
}

using Path = std::vector<std::pair<int, int>>;

} // namespace

TEST(WarpBrush, ADragGivesTheWholeRenderAndTheSameLayerAsOneJobPerMove)
{
    // Two strokes crossing each other: the second starts from the first's result, which the
    // background layer took by swapping pictures with the tool.
    const Path strokes[] = {{{40, 60}, {48, 62}, {57, 58}, {66, 61}, {75, 66}, {84, 60}, {95, 57}},
                            {{70, 30}, {69, 42}, {72, 55}, {70, 68}, {66, 80}, {71, 95}}};
    for (bool addedLayer : {false, true}) {
        SCOPED_TRACE(addedLayer ? "added layer" : "background");
        LayerState result[2][2]; // [run][stroke]
        for (int run = 0; run < 2; ++run) {
            // Run 0 moves without waiting (jobs coalesce), run 1 waits for each move's job.
            WarpFixture t(160, 120);
            CZDLayer* target = t.doc.layers[0].get();
            if (addedLayer) {
                target = AddOwned(t.doc, Stripes(90, 70), u"added"); // centred: (35, 25)
                t.doc.SetCurrentLayer(1);
            }
            ASSERT_EQ(t.page->SetCurrentTool(t.tool), 0);
            for (int s = 0; s < 2; ++s) {
                const Path& path = strokes[s];
                SPoint last = t.At(path[0].first, path[0].second);
                t.tool->OnMouseMove(0, last.x, last.y, last.x, last.y);
                t.tool->OnButtonDown(1, last.x, last.y, 0);
                for (size_t i = 1; i < path.size(); ++i) {
                    const SPoint to = t.At(path[i].first, path[i].second);
                    t.tool->OnMouseMove(1, last.x, last.y, to.x, to.y);
                    last = to;
                    if (run == 1)
                        t.Settle();
                }
                if (run == 0) {
                    // One job ran; the rest waited for its result and went as one more job.
                    EXPECT_EQ(t.tool->jobsStarted, 1 + 2 * s);
                }
                t.tool->OnButtonUp(1, last.x, last.y, 0);
                t.Settle();
                if (run == 0) {
                    EXPECT_EQ(t.tool->jobsStarted, 2 + 2 * s);
                }
                target = t.doc.layers[addedLayer ? 1 : 0].get();
                const std::vector<uint16_t> whole = WholeRender(*t.tool);
                ASSERT_FALSE(whole.empty());
                if (!addedLayer) {
                    EXPECT_TRUE(Bytes(target->pixels) == whole) << "stroke " << s;
                } else {
                    // The document picture of the layer holds every pixel the render gave alpha.
                    ImageBuffer16 picture;
                    ASSERT_EQ(LayerToDocumentImage(*target, 160, 120, picture), 1);
                    for (size_t k = 0; k < whole.size(); k += 4)
                        if (whole[k + 3]) {
                            ASSERT_EQ(std::memcmp(&picture.data[k], &whole[k], 8), 0) << "stroke " << s << " at " << k / 4;
                        }
                    FreeImageBuffer(picture);
                }
                result[run][s] = StateOf(*target);
            }
            t.page->SetCurrentTool(nullptr);
        }
            for (int s = 0; s < 2; ++s) {
            if (!addedLayer) {
                EXPECT_TRUE(result[0][s] == result[1][s]) << "stroke " << s;
                continue;
            }
            // An added layer never shrinks, so a result seen only between moves may have grown
            // it by a transparent column: what it shows must be the same.
            const LayerState* both[2] = {&result[0][s], &result[1][s]};
            std::vector<uint16_t> shown[2];
            for (int r = 0; r < 2; ++r) {
                CZDLayer copy;
                copy.x = both[r]->x;
                copy.y = both[r]->y;
                ASSERT_EQ(AllocImage16(copy.pixels, both[r]->width, both[r]->height), 1);
                std::memcpy(copy.pixels.data, both[r]->bytes.data(), copy.pixels.byteSize);
                ImageBuffer16 picture;
                ASSERT_EQ(LayerToDocumentImage(copy, 160, 120, picture), 1);
                shown[r] = Bytes(picture);
                FreeImageBuffer(picture);
            }
            for (size_t k = 0; k < shown[0].size(); k += 4)
                if (shown[0][k + 3] || shown[1][k + 3]) {
                    ASSERT_EQ(std::memcmp(&shown[0][k], &shown[1][k], 8), 0) << "stroke " << s << " at " << k / 4;
                }
        }
        EXPECT_FALSE(result[0][0] == result[0][1]);
    }
}

TEST(WarpBrush, AFinishedJobWhoseResultIsNotTakenHoldsTheNextOne)
{
    WarpFixture t(160, 120);
    ASSERT_EQ(t.page->SetCurrentTool(t.tool), 0);
    SPoint last = t.At(60, 60);
    t.tool->OnMouseMove(0, last.x, last.y, last.x, last.y);
    t.tool->OnButtonDown(1, last.x, last.y, 0);
    SPoint to = t.At(68, 60);
    t.tool->OnMouseMove(1, last.x, last.y, to.x, to.y);
    last = to;
    ASSERT_EQ(t.tool->jobsStarted, 1);
    // The job is done but its message waits in the queue: the next move must not start a job
    // that would make that message stale (its result would never reach the layer).
    theAlgorithmThread.WaitIdle();
    to = t.At(76, 63);
    t.tool->OnMouseMove(1, last.x, last.y, to.x, to.y);
    EXPECT_EQ(t.tool->jobsStarted, 1);
    EXPECT_EQ(t.tool->pending, 1);
    t.tool->OnButtonUp(1, to.x, to.y, 0);
    t.Settle();
    EXPECT_EQ(t.tool->jobsStarted, 2);
    EXPECT_EQ(t.tool->messagesSeen, 2);
    EXPECT_TRUE(Bytes(t.doc.layers[0]->pixels) == WholeRender(*t.tool));
    // Undo and redo of the stroke after a swapped result.
    const std::vector<uint16_t> warped = Bytes(t.doc.layers[0]->pixels);
    SpriteMessage click{};
    click.code = MSG_PANEL_CLICK;
    click.param1 = CShapeChangeTool::kUndoItem;
    t.tool->OnPanelMessage(&click);
    EXPECT_TRUE(Bytes(t.doc.layers[0]->pixels) == Bytes(t.tool->work));
    EXPECT_FALSE(Bytes(t.doc.layers[0]->pixels) == warped);
    t.tool->OnPanelMessage(&click);
    EXPECT_TRUE(Bytes(t.doc.layers[0]->pixels) == warped);
}
