// The document: layers and their blending, selection, stored masks, flattening, text layers.
#include "imaging/Document.h"

#include "imaging/ColourProfile.h"

#include "imaging/ColourTables.h"
#include "imaging/RowRanges.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

std::atomic<uint32_t> NextLayerId{0};

// Maps each blend value to its string key by an exact match; values with no case fall to the
// normal key, including 3 and 4, which BlendMode skips.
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

// Frees pixels and mask without taking the layer's lock, unlike FreePixels.
CZDLayer::~CZDLayer()
{
    FreeImageBuffer(pixels);
    FreePlane8(mask);
}

// Takes the layer's own lock, the one Flatten and FlattenDithered hold while they blend, so the
// buffers are not freed in the middle of a blend. The mask is reset to an empty Plane8 so that
// later tests of mask.data see it as gone.
void CZDLayer::FreePixels()
{
    std::lock_guard guard(lock);
    FreePlane8(mask);
    mask = Plane8{};
    FreeImageBuffer(pixels);
}

int CZDLayer::CopyFrom(const CZDLayer& other)
{
    // A source without pixels frees ours as well, so both layers end up without pixels.
    if (other.pixels.data) {
        // On a failure the fields below keep their old values, so the layer is left partly copied.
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
    // Copies all 32 units of the name, terminator and padding included.
    std::memcpy(name, other.name, sizeof name);
    return 1;
}

ZDRect CZDLayer::GetRect() const
{
    if (!pixels.data)
        return {};
    return {x, y, x + pixels.width, y + pixels.height};
}

// Reads the alpha, channel 3 of each 4-channel pixel, of every pixel. The start rectangle is
// inverted, so the first pixel with alpha shrinks left and top and grows right and bottom.
// Example: a single visible pixel at (2,5) gives {2,5,3,6}. With none, left >= right whenever the
// width is above 0, which is the test MergeDown makes.
ZDRect CZDLayer::GetContentBounds() const
{
    const int w = pixels.width, h = pixels.height;
    ZDRect r{w, h, 0, 0};
    if (!pixels.data)
        return r;
    for (int yy = 0; yy < h; ++yy) {
        // The offset is computed in size_t so that the row times the width times 4 cannot overflow
        // int.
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

// Text and style are copied only when bit 0 of the source's type is set, as in kLayerText. A plain
// source leaves this layer's text and style as they were.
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

// CopyFrom and MergeDown use it to make a layer of the source's class, and treat null as a
// failure.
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

// Example: plane width 100, item.x -10, item plane width 30: x0 = 0, x1 = min(100, 20) = 20, so 20
// bytes are copied from column 10 of the item. The int64 sums keep an offset plus a width from
// overflowing.
void PlaceMaskItem(Plane8& plane, const MaskItem& item)
{
    if (!plane.data)
        return;
    // Cleared first, so everything outside the item reads 0, even when the item has no plane.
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
    // A shift by 16 is used as the division, rounding half up.
    case kBlendMultiply:
        for (int c = 0; c < 3; ++c)
            out[c] = uint16_t((uint32_t(base[c]) * top[c] + 0x7FFF) >> 16);
        return;
    // Works as multiply on the inverted values. A top of 0 gives base back exactly, and a top of
    // 0xFFFF gives 0xFFFF.
    case kBlendScreen:
        for (int c = 0; c < 3; ++c)
            out[c] = uint16_t(0xFFFF - (uint64_t(0xFFFF - base[c]) * (0xFFFF - top[c]) + 0x7FFF) / 0xFFFF);
        return;
    // Overlay and hard light share one formula and differ only in which operand picks the branch.
    // The low branch is 2ab: a = 0x4000 and b = 0x8000 give 0x4000.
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
            // Clamped before the cast, so a rounding error just outside 0..1 cannot wrap.
            out[c] = uint16_t(std::clamp(r * 65535.0, 0.0, 65535.0));
        }
        return;
    case kBlendDifference:
        // The subtraction is done in int so that it cannot wrap as an unsigned value.
        for (int c = 0; c < 3; ++c)
            out[c] = uint16_t(std::abs(int(base[c]) - int(top[c])));
        return;
    default:
        // Only this case writes out[3]; every other case leaves alpha as the caller had it.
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
            // w + (w >> 7) stretches 0..255 to 0..256. At opacity 255 and alpha byte 255: 255 + 1
            // = 256. At opacity 128: 128 + 1 = 129. Alpha 0 always gives 0.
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
        // Only the top byte of the 16-bit alpha picks the weight.
        const int32_t k = weight[t[3] >> 8];
        for (int ch = 0; ch < 3; ++ch) {
            const int32_t below = c[ch];
            // The difference is scaled by k/256 with an arithmetic shift. Example: below 1000, mix
            // 3000, k 128 gives 1000 + (2000 * 128 >> 8) = 2000. With k = 256 the result is the
            // mix exactly. The product stays under 2^31.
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
            // This case checks the weight by hand because BlendChannels16 is called for each
            // pixel, and a weight of 0 can skip its square roots.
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
        // Normal and any unknown mode take the top value.
        return BlendRun(c, t, n, weight, [](uint16_t, uint16_t u) { return u; });
    }
}

// Composite row cy (canvas width W, canvas height H) of one layer onto `row`.
void BlendLayerRow(const CZDLayer& layer, const LayerWeights& weights, int W, int H, int cy, uint16_t* row)
{
    // A row below the canvas height, or a layer without pixels, leaves the row untouched.
    if (!layer.pixels.data || cy >= H)
        return;
    const int w = layer.pixels.width, h = layer.pixels.height;
    // Computed in int64 so that the row minus a large offset cannot overflow.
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
    // The background is split in MakePixel64 order, B in the low 16 bits up to A.
    for (int x = 0; x < width; ++x, row += 4)
        std::memcpy(row, px, 8);
}

} // namespace

void BlendLayer(const CZDDoc& doc, ImageBuffer16& composite, const CZDLayer& layer)
{
    if (!composite.data || !layer.pixels.data)
        return;
    // Limited to the smaller of canvas and composite, so a smaller composite is never written past
    // its end.
    const int W = std::min(doc.width, composite.width), H = std::min(doc.height, composite.height);
    const LayerWeights weights(layer.opacity);
    // y0 and y1 are the canvas rows the layer covers, clamped to 0..H, so y1 >= y0.
    const int y0 = int(std::clamp<int64_t>(layer.y, 0, H));
    const int y1 = int(std::clamp<int64_t>(int64_t(layer.y) + layer.pixels.height, 0, H));
    // The callback gets a range relative to y0, so y0 is added back to get canvas rows.
    RunRowRanges(y1 - y0, int64_t(layer.pixels.width), [&](int first, int end) {
        for (int cy = y0 + first; cy < y0 + end; ++cy)
            BlendLayerRow(layer, weights, W, H, cy, composite.data + size_t(cy) * composite.width * 4);
        return true;
    });
}

int FlattenDithered(const CZDDoc& doc, uint64_t background, ImageBuffer8& out, DitherProgress* progress)
{
    // The document's lock comes first and each layer's lock after it, the same order Flatten uses.
    std::lock_guard guard(doc.lock);
    const int W = doc.width, H = doc.height;
    if (W <= 0 || H <= 0) {
        // The progress is ended even on this early return, so whoever watches it does not wait for
        // rows.
        if (progress)
            progress->End();
        return 0;
    }
    // The layers stay locked while the helpers read them; the document's lock comes first.
    std::vector<std::unique_lock<platform::CriticalSection>> held;
    // held keeps every visible layer locked until the function returns, after DitherRows16To8 has
    // read its last row.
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
    // The top byte of the background is its alpha.
    if (shown.size() == 1 && background >> 56 == 0xFF) {
        const CZDLayer& l = *shown[0];
        // k[255] is 256 only at opacity 255; at 254 it is 254 + 1 = 255. Together the tests
        // require that the layer covers the canvas from (0,0) to (W,H).
        if (l.pixels.data && l.blendMode == kBlendNormal && weights[0].k[255] == 256 && l.x <= 0 && l.y <= 0 &&
            int64_t(l.x) + l.pixels.width >= W && int64_t(l.y) + l.pixels.height >= H)
            whole = &l;
    }
    // Each row is made where it is diffused, while it is in the cache, instead of a whole
    // 16-bit picture first.
    return DitherRows16To8(W, H, out, [&](int y, uint16_t* row) -> const uint16_t* {
        if (whole) {
            // Points at the layer pixel over canvas column 0 of row y. This is valid because x and
            // y are at most 0 and the layer reaches past W and H.
            const uint16_t* own = whole->pixels.data +
                                  (size_t(y - whole->y) * size_t(whole->pixels.width) + size_t(-whole->x)) * 4;
            // The AND is at least 0xFF00 only when every alpha in the row has top byte 0xFF, that
            // is weight 256, where blending would copy the layer's values.
            uint32_t alpha = 0xFFFF;
            for (int x = 0; x < W; ++x)
                alpha &= own[size_t(x) * 4 + 3];
            // Returns the layer's own row, so no background fill or blend is made for it.
            if (alpha >= 0xFF00)
                return own;
        }
        // Otherwise the background is blended with every shown layer, bottom to top.
        FillRow(row, W, background);
        for (size_t i = 0; i < shown.size(); ++i)
            BlendLayerRow(*shown[i], weights[i], W, H, y, row);
        return row;
    }, progress);
}

int PixelLuminance8(const uint8_t* bgr)
{
    // R, G and B weigh 3, 6 and 1 tenths; in BGR order, index 2 is red. White 255 gives 2550 / 10
    // = 255.
    return (3 * bgr[2] + 6 * bgr[1] + bgr[0]) / 10;
}

int PixelLuminance16(const uint16_t* bgr)
{
    // The same weights on 16-bit samples; 65535 * 10 still fits in int.
    return (3 * bgr[2] + 6 * bgr[1] + bgr[0]) / 10;
}

int ConvertProfiledImage8To16(const ImageBuffer8& picture, ImageBuffer16& destination, const ProfileToWorking& profile)
{
    // The destination takes the picture's size; both pictures have 4 samples per pixel.
    if (!picture.data || !AllocImage16(destination, picture.width, picture.height))
        return 0;
    const size_t w = size_t(picture.width);
    // Gives 1 only when RunRowRanges reports success for the rows.
    return RunRowRanges(picture.height, int64_t(w) * 8, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            profile.ConvertRow(picture.data + size_t(y) * w * 4, destination.data + size_t(y) * w * 4, w);
        return true;
    }) ? 1 : 0;
}

