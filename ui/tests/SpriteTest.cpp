// The sprite base: blending of a child over its parent, effective opacity, invalidation into
// own and window tiles, hit testing of children and the default forwarding.
#include "ui/FocusIndicate.h"
#include "ui/RenderWindow.h"
#include "UiTestWindow.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

namespace {

// The share a·x/255 of a channel, rounded to nearest: the weight of the colour on top.
int T1(int a, int x) { return (a * x + 127) / 255; }
// The share (255 - a)·x/255, rounded to nearest: what stays of the colour underneath.
int T2(int a, int x) { return ((255 - a) * x + 127) / 255; }

// Packs the channels as they lie in memory: blue in the low byte, then green, red and alpha.
uint32_t Bgra(int b, int g, int r, int a) { return uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16 | uint32_t(a) << 24; }

// Reads one 4-byte pixel of a row-major buffer, copied so the read need not be aligned.
uint32_t PixelOf(const ImageBuffer8& img, int x, int y)
{
    uint32_t v;
    std::memcpy(&v, img.data + (size_t(y) * img.width + x) * 4, 4);
    return v;
}

// Fills the alpha tables once before any composing, because blending reads them.
struct Tables {
    Tables() { BuildAlphaTables(); }
};

// Parent and child drawn once, then composed into a fresh target.
struct Tree {
    // The parent is 8 by 8. The child covers 2..6 on both axes, the right and bottom edges not
    // included.
    TestSprite parent;
    TestSprite* child;
    ImageBuffer8 target;

    Tree(uint32_t parentColour, int parentOpacity, uint32_t childColour, int childOpacity)
        : parent(parentColour)
    {
        child = new TestSprite(childColour);
        child->SetAutoDelete(1);
        EXPECT_TRUE(parent.Create(nullptr, nullptr, 1, 0, 0, 0, 8, 8));
        EXPECT_TRUE(child->Create(&parent, nullptr, 2, 0, 2, 2, 6, 6));
        parent.AddChild(child);
        parent.SetOpacity(parentOpacity);
        child->SetOpacity(childOpacity);
        // Update(1) draws both pictures. The zeroed target then shows exactly what Compose adds.
        parent.Update(1);
        AllocImage8(target, 8, 8);
        std::memset(target.data, 0, target.byteSize);
        parent.Compose(target, {0, 0, 8, 8});
    }
    ~Tree() { FreeImageBuffer(target); }
};

} // namespace

