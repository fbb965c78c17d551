// The chroma repair of decoded JPEGs (chroma a decoder left repeated over pairs of pixels, rebuilt)
// and a JPEG's picture to 16 bits with it.
#include "imaging/JpegChroma.h"

#include "imaging/ColourTables.h"
#include "imaging/JpegBands.h"
#include "imaging/RowRanges.h"
#include "raster/RasterJPG.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The chroma repair. A decoder that repeats subsampled chroma over pairs of pixels leaves the
// pixels at even positions along that axis right and the others copies; those others take the
// mean chroma of their even neighbours. Only chroma changes: every pixel keeps its luma, and a
// pixel whose chroma comes out the same keeps its bytes (the 8-bit YCbCr round trip alone
// would move it by a level or two).

inline int CbOf(const uint8_t* bgr)
{
    int y, cb, cr;
    PixelToYCbCr<128, 255>(bgr[0], bgr[1], bgr[2], y, cb, cr);
    return cb;
}

// Rows of the grid the repair reads: every other row where the chroma was repeated down, else
// every row.
int GridRows(int h, ChromaAxes axes)
{
    return axes.down ? (h + 1) / 2 : h;
}

// The chroma steps over the grid rows [b0, b1): a grid pixel (even along each repeated axis,
// and there below the size - 2) counts when its Cb differs by more than 2 from that of the next
// pixel along a repeated axis.
uint64_t CountChromaSteps(const uint8_t* p, int w, int h, ChromaAxes axes, int b0, int b1)
{
    const size_t stride = size_t(w) * 4;
    const int sx = axes.across ? 2 : 1, sy = axes.down ? 2 : 1;
    const int xEnd = axes.across ? w - 2 : w, yEnd = axes.down ? h - 2 : h;
    uint64_t steps = 0;
    for (int y = sy * b0; y < sy * b1 && y < yEnd; y += sy) {
        const uint8_t* row = p + size_t(y) * stride;
        for (int x = 0; x < xEnd; x += sx) {
            const uint8_t* q = row + size_t(x) * 4;
            const int cb = CbOf(q);
            if ((axes.across && std::abs(cb - CbOf(q + 4)) > 2) || (axes.down && std::abs(cb - CbOf(q + stride)) > 2))
                ++steps;
        }
    }
    return steps;
}

// Few steps: the chroma was plainly repeated.
bool SmoothChroma(uint64_t steps, int w, int h)
{
    return steps < uint64_t(w) * h / 10;
}

// The pixel with luma y and chroma cb, cr. The integer conversion back truncates and clips, so
// its luma may come out a level or more off: the colour is moved to luma y again, by the same
// amount on every channel, then (where a channel clipped) one level at a time on the heaviest
// channel that can still move. A step of one level on one channel moves the weighted sum by
// less than one luma level (1024), so the loops stop inside it.
void SetChroma(uint8_t* bgr, int y, int cb, int cr)
{
    int b, g, r;
    YCbCrToPixel<128, 255>(y, cb, cr, b, g, r);
    const int lo = y << 10, hi = lo + 1023;
    auto sum = [&] { return 306 * r + 601 * g + 117 * b; };
    if (const int s = sum(); s < lo) {
        const int k = (lo - s + 1023) >> 10;
        r = std::min(255, r + k), g = std::min(255, g + k), b = std::min(255, b + k);
        while (sum() < lo) // all 255 has luma 255
            ++(g < 255 ? g : r < 255 ? r : b);
    } else if (s > hi) {
        const int k = (s - lo) >> 10;
        r = std::max(0, r - k), g = std::max(0, g - k), b = std::max(0, b - k);
        while (sum() > hi) // all 0 has luma 0
            --(g > 0 ? g : r > 0 ? r : b);
    }
    bgr[0] = uint8_t(b);
    bgr[1] = uint8_t(g);
    bgr[2] = uint8_t(r);
}

inline void RepairPixel(uint8_t* bgr, int cb, int cr)
{
    int y, cb0, cr0;
    PixelToYCbCr<128, 255>(bgr[0], bgr[1], bgr[2], y, cb0, cr0);
    if (cb != cb0 || cr != cr0)
        SetChroma(bgr, y, cb, cr);
}

