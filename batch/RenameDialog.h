// Rename (template 186): one photo gets a new name (and, with another format chosen, is
// converted under it); several photos are converted to JPEG, BMP or PNG under their own names.
// Nothing is ever replaced: a target that exists counts as a failure ("errorrename").
#pragma once

#include "ui/DialogSprite.h"
#include "ui/Menu.h"

#include <string>
#include <vector>

class CEditSprite;

// Folder (with its trailing separator), name and extension (with its dot) of a path; false when
// the name or the extension is longer than the dialog takes (256 and 32 characters).
struct RenameParts {
    std::u16string folder, name, extension;
};
bool SplitRenamePath(const std::u16string& path, RenameParts& parts);
// A name the user may give: not empty, no separator, no control character, not "." or "..".
bool IsAcceptableFileName(const std::u16string& name);

class CRenameDlg : public CDialogSprite {
public:
    static constexpr int kTemplateId = 186;
    static constexpr int32_t kNameId = 1003, kFormatId = 1199, kRemoveId = 1202;
    static constexpr int32_t kMenuId = 1198;
    static constexpr int kMaxName = 200;

    struct Entry {
        std::u16string path, display;
    };

    CRenameDlg();
    ~CRenameDlg() override;

    void AddEntry(const std::u16string& path);
    const std::vector<Entry>& Entries() const { return m_entries; }

    int OnInitDialog() override;
    void SetInitialFocus() override;
    int OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;
    void ReleaseResources(int flag) override;

    // 1 done (or nothing to do), 0 failed. `target` gets the name tried, `error` why it failed
    // (an errno value: EEXIST for a name another file has, 0 when nothing says why).
    int RenameOrConvert(const std::u16string& source, std::u16string& target, int& error);
    void UpdateFormat();

    std::u16string m_newName;
    int m_targetType = 1;   // ImageTypeCode: 1 JPEG, 2 BMP, 4 PNG, or the single photo's own
    uint32_t m_remove = 0;  // delete each source after its conversion
    int m_failures = 0;     // of the last OK
    std::vector<std::u16string> m_made; // the names the last OK gave or made, in the entries' order

private:
    int Convert(const std::u16string& source, const RenameParts& parts, const std::u16string& name,
                std::u16string& target, int& error);

    std::vector<Entry> m_entries;
    int m_ownType = -1;
    CSMenu m_menu;
    bool m_menuBuilt = false;
};

// The album's rename command: the photos' paths (folders already left out). 1 after OK; `made`
// gets the paths the photos were renamed or converted to.
int RunRenameDialog(const std::vector<std::u16string>& paths, std::vector<std::u16string>* made = nullptr);
