// Tone-curve dialog: OK with undo and redo, the record's bytes (265 and 793), its round trip and
// its replay within the control values' bound; channels keeping their points; the automatic
// curves; the bit-mode question; Apply resetting every curve; the picker; the preview equal to
// the algorithm run directly; the launcher.
#include "algorithms/SchemeSteps.h"
#include "algorithms/ToneLut.h"
#include "dialogs/CurveDialog.h"
#include "dialogs/Launchers.h"

#include "DialogTestSupport.h"

#include <random>

using namespace dialogtest;

namespace {

void FillPhoto(ImageBuffer16& image, int width, int height, int lo = 0, int hi = 65535)
{
    ASSERT_TRUE(AllocImage16(image, width, height));
    // A fixed seed gives the same pixels on every run, so the expected tables and bytes in these
    // tests repeat.
    std::mt19937 rng(5);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Each pixel holds four 16-bit samples, row after row, so pixel (x, y) starts at
            // sample (y * width + x) * 4.
            uint16_t* p = image.data + (size_t(y) * width + x) * 4;
            // The mix of position, channel and up to 2999 of noise is reduced modulo hi - lo + 1,
            // which keeps each colour sample in [lo, hi]. For example, with lo 4000 and hi 40000
            // the modulus is 36001. Alpha is always opaque.
            for (int c = 0; c < 3; ++c)
                p[c] = uint16_t(lo + (int64_t(x * 977 + y * 1231 + c * 20011) * 13 + rng() % 3000) % (hi - lo + 1));
            p[3] = 0xFFFF;
        }
}

void WaitForPreview(DialogWorld& w, CFilterDialog& d)
{
    // A finishing job may post messages, and handling them can start another job. The second pump
    // and the second wait cover that job, so the layer holds the last curve's result when this
    // returns.
    w.t.Pump();
    ASSERT_TRUE(w.PumpUntil([&] { return !d.JobInFlight() && !theAlgorithmThread.IsBusy(); }));
    w.t.Pump();
    ASSERT_TRUE(w.PumpUntil([&] { return !d.JobInFlight(); }));
}

// Drags point `index` of the box to a box pixel and lets the dialog handle the change.
void DragPoint(DialogWorld& w, CCurveDlg& d, int index, int toX, int toY)
{
    CCurveBox& box = d.Box();
    const SPoint p = box.PointPosition(box.Points()[size_t(index)]);
    // Hovering first sets the hit index, which button-down uses to choose the point to drag. The
    // assertion checks that the hover found the intended point.
    box.OnMouseMove(p.x, p.y, 0);
    ASSERT_EQ(box.HitIndex(), index);
    box.OnLButtonDown(p.x, p.y, 0);
    box.OnMouseMove(toX, toY, 0);
    box.OnLButtonUp(toX, toY, 0);
    // Pumping lets the dialog handle the curve change that the box posts.
    w.t.Pump();
}

// This clicks the curve at a pixel whose output comes from the box's own lookup table, so the
// click lands on the curve rather than beside it. It has no move between down and up, so it never
// drags; callers expect the point count to grow by one.
void AddPointAt(CCurveDlg& d, int input)
{
    CCurveBox& box = d.Box();
    const SRect pr = box.PlotRect();
    // The pixel whose input is nearest, on the curve.
    int x = pr.left;
    // The walk stops at the first pixel whose input reaches `input`. If none does, x ends at
    // pr.right.
    while (x < pr.right && box.InputFromX(x) < input)
        ++x;
    // Indexing the lookup table with the pixel's input gives the curve's output there, so the
    // probe point lies on the current curve.
    const CurvePoint probe = MakeCurvePoint(box.InputFromX(x), box.LookupTable()[box.InputFromX(x)], kPointFree);
    const SPoint p = box.PointPosition(probe);
    box.OnMouseMove(p.x, p.y, 0);
    box.OnLButtonDown(p.x, p.y, 0);
    box.OnLButtonUp(p.x, p.y, 0);
}