TEST(SpriteCompose, ChildOverParentFollowsTheBlendTables)
{
    Tables tables;
    struct Case { int pb, pg, pr, pa; int cb, cg, cr, ca; int parentOpacity, childOpacity; const char* why; };
    const Case cases[] = {
        {10, 20, 30, 255, 200, 100, 50, 128, 255, 255, "half-transparent child over an opaque parent"},
        {10, 20, 30, 255, 200, 100, 50, 255, 255, 255, "opaque child replaces, alpha included"},
        {10, 20, 30, 255, 200, 100, 50, 0, 255, 255, "transparent child leaves the parent"},
        {10, 20, 30, 255, 200, 100, 50, 255, 255, 128, "child opacity 128 blends with 128"},
        {10, 20, 30, 255, 200, 100, 50, 255, 128, 128, "128 under 128 blends with 64"},
        {10, 20, 30, 255, 201, 99, 3, 77, 200, 100, "odd values where rounding goes wrong"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The expected pixels below are worked out with T1 and T2, independently of the tables.
        Tree tree(Bgra(c.pb, c.pg, c.pr, c.pa), c.parentOpacity, Bgra(c.cb, c.cg, c.cr, c.ca), c.childOpacity);
        // The parent over an empty (zero) target, with its own effective opacity.
        const int kp = T1(c.parentOpacity, c.pa);
        int db = 0, dg = 0, dr = 0, da = 0;
        if (kp == 255) {
            db = c.pb; dg = c.pg; dr = c.pr; da = c.pa;
        } else if (kp > 0) {
            db = T1(kp, c.pb); dg = T1(kp, c.pg); dr = T1(kp, c.pr);
        }
        EXPECT_EQ(PixelOf(tree.target, 0, 0), Bgra(db, dg, dr, da)) << "outside the child";
        // The child's opacity is its own times its parent's over 255, cut down: 128 and 128 give
        // 64.
        const int a = c.parentOpacity * c.childOpacity / 255;
        const int k = T1(a, c.ca);
        uint32_t expected;
        // Example, first case: weight 128 mixes blue 200 over 10 as 100 + 5 = 105, and the
        // target's alpha stays.
        if (k == 0)
            expected = Bgra(db, dg, dr, da);
        else if (k == 255)
            expected = Bgra(c.cb, c.cg, c.cr, c.ca);
        else
            expected = Bgra(T1(k, c.cb) + T2(k, db), T1(k, c.cg) + T2(k, dg), T1(k, c.cr) + T2(k, dr), da);
        for (int y = 2; y < 6; ++y)
            for (int x = 2; x < 6; ++x)
                ASSERT_EQ(PixelOf(tree.target, x, y), expected) << x << "," << y;
        // Pixel 6,6 lies just past the child's right and bottom edges and shows only the parent.
        EXPECT_EQ(PixelOf(tree.target, 6, 6), Bgra(db, dg, dr, da)) << "right and bottom are exclusive";
    }
}

TEST(SpriteCompose, EffectiveOpacityMultipliesDownTheTree)
{
    struct Case { int parent, child, grandchild, expectChild, expectGrandchild; };
    // Each level multiplies by its own opacity over 255: 200 and 100 give 20000/255, cut to 78. A
    // zero anywhere up the tree gives zero below it.
    const Case cases[] = {
        {255, 255, 255, 255, 255}, {128, 128, 255, 64, 64}, {255, 0, 255, 0, 0},
        {0, 255, 255, 0, 0}, {200, 100, 255, 78, 78}, {255, 128, 128, 128, 64},
    };
    for (const Case& c : cases) {
        CSprite parent, child, grandchild;
        parent.Create(nullptr, nullptr, 0, 0, 0, 0, 1, 1);
        child.Create(&parent, nullptr, 0, 0, 0, 0, 1, 1);
        grandchild.Create(&child, nullptr, 0, 0, 0, 0, 1, 1);
        parent.SetOpacity(c.parent);
        child.SetOpacity(c.child);
        grandchild.SetOpacity(c.grandchild);
        EXPECT_EQ(parent.GetEffectiveOpacity(), c.parent);
        EXPECT_EQ(child.GetEffectiveOpacity(), c.expectChild) << c.parent << " x " << c.child;
        EXPECT_EQ(grandchild.GetEffectiveOpacity(), c.expectGrandchild);
    }
}

TEST(SpriteCompose, ChildOutsideTheParentImageIsNeverComposed)
{
    Tables tables;
    TestSprite parent(Bgra(1, 2, 3, 255));
    auto* child = new TestSprite(Bgra(200, 200, 200, 255));
    child->SetAutoDelete(1);
    parent.Create(nullptr, nullptr, 0, 0, 0, 0, 10, 10);
    // The child lies at 20..30, wholly outside the 10 by 10 parent. Composing the 40 by 40 target
    // in 8-pixel tiles must still leave its area untouched.
    child->Create(&parent, nullptr, 0, 0, 20, 20, 30, 30);
    parent.AddChild(child);
    parent.Update(1);
    ImageBuffer8 target;
    AllocImage8(target, 40, 40);
    std::memset(target.data, 0, target.byteSize);
    for (int ty = 0; ty < 40; ty += 8)
        for (int tx = 0; tx < 40; tx += 8)
            parent.Compose(target, {tx, ty, tx + 8, ty + 8});
    EXPECT_EQ(PixelOf(target, 25, 25), 0u);
    EXPECT_EQ(PixelOf(target, 5, 5), Bgra(1, 2, 3, 255));
    FreeImageBuffer(target);
}

// A sprite's picture takes its new size only at the next update; a frame composed in between
// must not draw the old, larger picture past the sprite's new rectangle (nothing marks that
// place again, so the pixels would stay: a closed menu's ring beside a dialog's button).
TEST(SpriteCompose, APictureOfTheOldSizeStaysInsideTheNewRectangle)
{
    struct Case {
        const char* what;
        SRect to; // the child's new rectangle in the parent
    };
    const Case cases[] = {
        {"shrunk in place", {4, 4, 10, 10}},
        {"shrunk and moved", {20, 20, 26, 23}},
        {"narrower, moved right", {30, 4, 36, 24}},
        {"grown", {2, 2, 34, 34}},
    };
    Tables tables;
    const uint32_t ground = Bgra(1, 2, 3, 255), face = Bgra(200, 200, 200, 255);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSprite parent(ground);
        auto* child = new TestSprite(face);
        child->SetAutoDelete(1);
        ASSERT_TRUE(parent.Create(nullptr, nullptr, 0, 0, 0, 0, 40, 40));
        ASSERT_TRUE(child->Create(&parent, nullptr, 0, 0, 4, 4, 24, 24));
        parent.AddChild(child);
        parent.Update(1);
        // SetPos takes left, top, width and height. The child's picture is not updated, so it
        // keeps the old 20 by 20 size while the rectangle changes.
        child->SetPos(c.to.left, c.to.top, c.to.Width(), c.to.Height());
        ImageBuffer8 target;
        ASSERT_TRUE(AllocImage8(target, 40, 40));
        std::memset(target.data, 0, target.byteSize);
        // Composed right after the move, with no update in between. Every pixel outside the new
        // rectangle must still be the parent's ground.
        parent.Compose(target, {0, 0, 40, 40});
        int outside = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                const bool in = x >= c.to.left && x < c.to.right && y >= c.to.top && y < c.to.bottom;
                if (!in && PixelOf(target, x, y) != ground)
                    ++outside;
            }
        EXPECT_EQ(outside, 0) << "pixels of the child outside its rectangle";
        EXPECT_EQ(PixelOf(target, c.to.left, c.to.top), face) << "the picture is still shown at its corner";
        FreeImageBuffer(target);
    }
}

