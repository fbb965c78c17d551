// Curve box: the table in both bit modes (identity, smooth points met exactly, points that meet
// after 8-bit encoding), adding, dragging and deleting points with their limits and messages,
// the histogram, and the drawing.
#include "dialogs/CurveBox.h"
#include "imaging/ColourTables.h"
#include "ui/tests/UiTestWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Tests CCurveBox, the curve editor that turns its points into a 65536-entry lookup table. The
// fixture puts a 400 x 400 parent sprite that records the codes it receives into the window, with
// a 200 x 200 box inside it. The box starts with the end points (0,0) and (65535,65535). The plot
// spans columns 12..192 and rows 187 up to 7, so input 36000 sits at column 12 + 180 * 36000 /
// 65535 = 110. SetPoints replaces the points and rebuilds the table. Changes counts
// MSG_CURVE_CHANGED codes. Click and Drag feed hover, press, move and release in the order the box
// reacts to.
struct BoxFixture {
    UiTestWindow t;
    TestSprite* parent;
    CCurveBox* box;

    // A 200 x 200 box: plot (12, 7, 192, 187), 180 pixels each way.
    explicit BoxFixture(int bitMode = kCurveEdit16Bit)
    {
        BuildGammaTables();
        parent = new TestSprite(0xFF202020, true);
        // Marked auto-delete like the box below; the fixture never deletes either of them itself.
        parent->SetAutoDelete(1);
        EXPECT_TRUE(parent->Create(nullptr, t.window.get(), 0, 10, 0, 0, 400, 400));
        t.window->AddTopLevel(parent);
        box = new CCurveBox;
        box->SetAutoDelete(1);
        EXPECT_TRUE(box->Create(parent, nullptr, 9990, 1, 0, 0, 200, 200));
        parent->AddChild(box);
        // SetPos fixes the box at 200 x 200, which gives the plot mapping the tests compute with.
        box->SetPos(0, 0, 200, 200);
        box->SetBitMode(bitMode, bitMode);
        // Every fixture starts from the identity curve between two end points.
        SetPoints({{0, 0, kPointEnd}, {65535, 65535, kPointEnd}});
    }
    void SetPoints(std::initializer_list<std::array<int, 3>> list)
    {
        std::vector<CurvePoint> points;
        for (const auto& p : list)
            points.push_back(MakeCurvePoint(p[0], p[1], p[2]));
        box->SetPoints(points);
        // RebuildLookupTable(true) runs after each SetPoints so LookupTable() matches the new
        // points.
        box->RebuildLookupTable(true);
    }
    // Maps a point's input and output to box pixels, which is where presses and moves are sent.
    SPoint At(int index) const { return box->PointPosition(box->Points()[size_t(index)]); }
    int Changes()
    {
        // Pumping delivers the posted messages first. The count runs over every code the parent
        // has recorded, so it keeps growing across a test.
        t.Pump();
        return int(std::count(parent->codes.begin(), parent->codes.end(), MSG_CURVE_CHANGED));
    }
    void Click(int x, int y, int releaseX, int releaseY)
    {
        // The hover before the press sets the box's hit state, which the press then acts on.
        box->OnMouseMove(x, y, 0);
        box->OnLButtonDown(x, y, 0);
        box->OnLButtonUp(releaseX, releaseY, 0);
    }
    void Drag(int index, int toX, int toY)
    {
        const SPoint p = At(index);
        box->OnMouseMove(p.x, p.y, 0);
        // Asserting the hit before pressing means a failure is blamed on the hover, not on the
        // move.
        ASSERT_EQ(box->HitIndex(), index);
        box->OnLButtonDown(p.x, p.y, 0);
        ASSERT_EQ(box->Dragging(), 1);
        box->OnMouseMove(toX, toY, 0);
        box->OnLButtonUp(toX, toY, 0);
    }
};

// Returns the largest |table[i] - i| over all 65536 entries, which is 0 only for the exact
// identity.
int MaxDifferenceFromIdentity(const uint16_t* table)
{
    int worst = 0;
    for (int i = 0; i < 65536; ++i)
        worst = std::max(worst, std::abs(int(table[i]) - i));
    return worst;
}

} // namespace

