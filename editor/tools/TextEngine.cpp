// The text engine: text editing, caret, line layout and rendering into the text layer.
#include "editor/tools/TextEngine.h"

#include "imaging/TextRender.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

TextAttributes DefaultTextAttributes()
{
    TextAttributes s;
    // Zeroing first leaves every field not set below, including the first three colour channels,
    // at 0.
    std::memset(&s, 0, sizeof s);
    CopyTextBounded(s.face, 64, u"Tahoma");
    s.size = 20;
    s.colour[3] = 0xFFFF;
    s.lineSpacing = 20;
    s.antialias = 1;
    return s;
}

void SanitizeTextAttributes(TextAttributes& s)
{
    // Stored attributes can hold anything: the face is cut to its 64 units, the flags forced to 0
    // or 1, the alignment to 0 through 2, and the line spacing, a percentage of the line height in
    // Layout, to -10 through 70.
    s.face[63] = 0;
    s.size = std::clamp(s.size, 1, kTextMaxSize);
    s.bold = s.bold ? 1 : 0;
    s.italic = s.italic ? 1 : 0;
    s.underline = s.underline ? 1 : 0;
    s.antialias = s.antialias ? 1 : 0;
    s.alignment = std::min<uint8_t>(s.alignment, 2);
    s.lineSpacing = std::clamp(s.lineSpacing, -10, 70);
    s.colour[3] = 0xFFFF;
}

TextAttributes ReadTextAttributes(const CTextLayer& layer)
{
    TextAttributes s;
    // The layer's bytes are copied as they are and only made usable by SanitizeTextAttributes.
    std::memcpy(&s, layer.style, sizeof s);
    SanitizeTextAttributes(s);
    return s;
}

void WriteTextAttributes(CTextLayer& layer, const TextAttributes& style)
{
    TextAttributes s = style;
    // Padding and reserved bytes are zeroed so the stored bytes depend only on the attribute
    // values.
    std::memset(s.padding1, 0, sizeof s.padding1);
    std::memset(s.reserved, 0, sizeof s.reserved);
    std::memset(s.padding2, 0, sizeof s.padding2);
    std::memcpy(layer.style, &s, sizeof s);
}

int TextGlyphReduction(const TextAttributes& style)
{
    if (!style.antialias)
        return 1;
    // Antialiased text is rendered larger and shrunk back: size 20 renders at 80 with factor 4,
    // size 30 at 60 with factor 2, and size 50 and up at its own size.
    return style.size < 25 ? 4 : style.size < 50 ? 2 : 1;
}

int TextFontHeight(const TextAttributes& style)
{
    return style.size * TextGlyphReduction(style);
}

std::shared_ptr<platform::Font> CreateTextFont(const TextAttributes& style)
{
    platform::FontSpec wanted;
    // The face name ends at its first zero unit, or after all 64 units if there is none.
    wanted.face = platform::String16(style.face, std::find(style.face, style.face + 64, u'\0'));
    wanted.height = TextFontHeight(style);
    wanted.weight = style.bold ? 700 : 400;
    wanted.italic = style.italic != 0;
    return platform::Font::Create(wanted);
}

uint16_t CoverageToAlpha(uint8_t coverage)
{
    // Coverage becomes alpha through a square root, which lifts faint edges: 0 maps to 0, 64 to
    // 32831 (about half) and 255 to 65535.
    return uint16_t(std::floor(std::sqrt(coverage / 255.0) * 65535.0));
}