int MaxChannelDifference(const ImageBuffer16& a, const ImageBuffer16& b)
{
    // Every sample of every pixel is compared, alpha included. b must hold at least a's pixel
    // count, and identical buffers give 0.
    int worst = 0;
    for (size_t i = 0; i < size_t(a.pixelCount) * 4; ++i)
        worst = std::max(worst, std::abs(int(a.data[i]) - int(b.data[i])));
    return worst;
}

// How far the stored control values' curve departs from the dialog's table.
int ControlValueBound(const uint16_t* table)
{
    // The record stores only the control values. Turning them back into a table and comparing it
    // with the dialog's table gives the precision that a replay of the record can reach.
    CurveControlValues values;
    CurveToControlValues(table, values);
    std::vector<uint16_t> back(kToneLutSize);
    ControlValuesToCurve(back.data(), values);
    int worst = 0;
    for (int i = 0; i < kToneLutSize; ++i)
        worst = std::max(worst, std::abs(int(back[size_t(i)]) - int(table[i])));
    return worst;
}

bool IsIdentity(const uint16_t* table)
{
    // The table must hold kToneLutSize entries. It is the identity only if each entry equals its
    // own index.
    for (int i = 0; i < kToneLutSize; ++i)
        if (table[i] != i)
            return false;
    return true;
}

} // namespace

