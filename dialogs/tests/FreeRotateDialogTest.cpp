// Free rotation and barrel correction: OK against the algorithm run directly with the document's
// new size, undo and redo, angle 0 as Cancel, the selection and masks dropped, the commit taken
// back when its step fails, previews on the display-size copy, the guides, and hostile stored
// records.
#include "dialogs/FreeRotateDialog.h"
#include "ui/UiSeams.h"

#include "ui/MessageBox.h"

#include "FilterDialogsSupport.h"

using namespace filtertest;

namespace {

constexpr double kPiUsed = 3.1415926;

// Gives the document a selection filled with 255 over the whole canvas and `masks` saved masks
// filled with 100, all at the document's current size. The tests then see whether a commit drops
// these planes and whether undo brings them back.
void AddSelectionAndMasks(CZDDoc& doc, int masks)
{
    ASSERT_TRUE(AllocPlane8(doc.selection, doc.width, doc.height));
    std::memset(doc.selection.data, 255, doc.selection.byteSize);
    for (int i = 0; i < masks; ++i) {
        auto item = std::make_unique<MaskItem>();
        ASSERT_TRUE(AllocPlane8(item->plane, doc.width, doc.height));
        std::memset(item->plane.data, 100, item->plane.byteSize);
        doc.masks.push_back(std::move(item));
    }
}

// The layer after a run of the algorithm on the opening picture, corners made opaque.
void Expected(CAlgorithm& algorithm, const void* params, const ImageBuffer16& opening, ImageBuffer16& out)
{
    // The destination starts as a 1x1 buffer rather than one of the source's size as in RunDirect,
    // because the turned picture's size is known only after the run; the run gives `out` the width
    // and height that the tests compare with the document's.
    ImageBuffer16 placeholder{};
    ASSERT_TRUE(AllocImage16(placeholder, 1, 1));
    algorithm.SetSource(const_cast<ImageBuffer16*>(&opening));
    out = placeholder;
    algorithm.SetDestination(&out);
    algorithm.SetParams(params);
    ASSERT_TRUE(algorithm.Run());
    // Every alpha is set to 0xFFFF, as the commit does to the layer, so the transparent corners a
    // turn leaves compare equal to the opaque ones on the committed layer.
    for (uint32_t i = 0; i < out.pixelCount; ++i)
        out.data[size_t(i) * 4 + 3] = 0xFFFF;
}

// Describes one OK run. `slider` is degrees for a turn and the strength for barrel correction,
// `autoCrop` goes to the dialog's crop box, and `stepId` is the history tag expected (8 for a turn
// and 10 for barrel correction in the cases below).
struct RunCase {
    const char* name;
    bool barrel;
    double slider;
    uint32_t autoCrop;
    uint16_t stepId;
};

// Both dialogs open from the turn's template, and the barrel dialog is handed back through a
// CFreeRotateDlg pointer. One pump follows the opening, before any test sets a control.
template <class Dialog>
std::unique_ptr<Dialog> OpenGeometry(DialogWorld& w)
{
    auto d = OpenDialog<Dialog>(CFreeRotateDlg::kTemplateId);
    if (d)
        w.t.Pump();
    return d;
}

} // namespace

