// Zendra's start: the application object runs the main window. "--platform-demo" shows the
// platform window's own test pattern instead (colour bars and a line of text, ending on close
// or Escape). "--backend=headless|sdl" chooses the window system; "--help" and "--version"
// print and end before anything is read or written; an unknown option prints the usage and
// ends with 2; files that cannot be read are named with the reason on stderr, and the window
// says it too (a start from a file manager has no terminal), and the run ends with 1; with a copy
// already running on this display, the files go to it and this start ends.
#include "app/CommandLine.h"
#include "app/InstanceChannel.h"
#include "app/ZendraApp.h"
#include "platform/DebugLines.h"
#include "platform/Font.h"
#include "platform/Path.h"
#include "platform/SessionBus.h"
#include "platform/StartupNotify.h"
#include "platform/Thread.h"
#include "platform/Window.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <string_view>
#include <vector>

using namespace platform;

namespace {

// Colour bars across the top, a black band with text below. The bar colours are pure so that
// the screen test can find them.
constexpr uint32_t kBars[] = { 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00 };

class DemoWindow final : public WindowListener {
public:
    explicit DemoWindow(std::shared_ptr<Font> font)
        : m_font(std::move(font))
    {
    }

    void OnEvent(Window& window, const WindowEvent& e) override
    {
        switch (e.kind) {
        case EventKind::Close:
            window.Destroy();
            break;
        case EventKind::KeyDown:
            if (e.virtualKey == vk::Escape)
                window.Destroy();
            break;
        case EventKind::Size:
            Draw(window);
            break;
        default:
            break;
        }
    }

    void Draw(Window& window)
    {
        const int w = window.ClientWidth(), h = window.ClientHeight();
        if (w <= 0 || h <= 0)
            return;
        m_back.assign(static_cast<size_t>(w) * h * 4, 0);
        const int barsBottom = h * 2 / 3;
        for (int y = 0; y < barsBottom; ++y) {
            for (int x = 0; x < w; ++x) {
                const uint32_t c = kBars[x * 4 / w];
                uint8_t* p = &m_back[(static_cast<size_t>(y) * w + x) * 4];
                p[0] = c & 0xFF;
                p[1] = (c >> 8) & 0xFF;
                p[2] = (c >> 16) & 0xFF;
                p[3] = 0xFF;
            }
        }
        for (size_t i = static_cast<size_t>(barsBottom) * w * 4 + 3; i < m_back.size(); i += 4)
            m_back[i] = 0xFF;
        BitmapView view { m_back.data(), w, h, w * 4 };
        if (m_font)
            m_font->DrawText(view, 16, barsBottom + 12, u"Zendra \u2014 platform window", 0xFFFFFF);
        // The bars from this thread; the text band from another one, as the render thread
        // of the full program will present.
        window.Present(view, { 0, 0, w, barsBottom }, { 0, 0 });
        Thread presenter([&](Thread&) {
            window.Present(view, { 0, barsBottom, w, h }, { 0, barsBottom });
            return 0;
        });
        if (!presenter.Start() || !presenter.Join())
            window.Present(view, { 0, barsBottom, w, h }, { 0, barsBottom });
        if (!m_announced) {
            m_announced = true;
            platform::DebugLine("zendra: presented %dx%d\n", w, h);
        }
    }

private:
    std::shared_ptr<Font> m_font;
    std::vector<uint8_t> m_back;
    bool m_announced = false;
};

} // namespace

namespace {

int RunPlatformDemo(BackendKind backend)
{
    DemoWindow demo(Font::Create({ u"Tahoma", 32, 400, false }));
    WindowOptions options;
    options.title = u"Zendra";
    options.width = 640;
    options.height = 480;
    auto window = Window::Create(backend, options, &demo);
    if (!window) {
        std::fprintf(stderr, "zendra: cannot open a window (no display? try --backend=headless)\n");
        return 1;
    }
    window->SetMinimumSize(320, 240);
    window->Show();
    demo.Draw(*window);
    if (backend == BackendKind::Headless)
        return 0; // nothing can close it: one frame is the whole show
    window->RunModalLoop(nullptr);
    return window->QuitPosted() ? window->QuitCode() : 0;
}

} // namespace

