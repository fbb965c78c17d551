// Skin smoothing and purple fringe dialogs: the records at opening, OK/undo/redo with the record
// replayed through steps 37 and 34, picking with the dropper (armed, disarmed, a sample, a miss),
// the aberration mode, Apply and the launcher rows.
#include "algorithms/SchemeSteps.h"
#include "dialogs/Launchers.h"
#include "dialogs/SkinDialogs.h"
#include "dialogs/SliderDialogSupport.h"
#include "ui/CheckBox.h"

#include "DialogTestSupport.h"

using namespace dialogtest;

namespace {

void WaitForPreview(DialogWorld& w, CFilterDialog& d)
{
    // The first pump delivers posted messages and the wait covers the dialog's job and the
    // algorithm thread. Pump and wait are repeated once so that a job started by messages handled
    // after the first job ends is waited for too.
    w.t.Pump();
    ASSERT_TRUE(w.PumpUntil([&] { return !d.JobInFlight() && !theAlgorithmThread.IsBusy(); }));
    w.t.Pump();
    ASSERT_TRUE(w.PumpUntil([&] { return !d.JobInFlight(); }));
}

template <class T>
void Put(std::vector<uint8_t>& v, size_t at, T value)
{
    // memcpy writes the value's bytes at any offset without alignment, in host byte order; at plus
    // sizeof value must lie inside v.
    std::memcpy(v.data() + at, &value, sizeof value);
}

std::vector<uint8_t> LastPayload(const DialogWorld& w)
{
    // The last history step must exist; its payload is copied so it outlives later history
    // changes.
    const HistoryStep& step = w.history.steps.back();
    return std::vector<uint8_t>(step.PayloadData(), step.PayloadData() + step.payloadLength);
}

// A picture with a face-coloured block (left) and a purple block (right) on grey, and a
// transparent strip of 8 rows at the bottom.
void FillPortrait(ImageBuffer16& image, int width, int height)
{
    // Four 16-bit channels per pixel with alpha last. On 40 × 30: skin where x < 20 and y < 22,
    // purple where x ≥ 20 and y < 15, grey elsewhere, and rows 22 to 29 transparent. The small x %
    // 7 and y % 5 steps give the skin some texture for smoothing to change.
    ASSERT_TRUE(AllocImage16(image, width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint16_t* p = image.data + (size_t(y) * width + x) * 4;
            const bool skin = x < width / 2 && y < height * 3 / 4;
            const bool purple = x >= width / 2 && y < height / 2;
            p[0] = uint16_t(skin ? 14000 + 40 * (x % 7) : purple ? 42000 : 20000);
            p[1] = uint16_t(skin ? 19000 + 50 * (y % 5) : purple ? 1000 : 20000);
            p[2] = uint16_t(skin ? 31000 : purple ? 21000 : 20000);
            p[3] = y >= height - 8 ? 0 : 0xFFFF;
        }
}

void Click(DialogWorld& w, CFilterDialog& d, int x, int y)
{
    // The point travels as y in the high 16 bits and x in the low ones: (45, 30) posts 30 << 16 |
    // 45. The pump delivers it to the before view's handler.
    ASSERT_TRUE(::PostSpriteMessage(&d, MSG_VIEW_CHANGED, CSPicView::kViewClicked, (intptr_t(y) << 16) | x,
                                    &d.BeforeView()));
    w.t.Pump();
}

void PressDropper(DialogWorld& w, CFilterDialog& d, CDropperPanel& dropper, int32_t item)
{
    // Posted as the panel's click for that item, then pumped so the dialog has handled it before
    // the checks.
    ASSERT_TRUE(::PostSpriteMessage(&d, MSG_PANEL_CLICK, item, 0, &dropper.Panel()));
    w.t.Pump();
}

bool ItemChecked(CDropperPanel& dropper, int32_t item)
{
    // An item that cannot be found counts as unchecked.
    const PanelItem* i = dropper.Panel().FindItem(item);
    return i && i->checked;
}

} // namespace

TEST(SkinDialogs, RecordsAtOpening)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillPortrait(picture, 40, 30);
    w.OpenDocument(picture, true);
    {
        // Untouched controls. Skin record: 40 bytes with 40 in byte 0, 4 at offset 4, 50 at offset
        // 8, the default skin colour at 32, and zeros elsewhere; tag 37.
        auto d = OpenDialog<CSkinCleanDlg>(CSkinCleanDlg::kTemplateId);
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->JobInFlight()) << "the preview starts at once";
        WaitForPreview(w, *d);
        d->OnOK();
        ASSERT_EQ(d->Result(), 1);
        std::vector<uint8_t> expected(40, 0);
        expected[0] = 40;
        Put(expected, 4, int32_t(4));
        Put(expected, 8, int32_t(50));
        const uint16_t skin[4] = {12000, 18000, 30000, 65535};
        std::memcpy(expected.data() + 32, skin, sizeof skin);
        EXPECT_EQ(w.history.steps.back().tag, 37);
        EXPECT_EQ(LastPayload(w), expected);
        EXPECT_EQ(std::u16string(w.history.steps.back().name), std::u16string(UiText(u"hisSkin")));
    }
    {
        auto d = OpenDialog<CPurpleFringeDlg>(CPurpleFringeDlg::kTemplateId);
        ASSERT_NE(d, nullptr);
        WaitForPreview(w, *d);
        d->OnOK();
        ASSERT_EQ(d->Result(), 1);
        // Fringe record: 24 bytes with 24 in byte 0 and the default fringe colour at 16; tag 34.
        std::vector<uint8_t> expected(24, 0);
        expected[0] = 24;
        const uint16_t fringe[4] = {40000, 0, 20000, 65535};
        std::memcpy(expected.data() + 16, fringe, sizeof fringe);
        EXPECT_EQ(w.history.steps.back().tag, 34);
        EXPECT_EQ(LastPayload(w), expected);
        EXPECT_EQ(std::u16string(w.history.steps.back().name), std::u16string(UiText(u"hisPurpleFringe")));
    }
    FreeImageBuffer(picture);
}

