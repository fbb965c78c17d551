// Tree view: rows of the expanded nodes, keyboard walk, expand and collapse, the gliding
// selection bar, wheel scrolling with its limits, selection messages.
#include "ui/DialogSprite.h"
#include "ui/Tree.h"
#include "UiTestWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// Root children A (children A1, A2), B, C (child C1); 20-pixel rows.
struct TreeFixture {
    UiTestWindow t;
    TestSprite* parent;
    CSTree* tree;
    CTreeNode root;
    CTreeNode *a, *b, *c;

    explicit TreeFixture(int height = 200)
    {
        parent = new TestSprite(0xFF202020, true);
        parent->SetAutoDelete(1);
        EXPECT_TRUE(parent->Create(nullptr, t.window.get(), 0, 10, 0, 0, 600, 400));
        t.window->AddTopLevel(parent);
        tree = new CSTree;
        tree->SetAutoDelete(1);
        EXPECT_TRUE(tree->Create(parent, nullptr, 7, 1, 0, 0, 300, height));
        parent->AddChild(tree);
        a = root.AddChild(new CTreeNode(u"A"));
        a->AddChild(new CTreeNode(u"A1"));
        a->AddChild(new CTreeNode(u"A2"));
        b = root.AddChild(new CTreeNode(u"B"));
        c = root.AddChild(new CTreeNode(u"C"));
        c->AddChild(new CTreeNode(u"C1"));
        tree->SetRoot(&root);
    }
    std::string Rows() const
    {
        std::string s;
        for (int i = 0; i < tree->RowCount(); ++i) {
            const char16_t* text = tree->Row(i).node->Text();
            while (*text)
                s += char(*text++);
            s += ' ';
        }
        return s;
    }
    int Count(int code)
    {
        t.Pump();
        return int(std::count(parent->codes.begin(), parent->codes.end(), code));
    }
};

} // namespace

TEST(Tree, RowsFollowTheExpandedNodes)
{
    TreeFixture f;
    EXPECT_EQ(f.Rows(), "A B C ");
    f.a->expanded = 1;
    f.tree->Rebuild();
    EXPECT_EQ(f.Rows(), "A A1 A2 B C ");
    EXPECT_EQ(f.tree->Row(1).depth, 2);
    EXPECT_EQ(f.tree->Row(0).depth, 1); // the root's children start one step in
    f.a->expanded = 0;
    f.tree->Rebuild();
    EXPECT_EQ(f.Rows(), "A B C ");
    EXPECT_EQ(f.a->children[0]->textImage.data, nullptr); // dropped with the collapse
}

TEST(Tree, KeyboardWalk)
{
    TreeFixture f(60); // three rows a page
    f.c->expanded = 1;
    f.a->expanded = 1;
    f.tree->Rebuild(); // A A1 A2 B C C1
    struct Case { uint32_t key; int expected; };
    const Case cases[] = {
        {38, 5},  // Up with nothing selected: the last row
        {40, 5},  // Down on the last row stays there
        {36, 0},
        {38, 0},  // Up on the first row stays there
        {40, 1}, {34, 4}, {34, 5}, {33, 2}, {36, 0}, {35, 5}, {38, 4}, {65, 4},
    };
    for (const Case& c : cases) {
        f.tree->OnKeyDown(c.key, 1, 0);
        EXPECT_EQ(f.tree->Selected(), c.expected) << c.key;
    }
    // The selected row is kept in view.
    const int y = f.tree->Selected() * 20 - f.tree->ScrollOffset();
    EXPECT_GE(y, 0);
    EXPECT_LE(y, 60 - 10);
}

TEST(Tree, PlusAndMinusExpandAndCollapseTheSelectedNode)
{
    TreeFixture f;
    f.tree->SetSelection(0, true, false);
    struct Case { uint32_t key; int expanded; int messages; };
    const Case cases[] = {{107, 1, 1}, {187, 1, 1}, {109, 0, 2}, {189, 0, 2}, {107, 1, 3}};
    for (const Case& c : cases) {
        f.tree->OnKeyDown(c.key, 1, 0);
        EXPECT_EQ(f.a->expanded, c.expanded) << c.key;
        EXPECT_EQ(f.Count(MSG_TREE_EXPAND), c.messages) << c.key;
    }
    f.tree->SetSelection(1, true, false); // B has no children
    f.tree->OnKeyDown(107, 1, 0);
    EXPECT_EQ(f.b->expanded, 0);
    f.tree->OnKeyDown(8, 1, 0);
    EXPECT_EQ(f.Count(MSG_TREE_BACK), 1);
}

