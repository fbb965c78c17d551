// The select-by-colour dialog: the criteria, the mask built from them, its preview, the result.
#include "dialogs/SelColorDialog.h"

#include "algorithms/Algorithm.h"
#include "algorithms/ColorMixer.h"
#include "dialogs/DialogSupport.h"
#include "dialogs/EditorLink.h"
#include "imaging/ColourTables.h"
#include "imaging/DocumentUi.h"
#include "ui/Button.h"
#include "ui/CheckBox.h"
#include "ui/MessageBox.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Each entry holds the menu text key, the menu's hot letter, the range selector's four markers,
// the shift and a midtone field; SelColorPresetAt maps number n to entry n - 1.
constexpr SelColorPreset kPresets[kSelColorPresetCount] = {
    {u"Red", u"R", 7712, 15904, 24096, 32288, 20000, 0},
    {u"Yellow", u"Y", 8000, 15904, 24096, 26000, 8912, 0},
    {u"Green", u"G", 7712, 15904, 24096, 32288, 63776, 0},
    {u"Cyan", u"C", 7712, 15904, 24096, 32288, 52768, 0},
    {u"Blue", u"B", 7712, 15904, 24096, 32288, 42016, 0},
    {u"Magenta", u"M", 7712, 15904, 24096, 32288, 31008, 0},
    {u"selSkin", u"S", 14563, 16803, 24925, 29966, 18204, 1},
};

// Union of two tone memberships.
int Unite(int v, int w)
{
    // A fuzzy "or": w = 255 gives 255 and w = 0 leaves v. Example: v = 128 and w = 128 give (127 *
    // 128 + 255 * 128) / 255 = 191, which is more than either.
    return ((255 - w) * v + 255 * w) / 255;
}

// The layer's rectangle clipped to the document: document coordinates.
struct Cover {
    // Half-open: right and bottom are one past the last covered column and row.
    int left = 0, top = 0, right = 0, bottom = 0;
    // A layer lying wholly off the document gives right <= left or bottom <= top, so it counts as
    // empty.
    bool Empty() const { return right <= left || bottom <= top; }
};

// Example: with a 100 x 80 document and a 50 x 50 layer at (-10, 60), the cover is left 0, top 60,
// right min(100, 40) = 40, bottom min(80, 110) = 80. The 64-bit sums keep a far offset from
// overflowing.
Cover CoverOf(int docW, int docH, const ImageBuffer16& layer, int lx, int ly)
{
    Cover c;
    c.left = std::max(0, lx);
    c.top = std::max(0, ly);
    c.right = int(std::min<int64_t>(docW, int64_t(lx) + layer.width));
    c.bottom = int(std::min<int64_t>(docH, int64_t(ly) + layer.height));
    return c;
}

} // namespace

const SelColorPreset& SelColorPresetAt(int number)
{
    // Numbers outside 1..7 are clamped, so 0 gives the first preset and 9 the last, never an index
    // out of range.
    return kPresets[std::clamp(number, 1, kSelColorPresetCount) - 1];
}

