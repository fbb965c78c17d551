// Noise reduction, defog, descreen and dynamic range: OK, undo and redo against each algorithm
// run directly, the records, the mode controls, the pattern panel, the delayed first preview,
// Cancel and hostile stored records.
#include "dialogs/RestorationDialogs.h"

#include "ui/CheckBox.h"

#include "FilterDialogsSupport.h"

using namespace filtertest;

namespace {

// Posts a panel click carrying the item id to the dialog, with the pattern panel as sender. It
// then pumps the queue so the click is handled before the caller looks at the dialog. In these
// tests, item 9000 gives pattern size 0, 9001 the medium size 1 and 9002 size 2.
void ClickPattern(DialogWorld& w, CDescreenDlg& d, int id)
{
    ASSERT_TRUE(::PostSpriteMessage(&d, MSG_PANEL_CLICK, id, 0, &d.PatternPanel()));
    w.t.Pump();
}

// A missing id and a control that is not a CMessageSprite both read as disabled, so a wrong id
// fails an EXPECT_TRUE rather than crashing.
bool Enabled(CDialogSprite& d, int32_t id)
{
    auto* c = dynamic_cast<CMessageSprite*>(d.GetControl(id));
    return c && c->Enabled();
}

// Returns false when the id is missing or the control is not a CSCheckBox, as well as when the box
// is unticked.
bool Checked(CDialogSprite& d, int32_t id)
{
    auto* c = dynamic_cast<CSCheckBox*>(d.GetControl(id));
    return c && c->Checked();
}

// Copies a record's raw bytes so two records can be compared byte for byte, padding included,
// instead of field by field.
std::vector<uint8_t> Bytes(const void* record, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(record);
    return std::vector<uint8_t>(p, p + size);
}

} // namespace