// The sprite is 200 by 100 at x 64, so its own map has 4 by 2 tiles of 64 pixels. The same area in
// window tiles is shifted by 64. Example: x 70..130 hits own columns 1 and 2 and window columns 2
// and 3.
TEST(SpriteInvalidate, TileRangesOfOwnAndWindowMaps)
{
    struct Case { SRect r; std::set<std::pair<int, int>> own, window; const char* why; };
    // A 200 x 100 top-level sprite at (64, 0): own map 4 x 2 tiles.
    const Case cases[] = {
        {{70, 10, 130, 20}, {{1, 0}, {2, 0}}, {{2, 0}, {3, 0}}, "inside"},
        {{0, 0, 0, 0}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}},
         {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}, "empty means whole"},
        {{-50, -50, -10, -10}, {}, {}, "wholly before the map"},
        {{256, 0, 300, 10}, {}, {}, "starts past the map's last column"},
        {{250, 0, 300, 10}, {{3, 0}}, {{4, 0}, {5, 0}}, "starts in the last column, window unclamped"},
        {{190, 90, 400, 300}, {{2, 1}, {3, 1}},
         {{3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2},
          {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 3}, {3, 4}, {4, 4}, {5, 4}, {6, 4}, {7, 4}},
         "overhanging the bottom-right corner"},
    };
    // One window serves every case. Its dirty tiles are cleared each time, so only the new
    // invalidation is checked.
    CRenderWindow window;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CSprite s;
        ASSERT_TRUE(s.Create(nullptr, &window, 0, 0, 64, 0, 264, 100));
        s.Update(1); // marks every tile (all-dirty)
        s.Update(1); // clean
        window.ClearDirtyTiles();
        // An empty rectangle marks all of the sprite. A rectangle that starts past the own map
        // marks no tile in either map. One that starts inside may mark window tiles beyond the
        // sprite, as the 250 and 190 cases show.
        s.InvalidateRect(c.r.left, c.r.top, c.r.right, c.r.bottom, 1);
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 4; ++col)
                EXPECT_EQ(s.TileAt(col, row), c.own.count({col, row}) ? 1 : 0) << "own " << col << "," << row;
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 10; ++col)
                EXPECT_EQ(window.TileDirty(col, row), c.window.count({col, row}) ? 1 : 0)
                    << "window " << col << "," << row;
    }
}

// Created 0 wide, the sprite gets no picture. Invalidating it, even over its whole area, marks no
// window tile.
TEST(SpriteInvalidate, ZeroSizedSpriteHasNoBuffersAndInvalidatesNothing)
{
    CRenderWindow window;
    CSprite s;
    ASSERT_TRUE(s.Create(nullptr, &window, 0, 0, 10, 10, 10, 50));
    EXPECT_EQ(s.Image().data, nullptr);
    window.ClearDirtyTiles();
    s.InvalidateRect(0, 0, 0, 0, 1);
    s.InvalidateRect(0, 0, 5, 5, 1);
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            EXPECT_EQ(window.TileDirty(col, row), 0);
}

