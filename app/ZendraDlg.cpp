// The main window: start-up, tabs, opening photos, closing with questions, program commands.
#include "app/ZendraDlg.h"

#include "album/HelpLoaderThread.h"
#include "album/PhotoDatabase.h"
#include "album/PhotoScanThread.h"
#include "algorithms/AlgorithmThread.h"
#include "algorithms/ScratchCache.h"
#include "app/AboutSprite.h"
#include "app/AppData.h"
#include "app/HelpTopics.h"
#include "app/InstanceChannel.h"
#include "app/CrashStatus.h"
#include "ui/Registry.h"
#include "app/ServerNotify.h"
#include "app/ServerThread.h"
#include "app/Services.h"
#include "app/StartPreview.h"
#include "app/SettingsDlg.h"
#include "dialogs/DialogSupport.h"
#include "dialogs/EditorLink.h"
#include "batch/RatioPresets.h"
#include "editor/AdjustPage.h"
#include "editor/EditView.h"
#include "editor/EditorCommands.h"
#include "editor/tools/ToolSet.h"
#include "editor/Wizard.h"
#include "app/samples/ListSamplePage.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ColourProfile.h"
#include "imaging/ColourTables.h"
#include "imaging/DocumentOpen.h"
#include "imaging/DocumentUi.h"
#include "imaging/ExactPixels.h"
#include "imaging/Document.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/ImageType.h"
#include "imaging/ImageCodec/PhotoHeader.h"
#include "imaging/ImageCodec/WideSamples.h"
#include "imaging/JpegChroma.h"
#include "imaging/ProjectFile.h"
#include "platform/Clock.h"
#include "platform/DebugLines.h"
#include "platform/FileProblem.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Format.h"
#include "platform/Path.h"
#include "platform/PhotoSource.h"
#include "platform/Settings.h"
#include "platform/Shell.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "raster/Raster.h"
#include "ui/DialogSprite.h"
#include "ui/ErrorText.h"
#include "ui/InputString.h"
#include "ui/MessageBox.h"
#include "ui/TicketRegistry.h"
#include "ui/UiResources.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

constexpr int kFirstDialogZLevel = 160;
// The longest the whole decode of a photo waits for the frame that shows its reduced picture.
constexpr int kWholeOpenDelayMs = 150;

std::atomic<CZendraDlg*> g_mainWindow{nullptr};

void Log(const char16_t* line)
{
    WriteUiLog(line);
}

} // namespace

CZendraDlg* TheMainWindow()
{
    return g_mainWindow.load(std::memory_order_acquire);
}

platform::String16 EditCaptionForPath(const platform::String16& path, const char16_t* unknown)
{
    if (path.empty())
        return unknown ? unknown : u"";
    const size_t slash = path.find_last_of(u'/');
    platform::String16 file = slash == platform::String16::npos ? path : path.substr(slash + 1);
    platform::String16 extension;
    const size_t dot = file.find_last_of(u'.');
    if (dot != platform::String16::npos && dot > 0) {
        extension = file.substr(dot);
        file.resize(dot);
    }
    // The file name as kept (at most 255 characters), then cut to 63.
    if (file.size() > 255)
        file.resize(255);
    char16_t name[64];
    CopyTextBounded(name, 64, file.c_str());
    platform::String16 whole = platform::String16(name) + extension;
    char16_t caption[32];
    CopyTextBounded(caption, 32, whole.c_str());
    return platform::DisplayPath(caption); // a name that is no valid UTF-8 shows U+FFFD
}

// A photo's document being opened on a helper thread for the tab that shows its preview.
struct CZendraDlg::BackgroundOpen {
    CSEditPage* page = nullptr;
    std::thread thread;
    CZDDoc document;
    // A PNG's reduced picture for the tab, made by the helper before the document; `busy` while
    // the tab waits for it under the busy ring.
    std::unique_ptr<CZDLayer> preview;
    std::atomic<bool> previewReady{false};
    bool busy = false;
    int opened = 0;
    bool damaged = false; // the file was read only in part
    std::string failure;  // what the decoder said of a file it could not read
    std::atomic<bool> done{false};
};

namespace {

// Brings the end of a history write behind a tab (on the writer's thread) to the UI thread.
class HistoryWriteNoticeToWindow final : public IHistoryWriteNotice {
public:
    void SetPoster(std::shared_ptr<platform::WindowPoster> poster)
    {
        std::lock_guard guard(m_lock);
        m_poster = std::move(poster);
    }
    void HistoryWritten() override
    {
        std::lock_guard guard(m_lock);
        if (m_poster)
            m_poster->PostMessage(WM_HISTORY_WRITTEN);
    }

private:
    std::mutex m_lock;
    std::shared_ptr<platform::WindowPoster> m_poster;
};

HistoryWriteNoticeToWindow& HistoryWriteNotice()
{
    static HistoryWriteNoticeToWindow notice;
    return notice;
}

} // namespace

CZendraDlg::CZendraDlg() = default;

CZendraDlg::~CZendraDlg()
{
    DestroyWindow();
    // The tabs waited for their writes as they went; nothing is posted to a window gone.
    HistoryWriteNotice().SetPoster(nullptr);
    if (TheEditorHost() == this) {
        SetEditorHost(nullptr);
        SetEditorLink({});
        SetDialogMessageSource({});
    }
    CZendraDlg* self = this;
    g_mainWindow.compare_exchange_strong(self, nullptr);
}

int CZendraDlg::Ask(const char16_t* text, int kind, int buttons)
{
    // Test hook (with the tabs' pixel report): what the program asks, so that a test driving
    // the whole program knows which box is up.
    if (text && std::getenv("ZENDRA_REPORT_PIXELS")) {
        std::printf("zendra: asked %s\n", platform::Utf16ToUtf8(platform::StringView16(text)).c_str());
        std::fflush(stdout);
    }
    return messageBox ? messageBox(text, kind, buttons) : SpriteMessageBox(text, kind, buttons);
}

// The window is on screen but draws nothing until it is ready: a box asked before that would
// wait over a black window that nobody can read.
int CZendraDlg::SayAtStart(const char16_t* text, int kind, int buttons)
{
    if (PlatformWindow()) {
        // Laid out for its real size first: until now it counts as 100 x 100.
        platform::WindowEvent size;
        size.kind = platform::EventKind::Size;
        PlatformWindow()->ClientSize(size.width, size.height);
        size.state = PlatformWindow()->State();
        OnSize(size);
    }
    SetWindowReady(1);
    return Ask(text, kind, buttons);
}

void CZendraDlg::OnOpenRefused()
{
    // A later start becomes the running copy at once instead of waiting on this one, which
    // ends after its box.
    if (instanceChannel)
        instanceChannel->Withdraw();
}

int CZendraDlg::RefuseStart(const char16_t* text, int kind)
{
    m_startupFailed = 1;
    OnOpenRefused();
    if (text)
        SayAtStart(text, kind);
    return 0;
}

bool CZendraDlg::OfferFreshSettings()
{
    const platform::String16 path = platform::DisplayPath(platform::BufferView(theAppData.configPath));
    const std::optional<platform::String16> text = platform::Format(UiText(u"configDamaged"), path, path + u".bad");
    if (SayAtStart(text ? text->c_str() : UiText(u"configDamaged"), kMbQuestion, kMbYesNo) != 6)
        return false;
    // The run goes on with the defaults even when the file cannot be moved (that is said); the
    // file is then left as it is.
    theAppData.SetDamagedConfigAside();
    return true;
}

int CZendraDlg::OnCreate()
{
    g_mainWindow.store(this, std::memory_order_release);
    // The editor tabs and the dialogs reach the window through these.
    SetEditorHost(this);
    EditorLink link;
    link.currentDocument = [this] { return GetActiveDoc(); };
    link.currentHistory = [this] { return GetActiveHistory(); };
    link.pageArea = [this] { return m_tabFrame.LocalToWindowRect(m_tabFrame.PageArea()); };
    link.endActiveTool = [this] { EndActiveTool(); };
    link.openDocument = [this](const std::u16string& path, CZDDoc& document) {
        return OpenImage(path, 1, &document, 0);
    };
    SetEditorLink(std::move(link));
    SetRatioPresetReader(static_cast<RatioPresetReader>(&LoadRatioPresets));
    // The dialogs' questions are the window's, so tests see and answer them like the others.
    // The text as filled in: a failure names its file and reason.
    SetDialogTextMessageSource(
        [this](const char16_t*, const std::u16string& text, int kind, int buttons) { return Ask(text.c_str(), kind, buttons); });
    return CRenderWindow::OnCreate();
}

