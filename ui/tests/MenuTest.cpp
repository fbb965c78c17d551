// Menus: building rules, the keyboard walk over separators and disabled items, highlight
// collapse, upward opening with scroll and wheel, separator pixels, the choice and its
// messages, hot letters through parent menus, tips.
#include "ui/DialogSprite.h"
#include "ui/FocusIndicate.h"
#include "ui/Menu.h"
#include "ui/Tip.h"
#include "UiTestWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

struct MenuFixture {
    UiTestWindow t;
    TestSprite* owner;
    CSMenu* menu;

    explicit MenuFixture(uint32_t ownerColour = 0xFF202020)
    {
        g_bAnimation.store(0);
        owner = new TestSprite(ownerColour, true);
        owner->SetAutoDelete(1);
        EXPECT_TRUE(owner->Create(nullptr, t.window.get(), 0, 10, 0, 0, 640, 480));
        t.window->AddTopLevel(owner);
        menu = NewMenu();
        t.Frame();
    }
    ~MenuFixture()
    {
        // An owner takes its member menu out of the window before destroying it.
        for (CSMenu* m : menus) {
            t.window->Withdraw(m);
            delete m;
        }
        g_bAnimation.store(1);
    }
    std::vector<CSMenu*> menus; // owned like an owner's member menu: never auto-deleted
    CSMenu* NewMenu()
    {
        auto* m = new CSMenu;
        menus.push_back(m);
        EXPECT_TRUE(m->Create(nullptr, t.window.get(), 0, 200, 0, 0, 100, 100));
        m->SetVisible(0);
        t.window->AddTopLevel(m);
        return m;
    }
    void Settle()
    {
        for (int i = 0; i < 8; ++i) {
            t.Frame();
            t.Pump();
        }
    }
};

// A(1), separator, B(2, disabled), C(3), separator, D(4).
void BuildWalkMenu(CSMenu& m)
{
    m.AddItem(u"A", 1, u"Alpha", nullptr);
    m.AddItem(nullptr, 0, nullptr, nullptr);
    m.AddItem(u"B", 2, u"Beta", nullptr);
    m.AddItem(u"C", 3, u"Gamma", nullptr);
    m.AddItem(nullptr, 0, nullptr, nullptr);
    m.AddItem(u"D", 4, u"Delta", nullptr);
    m.EnableItem(2, 0);
}

} // namespace

TEST(Menu, BuildingRulesAndTips)
{
    MenuFixture f;
    CSMenu& m = *f.menu;
    EXPECT_TRUE(m.AddItem(u"C", 1, u"Copy", nullptr));
    EXPECT_FALSE(m.AddItem(u"C", 9, u"Again by letter", nullptr));
    EXPECT_FALSE(m.AddItem(u"X", 1, u"Again by id", nullptr));
    EXPECT_TRUE(m.AddItem(nullptr, 0, nullptr, nullptr));
    EXPECT_TRUE(m.AddItem(nullptr, 0, nullptr, nullptr)); // separators are never duplicates
    ASSERT_EQ(m.Count(), 3);
    EXPECT_EQ(m.Item(1).height, 10);
    EXPECT_EQ(m.Item(0).height, 20);
    EXPECT_EQ(m.FindItem(u"C", 0), 0);
    EXPECT_EQ(m.FindItem(nullptr, 1), 0);
    EXPECT_EQ(m.FindItem(u"c", 0), -1);

    struct Tip { size_t length; size_t stored; bool dots; };
    const Tip tips[] = {{0, 0, false}, {10, 10, false}, {510, 510, false}, {511, 511, true}, {600, 511, true}};
    for (const Tip& tip : tips) {
        std::u16string text(tip.length, u't');
        m.SetItemTip(1, text.c_str());
        const std::u16string got = m.Item(0).tip;
        EXPECT_EQ(got.size(), tip.stored) << tip.length;
        if (tip.dots) {
            EXPECT_EQ(got.substr(509), u"..");
        }
    }
    m.SetItemTip(1, nullptr);
    EXPECT_EQ(m.Item(0).tip[0], 0);
}