namespace {

// CoverageToAlpha for every coverage: a square root per pixel is most of a render.
const uint16_t* AlphaTable()
{
    // Built once on first use; later calls only return the table.
    static const auto table = [] {
        std::array<uint16_t, 256> t{};
        for (int c = 0; c < 256; ++c)
            t[size_t(c)] = CoverageToAlpha(uint8_t(c));
        return t;
    }();
    return table.data();
}

// Half-open rectangles.
bool IsEmptyArea(const ZDRect& r)
{
    // A rectangle with no width or no height counts as empty, wherever it lies.
    return r.right <= r.left || r.bottom <= r.top;
}

void AddArea(ZDRect& to, const ZDRect& r)
{
    // Empty rectangles never widen the union, and an empty union is replaced rather than stretched
    // to reach its stale corners.
    if (IsEmptyArea(r))
        return;
    if (IsEmptyArea(to)) {
        to = r;
        return;
    }
    to.left = std::min(to.left, r.left);
    to.top = std::min(to.top, r.top);
    to.right = std::max(to.right, r.right);
    to.bottom = std::max(to.bottom, r.bottom);
}

ZDRect Intersect(const ZDRect& a, const ZDRect& b)
{
    // The result is inverted when the inputs do not meet; callers test it with IsEmptyArea.
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

} // namespace

int ShrinkCoverage(const ImageBuffer8& source, ImageBuffer8& destination, int factor)
{
    // Edges that do not fill a whole block are dropped: a source 83 wide with factor 4 yields 20
    // columns.
    const int w = source.width / factor, h = source.height / factor;
    if (w <= 0 || h <= 0 || !AllocImage8(destination, w, h))
        return 0;
    const int area = factor * factor;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            // Coverage is read from the second byte of each four-byte pixel, and the block average
            // goes to all four bytes: with factor 2 and values 255, 255, 0, 0 the result is 127.
            for (int dy = 0; dy < factor; ++dy) {
                const uint8_t* row = source.data + (size_t(y * factor + dy) * source.width + size_t(x) * factor) * 4;
                for (int dx = 0; dx < factor; ++dx)
                    sum += row[dx * 4 + 1];
            }
            uint8_t* p = destination.data + (size_t(y) * w + x) * 4;
            p[0] = p[1] = p[2] = p[3] = uint8_t(sum / area);
        }
    return 1;
}

// ---------------------------------------------------------------------------------------------

TextGlyph::TextGlyph(TextGlyph&& other) noexcept
    : code(other.code), box(other.box), printable(other.printable), image(other.image), stamp(other.stamp),
      run(std::move(other.run)), joined(other.joined)
{
    // The source loses its image so only this glyph frees the buffer.
    other.image = ImageBuffer8{};
}

TextGlyph& TextGlyph::operator=(TextGlyph&& other) noexcept
{
    if (this != &other) {
        // The glyph's own image is freed before it takes the other's, which is then emptied.
        FreeImageBuffer(image);
        code = other.code;
        box = other.box;
        printable = other.printable;
        image = other.image;
        stamp = other.stamp;
        run = std::move(other.run);
        joined = other.joined;
        other.image = ImageBuffer8{};
    }
    return *this;
}

TextGlyph::~TextGlyph()
{
    FreeImageBuffer(image);
}

namespace {

int RenderWithFont(const platform::Font* font, char16_t code, ImageBuffer8& out)
{
    if (!font)
        return 0;
    const char16_t text[2] = {code, 0};
    // The single unit is rendered as a one-character, zero-terminated string.
    return RenderTextWithFont(*font, text, out, 0);
}

bool IsBreak(char16_t c)
{
    return c == 13 || c == 10;
}

// Letters that join, reorder or combine, or a character of two code units: one after another
// they would be drawn apart, unjoined, left to right, or as halves.
bool DrawnWhole(const std::u16string& line)
{
    // Any surrogate unit marks the line; other lines are left to the platform's shaping test.
    for (char16_t c : line)
        if (c >= 0xD800 && c <= 0xDFFF)
            return true;
    return platform::TextNeedsShaping(line);
}

} // namespace

// renderer draws single glyphs and can be replaced; lines drawn whole go straight to
// RenderTextWithFont.
CTextEngine::CTextEngine() : style(DefaultTextAttributes()), renderer(&RenderWithFont) {}