TEST(SpriteInvalidate, HidingFreesDescendantImagesAndShowingRedraws)
{
    TestSprite parent;
    auto* child = new TestSprite;
    child->SetAutoDelete(1);
    parent.Create(nullptr, nullptr, 0, 0, 0, 0, 20, 20);
    child->Create(&parent, nullptr, 0, 0, 0, 0, 10, 10);
    parent.AddChild(child);
    parent.Update(1);
    ASSERT_NE(child->Image().data, nullptr);
    // Hiding the parent frees its picture and its child's. Showing it again marks it all-dirty, so
    // the next update rebuilds the child and draws it exactly once.
    parent.SetVisible(0);
    EXPECT_EQ(parent.Image().data, nullptr);
    EXPECT_EQ(child->Image().data, nullptr);
    const int draws = child->draws;
    parent.SetVisible(1);
    EXPECT_EQ(parent.AllDirty(), 1);
    parent.Update(1);
    EXPECT_NE(child->Image().data, nullptr);
    EXPECT_EQ(child->draws, draws + 1) << "the rebuilt child image is drawn again";
}

// ChildFromPoint takes parent coordinates. Left and top edges are included and right and bottom
// edges are not. Later children are tested first, and hidden, detached and no-input children are
// skipped.
TEST(SpriteInput, ChildFromPointEdgesAndSkippedChildren)
{
    TestSprite parent;
    parent.Create(nullptr, nullptr, 0, 0, 0, 0, 100, 100);
    auto add = [&](SRect r, bool input) {
        auto* c = new TestSprite(0xFF000000, input);
        c->SetAutoDelete(1);
        c->Create(&parent, nullptr, 0, 0, r.left, r.top, r.right, r.bottom);
        parent.AddChild(c);
        return c;
    };
    TestSprite* a = add({10, 10, 50, 50}, true);
    TestSprite* b = add({40, 40, 80, 80}, true);
    TestSprite* hidden = add({0, 85, 10, 95}, true);
    hidden->SetVisible(0);
    TestSprite* detached = add({20, 85, 30, 95}, true);
    detached->SetDetached(1);
    add({40, 85, 50, 95}, false);
    struct Case { int x, y; CMessageSprite* expected; const char* why; };
    const Case cases[] = {
        {10, 10, a, "left and top are inclusive"}, {39, 39, a, "inside the first only"},
        {49, 49, b, "overlap: the later child wins"}, {50, 50, b, "outside the first, inside the second"},
        {79, 79, b, "last pixel"}, {80, 80, nullptr, "right and bottom are exclusive"},
        {9, 10, nullptr, "one left of the first"}, {5, 90, nullptr, "hidden child"},
        {25, 90, nullptr, "detached child"}, {45, 90, nullptr, "child that takes no input"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parent.ChildFromPoint(c.x, c.y), c.expected) << c.why;
    // Once the parent is hidden, no point finds a child, even one that hits a child shown above.
    parent.SetVisible(0);
    EXPECT_EQ(parent.ChildFromPoint(20, 20), nullptr) << "a hidden parent has no child under any point";
}

TEST(SpriteInput, CaptureDeliveredButtonsAreNotForwardedButMovesAre)
{
    TestSprite parent;
    auto* child = new TestSprite;
    child->SetAutoDelete(1);
    parent.Create(nullptr, nullptr, 0, 0, 0, 0, 100, 100);
    child->Create(&parent, nullptr, 0, 0, 10, 20, 60, 70);
    parent.AddChild(child);
    // Button events flagged as capture delivery are not passed to the child below.
    parent.OnLButtonDown(15, 25, kCaptureDelivery);
    parent.OnLButtonUp(15, 25, kCaptureDelivery);
    EXPECT_TRUE(child->events.empty());
    // A mouse move is passed on even when flagged, moved into the child's coordinates (15 - 10, 25
    // - 20 gives 5, 5) and with the flag kept. The plain button-down after it is passed as well.
    parent.OnMouseMove(15, 25, kCaptureDelivery);
    parent.OnLButtonDown(15, 25, 0);
    ASSERT_EQ(child->events.size(), 2u);
    EXPECT_EQ(child->events[0].kind, 'M');
    EXPECT_EQ(child->events[0].x, 5);
    EXPECT_EQ(child->events[0].y, 5);
    EXPECT_EQ(child->events[0].flags, kCaptureDelivery);
    EXPECT_EQ(child->events[1].kind, 'D');
    // With no child at 90,90, the drop query returns 0 and OnSetCursor returns 1.
    EXPECT_EQ(parent.QueryDropFiles(90, 90), 0);
    EXPECT_EQ(parent.OnSetCursor(90, 90), 1) << "no child: the arrow is set and the call handled";
}

// BlendRowOver must give, pixel by pixel, what the tables give for each pixel alone. The weight is
// t1 of opacity and source alpha. Weight 0 keeps the target, 255 copies the source with its alpha,
// and any other weight mixes the colours and keeps the target alpha.
TEST(SpriteCompose, RowBlendMatchesTheTablesAtEveryWidth)
{
    Tables tables;
    const AlphaTables& t = *GetAlphaTables();
    struct Case { uint32_t src, dst; int opacity; const char* why; };
    const Case cases[] = {
        {0xFF0000FF, 0x80FF8040, 255, "opaque source replaces, alpha included"},
        {0x00FFFFFF, 0x80FF8040, 255, "transparent source keeps the target"},
        {0x7F3366CC, 0xFF102030, 255, "half alpha: where rounding goes wrong"},
        {0xFF3366CC, 0x40102030, 128, "opaque source at half opacity keeps the target alpha"},
        {0x01FFFFFF, 0xFF000000, 200, "a weight that rounds to zero"},
        {0xFEFFFFFF, 0xFF000000, 255, "a weight just below full"},
    };
    // The widths lie around multiples of 4, 8 and 16, so both full groups of pixels and the
    // leftover pixels at the row's end are checked.
    for (int width : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 64})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.why << ", width " << width);
            const size_t n = size_t(width);
            std::vector<uint32_t> src(n), dst(n), ref(n);
            for (int i = 0; i < width; ++i) {
                // Mix the case with its neighbours so a group of four holds different weights.
                src[size_t(i)] = i % 3 == 1 ? cases[(i + 1) % 6].src : c.src;
                // Each target pixel differs from the next, so a blend that mixes up pixels within
                // a row cannot match the reference by chance.
                dst[size_t(i)] = c.dst + uint32_t(i) * 0x010203;
            }
            ref = dst;
            for (int i = 0; i < width; ++i) {
                uint8_t* d = reinterpret_cast<uint8_t*>(&ref[size_t(i)]);
                const uint8_t* s = reinterpret_cast<const uint8_t*>(&src[size_t(i)]);
                const int k = t.t1[c.opacity][s[3]];
                if (k == 0)
                    continue;
                if (k == 255) {
                    std::memcpy(d, s, 4);
                    continue;
                }
                for (int ch = 0; ch < 3; ++ch)
                    d[ch] = uint8_t(t.t1[k][s[ch]] + t.t2[k][d[ch]]);
            }
            // Blends the row in place, after the reference has been built from a copy of the same
            // target.
            BlendRowOver(reinterpret_cast<uint8_t*>(dst.data()), reinterpret_cast<const uint8_t*>(src.data()), width, c.opacity);
            for (int i = 0; i < width; ++i)
                ASSERT_EQ(dst[size_t(i)], ref[size_t(i)]) << "pixel " << i;
        }
}