// Each block sets the dialog up, then builds the expected picture by running the algorithm on the
// opening picture with a hand-filled params record. It then checks the stored payload layout. The
// stepId values 29, 30, 32 and 35 reappear as the step tags read back in the hostile-record test.
TEST(RestorationDialogs, OkUndoRedoEqualTheAlgorithmRunDirectly)
{
    {
        SCOPED_TRACE("noise reduction, colour noise only");
        std::vector<uint8_t> payload;
        CheckOkUndoRedo<CNRDlg>(
            {.width = 300, .height = 120, .stepId = 29, .recordBytes = 20, .payload = &payload},
            [](DialogWorld& w, CNRDlg& d) { Send(w, &d, MSG_CHECK, CNRDlg::kChromaOnlyId, 1); },
            [](const ImageBuffer16& opening, CNRDlg& d, ImageBuffer16& out) {
                // The amount comes from the slider left untouched, so it is the noise estimate.
                // Colour-only mode turns on both the chroma pass and the luminance skip, and keeps
                // style 1.
                NoiseReductionParams p;
                p.strength = SliderValue(d, CNRDlg::kAmountId);
                p.chromaPass = 1;
                p.skipLuminance = 1;
                p.style = 1;
                CNoiseReduction direct;
                ASSERT_TRUE(RunDirect(direct, &p, opening, out));
            });
        // The payload length equals recordBytes, and its first word repeats that size: 20 here.
        ASSERT_EQ(payload.size(), 20u);
        EXPECT_EQ(At<uint16_t>(payload, 0), 20);
        EXPECT_EQ(At<int32_t>(payload, 8), 1) << "chroma flag in colour-only mode";
        EXPECT_EQ(At<int32_t>(payload, 12), 1) << "chroma-only flag";
        EXPECT_EQ(At<int32_t>(payload, 16), 1) << "normal style";
    }
    {
        SCOPED_TRACE("noise reduction, texture-based, smooth, no colour spots");
        std::vector<uint8_t> payload;
        CheckOkUndoRedo<CNRDlg>(
            {.width = 300, .height = 120, .stepId = 29, .recordBytes = 20, .payload = &payload},
            [](DialogWorld& w, CNRDlg& d) {
                // The members are set before UpdateData(0) and the smooth check. The record must
                // then show the chroma flags off and style 2, the smooth texture style.
                d.m_chromaSpots = 0;
                d.m_smoothStyle = 1;
                d.UpdateData(0);
                Send(w, &d, MSG_CHECK, CNRDlg::kSmoothId, 1);
                SetSlider(d, CNRDlg::kAmountId, 70);
            },
            [](const ImageBuffer16& opening, CNRDlg&, ImageBuffer16& out) {
                NoiseReductionParams p;
                p.strength = 70;
                p.chromaPass = 0;
                p.skipLuminance = 0;
                p.style = 2;
                CNoiseReduction direct;
                ASSERT_TRUE(RunDirect(direct, &p, opening, out));
            });
        // Size word 20, strength 70 at offset 4, both chroma flags zero at 8 and 12, and style 2
        // at 16.
        const std::vector<uint8_t> expected = {20, 0, 0, 0, 70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0};
        EXPECT_EQ(payload, expected);
    }
    {
        SCOPED_TRACE("defog");
        std::vector<uint8_t> payload;
        CheckOkUndoRedo<CDefogDlg>(
            {.stepId = 30, .recordBytes = 12, .payload = &payload},
            [](DialogWorld&, CDefogDlg& d) { SetSlider(d, CDefogDlg::kAmountId, 80); },
            [](const ImageBuffer16& opening, CDefogDlg&, ImageBuffer16& out) {
                DefogParams p;
                // The window field is 40 whatever the slider says; only the amount follows the
                // control.
                p.window = 40;
                p.amount = 80;
                CDefog direct;
                ASSERT_TRUE(RunDirect(direct, &p, opening, out));
            });
        // Size word 12, window 40 at offset 4, amount 80 at offset 8.
        const std::vector<uint8_t> expected = {12, 0, 0, 0, 40, 0, 0, 0, 80, 0, 0, 0};
        EXPECT_EQ(payload, expected) << "40 in the second field whatever the amount";
    }
    {
        SCOPED_TRACE("descreen, big pattern, all channels");
        std::vector<uint8_t> payload;
        CheckOkUndoRedo<CDescreenDlg>(
            {.width = 300, .height = 280, .stepId = 32, .recordBytes = 16, .payload = &payload},
            [](DialogWorld& w, CDescreenDlg& d) {
                // Fast processing is turned off so the record's luminance-only field is 0. It is 1
                // in the record the descreen dialog opens with.
                d.m_fastProcess = 0;
                d.UpdateData(0);
                Send(w, &d, MSG_CHECK, CDescreenDlg::kFastId, 0);
                // The third panel item chooses pattern size 2.
                ClickPattern(w, d, 9002);
            },
            [](const ImageBuffer16& opening, CDescreenDlg&, ImageBuffer16& out) {
                DescreenParams p;
                p.patternSize = 2;
                p.strength = 50;
                p.luminanceOnly = 0;
                CDescreen direct;
                ASSERT_TRUE(RunDirect(direct, &p, opening, out));
            });
        // Size word 16, pattern 2, strength left at its opening 50, luminance-only 0.
        const std::vector<uint8_t> expected = {16, 0, 0, 0, 2, 0, 0, 0, 50, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(payload, expected);
    }
    {
        SCOPED_TRACE("dynamic range, local mode");
        std::vector<uint8_t> payload;
        CheckOkUndoRedo<CEnhanceDynamicDlg>(
            {.stepId = 35, .recordBytes = 40, .payload = &payload},
            [](DialogWorld& w, CEnhanceDynamicDlg& d) {
                // Local mode is record mode 1; radius 10 and enhance 50 stay at the values the
                // dialog opens with.
                Send(w, &d, MSG_CHECK, CEnhanceDynamicDlg::kLocalId, 1);
                SetSlider(d, CEnhanceDynamicDlg::kShadowId, 80);
                SetSlider(d, CEnhanceDynamicDlg::kHighlightId, 20);
            },
            [](const ImageBuffer16& opening, CEnhanceDynamicDlg&, ImageBuffer16& out) {
                EnhanceDynamicParams p;
                p.mode = 1;
                p.shadows = 80;
                p.highlights = 20;
                p.radius = 10;
                p.enhance = 50;
                CEnhanceDynamic direct;
                ASSERT_TRUE(RunDirect(direct, &p, opening, out));
            });
        // Layout of the 40-byte record: size word at 0, a double at 8 that stays 0.0, then mode,
        // shadows, highlights, radius and enhance as int32 at 16 to 32.
        ASSERT_EQ(payload.size(), 40u);
        EXPECT_EQ(At<uint16_t>(payload, 0), 40);
        EXPECT_EQ(At<double>(payload, 8), 0.0);
        EXPECT_EQ(At<int32_t>(payload, 16), 1);
        EXPECT_EQ(At<int32_t>(payload, 20), 80);
        EXPECT_EQ(At<int32_t>(payload, 24), 20);
        EXPECT_EQ(At<int32_t>(payload, 28), 10);
        EXPECT_EQ(At<int32_t>(payload, 32), 50);
        // Bytes 2 to 7 and 36 to 39 belong to no field and must be zero, or equal settings would
        // give unequal payloads.
        for (size_t i : {2u, 3u, 4u, 5u, 6u, 7u, 36u, 37u, 38u, 39u})
            EXPECT_EQ(payload[i], 0) << "reserved byte " << i;
    }
}

TEST(RestorationDialogs, CancelLeavesThePictureAsOpened)
{
    // The noise dialog is given a 300 x 100 picture; the other two use the helper's own size.
    CheckCancel<CNRDlg>([](DialogWorld&, CNRDlg& d) { SetSlider(d, CNRDlg::kAmountId, 90); }, 300, 100);
    CheckCancel<CDefogDlg>([](DialogWorld&, CDefogDlg& d) { SetSlider(d, CDefogDlg::kAmountId, 90); });
    CheckCancel<CEnhanceDynamicDlg>(
        [](DialogWorld&, CEnhanceDynamicDlg& d) { SetSlider(d, CEnhanceDynamicDlg::kShadowId, 90); });
}

TEST(RestorationDialogs, NoiseAmountStartsAtTheEstimateAndColourOnlyDisablesTheRest)
{
    struct Case {
        int width, height;
        bool tooSmall;
    };
    // An 8 x 8 picture is too small to estimate from, so the estimate falls back to 50. The 200 x
    // 160 photo gives whatever EstimateNoiseStrength returns, and the slider must match it either
    // way.
    for (const Case& c : {Case{8, 8, true}, Case{200, 160, false}}) {
        SCOPED_TRACE(c.width);
        DialogWorld w;
        ImageBuffer16 picture{};
        FillPhoto(picture, c.width, c.height);
        w.OpenDocument(picture, true);
        auto d = OpenDialog<CNRDlg>(CNRDlg::kTemplateId);
        ASSERT_NE(d, nullptr);
        const int estimate = EstimateNoiseStrength(picture);
        if (c.tooSmall) {
            EXPECT_EQ(estimate, 50);
        }
        EXPECT_EQ(SliderValue(*d, CNRDlg::kAmountId), estimate);
        EXPECT_TRUE(Checked(*d, CNRDlg::kTextureId));
        EXPECT_TRUE(Checked(*d, CNRDlg::kChromaSpotsId));
        EXPECT_FALSE(Checked(*d, CNRDlg::kSmoothId));
        for (int32_t id : {CNRDlg::kAmountId, CNRDlg::kChromaSpotsId, CNRDlg::kSmoothId})
            EXPECT_TRUE(Enabled(*d, id)) << id;
        WaitForPreview(w, *d);
        // Unlike the dynamic range dialog, no timer is needed here: a single wait already leaves
        // the estimate in m_params.strength.
        EXPECT_EQ(d->m_params.strength, estimate) << "the first preview runs at once";

        // Colour-only mode unticks texture and disables amount, chroma spots and smooth, yet the
        // strength in the record stays at the estimate.
        Send(w, d.get(), MSG_CHECK, CNRDlg::kChromaOnlyId, 1);
        WaitForPreview(w, *d);
        EXPECT_TRUE(Checked(*d, CNRDlg::kChromaOnlyId));
        EXPECT_FALSE(Checked(*d, CNRDlg::kTextureId));
        for (int32_t id : {CNRDlg::kAmountId, CNRDlg::kChromaSpotsId, CNRDlg::kSmoothId})
            EXPECT_FALSE(Enabled(*d, id)) << id;
        NoiseReductionParams p;
        p.strength = estimate;
        p.chromaPass = 1;
        p.skipLuminance = 1;
        p.style = 1;
        // All 20 bytes are compared, so the size word and any padding must match a default
        // NoiseReductionParams with these four fields set.
        EXPECT_EQ(Bytes(&d->m_params, 20), Bytes(&p, 20));

        // Ticking texture again re-enables the amount and clears the luminance skip.
        Send(w, d.get(), MSG_CHECK, CNRDlg::kTextureId, 1);
        WaitForPreview(w, *d);
        EXPECT_TRUE(Enabled(*d, CNRDlg::kAmountId));
        EXPECT_EQ(d->m_params.skipLuminance, 0);
        d->OnCancel();
        FreeImageBuffer(picture);
    }
}

TEST(RestorationDialogs, DescreenPatternPanelAndTheSamePatternAgain)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillPhoto(picture, 80, 60);
    w.OpenDocument(picture, true);
    CGateAlgorithm gate; // counts the jobs
    auto d = OpenDialog<CDescreenDlg>(CDescreenDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    // The panel holds three items with ids 9000 to 9002, and only 9001, the medium pattern, is
    // checked at opening.
    ASSERT_EQ(d->PatternPanel().ItemCount(), 3);
    for (int i = 0; i < 3; ++i) {
        PanelItem* item = d->PatternPanel().FindItem(9000 + i);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->checked, i == 1) << "medium at opening";
        EXPECT_EQ(item->icon.width, 60);
        // The panel width is split in three and the last item takes the remainder. For a width of
        // 200 the items are 66, 66 and 68 wide.
        EXPECT_EQ(item->rect.Width(), d->PatternPanel().Width() / 3 + (i == 2 ? d->PatternPanel().Width() % 3 : 0));
        EXPECT_EQ(item->rect.Height(), d->PatternPanel().Height());
    }
    EXPECT_TRUE(Checked(*d, CDescreenDlg::kFastId));
    WaitForPreview(w, *d);
    DescreenParams medium;
    // A default-constructed DescreenParams is exactly the record the dialog opens with.
    EXPECT_EQ(Bytes(&d->m_params, 16), Bytes(&medium, 16)) << "{16, 1, 50, 1} at opening";

    // A click on the pattern already chosen starts a new job with the same record.
    std::vector<uint8_t> before = BytesOf(w.Layer());
    d->m_params.strength = -1; // overwritten only by a new job
    ClickPattern(w, *d, 9001);
    WaitForPreview(w, *d);
    // Strength is back at 50 only because the repeated click ran a new job. The layer equal to the
    // earlier bytes shows the same record gives the same preview.
    EXPECT_EQ(Bytes(&d->m_params, 16), Bytes(&medium, 16));
    EXPECT_EQ(BytesOf(w.Layer()), before) << "the same record gives the same preview";

    // The small pattern sets patternSize 0, and the check mark moves from 9001 to 9000.
    ClickPattern(w, *d, 9000);
    WaitForPreview(w, *d);
    EXPECT_EQ(d->m_params.patternSize, 0);
    EXPECT_EQ(d->PatternPanel().FindItem(9000)->checked, 1);
    EXPECT_EQ(d->PatternPanel().FindItem(9001)->checked, 0);
    d->OnCancel();
    FreeImageBuffer(picture);
}

