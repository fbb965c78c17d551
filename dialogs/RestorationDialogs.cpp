// Noise reduction, defog, descreen and dynamic-range dialogs (see the header).
#include "dialogs/RestorationDialogs.h"

#include "dialogs/FilmFilterDialog.h"
#include "dialogs/SliderDialogSupport.h"
#include "ui/CheckBox.h"
#include "ui/UiSeams.h"

#include <algorithm>

namespace {

// Radio buttons here are check boxes whose text holds their state, "1" for checked and "0" for
// not. An id with no control, or a control of another type, is left alone.
void CheckRadio(CDialogSprite& d, int32_t id, bool checked)
{
    if (auto* r = dynamic_cast<CSCheckBox*>(d.GetControl(id)))
        r->SetText(checked ? u"1" : u"0");
}

// Turns a control on or off and marks it dirty so it redraws. Ids that are not message sprites are
// skipped.
void EnableControl(CDialogSprite& d, int32_t id, bool enabled)
{
    if (auto* c = dynamic_cast<CMessageSprite*>(d.GetControl(id))) {
        c->SetEnabled(enabled ? 1 : 0);
        c->SetAllDirty(1);
    }
}

} // namespace

// ---- noise reduction ---------------------------------------------------------------------------

int CNRDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return 0;
    // The amount slider (1..100) starts at the noise strength estimated from the backup picture.
    // It falls back to 50 when there is no backup yet.
    const int32_t estimate = BackupImage().data ? EstimateNoiseStrength(BackupImage()) : 50;
    const SliderSetup sliders[] = {{kAmountId, 1, 100, estimate, 1, nullptr}};
    if (!SetUpSliders(*this, sliders, std::size(sliders)))
        return 0;
    BindControl(kChromaSpotsId, &m_chromaSpots, kBindUnsigned, 0, 0);
    BindControl(kSmoothId, &m_smoothStyle, kBindUnsigned, 0, 0);
    // The mode radios and greyed controls are set before the data exchange, so the first preview
    // starts from what the dialog shows.
    UpdateModeControls();
    UpdateData(0);
    UpdateData(1);
    RestartPreview();
    return 1;
}

void CNRDlg::UpdateModeControls()
{
    CheckRadio(*this, kTextureId, m_mode == 1);
    CheckRadio(*this, kChromaOnlyId, m_mode == 2);
    // Colour-only mode (2) greys out amount, chroma spots and smoothing, because ReadControls then
    // ignores them.
    for (int32_t id : {kAmountId, kChromaSpotsId, kSmoothId})
        EnableControl(*this, id, m_mode != 2);
    SetAllDirty(1);
}

int CNRDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message) {
        const intptr_t p1 = message->param1;
        if (message->code == MSG_CHECK) {
            if (p1 == kTextureId || p1 == kChromaOnlyId) {
                // Either radio picks its mode, 2 for colour only and 1 for texture. The radios are
                // then re-checked so that only one stays on.
                m_mode = p1 == kChromaOnlyId ? 2 : 1;
                UpdateModeControls();
            }
            // Each of the four check boxes changes the record, so the preview restarts. Other
            // check messages go only to the base class.
            if (p1 == kTextureId || p1 == kChromaOnlyId || p1 == kChromaSpotsId || p1 == kSmoothId)
                RestartPreview();
        } else if (message->code == MSG_SLIDER_CHANGED) {
            RestartPreview();
        }
    }
    // Every message, handled or not, still reaches the base filter dialog.
    return CFilterDialog::OnSpriteMessage(message);
}

NoiseReductionParams CNRDlg::ReadControls()
{
    UpdateData(1);
    NoiseReductionParams p;
    p.strength = SliderValue(*this, kAmountId);
    // For example, mode 2 gives chromaPass 1 and skipLuminance 1 whatever the boxes say. Mode 1
    // with chroma spots off gives chromaPass 0 and skipLuminance 0.
    p.chromaPass = m_mode == 2 ? 1 : int32_t(m_chromaSpots != 0);
    p.skipLuminance = m_mode == 2 ? 1 : 0;
    // Style is 2 with smoothing checked and 1 without, never 0.
    p.style = m_smoothStyle ? 2 : 1;
    return p;
}

void CNRDlg::StartJob()
{
    // The record lives in a member because the preview job is given its address, and OnOK records
    // this same record.
    m_params = ReadControls();
    StartPreviewJob(&m_noise, &m_params, sizeof m_params);
}

