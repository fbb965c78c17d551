// Item lists: layout per view mode (tiny widths included), selection modes with Shift, Ctrl and
// ranges, the rubber band, keys, pictures, gliding, drawing only the cells in view, refills and
// stale messages, and the thumbnail loaders' locks.
#include "album/HelpLoaderThread.h"
#include "imaging/Draw8.h"
#include "ui/DialogSprite.h"
#include "ui/ItemList.h"
#include "ui/TicketRegistry.h"
#include "UiTestWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace {

struct Posted {
    int32_t code;
    intptr_t p1, p2;
};

// A parent that keeps every message with both parameters.
class Owner : public CMessageSprite {
public:
    Owner() { SetFlags(SF_INPUT); }
    int OnSpriteMessage(SpriteMessage* m) override
    {
        posted.push_back({m->code, m->param1, m->param2});
        return CMessageSprite::OnSpriteMessage(m);
    }
    std::vector<Posted> posted;
};

struct ListFixture {
    UiTestWindow t;
    Owner* owner;
    CListSprite* list;

    explicit ListFixture(int items = 6, int width = 340, int height = 260)
    {
        g_bAnimation.store(0);
        owner = new Owner;
        owner->SetAutoDelete(1);
        EXPECT_TRUE(owner->Create(nullptr, t.window.get(), 0, 10, 0, 0, 640, 480));
        t.window->AddTopLevel(owner);
        list = new CListSprite;
        list->SetAutoDelete(1);
        EXPECT_TRUE(list->Create(owner, nullptr, 5, 1, 0, 0, width, height));
        owner->AddChild(list);
        list->SetPos(0, 0, width, height);
        for (int i = 0; i < items; ++i)
            list->AddItem((u"Item " + std::u16string(1, char16_t(u'A' + i % 26))).c_str(), nullptr, i);
        list->Layout(true);
    }
    std::set<int> Selected() const
    {
        std::set<int> s;
        for (int i = 0; i < list->ItemCount(); ++i)
            if (list->GetItem(i)->selected)
                s.insert(i);
        return s;
    }
    void Select(const std::set<int>& which)
    {
        for (int i = 0; i < list->ItemCount(); ++i)
            list->GetItem(i)->selected = which.count(i) ? 1 : 0;
    }
    std::vector<Posted> Take(int32_t code)
    {
        t.Pump();
        std::vector<Posted> out;
        for (const Posted& p : owner->posted)
            if (p.code == code)
                out.push_back(p);
        owner->posted.clear();
        return out;
    }
    // A click at the centre of an item's cell (current place, scroll-adjusted).
    void Click(int index, uint32_t flags)
    {
        const CListItem* item = list->GetItem(index);
        const int x = item->currentX + item->cellWidth / 2, y = item->currentY - list->ScrollOffset() + item->cellHeight / 2;
        list->OnLButtonDown(x, y, flags);
        list->OnLButtonUp(x, y, flags);
    }
};

ImageBuffer8 Solid(int w, int h, uint8_t b, uint8_t g, uint8_t r)
{
    ImageBuffer8 im;
    EXPECT_TRUE(AllocImage8(im, w, h));
    for (uint32_t i = 0; i < im.pixelCount; ++i) {
        uint8_t* p = im.data + size_t(i) * 4;
        p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
    }
    return im;
}

const uint8_t* Pixel(const ImageBuffer8& im, int x, int y)
{
    return im.data + (size_t(y) * im.width + x) * 4;
}

} // namespace

TEST(ItemList, LayoutPerModeAndAtTinyWidths)
{
    // Content taller than the view: the scroll bar's 17 pixels come off the width cells are laid
    // out in, so no column lies under it.
    struct Case { int mode, width, height, columns, cellW, cellH, content; };
    const Case cases[] = {
        {3, 340, 200, 3, 107, 130, 390},   // 7 items: three rows of three, item 4 in the middle,
                                           // cells narrowed to fit beside the scroll bar
        {3, 50, 200, 1, 110, 130, 910},    // narrower than a cell: still one column
        {3, 0, 200, 1, 110, 130, 910},
        {2, 470, 300, 2, 235, 60, 240},    // the last column within 10 pixels of the edge: narrower cells
        {2, 470, 200, 1, 240, 60, 420},    // ... but not under the scroll bar
        {4, 410, 1000, 2, 205, 230, 920},
        {4, 410, 200, 1, 210, 230, 1610},
        {3, 654, 300, 6, 109, 130, 260},   // the album's grid: six columns while all rows show
        {3, 660, 300, 6, 110, 130, 260},   // ... of the full width where they fit
        {3, 654, 200, 5, 110, 130, 260},   // five beside the scroll bar
        {4, 1, 200, 1, 210, 230, 1610},
        {1, 300, 200, 1, 298, 20, 140},
        {1, 300, 100, 1, 281, 20, 140},    // list rows end at the scroll bar
        {1, 2, 200, 12, 1, 20, 20},        // a view of two pixels: one-pixel cells instead of a division by 0
        {1, 0, 200, 10, 1, 20, 20},
    };
    for (const Case& c : cases) {
        ListFixture f(7, std::max(c.width, 0), c.height);
        f.list->SetViewMode(c.mode);
        f.list->Layout(true);
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " width " << c.width << " height " << c.height);
        EXPECT_EQ(f.list->Columns(), c.columns);
        EXPECT_EQ(f.list->CellWidth(), c.cellW);
        EXPECT_EQ(f.list->CellHeight(), c.cellH);
        EXPECT_EQ(f.list->ContentHeight(), c.content);
        const CListItem* fifth = f.list->GetItem(4);
        EXPECT_EQ(fifth->targetX, c.cellW * (4 % c.columns));
        EXPECT_EQ(fifth->targetY, c.cellH * (4 / c.columns));
        EXPECT_EQ(fifth->currentX, fifth->targetX); // snapped
    }
    ListFixture f(7, 340);
    const int cellWidth = f.list->CellWidth();
    f.list->SetViewMode(9); // unknown modes keep the cell size
    EXPECT_EQ(f.list->CellWidth(), cellWidth);
}

