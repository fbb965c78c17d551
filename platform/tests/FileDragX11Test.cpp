// The XDND source against a small target window of the test's own on a private X server; the
// pointer is moved and pressed with xdotool.
#include "platform/Clipboard.h"
#include "platform/FileDrag.h"

#include "TestXServer.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace platform;

namespace {

using Clock = std::chrono::steady_clock;

// How the fake target answers.
enum class Answer { Accept, Refuse, Silent, NeverFinish };

// An XdndAware window at (100, 100), 200 x 200, served by a thread of its own. It records the
// messages it gets and, on a drop, fetches text/uri-list and finishes with `finishAction`.
class FakeTarget {
public:
    // Opens a connection of its own to `display`; the window spans (100, 100) to (300, 300), so
    // the tests' pointer at (20, 20) is outside it and at (150, 150) or (160, 170) inside. If the
    // display cannot be opened it returns at once with no window and no thread, which Ok() reports
    // and the destructor tolerates.
    FakeTarget(const std::string& display, Answer answer, bool viaProxy, const char* finishAction = "XdndActionCopy")
        : answer_(answer)
    {
        dpy_ = XOpenDisplay(display.c_str());
        if (!dpy_)
            return;
        const ::Window root = DefaultRootWindow(dpy_);
        win_ = XCreateSimpleWindow(dpy_, root, 100, 100, 200, 200, 0, 0, 0);
        // XdndAware carries the protocol version the target speaks; the first test also expects
        // the source's enter to name version 5.
        long version = 5;
        Atom aware = XInternAtom(dpy_, "XdndAware", False);
        if (viaProxy) {
            // The messages must go to the proxy, naming the window under the pointer.
            proxy_ = XCreateSimpleWindow(dpy_, root, -50, -50, 1, 1, 0, 0, 0);
            const Atom proxyAtom = XInternAtom(dpy_, "XdndProxy", False);
            XChangeProperty(dpy_, win_, proxyAtom, XA_WINDOW, 32, PropModeReplace,
                reinterpret_cast<unsigned char*>(&proxy_), 1);
            XChangeProperty(dpy_, proxy_, proxyAtom, XA_WINDOW, 32, PropModeReplace,
                reinterpret_cast<unsigned char*>(&proxy_), 1);
            XChangeProperty(dpy_, proxy_, aware, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&version), 1);
        } else {
            XChangeProperty(dpy_, win_, aware, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&version), 1);
        }
        XMapRaised(dpy_, win_);
        XSync(dpy_, False);
        finishAction_ = XInternAtom(dpy_, finishAction, False);
        // The serving thread starts only after the window and its properties are synced to the
        // server. From then on only that thread uses dpy_ until the destructor has joined it.
        thread_ = std::thread([this] { Serve(); });
    }

    // Stops and joins the thread before closing the display, because Serve keeps reading dpy_
    // until it sees stop_; the 10 ms poll in Serve bounds this wait.
    ~FakeTarget()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (dpy_)
            XCloseDisplay(dpy_);
    }

    bool Ok() const { return dpy_ != nullptr; }

    // The messages in order: "enter", "position", "leave", "drop".
    std::vector<std::string> Messages()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    std::string Uris()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return uris_;
    }
    // These three are atomics written by Serve and read by the test without the mutex.
    long EnterVersion() const { return enterVersion_; }
    bool EnterOffersUriList() const { return enterOffersUriList_; }
    bool NamedWindowRight() const { return namedWindowRight_; }
    std::string LastRequestedAction()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requestedAction_;
    }

    // Polls every 10 ms, copying the message list under the lock each time, until `message` has
    // been recorded or `timeout` passes. A message recorded before the call counts too, so this
    // checks presence, not arrival after the call.
    bool WaitFor(const std::string& message, std::chrono::milliseconds timeout)
    {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            for (const auto& m : Messages())
                if (m == message)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    // Handles everything in one loop: XDND client messages to the target or its proxy, and the
    // SelectionNotify that answers the target's own request for the dropped data. `source` is
    // learnt from the enter message and used by every reply.
    void Serve()
    {
        const Atom enter = XInternAtom(dpy_, "XdndEnter", False);
        const Atom position = XInternAtom(dpy_, "XdndPosition", False);
        const Atom leave = XInternAtom(dpy_, "XdndLeave", False);
        const Atom drop = XInternAtom(dpy_, "XdndDrop", False);
        const Atom status = XInternAtom(dpy_, "XdndStatus", False);
        const Atom finished = XInternAtom(dpy_, "XdndFinished", False);
        const Atom selection = XInternAtom(dpy_, "XdndSelection", False);
        const Atom uriList = XInternAtom(dpy_, "text/uri-list", False);
        const Atom property = XInternAtom(dpy_, "FAKE_DROP", False);
        ::Window source = 0;
        // Builds an XDND reply to the source: data.l[0] always names win_ as the target, and the
        // other four longs are the message's own fields. With an empty event mask XSendEvent
        // delivers to the client that created `source`, and the flush sends the reply at once
        // instead of at the next Xlib call.
        auto send = [&](Atom type, long l1, long l2, long l3, long l4) {
            XEvent ev {};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = source;
            ev.xclient.message_type = type;
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = long(win_);
            ev.xclient.data.l[1] = l1;
            ev.xclient.data.l[2] = l2;
            ev.xclient.data.l[3] = l3;
            ev.xclient.data.l[4] = l4;
            XSendEvent(dpy_, source, False, NoEventMask, &ev);
            XFlush(dpy_);
        };
        auto note = [&](const char* what) {
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back(what);
        };
        while (!stop_) {
            while (XPending(dpy_) > 0) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                // The answer to the XConvertSelection made on a drop. The data is read from win_'s
                // FAKE_DROP property, and only a text/uri-list value is kept.
                if (ev.type == SelectionNotify && ev.xselection.property == property) {
                    Atom type = None;
                    int format = 0;
                    unsigned long items = 0, after = 0;
                    unsigned char* data = nullptr;
                    // Asks for up to 1 << 20 32-bit units and deletes the property after reading
                    // (the True argument). For 8-bit data `items` is the byte count, so the text
                    // is copied by length and needs no terminator.
                    XGetWindowProperty(dpy_, win_, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items,
                        &after, &data);
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        if (data && type == uriList)
                            uris_.assign(reinterpret_cast<char*>(data), items);
                    }
                    if (data)
                        XFree(data);
                    // XdndFinished with l[1] = 1 says the drop was accepted, and l[2] names the
                    // action done. The source's Effect follows this action, so the Shift case
                    // finishes with XdndActionMove to get kDropEffectMove. NeverFinish leaves the
                    // source waiting until its answer wait runs out.
                    if (answer_ != Answer::NeverFinish)
                        send(finished, 1, long(finishAction_), 0, 0);
                    continue;
                }
                if (ev.type != ClientMessage)
                    continue;
                // Each XDND message should name win_, even when it arrives through the proxy; one
                // that names another window clears the flag for good.
                if (ev.xclient.window != win_)
                    namedWindowRight_ = false;
                const Atom type = ev.xclient.message_type;
                if (type == enter) {
                    note("enter");
                    source = ::Window(ev.xclient.data.l[0]);
                    // The source's version is in the top byte of l[1], and bit 0 of l[1] means
                    // more than three types, listed elsewhere. The uri-list check requires
                    // text/uri-list as the first of the three types in the message and that bit
                    // unset.
                    enterVersion_ = ev.xclient.data.l[1] >> 24;
                    enterOffersUriList_ = Atom(ev.xclient.data.l[2]) == uriList && !(ev.xclient.data.l[1] & 1);
                } else if (type == position) {
                    note("position");
                    {
                        // l[4] of a position message is the action the source asks for; its name
                        // is kept so the tests can tell Copy from Move.
                        char* name = XGetAtomName(dpy_, Atom(ev.xclient.data.l[4]));
                        std::lock_guard<std::mutex> lock(mutex_);
                        requestedAction_ = name ? name : "";
                        if (name)
                            XFree(name);
                    }
                    // Accept and NeverFinish answer with accept bit 1 and Refuse with 0, and both
                    // echo the requested action in l[4]. Silent sends nothing, so the source gets
                    // no status at all.
                    if (answer_ != Answer::Silent)
                        send(status, answer_ == Answer::Refuse ? 0 : 1, 0, 0, ev.xclient.data.l[4]);
                } else if (type == leave) {
                    note("leave");
                } else if (type == drop) {
                    note("drop");
                    // Requests XdndSelection as text/uri-list into win_'s FAKE_DROP property,
                    // using the time stamp in l[2] of the drop. The data comes back later as the
                    // SelectionNotify handled above.
                    XConvertSelection(dpy_, selection, uriList, property, win_, Time(ev.xclient.data.l[2]));
                    XFlush(dpy_);
                }
            }
            // Waits up to 10 ms for input on the connection, so stop_ is seen within about that
            // time even when no events come.
            pollfd fd { ConnectionNumber(dpy_), POLLIN, 0 };
            poll(&fd, 1, 10);
        }
    }

    Answer answer_;
    Display* dpy_ = nullptr;
    ::Window win_ = 0, proxy_ = 0;
    Atom finishAction_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_ { false };
    std::mutex mutex_;
    std::vector<std::string> messages_;
    std::string uris_;
    std::string requestedAction_;
    std::atomic<long> enterVersion_ { 0 };
    std::atomic<bool> enterOffersUriList_ { false };
    std::atomic<bool> namedWindowRight_ { true };
};