int CZendraDlg::OnInitDialog()
{
    // The saved language first: every text below comes from the table.
    const platform::String16 programFolder = platform::ProgramFolder() + u"/";
    LanguageList languages;
    languages.ApplySaved(theAppResources.table, programFolder, platform::Settings(platform::SettingsScope::User),
                         platform::Settings(platform::SettingsScope::Machine));

    if (!CRenderWindow::OnInitDialog())
        return 0;
    if (!startFailure.empty())
        return RefuseStart(startFailure.c_str(), kMbError);
    if (damagedSettings && !OfferFreshSettings())
        return RefuseStart(nullptr, 0);

    // Every photo's undo data goes to the temporary folder: without room there, edits would
    // fail one by one later.
    const platform::String16 probe = theAppData.MakeTempFileName(u"test");
    const platform::String16 folder = platform::PrivateTempFolder();
    uint64_t free = 0;
    if (freeSpace) {
        free = freeSpace(folder);
    } else {
        platform::DiskSpace space;
        free = platform::GetDiskSpace(folder.empty() ? probe : folder, space) ? space.freeToUser : 0;
    }
    if (free < kMinTempSpace)
        return RefuseStart(UiText(u"tempSpaceLow"), kMbInformation);

    theAppData.EditionFlag.store(1, std::memory_order_release);

    if (!CreateChildren()) {
        Log(u"Error on CreateOtherChilds");
        return RefuseStart(UiText(u"errinit"), kMbError);
    }
    Log(u"Main Window inited, childs created.");
    if (m_samplePage)
        m_tabFrame.SelectPage(m_samplePage, 1);
    else if (m_albumPage)
        m_tabFrame.SelectPage(m_albumPage, 1);
    // Before any box below: a box closing hands the keys back to where they were.
    KeysToAlbumTree();
    // What went wrong before there was a window (config.dat could not be written).
    for (const std::u16string& text : TakeUnshownAppDataMessages())
        SayAtStart(text.c_str(), kMbWarning);

    if (PlatformWindow()) {
        // The first tick opens the photo named at start: at once, not a tick later.
        PlatformWindow()->SetTimer(IDT_STARTUP, 1);
        PlatformWindow()->SetTimer(IDT_IDLE, 1000);
        PlatformWindow()->SetTitle(UiText(u"title"));
    }
    m_lastInput = platform::GetTickCount32();
    SetWindowReady(1);

    g_bAnimation.store(ReadRegistryDword(u"Program", u"Animation", 1, 1) ? 1 : 0);
    if (PlatformWindow()) {
        theServerThread.SetMainWindow(PlatformWindow()->Poster());
        HistoryWriteNotice().SetPoster(PlatformWindow()->Poster());
        TheDocumentUi().historyWrites = &HistoryWriteNotice();
    }
    if (theServerThread.Enabled())
        theServerThread.Post(WM_SERVER_NOTIFY, SERVER_CHECK_VERSION, 0);
    return 1;
}

// The WM_DESTROY work, then the end of the process with code 0 (launch modes, host mode).
void CZendraDlg::EndProcess()
{
    DestroyWindow();
    if (exitProcess)
        exitProcess(0);
    else
        std::_Exit(0);
}

// The strip owns a page it took; one it refused is freed here.
bool CZendraDlg::AddOwnedPage(CSTabPage* page)
{
    if (m_tabFrame.AddPage(page) < 0) {
        page->ReleaseResources(1);
        delete page;
        return false;
    }
    page->SetAutoDelete(1);
    return true;
}

int CZendraDlg::CreateChildren()
{
    if (!m_tabFrame.Create(nullptr, this, 100, 0, 0, 100, 100, 2))
        return 0;
    AddTopLevel(&m_tabFrame);
    m_tabFrame.openImage = [this](const platform::String16& path) { return OpenImage(path, 0, nullptr, 0); };
    m_tabFrame.closeTab = [this](CSTabPage* page) { return CloseTab(page); };
    m_tabFrame.openMenu = [this] {
        if (CSEditPage* page = GetActiveEditPage()) {
            EndActiveTool();
            page->CommandPanel().ShowMainMenu();
        } else if (m_albumPage && m_albumPage->IsShown()) {
            m_albumPage->ShowAlbumMenu();
        }
    };

    if (PluginMode != 0) {
        m_tabFrame.HideAlbumButton();
    } else if (openAtStart && !sampleLists && !commandPath.empty() &&
               ImageTypeFromExtension(commandPath.c_str()) != kImageTypeOther) {
        // The photo is what the user waits for: building and laying out the album would hold
        // up its first frame. Its tab is there from the first frame; selecting it builds it.
        m_albumLater = true;
        m_tabFrame.buildAlbum = [this] { return BuildAlbumNow(); };
        if (!m_tabFrame.AddAlbumStandIn(UiText(u"Album")))
            return 0;
    } else if (!CreateAlbumPage()) {
        return 0;
    }
    if (sampleLists) {
        auto* sample = new CListSamplePage;
        if (!AddOwnedPage(sample))
            return 0;
        m_samplePage = sample;
    }

    if (!m_helpButton.Create(nullptr, this, 101, 3, 0, 0, 65, 19) ||
        !m_helpButton.Setup(UiText(u"btnHelp"), u"help.png", 0, 0, 0, 65, 19))
        return 0;
    AddTopLevel(&m_helpButton);
    m_childrenMade = true;
    return 1;
}

int CZendraDlg::CreateAlbumPage()
{
    AlbumConfig config;
    config.favourites = &theAppData.favourites;
    config.scanFolders = &theAppData.scanFolders;
    config.startFolder = theAppData.albumStartFolder;
    config.dataFolder = theAppData.dataFolder;
    // The scan scope dialog ticks it while no scan folder is set.
    m_proposedScanFolder = platform::PicturesFolder();
    if (!m_proposedScanFolder.empty() && platform::IsDirectory(m_proposedScanFolder))
        config.proposedScanFolder = m_proposedScanFolder.c_str();
    auto* album = new CSAlbumPage(this, config);
    album->messageBox = messageBox;
    if (m_tabFrame.PlaceAlbum(album) < 0) {
        album->ReleaseResources(1);
        delete album;
        return 0;
    }
    album->SetAutoDelete(1);
    m_albumPage = album;
    // Made after the window's layout (left for later), it lays its panes out now.
    if (m_albumLater) {
        const SRect area = m_tabFrame.PageArea();
        album->SetPos(area.left, area.top, area.Width(), area.Height());
    }
    return 1;
}

int CZendraDlg::StartAlbum()
{
    // Built on demand before the first start-up tick, it is started once.
    if (m_albumStarted)
        return 1;
    m_albumStarted = true;
    if (!m_albumPage->InitTree())
        return 0;
    StartAlbumThreads();
    if (theServerThread.Enabled())
        theServerThread.Post(WM_SERVER_NOTIFY, SERVER_FETCH_NOTICE, 0);
    Log(u"Album Init OK");
    return 1;
}

CSTabPage* CZendraDlg::BuildAlbumNow()
{
    if (!m_albumPage && m_albumLater) {
        BeginBusy(SRect{});
        CreateAlbumLater();
        EndBusy();
    }
    return m_albumPage;
}

void CZendraDlg::CreateAlbumLater()
{
    if (PlatformWindow())
        PlatformWindow()->KillTimer(IDT_ALBUM_LATER);
    if (m_destroyed || m_ended || m_albumPage || !m_albumLater)
        return;
    const bool made = CreateAlbumPage() != 0;
    m_albumLater = false;
    if (!made || !StartAlbum()) {
        Log(u"Error on the album page");
        return;
    }
    // The open failed or was refused: the album is all there is to show, and its tree has the keys.
    if (!m_tabFrame.GetSelectedPage()) {
        m_tabFrame.SelectPage(m_albumPage, 1);
        KeysToAlbumTree();
    }
    InvalidateAll();
}

void CZendraDlg::ShowAlbumBeforeABox()
{
    // The album waits for the photo named at start; a photo that cannot be opened would leave
    // the box over an empty window.
    if (m_albumLater)
        CreateAlbumLater();
}

void CZendraDlg::OnLayout(int w, int h)
{
    CRenderWindow::OnLayout(w, h);
    if (!m_childrenMade)
        return; // a start that failed before them
    m_tabFrame.SetPos(3, 40, w - 6, h - 45);
    m_helpButton.SetPos(w - 140, 6, 65, 19);
}