// Right opens a closed node, then steps to its first child; Left closes an open node, then
// steps to the parent. A node without children, or a top-level one, keeps the keys where they are.
TEST(Tree, RightOpensAndEntersLeftClosesAndGoesUp)
{
    TreeFixture f; // A (A1, A2), B, C (C1), all closed
    f.c->expanded = 1;
    f.tree->Rebuild(); // A B C C1
    f.tree->SetSelection(3, true, false);
    struct Step { uint32_t key; int selected; int aOpen; int cOpen; int expandMessages; };
    const Step steps[] = {
        {37, 2, 0, 1, 0}, // Left on C1: up to C
        {37, 2, 0, 0, 1}, // Left on open C: closes it
        {37, 2, 0, 0, 1}, // Left on closed top-level C: stays
        {36, 0, 0, 0, 1}, // Home: A
        {39, 0, 1, 0, 2}, // Right on closed A: opens it
        {39, 1, 1, 0, 2}, // Right on open A: its first child, A1
        {39, 1, 1, 0, 2}, // Right on A1, no children: stays
        {40, 2, 1, 0, 2}, // A2
        {37, 0, 1, 0, 2}, // Left on A2: up to A, past A1
        {37, 0, 0, 0, 3}, // and A closes
    };
    for (const Step& s : steps) {
        f.tree->OnKeyDown(s.key, 1, 0);
        f.tree->Rebuild(); // what the owner does on MSG_TREE_EXPAND
        SCOPED_TRACE(f.Rows());
        EXPECT_EQ(f.tree->Selected(), s.selected) << s.key;
        EXPECT_EQ(f.a->expanded, s.aOpen) << s.key;
        EXPECT_EQ(f.c->expanded, s.cOpen) << s.key;
        EXPECT_EQ(f.Count(MSG_TREE_EXPAND), s.expandMessages) << s.key;
    }
}

TEST(Tree, SelectionBarGlidesHalfWayEachFrame)
{
    g_bAnimation.store(1);
    TreeFixture f;
    f.a->expanded = 1;
    f.c->expanded = 1;
    f.tree->Rebuild();
    f.tree->SetSelection(0, true, false);
    f.t.Frame();
    EXPECT_EQ(f.tree->BarY(), 0);
    f.tree->SetSelection(5, true, true); // from 0 to 100
    std::vector<int> ys;
    for (int i = 0; i < 8; ++i) {
        f.t.Frame();
        ys.push_back(f.tree->BarY());
    }
    const std::vector<int> expected = {50, 75, 87, 93, 96, 98, 99, 100};
    EXPECT_EQ(ys, expected);
    g_bAnimation.store(0);
    f.tree->SetSelection(0, true, true);
    f.t.Frame();
    EXPECT_EQ(f.tree->BarY(), 0);
}

TEST(Tree, SelectionMessagesAndOutOfRangeRows)
{
    TreeFixture f;
    struct Case { int row; int selected; int messages; };
    const Case cases[] = {{1, 1, 1}, {1, 1, 1}, {2, 2, 2}, {7, -1, 3}, {-1, -1, 3}};
    for (const Case& c : cases) {
        f.tree->SetSelection(c.row, true, true);
        EXPECT_EQ(f.tree->Selected(), c.selected) << c.row;
        EXPECT_EQ(f.Count(MSG_TREE_SELECT), c.messages) << c.row;
    }
    f.tree->m_selectionBar = 0; // without the bar a repeated selection is reported again
    f.tree->SetSelection(1, true, true);
    f.tree->SetSelection(1, true, true);
    EXPECT_EQ(f.Count(MSG_TREE_SELECT), 5);
    f.tree->SelectNode(f.c, true);
    EXPECT_EQ(f.tree->GetSelectedNode(), f.c);
}