void CTextEngine::Attach(CZDDoc* document, CTextLayer* layer)
{
    document_ = document;
    layer_ = layer;
    // The record of drawn glyphs belongs to the previous layer, so the next WritePixels repaints
    // everything.
    drawnValid_ = false;
}

void CTextEngine::Detach()
{
    Clear();
    document_ = nullptr;
    layer_ = nullptr;
}

void CTextEngine::Clear()
{
    glyphs.clear();
    lines.clear();
    caret = 0;
}

int CTextEngine::RecreateFont()
{
    font = CreateTextFont(style);
    return font ? 1 : 0;
}

void CTextEngine::RenderGlyph(TextGlyph& glyph)
{
    FreeImageBuffer(glyph.image);
    // A new stamp is taken even if rendering fails, so ChangedArea treats the glyph as replaced
    // and repaints its old place.
    glyph.stamp = nextStamp_++;
    ImageBuffer8 raw;
    // A glyph without a run is drawn alone through renderer; the head of a line drawn whole
    // renders the line's entire run into its one image.
    const bool rendered = glyph.run.empty() ? renderer && renderer(font.get(), glyph.code, raw)
                                            : font && RenderTextWithFont(*font, glyph.run.c_str(), raw, 0);
    // On failure the image stays empty and Layout gives the glyph no width.
    if (!rendered || !raw.data) {
        FreeImageBuffer(raw);
        return;
    }
    const int factor = TextGlyphReduction(style);
    if (factor > 1) {
        const int ok = ShrinkCoverage(raw, glyph.image, factor);
        FreeImageBuffer(raw);
        if (!ok)
            return;
    } else {
        glyph.image = raw;
    }
    // Underline fills the bottom sixteenth of the final image, at least one row, with full
    // coverage: a 20-row image gets 1 row, a 40-row image 2.
    if (style.underline) {
        const int h = glyph.image.height;
        const int rows = std::max(1, h / 16);
        for (int y = std::max(0, h - rows); y < h; ++y)
            std::memset(glyph.image.data + size_t(y) * glyph.image.width * 4, 255, size_t(glyph.image.width) * 4);
    }
}

void CTextEngine::MarkWholeLines()
{
    const size_t count = glyphs.size();
    // Lines are split at glyphs that are not printable, the breaks; first then skips over the
    // break.
    for (size_t first = 0; first < count;) {
        size_t end = first;
        std::u16string line;
        for (; end < count && glyphs[end].printable; ++end)
            line.push_back(glyphs[end].code);
        const bool whole = DrawnWhole(line);
        for (size_t i = first; i < end; ++i) {
            TextGlyph& g = glyphs[i];
            // In a line drawn whole the first glyph carries the line's text as its run and the
            // rest are joined: they get zero-width boxes and are not rendered.
            const bool head = whole && i == first, joined = whole && i > first;
            // A changed line is shaped again; a glyph that joins a line, or leaves one, is drawn
            // anew (or not at all).
            if (head ? g.run != line : (!g.run.empty() || joined != g.joined))
                FreeImageBuffer(g.image);
            g.run = head ? line : std::u16string();
            g.joined = joined;
        }
        first = end + 1;
    }
}

