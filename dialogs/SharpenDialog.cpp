// Advanced sharpening dialog (see the header).
#include "dialogs/SharpenDialog.h"

#include "algorithms/ToneLut.h"
#include "dialogs/DialogSupport.h"
#include "dialogs/SliderDialogSupport.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cstring>

namespace {

// One entry of the preset menu: the command id the menu sends back when the entry is chosen, and
// the UI text key for its label.
struct PresetRow {
    int32_t id;
    const char16_t* key;
};
// ShowPresetMenu adds these rows in this order. OnSpriteMessage accepts a menu command only when
// its id lies from kPresetPixel to kPresetTexture, so any new row needs an id inside that range.
constexpr PresetRow kPresets[] = {
    {CSharpenDlg::kPresetPixel, u"dlgspSharpenPixel"},
    {CSharpenDlg::kPresetCcd, u"dlgspSharpenCCD"},
    {CSharpenDlg::kPresetContrast, u"dlgspSharenContrast"},
    {CSharpenDlg::kPresetTexture, u"dlgspSharpenTexture"},
};

} // namespace

CSharpenDlg::CSharpenDlg() = default;

CSharpenDlg::~CSharpenDlg()
{
    // The job reads this dialog's curve copy: it ends before the members go.
    StopJob();
    // The qualified call runs this class's own release. It tears down the menu and the curve box
    // before the base dialog's resources go.
    CSharpenDlg::ReleaseResources(1);
}

// Each child is torn down only when its built flag is set, and the flag is then cleared. A second
// call, whether from the destructor or the base release path, skips the parts already gone. The
// base is released last.
void CSharpenDlg::ReleaseResources(int flag)
{
    if (m_menuBuilt) {
        m_menu.Close(0);
        m_menu.ReleaseResources(1);
        m_menuBuilt = false;
    }
    if (m_curveBuilt) {
        // The box leaves the child list before its resources are released, so the dialog no longer
        // reaches a box that is being torn down.
        RemoveChild(&m_curve);
        m_curve.ReleaseResources(flag);
        m_curveBuilt = false;
    }
    CFilterDialog::ReleaseResources(flag);
}

int CSharpenDlg::OnInitDialog()
{
    // Any missing control, or a failed curve box or menu, makes init return 0 and nothing later
    // runs.
    if (!CFilterDialog::OnInitDialog())
        return 0;
    m_radiusSlider = FindSlider(*this, kRadiusId);
    m_amountSlider = FindSlider(*this, kAmountId);
    m_unitsButton = dynamic_cast<CSButton*>(GetControl(kUnitsId));
    m_presetButton = dynamic_cast<CSButton*>(GetControl(kPresetId));
    CSprite* place = GetControl(kCurvePlaceId);
    if (!m_radiusSlider || !m_amountSlider || !m_unitsButton || !m_presetButton || !place)
        return 0;
    m_amountSlider->SetRange(0, 100, 50, 1, u"");
    m_unitsButton->m_dropDownMark = 1;
    m_presetButton->m_dropDownMark = 1;
    // The box square, at the bottom of its place.
    SRect b = place->Rect();
    // The place is cut to a square along its bottom edge. For example, a place 120 wide and 200
    // high gets top = bottom - 120, which leaves a 120 x 120 box. A place wider than it is high
    // keeps its full rectangle.
    if (b.Height() > b.Width())
        b.top = b.bottom - b.Width();
    if (!m_curve.Create(this, nullptr, kCurveBoxId, 2, b.left, b.top, b.right, b.bottom))
        return 0;
    AddChild(&m_curve);
    m_curveBuilt = true;
    // The box edits in 16-bit values, the same 0 to 65535 coordinates that SetCurvePreset's points
    // use.
    m_curve.SetBitMode(kCurveEdit16Bit, kCurveEdit16Bit);
    // The box gets its standard points and a built table before any preview job reads the table.
    SetCurvePreset(0);
    // The preset menu is created once here and hidden. ShowPresetMenu fills it again each time it
    // opens.
    if (!m_menu.Create(nullptr, m_window, kPresetMenuId, 201, 0, 0, 100, 100))
        return 0;
    m_menu.SetVisible(0);
    m_menuBuilt = true;
    UpdateUnits();
    RestartPreview();
    // A mode other than 0 posts the contrast preset as a menu command rather than calling
    // SelectPreset. The preset then arrives through OnSpriteMessage, the same path as a user's
    // choice.
    if (m_mode != 0)
        ::PostSpriteMessage(this, MSG_MENU_COMMAND, kPresetContrast, 0, nullptr);
    return 1;
}

