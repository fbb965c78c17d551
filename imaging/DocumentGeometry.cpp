// Turning, mirroring, cropping and extending documents, images and planes; polygon masks.
#include "imaging/DocumentGeometry.h"

#include "imaging/RowRanges.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// One pixel layout for images (8 bytes) and planes (1 byte).
struct View {
    // Bytes of the first pixel. Rows follow one another with no padding, so row y starts at y *
    // width * pixelBytes.
    uint8_t* data;
    int width, height;
    size_t pixelBytes;
};

// An image pixel is four 16-bit channels, so it is handled as 8 bytes. A plane pixel is a single
// byte.
View Of(ImageBuffer16& i) { return {reinterpret_cast<uint8_t*>(i.data), i.width, i.height, 8}; }
View Of(Plane8& p) { return {p.data, p.width, p.height, 1}; }

// These overloads let the templates below allocate and free either kind of buffer by argument
// type. A zero from Alloc means the allocation failed.
int Alloc(ImageBuffer16& i, int w, int h) { return AllocImage16(i, w, h); }
int Alloc(Plane8& p, int w, int h) { return AllocPlane8(p, w, h); }
void Free(ImageBuffer16& i) { FreeImageBuffer(i); }
// The plane is reset to an empty value after freeing, so its data reads null afterwards.
void Free(Plane8& p) { FreePlane8(p); p = Plane8{}; }

// new(x, y) = old(map(x, y)), into a new buffer that then replaces the old one.
template <class T, class Map>
int Remap(T& target, int newWidth, int newHeight, Map map)
{
    // The map turns a destination (x, y) into a source (sx, sy), which must lie inside the old
    // buffer. Remap returns 0 and leaves the target as it was when the target has no data, the
    // allocation fails or the copy fails.
    View src = Of(target);
    if (!src.data)
        return 0;
    T out;
    if (!Alloc(out, newWidth, newHeight))
        return 0;
    View dst = Of(out);
    // Whole pixels as one value, so the copy is a plain load and store.
    auto copyAll = [&](auto pixel) {
        using P = decltype(pixel);
        const P* s = reinterpret_cast<const P*>(src.data);
        P* d = reinterpret_cast<P*>(dst.data);
        // In square tiles: a turn reads the source down its columns, and a tile's source rows
        // stay in cache while the tile is written. Rows of tiles go to the helpers: besides the
        // copy, each one takes the first-touch faults of its part of the new picture.
        constexpr int kTile = 32;
        // Rounds up: a newHeight of 100 gives 4 tile rows, and the last one covers rows 96..99
        // only.
        const int tileRows = (newHeight + kTile - 1) / kTile;
        // The work is split over tile rows, not pixel rows. The cost hint is the number of pixels
        // in one tile row, newWidth * 32.
        return RunRowRanges(tileRows, int64_t(newWidth) * kTile, [&](int first, int end) {
            // Turns the tile-row range [first, end) into pixel rows, stopped at newHeight for the
            // last, partial tile.
            for (int ty = first * kTile; ty < std::min(newHeight, end * kTile); ty += kTile)
                for (int tx = 0; tx < newWidth; tx += kTile) {
                    const int yEnd = std::min(newHeight, ty + kTile), xEnd = std::min(newWidth, tx + kTile);
                    for (int y = ty; y < yEnd; ++y)
                        for (int x = tx; x < xEnd; ++x) {
                            auto [sx, sy] = map(x, y);
                            // The index is computed in size_t, so width * height past the int
                            // range still addresses correctly.
                            d[size_t(y) * newWidth + x] = s[size_t(sy) * src.width + sx];
                        }
                }
            return true;
        });
    };
    // Eight-byte pixels are moved as one uint64_t each. Planes are moved as single bytes.
    if (!(src.pixelBytes == 8 ? copyAll(uint64_t{}) : copyAll(uint8_t{}))) {
        Free(out);
        return 0;
    }
    // The old buffer is freed only once the new one is complete, so a failure above leaves the
    // target intact.
    Free(target);
    target = out;
    return 1;
}