void CTextEngine::Layout()
{
    // x and y are the pen; width and height start at 8 so an empty text still gets an 8 by 8
    // layer.
    int x = 0, y = 0, lineHeight = 0, width = 8, height = 8, first = 0;
    lines.clear();
    const int count = int(glyphs.size());
    for (int i = 0; i < count; ++i) {
        TextGlyph& g = glyphs[size_t(i)];
        if (g.printable) {
            if (!g.image.data) {
                // Takes no room; placed at the pen so alignment moves it along.
                g.box = {x, y, x, y};
                continue;
            }
            g.box = {x, y, x + g.image.width, y + g.image.height};
            x += g.image.width;
            lineHeight = std::max(lineHeight, g.image.height);
            width = std::max(width, x);
            height = std::max(height, y + lineHeight);
        } else {
            // A break gets a box of the text's size at the pen and moves the pen down by the
            // line's height plus lineSpacing percent of it: height 20 with spacing 20 moves 24. An
            // empty line uses the text's size as its height.
            g.box = {x, y, x, y + style.size};
            if (lineHeight == 0)
                lineHeight = style.size;
            y += lineHeight + lineHeight * style.lineSpacing / 100;
            x = 0;
            lineHeight = 0;
            height = std::max(height, y + style.size);
            // Lines hold inclusive glyph indices and end with their break glyph.
            lines.push_back({first, i});
            first = i + 1;
        }
    }
    // The last line runs to the final glyph; when the text ends with a break, first is past the
    // end and the line is recorded as that break alone.
    if (count - 1 >= 0)
        lines.push_back({std::min(first, count - 1), count - 1});
    textWidth = width;
    textHeight = height;
    if (style.alignment == 0) {
        PlaceLineStops();
        return;
    }
    for (const TextLine& line : lines) {
        if (line.last < line.first || line.first < 0 || line.last >= count)
            continue;
        const int used = glyphs[size_t(line.last)].box.right - glyphs[size_t(line.first)].box.left;
        // Alignment 1 centres and 2 moves right by the room left over, with used measured from the
        // first box's left to the last box's right: width 100 and used 60 shift by 20 or 40.
        const int shift = style.alignment == 1 ? (width - used) / 2 : width - used;
        for (int i = line.first; i <= line.last; ++i) {
            glyphs[size_t(i)].box.left += shift;
            glyphs[size_t(i)].box.right += shift;
        }
    }
    PlaceLineStops();
}

void CTextEngine::PlaceLineStops()
{
    lineStops.assign(lines.size(), {});
    const int factor = TextGlyphReduction(style);
    for (size_t l = 0; l < lines.size(); ++l) {
        const TextLine& line = lines[l];
        if (line.first < 0 || size_t(line.first) >= glyphs.size())
            continue;
        const TextGlyph& head = glyphs[size_t(line.first)];
        // Only lines whose head holds a rendered run get stops; other lines keep an empty list and
        // the caret moves by index there.
        if (head.run.empty() || !head.image.data || !font)
            continue;
        std::vector<platform::CaretStop> stops = font->CaretStops(head.run);
        for (platform::CaretStop& s : stops) {
            s.index += line.first;
            // Stops come from the font in rendered units, so x is divided by the reduction and
            // placed from the head's left, and each index becomes a glyph index: factor 4, stop x
            // 80 and head left 10 give 30.
            s.x = head.box.left + s.x / factor;
        }
        lineStops[l] = std::move(stops);
    }
}

bool CTextEngine::ShapedCaretPlace(int index, int* x, int* top, int* bottom) const
{
    for (size_t l = 0; l < lines.size() && l < lineStops.size(); ++l) {
        const std::vector<platform::CaretStop>& stops = lineStops[l];
        // The first line whose stops span index is used.
        if (stops.empty() || index < stops.front().index || index > stops.back().index)
            continue;
        // Inside a cluster the caret shows at the cluster's start.
        const platform::CaretStop* at = &stops.front();
        for (const platform::CaretStop& s : stops)
            if (s.index <= index)
                at = &s;
        // The caret's height is the head glyph's box, which holds the whole line's image.
        const ZDRect& head = glyphs[size_t(lines[l].first)].box;
        *x = at->x;
        *top = head.top;
        *bottom = head.bottom;
        return true;
    }
    return false;
}