void CNRDlg::OnOK()
{
    CFilterDialog::OnOK();
    // Only a close with result 1 records a step. The step holds the record of the last started
    // preview, not a fresh read of the controls.
    if (Result() != 1)
        return;
    RecordHistoryStep(u"hisNR", kStepId, SchemeStepRecord(m_params));
}

// ---- defog ------------------------------------------------------------------------------------

int CDefogDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return 0;
    const SliderSetup sliders[] = {{kAmountId, 0, 100, 50, 1, nullptr}};
    if (!SetUpSliders(*this, sliders, std::size(sliders)))
        return 0;
    UpdateData(1);
    RestartPreview();
    return 1;
}

int CDefogDlg::OnSpriteMessage(SpriteMessage* message)
{
    FilterSliderChanged(*this, message);
    return CFilterDialog::OnSpriteMessage(message);
}

void CDefogDlg::StartJob()
{
    UpdateData(1);
    // The record is reset to its defaults each time, with a fixed window of 40; only the amount
    // comes from the slider.
    m_params = DefogParams{};
    m_params.window = 40;
    m_params.amount = SliderValue(*this, kAmountId);
    StartPreviewJob(&m_defog, &m_params, sizeof m_params);
}

void CDefogDlg::OnOK()
{
    CFilterDialog::OnOK();
    if (Result() != 1)
        return;
    RecordHistoryStep(u"hisDefog", kStepId, SchemeStepRecord(m_params));
}

// ---- descreen ---------------------------------------------------------------------------------

CDescreenDlg::CDescreenDlg() = default;

CDescreenDlg::~CDescreenDlg()
{
    // Releases the panel at destruction too. m_panelBuilt keeps a second call from removing it
    // twice.
    CDescreenDlg::ReleaseResources(1);
}

void CDescreenDlg::ReleaseResources(int flag)
{
    // Only a panel that OnInitDialog actually attached is detached and released, and only once.
    if (m_panelBuilt) {
        RemoveChild(&m_panel);
        m_panel.ReleaseResources(flag);
        m_panelBuilt = false;
    }
    CFilterDialog::ReleaseResources(flag);
}

int CDescreenDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return 0;
    // The skin folder's strip comes first, and the basic folder's is the fallback.
    if (!LoadUiImageStrip(UiImageFolder::Skin, u"descreen.png", kPatternFrame, m_patterns) &&
        !LoadUiImageStrip(UiImageFolder::Basic, u"descreen.png", kPatternFrame, m_patterns))
        return 0;
    // Each of the three pattern sizes needs its own frame, so a shorter strip fails the dialog.
    if (m_patterns.size() < 3)
        return 0;
    CSprite* place = GetControl(kPanelPlaceId);
    if (!place)
        return 0;
    const SRect p = place->Rect();
    if (!m_panel.Create(this, nullptr, kPatternPanelId, 2, p.left, p.top, p.right, p.bottom))
        return 0;
    m_panel.m_background.store(0);
    m_panel.m_layoutMode.store(2); // the picture above its label
    const char16_t* labels[3] = {u"dlgSmall", u"dlgMedium", u"dlgBig"};
    const int w = p.Width(), h = p.Height();
    // The place rectangle is split into three equal columns measured from 0. For example, a width
    // of 180 gives items at 0-60, 60-120 and 120-180.
    for (int i = 0; i < 3; ++i)
        if (!m_panel.AddItem(kFirstPatternItem + i, 2, UiText(labels[i]), u"", m_patterns[size_t(i)], i * w / 3, 0,
                             (i + 1) * w / 3, h))
            return 0;
    AddChild(&m_panel);
    // This is set only after every item has been added, so an early return leaves nothing for
    // ReleaseResources to remove.
    m_panelBuilt = true;
    BindControl(kFastId, &m_fastProcess, kBindUnsigned, 0, 0);
    UpdatePatternButtons();
    UpdateData(0);
    RestartPreview();
    return 1;
}

void CDescreenDlg::UpdatePatternButtons()
{
    // Only the item whose index equals m_patternSize stays checked; medium (1) checks item
    // kFirstPatternItem + 1.
    for (int i = 0; i < 3; ++i)
        m_panel.SetItemChecked(kFirstPatternItem + i, uint32_t(i) == m_patternSize);
    m_panel.SetAllDirty(1);
    SetAllDirty(1);
}

int CDescreenDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message && m_panelBuilt) {
        const intptr_t p1 = message->param1;
        // Panel clicks are consumed here and never reach the base class. A click outside the three
        // items is swallowed as well.
        if (message->code == MSG_PANEL_CLICK && message->sender == &m_panel) {
            if (p1 >= kFirstPatternItem && p1 < kFirstPatternItem + 3) {
                m_patternSize = uint32_t(p1 - kFirstPatternItem);
                UpdatePatternButtons();
                RestartPreview();
            }
            return 1;
        }
        if (message->code == MSG_CHECK && p1 == kFastId)
            RestartPreview();
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CDescreenDlg::StartJob()
{
    // If the controls cannot be read, no job starts and the previous preview stays.
    if (!UpdateData(1))
        return;
    m_params = DescreenParams{};
    m_params.patternSize = int32_t(m_patternSize);
    // Strength is fixed at 50, and luminanceOnly follows the fast check box.
    m_params.strength = 50;
    m_params.luminanceOnly = int32_t(m_fastProcess != 0);
    StartPreviewJob(&m_descreen, &m_params, sizeof m_params);
}

void CDescreenDlg::OnOK()
{
    CFilterDialog::OnOK();
    if (Result() != 1)
        return;
    RecordHistoryStep(u"hisDescreen", kStepId, SchemeStepRecord(m_params));
}

// ---- dynamic range ----------------------------------------------------------------------------

int CEnhanceDynamicDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return 0;
    // Set without notifications: the first preview waits for the timer below.
    const SliderSetup sliders[] = {
        {kShadowId, 0, 100, 50, 1, nullptr},
        {kHighlightId, 0, 100, 50, 1, nullptr},
        {kRadiusId, 0, 100, 10, 1, nullptr},
        {kEnhanceId, 0, 100, 50, 1, nullptr},
    };
    if (!SetUpSliders(*this, sliders, std::size(sliders)))
        return 0;
    UpdateModeControls();
    m_firstPreviewWaiting = true;
    // No preview starts here; the first MSG_DIALOG_TIMER after this period starts it through
    // StartFirstPreview.
    m_frameTimerPeriod.store(kFirstPreviewFrames);
    return 1;
}

void CEnhanceDynamicDlg::StartFirstPreview()
{
    // The timer period is cleared on every call. A timer message that arrives after a change has
    // already started a preview then only stops the timer.
    m_frameTimerPeriod.store(0);
    if (!m_firstPreviewWaiting)
        return;
    m_firstPreviewWaiting = false;
    UpdateData(1);
    RestartPreview();
}

void CEnhanceDynamicDlg::UpdateModeControls()
{
    CheckRadio(*this, kCurveId, m_mode == 0);
    CheckRadio(*this, kLocalId, m_mode == 1);
    CheckRadio(*this, kSingleHdrId, m_mode == 2);
    // Enhance and radius take effect only in HDR-from-one-photo mode (2), so curve and local modes
    // grey them out.
    EnableControl(*this, kEnhanceId, m_mode == 2);
    EnableControl(*this, kRadiusId, m_mode == 2);
    SetAllDirty(1);
}

int CEnhanceDynamicDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message) {
        const intptr_t p1 = message->param1;
        // Every timer message is consumed here and never reaches the base class.
        if (message->code == MSG_DIALOG_TIMER) {
            StartFirstPreview();
            return 1;
        }
        if (message->code == MSG_CHECK && (p1 == kCurveId || p1 == kLocalId || p1 == kSingleHdrId)) {
            // Any mode or slider change clears the waiting flag, so the delayed first preview will
            // not start a second one.
            m_mode = p1 == kCurveId ? 0 : p1 == kLocalId ? 1 : 2;
            UpdateModeControls();
            m_firstPreviewWaiting = false;
            RestartPreview();
        } else if (message->code == MSG_SLIDER_CHANGED) {
            m_firstPreviewWaiting = false;
            RestartPreview();
        }
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CEnhanceDynamicDlg::StartJob()
{
    UpdateData(1);
    m_params = EnhanceDynamicParams{};
    // The factor is fixed at 0, and all other fields come from the mode and the four sliders.
    m_params.factor = 0;
    m_params.mode = int32_t(m_mode);
    m_params.shadows = SliderValue(*this, kShadowId);
    m_params.highlights = SliderValue(*this, kHighlightId);
    m_params.radius = SliderValue(*this, kRadiusId);   // kept in every mode
    m_params.enhance = SliderValue(*this, kEnhanceId);
    StartPreviewJob(&m_dynamic, &m_params, sizeof m_params);
}

void CEnhanceDynamicDlg::OnOK()
{
    // A dialog closed before its first preview still records the result of its controls.
    if (m_firstPreviewWaiting)
        StartFirstPreview();
    CFilterDialog::OnOK();
    if (Result() != 1)
        return;
    // The step stores the record that StartJob built last.
    RecordHistoryStep(u"hisEnhanceDynamic", kStepId, SchemeStepRecord(m_params));
}
