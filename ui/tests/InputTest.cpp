// Input dispatch through the headless backend: the repeat filter, focus cycling, the modal
// stack, capture and its 32-pixel release, display-scale conversion, accelerators and the
// focus marker.
#include "ui/FocusIndicate.h"
#include "ui/Frame.h"
#include "UiTestWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

TestSprite* AddTop(CRenderWindow& w, SRect r, bool focusable, int z = 10)
{
    auto* s = new TestSprite(0xFF505050, true, focusable);
    s->SetAutoDelete(1);
    EXPECT_TRUE(s->Create(nullptr, &w, 0, z, r.left, r.top, r.right, r.bottom));
    w.AddTopLevel(s);
    return s;
}

TestSprite* AddChild(CSprite& parent, SRect r, bool focusable)
{
    auto* s = new TestSprite(0xFF707070, true, focusable);
    s->SetAutoDelete(1);
    EXPECT_TRUE(s->Create(&parent, nullptr, 0, 0, r.left, r.top, r.right, r.bottom));
    parent.AddChild(s);
    return s;
}

class TestPopup : public CPopupSprite {
public:
    TestPopup() { SetFlags(SF_INPUT); }
    void OnLButtonDown(int x, int y, uint32_t f) override { clicks.push_back({x, y}); CPopupSprite::OnLButtonDown(x, y, f); }
    std::vector<SPoint> clicks;
};

void Click(UiTestWindow& t, int x, int y)
{
    t.Input().InjectMouseMove({x, y});
    t.Input().InjectButton(platform::MouseButton::Left, true, {x, y});
    t.Input().InjectButton(platform::MouseButton::Left, false, {x, y});
    t.Pump();
}

void Key(UiTestWindow& t, uint32_t vk)
{
    t.Input().InjectKey(vk, true);
    t.Input().InjectKey(vk, false);
    t.Pump();
}

} // namespace

TEST(InputKeys, HeldKeyRepeatsAtMostEvery100MsAndEveryPressCounts)
{
    // A key held down repeats at most ten times a second; presses of their own always arrive,
    // however quick (a busy moment may hand over presses typed 120 ms apart in one burst).
    UiTestWindow t;
    ASSERT_TRUE(t.opened);
    TestSprite* s = AddTop(*t.window, {10, 100, 50, 140}, true);
    t.Frame();
    t.window->SetFocus(s, true);
    enum How { Press, Hold, Release };
    struct Step { uint32_t key; How how; int advance; bool delivered; const char* why; };
    const Step steps[] = {
        {'A', Press, 0, true, "a press"},
        {'A', Press, 50, true, "a second press 50 ms later"},
        {'A', Press, 0, true, "and a third at once"},
        {'A', Hold, 200, true, "a key held down"},
        {'A', Hold, 50, false, "its repeat 50 ms later"},
        {'A', Hold, 70, true, "its repeat 120 ms after the last one taken"},
        {'A', Hold, 30, false, "and 30 ms after that"},
        {'A', Release, 10, false, "let go"},
        {'B', Press, 10, true, "alternating"}, {'A', Press, 10, true, "alternating"}, {'B', Press, 10, true, "alternating"},
    };
    size_t expected = 0;
    for (const Step& st : steps) {
        t.clock.Advance(st.advance);
        if (st.how != Release)
            t.Input().InjectKey(st.key, true);
        if (st.how != Hold)
            t.Input().InjectKey(st.key, false);
        t.Pump();
        if (st.delivered)
            ++expected;
        ASSERT_EQ(s->keys.size(), expected) << st.why;
    }
}

TEST(InputFocus, TabCyclesAndWraps)
{
    UiTestWindow t;
    ASSERT_TRUE(t.opened);
    TestSprite* s1 = AddTop(*t.window, {10, 100, 50, 140}, true);
    AddTop(*t.window, {60, 100, 100, 140}, false); // takes input but no focus
    TestSprite* s2 = AddTop(*t.window, {110, 100, 150, 140}, true);
    TestSprite* s3 = AddTop(*t.window, {160, 100, 200, 140}, true);
    t.Frame();
    CFrame& frame = *t.window->Frame();
    t.window->SetFocus(s1, false);
    struct Step { bool shift; CMessageSprite* expected; };
    const Step steps[] = {
        {false, s2}, {false, s3},
        {false, &frame.CloseButton()}, // after the last: the first of the order (the frame's buttons come first)
        {true, s3},                    // Shift+Tab before the first: the last
        {true, s2}, {true, s1},
    };
    for (const Step& st : steps) {
        t.clock.Advance(200);
        if (st.shift)
            t.Input().InjectKey(platform::vk::Shift, true);
        Key(t, platform::vk::Tab);
        if (st.shift)
            t.Input().InjectKey(platform::vk::Shift, false);
        t.Pump();
        EXPECT_EQ(t.window->Focus(), st.expected);
    }
}