// The Cb and Cr of a row's grid pixels (every other one where the chroma was repeated across,
// else all), kept by row: the rows of a pair and the next pair's first row are asked for again
// and again.
class GridChroma {
public:
    GridChroma(const uint8_t* picture, int width, ChromaAxes axes)
        : m_picture(picture), m_width(width), m_step(axes.across ? 2 : 1), m_count(axes.across ? (width + 1) / 2 : width)
    {
    }
    bool Init()
    {
        m_data.reset(AllocNoThrow<uint8_t>(int64_t(m_count) * 4));
        return m_data != nullptr;
    }
    int Count() const { return m_count; }
    // Cb of grid pixel i of row y at [i], its Cr at [Count() + i]. Keeps the row asked for
    // before this one.
    const uint8_t* Row(int y)
    {
        for (int k = 0; k < 2; ++k)
            if (m_row[k] == y)
                return Slot(k);
        const int k = m_row[0] < m_row[1] ? 0 : 1;
        m_row[k] = y;
        uint8_t* cb = Slot(k);
        const uint8_t* q = m_picture + size_t(y) * size_t(m_width) * 4;
        for (int i = 0; i < m_count; ++i, q += 4 * m_step) {
            int luma, b, r;
            PixelToYCbCr<128, 255>(q[0], q[1], q[2], luma, b, r);
            cb[i] = uint8_t(b);
            cb[m_count + i] = uint8_t(r);
        }
        return cb;
    }

private:
    uint8_t* Slot(int k) { return m_data.get() + size_t(k) * size_t(m_count) * 2; }
    const uint8_t* m_picture;
    int m_width, m_step, m_count;
    int m_row[2] = {-1, -1};
    std::unique_ptr<uint8_t[]> m_data;
};

// Row y of the picture repaired in out (the row itself, or a copy of it). The picture is read
// only at grid pixels, which the repair never writes, so rows can be repaired in place in any
// order and on any thread.
void RepairRow(GridChroma& grid, int w, int h, int y, uint8_t* out, ChromaAxes axes)
{
    const int n = grid.Count();
    if (!axes.down) { // pairs across only, on every row
        const uint8_t* a = grid.Row(y);
        for (int x = 0, i = 0; x < w - 2; x += 2, ++i)
            RepairPixel(out + size_t(x + 1) * 4, (a[i] + a[i + 1]) / 2, (a[n + i] + a[n + i + 1]) / 2);
        return;
    }
    const int base = y & ~1;
    if (base >= h - 2)
        return;
    const uint8_t* a = grid.Row(base);
    if ((y & 1) == 0) {
        for (int x = 0, i = 0; axes.across && x < w - 2; x += 2, ++i)
            RepairPixel(out + size_t(x + 1) * 4, (a[i] + a[i + 1]) / 2, (a[n + i] + a[n + i + 1]) / 2);
        return;
    }
    const uint8_t* c = grid.Row(base + 2);
    if (!axes.across) { // pairs down only, in every column
        for (int x = 0; x < w; ++x)
            RepairPixel(out + size_t(x) * 4, (a[x] + c[x]) / 2, (a[n + x] + c[n + x]) / 2);
        return;
    }
    for (int x = 0, i = 0; x < w - 2; x += 2, ++i) {
        uint8_t* o = out + size_t(x) * 4;
        RepairPixel(o, (a[i] + c[i]) / 2, (a[n + i] + c[n + i]) / 2);
        RepairPixel(o + 4, (a[i] + a[i + 1] + c[i] + c[i + 1]) / 4,
                    (a[n + i] + a[n + i + 1] + c[n + i] + c[n + i + 1]) / 4);
    }
}

uint64_t CountChromaStepsOnHelpers(const uint8_t* p, int w, int h, ChromaAxes axes)
{
    std::atomic<uint64_t> steps{0};
    RunRowRanges(GridRows(h, axes), int64_t(w), [&](int b0, int b1) {
        steps.fetch_add(CountChromaSteps(p, w, h, axes, b0, b1), std::memory_order_relaxed);
        return true;
    });
    return steps.load();
}

// Whether the repair rebuilds anything of a picture of this size: a pair and its next grid
// pixel along each repeated axis.
bool RepairFits(int w, int h, ChromaAxes axes)
{
    return axes.Any() && w >= (axes.across ? 3 : 1) && h >= (axes.down ? 3 : 1);
}

} // namespace

ChromaAxes RepeatedJpegChroma(const JpegSampling& sampling, int orientation)
{
    // libjpeg smooths chroma sampled at half the luma's resolution along an axis (a triangle
    // filter between the chroma samples), which leaves nothing to repair; but it repeats a
    // half-resolution chroma row of at most two samples, across and (for 4:2:0) down. Chroma
    // at other fractions it repeats over more than a pair, which this repair does not rebuild;
    // full-resolution chroma and grey pictures have nothing repeated.
    ChromaAxes axes;
    if (sampling.chromaAcross == 2 && (uint64_t(sampling.width) + 1) / 2 <= 2) {
        axes.across = true;
        axes.down = sampling.chromaDown == 2;
    }
    // A mirrored axis of odd length moves the pairs by one: they are pairs no more.
    const bool mirroredAcross = orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
    const bool mirroredDown = orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
    axes.across = axes.across && !(mirroredAcross && sampling.width % 2 == 1);
    axes.down = axes.down && !(mirroredDown && sampling.height % 2 == 1);
    // Orientations 5 to 8 turn the picture a quarter: its rows were the file's columns.
    if (orientation >= 5 && orientation <= 8)
        std::swap(axes.across, axes.down);
    return axes;
}

