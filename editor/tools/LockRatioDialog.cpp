// The crop tool's ratio dialog: lock, width and height, and the sorted named presets.
#include "editor/tools/LockRatioDialog.h"

#include "editor/EditorHost.h"
#include "platform/DialogTemplate.h"
#include "platform/Folders.h"
#include "platform/Format.h"
#include "platform/Path.h"
#include "ui/InputString.h"
#include "ui/MessageBox.h"
#include "ui/RenderWindow.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <memory>

// Sorts with a stable sort and a case-folding compare, so two names that differ only in letter
// case keep the order they already had in the list.
void SortRatioPresets(std::vector<LockRatioPreset>& presets)
{
    std::stable_sort(presets.begin(), presets.end(), [](const LockRatioPreset& a, const LockRatioPreset& b) {
        return platform::CompareNoCase(a.name, b.name) < 0;
    });
}

void AddRatioPreset(std::vector<LockRatioPreset>& presets, const std::u16string& name, int32_t w, int32_t h)
{
    // Matching uses the cut name, so a 40-character name updates an existing preset whose stored
    // name equals its first 30 characters.
    const std::u16string cut = name.substr(0, 30);
    // The first case-insensitive match takes the new numbers. The stored name keeps its old letter
    // case and the list keeps its length.
    for (LockRatioPreset& p : presets)
        if (platform::EqualsNoCase(p.name, cut)) {
            p.width = w;
            p.height = h;
            return;
        }
    LockRatioPreset p;
    // The cut name is copied into the record's fixed name array, and the record is appended
    // unsorted. The menu and ChoosePreset sort the list before they use it.
    std::copy(cut.begin(), cut.end(), p.name);
    p.width = w;
    p.height = h;
    presets.push_back(p);
}

int RemoveRatioPreset(std::vector<LockRatioPreset>& presets, int32_t w, int32_t h)
{
    // Matches by numbers, not by name, and without reducing them. Removing 4 x 3 leaves an 8 x 6
    // preset in place, and only the first 4 x 3 goes.
    for (size_t i = 0; i < presets.size(); ++i)
        if (presets[i].width == w && presets[i].height == h) {
            presets.erase(presets.begin() + long(i));
            return 1;
        }
    return 0;
}

CLockRatioDlg::~CLockRatioDlg()
{
    // Closes the menu and releases its resources when the dialog goes away.
    m_menu.Close(0);
    m_menu.ReleaseResources(1);
}

int CLockRatioDlg::OnInitDialog()
{
    // A file that cannot be read (written with records larger than ours) costs its presets
    // only: said before the dialog shows, which then opens without them.
    std::u16string from;
    // Cleared on every init, so it names only the file that failed this time.
    unreadPresets.clear();
    // On a failed load the list is emptied, so no partly read presets show. The path shown is the
    // one the loader reports, or the default preset path when it reports none.
    if (!LoadRatioPresetsFrom(presets, from)) {
        presets.clear();
        unreadPresets = from.empty() ? RatioPresetPath() : from;
        // With no path from either source, nothing is said and the dialog still opens.
        if (!unreadPresets.empty()) {
            const platform::String16 shown = platform::DisplayPath(unreadPresets);
            // The test hook gets only the key. The box formats the text with the display path, and
            // shows the bare path if formatting fails.
            if (tell)
                tell(u"ratioPresetsUnreadable");
            else
                EditorAsk(platform::Format(UiText(u"ratioPresetsUnreadable"), shown).value_or(shown).c_str(), kMbWarning, kMbOk);
        }
    }
    // The menu is made once per dialog and only when a window exists. If it cannot be made, init
    // fails.
    if (m_window && !m_menuMade) {
        if (!m_menu.Create(nullptr, m_window, 2, 201, 0, 0, 100, 100))
            return 0;
        m_menuMade = true;
        // It stays hidden until ShowPresetMenu tracks it.
        m_menu.SetVisible(0);
    }
    BindControl(kLockId, &lock, kBindInt, 0, 0);
    BindControl(kWidthId, &width, kBindUnsigned, 0, 0);
    BindControl(kHeightId, &height, kBindUnsigned, 0, 0);
    // Pushes the members into the bound controls before the edits are enabled to match the lock
    // flag.
    UpdateData(0);
    EnableRatioEdits();
    return 1;
}

int CLockRatioDlg::UpdateData(int save)
{
    // The base transfer runs first, so after a rejected save the members already hold the typed
    // zero.
    if (!CDialogSprite::UpdateData(save))
        return 0;
    if (save && (width == 0 || height == 0)) {
        if (tell)
            tell(u"Valuenotzero");
        else
            EditorAsk(UiText(u"Valuenotzero"), kMbInformation, kMbOk);
        return 0;
    }
    return 1;
}

void CLockRatioDlg::EnableRatioEdits()
{
    // Both edits follow the lock flag and are marked dirty so they repaint in their new state.
    for (int32_t id : {kWidthId, kHeightId})
        if (auto* c = dynamic_cast<CMessageSprite*>(GetControl(id))) {
            c->SetEnabled(lock ? 1 : 0);
            c->SetAllDirty(1);
        }
}

