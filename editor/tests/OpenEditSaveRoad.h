// Open, one operation, save as JPEG, as the program takes that road for a user: the photo opened
// as the program opens it, the step replayed as a scheme replays it, the result saved as the save
// panel's JPEG preset saves it. EditorRoad takes the editor's road: the tab's model with its
// history (the open step), the step as its dialog makes and records it, then the save panel's
// JPEG preset or PNG tile.
// Shared by the test that pins the road's pixels, the benchmark that times it beside vips and
// the road process (bench/road_process.cpp).
#pragma once

#include "algorithms/FreeRotate.h"
#include "algorithms/GaussBlur.h"
#include "algorithms/JpegOptimize.h"
#include "algorithms/SchemeSteps.h"
#include "algorithms/ToneAdjust.h"
#include "algorithms/ToneLut.h"
#include "batch/AutomationScheme.h"
#include "batch/SavePanel.h"
#include "dialogs/FilterPixels.h"
#include "dialogs/FreeRotateDialog.h"
#include "editor/EditorDocument.h"
#include "imaging/ColourTables.h"
#include "imaging/HistoryStore.h"
#include "imaging/PixelPrint.h"
#include "imaging/ImageCodec/ImageType.h"
#include "imaging/Document.h"
#include "imaging/DocumentOpen.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/PhotoSource.h"
#include "platform/Sync.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace road {

using RoadClock = std::chrono::steady_clock;

// op: 0 none, 1 brightness/contrast, 2 levels, 3 Gaussian blur sigma 2, 4 rotate 2 degrees.
// The step of each road; false for "none".
inline bool RoadStep(int op, SchemeStep& step)
{
    SchemeStepRecord record;
    switch (op) {
    case 1: {
        BrightnessContrastParams b;
        b.brightness = 10;
        b.contrast = 15;
        record = b;
        step.id = SchemeStepBrightnessContrast;
        break;
    }
    case 2: {
        // Levels: black at 10, white at 245 of 255, as the levels dialog records its curve.
        ToneTable table(kToneLutSize);
        BuildToneLut(table.data(), ToneLutLevelsLinear, 10 * 257, 245 * 257);
        record = MakeCurveStep(0, table.data());
        step.id = SchemeStepCurves;
        break;
    }
    case 3:
        record = BlurStep{2.0};
        step.id = SchemeStepBlur;
        break;
    case 4: {
        RotateParams r;
        r.angle = 2.0 * std::numbers::pi / 180.0;
        record = r;
        step.id = SchemeStepFreeRotate;
        break;
    }
    default: return false;
    }
    return WriteSchemeStep(step.id, record, step.params);
}

// The step of each road as its dialog runs it: the dialog's algorithm and record (brightness and
// contrast, the curve dialog's levels table, the blur in pixels, the free rotation with "Auto
// Crop" unticked: the whole turned canvas, as vips turns), and what its OK records (the stored
// record, as RoadStep writes it). False for "none".
struct DialogJob {
    SchemeStep step;
    std::unique_ptr<CAlgorithm> algorithm;
    BrightnessContrastParams brightness;
    ToneTable table;
    CurveParams curve;
    double sigma = 0;
    RotateParams turn;
    const void* params = nullptr;
    // How the dialog's first preview writes over the layer (StartPreviewJob's overPicture), or null.
    OverPictureRun overPicture = nullptr;
};

inline bool MakeDialogJob(int op, DialogJob& job)
{
    if (!RoadStep(op, job.step))
        return false;
    switch (op) {
    case 1:
        job.brightness.brightness = 10;
        job.brightness.contrast = 15;
        job.algorithm = std::make_unique<CBrightnessContrast>();
        job.params = &job.brightness;
        job.overPicture = &MapPictureByBands;
        break;
    case 2:
        // The levels the dialog applies are its table itself; the record keeps its stored form.
        job.table.assign(kToneLutSize, 0);
        BuildToneLut(job.table.data(), ToneLutLevelsLinear, 10 * 257, 245 * 257);
        job.curve.mode = 0;
        job.curve.entries = kToneLutSize;
        job.curve.tables = job.table.data();
        job.algorithm = std::make_unique<CCurve>();
        job.params = &job.curve;
        job.overPicture = &MapPictureByBands;
        break;
    case 3:
        job.sigma = 2.0;
        job.algorithm = std::make_unique<CGaussBlur>();
        job.params = &job.sigma;
        job.overPicture = &BlurPictureByBands;
        break;
    case 4:
        job.turn.angle = 2.0 * std::numbers::pi / 180.0;
        job.algorithm = std::make_unique<CRotate>();
        job.params = &job.turn;
        break;
    default: return false;
    }
    return true;
}

