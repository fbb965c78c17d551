// Text layers' style block and the engine that turns a text and its style into the layer's
// pixels: one coverage image per character, laid out in lines, aligned and coloured.
#pragma once

#include "imaging/Document.h"
#include "imaging/ImageBuffer.h"
#include "platform/Font.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The 224-byte style of a text layer, in the byte layout it has in files and history steps.
struct TextAttributes {
    char16_t face[64];
    int32_t size;
    uint8_t bold;
    uint8_t italic;
    uint8_t underline;
    uint8_t alignment; // 0 left, 1 centre, 2 right
    uint16_t colour[4]; // B, G, R, A (16-bit working space)
    int32_t lineSpacing; // percent of the line height added below it
    uint8_t antialias;
    uint8_t padding1[3];
    int32_t charset;
    uint8_t reserved[64];
    uint8_t padding2[4];
};
static_assert(sizeof(TextAttributes) == CTextLayer::kStyleBytes);
static_assert(offsetof(TextAttributes, size) == 128 && offsetof(TextAttributes, alignment) == 135 &&
              offsetof(TextAttributes, colour) == 136 && offsetof(TextAttributes, lineSpacing) == 144 &&
              offsetof(TextAttributes, antialias) == 148 && offsetof(TextAttributes, charset) == 152 &&
              offsetof(TextAttributes, reserved) == 156);

inline constexpr int kTextMaxSize = 256;
inline constexpr int kTextMaxGlyphs = 1024;

// "Tahoma", 20 pixels, black, line spacing 20, antialiased, everything else 0.
TextAttributes DefaultTextAttributes();
// Values from files and settings kept to what the engine can draw: size 1..256, alignment
// 0..2, spacing -10..70, flags 0 or 1, the face terminated, alpha opaque.
void SanitizeTextAttributes(TextAttributes& style);
// The layer's style, sanitised.
TextAttributes ReadTextAttributes(const CTextLayer& layer);
// Into the layer's bytes; padding and reserved bytes written as zero.
void WriteTextAttributes(CTextLayer& layer, const TextAttributes& style);

// The pixel height the font is made at: small antialiased text is made large and shrunk back.
int TextFontHeight(const TextAttributes& style);
// 4, 2 or 1: how much a glyph image is shrunk in each direction.
int TextGlyphReduction(const TextAttributes& style);
// The font of a style; null when none can be made.
std::shared_ptr<platform::Font> CreateTextFont(const TextAttributes& style);
// floor(sqrt(c / 255) * 65535).
uint16_t CoverageToAlpha(uint8_t coverage);
// Box-averages a coverage image down by `factor` in both directions (the rest dropped).
int ShrinkCoverage(const ImageBuffer8& source, ImageBuffer8& destination, int factor);

struct TextGlyph {
    TextGlyph() = default;
    TextGlyph(TextGlyph&& other) noexcept;
    TextGlyph& operator=(TextGlyph&& other) noexcept;
    TextGlyph(const TextGlyph&) = delete;
    TextGlyph& operator=(const TextGlyph&) = delete;
    ~TextGlyph();

    char16_t code = 0;
    ZDRect box{};
    bool printable = true;
    ImageBuffer8 image; // white on black; no data when it was never rendered or failed
    // Which rendering the image is: new for every glyph image made, never reused.
    uint64_t stamp = 0;
    // A line with letters that join or reorder is drawn whole, shaped, from its first glyph:
    // `run` is that line's text on the first glyph; the line's other glyphs are `joined` and
    // have no image of their own.
    std::u16string run;
    bool joined = false;
};

struct TextLine {
    int first = 0;
    int last = 0; // inclusive; a line ending with a break holds the break
};

// Renders one character in the font into a coverage image (before any shrinking); nonzero on
// success. The default uses RenderTextWithFont; tests give glyphs of known sizes.
using TextGlyphRenderer = std::function<int(const platform::Font* font, char16_t code, ImageBuffer8& out)>;

class CTextEngine {
public:
    CTextEngine();
    ~CTextEngine() = default;

    // The layer the engine writes; the engine neither owns it nor the document.
    void Attach(CZDDoc* document, CTextLayer* layer);
    void Detach();
    CTextLayer* Layer() const { return layer_; }

    // Remakes the font from the style; 0 when no font could be made (glyphs then fail).
    int RecreateFont();
    // Glyph images (all of them or only the missing ones), layout, alignment, pixels, text.
    int LayoutAndRender(int all);
    // The engine filled from the layer's text and style, the caret at the end, rendered.
    void LoadFromLayer(CTextLayer& layer);
    // Empties the glyph and line lists.
    void Clear();

    // Editing; each lays out and renders again. Nonzero when something changed.
    int InsertChar(char16_t code);
    int DeleteChar(int index);
    // The text's code units below 32 other than 10 are dropped, at most up to 1023 glyphs.
    int InsertText(const char16_t* text, size_t length);

    // The line holding the caret; -1 when it is in none.
    int CaretLine() const;
    // Arrow keys 37-40, Home 36, End 35; nonzero when the caret moved.
    int MoveCaret(uint32_t key);
    // Caret from a point in layer coordinates.
    void SetCaretFromPoint(int x, int y);
    // Where the caret at `index` stands in a line drawn whole (shaped): its x in layer pixels
    // and the line's top and bottom. False in a line laid out glyph by glyph, whose caret is a
    // glyph's box.
    bool ShapedCaretPlace(int index, int* x, int* top, int* bottom) const;

    // Per line, where the caret can stand when the line is drawn whole: glyph index and layer x,
    // by index (an index inside a cluster is no stop). Empty for lines laid out glyph by glyph.
    std::vector<std::vector<platform::CaretStop>> lineStops;

    std::vector<TextGlyph> glyphs;
    std::vector<TextLine> lines;
    int caret = 0;
    TextAttributes style;
    std::shared_ptr<platform::Font> font;
    TextGlyphRenderer renderer;
    // Text width and height of the last layout.
    int textWidth = 8;
    int textHeight = 8;
    // The part of the layer's pixels the last render wrote, layer coordinates (empty when
    // nothing changed); the whole layer after a full render.
    ZDRect lastDirty{0, 0, 0, 0};

    // The layer's pixels were changed by someone else: the next render draws them whole.
    void ForgetDrawn() { drawnValid_ = false; }

private:
    // A glyph as it stands in the layer's pixels.
    struct DrawnGlyph {
        uint64_t stamp;
        ZDRect box;
    };

    void RenderGlyph(TextGlyph& glyph);
    // Marks the lines drawn whole and drops the images that no longer fit how a line is drawn.
    void MarkWholeLines();
    void Layout();
    // The caret stops of the lines drawn whole, after the layout.
    void PlaceLineStops();
    // Left (-1) or right (+1) by one stop in a line drawn whole; false when the caret is not in such a line.
    bool MoveCaretVisually(int line, int direction);
    int WritePixels();
    // The area where the glyphs now placed differ from those last drawn.
    ZDRect ChangedArea(const std::vector<DrawnGlyph>& now) const;
    // Clears `area` of the image and draws every glyph that reaches into it, in text order.
    void Paint(ImageBuffer16& image, const ZDRect& area) const;

    CZDDoc* document_ = nullptr;
    CTextLayer* layer_ = nullptr;
    // What the layer's pixels hold: typing then redraws only where glyphs came, went or moved.
    std::vector<DrawnGlyph> drawn_;
    bool drawnValid_ = false;
    const uint16_t* drawnPixels_ = nullptr;
    int drawnWidth_ = 0, drawnHeight_ = 0;
    uint16_t drawnColour_[3] = {};
    uint64_t nextStamp_ = 1;
};
