// The document: layers and their blending, selection, stored masks, flattening, text layers.
#include "imaging/Document.h"

#include "imaging/ColourProfile.h"

#include "imaging/ColourTables.h"
#include "imaging/RowRanges.h"
#include "raster/RasterJPG.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

std::atomic<uint32_t> NextLayerId{0};

const char16_t* BlendModeKey(uint8_t mode)
{
    switch (mode) {
    case kBlendDarken: return u"bmdarken";
    case kBlendLighten: return u"bmlighten";
    case kBlendMultiply: return u"bmmul";
    case kBlendScreen: return u"bmscreen";
    case kBlendOverlay: return u"bmoverlay";
    case kBlendHardLight: return u"bmhardlight";
    case kBlendSoftLight: return u"bmsoftlight";
    case kBlendDifference: return u"bmdif";
    default: return u"bmnormal";
    }
}

// ---- layers ---------------------------------------------------------------------------------

CZDLayer::CZDLayer() : id(NextLayerId.fetch_add(1)) {}

CZDLayer::~CZDLayer()
{
    FreeImageBuffer(pixels);
    FreePlane8(mask);
}

void CZDLayer::FreePixels()
{
    std::lock_guard guard(lock);
    FreePlane8(mask);
    mask = Plane8{};
    FreeImageBuffer(pixels);
}

int CZDLayer::CopyFrom(const CZDLayer& other)
{
    if (other.pixels.data) {
        if (!CopyImage16(pixels, other.pixels))
            return 0;
    } else {
        FreeImageBuffer(pixels);
    }
    placement = other.placement;
    visible = other.visible;
    if (other.mask.data && !CopyPlane8(mask, other.mask))
        return 0;
    opacity = other.opacity;
    blendMode = other.blendMode;
    x = other.x;
    y = other.y;
    std::memcpy(name, other.name, sizeof name);
    return 1;
}

ZDRect CZDLayer::GetRect() const
{
    if (!pixels.data)
        return {};
    return {x, y, x + pixels.width, y + pixels.height};
}

ZDRect CZDLayer::GetContentBounds() const
{
    const int w = pixels.width, h = pixels.height;
    ZDRect r{w, h, 0, 0};
    if (!pixels.data)
        return r;
    for (int yy = 0; yy < h; ++yy) {
        const uint16_t* row = pixels.data + size_t(yy) * w * 4;
        for (int xx = 0; xx < w; ++xx) {
            if (row[4 * xx + 3] == 0)
                continue;
            r.left = std::min(r.left, xx);
            r.right = std::max(r.right, xx + 1);
            r.top = std::min(r.top, yy);
            r.bottom = std::max(r.bottom, yy + 1);
        }
    }
    return r;
}

CTextLayer::CTextLayer()
{
    type = kLayerText;
}

int CTextLayer::CopyFrom(const CZDLayer& other)
{
    if (!CZDLayer::CopyFrom(other))
        return 0;
    if (other.type & 1) {
        const auto& t = static_cast<const CTextLayer&>(other);
        std::memcpy(text, t.text, sizeof text);
        std::memcpy(style, t.style, sizeof style);
    }
    return 1;
}

std::unique_ptr<CZDLayer> CreateLayerByType(uint32_t type)
{
    if (type == kLayerPlain)
        return std::make_unique<CZDLayer>();
    if (type == kLayerText)
        return std::make_unique<CTextLayer>();
    return nullptr;
}

// ---- masks ----------------------------------------------------------------------------------

MaskItem::~MaskItem()
{
    DestroyMaskItem(*this);
}

void DestroyMaskItem(MaskItem& item)
{
    FreeImageBuffer(item.preview);
    FreePlane8(item.plane);
}

void DeleteMaskItem(MaskItem* item)
{
    delete item;
}

void PlaceMaskItem(Plane8& plane, const MaskItem& item)
{
    if (!plane.data)
        return;
    std::memset(plane.data, 0, size_t(plane.width) * plane.height);
    if (!item.plane.data)
        return;
    const int x0 = std::max(0, item.x), x1 = std::min<int64_t>(plane.width, int64_t(item.x) + item.plane.width);
    const int y0 = std::max(0, item.y), y1 = std::min<int64_t>(plane.height, int64_t(item.y) + item.plane.height);
    if (x0 >= x1 || y0 >= y1)
        return;
    for (int yy = y0; yy < y1; ++yy)
        std::memcpy(plane.data + size_t(yy) * plane.width + x0,
                    item.plane.data + size_t(yy - item.y) * item.plane.width + (x0 - item.x), size_t(x1 - x0));
}

