// Tone and colour dialogs on 24 MP, 8 helper threads, a headless 1920 x 1080 window with the
// frames pumped here; every anchor is measured in the same run. Figures in ms, medians of three.
//
// Skin smoothing, a heavy filter (the algorithm alone misses 150 ms):
//   latency   a slider change to the end of the first frame that shows its result
//   bar       the change to the first progress the dialog shows (goal: 100 ms)
//   stop      a running preview job cancelled to the worker idle; band  the longest stretch of
//             the algorithm alone without a progress step (goal: stop <= band + 10)
//   run, copy the algorithm alone on the layer, one CopyImage16 (goal: latency <= run + 3 copy)
//   ok        OK on a finished preview with its history step; step  the store's step alone
// HDR merge of three 6000 x 4000 exposures:
//   full      opening (the reference made the dialog's document, the preview merge) to the end
//             of OK; run  CHDRMerge alone on the same sources (goal: full <= 1.1 run)
// Colour enhance (compare), split into its parts:
//   variants  opening to the third variant shown; resize  ResizeCubic of the layer to 1280 x 853
//             alone (goal: variants <= 2 resize); copies  the copies made, variant_jobs  the three
//             variants on the reduced copy
//   final     OK with the third variant chosen to the dialog's end; run  CColorContrast alone on
//             the layer (goal: final <= 1.1 run); step  the history store's kind-255 step alone
#include "algorithms/AlgorithmThread.h"
#include "algorithms/ColorMixer.h"
#include "algorithms/HdrMerge.h"
#include "algorithms/ImageSize.h"
#include "algorithms/SkinClean.h"
#include "dialogs/CompareDialog.h"
#include "dialogs/DialogSupport.h"
#include "dialogs/EditorLink.h"
#include "dialogs/HdrDialog.h"
#include "dialogs/SkinDialogs.h"
#include "dialogs/SliderDialogSupport.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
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

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 6000, kHeight = 4000, kHelpers = 8;

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

using benchdialog::TempDir;

// A portrait-like picture: skin tones over most of it (so the skin mask is busy), a cool
// background band and some texture.
void FillPortrait(ImageBuffer16& image)
{
    AllocImage16(image, kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        uint16_t* p = image.data + size_t(y) * kWidth * 4;
        for (int x = 0; x < kWidth; ++x, p += 4) {
            const bool background = x < kWidth / 5;
            const int grain = (x * 7 + y * 13) % 1500;
            p[0] = uint16_t(background ? 40000 + grain : 11000 + 3000 * y / kHeight + grain);
            p[1] = uint16_t(background ? 30000 + grain : 16500 + 3000 * x / kWidth + grain);
            p[2] = uint16_t(background ? 15000 + grain : 28000 + 6000 * x / kWidth + grain);
            p[3] = 0xFFFF;
        }
    }
}

// Three exposures of one scene, 8-bit: smooth light, blocks and fine detail.
void FillExposure(ImageBuffer8& image, double gain)
{
    AllocImage8(image, kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* p = image.data + size_t(y) * kWidth * 4;
        for (int x = 0; x < kWidth; ++x, p += 4) {
            uint32_t h = uint32_t(x / 9) * 73856093u ^ uint32_t(y / 9) * 19349663u;
            h ^= h >> 13;
            const double base = 40 + 60.0 * x / kWidth + 40.0 * y / kHeight + double(h % 60);
            const int v = int(std::min(255.0, base * gain));
            p[0] = uint8_t(v);
            p[1] = uint8_t(std::min(255, v + 10));
            p[2] = uint8_t(std::min(255, v + 20));
            p[3] = 255;
        }
    }
}

// The shared window; each case brings its opening picture.
struct ToneBench : benchdialog::DialogWindow {
    explicit ToneBench(void (*fill)(ImageBuffer16&)) : DialogWindow(fill, "bench-tone-dialogs-his.dat", kHelpers) {}
};

void SetSlider(CDialogSprite& d, int32_t id, int value)
{
    if (CSliderSprite* s = FindSlider(d, id))
        s->SetValue(value, 1);
}

// The algorithm alone, with the longest stretch between two of its progress steps.
struct SoloRun {
    double run = 0, band = 0;
};

