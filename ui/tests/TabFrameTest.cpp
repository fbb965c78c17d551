// Tab frames: tab extents, first page, switching with and without the fade, removal renumbering,
// keys and clicks, scroll arrows, headers and the bottom strip.
#include "ui/DialogSprite.h"
#include "ui/TabFrame.h"
#include "UiTestWindow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

// Icons "w<N>.png" are N x 16 pixels of opaque red; the strip pictures are plain; everything
// else comes from the drawn stand-ins.
int TestImages(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    // Parses the N of "w<N>.png" from the digits between 'w' and ".png", so "w30.png" gives 30;
    // the size check requires at least one such character.
    std::u16string n(name);
    int width = 0;
    if (n.size() > 5 && n[0] == u'w' && n.ends_with(u".png")) {
        for (size_t i = 1; i < n.size() - 4; ++i)
            width = width * 10 + (n[i] - u'0');
    } else if (n == u"roundframe.png" || n == u"tabtitlebk.png" || n == u"left.png" || n == u"right.png") {
        width = 24;
    }
    if (width <= 0)
        return DrawnUiImage(folder, name, out);
    // tabtitlebk.png is 24 rows high; the other pictures are 16.
    if (!AllocImage8(out, width, n == u"tabtitlebk.png" ? 24 : 16))
        return 0;
    // Each pixel gets the 32-bit value in native byte order, so on a little-endian host the icon's
    // first byte is 0xFF, as the header test expects.
    const uint32_t colour = n == u"roundframe.png" ? 0xFF101010 : n == u"tabtitlebk.png" ? 0xFF303030 : 0xFF0000FF;
    for (uint32_t i = 0; i < out.pixelCount; ++i)
        std::memcpy(out.data + size_t(i) * 4, &colour, 4);
    return 1;
}

class TestPage : public CSTabPage {
public:
    TestPage(const char16_t* title, uint32_t colour) : CSTabPage(title), m_colour(colour) {}
    // Paints only when the whole page is marked dirty and an image exists, returning 1 when it
    // painted.
    int OnDraw(uint32_t) override
    {
        if (!AllDirty() || !m_image.data)
            return 0;
        for (uint32_t i = 0; i < m_image.pixelCount; ++i)
            std::memcpy(m_image.data + size_t(i) * 4, &m_colour, 4);
        InvalidateRect(0, 0, 0, 0, 1);
        return 1;
    }
    // When refuse is set the page declines entry, and SelectPage then leaves the selection
    // unchanged.
    int OnPageEnter() override { ++enters; return refuse ? 0 : 1; }
    // onLeave lets a test run code inside the leave callback, for instance to take another
    // sprite's lock.
    void OnPageLeave() override
    {
        ++leaves;
        if (onLeave)
            onLeave();
    }
    int enters = 0, leaves = 0;
    std::function<void()> onLeave;
    bool refuse = false;

private:
    uint32_t m_colour;
};

struct AnimationSetting {
    // Saves the global fade switch and restores it on destruction, so one test's setting does not
    // reach the next.
    explicit AnimationSetting(int on) : saved(g_bAnimation.load()) { g_bAnimation.store(on); }
    ~AnimationSetting() { g_bAnimation.store(saved); }
    int saved;
};

template <class Frame = CSTabFrame>
struct TabFixture {
    UiTestWindow t;
    TestSprite* parent;
    Frame* frame;
    std::vector<TestPage*> pages;