TEST(Tree, WheelAndDragScrollWithinTheContent)
{
    TreeFixture f(100);
    for (int i = 0; i < 30; ++i)
        f.root.AddChild(new CTreeNode(u"row"));
    f.tree->Rebuild(); // 33 rows: 660 pixels of content, 560 of scroll
    f.t.Frame();
    struct Case { int delta; int offset; };
    const Case cases[] = {{120, 0}, {-120, 120}, {-240, 360}, {-1200, 560}, {120, 440}};
    for (const Case& c : cases) {
        f.tree->OnMouseWheel(10, 10, c.delta);
        EXPECT_EQ(f.tree->ScrollOffset(), c.offset) << c.delta;
    }
    EXPECT_TRUE(f.tree->Scroll().shown);
    EXPECT_EQ(f.tree->Scroll().maximum, 660);
    EXPECT_EQ(f.tree->Scroll().position, 440);
    // A drag scrolls with the pointer; a release near the press still clicks.
    f.tree->OnLButtonDown(100, 50, 0);
    f.tree->OnMouseMove(100, 10, 0);
    EXPECT_EQ(f.tree->ScrollOffset(), 480);
    f.tree->OnMouseMove(100, 52, 0);
    f.tree->OnLButtonUp(100, 52, 0);
    EXPECT_EQ(f.tree->Selected(), (52 + f.tree->ScrollOffset()) / 20);
    TreeFixture low(30); // too low for a scroll bar
    EXPECT_FALSE(low.tree->Scroll().shown);
}

TEST(FlatSimpleList, ItemsStartAtTheLeftAndClearEmptiesTheList)
{
    UiTestWindow t;
    auto* list = new CFlatSimpleList;
    list->SetAutoDelete(1);
    ASSERT_TRUE(list->Create(nullptr, t.window.get(), 3, 10, 0, 0, 200, 100));
    t.window->AddTopLevel(list);
    EXPECT_EQ(list->AddItem(u"One", nullptr), 0);
    EXPECT_EQ(list->AddItem(u"Two", nullptr), 1);
    EXPECT_EQ(list->AddItem(nullptr, nullptr), 2);
    EXPECT_EQ(list->RowCount(), 3);
    t.Frame();
    EXPECT_EQ(list->Row(0).depth, 0);
    EXPECT_EQ(list->RowAt(30, 25), 1);
    list->SetSelection(2, true, false);
    list->Clear();
    EXPECT_EQ(list->RowCount(), 0);
    EXPECT_EQ(list->Selected(), -1);
    list->OnKeyDown(40, 1, 0); // no rows: keys do nothing
    EXPECT_EQ(list->Selected(), -1);
    EXPECT_EQ(list->AddItem(u"Again", nullptr), 0);
    EXPECT_EQ(list->RowCount(), 1);
}

TEST(Tree, ScrollBarFollowsTheContentAndMovesIt)
{
    TreeFixture f(100);
    CSScrollBar& bar = f.tree->ScrollBarWidget();
    EXPECT_FALSE(bar.IsVisible()); // three rows fit
    for (int i = 0; i < 30; ++i)
        f.root.AddChild(new CTreeNode(u"row"));
    f.tree->Rebuild();
    f.tree->SetPos(0, 0, 300, 100);
    EXPECT_TRUE(bar.IsVisible());
    EXPECT_EQ(bar.Rect().left, 283);
    EXPECT_EQ(bar.m_maximum.load(), 660);
    EXPECT_EQ(bar.m_page.load(), 100);
    struct Case { int32_t code; int barPosition; int offset; };
    const Case cases[] = {
        {MSG_SCROLL_LINE_DOWN, 0, 5}, {MSG_SCROLL_LINE_DOWN, 0, 10}, {MSG_SCROLL_LINE_UP, 0, 5},
        {MSG_SCROLL_POS, 300, 300}, {MSG_SCROLL_POS, 9000, 560}, {MSG_SCROLL_LINE_DOWN, 0, 560},
    };
    for (const Case& c : cases) {
        if (c.code == MSG_SCROLL_POS)
            bar.m_position.store(c.barPosition);
        SpriteMessage m;
        m.code = c.code;
        m.sender = &bar;
        f.tree->OnSpriteMessage(&m);
        EXPECT_EQ(f.tree->ScrollOffset(), c.offset) << c.code;
        EXPECT_EQ(bar.m_position.load(), c.offset) << c.code;
    }
    TreeFixture low(30);
    EXPECT_FALSE(low.tree->ScrollBarWidget().IsVisible());
}

