// The hover base's easing, the scroll bar's thumb maths, hit parts, paging, dragging and arrow
// repeat, and the slider's value mapping, stepping, drawing and typed entry.
#include "ui/ScrollBar.h"
#include "ui/Slider.h"
#include "UiTestWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>

namespace {

// Counts how often a message code appears among the codes a test sprite has recorded, so that a
// test can compare the number of posted notifications before and after an action.
int Count(const TestSprite& s, int code)
{
    return int(std::count(s.codes.begin(), s.codes.end(), code));
}

// Builds a 600 by 400 parent sprite in a test window and one widget of type W inside it. Create is
// given right and bottom here, while the tests' later SetPos calls pass width and height.
template <class W>
struct WidgetFixture {
    UiTestWindow t;
    // Records every message the widget posts to it, so tests read notifications through Count.
    TestSprite* parent;
    W* widget;

    // The frame and the pump at the end give the widget its first picture and clear any start-up
    // messages, so that later counts begin from a settled state.
    WidgetFixture(int left, int top, int right, int bottom, bool parentTakesMessages = true)
    {
        parent = new TestSprite(0xFF202020, parentTakesMessages);
        parent->SetAutoDelete(1);
        EXPECT_TRUE(parent->Create(nullptr, t.window.get(), 0, 10, 0, 0, 600, 400));
        t.window->AddTopLevel(parent);
        widget = new W;
        widget->SetAutoDelete(1);
        EXPECT_TRUE(widget->Create(parent, nullptr, 5, 1, left, top, right, bottom));
        parent->AddChild(widget);
        t.Frame();
        t.Pump();
    }
    // Posted notifications reach the parent only when the queue is pumped, so tests call this
    // before they count messages.
    void Deliver() { t.Pump(); }
};

} // namespace

// Each frame moves the opacity a third of the remaining distance towards 255 when hovered, or
// towards 192 when not. A level of 0 counts as the resting 192. Example: 192 hovered gives 192 +
// 63/3 = 213, and 255 left gives 255 - 63/3 = 234.
TEST(MoveOver, OpacityEasesAThirdOfTheWayPerFrame)
{
    struct Case { int opacity, hovered, expected; };
    const Case cases[] = {
        {0, 0, 192},     // no level yet: the normal level
        {0, 1, 213},     // normal, then a third of the way up
        {192, 1, 213},
        {213, 1, 227},
        {255, 0, 234},   // leaving: a third of the way down
        {234, 0, 220},
        {192, 0, 192},   // at its level: unchanged
        {255, 1, 255},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CMoveOverSprite::EaseOpacity(c.opacity, c.hovered, 192, 255), c.expected)
            << c.opacity << " hovered " << c.hovered;
    // The walk back down converges and stops (no endless redraw).
    int o = 255, frames = 0;
    // Steps until the eased value repeats. The steps shrink with the gap, so the walk down can
    // stop a little above 192, and the test allows up to 194.
    for (int next; (next = CMoveOverSprite::EaseOpacity(o, 0, 192, 255)) != o; o = next)
        ++frames;
    EXPECT_LE(o, 194);
    EXPECT_LT(frames, 20);
}