// PropagateState sets the parent and each input child and remembers the last input child. Later
// calls pass the state only to that child, and a value already held marks nothing dirty.
TEST(SpriteInput, PropagateStateChoosesItsChildOnce)
{
    TestSprite parent;
    parent.Create(nullptr, nullptr, 0, 0, 0, 0, 100, 100);
    std::vector<TestSprite*> kids;
    for (int i = 0; i < 3; ++i) {
        // The third child takes no input, so kids[1] is the last input child and the one
        // remembered.
        auto* c = new TestSprite(0xFF000000, i != 2); // the last takes no input
        c->SetAutoDelete(1);
        c->Create(&parent, nullptr, 0, 0, 0, 0, 10, 10);
        parent.AddChild(c);
        kids.push_back(c);
    }
    EXPECT_EQ(parent.PropagateState(5), 1);
    EXPECT_EQ(parent.State(), 5);
    EXPECT_EQ(kids[0]->State(), 5);
    EXPECT_EQ(kids[1]->State(), 5);
    EXPECT_EQ(kids[2]->State(), 0) << "no input flag: not part of the propagation";
    // From now on only the remembered child (the last input child) follows.
    parent.PropagateState(9);
    EXPECT_EQ(kids[0]->State(), 5);
    EXPECT_EQ(kids[1]->State(), 9);
    parent.SetAllDirty(0);
    parent.PropagateState(9);
    EXPECT_EQ(parent.AllDirty(), 0) << "the same value changes nothing";
}