TEST(ItemList, SelectionModesAndRanges)
{
    struct Case { std::set<int> before; int index, mode; std::set<int> after; int messages; };
    const Case cases[] = {
        {{1, 4}, 3, 1, {1, 2, 3, 4}, 1},  // range from the first selected before
        {{1, 4}, 3, 2, {1, 3, 4}, 1},     // toggle on
        {{1, 4}, 4, 2, {1}, 1},           // toggle off
        {{1, 4}, 3, 0, {3}, 1},
        {{3}, 3, 0, {3}, 0},              // already selected: nothing, no message
        {{3}, 3, 3, {3}, 1},              // forced single: reported again
        {{4}, 2, 1, {2, 3, 4}, 1},        // nothing before: up to the first selected after
        {{}, 2, 1, {2}, 1},               // nothing selected: only the index
        {{0, 5}, 2, 1, {0, 1, 2, 5}, 1},
        {{1, 4}, 6, 0, {}, 1},            // past the end: deselects, {-1, null}
        {{1, 4}, 9, 2, {}, 1},
        {{1, 4}, -1, 1, {}, 1},
    };
    for (const Case& c : cases) {
        ListFixture f(6);
        f.Select(c.before);
        f.list->SelectItem(c.index, c.mode);
        SCOPED_TRACE(testing::Message() << "index " << c.index << " mode " << c.mode);
        EXPECT_EQ(f.Selected(), c.after);
        const std::vector<Posted> m = f.Take(MSG_LIST_SELECT);
        ASSERT_EQ(int(m.size()), c.messages);
        if (!m.empty()) {
            const bool inside = c.index >= 0 && c.index < 6;
            EXPECT_EQ(m[0].p1, inside ? c.index : -1);
            EXPECT_EQ(m[0].p2, inside ? reinterpret_cast<intptr_t>(f.list->GetItem(c.index)) : 0);
        }
    }
    ListFixture single(6);
    single.list->m_multiSelection = 0; // every mode acts as a single selection
    single.Select({1, 4});
    single.list->SelectItem(3, 2);
    EXPECT_EQ(single.Selected(), std::set<int>{3});
}

TEST(ItemList, ClicksWithShiftAndCtrl)
{
    struct Case { std::set<int> before; int item; uint32_t flags; std::set<int> after; int messages; };
    const Case cases[] = {
        {{2}, 2, 0, {2}, 0},                               // plain click on a selected item: no message
        {{2}, 2, CListSprite::kKeyControl, {}, 1},         // Ctrl-click deselects it and reports
        {{2}, 4, CListSprite::kKeyControl, {2, 4}, 1},
        {{}, 4, CListSprite::kKeyShift, {4}, 1},           // Shift with nothing selected: only the item
        {{1}, 4, CListSprite::kKeyShift, {1, 2, 3, 4}, 1},
        {{1, 5}, 3, 0, {3}, 1},
    };
    for (const Case& c : cases) {
        ListFixture f(6);
        f.Select(c.before);
        f.Click(c.item, c.flags);
        SCOPED_TRACE(testing::Message() << "item " << c.item << " flags " << c.flags);
        EXPECT_EQ(f.Selected(), c.after);
        EXPECT_EQ(int(f.Take(MSG_LIST_SELECT).size()), c.messages);
        EXPECT_EQ(f.list->PressState(), 0);
    }
    // A click on empty space (the gap under the last row) clears the selection.
    ListFixture f(4);
    f.Select({0, 3});
    f.list->OnLButtonDown(300, 250, 0);
    f.list->OnLButtonUp(300, 250, 0);
    EXPECT_TRUE(f.Selected().empty());
    const std::vector<Posted> m = f.Take(MSG_LIST_SELECT);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].p1, -1);
    EXPECT_EQ(m[0].p2, 0);
}

TEST(ItemList, DragScrollsAndASidewaysDragBecomesABand)
{
    ListFixture f(30, 347, 260); // 10 rows of 130: 1300 of content; three whole cells beside the bar
    f.list->OnLButtonDown(100, 200, 0);
    f.list->OnMouseMove(110, 80, 0); // less than 50 sideways: the content follows
    EXPECT_EQ(f.list->ScrollOffset(), 120);
    EXPECT_EQ(f.list->PressState(), 1);
    f.list->OnMouseMove(100, 200, 0);
    EXPECT_EQ(f.list->ScrollOffset(), 0);
    f.list->OnMouseMove(160, 150, 0); // 60 sideways: a rubber band from the press
    EXPECT_EQ(f.list->PressState(), 2);
    // Cell centres lie at x 55, 165, 275 and y 65, 195, ...; the band spans the press and the
    // pointer, right and bottom edges excluded.
    struct Case { int x, y; std::set<int> selected; };
    const Case cases[] = {
        {160, 150, {}},              // (100,150)-(160,200): no centre x in 100..159
        {20, 10, {0, 3}},            // (20,10)-(100,200)
        {170, 60, {1, 4}},           // (100,60)-(170,200)
        {280, 0, {1, 2, 4, 5}},      // (100,0)-(280,200)
        {165, 195, {}},              // (100,195)-(165,200): x 165 on the excluded right edge
        {166, 196, {}},              // (100,196)-(166,200): y 195 lies above the band
        {166, 195, {4}},             // (100,195)-(166,200): the centre (165,195) just inside
    };
    for (const Case& c : cases) {
        f.list->OnMouseMove(c.x, c.y, 0);
        EXPECT_EQ(f.Selected(), c.selected) << c.x << "," << c.y;
    }
    EXPECT_EQ(f.list->ScrollOffset(), 0);
    f.list->OnLButtonUp(166, 195, 0);
    EXPECT_EQ(f.list->PressState(), 0);
    EXPECT_TRUE(f.list->Band().IsEmpty());
}