TEST(SkinDialogs, OkUndoRedoAndTheRecordReplayedThroughItsStep)
{
    struct Case {
        const char* what;
        bool skin;
        bool oneLayer;
    };
    // Each dialog is tried on two layers and on one; the one-layer case passes false to
    // OpenDocument and expects a document step rather than a layer step.
    for (const Case& c : {Case{"skin, two layers", true, false}, Case{"fringe, two layers", false, false},
                          Case{"skin, one layer (kind 255)", true, true}, Case{"fringe, one layer (kind 255)", false, true}}) {
        SCOPED_TRACE(c.what);
        DialogWorld w;
        ImageBuffer16 opening{};
        FillPortrait(opening, 48, 36);
        w.OpenDocument(opening, !c.oneLayer);
        std::unique_ptr<CFilterDialog> d;
        uint16_t id = 0;
        size_t bytes = 0;
        if (c.skin) {
            auto s = OpenDialog<CSkinCleanDlg>(CSkinCleanDlg::kTemplateId);
            ASSERT_NE(s, nullptr);
            FindSlider(*s, CSkinCleanDlg::kRadiusId)->SetValue(6, 1);
            FindSlider(*s, CSkinCleanDlg::kAmountId)->SetValue(90, 1);
            FindSlider(*s, CSkinCleanDlg::kPinkId)->SetValue(40, 1);
            FindSlider(*s, CSkinCleanDlg::kLightId)->SetValue(3, 1);
            d = std::move(s);
            id = 37, bytes = 40;
        } else {
            auto f = OpenDialog<CPurpleFringeDlg>(CPurpleFringeDlg::kTemplateId);
            ASSERT_NE(f, nullptr);
            d = std::move(f);
            id = 34, bytes = 24;
        }
        WaitForPreview(w, *d);
        d->OnOK();
        ASSERT_EQ(d->Result(), 1);
        ImageBuffer16 result{};
        ASSERT_TRUE(CopyImage16(result, w.Layer()));
        EXPECT_FALSE(SameBytes(result, opening));
        const HistoryStep& step = w.history.steps.back();
        EXPECT_EQ(step.kind, c.oneLayer ? kHistoryDocument : kHistoryLayer);
        EXPECT_EQ(step.tag, id);
        ASSERT_EQ(size_t(step.payloadLength), bytes);
        const std::vector<uint8_t> payload = LastPayload(w);
        SchemeStepRecord record;
        // Reading the record and writing it again must give the same bytes, so nothing is lost in
        // the round trip.
        ASSERT_EQ(ReadSchemeStep(id, payload.data(), payload.size(), record), StepReadResult::Ok);
        std::vector<uint8_t> again;
        ASSERT_TRUE(WriteSchemeStep(id, record, again));
        EXPECT_EQ(again, payload);
        ImageBuffer16 replayed{};
        ASSERT_TRUE(ReplaySchemeStep(id, payload.data(), payload.size(), opening, replayed));
        EXPECT_TRUE(SameBytes(replayed, result)) << "the replay gives the dialog's result";
        // Forced replay one step back must restore the opening pixels, and one step forward the OK
        // result.
        ASSERT_TRUE(w.history.GoToStep(w.history.current - 1, StepReplay::Force));
        EXPECT_TRUE(SameBytes(w.Layer(), opening)) << "undo";
        ASSERT_TRUE(w.history.GoToStep(w.history.current + 1, StepReplay::Force));
        EXPECT_TRUE(SameBytes(w.Layer(), result)) << "redo";
        for (ImageBuffer16* b : {&opening, &result, &replayed})
            FreeImageBuffer(*b);
    }
}

