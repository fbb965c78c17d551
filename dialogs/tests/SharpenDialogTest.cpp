// Advanced sharpening: OK, undo and redo against CSharpen run directly with the dialog's curve as
// its step stores it, the step replayed from its record, the 296-byte record, the units and their
// radius, the presets, the wizard's preset, Apply's reset and Cancel.
#include "dialogs/Launchers.h"
#include "dialogs/SharpenDialog.h"

#include "FilterDialogsSupport.h"

using namespace filtertest;

namespace {

// Runs CSharpen outside any dialog with the given curve set first. The ASSERT_TRUE in a void
// helper fails the calling test and returns early, leaving out unfilled.
void RunSharpenDirect(const ImageBuffer16& source, const SharpenParams& params, const uint16_t* curve,
                      ImageBuffer16& out)
{
    CSharpen direct;
    direct.SetCurve(curve);
    ASSERT_TRUE(RunDirect(direct, &params, source, out));
}

// Sets m_mode between template creation and OnInitDialog so initialisation already sees the mode;
// mode 1 is the wizard path tested below. Either failure gives nullptr, which every caller checks
// with ASSERT_NE.
std::unique_ptr<CSharpenDlg> OpenSharpen(int mode)
{
    auto d = std::make_unique<CSharpenDlg>();
    if (!CreateDialogFromTemplate(*d, CSharpenDlg::kTemplateId))
        return nullptr;
    d->m_mode = mode;
    if (!d->OnInitDialog())
        return nullptr;
    return d;
}

// A table as its 132 stored values give it back: straight between the values.
std::vector<uint16_t> AsStored(const uint16_t* table)
{
    // Samples the table only at the kCurveControlCount knot inputs and lets ControlValuesToCurve
    // rebuild all 65536 entries from them. The result is the curve a replay of the step's record
    // works with, so a direct run with it can be compared byte for byte.
    CurveControlValues values{};
    for (int k = 0; k < kCurveControlCount; ++k)
        values[size_t(k)] = table[size_t(CurveKnot(k))];
    std::vector<uint16_t> stored(65536);
    ControlValuesToCurve(stored.data(), values);
    return stored;
}

double RadiusShown(CSharpenDlg& d)
{
    // The slider keeps an integer that Divisor scales: a raw 15 over a divisor of 10 reads as 1.5.
    CSliderSprite* s = FindSlider(d, CSharpenDlg::kRadiusId);
    return double(s->Value()) / s->Divisor();
}

std::vector<std::pair<int, int>> PointsOf(CSharpenDlg& d)
{
    // Control points as plain pairs, so they compare directly with kStandard and kTexture.
    std::vector<std::pair<int, int>> out;
    for (const CurvePoint& p : d.Curve().Points())
        out.emplace_back(p.x, p.y);
    return out;
}

// The points after opening and after the ccd, contrast and pixel presets; kTexture is the texture
// preset's. The presets test checks both.
const std::vector<std::pair<int, int>> kStandard = {{0, 0}, {8000, 16000}, {32767, 16000}, {65535, 0}};
const std::vector<std::pair<int, int>> kTexture = {{0, 0}, {500, 2000}, {2000, 0}, {65535, 0}};

} // namespace