TEST(ItemList, KeysMoveTheCursorAndEnterActivates)
{
    ListFixture f(10, 340, 260); // 3 columns, page = 260 * 3 / 130 = 6 items
    struct Case { uint32_t key; int current; };
    const Case fromNone[] = {{37, 9}, {38, 9}, {33, 9}, {39, 0}, {40, 0}, {34, 0}, {36, 0}, {35, 9}};
    for (const Case& c : fromNone) {
        f.list->SetCurrentItem(-1);
        f.list->OnKeyDown(c.key, 1, 0);
        EXPECT_EQ(f.list->CurrentItem(), c.current) << c.key;
    }
    const Case walk[] = {{36, 0}, {40, 3}, {39, 4}, {34, 9}, {33, 3}, {38, 0}, {37, 0}, {35, 9}, {40, 9}};
    for (const Case& c : walk) {
        f.list->OnKeyDown(c.key, 1, 0);
        EXPECT_EQ(f.list->CurrentItem(), c.current) << c.key;
    }
    EXPECT_TRUE(f.Selected().empty()); // moves never select
    EXPECT_EQ(f.list->ScrollOffset(), 520 - 260); // the last row is in view
    // Enter with Shift selects without activating; plain Enter does both.
    f.t.Input().InjectKey(platform::vk::Shift, true);
    f.t.Pump();
    f.owner->posted.clear();
    f.list->OnKeyDown(13, 1, 0);
    EXPECT_EQ(f.Selected(), std::set<int>{9});
    EXPECT_EQ(f.Take(MSG_LIST_ACTIVATE).size(), 0u);
    f.t.Input().InjectKey(platform::vk::Shift, false);
    f.t.Pump();
    f.list->SetCurrentItem(2);
    f.list->OnKeyDown(13, 1, 0);
    f.t.Pump();
    std::vector<Posted> all = f.owner->posted;
    f.owner->posted.clear();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].code, MSG_LIST_SELECT);
    EXPECT_EQ(all[1].code, MSG_LIST_ACTIVATE);
    EXPECT_EQ(all[1].p1, 2);
    // Space with Ctrl toggles.
    f.t.Input().InjectKey(platform::vk::Control, true);
    f.t.Pump();
    f.list->OnKeyDown(32, 1, 0);
    EXPECT_TRUE(f.Selected().empty());
    f.t.Input().InjectKey(platform::vk::Control, false);
    f.t.Pump();
    // A double click on empty space activates nothing: {-1, null}.
    f.owner->posted.clear();
    f.list->OnLButtonDblClk(300, 250, 0);
    const std::vector<Posted> a = f.Take(MSG_LIST_ACTIVATE);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].p1, -1);
    EXPECT_EQ(a[0].p2, 0);
    // An empty list ignores keys.
    ListFixture empty(0);
    empty.list->OnKeyDown(39, 1, 0);
    empty.list->OnKeyDown(13, 1, 0);
    EXPECT_EQ(empty.list->CurrentItem(), -1);
    EXPECT_TRUE(empty.Take(MSG_LIST_SELECT).empty());
}

TEST(ItemList, RemoveAllClearsTheCursorAndStaleMessagesFindNothing)
{
    ListFixture f(8);
    f.list->SetCurrentItem(7);
    f.list->SelectItem(7, 0);
    const std::vector<Posted> m = f.Take(MSG_LIST_SELECT);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(f.list->ItemFromMessage(m[0].p1, m[0].p2), f.list->GetItem(7));
    f.list->RemoveAll();
    EXPECT_EQ(f.list->CurrentItem(), -1);
    EXPECT_EQ(f.list->ItemCount(), 0);
    EXPECT_EQ(f.list->ContentHeight(), 0);
    // The message posted before the refill names an item that is gone.
    for (int i = 0; i < 3; ++i)
        f.list->AddItem(u"new", nullptr, i);
    f.list->Layout(true);
    EXPECT_EQ(f.list->ItemFromMessage(m[0].p1, m[0].p2), nullptr);
    EXPECT_EQ(f.list->ItemFromMessage(1, reinterpret_cast<intptr_t>(f.list->GetItem(2))), nullptr);
    // Enter and Space with no cursor select nothing; moves start afresh.
    f.list->OnKeyDown(13, 1, 0);
    f.list->OnKeyDown(32, 1, 0);
    EXPECT_TRUE(f.Take(MSG_LIST_SELECT).empty());
    f.list->EnsureItemVisible(7); // past the end: nothing
    EXPECT_EQ(f.list->ScrollOffset(), 0);
    f.list->OnKeyDown(39, 1, 0);
    EXPECT_EQ(f.list->CurrentItem(), 0);
    EXPECT_EQ(f.list->GetNextSelected(nullptr), nullptr);
}

TEST(ItemList, GetPictureCropsResizesCachesAndLightensOwnBorders)
{
    CListItem own;
    own.image = Solid(300, 200, 40, 80, 120);
    // Mark the centred 200 x 200 square: columns 50..249 blue-ish, the outer bands red.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            if (x < 50 || x >= 250)
                std::memcpy(own.image.data + (size_t(y) * 300 + x) * 4, "\x00\x00\xFF\xFF", 4);
    const ImageBuffer8* p = own.GetPicture(100, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->width, 100);
    EXPECT_EQ(p->height, 100);
    // Inside: the square's colour; the border lightened to (3c + 256) / 4.
    EXPECT_EQ(Pixel(*p, 50, 50)[0], 40);
    EXPECT_EQ(Pixel(*p, 50, 50)[2], 120);
    EXPECT_EQ(Pixel(*p, 0, 50)[0], (3 * 40 + 256) / 4);
    EXPECT_EQ(Pixel(*p, 99, 99)[2], (3 * 120 + 256) / 4);
    const uint8_t* before = p->data;
    EXPECT_EQ(own.GetPicture(100, true)->data, before); // same size: the cache
    const ImageBuffer8* wide = own.GetPicture(200, false);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->width, 200);
    EXPECT_EQ(wide->height, 133);
    EXPECT_EQ(own.GetPicture(0, true), nullptr);

    ImageBuffer8 shared = Solid(60, 40, 10, 20, 30);
    CListItem borrowed;
    borrowed.fallback = &shared;
    const ImageBuffer8* q = borrowed.GetPicture(100, true); // smaller than asked: a copy
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->width, 60);
    EXPECT_EQ(Pixel(*q, 0, 0)[0], 10); // a borrowed picture keeps its border
    CListItem none;
    EXPECT_EQ(none.GetPicture(100, true), nullptr);
    FreeImageBuffer(shared);
}