int BuildSelColorMask(const CZDDoc& doc, const SelColorCriteria& k, Plane8& plane)
{
    // The mask is read from the current layer only; the other layers play no part.
    const CZDLayer* layer = doc.GetCurrentLayer();
    if (!layer || doc.width <= 0 || doc.height <= 0)
        return 0;
    // A plane of the right size is kept: every byte is written below.
    if (!AllocPlane8(plane, doc.width, doc.height))
        return 0;
    // The gamma tables are built before SrgbDecodeTable is read below and before ApplyEdgeStrength
    // uses SrgbEncodeTable.
    BuildGammaTables();
    // One byte per hue value, 0..65535; the nothrow new turns a failed allocation into a 0 result
    // instead of an exception.
    std::unique_ptr<uint8_t[]> hueTable(new (std::nothrow) uint8_t[65536]);
    if (!hueTable) {
        FreePlane8(plane);
        return 0;
    }
    // Any integer shift is brought into 0..65535, also a negative one: -1 gives 65535 and 70000
    // gives 4464.
    const int shift = ((k.shift % 65536) + 65536) % 65536;
    BuildRangeLut(k.markers[0], k.markers[1], k.markers[2], k.markers[3], shift, hueTable.get());
    // Tone thresholds on the scale of Y, taken from SrgbDecodeTable at the levels 64, 100, 160 and
    // 192; the trapezoids below overlap between neighbouring thresholds.
    const int t64 = SrgbDecodeTable[64], t100 = SrgbDecodeTable[100], t160 = SrgbDecodeTable[160],
              t192 = SrgbDecodeTable[192];
    const ImageBuffer16& img = layer->pixels;
    // A layer without pixels gets an empty cover, so every row of the mask becomes 0.
    const Cover cover = img.data ? CoverOf(doc.width, doc.height, img, layer->x, layer->y) : Cover{};
    const uint8_t* hues = hueTable.get();
    // Rows on the helpers: each writes only its own row of the plane.
    const bool done = ParallelRows(plane.height, int64_t(plane.width) * 16, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            uint8_t* out = plane.data + size_t(y) * plane.width;
            // Rows outside the layer's cover are cleared in full, so a reused plane keeps nothing
            // from an earlier mask.
            if (cover.Empty() || y < cover.top || y >= cover.bottom) {
                std::memset(out, 0, size_t(plane.width));
                continue;
            }
            // Only the columns left and right of the cover are cleared here; the loop below writes
            // every column in between.
            std::memset(out, 0, size_t(cover.left));
            std::memset(out + cover.right, 0, size_t(plane.width - cover.right));
            // The document pixel (x, y) is the layer pixel (x - layer->x, y - layer->y), four
            // 16-bit channels each; channels 0, 1 and 2 are read as B, G and R.
            const uint16_t* src = img.data + (size_t(y - layer->y) * img.width + size_t(cover.left - layer->x)) * 4;
            for (int x = cover.left; x < cover.right; ++x, src += 4) {
                const int B = src[0], G = src[1], R = src[2];
                int v = 0;
                bool any = false;
                // A weighted grey of 3 parts red, 6 parts green and 1 part blue, on the 16-bit
                // scale.
                const int Y = (3 * R + 6 * G + B) / 10;
                // Highlights, midtones and shadows are joined with Unite, so a pixel counts when
                // it is in any of the checked tone ranges.
                if (k.highlight) {
                    v = Y < t160 ? 0 : TrapezoidMembership(t160, t192, 65536, 65536, Y);
                    any = true;
                }
                if (k.midtone) {
                    const int w = Y < t64 ? 0 : TrapezoidMembership(t64, t100, t160, t192, Y);
                    v = any ? Unite(v, w) : w;
                    any = true;
                }
                if (k.shadow) {
                    const int w = TrapezoidMembership(0, 0, t64, t100, Y);
                    v = any ? Unite(v, w) : w;
                    any = true;
                }
                // The hue weight intersects with the tones: when a tone was checked, v is scaled
                // by hv / 255; otherwise hv is the value.
                if (k.hue) {
                    int h = 0, L = 0;
                    RgbToHueLightness16(B, G, R, h, L);
                    const int wH = hues[size_t(h & 0xFFFF)];
                    // D is the largest spread possible at lightness L. s is the pixel's deviation
                    // from L measured against D, capped at 256; when D is below 32 (lightness near
                    // the ends) s is 0, which keeps the division from blowing up.
                    const int D = 32769 - std::abs(L - 32768);
                    const int s = D < 32 ? 0
                                         : int(std::min<int64_t>(
                                               256, int64_t(std::abs(R - L) + std::abs(G - L) + std::abs(B - L)) * 256 / D));
                    // Lightness weight: it rises as L for L below 256, is 256 in the middle, and
                    // falls as (65536 - L) / 22 above 60000, for example 251 at 60001 and 0 at
                    // 65535.
                    const int wL = L < 256 ? L : (L > 60000 ? (65536 - L) / 22 : 256);
                    // Largest value 256 * 256 * 255 / 65536 = 255, so hv stays within a byte: a
                    // full hue weight needs full saturation and a mid lightness.
                    const int hv = int(int64_t(wL) * s * wH / 65536);
                    v = any ? v * hv / 255 : hv;
                    any = true;
                }
                // With edges alone, every covered pixel starts at 255 and ApplyEdgeStrength then
                // scales it; with other criteria, the edge strength scales their result.
                if (k.edge && !any)
                    v = 255;
                // The clamp keeps the narrowing to a byte from wrapping.
                out[x] = uint8_t(std::clamp(v, 0, 255));
            }
        }
        return true;
    });
    // When the parallel pass fails, the plane is freed, so a 0 result never leaves a half-made
    // mask behind.
    if (!done) {
        FreePlane8(plane);
        return 0;
    }
    if (k.edge)
        ApplyEdgeStrength(plane, img, layer->x, layer->y);
    return 1;
}

