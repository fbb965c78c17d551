// Hue curves dialog: OK without changes, the tied ends of the hue axis, vertical-only points
// that cannot be deleted, OK/undo/redo with the record replayed through step 23, the picker's
// hue marker, and the launcher.
#include "algorithms/SchemeSteps.h"
#include "algorithms/ToneLut.h"
#include "dialogs/HsbCurveDialog.h"
#include "dialogs/Launchers.h"

#include "DialogTestSupport.h"

#include <string>

using namespace dialogtest;

namespace {

// Builds a width×height image of four 16-bit channels per pixel. Each pixel is written as HSL
// values and then turned into RGB in place, so the stored buffer holds RGB. AllocImage16 failing
// aborts only this helper, through ASSERT_TRUE.
void FillHues(ImageBuffer16& image, int width, int height)
{
    ASSERT_TRUE(AllocImage16(image, width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint16_t* p = image.data + (size_t(y) * width + x) * 4;
            // Every hue along x, saturation falling along y, mid lightness.
            p[0] = uint16_t(30000 + 20 * y);
            // Saturation falls 900 per row. With 20 rows, the last row (y = 19) gets 65535 - 17100
            // = 48435.
            p[1] = uint16_t(65535 - 900 * y);
            // Channel 2 is the hue, the same channel the picker test reads back after RgbToHsl16.
            // The first column gets 0 and the last gets 65535; with width 40, x = 39 gives
            // 39*65535/39 = 65535. The std::max keeps a one-pixel-wide image from dividing by
            // zero, and x = 0 then gives hue 0.
            p[2] = uint16_t(x * 65535 / std::max(1, width - 1));
            p[3] = 0xFFFF;
            HslToRgb16(p, 1);
        }
}

// Waits until the dialog has no job and the algorithm thread is idle, then pumps once more and
// waits again. The second wait covers a job started by messages that were delivered only by that
// later pump, so callers see settled tables and pixels.
void WaitForPreview(DialogWorld& w, CFilterDialog& d)
{
    w.t.Pump();
    ASSERT_TRUE(w.PumpUntil([&] { return !d.JobInFlight() && !theAlgorithmThread.IsBusy(); }));
    w.t.Pump();
    ASSERT_TRUE(w.PumpUntil([&] { return !d.JobInFlight(); }));
}

// Drags point `index` of the shown curve by dy pixels and releases it.
void DragPoint(CHSBCurveDlg& d, int index, int dx, int dy)
{
    // Hovering first makes the box pick the point under the cursor. The press then grabs that
    // point, the move carries it by (dx, dy), and the release drops it.
    CHSBCurveBox& box = d.Box();
    const SPoint p = box.PointPosition(box.Points()[size_t(index)]);
    box.OnMouseMove(p.x, p.y, 0);
    // If hovering picked another point, or none, the press would drag the wrong thing, so the
    // helper stops here.
    ASSERT_EQ(box.HitIndex(), index);
    box.OnLButtonDown(p.x, p.y, 0);
    box.OnMouseMove(p.x + dx, p.y + dy, 0);
    box.OnLButtonUp(p.x + dx, p.y + dy, 0);
}

} // namespace

// Opens on curve 1, whose button caption is the saturation key. Its 13 points are spread as
// i*65536/12: i = 6 gives 32768, and the last point is held at 65535 because 12*65536/12 would not
// fit. Every point sits at 0x8000. OK with nothing moved still records step 23, whose 396 two-byte
// values are all 0x8000, and the layer bytes stay the same.
TEST(HsbCurveDialog, OpensOnSaturationAndOkWithoutChangesRecords792BytesOfNoChange)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillHues(picture, 40, 20);
    w.OpenDocument(picture, true);
    auto d = OpenDialog<CHSBCurveDlg>(CHSBCurveDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    // Tables at their starting values alter no pixel, so opening starts no preview job.
    EXPECT_FALSE(d->JobInFlight()) << "the initial tables change nothing: no preview";
    EXPECT_EQ(d->Box().HsbCurve(), 1);
    EXPECT_EQ(std::u16string(dynamic_cast<CSButton*>(d->GetControl(CHSBCurveDlg::kCurveButtonId))->Caption()), u"dlgSat");
    ASSERT_EQ(d->Box().Points().size(), 13u);
    for (size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(d->Box().Points()[i].x, i < 12 ? int(i * 65536 / 12) : 65535) << i;
        EXPECT_EQ(d->Box().Points()[i].y, 0x8000);
    }
    d->OnOK();
    ASSERT_EQ(d->Result(), 1);
    const HistoryStep& step = w.history.steps.back();
    EXPECT_EQ(step.tag, 23);
    ASSERT_EQ(step.payloadLength, 792);
    for (int i = 0; i < 396; ++i) {
        uint16_t v;
        std::memcpy(&v, step.PayloadData() + 2 * i, 2);
        ASSERT_EQ(v, 0x8000) << i;
    }
    EXPECT_TRUE(SameBytes(w.Layer(), picture));
    FreeImageBuffer(picture);
}

TEST(HsbCurveDialog, EndsOfTheHueAxisMoveTogetherPointsOnlyVerticallyAndNoneIsDeleted)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillHues(picture, 40, 20);
    w.OpenDocument(picture, true);
    auto d = OpenDialog<CHSBCurveDlg>(CHSBCurveDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    struct Case {
        int menu, index, dy;
    };
    // Menu commands 205–207 select curves 0–2 (menu - 205). Each case drags one end of the hue
    // axis by 17 pixels sideways and dy vertically. The point's x must stay where it was, and the
    // opposite end must take the same y. The table's first and last entries must both equal that
    // y.
    for (const Case& c : {Case{207, 0, -30}, Case{205, 12, 25}, Case{206, 0, 40}}) {
        SCOPED_TRACE(c.menu);
        Send(w, d.get(), MSG_MENU_COMMAND, c.menu);
        EXPECT_EQ(d->Box().HsbCurve(), c.menu - 205);
        const int x0 = d->Box().Points()[size_t(c.index)].x;
        DragPoint(*d, c.index, 17, c.dy);
        WaitForPreview(w, *d);
        const auto& pts = d->Box().Points();
        EXPECT_EQ(pts[size_t(c.index)].x, x0) << "vertical only";
        EXPECT_NE(pts[size_t(c.index)].y, 0x8000);
        EXPECT_EQ(pts.front().y, pts.back().y) << "the ends share their value";
        const uint16_t* table = d->Table(c.menu - 205);
        EXPECT_EQ(table[0], table[65535]);
        EXPECT_EQ(table[0], pts.front().y);
    }
    // Right-clicking a point deletes nothing.
    const SPoint p = d->Box().PointPosition(d->Box().Points()[5]);
    // Hovering point 5 before the right press puts it under the cursor, so a deleting press would
    // have a target; the count staying 13 shows it does not delete.
    d->Box().OnMouseMove(p.x, p.y, 0);
    d->Box().OnRButtonDown(p.x, p.y, 0);
    EXPECT_EQ(d->Box().Points().size(), 13u);
    // Switching back shows the stored points of each curve.
    Send(w, d.get(), MSG_MENU_COMMAND, 207);
    // Curve 2's first point was raised in the first case, so its stored value comes back rather
    // than 0x8000.
    EXPECT_NE(d->Box().Points()[0].y, 0x8000);
    // Reset returns the shown curve to 1. It also sets the first entry of all three tables back to
    // 0x8000.
    Send(w, d.get(), MSG_COMMAND, CHSBCurveDlg::kResetId);
    WaitForPreview(w, *d);
    EXPECT_EQ(d->Box().HsbCurve(), 1);
    for (int t = 0; t < 3; ++t)
        EXPECT_EQ(d->Table(t)[0], 0x8000);
    d->OnCancel();
    FreeImageBuffer(picture);
}

// Presses on the flat line between points 4 and 5. A press at a quarter of the gap from either
// point, within a few pixels, grabs that point. A press just left of the middle goes to point 4. A
// press 12 pixels off the line grabs nothing. The grabbed point keeps its x and takes OutputFromY
// of the release height; the others keep their values, and no point is added.
TEST(HsbCurveDialog, APressOnTheCurveBetweenPointsDragsTheNearestPoint)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillHues(picture, 40, 20);
    w.OpenDocument(picture, true);
    auto d = OpenDialog<CHSBCurveDlg>(CHSBCurveDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    CHSBCurveBox& box = d->Box();
    const SPoint a = box.PointPosition(box.Points()[4]), b = box.PointPosition(box.Points()[5]);
    // Presses on the flat curve between points 4 and 5, nearer to one or the other, a few pixels
    // off the line; and one too far from it.
    struct Case {
        int x, dy;
        int moved; // -1: none
    };
    const Case cases[] = {
        {a.x + (b.x - a.x) / 4, 3, 4},
        {b.x - (b.x - a.x) / 4, -4, 5},
        {(a.x + b.x) / 2 - 1, 0, 4},
        {a.x + (b.x - a.x) / 4, 12, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + " dy " + std::to_string(c.dy));
        const std::vector<CurvePoint> before = box.Points();
        const int y = a.y + c.dy;
        box.OnMouseMove(c.x, y, 0);
        box.OnLButtonDown(c.x, y, 0);
        // Dragging reads 1 only when a point was grabbed, and 0 for the press that is too far
        // away.
        EXPECT_EQ(box.Dragging(), c.moved >= 0 ? 1 : 0);
        box.OnMouseMove(c.x, y - 30, 0);
        box.OnLButtonUp(c.x, y - 30, 0);
        ASSERT_EQ(box.Points().size(), 13u) << "no point is added";
        for (size_t i = 0; i < 13; ++i) {
            EXPECT_EQ(box.Points()[i].x, before[i].x) << i;
            if (int(i) == c.moved) {
                EXPECT_EQ(box.Points()[i].y, box.OutputFromY(y - 30)) << i;
            } else {
                EXPECT_EQ(box.Points()[i].y, before[i].y) << i;
            }
        }
        // Back to the flat curve for the next press.
        std::vector<CurvePoint> flat = before;
        // Restores the flat points and rebuilds the table. The wait that follows lets the
        // resulting preview finish, so the next case starts from the same curve with no job
        // running.
        box.SetPoints(flat);
        box.RebuildLookupTable(true);
        WaitForPreview(w, *d);
    }
    d->OnCancel();
    FreeImageBuffer(picture);
}

// Runs once with a 48×24 picture and once with a single pixel. The single-pixel run records a
// document step (kHistoryDocument), and the two-layer run records a layer step. In both runs step
// 23's 792-byte payload must read back and write out byte for byte. Replaying it on the opening
// picture must give the dialog's result, and a forced undo and redo must give the opening and the
// result again.
TEST(HsbCurveDialog, OkUndoRedoAndTheRecordReplayedThroughStep23)
{
    for (bool oneLayer : {false, true}) {
        SCOPED_TRACE(oneLayer ? "one layer of one pixel (kind 255)" : "two layers");
        DialogWorld w;
        ImageBuffer16 opening{};
        FillHues(opening, oneLayer ? 1 : 48, oneLayer ? 1 : 24);
        w.OpenDocument(opening, !oneLayer);
        auto d = OpenDialog<CHSBCurveDlg>(CHSBCurveDlg::kTemplateId);
        ASSERT_NE(d, nullptr);
        // Every point of the lightness curve to one height: a flat table, which the stored
        // control values give back exactly.
        Send(w, d.get(), MSG_MENU_COMMAND, 207);
        // (the last point follows the first).
        for (int i = 0; i < 12; ++i)
            DragPoint(*d, i, 0, -30);
        // Points 0–11 were all raised the same 30 pixels from 0x8000, so each has the same value.
        // Point 12 follows point 0, so it matches point 5 too.
        ASSERT_EQ(d->Box().Points()[12].y, d->Box().Points()[5].y);
        WaitForPreview(w, *d);
        d->OnOK();
        ASSERT_EQ(d->Result(), 1);
        ImageBuffer16 result{};
        ASSERT_TRUE(CopyImage16(result, w.Layer()));
        EXPECT_FALSE(SameBytes(result, opening));
        const HistoryStep& step = w.history.steps.back();
        EXPECT_EQ(step.kind, oneLayer ? kHistoryDocument : kHistoryLayer);
        EXPECT_EQ(step.tag, 23);
        ASSERT_EQ(step.payloadLength, 792);
        // Copied out so that the later GoToStep calls cannot change the bytes under the
        // comparisons.
        const std::vector<uint8_t> bytes(step.PayloadData(), step.PayloadData() + 792);
        SchemeStepRecord record;
        ASSERT_EQ(ReadSchemeStep(23, bytes.data(), bytes.size(), record), StepReadResult::Ok);
        std::vector<uint8_t> again;
        ASSERT_TRUE(WriteSchemeStep(23, record, again));
        EXPECT_EQ(again, bytes);
        ImageBuffer16 replayed{};
        // Replays on the untouched opening buffer, not on the layer, so a match shows the record
        // alone reproduces the result.
        ASSERT_TRUE(ReplaySchemeStep(23, bytes.data(), bytes.size(), opening, replayed));
        EXPECT_TRUE(SameBytes(replayed, result));
        ASSERT_TRUE(w.history.GoToStep(w.history.current - 1, StepReplay::Force));
        EXPECT_TRUE(SameBytes(w.Layer(), opening)) << "undo";
        ASSERT_TRUE(w.history.GoToStep(w.history.current + 1, StepReplay::Force));
        EXPECT_TRUE(SameBytes(w.Layer(), result)) << "redo";
        for (ImageBuffer16* b : {&opening, &result, &replayed})
            FreeImageBuffer(*b);
    }
}

// No marker is shown until a colour is picked. The panel click arms the picker, which switches the
// view to Before. The view click packs y = 10 in the high 16 bits and x = 30 in the low bits. The
// pick ends picking mode, and the marker's x is left + 6 + (width - 13) * hue / 65535. Hue 0 lands
// at left + 6 and hue 65535 at left + width - 7.
TEST(HsbCurveDialog, PickedColourPlacesTheHueMarker)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillHues(picture, 60, 20);
    w.OpenDocument(picture, true);
    auto d = OpenDialog<CHSBCurveDlg>(CHSBCurveDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->MarkerX(), -1);
    ASSERT_TRUE(::PostSpriteMessage(d.get(), MSG_PANEL_CLICK, CHSBCurveDlg::kToolPicker, 0, &d->ToolPanel()));
    w.t.Pump();
    ASSERT_EQ(d->PickMode(), 1);
    EXPECT_EQ(d->ViewMode(), kViewBefore);
    ASSERT_TRUE(::PostSpriteMessage(d.get(), MSG_VIEW_CHANGED, CSPicView::kViewClicked, (10 << 16) | 30, nullptr));
    w.t.Pump();
    EXPECT_EQ(d->PickMode(), 0);
    std::array<uint16_t, 4> picked = d->PickedColour();
    uint16_t hsl[4] = {picked[0], picked[1], picked[2], picked[3]};
    RgbToHsl16(hsl, 1);
    const SRect b = d->Box().Rect();
    EXPECT_EQ(d->MarkerX(), b.left + 6 + (b.Width() - 13) * hsl[2] / 65535);
    // Column 30 of 60 was filled with hue 30*65535/59 ≈ 33323. The trip through RGB and back need
    // not return it exactly, hence the tolerance.
    EXPECT_NEAR(double(hsl[2]), 30.0 * 65535 / 59, 1200.0) << "the hue of the clicked column";
    d->OnCancel();
    FreeImageBuffer(picture);
}

TEST(HsbCurveDialog, LauncherOpensItAndCancelLeavesTheLayer)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillHues(picture, 24, 24);
    w.OpenDocument(picture);
    EXPECT_TRUE(HasEditorDialog(12004));
    // Escape is queued, pressed and released, before the launcher runs, so the dialog's modal loop
    // receives it and ends with result 2.
    w.t.Input().InjectKey(platform::vk::Escape, true);
    w.t.Input().InjectKey(platform::vk::Escape, false);
    EXPECT_EQ(RunEditorDialog(12004, 0), 2);
    EXPECT_TRUE(SameBytes(w.Layer(), picture));
    // Only the opening step remains: cancelling adds no history.
    EXPECT_EQ(w.history.steps.size(), 1u);
    FreeImageBuffer(picture);
}