TEST(RestorationDialogs, DynamicRangeWaitsForItsTimerAndKeepsHiddenValues)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillPhoto(picture, 64, 48);
    w.OpenDocument(picture, true);
    auto d = OpenDialog<CEnhanceDynamicDlg>(CEnhanceDynamicDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(Checked(*d, CEnhanceDynamicDlg::kSingleHdrId));
    EXPECT_TRUE(Enabled(*d, CEnhanceDynamicDlg::kEnhanceId));
    EXPECT_TRUE(Enabled(*d, CEnhanceDynamicDlg::kRadiusId));
    // Nothing runs at opening: the dialog shows first.
    w.t.Pump();
    EXPECT_FALSE(d->JobInFlight());
    EXPECT_TRUE(d->FirstPreviewWaiting());
    EXPECT_EQ(d->m_frameTimerPeriod.load(), CEnhanceDynamicDlg::kFirstPreviewFrames);
    const std::vector<uint8_t> opening = BytesOf(w.Layer());

    // The frame timer's message starts it, once.
    Send(w, d.get(), MSG_DIALOG_TIMER, CEnhanceDynamicDlg::kFirstPreviewFrames);
    // The timer message with that period starts the first job and sets the period to 0.
    EXPECT_EQ(d->m_frameTimerPeriod.load(), 0) << "the timer stops";
    WaitForPreview(w, *d);
    EXPECT_NE(BytesOf(w.Layer()), opening);
    EXPECT_FALSE(d->FirstPreviewWaiting());
    const std::vector<uint8_t> first = BytesOf(w.Layer());
    // Once the first preview is done, any further timer message is ignored.
    Send(w, d.get(), MSG_DIALOG_TIMER, 1);
    EXPECT_FALSE(d->JobInFlight()) << "a late timer message starts nothing";

    // Curve mode sets record mode 0 and disables enhance and radius.
    Send(w, d.get(), MSG_CHECK, CEnhanceDynamicDlg::kCurveId, 1);
    WaitForPreview(w, *d);
    EXPECT_TRUE(Checked(*d, CEnhanceDynamicDlg::kCurveId));
    EXPECT_FALSE(Checked(*d, CEnhanceDynamicDlg::kSingleHdrId));
    EXPECT_FALSE(Enabled(*d, CEnhanceDynamicDlg::kEnhanceId));
    EXPECT_FALSE(Enabled(*d, CEnhanceDynamicDlg::kRadiusId));
    EXPECT_EQ(d->m_params.mode, 0);
    EXPECT_EQ(d->m_params.radius, 10) << "hidden values stay in the record";
    EXPECT_EQ(d->m_params.enhance, 50);
    d->OnCancel();
    // Cancel puts back the bytes the layer had before any preview ran.
    EXPECT_EQ(BytesOf(w.Layer()), opening);
    FreeImageBuffer(picture);
}

