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
#include <cmath>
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

} // namespace seams