bool CTextEngine::MoveCaretVisually(int line, int direction)
{
    if (line < 0 || size_t(line) >= lineStops.size() || lineStops[size_t(line)].empty())
        return false;
    // A copy is sorted by x, stably so stops at the same x keep their logical order; logicalEnd is
    // the line's last stop by index, taken before sorting.
    std::vector<platform::CaretStop> visual = lineStops[size_t(line)];
    const int logicalEnd = visual.back().index;
    std::stable_sort(visual.begin(), visual.end(),
                     [](const platform::CaretStop& a, const platform::CaretStop& b) { return a.x < b.x; });
    // The stop the caret is at (inside a cluster: the cluster's start).
    size_t at = 0;
    int best = -1;
    for (size_t i = 0; i < visual.size(); ++i)
        if (visual[i].index <= caret && visual[i].index > best) {
            best = visual[i].index;
            at = i;
        }
    // Inside the line the caret moves to the index of the stop beside it on screen.
    const long next = long(at) + direction;
    if (next >= 0 && size_t(next) < visual.size()) {
        caret = visual[size_t(next)].index;
        return true;
    }
    // Past the line's edge: on to the next line where the line ends on that side, else back to
    // the end of the line before.
    const bool towardEnd = (direction < 0 ? visual.front().index : visual.back().index) == logicalEnd;
    const int count = int(glyphs.size());
    // Past the end side the caret goes to the index after the line's last, the next line's start,
    // if a next line exists; past the other side it goes to the index before the line's first.
    // True is returned even when there is nowhere to go, so the caller does not step by index
    // instead.
    if (towardEnd) {
        const TextLine& l = lines[size_t(line)];
        if (size_t(line) + 1 < lines.size() && l.last + 1 <= count)
            caret = l.last + 1;
    } else if (lines[size_t(line)].first > 0) {
        caret = lines[size_t(line)].first - 1;
    }
    return true;
}

ZDRect CTextEngine::ChangedArea(const std::vector<DrawnGlyph>& now) const
{
    // Edits keep the glyphs' order but new images get new stamps: match by stamp.
    auto byStamp = [](const DrawnGlyph& a, const DrawnGlyph& b) { return a.stamp < b.stamp; };
    // Both lists are sorted copies, so the drawn record itself keeps its order.
    std::vector<DrawnGlyph> before = drawn_, after = now;
    std::sort(before.begin(), before.end(), byStamp);
    std::sort(after.begin(), after.end(), byStamp);
    ZDRect area{0, 0, 0, 0};
    size_t i = 0, j = 0;
    // A merge by stamp: a stamp only in the old list was erased, one only in the new list is new,
    // and one in both is repainted at its old and new place only when its box moved.
    while (i < before.size() || j < after.size()) {
        if (j == after.size() || (i < before.size() && before[i].stamp < after[j].stamp)) {
            AddArea(area, before[i++].box); // gone
        } else if (i == before.size() || after[j].stamp < before[i].stamp) {
            AddArea(area, after[j++].box); // new
        } else {
            const ZDRect& a = before[i++].box;
            const ZDRect& b = after[j++].box;
            if (a.left != b.left || a.top != b.top || a.right != b.right || a.bottom != b.bottom) {
                AddArea(area, a);
                AddArea(area, b);
            }
        }
    }
    return area;
}