    explicit TabFixture(int width = 400, int height = 300)
    {
        // The image source and the shared images are reset before the frame exists, so all of its
        // pictures come from TestImages.
        SetUiImageSource(&TestImages);
        ResetSharedUiImages();
        parent = new TestSprite(0xFF202020, true);
        parent->SetAutoDelete(1);
        EXPECT_TRUE(parent->Create(nullptr, t.window.get(), 0, 10, 0, 0, 600, 460));
        t.window->AddTopLevel(parent);
        frame = new Frame;
        frame->SetAutoDelete(1);
        EXPECT_TRUE(frame->Create(parent, nullptr, 5, 20, 20, 20 + width, 20 + height, 1));
        parent->AddChild(frame);
        frame->SetPos(20, 20, width, height);
        // Each wait step renders one frame, so a fade that SelectPage waits for advances on the
        // test thread.
        frame->m_fadeWaitStep = [this] { t.Frame(); };
    }
    // Pages whose headers are icons of the given widths; each page keeps a distinct colour.
    void AddPages(std::initializer_list<int> widths)
    {
        for (int w : widths) {
            // The header is only an icon N pixels wide, which sets the tab's width.
            const std::u16string title = u"icon:[w" + Digits(w) + u".png]";
            // The low byte is 40 * (index + 1), so pages 0, 1 and 2 carry 40, 80 and 120.
            auto* p = new TestPage(title.c_str(), 0xFF000000u | uint32_t(40 * (pages.size() + 1)));
            p->SetAutoDelete(1);
            EXPECT_GE(frame->AddPage(p), 0);
            pages.push_back(p);
        }
    }
    static std::u16string Digits(int v)
    {
        std::u16string s;
        for (char c : std::to_string(v))
            s += char16_t(c);
        return s;
    }
    // Pump delivers posted messages to the parent, which records their codes; only tab-change
    // codes are counted.
    int TabChangedCount()
    {
        t.Pump();
        return int(std::count(parent->codes.begin(), parent->codes.end(), MSG_TAB_CHANGED));
    }
    // Gives the current strip index of each page that is still on the strip and visible.
    std::vector<int> VisiblePages()
    {
        std::vector<int> v;
        for (size_t i = 0; i < pages.size(); ++i)
            if (frame->FindPage(pages[i]) >= 0 && pages[i]->IsVisible())
                v.push_back(frame->FindPage(pages[i]));
        return v;
    }
};

} // namespace

TEST(TabFrame, TabExtentsAddHeaderWidthAndPadding)
{
    TabFixture<> f;
    f.AddPages({30, 50, 7});
    struct Case { int index, start, end; };
    // Each tab spans its header width plus 20: 30 gives 0..50, 50 gives 50..120 and 7 gives
    // 120..147; a negative index writes -1 to both.
    const Case cases[] = {{0, 0, 50}, {1, 50, 120}, {2, 120, 147}, {-1, -1, -1}, {-5, -1, -1}};
    for (const Case& c : cases) {
        int s = 99, e = 99;
        f.frame->GetTabExtent(c.index, &s, &e);
        EXPECT_EQ(s, c.start) << c.index;
        EXPECT_EQ(e, c.end) << c.index;
    }
    int s = 99, e = 99;
    f.frame->GetTabExtent(3, &s, &e); // past the end: nothing written
    EXPECT_EQ(s, 99);
    EXPECT_EQ(e, 99);
}

TEST(TabFrame, FirstPageIsSelectedQuietlyAndLaterPagesStartHidden)
{
    AnimationSetting anim(1);
    TabFixture<> f;
    f.AddPages({20, 20, 20});
    // The first page added is selected without a tab-change message and with no previous page.
    EXPECT_EQ(f.frame->Selected(), 0);
    EXPECT_EQ(f.frame->Previous(), -1);
    EXPECT_EQ(f.TabChangedCount(), 0);
    EXPECT_EQ(f.VisiblePages(), std::vector<int>{0});
    // Page ids are 1000 plus the order they were added in.
    EXPECT_EQ(f.pages[0]->Id(), 1000);
    EXPECT_EQ(f.pages[2]->Id(), 1002);
    // Inside the 400 x 300 frame the page area is inset 10 on each side and 34 at the top, below
    // the tab strip.
    const SRect area = f.frame->PageArea();
    EXPECT_EQ(area.left, 10);
    EXPECT_EQ(area.top, 34);
    EXPECT_EQ(area.right, 390);
    EXPECT_EQ(area.bottom, 290);
    // Adding a page already on the strip returns its index and adds nothing.
    EXPECT_EQ(f.frame->AddPage(f.pages[1]), 1); // already there
    EXPECT_EQ(f.frame->PageCount(), 3);
}