TEST(Menu, KeyboardWalkSkipsSeparatorsAndDisabledItems)
{
    MenuFixture f;
    BuildWalkMenu(*f.menu);
    ASSERT_TRUE(f.menu->Track(f.owner, 100, 50, true, true));
    f.Settle();
    struct Step { uint32_t key; int current; };
    const Step steps[] = {
        {platform::vk::Down, 0}, {platform::vk::Down, 3}, {platform::vk::Down, 5},
        {platform::vk::Down, 0},  // wraps to the top
        {platform::vk::Up, 5},    // wraps to the bottom
        {platform::vk::Up, 3}, {platform::vk::Up, 0},
        {platform::vk::End, 5}, {platform::vk::Home, 0},
    };
    for (const Step& s : steps) {
        f.menu->OnKeyDown(s.key, 1, 0);
        EXPECT_EQ(f.menu->Current(), s.current) << "key " << s.key;
    }
    // Up with nothing highlighted starts from the bottom.
    f.menu->SetCurrent(-1);
    f.menu->OnKeyDown(platform::vk::Up, 1, 0);
    EXPECT_EQ(f.menu->Current(), 5);
}

TEST(Menu, HighlightCollapsesOnSeparatorsAndDisabledItemsAndEnterDoesNothing)
{
    MenuFixture f;
    BuildWalkMenu(*f.menu);
    ASSERT_TRUE(f.menu->Track(f.owner, 100, 50, true, true));
    f.Settle();
    CSMenu& m = *f.menu;
    struct Case { int index; bool collapsed; };
    const Case cases[] = {{0, false}, {1, true}, {2, true}, {3, false}, {4, true}};
    for (const Case& c : cases) {
        m.SetCurrent(c.index);
        const int y = m.ItemY(c.index), h = m.Item(c.index).height;
        EXPECT_EQ(m.BarTargetHeight(), c.collapsed ? 0 : h) << c.index;
        EXPECT_EQ(m.BarTargetY(), c.collapsed ? y + h / 2 : y) << c.index;
    }
    m.SetCurrent(2);
    m.OnKeyDown(platform::vk::Return, 1, 0);
    f.Settle();
    EXPECT_TRUE(m.IsVisible());
    EXPECT_EQ(std::count(f.owner->codes.begin(), f.owner->codes.end(), MSG_MENU_COMMAND), 0);
    // The bar slides to its target a third... two thirds of the way per frame, then snaps.
    m.SetCurrent(5);
    const int target = m.BarTargetY();
    f.t.Frame();
    EXPECT_NE(m.BarY(), target);
    f.Settle();
    EXPECT_EQ(m.BarY(), target);
}

TEST(Menu, ChoiceClosesThenPostsTheCommandIdToTheOwner)
{
    struct Case { const char* what; int how; int command; };
    const Case cases[] = {{"enter", 0, 3}, {"hot letter", 1, 4}, {"click", 2, 1}, {"escape", 3, 0}, {"click outside", 4, 0}};
    for (const Case& c : cases) {
        MenuFixture f;
        BuildWalkMenu(*f.menu);
        ASSERT_TRUE(f.menu->Track(f.owner, 100, 50, true, true));
        f.Settle();
        CSMenu& m = *f.menu;
        switch (c.how) {
        case 0: m.SetCurrent(3); m.OnKeyDown(platform::vk::Return, 1, 0); break;
        case 1: m.OnKeyDown('d', 1, 0); break;
        case 2: m.OnLButtonDown(20, m.ItemY(0) + 5, platform::kMouseLButton); break;
        case 3: m.OnKeyDown(platform::vk::Escape, 1, 0); break;
        case 4: m.OnLButtonDown(m.Width() + 200, 300, platform::kMouseLButton); break;
        }
        f.Settle();
        EXPECT_FALSE(m.IsVisible()) << c.what;
        EXPECT_EQ(m.Count(), 0) << c.what << ": items freed on close";
        EXPECT_EQ(f.t.window->TopModal(), nullptr) << c.what;
        const auto it = std::find(f.owner->codes.begin(), f.owner->codes.end(), MSG_MENU_COMMAND);
        if (c.command) {
            ASSERT_NE(it, f.owner->codes.end()) << c.what;
            EXPECT_EQ(f.owner->params[size_t(it - f.owner->codes.begin())], c.command) << c.what;
        } else {
            EXPECT_EQ(it, f.owner->codes.end()) << c.what;
        }
    }
}

TEST(Menu, HotLetterInASubMenuFallsBackToTheParent)
{
    MenuFixture f;
    CSMenu* sub = f.NewMenu();
    sub->AddItem(u"X", 20, u"Extra", nullptr);
    f.menu->AddItem(u"A", 1, u"Alpha", nullptr);
    f.menu->AddItemEx(u"S", 2, u"More", nullptr, nullptr, 0, sub);
    ASSERT_TRUE(f.menu->Track(f.owner, 100, 50, true, true));
    f.Settle();
    f.menu->SetCurrent(1); // opens the sub-menu
    f.Settle();
    ASSERT_EQ(f.menu->OpenSubMenu(), sub);
    EXPECT_TRUE(sub->IsVisible());
    EXPECT_GT(sub->Rect().left, f.menu->Rect().left);
    sub->OnKeyDown('a', 1, 0);
    f.Settle();
    EXPECT_FALSE(sub->IsVisible());
    EXPECT_FALSE(f.menu->IsVisible());
    const auto it = std::find(f.owner->codes.begin(), f.owner->codes.end(), MSG_MENU_COMMAND);
    ASSERT_NE(it, f.owner->codes.end());
    EXPECT_EQ(f.owner->params[size_t(it - f.owner->codes.begin())], 1);
}

