// The crop tool's ratio dialog: lock flag, width and height, and the named presets of
// "lockratio.set" behind a menu.
#pragma once

#include "batch/RatioPresets.h"
#include "ui/DialogSprite.h"
#include "ui/Menu.h"

#include <functional>
#include <string>
#include <vector>

// Sorted by name, A-Z folded (stable for equal names).
void SortRatioPresets(std::vector<LockRatioPreset>& presets);
// A preset of that name (any letter case) takes the numbers, else a new one is appended; the
// name is cut to 30 characters.
void AddRatioPreset(std::vector<LockRatioPreset>& presets, const std::u16string& name, int32_t w, int32_t h);
// Removes the first preset with these numbers; 1 when one went.
int RemoveRatioPreset(std::vector<LockRatioPreset>& presets, int32_t w, int32_t h);

class CLockRatioDlg : public CDialogSprite {
public:
    static constexpr int32_t kTemplateId = 139;
    static constexpr int32_t kWidthId = 1001, kHeightId = 1002, kLockId = 1050, kLabelId = 1051, kPresetId = 1052;
    static constexpr int32_t kMenuAdd = 101, kMenuRemove = 102;

    ~CLockRatioDlg() override;
    int OnInitDialog() override;
    int UpdateData(int save) override;
    int OnSpriteMessage(SpriteMessage* message) override;

    void ShowPresetMenu();
    void AddPreset();
    void RemovePreset();
    void ChoosePreset(int n);
    void EnableRatioEdits();

    int32_t lock = 0;
    uint32_t width = 1, height = 1;
    std::vector<LockRatioPreset> presets;
    // Tests answer the name question and see the messages; empty: InputString and the box.
    std::function<bool(std::u16string& name)> askName;
    std::function<void(const char16_t* key)> tell;
    // The menu items of the last ShowPresetMenu (labels, separators empty), for tests.
    std::vector<std::u16string> menuLabels;
    // The preset file that could not be read when the dialog was made (said through `tell` or
    // the box; the dialog opens without presets); empty when they were read.
    std::u16string unreadPresets;

private:
    CSMenu m_menu;
    bool m_menuMade = false;
};

// Runs the dialog with these values; 1 on OK with the new ones.
int RunLockRatioDialog(int& lock, uint32_t& width, uint32_t& height);