TEST(TabFrame, SwitchWithoutAnimationIsImmediate)
{
    AnimationSetting anim(0);
    TabFixture<> f;
    f.AddPages({20, 20, 20});
    // Without the fade the switch finishes before SelectPage returns.
    EXPECT_EQ(f.frame->SelectPage(f.pages[2], 0), 1);
    EXPECT_EQ(f.frame->Selected(), 2);
    EXPECT_EQ(f.frame->Previous(), 0);
    EXPECT_EQ(f.VisiblePages(), std::vector<int>{2});
    EXPECT_EQ(f.pages[0]->leaves, 1);
    EXPECT_EQ(f.TabChangedCount(), 1);
    // The message's parameter is the new page's index.
    EXPECT_EQ(f.parent->params.back(), 2);
    EXPECT_EQ(f.frame->SelectPage(f.pages[2], 0), 1); // already selected: nothing posted
    EXPECT_EQ(f.TabChangedCount(), 1);

    // A refused entry leaves page 2 selected and never calls its leave callback, so entry is asked
    // before the old page is left.
    f.pages[1]->refuse = true;
    EXPECT_EQ(f.frame->SelectPage(f.pages[1], 0), 0);
    EXPECT_EQ(f.frame->Selected(), 2);
    EXPECT_EQ(f.pages[2]->leaves, 0);

    // With switching off, SelectPage with 0 is refused, while 1 switches anyway.
    f.frame->m_switchingAllowed.store(0);
    EXPECT_EQ(f.frame->SelectPage(f.pages[0], 0), 0);
    EXPECT_EQ(f.frame->SelectPage(f.pages[0], 1), 1);
    EXPECT_EQ(f.frame->Selected(), 0);
}

// A page left may end its work with a question (a crop frame drawn: "apply it?"), which shows
// another top-level sprite and takes its lock: the frame calls it holding no lock of its own.
TEST(TabFrame, ThePageLeftIsToldWithoutTheFramesLock)
{
    // The same check runs once without and once with the fade.
    for (int animation : {0, 1}) {
        SCOPED_TRACE(animation);
        AnimationSetting setting(animation);
        TabFixture<> f;
        f.AddPages({30, 30});
        auto* other = new TestSprite(0xFF303030, true);
        other->SetAutoDelete(1);
        ASSERT_TRUE(other->Create(nullptr, f.t.window.get(), 0, 30, 0, 0, 50, 50));
        f.t.window->AddTopLevel(other);
        f.t.Frame();
        bool asked = false;
        f.pages[0]->onLeave = [&] {
            platform::ScopedLock lock(other->Lock()); // as a question being shown does
            asked = true;
        };
        // This switch completes only if the leave callback can take the other sprite's lock while
        // the frame is switching.
        EXPECT_EQ(f.frame->SelectPage(f.pages[1], 1), 1);
        EXPECT_TRUE(asked);
        EXPECT_EQ(f.frame->GetSelectedPage(), f.pages[1]);
        EXPECT_EQ(f.pages[0]->leaves, 1);
    }
}

