/*
 * Exercises the platform window layer through its headless backend, plus a few pure helpers used
 * for the SDL backend, backend choice and input ordering. The HeadlessWindow fixture installs a
 * manual tick source, so timers, double clicks and modal-loop waits depend only on explicit
 * Advance calls, never on real time. It creates a 64 x 48 window that reports every event to a
 * Recorder, shows it, drains the resulting events and clears the log, so each test starts from an
 * empty log. Tests feed input through the HeadlessControl the window hands out, deliver it with
 * PumpPending or RunModalLoop, and then check the recorded events or the window's state. The
 * Recorder's onEvent hook lets a test react during delivery by posting, nesting loops or
 * destroying the window, which is how re-entrancy and ordering are exercised.
 */
#include "platform/Window.h"
#include "platform/Clock.h"
#include "platform/WindowBackend.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <cstdlib>
#include <thread>

using namespace platform;

namespace {

// Listener that keeps every delivered event in arrival order and can forward each one to a
// per-test hook.
class Recorder : public WindowListener {
public:
    // Nothing here trims this log, so a test clears it itself before the phase it wants to
    // inspect.
    std::vector<WindowEvent> events;
    // Called after the event has been recorded, so a hook that posts or nests a loop already finds
    // the triggering event in `events`.
    std::function<void(Window&, const WindowEvent&)> onEvent;

    void OnEvent(Window& window, const WindowEvent& e) override
    {
        events.push_back(e);
        // An empty function is skipped; tests reset the hook to nullptr when one case's reaction
        // must not carry over into the next case.
        if (onEvent)
            onEvent(window, e);
    }

    // Returns copies of the matching events in order and leaves the log untouched, so calling it
    // twice returns the same list (the Size check in StatesActivationCaptureCursorsAndDrops does
    // this).
    std::vector<WindowEvent> Take(EventKind kind) const
    {
        std::vector<WindowEvent> out;
        for (const auto& e : events)
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }
};

// A headless window on a manual clock.
class HeadlessWindow : public ::testing::Test {
protected:
    // Time moves only when a test calls Advance. Declared first so it is destroyed last, after
    // everything that reads it.
    ManualTickSource clock { 1000 };
    // Routes the window code's time reads to `clock` while the fixture lives; members are
    // destroyed in reverse order, so this override is lifted before `clock` goes.
    ScopedTickSource scoped { clock };
    Recorder rec;
    // Declared after `rec`, so the listener outlives the window even without TearDown.
    std::unique_ptr<Window> window;
    // Non-owning handle into the headless backend; valid only while `window` lives.
    HeadlessControl* input = nullptr;

    void SetUp() override
    {
        WindowOptions options;
        options.width = 64;
        options.height = 48;
        // The headless backend needs no display; every event goes to `rec`.
        window = Window::Create(BackendKind::Headless, options, &rec);
        ASSERT_TRUE(window);
        input = window->Headless();
        ASSERT_TRUE(input);
        // Showing queues events of its own; pumping and then clearing the log keeps them out of
        // every test. Later tests rely on the window being active from here on.
        window->Show();
        window->PumpPending();
        rec.events.clear();
    }

    // Destroys the window while the tick override and recorder are still alive.
    void TearDown() override { window.reset(); }
};

} // namespace