namespace {

// Composes a whole frame the moment an area is marked, as the render thread may: a change that
// marks its area before it takes effect is drawn in its old state and its mark is used up.
class ComposeOnMarkWindow : public CRenderWindow {
public:
    ComposeOnMarkWindow()
    {
        // The hook runs each time an area is marked, so composing in it draws the frame before the
        // change that made the mark takes effect.
        afterMarkForTests = [](CRenderWindow* w) { static_cast<ComposeOnMarkWindow*>(w)->ComposeNow(); };
    }
    void ComposeNow()
    {
        // armed limits composing to the change under test. inside stops a mark made during
        // RenderFrame from starting a second frame inside the first.
        if (!armed || inside)
            return;
        inside = true;
        RenderFrame(platform::GetTickCount32());
        inside = false;
    }
    bool armed = false;
    bool inside = false;
};

} // namespace

TEST(SpriteChange, AFrameComposedMidChangeLeavesNothingWhereTheSpriteWas)
{
    struct Case {
        const char* what;
        bool topLevel;
        std::function<void(TestSprite*)> change;
        SRect gone;  // window area the sprite no longer covers
        SRect now;   // where it shows afterwards (empty: nowhere)
    };
    // The sprite is 128 by 64 at 96,96. The moved and shrunk cases call SetPos with width and
    // height.
    const SRect at{96, 96, 224, 160};
    const Case cases[] = {
        {"a hidden child", false, [](TestSprite* s) { s->SetVisible(0); }, at, {}},
        {"a hidden top-level sprite (a tooltip)", true, [](TestSprite* s) { s->SetVisible(0); }, at, {}},
        {"a moved child", false, [](TestSprite* s) { s->SetPos(320, 256, 128, 64); }, at, {320, 256, 448, 320}},
        {"a moved top-level sprite", true, [](TestSprite* s) { s->SetPos(320, 256, 128, 64); }, at, {320, 256, 448, 320}},
        {"a shrunk child", false, [](TestSprite* s) { s->SetPos(96, 96, 20, 20); }, {116, 116, 224, 160}, {96, 96, 116, 116}},
        {"a retired child", false, [](TestSprite* s) { s->Retire(); }, at, {}},
        {"a retired top-level sprite", true, [](TestSprite* s) { s->Retire(); }, at, {}},
    };
    constexpr uint32_t kGround = 0xFF406080, kSprite = 0xFF0000E0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* window = new ComposeOnMarkWindow;
        UiTestWindow t(640, 480, 96, false, window);
        ASSERT_TRUE(t.opened);
        auto* ground = new TestSprite(kGround);
        ground->SetAutoDelete(1);
        // The ground fills the whole 640 by 480 window. Every place the sprite leaves must be
        // drawn back to it.
        ASSERT_TRUE(ground->Create(nullptr, window, 0, 10, 0, 0, 640, 480));
        window->AddTopLevel(ground);
        auto* sprite = new TestSprite(kSprite);
        sprite->SetAutoDelete(1);
        if (c.topLevel) {
            ASSERT_TRUE(sprite->Create(nullptr, window, 0, 20, at.left, at.top, at.right, at.bottom));
            window->AddTopLevel(sprite);
        } else {
            ASSERT_TRUE(sprite->Create(ground, nullptr, 0, 0, at.left, at.top, at.right, at.bottom));
            ground->AddChild(sprite);
        }
        // Two frames so the sprite has been drawn and composed before the check.
        t.Frame();
        t.Frame();
        // The surface is compared on colour only, hence the mask that drops alpha.
        ASSERT_EQ(t.SurfacePixel(at.left + 4, at.top + 4), kSprite & 0xFFFFFF);
        const uint32_t groundPixel = t.SurfacePixel(600, 440);
        // Armed only around the change, so the extra frame is composed exactly at the change's own
        // marks.
        window->armed = true;
        c.change(sprite);
        window->armed = false;
        // The two frames after the change must draw the old place again even though its mark was
        // already used by the frame in between.
        t.Frame();
        t.Frame();
        int w = 0, h = 0;
        const std::vector<uint8_t> surface = t.Input().ReadSurface(w, h);
        ASSERT_EQ(w, 640);
        int left = 0;
        for (int y = c.gone.top; y < c.gone.bottom; ++y)
            for (int x = c.gone.left; x < c.gone.right; ++x) {
                const uint8_t* p = &surface[(size_t(y) * w + x) * 4];
                // Rebuilds the colour bytes of each surface pixel in the order SurfacePixel uses
                // and compares them with the ground read before the change.
                if ((uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16) != groundPixel)
                    ++left;
            }
        EXPECT_EQ(left, 0) << "pixels of the old place not drawn again";
        if (!c.now.IsEmpty()) {
            EXPECT_EQ(t.SurfacePixel(c.now.right - 2, c.now.bottom - 2), kSprite & 0xFFFFFF) << "the new place";
        }
    }
}

