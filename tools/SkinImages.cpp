// The generator's pictures. Sizes and frame layouts are what the widgets cut and index; the
// drawing is ours.
#include "tools/SkinImages.h"

#include "tools/SkinGlyphs.h"

#include "imaging/ImageCodec/ImageLoad.h"
#include "platform/FileSystem.h"
#include "platform/Font.h"
#include "platform/Path.h"

#include <algorithm>
#include <cmath>

namespace tools {

namespace {

// ---- the pictures ----------------------------------------------------------------------------

void DrawFrame(SkinCanvas& c)
{
    // Dialog and window frame: a dark title band (the dialog lightens it towards the top),
    // the body, a one-pixel lighter edge. It is tiled with corners kept and the middle bands
    // repeated, and a 96-pixel picture's top corner reaches row 30: the whole title bar stays in
    // the corner, the repeated band is plain body.
    float w = float(c.Width()), h = float(c.Height());
    // The body fill goes first over the whole rounded shape; the title band and the edges below
    // are painted over it, so this order sets what stays visible.
    c.FillRoundRect(0, 0, w, h, 4, kPanel);
    // The max of two signed distances is the intersection of the rounded rectangle and the
    // half-plane y <= 28, so only rows above 28 take the title colour while keeping the rounded
    // top corners. For example, at (48, 40) the value y - 28 = 12 is positive, so that point stays
    // body.
    c.FillDistance([&](float x, float y) { return std::max(RoundRectDistance(x, y, 0, 0, w, h, 4), y - 28.f); },
                   kTitle);
    // A one-pixel rule in row 28, just under the title, inset by one pixel at each side. The outer
    // stroke is drawn after it, so the stroke covers the columns at x = 0 and x = w.
    c.FillRoundRect(1, 28, w - 1, 29, 0, kEdgeSoft);
    // The outline comes last so it lies on top of every fill at the border.
    c.StrokeRoundRect(0, 0, w, h, 4, 1, kEdge);
}

void DrawButtonFace(SkinCanvas& c)
{
    // The button takes only the red byte, as the alpha of its face colour scaled by the hover
    // level (about a quarter at rest up to nearly twice when pressed): a faint plate with a
    // clearer rim keeps the light caption readable at every level.
    float w = float(c.Width()), h = float(c.Height());
    // The plate alpha of 0.17 and the rim alpha of 0.47 are the two coverage levels that the hover
    // scaling multiplies. The rim is therefore always about 2.8 times as strong as the plate.
    c.FillRoundRect(0, 0, w, h, 4, Grey(255, 0.17f));
    c.StrokeRoundRect(0, 0, w, h, 4, 1, Grey(255, 0.47f));
    // ToMask runs after both shapes, so the conversion sees the finished plate and rim together.
    c.ToMask();
}

void DrawRoundFrame(SkinCanvas& c)
{
    float w = float(c.Width()), h = float(c.Height());
    // The body is slightly translucent at alpha 0.92 and is outlined in the shared edge colour.
    c.FillRoundRect(0, 0, w, h, 4, WithAlpha(kPanelLight, 0.92f));
    c.StrokeRoundRect(0, 0, w, h, 4, 1, kEdge);
}

void DrawTabTitleBackground(SkinCanvas& c)
{
    float w = float(c.Width()), h = float(c.Height());
    c.FillRoundRect(0, 0, w, h, 4, Colour(0x3C3C3C));
    // A 2-pixel accent bar along the bottom, inset 6 pixels from each side. At the 32-pixel width
    // in the table it spans x 6 to 26 and rows h-3 to h-1.
    c.FillRoundRect(6, h - 3, w - 6, h - 1, 1, kAccent);
}

void DrawMainTabFrame(SkinCanvas& c)
{
    float w = float(c.Width()), h = float(c.Height());
    c.FillRoundRect(0, 0, w, h, 4, Colour(0x232323));
    // The outline is drawn after the fill so it stays on top at the corners.
    c.StrokeRoundRect(0, 0, w, h, 4, 1, kEdgeSoft);
}

void DrawScrollBar(SkinCanvas& c)
{
    // The bar's background, tiled from its middle: a plain track with a rule at its left edge
    // (in the corner columns), the thumb is the bar's own drawing.
    float w = float(c.Width()), h = float(c.Height());
    // A radius of 0 gives square corners, so every row of the middle band is identical when the
    // picture is tiled vertically.
    c.FillRoundRect(0, 0, w, h, 0, Colour(0x1E1E1E));
    // The one-pixel rule sits in column 0, along the left edge of the 17-pixel width.
    c.FillRoundRect(0, 0, 1, h, 0, Colour(0x2E2E2E));
}

// Glyph i is centred horizontally in its frame at i * frameWidth + frameWidth / 2 and vertically
// on the canvas. For example, with frameWidth 20 the glyph '5' is centred at x = 110. The loop
// count of 11 matches the 11 characters of the string, and the table entry must give the canvas 11
// frames.
void DrawDigits(SkinCanvas& c, int frameWidth, int pixelHeight)
{
    const char16_t* glyphs = u"0123456789+";
    for (int i = 0; i < 11; ++i)
        c.DrawText(std::u16string(1, glyphs[i]), i * frameWidth + frameWidth / 2.f, c.Height() / 2.f, pixelHeight, 700,
                   Grey(255));
    // Conversion runs once, after all 11 glyphs are drawn.
    c.ToMask();
}
// The 20-pixel frame and 26-pixel text suit the digi.png entry, which is 11 * 20 wide, 27 high and
// uses frameWidth 20.
void DrawDigitStrip(SkinCanvas& c) { DrawDigits(c, 20, 26); }

void DrawSmallDigits(SkinCanvas& c)
{
    // A 4 x 7 pixel font: too small for outlines, so drawn pixel by pixel.
    static const char* const kFont[11][7] = {
        {".##.", "#..#", "#..#", "#..#", "#..#", "#..#", ".##."}, {"..#.", ".##.", "..#.", "..#.", "..#.", "..#.", ".###"},
        {".##.", "#..#", "...#", "..#.", ".#..", "#...", "####"}, {"###.", "...#", "...#", ".##.", "...#", "...#", "###."},
        {"..#.", ".##.", "#.#.", "#.#.", "####", "..#.", "..#."}, {"####", "#...", "###.", "...#", "...#", "#..#", ".##."},
        {".##.", "#...", "###.", "#..#", "#..#", "#..#", ".##."}, {"####", "...#", "..#.", "..#.", ".#..", ".#..", ".#.."},
        {".##.", "#..#", "#..#", ".##.", "#..#", "#..#", ".##."}, {".##.", "#..#", "#..#", ".###", "...#", "...#", ".##."},
        {"....", "....", ".#..", "###.", ".#..", "....", "...."},
    };
    // Each glyph cell is 5 pixels wide: 4 ink columns and one blank column. Rows are shifted down
    // by one, so the 7 rows fill rows 1 to 7 of the 9-pixel image, with a blank row above and
    // below. For example, a '#' at column 2, row 0 of glyph 3 fills the unit square x 17 to 18, y
    // 1 to 2.
    for (int i = 0; i < 11; ++i)
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 4; ++x)
                if (kFont[i][y][x] == '#')
                    c.FillRoundRect(float(i * 5 + x), float(y + 1), float(i * 5 + x + 1), float(y + 2), 0, Grey(255));
    // Conversion runs after every pixel of every glyph is set.
    c.ToMask();
}

void DrawCheckBoxes(SkinCanvas& c)
{
    // Frame i encodes its state in two bits: bit 0 means checked and bit 1 means disabled. The
    // order is therefore unchecked, checked, disabled unchecked, disabled checked.
    for (int i = 0; i < 4; ++i) {
        bool checked = i & 1, disabled = i & 2;
        // Each 14-pixel box sits 3 pixels inside its 20-pixel frame. For example, frame 3 starts
        // at x = 63.
        float x = i * 20.f + 3, y = 3;
        if (checked) {
            c.FillRoundRect(x, y, x + 14, y + 14, 3, disabled ? Colour(0x4A4A4A) : kAccent);
            // A checked box is filled and then carries the check glyph, with dimmer colours when
            // disabled.
            GlyphCheck(c, x, y, 14, disabled ? Colour(0x8C8C8C) : kWhite);
        } else {
            c.FillRoundRect(x, y, x + 14, y + 14, 3, Colour(disabled ? 0x262626 : 0x1E1E1E));
            // An unchecked box gets only a dark fill and a grey rim, and has no glyph.
            c.StrokeRoundRect(x, y, x + 14, y + 14, 3, kStroke, disabled ? Colour(0x4A4A4A) : Colour(0x9A9A9A));
        }
    }
}

void DrawRadios(SkinCanvas& c)
{
    for (int i = 0; i < 4; ++i) {
        // Radios use the same bit layout as the checkboxes: bit 0 means checked and bit 1 means
        // disabled.
        bool checked = i & 1, disabled = i & 2;
        // Each circle is centred in its 20-pixel frame, at x = i * 20 + 10.
        float cx = i * 20.f + 10, cy = 10;
        c.FillCircle(cx, cy, 7, Colour(disabled ? 0x262626 : 0x1E1E1E));
        // The rim colour is chosen in this order: disabled wins over checked, and checked wins
        // over plain.
        c.StrokeCircle(cx, cy, 6.25f, kStroke, disabled ? Colour(0x4A4A4A) : checked ? kAccent : Colour(0x9A9A9A));
        // Only checked frames get the inner dot, of radius 3.2.
        if (checked)
            c.FillCircle(cx, cy, 3.2f, disabled ? Colour(0x8C8C8C) : kAccent);
    }
}

void DrawExpand(SkinCanvas& c)
{
    GlyphChevron(c, 0, 0, 16, 0, Colour(0xB4B4B4));
    // The two 16-pixel frames differ only in GlyphChevron's fifth argument.
    GlyphChevron(c, 16, 0, 16, 1, Colour(0xB4B4B4));
}

void DrawIndicators(SkinCanvas& c)
{
    // at(i) is the left edge of 12-pixel frame i. Frame 9 starts at 108, which matches the 10 * 12
    // width of indicator.png.
    auto at = [](int i) { return float(i * 12); };
    // 0: curve point, 1: ring marker, 2: square marker and handle, 3: range marker (up arrow),
    // 4: small diamond, 5: shift handle, 6: sub-menu arrow, 7: check mark (inked), 8: bullet,
    // 9: panel item frame.
    c.FillCircle(at(0) + 6, 6, 4, kWhite);
    // The one-pixel dark ring is drawn over the white dot at the same radius.
    c.StrokeCircle(at(0) + 6, 6, 4, 1, Colour(0x202020));
    c.StrokeCircle(at(1) + 6, 6, 4, 2, kWhite);
    // The ring marker pairs a 2-pixel white ring with a thinner dark ring just outside it.
    c.StrokeCircle(at(1) + 6, 6, 5.5f, 1, Colour(0x202020));
    c.FillRoundRect(at(2) + 2, 2, at(2) + 10, 10, 1, kWhite);
    c.StrokeRoundRect(at(2) + 2, 2, at(2) + 10, 10, 1, 1, Colour(0x202020));
    // The range marker is an accent triangle that points up, with its apex at y 1.5 and its base
    // at 10.5.
    c.FillPolygon({{at(3) + 6, 1.5f}, {at(3) + 11, 10.5f}, {at(3) + 1, 10.5f}}, kAccent);
    c.FillPolygon({{at(4) + 6, 2}, {at(4) + 10, 6}, {at(4) + 6, 10}, {at(4) + 2, 6}}, kGlyph);
    c.FillRoundRect(at(5) + 1, 1, at(5) + 11, 11, 2, Colour(0xC8C8C8));
    c.StrokeRoundRect(at(5) + 1, 1, at(5) + 11, 11, 2, 1, Colour(0x505050));
    // The sub-menu arrow and the check mark are inked through their red byte in the menu's
    // own colours: white coverage.
    GlyphChevron(c, at(6), 0, 12, 0, Grey(255));
    GlyphCheck(c, at(7), 0, 12, Grey(255), 1.6f);
    // Mask conversion is limited to columns 72 to 96, which are frames 6 and 7. The bullet and the
    // panel item frame are drawn afterwards, at 96 and 108, so they keep their colour.
    c.ToMaskColumns(int(at(6)), int(at(8)));
    c.FillCircle(at(8) + 6, 6, 2.2f, kGlyph);
    // The panel item frame is tiled from its middle: square corners keep the band plain.
    c.FillRoundRect(at(9), 0, at(9) + 12, 12, 0, Colour(0x363636));
    // Square corners keep every row and column of the middle identical when the frame is tiled.
    c.StrokeRoundRect(at(9), 0, at(9) + 12, 12, 0, 1, Colour(0x4C4C4C));
}

// The album menu's own icon files, 16 x 16 line glyphs in dark grey: the menus are light.
void MenuGlyph(SkinCanvas& c, int i, float x, Rgba col)
{
    // Every menu glyph is 16 pixels square and drawn from the top row. Indexes outside 0 to 4
    // reach the default case and draw nothing.
    float s = 16, y = 0;
    switch (i) {
    case 0: GlyphRotate(c, x, y, s, col, false); break; // undo
    case 1: GlyphRotate(c, x, y, s, col, true); break;  // redo
    case 2:                                             // cut
        // The cut glyph is two rings with lines crossing above them.
        c.StrokeCircle(x + 5, y + 12, 2.2f, 1.2f, col);
        c.StrokeCircle(x + 11, y + 12, 2.2f, 1.2f, col);
        c.StrokeLine({{x + 6.5f, y + 10}, {x + 11, y + 2}}, 1.2f, col);
        c.StrokeLine({{x + 9.5f, y + 10}, {x + 5, y + 2}}, 1.2f, col);
        break;
    case 3: // copy
        c.StrokeRoundRect(x + 2.5f, y + 2.5f, x + 10, y + 11, 1.5f, 1.2f, col);
        c.StrokeRoundRect(x + 6, y + 5.5f, x + 13.5f, y + 14, 1.5f, 1.2f, col);
        break;
    case 4: // paste
        c.StrokeRoundRect(x + 3, y + 3, x + 13, y + 14.5f, 1.5f, 1.2f, col);
        c.FillRoundRect(x + 5.5f, y + 1.5f, x + 10.5f, y + 4.5f, 1, col);
        break;
    default: break;
    }
}

// The editor's menus index "menuicon.png" by meaning: 1 barrel distortion, 2 free crop,
// 3 image size, 4 shape, 5 crop, 6 automatic levels, 7 automatic contrast, 8 visual exposure,
// 9 spot metering and click colour, 10 film, 11 curves, 12 colour curves, 13 tone, 14 noise
// reduction, 15 skin, 16 starlight, 17 gradient, 18 defog, 19 filters, 20 smart erase,
// 21 diffuse; 0 a photo, 22 and 23 the two turns; 24 save, 25 print, 26 undo, 27 redo,
// 28 apply to other photos.
void AdjustGlyph(SkinCanvas& c, int i, float x, Rgba col)
{
    // 1.2 is the common stroke width; some shapes pass 1 or kStroke instead.
    const float w = 1.2f;
    // The lambda samples steps + 1 points from (x0, y0) to (x1, y1) and pushes each one along the
    // unit normal (-(y1-y0), x1-x0) by bulge * 4t(1-t). That offset is 0 at both ends and exactly
    // bulge at the midpoint. For example, going from (3, 2.5) to (3, 13.5) the normal is (-1, 0),
    // so a bulge of 2.6 moves the midpoint to x = 0.4.
    auto curve = [&](float x0, float y0, float x1, float y1, float bulge, int steps = 12) {
        std::vector<PointF> p;
        for (int k = 0; k <= steps; ++k) {
            float t = float(k) / steps;
            float nx = -(y1 - y0), ny = x1 - x0, len = std::hypot(nx, ny);
            float b = bulge * 4 * t * (1 - t);
            p.push_back({x0 + (x1 - x0) * t + nx / len * b, y0 + (y1 - y0) * t + ny / len * b});
        }
        return p;
    };
    // The switch is indexed by the meanings in the list above. Any index past 27 falls to the
    // default picture.
    switch (i) {
    case 0: // photo
        c.StrokeRoundRect(x + 1.5f, 2.5f, x + 14.5f, 13.5f, 1.5f, w, col);
        c.StrokeLine({{x + 3, 12}, {x + 7, 7}, {x + 10, 10}, {x + 11.5f, 8.5f}, {x + 13.5f, 11}}, w, col);
        c.FillCircle(x + 11, 5.5f, 1.3f, col);
        break;
    case 1: // barrel distortion
        c.StrokeLine(curve(x + 3, 2.5f, x + 3, 13.5f, 2.6f), w, col);
        // A bulge of -2.6 on the same downward normal (-1, 0) pushes this side right, to about x +
        // 15.6. Both sides therefore bow outward into a barrel.
        c.StrokeLine(curve(x + 13, 2.5f, x + 13, 13.5f, -2.6f), w, col);
        c.StrokeLine({{x + 3, 2.5f}, {x + 13, 2.5f}}, w, col);
        c.StrokeLine({{x + 3, 13.5f}, {x + 13, 13.5f}}, w, col);
        break;
    case 2: // free crop
        c.StrokeLine({{x + 3, 6}, {x + 7, 2.5f}, {x + 13, 4}, {x + 12, 10}, {x + 7, 13.5f}, {x + 2.5f, 10}, {x + 3, 6}}, w,
                     col);
        break;
    case 3: // image size
        c.StrokeRoundRect(x + 1.5f, 1.5f, x + 14.5f, 14.5f, 1, w, col);
        c.StrokeRoundRect(x + 1.5f, 8, x + 8, 14.5f, 1, w, col);
        c.StrokeLine({{x + 8, 8}, {x + 12.5f, 3.5f}}, w, col);
        c.StrokeLine({{x + 9.5f, 3.5f}, {x + 12.5f, 3.5f}, {x + 12.5f, 6.5f}}, w, col);
        break;
    case 4: // shape
        for (int k = 0; k < 3; ++k)
            c.StrokeLine(curve(x + 2, 4.f + k * 4, x + 14, 4.f + k * 4, k == 1 ? 2.5f : 1.2f), w, col);
        break;
    case 5: // crop
        c.StrokeLine({{x + 4.5f, 1.5f}, {x + 4.5f, 11.5f}, {x + 14.5f, 11.5f}}, kStroke, col);
        // Two L shapes, offset by 3 pixels, overlap to form the crop corners.
        c.StrokeLine({{x + 1.5f, 4.5f}, {x + 11.5f, 4.5f}, {x + 11.5f, 14.5f}}, kStroke, col);
        break;
    case 6: // automatic levels: a histogram
        for (int k = 0; k < 5; ++k) {
            const float heights[] = {4, 9, 12, 7, 3};
            // The bars are 1.8 wide and 2.6 apart, rising from a baseline at 14. For example, bar
            // 2 with height 12 spans y 2 to 14 and x + 7.2 to x + 9.
            c.FillRoundRect(x + 2 + k * 2.6f, 14 - heights[k], x + 3.8f + k * 2.6f, 14, 0.4f, col);
        }
        break;
    case 7: // automatic contrast
        c.StrokeCircle(x + 8, 8, 6, w, col);
        // The max with px - x - 8 keeps only the left half of the disc inside the ring. The lambda
        // captures x by value.
        c.FillDistance([=](float px, float py) { return std::max(std::hypot(px - x - 8, py - 8) - 6, px - x - 8); }, col);
        break;
    case 8: // visual: an eye
        c.StrokeLine(curve(x + 1.5f, 8, x + 14.5f, 8, 4.5f), w, col);
        // With the (0, 1) normal, +4.5 bends the lower lid to y 12.5 and -4.5 bends the upper lid
        // to y 3.5.
        c.StrokeLine(curve(x + 1.5f, 8, x + 14.5f, 8, -4.5f), w, col);
        c.FillCircle(x + 8, 8, 2.2f, col);
        break;
    case 9: // spot: a target
        c.StrokeCircle(x + 8, 8, 5, w, col);
        // Each tick runs from the frame edge into the ring of radius 5, which spans 3 to 13.
        c.StrokeLine({{x + 8, 1}, {x + 8, 5}}, w, col);
        c.StrokeLine({{x + 8, 11}, {x + 8, 15}}, w, col);
        c.StrokeLine({{x + 1, 8}, {x + 5, 8}}, w, col);
        c.StrokeLine({{x + 11, 8}, {x + 15, 8}}, w, col);
        break;
    case 10: // film
        c.StrokeRoundRect(x + 2.5f, 1.5f, x + 13.5f, 14.5f, 1, w, col);
        for (int k = 0; k < 4; ++k) {
            // Sprocket holes are 1.4-pixel squares at y 3, 6, 9 and 12, on both sides of the
            // strip.
            c.FillRoundRect(x + 3.6f, 3 + k * 3, x + 5, 4.4f + k * 3, 0.2f, col);
            c.FillRoundRect(x + 11, 3 + k * 3, x + 12.4f, 4.4f + k * 3, 0.2f, col);
        }
        break;
    case 11: // curves
    case 12: // colour curves
        c.StrokeLine({{x + 2, 1.5f}, {x + 2, 14}, {x + 14.5f, 14}}, 1, col);
        c.StrokeLine({{x + 3, 13}, {x + 6, 11}, {x + 8, 8}, {x + 10, 5}, {x + 14, 3}}, w, col);
        // Index 12 reuses the axes and curve of 11 and adds three dots near points on the curve.
        // The dots use fixed colours, not col.
        if (i == 12) {
            c.FillCircle(x + 6, 11, 1.6f, Colour(0xC4524C));
            c.FillCircle(x + 8.5f, 7.5f, 1.6f, Colour(0x4CA05A));
            c.FillCircle(x + 11.5f, 4, 1.6f, Colour(0x4682C8));
        }
        break;
    case 13: // tone: a drop
        c.FillDistance(
            [=](float px, float py) {
                float d = std::hypot(px - x - 8, py - 10) - 4.2f;
                float tri = std::max(std::fabs(px - x - 8) * 0.9f - (py - 2) * 0.45f, py - 10);
                // The drop is the union (min) of a disc of radius 4.2 at (8, 10) and a wedge. The
                // wedge holds where |dx| <= (py - 2) / 2 and is clipped to rows 2 to 10. At py =
                // 10 its half-width is 4, just inside the disc's 4.2.
                return std::min(d, std::max(tri, 2.f - py));
            },
            col);
        break;
    case 14: // noise reduction
        for (int k = 0; k < 9; ++k)
            c.FillCircle(x + 3.5f + (k % 3) * 4.5f, 3.5f + (k / 3) * 4.5f, k % 2 ? 0.8f : 1.4f, col);
        break;
    case 15: // skin: a face
        c.StrokeCircle(x + 8, 8, 6, w, col);
        c.FillCircle(x + 6, 6.5f, 0.9f, col);
        c.FillCircle(x + 10, 6.5f, 0.9f, col);
        // The mouth uses 8 steps and a positive bulge, so it bends downward into a smile.
        c.StrokeLine(curve(x + 5.5f, 10, x + 10.5f, 10, 1.4f, 8), 1, col);
        break;
    case 16: // starlight
        // An eight-point star with tips at 1 and 15 on each axis and inner corners 1.3 pixels from
        // the centre lines.
        c.FillPolygon({{x + 8, 1}, {x + 9.3f, 6.7f}, {x + 15, 8}, {x + 9.3f, 9.3f}, {x + 8, 15}, {x + 6.7f, 9.3f}, {x + 1, 8},
                       {x + 6.7f, 6.7f}},
                      col);
        break;
    case 17: // gradient
        c.StrokeRoundRect(x + 1.5f, 3.5f, x + 14.5f, 12.5f, 1, 1, col);
        for (int k = 0; k < 11; ++k)
            c.FillRoundRect(x + 2.5f + k, 4.5f, x + 3.5f + k, 11.5f, 0, WithAlpha(col, 1.f - k / 11.f));
        break;
    case 18: // defog
        for (int k = 0; k < 3; ++k) {
            std::vector<PointF> wave;
            for (int t = 0; t <= 12; ++t)
                wave.push_back({x + 2 + t, 4.f + k * 4 + std::sin(t * 0.9f) * 1.1f});
            c.StrokeLine(wave, w, col);
        }
        break;
    case 19: // filters
        c.StrokeCircle(x + 6, 6, 3.8f, 1, col);
        c.StrokeCircle(x + 10, 6, 3.8f, 1, col);
        c.StrokeCircle(x + 8, 10, 3.8f, 1, col);
        break;
    case 20: // smart erase: an eraser
        c.StrokeLine({{x + 2, 10}, {x + 8, 4}, {x + 13, 9}, {x + 7, 15}, {x + 2, 10}}, w, col);
        c.StrokeLine({{x + 5, 7}, {x + 10, 12}}, w, col);
        break;
    case 21: // diffuse
        for (int k = 0; k < 12; ++k) {
            // The angles step 0.52 radians, so the 12 dots cover 5.72 radians, just short of a
            // full turn. The radii cycle through 2, 4 and 6. For example, k = 11 sits at angle
            // 5.72 with radius 6.
            float a = k * 0.52f, r = 2.f + (k % 3) * 2.f;
            c.FillCircle(x + 8 + std::cos(a) * r, 8 + std::sin(a) * r, 0.9f, col);
        }
        break;
    case 22: GlyphRotate(c, x, 0, 16, col, false); break;
    // These call GlyphRotate with the same arguments that MenuGlyph uses for 0 and 1, so frames 22
    // and 26 match, and so do frames 23 and 27.
    case 23: GlyphRotate(c, x, 0, 16, col, true); break;
    case 24: // save: a disk
        c.StrokeRoundRect(x + 2, 2, x + 14, 14, 1.5f, w, col);
        c.FillRoundRect(x + 5, 2.5f, x + 11, 6, 0.5f, col);
        c.StrokeRoundRect(x + 4.5f, 9, x + 11.5f, 14, 0.5f, 1, col);
        break;
    case 25: // print: a printer
        c.StrokeRoundRect(x + 1.5f, 6, x + 14.5f, 12, 1.5f, w, col);
        c.StrokeLine({{x + 4.5f, 6}, {x + 4.5f, 2}, {x + 11.5f, 2}, {x + 11.5f, 6}}, w, col);
        c.FillRoundRect(x + 4.5f, 10, x + 11.5f, 14.5f, 0.5f, col);
        break;
    case 26: MenuGlyph(c, 0, x, col); break; // undo
    case 27: MenuGlyph(c, 1, x, col); break; // redo
    // The default case serves index 28 and any larger index.
    default: // apply to other photos: sheets and an arrow
        c.StrokeRoundRect(x + 1.5f, 4.5f, x + 7.5f, 12.5f, 1, 1, col);
        c.StrokeRoundRect(x + 9.5f, 2.5f, x + 14.5f, 8.5f, 1, 1, col);
        c.StrokeRoundRect(x + 9.5f, 9.5f, x + 14.5f, 14.5f, 1, 1, col);
        c.StrokeLine({{x + 6, 8.5f}, {x + 9, 8.5f}}, 1, col);
        break;
    }
}
// 29 frames, indexes 0 to 28. This count sets both the loop and menuicon.png's width of 29 * 16 =
// 464.
constexpr int kMenuIcons = 29;

void DrawMenuIcons(SkinCanvas& c)
{
    // Frame i starts at i * 16, and every glyph uses the dark colour for light menus.
    for (int i = 0; i < kMenuIcons; ++i)
        AdjustGlyph(c, i, i * 16.f, kGlyphDark);
}

void DrawPanelButtons(SkinCanvas& c)
{
    // Backgrounds of panel items: plain, hovered, pressed, selected.
    const Rgba fills[] = {WithAlpha(kPanelLight, 0.0f), Colour(0x363636), Colour(0x2C2C2C), WithAlpha(kAccent, 0.35f)};
    for (int i = 0; i < 4; ++i) {
        float x = i * 40.f;
        c.FillRoundRect(x + 1, 1, x + 39, 39, 4, fills[i]);
        // Frame 0 also gets no outline. Only the selected frame, 3, gets an accent rim.
        if (i > 0)
            c.StrokeRoundRect(x + 1, 1, x + 39, 39, 4, 1, i == 3 ? kAccent : kEdge);
    }
}

void DrawMessageIcons(SkinCanvas& c)
{
    // Information, question, warning, error; 64 x 64 each.
    c.FillCircle(32, 32, 22, kAccent);
    c.DrawText(u"i", 32, 32, 30, 700, kWhite);
    c.FillCircle(96, 32, 22, kAccent);
    c.DrawText(u"?", 96, 32, 30, 700, kWhite);
    c.FillDistance(
        [](float x, float y) {
            // A rounded triangle: the polygon's distance approximated by its three edges.
            const PointF p[3] = {{160, 10}, {184, 52}, {136, 52}};
            // -1e9 serves as the starting value for the running max.
            float d = -1e9f;
            for (int i = 0; i < 3; ++i) {
                PointF a = p[i], b = p[(i + 1) % 3];
                // (b.y - a.y, a.x - b.x) points out of this clockwise-on-screen triangle, so each
                // edge gives a signed distance that is negative inside. The max over the three
                // edges is negative only inside all three. For example, at (160, 38) the edges
                // give about -13.9, -14 and -13.9, and the max minus 2 is about -15.9.
                float nx = b.y - a.y, ny = a.x - b.x, len = std::hypot(nx, ny);
                d = std::max(d, ((x - a.x) * nx + (y - a.y) * ny) / len);
            }
            // Subtracting 2 moves every edge 2 pixels outward.
            return d - 2.f;
        },
        kAmber);
    // The mark is centred at y 37 rather than 32, lower in the triangle where it is wider.
    c.DrawText(u"!", 160, 37, 26, 700, Colour(0x1E1E1E));
    c.FillCircle(224, 32, 22, kRed);
    // Two 3-pixel diagonals, 12 pixels long, cross at the circle's centre (224, 32).
    c.StrokeLine({{218, 26}, {230, 38}}, 3, kWhite);
    c.StrokeLine({{230, 26}, {218, 38}}, 3, kWhite);
}

void DrawTip(SkinCanvas& c)
{
    float w = float(c.Width()), h = float(c.Height());
    c.FillRoundRect(0, 0, w, h, 4, WithAlpha(Colour(0x303030), 0.96f));
    // The outline is drawn over the fill at the same radius.
    c.StrokeRoundRect(0, 0, w, h, 4, 1, Colour(0x5A5A5A));
}

void DrawTipPoint(SkinCanvas& c)
{
    float w = float(c.Width()), h = float(c.Height());
    // The triangle points down, with its apex at the bottom centre.
    c.FillPolygon({{0, 0}, {w, 0}, {w / 2, h}}, WithAlpha(Colour(0x303030), 0.96f));
    // Only the two slanted sides are stroked; the top edge has none.
    c.StrokeLine({{0.5f, 0}, {w / 2, h - 0.7f}, {w - 0.5f, 0}}, 1, Colour(0x5A5A5A));
}

void DrawKeyboard(SkinCanvas& c)
{
    c.StrokeRoundRect(1.5f, 3.5f, 14.5f, 12.5f, 2, 1.2f, kAccent);
    for (int k = 0; k < 4; ++k)
        c.FillRoundRect(3.5f + k * 2.5f, 6, 4.7f + k * 2.5f, 7.2f, 0, kAccent);
    // Four key dots in a row, with a wider bar below them.
    c.FillRoundRect(5, 9, 11, 10.2f, 0, kAccent);
}

void DrawSliderBar(SkinCanvas& c)
{
    float w = float(c.Width()), h = float(c.Height());
    // A 5-pixel track, centred vertically and inset 2 pixels at each end. At the table's height of
    // 12 it spans y 3.5 to 8.5.
    c.FillRoundRect(2, h / 2 - 2.5f, w - 2, h / 2 + 2.5f, 2.5f, Colour(0x1A1A1A));
    c.StrokeRoundRect(2, h / 2 - 2.5f, w - 2, h / 2 + 2.5f, 2.5f, 1, Colour(0x4A4A4A));
}

void DrawSliderThumb(SkinCanvas& c)
{
    float w = float(c.Width()), h = float(c.Height());
    c.FillRoundRect(1, 1, w - 1, h - 1, 3, Colour(0xC8C8C8));
    c.StrokeRoundRect(1, 1, w - 1, h - 1, 3, 1, Colour(0x5A5A5A));
    // A centre grip line, 5 pixels in from the top and bottom. At height 20 it spans y 5 to 15.
    c.StrokeLine({{w / 2, 5}, {w / 2, h - 5}}, 1, Colour(0x8C8C8C));
}

void DrawPencil(SkinCanvas& c)
{
    c.StrokeLine({{12.5f, 3.5f}, {4.5f, 11.5f}}, 2.6f, kGlyph);
    // The tip triangle sits at the lower-left end of the thick body line.
    c.FillPolygon({{3, 13}, {3.5f, 10.5f}, {5.5f, 12.5f}}, kGlyph);
}

void DrawAppIcon(SkinCanvas& c)
{
    // An aperture-like ring in the accent: the program's own mark.
    float s = float(c.Width());
    // The sizes scale with the width. At 16 pixels the ring's radius is about 6.1, its width about
    // 1.8, and the dot's radius about 2.2.
    c.StrokeCircle(s / 2, s / 2, s * 0.38f, s * 0.11f, kAccent);
    c.FillCircle(s / 2, s / 2, s * 0.14f, kGlyph);
}

void DrawTitle(SkinCanvas& c)
{
    // The main window's title image: the mark and the program's name.
    c.StrokeCircle(16, 17, 8, 2, kAccent);
    c.FillCircle(16, 17, 3, kGlyph);
    // The name shares the mark's centre row at y 17 within the 32-pixel height.
    c.DrawText(u"Zendra", 62, 17, 15, 700, kGlyph);
}

void DrawAbout(SkinCanvas& c)
{
    float w = float(c.Width()), h = float(c.Height());
    c.FillRoundRect(0, 0, w, h, 6, Colour(0x202020));
    // max with 120 - y keeps only rows at or below 120. For example, at y = 100 the value is 20,
    // so that point keeps the darker top colour.
    c.FillDistance([&](float x, float y) { return std::max(RoundRectDistance(x, y, 0, 0, w, h, 6), 120.f - y); },
                   Colour(0x262626));
    c.StrokeRoundRect(0, 0, w, h, 6, 1, kEdge);
    // The ring and the dot repeat the app mark at a larger size.
    c.StrokeCircle(110, 150, 52, 12, kAccent);
    c.FillCircle(110, 150, 18, kGlyph);
    c.DrawText(u"Zendra", 330, 140, 56, 700, kGlyph);
    c.DrawText(u"photo organiser and editor", 330, 200, 16, 400, Colour(0x9A9A9A));
}

void DrawPicViewTools(SkinCanvas& c)
{
    // 28-pixel frames; the picture view uses 0 zoom in, 1 zoom out, 3 real size and 4 best fit;
    // 2 compare and 5 rotate serve the other panes.
    for (int i = 0; i < 6; ++i) {
        // Each 20-pixel glyph is inset 4 pixels within its 28-pixel frame.
        float x = i * 28.f + 4, s = 20;
        switch (i) {
        case 0: GlyphMagnifier(c, x, 4, s, kGlyph, 1); break;
        case 1: GlyphMagnifier(c, x, 4, s, kGlyph, -1); break;
        case 2:
            c.StrokeRoundRect(x + 2, 7, x + 18, 21, 2, kStroke, kGlyph);
            c.StrokeLine({{x + 10, 5}, {x + 10, 23}}, kStroke, kGlyph);
            break;
        // The label is centred on the glyph area at x + 10.
        case 3: c.DrawText(u"1:1", x + 10, 14, 10, 700, kGlyph); break;
        case 4:
            c.StrokeRoundRect(x + 3, 7, x + 17, 21, 2, kStroke, kGlyph);
            c.StrokeLine({{x + 6, 12}, {x + 6, 10}, {x + 8, 10}}, 1.2f, kGlyph);
            c.StrokeLine({{x + 14, 16}, {x + 14, 18}, {x + 12, 18}}, 1.2f, kGlyph);
            break;
        // The default case is frame 5.
        default: GlyphRotate(c, x, 4, s, kGlyph, true); break;
        }
    }
}

// Kind is fixed at compile time, so each instantiation is a separate function that fits
// SkinImage's plain draw pointer, which carries no argument.
template <int Kind>
void DrawButtonIcon(SkinCanvas& c)
{
    // Every entry that uses this template is square, so the width serves as the size.
    float s = float(c.Width());
    switch (Kind) {
    case 0: GlyphClose(c, 0, 0, s, kGlyph); break;
    case 1: // maximise
        c.StrokeRoundRect(s * 0.25f, s * 0.25f, s * 0.75f, s * 0.75f, 1, 1.2f, kGlyph);
        break;
    case 2: // restore
        c.StrokeRoundRect(s * 0.22f, s * 0.36f, s * 0.64f, s * 0.78f, 1, 1.2f, kGlyph);
        c.StrokeLine({{s * 0.36f, s * 0.36f}, {s * 0.36f, s * 0.22f}, {s * 0.78f, s * 0.22f}, {s * 0.78f, s * 0.64f},
                      {s * 0.64f, s * 0.64f}},
                     1.2f, kGlyph);
        break;
    // The minimise bar is one line at 60% of the height.
    case 3: c.StrokeLine({{s * 0.25f, s * 0.6f}, {s * 0.75f, s * 0.6f}}, kStroke, kGlyph); break; // minimise
    case 4: GlyphChevron(c, 0, 0, s, 2, kGlyph); break;                                          // left
    case 5: GlyphChevron(c, 0, 0, s, 0, kGlyph); break;                                          // right
    case 6: GlyphPlus(c, 0, 0, s, kGlyph); break;                                                 // add
    case 7: GlyphPlus(c, 0, 0, s, kGlyph, false); break;                                          // sub
    case 8:                                                                                        // help
        c.StrokeCircle(s / 2, s / 2, s * 0.38f, 1.2f, kGlyph);
        // The text size is truncated: 0.6 * 16 gives 9.
        c.DrawText(u"?", s / 2, s / 2, int(s * 0.6f), 700, kGlyph);
        break;
    default: break;
    }
}

template <int Index>
void DrawMenuIconFile(SkinCanvas& c)
{
    // These separate menu files draw the same glyphs as MenuGlyph's indexes 0 to 4, in the same
    // dark colour.
    MenuGlyph(c, Index, 0, kGlyphDark);
}

} // namespace