TEST_F(HeadlessWindow, PostedMessagesFromManyThreadsArriveOnceInOrder)
{
    // Four threads each post 1000 messages, 4000 in all. wParam carries the thread index and
    // lParam the per-thread sequence, so order is checked within each thread only.
    constexpr int kThreads = 4, kEach = 1000;
    std::vector<std::vector<intptr_t>> seen(kThreads);
    int total = 0;
    // The hook runs on the loop's thread, so `seen` and `total` are touched by one thread only.
    rec.onEvent = [&](Window&, const WindowEvent& e) {
        if (e.kind == EventKind::Message && e.message == 0x8001) {
            seen[e.wParam].push_back(e.lParam);
            ++total;
        }
    };
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        // An ASSERT inside this lambda only returns from the lambda, so a failed post ends that
        // thread's posting early.
        posters.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i)
                ASSERT_TRUE(window->PostMessage(0x8001, static_cast<uintptr_t>(t), i));
        });
    }
    // The loop runs on this thread while the posters are still busy and returns once all 4000
    // messages have been delivered.
    EXPECT_TRUE(window->RunModalLoop([&] { return total == kThreads * kEach; }));
    for (auto& p : posters)
        p.join();
    // Pumping again after the joins would deliver any duplicate still queued; `total` must stay at
    // 4000.
    window->PumpPending();
    EXPECT_EQ(total, kThreads * kEach); // nothing twice
    for (int t = 0; t < kThreads; ++t) {
        // Each thread's lParam values must read exactly 0 to 999 in order.
        ASSERT_EQ(seen[t].size(), size_t(kEach));
        for (int i = 0; i < kEach; ++i)
            ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

TEST_F(HeadlessWindow, TimersFireByTheInjectedClock)
{
    window->SetTimer(1, 100);
    window->SetTimer(2, 250);
    window->SetTimer(3, 1); // below the minimum: 10 ms
    // Pumps, collects the fired timer ids in delivery order, then clears the log so each call sees
    // only new firings.
    auto fired = [&] {
        window->PumpPending();
        std::vector<uint32_t> ids;
        for (const auto& e : rec.Take(EventKind::Timer))
            ids.push_back(e.timerId);
        rec.events.clear();
        return ids;
    };
    // Killed before any pump, timer 3 must never fire.
    window->KillTimer(3);
    EXPECT_TRUE(fired().empty());
    // The timers were set at 1000, so timer 1 is due at 1100 and timer 2 at 1250. The clock is now
    // at 1099.
    clock.Advance(99);
    EXPECT_TRUE(fired().empty()) << "real time passing must not matter";
    // At 1100 only timer 1 is due.
    clock.Advance(1);
    EXPECT_EQ(fired(), (std::vector<uint32_t> { 1 }));
    EXPECT_TRUE(fired().empty());
    // Late by several periods: each timer fires once, the earliest due first.
    clock.Advance(1000);
    // At 2100 timer 1 (due 1200) and timer 2 (due 1250) are both long overdue. Each is delivered
    // once, not once per missed period.
    EXPECT_EQ(fired(), (std::vector<uint32_t> { 1, 2 }));
    clock.Advance(100);
    // At 2200 only timer 1 is due again.
    EXPECT_EQ(fired(), (std::vector<uint32_t> { 1 }));
    // Setting an existing id restarts its period.
    window->SetTimer(1, 500);
    // Timer 1 was reset at 2200 to a 500 ms period, so it is due at 2700. At 2600 it must be
    // silent even though its old 100 ms period has passed several times.
    clock.Advance(400);
    {
        // Only timer 1 is counted, because timer 2 may legitimately fire in this stretch.
        const auto ids = fired();
        EXPECT_EQ(std::count(ids.begin(), ids.end(), 1u), 0);
    }
    // With timer 2 gone, only timer 1 can fire at 2700.
    window->KillTimer(2);
    clock.Advance(100);
    EXPECT_EQ(fired(), (std::vector<uint32_t> { 1 }));

    // 5 ms is below the 10 ms minimum, so timer 7 is due at 2710: nothing at 2709, and timer 7 at
    // 2710. Timer 1's next time is 3200.
    window->SetTimer(7, 5);
    clock.Advance(9);
    EXPECT_TRUE(fired().empty());
    clock.Advance(1);
    EXPECT_EQ(fired(), (std::vector<uint32_t> { 7 }));
}

TEST_F(HeadlessWindow, ModalLoopWaitsForATimerOnTheInjectedClock)
{
    // The clock moves on another thread while the loop sleeps.
    window->SetTimer(5, 300);
    // Raises the clock from 1000 to 1400 in four steps of 100. The short sleeps let the loop go
    // idle first, so it must wake when the clock is moved from elsewhere.
    std::thread mover([&] {
        for (int i = 0; i < 4; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            clock.Advance(100);
        }
    });
    int timers = 0;
    // Counts timer events only. The loop's condition ends it after the first firing, which cannot
    // come before 1300.
    rec.onEvent = [&](Window&, const WindowEvent& e) { timers += e.kind == EventKind::Timer; };
    EXPECT_TRUE(window->RunModalLoop([&] { return timers == 1; }));
    mover.join();
    // Timer 5 is due at 1300, so the clock must have reached at least that when it fired.
    EXPECT_GE(clock.NowMs(), 1300u);
}

TEST_F(HeadlessWindow, NestedModalLoopEndsOnItsConditionAndStillDeliversMessages)
{
    // Four consecutive message ids: open, work, close and after.
    enum : uint32_t { kOpenDialog = 0x9000, kWork, kCloseDialog, kAfter };
    // Timers are logged as 0 in the message slot.
    std::vector<std::pair<uint32_t, int>> log; // message, loop depth
    // Tracks how deeply RunModalLoop is nested while the hook runs: 1 in the outer loop, 2 in the
    // dialog's loop.
    int depth = 1;
    bool dialogDone = false;
    bool innerResult = false;
    std::thread worker;
    rec.onEvent = [&](Window& w, const WindowEvent& e) {
        if (e.kind != EventKind::Message && e.kind != EventKind::Timer)
            return;
        log.push_back({ e.kind == EventKind::Timer ? 0u : e.message, depth });
        // The worker is started once, on the first timer seen inside the dialog loop; `joinable`
        // guards against a second start.
        if (e.kind == EventKind::Timer && depth == 2 && !worker.joinable()) {
            // Timers come only when no message waits, so the other thread starts driving the
            // dialog once the timer has been seen inside it: work, then the closing message.
            w.KillTimer(11);
            // Posts from another thread: three work messages, then the close, then the message the
            // outer loop waits for.
            worker = std::thread([&w] {
                for (int i = 0; i < 3; ++i)
                    w.PostMessage(kWork, 0, i);
                w.PostMessage(kCloseDialog);
                w.PostMessage(kAfter);
            });
        }
        // Handling the open message runs a nested loop from inside the hook. Advancing 50 ms first
        // makes timer 11 due at once, but it is delivered only when no message is waiting.
        if (e.kind == EventKind::Message && e.message == kOpenDialog) {
            ++depth;
            w.SetTimer(11, 50);
            clock.Advance(50);
            innerResult = w.RunModalLoop([&] { return dialogDone; });
            // Joined before leaving the handler, since the worker holds a reference to `w` taken
            // in this scope.
            worker.join();
            --depth;
        }
        // The inner condition becomes true after this event, so the inner loop must return before
        // delivering kAfter, which then arrives at depth 1.
        if (e.kind == EventKind::Message && e.message == kCloseDialog)
            dialogDone = true;
    };
    window->PostMessage(kOpenDialog);
    bool afterSeen = false;
    // The outer loop ends once kAfter appears anywhere in the log.
    auto outer = [&] {
        for (auto& [m, d] : log)
            afterSeen |= m == kAfter;
        return afterSeen;
    };
    EXPECT_TRUE(window->RunModalLoop(outer));
    EXPECT_TRUE(innerResult);
    int work = 0, timersInside = 0;
    for (auto& [m, d] : log) {
        if (m == kWork) {
            ++work;
            EXPECT_EQ(d, 2);
        }
        // Timers were logged as 0, so this counts timers delivered inside the dialog.
        if (m == 0)
            timersInside += d == 2;
        if (m == kAfter) {
            EXPECT_EQ(d, 1) << "the inner loop ends as soon as its condition holds";
        }
    }
    EXPECT_EQ(work, 3);
    EXPECT_EQ(timersInside, 1);
}

// A run of posts where each step posts the next and takes a while (a batch converting photo
// after photo): a key pressed meanwhile (Escape on the batch dialog) comes while the run goes on,
// not after its last step. A short run keeps the input after its posts, as before.
TEST_F(HeadlessWindow, InputIsHandledWithinALongRunOfPostsNotAfterIt)
{
    enum : uint32_t { kStep = 0x9100 };
    struct Case {
        const char* name;
        int steps;
        uint64_t stepMs;    // the clock's advance in each step's handling
        int keyBeforeStep;  // the key must come before this step, -1 after the run
    };
    // Case 1 is 40 steps of 30 ms, 1200 ms of clock in all, and the key must come by step 5 (150
    // ms). Case 2 uses 200 ms steps and the key must come by step 2. Case 3 is only 30 ms long,
    // and the key must come only after all 3 steps.
    const Case cases[] = {
        { "a long run of 40 steps of 30 ms: the key after about 100 ms of it", 40, 30, 5 },
        { "steps of 200 ms: the key after the first", 10, 200, 2 },
        { "a short run (3 steps of 10 ms): the key after it, as ever", 3, 10, -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec.events.clear();
        // `done` counts handled steps; `keyAt` records `done` at the first Escape, and stays -1
        // until then.
        int done = 0, keyAt = -1;
        rec.onEvent = [&](Window& w, const WindowEvent& e) {
            if (e.kind == EventKind::KeyDown && e.virtualKey == vk::Escape && keyAt < 0)
                keyAt = done;
            if (e.kind != EventKind::Message || e.message != kStep)
                return;
            // The step's cost is charged to the injected clock, which is the only time the window
            // can measure.
            clock.Advance(c.stepMs);
            // Each step posts the next, so a post is always waiting until the run ends.
            if (++done < c.steps)
                w.PostMessage(kStep);
        };
        window->PumpPending(); // idle before the run, as a window is before a command
        // The key is pressed as the run starts: the window system has it before the first step ends.
        window->PostMessage(kStep);
        input->InjectKey(vk::Escape, true);
        input->InjectKey(vk::Escape, false);
        // The loop runs until both the run has finished and the key has been seen.
        EXPECT_TRUE(window->RunModalLoop([&] { return done == c.steps && keyAt >= 0; }));
        EXPECT_EQ(done, c.steps);
        ASSERT_GE(keyAt, 0);
        // -1 means the key must arrive exactly after the last step.
        if (c.keyBeforeStep < 0)
            EXPECT_EQ(keyAt, c.steps) << "after the run";
        else
            EXPECT_LE(keyAt, c.keyBeforeStep) << "the key waited for " << keyAt << " of " << c.steps << " steps";
        // The hook captures this iteration's `c`, `done` and `keyAt` by reference; clearing it
        // keeps it from running after they are gone.
        rec.onEvent = nullptr;
    }
}

TEST_F(HeadlessWindow, LoopsEndOnQuitAndOnDestroy)
{
    bool innerReturned = false, innerResult = true;
    // Message 1 posts message 2, then opens a nested loop whose condition never holds; message 2,
    // handled inside it, posts a quit with code 3.
    rec.onEvent = [&](Window& w, const WindowEvent& e) {
        if (e.kind == EventKind::Message && e.message == 1) {
            w.PostMessage(2);
            // The inner loop can end only through the quit, and in that case it returns false.
            innerResult = w.RunModalLoop([] { return false; });
            innerReturned = true;
        }
        if (e.kind == EventKind::Message && e.message == 2)
            w.PostQuit(3);
    };
    window->PostMessage(1);
    // The quit also ends the outer loop with false, so one quit unwinds every nesting level.
    EXPECT_FALSE(window->RunModalLoop([] { return false; }));
    EXPECT_TRUE(innerReturned);
    EXPECT_FALSE(innerResult);
    // The quit and its code stay readable after the loops have returned.
    EXPECT_TRUE(window->QuitPosted());
    EXPECT_EQ(window->QuitCode(), 3);

    window->Destroy();
    EXPECT_TRUE(window->IsDestroyed());
    // Once destroyed, posting and pumping both report failure.
    EXPECT_FALSE(window->PostMessage(4));
    EXPECT_FALSE(window->PumpPending());
}

TEST_F(HeadlessWindow, CloseIsAskedNotDone)
{
    // A close request is only an event; the window goes only because this handler destroys it.
    rec.onEvent = [&](Window& w, const WindowEvent& e) {
        if (e.kind == EventKind::Close)
            w.Destroy();
    };
    input->InjectClose();
    // The loop returns false because the window was destroyed, not because a condition held.
    EXPECT_FALSE(window->RunModalLoop([] { return false; }));
    EXPECT_EQ(rec.Take(EventKind::Close).size(), 1u);
}

TEST_F(HeadlessWindow, KeysArriveWithVirtualKeysAndFlags)
{
    struct Step {
        uint32_t key;
        bool down;
        bool extended;
    };
    struct Expect {
        EventKind kind;
        uint32_t keyOrChar;
        uint32_t flags;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<Expect> expected;
    };
    // A key-up is expected to carry both the was-down and the released bits.
    const uint32_t up = kKeyWasDown | kKeyReleased;
    // Held keys repeat as KeyDown with kKeyWasDown. Tab, Return, Escape and Back each add a Char
    // with the same code. Ctrl plus C gives Char 3. With Alt down, no Char comes even when Ctrl is
    // also held. Left and Down are injected as extended and report kKeyExtended.
    const Case cases[] = {
        { "letter", { { 'A', true, false }, { 'A', false, false } },
            { { EventKind::KeyDown, 'A', 0 }, { EventKind::KeyUp, 'A', up } } },
        { "held key repeats with the previous-state bit", { { 'B', true, false }, { 'B', true, false } },
            { { EventKind::KeyDown, 'B', 0 }, { EventKind::KeyDown, 'B', kKeyWasDown } } },
        { "tab, enter, escape, backspace also come as characters",
            { { vk::Tab, true, false }, { vk::Return, true, false }, { vk::Escape, true, false },
                { vk::Back, true, false } },
            { { EventKind::KeyDown, 9, 0 }, { EventKind::Char, 9, 0 }, { EventKind::KeyDown, 13, 0 },
                { EventKind::Char, 13, 0 }, { EventKind::KeyDown, 27, 0 }, { EventKind::Char, 27, 0 },
                { EventKind::KeyDown, 8, 0 }, { EventKind::Char, 8, 0 } } },
        { "ctrl+letter gives a control character; ctrl is in the flags",
            { { vk::Control, true, false }, { 'C', true, false } },
            { { EventKind::KeyDown, vk::Control, kKeyControlDown }, { EventKind::KeyDown, 'C', kKeyControlDown },
                { EventKind::Char, 3, kKeyControlDown } } },
        { "alt is in the flags, alt+letter is no control character",
            { { vk::Menu, true, false }, { vk::Control, true, false }, { 'Q', true, false },
                { vk::F1 + 3, true, false } },
            { { EventKind::KeyDown, vk::Menu, kKeyAltDown },
                { EventKind::KeyDown, vk::Control, kKeyAltDown | kKeyControlDown },
                { EventKind::KeyDown, 'Q', kKeyAltDown | kKeyControlDown },
                { EventKind::KeyDown, vk::F1 + 3, kKeyAltDown | kKeyControlDown } } },
        { "shift is in the flags", { { vk::Shift, true, false }, { 'R', true, false } },
            { { EventKind::KeyDown, vk::Shift, kKeyShiftDown }, { EventKind::KeyDown, 'R', kKeyShiftDown } } },
        { "arrows are extended keys", { { vk::Left, true, true }, { vk::Down, false, true } },
            { { EventKind::KeyDown, 37, kKeyExtended }, { EventKind::KeyUp, 40, kKeyExtended | up } } },
        { "digits", { { '7', true, false } }, { { EventKind::KeyDown, '7', 0 } } },
    };
    // Each case starts from a cleared log and is delivered by a single pump.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec.events.clear();
        for (const Step& s : c.steps)
            input->InjectKey(s.key, s.down, s.extended);
        window->PumpPending();
        // The count must match exactly, so any extra Char or event fails the case.
        ASSERT_EQ(rec.events.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const WindowEvent& e = rec.events[i];
            EXPECT_EQ(e.kind, c.expected[i].kind) << i;
            EXPECT_EQ(
                e.kind == EventKind::Char ? uint32_t(e.character) : e.virtualKey, c.expected[i].keyOrChar)
                << i;
            EXPECT_EQ(e.keyFlags, c.expected[i].flags) << i;
            // Each injected step is its own event; repeats are never merged into a count.
            EXPECT_EQ(e.repeatCount, 1u);
        }
        // Leave every key up for the next case (and check the released state).
        for (uint32_t k : { uint32_t('A'), uint32_t('B'), vk::Control, vk::Menu, vk::Shift, uint32_t('C'),
                 uint32_t('Q'), uint32_t('R') })
            input->InjectKey(k, false, false);
        window->PumpPending();
        EXPECT_FALSE(window->IsKeyDown(vk::Control));
    }
}

TEST_F(HeadlessWindow, TextInputComesAsUtf16Characters)
{
    // AltGr text (e.g. '@' and the euro sign) arrives from the input method as text.
    input->InjectKey(vk::Menu, true, true);
    // Three code points, the last above U+FFFF, so four UTF-16 Char events arrive; the last two
    // are its surrogate pair.
    input->InjectText(u"@\u20AC\U0001F4F7");
    input->InjectKey(vk::Menu, false, true);
    window->PumpPending();
    auto chars = rec.Take(EventKind::Char);
    ASSERT_EQ(chars.size(), 4u);
    EXPECT_EQ(chars[0].character, u'@');
    EXPECT_EQ(chars[1].character, u'\u20AC');
    EXPECT_EQ(chars[2].character, char16_t(0xD83D));
    EXPECT_EQ(chars[3].character, char16_t(0xDCF7));

    // Alt proper makes a letter a shortcut, not text; with Ctrl (Windows' AltGr) it is text.
    struct Case {
        bool ctrl;
        bool extendedAlt;
        size_t expectedChars;
    };
    // Non-extended Alt alone drops the text "x". With Ctrl also held, or with an extended Alt, it
    // arrives as one Char.
    for (const Case& c : { Case { false, false, 0 }, Case { true, false, 1 }, Case { false, true, 1 } }) {
        rec.events.clear();
        if (c.ctrl)
            input->InjectKey(vk::Control, true, false);
        input->InjectKey(vk::Menu, true, c.extendedAlt);
        input->InjectText(u"x");
        input->InjectKey(vk::Menu, false, c.extendedAlt);
        // Control is released in every case, even where it was never pressed.
        input->InjectKey(vk::Control, false, false);
        input->InjectText(u"y");
        window->PumpPending();
        auto got = rec.Take(EventKind::Char);
        // The "y" injected after Alt goes up always arrives, so each case expects one Char more
        // than its own count.
        ASSERT_EQ(got.size(), c.expectedChars + 1) << c.ctrl << c.extendedAlt;
        EXPECT_EQ(got.back().character, u'y') << "text comes again once Alt is up";
    }
}

TEST_F(HeadlessWindow, MouseButtonsFlagsDoubleClicksAndWheel)
{
    // Shift is held for the whole sequence, so every mouse event's flags must include kMouseShift.
    input->InjectKey(vk::Shift, true, false);
    input->InjectMouseMove({ 10, 12 });
    input->InjectButton(MouseButton::Left, true, { 10, 12 });
    input->InjectMouseMove({ 11, 12 });
    input->InjectButton(MouseButton::Left, false, { 11, 12 });
    input->InjectWheel(-240, { 11, 12 });
    window->PumpPending();
    auto moves = rec.Take(EventKind::MouseMove);
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0].keyFlags, kMouseShift);
    // The first move came before the press, the second while Left was held.
    EXPECT_EQ(moves[1].keyFlags, kMouseShift | kMouseLButton);
    EXPECT_EQ(moves[1].pos, (Point { 11, 12 }));
    auto downs = rec.Take(EventKind::ButtonDown);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].button, MouseButton::Left);
    // The press's own flags already include the button it presses.
    EXPECT_EQ(downs[0].keyFlags, kMouseShift | kMouseLButton);
    auto ups = rec.Take(EventKind::ButtonUp);
    ASSERT_EQ(ups.size(), 1u);
    // After the release the button bit is gone.
    EXPECT_EQ(ups[0].keyFlags, kMouseShift);
    auto wheels = rec.Take(EventKind::MouseWheel);
    ASSERT_EQ(wheels.size(), 1u);
    // The wheel delta is passed through unscaled.
    EXPECT_EQ(wheels[0].wheelDelta, -240);
    EXPECT_EQ(window->CursorPos(), (Point { 11, 12 }));
    input->InjectKey(vk::Shift, false, false);
    window->PumpPending();

    // Double clicks by the injected clock: within 500 ms and 2 pixels, same button.
    struct Click {
        MouseButton button;
        Point pos;
        uint64_t after;
        EventKind expected;
    };
    // The clock is advanced before each click. The second click is 300 ms and one pixel from the
    // first, so it is a double click. The third, 100 ms later, is a plain press: no triple click.
    // The fourth comes 501 ms later and is too late. The fifth is 4 pixels away and too far. The
    // sixth uses another button, and the seventh makes it a double click.
    const Click clicks[] = {
        { MouseButton::Left, { 30, 30 }, 1000, EventKind::ButtonDown },
        { MouseButton::Left, { 31, 29 }, 300, EventKind::ButtonDoubleClick },
        { MouseButton::Left, { 31, 29 }, 100, EventKind::ButtonDown }, // no triple click
        { MouseButton::Left, { 31, 29 }, 501, EventKind::ButtonDown }, // too late
        { MouseButton::Left, { 35, 29 }, 100, EventKind::ButtonDown }, // too far
        { MouseButton::Right, { 35, 29 }, 100, EventKind::ButtonDown }, // other button
        { MouseButton::Right, { 35, 29 }, 100, EventKind::ButtonDoubleClick },
    };
    for (const Click& c : clicks) {
        clock.Advance(c.after);
        rec.events.clear();
        input->InjectButton(c.button, true, c.pos);
        input->InjectButton(c.button, false, c.pos);
        window->PumpPending();
        // Injecting a press at a new position adds no MouseMove here, so each click yields exactly
        // two events.
        ASSERT_EQ(rec.events.size(), 2u);
        EXPECT_EQ(rec.events[0].kind, c.expected);
        EXPECT_EQ(rec.events[0].button, c.button);
        EXPECT_EQ(rec.events[1].kind, EventKind::ButtonUp);
    }
}

