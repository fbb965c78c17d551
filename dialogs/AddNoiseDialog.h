// Add noise (template 222, step 39): an old-film look of faded tones, grain, scratches and dark
// corners around a centre picked on a small picture of the photo.
#pragma once

#include "algorithms/AddSomething.h"
#include "dialogs/FilterDialog.h"

class CAddNoiseDialog : public CFilterDialog {
public:
    static constexpr int kTemplateId = 222;
    static constexpr uint16_t kStepId = SchemeStepAddNoise;
    static constexpr int32_t kGrainId = 1242, kScratchesId = 1243, kFilmId = 1244, kPhotoPaperId = 1245,
                             kDarkCornersId = 1246, kPickerId = 1247, kFadeId = 1248;
    static constexpr int kMarkerFrame = 12;

    CAddNoiseDialog();
    ~CAddNoiseDialog() override;

    int OnDraw(uint32_t time) override;
    void OnMouseMove(int x, int y, uint32_t flags) override;
    void OnLButtonDown(int x, int y, uint32_t flags) override;
    int OnSetCursor(int x, int y) override;
    int OnSpriteMessage(SpriteMessage* message) override;
    int OnInitDialog() override;
    void OnOK() override;
    void StartJob() override;
    void OnApplied() override;

    void UpdateBaseRadios();
    // The picture of the photo in the picker's rectangle (UI thread; after Apply again).
    void BuildThumbnail();
    // The fitted picture inside the picker's rectangle, dialog coordinates.
    SRect PictureRect() const;
    SRect PickerRect() const { return m_pickerArea; }
    bool InPicture(int x, int y) const;
    const AddSomethingParams& Params() const { return m_params; }

    CAddSomething m_algorithm;
    int32_t m_grain = 0;
    int32_t m_base = 0; // 1 film, 0 photo paper
    int32_t m_scratches = 0;
    int32_t m_darkCorners = 0;
    int32_t m_fade = 0;
    int32_t m_centreX = 50;
    int32_t m_centreY = 50;

private:
    void DrawCentrePicker();

    AddSomethingParams m_params;
    bool m_ranOnce = false;
    ImageList8 m_markers; // "indicator.png"
    SRect m_pickerArea{};
    // Read by the render thread under the dialog's lock.
    ImageBuffer8 m_thumbnail{};
    SRect m_pictureRect{};
    int32_t m_markerX = 50, m_markerY = 50;
};
