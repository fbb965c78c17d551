// Deblur, anti-shake and sketch dialogs (see the header).
#include "dialogs/DeblurDialogs.h"

#include "algorithms/AlgorithmThread.h"
#include "dialogs/DialogSupport.h"
#include "dialogs/FilterPixels.h"
#include "dialogs/ProgressDialog.h"
#include "dialogs/SliderDialogSupport.h"
#include "imaging/ColourTables.h"
#include "imaging/ConvolutionKernel.h"
#include "imaging/Document.h"
#include "imaging/Draw8.h"
#include "ui/CheckBox.h"
#include "ui/MessageBox.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cmath>

namespace {

// Marks one of the blur-type radios by setting its text to "1" or "0"; a control that is missing
// or is not a check box is left alone.
void CheckRadio(CDialogSprite& d, int32_t id, bool checked)
{
    if (auto* r = dynamic_cast<CSCheckBox*>(d.GetControl(id)))
        r->SetText(checked ? u"1" : u"0");
}

// The progress box of the whole-picture run: the dialog composes the result itself (blend,
// opacity, its own mask), so the box must neither limit it to the selection nor touch the
// document.
class CDeblurProgress : public CProgDlg {
public:
    using CProgDlg::CProgDlg;
    CZDDoc* GetDocument() override { return nullptr; }
};

} // namespace

// Each of the 81 cells gets a weight. Type 0 takes a truncated Gaussian of the cell's squared
// distance from the centre cell (4, 4), with width 2x², where x = size / 6.5 + 0.5. Types 1 and 2
// count, out of a 4 x 4 grid of subsamples in the cell, those inside a disc of diameter `size`
// (lens) or inside a bar `size` long and 1 wide turned by `angle` (shake), so each of those
// weights is 0 to 16.
int32_t BuildDeblurKernel(int type, double size, double angle, int32_t* weights)
{
    static constexpr double kSub[4] = {-0.1875, -0.0625, 0.0625, 0.1875};
    // The constants are the filter's own: the probe and the records depend on them.
    const double x = size / 6.5 + 0.5, w = 2 * x * x;
    // Degrees to radians; c and s turn the cell offset into the bar's own axes for type 2.
    const double t = angle * 3.1415962 / 180, c = std::cos(t), s = std::sin(t);
    int32_t sum = 0;
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j) {
            int32_t weight = 0;
            if (type == 0) {
                const double d2 = double((j - 4) * (j - 4) + (i - 4) * (i - 4));
                // The centre cell always gets 32, since d2 is 0 there; the weights fall off with
                // distance from it.
                weight = int32_t(std::trunc(32 * std::pow(2.7188282, -d2 / w)));
            } else {
                for (double dv : kSub)
                    for (double du : kSub) {
                        const double u = (j - 4) + du, v = (i - 4) + dv;
                        // Example for shake at angle 0 and size 4: only row 4 passes the 0.5 width
                        // test. Columns 3 to 5 count all 16 subsamples, and columns 2 and 6 count
                        // 8 (u = ±1.8125 and ±1.9375 are below 2), so the sum is 64.
                        if (type == 1)
                            weight += std::sqrt(u * u + v * v) <= size / 2;
                        else
                            weight += std::fabs(u * c - v * s) < size / 2 && std::fabs(u * s + v * c) < 0.5;
                    }
            }
            weights[i * 9 + j] = weight;
            sum += weight;
        }
    // The sum becomes the convolution divisor; UpdateKernel refuses a sum of 0 or less.
    return sum;
}

int32_t SketchStrokeScale(int accuracy)
{
    // The slider's accuracy gives the exponent (100 - accuracy) * 4 / 100 + 2, and the + 0.5
    // before truncating rounds the power. Accuracy 75 gives 2^3 = 8, 100 gives 4 and 0 gives 64.
    return int32_t(std::trunc(std::pow(2.0, (100 - accuracy) * 4 / 100.0 + 2) + 0.5));
}

// ---- deblur ---------------------------------------------------------------------------------------

CDeblurDlg::CDeblurDlg() = default;