template <class T>
int RotateRight(T& t)
{
    const int h = Of(t).height;
    // Clockwise turn. The new width is the old height. With old h = 2, new (0, 0) takes old (0,
    // 1), so the old bottom-left becomes the new top-left.
    return Remap(t, h, Of(t).width, [h](int x, int y) { return std::pair{y, h - 1 - x}; });
}

template <class T>
int RotateLeft(T& t)
{
    const int w = Of(t).width;
    // Anticlockwise turn. With old w = 3, new (0, 0) takes old (2, 0), so the old top-right
    // becomes the new top-left.
    return Remap(t, Of(t).height, w, [w](int x, int y) { return std::pair{w - 1 - y, x}; });
}

template <class T>
int FlipHorizontal(T& t)
{
    View v = Of(t);
    if (!v.data)
        return 0;
    // Eight bytes hold the largest pixel handled here.
    uint8_t tmp[8];
    for (int y = 0; y < v.height; ++y) {
        uint8_t* row = v.data + size_t(y) * v.width * v.pixelBytes;
        // Swaps pixels from both ends toward the middle, in place. With a width of 5 the pairs are
        // (0, 4) and (1, 3), and pixel 2 stays put.
        for (int a = 0, b = v.width - 1; a < b; ++a, --b) {
            std::memcpy(tmp, row + a * v.pixelBytes, v.pixelBytes);
            std::memcpy(row + a * v.pixelBytes, row + b * v.pixelBytes, v.pixelBytes);
            std::memcpy(row + b * v.pixelBytes, tmp, v.pixelBytes);
        }
    }
    return 1;
}

template <class T>
int FlipVertical(T& t)
{
    View v = Of(t);
    if (!v.data)
        return 0;
    const size_t rowBytes = size_t(v.width) * v.pixelBytes;
    // A single row of scratch space is enough for swapping rows end for end.
    std::vector<uint8_t> tmp(rowBytes);
    for (int a = 0, b = v.height - 1; a < b; ++a, --b) {
        uint8_t* ra = v.data + a * rowBytes;
        uint8_t* rb = v.data + b * rowBytes;
        std::memcpy(tmp.data(), ra, rowBytes);
        std::memcpy(ra, rb, rowBytes);
        std::memcpy(rb, tmp.data(), rowBytes);
    }
    return 1;
}

ZDRect Ordered(const ZDRect& r)
{
    // Sorts the corners so that left <= right and top <= bottom. {10, 5, 2, 8} becomes {2, 5, 10,
    // 8}.
    return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
            std::max(r.top, r.bottom)};
}

// rect with its corners in order, cut to a width x height canvas; false when nothing is left.
bool ClipToCanvas(const ZDRect& rect, int width, int height, ZDRect& r)
{
    // Edges are inclusive. On a 10 x 8 canvas, (-5, -5)-(20, 20) becomes (0, 0)-(9, 7). A left
    // edge of 15 ends past right = 9, which gives false.
    r = Ordered(rect);
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, width - 1);
    r.bottom = std::min(r.bottom, height - 1);
    return r.left <= r.right && r.top <= r.bottom;
}

template <class T>
int Crop(T& t, const ZDRect& rect)
{
    View v = Of(t);
    if (!v.data)
        return 0;
    ZDRect r;
    if (!ClipToCanvas(rect, v.width, v.height, r))
        return 0;
    // The rectangle is inclusive, hence the +1: a left of 2 and a right of 5 give w = 4.
    const int w = r.right - r.left + 1, h = r.bottom - r.top + 1;
    T out;
    if (!Alloc(out, w, h))
        return 0;
    View d = Of(out);
    for (int y = 0; y < h; ++y)
        std::memcpy(d.data + size_t(y) * w * d.pixelBytes,
                    v.data + (size_t(y + r.top) * v.width + r.left) * v.pixelBytes, size_t(w) * v.pixelBytes);
    // The source is freed only after every row has been copied. An allocation failure leaves t
    // untouched.
    Free(t);
    t = out;
    return 1;
}

