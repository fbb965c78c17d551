/*
 * Checks the geometry operations on 16-bit images, 8-bit planes and whole documents against
 * expectations computed independently in each test. Turns and flips are compared pixel by pixel
 * with explicit maps from each result position to its source. Document turns, mirrors, crops and
 * canvas resizes must move layers, masks and the selection, keep stored mask sizes in step and
 * roll back exactly. Quad crops and polygon masks are checked for sizes and coverage values.
 * Custom row-range runners installed with SetRowRangeRunner must give identical bytes, or leave
 * data untouched when a range does not run. Pixels are four 16-bit channels, compared 8 bytes at a
 * time.
 */
#include "imaging/DocumentGeometry.h"

#include "DocumentTestUtil.h"
#include "imaging/RowRanges.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// A 300 x 200 canvas, a 50 x 20 layer at (10, 30), a canvas-size mask and a small mask.
void BuildTurnDocument(CZDDoc& doc)
{
    // Layer 0, the background, covers the whole 300 x 200 canvas at the origin.
    AddOwned(doc, PatternImage16(300, 200, 1), u"bg");
    AddOwned(doc, PatternImage16(50, 20, 2), u"layer");
    doc.layers[1]->x = 10;
    doc.layers[1]->y = 30;
    doc.selection = PatternPlane(300, 200, 3);
    auto full = std::make_unique<MaskItem>();
    full->plane = PatternPlane(300, 200, 4);
    doc.masks.push_back(std::move(full));
    auto small = std::make_unique<MaskItem>();
    small->plane = PatternPlane(7, 5, 5);
    small->x = 100;
    // At y -2 the small mask sticks out above the canvas, so turns and crops must handle a mask
    // only partly inside it.
    small->y = -2;
    doc.masks.push_back(std::move(small));
}

} // namespace

TEST(Geometry, ImageTurnsFollowTheirPixelMaps)
{
    ImageBuffer16 src = PatternImage16(3, 2);
    // from maps a result position to the source pixel it must hold; w and h are the result size
    // for the 3 x 2 source. For a right turn, result (0, 0) takes source (0, 1), the bottom-left
    // pixel.
    struct Case { const char* name; int (*op)(ImageBuffer16&); int w, h; std::function<std::pair<int, int>(int, int)> from; };
    const Case cases[] = {
        {"right", RotateImage16Right, 2, 3, [](int x, int y) { return std::pair{y, 2 - 1 - x}; }},
        {"left", RotateImage16Left, 2, 3, [](int x, int y) { return std::pair{3 - 1 - y, x}; }},
        {"horizontal", FlipImage16Horizontal, 3, 2, [](int x, int y) { return std::pair{2 - x, y}; }},
        {"vertical", FlipImage16Vertical, 3, 2, [](int x, int y) { return std::pair{x, 1 - y}; }},
    };
    for (const Case& c : cases) {
        ImageBuffer16 img;
        CopyImage16(img, src);
        // The operations return 1 on success and 0 on failure, as the empty buffer below shows.
        ASSERT_EQ(c.op(img), 1) << c.name;
        ASSERT_EQ(img.width, c.w) << c.name;
        ASSERT_EQ(img.height, c.h) << c.name;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                auto [sx, sy] = c.from(x, y);
                EXPECT_EQ(std::memcmp(PixelAt(img, x, y), PixelAt(src, sx, sy), 8), 0) << c.name << " " << x << "," << y;
            }
        FreeImageBuffer(img);
    }
    ImageBuffer16 empty;
    EXPECT_EQ(RotateImage16Right(empty), 0);

    ImageBuffer16 crop;
    CopyImage16(crop, src);
    // Corners given in reverse still give x 1 to 2 and y 0 to 1 inclusive, a 2 x 2 result whose
    // (0, 1) is source (1, 1).
    ASSERT_EQ(CropImage16(crop, ZDRect{2, 1, 1, 0}), 1) << "corners in any order, inclusive";
    EXPECT_EQ(crop.width, 2);
    EXPECT_EQ(crop.height, 2);
    EXPECT_EQ(std::memcmp(PixelAt(crop, 0, 1), PixelAt(src, 1, 1), 8), 0);
    // Clipping leaves only x 0 and y 0, a single pixel.
    ASSERT_EQ(CropImage16(crop, ZDRect{-5, -5, 0, 0}), 1) << "clipped to the image";
    EXPECT_EQ(crop.width, 1);
    // The rectangle misses the 1 x 1 image entirely.
    EXPECT_EQ(CropImage16(crop, ZDRect{5, 5, 9, 9}), 0);
    EXPECT_EQ(crop.width, 1) << "unchanged on failure";
    FreeImageBuffer(crop);
    FreeImageBuffer(src);
}

