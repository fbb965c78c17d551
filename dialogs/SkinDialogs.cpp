// Skin smoothing and purple fringe dialogs (see the header).
#include "dialogs/SkinDialogs.h"

#include "dialogs/CurveDialog.h"
#include "dialogs/SliderDialogSupport.h"
#include "imaging/ColourTables.h"
#include "ui/CheckBox.h"
#include "ui/UiResources.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cstring>

namespace {

// This index in the curvetool.png strip is the dropper icon. Build and ShowColour both do nothing
// when the strip has no usable frame at this index.
constexpr int kDropperFrame = 4;

} // namespace

bool SampleDropperColour(const ImageBuffer16& picture, int radius, int x, int y, uint16_t colour[4])
{
    // A point outside the picture, or a picture without pixels, returns false and leaves the
    // caller's colour untouched.
    if (!picture.data || x < 0 || y < 0 || x >= picture.width || y >= picture.height)
        return false;
    const std::array<uint16_t, 4> mean = SampleDiscAverage(picture, radius, x, y);
    // A zero fourth channel in the disc mean counts as no opaque pixel, and the caller keeps its
    // current colour.
    if (mean[3] == 0)
        return false;
    // All four channels are copied, including the fourth.
    std::copy(mean.begin(), mean.end(), colour);
    return true;
}

// ---- the dropper ----

CDropperPanel::~CDropperPanel()
{
    // The swatch is this panel's own modified copy of the frame, freed together with the panel.
    FreeImageBuffer(m_swatch);
}

int CDropperPanel::Build(CDialogSprite& dialog, const SRect& place, int32_t itemId, uint8_t kind, int itemWidth,
                         int itemHeight)
{
    // The skin folder is tried first and the basic folder second. Build fails only if neither
    // yields the strip.
    if (!LoadUiImageStrip(UiImageFolder::Skin, u"curvetool.png", 24, m_icons) &&
        !LoadUiImageStrip(UiImageFolder::Basic, u"curvetool.png", 24, m_icons))
        return 0;
    if (m_icons.size() <= size_t(kDropperFrame) || !m_icons[kDropperFrame])
        return 0;
    if (!m_panel.Create(&dialog, nullptr, CSkinCleanDlg::kDropperPanelId, 2, place.left, place.top,
                        place.left + itemWidth, place.top + itemHeight))
        return 0;
    m_panel.m_background.store(0);
    dialog.AddChild(&m_panel);
    m_built = true;
    m_itemId = itemId;
    // m_built is set before AddItem, so even when adding the item fails, Release still detaches
    // and releases the panel.
    return m_panel.AddItem(itemId, kind, u"", u"", m_icons[kDropperFrame], 0, 0, itemWidth, itemHeight);
}

void CDropperPanel::Release(CDialogSprite& dialog, int flag)
{
    // Release does nothing before a successful Build or after an earlier Release.
    if (!m_built)
        return;
    dialog.RemoveChild(&m_panel);
    m_panel.ReleaseResources(flag);
    m_built = false;
}

void CDropperPanel::ShowColour(const uint16_t colour[4])
{
    if (!m_built || m_icons.size() <= size_t(kDropperFrame) || !m_icons[kDropperFrame])
        return;
    // The panel may still draw the old swatch: it gets the frame first, then the new copy.
    m_panel.SetItemIcon(m_itemId, m_icons[kDropperFrame]);
    ImageBuffer8 copy{};
    {
        platform::ScopedLock lock(m_panel.Lock());
        // The old swatch is freed under the panel's lock, after the item has been pointed back at
        // the plain frame.
        FreeImageBuffer(m_swatch);
    }
    // If the copy fails, the item keeps showing the plain frame and m_swatch stays empty.
    if (!CopyImage8(copy, *m_icons[kDropperFrame]))
        return;
    uint8_t c[4];
    // The 16-bit colour is converted once. Its first three bytes fill the top-left 8 x 8 pixels,
    // or fewer on a smaller icon, with 4 bytes per pixel.
    ConvertPixel16To8(colour, c);
    for (int y = 0; y < 8 && y < copy.height; ++y)
        for (int x = 0; x < 8 && x < copy.width; ++x) {
            uint8_t* q = copy.data + (size_t(y) * size_t(copy.width) + size_t(x)) * 4;
            q[0] = c[0];
            q[1] = c[1];
            q[2] = c[2];
            // The fourth byte is forced to 255, so the swatch is drawn opaque even when the picked
            // colour's fourth channel is lower.
            q[3] = 255;
        }
    {
        platform::ScopedLock lock(m_panel.Lock());
        // The finished copy is stored under the lock, and only then does the item point at it.
        m_swatch = copy;
    }
    m_panel.SetItemIcon(m_itemId, &m_swatch);
    m_panel.SetAllDirty(1);
}

