// Add-noise dialog (see the header).
#include "dialogs/AddNoiseDialog.h"

#include "dialogs/SliderDialogSupport.h"
#include "imaging/Draw8.h"
#include "ui/CheckBox.h"
#include "ui/RenderWindow.h"
#include "ui/UiSeams.h"

#include <algorithm>

CAddNoiseDialog::CAddNoiseDialog() = default;

// The lock is taken because the render thread reads m_thumbnail under it in DrawCentrePicker, so
// the buffer is never freed while it is being blended.
CAddNoiseDialog::~CAddNoiseDialog()
{
    platform::ScopedLock lock(Lock());
    FreeImageBuffer(m_thumbnail);
}

int CAddNoiseDialog::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return 0;
    // Initialisation fails when the indicator strip does not load or holds no frame, because the
    // picker always draws frame 0 as its marker.
    if (!LoadUiImageStrip(UiImageFolder::Basic, u"indicator.png", kMarkerFrame, m_markers) || m_markers.size() < 1)
        return 0;
    const SliderSetup sliders[] = {
        {kGrainId, 0, 100, 0, 1, nullptr},
        {kScratchesId, 0, 100, 0, 1, nullptr},
        {kDarkCornersId, 0, 100, 0, 1, nullptr},
        {kFadeId, 0, 100, 0, 1, nullptr},
    };
    if (!SetUpSliders(*this, sliders, std::size(sliders)))
        return 0;
    CSprite* picker = GetControl(kPickerId);
    if (!picker)
        return 0;
    // The picker's rectangle is kept before the control is hidden; it bounds the thumbnail, the
    // black backdrop and every click and cursor test.
    m_pickerArea = picker->Rect();
    // The dialog draws the picker itself and takes its clicks.
    picker->SetVisible(0);
    UpdateBaseRadios();
    BuildThumbnail();
    // No job until the first change.
    return 1;
}

void CAddNoiseDialog::UpdateBaseRadios()
{
    // For the film box the text is "1" exactly when m_base is 1, and for photo paper exactly when
    // it is not; m_base 0 gives film "0" and paper "1".
    for (int32_t id : {kFilmId, kPhotoPaperId})
        if (auto* r = dynamic_cast<CSCheckBox*>(GetControl(id)))
            r->SetText((id == kFilmId) == (m_base == 1) ? u"1" : u"0");
    SetAllDirty(1);
}

void CAddNoiseDialog::BuildThumbnail()
{
    const ImageBuffer16& backup = BackupImage();
    const int64_t bw = m_pickerArea.Width(), bh = m_pickerArea.Height();
    SRect fitted{};
    ImageBuffer8 thumb{};
    if (backup.data && bw > 0 && bh > 0) {
        const int64_t w = backup.width, h = backup.height;
        fitted = m_pickerArea;
        // The cross-multiplied aspect ratios avoid a division. With a 200×100 box and a 400×400
        // photo, 40000 < 80000, so the photo is narrower: its width at full height is 400*100/400
        // = 100, and the margin is (200-100)/2 = 50 on each side.
        if (w * bh < bw * h) {
            const int margin = int((bw - w * bh / h) / 2);
            fitted.left += margin;
            fitted.right -= margin;
        } else {
            const int margin = int((bh - bw * h / w) / 2);
            fitted.top += margin;
            fitted.bottom -= margin;
        }
        // A very narrow photo still gets a picture one pixel wide.
        fitted.right = std::max(fitted.right, fitted.left + 1);
        fitted.bottom = std::max(fitted.bottom, fitted.top + 1);
        // If the resize fails, the rectangle is emptied, so InPicture rejects every point.
        if (!ResizeImage16To8(backup, thumb, fitted.Width(), fitted.Height(), 2))
            fitted = {};
    }
    // The new thumbnail and its rectangle are swapped in together under the lock, so the render
    // thread never pairs one picture with the other's rectangle.
    platform::ScopedLock lock(Lock());
    FreeImageBuffer(m_thumbnail);
    m_thumbnail = thumb;
    m_pictureRect = fitted;
    SetAllDirty(1);
}

void CAddNoiseDialog::OnApplied()
{
    // Applying changes the backup image, so the picture is rebuilt from it.
    BuildThumbnail();
}

SRect CAddNoiseDialog::PictureRect() const
{
    platform::ScopedLock lock(Lock());
    return m_pictureRect;
}