TEST(Geometry, QuarterTurnsOfEverySizeAndTileEdge)
{
    struct Size { int w, h; };
    // Single rows and columns, a square, and odd sizes around 32 and 64.
    const Size sizes[] = { {1, 1}, {1, 70}, {70, 1}, {32, 32}, {33, 31}, {65, 97}, {100, 64} };
    for (const Size sz : sizes) {
        for (bool right : { true, false }) {
            SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h) + (right ? " right" : " left"));
            // A right turn takes result (x, y) from source (y, h - 1 - x), a left turn from (w - 1
            // - y, x).
            auto from = [&](int x, int y) {
                return right ? std::pair{y, sz.h - 1 - x} : std::pair{sz.w - 1 - y, x};
            };
            ImageBuffer16 src = PatternImage16(sz.w, sz.h, 7), img;
            CopyImage16(img, src);
            ASSERT_EQ(right ? RotateImage16Right(img) : RotateImage16Left(img), 1);
            ASSERT_EQ(img.width, sz.h);
            ASSERT_EQ(img.height, sz.w);
            Plane8 plane = PatternPlane(sz.w, sz.h, 8), turned;
            CopyPlane8(turned, plane);
            ASSERT_EQ(right ? RotatePlane8Right(turned) : RotatePlane8Left(turned), 1);
            ASSERT_EQ(turned.width, sz.h);
            int wrong = 0;
            // The result is sz.h wide and sz.w high, so the turned plane is indexed with row width
            // sz.h and the source with sz.w.
            for (int y = 0; y < sz.w; ++y)
                for (int x = 0; x < sz.h; ++x) {
                    auto [sx, sy] = from(x, y);
                    // Mismatches are counted so one EXPECT reports them all.
                    wrong += std::memcmp(PixelAt(img, x, y), PixelAt(src, sx, sy), 8) != 0;
                    wrong += turned.data[size_t(y) * sz.h + x] != plane.data[size_t(sy) * sz.w + sx];
                }
            EXPECT_EQ(wrong, 0);
            FreeImageBuffer(src);
            FreeImageBuffer(img);
            FreePlane8(plane);
            FreePlane8(turned);
        }
    }
}

TEST(Geometry, DocumentRotationMovesLayersAndMasks)
{
    CZDDoc doc;
    BuildTurnDocument(doc);
    ASSERT_EQ(RotateDocumentRight(doc), 1);
    EXPECT_EQ(doc.width, 200);
    EXPECT_EQ(doc.height, 300);
    EXPECT_EQ(doc.layers[1]->pixels.width, 20);
    EXPECT_EQ(doc.layers[1]->pixels.height, 50);
    // A right turn sends a block at (x, y) of size w x h to (H - y - h, x): 200 - 30 - 20 = 150
    // and 10. The small mask likewise goes to x 197, y 100.
    EXPECT_EQ(doc.layers[1]->x, 150);
    EXPECT_EQ(doc.layers[1]->y, 10);
    EXPECT_EQ(doc.layers[0]->x, 0);
    EXPECT_EQ(doc.masks[0]->x, 0);
    EXPECT_EQ(doc.masks[0]->y, 0);
    EXPECT_EQ(doc.masks[1]->x, 200 - (-2) - 5);
    EXPECT_EQ(doc.masks[1]->y, 100);
    EXPECT_EQ(doc.selection.width, 200);
}

// Four quarter turns either way, or two mirrors, must give back every layer, mask, position and
// selection; each case starts from its own CopyFrom copy.
TEST(Geometry, FourTurnsEitherWayAndTwoMirrorsRestoreEverything)
{
    CZDDoc original;
    BuildTurnDocument(original);
    struct Case { const char* name; int (*op)(CZDDoc&); int times; };
    const Case cases[] = {
        {"right", RotateDocumentRight, 4},
        {"left", RotateDocumentLeft, 4},
        {"horizontal", FlipDocumentHorizontal, 2},
        {"vertical", FlipDocumentVertical, 2},
    };
    for (const Case& c : cases) {
        CZDDoc doc;
        ASSERT_EQ(doc.CopyFrom(original), 1);
        for (int i = 0; i < c.times; ++i)
            ASSERT_EQ(c.op(doc), 1) << c.name;
        EXPECT_EQ(doc.width, 300) << c.name;
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(SameImage(doc.layers[i]->pixels, original.layers[i]->pixels)) << c.name;
            EXPECT_EQ(doc.layers[i]->x, original.layers[i]->x) << c.name;
            EXPECT_EQ(doc.layers[i]->y, original.layers[i]->y) << c.name;
            EXPECT_TRUE(SamePlane(doc.masks[i]->plane, original.masks[i]->plane)) << c.name;
            EXPECT_EQ(doc.masks[i]->x, original.masks[i]->x) << c.name;
            EXPECT_EQ(doc.masks[i]->y, original.masks[i]->y) << c.name;
        }
        EXPECT_TRUE(SamePlane(doc.selection, original.selection)) << c.name;
    }
    // One mirror of a 10-wide layer at x 0 on a 100-wide canvas.
    CZDDoc doc;
    AddOwned(doc, PatternImage16(100, 10), u"bg");
    AddOwned(doc, PatternImage16(10, 10), u"l");
    doc.layers[1]->x = 0;
    ASSERT_EQ(FlipDocumentHorizontal(doc), 1);
    // A horizontal mirror sends x to width - x - layer width: 100 - 0 - 10 = 90.
    EXPECT_EQ(doc.layers[1]->x, 90);
}