// Masks stored for the canvas before a change were changed with it: they are stored for the new
// canvas, so they can still be restored. One stored for another canvas stays as it was.
void MasksFollowCanvas(CZDDoc& doc, int oldWidth, int oldHeight)
{
    // doc.width and doc.height must already hold the new size when this runs, so every caller
    // updates them first.
    for (auto& m : doc.masks)
        if (m->storedWidth == oldWidth && m->storedHeight == oldHeight) {
            m->storedWidth = doc.width;
            m->storedHeight = doc.height;
        }
}

enum class Turn { Right, Left, Horizontal, Vertical };

// New offset of a w x h piece at (x, y) on a W x H canvas.
void Move(Turn turn, int W, int H, int w, int h, int32_t& x, int32_t& y)
{
    // Old offsets are kept, because both new coordinates read them. Example: canvas 100 x 50,
    // piece 10 x 20 at (5, 3). A right turn gives (50 - 3 - 20, 5) = (27, 5). A left turn gives
    // (3, 100 - 5 - 10) = (3, 85).
    const int32_t ox = x, oy = y;
    switch (turn) {
    case Turn::Right: x = H - oy - h; y = ox; break;
    case Turn::Left: x = oy; y = W - ox - w; break;
    case Turn::Horizontal: x = W - ox - w; break;
    case Turn::Vertical: y = H - oy - h; break;
    }
}

template <class T>
int Apply(Turn turn, T& t)
{
    switch (turn) {
    case Turn::Right: return RotateRight(t);
    case Turn::Left: return RotateLeft(t);
    case Turn::Horizontal: return FlipHorizontal(t);
    case Turn::Vertical: return FlipVertical(t);
    }
    return 0;
}

int TurnDocument(CZDDoc& doc, Turn turn)
{
    std::lock_guard guard(doc.lock);
    // The size before the turn is captured here. Move and MasksFollowCanvas both need it after the
    // width and height have been swapped.
    const int W = doc.width, H = doc.height;
    for (size_t i = 0; i < doc.layers.size(); ++i) {
        CZDLayer& layer = *doc.layers[i];
        std::lock_guard layerGuard(layer.lock);
        // The piece's size is read before Apply, because a quarter turn swaps it and Move needs
        // the size before the turn.
        const int w = layer.pixels.width, h = layer.pixels.height;
        if (layer.pixels.data && !Apply(turn, layer.pixels))
            return 0;
        if (layer.mask.data && !Apply(turn, layer.mask))
            return 0;
        // Layer 0 keeps its offset. Every other layer is moved, even one without pixels.
        if (i != 0)
            Move(turn, W, H, w, h, layer.x, layer.y);
    }
    if (doc.selection.data && !Apply(turn, doc.selection))
        return 0;
    for (auto& m : doc.masks) {
        const int w = m->plane.width, h = m->plane.height;
        if (m->plane.data && !Apply(turn, m->plane))
            return 0;
        // A mask is moved even when its plane has no data.
        Move(turn, W, H, w, h, m->x, m->y);
    }
    // Only quarter turns swap the canvas size. Flips keep it.
    if (turn == Turn::Right || turn == Turn::Left)
        std::swap(doc.width, doc.height);
    MasksFollowCanvas(doc, W, H);
    return 1;
}

} // namespace

int RotateImage16Right(ImageBuffer16& image) { return RotateRight(image); }
int RotateImage16Left(ImageBuffer16& image) { return RotateLeft(image); }
int FlipImage16Horizontal(ImageBuffer16& image) { return FlipHorizontal(image); }
int FlipImage16Vertical(ImageBuffer16& image) { return FlipVertical(image); }
int CropImage16(ImageBuffer16& image, const ZDRect& rect) { return Crop(image, rect); }
int RotatePlane8Right(Plane8& plane) { return RotateRight(plane); }
int RotatePlane8Left(Plane8& plane) { return RotateLeft(plane); }
int FlipPlane8Horizontal(Plane8& plane) { return FlipHorizontal(plane); }
int FlipPlane8Vertical(Plane8& plane) { return FlipVertical(plane); }
int CropPlane8(Plane8& plane, const ZDRect& rect) { return Crop(plane, rect); }

