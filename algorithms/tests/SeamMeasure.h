// How much the block borders of a filled area break the texture, against lines through the
// blocks' middles: a model of what the eye sees as a patchwork, shared by the inpainting test and
// the smart erase's end-to-end test (and bench/inpaint_seams.py, its twin in Python).
//
// A seam is where the two sides stop continuing each other. For a line, take the pairs of lines
// kGap pixels apart that straddle it anywhere within kReach of it; 1 - the lowest correlation of
// such a pair (luminance over one block's length) is its break. The ratio is the mean break of
// the borders between two blocks inside the area over that of the blocks' middle lines: about 1
// for a photo, well above 1 for a patchwork.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace seams {

constexpr int kGap = 12;
constexpr int kReach = 12;

struct Rect {
    int x, y, w, h;
};

// The block grid of an area: the first block's corner, the number of columns and rows, the side.
struct Grid {
    int x0, y0, columns, rows, side;
};

// Luminance of an 8-bit picture given by its R, G, B at (x, y).
class Picture {
public:
    Picture(int width, int height, const std::function<void(int, int, double rgb[3])>& at)
        : m_width(width), m_height(height), m_lum(size_t(width) * height)
    {
        double rgb[3];
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                at(x, y, rgb);
                m_lum[size_t(y) * width + x] = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
            }
    }
    double At(int x, int y) const { return m_lum[size_t(y) * m_width + x]; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

private:
    int m_width, m_height;
    std::vector<double> m_lum;
};

inline double Break(const Picture& p, bool vertical, int at, int start, int end)
{
    double worst = 1;
    for (int pos = at - kReach; pos <= at + kReach; ++pos) {
        const int a = pos - kGap / 2 - 1, b = pos + kGap - kGap / 2 - 1;
        const int n = end - start;
        double su = 0, sv = 0;
        std::vector<double> u(n), v(n);
        for (int k = 0; k < n; ++k) {
            u[k] = vertical ? p.At(a, start + k) : p.At(start + k, a);
            v[k] = vertical ? p.At(b, start + k) : p.At(start + k, b);
            su += u[k], sv += v[k];
        }
        double uv = 0, uu = 0, vv = 0;
        for (int k = 0; k < n; ++k) {
            const double du = u[k] - su / n, dv = v[k] - sv / n;
            uv += du * dv, uu += du * du, vv += dv * dv;
        }
        const double norm = std::sqrt(uu * vv);
        worst = std::min(worst, norm > 0 ? uv / norm : 1.0);
    }
    return 1 - worst;
}

struct Result {
    double borders = 0, middles = 0;
    int count = 0;
    double Ratio() const { return middles > 0 ? borders / middles : 0; }
};

inline Result Measure(const Picture& p, Rect area, Grid g)
{
    const int reach = kReach + kGap;
    const int ix0 = area.x + reach, ix1 = area.x + area.w - reach;
    const int iy0 = area.y + reach, iy1 = area.y + area.h - reach;
    double borders = 0, middles = 0;
    int nb = 0, nm = 0;
    for (int r = 0; r < g.rows; ++r)
        for (int c = 0; c < g.columns; ++c) {
            const int x0 = g.x0 + c * g.side, y0 = g.y0 + r * g.side, x1 = x0 + g.side, y1 = y0 + g.side;
            if (x0 - reach < ix0 || x1 > ix1 || y0 - reach < iy0 || y1 > iy1)
                continue;
            if (x0 - g.side - reach >= ix0)
                borders += Break(p, true, x0, y0, y1), ++nb;
            if (y0 - g.side - reach >= iy0)
                borders += Break(p, false, y0, x0, x1), ++nb;
            middles += Break(p, true, x0 + g.side / 2, y0, y1) + Break(p, false, y0 + g.side / 2, x0, x1);
            nm += 2;
        }
    Result out;
    out.count = nb;
    out.borders = nb ? borders / nb : 0;
    out.middles = nm ? middles / nm : 0;
    return out;
}