TEST(FreeRotateDialog, OkCommitsTheRunWithTheNewSizeAndUndoRedoRestoreBoth)
{
    // Both signs are run, with and without crop; -33.3 exercises the rounding of the angle to
    // tenths of a degree.
    const RunCase cases[] = {
        {"10 degrees, auto crop", false, 10.0, 1, 8},
        {"90 degrees, no crop", false, 90.0, 0, 8},
        {"-33.3 degrees, no crop", false, -33.3, 0, 8},
        {"barrel +50, crop", true, 50, 1, 10},
        {"barrel -80, no crop", true, -80, 0, 10},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        DialogWorld w;
        ImageBuffer16 opening{};
        FillPhoto(opening, 120, 90);
        w.OpenDocument(opening, false);
        std::unique_ptr<CFreeRotateDlg> d;
        if (c.barrel)
            d = OpenGeometry<CBarrelDistortDlg>(w);
        else
            d = OpenGeometry<CFreeRotateDlg>(w);
        ASSERT_NE(d, nullptr);
        // The crop choice is written to the member and pushed with UpdateData(0) before the slider
        // moves, so the preview and the final run see it.
        d->m_autoCrop = c.autoCrop;
        d->UpdateData(0);
        SetSlider(*d, CFreeRotateDlg::kSliderId, c.slider);
        WaitForPreview(w, *d);
        d->OnOK();
        // OK can return before the final run has ended, so the test pumps until the dialog has a
        // result; 1 is OK, and 2 is what Cancel gives elsewhere in this file.
        ASSERT_TRUE(w.PumpUntil([&] { return d->Result() != 0; }));
        ASSERT_EQ(d->Result(), 1);

        ImageBuffer16 direct{};
        std::vector<uint8_t> record;
        if (c.barrel) {
            BarrelDistortParams p;
            // The slider maps to the coefficient with its sign flipped and divided by 100: +50
            // gives -0.5, and -80 gives 0.8.
            p.coefficient = c.slider / -100.0;
            p.cropToOpaque = int32_t(c.autoCrop);
            CBarrelDistort algorithm;
            Expected(algorithm, &p, opening, direct);
            // The expected record is written from the same parameters, so the step's payload must
            // equal it byte for byte.
            ASSERT_TRUE(WriteSchemeStep(10, SchemeStepRecord(p), record));
        } else {
            RotateParams p;
            // The angle is rounded to tenths of a degree before conversion: -33.3 gives
            // lround(-333) = -333, back to -33.3, then -33.3 * kPiUsed / 180 radians.
            p.angle = double(std::lround(c.slider * 10)) / 10 * kPiUsed / 180;
            p.cropToOpaque = int32_t(c.autoCrop);
            // With crop on, the turn also keeps the photo's aspect, which the ratio check below
            // tests.
            p.keepAspect = int32_t(c.autoCrop);
            CRotate algorithm;
            Expected(algorithm, &p, opening, direct);
            ASSERT_TRUE(WriteSchemeStep(8, SchemeStepRecord(p), record));
        }
        ImageBuffer16 result{};
        // The committed layer is copied before undo and redo change it, so redo can be compared
        // against it.
        ASSERT_TRUE(CopyImage16(result, w.Layer()));
        EXPECT_TRUE(SameBytes(result, direct)) << "the layer holds the algorithm's own result";
        EXPECT_EQ(w.doc.width, direct.width);
        EXPECT_EQ(w.doc.height, direct.height);
        if (!c.barrel) {
            // Even 90 degrees changes the size here, since 120x90 becomes 90x120.
            EXPECT_TRUE(w.doc.width != 120 || w.doc.height != 90) << "the turned picture's size";
        }
        if (!c.barrel && c.autoCrop) {
            // The tolerance is one row: width / height may differ from 4:3 by at most 1 / height.
            EXPECT_NEAR(double(w.doc.width) / w.doc.height, 120.0 / 90, 1.0 / w.doc.height)
                << "the crop keeps the photo's shape: " << w.doc.width << "x" << w.doc.height;
        }
        EXPECT_EQ(w.doc.modified, 1);

        ASSERT_EQ(w.history.steps.size(), 2u);
        const HistoryStep& step = w.history.steps[1];
        // The document was opened with one layer, and then the step covers the whole document.
        EXPECT_EQ(step.kind, kHistoryDocument) << "one layer: a whole-document step";
        EXPECT_EQ(step.tag, c.stepId);
        const std::vector<uint8_t> payload = PayloadOf(step);
        EXPECT_EQ(payload, record);
        SchemeStepRecord read;
        ASSERT_EQ(ReadSchemeStep(c.stepId, payload.data(), payload.size(), read), StepReadResult::Ok);
        std::vector<uint8_t> again;
        ASSERT_TRUE(WriteSchemeStep(c.stepId, read, again));
        // Reading the payload and writing it again must give the same bytes.
        EXPECT_EQ(again, payload);
        // The record replays to the same picture (before the corners are made opaque).
        ImageBuffer16 replayed{};
        // Runs the stored record on the opening picture as a scheme would. The alpha is made
        // opaque afterwards so that the result can be compared with the layer.
        ASSERT_TRUE(ReplaySchemeStep(c.stepId, payload.data(), payload.size(), opening, replayed));
        for (uint32_t i = 0; i < replayed.pixelCount; ++i)
            replayed.data[size_t(i) * 4 + 3] = 0xFFFF;
        EXPECT_TRUE(SameBytes(replayed, result)) << "a scheme gives the same picture";

        // Undo must give back the canvas size 120x90 as well as the pixels.
        ASSERT_TRUE(w.history.GoToStep(w.history.current - 1, StepReplay::Force));
        EXPECT_TRUE(SameBytes(w.Layer(), opening)) << "undo";
        EXPECT_EQ(w.doc.width, 120);
        EXPECT_EQ(w.doc.height, 90);
        ASSERT_TRUE(w.history.GoToStep(w.history.current + 1, StepReplay::Force));
        EXPECT_TRUE(SameBytes(w.Layer(), result)) << "redo";
        EXPECT_EQ(w.doc.width, result.width);
        for (ImageBuffer16* b : {&opening, &direct, &result, &replayed})
            FreeImageBuffer(*b);
    }
}