void ApplyEdgeStrength(Plane8& mask, const ImageBuffer16& layer, int layerX, int layerY)
{
    if (!mask.data || !layer.data)
        return;
    const int W = mask.width, H = mask.height;
    // The mask's size stands for the document's size here, so the mask must be document-sized for
    // the cover to match the one the mask was built with.
    const Cover box = CoverOf(W, H, layer, layerX, layerY);
    // A 3 x 3 neighbourhood needs at least three columns and rows; smaller covers leave the mask
    // as it is.
    if (box.right - box.left < 3 || box.bottom - box.top < 3)
        return;
    BuildGammaTables();
    // The grey of the covered box only: everything read lies inside it.
    const int bw = box.right - box.left, bh = box.bottom - box.top;
    std::vector<uint8_t> grey(size_t(bw) * bh);
    // The grey uses the same 3/6/1 weights as the mask's Y, mapped through SrgbEncodeTable to 8
    // bits.
    ParallelRows(bh, int64_t(bw) * 4, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            const uint16_t* src = layer.data + (size_t(box.top + y - layerY) * layer.width + size_t(box.left - layerX)) * 4;
            uint8_t* g = grey.data() + size_t(y) * bw;
            for (int x = 0; x < bw; ++x, src += 4)
                g[x] = SrgbEncodeTable[(3 * src[2] + 6 * src[1] + src[0]) / 10];
        }
        return true;
    });
    // Reads only the grey and writes only the mask, so the rows do not depend on each other.
    ParallelRows(bh, int64_t(bw) * 8, [&](int first, int end) {
        auto g = [&](int x, int y) { return int(grey[size_t(y) * bw + x]); };
        for (int y = first; y < end; ++y) {
            uint8_t* row = mask.data + size_t(box.top + y) * W + box.left;
            for (int x = 0; x < bw; ++x) {
                // The outermost ring of the cover has no full neighbourhood and becomes 0.
                if (x == 0 || y == 0 || x == bw - 1 || y == bh - 1) {
                    row[x] = 0;
                    continue;
                }
                // Horizontal and vertical differences of the left and right, or top and bottom,
                // column sums of the 3 x 3 neighbourhood.
                const int gx = (g(x - 1, y - 1) + g(x - 1, y) + g(x - 1, y + 1)) - (g(x + 1, y - 1) + g(x + 1, y) + g(x + 1, y + 1));
                const int gy = (g(x - 1, y - 1) + g(x, y - 1) + g(x + 1, y - 1)) - (g(x - 1, y + 1) + g(x, y + 1) + g(x + 1, y + 1));
                const int e = std::min(255, std::max(std::abs(gx), std::abs(gy)));
                // Example: a mask value of 200 and an edge strength of 51 give 200 * 51 / 255 =
                // 40.
                row[x] = uint8_t(row[x] * e / 255);
            }
        }
        return true;
    });
}

void MultiplyPlane8(Plane8& plane, const Plane8& mask)
{
    // Planes of different sizes are left untouched. Example: 200 under a mask of 128 gives 200 *
    // 128 / 255 = 100.
    if (!plane.data || !mask.data || plane.width != mask.width || plane.height != mask.height)
        return;
    for (uint32_t i = 0; i < plane.byteSize; ++i)
        plane.data[i] = uint8_t(plane.data[i] * mask.data[i] / 255);
}

int CombineSelection(Plane8& selection, const Plane8& mask, int mode)
{
    if (!mask.data)
        return 0;
    // Taking away from nothing leaves nothing.
    if (mode == 2 && !selection.data)
        return 1;
    // Replace, no selection yet, or a selection of another size: the mask is copied in as the
    // selection.
    if (mode == 0 || !selection.data || selection.width != mask.width || selection.height != mask.height)
        return CopyPlane8(selection, mask);
    if (mode == 1)
        return UnionPlane8(selection, mask);
    return SubtractPlane8(selection, mask);
}

int RenderSelColorBase(const CZDDoc& doc, ImageBuffer8& base)
{
    const CZDLayer* layer = doc.GetCurrentLayer();
    if (!layer || doc.width <= 0 || doc.height <= 0)
        return 0;
    // Every pixel is written below, so the image's contents after allocation do not matter.
    if (!AllocImage8(base, doc.width, doc.height))
        return 0;
    const ImageBuffer16& img = layer->pixels;
    const Cover cover = img.data ? CoverOf(doc.width, doc.height, img, layer->x, layer->y) : Cover{};
    const bool done = ParallelRows(base.height, int64_t(base.width) * 16, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            uint8_t* px = base.data + size_t(y) * base.width * 4;
            // Outside the layer the base is transparent black, all four bytes 0, which the preview
            // shows as checkerboard.
            if (cover.Empty() || y < cover.top || y >= cover.bottom) {
                std::memset(px, 0, size_t(base.width) * 4);
                continue;
            }
            std::memset(px, 0, size_t(cover.left) * 4);
            std::memset(px + size_t(cover.right) * 4, 0, size_t(base.width - cover.right) * 4);
            const uint16_t* src = img.data + (size_t(y - layer->y) * img.width + size_t(cover.left - layer->x)) * 4;
            // Each layer pixel is converted from 16 bits to 8 bits per channel, four channels at a
            // time.
            for (int x = cover.left; x < cover.right; ++x, src += 4)
                ConvertPixel16To8(src, px + size_t(x) * 4);
        }
        return true;
    });
    return done ? 1 : 0;
}

