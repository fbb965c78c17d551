// The XDND source. One connection, one unmapped window and one thread per drag. The drag takes
// no grab: while the button is held the window under it keeps the pointer, so SDL still sees
// the release and its button state stays right. The thread reads the pointer, the modifier
// keys and Escape from the server every few milliseconds, finds the XdndAware window under the
// pointer (through its proxy when it names one), talks to it, and answers the XdndSelection
// request with the files. Every wait on the target is bounded.
#include "platform/Clipboard.h" // BuildUriList, kDropEffectCopy / Move
#include "platform/FileDrag.h"
#include "platform/X11Errors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// The XDND version this source speaks; a target that advertises a higher one is treated as this
// version, so version 7 becomes 5.
constexpr int kXdndVersion = 5;

// A target found under the pointer: window 0 means none, and MoveTo tells targets apart by window
// alone.
struct DropTarget {
    ::Window window = 0; // the XdndAware window the messages name
    ::Window sendTo = 0; // where they go: its proxy, or itself
    int version = 0;
};

class X11FileDrag final : public FileDrag {
public:
    // Members are set in declaration order before the body runs. The thread starts last, so the
    // clamped options, the atoms' owner connection and the wake descriptor are all in place before
    // Run reads them.
    X11FileDrag(Display* display, std::vector<String16> paths, const FileDragOptions& options, std::function<void()> ended)
        : dpy_(display)
        , uris_(BuildUriList(paths))
        , options_(options)
        , ended_(std::move(ended))
    {
        // The answer wait is at least 20 ms and the poll step stays within 1 to 100 ms, so a
        // pollMs of 0 becomes 1 and a pollMs of 500 becomes 100.
        options_.waitMs = std::max(20, options_.waitMs);
        options_.pollMs = std::clamp(options_.pollMs, 1, 100);
        AddOurX11Display(dpy_);
        // Lets Cancel wake the poll in WaitForInput from another thread. If this fails (-1),
        // Cancel only sets the flag, and the drag sees it within one poll step.
        wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        thread_ = std::thread([this] { Run(); });
    }

    // Cancel wakes the thread and join waits for it, so the display is closed only after the
    // thread has stopped using it.
    ~X11FileDrag() override
    {
        Cancel();
        thread_.join();
        XCloseDisplay(dpy_);
        RemoveOurX11Display(dpy_);
        if (wakeFd_ >= 0)
            close(wakeFd_);
    }

    DragOutcome Outcome() const override { return outcome_.load(); }
    uint32_t Effect() const override { return effect_.load(); }

    // The flag is read by Follow and Drop after each wake. The write's result is ignored because
    // the counter stays readable either way.
    void Cancel() override
    {
        cancel_ = true;
        const uint64_t one = 1;
        if (wakeFd_ >= 0 && write(wakeFd_, &one, sizeof one) < 0) {
        }
    }

private:
    Atom Intern(const char* name) { return XInternAtom(dpy_, name, False); }

    // effect_ is stored before outcome_. A thread that reads a final Outcome() therefore also
    // reads the matching Effect(), since both atomics use sequentially consistent order. ended_
    // runs on this thread after both are stored.
    void Run()
    {
        const auto [outcome, effect] = Drag();
        // Destroying the window also gives up ownership of the selection it held.
        if (win_)
            XDestroyWindow(dpy_, win_);
        XFlush(dpy_);
        effect_ = effect;
        outcome_ = outcome;
        if (ended_)
            ended_();
    }