TEST(CurveDialog, OkUndoRedoAndTheRecordReplayedWithinItsBound)
{
    // Each case opens a 53 x 37 picture, may switch channel and bend the curve, then presses OK.
    // It checks the layer, the history step tagged 22, its bytes, their round trip, the replay
    // tolerance, and undo and redo.
    struct Case {
        const char* what;
        int channel;      // shown at OK
        size_t bytes;     // record length
        bool change;      // an edited curve
    };
    // The red case's record is 528 bytes longer than the others, two more curves of 264 bytes
    // each. This fits one leading channel byte followed by one curve, or by the three colour
    // curves.
    const Case cases[] = {
        {"no change: mode 0 and the identity", 0, 265, false},
        {"RGB curve", 0, 265, true},
        {"red curve: three curves", 1, 793, true},
        {"luminance curve", 4, 265, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogWorld w;
        ImageBuffer16 opening{};
        FillPhoto(opening, 53, 37);
        w.OpenDocument(opening, true);
        auto d = OpenDialog<CCurveDlg>(CCurveDlg::kTemplateId);
        ASSERT_NE(d, nullptr);
        WaitForPreview(w, *d);
        // Channel 0 is shown at opening, so only the other channels need the menu command
        // kMenuChannelFirst + channel.
        if (c.channel)
            Send(w, d.get(), MSG_MENU_COMMAND, CCurveDlg::kMenuChannelFirst + c.channel);
        if (c.change) {
            // A point at input 40000 comes between the two end points, making three. Dragging
            // index 1 up to a quarter below the top, at its own x, lifts the middle of the curve.
            AddPointAt(*d, 40000);
            ASSERT_EQ(d->Box().Points().size(), 3u);
            const SRect pr = d->Box().PlotRect();
            DragPoint(w, *d, 1, d->Box().PointPosition(d->Box().Points()[1]).x, pr.top + pr.Height() / 4);
        }
        WaitForPreview(w, *d);
        // Only the table of the channel shown at OK is tested. An edit must leave the identity and
        // no edit must keep it.
        const bool identity = IsIdentity(d->ChannelTable(c.channel));
        EXPECT_EQ(identity, !c.change);
        d->OnOK();
        ASSERT_EQ(d->Result(), 1);
        ImageBuffer16 result{};
        ASSERT_TRUE(CopyImage16(result, w.Layer()));
        // An unchanged curve leaves the layer byte for byte as it was opened.
        EXPECT_EQ(SameBytes(result, opening), !c.change);

        // Step 0 is the opened document and step 1 is the curve.
        ASSERT_EQ(w.history.steps.size(), 2u);
        const HistoryStep& step = w.history.steps[1];
        EXPECT_EQ(step.tag, 22);
        ASSERT_EQ(size_t(step.payloadLength), c.bytes);
        const std::vector<uint8_t> bytes(step.PayloadData(), step.PayloadData() + step.payloadLength);
        // The first byte is the channel shown at OK: 0 for RGB, 1 for red, 4 for luminance.
        EXPECT_EQ(bytes[0], c.channel);
        if (!c.change) {
            // After the channel byte come 16-bit little-endian control values. For the identity,
            // each of them equals CurveKnot(k).
            for (int k = 0; k < kCurveControlCount; ++k)
                ASSERT_EQ(bytes[size_t(1 + 2 * k)] | bytes[size_t(2 + 2 * k)] << 8, CurveKnot(k)) << k;
        }
        SchemeStepRecord record;
        // Reading the record and writing it again must give back exactly the same bytes, so
        // nothing is lost or reordered.
        ASSERT_EQ(ReadSchemeStep(22, bytes.data(), bytes.size(), record), StepReadResult::Ok);
        std::vector<uint8_t> again;
        ASSERT_TRUE(WriteSchemeStep(22, record, again));
        EXPECT_EQ(again, bytes);
        ImageBuffer16 replayed{};
        ASSERT_TRUE(ReplaySchemeStep(22, bytes.data(), bytes.size(), opening, replayed));
        int bound = 0;
        // For red, green or blue, all three colour tables go into the record, so the bound is the
        // worst of tables 1 to 3. RGB and luminance use their own single table.
        for (int t = 0; t < (c.channel >= 1 && c.channel <= 3 ? 3 : 1); ++t)
            bound = std::max(bound, ControlValueBound(d->ChannelTable(c.channel == 0 || c.channel == 4 ? c.channel : 1 + t)));
        EXPECT_LE(bound, 321) << "within the largest difference written down";
        // Luminance moves every channel by the same ratio, so allow for the ratio's spread.
        const int allowed = c.channel == 4 ? bound * 2 + 2 : bound;
        // For example, a bound of 100 on the luminance curve allows a difference of 202.
        EXPECT_LE(MaxChannelDifference(replayed, result), allowed) << "replay within the bound";
        if (!c.change) {
            // With no change the control values are exactly the identity's knots, so the replay
            // must match bit for bit.
            EXPECT_TRUE(SameBytes(replayed, result));
        }

        // Forced replay moves back to the opening step and forward again, and the layer must
        // follow each time.
        ASSERT_TRUE(w.history.GoToStep(w.history.current - 1, StepReplay::Force));
        EXPECT_TRUE(SameBytes(w.Layer(), opening)) << "undo";
        ASSERT_TRUE(w.history.GoToStep(w.history.current + 1, StepReplay::Force));
        EXPECT_TRUE(SameBytes(w.Layer(), result)) << "redo";
        for (ImageBuffer16* b : {&opening, &result, &replayed})
            FreeImageBuffer(*b);
    }
}

TEST(CurveDialog, ChannelsKeepTheirPointsAndTheRecordCarriesTheThreeColourCurves)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillPhoto(picture, 30, 20);
    w.OpenDocument(picture);
    auto d = OpenDialog<CCurveDlg>(CCurveDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    // Editing starts in 8-bit mode, which the automatic-levels test relies on when it expects the
    // 8-bit table.
    EXPECT_EQ(d->Box().BitMode(), kCurveEdit8Bit) << "editing starts in 8 bits";
    Send(w, d.get(), MSG_MENU_COMMAND, CCurveDlg::kMenuChannelFirst + 1);
    // Each colour channel shows its histogram in its own colour; green's is checked after the
    // switch.
    EXPECT_EQ(d->Box().HistogramColour(), 0xFF500000u);
    const SRect pr = d->Box().PlotRect();
    // Point 0 is the black end. It moves along the left edge to half height, so its input stays 0
    // and its output rises.
    DragPoint(w, *d, 0, pr.left, pr.top + pr.Height() / 2); // up the left edge
    const std::vector<CurvePoint> red = d->Box().Points();
    ASSERT_EQ(red[0].x, 0);
    ASSERT_GT(red[0].y, 0);
    Send(w, d.get(), MSG_MENU_COMMAND, CCurveDlg::kMenuChannelFirst + 2);
    EXPECT_EQ(d->Box().Points()[0].y, 0) << "green has its own points";
    EXPECT_EQ(d->Box().HistogramColour(), 0xFF005000u);
    Send(w, d.get(), MSG_MENU_COMMAND, CCurveDlg::kMenuChannelFirst + 1);
    // Coming back to red restores its own point list, not green's and not a fresh one.
    ASSERT_EQ(d->Box().Points().size(), red.size());
    EXPECT_EQ(d->Box().Points()[0].y, red[0].y) << "red kept";
    WaitForPreview(w, *d);
    d->OnOK();
    const HistoryStep& step = w.history.steps.back();
    // Red is shown at OK, so the record carries all three colour curves.
    ASSERT_EQ(step.payloadLength, 793);
    SchemeStepRecord record;
    ASSERT_EQ(ReadSchemeStep(22, step.PayloadData(), 793, record), StepReadResult::Ok);
    // std::get throws if the record holds another kind of step. Index 0 of curves is red.
    const CurveStep& curves = std::get<CurveStep>(record);
    EXPECT_EQ(curves.mode, 1);
    EXPECT_GT(curves.curves[0][0], 0) << "red lifted at black";
    // The curves of green and blue, which were never edited, must still hold the identity knots.
    for (int c : {1, 2})
        for (int k = 0; k < kCurveControlCount; ++k)
            ASSERT_EQ(curves.curves[size_t(c)][size_t(k)], CurveKnot(k)) << "green and blue untouched";
    FreeImageBuffer(picture);
}

TEST(CurveDialog, AutomaticLevelsFindTheRangeAndSmallPicturesKeepTheIdentity)
{
    struct Case {
        const char* what;
        int width, height;
        bool sixteenBit;
        int black, white;
    };
    // The picture always holds values 4000 to 40000. The case's black and white are the ends the
    // automatic levels should find, or 0 and 65535 when there are too few samples to clip.
    const Case cases[] = {
        {"values 4000..40000, 8-bit editing: levels in gamma space", 20, 20, false, 4000, 40000},
        {"values 4000..40000, 16-bit editing: linear levels", 20, 20, true, 4000, 40000},
        {"fewer than 300 samples: no clip, the identity", 9, 10, false, 0, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogWorld w;
        ImageBuffer16 picture{};
        FillPhoto(picture, c.width, c.height, 4000, 40000);
        w.OpenDocument(picture);
        auto d = OpenDialog<CCurveDlg>(CCurveDlg::kTemplateId);
        ASSERT_NE(d, nullptr);
        if (c.sixteenBit) {
            // Send does not come from the tool panel, so the dialog ignores it. The same click
            // posted with the tool panel as its source does switch to 16 bits.
            Send(w, d.get(), MSG_PANEL_CLICK, CCurveDlg::kTool16Bit);
            ASSERT_EQ(d->Box().BitMode(), kCurveEdit8Bit) << "a message that does not come from the tool panel";
            ASSERT_TRUE(::PostSpriteMessage(d.get(), MSG_PANEL_CLICK, CCurveDlg::kTool16Bit, 0, &d->ToolPanel()));
            w.t.Pump();
            ASSERT_EQ(d->Box().BitMode(), kCurveEdit16Bit);
        }
        ASSERT_TRUE(::PostSpriteMessage(d.get(), MSG_PANEL_CLICK, CCurveDlg::kToolAutoLevels, 0, &d->ToolPanel()));
        w.t.Pump();
        std::vector<uint16_t> expected(kToneLutSize);
        // The expected table is built with 0x105 for 16-bit editing and 0x106 for 8-bit editing.
        // It must equal both the channel's table and what the box shows.
        BuildToneLut(expected.data(), c.sixteenBit ? 0x105 : 0x106, c.black, c.white);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), d->ChannelTable(0)));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), d->Box().LookupTable())) << "the box shows the table";
        if (c.black == 0 && c.white == 65535) {
            EXPECT_TRUE(IsIdentity(d->ChannelTable(0)));
        }
        // The stored list for RGB keeps the black end first and the white end second, at the
        // inputs found. Its third entry is of kind kPointFixed.
        const auto& stored = d->StoredPoints(0);
        EXPECT_EQ(stored[0].x, c.black);
        EXPECT_EQ(stored[1].x, c.white);
        EXPECT_EQ(stored[2].kind, kPointFixed);
        WaitForPreview(w, *d);
        // Cancel gives back the opened picture.
        d->OnCancel();
        EXPECT_TRUE(SameBytes(w.Layer(), picture));
        FreeImageBuffer(picture);
    }
}