TEST(Geometry, CropDocument)
{
    {
        CZDDoc doc;
        BuildTurnDocument(doc);
        // Reversed corners covering the whole canvas leave size and layers as they were.
        ASSERT_EQ(CropDocument(doc, ZDRect{299, 199, 0, 0}), 1);
        EXPECT_EQ(doc.width, 300);
        EXPECT_EQ(doc.LayerCount(), 2);
    }
    {
        // The layer spans x 10..59; a crop from x 59 overlaps it by one column: deleted.
        CZDDoc doc;
        BuildTurnDocument(doc);
        doc.current = 1;
        // Crop x 59 to 299 gives width 241. The small mask moves from x 100 to 41, and of its rows
        // -2 to 2 the two above the canvas are cut, leaving 3 rows at y 0.
        ASSERT_EQ(CropDocument(doc, ZDRect{59, 0, 299, 199}), 1);
        EXPECT_EQ(doc.LayerCount(), 1);
        EXPECT_EQ(doc.current, 0) << "the current layer index stays valid";
        EXPECT_EQ(doc.width, 241);
        EXPECT_EQ(doc.height, 200);
        ASSERT_EQ(doc.masks.size(), 2u);
        EXPECT_EQ(doc.masks[1]->x, 100 - 59);
        EXPECT_EQ(doc.masks[1]->plane.height, 3) << "rows above the canvas are cut";
        EXPECT_EQ(doc.masks[1]->y, 0);
    }
    {
        CZDDoc doc;
        BuildTurnDocument(doc);
        // Crop x 20 to 29, y 35 to 44 gives 10 x 10. The layer at (10, 30) is cut from its pixel
        // (10, 5) and lands at x 0; the small mask at x 100 to 106 is dropped.
        ASSERT_EQ(CropDocument(doc, ZDRect{20, 35, 29, 44}), 1);
        EXPECT_EQ(doc.width, 10);
        EXPECT_EQ(doc.layers[1]->x, 0);
        EXPECT_EQ(doc.layers[1]->pixels.width, 10);
        ImageBuffer16 expect = PatternImage16(50, 20, 2);
        EXPECT_EQ(std::memcmp(PixelAt(doc.layers[1]->pixels, 0, 0), PixelAt(expect, 10, 5), 8), 0);
        EXPECT_EQ(doc.masks.size(), 1u) << "the small mask lies outside";
        FreeImageBuffer(expect);
    }
    {
        // Beyond the canvas: clipped, so the canvas never outgrows the background.
        CZDDoc doc;
        BuildTurnDocument(doc);
        // x 250 to 400 clips to 250 to 299 and y 150 to 400 to 150 to 199, 50 pixels each way.
        ASSERT_EQ(CropDocument(doc, ZDRect{250, 150, 400, 400}), 1);
        EXPECT_EQ(doc.width, 50);
        EXPECT_EQ(doc.height, 50);
        EXPECT_EQ(doc.layers[0]->pixels.width, 50);
    }
    {
        CZDDoc doc;
        AddOwned(doc, PatternImage16(10, 10), u"bg");
        EXPECT_EQ(CropDocument(doc, ZDRect{3, 3, 3, 9}), 0) << "no layer left";
        EXPECT_EQ(doc.current, -1) << "no layer, no current layer";
        doc.selection = PatternPlane(10, 10);
        std::memset(doc.selection.data, 0, 100);
        doc.selection.data[0] = 255;
        CZDDoc fresh;
        AddOwned(fresh, PatternImage16(10, 10), u"bg");
        // Only pixel (0, 0) is selected; crop x 2 to 8 excludes it, so the cropped selection is
        // all zero.
        fresh.selection = PatternPlane(10, 10);
        std::memset(fresh.selection.data, 0, 100);
        fresh.selection.data[0] = 255;
        ASSERT_EQ(CropDocument(fresh, ZDRect{2, 2, 8, 8}), 1);
        EXPECT_EQ(fresh.selection.data, nullptr) << "an all-zero selection is dropped";
    }
}