// The selection's own outline: a fill that meets the photo at the area's top and bottom edges with
// a step shows there as a straight line (grass blades cut off along it). The mean change across a
// row, at its worst within two rows of each edge, over the photo's mean change across the rows
// within 16 of the edges (its own lines, JPEG's 8-row ones included): about 1 when the fill
// passes into the photo as the photo passes into itself.
inline double OutlineBreak(const Picture& fill, const Picture& photo, Rect area)
{
    auto across = [&](const Picture& p, int row) {
        double sum = 0;
        for (int x = area.x; x < area.x + area.w; ++x)
            sum += std::abs(p.At(x, row) - p.At(x, row - 1));
        return sum / area.w;
    };
    double worst = 0, own = 0;
    int rows = 0;
    for (int edge : {area.y, area.y + area.h}) {
        for (int r = edge - 2; r <= edge + 2; ++r)
            worst = std::max(worst, across(fill, r));
        for (int r = edge - 16; r <= edge + 16; ++r)
            own += across(photo, r), ++rows;
    }
    return own > 0 ? worst / (own / rows) : 0;
}

// How sharp the fill is against what the photo had in the same place (20 pixels in from the
// area's edges): the mean change between neighbours, across and along. A fill from out-of-focus
// windows, or blended to a smear, falls well below 1.
inline double DetailRatio(const Picture& fill, const Picture& photo, Rect area)
{
    auto detail = [&](const Picture& p) {
        double sum = 0;
        for (int y = area.y + 20; y < area.y + area.h - 20; ++y)
            for (int x = area.x + 20; x < area.x + area.w - 20; ++x)
                sum += std::abs(p.At(x + 1, y) - p.At(x, y)) + std::abs(p.At(x, y + 1) - p.At(x, y));
        return sum;
    };
    const double own = detail(photo);
    return own > 0 ? detail(fill) / own : 0;
}

// The grid the fill lays over an area whose selected pixels span the rectangle, for a side:
// as many blocks as cover it, centred on it.
inline Grid GridOver(Rect area, int side)
{
    const int right = area.x + area.w - 1, bottom = area.y + area.h - 1;
    const int columns = std::max(1, (side - 1 + right - area.x) / side);
    const int rows = std::max(1, (side - 1 + bottom - area.y) / side);
    return {area.x - (side * columns - (right - area.x)) / 2, area.y - (side * rows - (bottom - area.y)) / 2, columns,
            rows, side};
}

// Steps across an area of any shape, side by side and block border by block border (the twin of
// bench/inpaint_sides.py). The area: true where filled.
//
// Sides: the top side is, per column, the area's topmost pixel; bottom, left and right alike. Per
// side, the mean luminance step across the outline there (between each such pixel's row and the
// row outside it, at its worst over the 7 rows from 3 inside to 3 outside, as the soft edge may
// move it) over the photo's own mean step 19 to 45 rows further out (each the same worst of 7, so
// a JPEG's block rows weigh alike). The photo itself gives about 1; a fill cut off along the
// outline, more.
//
// Borders: per side of a block between two blocks, the part lying 12 pixels or more inside the
// area (at least half of it), the mean step across it (worst of the 7 lines within 3 pixels) over
// the photo's own: the mean of the same measure on segments of the same length and direction
// lying wholly 16 or more pixels outside the area, within the side plus 24 pixels. A block
// standing out from its neighbours (a square of another colour in a blur) gives well above 1.
struct Shape {
    int width, height;
    std::vector<uint8_t> inside;
    bool In(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height && inside[size_t(y) * width + x]; }
};

// Chessboard distance of every pixel to the nearest pixel on the other side of the outline.
inline std::vector<int> Distance(const Shape& a, bool toInside)
{
    const int w = a.width, h = a.height, far = 1 << 20;
    std::vector<int> d(size_t(w) * h);
    for (size_t i = 0; i < d.size(); ++i)
        d[i] = (a.inside[i] != 0) == toInside ? 0 : far;
    for (int pass = 0; pass < 2; ++pass)
        for (int k = 0; k < w * h; ++k) {
            const int y = pass ? h - 1 - k / w : k / w, x = pass ? w - 1 - k % w : k % w, s = pass ? 1 : -1;
            int& v = d[size_t(y) * w + x];
            for (auto [dx, dy] : {std::pair{s, 0}, {0, s}, {s, s}, {-s, s}}) {
                const int nx = x + dx, ny = y + dy;
                if (nx >= 0 && ny >= 0 && nx < w && ny < h)
                    v = std::min(v, d[size_t(ny) * w + nx] + 1);
            }
        }
    return d;
}