CDeblurDlg::~CDeblurDlg()
{
    // The job reads the kernel copy and the rectangle.
    StopJob();
    // The buffers are freed only after StopJob, so no job is left reading them.
    FreeImageBuffer(m_test);
    FreeImageBuffer(m_probe);
    FreeImageBuffer(m_whole);
}

int CDeblurDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return 0;
    // Without the test picture there is no probe, so the dialog fails to open.
    if (!LoadUiImage(UiImageFolder::Skin, u"blurtest.png", m_test) || !m_test.data)
        return 0;
    // The size slider runs 4 to 16 with divisor 2, which is the 2.0 to 8.0 pixels the kernel
    // builder takes.
    const SliderSetup sliders[] = {
        {kSizeId, 4, 16, 4, 2, u"px"},
        {kDirectionId, -90, 90, 0, 1, nullptr},
    };
    if (!SetUpSliders(*this, sliders, std::size(sliders)))
        return 0;
    m_blurType = 0;
    // Picture pixels one to one: the preview deconvolves what is shown.
    for (CSPicView* view : {&BeforeView(), &AfterView()}) {
        // The zoom lock is lifted just long enough to force zoom 1, then set again so the views
        // stay one to one.
        view->m_zoomLock = 0;
        view->SetZoom(1.0);
        view->m_zoomLock = 1;
        view->ToolBar().SetVisible(0);
    }
    UpdateBlurTypeButtons();
    UpdateKernel();
    return 1;
}

void CDeblurDlg::UpdateBlurTypeButtons()
{
    CheckRadio(*this, kGaussId, m_blurType == 0);
    CheckRadio(*this, kLensId, m_blurType == 1);
    CheckRadio(*this, kShakeId, m_blurType == 2);
    if (CSliderSprite* s = FindSlider(*this, kDirectionId)) {
        // Direction only affects the shake kernel, so the slider is usable only for blur type 2.
        s->SetEnabled(m_blurType == 2);
        s->SetAllDirty(1);
    }
    SetAllDirty(1);
}

int CDeblurDlg::UpdateKernel()
{
    CSliderSprite* size = FindSlider(*this, kSizeId);
    CSliderSprite* direction = FindSlider(*this, kDirectionId);
    if (!size || !direction)
        return 0;
    // max(1, …) keeps a zero divisor from dividing by zero.
    const double s = double(size->Value()) / std::max(1, size->Divisor());
    m_kernelSum = BuildDeblurKernel(m_blurType, s, double(direction->Value()), m_kernel.data());
    if (!m_test.data || m_kernelSum <= 0)
        return 0;
    ImageBuffer16 test16{}, blurred{};
    ImageBuffer8 probe{};
    const ConvolutionKernel kernel{m_kernel.data(), m_kernelSum, kKernelSide, kKernelSide, 4, 4};
    // The chain stops at the first failure. The two 16-bit buffers are freed either way, and the
    // probe is kept only on success.
    const bool made = AllocImage16(test16, m_test.width, m_test.height) && ConvertPixels8To16(m_test, test16) &&
                      kernel.ApplyImage16(test16, blurred) && AllocImage8(probe, m_test.width, m_test.height) &&
                      ConvertPixels16To8(blurred, probe);
    FreeImageBuffer(test16);
    FreeImageBuffer(blurred);
    if (!made) {
        FreeImageBuffer(probe);
        return 0;
    }
    {
        // The new probe replaces the old one under the dialog's lock. The old probe is freed here
        // and nowhere else.
        platform::ScopedLock lock(m_lock);
        FreeImageBuffer(m_probe);
        m_probe = probe;
    }
    SetAllDirty(1);
    RestartPreview();
    return 1;
}

CDeblurForDlg::Tile CDeblurDlg::VisibleRect()
{
    // The before view when it shows, else the after view: both show the same part.
    CSPicView& view = BeforeView().IsVisible() ? BeforeView() : AfterView();
    // The source rectangle is read under the view's own lock.
    platform::ScopedLock lock(view.Lock());
    const SRect s = view.Source();
    return {s.left, s.top, s.right, s.bottom};
}