// CheckOkUndoRedo drives OK, undo and redo with step 25 and a 296-byte record and hands back the
// payload. The first lambda shapes the dialog and the second builds the expected pixels. Copies of
// the opening and of the result are kept for the replay checks after it returns.
TEST(SharpenDialog, OkUndoRedoEqualTheAlgorithmAndTheRecordHoldsNoPointer)
{
    std::vector<uint8_t> payload;
    std::vector<uint16_t> boxCurve;
    ImageBuffer16 opening{}, result{};
    CheckOkUndoRedo<CSharpenDlg>(
        {.stepId = 25, .recordBytes = 296, .payload = &payload},
        [](DialogWorld& w, CSharpenDlg& d) {
            Send(w, &d, MSG_MENU_COMMAND, CSharpenDlg::kPresetTexture);
            SetSlider(d, CSharpenDlg::kRadiusId, 1.5);
            SetSlider(d, CSharpenDlg::kAmountId, 80);
        },
        [&](const ImageBuffer16& open, CSharpenDlg& d, ImageBuffer16& out) {
            // The sliders must have reached m_params before the expected pixels are built from the
            // same numbers.
            EXPECT_DOUBLE_EQ(d.m_params.radius, 1.5);
            EXPECT_EQ(d.m_params.amount, 80);
            SharpenParams p;
            p.radius = 1.5;
            p.amount = 80;
            // Copied now, while the dialog still exists; it is used again after CheckOkUndoRedo
            // returns.
            boxCurve.assign(d.Curve().LookupTable(), d.Curve().LookupTable() + 65536);
            RunSharpenDirect(open, p, AsStored(boxCurve.data()).data(), out);
            ASSERT_TRUE(CopyImage16(opening, open));
            ASSERT_TRUE(CopyImage16(result, out));
        });
    // Header as laid out: 32 as a uint16 at 0, the radius as a double at 8, the amount as an int32
    // at 16, and four zero bytes at 20.
    ASSERT_EQ(payload.size(), 296u);
    EXPECT_EQ(At<uint16_t>(payload, 0), 32);
    EXPECT_EQ(At<double>(payload, 8), 1.5);
    EXPECT_EQ(At<int32_t>(payload, 16), 80);
    EXPECT_EQ(At<uint32_t>(payload, 20), 0u) << "no pointer in the stored step";
    // Only bytes from 32 on are compared, so the default params packed here do not matter; only
    // the curve part has to match.
    const std::vector<uint8_t> expectedCurve = PackSharpenStep(SharpenParams{}, boxCurve.data());
    EXPECT_TRUE(std::equal(payload.begin() + 32, payload.end(), expectedCurve.begin() + 32))
        << "the texture curve follows as its 132 control values";

    // What history rebuilds and recovery replay from the record: the very pixels OK gave.
    ImageBuffer16 replayed{};
    // Step 25 replayed from the bytes alone, on the opening picture.
    ASSERT_TRUE(ReplaySchemeStep(25, payload.data(), payload.size(), opening, replayed));
    EXPECT_TRUE(SameBytes(replayed, result)) << "the stored step replays to the pixels OK gave";
    // The box shows the curve as stored: sharpening with the table it draws gives the very
    // pixels OK gave.
    ImageBuffer16 smooth{};
    SharpenParams p;
    p.radius = 1.5;
    p.amount = 80;
    // Runs with the box's full table rather than its AsStored form. Matching the OK result
    // therefore needs the box's table to equal its stored form already.
    RunSharpenDirect(opening, p, boxCurve.data(), smooth);
    EXPECT_TRUE(SameBytes(smooth, result));
    // Each of the four buffers was filled by a copy, a run or a replay, so each is freed.
    for (ImageBuffer16* b : {&opening, &result, &replayed, &smooth})
        FreeImageBuffer(*b);
}

// The job runs with the curve the step stores, whichever way the curve box was shaped: a
// dragged point, each preset.
TEST(SharpenDialog, EveryOkReplaysExactlyFromItsRecord)
{
    // A preset of 0 means no preset; the points are then set by hand instead.
    struct Case { const char* what; int preset; std::vector<std::pair<int, int>> points; };
    const Case cases[] = {
        {"pixel preset", CSharpenDlg::kPresetPixel, {}},
        {"contrast preset, percent radius", CSharpenDlg::kPresetContrast, {}},
        {"texture preset", CSharpenDlg::kPresetTexture, {}},
        {"points between the stored inputs", 0, {{0, 0}, {350, 30000}, {610, 5000}, {3000, 20000}, {65535, 0}}},
    };
    for (const Case& c : cases) {
        DialogWorld w;
        ImageBuffer16 opening{};
        FillPhoto(opening, 61, 43);
        w.OpenDocument(opening, true);
        auto d = OpenDialog<CSharpenDlg>(CSharpenDlg::kTemplateId);
        ASSERT_NE(d, nullptr);
        // A preset arrives as the menu command the preset menu sends.
        if (c.preset) {
            Send(w, d.get(), MSG_MENU_COMMAND, c.preset);
        } else {
            std::vector<CurvePoint> points;
            // The first and last points are kPointEnd, the ones between kPointFree.
            for (size_t i = 0; i < c.points.size(); ++i)
                points.push_back(MakeCurvePoint(c.points[i].first, c.points[i].second,
                                                i == 0 || i + 1 == c.points.size() ? kPointEnd : kPointFree));
            d->Curve().SetPoints(points);
            d->Curve().RebuildLookupTable(true);
            // The amount is raised so the hand-made curve has a visible effect.
            SetSlider(*d, CSharpenDlg::kAmountId, 90);
        }
        WaitForPreview(w, *d);
        d->OnOK();
        ASSERT_EQ(d->Result(), 1) << c.what;
        // The opening step plus the one OK added, so steps[1] is the sharpen step.
        ASSERT_EQ(w.history.steps.size(), 2u) << c.what;
        const std::vector<uint8_t> bytes = PayloadOf(w.history.steps[1]);
        ImageBuffer16 replayed{};
        ASSERT_TRUE(ReplaySchemeStep(25, bytes.data(), bytes.size(), opening, replayed)) << c.what;
        EXPECT_TRUE(SameBytes(replayed, w.Layer())) << c.what;
        // Guards against a replay that leaves the picture as it was and would still match an
        // unchanged layer.
        EXPECT_FALSE(SameBytes(replayed, opening)) << c.what << ": it sharpened";
        FreeImageBuffer(opening);
        FreeImageBuffer(replayed);
    }
}