TEST(Geometry, StoredMasksKeepFittingTheCanvasTheyFollow)
{
    // A mask stored for the canvas it was cut to can still be restored after the canvas changes
    // with it; one stored for another canvas stays refused.
    struct Case {
        const char* name;
        std::function<int(CZDDoc&)> change;
        int w, h;
    };
    // Crop x 5 to 104, y 0 to 149 gives 100 x 150; taking the resize back returns the canvas to
    // 300 x 200.
    const Case cases[] = {
        {"crop", [](CZDDoc& d) { return CropDocument(d, ZDRect{5, 0, 104, 149}); }, 100, 150},
        {"turn right", [](CZDDoc& d) { return RotateDocumentRight(d); }, 200, 300},
        {"turn left", [](CZDDoc& d) { return RotateDocumentLeft(d); }, 200, 300},
        {"mirror", [](CZDDoc& d) { return FlipDocumentHorizontal(d); }, 300, 200},
        {"canvas size", [](CZDDoc& d) { return ResizeCanvas(d, 320, 230, 10, 10, MakePixel64(1, 2, 3, 4)); }, 320, 230},
        {"canvas size taken back",
         [](CZDDoc& d) {
             CanvasRollback rollback;
             if (!ResizeCanvas(d, 320, 230, 10, 10, MakePixel64(1, 2, 3, 4), &rollback))
                 return 0;
             RollBackCanvas(d, rollback);
             return 1;
         },
         300, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZDDoc doc;
        BuildTurnDocument(doc);
        for (auto& m : doc.masks)
            m->storedWidth = 300, m->storedHeight = 200;
        auto stale = std::make_unique<MaskItem>();
        stale->plane = PatternPlane(40, 30, 6);
        // Stored for a 40 x 30 canvas, unlike the document's 300 x 200, and pushed last so the
        // check below can find it.
        stale->storedWidth = 40, stale->storedHeight = 30;
        doc.masks.push_back(std::move(stale));
        ASSERT_EQ(c.change(doc), 1);
        ASSERT_EQ(doc.width, c.w);
        ASSERT_EQ(doc.height, c.h);
        ASSERT_GE(doc.masks.size(), 2u);
        // Every mask but the last, the one stored for another canvas, must now record the new
        // canvas size.
        for (size_t i = 0; i + 1 < doc.masks.size(); ++i) {
            EXPECT_EQ(doc.masks[i]->storedWidth, doc.width) << i;
            EXPECT_EQ(doc.masks[i]->storedHeight, doc.height) << i;
        }
        EXPECT_EQ(doc.masks.back()->storedWidth, 40) << "a mask of another canvas stays as it was";
        EXPECT_EQ(doc.masks.back()->storedHeight, 30);
    }
}

TEST(Geometry, ResizeCanvasFillsAndMoves)
{
    CZDDoc doc;
    BuildTurnDocument(doc);
    const uint64_t fill = MakePixel64(1, 2, 3, 0xFFFF);
    // The old canvas is placed at offset (10, 10) on the new 320 x 230 one and the background
    // fills the rest; other layers and masks only shift, so layer x 10 becomes 20 and mask y -2
    // becomes 8.
    ASSERT_EQ(ResizeCanvas(doc, 320, 230, 10, 10, fill), 1);
    EXPECT_EQ(doc.width, 320);
    EXPECT_EQ(doc.layers[0]->x, 0);
    EXPECT_EQ(doc.layers[0]->pixels.width, 320);
    // (5, 5) lies in the border, so channel 2 holds 3 and channel 0 at (315, 220) holds 1, both
    // from the fill; old (0, 0) is now at (10, 10) and old (299, 199) at (309, 209).
    EXPECT_EQ(PixelAt(doc.layers[0]->pixels, 5, 5)[2], 3);
    EXPECT_EQ(PixelAt(doc.layers[0]->pixels, 315, 220)[0], 1);
    ImageBuffer16 old = PatternImage16(300, 200, 1);
    EXPECT_EQ(std::memcmp(PixelAt(doc.layers[0]->pixels, 10, 10), PixelAt(old, 0, 0), 8), 0);
    EXPECT_EQ(std::memcmp(PixelAt(doc.layers[0]->pixels, 309, 209), PixelAt(old, 299, 199), 8), 0);
    EXPECT_EQ(doc.layers[1]->x, 20);
    EXPECT_EQ(doc.masks[1]->y, 8);
    EXPECT_EQ(doc.selection.width, 320);
    EXPECT_EQ(doc.selection.data[0], 0);
    EXPECT_EQ(doc.modified, 1);
    // A zero width fails.
    EXPECT_EQ(ResizeCanvas(doc, 0, 5, 0, 0, fill), 0);
    // At the current size the offset is ignored.
    EXPECT_EQ(ResizeCanvas(doc, 320, 230, 99, 99, fill), 1);
    EXPECT_EQ(doc.layers[1]->x, 20) << "same size changes nothing";
    FreeImageBuffer(old);
}

TEST(Geometry, ResizeCanvasPlacesEveryPixelAsAPixelByPixelCopy)
{
    struct Case {
        int w, h, x, y;
        uint64_t fill;
        bool selection;
    };
    const Case cases[] = {
        {320, 230, 10, 10, MakePixel64(1, 2, 3, 0xFFFF), true},    // grown all round
        {200, 150, -40, -25, MakePixel64(0, 0, 0, 0), true},       // shrunk from the middle
        {350, 120, -30, 5, MakePixel64(0xFFFF, 0, 0x8000, 0x1234), true}, // wider, shorter
        {301, 200, 1, 0, MakePixel64(9, 9, 9, 9), true},           // one column on the left
        {300, 201, 0, 1, MakePixel64(7, 6, 5, 4), false},          // one row on top, no selection
        {310, 210, 400, 0, MakePixel64(5, 5, 5, 0xFFFF), true},    // the old picture off to the right
        {310, 210, -400, -300, MakePixel64(5, 5, 5, 0xFFFF), true}, // off to the top left
        {1, 1, -299, -199, MakePixel64(1, 1, 1, 1), true},         // only the last pixel kept
        {17, 333, -150, 20, MakePixel64(0xABCD, 0x1111, 0x2222, 0x3333), true}, // narrow and tall
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.x) + "," +
                     std::to_string(c.y));
        CZDDoc doc;
        BuildTurnDocument(doc);
        if (!c.selection) {
            FreePlane8(doc.selection);
            doc.selection = Plane8{};
        }
        ImageBuffer16 old = PatternImage16(300, 200, 1);
        Plane8 oldSel = PatternPlane(300, 200, 3);
        ASSERT_EQ(ResizeCanvas(doc, c.w, c.h, c.x, c.y, c.fill), 1);
        const ImageBuffer16& got = doc.layers[0]->pixels;
        ASSERT_EQ(got.width, c.w);
        ASSERT_EQ(got.height, c.h);
        // The fill is unpacked low channel first, to match the 8 bytes compared per pixel.
        const uint16_t fill[4] = {uint16_t(c.fill), uint16_t(c.fill >> 16), uint16_t(c.fill >> 32),
                                  uint16_t(c.fill >> 48)};
        int wrong = 0, wrongSel = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                // A result pixel takes old (x - offset, y - offset) when that lies inside 300 x
                // 200, else the fill, or 0 in the selection: for 1 x 1 at (-299, -199), (0, 0)
                // takes old (299, 199).
                const int sx = x - c.x, sy = y - c.y;
                const bool inside = sx >= 0 && sy >= 0 && sx < 300 && sy < 200;
                wrong += std::memcmp(PixelAt(got, x, y), inside ? PixelAt(old, sx, sy) : fill, 8) != 0;
                if (c.selection)
                    wrongSel += doc.selection.data[size_t(y) * c.w + x] !=
                                (inside ? oldSel.data[size_t(sy) * 300 + sx] : 0);
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(wrongSel, 0);
        EXPECT_EQ(doc.selection.data != nullptr, c.selection);
        if (c.selection) {
            EXPECT_EQ(doc.selection.width, c.w);
            EXPECT_EQ(doc.selection.height, c.h);
        }
        // The upper layer and the small mask only move by the offset.
        EXPECT_EQ(doc.layers[1]->x, 10 + c.x);
        EXPECT_EQ(doc.masks[1]->y, -2 + c.y);
        FreeImageBuffer(old);
        FreePlane8(oldSel);
    }
}

