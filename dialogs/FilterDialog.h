// The base of every adjustment and filter dialog that previews its algorithm live on the current
// layer: before and after views in four modes (or the canvas alone), a blend mode and opacity,
// a mask (the selection or a saved mask), Apply, OK with a history step, Cancel back to the
// picture the dialog opened on, also after Apply.
//
// Pictures: the backup is the picture before the current preview; the target is the layer's own
// picture. Until the target is first changed the backup is the target's picture itself, not a
// copy: a plain first preview trades the work picture for the layer's, whose old picture then
// becomes the backup's own; any other first change copies the backup first. A preview job reads
// the backup and writes the dialog's work picture; its completion (on the UI thread) blends and
// masks the work picture into the target in one pass, under the after view's lock, so the render
// thread never draws a picture the worker is writing and the layer only ever holds whole results.
//
// A first preview whose algorithm maps each pixel by itself (StartPreviewJob's `inPlace`), or
// writes over its picture by bands of its own (its `overPicture`: the plain Gaussian blur), and
// whose result is plain, while the before view is hidden, writes over the layer's own picture
// instead, when the history's current step holds that picture exactly (its print matches): the
// dialog then holds no before picture at all and reads it back from the history when something
// asks for it (a later preview, Cancel, Apply, a view or a subclass that shows or reads it).
// That job maps a band at a time and puts each band in under the after view's and the layer's
// locks: the canvas and the after view show the result band by band as it is made.
//
// Apply writes the opening picture once, losslessly, to a temporary file; Cancel reads it back
// (the backup, the state after the last Apply, when the file cannot be read).
#pragma once

#include "algorithms/SchemeSteps.h"
#include "dialogs/AlgorithmDialog.h"
#include "dialogs/FilterPixels.h"
#include "platform/File.h"
#include "ui/Menu.h"
#include "ui/Panel.h"
#include "ui/PictureView.h"

#include <memory>
#include <string>
#include <vector>

class CZDLayer;

// View modes; panel button 10001 + mode.
enum FilterViewMode : int {
    kViewBefore = 0,
    kViewAfter = 1,
    kViewSideBySide = 2, // before left, after right
    kViewAboveBelow = 3, // before above, after below
    kViewCanvas = 4,     // no views: the dialog shrinks to its column, the canvas shows the result
};

class CFilterDialog : public CAlgorithmDialog {
public:
    static constexpr int32_t kPanelId = 10000;
    static constexpr int32_t kViewButtonFirst = 10001; // 10001..10005 the view modes
    static constexpr int32_t kBlendButtonId = 10006;
    static constexpr int32_t kMaskButtonId = 10007;
    static constexpr int32_t kBeforeViewId = 10011;
    static constexpr int32_t kAfterViewId = 10012;
    static constexpr int32_t kMaskMenuId = 10013;
    static constexpr int32_t kApplyId = 1049;
    static constexpr int32_t kMaskWholePicture = 100;
    static constexpr int32_t kMaskSelection = 101;
    static constexpr int32_t kMaskSavedFirst = 9001;
    static constexpr int kMaxMenuMasks = 98; // ids 9001..9098
    static constexpr int kBlendTemplateId = 192;

    CFilterDialog();
    ~CFilterDialog() override;

    // The left edge of OK, Cancel and Apply (40 pixels above the bottom of a dialog `height`
    // high) when the template's controls end at `columnBottom`: under the controls' column, or,
    // in a page too short for that (a 1024 x 600 screen), beside it, under the preview.
    static int ButtonsLeft(int columnWidth, int columnBottom, int height);

    int OnDraw(uint32_t time) override;
    int OnSpriteMessage(SpriteMessage* message) override;
    int OnInitDialog() override;
    void OnCancel() override;
    void OnOK() override;
    void ReleaseResources(int flag) override;
    // The colour picker's cursor over the views while picking.
    int OnSetCursor(int x, int y) override;

    // Empty hook of Apply, for subclasses.
    virtual void OnApplied() {}
    // The current result becomes the new "before"; the first Apply keeps the opening picture in
    // the temporary file. 1 when applied.
    virtual int Apply();
    // Apply's state, redrawn when it changes.
    void SetApplyEnabled(int enabled);

    int BindDocument(CZDDoc* document);
    // The run request of the base under the name the subclasses know.
    void RestartPreview() { RequestRun(); }
    void SetViewMode(int mode);
    // Picking a colour from the picture: the before view shows while it is armed, the earlier
    // view mode comes back after.
    void SetPickMode(bool armed);
    int PickMode() const { return m_pickMode; }
    void ShowBlendDialog();
    void ShowMaskMenu();
    // -2 nothing marked, -1 the selection, n saved mask n.
    void BuildMaskMenu(int marked, CZDDoc* document);
    // Records the OK step: with the id and record only for a pure result (no mask, no Apply,
    // blend mode normal, opacity 100), else without both. The record is the stored form.
    void RecordHistoryStep(const char16_t* historyKey, uint16_t stepId, const void* record, size_t size);
    // The same with the record in its stored form (WriteSchemeStep); a record that cannot be
    // written makes a step without it.
    void RecordHistoryStep(const char16_t* historyKey, uint16_t stepId, const SchemeStepRecord& record);
    bool PureResult() const;