// Moving from one open sub-menu to the next hides the first while the focus marker surrounds it:
// the marker is another top-level sprite, so the hiding must not hold the sub-menu's lock (the
// rank check of the test build stops the program otherwise). Walked by keys and by index.
TEST(Menu, SwitchingBetweenOpenSubMenusWithTheFocusMarkerUp)
{
    MenuFixture f;
    CSMenu* subA = f.NewMenu();
    subA->AddItem(u"X", 20, u"Extra", nullptr);
    CSMenu* subB = f.NewMenu();
    subB->AddItem(u"Y", 30, u"Other", nullptr);
    f.menu->AddItemEx(u"F", 1, u"File", nullptr, nullptr, 0, subA);
    f.menu->AddItemEx(u"T", 2, u"Transform", nullptr, nullptr, 0, subB);
    f.menu->AddItem(u"Q", 3, u"Quit", nullptr);
    ASSERT_TRUE(f.menu->Track(f.owner, 100, 50, true, true));
    f.Settle();
    struct Step { int index; CSMenu* open; CSMenu* hidden; };
    const Step steps[] = {{0, subA, nullptr}, {1, subB, subA}, {0, subA, subB}, {2, nullptr, subA}};
    for (const Step& s : steps) {
        f.menu->SetCurrent(s.index);
        f.Settle();
        if (s.open) {
            ASSERT_EQ(f.menu->OpenSubMenu(), s.open) << s.index;
            EXPECT_TRUE(s.open->IsVisible()) << s.index;
            // The keyboard focus on the open sub-menu shows the marker around it.
            f.t.window->SetFocus(s.open, true);
            f.Settle();
            ASSERT_TRUE(f.t.window->FocusMarker()->IsVisible()) << s.index;
        }
        if (s.hidden) {
            EXPECT_FALSE(s.hidden->IsVisible()) << s.index;
        }
    }
    EXPECT_EQ(f.menu->OpenSubMenu(), nullptr);
    EXPECT_EQ(f.t.window->Focus(), f.menu) << "the focus is back on the menu";
    EXPECT_EQ(f.t.window->FocusMarker()->Target(), f.menu) << "the marker left the hidden sub-menu";
}

TEST(Menu, KeysWalkPastSubMenusAndOpenThemWithRightOrEnter)
{
    MenuFixture f;
    CSMenu* first = f.NewMenu();
    CSMenu* second = f.NewMenu();
    first->AddItem(u"X", 20, u"Extra", nullptr);
    // The second sub-menu starts with a greyed-out item: the first it can light is Yonder.
    second->AddItem(u"W", 29, u"Withheld", nullptr);
    second->EnableItem(29, 0);
    second->AddItem(u"Y", 30, u"Yonder", nullptr);
    second->AddItem(u"Z", 31, u"Zenith", nullptr);
    f.menu->AddItemEx(nullptr, 1, u"First", nullptr, nullptr, 0, first);
    f.menu->AddItemEx(nullptr, 2, u"Second", nullptr, nullptr, 0, second);
    f.menu->AddItem(nullptr, 3, u"Plain", nullptr);
    ASSERT_TRUE(f.menu->Track(f.owner, 100, 50, true, true));
    f.Settle();
    ASSERT_EQ(f.t.window->Focus(), f.menu);
    auto key = [&](uint32_t k) {
        f.t.Input().InjectKey(k, true);
        f.t.Input().InjectKey(k, false);
        f.Settle();
    };
    // Down, Down: the highlight passes a sub-menu's item without opening it; the keys stay here.
    key(platform::vk::Down);
    key(platform::vk::Down);
    EXPECT_EQ(f.menu->Current(), 1);
    EXPECT_FALSE(first->IsVisible());
    EXPECT_FALSE(second->IsVisible());
    EXPECT_EQ(f.t.window->Focus(), f.menu);
    // Right opens it, lights its first usable item and gives it the keys; Left shuts it and
    // gives them back.
    key(platform::vk::Right);
    ASSERT_TRUE(second->IsVisible());
    EXPECT_EQ(f.t.window->Focus(), second);
    EXPECT_EQ(second->Current(), 1) << "Right lights the sub-menu's first usable item";
    key(platform::vk::Left);
    EXPECT_FALSE(second->IsVisible());
    EXPECT_TRUE(f.menu->IsVisible());
    EXPECT_EQ(f.t.window->Focus(), f.menu);
    EXPECT_EQ(f.menu->Current(), 1);
    // Enter opens it as well, its first usable item lit; Down, Enter there chooses the next.
    key(platform::vk::Return);
    ASSERT_TRUE(second->IsVisible());
    EXPECT_EQ(second->Current(), 1) << "Enter lights the sub-menu's first usable item";
    key(platform::vk::Down);
    key(platform::vk::Return);
    EXPECT_FALSE(f.menu->IsVisible());
    const auto it = std::find(f.owner->codes.begin(), f.owner->codes.end(), MSG_MENU_COMMAND);
    ASSERT_NE(it, f.owner->codes.end());
    EXPECT_EQ(f.owner->params[size_t(it - f.owner->codes.begin())], 31);
}

