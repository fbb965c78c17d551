#include "platform/X11Errors.h"

#include <X11/Xlib.h>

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

} // namespace

void AddOurX11Display(Display* display)
{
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