// A dialog's job as the worker runs it: the algorithm from `source` into `destination`.
inline bool RunAsJob(CAlgorithm& algorithm, const void* params, ImageBuffer16& source, ImageBuffer16& destination)
{
    algorithm.SetSource(&source);
    algorithm.SetDestination(&destination);
    algorithm.SetParams(params);
    return algorithm.Run() > 0;
}

// A filter dialog from its opening to OK on a pure result (CFilterDialog: no mask, blend or
// Apply) after one preview: the layer's own picture as the dialog's "before" (BindDocument takes
// no copy), the job run from it into the work picture (StartPreviewJob), the work picture traded
// for the layer's, whose old picture the backup then owns (OnJobFinished), OK's step with its
// record (RecordHistoryStep: HistoryStore::AddStep, written behind); the backup goes when the
// dialog closes. A job that maps each pixel by itself, or the plain blur, runs over the layer's own
// picture instead, band by band (MapPictureByBands, BlurPictureByBands), when the history's current
// step holds that picture (its print matches), and the dialog holds no before picture
// (CanLeaveBeforeToHistory).
inline bool FilterAsTheDialogDoes(CEditorDocument& model, DialogJob& job)
{
    CZDDoc& doc = model.Document();
    CZDLayer* layer = doc.GetCurrentLayer();
    if (!layer)
        return false;
    int32_t printedId = -1;
    uint64_t print = 0;
    if (job.overPicture && model.History().CurrentLayerPrint(printedId, print) && printedId == int32_t(layer->id) &&
        PixelPrintOnHelpers(layer->pixels) == print) {
        if (job.overPicture(*job.algorithm, job.params, layer->pixels,
                            [layer](const std::function<void()>& write) {
                                platform::ScopedLock pixels(layer->lock);
                                write();
                            },
                            kPictureBandBytes) <= 0)
            return false;
        doc.modified = 1;
        return model.History().AddStep(kHistoryLayer, -1, u"step", true, job.step.id, job.step.params.data(),
                                       int32_t(job.step.params.size())) != 0;
    }
    ImageBuffer16 work{};
    bool ok = AllocImage16(work, layer->pixels.width, layer->pixels.height) &&
              RunAsJob(*job.algorithm, job.params, layer->pixels, work);
    if (ok) {
        platform::ScopedLock pixels(layer->lock);
        std::swap(layer->pixels, work);
        doc.modified = 1;
    }
    // `work` is the backup now: the picture before the step.
    ok = ok && model.History().AddStep(kHistoryLayer, -1, u"step", true, job.step.id, job.step.params.data(),
                                       int32_t(job.step.params.size())) != 0;
    FreeImageBuffer(work);
    return ok;
}

// The free rotation dialog's OK (CFreeRotateDlg): the job turns the layer into a picture of its
// own, which CommitTurnedLayer puts in place with OK's step (RecordStep: the selection and masks
// the turn drops kept with it, so the step is written at once). When the history's current step
// holds the layer (its print matches), the turn gives the layer's rows back as it goes.
inline bool TurnAsTheDialogDoes(CEditorDocument& model, DialogJob& job)
{
    CZDDoc& doc = model.Document();
    CZDLayer* layer = doc.GetCurrentLayer();
    if (!layer)
        return false;
    int32_t printedId = -1;
    uint64_t print = 0;
    if (auto* rotate = dynamic_cast<CRotate*>(job.algorithm.get()))
        rotate->m_giveBackSource = model.History().CurrentLayerPrint(printedId, print) &&
                                   printedId == int32_t(layer->id) && PixelPrintOnHelpers(layer->pixels) == print;
    ImageBuffer16 turned{};
    int done = RunAsJob(*job.algorithm, job.params, layer->pixels, turned) ? 1 : 0;
    done = done && CommitTurnedLayer(doc, *layer, turned, [&](const CZDDoc* masksBefore) {
               return model.History().AddStep(kHistoryLayer, -1, u"step", true, job.step.id,
                                              job.step.params.data(), int32_t(job.step.params.size()), nullptr,
                                              masksBefore);
           });
    FreeImageBuffer(turned);
    return done != 0;
}