void CTextEngine::Paint(ImageBuffer16& image, const ZDRect& area) const
{
    const ZDRect clip = Intersect(area, {0, 0, image.width, image.height});
    if (IsEmptyArea(clip))
        return;
    // The clipped area is cleared to zero in all four 16-bit channels, 8 bytes per pixel, before
    // glyphs are drawn into it.
    for (int y = clip.top; y < clip.bottom; ++y)
        std::memset(image.data + (size_t(y) * image.width + size_t(clip.left)) * 4, 0,
                    size_t(clip.right - clip.left) * 8);
    const uint16_t* c = style.colour;
    const uint16_t* alpha = AlphaTable();
    // Later glyphs cover earlier ones where lines overlap, as in a whole render.
    for (const TextGlyph& g : glyphs) {
        if (!g.printable || !g.image.data)
            continue;
        const ZDRect placed{g.box.left, g.box.top, g.box.left + g.image.width, g.box.top + g.image.height};
        const ZDRect part = Intersect(placed, clip);
        if (IsEmptyArea(part))
            continue;
        for (int ty = part.top; ty < part.bottom; ++ty) {
            const uint8_t* src = g.image.data + size_t(ty - placed.top) * g.image.width * 4;
            uint16_t* dst = image.data + size_t(ty) * image.width * 4;
            for (int tx = part.left; tx < part.right; ++tx) {
                // Coverage is the glyph image's second byte; pixels with none keep the cleared
                // value, and the others take the text colour with the table's alpha, replacing
                // rather than blending.
                const uint8_t cov = src[size_t(tx - placed.left) * 4 + 1];
                if (cov == 0)
                    continue;
                uint16_t* p = dst + size_t(tx) * 4;
                p[0] = c[0];
                p[1] = c[1];
                p[2] = c[2];
                p[3] = alpha[cov];
            }
        }
    }
}

int CTextEngine::WritePixels()
{
    if (!layer_)
        return 0;
    std::vector<DrawnGlyph> now;
    now.reserve(glyphs.size());
    // now records each drawn glyph's stamp and the box its image covers.
    for (const TextGlyph& g : glyphs)
        if (g.printable && g.image.data)
            now.push_back({g.stamp, {g.box.left, g.box.top, g.box.left + g.image.width, g.box.top + g.image.height}});

    const ZDRect whole{0, 0, textWidth, textHeight};
    const bool sameColour = std::equal(drawnColour_, drawnColour_ + 3, style.colour);
    // Old pixels can be reused only when the last write is on record, the colour is unchanged and
    // the layer still holds that same buffer at the same size; otherwise everything is painted.
    const bool known = drawnValid_ && sameColour && layer_->pixels.data && layer_->pixels.data == drawnPixels_ &&
                       layer_->pixels.width == drawnWidth_ && layer_->pixels.height == drawnHeight_;
    const ZDRect changed = known ? Intersect(ChangedArea(now), whole) : whole;
    const bool sameSize = layer_->pixels.data && layer_->pixels.width == textWidth && layer_->pixels.height == textHeight;

    // With the same buffer and size only the changed area is repainted, under the layer's lock.
    if (known && sameSize) {
        // Only the changed area, in place.
        std::lock_guard guard(layer_->lock);
        Paint(layer_->pixels, changed);
    } else {
        ImageBuffer16 image;
        if (!AllocImage16(image, textWidth, textHeight))
            return 0; // the layer keeps its pixels and its text
        // After a size change the old pixels fill the overlapping corner and the rest is cleared,
        // so only the changed area needs painting; when nothing is known, changed is the whole
        // area and Paint clears it all.
        if (known) {
            // The kept glyphs stay where they were: their pixels are copied, the rest cleared.
            const int w = std::min(textWidth, layer_->pixels.width), h = std::min(textHeight, layer_->pixels.height);
            for (int y = 0; y < textHeight; ++y) {
                uint16_t* dst = image.data + size_t(y) * image.width * 4;
                int from = 0;
                if (y < h) {
                    std::memcpy(dst, layer_->pixels.data + size_t(y) * layer_->pixels.width * 4, size_t(w) * 8);
                    from = w;
                }
                std::memset(dst + size_t(from) * 4, 0, size_t(textWidth - from) * 8);
            }
        }
        Paint(image, changed);
        std::lock_guard guard(layer_->lock);
        // A buffer of the same byte size is overwritten in place and its dimensions updated;
        // otherwise the new buffer replaces the layer's and the old one is freed.
        if (layer_->pixels.data && layer_->pixels.byteSize == image.byteSize) {
            std::memcpy(layer_->pixels.data, image.data, image.byteSize);
            layer_->pixels.width = image.width;
            layer_->pixels.height = image.height;
            FreeImageBuffer(image);
        } else {
            std::swap(layer_->pixels, image);
            FreeImageBuffer(image);
        }
    }
    // lastDirty is the area repainted, or all zeros when nothing changed.
    lastDirty = IsEmptyArea(changed) ? ZDRect{0, 0, 0, 0} : changed;
    drawn_ = std::move(now);
    drawnValid_ = true;
    // The record is taken after the write, so the next call can check the layer still holds this
    // buffer.
    drawnPixels_ = layer_->pixels.data;
    drawnWidth_ = layer_->pixels.width;
    drawnHeight_ = layer_->pixels.height;
    std::copy(style.colour, style.colour + 3, drawnColour_);

    // The text is stored zero-padded and cut at kTextUnits - 1 units, so it always ends with a
    // zero.
    std::fill(std::begin(layer_->text), std::end(layer_->text), char16_t(0));
    for (size_t i = 0; i < glyphs.size() && i < CTextLayer::kTextUnits - 1; ++i)
        layer_->text[i] = glyphs[i].code;
    WriteTextAttributes(*layer_, style);
    return 1;
}