void CSharpenDlg::UpdateUnits()
{
    if (!m_radiusSlider)
        return;
    // The stored value is the shown value times the fourth argument: in pixel units 5 over the
    // divisor 10 gives the 0.5 pixel default. StartJob divides by that same divisor.
    if (m_pixelUnits)
        m_radiusSlider->SetRange(1, 320, 5, 10, u"");
    else
        m_radiusSlider->SetRange(1, 60, 1, 1, u"%");
    if (m_unitsButton)
        m_unitsButton->SetText(UiText(m_pixelUnits ? u"dlginpixel" : u"dlginpercent"));
    // The whole dialog is marked dirty because both the slider range and the button text can
    // change.
    SetAllDirty(1);
}

void CSharpenDlg::SetCurvePreset(int preset)
{
    // Presets 0, 1 and 2 share one curve: it rises from 0 to 16000 at x 8000, stays flat to 32767,
    // then falls to 0 at 65535. Values above 3 keep the current points.
    if (preset <= 2) {
        m_curve.SetPoints({MakeCurvePoint(0, 0, kPointEnd), MakeCurvePoint(8000, 16000, kPointFree),
                           MakeCurvePoint(32767, 16000, kPointFree), MakeCurvePoint(65535, 0, kPointEnd)});
    } else if (preset == 3) {
        // Differences of 2000 and more get no sharpening: only fine texture is lifted.
        m_curve.SetPoints({MakeCurvePoint(0, 0, kPointEnd), MakeCurvePoint(500, 2000, kPointFree),
                           MakeCurvePoint(2000, 0, kPointFree), MakeCurvePoint(65535, 0, kPointEnd)});
    }
    // The table is rebuilt for every preset, including values above 3 that leave the points
    // unchanged.
    m_curve.RebuildLookupTable(true);
}

void CSharpenDlg::ShowPresetMenu()
{
    if (!m_presetButton || !m_window || !m_menuBuilt)
        return;
    // The menu is closed and released before the rows of kPresets are added again, so each opening
    // is filled from the table.
    m_menu.Close(0);
    m_menu.ReleaseResources(0);
    for (const PresetRow& p : kPresets)
        m_menu.AddItem(nullptr, p.id, UiText(p.key), nullptr);
    const SRect b = m_presetButton->LocalToWindowRect({0, 0, m_presetButton->Width(), m_presetButton->Height()});
    // The menu opens at the button's top-right corner, converted to window coordinates.
    m_menu.Track(this, b.right, b.top, true, true);
}

void CSharpenDlg::SelectPreset(int id)
{
    // The CCD and contrast cases call UpdateUnits before setting the sliders, because UpdateUnits
    // resets the radius value. The pixel and texture cases set the radius first, and the reset
    // then gives the same 0.5 pixel.
    switch (id) {
    case kPresetPixel:
    case kPresetTexture:
        m_pixelUnits = 1;
        m_radiusSlider->SetValue(0.5, 1);
        m_amountSlider->SetValue(50, 1);
        SetCurvePreset(id == kPresetPixel ? 0 : 3);
        UpdateUnits();
        break;
    case kPresetCcd:
        m_pixelUnits = 1;
        SetCurvePreset(1);
        UpdateUnits();
        m_radiusSlider->SetValue(1.0, 1);
        m_amountSlider->SetValue(40, 1);
        break;
    case kPresetContrast:
        m_pixelUnits = 0;
        SetCurvePreset(2);
        UpdateUnits();
        m_radiusSlider->SetValue(25, 1);
        m_amountSlider->SetValue(5, 1);
        break;
    // An unknown id changes nothing and starts no preview.
    default: return;
    }
    RestartPreview();
}