// OK's commit on its own: a step that cannot be written leaves the document as it was (the
// picture, the canvas size, the layer's offset and mask, the selection and the saved masks) and
// the result with the caller; a written step gets the planes as they were before, and the layer
// the result with its corners opaque, the old picture freed.
TEST(FreeRotateDialog, ACommitWhoseStepFailsTakesEverythingBack)
{
    // Both outcomes of the step writer are tried, the refusal first.
    for (const bool written : {false, true}) {
        SCOPED_TRACE(written ? "the step written" : "the step refused");
        CZDDoc doc;
        ImageBuffer16 opening{}, turned{}, result{};
        FillPhoto(opening, 40, 30);
        // A different seed and size make the turned picture differ from the opening one. `result`
        // keeps a copy because a written commit frees `turned`.
        FillPhoto(turned, 50, 45, 99); // some pixels with alpha 0x4000
        ASSERT_TRUE(CopyImage16(result, turned));
        ASSERT_TRUE(doc.AddLayer(opening, u"layer"));
        doc.SetCurrentLayer(0);
        CZDLayer& layer = *doc.GetCurrentLayer();
        // A layer offset, a layer mask, a selection and two saved masks are set up so that the
        // refused case can show each one restored.
        layer.x = 3;
        layer.y = 4;
        ASSERT_TRUE(AllocPlane8(layer.mask, 40, 30));
        AddSelectionAndMasks(doc, 2);
        size_t masksBefore = 0;
        bool selectionBefore = false;
        int planesWidth = 0;
        // The writer receives the document as it was and returns whether the step was written. At
        // that moment `doc` already has the turned canvas, 50 wide, while `before` still holds the
        // planes at width 40 with the selection and both masks.
        const int done = CommitTurnedLayer(doc, layer, turned, [&](const CZDDoc* before) {
            masksBefore = before ? before->masks.size() : 0;
            selectionBefore = before && before->selection.data;
            planesWidth = before ? before->width : 0;
            EXPECT_EQ(doc.width, 50) << "the step is written from the turned canvas";
            return written ? 1 : 0;
        });
        EXPECT_EQ(done, written ? 1 : 0);
        EXPECT_EQ(masksBefore, 2u);
        EXPECT_TRUE(selectionBefore);
        EXPECT_EQ(planesWidth, 40) << "the planes of the canvas as it was";
        // The colours come from the layer when the step was written, and from the caller's
        // `turned` when it was refused. In both cases every alpha is 0xFFFF and the colour
        // channels equal the copy taken before the commit.
        const ImageBuffer16& colours = written ? layer.pixels : turned;
        ASSERT_EQ(colours.width, 50);
        ASSERT_EQ(colours.height, 45);
        for (uint32_t i = 0; i < colours.pixelCount; ++i)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(colours.data[size_t(i) * 4 + size_t(c)],
                          c == 3 ? 0xFFFF : result.data[size_t(i) * 4 + size_t(c)])
                    << "pixel " << i << " channel " << c;
        if (written) {
            EXPECT_EQ(doc.width, 50);
            EXPECT_EQ(doc.height, 45);
            EXPECT_EQ(layer.x, 0);
            EXPECT_EQ(layer.y, 0);
            EXPECT_EQ(layer.mask.data, nullptr);
            EXPECT_EQ(doc.selection.data, nullptr);
            EXPECT_TRUE(doc.masks.empty());
            EXPECT_EQ(turned.data, nullptr) << "the old picture freed";
        } else {
            EXPECT_TRUE(SameBytes(layer.pixels, opening));
            EXPECT_EQ(doc.width, 40);
            EXPECT_EQ(doc.height, 30);
            EXPECT_EQ(layer.x, 3);
            EXPECT_EQ(layer.y, 4);
            EXPECT_NE(layer.mask.data, nullptr);
            EXPECT_NE(doc.selection.data, nullptr);
            EXPECT_EQ(doc.masks.size(), 2u);
        }
        FreeImageBuffer(opening);
        FreeImageBuffer(turned);
        FreeImageBuffer(result);
    }
}

