// The tag dialog of one photo.
#include "album/AddTagDlg.h"

#include "album/SearchTree.h"
#include "dialogs/DialogSupport.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "platform/DialogTemplate.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "ui/Button.h"
#include "ui/EditField.h"
#include "ui/ErrorText.h"
#include "ui/MessageBox.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cerrno>
#include <memory>

using platform::String16;
using platform::StringView16;

namespace {

constexpr int kDisabledOpacity = 100;

String16 Join(const std::vector<String16>& tags)
{
    String16 out;
    for (const String16& t : tags)
        out += (out.empty() ? u"" : u" ") + t;
    return out;
}

} // namespace

String16 ShownTagText(StringView16 tag)
{
    // Tags of 31 characters or more are cut to their first 29 plus "..", so a 40-character tag
    // shows as 31 characters. A tag of kNewTagChars (30) characters shows whole.
    return tag.size() >= 31 ? String16(tag.substr(0, 29)) + u".." : String16(tag);
}

// Words are split on the blank character only, so tabs and other whitespace stay inside a word.
// Runs of blanks, and blanks at either end, produce no empty words: "  a  b " gives {"a", "b"},
// and an empty or all-blank text gives an empty list. Repeated words are kept.
std::vector<String16> TagWords(StringView16 text)
{
    std::vector<String16> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == u' ')
            ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != u' ')
            ++i;
        // After trailing blanks the inner loops stop at the text's end with start equal to i; this
        // check keeps that empty piece out.
        if (i > start)
            out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

CAddTagDlg::~CAddTagDlg()
{
    FreeImageList8(m_arrows);
}

void CAddTagDlg::ReleaseResources(int flag)
{
    CDialogSprite::ReleaseResources(flag);
    // These point into controls the base release gives up. FillLists, UpdateButtons and the
    // commands all test them for null, so they stay unused until OnInitDialog finds the controls
    // again.
    m_definedList = m_currentList = nullptr;
    FreeImageList8(m_arrows);
}

int CAddTagDlg::Message(const char16_t* key, const std::u16string& more)
{
    const std::u16string text = UiText(key) + more;
    // When messageBox is set it gets the whole text. Otherwise the dialog support gets the key as
    // well as the text.
    return messageBox ? messageBox(text.c_str(), kMbError, kMbOk) : DialogMessageText(key, text, kMbError, kMbOk);
}

void CAddTagDlg::SetButtonIcon(int32_t id, int frame)
{
    auto* button = dynamic_cast<CSButton*>(GetControl(id));
    if (!button)
        return;
    // A negative frame selects the close icon by file name instead of a frame of the arrow strip.
    if (frame < 0) {
        button->SetIcon(u"close.png");
        return;
    }
    ImageBuffer8 icon;
    // A frame past the end of the strip, or a failed copy, leaves the button's icon as it was.
    if (size_t(frame) >= m_arrows.size() || !CopyImage8(icon, *m_arrows[size_t(frame)]))
        return;
    // The old icon is freed and the copy put in its place under the button's lock. The button
    // holds the copy from then on.
    platform::ScopedLock lock(button->Lock());
    FreeImageBuffer(button->m_icon);
    button->m_icon = icon;
    button->SetAllDirty(1);
}

int CAddTagDlg::OnInitDialog()
{
    // The strip of 16-pixel frames is loaded only while m_arrows is empty. If loading fails, the
    // dialog does not open (0).
    if (m_arrows.size() == 0 && !LoadUiImageStrip(UiImageFolder::Skin, u"arrow.png", 16, m_arrows))
        return 0;
    m_definedList = dynamic_cast<CFlatSimpleList*>(GetControl(kDefinedListId));
    m_currentList = dynamic_cast<CFlatSimpleList*>(GetControl(kCurrentListId));
    if (!m_definedList || !m_currentList)
        return 0;
    // Enter or a double click on a defined tag adds it, as its arrow button does.
    m_definedList->m_enterActivates = 1;
    SetButtonIcon(kAddDefinedId, 2);
    SetButtonIcon(kAddNewId, 1);
    SetButtonIcon(kRemoveId, -1);
    // The field is capped at kNewTagChars characters and bound to newTag. OnCommand uses
    // UpdateData(1) to read the field into newTag and UpdateData(0) to write newTag back.
    if (auto* edit = dynamic_cast<CEditSprite*>(GetControl(kNewTagId))) {
        edit->m_maxLength = kNewTagChars;
        BindControl(kNewTagId, &newTag, 2, kNewTagChars, 0);
    }
    // An unreadable photo stops the dialog before any list is filled.
    if (!LoadPhotoTags())
        return 0;
    CollectDefinedTags();
    UpdateButtons();
    FillLists();
    return 1;
}