int RotateDocumentRight(CZDDoc& doc) { return TurnDocument(doc, Turn::Right); }
int RotateDocumentLeft(CZDDoc& doc) { return TurnDocument(doc, Turn::Left); }
int FlipDocumentHorizontal(CZDDoc& doc) { return TurnDocument(doc, Turn::Horizontal); }
int FlipDocumentVertical(CZDDoc& doc) { return TurnDocument(doc, Turn::Vertical); }

int CropDocument(CZDDoc& doc, const ZDRect& rect)
{
    std::lock_guard guard(doc.lock);
    ZDRect r;
    // A rectangle reaching past the canvas would leave a canvas larger than its layers.
    if (!ClipToCanvas(rect, doc.width, doc.height, r))
        return 0;
    // A rectangle that covers the whole canvas changes nothing, and counts as success.
    if (r.left == 0 && r.top == 0 && r.right == doc.width - 1 && r.bottom == doc.height - 1)
        return 1;

    // The overlap of a piece at (x, y) of w x h with the rectangle, in the piece's coordinates;
    // false when it is less than two pixels wide or high.
    auto overlap = [&r](int32_t x, int32_t y, int w, int h, ZDRect& inPiece) {
        // The intersection is taken in canvas coordinates and then shifted into the piece's own
        // coordinates. Example: r = (10, 10)-(59, 39) and a 30 x 20 piece at (40, 0) give (40,
        // 10)-(59, 19), which is (0, 10)-(19, 19) in the piece.
        ZDRect i{std::max(x, r.left), std::max(y, r.top), std::min(x + w - 1, r.right), std::min(y + h - 1, r.bottom)};
        // Strict comparisons, so an overlap one pixel wide or high counts as none and the piece is
        // dropped.
        if (!(i.right > i.left && i.bottom > i.top))
            return false;
        inPiece = {i.left - x, i.top - y, i.right - x, i.bottom - y};
        return true;
    };

    // Layers may go: the current index must stay valid whatever the result (-1 with none left).
    auto keepCurrentValid = [&doc] {
        // The current index is clamped into the layers that remain, or set to -1 when none remain.
        doc.current = doc.layers.empty() ? -1 : std::clamp(doc.current, 0, doc.LayerCount() - 1);
    };
    for (size_t i = 0; i < doc.layers.size();) {
        CZDLayer& layer = *doc.layers[i];
        ZDRect in;
        // A layer without pixels, or with too little overlap, goes to the else branch.
        if (layer.pixels.data && overlap(layer.x, layer.y, layer.pixels.width, layer.pixels.height, in)) {
            std::lock_guard layerGuard(layer.lock);
            if (!CropImage16(layer.pixels, in) || (layer.mask.data && !CropPlane8(layer.mask, in))) {
                keepCurrentValid();
                return 0;
            }
            // The offset is taken relative to the crop origin. A piece that began left of r.left
            // now begins at its cut edge, so it gets 0. At x = 40 with r.left = 10 the new x is
            // 30; at x = 5 it is 0.
            layer.x = std::max(0, layer.x - r.left);
            layer.y = std::max(0, layer.y - r.top);
            ++i;
        } else {
            layer.FreePixels();
            // i does not advance, because the erase shifts the next layer into slot i.
            doc.layers.erase(doc.layers.begin() + long(i));
        }
    }
    keepCurrentValid();
    // When every layer was dropped the result is 0, and the canvas size is not changed.
    if (doc.layers.empty())
        return 0;

    if (doc.selection.data) {
        // The selection is canvas-sized, so it is cut with r itself. It is dropped when that cut
        // fails or leaves no set byte.
        bool keep = CropPlane8(doc.selection, r) != 0;
        if (keep)
            keep = std::any_of(doc.selection.data, doc.selection.data + doc.selection.byteSize,
                               [](uint8_t v) { return v != 0; });
        if (!keep) {
            FreePlane8(doc.selection);
            doc.selection = Plane8{};
        }
    }
    // Stored masks are kept or erased by the same overlap rule as layers.
    for (size_t i = 0; i < doc.masks.size();) {
        MaskItem& m = *doc.masks[i];
        ZDRect in;
        if (m.plane.data && overlap(m.x, m.y, m.plane.width, m.plane.height, in)) {
            if (!CropPlane8(m.plane, in))
                return 0;
            m.x = std::max(0, m.x - r.left);
            m.y = std::max(0, m.y - r.top);
            ++i;
        } else {
            doc.masks.erase(doc.masks.begin() + long(i));
        }
    }
    const int oldWidth = doc.width, oldHeight = doc.height;
    doc.width = r.right - r.left + 1;
    doc.height = r.bottom - r.top + 1;
    // Called after the new size is set, as MasksFollowCanvas needs.
    MasksFollowCanvas(doc, oldWidth, oldHeight);
    return 1;
}

