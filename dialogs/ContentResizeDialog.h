// Content-aware resize (template 151, over the page): shrinks the current layer's picture by seam
// carving. The user drags the handle at the target frame's corner over the picture, or picks an
// aspect-ratio preset, and may protect the selection or a saved mask. Opening runs an analysis
// job that prepares the seam tables (job 100); every size change then runs a quick preview
// (job 0) into the dialog's own picture. OK puts the preview for the current target into the
// layer (the document's size follows when it is the first layer) as one whole-document step.
#pragma once

#include "algorithms/ContentAwareScale.h"
#include "dialogs/AlgorithmDialog.h"
#include "dialogs/RatioPresets.h"
#include "ui/Menu.h"

#include <vector>

class CContentResizeDlg : public CAlgorithmDialog {
public:
    static constexpr int kTemplateId = 151;
    static constexpr int32_t kProtectId = 1066, kPresetId = 1052, kAnalyseId = 1002, kSeparatorId = 1057;
    static constexpr int32_t kMenuId = 200;
    static constexpr int32_t kWholePicture = 100, kSelection = 101, kSavedMaskFirst = 9001;
    static constexpr int kMaxMenuMasks = 98;
    static constexpr int32_t kCustomItem = 200, kPresetItemFirst = 201;
    static constexpr int kCorner = 24;

    CContentResizeDlg();
    ~CContentResizeDlg() override;
    void SetPos(int x, int y, int width, int height) override;
    int OnDraw(uint32_t time) override;
    void OnMouseMove(int x, int y, uint32_t flags) override;
    void OnLButtonDown(int x, int y, uint32_t flags) override;
    void OnLButtonUp(int x, int y, uint32_t flags) override;
    void OnCaptureReleased() override;
    int OnSetCursor(int x, int y) override;
    int OnSpriteMessage(SpriteMessage* message) override;
    int OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void StartJob() override;
    void OnJobDone(int jobId, int result) override;
    void ReleaseResources(int flag) override;

    void LoadPresets();
    void StartAnalysis();
    void RestartAnalysis();
    // The target from the handle (at least 1 x 1, at most the picture), then a run request.
    void UpdateTarget();
    void ApplyRatio(int32_t ratioWidth, int32_t ratioHeight);
    void ShowPresetMenu();
    void ShowProtectMenu();
    // The handle as a drag to (x, y) would leave it: along the bottom or the right edge.
    void DragHandleTo(int x, int y);

    // ---- state for tests ----
    const std::vector<LockRatioPreset>& Presets() const { return m_presets; }
    const std::vector<LockRatioPreset>& OfferedPresets() const { return m_offered; }
    CSMenu& Menu() { return m_menu; }
    const Plane8* ProtectMask() const { return m_protect; }
    int SavedMaskIndex() const { return m_savedMaskIndex; }
    const ImageBuffer16& ResultImage() const { return m_result; }
    SRect FullRect() const { return m_fullRect; }
    SRect DisplayRect() const { return m_displayRect; }
    SPoint Handle() const { return {m_handleX, m_handleY}; }
    int Analysing() const { return m_analysing; }
    // Analyses started so far (the first, and one per change of the protection).
    int AnalysisCount() const { return m_analysis; }
    int TargetWidth() const { return m_params.width; }
    int TargetHeight() const { return m_params.height; }
    const ContentAwareScaleParams& Params() const { return m_params; }

    CContentAwareScale m_scale;

private:
    void LayOut();
    void UpdateDisplay();
    void DrawPicture();
    void SetButtonText(int32_t id, const char16_t* text);
    void EnableChoiceButtons(bool enabled);
    void SetProtection(int32_t command);
    // Stops a job of ours and drops its completion.
    void DropJob();
    // True when the result is a successful preview of the current target and protection.
    bool ResultIsCurrent() const;
    void RelayoutKeptPlanes(int width, int height);

    std::vector<LockRatioPreset> m_presets;
    std::vector<LockRatioPreset> m_offered;
    CSMenu m_menu;
    bool m_menuBuilt = false;
    const Plane8* m_protect = nullptr;
    Plane8 m_ownMask{};
    int32_t m_savedMaskIndex = -1;
    int32_t m_ratioWidth = 0, m_ratioHeight = 0;
    ImageBuffer16 m_result{};
    ImageBuffer8 m_display{};  // 8-bit copy of the result
    ImageBuffer8 m_shown{};    // the display copy at the display rectangle's size
    ImageBuffer16* m_picture = nullptr;
    int32_t m_pictureWidth = 0, m_pictureHeight = 0;
    ContentAwareScaleParams m_params;
    int32_t m_analysing = 0;
    int32_t m_analysis = 0;        // counts protection changes
    int32_t m_resultAnalysis = -1; // the protection the result was made with
    int32_t m_resultWidth = 0, m_resultHeight = 0;
    bool m_resultOk = false;
    int32_t m_jobWidth = 0, m_jobHeight = 0; // the running preview's target
    bool m_dropping = false;
    SRect m_pictureArea{};
    SRect m_displayRect{};
    SRect m_fullRect{};
    int32_t m_handleX = -1, m_handleY = -1;
    bool m_handleSet = false; // the handle may lie left of the window's edge while dragged
    int32_t m_dragging = 0;
    ImageBuffer8 m_corner{};
};
