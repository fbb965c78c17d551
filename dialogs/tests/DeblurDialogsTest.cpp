// Deblur, anti-shake and sketch: the kernels and stroke scales, the deblur window and the whole
// picture at OK, OK with undo and redo against each algorithm run directly, and steps without id
// named after their captions.
#include "dialogs/DeblurDialogs.h"
#include "dialogs/Launchers.h"
#include "ui/CheckBox.h"

#include "FilterDialogsSupport.h"

using namespace filtertest;

namespace {

// The 81 weights are a 9 x 9 grid stored row after row, so row r is weights r * 9 to r * 9 + 8.
std::vector<int32_t> Row(const int32_t* k, int row) { return std::vector<int32_t>(k + row * 9, k + row * 9 + 9); }

// Column `column` takes one weight from each of the nine rows, at the same offset.
std::vector<int32_t> Column(const int32_t* k, int column)
{
    std::vector<int32_t> c;
    for (int i = 0; i < 9; ++i)
        c.push_back(k[i * 9 + column]);
    return c;
}

// The deblur record as the dialog fills it, for a direct run.
IterAntiBlurParams DeblurRecord(const int32_t* kernel, int32_t sum)
{
    IterAntiBlurParams p;
    // Only the pointer is stored, so the kernel must stay alive while the record is used.
    p.weights = kernel;
    p.width = p.height = 9;
    // Centre (4, 4) is the middle cell of the 9 x 9 grid. The divisor is the kernel's sum, so the
    // weights are normalised by it, and the other fields repeat what the dialog's record is
    // asserted to hold.
    p.centreX = p.centreY = 4;
    p.divisor = sum;
    p.iterations = 30;
    p.banded = 1;
    p.clampMode = 2;
    p.reserved = 0;
    return p;
}

bool DeblurDirect(const ImageBuffer16& opening, const int32_t* kernel, int32_t sum, ImageBuffer16& out)
{
    // This runs the dialog's deblur algorithm over the whole opened picture with the same record.
    // Its result is what the preview and OK must match.
    CDeblurForDlg direct;
    const IterAntiBlurParams p = DeblurRecord(kernel, sum);
    return RunDirect(direct, &p, opening, out);
}

} // namespace