namespace {

// Copies the source row into the destination row at xOffset, the rest of it from fillRow
// (a row of the destination's width); a source row of null fills it whole.
template <typename T>
void PlaceRow(T* out, int outWidth, const T* in, int inWidth, int64_t xOffset, const T* fillRow, int channels)
{
    // from and to are the destination columns covered by the source: [xOffset, xOffset + inWidth)
    // clamped to [0, outWidth]. With outWidth 10, inWidth 6 and xOffset -2: from = 0, to = 4,
    // source columns 2..5 are copied, and columns 4..9 are fill.
    int64_t from = 0, to = 0; // the part of the row that comes from the source
    if (in) {
        from = std::clamp<int64_t>(xOffset, 0, outWidth);
        to = std::clamp<int64_t>(xOffset + inWidth, from, outWidth);
    }
    // fillRow is as wide as the destination, so the fill is taken from the same columns it lands
    // on.
    if (from > 0)
        std::memcpy(out, fillRow, size_t(from) * channels * sizeof(T));
    if (to > from)
        std::memcpy(out + from * channels, in + (from - xOffset) * channels, size_t(to - from) * channels * sizeof(T));
    if (to < outWidth)
        std::memcpy(out + to * channels, fillRow + to * channels, size_t(outWidth - to) * channels * sizeof(T));
}

} // namespace

CanvasRollback::~CanvasRollback()
{
    // A rollback that is never taken back still owns the old picture, and frees it here.
    FreeImageBuffer(pixels);
    FreePlane8(selection);
}

