// The mesh warp's rendering: each cell's pixels read through interpolated node displacements.
#include "algorithms/MeshTransform.h"

#include "algorithms/PixelAccess.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

void CMeshTransform::SetMesh(std::unique_ptr<double[]> nodes, int columns, int rows, int cellSize)
{
    platform::ScopedLock lock(m_meshLock);
    // Shared ownership lets a job that already copied m_nodes keep reading the previous array
    // after this call replaces it. Resetting m_partial makes the next job draw the whole picture.
    m_nodes = std::shared_ptr<const double[]>(nodes.release());
    m_columns = columns;
    m_rows = rows;
    m_cellSize = cellSize;
    m_partial = false;
    m_changed = {};
}

void CMeshTransform::SetMesh(std::unique_ptr<double[]> nodes, int columns, int rows, int cellSize,
                             const MeshCells& changed)
{
    // The whole-mesh setter runs first and releases the lock. A job that copies the mesh between
    // the two locks sees m_partial false and draws everything, which gives the same picture.
    SetMesh(std::move(nodes), columns, rows, cellSize);
    platform::ScopedLock lock(m_meshLock);
    m_partial = true;
    m_changed = changed;
}

void CMeshTransform::WarpCell(const ImageBuffer16& source, ImageBuffer16& work, const double* nodes, int columns,
                              int s, int i, int j)
{
    const int w = source.width, h = source.height;
    const int64_t x0 = int64_t(j) * s, y0 = int64_t(i) * s;
    // c, d, e and f are the (dx, dy) pairs of the cell's top-left, top-right, bottom-left and
    // bottom-right nodes. A pixel's displacement blends them with weights (s - k, k) across and (s
    // - hh, hh) down, and the pixel samples the source at its own position plus that displacement.
    const double* c = nodes + 2 * (int64_t(i) * columns + j);
    const double* d = c + 2;
    const double* e = c + 2 * int64_t(columns);
    const double* f = e + 2;
    // The cell is clipped to the picture. With s = 32, w = 100 and j = 3, x0 = 96 and only kEnd =
    // 4 columns are drawn; a cell that starts outside returns at once.
    const int hEnd = static_cast<int>(std::min<int64_t>(s, h - y0));
    const int kEnd = static_cast<int>(std::min<int64_t>(s, w - x0));
    if (hEnd <= 0 || kEnd <= 0)
        return;
    static const uint16_t kOutside[4] = {0, 0, 0, 0};
    auto at = [&](int64_t x, int64_t y) {
        return x >= 0 && y >= 0 && x < w && y < h ? Row16(source, int(y)) + x * 4 : kOutside;
    };
    // The cell's top and bottom edges interpolated per column once: the same operations in the
    // same order as per pixel, so the same values.
    constexpr int kStackColumns = 512;
    // Cells up to 512 columns wide keep their interpolated edges on the stack (16 KiB of doubles),
    // and wider cells use the vector.
    double stackEdges[4 * kStackColumns];
    std::vector<double> heapEdges;
    double* edges = stackEdges;
    if (kEnd > kStackColumns) {
        heapEdges.resize(size_t(kEnd) * 4);
        edges = heapEdges.data();
    }
    for (int k = 0; k < kEnd; ++k)
        for (int a = 0; a < 2; ++a) {
            edges[4 * k + a] = (k * d[a] + (s - k) * c[a]) / s;
            edges[4 * k + 2 + a] = (k * f[a] + (s - k) * e[a]) / s;
        }
    const uint16_t* rowBase = source.data;
    const size_t stride = size_t(w) * 4;
    for (int hh = 0; hh < hEnd; ++hh) {
        uint16_t* out = Row16(work, int(y0 + hh)) + x0 * 4;
        const double above = s - hh, below = hh;
        for (int k = 0; k < kEnd; ++k, out += 4) {
            const double* edge = edges + 4 * k;
            const double X = double(x0 + k) + (edge[0] * above + edge[2] * below) / s;
            const double Y = double(y0 + hh) + (edge[1] * above + edge[3] * below) / s;
            // Beyond one pixel outside every neighbour is transparent (also for NaN).
            if (!(X > -1 && Y > -1 && X < w && Y < h)) {
                std::fill_n(out, 4, 0);
                continue;
            }
            // The bilinear weights carry 8 fractional bits. With X = 10.75, the pixel blends
            // columns 10 and 11 with weights 64 and 192.
            const double fx = std::floor(X), fy = std::floor(Y);
            const int wx = static_cast<int>((X - fx) * 256), wy = static_cast<int>((Y - fy) * 256);
            const int64_t xi = static_cast<int64_t>(fx), yi = static_cast<int64_t>(fy);
            const uint16_t *p00, *p10, *p01, *p11;
            // When all four neighbours lie inside, they are addressed directly. Otherwise at()
            // gives zeros for each outside neighbour, so pixels within one pixel of the borders
            // fade towards transparent.
            if (xi >= 0 && yi >= 0 && xi + 1 < w && yi + 1 < h) {
                p00 = rowBase + size_t(yi) * stride + size_t(xi) * 4;
                p10 = p00 + 4;
                p01 = p00 + stride;
                p11 = p01 + 4;
            } else {
                p00 = at(xi, yi);
                p10 = at(xi + 1, yi);
                p01 = at(xi, yi + 1);
                p11 = at(xi + 1, yi + 1);
            }
            // Each product stays below 2^24, so int holds it. A zero displacement gives wx = wy =
            // 0 and returns the source value exactly.
            for (int ch = 0; ch < 4; ++ch) {
                const int top = (p00[ch] * (256 - wx) + p10[ch] * wx) >> 8;
                const int bottom = (p01[ch] * (256 - wx) + p11[ch] * wx) >> 8;
                out[ch] = static_cast<uint16_t>((top * (256 - wy) + bottom * wy) >> 8);
            }
        }
    }
}