int CTextEngine::LayoutAndRender(int all)
{
    if (!layer_)
        return 0;
    // A full render forgets the drawn record and renders every glyph again; otherwise only glyphs
    // without an image are rendered.
    if (all)
        drawnValid_ = false;
    // Runs are marked before rendering so heads render their whole line, and Layout follows
    // rendering because boxes come from image sizes.
    MarkWholeLines();
    for (TextGlyph& g : glyphs)
        if (g.printable && !g.joined && (all || !g.image.data))
            RenderGlyph(g);
    Layout();
    const int ok = WritePixels();
    if (document_)
        document_->modified = 1;
    return ok;
}

void CTextEngine::LoadFromLayer(CTextLayer& layer)
{
    Clear();
    for (size_t i = 0; i < CTextLayer::kTextUnits && layer.text[i]; ++i) {
        const char16_t c = layer.text[i];
        // Control units other than breaks are dropped, and at most kTextMaxGlyphs - 1 glyphs are
        // loaded.
        if (c < 32 && !IsBreak(c))
            continue;
        if (glyphs.size() >= size_t(kTextMaxGlyphs - 1))
            break;
        TextGlyph g;
        g.code = c;
        g.printable = !IsBreak(c);
        glyphs.push_back(std::move(g));
    }
    // The style is read before the font is made and everything rendered; the caret starts after
    // the last glyph.
    style = ReadTextAttributes(layer);
    caret = int(glyphs.size());
    RecreateFont();
    LayoutAndRender(1);
}

int CTextEngine::InsertChar(char16_t code)
{
    // At the glyph limit the insert is refused with 0; the caret is clamped into 0 to the glyph
    // count before it is used as the position.
    if (glyphs.size() >= size_t(kTextMaxGlyphs))
        return 0;
    caret = std::clamp(caret, 0, int(glyphs.size()));
    TextGlyph g;
    g.code = code;
    g.printable = !IsBreak(code);
    glyphs.insert(glyphs.begin() + caret, std::move(g));
    ++caret;
    LayoutAndRender(0);
    return 1;
}

int CTextEngine::DeleteChar(int index)
{
    if (index < 0 || index >= int(glyphs.size()))
        return 0;
    glyphs.erase(glyphs.begin() + index);
    // The caret is only clamped to the new count, not moved back for an erase before it.
    caret = std::clamp(caret, 0, int(glyphs.size()));
    LayoutAndRender(0);
    return 1;
}

int CTextEngine::InsertText(const char16_t* text, size_t length)
{
    caret = std::clamp(caret, 0, int(glyphs.size()));
    for (size_t i = 0; i < length && glyphs.size() < size_t(kTextMaxGlyphs - 1); ++i) {
        const char16_t c = text[i];
        // Only line feeds survive among control units, so a carriage return in the inserted text
        // is dropped; insertion stops at kTextMaxGlyphs - 1 glyphs, and 1 is returned even if
        // nothing was inserted.
        if (c < 32 && c != 10)
            continue;
        TextGlyph g;
        g.code = c;
        g.printable = c != 10;
        glyphs.insert(glyphs.begin() + caret, std::move(g));
        ++caret;
    }
    LayoutAndRender(0);
    return 1;
}