TEST(CurveDialog, EqualisingCurveRisesWithTheHistogramAndColourChannelsGetAllThree)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    // All values lie between 10000 and 30000. An equalising curve has to spend most of its output
    // range there.
    FillPhoto(picture, 40, 30, 10000, 30000);
    w.OpenDocument(picture);
    auto d = OpenDialog<CCurveDlg>(CCurveDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    Send(w, d.get(), MSG_MENU_COMMAND, CCurveDlg::kMenuChannelFirst + 2); // green
    // Green is shown, but equalising fills all three colour tables; the loop below checks red,
    // green and blue.
    ASSERT_TRUE(::PostSpriteMessage(d.get(), MSG_PANEL_CLICK, CCurveDlg::kToolEqualise, 0, &d->ToolPanel()));
    w.t.Pump();
    for (int c = 1; c <= 3; ++c) {
        SCOPED_TRACE(c);
        const uint16_t* t = d->ChannelTable(c);
        EXPECT_FALSE(IsIdentity(t));
        EXPECT_TRUE(std::is_sorted(t, t + kToneLutSize)) << "never falls";
        // The occupied range takes most of the output; the empty ones only their lift.
        EXPECT_GT(t[30000] - t[10000], 30000);
        // Inputs below the occupied range get only a small output, so t[10000] stays under 12000.
        EXPECT_LT(t[10000], 12000);
    }
    // RGB and luminance stay the identity.
    EXPECT_TRUE(IsIdentity(d->ChannelTable(0)));
    EXPECT_TRUE(IsIdentity(d->ChannelTable(4)));
    // The box shows the table of green, the channel on screen.
    EXPECT_TRUE(std::equal(d->ChannelTable(2), d->ChannelTable(2) + kToneLutSize, d->Box().LookupTable()));
    WaitForPreview(w, *d);
    d->OnCancel();
    FreeImageBuffer(picture);
}

