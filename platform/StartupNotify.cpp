// The X start-up notification protocol's "remove" message: text in 20-byte pieces as format-8
// client messages on the root window (_NET_STARTUP_INFO_BEGIN, then _NET_STARTUP_INFO), all sent
// from one window of the sender's, so that listeners can put the pieces together again.
#include "platform/StartupNotify.h"

#include "platform/X11Errors.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

std::mutex g_lock;
std::string g_id;
bool g_done = false;

} // namespace

void TakeStartupNotificationId()
{
    const char* id = std::getenv("DESKTOP_STARTUP_ID");
    std::lock_guard guard(g_lock);
    g_id = id ? id : "";
    g_done = false;
    unsetenv("DESKTOP_STARTUP_ID");
}

std::string StartupNotificationId()
{
    std::lock_guard guard(g_lock);
    return g_id;
}

std::string StartupRemoveMessage(const std::string& id)
{
    // A value with a blank, quote or backslash is quoted, and quotes and backslashes escaped.
    std::string value;
    const bool quote = id.find_first_of(" \"\\") != std::string::npos;
    for (char c : id) {
        if (c == '"' || c == '\\')
            value += '\\';
        value += c;
    }
    return "remove: ID=" + (quote ? "\"" + value + "\"" : value);
}

bool CompleteStartupNotification()
{
    std::string id;
    {
        std::lock_guard guard(g_lock);
        if (g_id.empty() || g_done)
            return false;
        g_done = true;
        id = g_id;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    AddOurX11Display(display);
    const ::Window root = DefaultRootWindow(display);
    const ::Window sender = XCreateSimpleWindow(display, root, -100, -100, 1, 1, 0, 0, 0);
    const Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
    const std::string message = StartupRemoveMessage(id);
    // The terminating NUL is part of the message.
    const size_t length = message.size() + 1;
    for (size_t at = 0; at < length; at += 20) {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.display = display;
        event.xclient.window = sender;
        event.xclient.message_type = at == 0 ? begin : more;
        event.xclient.format = 8;
        const size_t piece = std::min<size_t>(20, length - at);
        std::memcpy(event.xclient.data.b, message.c_str() + at, piece);
        XSendEvent(display, root, False, PropertyChangeMask, &event);
    }
    XDestroyWindow(display, sender);
    XSync(display, False);
    RemoveOurX11Display(display);
    XCloseDisplay(display);
    return true;
}

} // namespace platform
