// The adjustment dialogs on a 6000 x 4000 16-bit layer, 8 helper threads, a headless 1920 x 1080
// window with the frames pumped here. Each case reports, in milliseconds, the median of three runs of
// the dialog's figure and
// its anchors measured in the same run:
//   latency   a change (slider message, or the curve box's change message) to the end of the
//             first frame that shows the new result in the after view; composed  the part of it
//             up to the result composed into the layer, before that frame
//   run       the algorithm alone on the layer;  copy  one CopyImage16 of the layer
//   bar       the change to the first progress the dialog shows (heavy filters)
//   apply     Apply after a finished preview (the lossless backup and the copy into "before");
//             backup  WriteLayerPixels (Exact) of the layer to a file
//   cancel    Cancel while the preview job runs, to the layer restored
//   ok        OK on a pure result (with its history step); step  the history store's own step
#include "algorithms/AlgorithmThread.h"
#include "algorithms/ColorMixer.h"
#include "algorithms/FilmAdjust.h"
#include "algorithms/Threshold.h"
#include "algorithms/ToneAdjust.h"
#include "dialogs/ColorAdjustDialog.h"
#include "dialogs/HsbCurveDialog.h"
#include "dialogs/ToneMakerDialog.h"
#include "dialogs/BrightnessContrastDialog.h"
#include "dialogs/ColorMixerDialog.h"
#include "dialogs/CurveDialog.h"
#include "dialogs/DialogSupport.h"
#include "dialogs/EditorLink.h"
#include "dialogs/FilmFilterDialog.h"
#include "dialogs/SliderDialogSupport.h"
#include "dialogs/ThresholdDialog.h"
// variant dialogs
#include "algorithms/ImageSize.h"
#include "algorithms/ToneMaker.h"
#include "algorithms/Visual.h"
#include "algorithms/Defog.h"
#include "algorithms/DiffuseFilter.h"
#include "algorithms/GaussBlur.h"
#include "algorithms/NoiseReduction.h"
#include "dialogs/BlurDialogs.h"
#include "dialogs/CanvasSizeDialog.h"
#include "dialogs/CompareDialog.h"
#include "dialogs/FreeRotateDialog.h"
#include "dialogs/ImageSizeDialog.h"
#include "dialogs/RestorationDialogs.h"
#include "dialogs/SharpenDialog.h"
#include "imaging/DocumentGeometry.h"
#include "dialogs/ContentResizeDialog.h"
#include "dialogs/LensBlurDialog.h"
#include "dialogs/VisualDialog.h"
#include "imaging/ColourTables.h"
#include "imaging/DocStream.h"
#include "imaging/Document.h"
#include "imaging/DocumentStream.h"
#include "imaging/HistoryStore.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "platform/Clock.h"
#include "platform/Path.h"
#include "ui/DrawnUiImages.h"
#include "ui/RenderWindow.h"
#include "ui/ToolkitControls.h"
#include "ui/UiSeams.h"

#include "bench/BenchDialogWindow.h"
#include "bench/BenchHelpers.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 6000, kHeight = 4000, kHelpers = 8;

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

void FillPhoto(ImageBuffer16& image)
{
    AllocImage16(image, kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        uint16_t* p = image.data + size_t(y) * kWidth * 4;
        for (int x = 0; x < kWidth; ++x, p += 4) {
            p[0] = uint16_t(8000 + 40000 * x / kWidth + (x * 7 + y * 13) % 2000);
            p[1] = uint16_t(5000 + 50000 * y / kHeight + (x * 11) % 1500);
            p[2] = uint16_t(20000 + ((x / 40 + y / 40) % 2) * 20000);
            p[3] = 0xFFFF;
        }
    }
}

// The shared window with this file's opening picture.
struct DialogBench : benchdialog::DialogWindow {
    DialogBench() : DialogWindow(&FillPhoto, "bench-dialogs-his.dat", kHelpers) {}
};

// Pumps until the dialog has no job and the worker is idle; false after 5 minutes (a heavy
// filter's whole-picture preview on a loaded machine takes more than one).
bool SettlePreview(DialogBench& b, CFilterDialog& d)
{
    return b.Settle([&] { return !d.JobInFlight() && !theAlgorithmThread.IsBusy(); }, std::chrono::seconds(300));
}

struct Figures {
    double latency = 0, bar = 0, apply = 0, cancel = 0, ok = 0;
    double shown = 0; // of the latency: the change to the result composed into the layer
};

