// The program's icon and the project file's icon. The mark is the one of the window icon and the
// title (a ring in the accent around a light centre) on a dark tile; from 32 pixels up the centre
// opens into an aperture. Small sizes keep whole-pixel edges and strokes of at least 1.5 pixels.
#include "tools/SkinImagesIcons.h"

#include "imaging/ImageCodec/ImageLoad.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <string_view>

namespace tools {

namespace {

constexpr Rgba kTileTop = Colour(0x363636);
constexpr Rgba kTileBottom = Colour(0x1C1C1C);
constexpr Rgba kTileEdge = Colour(0x4A4A4A);
constexpr Rgba kAccent = Colour(0x4682C8);
constexpr Rgba kLight = Colour(0xDCDCDC);
constexpr float kPi = 3.14159265f;

// Returns a copy with only alpha replaced; alpha is a fraction, which is why Opacity writes it
// only when it is below 1.
Rgba WithAlphaOf(Rgba c, float a)
{
    c.a = a;
    return c;
}

// Rounds to whole pixels so tile margins and page edges fall on pixel boundaries; for example 16 /
// 16 gives 1, and 256 * 0.16 = 40.96 gives 41.
float Snap(float v)
{
    return std::round(v);
}

// Fills only the rectangle fields; width and cut default to 0, which Fill keeps and Edge overrides
// with its band width.
IconShape RoundRect(IconShape::Kind kind, float l, float t, float r, float b, float radius, Rgba top, Rgba bottom,
                    float width = 0, float cut = 0)
{
    IconShape s;
    s.kind = kind;
    s.left = l, s.top = t, s.right = r, s.bottom = b, s.radius = radius;
    s.colour = top, s.bottomColour = bottom, s.width = width, s.cut = cut;
    return s;
}

IconShape Circle(IconShape::Kind kind, float cx, float cy, float radius, float width, Rgba colour)
{
    IconShape s;
    s.kind = kind;
    s.cx = cx, s.cy = cy, s.radius = radius, s.width = width, s.colour = colour;
    return s;
}

IconShape Points(IconShape::Kind kind, std::vector<PointF> points, float width, Rgba colour)
{
    IconShape s;
    s.kind = kind;
    s.points = std::move(points);
    s.width = width;
    s.colour = colour;
    return s;
}

// The mark centred on (cx, cy) with the ring's radius r: the ring, and a light centre that opens
// into an aperture of six blades where there are pixels enough.
void AddMark(std::vector<IconShape>& out, float cx, float cy, float r, float ringWidth, bool aperture)
{
    // The ring goes first, so the centre shapes pushed after it are drawn over it.
    out.push_back(Circle(IconShape::Kind::Ring, cx, cy, r, ringWidth, kAccent));
    if (!aperture) {
        // The plain centre is 0.42 of the ring's radius; for the 16 pixel program icon r = 4.8, so
        // the disc's radius is about 2.02.
        out.push_back(Circle(IconShape::Kind::Disc, cx, cy, r * 0.42f, 0, kLight));
        return;
    }
    // The opening: a hexagon; each of its sides runs on past a corner to the ring, as the edge
    // of one blade.
    const float inner = r - ringWidth / 2;
    const float h = r * 0.40f;
    std::vector<PointF> hex;
    for (int i = 0; i < 6; ++i) {
        // Angles start at 30 degrees and step by 60, so with y growing downward the corners lie
        // straight above and below the centre and the left and right sides are vertical.
        const float a = kPi / 6 + i * kPi / 3;
        hex.push_back({cx + h * std::cos(a), cy + h * std::sin(a)});
    }
    out.push_back(Points(IconShape::Kind::Polygon, hex, 0, kLight));
    // For the 256 pixel program icon r = 74.24 gives about 3.37; any r up to 33 gets the 1.5 pixel
    // minimum.
    const float bladeWidth = std::max(1.5f, r / 22);
    for (int i = 0; i < 6; ++i) {
        // The side runs from a to b; its blade starts at b and carries on in the same direction.
        const PointF a = hex[i], b = hex[(i + 1) % 6];
        const float dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
        const float ux = dx / len, uy = dy / len;
        // From b along the side until the ring's inner edge: |b + t u - c| = inner.
        const float bx = b.x - cx, by = b.y - cy;
        // Substituting gives t² + 2pt + q = 0. Because b lies inside the inner circle, q is
        // negative, so the + root is the positive one where the line leaves the circle; the max
        // keeps the square root off a negative value.
        const float p = bx * ux + by * uy, q = bx * bx + by * by - inner * inner;
        const float t = -p + std::sqrt(std::max(0.f, p * p - q));
        out.push_back(Points(IconShape::Kind::Stroke, {b, {b.x + ux * t, b.y + uy * t}}, bladeWidth,
                             WithAlphaOf(kLight, 0.55f)));
    }
}

// Size 16: margin 1, edge 1, ring width 2, r = 4.8, no aperture. Size 256: margin 16, edge 2,
// corner radius 40.32, ring width 21.76, r = 74.24, with the aperture.
std::vector<IconShape> AppIconShapes(int size)
{
    const float s = float(size);
    const float m = std::max(1.f, Snap(s / 16));
    const float edge = std::max(1.f, Snap(s / 128));
    std::vector<IconShape> out;
    // The corner radius is 18% of the tile's width, so it scales with the size while the margin
    // stays snapped.
    out.push_back(RoundRect(IconShape::Kind::Fill, m, m, s - m, s - m, (s - 2 * m) * 0.18f, kTileTop, kTileBottom));
    out.push_back(RoundRect(IconShape::Kind::Edge, m, m, s - m, s - m, (s - 2 * m) * 0.18f, kTileEdge, kTileEdge, edge));
    const float ringWidth = std::max(2.f, s * 0.085f);
    // The ring is slightly larger below 32 pixels, where only the plain disc sits inside it.
    const float r = size < 32 ? s * 0.30f : s * 0.29f;
    AddMark(out, s / 2, s / 2, r, ringWidth, size >= 32);
    return out;
}

std::vector<IconShape> ProjectIconShapes(int size)
{
    // A page with its corner folded, in the tile's greys, with the mark on it.
    const float s = float(size);
    // Size 16: l = 3, r = 13, t = 1, b = 15, fold = 3, edge 1, radius 1; the mark there has radius
    // 3, ring width 1.5 and no aperture.
    const float l = Snap(s * 0.16f), r = s - l, t = std::max(1.f, Snap(s / 16)), b = s - t;
    const float fold = Snap((r - l) * 0.30f);
    const float edge = std::max(1.f, Snap(s / 128));
    const float radius = std::max(1.f, s / 40);
    std::vector<IconShape> out;
    out.push_back(RoundRect(IconShape::Kind::Fill, l, t, r, b, radius, kTileTop, kTileBottom, 0, fold));
    out.push_back(RoundRect(IconShape::Kind::Edge, l, t, r, b, radius, kTileEdge, kTileEdge, edge, fold));
    // The folded flap: a triangle filling the lower-left half of the square the cut leaves, from
    // (r − fold, t) down to (r, t + fold).
    out.push_back(Points(IconShape::Kind::Polygon, {{r - fold, t}, {r - fold, t + fold}, {r, t + fold}}, 0,
                         Colour(0x5A5A5A)));
    const float ringWidth = size < 22 ? 1.5f : std::max(2.f, s * 0.06f);
    // The mark sits 60% of the way down the page, below the fold; the page gets the aperture only
    // from 48 pixels.
    AddMark(out, (l + r) / 2, t + (b - t) * 0.60f, (r - l) * 0.30f, ringWidth, size >= 48);
    return out;
}

// The signed distance to a rounded rectangle with its top-right corner cut.
float ShapeDistance(const IconShape& s, float x, float y)
{
    float d = RoundRectDistance(x, y, s.left, s.top, s.right, s.bottom, s.radius);
    if (s.cut > 0)
        d = std::max(d, ((x - y) - (s.right - s.cut - s.top)) / std::sqrt(2.f));
    return d;
}

std::string Hex(Rgba c)
{
    // Room for "#rrggbb" and the terminating NUL: seven characters plus one.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", int(std::lround(c.r)), int(std::lround(c.g)),
                  int(std::lround(c.b)));
    return buf;
}

// Two decimals with trailing zeros and a bare dot removed: 74.24 stays "74.24", 40.50 becomes
// "40.5", 16.00 becomes "16", and -0.00 becomes "0".
std::string Num(float v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", double(v));
    std::string text = buf;
    // For finite values "%.2f" always writes a dot, so this loop stops at it and never eats zeros
    // of the integer part.
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text == "-0" ? "0" : text;
}

std::string Opacity(const char* attribute, Rgba c)
{
    // Opaque colours get no attribute at all; translucent ones get, for example,
    // stroke-opacity="0.55".
    return c.a < 1 ? std::string(" ") + attribute + "=\"" + Num(c.a) + "\"" : std::string();
}

// The outline of a rounded rectangle with its top-right corner cut, as an SVG path.
std::string ShapePath(float l, float t, float r, float b, float radius, float cut)
{
    // With y growing downward, sweep flag 1 turns each corner clockwise, matching the path's
    // direction.
    const std::string arc = "A" + Num(radius) + " " + Num(radius) + " 0 0 1 ";
    std::string d = "M" + Num(l + radius) + " " + Num(t);
    if (cut > 0) {
        // A cut replaces the top-right arc with a straight 45 degree line; the other three corners
        // stay rounded.
        d += " L" + Num(r - cut) + " " + Num(t) + " L" + Num(r) + " " + Num(t + cut);
    } else {
        d += " L" + Num(r - radius) + " " + Num(t) + " " + arc + Num(r) + " " + Num(t + radius);
    }
    d += " L" + Num(r) + " " + Num(b - radius) + " " + arc + Num(r - radius) + " " + Num(b);
    d += " L" + Num(l + radius) + " " + Num(b) + " " + arc + Num(l) + " " + Num(b - radius);
    d += " L" + Num(l) + " " + Num(t + radius) + " " + arc + Num(l + radius) + " " + Num(t) + " Z";
    return d;
}

std::string PointList(const std::vector<PointF>& points)
{
    std::string text;
    // Points are written as "x,y" pairs separated by single spaces.
    for (const PointF& p : points)
        text += (text.empty() ? "" : " ") + Num(p.x) + "," + Num(p.y);
    return text;
}

} // namespace