TEST_F(HeadlessWindow, PresentWritesTheRectangleIntoTheSurface)
{
    // A 10 x 8 back buffer with a distinct value per pixel.
    const int bw = 10, bh = 8;
    // Four bytes per pixel, rows packed, so the stride is bw * 4.
    std::vector<uint8_t> back(size_t(bw) * bh * 4);
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x)
            for (int c = 0; c < 4; ++c)
                back[(size_t(y) * bw + x) * 4 + c] = uint8_t(y * 16 + x + c * 100 + 1);
    BitmapView view { back.data(), bw, bh, bw * 4 };

    struct Case {
        const char* name;
        Rect source;
        Point dest;
    };
    // Rects are left, top, right, bottom. "Inside" copies 4 x 3 pixels to (20,30). The clipped
    // case shows only 4 x 4 pixels at (60,44). The negative case puts source (3,2) at surface
    // (0,0). The oversized source is cut to the buffer. The empty source has left equal to right
    // and copies nothing.
    const Case cases[] = {
        { "inside", { 2, 1, 6, 4 }, { 20, 30 } },
        { "clipped at the surface's right and bottom", { 0, 0, 10, 8 }, { 60, 44 } },
        { "negative destination cuts, not shifts", { 0, 0, 10, 8 }, { -3, -2 } },
        { "source larger than the buffer", { 5, 5, 50, 50 }, { 0, 0 } },
        { "empty", { 3, 3, 3, 7 }, { 1, 1 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int w = 0, h = 0;
        // Earlier cases' pixels remain, so each case is compared against the surface as it was
        // just before.
        std::vector<uint8_t> before = input->ReadSurface(w, h);
        // Any thread may present.
        std::thread([&] { window->Present(view, c.source, c.dest); }).join();
        std::vector<uint8_t> after = input->ReadSurface(w, h);
        ASSERT_EQ(w, 64);
        ASSERT_EQ(h, 48);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Maps a surface pixel back to its source pixel. In the negative case, x=0 gives
                // sx=0+3+0=3.
                const int sx = x - c.dest.x + c.source.left, sy = y - c.dest.y + c.source.top;
                // A pixel must change only if it maps into both the source rectangle and the
                // buffer; every other pixel must be left as it was.
                const bool inside = sx >= c.source.left && sx < c.source.right && sy >= c.source.top
                    && sy < c.source.bottom && sx >= 0 && sy >= 0 && sx < bw && sy < bh;
                for (int ch = 0; ch < 4; ++ch) {
                    const size_t i = (size_t(y) * w + x) * 4 + ch;
                    const uint8_t want = inside ? back[(size_t(sy) * bw + sx) * 4 + ch] : before[i];
                    ASSERT_EQ(after[i], want) << x << "," << y;
                }
            }
        }
    }
}