TEST(Geometry, ResizeCanvasRollsBackToTheSameDocument)
{
    struct Case {
        int w, h, x, y;
        bool selection;
    };
    for (const Case& c : {Case{320, 230, 10, 10, true}, Case{200, 150, -40, -25, true}, Case{310, 90, 400, -7, false},
                          Case{1, 1, 0, 0, true}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        CZDDoc doc;
        BuildTurnDocument(doc);
        if (!c.selection) {
            FreePlane8(doc.selection);
            doc.selection = Plane8{};
        }
        CZDDoc before;
        ASSERT_EQ(before.CopyFrom(doc), 1);
        // Kept to prove the roll back never reallocates the upper layer.
        const uint16_t* layerPixels = doc.layers[1]->pixels.data;
        CanvasRollback rollback;
        ASSERT_EQ(ResizeCanvas(doc, c.w, c.h, c.x, c.y, MakePixel64(1, 2, 3, 4), &rollback), 1);
        ASSERT_TRUE(rollback.held);
        ASSERT_EQ(doc.width, c.w);
        // Cleared so the check below shows that RollBackCanvas sets it.
        doc.modified = 0;
        // Restores size, background, offsets, selection and masks, and gives the held pixels back
        // to the document, leaving the rollback empty.
        RollBackCanvas(doc, rollback);
        EXPECT_FALSE(rollback.held);
        EXPECT_EQ(rollback.pixels.data, nullptr) << "the old picture went back to the document";
        EXPECT_EQ(doc.modified, 1) << "the views redraw the old picture";
        EXPECT_EQ(doc.width, 300);
        EXPECT_EQ(doc.height, 200);
        EXPECT_TRUE(SameImage(doc.layers[0]->pixels, before.layers[0]->pixels));
        EXPECT_EQ(doc.layers[1]->pixels.data, layerPixels) << "upper layers are never copied";
        EXPECT_EQ(doc.layers[1]->x, 10);
        EXPECT_EQ(doc.layers[1]->y, 30);
        EXPECT_TRUE(SamePlane(doc.selection, before.selection));
        ASSERT_EQ(doc.masks.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(doc.masks[i]->x, before.masks[i]->x) << i;
            EXPECT_EQ(doc.masks[i]->y, before.masks[i]->y) << i;
            EXPECT_TRUE(SamePlane(doc.masks[i]->plane, before.masks[i]->plane)) << i;
        }
        // The rollback is no longer held, so nothing changes.
        RollBackCanvas(doc, rollback);
        EXPECT_TRUE(SameImage(doc.layers[0]->pixels, before.layers[0]->pixels)) << "a second roll back does nothing";
    }
    CZDDoc doc;
    BuildTurnDocument(doc);
    CanvasRollback rollback;
    // Resizing to the current size changes nothing, so there is nothing to hold.
    ASSERT_EQ(ResizeCanvas(doc, 300, 200, 5, 5, 0, &rollback), 1);
    EXPECT_FALSE(rollback.held) << "the same size holds nothing to take back";
    RollBackCanvas(doc, rollback);
    EXPECT_EQ(doc.layers[1]->x, 10);
}

TEST(Geometry, QuadCrop)
{
    CZDDoc doc;
    AddOwned(doc, PatternImage16(20, 12), u"bg");
    doc.selection = PatternPlane(20, 12);
    doc.masks.push_back(std::make_unique<MaskItem>());
    QuadCrop q;
    // Corners in the order top-left, top-right, bottom-left, bottom-right; a 4 x 10 quad is
    // refused and the document keeps its width.
    const int32_t tiny[4][2] = {{0, 0}, {4, 0}, {0, 10}, {4, 10}};
    EXPECT_EQ(q.ApplyToDocument(doc, tiny), 0);
    EXPECT_EQ(doc.width, 20);

    // The whole image as the quadrilateral: integer positions give the source pixels back.
    const int32_t whole[4][2] = {{0, 0}, {20, 0}, {0, 12}, {20, 12}};
    ImageBuffer16 src = PatternImage16(20, 12);
    ASSERT_EQ(q.ApplyToDocument(doc, whole), 1);
    EXPECT_EQ(doc.width, 20);
    EXPECT_EQ(doc.height, 12);
    EXPECT_EQ(q.outputWidth, 20);
    // Only the interior, away from the last columns and rows, is compared; colours must match the
    // source and alpha becomes opaque.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 18; ++x) {
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(PixelAt(doc.layers[0]->pixels, x, y)[c], PixelAt(src, x, y)[c]) << x << "," << y;
            EXPECT_EQ(PixelAt(doc.layers[0]->pixels, x, y)[3], 0xFFFF);
        }
    // The crop drops the selection and every mask.
    EXPECT_EQ(doc.selection.data, nullptr);
    EXPECT_TRUE(doc.masks.empty());

    CZDDoc one;
    AddOwned(one, PatternImage16(1, 30), u"thin");
    const int32_t tall[4][2] = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
    EXPECT_EQ(q.ApplyToDocument(one, tall), 0) << "a source narrower than 2 pixels";
    FreeImageBuffer(src);
}