void CZendraDlg::OnEvent(platform::Window& window, const platform::WindowEvent& event)
{
    switch (event.kind) {
    case platform::EventKind::KeyDown:
    case platform::EventKind::Char:
    case platform::EventKind::ButtonDown:
    case platform::EventKind::ButtonDoubleClick:
    case platform::EventKind::MouseMove:
    case platform::EventKind::MouseWheel:
    case platform::EventKind::DropFiles:
        // Whatever the input does may need the photo being opened: it waits for it; and it may
        // change a picture whose last step is still being written.
        if (m_opening && event.kind != platform::EventKind::MouseMove)
            FinishOpening(true);
        if (event.kind != platform::EventKind::MouseMove) {
            SettleHistoryWrites();
            m_followUpOnWrite = false; // this input's release brings the follow-up
        }
        m_lastInput = platform::GetTickCount32();
        // The idle check stopped after its release: it runs again from the next input on.
        if (m_idleDone && PlatformWindow())
            PlatformWindow()->SetTimer(IDT_IDLE, 1000);
        m_idleDone = false;
        break;
    default:
        break;
    }
    // F1 is the help's key everywhere, also over a dialog.
    if (event.kind == platform::EventKind::KeyDown && event.virtualKey == platform::vk::F1 &&
        !(event.keyFlags & (platform::kKeyAltDown | platform::kKeyControlDown))) {
        OnHelpInfo();
        return;
    }
    CRenderWindow::OnEvent(window, event);
    // A tab whose photo finished opening while another was shown, or while input waited for it,
    // gets its follow-up now.
    if (event.kind == platform::EventKind::ButtonUp || event.kind == platform::EventKind::KeyUp ||
        event.kind == platform::EventKind::MouseWheel || event.kind == platform::EventKind::DropFiles)
        RunDueFollowUp();
}

void CZendraDlg::OnWindowTimer(uint32_t id)
{
    if (id == IDT_STARTUP) {
        ++m_startupTicks;
        if (m_startupTicks == 1) {
            if (PlatformWindow())
                PlatformWindow()->SetTimer(IDT_STARTUP, 100);
            if (!RunStartup()) {
                m_startupFailed = 1;
                EndDialog();
                return;
            }
        }
        if (m_startupTicks >= kStartupTicks) {
            if (CPopupSprite* top = TopModal(); top && (top->Flags() & SF_ABOUTBOX))
                static_cast<CAboutSprite*>(top)->Close();
            if (PlatformWindow())
                PlatformWindow()->KillTimer(IDT_STARTUP);
            AskAboutUsageEvents();
        }
        return;
    }
    if (id == IDT_USAGE_QUESTION) {
        if (PlatformWindow())
            PlatformWindow()->KillTimer(IDT_USAGE_QUESTION);
        AskAboutUsageEvents();
        return;
    }
    if (id == IDT_HANDED_FILES) {
        if (PlatformWindow())
            PlatformWindow()->KillTimer(IDT_HANDED_FILES);
        OpenHandedFiles();
        return;
    }
    if (id == IDT_ALBUM_LATER) {
        // Once a frame with the photo is out; never later than a second after the open.
        if (FramesDone() > m_framesBeforePhoto || !GetActiveEditPage() ||
            platform::GetTickCount32() - m_albumLaterSince >= 1000)
            CreateAlbumLater();
        return;
    }
    if (id == IDT_IDLE) {
        // Idle for a while (no input, no algorithm running): hand spare memory back.
        const uint32_t now = platform::GetTickCount32();
        if (!m_idleDone && now - m_lastInput >= kIdleReleaseMs && !theAlgorithmThread.IsBusy()) {
            m_idleDone = true;
            ReleaseScratch();
            CRaster::ReleaseSpareBlocks();
            ReleaseKeptPictureBlocks();
            ReleaseExactPixelBlocks();
            ++m_idleReleases;
            Log(u"Idle: spare memory released");
            // Nothing to wait for until the next input: an idle program runs no timer.
            if (PlatformWindow())
                PlatformWindow()->KillTimer(IDT_IDLE);
        }
    }
}

int CZendraDlg::RunStartup()
{
    if (m_albumPage && !StartAlbum())
        return 0;
    // The window exists: the server thread and the algorithm worker start here.
    if (services && !services->StartAfterWindow())
        return 0;
    BuildGammaTables();
    Log(u"Image Core Init OK");
    if (runFullStartup) {
        FreeImageList8(theMenuIcons);
        if (!LoadUiImageStrip(UiImageFolder::Skin, u"menuicon.png", 16, theMenuIcons))
            return 0;
        Log(u"Menu Init OK");
        if (!CreateTools())
            return 0;
    }
    OpenPluginImage();
    RecoverFromCrash();
    if (!OpenAtStart())
        return 0;
    if (startPreview)
        startPreview->Drop();
    if (m_albumLater) {
        // A frame that starts from here on draws the photo's tab.
        m_framesBeforePhoto = FramesStarted();
        m_albumLaterSince = platform::GetTickCount32();
        if (PlatformWindow())
            PlatformWindow()->SetTimer(IDT_ALBUM_LATER, 5);
        else
            CreateAlbumLater();
    }
    return 1;
}

int CZendraDlg::OpenAtStart()
{
    if (!refusedPath.empty()) {
        const std::optional<platform::String16> text =
            platform::Format(UiText(u"pathTooLong"), 511, platform::DisplayPath(refusedPath));
        Ask(text ? text->c_str() : UiText(u"pathTooLong"), kMbInformation, kMbOk);
        return 1;
    }
    if (!openAtStart || commandPath.empty())
        return 1;
    if (!OpenFileOrProject(commandPath))
        m_startFilesFailed = true;
    for (const platform::String16& path : moreFiles)
        if (!OpenFileOrProject(path))
            m_startFilesFailed = true;
    return 1;
}

bool CZendraDlg::OpenFileOrProject(const platform::String16& path)
{
    if (ImageTypeFromExtension(path.c_str()) != kImageTypeOther)
        return OpenImage(path, 0, nullptr, 0) != 0;
    for (CSEditPage* page : EditPages())
        if (path == page->filePath) {
            m_tabFrame.SelectPage(page, 0);
            return true;
        }
    // Anything else is taken as a project file; a failure is said, and the start goes on.
    auto doc = std::make_unique<CZDDoc>();
    ImageInfo facts;
    ImageInfoProperties properties(facts);
    if (!OpenProjectFile(path, *doc, &properties)) {
        SayCannotOpen(path);
        return false;
    }
    if (!OpenImage(path, 1, doc.get(), 0))
        return false;
    if (CSEditPage* page = GetActiveEditPage()) {
        ImageInfoProperties into(page->Info());
        OpenProjectFile(path, *doc, &into);
    }
    return true;
}

void CZendraDlg::OpenHandedFiles()
{
    if (!instanceChannel)
        return;
    for (auto& files : instanceChannel->Take())
        m_handedFiles.push_back(std::move(files));
    if (m_handedFiles.empty())
        return;
    if (platform::Window* window = PlatformWindow()) {
        if (window->State() == platform::WindowState::Minimized)
            window->Restore();
        window->Show(); // raises it
    }
    // A dialog (the wizard after an open, a question) keeps the front: a tab opened under it
    // would bring a second wizard over the first and switch the tab the dialog works on.
    // (The dialogs' depth counter starts at their first z-level.)
    if (g_nModalDepth.load() > kFirstDialogZLevel || dynamic_cast<CDialogSprite*>(TopModal()))
        return; // OnModalClosed brings them
    const auto batches = std::move(m_handedFiles);
    m_handedFiles.clear();
    for (const auto& files : batches)
        for (const std::u16string& file : files)
            OpenFileOrProject(file);
    platform::DebugLine("zendra: files handed over by another start; %zu editor tabs\n", EditPages().size());
}

void CZendraDlg::OnModalClosed(CPopupSprite*)
{
    KeysToAlbumTree();
    // Not at once: the dialog's choice (a command it posted, the next dialog) goes first.
    if (!m_handedFiles.empty() && !m_destroyed && PlatformWindow())
        PlatformWindow()->SetTimer(IDT_HANDED_FILES, 300);
    AskAboutUsageEventsSoon();
}

void CZendraDlg::KeysToAlbumTree()
{
    if (m_destroyed || !m_albumPage || m_tabFrame.GetSelectedPage() != m_albumPage || TopModal() || Focus())
        return;
    m_albumPage->FocusTree();
}

bool CZendraDlg::UsageQuestionMustWait()
{
    // One modal thing at a time: the question is ours, the photo and its wizard the user's.
    const CSEditPage* page = GetActiveEditPage();
    return m_opening || (page && page->followUpDue) || g_nModalDepth.load() > kFirstDialogZLevel || TopModal() ||
           !m_handedFiles.empty();
}

void CZendraDlg::AskAboutUsageEventsSoon()
{
    // Later than the handed files' turn, so that their open is under way when it looks.
    if (m_usageWaits && !m_destroyed && PlatformWindow())
        PlatformWindow()->SetTimer(IDT_USAGE_QUESTION, 400);
}