TEST_F(HeadlessWindow, StatesActivationCaptureCursorsAndDrops)
{
    // Two 1280 x 1024 monitors, a work area 24 pixels shorter than the first, and 144 DPI.
    input->SetMonitors({ { 0, 0, 1280, 1024 }, { 1280, 0, 2560, 1024 } }, { 0, 0, 1280, 1000 }, 144);
    EXPECT_EQ(window->Monitors().size(), 2u);
    EXPECT_EQ(window->WorkArea(), (Rect { 0, 0, 1280, 1000 }));
    unsetenv("ZENDRA_DPI");
    EXPECT_EQ(window->LogicalDpi(), 144);
    // The environment variable takes precedence over the reported DPI while it is set; it is unset
    // again so later tests see 144.
    setenv("ZENDRA_DPI", "192", 1);
    EXPECT_EQ(window->LogicalDpi(), 192);
    unsetenv("ZENDRA_DPI");

    window->Maximize();
    window->PumpPending();
    EXPECT_EQ(window->State(), WindowState::Maximized);
    // Maximizing fills the work area (1280 x 1000), not the whole monitor.
    EXPECT_EQ(window->ClientWidth(), 1280);
    EXPECT_EQ(window->ClientHeight(), 1000);
    ASSERT_FALSE(rec.Take(EventKind::Size).empty());
    EXPECT_EQ(rec.Take(EventKind::Size).back().state, WindowState::Maximized);
    window->Restore();
    window->PumpPending();
    EXPECT_EQ(window->ClientWidth(), 64);
    window->SetMinimumSize(100, 80);
    // A 50 x 50 resize request is raised to the 100 x 80 minimum.
    input->InjectResize(50, 50);
    window->PumpPending();
    EXPECT_EQ(window->ClientWidth(), 100);
    EXPECT_EQ(window->ClientHeight(), 80);

    EXPECT_TRUE(window->IsActive());
    window->SetCapture();
    EXPECT_TRUE(input->MouseCaptured());
    input->InjectKey(vk::Shift, true, false);
    window->PumpPending();
    EXPECT_TRUE(window->IsKeyDown(vk::Shift));
    rec.events.clear();
    // Losing activation is expected to drop the mouse capture and release held keys, delivering
    // exactly CaptureLost and then Activate(false).
    input->InjectActivate(false);
    window->PumpPending();
    EXPECT_FALSE(window->IsActive());
    EXPECT_FALSE(window->HasCapture());
    EXPECT_FALSE(input->MouseCaptured());
    EXPECT_FALSE(window->IsKeyDown(vk::Shift)) << "keys are released with the focus";
    ASSERT_EQ(rec.events.size(), 2u);
    EXPECT_EQ(rec.events[0].kind, EventKind::CaptureLost);
    EXPECT_EQ(rec.events[1].kind, EventKind::Activate);
    EXPECT_FALSE(rec.events[1].active);

    window->SetCursor(StandardCursor::IBeam);
    EXPECT_EQ(input->CurrentStandardCursor(), StandardCursor::IBeam);
    EXPECT_FALSE(input->CursorIsCustom());
    // Even a default-built custom cursor switches the backend off the standard cursors.
    window->SetCursor(CustomCursor {});
    EXPECT_TRUE(input->CursorIsCustom());
    window->SetTextInputPosition({ 12, 34 });
    EXPECT_EQ(input->TextInputPosition(), (Point { 12, 34 }));

    rec.events.clear();
    // Both paths, one of them non-ASCII, arrive in a single event together with the drop point.
    input->InjectDropFiles({ u"/tmp/a.jpg", u"/tmp/\u00FC.png" }, { 5, 6 });
    window->PumpPending();
    auto drops = rec.Take(EventKind::DropFiles);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].files, (std::vector<String16> { u"/tmp/a.jpg", u"/tmp/\u00FC.png" }));
    EXPECT_EQ(drops[0].pos, (Point { 5, 6 }));
}