TEST(Geometry, PolygonFill)
{
    Plane8 plane;
    AllocPlane8(plane, 12, 12);
    const PolygonPoint tri[] = {{1, 1}, {10, 1}, {1, 10}, {1, 1}};
    // Returns 0 on success; the polygon must be closed, its last point equal to its first.
    ASSERT_EQ(FillPolygonMask(tri, 4, plane), 0);
    EXPECT_EQ(plane.data[3 * 12 + 3], 255) << "interior";
    EXPECT_EQ(plane.data[11 * 12 + 11], 0) << "outside";
    EXPECT_EQ(plane.data[0], 0);
    int partial = 0;
    for (int i = 0; i < 144; ++i) {
        const int v = plane.data[i];
        if (v != 0 && v != 255) {
            // Partial coverage is 28 k + 3 for k of 9 samples inside, so 9 gives 255.
            EXPECT_EQ((v - 3) % 28, 0) << v;
            ++partial;
        }
    }
    EXPECT_GT(partial, 5) << "edges get intermediate coverage";
    // Three points leave the triangle open, and the open list ends away from its start: both fail,
    // as does a plane with no data.
    EXPECT_EQ(FillPolygonMask(tri, 3, plane), kFillPolygonFailed);
    const PolygonPoint open[] = {{1, 1}, {10, 1}, {1, 10}, {2, 2}};
    EXPECT_EQ(FillPolygonMask(open, 4, plane), kFillPolygonFailed);
    // Points far outside the plane are clipped, not written.
    const PolygonPoint big[] = {{-50, -50}, {500, -50}, {500, 500}, {-50, 500}, {-50, -50}};
    ASSERT_EQ(FillPolygonMask(big, 5, plane), 0);
    EXPECT_EQ(plane.data[5 * 12 + 5], 255);
    Plane8 none;
    EXPECT_EQ(FillPolygonMask(tri, 4, none), kFillPolygonFailed);
    FreePlane8(plane);
}

