// Turning an editor's history into steps for other photos: the make-automation dialog (template
// 181) lists the replayable steps, lets steps be removed, saves them as a ".zdscm" file that
// marrowby copies into the scheme folder, or ends with 1 so that the caller applies them through
// the batch dialog. Image-size steps first ask how the recorded size fits other photos
// (template 180).
#pragma once

#include "batch/AutomationScheme.h"
#include "ui/DialogSprite.h"

#include <memory>
#include <string>
#include <vector>

class CFlatSimpleList;
class HistoryStore;

// One replayable history step, copied out of the history.
struct AutomationStep {
    std::u16string caption;
    uint16_t tag = 0;
    std::vector<uint8_t> payload;
};

// The steps with a payload, in history order, and whether a step without one came after the
// first taken (the caller warns then).
std::vector<AutomationStep> ReplayableSteps(const HistoryStore& history, bool& leftOut);

// A scheme in memory named by "tempscheme".
std::unique_ptr<SchemeData> MakeTempScheme(const std::vector<AutomationStep>& steps);

// The arguments that copy `written` into the scheme folder under its own name: marrowby beside
// the running program, under pkexec when the folder is not writable. Empty when the written file
// already is that destination (a copy onto itself must not run).
std::vector<std::string> SchemeCopyArguments(const std::u16string& written, const std::u16string& schemeFolder,
                                             const std::string& helperPath, bool folderWritable);
// marrowby beside the running program.
std::string CopyHelperPath();

// The resize type an image-size step gets (offset 36 of its record); false when cancelled.
bool AskImageSizeType(std::vector<uint8_t>& imageSizeRecord);

class CAskImageSizeTypeDlg : public CDialogSprite {
public:
    static constexpr int32_t kTemplateId = 180;
    static constexpr int32_t kTipId = 1002, kWidthId = 1150, kHeightId = 1151, kLongId = 1155, kPixelsId = 1152,
                             kShrinkOnlyId = 1160;
    // Where the record keeps its shrink-only flag (ImageSizeParams::shrinkOnly).
    static constexpr size_t kShrinkOnlyOffset = 32;
    explicit CAskImageSizeTypeDlg(std::vector<uint8_t>* record) : m_record(record) {}
    int OnInitDialog() override;
    int OnSpriteMessage(SpriteMessage* message) override;
    int32_t Type() const;

private:
    void UpdateRadios();
    std::vector<uint8_t>* m_record;
    uint32_t m_checks[4] = {};
    uint32_t m_shrinkOnly = 0;
};

class CMakeBatchDlg : public CDialogSprite {
public:
    static constexpr int32_t kTemplateId = 181;
    static constexpr int32_t kListId = 1004, kSaveId = 1082, kRemoveId = 1172;

    explicit CMakeBatchDlg(std::vector<AutomationStep> steps) : m_steps(std::move(steps)) {}
    int OnInitDialog() override;
    int OnSpriteMessage(SpriteMessage* message) override;

    // Writes the steps to a file the user chooses and starts the copy into the scheme folder;
    // true when the file was written whole.
    bool SaveScheme();
    void RemoveStep();
    const std::vector<AutomationStep>& Steps() const { return m_steps; }
    // The copy's arguments of the last save (empty when none was started).
    const std::vector<std::string>& LastCopy() const { return m_lastCopy; }

private:
    void FillList();
    void UpdateRemoveButton();
    std::vector<AutomationStep> m_steps;
    CFlatSimpleList* m_list = nullptr;
    std::vector<std::string> m_lastCopy;
};
