// The make-automation dialog: the replayable steps listed, removed and saved as a scheme.
#include "batch/MakeAutomation.h"

#include "copyhelper/CopyHelper.h"
#include "dialogs/DialogSupport.h"
#include "imaging/DocumentUi.h"
#include "imaging/HistoryStore.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Format.h"
#include "platform/Launch.h"
#include "platform/Path.h"
#include "ui/Button.h"
#include "ui/CheckBox.h"
#include "ui/MessageBox.h"
#include "ui/Tree.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Offset of the int32 resize type in an image-size record: 0 while nothing is chosen, 1 to 4 for
// the radios in kRadioIds order (UpdateRadios checks radio i when the type is i + 1).
constexpr size_t kTypeOffset = 36;
// Index i of this table is the radio for type i + 1, so the order here fixes the stored value of
// each choice.
constexpr int32_t kRadioIds[4] = {CAskImageSizeTypeDlg::kWidthId, CAskImageSizeTypeDlg::kHeightId,
                                  CAskImageSizeTypeDlg::kLongId, CAskImageSizeTypeDlg::kPixelsId};

// Gives 0 when the record is too short to hold four bytes at offset; memcpy reads in native byte
// order without needing alignment.
int32_t ReadI32(const std::vector<uint8_t>& r, size_t offset)
{
    int32_t v = 0;
    if (r.size() >= offset + 4)
        std::memcpy(&v, r.data() + offset, 4);
    return v;
}

// A short record is first grown with zero bytes, so the write never runs past the end and the
// bytes in between read back as 0.
void WriteI32(std::vector<uint8_t>& r, size_t offset, int32_t v)
{
    if (r.size() < offset + 4)
        r.resize(offset + 4, 0);
    std::memcpy(r.data() + offset, &v, 4);
}

// When Format gives no result, the key's unformatted text is shown instead, so a bad placeholder
// still leaves readable words.
template <typename... Args>
std::u16string Formatted(const char16_t* key, const Args&... args)
{
    std::optional<platform::String16> text = platform::Format(UiText(key), args...);
    return text ? std::u16string(*text) : std::u16string(UiText(key));
}

} // namespace

// Walks the history up to its current step, copying each step that has a payload into an
// AutomationStep.
std::vector<AutomationStep> ReplayableSteps(const HistoryStore& history, bool& leftOut)
{
    std::vector<AutomationStep> steps;
    leftOut = false;
    // Steps after current (undone ones) are left out; current below 0 gives no steps. Example: 5
    // steps with current 2 give end 3, so steps 0 to 2.
    const size_t end = history.current < 0 ? 0 : std::min(history.steps.size(), size_t(history.current) + 1);
    for (size_t i = 0; i < end; ++i) {
        const HistoryStep& s = history.steps[i];
        // A step without a payload is skipped, and it sets leftOut only once a replayable step has
        // already been taken.
        if (!s.hasPayload) {
            // The opening step comes before anything taken, so it never counts.
            if (!steps.empty())
                leftOut = true;
            continue;
        }
        AutomationStep step;
        // The name is a 32-character buffer that need not be terminated, so the caption stops at
        // the first NUL or after 32 characters.
        step.caption = std::u16string(s.name, std::find(s.name, s.name + 32, u'\0'));
        step.tag = s.tag;
        const uint8_t* data = s.PayloadData();
        // The payload stays empty when there is no data pointer or the length is not positive.
        if (data && s.payloadLength > 0)
            step.payload.assign(data, data + s.payloadLength);
        steps.push_back(std::move(step));
    }
    return steps;
}

std::unique_ptr<SchemeData> MakeTempScheme(const std::vector<AutomationStep>& steps)
{
    auto scheme = std::make_unique<SchemeData>();
    // The scheme name is capped at 256 characters.
    scheme->name = std::u16string(UiText(u"tempscheme")).substr(0, 256);
    for (const AutomationStep& s : steps) {
        SchemeStep step;
        // The history tag becomes the scheme step id and the payload its params, the same mapping
        // SaveScheme uses.
        step.id = s.tag;
        step.params = s.payload;
        scheme->steps.push_back(std::move(step));
    }
    return scheme;
}

std::string CopyHelperPath()
{
    // Tests name the helper they built.
    if (const char* own = std::getenv("ZENDRA_MARROWBY"); own && *own && std::getenv("ZENDRA_TEST"))
        return own;
    const std::u16string program = platform::ProgramPath();
    const size_t slash = program.find_last_of(u'/');
    // If the program path has no slash, the bare helper name is returned.
    if (slash == std::u16string::npos)
        return "marrowby";
    // The folder part keeps its trailing slash, so the helper name is joined straight onto it.
    return platform::ToNativePath(program.substr(0, slash + 1)) + "marrowby";
}