TEST(WindowBackendChoice, CommandLineBeatsEnvironment)
{
    struct Case {
        std::vector<const char*> args;
        const char* env;
        BackendKind expected;
    };
    // With no argument and no variable, or with an unknown variable, the choice is SDL. A valid
    // --backend beats the variable. An unknown --backend value falls back to the variable. Plain
    // positional arguments are ignored.
    const Case cases[] = {
        { {}, nullptr, BackendKind::Sdl },
        { {}, "headless", BackendKind::Headless },
        { {}, "bogus", BackendKind::Sdl },
        { { "--backend=headless" }, nullptr, BackendKind::Headless },
        { { "--backend=sdl" }, "headless", BackendKind::Sdl },
        { { "--backend=nothing" }, "headless", BackendKind::Headless },
        { { "o", "/tmp/x.jpg" }, nullptr, BackendKind::Sdl },
    };
    for (const Case& c : cases) {
        // argv[0] is the program name, as in a real main.
        std::vector<char*> argv { const_cast<char*>("zendra") };
        for (const char* a : c.args)
            argv.push_back(const_cast<char*>(a));
        if (c.env)
            setenv("ZENDRA_BACKEND", c.env, 1);
        else
            unsetenv("ZENDRA_BACKEND");
        EXPECT_EQ(ChooseBackend(int(argv.size()), argv.data()), c.expected) << (c.env ? c.env : "-");
    }
    // Cleared so the variable does not affect later tests.
    unsetenv("ZENDRA_BACKEND");
}