// ---- the document ---------------------------------------------------------------------------

CZDDoc::CZDDoc() = default;

CZDDoc::~CZDDoc()
{
    Clear();
}

void CZDDoc::Clear()
{
    // Width, height, current and path are kept. Each layer's pixels are freed under its own lock
    // before the layer is destroyed.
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
    // Selection, masks and current are kept; GetLayer gives null for a current that no longer
    // exists.
    std::lock_guard guard(lock);
    for (auto& layer : layers)
        layer->FreePixels();
    layers.clear();
    modified = 0;
}

int CZDDoc::CopyFrom(const CZDDoc& other)
{
    // Without this check, Clear would wipe the source before it is read.
    if (&other == this)
        return 1;
    Clear();
    // Canvas size, selection and masks come first. CopyMasksFrom takes and releases the lock
    // itself, so it runs before the guard below. Any failure returns 0 with whatever was copied so
    // far.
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
    // current is copied as it is; path is bounded by its 1024 units.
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
    // The canvas size is set even if the copies below fail.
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
    // 0 on an empty canvas or a failed allocation.
    if (width <= 0 || height <= 0 || !AllocImage16(out, width, height))
        return 0;
    RunRowRanges(height, int64_t(width), [&](int first, int end) {
        for (int y = first; y < end; ++y)
            FillRow(out.data + size_t(y) * width * 4, width, background);
        return true;
    });
    // Visible layers are blended bottom to top, each under its own lock while the document's lock
    // is held.
    for (const auto& layer : layers)
        if (layer->visible) {
            std::lock_guard layerGuard(layer->lock);
            BlendLayer(*this, out, *layer);
        }
    return 1;
}