    // Interns every atom, makes the source window and takes XdndSelection, then follows the
    // pointer. It returns Failed when no server time arrives or the selection did not become ours.
    std::pair<DragOutcome, uint32_t> Drag()
    {
        root_ = DefaultRootWindow(dpy_);
        aware_ = Intern("XdndAware");
        proxy_ = Intern("XdndProxy");
        enter_ = Intern("XdndEnter");
        position_ = Intern("XdndPosition");
        status_ = Intern("XdndStatus");
        leave_ = Intern("XdndLeave");
        drop_ = Intern("XdndDrop");
        finished_ = Intern("XdndFinished");
        selection_ = Intern("XdndSelection");
        actionCopy_ = Intern("XdndActionCopy");
        actionMove_ = Intern("XdndActionMove");
        actionLink_ = Intern("XdndActionLink");
        uriList_ = Intern("text/uri-list");
        targets_ = Intern("TARGETS");
        delete_ = Intern("DELETE");
        null_ = Intern("NULL");
        // This is 0 when no key produces Escape; EscapeDown then never reports it.
        escape_ = XKeysymToKeycode(dpy_, XK_Escape);
        // XExtendedMaxRequestSize gives 0 without big-request support, and both sizes count 4-byte
        // units. For 65535 units the file list may be up to 65535*4-1024 = 261116 bytes; the 1024
        // bytes are left for the request around it.
        long maxRequest = XExtendedMaxRequestSize(dpy_);
        if (maxRequest == 0)
            maxRequest = XMaxRequestSize(dpy_);
        maxBytes_ = size_t(maxRequest) * 4 - 1024;

        XSetWindowAttributes attrs {};
        attrs.event_mask = PropertyChangeMask;
        // This 1x1 InputOnly window at -10,-10 is never mapped. It names us in every message and
        // owns the selection, and PropertyChangeMask is there for ServerTime.
        win_ = XCreateWindow(dpy_, root_, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, CWEventMask, &attrs);
        // Targets may read these properties to learn the offered actions and types; Enter itself
        // carries only text/uri-list.
        const long actions[] = { long(actionCopy_), long(actionMove_) };
        XChangeProperty(dpy_, win_, Intern("XdndActionList"), XA_ATOM, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*>(actions), 2);
        const long types[] = { long(uriList_) };
        XChangeProperty(dpy_, win_, Intern("XdndTypeList"), XA_ATOM, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*>(types), 1);
        // The selection is taken with a real server time, which Position and Drop then carry, so
        // CurrentTime counts as failure below.
        time_ = ServerTime();
        XSetSelectionOwner(dpy_, selection_, win_, time_);
        if (time_ == CurrentTime || XGetSelectionOwner(dpy_, selection_) != win_)
            return { DragOutcome::Failed, kDropEffectNone };
        return Follow();
    }

    // The server's time, from a property change on our window.
    Time ServerTime()
    {
        // Appending zero bytes leaves the property's value unchanged but still makes the server
        // send PropertyNotify stamped with its time. Other events read while waiting are dropped.
        const Atom prop = Intern("ZENDRA_TIME");
        XChangeProperty(dpy_, win_, prop, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XFlush(dpy_);
        const auto end = Clock::now() + std::chrono::milliseconds(options_.waitMs);
        while (Clock::now() < end) {
            while (XPending(dpy_) > 0) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                if (ev.type == PropertyNotify && ev.xproperty.window == win_ && ev.xproperty.atom == prop)
                    return ev.xproperty.time;
            }
            WaitForInput(10);
        }
        return CurrentTime;
    }

    // Follows the pointer until the button is let go, then drops or leaves.
    std::pair<DragOutcome, uint32_t> Follow()
    {
        // releasing latches once the button is seen up. From then on the pointer is not read
        // again, and the loop only waits for the status of the last Position before dropping or
        // leaving.
        bool releasing = false;
        int x = 0, y = 0;
        for (;;) {
            HandleEvents();
            if (cancel_)
                return Leave(DragOutcome::Cancelled);
            if (!releasing) {
                ::Window rootOut = 0, child = 0;
                int wx = 0, wy = 0;
                unsigned mask = 0;
                // XQueryPointer returns false when the pointer is on another screen; the drag then
                // ends as cancelled.
                if (!XQueryPointer(dpy_, root_, &rootOut, &child, &x, &y, &wx, &wy, &mask))
                    return Leave(DragOutcome::Cancelled);
                if (EscapeDown())
                    return Leave(DragOutcome::Cancelled);
                const bool shift = (mask & ShiftMask) != 0;
                const bool moveAllowed = (options_.allowedEffects & kDropEffectMove) != 0;
                const bool copyAllowed = (options_.allowedEffects & kDropEffectCopy) != 0;
                // Shift with move allowed gives move, and so does a set of effects without copy;
                // otherwise the action is copy. For example, allowedEffects 2 gives move without
                // Shift.
                action_ = (shift && moveAllowed) || !copyAllowed ? actionMove_ : actionCopy_;
                releasing = (mask & Button1Mask) == 0;
                // looked_ forces a lookup on the first pass, whatever the pointer's position.
                if (x != lastX_ || y != lastY_ || !looked_) {
                    looked_ = true;
                    lastX_ = x;
                    lastY_ = y;
                    MoveTo(FindTarget(x, y));
                }
            }
            // A missed deadline counts as a refusal for now. statusTimedOut_ makes a release
            // report TimedOut, and a late status still clears it in HandleEvents.
            if (statusPending_ && Clock::now() > statusDeadline_) {
                statusPending_ = false;
                accepted_ = false;
                statusTimedOut_ = true;
            }
            // At most one Position is in flight. The next one goes out only after a status arrives
            // or its deadline passes, and only when the point or the action changed.
            const bool sentHere = sentX_ == x && sentY_ == y && sentAction_ == action_;
            if (target_.window && !statusPending_ && !sentHere)
                SendPosition(x, y);
            // A drop happens only once the last Position sent is for the release point and its
            // status has come back, so accepted_ answers that exact spot.
            if (releasing && !statusPending_ && (!target_.window || (sentX_ == x && sentY_ == y))) {
                if (!target_.window)
                    return { DragOutcome::Refused, kDropEffectNone };
                if (!accepted_)
                    return Leave(statusTimedOut_ ? DragOutcome::TimedOut : DragOutcome::Refused);
                return Drop();
            }
            WaitForInput(options_.pollMs);
        }
    }