void RepairJpegChroma(ImageBuffer8& image, ChromaAxes axes)
{
    if (!image.data || !RepairFits(image.width, image.height, axes))
        return;
    const int w = image.width, h = image.height;
    uint8_t* p = image.data;
    if (!SmoothChroma(CountChromaStepsOnHelpers(p, w, h, axes), w, h))
        return;
    RunRowRanges(h, int64_t(w) * 2, [&](int y0, int y1) {
        GridChroma grid(p, w, axes);
        if (!grid.Init())
            return false;
        for (int y = y0; y < y1; ++y)
            RepairRow(grid, w, h, y, p + size_t(y) * size_t(w) * 4, axes);
        return true;
    });
}

namespace {

// Rows [y0, y1) of a JPEG picture to 16 bits, repaired on the way when its chroma was repeated
// and is smooth. The picture is only read: row y reads its own pair of rows and the next one.
bool JpegRowsTo16(const uint8_t* p, int w, int h, int y0, int y1, ChromaAxes repair, ImageBuffer16& destination,
                  int mode)
{
    const size_t stride = size_t(w) * 4;
    if (!repair.Any()) {
        for (int y = y0; y < y1; ++y)
            ConvertRow8To16(p + size_t(y) * stride, destination.data + size_t(y) * stride, size_t(w), mode);
        return true;
    }
    GridChroma grid(p, w, repair);
    std::unique_ptr<uint8_t[]> row(AllocNoThrow<uint8_t>(int64_t(stride)));
    if (!row || !grid.Init())
        return false;
    for (int y = y0; y < y1; ++y) {
        std::memcpy(row.get(), p + size_t(y) * stride, stride);
        RepairRow(grid, w, h, y, row.get(), repair);
        ConvertRow8To16(row.get(), destination.data + size_t(y) * stride, size_t(w), mode);
    }
    return true;
}

} // namespace

int ConvertJpegPicture16(const ImageBuffer8& picture, ImageBuffer16& destination, int mode, ChromaAxes repeated)
{
    if (!picture.data || (mode != kConvertSrgb && mode != kConvertAdobe))
        return 0;
    const int w = picture.width, h = picture.height;
    if (!RepairFits(w, h, repeated))
        return ConvertImage8To16(destination, picture, mode);
    if (!AllocImage16(destination, w, h))
        return 0;
    const uint8_t* p = picture.data;
    const ChromaAxes repair = SmoothChroma(CountChromaStepsOnHelpers(p, w, h, repeated), w, h) ? repeated : ChromaAxes{};
    return RunRowRanges(h, int64_t(w) * 3, [&](int y0, int y1) {
        return JpegRowsTo16(p, w, h, y0, y1, repair, destination, mode);
    }) ? 1 : 0;
}

int DecodeJpegPicture16(const uint8_t* data, size_t size, ImageBuffer16& destination, int mode)
{
    JpegSampling sampling;
    const ChromaAxes repeated = data && ReadJpegSampling(data, size, sampling) ? RepeatedJpegChroma(sampling, 1) : ChromaAxes{};
    return DecodeJpegPicture16(data, size, destination, mode, repeated);
}

int DecodeJpegPicture16(const uint8_t* data, size_t size, ImageBuffer16& destination, int mode, ChromaAxes repeated)
{
    if (!data || (mode != kConvertSrgb && mode != kConvertAdobe))
        return 0;
    // A picture whose chroma the repair may rebuild is converted whole once decoded (the repair's
    // guard counts over the whole picture first).
    const JpegBandBegin begin = [&](int w, int h, bool& banded) {
        banded = !RepairFits(w, h, repeated);
        return !banded || AllocImage16(destination, w, h) != 0;
    };
    // Banded, the rows are converted as they stand, so only a ring of them is kept.
    const JpegBandRows rows = [&](uint8_t* band, int width, int first, int end) {
        const size_t stride = size_t(width) * 4;
        return RunRowRanges(end - first, int64_t(width) * 3, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                ConvertRow8To16(band + size_t(y) * stride, destination.data + size_t(first + y) * stride,
                                size_t(width), mode);
            return true;
        });
    };
    ImageBuffer8 picture{};
    bool banded = false;
    int ok = DecodeJpegInBands(data, size, picture, begin, rows, banded, JpegBandKeep::Ring) ? 1 : 0;
    if (ok && !banded)
        ok = ConvertJpegPicture16(picture, destination, mode, repeated);
    DropImageBuffer(picture);
    if (!ok)
        FreeImageBuffer(destination);
    return ok;
}