bool CAddNoiseDialog::InPicture(int x, int y) const
{
    const SRect r = PictureRect();
    // An empty rectangle, left when there is no thumbnail, makes every point miss.
    return r.right > r.left && x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

int CAddNoiseDialog::OnDraw(uint32_t time)
{
    const int drawn = CFilterDialog::OnDraw(time);
    if (drawn)
        DrawCentrePicker();
    return drawn;
}

void CAddNoiseDialog::DrawCentrePicker()
{
    // Render thread, under the dialog's lock (taken again: it is re-entrant).
    platform::ScopedLock lock(Lock());
    if (!m_image.data || m_pickerArea.right <= m_pickerArea.left)
        return;
    const SRect a = m_pickerArea;
    // The whole picker area is filled black first, so the margins around the fitted picture stay
    // black.
    FillRect8(m_image, {a.left, a.top, a.right, a.bottom}, 0x000000, 255);
    if (m_thumbnail.data) {
        const SRect r = m_pictureRect;
        BlendImage8(m_image, m_thumbnail, r.left, r.top, false, 256);
        if (m_markers.size() > 0)
            BlendImage8(m_image, *m_markers[0], r.left + r.Width() * m_markerX / 100 - 5,
                        r.top + m_markerY * r.Height() / 100 - 5, false, 256);
    }
    InvalidateRect(a.left, a.top, a.right, a.bottom, 1);
}

int CAddNoiseDialog::OnSetCursor(int x, int y)
{
    if (InPicture(x, y) && m_window) {
        m_window->SetCursor(platform::StandardCursor::Cross);
        return 1;
    }
    return CFilterDialog::OnSetCursor(x, y);
}

void CAddNoiseDialog::OnMouseMove(int x, int y, uint32_t flags)
{
    CFilterDialog::OnMouseMove(x, y, flags);
    if (InPicture(x, y))
        OnSetCursor(x, y);
}

void CAddNoiseDialog::OnLButtonDown(int x, int y, uint32_t flags)
{
    CFilterDialog::OnLButtonDown(x, y, flags);
    if (!InPicture(x, y))
        return;
    const SRect r = PictureRect();
    // InPicture guarantees a non-empty rectangle, so the divisions are safe and the results run
    // from 0 to 99. For left 50, width 100 and x 125, m_centreX is 75.
    m_centreX = (x - r.left) * 100 / r.Width();
    m_centreY = (y - r.top) * 100 / r.Height();
    {
        // Only the marker copies are read by the render thread; the centre values stay on the UI
        // thread for StartJob.
        platform::ScopedLock lock(Lock());
        m_markerX = m_centreX;
        m_markerY = m_centreY;
    }
    SetAllDirty(1);
    if (UpdateData(1))
        RestartPreview();
}

int CAddNoiseDialog::OnSpriteMessage(SpriteMessage* message)
{
    if (message) {
        const intptr_t p1 = message->param1;
        if (message->code == MSG_SLIDER_CHANGED) {
            if (UpdateData(1))
                RestartPreview();
        } else if (message->code == MSG_CHECK && (p1 == kFilmId || p1 == kPhotoPaperId)) {
            // A check on either box sets the base: film gives 1 and photo paper gives 0.
            m_base = p1 == kFilmId ? 1 : 0;
            UpdateBaseRadios();
            RestartPreview();
        }
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CAddNoiseDialog::StartJob()
{
    if (!UpdateData(1))
        return;
    // The record is reset for each job, and the sliders are read directly, not through member
    // fields.
    m_params = AddSomethingParams{};
    m_params.grain = SliderValue(*this, kGrainId);
    m_params.fade = SliderValue(*this, kFadeId);
    m_params.baseMode = m_base;
    m_params.scratches = SliderValue(*this, kScratchesId);
    m_params.darkCorners = SliderValue(*this, kDarkCornersId);
    m_params.centreX = m_centreX;
    m_params.centreY = m_centreY;
    m_ranOnce = true;
    StartPreviewJob(&m_algorithm, &m_params, sizeof m_params);
}

void CAddNoiseDialog::OnOK()
{
    // OK before any change still gives the layer the result of the record it stores.
    if (!m_ranOnce)
        RestartPreview();
    CFilterDialog::OnOK();
    // The history step is recorded only when the base accepted OK with result 1.
    if (Result() != 1)
        return;
    RecordHistoryStep(u"hisAddNoise", kStepId, SchemeStepRecord(m_params));
}