// ---- pixels ---------------------------------------------------------------------------------

void BlendChannels16(const uint16_t* base, const uint16_t* top, uint16_t* out, uint8_t mode)
{
    switch (mode) {
    case kBlendDarken:
        for (int c = 0; c < 3; ++c)
            out[c] = std::min(base[c], top[c]);
        return;
    case kBlendLighten:
        for (int c = 0; c < 3; ++c)
            out[c] = std::max(base[c], top[c]);
        return;
    case kBlendMultiply:
        for (int c = 0; c < 3; ++c)
            out[c] = uint16_t((uint32_t(base[c]) * top[c] + 0x7FFF) >> 16);
        return;
    case kBlendScreen:
        for (int c = 0; c < 3; ++c)
            out[c] = uint16_t(0xFFFF - (uint64_t(0xFFFF - base[c]) * (0xFFFF - top[c]) + 0x7FFF) / 0xFFFF);
        return;
    case kBlendOverlay:
    case kBlendHardLight:
        for (int c = 0; c < 3; ++c) {
            const uint32_t a = base[c], b = top[c];
            const bool low = mode == kBlendOverlay ? a < 0x8000 : b < 0x8000;
            out[c] = low ? uint16_t(std::min<uint32_t>(0xFFFF, (a * b) >> 15))
                         : uint16_t(0xFFFF - std::min<uint32_t>(0xFFFF, ((0xFFFF - a) * (0xFFFF - b)) >> 15));
        }
        return;
    case kBlendSoftLight:
        // The editor's soft light: the top enters as its square root m, and above the middle
        // grey the base pulls towards D(m). Canvas, flattening and merging share it, so what
        // is saved looks like what was shown.
        for (int c = 0; c < 3; ++c) {
            const double x = base[c] / 65535.0, m = std::sqrt(top[c] / 65535.0);
            double r;
            if (x <= 0.5) {
                r = m - (1 - 2 * x) * m * (1 - m);
            } else {
                const double d = m <= 0.25 ? ((16 * m - 12) * m + 4) * m : m;
                r = m + (2 * x - 1) * (d - m);
            }
            out[c] = uint16_t(std::clamp(r * 65535.0, 0.0, 65535.0));
        }
        return;
    case kBlendDifference:
        for (int c = 0; c < 3; ++c)
            out[c] = uint16_t(std::abs(int(base[c]) - int(top[c])));
        return;
    default:
        std::memcpy(out, top, 8);
        return;
    }
}

