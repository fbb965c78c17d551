// The program's one window: the render window with the main tab strip (album first, one tab per
// opened photo), the help button, the start-up sequence on the first ticks of its start-up timer,
// opening photos in editor tabs, closing tabs and itself with the questions the user must answer,
// the server thread's answers, and the idle release of spare memory.
#pragma once

#include "app/HelpTopics.h"

#include "album/AlbumHost.h"
#include "album/AlbumPage.h"
#include "app/ServerThread.h"
#include "app/Services.h"
#include "app/MainTabFrame.h"
#include "editor/EditPage.h"
#include "editor/EditorHost.h"
#include "platform/Text.h"
#include "ui/Button.h"
#include "ui/Menu.h"
#include "ui/MessageBox.h"
#include "ui/RenderWindow.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CServices;
class CInstanceChannel;
class StartPreview;
class CZDDoc;
class CrashStatusFile;
class PhotoHeader;
class CZDLayer;
struct RecoveredHistory;

inline constexpr uint32_t IDT_STARTUP = 123;
// The frame's own one-second timer (the render window's timer 99 watches the capture).
inline constexpr uint32_t IDT_IDLE = 98;
// With a photo named at start, the album is built once the photo is on screen.
inline constexpr uint32_t IDT_ALBUM_LATER = 97;
// Files handed over while a dialog was up open a moment after it closed (what it started first).
inline constexpr uint32_t IDT_HANDED_FILES = 96;
// The first start's question, held while the start's own dialogs were up, comes a moment after.
inline constexpr uint32_t IDT_USAGE_QUESTION = 95;
// A photo's document, opened on a helper thread, is ready for its tab.
inline constexpr uint32_t WM_PHOTO_OPENED = 0xC29;
// A history step written behind the UI thread has ended: its outcome is taken in.
inline constexpr uint32_t WM_HISTORY_WRITTEN = 0xC2D;
// The help's opener ended without showing it (wParam: its exit status).
inline constexpr uint32_t WM_HELP_FAILED = 0xC2B;
// A message of another thread waits to be shown (CZendraDlg::SayLater).
inline constexpr uint32_t WM_SAY_LATER = 0xC2C;
inline constexpr int kStartupTicks = 10;
inline constexpr uint64_t kMinTempSpace = 0x40000000ull;
inline constexpr int64_t kLargePhotoPixels = 30000000;
inline constexpr uint32_t kIdleReleaseMs = 5000;

// The caption of an editor tab for a path: the file name cut to 63 characters (a longer one
// ends in ".."), the extension after it, the whole cut to 31; an empty path gives `unknown`.
platform::String16 EditCaptionForPath(const platform::String16& path, const char16_t* unknown);

// True when a photo of this size is large enough to ask before it is kept (the product taken in
// 64 bits: two 32-bit sizes overflow 32 bits long before they reach the memory's end).
inline bool IsLargePhoto(int32_t width, int32_t height, int64_t limit = kLargePhotoPixels)
{
    return int64_t(width) * int64_t(height) > limit;
}

// The desktop chooser's patterns for a save: the photo formats for a photo, else only the
// default extension's files (a PDF, an MPO, a scheme).
std::vector<std::string> SaveChooserPatterns(const std::u16string& defaultExtension);

namespace platform {
class PhotoSource;
}

class CZendraDlg : public CRenderWindow, public IEditorHost, public AlbumHost {
public:
    CZendraDlg();
    ~CZendraDlg() override;

    // ---- the launch, set before the window opens (from the command line) ----
    int32_t PluginMode = 0;
    platform::String16 commandPath; // the path of the command line (photo or exchange file)
    bool openAtStart = false; // "o": commandPath is the photo to open at start
    std::vector<platform::String16> moreFiles; // opened after commandPath, in order
    // Nobody can answer (headless): no dialog follows an open, no question at the first start.
    bool unattended = false;
    // Later starts hand their files in through this (WM_OPEN_FILES); null: none. A start that
    // is refused withdraws it before its box.
    CInstanceChannel* instanceChannel = nullptr;
    // The path the command line named but refused as too long (its first characters), said at start.
    platform::String16 refusedPath;
    StartPreview* startPreview = nullptr; // that photo decoding at screen size, when started
    // --sample=lists: the lists sample page joins the strip after the album and is shown.
    bool sampleLists = false;
    // The crash-status file; empty: "ZDStatus.flg" in the private temporary folder.
    platform::String16 crashStatusPath;
    // A failure found before the window existed (no data folder): the window says it and the
    // start ends there.
    platform::String16 startFailure;
    // config.dat could not be read (kAppDataConfigDamaged): the window offers fresh settings,
    // the damaged file kept aside; No ends the start with the file as it is.
    bool damagedSettings = false;