TEST(CurveDialog, BitModeQuestionApplyResetAndThePreviewEqualToTheAlgorithm)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillPhoto(picture, 40, 25);
    w.OpenDocument(picture);
    auto d = OpenDialog<CCurveDlg>(CCurveDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    WaitForPreview(w, *d);
    // The added points at 33000 and 50000 join the two ends, making four. Point index 1 is the one
    // at 33000.
    AddPointAt(*d, 33000);
    const SRect pr = d->Box().PlotRect();
    DragPoint(w, *d, 1, d->Box().PointPosition(d->Box().Points()[1]).x, pr.top + pr.Height() / 5);
    // A second change at once: the first preview is cancelled or finishes, one restart follows.
    AddPointAt(*d, 50000);
    // After the first addition, index 2 is the new point at 50000. It is lifted almost to the top
    // of the plot.
    DragPoint(w, *d, 2, d->Box().PointPosition(d->Box().Points()[2]).x, pr.top + 2);
    WaitForPreview(w, *d);
    {
        // The algorithm is run by hand: m_params is filled with mode 0 and a pointer to the
        // dialog's own RGB table, and SetParams is given null.
        CCurve direct;
        direct.m_params.mode = 0;
        direct.m_params.entries = kToneLutSize;
        direct.m_params.tables = d->ChannelTable(0);
        ImageBuffer16 expected{};
        ASSERT_TRUE(AllocImage16(expected, picture.width, picture.height));
        direct.SetSource(&picture);
        direct.SetDestination(&expected);
        direct.SetParams(nullptr);
        ASSERT_TRUE(direct.Run());
        EXPECT_TRUE(SameBytes(expected, w.Layer())) << "the layer holds the last curve's result";
        FreeImageBuffer(expected);
    }

    // The question is asked even for the mode already set; No keeps the curves.
    w.answer = 7;
    // The click asks for 8 bits while editing is already in 8 bits. The question is still asked,
    // and the answer 7 leaves the four points in place.
    ASSERT_TRUE(::PostSpriteMessage(d.get(), MSG_PANEL_CLICK, CCurveDlg::kTool8Bit, 0, &d->ToolPanel()));
    w.t.Pump();
    ASSERT_EQ(w.Count(u"bitmodeChangeWarning"), 1);
    EXPECT_EQ(w.messages.back().kind, 1) << "a question";
    EXPECT_EQ(w.messages.back().buttons, 5);
    EXPECT_EQ(d->Box().Points().size(), 4u);
    w.answer = 6;
    // With the answer 6, every curve goes back to its two end points and the identity. The preview
    // then gives back the picture unchanged.
    ASSERT_TRUE(::PostSpriteMessage(d.get(), MSG_PANEL_CLICK, CCurveDlg::kTool8Bit, 0, &d->ToolPanel()));
    w.t.Pump();
    EXPECT_EQ(d->Box().Points().size(), 2u) << "Yes: every curve reset";
    EXPECT_TRUE(IsIdentity(d->ChannelTable(0)));
    WaitForPreview(w, *d);
    EXPECT_TRUE(SameBytes(w.Layer(), picture));

    // Apply: the result stays, every channel shows its two end points and the identity again.
    Send(w, d.get(), MSG_MENU_COMMAND, CCurveDlg::kMenuChannelFirst + 3);
    // This edits the blue curve, so Apply has a result different from the opened picture.
    DragPoint(w, *d, 1, pr.right - 1, pr.top + pr.Height() / 3); // down the right edge
    WaitForPreview(w, *d);
    ASSERT_FALSE(SameBytes(w.Layer(), picture));
    ImageBuffer16 applied{};
    ASSERT_TRUE(CopyImage16(applied, w.Layer()));
    // After Apply, RGB is shown again and every channel's table and stored points are back to the
    // identity. The backup now holds the applied result.
    ASSERT_TRUE(d->Apply());
    EXPECT_EQ(d->Box().Channel(), 0);
    for (int c = 0; c < CCurveDlg::kChannels; ++c) {
        EXPECT_TRUE(IsIdentity(d->ChannelTable(c))) << c;
        EXPECT_EQ(d->StoredPoints(c)[0].y, 0);
        EXPECT_EQ(d->StoredPoints(c)[1].x, 65535);
        EXPECT_EQ(d->StoredPoints(c)[2].kind, kPointFixed);
    }
    EXPECT_TRUE(SameBytes(d->BackupImage(), applied));
    d->OnCancel();
    // Cancel after Apply still restores the picture as it was opened, not the applied one.
    EXPECT_TRUE(SameBytes(w.Layer(), picture)) << "Cancel after Apply: the opening picture";
    FreeImageBuffer(applied);
    FreeImageBuffer(picture);
}

