// Blur, diffuse glow and starlight dialogs (see the header).
#include "dialogs/BlurDialogs.h"

#include "dialogs/SliderDialogSupport.h"
#include "ui/CheckBox.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cmath>

namespace {

// The pixel/percent radius slider the blur and sharpen dialogs share.
void SetRadiusUnits(CSliderSprite* slider, CSButton* button, uint32_t pixelUnits)
{
    // Either pointer may be null, and each is updated only when present. Pixel units get the 1 to
    // 320 range with no unit label; percent units get 1 to 60 with a "%" label.
    if (slider) {
        if (pixelUnits)
            slider->SetRange(1, 320, 5, 10, u"");
        else
            slider->SetRange(1, 60, 1, 1, u"%");
    }
    // The button's caption names the units now in force, not the units it switches to.
    if (button)
        button->SetText(UiText(pixelUnits ? u"dlginpixel" : u"dlginpercent"));
}

// Nothing happens when the control is missing or is not a checkbox. The checked state is written
// as the text "1" or "0".
void CheckRadio(CDialogSprite& d, int32_t id, bool checked)
{
    if (auto* r = dynamic_cast<CSCheckBox*>(d.GetControl(id)))
        r->SetText(checked ? u"1" : u"0");
}

// A null image gives 0. That makes any percent-based radius 0, and the callers then replace 0 with
// 0.1.
int ShorterSide(const ImageBuffer16* image)
{
    return image ? std::min(image->width, image->height) : 0;
}

} // namespace

// ---- Gaussian blur ----------------------------------------------------------------------------

int CAdvBlurDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return 0;
    m_radiusSlider = FindSlider(*this, kRadiusId);
    m_unitsButton = dynamic_cast<CSButton*>(GetControl(kUnitsId));
    // Both controls are required: without either one, initialisation fails before any preview
    // starts.
    if (!m_radiusSlider || !m_unitsButton)
        return 0;
    m_unitsButton->m_dropDownMark = 1;
    // The range and label are set before the first preview, so StartJob reads the radius in the
    // units already in force.
    UpdateUnits();
    UpdateData(1);
    RestartPreview();
    return 1;
}

// Changing the range also changes what the slider shows, so the whole dialog is marked for
// repainting.
void CAdvBlurDlg::UpdateUnits()
{
    SetRadiusUnits(m_radiusSlider, m_unitsButton, m_pixelUnits);
    SetAllDirty(1);
}

int CAdvBlurDlg::OnSpriteMessage(SpriteMessage* message)
{
    // Until the radius slider has been found, messages only reach the base class.
    if (message && m_radiusSlider) {
        if (message->code == MSG_COMMAND && message->param1 == kUnitsId) {
            // Flips between pixel and percent units; any nonzero value counts as pixels and
            // becomes 0.
            m_pixelUnits = m_pixelUnits ? 0 : 1;
            UpdateUnits();
            RestartPreview();
        } else if (message->code == MSG_SLIDER_CHANGED) {
            RestartPreview();
        }
    }
    return CFilterDialog::OnSpriteMessage(message);
}

// The radius is read back as Value() / Divisor(), and max(1, ...) keeps a zero divisor from being
// used. In pixel units that quotient is the sigma itself: a value of 25 over a divisor of 10 gives
// 2.5. In percent units it is scaled by the image's shorter side over 300: 10 on a 600 by 900
// image gives 10 * 600 / 300 = 20.
void CAdvBlurDlg::StartJob()
{
    UpdateData(1);
    if (!m_radiusSlider || !TargetImage())
        return;
    double sigma = double(m_radiusSlider->Value()) / std::max(1, m_radiusSlider->Divisor());
    if (!m_pixelUnits)
        sigma = sigma * ShorterSide(TargetImage()) / 300.0;
    // A zero sigma would be no blur, so 0.1 is used instead.
    m_sigma = sigma == 0 ? 0.1 : sigma;
    // A blur without a reduced copy may write over the layer, holding only a band's rows beside it.
    StartPreviewJob(&m_blur, &m_sigma, sizeof m_sigma,
                    CGaussBlur::CanBlurOverBands(m_sigma) ? &BlurPictureByBands : OverPictureRun{});
}