namespace {

std::vector<SkinImage> FrameSkinImages()
{
    // Fields are in order: name, width, height, frameWidth, basic, skin, draw. A strip's width is
    // its frame count times frameWidth, and 0 marks a single picture.
    return {
        // Loaded by the UI resources at start (basic folder).
        {u"frame.png", 96, 96, 0, true, true, DrawFrame},
        {u"btn.png", 24, 24, 0, true, true, DrawButtonFace},
        {u"roundframe.png", 24, 24, 0, true, true, DrawRoundFrame},
        {u"tabtitlebk.png", 32, 24, 0, true, true, DrawTabTitleBackground},
        {u"scrollbar.png", 17, 32, 0, true, true, DrawScrollBar},
        {u"digi.png", 11 * 20, 27, 20, true, true, DrawDigitStrip},
        {u"smalldigi.png", 11 * 5, 9, 5, true, true, DrawSmallDigits},
        {u"checkbox.png", 4 * 20, 20, 20, true, true, DrawCheckBoxes},
        {u"expand.png", 2 * 16, 16, 16, true, true, DrawExpand},
        {u"ratio.png", 4 * 20, 20, 20, true, true, DrawRadios},
        {u"indicator.png", 10 * 12, 12, 12, true, true, DrawIndicators},
        {u"menuicon.png", kMenuIcons * 16, 16, 16, true, true, DrawMenuIcons},
        {u"mpanel.png", 4 * 40, 40, 40, true, true, DrawPanelButtons},
        // Loaded by widgets.
        {u"defwndicon.png", 16, 16, 0, true, true, DrawAppIcon},
        {u"close.png", 19, 19, 0, true, true, DrawButtonIcon<0>},
        {u"maximal.png", 16, 16, 0, true, true, DrawButtonIcon<1>},
        {u"restore.png", 16, 16, 0, true, true, DrawButtonIcon<2>},
        {u"minimal.png", 16, 16, 0, true, true, DrawButtonIcon<3>},
        {u"left.png", 16, 16, 0, true, true, DrawButtonIcon<4>},
        {u"right.png", 16, 16, 0, true, true, DrawButtonIcon<5>},
        {u"add.png", 12, 12, 0, true, true, DrawButtonIcon<6>},
        {u"sub.png", 12, 12, 0, true, true, DrawButtonIcon<7>},
        {u"help.png", 16, 16, 0, true, true, DrawButtonIcon<8>},
        {u"tip.png", 32, 32, 0, true, true, DrawTip},
        {u"tippoint.png", 12, 6, 0, true, true, DrawTipPoint},
        {u"kbd.png", 16, 16, 0, true, true, DrawKeyboard},
        {u"sliderbar.png", 64, 12, 0, true, true, DrawSliderBar},
        {u"slider.png", 12, 20, 0, true, true, DrawSliderThumb},
        {u"propedit.png", 16, 16, 0, true, true, DrawPencil},
        {u"picviewtool.png", 6 * 28, 28, 28, true, true, DrawPicViewTools},
        {u"menuundo.png", 16, 16, 0, true, true, DrawMenuIconFile<0>},
        {u"menuredo.png", 16, 16, 0, true, true, DrawMenuIconFile<1>},
        {u"menucut.png", 16, 16, 0, true, true, DrawMenuIconFile<2>},
        {u"menucopy.png", 16, 16, 0, true, true, DrawMenuIconFile<3>},
        {u"menupaste.png", 16, 16, 0, true, true, DrawMenuIconFile<4>},
        // Looked for in the skin folder only.
        {u"messagebox.png", 4 * 64, 64, 64, false, true, DrawMessageIcons},
        {u"maintabframe.png", 64, 64, 0, false, true, DrawMainTabFrame},
        {u"title.png", 120, 32, 0, false, true, DrawTitle},
        {u"about.png", 560, 320, 0, false, true, DrawAbout},
    };
}

} // namespace