TEST(SkinDialogs, TheDropperPicksFromTheBeforePicture)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillPortrait(picture, 60, 40);
    w.OpenDocument(picture, true);
    auto d = OpenDialog<CSkinCleanDlg>(CSkinCleanDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    WaitForPreview(w, *d);
    // Set first so the test can see arming switch to the before view alone and disarming bring
    // this mode back.
    d->SetViewMode(kViewAboveBelow);
    const std::array<uint16_t, 4> start{12000, 18000, 30000, 0xFFFF};
    // Armed: the before view alone, the item checked; a second press disarms without a change.
    PressDropper(w, *d, d->Dropper(), CSkinCleanDlg::kDropperItemId);
    EXPECT_EQ(d->PickMode(), 1);
    EXPECT_EQ(d->ViewMode(), kViewBefore);
    EXPECT_TRUE(ItemChecked(d->Dropper(), CSkinCleanDlg::kDropperItemId));
    EXPECT_EQ(d->BeforeView().m_clickReporting, 1);
    PressDropper(w, *d, d->Dropper(), CSkinCleanDlg::kDropperItemId);
    EXPECT_EQ(d->PickMode(), 0);
    EXPECT_EQ(d->ViewMode(), kViewAboveBelow);
    EXPECT_FALSE(ItemChecked(d->Dropper(), CSkinCleanDlg::kDropperItemId));
    EXPECT_EQ(d->SkinColour(), start);
    EXPECT_FALSE(d->JobInFlight()) << "disarming starts nothing";
    // A miss on transparent pixels disarms and keeps the colour; nothing starts.
    PressDropper(w, *d, d->Dropper(), CSkinCleanDlg::kDropperItemId);
    // On 60 × 40 the transparent rows are 32 to 39, so (10, 38) is a miss.
    Click(w, *d, 10, 38);
    EXPECT_EQ(d->PickMode(), 0);
    EXPECT_EQ(d->SkinColour(), start);
    EXPECT_FALSE(d->JobInFlight());
    // A pick on the grey area (radius 5): that colour, unchecked, the mode back, a new preview.
    PressDropper(w, *d, d->Dropper(), CSkinCleanDlg::kDropperItemId);
    // Starts are counted before the pick so a preview that already finished still counts.
    const int32_t startedBeforePick = d->JobsStarted();
    // x ≥ 30 and y ≥ 20 lies outside both blocks, in opaque grey.
    Click(w, *d, 45, 30);
    EXPECT_EQ(d->SkinColour(), (std::array<uint16_t, 4>{20000, 20000, 20000, 0xFFFF}));
    EXPECT_FALSE(ItemChecked(d->Dropper(), CSkinCleanDlg::kDropperItemId));
    EXPECT_EQ(d->ViewMode(), kViewAboveBelow);
    EXPECT_EQ(d->BeforeView().m_clickReporting, 0);
    // On a small picture the new preview may already have finished: count starts, not runs.
    EXPECT_TRUE(d->JobsStarted() > startedBeforePick || d->RestartPending());
    WaitForPreview(w, *d);
    d->OnCancel();
    FreeImageBuffer(picture);
}