// Despite the test's name, the first part turns 30 degrees to check the record's layout and the
// opaque corners. The inner block ends the first world before the second one opens on a refilled
// picture.
TEST(FreeRotateDialog, NinetyDegreesRecordAndOpaqueCorners)
{
    ImageBuffer16 opening{};
    {
    DialogWorld w;
    FillPhoto(opening, 400, 300);
    w.OpenDocument(opening, false);
    auto d = OpenGeometry<CFreeRotateDlg>(w);
    ASSERT_NE(d, nullptr);
    d->m_autoCrop = 0;
    d->UpdateData(0);
    SetSlider(*d, CFreeRotateDlg::kSliderId, 30);
    WaitForPreview(w, *d);
    d->OnOK();
    ASSERT_TRUE(w.PumpUntil([&] { return d->Result() != 0; }));
    ASSERT_EQ(d->Result(), 1);
    for (uint32_t i = 0; i < w.Layer().pixelCount; ++i)
        ASSERT_EQ(w.Layer().data[size_t(i) * 4 + 3], 0xFFFF) << i;
    const uint16_t* corner = w.Layer().data;
    // At 30 degrees without crop, pixel (0,0) is a corner left by the turn, so its three colour
    // channels must be zero.
    EXPECT_EQ(corner[0] | corner[1] | corner[2], 0) << "corners left by the turn are opaque black";
    const std::vector<uint8_t> payload = PayloadOf(w.history.steps[1]);
    // The record is 24 bytes: a 16-bit size word at offset 0 equal to the length, the angle in
    // radians as a double at offset 8, the crop flag as an int32 at offset 16, and zero bytes at
    // 2..7 and 20..23.
    ASSERT_EQ(payload.size(), 24u);
    EXPECT_EQ(At<uint16_t>(payload, 0), 24);
    EXPECT_DOUBLE_EQ(At<double>(payload, 8), 30 * kPiUsed / 180);
    EXPECT_EQ(At<int32_t>(payload, 16), 0);
    for (size_t i : {2u, 3u, 4u, 5u, 6u, 7u, 20u, 21u, 22u, 23u})
        EXPECT_EQ(payload[i], 0) << i;
    FreeImageBuffer(opening);
    }

    // A quarter turn is exact: the document takes the turned size.
    DialogWorld w2;
    FillPhoto(opening, 400, 300);
    w2.OpenDocument(opening, false);
    auto q = OpenGeometry<CFreeRotateDlg>(w2);
    ASSERT_NE(q, nullptr);
    q->m_autoCrop = 0;
    q->UpdateData(0);
    SetSlider(*q, CFreeRotateDlg::kSliderId, 90);
    // No preview is waited for here; OK alone starts the final run.
    q->OnOK();
    ASSERT_TRUE(w2.PumpUntil([&] { return q->Result() != 0; }));
    EXPECT_EQ(w2.doc.width, 300);
    EXPECT_EQ(w2.doc.height, 400);
    // 90 * 3.1415926 / 180 = 1.5707963, the value stored for a quarter turn.
    EXPECT_DOUBLE_EQ(At<double>(PayloadOf(w2.history.steps[1]), 8), 1.5707963);
    FreeImageBuffer(opening);
}

