// The X11 side of the SDL window, apart because the X11 headers define names such as None and
// Status that clash with ours.
#include "platform/Text.h"
#include "platform/Window.h"
#include "platform/WindowBackend.h"

#include <SDL.h>
#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xutil.h>
#include <xkbcommon/xkbcommon.h>
#endif

#include <cstdlib>
#include <cstring>
#include <string>

struct SDL_Window;

namespace platform {

// Returns true only for a non-null window whose window-manager info SDL can report and that names
// the X11 subsystem; no X11 fields are read, so it compiles without the X11 driver too.
bool IsX11Window(SDL_Window* window)
{
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo reads the version set here to know which layout of the info struct the
    // caller expects, so it must be filled before every call.
    SDL_VERSION(&info.version);
    return window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11;
}

// Returns the name of the X connection SDL uses, as Xlib reports it; empty for a null or non-X11
// window, a build without the X11 driver, or a null name.
std::string X11DisplayNameOf(SDL_Window* window)
{
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return {};
    const char* name = DisplayString(info.info.x11.display);
    return name ? name : "";
#else
    (void)window;
    return {};
#endif
}

// Fills x and y with the pointer's root-window coordinates from XQueryPointer and returns its
// result; the child window, window-relative position and button mask are thrown away. Without the
// X11 driver, x and y are left as they were.
bool X11PointerOnScreen(SDL_Window* window, int& x, int& y)
{
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    ::Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned mask = 0;
    return XQueryPointer(info.info.x11.display, info.info.x11.window, &root, &child, &x, &y, &wx, &wy, &mask);
#else
    (void)window;
    (void)x;
    (void)y;
    return false;
#endif
}

String16 TextOfX11KeyPress(const SDL_SysWMmsg* msg)
{
#if defined(SDL_VIDEO_DRIVER_X11)
    if (!msg || msg->subsystem != SDL_SYSWM_X11)
        return {};
    // Copied because XLookupString takes a non-const key event.
    XEvent event = msg->msg.x11.event;
    // Ctrl+key is a command (its control character is made from the key), not text.
    if (event.type != KeyPress || (event.xkey.state & ControlMask))
        return {};
    char bytes[32];
    KeySym sym = 0;
    // Only the keysym is used; the bytes are discarded, and xkbcommon turns the keysym into a code
    // point, 0 when it has no character.
    XLookupString(&event.xkey, bytes, sizeof bytes, &sym, nullptr); // the layout and Shift applied
    const uint32_t c = xkb_keysym_to_utf32(static_cast<uint32_t>(sym));
    // Drops the C0 controls, DEL and the C1 controls, anything past the Unicode range, and
    // surrogate values; this also drops the 0 given for keysyms without a character.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))
        return {};
    String16 text;
    if (c < 0x10000) {
        text.push_back(static_cast<char16_t>(c));
    } else {
        // Example: U+1F600 gives 0xF600 after the subtraction, so 0xD800 + 0x3D = 0xD83D, then
        // 0xDC00 + 0x200 = 0xDE00.
        text.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        text.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
    return text;
#else
    (void)msg;
    return {};
#endif
}

// Decodes one XDND client message aimed at this window; anything else (not X11, not a 32-bit
// client message, another target window) returns m untouched.
XdndMessage ReadXdndMessage(SDL_Window* window, const SDL_SysWMmsg* msg)
{
    XdndMessage m;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (!window || !msg || msg->subsystem != SDL_SYSWM_X11)
        return m;
    const XEvent& event = msg->msg.x11.event;
    if (event.type != ClientMessage || event.xclient.format != 32)
        return m;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 || event.xclient.window != info.info.x11.window)
        return m;
    Display* dpy = info.info.x11.display;
    const Atom type = event.xclient.message_type;
    // Interned once per display connection: SDL keeps one for the life of the process.
    static Display* atomsOf = nullptr;
    static Atom enter = 0, position = 0, leave = 0, drop = 0;
    // Atoms belong to a connection, so they are interned again whenever a different display
    // pointer arrives.
    if (atomsOf != dpy) {
        enter = XInternAtom(dpy, "XdndEnter", False);
        position = XInternAtom(dpy, "XdndPosition", False);
        leave = XInternAtom(dpy, "XdndLeave", False);
        drop = XInternAtom(dpy, "XdndDrop", False);
        atomsOf = dpy;
    }
    // Set before the type is checked, so a 32-bit client message of another type still carries
    // this value with its kind left as default.
    m.source = static_cast<unsigned long>(event.xclient.data.l[0]);
    if (type == enter) {
        m.kind = XdndMessage::Kind::Enter;
    } else if (type == position) {
        m.kind = XdndMessage::Kind::Position;
        const unsigned long at = static_cast<unsigned long>(event.xclient.data.l[2]);
        // Screen coordinates are 16-bit: a screen left of or above the first may give
        // negative ones.
        m.rootX = static_cast<int16_t>((at >> 16) & 0xFFFF);
        m.rootY = static_cast<int16_t>(at & 0xFFFF);
    } else if (type == leave) {
        m.kind = XdndMessage::Kind::Leave;
    } else if (type == drop) {
        m.kind = XdndMessage::Kind::Drop;
    }
#else
    (void)window;
    (void)msg;
#endif
    return m;
}

bool SendXdndStatus(SDL_Window* window, unsigned long source, uint32_t effect)
{
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    // A zero source is refused because there is no window to send the reply to.
    if (!window || !source || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    Display* dpy = info.info.x11.display;
    XEvent ev {};
    ev.xclient.type = ClientMessage;
    ev.xclient.display = dpy;
    ev.xclient.window = static_cast<::Window>(source);
    ev.xclient.message_type = XInternAtom(dpy, "XdndStatus", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(info.info.x11.window);
    // An empty rectangle: a position for every move, as each part of the page answers apart.
    ev.xclient.data.l[1] = effect ? 1 : 0;
    ev.xclient.data.l[2] = 0;
    ev.xclient.data.l[3] = 0;
    // Zero effect refuses the drop with no action; effect 2 alone asks for a move, and any other
    // non-zero effect, such as 3, offers a copy.
    ev.xclient.data.l[4] = effect == 0 ? 0 : static_cast<long>(XInternAtom(dpy, (effect & 2) && !(effect & 1) ? "XdndActionMove" : "XdndActionCopy", False));
    XSendEvent(dpy, static_cast<::Window>(source), False, NoEventMask, &ev);
    // Flushed so the reply leaves now instead of waiting for the next flush of the event loop.
    XFlush(dpy);
    return true;
#else
    (void)window;
    (void)source;
    (void)effect;
    return false;
#endif
}

// Looks for "Xft.dpi:" only at the start of a line, and the first such line decides; an
// out-of-range value gives 0 rather than a search for a later line.
int ParseXftDpi(const char* resources)
{
    if (!resources)
        return 0;
    const char* p = resources;
    while (p && *p) {
        if (std::strncmp(p, "Xft.dpi:", 8) == 0) {
            const double dpi = std::strtod(p + 8, nullptr); // strtod skips the blanks
            // Rounds to the nearest integer: 96.4 gives 96 and 144.5 gives 145; text strtod cannot
            // read yields 0, which is out of range.
            return dpi >= 48 && dpi <= 960 ? static_cast<int>(dpi + 0.5) : 0;
        }
        p = std::strchr(p, '\n');
        if (p)
            ++p;
    }
    return 0;
}

int XftDpiOfSdlWindow(SDL_Window* window)
{
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    // ParseXftDpi returns 0 for a null string, as for a display with no resource string.
    return ParseXftDpi(XResourceManagerString(info.info.x11.display));
#else
    (void)window;
    return 0;
#endif
}

// Keeps its own display connection in m_display from the first successful open until Close; width
// and height are zeroed first, so every false return leaves them 0.
bool ScreenProbe::Read(BackendKind backend, int& width, int& height)
{
    width = height = 0;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (backend != BackendKind::Sdl)
        return false;
    if (!m_display)
        m_display = XOpenDisplay(nullptr);
    auto* display = static_cast<Display*>(m_display);
    if (!display)
        return false;
    width = DisplayWidth(display, DefaultScreen(display));
    height = DisplayHeight(display, DefaultScreen(display));
    return width > 0 && height > 0;
#else
    (void)backend;
    return false;
#endif
}

void ScreenProbe::Close()
{
#if defined(SDL_VIDEO_DRIVER_X11)
    if (m_display)
        XCloseDisplay(static_cast<Display*>(m_display));
#endif
    // Cleared so that the next Read opens a fresh connection; a second Close finds nothing to
    // close.
    m_display = nullptr;
}

} // namespace platform