TEST(Menu, UpwardOpeningTallerThanTheRoomScrollsToItsEnd)
{
    MenuFixture f;
    for (int i = 0; i < 200; ++i) {
        const std::u16string label = u"Item " + std::u16string(1, char16_t(u'A' + i % 26));
        f.menu->AddItem(nullptr, 100 + i, label.c_str(), nullptr);
    }
    ASSERT_TRUE(f.menu->Track(f.owner, 100, 460, true, true)); // no room below: it flips up
    f.Settle();
    CSMenu& m = *f.menu;
    EXPECT_EQ(m.ContentHeight(), 2 + 200 * 20);
    EXPECT_TRUE(m.m_opensUpward);
    const SRect panel = m.Panel();
    EXPECT_EQ(panel.top, 20);
    EXPECT_EQ(panel.bottom, 460);
    const int expectedScroll = 20 - (460 - m.ContentHeight());
    EXPECT_EQ(m.Scroll(), expectedScroll);
    EXPECT_TRUE(m.ScrollBar().IsVisible());
    // The last item ends at the panel's bottom.
    EXPECT_LE(m.ItemY(199) + 20, panel.bottom + 2);
    EXPECT_GE(m.ItemY(199) + 20, panel.bottom - 2);

    struct Wheel { int delta; int scroll; };
    const Wheel wheels[] = {{-120, expectedScroll}, {120, expectedScroll - 20}, {120, expectedScroll - 40}, {-120, expectedScroll - 20}};
    for (const Wheel& w : wheels) {
        m.OnMouseWheel(50, 200, w.delta);
        EXPECT_EQ(m.Scroll(), w.scroll) << w.delta;
        EXPECT_EQ(m.ScrollBar().m_position.load(), w.scroll);
    }
    for (int i = 0; i < 1000; ++i)
        m.OnMouseWheel(50, 200, 120);
    EXPECT_EQ(m.Scroll(), 0);
}