// Both bit modes and both smooth settings give the exact identity from the two end points. A
// single point leaves the whole table at 0.
TEST(CurveBox, IdentityInBothBitModesAndAnEmptyTableBelowTwoPoints)
{
    for (int mode : {kCurveEdit16Bit, kCurveEdit8Bit})
        for (int smooth : {1, 0}) {
            SCOPED_TRACE(testing::Message() << "bit mode " << mode << " smooth " << smooth);
            BoxFixture f(mode);
            f.box->SetSmooth(smooth);
            f.box->RebuildLookupTable(true);
            EXPECT_EQ(MaxDifferenceFromIdentity(f.box->LookupTable()), 0);
            f.SetPoints({{20000, 30000, kPointEnd}});
            EXPECT_TRUE(std::all_of(f.box->LookupTable(), f.box->LookupTable() + 65536, [](uint16_t v) { return v == 0; }));
        }
}

TEST(CurveBox, SmoothCurvesMeetTheirPointsAndStayInRange)
{
    struct Case {
        int bitMode;
        std::vector<std::array<int, 3>> points;
        int tolerance; // at the points: exact in 16-bit, the 8-bit encoding's step in 8-bit
    };
    // Kinds 3 and 4 are end and free points, as the drag test's comment names them. The third case
    // swings from 65535 down to 0 between inputs 30000 and 31000.
    const Case cases[] = {
        {kCurveEdit16Bit, {{0, 0, 3}, {32768, 40000, 4}, {65535, 65535, 3}}, 0},
        {kCurveEdit16Bit, {{0, 0, 3}, {8000, 60000, 4}, {20000, 1000, 4}, {65535, 65535, 3}}, 0},
        {kCurveEdit16Bit, {{0, 30000, 3}, {30000, 65535, 4}, {31000, 0, 4}, {65535, 20000, 3}}, 0},
        {kCurveEdit8Bit, {{0, 0, 3}, {10000, 30000, 4}, {65535, 65535, 3}}, 300},
    };
    for (const Case& c : cases) {
        BoxFixture f(c.bitMode);
        std::vector<CurvePoint> points;
        for (const auto& p : c.points)
            points.push_back(MakeCurvePoint(p[0], p[1], p[2]));
        f.box->SetPoints(points);
        f.box->RebuildLookupTable(true);
        const uint16_t* table = f.box->LookupTable();
        for (const auto& p : c.points)
            if (p[0] < 65535) {
                EXPECT_NEAR(table[p[0]], p[1], c.tolerance) << "at " << p[0];
            }
        EXPECT_EQ(table[65535], c.points.back()[1]);
        // A straight build of the same points is the linear interpolation.
        if (c.bitMode == kCurveEdit16Bit) {
            f.box->SetSmooth(0);
            f.box->RebuildLookupTable(true);
            const auto& a = c.points[0];
            const auto& b = c.points[1];
            // For the first case mid = 16384 and t = 0.5, so the straight table must hold int(0.5
            // * 0 + 0.5 * 40000 + 0.5) = 20000.
            const int mid = (a[0] + b[0]) / 2;
            const double t = double(mid - a[0]) / (b[0] - a[0]);
            EXPECT_EQ(f.box->LookupTable()[mid], int((1 - t) * a[1] + t * b[1] + 0.5));
        }
    }
}