const std::vector<SkinImage>& SkinImages()
{
    // Each part of the program draws its pictures in a file of its own.
    static const std::vector<SkinImage> images = [] {
        // The frame list comes first and the parts follow in the listed order. Indexes into the
        // result follow that concatenation.
        std::vector<SkinImage> all = FrameSkinImages();
        // The static is built once, on the first call; later calls return the same vector.
        for (const auto* list : {&EditorSkinImages(), &DialogSkinImages(), &AlbumSkinImages(), &BatchSkinImages(),
                                  &VariantSkinImages(), &FilterSkinImages(), &SampleSkinImages()})
            all.insert(all.end(), list->begin(), list->end());
        return all;
    }();
    return images;
}

bool RenderSkinImage(const SkinImage& image, ImageBuffer8& out)
{
    // The canvas takes its size from the entry, and the draw function paints it.
    SkinCanvas canvas(image.width, image.height);
    image.draw(canvas);
    // The result is ToImage's success flag.
    return canvas.ToImage(out);
}

bool BuildContactSheet(const std::vector<std::pair<std::u16string, const ImageBuffer8*>>& images, ImageBuffer8& out)
{
    // One row per picture: its name, then the picture at scales 1, 1.5 and 2 (nearest
    // neighbour, as the window enlarges its tiles), on the dark chrome and on a light patch.
    constexpr int kMargin = 8, kLabel = 150, kGap = 16;
    // If the font cannot be created, labels are skipped and the pictures are still drawn.
    std::shared_ptr<platform::Font> font = platform::Font::Create({u"DejaVu Sans", -12, 400, false});
    int width = 0, height = kMargin;
    // The first pass only sizes the sheet. For a 24 x 24 picture the row is 158 + 40 + 52 + 64 +
    // 32 = 346 wide and max(16, 48) + 8 = 56 high.
    for (const auto& item : images) {
        const ImageBuffer8& im = *item.second;
        int row = kLabel + kMargin;
        for (int k = 2; k <= 4; ++k)
            row += im.width * k / 2 + kGap;
        row += im.width + kMargin; // the light patch at scale 1
        width = std::max(width, row);
        height += std::max(16, im.height * 2) + kMargin;
    }
    // On allocation failure nothing is drawn and false is returned.
    if (!AllocImage8(out, width, height))
        return false;
    // Every pixel starts as opaque grey 0x22, the same as the dark background used by put.
    for (uint32_t i = 0; i < out.pixelCount; ++i) {
        out.data[i * 4 + 0] = out.data[i * 4 + 1] = out.data[i * 4 + 2] = 0x22;
        out.data[i * 4 + 3] = 255;
    }
    // put blends a source pixel over a flat grey with rounding; pixels outside the sheet are
    // dropped. For example, red 255 at alpha 128 over 0x22 gives (32640 + 4318 + 127) / 255 = 145.
    // The output alpha stays 255.
    auto put = [&](int x, int y, const uint8_t* src, int bgGrey) {
        if (x < 0 || y < 0 || x >= out.width || y >= out.height)
            return;
        uint8_t* d = out.data + (size_t(y) * out.width + x) * 4;
        int a = src[3];
        for (int ch = 0; ch < 3; ++ch)
            d[ch] = uint8_t((src[ch] * a + bgGrey * (255 - a) + 127) / 255);
    };
    int y = kMargin;
    for (const auto& [name, image] : images) {
        const ImageBuffer8& im = *image;
        if (font) {
            // The view shares the sheet's buffer with a row stride of width * 4.
            platform::BitmapView view{out.data, out.width, out.height, out.width * 4};
            font->DrawText(view, kMargin, y, name, 0xB4B4B4);
        }
        int x = kLabel;
        for (int k = 2; k <= 4; ++k) {
            // k = 2, 3 and 4 give scales 1, 1.5 and 2. Sizes truncate: a 17-pixel width at k = 3
            // gives 25.
            int w = im.width * k / 2, h = im.height * k / 2;
            for (int yy = 0; yy < h; ++yy)
                for (int xx = 0; xx < w; ++xx)
                    put(x + xx, y + yy, im.data + (size_t(yy * 2 / k) * im.width + xx * 2 / k) * 4, 0x22);
            x += w + kGap;
        }
        // The light patch is made only by blending against 0xEB inside the picture's rectangle,
        // after the three scaled copies.
        for (int yy = 0; yy < im.height; ++yy) {
            for (int xx = 0; xx < im.width; ++xx)
                put(x + xx, y + yy, im.data + (size_t(yy) * im.width + xx) * 4, 0xEB);
        }
        // This uses the same row height as the sizing pass, so the rows fit the allocated height.
        y += std::max(16, im.height * 2) + kMargin;
    }
    return true;
}