TEST(Menu, OpensWhollyInsideTheWindowLessItsMargins)
{
    // The window is 640 x 480; menus keep 20 px clear at the top and the bottom. A menu that
    // fits on one side opens there without a scroll bar; one taller than both sides takes the
    // larger and scrolls.
    struct Case { const char* what; int items; bool wide; int x, y; bool down, right; bool scrolls; };
    const Case cases[] = {
        {"room below but not for the bottom margin", 3, false, 100, 400, true, true, false},
        {"two items just above the bottom", 2, false, 100, 430, true, true, false},
        {"room below only once the margin is counted", 3, false, 100, 390, true, true, false},
        {"near the right edge", 3, false, 630, 100, true, true, false},
        {"leftwards asked near the left edge", 3, false, 10, 100, true, false, false},
        {"wider than either side of the anchor", 3, true, 320, 100, true, true, false},
        {"taller than the window, opened high", 40, false, 100, 100, true, true, true},
        {"taller than the window, opened low", 40, false, 100, 400, true, true, true},
        {"taller than the window, upwards asked low", 40, false, 100, 400, false, true, true},
        {"taller than the window, upwards asked high", 40, false, 100, 100, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MenuFixture f;
        for (int i = 0; i < c.items; ++i) {
            std::u16string label = u"Folder " + std::u16string(1, char16_t(u'A' + i % 26));
            if (c.wide)
                label += u" with a very long name that makes this menu wider than half the window";
            f.menu->AddItem(nullptr, 100 + i, label.c_str(), nullptr);
        }
        ASSERT_TRUE(f.menu->Track(f.owner, c.x, c.y, c.down, c.right));
        f.Settle();
        CSMenu& m = *f.menu;
        if (c.wide) {
            ASSERT_GT(m.ContentWidth(), 320);
        }
        const SRect panel = m.LocalToWindowRect(m.Panel());
        EXPECT_GE(panel.left, 0);
        EXPECT_LE(panel.right, 640);
        EXPECT_GE(panel.top, 20);
        EXPECT_LE(panel.bottom, 460);
        EXPECT_EQ(m.ScrollBar().IsVisible() != 0, c.scrolls);
        if (c.scrolls) {
            const int larger = std::max(c.y - 20, 460 - c.y);
            EXPECT_GE(panel.bottom - panel.top, larger - 2) << "the larger side is taken";
        } else {
            // Every item shows whole inside the panel.
            EXPECT_GE(m.ItemY(0), m.Panel().top);
            EXPECT_LE(m.ItemY(c.items - 1) + 20, m.Panel().bottom);
        }
    }
}

namespace {

// The columns of a menu's own picture that hold label ink on a row.
std::vector<int> InkColumns(CSMenu& m, int row)
{
    std::vector<int> columns;
    platform::ScopedLock lock(m.Lock());
    const ImageBuffer8& img = m.Image();
    if (!img.data || row < 0 || row >= img.height)
        return columns;
    for (int x = m.IconColumn(); x < img.width; ++x) {
        const uint8_t* p = img.data + (size_t(row) * img.width + x) * 4;
        if (p[3] > 0 && p[0] < 160)
            columns.push_back(x);
    }
    return columns;
}

} // namespace

TEST(Menu, TheLongestItemOfAScrollingMenuEndsBeforeTheScrollBar)
{
    // The widest label sets the menu's width; with a scroll bar down the right side it must still
    // be drawn whole, left of the bar, as it is in a menu that does not scroll.
    const std::u16string longest = u"Reduce noise from several shots...";
    std::vector<int> whole;
    for (const int count : {3, 40}) {
        SCOPED_TRACE(count);
        MenuFixture f;
        for (int i = 0; i < count; ++i) {
            const std::u16string label = i == 1 ? longest : u"Item " + std::u16string(1, char16_t(u'A' + i % 26));
            f.menu->AddItemEx(nullptr, 100 + i, label.c_str(), nullptr, i == 2 ? u"Ctrl+N" : nullptr, 0, nullptr);
        }
        ASSERT_TRUE(f.menu->Track(f.owner, 100, 100, true, true));
        f.Settle();
        CSMenu& m = *f.menu;
        m.SetCurrent(-1);
        f.Settle();
        const std::vector<int> ink = InkColumns(m, m.ItemY(1) + 10);
        ASSERT_FALSE(ink.empty());
        if (count == 3) {
            ASSERT_FALSE(m.ScrollBar().IsVisible());
            whole = ink;
            continue;
        }
        ASSERT_TRUE(m.ScrollBar().IsVisible());
        const SRect bar = m.ScrollBar().Rect();
        EXPECT_LE(m.IconColumn() + 8 + m.Item(1).labelPicture.width, bar.left) << "the label runs under the scroll bar";
        EXPECT_LT(ink.back(), bar.left);
        const std::vector<int> shortcut = InkColumns(m, m.ItemY(2) + 10);
        ASSERT_FALSE(shortcut.empty());
        EXPECT_LT(shortcut.back(), bar.left) << "the shortcut runs under the scroll bar";
        // The same ink, only perhaps moved: nothing of the label is cut.
        ASSERT_FALSE(whole.empty());
        EXPECT_EQ(ink.size(), whole.size());
        EXPECT_EQ(ink.back() - ink.front(), whole.back() - whole.front());
        EXPECT_LE(m.Panel().right, 640);
    }
}

TEST(Menu, SeparatorAndPanelPixels)
{
    MenuFixture f;
    BuildWalkMenu(*f.menu);
    ASSERT_TRUE(f.menu->Track(f.owner, 100, 50, true, true));
    f.Settle();
    CSMenu& m = *f.menu;
    m.SetCurrent(-1);
    f.Settle();
    platform::ScopedLock lock(m.Lock());
    const ImageBuffer8& img = m.Image();
    ASSERT_TRUE(img.data);
    const int row = m.ItemY(1) + 5;
    for (int x = 0; x < img.width; ++x) {
        const uint8_t* p = img.data + (size_t(row) * img.width + x) * 4;
        const int d = 263 - x * 272 / img.width;
        if (d >= 1 && d <= 254) {
            EXPECT_EQ(p[0], ((705 - d) * 85) >> 8) << x;
            EXPECT_EQ(p[3], 255) << x;
        }
    }
    // Panel: the icon column shades 235 - x; the face is opaque; outside the panel clear.
    const int inner = m.ItemY(0) + 1;
    const uint8_t* p5 = img.data + (size_t(inner) * img.width + 5) * 4;
    EXPECT_EQ(p5[0], 230);
    EXPECT_EQ(p5[3], 255);
    const uint8_t* edge = img.data + (size_t(inner) * img.width + 0) * 4;
    EXPECT_EQ(edge[3], 255);
    const uint8_t* above = img.data + (size_t(m.Panel().top - 1) * img.width + 5) * 4;
    EXPECT_EQ(above[3], 0);
}

TEST(Menu, AMenuAndItsSubMenuLookTheSameOverAWhiteAndABlackWindow)
{
    // Labels must read the same over any photo: the panels' pixels on screen, the highlight and
    // the separator included, do not depend on what lies behind them.
    std::vector<uint32_t> seen[2];
    for (int b = 0; b < 2; ++b) {
        MenuFixture f(b == 0 ? 0xFFFFFFFF : 0xFF000000);
        CSMenu* sub = f.NewMenu();
        sub->AddItem(u"X", 20, u"Extra", nullptr);
        sub->AddItem(nullptr, 0, nullptr, nullptr);
        sub->AddItem(u"Y", 21, u"Yonder", nullptr);
        f.menu->AddItem(u"A", 1, u"Alpha", nullptr);
        f.menu->AddItem(nullptr, 0, nullptr, nullptr);
        f.menu->AddItemEx(u"S", 2, u"More", nullptr, nullptr, 0, sub);
        f.menu->AddItem(u"D", 3, u"Delta", nullptr);
        ASSERT_TRUE(f.menu->Track(f.owner, 100, 50, true, true));
        f.Settle();
        f.menu->SetCurrent(2); // opens the sub-menu and lights its item
        f.Settle();
        ASSERT_TRUE(sub->IsVisible());
        int w = 0, h = 0;
        const std::vector<uint8_t> surface = f.t.Input().ReadSurface(w, h);
        for (CSMenu* m : {f.menu, sub}) {
            const SRect r = m->LocalToWindowRect(m->Panel());
            ASSERT_GT(r.right - r.left, 20);
            ASSERT_GT(r.bottom - r.top, 20);
            for (int y = std::max(0, r.top); y < std::min(h, r.bottom); ++y)
                for (int x = std::max(0, r.left); x < std::min(w, r.right); ++x) {
                    const uint8_t* p = &surface[(size_t(y) * w + x) * 4];
                    seen[b].push_back(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16);
                }
        }
    }
    ASSERT_FALSE(seen[0].empty());
    ASSERT_EQ(seen[0].size(), seen[1].size());
    size_t differing = 0;
    for (size_t i = 0; i < seen[0].size(); ++i)
        differing += seen[0][i] != seen[1][i];
    EXPECT_EQ(differing, 0u) << "of " << seen[0].size() << " pixels";
}

TEST(Menu, AnItemsTipGoesWithTheMenuThatShowedIt)
{
    // The tip of the lit item must not stay over the window once the menu is shut, whether by a
    // choice or by Escape: the mouse often rests right there, which keeps a tip up.
    struct Case { uint32_t key; const char* what; };
    for (const Case c : {Case{platform::vk::Return, "chosen"}, Case{platform::vk::Escape, "escaped"}}) {
        MenuFixture f;
        f.menu->AddItem(u"A", 1, u"Alpha", nullptr);
        f.menu->AddItem(u"B", 2, u"Beta", nullptr);
        f.menu->SetItemTip(1, u"Opens the alpha panel");
        ASSERT_TRUE(f.menu->Track(f.owner, 100, 50, true, true));
        f.Settle();
        f.t.Input().InjectKey(platform::vk::Down, true);
        f.t.Input().InjectKey(platform::vk::Down, false);
        f.Settle();
        CSTip& tip = *f.t.window->Tooltip();
        ASSERT_TRUE(tip.IsVisible()) << c.what << ": the lit item shows its tip";
        const SRect r = tip.Rect();
        f.t.clock.Advance(500);
        f.t.Input().InjectKey(c.key, true);
        f.t.Input().InjectKey(c.key, false);
        f.Settle();
        ASSERT_FALSE(f.menu->IsVisible()) << c.what;
        EXPECT_FALSE(tip.IsVisible()) << c.what;
        int w = 0, h = 0, left = 0;
        const std::vector<uint8_t> surface = f.t.Input().ReadSurface(w, h);
        for (int y = std::max(0, r.top); y < std::min(h, r.bottom); ++y)
            for (int x = std::max(0, r.left); x < std::min(w, r.right); ++x) {
                const uint8_t* p = &surface[(size_t(y) * w + x) * 4];
                left += p[0] != 0x20 || p[1] != 0x20 || p[2] != 0x20;
            }
        EXPECT_EQ(left, 0) << c.what << ": pixels of the tip left on the window";
    }
}

namespace {

// A sprite that opens a menu from a press, or from the key M while it has the focus.
class MenuOpener : public TestSprite {
public:
    explicit MenuOpener(CSMenu* m)
        : TestSprite(0xFF404040, true, true), menu(m)
    {
    }
    void OnLButtonDown(int, int, uint32_t) override { Open(); }
    void OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) override
    {
        if (key == 'M')
            Open();
        TestSprite::OnKeyDown(key, repeat, flags);
    }
    void Open()
    {
        menu->ReleaseResources(0);
        menu->AddItem(u"A", 1, u"Alpha", nullptr);
        menu->AddItem(u"B", 2, u"Beta", nullptr);
        menu->Track(this, 300, 100, true, true);
    }
    CSMenu* menu;
};

} // namespace