// After a successful apply, the dialog returns to pixel units and a 0.5 radius. Passing 1 to
// SetValue sends the slider notification, as the other dialogs do.
int CAdvBlurDlg::Apply()
{
    if (!CFilterDialog::Apply())
        return 0;
    m_pixelUnits = 1;
    UpdateUnits();
    m_radiusSlider->SetValue(0.5, 1);
    UpdateData(1);
    RestartPreview();
    return 1;
}

// The recorded sigma is the one StartJob last computed; it is not read again from the slider here.
void CAdvBlurDlg::OnOK()
{
    CFilterDialog::OnOK();
    if (Result() != 1)
        return;
    RecordHistoryStep(u"hisAdvBlur", kStepId, SchemeStepRecord(BlurStep{m_sigma}));
}

// ---- diffuse glow -------------------------------------------------------------------------------

int CDiffuseDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return 0;
    // The radius stores tenths of a percent: a stored 30 is 3.0 %, which matches the 3.0 that
    // Apply restores.
    const SliderSetup sliders[] = {
        {kRadiusId, 0, 250, 30, 10, u"%"},
        {kAmountId, 0, 100, 0, 1, nullptr},
        {kHighlightId, 0, 100, 0, 1, nullptr},
        {kShadowId, 0, 100, 0, 1, nullptr},
    };
    // If any slider cannot be set up, initialisation fails.
    if (!SetUpSliders(*this, sliders, std::size(sliders)))
        return 0;
    // The notifications start the first preview.
    FindSlider(*this, kAmountId)->SetValue(35, 1);
    FindSlider(*this, kHighlightId)->SetValue(0, 1);
    FindSlider(*this, kShadowId)->SetValue(0, 1);
    // The radio buttons and the shadow slider's enabled state follow the mode, which
    // initialisation leaves as it is.
    UpdateModeControls();
    return 1;
}

// Mode 0 is normal and mode 1 is highlight. The shadow slider is enabled only in mode 0.
void CDiffuseDlg::UpdateModeControls()
{
    CheckRadio(*this, kNormalId, m_mode == 0);
    CheckRadio(*this, kHighlightModeId, m_mode == 1);
    if (CSliderSprite* s = FindSlider(*this, kShadowId)) {
        s->SetEnabled(m_mode == 0);
        s->SetAllDirty(1);
    }
    SetAllDirty(1);
}

int CDiffuseDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message) {
        // Only the two mode radios change the mode; any other check message goes straight to the
        // base class.
        if (message->code == MSG_CHECK && (message->param1 == kNormalId || message->param1 == kHighlightModeId)) {
            m_mode = message->param1 == kHighlightModeId ? 1 : 0;
            UpdateModeControls();
            RestartPreview();
        } else if (message->code == MSG_SLIDER_CHANGED) {
            RestartPreview();
        }
    }
    return CFilterDialog::OnSpriteMessage(message);
}

// The parameters are reset to their defaults before each job, so no field is left over from an
// earlier run.
void CDiffuseDlg::StartJob()
{
    UpdateData(1);
    if (!TargetImage())
        return;
    m_params = DiffuseParams{};
    m_params.mode = uint8_t(m_mode);
    // Tenths of a percent of the shorter side: a stored 30 on a 600-pixel side gives 30 / 10 * 600
    // / 300 = 6.
    const double radius = SliderStoredValue(*this, kRadiusId) / 10.0 * ShorterSide(TargetImage()) / 300.0;
    m_params.radius = radius == 0 ? 0.1 : radius; // as the blur does
    m_params.amount = SliderValue(*this, kAmountId);
    m_params.highlight = SliderValue(*this, kHighlightId);
    m_params.shadow = SliderValue(*this, kShadowId); // sent also in highlight mode
    StartPreviewJob(&m_diffuse, &m_params, sizeof m_params);
}