class FileDragX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a fresh X server with one 640 x 480 screen at 24 bits.
        ASSERT_TRUE(server_.Start("640x480x24")) << "Xvfb";
    }

    void Xdotool(const std::string& args)
    {
        // Runs xdotool against the private server. Its output goes to tool-messages.log in TMPDIR,
        // or in the current folder when TMPDIR is unset, and any non-zero exit status fails the
        // assertion, naming the arguments.
        const std::string command = "DISPLAY=" + server_.Name() + " xdotool " + args + " >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << args;
    }

    // Starts a drag with the button held at (20, 20), outside the target.
    std::unique_ptr<FileDrag> Begin(std::vector<String16> paths, int waitMs = 2000)
    {
        // The button is pressed before StartX11 because a drag started without it held ends at
        // once as Refused, as the last test shows.
        Xdotool("mousemove 20 20 mousedown 1");
        FileDragOptions options;
        options.waitMs = waitMs;
        // The callback only raises a flag, so a test can check it was called; the first test
        // resets the flag for each case.
        auto drag = FileDrag::StartX11(server_.Name(), std::move(paths), options, [this] { ended_ = true; });
        return drag;
    }

    // Polls Outcome every 10 ms; returns true once the drag has left Running, false if `timeout`
    // passes first.
    static bool WaitEnd(FileDrag& drag, std::chrono::milliseconds timeout)
    {
        const auto end = Clock::now() + timeout;
        while (drag.Outcome() == DragOutcome::Running && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return drag.Outcome() != DragOutcome::Running;
    }

    testx::XServer server_;
    std::atomic<bool> ended_ { false };
};