TEST(CurveDialog, PickerSamplesTheBeforePictureAndMarksTheInputAxis)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    ASSERT_TRUE(AllocImage16(picture, 30, 30));
    // Every pixel has the same colour, so any sample taken from any spot gives back that colour
    // exactly.
    for (uint32_t i = 0; i < picture.pixelCount; ++i) {
        uint16_t* p = picture.data + size_t(i) * 4;
        p[0] = 10000;
        p[1] = 20000;
        p[2] = 40000;
        p[3] = 0xFFFF;
    }
    w.OpenDocument(picture);
    auto d = OpenDialog<CCurveDlg>(CCurveDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    WaitForPreview(w, *d);
    // Before picking, the picked colour is black and no marker is shown.
    EXPECT_EQ(d->MarkerX(), -1) << "black: no marker";
    const int view = d->ViewMode();
    // Picking switches the view to the before picture. A click in the view ends picking and brings
    // the earlier view back.
    ASSERT_TRUE(::PostSpriteMessage(d.get(), MSG_PANEL_CLICK, CCurveDlg::kToolPicker, 0, &d->ToolPanel()));
    w.t.Pump();
    EXPECT_EQ(d->PickMode(), 1);
    EXPECT_EQ(d->ViewMode(), kViewBefore);
    // The position packs 12 into the high 16 bits and 0 into the low, a point on the picture's
    // edge. Only pixels inside the picture are averaged.
    Send(w, d.get(), MSG_VIEW_CHANGED, CSPicView::kViewClicked, (12 << 16) | 0);
    EXPECT_EQ(d->PickMode(), 0);
    EXPECT_EQ(d->ViewMode(), view);
    const std::array<uint16_t, 4> picked = d->PickedColour();
    EXPECT_EQ(picked, (std::array<uint16_t, 4>{10000, 20000, 40000, 0xFFFF})) << "at the edge: only pixels inside count";
    // Worked: (3 * 40000 + 6 * 20000 + 10000) / 10 = 25000.
    const int lum = (3 * 40000 + 6 * 20000 + 10000) / 10;
    const SRect b = d->Box().Rect();
    // The 8-bit encoded value is scaled across the box width less 20 and shifted 12 pixels in from
    // the box's left.
    EXPECT_EQ(d->MarkerX(), b.left + 12 + SrgbEncodeTable[lum] * (b.Width() - 20) / 255);
    Send(w, d.get(), MSG_MENU_COMMAND, CCurveDlg::kMenuChannelFirst + 3);
    // The blue channel's marker follows sample 0, 10000, rather than the luminance.
    EXPECT_EQ(d->MarkerX(), b.left + 12 + SrgbEncodeTable[10000] * (b.Width() - 20) / 255) << "blue: the blue value";
    d->OnCancel();
    FreeImageBuffer(picture);
}