TEST(InputFocus, MarkerOpacityByKeyboardMouseAndNoMarkFlag)
{
    UiTestWindow t;
    ASSERT_TRUE(t.opened);
    TestSprite* plain = AddTop(*t.window, {10, 100, 60, 150}, true);
    TestSprite* quiet = AddTop(*t.window, {100, 100, 150, 150}, true);
    quiet->SetFlags(quiet->Flags() | SF_NO_MOUSE_FOCUS);
    t.Frame();
    CSFocusIndicate& marker = *t.window->FocusMarker();
    struct Case { int x, y; TestSprite* sprite; int opacity; };
    const Case byMouse[] = {{20, 110, plain, 32}, {120, 110, quiet, 0}};
    for (const Case& c : byMouse) {
        Click(t, c.x, c.y);
        EXPECT_EQ(t.window->Focus(), c.sprite);
        EXPECT_EQ(marker.Opacity(), c.opacity);
        EXPECT_TRUE(marker.IsVisible());
        const SRect r = c.sprite->Rect();
        const int ring = CSFocusIndicate::kRingOutside;
        EXPECT_EQ(marker.Rect(), (SRect{r.left - ring, r.top - ring, r.right + ring, r.bottom + ring}))
            << "the marker surrounds the focused sprite";
    }
    t.window->SetFocus(plain, true);
    t.window->SetFocus(quiet, true);
    EXPECT_EQ(marker.Opacity(), 255) << "reached by keyboard: full opacity even with the no-mark flag";
    // Reached by keyboard, the marker fades by 12 a frame but stays plainly visible; after a
    // click it fades to a faint mark.
    for (int i = 0; i < 30; ++i)
        t.Frame();
    EXPECT_EQ(marker.Opacity(), CSFocusIndicate::kKeyboardRest);
    EXPECT_GE(marker.Opacity(), 160) << "Tab's focus must be seen";
    Click(t, 20, 110);
    t.window->SetFocus(plain, false);
    for (int i = 0; i < 30; ++i)
        t.Frame();
    EXPECT_EQ(marker.Opacity(), 32);
}

