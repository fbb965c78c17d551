// The pictures of the save, batch, print and 3D dialogs, in the generator's shared look (SkinGlyphs.h).
#include "tools/SkinGlyphs.h"
#include "tools/SkinImages.h"

namespace tools {

namespace {

// ---- save panel ----

// "save.png", 48-pixel frames: 0 project (stacked layers), 1 JPEG (a photo), 2 PNG (a
// chequered, see-through sheet), 3 save back (an arrow back into the photo), 4 other formats.
void DrawSaveIcons(SkinCanvas& c)
{
    const float w = 2.f;
    for (int i = 0; i < 5; ++i) {
        const float x = i * 48.f;
        switch (i) {
        case 0: // three stacked layers
            for (int k = 2; k >= 0; --k) {
                const float o = k * 6.f;
                c.FillRoundRect(x + 8 + o, 26 - o, x + 30 + o, 42 - o, 2, k == 0 ? WithAlpha(kAccent, 0.9f) : kPanel);
                c.StrokeRoundRect(x + 8 + o, 26 - o, x + 30 + o, 42 - o, 2, w, kGlyph);
            }
            break;
        case 1: // a photo: frame, hills and a sun
            c.StrokeRoundRect(x + 6, 10, x + 42, 38, 3, w, kGlyph);
            c.FillPolygon({{x + 8, 36}, {x + 20, 22}, {x + 28, 30}, {x + 33, 25}, {x + 40, 36}}, WithAlpha(kAccent, 0.9f));
            c.FillCircle(x + 33, 17, 3.5f, kAmber);
            break;
        case 2: // a see-through sheet
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k)
                    if ((r + k) % 2 == 0)
                        c.FillRoundRect(x + 8 + k * 8, 8 + r * 8, x + 16 + k * 8, 16 + r * 8, 0, WithAlpha(kGlyph, 0.35f));
            c.StrokeRoundRect(x + 8, 8, x + 40, 40, 2, w, kGlyph);
            c.FillCircle(x + 24, 24, 8, WithAlpha(kAccent, 0.85f));
            break;
        case 3: // back into the photo: a frame and a curved arrow ending in it
            c.StrokeRoundRect(x + 18, 14, x + 42, 38, 3, w, kGlyph);
            c.StrokeLine({{x + 6, 20}, {x + 8, 30}, {x + 14, 34}, {x + 24, 32}}, w + 0.5f, kAccent);
            c.FillPolygon({{x + 22, 26}, {x + 30, 31}, {x + 23, 37}}, kAccent);
            break;
        default: // other formats: three small sheets fanned out
            for (int k = 0; k < 3; ++k) {
                const float o = k * 7.f;
                c.FillRoundRect(x + 8 + o, 8 + o, x + 26 + o, 30 + o, 2, kPanel);
                c.StrokeRoundRect(x + 8 + o, 8 + o, x + 26 + o, 30 + o, 2, w, k == 2 ? kAccent : kGlyph);
            }
            c.StrokeLine({{x + 26, 34}, {x + 36, 34}}, 1.2f, kGlyph);
            c.StrokeLine({{x + 26, 38}, {x + 32, 38}}, 1.2f, kGlyph);
            break;
        }
    }
}

// "include.png": the bracket between the tiles and the preset list, a chevron pointing at the
// list.
void DrawIncludeMark(SkinCanvas& c)
{
    c.StrokeLine({{3, 4}, {10, 4}, {10, 50}, {17, 60}, {10, 70}, {10, 116}, {3, 116}}, 2.f, WithAlpha(kGlyph, 0.9f));
}

// ---- batch print ----

// A sheet of paper, 16-pixel frame at x.
void Sheet(SkinCanvas& c, float x, float left, float top, float right, float bottom, Rgba fill = kPanel)
{
    c.FillRoundRect(x + left, top, x + right, bottom, 1, fill);
    c.StrokeRoundRect(x + left, top, x + right, bottom, 1, 1.2f, kGlyph);
}

void Plus(SkinCanvas& c, float cx, float cy, Rgba colour)
{
    c.FillCircle(cx, cy, 4.2f, kPanel);
    c.StrokeLine({{cx - 3, cy}, {cx + 3, cy}}, 1.6f, colour);
    c.StrokeLine({{cx, cy - 3}, {cx, cy + 3}}, 1.6f, colour);
}

// "batchprint.png", 16-pixel frames: 0 add photos, 1 remove a copy, 2 add a copy, 3 add a copy
// to every photo, 4 save the size, 5 a turned sheet, 6 crop marks, 7 delete the size, 8 next
// sheet, 9 previous sheet, 10 add a whole-sheet copy.
void DrawBatchPrintIcons(SkinCanvas& c)
{
    for (int i = 0; i < 11; ++i) {
        const float x = i * 16.f;
        switch (i) {
        case 0: // a photo and a plus
            c.StrokeRoundRect(x + 1.5f, 4.5f, x + 11.5f, 13.5f, 1.5f, 1.2f, kGlyph);
            c.FillPolygon({{x + 2.5f, 12.5f}, {x + 6, 8}, {x + 8, 10.5f}, {x + 9.5f, 9}, {x + 10.5f, 12.5f}},
                          WithAlpha(kAccent, 0.9f));
            Plus(c, x + 11.5f, 4.5f, kAccent);
            break;
        case 1: // a sheet and a minus
            Sheet(c, x, 2.5f, 1.5f, 10.5f, 13.5f);
            c.FillCircle(x + 11.5f, 11.5f, 4.2f, kPanel);
            c.StrokeLine({{x + 8.5f, 11.5f}, {x + 14.5f, 11.5f}}, 1.6f, kRed);
            break;
        case 2: // a sheet and a plus
            Sheet(c, x, 2.5f, 1.5f, 10.5f, 13.5f);
            Plus(c, x + 11.5f, 11.5f, kAccent);
            break;
        case 3: // stacked sheets and a plus
            Sheet(c, x, 4.5f, 0.5f, 11.5f, 10.5f);
            Sheet(c, x, 1.5f, 3.5f, 8.5f, 13.5f);
            Plus(c, x + 11.5f, 11.5f, kAccent);
            break;
        case 4: // a sheet going down into a tray
            Sheet(c, x, 4.5f, 0.5f, 11.5f, 8.5f);
            c.StrokeLine({{x + 8, 6}, {x + 8, 11}}, 1.4f, kAccent);
            c.FillPolygon({{x + 5.5f, 9.5f}, {x + 10.5f, 9.5f}, {x + 8, 12.5f}}, kAccent);
            c.StrokeLine({{x + 2, 11}, {x + 2, 14.5f}, {x + 14, 14.5f}, {x + 14, 11}}, 1.2f, kGlyph);
            break;
        case 5: // a sheet turned a quarter
            Sheet(c, x, 1.5f, 5.5f, 11.5f, 13.5f);
            c.StrokeLine({{x + 6, 3}, {x + 10, 1.8f}, {x + 13.5f, 4}, {x + 14.5f, 8}}, 1.3f, kAccent);
            c.FillPolygon({{x + 12.5f, 7.5f}, {x + 16, 7.5f}, {x + 14.5f, 10.5f}}, kAccent);
            break;
        case 6: // crop marks around a picture
            c.StrokeLine({{x + 4, 1}, {x + 4, 12}, {x + 15, 12}}, 1.3f, kGlyph);
            c.StrokeLine({{x + 1, 4}, {x + 12, 4}, {x + 12, 15}}, 1.3f, kGlyph);
            c.FillRoundRect(x + 5, 5, x + 11, 11, 0, WithAlpha(kAccent, 0.8f));
            break;
        case 7: // a sheet and a cross
            Sheet(c, x, 2.5f, 1.5f, 10.5f, 13.5f);
            c.FillCircle(x + 11.5f, 11.5f, 4.2f, kPanel);
            c.StrokeLine({{x + 9.3f, 9.3f}, {x + 13.7f, 13.7f}}, 1.6f, kRed);
            c.StrokeLine({{x + 13.7f, 9.3f}, {x + 9.3f, 13.7f}}, 1.6f, kRed);
            break;
        case 8: // next
            c.StrokeLine({{x + 6, 3}, {x + 11, 8}, {x + 6, 13}}, 1.8f, kGlyph);
            break;
        case 9: // previous
            c.StrokeLine({{x + 10, 3}, {x + 5, 8}, {x + 10, 13}}, 1.8f, kGlyph);
            break;
        default: // a sheet filled by one picture, and a plus
            Sheet(c, x, 2.5f, 1.5f, 10.5f, 13.5f, WithAlpha(kAccent, 0.85f));
            Plus(c, x + 11.5f, 11.5f, kGlyph);
            break;
        }
    }
}

// ---- 3D merge ----

// "3dmerge.png", 24-pixel frames: 0 swap left and right, 1 side by side, 2 red/blue glasses.
void Draw3DMergeIcons(SkinCanvas& c)
{
    const float w = kStroke;
    // Swap: two arrows passing each other.
    c.StrokeLine({{4, 8.5f}, {18, 8.5f}}, w, kGlyph);
    c.FillPolygon({{17, 5}, {21.5f, 8.5f}, {17, 12}}, kGlyph);
    c.StrokeLine({{6, 15.5f}, {20, 15.5f}}, w, kAccent);
    c.FillPolygon({{7, 12}, {2.5f, 15.5f}, {7, 19}}, kAccent);
    // Side by side: two frames with a hill each.
    for (int k = 0; k < 2; ++k) {
        const float x = 24 + 2 + k * 10.5f;
        c.StrokeRoundRect(x, 6.5f, x + 9, 17.5f, 1.5f, 1.3f, kGlyph);
        c.FillPolygon({{x + 1, 16.5f}, {x + 4.5f + k, 11}, {x + 8, 16.5f}}, WithAlpha(kAccent, 0.9f));
    }
    // Red/blue glasses: two lenses joined by a bridge.
    c.FillRoundRect(48 + 2, 8, 48 + 10.5f, 16, 2.5f, WithAlpha(kRed, 0.9f));
    c.FillRoundRect(48 + 13.5f, 8, 48 + 22, 16, 2.5f, WithAlpha(kAccent, 0.9f));
    c.StrokeRoundRect(48 + 2, 8, 48 + 10.5f, 16, 2.5f, 1.2f, kGlyph);
    c.StrokeRoundRect(48 + 13.5f, 8, 48 + 22, 16, 2.5f, 1.2f, kGlyph);
    c.StrokeLine({{48 + 10.5f, 10.5f}, {48 + 12, 9.5f}, {48 + 13.5f, 10.5f}}, 1.2f, kGlyph);
}

} // namespace

const std::vector<SkinImage>& BatchSkinImages()
{
    static const std::vector<SkinImage> images = {
        // save panel
        {u"save.png", 5 * 48, 48, 48, false, true, DrawSaveIcons},
        {u"include.png", 20, 120, 0, false, true, DrawIncludeMark},
        // batch print and 3D merge tool panels
        {u"batchprint.png", 11 * 16, 16, 16, false, true, DrawBatchPrintIcons},
        {u"3dmerge.png", 3 * 24, 24, 24, false, true, Draw3DMergeIcons},
    };
    return images;
}

} // namespace tools