namespace {

// The weight of a layer pixel over what lies below, by the top byte of its alpha: 0..256, so
// that an opaque pixel at full opacity replaces what lies below.
struct LayerWeights {
    uint16_t k[256];
    explicit LayerWeights(uint32_t opacity)
    {
        for (uint32_t a = 0; a < 256; ++a) {
            const uint32_t w = opacity * a / 255;
            k[a] = uint16_t(w + (w >> 7));
        }
    }
};

// A run of n pixels of one layer over the composite, one blend per channel. A weight of 0
// leaves the pixel as it is, so the loop needs no test for it and stays branch-free.
template <class Mix>
inline void BlendRun(uint16_t* c, const uint16_t* t, int n, const uint16_t* weight, Mix mix)
{
    for (int i = 0; i < n; ++i, c += 4, t += 4) {
        const int32_t k = weight[t[3] >> 8];
        for (int ch = 0; ch < 3; ++ch) {
            const int32_t below = c[ch];
            c[ch] = uint16_t(below + ((int32_t(mix(c[ch], t[ch])) - below) * k >> 8));
        }
    }
}

void BlendSpan(uint16_t* c, const uint16_t* t, int n, const uint16_t* weight, uint8_t mode)
{
    // The channel formulas of BlendChannels16, chosen once per run instead of per pixel.
    switch (mode) {
    case kBlendDarken:
        return BlendRun(c, t, n, weight, [](uint16_t b, uint16_t u) { return std::min(b, u); });
    case kBlendLighten:
        return BlendRun(c, t, n, weight, [](uint16_t b, uint16_t u) { return std::max(b, u); });
    case kBlendMultiply:
        return BlendRun(c, t, n, weight,
                        [](uint16_t b, uint16_t u) { return uint16_t((uint32_t(b) * u + 0x7FFF) >> 16); });
    case kBlendScreen:
        return BlendRun(c, t, n, weight, [](uint16_t b, uint16_t u) {
            return uint16_t(0xFFFF - (uint64_t(0xFFFF - b) * (0xFFFF - u) + 0x7FFF) / 0xFFFF);
        });
    case kBlendOverlay:
    case kBlendHardLight: {
        const bool overlay = mode == kBlendOverlay;
        return BlendRun(c, t, n, weight, [overlay](uint16_t b, uint16_t u) {
            const uint32_t a = b, v = u;
            const bool low = overlay ? a < 0x8000 : v < 0x8000;
            return low ? uint16_t(std::min<uint32_t>(0xFFFF, (a * v) >> 15))
                       : uint16_t(0xFFFF - std::min<uint32_t>(0xFFFF, ((0xFFFF - a) * (0xFFFF - v)) >> 15));
        });
    }
    case kBlendSoftLight:
        // Square roots per channel: skip the pixels that do not show.
        for (int i = 0; i < n; ++i, c += 4, t += 4) {
            const int32_t k = weight[t[3] >> 8];
            if (k == 0)
                continue;
            uint16_t out[4];
            BlendChannels16(c, t, out, mode);
            for (int ch = 0; ch < 3; ++ch)
                c[ch] = uint16_t(int32_t(c[ch]) + ((int32_t(out[ch]) - int32_t(c[ch])) * k >> 8));
        }
        return;
    case kBlendDifference:
        return BlendRun(c, t, n, weight,
                        [](uint16_t b, uint16_t u) { return uint16_t(std::abs(int(b) - int(u))); });
    default:
        return BlendRun(c, t, n, weight, [](uint16_t, uint16_t u) { return u; });
    }
}

// Composite row cy (canvas width W, canvas height H) of one layer onto `row`.
void BlendLayerRow(const CZDLayer& layer, const LayerWeights& weights, int W, int H, int cy, uint16_t* row)
{
    if (!layer.pixels.data || cy >= H)
        return;
    const int w = layer.pixels.width, h = layer.pixels.height;
    const int64_t yy = int64_t(cy) - layer.y;
    if (yy < 0 || yy >= h)
        return;
    // Pointers are formed only inside both pictures: the layer may start left of or above the canvas.
    const int x0 = std::max(0, -layer.x), x1 = int(std::min<int64_t>(w, int64_t(W) - layer.x));
    if (x0 >= x1)
        return;
    BlendSpan(row + size_t(x0 + layer.x) * 4, layer.pixels.data + (size_t(yy) * w + size_t(x0)) * 4, x1 - x0,
              weights.k, layer.blendMode);
}

void FillRow(uint16_t* row, int width, uint64_t background)
{
    const uint16_t px[4] = {uint16_t(background), uint16_t(background >> 16), uint16_t(background >> 32),
                            uint16_t(background >> 48)};
    for (int x = 0; x < width; ++x, row += 4)
        std::memcpy(row, px, 8);
}

} // namespace

void BlendLayer(const CZDDoc& doc, ImageBuffer16& composite, const CZDLayer& layer)
{
    if (!composite.data || !layer.pixels.data)
        return;
    const int W = std::min(doc.width, composite.width), H = std::min(doc.height, composite.height);
    const LayerWeights weights(layer.opacity);
    const int y0 = int(std::clamp<int64_t>(layer.y, 0, H));
    const int y1 = int(std::clamp<int64_t>(int64_t(layer.y) + layer.pixels.height, 0, H));
    RunRowRanges(y1 - y0, int64_t(layer.pixels.width), [&](int first, int end) {
        for (int cy = y0 + first; cy < y0 + end; ++cy)
            BlendLayerRow(layer, weights, W, H, cy, composite.data + size_t(cy) * composite.width * 4);
        return true;
    });
}

