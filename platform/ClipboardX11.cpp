// The X11 CLIPBOARD selection. One own connection and one unmapped window, served by one own
// thread: the selection is answered even while the UI thread is busy, and no other Xlib
// connection of the program is touched. Callers hand requests to that thread and wait for the
// answer; every wait on another program there is bounded.
#include "platform/Clipboard.h"
#include "platform/TiffBytes.h"
#include "platform/X11Errors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string Utf16ToLatin1(StringView16 text)
{
    std::string out;
    for (char16_t c : text)
        out.push_back(c < 256 ? static_cast<char>(c) : '?');
    return out;
}

// Widens each byte to the code unit of the same value, so byte 0xE9 becomes U+00E9; no byte is
// rejected.
String16 Latin1ToUtf16(std::string_view text)
{
    String16 out;
    for (unsigned char c : text)
        out.push_back(c);
    return out;
}

// "copy" or "cut", then one URI a line.
std::string BuildGnomeCopiedFiles(const std::vector<String16>& paths, bool cut)
{
    // Each \r\n-terminated line of the URI list is moved behind a \n after the leading word. Two
    // copied paths give "copy", newline, first URI, newline, second URI, with no newline at the
    // end.
    std::string uris = BuildUriList(paths);
    std::string out = cut ? "cut" : "copy";
    size_t pos = 0;
    while (pos < uris.size()) {
        const size_t end = uris.find("\r\n", pos);
        out += "\n" + uris.substr(pos, end - pos);
        pos = end + 2;
    }
    return out;
}

// One outgoing incremental answer: the bytes owed to one requestor property and how far they have
// been sent. It also holds the time by which the requestor must ask for the next piece before
// ExpireTransfers drops it.
struct Transfer {
    Window requestor = 0;
    Atom property = 0;
    Atom type = 0;
    // These bytes are shared with the conversion cache, so they outlive a later change or loss of
    // ownership while the transfer still runs.
    std::shared_ptr<const std::vector<uint8_t>> data;
    // Count of bytes already written to the requestor, and so the start of the next piece.
    size_t offset = 0;
    bool finished = false; // the closing zero-length piece was written
    Clock::time_point deadline;
};

// Public calls queue a task through Run, and the clipboard thread runs it in Loop between rounds
// of server events. Dispatch answers other programs' requests from owned_ through Convert and
// WriteTarget.
class X11Clipboard final : public Clipboard {
public:
    // waitMs bounds each single wait on another program and is raised to at least 50 ms. The
    // display given here belongs to the object from now on and is closed in the destructor.
    X11Clipboard(Display* display, int waitMs)
        : dpy_(display)
        , waitMs_(std::max(50, waitMs))
    {
        AddOurX11Display(dpy_);
        XSetWindowAttributes attrs {};
        attrs.event_mask = PropertyChangeMask;
        // An input-only 1x1 window that is never mapped. It owns the selection and receives
        // converted data on its properties. Its PropertyChangeMask delivers the notifications that
        // ServerTime and incremental receives wait for.
        win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
            CopyFromParent, CWEventMask, &attrs);
        clipboard_ = Intern("CLIPBOARD");
        targets_ = Intern("TARGETS");
        timestamp_ = Intern("TIMESTAMP");
        incr_ = Intern("INCR");
        multiple_ = Intern("MULTIPLE");
        utf8_ = Intern("UTF8_STRING");
        textPlainUtf8_ = Intern("text/plain;charset=utf-8");
        png_ = Intern("image/png");
        bmp_ = Intern("image/bmp");
        uriList_ = Intern("text/uri-list");
        gnomeFiles_ = Intern("x-special/gnome-copied-files");
        transferProperty_ = Intern("ZENDRA_CLIPBOARD");
        timeProperty_ = Intern("ZENDRA_TIME");
        // A transfer piece stays well inside the largest request the server takes.
        long maxRequest = XExtendedMaxRequestSize(dpy_);
        if (maxRequest == 0)
            maxRequest = XMaxRequestSize(dpy_);
        // Request sizes count 4-byte units, so the classic limit of 65535 gives 262140 - 1024 =
        // 261116 bytes a piece, the 1024 leaving room for the request header. A larger extended
        // limit is held to 256 KiB and a small one raised to 4096.
        chunk_ = std::clamp<size_t>(size_t(maxRequest) * 4 - 1024, 4096, 256 * 1024);
        // Flushing sends the window and the interned atoms to the server before the thread starts
        // using the connection.
        XFlush(dpy_);
        // The eventfd counts wake-ups from callers. Loop polls it next to the X connection and
        // reads it back to zero.
        wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        thread_ = std::thread([this] { Loop(); });
    }

    ~X11Clipboard() override
    {
        // A lost display makes Xlib end the process from our own thread; the static
        // destructors then run there, and waiting for ourselves would never end.
        if (std::this_thread::get_id() == thread_.get_id()) {
            // Detaching keeps the joinable thread's destructor from ending the process; nothing
            // else is released on this path.
            thread_.detach();
            return;
        }
        // The hand-over and the quit flag are set on the clipboard thread, because the connection
        // and owned_ are only used there. Loop leaves right after this task, before reading more
        // events, so join then returns.
        Run<int>([this] {
            HandOverToManager();
            quit_ = true;
            return 0;
        });
        thread_.join();
        // Teardown comes after join, so the thread no longer uses the connection or window when
        // they are destroyed.
        if (wakeFd_ >= 0)
            close(wakeFd_);
        XDestroyWindow(dpy_, win_);
        XCloseDisplay(dpy_);
        RemoveOurX11Display(dpy_);
    }

    // Items are checked on the caller's thread before anything is queued. A zero format or an
    // oversized block refuses the whole set and leaves the current contents as they were. An empty
    // set still takes ownership, with only TARGETS, TIMESTAMP and MULTIPLE to give; that is what
    // Empty does.
    bool SetContents(std::vector<ClipboardItem> items) override
    {
        for (const ClipboardItem& item : items)
            if (item.format == 0 || item.data.size() > kMaxClipboardBytes)
                return false;
        return Run<bool>([this, items = std::move(items)]() mutable { return TakeOwnership(std::move(items)); });
    }

    bool Empty() override { return SetContents({}); }

    // While we own the selection, the answer comes from our own blocks, including the 8-bit text
    // made from Unicode text. Otherwise the owner's TARGETS list is fetched, and true means it
    // offers at least one target that TargetsFor maps to this format. An owner that lists nothing
    // gives false here, though GetData may still get the block by trying target by target.
    bool HasFormat(uint32_t format) override
    {
        return Run<bool>([this, format] {
            if (IsOwner())
                return OwnedBlock(format).has_value();
            const std::vector<Atom> offered = FetchTargets();
            for (Atom a : TargetsFor(format))
                if (std::find(offered.begin(), offered.end(), a) != offered.end())
                    return true;
            return false;
        });
    }

    std::optional<std::vector<uint8_t>> GetData(uint32_t format) override
    {
        // The owner path returns a copy of the stored block. Otherwise FetchFormat asks the
        // current owner, which can take several bounded waits.
        return Run<std::optional<std::vector<uint8_t>>>([this, format] {
            if (IsOwner())
                return OwnedBlock(format);
            return FetchFormat(format);
        });
    }

    ClipboardStats Stats() const override
    {
        ClipboardStats s;
        // The counters are atomics, so Stats may be read from any thread without going through
        // Run.
        s.incrementalSends = incrementalSends_.load();
        s.incrementalReceives = incrementalReceives_.load();
        return s;
    }

