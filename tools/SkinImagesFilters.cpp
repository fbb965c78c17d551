// The pictures of the filter and geometry dialogs.
#include "tools/SkinGlyphs.h"
#include "tools/SkinImages.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tools {

namespace {

constexpr float kPi = 3.14159265f;

// One tapering ray from the centre: half width w at the centre, a point at length l.
void Ray(SkinCanvas& c, float cx, float cy, float angle, float l, float w, Rgba colour)
{
    const float dx = std::cos(angle), dy = std::sin(angle);
    c.FillPolygon({{cx - dy * w, cy + dx * w}, {cx + dx * l, cy + dy * l}, {cx + dy * w, cy - dx * w}}, colour);
}

// "starlight.png", 128-pixel frames: the six ray shapes of the star filter, white on black
// (the filter reads the green channel as the ray's strength). 0 a cross, 1 a diagonal cross,
// 2 six rays, 3 eight rays long and short, 4 eight even rays, 5 a sunburst of sixteen.
void DrawStarShapes(SkinCanvas& c)
{
    c.FillRoundRect(0, 0, float(c.Width()), float(c.Height()), 0, Grey(0));
    struct Shape {
        int rays;
        float start; // first ray's angle
        float width;
        bool alternate; // every second ray half as long
    };
    const Shape shapes[6] = {{4, 0, 3.2f, false},      {4, kPi / 4, 3.2f, false}, {6, kPi / 2, 2.8f, false},
                             {8, 0, 2.6f, true},       {8, kPi / 8, 2.4f, false}, {16, 0, 1.6f, true}};
    for (int i = 0; i < 6; ++i) {
        const float cx = i * 128.f + 64, cy = 64;
        const Shape& s = shapes[i];
        for (int r = 0; r < s.rays; ++r) {
            const float length = s.alternate && r % 2 ? 34.f : 62.f;
            const float a = s.start + 2 * kPi * r / s.rays;
            Ray(c, cx, cy, a, length, s.width * 2.2f, Grey(255, 0.35f)); // soft halo
            Ray(c, cx, cy, a, length, s.width, Grey(255));
        }
        c.FillCircle(cx, cy, 9, Grey(255, 0.4f));
        c.FillCircle(cx, cy, 5, Grey(255));
    }
}

// "Arrow.png", 16-pixel frames: line arrows pointing left, up, right and down (the canvas
// size dialog's anchor grid).
void DrawArrows(SkinCanvas& c)
{
    const float w = 1.5f;
    for (int i = 0; i < 4; ++i) {
        const float x = i * 16.f + 8, y = 8;
        // Drawn pointing right, then turned by i quarter turns from left.
        const float angle = kPi + i * kPi / 2;
        const float dx = std::cos(angle), dy = std::sin(angle);
        auto at = [&](float along, float across) { return PointF{x + dx * along - dy * across, y + dy * along + dx * across}; };
        c.StrokeLine({at(-4.5f, 0), at(4.5f, 0)}, w, kGlyph);
        c.StrokeLine({at(1, -3.5f), at(4.5f, 0), at(1, 3.5f)}, w, kGlyph);
    }
}

// "blurtest.png": the deblur dialog's test picture, which the dialog blurs with the chosen kernel
// to show what that blur does: black strokes, dots and letters on light grey.
void DrawBlurTest(SkinCanvas& c)
{
    const float w = float(c.Width()), h = float(c.Height());
    c.FillRoundRect(0, 0, w, h, 0, Grey(225));
    c.DrawText(u"Zendra 42", w * 0.31f, h * 0.32f, 20, 700, Grey(20));
    for (int i = 0; i < 5; ++i) {
        const float x = w * 0.62f + i * 7.f;
        c.StrokeLine({{x, h * 0.12f}, {x, h * 0.52f}}, 1.f + i * 0.5f, Grey(20));
    }
    for (int i = 0; i < 6; ++i)
        c.FillCircle(w * 0.86f + (i % 2) * 12.f, h * 0.15f + (i / 2) * 12.f, 1.5f + i * 0.5f, Grey(20));
    for (int i = 0; i < 12; ++i) {
        const float x = 8.f + i * 17.f;
        c.StrokeLine({{x, h * 0.64f}, {x + 12.f, h * 0.92f}}, 1.5f, Grey(20));
    }
    c.StrokeLine({{8.f, h * 0.58f}, {w - 8.f, h * 0.58f}}, 1.f, Grey(20));
    c.FillCircle(w * 0.9f, h * 0.78f, 10, Grey(20));
    c.FillCircle(w * 0.9f, h * 0.78f, 4, Grey(225));
}

// "aperture.png", 128-pixel frames: the twelve aperture shapes of the lens blur, white (open)
// on black; the filter reads the green channel.
void DrawApertures(SkinCanvas& c)
{
    c.FillRoundRect(0, 0, float(c.Width()), float(c.Height()), 0, Grey(0));
    const Rgba open = Grey(255);
    auto polygon = [&](float cx, float cy, int sides, float r, float start) {
        std::vector<PointF> points;
        for (int k = 0; k < sides; ++k) {
            const float a = start + 2 * kPi * k / sides;
            points.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
        }
        c.FillPolygon(points, open);
    };
    auto star = [&](float cx, float cy, int tips, float outer, float inner) {
        std::vector<PointF> points;
        for (int k = 0; k < 2 * tips; ++k) {
            const float a = -kPi / 2 + kPi * k / tips, r = k % 2 ? inner : outer;
            points.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
        }
        c.FillPolygon(points, open);
    };
    for (int i = 0; i < 12; ++i) {
        const float cx = i * 128.f + 64, cy = 64, r = 58;
        switch (i) {
        case 0: c.FillCircle(cx, cy, r, open); break;
        case 1: polygon(cx, cy, 6, r, -kPi / 2); break;
        case 2: polygon(cx, cy, 5, r, -kPi / 2); break;
        case 3: polygon(cx, cy, 8, r, kPi / 8); break;
        case 4: polygon(cx, cy, 7, r, -kPi / 2); break;
        case 5: polygon(cx, cy, 4, r * 0.95f, kPi / 4); break;
        case 6: polygon(cx, cy, 3, r, -kPi / 2); break;
        case 7: polygon(cx, cy, 4, r, 0); break;
        case 8: star(cx, cy, 5, r, r * 0.45f); break;
        case 9: star(cx, cy, 6, r, r * 0.6f); break;
        case 10: // a mirror lens: a ring
            c.FillCircle(cx, cy, r, open);
            c.FillCircle(cx, cy, r * 0.5f, Grey(0));
            break;
        default: // a cat's eye: the overlap of two discs
            c.FillDistance(
                [cx, cy](float x, float y) {
                    const float a = std::hypot(x - (cx - 34), y - cy) - 72, b = std::hypot(x - (cx + 34), y - cy) - 72;
                    return std::max(a, b);
                },
                open);
            break;
        }
    }
}

// "corner.png", 24 x 24: the content-aware resize handle, a bracket whose corner is the
// picture's bottom-right pixel.
void DrawResizeCorner(SkinCanvas& c)
{
    const std::vector<PointF> bracket = {{3.f, 20.5f}, {20.5f, 20.5f}, {20.5f, 3.f}};
    c.StrokeLine(bracket, 6.f, Grey(0, 0.7f));
    c.StrokeLine(bracket, 3.f, kGlyph);
    c.FillRoundRect(14.f, 14.f, 24.f, 24.f, 1.5f, kAccent);
}

// "descreen.png", 60-pixel frames: a printed screen of small, medium and big dots, the pattern
// sizes the descreen dialog offers.
void DrawScreenPatterns(SkinCanvas& c)
{
    const float pitch[3] = {5.f, 8.f, 12.f};
    for (int i = 0; i < 3; ++i) {
        const float left = i * 60.f;
        c.FillRoundRect(left + 4, 4, left + 56, 56, 4, Grey(235));
        const float p = pitch[i];
        for (float y = 4 + p / 2; y < 56; y += p)
            for (float x = left + 4 + p / 2; x < left + 56; x += p) {
                // Dots grow toward the lower right, as a tone ramp screened.
                const float tone = ((x - left) + y) / 120.f;
                c.FillCircle(x, y, p * (0.18f + 0.3f * tone), Grey(40));
            }
        c.StrokeRoundRect(left + 4, 4, left + 56, 56, 4, 1.2f, Grey(120));
    }
}

// A square whose sides bow by `bow` pixels (negative: inwards), for the barrel slider's ends.
void BowedSquare(SkinCanvas& c, float cx, float cy, float half, float bow)
{
    for (int side = 0; side < 4; ++side) {
        std::vector<PointF> points;
        for (int k = 0; k <= 12; ++k) {
            const float t = -1.f + k / 6.f; // -1..1 along the side
            const float along = t * half, out = half + bow * (1 - t * t);
            PointF p{};
            switch (side) {
            case 0: p = {cx + along, cy - out}; break;
            case 1: p = {cx + out, cy + along}; break;
            case 2: p = {cx - along, cy + out}; break;
            default: p = {cx - out, cy - along}; break;
            }
            points.push_back(p);
        }
        c.StrokeLine(points, 1.5f, kGlyph);
    }
}

// "rotateandbarrel.png", 24-pixel frames: turn left and turn right (the rotation slider's ends),
// then pincushion and barrel (the barrel slider's ends).
void DrawRotateAndBarrel(SkinCanvas& c)
{
    GlyphRotate(c, 1, 1, 22, kGlyph, false);
    GlyphRotate(c, 25, 1, 22, kGlyph, true);
    BowedSquare(c, 60, 12, 7.5f, -2.5f);
    BowedSquare(c, 84, 12, 7.5f, 2.5f);
}

} // namespace

const std::vector<SkinImage>& FilterSkinImages()
{
    static const std::vector<SkinImage> images = {
        {u"starlight.png", 6 * 128, 128, 128, true, true, DrawStarShapes},
        {u"Arrow.png", 4 * 16, 16, 16, true, true, DrawArrows},
        {u"blurtest.png", 224, 96, 0, true, true, DrawBlurTest},
        {u"aperture.png", 12 * 128, 128, 128, true, true, DrawApertures},
        {u"corner.png", 24, 24, 0, true, true, DrawResizeCorner},
        {u"descreen.png", 3 * 60, 60, 60, true, true, DrawScreenPatterns},
        {u"rotateandbarrel.png", 4 * 24, 24, 24, true, true, DrawRotateAndBarrel},
    };
    return images;
}

} // namespace tools