TEST(SharpenDialog, UnitsGiveTheRadiusAndToggleResetsIt)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillPhoto(picture, 300, 200);
    w.OpenDocument(picture, true);
    auto d = OpenSharpen(0);
    ASSERT_NE(d, nullptr);
    WaitForPreview(w, *d);
    // Opening values: 0.5 pixel, amount 50, the standard curve.
    EXPECT_DOUBLE_EQ(d->m_params.radius, 0.5) << "the first preview: 0.5 pixel";
    EXPECT_EQ(d->m_params.amount, 50);
    EXPECT_EQ(PointsOf(*d), kStandard);
    struct Case {
        bool toggle;
        double set;           // shown value set after the toggle; < 0: none
        double shownAfterToggle;
        double radius;        // sent to the algorithm
        const char16_t* unit; // the slider's value text ends with it
        const char16_t* button;
    };
    // Trace on 300 × 200, where the shorter side is 200 and a percent value v sends v × 200 / 300
    // pixels. Toggling to percent shows 1 and sends 0.667. Setting 25 sends 16.667. Toggling back
    // shows 0.5 pixel, and 32 pixels is sent as is.
    const Case cases[] = {
        {false, 3.2, 0.5, 3.2, u"", u"dlginpixel"},
        {true, -1, 1, 1 * 200 / 300.0, u"%", u"dlginpercent"},  // reset to 1 %
        {false, 25, 1, 25 * 200 / 300.0, u"%", u"dlginpercent"}, // the shorter side counts
        {true, -1, 0.5, 0.5, u"", u"dlginpixel"},
        {false, 32, 0.5, 32, u"", u"dlginpixel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        if (c.toggle) {
            Send(w, d.get(), MSG_COMMAND, CSharpenDlg::kUnitsId);
            // Checked only on a toggle, because the toggle itself resets the shown value.
            EXPECT_DOUBLE_EQ(RadiusShown(*d), c.shownAfterToggle);
        }
        if (c.set >= 0)
            SetSlider(*d, CSharpenDlg::kRadiusId, c.set);
        WaitForPreview(w, *d);
        EXPECT_NEAR(d->m_params.radius, c.radius, 1e-9);
        const std::u16string text = FindSlider(*d, CSharpenDlg::kRadiusId)->ValueButton().Caption();
        ASSERT_FALSE(text.empty());
        // Only the last character is checked: a '%' when the unit is percent, none in pixels.
        EXPECT_EQ(text.back() == u'%', *c.unit == u'%') << "the percent sign only in percent units";
        // The units button names the current unit by its UI text key.
        EXPECT_EQ(std::u16string(dynamic_cast<CSButton*>(d->GetControl(CSharpenDlg::kUnitsId))->Caption()),
                  std::u16string(UiText(c.button)));
    }
    // Cancel is needed before the picture buffer is freed.
    d->OnCancel();
    FreeImageBuffer(picture);
}