SoloRun RunAlone(CAlgorithm& algorithm, ImageBuffer16& source, const void* params)
{
    ImageBuffer16 out{};
    algorithm.SetSource(&source);
    algorithm.SetDestination(&out);
    algorithm.SetParams(params);
    algorithm.ResetReported();
    std::atomic<bool> running{true};
    double longest = 0;
    const auto t0 = Clock::now();
    std::thread watch([&] {
        int last = algorithm.LastReported();
        auto since = Clock::now();
        while (running.load()) {
            const int now = algorithm.LastReported();
            const auto t = Clock::now();
            if (now != last) {
                longest = std::max(longest, Ms(since, t));
                last = now;
                since = t;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        longest = std::max(longest, Ms(since, Clock::now()));
    });
    algorithm.Run();
    SoloRun r;
    r.run = Ms(t0, Clock::now());
    running.store(false);
    watch.join();
    r.band = longest;
    FreeImageBuffer(out);
    return r;
}

// ---- skin smoothing ----

void BM_SkinSmoothDialog(benchmark::State& state)
{
    ToneBench b(&FillPortrait);
    if (!b.ok) {
        state.SkipWithError("no window or no picture");
        return;
    }
    std::vector<double> latency, bar, stop, ok, run, band, copy, step;
    for (auto _ : state) {
        {
            CSkinClean algorithm;
            SkinCleanParams p;
            p.amount = 60;
            const SoloRun r = RunAlone(algorithm, b.opening, &p);
            run.push_back(r.run);
            band.push_back(r.band);
            ImageBuffer16 out{};
            const auto t = Clock::now();
            CopyImage16(out, b.opening);
            copy.push_back(Ms(t, Clock::now()));
            FreeImageBuffer(out);
        }
        if (!b.OpenDocument()) {
            state.SkipWithError("no document");
            return;
        }
        auto d = std::make_unique<CSkinCleanDlg>();
        if (!CreateDialogFromTemplate(*d, CSkinCleanDlg::kTemplateId) || !d->OnInitDialog()) {
            state.SkipWithError("the dialog did not open");
            return;
        }
        b.window.PushModal(d.get());
        d->SetOpacity(255);
        b.Frame();
        if (!b.SettleDialog(*d)) {
            state.SkipWithError("the first preview did not end");
            return;
        }
        b.Frame();

        // Latency and bar.
        const auto t0 = Clock::now();
        SetSlider(*d, CSkinCleanDlg::kAmountId, 60);
        bool barSeen = false;
        b.Settle([&] {
            if (!barSeen && d->Progress() > 0) {
                barSeen = true;
                bar.push_back(Ms(t0, Clock::now()));
            }
            return !d->JobInFlight() && !theAlgorithmThread.IsBusy();
        });
        b.Frame();
        const double took = Ms(t0, Clock::now());
        latency.push_back(took);
        state.SetIterationTime(took / 1000);
        if (!barSeen)
            bar.push_back(took);

        // A running job stopped: the worker idle again.
        SetSlider(*d, CSkinCleanDlg::kAmountId, 70);
        b.Settle([&] { return d->Progress() > 0 || (!d->JobInFlight() && !theAlgorithmThread.IsBusy()); });
        auto s0 = Clock::now();
        theAlgorithmThread.Cancel();
        theAlgorithmThread.WaitIdle();
        stop.push_back(Ms(s0, Clock::now()));
        b.SettleDialog(*d);

        // OK on a finished preview.
        SetSlider(*d, CSkinCleanDlg::kAmountId, 65);
        b.SettleDialog(*d);
        s0 = Clock::now();
        d->OnOK();
        ok.push_back(Ms(s0, Clock::now()));
        b.window.PopModal(d.get());
        d.reset();
        s0 = Clock::now();
        b.history.AddStep(kHistoryLayer, -1, u"step", false, 0, nullptr, 0);
        step.push_back(Ms(s0, Clock::now()));
    }
    state.counters["latency_ms"] = Median(latency);
    state.counters["bar_ms"] = Median(bar);
    state.counters["run_ms"] = Median(run);
    state.counters["copy_ms"] = Median(copy);
    state.counters["goal_ms"] = Median(run) + 3 * Median(copy);
    state.counters["stop_ms"] = Median(stop);
    state.counters["band_ms"] = Median(band);
    state.counters["ok_ms"] = Median(ok);
    state.counters["step_ms"] = Median(step);
}

// ---- HDR merge ----

void BM_HdrMergeDialog(benchmark::State& state)
{
    ToneBench b(nullptr);
    if (!b.ok) {
        state.SkipWithError("no window");
        return;
    }
    // The exposures as files (the dialog reads its sources), loaded back for the anchor so both
    // merge the same pixels.
    const double gains[3] = {0.55, 1.0, 1.5};
    std::vector<std::u16string> paths;
    ImageBuffer8 pictures[3] = {};
    for (int i = 0; i < 3; ++i) {
        ImageBuffer8 made{};
        FillExposure(made, gains[i]);
        const std::u16string path = platform::Utf8ToUtf16(TempDir() + "/bench-hdr-" + std::to_string(i) + ".jpg");
        const bool saved = made.data && CodecSaveImage8(made, path.c_str(), false) != 0;
        FreeImageBuffer(made);
        if (!saved || !CodecLoadImage8(pictures[i], path.c_str())) {
            state.SkipWithError("the exposures could not be written");
            return;
        }
        paths.push_back(path);
    }
    ImageBuffer16 source{};
    AllocImage16(source, kWidth, kHeight);
    ConvertPixels8To16(pictures[1], source);
    std::vector<double> full, run;
    int jobs = 0;
    for (auto _ : state) {
        {
            HdrMergeParams p;
            p.count = 3;
            for (int i = 0; i < 3; ++i)
                p.slots[i] = &pictures[i];
            p.weightPicture = &pictures[1];
            p.weightDark = 256 * 50 / 100, p.weightMid = 256 * 30 / 100, p.weightBright = 256 * 20 / 100;
            CHDRMerge merge;
            run.push_back(RunAlone(merge, source, &p).run);
        }
        auto d = std::make_unique<CHDRDialog>();
        if (!CreateDialogFromTemplate(*d, CHDRDialog::kTemplateId)) {
            state.SkipWithError("no template");
            return;
        }
        for (int i = 0; i < 3; ++i)
            if (!d->AddSource(paths[i], u"exposure", uint8_t(i), AlignTransform{})) {
                state.SkipWithError("a source did not load");
                return;
            }
        const auto t0 = Clock::now();
        if (!d->OnInitDialog()) {
            state.SkipWithError("the dialog did not open");
            return;
        }
        b.window.PushModal(d.get());
        b.SettleDialog(*d);
        d->OnOK();
        const double took = Ms(t0, Clock::now());
        jobs = d->JobsStarted();
        full.push_back(took);
        state.SetIterationTime(took / 1000);
        b.window.PopModal(d.get());
        if (d->Result() != 1) {
            state.SkipWithError("OK did not end the dialog");
            return;
        }
    }
    state.counters["full_ms"] = Median(full);
    state.counters["run_ms"] = Median(run);
    state.counters["ratio"] = Median(full) / std::max(1e-9, Median(run));
    state.counters["jobs"] = jobs;
    for (ImageBuffer8& p : pictures)
        FreeImageBuffer(p);
    FreeImageBuffer(source);
    for (const std::u16string& path : paths)
        std::remove(platform::Utf16ToUtf8(path).c_str());
}

// ---- colour enhance ----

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

void BM_ColourEnhanceDialog(benchmark::State& state)
{
    ToneBench b(&FillPhoto);
    if (!b.ok) {
        state.SkipWithError("no window");
        return;
    }
    std::vector<double> variants, copies, jobs, resize, final, run, step;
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
        const auto opened = Clock::now();
        b.SettleDialog(*d);
        b.Pump();
        variants.push_back(Ms(t, Clock::now()));
        copies.push_back(Ms(t, opened));
        jobs.push_back(Ms(opened, Clock::now()));
        {
            CImageSize sizer;
            ImageBuffer16 out{};
            t = Clock::now();
            sizer.ResizeCubic(b.doc.GetCurrentImage() ? *b.doc.GetCurrentImage() : b.opening, out, 1280, 853, 0.33f,
                              0.73f);
            resize.push_back(Ms(t, Clock::now()));
            FreeImageBuffer(out);
            CColorContrast contrast;
            ColorContrastParams p;
            p.amount = 150;
            run.push_back(RunAlone(contrast, b.opening, &p).run);
        }
        d->Choose(3);
        t = Clock::now();
        d->OnOK();
        b.Settle([&] { return d->Result() != 0; });
        const double took = Ms(t, Clock::now());
        final.push_back(took);
        state.SetIterationTime(took / 1000);
        d.reset();
        t = Clock::now();
        b.history.AddStep(kHistoryDocument, -1, u"step", false, 0, nullptr, 0);
        step.push_back(Ms(t, Clock::now()));
    }
    state.counters["variants_ms"] = Median(variants);
    state.counters["copies_ms"] = Median(copies);
    state.counters["variant_jobs_ms"] = Median(jobs);
    state.counters["resize_ms"] = Median(resize);
    state.counters["open_ratio"] = Median(variants) / std::max(1e-9, Median(resize));
    state.counters["final_ms"] = Median(final);
    state.counters["run_ms"] = Median(run);
    state.counters["final_ratio"] = Median(final) / std::max(1e-9, Median(run));
    state.counters["step_ms"] = Median(step);
}

} // namespace

BENCHMARK(BM_SkinSmoothDialog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_HdrMergeDialog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ColourEnhanceDialog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