TEST(DeblurKernel, GaussianLensAndShakeKernels)
{
    struct Case {
        const char* why;
        int type;
        double size, angle;
        int32_t sum; // -1: not checked
        std::vector<int32_t> middleRow, middleColumn;
    };
    const std::vector<int32_t> none(9, 0);
    // Worked sums: the Gaussian's middle row gives 1 + 14 + 32 + 14 + 1 = 62 of its 116. The lens
    // gives 16 + 4 * 8 = 48. Shake at 0 degrees gives 8 + 16 + 8 = 32. Shake at 8 px gives 8 + 7 *
    // 16 + 8 = 128.
    const Case cases[] = {
        {"Gaussian 2 px", 0, 2.0, 0, 116, {0, 0, 1, 14, 32, 14, 1, 0, 0}, {0, 0, 1, 14, 32, 14, 1, 0, 0}},
        {"lens focus 2 px: the centre and its four neighbours", 1, 2.0, 0, 48, {0, 0, 0, 8, 16, 8, 0, 0, 0},
         {0, 0, 0, 8, 16, 8, 0, 0, 0}},
        {"shake 2 px at 0 degrees: a horizontal line", 2, 2.0, 0, 32, {0, 0, 0, 8, 16, 8, 0, 0, 0}, {0, 0, 0, 0, 16, 0, 0, 0, 0}},
        {"shake 2 px at 90 degrees: a vertical line", 2, 2.0, 90, 32, {0, 0, 0, 0, 16, 0, 0, 0, 0}, {0, 0, 0, 8, 16, 8, 0, 0, 0}},
        {"shake 8 px at 90 degrees", 2, 8.0, 90, 128, {0, 0, 0, 0, 16, 0, 0, 0, 0}, {8, 16, 16, 16, 16, 16, 16, 16, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        int32_t k[81];
        // The returned sum is also checked against a fresh total of all 81 weights.
        const int32_t sum = BuildDeblurKernel(c.type, c.size, c.angle, k);
        int32_t total = 0;
        for (int32_t v : k)
            total += v;
        EXPECT_EQ(sum, total) << "the sum is the weights' sum";
        if (c.sum >= 0) {
            EXPECT_EQ(sum, c.sum);
        }
        EXPECT_EQ(Row(k, 4), c.middleRow);
        EXPECT_EQ(Column(k, 4), c.middleColumn);
        if (c.type == 2 && c.angle == 90) {
            // At 90 degrees the shake is a vertical line, so every column but the middle one is
            // all zeros.
            for (int j : {0, 1, 2, 3, 5, 6, 7, 8})
                EXPECT_EQ(Column(k, j), none) << "only the middle column at 90 degrees, column " << j;
        }
    }
    int32_t lens[81];
    BuildDeblurKernel(1, 2.0, 0, lens);
    // The lens kernel is checked cell by cell. Manhattan distance 0 from the centre gives 16,
    // distance 1 gives 8, and all other cells are 0.
    for (int i = 0; i < 81; ++i) {
        const int di = std::abs(i / 9 - 4), dj = std::abs(i % 9 - 4);
        EXPECT_EQ(lens[i], di + dj == 0 ? 16 : di + dj == 1 ? 8 : 0) << "cell " << i;
    }
}

TEST(SketchDialog, StrokeScalesAndTheRecordSentAfterTheColourfulBox)
{
    struct Case {
        int accuracy;
        int32_t scale;
    };
    // Accuracies 100, 75, 50 and 0 give stroke scales 4, 8, 16 and 64.
    for (const Case& c : {Case{100, 4}, Case{75, 8}, Case{50, 16}, Case{0, 64}})
        EXPECT_EQ(SketchStrokeScale(c.accuracy), c.scale) << c.accuracy;

    std::vector<uint8_t> payload;
    // The step's record is copied into payload. An empty payload after OK means the sketch step
    // carries no record.
    CheckOkUndoRedo<CSketchDlg>(
        {.width = 90, .height = 70, .name = u"dlgSketch", .payload = &payload},
        [](DialogWorld& w, CSketchDlg& d) {
            EXPECT_EQ(FindSlider(d, CSketchDlg::kAccuracyId)->Value(), 75) << "at opening";
            EXPECT_EQ(FindSlider(d, CSketchDlg::kDetailId)->Value(), 2);
            WaitForPreview(w, d);
            // The dialog's opening accuracy of 75 matches a levelStep of 8, the stroke scale for
            // 75.
            EXPECT_EQ(d.m_params.levelStep, 8) << "the first preview runs without a change";
            auto* box = dynamic_cast<CSCheckBox*>(d.GetControl(CSketchDlg::kColourfulId));
            ASSERT_NE(box, nullptr);
            // The box's text is set to 1 along with sending the check message with 1.
            box->SetText(u"1");
            Send(w, &d, MSG_CHECK, CSketchDlg::kColourfulId, 1);
            // Either a job is running or a restart waits for the running one, so a preview follows
            // the change.
            EXPECT_TRUE(d.JobInFlight() || d.RestartPending()) << "the box restarts the preview";
            WaitForPreview(w, d);
            EXPECT_EQ(d.m_params.size, 16);
            EXPECT_EQ(d.m_params.levelStep, 8);
            EXPECT_EQ(d.m_params.colourful, 1);
            EXPECT_EQ(d.m_params.detail, 2);
        },
        [](const ImageBuffer16& opening, CSketchDlg&, ImageBuffer16& out) {
            // The direct run uses the four values asserted in the dialog's record after the box
            // was checked.
            SketchParams p;
            p.size = 16, p.levelStep = 8, p.colourful = 1, p.detail = 2;
            CSketchSim direct;
            ASSERT_TRUE(RunDirect(direct, &p, opening, out));
        });
    EXPECT_TRUE(payload.empty()) << "a step without record";
}

TEST(AntiShakeDialog, RunsAtOpeningAndOkIsOneUndoableStep)
{
    CheckOkUndoRedo<CAntiShakeBlurDlg>(
        {.width = 260, .height = 200, .name = u"dlgAntiShakeblur", .fill = &FillLights},
        [](DialogWorld&, CAntiShakeBlurDlg& d) { EXPECT_TRUE(d.JobInFlight()) << "the job starts as the dialog opens"; },
        [](const ImageBuffer16& opening, CAntiShakeBlurDlg&, ImageBuffer16& out) {
            CAntiShakeBlur direct;
            // The anti-shake algorithm takes no record, so it is run with null parameters.
            ASSERT_TRUE(RunDirect(direct, nullptr, opening, out));
        });
}

TEST(AntiShakeDialog, APictureWithoutFeaturePointsSaysWhy)
{
    // Flat and smooth pictures hold no small bright or dark spot to measure the shake on.
    struct Case {
        const char* what;
        uint16_t (*pixel)(int x, int y, int c);
    };
    // Flat grey has no variation at all. The ramp rises by 150 per column, from 10000 to 48850 at
    // x = 259, which fits 16 bits but has no spot.
    const Case cases[] = {
        {"flat grey", [](int, int, int c) -> uint16_t { return c == 3 ? 65535 : 30000; }},
        {"a soft ramp", [](int x, int, int c) -> uint16_t { return c == 3 ? 65535 : uint16_t(10000 + 150 * x); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogWorld w;
        ImageBuffer16 opening{};
        ASSERT_TRUE(AllocImage16(opening, 260, 200));
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 260; ++x)
                for (int k = 0; k < 4; ++k)
                    opening.data[(size_t(y) * 260 + x) * 4 + k] = c.pixel(x, y, k);
        w.OpenDocument(opening);
        auto d = OpenDialog<CAntiShakeBlurDlg>(CAntiShakeBlurDlg::kTemplateId);
        ASSERT_NE(d, nullptr);
        WaitForPreview(w, *d);
        // Exactly one message is shown, and its key says that no feature points were found.
        ASSERT_EQ(w.messages.size(), 1u);
        EXPECT_EQ(w.messages[0].key, u"antishakenopoints");
        d->OnCancel();
        FreeImageBuffer(opening);
    }
}

TEST(DeblurDialog, OpensGaussianAtTwoPixelsWithTheProbeAndTheViewsAtZoomOne)
{
    DialogWorld w;
    ImageBuffer16 opening{};
    FillPhoto(opening, 160, 120);
    w.OpenDocument(opening, true);
    auto d = OpenDialog<CDeblurDlg>(CDeblurDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    WaitForPreview(w, *d);
    CSliderSprite* size = FindSlider(*d, CDeblurDlg::kSizeId);
    CSliderSprite* direction = FindSlider(*d, CDeblurDlg::kDirectionId);
    // A value of 4 over a divisor of 2 is the 2 px Gaussian, whose kernel sums to 116.
    EXPECT_EQ(size->Value(), 4);
    EXPECT_EQ(size->Divisor(), 2);
    EXPECT_EQ(d->m_blurType, 0);
    EXPECT_EQ(d->m_kernelSum, 116);
    EXPECT_EQ(direction->Enabled(), 0) << "no direction for a Gaussian blur";
    // Both views stay at zoom 1 even when asked for 2, and their toolbars are hidden.
    for (CSPicView* v : {&d->BeforeView(), &d->AfterView()}) {
        EXPECT_EQ(v->Zoom(), 1.0);
        v->SetZoom(2.0);
        EXPECT_EQ(v->Zoom(), 1.0) << "the zoom is locked";
        EXPECT_EQ(v->ToolBar().IsVisible(), 0);
    }
    // The probe: the test picture blurred by the kernel.
    const ImageBuffer8& test = d->TestPicture();
    // The probe is the test picture blurred by the current kernel. It has the same size but
    // different bytes.
    const ImageBuffer8& probe = d->ProbePicture();
    ASSERT_TRUE(probe.data);
    EXPECT_EQ(probe.width, test.width);
    EXPECT_EQ(probe.height, test.height);
    EXPECT_NE(std::memcmp(probe.data, test.data, probe.byteSize), 0);

    // The record as sent.
    EXPECT_EQ(d->m_params.size, 44);
    // The record sent with the job: a 9 x 9 kernel centred at (4, 4), divided by its sum, with 30
    // iterations.
    EXPECT_EQ(d->m_params.width, 9);
    EXPECT_EQ(d->m_params.height, 9);
    EXPECT_EQ(d->m_params.centreX, 4);
    EXPECT_EQ(d->m_params.centreY, 4);
    EXPECT_EQ(d->m_params.divisor, 116);
    EXPECT_EQ(d->m_params.iterations, 30);
    EXPECT_EQ(d->m_params.banded, 1);
    EXPECT_EQ(d->m_params.clampMode, 2);
    EXPECT_EQ(d->m_params.reserved, 0);
    // The picture fits the views, so the preview covers all of it and must equal a direct run over
    // the whole picture.
    EXPECT_TRUE(d->PreviewIsWhole()) << "a small picture is shown whole";
    ImageBuffer16 direct{};
    ASSERT_TRUE(DeblurDirect(opening, d->m_kernel.data(), 116, direct));
    EXPECT_TRUE(SameBytes(w.Layer(), direct)) << "the preview is the deconvolution";

    struct Step {
        int32_t radio;
        int type;
        int32_t sum;
        bool directionEnabled;
    };
    // Switching radio buttons rebuilds the kernel at once. Only shake enables the direction
    // slider, and the next preview's divisor follows the new sum.
    for (const Step& s : {Step{CDeblurDlg::kShakeId, 2, 32, true}, Step{CDeblurDlg::kLensId, 1, 48, false},
                          Step{CDeblurDlg::kGaussId, 0, 116, false}}) {
        Send(w, d.get(), MSG_CHECK, s.radio, 1);
        EXPECT_EQ(d->m_blurType, s.type);
        EXPECT_EQ(d->m_kernelSum, s.sum);
        EXPECT_EQ(direction->Enabled() != 0, s.directionEnabled) << s.radio;
        WaitForPreview(w, *d);
        EXPECT_EQ(d->m_params.divisor, s.sum) << "the job got the new kernel";
    }
    Send(w, d.get(), MSG_CHECK, CDeblurDlg::kShakeId, 1);
    // Shake at 90 degrees gives the same vertical line as the kernel test.
    SetSlider(*d, CDeblurDlg::kDirectionId, 90);
    WaitForPreview(w, *d);
    EXPECT_EQ(Row(d->m_kernel.data(), 4), (std::vector<int32_t>{0, 0, 0, 0, 16, 0, 0, 0, 0}));
    EXPECT_EQ(Column(d->m_kernel.data(), 4), (std::vector<int32_t>{0, 0, 0, 8, 16, 8, 0, 0, 0}));
    // Cancel gives back the opened picture.
    d->OnCancel();
    EXPECT_TRUE(SameBytes(w.Layer(), opening));
    FreeImageBuffer(opening);
    FreeImageBuffer(direct);
}

TEST(DeblurDialog, PreviewCoversTheShownPartAndOkDeblursTheWholePicture)
{
    DialogWorld w;
    // A small page: the views show only part of the picture.
    w.pageArea = {0, 40, 640, 400};
    // The page area is small, so a 420 x 330 picture does not fit and the preview covers only what
    // is shown.
    ImageBuffer16 opening{};
    FillPhoto(opening, 420, 330);
    w.OpenDocument(opening, true);
    auto d = OpenDialog<CDeblurDlg>(CDeblurDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    WaitForPreview(w, *d);
    EXPECT_FALSE(d->PreviewIsWhole());
    // The work rectangle equals the after view's source rectangle, with right and bottom
    // exclusive, and it is narrower than the picture.
    const CDeblurForDlg::Tile r = d->m_workRect;
    const SRect shown = d->AfterView().Source();
    EXPECT_EQ(r, (CDeblurForDlg::Tile{shown.left, shown.top, shown.right, shown.bottom})) << "the shown part";
    ASSERT_GT(r.right - r.left, 0);
    ASSERT_LT(r.right - r.left, 420);
    // Outside the window the layer is the opening picture.
    const ImageBuffer16& layer = w.Layer();
    // This compares all four 16-bit samples of one pixel, 8 bytes, between the layer and the
    // opened picture.
    auto same = [&](int x, int y) {
        return std::memcmp(layer.data + (size_t(y) * 420 + x) * 4, opening.data + (size_t(y) * 420 + x) * 4, 8) == 0;
    };
    int changedInside = 0;
    // Some pixel inside the rectangle must have changed, and every pixel outside it must be
    // untouched.
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            changedInside += !same(x, y);
    EXPECT_GT(changedInside, 0);
    for (int y = 0; y < 330; ++y)
        for (int x = 0; x < 420; ++x)
            if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) {
                ASSERT_TRUE(same(x, y)) << x << "," << y;
            }

    // A pan restarts the preview for the part now shown.
    d->AfterView().ScrollTo(420, 330);
    // The pan toward the bottom-right only takes effect when the after view reports the end of a
    // drag. The restarted preview then covers the new source rectangle.
    ASSERT_TRUE(::PostSpriteMessage(d.get(), MSG_VIEW_CHANGED, CSPicView::kViewDragEnded, 0, &d->AfterView()));
    w.t.Pump();
    WaitForPreview(w, *d);
    const SRect moved = d->AfterView().Source();
    EXPECT_EQ(d->m_workRect, (CDeblurForDlg::Tile{moved.left, moved.top, moved.right, moved.bottom}));
    EXPECT_NE(d->m_workRect, r);

    // OK: the whole picture, through the progress box, then one step.
    d->OnOK();
    // OK deblurs the whole picture rather than the last shown part, so the layer equals the direct
    // run over all of it.
    ASSERT_EQ(d->Result(), 1);
    ImageBuffer16 direct{};
    ASSERT_TRUE(DeblurDirect(opening, d->m_kernel.data(), 116, direct));
    EXPECT_TRUE(SameBytes(w.Layer(), direct)) << "the whole picture is deblurred";
    ASSERT_EQ(w.history.steps.size(), 2u);
    // The step has tag 0 and no payload. Its name is the dialog caption's text.
    EXPECT_EQ(w.history.steps[1].tag, 0);
    EXPECT_EQ(w.history.steps[1].payloadLength, 0);
    EXPECT_EQ(std::u16string(w.history.steps[1].name), std::u16string(UiText(u"dlgDeblur")));
    // Forced replay to step 0 and back to step 1 checks undo and redo.
    ASSERT_TRUE(w.history.GoToStep(0, StepReplay::Force));
    EXPECT_TRUE(SameBytes(w.Layer(), opening)) << "undo";
    ASSERT_TRUE(w.history.GoToStep(1, StepReplay::Force));
    EXPECT_TRUE(SameBytes(w.Layer(), direct)) << "redo";
    FreeImageBuffer(opening);
    FreeImageBuffer(direct);
}

// OK deblurs the whole picture and mixes it into the layer through the mask against the picture
// before, which the preview of the shown part must not have touched.
TEST(DeblurDialog, OkThroughTheSelectionMixesTheWholePictureWithThePictureBefore)
{
    // Each pass first runs the preview of a part, then commits the whole picture, once through
    // Apply followed by Cancel and once through OK.
    for (const bool applyFirst : {false, true}) {
        SCOPED_TRACE(applyFirst ? "Apply, then Cancel" : "OK");
        DialogWorld w;
        w.pageArea = {0, 40, 640, 400};
        constexpr int W = 420, H = 330;
        ImageBuffer16 opening{};
        FillPhoto(opening, W, H);
        w.OpenDocument(opening, true);
        ASSERT_TRUE(AllocPlane8(w.doc.selection, W, H));
        // The mask is split into thirds of the width: 0 below x 140, 90 below x 280, and 255
        // beyond.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                w.doc.selection.data[y * W + x] = uint8_t(x < W / 3 ? 0 : x < 2 * W / 3 ? 90 : 255);
        auto d = OpenDialog<CDeblurDlg>(CDeblurDlg::kTemplateId);
        ASSERT_NE(d, nullptr);
        WaitForPreview(w, *d);
        ASSERT_FALSE(d->PreviewIsWhole());
        // The preview must leave the backup, the picture before, untouched, since the final mix
        // reads it.
        EXPECT_TRUE(SameBytes(d->BackupImage(), opening)) << "the preview left the picture before alone";
        ImageBuffer16 direct{}, expected{};
        ASSERT_TRUE(DeblurDirect(opening, d->m_kernel.data(), d->m_kernelSum, direct));
        // The mask's mix, pixel by pixel: 0 the picture before, 255 the result, between them
        // the colours moved from the result towards the picture before, alpha the result's.
        ASSERT_TRUE(CopyImage16(expected, direct));
        // Worked at mask 90: a result of 30000 over a before value of 20000 gives 30000 + (-10000
        // * 165) / 255 = 30000 - 6470 = 23530, truncated toward zero.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int m = w.doc.selection.data[y * W + x];
                uint16_t* e = expected.data + (size_t(y) * W + x) * 4;
                const uint16_t* b = opening.data + (size_t(y) * W + x) * 4;
                // At mask 0 all four samples come from the picture before. Otherwise only the
                // colours move, and alpha stays the result's.
                for (int c = 0; c < 4; ++c)
                    if (m == 0)
                        e[c] = b[c];
                    else if (c < 3)
                        e[c] = uint16_t(e[c] + (int(b[c]) - int(e[c])) * (255 - m) / 255);
            }
        if (applyFirst) {
            // Apply writes the mixed whole picture and makes it the new backup. Cancel still
            // restores the opening picture and adds no step.
            ASSERT_TRUE(d->Apply());
            EXPECT_TRUE(SameBytes(w.Layer(), expected)) << "the whole picture, mixed";
            EXPECT_TRUE(SameBytes(d->BackupImage(), expected)) << "Apply: the result is the new before";
            d->OnCancel();
            EXPECT_TRUE(SameBytes(w.Layer(), opening)) << "Cancel";
            EXPECT_EQ(w.history.steps.size(), 1u);
        } else {
            d->OnOK();
            ASSERT_EQ(d->Result(), 1);
            EXPECT_TRUE(SameBytes(w.Layer(), expected)) << "the whole picture, mixed";
            ASSERT_EQ(w.history.steps.size(), 2u);
            // A mixed result has no record, so its step carries tag 0.
            EXPECT_EQ(w.history.steps[1].tag, 0) << "a masked result has no record";
            ASSERT_TRUE(w.history.GoToStep(0, StepReplay::Force));
            EXPECT_TRUE(SameBytes(w.Layer(), opening)) << "undo";
        }
        for (ImageBuffer16* b : {&opening, &direct, &expected})
            FreeImageBuffer(*b);
    }
}

TEST(DeblurDialog, OkUndoRedoOnAOneLayerPhotoAndTheLaunchers)
{
    // On a one-layer photo, the Gaussian size is set to 3 px after the opening preview. The direct
    // run rebuilds the same kernel and checks the dialog's sum against it.
    CheckOkUndoRedo<CDeblurDlg>(
        {.width = 200, .height = 150, .twoLayers = false, .name = u"dlgDeblur"},
        [](DialogWorld& w, CDeblurDlg& d) {
            WaitForPreview(w, d);
            SetSlider(d, CDeblurDlg::kSizeId, 3.0);
        },
        [](const ImageBuffer16& opening, CDeblurDlg& d, ImageBuffer16& out) {
            int32_t k[81];
            const int32_t sum = BuildDeblurKernel(0, 3.0, 0, k);
            EXPECT_EQ(d.m_kernelSum, sum);
            ASSERT_TRUE(DeblurDirect(opening, k, sum, out));
        });
    // Each of these editor ids has a registered dialog.
    for (int id : {13020, 13021, 13032})
        EXPECT_TRUE(HasEditorDialog(id)) << id;
}

TEST(DeblurDialog, AMissingTestPictureKeepsTheDialogClosed)
{
    DialogWorld w;
    ImageBuffer16 opening{};
    FillPhoto(opening, 40, 30);
    w.OpenDocument(opening);
    // The image source is replaced so that loading blurtest.png fails and every other image loads
    // from the program folder.
    SetUiImageSource([](UiImageFolder folder, const char16_t* name, ImageBuffer8& out) {
        if (std::u16string(name) == u"blurtest.png")
            return 0;
        return ProgramFolderImage(folder, name, out);
    });
    // Without its test picture the dialog does not open.
    EXPECT_EQ(OpenDialog<CDeblurDlg>(CDeblurDlg::kTemplateId), nullptr);
    // The normal image source is restored before anything else runs, so later dialogs load their
    // images again. The layer stays as it was opened.
    SetUiImageSource(&ProgramFolderImage);
    EXPECT_TRUE(SameBytes(w.Layer(), opening));
    FreeImageBuffer(opening);
}