void CDeblurDlg::StartJob()
{
    UpdateData(1);
    ImageBuffer16* target = TargetImage();
    if (!target)
        return;
    // The previous job of this object may still be leaving the worker: rectangle and weights
    // change only once it is idle.
    theAlgorithmThread.WaitIdle();
    // The job gets its own copy of the weights, so UpdateKernel can rewrite m_kernel while the job
    // runs.
    m_jobKernel = m_kernel;
    m_params = IterAntiBlurParams{};
    m_params.weights = m_jobKernel.data();
    m_params.width = m_params.height = kKernelSide;
    m_params.centreX = m_params.centreY = 4;
    m_params.divisor = m_kernelSum;
    m_params.iterations = 30;
    m_params.banded = 1;
    m_params.clampMode = 2;
    m_params.reserved = 0;
    m_workRect = VisibleRect();
    const CDeblurForDlg::Tile& r = m_workRect;
    const int w = BackupImage().width, h = BackupImage().height;
    // The preview counts as whole only when the shown rectangle covers the backup entirely. For
    // example, a source of 0,0,800,600 on an 800 x 600 picture counts.
    m_jobWhole = r.left <= 0 && r.top <= 0 && r.right >= w && r.bottom >= h;
    m_deblur.m_rect = m_workRect;
    // It is cleared until this job reports success in OnJobFinished.
    m_previewWhole = false;
    StartPreviewJob(&m_deblur, &m_params, sizeof m_params);
}

void CDeblurDlg::OnJobFinished(int jobId, int result)
{
    // Only a successful preview that covered the whole picture lets DeblurWholePicture skip its
    // run.
    if (jobId == kJobPreview)
        m_previewWhole = result > 0 && m_jobWhole;
    CFilterDialog::OnJobFinished(jobId, result);
}

int CDeblurDlg::DeblurWholePicture()
{
    SettleJobs();
    ImageBuffer16* target = TargetImage();
    // With no target, or a preview that already covers everything, there is nothing to run, and
    // that counts as success.
    if (!target || !target->data || m_previewWhole)
        return 1;
    // The whole run starts from the untouched backup, not from a target that holds a deblurred
    // patch.
    if (!CopyImage16(m_whole, BackupImage()))
        return 0;
    // The weights and the rectangle change only once the worker is idle, as in StartJob.
    theAlgorithmThread.WaitIdle();
    m_jobKernel = m_kernel;
    m_params.weights = m_jobKernel.data();
    m_params.divisor = m_kernelSum;
    m_deblur.m_rect = {0, 0, 0, 0}; // the whole picture
    int done = 0;
    {
        CDeblurProgress box(&m_deblur, &m_params, UiText(u"dlgDeblur"), &m_whole);
        if (CreateDialogFromTemplate(box, CDeblurProgress::kTemplateId))
            done = box.DoModal() == 1;
    }
    // The progress box was the listener; the dialog's own jobs report to the dialog again.
    g_pAlgorithmListener.store(this);
    if (!done)
        return 0;
    // Blended and masked as a preview is; the backup stays the picture before.
    const int composed = PutResultInTarget(m_whole);
    FreeImageBuffer(m_whole);
    AfterView().SetAllDirty(1);
    // After a composed whole run, a later OK or Apply does not deconvolve again.
    m_previewWhole = composed != 0;
    return composed;
}

int CDeblurDlg::Apply()
{
    // Apply is refused when the whole-picture run fails or is cancelled.
    if (!DeblurWholePicture())
        return 0;
    return CFilterDialog::Apply();
}

void CDeblurDlg::OnOK()
{
    // A failed or cancelled whole-picture run keeps the dialog open.
    if (!DeblurWholePicture())
        return;
    CFilterDialog::OnOK();
    if (Result() != 1)
        return;
    // The step is recorded only when the dialog closed with result 1.
    RecordHistoryStep(u"dlgDeblur", 0, nullptr, 0);
}

int CDeblurDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message) {
        const intptr_t p1 = message->param1;
        if (message->code == MSG_SLIDER_CHANGED) {
            UpdateKernel();
        } else if (message->code == MSG_CHECK && (p1 == kGaussId || p1 == kLensId || p1 == kShakeId)) {
            // Gauss gives 0 and shake gives 2; the remaining id, lens, gives 1.
            m_blurType = p1 == kGaussId ? 0 : p1 == kShakeId ? 2 : 1;
            UpdateBlurTypeButtons();
            UpdateKernel();
        } else if (message->code == MSG_VIEW_CHANGED && p1 == CSPicView::kViewDragEnded) {
            // A pan ended: the newly shown part is deconvolved.
            const int handled = CFilterDialog::OnSpriteMessage(message);
            RestartPreview();
            return handled;
        }
    }
    return CFilterDialog::OnSpriteMessage(message);
}

int CDeblurDlg::OnDraw(uint32_t time)
{
    const int drawn = CFilterDialog::OnDraw(time);
    const bool full = Repainted();
    // The probe is drawn only on a full repaint that drew something, and only when both images
    // exist.
    if (!full || !drawn || !m_image.data || !m_probe.data)
        return drawn;
    if (CSprite* place = GetControl(kProbeId)) {
        const SRect r = place->Rect();
        // The probe goes at the top-left of its placeholder control, at full opacity (256).
        BlendImage8(m_image, m_probe, r.left, r.top, false, 256);
        InvalidateRect(0, 0, 0, 0, 1);
    }
    return drawn;
}

// ---- anti-shake ----------------------------------------------------------------------------------

int CAntiShakeBlurDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return 0;
    UpdateData(1);
    RestartPreview();
    return 1;
}

void CAntiShakeBlurDlg::StartJob()
{
    // The algorithm runs with its own defaults.
    StartPreviewJob(&m_antiShake, nullptr, 0);
}

void CAntiShakeBlurDlg::OnJobDone(int jobId, int result)
{
    // A picture without small bright or dark details gives nothing to measure the shake on:
    // that is said, instead of the general failure.
    if (result == 0 && m_antiShake.m_points.empty()) {
        DialogMessage(u"antishakenopoints", kMbInformation, kMbOk);
        // As a cancel, the failure is passed on without the base class showing its general failure
        // message.
        result = kAlgorithmCancelled;
    }
    CFilterDialog::OnJobDone(jobId, result);
}

void CAntiShakeBlurDlg::OnOK()
{
    CFilterDialog::OnOK();
    if (Result() != 1)
        return;
    RecordHistoryStep(u"dlgAntiShakeblur", 0, nullptr, 0);
}

// ---- sketch ---------------------------------------------------------------------------------------

CSketchDlg::CSketchDlg()
{
    // Stroke size 16 is fixed here and again in StartJob.
    m_params.size = 16;
    m_colourful = 0;
}

int CSketchDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return 0;
    m_detail = FindSlider(*this, kDetailId);
    m_accuracy = FindSlider(*this, kAccuracyId);
    if (!m_detail || !m_accuracy)
        return 0;
    // Detail runs from 1 to 5 and accuracy from 0 to 100, both read back through their divisors in
    // StartJob.
    m_detail->SetRange(1, 5, 2, 1, nullptr);
    m_accuracy->SetRange(0, 100, 0, 1, nullptr);
    BindControl(kColourfulId, &m_colourful, kBindInt, 0, 0);
    UpdateData(0);
    // The notification starts the first preview.
    m_accuracy->SetValue(75, 1);
    return 1;
}

int CSketchDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message && (message->code == MSG_SLIDER_CHANGED || message->code == MSG_CHECK)) {
        // UpdateData(1) pulls the colourful check box into m_colourful before the restart.
        UpdateData(1);
        RestartPreview();
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CSketchDlg::StartJob()
{
    UpdateData(1);
    if (!m_detail || !m_accuracy)
        return;
    m_params.size = 16;
    m_params.colourful = m_colourful;
    // Accuracy goes through SketchStrokeScale, so 75 becomes a level step of 8.
    m_params.levelStep = SketchStrokeScale(m_accuracy->Value() / std::max(1, m_accuracy->Divisor()));
    m_params.detail = m_detail->Value() / std::max(1, m_detail->Divisor());
    StartPreviewJob(&m_sketch, &m_params, sizeof m_params);
}

void CSketchDlg::OnOK()
{
    CFilterDialog::OnOK();
    if (Result() != 1)
        return;
    RecordHistoryStep(u"dlgSketch", 0, nullptr, 0);
}