TEST(CurveDialog, SampleDiscAverageCountsOnlyVisiblePixelsInside)
{
    ImageBuffer16 picture{};
    ASSERT_TRUE(AllocImage16(picture, 10, 10));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            uint16_t* p = picture.data + (size_t(y) * 10 + x) * 4;
            // The left five columns have 1000 in sample 0 and the right five have 3000. The other
            // samples are constant, so only sample 0 shows which pixels were averaged.
            p[0] = uint16_t(x < 5 ? 1000 : 3000);
            p[1] = 2000;
            p[2] = 4000;
            p[3] = uint16_t(y >= 8 ? 0 : 0xFFFF); // the bottom two rows transparent
        }
    struct Case {
        const char* what;
        int radius, x, y;
        std::array<uint16_t, 4> expected;
    };
    // Radius 2 at (5, 3) covers three columns of three rows. Column 4 adds three pixels at 1000
    // and columns 5 and 6 add six at 3000, so the mean is 21000 / 9 = 2333. At (2, 9) the
    // transparent rows drop out, and every opaque pixel left lies in the left half.
    const Case cases[] = {
        {"radius 1: the pixel itself", 1, 2, 2, {1000, 2000, 4000, 0xFFFF}},
        {"a corner: inside pixels only", 3, 0, 0, {1000, 2000, 4000, 0xFFFF}},
        {"across the halves: the mean of 9 pixels", 2, 5, 3, {(3 * 1000 + 6 * 3000) / 9, 2000, 4000, 0xFFFF}},
        {"transparent pixels do not count", 3, 2, 9, {1000, 2000, 4000, 0xFFFF}},
        {"only transparent pixels: zeros", 1, 3, 9, {0, 0, 0, 0}},
        {"off the picture: zeros", 5, 40, 40, {0, 0, 0, 0}},
    };
    // Where no opaque pixel is covered, on the picture or off it, the result is all zeros, alpha
    // included.
    for (const Case& c : cases)
        EXPECT_EQ(SampleDiscAverage(picture, c.radius, c.x, c.y), c.expected) << c.what;
    FreeImageBuffer(picture);
}