TEST_F(FileDragX11Test, ADropHandsTheTargetTheFilesAsAUriListAndReportsItsAction)
{
    struct Case {
        const char* name;
        bool shift;
        bool viaProxy;
        const char* targetAction;
        const char* wantRequested;
        uint32_t wantEffect;
    };
    const Case cases[] = {
        { "plain drag asks for a copy", false, false, "XdndActionCopy", "XdndActionCopy", kDropEffectCopy },
        { "Shift asks for a move, the target moves", true, false, "XdndActionMove", "XdndActionMove", kDropEffectMove },
        { "through a proxy window", false, true, "XdndActionCopy", "XdndActionCopy", kDropEffectCopy },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new FakeTarget. It is destroyed, with its thread and window, at the end
        // of its iteration, before the next case starts.
        FakeTarget target(server_.Name(), Answer::Accept, c.viaProxy, c.targetAction);
        ASSERT_TRUE(target.Ok());
        // A space, a non-ASCII letter and a byte that is no UTF-8 (kept as U+DCFF) in names.
        std::vector<String16> paths { u"/photos/a b.jpg", u"/photos/\u00e9t\u00e9.jpg", u"/photos/x\xDCFF.png" };
        // Reset for each case, so a callback from an earlier drag cannot satisfy this one's check.
        ended_ = false;
        auto drag = Begin(paths);
        ASSERT_TRUE(drag);
        // Shift is held before the pointer reaches the target, so every position already asks for
        // a move.
        if (c.shift)
            Xdotool("keydown shift");
        // Moving into the target makes the source send enter, then position. The second move sends
        // at least one more position, and the 100 ms pause gives the target time to answer it
        // before the release.
        Xdotool("mousemove 150 150");
        ASSERT_TRUE(target.WaitFor("position", std::chrono::seconds(5)));
        Xdotool("mousemove 160 170");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Xdotool("mouseup 1");
        ASSERT_TRUE(WaitEnd(*drag, std::chrono::seconds(5)));
        if (c.shift)
            Xdotool("keyup shift");
        EXPECT_EQ(drag->Outcome(), DragOutcome::Dropped);
        EXPECT_EQ(drag->Effect(), c.wantEffect);
        EXPECT_TRUE(ended_.load());
        EXPECT_EQ(target.LastRequestedAction(), c.wantRequested);
        EXPECT_EQ(target.EnterVersion(), 5);
        EXPECT_TRUE(target.EnterOffersUriList());
        EXPECT_TRUE(target.NamedWindowRight());
        // Each path becomes a file URI ended by CRLF: the space is %20, é is its two UTF-8 bytes
        // C3 A9, each escaped, and U+DCFF comes back as the single raw byte FF, escaped as %FF.
        EXPECT_EQ(target.Uris(), "file:///photos/a%20b.jpg\r\nfile:///photos/%C3%A9t%C3%A9.jpg\r\nfile:///photos/x%FF.png\r\n");
        const std::vector<std::string> got = target.Messages();
        // Enter, one position and drop are the least a drop needs. Everything between the first
        // and last message must be position, so no leave came during the drag.
        ASSERT_GE(got.size(), 3u);
        EXPECT_EQ(got.front(), "enter");
        EXPECT_EQ(got.back(), "drop");
        for (size_t i = 1; i + 1 < got.size(); ++i)
            EXPECT_EQ(got[i], "position") << i;
    }
}