// Wall seconds of the road's parts: open, step, save.
struct RoadParts {
    double open = 0, step = 0, save = 0;
    double close = 0; // the tab let go of: its document and history
    // Of the open: the decode, and the open step listed with its write started behind the tab.
    double decode = 0, openStep = 0;
    // What the step waited for the open step's write before its dialog opened (part of the step;
    // a user comes later than the road, when the write is long over).
    double waitOpen = 0;
    // The wait after the save for the step's history data, written behind while the save ran
    // (the part of the write nothing hid).
    double waitAfterSave = 0;
    uint64_t openStepBytes = 0, stepBytes = 0; // the history data of the open step and the step
    // The process's peak resident memory (MiB) at the end of the open, the step and the save:
    // which part raised the peak (0 where the system does not say).
    double peakOpen = 0, peakStep = 0, peakSave = 0;
    // Of a JPEG save: the picture made with the encoder beside it (up to the encoder's end, the
    // EXIF thumbnail included), the run that takes the encoding, the metadata put in and the
    // file written.
    double saveMake = 0, saveRun = 0, saveWrite = 0;
};

// The process's peak resident memory so far, MiB (VmHWM); 0 when it cannot be read.
inline double PeakResidentMiB()
{
    double kib = 0;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %lf", &kib) == 1)
                break;
        std::fclose(f);
    }
    return kib / 1024;
}

inline double SecondsSince(RoadClock::time_point t)
{
    return std::chrono::duration<double>(RoadClock::now() - t).count();
}

// The save panel's JPEG preset at quality 90, chroma halved both ways, the photo's metadata:
// flattened and dithered while the encoder takes the rows, written beside and put in place.
inline bool SaveLikeJpegPreset(const CZDDoc& doc, ImageInfo& info, const std::u16string& target,
                               RoadParts* parts = nullptr)
{
    JpegSaveOptions options;
    InitJpegSaveOptions(options);
    options.quality = 90;
    options.chroma = 0;
    options.outputFlags = JpegOutputWrite;
    ImageBuffer8 picture{}, work{};
    CJpegOptimize jpeg;
    jpeg.m_keepPreview = false;
    jpeg.SetPictures(&picture, &work);
    jpeg.m_wantThumbnail = GetsNewThumbnail(&info, 2);
    auto t = RoadClock::now();
    bool ok = FlattenForJpegSave(doc, options, jpeg, picture);
    const double made = SecondsSince(t);
    t = RoadClock::now();
    ok = ok && jpeg.Run(options) == 1 && jpeg.Outcome() == JpegOptimizeOutcome::Done;
    FreeImageBuffer(work);
    const double run = SecondsSince(t);
    t = RoadClock::now();
    ok = ok && WriteJpegBytes(jpeg.m_fileBytes, target, &info, 2, nullptr, &jpeg.m_sourceThumbnail) == 1;
    FreeImageBuffer(picture);
    if (parts) {
        parts->saveMake = made;
        parts->saveRun = run;
        parts->saveWrite = SecondsSince(t);
    }
    return ok;
}

// The save panel's PNG tile: the current layer dithered to 8 bits while the PNG writer takes
// the rows, written as PNG.
inline bool SaveLikePngTile(const CZDDoc& doc, const std::u16string& target)
{
    const CZDLayer* layer = doc.GetCurrentLayer();
    return layer && DitherAndWritePng(layer->pixels, target) != 0;
}