TEST(SkinDialogs, APickedBlackIsUsedAndShownOnTheSwatch)
{
    DialogWorld w;
    ImageBuffer16 black{};
    ASSERT_TRUE(AllocImage16(black, 30, 20));
    // New buffers are not cleared.
    std::memset(black.data, 0, black.byteSize);
    // Every alpha is set opaque, since transparent pixels count as a miss.
    for (uint32_t i = 0; i < black.pixelCount; ++i)
        black.data[size_t(i) * 4 + 3] = 0xFFFF;
    w.OpenDocument(black, true);
    auto d = OpenDialog<CSkinCleanDlg>(CSkinCleanDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    WaitForPreview(w, *d);
    PressDropper(w, *d, d->Dropper(), CSkinCleanDlg::kDropperItemId);
    Click(w, *d, 5, 5);
    EXPECT_EQ(d->SkinColour(), (std::array<uint16_t, 4>{0, 0, 0, 0xFFFF}));
    // 16-bit 0xFFFF shows as 255 on the 8-bit swatch.
    const ImageBuffer8& swatch = d->Dropper().SwatchIcon();
    ASSERT_NE(swatch.data, nullptr);
    EXPECT_EQ(swatch.data[0], 0);
    EXPECT_EQ(swatch.data[1], 0);
    EXPECT_EQ(swatch.data[2], 0);
    EXPECT_EQ(swatch.data[3], 255);
    WaitForPreview(w, *d);
    d->OnOK();
    ASSERT_EQ(d->Result(), 1);
    const std::vector<uint8_t> payload = LastPayload(w);
    ASSERT_EQ(payload.size(), 40u);
    uint16_t recorded[4];
    std::memcpy(recorded, payload.data() + 32, sizeof recorded);
    EXPECT_EQ(recorded[0], 0);
    EXPECT_EQ(recorded[2], 0);
    EXPECT_EQ(recorded[3], 0xFFFF) << "the picked black is the record's";
    FreeImageBuffer(black);
}

TEST(SkinDialogs, ChromaticAberrationModeUsesTheAmountsAndStillSendsTheFringeColour)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillPortrait(picture, 60, 40);
    w.OpenDocument(picture, true);
    auto d = OpenDialog<CPurpleFringeDlg>(CPurpleFringeDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    // At opening the fringe mode is active: the amount sliders are disabled and the dropper is
    // enabled.
    EXPECT_FALSE(FindSlider(*d, CPurpleFringeDlg::kRedId)->Enabled());
    const PanelItem* item = d->Dropper().Panel().FindItem(CPurpleFringeDlg::kDropperItemId);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->enabled);
    // A picked fringe colour (radius 1: the clicked pixel).
    PressDropper(w, *d, d->Dropper(), CPurpleFringeDlg::kDropperItemId);
    // On 60 × 40, (40, 10) is in the purple block.
    Click(w, *d, 40, 10);
    EXPECT_EQ(d->FringeColour(), (std::array<uint16_t, 4>{42000, 1000, 21000, 0xFFFF}));
    // Aberration mode disables the dropper and enables the amount sliders.
    Send(w, d.get(), MSG_CHECK, CPurpleFringeDlg::kAberrationModeId, 1);
    EXPECT_EQ(d->Mode(), 1);
    EXPECT_FALSE(item->enabled) << "the dropper belongs to the fringe mode";
    EXPECT_TRUE(FindSlider(*d, CPurpleFringeDlg::kRedId)->Enabled());
    // A press on the disabled dropper does nothing.
    PressDropper(w, *d, d->Dropper(), CPurpleFringeDlg::kDropperItemId);
    EXPECT_EQ(d->PickMode(), 0);
    FindSlider(*d, CPurpleFringeDlg::kRedId)->SetValue(30, 1);
    FindSlider(*d, CPurpleFringeDlg::kBlueId)->SetValue(-20, 1);
    WaitForPreview(w, *d);
    d->OnOK();
    ASSERT_EQ(d->Result(), 1);
    // Mode 1 at 4, red 30 at 8, blue −20 at 12, and the picked fringe colour still at 16.
    std::vector<uint8_t> expected(24, 0);
    expected[0] = 24;
    Put(expected, 4, int32_t(1));
    Put(expected, 8, int32_t(30));
    Put(expected, 12, int32_t(-20));
    const uint16_t fringe[4] = {42000, 1000, 21000, 65535};
    std::memcpy(expected.data() + 16, fringe, sizeof fringe);
    EXPECT_EQ(LastPayload(w), expected);
    FreeImageBuffer(picture);
}