// ---- skin smoothing ----

CSkinCleanDlg::CSkinCleanDlg() = default;

CSkinCleanDlg::~CSkinCleanDlg()
{
    // The preview job is stopped before the dropper and base resources go.
    StopJob();
    CSkinCleanDlg::ReleaseResources(1);
}

void CSkinCleanDlg::ReleaseResources(int flag)
{
    // The dropper panel leaves the child list before the base releases the dialog's resources.
    m_dropper.Release(*this, flag);
    CFilterDialog::ReleaseResources(flag);
}

int CSkinCleanDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return 0;
    const SliderSetup sliders[] = {
        {kPinkId, 0, 100, 0, 1, nullptr},
        {kLightId, -3, 7, 0, 1, nullptr},
        {kRadiusId, 1, 16, 4, 1, nullptr},
        {kAmountId, 0, 100, 50, 1, nullptr},
    };
    // A slider missing from the template makes init fail.
    if (!SetUpSliders(*this, sliders, std::size(sliders)))
        return 0;
    // Both check boxes must exist and be check boxes before their values are bound.
    if (!dynamic_cast<CSCheckBox*>(GetControl(kNrMethodId)) || !dynamic_cast<CSCheckBox*>(GetControl(kTextureId)))
        return 0;
    // The check boxes are bound to unsigned members. FillRecord's UpdateData(1) reads them back,
    // and UpdateData(0) in init writes them out.
    BindControl(kNrMethodId, &m_nrMethod, kBindUnsigned, 0, 0);
    BindControl(kTextureId, &m_fakeTexture, kBindUnsigned, 0, 0);
    CSprite* place = GetControl(kDropperPlaceId);
    if (!place)
        return 0;
    const SRect p = place->Rect();
    // The item is square: the place's width is passed as both width and height.
    if (!m_dropper.Build(*this, p, kDropperItemId, 2, p.Width(), p.Width()))
        return 0;
    // The swatch starts with the default skin colour.
    UpdateSkinSwatch();
    UpdateData(0);
    RestartPreview();
    return 1;
}

void CSkinCleanDlg::UpdateSkinSwatch()
{
    m_dropper.ShowColour(m_skin);
}

bool CSkinCleanDlg::FillRecord()
{
    // If the controls cannot be read, false is returned and m_params keeps its previous contents.
    if (!UpdateData(1))
        return false;
    // The record is reset first, so every field not set below has its default value on each call.
    m_params = SkinCleanParams{};
    m_params.radius = SliderValue(*this, kRadiusId);
    m_params.amount = SliderValue(*this, kAmountId);
    m_params.lighten = SliderValue(*this, kLightId);
    m_params.pink = SliderValue(*this, kPinkId);
    // Any nonzero check box value becomes 1.
    m_params.noiseReduction = m_nrMethod ? 1 : 0;
    m_params.grain = m_fakeTexture ? 1 : 0;
    // All four skin channels are copied, including the fourth.
    std::memcpy(m_params.skin, m_skin, sizeof m_skin);
    return true;
}

int CSkinCleanDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message) {
        const intptr_t p1 = message->param1;
        switch (message->code) {
        case MSG_SLIDER_CHANGED: RestartPreview(); break;
        case MSG_CHECK:
            if (p1 == kNrMethodId || p1 == kTextureId)
                RestartPreview();
            break;
        case MSG_PANEL_CLICK:
            if (message->sender == &m_dropper.Panel() && p1 == kDropperItemId) {
                // Arms the dropper, or disarms it without a change.
                SetPickMode(!PickMode());
                m_dropper.Panel().SetItemChecked(kDropperItemId, PickMode());
            }
            break;
        case MSG_VIEW_CHANGED:
            // A view click counts only while the dropper is armed. Picking is disarmed before
            // sampling, so a click that yields no colour also ends picking.
            if (p1 == CSPicView::kViewClicked && PickMode()) {
                SetPickMode(false);
                m_dropper.Panel().SetItemChecked(kDropperItemId, 0);
                // param2 carries x in its low 16 bits and y in its high 16 bits. For example, 200
                // * 65536 + 100 gives x 100 and y 200.
                const uint32_t at = uint32_t(message->param2);
                // The colour is sampled from the backup picture, so the preview's own output does
                // not affect the picked colour.
                if (SampleDropperColour(BackupImage(), kSampleRadius, int(at & 0xFFFF), int(at >> 16), m_skin)) {
                    UpdateSkinSwatch();
                    RestartPreview();
                }
                // The dialog is redrawn even when sampling failed, because the dropper item was
                // unchecked above.
                SetAllDirty(1);
            }
            break;
        default: break;
        }
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CSkinCleanDlg::StartJob()
{
    // No job starts when the controls cannot be read.
    if (!FillRecord())
        return;
    StartPreviewJob(&m_algorithm, &m_params, sizeof m_params);
}

int CSkinCleanDlg::Apply()
{
    if (!CFilterDialog::Apply())
        return 0;
    // The applied picture is the new before: the tone and amount start again; radius, the
    // method and the texture stay.
    for (auto [id, value] : {std::pair{kPinkId, 0}, std::pair{kLightId, 0}, std::pair{kAmountId, 50}})
        if (CSliderSprite* s = FindSlider(*this, id))
            s->SetValue(value, 1);
    return 1;
}

void CSkinCleanDlg::OnOK()
{
    CFilterDialog::OnOK();
    // The record is filled from the controls as they stand at OK, and nothing is recorded when
    // they cannot be read.
    if (Result() != 1 || !FillRecord())
        return;
    RecordHistoryStep(u"hisSkin", kStepId, SchemeStepRecord(m_params));
}

// ---- purple fringe ----

CPurpleFringeDlg::CPurpleFringeDlg() = default;

CPurpleFringeDlg::~CPurpleFringeDlg()
{
    // The preview job is stopped before the dropper and base resources go.
    StopJob();
    CPurpleFringeDlg::ReleaseResources(1);
}

void CPurpleFringeDlg::ReleaseResources(int flag)
{
    m_dropper.Release(*this, flag);
    CFilterDialog::ReleaseResources(flag);
}

int CPurpleFringeDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return 0;
    const SliderSetup sliders[] = {
        {kRedId, -100, 100, 0, 1, nullptr},
        {kBlueId, -100, 100, 0, 1, nullptr},
    };
    // The red and blue sliders run from -100 to 100. A missing slider or mode check box makes init
    // fail.
    if (!SetUpSliders(*this, sliders, std::size(sliders)))
        return 0;
    if (!dynamic_cast<CSCheckBox*>(GetControl(kFringeModeId)) ||
        !dynamic_cast<CSCheckBox*>(GetControl(kAberrationModeId)))
        return 0;
    CSprite* place = GetControl(kDropperPlaceId);
    if (!place)
        return 0;
    // The dropper item has a fixed size of 40 x 40.
    if (!m_dropper.Build(*this, place->Rect(), kDropperItemId, 1, 40, 40))
        return 0;
    // This sets the mode marks, the slider and dropper states and the swatch for the starting
    // fringe mode.
    UpdateControls();
    RestartPreview();
    return 1;
}