int CAddTagDlg::LoadPhotoTags()
{
    ImageInfo info;
    // An empty path or a failed read gives 0. A photo without tags reads as an empty text and an
    // empty list.
    if (photoPath.empty() || !info.ReadFile(photoPath.c_str()))
        return 0;
    m_readText = info.photoTags ? info.photoTags : u"";
    // m_readText keeps the exact text, spacing included, and m_read its words. OnOK compares
    // m_current with m_read to decide whether the original text can be written back as it was.
    m_read = TagWords(m_readText);
    m_current = m_read;
    return 1;
}

void CAddTagDlg::CollectDefinedTags()
{
    m_defined.clear();
    if (!tagRoot)
        return;
    for (size_t i = 0; i < tagRoot->children.size(); ++i) {
        const CSearchNode* node = tagRoot->Child(i);
        // Children without text, or with an empty text, are skipped. Duplicates are kept in the
        // order they come.
        if (node->HasText() && *node->Text())
            m_defined.emplace_back(node->Text());
    }
}

void CAddTagDlg::UpdateButtons()
{
    String16 typed;
    // The typed state comes from the control itself: newTag changes only through UpdateData.
    if (auto* edit = dynamic_cast<CEditSprite*>(GetControl(kNewTagId)))
        typed = edit->GetText();
    const std::pair<int32_t, bool> states[] = {
        {kAddDefinedId, m_definedList && m_definedList->Selected() >= 0},
        {kAddNewId, !typed.empty()},
        {kRemoveId, m_currentList && m_currentList->Selected() >= 0},
    };
    for (auto [id, on] : states)
        if (auto* button = dynamic_cast<CMessageSprite*>(GetControl(id))) {
            button->SetEnabled(on ? 1 : 0);
            button->SetOpacity(on ? 255 : kDisabledOpacity);
            button->SetAllDirty(1);
        }
}

// Row i of each list is element i of its vector. OnCommand and RemoveSelectedTag rely on this to
// map a selected row back to the full, uncut tag.
void CAddTagDlg::FillLists()
{
    if (!m_definedList || !m_currentList)
        return;
    m_definedList->Clear();
    for (const String16& t : m_defined)
        m_definedList->AddItem(ShownTagText(t).c_str(), nullptr);
    m_definedList->Rebuild();
    m_currentList->Clear();
    for (const String16& t : m_current)
        m_currentList->AddItem(ShownTagText(t).c_str(), nullptr);
    m_currentList->Rebuild();
    UpdateButtons();
}

int CAddTagDlg::AddTag(StringView16 text)
{
    // The checks run in this order: blank, duplicate, then validity. A duplicate returns 0 with no
    // message; with "Beach" already present, "beach" is refused quietly. The typed text then stays
    // in the field.
    if (text.find(u' ') != StringView16::npos) {
        Message(u"Tagnoblank");
        return 0;
    }
    for (const String16& t : m_current)
        if (platform::EqualsNoCase(t, text))
            return 0;
    if (!IsValidTagWord(text)) {
        Message(u"TagTooLong");
        return 0;
    }
    m_current.emplace_back(text);
    FillLists();
    return 1;
}

void CAddTagDlg::RemoveSelectedTag()
{
    // The selected row indexes m_current. With no selection, or a row out of range, nothing
    // changes.
    const int row = m_currentList ? m_currentList->Selected() : -1;
    if (row < 0 || size_t(row) >= m_current.size())
        return;
    m_current.erase(m_current.begin() + row);
    // The cleared selection disables the remove button on the UpdateButtons run inside FillLists.
    m_currentList->SetSelection(-1, false, false);
    FillLists();
}

void CAddTagDlg::OnCommand(int id)
{
    switch (id) {
    case kAddDefinedId: {
        const int row = m_definedList ? m_definedList->Selected() : -1;
        // An empty defined tag is never added.
        if (row >= 0 && size_t(row) < m_defined.size() && !m_defined[size_t(row)].empty())
            AddTag(m_defined[size_t(row)]);
        break;
    }
    case kAddNewId:
        // The field is copied into newTag first. Only after a successful add is the field emptied
        // and written back; a refused tag stays in the field to be corrected.
        UpdateData(1);
        if (!newTag.empty() && AddTag(newTag)) {
            newTag.clear();
            UpdateData(0);
            // AddTag's FillLists updated the buttons while the field still held text. This second
            // run disables the add-new button for the emptied field.
            UpdateButtons();
        }
        break;
    case kRemoveId: RemoveSelectedTag(); break;
    default: CDialogSprite::OnCommand(id); break;
    }
}