// Items showing a shared fallback borrow one scaled copy from the list: a new cell costs no
// resize, and every cell's picture is byte for byte what the item's own scaling makes.
TEST(ItemList, FallbacksAreScaledOncePerListAndDrawTheSameBytes)
{
    ImageBuffer8 small = Solid(60, 40, 10, 20, 30); // smaller than the cell: copied
    ImageBuffer8 wide = Solid(300, 200, 0, 0, 0);   // cropped to its centred square
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) {
            uint8_t* p = wide.data + (size_t(y) * 300 + x) * 4;
            p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x ^ y), p[3] = 255;
        }
    ListFixture f(0, 340, 900);
    for (int i = 0; i < 60; ++i) {
        f.list->AddItem(u"cell", nullptr, i);
        f.list->GetItem(i)->fallback = i % 3 ? &wide : &small;
    }
    // One item with its own picture keeps its own, lightened, copy.
    ImageBuffer8 own = Solid(120, 120, 90, 90, 90);
    ASSERT_TRUE(CopyImage8(f.list->GetItem(4)->image, own));
    f.list->Layout(true);
    f.t.Frame();
    ASSERT_GT(f.list->CellsDrawnLastFrame(), 6);
    EXPECT_EQ(f.list->FallbackScalings(), 2);
    const int scrolled = f.list->ScrollOffset();
    for (int i = 0; i < 3; ++i) {
        f.list->OnMouseWheel(10, 10, -120);
        for (int k = 0; k < 5; ++k)
            f.t.Frame();
    }
    ASSERT_GT(f.list->ScrollOffset(), scrolled);
    EXPECT_EQ(f.list->FallbackScalings(), 2) << "new cells borrow the scaled fallbacks";

    // Each drawn picture: the item's own scaling, blended at 200 over black.
    const ImageBuffer8& drawn = f.list->Image();
    int compared = 0;
    for (int i = 0; i < f.list->ItemCount(); ++i) {
        CListItem* item = f.list->GetItem(i);
        const int top = item->currentY - f.list->ScrollOffset();
        if (top < 0 || top + item->cellHeight > drawn.height || !item->inView)
            continue;
        const ImageBuffer8* expected = item->GetPicture(100, true);
        ASSERT_NE(expected, nullptr);
        ImageBuffer8 black = Solid(expected->width, expected->height, 0, 0, 0);
        BlendImage8(black, *expected, 0, 0, false, 200);
        const int left = item->currentX + (item->cellWidth - expected->width) / 2;
        const int pictureTop = top + item->cellHeight - 20 - expected->height;
        bool same = true;
        for (int y = 0; y < expected->height && same; ++y)
            same = std::memcmp(drawn.data + (size_t(pictureTop + y) * drawn.width + left) * 4,
                               black.data + size_t(y) * expected->width * 4, size_t(expected->width) * 4) == 0;
        EXPECT_TRUE(same) << "item " << i;
        FreeImageBuffer(black);
        ++compared;
    }
    EXPECT_GT(compared, 6);

    // New items may bring other pictures at the same addresses: removing them starts afresh.
    f.list->RemoveAll();
    EXPECT_EQ(f.list->FallbackScalings(), 0);
    FreeImageBuffer(small);
    FreeImageBuffer(wide);
    FreeImageBuffer(own);
}

TEST(ItemList, CaptionsAreBoundedAndSortIgnoresCase)
{
    CListItem item;
    const std::u16string longText(70, u'x');
    item.SetCaption(longText.c_str());
    EXPECT_EQ(std::u16string(item.Caption()), std::u16string(61, u'x') + u"..");
    ListFixture f(0);
    for (const char16_t* c : {u"delta", u"Bravo", u"alpha", u"Charlie", u"bravo"})
        f.list->AddItem(c, nullptr, 0);
    f.list->Sort();
    std::u16string order;
    for (int i = 0; i < f.list->ItemCount(); ++i)
        order += std::u16string(f.list->GetItem(i)->Caption()) + u" ";
    EXPECT_EQ(order, u"alpha Bravo bravo Charlie delta ");
    EXPECT_EQ(f.list->GetItem(4)->targetY, 130);
}

TEST(ItemList, GlidingIsSeededAndStraightMovesJump)
{
    // Two lists with the same seed glide alike; without animation everything snaps.
    auto glide = [](uint32_t seed) {
        ListFixture f(9, 340, 260);
        f.list->SeedGlide(seed);
        f.list->SetPos(0, 0, 560, 260); // 5 columns now; cells glide from the 3-column places
        std::vector<int> xs;
        for (int step = 0; step < 3; ++step) {
            f.list->MoveItemsStep();
            xs.push_back(f.list->GetItem(8)->currentX);
            xs.push_back(f.list->GetItem(8)->currentY);
        }
        return xs;
    };
    EXPECT_EQ(glide(7), glide(7));

    ListFixture f(9, 340, 260);
    f.list->SetPos(0, 0, 560, 260);
    // Item 3 moves from (0,130) to (330,0): row and column change, it glides part of the way.
    // Item 5 moves from (220,130) to (0,130): its y stays, so it jumps at once.
    const int moving = f.list->MoveItemsStep();
    EXPECT_GT(moving, 0);
    const CListItem* three = f.list->GetItem(3);
    const CListItem* five = f.list->GetItem(5);
    EXPECT_GT(three->currentX, 0);
    EXPECT_LT(three->currentX, 330);
    EXPECT_EQ(five->currentX, 0);
    EXPECT_EQ(five->currentY, 130);
    int steps = 1;
    while (f.list->MoveItemsStep() && steps < 100)
        ++steps;
    EXPECT_LT(steps, 100);
    EXPECT_EQ(three->currentX, 330);
    EXPECT_EQ(three->currentY, 0);

    f.list->m_animation = 0;
    f.list->SetPos(0, 0, 340, 260);
    EXPECT_EQ(f.list->MoveItemsStep(), 0);
    EXPECT_EQ(three->currentX, three->targetX);
    EXPECT_EQ(three->currentY, three->targetY);
}