    // ---- seams the tests fill in ----
    // Free bytes for this user on the volume of the temporary folder.
    std::function<uint64_t(const platform::String16& folder)> freeSpace;
    // The message boxes and questions (SpriteMessageBox when empty).
    std::function<int(const char16_t* text, int kind, int buttons)> messageBox;
    // Files named at start whose failure to open was said on the terminal already (the headless
    // backend, whose boxes go there too): the window does not say it a second time.
    std::vector<platform::String16> saidOnTerminal;
    // The end of the process in a launch mode (std::_Exit when empty).
    std::function<void(int code)> exitProcess;
    // Asks for a path to open when no desktop chooser is there (InputString when empty).
    std::function<bool(platform::String16& path)> askPath;
    // 0 leaves the start-up steps that need the whole program (the menu icons) to the
    // program; tests of the window alone turn them off.
    bool runFullStartup = true;
    // The background threads: started on the first start-up tick (the window exists then) and
    // stopped before the window is destroyed. Null: none (tests of the window alone).
    CServices* services = nullptr;
    // Photos above this many pixels ask first ("memlimit32").
    int64_t largePhotoPixels = kLargePhotoPixels;

    // ---- operations ----
    int CloseTab(CSTabPage* page) override;
    CZDDoc* GetActiveDoc();
    HistoryStore* GetActiveHistory();
    CSEditPage* GetActiveEditPage();
    std::vector<CSEditPage*> EditPages();
    void ShowAbout() override;
    int OnHelpInfo() override;
    // The help page of what is in front, in the interface's language (F1 and the help button).
    HelpTarget HelpInFront();
    // The project chooser ("*.zdoc"), then OpenImage with the project's document.
    void OpenProjectWithChooser();
    // Starts the album's loaders and scan (the first start-up tick) and stops them (the end).
    void StartAlbumThreads();
    void StopAlbumThreads();
    // Crash recovery and host mode (ZendraDlgHost.cpp).
    void WriteCrashStatus();
    void DeleteCrashStatus();
    // The normal close: this run's crash-status file goes, and so do the runs declined at its
    // start.
    void CloseCrashStatus();
    int RecoverFromCrash();
    // A document rebuilt by recovery in a new tab that goes on with its history (unsaved).
    int OpenRecoveredTab(const platform::String16& path, CZDDoc& doc, RecoveredHistory& history);
    int OpenPluginImage();
    int ReturnPluginImage(const ImageBuffer16& picture) override;
    int RunStartup();
    // The close request (title-bar button, window manager, the program's exit command).
    void OnCloseRequest() override;
    // The end of the run without questions (the dialog's cancel command).
    void EndDialog();
    // The end of the window: the background threads stopped, the frame's own work, then the
    // render window's.
    void DestroyWindow();

    // Asks for a path to save to: the desktop's chooser, else the built-in question.
    bool ChooseSavePath(const std::u16string& defaultExtension, const std::u16string& start, std::u16string& path);

    // ---- IEditorHost (the editor tabs' way to the window) ----
    int LaunchMode() override { return PluginMode; }
    int ShowSettings() override;
    CMessageSprite* AlbumRefreshTarget() override;
    void EndActiveTool() override;
    CSEditPage* ActiveEditPage() override { return GetActiveEditPage(); }
    int SelectPage(CSTabPage* page) override;
    int Ask(const char16_t* text, int kind, int buttons) override;

    // ---- AlbumHost ----
    int OpenImage(const platform::String16& path, int mode, CZDDoc* document, int followUp) override;
    void OpenProject() override;
    void BuildProgramMenu(CSMenu& menu) override;
    void RunProgramCommand(int32_t id) override;
    void SaveSettings() override;
    void Exit() override;
    void ShowNoticeMessage() override;