// The slider first goes to 7 and its preview is waited for, then to `value`. At 0, OK must end as
// Cancel does (result 2), with no step and the planes kept; at 5 it commits and drops the
// selection and masks.
TEST(FreeRotateDialog, ZeroIsCancelAndOtherwiseSelectionAndMasksGo)
{
    for (bool barrel : {false, true}) {
        for (double value : {0.0, 5.0}) {
            SCOPED_TRACE(std::string(barrel ? "barrel " : "rotate ") + std::to_string(value));
            DialogWorld w;
            ImageBuffer16 opening{};
            FillPhoto(opening, 60, 40);
            w.OpenDocument(opening, false);
            AddSelectionAndMasks(w.doc, 2);
            // Copies the selection and masks before the dialog opens, so that what undo brings
            // back can be compared plane by plane.
            CZDDoc planes;
            ASSERT_TRUE(planes.CopyMasksFrom(w.doc));
            std::unique_ptr<CFreeRotateDlg> d;
            if (barrel)
                d = OpenGeometry<CBarrelDistortDlg>(w);
            else
                d = OpenGeometry<CFreeRotateDlg>(w);
            ASSERT_NE(d, nullptr);
            SetSlider(*d, CFreeRotateDlg::kSliderId, 7);
            WaitForPreview(w, *d);
            SetSlider(*d, CFreeRotateDlg::kSliderId, value);
            d->OnOK();
            ASSERT_TRUE(w.PumpUntil([&] { return d->Result() != 0; }));
            if (value == 0) {
                EXPECT_EQ(d->Result(), 2);
                EXPECT_EQ(w.history.steps.size(), 1u);
                EXPECT_TRUE(SameBytes(w.Layer(), opening));
                EXPECT_NE(w.doc.selection.data, nullptr);
                EXPECT_EQ(w.doc.masks.size(), 2u);
            } else {
                EXPECT_EQ(d->Result(), 1);
                EXPECT_EQ(w.history.steps.size(), 2u);
                EXPECT_EQ(w.doc.selection.data, nullptr);
                EXPECT_TRUE(w.doc.masks.empty());
                // Undo brings the dropped planes back as they were; redo drops them again.
                ASSERT_TRUE(w.history.GoToStep(0, StepReplay::Force));
                ASSERT_NE(w.doc.selection.data, nullptr);
                ASSERT_EQ(w.doc.selection.byteSize, planes.selection.byteSize);
                EXPECT_EQ(std::memcmp(w.doc.selection.data, planes.selection.data, planes.selection.byteSize), 0);
                ASSERT_EQ(w.doc.masks.size(), 2u);
                for (size_t i = 0; i < 2; ++i) {
                    const Plane8& got = w.doc.masks[i]->plane;
                    const Plane8& want = planes.masks[i]->plane;
                    ASSERT_EQ(got.byteSize, want.byteSize);
                    EXPECT_EQ(std::memcmp(got.data, want.data, want.byteSize), 0) << "mask " << i;
                    EXPECT_EQ(w.doc.masks[i]->x, planes.masks[i]->x);
                }
                ASSERT_TRUE(w.history.GoToStep(1, StepReplay::Force));
                EXPECT_EQ(w.doc.selection.data, nullptr);
                EXPECT_TRUE(w.doc.masks.empty());
            }
            FreeImageBuffer(opening);
        }
    }
}

// The 3000x2000 photo is previewed on a smaller copy fitted to the picture area with a 20-pixel
// margin: the copy fits in both directions and fills one of them.
TEST(FreeRotateDialog, PreviewTurnsTheDisplayCopyAndEndsOnTheLastValue)
{
    DialogWorld w;
    ImageBuffer16 opening{};
    FillPhoto(opening, 3000, 2000);
    w.OpenDocument(opening, false);
    auto d = OpenGeometry<CFreeRotateDlg>(w);
    ASSERT_NE(d, nullptr);
    const SRect area = d->PictureArea();
    const ImageBuffer16& source = d->PreviewSource();
    EXPECT_LE(source.width, area.Width() - 20);
    EXPECT_LE(source.height, area.Height() - 20);
    EXPECT_TRUE(source.width == area.Width() - 20 || source.height == area.Height() - 20) << "fitted";
    EXPECT_FALSE(d->JobInFlight()) << "no preview before the slider moves";
    // Five values are set in a row without waiting; only the last value's preview may remain.
    for (double v : {1.0, 2.5, 4.0, 7.5, 12.0})
        SetSlider(*d, CFreeRotateDlg::kSliderId, v);
    WaitForPreview(w, *d);
    RotateParams p;
    p.angle = 12.0 * kPiUsed / 180;
    ImageBuffer16 direct{};
    CRotate rotate;
    // The expected preview is CRotate run on the same display copy at 12 degrees, with the other
    // parameters left at their defaults and so uncropped.
    ASSERT_TRUE(RunDirect(rotate, &p, source, direct));
    EXPECT_TRUE(SameBytes(d->PreviewResult(), direct)) << "the last slider value, uncropped";
    EXPECT_EQ(d->m_params.cropToOpaque, 0) << "a preview is never cropped";
    EXPECT_TRUE(SameBytes(w.Layer(), opening)) << "previews leave the layer alone";
    d->OnCancel();
    // Cancelling after previews records no step.
    EXPECT_EQ(w.history.steps.size(), 1u);
    FreeImageBuffer(direct);
    FreeImageBuffer(opening);
}