TEST(SdlTranslation, VirtualKeys)
{
    struct Case {
        SDL_Scancode scancode;
        SDL_Keycode keycode;
        uint32_t expected;
        bool extended;
    };
    // The AZERTY row shows the keycode deciding when it is a Latin letter. The Cyrillic row shows
    // the scancode's position deciding when the keycode is no Latin letter. Keys with no mapping
    // give 0.
    const Case cases[] = {
        { SDL_SCANCODE_A, SDLK_a, 'A', false },
        { SDL_SCANCODE_Q, SDLK_a, 'A', false }, // AZERTY: the key labelled A
        { SDL_SCANCODE_F, 0x0430, 'F', false }, // Cyrillic layout: position decides
        { SDL_SCANCODE_1, SDLK_AMPERSAND, '1', false },
        { SDL_SCANCODE_0, SDLK_0, '0', false },
        { SDL_SCANCODE_TAB, SDLK_TAB, 9, false },
        { SDL_SCANCODE_RETURN, SDLK_RETURN, 13, false },
        { SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 13, true },
        { SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 27, false },
        { SDL_SCANCODE_LEFT, SDLK_LEFT, 37, true },
        { SDL_SCANCODE_UP, SDLK_UP, 38, true },
        { SDL_SCANCODE_RIGHT, SDLK_RIGHT, 39, true },
        { SDL_SCANCODE_DOWN, SDLK_DOWN, 40, true },
        { SDL_SCANCODE_F1, SDLK_F1, 112, false },
        { SDL_SCANCODE_F12, SDLK_F12, 123, false },
        { SDL_SCANCODE_F13, SDLK_F13, 124, false },
        { SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, vk::Shift, false },
        { SDL_SCANCODE_RCTRL, SDLK_RCTRL, vk::Control, true },
        { SDL_SCANCODE_RALT, SDLK_RALT, vk::Menu, true },
        { SDL_SCANCODE_DELETE, SDLK_DELETE, vk::Delete, true },
        { SDL_SCANCODE_KP_5, SDLK_KP_5, vk::Numpad0 + 5, false },
        { SDL_SCANCODE_MINUS, SDLK_MINUS, vk::OemMinus, false },
        { SDL_SCANCODE_MUTE, SDLK_MUTE, 0, false },
    };
    for (const Case& c : cases) {
        // Preset to the opposite of the expected value, so the test proves the call actually
        // writes it.
        bool extended = !c.extended;
        EXPECT_EQ(VirtualKeyFromSdl(c.scancode, c.keycode, extended), c.expected)
            << SDL_GetScancodeName(c.scancode);
        EXPECT_EQ(extended, c.extended) << SDL_GetScancodeName(c.scancode);
    }
}