TEST(Geometry, PolygonCoverageOfASquare)
{
    // Square with corners (2, 2) and (6, 6): samples at -0.33, 0 and +0.33 of each pixel; a
    // crossing at or left of a sample counts, an edge covers its upper end but not its lower.
    Plane8 plane;
    AllocPlane8(plane, 9, 9);
    const PolygonPoint square[] = {{2, 2}, {6, 2}, {6, 6}, {2, 6}, {2, 2}};
    ASSERT_EQ(FillPolygonMask(square, 5, plane), 0);
    struct Cell { int x, y, inside; };
    const Cell cells[] = {
        {4, 4, 9}, {3, 3, 9},              // interior
        {2, 4, 6}, {6, 4, 3},              // left edge, right edge
        {4, 2, 6}, {4, 6, 3},              // top edge, bottom edge
        {2, 2, 4}, {6, 2, 2}, {2, 6, 2}, {6, 6, 1}, // corners
        {1, 4, 0}, {7, 4, 0}, {4, 1, 0}, {4, 7, 0}, {0, 0, 0},
    };
    for (const Cell& c : cells) {
        // 0 and 9 samples map to 0 and 255; the rest to 28 k + 3.
        const int want = c.inside == 0 ? 0 : c.inside == 9 ? 255 : 28 * c.inside + 3;
        EXPECT_EQ(plane.data[c.y * 9 + c.x], want) << c.x << "," << c.y;
    }
    FreePlane8(plane);
}

namespace {

// Range runners standing in for the helpers: every row its own range on its own thread, in
// reverse order; and one that leaves the last range undone, as a cancelled band does.
bool RowsOnThreads(int rows, int64_t, RowRangeFn fn, void* context)
{
    std::vector<std::thread> threads;
    std::atomic<bool> ok{true};
    for (int y = rows - 1; y >= 0; --y)
        threads.emplace_back([&, y] { ok = fn(context, y, y + 1) && ok; });
    for (auto& t : threads)
        t.join();
    return ok;
}

// Runs rows 0 to rows - 2 as one range and reports failure; with a single row nothing runs.
bool LastRangeSkipped(int rows, int64_t, RowRangeFn fn, void* context)
{
    if (rows > 1)
        fn(context, 0, rows - 1);
    return false;
}

// The destructor puts the default runner back, even when an ASSERT leaves the test early inside
// the scope.
struct RunnerScope {
    explicit RunnerScope(RowRangeRunner r) { SetRowRangeRunner(r); }
    ~RunnerScope() { SetRowRangeRunner(nullptr); }
};

} // namespace