TEST(CurveBox, PointsThatMeetInEightBitsMergeWithoutHarmingTheRestOfTheCurve)
{
    // Two inputs 100 apart that encode to the same 8-bit value.
    int x1 = -1;
    // Searches from 30000 for the first x whose encoded value equals that of x + 100. The assert
    // fails the test if there is none below 65000.
    for (int x = 30000; x < 65000 && x1 < 0; ++x)
        if (SrgbEncodeTable[x] == SrgbEncodeTable[x + 100])
            x1 = x;
    ASSERT_GE(x1, 0);
    BoxFixture with(kCurveEdit8Bit), without(kCurveEdit8Bit);
    with.SetPoints({{0, 0, 3}, {x1, 20000, 4}, {x1 + 100, 30000, 4}, {65535, 65535, 3}});
    without.SetPoints({{0, 0, 3}, {x1 + 100, 30000, 4}, {65535, 65535, 3}});
    // Every seventh entry of the two tables must agree.
    for (int i = 0; i < 65536; i += 7)
        ASSERT_EQ(with.box->LookupTable()[i], without.box->LookupTable()[i]) << "the later point stands for both, at " << i;
}

// A press on the curve adds a free point at the pressed input and the curve's output there, and
// its release sends one change message. Presses off the curve or on an existing point add nothing,
// and a box holding ten points refuses another.
TEST(CurveBox, ClickAddsAPointOnTheCurveInValueOrderOnlyWithinLimits)
{
    BoxFixture f;
    // The diagonal's middle: x 102 -> input 32767, on the curve at row 187 - 90; the press
    // adds the point, which stays there without a move before the release.
    f.Click(102, 97, 104, 99);
    ASSERT_EQ(f.box->Points().size(), 3u);
    const CurvePoint& added = f.box->Points()[1];
    EXPECT_EQ(added.kind, kPointFree);
    EXPECT_EQ(added.x, f.box->InputFromX(102));
    EXPECT_EQ(added.y, added.x) << "on the curve, not at the pointer";
    EXPECT_EQ(f.Changes(), 1) << "the release ends the added point's drag";

    struct Case {
        const char* what;
        int x, y, releaseX, releaseY;
    };
    const Case refused[] = {
        {"off the curve", 60, 40, 60, 40},
        {"on the added point: a drag, not a click on the curve", 103, 96, 103, 96},
    };
    for (const Case& c : refused) {
        f.Click(c.x, c.y, c.releaseX, c.releaseY);
        EXPECT_EQ(f.box->Points().size(), 3u) << c.what;
    }
    // Ten points at most.
    f.SetPoints({{0, 0, 3}, {6000, 6000, 4}, {12000, 12000, 4}, {18000, 18000, 4}, {24000, 24000, 4},
                 {30000, 30000, 4}, {42000, 42000, 4}, {48000, 48000, 4}, {54000, 54000, 4}, {65535, 65535, 3}});
    // Input 36000 maps to column 12 + 98 = 110 and row 187 - 98 = 89, on the identity line between
    // the points at 30000 and 42000.
    const int x = 12 + 180 * 36000 / 65535;
    f.Click(x, 187 - 180 * 36000 / 65535, x, 187 - 180 * 36000 / 65535);
    EXPECT_EQ(f.box->Points().size(), 10u);
    // HitIndex -2 is the box's mark for a place on the curve, and with ten points it is not given.
    EXPECT_NE(f.box->HitIndex(), -2) << "a full box offers no place on the curve";
}

