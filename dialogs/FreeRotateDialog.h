// Free rotation (step 8) and barrel correction (step 10) over most of the editor page (template
// 141): a slider, "Auto Crop", a large preview and two guide lines to judge straight edges.
// Previews turn a display-size copy of the layer into a picture of the dialog's own; OK runs the
// algorithm once on the layer, and only a successful run replaces the layer, gives the document
// its new size and drops the selection and the saved masks.
#pragma once

#include "algorithms/FreeRotate.h"
#include "dialogs/AlgorithmDialog.h"
#include "ui/Slider.h"

#include <functional>

class CZDDoc;
class CZDLayer;

// OK's end of a turn or a barrel correction: `turned`, the algorithm's result for `layer`, becomes
// its picture with the corners made opaque (keeping the colour written there), the document
// takes its size, and `record` (the history step) gets the selection and saved masks as they were
// before (the layer's offset and mask go too). When `record` gives 0 everything is put back
// (`turned` holds the result again) and 0 is returned; on success the old picture is freed.
int CommitTurnedLayer(CZDDoc& doc, CZDLayer& layer, ImageBuffer16& turned,
                      const std::function<int(const CZDDoc* masksBefore)>& record);

class CFreeRotateDlg : public CAlgorithmDialog {
public:
    static constexpr int kTemplateId = 141;
    static constexpr int32_t kSeparatorId = 1057, kSliderId = 1058, kAutoCropId = 1059;
    static constexpr int kIconFrame = 24;

    CFreeRotateDlg();
    ~CFreeRotateDlg() override;

    void SetPos(int x, int y, int width, int height) override;
    int OnDraw(uint32_t time) override;
    void OnMouseMove(int x, int y, uint32_t flags) override;
    void OnLButtonDown(int x, int y, uint32_t flags) override;
    void OnLButtonUp(int x, int y, uint32_t flags) override;
    void OnCaptureReleased() override;
    int OnSpriteMessage(SpriteMessage* message) override;
    int OnInitDialog() override;
    void OnOK() override;
    // Also during the final run: a turn stopped half way gives the layer back first.
    void OnCancel() override;
    void StartJob() override;
    void OnJobDone(int jobId, int result) override;
    void ReleaseResources(int flag) override;

    // ---- state for owners and tests ----
    SRect PictureArea() const { return m_pictureArea; }
    SRect PictureRect() const;
    int GuideX() const { return m_guideX; }
    int GuideY() const { return m_guideY; }
    int DragMode() const { return m_dragMode; }
    bool FinalStarted() const { return m_finalStarted; }
    const ImageBuffer16& PreviewSource() const { return m_previewSource; }
    const ImageBuffer16& PreviewResult() const { return m_result; }
    CSliderSprite* Slider() const { return m_slider; }

    uint32_t m_autoCrop = 1;
    RotateParams m_params;

protected:
    // The algorithm and its record for the slider's value; `final` crops by the check box.
    virtual CAlgorithm* PrepareRun(bool final, const void*& params, size_t& bytes);
    // The history step; 0 when it could not be written.
    // masksBefore: the selection and masks the change dropped, for its undo.
    virtual int RecordStep(const CZDDoc* masksBefore);
    void SetUpSlider(int minimum, int maximum, int divisor);

    int32_t m_iconBase = 0;
    CSliderSprite* m_slider = nullptr;

private:
    void DrawPicture();
    // The fitted preview rectangle for the display copy's size (UI thread).
    void UpdatePictureRect();
    void Commit();
    void FinalFailed();
    int BuildPreviewSource();
    // Whether the final turn may give the layer's rows back as it goes: the history's current
    // step holds the layer exactly (its print matches), to read it back from should the turn or
    // its step not go in.
    bool LayerHeldByHistory();
    // The layer read back from the history after a turn that gave its rows back did not go in;
    // true when the layer is whole (or was never given back).
    bool RecallLayer();

    CRotate m_rotate;
    SRect m_pictureArea{};
    SRect m_pictureRect{}; // under the dialog's lock
    ImageBuffer16 m_previewSource{}; // the layer at display size: the previews' source
    ImageBuffer16 m_result{};        // the last preview
    ImageBuffer16 m_final{};         // the final run's result until it is committed
    ImageBuffer8 m_display{};        // 8-bit copy of the last preview, under the dialog's lock
    ImageBuffer16* m_layer = nullptr;
    ImageList8 m_icons;
    int32_t m_guideX = 0, m_guideY = 0;
    int32_t m_dragMode = 0;
    bool m_finalStarted = false;
    bool m_layerGivenBack = false; // the final turn gives (or gave) the layer's rows back
    uint64_t m_layerPrint = 0;     // the layer's print as the history holds it
};

class CBarrelDistortDlg : public CFreeRotateDlg {
public:
    ~CBarrelDistortDlg() override;
    int OnInitDialog() override;

    BarrelDistortParams m_barrelParams;

protected:
    CAlgorithm* PrepareRun(bool final, const void*& params, size_t& bytes) override;
    int RecordStep(const CZDDoc* masksBefore) override;

private:
    CBarrelDistort m_barrel;
};