TEST(SdlTranslation, XftDpiFromTheResourceString)
{
    struct Case {
        const char* resources;
        int expected;
    };
    // Null and empty input give 0. The value is found among other resources, a fraction is
    // truncated (120.4 gives 120), and zero or non-numeric values give 0. A longer name ending in
    // "Xft.dpi" does not match.
    const Case cases[] = {
        { nullptr, 0 },
        { "", 0 },
        { "Xft.dpi:\t96\n", 96 },
        { "Xcursor.size:\t24\nXft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 144 },
        { "Xft.dpi: 120.4", 120 },
        { "Xft.dpi:\t0\n", 0 },
        { "Xft.dpi:\tabc\n", 0 },
        { "NotXft.dpi:\t200\n", 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseXftDpi(c.resources), c.expected) << (c.resources ? c.resources : "null");
}

TEST(SdlTranslation, FrameAreasBecomeHitTestAnswers)
{
    // Every frame area must map one-to-one to SDL's hit-test result.
    const std::pair<HitArea, SDL_HitTestResult> cases[] = {
        { HitArea::Client, SDL_HITTEST_NORMAL },
        { HitArea::Caption, SDL_HITTEST_DRAGGABLE },
        { HitArea::Left, SDL_HITTEST_RESIZE_LEFT },
        { HitArea::Right, SDL_HITTEST_RESIZE_RIGHT },
        { HitArea::Top, SDL_HITTEST_RESIZE_TOP },
        { HitArea::Bottom, SDL_HITTEST_RESIZE_BOTTOM },
        { HitArea::TopLeft, SDL_HITTEST_RESIZE_TOPLEFT },
        { HitArea::TopRight, SDL_HITTEST_RESIZE_TOPRIGHT },
        { HitArea::BottomLeft, SDL_HITTEST_RESIZE_BOTTOMLEFT },
        { HitArea::BottomRight, SDL_HITTEST_RESIZE_BOTTOMRIGHT },
    };
    for (const auto& [area, expected] : cases)
        EXPECT_EQ(SdlHitTestFor(area), int(expected)) << int(area);
}

TEST(SdlTranslation, CursorPlanes)
{
    // One pixel of each kind in the first byte: AND 0011, XOR 0101 ->
    // black, white, transparent, inverted.
    CustomCursor cursor;
    // The top four bits hold four pixels, with (AND,XOR) pairs 00, 01, 10 and 11.
    cursor.andPlane[0] = 0x30;
    cursor.xorPlane[0] = 0x50;
    uint8_t data[128], mask[128];
    SdlCursorPlanes(cursor, data, mask);
    // SDL: black d1 m1, white d0 m1, transparent d0 m0, inverted d1 m0.
    EXPECT_EQ(data[0] & 0xF0, 0x90);
    EXPECT_EQ(mask[0] & 0xF0, 0xC0);
    // An all-zero cursor is solid black.
    EXPECT_EQ(data[127], 0xFF);
    EXPECT_EQ(mask[127], 0xFF);
}

TEST_F(HeadlessWindow, PresentOfSeveralPartsCopiesEachApart)
{
    // Every pixel of the buffer is 0x77; the surface starts at zero, so any 0x77 pixel on the
    // surface came from one of the parts.
    std::vector<uint8_t> back(size_t(64) * 48 * 4, 0x77);
    const BitmapView view { back.data(), 64, 48, 64 * 4 };
    const std::vector<PresentRect> parts { { { 0, 0, 8, 8 }, { 0, 0 } }, { { 56, 40, 64, 48 }, { 56, 40 } },
        { { 0, 0, 4, 4 }, { 100, 100 } } }; // the last one is off the window
    std::thread([&] { window->Present(view, parts); }).join();
    int w = 0, h = 0;
    const std::vector<uint8_t> surface = input->ReadSurface(w, h);
    auto at = [&](int x, int y) { return surface[(size_t(y) * w + x) * 4]; };
    EXPECT_EQ(at(0, 0), 0x77);
    EXPECT_EQ(at(7, 7), 0x77);
    EXPECT_EQ(at(63, 47), 0x77);
    EXPECT_EQ(at(56, 40), 0x77);
    // Pixels outside the parts must stay zero, so the parts are copied separately rather than as
    // their bounding rectangle.
    EXPECT_EQ(at(8, 8), 0) << "between the parts";
    EXPECT_EQ(at(30, 20), 0);
    EXPECT_EQ(at(55, 47), 0);
}

TEST_F(HeadlessWindow, AnActivatingPressComesAfterTheActivation)
{
    // Starts inactive so the coming activation is a real change.
    input->InjectActivate(false);
    window->PumpPending();
    rec.events.clear();
    // The window system told the press first.
    input->InjectMouseMove({ 10, 10 });
    input->InjectButton(MouseButton::Left, true, { 10, 10 });
    input->InjectActivate(true);
    input->InjectButton(MouseButton::Left, false, { 10, 10 });
    window->PumpPending();
    // The activation must come first; the move and press that were reported before it follow in
    // their original order.
    ASSERT_EQ(rec.events.size(), 4u);
    EXPECT_EQ(rec.events[0].kind, EventKind::Activate);
    EXPECT_TRUE(rec.events[0].active);
    EXPECT_EQ(rec.events[1].kind, EventKind::MouseMove);
    EXPECT_EQ(rec.events[2].kind, EventKind::ButtonDown);
    EXPECT_EQ(rec.events[3].kind, EventKind::ButtonUp);
}

TEST(WindowInputOrder, ActivationMovesBeforeThePointerInputJustAheadOfIt)
{
    using K = RawInput::Kind;
    // Sets both `active` and `down`, so one flag serves whatever kind the case gives.
    auto make = [](K kind, bool flag) {
        RawInput r;
        r.kind = kind;
        r.active = flag;
        r.down = flag;
        return r;
    };
    struct Case {
        const char* name;
        bool active;
        std::vector<std::pair<K, bool>> in;
        std::vector<std::pair<K, bool>> out;
    };
    // An activation is moved ahead of the pointer input just before it: the Key event stays in
    // front, while the move and press go after it. Nothing moves when the window is already active
    // or for a deactivation. A deactivation earlier in the same batch counts as being inactive.
    const Case cases[] = {
        { "press then activation", false, { { K::Button, true }, { K::Focus, true } },
            { { K::Focus, true }, { K::Button, true } } },
        { "move and press then activation", false,
            { { K::Key, true }, { K::MouseMove, false }, { K::Button, true }, { K::Focus, true } },
            { { K::Key, true }, { K::Focus, true }, { K::MouseMove, false }, { K::Button, true } } },
        { "already active: kept", true, { { K::Button, true }, { K::Focus, true } },
            { { K::Button, true }, { K::Focus, true } } },
        { "a deactivation is never moved", false, { { K::Button, true }, { K::Focus, false } },
            { { K::Button, true }, { K::Focus, false } } },
        { "after losing the focus in the same batch", true,
            { { K::Focus, false }, { K::Button, true }, { K::Focus, true } },
            { { K::Focus, false }, { K::Focus, true }, { K::Button, true } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::deque<RawInput> input;
        for (auto [kind, flag] : c.in)
            input.push_back(make(kind, flag));
        OrderActivationFirst(input, c.active);
        ASSERT_EQ(input.size(), c.out.size());
        for (size_t i = 0; i < input.size(); ++i) {
            EXPECT_EQ(input[i].kind, c.out[i].first) << i;
            // Focus entries are compared by `active`, all others by `down`.
            EXPECT_EQ(input[i].kind == K::Focus ? input[i].active : input[i].down, c.out[i].second) << i;
        }
    }
}

TEST_F(HeadlessWindow, PostsThroughAPosterFailOnceTheWindowIsGone)
{
    // The poster is a separate handle that stays usable after the window is gone.
    auto poster = window->Poster();
    EXPECT_TRUE(poster->PostMessage(0x8100, 1, 2));
    window->PumpPending();
    ASSERT_EQ(rec.Take(EventKind::Message).size(), 1u);
    // Threads keep posting without pause while the window goes: the close must not wait behind
    // them (readers come first on the window's lock; once it did for minutes while the queue
    // grew to gigabytes), and every post after it fails.
    std::atomic<bool> stop { false };
    std::atomic<int> failed { 0 };
    std::vector<std::thread> posters;
    for (int i = 0; i < 4; ++i) {
        // Each thread posts in a tight loop, counting refused posts, until told to stop.
        posters.emplace_back([&] {
            while (!stop.load())
                failed += poster->PostMessage(0x8101) ? 0 : 1;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The window is destroyed while the four threads keep posting.
    window.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    for (auto& t : posters)
        t.join();
    // Some posts made after the destruction must have been refused.
    EXPECT_GT(failed.load(), 0);
    EXPECT_FALSE(poster->PostMessage(0x8102));
}

TEST_F(HeadlessWindow, ClientSizeIsReadWholeFromAnotherThread)
{
    // A read mixing one size's width with another's height, such as 300 x 48, counts as torn.
    const std::pair<int, int> sizes[] = { { 64, 48 }, { 300, 20 }, { 20, 300 } };
    std::atomic<bool> stop { false };
    std::atomic<int> torn { 0 }, reads { 0 };
    std::thread reader([&] {
        while (!stop.load()) {
            int w = 0, h = 0;
            window->ClientSize(w, h);
            const bool known = std::any_of(std::begin(sizes), std::end(sizes),
                [&](const std::pair<int, int>& s) { return s.first == w && s.second == h; });
            torn += known ? 0 : 1;
            ++reads;
        }
    });
    // At least 300 resizes are made, and more until the reader has made 1000 reads, so the two
    // threads really overlap.
    for (int i = 0; i < 300 || reads.load() < 1000; ++i) {
        input->InjectResize(sizes[i % 3].first, sizes[i % 3].second);
        window->PumpPending();
    }
    // Ending on 64 x 48 lets the final size check hold whatever the loop's count was.
    input->InjectResize(64, 48);
    window->PumpPending();
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(window->ClientWidth(), 64);
    EXPECT_EQ(window->ClientHeight(), 48);
}

TEST_F(HeadlessWindow, TextInputSwitchScreenRectangleAndMove)
{
    EXPECT_FALSE(window->TextInputActive());
    EXPECT_FALSE(input->TextInputActive());
    window->StartTextInput();
    EXPECT_TRUE(input->TextInputActive());
    window->StopTextInput();
    EXPECT_FALSE(input->TextInputActive());

    const Rect start = window->ScreenRect();
    EXPECT_EQ(start.Width(), 64);
    // Rects are left, top, right, bottom, so this gives a 100 x 60 client area.
    window->MoveTo({ 300, 200, 400, 260 });
    window->PumpPending();
    EXPECT_EQ(window->ScreenRect(), (Rect { 300, 200, 400, 260 }));
    EXPECT_EQ(window->ClientWidth(), 100);
    EXPECT_EQ(window->ClientHeight(), 60);
    // The rect is zero pixels wide, and the window keeps its previous place.
    window->MoveTo({ 10, 10, 10, 50 }); // empty: ignored
    EXPECT_EQ(window->ScreenRect(), (Rect { 300, 200, 400, 260 }));
    input->InjectMouseMove({ 5, 6 });
    window->PumpPending();
    // The screen position is the window's origin plus the client position: (300+5, 200+6).
    EXPECT_EQ(window->CursorScreenPos(), (Point { 305, 206 }));
}
