// The Xlib error handler that ignores errors on our side connections and passes the rest on.
#include "platform/X11Errors.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>

namespace platform {
namespace {

// Never destroyed: the system clipboard, itself a static, may close its display after the
// other statics are gone.
std::mutex& g_handlerMutex = *new std::mutex;
std::set<Display*>& g_ourDisplays = *new std::set<Display*>;
XErrorHandler g_previousHandler = nullptr;
bool g_handlerInstalled = false;

int OnXError(Display* display, XErrorEvent* error)
{
    {
        std::lock_guard<std::mutex> lock(g_handlerMutex);
        if (g_ourDisplays.count(display))
            return 0;
    }
    return g_previousHandler ? g_previousHandler(display, error) : 0;
}

// Xlib calls this on whichever thread found the connection broken and ends the process if it
// returns. Only write() and _exit(): other threads may hold any lock, stdio's included.
int OnLostConnection(Display* display)
{
    // Each connection's thread may find it broken: the first says so and ends the process,
    // the others wait for that.
    static std::atomic<bool> said{false};
    if (said.exchange(true))
        for (;;)
            ::pause();
    const char* name = display ? DisplayString(display) : nullptr;
    char line[256];
    const int n = std::snprintf(line, sizeof line,
                                "zendra: the connection to the display %s was lost; unsaved edits are offered back at the "
                                "next start\n",
                                name && *name ? name : "(unknown)");
    if (n > 0)
        (void)!::write(2, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
    ::_exit(1);
}

} // namespace

void EndOnLostX11Connection()
{
    static std::once_flag once;
    std::call_once(once, [] { XSetIOErrorHandler(OnLostConnection); });
}

void AddOurX11Display(Display* display)
{
    EndOnLostX11Connection();
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    if (!g_handlerInstalled) {
        g_previousHandler = XSetErrorHandler(OnXError);
        g_handlerInstalled = true;
    }
    g_ourDisplays.insert(display);
}

void RemoveOurX11Display(Display* display)
{
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    g_ourDisplays.erase(display);
}

} // namespace platform