// The marker goes when its target is hidden or forgotten, also while the one hiding it holds a
// sprite lock of its own (a parent laying out or releasing its children, a menu hiding itself):
// hiding the marker must take no lock, or the rank check stops the program.
TEST(InputFocus, MarkerHidesWhileTheHidingSideHoldsASpriteLock)
{
    struct Case { const char* what; std::function<void(TestSprite& parent, TestSprite& child)> act; };
    const Case cases[] = {
        {"the child hidden under its parent's lock", [](TestSprite& parent, TestSprite& child) {
             platform::ScopedLock lock(parent.Lock());
             child.SetVisible(0);
         }},
        {"the parent hidden under its own lock", [](TestSprite& parent, TestSprite&) {
             platform::ScopedLock lock(parent.Lock());
             parent.SetVisible(0);
         }},
        {"the child forgotten under its parent's lock", [](TestSprite& parent, TestSprite& child) {
             platform::ScopedLock lock(parent.Lock());
             parent.Window()->ForgetInputSprite(&child);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UiTestWindow t;
        ASSERT_TRUE(t.opened);
        TestSprite* parent = AddTop(*t.window, {10, 100, 200, 200}, false);
        TestSprite* child = AddChild(*parent, {10, 10, 60, 60}, true);
        t.Frame();
        t.window->SetFocus(child, true);
        CSFocusIndicate& marker = *t.window->FocusMarker();
        ASSERT_TRUE(marker.IsVisible());
        c.act(*parent, *child);
        EXPECT_FALSE(marker.IsVisible());
        // A frame draws the area without it, and the marker shows again on the next focus.
        t.Frame();
        parent->SetVisible(1);
        child->SetVisible(1);
        t.window->SetFocus(nullptr, false);
        t.window->SetFocus(child, true);
        EXPECT_TRUE(marker.IsVisible());
        EXPECT_EQ(marker.Opacity(), 255);
    }
}

TEST(InputFocus, ClickFocusesTheDeepestFocusableDescendant)
{
    UiTestWindow t;
    ASSERT_TRUE(t.opened);
    TestSprite* panel = AddTop(*t.window, {100, 100, 300, 300}, false);
    TestSprite* group = AddChild(*panel, {10, 10, 150, 150}, false);
    TestSprite* field = AddChild(*group, {20, 20, 60, 40}, true);
    t.Frame();
    Click(t, 135, 135); // panel (100) + group (10) + field (20) + 5
    EXPECT_EQ(t.window->Focus(), field);
    ASSERT_FALSE(field->events.empty());
    EXPECT_EQ(field->events.front().x, 5);
    EXPECT_EQ(field->events.front().y, 5);
    Click(t, 250, 250);
    EXPECT_EQ(t.window->Focus(), field) << "a click on a sprite that cannot focus keeps the focus";
}

TEST(InputModal, DialogTakesEveryClickAndOnlyItsSpritesGetKeys)
{
    UiTestWindow t;
    ASSERT_TRUE(t.opened);
    TestSprite* outside = AddTop(*t.window, {10, 100, 60, 150}, true);
    TestPopup popup;
    ASSERT_TRUE(popup.Create(nullptr, t.window.get(), 0, 160, 200, 100, 400, 300));
    TestSprite* inside = AddChild(popup, {10, 10, 60, 40}, true);
    TestSprite* inside2 = AddChild(popup, {10, 50, 60, 80}, true);
    t.window->PushModal(&popup);
    t.Frame();
    EXPECT_EQ(t.window->Focus(), &popup);
    Click(t, 20, 110);
    ASSERT_EQ(popup.clicks.size(), 1u);
    EXPECT_EQ(popup.clicks[0].x, 20 - 200) << "the dialog sees a point outside its rectangle";
    EXPECT_TRUE(outside->events.empty());
    // Tab cycles only inside the dialog.
    Key(t, platform::vk::Tab);
    EXPECT_EQ(t.window->Focus(), inside);
    t.clock.Advance(200);
    Key(t, platform::vk::Tab);
    EXPECT_EQ(t.window->Focus(), inside2);
    t.clock.Advance(200);
    Key(t, platform::vk::Tab);
    EXPECT_EQ(t.window->Focus(), inside);
    // A focus outside the dialog receives no keys.
    t.window->SetFocus(outside, true);
    t.clock.Advance(200);
    Key(t, 'X');
    EXPECT_TRUE(outside->keys.empty());
    t.window->PopModal(&popup);
    EXPECT_EQ(t.window->Focus(), nullptr);
    EXPECT_EQ(popup.Detached(), 1);
    t.Frame(); // leaves the top-level list
    for (CSprite* s : t.window->TopLevelSprites())
        EXPECT_NE(s, &popup);
}

TEST(InputCapture, CapturedSpriteKeepsMovesUntilThePointerIs32PixelsAway)
{
    UiTestWindow t;
    ASSERT_TRUE(t.opened);
    TestSprite* s = AddTop(*t.window, {100, 100, 200, 200}, false);
    TestSprite* other = AddTop(*t.window, {250, 100, 300, 200}, false);
    t.Frame();
    t.window->SetCapture(s);
    struct Step { int x, y; bool tick, released; };
    const Step steps[] = {
        {260, 150, false, false}, // over another sprite, 60 px outside: moves still go to the captor
        {220, 150, true, false},  // 20 px outside at the tick: kept
        {231, 150, true, false},  // 31 px: kept
        {240, 150, true, true},   // 40 px: released at the tick
    };
    for (const Step& st : steps) {
        const size_t before = s->events.size();
        t.Input().InjectMouseMove({st.x, st.y});
        t.Pump();
        if (!s->captureReleased) {
            ASSERT_EQ(s->events.size(), before + 1);
            EXPECT_EQ(s->events.back().flags & kCaptureDelivery, kCaptureDelivery);
            EXPECT_EQ(s->events.back().x, st.x - 100);
        }
        if (st.tick) {
            t.clock.Advance(1000);
            t.Pump();
        }
        EXPECT_EQ(s->captureReleased, st.released ? 1 : 0) << st.x;
    }
    EXPECT_TRUE(other->events.empty());
    EXPECT_TRUE(t.window->CaptureList().empty());
}

namespace {

// Lets the pointer go when the button comes up, as buttons and sliders do; may take another
// sprite's hold away too.
class LettingGoSprite : public TestSprite {
public:
    LettingGoSprite() : TestSprite(0xFF505050, true, false) {}
    void OnLButtonUp(int x, int y, uint32_t flags) override
    {
        TestSprite::OnLButtonUp(x, y, flags);
        if (!window)
            return;
        if (letsGo)
            window->ReleaseCapture(this);
        if (alsoFrees)
            window->ReleaseCapture(alsoFrees);
    }
    CRenderWindow* window = nullptr;
    bool letsGo = false;
    CMessageSprite* alsoFrees = nullptr;
};

} // namespace

// Several sprites may hold the pointer at once (a slider and its "+" when the pointer jumped
// off both): the release reaches each of them, except one whose hold an earlier one took away.
TEST(InputCapture, TheReleaseReachesEverySpriteStillHoldingThePointer)
{
    struct Case {
        const char* what;
        bool letsGo[3];
        int frees; // index of the sprite whose hold the first one's release takes away, or -1
        bool hears[3];
        size_t heldAfter;
    };
    const Case cases[] = {
        {"each lets go on its own", {true, true, true}, -1, {true, true, true}, 0},
        {"the first lets go, the others keep holding", {true, false, false}, -1, {true, true, true}, 2},
        {"only the last lets go", {false, false, true}, -1, {true, true, true}, 2},
        {"the first frees the second", {true, false, true}, 1, {true, false, true}, 0},
        {"the first frees the third", {false, true, false}, 2, {true, true, false}, 1},
    };
    for (const Case& c : cases) {
        UiTestWindow t;
        ASSERT_TRUE(t.opened);
        LettingGoSprite* held[3];
        for (int i = 0; i < 3; ++i) {
            held[i] = new LettingGoSprite;
            held[i]->SetAutoDelete(1);
            ASSERT_TRUE(held[i]->Create(nullptr, t.window.get(), 0, 10, 100 + 60 * i, 100, 150 + 60 * i, 150));
            t.window->AddTopLevel(held[i]);
            held[i]->window = t.window.get();
            held[i]->letsGo = c.letsGo[i];
        }
        if (c.frees >= 0)
            held[0]->alsoFrees = held[c.frees];
        t.Frame();
        for (LettingGoSprite* s : held)
            t.window->SetCapture(s);
        t.Input().InjectButton(platform::MouseButton::Left, false, {400, 300});
        t.Pump();
        for (int i = 0; i < 3; ++i) {
            const bool heard = !held[i]->events.empty() && held[i]->events.back().kind == 'U';
            EXPECT_EQ(heard, c.hears[i]) << c.what << ", sprite " << i;
            if (heard) {
                EXPECT_EQ(held[i]->events.back().flags & kCaptureDelivery, kCaptureDelivery) << c.what;
                EXPECT_EQ(held[i]->events.back().x, 400 - (100 + 60 * i)) << c.what << ", in its own coordinates";
            }
        }
        EXPECT_EQ(t.window->CaptureList().size(), c.heldAfter) << c.what;
    }
}

namespace {

class DoubleClickTaker : public TestSprite {
public:
    void OnLButtonDblClk(int x, int y, uint32_t) override { events.push_back({'K', x, y, 0}); }
};

std::string Kinds(const TestSprite& s)
{
    std::string out;
    for (const TestSprite::Event& e : s.events)
        if (e.kind != 'M')
            out += e.kind;
    return out;
}

} // namespace

// The second of two quick presses comes as a double click: a sprite that takes double clicks
// hears it as one, any other sprite (also a child, through its parent) as a second press.
TEST(InputMouse, QuickSecondPressIsAPressForSpritesThatTakeNoDoubleClicks)
{
    struct Case {
        int gapMs;
        const char* plain;  // presses and releases a plain sprite hears
        const char* taker;  // ... one that takes double clicks
    };
    const Case cases[] = {
        {0, "DUDU", "DUKU"},
        {499, "DUDU", "DUKU"},
        {501, "DUDU", "DUDU"}, // too slow for a double click
    };
    for (const Case& c : cases) {
        UiTestWindow t;
        ASSERT_TRUE(t.opened);
        TestSprite* plain = AddTop(*t.window, {10, 100, 60, 150}, false);
        auto* taker = new DoubleClickTaker;
        taker->SetAutoDelete(1);
        ASSERT_TRUE(taker->Create(nullptr, t.window.get(), 0, 10, 100, 100, 150, 150));
        t.window->AddTopLevel(taker);
        TestSprite* parent = AddTop(*t.window, {200, 100, 300, 200}, false);
        TestSprite* child = AddChild(*parent, {10, 10, 40, 40}, false);
        t.Frame();
        for (SPoint at : {SPoint{20, 120}, SPoint{120, 120}, SPoint{225, 125}}) {
            Click(t, at.x, at.y);
            t.clock.Advance(c.gapMs);
            Click(t, at.x, at.y);
            t.clock.Advance(1000);
        }
        EXPECT_EQ(Kinds(*plain), c.plain) << c.gapMs << " ms";
        EXPECT_EQ(Kinds(*taker), c.taker) << c.gapMs << " ms";
        EXPECT_EQ(Kinds(*child), c.plain) << c.gapMs << " ms, a child";
        ASSERT_EQ(child->events.empty(), false);
        EXPECT_EQ(child->events.back().x, 15) << "in the child's coordinates";
    }
}

TEST(InputScale, ClickAtScaleTwoReachesTheLogicalPoint)
{
    UiTestWindow t(1280, 960, 192);
    ASSERT_TRUE(t.opened);
    TestSprite* s = AddTop(*t.window, {90, 40, 110, 60}, false);
    t.Frame();
    Click(t, 200, 100);
    ASSERT_FALSE(s->events.empty());
    const auto& down = s->events[1];
    EXPECT_EQ(down.kind, 'D');
    EXPECT_EQ(down.x, 10);
    EXPECT_EQ(down.y, 10);
}

TEST(InputKeys, AcceleratorsFireTogetherAndKeepTheKeyFromTheFocus)
{
    UiTestWindow t;
    ASSERT_TRUE(t.opened);
    TestSprite* a = AddTop(*t.window, {10, 100, 50, 140}, true);
    TestSprite* b = AddTop(*t.window, {60, 100, 100, 140}, true);
    TestSprite* focus = AddTop(*t.window, {110, 100, 150, 140}, true);
    t.window->AddAccelerator(a, 'S', 0, 1);
    t.window->AddAccelerator(b, 'S', 0, 1);
    t.window->AddAccelerator(b, 'S', 0, 1); // identical: kept once
    t.Frame();
    t.window->SetFocus(focus, true);
    t.Input().InjectKey(platform::vk::Control, true);
    Key(t, 'S');
    t.Input().InjectKey(platform::vk::Control, false);
    t.Pump();
    EXPECT_EQ(a->keys.size(), 1u);
    EXPECT_EQ(b->keys.size(), 1u);
    EXPECT_EQ(focus->keys, std::vector<uint32_t>{platform::vk::Control}) << "S went to the accelerators only";
    t.clock.Advance(200);
    Key(t, 'S'); // without Ctrl: no accelerator, the focus gets it
    EXPECT_EQ(a->keys.size(), 1u);
    EXPECT_EQ(focus->keys.back(), uint32_t('S'));
    t.window->RemoveAccelerators(a);
    t.clock.Advance(200);
    t.Input().InjectKey(platform::vk::Control, true);
    Key(t, 'S');
    EXPECT_EQ(a->keys.size(), 1u);
    EXPECT_EQ(b->keys.size(), 2u);
}

TEST(InputActivation, InactiveWindowIgnoresTheMouseButNotKeys)
{
    UiTestWindow t;
    ASSERT_TRUE(t.opened);
    TestSprite* s = AddTop(*t.window, {100, 100, 200, 200}, true);
    t.Frame();
    t.window->SetFocus(s, true);
    t.Input().InjectActivate(false);
    t.Pump();
    Click(t, 150, 150);
    EXPECT_TRUE(s->events.empty());
    Key(t, 'K');
    EXPECT_EQ(s->keys.size(), 1u);
}

TEST(InputMouse, WheelAndDropsReachTheSpriteUnderThePointInItsCoordinates)
{
    UiTestWindow t(1280, 960, 192); // scale 2: window pixels halve
    ASSERT_TRUE(t.opened);
    TestSprite* s = AddTop(*t.window, {100, 100, 200, 200}, false);
    t.Frame();
    t.window->SetCapture(AddTop(*t.window, {0, 300, 10, 310}, false)); // the wheel ignores captures
    t.Input().InjectWheel(-240, {300, 260});
    t.Input().InjectDropFiles({u"/tmp/a.jpg", u"/tmp/b.png"}, {220, 220});
    t.Input().InjectWheel(120, {100, 100}); // logical (50, 50): nobody there
    t.Pump();
    ASSERT_EQ(s->events.size(), 2u);
    EXPECT_EQ(s->events[0].kind, 'W');
    EXPECT_EQ(s->events[0].x, 50);
    EXPECT_EQ(s->events[0].y, 30);
    EXPECT_EQ(int(s->events[0].flags), -240);
    EXPECT_EQ(s->events[1].kind, 'F');
    EXPECT_EQ(s->events[1].x, 10);
    EXPECT_EQ(s->events[1].flags, 2u);
}

namespace {

// Answers a drag over it with a fixed effect (its children first) and records the questions
// ('Q', local point) and the leaves ('L').
class DropTargetSprite : public TestSprite {
public:
    explicit DropTargetSprite(int effect) : TestSprite(0xFF404040, true, false), m_effect(effect) {}
    int QueryDropFiles(int x, int y) override
    {
        log.push_back({'Q', x, y});
        const int child = CMessageSprite::QueryDropFiles(x, y);
        return child ? child : m_effect;
    }
    void OnDragLeave() override
    {
        log.push_back({'L', 0, 0});
        CMessageSprite::OnDragLeave();
    }
    struct Entry {
        char kind;
        int x, y;
        bool operator==(const Entry&) const = default;
    };
    std::vector<Entry> log;

private:
    int m_effect;
};

DropTargetSprite* AddDropTarget(CRenderWindow& w, CSprite* parent, int effect, SRect r)
{
    auto* s = new DropTargetSprite(effect);
    s->SetAutoDelete(1);
    EXPECT_TRUE(s->Create(parent, &w, 0, 10, r.left, r.top, r.right, r.bottom));
    if (parent)
        parent->AddChild(s);
    else
        w.AddTopLevel(s);
    return s;
}

} // namespace

TEST(InputMouse, ADragOverIsAnsweredByTheSpriteUnderItAndTheOneItLeftIsTold)
{
    using E = DropTargetSprite::Entry;
    UiTestWindow t(1280, 960, 192); // scale 2: window pixels halve
    ASSERT_TRUE(t.opened);
    // A page refusing by itself, with two targets side by side inside it.
    DropTargetSprite* page = AddDropTarget(*t.window, nullptr, 0, {100, 100, 400, 200});
    DropTargetSprite* copyHere = AddDropTarget(*t.window, page, 1, {0, 0, 100, 100});
    DropTargetSprite* moveHere = AddDropTarget(*t.window, page, 2, {100, 0, 200, 100});
    t.Frame();
    auto over = [&](int x, int y) {
        t.Input().InjectDragOver({x * 2, y * 2});
        t.Pump();
        return t.Input().LastDragAnswer();
    };
    EXPECT_EQ(t.Input().LastDragAnswer(), -1);
    EXPECT_EQ(over(110, 120), 1);
    EXPECT_EQ(over(111, 121), 1) << "the same target keeps accepting";
    EXPECT_EQ(copyHere->log, (std::vector<E>{{'Q', 10, 20}, {'Q', 11, 21}}));
    EXPECT_EQ(over(205, 120), 2);
    EXPECT_EQ(copyHere->log.back(), (E{'L', 0, 0})) << "moved off: its highlight goes";
    EXPECT_EQ(moveHere->log, (std::vector<E>{{'Q', 5, 20}}));
    EXPECT_EQ(over(350, 150), 0) << "the page's own part refuses";
    EXPECT_EQ(moveHere->log.back(), (E{'L', 0, 0}));
    EXPECT_EQ(over(10, 10), 0) << "nothing there";
    EXPECT_EQ(page->log.back(), (E{'L', 0, 0})) << "the drag left the page";

    // Leaving the window, and a drop, end the highlight too.
    over(120, 120);
    t.Input().InjectDragLeave();
    t.Pump();
    EXPECT_EQ(copyHere->log.back(), (E{'L', 0, 0}));
    over(220, 120);
    t.Input().InjectDropFiles({u"/tmp/a.jpg"}, {440, 240});
    t.Pump();
    ASSERT_FALSE(page->events.empty());
    EXPECT_EQ(page->events.back().kind, 'F');
    EXPECT_EQ(moveHere->log.back(), (E{'L', 0, 0}));
}

namespace {

// An edit-type control: it asks for the input method while it has the focus.
class TestEditSprite : public TestSprite {
public:
    TestEditSprite() : TestSprite(0xFF303030, true, true) {}
    int WantsTextInput() override { return 1; }
};

TestEditSprite* AddEdit(CRenderWindow& w, SRect r)
{
    auto* s = new TestEditSprite;
    s->SetAutoDelete(1);
    EXPECT_TRUE(s->Create(nullptr, &w, 0, 10, r.left, r.top, r.right, r.bottom));
    w.AddTopLevel(s);
    return s;
}

} // namespace

// Text input is on exactly while an edit-type sprite has the focus, however the focus moves
// (click, Tab, a modal popup, the focused sprite going away).
TEST(InputFocus, TextInputOnlyWhileAnEditHasTheFocus)
{
    for (int dpi : {96, 192}) {
        SCOPED_TRACE(dpi);
        UiTestWindow t(640, 480, dpi);
        ASSERT_TRUE(t.opened);
        const double scale = t.window->DisplayScale();
        // Clicks come in window pixels.
        auto click = [&](int x, int y) { Click(t, int(x * scale), int(y * scale)); };
        TestSprite* plain = AddTop(*t.window, {10, 100, 60, 150}, true);
        TestEditSprite* edit = AddEdit(*t.window, {100, 100, 300, 124});
        TestEditSprite* edit2 = AddEdit(*t.window, {100, 200, 300, 224});
        t.Frame();
        EXPECT_FALSE(t.Input().TextInputActive()) << "off at the start";
        struct Step { const char* how; std::function<void()> act; bool on; CMessageSprite* focus; };
        const Step steps[] = {
            {"click the edit", [&] { click(150, 110); }, true, edit},
            {"click the plain sprite", [&] { click(20, 110); }, false, plain},
            {"Tab to the edit", [&] { t.window->SetFocus(plain, true); Key(t, platform::vk::Tab); }, true, edit},
            {"Tab on to the second edit", [&] { t.clock.Advance(200); Key(t, platform::vk::Tab); }, true, edit2},
            {"focus nowhere", [&] { t.window->SetFocus(nullptr, false); }, false, nullptr},
        };
        for (const Step& s : steps) {
            s.act();
            t.clock.Advance(200);
            EXPECT_EQ(t.window->Focus(), s.focus) << s.how;
            EXPECT_EQ(t.Input().TextInputActive(), s.on) << s.how;
            EXPECT_EQ(t.window->TextInputOn(), s.on ? 1 : 0) << s.how;
        }
        click(150, 210);
        ASSERT_TRUE(t.Input().TextInputActive());
        EXPECT_EQ(t.Input().TextInputPosition(), (platform::Point{int(100 * scale), int(224 * scale)}))
            << "the candidate window under the field, in window pixels";
        // A modal popup takes the focus, and gives it back to nobody when it closes.
        TestPopup popup;
        ASSERT_TRUE(popup.Create(nullptr, t.window.get(), 0, 160, 200, 200, 400, 400));
        t.window->PushModal(&popup);
        EXPECT_FALSE(t.Input().TextInputActive()) << "popup";
        t.window->PopModal(&popup);
        t.window->SetFocus(edit, false);
        EXPECT_TRUE(t.Input().TextInputActive());
        // The focused edit is destroyed.
        edit->ReleaseResources(1);
        t.window->ForgetInputSprite(edit);
        EXPECT_FALSE(t.Input().TextInputActive()) << "focused edit gone";
        t.Frame();
    }
}

TEST(InputFocus, MarkerShowsOnSmallControlsAndGoesWithItsTarget)
{
    UiTestWindow t;
    ASSERT_TRUE(t.opened);
    struct Case { SRect r; const char* what; };
    const Case cases[] = {{{10, 100, 40, 120}, "a 30 x 20 button"}, {{100, 100, 116, 116}, "a 16 x 16 check box"},
                          {{200, 100, 400, 300}, "a large list"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSprite* s = AddTop(*t.window, c.r, true);
        t.window->SetFocus(s, true);
        t.Frame();
        CSFocusIndicate& marker = *t.window->FocusMarker();
        ASSERT_TRUE(marker.IsVisible());
        platform::ScopedLock lock(marker.Lock());
        const ImageBuffer8& img = marker.Image();
        ASSERT_NE(img.data, nullptr);
        const int ring = CSFocusIndicate::kRingOutside, edge = CSFocusIndicate::kEdgeBands;
        ASSERT_EQ(img.width, c.r.Width() + 2 * ring);
        // The accent ring lies just outside the control, all round; the inside stays clear.
        for (const SPoint p : {SPoint{img.width / 2, edge}, SPoint{img.width - 1 - edge, img.height / 2},
                               SPoint{img.width / 2, img.height - 1 - edge}, SPoint{ring - 1, ring - 1}}) {
            const uint8_t* px = img.data + (size_t(p.y) * img.width + p.x) * 4;
            EXPECT_EQ(px[3], 255) << p.x << "," << p.y;
        }
        EXPECT_EQ(img.data[(size_t(img.height / 2) * img.width + img.width / 2) * 4 + 3], 0);
    }
    // Hiding the focused sprite's parent takes the marker away (the UI thread watches it).
    TestSprite* panel = AddTop(*t.window, {10, 300, 200, 400}, false);
    TestSprite* field = AddChild(*panel, {10, 10, 60, 30}, true);
    t.window->SetFocus(field, true);
    t.Frame();
    ASSERT_TRUE(t.window->FocusMarker()->IsVisible());
    panel->SetVisible(0);
    EXPECT_FALSE(t.window->FocusMarker()->IsVisible());
}

namespace {

// Relative luminance and contrast ratio as the web accessibility guidelines define them; a ratio
// of 3 is their least for the parts of a control that must be seen.
double Luminance(uint32_t bgr)
{
    auto linear = [](int v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(int(bgr >> 16 & 0xFF)) + 0.7152 * linear(int(bgr >> 8 & 0xFF)) + 0.0722 * linear(int(bgr & 0xFF));
}

double Contrast(uint32_t a, uint32_t b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

TEST(InputFocus, TheKeyboardRingReadsOnDarkFacesAndLightPictures)
{
    // A control focused by Tab on the panels' and dialogs' faces and on light photos: once the
    // marker has settled, every side shows at least two pixels that stand out from what lies
    // around by the ratio 3, outside the control (its own edge stays as drawn).
    struct Case { uint32_t bgra; const char* what; };
    const Case cases[] = {{0xFF1C1C1C, "the darkest panel"}, {0xFF303030, "a panel face"},
                          {0xFF404040, "a lighter face"},   {0xFFFFFFFF, "a white photo"},
                          {0xFFB0D8F0, "a light warm photo"}, {0xFF8C8C8C, "a mid-grey photo"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UiTestWindow t;
        ASSERT_TRUE(t.opened);
        auto* back = new TestSprite(c.bgra, true, false);
        back->SetAutoDelete(1);
        ASSERT_TRUE(back->Create(nullptr, t.window.get(), 0, 5, 0, 0, 640, 480));
        t.window->AddTopLevel(back);
        auto* control = new TestSprite(c.bgra, true, true);
        control->SetAutoDelete(1);
        ASSERT_TRUE(control->Create(nullptr, t.window.get(), 0, 10, 200, 200, 300, 230));
        t.window->AddTopLevel(control);
        t.Frame();
        t.window->SetFocus(control, true);
        for (int i = 0; i < 40; ++i)
            t.Frame();
        const uint32_t ground = c.bgra & 0xFFFFFF;
        // From the control's edge outwards, at the middle of each side.
        struct Side { int x, y, dx, dy; const char* name; };
        const Side sides[] = {{250, 199, 0, -1, "top"}, {250, 230, 0, 1, "bottom"}, {199, 215, -1, 0, "left"},
                              {300, 215, 1, 0, "right"}};
        for (const Side& side : sides) {
            int readable = 0;
            for (int k = 0; k < 8; ++k) {
                const uint32_t px = t.SurfacePixel(side.x + k * side.dx, side.y + k * side.dy);
                if (Contrast(px, ground) >= 3.0)
                    ++readable;
            }
            EXPECT_GE(readable, 2) << side.name;
            // Inside the control nothing of it is covered.
            EXPECT_EQ(t.SurfacePixel(side.x - 2 * side.dx, side.y - 2 * side.dy), ground) << side.name;
        }
    }
}

TEST(InputCapture, OneSecondCheckRunsOnlyWhileACaptureOrATipIsUp)
{
    UiTestWindow t;
    ASSERT_TRUE(t.opened);
    TestSprite* s = AddTop(*t.window, {10, 10, 100, 100}, true);
    platform::Window& w = t.Platform();
    EXPECT_FALSE(w.TimerSet(kCaptureTimerId)) << "an idle window runs no timer";
    t.window->SetCapture(s);
    EXPECT_TRUE(w.TimerSet(kCaptureTimerId));
    t.window->ReleaseCapture(s);
    EXPECT_FALSE(w.TimerSet(kCaptureTimerId));
    t.window->ShowTooltip(50, 50, u"A tip", false);
    EXPECT_TRUE(w.TimerSet(kCaptureTimerId));
    t.window->HideTooltip();
    EXPECT_FALSE(w.TimerSet(kCaptureTimerId));
}