private:
    // Passing False creates the atom when the server does not know the name yet, so a valid atom
    // always comes back.
    Atom Intern(const char* name) { return XInternAtom(dpy_, name, False); }

    // Runs fn on the clipboard thread and waits for its result.
    template <class R> R Run(std::function<R()> fn)
    {
        // std::function needs a copyable target and packaged_task is not copyable, so the task
        // lives behind a shared_ptr that the queued lambda copies. An exception thrown by fn
        // reaches the caller through result.get(). Called on the clipboard thread itself, the task
        // would wait behind the running one and get would never return.
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
        std::future<R> result = task->get_future();
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            queue_.push_back([task] { (*task)(); });
        }
        const uint64_t one = 1;
        // Adding one to the eventfd wakes the poll in Loop. Several writes before it reads leave a
        // single wake-up, which is enough because the queue is drained whole each time.
        if (write(wakeFd_, &one, sizeof one) < 0) {
        }
        return result.get();
    }

    void Loop()
    {
        // Each round runs queued calls first, then every event already waiting, then the expiry of
        // stalled outgoing transfers, and only then sleeps.
        while (!quit_) {
            for (;;) {
                std::function<void()> task;
                {
                    std::lock_guard<std::mutex> lock(queueMutex_);
                    if (queue_.empty())
                        break;
                    task = std::move(queue_.front());
                    queue_.pop_front();
                }
                task();
            }
            // quit_ is set by the destructor's task. Leaving before the event loop means no event
            // is served after the hand-over.
            if (quit_)
                break;
            while (XPending(dpy_) > 0) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                Dispatch(ev);
            }
            ExpireTransfers();
            // Events Xlib has read already would not wake the poll.
            if (XEventsQueued(dpy_, QueuedAfterFlush) > 0)
                continue;
            // Slot 0 is the X connection and slot 1 the eventfd. Only the second is checked
            // afterwards, because the next round reads X events anyway.
            pollfd fds[2] = { { ConnectionNumber(dpy_), POLLIN, 0 }, { wakeFd_, POLLIN, 0 } };
            // Idle, it sleeps until the server or a caller has something: no timer wake-ups.
            poll(fds, 2, transfers_.empty() ? -1 : 100);
            if (fds[1].revents & POLLIN) {
                uint64_t count = 0;
                // Reading resets the eventfd counter to zero; the count itself is not needed.
                if (read(wakeFd_, &count, sizeof count) < 0) {
                }
            }
        }
    }

    // Waits for an event that `match` accepts, serving every other event meanwhile.
    bool WaitFor(const std::function<bool(const XEvent&)>& match, XEvent& out, Clock::time_point deadline)
    {
        // Events that do not match go through Dispatch, so requests from other programs are
        // answered during the wait, including the program being waited for, instead of both sides
        // waiting on each other. The matching event is handed back without being dispatched.
        for (;;) {
            while (XPending(dpy_) > 0) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                if (match(ev)) {
                    out = ev;
                    return true;
                }
                Dispatch(ev);
            }
            // Polls in slices of at most 100 ms and rechecks the deadline after each. Returns
            // false once the deadline has passed with nothing matched.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd fd { ConnectionNumber(dpy_), POLLIN, 0 };
            poll(&fd, 1, static_cast<int>(std::min<long long>(left, 100)));
        }
    }

    // Every single wait on another program ends waitMs_ after it starts.
    Clock::time_point Deadline() const { return Clock::now() + std::chrono::milliseconds(waitMs_); }
    // A whole incremental receive: five waits (10 s by default), room for the largest block
    // between two programs on one display.
    int IncrementalLimitMs() const { return 5 * waitMs_; }

    // The server's time, from a property change on our window.
    Time ServerTime()
    {
        // Appending zero bytes leaves the property unchanged, but the server still sends a
        // PropertyNotify stamped with its current time. When that event arrives in time, its
        // timestamp, not CurrentTime, is what ownership is taken with.
        XChangeProperty(dpy_, win_, timeProperty_, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XFlush(dpy_);
        XEvent ev;
        const Window win = win_;
        const Atom prop = timeProperty_;
        if (WaitFor(
                [win, prop](const XEvent& e) {
                    return e.type == PropertyNotify && e.xproperty.window == win && e.xproperty.atom == prop;
                },
                ev, Deadline()))
            return ev.xproperty.time;
        // On timeout, ownership is taken with CurrentTime, and Answer then accepts requests of any
        // time.
        return CurrentTime;
    }

    // The cached flag is checked against the server, so an unread SelectionClear cannot make us
    // answer from stale blocks. When ownership is lost, the blocks and conversions are dropped.
    bool IsOwner()
    {
        if (!owner_)
            return false;
        if (XGetSelectionOwner(dpy_, clipboard_) != win_) {
            owner_ = false;
            owned_.clear();
            converted_.clear();
        }
        return owner_;
    }

    bool TakeOwnership(std::vector<ClipboardItem> items)
    {
        // Old blocks and every cached conversion go first. When items holds the same format twice,
        // the last one wins.
        owned_.clear();
        converted_.clear();
        for (ClipboardItem& item : items)
            owned_[item.format] = std::move(item.data);
        const Time time = ServerTime();
        XSetSelectionOwner(dpy_, clipboard_, win_, time);
        // Ownership is read back from the server because XSetSelectionOwner reports nothing. The
        // call has no effect when its time is older than the selection's last change.
        owner_ = XGetSelectionOwner(dpy_, clipboard_) == win_;
        ownTime_ = time;
        if (!owner_) {
            owned_.clear();
            return false;
        }
        return true;
    }

    std::optional<std::vector<uint8_t>> OwnedBlock(uint32_t format)
    {
        // Returns a copy of the stored block. Asked for kCfText with only Unicode text stored, it
        // converts to UTF-8 and appends one NUL, so "hé" gives 3 bytes plus 0.
        auto it = owned_.find(format);
        if (it != owned_.end())
            return it->second;
        // As on Windows, 8-bit text is made from the Unicode text when asked for.
        if (format == kCfText) {
            auto text = owned_.find(kCfUnicodeText);
            if (text != owned_.end()) {
                std::string utf8 = Utf16ToUtf8(ReadUnicodeTextBlock(text->second));
                std::vector<uint8_t> block(utf8.begin(), utf8.end());
                block.push_back(0);
                return block;
            }
        }
        return std::nullopt;
    }

    // The X targets that can give a block of this format, best first.
    std::vector<Atom> TargetsFor(uint32_t format)
    {
        // Text formats prefer UTF8_STRING, then the MIME UTF-8 type, then Latin-1 STRING. Pictures
        // prefer PNG to BMP. File lists prefer the GNOME list, which also carries cut or copy.
        switch (format) {
        case kCfUnicodeText:
        case kCfText:
            return { utf8_, textPlainUtf8_, XA_STRING };
        case kCfDib:
            return { png_, bmp_ };
        case kCfHdrop:
            return { gnomeFiles_, uriList_ };
        default:
            break;
        }
        // The preferred drop effect only exists on X as the first line of the GNOME file list.
        if (format == RegisterClipboardFormat(kPreferredDropEffect))
            return { gnomeFiles_ };
        // Any other format is looked up as the atom of its registered name; a format with no name
        // has no target.
        const String16 name = ClipboardFormatName(format);
        if (name.empty())
            return {};
        return { Intern(Utf16ToUtf8(name).c_str()) };
    }

    // What we offer for our own blocks, and the bytes of one target.
    std::vector<Atom> OfferedTargets()
    {
        // The three fixed targets come first and stay in that order; HandOverToManager removes
        // exactly these three by position.
        std::vector<Atom> list { targets_, timestamp_, multiple_ };
        const uint32_t dropEffect = RegisterClipboardFormat(kPreferredDropEffect);
        for (const auto& [format, data] : owned_) {
            if (format == kCfUnicodeText || format == kCfText) {
                list.insert(list.end(), { utf8_, textPlainUtf8_, XA_STRING });
            } else if (format == kCfDib) {
                list.insert(list.end(), { png_, bmp_ });
            } else if (format == kCfHdrop) {
                list.insert(list.end(), { uriList_, gnomeFiles_ });
            } else if (format != dropEffect) {
                const String16 name = ClipboardFormatName(format);
                if (!name.empty())
                    list.push_back(Intern(Utf16ToUtf8(name).c_str()));
            }
        }
        // Sorting and removing duplicates from the fourth entry on keeps one copy of each text
        // target when both text formats are stored.
        std::sort(list.begin() + 3, list.end());
        list.erase(std::unique(list.begin() + 3, list.end()), list.end());
        return list;
    }

    std::shared_ptr<const std::vector<uint8_t>> Convert(Atom target)
    {
        // Each target is converted once per set of blocks; the cache is emptied when blocks are
        // replaced or ownership is lost. A failed conversion is not cached, so it is tried again
        // on the next request.
        auto cached = converted_.find(target);
        if (cached != converted_.end())
            return cached->second;
        std::optional<std::vector<uint8_t>> bytes;
        auto block = [this](uint32_t f) -> const std::vector<uint8_t>* {
            auto it = owned_.find(f);
            return it == owned_.end() ? nullptr : &it->second;
        };
        auto asBytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
        // Unicode text is preferred; 8-bit text is read up to its first NUL as UTF-8. STRING gets
        // Latin-1 with '?' for anything outside it, the two UTF-8 targets get UTF-8, and none gets
        // a closing NUL.
        if (target == utf8_ || target == textPlainUtf8_ || target == XA_STRING) {
            String16 text;
            if (const auto* u = block(kCfUnicodeText)) {
                text = ReadUnicodeTextBlock(*u);
            } else if (const auto* t = block(kCfText)) {
                const auto end = std::find(t->begin(), t->end(), uint8_t(0));
                text = Utf8ToUtf16(std::string(t->begin(), end));
            } else {
                return nullptr;
            }
            bytes = asBytes(target == XA_STRING ? Utf16ToLatin1(text) : Utf16ToUtf8(text));
        } else if (target == png_ || target == bmp_) {
            const auto* dib = block(kCfDib);
            if (!dib)
                return nullptr;
            if (target == png_) {
                auto picture = ReadDibBlock(*dib);
                if (!picture)
                    return nullptr;
                bytes = EncodePicturePng(*picture);
                if (bytes->empty())
                    return nullptr;
            } else {
                // A BMP file is the DIB behind a 14-byte file header.
                const uint64_t size = 14 + uint64_t(dib->size());
                // A DIB shorter than a 40-byte info header is refused, and so is one whose file
                // would pass the size limit.
                if (dib->size() < 40 || size > kMaxClipboardBytes)
                    return nullptr;
                // The first field of the DIB is its header size; a value past the block's end is
                // refused.
                const uint32_t header = Le32(dib->data());
                const uint16_t compression = Le16(dib->data() + 16);
                if (header > dib->size())
                    return nullptr;
                // Pixels start after the file header, the info header and, for a 40-byte header
                // with compression 3, three 4-byte colour masks: 14 + 40 + 12 = 66.
                const uint32_t offset = 14 + header + (header == 40 && compression == 3 ? 12 : 0);
                // The file header is "BM", then the file size, four reserved zero bytes and the
                // pixel offset, each number written low byte first. A 1000-byte DIB gives a size
                // of 1014.
                std::vector<uint8_t> file { 'B', 'M' };
                for (int i = 0; i < 4; ++i)
                    file.push_back(uint8_t(size >> (8 * i)));
                file.insert(file.end(), { 0, 0, 0, 0 });
                for (int i = 0; i < 4; ++i)
                    file.push_back(uint8_t(offset >> (8 * i)));
                file.insert(file.end(), dib->begin(), dib->end());
                bytes = std::move(file);
            }
        } else if (target == uriList_ || target == gnomeFiles_) {
            const auto* drop = block(kCfHdrop);
            if (!drop)
                return nullptr;
            auto paths = ReadDropFilesBlock(*drop);
            if (!paths)
                return nullptr;
            if (target == uriList_) {
                bytes = asBytes(BuildUriList(*paths));
            } else {
                // The GNOME list says "cut" only when the drop-effect block starts with
                // kDropEffectMove as a 32-bit value whose upper three bytes are zero. A missing or
                // shorter block means "copy".
                const auto* effect = block(RegisterClipboardFormat(kPreferredDropEffect));
                const bool cut = effect && effect->size() >= 4 && (*effect)[0] == kDropEffectMove && (*effect)[1] == 0
                    && (*effect)[2] == 0 && (*effect)[3] == 0;
                bytes = asBytes(BuildGnomeCopiedFiles(*paths, cut));
            }
        } else {
            // Any other target is matched by name: its atom name is registered as a clipboard
            // format. The stored block of that format, if any, is given unchanged.
            char* name = XGetAtomName(dpy_, target);
            if (!name)
                return nullptr;
            const uint32_t format = RegisterClipboardFormat(Utf8ToUtf16(name));
            XFree(name);
            if (const auto* raw = block(format))
                bytes = *raw;
        }
        if (!bytes)
            return nullptr;
        // Made shared so the cache and any incremental transfer hold the same bytes.
        auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
        converted_[target] = shared;
        return shared;
    }

    void Dispatch(const XEvent& ev)
    {
        // Selection requests are answered at once, and losing CLIPBOARD drops our blocks. A
        // deleted property may be the next step of an outgoing incremental transfer.
        if (ev.type == SelectionRequest) {
            Answer(ev.xselectionrequest);
        } else if (ev.type == SelectionClear) {
            if (ev.xselectionclear.window == win_ && ev.xselectionclear.selection == clipboard_) {
                owner_ = false;
                owned_.clear();
                converted_.clear();
            }
        } else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) {
            ContinueTransfer(ev.xproperty.window, ev.xproperty.atom);
        }
    }

    void Answer(const XSelectionRequestEvent& req)
    {
        // The reply's property stays None, which tells the requestor it was refused, unless a
        // target is written below.
        XEvent reply {};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = req.display;
        reply.xselection.requestor = req.requestor;
        reply.xselection.selection = req.selection;
        reply.xselection.target = req.target;
        reply.xselection.time = req.time;
        reply.xselection.property = None;
        // Old clients leave the property None and mean the target's name.
        const Atom property = req.property == None ? req.target : req.property;
        // A request is served only while we own CLIPBOARD and only when it is not older than our
        // ownership. CurrentTime on either side skips the time check.
        const bool valid = owner_ && req.owner == win_ && req.selection == clipboard_
            && (req.time == CurrentTime || ownTime_ == CurrentTime || req.time >= ownTime_);
        if (valid && req.target == multiple_) {
            // MULTIPLE needs a real property, since the pairs are read from it; the fallback to
            // the target's name does not apply.
            if (req.property != None && AnswerMultiple(req.requestor, req.property))
                reply.xselection.property = req.property;
        } else if (valid && WriteTarget(req.requestor, req.target, property, true)) {
            reply.xselection.property = property;
        }
        // Sent with an empty event mask, so it goes to the client that created the requestor
        // window. The flush sends it before any later wait.
        XSendEvent(dpy_, req.requestor, False, NoEventMask, &reply);
        XFlush(dpy_);
    }

    // Puts one target's bytes on the requestor's property: at once, or in pieces when large
    // and `allowPieces`. False when we cannot give that target.
    bool WriteTarget(Window requestor, Atom target, Atom property, bool allowPieces)
    {
        // TARGETS is written as 32-bit atoms. Xlib takes format-32 data as an array of long, hence
        // the copy into longs.
        if (target == targets_) {
            const std::vector<Atom> list = OfferedTargets();
            std::vector<long> values(list.begin(), list.end());
            XChangeProperty(dpy_, requestor, property, XA_ATOM, 32, PropModeReplace,
                reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
            return true;
        }
        if (target == timestamp_) {
            const long time = static_cast<long>(ownTime_);
            XChangeProperty(dpy_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                reinterpret_cast<const unsigned char*>(&time), 1);
            return true;
        }
        // MULTIPLE nested inside MULTIPLE is refused.
        if (target == multiple_)
            return false;
        auto data = Convert(target);
        if (!data)
            return false;
        // A block of up to one chunk is written in a single request; larger ones become
        // incremental when allowed.
        if (data->size() <= chunk_) {
            XChangeProperty(dpy_, requestor, property, target, 8, PropModeReplace, data->data(),
                static_cast<int>(data->size()));
            return true;
        }
        if (!allowPieces)
            return false;
        // Large: announce the size, then one piece each time the requestor deletes the
        // property, and an empty piece at the end.
        XSelectInput(dpy_, requestor, PropertyChangeMask);
        // The INCR property holds the total size. Sending starts only when the requestor deletes
        // it, which ContinueTransfer sees through the PropertyChangeMask selected on the
        // requestor's window.
        const long size = static_cast<long>(data->size());
        XChangeProperty(dpy_, requestor, property, incr_, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*>(&size), 1);
        Transfer t;
        t.requestor = requestor;
        t.property = property;
        t.type = target;
        t.data = data;
        // The requestor has one wait to delete the INCR property before ExpireTransfers drops the
        // transfer.
        t.deadline = Deadline();
        transfers_.push_back(std::move(t));
        ++incrementalSends_;
        return true;
    }

    // MULTIPLE: the requestor's property lists (target, property) pairs; each is answered on
    // its own property, and a pair we cannot give gets its target replaced by None.
    bool AnswerMultiple(Window requestor, Atom property)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // At most 1024 longs are read, which is 512 pairs. A longer list, items other than 32-bit,
        // or an odd count refuses the whole request.
        if (XGetWindowProperty(dpy_, requestor, property, 0, 1024, False, AnyPropertyType, &type, &format, &items,
                &after, &data)
                != Success
            || !data || format != 32 || after != 0 || items % 2 != 0) {
            if (data)
                XFree(data);
            return false;
        }
        std::vector<long> pairs(reinterpret_cast<const long*>(data), reinterpret_cast<const long*>(data) + items);
        XFree(data);
        for (size_t i = 0; i < pairs.size(); i += 2) {
            // Pieces would need one transfer per property; a large target is refused here.
            if (pairs[i + 1] == None || !WriteTarget(requestor, Atom(pairs[i]), Atom(pairs[i + 1]), false))
                pairs[i] = None;
        }
        // The list goes back with its own type, refused pairs marked by None in their target, so
        // the requestor can check each pair.
        XChangeProperty(dpy_, requestor, property, type, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
        return true;
    }

    // When a clipboard manager runs, it is asked to keep our blocks before we go, so what
    // was copied stays pasteable after the program ends. Bounded by one wait.
    void HandOverToManager()
    {
        // Nothing is handed over when we no longer own CLIPBOARD, own it with no blocks, or when
        // no program owns CLIPBOARD_MANAGER.
        if (!IsOwner() || owned_.empty())
            return;
        const Atom manager = Intern("CLIPBOARD_MANAGER");
        if (XGetSelectionOwner(dpy_, manager) == None)
            return;
        const Atom save = Intern("SAVE_TARGETS");
        std::vector<Atom> list = OfferedTargets();
        list.erase(list.begin(), list.begin() + 3); // not TARGETS, TIMESTAMP and MULTIPLE
        std::vector<long> values(list.begin(), list.end());
        // SAVE_TARGETS is requested with our property listing the targets to keep. The manager
        // then converts each of them from us, and Dispatch answers those requests inside the
        // WaitFor below. The wait ends on the manager's SelectionNotify or at the deadline, and
        // its outcome is not used.
        XChangeProperty(dpy_, win_, transferProperty_, XA_ATOM, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
        XConvertSelection(dpy_, manager, save, transferProperty_, win_, CurrentTime);
        XFlush(dpy_);
        XEvent ev {};
        const Window win = win_;
        WaitFor(
            [win, manager](const XEvent& e) {
                return e.type == SelectionNotify && e.xselection.requestor == win && e.xselection.selection == manager;
            },
            ev, Deadline());
    }

    void ContinueTransfer(Window window, Atom property)
    {
        // Only the transfer for this window and property moves on; deletes of other properties are
        // ignored.
        for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
            if (it->requestor != window || it->property != property)
                continue;
            if (it->finished) {
                EndTransfer(it);
                XFlush(dpy_);
                return;
            }
            // Each delete gets the next piece, the first delete being that of the INCR property.
            // With chunk_ at 262144, 600000 bytes go as 262144, 262144 and 75712, then an empty
            // piece that ends the transfer.
            const size_t piece = std::min(chunk_, it->data->size() - it->offset);
            XChangeProperty(dpy_, window, property, it->type, 8, PropModeReplace, it->data->data() + it->offset,
                static_cast<int>(piece));
            it->offset += piece;
            it->finished = piece == 0;
            // Each piece restarts the wait, so only a stall between two pieces ends a transfer
            // early.
            it->deadline = Deadline();
            if (it->finished)
                EndTransfer(it);
            XFlush(dpy_);
            return;
        }
    }

    // Stops watching the requestor's properties unless another transfer still goes to it.
    std::vector<Transfer>::iterator EndTransfer(std::vector<Transfer>::iterator it)
    {
        // Erasing invalidates the iterator, so the one after the erased transfer is returned for
        // loops that continue.
        const Window requestor = it->requestor;
        it = transfers_.erase(it);
        // Input is selected per window for our whole client, so it is kept while another transfer
        // to the same requestor window still runs.
        if (std::none_of(transfers_.begin(), transfers_.end(), [&](const Transfer& t) { return t.requestor == requestor; }))
            XSelectInput(dpy_, requestor, NoEventMask);
        return it;
    }

    void ExpireTransfers()
    {
        // A transfer whose requestor has not deleted its property within one wait is dropped
        // without its closing empty piece.
        const auto now = Clock::now();
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            if (it->deadline < now) {
                it = EndTransfer(it);
            } else {
                ++it;
            }
        }
        // Flushes the input-selection changes made by EndTransfer.
        XFlush(dpy_);
    }

    // Reads our transfer property whole: type, format and bytes (format-32 items as 32-bit
    // values). False when absent or over the size limit.
    bool ReadProperty(Atom& type, int& format, std::vector<uint8_t>& bytes)
    {
        // Reads with delete set to False, so the property stays until the caller deletes it.
        bytes.clear();
        long offset = 0; // in 32-bit units
        for (;;) {
            Atom actualType = None;
            int actualFormat = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            // Each request asks for up to 1 << 18 32-bit units, which is 1 MiB. An absent property
            // comes back with type None.
            if (XGetWindowProperty(dpy_, win_, transferProperty_, offset, 1 << 18, False, AnyPropertyType,
                    &actualType, &actualFormat, &items, &after, &data)
                    != Success
                || actualType == None) {
                if (data)
                    XFree(data);
                return false;
            }
            type = actualType;
            format = actualFormat;
            size_t got = 0;
            // Format-8 data is copied as is; format-16 values are split low byte first.
            if (actualFormat == 8) {
                got = items;
                bytes.insert(bytes.end(), data, data + items);
            } else if (actualFormat == 16) {
                const short* v = reinterpret_cast<const short*>(data);
                for (unsigned long i = 0; i < items; ++i)
                    bytes.insert(bytes.end(), { uint8_t(v[i]), uint8_t(v[i] >> 8) });
                got = items * 2;
            } else if (actualFormat == 32) {
                // Xlib hands 32-bit items over as longs.
                const long* v = reinterpret_cast<const long*>(data);
                for (unsigned long i = 0; i < items; ++i)
                    bytes.insert(bytes.end(),
                        { uint8_t(v[i]), uint8_t(v[i] >> 8), uint8_t(v[i] >> 16), uint8_t(uint32_t(v[i]) >> 24) });
                got = items * 4;
            }
            XFree(data);
            // The limit is checked after every round, so an oversized property stops the reading
            // early.
            if (bytes.size() > kMaxClipboardBytes)
                return false;
            if (after == 0)
                return true;
            // The next offset counts 32-bit units, so a round whose byte count is not a multiple
            // of 4 cannot be continued. A first round of 1048576 format-8 bytes moves the offset
            // by 262144.
            if (got == 0 || got % 4 != 0)
                return false;
            offset += static_cast<long>(got / 4);
        }
    }

    // Asks the owner for one target; the bytes, read incrementally when the owner says INCR.
    std::optional<std::vector<uint8_t>> FetchTarget(Atom target, Atom* typeOut = nullptr, bool* timedOut = nullptr)
    {
        if (timedOut)
            *timedOut = false;
        // Clearing the property first keeps an old value from being taken for this answer.
        XDeleteProperty(dpy_, win_, transferProperty_);
        XConvertSelection(dpy_, clipboard_, target, transferProperty_, win_, CurrentTime);
        XFlush(dpy_);
        XEvent ev;
        const Window win = win_;
        const Atom selection = clipboard_;
        // Matching on the target as well keeps a late answer to an earlier, timed-out request from
        // being taken for this one.
        if (!WaitFor(
                [win, selection, target](const XEvent& e) {
                    return e.type == SelectionNotify && e.xselection.requestor == win
                        && e.xselection.selection == selection && e.xselection.target == target;
                },
                ev, Deadline())) {
            if (timedOut)
                *timedOut = true;
            return std::nullopt;
        }
        // The owner refused the target; timedOut stays false, which tells refusal apart from
        // silence.
        if (ev.xselection.property == None)
            return std::nullopt;
        Atom type = None;
        int format = 0;
        std::vector<uint8_t> bytes;
        if (!ReadProperty(type, format, bytes)) {
            XDeleteProperty(dpy_, win_, transferProperty_);
            return std::nullopt;
        }
        if (typeOut)
            *typeOut = type;
        // Not incremental, so the whole value was in the property. Deleting it after reading
        // leaves the property clear for the next request.
        if (type != incr_) {
            XDeleteProperty(dpy_, win_, transferProperty_);
            XFlush(dpy_);
            return bytes;
        }
        // Incremental: deleting the property asks for the next piece; an empty piece ends.
        const uint64_t announced = bytes.size() >= 4 ? Le32(bytes.data()) : 0;
        // The announced size is checked before anything is reserved; a missing size counts as zero
        // and only skips the reservation.
        if (announced > kMaxClipboardBytes) {
            XDeleteProperty(dpy_, win_, transferProperty_);
            return std::nullopt;
        }
        ++incrementalReceives_;
        std::vector<uint8_t> whole;
        whole.reserve(static_cast<size_t>(announced));
        // This delete is the owner's signal to send the first piece.
        XDeleteProperty(dpy_, win_, transferProperty_);
        XFlush(dpy_);
        const Atom prop = transferProperty_;
        // Each piece within the usual wait, and the whole transfer within one limit of its own:
        // an owner that sends a byte now and then cannot hold the caller for ever.
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(IncrementalLimitMs());
        for (;;) {
            // Only new values on our property count, so our own deletes are not taken for pieces.
            // With waitMs of 2000, each piece must arrive within 2 s and the whole transfer within
            // 10 s.
            if (!WaitFor(
                    [win, prop](const XEvent& e) {
                        return e.type == PropertyNotify && e.xproperty.window == win && e.xproperty.atom == prop
                            && e.xproperty.state == PropertyNewValue;
                    },
                    ev, std::min(Deadline(), end))) {
                XDeleteProperty(dpy_, win_, transferProperty_);
                XFlush(dpy_);
                return std::nullopt;
            }
            std::vector<uint8_t> piece;
            // Pieces may come in any property format; ReadProperty turns them all into bytes.
            if (!ReadProperty(type, format, piece)) {
                XDeleteProperty(dpy_, win_, transferProperty_);
                return std::nullopt;
            }
            XDeleteProperty(dpy_, win_, transferProperty_);
            XFlush(dpy_);
            // The empty piece ends the transfer, and its type replaces INCR in typeOut.
            if (piece.empty()) {
                if (typeOut)
                    *typeOut = type;
                return whole;
            }
            // An owner that sends more than the limit is cut off here, whatever size it announced.
            if (whole.size() + piece.size() > kMaxClipboardBytes)
                return std::nullopt;
            whole.insert(whole.end(), piece.begin(), piece.end());
        }
    }

    // The owner's targets; `silent` when it did not answer at all in time.
    std::vector<Atom> FetchTargets(bool* silent = nullptr)
    {
        std::vector<Atom> list;
        // The reply is read as 4-byte atoms, and trailing bytes short of four are ignored. A
        // refused or failed request gives an empty list.
        auto bytes = FetchTarget(targets_, nullptr, silent);
        if (!bytes)
            return list;
        for (size_t i = 0; i + 4 <= bytes->size(); i += 4)
            list.push_back(Atom(Le32(bytes->data() + i)));
        return list;
    }

    // Builds a block of `format` from what the owner offers.
    std::optional<std::vector<uint8_t>> FetchFormat(uint32_t format)
    {
        // Formats with no X target end here, without asking the owner.
        std::vector<Atom> wanted = TargetsFor(format);
        if (wanted.empty())
            return std::nullopt;
        bool silent = false;
        const std::vector<Atom> offered = FetchTargets(&silent);
        // An owner that does not answer is not asked again and again; one that refuses to
        // list its targets is asked for each in turn.
        if (silent)
            return std::nullopt;
        // An empty list, from refusal or from an owner offering nothing, leaves every wanted
        // target to be tried.
        if (!offered.empty())
            std::erase_if(wanted, [&](Atom a) { return std::find(offered.begin(), offered.end(), a) == offered.end(); });
        // Targets are tried best first; one whose bytes do not make a valid block is passed over
        // for the next.
        for (Atom target : wanted) {
            auto bytes = FetchTarget(target);
            if (!bytes)
                continue;
            if (auto block = MakeBlock(format, target, *bytes))
                return block;
        }
        return std::nullopt;
    }

    std::optional<std::vector<uint8_t>> MakeBlock(uint32_t format, Atom target, const std::vector<uint8_t>& bytes)
    {
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (format == kCfUnicodeText || format == kCfText) {
            // Text stops at its first NUL. kCfUnicodeText is built by BuildUnicodeTextBlock, and
            // kCfText is UTF-8 with one closing NUL.
            String16 value = target == XA_STRING ? Latin1ToUtf16(text) : Utf8ToUtf16(text);
            const size_t nul = value.find(u'\0');
            if (nul != String16::npos)
                value.resize(nul);
            if (format == kCfUnicodeText)
                return BuildUnicodeTextBlock(value);
            const std::string utf8 = Utf16ToUtf8(value);
            std::vector<uint8_t> block(utf8.begin(), utf8.end());
            block.push_back(0);
            return block;
        }
        if (format == kCfDib) {
            std::optional<ClipboardPicture> picture;
            // PNG is decoded, and a BMP file is recognised by "BM" and read from after its 14-byte
            // file header. Either way the picture is rebuilt as a DIB rather than passed through.
            if (target == png_)
                picture = DecodePicturePng(bytes);
            else if (bytes.size() > 14 && bytes[0] == 'B' && bytes[1] == 'M')
                picture = ReadDibBlock(std::span<const uint8_t>(bytes).subspan(14));
            if (!picture)
                return std::nullopt;
            std::vector<uint8_t> dib = BuildDibBlock(*picture);
            if (dib.empty())
                return std::nullopt;
            return dib;
        }
        const uint32_t dropEffect = RegisterClipboardFormat(kPreferredDropEffect);
        if (format == kCfHdrop || format == dropEffect) {
            std::string_view list = text;
            bool cut = false;
            bool hasEffect = false;
            // The GNOME list's first line is "cut" or "copy", with the URIs after it; without a
            // newline, no URIs are left.
            if (target == gnomeFiles_) {
                const size_t eol = list.find('\n');
                const std::string_view first = list.substr(0, eol);
                cut = first == "cut";
                hasEffect = cut || first == "copy";
                list = eol == std::string_view::npos ? std::string_view() : list.substr(eol + 1);
            }
            // The drop effect is only known from the GNOME list. Cut gives kDropEffectMove and
            // copy gives kDropEffectCopy, stored as 4 bytes with only the low byte set.
            if (format == dropEffect) {
                if (!hasEffect)
                    return std::nullopt;
                const uint32_t value = cut ? kDropEffectMove : kDropEffectCopy;
                return std::vector<uint8_t> { uint8_t(value), 0, 0, 0 };
            }
            // A list that yields no paths gives no block.
            const std::vector<String16> paths = ReadUriList(list);
            if (paths.empty())
                return std::nullopt;
            return BuildDropFilesBlock(paths);
        }
        // Any other format takes the target's bytes unchanged.
        return bytes;
    }

    Display* dpy_;
    const int waitMs_;
    Window win_ = 0;
    // Atoms interned once in the constructor.
    Atom clipboard_, targets_, timestamp_, incr_, multiple_, utf8_, textPlainUtf8_, png_, bmp_, uriList_, gnomeFiles_;
    Atom transferProperty_, timeProperty_;
    // Largest property write in bytes, set in the constructor from the server's request limit.
    size_t chunk_ = 256 * 1024;
    int wakeFd_ = -1;
    std::thread thread_;
    std::mutex queueMutex_;
    std::deque<std::function<void()>> queue_;

    // Clipboard thread only.
    bool quit_ = false;
    // True after a successful TakeOwnership, until a SelectionClear or IsOwner sees another owner.
    bool owner_ = false;
    // The server time ownership was taken with. Answer refuses older requests, and TIMESTAMP
    // reports this value.
    Time ownTime_ = CurrentTime;
    // Blocks keyed by clipboard format, as given to SetContents.
    std::map<uint32_t, std::vector<uint8_t>> owned_;
    // Converted bytes per X target for the current blocks.
    std::map<Atom, std::shared_ptr<const std::vector<uint8_t>>> converted_;
    // Outgoing incremental answers in progress; while any remain, Loop wakes every 100 ms to
    // expire stalled ones.
    std::vector<Transfer> transfers_;

    std::atomic<uint64_t> incrementalSends_ { 0 };
    std::atomic<uint64_t> incrementalReceives_ { 0 };
};

} // namespace

std::unique_ptr<Clipboard> Clipboard::CreateX11(const std::string& displayName, int waitMs)
{
    // An empty name passes null, and Xlib then uses the DISPLAY environment variable.
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display)
        return nullptr;
    // The clipboard takes over this connection and starts its own window and thread on it; a
    // failed open gives null instead.
    return std::make_unique<X11Clipboard>(display, waitMs);
}

} // namespace platform