TEST(TabFrame, AnimatedSwitchFadesOnePageIntoTheOther)
{
    AnimationSetting anim(1);
    TabFixture<> f;
    f.AddPages({20, 20});
    f.t.Frame();
    const SRect area = f.frame->PageArea();
    std::vector<int> levels;
    std::vector<uint32_t> pixels;
    // Each wait step renders a frame, then records the fade level and the low byte of the pixel 5
    // in from the page area's corner, read under the frame's lock.
    f.frame->m_fadeWaitStep = [&] {
        f.t.Frame();
        levels.push_back(f.frame->FadeLevel());
        platform::ScopedLock lock(f.frame->Lock());
        uint32_t p = 0;
        std::memcpy(&p, f.frame->Image().data + (size_t(area.top + 5) * f.frame->Image().width + area.left + 5) * 4, 4);
        pixels.push_back(p & 0xFF);
    };
    EXPECT_EQ(f.frame->SelectPage(f.pages[1], 0), 1);
    // The level starts at 64 and rises by 32 per frame; the sixth step would reach 256 and stops
    // at 255.
    const std::vector<int> expected = {96, 128, 160, 192, 224, 255};
    EXPECT_EQ(levels, expected);
    // A finished fade leaves the animation state and the direction at 0.
    EXPECT_EQ(f.frame->AnimationState(), 0);
    EXPECT_EQ(f.frame->Direction(), 0);
    // Blue of page 0 is 40, of page 1 is 80: the blend runs from old to new.
    ASSERT_GE(pixels.size(), 5u);
    const int blended[] = {40, 80};
    // The pixel sampled in step i was blended at 64 + 32 * i, one step behind the level read after
    // it; step 0 gives (40 * 191 + 80 * 64) / 255 = 50.
    for (size_t i = 0; i + 1 < 6 && i < pixels.size(); ++i) {
        const int level = 64 + 32 * int(i);
        EXPECT_EQ(int(pixels[i]), (blended[0] * (255 - level) + blended[1] * level) / 255) << i;
    }
    EXPECT_EQ(f.TabChangedCount(), 1);
    EXPECT_EQ(f.VisiblePages(), std::vector<int>{1});

    // Back to the left: the direction flag is set and the blend still starts at the old page.
    pixels.clear();
    levels.clear();
    EXPECT_EQ(f.frame->SelectPage(f.pages[0], 0), 1);
    // Moving to a lower index sets the direction to 1.
    EXPECT_EQ(f.frame->Direction(), 1);
    ASSERT_FALSE(pixels.empty());
    // The first sample is again mostly the old page: (80 * 191 + 40 * 64) / 255 = 69.
    EXPECT_EQ(int(pixels[0]), (80 * (255 - 64) + 40 * 64) / 255);
}

TEST(TabFrame, AFadeTheRenderThreadNeverEndsFinishesByTheDeadline)
{
    AnimationSetting anim(1);
    TabFixture<> f;
    f.AddPages({20, 20});
    int steps = 0;
    // The steps render nothing, so the fade can end only by the 200 ms limit.
    f.frame->m_fadeWaitStep = [&] { ++steps; };
    f.frame->m_fadeWaitLimitMs = 200;
    EXPECT_EQ(f.frame->SelectPage(f.pages[1], 0), 1);
    // The test expects exactly four wait steps before the fade is forced to its end: level 255,
    // state 0, the new page shown.
    EXPECT_EQ(steps, 4);
    EXPECT_EQ(f.frame->AnimationState(), 0);
    EXPECT_EQ(f.frame->FadeLevel(), 255);
    EXPECT_EQ(f.VisiblePages(), std::vector<int>{1});
    EXPECT_EQ(f.TabChangedCount(), 1);
    // A later frame does not restart the finished fade.
    f.t.Frame(); // nothing left to blend
    EXPECT_EQ(f.frame->AnimationState(), 0);
}

// The program's end: the window is gone, then its pages are released. With no render thread
// left to end a fade, the switch must not wait for one (it kept the process seconds longer).
TEST(TabFrame, APageRemovedAfterTheWindowIsGoneSwitchesWithoutAFade)
{
    AnimationSetting anim(1);
    TabFixture<> f;
    f.AddPages({20, 20});
    int steps = 0;
    f.frame->m_fadeWaitStep = [&] { ++steps; };
    // With the window destroyed, removing the selected page must switch at once, without a single
    // wait step.
    f.t.window->Destroy();
    f.frame->RemovePage(f.pages[0]);
    EXPECT_EQ(steps, 0);
    // The remaining page, now at index 0, is shown.
    EXPECT_EQ(f.VisiblePages(), std::vector<int>{0});
}

