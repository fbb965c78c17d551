// The step-id table, the stored records' readers and writers, and the replay of every id against
// its algorithm run directly with the same record.
#include "algorithms/SchemeSteps.h"

#include "algorithms/AlgorithmRandom.h"
#include "algorithms/AutoLevel.h"
#include "algorithms/GaussBlur.h"
#include "algorithms/ResEnhance.h"
#include "algorithms/WhiteBalance.h"
#include "algorithms/tests/ColourTestSupport.h"
#include "imaging/DocumentGeometry.h"

#include <functional>
#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

// Serializes a record under an id and records a test failure naming the id if the writer refuses.
// It returns whatever bytes were produced, so callers can compare blocks directly or feed them
// back to the reader.
Bytes Written(uint16_t id, const SchemeStepRecord& record)
{
    Bytes out;
    EXPECT_TRUE(WriteSchemeStep(id, record, out)) << "id " << id;
    return out;
}

// Copies a record's in-memory bytes, padding included, into a block. The tests use this to build
// stored blocks by hand and then overwrite single fields in them.
template <class Record>
Bytes RecordBytes(const Record& r)
{
    Bytes b(sizeof r);
    std::memcpy(b.data(), &r, sizeof r);
    return b;
}

// A smooth S-shaped table and two others, for the curve records.
ToneTable CurveTable(int kind)
{
    ToneTable t(kToneLutSize);
    for (int i = 0; i < kToneLutSize; ++i) {
        const double x = i / 65535.0;
        double y = x;
        // Worked example for kind 0: x = 0.25 is below 0.5, so y = 2 * 0.0625 = 0.125. The other
        // half mirrors this: x = 0.75 gives y = 1 - 2 * 0.0625 = 0.875.
        if (kind == 0)
            y = x < 0.5 ? 2 * x * x : 1 - 2 * (1 - x) * (1 - x);
        else if (kind == 1)
            y = std::sqrt(x);
        else if (kind == 2)
            y = 0.1 + 0.8 * x;
        // Adding 0.5 before truncation rounds to nearest. For example, kind 2 at x = 0 gives 0.1 *
        // 65535 + 0.5 = 6554.0, which stores as 6554.
        t[i] = static_cast<uint16_t>(y * 65535 + 0.5);
    }
    return t;
}

// Concatenates kinds 0, 1 and 2 into one table of three times the size. Curve mode 2 takes this
// layout as its three curves.
ToneTable ThreeTables()
{
    ToneTable t;
    for (int k = 0; k < 3; ++k) {
        const ToneTable one = CurveTable(k);
        t.insert(t.end(), one.begin(), one.end());
    }
    return t;
}

// --- the table ---

TEST(SchemeStepTable, EveryIdWithItsKeyCommandKindKeepAndBytes)
{
    using K = StepHistoryKind;
    using F = StepRecordForm;
    // One-letter aliases keep each expected row on a single line.
    const StepKeep P = StepKeep::PureResult, N = StepKeep::NoSelection, A = StepKeep::Always;
    // The expected rows in table order: id, history key, command, kind, keep rule, stored form,
    // byte count and weight. Ids 13, 14, 25 and 27 each appear once per command, so one id can map
    // to several commands. Ids 36 and 38 carry no history key and command 0.
    const SchemeStepRow want[] = {
        {1, "hisFilmAdjust", 11007, K::Layer, P, F::Fixed, 28, 8},
        {2, "hisRR", 10002, K::TurnedLayer, A, F::None, 0, 2},
        {3, "hisRL", 10003, K::TurnedLayer, A, F::None, 0, 2},
        {4, "hisFH", 10005, K::TurnedLayer, A, F::None, 0, 2},
        {5, "hisFV", 10006, K::TurnedLayer, A, F::None, 0, 2},
        {8, "hisRotate", 10004, K::Layer, A, F::Fixed, 24, 15},
        {10, "hisBarrel", 10007, K::Document, A, F::Fixed, 24, 15},
        {12, "hisIS", 10009, K::Document, A, F::Fixed, 40, 15},
        {13, "hisAutoLevel", 11001, K::Layer, A, F::Fixed, 1, 5},
        {13, "hisAutoLevel", 11011, K::Layer, A, F::Fixed, 1, 5},
        {14, "hisAutoContrast", 11002, K::Layer, A, F::Fixed, 1, 5},
        {14, "hisAutoContrast", 11012, K::Layer, A, F::Fixed, 1, 5},
        {15, "menuColorAuto", 12001, K::Layer, A, F::None, 0, 15},
        {18, "hisBricon", 11004, K::Layer, P, F::Fixed, 12, 5},
        {19, "hisColorMix", 12006, K::Layer, P, F::Fixed, 72, 8},
        {20, "hisAdjColor", 12008, K::Layer, P, F::Fixed, 56, 15},
        {21, "hisToneMaker", 12007, K::Layer, P, F::Fixed, 48, 15},
        {22, "hisCurve", 11005, K::Layer, P, F::CurveModes, 793, 5},
        {23, "hisHSBCurve", 12004, K::Layer, P, F::Fixed, 792, 5},
        {24, "hisThreshold", 11006, K::Layer, P, F::Fixed, 20, 25},
        {25, "hisAdvSharpen", 13005, K::Layer, P, F::Fixed, 296, 35},
        {25, "hisSharpen", 13004, K::Layer, N, F::Fixed, 296, 35},
        {25, "hisSharpenTexture", 13019, K::Layer, N, F::Fixed, 296, 35},
        {26, "hisEdgeShrink", 13006, K::Layer, N, F::Fixed, 8, 35},
        {27, "hisAdvBlur", 13008, K::Layer, P, F::Fixed, 8, 35},
        {27, "menuBlur", 13007, K::Layer, N, F::Fixed, 8, 35},
        {28, "hisDiffuse", 13010, K::Layer, P, F::Fixed, 32, 40},
        {29, "hisNR", 13001, K::Layer, P, F::Fixed, 20, 80},
        {30, "hisDefog", 13016, K::Layer, P, F::Fixed, 12, 40},
        {31, "hisGradient", 13012, K::Layer, P, F::Fixed, 48, 15},
        {32, "hisDescreen", 13018, K::Layer, P, F::Fixed, 16, 120},
        {34, "hisPurpleFringe", 13017, K::Layer, P, F::Fixed, 24, 25},
        {35, "hisEnhanceDynamic", 11008, K::Layer, P, F::Fixed, 40, 40},
        {36, nullptr, 0, K::Layer, P, F::Path, 0, 0},
        {37, "hisSkin", 13002, K::Layer, P, F::Fixed, 40, 0},
        {38, nullptr, 0, K::None, StepKeep::NotRecorded, F::Fixed, 360, 0},
        {39, "hisAddNoise", 13031, K::Layer, P, F::Fixed, 32, 0},
    };
    // The count must match exactly, because the rows are then compared index by index and any
    // reordering fails.
    const auto table = SchemeStepTable();
    ASSERT_EQ(table.size(), std::size(want));
    for (size_t i = 0; i < table.size(); ++i) {
        const SchemeStepRow &got = table[i], &w = want[i];
        SCOPED_TRACE(testing::Message() << "row " << i << " id " << w.id);
        EXPECT_EQ(got.id, w.id);
        // A null key is mapped to "-" on both sides, so a null against a non-null key fails the
        // comparison instead of building a string from a null pointer.
        EXPECT_EQ(std::string(got.historyKey ? got.historyKey : "-"), std::string(w.historyKey ? w.historyKey : "-"));
        EXPECT_EQ(got.command, w.command);
        EXPECT_EQ(got.kind, w.kind);
        EXPECT_EQ(got.keep, w.keep);
        EXPECT_EQ(got.form, w.form);
        EXPECT_EQ(got.bytes, w.bytes);
        EXPECT_EQ(got.weight, w.weight);
        // Every listed id, duplicates included, must be found by the lookup. Only the id is
        // checked, so which of several rows with that id comes back is not pinned.
        EXPECT_EQ(FindSchemeStep(w.id)->id, w.id);
    }
    // The gaps between assigned ids, id 0, the id one past the last, and the largest 16-bit value
    // must all be unknown to the lookup, the reader and the writer.
    for (uint16_t id : {0, 6, 7, 9, 11, 16, 17, 33, 40, 0xFFFF}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(FindSchemeStep(id), nullptr);
        SchemeStepRecord r;
        const uint8_t byte = 0;
        // A one-byte block is passed, so the refusal has to come from the id rather than from an
        // empty block.
        EXPECT_EQ(ReadSchemeStep(id, &byte, 1, r), StepReadResult::UnknownId);
        Bytes out;
        EXPECT_FALSE(WriteSchemeStep(id, NoStepRecord{}, out)) << "no writer for an unknown id";
    }
}