struct Sides {
    double side[4] = {-1, -1, -1, -1}; // top, bottom, left, right; -1: too close to the picture's edge
    double Worst() const { return std::max({side[0], side[1], side[2], side[3]}); }
};

// reach: how far from the outline (and the block borders) the step is looked for; 3 as the
// bench measures, more where the area is known only to a few pixels (selected on a reduced view).
inline Sides SideSteps(const Picture& fill, const Picture& photo, const Shape& a, int reach = 3)
{
    Sides out;
    for (int s = 0; s < 4; ++s) {
        const bool rows = s < 2; // top and bottom sides: steps between rows
        const int out1 = s == 0 || s == 2 ? -1 : 1;
        const int lines = rows ? a.width : a.height, depth = rows ? a.height : a.width;
        // Per line (column for top and bottom), the outline pixel of this side.
        std::vector<int> edge(lines, -1);
        for (int l = 0; l < lines; ++l)
            for (int k = 0; k < depth; ++k) {
                const int at = out1 < 0 ? k : depth - 1 - k;
                if (rows ? a.In(l, at) : a.In(at, l)) {
                    edge[l] = at;
                    break;
                }
            }
        // step(d): between the pixel d outward of the outline pixel and the one next to it inward.
        auto step = [&](const Picture& p, int d) {
            double sum = 0;
            int n = 0;
            for (int l = 0; l < lines; ++l) {
                if (edge[l] < 0)
                    continue;
                const int at = edge[l] + out1 * d, in = at - out1;
                const int far = edge[l] + out1 * 52;
                if (far < 0 || far >= depth || in < 0 || in >= depth)
                    continue;
                sum += rows ? std::abs(p.At(l, at) - p.At(l, in)) : std::abs(p.At(at, l) - p.At(in, l));
                ++n;
            }
            return n >= 20 ? sum / n : -1.0;
        };
        auto worst7 = [&](const Picture& p, int d, int r) {
            double w = -1;
            for (int k = d - r; k <= d + r; ++k)
                w = std::max(w, step(p, k));
            return w;
        };
        const double across = worst7(fill, 1, reach);
        double ring = 0;
        int count = 0;
        for (int d = 19; d <= 45; ++d) {
            const double v = worst7(photo, d, 3);
            if (v >= 0)
                ring += v, ++count;
        }
        if (across >= 0 && count > 0 && ring > 0)
            out.side[s] = across / (ring / count);
    }
    return out;
}

struct Borders {
    std::vector<double> ratio; // per border measured
    double Worst() const { return ratio.empty() ? 0 : *std::max_element(ratio.begin(), ratio.end()); }
    double ShareAbove(double limit) const
    {
        return ratio.empty() ? 0 : double(std::count_if(ratio.begin(), ratio.end(), [&](double r) { return r > limit; })) / ratio.size();
    }
};

// The blocks are given by their top-left corners; all have the side p.
// The positions along a block's left (or top) side that are measured: none when no block lies
// beyond that side or when less than half of it lies deep inside the area.
template <typename Deep>
std::vector<int> BorderRun(const std::vector<std::pair<int, int>>& blocks, int bx, int by, int p, bool vertical,
                           const Deep& deep)
{
    const bool neighbour = std::any_of(blocks.begin(), blocks.end(), [&](const std::pair<int, int>& o) {
        return vertical ? o.first == bx - p && o.second == by : o.first == bx && o.second == by - p;
    });
    std::vector<int> kept;
    if (!neighbour)
        return kept;
    for (int k = 0; k < p; ++k)
        if (vertical ? deep(bx, by + k) && deep(bx - 4, by + k) && deep(bx + 3, by + k)
                     : deep(bx + k, by) && deep(bx + k, by - 4) && deep(bx + k, by + 3))
            kept.push_back(k);
    if (int(kept.size()) < p / 2)
        kept.clear();
    return kept;
}