// One dialog through its figures: `change(k)` makes the k-th change and posts its message.
template <class Dialog>
bool MeasureDialog(DialogBench& b, const std::function<void(Dialog&, int)>& change, Figures& f)
{
    if (!b.OpenDocument())
        return false;
    auto d = std::make_unique<Dialog>();
    if (!CreateDialogFromTemplate(*d, Dialog::kTemplateId) || !d->OnInitDialog())
        return false;
    b.window.PushModal(d.get());
    d->SetOpacity(255);
    b.Frame();
    change(*d, 0);
    if (!SettlePreview(b, *d))
        return false;
    b.Frame();

    // Latency: the change to the first frame showing its result.
    const auto t0 = Clock::now();
    change(*d, 1);
    bool barSeen = false;
    for (;;) {
        b.Pump();
        if (!barSeen && d->Progress() > 0) {
            barSeen = true;
            f.bar = Ms(t0, Clock::now());
        }
        if (!d->JobInFlight() && !theAlgorithmThread.IsBusy())
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    f.shown = Ms(t0, Clock::now());
    b.Frame();
    f.latency = Ms(t0, Clock::now());

    // Apply after the finished preview.
    auto a0 = Clock::now();
    d->Apply();
    f.apply = Ms(a0, Clock::now());
    b.Pump();
    SettlePreview(b, *d);

    // Cancel while a preview job runs.
    change(*d, 2);
    b.Pump();
    const auto c0 = Clock::now();
    d->OnCancel();
    f.cancel = Ms(c0, Clock::now());
    b.window.PopModal(d.get());
    d.reset();

    // OK on a pure result: a second dialog on a fresh document.
    if (!b.OpenDocument())
        return false;
    d = std::make_unique<Dialog>();
    if (!CreateDialogFromTemplate(*d, Dialog::kTemplateId) || !d->OnInitDialog())
        return false;
    b.window.PushModal(d.get());
    change(*d, 1);
    if (!SettlePreview(b, *d))
        return false;
    const auto o0 = Clock::now();
    d->OnOK();
    f.ok = Ms(o0, Clock::now());
    b.window.PopModal(d.get());
    return true;
}

struct Anchors {
    double run = 0, copy = 0, backup = 0, step = 0;
};

// The algorithm alone, a layer copy, the Exact backup write and the history store's step;
// medians of three, as the dialog's figures are.
void MeasureAnchors(DialogBench& b, CAlgorithm& algorithm, const void* params, Anchors& a)
{
    ImageBuffer16 out{};
    AllocImage16(out, kWidth, kHeight);
    std::vector<double> run, copy, backup, step;
    const char* tmp = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    const std::u16string file = platform::Utf8ToUtf16(std::string(tmp) + "/bench-dialogs-backup.tmp");
    for (int i = 0; i < 3; ++i) {
        algorithm.SetSource(&b.opening);
        algorithm.SetDestination(&out);
        algorithm.SetParams(params);
        auto t = Clock::now();
        algorithm.Run();
        run.push_back(Ms(t, Clock::now()));
        t = Clock::now();
        CopyImage16(out, b.opening);
        copy.push_back(Ms(t, Clock::now()));
        {
            CDocFileStream s;
            t = Clock::now();
            if (s.Open(file, CDocFileStream::Mode::Create)) {
                s.pixelMode = PixelStreamMode::Exact;
                WriteLayerPixels(b.opening, s);
                s.Close();
            }
            backup.push_back(Ms(t, Clock::now()));
        }
        std::remove(platform::Utf16ToUtf8(file).c_str());
        if (b.OpenDocument()) {
            t = Clock::now();
            b.history.AddStep(kHistoryLayer, -1, u"step", false, 0, nullptr, 0);
            step.push_back(Ms(t, Clock::now()));
        }
    }
    a.run = Median(run);
    a.copy = Median(copy);
    a.backup = Median(backup);
    a.step = Median(step);
    FreeImageBuffer(out);
}

void Report(benchmark::State& state, const std::vector<Figures>& runs, const Anchors& a)
{
    auto median = [&](double Figures::*field) {
        std::vector<double> v;
        for (const Figures& f : runs)
            v.push_back(f.*field);
        return Median(v);
    };
    state.counters["latency_ms"] = median(&Figures::latency);
    state.counters["composed_ms"] = median(&Figures::shown);
    state.counters["bar_ms"] = median(&Figures::bar);
    state.counters["run_ms"] = a.run;
    state.counters["copy_ms"] = a.copy;
    state.counters["goal_ms"] = std::max(150.0, a.run + 3 * a.copy);
    state.counters["apply_ms"] = median(&Figures::apply);
    state.counters["backup_ms"] = a.backup;
    state.counters["cancel_ms"] = median(&Figures::cancel);
    state.counters["ok_ms"] = median(&Figures::ok);
    state.counters["step_ms"] = a.step;
}

void SetSlider(CDialogSprite& d, int32_t id, int value)
{
    if (CSliderSprite* s = FindSlider(d, id))
        s->SetValue(value, 1);
}

template <class Dialog>
void RunCase(benchmark::State& state, CAlgorithm& algorithm, const void* params,
             const std::function<void(Dialog&, int)>& change)
{
    DialogBench b;
    if (!b.ok) {
        state.SkipWithError("no window or no picture");
        return;
    }
    Anchors a;
    MeasureAnchors(b, algorithm, params, a);
    std::vector<Figures> runs;
    for (auto _ : state) {
        Figures f;
        if (!MeasureDialog<Dialog>(b, change, f)) {
            state.SkipWithError("the dialog did not open or its preview did not end");
            return;
        }
        state.SetIterationTime(f.latency / 1000);
        runs.push_back(f);
    }
    Report(state, runs, a);
}

void BM_BrightnessContrastDialog(benchmark::State& state)
{
    CBrightnessContrast algorithm;
    BrightnessContrastParams p;
    p.brightness = 20;
    p.contrast = 10;
    RunCase<CBrightnessContrastDlg>(state, algorithm, &p, [](CBrightnessContrastDlg& d, int k) {
        SetSlider(d, CBrightnessContrastDlg::kBrightnessId, 10 + 10 * k);
        SetSlider(d, CBrightnessContrastDlg::kContrastId, 10);
    });
}

void BM_CurveDialog(benchmark::State& state)
{
    std::vector<uint16_t> table(kToneLutSize);
    BuildToneLut(table.data(), 0x105, 3000, 50000);
    CCurve algorithm;
    CurveParams p;
    p.mode = 0;
    p.entries = kToneLutSize;
    p.tables = table.data();
    RunCase<CCurveDlg>(state, algorithm, &p, [](CCurveDlg& d, int k) {
        // The first end point moved up the left edge, as a drag ends.
        CCurveBox& box = d.Box();
        std::vector<CurvePoint> points = box.Points();
        points[0].x = 0;
        points[0].y = 3000 * (k + 1);
        box.SetPoints(points);
        box.RebuildLookupTable(true);
        ::PostSpriteMessage(&d, MSG_CURVE_CHANGED, 0, 0, &box);
    });
}

void BM_ColorMixerDialog(benchmark::State& state)
{
    CColorMixer algorithm;
    ColorMixerParams p;
    p.rows[0][1] = 20;
    RunCase<CColorMixerDlg>(state, algorithm, &p, [](CColorMixerDlg& d, int k) {
        SetSlider(d, CColorMixerDlg::kSourceFirstId + 1, 10 + 10 * k);
    });
}

void BM_ThresholdDialog(benchmark::State& state)
{
    CThreshold algorithm;
    ThresholdParams p;
    RunCase<CThresholdDlg>(state, algorithm, &p, [](CThresholdDlg& d, int k) {
        SetSlider(d, CThresholdDlg::kThresholdId, 30 + 5 * k);
    });
}

void BM_FilmDialog(benchmark::State& state)
{
    CAFilmAdjust algorithm;
    FilmAdjustParams p;
    p.exposure = 5;
    RunCase<CFilmFilter>(state, algorithm, &p, [](CFilmFilter& d, int k) {
        SetSlider(d, CFilmFilter::kTemperatureId, 200 + 200 * k);
    });
}

// ---- tone and colour dialogs ----

void BM_ColorAdjustDialog(benchmark::State& state)
{
    CColorAdjust algorithm;
    ColorAdjustParams p;
    p.saturation = 20;
    RunCase<CColorAdjDlg>(state, algorithm, &p, [](CColorAdjDlg& d, int k) {
        SetSlider(d, CColorAdjDlg::kSaturationId, 10 + 10 * k);
    });
}

void BM_ToneMakerDialog(benchmark::State& state)
{
    CToneMaker algorithm;
    ToneMakerParams p;
    p.redWeight = 31, p.greenWeight = 60, p.blueWeight = 9, p.desaturation = 100, p.toning = 20;
    std::memcpy(p.shadow, CToneMakerDlg::kDefaultColours[0], sizeof p.shadow);
    std::memcpy(p.midtone, CToneMakerDlg::kDefaultColours[1], sizeof p.midtone);
    std::memcpy(p.highlight, CToneMakerDlg::kDefaultColours[2], sizeof p.highlight);
    RunCase<CToneMakerDlg>(state, algorithm, &p, [](CToneMakerDlg& d, int k) {
        SetSlider(d, CToneMakerDlg::kAmountId, 30 + 10 * k);
    });
}

void BM_HsbCurveDialog(benchmark::State& state)
{
    static std::vector<uint16_t> tables(size_t(3) * 65536, 0x8000);
    std::fill(tables.begin() + 65536, tables.begin() + 2 * 65536, uint16_t(40000));
    CHSBCurve algorithm;
    RunCase<CHSBCurveDlg>(state, algorithm, tables.data(), [](CHSBCurveDlg& d, int k) {
        // The saturation curve's first point raised, as a drag ends.
        CHSBCurveBox& box = d.Box();
        const SPoint p = box.PointPosition(box.Points()[0]);
        box.OnMouseMove(p.x, p.y, 0);
        box.OnLButtonDown(p.x, p.y, 0);
        box.OnMouseMove(p.x, p.y - 5 - 5 * k, 0);
        box.OnLButtonUp(p.x, p.y - 5 - 5 * k, 0);
    });
}

// ---- variant dialogs ----
// Visual variants (figures in ms, medians of three openings):
//   open       initialisation (the square part copied and shrunk to the tiles' size)
//   first      the first frame: five tiles made and drawn
//   rest       a frame at rest that redraws the whole dialog and its grid from cached tiles
//   tile       one tile made (ApplyTables on the reduced copy and its 8-bit form);
//              tables  ApplyTables alone on a copy of that size (anchor: tile <= 1.2 tables)
//   ok         OK with one contrast step; apply  ApplyTables alone on the layer (ok <= 1.1 apply);
//              step  the history store's kind-255 step alone (part of ok)
void BM_VisualDialog(benchmark::State& state)
{
    DialogBench b;
    if (!b.ok) {
        state.SkipWithError("no window");
        return;
    }
    std::vector<double> open, first, rest, tile, tables, ok, apply, step;
    for (auto _ : state) {
        if (!b.OpenDocument()) {
            state.SkipWithError("no document");
            return;
        }
        auto d = std::make_unique<CVisualDlg>();
        if (!CreateDialogFromTemplate(*d, CVisualDlg::kTemplateId)) {
            state.SkipWithError("no template");
            return;
        }
        auto t = Clock::now();
        if (!d->OnInitDialog()) {
            state.SkipWithError("did not open");
            return;
        }
        open.push_back(Ms(t, Clock::now()));
        b.window.PushModal(d.get());
        d->SetOpacity(255);
        d->SetAllDirty(1);
        t = Clock::now();
        b.Frame();
        first.push_back(Ms(t, Clock::now()));
        d->SetAllDirty(1);
        t = Clock::now();
        b.Frame();
        rest.push_back(Ms(t, Clock::now()));
        const int32_t steps[5] = {2, 1, 0, 0, 0};
        t = Clock::now();
        std::unique_ptr<VisualTile> made = d->MakeTile(0, steps);
        tile.push_back(Ms(t, Clock::now()));
        {
            CVisual visual;
            visual.m_params.contrastSteps = 2, visual.m_params.exposureSteps = 1;
            visual.m_params.strength = d->Strength();
            ImageBuffer16 out{};
            t = Clock::now();
            visual.ApplyTables(d->Reduced(), out);
            tables.push_back(Ms(t, Clock::now()));
            FreeImageBuffer(out);
            visual.m_params.exposureSteps = 0;
            visual.m_params.contrastSteps = 1;
            t = Clock::now();
            visual.ApplyTables(b.Layer(), out);
            apply.push_back(Ms(t, Clock::now()));
            FreeImageBuffer(out);
        }
        for (int i = 0; i < 4 && d->Hits().size() != 4; ++i)
            b.Frame();
        for (size_t i = 0; i < d->Hits().size(); ++i)
            if (d->Hits()[i].steps[0] == 1)
                d->SelectTile(int(i));
        for (int i = 0; i < 40 && d->Animation() != CVisualDlg::kAnimNone; ++i)
            b.Frame();
        t = Clock::now();
        d->OnOK();
        const double took = Ms(t, Clock::now());
        ok.push_back(took);
        state.SetIterationTime(took / 1000);
        b.window.PopModal(d.get());
        t = Clock::now();
        b.history.AddStep(kHistoryDocument, -1, u"step", false, 0, nullptr, 0);
        step.push_back(Ms(t, Clock::now()));
    }
    state.counters["open_ms"] = Median(open);
    state.counters["first_frame_ms"] = Median(first);
    state.counters["rest_frame_ms"] = Median(rest);
    state.counters["tile_ms"] = Median(tile);
    state.counters["tables_ms"] = Median(tables);
    state.counters["ok_ms"] = Median(ok);
    state.counters["apply_ms"] = Median(apply);
    state.counters["step_ms"] = Median(step);
}

// Colour enhance (figures in ms, medians of three openings):
//   variants   opening until the third variant is shown; resize  ResizeCubic of the layer to
//              1280 x 853 alone (anchor: variants <= 2 resize)
//   final      OK with "PaintRGB" chosen to the dialog's end; run  CColorContrast alone on the
//              layer (final <= 1.1 run); step  the history store's kind-255 step alone
void BM_CompareDialog(benchmark::State& state)
{
    DialogBench b;
    if (!b.ok) {
        state.SkipWithError("no window");
        return;
    }
    auto settle = [&](const std::function<bool()>& done) {
        const auto end = Clock::now() + std::chrono::seconds(120);
        while (!done() && Clock::now() < end) {
            b.Pump();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    };
    std::vector<double> variants, resize, final, run, step;
    for (auto _ : state) {
        if (!b.OpenDocument()) {
            state.SkipWithError("no document");
            return;
        }
        auto d = std::make_unique<CColorEnhanceDlg>();
        if (!CreateDialogFromTemplate(*d, CColorEnhanceDlg::kTemplateId)) {
            state.SkipWithError("no template");
            return;
        }
        auto t = Clock::now();
        if (!d->OnInitDialog()) {
            state.SkipWithError("did not open");
            return;
        }
        settle([&] { return !d->JobInFlight() && !theAlgorithmThread.IsBusy(); });
        b.Pump();
        variants.push_back(Ms(t, Clock::now()));
        {
            CImageSize sizer;
            ImageBuffer16 out{};
            t = Clock::now();
            sizer.ResizeCubic(b.Layer(), out, 1280, 853, 0.33f, 0.73f);
            resize.push_back(Ms(t, Clock::now()));
            FreeImageBuffer(out);
            CColorContrast contrast;
            ColorContrastParams p;
            p.amount = 150;
            contrast.SetSource(&b.Layer());
            contrast.SetDestination(&out);
            contrast.SetParams(&p);
            t = Clock::now();
            contrast.Run();
            run.push_back(Ms(t, Clock::now()));
            FreeImageBuffer(out);
        }
        d->Choose(3);
        t = Clock::now();
        d->OnOK();
        settle([&] { return d->Result() != 0; });
        const double took = Ms(t, Clock::now());
        final.push_back(took);
        state.SetIterationTime(took / 1000);
        t = Clock::now();
        b.history.AddStep(kHistoryDocument, -1, u"step", false, 0, nullptr, 0);
        step.push_back(Ms(t, Clock::now()));
    }
    state.counters["variants_ms"] = Median(variants);
    state.counters["resize_ms"] = Median(resize);
    state.counters["final_ms"] = Median(final);
    state.counters["run_ms"] = Median(run);
    state.counters["step_ms"] = Median(step);
}

// Lens blur, a heavy filter: the preview's latency and bar, Apply, Cancel and OK against the
// algorithm alone with the record and aperture plane of the dialog's own preview (the first
// aperture, radius 10, plain depth). The aperture comes from the program folder, which the bench
// window makes reachable, so it is read through an opened dialog.
void BM_LensBlurDialog(benchmark::State& state)
{
    auto change = [](CLensBlurDlg& d, int k) { SetSlider(d, CLensBlurDlg::kRadiusId, 9 + k % 2); };
    Plane8 shape{};
    LensBlurParams p;
    {
        DialogBench probe;
        if (!probe.ok || !probe.OpenDocument()) {
            state.SkipWithError("no window or no picture");
            return;
        }
        auto d = std::make_unique<CLensBlurDlg>();
        if (!CreateDialogFromTemplate(*d, CLensBlurDlg::kTemplateId) || !d->OnInitDialog()) {
            state.SkipWithError("the dialog did not open (no aperture picture?)");
            return;
        }
        probe.window.PushModal(d.get());
        change(*d, 1);
        if (!SettlePreview(probe, *d) || !d->ShapePlane().data ||
            !AllocPlane8(shape, d->ShapePlane().width, d->ShapePlane().height)) {
            state.SkipWithError("the preview did not end");
            return;
        }
        std::memcpy(shape.data, d->ShapePlane().data, shape.byteSize);
        p = d->m_params;
        p.shape = &shape;
        p.depth = nullptr;
        d->OnCancel();
        probe.window.PopModal(d.get());
    }
    CLensBlur algorithm;
    RunCase<CLensBlurDlg>(state, algorithm, &p, change);
    state.counters["radius"] = p.radius;
    FreePlane8(shape);
}

// Content-aware resize to 5000 x 4000 (the 5:4 preset): the dialog from opening (analysis and
// the first preview) to the end of OK, against the algorithm alone (seam tables, then the resize).
void BM_ContentResizeDialog(benchmark::State& state)
{
    DialogBench b;
    if (!b.ok) {
        state.SkipWithError("no window or no picture");
        return;
    }
    std::vector<double> dialog, own, ok;
    int targetW = 0, targetH = 0;
    for (auto _ : state) {
        if (!b.OpenDocument()) {
            state.SkipWithError("no document");
            return;
        }
        auto d = std::make_unique<CContentResizeDlg>();
        const auto t0 = Clock::now();
        if (!CreateDialogFromTemplate(*d, CContentResizeDlg::kTemplateId) || !d->OnInitDialog()) {
            state.SkipWithError("the dialog did not open");
            return;
        }
        b.window.PushModal(d.get());
        auto settle = [&] {
            const auto end = Clock::now() + std::chrono::seconds(120);
            while ((d->Analysing() || d->JobInFlight() || theAlgorithmThread.IsBusy()) && Clock::now() < end) {
                b.Pump();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        };
        settle();
        d->ApplyRatio(5, 4);
        settle();
        targetW = d->TargetWidth();
        targetH = d->TargetHeight();
        const auto o0 = Clock::now();
        d->OnOK();
        const auto t1 = Clock::now();
        b.window.PopModal(d.get());
        d.reset();
        dialog.push_back(Ms(t0, t1));
        ok.push_back(Ms(o0, t1));
        state.SetIterationTime(Ms(t0, t1) / 1000);
        // The algorithm alone on the same picture and target.
        CContentAwareScale direct;
        ImageBuffer16 out{};
        ContentAwareScaleParams prepare, resize;
        prepare.prepareOnly = 1;
        resize.width = targetW;
        resize.height = targetH;
        const auto a0 = Clock::now();
        direct.SetSource(&b.opening);
        direct.SetDestination(&out);
        direct.SetParams(&prepare);
        direct.Run();
        direct.SetParams(&resize);
        direct.Run();
        own.push_back(Ms(a0, Clock::now()));
        FreeImageBuffer(out);
    }
    state.counters["dialog_ms"] = Median(dialog);
    state.counters["ok_ms"] = Median(ok);
    state.counters["run_ms"] = Median(own);
    state.counters["ratio"] = Median(dialog) / std::max(1e-9, Median(own));
    state.counters["target_w"] = targetW;
    state.counters["target_h"] = targetH;
}

// ---- filter and geometry dialogs ----

// Sets a slider to a value in its own units (the slider's divisor applied).
void SetSliderUnits(CDialogSprite& d, int32_t id, double value)
{
    if (CSliderSprite* s = FindSlider(d, id))
        s->SetValue(int(value * s->Divisor() + 0.5), 1);
}

// A filter dialog's figures, with anchors on the parameters its own preview ran with: the dialog
// is opened once, changed and settled, and its record (and what `adopt` copies) goes to the
// algorithm measured alone.
template <class Dialog, class Algorithm, class Params>
void RunFilterCase(benchmark::State& state, Params Dialog::*record,
                   const std::function<void(Dialog&, int)>& change,
                   const std::function<void(Dialog&, Algorithm&)>& adopt = {})
{
    Algorithm algorithm;
    Params params{};
    {
        DialogBench probe;
        if (!probe.ok || !probe.OpenDocument()) {
            state.SkipWithError("no window or no picture");
            return;
        }
        auto d = std::make_unique<Dialog>();
        if (!CreateDialogFromTemplate(*d, Dialog::kTemplateId) || !d->OnInitDialog()) {
            state.SkipWithError("the dialog did not open");
            return;
        }
        probe.window.PushModal(d.get());
        change(*d, 1);
        if (!SettlePreview(probe, *d)) {
            state.SkipWithError("the preview did not end");
            return;
        }
        params = (*d).*record;
        if (adopt)
            adopt(*d, algorithm);
        d->OnCancel();
        probe.window.PopModal(d.get());
    }
    RunCase<Dialog>(state, algorithm, &params, change);
}

// Sharpen at the dialog's own radius and curve, the amount slider moved.
void BM_SharpenDialog(benchmark::State& state)
{
    std::vector<uint16_t> curve;
    RunFilterCase<CSharpenDlg, CSharpen, SharpenParams>(
        state, &CSharpenDlg::m_params,
        [](CSharpenDlg& d, int k) { SetSliderUnits(d, CSharpenDlg::kAmountId, 80 + k % 2); },
        [&](CSharpenDlg& d, CSharpen& a) {
            curve.assign(d.Curve().LookupTable(), d.Curve().LookupTable() + 65536);
            a.SetCurve(curve.data());
        });
}

// Gaussian blur of sigma 20 pixels.
void BM_BlurDialog(benchmark::State& state)
{
    RunFilterCase<CAdvBlurDlg, CGaussBlur, double>(state, &CAdvBlurDlg::m_sigma, [](CAdvBlurDlg& d, int k) {
        SetSliderUnits(d, CAdvBlurDlg::kRadiusId, k % 2 ? 20 : 19.5);
    });
}

void BM_NoiseReductionDialog(benchmark::State& state)
{
    RunFilterCase<CNRDlg, CNoiseReduction, NoiseReductionParams>(
        state, &CNRDlg::m_params, [](CNRDlg& d, int k) { SetSliderUnits(d, CNRDlg::kAmountId, 60 + k % 2); });
}

void BM_DefogDialog(benchmark::State& state)
{
    RunFilterCase<CDefogDlg, CDefog, DefogParams>(
        state, &CDefogDlg::m_params, [](CDefogDlg& d, int k) { SetSliderUnits(d, CDefogDlg::kAmountId, 60 + k % 2); });
}

void BM_DiffuseDialog(benchmark::State& state)
{
    RunFilterCase<CDiffuseDlg, CDiffuseFilter, DiffuseParams>(
        state, &CDiffuseDlg::m_params,
        [](CDiffuseDlg& d, int k) { SetSliderUnits(d, CDiffuseDlg::kAmountId, 60 + k % 2); });
}

// Free rotation (figures in ms, medians of three openings):
//   latency   a slider change to the end of the frame that shows the turned display copy;
//             turn  CRotate alone on that copy; frame  one frame of the open dialog
//   ok        OK (10 degrees, auto crop) to the dialog's end, the layer replaced and the step
//             written; run  CRotate alone on the layer with the same record; step  the history
//             store's whole-document step of the turned picture alone
void BM_FreeRotateDialog(benchmark::State& state)
{
    DialogBench b;
    if (!b.ok) {
        state.SkipWithError("no window or no picture");
        return;
    }
    auto settle = [&](const std::function<bool()>& done) {
        const auto end = Clock::now() + std::chrono::seconds(120);
        while (!done() && Clock::now() < end) {
            b.Pump();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return done();
    };
    std::vector<double> latency, turn, frame, ok, run, step;
    for (auto _ : state) {
        if (!b.OpenDocument()) {
            state.SkipWithError("no document");
            return;
        }
        auto d = std::make_unique<CFreeRotateDlg>();
        if (!CreateDialogFromTemplate(*d, CFreeRotateDlg::kTemplateId) || !d->OnInitDialog()) {
            state.SkipWithError("the dialog did not open");
            return;
        }
        b.window.PushModal(d.get());
        d->SetOpacity(255);
        b.Frame();
        auto idle = [&] { return !d->JobInFlight() && !theAlgorithmThread.IsBusy(); };
        // The slider's message starts the job once it is pumped.
        auto turnTo = [&](int degrees) {
            d->Slider()->SetValue(degrees * d->Slider()->Divisor(), 1);
            settle([&] { return d->JobInFlight(); });
            return settle(idle);
        };
        turnTo(5);
        b.Frame();
        auto t = Clock::now();
        if (!turnTo(10)) {
            state.SkipWithError("the preview did not end");
            return;
        }
        b.Frame();
        latency.push_back(Ms(t, Clock::now()));
        t = Clock::now();
        b.Frame();
        frame.push_back(Ms(t, Clock::now()));
        const RotateParams record = d->m_params;
        {
            CRotate alone;
            ImageBuffer16 out{};
            RotateParams preview = record;
            preview.cropToOpaque = 0;
            ImageBuffer16 display{};
            CopyImage16(display, d->PreviewSource());
            alone.SetSource(&display);
            alone.SetDestination(&out);
            alone.SetParams(&preview);
            t = Clock::now();
            alone.Run();
            turn.push_back(Ms(t, Clock::now()));
            FreeImageBuffer(out);
            FreeImageBuffer(display);
        }
        t = Clock::now();
        d->OnOK();
        if (!settle([&] { return d->Result() != 0; })) {
            state.SkipWithError("OK did not end");
            return;
        }
        const double took = Ms(t, Clock::now());
        ok.push_back(took);
        state.SetIterationTime(took / 1000);
        b.window.PopModal(d.get());
        d.reset();
        // The OK's own step again, on the turned document: what the history store alone costs.
        t = Clock::now();
        b.history.AddStep(kHistoryDocument, -1, u"step", false, 0, nullptr, 0);
        step.push_back(Ms(t, Clock::now()));
        {
            CRotate alone;
            ImageBuffer16 out{};
            RotateParams full = record;
            full.cropToOpaque = 1;
            alone.SetSource(&b.opening);
            alone.SetDestination(&out);
            alone.SetParams(&full);
            t = Clock::now();
            alone.Run();
            run.push_back(Ms(t, Clock::now()));
            FreeImageBuffer(out);
        }
    }
    state.counters["latency_ms"] = Median(latency);
    state.counters["turn_ms"] = Median(turn);
    state.counters["frame_ms"] = Median(frame);
    state.counters["ok_ms"] = Median(ok);
    state.counters["run_ms"] = Median(run);
    state.counters["ratio"] = Median(ok) / std::max(1e-9, Median(run));
    state.counters["step_ms"] = Median(step);
    state.counters["ok_less_step_ratio"] = (Median(ok) - Median(step)) / std::max(1e-9, Median(run));
}

// Image size to 3000 x 2000, method 4 (figures in ms, medians of three): ok  OK to the dialog's
// end (resize, swap, step); run  CImageSize alone on a copy of the document.
void BM_ImageSizeDialog(benchmark::State& state)
{
    DialogBench b;
    if (!b.ok) {
        state.SkipWithError("no window or no picture");
        return;
    }
    std::vector<double> ok, run;
    for (auto _ : state) {
        if (!b.OpenDocument()) {
            state.SkipWithError("no document");
            return;
        }
        auto d = std::make_unique<CImageSizeDlg>();
        if (!CreateDialogFromTemplate(*d, CImageSizeDlg::kTemplateId) || !d->OnInitDialog()) {
            state.SkipWithError("the dialog did not open");
            return;
        }
        b.window.PushModal(d.get());
        auto* width = dynamic_cast<CEditSprite*>(d->GetControl(CImageSizeDlg::kWidthId));
        auto* height = dynamic_cast<CEditSprite*>(d->GetControl(CImageSizeDlg::kHeightId));
        if (!width || !height) {
            state.SkipWithError("no size edits");
            return;
        }
        width->SetText(u"3000");
        height->SetText(u"2000");
        d->SetMethod(4);
        const auto t = Clock::now();
        d->OnOK();
        const auto end = Clock::now() + std::chrono::seconds(120);
        while (d->Result() == 0 && Clock::now() < end) {
            b.Pump();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        const double took = Ms(t, Clock::now());
        if (d->Result() == 0 || b.doc.width != 3000) {
            state.SkipWithError("the resize did not end");
            return;
        }
        ok.push_back(took);
        state.SetIterationTime(took / 1000);
        const ImageSizeParams record = d->Params();
        b.window.PopModal(d.get());
        d.reset();
        CZDDoc copy;
        if (!b.OpenDocument() || !copy.CopyFrom(b.doc)) {
            state.SkipWithError("no document");
            return;
        }
        CImageSize alone;
        ImageSizeParams p = record;
        alone.SetDocument(&copy);
        alone.SetParams(&p);
        const auto a = Clock::now();
        alone.Run();
        run.push_back(Ms(a, Clock::now()));
    }
    state.counters["ok_ms"] = Median(ok);
    state.counters["run_ms"] = Median(run);
    state.counters["ratio"] = Median(ok) / std::max(1e-9, Median(run));
}

// The canvas size OK as it was before it cut its copies, kept as the anchor of its figure: a copy
// of the whole document for rolling back, the new picture placed a pixel at a time, the step.
bool PreviousCanvasOk(CZDDoc& doc, HistoryStore& history, int newWidth, int newHeight, int xOffset, int yOffset,
                      uint64_t fillPixel)
{
    CZDDoc before;
    if (!before.CopyFrom(doc))
        return false;
    CZDLayer& bg = *doc.layers[0];
    ImageBuffer16 out;
    if (!AllocImage16(out, newWidth, newHeight))
        return false;
    const uint16_t fill[4] = {uint16_t(fillPixel), uint16_t(fillPixel >> 16), uint16_t(fillPixel >> 32),
                              uint16_t(fillPixel >> 48)};
    for (int y = 0; y < newHeight; ++y)
        for (int x = 0; x < newWidth; ++x) {
            const int64_t sx = int64_t(x) - xOffset, sy = int64_t(y) - yOffset;
            uint16_t* d = out.data + (size_t(y) * newWidth + x) * 4;
            const bool inBg = bg.pixels.data && sx >= 0 && sy >= 0 && sx < bg.pixels.width && sy < bg.pixels.height;
            std::memcpy(d, inBg ? bg.pixels.data + (size_t(sy) * bg.pixels.width + size_t(sx)) * 4 : fill, 8);
        }
    FreeImageBuffer(bg.pixels);
    bg.pixels = out;
    doc.width = newWidth;
    doc.height = newHeight;
    doc.modified = 1;
    return history.AddStep(kHistoryDocument, 0, u"canvas", false, 0, nullptr, 0, nullptr, &before) != 0;
}

// Canvas size 6000 x 4000 to 6000 x 5000 on the UI thread, the largest the dialog allows (30
// million pixels; figures in ms, medians of three): ok  OK to its end (resize, step); copy  one
// CopyImage16 of a picture of the new size; before  the same OK as it was before it cut its
// copies (PreviousCanvasOk), in the same iterations.
void BM_CanvasSizeDialog(benchmark::State& state)
{
    DialogBench b;
    if (!b.ok) {
        state.SkipWithError("no window or no picture");
        return;
    }
    std::vector<double> ok, copy, step, before;
    ImageBuffer16 big{}, other{};
    if (!AllocImage16(big, 6000, 5000)) {
        state.SkipWithError("no memory");
        return;
    }
    for (auto _ : state) {
        if (!b.OpenDocument()) {
            state.SkipWithError("no document");
            return;
        }
        // The user's time in the dialog: the room the history makes ahead of the next step.
        b.history.WaitForRoomAhead();
        auto d = std::make_unique<CCavasSizeDlg>();
        if (!CreateDialogFromTemplate(*d, CCavasSizeDlg::kTemplateId) || !d->OnInitDialog()) {
            state.SkipWithError("the dialog did not open");
            return;
        }
        b.window.PushModal(d.get());
        d->m_newWidth = 6000;
        d->m_newHeight = 5000;
        d->UpdateData(0);
        auto t = Clock::now();
        d->OnOK();
        const double took = Ms(t, Clock::now());
        if (b.doc.height != 5000) {
            state.SkipWithError("the canvas did not change");
            return;
        }
        ok.push_back(took);
        state.SetIterationTime(took / 1000);
        b.window.PopModal(d.get());
        d.reset();
        t = Clock::now();
        CopyImage16(other, big);
        copy.push_back(Ms(t, Clock::now()));
        FreeImageBuffer(other);
        t = Clock::now();
        b.history.AddStep(kHistoryDocument, -1, u"step", false, 0, nullptr, 0);
        step.push_back(Ms(t, Clock::now()));
        if (!b.OpenDocument()) {
            state.SkipWithError("no document");
            return;
        }
        t = Clock::now();
        if (!PreviousCanvasOk(b.doc, b.history, 6000, 5000, 0, 500, MakePixel64(0, 0, 0, 0xFFFF))) {
            state.SkipWithError("the previous OK failed");
            return;
        }
        before.push_back(Ms(t, Clock::now()));
    }
    FreeImageBuffer(big);
    state.counters["ok_ms"] = Median(ok);
    state.counters["copy_ms"] = Median(copy);
    state.counters["step_ms"] = Median(step);
    state.counters["copies"] = Median(ok) / std::max(1e-9, Median(copy));
    state.counters["before_ms"] = Median(before);
    state.counters["before_copies"] = Median(before) / std::max(1e-9, Median(copy));
}

} // namespace

BENCHMARK(BM_BrightnessContrastDialog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CurveDialog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ColorMixerDialog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ThresholdDialog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FilmDialog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
// tone and colour dialogs
BENCHMARK(BM_ColorAdjustDialog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ToneMakerDialog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_HsbCurveDialog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
// variant dialogs
BENCHMARK(BM_VisualDialog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CompareDialog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_LensBlurDialog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ContentResizeDialog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_SharpenDialog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_BlurDialog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_NoiseReductionDialog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_DefogDialog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_DiffuseDialog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FreeRotateDialog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ImageSizeDialog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CanvasSizeDialog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