int FlattenDithered(const CZDDoc& doc, uint64_t background, ImageBuffer8& out, DitherProgress* progress)
{
    std::lock_guard guard(doc.lock);
    const int W = doc.width, H = doc.height;
    if (W <= 0 || H <= 0) {
        if (progress)
            progress->End();
        return 0;
    }
    // The layers stay locked while the helpers read them; the document's lock comes first.
    std::vector<std::unique_lock<platform::CriticalSection>> held;
    std::vector<const CZDLayer*> shown;
    std::vector<LayerWeights> weights;
    for (const auto& layer : doc.layers)
        if (layer->visible) {
            held.emplace_back(layer->lock);
            shown.push_back(layer.get());
            weights.emplace_back(layer->opacity);
        }
    // One opaque layer at full opacity over the whole canvas and an opaque background (a photo
    // as opened): the blend gives back each of its values, so its rows are taken as they are
    // wherever every pixel of the row is opaque. The dither reads the rows as its strips need them.
    const CZDLayer* whole = nullptr;
    if (shown.size() == 1 && background >> 56 == 0xFF) {
        const CZDLayer& l = *shown[0];
        if (l.pixels.data && l.blendMode == kBlendNormal && weights[0].k[255] == 256 && l.x <= 0 && l.y <= 0 &&
            int64_t(l.x) + l.pixels.width >= W && int64_t(l.y) + l.pixels.height >= H)
            whole = &l;
    }
    // Each row is made where it is diffused, while it is in the cache, instead of a whole
    // 16-bit picture first.
    return DitherRows16To8(W, H, out, [&](int y, uint16_t* row) -> const uint16_t* {
        if (whole) {
            const uint16_t* own = whole->pixels.data +
                                  (size_t(y - whole->y) * size_t(whole->pixels.width) + size_t(-whole->x)) * 4;
            uint32_t alpha = 0xFFFF;
            for (int x = 0; x < W; ++x)
                alpha &= own[size_t(x) * 4 + 3];
            if (alpha >= 0xFF00)
                return own;
        }
        FillRow(row, W, background);
        for (size_t i = 0; i < shown.size(); ++i)
            BlendLayerRow(*shown[i], weights[i], W, H, y, row);
        return row;
    }, progress);
}

int PixelLuminance8(const uint8_t* bgr)
{
    return (3 * bgr[2] + 6 * bgr[1] + bgr[0]) / 10;
}

int PixelLuminance16(const uint16_t* bgr)
{
    return (3 * bgr[2] + 6 * bgr[1] + bgr[0]) / 10;
}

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

int ConvertProfiledImage8To16(const ImageBuffer8& picture, ImageBuffer16& destination, const ProfileToWorking& profile)
{
    if (!picture.data || !AllocImage16(destination, picture.width, picture.height))
        return 0;
    const size_t w = size_t(picture.width);
    return RunRowRanges(picture.height, int64_t(w) * 8, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            profile.ConvertRow(picture.data + size_t(y) * w * 4, destination.data + size_t(y) * w * 4, w);
        return true;
    }) ? 1 : 0;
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

namespace {

// DecodeJpegInBands' state: the decoder (the caller's thread) tells how many rows are in, a
// converter thread hands each new band of them to the caller's conversion.
class JpegBands {
public:
    JpegBands(ImageBuffer8& picture, const JpegBandBegin& begin, const JpegBandRows& convert)
        : m_picture(picture), m_begin(begin), m_convert(convert)
    {
    }
    ~JpegBands() { End(false); }

    static uint8_t* Allocate(void* context, uint32_t width, uint32_t height, size_t& stride)
    {
        auto& self = *static_cast<JpegBands*>(context);
        if (width > 0x7FFFFFFF || height > 0x7FFFFFFF || !AllocImage8(self.m_picture, int(width), int(height)) ||
            !self.m_begin(int(width), int(height), self.m_banded))
            return nullptr;
        stride = size_t(width) * 4;
        if (self.m_banded) {
            try {
                self.m_thread = std::thread([&self] { self.Convert(); });
            } catch (const std::system_error&) {
                // No thread: converted whole once decoded.
            }
        }
        return self.m_picture.data;
    }

    static void RowsDone(void* context, uint32_t rows)
    {
        auto& self = *static_cast<JpegBands*>(context);
        {
            std::lock_guard guard(self.m_lock);
            self.m_rows = int(rows);
        }
        self.m_wake.notify_one();
    }