int CTextEngine::CaretLine() const
{
    // A caret at a line's break index belongs to that line, before the break.
    for (size_t i = 0; i < lines.size(); ++i)
        if (caret >= lines[i].first && caret <= lines[i].last)
            return int(i);
    // The end of the text belongs to the last line.
    if (!lines.empty() && caret == int(glyphs.size()))
        return int(lines.size()) - 1;
    return -1;
}

int CTextEngine::MoveCaret(uint32_t key)
{
    const int count = int(glyphs.size());
    const int before = caret;
    switch (key) {
    // 36 and 35 jump to the text's start and end.
    case 36: caret = 0; break;
    case 35: caret = count; break;
    case 37:
        // In a line drawn whole the arrows go by what is seen: right to left letters run leftward.
        if (MoveCaretVisually(CaretLine(), -1))
            break;
        if (caret > 0)
            --caret;
        break;
    case 39:
        if (MoveCaretVisually(CaretLine(), +1))
            break;
        if (caret < count)
            ++caret;
        break;
    case 38:
    case 40: {
        const int line = CaretLine();
        const int to = key == 38 ? line - 1 : line + 1;
        if (line < 0 || to < 0 || to >= int(lines.size()))
            break;
        const int offset = caret - lines[size_t(line)].first;
        caret = std::min(lines[size_t(to)].first + offset, lines[size_t(to)].last);
        break;
    }
    default: break;
    }
    // Returns 1 only when the caret moved.
    return caret != before ? 1 : 0;
}

void CTextEngine::SetCaretFromPoint(int x, int y)
{
    if (lines.empty())
        return;
    const int count = int(lines.size());
    int chosen = count - 1;
    // Clicks at or above the top pick the first line, and a y below every line picks the last one.
    if (y <= 0) {
        chosen = 0;
    } else {
        for (int i = 0; i < count; ++i) {
            const ZDRect& first = glyphs[size_t(lines[size_t(i)].first)].box;
            const int top = first.top;
            // A line reaches down to the next line's top; the last line uses its first box's
            // bottom, or the text size when that box has no height.
            int bottom = i + 1 < count ? glyphs[size_t(lines[size_t(i + 1)].first)].box.top : first.bottom;
            if (bottom <= top)
                bottom = top + style.size;
            if (y >= top && y < bottom) {
                chosen = i;
                break;
            }
        }
    }
    const TextLine& line = lines[size_t(chosen)];
    if (size_t(chosen) < lineStops.size() && !lineStops[size_t(chosen)].empty()) {
        // A line drawn whole: the nearest stop (the first of equals, by index).
        int bestDistance = INT32_MAX;
        for (const platform::CaretStop& s : lineStops[size_t(chosen)]) {
            const int distance = std::abs(s.x - x);
            if (distance < bestDistance) {
                bestDistance = distance;
                caret = s.index;
            }
        }
        return;
    }
    // Outside shaped lines the caret starts at the line's first index for negative x and otherwise
    // at its last.
    caret = x < 0 ? line.first : line.last;
    // Past the end of the text's last line the caret goes after its last character.
    if (x >= 0 && glyphs[size_t(line.last)].printable && line.last == int(glyphs.size()) - 1)
        caret = line.last + 1;
    for (int i = line.first; i < line.last; ++i) {
        const ZDRect& b = glyphs[size_t(i)].box;
        // The first glyph whose box, moved 5 pixels left, contains x takes the caret, placing it
        // before that glyph.
        if (b.left - 5 <= x && x <= b.right - 5) {
            caret = i;
            break;
        }
    }
}
