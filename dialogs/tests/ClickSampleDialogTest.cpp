// Spot metering and white balance by a click: the sampled disc at zoom 1, 0.25 and at the
// picture's edge, clicks that keep the colour (outside, transparent), the turn to side by side
// after the first good preview, OK/undo/redo against the algorithm run directly, and the
// launcher rows.
#include "algorithms/WhiteBalance.h"
#include "dialogs/ClickSampleDialog.h"
#include "dialogs/Launchers.h"
#include "ui/UiSeams.h"

#include "DialogTestSupport.h"

using namespace dialogtest;

namespace {

// Checks the white balance and spot metering dialogs, which sample a colour from a click on the
// before view. Click posts the view's click message and pumps once. The dialog then stores
// Sample(), the mean of a disc whose radius shrinks as the zoom grows, and starts a preview.
// WaitForPreview drains that preview by pumping until neither the dialog's job nor the shared
// algorithm thread is busy, then pumps again in case a second job was queued. DiscMean and PixelAt
// recompute the expected record from the picture itself. The OK test reruns CWhiteBalance or
// CSpotMetering directly with that record and compares layers and history.
void WaitForPreview(DialogWorld& w, CFilterDialog& d)
{
    w.t.Pump();
    ASSERT_TRUE(w.PumpUntil([&] { return !d.JobInFlight() && !theAlgorithmThread.IsBusy(); }));
    w.t.Pump();
    ASSERT_TRUE(w.PumpUntil([&] { return !d.JobInFlight(); }));
}

// A click on the before view as the view reports it.
void Click(DialogWorld& w, CClickDlg& d, int x, int y)
{
    // x goes in the low 16 bits and y above them, so x 30, y 20 packs to 20 * 65536 + 30 =
    // 1310750. The tests pass picture coordinates, the same ones DiscMean is given.
    ASSERT_TRUE(::PostSpriteMessage(&d, MSG_VIEW_CHANGED, CSPicView::kViewClicked, (intptr_t(y) << 16) | x,
                                    &d.BeforeView()));
    // Pumping delivers the posted message, so Sample() is already updated when the caller reads
    // it.
    w.t.Pump();
}

// The disc mean worked out here: dx, dy from -r to r - 1 with dx^2 + dy^2 < r^2, pixels inside
// the picture with nonzero alpha only.
std::array<uint16_t, 4> DiscMean(const ImageBuffer16& p, int r, int x, int y)
{
    // The sums are 64-bit, and n counts only the pixels that pass both filters below.
    uint64_t sum[4] = {}, n = 0;
    // With r = 1 the loops visit (-1,-1), (-1,0), (0,-1) and (0,0). Only (0,0) has dx^2 + dy^2 <
    // 1, so the mean is the clicked pixel itself, which the first case checks.
    for (int dy = -r; dy < r; ++dy)
        for (int dx = -r; dx < r; ++dx) {
            const int px = x + dx, py = y + dy;
            // Pixels off the picture are left out instead of being counted as black, so a disc cut
            // by an edge averages only what lies inside.
            if (dx * dx + dy * dy >= r * r || px < 0 || py < 0 || px >= p.width || py >= p.height)
                continue;
            const uint16_t* q = p.data + (size_t(py) * p.width + px) * 4;
            // Fully transparent pixels are left out too, including from the alpha sum.
            if (q[3] == 0)
                continue;
            for (int c = 0; c < 4; ++c)
                sum[c] += q[c];
            ++n;
        }
    std::array<uint16_t, 4> out{};
    // When no pixel qualifies, n is 0, the loop does not run and the result stays all zeros. That
    // is the value the miss test expects before any good click.
    for (int c = 0; c < 4 && n; ++c)
        out[size_t(c)] = uint16_t(sum[c] / n);
    return out;
}

// x and y must lie inside the picture.
std::array<uint16_t, 4> PixelAt(const ImageBuffer16& p, int x, int y)
{
    // Each pixel is four 16-bit channels, and rows of width pixels follow one another.
    const uint16_t* q = p.data + (size_t(y) * p.width + x) * 4;
    return {q[0], q[1], q[2], q[3]};
}

} // namespace