int CZDDoc::AddLayer(const ImageBuffer16& image, const char16_t* layerName, int index)
{
    // The image is copied before the document is locked.
    auto layer = std::make_unique<CZDLayer>();
    if (!CopyImage16(layer->pixels, image))
        return 0;
    CopyTextBounded(layer->name, 32, layerName);
    std::lock_guard guard(lock);
    // The first layer defines the canvas: its size becomes the canvas size, placement is 0, the
    // path is cleared and it becomes current.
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
    // Later layers are centred: on a canvas of 100, an image of 40 gets x = 30, and one of 150
    // gets x = -25.
    layer->x = (width - image.width) / 2;
    layer->y = (height - image.height) / 2;
    layer->visible = 1;
    int at;
    // An index out of range appends the layer on top.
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
    // An index out of range does nothing.
    if (index < 0 || index >= LayerCount())
        return;
    std::lock_guard guard(lock);
    layers[size_t(index)]->FreePixels();
    layers.erase(layers.begin() + index);
    // Deleting below the current layer shifts current down so that it names the same layer.
    // Deleting the current layer clamps it: with 3 layers and current 2, deleting 2 gives 1;
    // deleting the last layer gives -1.
    if (index < current)
        --current;
    else if (index == current)
        SetCurrentLayer(current);
    modified = 1;
}