void CZendraDlg::AskAboutUsageEvents()
{
    if (unattended || PluginMode != 0 || m_usageAsked || ReadUsageConsent() != UsageConsent::NotAsked)
        return;
    m_usageWaits = UsageQuestionMustWait();
    if (m_usageWaits)
        return; // OnModalClosed or the end of the open brings it
    m_usageAsked = true; // once a run, whatever the answer
    // No is the default: a user who presses Enter to get rid of a box has not agreed to anything.
    // Escape and the close button mean "not now".
    const int answer = Ask(UiText(u"askUsageEvents"), kMbQuestion, kMbYesNo | kMbDefaultNo | kMbEscapeCloses);
    if (answer != 6 && answer != 7)
        return; // not answered (Escape, closed, no box): asked again at the next start
    WriteUsageConsent(answer == 6 ? UsageConsent::Agreed : UsageConsent::Declined);
    theServerThread.AllowEvents(answer == 6);
}

void CZendraDlg::SayCannotOpen(const platform::String16& path, const char* decoderSaid)
{
    if (path.empty()) {
        Ask(UiText(u"Cannotopenfile"), kMbInformation, kMbOk);
        return;
    }
    if (std::find(saidOnTerminal.begin(), saidOnTerminal.end(), path) != saidOnTerminal.end())
        return;
    ShowAlbumBeforeABox();
    // Why, where the file system can tell: missing, a folder, no permission, a link loop; a file
    // that opens but decodes to nothing is damaged or of a type we do not read.
    const std::u16string text = OpenFailedText(path, platform::ReadFailureReason(path), decoderSaid);
    Ask(text.c_str(), kMbInformation, kMbOk);
}

void CZendraDlg::SayTabNotMade(const platform::String16& path)
{
    // A tab without a history file cannot keep undo steps: its folder is usually read-only or
    // full, and the user can do something about that once told which folder it is.
    ShowAlbumBeforeABox();
    const platform::String16 folder = platform::PrivateTempFolder();
    const int reason = folder.empty() ? 0 : platform::FolderWriteFailureReason(folder, 0);
    if (reason == 0) {
        Ask(UiText(u"unexpect"), kMbInformation, kMbOk);
        return;
    }
    const std::optional<platform::String16> text =
        platform::Format(UiText(u"tempFolderOpen"), platform::DisplayPath(path), platform::DisplayPath(folder),
                         ErrorReasonText(reason));
    Ask(text ? text->c_str() : UiText(u"unexpect"), kMbInformation, kMbOk);
}

bool CZendraDlg::AskLargePhoto()
{
    // Said for the benchmark that answers the question.
    platform::DebugLine("zendra: asking whether to open a very large photo\n");
    return Ask(UiText(u"memlimit32"), kMbQuestion, kMbYesNo) == 6;
}

int CZendraDlg::OpenImage(const platform::String16& path, int mode, CZDDoc* document, int followUp)
{
    if (mode == 0) {
        // The same file (compared exactly: on Linux two names that differ in case are two files).
        for (CSEditPage* page : EditPages())
            if (!path.empty() && path == page->filePath) {
                m_tabFrame.SelectPage(page, 0);
                return 1;
            }
    }
    const platform::String16 caption = EditCaptionForPath(path, UiText(u"untitle"));
    auto page = std::make_unique<CSEditPage>(caption.c_str());

    if (PluginMode != 0) {
        page->hostMode = 1;
    } else if (!path.empty()) {
        // The database looks the path up in a copy; the count stops at 0x7FFFFFFF.
        platform::ScopedLock hold(thePhotoDatabase.lock);
        if (PhotoRecord* record = thePhotoDatabase.FindPhotoRecord(platform::String16(path))) {
            const uint32_t count = record->OpenCount();
            if (count < 0x7FFFFFFFu)
                record->SetOpenCount(std::min<uint32_t>(count + 2, 0x7FFFFFFFu));
        }
    }

    CZDDoc& doc = page->Document();
    bool askedLarge = false;
    bool damaged = false;
    if (mode == 0) {
        // The file is opened and read once; the size check, the preview, the metadata and the
        // decode all read that.
        std::shared_ptr<const platform::PhotoSource> source = startPreview ? startPreview->Source(path) : nullptr;
        std::shared_ptr<const PhotoHeader> header = source ? startPreview->Header(path) : nullptr;
        if (!source) {
            auto opened = std::make_shared<platform::PhotoSource>();
            if (!OpenPhotoSource(path, *opened)) {
                SayCannotOpen(path);
                return 0;
            }
            source = std::move(opened);
        }
        // What the file is, its size and its metadata, read once for every step that follows.
        if (!header) {
            auto read = std::make_shared<PhotoHeader>();
            read->Read(*source, path.c_str());
            header = std::move(read);
        }
        // A large photo is asked about before it is decoded.
        if (IsLargePhoto(header->width, header->height, largePhotoPixels)) {
            if (!AskLargePhoto())
                return 0;
            askedLarge = true;
        }
        if (const int started = OpenWithPreview(path, page, source, header); started != 0)
            return started > 0 ? 1 : 0;
        BeginBusy(SRect{});
        const int opened = OpenImageFrom(doc, path, *source, header.get());
        damaged = opened && LastOpenWasDamaged();
        EndBusy();
        if (!opened) {
            SayCannotOpen(path, LastDecodeFailure());
            return 0;
        }
        page->Info().CopyAll(header->info);
    } else {
        // A document that cannot be copied opens nothing: an empty tab would look like a photo.
        if (!document || !doc.CopyFrom(*document)) {
            Ask(UiText(u"Cannotopenfile"), kMbInformation, kMbOk);
            return 0;
        }
        if (!path.empty())
            page->Info().ReadFile(path.c_str(), true);
    }
    CopyTextBounded(doc.path, 1024, path.c_str());

    if (doc.LayerCount() == 0) {
        SayCannotOpen(path);
        return 0;
    }
    if (!askedLarge && IsLargePhoto(doc.width, doc.height, largePhotoPixels) && !AskLargePhoto())
        return 0;

    CopyTextBounded(page->filePath, 1024, path.c_str());
    CSEditPage* raw = page.get();
    // The tab's creation binds its history; a tab that cannot be made is not added. Not shown
    // before its step, even as the strip's only tab.
    if (m_tabFrame.InsertPage(raw, -1, false) < 0) {
        SayTabNotMade(path);
        return 0;
    }
    page.release();
    raw->SetAutoDelete(1);

    // A recorded step refreshes the page itself; without one the page still shows its picture.
    // The step comes before the tab is selected: a history's first step lists the tab in the
    // crash-status file (the tab's model writes it), so its picture is never on screen before a
    // kill would bring it back, and the file has it before any follow-up dialog runs.
    if (!raw->History().AddStep(kHistoryDocument, -1, UiText(u"hisopen"), false, 0, nullptr, 0))
        raw->ShowDocument();
    // The steps after the open step are written behind the tab, input waiting for them (OnEvent).
    raw->History().writeBehind = true;
    m_tabFrame.SelectPage(raw, 1);
    NotePicture();
    InvalidateAll();
    if (damaged)
        Ask(UiText(u"Damagedfile"), kMbInformation, kMbOk);

    if (PluginMode != 0 || mode == 2)
        return 1;
    if (followUp == 0)
        FollowUpAfterOpening(*raw);
    return 1;
}

namespace {

// The largest whole-number reduction (up to 8) of a decoded picture that still covers the
// canvas's room, as a JPEG's scaled decode gives; the room itself when even half would not.
int ReducePicture(const ImageBuffer8& whole, int fitWidth, int fitHeight, ImageBuffer8& small)
{
    int d = 1;
    while (d < 8 && whole.width / (d * 2) >= fitWidth && whole.height / (d * 2) >= fitHeight)
        d *= 2;
    const int w = d > 1 ? whole.width / d : fitWidth, h = d > 1 ? whole.height / d : fitHeight;
    return ResizeImage8(whole, small, w, h, std::max(d, 2));
}

// The same of a working picture, into a working picture (through the 8-bit sRGB the screen shows).
int ReducePicture16(const ImageBuffer16& whole, int fitWidth, int fitHeight, ImageBuffer16& small)
{
    int d = 1;
    while (d < 8 && whole.width / (d * 2) >= fitWidth && whole.height / (d * 2) >= fitHeight)
        d *= 2;
    const int w = d > 1 ? whole.width / d : fitWidth, h = d > 1 ? whole.height / d : fitHeight;
    ImageBuffer8 shown{};
    const int ok = ResizeImage16To8(whole, shown, w, h, std::max(d, 2)) && ConvertImage8To16(small, shown, kConvertSrgb);
    FreeImageBuffer(shown);
    return ok;
}

} // namespace

