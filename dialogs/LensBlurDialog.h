// The lens blur dialog (template 171): one of twelve aperture shapes turned by a rotation, the
// blur radius and a highlight boost, and a depth mode. Plain blurs the picture alike; tunnel and
// horizon give every pixel its own radius from a depth map the dialog builds from a focus point
// or a horizon line, set by clicking into a small depth preview. OK is a step without record
// ("hisLensBlur"): the planes are the dialog's.
#pragma once

#include "algorithms/LensBlur.h"
#include "dialogs/FilterDialog.h"
#include "ui/Button.h"
#include "ui/Menu.h"
#include "ui/Panel.h"
#include "ui/Slider.h"

// The per-pixel blur radius for a width x height picture. mode 1 tunnel around the focus point
// (fx, fy), mode 2 below the horizon line h (all on 0..1000 across and down the picture);
// focusValue is the focus slider's value (-10..100), radius the radius slider's. 0 on a failed
// allocation or another mode.
int BuildLensDepthPlane(Plane8& plane, int width, int height, int mode, int fx, int fy, int horizon,
                        double focusValue, double radius);

class CLensBlurDlg : public CFilterDialog {
public:
    static constexpr int kTemplateId = 171;
    static constexpr int32_t kRadiusId = 1130, kHighlightId = 1140, kShapePlaceId = 1121, kMoreId = 1148,
                             kRotationId = 1149, kDepthButtonId = 1145, kDepthPlaceId = 1146, kFocusId = 1147;
    static constexpr int32_t kPanelId = 9990, kDepthMenuId = 100, kDepthItemFirst = 200;
    static constexpr int kShapes = 12;

    CLensBlurDlg();
    ~CLensBlurDlg() override;
    int OnDraw(uint32_t time) override;
    void OnLButtonDown(int x, int y, uint32_t flags) override;
    int OnSetCursor(int x, int y) override;
    int OnSpriteMessage(SpriteMessage* message) override;
    int OnInitDialog() override;
    void OnOK() override;
    void StartJob() override;
    int Apply() override;
    void ReleaseResources(int flag) override;

    void BuildApertureIcons();
    void UpdateDepthControls();
    void ShowDepthMenu();
    void SetDepthMode(int mode);

    CPanelSprite& AperturePanel() { return m_panel; }
    CSMenu& DepthMenu() { return m_depthMenu; }
    const ImageList8& Apertures() const { return m_apertures; }
    const Plane8& DepthPlane() const { return m_depthPlane; }
    const Plane8& ShapePlane() const { return m_shapePlane; }
    const ImageBuffer8& DepthPreview() const { return m_depthPreview; }
    SRect DepthRect() const { return m_depthRect; }
    int IconSize() const { return m_iconSize; }

    LensBlurParams m_params;
    CLensBlur m_lensBlur;
    int32_t m_selectedAperture = 0;
    int32_t m_focusX = 500, m_focusY = 500;
    int32_t m_horizon = 500;
    int32_t m_depthMode = 0; // 0 plain, 1 tunnel, 2 horizon

private:
    void DrawDepthGuide();

    Plane8 m_depthPlane{};
    Plane8 m_shapePlane{};
    CPanelSprite m_panel;
    CSMenu m_depthMenu;
    CSButton* m_depthButton = nullptr;
    ImageList8 m_apertures; // the frames of "aperture.png"
    ImageList8 m_icons;
    int32_t m_iconSize = 0;
    SRect m_depthRect{};
    ImageBuffer8 m_depthPreview{};
    bool m_panelBuilt = false;
    bool m_menuBuilt = false;
};
