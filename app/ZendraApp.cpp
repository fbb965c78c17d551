// The run of the program: settings, the server thread, the main window, and the way back.
//
// The process's global objects are built before main in this order, which their users rely
// on only in that none of their constructors reads another: theApp (here), the menu icons (ui),
// theAppData (AppData.cpp), the photo database and its scan thread (album), theServerThread
// (ServerThread.cpp), the RAW decoder's lock (imaging), the string table and UI resources
// (ui), the ticket registry (ui), the two thumbnail loaders (album) and theAlgorithmThread
// (algorithms). None of them starts a thread or reads a file before main.
#include "app/ZendraApp.h"

#include "app/AppData.h"
#include "app/CommandLine.h"
#include "app/InstanceChannel.h"
#include "app/ServerThread.h"
#include "app/Services.h"
#include "app/StartPreview.h"
#include "app/ZendraDlg.h"
#include "platform/Clipboard.h"
#include "platform/DebugLines.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "platform/SystemMessageBox.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "ui/Frame.h"
#include "ui/DrawnUiImages.h"
#include "ui/MessageBox.h"
#include "ui/ToolkitControls.h"
#include "ui/UiResources.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

CZendraApp theApp;

namespace {

constexpr char16_t kAppDataFailedText[] = u"Init application data failed";

platform::BackendKind g_backend = platform::BackendKind::Headless;

// The main window with the figures the benchmarks and the tests read: the first presented frame
// ("presented WxH in N ms"), and with a photo named at start the first frame that began after its
// picture was in the selected tab ("photo shown in N ms") and the moment its tab holds the whole
// document ("photo opened in N ms": the decode at full size; its open step is written behind), all
// counted from the start of main. A photo that never comes (refused, unreadable) is never
// announced.
class TimedMainWindow final : public CZendraDlg {
public:
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    bool announced = false;
    bool photoAnnounced = false;
    bool openedAnnounced = false;
    bool startupRan = false;

    long long Elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    }

    void OnWindowTimer(uint32_t id) override
    {
        if (id != kAnnounceTimer) {
            CZendraDlg::OnWindowTimer(id);
            // The photo named at start is opened on the first start-up tick.
            if (id == IDT_STARTUP && StartupTicks() >= 1)
                startupRan = true;
            return;
        }
        if (!announced && PresentedFrames() > 0) {
            announced = true;
            platform::DebugLine("zendra: presented %dx%d in %lld ms\n", ClientWidth(), ClientHeight(), Elapsed());
        }
        if (!photoAnnounced && PictureNoted() && GetActiveEditPage() && PresentedFrames() > 0 &&
            FramesDone() > PictureFrame()) {
            photoAnnounced = true;
            platform::DebugLine("zendra: photo shown in %lld ms\n", Elapsed());
        } else if (!photoAnnounced && startupRan && !PictureNoted() && !OpeningUnderWay()) {
            photoAnnounced = openedAnnounced = true; // nothing was opened
        }
        if (photoAnnounced && !openedAnnounced && !OpeningUnderWay()) {
            openedAnnounced = true;
            const CSEditPage* page = GetActiveEditPage();
            if (page && !page->opening)
                platform::DebugLine("zendra: photo opened in %lld ms\n", Elapsed());
        }
        if (announced && photoAnnounced && openedAnnounced)
            PlatformWindow()->KillTimer(kAnnounceTimer);
    }
    static constexpr uint32_t kAnnounceTimer = 1;
};

// What a run keeps whatever way it ends: the settings file, and no temporary files of its own.
void FinishRun()
{
    theAppData.Save();
    DeleteRunTempFiles();
}

// A background thread did not end within its limit: it may still use the window, the pages and
// their documents, and static destruction would free what it reads. The settings are written
// and the process ends here, without destroying anything.
[[noreturn]] void EndWithAThreadStillRunning(const char* name)
{
    std::fprintf(stderr, "zendra: the %s did not stop in time; the program ends without waiting for it\n", name);
    FinishRun();
    std::fflush(nullptr);
    std::_Exit(0);
}

// A settings file may fail in the middle of any work (a folder remembered after a save) and on
// any thread: its box waits for the window's loop instead of opening inside that work.
void InstallAppDataSink()
{
    SetAppDataMessageSink([](const std::u16string& text) {
        if (CZendraDlg* window = TheMainWindow())
            window->SayLater(text);
        else
            platform::ShowSystemMessageBox(g_backend, u"Zendra", text);
    });
}