// What the steps of an open with its preview share: the photo read once, and how its reduced
// picture is made and converted.
struct CZendraDlg::OpeningPhoto {
    platform::String16 path;
    std::shared_ptr<const platform::PhotoSource> source;
    std::shared_ptr<const PhotoHeader> header;
    int fitWidth = 0, fitHeight = 0;
    int mode = kConvertSrgb;
    // Through an embedded profile other than sRGB's; its transform is made only for a picture
    // to convert (the start-up's preview comes converted already).
    bool profiled = false;
    std::shared_ptr<const ProfileToWorking> profile;
    // A 16-bit PNG: its reduced picture comes from its document, converted already.
    bool widePng = false;
};

int CZendraDlg::OpenWithPreview(const platform::String16& path, std::unique_ptr<CSEditPage>& page,
                                const std::shared_ptr<const platform::PhotoSource>& source,
                                const std::shared_ptr<const PhotoHeader>& header)
{
    const int type = header->type;
    if (PluginMode != 0 || (type != kImageTypeJpeg && type != kImageTypePng) || !PlatformWindow() || !header->Sized())
        return 0;
    OpeningPhoto photo;
    // Where the canvas will show the whole picture.
    if (!PreviewFitFor(ClientWidth(), ClientHeight(), header->width, header->height, photo.fitWidth, photo.fitHeight))
        return 0;
    photo.path = path;
    photo.source = source;
    photo.header = header;
    page->Info().CopyAll(header->info);
    photo.mode = PhotoNumbersMode(header->info);
    // A photo with an embedded profile shows its colours from the first frame on, as the
    // document made next will.
    photo.profiled = ProfileToWorking::AppliesToPhoto(header->info);
    photo.widePng = type == kImageTypePng && HoldsWideSamples(*source, type);
    if (type == kImageTypePng && !photo.widePng)
        photo.profile = ProfileToWorking::ForPhoto(header->info);
    // A JPEG's tab comes with its picture decoded at screen size (the photo named at start may
    // be decoded and converted already). A PNG has no scaled decode: its tab comes empty under
    // the busy ring, and the helper decodes it once, hands the reduced picture over, then makes
    // the document of the same decoded picture.
    // The photo named at start is still being decoded while its tab is built: the tab is added
    // (unselected, so no frame shows it empty) before the wait, not after it.
    const bool decodeUnderWay = type == kImageTypeJpeg && startPreview && startPreview->Pending(path);
    std::unique_ptr<CZDLayer> layer;
    if (type == kImageTypeJpeg && !decodeUnderWay && !(layer = DecodeOpeningPreview(photo)))
        return 0;
    // An open still under way gets its tab first (only one runs at a time).
    FinishOpening(true);
    CSEditPage* raw = AddOpeningTab(path, page);
    if (!raw)
        return -1;
    // Without its picture (a decode that failed after all) the tab waits for the document
    // under the busy ring, as a PNG's does.
    if (decodeUnderWay)
        layer = DecodeOpeningPreview(photo);
    const bool waitsForDocument = !layer;
    if (layer)
        PlaceOpeningPicture(*raw, std::move(layer));
    // Shown without a step: the crash-status file lists the tab with none, so a kill before the
    // open step is written brings nothing back instead of a tab without its picture.
    m_tabFrame.SelectPage(raw, 1);
    if (!waitsForDocument)
        NotePicture();
    InvalidateAll();
    StartOpeningJob(raw, photo, waitsForDocument);
    return 1;
}

std::unique_ptr<CZDLayer> CZendraDlg::DecodeOpeningPreview(OpeningPhoto& photo)
{
    auto layer = std::make_unique<CZDLayer>();
    layer->placement = 0;
    if (startPreview && startPreview->Take(photo.path, photo.fitWidth, photo.fitHeight, photo.mode, layer->pixels, photo.profiled))
        return layer;
    if (photo.profiled && !photo.profile)
        photo.profile = ProfileToWorking::ForPhoto(photo.header->info);
    ImageBuffer8 small;
    const int converted = LoadJpegPreview8(*photo.source, photo.fitWidth, photo.fitHeight, small) &&
                          (photo.profile ? ConvertProfiledImage8To16(small, layer->pixels, *photo.profile)
                                         : ConvertJpegPicture16(small, layer->pixels, photo.mode));
    FreeImageBuffer(small);
    return converted ? std::move(layer) : nullptr;
}

CSEditPage* CZendraDlg::AddOpeningTab(const platform::String16& path, std::unique_ptr<CSEditPage>& page)
{
    {
        CZDDoc& doc = page->Document();
        std::lock_guard guard(doc.lock);
        CopyTextBounded(doc.path, 1024, path.c_str());
    }
    page->opening = true;
    CopyTextBounded(page->filePath, 1024, path.c_str());
    CSEditPage* raw = page.get();
    if (m_tabFrame.AddPage(raw) < 0) {
        SayTabNotMade(path);
        return nullptr;
    }
    page.release();
    raw->SetAutoDelete(1);
    return raw;
}

void CZendraDlg::StartOpeningJob(CSEditPage* raw, const OpeningPhoto& photo, bool waitsForDocument)
{
    auto job = std::make_unique<BackgroundOpen>();
    job->page = raw;
    BackgroundOpen* j = job.get();
    std::shared_ptr<platform::WindowPoster> poster = PlatformWindow()->Poster();
    // The document, then word to the window; run on the helper last. Its open step is written
    // behind the tab once the tab holds it.
    auto finish = [j, poster] {
        j->done.store(true, std::memory_order_release);
        if (poster)
            poster->PostMessage(WM_PHOTO_OPENED);
    };
    auto previewShown = [j, poster] {
        j->previewReady.store(true, std::memory_order_release);
        if (poster)
            poster->PostMessage(WM_PHOTO_OPENED);
    };
    if (photo.widePng || photo.header->type == kImageTypePng) {
        job->busy = true;
        BeginBusy(SRect{});
        job->thread = std::thread([j, photo, finish, previewShown] {
            if (photo.widePng)
                OpenWidePngWithPreview(*j, photo);
            else
                OpenPngWithPreview(*j, photo, previewShown);
            if (photo.widePng)
                previewShown();
            finish();
        });
    } else {
        if (waitsForDocument) {
            job->busy = true;
            BeginBusy(SRect{});
        }
        // The whole decode starts once the reduced picture is on screen (at most a moment
        // later): beside it, it would slow the frame that shows it, and its memory's first
        // touches hold up the window's own allocations.
        const bool afterPicture = !waitsForDocument;
        const uint64_t pictureFrame = m_pictureFrame;
        job->thread = std::thread([this, j, photo, finish, afterPicture, pictureFrame] {
            for (int waited = 0; afterPicture && FramesDone() <= pictureFrame && waited < kWholeOpenDelayMs; ++waited)
                platform::SleepMs(1);
            j->opened = OpenImageFrom(j->document, photo.path, *photo.source, photo.header.get());
            j->damaged = j->opened && LastOpenWasDamaged();
            if (!j->opened)
                j->failure = LastDecodeFailure();
            finish();
        });
    }
    m_opening = std::move(job);
}

void CZendraDlg::OpenWidePngWithPreview(BackgroundOpen& j, const OpeningPhoto& photo)
{
    // 16-bit samples go into the document as they are, in the one decode; the reduced picture
    // comes from the document then (the 8-bit picture would lose their precision, and a second
    // decode of a large file costs seconds).
    j.opened = OpenImageFrom(j.document, photo.path, *photo.source, photo.header.get());
    if (!j.opened)
        j.failure = LastDecodeFailure();
    if (j.opened && j.document.LayerCount() > 0) {
        auto preview = std::make_unique<CZDLayer>();
        preview->placement = 0;
        if (ReducePicture16(j.document.layers[0]->pixels, photo.fitWidth, photo.fitHeight, preview->pixels))
            j.preview = std::move(preview);
    }
}

void CZendraDlg::OpenPngWithPreview(BackgroundOpen& j, const OpeningPhoto& photo, const std::function<void()>& previewShown)
{
    ImageBuffer8 whole{};
    if (LoadImage8(*photo.source, whole, photo.header->type)) {
        ImageBuffer8 small{};
        auto preview = std::make_unique<CZDLayer>();
        preview->placement = 0;
        if (ReducePicture(whole, photo.fitWidth, photo.fitHeight, small) &&
            (photo.profile ? ConvertProfiledImage8To16(small, preview->pixels, *photo.profile)
                           : ConvertImage8To16(preview->pixels, small, photo.mode)))
            j.preview = std::move(preview);
        FreeImageBuffer(small);
        previewShown();
        j.opened = OpenDecodedImage(j.document, photo.path, whole, photo.source.get(), photo.header.get());
    } else {
        j.previewReady.store(true, std::memory_order_release);
        j.opened = OpenImageFrom(j.document, photo.path, *photo.source, photo.header.get());
        if (!j.opened)
            j.failure = LastDecodeFailure();
    }
    FreeImageBuffer(whole);
}