const std::vector<DesktopIcon>& DesktopIcons()
{
    // Each entry keeps a builder rather than shapes, so every size gets its own snapped geometry.
    static const std::vector<DesktopIcon> icons = {
        {"zendra", "apps", AppIconShapes},
        {"application-x-zendra-project", "mimetypes", ProjectIconShapes},
    };
    return icons;
}

const std::vector<int>& DesktopIconSizes()
{
    // The last, largest size also feeds the SVG, so the scalable icon is drawn with the aperture.
    static const std::vector<int> sizes = {16, 22, 24, 32, 48, 64, 128, 256};
    return sizes;
}

bool RenderIcon(const std::vector<IconShape>& shapes, int size, ImageBuffer8& out)
{
    SkinCanvas c(size, size);
    // Shapes are painted in list order, each over the ones before it.
    for (const IconShape& s : shapes) {
        switch (s.kind) {
        case IconShape::Kind::Fill:
            // Row by row, so that each row takes its own colour of the gradient.
            for (int y = 0; y < size; ++y) {
                // The gradient fraction is taken at the pixel row's centre; with top 16 and bottom
                // 240, row 127 gives (127.5 − 16) / 224 ≈ 0.5. The clamp holds rows above or below
                // the shape at the end colours.
                const float f = std::clamp((y + 0.5f - s.top) / (s.bottom - s.top), 0.f, 1.f);
                const Rgba row{s.colour.r + (s.bottomColour.r - s.colour.r) * f,
                               s.colour.g + (s.bottomColour.g - s.colour.g) * f,
                               s.colour.b + (s.bottomColour.b - s.colour.b) * f, s.colour.a};
                c.FillDistance(
                    [&](float x, float py) { return std::max(ShapeDistance(s, x, py), std::fabs(py - (y + 0.5f)) - 0.5f); },
                    row);
            }
            break;
        case IconShape::Kind::Edge:
            c.FillDistance(
                [&](float x, float y) {
                    const float d = ShapeDistance(s, x, y);
                    // Non-positive only where −width ≤ d ≤ 0, which is a band of that width just
                    // inside the outline.
                    return std::max(d, -d - s.width);
                },
                s.colour);
            break;
        case IconShape::Kind::Ring: c.StrokeCircle(s.cx, s.cy, s.radius, s.width, s.colour); break;
        case IconShape::Kind::Disc: c.FillCircle(s.cx, s.cy, s.radius, s.colour); break;
        case IconShape::Kind::Polygon: c.FillPolygon(s.points, s.colour); break;
        case IconShape::Kind::Stroke: c.StrokeLine(s.points, s.width, s.colour); break;
        }
    }
    return c.ToImage(out);
}

