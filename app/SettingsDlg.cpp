// The settings dialog of the main window: four general options, stored on OK.
#include "app/SettingsDlg.h"

#include "app/ServerThread.h"
#include "ui/Registry.h"
#include "platform/DialogTemplate.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "ui/UiSeams.h"

#include <memory>

int CSettingsDlg::OnInitDialog()
{
    // Every stored value is reduced to 0 or 1, the values the check boxes are bound with.
    animation = g_bAnimation.load() ? 1 : 0;
    autoWizard = ReadRegistryDword(u"Editor", u"AutoWizard", 1, 1) ? 1 : 0;
    filmForRaw = ReadRegistryDword(u"Editor", u"FilmForRAW", 1, 1) ? 1 : 0;
    doubleClickForEdit = ReadRegistryDword(u"Editor", u"DbClickForEdit", 0, 1) ? 1 : 0;
    BindControl(kAnimationId, &animation, kBindInt, 0, 0);
    BindControl(kWizardId, &autoWizard, kBindInt, 0, 0);
    BindControl(kFilmId, &filmForRaw, kBindInt, 0, 0);
    // Only Agreed checks the box; NotAsked and Declined both show it unchecked.
    usageEvents = ReadUsageConsent() == UsageConsent::Agreed ? 1 : 0;
    BindControl(kDoubleClickId, &doubleClickForEdit, kBindInt, 0, 0);
    BindControl(kUsageEventsId, &usageEvents, kBindInt, 0, 0);
    UpdateData(0);
    return 1;
}

int ShowSettingsDialog(const platform::String16& dialogFolder, const std::function<void(CSettingsDlg&)>& beforeRun)
{
    const platform::String16 folder =
        dialogFolder.empty() ? platform::JoinPath(platform::ProgramFolder(), u"dialogs") : dialogFolder;
    std::unique_ptr<platform::DialogTemplate> t = platform::DialogTemplate::Load(folder, CSettingsDlg::kTemplateId);
    CSettingsDlg dialog;
    dialog.m_dimRequest = 1;
    // A missing template or a failed build is logged and returns 0 without running the dialog.
    if (!t || !dialog.CreateFromTemplate(*t, 0, 0, 0, 0)) {
        WriteUiLog(u"The settings dialog cannot be made");
        return 0;
    }
    if (beforeRun)
        beforeRun(dialog);
    const int result = dialog.DoModal();
    // Only OK writes anything; Cancel leaves every setting and the stored consent as they were.
    if (result == 1) {
        g_bAnimation.store(dialog.animation);
        WriteRegistryDword(u"Editor", u"AutoWizard", uint32_t(dialog.autoWizard));
        WriteRegistryDword(u"Program", u"Animation", uint32_t(dialog.animation));
        WriteRegistryDword(u"Editor", u"FilmForRAW", uint32_t(dialog.filmForRaw));
        WriteRegistryDword(u"Editor", u"DbClickForEdit", uint32_t(dialog.doubleClickForEdit));
        // An unchecked box is stored as Declined, never NotAsked, so after any OK the question
        // counts as answered; AllowEvents then tells the running server thread at once, and
        // allowing sends what it has queued.
        WriteUsageConsent(dialog.usageEvents ? UsageConsent::Agreed : UsageConsent::Declined);
        theServerThread.AllowEvents(dialog.usageEvents != 0);
    }
    return result;
}