TEST(ItemList, DrawsOnlyTheCellsInViewAndAnEmptyListBlack)
{
    ListFixture empty(0, 200, 150);
    empty.t.Frame();
    EXPECT_EQ(empty.t.SurfacePixel(100, 75), 0u); // opaque black, BGR 0

    ListFixture f(1000, 340, 260); // 3 columns; two rows in view
    ImageBuffer8 picture = Solid(120, 90, 0, 200, 0);
    f.list->GetItem(4)->fallback = &picture;
    f.t.Frame();
    EXPECT_EQ(f.list->CellsDrawnLastFrame(), 6);
    EXPECT_TRUE(f.list->ScrollBarWidget().IsVisible());
    EXPECT_NE(f.list->GetItem(5)->captionImage.data, nullptr);
    // The picture of item 4 (cell 110..220 x 130..260) sits centred, bottom 20 above the cell's.
    int w = 0, h = 0;
    const std::vector<uint8_t> s = f.t.Input().ReadSurface(w, h);
    const uint8_t* green = &s[(size_t(130 + 130 - 20 - 10) * w + 165) * 4];
    EXPECT_GT(green[1], 120);
    EXPECT_LT(green[0], 40);
    // A wheel notch scrolls 120 pixels: three rows touch the view now.
    f.list->OnMouseWheel(10, 10, -120);
    EXPECT_EQ(f.list->ScrollOffset(), 120);
    f.t.Frame();
    EXPECT_EQ(f.list->CellsDrawnLastFrame(), 9);
    f.list->OnMouseWheel(10, 10, -1200);
    f.t.Frame();
    EXPECT_EQ(f.list->CellsDrawnLastFrame(), 9);
    EXPECT_EQ(f.list->GetItem(5)->captionImage.data, nullptr); // out of view: dropped
    // The scroll bar's position message moves the content to the bar.
    CSScrollBar& bar = f.list->ScrollBarWidget();
    bar.m_position.store(130 * 300);
    SpriteMessage m;
    m.code = MSG_SCROLL_POS;
    m.sender = &bar;
    f.list->OnSpriteMessage(&m);
    EXPECT_EQ(f.list->ScrollOffset(), 130 * 300);
    f.t.Frame();
    EXPECT_EQ(f.list->CellsDrawnLastFrame(), 6);
    m.code = MSG_SCROLL_LINE_UP;
    f.list->OnSpriteMessage(&m);
    EXPECT_EQ(f.list->ScrollOffset(), 130 * 300 - 4);
    f.list->RemoveAll();
    FreeImageBuffer(picture);
}

TEST(ItemList, HoverRisesToTheTopAndTellsTheList)
{
    ListFixture f(3);
    f.list->SetCurrentItem(1);
    std::vector<int> levels;
    for (int i = 0; i < 14; ++i) {
        f.t.Frame();
        levels.push_back(f.list->GetItem(1)->hoverLevel);
    }
    EXPECT_EQ(levels.front(), 64);
    EXPECT_EQ(levels[1], 78);
    EXPECT_EQ(levels.back(), 220);
    f.list->SetCurrentItem(-1);
    f.t.Frame();
    EXPECT_EQ(f.list->GetItem(1)->hoverLevel, 110);
}

// ---- the thumbnail loaders ----------------------------------------------------------------

namespace {

struct UiTickets : AlbumTicketRegistry {
    bool IsTicketAlive(uint32_t ticket) const override { return ::IsTicketAlive(int32_t(ticket)) != 0; }
};

struct LoaderLocks {
    platform::CriticalSection first, second;
    LoaderLocks() { SetThumbnailLoaderLocks(&first, &second); }
    ~LoaderLocks() { SetThumbnailLoaderLocks(nullptr, nullptr); }
};

bool HeldElsewhere(platform::CriticalSection& lock)
{
    bool free = false;
    std::thread probe([&] {
        free = lock.TryLock();
        if (free)
            lock.Unlock();
    });
    probe.join();
    return !free;
}

} // namespace