// The server thread's part of the start: whether it may use the network is settled before
// anything is queued for it, and "Run" is queued (the thread itself starts with the window).
// The uninstall run ends here: true, with its exit code in `code`.
bool QueueStartEvent(CServices& services, const std::u16string& commandLine, int& code)
{
    theServerThread.Settle(theAppData.EditionFlag);
    if (!IsUninstallRun(commandLine)) {
        theServerThread.QueueEvent(u"Run", 0);
        return false;
    }
    // No window: the thread runs just for its one event, which has three seconds; what is
    // still under way then is cancelled.
    services.onStuck = [](const char*) {
        std::fflush(nullptr);
        std::_Exit(0); // the uninstall run writes nothing
    };
    if (!services.StartServer(theServerThread)) {
        code = 1;
        return true;
    }
    theServerThread.QueueEvent(u"UnInstall", 0);
    platform::SleepMs(3000);
    services.Stop();
    code = 0;
    return true;
}

// The string table, the skins and the log from the program folder, then the toolkit's and the
// documents' hooks; false (said in the window system's box) when the folder cannot serve.
bool LoadProgramResources(platform::BackendKind backend, bool appData, CInstanceChannel* channel)
{
    // Before the window is up the window system's box says it; from then on the program's own box
    // (its title, icon and font, Enter and Escape), as every other message.
    SetResourceMessageSink([](StringView16 text) {
        CZendraDlg* window = TheMainWindow();
        if (window && window->PlatformWindow() && window->OnUiThread()) {
            const std::u16string copy(text);
            if (window->Ask(copy.c_str(), kMbInformation, kMbOk) >= 0)
                return;
        } else if (window && window->PlatformWindow()) {
            window->SayLater(std::u16string(text));
            return;
        }
        platform::ShowSystemMessageBox(g_backend, u"Zendra", text);
    });
    if (!theAppResources.Init(platform::ProgramFolder(), {})) {
        // Before the box: the window system's box is a forked child that would keep the socket
        // open, unanswered, for every later start to wait on.
        if (channel)
            channel->Withdraw();
        // The box has the string table's short text; the terminal also learns where we looked.
        std::fprintf(stderr, "zendra: cannot start from the program folder %s\n",
                     platform::ToNativePath(platform::ProgramFolder()).c_str());
        if (!appData)
            platform::ShowSystemMessageBox(backend, u"Zendra", kAppDataFailedText);
        platform::ShowSystemMessageBox(backend, u"Zendra", theAppResources.InitFailureText());
        return false;
    }
    UseAppResourcesForUi();
    RegisterToolkitControls();
    InstallSpriteMessageBox();
    SetUiImageSource(&FilesThenDrawnUiImage);
    if (backend == platform::BackendKind::Sdl)
        if (std::unique_ptr<platform::Clipboard> x11 = platform::Clipboard::CreateX11(""))
            platform::SetSystemClipboard(std::move(x11));
    InstallDocumentUi();
    return true;
}

// What the main window learns of this start before it opens: the files, the launch mode, what
// a box may do on this backend.
void PrepareMainWindow(TimedMainWindow& dlg, int argc, const char* const* argv, const LaunchRequest& launch,
                       const platform::String16& firstFile, int init, StartPreview& preview)
{
    const CommandLineRequest& request = launch.request;
    if (init == 0)
        dlg.startFailure = kAppDataFailedText;
    dlg.damagedSettings = init == kAppDataConfigDamaged;
    // Nobody can answer a box on the headless backend: it says its text on stderr instead of
    // waiting for ever.
    if (g_backend == platform::BackendKind::Headless) {
        dlg.messageBox = [](const char16_t* text, int, int) {
            platform::ShowSystemMessageBox(platform::BackendKind::Headless, u"Zendra", text ? text : u"");
            return -1;
        };
        // Its box would go to the same stderr that named these files already.
        dlg.saidOnTerminal.assign(launch.saidUnreadable.begin(), launch.saidUnreadable.end());
    }
    // Nobody answers the dialogs that follow an open (auto wizard, film) or the first start's
    // question on the headless backend: a run there would never end.
    dlg.unattended = g_backend == platform::BackendKind::Headless;
    dlg.PluginMode = request.PluginMode;
    dlg.commandPath = firstFile;
    dlg.openAtStart = request.PluginMode == 0 && !launch.files.empty();
    if (dlg.openAtStart)
        dlg.moreFiles.assign(launch.files.begin() + 1, launch.files.end());
    dlg.refusedPath = request.refused;
    dlg.startPreview = &preview;
    for (int i = 1; i < argc; ++i)
        dlg.sampleLists = dlg.sampleLists || std::string_view(argv[i]) == "--sample=lists";
}