void CZendraDlg::ShowOpeningPreview()
{
    if (!m_opening || !m_opening->busy || !m_opening->previewReady.load(std::memory_order_acquire))
        return;
    m_opening->busy = false;
    EndBusy();
    std::unique_ptr<CZDLayer> layer = std::move(m_opening->preview);
    if (!layer)
        return; // the document comes whole, or the open fails
    CSEditPage& page = *m_opening->page;
    if (!PlaceOpeningPicture(page, std::move(layer)))
        return;
    if (&page == GetActiveEditPage())
        NotePicture();
    InvalidateAll();
}

bool CZendraDlg::PlaceOpeningPicture(CSEditPage& page, std::unique_ptr<CZDLayer> layer)
{
    CZDDoc& doc = page.Document();
    {
        RenderWindowLockScope renderLock;
        std::lock_guard guard(doc.lock);
        if (!doc.layers.empty())
            return false;
        doc.width = layer->pixels.width;
        doc.height = layer->pixels.height;
        doc.layers.push_back(std::move(layer));
        doc.current = 0;
    }
    page.ShowDocument();
    return true;
}

void CZendraDlg::NotePicture()
{
    m_pictureFrame = FramesStarted();
    m_pictureNoted = true;
}

void CZendraDlg::FinishOpening(bool wait)
{
    if (!m_opening || (!wait && !m_opening->done.load(std::memory_order_acquire)))
        return;
    std::unique_ptr<BackgroundOpen> job = std::move(m_opening);
    AskAboutUsageEventsSoon();
    if (!job->done.load(std::memory_order_acquire)) {
        BeginBusy(SRect{});
        job->thread.join();
        EndBusy();
    } else {
        job->thread.join();
        if (job->busy)
            EndBusy(); // a PNG's ring, up until its picture came
    }
    CSEditPage& page = *job->page;
    page.opening = false;
    if (!job->opened || job->document.LayerCount() == 0) {
        const platform::String16 path = page.filePath;
        RemoveTab(&page);
        SayCannotOpen(path, job->failure.c_str());
        return;
    }
    // The document at once, its open step written behind it as every step after it is, input
    // waiting for the write (OnEvent); until it is on disk the crash-status file names none of
    // the tab's steps (a kill brings back nothing rather than a step half written). A step that
    // cannot be written leaves the tab with its picture, and the user is told.
    const bool hadPicture = page.Document().LayerCount() > 0;
    const bool damaged = job->damaged;
    page.Model().AdoptOpened(job->document, UiText(u"hisopen"));
    if (!hadPicture && &page == GetActiveEditPage())
        NotePicture(); // a PNG whose reduced picture could not be made
    InvalidateAll();
    // Said before anything else follows, so that the damage is not saved over the original unaware.
    if (damaged)
        Ask(UiText(u"Damagedfile"), kMbInformation, kMbOk);
    // The wizard comes when its tab is in front and nothing else is under way: never inside the
    // input that waited for this open (a click meant for another tab, a key), nor over the next
    // photo's tab; that input's release, or the tab's return, brings it.
    page.followUpDue = true;
    if (&page != GetActiveEditPage()) {
        // Left while it opened: its page-out waited for the photo.
        if (page.PageOutPending())
            page.PageOutNow();
    } else if (!wait) {
        // The wizard changes the picture: it comes once the open step is written, the window
        // going on meanwhile.
        if (page.History().WriteInFlight())
            m_followUpOnWrite = true;
        else
            RunDueFollowUp();
    }
}

void CZendraDlg::RunDueFollowUp()
{
    CSEditPage* page = GetActiveEditPage();
    if (!page || !page->followUpDue || m_opening || TopModal())
        return;
    page->followUpDue = false;
    AskAboutUsageEventsSoon(); // after the wizard, when there is one
    FollowUpAfterOpening(*page);
}

void CZendraDlg::SettleHistoryWrites()
{
    for (CSEditPage* page : EditPages())
        page->History().SettleWrite();
}

void CZendraDlg::FollowUpAfterOpening(CSEditPage& page)
{
    // The film dialog and the wizard change the picture: a step still being written goes first.
    if (!page.History().SettleWrite())
        return;
    // A raw photo opens the film dialog, any other the auto wizard, each when its setting is on.
    if (unattended)
        return;
    // The setting first: telling a raw file by its content reads the file's head again.
    if (ReadRegistryDword(u"Editor", u"FilmForRAW", 1, 1) && IsCameraRawFile(page.filePath)) {
        page.RunCommand(kCmdFilm);
        return;
    }
    if (ReadRegistryDword(u"Editor", u"AutoWizard", 1, 1))
        page.RunCommand(kCmdWizard);
}

std::vector<CSEditPage*> CZendraDlg::EditPages()
{
    std::vector<CSEditPage*> pages;
    for (int i = 0; i < m_tabFrame.PageCount(); ++i)
        if (CSTabPage* p = m_tabFrame.PageAt(i); IsEditPage(p))
            pages.push_back(static_cast<CSEditPage*>(p));
    return pages;
}

CSEditPage* CZendraDlg::GetActiveEditPage()
{
    CSTabPage* p = m_tabFrame.GetSelectedPage();
    return IsEditPage(p) ? static_cast<CSEditPage*>(p) : nullptr;
}

CZDDoc* CZendraDlg::GetActiveDoc()
{
    CSEditPage* p = GetActiveEditPage();
    return p ? &p->Document() : nullptr;
}

HistoryStore* CZendraDlg::GetActiveHistory()
{
    CSEditPage* p = GetActiveEditPage();
    return p ? &p->History() : nullptr;
}

int CZendraDlg::CloseTab(CSTabPage* page)
{
    if (!page)
        return 0;
    if (IsEditPage(page)) {
        if (!static_cast<CSEditPage*>(page)->QueryClose())
            return 0;
    } else {
        // The album is never closed.
        InvalidateAll();
        return 1;
    }
    RemoveTab(page);
    // Its edits are let go now: a kill later (the window's close still asking about the next
    // tab) must not bring them back at the next start.
    if (!EditPages().empty())
        WriteCrashStatus();
    // Test hook (with the tabs' pixel report): a tab closed, and how many remain.
    if (std::getenv("ZENDRA_REPORT_PIXELS")) {
        std::printf("zendra: tab closed, %d left\n", m_tabFrame.PageCount());
        std::fflush(stdout);
    }
    return 1;
}

void CZendraDlg::RemoveTab(CSTabPage* page)
{
    if (m_closingAll) {
        // The window is closing: the strip shows the next page at once.
        const int animation = g_bAnimation.exchange(0);
        m_tabFrame.RemovePage(page);
        g_bAnimation.store(animation);
    } else {
        m_tabFrame.RemovePage(page);
    }
    for (CMessageSprite* s : std::vector<CMessageSprite*>(CaptureList()))
        ReleaseCapture(s);
    SetFocus(nullptr, false);
    ForgetInputSprite(page);
    RemoveAccelerators(page);
    page->ReleaseResources(1);
    delete page;
    InvalidateAll();
    if (EditPages().empty())
        DeleteCrashStatus();
    // Back on the album (the last photo closed by Ctrl+W), the keys are its tree's again.
    if (!m_closingAll)
        KeysToAlbumTree();
}

void CZendraDlg::OnCloseRequest()
{
    if (m_ended)
        return;
    FinishOpening(true);
    // Not while a dialog or another modal popup is up.
    // (The dialogs' depth counter starts at their first z-level.)
    if (g_nModalDepth.load() > kFirstDialogZLevel || TopModal())
        return;
    if (m_albumPage && m_albumPage->PreviewShown())
        m_albumPage->Preview().Close();
    const int answer = Ask(UiText(u"closeProgram"), kMbWarning, kMbYesNo);
    platform::DebugLine("zendra: message box result %d\n", answer);
    if (answer != 6)
        return;
    const auto accepted = std::chrono::steady_clock::now();
    if (PluginMode == 1) {
        // The host waits for its exchange file: closing hands nothing back.
        EndProcess();
        return;
    }
    // Last tab first. A tab that will ask is shown first; the others go without a page
    // switch, so closing clean tabs costs no cross-fades.
    std::vector<CSEditPage*> pages = EditPages();
    for (auto it = pages.rbegin(); it != pages.rend(); ++it) {
        if ((*it)->Unsaved())
            m_tabFrame.SelectPage(*it, 1);
        m_closingAll = true;
        const int closed = CloseTab(*it);
        m_closingAll = false;
        if (!closed)
            return;
    }
    CloseCrashStatus();
    m_endedAt = accepted;
    if (PluginMode > 0) {
        EndProcess();
        return;
    }
    EndDialog();
}