TEST(TabFrame, RemovingPagesKeepsIndicesOnTheSamePages)
{
    AnimationSetting anim(0);
    struct Case {
        const char* name;
        std::vector<int> selections; // after the first page
        int remove;
        int selected, previous; // after removal, as page numbers of the original list (-1 none)
    };
    // Removing the selected page switches to the previous page when one is set (selections 3 then
    // 1: removing 1 selects 3), otherwise to the next (removing 0 selects 1), and clears the
    // previous page; removing any other page keeps the selection and previous on the same pages,
    // except that removing the previous page clears it.
    const Case cases[] = {
        {"selected, previous valid and left", {3, 1}, 1, 3, -1},
        {"selected, previous right of it", {3}, 3, 0, -1},
        {"selected, previous lies right", {1, 3, 2}, 2, 3, -1},
        {"not selected, below selected", {2}, 1, 2, 0},
        {"not selected, above selected", {1}, 3, 1, 0},
        {"the previous page itself", {2, 1}, 2, 1, -1},
        {"first page while selected", {}, 0, 1, -1},
    };
    for (const Case& c : cases) {
        TabFixture<> f;
        f.AddPages({20, 20, 20, 20});
        for (int s : c.selections)
            f.frame->SelectPage(f.pages[s], 0);
        TestPage* removed = f.pages[c.remove];
        f.frame->RemovePage(removed);
        EXPECT_EQ(f.frame->PageCount(), 3) << c.name;
        EXPECT_EQ(f.frame->FindPage(removed), -1) << c.name;
        EXPECT_EQ(f.frame->GetSelectedPage(), f.pages[c.selected]) << c.name;
        EXPECT_TRUE(f.pages[c.selected]->IsVisible()) << c.name;
        // PageAt(-1) gives null when no previous page remains.
        EXPECT_EQ(f.frame->PageAt(f.frame->Previous()), c.previous < 0 ? nullptr : f.pages[c.previous]) << c.name;
        // The removed page is only detached, so the test releases and deletes it itself.
        EXPECT_TRUE(removed->Detached()) << c.name;
        removed->ReleaseResources(1);
        delete removed;
    }
}

TEST(TabFrame, InsertingPagesKeepsIndicesOnTheSamePages)
{
    AnimationSetting anim(0);
    struct Case {
        const char* name;
        int at;        // where the new page goes (-1 and past the end: last)
        bool first;    // the strip is empty before
        bool select;   // selectFirst
        int index;     // where it lands
        bool selected; // the new page is the selected one
    };
    // Indices of -1 and past the end both append; a first page is selected and shown only when
    // selectFirst is set; with pages already there the new one stays hidden while the selection
    // and previous page keep pointing at the same pages.
    const Case cases[] = {
        {"at the front of two", 0, false, true, 0, false},
        {"between", 1, false, true, 1, false},
        {"at the end", -1, false, true, 2, false},
        {"past the end", 9, false, true, 2, false},
        {"the first page, selected", 0, true, true, 0, true},
        {"the first page, left to its owner", -1, true, false, 0, false},
    };
    for (const Case& c : cases) {
        TabFixture<> f;
        if (!c.first) {
            f.AddPages({20, 20});
            f.frame->SelectPage(f.pages[1], 0); // previous 0, selected 1
        }
        auto* p = new TestPage(u"new", 0xFF00FF00);
        p->SetAutoDelete(1);
        ASSERT_EQ(f.frame->InsertPage(p, c.at, c.select), c.index) << c.name;
        EXPECT_EQ(f.frame->PageAt(c.index), p) << c.name;
        EXPECT_EQ(f.frame->GetSelectedPage() == p, c.selected) << c.name;
        EXPECT_EQ(p->IsVisible() != 0, c.selected) << c.name;
        if (!c.first) {
            EXPECT_EQ(f.frame->GetSelectedPage(), f.pages[1]) << c.name << ": the selection stays";
            EXPECT_EQ(f.frame->PageAt(f.frame->Previous()), f.pages[0]) << c.name;
            EXPECT_TRUE(f.pages[1]->IsVisible()) << c.name;
        }
    }
}

