// The frame's side of the document's user-interface hooks.
#include "app/AppData.h"
#include "app/ZendraApp.h"
#include "app/ZendraDlg.h"
#include "batch/InstantFilterDialog.h"
#include "batch/JpegSaveDialog.h"
#include "imaging/DocumentUi.h"
#include "ui/InputString.h"
#include "ui/MessageBox.h"
#include "ui/Registry.h"
#include "ui/RenderWindow.h"
#include "ui/UiSeams.h"

#include <cstdio>
#include <vector>

namespace {

// Tests type the answer once the question is up.
bool AskPaths(const std::u16string& caption, const std::u16string& start, const char* note, std::u16string& text)
{
    std::vector<char16_t> buffer(8320, u'\0');
    CopyTextBounded(buffer.data(), int(buffer.size()), start.c_str());
    std::printf("%s", note);
    std::fflush(stdout);
    if (!InputString(buffer.data(), int(buffer.size()), caption.c_str(), UiText(u"savePathPrompt"), -1, 0))
        return false;
    text = buffer.data();
    return true;
}

class FrameHooks final : public IBusyIndicator,
                         public IRenderWindowLock,
                         public ICrashStatusWriter,
                         public IMessageBoxes,
                         public IFileDialogs,
                         public IStringLookup {
public:
    void BeginBusy() override
    {
        if (CRenderWindow* w = g_pRenderWindow.load())
            w->BeginBusy(SRect{});
    }
    void EndBusy() override
    {
        if (CRenderWindow* w = g_pRenderWindow.load())
            w->EndBusy();
    }
    void Lock() override
    {
        if (CRenderWindow* w = g_pRenderWindow.load())
            w->RenderLock().Lock();
    }
    void Unlock() override
    {
        if (CRenderWindow* w = g_pRenderWindow.load())
            w->RenderLock().Unlock();
    }
    void WriteCrashStatus() override
    {
        if (CZendraDlg* dlg = TheMainWindow())
            dlg->WriteCrashStatus();
    }
    void ShowError(const std::u16string& key) override { SpriteMessageBox(UiText(key.c_str()), kMbError, kMbOk); }
    std::u16string LookupText(const std::u16string& key) override { return UiText(key.c_str()); }
    bool ChooseSaveFile(const std::u16string& defaultExtension, const std::u16string& start,
                        std::u16string& path) override
    {
        CZendraDlg* dlg = TheMainWindow();
        return dlg && dlg->ChooseSavePath(defaultExtension, start, path);
    }
    // Several files and folders are asked for in the window: paths separated by ';'.
    bool ChooseOpenFiles(const std::u16string& filter, const std::u16string& start, bool several,
                         std::vector<std::u16string>& paths) override
    {
        std::u16string text;
        if (!AskPaths(filter, start, several ? "zendra: asking for files to open\n" : "zendra: asking for a file to open\n", text))
            return false;
        paths.clear();
        size_t from = 0;
        while (from <= text.size()) {
            size_t end = several ? text.find(u';', from) : std::u16string::npos;
            if (end == std::u16string::npos)
                end = text.size();
            std::u16string one = text.substr(from, end - from);
            while (!one.empty() && (one.back() == u' ' || one.back() == u'\n'))
                one.pop_back();
            while (!one.empty() && one.front() == u' ')
                one.erase(one.begin());
            if (!one.empty())
                paths.push_back(one);
            from = end + 1;
        }
        return !paths.empty();
    }
    bool ChooseFolder(const std::u16string& title, const std::u16string& start, std::u16string& folder) override
    {
        if (!AskPaths(title, start, "zendra: asking for a folder\n", folder))
            return false;
        while (!folder.empty() && (folder.back() == u' ' || folder.back() == u'\n'))
            folder.pop_back();
        return !folder.empty();
    }
    // The folders of the last saves, under "Last Path" by kind ("SaveImage", "SaveProject").
    std::u16string GetLastPath(const std::u16string& key) override
    {
        char16_t folder[1024] = {};
        ReadRegistryString(u"Last Path", key.c_str(), u"", folder, 1024, 1);
        return folder;
    }
    void SetLastPath(const std::u16string& key, const std::u16string& folder) override
    {
        WriteRegistryString(u"Last Path", key.c_str(), folder.c_str());
    }
};

FrameHooks g_hooks;

} // namespace

void InstallDocumentUi()
{
    DocumentUi& ui = TheDocumentUi();
    ui.busy = &g_hooks;
    ui.renderLock = &g_hooks;
    ui.crashStatus = &g_hooks;
    ui.messages = &g_hooks;
    ui.fileDialogs = &g_hooks;
    ui.tempNames = &AppDataTempFileNames();
    ui.strings = &g_hooks;
    // The save panel's JPEG tile.
    InstallJpegSaveDialog();
    // The editor's instant filter.
    InstallInstantFilterDialog();
}

void RemoveDocumentUi()
{
    TheDocumentUi() = DocumentUi{};
}
