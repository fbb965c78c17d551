// The tag dialog: the keyword tags of one photo, edited from the tags the albums know and new
// ones typed in, written into the photo and its record on OK.
#pragma once

#include "album/CatalogCondition.h"
#include "album/PhotoDatabase.h"
#include "ui/DialogSprite.h"
#include "ui/Tree.h"

#include <functional>
#include <string>
#include <vector>

// How a tag is listed: one of 31 characters or more shows its first 29 and "..". The tag
// itself is never cut.
platform::String16 ShownTagText(platform::StringView16 tag);
// The words of a tag text as they stand, every one of them (a text another program wrote may
// hold more, longer or repeated words than the program writes).
std::vector<platform::String16> TagWords(platform::StringView16 text);

class CAddTagDlg : public CDialogSprite {
public:
    static constexpr int32_t kTemplateId = 135;
    static constexpr int32_t kDefinedListId = 1013, kAddDefinedId = 1015, kCurrentListId = 1018, kRemoveId = 1020,
                             kNewTagId = 1014, kAddNewId = 1017;
    static constexpr int kNewTagChars = 30;

    ~CAddTagDlg() override;
    void ReleaseResources(int flag) override;
    int OnSpriteMessage(SpriteMessage* message) override;
    void OnCommand(int id) override;
    int OnInitDialog() override;
    void OnOK() override;
    // Enter in the new-tag field with text in it adds the tag (its button's job) and keeps the
    // dialog open; elsewhere, or with the field empty, Enter is OK.
    void OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) override;

    // The photo's tags as read; 0 when its metadata cannot be read.
    int LoadPhotoTags();
    // The tag albums' tags, offered for reuse.
    void CollectDefinedTags();
    void UpdateButtons();
    void FillLists();
    // 1 when the tag was added: a text with a blank says "Tagnoblank", a tag the photo has
    // (a-z without regard to case) adds nothing, one the program may not write says
    // "TagTooLong".
    int AddTag(platform::StringView16 text);
    void RemoveSelectedTag();

    const std::vector<platform::String16>& DefinedTags() const { return m_defined; }
    const std::vector<platform::String16>& CurrentTags() const { return m_current; }
    CFlatSimpleList* DefinedList() const { return m_definedList; }
    CFlatSimpleList* CurrentList() const { return m_currentList; }

    // Set by the caller; not owned.
    platform::String16 photoPath;
    const CSearchNode* tagRoot = nullptr;
    PhotoDatabase* database = &thePhotoDatabase;
    std::u16string newTag;
    // The message box (SpriteMessageBox's arguments); tests replace it.
    std::function<int(const char16_t* text, int kind, int buttons)> messageBox;

private:
    // The key's text, then `more` (the file and the reason of a failure).
    int Message(const char16_t* key, const std::u16string& more = {});
    void SetButtonIcon(int32_t id, int frame);
    ImageList8 m_arrows;
    std::vector<platform::String16> m_defined;
    std::vector<platform::String16> m_current;
    std::vector<platform::String16> m_read; // as the photo had them
    platform::String16 m_readText;
    CFlatSimpleList* m_definedList = nullptr;
    CFlatSimpleList* m_currentList = nullptr;
};

// Runs the dialog for one photo (template 135 from the program's dialog folder, or
// `dialogFolder`); 1 when the tags were written.
int RunAddTagDialog(platform::StringView16 photoPath, const CSearchNode* tagRoot, PhotoDatabase& database,
                    const platform::String16& dialogFolder = {});