// A track of 100 pixels follows a 15-pixel arrow, so thumb positions run from 15 to 115. Example:
// range 1000, page 100, position 900 gives start 15 + 900·100/1000 = 105 and end 105 +
// 100·100/1000 = 115.
TEST(ScrollBar, ThumbMathsTable)
{
    struct Case { int track; int32_t minimum, maximum, page, position; bool shown; int start, end; };
    // At position INT32_MAX - 1 with page 1, the start is 15 + 99.99… and is cut to 114. The end
    // is 115. A product like page·track in 32 bits would overflow here.
    const Case cases[] = {
        {100, 0, 1000, 100, 0, true, 15, 25},
        {100, 0, 1000, 100, 900, true, 105, 115},
        {100, 0, 1000, 100, 950, true, 110, 115},         // end held at the track's end
        {100, 0, 1000, 100, 5000, true, 115, 115},        // start beyond: both at the end
        {100, 0, 1000, 100, -50, true, 15, 20},           // start not below the track
        {100, 0, 1000, 2000, 0, true, 15, 115},           // page larger than the range
        {100, 0, INT32_MAX, INT32_MAX, 0, true, 15, 115}, // no 32-bit overflow
        {100, 0, INT32_MAX, 1, INT32_MAX - 1, true, 114, 115},
        {100, 5, 5, 10, 0, false, 0, 0},                  // empty range: no thumb
        {100, 10, 5, 10, 0, false, 0, 0},
        {0, 0, 1000, 100, 0, false, 0, 0},                // no track at all
        {-10, 0, 1000, 100, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        const CSScrollBar::Thumb t = CSScrollBar::ComputeThumb(c.track, c.minimum, c.maximum, c.page, c.position);
        EXPECT_EQ(t.shown, c.shown) << c.maximum << " " << c.position;
        if (c.shown) {
            EXPECT_EQ(t.start, c.start) << c.maximum << " " << c.page << " " << c.position;
            EXPECT_EQ(t.end, c.end) << c.maximum << " " << c.page << " " << c.position;
        }
    }
}

TEST(ScrollBar, DrawnThumbKeepsAGrabbableLength)
{
    // {track, computed start, end} -> drawn start, end (arrow area of 15 included).
    struct Case { int track, start, end, wantStart, wantEnd; };
    const Case cases[] = {
        {600, 15, 16, 15, 23},    // a list of 100,000 rows: one pixel becomes eight
        {600, 300, 300, 300, 308},
        {600, 612, 615, 607, 615}, // at the end it grows backwards, staying on the track
        {600, 615, 615, 607, 615},
        {600, 15, 40, 15, 40},    // long enough already
        {5, 15, 16, 15, 20},      // a track shorter than the minimum: the whole track
    };
    for (const Case& c : cases) {
        CSScrollBar::Thumb t;
        t.shown = true;
        t.start = c.start;
        t.end = c.end;
        const CSScrollBar::Thumb w = CSScrollBar::WidenThumb(t, c.track);
        EXPECT_EQ(w.start, c.wantStart) << c.track << " " << c.start << " " << c.end;
        EXPECT_EQ(w.end, c.wantEnd) << c.track << " " << c.start << " " << c.end;
    }
    // A default thumb is not shown, and widening must leave it hidden and not make it grow.
    EXPECT_FALSE(CSScrollBar::WidenThumb(CSScrollBar::Thumb{}, 600).shown);
}

TEST(ScrollBar, HitPartsValueFromPointAndOrientation)
{
    // The bar is 16 wide and 130 high, so it is vertical. Two 15-pixel arrows leave a track of 100
    // from y 15 to 115.
    WidgetFixture<CSScrollBar> f(100, 10, 116, 140); // vertical, length 130, track 100
    CSScrollBar& b = *f.widget;
    EXPECT_FALSE(b.IsHorizontal());
    b.m_maximum = 1000;
    b.m_page = 100;
    b.m_position = 400;
    b.SetAllDirty(1);
    f.t.Frame();
    // Position 400 of 1000 puts the start at 15 + 400·100/1000 = 55. A page of 100 is 10 pixels,
    // so the end is 65.
    EXPECT_EQ(b.ThumbStart(), 55);
    EXPECT_EQ(b.ThumbEnd(), 65);

    struct Hit { int y, part, zone; };
    // HitPart gives 1 for the start arrow (y below 15), 2 for the end arrow (y 115 and above) and
    // -1 on the track. On the track, ClickZone gives 1 before the thumb, 0 on it and 2 after it.
    // Both 55 and 65 count as thumb.
    const Hit hits[] = {{0, 1, -1}, {14, 1, -1}, {15, -1, 1}, {54, -1, 1}, {55, -1, 0},
                        {65, -1, 0}, {66, -1, 2}, {115, -1, 2}, {116, 2, -1}, {129, 2, -1}};
    for (const Hit& h : hits) {
        EXPECT_EQ(b.HitPart(5, h.y), h.part) << h.y;
        if (h.zone >= 0) {
            EXPECT_EQ(b.ClickZone(), h.zone) << h.y;
        }
    }
    struct Value { int y, value; };
    // The value is (y - 15) · 1000 / 100, held to the range: y 16 gives 10, y 65 gives 500, and
    // points off either end give 0 or 1000.
    const Value values[] = {{-20, 0}, {0, 0}, {15, 0}, {16, 10}, {65, 500}, {115, 1000}, {500, 1000}};
    for (const Value& v : values)
        EXPECT_EQ(b.ValueFromPoint(5, v.y), v.value) << v.y;

    // A bar too short for its arrows has no track and never divides by zero.
    b.SetPos(100, 10, 16, 20);
    // The new height of 20 is less than the 30 pixels of arrows, which leaves a negative track.
    // Mapping a point must still give the minimum and not divide by it.
    EXPECT_EQ(b.TrackLength(), -10);
    EXPECT_EQ(b.ValueFromPoint(5, 10), 0);

    // More than 20 pixels wide: horizontal, measured along x.
    b.SetPos(0, 0, 130, 16);
    // The bar is now 130 wide and 16 high. The same arrow and track rules apply along x, so x 65
    // maps to the middle value 500.
    EXPECT_TRUE(b.IsHorizontal());
    EXPECT_EQ(b.ValueFromPoint(65, 5), 500);
    EXPECT_EQ(b.HitPart(3, 8), 1);
    EXPECT_EQ(b.HitPart(125, 8), 2);
}

TEST(ScrollBar, PagingAndDraggingStayInTheRangeAndPostPositions)
{
    WidgetFixture<CSScrollBar> f(100, 10, 116, 140);
    CSScrollBar& b = *f.widget;
    b.m_maximum = 1000;
    b.m_page = 300;
    b.m_position = 100;
    b.SetAllDirty(1);
    // With page 300 of 1000 at position 100, the thumb starts at 15 + 10 = 25 and is 30 pixels
    // long.
    f.t.Frame(); // thumb 25..55

    struct Press { int y; int32_t expected; };
    // A press after the thumb adds a page, held at 1000 - 300 = 700. A press before the thumb
    // takes a page away, held at 0. A press that cannot move the position posts nothing, which is
    // what the running count checks.
    const Press presses[] = {
        {100, 400}, {100, 700}, {100, 700}, // after the thumb: + page, held at maximum - page
        {20, 400}, {20, 100}, {20, 0}, {20, 0},
    };
    int posts = 0;
    for (const Press& p : presses) {
        // The position is read before the press, so a post is expected only when the press really
        // changed it.
        const int32_t before = b.m_position.load();
        b.SetAllDirty(1);
        f.t.Frame();
        b.OnLButtonDown(5, p.y, platform::kMouseLButton);
        b.OnLButtonUp(5, p.y, 0);
        f.Deliver();
        EXPECT_EQ(b.m_position.load(), p.expected) << p.y << " from " << before;
        if (p.expected != before)
            ++posts;
        EXPECT_EQ(Count(*f.parent, MSG_SCROLL_POS), posts);
    }

    // Drag the thumb (now at 15..45) by 50 pixels: 500 values further; far out: maximum - page.
    b.SetAllDirty(1);
    // At position 0, a press at y 20 lands on the thumb at 15..45 and starts a drag. Moving by 50
    // pixels on a 100-pixel track for 1000 values gives 500.
    f.t.Frame();
    b.OnLButtonDown(5, 20, platform::kMouseLButton);
    ASSERT_TRUE(b.Dragging());
    b.OnMouseMove(5, 70, platform::kMouseLButton);
    EXPECT_EQ(b.m_position.load(), 500);
    // A drag far past either end holds the position at 700 (maximum minus page) or at 0.
    b.OnMouseMove(5, 900, platform::kMouseLButton);
    EXPECT_EQ(b.m_position.load(), 700);
    b.OnMouseMove(5, -900, platform::kMouseLButton);
    EXPECT_EQ(b.m_position.load(), 0);
    b.OnLButtonUp(5, 0, 0);
    EXPECT_FALSE(b.Dragging());

    // An empty range ignores track presses.
    b.m_maximum = 0;
    // The maximum is now 0, which leaves no range. Presses on the track or where the thumb was
    // neither move the position, start a drag nor post.
    b.m_position = 0;
    f.Deliver();
    const int before = Count(*f.parent, MSG_SCROLL_POS);
    b.OnLButtonDown(5, 100, platform::kMouseLButton);
    b.OnLButtonDown(5, 60, platform::kMouseLButton);
    f.Deliver();
    EXPECT_EQ(b.m_position.load(), 0);
    EXPECT_FALSE(b.Dragging());
    EXPECT_EQ(Count(*f.parent, MSG_SCROLL_POS), before);
}

// The step clock is shared by all bars. It is reset first so that an earlier test's steps do not
// shorten the first wait here.
TEST(ScrollBar, HeldArrowStepsAtMostEvery200MsAcrossAllBars)
{
    CSScrollBar::ResetLineStepClock();
    WidgetFixture<CSScrollBar> f(100, 10, 116, 140);
    // A second bar under the same parent holds its start arrow while the first holds its end
    // arrow, which shows that the bars share one budget of steps.
    auto* second = new CSScrollBar;
    second->SetAutoDelete(1);
    ASSERT_TRUE(second->Create(f.parent, nullptr, 6, 1, 200, 10, 216, 140));
    f.parent->AddChild(second);
    f.widget->m_maximum = 1000;
    second->m_maximum = 1000;

    f.widget->OnLButtonDown(5, 125, platform::kMouseLButton); // end arrow
    second->OnLButtonDown(5, 3, platform::kMouseLButton);     // start arrow
    EXPECT_EQ(f.widget->PressedPart(), 2);
    EXPECT_EQ(second->PressedPart(), 1);
    // 34 frames of 30 ms make about 1020 ms. A step is due after 7 frames (210 ms), so four or
    // five steps fit, split in any way between the two bars.
    for (int i = 0; i < 34; ++i) // 34 frames of 30 ms: about a second
        f.t.Frame();
    f.Deliver();
    const int down = Count(*f.parent, MSG_SCROLL_LINE_DOWN), up = Count(*f.parent, MSG_SCROLL_LINE_UP);
    // One step per 210 ms at 30 ms frames, whichever bar takes it.
    EXPECT_GE(down + up, 4);
    EXPECT_LE(down + up, 5);
    EXPECT_GE(down, 1);

    // One bar is released by a button-up and the other by losing capture. Either way the pressed
    // part returns to -1, and the 20 frames after that must add no steps.
    f.widget->OnLButtonUp(5, 125, 0);
    second->OnCaptureReleased();
    EXPECT_EQ(f.widget->PressedPart(), -1);
    EXPECT_EQ(second->PressedPart(), -1);
    f.Deliver();
    const int total = Count(*f.parent, MSG_SCROLL_LINE_DOWN) + Count(*f.parent, MSG_SCROLL_LINE_UP);
    for (int i = 0; i < 20; ++i)
        f.t.Frame();
    f.Deliver();
    EXPECT_EQ(Count(*f.parent, MSG_SCROLL_LINE_DOWN) + Count(*f.parent, MSG_SCROLL_LINE_UP), total);
}

TEST(ScrollBar, ThumbPixelsAndPressedArrowLightening)
{
    WidgetFixture<CSScrollBar> f(100, 10, 116, 140);
    CSScrollBar& b = *f.widget;
    // Range 100, page 20, position 50 puts the thumb at 15 + 50 = 65 and ends it 20 pixels later
    // at 85. It is drawn on rows 65 to 84, with row 85 left out.
    b.m_maximum = 100;
    b.m_page = 20;
    b.m_position = 50;
    // Pressing the end arrow before the frame makes that frame draw the arrow in its pressed look.
    b.OnLButtonDown(5, 125, platform::kMouseLButton);
    b.SetAllDirty(1);
    f.t.Frame();
    // The picture is read under the sprite's lock, so a frame running at the same time cannot
    // change it during the checks.
    platform::ScopedLock lock(b.Lock());
    const ImageBuffer8& img = b.Image();
    ASSERT_TRUE(img.data);
    // Points at the 4-byte pixel (x, y) in the row-major picture. Index 0 is the first colour byte
    // and index 3 is alpha.
    auto px = [&](int x, int y) { return img.data + (size_t(y) * img.width + x) * 4; };
    // Thumb rows 65..84, columns 2..13.
    for (int y : {65, 75, 84})
        for (int x = 2; x <= 13; ++x)
            EXPECT_EQ(px(x, y)[0], 235) << x << "," << y;
    // The rows just outside the thumb and the columns 1 and 14 beside it must not carry the
    // thumb's 235, which shows the thumb's exact extent and its 2-pixel side margins.
    for (int y : {64, 85})
        EXPECT_NE(px(7, y)[0], 235) << y;
    EXPECT_NE(px(1, 70)[0], 235);
    EXPECT_NE(px(14, 70)[0], 235);
    // The pressed end arrow: every covered pixel opaque and brightened towards 235.
    int covered = 0;
    // The end arrow takes the last 15 rows, 115 to 129. Its pixels are either fully transparent or
    // opaque and lightened, with at least one pixel covered.
    for (int y = 115; y < 130; ++y)
        for (int x = 0; x < 16; ++x)
            if (px(x, y)[3]) {
                ++covered;
                EXPECT_EQ(px(x, y)[3], 255);
                EXPECT_GE(px(x, y)[0], 117);
            }
    EXPECT_GT(covered, 0);
}

// ---- slider ----------------------------------------------------------------------------------

namespace {
// The widget spans x 10 to 295, so it is 285 pixels wide. Its track runs from local x 20 to 220,
// which the value-to-position cases below depend on.
struct SliderFixture : WidgetFixture<CSliderSprite> {
    // 285 wide: track 20..220, 200 pixels.
    SliderFixture() : WidgetFixture<CSliderSprite>(10, 10, 295, 30) {}
    // The value button's caption is the shown value followed by the unit label.
    std::u16string Caption() { return widget->ValueButton().Caption(); }
};
} // namespace

// SetValue takes the shown value and stores it times the divisor, with halves rounded away from
// zero. Example: 2.45 · 10 = 24.5 is stored as 25 and shown as "2.5", and -2.45 becomes -25. The
// result is then held between minimum and maximum.
TEST(Slider, SetValueRoundsHalvesAwayFromZeroAndClamps)
{
    SliderFixture f;
    CSliderSprite& s = *f.widget;
    struct Case { int32_t minimum, maximum, divisor; double shown; int32_t stored; const char16_t* text; };
    // When the minimum is above the maximum, the minimum is the value every time. Values beyond 32
    // bits, such as 3e9 or 1e12, are held to the range and do not wrap.
    const Case cases[] = {
        {0, 1000, 10, 2.45, 25, u"2.5"},
        {-1000, 1000, 10, -2.45, -25, u"-2.5"},
        {0, 1000, 10, -2.45, 0, u"0"},
        {0, 100, 1, 37, 37, u"37"},
        {0, 100, 1, 1e12, 100, u"100"},
        {0, 100, 1, -1e300, 0, u"0"},
        {50, 10, 1, 30, 50, u"50"},        // minimum above maximum: the minimum wins
        {0, 100, 0, 42, 42, u"42"},        // a zero divisor counts as 1 for the maths
        {INT32_MIN, INT32_MAX, 1, 3e9, INT32_MAX, u"2147483647"},
    };
    for (const Case& c : cases) {
        // SetRange is given a start value of 0. The message count checked below equals the number
        // of SetValue calls, so SetRange itself posts no change here.
        s.SetRange(c.minimum, c.maximum, 0, c.divisor, u"");
        s.SetValue(c.shown, 1);
        EXPECT_EQ(s.Value(), c.stored) << c.shown;
        // The caption is checked only for a non-zero divisor.
        if (c.divisor != 0) {
            EXPECT_EQ(f.Caption(), std::u16string(c.text)) << c.shown;
        }
    }
    f.Deliver();
    // Every SetValue with notify posts one change message, including ones that land on the value
    // already stored. The last message carries the stored INT32_MAX.
    EXPECT_EQ(Count(*f.parent, MSG_SLIDER_CHANGED), int(std::size(cases)));
    EXPECT_EQ(f.parent->params.back(), INT32_MAX);

    // Unchanged without notify: nothing; with notify: the message all the same.
    s.SetRange(0, 100, 40, 1, u"");
    // The value is already 40: without notify nothing is posted, and with notify one message is
    // posted anyway.
    s.SetValue(40, 0);
    s.SetValue(40, 1);
    f.Deliver();
    EXPECT_EQ(Count(*f.parent, MSG_SLIDER_CHANGED), int(std::size(cases)) + 1);
}

TEST(Slider, UnitLabelsAndDataExchange)
{
    SliderFixture f;
    CSliderSprite& s = *f.widget;
    struct Case { const char16_t* unit; int32_t divisor, value; const char16_t* caption; const char16_t* stored; };
    // A unit is kept up to 7 characters. Longer ones keep their first 5 and add "..", so
    // "pixels!!" becomes "pixel..". A divisor of 100 turns 50 into "0.5".
    const Case cases[] = {
        {u"", 1, 37, u"37", u""},
        {u"px", 1, 37, u"37px", u"px"},
        {u"%", 100, 50, u"0.5%", u"%"},
        {u"pixels!!", 1, 3, u"3pixel..", u"pixel.."}, // 8 characters: 5 and ".."
        {u"\u00b0", 1, 90, u"90\u00b0", u"\u00b0"},
    };
    for (const Case& c : cases) {
        s.SetRange(0, 1000, c.value, c.divisor, c.unit);
        EXPECT_EQ(std::u16string(s.Unit()), std::u16string(c.stored));
        EXPECT_EQ(f.Caption(), std::u16string(c.caption));
    }
    // A null unit keeps the label.
    s.SetRange(0, 1000, 4, 1, nullptr);
    // A null unit leaves the degree sign from the last case in place, while the value 4 is taken
    // up.
    EXPECT_EQ(f.Caption(), u"4\u00b0");

    // GetText writes only the number, without the unit, into the given buffer of 16.
    char16_t buffer[16];
    s.GetText(buffer, 16, 0);
    EXPECT_EQ(std::u16string(buffer), u"4");
    struct Text { const char16_t* text; int32_t value; };
    // SetText reads leading spaces and then digits, stops at the first other character and holds
    // the result to 0..1000. Text with no number gives 0.
    const Text texts[] = {{u"12", 12}, {u"  7abc", 7}, {u"5000", 1000}, {u"-3", 0}, {u"x", 0}};
    for (const Text& t : texts) {
        s.SetText(t.text);
        EXPECT_EQ(s.Value(), t.value) << std::string(t.text, t.text + 2);
    }
    f.Deliver();
    // Each SetText posts once, even "x", which leaves the value at the 0 it already had.
    EXPECT_EQ(Count(*f.parent, MSG_SLIDER_CHANGED), int(std::size(texts)));
}

TEST(Slider, ValueToXAndBackAtTheEndsAndWithZeroRange)
{
    SliderFixture f;
    CSliderSprite& s = *f.widget;
    // The thumb's centre moves over span = 200 - thumb width pixels, starting at 20 + half the
    // thumb width.
    const int tw = s.ThumbWidth();
    ASSERT_GT(tw, 0);
    const int span = 200 - tw;
    struct Case { int32_t minimum, maximum, value; int x; };
    // Example for 0..100 at value 50: x = 20 + span/2 + thumb width/2. Values outside the range
    // are held to the track's ends. A range of zero width maps to the start without dividing by
    // it.
    const Case cases[] = {
        {0, 100, 0, 20 + tw / 2},
        {0, 100, 100, 20 + span + tw / 2},
        {0, 100, 50, 20 + span / 2 + tw / 2},
        {0, 100, -40, 20 + tw / 2},          // clamped to the track
        {0, 100, 400, 20 + span + tw / 2},
        {7, 7, 7, 20 + tw / 2},              // zero range: the start, no division
        {INT32_MIN, INT32_MAX, INT32_MAX, 20 + span + tw / 2},
    };
    for (const Case& c : cases) {
        s.SetRange(c.minimum, c.maximum, c.value, 1, u"");
        EXPECT_EQ(s.ValueToX(c.value), c.x) << c.minimum << ".." << c.maximum << " " << c.value;
    }
    s.SetRange(0, 100, 0, 1, u"");
    EXPECT_EQ(s.XToValue(20 + tw / 2), 0);
    EXPECT_EQ(s.XToValue(20 + span + tw / 2), 100);
    // XToValue is the inverse mapping but does not hold its result to the range: one span before
    // the start gives -100.
    EXPECT_EQ(s.XToValue(20 + tw / 2 - span), -100); // not clamped
    s.SetRange(7, 7, 7, 1, u"");
    EXPECT_EQ(s.XToValue(150), 7);

    // A slider too narrow for its track maps everything to the start.
    s.SetPos(10, 10, 60, 20);
    // At width 60, the 200-pixel track does not fit. Both mappings then collapse to the start, and
    // the step falls back to 1.
    s.SetRange(0, 100, 50, 1, u"");
    EXPECT_EQ(s.XToValue(40), 0);
    EXPECT_EQ(s.ValueToX(50), 20 + tw / 2);
    EXPECT_EQ(s.Step(), 1);
}

TEST(Slider, StepsFromButtonsWheelAndKeys)
{
    SliderFixture f;
    CSliderSprite& s = *f.widget;
    struct Case { int32_t minimum, maximum, divisor, step; };
    // In each case the step equals the shown range (range over divisor) divided by 200, but never
    // below 1: 10000 gives 50, 1000 shown units give 5, and 10 give 1.
    const Case cases[] = {{0, 100, 1, 1}, {0, 10000, 1, 50}, {0, 10000, 10, 5}, {0, 1000, 100, 1}, {5, 5, 1, 1}};
    for (const Case& c : cases) {
        s.SetRange(c.minimum, c.maximum, 0, c.divisor, u"");
        EXPECT_EQ(s.Step(), c.step) << c.maximum << "/" << c.divisor;
    }

    // From 100 with step 50, each action below moves the value by one step and posts one change.
    s.SetRange(0, 10000, 100, 1, u"");
    struct Action { const char* what; int32_t expected; };
    const Action actions[] = {{"wheel toward user", 150}, {"wheel away", 100}, {"right", 150},
                              {"left", 100}, {"plus", 150}, {"minus", 100}};
    for (const Action& a : actions) {
        const std::string w = a.what;
        // A wheel delta of -120 (turned towards the user) raises the value, and +120 lowers it.
        if (w == "wheel toward user") s.OnMouseWheel(30, 10, -120);
        if (w == "wheel away") s.OnMouseWheel(30, 10, 120);
        if (w == "right") s.OnKeyDown(platform::vk::Right, 1, 0);
        if (w == "left") s.OnKeyDown(platform::vk::Left, 1, 0);
        if (w == "plus") s.PlusButton().Click();
        if (w == "minus") s.MinusButton().Click();
        f.Deliver();
        EXPECT_EQ(s.Value(), a.expected) << a.what;
    }
    // The up key is not one of the keys that step the value, so nothing changes and no message is
    // added to the six.
    s.OnKeyDown(platform::vk::Up, 1, 0);
    EXPECT_EQ(s.Value(), 100);
    const int messages = Count(*f.parent, MSG_SLIDER_CHANGED);
    EXPECT_EQ(messages, int(std::size(actions)));

    // Disabled: no mouse, wheel, keys or buttons; the track at half opacity, no thumb.
    s.SetEnabled(0);
    // While disabled, the wheel, keys, mouse and a plus command sent straight to the slider all
    // leave the value at 100 and post nothing.
    s.OnMouseWheel(30, 10, -120);
    s.OnKeyDown(platform::vk::Right, 1, 0);
    s.OnLButtonDown(100, 10, platform::kMouseLButton);
    s.OnLButtonUp(100, 10, 0);
    ::PostSpriteMessage(&s, MSG_COMMAND, CSliderSprite::kPlusId, 0, nullptr);
    // After a frame, a disabled slider draws no thumb: its rectangle is 0 wide.
    f.Deliver();
    EXPECT_EQ(s.Value(), 100);
    EXPECT_EQ(Count(*f.parent, MSG_SLIDER_CHANGED), messages);
    s.SetAllDirty(1);
    f.t.Frame();
    EXPECT_EQ(s.ThumbRect().Width(), 0);
}

// Quick presses on "+" and "-" through the window, as a person clicks: the second of a quick
// pair comes as a double click and must step too.
TEST(Slider, EveryPressOnAStepButtonStepsAlsoWhenQuick)
{
    struct Case { const char* button; int gapMs; int presses; int32_t expected; };
    // From 5000 with step 50, each press moves one step whatever the gap between presses: 2
    // presses make 5100, 3 make 5150 and 4 minus presses make 4800. The count of change messages
    // must equal the number of presses.
    const Case cases[] = {
        {"plus", 100, 2, 5100}, {"plus", 0, 3, 5150}, {"plus", 700, 2, 5100},
        {"minus", 100, 2, 4900}, {"minus", 450, 4, 4800},
    };
    for (const Case& c : cases) {
        SliderFixture f;
        CSliderSprite& s = *f.widget;
        s.SetRange(0, 10000, 5000, 1, u"");
        ASSERT_EQ(s.Step(), 50);
        f.Deliver();
        // The press goes through the window's input at the button's centre in window coordinates,
        // so it takes the same path as a real mouse, including double-click detection.
        CSButton& b = std::string(c.button) == "plus" ? s.PlusButton() : s.MinusButton();
        const SRect r = b.LocalToWindowRect({0, 0, b.Width(), b.Height()});
        const platform::Point at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        const int before = Count(*f.parent, MSG_SLIDER_CHANGED);
        for (int i = 0; i < c.presses; ++i) {
            f.t.Input().InjectMouseMove(at);
            f.t.Input().InjectButton(platform::MouseButton::Left, true, at);
            f.t.Input().InjectButton(platform::MouseButton::Left, false, at);
            f.t.Pump();
            f.Deliver();
            // Moving the test clock on by the gap places the next press inside or outside the
            // double-click interval.
            f.t.clock.Advance(c.gapMs);
        }
        EXPECT_EQ(s.Value(), c.expected) << c.button << " " << c.presses << " presses " << c.gapMs << " ms apart";
        EXPECT_EQ(Count(*f.parent, MSG_SLIDER_CHANGED) - before, c.presses) << c.button;
    }
}

TEST(Slider, TrackJumpDragAndRelease)
{
    SliderFixture f;
    CSliderSprite& s = *f.widget;
    s.SetRange(0, 100, 0, 1, u"");
    s.SetAllDirty(1);
    f.t.Frame();
    const int tw = s.ThumbWidth();
    const int span = 200 - tw;
    // A press on the track jumps there.
    s.OnLButtonDown(20 + tw / 2 + span / 2, 10, platform::kMouseLButton);
    // A press on the track away from the thumb jumps to the pressed value, with one message, and
    // the redrawn thumb is centred on ValueToX of that value.
    f.Deliver();
    EXPECT_EQ(s.Value(), 50);
    EXPECT_EQ(Count(*f.parent, MSG_SLIDER_CHANGED), 1);
    s.SetAllDirty(1);
    f.t.Frame();
    const SRect thumb = s.ThumbRect();
    EXPECT_EQ(thumb.Width(), tw);
    EXPECT_EQ((thumb.left + thumb.right) / 2, s.ValueToX(50));

    // Drag 40 pixels right: 20 values on the full 200-pixel track; no messages until release.
    const int x0 = thumb.left + 1;
    // A press just inside the thumb's left edge starts a drag and does not jump.
    s.OnLButtonDown(x0, 10, platform::kMouseLButton);
    ASSERT_TRUE(s.Dragging());
    // While dragging, 40 pixels move the value by 40 · 100 / 200 = 20, from 50 to 70, and a larger
    // move is held at 100. No change is posted until the drag ends.
    s.OnMouseMove(x0 + 40, 10, platform::kMouseLButton);
    EXPECT_EQ(s.Value(), 70);
    s.OnMouseMove(x0 + 100, 10, platform::kMouseLButton);
    EXPECT_EQ(s.Value(), 100);
    f.Deliver();
    EXPECT_EQ(Count(*f.parent, MSG_SLIDER_CHANGED), 1);
    // The release point counts: x0 + 20 gives 50 + 10 = 60. The release posts the one message for
    // the whole drag.
    s.OnLButtonUp(x0 + 20, 10, platform::kMouseLButton);
    f.Deliver();
    EXPECT_EQ(s.Value(), 60);
    EXPECT_FALSE(s.Dragging());
    EXPECT_EQ(Count(*f.parent, MSG_SLIDER_CHANGED), 2);

    // A drag ended by the capture loss keeps the value and reports it once.
    s.SetAllDirty(1);
    f.t.Frame();
    // The thumb now sits at 60. Dragging 20 pixels left gives 50, and losing capture ends the drag
    // with that value, posted once.
    const int x1 = s.ThumbRect().left + 1;
    s.OnLButtonDown(x1, 10, platform::kMouseLButton);
    s.OnMouseMove(x1 - 20, 10, platform::kMouseLButton);
    s.OnCaptureReleased();
    f.Deliver();
    EXPECT_EQ(s.Value(), 50);
    EXPECT_EQ(Count(*f.parent, MSG_SLIDER_CHANGED), 3);
    EXPECT_EQ(f.parent->params.back(), 50);
}

namespace {
// The text TypeText hands back as if the user had typed it.
const char16_t* g_typed = u"";
// Counts how often the slider shows its error box.
int g_errors = 0;
// Stands in for the dialog: it copies the chosen text into the slider's buffer, bounded by its
// capacity, and returns 1 to accept it.
int TypeText(CSliderSprite*, const char16_t*, const char16_t*, const char16_t*, char16_t* out, int capacity)
{
    CopyTextBounded(out, capacity, g_typed);
    return 1;
}
void CountError(const char16_t*) { ++g_errors; }
} // namespace

// A typed value is parsed as a number, a decimal or a fraction, then times the divisor and held to
// the range. Example: "1/2" with divisor 100 is stored as 50. Text that is not a number, a zero
// denominator or two numbers shows the error box and keeps the value.
TEST(Slider, TypedEntryTakesNumbersAndFractions)
{
    SliderFixture f;
    CSliderSprite& s = *f.widget;
    // The hooks are static and stay set for the whole process, so the test clears them again at
    // its end.
    CSliderSprite::SetTypedEntry(&TypeText);
    CSliderSprite::SetErrorBox(&CountError);
    g_errors = 0;
    struct Case { int32_t divisor; const char16_t* typed; int32_t stored; int errors; };
    const Case cases[] = {
        {100, u"1/2", 50, 0},
        {100, u"0.25", 25, 0},
        {1, u"5000", 1000, 0},  // beyond the maximum: the maximum, still reported
        {1, u"-7", 0, 0},
        {1, u"abc", 0, 1},      // not a number: the error box, value kept
        {1, u"1/0", 0, 1},
        {1, u"3 4", 0, 1},
    };
    int reported = 0;
    for (const Case& c : cases) {
        s.SetRange(0, 1000, 0, c.divisor, u"");
        g_typed = c.typed;
        g_errors = 0;
        ::PostSpriteMessage(&s, MSG_COMMAND, CSliderSprite::kValueId, 0, nullptr);
        // The value command is posted and not called directly, so it runs as it would from the
        // button.
        f.Deliver();
        f.Deliver();
        EXPECT_EQ(s.Value(), c.stored) << std::string(c.typed, c.typed + 3);
        EXPECT_EQ(g_errors, c.errors);
        // Only accepted entries are reported. A value held to the range, such as 5000 becoming
        // 1000, still counts.
        if (!c.errors)
            ++reported;
    }
    EXPECT_EQ(Count(*f.parent, MSG_SLIDER_CHANGED), reported);
    CSliderSprite::SetTypedEntry(nullptr);
    CSliderSprite::SetErrorBox(nullptr);
}