void CAddTagDlg::OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags)
{
    // A tag typed and Enter pressed closed the dialog without it: the typed word was lost.
    auto* edit = dynamic_cast<CEditSprite*>(GetControl(kNewTagId));
    CRenderWindow* window = Window();
    // This applies only while the field has the focus and holds a non-empty text; the null test
    // guards GetText's pointer.
    if (key == platform::vk::Return && edit && window && window->Focus() == edit && edit->GetText() && *edit->GetText()) {
        OnCommand(kAddNewId);
        return;
    }
    CDialogSprite::OnKeyDown(key, repeat, flags);
}

int CAddTagDlg::OnSpriteMessage(SpriteMessage* message)
{
    // These two codes only update the buttons. The message still goes on to the checks below and
    // to the base.
    if (message && (message->code == MSG_TREE_SELECT || message->code == MSG_EDIT_CHANGED))
        UpdateButtons();
    if (message && message->code == MSG_TREE_DBLCLK && m_definedList && message->sender == m_definedList) {
        OnCommand(kAddDefinedId);
        return 1;
    }
    // Delete on the photo's tags does what the remove button does.
    if (message && message->code == MSG_TREE_DELETE && m_currentList && message->sender == m_currentList) {
        RemoveSelectedTag();
        return 1;
    }
    return CDialogSprite::OnSpriteMessage(message);
}

void CAddTagDlg::OnOK()
{
    // Tags the photo had stay as they were written, whatever their length.
    const bool unchanged = m_current == m_read;
    // An unchanged list writes back the original text as read. A changed one is joined with single
    // blanks. A read text "a  b" stays "a  b" when nothing changed; adding "c" writes "a b c".
    const String16 joined = unchanged ? m_readText : Join(m_current);
    // The byte limit applies only to a changed list.
    if (!unchanged && TagTextBytes(joined) > kMaxPhotoTagBytes) {
        Message(u"TagTooLong");
        return;
    }
    ImageInfo info;
    // The properties are read afresh, and only their tags are replaced before they are saved.
    if (!info.ReadFile(photoPath.c_str())) {
        // A file that can be opened but not read as a photo: its bytes are damaged.
        Message(u"AddTagFailed", ChangeFailureText(photoPath, EBADMSG));
        return;
    }
    // photoTags is a new[] array owned by info. The old one is freed, and an empty joined text
    // leaves the field null.
    delete[] info.photoTags;
    info.photoTags = nullptr;
    if (!joined.empty()) {
        info.photoTags = new char16_t[joined.size() + 1];
        // The copy includes the terminator, hence size() + 1.
        std::copy(joined.c_str(), joined.c_str() + joined.size() + 1, info.photoTags);
    }
    // errno is cleared so that only a reason set by this save is reported. A save that fails
    // without setting errno reports 0.
    errno = 0;
    if (!SaveImageProperties(photoPath.c_str(), info)) {
        // The file and the system's reason, as a failed save names them.
        Message(u"AddTagFailed", ChangeFailureText(photoPath, errno));
        return;
    }
    // The old record goes at once: until a compaction the photo would be listed twice.
    if (RefreshPhotoRecord(*database, photoPath))
        database->CompactPhotoDatabase();
    // Every failure above returns before SetResult, so the dialog stays open. Only this path gives
    // the result 1 that RunAddTagDialog reports.
    UpdateData(1);
    SetResult(1);
}

int RunAddTagDialog(StringView16 photoPath, const CSearchNode* tagRoot, PhotoDatabase& database,
                    const String16& dialogFolder)
{
    // An empty dialogFolder means the "dialogs" folder under the program folder.
    const String16 folder =
        dialogFolder.empty() ? platform::JoinPath(platform::ProgramFolder(), u"dialogs") : dialogFolder;
    std::unique_ptr<platform::DialogTemplate> t = platform::DialogTemplate::Load(folder, CAddTagDlg::kTemplateId);
    auto dialog = std::make_unique<CAddTagDlg>();
    dialog->photoPath = String16(photoPath);
    dialog->tagRoot = tagRoot;
    dialog->database = &database;
    dialog->m_dimRequest = 1;
    // A missing template and a failed creation are both logged and return 0, the same value as a
    // cancelled dialog.
    if (!t || !dialog->CreateFromTemplate(*t, 0, 0, 0, 0)) {
        WriteUiLog(u"The tag dialog cannot be made");
        return 0;
    }
    // Only a modal result of exactly 1 counts as written.
    return dialog->DoModal() == 1 ? 1 : 0;
}