std::vector<std::string> SchemeCopyArguments(const std::u16string& written, const std::u16string& schemeFolder,
                                             const std::string& helperPath, bool folderWritable)
{
    const size_t slash = written.find_last_of(u'/');
    std::u16string folder = schemeFolder;
    if (!folder.empty() && folder.back() != u'/')
        folder += u'/';
    // Destination is the scheme folder plus the written file's own name. Example:
    // "/home/u/a.zdscm" into "/s" gives "/s/a.zdscm".
    const std::u16string destination = folder + (slash == std::u16string::npos ? written : written.substr(slash + 1));
    // Paths are compared through SchemeFileKey; equal keys mean the same file, and the empty
    // result tells the caller to start nothing.
    if (SchemeFileKey(written) == SchemeFileKey(destination))
        return {};
    return CopyHelperArguments(helperPath, platform::ToNativePath(written), platform::ToNativePath(destination),
                               folderWritable);
}

// ---- the image-size question --------------------------------------------------------------

int CAskImageSizeTypeDlg::OnInitDialog()
{
    // Without a record there is nothing to show or store, so init fails. The base init runs first
    // because it creates the controls looked up below.
    if (!m_record || !CDialogSprite::OnInitDialog())
        return 0;
    // Width and height sit at offsets 4 and 8; a record too short for them reads as 0.
    const int32_t w = ReadI32(*m_record, 4), h = ReadI32(*m_record, 8);
    // A radio's SetText is its state: its words are its caption.
    auto set = [&](int32_t id, const std::u16string& text) {
        CSprite* control = GetControl(id);
        if (auto* radio = dynamic_cast<CSCheckBox*>(control)) {
            radio->SetCaption(text.c_str(), radio->Rect());
            radio->SetAllDirty(1);
        } else if (auto* other = dynamic_cast<CDialogControl*>(control)) {
            other->SetText(text.c_str());
        }
    };
    set(kTipId, Formatted(u"ISTypeTip", w, h));
    set(kWidthId, Formatted(u"ISResizetowidth", w));
    set(kHeightId, Formatted(u"ISResizetoheight", h));
    set(kLongId, Formatted(u"ISResizetolong", std::max(w, h)));
    set(kPixelsId, Formatted(u"ISResizetopixel", w, h));
    // Each radio is bound to its m_checks slot, which UpdateRadios fills from the record.
    for (int i = 0; i < 4; ++i)
        BindControl(kRadioIds[i], &m_checks[i], kBindUnsigned, 0, 0);
    // The stored flag is reduced to 0 or 1 for the checkbox.
    m_shrinkOnly = ReadI32(*m_record, kShrinkOnlyOffset) != 0 ? 1 : 0;
    BindControl(kShrinkOnlyId, &m_shrinkOnly, kBindUnsigned, 0, 0);
    // Shows the record's current type and sets whether OK is enabled.
    UpdateRadios();
    return 1;
}

int32_t CAskImageSizeTypeDlg::Type() const
{
    // Without a record the type is 0, which keeps OK disabled.
    return m_record ? ReadI32(*m_record, kTypeOffset) : 0;
}

void CAskImageSizeTypeDlg::UpdateRadios()
{
    const int32_t type = Type();
    // At most one radio is checked; a type outside 1 to 4 leaves all four clear.
    for (int i = 0; i < 4; ++i)
        m_checks[i] = type == i + 1 ? 1 : 0;
    // UpdateData(0) pushes the variables into the controls.
    UpdateData(0);
    if (auto* ok = dynamic_cast<CMessageSprite*>(GetControl(1))) {
        // OK (control 1) stays disabled until a type is chosen.
        ok->SetEnabled(type != 0 ? 1 : 0);
        ok->SetAllDirty(1);
    }
}

int CAskImageSizeTypeDlg::OnSpriteMessage(SpriteMessage* m)
{
    // The shrink-only box must be tested first, since the next branch takes every other MSG_CHECK
    // as a radio press.
    if (m && m->code == MSG_CHECK && m_record && m->sender == GetControl(kShrinkOnlyId)) {
        // UpdateData(1) reads the checkbox into m_shrinkOnly before it is written to the record.
        UpdateData(1);
        WriteI32(*m_record, kShrinkOnlyOffset, m_shrinkOnly ? 1 : 0);
        return 1;
    }
    if (m && m->code == MSG_CHECK && m_record) {
        // A sender that matches no radio leaves the stored type unchanged, but the radios are
        // still redrawn from the record.
        for (int i = 0; i < 4; ++i)
            if (m->sender == GetControl(kRadioIds[i]))
                WriteI32(*m_record, kTypeOffset, i + 1);
        UpdateRadios();
        return 1;
    }
    // The command for OK is swallowed while the type is still 0, so the dialog cannot end without
    // a choice.
    if (m && m->code == MSG_COMMAND && m->param1 == 1 && Type() == 0)
        return 1; // OK waits for a choice
    return CDialogSprite::OnSpriteMessage(m);
}

bool AskImageSizeType(std::vector<uint8_t>& record)
{
    // Below 12 bytes the record lacks width and height, so it is refused.
    if (record.size() < 12)
        return false;
    // Grows the record to 40 bytes so the type at 36 to 39 fits; the zero fill means no type is
    // chosen yet.
    if (record.size() < 40)
        record.resize(40, 0);
    CAskImageSizeTypeDlg dialog(&record);
    if (!CreateDialogFromTemplate(dialog, CAskImageSizeTypeDlg::kTemplateId))
        return false;
    // Only an OK result with a non-zero type in the record counts as answered.
    return dialog.DoModal() == 1 && ReadI32(record, kTypeOffset) != 0;
}

