// HDR merge (template 190): two or three aligned exposures of one scene merged into one picture,
// with the highlight, middle and shadow detail weighed by three sliders that share 100, an
// enhance and a radius. The dialog works on a document of its own, built from the reference
// exposure; after OK that document holds the merged picture and the caller opens it in a new
// tab. It records no history step.
//
// OpenHdrMerge is the road from a list of files: it ranks the exposures by their mean grey,
// aligns each one onto the reference (the darker of two, the middle of three) behind the
// progress box and runs the dialog.
#pragma once

#include "algorithms/AlignTransform.h"
#include "algorithms/HdrMerge.h"
#include "dialogs/FilterDialog.h"
#include "imaging/Document.h"
#include "ui/Slider.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct HDRSource {
    std::u16string path; // at most 1024 characters
    std::u16string name; // at most 256
    ImageBuffer8 picture{}; // owned by the dialog, freed with its resources
    uint8_t rank = 0; // the sources are used in ascending rank
    AlignTransform alignment;
};

class CHDRDialog : public CFilterDialog {
public:
    static constexpr int kTemplateId = 190;
    static constexpr int32_t kHighlightId = 1203, kMiddleId = 1204, kShadowId = 1141, kEnhanceId = 1205,
                             kRadiusId = 1130;

    CHDRDialog();
    ~CHDRDialog() override;

    void ReleaseResources(int flag) override;
    int OnSpriteMessage(SpriteMessage* message) override;
    int OnInitDialog() override;
    void OnOK() override;
    void StartJob() override;
    CZDDoc* GetDocument() override { return &m_ownDocument; }

    // Loads the exposure and appends it; 0 (nothing appended) when it cannot be read.
    int AddSource(const std::u16string& path, const std::u16string& name, uint8_t rank, AlignTransform alignment);
    // The merge's block for the sliders as they stand (also what the running job got); after
    // OK, m_params holds the block the result was merged with.
    void FillParams();

    CZDDoc& OwnDocument() { return m_ownDocument; }
    const std::vector<HDRSource>& Sources() const { return m_sources; }
    const HDRSource* First() const { return m_first; }
    const HDRSource* Middle() const { return m_middle; }
    const HDRSource* Last() const { return m_last; }

    CHDRMerge m_algorithm;
    HdrMergeParams m_params;

private:
    int SetupDocument(const HDRSource& source);
    // Keeps the detail sliders at 100 after `moved` changed.
    void ShareDetail(CSliderSprite* moved);

    CZDDoc m_ownDocument;
    std::vector<HDRSource> m_sources;
    HDRSource* m_first = nullptr;
    HDRSource* m_middle = nullptr;
    HDRSource* m_last = nullptr;
    CSliderSprite* m_shadow = nullptr;
    CSliderSprite* m_mid = nullptr;
    CSliderSprite* m_highlight = nullptr;
    CSliderSprite* m_enhance = nullptr;
    CSliderSprite* m_radius = nullptr;
};

// The exposures' order and the reference of OpenHdrMerge: from the mean grey of each path, the
// index of the reference in the list (the darker of two, equal ones the second; the
// middle brightness of three).
int ChooseHdrReference(const std::vector<uint8_t>& ranks);
// The rank byte each exposure is handed to the dialog with, from the mean greys: the order of
// brightness, with the reference first of two and in the middle of three, so that the dialog's
// document is the reference whatever ties the greys hold.
std::vector<uint8_t> HdrRanks(const std::vector<uint8_t>& means);

// One exposure handed to RunHdrMergeDialog: its rank orders it, its transform maps the reference's
// pixels into it.
struct HdrMergeSource {
    std::u16string path;
    std::u16string name;
    uint8_t rank = 0;
    AlignTransform alignment;
};
// The dialog over exposures that are already ranked and aligned: made from its template, the
// sources added (under `busy`, when given), run; on OK its document opens in a new tab under
// `resultName`. The dialog's result (1 OK, 2 Cancel); 0 when it did not open, a source could not
// be loaded ("unexpect" shown) or the result could not be opened.
int RunHdrMergeDialog(const std::vector<HdrMergeSource>& sources, const std::u16string& resultName,
                      const std::function<void(bool shown)>& busy = {});

// The merge of 2 or 3 exposures, from the editor's file menu (and, later, the album): ranks,
// alignment, the dialog, and on OK the result in a new tab named after the reference with the
// text of "merge" in parentheses. The dialog's result (1 OK, 2 Cancel), 0 when it did not open or
// the result could not be opened; every refusal says why in one box.
int OpenHdrMerge(const std::vector<std::u16string>& paths);
// The name of the merged document: "/dir/IMG_1.JPG" -> "/dir/IMG_1(<merge>).JPG".
std::u16string HdrMergeName(const std::u16string& referencePath, const std::u16string& mergeText);

// The editor's "menuMultiHDR": several files from the file chooser, then OpenHdrMerge. The
// chooser is replaceable (tests); it returns false when the user gave up.
using HdrFileChooser = std::function<bool(std::vector<std::u16string>& paths)>;
void SetHdrFileChooser(HdrFileChooser chooser); // empty restores the platform chooser
int RunHdrMergeCommand();
// Watches the dialog OpenHdrMerge and RunHdrMergeDialog run (tests): called when its sources are added, before it
// runs, and again after it ended (`ended`). Empty: nobody watches.
using HdrDialogWatch = std::function<void(CHDRDialog& dialog, bool ended)>;
void SetHdrDialogWatch(HdrDialogWatch watch);
