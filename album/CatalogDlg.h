// The catalogue form: a name and a property grid of conditions (file name, type, size, shape,
// dates, keyword tags, camera data) turned into a catalogue's CatalogCondition, and back into
// the form when a catalogue is set up again.
#pragma once

#include "album/CatalogCondition.h"
#include "ui/DialogSprite.h"
#include "ui/PropertyList.h"

#include <functional>
#include <string>

// "2019:05:01 12:00:00", "2019-5-1" and the like: year x 10000 + month x 100 + day, the year from
// 1980 to 2100, the month 1 to 12, the day at most 31 (0 allowed); anything else 0. Fields are
// split at ':', ' ', '-', '_', '/' and '\'; what follows the third is ignored.
int ParseDateValue(const char16_t* text);
// The child item of group (a list's root or group row) with that id; null when none.
CPropItem* FindPropItem(CTreeNode* group, int32_t id);

class CAddCatalogDlg : public CDialogSprite {
public:
    static constexpr int32_t kTemplateId = 134;
    static constexpr int32_t kNameId = 1003, kListId = 100;
    static constexpr int kNameChars = 30;
    // Wide enough for the longest label in the shipped languages.
    static constexpr int kLabelColumn = 190;

    CAddCatalogDlg() = default;
    ~CAddCatalogDlg() override;

    int OnInitDialog() override;
    int OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;
    void ReleaseResources(int flag) override;

    // The groups and items from the condition; 0 when an item cannot be made.
    int BuildProperties();
    // Which items can be edited follows the choices made.
    void UpdateEnabled();
    // Builds the condition from the items and checks the name; 0 after saying what is wrong.
    int Validate();

    CSPropertyList& List() { return m_list; }
    // Any item by id, whichever group holds it.
    CPropItem* Item(int32_t id);

    // Filled by the caller before the dialog runs (a catalogue set up again), read after OK.
    CatalogCondition condition{};
    std::u16string name;
    // The message box (SpriteMessageBox's arguments); tests replace it.
    std::function<int(const char16_t* text, int kind, int buttons)> messageBox;

private:
    int Message(const char16_t* text);
    int PropertyError(const char16_t* labelKey);
    CSPropertyList m_list;
    CTreeNode* m_basic = nullptr;
    CTreeNode* m_dateTag = nullptr;
    CTreeNode* m_exif = nullptr;
    bool m_listAdded = false;
};

// Runs the form (template 134 from the program's dialog folder, or `dialogFolder`) on a copy of
// condition and name; 1 when confirmed, the two then hold the form's result.
int RunCatalogDialog(CatalogCondition& condition, std::u16string& name, const platform::String16& dialogFolder = {});