TEST(ItemList, RemoveAllTakesTheListLockThenFirstThenSecondLoader)
{
    ListFixture f(5);
    LoaderLocks locks;
    struct Case { const char* held; };
    for (const Case c : {Case{"first"}, Case{"second"}}) {
        SCOPED_TRACE(c.held);
        for (int i = f.list->ItemCount(); i < 5; ++i)
            f.list->AddItem(u"again", nullptr, i);
        platform::CriticalSection& held = std::string(c.held) == "first" ? locks.first : locks.second;
        held.Lock(); // a loader copying a picture
        std::atomic<bool> done{false};
        std::thread ui([&] {
            f.list->RemoveAll();
            done.store(true);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        EXPECT_FALSE(done.load()); // it waits for the loader
        EXPECT_TRUE(HeldElsewhere(f.list->Lock())); // with the list's lock held first
        if (&held == &locks.second)
            EXPECT_TRUE(HeldElsewhere(locks.first)); // and the first loader's before the second
        else
            EXPECT_FALSE(HeldElsewhere(locks.second));
        held.Unlock();
        ui.join();
        EXPECT_TRUE(done.load());
        EXPECT_EQ(f.list->ItemCount(), 0);
    }
}

TEST(ItemList, LoadersWriteIntoLiveItemsOnlyWhileTheListRefills)
{
    // The real loaders, as the album wires them, serving requests into list items while the
    // list deletes and refills them. Every request ends in the fallback picture (the paths are
    // not pictures), copied under the loader's lock only while the item's ticket lives.
    UiTickets tickets;
    CHelpLoaderThread thumb, full;
    thumb.tickets = full.tickets = &tickets;
    thumb.passOn = &full;
    ImageBuffer8 grey = Solid(64, 64, 90, 90, 90);
    ASSERT_TRUE(thumb.SetFallbackImage(grey));
    ASSERT_TRUE(full.SetFallbackImage(grey));
    SetThumbnailLoaderLocks(&thumb.queueLock, &full.queueLock);
    ListFixture f(0);
    ASSERT_TRUE(thumb.Start());
    ASSERT_TRUE(full.Start());
    int served = 0;
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 40; ++i)
            f.list->AddItem(u"photo", nullptr, i);
        f.list->Layout(true);
        for (int i = 0; i < 40; ++i) {
            CListItem* item = f.list->GetItem(i);
            LoaderRequest r;
            r.ticket = uint32_t(item->LoaderTicket());
            r.targetImage = &item->image;
            r.path = u"/nonexistent/folder-" + platform::String16(1, char16_t(u'a' + i % 26));
            (i % 2 ? full : thumb).QueueRequest(r);
        }
        f.t.Frame(); // the render side reads the pictures under the same locks
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
        for (int i = 0; i < f.list->ItemCount(); ++i) {
            const ImageBuffer8* p = f.list->GetItem(i)->GetPicture(100, true);
            served += p != nullptr;
        }
        f.list->RemoveAll();
    }
    thumb.Stop();
    full.Stop();
    SetThumbnailLoaderLocks(nullptr, nullptr);
    EXPECT_GT(served, 0); // some pictures arrived before their items went
    FreeImageBuffer(grey);
}

TEST(ItemList, KeysWalkOnFromTheClickedItemAfterAScrollBarDrag)
{
    ListFixture f(40000, 340, 260); // 3 columns of 130-pixel rows
    // The pointer rests on item 4, then the scroll bar is dragged far down (the list sees no
    // move over its cells meanwhile) and an item there is clicked.
    const CListItem* four = f.list->GetItem(4);
    f.list->OnMouseMove(four->currentX + 20, four->currentY - f.list->ScrollOffset() + 20, 0);
    ASSERT_EQ(f.list->CurrentItem(), 4);
    const int clicked = 39797;
    const CListItem* target = f.list->GetItem(clicked);
    // What the bar's drag reports: a position message from the bar.
    CSScrollBar& bar = f.list->ScrollBarWidget();
    bar.m_position.store(target->currentY - 60);
    SpriteMessage drag;
    drag.sender = &bar;
    drag.code = MSG_SCROLL_POS;
    f.list->OnSpriteMessage(&drag);
    const int scrolled = f.list->ScrollOffset();
    ASSERT_GT(scrolled, 1000000);
    f.Click(clicked, 0);
    EXPECT_EQ(f.Selected(), std::set<int>{clicked});
    struct Case { uint32_t key; int current; };
    const Case keys[] = {{39, clicked + 1}, {37, clicked}, {40, clicked + 3}};
    for (const Case& c : keys) {
        f.list->OnKeyDown(c.key, 1, 0);
        EXPECT_EQ(f.list->CurrentItem(), c.current) << c.key;
    }
    EXPECT_GE(f.list->ScrollOffset(), scrolled - 130) << "the view jumped away from the clicked item";
}

// A list that walks every item every frame, as every list did before frames visited only the
// cells in view: its items never count as laid out.
class WalkingList : public CListSprite {
public:
    int MoveItemsStep() override
    {
        ItemsChanged();
        return CListSprite::MoveItemsStep();
    }
};