TEST(TabFrame, ReplacingAPageKeepsItsPlaceAndTheSelection)
{
    AnimationSetting anim(0);
    struct Case {
        const char* name;
        int old;   // the page replaced (of three, the second selected, the first previous); -1: one not on the strip
        int index; // what ReplacePage answers
    };
    // The selected page and a page not on the strip are refused with -1, and nothing changes.
    const Case cases[] = {
        {"the first, not selected", 0, 0},
        {"the last, not selected", 2, 2},
        {"the selected page is never replaced", 1, -1},
        {"a page not on the strip", -1, -1},
    };
    for (const Case& c : cases) {
        TabFixture<> f;
        f.AddPages({20, 20, 20});
        // Selecting 0 then 1 leaves page 1 selected with page 0 as previous.
        f.frame->SelectPage(f.pages[0], 0);
        f.frame->SelectPage(f.pages[1], 0);
        auto* p = new TestPage(u"new", 0xFF00FF00);
        // Never added to a frame, so ReplacePage cannot find it on the strip.
        TestPage stray(u"stray", 0xFF0000FF);
        CSTabPage* old = c.old >= 0 ? static_cast<CSTabPage*>(f.pages[size_t(c.old)]) : &stray;
        ASSERT_EQ(f.frame->ReplacePage(old, p), c.index) << c.name;
        EXPECT_EQ(f.frame->PageCount(), 3) << c.name;
        EXPECT_EQ(f.frame->GetSelectedPage(), f.pages[1]) << c.name;
        EXPECT_TRUE(f.pages[1]->IsVisible()) << c.name;
        // Previous stays index 0 even when the page at index 0 was replaced.
        EXPECT_EQ(f.frame->Previous(), 0) << c.name;
        if (c.index >= 0) {
            EXPECT_EQ(f.frame->PageAt(c.index), p) << c.name;
            EXPECT_EQ(f.frame->FindPage(old), -1) << c.name;
            EXPECT_FALSE(p->IsVisible()) << c.name << ": shown only when selected";
            f.t.Frame();
            ASSERT_TRUE(f.frame->SelectPage(p, 0)) << c.name;
            EXPECT_TRUE(p->IsVisible()) << c.name;
        } else {
            EXPECT_EQ(f.frame->FindPage(p), -1) << c.name;
            if (c.old >= 0) {
                EXPECT_EQ(f.frame->PageAt(c.old), old) << c.name;
            }
            // A refused replacement leaves the new page unowned by the frame, so the test deletes
            // it.
            delete p;
        }
    }
}

TEST(TabFrame, ArrowKeysStepWithoutWrapping)
{
    AnimationSetting anim(0);
    TabFixture<> f;
    f.AddPages({20, 20, 20});
    struct Case { uint32_t key; int expected; };
    // 37 and 38 step back one and 39 and 40 forward one, stopping at both ends without wrapping;
    // 65 changes nothing: 0, 0, 1, 2, 2, 2, 2, 1, 0.
    const Case cases[] = {{37, 0}, {38, 0}, {39, 1}, {40, 2}, {39, 2}, {40, 2}, {65, 2}, {37, 1}, {38, 0}};
    for (const Case& c : cases) {
        f.frame->OnKeyDown(c.key, 1, 0);
        EXPECT_EQ(f.frame->Selected(), c.expected) << c.key;
    }
}

TEST(TabFrame, ClickSelectsOnlyWhenPressAndReleaseHitTheSameTab)
{
    AnimationSetting anim(0);
    TabFixture<> f;
    f.AddPages({30, 30, 30}); // tabs at 8..58, 58..108, 108..158 of the strip
    struct Case { int downX, upX; bool allowed; int expected; };
    const Case cases[] = {
        {80, 80, true, 1},   // same tab
        {80, 130, true, 1},  // pressed on one, released on another
        {130, 130, false, 1}, // switching off: no tab reacts
        {130, 130, true, 2},
        {58, 58, true, 2},    // the border between two tabs belongs to neither
    };
    for (const Case& c : cases) {
        f.frame->m_switchingAllowed.store(c.allowed ? 1 : 0);
        // y 16 lies inside the tab strip, which reacts on rows 1 to 31.
        f.frame->OnLButtonDown(c.downX, 16, 0);
        f.frame->OnLButtonUp(c.upX, 16, 0);
        EXPECT_EQ(f.frame->Selected(), c.expected) << c.downX << " " << c.upX;
    }
    // Row 0 and row 32 miss the strip; row 31 still hits it.
    EXPECT_EQ(f.frame->TabFromPoint(30, 0), -1);  // on the strip's top edge
    EXPECT_EQ(f.frame->TabFromPoint(30, 31), 0);
    EXPECT_EQ(f.frame->TabFromPoint(30, 32), -1);
    f.frame->m_switchingAllowed.store(0);
    EXPECT_EQ(f.frame->TabFromPoint(30, 16), -1);
    // With switching off, the cursor is not changed over any tab.
    EXPECT_EQ(f.frame->OnSetCursor(30, 16), 0);
    f.frame->m_switchingAllowed.store(1);
    // 1 means the hand cursor over a tab other than the selected one.
    EXPECT_EQ(f.frame->OnSetCursor(30, 16), 1); // another tab: hand
    EXPECT_EQ(f.frame->OnSetCursor(130, 16), 0); // the selected one
}