TEST(SchemeStepTable, KeepRules)
{
    // One combination of what a step used, with the expected keep answers for the PureResult and
    // NoSelection rules.
    struct Case {
        StepUse use;
        bool pure, noSelection;
        const char* what;
    };
    // PureResult drops the record once a mask, Apply, a blend mode or any opacity is set. Opacity
    // 0 counts just like 90, so what matters is that the field is set, not its value. A selection
    // alone keeps PureResult but drops NoSelection.
    const Case cases[] = {
        {{}, true, true, "nothing used"},
        {{.maskUsed = true}, false, true, "a mask (also the selection at opening)"},
        {{.applied = true}, false, true, "after Apply"},
        {{.blendMode = 5}, false, true, "a blend mode"},
        {{.opacity = 90}, false, true, "opacity 90"},
        {{.opacity = 0}, false, true, "opacity 0"},
        {{.selection = true}, true, false, "a selection on a one-click command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KeepsStepRecord(StepKeep::PureResult, c.use), c.pure);
        EXPECT_EQ(KeepsStepRecord(StepKeep::NoSelection, c.use), c.noSelection);
        // Whatever was used, Always keeps the record and NotRecorded never does.
        EXPECT_TRUE(KeepsStepRecord(StepKeep::Always, c.use));
        EXPECT_FALSE(KeepsStepRecord(StepKeep::NotRecorded, c.use));
    }
}

// --- every id: written, read, written again, replayed like its algorithm ---

using Run = std::function<int(ImageBuffer16& in, ImageBuffer16& out)>;

// Builds a run that captures a copy of the record and gives a freshly constructed algorithm a
// pointer to that copy. Each call therefore starts with no state left over from an earlier case.
template <class Alg, class Record>
Run Direct(const Record& r)
{
    return [r](ImageBuffer16& in, ImageBuffer16& out) {
        Alg alg;
        return RunWith(alg, &r, in, out);
    };
}

// Used for operations that change a picture in place: the input is first copied into the output,
// then the operation runs on the output. Because of the short-circuit, the operation is skipped
// when the copy fails, and the run returns 1 only when both steps succeed.
Run InPlace(int (*op)(ImageBuffer16&))
{
    return [op](ImageBuffer16& in, ImageBuffer16& out) { return CopyImage16(out, in) && op(out) ? 1 : 0; };
}

// Unpacks the stored curve block itself and points the curve parameters at tables owned by the
// lambda for the length of the run. Replaying the same bytes must therefore match a CCurve run on
// what the unpacker produced. A block the unpacker refuses returns 0, which fails the case's
// assertion.
Run CurveDirect(const Bytes& stored)
{
    return [stored](ImageBuffer16& in, ImageBuffer16& out) {
        int mode = 0;
        ToneTable tables;
        if (!UnpackCurveStep(stored.data(), stored.size(), mode, tables))
            return 0;
        CurveParams p;
        p.mode = mode;
        p.entries = static_cast<int32_t>(tables.size());
        p.tables = tables.data();
        CCurve c;
        return RunWith(c, &p, in, out);
    };
}

// Does the same for sharpening, where the unpacked curve goes to the algorithm through SetCurve
// before the run. The local table must stay alive until RunWith returns.
Run SharpenDirect(const Bytes& stored)
{
    return [stored](ImageBuffer16& in, ImageBuffer16& out) {
        SharpenParams p;
        ToneTable curve;
        if (!UnpackSharpenStep(stored.data(), stored.size(), p, curve))
            return 0;
        CSharpen s;
        s.SetCurve(curve.data());
        return RunWith(s, &p, in, out);
    };
}

// One replay scenario. It holds a step id, the record to store, and an independent run of the
// algorithm whose result the replay must reproduce.
struct ReplayCase {
    std::string name;
    uint16_t id;
    // Whichever record variant fits the id. A mismatched variant makes the writer refuse, and the
    // helper then reports the failure.
    SchemeStepRecord record;
    Run direct;
    // A value of -1 skips the size check; the rotation and barrel cases crop to opaque, so their
    // size follows from the angle or coefficient.
    int width = 0, height = 0; // expected result size; 0: the input's
    bool changes = true;       // the result differs from the input
    // Reseeded before both the direct run and the replay, so a step that draws random numbers
    // gives the same picture twice.
    uint32_t seed = 0;         // algorithm random seed before each run (film look)
};

// Builds at least one scenario for each assigned id except 36. Cases that differ only in a few
// fields reuse one parameter struct and change it between pushes.
std::vector<ReplayCase> ReplayCases()
{
    std::vector<ReplayCase> c;

    FilmAdjustParams film;
    film.exposure = 3, film.dynamicRange = -20, film.temperature = 400, film.colourBoost = 20, film.sharpness = 15;
    // The Direct run captures its own copy of the film record, so the change to the range below
    // does not affect this case.
    c.push_back({"film, in place", 1, film, Direct<CAFilmAdjust>(film)});
    film.dynamicRange = 20; // the whole picture in one band
    c.push_back({"film, range up", 1, film, Direct<CAFilmAdjust>(film)});

    // The test photo is 300 by 64, so a quarter turn must yield 64 by 300.
    c.push_back({"rotate right", 2, NoStepRecord{}, InPlace(RotateImage16Right), 64, 300});
    c.push_back({"rotate left", 3, NoStepRecord{}, InPlace(RotateImage16Left), 64, 300});
    // Flips keep the input size, because width 0 means "expect the input's size".
    c.push_back({"flip horizontally", 4, NoStepRecord{}, InPlace(FlipImage16Horizontal)});
    c.push_back({"flip vertically", 5, NoStepRecord{}, InPlace(FlipImage16Vertical)});

    RotateParams rotate;
    rotate.angle = 0.3, rotate.cropToOpaque = 1;
    // Cropping to opaque makes the result size depend on the angle, so -1 turns the size check
    // off.
    c.push_back({"free rotation", 8, rotate, Direct<CRotate>(rotate), -1, -1});
    BarrelDistortParams barrel;
    barrel.coefficient = 0.2, barrel.cropToOpaque = 1;
    c.push_back({"barrel", 10, barrel, Direct<CBarrelDistort>(barrel), -1, -1});

    // The recorded size applies by the resize type; the direct run gets the resulting size.
    ImageSizeParams size;
    size.width = 150, size.height = 20, size.method = ResizeBicubicMethod, size.enhance = 1, size.areaValue = 80,
    size.sharpenAmount = 30, size.applyMode = 1;
    ImageSizeParams sized = size;
    // Worked example: scaling the 300 by 64 photo to width 150 gives height 64 * 150 / 300 = 32.
    // The recorded height of 20 is not used, and the direct run is handed the 32 it should end up
    // with.
    sized.height = 32;
    c.push_back({"image size to width", 12, size, Direct<CImageSize>(sized), 150, 32});
    size.method = ResizeBilinearMethod, size.height = 40, size.applyMode = 2;
    sized = size;
    // Worked example: fitting to height 40 gives width 300 * 40 / 64 = 187.5, which integer
    // arithmetic makes 187.
    sized.width = 187;
    c.push_back({"image size to height", 12, size, Direct<CImageSize>(sized), 187, 40});

    // Ids 13 and 14 each cover two commands; the one-byte record tells the plain and linear
    // variants apart.
    for (uint8_t variant : {0, 1}) {
        const std::string v = variant ? " linear" : "";
        // The direct calls bypass the record entirely. A match therefore shows that replaying the
        // one-byte record uses these same settings.
        c.push_back({"auto level" + v, 13, AutoLevelStep{variant}, [variant](ImageBuffer16& in, ImageBuffer16& out) {
                         return variant ? AutoLevelLinear(2.0, in, out) : AutoLevel(2.0, in, out);
                     }});
        c.push_back({"auto contrast" + v, 14, AutoLevelStep{variant}, [variant](ImageBuffer16& in, ImageBuffer16& out) {
                         return variant ? AutoContrastLinear(in, out, 2) : AutoContrast(in, out, 2);
                     }});
    }
    // Id 15 stores no record, so its replay must equal a run with default white balance
    // parameters.
    c.push_back({"auto white balance", 15, NoStepRecord{}, Direct<CWhiteBalance>(WhiteBalanceParams{})});

    BrightnessContrastParams bc;
    bc.brightness = 25, bc.contrast = -10;
    c.push_back({"brightness/contrast", 18, bc, Direct<CBrightnessContrast>(bc)});

    ColorMixerParams mixer;
    // Four rows of four 32-bit weights; the memcpy copies all 64 bytes into the mixer's rows.
    const int32_t rows[4][4] = {{80, 20, 0, 0}, {10, 90, 0, 0}, {0, 10, 90, 5}, {40, 40, 20, 0}};
    std::memcpy(mixer.rows, rows, sizeof rows);
    c.push_back({"mixer, colour", 19, mixer, Direct<CColorMixer>(mixer)});
    mixer.luminanceMode = 1; // what the dialog stores for monochrome
    c.push_back({"mixer, monochrome", 19, mixer, Direct<CColorMixer>(mixer)});

    ColorAdjustParams adjust;
    adjust.hue = 20, adjust.saturation = 30, adjust.lightness = -10, adjust.rangeOn = 1;
    // With the range switched on, the adjustment is limited to the band set by these four bounds.
    adjust.range[0] = 1000, adjust.range[1] = 5000, adjust.range[2] = 20000, adjust.range[3] = 30000;
    c.push_back({"hue/saturation", 20, adjust, Direct<CColorAdjust>(adjust)});
    ColorAdjustParams balance;
    // Mode 1 shares id 20 with the hue/saturation case but carries balance fields, so both layouts
    // of that record pass through the same reader and writer.
    balance.mode = 1, balance.balanceRed = 10, balance.balanceGreen = -20, balance.balanceBlue = 5;
    c.push_back({"colour balance", 20, balance, Direct<CColorAdjust>(balance)});

    ToneMakerParams tone;
    tone.desaturation = 60, tone.toning = 70;
    // Each tint is four 16-bit values, so each 8-byte memcpy copies exactly one tint.
    const uint16_t tint[3][4] = {{8000, 4000, 2000, 65535}, {30000, 30000, 36000, 65535}, {60000, 58000, 50000, 65535}};
    std::memcpy(tone.shadow, tint[0], 8), std::memcpy(tone.midtone, tint[1], 8), std::memcpy(tone.highlight, tint[2], 8);
    c.push_back({"split toning", 21, tone, Direct<CToneMaker>(tone)});

    const ToneTable s = CurveTable(0), three = ThreeTables();
    for (int mode : {0, 2, 4}) {
        // Mode 2 is given the three concatenated tables and modes 0 and 4 a single table. The
        // direct run unpacks the written bytes, so it checks the writer and the unpacker together
        // with the replay.
        const CurveStep step = MakeCurveStep(mode, mode == 2 ? three.data() : s.data());
        c.push_back({"curves, mode " + std::to_string(mode), 22, step, CurveDirect(Written(22, step))});
    }
    // Mode 9 with no tables writes the one-byte form, which replays as a plain copy. The direct
    // run therefore leaves the copy unchanged, and the case does not require a visible change.
    c.push_back({"curves, no curve", 22, MakeCurveStep(9, nullptr), InPlace([](ImageBuffer16&) { return 1; }), 0, 0,
                 false});

    // Three full tables laid end to end. In the first, the first 20000 entries hold 35768 and the
    // rest 30768; the second rises as 20000 + i / 2, and the third falls as 40000 - i / 4.
    ToneTable hsb(3 * size_t(kToneLutSize));
    for (int i = 0; i < kToneLutSize; ++i) {
        hsb[i] = static_cast<uint16_t>(32768 + (i < 20000 ? 3000 : -2000));
        hsb[kToneLutSize + i] = static_cast<uint16_t>(20000 + i / 2);
        hsb[2 * kToneLutSize + i] = static_cast<uint16_t>(40000 - i / 4);
    }
    // The stored step keeps per-curve control values in place of full tables. The direct run
    // expands each set with ControlValuesToCurve before running CHSBCurve, so the replay must
    // expand them the same way.
    const HsbCurveStep hsbStep = MakeHsbCurveStep(hsb.data());
    c.push_back({"hue curves", 23, hsbStep, [hsbStep](ImageBuffer16& in, ImageBuffer16& out) {
                     ToneTable t(3 * size_t(kToneLutSize));
                     for (int k = 0; k < 3; ++k)
                         ControlValuesToCurve(t.data() + k * size_t(kToneLutSize), hsbStep.curves[k]);
                     CHSBCurve h;
                     return RunWith(h, t.data(), in, out);
                 }});

    // Every threshold method from 0 to 3 gets a case with the same level, transition and area.
    for (int method : {0, 1, 2, 3}) {
        ThresholdParams th;
        th.method = method, th.level = 40, th.transition = 20, th.adaptiveArea = 10;
        c.push_back({"threshold " + std::to_string(method), 24, th, Direct<CThreshold>(th)});
    }

    SharpenParams sp;
    sp.radius = 1.2, sp.amount = 60;
    const ToneTable ramp = CurveTable(1);
    // The square-root table doubles as the sharpening curve, and the direct run reads it back out
    // of the written block.
    const SharpenStep sharpen = MakeSharpenStep(sp, ramp.data());
    c.push_back({"sharpen", 25, sharpen, SharpenDirect(Written(25, sharpen))});

    // These two records hold a single strength or radius, and the direct runs get the same number
    // as their parameter.
    c.push_back({"edge shrink", 26, EdgeShrinkStep{1.6}, Direct<CResEnhance>(1.6)});
    c.push_back({"blur", 27, BlurStep{2.5}, Direct<CGaussBlur>(2.5)});

    DiffuseParams diffuse;
    diffuse.radius = 3, diffuse.amount = 35, diffuse.highlight = 20, diffuse.shadow = 10;
    c.push_back({"diffuse glow", 28, diffuse, Direct<CDiffuseFilter>(diffuse)});
    diffuse.mode = 1;
    c.push_back({"diffuse highlights", 28, diffuse, Direct<CDiffuseFilter>(diffuse)});

    NoiseReductionParams nr;
    nr.strength = 60;
    c.push_back({"noise reduction", 29, nr, Direct<CNoiseReduction>(nr)});
    nr.style = 2, nr.chromaPass = 0;
    c.push_back({"noise reduction, smooth", 29, nr, Direct<CNoiseReduction>(nr)});

    DefogParams defog;
    defog.amount = 60;
    c.push_back({"defog", 30, defog, Direct<CDefog>(defog)});

    GradientParams gradient;
    gradient.exposureBias = -1.5, gradient.amount = 80, gradient.angle = 30, gradient.start = 10, gradient.end = 90;
    c.push_back({"graduated exposure", 31, gradient, Direct<CGradientFilter>(gradient)});
    gradient.mode = 0;
    const uint16_t colours[2][4] = {{50000, 20000, 10000, 65535}, {10000, 30000, 50000, 65535}};
    std::memcpy(gradient.colour1, colours[0], 8), std::memcpy(gradient.colour2, colours[1], 8);
    c.push_back({"graduated colour", 31, gradient, Direct<CGradientFilter>(gradient)});

    DescreenParams descreen;
    // Default descreen settings are not required to change this photo; the case only checks that
    // the replay matches the direct run.
    c.push_back({"descreen", 32, descreen, Direct<CDescreen>(descreen), 0, 0, false});

    PurpleFringeParams fringe;
    fringe.fringe[0] = 30000, fringe.fringe[1] = 8000, fringe.fringe[2] = 12000;
    // Fringe removal with these colours may leave the photo as it was, so a change is required
    // only in the aberration mode below.
    c.push_back({"purple fringe", 34, fringe, Direct<CPurpleFringe>(fringe), 0, 0, false});
    fringe.mode = 1, fringe.redAmount = 40, fringe.blueAmount = -40;
    c.push_back({"chromatic aberration", 34, fringe, Direct<CPurpleFringe>(fringe)});

    for (int mode : {0, 1, 2}) {
        EnhanceDynamicParams ed;
        ed.mode = mode, ed.shadows = 40, ed.highlights = 30;
        c.push_back({"shadows/highlights " + std::to_string(mode), 35, ed, Direct<CEnhanceDynamic>(ed)});
    }

    SkinCleanParams skin;
    skin.lighten = 2, skin.pink = 20;
    c.push_back({"skin", 37, skin, Direct<CSkinClean>(skin)});

    ChromakeyParams key;
    const uint16_t green[4] = {6000, 40000, 5000, 65535};
    std::memcpy(key.samples[0], green, sizeof green);
    // Only the first of the sample slots is filled, and the count says so.
    key.sampleCount = 1;
    c.push_back({"chroma key", 38, key, Direct<CChromakey>(key)});

    AddSomethingParams look;
    look.grain = 50, look.fade = 30, look.baseMode = 1, look.scratches = 20, look.darkCorners = 40;
    look.centreX = 50, look.centreY = 40;
    // The film look draws random numbers, so both runs start from seed 11 and must then produce
    // the same grain and scratches.
    c.push_back({"film look", 39, look, Direct<CAddSomething>(look), 0, 0, true, 11});
    return c;
}

TEST(SchemeStepReplay, EveryIdRoundTripsAndReplaysAsItsAlgorithm)
{
    // The cases are built once and shared by both worker counts.
    const std::vector<ReplayCase> cases = ReplayCases();
    // Every assigned id has a case (36 has its own test).
    for (const SchemeStepRow& row : SchemeStepTable())
        if (row.id != SchemeStepNestedScheme) {
            // The nested-scheme id is left out here; every other id in the table needs at least
            // one case.
            EXPECT_TRUE(std::any_of(cases.begin(), cases.end(), [&](const ReplayCase& rc) { return rc.id == row.id; }))
                << row.id;
        }
    // A 300 by 64 photo; the size cases above derive their expected sizes from these dimensions.
    ScopedImage photo(Photo(300, 64, 3));
    // All cases run with no helpers and with eight helpers, and the direct and replayed results
    // are compared under the same count.
    for (int helpers : {0, 8}) {
        WorkerScope scope(helpers);
        for (const ReplayCase& rc : cases) {
            SCOPED_TRACE(testing::Message() << rc.name << ", " << helpers << " helpers");
            const Bytes stored = Written(rc.id, rc.record);
            // Curve blocks are 1 + 264 bytes per curve: 265 for one curve and 793 for three, which
            // is the byte count listed for id 22. Every other id must write exactly the byte count
            // in its table row.
            EXPECT_EQ(stored.size(), FindSchemeStep(rc.id)->form == StepRecordForm::CurveModes
                                         ? 1 + CurveStepCurves(std::get<CurveStep>(rc.record).mode) * 264
                                         : FindSchemeStep(rc.id)->bytes);
            SchemeStepRecord read;
            ASSERT_EQ(ReadSchemeStep(rc.id, stored.data(), stored.size(), read), StepReadResult::Ok);
            // Reading and then writing again must reproduce the stored block byte for byte, so the
            // reader loses nothing the writer relies on.
            ASSERT_EQ(Written(rc.id, read), stored) << "written again byte for byte";

            ScopedImage direct, replayed;
            // The seed is reset before each run, so both random sequences start at the same point.
            SeedAlgorithmRand(rc.seed);
            ASSERT_EQ(rc.direct(*photo, *direct), 1);
            SeedAlgorithmRand(rc.seed);
            ASSERT_EQ(ReplaySchemeStep(rc.id, stored.data(), stored.size(), *photo, *replayed), 1);
            EXPECT_TRUE(SameImage(*direct, *replayed));
            // Positive sizes are checked as given, 0 means the input's size, and -1 skips the
            // check.
            if (rc.width > 0) {
                EXPECT_EQ(replayed->width, rc.width);
                EXPECT_EQ(replayed->height, rc.height);
            } else if (rc.width == 0) {
                EXPECT_EQ(replayed->width, photo->width);
                EXPECT_EQ(replayed->height, photo->height);
            }
            if (rc.changes) {
                // Without a visible change, a replay that did nothing would match a direct run
                // that also did nothing.
                EXPECT_FALSE(SameImage(*replayed, *photo)) << "the case must show the step";
            }
        }
    }
}

// The steps that map each pixel by its value alone, and the blur, write into the picture itself
// and give the bytes of the replay into another picture; every other step is refused in place
// and leaves the picture as it was (a turn or a sharpening reads neighbours it would already
// have changed).
TEST(SchemeStepReplay, PerPixelStepsAndTheBlurReplayInPlaceAsIntoAnotherPicture)
{
    const std::vector<ReplayCase> cases = ReplayCases();
    ScopedImage photo(Photo(300, 64, 3));
    for (int helpers : {0, 8}) {
        WorkerScope scope(helpers);
        for (const ReplayCase& rc : cases) {
            SCOPED_TRACE(testing::Message() << rc.name << ", " << helpers << " helpers");
            // Curves on luminance (mode 4) are the curve cases expected to be refused in place;
            // every other curve mode is expected to be allowed.
            const bool curveOnY = rc.id == SchemeStepCurves && std::get<CurveStep>(rc.record).mode == 4;
            // Only brightness/contrast, blur and those curve cases are expected to replay in
            // place; every other case must be refused.
            const bool expected = rc.id == SchemeStepBrightnessContrast || rc.id == SchemeStepBlur ||
                                  (rc.id == SchemeStepCurves && !curveOnY);
            EXPECT_EQ(SchemeStepReplaysInPlace(rc.id, rc.record), expected);
            ScopedImage replayed, own;
            // The in-place run works on a separate copy, so the photo stays the reference for both
            // outcomes.
            ASSERT_TRUE(CopyImage16(*own, *photo));
            SeedAlgorithmRand(rc.seed);
            // The replay into another picture is seeded the same way, so its result is the
            // reference for an accepted in-place run.
            ASSERT_EQ(ReplaySchemeStep(rc.id, rc.record, *photo, *replayed), 1);
            SeedAlgorithmRand(rc.seed);
            EXPECT_EQ(ReplaySchemeStepInPlace(rc.id, rc.record, *own), expected ? 1 : 0);
            // An accepted in-place run must equal the replay into another picture, and a refused
            // one must leave the copy untouched.
            EXPECT_TRUE(SameImage(*own, expected ? *replayed : *photo));
        }
    }
    // A record of another kind is refused.
    BrightnessContrastParams bc;
    bc.brightness = 10;
    // A brightness record under the curves id is refused by the check and by the in-place replay,
    // and the picture stays as it was.
    EXPECT_FALSE(SchemeStepReplaysInPlace(SchemeStepCurves, bc));
    ScopedImage own;
    ASSERT_TRUE(CopyImage16(*own, *photo));
    EXPECT_EQ(ReplaySchemeStepInPlace(SchemeStepCurves, bc, *own), 0);
    EXPECT_TRUE(SameImage(*own, *photo));
}

TEST(SchemeStepReplay, RecordOfAnotherKindOrSamePictureIsRefused)
{
    // A small single-seed photo is enough, because only acceptance or refusal is checked.
    ScopedImage photo(Photo(20, 10, 1)), out;
    BrightnessContrastParams bc;
    bc.brightness = 10;
    // A record whose variant does not match the id is refused.
    EXPECT_EQ(ReplaySchemeStep(SchemeStepThreshold, bc, *photo, *out), 0);
    // Passing the same picture as input and output is refused.
    EXPECT_EQ(ReplaySchemeStep(SchemeStepBrightnessContrast, bc, *photo, *photo), 0) << "output must be another picture";
    // The same record under its own id, into another picture, succeeds, so the two refusals above
    // come only from the kind and the shared picture.
    EXPECT_EQ(ReplaySchemeStep(SchemeStepBrightnessContrast, bc, *photo, *out), 1);
    Bytes b;
    EXPECT_FALSE(WriteSchemeStep(SchemeStepCurves, bc, b));
    // A refused write leaves the output buffer empty.
    EXPECT_TRUE(b.empty());
}

// --- stored forms ---

TEST(SchemeStepRecords, CurveStepLengthsAndModes)
{
    // A stored curve block of a given length whose first byte is the mode, with the read result
    // expected for it.
    struct Case {
        size_t length;
        uint8_t mode;
        StepReadResult want;
        const char* why;
    };
    // The accepted lengths are 1, 265 and 793. One curve goes with modes 0 and 4, three curves
    // with modes 1 and 3, and the one-byte form refuses modes 0 and 3. Any other length is refused
    // as Length before the mode is judged.
    const Case cases[] = {
        {1, 5, StepReadResult::Ok, "the one-byte form: no change"},
        {1, 255, StepReadResult::Ok, "any mode without curves"},
        {1, 0, StepReadResult::Mode, "mode 0 promises a curve"},
        {1, 3, StepReadResult::Mode, "mode 3 promises three"},
        {265, 0, StepReadResult::Ok, "one curve on B, G, R"},
        {265, 4, StepReadResult::Ok, "one curve on luminance"},
        {265, 1, StepReadResult::Mode, "three curves' mode with one"},
        {265, 7, StepReadResult::Mode, "no-curve mode with a curve"},
        {793, 1, StepReadResult::Ok, "three curves"},
        {793, 3, StepReadResult::Ok, "three curves"},
        {793, 0, StepReadResult::Mode, "one curve's mode with three"},
        {0, 0, StepReadResult::Length, "empty"},
        {2, 5, StepReadResult::Length, "one byte too many"},
        {264, 0, StepReadResult::Length, "a byte short"},
        {266, 0, StepReadResult::Length, "a byte over"},
        {529, 1, StepReadResult::Length, "two curves"},
        {794, 1, StepReadResult::Length, "a byte over three"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " bytes, mode " << int(c.mode) << ": " << c.why);
        // Every byte after the mode is filler, so a block that is read must carry that filler back
        // unchanged when written.
        Bytes b(c.length, 0x11);
        if (!b.empty())
            b[0] = c.mode;
        // The record starts as a blur step, so a read that fails but still wrote into the record
        // would show up.
        SchemeStepRecord r = BlurStep{7};
        ASSERT_EQ(ReadSchemeStep(SchemeStepCurves, b.data(), b.size(), r), c.want);
        if (c.want != StepReadResult::Ok) {
            EXPECT_TRUE(std::holds_alternative<BlurStep>(r)) << "a refused block leaves the record alone";
            continue;
        }
        EXPECT_EQ(std::get<CurveStep>(r).mode, c.mode);
        // A block that is read writes back as the same bytes, including the filler curves.
        EXPECT_EQ(Written(SchemeStepCurves, r), b);
    }
    // Without tables, mode 2 writes only the mode byte.
    EXPECT_EQ(Written(SchemeStepCurves, MakeCurveStep(2, nullptr)).size(), 1u) << "no tables: no change";
    // The one-byte form replays as a copy; a three-curve block with equal curves as mode 0 does.
    ScopedImage photo(Photo(40, 20, 5)), same, three, one;
    // A mode that is accepted in the one-byte form and replays as a plain copy.
    const Bytes noChange = {9};
    ASSERT_EQ(ReplaySchemeStep(SchemeStepCurves, noChange.data(), 1, *photo, *same), 1);
    EXPECT_TRUE(SameImage(*same, *photo));
    const ToneTable s = CurveTable(0);
    ToneTable triple;
    for (int k = 0; k < 3; ++k)
        triple.insert(triple.end(), s.begin(), s.end());
    // Three identical curves under mode 3 must give the same picture as that one curve under mode
    // 0.
    ASSERT_EQ(ReplaySchemeStep(SchemeStepCurves, MakeCurveStep(3, triple.data()), *photo, *three), 1);
    ASSERT_EQ(ReplaySchemeStep(SchemeStepCurves, MakeCurveStep(0, s.data()), *photo, *one), 1);
    EXPECT_TRUE(SameImage(*three, *one));
    // The curve must actually change the photo, so the equality above compares two real results.
    EXPECT_FALSE(SameImage(*one, *photo));
}

// The size-prefixed and fixed-length records of every id.
std::vector<std::pair<uint16_t, Bytes>> StoredSamples()
{
    // Keeps the written block of the first case for each id with the Fixed form. Curve blocks, the
    // path and the parameterless ids are therefore left out.
    std::vector<std::pair<uint16_t, Bytes>> samples;
    for (const ReplayCase& rc : ReplayCases())
        if (FindSchemeStep(rc.id)->form == StepRecordForm::Fixed &&
            std::none_of(samples.begin(), samples.end(), [&](const auto& s) { return s.first == rc.id; }))
            samples.push_back({rc.id, Written(rc.id, rc.record)});
    return samples;
}

bool HasSizeWord(uint16_t id)
{
    // These ids' fixed blocks start with a 16-bit size word, little end first, which the tests
    // rewrite at bytes 0 and 1. The auto level, auto contrast, hue-curve, edge-shrink and blur
    // records are excluded.
    return id != SchemeStepAutoLevel && id != SchemeStepAutoContrast && id != SchemeStepHsbCurves &&
           id != SchemeStepResolutionEnhance && id != SchemeStepBlur;
}

// The records read through their own size word, which may name a longer block.
bool ReadsByItsSizeWord(uint16_t id)
{
    // Sharpening has a size word but is excluded, because its block continues past the parameters
    // with a curve (see the sharpen slot case below).
    return HasSizeWord(id) && id != SchemeStepSharpen;
}

TEST(SchemeStepRecords, HostileBlocksThroughEveryReader)
{
    ScopedImage photo(Photo(24, 16, 9));
    // Two helpers, so the replays of odd records also run with helper threads.
    WorkerScope scope(2);
    for (const auto& [id, good] : StoredSamples()) {
        SCOPED_TRACE(testing::Message() << "id " << id);
        SchemeStepRecord r;
        // One byte short must be refused as Length, unless that leaves nothing.
        const Bytes shorter(good.begin(), good.end() - 1);
        Bytes longer = good;
        longer.push_back(0);
        if (!shorter.empty()) { // an empty block is the defaults
            EXPECT_EQ(ReadSchemeStep(id, shorter.data(), shorter.size(), r), StepReadResult::Length);
        }
        if (ReadsByItsSizeWord(id)) {
            // A longer block is read as far as the record goes, whether its size word names the
            // record or the whole block; the rest is ignored.
            Bytes named = longer;
            // Sets the size word to the longer block's own length. For a 12-byte block, for
            // example, that length is 13, stored as 13 and 0.
            named[0] = static_cast<uint8_t>(named.size()), named[1] = static_cast<uint8_t>(named.size() >> 8);
            for (const Bytes* b : {&longer, &named}) {
                ASSERT_EQ(ReadSchemeStep(id, b->data(), b->size(), r), StepReadResult::Ok);
                // What was read from the longer block must write back exactly as the plain block
                // reads and writes.
                EXPECT_EQ(Written(id, r), Written(id, [&] {
                              SchemeStepRecord plain;
                              EXPECT_EQ(ReadSchemeStep(id, good.data(), good.size(), plain), StepReadResult::Ok);
                              return plain;
                          }()));
            }
        } else {
            // Records that do not read through their size word must refuse any extra byte.
            EXPECT_EQ(ReadSchemeStep(id, longer.data(), longer.size(), r), StepReadResult::Length);
        }
        // A null pointer with a nonzero length is treated as having no bytes.
        EXPECT_EQ(ReadSchemeStep(id, nullptr, good.size(), r), StepReadResult::Length) << "no bytes";
        if (HasSizeWord(id)) {
            // A size word of 0 or 1, one under, one over, or the largest 16-bit value must each be
            // refused when the block is exactly the record's length.
            for (uint16_t word : {0, 1, static_cast<int>(good.size() - 1), static_cast<int>(good.size() + 1), 0xFFFF}) {
                Bytes b = good;
                b[0] = static_cast<uint8_t>(word), b[1] = static_cast<uint8_t>(word >> 8);
                EXPECT_EQ(ReadSchemeStep(id, b.data(), b.size(), r), StepReadResult::SizeWord) << "size word " << word;
            }
        }
        // Every field at once at an extreme: read and clamped, or refused; what is read writes
        // back as read and replays without harm.
        for (uint8_t fill : {0x00, 0xFF, 0x7F, 0x80, 0x55, 0xC3}) {
            SCOPED_TRACE(testing::Message() << "fields filled with " << int(fill));
            Bytes b = good;
            // The size word is kept and every field byte after it is set to the fill, so every
            // field takes the same extreme at once.
            std::fill(b.begin() + (HasSizeWord(id) ? 2 : 0), b.end(), fill);
            const StepReadResult result = ReadSchemeStep(id, b.data(), b.size(), r);
            if (result != StepReadResult::Ok) {
                // Any refusal must be a field refusal, since the length and size word are valid.
                EXPECT_EQ(result, StepReadResult::Field);
                continue;
            }
            const Bytes canonical = Written(id, r);
            SchemeStepRecord again;
            ASSERT_EQ(ReadSchemeStep(id, canonical.data(), canonical.size(), again), StepReadResult::Ok);
            // Writing, reading and writing again must give identical bytes, so whatever the reader
            // clamps stays fixed from then on.
            EXPECT_EQ(Written(id, again), canonical);
            ScopedImage out;
            // Only the absence of harm is checked; whether this replay succeeds is not.
            ReplaySchemeStep(id, r, *photo, *out);
        }
    }
}

TEST(SchemeStepRecords, EmptyBlocksReadAsTheAlgorithmsDefaults)
{
    for (const auto& [id, good] : StoredSamples()) {
        SCOPED_TRACE(testing::Message() << "id " << id);
        SchemeStepRecord r;
        // No bytes at all stands for the algorithm's defaults, where an id has them.
        const StepReadResult result = ReadSchemeStep(id, nullptr, 0, r);
        if (id == SchemeStepSharpen) {
            // Sharpening needs its curve, so an empty block is too short.
            EXPECT_EQ(result, StepReadResult::Length) << "no curve to default to";
        } else if (id == SchemeStepImageSize) {
            // The default size names no target, so its field check refuses it.
            EXPECT_EQ(result, StepReadResult::Field) << "no size to resize to";
        } else if (id == SchemeStepHsbCurves) {
            EXPECT_EQ(result, StepReadResult::Length);
        } else {
            ASSERT_EQ(result, StepReadResult::Ok);
            // A defaults record writes back at the same length as a real one.
            EXPECT_EQ(Written(id, r).size(), good.size());
        }
    }
    SchemeStepRecord r;
    ASSERT_EQ(ReadSchemeStep(SchemeStepBrightnessContrast, nullptr, 0, r), StepReadResult::Ok);
    // The empty brightness block must write the same bytes as a default-constructed parameter
    // struct.
    EXPECT_EQ(Written(SchemeStepBrightnessContrast, r), RecordBytes(BrightnessContrastParams{}));
    ASSERT_EQ(ReadSchemeStep(SchemeStepResolutionEnhance, nullptr, 0, r), StepReadResult::Ok);
    // The edge-shrink default strength is taken from a freshly constructed algorithm.
    EXPECT_EQ(std::get<EdgeShrinkStep>(r).strength, CResEnhance().m_strength);
    // The parameterless ids ignore what a file holds.
    const Bytes junk = {1, 2, 3};
    // The four turns and flips and auto colour accept any block and write nothing.
    for (uint16_t id : {2, 3, 4, 5, 15}) {
        ASSERT_EQ(ReadSchemeStep(id, junk.data(), junk.size(), r), StepReadResult::Ok) << id;
        EXPECT_TRUE(Written(id, r).empty());
    }
}

template <class Record>
Bytes Poked(Record r, size_t offset, const void* value, size_t width)
{
    // Starts from the record's raw bytes and overwrites width bytes at offset with the value, as a
    // file with one odd field would hold them.
    Bytes b = RecordBytes(r);
    std::memcpy(b.data() + offset, value, width);
    return b;
}

TEST(SchemeStepRecords, FieldsAreClampedToTheAlgorithmsRangesOrRefused)
{
    // Out-of-range integers, a NaN, a huge double and a byte value used to fill one field each.
    const int32_t huge = 5000, low = -5000, seven = 7, bad = 9;
    const double nan = std::nan(""), big = 1e300;
    const uint32_t slot = 0xDEADBEEF;
    const uint8_t nine = 9;
    struct Case {
        const char* what;
        uint16_t id;
        Bytes stored;
        StepReadResult want;
        size_t offset; // of the value read back
        // For doubles, the integer part after clamping. For example, 1e300 as a diffuse radius
        // must read back as 1000.
        int64_t value; // as i32, or the double's integer part
        bool real;
    };
    // Brightness and contrast clamp to plus or minus 100, exposure to -10, a mixer weight to 200,
    // a diffuse radius to 1000, the barrel coefficient to 1 and the skin radius up to 1. Mixer
    // mode 7 becomes 1. A chroma key count of 9 and an angle of 5000 are kept as given. Bad
    // methods and modes, NaNs and the negative size are refused.
    const Case cases[] = {
        {"brightness 5000", 18, Poked(BrightnessContrastParams{}, 4, &huge, 4), StepReadResult::Ok, 4, 100, false},
        {"contrast -5000", 18, Poked(BrightnessContrastParams{}, 8, &low, 4), StepReadResult::Ok, 8, -100, false},
        {"film exposure", 1, Poked(FilmAdjustParams{}, 4, &low, 4), StepReadResult::Ok, 4, -10, false},
        {"mixer mode 7 is monochrome", 19, Poked(ColorMixerParams{}, 4, &seven, 4), StepReadResult::Ok, 4, 1, false},
        {"mixer weight", 19, Poked(ColorMixerParams{}, 8 + 4 * 15, &huge, 4), StepReadResult::Ok, 68, 200, false},
        {"threshold method 9", 24, Poked(ThresholdParams{}, 4, &bad, 4), StepReadResult::Field, 0, 0, false},
        {"image size width 0", 12, Poked(ImageSizeParams{}, 4, &low, 4), StepReadResult::Field, 0, 0, false},
        {"image size method 9", 12, Poked(ImageSizeParams{}, 12, &bad, 4), StepReadResult::Field, 0, 0, false},
        {"diffuse mode 9", 28, Poked(DiffuseParams{}, 2, &nine, 1), StepReadResult::Field, 0, 0, false},
        {"diffuse radius NaN", 28, Poked(DiffuseParams{}, 8, &nan, 8), StepReadResult::Field, 0, 0, false},
        {"diffuse radius 1e300", 28, Poked(DiffuseParams{}, 8, &big, 8), StepReadResult::Ok, 8, 1000, true},
        {"rotation NaN", 8, Poked(RotateParams{}, 8, &nan, 8), StepReadResult::Field, 0, 0, false},
        {"barrel 1e300", 10, Poked(BarrelDistortParams{}, 8, &big, 8), StepReadResult::Ok, 8, 1, true},
        {"noise style 9", 29, Poked(NoiseReductionParams{}, 16, &nine, 1), StepReadResult::Field, 0, 0, false},
        {"skin radius 0", 37, Poked(SkinCleanParams{}, 4, &low, 4), StepReadResult::Ok, 4, 1, false},
        {"chroma key samples", 38, Poked(ChromakeyParams{}, 88, &nine, 1), StepReadResult::Ok, 88, 9, false},
        {"gradient angle", 31, Poked(GradientParams{}, 36, &huge, 4), StepReadResult::Ok, 36, 5000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SchemeStepRecord r;
        ASSERT_EQ(ReadSchemeStep(c.id, c.stored.data(), c.stored.size(), r), c.want);
        // A refused case has no record to write back, so only the read result is checked.
        if (c.want != StepReadResult::Ok)
            continue;
        const Bytes b = Written(c.id, r);
        if (c.real) {
            double v;
            std::memcpy(&v, b.data() + c.offset, 8);
            EXPECT_EQ(static_cast<int64_t>(v), c.value);
        } else if (c.offset == 88) {
            EXPECT_EQ(b[88], c.value);
        } else {
            int32_t v;
            std::memcpy(&v, b.data() + c.offset, 4);
            EXPECT_EQ(v, c.value);
        }
    }
    // Pointer slots, padding and reserved bytes come back 0 whatever a file or a caller put there.
    struct Slot {
        const char* what;
        uint16_t id;
        Bytes stored;
        size_t offset, width;
    };
    // A valid 10 by 10 size with method 1 reads Ok, so only the poked slot can affect the result.
    ImageSizeParams size;
    size.width = size.height = 10, size.method = 1;
    SharpenStep sharpen;
    // A default sharpen step writes the full block, parameters and curve together.
    const Bytes sharpenBytes = Written(25, sharpen);
    Bytes sharpenPoked = sharpenBytes;
    // Bytes 20 to 23 of the block are the curve slot that the writer must zero.
    std::memcpy(sharpenPoked.data() + 20, &slot, 4);
    const Slot slots[] = {
        {"image size document", 12, Poked(size, 16, &slot, 4), 16, 4},
        {"sharpen curve", 25, sharpenPoked, 20, 4},
        {"sharpen reserved", 25, Poked(SharpenParams{}, 24, &slot, 4), 24, 4},
        {"padding after the size word", 18, Poked(BrightnessContrastParams{}, 2, &slot, 2), 2, 2},
        {"diffuse reserved", 28, Poked(DiffuseParams{}, 3, &slot, 4), 3, 4},
        {"dynamic range reserved", 35, Poked(EnhanceDynamicParams{}, 36, &slot, 4), 36, 4},
        {"skin reserved", 37, Poked(SkinCleanParams{}, 28, &slot, 4), 28, 4},
        {"chroma key reserved", 38, Poked(ChromakeyParams{}, 2, &slot, 4), 2, 4},
    };
    for (const Slot& s : slots) {
        SCOPED_TRACE(s.what);
        Bytes stored = s.stored;
        // A block poked from bare parameters has no curve, so the tail of a written sharpen block
        // after its first 32 bytes is appended to make it readable.
        if (s.id == SchemeStepSharpen && stored.size() == sizeof(SharpenParams))
            stored.insert(stored.end(), sharpenBytes.begin() + 32, sharpenBytes.end());
        SchemeStepRecord r;
        ASSERT_EQ(ReadSchemeStep(s.id, stored.data(), stored.size(), r), StepReadResult::Ok);
        const Bytes b = Written(s.id, r);
        // Each byte of the slot must come back 0.
        for (size_t i = s.offset; i < s.offset + s.width; ++i)
            EXPECT_EQ(b[i], 0) << "byte " << i;
        // A caller's record with the same bytes writes them 0 as well.
        EXPECT_EQ(Written(s.id, r), b);
    }
    SharpenParams live;
    live.curveSlot = slot;
    // A live record with its curve slot set still writes byte 20 as 0.
    EXPECT_EQ(Written(25, MakeSharpenStep(live, CurveTable(1).data()))[20], 0);
}

TEST(SchemeStepReplay, ImageSizeTargets)
{
    struct Case {
        int type, recordedW, recordedH, w, h;
        bool ok;
        int wantW, wantH;
        const char* why;
        // Defaults to 0, so only the shrink-only rows set it.
        int shrinkOnly = 0;
    };
    // Type 1 keeps the aspect from the width (3000 by 4000 to width 800 gives 4000 * 800 / 3000 =
    // 1066). Type 3 fits the long side, and type 4 keeps the pixel count: 480000 pixels at 2:1
    // gives 980 by 490. Type 5 takes the recorded size, and shrink-only never enlarges.
    const Case cases[] = {
        {0, 800, 600, 4000, 3000, false, 0, 0, "type not chosen"},
        {3, 1600, 1200, 640, 400, true, 1600, 1000, "long side enlarges without the shrink-only flag"},
        {3, 1600, 1200, 640, 400, true, 640, 400, "shrink only: a smaller photo keeps its size", 1},
        {3, 1600, 1200, 400, 640, true, 400, 640, "shrink only, portrait", 1},
        {3, 1600, 1200, 4000, 3000, true, 1600, 1200, "shrink only: a larger photo is reduced", 1},
        {3, 1600, 1200, 1600, 900, true, 1600, 900, "shrink only: the long side already the target", 1},
        {1, 800, 1, 640, 480, true, 640, 480, "shrink only, to width", 1},
        {4, 800, 600, 400, 300, true, 400, 300, "shrink only, pixel count", 1},
        {5, 800, 600, 1000, 500, true, 1000, 500, "shrink only, as recorded: taller than the photo", 1},
        {0, 800, 600, 400, 300, false, 0, 0, "shrink only still needs a type", 1},
        {1, 800, 1, 4000, 3000, true, 800, 600, "to width, landscape"},
        {1, 800, 1, 3000, 4000, true, 800, 1066, "to width, portrait (integer division)"},
        {2, 1, 600, 4000, 3000, true, 800, 600, "to height"},
        {3, 800, 600, 4000, 3000, true, 800, 600, "long side, landscape"},
        {3, 800, 600, 3000, 4000, true, 600, 800, "long side, portrait"},
        {3, 800, 600, 500, 500, true, 800, 800, "long side, square"},
        {4, 800, 600, 4000, 3000, true, 800, 600, "pixel count, same aspect"},
        {4, 800, 600, 3000, 4000, true, 600, 800, "pixel count, turned"},
        {4, 800, 600, 2000, 1000, true, 980, 490, "pixel count, wider"},
        {5, 321, 123, 4000, 3000, true, 321, 123, "as recorded"},
        {1, 1, 1, 4000, 1, true, 1, 1, "sides below 1 become 1"},
        {1, 65535, 1, 1, 1000, false, 0, 0, "a side over 65535"},
        {5, 6000, 6000, 10, 10, false, 0, 0, "over the pixel limit"},
        {1, 800, 1, 0, 10, false, 0, 0, "empty input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ImageSizeParams p;
        p.width = c.recordedW, p.height = c.recordedH, p.applyMode = c.type, p.shrinkOnly = c.shrinkOnly;
        // Outputs start at -1 and are compared only when the target is accepted.
        int w = -1, h = -1;
        ASSERT_EQ(ImageSizeReplayTarget(p, c.w, c.h, w, h), c.ok);
        if (c.ok) {
            EXPECT_EQ(w, c.wantW);
            EXPECT_EQ(h, c.wantH);
        }
    }
    // With the skip flag the step copies; without a type it fails.
    ScopedImage photo(Photo(30, 20, 2)), out;
    ImageSizeParams p;
    p.width = 10, p.height = 10, p.method = 1;
    // No type is set, so the step fails.
    EXPECT_EQ(ReplaySchemeStep(SchemeStepImageSize, p, *photo, *out), 0);
    SchemeReplay skip;
    skip.skipImageSize = true;
    // The skip flag turns the step into a copy.
    ASSERT_EQ(ReplaySchemeStep(SchemeStepImageSize, p, *photo, *out, skip), 1);
    EXPECT_TRUE(SameImage(*out, *photo));
    // Shrink only on a photo below the long side: its own pixels, not a resampling of them.
    p.width = 1600, p.height = 1200, p.method = ResizeSmartMethod, p.applyMode = 3, p.shrinkOnly = 1;
    // A 30 by 20 photo is already below a long side of 1600, so shrink-only returns its own pixels
    // unchanged.
    ASSERT_EQ(ReplaySchemeStep(SchemeStepImageSize, p, *photo, *out), 1);
    EXPECT_TRUE(SameImage(*out, *photo));
    // The flag is stored (any nonzero value as 1) and read back; 0 stays 0.
    for (const auto& [stored, read] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{7, 1}, std::pair{-559038737, 1}}) {
        p.shrinkOnly = stored;
        std::vector<uint8_t> bytes = Written(SchemeStepImageSize, p);
        // The size block is 40 bytes; the flag sits in byte 32 and the three bytes after it must
        // be 0.
        ASSERT_EQ(bytes.size(), 40u);
        EXPECT_EQ(bytes[32], read) << stored;
        EXPECT_EQ(bytes[33] | bytes[34] | bytes[35], 0) << stored;
        SchemeStepRecord back;
        ASSERT_EQ(ReadSchemeStep(SchemeStepImageSize, bytes.data(), bytes.size(), back), StepReadResult::Ok);
        EXPECT_EQ(std::get<ImageSizeParams>(back).shrinkOnly, read) << stored;
    }
}

// --- the nested scheme ---

struct NestedCall {
    // What the runner was handed, so the test can check it against what the replay was given.
    platform::String16 path;
    CAlgorithm* parent = nullptr;
    int low = -1, high = -1;
    int calls = 0;
};

int FlipAsNested(void* context, const platform::String16& path, ImageBuffer16& input, ImageBuffer16& output,
                 CAlgorithm* parent, int low, int high)
{
    // Records each argument and counts the calls, then makes the output a vertical flip of the
    // input.
    auto* call = static_cast<NestedCall*>(context);
    call->path = path, call->parent = parent, call->low = low, call->high = high, ++call->calls;
    return CopyImage16(output, input) && FlipImage16Vertical(output);
}

TEST(SchemeStepReplay, NestedSchemeGoesToTheRunnerWithItsPath)
{
    // The path holds accented letters and a character outside the basic plane, so it is stored
    // with a surrogate pair.
    const platform::String16 path = u"/home/ann/Schemes/Ünïcode \U0001F600.zdscm";
    Bytes stored;
    ASSERT_TRUE(WriteSchemeStep(SchemeStepNestedScheme, NestedSchemeStep{path}, stored));
    // Two bytes per UTF-16 unit plus a two-byte zero terminator, with the low byte first, as the
    // checks on '/' and 0 show.
    ASSERT_EQ(stored.size(), 2 * path.size() + 2);
    EXPECT_EQ(stored[0], '/');
    EXPECT_EQ(stored[1], 0);
    EXPECT_EQ(stored[stored.size() - 2], 0);
    EXPECT_EQ(stored.back(), 0);

    ScopedImage photo(Photo(20, 12, 4)), out, flipped;
    // Without a nested runner the step fails.
    ASSERT_EQ(ReplaySchemeStep(SchemeStepNestedScheme, stored.data(), stored.size(), *photo, *out), 0)
        << "no runner, no nested scheme";
    CAlgorithm parent;
    NestedCall call;
    SchemeReplay how;
    // The progress window 20 to 45 must reach the runner unchanged.
    how.parent = &parent, how.progressLow = 20, how.progressHigh = 45;
    how.nestedScheme = FlipAsNested, how.nestedContext = &call;
    ASSERT_EQ(ReplaySchemeStep(SchemeStepNestedScheme, stored.data(), stored.size(), *photo, *out, how), 1);
    EXPECT_EQ(call.calls, 1);
    EXPECT_EQ(call.path, path);
    EXPECT_EQ(call.parent, &parent);
    EXPECT_EQ(call.low, 20);
    EXPECT_EQ(call.high, 45);
    ASSERT_TRUE(CopyImage16(*flipped, *photo) && FlipImage16Vertical(*flipped));
    // The output must be exactly what the runner produced.
    EXPECT_TRUE(SameImage(*out, *flipped));

    struct Bad {
        Bytes bytes;
        const char* why;
    };
    // Every block here must be refused as Text: one holding only the terminator, a missing
    // terminator, an odd length, a zero inside, and lone surrogates.
    const Bad bad[] = {
        {{}, "empty"},
        {{0, 0}, "only the terminator"},
        {{'a', 0, 'b', 0}, "no terminator"},
        {{'a', 0, 0}, "odd length"},
        {{'a', 0, 0, 0, 'b', 0, 0, 0}, "a zero inside"},
        {{0x00, 0xD8, 'a', 0, 0, 0}, "a lone high surrogate"},
        {{0x00, 0xDC, 0, 0}, "a lone low surrogate"},
    };
    for (const Bad& b : bad) {
        SchemeStepRecord r;
        EXPECT_EQ(ReadSchemeStep(SchemeStepNestedScheme, b.bytes.data(), b.bytes.size(), r), StepReadResult::Text)
            << b.why;
    }
    // The longest accepted path: kSchemePathMaxUnits units of 'x', each with a zero high byte,
    // followed by a zero terminator.
    Bytes longest(2 * kSchemePathMaxUnits + 2, 'x');
    for (size_t i = 1; i < longest.size(); i += 2)
        longest[i] = 0;
    // The low byte of the last unit is set to 0, so the final two bytes form the terminator.
    longest[longest.size() - 2] = 0;
    SchemeStepRecord r;
    EXPECT_EQ(ReadSchemeStep(SchemeStepNestedScheme, longest.data(), longest.size(), r), StepReadResult::Ok);
    // One more unit goes over the limit and is refused.
    longest.insert(longest.begin(), {'x', 0});
    EXPECT_EQ(ReadSchemeStep(SchemeStepNestedScheme, longest.data(), longest.size(), r), StepReadResult::Text);
    Bytes out2;
    // The writer refuses an empty path and a path with a zero inside, like the reader.
    EXPECT_FALSE(WriteSchemeStep(SchemeStepNestedScheme, NestedSchemeStep{}, out2)) << "an empty path";
    EXPECT_FALSE(WriteSchemeStep(SchemeStepNestedScheme, NestedSchemeStep{platform::String16(u"a\0b", 3)}, out2)) << "a zero inside";
}

// --- progress ---

TEST(SchemeStepReplay, ProgressGoesThroughTheParentsWindow)
{
    // No helpers, so every progress message comes from this thread and is in the queue when it is
    // pumped.
    WorkerScope scope(0);
    ScopedImage photo(Photo(60, 40, 6)), out;
    DiffuseParams diffuse;
    diffuse.radius = 2, diffuse.amount = 50;
    CAlgorithm parent; // reports to the listener, window 0..100
    SchemeReplay how;
    // The step's progress must fall inside 30 to 60 of the parent's window.
    how.parent = &parent, how.progressLow = 30, how.progressHigh = 60;
    ASSERT_EQ(ReplaySchemeStep(SchemeStepDiffuse, diffuse, *photo, *out, how), 1);
    // Collects the messages posted during the replay.
    const std::vector<PostedMessage> posted = scope.host.Pump();
    ASSERT_FALSE(posted.empty());
    for (const PostedMessage& m : posted) {
        EXPECT_GE(m.p1, 30);
        EXPECT_LE(m.p1, 60);
    }
    // The last message reports the top of the window.
    EXPECT_EQ(posted.back().p1, 60) << "the step ends at the top of its window";
}

} // namespace