int ResizeCanvas(CZDDoc& doc, int newWidth, int newHeight, int xOffset, int yOffset, uint64_t fillPixel,
                 CanvasRollback* rollback)
{
    // Rejected before the lock is taken. A document with no layers has no background to extend.
    if (newWidth <= 0 || newHeight <= 0 || doc.layers.empty())
        return 0;
    std::lock_guard guard(doc.lock);
    // At the same size the offsets are ignored and nothing is touched, including the rollback.
    if (newWidth == doc.width && newHeight == doc.height)
        return 1;
    // Only layer 0 gets a new picture. The other layers and the masks only shift their offsets.
    CZDLayer& bg = *doc.layers[0];
    ImageBuffer16 out;
    if (!AllocImage16(out, newWidth, newHeight))
        return 0;
    // Channel c takes bits 16c..16c+15 of fillPixel, the lowest 16 bits first.
    const uint16_t fill[4] = {uint16_t(fillPixel), uint16_t(fillPixel >> 16), uint16_t(fillPixel >> 32),
                              uint16_t(fillPixel >> 48)};
    // A full row of fill, so PlaceRow can copy any span of it with one memcpy.
    std::vector<uint16_t> fillRow(size_t(newWidth) * 4);
    for (size_t x = 0; x < size_t(newWidth); ++x)
        std::memcpy(fillRow.data() + x * 4, fill, 8);
    const std::vector<uint8_t> zeroRow(size_t(newWidth), 0);
    Plane8 sel;
    // A new selection is made only when the document has one. The new selection is zero outside
    // the old one.
    if (doc.selection.data && !AllocPlane8(sel, newWidth, newHeight)) {
        FreeImageBuffer(out);
        return 0;
    }
    // Rows on the helpers: each takes the first-write faults of its part of the new picture,
    // which cost as much as the copy on one thread.
    const bool placed = RunRowRanges(newHeight, int64_t(newWidth) * 9, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            // In 64 bits, so y - yOffset cannot overflow. With yOffset 10, new rows 0..9 get no
            // source row and are filled whole.
            const int64_t sy = int64_t(y) - yOffset;
            const uint16_t* in = bg.pixels.data && sy >= 0 && sy < bg.pixels.height
                                     ? bg.pixels.data + size_t(sy) * bg.pixels.width * 4
                                     : nullptr;
            PlaceRow(out.data + size_t(y) * newWidth * 4, newWidth, in, bg.pixels.width, xOffset, fillRow.data(), 4);
            if (sel.data) {
                // Uses the selection's own width and height, which need not match the
                // background's.
                const uint8_t* s = sy >= 0 && sy < doc.selection.height
                                       ? doc.selection.data + size_t(sy) * doc.selection.width
                                       : nullptr;
                PlaceRow(sel.data + size_t(y) * newWidth, newWidth, s, doc.selection.width, xOffset, zeroRow.data(),
                         1);
            }
        }
        return true;
    });
    // Nothing in the document has changed yet, so freeing the new buffers is enough.
    if (!placed) {
        FreeImageBuffer(out);
        FreePlane8(sel);
        return 0;
    }
    ImageBuffer16 oldPixels;
    {
        // The picture is swapped under the layer's lock, so a reader holding that lock sees either
        // the old picture or the new one.
        std::lock_guard layerGuard(bg.lock);
        oldPixels = bg.pixels;
        bg.pixels = out;
    }
    for (size_t i = 1; i < doc.layers.size(); ++i) {
        doc.layers[i]->x += xOffset;
        doc.layers[i]->y += yOffset;
    }
    for (auto& m : doc.masks) {
        m->x += xOffset;
        m->y += yOffset;
    }
    Plane8 oldSelection{};
    if (sel.data) {
        oldSelection = doc.selection;
        doc.selection = sel;
    }
    // Anything the rollback already held is freed first. width and height are read before
    // doc.width and doc.height change below, so they record the old size.
    if (rollback) {
        FreeImageBuffer(rollback->pixels);
        FreePlane8(rollback->selection);
        rollback->pixels = oldPixels;
        rollback->selection = oldSelection;
        rollback->width = doc.width;
        rollback->height = doc.height;
        rollback->xOffset = xOffset;
        rollback->yOffset = yOffset;
        rollback->held = true;
    } else {
        FreeImageBuffer(oldPixels);
        FreePlane8(oldSelection);
    }
    const int oldWidth = doc.width, oldHeight = doc.height;
    doc.width = newWidth;
    doc.height = newHeight;
    MasksFollowCanvas(doc, oldWidth, oldHeight);
    doc.modified = 1;
    return 1;
}

void RollBackCanvas(CZDDoc& doc, CanvasRollback& rollback)
{
    // Nothing is held after a same-size resize or an earlier rollback.
    if (!rollback.held || doc.layers.empty())
        return;
    std::lock_guard guard(doc.lock);
    CZDLayer& bg = *doc.layers[0];
    {
        std::lock_guard layerGuard(bg.lock);
        FreeImageBuffer(bg.pixels);
        bg.pixels = rollback.pixels;
        // Emptied, because the layer now owns this picture and the destructor must not free it.
        rollback.pixels = ImageBuffer16{};
    }
    for (size_t i = 1; i < doc.layers.size(); ++i) {
        doc.layers[i]->x -= rollback.xOffset;
        doc.layers[i]->y -= rollback.yOffset;
    }
    for (auto& m : doc.masks) {
        m->x -= rollback.xOffset;
        m->y -= rollback.yOffset;
    }
    // No selection before means none was made for the new size either.
    if (rollback.selection.data) {
        FreePlane8(doc.selection);
        doc.selection = rollback.selection;
        rollback.selection = Plane8{};
    }
    const int oldWidth = doc.width, oldHeight = doc.height;
    doc.width = rollback.width;
    doc.height = rollback.height;
    // Masks stored for the resized canvas are stored again for the restored size.
    MasksFollowCanvas(doc, oldWidth, oldHeight);
    doc.modified = 1;
    rollback.held = false;
}