// Each SetValue with 1 notifies like a slider move, so the preview restarts; the mode is not
// reset.
int CDiffuseDlg::Apply()
{
    if (!CFilterDialog::Apply())
        return 0;
    FindSlider(*this, kRadiusId)->SetValue(3.0, 1);
    FindSlider(*this, kAmountId)->SetValue(35, 1);
    FindSlider(*this, kHighlightId)->SetValue(0, 1);
    FindSlider(*this, kShadowId)->SetValue(0, 1);
    return 1;
}

// The record is the parameter set StartJob last built.
void CDiffuseDlg::OnOK()
{
    CFilterDialog::OnOK();
    if (Result() != 1)
        return;
    RecordHistoryStep(u"hisDiffuse", kStepId, SchemeStepRecord(m_params));
}

// ---- starlight ----------------------------------------------------------------------------------

CStarlightDlg::CStarlightDlg() = default;

// The job is stopped first, so nothing is still reading the shape plane when it is freed.
CStarlightDlg::~CStarlightDlg()
{
    // The job reads the shape plane.
    StopJob();
    CStarlightDlg::ReleaseResources(1);
    FreePlane8(m_shapePlane);
}

// m_panelBuilt makes a second call skip the panel and go only to the base class.
void CStarlightDlg::ReleaseResources(int flag)
{
    if (m_panelBuilt) {
        RemoveChild(&m_panel);
        m_panel.ReleaseResources(flag);
        m_panelBuilt = false;
    }
    CFilterDialog::ReleaseResources(flag);
}

int CStarlightDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return 0;
    const SliderSetup sliders[] = {
        {kRadiusId, 1, 64, 32, 1, nullptr},
        {kHighlightId, 0, 100, 0, 1, nullptr},
        {kAmountId, 0, 100, 0, 1, nullptr},
        {kRotationId, 0, 360, 0, 1, nullptr},
    };
    if (!SetUpSliders(*this, sliders, std::size(sliders)))
        return 0;
    FindSlider(*this, kHighlightId)->SetValue(50, 1);
    FindSlider(*this, kAmountId)->SetValue(50, 1);
    // The shape panel takes the rectangle of a placeholder control.
    CSprite* place = GetControl(kShapePlaceId);
    if (!place)
        return 0;
    const SRect p = place->Rect();
    if (!m_panel.Create(this, nullptr, kShapePanelId, 2, p.left, p.top, p.right, p.bottom))
        return 0;
    AddChild(&m_panel);
    m_panelBuilt = true;
    m_panel.m_background.store(0);
    // The skin's strip is tried first, and the basic folder's strip is the fallback.
    if (!LoadUiImageStrip(UiImageFolder::Skin, u"starlight.png", kShapeFrame, m_shapes) &&
        !LoadUiImageStrip(UiImageFolder::Basic, u"starlight.png", kShapeFrame, m_shapes))
        return 0;
    if (m_shapes.size() < size_t(kShapes))
        return 0;
    BuildShapeIcons();
    // BuildShapeIcons can stop early when an allocation or resize fails, so the icon count is
    // checked again.
    if (m_icons.size() < size_t(kShapes))
        return 0;
    // The items lie in one row, each s pixels square, and each item id is the shape index.
    const int s = m_iconSize;
    for (int i = 0; i < kShapes; ++i)
        if (!m_panel.AddItem(i, 2, u"", u"", m_icons[size_t(i)], i * s, 0, (i + 1) * s, s))
            return 0;
    UpdateShapeControls();
    UpdateData(1);
    RestartPreview();
    return 1;
}

// Icons from an earlier call are freed first. The icon size is the smaller of the panel height and
// its width divided by kShapes, and each icon is drawn 4 pixels smaller, but at least 1 pixel. For
// example, a width share of 40 and a height of 30 give a size of 30 and 26-pixel icons.
void CStarlightDlg::BuildShapeIcons()
{
    for (ImageBuffer8* i : m_icons.items) {
        FreeImageBuffer(*i);
        delete i;
    }
    m_icons.items.clear();
    m_iconSize = std::min(m_panel.Width() / kShapes, m_panel.Height());
    const int side = std::max(1, m_iconSize - 4);
    for (int i = 0; i < kShapes && size_t(i) < m_shapes.size(); ++i) {
        auto* icon = new (std::nothrow) ImageBuffer8{};
        if (!icon)
            return;
        // On failure the icon is deleted and the loop ends, keeping the icons made so far.
        if (!ResizeImage8(*m_shapes[size_t(i)], *icon, side, side, 3)) {
            delete icon;
            return;
        }
        m_icons.items.push_back(icon);
    }
}