TEST(Menu, AMenuTakesTheKeysHoweverItOpenedAndGivesThemBackWhenItCloses)
{
    // A menu opened by a press on a sprite (a list's caption, a property's value) or by a key
    // from the focused sprite has the keys while it is up, though the window would hand a
    // pressed sprite the focus; shut by Escape or by a choice, it gives them back to that
    // sprite, not to whatever had them before the press.
    struct Case { bool byPress; uint32_t closeKey; int command; const char* what; };
    const Case cases[] = {{true, platform::vk::Escape, 0, "pressed open, escaped"},
                          {true, platform::vk::Return, 2, "pressed open, chosen"},
                          {false, platform::vk::Escape, 0, "opened by a key, escaped"},
                          {false, platform::vk::Return, 2, "opened by a key, chosen"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MenuFixture f;
        auto* other = new TestSprite(0xFF505050, true, true);
        other->SetAutoDelete(1);
        ASSERT_TRUE(other->Create(nullptr, f.t.window.get(), 0, 11, 10, 10, 60, 40));
        f.t.window->AddTopLevel(other);
        auto* opener = new MenuOpener(f.menu);
        opener->SetAutoDelete(1);
        ASSERT_TRUE(opener->Create(nullptr, f.t.window.get(), 0, 11, 100, 100, 200, 140));
        f.t.window->AddTopLevel(opener);
        f.Settle();
        auto key = [&](uint32_t k) {
            f.t.clock.Advance(150);
            f.t.Input().InjectKey(k, true);
            f.t.Input().InjectKey(k, false);
            f.Settle();
        };
        if (c.byPress) {
            f.t.window->SetFocus(other, false);
            f.t.Input().InjectMouseMove({150, 120});
            f.t.Input().InjectButton(platform::MouseButton::Left, true, {150, 120});
            f.t.Input().InjectButton(platform::MouseButton::Left, false, {150, 120});
            f.Settle();
        } else {
            f.t.window->SetFocus(opener, true);
            key('M');
        }
        ASSERT_TRUE(f.menu->IsVisible());
        EXPECT_EQ(f.t.window->Focus(), f.menu) << "the menu has the keys";
        key(platform::vk::Down);
        key(platform::vk::Down);
        EXPECT_EQ(f.menu->Current(), 1) << "Down reached the menu";
        key(c.closeKey);
        EXPECT_FALSE(f.menu->IsVisible());
        EXPECT_EQ(f.t.window->Focus(), opener) << "the keys are back where the menu came from";
        const auto it = std::find(opener->codes.begin(), opener->codes.end(), MSG_MENU_COMMAND);
        if (c.command) {
            ASSERT_NE(it, opener->codes.end());
            EXPECT_EQ(opener->params[size_t(it - opener->codes.begin())], c.command);
        } else {
            EXPECT_EQ(it, opener->codes.end());
        }
        opener->keys.clear();
        key(platform::vk::Down);
        EXPECT_EQ(opener->keys, std::vector<uint32_t>{platform::vk::Down});
    }
}

TEST(Menu, APointerThatStopsWhileASubMenuSlidesInIsFollowedOnceItRests)
{
    // A quick sweep down a menu: the pointer crosses a row with a sub-menu, which starts to
    // slide in, and stops on the next row (another sub-menu) before the sliding ends. Once the
    // sub-menu rests, the lit row and the open sub-menu are those under the pointer.
    MenuFixture f;
    g_bAnimation.store(1);
    CSMenu* subA = f.NewMenu();
    subA->AddItem(u"X", 20, u"Extra", nullptr);
    CSMenu* subB = f.NewMenu();
    subB->AddItem(u"Y", 30, u"Other", nullptr);
    f.menu->AddItemEx(u"F", 1, u"File", nullptr, nullptr, 0, subA);
    f.menu->AddItemEx(u"T", 2, u"Transform", nullptr, nullptr, 0, subB);
    f.menu->AddItem(u"Q", 3, u"Quit", nullptr);
    ASSERT_TRUE(f.menu->Track(f.owner, 100, 50, true, true));
    for (int i = 0; i < 12; ++i)
        f.t.Frame(), f.t.Pump();
    ASSERT_EQ(f.menu->AnimState(), 0);
    auto row = [&](int i) { return f.menu->LocalToWindowPoint({30, f.menu->ItemY(i) + 10}); };
    const SPoint a = row(0), b = row(1);
    f.t.Input().InjectMouseMove({a.x, a.y});
    f.t.Pump();
    ASSERT_EQ(f.menu->OpenSubMenu(), subA);
    ASSERT_NE(subA->AnimState(), 0) << "the sub-menu is sliding in";
    f.t.Input().InjectMouseMove({b.x, b.y});
    f.t.Pump();
    for (int i = 0; i < 20; ++i)
        f.t.Frame(), f.t.Pump();
    EXPECT_EQ(f.menu->Current(), 1) << "the row under the resting pointer is lit";
    EXPECT_EQ(f.menu->OpenSubMenu(), subB) << "and its sub-menu is the open one";
    EXPECT_TRUE(subB->IsVisible());
    EXPECT_FALSE(subA->IsVisible());
}

TEST(Menu, KeysTypedWhileAChosenMenuFadesOutComeAfterItsCommand)
{
    // Enter chooses and the menu fades out; Escape, a letter and Ctrl+Z typed at once are for what
    // comes next. The fading menu neither takes Escape (which would drop the choice) nor the
    // letter (which would choose again): the window keeps them and hands them on once the menu is
    // gone, Ctrl+Z as Ctrl+Z though Ctrl is up by then.
    MenuFixture f;
    g_bAnimation.store(1);
    auto* opener = new MenuOpener(f.menu);
    opener->SetAutoDelete(1);
    ASSERT_TRUE(opener->Create(nullptr, f.t.window.get(), 0, 11, 100, 100, 200, 140));
    f.t.window->AddTopLevel(opener);
    // Ctrl+Z belongs to another sprite, as the editor tab's undo does.
    auto* undo = new TestSprite(0xFF505050, true, true);
    undo->SetAutoDelete(1);
    ASSERT_TRUE(undo->Create(nullptr, f.t.window.get(), 0, 11, 10, 10, 60, 40));
    f.t.window->AddTopLevel(undo);
    f.t.window->AddAccelerator(undo, 'Z', 0, 1);
    f.Settle();
    f.t.window->SetFocus(opener, true);
    auto type = [&](uint32_t k) {
        f.t.clock.Advance(20);
        f.t.Input().InjectKey(k, true);
        f.t.Input().InjectKey(k, false);
        f.t.Pump();
    };
    type('M');
    for (int i = 0; i < 12; ++i)
        f.t.Frame(), f.t.Pump();
    ASSERT_EQ(f.t.window->Focus(), f.menu);
    opener->keys.clear();
    type(platform::vk::Down);
    type(platform::vk::Return);
    ASSERT_TRUE(f.menu->Leaving());
    type(platform::vk::Escape);
    type('B'); // Beta's hot letter, were it taken by the menu
    f.t.Input().InjectKey(platform::vk::Control, true);
    type('Z');
    f.t.Input().InjectKey(platform::vk::Control, false);
    f.t.Pump();
    for (int i = 0; i < 20; ++i)
        f.t.Frame(), f.t.Pump();
    EXPECT_FALSE(f.menu->IsVisible());
    const auto it = std::find(opener->codes.begin(), opener->codes.end(), MSG_MENU_COMMAND);
    ASSERT_NE(it, opener->codes.end()) << "the choice stands";
    EXPECT_EQ(opener->params[size_t(it - opener->codes.begin())], 1);
    EXPECT_EQ(std::count(opener->codes.begin(), opener->codes.end(), MSG_MENU_COMMAND), 1);
    EXPECT_EQ(opener->keys, (std::vector<uint32_t>{platform::vk::Escape, 'B', platform::vk::Control}))
        << "the keys came after";
    EXPECT_EQ(undo->keys, std::vector<uint32_t>{'Z'}) << "Ctrl+Z fired its accelerator, Ctrl up or not";
}
