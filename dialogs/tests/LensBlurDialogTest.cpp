// Lens blur: the depth values, the record in each depth mode, clicks into the depth preview, the
// aperture panel, Apply's reset, the canvas view under a visible upper layer, and OK with undo
// and redo against the algorithm run directly.
#include "dialogs/DeblurDialogs.h"
#include "dialogs/LensBlurDialog.h"
#include "dialogs/Launchers.h"

#include "FilterDialogsSupport.h"

#include <type_traits>

using namespace filtertest;

namespace {

// Copies the second byte of each four-byte pixel of the frame into a newly allocated plane of the
// same size; the caller frees the plane. The tests use it to compare a dialog's aperture shape
// with its source frame.
void GreenOf(const ImageBuffer8& frame, Plane8& plane)
{
    ASSERT_TRUE(AllocPlane8(plane, frame.width, frame.height));
    for (uint32_t i = 0; i < plane.byteSize; ++i)
        plane.data[i] = frame.data[size_t(i) * 4 + 1];
}

// Reads one byte of a row-major plane, whose rows are exactly width bytes long.
uint8_t At(const Plane8& p, int x, int y) { return p.data[size_t(y) * p.width + x]; }

} // namespace

// Each case names the depth mode, the focus point and horizon in thousandths of the picture (500
// is the middle), the focus slider, the radius and a pixel, and expects the blur radius stored for
// that pixel.
TEST(LensBlurDepth, RadiusPerPixelInTunnelAndHorizonModes)
{
    // Mode 1 is tunnel and mode 2 is horizon; the mode 0 call below shows plain mode builds no
    // plane.
    struct Case {
        const char* why;
        int mode, fx, fy, horizon;
        double focus, radius;
        int x, y;
        int expected;
    };
    // 200 x 100 picture.
    const Case cases[] = {
        {"tunnel: the focus point is sharp", 1, 500, 500, 500, 100, 8, 100, 50, 0},
        {"tunnel: the corner at depth 255 gets 2 x 8 x 0.85", 1, 500, 500, 500, 100, 8, 0, 0, 14},
        {"tunnel: focus 0 blurs the near part instead", 1, 500, 500, 500, 0, 8, 100, 50, 14},
        {"tunnel: focus 0 leaves the far corner sharp", 1, 500, 500, 500, 0, 8, 0, 0, 0},
        {"tunnel off centre: depth 255 at the focus point's far side", 1, 200, 300, 500, 100, 10, 199, 99, 16},
        {"horizon: above the line is depth 0, sharp at focus 100", 2, 0, 0, 500, 100, 8, 10, 10, 0},
        {"horizon: above the line, focus 0", 2, 0, 0, 500, 0, 8, 10, 10, 14},
        {"horizon: the line itself", 2, 0, 0, 500, 0, 8, 10, 50, 14},
        {"horizon: the bottom row, depth 249", 2, 0, 0, 500, 100, 8, 10, 99, 11},
        {"focus -10: the far corner half blurred", 1, 500, 500, 500, -10, 64, 0, 0, 64},
        {"largest radius, near", 1, 500, 500, 500, -10, 64, 100, 50, 128},
    };
    // The tunnel corner case gives 2 x 8 x 0.85 = 13.6, stored as 14. At focus -10 with radius 64,
    // the far corner gets 64 and the near centre gets 128, the largest value in these cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Plane8 plane{};
        ASSERT_EQ(BuildLensDepthPlane(plane, 200, 100, c.mode, c.fx, c.fy, c.horizon, c.focus, c.radius), 1);
        EXPECT_EQ(At(plane, c.x, c.y), c.expected);
        FreePlane8(plane);
    }
    Plane8 plane{};
    // The builder returns 0 both in plain mode and for a zero width. In each of these calls the
    // plane is left for the next call to fill.
    EXPECT_EQ(BuildLensDepthPlane(plane, 200, 100, 0, 500, 500, 500, 100, 8), 0) << "plain mode has no plane";
    EXPECT_EQ(BuildLensDepthPlane(plane, 0, 100, 1, 500, 500, 500, 100, 8), 0);
    // A 1 x 3000 layer: one column, every row its own depth.
    ASSERT_EQ(BuildLensDepthPlane(plane, 1, 3000, 2, 0, 0, 500, 100, 8), 1);
    // With the horizon at 500 on 3000 rows, the line falls at row 1500, so rows 0 and 1499 both
    // read depth 0. The bottom row, at focus 100, reads 13.
    EXPECT_EQ(At(plane, 0, 0), 0);
    EXPECT_EQ(At(plane, 0, 1499), 0) << "still above the line";
    EXPECT_EQ(At(plane, 0, 2999), 13);
    FreePlane8(plane);
}