TEST(SharpenDialog, PresetsSetUnitsRadiusAmountAndCurve)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillPhoto(picture, 90, 60);
    w.OpenDocument(picture, true);
    auto d = OpenSharpen(0);
    ASSERT_NE(d, nullptr);
    WaitForPreview(w, *d);
    struct Case {
        int id;
        uint32_t pixelUnits;
        double radius; // sent
        int amount;
        const std::vector<std::pair<int, int>>* curve;
    };
    // Contrast on 90 × 60: percent units, 25 × 60 / 300 = 5 pixels sent, amount 5.
    const Case cases[] = {
        {CSharpenDlg::kPresetCcd, 1, 1.0, 40, &kStandard},
        {CSharpenDlg::kPresetTexture, 1, 0.5, 50, &kTexture},
        {CSharpenDlg::kPresetContrast, 0, 25 * 60 / 300.0, 5, &kStandard},
        {CSharpenDlg::kPresetPixel, 1, 0.5, 50, &kStandard},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The amount is moved to 77 before each preset, so the expected amount shows the preset
        // itself wrote it.
        SetSlider(*d, CSharpenDlg::kAmountId, 77);
        Send(w, d.get(), MSG_MENU_COMMAND, c.id);
        WaitForPreview(w, *d);
        EXPECT_EQ(d->m_pixelUnits, c.pixelUnits);
        EXPECT_NEAR(d->m_params.radius, c.radius, 1e-9);
        EXPECT_EQ(d->m_params.amount, c.amount);
        EXPECT_EQ(PointsOf(*d), *c.curve);
    }
    // The texture curve gives no strength from a difference of 2000 up: the box shows it as the
    // job runs it, from the first stored value there (at 2048).
    Send(w, d.get(), MSG_MENU_COMMAND, CSharpenDlg::kPresetTexture);
    // The point at 2000 brings the strength to 0, and the table stays 0 from 2048 up. The point at
    // (500, 2000) keeps x = 500 well above zero.
    for (int x : {2048, 3000, 40000, 65535})
        EXPECT_EQ(d->Curve().LookupTable()[x], 0) << x;
    EXPECT_GT(d->Curve().LookupTable()[500], 1000);
    // The menu offers the four presets by their keys.
    d->ShowPresetMenu();
    // The menu is opened and closed without a choice, so the curve stays as it was.
    EXPECT_EQ(d->PresetMenu().Count(), 4);
    d->PresetMenu().Close(0);
    d->OnCancel();
    FreeImageBuffer(picture);
}

TEST(SharpenDialog, TheBoxDrawsTheCurveTheJobSharpensWith)
{
    // What the user sees is what runs: after every preview the box's curve is the job's, for
    // each preset and for a curve bent by hand.
    DialogWorld w;
    ImageBuffer16 picture{};
    FillPhoto(picture, 90, 60);
    w.OpenDocument(picture, true);
    auto d = OpenSharpen(0);
    ASSERT_NE(d, nullptr);
    WaitForPreview(w, *d);
    // The job's curve is rebuilt from the control values in the dialog's step record; the box's is
    // its lookup table as drawn.
    auto jobCurve = [&] {
        std::vector<uint16_t> table(65536);
        ControlValuesToCurve(table.data(), d->StepRecord().curve);
        return table;
    };
    auto boxCurve = [&] {
        const uint16_t* t = d->Curve().LookupTable();
        return std::vector<uint16_t>(t, t + 65536);
    };
    EXPECT_EQ(boxCurve(), jobCurve()) << "at opening";
    for (int id : {CSharpenDlg::kPresetCcd, CSharpenDlg::kPresetTexture, CSharpenDlg::kPresetContrast,
                   CSharpenDlg::kPresetPixel}) {
        SCOPED_TRACE(id);
        Send(w, d.get(), MSG_MENU_COMMAND, id);
        WaitForPreview(w, *d);
        EXPECT_EQ(boxCurve(), jobCurve());
    }
    // The middle point dragged up by hand.
    CCurveBox& box = d->Curve();
    // Screen position of the second point. Hovering first, then press, move and release, is the
    // order of a real drag; moving 25 up and 7 right bends the curve.
    const SPoint p = box.PointPosition(box.Points()[1]);
    box.OnMouseMove(p.x, p.y, 0);
    box.OnLButtonDown(p.x, p.y, 0);
    box.OnMouseMove(p.x + 7, p.y - 25, 0);
    box.OnLButtonUp(p.x + 7, p.y - 25, 0);
    WaitForPreview(w, *d);
    EXPECT_EQ(boxCurve(), jobCurve()) << "after a drag";
    d->OnCancel();
    FreeImageBuffer(picture);
}

