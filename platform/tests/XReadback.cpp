/*
 * Test helpers that reach an X server directly. They read back pixels of the root window, map a
 * bare window, act as the sending side of an XDND drag, and put letters on unused keycodes.
 * ReadScreen, LendSpareKeys and GiveBackSpareKeys each open and close a connection per call.
 * OpenPlainWindow and OpenFakeXdndSource keep their connection in a heap object that the matching
 * Close function frees; closing that connection lets the server drop the windows it made. The XDND
 * senders and TakeXdndStatuses all share one open source's connection and window. The keycodes
 * LendSpareKeys returns are what GiveBackSpareKeys takes.
 */
#include "platform/tests/XReadback.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <algorithm>

namespace testx {

// Pixels come out in row-major order, so w=2, h=2 gives (x,y), (x+1,y), (x,y+1), (x+1,y+1). The
// result is empty if the display won't open or XGetImage fails.
std::vector<uint32_t> ReadScreen(const std::string& display, int x, int y, int w, int h)
{
    std::vector<uint32_t> out;
    Display* d = XOpenDisplay(display.c_str());
    if (!d)
        return out;
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
        AllPlanes, ZPixmap);
    if (image) {
        // The product is taken in size_t so a large w*h is not computed in int.
        out.reserve(static_cast<size_t>(w) * h);
        // The mask keeps only the low 24 bits, so values compare as 0x00RRGGBB whatever the server
        // leaves in the top byte.
        for (int row = 0; row < h; ++row)
            for (int col = 0; col < w; ++col)
                out.push_back(static_cast<uint32_t>(XGetPixel(image, col, row)) & 0xFFFFFF);
        // The image belongs to this connection, so it is freed before the display closes.
        XDestroyImage(image);
    }
    XCloseDisplay(d);
    return out;
}

} // namespace testx

namespace testx {

struct PlainWindow {
    Display* display = nullptr;
};

// override_redirect keeps a window manager from moving or decorating the window, so it stays at x,
// y. `id` is set only on success; on failure it is left untouched and nullptr comes back.
PlainWindow* OpenPlainWindow(const std::string& display, int x, int y, int w, int h, unsigned long& id)
{
    Display* d = XOpenDisplay(display.c_str());
    if (!d)
        return nullptr;
    XSetWindowAttributes attrs {};
    attrs.override_redirect = True;
    const ::Window win = XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w),
        static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attrs);
    XMapWindow(d, win);
    // XSync waits until the server has created and mapped the window, so another connection can
    // use `id` at once.
    XSync(d, False);
    id = win;
    return new PlainWindow { d };
}

void ClosePlainWindow(PlainWindow* window)
{
    if (!window)
        return;
    XCloseDisplay(window->display);
    delete window;
}

} // namespace testx

namespace testx {

struct FakeXdndSource {
    Display* display = nullptr;
    ::Window window = 0;
};

// A 1x1 window off-screen that is never mapped. Its XID goes in every message's l[0], and the
// target addresses its XdndStatus replies to it, so they arrive on this connection.
FakeXdndSource* OpenFakeXdndSource(const std::string& display)
{
    Display* d = XOpenDisplay(display.c_str());
    if (!d)
        return nullptr;
    const ::Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), -20, -20, 1, 1, 0, 0, 0);
    XSync(d, False);
    return new FakeXdndSource { d, win };
}

void CloseFakeXdndSource(FakeXdndSource* source)
{
    if (!source)
        return;
    XCloseDisplay(source->display);
    delete source;
}