// Every block border's step over the photo's own steps near the area. Both measures share this
// frame and differ in the step across a line (`step(picture, x, y, vertical)`: across a vertical
// line at x, or a horizontal one at y; averaged along a segment or a border, then absolute), in
// how far from the line the worst is looked for (`ownReach` on the photo, `fillReach` at the
// borders), and in which of the photo's segments of p count (`fits(inRing, x, y, vertical)`, on
// a lattice of a quarter of p from `margin` on).
template <typename Step, typename Fits>
Borders BorderRatios(const Picture& fill, const Picture& photo, const Shape& a,
                     const std::vector<std::pair<int, int>>& blocks, int p, int margin, int ownReach,
                     int fillReach, const Step& step, const Fits& fits)
{
    const int w = a.width, h = a.height;
    const std::vector<int> depth = Distance(a, false), away = Distance(a, true);
    auto deep = [&](int x, int y) { return a.In(x, y) && depth[size_t(y) * w + x] >= 12; };
    const int ringFar = std::max(48, 16 + p + 24);
    auto ring = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h || a.In(x, y))
            return false;
        const int d = away[size_t(y) * w + x];
        return d >= 16 && d <= ringFar;
    };
    Borders out;
    for (bool vertical : {true, false}) {
        double ownSum = 0;
        int ownCount = 0;
        const int stride = std::max(4, p / 4);
        for (int y = margin; y + (vertical ? p : margin) < h; y += stride)
            for (int x = margin; x + (vertical ? margin : p) < w; x += stride) {
                if (!fits(ring, x, y, vertical))
                    continue;
                double worst = 0;
                for (int d = -ownReach; d <= ownReach; ++d) {
                    double sum = 0;
                    for (int along = 0; along < p; ++along)
                        sum += vertical ? step(photo, x + d, y + along, true) : step(photo, x + along, y + d, false);
                    worst = std::max(worst, std::abs(sum / p));
                }
                ownSum += worst, ++ownCount;
            }
        if (ownCount < 10 || ownSum <= 0)
            continue;
        const double own = ownSum / ownCount;
        for (const auto& [bx, by] : blocks) {
            const std::vector<int> kept = BorderRun(blocks, bx, by, p, vertical, deep);
            if (kept.empty())
                continue;
            double worst = 0;
            for (int d = -fillReach; d <= fillReach; ++d) {
                double sum = 0;
                for (int along : kept)
                    sum += vertical ? step(fill, bx + d, by + along, true) : step(fill, bx + along, by + d, false);
                worst = std::max(worst, std::abs(sum / kept.size()));
            }
            out.ratio.push_back(worst / own);
        }
    }
    return out;
}

// The borders by the pixel step: the mean absolute difference of neighbouring pixels across the
// line, the photo's own on segments wholly in the ring.
inline Borders BorderSteps(const Picture& fill, const Picture& photo, const Shape& a,
                           const std::vector<std::pair<int, int>>& blocks, int p, int reach = 3)
{
    auto step = [](const Picture& pic, int x, int y, bool vertical) {
        return vertical ? std::abs(pic.At(x, y) - pic.At(x - 1, y)) : std::abs(pic.At(x, y) - pic.At(x, y - 1));
    };
    auto fits = [p](const auto& ring, int x, int y, bool vertical) {
        for (int k = 0; k < p; k += 4)
            for (int d = -3; d <= 3; d += 3)
                if (!(vertical ? ring(x + d, y + k) && ring(x + d - 1, y + k) : ring(x + k, y + d) && ring(x + k, y + d - 1)))
                    return false;
        return true;
    };
    return BorderRatios(fill, photo, a, blocks, p, 4, 3, reach, step, fits);
}

// The same borders by their step in tone: the mean of kToneBand pixels on one side of the line
// less that of the kToneBand on the other, signed, averaged along the border, then absolute,
// looked for within the block's step (p / 5, 2 to 8) of the grid line, where a window's cut lies;
// over the same measure on segments of the photo wholly outside the area. A square lighter or
// bluer than its neighbours, its edge faded over a few pixels, barely steps from one pixel to
// the next, yet the eye sees it: here it steps by its whole difference, while a cloud's edge
// crossing the line averages out.
constexpr int kToneBand = 8;

