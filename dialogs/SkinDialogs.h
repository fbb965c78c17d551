// Two restoration filters with a dropper that takes a reference colour from the picture: skin
// smoothing inside the areas of a picked skin colour (template 174, history step 37) and purple
// fringe removal of a picked fringe colour or lateral chromatic aberration by scaling the red
// and blue channels (template 178, step 34).
//
// The dropper arms the before view (the picker cursor, earlier view mode kept); a click there
// averages a disc of the before picture, which becomes the colour. A click outside the picture or
// on transparent pixels keeps the colour in use; the dropper's swatch always shows it.
#pragma once

#include "algorithms/PurpleFringe.h"
#include "algorithms/SkinClean.h"
#include "dialogs/FilterDialog.h"
#include "ui/Panel.h"

#include <array>

// The dropper of both dialogs: a panel with one item showing frame 4 of "curvetool.png" with an
// 8 x 8 swatch of the colour in its top-left corner.
class CDropperPanel {
public:
    ~CDropperPanel();
    // Loads the icons and builds the panel over `place` with one item; 0 on failure.
    int Build(CDialogSprite& dialog, const SRect& place, int32_t itemId, uint8_t kind, int itemWidth, int itemHeight);
    void Release(CDialogSprite& dialog, int flag);
    void ShowColour(const uint16_t colour[4]);
    CPanelSprite& Panel() { return m_panel; }
    const ImageBuffer8& SwatchIcon() const { return m_swatch; }

private:
    CPanelSprite m_panel;
    ImageList8 m_icons;
    ImageBuffer8 m_swatch{};
    int32_t m_itemId = 0;
    bool m_built = false;
};

class CSkinCleanDlg : public CFilterDialog {
public:
    static constexpr int kTemplateId = 174;
    static constexpr int kCommand = 13002;
    static constexpr uint16_t kStepId = SchemeStepSkinClean;
    static constexpr int32_t kDropperPanelId = 9990, kDropperItemId = 1, kDropperPlaceId = 1121;
    static constexpr int32_t kPinkId = 1157, kLightId = 1158, kRadiusId = 1130, kAmountId = 1118;
    static constexpr int32_t kNrMethodId = 1161, kTextureId = 1162;
    static constexpr int kSampleRadius = 5;

    CSkinCleanDlg();
    ~CSkinCleanDlg() override;

    int OnSpriteMessage(SpriteMessage* message) override;
    int OnInitDialog() override;
    void OnOK() override;
    void StartJob() override;
    int Apply() override;
    void ReleaseResources(int flag) override;

    void UpdateSkinSwatch();
    // The record from the controls and the skin colour; false when the controls do not read.
    bool FillRecord();

    std::array<uint16_t, 4> SkinColour() const { return {m_skin[0], m_skin[1], m_skin[2], m_skin[3]}; }
    CDropperPanel& Dropper() { return m_dropper; }

    uint32_t m_nrMethod = 0;
    uint32_t m_fakeTexture = 0;
    CSkinClean m_algorithm;
    SkinCleanParams m_params;

private:
    CDropperPanel m_dropper;
    uint16_t m_skin[4] = {12000, 18000, 30000, 0xFFFF};
};

class CPurpleFringeDlg : public CFilterDialog {
public:
    static constexpr int kTemplateId = 178;
    static constexpr int kCommand = 13017;
    static constexpr uint16_t kStepId = SchemeStepPurpleFringe;
    static constexpr int32_t kDropperPanelId = 9990, kDropperItemId = 9001, kDropperPlaceId = 1121;
    static constexpr int32_t kFringeModeId = 1150, kAberrationModeId = 1151, kRedId = 1170, kBlueId = 1171;
    static constexpr int kSampleRadius = 1;

    CPurpleFringeDlg();
    ~CPurpleFringeDlg() override;

    int OnSpriteMessage(SpriteMessage* message) override;
    int OnInitDialog() override;
    void OnOK() override;
    void StartJob() override;
    void ReleaseResources(int flag) override;

    void UpdateControls();
    void FillRecord();

    int Mode() const { return int(m_mode); }
    std::array<uint16_t, 4> FringeColour() const { return {m_fringe[0], m_fringe[1], m_fringe[2], m_fringe[3]}; }
    CDropperPanel& Dropper() { return m_dropper; }

    CPurpleFringe m_algorithm;
    PurpleFringeParams m_params;

private:
    CDropperPanel m_dropper;
    uint32_t m_mode = 0;
    uint16_t m_fringe[4] = {40000, 0, 20000, 0xFFFF};
};

// A picked colour from a dropper's click: the before picture's disc mean, or false when the point
// is outside the picture or the disc has no opaque pixel.
bool SampleDropperColour(const ImageBuffer16& picture, int radius, int x, int y, uint16_t colour[4]);