// The focus ring lies outside its target: when the target goes or the keys move on, the ring's
// old place must be drawn again without it, even when a frame is composed between the mark and
// the change (the ring of a closed sub-menu stayed over the greyed window behind a dialog).
TEST(SpriteChange, AFrameComposedMidChangeLeavesNoFocusRingWhereTheFocusWas)
{
    struct Case {
        const char* what;
        bool byKeys; // the ring at full strength, else the faint mark of a click
        std::function<void(CRenderWindow&, TestSprite& focused, TestSprite& other)> change;
    };
    const Case cases[] = {
        {"the focused sprite hidden", true, [](CRenderWindow&, TestSprite& f, TestSprite&) { f.SetVisible(0); }},
        {"the focused sprite hidden after a click", false,
         [](CRenderWindow&, TestSprite& f, TestSprite&) { f.SetVisible(0); }},
        {"the keys moved to another sprite", true,
         [](CRenderWindow& w, TestSprite&, TestSprite& o) { w.SetFocus(&o, true); }},
        {"the focus moved by a click", false, [](CRenderWindow& w, TestSprite&, TestSprite& o) { w.SetFocus(&o, false); }},
        {"the focus let go", true, [](CRenderWindow& w, TestSprite&, TestSprite&) { w.SetFocus(nullptr, false); }},
    };
    constexpr uint32_t kGround = 0xFF406080, kSprite = 0xFF0000E0;
    const SRect at{96, 96, 224, 160}, elsewhere{400, 300, 480, 340};
    // The ring reaches this many pixels outside its target, so the band checked below is the
    // target's rectangle grown by it, less the target itself.
    const int ring = CSFocusIndicate::kRingOutside;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* window = new ComposeOnMarkWindow;
        UiTestWindow t(640, 480, 96, false, window);
        ASSERT_TRUE(t.opened);
        auto* ground = new TestSprite(kGround);
        ground->SetAutoDelete(1);
        ASSERT_TRUE(ground->Create(nullptr, window, 0, 10, 0, 0, 640, 480));
        window->AddTopLevel(ground);
        TestSprite* sprites[2] = {};
        for (int i = 0; i < 2; ++i) {
            const SRect& r = i == 0 ? at : elsewhere;
            sprites[i] = new TestSprite(kSprite, true, true);
            sprites[i]->SetAutoDelete(1);
            ASSERT_TRUE(sprites[i]->Create(ground, nullptr, 0, 0, r.left, r.top, r.right, r.bottom));
            ground->AddChild(sprites[i]);
        }
        // The second argument chooses a keyboard focus, with the ring at full strength, or the
        // fainter mark of a click.
        window->SetFocus(sprites[0], c.byKeys);
        for (int i = 0; i < 40; ++i) // the ring fades to where it rests
            t.Frame();
        const uint32_t groundPixel = t.SurfacePixel(600, 20);
        // Two pixels left of the target must differ from the ground before the change. Otherwise
        // the later check would pass without a ring ever being drawn.
        ASSERT_NE(t.SurfacePixel(at.left - 2, at.top + 20), groundPixel) << "the ring is up";
        window->armed = true;
        c.change(*window, *sprites[0], *sprites[1]);
        window->armed = false;
        t.Frame();
        t.Frame();
        int w = 0, h = 0;
        const std::vector<uint8_t> surface = t.Input().ReadSurface(w, h);
        ASSERT_EQ(w, 640);
        // The band the ring covered around the first sprite.
        int left = 0, firstX = -1, firstY = -1;
        for (int y = at.top - ring; y < at.bottom + ring; ++y)
            for (int x = at.left - ring; x < at.right + ring; ++x) {
                if (x >= at.left && x < at.right && y >= at.top && y < at.bottom)
                    continue;
                const uint8_t* p = &surface[(size_t(y) * w + x) * 4];
                // Counts each stray pixel but keeps only the first one's position, so a failure
                // shows where the ring was left.
                if ((uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16) != groundPixel && left++ == 0) {
                    firstX = x;
                    firstY = y;
                }
            }
        EXPECT_EQ(left, 0) << "ring pixels left where the focus was, the first at " << firstX << "," << firstY;
    }
}