    // The decode returned; the converter finishes the rest (or stops when it failed).
    void End(bool decoded)
    {
        {
            std::lock_guard guard(m_lock);
            m_ended = true;
            m_decoded = decoded;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

    bool Banded() const { return m_banded; }

    // After End(true): whether every row went through the conversion (the rows the thread did not
    // reach go through it here).
    bool Finish()
    {
        if (!m_banded)
            return true;
        return !m_failed && (m_converted == m_picture.height || m_convert(m_picture, m_converted, m_picture.height));
    }

private:
    void Convert()
    {
        const int h = m_picture.height;
        // A band is a few hundred kilobytes of rows per helper; fewer hand-offs cost less than
        // the helpers' short waits for the decoder.
        constexpr int kBandRows = 128;
        while (m_converted < h) {
            int rows = 0;
            {
                std::unique_lock guard(m_lock);
                m_wake.wait(guard, [&] { return m_ended || m_rows >= std::min(h, m_converted + kBandRows); });
                if (m_ended && !m_decoded)
                    return;
                rows = m_ended ? h : m_rows;
            }
            if (rows > m_converted) {
                if (!m_convert(m_picture, m_converted, rows)) {
                    m_failed = true;
                    return;
                }
                m_converted = rows;
            }
        }
    }

    ImageBuffer8& m_picture;
    const JpegBandBegin& m_begin;
    const JpegBandRows& m_convert;
    bool m_banded = false; // set by the decoder's thread before the converter starts
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    int m_rows = 0;         // decoded rows from the top (m_lock)
    bool m_ended = false;   // the decode returned (m_lock)
    bool m_decoded = false; // and succeeded (m_lock)
    // The converter thread's own; read by Finish after the join.
    bool m_failed = false;
    int m_converted = 0;
};

} // namespace

bool DecodeJpegInBands(const uint8_t* data, size_t size, ImageBuffer8& picture, const JpegBandBegin& begin,
                       const JpegBandRows& convert, bool& banded)
{
    JpegBands bands(picture, begin, convert);
    const bool decoded = DecodeJpegBgra(data, size, 1, &JpegBands::Allocate, &bands, &JpegBands::RowsDone);
    bands.End(decoded);
    banded = bands.Banded();
    return decoded && bands.Finish();
}

int DecodeJpegPicture16(const uint8_t* data, size_t size, ImageBuffer16& destination, int mode)
{
    if (!data || (mode != kConvertSrgb && mode != kConvertAdobe))
        return 0;
    JpegSampling sampling;
    const ChromaAxes repeated = ReadJpegSampling(data, size, sampling) ? RepeatedJpegChroma(sampling, 1) : ChromaAxes{};
    // A picture whose chroma the repair may rebuild is converted whole once decoded (the repair's
    // guard counts over the whole picture first).
    const JpegBandBegin begin = [&](int w, int h, bool& banded) {
        banded = !RepairFits(w, h, repeated);
        return !banded || AllocImage16(destination, w, h) != 0;
    };
    const JpegBandRows rows = [&](const ImageBuffer8& picture, int first, int end) {
        const int w = picture.width, h = picture.height;
        return RunRowRanges(end - first, int64_t(w) * 3, [&](int y0, int y1) {
            return JpegRowsTo16(picture.data, w, h, first + y0, first + y1, ChromaAxes{}, destination, mode);
        });
    };
    ImageBuffer8 picture{};
    bool banded = false;
    int ok = DecodeJpegInBands(data, size, picture, begin, rows, banded) ? 1 : 0;
    if (ok && !banded)
        ok = ConvertJpegPicture16(picture, destination, mode, repeated);
    FreeImageBuffer(picture);
    if (!ok)
        FreeImageBuffer(destination);
    return ok;
}

// ---- the document ---------------------------------------------------------------------------

CZDDoc::CZDDoc() = default;

CZDDoc::~CZDDoc()
{
    Clear();
}

void CZDDoc::Clear()
{
    std::lock_guard guard(lock);
    for (auto& layer : layers)
        layer->FreePixels();
    layers.clear();
    masks.clear();
    FreePlane8(selection);
    selection = Plane8{};
    modified = 0;
}

void CZDDoc::ClearLayers()
{
    std::lock_guard guard(lock);
    for (auto& layer : layers)
        layer->FreePixels();
    layers.clear();
    modified = 0;
}

int CZDDoc::CopyFrom(const CZDDoc& other)
{
    if (&other == this)
        return 1;
    Clear();
    if (!CopyMasksFrom(other))
        return 0;
    std::lock_guard guard(lock);
    for (const auto& l : other.layers) {
        auto layer = CreateLayerByType(l->type);
        if (!layer || !layer->CopyFrom(*l))
            return 0;
        // The same document, so the same layers: history steps find a layer by its id (a
        // recovered tab goes on with the history of the document it was copied from).
        layer->id = l->id;
        layers.push_back(std::move(layer));
    }
    current = other.current;
    CopyTextBounded(path, 1024, other.path);
    return 1;
}

int CZDDoc::CopyMasksFrom(const CZDDoc& other)
{
    if (&other == this)
        return 1;
    std::lock_guard guard(lock);
    masks.clear();
    FreePlane8(selection);
    selection = Plane8{};
    width = other.width;
    height = other.height;
    if (other.selection.data && !CopyPlane8(selection, other.selection))
        return 0;
    for (const auto& m : other.masks) {
        auto item = std::make_unique<MaskItem>();
        if (m->plane.data && !CopyPlane8(item->plane, m->plane))
            return 0;
        item->x = m->x;
        item->y = m->y;
        std::memcpy(item->name, m->name, sizeof item->name);
        item->storedWidth = m->storedWidth;
        item->storedHeight = m->storedHeight;
        if (m->preview.data && !CopyImage8(item->preview, m->preview))
            return 0;
        masks.push_back(std::move(item));
    }
    return 1;
}

int CZDDoc::Flatten(ImageBuffer16& out, uint64_t background) const
{
    std::lock_guard guard(lock);
    if (width <= 0 || height <= 0 || !AllocImage16(out, width, height))
        return 0;
    RunRowRanges(height, int64_t(width), [&](int first, int end) {
        for (int y = first; y < end; ++y)
            FillRow(out.data + size_t(y) * width * 4, width, background);
        return true;
    });
    for (const auto& layer : layers)
        if (layer->visible) {
            std::lock_guard layerGuard(layer->lock);
            BlendLayer(*this, out, *layer);
        }
    return 1;
}

int CZDDoc::AddLayer(const ImageBuffer16& image, const char16_t* layerName, int index)
{
    auto layer = std::make_unique<CZDLayer>();
    if (!CopyImage16(layer->pixels, image))
        return 0;
    CopyTextBounded(layer->name, 32, layerName);
    std::lock_guard guard(lock);
    if (layers.empty()) {
        layer->placement = 0;
        width = image.width;
        height = image.height;
        path[0] = 0;
        layers.push_back(std::move(layer));
        current = 0;
        return 1;
    }
    layer->placement = 1;
    layer->x = (width - image.width) / 2;
    layer->y = (height - image.height) / 2;
    layer->visible = 1;
    int at;
    if (index < 0 || index >= LayerCount()) {
        at = LayerCount();
        layers.push_back(std::move(layer));
    } else {
        at = index;
        layers.insert(layers.begin() + index, std::move(layer));
    }
    SetCurrentLayer(at);
    modified = 1;
    return 1;
}

void CZDDoc::DeleteLayer(int index)
{
    if (index < 0 || index >= LayerCount())
        return;
    std::lock_guard guard(lock);
    layers[size_t(index)]->FreePixels();
    layers.erase(layers.begin() + index);
    if (index < current)
        --current;
    else if (index == current)
        SetCurrentLayer(current);
    modified = 1;
}

void CZDDoc::SetCurrentLayer(int index)
{
    int n = LayerCount();
    int v = n == 0 ? -1 : std::clamp(index, 0, n - 1);
    if (v != current) {
        current = v;
        modified = 1;
    }
}

CZDLayer* CZDDoc::GetLayer(int index) const
{
    return index >= 0 && index < LayerCount() ? layers[size_t(index)].get() : nullptr;
}

CZDLayer* CZDDoc::GetCurrentLayer() const
{
    return GetLayer(current);
}

ImageBuffer16* CZDDoc::GetCurrentImage() const
{
    CZDLayer* layer = GetLayer(current);
    return layer ? &layer->pixels : nullptr;
}

Plane8* CZDDoc::GetSelection()
{
    return selection.data ? &selection : nullptr;
}

int CZDDoc::FindLayerByImage(const ImageBuffer16* image) const
{
    for (int i = 0; i < LayerCount(); ++i)
        if (&layers[size_t(i)]->pixels == image)
            return i;
    return -1;
}

int CZDDoc::MergeDown(int i)
{
    if (i <= 0 || i >= LayerCount())
        return 1;
    CZDLayer& upper = *layers[size_t(i)];
    CZDLayer& lower = *layers[size_t(i - 1)];
    const ZDRect u = upper.GetContentBounds();
    if (u.left >= u.right || u.top >= u.bottom) {
        DeleteLayer(i);
        return 1;
    }
    ZDRect l = i == 1 ? ZDRect{0, 0, lower.pixels.width, lower.pixels.height} : lower.GetContentBounds();
    if (l.left >= l.right || l.top >= l.bottom) {
        DeleteLayer(i - 1);
        return 1;
    }
    ZDRect r;
    if (i == 1) {
        r = {0, 0, lower.pixels.width, lower.pixels.height};
    } else {
        r.left = std::min(u.left + upper.x, l.left + lower.x);
        r.top = std::min(u.top + upper.y, l.top + lower.y);
        r.right = std::max(u.right + upper.x, l.right + lower.x);
        r.bottom = std::max(u.bottom + upper.y, l.bottom + lower.y);
    }
    auto merged = CreateLayerByType(lower.type);
    if (!merged)
        return 0;
    merged->placement = lower.placement;
    merged->visible = lower.visible;
    if (lower.mask.data && !CopyPlane8(merged->mask, lower.mask))
        return 0;
    merged->opacity = lower.opacity;
    merged->blendMode = lower.blendMode;
    std::memcpy(merged->name, lower.name, sizeof merged->name);
    merged->x = r.left;
    merged->y = r.top;
    if (!AllocImage16(merged->pixels, r.right - r.left, r.bottom - r.top))
        return 0;
    merged->id = lower.id;
    if (lower.type == kLayerText) {
        auto& t = static_cast<CTextLayer&>(*merged);
        const auto& from = static_cast<const CTextLayer&>(lower);
        std::memcpy(t.text, from.text, sizeof t.text);
        std::memcpy(t.style, from.style, sizeof t.style);
    }

    auto covers = [](const CZDLayer& layer, int cx, int cy) -> const uint16_t* {
        const int lx = cx - layer.x, ly = cy - layer.y;
        if (lx < 0 || ly < 0 || lx >= layer.pixels.width || ly >= layer.pixels.height)
            return nullptr;
        return layer.pixels.data + (size_t(ly) * layer.pixels.width + lx) * 4;
    };
    const uint64_t upperOpacity = upper.opacity, lowerOpacity = lower.opacity;
    uint16_t* out = merged->pixels.data;
    for (int cy = r.top; cy < r.bottom; ++cy)
        for (int cx = r.left; cx < r.right; ++cx, out += 4) {
            const uint16_t* lp = covers(lower, cx, cy);
            const uint16_t* up = covers(upper, cx, cy);
            if (!lp && !up) {
                std::memset(out, 0, 8);
            } else if (!up) {
                std::memcpy(out, lp, 8);
            } else if (!lp) {
                // The upper layer's opacity stays with its pixels once it is part of the lower one.
                std::memcpy(out, up, 6);
                out[3] = uint16_t(up[3] * upperOpacity / 255);
            } else {
                uint16_t blended[4];
                BlendChannels16(lp, up, blended, upper.blendMode);
                const uint64_t au = up[3] * upperOpacity / 255;
                if (au == 0) {
                    std::memcpy(out, lp, 8);
                    continue;
                }
                const uint64_t al = lp[3] * lowerOpacity / 255;
                const uint64_t ao = (au * 65535 + al * (65535 - au)) / 65535;
                const uint64_t s = au * 65535 / ao;
                for (int c = 0; c < 3; ++c)
                    out[c] = uint16_t((lp[c] * (65535 - s) + blended[c] * s + 32767) / 65535);
                out[3] = uint16_t(ao);
            }
        }

    {
        std::lock_guard guard(lock);
        std::unique_ptr<CZDLayer> oldLower = std::move(layers[size_t(i - 1)]);
        std::unique_ptr<CZDLayer> oldUpper = std::move(layers[size_t(i)]);
        layers[size_t(i - 1)] = std::move(merged);
        layers.erase(layers.begin() + i);
        oldLower->FreePixels();
        oldUpper->FreePixels();
    }
    SetCurrentLayer(i - 1);
    return 1;
}