void CStarlightDlg::UpdateShapeControls()
{
    for (int i = 0; i < kShapes; ++i)
        m_panel.SetItemChecked(i, i == m_selectedShape);
    CheckRadio(*this, kOriginalId, m_colourful == 0);
    CheckRadio(*this, kColourfulId, m_colourful == 1);
    m_panel.SetAllDirty(1);
    SetAllDirty(1);
}

int CStarlightDlg::OnSpriteMessage(SpriteMessage* message)
{
    // Until the panel is built, messages only reach the base class.
    if (message && m_panelBuilt) {
        const intptr_t p1 = message->param1;
        // Clicks on the panel are consumed even when the index is out of range; the base class
        // never sees them.
        if (message->code == MSG_PANEL_CLICK && message->sender == &m_panel) {
            if (p1 >= 0 && p1 < kShapes) {
                m_selectedShape = int32_t(p1);
                UpdateShapeControls();
                RestartPreview();
            }
            return 1;
        }
        if (message->code == MSG_CHECK && (p1 == kOriginalId || p1 == kColourfulId)) {
            m_colourful = p1 == kColourfulId ? 1 : 0;
            UpdateShapeControls();
            RestartPreview();
        } else if (message->code == MSG_SLIDER_CHANGED) {
            RestartPreview();
        }
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CStarlightDlg::StartJob()
{
    UpdateData(1);
    // There is no job unless the selection indexes a loaded frame.
    if (m_selectedShape < 0 || size_t(m_selectedShape) >= m_shapes.size())
        return;
    const ImageBuffer8& frame = *m_shapes[size_t(m_selectedShape)];
    // The plane is reallocated only when the frame size changes; if allocation fails, no job
    // starts.
    if (m_shapePlane.width != frame.width || m_shapePlane.height != frame.height) {
        FreePlane8(m_shapePlane);
        if (!AllocPlane8(m_shapePlane, frame.width, frame.height))
            return;
    }
    // The plane takes the byte at offset 1 of each four-byte frame pixel.
    for (uint32_t i = 0; i < m_shapePlane.byteSize; ++i)
        m_shapePlane.data[i] = frame.data[size_t(i) * 4 + 1];
    m_params = StarlightParams{};
    m_params.radius = SliderValue(*this, kRadiusId);
    m_params.amount = SliderValue(*this, kAmountId);
    m_params.density = SliderValue(*this, kHighlightId);
    // Degrees become radians offset by pi: 0 gives pi, and 90 gives pi / 2 + pi, about 4.712.
    m_params.rotation = SliderValue(*this, kRotationId) * 3.1415926536 * 2 / 360 + 3.1415926536;
    m_params.colourMode = int32_t(m_colourful);
    m_starlight.SetRayShape(&m_shapePlane);
    StartPreviewJob(&m_starlight, &m_params, sizeof m_params);
}

// Only the four sliders are reset; the chosen shape and the colour mode stay.
int CStarlightDlg::Apply()
{
    if (!CFilterDialog::Apply())
        return 0;
    FindSlider(*this, kRadiusId)->SetValue(32, 1);
    FindSlider(*this, kRotationId)->SetValue(0, 1);
    FindSlider(*this, kHighlightId)->SetValue(50, 1);
    FindSlider(*this, kAmountId)->SetValue(50, 1);
    return 1;
}

void CStarlightDlg::OnOK()
{
    CFilterDialog::OnOK();
    if (Result() != 1)
        return;
    // No record: a scheme cannot replay the ray shape.
    RecordHistoryStep(u"hisStarlight", 0, nullptr, 0);
}