namespace {

// A ground that, when the frame updates it (after the sprites listed before it, the focus
// ring among them, and before any tile is composed), waits for a change made on another thread,
// as the UI thread may make it then.
class MidFrameGround : public TestSprite {
public:
    using TestSprite::TestSprite;
    // The change to make during the next draw of the ground. It runs once and is then cleared.
    std::function<void()> change;
    int OnDraw(uint32_t time) override
    {
        if (change) {
            // The change is moved out and cleared before it runs. The test then finds it empty,
            // and a moved-from function is not relied on to be empty.
            const std::function<void()> now = std::move(change);
            change = nullptr;
            // Not on this thread: the frame holds the ground's lock.
            std::thread ui(now);
            // Joined before drawing, so the change is complete before the frame composes any tile.
            ui.join();
        }
        return TestSprite::OnDraw(time);
    }
};

} // namespace

// The keys moved on while a frame is under way (the ring updated, no tile composed yet): the
// ring's picture is still the old target's, and the frame composes the whole window (a
// dialog's greyed layer came up). The old ring must not show from the new target's
// corner: a closed sub-menu's ring stood there, beside the dialog's OK, for as long as it was open.
TEST(SpriteChange, TheFocusRingMovedWhileAFrameComposesLeavesNoOldRingAtItsNewCorner)
{
    struct Case {
        const char* what;
        SRect from, to; // window rectangles of the old and the new target
    };
    const Case cases[] = {
        {"a large target, then a small one below", {64, 64, 314, 350}, {400, 100, 500, 120}},
        {"a small target, then one far down", {300, 40, 400, 60}, {40, 300, 140, 320}},
    };
    constexpr uint32_t kGround = 0xFF406080, kSprite = 0xFF0000E0;
    const int ring = CSFocusIndicate::kRingOutside;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An ordinary window with no compose-on-mark hook. Here the change comes from within a
        // frame, not between frames.
        UiTestWindow t(640, 480);
        ASSERT_TRUE(t.opened);
        CRenderWindow& w = *t.window;
        auto* ground = new MidFrameGround(kGround);
        ground->SetAutoDelete(1);
        ASSERT_TRUE(ground->Create(nullptr, &w, 0, 10, 0, 0, 640, 480));
        w.AddTopLevel(ground);
        TestSprite* targets[2] = {};
        for (int i = 0; i < 2; ++i) {
            const SRect& r = i == 0 ? c.from : c.to;
            targets[i] = new TestSprite(kSprite, true, true);
            targets[i]->SetAutoDelete(1);
            ASSERT_TRUE(targets[i]->Create(ground, nullptr, 0, 0, r.left, r.top, r.right, r.bottom));
            ground->AddChild(targets[i]);
        }
        // The focus starts on the first target as if by a click, and 40 frames let its ring
        // settle.
        w.SetFocus(targets[0], false);
        for (int i = 0; i < 40; ++i)
            t.Frame();
        const uint32_t groundPixel = t.SurfacePixel(630, 470);
        ASSERT_NE(t.SurfacePixel(c.from.left - 2, c.from.top + 10), groundPixel) << "the ring is up";
        // The change moves the focus to the second target while the ground is drawn during the
        // next frame.
        ground->change = [&] { w.SetFocus(targets[1], false); };
        // All-dirty makes the frame draw the ground again and compose the whole window, so that
        // frame's draw runs the change.
        ground->SetAllDirty(1); // drawn anew: the whole window is composed
        t.Frame();
        // Confirms that the frame ran the change, so the checks below cover it.
        ASSERT_FALSE(ground->change) << "the change was made";
        for (int i = 0; i < 3; ++i)
            t.Frame();
        // Three more frames let the ring settle around the new target before the whole surface is
        // scanned.
        ASSERT_NE(t.SurfacePixel(c.to.left - 2, c.to.top + 10), groundPixel) << "the ring around the new target";
        int sw = 0, sh = 0;
        const std::vector<uint8_t> surface = t.Input().ReadSurface(sw, sh);
        ASSERT_EQ(sw, 640);
        // Everywhere but the two targets and the new ring: the ground.
        int left = 0, firstX = -1, firstY = -1;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                const auto in = [&](const SRect& r, int grow) {
                    return x >= r.left - grow && x < r.right + grow && y >= r.top - grow && y < r.bottom + grow;
                };
                // The old target itself and the new target with its ring band are skipped. Every
                // other pixel must be the ground, including the old target's ring band.
                if (in(c.from, 0) || in(c.to, ring))
                    continue;
                const uint8_t* p = &surface[(size_t(y) * sw + x) * 4];
                if ((uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16) != groundPixel && left++ == 0) {
                    firstX = x;
                    firstY = y;
                }
            }
        EXPECT_EQ(left, 0) << "pixels of an old ring, the first at " << firstX << "," << firstY;
    }
}