    // ---- CRenderWindow ----
    int OnCreate() override;
    int OnInitDialog() override;
    void OnOpenRefused() override;
    void OnLayout(int logicalWidth, int logicalHeight) override;
    void OnWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    void OnWindowTimer(uint32_t id) override;
    void OnEvent(platform::Window& window, const platform::WindowEvent& event) override;

    // ---- state for tests and the program ----
    CSMainTabFrame& TabFrame() { return m_tabFrame; }
    CSAlbumPage* AlbumPage() const { return m_albumPage; }
    CSButton& HelpButton() { return m_helpButton; }
    int StartupTicks() const { return m_startupTicks; }
    int IdleReleases() const { return m_idleReleases; }
    const platform::String16& CrashStatusPath() const { return m_crashStatusPath; }
    // Set when the close was accepted and the run is over.
    bool Ended() const { return m_ended; }
    // When the close was accepted (the clock's zero while it was not).
    std::chrono::steady_clock::time_point EndedAt() const { return m_endedAt; }
    int StartupFailed() const { return m_startupFailed; }
    // A file named at start that did not open.
    bool StartFilesFailed() const { return m_startFilesFailed; }
    // Opens a photo or a project file; one already open in a tab is selected instead. false
    // when it did not open (said in a message).
    bool OpenFileOrProject(const platform::String16& path);
    // Whether a tab's photo came on its way to the screen (opened, or a PNG's reduced picture put
    // in its waiting tab), and the frames started before: the first frame after those shows it.
    bool PictureNoted() const { return m_pictureNoted; }
    uint64_t PictureFrame() const { return m_pictureFrame; }
    // An open still running on its helper (its picture may be still to come).
    bool OpeningUnderWay() const { return m_opening != nullptr; }
    // A warning from any thread, shown in the window's box on the UI thread.
    void SayLater(const std::u16string& text);

private:
    CrashStatusFile* CrashFile();
    void CrashStatusFailed(int error);
    int CreateChildren();
    // The album's tab, first on the strip; `StartAlbum` reads its tree and starts its threads.
    int CreateAlbumPage();
    int StartAlbum();
    void CreateAlbumLater();
    // The album at once (under the busy ring) when it was left for later; the album or null.
    CSTabPage* BuildAlbumNow();
    bool AddOwnedPage(CSTabPage* page);
    void EndProcess();
    int SayAtStart(const char16_t* text, int kind, int buttons = kMbOk);
    // Ends the start: the channel withdrawn, then the text (none: said already) in a box; 0.
    int RefuseStart(const char16_t* text, int kind);
    // The question about a damaged config.dat; true when the run goes on with fresh settings.
    bool OfferFreshSettings();
    // Why the file could not be opened, naming it: missing, or unreadable.
    // decoderSaid: why the decode failed, in the decoder's words, when it said.
    void SayCannotOpen(const platform::String16& path, const char* decoderSaid = nullptr);
    // A photo's tab could not be made: the temporary folder named with its problem (read-only,
    // full), else "unexpect".
    void SayTabNotMade(const platform::String16& path);
    void ShowAlbumBeforeABox();
    int OpenAtStart();
    // Files handed in by later starts: the window comes to the front, each file opens; while a
    // dialog is up they wait for it to close (one dialog at a time, the tab not switched under it).
    void OpenHandedFiles();
    void OnModalClosed(CPopupSprite* popup) override;
    // The album in front with nothing holding the keys (the start, a question closed that had
    // found none, the tab in front closed): its folder tree takes them.
    void KeysToAlbumTree();
    // Once, after the start-up: may usage events be sent? Nothing is sent before a yes. It waits
    // for what the start brought first (the photo named at start, its wizard, any box).
    void AskAboutUsageEvents();
    bool UsageQuestionMustWait();
    // The held question is looked at again a moment later (after a dialog or an open ended).
    void AskAboutUsageEventsSoon();
    void FollowUpAfterOpening(CSEditPage& page);
    // The follow-up of a tab that finished opening while it was not shown, once it is.
    void RunDueFollowUp();
    // Waits for every tab's history write in flight; a failed one is said and taken back.
    void SettleHistoryWrites();
    // A large JPEG: its tab shows the picture decoded at screen size at once while a helper
    // thread opens the document and writes its open step. 0 when no smaller decode covers the
    // canvas (the caller opens it whole), -1 when the tab could not be made.
    // source: the file opened once for this open, header what was read of it once; every
    // reader of the open takes them.
    int OpenWithPreview(const platform::String16& path, std::unique_ptr<CSEditPage>& page,
                        const std::shared_ptr<const platform::PhotoSource>& source,
                        const std::shared_ptr<const PhotoHeader>& header);
    // "memlimit32": true when the user wants the very large photo opened.
    bool AskLargePhoto();
    // The helper's document into its tab, with the tab's first step (which lists it in the
    // crash-status file), then the follow-ups. With wait, blocks under the busy ring until the
    // helper is done (anything that needs the document); without, only when it is done.
    void FinishOpening(bool wait);
    // A PNG's reduced picture into its waiting tab, once the helper made it.
    void ShowOpeningPreview();
    // A reduced picture into a tab still opening (shown fitted); false when it has one already.
    bool PlaceOpeningPicture(CSEditPage& page, std::unique_ptr<CZDLayer> layer);
    void NotePicture();
    // Takes a tab off the strip and frees it, without the close question.
    void RemoveTab(CSTabPage* page);