TEST(FreeRotateDialog, GuidesStayOnThePictureAndChangeNothing)
{
    DialogWorld w;
    ImageBuffer16 opening{};
    FillPhoto(opening, 200, 100);
    w.OpenDocument(opening, false);
    auto d = OpenGeometry<CFreeRotateDlg>(w);
    ASSERT_NE(d, nullptr);
    const SRect r = d->PictureRect();
    ASSERT_GT(r.Width(), 0);
    const int gx = d->GuideX(), gy = d->GuideY();
    EXPECT_GE(gx, r.left);
    EXPECT_LE(gx, r.right);
    // A press 3 pixels right of the vertical guide, near the top, grabs that guide (drag mode 1).
    // Moves far outside the picture clamp it to the picture's left and right edges.
    d->OnLButtonDown(gx + 3, r.top + 2, 0);
    EXPECT_EQ(d->DragMode(), 1);
    d->OnMouseMove(-500, 0, 0);
    EXPECT_EQ(d->GuideX(), r.left);
    d->OnMouseMove(100000, 0, 0);
    EXPECT_EQ(d->GuideX(), r.right);
    d->OnLButtonUp(0, 0, 0);
    EXPECT_EQ(d->DragMode(), 0);
    // Near both lines the horizontal one wins.
    d->OnLButtonDown(d->GuideX() - 1, gy + 2, 0);
    EXPECT_EQ(d->DragMode(), 2);
    d->OnMouseMove(0, 100000, 0);
    EXPECT_EQ(d->GuideY(), r.bottom);
    d->OnCaptureReleased();
    EXPECT_EQ(d->DragMode(), 0);
    // Moving the guides starts no preview job.
    EXPECT_FALSE(d->JobInFlight());
    d->OnCancel();
    EXPECT_EQ(w.history.steps.size(), 1u);
    EXPECT_TRUE(SameBytes(w.Layer(), opening));
    FreeImageBuffer(opening);
}

TEST(FreeRotateDialog, TheGuidesCarryTheSharedHandleIcon)
{
    DialogWorld w;
    ImageBuffer16 opening{};
    FillPhoto(opening, 300, 200);
    w.OpenDocument(opening, false);
    auto d = OpenGeometry<CFreeRotateDlg>(w);
    ASSERT_NE(d, nullptr);
    // The dialog is pushed as modal and one frame is drawn so it has its picture. SetAllDirty(1)
    // then forces a full redraw into Image().
    w.t.window->PushModal(d.get());
    w.t.Frame();
    d->SetAllDirty(1);
    ASSERT_TRUE(d->OnDraw(1000));
    const ImageList8* icons = SharedIconFrames();
    // The test needs frame 12 of the shared icon list to exist and uses it as the handle icon.
    ASSERT_TRUE(icons && icons->size() > 12 && (*icons)[12]);
    const ImageBuffer8& icon = *(*icons)[12];
    const SRect r = d->PictureRect();
    const ImageBuffer8& image = d->Image();
    // The handles sit at the middle of each guide, the icon's top left 5 pixels up and left.
    for (SPoint at : {SPoint{d->GuideX(), (r.top + r.bottom) / 2}, SPoint{(r.left + r.right) / 2, d->GuideY()}}) {
        SCOPED_TRACE(std::to_string(at.x) + "," + std::to_string(at.y));
        int opaque = 0, notGuideGrey = 0;
        for (int y = 0; y < icon.height; ++y)
            for (int x = 0; x < icon.width; ++x) {
                const uint8_t* i = icon.data + (size_t(y) * icon.width + x) * 4;
                if (i[3] != 255)
                    continue;
                const int px = at.x - 5 + x, py = at.y - 5 + y;
                ASSERT_TRUE(px >= 0 && py >= 0 && px < image.width && py < image.height);
                const uint8_t* o = image.data + (size_t(py) * image.width + px) * 4;
                EXPECT_EQ(std::vector<uint8_t>(o, o + 3), std::vector<uint8_t>(i, i + 3)) << x << "," << y;
                ++opaque;
                notGuideGrey += !(i[0] == 0xE6 && i[1] == 0xE6 && i[2] == 0xE6);
            }
        EXPECT_GT(opaque, 10);
        EXPECT_GT(notGuideGrey, 0) << "the icon differs from a plain square of the guide's grey";
    }
    w.t.window->PopModal(d.get());
    d->OnCancel();
    FreeImageBuffer(opening);
}