int CMeshTransform::Run()
{
    // The release store pairs with the acquire load in LastRunComplete, so a reader sees this
    // run's outcome once the worker is idle.
    const int result = Draw();
    m_complete.store(result != 0, std::memory_order_release);
    return result;
}

int CMeshTransform::Draw()
{
    std::shared_ptr<const double[]> nodes;
    int columns, rows, s;
    bool partial;
    MeshCells changed;
    {
        // A SetMesh call during the job affects only the next job.
        platform::ScopedLock lock(m_meshLock);
        nodes = m_nodes;
        columns = m_columns;
        rows = m_rows;
        s = m_cellSize;
        partial = m_partial;
        changed = m_changed;
    }
    ImageBuffer16* src = Source();
    ImageBuffer16* dst = Destination();
    if (!nodes || !src || !dst || !src->data || s <= 0 || columns < 0 || rows < 0)
        return 0;
    // A mesh larger than the picture only draws the cells that start inside it.
    const int cellRows = static_cast<int>(std::min<int64_t>(rows - 1, (src->height + int64_t(s) - 1) / s));
    // With w = 100, s = 32 and 10 node columns, cellColumns = min(9, 4) = 4; cellRows is found the
    // same way.
    const int cellColumns = static_cast<int>(std::min<int64_t>(columns - 1, (src->width + int64_t(s) - 1) / s));
    const double* n = nodes.get();
    // A cell whose four nodes are all zero would return each source pixel exactly. It is skipped
    // because the copy already under it holds those values.
    auto moved = [&](int i, int j) {
        for (int64_t node : {int64_t(i) * columns + j, int64_t(i) * columns + j + 1, int64_t(i + 1) * columns + j,
                             int64_t(i + 1) * columns + j + 1})
            if (n[2 * node] != 0 || n[2 * node + 1] != 0)
                return true;
        return false;
    };
    // Redrawing only part of the picture needs a separate destination of the source's size; every
    // other case takes the whole render below.
    if (partial && dst->data && dst != src && dst->width == src->width && dst->height == src->height) {
        // Every other cell of the destination is already what a whole render would give.
        const int top = std::max(0, changed.top), bottom = std::min(cellRows, changed.bottom);
        const int left = std::max(0, changed.left), right = std::min(cellColumns, changed.right);
        if (top >= bottom || left >= right)
            return 1;
        const int64_t x0 = int64_t(left) * s;
        // bytes spans the changed columns of 8-byte pixels, cut at the right edge. For example,
        // left = 2, right = 5, s = 32 and width 150 copy 86 pixels, which is 688 bytes.
        const size_t bytes = size_t(std::min<int64_t>(int64_t(right) * s, src->width) - x0) * 8;
        return ParallelRows(bottom - top, int64_t(right - left) * s * s, [&](int i0, int i1) {
                   for (int i = top + i0; i < top + i1; ++i) {
                       // The band from the source first, then the moved cells over it.
                       const int y1 = static_cast<int>(std::min<int64_t>(int64_t(i + 1) * s, src->height));
                       for (int y = i * s; y < y1; ++y)
                           std::memcpy(Row16(*dst, y) + x0 * 4, Row16(*src, y) + x0 * 4, bytes);
                       for (int j = left; j < right; ++j)
                           if (moved(i, j))
                               WarpCell(*src, *dst, n, columns, s, i, j);
                   }
                   return true;
               })
                   ? 1
                   : 0;
    }
    // In this copy, unmoved cells and any rows or columns past the mesh keep the source. Warping
    // into work rather than dst lets dst be the source itself.
    ImageBuffer16 work{};
    if (!CopyImage16(work, *src))
        return 0;
    // Cell rows write disjoint picture rows and read only the source.
    const bool ok = cellRows <= 0 || cellColumns <= 0 ||
                    ParallelRows(cellRows, int64_t(src->width) * s, [&](int i0, int i1) {
                        for (int i = i0; i < i1; ++i)
                            for (int j = 0; j < cellColumns; ++j)
                                if (moved(i, j))
                                    WarpCell(*src, work, n, columns, s, i, j);
                        return true;
                    });
    const int result = ok && CopyImage16(*dst, work) ? 1 : 0;
    FreeImageBuffer(work);
    return result;
}