int QuadCrop::ApplyToDocument(CZDDoc& doc, const int32_t (&points)[4][2])
{
    std::memcpy(corners, points, sizeof corners);
    auto dist = [&](int a, int b) {
        return std::hypot(double(corners[a][0] - corners[b][0]), double(corners[a][1] - corners[b][1]));
    };
    // The output width is the average of the top edge (corners 0-1) and the bottom edge (corners
    // 2-3), rounded. Edges of 100 and 90 give 95. The height averages the two sides in the same
    // way.
    const int w = int((dist(0, 1) + dist(2, 3)) / 2 + 0.5);
    const int h = int((dist(1, 3) + dist(0, 2)) / 2 + 0.5);
    CZDLayer* layer = doc.GetCurrentLayer();
    // corners are already overwritten at this point. outputWidth, outputHeight and the
    // coefficients are not yet.
    if (w <= 4 || h <= 4 || !layer || !layer->pixels.data || layer->pixels.width < 2 || layer->pixels.height < 2)
        return 0;
    outputWidth = w;
    outputHeight = h;
    for (int axis = 0; axis < 2; ++axis) {
        const double p0 = corners[0][axis], p1 = corners[1][axis], p2 = corners[2][axis], p3 = corners[3][axis];
        // Bilinear patch: S(0,0) = p0, S(1,0) = p1, S(0,1) = p2 and S(1,1) = p0 + (p1 - p0) + (p2
        // - p0) + (p0 - p1 - p2 + p3) = p3.
        coefficients[4 * axis + 0] = p0;
        coefficients[4 * axis + 1] = p1 - p0;
        coefficients[4 * axis + 2] = p2 - p0;
        coefficients[4 * axis + 3] = p0 - p1 - p2 + p3;
    }
    const ImageBuffer16& src = layer->pixels;
    ImageBuffer16 out;
    if (!AllocImage16(out, w, h))
        return 0;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            // u runs from 0 up to (w - 1) / w, and v likewise.
            const double u = double(i) / w, v = double(j) / h;
            double s[2];
            for (int axis = 0; axis < 2; ++axis) {
                const double* c = coefficients + 4 * axis;
                s[axis] = std::max(0.0, c[0] + c[1] * u + c[2] * v + c[3] * u * v);
            }
            // Clamped to size - 2, so the 2 x 2 neighbourhood at (ix + 1, iy + 1) stays inside the
            // layer. This is why the layer must be at least 2 x 2.
            const int ix = int(std::min<double>(std::trunc(s[0]), src.width - 2));
            const int iy = int(std::min<double>(std::trunc(s[1]), src.height - 2));
            // The weight of the left pixel in 256ths. A fraction of 0.25 gives wx = 192, so the
            // left pixel weighs 192/256 and the right 64/256.
            const uint32_t wx = uint32_t((1 - (s[0] - std::trunc(s[0]))) * 256);
            const uint32_t wy = uint32_t((1 - (s[1] - std::trunc(s[1]))) * 256);
            const uint16_t* tl = src.data + (size_t(iy) * src.width + ix) * 4;
            const uint16_t* tr = tl + 4;
            const uint16_t* bl = tl + size_t(src.width) * 4;
            const uint16_t* br = bl + 4;
            uint16_t* d = out.data + (size_t(j) * w + i) * 4;
            for (int c = 0; c < 3; ++c) {
                // A 16-bit value times 256 is at most 16,776,960, so these sums fit in uint32_t.
                const uint32_t top = (tl[c] * wx + tr[c] * (256 - wx)) >> 8;
                const uint32_t bottom = (bl[c] * wx + br[c] * (256 - wx)) >> 8;
                d[c] = uint16_t((top * wy + bottom * (256 - wy)) >> 8);
            }
            // Only the three colour channels are interpolated. Alpha is set to opaque.
            d[3] = 0xFFFF;
        }
    std::lock_guard guard(doc.lock);
    {
        std::lock_guard layerGuard(layer->lock);
        FreeImageBuffer(layer->pixels);
        layer->pixels = out;
    }
    // The canvas takes the output size. Only the current layer's picture is replaced, and the
    // other layers are left as they are.
    doc.width = w;
    doc.height = h;
    FreePlane8(doc.selection);
    doc.selection = Plane8{};
    doc.masks.clear();
    doc.modified = 1;
    return 1;
}

