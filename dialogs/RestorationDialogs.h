// The restoration filters: noise reduction (template 173, step 29), defog (175, step 30),
// descreen with three pattern sizes (177, step 32) and dynamic range (179, step 35). Each
// previews its algorithm through the filter protocol and records its record on OK.
#pragma once

#include "algorithms/Defog.h"
#include "algorithms/Descreen.h"
#include "algorithms/EnhanceDynamic.h"
#include "algorithms/NoiseReduction.h"
#include "dialogs/FilterDialog.h"
#include "ui/Panel.h"
#include "ui/Slider.h"

class CNRDlg : public CFilterDialog {
public:
    static constexpr int kTemplateId = 173;
    static constexpr uint16_t kStepId = SchemeStepNoiseReduction;
    static constexpr int32_t kTextureId = 1150, kAmountId = 1118, kChromaSpotsId = 1154, kSmoothId = 1217,
                             kChromaOnlyId = 1155;

    int OnSpriteMessage(SpriteMessage* message) override;
    int OnInitDialog() override;
    void OnOK() override;
    void StartJob() override;

    void UpdateModeControls();
    // The record the controls give.
    NoiseReductionParams ReadControls();

    uint32_t m_chromaSpots = 1;
    uint32_t m_smoothStyle = 0;
    uint32_t m_mode = 1; // 1 texture-based, 2 colour noise only
    CNoiseReduction m_noise;
    NoiseReductionParams m_params;
};

class CDefogDlg : public CFilterDialog {
public:
    static constexpr int kTemplateId = 175;
    static constexpr uint16_t kStepId = SchemeStepDefog;
    static constexpr int32_t kAmountId = 1163;

    int OnSpriteMessage(SpriteMessage* message) override;
    int OnInitDialog() override;
    void OnOK() override;
    void StartJob() override;

    CDefog m_defog;
    DefogParams m_params;
};

class CDescreenDlg : public CFilterDialog {
public:
    static constexpr int kTemplateId = 177;
    static constexpr uint16_t kStepId = SchemeStepDescreen;
    static constexpr int32_t kPanelPlaceId = 1121, kFastId = 1169;
    static constexpr int32_t kPatternPanelId = 9990, kFirstPatternItem = 9000;
    static constexpr int kPatternFrame = 60;

    CDescreenDlg();
    ~CDescreenDlg() override;
    int OnSpriteMessage(SpriteMessage* message) override;
    int OnInitDialog() override;
    void OnOK() override;
    void StartJob() override;
    void ReleaseResources(int flag) override;

    void UpdatePatternButtons();
    CPanelSprite& PatternPanel() { return m_panel; }

    uint32_t m_fastProcess = 1;
    uint32_t m_patternSize = 1; // 0 small, 1 medium, 2 big
    CDescreen m_descreen;
    DescreenParams m_params;

private:
    CPanelSprite m_panel;
    ImageList8 m_patterns; // the frames of "descreen.png"
    bool m_panelBuilt = false;
};

class CEnhanceDynamicDlg : public CFilterDialog {
public:
    static constexpr int kTemplateId = 179;
    static constexpr uint16_t kStepId = SchemeStepEnhanceDynamic;
    static constexpr int32_t kSingleHdrId = 1155, kCurveId = 1150, kLocalId = 1151, kShadowId = 1141,
                             kHighlightId = 1140, kEnhanceId = 1205, kRadiusId = 1130;
    // About a second of frames before the first preview, so the dialog shows before the work.
    static constexpr int kFirstPreviewFrames = 33;

    int OnSpriteMessage(SpriteMessage* message) override;
    int OnInitDialog() override;
    void OnOK() override;
    void StartJob() override;

    void UpdateModeControls();
    // The delayed first preview; nothing when a change has started one already.
    void StartFirstPreview();
    bool FirstPreviewWaiting() const { return m_firstPreviewWaiting; }

    uint32_t m_mode = 2; // 0 curve, 1 local, 2 HDR from one photo
    CEnhanceDynamic m_dynamic;
    EnhanceDynamicParams m_params;

private:
    bool m_firstPreviewWaiting = false;
};
