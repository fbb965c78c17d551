// Packing copies onto sheets of the printable area, and the geometry that draws them.
#include "batch/PrintLayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int32_t kSlack = 5;      // the packer takes a cell this much smaller than the copy
constexpr int32_t kSmallest = 50;  // no cell or free rectangle with a shorter side

int32_t ShortSide(const FreeRect& r)
{
    return std::min(r.right - r.left, r.bottom - r.top);
}

bool Holds(int32_t w, int32_t h, int32_t c, int32_t d)
{
    // Either orientation, with kSlack of give. Example: a 1016 by 1524 cell holds a 1020 by 1520
    // copy, since 1524 >= 1515 and 1016 >= 1015.
    return std::max(w, h) >= std::max(c, d) - kSlack && std::min(w, h) >= std::min(c, d) - kSlack;
}

} // namespace

int32_t InchesToTenths(double inches)
{
    // 254 units per inch; for example, 4 inches gives 1016.
    const double v = inches * 254;
    // Zero, negative and NaN inches all give 0, since NaN fails v > 0.
    if (!(v > 0))
        return 0;
    // Large values stop at 2,000,000,000 to stay inside int32_t.
    return v >= 2e9 ? int32_t(2000000000) : int32_t(v);
}

bool FitsSomeWay(double w, double h, double areaW, double areaH)
{
    // Either orientation: a 6 by 4 copy fits a 4.5 by 8 area.
    return std::max(w, h) <= std::max(areaW, areaH) && std::min(w, h) <= std::min(areaW, areaH);
}

void PrintLayout::SetPage(int32_t widthTenths, int32_t heightTenths, double widthInches, double heightInches)
{
    m_pageW = widthTenths;
    m_pageH = heightTenths;
    m_areaW = widthInches;
    m_areaH = heightInches;
    Clear();
}

void PrintLayout::Clear()
{
    for (PrintCopy* c : m_placed) {
        c->sheet = -1;
        c->left = c->top = c->right = c->bottom = 0;
    }
    m_placed.clear();
    m_free.clear();
    m_sheets = 0;
}

void PrintLayout::Layout(const std::vector<PrintCopy*>& copies)
{
    Clear();
    m_placed = copies;
    for (PrintCopy* c : m_placed) {
        c->sheet = -1;
        c->left = c->top = c->right = c->bottom = 0;
    }
    // Largest area first; the stable sort keeps equal areas in the given order.
    std::stable_sort(m_placed.begin(), m_placed.end(),
                     [](const PrintCopy* a, const PrintCopy* b) { return a->width * a->height > b->width * b->height; });
    // One walk: a copy that fits nowhere stays unplaced instead of being tried for ever.
    for (PrintCopy* c : m_placed)
        if (c->sheet < 0)
            Pack(*c);
}

