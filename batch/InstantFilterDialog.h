// The instant filter: the schemes of the scheme folder (and its sub-folders) with a thumbnail of
// each on a small copy of the layer; the chosen one previews on the layer at a strength. OK
// records one step of id 36 naming the scheme file, so that history and other schemes replay it
// - only at full strength and for a path of at most 511 characters (the crash file keeps 1024
// bytes of a step's record); otherwise the step is kept without replay.
#pragma once

#include "batch/AutomationScheme.h"
#include "dialogs/FilterDialog.h"

#include <memory>
#include <string>
#include <vector>

class CListSprite;

constexpr size_t kInstantFilterMaxPath = 511;

class CInstantFilterDlg : public CFilterDialog {
public:
    static constexpr int32_t kTemplateId = 182;
    static constexpr int32_t kStrengthId = 1118;
    static constexpr int32_t kBrowserAreaId = 1190;
    static constexpr int32_t kBrowserId = 9990;
    static constexpr int kPreviewSide = 200;

    CInstantFilterDlg();
    ~CInstantFilterDlg() override;

    int OnInitDialog() override;
    int OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;
    void StartJob() override;
    void OnJobDone(int jobId, int result) override;
    void ReleaseResources(int flag) override;

    // Lists the current folder: folders first, then schemes, each by name without case.
    void BrowseFolder();
    void OpenEntry(size_t index);
    // The scheme's effect on the small copy (thumbnail size kept); false when it fails.
    bool RunPreview(const SchemeData& entry, ImageBuffer8& picture);

    // ---- state for tests ----
    const std::vector<std::unique_ptr<SchemeData>>& Entries() const { return m_entries; }
    const std::u16string& Folder() const { return m_folder; }
    const std::u16string& ChosenPath() const { return m_chosenPath; }
    CListSprite* Browser() const { return m_browser; }
    int Strength() const;

private:
    int ChosenEntry() const;

    std::vector<std::unique_ptr<SchemeData>> m_entries;
    std::vector<ImageBuffer8> m_thumbnails;
    CListSprite* m_browser = nullptr;
    ImageBuffer8 m_folderIcon{};
    ImageBuffer8 m_schemeIcon{};
    ImageBuffer16 m_previewSource{};
    std::u16string m_root;
    std::u16string m_folder;
    std::u16string m_chosenPath;
    std::u16string m_tooLargeSaid; // the scheme whose size over the limit was said
    std::u16string m_chosenName;
    int32_t m_shownWidth = 0, m_shownHeight = 0; // the size the preview view was fitted to
    CAutomationScheme m_run;
    SchemeData m_private;
};

int RunInstantFilterDialog(int mode);
// Puts the dialog behind the editor's instant-filter command.
void InstallInstantFilterDialog();