std::string IconSvg(const std::vector<IconShape>& shapes, int size)
{
    const std::string n = std::to_string(size);
    std::string defs, body;
    int gradients = 0;
    for (const IconShape& s : shapes) {
        switch (s.kind) {
        case IconShape::Kind::Fill: {
            // Each Fill gets its own gradient id, g1, g2 and so on, so several fills never share
            // one.
            const std::string id = "g" + std::to_string(++gradients);
            // userSpaceOnUse puts y1 and y2 in icon pixels, matching the top and bottom RenderIcon
            // uses for its rows.
            defs += "    <linearGradient id=\"" + id + "\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"" + Num(s.top) +
                    "\" x2=\"0\" y2=\"" + Num(s.bottom) + "\">\n      <stop offset=\"0\" stop-color=\"" + Hex(s.colour) +
                    "\"/>\n      <stop offset=\"1\" stop-color=\"" + Hex(s.bottomColour) + "\"/>\n    </linearGradient>\n";
            body += "  <path d=\"" + ShapePath(s.left, s.top, s.right, s.bottom, s.radius, s.cut) + "\" fill=\"url(#" +
                    id + ")\"" + Opacity("fill-opacity", s.colour) + "/>\n";
            break;
        }
        case IconShape::Kind::Edge: {
            // The picture's edge lies inside the shape; an SVG stroke is centred on its path.
            const float h = s.width / 2;
            // The inset path is moved h inward, so its diagonal must also lie h inward: solving
            // cut′ + 2h = cut + h√2 gives cut − width + width / √2.
            const float cut = s.cut > 0 ? s.cut - s.width + s.width / std::sqrt(2.f) : 0;
            body += "  <path d=\"" +
                    ShapePath(s.left + h, s.top + h, s.right - h, s.bottom - h, std::max(0.f, s.radius - h), cut) +
                    "\" fill=\"none\" stroke=\"" + Hex(s.colour) + "\" stroke-width=\"" + Num(s.width) + "\"" +
                    Opacity("stroke-opacity", s.colour) + "/>\n";
            break;
        }
        case IconShape::Kind::Ring:
            body += "  <circle cx=\"" + Num(s.cx) + "\" cy=\"" + Num(s.cy) + "\" r=\"" + Num(s.radius) +
                    "\" fill=\"none\" stroke=\"" + Hex(s.colour) + "\" stroke-width=\"" + Num(s.width) + "\"" +
                    Opacity("stroke-opacity", s.colour) + "/>\n";
            break;
        case IconShape::Kind::Disc:
            body += "  <circle cx=\"" + Num(s.cx) + "\" cy=\"" + Num(s.cy) + "\" r=\"" + Num(s.radius) + "\" fill=\"" +
                    Hex(s.colour) + "\"" + Opacity("fill-opacity", s.colour) + "/>\n";
            break;
        case IconShape::Kind::Polygon:
            body += "  <polygon points=\"" + PointList(s.points) + "\" fill=\"" + Hex(s.colour) + "\"" +
                    Opacity("fill-opacity", s.colour) + "/>\n";
            break;
        case IconShape::Kind::Stroke:
            body += "  <polyline points=\"" + PointList(s.points) + "\" fill=\"none\" stroke=\"" + Hex(s.colour) +
                    "\" stroke-width=\"" + Num(s.width) + "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"" +
                    Opacity("stroke-opacity", s.colour) + "/>\n";
            break;
        }
    }
    // The defs element is left out when no Fill added a gradient.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + n +
           "\" height=\"" + n + "\" viewBox=\"0 0 " + n + " " + n + "\">\n" + (defs.empty() ? "" : "  <defs>\n" + defs + "  </defs>\n") +
           body + "</svg>\n";
}