int CLockRatioDlg::OnSpriteMessage(SpriteMessage* m)
{
    if (m) {
        switch (m->code) {
        case MSG_COMMAND:
            if (m->param1 == kPresetId)
                ShowPresetMenu();
            break;
        case MSG_MENU_COMMAND:
            // Any id other than the two fixed ones is taken as a 1-based preset number. The
            // separator's id 0 falls outside ChoosePreset's range and is ignored.
            if (m->param1 == kMenuAdd)
                AddPreset();
            else if (m->param1 == kMenuRemove)
                RemovePreset();
            else
                ChoosePreset(int(m->param1));
            break;
        case MSG_CHECK:
            if (m->param1 == kLockId) {
                // Only the base transfer runs here, so ticking the lock with a zero in an edit
                // raises no message.
                CDialogSprite::UpdateData(1);
                EnableRatioEdits();
            }
            break;
        default: break;
        }
    }
    return CDialogSprite::OnSpriteMessage(m);
}

void CLockRatioDlg::ChoosePreset(int n)
{
    // The list is sorted again so that number n means the same preset that ShowPresetMenu listed
    // from the same sorted list.
    SortRatioPresets(presets);
    if (n < 1 || size_t(n) > presets.size())
        return;
    const LockRatioPreset& p = presets[size_t(n - 1)];
    // Presets come from a file: a zero or negative number is not a ratio.
    if (p.width <= 0 || p.height <= 0)
        return;
    width = uint32_t(p.width);
    height = uint32_t(p.height);
    // Choosing a preset also turns the lock on, then shows the numbers and enables the edits.
    lock = 1;
    UpdateData(0);
    EnableRatioEdits();
}

void CLockRatioDlg::ShowPresetMenu()
{
    SortRatioPresets(presets);
    menuLabels.clear();
    if (m_menuMade) {
        // The old items are closed and released, and every item is built again from the current
        // list.
        m_menu.Close(0);
        m_menu.ReleaseResources(0);
    }
    // Labels are recorded even when no menu exists. A null label, used for the separator, is
    // recorded as empty.
    auto add = [&](const char16_t* hot, int32_t id, const char16_t* label) {
        menuLabels.push_back(label ? label : u"");
        if (m_menuMade)
            m_menu.AddItem(hot, id, label, nullptr);
    };
    for (size_t i = 0; i < presets.size(); ++i)
        add(nullptr, int32_t(i + 1), presets[i].name);
    if (!presets.empty())
        add(nullptr, 0, nullptr);
    add(u"A", kMenuAdd, UiText(u"dlgAdd to preset"));
    add(u"D", kMenuRemove, UiText(u"Remove current"));
    CSprite* button = GetControl(kPresetId);
    if (m_menuMade && button) {
        // The menu opens at the preset button's top-right corner, in window coordinates.
        const SRect b = button->LocalToWindowRect({0, 0, button->Width(), button->Height()});
        m_menu.Track(this, b.right, b.top, true, true);
    }
}

void CLockRatioDlg::AddPreset()
{
    // Saving the edits first also rejects a zero width or height before any name is asked for.
    if (!UpdateData(1))
        return;
    std::u16string name;
    if (askName) {
        if (!askName(name))
            return;
    } else {
        // 31 places hold the 30 characters that AddRatioPreset keeps, plus the terminator.
        char16_t buffer[31] = {};
        int x = -1, y = 0;
        if (CSprite* b = GetControl(kPresetId)) {
            const SRect r = b->LocalToWindowRect({0, 0, b->Width(), b->Height()});
            x = r.right;
            y = r.top;
        }
        if (!InputString(buffer, 31, UiText(u"dlgPreset"), UiText(u"Give a name"), x, y))
            return;
        name = buffer;
    }
    if (name.empty())
        return;
    // The unsigned edits are capped at INT32_MAX before the cast, so 3000000000 is stored as
    // 2147483647 rather than as a negative number.
    AddRatioPreset(presets, name, int32_t(std::min<uint32_t>(width, INT32_MAX)), int32_t(std::min<uint32_t>(height, INT32_MAX)));
    // With no preset path the new preset lives only in this dialog's list.
    if (!RatioPresetPath().empty())
        SaveRatioPresets(presets);
}

void CLockRatioDlg::RemovePreset()
{
    if (!UpdateData(1))
        return;
    // Removes by the numbers now in the edits, and writes the file only when a preset actually
    // went.
    if (RemoveRatioPreset(presets, int32_t(std::min<uint32_t>(width, INT32_MAX)), int32_t(std::min<uint32_t>(height, INT32_MAX))))
        SaveRatioPresets(presets);
}

int RunLockRatioDialog(int& lock, uint32_t& width, uint32_t& height)
{
    // The dialog template is read from the "dialogs" folder under the program folder. A missing
    // template returns 0 and leaves the caller's values untouched.
    std::unique_ptr<platform::DialogTemplate> t = platform::DialogTemplate::Load(
        platform::JoinPath(platform::ProgramFolder(), u"dialogs"), CLockRatioDlg::kTemplateId);
    if (!t)
        return 0;
    CLockRatioDlg dialog;
    dialog.lock = lock;
    dialog.width = width;
    dialog.height = height;
    if (!dialog.CreateFromTemplate(*t, 0, 0, 0, 0))
        return 0;
    // The dialog works on copies, so the caller's values change only when DoModal returns 1.
    if (dialog.DoModal() != 1)
        return 0;
    lock = dialog.lock;
    width = dialog.width;
    height = dialog.height;
    return 1;
}