// Once the cells stand still, a frame visits only the rows in view and the cells that were in
// view or lit. Two lists of the same items go through the same steps side by side, one walking
// every item: after every frame both must hold the same pixels and keep pictures for the same
// cells.
TEST(ItemList, FramesThatVisitOnlyTheCellsInViewDrawWhatTheWholeWalkDraws)
{
    constexpr int kItems = 3000;
    ImageBuffer8 pictures[3] = {Solid(160, 120, 40, 90, 200), Solid(90, 140, 200, 30, 60), Solid(300, 200, 0, 0, 0)};
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) {
            uint8_t* p = pictures[2].data + (size_t(y) * 300 + x) * 4;
            p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x ^ y);
        }
    ListFixture f(0, 340, 260);
    auto* walking = new WalkingList;
    walking->SetAutoDelete(1);
    ASSERT_TRUE(walking->Create(f.owner, nullptr, 6, 1, 0, 0, 340, 260));
    f.owner->AddChild(walking);
    walking->SetPos(0, 0, 340, 260);
    CListSprite* lists[2] = {f.list, walking};
    for (CListSprite* l : lists) {
        for (int i = 0; i < kItems; ++i) {
            l->AddItem((u"Photo " + std::u16string(1, char16_t(u'a' + (i * 7) % 26)) +
                        std::u16string(1, char16_t(u'0' + i % 10)))
                           .c_str(),
                       nullptr, i);
            l->GetItem(i)->fallback = &pictures[i % 3];
        }
        l->Layout(true);
        l->SeedGlide(5);
    }
    auto barTo = [](CListSprite& l, int position) {
        CSScrollBar& bar = l.ScrollBarWidget();
        bar.m_position.store(position);
        SpriteMessage m;
        m.code = MSG_SCROLL_POS;
        m.sender = &bar;
        l.OnSpriteMessage(&m);
    };
    struct Step {
        const char* what;
        std::function<void(CListSprite&)> act;
        int frames;
    };
    const Step steps[] = {
        {"the first frame", [](CListSprite&) {}, 1},
        {"a wheel notch", [](CListSprite& l) { l.OnMouseWheel(10, 10, -120); }, 1},
        {"three more notches", [](CListSprite& l) { for (int i = 0; i < 3; ++i) l.OnMouseWheel(10, 10, -120); }, 1},
        {"the bar to the middle", [&](CListSprite& l) { barTo(l, l.ContentHeight() / 2); }, 1},
        {"a partial row at the top", [&](CListSprite& l) { barTo(l, l.ScrollOffset() + 77); }, 1},
        {"an item far below selected and shown", [](CListSprite& l) {
             l.SelectItem(kItems - 5, 0);
             l.EnsureItemVisible(kItems - 5);
         }, 1},
        {"another selected off screen", [](CListSprite& l) { l.SelectItem(10, 0); }, 1},
        {"a cell lit by the pointer", [](CListSprite& l) {
             l.SetCurrentItem(l.ScrollOffset() / l.CellHeight() * l.Columns() + 1);
         }, 14},
        {"the lit cell scrolled away", [](CListSprite& l) {
             l.OnMouseWheel(10, 10, -2400);
             l.SetCurrentItem(-1);
         }, 2},
        {"and back", [](CListSprite& l) { l.OnMouseWheel(10, 10, 2400); }, 3},
        {"sorted", [](CListSprite& l) { l.Sort(); }, 1},
        {"back to the top", [&](CListSprite& l) { barTo(l, 0); }, 1},
        {"mode 4, gliding", [](CListSprite& l) { l.SetViewMode(4); }, 3},
        {"mode 4, in place", [](CListSprite&) {}, 60},
        {"one notch in mode 4", [](CListSprite& l) { l.OnMouseWheel(10, 10, -120); }, 1},
    };
    for (const Step& step : steps) {
        for (CListSprite* l : lists)
            step.act(*l);
        for (int i = 0; i < step.frames; ++i)
            f.t.Frame();
        ASSERT_EQ(f.list->ScrollOffset(), walking->ScrollOffset()) << step.what;
        const ImageBuffer8& a = f.list->Image();
        const ImageBuffer8& b = walking->Image();
        ASSERT_EQ(a.byteSize, b.byteSize);
        size_t firstDiff = 0;
        while (firstDiff < a.byteSize && a.data[firstDiff] == b.data[firstDiff])
            ++firstDiff;
        EXPECT_EQ(firstDiff, size_t(a.byteSize)) << step.what << ": first difference at x "
                                               << firstDiff / 4 % size_t(a.width) << ", y " << firstDiff / 4 / size_t(a.width);
        int kept = 0, differ = 0, hoverDiffer = 0;
        for (int i = 0; i < kItems; ++i) {
            const CListItem* x = f.list->GetItem(i);
            const CListItem* y = walking->GetItem(i);
            kept += x->captionImage.data != nullptr;
            differ += (x->captionImage.data != nullptr) != (y->captionImage.data != nullptr) ||
                      (x->cachedPicture.data != nullptr) != (y->cachedPicture.data != nullptr) || x->inView != y->inView;
            hoverDiffer += x->hoverLevel != y->hoverLevel;
        }
        EXPECT_GT(kept, 0) << step.what;
        EXPECT_EQ(differ, 0) << step.what << ": the same cells keep pictures";
        EXPECT_EQ(hoverDiffer, 0) << step.what << ": lit cells fade alike";
        EXPECT_EQ(f.list->CellsDrawnLastFrame(), walking->CellsDrawnLastFrame()) << step.what;
    }
    for (CListSprite* l : lists)
        l->RemoveAll();
    for (ImageBuffer8& p : pictures)
        FreeImageBuffer(p);
}

namespace {

// What a cell's picture place becomes before the picture: opaque and transparent pixels black,
// half-transparent ones darkened by their alpha.
void PlainFillOpaqueBlack(ImageBuffer8& image, int left, int top, int right, int bottom)
{
    for (int y = std::max(top, 0); y < std::min(bottom, image.height); ++y)
        for (int x = std::max(left, 0); x < std::min(right, image.width); ++x) {
            uint8_t* d = image.data + (size_t(y) * image.width + x) * 4;
            if (d[3] == 255 || d[3] == 0) {
                d[0] = d[1] = d[2] = 0;
                d[3] = 255;
            } else {
                for (int c = 0; c < 3; ++c)
                    d[c] = uint8_t(d[c] - d[c] * d[3] / 255);
            }
        }
}

// The list's image as the drawing rules make it, pixel by pixel, for a full redraw of cells
// without captions and without selection: black, each cell darkened, its frame when lit, the
// picture's place blacked, the picture at 200, and a reflection of its last 15 lines.
ImageBuffer8 ReferenceFrame(CListSprite& list, const ImageBuffer8& frame)
{
    const ImageBuffer8& drawn = list.Image();
    ImageBuffer8 ref = Solid(drawn.width, drawn.height, 0, 0, 0);
    for (int i = 0; i < list.ItemCount(); ++i) {
        CListItem* item = list.GetItem(i);
        const int top = item->currentY - list.ScrollOffset();
        if (top >= ref.height || top + item->cellHeight <= 0)
            continue;
        const int left = item->currentX, right = left + item->cellWidth, bottom = top + item->cellHeight;
        FillRect8(ref, {left, top, right, bottom}, 0x000000, 128);
        if (item->hoverLevel) {
            ImageBuffer8 cellFrame;
            EXPECT_TRUE(AllocImage8(cellFrame, item->cellWidth, item->cellHeight));
            TileFrame8(cellFrame, frame, 0, 0);
            BlendImage8(ref, cellFrame, left, top, false, item->hoverLevel);
            FreeImageBuffer(cellFrame);
        }
        const ImageBuffer8* picture = item->GetPicture(100, true);
        if (!picture)
            continue;
        const int pl = left + (item->cellWidth - picture->width) / 2, pt = bottom - 20 - picture->height;
        PlainFillOpaqueBlack(ref, pl, pt, pl + picture->width, pt + picture->height);
        BlendImage8(ref, *picture, pl, pt, false, 200);
        for (int k = 0; k < 15; ++k) {
            const int to = bottom - 20 + k, from = bottom - 20 - k;
            if (to < 0 || to >= ref.height || from < 0 || from >= ref.height)
                continue;
            const int f = (160 - k * 160 / 15) * 200 / 255;
            for (int x = std::max(0, left + 3); x < std::min(ref.width, right - 3); ++x) {
                const uint8_t* s = Pixel(ref, x, from);
                uint8_t* d = ref.data + (size_t(to) * ref.width + x) * 4;
                for (int c = 0; c < 3; ++c)
                    d[c] = uint8_t(s[c] * f / 256);
                d[3] = 255;
            }
        }
    }
    return ref;
}

} // namespace