bool WriteDesktopIcons(const std::u16string& folder, const std::string& appIconName, std::string& error)
{
    const std::u16string hicolor = platform::JoinPath(folder, u"hicolor");
    for (const DesktopIcon& icon : DesktopIcons()) {
        // The program's own icon carries the desktop's id of the program.
        const bool app = std::string_view(icon.context) == "apps";
        const std::u16string name = platform::Utf8ToUtf16(app ? appIconName : std::string(icon.name));
        const std::u16string context = platform::Utf8ToUtf16(icon.context);
        for (int size : DesktopIconSizes()) {
            const std::u16string dir = platform::JoinPath(
                platform::JoinPath(hicolor, platform::Utf8ToUtf16(std::to_string(size) + "x" + std::to_string(size))),
                context);
            ImageBuffer8 image;
            // The && chain stops at the first failure; the buffer is freed whether or not the
            // steps succeeded.
            const bool ok = platform::CreateFolders(dir) && RenderIcon(icon.shapes(size), size, image) &&
                            CodecSaveImage8(image, platform::JoinPath(dir, name + u".png").c_str(), true);
            FreeImageBuffer(image);
            if (!ok) {
                // The message names the theme name, even for the program's icon written under
                // appIconName.
                error = "cannot write the " + std::to_string(size) + " pixel " + icon.name + ".png";
                return false;
            }
        }
        const std::u16string dir = platform::JoinPath(platform::JoinPath(hicolor, u"scalable"), context);
        // The SVG uses the shapes built for the largest pixel size, so the scalable icon is the
        // same drawing as the 256 pixel picture.
        const std::string svg = IconSvg(icon.shapes(DesktopIconSizes().back()), DesktopIconSizes().back());
        if (!platform::CreateFolders(dir) ||
            !platform::WriteWholeFileAtomic(platform::JoinPath(dir, name + u".svg"),
                                            std::span(reinterpret_cast<const uint8_t*>(svg.data()), svg.size()))) {
            error = std::string("cannot write ") + icon.name + ".svg";
            return false;
        }
    }
    return true;
}

} // namespace tools