    // ---- state for subclasses, owners and tests ----
    // The picture before the current preview, at one address for the dialog's life; read back
    // from the history first when the dialog left it there (empty when that read fails).
    ImageBuffer16& BackupImage();
    // The backup's pixels are the dialog's own, not the target's.
    bool BackupOwned() const { return m_backupOwned; }
    // The before picture is not held: the history holds it (tests).
    bool BeforeInHistory() const { return m_beforeInHistory; }
    ImageBuffer16* TargetImage() const { return m_target; }
    const Plane8* Mask() const { return m_mask; }
    int SavedMaskIndex() const { return m_savedMaskIndex; }
    int ViewMode() const { return m_viewMode; }
    int Applied() const { return m_applied; }
    const std::u16string& TempFileName() const { return m_tempFile; }
    int ColumnWidth() const { return m_columnWidth; }
    int ColumnHeight() const { return m_columnHeight; }
    SRect ViewRect() const { return m_viewRect; }
    CPanelSprite& ViewPanel() { return m_panel; }
    CSPicView& BeforeView() { return m_beforeView; }
    CSPicView& AfterView() { return m_afterView; }
    CSMenu& MaskMenu() { return m_maskMenu; }
    const ImageList8& ViewIcons() const { return m_viewIcons; }

    uint16_t m_blendMode = 0;
    uint16_t m_opacity = 100;
    // The band of a preview over the layer (tests make it small).
    size_t m_overLayerBandBytes = kPictureBandBytes;

protected:
    // Job 0: the algorithm reads the backup and writes the work picture, with a copy of the
    // record (paramBytes bytes; 0 hands the pointer over as it is). Nothing without a target.
    // inPlace: the algorithm maps every pixel by itself alone (it may write over its source),
    // so a first preview may run on the layer's own picture (see the top of this file).
    void StartPreviewJob(CAlgorithm* algorithm, const void* params, size_t paramBytes, bool inPlace = false)
    {
        StartPreviewJob(algorithm, params, paramBytes, inPlace ? &MapPictureByBands : nullptr);
    }
    // The same for an algorithm that writes over its picture by its own bands (`overPicture`;
    // null: never over the layer), such as a blur whose rows read the rows around them.
    void StartPreviewJob(CAlgorithm* algorithm, const void* params, size_t paramBytes, OverPictureRun overPicture);
    void OnJobFinished(int jobId, int result) override;
    // Cancels a job of ours and waits for the worker; its completion is then dropped.
    void StopJob();
    // Writes the target on the UI thread while neither the after view nor the canvas reads it.
    // The backup is made the dialog's own first.
    template <class Fn>
    int ChangeTarget(Fn&& change);
    // A result of the backup's size into the target, blended and masked as the dialog says. A
    // plain one of the target's size trades places with the target's picture: `result` then holds
    // the target's old picture, or nothing when that became the backup. 1 when the target holds
    // the result.
    int PutResultInTarget(ImageBuffer16& result);
    // The backup becomes a copy of its own; 1 when it is (or already was).
    int OwnBackup();
    void MarkEditorModified();

    static constexpr int kPickerCursor = 164;
    int32_t m_pickMode = 0;
    int32_t m_savedViewMode = kViewAfter;

private:
    void PlaceButtons();
    int BuildPanel(bool editorActive);
    void UpdateMaskIcon();
    void SetMaskCommand(int32_t id);
    void DrawSeparators();
    CZDLayer* TargetLayer() const;
    void RemoveTempFile();
    // Runs `change` under the after view's lock and the layer's, in the toolkit's lock order.
    template <class Fn>
    void LockTarget(Fn&& change);
    // Frees the backup when it is the dialog's own, else only forgets it.
    void ReleaseBackup();
    // Whether this first preview may write over the layer and leave its before picture to the
    // history; takes the layer's print on the way.
    bool CanLeaveBeforeToHistory();
    // The before picture read back from the history into the backup (the dialog's own); 1 when
    // the backup holds it (or the history did not hold it).
    int RecallBefore();

    int32_t m_columnWidth = 0;
    int32_t m_columnHeight = 0;
    int32_t m_buttonsLeft = 5, m_buttonsRight = 0;
    CPanelSprite m_panel;
    CSPicView m_beforeView;
    CSPicView m_afterView;
    SRect m_viewRect{};
    ImageList8 m_viewIcons;
    int32_t m_viewMode = -1;
    std::u16string m_tempFile;
    platform::File m_tempHold; // the lock on m_tempFile while the dialog uses it
    int32_t m_applied = 0;
    ImageBuffer16 m_backup{};
    bool m_backupOwned = false; // else m_backup describes the target's own pixels
    ImageBuffer16 m_work{};
    ImageBuffer16* m_target = nullptr;
    const Plane8* m_mask = nullptr;
    CSMenu m_maskMenu;
    int32_t m_savedMaskIndex = -1;
    Plane8 m_savedMaskPlane{};
    bool m_targetChanged = false; // the target differs from the backup
    bool m_beforeInHistory = false; // no backup: the history's current step holds it
    bool m_jobInPlace = false;      // the job in flight writes over the target
    uint64_t m_beforePrint = 0;     // the print of the before picture left to the history
    std::unique_ptr<CAlgorithm> m_overPicture; // the job that runs a preview over the layer
    bool m_panelBuilt = false;
    bool m_viewsBuilt = false;
};
