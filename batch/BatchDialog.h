// The batch dialog: a list of photos, each opened, optionally passed through a scheme and written
// as JPEG (with a preset), BMP or PNG into a folder under a name made of its own name, a running
// number and a free text, or back over its own file.
//
// One item at a time, and never from inside a completion: every step ends by posting
// kMsgBatchNext to the dialog, whose handler shows the message the last item left and starts the
// next one. Jobs carry ids from one counter, so any list length keeps them apart. Every file is
// written beside its target under a hidden name and renamed over it once whole; a failed write
// leaves what was there. No file is replaced silently: an existing target asks "Askoverwrite"
// once per run (No stops the run, the dialog stays), and items of one run aiming at one name get
// "-2", "-3" before the extension. A photo that was read only in part (damaged) is never written
// over: it is left out and named in the run's report; a copy of it elsewhere is written and noted.
#pragma once

#include "algorithms/JpegOptimize.h"
#include "batch/AutomationScheme.h"
#include "batch/PresetList.h"
#include "dialogs/AlgorithmDialog.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "ui/Menu.h"
#include "ui/Panel.h"

#include <memory>
#include <string>
#include <vector>

class CFlatSimpleList;
class PhotoHeader;

struct BatchItem {
    std::u16string name; // display name
    std::u16string path; // source; empty for a picture that was never saved
    ImageBuffer8 thumbnail{};
    ImageBuffer16* picture = nullptr; // preset by the make-automation command
    int32_t skipScheme = 0;           // the make-automation photo: its steps are already in it
    int32_t state = 0;                // 0 waiting, 1 running, 2 done, -1 failed
};

struct BatchNaming {
    bool keepName = true;
    bool number = false;
    std::u16string affix;
    int affixPosition = 0; // 0 suffix, 1 prefix
};

// The list's name of a file: the name without extension cut to 37 characters and ".." when it has
// 39 or more, then the extension.
std::u16string BatchDisplayName(const std::u16string& path);
// The output file name without extension for the item at list position `index` (from 0).
std::u16string BatchFileName(const BatchNaming& naming, const std::u16string& sourcePath, size_t index);
// `path`, or with "-2", "-3", ... before the extension when an earlier item of the run took it
// (compared without case).
std::u16string BatchUniqueTarget(const std::u16string& path, const std::vector<std::u16string>& taken);

// The photos a choice stands for: a file as it is, a folder as the photos directly in it (by
// name, hidden files and other types left out).
std::vector<std::u16string> ExpandBatchPaths(const std::vector<std::u16string>& chosen);

// The state marks beside a row's caption in the list, square and no taller than a row.
enum class BatchRowMark { Running = 0, Done = 1, Failed = 2 };
constexpr int kBatchRowMarkSide = 16;
bool DrawBatchRowMark(ImageBuffer8& mark, BatchRowMark kind);

class CBatchDlg : public CAlgorithmDialog {
public:
    static constexpr int32_t kTemplateId = 183;
    static constexpr int32_t kListId = 1004, kAddId = 9991, kDeleteId = 9992;
    static constexpr int32_t kToolAreaId = 1121, kToolPanelId = 9993; // Add and Delete
    static constexpr int32_t kSchemeButtonId = 1185, kSchemeTipId = 1188, kDropSchemeId = 1189;
    static constexpr int32_t kSaveBackId = 1173, kFormatId = 1174, kPresetId = 1052, kPresetTipId = 1176;
    static constexpr int32_t kFolderId = 1001, kBrowseId = 1148, kSourceFolderId = 1187;
    static constexpr int32_t kKeepNameId = 1183, kNumberId = 1178, kAffixId = 1179, kAffixPosId = 1180;
    static constexpr int32_t kStripId = 1186;
    static constexpr int32_t kMenuFormat = 400, kMenuAffix = 500, kMenuPreset = 600;
    // The scheme menu: the listed schemes from 700, then "another file" (800).
    static constexpr int32_t kMenuScheme = 700, kMenuSchemeCount = 100, kMenuOtherScheme = 800;
    static constexpr int32_t kMsgBatchNext = 11201; // param1: run, param2: next index

    CBatchDlg();
    ~CBatchDlg() override;

    int OnDraw(uint32_t time) override;
    void ReleaseResources(int flag) override;
    int OnSpriteMessage(SpriteMessage* message) override;
    int OnInitDialog() override;
    void OnCancel() override;
    void OnOK() override;
    void OnJobDone(int jobId, int result) override;
    void DrawProgress() override;
    CZDDoc* GetDocument() override { return nullptr; }
    virtual void Refresh();

    // Before OnInitDialog: the caller's list, folder and scheme (the dialog takes the scheme).
    void AddItem(BatchItem item);
    void SetScheme(std::unique_ptr<SchemeData> scheme);
    void SetOutputFolder(const std::u16string& folder);

    void AddFiles();
    // Files, or folders standing for their photos.
    void AddPaths(const std::vector<std::u16string>& paths);
    void RemoveFile();
    void RefreshList();
    const ImageBuffer8* StateMark(int state) const; // the row mark of an item's state, or none
    void LoadSchemeFile();
    void ListSchemeChoices();
    // The schemes the scheme menu offers: the user's and the shipped ones, by shown name.
    const std::vector<SchemeData>& SchemeChoices() const { return m_schemeChoices; }
    void LoadSchemeFrom(const std::u16string& path);
    void ChooseFolder();