int CSharpenDlg::OnSpriteMessage(SpriteMessage* message)
{
    // No message is handled here until the curve box exists, so nothing runs on a half-built
    // dialog. Every message still goes on to the base.
    if (message && m_curveBuilt) {
        const intptr_t p1 = message->param1;
        switch (message->code) {
        case MSG_COMMAND:
            if (p1 == kPresetId) {
                ShowPresetMenu();
            } else if (p1 == kUnitsId) {
                // Switching units also resets the radius to the new unit's default through
                // UpdateUnits.
                m_pixelUnits = m_pixelUnits ? 0 : 1;
                UpdateUnits();
                RestartPreview();
            }
            break;
        case MSG_MENU_COMMAND:
            if (p1 >= kPresetPixel && p1 <= kPresetTexture) {
                SelectPreset(int(p1));
                // A preset command is consumed here, so the base never sees it.
                return 1;
            }
            break;
        case MSG_SLIDER_CHANGED:
        case MSG_CURVE_CHANGED: RestartPreview(); break;
        default: break;
        }
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CSharpenDlg::StartJob()
{
    // The control values are read into the members first. The radius and amount below come
    // straight from the sliders.
    UpdateData(1);
    const ImageBuffer16* target = TargetImage();
    if (!target || !m_radiusSlider || !m_amountSlider)
        return;
    // A divisor of 0 or less is treated as 1, so the division below cannot be by zero.
    const int32_t divisor = std::max(1, m_radiusSlider->Divisor());
    double radius = double(m_radiusSlider->Value()) / divisor;
    // In percent units the radius scales with the shorter side. For example, a value of 25 on a
    // 3000 x 2000 picture gives 25 * 2000 / 300 = 166.67 pixels.
    if (!m_pixelUnits)
        radius = radius * std::min(target->width, target->height) / 300.0;
    // A zero radius is replaced by 0.1, so the job never receives zero.
    if (radius == 0)
        radius = 0.1;
    m_params.radius = radius;
    m_params.amount = SliderValue(*this, kAmountId);
    m_params.curveSlot = 0;
    // The step stores the curve as 132 values that replay as straight runs between them: the job
    // sharpens with that same table, so undo, redo and recovery rebuild these very pixels.
    const SharpenStep stored = MakeSharpenStep(m_params, m_curve.LookupTable());
    // The table is sized and zeroed, then filled from the step's control values. The running job
    // reads this buffer, which is why the destructor stops the job before members are destroyed.
    m_jobCurve.assign(CCurveBox::kTableSize, 0);
    ControlValuesToCurve(m_jobCurve.data(), stored.curve);
    m_sharpen.SetCurve(m_jobCurve.data());
    // The box draws that table, so the curve on screen is the one the job sharpens with.
    if (!m_curve.Dragging())
        m_curve.SetLookupTable(m_jobCurve.data());
    StartPreviewJob(&m_sharpen, &m_params, sizeof m_params);
}

int CSharpenDlg::Apply()
{
    // Nothing is reset unless the base applied the result.
    if (!CFilterDialog::Apply())
        return 0;
    // After an apply the controls return to their defaults (pixel units, amount 50, standard
    // curve, 0.5 pixel radius). UpdateData then reads them back before the next preview runs on
    // the applied picture.
    m_pixelUnits = 1;
    m_amountSlider->SetValue(50, 0);
    SetCurvePreset(0);
    UpdateUnits(); // the radius back to 0.5 pixel
    UpdateData(1);
    RestartPreview();
    return 1;
}

SharpenStep CSharpenDlg::StepRecord() const
{
    SharpenParams p = m_params;
    p.curveSlot = 0;
    // The curve the last job ran with: the box may have moved since.
    return MakeSharpenStep(p, m_jobCurve.empty() ? m_curve.LookupTable() : m_jobCurve.data());
}

void CSharpenDlg::OnOK()
{
    CFilterDialog::OnOK();
    // A history step is recorded only when the base reports result 1.
    if (Result() != 1)
        return;
    RecordHistoryStep(u"hisAdvSharpen", kStepId, SchemeStepRecord(StepRecord()));
}

int RunSharpenDialog(int mode)
{
    // If the template cannot be built, 0 is returned and the dialog never runs. m_mode is set
    // before DoModal so that OnInitDialog sees it.
    CSharpenDlg dialog;
    if (!CreateDialogFromTemplate(dialog, CSharpenDlg::kTemplateId))
        return 0;
    dialog.m_mode = mode;
    return dialog.DoModal();
}