namespace {

// One preview pixel from the layer's 8-bit pixel b and the mask value m.
inline void PreviewPixel(const uint8_t* b, int m, int display, int x, int y, uint8_t* o)
{
    // Copied into locals before anything is written, so o may point at b and the preview can be
    // made in place over the base.
    int c0 = b[0], c1 = b[1], c2 = b[2], a = b[3];
    // Mask display: a grey picture of the mask, keeping the layer's alpha. Transparent display:
    // the layer with its alpha scaled by the mask.
    if (display == 1)
        c0 = c1 = c2 = m;
    else
        a = a * m / 255;
    if (a < 255) {
        // Cells of 8 x 8 pixels alternate between light (240) and darker (160) grey.
        const int g = ((x / 8 + y / 8) % 2) == 0 ? 240 : 160;
        if (a == 0) {
            c0 = c1 = c2 = g;
        } else {
            // Blends towards the checker grey by the transparency. Example: c0 = 0, a = 128 and g
            // = 240 give 0 + 240 * 127 / 255 = 119.
            c0 += (g - c0) * (255 - a) / 255;
            c1 += (g - c1) * (255 - a) / 255;
            c2 += (g - c2) * (255 - a) / 255;
        }
    }
    o[0] = uint8_t(c0);
    o[1] = uint8_t(c1);
    o[2] = uint8_t(c2);
    o[3] = 255;
}

int ViewTrunc(double v)
{
    // NaN is the only value not equal to itself; it becomes 0 instead of reaching an undefined
    // conversion.
    if (!(v == v))
        return 0;
    return int(std::clamp(v, -2147483647.0, 2147483647.0));
}

} // namespace

int RenderSelColorPreviewOver(const ImageBuffer8& base, const Plane8& mask, int display, ImageBuffer8& out)
{
    if (!base.data || !mask.data || mask.width != base.width || mask.height != base.height)
        return 0;
    // When out is base, no allocation is made and the preview overwrites the base in place.
    if (&out != &base && !AllocImage8(out, base.width, base.height))
        return 0;
    const int W = out.width;
    // The checkerboard's two kinds of row, opaque: where the mask shows transparency and says 0
    // (most of a usual mask) the preview is the checkerboard whatever the layer holds.
    std::vector<uint32_t> checkers(size_t(W) * 2);
    for (int parity = 0; parity < 2; ++parity)
        for (int x = 0; x < W; ++x) {
            // A cell is light when the parities of x / 8 and y / 8 agree, the same pattern
            // PreviewPixel draws, so copied runs match pixels made one by one.
            const uint32_t g = ((x / 8) % 2) == parity ? 240 : 160;
            checkers[size_t(parity) * W + x] = g | g << 8 | g << 16 | 0xFF000000u;
        }
    const bool done = ParallelRows(out.height, int64_t(W) * 8, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            const uint8_t* b = base.data + size_t(y) * W * 4;
            uint8_t* px = out.data + size_t(y) * W * 4;
            const uint8_t* m = mask.data + size_t(y) * W;
            const int cellRow = (y / 8) % 2;
            const uint32_t* checker = checkers.data() + size_t(cellRow) * W;
            for (int x = 0; x < W;) {
                // In transparent display a mask value of 0 sets the alpha to 0, so the pixel is
                // pure checkerboard. The run of zeros is found eight bytes at a time, then byte by
                // byte, and copied from the prepared row in one step.
                if (display != 1 && m[x] == 0) {
                    int e = x + 1;
                    while (e + 8 <= W) {
                        uint64_t eight;
                        std::memcpy(&eight, m + e, 8);
                        if (eight)
                            break;
                        e += 8;
                    }
                    while (e < W && m[e] == 0)
                        ++e;
                    std::memcpy(px + size_t(x) * 4, checker + x, size_t(e - x) * 4);
                    x = e;
                    continue;
                }
                PreviewPixel(b + size_t(x) * 4, m[x], display, x, y, px + size_t(x) * 4);
                ++x;
            }
        }
        return true;
    });
    return done ? 1 : 0;
}