// Each case is read under both ids, 8 for a turn and 10 for barrel correction, which share the
// 24-byte layout.
TEST(FreeRotateDialog, HostileStoredRecords)
{
    struct Case {
        uint16_t id;
        std::vector<uint8_t> bytes;
        StepReadResult result;
    };
    // A 24-byte record of zeros whose size word says 24 reads Ok.
    std::vector<uint8_t> good(24, 0);
    good[0] = 24;
    std::vector<uint8_t> nan = good;
    // Only bytes inside the double at offset 8 change, so the size word stays valid and the
    // refusal must come from the field check.
    nan[14] = 0xF8, nan[15] = 0x7F;
    std::vector<uint8_t> badSize = good;
    // A size word of 23 on 24 bytes is refused as SizeWord, while a block of only 23 bytes is
    // refused by its length.
    badSize[0] = 23;
    for (uint16_t id : {uint16_t(8), uint16_t(10)}) {
        for (const Case& c : {Case{id, good, StepReadResult::Ok}, Case{id, nan, StepReadResult::Field},
                              Case{id, badSize, StepReadResult::SizeWord},
                              Case{id, std::vector<uint8_t>(23, 0), StepReadResult::Length},
                              // a longer block is read by its size word: 0 names no record
                              Case{id, std::vector<uint8_t>(25, 0), StepReadResult::SizeWord}}) {
            SchemeStepRecord record;
            EXPECT_EQ(ReadSchemeStep(c.id, c.bytes.data(), c.bytes.size(), record), c.result) << id;
        }
    }
}

// The 2400x1600 photo keeps the final run going after OnOK returns, so Cancel or the dialog's
// destruction lands during it. Afterwards the picture, size, selection, mask and history must be
// as they were, with no algorithm error shown.
TEST(FreeRotateDialog, CancelOrTheDialogsEndDuringTheFinalRunChangeNothing)
{
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "dialog destroyed" : "Cancel");
        DialogWorld w;
        ImageBuffer16 opening{};
        FillPhoto(opening, 2400, 1600);
        w.OpenDocument(opening, false);
        AddSelectionAndMasks(w.doc, 1);
        auto d = OpenGeometry<CFreeRotateDlg>(w);
        ASSERT_NE(d, nullptr);
        d->m_autoCrop = 1;
        d->UpdateData(0);
        SetSlider(*d, CFreeRotateDlg::kSliderId, 21);
        WaitForPreview(w, *d);
        d->OnOK();
        EXPECT_TRUE(d->FinalStarted());
        if (destroy)
            d.reset();
        else
            d->OnCancel();
        w.Settle();
        if (d) {
            EXPECT_EQ(d->Result(), 2);
        }
        EXPECT_TRUE(SameBytes(w.Layer(), opening));
        EXPECT_EQ(w.doc.width, 2400);
        EXPECT_NE(w.doc.selection.data, nullptr);
        EXPECT_EQ(w.doc.masks.size(), 1u);
        EXPECT_EQ(w.history.steps.size(), 1u);
        EXPECT_EQ(w.Count(u"algorithmerror"), 0);
        d.reset();
        FreeImageBuffer(opening);
    }
}

