// Spot metering and white balance by a click (see the header).
#include "dialogs/ClickSampleDialog.h"

#include "dialogs/CurveDialog.h"
#include "imaging/TextRender.h"
#include "ui/UiResources.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cmath>

CClickDlg::CClickDlg() = default;

CClickDlg::~CClickDlg()
{
    StopJob();
}

int CClickDlg::DiscRadius(double screenPixels) const
{
    double zoom = const_cast<CClickDlg*>(this)->BeforeView().Zoom();
    if (!(zoom > 0))
        zoom = 1;
    const double r = std::trunc(screenPixels / zoom);
    if (!(r >= 1))
        return 1;
    return r > kMaxRadius ? kMaxRadius : int(r);
}

bool CClickDlg::SampleDisc(int x, int y, int radius, std::array<uint16_t, 4>& out) const
{
    const ImageBuffer16& picture = const_cast<CClickDlg*>(this)->BackupImage();
    if (!picture.data || x < 0 || y < 0 || x >= picture.width || y >= picture.height)
        return false;
    // Only pixels inside the picture count, so a click at the edge is not darkened.
    const std::array<uint16_t, 4> mean = SampleDiscAverage(picture, std::max(1, radius), x, y);
    if (mean[3] == 0)
        return false;
    out = mean;
    return true;
}

int CClickDlg::InitDialog(const char16_t* tipKey, const char16_t* captionKey)
{
    m_tip = UiText(tipKey);
    if (m_tip.size() > kMaxTip - 1)
        m_tip = m_tip.substr(0, kMaxTip - 3) + u"..";
    m_captionKey = captionKey;
    if (!CFilterDialog::OnInitDialog())
        return 0;
    m_tipControl = dynamic_cast<CSStaticText*>(GetControl(kTipId));
    if (!m_tipControl || !m_tipControl->SetTextResult(m_tip.c_str()))
        return 0;
    SetViewMode(kViewBefore);
    static platform::CustomCursor pick;
    static const bool loaded = LoadProgramCursor(kPickCursor, 16, 15, pick) != 0;
    BeforeView().m_clickReporting = 1;
    BeforeView().m_programCursor = loaded ? &pick : nullptr;
    // The caption: at most the dialog's width less 40 pixels.
    const char16_t* caption = UiText(captionKey);
    ImageBuffer8 image{};
    if (!RenderTextLocked(caption, image, nullptr, 0, std::max(1, Width() - 40), nullptr))
        return 0;
    platform::ScopedLock lock(m_lock);
    FreeImageBuffer(m_captionImage);
    m_captionImage = image;
    CopyTextBounded(m_caption, 256, caption);
    return 1;
}

int CClickDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->code == MSG_VIEW_CHANGED && message->param1 == CSPicView::kViewClicked &&
        message->sender == &BeforeView() && !PickMode()) {
        const uint32_t at = uint32_t(message->param2);
        OnPictureClick(int(at & 0xFFFF), int(at >> 16));
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CClickDlg::OnJobDone(int jobId, int result)
{
    CFilterDialog::OnJobDone(jobId, result);
    SetAllDirty(1);
    // The first good result shows before and after side by side; a mode chosen later stays.
    if (result == 1 && ViewMode() == kViewBefore)
        SetViewMode(kViewSideBySide);
}

void CClickDlg::RecordStep()
{
    if (Result() == 1)
        RecordHistoryStep(m_captionKey, 0, nullptr, 0);
}

// ---- spot metering ----

int CSpotMeteringDlg::OnInitDialog()
{
    return InitDialog(u"SpotMeteringTip", u"SpotMetering");
}

void CSpotMeteringDlg::OnPictureClick(int x, int y)
{
    std::array<uint16_t, 4> s{};
    if (!SampleDisc(x, y, DiscRadius(16.0), s))
        return;
    std::copy(s.begin(), s.end(), m_sample);
    RestartPreview();
}

void CSpotMeteringDlg::StartJob()
{
    // Nothing is metered before a spot was clicked.
    if (m_sample[3] == 0)
        return;
    StartPreviewJob(&m_algorithm, m_sample, sizeof m_sample);
}

void CSpotMeteringDlg::OnOK()
{
    CFilterDialog::OnOK();
    RecordStep();
}

// ---- white balance ----

int CWBDlg::OnInitDialog()
{
    return InitDialog(u"WBTip", u"WhiteBalance");
}

void CWBDlg::OnPictureClick(int x, int y)
{
    std::array<uint16_t, 4> s{};
    if (!SampleDisc(x, y, DiscRadius(1.0), s))
        return;
    // The clicked colour is the reference: the mode word says "given colour".
    m_sample[0] = s[0];
    m_sample[1] = s[1];
    m_sample[2] = s[2];
    m_sample[3] = WhiteBalanceGiven;
    RestartPreview();
}

void CWBDlg::StartJob()
{
    // Before a usable click the mode word is 0: the automatic white balance.
    StartPreviewJob(&m_algorithm, m_sample, sizeof m_sample);
}

void CWBDlg::OnOK()
{
    CFilterDialog::OnOK();
    RecordStep();
}
