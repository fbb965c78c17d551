// Open, one operation, save as JPEG, as the program takes that road for a user: the photo opened
// as the program opens it, the step replayed as a scheme replays it, the result saved as the save
// panel's JPEG preset saves it. Shared by the test that pins the road's pixels and the benchmark
// that times it beside vips.
#pragma once

#include "algorithms/FreeRotate.h"
#include "algorithms/JpegOptimize.h"
#include "algorithms/SchemeSteps.h"
#include "algorithms/ToneAdjust.h"
#include "algorithms/ToneLut.h"
#include "batch/AutomationScheme.h"
#include "batch/SavePanel.h"
#include "imaging/Document.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "platform/File.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <numbers>
#include <string>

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

// Wall seconds of the road's parts: open, step, save.
struct RoadParts {
    double open = 0, step = 0, save = 0;
};

inline double SecondsSince(RoadClock::time_point t)
{
    return std::chrono::duration<double>(RoadClock::now() - t).count();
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
    JpegSaveOptions options;
    InitJpegSaveOptions(options);
    options.quality = 90;
    options.chroma = 0;
    options.outputFlags = JpegOutputWrite;
    const std::u16string temp = SaveTempNameBeside(target);
    std::copy(temp.begin(), temp.end(), options.path);
    ImageBuffer8 picture{}, work{};
    CJpegOptimize jpeg;
    jpeg.m_keepPreview = false;
    jpeg.SetPictures(&picture, &work);
    bool ok = FlattenForJpegSave(doc, options, jpeg, picture) && jpeg.Run(options) == 1 &&
              jpeg.Outcome() == JpegOptimizeOutcome::Done && info.WriteBack(temp.c_str()) != 0 &&
              platform::MoveFile(temp, target, false);
    FreeImageBuffer(work);
    FreeImageBuffer(picture);
    p.save = SecondsSince(t);
    return ok;
}

} // namespace road