// Lists a dialog template makes are only created, never moved by SetPos: their scroll bar must
// still sit at the right edge, full height, not over the start of the names.
TEST(FlatSimpleList, ScrollBarOfAListNeverMovedSitsAtTheRightEdge)
{
    UiTestWindow t;
    auto* parent = new TestSprite(0xFF202020, true);
    parent->SetAutoDelete(1);
    ASSERT_TRUE(parent->Create(nullptr, t.window.get(), 0, 10, 0, 0, 400, 300));
    t.window->AddTopLevel(parent);
    struct Case { SRect rect; int items; bool shown; };
    const Case cases[] = {
        {{8, 20, 168, 168}, 30, true},  // the batch dialog's photo list
        {{0, 0, 300, 100}, 40, true},
        {{50, 60, 130, 260}, 12, true}, // narrow: names clip, the bar still at the right
        {{8, 20, 168, 168}, 3, false},  // fits: no bar
    };
    for (const Case& c : cases) {
        auto* list = new CFlatSimpleList;
        list->SetAutoDelete(1);
        ASSERT_TRUE(list->Create(parent, nullptr, 4, 1, c.rect.left, c.rect.top, c.rect.right, c.rect.bottom));
        parent->AddChild(list);
        for (int i = 0; i < c.items; ++i)
            ASSERT_EQ(list->AddItem((u"holiday_" + std::u16string(1, char16_t(u'A' + i % 26)) + u".jpg").c_str(),
                                    nullptr),
                      i);
        t.Frame();
        const int w = c.rect.Width(), h = c.rect.Height();
        CSScrollBar& bar = list->ScrollBarWidget();
        EXPECT_EQ(bar.IsVisible() != 0, c.shown) << w << "x" << h;
        EXPECT_EQ(bar.Rect(), (SRect{w - 17, 0, w, h})) << w << "x" << h;
        EXPECT_LT(list->Row(0).textX, bar.Rect().left) << "the first name starts left of the bar";
        list->SetVisible(0); // the next case draws alone
    }
}

TEST(TreeNode, DepthCountsTheAncestors)
{
    CTreeNode root;
    CTreeNode* a = root.AddChild(new CTreeNode(u"a"));
    CTreeNode* b = a->AddChild(new CTreeNode(u"b"));
    CTreeNode* c = b->AddChild(new CTreeNode(u"c"));
    const std::pair<const CTreeNode*, int> cases[] = {{&root, 0}, {a, 1}, {b, 2}, {c, 3}};
    for (const auto& [node, depth] : cases)
        EXPECT_EQ(node->GetDepth(), depth) << depth;
}

namespace {

// Counts the virtual Clear calls a derived node gets.
struct CountingNode : CTreeNode {
    explicit CountingNode(const char16_t* text, int* clears) : CTreeNode(text), clears(clears) {}
    void Clear() override
    {
        ++*clears;
        CTreeNode::Clear();
    }
    int* clears;
};

} // namespace

TEST(TreeNode, ClearSubtreeEmptiesEveryLevelWithoutTheVirtualClear)
{
    int clears = 0;
    CTreeNode top(u"top");
    CTreeNode* mid = top.AddChild(new CountingNode(u"mid", &clears));
    mid->AddChild(new CountingNode(u"leaf", &clears));
    mid->expanded = 1;
    top.expanded = 1;
    ASSERT_TRUE(AllocImage8(top.textImage, 4, 4));
    top.ClearSubtree();
    EXPECT_EQ(clears, 0) << "the derived Clear is never called";
    EXPECT_TRUE(top.children.empty());
    EXPECT_EQ(top.expanded, 0);
    EXPECT_EQ(top.Text(), nullptr);
    EXPECT_EQ(top.textImage.data, nullptr);
    // The virtual Clear, by contrast, reaches the derived node.
    CTreeNode other(u"other");
    other.AddChild(new CountingNode(u"x", &clears));
    other.Clear();
    EXPECT_EQ(clears, 1);
}