TEST(RestorationDialogs, OkBeforeTheFirstPreviewStillRecordsTheResult)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillPhoto(picture, 40, 30);
    w.OpenDocument(picture, true);
    auto d = OpenDialog<CEnhanceDynamicDlg>(CEnhanceDynamicDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    // OK comes while the first preview still waits for its timer, and it must still apply the
    // default record to the picture.
    d->OnOK();
    ASSERT_EQ(d->Result(), 1);
    ImageBuffer16 direct{};
    EnhanceDynamicParams p;
    CEnhanceDynamic algorithm;
    ASSERT_TRUE(RunDirect(algorithm, &p, picture, direct));
    EXPECT_TRUE(SameBytes(w.Layer(), direct));
    // The history ends with two steps, the second tagged 35, the dynamic range step id.
    ASSERT_EQ(w.history.steps.size(), 2u);
    EXPECT_EQ(w.history.steps[1].tag, 35);
    FreeImageBuffer(direct);
    FreeImageBuffer(picture);
}

// Each case names the check that should reject it: Length for a buffer shorter than the record,
// SizeWord when the first word does not equal the record size or the buffer runs longer, and Field
// for a value the algorithm has no meaning for.
TEST(RestorationDialogs, HostileStoredRecordsAreRefusedOrBounded)
{
    struct Case {
        uint16_t id;
        std::vector<uint8_t> bytes;
        StepReadResult result;
    };
    const std::vector<Case> cases = {
        {29, std::vector<uint8_t>(19, 0), StepReadResult::Length},
        {29, {21, 0, 0, 0, 50, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, StepReadResult::SizeWord},
        {30, std::vector<uint8_t>(11, 0), StepReadResult::Length},
        {30, std::vector<uint8_t>(13, 0), StepReadResult::SizeWord}, // longer: its size word 0 names no record
        {30, {0, 0, 0, 0, 40, 0, 0, 0, 50, 0, 0, 0}, StepReadResult::SizeWord},
        {32, {16, 0, 0, 0, 1, 0, 0}, StepReadResult::Length},
        {32, {16, 0, 0, 0, 3, 0, 0, 0, 50, 0, 0, 0, 1, 0, 0, 0}, StepReadResult::Field}, // no fourth pattern
        {29, {20, 0, 0, 0, 50, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0}, StepReadResult::Field}, // no style 3
        {35, std::vector<uint8_t>(39, 0), StepReadResult::Length},
        {35, std::vector<uint8_t>(41, 0), StepReadResult::SizeWord},
        {35, {40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x7F, 2, 0, 0, 0, 50, 0, 0, 0, 50, 0, 0, 0, 10, 0, 0, 0,
              50, 0, 0, 0, 0, 0, 0, 0},
         StepReadResult::Field}, // a factor that is not a number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        SchemeStepRecord record;
        // The step id picks which record layout ReadSchemeStep expects.
        EXPECT_EQ(ReadSchemeStep(c.id, c.bytes.data(), c.bytes.size(), record), c.result);
    }
    // Out-of-range fields come back inside what the algorithms take.
    const std::vector<uint8_t> wild = {12, 0, 0, 0, 40, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
    SchemeStepRecord record;
    ASSERT_EQ(ReadSchemeStep(30, wild.data(), wild.size(), record), StepReadResult::Ok);
    ASSERT_TRUE(std::holds_alternative<DefogParams>(record));
    EXPECT_LE(std::get<DefogParams>(record).amount, 100);
}