// The dialog is driven to aperture 3, radius 5, highlight 40 and rotation 90, and the result must
// match CLensBlur run directly on the opening picture with the same record.
TEST(LensBlurDialog, OkUndoRedoEqualTheAlgorithmRunDirectly)
{
    CheckOkUndoRedo<CLensBlurDlg>(
        {.width = 90, .height = 70, .name = u"hisLensBlur", .fill = &FillLights},
        [](DialogWorld& w, CLensBlurDlg& d) {
            // A panel click with index 3 selects the fourth aperture. The pump delivers the posted
            // message before the sliders change.
            ASSERT_TRUE(::PostSpriteMessage(&d, MSG_PANEL_CLICK, 3, 0, &d.AperturePanel()));
            w.t.Pump();
            SetSlider(d, CLensBlurDlg::kRadiusId, 5);
            SetSlider(d, CLensBlurDlg::kHighlightId, 40);
            SetSlider(d, CLensBlurDlg::kRotationId, 90);
        },
        [](const ImageBuffer16& opening, CLensBlurDlg& d, ImageBuffer16& out) {
            Plane8 shape{};
            GreenOf(*d.Apertures()[3], shape);
            LensBlurParams p;
            p.shape = &shape;
            p.radius = 5;
            p.highlight = 40;
            // The record takes the slider's degrees in radians plus pi. With 90 degrees this is
            // pi/2 + pi. At slider 0 the record holds exactly pi, as the next test checks.
            p.rotation = 90 * 3.1415926536 * 2 / 360 + 3.1415926536;
            CLensBlur direct;
            ASSERT_TRUE(RunDirect(direct, &p, opening, out));
            FreePlane8(shape);
        });
}

TEST(LensBlurDialog, PlainModeSendsNoDepthAndTunnelClicksMoveTheFocus)
{
    DialogWorld w;
    ImageBuffer16 opening{};
    FillLights(opening, 120, 80);
    w.OpenDocument(opening, true);
    auto d = OpenDialog<CLensBlurDlg>(CLensBlurDlg::kTemplateId);
    ASSERT_NE(d, nullptr);
    WaitForPreview(w, *d);
    CSliderSprite* focus = FindSlider(*d, CLensBlurDlg::kFocusId);
    // The defaults are radius 8, a disabled focus slider, a hidden More control, no depth plane,
    // rotation pi and aperture 0.
    EXPECT_EQ(FindSlider(*d, CLensBlurDlg::kRadiusId)->Value(), 8);
    EXPECT_EQ(focus->Enabled(), 0) << "no focus in plain mode";
    EXPECT_EQ(d->GetControl(CLensBlurDlg::kMoreId)->IsVisible(), 0);
    EXPECT_EQ(d->m_params.depth, nullptr) << "plain mode sends no depth plane";
    EXPECT_EQ(d->m_params.radius, 8);
    EXPECT_DOUBLE_EQ(d->m_params.rotation, 3.1415926536);
    EXPECT_EQ(d->m_selectedAperture, 0);
    Plane8 frame0{};
    GreenOf(*d->Apertures()[0], frame0);
    // The shape sent to the job is the green channel of the selected aperture frame, byte for
    // byte.
    ASSERT_EQ(d->ShapePlane().byteSize, frame0.byteSize);
    EXPECT_EQ(std::memcmp(d->ShapePlane().data, frame0.data, frame0.byteSize), 0) << "the aperture's green channel";
    FreePlane8(frame0);
    // The panel: twelve shapes in two rows of six.
    const SRect panel = d->AperturePanel().Rect();
    // Twelve icons are laid out in two rows of six, so each icon's side is the smaller of a sixth
    // of the panel's width and half its height.
    EXPECT_EQ(d->IconSize(), std::min(panel.Width() / 6, panel.Height() / 2));
    EXPECT_EQ(d->Apertures().size(), 12u);
    // The depth preview fills its place.
    const SRect r = d->DepthRect();
    ASSERT_TRUE(d->DepthPreview().data);
    EXPECT_EQ(d->DepthPreview().width, r.Width());
    EXPECT_EQ(d->DepthPreview().height, r.Height());

    // A click in plain mode changes nothing.
    const SRect place = d->GetControl(CLensBlurDlg::kDepthPlaceId)->Rect();
    // A click inside the depth place in plain mode leaves the focus at its default of 500 and
    // starts no job.
    d->OnLButtonDown(place.left + 5, place.top + 5, 0);
    EXPECT_EQ(d->m_focusX, 500);
    EXPECT_FALSE(d->JobInFlight());

    // Tunnel from the depth menu.
    Send(w, d.get(), MSG_MENU_COMMAND, 201);
    EXPECT_EQ(d->m_depthMode, 1);
    EXPECT_EQ(focus->Enabled(), 1);
    EXPECT_EQ(std::u16string(static_cast<CSButton*>(d->GetControl(CLensBlurDlg::kDepthButtonId))->Caption()),
              std::u16string(UiText(u"depthTunnel")));
    WaitForPreview(w, *d);
    EXPECT_EQ(d->m_params.depth, &d->DepthPlane());
    d->OnLButtonDown(r.left + r.Width() / 4, r.top + r.Height() * 3 / 4, 0);
    // A click maps to thousandths of the depth preview. For example, a click 50 pixels into a
    // 200-wide preview sets m_focusX to 250.
    EXPECT_EQ(d->m_focusX, (r.Width() / 4) * 1000 / r.Width());
    EXPECT_EQ(d->m_focusY, (r.Height() * 3 / 4) * 1000 / r.Height());
    SetSlider(*d, CLensBlurDlg::kFocusId, 100);
    WaitForPreview(w, *d);
    Plane8 expected{};
    // The depth plane the job received must equal one built directly with the picture's size, the
    // clicked focus, horizon 500, focus 100 and radius 8.
    ASSERT_TRUE(BuildLensDepthPlane(expected, 120, 80, 1, d->m_focusX, d->m_focusY, 500, 100, 8));
    ASSERT_EQ(d->DepthPlane().byteSize, expected.byteSize);
    EXPECT_EQ(std::memcmp(d->DepthPlane().data, expected.data, expected.byteSize), 0) << "the job's depth plane";
    FreePlane8(expected);

    // Horizon: a click sets the line only.
    Send(w, d.get(), MSG_MENU_COMMAND, 202);
    const int fx = d->m_focusX;
    d->OnLButtonDown(r.left + 2, r.top + r.Height() / 5, 0);
    EXPECT_EQ(d->m_horizon, (r.Height() / 5) * 1000 / r.Height());
    EXPECT_EQ(d->m_focusX, fx);
    WaitForPreview(w, *d);

    // Apply resets radius, rotation and highlight; the aperture and depth stay.
    ASSERT_TRUE(::PostSpriteMessage(d.get(), MSG_PANEL_CLICK, 7, 0, &d->AperturePanel()));
    w.t.Pump();
    WaitForPreview(w, *d);
    ASSERT_EQ(d->Apply(), 1);
    EXPECT_EQ(FindSlider(*d, CLensBlurDlg::kRadiusId)->Value(), 1);
    EXPECT_EQ(FindSlider(*d, CLensBlurDlg::kRotationId)->Value(), 0);
    EXPECT_EQ(FindSlider(*d, CLensBlurDlg::kHighlightId)->Value(), 0);
    EXPECT_EQ(d->m_selectedAperture, 7);
    EXPECT_EQ(d->m_depthMode, 2);
    WaitForPreview(w, *d);
    d->OnCancel();
    // Cancel after Apply restores the opening layer, and the history still holds only its one
    // step, so Apply made no committed change.
    EXPECT_TRUE(SameBytes(w.Layer(), opening)) << "Cancel after Apply";
    EXPECT_EQ(w.history.steps.size(), 1u);
    FreeImageBuffer(opening);
}