TEST(TreeNode, ComparatorsByTextAndByKey)
{
    CTreeNode none, empty(u""), lowerA(u"apple"), upperA(u"APPLE"), b(u"Banana"), umlaut(u"\u00e4pfel"),
        under(u"_x"), y1999(u"1999"), y2000(u"2000");
    struct Case { const CTreeNode* x; const CTreeNode* y; int sign; };
    const Case byText[] = {
        {&lowerA, &upperA, 0},  // A-Z in either case alike
        {&lowerA, &b, -1},      {&b, &upperA, 1},
        {&none, &empty, -1},    // a node without text first
        {&none, &none, 0},      {&empty, &lowerA, -1},
        {&upperA, &under, -1},  // 'A' (65) < '_' (95) once folded to upper case
        {&umlaut, &b, 1},       // only A-Z fold: the umlaut keeps its code
        {&y1999, &y2000, -1},
    };
    auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    for (const Case& c : byText) {
        EXPECT_EQ(sign(CompareTreeNodesByText(&c.x, &c.y)), c.sign) << int(&c - byText);
        EXPECT_EQ(sign(CompareTreeNodesByText(&c.y, &c.x)), -c.sign);
    }
    CTreeNode k0, k7, kMax;
    k7.sortKey = 7;
    kMax.sortKey = 0xFFFFFFFFu; // unsigned: the largest key sorts last
    const Case byKey[] = {{&k0, &k7, -1}, {&k7, &kMax, -1}, {&k0, &kMax, -1}, {&k7, &k7, 0}};
    for (const Case& c : byKey) {
        EXPECT_EQ(sign(CompareTreeNodesByKey(&c.x, &c.y)), c.sign);
        EXPECT_EQ(sign(CompareTreeNodesByKey(&c.y, &c.x)), -c.sign);
    }
}

// Light names on the list's transparent image, composed over a dark panel (the save panel's
// presets): every pixel of a name is the panel's grey mixed toward the text's 235 by the
// glyph's coverage, so no edge goes darker than the panel, and the stems reach the text's grey.
// The selected row's band is opaque: there the names are drawn over it and the same holds
// against the band.
TEST(FlatSimpleList, NamesBlendIntoThePanelWithoutDarkEdges)
{
    UiTestWindow t;
    constexpr int kPanel = 40, kLeft = 30, kTop = 20;
    auto* panel = new TestSprite(0xFF000000u | kPanel * 0x010101u, true);
    panel->SetAutoDelete(1);
    ASSERT_TRUE(panel->Create(nullptr, t.window.get(), 0, 10, 0, 0, 400, 300));
    t.window->AddTopLevel(panel);
    auto* list = new CFlatSimpleList;
    list->SetAutoDelete(1);
    ASSERT_TRUE(list->Create(panel, nullptr, 4, 1, kLeft, kTop, kLeft + 160, kTop + 120));
    panel->AddChild(list);
    for (const char16_t* name : {u"Web 200 KB", u"E-Mail 1600 px", u"Beste Qualit\u00e4t", u"Klein 100 KB"})
        ASSERT_GE(list->AddItem(name, nullptr), 0);
    list->SetSelection(2, false, false);
    t.Frame();
    t.Frame();
    int w = 0, h = 0;
    const std::vector<uint8_t> s = t.Input().ReadSurface(w, h);
    ASSERT_GE(w, kLeft + 160);
    for (int row = 0; row < list->RowCount(); ++row) {
        SCOPED_TRACE(row);
        const TreeRow r = list->Row(row);
        const ImageBuffer8& text = r.node->textImage;
        ASSERT_NE(text.data, nullptr);
        const bool selected = row == 2;
        // What lies under the name: the panel, or the band (black brightened by 128).
        const int under = selected ? 128 : kPanel;
        int darker = 0, brightest = 0, worst = 0;
        for (int ty = 0; ty < text.height; ++ty)
            for (int tx = 0; tx < text.width; ++tx) {
                const int x = r.textX + tx, y = r.textTop + ty;
                // The list's one-pixel outline lies over its edge; the band spares its end columns.
                if (x <= 1 || y <= 0 || x >= 158 || y >= 119)
                    continue;
                const uint8_t* p = &s[(size_t(kTop + y) * w + kLeft + x) * 4];
                const int c = text.data[(size_t(ty) * text.width + tx) * 4 + 2];
                const int grey = p[1];
                darker += grey < under - 2;
                brightest = std::max(brightest, grey);
                // On the panel: the coverage mixes 235 over the panel's grey. In the band the
                // band's 128 is added to the name as it shows over black.
                const int expected = selected ? std::min(255, 128 + (235 * c + 127) / 255)
                                              : kPanel + ((235 - kPanel) * c + 127) / 255;
                worst = std::max(worst, std::abs(grey - expected));
            }
        EXPECT_EQ(darker, 0) << "pixels of the name darker than what lies under it";
        EXPECT_LE(worst, 2) << "a pixel away from the coverage's mix";
        EXPECT_GE(brightest, selected ? 255 : 233) << "the stems reach the text's grey";
    }
}