inline Borders ToneSteps(const Picture& fill, const Picture& photo, const Shape& a,
                         const std::vector<std::pair<int, int>>& blocks, int p)
{
    const int w = a.width, h = a.height, r = std::clamp(p / 5, 2, 8), k = kToneBand;
    // Across a vertical line at x: columns x..x + k - 1 less x - k..x - 1 (rows alike).
    auto tone = [&](const Picture& pic, int x, int y, bool vertical) {
        double after = 0, before = 0;
        for (int d = 0; d < k; ++d) {
            after += vertical ? pic.At(std::min(x + d, w - 1), y) : pic.At(x, std::min(y + d, h - 1));
            before += vertical ? pic.At(std::max(x - 1 - d, 0), y) : pic.At(x, std::max(y - 1 - d, 0));
        }
        return (after - before) / k;
    };
    auto fits = [&](const auto& ring, int x, int y, bool vertical) {
        for (int along = 0; along < p; along += 4)
            for (int d = -r - k; d < r + k; d += 2)
                if (!(vertical ? ring(x + d, y + along) : ring(x + along, y + d)))
                    return false;
        return true;
    };
    return BorderRatios(fill, photo, a, blocks, p, k + r, r, r, tone, fits);
}

// Colours the rim never shows: per pixel of the fill 4 or more inside the area (above row `end`),
// the 5 x 5 mean's lead of each of red, green and blue over the larger of the other two, over the
// mean's light (8 levels added, so near black counts as grey); the share of those pixels whose
// lead in some channel passes the rim's own (16 to 48 pixels outside the area) at its 1000th
// largest. Pictures of 8-bit BGRA pixels (`data`, `width`) as large as the shape; -1 when the rim
// is too small to tell.
template <typename Image>
double ForeignHue(const Image& fill, const Image& photo, const Shape& shape, int end = INT32_MAX)
{
    const int w = shape.width, h = shape.height;
    auto leads = [&](const Image& im) {
        std::vector<double> sum((size_t(w) + 1) * (h + 1) * 3, 0.0);
        auto at = [&](int x, int y, int c) -> double& { return sum[((size_t(y) * (w + 1)) + x) * 3 + c]; };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    at(x + 1, y + 1, c) = im.data[(size_t(y) * im.width + x) * 4 + c] + at(x, y + 1, c) +
                                          at(x + 1, y, c) - at(x, y, c);
        std::vector<double> lead(size_t(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int ax = std::max(x - 2, 0), ay = std::max(y - 2, 0), bx = std::min(x + 3, w), by = std::min(y + 3, h);
                double m[3];
                for (int c = 0; c < 3; ++c)
                    m[c] = (at(bx, by, c) - at(ax, by, c) - at(bx, ay, c) + at(ax, ay, c)) / double((bx - ax) * (by - ay));
                const double light = (m[0] + m[1] + m[2]) / 3 + 8;
                for (int c = 0; c < 3; ++c)
                    lead[(size_t(y) * w + x) * 3 + c] = (m[c] - std::max(m[(c + 1) % 3], m[(c + 2) % 3])) / light;
            }
        return lead;
    };
    const std::vector<double> photoLead = leads(photo), fillLead = leads(fill);
    const std::vector<int> depth = Distance(shape, false), away = Distance(shape, true);
    double most[3];
    for (int c = 0; c < 3; ++c) {
        std::vector<double> ring;
        for (size_t k = 0; k < away.size(); ++k)
            if (!shape.inside[k] && away[k] >= 16 && away[k] <= 48)
                ring.push_back(photoLead[k * 3 + c]);
        if (ring.size() < 2000)
            return -1;
        auto at = ring.begin() + ptrdiff_t(double(ring.size()) * 0.999);
        std::nth_element(ring.begin(), at, ring.end());
        most[c] = *at;
    }
    int inFill = 0, off = 0;
    for (size_t k = 0; k < depth.size() && int(k / size_t(w)) < end; ++k) {
        if (!shape.inside[k] || depth[k] < 4)
            continue;
        ++inFill;
        off += fillLead[k * 3] > most[0] || fillLead[k * 3 + 1] > most[1] || fillLead[k * 3 + 2] > most[2];
    }
    return inFill ? double(off) / inFill : -1;
}

} // namespace seams