TEST(CurveDialog, PickerSwatchPaintsTheCornerAndLeavesTheBaseIcon)
{
    const uint16_t picked[4] = {0x1000, 0x8000, 0xFFFF, 0x2000};
    uint8_t expected[4];
    // The expected swatch colour is the picked colour converted to 8 bits by the same converter.
    ConvertPixel16To8(picked, expected);
    // With size 5, every pixel lies inside the 8 x 8 corner, so the whole icon is swatch.
    for (const int size : {24, 5}) { // an icon smaller than the swatch is painted whole
        ImageBuffer8 base{};
        ASSERT_TRUE(AllocImage8(base, size, size));
        // Each byte is i * 7 cut to 8 bits, so neighbouring bytes differ and a shifted or partial
        // copy would not match.
        for (size_t i = 0; i < size_t(size) * size_t(size) * 4; ++i)
            base.data[i] = uint8_t(i * 7);
        const std::vector<uint8_t> before(base.data, base.data + size_t(size) * size_t(size) * 4);
        ImageBuffer8 icon{};
        // The icon starts as 3 x 3 and must come back at the base's size.
        ASSERT_TRUE(AllocImage8(icon, 3, 3)); // an old swatch is replaced
        ASSERT_TRUE(MakePickerSwatchIcon(icon, base, picked));
        ASSERT_EQ(icon.width, size);
        ASSERT_EQ(icon.height, size);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const size_t at = (size_t(y) * size_t(size) + size_t(x)) * 4;
                const uint8_t* q = icon.data + at;
                // The top-left 8 x 8 pixels take the picked colour, and every other pixel is a
                // copy of the base.
                if (x < 8 && y < 8) {
                    EXPECT_EQ(q[0], expected[0]);
                    EXPECT_EQ(q[1], expected[1]);
                    EXPECT_EQ(q[2], expected[2]);
                    EXPECT_EQ(q[3], 255) << "the swatch is opaque whatever the picked alpha";
                } else {
                    EXPECT_EQ(std::vector<uint8_t>(q, q + 4), std::vector<uint8_t>(&before[at], &before[at] + 4));
                }
            }
        EXPECT_EQ(std::vector<uint8_t>(base.data, base.data + before.size()), before) << "the base icon stays";
        FreeImageBuffer(icon);
        FreeImageBuffer(base);
    }
}

TEST(CurveDialog, LauncherOpensItAndCancelLeavesTheLayer)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillPhoto(picture, 24, 24);
    w.OpenDocument(picture);
    EXPECT_TRUE(HasEditorDialog(11005));
    // The Escape press and release are queued before the dialog runs, so it closes as soon as it
    // handles input.
    w.t.Input().InjectKey(platform::vk::Escape, true);
    w.t.Input().InjectKey(platform::vk::Escape, false);
    // 2 is the result expected from the cancelled dialog.
    EXPECT_EQ(RunEditorDialog(11005, 0), 2);
    EXPECT_TRUE(SameBytes(w.Layer(), picture));
    // Only the opening step remains, and no algorithm job is left running.
    EXPECT_EQ(w.history.steps.size(), 1u);
    EXPECT_FALSE(theAlgorithmThread.IsBusy());
    FreeImageBuffer(picture);
}

TEST(CurveDialog, WithoutADocumentItOpensAndEveryToolIsHarmless)
{
    DialogWorld w;
    // With no editor page there is no document, so tools, picking and OK work without a picture.
    w.editorPage = false;
    auto d = OpenDialog<CCurveDlg>(CCurveDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    for (int32_t tool : {CCurveDlg::kTool16Bit, CCurveDlg::kToolSmooth, CCurveDlg::kToolStraight,
                         CCurveDlg::kToolAutoLevels, CCurveDlg::kToolEqualise, CCurveDlg::kToolPicker}) {
        ASSERT_TRUE(::PostSpriteMessage(d.get(), MSG_PANEL_CLICK, tool, 0, &d->ToolPanel()));
        w.t.Pump();
    }
    // With nothing to sample, the click leaves the picked colour all zeros.
    Send(w, d.get(), MSG_VIEW_CHANGED, CSPicView::kViewClicked, (3 << 16) | 3);
    EXPECT_EQ(d->PickedColour(), (std::array<uint16_t, 4>{})) << "nothing to sample";
    EXPECT_TRUE(IsIdentity(d->ChannelTable(0))) << "no histogram: the automatic curves keep the identity";
    // Settling before OK lets any queued message be handled first. OK still reports 1 but records
    // no step.
    w.Settle();
    d->OnOK();
    EXPECT_EQ(d->Result(), 1);
    EXPECT_TRUE(w.history.steps.empty()) << "no document, no step";
}