TEST(CurveBox, APressNearTheCurveAddsAPointAndDragsIt)
{
    // The diagonal passes column 102 at row 97; presses above and below it by `dy` pixels, in
    // both bit modes (8 bits: the mid-tones, where the old test took only about a pixel).
    struct Case {
        int dy;
        bool takes;
    };
    // Presses up to 6 pixels from the line take, and presses 9 or more pixels away do not, in both
    // bit modes.
    const Case cases[] = {{0, true},   {2, true},   {-3, true},  {4, true},   {-6, true},
                          {9, false},  {-9, false}, {20, false}, {-60, false}};
    for (int mode : {kCurveEdit16Bit, kCurveEdit8Bit})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(mode == kCurveEdit8Bit ? "8-bit" : "16-bit") + " dy " + std::to_string(c.dy));
            BoxFixture f(mode);
            const int x = 102, y = 97 + c.dy;
            f.box->OnMouseMove(x, y, 0);
            f.box->OnLButtonDown(x, y, 0);
            ASSERT_EQ(f.box->Points().size(), c.takes ? 3u : 2u);
            EXPECT_EQ(f.box->Dragging(), c.takes ? 1 : 0);
            if (c.takes) {
                const CurvePoint& added = f.box->Points()[1];
                EXPECT_EQ(added.kind, kPointFree);
                EXPECT_EQ(added.x, f.box->InputFromX(x));
                // The added point takes the table's value at its input, not the pointer's row, so
                // the curve does not jump.
                EXPECT_EQ(added.y, f.box->LookupTable()[size_t(added.x)]) << "placed on the line: nothing jumps";
            }
            // Dragged 40 pixels up and let go: the curve follows the hand.
            f.box->OnMouseMove(x, y - 40, 0);
            f.box->OnLButtonUp(x, y - 40, 0);
            EXPECT_EQ(f.box->Dragging(), 0);
            EXPECT_EQ(f.Changes(), c.takes ? 1 : 0);
            if (c.takes) {
                const CurvePoint& moved = f.box->Points()[1];
                // After the drag, the point's output is the one under the release row.
                EXPECT_EQ(moved.y, f.box->OutputFromY(y - 40));
                // 8-bit editing meets its points in 8-bit steps.
                const int table = f.box->LookupTable()[size_t(moved.x)];
                if (mode == kCurveEdit8Bit) {
                    // In 8-bit mode the table meets the point only after encoding, so both sides
                    // are compared through SrgbEncodeTable.
                    EXPECT_EQ(SrgbEncodeTable[table], SrgbEncodeTable[moved.y]);
                } else {
                    EXPECT_EQ(table, moved.y);
                }
            } else {
                // A missed press and drag leave the identity untouched.
                EXPECT_EQ(MaxDifferenceFromIdentity(f.box->LookupTable()), 0);
            }
        }
}