// ---- the step list ------------------------------------------------------------------------

int CMakeBatchDlg::OnInitDialog()
{
    if (!CDialogSprite::OnInitDialog())
        return 0;
    // m_list stays null when the control is not a CFlatSimpleList; every list method checks it
    // first.
    m_list = dynamic_cast<CFlatSimpleList*>(GetControl(kListId));
    FillList();
    UpdateRemoveButton();
    return 1;
}

void CMakeBatchDlg::FillList()
{
    if (!m_list)
        return;
    // The rows are rebuilt from m_steps, so row index equals step index.
    m_list->Clear();
    for (const AutomationStep& s : m_steps)
        m_list->AddItem(s.caption.c_str(), nullptr);
    // Clearing the selection after a refill means Remove starts disabled.
    m_list->SetSelection(-1, false, false);
    m_list->SetAllDirty(1);
}

void CMakeBatchDlg::UpdateRemoveButton()
{
    // Remove is enabled only with a selection and at least two steps, so the list can never be
    // emptied.
    const bool enabled = m_list && m_list->Selected() >= 0 && m_steps.size() >= 2;
    if (auto* b = dynamic_cast<CMessageSprite*>(GetControl(kRemoveId))) {
        b->SetEnabled(enabled ? 1 : 0);
        b->SetAllDirty(1);
    }
}

void CMakeBatchDlg::RemoveStep()
{
    if (!m_list || m_steps.size() < 2)
        return;
    const int row = m_list->Selected();
    // A row outside m_steps, or no selection, removes nothing.
    if (row < 0 || size_t(row) >= m_steps.size())
        return;
    // Erasing and then refilling keeps the rows aligned with the step indices.
    m_steps.erase(m_steps.begin() + row);
    FillList();
    UpdateRemoveButton();
}

bool CMakeBatchDlg::SaveScheme()
{
    // Cleared first so that every early return reports that no copy was started.
    m_lastCopy.clear();
    // A step that is itself a scheme is refused before any file is chosen.
    if (std::any_of(m_steps.begin(), m_steps.end(), [](const AutomationStep& s) { return s.tag == kSchemeStepNested; })) {
        DialogMessage(u"SchemecannotcontainsScheme", kMbError, kMbOk);
        return false;
    }
    IFileDialogs* dialogs = TheDocumentUi().fileDialogs;
    std::u16string start = platform::UserDataFolder();
    if (!start.empty() && start.back() != u'/')
        start += u'/';
    std::u16string path;
    // Cancelling or choosing an empty path writes nothing and returns false.
    if (!dialogs || !dialogs->ChooseSaveFile(u"zdscm", start, path) || path.empty())
        return false;
    SchemeData scheme;
    for (const AutomationStep& s : m_steps) {
        SchemeStep step;
        step.id = s.tag;
        step.params = s.payload;
        scheme.steps.push_back(std::move(step));
    }
    // Every write and the close are checked: a cut file must never reach the scheme folder.
    if (!SaveSchemeFile(scheme, path)) {
        DialogMessage(u"cannotopensave", kMbInformation, kMbOk);
        return false;
    }
    // The user's own folder needs no rights; only when it cannot be made does the copy go to
    // the shipped folder, through raised rights where that is closed.
    std::u16string folder = SchemeFolder();
    // The folder is only created here; whether it can be used is decided by the writability test.
    if (!folder.empty())
        platform::CreateFolders(folder);
    // An empty scheme folder counts as not writable, which sends the copy to the shipped folder.
    bool writable = !folder.empty() && FolderIsWritable(platform::ToNativePath(folder));
    if (!writable) {
        folder = ShippedSchemeFolder();
        writable = FolderIsWritable(platform::ToNativePath(folder));
    }
    // An empty result, when the chosen file already is the destination, starts no program and
    // still returns true.
    m_lastCopy = SchemeCopyArguments(path, folder, CopyHelperPath(), writable);
    // StartProgram at or below 0 means the helper did not start.
    if (!m_lastCopy.empty() && platform::StartProgram(m_lastCopy) <= 0) {
        // No helper (or no pkexec) started: the scheme never reaches the lists.
        DialogMessage(u"SchemeCopyFailed", kMbError, kMbOk);
        return false;
    }
    return true;
}

int CMakeBatchDlg::OnSpriteMessage(SpriteMessage* m)
{
    // Save and Remove are handled here and not passed on to the base.
    if (m && m->code == MSG_COMMAND && m->param1 == kSaveId) {
        SaveScheme();
        return 1;
    }
    if (m && m->code == MSG_COMMAND && m->param1 == kRemoveId) {
        RemoveStep();
        return 1;
    }
    // A selection change in the list refreshes the Remove button, then still reaches the base.
    if (m && m->code == MSG_TREE_SELECT && m_list && m->sender == m_list)
        UpdateRemoveButton();
    return CDialogSprite::OnSpriteMessage(m);
}