// On a photo whose history holds the layer, the final turn gives the layer's rows back as it goes;
// stopped half way (by Cancel or by the dialog's end), the layer comes back from the history as it
// was, and OK again turns it whole.
TEST(FreeRotateDialog, ATurnStoppedHalfWayGetsTheLayerBackFromTheHistory)
{
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "dialog destroyed" : "Cancel");
        DialogWorld w;
        ImageBuffer16 opening{}, direct{};
        FillPhoto(opening, 3000, 2000);
        w.OpenDocument(opening, false);
        auto d = OpenGeometry<CFreeRotateDlg>(w);
        ASSERT_NE(d, nullptr);
        d->m_autoCrop = 0;
        d->UpdateData(0);
        SetSlider(*d, CFreeRotateDlg::kSliderId, 3);
        WaitForPreview(w, *d);
        d->OnOK();
        // Waits until the final run reports a progress of 50 or more, or ends. If it ended first
        // there was nothing to stop, and the test is skipped rather than failed.
        ASSERT_TRUE(w.PumpUntil([&] { return d->Progress() >= 50 || d->Result() != 0; }));
        if (d->Result() != 0)
            GTEST_SKIP() << "the turn ended before it could be stopped";
        if (destroy)
            d.reset();
        else
            d->OnCancel();
        w.Settle();
        // The layer equal to the opening picture shows that rows already given back were restored
        // from the history.
        EXPECT_TRUE(SameBytes(w.Layer(), opening)) << "the layer as it was";
        EXPECT_EQ(w.history.steps.size(), 1u);
        if (d) {
            EXPECT_EQ(d->Result(), 2);
            d.reset();
        }
        EXPECT_EQ(w.Count(u"algorithmerror"), 0);
        // Turned again, whole.
        d = OpenGeometry<CFreeRotateDlg>(w);
        ASSERT_NE(d, nullptr);
        d->m_autoCrop = 0;
        d->UpdateData(0);
        SetSlider(*d, CFreeRotateDlg::kSliderId, 3);
        WaitForPreview(w, *d);
        d->OnOK();
        ASSERT_TRUE(w.PumpUntil([&] { return d->Result() != 0; }));
        ASSERT_EQ(d->Result(), 1);
        RotateParams p;
        p.angle = 3 * kPiUsed / 180;
        CRotate algorithm;
        Expected(algorithm, &p, opening, direct);
        EXPECT_TRUE(SameBytes(w.Layer(), direct)) << "the turn of the picture as it was";
        d.reset();
        FreeImageBuffer(opening);
        FreeImageBuffer(direct);
    }
}

namespace {

// A fade step can be started by hand.
class FadingRotateDlg : public CFreeRotateDlg {
public:
    // Sets the fade's start tick to `now` and its end 500 ticks later, then stores the fading-in
    // state last.
    void StartFade(uint32_t now)
    {
        m_startTick.store(now);
        m_endTick.store(now + 500);
        m_animState.store(kFadingIn);
    }
};

} // namespace

// Each step of the opening fade repaints the whole dialog: the picture must follow every such
// repaint, not only the first, or the dialog ends its fade with an empty picture area.
TEST(FreeRotateDialog, TheOpeningFadeKeepsThePictureDrawn)
{
    DialogWorld w;
    ImageBuffer16 opening{};
    FillPhoto(opening, 300, 200);
    w.OpenDocument(opening, false);
    auto d = OpenGeometry<FadingRotateDlg>(w);
    ASSERT_NE(d, nullptr);
    w.t.window->PushModal(d.get());
    // Full opacity and one frame come first, so the picture bytes captured after a forced full
    // draw are what every later draw must show.
    d->SetOpacity(255);
    w.t.Frame(); // gives the dialog its picture
    const SRect r = d->PictureRect();
    ASSERT_GT(r.Width(), 0);
    auto pictureBytes = [&] {
        std::vector<uint8_t> bytes;
        const ImageBuffer8& image = d->Image();
        for (int y = r.top; y < r.bottom; ++y)
            bytes.insert(bytes.end(), image.data + (size_t(y) * image.width + r.left) * 4,
                         image.data + (size_t(y) * image.width + r.right) * 4);
        return bytes;
    };
    d->SetAllDirty(1);
    ASSERT_TRUE(d->OnDraw(1000));
    const std::vector<uint8_t> shown = pictureBytes();
    // Clearing the dirty marks after each draw means only the fade makes the next OnDraw repaint.
    // The times 1100, 1300 and 1600 fall at the start, the middle and after the end of a fade from
    // 1000 to 1500.
    d->SetAllDirty(0); // as the composer leaves it after the frame
    for (uint32_t t : {1100u, 1300u, 1600u}) {
        SCOPED_TRACE(t);
        if (t == 1100u)
            d->StartFade(1000);
        ASSERT_TRUE(d->OnDraw(t));
        EXPECT_EQ(pictureBytes(), shown) << "the picture is drawn after the fade's repaint";
        d->SetAllDirty(0);
    }
    d->OnCancel();
    w.t.window->PopModal(d.get());
    FreeImageBuffer(opening);
}