    // ---- state for tests ----
    const std::vector<BatchItem>& Items() const { return m_items; }
    const SchemeData* Scheme() const { return m_scheme.get(); }
    bool Running() const { return m_running; }
    int Format() const { return m_format; }
    const JpegSaveOptions& Options() const { return m_options; }
    size_t PresetCount() const { return m_presets.Count() + 1; }
    CSMenu& Menu() { return m_menu; }
    CPanelSprite& Tools() { return m_tools; }

    // Bound controls.
    uint32_t m_saveBack = 0;
    uint32_t m_keepName = 1;
    uint32_t m_sourceFolder = 0;
    uint32_t m_number = 0;
    std::u16string m_affix;
    std::u16string m_folder;
    int m_format = 0;        // 0 JPEG, 1 BMP, 2 PNG
    int m_affixPosition = 0; // 0 suffix, 1 prefix

private:
    enum class Phase { None, Scheme, Jpeg };
    // What the progress strip shows: the item, the drawn width of its thumbnail, the percent.
    struct StripView {
        bool running = false;
        size_t index = 0;
        int shown = -1;
        int percent = 0;
        bool operator==(const StripView&) const = default;
    };
    // The strip follows the steps at most this often (a bar moving a pixel needs no more).
    static constexpr uint32_t kStripPeriodMs = 100;
    StripView CurrentStripView() const;

    void ProcessItem(size_t index);
    void PostNext(size_t index);
    void SaveItem(size_t index);
    bool OpenItem(BatchItem& item);
    // The photo whose pixels are now in m_work becomes the current one.
    void UsePhoto(std::unique_ptr<PhotoHeader> header, bool damaged);
    // The next photo to do from `from` on is opened while this one is worked on: its header and
    // metadata read here, its pixels decoded on a thread of its own.
    struct OpenAhead;
    void StartOpenAhead(size_t from);
    // The photo opened ahead for this item taken as the work picture: false when there is none
    // for it (none started, another item's, or its open failed: the item opens as before).
    bool TakeOpenAhead(size_t index);
    void DropOpenAhead();
    // Writes the JPEG that the dither's encoder made, with the metadata in it, when the run
    // would write that encoding unchanged; false (nothing done) otherwise.
    bool WriteEncodingAsItIs(size_t i, const JpegSaveOptions& options);
    void FinishJpeg(size_t index, int result);
    void EndRun(int result);
    void SetItemState(size_t index, int state);
    // A failed photo, said with the others once the run ends.
    void LeaveMessage(const char16_t* key, size_t index);
    // A file that could not be written: named, with the reason (`reported`: the errno it left).
    void LeaveSaveFailure(const std::u16string& target, int reported);
    // A saved photo that lost something on the way (its metadata), said after the failures:
    // the written file named with what it lacks (all of the photo's data, or the XMP fields a
    // JPEG had no room for).
    void LeaveLossNote(const std::u16string& target, bool lostAll, const MetadataLoss& loss);
    // A copy written from a photo that was read only in part: the copy and the photo named.
    void LeaveDamageNote(size_t index, const std::u16string& target);
    void ReportFailures();
    bool MakeOutputFolder();
    std::u16string TargetFor(size_t index, int& type);
    void ChoosePreset(size_t index);
    void ShowMenu(int32_t buttonId);
    void SetControlEnabled(int32_t id, bool enabled);
    bool MakeTools();
    void MakeThumbnail(const ImageBuffer16& picture, ImageBuffer8& thumbnail);
    std::u16string PresetName(size_t index) const;

    std::vector<BatchItem> m_items;
    std::unique_ptr<SchemeData> m_scheme;
    std::vector<SchemeData> m_schemeChoices; // names and paths only, as the menu shows them
    PresetList m_presets;
    JpegSaveOptions m_defaultPreset{};
    size_t m_preset = 0;
    JpegSaveOptions m_options{};
    ImageBuffer16 m_work{};
    ImageBuffer16 m_result{};
    ImageBuffer8 m_save{};
    ImageBuffer8 m_jpegWork{};
    // The current photo's header, its metadata for the save (infoRead: whether there is any).
    std::unique_ptr<PhotoHeader> m_photo;
    bool m_sourceDamaged = false; // the current photo was read only in part
    CAutomationScheme m_schemeRun;
    CJpegOptimize m_jpeg;
    CSMenu m_menu;
    bool m_menuMade = false;
    CFlatSimpleList* m_list = nullptr;
    CPanelSprite m_tools;
    bool m_toolsMade = false;
    ImageBuffer8 m_marks[3]{}; // running, done, failed
    // Render thread: the frame's time, and the strip as last drawn and when.
    uint32_t m_frameTime = 0;
    uint32_t m_stripTime = 0;
    StripView m_stripView{};
    bool m_stripDrawn = false;
    ImageList8 m_digits;
    SRect m_strip{};

    // The run.
    bool m_running = false;
    bool m_stop = false;
    bool m_applyScheme = false;
    bool m_confirmed = false;
    size_t m_index = 0;
    int m_itemProgress = 0;
    int m_run = 0;
    int m_nextJob = 1;
    int m_job = 0;
    Phase m_phase = Phase::None;
    std::vector<std::u16string> m_taken; // targets of this run
    std::u16string m_target;
    std::vector<std::u16string> m_failures; // filled-in lines of this run's failed photos
    std::vector<std::u16string> m_notes;    // and of its photos saved without their metadata
    std::unique_ptr<OpenAhead> m_ahead;
};

// Builds the dialog on the stack, runs it modally: 1 when a run finished, 2 cancelled, 0 when
// it could not open.
int RunBatchDialog(std::vector<BatchItem> items, const std::u16string& folder, std::unique_ptr<SchemeData> scheme);