TEST(TabFrame, ScrollArrowsFollowTheHiddenTabs)
{
    AnimationSetting anim(0);
    struct Case { int width; std::initializer_list<int> tabs; bool right; };
    // Three 100-wide tabs (80 plus 20 padding) overflow a 120-wide frame; two tabs never get
    // arrows, and no case shows the left arrow at scroll 0.
    const Case cases[] = {
        {120, {80, 80}, false},      // two tabs never scroll, however narrow
        {120, {80, 80, 80}, true},
        {500, {80, 80, 80}, false},  // all fit
    };
    for (const Case& c : cases) {
        TabFixture<> f(c.width, 200);
        f.AddPages(c.tabs);
        f.frame->UpdateScrollButtons();
        EXPECT_EQ(f.frame->RightButton().IsVisible() != 0, c.right) << c.width;
        EXPECT_FALSE(f.frame->LeftButton().IsVisible());
    }
    TabFixture<> f(120, 200); // strip 8..70, 62 wide; tabs 0..100, 100..200, 200..300
    f.AddPages({80, 80, 80});
    // Each scroll moves the target to the next tab's start, 100 and then 200.
    f.frame->ScrollTabs(false);
    EXPECT_EQ(f.frame->ScrollTarget(), 100);
    f.t.Frame();
    f.t.Pump(); // the arrows follow on the UI thread when the slide's end is reported
    EXPECT_EQ(f.frame->Scroll(), 100);
    EXPECT_TRUE(f.frame->LeftButton().IsVisible());
    f.frame->ScrollTabs(false);
    EXPECT_EQ(f.frame->ScrollTarget(), 200);
    f.t.Frame();
    f.t.Pump();
    EXPECT_FALSE(f.frame->RightButton().IsVisible()); // the last tab starts at the strip's left end
    // 200 is the last tab's start, so the target stays there.
    f.frame->ScrollTabs(false); // never past the last tab's start
    EXPECT_EQ(f.frame->ScrollTarget(), 200);
    // Scrolling back steps through the tab starts to 0.
    f.frame->ScrollTabs(true);
    EXPECT_EQ(f.frame->ScrollTarget(), 100);
    f.frame->ScrollTabs(true);
    EXPECT_EQ(f.frame->ScrollTarget(), 0);
    // A click on the scrolled strip hits the tab under the point.
    f.frame->ScrollTabs(false);
    f.t.Frame();
    // x 20 lies 12 into the strip; plus the scroll of 100 that is 112, inside tab 1's 100..200.
    EXPECT_EQ(f.frame->TabFromPoint(20, 16), 1);
}

TEST(TabFrame, HighlightSlidesHalfWayEachFrame)
{
    AnimationSetting anim(0);
    TabFixture<> f;
    f.AddPages({30, 30, 30});
    f.t.Frame();
    // The highlight first covers tab 0's 0..50.
    EXPECT_EQ(f.frame->HighlightStart(), 0);
    EXPECT_EQ(f.frame->HighlightEnd(), 50);
    f.frame->SelectPage(f.pages[2], 0);
    f.t.Frame(); // the slide uses the old ticks, which lie in the past: it jumps
    // After one frame it covers tab 2's 100..150.
    EXPECT_EQ(f.frame->HighlightStart(), 100);
    EXPECT_EQ(f.frame->HighlightEnd(), 150);
    EXPECT_EQ(f.frame->AnimationState(), 0);
}

