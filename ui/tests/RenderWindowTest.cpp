// The render window on the headless backend: sprite-message delivery, the frame loop's
// accounting, inactive dimming, display scales, resizes, tooltips, the real render thread on the
// manual clock, and the window's end.
#include "ui/Effects.h"
#include "ui/Frame.h"
#include "ui/FocusIndicate.h"
#include "ui/Progress.h"
#include "ui/TicketRegistry.h"
#include "ui/Tip.h"
#include "ui/TileScale.h"
#include "UiTestWindow.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Counts deliveries in a place that outlives the sprite.
struct Deliveries {
    // One entry per delivery: the receiving sprite's address and the message's param1 cut to int.
    // Tests check both the count and the order of entries.
    std::vector<std::pair<const void*, int>> log;
};

// Sets SF_INPUT in its constructor, logs every sprite message, then forwards it so the base class
// still handles it.
class RecordingSprite : public CMessageSprite {
public:
    RecordingSprite(Deliveries& d) : m_d(d) { SetFlags(SF_INPUT); }
    int OnSpriteMessage(SpriteMessage* m) override
    {
        // Logs before forwarding, so a delivery is recorded even if the base handler stops it from
        // going further.
        m_d.log.push_back({this, int(m->param1)});
        return CMessageSprite::OnSpriteMessage(m);
    }

private:
    // A reference, so the Deliveries must outlive the sprite. The placement-new test reads the log
    // after the destructor has run.
    Deliveries& m_d;
};

// Makes a heap TestSprite, marks it auto-delete and registers it with the window at depth z. The
// SRect is passed as left, top, right, bottom. The test never deletes it. EXPECT rather than
// ASSERT because gtest's ASSERT cannot be used in a function that returns a value.
TestSprite* AddTopLevel(CRenderWindow& w, SRect r, uint32_t colour, int z = 10, bool input = true)
{
    auto* s = new TestSprite(colour, input);
    s->SetAutoDelete(1);
    EXPECT_TRUE(s->Create(nullptr, &w, 0, z, r.left, r.top, r.right, r.bottom));
    w.AddTopLevel(s);
    return s;
}

} // namespace

TEST(RenderWindowStart, MissingMemberImagesRefuseTheWindow)
{
    // Static, so the captureless lambda below can read it without a capture. The loop changes it
    // before each window opens.
    static const char16_t* missing = nullptr;
    const char16_t* const cases[] = {u"title.png", u"tip.png", u"tippoint.png", u"kbd.png"};
    for (const char16_t* name : cases) {
        missing = name;
        // Returns 0 only for the image named by missing and draws every other one. Each pass
        // therefore refuses exactly one of the four images.
        SetUiImageSource([](UiImageFolder f, const char16_t* n, ImageBuffer8& out) {
            if (std::u16string_view(n) == missing)
                return 0;
            return DrawnUiImage(f, n, out);
        });
        CRenderWindow window;
        RenderWindowOptions o;
        // No render thread and no maximize, so Open's result depends only on loading the images.
        o.startRenderThread = false;
        o.maximize = false;
        // A refused Open returns 0 and must leave g_pLiveRenderWindow null.
        EXPECT_EQ(window.Open(o), 0) << platform::Utf16ToUtf8(name);
        EXPECT_EQ(g_pLiveRenderWindow.load(), nullptr);
    }
    // Restores the default image source and the shared image state, so later tests see drawn
    // images again.
    SetUiImageSource(nullptr);
    ResetSharedUiImages();
}