void CPurpleFringeDlg::UpdateControls()
{
    // Each mode box's text is set to "1" or "0" to match m_mode, so exactly one of the pair is
    // marked.
    if (auto* r = dynamic_cast<CSCheckBox*>(GetControl(kFringeModeId)))
        r->SetText(m_mode == 0 ? u"1" : u"0");
    if (auto* r = dynamic_cast<CSCheckBox*>(GetControl(kAberrationModeId)))
        r->SetText(m_mode == 1 ? u"1" : u"0");
    // The red and blue sliders are enabled only in aberration mode 1.
    for (int32_t id : {kRedId, kBlueId})
        if (CSliderSprite* s = FindSlider(*this, id)) {
            s->SetEnabled(m_mode == 1);
            s->SetAllDirty(1);
        }
    const int enabled = m_mode == 0 ? 1 : 0;
    PanelItem* item = m_dropper.Panel().FindItem(kDropperItemId);
    // The dropper item's state is changed and the panel redrawn only when its enabled state
    // differs from the mode's.
    if (item && item->enabled != enabled) {
        m_dropper.Panel().EnableItem(kDropperItemId, enabled);
        m_dropper.Panel().SetAllDirty(1);
    }
    m_dropper.ShowColour(m_fringe);
    SetAllDirty(1);
}

void CPurpleFringeDlg::FillRecord()
{
    // The record is reset, then filled with the mode, both slider values and the fringe colour, in
    // either mode.
    m_params = PurpleFringeParams{};
    m_params.mode = int32_t(m_mode);
    m_params.redAmount = SliderValue(*this, kRedId);
    m_params.blueAmount = SliderValue(*this, kBlueId);
    std::memcpy(m_params.fringe, m_fringe, sizeof m_fringe);
}

int CPurpleFringeDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message) {
        const intptr_t p1 = message->param1;
        switch (message->code) {
        case MSG_SLIDER_CHANGED: RestartPreview(); break;
        case MSG_CHECK:
            if (p1 == kFringeModeId || p1 == kAberrationModeId) {
                // Either mode box selects a mode: the fringe box gives 0 and the aberration box
                // gives 1.
                m_mode = p1 == kFringeModeId ? 0 : 1;
                // The dropper belongs to the fringe mode.
                if (m_mode == 1 && PickMode()) {
                    SetPickMode(false);
                    m_dropper.Panel().SetItemChecked(kDropperItemId, 0);
                }
                UpdateControls();
                RestartPreview();
            }
            break;
        case MSG_PANEL_CLICK:
            // Dropper clicks are ignored in mode 1, where UpdateControls disables the item.
            if (message->sender == &m_dropper.Panel() && p1 == kDropperItemId && m_mode == 0) {
                SetPickMode(!PickMode());
                m_dropper.Panel().SetItemChecked(kDropperItemId, PickMode());
            }
            break;
        case MSG_VIEW_CHANGED:
            if (p1 == CSPicView::kViewClicked && PickMode()) {
                SetPickMode(false);
                m_dropper.Panel().SetItemChecked(kDropperItemId, 0);
                const uint32_t at = uint32_t(message->param2);
                // This follows the same path as the skin dialog, but with this dialog's radius and
                // its fringe colour.
                if (SampleDropperColour(BackupImage(), kSampleRadius, int(at & 0xFFFF), int(at >> 16), m_fringe)) {
                    m_dropper.ShowColour(m_fringe);
                    RestartPreview();
                }
                SetAllDirty(1);
            }
            break;
        default: break;
        }
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CPurpleFringeDlg::StartJob()
{
    // UpdateData's result is not checked, so a job always starts with the record as filled.
    UpdateData(1);
    FillRecord();
    StartPreviewJob(&m_algorithm, &m_params, sizeof m_params);
}

void CPurpleFringeDlg::OnOK()
{
    CFilterDialog::OnOK();
    if (Result() != 1)
        return;
    // The record is rebuilt from the controls at OK, not taken from the last preview job.
    FillRecord();
    RecordHistoryStep(u"hisPurpleFringe", kStepId, SchemeStepRecord(m_params));
}