// Each turn is done once normally and once through RowsOnThreads; the bytes must be identical.
TEST(Geometry, QuarterTurnsSplitIntoRangesGiveTheSameBytes)
{
    struct Size { int w, h; };
    const Size sizes[] = { {1, 1}, {33, 31}, {65, 97}, {100, 64} };
    for (const Size sz : sizes) {
        for (bool right : { true, false }) {
            SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h) + (right ? " right" : " left"));
            ImageBuffer16 plain = PatternImage16(sz.w, sz.h, 9), split;
            CopyImage16(split, plain);
            Plane8 plainPlane = PatternPlane(sz.w, sz.h, 10), splitPlane;
            CopyPlane8(splitPlane, plainPlane);
            ASSERT_EQ(right ? RotateImage16Right(plain) : RotateImage16Left(plain), 1);
            ASSERT_EQ(right ? RotatePlane8Right(plainPlane) : RotatePlane8Left(plainPlane), 1);
            {
                RunnerScope scope(&RowsOnThreads);
                ASSERT_EQ(right ? RotateImage16Right(split) : RotateImage16Left(split), 1);
                ASSERT_EQ(right ? RotatePlane8Right(splitPlane) : RotatePlane8Left(splitPlane), 1);
            }
            ASSERT_EQ(split.width, plain.width);
            ASSERT_EQ(split.height, plain.height);
            EXPECT_EQ(std::memcmp(split.data, plain.data, plain.byteSize), 0);
            EXPECT_EQ(std::memcmp(splitPlane.data, plainPlane.data, plainPlane.byteSize), 0);
            FreeImageBuffer(plain);
            FreeImageBuffer(split);
            FreePlane8(plainPlane);
            FreePlane8(splitPlane);
        }
    }
}

TEST(Geometry, CanvasResizeSplitIntoRangesGivesTheSameDocument)
{
    struct Case {
        int w, h, x, y;
    };
    // Grown, shrunk, moved off to the right, and cut down to a single pixel.
    const Case cases[] = {{320, 230, 10, 10}, {200, 150, -40, -25}, {310, 210, 400, 0}, {1, 1, -299, -199}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        CZDDoc plain, split;
        BuildTurnDocument(plain);
        BuildTurnDocument(split);
        const uint64_t fill = MakePixel64(0x1234, 0x5678, 0x9ABC, 0xDEF0);
        ASSERT_EQ(ResizeCanvas(plain, c.w, c.h, c.x, c.y, fill), 1);
        {
            RunnerScope scope(&RowsOnThreads);
            ASSERT_EQ(ResizeCanvas(split, c.w, c.h, c.x, c.y, fill), 1);
        }
        const ImageBuffer16 &a = plain.layers[0]->pixels, &b = split.layers[0]->pixels;
        ASSERT_EQ(b.width, a.width);
        ASSERT_EQ(b.height, a.height);
        EXPECT_EQ(std::memcmp(a.data, b.data, a.byteSize), 0);
        ASSERT_TRUE(plain.selection.data && split.selection.data);
        EXPECT_EQ(std::memcmp(plain.selection.data, split.selection.data, plain.selection.byteSize), 0);
        EXPECT_EQ(split.layers[1]->x, plain.layers[1]->x);
        EXPECT_EQ(split.masks[1]->y, plain.masks[1]->y);
    }
    // A range that did not run leaves the document as it was.
    CZDDoc doc, before;
    BuildTurnDocument(doc);
    BuildTurnDocument(before);
    CanvasRollback rollback;
    {
        RunnerScope scope(&LastRangeSkipped);
        // The failed run returns 0, holds no rollback and leaves size, pixels, selection and
        // offsets as they were.
        EXPECT_EQ(ResizeCanvas(doc, 320, 230, 10, 10, 0, &rollback), 0);
    }
    EXPECT_FALSE(rollback.held);
    ASSERT_EQ(doc.width, before.width);
    ASSERT_EQ(doc.height, before.height);
    ASSERT_EQ(doc.layers[0]->pixels.width, before.layers[0]->pixels.width);
    EXPECT_EQ(std::memcmp(doc.layers[0]->pixels.data, before.layers[0]->pixels.data, before.layers[0]->pixels.byteSize), 0);
    EXPECT_EQ(std::memcmp(doc.selection.data, before.selection.data, before.selection.byteSize), 0);
    EXPECT_EQ(doc.layers[1]->x, before.layers[1]->x);
    EXPECT_EQ(doc.masks[1]->y, before.masks[1]->y);
}

TEST(Geometry, ATurnWhoseRangesDidNotAllRunLeavesThePictureAsItWas)
{
    ImageBuffer16 img = PatternImage16(70, 40, 11), before;
    CopyImage16(before, img);
    {
        RunnerScope scope(&LastRangeSkipped);
        // The turn reports failure and the image keeps its 70 x 40 size and every byte.
        EXPECT_EQ(RotateImage16Right(img), 0);
    }
    ASSERT_EQ(img.width, 70);
    ASSERT_EQ(img.height, 40);
    EXPECT_EQ(std::memcmp(img.data, before.data, before.byteSize), 0);
    FreeImageBuffer(img);
    FreeImageBuffer(before);
}