    bool EscapeDown()
    {
        if (escape_ == 0)
            return false;
        char keys[32] = {};
        XQueryKeymap(dpy_, keys);
        // XQueryKeymap fills 32 bytes with one bit per keycode; keycode 9 is byte 1, bit 1.
        return (keys[escape_ / 8] >> (escape_ % 8)) & 1;
    }

    // Flushes so requests reach the server, and returns at once when events are already queued.
    // Otherwise it sleeps up to ms on the connection or the wake descriptor, and drains the
    // counter so the next poll does not return immediately.
    void WaitForInput(int ms)
    {
        XFlush(dpy_);
        if (XEventsQueued(dpy_, QueuedAfterFlush) > 0)
            return;
        pollfd fds[2] = { { ConnectionNumber(dpy_), POLLIN, 0 }, { wakeFd_, POLLIN, 0 } };
        poll(fds, 2, ms);
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            if (read(wakeFd_, &count, sizeof count) < 0) {
            }
        }
    }

    // A window's one WINDOW / ATOM value; 0 when it has none.
    long ReadLong(::Window w, Atom property, Atom type)
    {
        Atom actual = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        long value = 0;
        // Asks for one 32-bit item of exactly `type`; any other type, format or an empty property
        // leaves 0.
        if (XGetWindowProperty(dpy_, w, property, 0, 1, False, type, &actual, &format, &items, &after, &data) == Success
            && data && actual == type && format == 32 && items >= 1)
            value = reinterpret_cast<const long*>(data)[0];
        if (data)
            XFree(data);
        return value;
    }

    // The XdndAware window under a screen point: from the top level down.
    DropTarget FindTarget(int x, int y)
    {
        ::Window w = root_;
        // Descends from the root through the child under the point, skipping the root itself. It
        // stops at our own window, at a leaf or after 64 levels, and the first XdndAware window
        // from the top wins.
        for (int depth = 0; depth < 64; ++depth) {
            int lx = 0, ly = 0;
            ::Window child = 0;
            if (!XTranslateCoordinates(dpy_, root_, w, x, y, &lx, &ly, &child))
                break;
            if (w != root_) {
                const DropTarget t = AwareTarget(w);
                if (t.window)
                    return t;
            }
            if (child == None || child == win_)
                break;
            w = child;
        }
        return {};
    }

    DropTarget AwareTarget(::Window w)
    {
        ::Window proxy = static_cast<::Window>(ReadLong(w, proxy_, XA_WINDOW));
        // A proxy counts only when it names itself too (a stale property may name anything).
        if (proxy && static_cast<::Window>(ReadLong(proxy, proxy_, XA_WINDOW)) != proxy)
            proxy = 0;
        // The version comes from a valid proxy, else from the window itself. Below 3, the window
        // is not a target.
        long version = proxy ? ReadLong(proxy, aware_, XA_ATOM) : 0;
        if (version == 0)
            version = ReadLong(w, aware_, XA_ATOM);
        if (version < 3)
            return {};
        return { w, proxy ? proxy : w, int(std::min<long>(version, kXdndVersion)) };
    }

    // Builds an XDND client message with our window in l[0]; its window field names the aware
    // window even when the event goes to a proxy. An empty event mask delivers it to the client
    // that made the destination window.
    void Send(Atom type, long l1, long l2, long l3, long l4)
    {
        XEvent ev {};
        ev.xclient.type = ClientMessage;
        ev.xclient.display = dpy_;
        ev.xclient.window = target_.window;
        ev.xclient.message_type = type;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = long(win_);
        ev.xclient.data.l[1] = l1;
        ev.xclient.data.l[2] = l2;
        ev.xclient.data.l[3] = l3;
        ev.xclient.data.l[4] = l4;
        XSendEvent(dpy_, target_.sendTo, False, NoEventMask, &ev);
        XFlush(dpy_);
    }

    // Does nothing for the same window. A Leave goes to the old target first, and the state is
    // reset so a status from the old target is not counted. The sent point returns to -1, so
    // Follow sends a Position at once.
    void MoveTo(const DropTarget& t)
    {
        if (t.window == target_.window)
            return;
        if (target_.window)
            Send(leave_, 0, 0, 0, 0);
        target_ = t;
        statusPending_ = false;
        accepted_ = false;
        statusTimedOut_ = false;
        sentX_ = sentY_ = -1;
        // Enter puts the version in the top byte, so 5 gives 0x05000000. One type is offered, so
        // l[2] holds it and the more-types bit stays clear.
        if (target_.window)
            Send(enter_, long(target_.version) << 24, long(uriList_), 0, 0);
    }

    void SendPosition(int x, int y)
    {
        // The packed point puts x in the high 16 bits and y in the low 16 bits, so (300, 200)
        // becomes 0x012C00C8.
        Send(position_, 0, (long(x) << 16) | (y & 0xFFFF), long(time_), long(action_));
        sentX_ = x;
        sentY_ = y;
        sentAction_ = action_;
        statusPending_ = true;
        statusDeadline_ = Clock::now() + std::chrono::milliseconds(options_.waitMs);
    }

    // Clears the target so nothing later is sent to it.
    std::pair<DragOutcome, uint32_t> Leave(DragOutcome outcome)
    {
        if (target_.window)
            Send(leave_, 0, 0, 0, 0);
        target_ = {};
        return { outcome, kDropEffectNone };
    }

    // Any action other than move or link, including an unknown one, counts as copy.
    uint32_t EffectOf(Atom action) const
    {
        if (action == actionMove_)
            return kDropEffectMove;
        if (action == actionLink_)
            return kDropEffectLink;
        return kDropEffectCopy;
    }

    // Drops, serves the data and waits for the target to finish.
    std::pair<DragOutcome, uint32_t> Drop()
    {
        // After Drop the target fetches the selection, so HandleEvents answers its requests while
        // it waits for Finished. The whole exchange shares one waitMs budget.
        Send(drop_, 0, long(time_), 0, 0);
        const auto end = Clock::now() + std::chrono::milliseconds(options_.waitMs);
        while (Clock::now() < end) {
            if (HandleEvents())
                return finishedAccepted_ ? std::pair { DragOutcome::Dropped, EffectOf(finishedAction_) }
                                         : std::pair { DragOutcome::Refused, kDropEffectNone };
            if (cancel_)
                return { DragOutcome::Cancelled, kDropEffectNone };
            WaitForInput(options_.pollMs);
        }
        return { DragOutcome::TimedOut, kDropEffectNone };
    }

    // Serves what came; true once the target said it finished.
    bool HandleEvents()
    {
        // Selection requests are served whatever the target. Client messages count only when they
        // have format 32, a current target exists and l[0] names that target or its proxy.
        bool finished = false;
        while (XPending(dpy_) > 0) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (ev.type == SelectionRequest) {
                Answer(ev.xselectionrequest);
                continue;
            }
            if (ev.type != ClientMessage || ev.xclient.format != 32 || !target_.window)
                continue;
            const ::Window from = static_cast<::Window>(ev.xclient.data.l[0]);
            if (from != target_.window && from != target_.sendTo)
                continue;
            if (ev.xclient.message_type == status_) {
                statusPending_ = false;
                statusTimedOut_ = false;
                accepted_ = (ev.xclient.data.l[1] & 1) != 0;
                // Before version 2 a status carries no action, so copy is assumed.
                statusAction_ = target_.version >= 2 ? Atom(ev.xclient.data.l[4]) : actionCopy_;
            } else if (ev.xclient.message_type == finished_) {
                finished = true;
                // Before version 5 Finished carries no result, so the last status stands for it.
                if (target_.version >= 5) {
                    finishedAccepted_ = (ev.xclient.data.l[1] & 1) != 0;
                    finishedAction_ = Atom(ev.xclient.data.l[2]);
                } else {
                    finishedAccepted_ = accepted_;
                    finishedAction_ = statusAction_;
                }
            }
        }
        return finished;
    }

    void Answer(const XSelectionRequestEvent& request)
    {
        // A reply is always sent, and a property of None refuses the request. Requests for another
        // selection or owner are refused.
        XEvent reply {};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = dpy_;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        // An old requestor names no property: the target's name is used.
        const Atom property = request.property != None ? request.property : request.target;
        reply.xselection.property = None;
        if (request.selection == selection_ && request.owner == win_) {
            if (request.target == targets_) {
                const long list[] = { long(targets_), long(uriList_), long(delete_) };
                XChangeProperty(dpy_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list), 3);
                reply.xselection.property = property;
            } else if (request.target == uriList_ && uris_.size() <= maxBytes_) {
                XChangeProperty(dpy_, request.requestor, property, uriList_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(uris_.data()), int(uris_.size()));
                reply.xselection.property = property;
            } else if (request.target == delete_) {
                // A target that moved the files asks us to delete "the data": they are already
                // gone from here, and deleting files by this request could only lose them.
                XChangeProperty(dpy_, request.requestor, property, null_, 32, PropModeReplace, nullptr, 0);
                reply.xselection.property = property;
            }
        }
        XSendEvent(dpy_, request.requestor, False, NoEventMask, &reply);
        XFlush(dpy_);
    }

    Display* dpy_;
    // The text/uri-list payload, built once from the paths.
    const std::string uris_;
    FileDragOptions options_;
    std::function<void()> ended_;
    int wakeFd_ = -1;
    std::thread thread_;
    // Set from any thread; read by the drag thread after each wake.
    std::atomic<bool> cancel_ { false };
    // Stays Running until Run stores the final result.
    std::atomic<DragOutcome> outcome_ { DragOutcome::Running };
    std::atomic<uint32_t> effect_ { kDropEffectNone };

    // Drag thread only.
    ::Window root_ = 0, win_ = 0;
    Atom aware_ = 0, proxy_ = 0, enter_ = 0, position_ = 0, status_ = 0, leave_ = 0, drop_ = 0, finished_ = 0;
    Atom selection_ = 0, actionCopy_ = 0, actionMove_ = 0, actionLink_ = 0, uriList_ = 0, targets_ = 0;
    Atom delete_ = 0, null_ = 0;
    KeyCode escape_ = 0;
    size_t maxBytes_ = 0;
    Time time_ = CurrentTime;
    DropTarget target_;
    // action_ is the action chosen now, sentAction_ the one in the last Position, statusAction_
    // the target's reply and finishedAction_ the final one.
    Atom action_ = 0, sentAction_ = 0, statusAction_ = 0, finishedAction_ = 0;
    bool looked_ = false;
    // A value of -1 means no point has been seen or sent.
    int lastX_ = -1, lastY_ = -1, sentX_ = -1, sentY_ = -1;
    bool statusPending_ = false, statusTimedOut_ = false, accepted_ = false, finishedAccepted_ = false;
    Clock::time_point statusDeadline_;
};

} // namespace

// Empty paths return null without touching the display, and an empty display name lets
// XOpenDisplay use its default. Each drag opens its own connection.
std::unique_ptr<FileDrag> FileDrag::StartX11(const std::string& displayName, std::vector<String16> paths,
    const FileDragOptions& options, std::function<void()> ended)
{
    if (paths.empty())
        return nullptr;
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display)
        return nullptr;
    return std::make_unique<X11FileDrag>(display, std::move(paths), options, std::move(ended));
}

} // namespace platform
