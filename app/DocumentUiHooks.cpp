// The frame's side of the document's user-interface hooks.
#include "app/AppData.h"
#include "app/ZendraApp.h"
#include "app/ZendraDlg.h"
#include "batch/InstantFilterDialog.h"
#include "batch/JpegSaveDialog.h"
#include "imaging/DocumentUi.h"
#include "platform/DebugLines.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Path.h"
#include "platform/Shell.h"
#include "ui/InputString.h"
#include "ui/MessageBox.h"
#include "ui/Registry.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/UiSeams.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Tests type the answer once the question is up.
bool AskPaths(const std::u16string& caption, const char16_t* promptKey, const std::u16string& start, const char* note,
              std::u16string& text)
{
    std::vector<char16_t> buffer(8320, u'\0');
    CopyTextBounded(buffer.data(), int(buffer.size()), start.c_str());
    // Tests read which question it is: the note, then the caption and the prompt shown.
    platform::DebugLine("%s: %s | %s\n", note, platform::Utf16ToUtf8(caption).c_str(),
                        platform::Utf16ToUtf8(UiText(promptKey)).c_str());
    if (!InputPath(buffer.data(), int(buffer.size()), caption.c_str(), UiText(promptKey)))
        return false;
    text = buffer.data();
    return true;
}

// The desktop's chooser runs beside the window's loop, so the window keeps drawing.
template <class Chooser>
platform::FileChooserResult ChooseBesideTheLoop(Chooser choose)
{
    CZendraDlg* dlg = TheMainWindow();
    platform::Window* window = dlg ? dlg->PlatformWindow() : nullptr;
    std::shared_ptr<platform::WindowPoster> poster = window ? window->Poster() : nullptr;
    platform::FileChooserResult chosen;
    std::atomic<bool> done{false};
    std::thread chooser([&] {
        chosen = choose();
        done.store(true);
        if (poster)
            poster->PostMessage(WM_SPRITE_BUTTON, 0, 0); // wakes the loop; id 0 does nothing
    });
    if (window)
        window->RunModalLoop([&] { return done.load(); });
    chooser.join();
    return chosen;
}

// A filter of patterns ("*.zdscm", "*.jpg;*.png") as the chooser takes it; any other text (a
// caption such as "All supported files") stands for the photo types.
std::vector<std::string> ChooserPatterns(const std::u16string& filter)
{
    std::vector<std::string> patterns;
    if (filter.rfind(u"*.", 0) == 0) {
        const std::string all = platform::Utf16ToUtf8(filter);
        size_t from = 0;
        while (from < all.size()) {
            const size_t end = std::min(all.find(';', from), all.size());
            if (end > from)
                patterns.push_back(all.substr(from, end - from));
            from = end + 1;
        }
        return patterns;
    }
    for (const char* ext : {"jpg", "jpeg", "png", "bmp", "gif", "tif", "tiff", "tga", "pcx", "cr2", "nef", "arw", "dng",
                            "orf", "rw2", "pef", "raf"})
        patterns.push_back(std::string("*.") + ext);
    return patterns;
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
    void ShowError(const std::u16string& key) override { Say(UiText(key.c_str())); }
    void ShowErrorAbout(const std::u16string& key, const std::u16string& argument) override
    {
        const std::optional<platform::String16> text = platform::Format(UiText(key.c_str()), platform::DisplayPath(argument));
        Say(text ? text->c_str() : UiText(key.c_str()));
    }
    // Through the window's questions, where there is one, so that its tests see them.
    static void Say(const char16_t* text)
    {
        if (CZendraDlg* dlg = TheMainWindow())
            dlg->Ask(text, kMbError, kMbOk);
        else
            SpriteMessageBox(text, kMbError, kMbOk);
    }
    std::u16string LookupText(const std::u16string& key) override { return UiText(key.c_str()); }
    bool ChooseSaveFile(const std::u16string& defaultExtension, const std::u16string& start,
                        std::u16string& path) override
    {
        CZendraDlg* dlg = TheMainWindow();
        return dlg && dlg->ChooseSavePath(defaultExtension, start, path);
    }
    // The desktop's chooser (zenity) when there is one; else the window asks for the paths,
    // separated by ';' (tests set ZENDRA_CHOOSER=builtin and type them).
    bool ChooseOpenFiles(const std::u16string& filter, const std::u16string& start, bool several,
                         std::vector<std::u16string>& paths) override
    {
        const std::vector<std::string> patterns = ChooserPatterns(filter);
        // Saved steps are asked for as such; other kinds by the filter's own text.
        const bool scheme = filter == u"*.zdscm";
        const std::u16string title = scheme ? std::u16string(UiText(u"schemeOpenCaption")) : filter;
        const platform::FileChooserResult chosen = ChooseBesideTheLoop([&] {
            return several ? platform::ChooseFilesToOpen(title, start, patterns)
                           : platform::ChooseFileToOpen(title, start, patterns);
        });
        if (chosen.status == platform::FileChooserStatus::Cancelled)
            return false;
        if (chosen.status == platform::FileChooserStatus::Chosen) {
            paths = several ? chosen.paths : std::vector<std::u16string>{chosen.path};
            return !paths.empty();
        }
        std::u16string text;
        if (!AskPaths(title, scheme ? u"schemeOpenPrompt" : u"openPathPrompt", start,
                      several ? "zendra: asking for files to open" : "zendra: asking for a file to open", text))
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
        const platform::FileChooserResult chosen =
            ChooseBesideTheLoop([&] { return platform::ChooseFolderToOpen(title, start); });
        if (chosen.status == platform::FileChooserStatus::Cancelled)
            return false;
        if (chosen.status == platform::FileChooserStatus::Chosen) {
            folder = chosen.path;
            return !folder.empty();
        }
        if (!AskPaths(title, u"folderPathPrompt", start, "zendra: asking for a folder", folder))
            return false;
        while (!folder.empty() && (folder.back() == u' ' || folder.back() == u'\n'))
            folder.pop_back();
        return !folder.empty();
    }
    // The folders of the last saves, under "Last Path" by kind ("SaveImage", "SaveProject").
    // A kept folder that is gone counts as none: the caller starts beside the photo.
    std::u16string GetLastPath(const std::u16string& key) override
    {
        char16_t folder[1024] = {};
        ReadRegistryString(u"Last Path", key.c_str(), u"", folder, 1024, 1);
        if (!folder[0] || !platform::IsDirectory(folder))
            return {};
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
    // The desktop's choosers start where each kind was last left.
    platform::ChooserFolderStore store;
    store.read = [](const std::string& kind) {
        char16_t folder[1024] = {};
        ReadRegistryString(u"Last Path", platform::Utf8ToUtf16("Chooser" + kind).c_str(), u"", folder, 1024, 1);
        return platform::String16(folder);
    };
    store.write = [](const std::string& kind, const platform::String16& folder) {
        if (folder.size() < 1024)
            WriteRegistryString(u"Last Path", platform::Utf8ToUtf16("Chooser" + kind).c_str(), folder.c_str());
    };
    platform::SetChooserFolderStore(std::move(store));
    // The save panel's JPEG tile.
    InstallJpegSaveDialog();
    // The editor's instant filter.
    InstallInstantFilterDialog();
}

void RemoveDocumentUi()
{
    platform::SetChooserFolderStore({});
    TheDocumentUi() = DocumentUi{};
}