void CZendraDlg::EndDialog()
{
    m_ended = true;
    if (m_endedAt == std::chrono::steady_clock::time_point{})
        m_endedAt = std::chrono::steady_clock::now();
    if (PlatformWindow())
        PlatformWindow()->PostQuit(0);
}

void CZendraDlg::DestroyWindow()
{
    if (m_destroyed)
        return;
    m_destroyed = true;
    // The threads first: none of them may still use the window, the pages or their documents
    // when those go. An open still running is waited for and dropped: its tab goes with the
    // window, and its history file with this run's temporary files.
    if (m_opening) {
        if (m_opening->thread.joinable())
            m_opening->thread.join();
        m_opening.reset();
    }
    theServerThread.SetMainWindow(nullptr);
    StopAlbumThreads();
    if (services)
        services->Stop();
    Destroy();
    // The tools outlive the window; their panels are its sprites.
    ReleaseToolPanels();
    // The records the scan brought up to date are kept for the next run.
    if (m_albumThreadsStarted && theAppData.dataFolder[0] && thePhotoScanThread.state.load() == CPhotoScanThread::kDone) {
        thePhotoDatabase.CompactPhotoDatabase();
        thePhotoDatabase.SavePhotoDatabase();
    }
}

void CZendraDlg::OnWindowMessage(uint32_t message, uintptr_t wParam, intptr_t)
{
    if (message == WM_SPRITE_BUTTON) {
        if (wParam == 101)
            OnHelpInfo();
        return;
    }
    if (message == WM_SAY_LATER) {
        std::vector<std::u16string> texts;
        {
            std::lock_guard guard(m_laterLock);
            texts.swap(m_later);
        }
        for (const std::u16string& text : texts)
            Ask(text.c_str(), kMbWarning, kMbOk);
        return;
    }
    if (message == WM_HELP_FAILED) {
        const HelpTarget help = HelpInFront();
        const platform::String16 text = platform::Format(UiText(wParam == 3 ? u"helpNoViewer" : u"helpOpenFailed"), help.file)
                                            .value_or(help.file);
        Ask(text.c_str(), kMbInformation, kMbOk);
        return;
    }
    if (message == WM_OPEN_FILES) {
        OpenHandedFiles();
        return;
    }
    if (message == WM_PHOTO_OPENED) {
        ShowOpeningPreview();
        FinishOpening(false);
        return;
    }
    if (message == WM_HISTORY_WRITTEN) {
        SettleHistoryWrites();
        if (m_followUpOnWrite) {
            m_followUpOnWrite = false;
            RunDueFollowUp();
        }
        return;
    }
    if (message == WM_SERVER_NOTIFY) {
        ServerNotifyContext context;
        context.versionOffsetTenths = VersionDisplayOffsetTenths;
        if (m_albumPage || m_albumLater) {
            context.album = [this](const ServerNotice& notice) {
                m_notice = notice;
                if (!m_albumPage)
                    CreateAlbumLater();
                if (m_albumPage)
                    m_albumPage->ShowNotice(notice.line);
            };
        }
        if (messageBox)
            context.hooks.messageBox = messageBox;
        HandleServerNotify(wParam, context);
    }
}

HelpTarget CZendraDlg::HelpInFront()
{
    int32_t dialog = 0;
    if (const CPopupSprite* top = TopModal())
        if (const auto* d = dynamic_cast<const CDialogSprite*>(top))
            dialog = d->Id();
    const bool search = !GetActiveEditPage() && m_albumPage && m_albumPage->IsSearchMode();
    return HelpTargetFor(platform::ProgramFolder(), UiText(u"helppage"),
                         HelpTopicInFront(dialog, GetActiveEditPage() != nullptr, search));
}

int CZendraDlg::OnHelpInfo()
{
    const HelpTarget help = HelpInFront();
    // Test hook (with the tabs' pixel report): the address the opener is given.
    if (std::getenv("ZENDRA_REPORT_PIXELS")) {
        std::printf("zendra: help %s\n", help.url.c_str());
        std::fflush(stdout);
    }
    auto sayNoViewer = [&] {
        const platform::String16 text = platform::Format(UiText(u"helpNoViewer"), help.file).value_or(help.file);
        Ask(text.c_str(), kMbInformation, kMbOk);
    };
    // xdg-open takes seconds to find that nothing shows web pages: look first, and say it at once.
    if (!platform::HtmlViewerAvailable()) {
        sayNoViewer();
        return 1;
    }
    // Not waited for: the opener may run the browser in the foreground. A failure comes back as a
    // message, which a closed window no longer takes.
    std::shared_ptr<platform::WindowPoster> poster = PlatformWindow() ? PlatformWindow()->Poster() : nullptr;
    const platform::ShellOpenResult started =
        platform::ShellOpenDetached(help.url, [poster](const platform::ShellOpenResult& ended) {
            if (!ended.Succeeded() && poster)
                poster->PostMessage(WM_HELP_FAILED, uintptr_t(ended.exitCode));
        });
    if (!started.Succeeded())
        sayNoViewer();
    return 1;
}

void CZendraDlg::ShowAbout()
{
    CAboutSprite about(VersionDisplayOffsetTenths);
    if (!about.Create(nullptr, this, 9999, 170, 0, 0, 560, 320))
        return;
    AddTopLevel(&about);
    about.Run();
    ForgetTopLevel(&about);
    ForgetInputSprite(&about);
    about.ReleaseResources(1);
}

void CZendraDlg::OpenProjectWithChooser()
{
    static const std::vector<std::string> patterns = {"*.zdoc"};
    platform::String16 path;
    // The desktop's chooser runs beside the window's loop, so the window keeps drawing.
    platform::FileChooserResult chosen;
    std::atomic<bool> done{false};
    std::shared_ptr<platform::WindowPoster> poster = PlatformWindow() ? PlatformWindow()->Poster() : nullptr;
    std::thread chooser([&] {
        chosen = platform::ChooseFileToOpen(UiText(u"menuLoadProj"), platform::PicturesFolder(), patterns);
        done.store(true);
        if (poster)
            poster->PostMessage(WM_SPRITE_BUTTON, 0, 0); // wakes the loop; id 0 does nothing
    });
    if (PlatformWindow())
        PlatformWindow()->RunModalLoop([&] { return done.load(); });
    chooser.join();
    if (chosen.status == platform::FileChooserStatus::Cancelled)
        return;
    if (chosen.status == platform::FileChooserStatus::Chosen) {
        path = chosen.path;
    } else if (askPath) {
        if (!askPath(path))
            return;
    } else {
        char16_t buffer[1024] = {};
        // Tests type the path once the question is up.
        platform::DebugLine("zendra: asking for a path\n");
        if (!InputPath(buffer, 1024, UiText(u"menuLoadProj"), UiText(u"albumPathPrompt")))
            return;
        path = buffer;
    }
    while (!path.empty() && (path.back() == u' ' || path.back() == u'\n'))
        path.pop_back();
    if (path.empty())
        return;
    if (path.size() > 1023) {
        const std::optional<platform::String16> text = platform::Format(UiText(u"pathTooLong"), 1023, platform::DisplayPath(path));
        Ask(text ? text->c_str() : UiText(u"pathTooLong"), kMbInformation, kMbOk);
        return;
    }
    // The prompt asks for a photo or a project: a photo opens as a photo, and what cannot be
    // opened says why.
    OpenFileOrProject(path);
}

void CZendraDlg::OpenProject()
{
    OpenProjectWithChooser();
}

void CZendraDlg::BuildProgramMenu(CSMenu& menu)
{
    // The editor's program menu: help, the languages, settings, about.
    BuildEditorMenu(menu, kMenuProgram, nullptr, 0, nullptr);
}

void CZendraDlg::RunProgramCommand(int32_t id)
{
    switch (id) {
    case 21003: ShowAbout(); break;
    case 21004: OnHelpInfo(); break;
    case 21006: ShowSettings(); break;
    default: RunLanguageCommand(id); break;
    }
}

void CZendraDlg::SayLater(const std::u16string& text)
{
    {
        std::lock_guard guard(m_laterLock);
        m_later.push_back(text);
    }
    if (PlatformWindow())
        PlatformWindow()->Poster()->PostMessage(WM_SAY_LATER);
}

void CZendraDlg::SaveSettings()
{
    theAppData.Save();
}