// The editor's road: the photo opened as a tab opens it (the file read once, its metadata read
// for saving and the document decoded aside from those bytes, then adopted with its open step
// written behind it), the step
// made as its dialog makes it once the command that opens the dialog has let the open step's
// write end (FilterAsTheDialogDoes, TurnAsTheDialogDoes; a filter's step written behind while the
// save runs, as a tab's), then saved as the save panel saves: the JPEG preset, or the PNG tile
// when `out` ends in ".png". `historyPath` is the history's data file.
// `check`, when given, sees the tab's model after the save, before the tab is let go of (tests).
inline bool EditorRoad(const std::filesystem::path& in, const std::filesystem::path& out, int op,
                       const std::filesystem::path& historyPath, RoadParts* parts = nullptr,
                       const std::function<void(CEditorDocument&)>& check = {})
{
    const std::u16string source = in.u16string(), target = out.u16string();
    RoadParts local;
    RoadParts& p = parts ? *parts : local;
    auto t = RoadClock::now();
    auto owned = std::make_unique<CEditorDocument>();
    CEditorDocument& model = *owned;
    model.ask = [](const char16_t*, int, int) { return 1; };
    if (!model.BindHistory(historyPath.u16string()))
        return false;
    // The file opened and read once, as the editor's open reads it.
    auto photo = std::make_unique<platform::PhotoSource>();
    if (!OpenPhotoSource(source, *photo))
        return false;
    model.Info().ReadSource(source.c_str(), *photo, true);
    CZDDoc opened;
    if (!OpenImageFrom(opened, source, *photo))
        return false;
    // As the program's open lets go of the file's bytes once the tab holds the photo.
    photo.reset();
    p.decode = SecondsSince(t);
    // As a tab's history: the open step and each step after it written behind while the next
    // work (the step, the save) goes on.
    const auto adopted = RoadClock::now();
    if (!model.AdoptOpened(opened, u"open"))
        return false;
    p.openStep = SecondsSince(adopted);
    p.open = SecondsSince(t);
    p.peakOpen = PeakResidentMiB();
    t = RoadClock::now();
    DialogJob job;
    const bool stepped = MakeDialogJob(op, job);
    if (stepped) {
        // The command that opens the dialog lets the step still being written (the open step)
        // end first (CSEditPage::RunCommand).
        const auto w = RoadClock::now();
        if (!model.History().SettleWrite())
            return false;
        p.waitOpen = SecondsSince(w);
        if (!(op == 4 ? TurnAsTheDialogDoes(model, job) : FilterAsTheDialogDoes(model, job)))
            return false;
    }
    p.step = SecondsSince(t);
    p.peakStep = PeakResidentMiB();
    t = RoadClock::now();
    const bool png = out.extension() == ".png";
    const bool ok = png ? SaveLikePngTile(model.Document(), target)
                        : SaveLikeJpegPreset(model.Document(), model.Info(), target, &p);
    if (ok)
        model.MarkSaved();
    p.save = SecondsSince(t);
    p.peakSave = PeakResidentMiB();
    const auto w = RoadClock::now();
    if (!model.History().SettleWrite())
        return false;
    p.waitAfterSave = SecondsSince(w);
    const std::vector<HistoryStep>& steps = model.History().steps;
    p.openStepBytes = steps.empty() ? 0 : steps[0].length;
    if (stepped && steps.size() > 1)
        p.stepBytes = steps.back().End() - steps.back().offset;
    if (check)
        check(model);
    t = RoadClock::now();
    owned.reset();
    p.close = SecondsSince(t);
    return ok;
}

// Our road, as the program takes it for a user; false when any part failed.
inline bool OurRoad(const std::filesystem::path& in, const std::filesystem::path& out, int op,
                    RoadParts* parts = nullptr)
{
    const std::u16string source = in.u16string(), target = out.u16string();
    RoadParts local;
    RoadParts& p = parts ? *parts : local;
    auto t = RoadClock::now();
    CZDDoc doc;
    if (!doc.OpenImage(source))
        return false;
    ImageInfo info;
    info.ReadFile(source.c_str());
    p.open = SecondsSince(t);
    t = RoadClock::now();
    SchemeData scheme;
    SchemeStep step;
    if (RoadStep(op, step)) {
        scheme.steps.push_back(std::move(step));
        CZDLayer* layer = doc.GetCurrentLayer();
        ImageBuffer16 result{};
        CAutomationScheme replay;
        replay.SetSource(&layer->pixels);
        replay.SetDestination(&result);
        replay.SetParams(&scheme);
        if (replay.Run() <= 0) {
            FreeImageBuffer(result);
            return false;
        }
        FreeImageBuffer(layer->pixels);
        layer->pixels = result;
        doc.width = result.width;
        doc.height = result.height;
    }
    p.step = SecondsSince(t);
    t = RoadClock::now();
    const bool ok = SaveLikeJpegPreset(doc, info, target);
    p.save = SecondsSince(t);
    return ok;
}

} // namespace road