TEST(LensBlurDialog, AVisibleLayerAboveOpensOnTheCanvas)
{
    // Layer 0 is made current under layer 1. When layer 1 is visible the dialog opens in the
    // canvas view; when it is hidden it opens in the after view.
    for (bool visible : {true, false}) {
        SCOPED_TRACE(visible ? "visible" : "hidden");
        DialogWorld w;
        ImageBuffer16 opening{};
        FillPhoto(opening, 60, 40);
        w.OpenDocument(opening, true);
        w.doc.SetCurrentLayer(0);
        w.doc.GetLayer(1)->visible = visible ? 1 : 0;
        auto d = OpenDialog<CLensBlurDlg>(CLensBlurDlg::kTemplateId);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->ViewMode(), visible ? int(kViewCanvas) : int(kViewAfter));
        WaitForPreview(w, *d);
        d->OnCancel();
        FreeImageBuffer(opening);
    }
    EXPECT_TRUE(HasEditorDialog(13009));
}

// A layer of one column: every filter of these dialogs opens, previews and commits or says why.
TEST(RestorationDialogs, AOnePixelWideLayer)
{
    // The dialog type arrives through a std::type_identity tag, so one generic lambda can run the
    // same checks on four dialog classes.
    auto check = [](auto tag, const char* name) {
        using Dialog = typename decltype(tag)::type;
        SCOPED_TRACE(name);
        DialogWorld w;
        ImageBuffer16 opening{};
        // A 1 x 3000 layer: each filter must preview it, and OK must keep its size and add exactly
        // one history step that undo can return from.
        FillPhoto(opening, 1, 3000);
        w.OpenDocument(opening, true);
        auto d = OpenDialog<Dialog>(Dialog::kTemplateId);
        ASSERT_NE(d, nullptr);
        WaitForPreview(w, *d);
        d->OnOK();
        EXPECT_EQ(d->Result(), 1);
        EXPECT_EQ(w.Layer().width, 1);
        EXPECT_EQ(w.Layer().height, 3000);
        EXPECT_EQ(w.history.steps.size(), 2u);
        // Forcing a replay to step 0 must bring back the opening bytes exactly.
        ASSERT_TRUE(w.history.GoToStep(0, StepReplay::Force));
        EXPECT_TRUE(SameBytes(w.Layer(), opening)) << "undo";
        FreeImageBuffer(opening);
    };
    check(std::type_identity<CLensBlurDlg>{}, "lens blur");
    check(std::type_identity<CDeblurDlg>{}, "deblur");
    check(std::type_identity<CSketchDlg>{}, "sketch");
    check(std::type_identity<CAntiShakeBlurDlg>{}, "anti-shake");
}