namespace {

// With NoEventMask and no propagation, the ClientMessage goes to the client that created `target`.
// XFlush sends it without waiting for a reply.
void SendXdnd(FakeXdndSource* s, unsigned long target, const char* type, long l1, long l2, long l3, long l4)
{
    XEvent ev {};
    ev.xclient.type = ClientMessage;
    ev.xclient.display = s->display;
    ev.xclient.window = static_cast<::Window>(target);
    ev.xclient.message_type = XInternAtom(s->display, type, False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(s->window);
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[3] = l3;
    ev.xclient.data.l[4] = l4;
    XSendEvent(s->display, static_cast<::Window>(target), False, NoEventMask, &ev);
    XFlush(s->display);
}

} // namespace

void SendXdndEnter(FakeXdndSource* source, unsigned long target)
{
    // The top byte of l[1] carries protocol version 5. Its low bit is clear, so the offered types
    // are the ones in l[2..4]: here only text/uri-list.
    SendXdnd(source, target, "XdndEnter", 5L << 24, static_cast<long>(XInternAtom(source->display, "text/uri-list", False)), 0, 0);
}

void SendXdndPosition(FakeXdndSource* source, unsigned long target, int rootX, int rootY, bool move)
{
    const long action = static_cast<long>(XInternAtom(source->display, move ? "XdndActionMove" : "XdndActionCopy", False));
    // The root position packs as x<<16 | y: rootX=100, rootY=200 gives 6553600+200 = 6553800.
    SendXdnd(source, target, "XdndPosition", 0, (long(rootX) << 16) | (rootY & 0xFFFF), CurrentTime, action);
}

void SendXdndLeave(FakeXdndSource* source, unsigned long target) { SendXdnd(source, target, "XdndLeave", 0, 0, 0, 0); }

// Each pass drains every pending event and drops any that is not an XdndStatus. It polls every 5
// ms and returns once a status is collected or `waited` reaches waitMs. With waitMs=12 it drains
// at 0, 5, 10 and 15 ms before giving up; with waitMs=0 it drains once.
std::vector<XdndStatusSeen> TakeXdndStatuses(FakeXdndSource* source, int waitMs)
{
    std::vector<XdndStatusSeen> out;
    Display* d = source->display;
    const Atom status = XInternAtom(d, "XdndStatus", False);
    for (int waited = 0;; waited += 5) {
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type != ClientMessage || ev.xclient.message_type != status)
                continue;
            XdndStatusSeen seen;
            // Bit 0 of l[1] is acceptance and l[4] is the action atom; None leaves `action` empty.
            seen.accepted = (ev.xclient.data.l[1] & 1) != 0;
            const Atom action = static_cast<Atom>(ev.xclient.data.l[4]);
            if (action != None) {
                char* name = XGetAtomName(d, action);
                seen.action = name ? name : "";
                if (name)
                    XFree(name);
            }
            out.push_back(seen);
        }
        if (!out.empty() || waited >= waitMs)
            return out;
        usleep(5000);
    }
}

} // namespace testx

namespace testx {

// Keycodes are scanned from the highest down, keeping those whose every keysym is NoSymbol, until
// there is one per UTF-16 unit of `letters`. The i-th key gets the i-th letter. With two letters
// and codes 255 and 254 spare, the result is {255, 254}.
std::vector<int> LendSpareKeys(const std::string& display, const std::u16string& letters)
{
    std::vector<int> lent;
    Display* d = XOpenDisplay(display.c_str());
    if (!d)
        return lent;
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(d, &minCode, &maxCode);
    // The map holds perCode keysyms per keycode, starting at minCode, which is why it is indexed
    // with code-minCode.
    KeySym* map = XGetKeyboardMapping(d, KeyCode(minCode), maxCode - minCode + 1, &perCode);
    if (map) {
        for (int code = maxCode; code >= minCode && lent.size() < letters.size(); --code) {
            const KeySym* syms = map + size_t(code - minCode) * size_t(perCode);
            if (std::all_of(syms, syms + perCode, [](KeySym k) { return k == NoSymbol; }))
                lent.push_back(code);
        }
        XFree(map);
    }
    // All or nothing: with too few spare keys nothing is remapped, and the caller gets an empty
    // vector.
    if (lent.size() != letters.size()) {
        lent.clear();
    } else {
        for (size_t i = 0; i < letters.size(); ++i) {
            // Unicode key symbols, as xdotool names a letter it has no name for.
            KeySym sym[2] = {KeySym(0x1000000 | letters[i]), KeySym(0x1000000 | letters[i])};
            // The same symbol fills both columns, so the letter comes whether or not Shift is
            // held.
            XChangeKeyboardMapping(d, lent[i], 2, sym, 1);
        }
    }
    // XSync makes the server apply the mapping before the caller sends keys.
    XSync(d, False);
    XCloseDisplay(d);
    return lent;
}

// Each code gets a single NoSymbol, so the next LendSpareKeys scan sees it as spare again.
void GiveBackSpareKeys(const std::string& display, const std::vector<int>& keys)
{
    Display* d = XOpenDisplay(display.c_str());
    if (!d)
        return;
    for (int code : keys) {
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(d, code, 1, &none, 1);
    }
    XSync(d, False);
    XCloseDisplay(d);
}

} // namespace testx