TEST(CurveBox, DragsStopAtTheNeighboursAndEndPointsSlideAlongTheBorder)
{
    struct Case {
        const char* what;
        int index, toX, toY;
        // -1 means that coordinate is not checked.
        int x, y; // expected point
    };
    // Points: (0,0) end, (30000,30000) free, (40000,50000) horizontal, (50000, 20000) vertical,
    // (65535,65535) end.
    const Case cases[] = {
        {"free point towards its right neighbour", 1, 190, 20, 39900, -1},
        {"free point towards its left neighbour", 1, 0, 187, 100, 0},
        {"horizontal only", 2, 20, 20, 30100, 50000},
        {"vertical only", 3, 12, 7, 50000, 65535},
        {"first end point above the diagonal: up the left edge", 0, 20, 50, 0, -1},
        {"first end point below the diagonal: along the bottom", 0, 20, 186, -1, 0},
        {"last end point below the diagonal: down the right edge", 4, 191, 150, 65535, -1},
        {"last end point above the diagonal: along the top", 4, 150, 8, -1, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BoxFixture f;
        f.SetPoints({{0, 0, 3}, {30000, 30000, 4}, {40000, 50000, 1}, {50000, 20000, 2}, {65535, 65535, 3}});
        f.Drag(c.index, c.toX, c.toY);
        const CurvePoint& p = f.box->Points()[size_t(c.index)];
        if (c.x >= 0) {
            EXPECT_EQ(p.x, c.x);
        }
        if (c.y >= 0) {
            EXPECT_EQ(p.y, c.y);
        }
        EXPECT_EQ(f.Changes(), 1) << "one message at the end of the drag";
        EXPECT_EQ(f.box->Dragging(), 0);
        // p.x is capped at 65535 for the index and p.y is clamped, so the table must hold the
        // point's output at its input.
        EXPECT_EQ(f.box->LookupTable()[std::min(p.x, 65535)], std::clamp(p.y, 0, 65535)) << "the table follows";
    }
}

TEST(CurveBox, RightClickDeletesInnerPointsOnlyAndLosingTheCaptureEndsADrag)
{
    BoxFixture f;
    f.SetPoints({{0, 0, 3}, {30000, 40000, 4}, {65535, 65535, 3}});
    // Right presses on the two end points delete nothing and send no message.
    for (int index : {0, 2}) {
        const SPoint p = f.At(index);
        f.box->OnMouseMove(p.x, p.y, 0);
        f.box->OnRButtonDown(p.x, p.y, 0);
    }
    EXPECT_EQ(f.box->Points().size(), 3u) << "end points stay";
    EXPECT_EQ(f.Changes(), 0);
    const SPoint inner = f.At(1);
    f.box->OnMouseMove(inner.x, inner.y, 0);
    // Deleting the only inner point sends one message and brings back the identity.
    f.box->OnRButtonDown(inner.x, inner.y, 0);
    EXPECT_EQ(f.box->Points().size(), 2u);
    EXPECT_EQ(f.Changes(), 1);
    EXPECT_EQ(MaxDifferenceFromIdentity(f.box->LookupTable()), 0);

    // After the deletion, index 1 is the last end point. Losing the capture during its drag ends
    // the drag and sends the second message the running count shows.
    const SPoint end = f.At(1);
    f.box->OnMouseMove(end.x, end.y, 0);
    f.box->OnLButtonDown(end.x, end.y, 0);
    f.box->OnMouseMove(end.x, end.y + 30, 0);
    f.box->OnCaptureReleased();
    EXPECT_EQ(f.box->Dragging(), 0);
    EXPECT_EQ(f.Changes(), 2);
}

TEST(CurveBox, HistogramCountsLuminanceAndChannelsAndTheBoxDraws)
{
    BoxFixture f;
    ImageBuffer16 picture{};
    ASSERT_TRUE(AllocImage16(picture, 8, 2));
    // Eight pixels have red 65535 and eight have red 0, with green 20000 and blue 1000 throughout.
    for (uint32_t i = 0; i < picture.pixelCount; ++i) {
        uint16_t* p = picture.data + size_t(i) * 4;
        p[0] = 1000; // B
        p[1] = 20000;
        p[2] = i < 8 ? 65535 : 0; // R
        p[3] = 0xFFFF;
    }
    f.box->SetHistogramSource(&picture);
    f.box->ComputeHistogram();
    // Bins are value >> 4. Histogram(1) is red, 2 is green, 3 is blue and 0 is luminance.
    EXPECT_EQ(f.box->Histogram(1)[65535 >> 4], 8u);
    EXPECT_EQ(f.box->Histogram(1)[0], 8u);
    EXPECT_EQ(f.box->Histogram(2)[20000 >> 4], 16u);
    EXPECT_EQ(f.box->Histogram(3)[1000 >> 4], 16u);
    // Luminance is (3 R + 6 G + B) / 10. For the red pixels that is (196605 + 120000 + 1000) / 10
    // = 31760, bin 1985, which holds 8 pixels.
    EXPECT_EQ(f.box->Histogram(0)[((3 * 65535 + 6 * 20000 + 1000) / 10) >> 4], 8u);
    // 16 pixels are too few for a scale over 180 columns: the box draws without a histogram.
    f.t.Frame();
    const ImageBuffer8& image = f.box->Image();
    ASSERT_NE(image.data, nullptr);
    // Packs the four bytes of a pixel with the first byte lowest.
    auto px = [&](int x, int y) {
        const uint8_t* p = image.data + (size_t(y) * size_t(image.width) + size_t(x)) * 4;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    EXPECT_EQ(px(0, 100), 0xFFC8C8C8u) << "outline";
    EXPECT_EQ(px(100, 2), 0xFF000000u) << "black above the outline";
    EXPECT_EQ(px(5, 7) & 0xFFFFFF, 0xFFFFFFu) << "the left ramp's top is white";
    // The low two bytes being equal marks the ramp as grey at this row.
    EXPECT_EQ(px(5, 180) & 0xFF, px(5, 180) >> 8 & 0xFF) << "grey";
    // The diagonal of the identity curve in the 16-bit trace.
    EXPECT_EQ(px(102, 98), 0xFFE6E6E6u);
    FreeImageBuffer(picture);
}