void CZDDoc::SetCurrentLayer(int index)
{
    int n = LayerCount();
    // Clamped to 0..n-1, or -1 with no layers; modified is set only when the value changes.
    int v = n == 0 ? -1 : std::clamp(index, 0, n - 1);
    if (v != current) {
        current = v;
        modified = 1;
    }
}

CZDLayer* CZDDoc::GetLayer(int index) const
{
    // Null out of range, including the current value of -1.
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
    // Null when no selection plane is allocated.
    return selection.data ? &selection : nullptr;
}

int CZDDoc::FindLayerByImage(const ImageBuffer16* image) const
{
    // Compares addresses, not pixel contents.
    for (int i = 0; i < LayerCount(); ++i)
        if (&layers[size_t(i)]->pixels == image)
            return i;
    return -1;
}

int CZDDoc::MergeDown(int i)
{
    // Index 0 and indices out of range succeed without doing anything.
    if (i <= 0 || i >= LayerCount())
        return 1;
    CZDLayer& upper = *layers[size_t(i)];
    CZDLayer& lower = *layers[size_t(i - 1)];
    const ZDRect u = upper.GetContentBounds();
    // An upper layer with no visible pixel is simply deleted.
    if (u.left >= u.right || u.top >= u.bottom) {
        DeleteLayer(i);
        return 1;
    }
    // A bottom layer (i == 1) keeps its whole size, transparent pixels included.
    ZDRect l = i == 1 ? ZDRect{0, 0, lower.pixels.width, lower.pixels.height} : lower.GetContentBounds();
    // A lower layer with nothing visible is deleted, and the upper layer takes its place
    // unchanged.
    if (l.left >= l.right || l.top >= l.bottom) {
        DeleteLayer(i - 1);
        return 1;
    }
    ZDRect r;
    if (i == 1) {
        r = {0, 0, lower.pixels.width, lower.pixels.height};
    } else {
        // The content bounds are moved to canvas coordinates by each layer's offset. Example:
        // upper content {2,2,5,5} at x = 10 covers columns 12..15; lower content {0,0,4,4} at x =
        // 0 gives left 0 and right 15.
        r.left = std::min(u.left + upper.x, l.left + lower.x);
        r.top = std::min(u.top + upper.y, l.top + lower.y);
        r.right = std::max(u.right + upper.x, l.right + lower.x);
        r.bottom = std::max(u.bottom + upper.y, l.bottom + lower.y);
    }
    // The merged layer takes the lower layer's class, settings, name and id; the upper layer's id
    // is dropped.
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

    // Null where the canvas pixel lies outside the layer.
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
            // Outside both layers, the pixel is fully transparent.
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
                // au is the upper alpha scaled by upper opacity; a zero keeps the lower pixel.
                const uint64_t au = up[3] * upperOpacity / 255;
                if (au == 0) {
                    std::memcpy(out, lp, 8);
                    continue;
                }
                const uint64_t al = lp[3] * lowerOpacity / 255;
                // ao = au + al(1 - au) on a 0..65535 scale. Example: au 32768 and al 65535 give ao
                // 65535.
                const uint64_t ao = (au * 65535 + al * (65535 - au)) / 65535;
                // s is the blended colour's share. It is never divided by zero, because au > 0
                // makes ao > 0. In the example above s is 32768, half.
                const uint64_t s = au * 65535 / ao;
                for (int c = 0; c < 3; ++c)
                    out[c] = uint16_t((lp[c] * (65535 - s) + blended[c] * s + 32767) / 65535);
                out[3] = uint16_t(ao);
            }
        }

    {
        std::lock_guard guard(lock);
        // The old layers are moved out first, so the merged one is in place before their pixels
        // are freed under their own locks; the layer objects die at the end of the block.
        std::unique_ptr<CZDLayer> oldLower = std::move(layers[size_t(i - 1)]);
        std::unique_ptr<CZDLayer> oldUpper = std::move(layers[size_t(i)]);
        layers[size_t(i - 1)] = std::move(merged);
        layers.erase(layers.begin() + i);
        oldLower->FreePixels();
        oldUpper->FreePixels();
    }
    // The merged layer becomes current.
    SetCurrentLayer(i - 1);
    return 1;
}