TEST(SpriteMessages, NothingReachesADestroyedOrReplacedRecipient)
{
    UiTestWindow t;
    ASSERT_TRUE(t.opened);
    Deliveries d;
    // Raw aligned storage, so a second sprite can be built at exactly the same address as the
    // first.
    alignas(RecordingSprite) unsigned char storage[sizeof(RecordingSprite)];
    auto* first = new (storage) RecordingSprite(d);
    ASSERT_TRUE(first->Create(nullptr, t.window.get(), 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(first->PostSpriteMessage(MSG_COMMAND, 1, 0, nullptr));
    // An explicit destructor call, because the object was built with placement new; the storage
    // stays valid.
    first->~RecordingSprite();
    // A new sprite at the same address before the queue is pumped.
    auto* second = new (storage) RecordingSprite(d);
    ASSERT_TRUE(second->Create(nullptr, t.window.get(), 0, 0, 0, 0, 0, 0));
    // The message for the dead first sprite is still queued. Only its ticket, not its address, can
    // tell it apart from the second sprite.
    EXPECT_EQ(t.window->PendingMessageCount(), 1u);
    t.Pump();
    EXPECT_TRUE(d.log.empty()) << "the record named the first sprite's ticket";
    EXPECT_EQ(t.window->PendingMessageCount(), 0u) << "the record is freed all the same";
    EXPECT_TRUE(second->PostSpriteMessage(MSG_COMMAND, 2, 0, nullptr));
    t.Pump();
    ASSERT_EQ(d.log.size(), 1u);
    EXPECT_EQ(d.log[0].second, 2);
    second->~RecordingSprite();
    // The storage now holds a destroyed sprite. The free PostSpriteMessage must return 0 rather
    // than queue a record.
    EXPECT_EQ(PostSpriteMessage(reinterpret_cast<CMessageSprite*>(storage), MSG_COMMAND, 3, 0, nullptr), 0)
        << "posting to a dead sprite is refused at once";
}

// Stress test for the posting path. Threads race on one queue, and the target lives on the stack
// until after the pump.
TEST(SpriteMessages, FourThreadsOfAThousandPostsArriveOnceInOrder)
{
    UiTestWindow t;
    ASSERT_TRUE(t.opened);
    Deliveries d;
    RecordingSprite target(d);
    ASSERT_TRUE(target.Create(nullptr, t.window.get(), 0, 0, 0, 0, 0, 0));
    std::vector<std::thread> threads;
    std::atomic<int> refused{0};
    for (int th = 0; th < 4; ++th)
        threads.emplace_back([&, th] {
            // param1 packs the thread and the index as th * 10000 + i. For example, thread 3's
            // post 42 carries 30042.
            for (int i = 0; i < 1000; ++i)
                if (!::PostSpriteMessage(&target, MSG_COMMAND, th * 10000 + i, 0, nullptr))
                    ++refused;
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(refused.load(), 0);
    t.Pump();
    ASSERT_EQ(d.log.size(), 4000u);
    // next[th] is the index expected next from thread th. A gap, a repeat or a swap within one
    // thread fails; interleaving between threads is free.
    int next[4] = {0, 0, 0, 0};
    for (const auto& [who, p] : d.log) {
        // Unpacks param1: 30042 gives th 3, i 42.
        const int th = p / 10000, i = p % 10000;
        ASSERT_EQ(i, next[th]) << "thread " << th << " out of order or repeated";
        ++next[th];
    }
    EXPECT_EQ(t.window->PendingMessageCount(), 0u);
}

// Root, two children and two grandchildren are all RecordingSprites. The plain CSprite is a child
// of root but is not a message sprite.
TEST(SpriteMessages, RefreshReachesEveryInputLevelOneMessageLater)
{
    UiTestWindow t;
    ASSERT_TRUE(t.opened);
    Deliveries d;
    RecordingSprite root(d);
    root.Create(nullptr, t.window.get(), 0, 0, 0, 0, 10, 10);
    std::vector<RecordingSprite*> level1, level2;
    for (int i = 0; i < 2; ++i) {
        auto* c = new RecordingSprite(d);
        c->SetAutoDelete(1);
        c->Create(&root, nullptr, 0, 0, 0, 0, 5, 5);
        root.AddChild(c);
        level1.push_back(c);
        auto* g = new RecordingSprite(d);
        g->SetAutoDelete(1);
        g->Create(c, nullptr, 0, 0, 0, 0, 2, 2);
        c->AddChild(g);
        level2.push_back(g);
    }
    auto* plain = new CSprite; // takes no sprite messages: gets nothing
    plain->SetAutoDelete(1);
    plain->Create(&root, nullptr, 0, 0, 0, 0, 1, 1);
    root.AddChild(plain);
    root.PostSpriteMessage(MSG_REFRESH, 0, 0, nullptr);
    t.Pump();
    // Five entries, root first, then both children, then both grandchildren. This is level by
    // level, not depth first; plain gets nothing.
    ASSERT_EQ(d.log.size(), 5u);
    EXPECT_EQ(d.log[0].first, &root);
    EXPECT_EQ(d.log[1].first, level1[0]);
    EXPECT_EQ(d.log[2].first, level1[1]);
    EXPECT_EQ(d.log[3].first, level2[0]);
    EXPECT_EQ(d.log[4].first, level2[1]);
    // Called before root, a stack object, goes out of scope. The auto-delete children hang below
    // it.
    root.ReleaseResources(1);
}

// Full redraw on the first frame, then idle frames present nothing until a periodic full redraw.
TEST(RenderFrame, FullFrameFirstThenNothingUntilThe333rd)
{
    UiTestWindow t(640, 480);
    ASSERT_TRUE(t.opened);
    // 640 x 480 in 64-pixel tiles: 10 columns times 8 rows, 80 tiles.
    const uint64_t tiles = 10 * 8;
    t.Frame();
    // PresentedTiles is a running total, so each later check compares against multiples of 80.
    EXPECT_EQ(t.window->PresentedTiles(), tiles) << "first frame draws everything";
    for (int frame = 2; frame <= 332; ++frame) {
        t.Frame();
        ASSERT_EQ(t.window->PresentedTiles(), tiles) << "idle frame " << frame << " presented something";
    }
    t.Frame(); // the 333rd
    // Frame 333 presents all 80 tiles again, making 160; frame 334 adds none.
    EXPECT_EQ(t.window->PresentedTiles(), 2 * tiles);
    t.Frame();
    EXPECT_EQ(t.window->PresentedTiles(), 2 * tiles);
}

TEST(RenderFrame, ChangedSpriteRedrawsOnlyItsTiles)
{
    UiTestWindow t(640, 480);
    ASSERT_TRUE(t.opened);
    // x 70..130 touches columns 1 (64..127) and 2 (128..191); y 70..100 lies in row 1. That is two
    // tiles.
    TestSprite* s = AddTopLevel(*t.window, {70, 70, 130, 100}, 0xFF102030);
    t.Frame();
    const uint64_t before = t.window->PresentedTiles();
    s->SetColour(0xFF405060);
    t.Frame();
    EXPECT_EQ(t.window->PresentedTiles() - before, 2u) << "columns 1-2 of row 1";
    // SurfacePixel values are compared without the alpha byte: the sprite's 0xFF405060 reads as
    // 0x405060.
    EXPECT_EQ(t.SurfacePixel(100, 80), 0x405060u);
    // Hiding on the UI thread (outside Update) is drawn in the very next frame.
    s->SetVisible(0);
    t.Frame();
    // (100, 200) is outside the sprite. Equality means the hidden sprite's tiles now show what
    // lies beneath.
    EXPECT_EQ(t.SurfacePixel(100, 80) & 0xFFFFFF, t.SurfacePixel(100, 200) & 0xFFFFFF);
}

// Each frame reaches the window as one list of its dirty tiles (a row's neighbours joined),
// never as their bounding box; an idle frame presents nothing.
TEST(RenderFrame, OnePresentPerFrameWithTheDirtyTilesOnly)
{
    // Each case pairs a dpi with a client size that is 640 x 480 logical pixels at that scale.
    struct Case { int dpi; int clientW, clientH; double scale; };
    const Case cases[] = {{96, 640, 480, 1.0}, {144, 960, 720, 1.5}, {192, 1280, 960, 2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        UiTestWindow t(c.clientW, c.clientH, c.dpi);
        ASSERT_TRUE(t.opened);
        TestSprite* a = AddTopLevel(*t.window, {70, 70, 130, 100}, 0xFF102030);    // tiles (1..2, 1)
        TestSprite* b = AddTopLevel(*t.window, {520, 400, 540, 420}, 0xFF405060);  // tile (8, 6)
        t.Frame();
        const uint64_t calls = t.window->PresentCalls();
        // On the first frame each row of 10 tiles joins into one part, giving 8 parts.
        EXPECT_EQ(t.window->LastPresentParts().size(), 8u) << "first frame: the 8 full rows of tiles";
        t.Frame();
        EXPECT_EQ(t.window->PresentCalls(), calls) << "idle";
        a->SetColour(0xFF203040);
        b->SetColour(0xFF506070);
        t.Frame();
        EXPECT_EQ(t.window->PresentCalls(), calls + 1);
        // Maps a logical coordinate to device pixels, truncating. At 1.5, k(192) = 288.
        const auto k = [&](int v) { return int(v * c.scale); };
        // a's tiles (1,1) and (2,1) join into 64..192 x 64..128, and b's tile (8,6) is 512..576 x
        // 384..448. Source and destination origins match. One bounding box would instead have
        // spanned 64..576 x 64..448.
        const std::vector<platform::PresentRect> expected = {
            {{k(64), k(64), k(192), k(128)}, {k(64), k(64)}},
            {{k(512), k(384), k(576), k(448)}, {k(512), k(384)}},
        };
        ASSERT_EQ(t.window->LastPresentParts().size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(t.window->LastPresentParts()[i].source, expected[i].source) << i;
            EXPECT_EQ(t.window->LastPresentParts()[i].dest, expected[i].dest) << i;
        }
        EXPECT_EQ(t.SurfacePixel(k(100), k(80)), 0x203040u);
        EXPECT_EQ(t.SurfacePixel(k(530), k(410)), 0x506070u);
    }
}

TEST(RenderFrame, InactiveWindowDrawsNewTilesAtHalfBrightness)
{
    UiTestWindow t(320, 240);
    ASSERT_TRUE(t.opened);
    // Half-alpha bytes aside, this is an opaque sprite covering tiles (1,1) to (2,2) of a 320 x
    // 240 window.
    AddTopLevel(*t.window, {100, 100, 164, 164}, 0xFFC86433); // B 0x33, G 0x64, R 0xC8
    t.Frame();
    EXPECT_EQ(t.SurfacePixel(120, 120), 0xC86433u);
    // Activation changes arrive as input events, so they take effect only after the pump and show
    // in the next frame.
    t.Input().InjectActivate(false);
    t.Pump();
    t.Frame();
    // Each channel is halved with truncation: 0xC8 = 200 gives 100 = 0x64, 0x64 gives 0x32, and
    // 0x33 = 51 gives 25 = 0x19.
    EXPECT_EQ(t.SurfacePixel(120, 120), 0x643219u);
    t.Input().InjectActivate(true);
    t.Pump();
    t.Frame();
    EXPECT_EQ(t.SurfacePixel(120, 120), 0xC86433u);
}

TEST(RenderFrame, ResizeReallocatesAndRedrawsEverything)
{
    UiTestWindow t(320, 240);
    ASSERT_TRUE(t.opened);
    t.Frame();
    // Two frames first, so the baseline follows the full first frame and one idle frame.
    t.Frame();
    const uint64_t before = t.window->PresentedTiles();
    t.Input().InjectResize(400, 300);
    t.Pump();
    t.Frame();
    EXPECT_EQ(t.window->BackBuffer().width, 400);
    EXPECT_EQ(t.window->BackBuffer().height, 300);
    // ceil(400/64) = 7 columns and ceil(300/64) = 5 rows: every tile of the new size, 35 in all.
    EXPECT_EQ(t.window->PresentedTiles() - before, 7u * 5u);
    EXPECT_EQ(t.window->Frame()->Width(), 400) << "the frame is laid out to the new size";
}

TEST(RenderFrame, WindowsWiderThanTheFixedTileMapStayInBounds)
{
    // Stretched over several monitors after it opened: a window opens within one work area.
    UiTestWindow t(640, 70);
    ASSERT_TRUE(t.opened);
    t.Frame();
    const uint64_t before = t.window->PresentedTiles();
    // 13000 pixels wide: (13000 + 63) / 64 = 204 columns and 2 rows for a height of 70, 408 tiles.
    t.Input().InjectResize(13000, 70);
    t.Pump();
    AddTopLevel(*t.window, {12900, 0, 13000, 70}, 0xFF204060);
    t.Frame();
    ASSERT_EQ(t.window->BackBuffer().width, 13000);
    EXPECT_EQ(t.window->PresentedTiles() - before, uint64_t((13000 + 63) / 64) * 2);
    // The sprite sits at the far right end, so this pixel proves the last columns are really
    // drawn.
    EXPECT_EQ(t.SurfacePixel(12950, 10), 0x204060u);
}

TEST(TileScale, ThreeHalvesRule)
{
    // A 2 x 2 back buffer: one group.
    ImageBuffer8 back, block;
    AllocImage8(back, 2, 2);
    // Four 4-byte pixels in row-major order: (0,0), (1,0), (0,1), (1,1). The odd 151 checks that
    // averaging truncates.
    const uint8_t px[4][4] = {{10, 20, 30, 200}, {50, 60, 70, 210}, {90, 100, 110, 220}, {130, 140, 151, 230}};
    std::memcpy(back.data, px, 16);
    ASSERT_TRUE(ScaleTileBlock(back, {0, 0, 2, 2}, 1.5, block));
    // Reads the 4 bytes of output pixel (x, y) from the 3 x 3 block.
    auto at = [&](int x, int y) { const uint8_t* p = block.data + (size_t(y) * block.width + x) * 4; return std::array<int, 4>{p[0], p[1], p[2], p[3]}; };
    auto avg = [](int a, int b) { return (a + b) >> 1; };
    EXPECT_EQ(at(0, 0), (std::array<int, 4>{10, 20, 30, 200})) << "corners whole";
    EXPECT_EQ(at(2, 0), (std::array<int, 4>{50, 60, 70, 210}));
    EXPECT_EQ(at(0, 2), (std::array<int, 4>{90, 100, 110, 220}));
    EXPECT_EQ(at(2, 2), (std::array<int, 4>{130, 140, 151, 230}));
    // Edge midpoints average their two source neighbours with a shift and carry alpha 0. For
    // example, (10 + 50) >> 1 = 30.
    EXPECT_EQ(at(1, 0), (std::array<int, 4>{avg(10, 50), avg(20, 60), avg(30, 70), 0})) << "edges colour only";
    EXPECT_EQ(at(1, 2), (std::array<int, 4>{avg(90, 130), avg(100, 140), avg(110, 151), 0}));
    const int lb = avg(10, 90), rb = avg(50, 130);
    EXPECT_EQ(at(0, 1), (std::array<int, 4>{lb, avg(20, 100), avg(30, 110), 0}));
    EXPECT_EQ(at(2, 1), (std::array<int, 4>{rb, avg(60, 140), avg(70, 151), 0}));
    // The centre averages the two side midpoints: lb = 50 and rb = 90 give 70. Only its first byte
    // is checked.
    EXPECT_EQ(at(1, 1)[0], avg(lb, rb));
    FreeImageBuffer(back);
    FreeImageBuffer(block);
}

// At 2.0 each source pixel becomes a 2 x 2 block. The bottom-right is the pixel itself, the
// top-right averages it with the pixel above, the bottom-left with the pixel to the left, and the
// top-left with all four. Outside the image a neighbour repeats the edge.
TEST(TileScale, DoubleRuleUsesNeighboursAndEdgeRepeats)
{
    ImageBuffer8 back, block;
    AllocImage8(back, 2, 2);
    const uint8_t px[4][4] = {{10, 20, 30, 255}, {50, 60, 70, 255}, {90, 100, 110, 255}, {130, 140, 150, 255}};
    std::memcpy(back.data, px, 16);
    ASSERT_TRUE(ScaleTileBlock(back, {0, 0, 2, 2}, 2.0, block));
    // Reads only the first byte of output pixel (x, y).
    auto b = [&](int x, int y) { return int(block.data[(size_t(y) * block.width + x) * 4]); };
    // Pixel (0,0): every neighbour is itself.
    EXPECT_EQ(b(0, 0), 10);
    EXPECT_EQ(b(1, 1), 10);
    // Pixel (1,1) = 130: up 50, left 90, up-left 10.
    EXPECT_EQ(b(3, 3), 130);
    EXPECT_EQ(b(3, 2), (50 + 130) >> 1);
    EXPECT_EQ(b(2, 3), (90 + 130) >> 1);
    EXPECT_EQ(b(2, 2), (10 + 50 + 90 + 130) >> 2);
    // Pixel (1,0) = 50: up is itself (top edge), left 10.
    EXPECT_EQ(b(3, 0), 50);
    EXPECT_EQ(b(2, 1), (10 + 50) >> 1);
    // At the top edge, up is 50 itself and up-left repeats left's 10: (10 + 50 + 10 + 50) >> 2 =
    // 30.
    EXPECT_EQ(b(2, 0), (10 + 50 + 10 + 50) >> 2);
    FreeImageBuffer(back);
    FreeImageBuffer(block);
}

TEST(TileScale, WindowPresentsTilesAsEnlargedBlocks)
{
    struct Case { int dpi; int clientW, clientH; double scale; int block; };
    // block is the device size of one 64-pixel tile: 96 at 1.5 and 128 at 2.0.
    const Case cases[] = {{144, 960, 720, 1.5, 96}, {192, 1280, 960, 2.0, 128}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        UiTestWindow t(c.clientW, c.clientH, c.dpi);
        ASSERT_TRUE(t.opened);
        EXPECT_EQ(t.window->DisplayScale(), c.scale);
        // Two opaque sprites meeting at the tile border x = 64.
        AddTopLevel(*t.window, {0, 0, 64, 64}, 0xFF0000C0);
        AddTopLevel(*t.window, {64, 0, 128, 64}, 0xFF00C000);
        t.Frame();
        EXPECT_EQ(t.window->LogicalWidth(), 640);
        // The back buffer stays at logical size; only the presented surface is in device pixels.
        EXPECT_EQ(t.window->BackBuffer().width, 640);
        EXPECT_EQ(t.SurfacePixel(c.block - 1, 10), 0x0000C0u) << "last pixel of the first block";
        // Only the green channel is compared inside the second block.
        EXPECT_EQ(t.SurfacePixel(c.block + 1, 10) & 0x00FF00, 0x00C000u) << "inside the second block";
        EXPECT_EQ(t.SurfacePixel(c.block + 1, c.block - 1) & 0x00FF00, 0x00C000u);
    }
}

TEST(Tooltip, PlacementKeepsTheTipInsideTheRightAndBottomEdges)
{
    UiTestWindow t(640, 480);
    ASSERT_TRUE(t.opened);
    CSTip& tip = *t.window->Tooltip();
    // At x 635 the tip would pass the right edge of 640, so it is moved left to end there.
    t.window->ShowTooltip(635, 100, u"Hello", false);
    ASSERT_TRUE(tip.IsVisible());
    EXPECT_EQ(tip.Rect().right, 640) << "moved left to end at the logical right edge";
    // The box is 8 pixels larger than its text in each direction.
    EXPECT_EQ(tip.Width(), tip.TextWidth() + 8);
    EXPECT_EQ(tip.Height(), tip.TextHeight() + 8);
    t.window->ShowTooltip(300, 100, u"Hello", true);
    EXPECT_EQ(tip.Rect().right, 300) << "right-aligned ends at x";
    t.window->ShowTooltip(10, 478, u"Hello", false);
    EXPECT_EQ(tip.Rect().bottom, 480);
    t.window->ShowTooltip(-20, 5, u"Hello", false);
    // The left edge is not clamped: a tip placed at -20 starts there.
    EXPECT_EQ(tip.Rect().left, -20) << "no clamp at the left";
    const int layouts = tip.LayoutCount();
    t.window->ShowTooltip(10, 10, u"Hello", false);
    // LayoutCount shows that re-showing identical text skips layout.
    EXPECT_EQ(tip.LayoutCount(), layouts) << "the same text is not laid out again";
    t.window->ShowTooltip(10, 10, u"One\r\n\r\nTwo", false);
    const int twoLines = tip.TextHeight();
    t.window->ShowTooltip(10, 10, u"One\r\nTwo", false);
    EXPECT_EQ(tip.TextHeight(), twoLines) << "runs of line breaks are one break";
    t.window->ShowTooltip(10, 10, u"One", false);
    // One line is half the height of the two-line text, whether the lines are split by one break
    // or by two.
    EXPECT_EQ(tip.TextHeight() * 2, twoLines);
    t.window->HideTooltip();
    EXPECT_FALSE(tip.IsVisible());
}

TEST(RenderThread, DrawsOnTheManualClockAndIdlesWithoutPresenting)
{
    // The fourth argument runs the real render thread, driven by the test's manual clock.
    UiTestWindow t(320, 240, 96, true);
    ASSERT_TRUE(t.opened);
    TestSprite* s = AddTopLevel(*t.window, {0, 0, 64, 64}, 0xFF112233);
    // Advances the manual clock 30 units per step and sleeps 2 ms so the thread can run. Gives up
    // after 5 real seconds and returns the condition's final value.
    auto waitFor = [&](auto cond) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!cond() && std::chrono::steady_clock::now() < end) {
            t.clock.Advance(30);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return cond();
    };
    ASSERT_TRUE(waitFor([&] { return t.SurfacePixel(10, 10) == 0x112233u; }));
    // Let the frames that were already under way finish, then count an idle stretch.
    for (int i = 0; i < 10; ++i) {
        t.clock.Advance(30);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    const uint64_t idle = t.window->PresentedTiles();
    for (int i = 0; i < 20; ++i) {
        t.clock.Advance(30);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // Twenty more clock steps with nothing changed must present no tiles.
    EXPECT_EQ(t.window->PresentedTiles(), idle);
    s->SetColour(0xFF445566);
    ASSERT_TRUE(waitFor([&] { return t.SurfacePixel(10, 10) == 0x445566u; }));
}

TEST(RenderWindowEnd, DestroyJoinsTheRenderThreadAndWaitsForWorkers)
{
    UiTestWindow t(320, 240, 96, true);
    ASSERT_TRUE(t.opened);
    // Manual reset, so the event stays set once the worker sets it.
    platform::Event workerEnded(platform::Event::Reset::Manual);
    t.window->RegisterThreadExitEvent(&workerEnded);
    // The worker spins until g_pLiveRenderWindow reads null, then signals the event registered
    // with the window.
    std::thread worker([&] {
        while (g_pLiveRenderWindow.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        workerEnded.Set();
    });
    const auto start = std::chrono::steady_clock::now();
    t.window->Destroy();
    const auto took = std::chrono::steady_clock::now() - start;
    worker.join();
    // The two-second bound holds only if Destroy clears the live pointer; otherwise the worker
    // never ends and never sets the event.
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(g_pRenderWindow.load(), nullptr);
    EXPECT_TRUE(workerEnded.IsSet());
}

TEST(RenderFrame, OpaqueDimmedLayerHidesWhatLiesBelowWithTheSamePixels)
{
    UiTestWindow t(320, 240);
    ASSERT_TRUE(t.opened);
    // A half-alpha sprite, so the dimmed layer has something blended beneath it to hide.
    AddTopLevel(*t.window, {10, 10, 200, 200}, 0x80C86433);
    t.Frame();
    CDialogBaseLayer& layer = *t.window->DialogBaseLayer();
    {
        // The back buffer is read under RenderLock while the snapshot is taken.
        platform::ScopedLock lock(t.window->RenderLock());
        layer.SetSnapshot(t.window->BackBuffer());
    }
    const uint8_t* snap = layer.Image().data;
    // Reads the first byte of snapshot pixel (50, 50), with the row stride taken as 320 x 4, and
    // repeats it in all three channels. A byte 0x40 expects 0x404040.
    const uint32_t expected = uint32_t(snap[(50 * 320 + 50) * 4]) * 0x010101u;
    layer.SetVisible(1);
    t.Frame();
    EXPECT_EQ(t.SurfacePixel(50, 50), expected);
    layer.SetVisible(0);
    t.Frame();
    // Once the layer is hidden, the coloured sprite shows again, so the grey value must not
    // appear.
    EXPECT_NE(t.SurfacePixel(50, 50), expected) << "hidden again: the sprites below show";
}

TEST(RenderWindowStart, TheFirstLayoutComesWithoutASizeEvent)
{
    UiTestWindow t(500, 300);
    ASSERT_TRUE(t.opened);
    // Right after Open, the frame and the dialog layer already span the client size, without any
    // resize having been injected.
    EXPECT_EQ(t.window->Frame()->Rect(), (SRect{0, 0, 500, 300}));
    EXPECT_EQ(t.window->DialogBaseLayer()->Rect(), (SRect{0, 0, 500, 300}));
}

TEST(SpriteMessages, AlgorithmProgressTravelsThroughTheTicketCheckedQueue)
{
    UiTestWindow t;
    ASSERT_TRUE(t.opened);
    // The open window is the algorithm host, and it reports itself live.
    EXPECT_EQ(GetAlgorithmHost(), t.window.get());
    EXPECT_TRUE(t.window->IsRenderWindowLive());
    Deliveries d;
    auto* listener = new RecordingSprite(d);
    ASSERT_TRUE(listener->Create(nullptr, t.window.get(), 0, 0, 0, 0, 0, 0));
    // Messages from PostAlgorithmMessage go to whatever sprite this global names. The first
    // argument arrives as param1.
    g_pAlgorithmListener.store(listener);
    PostAlgorithmMessage(40, 0);
    PostAlgorithmMessage(kAlgorithmJobDone + 3, kAlgorithmCancelled);
    t.Pump();
    ASSERT_EQ(d.log.size(), 2u);
    EXPECT_EQ(d.log[0].second, 40);
    EXPECT_EQ(d.log[1].second, kAlgorithmJobDone + 3);
    PostAlgorithmMessage(50, 0);
    // The listener dies while message 50 is still queued. The ticket check must drop it, so the
    // log stays at 2.
    delete listener; // gone before the UI thread gets to it
    t.Pump();
    EXPECT_EQ(d.log.size(), 2u);
    // Cleared so that no later test sees a pointer to the deleted listener.
    g_pAlgorithmListener.store(nullptr);
}

TEST(PopupMenu, DirectionRules)
{
    // Each case takes the menu size, the asked directions, the anchor point and the logical window
    // size, and gives the expected x and final directions.
    struct Case { int w, h; bool down, right; int x, y; int lw, lh; MenuPlacement expected; const char* why; };
    const Case cases[] = {
        {150, 200, true, true, 100, 990, 800, 1000, {100, false, true}, "10 px above the bottom: opens upwards"},
        {150, 200, true, true, 100, 100, 800, 1000, {100, true, true}, "room below"},
        {150, 200, false, true, 100, 150, 800, 1000, {100, true, true}, "upwards asked, too close to the top"},
        {150, 200, false, true, 100, 500, 800, 1000, {100, false, true}, "upwards with room"},
        {150, 900, true, true, 100, 400, 800, 1000, {100, true, true}, "no room either way: more room below"},
        {150, 200, true, true, 700, 100, 800, 1000, {550, true, false}, "rightwards without room: leftwards"},
        {150, 200, true, false, 100, 100, 800, 1000, {100, true, true}, "leftwards without room: rightwards at x"},
        {150, 200, true, false, 400, 100, 800, 1000, {250, true, false}, "leftwards with room"},
        {150, 200, true, true, 100, 780, 800, 1000, {100, false, true}, "room below only without the bottom margin"},
        {150, 200, false, true, 100, 210, 800, 1000, {100, true, true}, "room above only without the top margin"},
        {150, 900, false, true, 100, 600, 800, 1000, {100, false, true}, "no room either way: more room above"},
        {500, 200, true, true, 400, 100, 800, 1000, {0, true, false}, "wider than either side: kept inside"},
        {900, 200, true, false, 400, 100, 800, 1000, {0, true, true}, "wider than the window: from its left"},
    };
    for (const Case& c : cases) {
        // Worked cases: x 700 with width 150 overflows 800, so the menu flips left to 700 - 150 =
        // 550. Leftwards from 400 gives 250.
        const MenuPlacement p = PlacePopupMenu(c.w, c.h, c.down, c.right, c.x, c.y, c.lw, c.lh);
        EXPECT_EQ(p.x, c.expected.x) << c.why;
        EXPECT_EQ(p.downwards, c.expected.downwards) << c.why;
        EXPECT_EQ(p.rightwards, c.expected.rightwards) << c.why;
    }
}

namespace {

// A solid sprite that may claim to be opaque, and counts the times it was asked.
class ClaimingSprite : public TestSprite {
public:
    // Passes false as TestSprite's second argument, like the scene's other non-input sprites;
    // m_claim fixes what IsOpaqueIn answers.
    ClaimingSprite(uint32_t colour, bool claim) : TestSprite(colour, false), m_claim(claim) {}
    // Answers from m_claim alone, whatever the rectangle. Counting calls shows whether the compose
    // pass consulted it.
    int IsOpaqueIn(const SRect&) override
    {
        ++asked;
        return m_claim ? 1 : 0;
    }
    int asked = 0;

private:
    bool m_claim;
};

// One cover scenario. The opacities are 0..255; the flags hide the child, move the opaque part
// into a grandchild, or add a translucent veil over it.
struct CoverScene {
    const char* what;
    int childOpacity, parentOpacity;
    bool childVisible, grandchild, translucentAbove;
};

// The window's pixels for a scene: a background, a half-transparent page with an opaque child
// (or an opaque grandchild inside a transparent child), perhaps a veil above it.
std::vector<uint8_t> ComposeCoverScene(const CoverScene& c, bool claims, int* asked)
{
    // A fresh window for each call, so the runs with and without claims share no state.
    UiTestWindow t(320, 240);
    EXPECT_TRUE(t.opened);
    // An opaque full-window background at depth 5, below the page.
    AddTopLevel(*t.window, {0, 0, 320, 240}, 0xFF204060, 5, false);
    auto* page = new TestSprite(0x80C08040, false);
    page->SetAutoDelete(1);
    EXPECT_TRUE(page->Create(nullptr, t.window.get(), 0, 10, 20, 20, 300, 220));
    page->SetOpacity(c.parentOpacity);
    t.window->AddTopLevel(page);
    // In grandchild scenes the child is fully transparent and never claims; only the grandchild
    // may.
    auto* child = new ClaimingSprite(c.grandchild ? 0x00000000 : 0xFF10E010, claims && !c.grandchild);
    child->SetAutoDelete(1);
    EXPECT_TRUE(child->Create(page, nullptr, 1, 1, 30, 30, 230, 190));
    page->AddChild(child);
    child->SetOpacity(c.childOpacity);
    child->SetVisible(c.childVisible ? 1 : 0);
    ClaimingSprite* inner = nullptr;
    if (c.grandchild) {
        inner = new ClaimingSprite(0xFF1010E0, claims);
        inner->SetAutoDelete(1);
        EXPECT_TRUE(inner->Create(child, nullptr, 2, 1, 0, 0, 200, 160));
        child->AddChild(inner);
    }
    if (c.translucentAbove) {
        // A quarter-alpha white veil laid over part of the child.
        auto* veil = new TestSprite(0x40FFFFFF, false);
        veil->SetAutoDelete(1);
        EXPECT_TRUE(veil->Create(page, nullptr, 3, 2, 100, 90, 180, 150));
        page->AddChild(veil);
    }
    t.Frame();
    *asked = child->asked + (inner ? inner->asked : 0);
    // The surface size is not used; callers compare the returned bytes directly.
    int w = 0, h = 0;
    return t.Input().ReadSurface(w, h);
}

} // namespace

// A child that covers a tile opaquely lets the compose pass skip the clear, its parent's pixels
// and the sprites below; the picture on screen stays byte for byte what the full compose makes.
TEST(RenderFrame, OpaqueChildrenHideWhatLiesBelowWithTheSamePixels)
{
    const CoverScene scenes[] = {
        {"an opaque child", 255, 255, true, false, false},
        {"an opaque grandchild in a transparent child", 255, 255, true, true, false},
        {"a veil above the opaque child", 255, 255, true, false, true},
        {"the child at 200", 200, 255, true, false, false},
        {"the page at 128", 255, 128, true, false, false},
        {"the child hidden", 255, 255, false, false, false},
    };
    // Each scene is composed twice, with and without opacity claims. The bytes must match exactly.
    for (const CoverScene& c : scenes) {
        int askedWith = 0, askedWithout = 0;
        const std::vector<uint8_t> with = ComposeCoverScene(c, true, &askedWith);
        const std::vector<uint8_t> without = ComposeCoverScene(c, false, &askedWithout);
        ASSERT_EQ(with.size(), without.size());
        size_t first = 0;
        // Finds the first differing byte, if any.
        while (first < with.size() && with[first] == without[first])
            ++first;
        // Converts the byte index to a pixel with 4 bytes per pixel and 320 per row. Index 2568 is
        // pixel 642: x 2, y 2.
        EXPECT_EQ(first, with.size()) << c.what << ": first difference at x " << first / 4 % 320 << ", y " << first / 4 / 320;
        // Consultation is required only when the child and page are fully opaque and visible.
        // Other scenes leave it open.
        if (c.childOpacity == 255 && c.parentOpacity == 255 && c.childVisible) {
            EXPECT_GT(askedWith, 0) << c.what << ": the compose pass asked";
        }
    }
}
