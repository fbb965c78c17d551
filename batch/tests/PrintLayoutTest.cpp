/*
 * Tests the print packer and the print geometry helpers, with sizes in units of 254 per inch. A
 * Sheet sets one page, adds copies in inches, and either packs them one at a time with Pack or all
 * together through Layout. Each test then reads back every copy's sheet index and cell edges, plus
 * the layout's free rectangles, placed list and sheet count. The geometry tests use tables of
 * worked values for CopyExtentInCell, NeedsQuarterTurn, TurnCounterClockwise and TenthsToDevice.
 */
#include "batch/PrintLayout.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

// Owns the layout and the copies it places. A deque keeps the addresses of existing elements when
// it grows at the back, so the pointers from Add and those held by the layout stay valid for the
// Sheet's life.
struct Sheet {
    PrintLayout layout;
    std::deque<PrintCopy> copies; // stable addresses
    // The page is given both in units and in inches, at 254 units to the inch: 2000 units becomes
    // 2000 / 254 = 7.874 in.
    Sheet(int32_t w, int32_t h) { layout.SetPage(w, h, w / 254.0, h / 254.0); }
    PrintCopy* Add(double wi, double hi)
    {
        copies.push_back({});
        copies.back().width = wi;
        copies.back().height = hi;
        return &copies.back();
    }
    // Passes every copy in the order it was added. Any reordering (the larger copy first, equal
    // areas kept in order) is done inside Layout.
    void LayoutAll()
    {
        std::vector<PrintCopy*> all;
        for (PrintCopy& c : copies)
            all.push_back(&c);
        layout.Layout(all);
    }
};

// The copy's cell as left, top, right and bottom, so it can be compared with an expected TenthRect
// in one step.
TenthRect Cell(const PrintCopy& c)
{
    return {c.left, c.top, c.right, c.bottom};
}

} // namespace

// A 4 x 6 in copy is 1016 x 1524 units. Halving the 2800 height gives a 2000 x 1400 cell, which
// the copy fits when turned (1524 x 1016). The free list then holds the bottom half, edges 1400 to
// 2800 down. The second copy fills that half and leaves no free space, so the third has to open
// sheet 1.
TEST(PrintPacker, CellsAndFreeRectanglesByHalving)
{
    // A 4 x 6 in copy (1016 x 1524) on 2000 x 2800: the top half, the bottom half stays free.
    Sheet s(2000, 2800);
    PrintCopy* a = s.Add(4, 6);
    ASSERT_TRUE(s.layout.Pack(*a));
    EXPECT_EQ(a->sheet, 0);
    EXPECT_EQ(Cell(*a), (TenthRect{0, 0, 2000, 1400}));
    EXPECT_EQ(s.layout.FreeRects(), (std::vector<FreeRect>{{0, 0, 1400, 2000, 2800}}));
    PrintCopy* b = s.Add(4, 6);
    ASSERT_TRUE(s.layout.Pack(*b));
    EXPECT_EQ(Cell(*b), (TenthRect{0, 1400, 2000, 2800}));
    EXPECT_TRUE(s.layout.FreeRects().empty());
    PrintCopy* c = s.Add(4, 6);
    ASSERT_TRUE(s.layout.Pack(*c));
    EXPECT_EQ(c->sheet, 1) << "a full sheet starts the next";
    EXPECT_EQ(s.layout.Sheets(), 2);
}