TEST_F(FileDragX11Test, AReleaseWhereNothingTakesTheFilesEndsWithoutADrop)
{
    struct Case {
        const char* name;
        Answer answer;
        int waitMs;
        DragOutcome want;
    };
    // Silent and NeverFinish end only when the source's answer wait runs out, so they get 400 ms
    // to keep the test short.
    const Case cases[] = {
        { "the target refuses", Answer::Refuse, 2000, DragOutcome::Refused },
        { "the target never answers a position", Answer::Silent, 400, DragOutcome::TimedOut },
        { "the target never finishes", Answer::NeverFinish, 400, DragOutcome::TimedOut },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTarget target(server_.Name(), c.answer, false);
        ASSERT_TRUE(target.Ok());
        auto drag = Begin({ u"/photos/a.jpg" }, c.waitMs);
        ASSERT_TRUE(drag);
        Xdotool("mousemove 150 150");
        ASSERT_TRUE(target.WaitFor("position", std::chrono::seconds(5)));
        const auto released = Clock::now();
        Xdotool("mouseup 1");
        ASSERT_TRUE(WaitEnd(*drag, std::chrono::seconds(5)));
        // Bounded by the answer wait, not by the test's patience.
        EXPECT_LT(Clock::now() - released, std::chrono::milliseconds(c.waitMs + 1500));
        EXPECT_EQ(drag->Outcome(), c.want);
        EXPECT_EQ(drag->Effect(), kDropEffectNone);
        // The target reads its messages on its own thread: the last one may still be on its way.
        const bool dropped = c.answer == Answer::NeverFinish;
        EXPECT_TRUE(target.WaitFor(dropped ? "drop" : "leave", std::chrono::seconds(2)));
        const std::vector<std::string> got = target.Messages();
        EXPECT_EQ(std::find(got.begin(), got.end(), "drop") != got.end(), dropped);
        if (!dropped) {
            EXPECT_EQ(got.back(), "leave");
        }
    }
}

TEST_F(FileDragX11Test, EscapeOrCancelLeavesTheTarget)
{
    // Ends the drag once with the Escape key and once with Cancel(); both must end as Cancelled,
    // with a leave and no drop.
    for (const bool escape : { true, false }) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        FakeTarget target(server_.Name(), Answer::Accept, false);
        ASSERT_TRUE(target.Ok());
        auto drag = Begin({ u"/photos/a.jpg" });
        ASSERT_TRUE(drag);
        Xdotool("mousemove 150 150");
        ASSERT_TRUE(target.WaitFor("position", std::chrono::seconds(5)));
        if (escape)
            Xdotool("keydown Escape");
        else
            drag->Cancel();
        ASSERT_TRUE(WaitEnd(*drag, std::chrono::seconds(5)));
        // The key and the button are released only after the drag has ended, so neither release
        // can be what ends it, and the next iteration's mousedown starts from a released button.
        if (escape)
            Xdotool("keyup Escape");
        Xdotool("mouseup 1");
        EXPECT_EQ(drag->Outcome(), DragOutcome::Cancelled);
        EXPECT_TRUE(target.WaitFor("leave", std::chrono::seconds(2)));
        const std::vector<std::string> got = target.Messages();
        EXPECT_EQ(std::find(got.begin(), got.end(), "drop"), got.end());
    }
}

TEST_F(FileDragX11Test, ADragStartedWithoutTheButtonHeldEndsAtOnce)
{
    Xdotool("mousemove 20 20");
    // No mousedown came first, so the drag ends by itself as Refused; default options and a null
    // callback are accepted.
    auto drag = FileDrag::StartX11(server_.Name(), { u"/photos/a.jpg" }, {}, nullptr);
    ASSERT_TRUE(drag);
    ASSERT_TRUE(WaitEnd(*drag, std::chrono::seconds(3)));
    EXPECT_EQ(drag->Outcome(), DragOutcome::Refused);
    // StartX11 gives null for a display with no server behind it and for an empty path list.
    EXPECT_FALSE(FileDrag::StartX11(":9999", { u"/a.jpg" }, {}, nullptr));
    EXPECT_FALSE(FileDrag::StartX11(server_.Name(), {}, {}, nullptr));
}

} // namespace