bool WriteSkinFolders(const std::u16string& programFolder, std::string& error)
{
    std::u16string basic = platform::JoinPath(programFolder, u"basic");
    std::u16string skin = platform::JoinPath(programFolder, u"skin");
    // Both folders must exist before any drawing starts.
    if (!platform::CreateFolders(basic) || !platform::CreateFolders(skin)) {
        error = "cannot create the basic and skin folders";
        return false;
    }
    // The buffers outlive the loop because the sheet keeps pointers into them. The vector is sized
    // once and never grows, so those pointers stay valid.
    std::vector<ImageBuffer8> rendered(SkinImages().size());
    std::vector<std::pair<std::u16string, const ImageBuffer8*>> sheet;
    bool ok = true;
    // A draw failure breaks out at once. A write failure still adds the picture to the sheet, but
    // the loop condition stops before the next picture.
    for (size_t i = 0; i < SkinImages().size() && ok; ++i) {
        const SkinImage& s = SkinImages()[i];
        if (!RenderSkinImage(s, rendered[i])) {
            error = "cannot draw " + platform::Utf16ToUtf8(s.name);
            ok = false;
            break;
        }
        // Both flags are checked for each picture, so a failed basic write still lets the skin
        // write go ahead. error keeps the last message.
        for (const auto& [wanted, folder] : {std::pair{s.inBasic, &basic}, std::pair{s.inSkin, &skin}})
            if (wanted && !CodecSaveImage8(rendered[i], platform::JoinPath(*folder, s.name).c_str(), true)) {
                error = "cannot write " + platform::Utf16ToUtf8(s.name);
                ok = false;
            }
        sheet.push_back({s.name, &rendered[i]});
    }
    ImageBuffer8 contact;
    // The contact sheet is built and saved only when every picture succeeded.
    if (ok && (!BuildContactSheet(sheet, contact) ||
               !CodecSaveImage8(contact, platform::JoinPath(programFolder, u"contact-sheet.png").c_str(), false))) {
        error = "cannot write the contact sheet";
        ok = false;
    }
    // The sheet and all rendered buffers are freed on both success and failure before returning.
    FreeImageBuffer(contact);
    for (ImageBuffer8& im : rendered)
        FreeImageBuffer(im);
    return ok;
}

} // namespace tools