TEST(SkinDialogs, SkinApplyStartsToneAndAmountAgainButKeepsRadiusAndChecks)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillPortrait(picture, 40, 30);
    w.OpenDocument(picture, true);
    auto d = OpenDialog<CSkinCleanDlg>(CSkinCleanDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    FindSlider(*d, CSkinCleanDlg::kRadiusId)->SetValue(9, 1);
    FindSlider(*d, CSkinCleanDlg::kPinkId)->SetValue(70, 1);
    FindSlider(*d, CSkinCleanDlg::kLightId)->SetValue(-2, 1);
    FindSlider(*d, CSkinCleanDlg::kAmountId)->SetValue(20, 1);
    dynamic_cast<CSCheckBox*>(d->GetControl(CSkinCleanDlg::kTextureId))->SetText(u"1");
    Send(w, d.get(), MSG_CHECK, CSkinCleanDlg::kTextureId, 1);
    WaitForPreview(w, *d);
    ASSERT_TRUE(d->Apply());
    WaitForPreview(w, *d);
    ASSERT_TRUE(d->FillRecord());
    // After Apply the radius (9) and grain (1) stay, while pink, lighten and amount return to 0, 0
    // and 50.
    EXPECT_EQ(d->m_params.radius, 9);
    EXPECT_EQ(d->m_params.pink, 0);
    EXPECT_EQ(d->m_params.lighten, 0);
    EXPECT_EQ(d->m_params.amount, 50);
    EXPECT_EQ(d->m_params.grain, 1);
    d->OnCancel();
    EXPECT_TRUE(SameBytes(w.Layer(), picture)) << "Cancel after Apply";
    FreeImageBuffer(picture);
}

TEST(SkinDialogs, LauncherRowsOpenThemAndCancelLeavesTheLayer)
{
    for (int id : {CSkinCleanDlg::kCommand, CPurpleFringeDlg::kCommand}) {
        SCOPED_TRACE(id);
        DialogWorld w;
        ImageBuffer16 picture{};
        FillPortrait(picture, 24, 24);
        w.OpenDocument(picture);
        EXPECT_TRUE(HasEditorDialog(id));
        // Escape, down and up, is queued before the modal run so the dialog cancels itself; 2 is
        // the cancel result, and the layer and history stay as opened.
        w.t.Input().InjectKey(platform::vk::Escape, true);
        w.t.Input().InjectKey(platform::vk::Escape, false);
        EXPECT_EQ(RunEditorDialog(id, 0), 2);
        EXPECT_TRUE(SameBytes(w.Layer(), picture));
        EXPECT_EQ(w.history.steps.size(), 1u);
        FreeImageBuffer(picture);
    }
}