// Opens the main window and runs it until it ends; the exit code, and when the user's close
// was accepted (for the shutdown figure).
int RunMainWindow(TimedMainWindow& dlg, platform::ScreenProbe& screenProbe, CInstanceChannel* channel,
                  CServices& services, std::chrono::steady_clock::time_point& closeAccepted)
{
    const platform::BackendKind backend = g_backend;
    RenderWindowOptions options;
    options.backend = backend;
    options.window.title = u"Zendra";
    options.window.width = backend == platform::BackendKind::Sdl ? CFrame::kMinWidth : 640;
    options.window.height = backend == platform::BackendKind::Sdl ? CFrame::kMinHeight : 480;
    options.window.borderless = backend == platform::BackendKind::Sdl;
    options.maximize = backend == platform::BackendKind::Sdl;
    dlg.instanceChannel = channel; // withdrawn by a start the window refuses
    const bool opened = dlg.Open(options) != 0;
    screenProbe.Close();
    if (!opened) {
        // A start the window itself refused (its box said why: no room for temporary files,
        // damaged settings declined) had a display; only a window never made did not.
        if (backend == platform::BackendKind::Sdl && !dlg.StartupFailed()) {
            const char* display = std::getenv("DISPLAY");
            std::fprintf(stderr, "zendra: cannot open display %s\n", display ? display : "");
        }
        return 1;
    }
    const platform::Rect least = CFrame::MinimumSize(dlg.PlatformWindow()->WorkArea());
    dlg.PlatformWindow()->SetMinimumSize(least.Width(), least.Height());
    platform::Rect screen;
    for (const platform::Rect& m : dlg.PlatformWindow()->Monitors())
        screen = screen.IsEmpty() ? m
                                  : platform::Rect{std::min(screen.left, m.left), std::min(screen.top, m.top),
                                                   std::max(screen.right, m.right), std::max(screen.bottom, m.bottom)};
    theAppResources.ui.screenRect = screen;
    dlg.PlatformWindow()->SetTimer(TimedMainWindow::kAnnounceTimer, 10);
    // Later starts' files come through the window's queue.
    if (!channel || !services.StartInstanceChannel(*channel, dlg.PlatformWindow()->Poster()))
        dlg.instanceChannel = nullptr;
    if (backend == platform::BackendKind::Headless) {
        // Nothing can close it: run until the first frame after the start-up is out.
        dlg.PlatformWindow()->RunModalLoop([&] { return (dlg.announced && dlg.StartupTicks() >= 1) || dlg.StartupFailed(); });
    } else {
        dlg.PlatformWindow()->RunModalLoop(nullptr);
    }
    const int code = dlg.StartupFailed() || dlg.StartFilesFailed() ? 1 : 0;
    closeAccepted = dlg.EndedAt();
    // Stops the background threads, then destroys the window.
    dlg.DestroyWindow();
    return code;
}

} // namespace

int CZendraApp::InitInstance(int argc, const char* const* argv, platform::BackendKind backend,
                             const LaunchRequest& launch, CInstanceChannel* channel, platform::ScreenProbe* probe)
{
    const auto start = std::chrono::steady_clock::now();
    g_backend = backend;
    // Without its data the program cannot run, but it says so in a window of its own: the
    // window system's box needs helpers (zenity) or X fonts that many desktops lack.
    const int init = InitAppData();
    const bool appData = init != 0;
    InstallAppDataSink();
    const std::u16string commandLine = BuildCommandLine(argc, argv);
    const CommandLineRequest& request = launch.request;
    // Host mode's exchange file stays the grammar's path; the files to open are the launch's.
    const platform::String16 firstFile = request.PluginMode == 0 && !launch.files.empty()
                                             ? platform::String16(launch.files.front())
                                             : platform::String16(request.path);
    // The photo named at start decodes at screen size while the window is made.
    // The probe's connection is closed only once the window has its own (see ScreenProbe).
    StartPreview preview;
    platform::ScreenProbe ownProbe;
    platform::ScreenProbe& screenProbe = probe ? *probe : ownProbe;
    int screenWidth = 0, screenHeight = 0;
    if (!launch.files.empty() && request.PluginMode == 0 && !IsUninstallRun(commandLine) &&
        screenProbe.Read(backend, screenWidth, screenHeight))
        preview.Start(firstFile, screenWidth, screenHeight);
    // Every background thread is started through this object once the window exists, and
    // stopped through it, each within a limit, before this function returns.
    CServices services;
    services.onStuck = &EndWithAThreadStillRunning;
    if (int code = 0; appData && QueueStartEvent(services, commandLine, code))
        return code;
    if (!LoadProgramResources(backend, appData, channel))
        return 1;

    int code = 0;
    std::chrono::steady_clock::time_point closeAccepted{};
    {
        TimedMainWindow dlg;
        dlg.services = &services;
        dlg.start = start;
        PrepareMainWindow(dlg, argc, argv, launch, firstFile, init, preview);
        code = RunMainWindow(dlg, screenProbe, channel, services, closeAccepted);
    }
    // Whatever the window did not stop (it never opened); every thread is gone from here on.
    services.Stop();
    RemoveDocumentUi();
    platform::SetSystemClipboard(nullptr);
    SetAppDataMessageSink(nullptr);
    if (!appData)
        return 1;
    FinishRun();
    // The shutdown figure: from the accepted close to here (the benchmark reads it).
    if (closeAccepted != std::chrono::steady_clock::time_point{}) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closeAccepted).count();
        platform::DebugLine("zendra: closed in %lld ms\n", (long long)ms);
    }
    return code;
}
