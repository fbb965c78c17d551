// What the dialog benchmarks share: a headless 1920 x 1080 window with the frames pumped here, the
// program folder's pictures and templates, the worker with its helpers, and an editor link to one
// document with its history.
#pragma once

#include "algorithms/AlgorithmThread.h"
#include "bench/BenchHelpers.h"
#include "dialogs/AlgorithmDialog.h"
#include "dialogs/DialogSupport.h"
#include "dialogs/EditorLink.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/HistoryStore.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "platform/Clock.h"
#include "platform/Path.h"
#include "ui/DrawnUiImages.h"
#include "ui/RenderWindow.h"
#include "ui/ToolkitControls.h"
#include "ui/UiSeams.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace benchdialog {

inline std::string ProgramDir() { return std::string(ZENDRA_BINARY_DIR) + "/zendra"; }

inline std::string TempDir() { return getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp"; }

// The program folder's pictures where the build made them, else the drawn ones.
inline int ProgramFolderImage(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    const std::string path =
        ProgramDir() + (folder == UiImageFolder::Skin ? "/skin/" : "/basic/") + platform::Utf16ToUtf8(name);
    if (CodecLoadImage8(out, platform::Utf8ToUtf16(path).c_str()))
        return 1;
    return DrawnUiImage(folder, name, out);
}

struct DialogWindow {
    platform::ManualTickSource clock{100000};
    platform::ScopedTickSource scoped{clock};
    CRenderWindow window;
    CZDDoc doc;
    HistoryStore history;
    ImageBuffer16 opening{};
    std::string historyFile;
    bool ok = false;

    // `fill` makes the opening picture (none: the case opens its own documents); each benchmark
    // file names its own history file, so two benchmark programs never share one.
    DialogWindow(void (*fill)(ImageBuffer16&), const char* historyName, int helpers)
        : historyFile(TempDir() + "/" + historyName)
    {
        BuildGammaTables();
        g_bAnimation.store(0);
        SetUiImageSource(&ProgramFolderImage);
        ResetSharedUiImages();
        RegisterToolkitControls();
        SetDialogTemplateFolder(platform::Utf8ToUtf16(ProgramDir() + "/dialogs"));
        SetDialogMessageSource([](const char16_t*, int, int buttons) { return buttons == 5 ? 6 : 1; });
        setenv("ZENDRA_DPI", "96", 1);
        RenderWindowOptions o;
        o.backend = platform::BackendKind::Headless;
        o.window.width = 1920;
        o.window.height = 1080;
        o.maximize = false;
        o.startRenderThread = false;
        if (!window.Open(o))
            return;
        window.PlatformWindow()->PumpPending();
        window.SetWindowReady(1);
        EditorLink link;
        link.currentDocument = [this]() -> CZDDoc* { return &doc; };
        link.currentHistory = [this]() -> HistoryStore* { return &history; };
        link.pageArea = [] { return platform::Rect{0, 40, 1920, 1080}; };
        link.endActiveTool = [] {};
        SetEditorLink(link);
        UseHelpers(helpers);
        if (fill)
            fill(opening);
        ok = !fill || opening.data != nullptr;
        Frame();
    }
    ~DialogWindow()
    {
        theAlgorithmThread.WaitIdle();
        g_pAlgorithmListener.store(nullptr);
        SetEditorLink({});
        SetDialogMessageSource({});
        SetDialogTemplateFolder({});
        FreeImageBuffer(opening);
        history.Destroy();
        g_bAnimation.store(1);
    }
    // A fresh document holding the opening picture, and its first history step.
    bool OpenDocument()
    {
        doc.Clear();
        if (!doc.AddLayer(opening, u"layer"))
            return false;
        doc.SetCurrentLayer(0);
        if (!history.Init(&doc, platform::Utf8ToUtf16(historyFile)))
            return false;
        return history.AddStep(kHistoryDocument, -1, u"open", false, 0, nullptr, 0) != 0;
    }
    void Frame()
    {
        clock.Advance(16);
        window.RenderFrame(platform::GetTickCount32());
    }
    void Pump() { window.PlatformWindow()->PumpPending(); }
    ImageBuffer16& Layer() { return *doc.GetCurrentImage(); }
    // Pumps until done() or the limit; pumped first, since a posted change only starts its job
    // when its message is handled.
    bool Settle(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(120))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            Pump();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    bool SettleDialog(CAlgorithmDialog& d)
    {
        return Settle([&] { return !d.JobInFlight() && !theAlgorithmThread.IsBusy(); });
    }
};

} // namespace benchdialog