// The fast paths of a frame (pictures four pixels at a time, places already black left alone,
// reflections in vectors) draw the bytes of the plain rules, for opaque pictures, pictures with
// half-transparent edges and pictures with holes, on black and under a lit cell's frame; and a
// list that says it is opaque has no pixel below alpha 255.
TEST(ItemList, AFullFrameDrawsTheBytesOfThePlainRulesAndIsOpaque)
{
    ImageBuffer8 pictures[3] = {Solid(160, 120, 0, 0, 0), Solid(130, 110, 30, 200, 90), Solid(90, 140, 200, 30, 60)};
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            uint8_t* p = pictures[0].data + (size_t(y) * 160 + x) * 4;
            p[0] = uint8_t(x), p[1] = uint8_t(y * 2), p[2] = uint8_t(x ^ y);
        }
    for (int y = 0; y < 110; ++y)
        for (int x = 0; x < 130; ++x)
            pictures[1].data[(size_t(y) * 130 + x) * 4 + 3] = uint8_t(x * 2 + y);
    for (int y = 0; y < 140; ++y)
        for (int x = 0; x < 90; ++x)
            if ((x / 7 + y / 5) % 3 == 0)
                pictures[2].data[(size_t(y) * 90 + x) * 4 + 3] = 0;
    ListFixture f(0, 430, 333);
    for (int i = 0; i < 40; ++i) {
        f.list->AddItem(u"", nullptr, i);
        f.list->GetItem(i)->fallback = &pictures[i % 3];
    }
    f.list->Layout(true);
    const ImageBuffer8* frame = SharedUiImage(u"roundframe.png");
    ASSERT_NE(frame, nullptr);
    struct Step {
        const char* what;
        std::function<void()> act;
        int frames;
    };
    const Step steps[] = {
        {"the first frame", [] {}, 1},
        {"a wheel notch", [&] { f.list->OnMouseWheel(10, 10, -120); }, 1},
        {"a lit cell", [&] { f.list->SetCurrentItem((f.list->ScrollOffset() / f.list->CellHeight() + 1) * f.list->Columns() + 1); }, 14},
        {"the lit cell redrawn whole", [&] { f.list->SetAllDirty(1); }, 1},
    };
    int litInWholeFrames = 0;
    for (const Step& step : steps) {
        step.act();
        for (int i = 0; i < step.frames; ++i)
            f.t.Frame();
        const ImageBuffer8& drawn = f.list->Image();
        {
            platform::ScopedLock lock(f.list->Lock());
            ASSERT_TRUE(f.list->IsOpaqueIn({0, 0, drawn.width, drawn.height})) << step.what;
        }
        int transparent = 0;
        for (uint32_t i = 0; i < drawn.pixelCount; ++i)
            transparent += drawn.data[size_t(i) * 4 + 3] != 255;
        EXPECT_EQ(transparent, 0) << step.what;
        // Whatever lay there (a lit cell's fade redraws single cells over the last frame), a
        // picture's place is its picture over black.
        int places = 0;
        for (int i = 0; i < f.list->ItemCount(); ++i) {
            CListItem* item = f.list->GetItem(i);
            const ImageBuffer8* picture = item->GetPicture(100, true);
            const int bottom = item->currentY - f.list->ScrollOffset() + item->cellHeight;
            const int pl = item->currentX + (item->cellWidth - picture->width) / 2, pt = bottom - 20 - picture->height;
            if (pt < 0 || bottom - 20 > drawn.height || pl < 0 || pl + picture->width > drawn.width)
                continue;
            ImageBuffer8 black = Solid(picture->width, picture->height, 0, 0, 0);
            BlendImage8(black, *picture, 0, 0, false, 200);
            bool same = true;
            for (int y = 0; y < picture->height && same; ++y)
                same = std::memcmp(Pixel(drawn, pl, pt + y), Pixel(black, 0, y), size_t(picture->width) * 4) == 0;
            EXPECT_TRUE(same) << step.what << ": item " << i << " lit " << int(item->hoverLevel) << " at " << pl << "," << pt << " size " << picture->width << "x" << picture->height << " view " << drawn.width << "x" << drawn.height;
            FreeImageBuffer(black);
            ++places;
        }
        EXPECT_GT(places, 4) << step.what;
        if (step.frames != 1)
            continue;
        int lit = 0;
        for (int i = 0; i < f.list->ItemCount(); ++i)
            lit += f.list->GetItem(i)->hoverLevel != 0;
        ImageBuffer8 ref = ReferenceFrame(*f.list, *frame);
        size_t firstDiff = 0;
        while (firstDiff < ref.byteSize && ref.data[firstDiff] == drawn.data[firstDiff])
            ++firstDiff;
        litInWholeFrames += lit;
        EXPECT_EQ(firstDiff, size_t(ref.byteSize)) << step.what << " (" << lit << " lit): first difference at x "
                                                 << firstDiff / 4 % size_t(ref.width) << ", y "
                                                 << firstDiff / 4 / size_t(ref.width);
        FreeImageBuffer(ref);
    }
    EXPECT_GT(litInWholeFrames, 0) << "a lit cell's frame lies under its picture";
    f.list->SetAllDirty(1);
    {
        platform::ScopedLock lock(f.list->Lock());
        EXPECT_FALSE(f.list->IsOpaqueIn({0, 0, 10, 10})) << "not before the whole redraw";
    }
    f.list->RemoveAll();
    for (ImageBuffer8& p : pictures)
        FreeImageBuffer(p);
}