int RenderSelColorPreview(const CZDDoc& doc, const Plane8& mask, int display, ImageBuffer8& out)
{
    if (!mask.data || mask.width != doc.width || mask.height != doc.height)
        return 0;
    // The base is made straight into out and the preview is then drawn over it in place.
    return RenderSelColorBase(doc, out) && RenderSelColorPreviewOver(out, mask, display, out) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// The preview's view

void CSelColorView::SetPreviewSource(ImageBuffer8* picture, const ImageBuffer8* base, const Plane8* mask, int display)
{
    // Shares the view's lock with RenderView, so the render thread never sees a half-set source.
    platform::ScopedLock lock(m_lock);
    m_out = picture;
    m_base = base;
    m_mask = mask;
    m_display = display;
    // The new source makes all earlier work out of date: nothing is whole, no grid is current and
    // the count starts again.
    m_whole = false;
    m_gridW = m_gridH = m_gridN = 0;
    m_made.store(0, std::memory_order_relaxed);
}

void CSelColorView::MakeWhole()
{
    platform::ScopedLock lock(m_lock);
    // Does nothing when the picture is already whole or a source is missing, so it can be called
    // freely before a whole-picture read.
    if (m_whole || !m_out || !m_base || !m_mask)
        return;
    if (RenderSelColorPreviewOver(*m_base, *m_mask, m_display, *m_out)) {
        m_whole = true;
        // Counts every pixel of the picture as made.
        m_made.fetch_add(int64_t(m_out->width) * m_out->height, std::memory_order_relaxed);
    }
}

// The picture pixels CSPicView::RenderView reads: the box samples of the shown part (every
// sample position of every column and row, a superset of the clipped ones), or the whole
// picture while the overview, which samples all of it, is drawn.
void CSelColorView::MakeWhatIsRead()
{
    // Called from RenderView with the lock held. It works only when the view shows the source's
    // own picture and that picture has pixels.
    if (m_whole || !m_out || !m_base || !m_mask || m_picture8 != m_out || !m_out->data)
        return;
    const ImageBuffer8& pic = *m_out;
    const int pw = pic.width, ph = pic.height;
    if (!m_base->data || m_base->width != pw || m_base->height != ph || m_mask->width != pw || m_mask->height != ph)
        return;
    // When the view's recorded picture size differs, nothing is made now.
    if (pw != m_pictureWidth || ph != m_pictureHeight)
        return; // the base only scrolls and draws next time
    SRect r = m_source;
    int w = r.Width(), h = r.Height();
    if (w <= 0 || h <= 0)
        return;
    // When the source rectangle covers less than half the picture's pixels, the whole picture is
    // made instead of a grid.
    if (int64_t(r.Width()) * r.Height() < int64_t(pw) * ph / 2) {
        MakeWhole();
        return;
    }
    // The grid has as many columns and rows as the view shows on screen: the source size times the
    // zoom, rounded, and at least 1.
    if (std::fabs(m_zoom - 1) > 1e-10) {
        w = std::max(1, ViewTrunc(w * m_zoom + 0.5));
        h = std::max(1, ViewTrunc(h * m_zoom + 0.5));
    }
    // When zoomed out, two samples per screen pixel are made in each direction.
    int n = m_zoom < 1 ? 2 : 1;
    r.left = std::clamp(r.left, 0, pw - 1);
    r.top = std::clamp(r.top, 0, ph - 1);
    r.right = std::clamp(r.right, 0, pw);
    r.bottom = std::clamp(r.bottom, 0, ph);
    if (r.right <= r.left || r.bottom <= r.top)
        return;
    // At 1:1 over the whole picture, one sample per pixel already covers every pixel.
    if (r.left == 0 && r.top == 0 && r.right == pw && r.bottom == ph && w == pw && h == ph)
        n = 1;
    // The same grid as last time is already made, so nothing is redone until the source or the
    // view changes.
    if (w == m_gridW && h == m_gridH && n == m_gridN && r.left == m_gridSource.left && r.top == m_gridSource.top &&
        r.right == m_gridSource.right && r.bottom == m_gridSource.bottom)
        return;
    const int64_t countX = int64_t(n) * w, countY = int64_t(n) * h;
    m_xs.clear();
    for (int64_t i = 0; i < countX; ++i) {
        // Evenly spaced columns; repeats (when more samples than columns) are dropped. Example:
        // columns 0..100 with 50 samples give 0, 2, 4, ..., 98.
        const int32_t x = int32_t(r.left + i * (r.right - r.left) / countX);
        if (m_xs.empty() || m_xs.back() != x)
            m_xs.push_back(x);
    }
    int last = -1;
    for (int64_t i = 0; i < countY; ++i) {
        const int y = int(r.top + i * (r.bottom - r.top) / countY);
        // Rows repeat the same way when the samples outnumber the rows; a repeated row is skipped.
        if (y == last)
            continue;
        last = y;
        const uint8_t* b = m_base->data + size_t(y) * pw * 4;
        const uint8_t* m = m_mask->data + size_t(y) * pw;
        uint8_t* o = pic.data + size_t(y) * pw * 4;
        for (const int32_t x : m_xs)
            PreviewPixel(b + size_t(x) * 4, m[x], m_display, x, y, o + size_t(x) * 4);
        m_made.fetch_add(int64_t(m_xs.size()), std::memory_order_relaxed);
    }
    // Recorded only after every sampled row is made.
    m_gridSource = r;
    m_gridW = w;
    m_gridH = h;
    m_gridN = n;
}

void CSelColorView::RenderView()
{
    // The lock keeps SetPreviewSource from swapping the base or mask while samples are made and
    // drawn.
    platform::ScopedLock lock(m_lock);
    MakeWhatIsRead();
    CSPicView::RenderView();
}

// ---------------------------------------------------------------------------------------------
// The dialog

CSelColorDlg::CSelColorDlg() = default;

CSelColorDlg::~CSelColorDlg()
{
    // Called with the class named, so the dialog's own release runs and the view is detached from
    // the picture before the buffers below are freed.
    CSelColorDlg::ReleaseResources(1);
    m_menu.Close(0);
    m_menu.ReleaseResources(1);
    FreeImageBuffer(m_preview);
    FreeImageBuffer(m_base);
    FreePlane8(m_mask);
    FreePlane8(m_nextMask);
}

void CSelColorDlg::ReleaseResources(int flag)
{
    // The picture and the source are taken from the view before it is removed, so it keeps no
    // pointer to buffers freed later.
    if (m_viewBuilt) {
        m_view.SetImage8(nullptr, nullptr);
        m_view.SetPreviewSource(nullptr, nullptr, nullptr, display);
        RemoveChild(&m_view);
        m_view.ReleaseResources(flag);
        m_viewBuilt = false;
        m_previewShown = false;
    }
    if (m_rangeBuilt) {
        RemoveChild(&m_range);
        m_range.ReleaseResources(flag);
        m_rangeBuilt = false;
    }
    CDialogSprite::ReleaseResources(flag);
}

CZDDoc* CSelColorDlg::Doc() const
{
    // The document is looked up on each use, so a null document follows the editor's current one.
    return document ? document : CurrentEditorDocument();
}

void CSelColorDlg::SetCheck(int32_t id, bool checked)
{
    if (auto* box = dynamic_cast<CSCheckBox*>(GetControl(id)))
        box->SetText(checked ? u"1" : u"0");
}

int CSelColorDlg::OnInitDialog()
{
    CSprite* hueBox = GetControl(kHueId);
    // The range selector is laid out from the hue box; without it the dialog cannot open.
    if (!hueBox)
        return 0;
    from = 1;
    mode = 0;
    display = 2;
    flags[0] = 0;
    SetCheck(kHueId, false);
    const SRect r = hueBox->Rect();
    // The range selector sits 10 pixels below the hue box, inset 10 pixels on each side and 32
    // pixels tall.
    const int top = r.bottom + 10;
    if (!m_rangeBuilt) {
        if (!m_range.Create(this, nullptr, kRangeId, 2, r.left + 10, top, r.right - 10, top + 32))
            return 0;
        AddChild(&m_range);
        m_rangeBuilt = true;
    }
    m_range.SetPos(r.left + 10, top, r.Width() - 20, 32);
    // The preset menu needs a window and is made once, hidden until the preset button is used.
    if (m_window && !m_menuBuilt) {
        if (!m_menu.Create(nullptr, m_window, kMenuId, 201, 0, 0, 100, 100))
            return 0;
        m_menuBuilt = true;
        m_menu.SetVisible(0);
    }
    if (CSprite* button = GetControl(kPreviewId)) {
        const SRect b = button->Rect();
        // The view fills from the preview button's left edge to 15 pixels short of the dialog's
        // right edge, from 40 pixels down to 40 pixels above the button. The button is then
        // hidden, because the timer updates the preview.
        const int right = Width() - 15, bottom = b.top - 40;
        if (!m_viewBuilt && right > b.left && bottom > 40) {
            if (!m_view.Create(this, nullptr, kViewId, 2, b.left, 40, right, bottom))
                return 0;
            AddChild(&m_view);
            m_viewBuilt = true;
            m_view.SetPos(b.left, 40, right - b.left, bottom - 40);
        }
        button->SetVisible(0);
    }
    FitButtonsToCaptions();
    // Each check box is bound to its element of flags; UpdateData(0) then pushes the zeroed flags
    // into the boxes.
    BindControl(kHueId, &flags[0], kBindInt, 0, 0);
    BindControl(kHighlightId, &flags[1], kBindInt, 0, 0);
    BindControl(kMidtoneId, &flags[2], kBindInt, 0, 0);
    BindControl(kShadowId, &flags[3], kBindInt, 0, 0);
    BindControl(kEdgeId, &flags[4], kBindInt, 0, 0);
    UpdateData(0);
    SyncControls();
    // The dialog's timer ticks every 20 frames; each tick rebuilds the preview when something is
    // dirty.
    m_frameTimerPeriod.store(kTimerFrames);
    return 1;
}

// The template's OK and Cancel are sized for English: a longer translation ("Abbrechen") widens
// its button leftwards, and OK moves along, so no caption is cut.
void CSelColorDlg::FitButtonsToCaptions()
{
    auto* ok = dynamic_cast<CSButton*>(GetControl(1));
    auto* cancel = dynamic_cast<CSButton*>(GetControl(2));
    if (!ok || !cancel)
        return;
    int shift = 0;
    // Cancel comes first because it is the rightmost. Example: Cancel 80 wide needing 100 grows 20
    // to the left, and OK then moves 20 to the left at its own width.
    for (CSButton* b : {cancel, ok}) {
        const SRect r = b->Rect();
        const int width = std::max(r.Width(), CSButton::WidthForCaption(b->Caption()));
        const int right = r.right - shift;
        if (width != r.Width() || shift)
            b->SetPos(right - width, r.top, width, r.Height());
        if (width != r.Width())
            b->SetTooltip(u""); // it named the cut caption
        shift += width - r.Width();
    }
}

void CSelColorDlg::SyncControls()
{
    // The pairs and triples act as radio groups: exactly one box of each is shown checked from
    // from, mode and display.
    SetCheck(kAllId, from == 1);
    SetCheck(kSelectionId, from == 0);
    SetCheck(kReplaceId, mode == 0);
    SetCheck(kAddId, mode == 1);
    SetCheck(kSubtractId, mode == 2);
    SetCheck(kMaskViewId, display == 1);
    SetCheck(kTransparentViewId, display == 2);
    const auto* hue = dynamic_cast<CSCheckBox*>(GetControl(kHueId));
    const int enabled = hue && hue->Checked() ? 1 : 0;
    // The range selector is enabled only while hue is checked, and is redrawn only when that state
    // changes.
    if (m_range.Enabled() != enabled) {
        m_range.SetEnabled(enabled);
        m_range.SetAllDirty(1);
    }
}

SelColorCriteria CSelColorDlg::ReadCriteria()
{
    // Pulls the check boxes into flags first, so the criteria reflect what is on screen now.
    CDialogSprite::UpdateData(1);
    SelColorCriteria k;
    k.hue = flags[0];
    k.highlight = flags[1];
    k.midtone = flags[2];
    k.shadow = flags[3];
    k.edge = flags[4];
    std::copy(m_range.m_markers, m_range.m_markers + 4, k.markers);
    k.shift = m_range.m_shift;
    return k;
}

void CSelColorDlg::ApplyPreset(int number)
{
    // A number outside 1..7 leaves the markers as they are but still checks hue alone.
    if (number >= 1 && number <= kSelColorPresetCount) {
        const SelColorPreset& p = SelColorPresetAt(number);
        m_range.m_markers[0] = p.a;
        m_range.m_markers[1] = p.b;
        m_range.m_markers[2] = p.c;
        m_range.m_markers[3] = p.d;
        m_range.m_shift = p.shift;
    }
    SetCheck(kHueId, true);
    SetCheck(kHighlightId, false);
    // Preset 7 also checks midtones.
    SetCheck(kMidtoneId, number == 7);
    SetCheck(kShadowId, false);
    SetCheck(kEdgeId, false);
    CDialogSprite::UpdateData(1);
    m_range.SetAllDirty(1);
    // The next timer tick rebuilds the preview.
    dirty = true;
}

void CSelColorDlg::ShowPresetMenu()
{
    if (!m_menuBuilt)
        return;
    // The menu is emptied and refilled each time it is shown.
    m_menu.Close(0);
    m_menu.ReleaseResources(0);
    for (int n = 1; n <= kSelColorPresetCount; ++n) {
        // A separator sets the seventh preset apart from the six colours.
        if (n == 7)
            m_menu.AddItem(nullptr, 0, nullptr, nullptr);
        const SelColorPreset& p = SelColorPresetAt(n);
        // The command id is the preset's number, which the menu command hands to ApplyPreset.
        m_menu.AddItem(p.hotLetter, n, UiText(p.key), nullptr);
    }
    if (CSprite* button = GetControl(kPresetId)) {
        const SRect b = button->LocalToWindowRect({0, 0, button->Width(), button->Height()});
        // Opened at the preset button's bottom-right corner, 20 pixels up, in window coordinates.
        m_menu.Track(this, b.right, b.bottom - 20, true, true);
    }
}

int CSelColorDlg::BuildMask(Plane8& plane)
{
    CZDDoc* doc = Doc();
    if (!doc)
        return 0;
    return BuildSelColorMask(*doc, ReadCriteria(), plane);
}

void CSelColorDlg::RenderPreview(const Plane8& mask)
{
    CZDDoc* doc = Doc();
    if (!doc)
        return;
    // The layer does not change while the dialog is open: it is turned into 8 bits once.
    const CZDLayer* layer = doc->GetCurrentLayer();
    const BaseKey key{layer, layer ? layer->pixels.data : nullptr, layer ? layer->x : 0, layer ? layer->y : 0,
                      doc->width, doc->height};
    // The base is remade only when the layer, its pixels, its position or the document's size
    // differ from those it was made from.
    if (!m_base.data || !(key == m_baseKey)) {
        ImageBuffer8 fresh{};
        if (!RenderSelColorBase(*doc, fresh))
            return;
        {
            // The view's source is cleared and the base swapped under the view's lock, so the
            // render thread never reads the old base after it is freed below.
            platform::ScopedLock lock(m_view.Lock());
            m_view.SetPreviewSource(nullptr, nullptr, nullptr, display);
            std::swap(m_base, fresh);
        }
        FreeImageBuffer(fresh);
        m_baseKey = key;
    }
    // Without a view, the whole preview is made at once from a copy of the mask.
    if (!m_viewBuilt) {
        if (&mask != &m_mask && !CopyPlane8(m_mask, mask))
            return;
        RenderSelColorPreviewOver(m_base, m_mask, display, m_preview);
        return;
    }
    // A preview of another size is detached from the view before it is reallocated.
    const bool sameSize = m_preview.data && m_preview.width == m_base.width && m_preview.height == m_base.height;
    if (!sameSize) {
        m_view.SetImage8(nullptr, nullptr);
        m_previewShown = false;
        if (!AllocImage8(m_preview, m_base.width, m_base.height))
            return;
    }
    {
        // The new mask goes in with the render thread kept out: each tick makes only the pixels
        // the view reads (a view-sized grid at fit), not the whole document-sized picture.
        platform::ScopedLock lock(m_view.Lock());
        // Swapping hands the old mask to m_nextMask, whose plane is reused by the next build when
        // the size still fits.
        if (&mask == &m_nextMask)
            std::swap(m_mask, m_nextMask);
        else if (&mask != &m_mask && !CopyPlane8(m_mask, mask))
            return;
        m_view.SetPreviewSource(&m_preview, &m_base, &m_mask, display);
    }
    // Once the picture is attached, a new render is enough; SetImage8 is called only the first
    // time.
    if (m_previewShown) {
        m_view.RenderView();
        return;
    }
    m_view.SetImage8(&m_preview, UiText(u"dlgCRPreview"));
    m_previewShown = true;
    m_view.RenderView();
}

const ImageBuffer8& CSelColorDlg::Preview()
{
    // The view makes only sampled pixels, so the whole picture is made before it is returned.
    if (m_viewBuilt)
        m_view.MakeWhole();
    return m_preview;
}

void CSelColorDlg::UpdatePreview()
{
    // Cleared first, so a failed build is not retried on every tick until something changes again.
    dirty = false;
    const SelColorCriteria k = ReadCriteria();
    if (!k.Any())
        return;
    CZDDoc* doc = Doc();
    if (!doc)
        return;
    {
        BusyScope busy;
        // Built beside the mask the view reads, then swapped in.
        if (!BuildSelColorMask(*doc, k, m_nextMask))
            return;
        // From the selection: the mask is limited to the current selection.
        if (from == 0 && doc->selection.data)
            MultiplyPlane8(m_nextMask, doc->selection);
        RenderPreview(m_nextMask);
    }
    // Counts only previews that were built and rendered.
    ++previews;
}

int CSelColorDlg::OnSpriteMessage(SpriteMessage* m)
{
    if (m) {
        switch (m->code) {
        case MSG_COMMAND:
            if (m->param1 == kPresetId) {
                ShowPresetMenu();
            } else if (m->param1 == kPreviewId) {
                // With nothing checked there is no mask to show, so the user is told instead.
                if (!ReadCriteria().Any())
                    DialogMessage(u"atleastonesel", kMbInformation, kMbOk);
                else
                    UpdatePreview();
            }
            break;
        case MSG_MENU_COMMAND:
            ApplyPreset(int(m->param1));
            break;
        case MSG_CHECK:
            switch (m->param1) {
            // A change of source needs a new mask. Mode only matters on OK, so it does not mark
            // the preview dirty.
            case kAllId: from = 1; dirty = true; break;
            case kSelectionId: from = 0; dirty = true; break;
            case kReplaceId: mode = 0; break;
            case kAddId: mode = 1; break;
            case kSubtractId: mode = 2; break;
            case kEdgeId:
                // Edges are exclusive of the others when checked by hand: the four other criteria
                // are cleared.
                for (int32_t id : {kHueId, kHighlightId, kMidtoneId, kShadowId})
                    SetCheck(id, false);
                dirty = true;
                break;
            // A display change is redrawn at once instead of waiting for the timer.
            case kMaskViewId: display = 1; UpdatePreview(); break;
            case kTransparentViewId: display = 2; UpdatePreview(); break;
            // Any other check box (hue or a tone) changes the criteria.
            default: dirty = true; break;
            }
            break;
        case MSG_RANGE_CHANGED:
            dirty = true;
            break;
        case MSG_DIALOG_TIMER:
            if (dirty)
                UpdatePreview();
            break;
        default: break;
        }
        // After every message, so the radio groups and the range selector's enabled state stay in
        // step.
        SyncControls();
    }
    return CDialogSprite::OnSpriteMessage(m);
}

void CSelColorDlg::OnOK()
{
    const SelColorCriteria k = ReadCriteria();
    if (!k.Any()) {
        DialogMessage(u"atleastonesel", kMbInformation, kMbOk);
        return;
    }
    CZDDoc* doc = Doc();
    // A new mask is built for OK instead of reusing the preview's mask.
    Plane8 mask{};
    int ok = 0;
    {
        BusyScope busy;
        ok = doc ? BuildSelColorMask(*doc, k, mask) : 0;
    }
    // A null document also ends here, so doc is not null below.
    if (!ok) {
        DialogMessage(u"errselcolor", kMbInformation, kMbOk);
        return;
    }
    // Only an existing selection is stored as the last area, before it changes.
    if (doc->selection.data) {
        if (from == 0)
            MultiplyPlane8(mask, doc->selection);
        if (storeLastArea)
            storeLastArea(*doc);
    }
    {
        // The document's selection is changed under its lock.
        std::lock_guard guard(doc->lock);
        ok = CombineSelection(doc->selection, mask, mode);
    }
    FreePlane8(mask);
    if (!ok) {
        DialogMessage(u"errselcolor", kMbInformation, kMbOk);
        return;
    }
    // The document is marked modified only after the selection changed.
    doc->modified = 1;
    CDialogSprite::OnOK();
}

int RunSelColorDialog(CZDDoc* document, std::function<void(CZDDoc&)> storeLastArea)
{
    CSelColorDlg dialog;
    dialog.document = document;
    dialog.storeLastArea = std::move(storeLastArea);
    if (!CreateDialogFromTemplate(dialog, CSelColorDlg::kTemplateId))
        return 0;
    // DoModal returns 1 when OK ended the dialog.
    return dialog.DoModal() == 1 ? 1 : 0;
}