namespace {

// A file named on the command line that cannot be read (missing, no permission, a link loop):
// said on stderr with the system's reason; a window says it again in a box (not the headless
// backend's, whose boxes go to the same stderr). What
// can be opened but is no photo (a folder, a pipe) is the window's to refuse, as for a file
// chosen there. Not blocking: a pipe would wait for a writer.
bool Readable(const std::u16string& file)
{
    const std::string native = platform::ToNativePath(file);
    const int fd = open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int error = fd < 0 ? errno : 0;
    if (fd >= 0)
        close(fd);
    if (error != 0)
        std::fprintf(stderr, "zendra: cannot open '%s': %s\n", native.c_str(), std::strerror(error));
    return error == 0;
}

bool HasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"})
        if (const char* value = std::getenv(name); value && *value)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    platform::TakeStartupNotificationId();
    // Before any thread: a start without a session bus does not leave one behind.
    platform::KeepFromStartingSessionBus();
    const std::string_view info = InfoOption(argc, argv);
    if (info == "--help") {
        std::fputs(CommandLineHelp(), stdout);
        return 0;
    }
    if (info == "--version") {
        std::printf("zendra %s\n", ZENDRA_VERSION);
        return 0;
    }
    std::string cwd;
    if (char* here = getcwd(nullptr, 0)) {
        cwd = here;
        std::free(here);
    }
    LaunchRequest launch = ReadLaunch(argc, argv, cwd);
    if (!launch.badOption.empty()) {
        std::fprintf(stderr, "zendra: unknown option '%s'\n%s", launch.badOption.c_str(), CommandLineUsage());
        return 2;
    }
    const BackendKind backend = ChooseBackend(argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--platform-demo")
            return RunPlatformDemo(backend);

    // Files that cannot be read are named with the reason; the others still open, and the window
    // shows why these do not.
    bool failed = false;
    if (!launch.badArgument.empty()) {
        std::fprintf(stderr, "zendra: cannot open '%s': not a local file\n", launch.badArgument.c_str());
        failed = true;
    }
    for (const std::u16string& file : launch.files)
        if (!Readable(file)) {
            launch.saidUnreadable.push_back(file);
            failed = true;
        }
    if (!launch.badArgument.empty() && launch.files.empty())
        return 1;

    const bool uninstall = IsUninstallRun(BuildCommandLine(argc, argv));
    if (backend == BackendKind::Sdl && !uninstall && !HasDisplay()) {
        std::fprintf(stderr, "zendra: cannot open display (DISPLAY and WAYLAND_DISPLAY are not set)\n");
        return 1;
    }
    // An X display that does not answer: SDL would fall back to a driver that shows nothing.
    // The probe's connection stays open until the window has its own (see ScreenProbe).
    ScreenProbe probe;
    int screenWidth = 0, screenHeight = 0;
    if (backend == BackendKind::Sdl && !uninstall && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("SDL_VIDEODRIVER") &&
        !probe.Read(backend, screenWidth, screenHeight)) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "zendra: cannot open display %s\n", display ? display : "");
        return 1;
    }
    // A copy already running on this display takes the files and comes to the front.
    CInstanceChannel channel;
    if (backend == BackendKind::Sdl && launch.shareable &&
        channel.HandOffOrListen(launch.files) == CInstanceChannel::Role::HandedOff) {
        // No window of its own: this start's feedback ends here.
        platform::CompleteStartupNotification();
        return failed ? 1 : 0;
    }
    const int code = theApp.InitInstance(argc, argv, backend, launch, &channel, &probe);
    return code == 0 && failed ? 1 : code;
}
