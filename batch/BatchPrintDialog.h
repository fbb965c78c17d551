// Batch print (template 185): photos, each in copies of custom or preset paper sizes, packed onto
// sheets of the printable area; "dlgAutoArrange" lays the sheets out and previews them, OK
// prepares every photo and size on the worker (CPrintPrepare) and prints the sheets as shown.
#pragma once

#include "batch/PresetList.h"
#include "batch/PrintLayout.h"
#include "batch/PrintPrepare.h"
#include "dialogs/AlgorithmDialog.h"
#include "imaging/PrintManager.h"
#include "ui/Menu.h"
#include "ui/Panel.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CFlatSimpleList;

// The record of "papersize.set" (80 bytes: f64 width, f64 height in inches, name wchar[32]).
struct PaperSizePreset {
    double width = 0, height = 0;
    char16_t name[32] = {};
};
constexpr size_t kPaperPresetBytes = 80;
// Presets from the list's records; a record whose size is not a positive finite number of
// inches (at most 1000) is dropped, names are always terminated. Sorted by area, smallest first,
// equal areas in file order.
std::vector<PaperSizePreset> PaperPresetsFrom(const PresetList& list);
// The same from whole 80-byte records back to back (a trailing part is ignored).
std::vector<PaperSizePreset> PaperPresetsFromRecords(std::span<const uint8_t> records);
void EncodePaperPreset(const PaperSizePreset& preset, uint8_t (&record)[kPaperPresetBytes]);

struct PrintListRow {
    bool isPhoto = false;
    int32_t preset = -1; // -1 custom
    int32_t photo = 0;
    double width = 0, height = 0;
};

class CBatchPrintDlg : public CAlgorithmDialog {
public:
    static constexpr int kTemplateId = 185;
    static constexpr int32_t kPhotoListId = 1195, kSizeListId = 1004, kWidthId = 1001, kHeightId = 1002;
    static constexpr int32_t kCropId = 1194, kArrangeId = 1193, kPagesTextId = 1198, kPreviewId = 1099;
    static constexpr int32_t kPreviousId = 1196, kNextId = 1197, kMenuId = 1192;
    // The action buttons are items of a panel (kActionPanelId) laid in frame kPanelFrameId.
    static constexpr int32_t kPanelFrameId = 1121, kActionPanelId = 998;
    static constexpr int32_t kAddPhotoId = 201, kRemoveId = 202, kAddCopyId = 203, kAddCopyAllId = 204,
                             kSavePresetId = 205, kDeletePresetId = 206, kFullCopyId = 207;
    static constexpr int32_t kCropMenuFirst = 200;

    // The set-up and backend stay the caller's (null: the sprite set-up and CUPS).
    explicit CBatchPrintDlg(IPrintSetupDialog* setup = nullptr, platform::PrintBackend* backend = nullptr);
    ~CBatchPrintDlg() override;

    // An album photo: refused (0) for RAW or unknown types and when no thumbnail loads.
    int AddPhoto(const std::u16string& path);

    int OnInitDialog() override;
    void SetInitialFocus() override;
    int OnSpriteMessage(SpriteMessage* message) override;
    int OnDraw(uint32_t time) override;
    void OnOK() override;
    void OnJobDone(int jobId, int result) override;
    void ReleaseResources(int flag) override;

    // The actions, as the buttons and lists run them (the rows are the lists' selections).
    void AddCopies(bool toAll);
    void AddFullCopy();
    void RemoveSelected();
    void SavePreset();
    void DeletePreset();
    void AddPhotosFromDialog();
    void LayoutPages();
    // 1 every sheet printed; 0 a step failed: the job is dropped whole (nothing printed or
    // written) and the reason shown.
    int PrintPages();
    void UpdateControls();

    const std::vector<std::unique_ptr<PrintPhoto>>& Photos() const { return m_photos; }
    const std::vector<PrintListRow>& Rows() const { return m_rows; }
    const std::vector<PaperSizePreset>& Presets() const { return m_presets; }
    // The preset index of each size-list row after row 0.
    const std::vector<int>& SizeRows() const { return m_sizeRows; }
    const PrintLayout& Layout() const { return m_layout; }
    int Sheets() const;
    int PrintState() const { return m_state; }
    CPrintManage& Printer() { return m_printer; }
    double AreaWidth() const { return m_areaW; }
    double AreaHeight() const { return m_areaH; }
    std::u16string RowText(size_t row) const;
    CPanelSprite& ActionPanel() { return m_panel; }
    // Whether a control or a panel action is enabled.
    bool IsEnabled(int32_t id);

    int m_cropMode = kPrintCropSmart;
    // Tests answer the preset-name question; empty: InputString.
    std::function<bool(std::u16string& name)> askPresetName;
    // Where presets are read when the user has none; empty: the program folder.
    platform::String16 presetProgramFolder;
    // Photos handed over without copies open with one whole-page copy each, laid out, so that
    // the sheets show them and Print is ready; the first copy the user adds to a photo
    // replaces its whole page. The album's entry sets it.
    bool pagePerPhoto = false;

private:
    void FillSizeList();
    void FillPhotoList();
    void DiscardLayout();
    void DrawPages();
    // False with m_failText set for the copy's own failures (its prepared picture, its cell),
    // empty when the job's drawing failed (the job's failure says why).
    bool DrawCopy(const PrintCopy& copy);
    bool CustomSize(double& w, double& h) const;
    int SelectedPhotoRow() const;
    int SelectedSizeRow() const;
    void SavePresets();
    void SetEnabled(int32_t id, bool on);
    void ShowCropMenu();
    int BuildActionPanel(CSprite& frame, int y);
    const ImageBuffer8* StripFrame(int index) const;

    std::vector<std::unique_ptr<PrintPhoto>> m_photos;
    std::vector<PrintListRow> m_rows;
    std::vector<PaperSizePreset> m_presets;
    std::vector<int> m_sizeRows;
    PresetList m_presetFile{kPaperSizePresets};
    PrintLayout m_layout; // under the dialog's lock: the render thread draws it
    IPrintSetupDialog* m_setup;
    CPrintManage m_printer;
    std::u16string m_failText; // why the last print failed, when not the job's own failure
    double m_areaW = 0, m_areaH = 0;      // printable area, inches
    int32_t m_pageW = 0, m_pageH = 0;     // and in tenths of a millimetre
    CPrintPrepare m_prepare;
    SRect m_area{};                       // preview strip
    double m_scale = 0;
    int m_sheetWidth = 0, m_fit = 1, m_first = 0, m_highlight = -1;
    double m_scroll = 0;
    // 0 idle, 1 preparing, 2 printing. Set on the UI thread; the sheets drawn on the render
    // thread fade while it is 1.
    std::atomic<int> m_state{0};
    CFlatSimpleList* m_photoList = nullptr;
    CFlatSimpleList* m_sizeList = nullptr;
    CSMenu m_menu;
    bool m_menuBuilt = false;
    CPanelSprite m_panel;
    ImageList8 m_icons; // "batchprint.png", 16-pixel frames
    bool m_panelBuilt = false;
};

// The album's batch print command: the photos that pass AddPhoto (none: no dialog, 0). 1 after
// printing. The set-up and backend as for the dialog.
int RunBatchPrintDialog(const std::vector<std::u16string>& paths, IPrintSetupDialog* setup = nullptr,
                        platform::PrintBackend* backend = nullptr);