void CZendraDlg::Exit()
{
    if (m_ended)
        return;
    // No "closeProgram" question; modified tabs still ask (Cancel keeps the program).
    std::vector<CSEditPage*> pages = EditPages();
    for (auto it = pages.rbegin(); it != pages.rend(); ++it) {
        if ((*it)->Unsaved())
            m_tabFrame.SelectPage(*it, 1);
        m_closingAll = true;
        const int closed = CloseTab(*it);
        m_closingAll = false;
        if (!closed)
            return;
    }
    CloseCrashStatus();
    EndDialog();
}

void CZendraDlg::ShowNoticeMessage()
{
    ServerNotifyHooks hooks;
    if (messageBox)
        hooks.messageBox = messageBox;
    ::ShowNoticeMessage(m_notice, hooks);
}

void CZendraDlg::StartAlbumThreads()
{
    if (m_albumThreadsStarted)
        return;
    m_albumThreadsStarted = true;
    AlbumThreadSetup setup;
    setup.thumbLoader = &theThumbLoader;
    setup.fullLoader = &theFullLoader;
    setup.tickets = &TheSpriteTicketRegistry();
    setup.skinFolder = platform::ProgramFolder();
    // Without a data folder (a window started alone) there is no database to keep. The scan
    // works on a copy of the folder list made here, on the UI thread.
    if (theAppData.dataFolder[0]) {
        setup.scan = &thePhotoScanThread;
        setup.scanTarget = m_albumPage ? m_albumPage->SearchPage().ScanSink() : nullptr;
        setup.dataFolder = theAppData.dataFolder;
        for (const ScanFolderEntry& e : theAppData.scanFolders)
            if (e.path[0])
                setup.scanFolders.emplace_back(e.path);
    }
    // A window without the program's services (tests) keeps its own.
    CServices* owner = services ? services : &m_ownServices;
    owner->StartAlbum(setup);
}

void CZendraDlg::StopAlbumThreads()
{
    if (m_albumPage)
        m_albumPage->StopThreads();
    m_ownServices.Stop();
}

int CZendraDlg::ShowSettings()
{
    const int result = ShowSettingsDialog();
    platform::DebugLine("zendra: settings result %d, animation %d\n", result, g_bAnimation.load());
    return result;
}

CMessageSprite* CZendraDlg::AlbumRefreshTarget()
{
    return m_albumPage;
}

void CZendraDlg::EndActiveTool()
{
    if (CSEditPage* page = GetActiveEditPage())
        page->ToolPage().SetCurrentTool(nullptr);
}

int CZendraDlg::SelectPage(CSTabPage* page)
{
    return m_tabFrame.SelectPage(page, 1);
}

std::vector<std::string> SaveChooserPatterns(const std::u16string& defaultExtension)
{
    static const std::vector<std::string> photos = {"*.jpg", "*.jpeg", "*.png", "*.tif", "*.tiff", "*.zdoc"};
    // A save of a few types ("psd|png") offers those alone.
    if (const size_t bar = defaultExtension.find(u'|'); bar != std::u16string::npos) {
        std::vector<std::string> several;
        for (size_t from = 0; from <= defaultExtension.size();) {
            size_t end = defaultExtension.find(u'|', from);
            if (end == std::u16string::npos)
                end = defaultExtension.size();
            std::string one;
            for (char16_t c : defaultExtension.substr(from, end - from)) {
                if (c >= u'A' && c <= u'Z')
                    c = char16_t(c - u'A' + u'a');
                if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')))
                    return photos; // not a plain extension: the photo formats
                one += char(c);
            }
            if (one.empty())
                return photos;
            several.push_back("*." + one);
            from = end + 1;
        }
        return several;
    }
    std::string extension;
    for (char16_t c : defaultExtension) {
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')))
            return photos; // not a plain extension: the photo formats
        extension += char(c);
    }
    if (extension.empty() || std::find(photos.begin(), photos.end(), "*." + extension) != photos.end())
        return photos;
    return {"*." + extension};
}

namespace {

// Whether a typed ending names the type a save of `extension` writes (".jpeg" a JPEG too).
bool EndingMeans(const std::u16string& ending, const std::u16string& extension)
{
    const std::u16string typed = u"x." + ending, wanted = u"x." + extension;
    const int type = ImageTypeFromExtension(wanted.c_str());
    if (type != kImageTypeOther)
        return ImageTypeFromExtension(typed.c_str()) == type;
    if (ending.size() != extension.size())
        return false;
    for (size_t i = 0; i < ending.size(); ++i) {
        char16_t a = ending[i], b = extension[i];
        if (a >= u'A' && a <= u'Z')
            a = char16_t(a - u'A' + u'a');
        if (b >= u'A' && b <= u'Z')
            b = char16_t(b - u'A' + u'a');
        if (a != b)
            return false;
    }
    return true;
}

} // namespace

bool CZendraDlg::ChooseSavePath(const std::u16string& defaultExtension, const std::u16string& start,
                                std::u16string& path)
{
    const std::vector<std::string> patterns = SaveChooserPatterns(defaultExtension);
    // Saved steps and a print into a PDF file are asked for as such, everything else as the photo.
    const bool scheme = defaultExtension == u"zdscm", pdf = defaultExtension == u"pdf";
    const char16_t* caption = UiText(scheme ? u"dlgSavessheme" : pdf ? u"dlgPrint" : u"menuSave");
    // A folder to start in ends with its slash: a name typed after it, or the chooser's name
    // field, is then a file in that folder, not one beside it named after it.
    std::u16string begin = start;
    if (!begin.empty() && begin.back() != u'/' && platform::IsDirectory(begin))
        begin += u'/';
    // The desktop's chooser runs beside the window's loop, so the window keeps drawing.
    platform::FileChooserResult chosen;
    std::atomic<bool> done{false};
    std::shared_ptr<platform::WindowPoster> poster = PlatformWindow() ? PlatformWindow()->Poster() : nullptr;
    std::thread chooser([&] {
        chosen = platform::ChooseFileToSave(caption, begin, patterns);
        done.store(true);
        if (poster)
            poster->PostMessage(WM_SPRITE_BUTTON, 0, 0); // wakes the loop; id 0 does nothing
    });
    if (PlatformWindow())
        PlatformWindow()->RunModalLoop([&] { return done.load(); });
    chooser.join();
    if (chosen.status == platform::FileChooserStatus::Cancelled)
        return false;
    if (chosen.status == platform::FileChooserStatus::Chosen) {
        path = chosen.path;
    } else if (askPath) {
        path = begin;
        if (!askPath(path))
            return false;
    } else {
        char16_t buffer[1024] = {};
        CopyTextBounded(buffer, 1024, begin.c_str());
        // Tests type the path once the question is up.
        // A save that writes one type asks for it; only a save by the ending offers them all.
        const char16_t* prompt = UiText(scheme                       ? u"schemeSavePrompt"
                                        : pdf                        ? u"pdfSavePrompt"
                                        : defaultExtension == u"jpg"  ? u"jpegSavePrompt"
                                        : defaultExtension == u"png"  ? u"pngSavePrompt"
                                        : defaultExtension == u"zdoc" ? u"projectSavePrompt"
                                        : defaultExtension == u"psd|png" ? u"layerSavePrompt"
                                                                         : u"savePathPrompt");
        platform::DebugLine("zendra: asking for a path to save: %s | %s\n", platform::Utf16ToUtf8(caption).c_str(),
                            platform::Utf16ToUtf8(prompt).c_str());
        if (!InputPath(buffer, 1024, caption, prompt))
            return false;
        path = buffer;
    }
    while (!path.empty() && (path.back() == u' ' || path.back() == u'\n'))
        path.pop_back();
    // A folder is no file name: the question taken as unanswered, never a hidden ".pdf" in it.
    if (path.empty() || path.size() > 1023 || path.back() == u'/' || platform::IsDirectory(path))
        return false;
    // A name without an extension gets the default one, and so does a name ending in another
    // type's: what is written is of the default type, and its name must not say otherwise.
    // A save of a few types ("psd|png") keeps an ending of any of them, else gets the first.
    const size_t slash = path.find_last_of(u'/');
    const size_t dot = path.find_last_of(u'.');
    const bool hasEnding = dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash);
    bool named = false;
    for (size_t from = 0; hasEnding && !named && from <= defaultExtension.size();) {
        size_t end = defaultExtension.find(u'|', from);
        if (end == std::u16string::npos)
            end = defaultExtension.size();
        named = EndingMeans(path.substr(dot + 1), defaultExtension.substr(from, end - from));
        from = end + 1;
    }
    if (!defaultExtension.empty() && !named)
        path += u"." + defaultExtension.substr(0, defaultExtension.find(u'|'));
    return true;
}