int32_t FillPolygonMask(const PolygonPoint* points, int count, Plane8& plane)
{
    if (!points || count < 4 || !plane.data || points[0].x != points[count - 1].x ||
        points[0].y != points[count - 1].y)
        return kFillPolygonFailed;
    struct Edge { double x0, y0, x1, y1; };
    std::vector<Edge> edges;
    // Each edge is stored with y0 <= y1. A horizontal edge can never satisfy e.y0 <= s < e.y1, so
    // it adds no crossings.
    for (int i = 0; i + 1 < count; ++i) {
        PolygonPoint a = points[i], b = points[i + 1];
        if (a.y > b.y)
            std::swap(a, b);
        edges.push_back({double(a.x), double(a.y), double(b.x), double(b.y)});
    }
    // Cleared first, so every pixel outside the spans scanned below stays 0.
    std::memset(plane.data, 0, size_t(plane.width) * plane.height);
    // Three sample offsets in each direction give 3 x 3 = 9 samples per pixel.
    const double offsets[3] = {-0.33, 0.0, 0.33};
    std::vector<double> crossings[3];
    for (int y = 0; y < plane.height; ++y) {
        double spanMin = 1e300, spanMax = -1e300;
        for (int k = 0; k < 3; ++k) {
            const double s = y + offsets[k];
            crossings[k].clear();
            for (const Edge& e : edges) {
                // The interval is half-open, so a vertex shared by two edges is crossed only once.
                if (!(e.y0 <= s && s < e.y1))
                    continue;
                // Linear interpolation along the edge. The division cannot be by zero, because a
                // matched edge has y1 > y0.
                crossings[k].push_back(e.x0 + (e.x1 - e.x0) * (s - e.y0) / (e.y1 - e.y0));
                // The x range of every edge crossing any of the row's three scanlines. It bounds
                // the pixel loop.
                spanMin = std::min({spanMin, e.x0, e.x1});
                spanMax = std::max({spanMax, e.x0, e.x1});
            }
            std::sort(crossings[k].begin(), crossings[k].end());
        }
        // No edge crosses this row, so it stays 0.
        if (spanMin > spanMax)
            continue;
        const int x0 = int(std::max(0.0, std::floor(spanMin)));
        const int x1 = int(std::min<double>(plane.width, std::floor(spanMax) + 1));
        uint8_t* row = plane.data + size_t(y) * plane.width;
        for (int x = x0; x < x1; ++x) {
            int inside = 0;
            for (int k = 0; k < 3; ++k)
                for (double dx : offsets) {
                    const double sx = x + dx;
                    // upper_bound counts the crossings at or left of sx. An odd count is inside
                    // (even-odd rule). With crossings {2.5, 7.5}, sx = 5 gives 1 (inside) and sx =
                    // 8 gives 2 (outside).
                    const auto left = std::upper_bound(crossings[k].begin(), crossings[k].end(), sx) - crossings[k].begin();
                    inside += int(left & 1);
                }
            // Nine samples give 28 * 9 + 3 = 255, and one sample gives 31.
            row[x] = inside == 0 ? 0 : uint8_t(28 * inside + 3);
        }
    }
    return 0;
}