bool PrintLayout::Pack(PrintCopy& copy)
{
    // Pack fails without a page, or for a copy too big for the area in both orientations.
    if (m_pageW <= 0 || m_pageH <= 0 || !(copy.width > 0) || !(copy.height > 0) ||
        !FitsSomeWay(copy.width, copy.height, m_areaW, m_areaH))
        return false;
    // Free rectangles are tried shortest side first, so the narrowest one that holds the copy is
    // taken.
    std::stable_sort(m_free.begin(), m_free.end(),
                     [](const FreeRect& a, const FreeRect& b) { return ShortSide(a) < ShortSide(b); });
    const int32_t c = InchesToTenths(copy.width), d = InchesToTenths(copy.height);
    size_t taken = m_free.size();
    for (size_t i = 0; i < m_free.size(); ++i)
        if (Holds(m_free[i].right - m_free[i].left, m_free[i].bottom - m_free[i].top, c, d)) {
            taken = i;
            break;
        }
    // When nothing holds it, a new sheet's whole page becomes the free rectangle and is taken.
    if (taken == m_free.size()) {
        m_free.push_back({m_sheets, 0, 0, m_pageW, m_pageH});
        ++m_sheets;
    }
    const FreeRect start = m_free[taken];
    m_free.erase(m_free.begin() + std::ptrdiff_t(taken));
    FreeRect cur = start;
    // The cell is halved across its longer side while the half still holds the copy; each other
    // half with a short side over 50 goes back to the free list. Example: page 2159 by 2794, copy
    // 4 by 6 inches (1016 by 1524): the first split gives 2159 by 1397, which holds it; the next
    // gives 1079 by 1397, which does not, so the copy gets 2159 by 1397 and the other 2159 by 1397
    // is kept.
    for (;;) {
        const int32_t w = cur.right - cur.left, h = cur.bottom - cur.top;
        FreeRect half = cur, other = cur;
        if (h < w) {
            half.right = other.left = (cur.left + cur.right) / 2;
        } else {
            half.bottom = other.top = (cur.top + cur.bottom) / 2;
        }
        if (!Holds(half.right - half.left, half.bottom - half.top, c, d) || ShortSide(half) < kSmallest)
            break;
        if (ShortSide(other) > kSmallest)
            m_free.push_back(other);
        cur = half;
    }
    // The copy's rectangle is the whole cell, which may be larger than the copy; CopyExtentInCell
    // places the copy inside it.
    copy.sheet = start.sheet;
    copy.left = cur.left;
    copy.top = cur.top;
    copy.right = cur.right;
    copy.bottom = cur.bottom;
    return true;
}

bool CopyExtentInCell(int32_t c, int32_t d, const TenthRect& cell, TenthRect& out)
{
    const int32_t cw = cell.Width(), ch = cell.Height();
    int32_t ew = 0, eh = 0;
    // Upright first, then turned, then each again with kSlack of give, clamped to the cell.
    if (c <= cw && d <= ch) {
        ew = c, eh = d;
    } else if (d <= cw && c <= ch) {
        ew = d, eh = c;
    } else if (c - kSlack <= cw && d - kSlack <= ch) {
        ew = std::min(c, cw), eh = std::min(d, ch);
    } else if (d - kSlack <= cw && c - kSlack <= ch) {
        ew = std::min(d, cw), eh = std::min(c, ch);
    } else {
        return false;
    }
    if (ew <= 0 || eh <= 0)
        return false;
    // Centred; an odd leftover goes to the extent, so out can be one wider or taller than ew by
    // eh.
    const int32_t mx = (cw - ew) / 2, my = (ch - eh) / 2;
    out = {cell.left + mx, cell.top + my, cell.right - mx, cell.bottom - my};
    return true;
}

bool NeedsQuarterTurn(int pictureW, int pictureH, int cellW, int cellH)
{
    // A square picture or cell never asks for a turn.
    return (pictureW > pictureH && cellH > cellW) || (pictureH > pictureW && cellW > cellH);
}

bool TurnCounterClockwise(const ImageBuffer8& source, ImageBuffer8& turned)
{
    if (!source.data || source.width <= 0 || source.height <= 0)
        return false;
    const int w = source.width, h = source.height;
    if (!AllocImage8(turned, h, w))
        return false;
    // Turned (x', y') = source (w - 1 - y', x').
    for (int y = 0; y < w; ++y) {
        // The turned picture is h wide and w tall; its top row is the source's rightmost column.
        uint8_t* row = turned.data + size_t(y) * size_t(h) * 4;
        const int sx = w - 1 - y;
        for (int x = 0; x < h; ++x)
            std::memcpy(row + size_t(x) * 4, source.data + (size_t(x) * size_t(w) + size_t(sx)) * 4, 4);
    }
    return true;
}

int32_t TenthsToDevice(int32_t tenths, int dpi, double areaInches, int32_t pageTenths)
{
    // A page without a height or width maps every length to 0.
    if (pageTenths <= 0)
        return 0;
    // Multiplied in 64 bits before dividing, with dpi * areaInches truncated first. Example: 1016
    // units, 300 dpi, 8 inches, page 2159 gives 1016 * 2400 / 2159 = 1129.
    return int32_t(int64_t(tenths) * int64_t(dpi * areaInches) / pageTenths);
}