TEST(SharpenDialog, WizardModeSwitchesToTheLocalContrastPresetAfterTheFirstPreviewStarts)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillPhoto(picture, 120, 90);
    w.OpenDocument(picture, true);
    auto d = OpenSharpen(1);
    ASSERT_NE(d, nullptr);
    // Right after opening, a preview is running or waiting to restart. The units are still pixels
    // because the preset arrives as a message that is only handled while pumping.
    EXPECT_TRUE(d->JobInFlight() || d->RestartPending()) << "the first preview started";
    EXPECT_EQ(d->m_pixelUnits, 1u) << "the preset comes by message";
    WaitForPreview(w, *d);
    EXPECT_EQ(d->m_pixelUnits, 0u);
    // On 90 × 60 the shorter side is 60, so 25 × 90 / 300 = 7.5; the record at 306 keeps that
    // pixel value, not 25.
    EXPECT_NEAR(d->m_params.radius, 25 * 90 / 300.0, 1e-9);
    EXPECT_EQ(d->m_params.amount, 5);
    d->OnOK();
    ASSERT_EQ(d->Result(), 1);
    const std::vector<uint8_t> payload = PayloadOf(w.history.steps.back());
    ASSERT_EQ(payload.size(), 296u);
    EXPECT_NEAR(At<double>(payload, 8), 7.5, 1e-9) << "the stored radius is in pixels";
    FreeImageBuffer(picture);
}

TEST(SharpenDialog, ApplyResetsTheControlsAndCancelRestoresTheOpeningPicture)
{
    DialogWorld w;
    ImageBuffer16 opening{};
    FillPhoto(opening, 50, 40);
    w.OpenDocument(opening, true);
    auto d = OpenSharpen(0);
    ASSERT_NE(d, nullptr);
    // The contrast preset is used so the applied picture differs clearly from the opening one.
    Send(w, d.get(), MSG_MENU_COMMAND, CSharpenDlg::kPresetContrast);
    WaitForPreview(w, *d);
    ImageBuffer16 applied{};
    ASSERT_TRUE(CopyImage16(applied, w.Layer()));
    EXPECT_FALSE(SameBytes(applied, opening));
    // Apply keeps the previewed pixels and resets the controls to the opening values checked next.
    ASSERT_EQ(d->Apply(), 1);
    WaitForPreview(w, *d);
    EXPECT_EQ(d->m_pixelUnits, 1u);
    EXPECT_DOUBLE_EQ(RadiusShown(*d), 0.5);
    EXPECT_EQ(SliderValue(*d, CSharpenDlg::kAmountId), 50);
    EXPECT_EQ(PointsOf(*d), kStandard);
    // The preview after Apply sharpens the applied picture again, with the curve as stored.
    ImageBuffer16 expected{};
    SharpenParams p;
    p.radius = 0.5;
    p.amount = 50;
    // Built on the applied copy, not the opening picture, because the preview after Apply sharpens
    // what Apply kept.
    RunSharpenDirect(applied, p, AsStored(d->Curve().LookupTable()).data(), expected);
    EXPECT_TRUE(SameBytes(w.Layer(), expected));
    d->OnCancel();
    // Cancel undoes the Apply too, and only the opening step stays in history.
    EXPECT_TRUE(SameBytes(w.Layer(), opening)) << "Cancel goes back past the Apply";
    EXPECT_EQ(w.history.steps.size(), 1u);
    for (ImageBuffer16* b : {&opening, &applied, &expected})
        FreeImageBuffer(*b);
}

TEST(SharpenDialog, TheEditorCommandHasARow)
{
    // The command 13005 must be found among the editor dialogs.
    EXPECT_TRUE(HasEditorDialog(13005));
}