// Each case lists copies in the photos' order and the expected sheet and cell for each. Sheet -1
// with an all-zero cell means the copy was never placed.
TEST(PrintPacker, LayoutTables)
{
    struct Case {
        const char* what;
        int32_t pageW, pageH;
        std::vector<std::pair<double, double>> copies; // inches, in the photos' order
        int sheets;
        std::vector<std::pair<int, TenthRect>> cells;  // per copy in the photos' order
    } cases[] = {
        {"four 3.9 in squares take the quarters", 2000, 2000, {{3.9, 3.9}, {3.9, 3.9}, {3.9, 3.9}, {3.9, 3.9}}, 1,
         {{0, {0, 0, 1000, 1000}}, {0, {0, 1000, 1000, 2000}}, {0, {1000, 0, 2000, 1000}}, {0, {1000, 1000, 2000, 2000}}}},
        {"the larger copy goes first", 2000, 2800, {{2, 2}, {4, 6}}, 1,
         {{0, {0, 1400, 1000, 2100}}, {0, {0, 0, 2000, 1400}}}},
        {"a copy that fits only turned", 2800, 2000, {{6, 10}}, 1, {{0, {0, 0, 2800, 2000}}}},
        {"a slack of 5 tenths takes a slightly small cell", 2000, 2000, {{3.95, 3.95}, {3.95, 3.95}}, 1,
         {{0, {0, 0, 1000, 1000}}, {0, {0, 1000, 1000, 2000}}}},
        {"one too large is never placed, the rest are", 1000, 1000, {{10, 10}, {1, 1}}, 1,
         {{-1, {0, 0, 0, 0}}, {0, {0, 0, 250, 250}}}},
        {"a zero size is never placed", 1000, 1000, {{0, 3}}, 0, {{-1, {0, 0, 0, 0}}}},
    };
    // Traces: 4x6 goes first and takes 0..1400, then the 2x2 (508 x 508) halves the bottom half
    // into {0,1400,1000,2100}. 6x10 in (1524 x 2540) fits 2800 x 2000 only turned. 3.95 in rounds
    // to 1003 units, inside the 5-unit slack of a 1000 cell. On a 1000 page, 10 in (2540) never
    // fits, while 1 in (254) takes a 250 cell after two halvings.
    for (const Case& c : cases) {
        Sheet s(c.pageW, c.pageH);
        for (auto [w, h] : c.copies)
            s.Add(w, h);
        s.LayoutAll();
        EXPECT_EQ(s.layout.Sheets(), c.sheets) << c.what;
        for (size_t i = 0; i < c.cells.size(); ++i) {
            EXPECT_EQ(s.copies[i].sheet, c.cells[i].first) << c.what << " copy " << i;
            EXPECT_EQ(Cell(s.copies[i]), c.cells[i].second) << c.what << " copy " << i;
        }
    }
}

// Eight equal 2 x 2 in copies show that equal areas keep the photos' order. A second Layout gives
// the same sheet count, so Layout starts from an empty state rather than adding to old sheets.
// Clear resets each copy's sheet to -1 and the sheet count to 0.
TEST(PrintPacker, CopiesOfEqualAreaKeepTheirOrderAndALayoutStartsAfresh)
{
    Sheet s(2000, 2000);
    for (int i = 0; i < 8; ++i)
        s.Add(2, 2); // equal areas
    s.LayoutAll();
    // Equal areas: the order of the photos, so the first copy has the first cell.
    EXPECT_EQ(s.layout.Placed().front(), &s.copies[0]);
    EXPECT_EQ(s.layout.Placed().back(), &s.copies[7]);
    EXPECT_EQ(Cell(s.copies[0]), (TenthRect{0, 0, 1000, 1000}));
    EXPECT_EQ(Cell(s.copies[1]), (TenthRect{0, 1000, 1000, 2000}));
    const int sheets = s.layout.Sheets();
    s.LayoutAll();
    EXPECT_EQ(s.layout.Sheets(), sheets) << "laying out again does not add to the old sheets";
    s.layout.Clear();
    EXPECT_EQ(s.copies[3].sheet, -1);
    EXPECT_EQ(s.layout.Sheets(), 0);
}

// 140 copies cycle through seven sizes on an 8 x 10.5 in page (2032 x 2667), and the largest, 8 x
// 10 in, is 2032 x 2540. Each copy must be placed inside the page and fit its cell. No two cells
// on one sheet may overlap, while cells that share an edge count as apart.
TEST(PrintPacker, ManyMixedCopiesNeverOverlapAndStayOnTheirSheet)
{
    Sheet s(2032, 2667); // 8 x 10.5 in
    const double sizes[][2] = {{4, 6}, {5, 7}, {3.5, 5}, {2, 3}, {8, 10}, {6, 4}, {1, 1}};
    for (int i = 0; i < 140; ++i)
        s.Add(sizes[i % 7][0], sizes[i % 7][1]);
    s.LayoutAll();
    for (size_t i = 0; i < s.copies.size(); ++i) {
        const PrintCopy& a = s.copies[i];
        ASSERT_GE(a.sheet, 0);
        EXPECT_TRUE(a.left >= 0 && a.top >= 0 && a.right <= 2032 && a.bottom <= 2667);
        TenthRect extent;
        EXPECT_TRUE(CopyExtentInCell(InchesToTenths(a.width), InchesToTenths(a.height), Cell(a), extent)) << i;
        for (size_t j = i + 1; j < s.copies.size(); ++j) {
            const PrintCopy& b = s.copies[j];
            if (a.sheet != b.sheet)
                continue;
            const bool apart = a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
            ASSERT_TRUE(apart) << i << " and " << j;
        }
    }
}