// Each case compares the stored record with DiscMean at a radius that matches the zoom: 1 / zoom
// for white balance and 16 / zoom for spot metering, as the radius test also shows.
TEST(ClickSampleDialogs, TheClickedDiscBecomesTheRecord)
{
    struct Case {
        const char* what;
        bool whiteBalance;
        double zoom;
        int x, y;
        int radius; // of the disc the record must be the mean of
    };
    // The corner case at (0, 0) keeps only the quarter of the radius-4 disc that lies inside the
    // picture. x 79 is the last column of the 80-wide picture, which cuts the radius-16 disc in
    // half.
    const Case cases[] = {
        {"white balance at zoom 1: the clicked pixel", true, 1.0, 30, 20, 1},
        {"white balance at zoom 0.25: a disc of radius 4", true, 0.25, 30, 20, 4},
        {"white balance at the corner: only pixels inside count", true, 0.25, 0, 0, 4},
        {"spot metering at zoom 1: a disc of radius 16", false, 1.0, 40, 30, 16},
        {"spot metering at zoom 2: radius 8", false, 2.0, 40, 30, 8},
        {"spot metering at the right edge", false, 1.0, 79, 30, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogWorld w;
        ImageBuffer16 picture{};
        FillPattern(picture, 80, 60);
        // true opens the document with more than one layer, matching the way the OK test's
        // oneLayer flag sets this argument.
        w.OpenDocument(picture, true);
        std::unique_ptr<CClickDlg> d;
        if (c.whiteBalance)
            d = OpenDialog<CWBDlg>(CClickDlg::kTemplateId);
        else
            d = OpenDialog<CSpotMeteringDlg>(CClickDlg::kTemplateId);
        ASSERT_NE(d, nullptr);
        // The dialog opens on the before view alone and starts nothing until a click.
        EXPECT_EQ(d->ViewMode(), kViewBefore);
        EXPECT_FALSE(d->JobInFlight()) << "nothing runs before a click";
        EXPECT_EQ(d->BeforeView().m_clickReporting, 1);
        // The zoom is set before the click because it decides the disc's radius.
        d->BeforeView().SetZoom(c.zoom);
        ASSERT_DOUBLE_EQ(d->BeforeView().Zoom(), c.zoom);
        // JobsStarted is read first so the check after the click can see whether it rose.
        const int32_t started = d->JobsStarted();
        Click(w, *d, c.x, c.y);
        std::array<uint16_t, 4> expected = DiscMean(picture, c.radius, c.x, c.y);
        if (c.radius == 1) {
            EXPECT_EQ(expected, PixelAt(picture, c.x, c.y));
        }
        // White balance writes WhiteBalanceGiven in the fourth slot instead of the mean alpha.
        // Spot metering keeps the mean alpha there.
        if (c.whiteBalance)
            expected[3] = WhiteBalanceGiven;
        EXPECT_EQ(d->Sample(), expected);
        // On a small picture the preview may be done already when the click's messages are.
        EXPECT_TRUE(d->JobsStarted() > started || d->RestartPending()) << "the click starts the preview";
        // The preview is drained before OnCancel so the dialog closes with no job running.
        WaitForPreview(w, *d);
        d->OnCancel();
        FreeImageBuffer(picture);
    }
}

TEST(ClickSampleDialogs, AnEdgeSampleIsNotDarkened)
{
    // A flat grey picture: the disc at the corner is as grey as the middle.
    DialogWorld w;
    ImageBuffer16 grey{};
    ASSERT_TRUE(AllocImage16(grey, 40, 40));
    for (uint32_t i = 0; i < grey.pixelCount; ++i) {
        uint16_t* p = grey.data + size_t(i) * 4;
        p[0] = p[1] = p[2] = 30000;
        p[3] = 0xFFFF;
    }
    w.OpenDocument(grey);
    auto d = OpenDialog<CSpotMeteringDlg>(CClickDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    d->BeforeView().SetZoom(1.0);
    // (0, 39) is the bottom-left corner of a 40 x 40 picture, so the radius-16 disc at zoom 1 lies
    // mostly off the picture. Those pixels are left out rather than counted as zero, so the record
    // stays 30000 grey with full alpha.
    Click(w, *d, 0, 39);
    EXPECT_EQ(d->Sample(), (std::array<uint16_t, 4>{30000, 30000, 30000, 0xFFFF}));
    WaitForPreview(w, *d);
    d->OnCancel();
    FreeImageBuffer(grey);
}

// The miss clicks are a transparent pixel (45, 20), x equal to the width (60, 10) and y equal to
// the height (5, 40).
TEST(ClickSampleDialogs, ClicksOutsideOrOnTransparentPixelsKeepTheColourInUse)
{
    for (bool whiteBalance : {true, false}) {
        SCOPED_TRACE(whiteBalance ? "white balance" : "spot metering");
        DialogWorld w;
        ImageBuffer16 picture{};
        FillPattern(picture, 60, 40);
        // The right half is fully transparent.
        for (int y = 0; y < 40; ++y)
            for (int x = 30; x < 60; ++x)
                picture.data[(size_t(y) * 60 + x) * 4 + 3] = 0;
        w.OpenDocument(picture, true);
        std::unique_ptr<CClickDlg> d;
        if (whiteBalance)
            d = OpenDialog<CWBDlg>(CClickDlg::kTemplateId);
        else
            d = OpenDialog<CSpotMeteringDlg>(CClickDlg::kTemplateId);
        ASSERT_NE(d, nullptr);
        d->BeforeView().SetZoom(1.0);
        // Before any good click: nothing sampled, nothing started.
        Click(w, *d, 45, 20);
        Click(w, *d, 60, 10);
        Click(w, *d, 5, 40);
        // The three misses leave the record at all zeros and start no job.
        EXPECT_EQ(d->Sample(), (std::array<uint16_t, 4>{0, 0, 0, 0}));
        EXPECT_FALSE(d->JobInFlight());
        // The layer is still the opening picture, since no preview ran.
        EXPECT_TRUE(SameBytes(w.Layer(), picture));
        // A good click, then the same misses: the record stays.
        Click(w, *d, 10, 10);
        WaitForPreview(w, *d);
        const std::array<uint16_t, 4> used = d->Sample();
        // After a good click the fourth slot is nonzero. This makes the later equality show that
        // the misses kept the record, not that it was never set.
        EXPECT_NE(used[3], 0);
        Click(w, *d, 45, 20);
        Click(w, *d, 60, 10);
        EXPECT_EQ(d->Sample(), used);
        EXPECT_FALSE(d->JobInFlight()) << "a miss starts nothing";
        d->OnCancel();
        FreeImageBuffer(picture);
    }
}

// The first good preview switches from the before view to side by side. Once the view mode has
// been set to after, a later preview leaves it there.
TEST(ClickSampleDialogs, TheFirstGoodPreviewShowsBothViewsAndLaterOnesKeepTheMode)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillPattern(picture, 40, 30);
    w.OpenDocument(picture, true);
    auto d = OpenDialog<CWBDlg>(CClickDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    d->BeforeView().SetZoom(1.0);
    Click(w, *d, 10, 10);
    WaitForPreview(w, *d);
    EXPECT_EQ(d->ViewMode(), kViewSideBySide);
    d->SetViewMode(kViewAfter);
    Click(w, *d, 20, 5);
    WaitForPreview(w, *d);
    EXPECT_EQ(d->ViewMode(), kViewAfter);
    // The tip is the text of its key, in the static control.
    EXPECT_EQ(d->Tip(), std::u16string(UiText(u"WBTip")));
    d->OnCancel();
    // Cancel puts the opening picture back into the layer even after previews ran.
    EXPECT_TRUE(SameBytes(w.Layer(), picture));
    FreeImageBuffer(picture);
}

TEST(ClickSampleDialogs, RadiusFollowsTheZoomWithinItsBounds)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillPattern(picture, 40, 30);
    w.OpenDocument(picture);
    auto d = OpenDialog<CSpotMeteringDlg>(CClickDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    struct Case {
        double zoom, screen;
        int radius;
    };
    // The radius is the screen radius divided by the zoom, kept between 1 and kMaxRadius. So 16 /
    // 0.25 = 64, 1 / 4 = 0.25 gives 1, 16 / 8 = 2, 1 / 3 gives 1, and 16 / 0.001 = 16000 is cut to
    // kMaxRadius.
    for (const Case& c : {Case{1.0, 16, 16}, Case{0.25, 16, 64}, Case{4.0, 1, 1}, Case{8.0, 16, 2},
                          Case{0.001, 16, CClickDlg::kMaxRadius}, Case{3.0, 1, 1}}) {
        d->BeforeView().SetZoom(c.zoom);
        EXPECT_EQ(d->DiscRadius(c.screen), c.radius) << c.zoom;
    }
    d->OnCancel();
    FreeImageBuffer(picture);
}

// After OK, the layer must equal the matching algorithm run directly on a copy of the opening
// picture with the record the click made. The history step must undo to the opening picture and
// redo to that result.
TEST(ClickSampleDialogs, OkUndoRedoMatchTheAlgorithmWithThatReference)
{
    struct Case {
        const char* what;
        bool whiteBalance;
        bool oneLayer;
    };
    for (const Case& c : {Case{"white balance", true, false}, Case{"spot metering", false, false},
                          Case{"white balance, one layer (kind 255)", true, true}}) {
        SCOPED_TRACE(c.what);
        DialogWorld w;
        ImageBuffer16 opening{};
        FillPattern(opening, 48, 32);
        w.OpenDocument(opening, !c.oneLayer);
        std::unique_ptr<CClickDlg> d;
        if (c.whiteBalance)
            d = OpenDialog<CWBDlg>(CClickDlg::kTemplateId);
        else
            d = OpenDialog<CSpotMeteringDlg>(CClickDlg::kTemplateId);
        ASSERT_NE(d, nullptr);
        // At zoom 0.5 the disc radius is 2 for white balance and 32 for spot metering.
        d->BeforeView().SetZoom(0.5);
        Click(w, *d, 20, 12);
        WaitForPreview(w, *d);
        const std::array<uint16_t, 4> record = d->Sample();
        d->OnOK();
        // Result 1 is OK.
        ASSERT_EQ(d->Result(), 1);
        // The same algorithm run directly on the opening picture with that record.
        ImageBuffer16 source{}, expected{};
        ASSERT_TRUE(CopyImage16(source, opening));
        ASSERT_TRUE(AllocImage16(expected, opening.width, opening.height));
        CWhiteBalance balance;
        CSpotMetering spot;
        // Both algorithm objects are built and one is picked through the common base, so
        // SetSource, SetDestination, SetParams and Run are the same calls either way.
        CAlgorithm& direct = c.whiteBalance ? static_cast<CAlgorithm&>(balance) : static_cast<CAlgorithm&>(spot);
        direct.SetSource(&source);
        direct.SetDestination(&expected);
        // The four-value record is passed as the parameter block.
        direct.SetParams(record.data());
        ASSERT_TRUE(direct.Run());
        EXPECT_TRUE(SameBytes(w.Layer(), expected));
        const HistoryStep& step = w.history.steps.back();
        // A one-layer document records a document step, otherwise a layer step.
        EXPECT_EQ(step.kind, c.oneLayer ? kHistoryDocument : kHistoryLayer);
        EXPECT_EQ(step.tag, 0) << "not replayable";
        EXPECT_EQ(step.payloadLength, 0);
        EXPECT_EQ(std::u16string(step.name), std::u16string(UiText(c.whiteBalance ? u"WhiteBalance" : u"SpotMetering")));
        ImageBuffer16 result{};
        ASSERT_TRUE(CopyImage16(result, w.Layer()));
        // Moving one step back from current is the undo, and one step forward again is the redo.
        ASSERT_TRUE(w.history.GoToStep(w.history.current - 1, StepReplay::Force));
        EXPECT_TRUE(SameBytes(w.Layer(), opening)) << "undo";
        ASSERT_TRUE(w.history.GoToStep(w.history.current + 1, StepReplay::Force));
        EXPECT_TRUE(SameBytes(w.Layer(), result)) << "redo";
        for (ImageBuffer16* b : {&opening, &source, &expected, &result})
            FreeImageBuffer(*b);
    }
}

// OK without a click still closes with Result 1 and adds a step to the one the opened document
// already has. Because the record is still all zeros, the layer's pixels are unchanged.
TEST(ClickSampleDialogs, OkWithoutAClickStillLeavesAStep)
{
    DialogWorld w;
    ImageBuffer16 picture{};
    FillPattern(picture, 20, 20);
    w.OpenDocument(picture, true);
    auto d = OpenDialog<CSpotMeteringDlg>(CClickDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    d->OnOK();
    ASSERT_EQ(d->Result(), 1);
    EXPECT_EQ(w.history.steps.size(), 2u);
    EXPECT_TRUE(SameBytes(w.Layer(), picture));
    FreeImageBuffer(picture);
}

// For each launcher command, HasEditorDialog finds a row and RunEditorDialog opens that dialog.
// The Escape press and release are queued before the run, so the dialog's loop reads them and
// cancels. The run returns 2, and the layer and the single opening history step are left as they
// were.
TEST(ClickSampleDialogs, LauncherRowsOpenThemAndCancelLeavesTheLayer)
{
    for (int id : {CSpotMeteringDlg::kCommand, CWBDlg::kCommand}) {
        SCOPED_TRACE(id);
        DialogWorld w;
        ImageBuffer16 picture{};
        FillPattern(picture, 24, 24);
        w.OpenDocument(picture);
        EXPECT_TRUE(HasEditorDialog(id));
        w.t.Input().InjectKey(platform::vk::Escape, true);
        w.t.Input().InjectKey(platform::vk::Escape, false);
        EXPECT_EQ(RunEditorDialog(id, 0), 2);
        EXPECT_TRUE(SameBytes(w.Layer(), picture));
        EXPECT_EQ(w.history.steps.size(), 1u);
        FreeImageBuffer(picture);
    }
}