TEST(TabPage, HeadersFromIconAndTitle)
{
    TabFixture<> f;
    struct Case { const char16_t* title; bool ok; int iconWidth; bool text; };
    // A header is the icon, a 5-pixel transparent gap, then the text; an unclosed bracket, an
    // unknown icon or an empty title makes AddPage fail.
    const Case cases[] = {
        {u"icon:[w12.png]Photos", true, 12, true},
        {u"icon:[w12.png]", true, 12, false},
        {u"Photos", true, 0, true},
        {u"icon:[w12.pngPhotos", false, 0, false},     // no closing bracket
        {u"icon:[missing.png]Photos", false, 0, false},
        {u"", false, 0, false},
    };
    for (const Case& c : cases) {
        auto* p = new TestPage(c.title, 0xFF000000);
        const int index = f.frame->AddPage(p);
        EXPECT_EQ(index >= 0, c.ok) << std::string(c.title, c.title + std::char_traits<char16_t>::length(c.title));
        // A refused page belongs to no frame, so the test releases and deletes it.
        if (index < 0) {
            p->ReleaseResources(1);
            delete p;
            continue;
        }
        p->SetAutoDelete(1);
        const ImageBuffer8& h = p->HeaderImage();
        ASSERT_TRUE(h.data);
        if (c.iconWidth) {
            // The first pixel is the icon's opaque blue.
            EXPECT_EQ(h.data[0], 255); // the icon's blue
            EXPECT_EQ(h.data[3], 255);
        }
        if (c.iconWidth && c.text) {
            EXPECT_GT(h.width, c.iconWidth + 5);
            // The 5 columns after the icon are fully transparent.
            for (int x = c.iconWidth; x < c.iconWidth + 5; ++x)
                for (int y = 0; y < h.height; ++y)
                    EXPECT_EQ(h.data[(size_t(y) * h.width + x) * 4 + 3], 0);
        }
        if (c.iconWidth && !c.text) {
            EXPECT_EQ(h.width, c.iconWidth);
        }
        // Every inked text pixel has 235 in its first byte, and the text must leave more than 10
        // of them.
        if (c.text) {
            int inked = 0;
            for (int x = c.iconWidth ? c.iconWidth + 5 : 0; x < h.width; ++x)
                for (int y = 0; y < h.height; ++y) {
                    const uint8_t* px = h.data + (size_t(y) * h.width + x) * 4;
                    if (px[3] > 0) {
                        EXPECT_EQ(px[0], 235);
                        ++inked;
                    }
                }
            EXPECT_GT(inked, 10);
        }
    }
    CSTabPage longTitle(u"A title far longer than the tab has room to keep");
    // The title keeps its first 29 characters and gets "..".
    EXPECT_EQ(std::u16string(longTitle.Title()), u"A title far longer than the t..");
}

TEST(TabFrame, BottomStripMovesStripAndPageArea)
{
    TabFixture<CSVerticalTabFrame> f(400, 300);
    f.AddPages({30, 30, 30});
    // This frame draws its strip at the bottom, on rows 265 to 297 of the 300-high frame.
    EXPECT_EQ(f.frame->StripTop(), 265);
    EXPECT_EQ(f.frame->StripBottom(), 297);
    const SRect a = f.frame->PageArea();
    // AddPage gives the page area a top of 5, and SetPos then moves it to 10; the bottom stays at
    // 260, above the strip.
    EXPECT_EQ(a.top, 5); // the area AddPage gives
    EXPECT_EQ(a.bottom, 260);
    f.frame->SetPos(20, 20, 400, 300);
    EXPECT_EQ(f.frame->PageArea().top, 10);
    EXPECT_EQ(f.frame->PageArea().bottom, 260);
    // y 280 lies in the bottom strip and hits tab 0, while y 16, where a top strip would be, hits
    // none.
    EXPECT_EQ(f.frame->TabFromPoint(30, 280), 0);
    EXPECT_EQ(f.frame->TabFromPoint(30, 16), -1);
    // The arrow sits 6 rows below the strip's top.
    EXPECT_EQ(f.frame->RightButton().Rect().top, 271);
}