// Traces: 1016 x 1524 in 1100 x 1600 is centred with (1100-1016)/2 = 42 and (1600-1524)/2 = 38 as
// margins. Turned to 1524 x 1016 in 2000 x 1400, the margins are 238 and 192. 1003 x 1003 in a
// 1000 cell shrinks to the cell itself. 1016 x 1524 fits 1000 x 1500 neither way, and a zero width
// is refused.
TEST(PrintGeometry, ExtentInCellTurnsShrinksAndCentres)
{
    struct Case {
        const char* what;
        int32_t c, d;
        TenthRect cell;
        bool ok;
        TenthRect extent;
    } cases[] = {
        {"centred as it is", 1016, 1524, {0, 0, 1100, 1600}, true, {42, 38, 1058, 1562}},
        {"turned when only that fits", 1016, 1524, {0, 0, 2000, 1400}, true, {238, 192, 1762, 1208}},
        {"shrunk by the packer's slack", 1003, 1003, {1000, 0, 2000, 1000}, true, {1000, 0, 2000, 1000}},
        {"too large either way", 1016, 1524, {0, 0, 1000, 1500}, false, {}},
        {"an empty copy", 0, 100, {0, 0, 200, 200}, false, {}},
    };
    for (const Case& c : cases) {
        TenthRect out;
        EXPECT_EQ(CopyExtentInCell(c.c, c.d, c.cell, out), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(out, c.extent) << c.what;
        }
    }
}

TEST(PrintGeometry, TurnsAndDeviceMapping)
{
    struct Turn {
        int pw, ph, cw, ch;
        bool turn;
    } turns[] = {{3, 2, 2, 3, true}, {2, 3, 3, 2, true}, {3, 2, 3, 2, false}, {2, 2, 2, 3, false}, {3, 2, 2, 2, false}};
    for (const Turn& t : turns)
        EXPECT_EQ(NeedsQuarterTurn(t.pw, t.ph, t.cw, t.ch), t.turn) << t.pw << "x" << t.ph << " in " << t.cw << "x" << t.ch;

    // 3 x 2 picture, pixel value = 10 y + x in blue.
    ImageBuffer8 p{}, q{};
    // Four bytes per pixel; only the first byte of each pixel is set, the rest stay as allocated.
    ASSERT_TRUE(AllocImage8(p, 3, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            p.data[(y * 3 + x) * 4] = uint8_t(10 * y + x);
    ASSERT_TRUE(TurnCounterClockwise(p, q));
    ASSERT_EQ(q.width, 2);
    ASSERT_EQ(q.height, 3);
    const int expected[3][2] = {{2, 12}, {1, 11}, {0, 10}}; // first row = rightmost column, top down
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(q.data[(y * 2 + x) * 4], expected[y][x]) << x << "," << y;
    FreeImageBuffer(p);
    FreeImageBuffer(q);

    struct Map {
        int32_t tenths;
        int dpi;
        double inches;
        int32_t page, device;
    } maps[] = {
        {2000, 300, 2000 / 254.0, 2000, 2362}, // int(300 x 7.874) = 2362
        {1000, 300, 8.25, 2090, 1184},         // 1000 x 2475 / 2090
        {0, 300, 8, 2032, 0},
        {2032, 600, 8, 2032, 4800},
        {100, 300, 8, 0, 0},
    };
    for (const Map& m : maps)
        EXPECT_EQ(TenthsToDevice(m.tenths, m.dpi, m.inches, m.page), m.device) << m.tenths << " at " << m.dpi;
}