    struct BackgroundOpen;
    std::unique_ptr<BackgroundOpen> m_opening;
    // The steps of OpenWithPreview.
    struct OpeningPhoto;
    // The picture decoded at screen size and converted (or the start-up's); null when none.
    std::unique_ptr<CZDLayer> DecodeOpeningPreview(OpeningPhoto& photo);
    // The page onto the strip (the strip owns it then); null when the tab could not be made.
    CSEditPage* AddOpeningTab(const platform::String16& path, std::unique_ptr<CSEditPage>& page);
    // The helper that makes the document (and a PNG's reduced picture first) into m_opening.
    void StartOpeningJob(CSEditPage* page, const OpeningPhoto& photo, bool waitsForDocument);
    static void OpenWidePngWithPreview(BackgroundOpen& job, const OpeningPhoto& photo);
    static void OpenPngWithPreview(BackgroundOpen& job, const OpeningPhoto& photo, const std::function<void()>& previewShown);
    CSMainTabFrame m_tabFrame;
    CSButton m_helpButton;
    CSAlbumPage* m_albumPage = nullptr;
    // Built after the first frame with the photo named at start (its tab is first on the strip).
    bool m_albumLater = false;
    platform::String16 m_proposedScanFolder; // the Pictures folder, when there is one
    bool m_albumStarted = false;
    bool m_pictureNoted = false;
    // The opened tab's follow-up waits for its open step's write (WM_HISTORY_WRITTEN brings it);
    // input meanwhile hands it to that input's release.
    bool m_followUpOnWrite = false;
    uint64_t m_pictureFrame = 0;
    uint64_t m_framesBeforePhoto = 0; // frames started before the photo's tab was selected
    uint32_t m_albumLaterSince = 0;
    CSTabPage* m_samplePage = nullptr;
    platform::String16 m_crashStatusPath;
    std::unique_ptr<CrashStatusFile> m_crashFile;
    bool m_crashWriteWarned = false;
    // While recovery rebuilds tabs the crashed runs' files list them; a write in between would
    // make a second file, and a kill then would bring tabs back twice.
    bool m_recovering = false;
    bool m_childrenMade = false;
    int m_startupTicks = 0;
    int m_startupFailed = 0;
    bool m_startFilesFailed = false;
    bool m_usageAsked = false;
    bool m_usageWaits = false; // held until the start's dialogs are closed
    bool m_ended = false;
    std::chrono::steady_clock::time_point m_endedAt{};
    bool m_destroyed = false;
    bool m_closingAll = false;
    bool m_albumThreadsStarted = false;
    CServices m_ownServices;
    ServerNotice m_notice;
    uint32_t m_lastInput = 0;
    bool m_idleDone = false;
    int m_idleReleases = 0;
    std::mutex m_laterLock;
    std::vector<std::u16string> m_later; // SayLater's texts not shown yet
    std::vector<std::vector<std::u16string>> m_handedFiles; // taken from the channel, not opened yet
};

// The process's main window while it runs (null before and after).
CZendraDlg* TheMainWindow();
