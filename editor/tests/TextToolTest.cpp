// Text layers (style bytes, layout, coverage, fonts) and the text tool (layers made, opened,
// confirmed, abandoned; keys, paste, panel) on a canvas of a headless test window.
#include "editor/tests/EditorTestUtil.h"
#include "editor/EditorHost.h"
#include "editor/tools/TextEngine.h"
#include "editor/tools/TextTool.h"
#include "editor/tools/ToolPage.h"
#include "editor/tools/ToolSet.h"
#include "imaging/DocStream.h"
#include "imaging/DocumentStream.h"
#include "imaging/HistoryStore.h"
#include "imaging/ProjectFile.h"
#include "imaging/TextRender.h"
#include "platform/Clipboard.h"
#include "platform/Text.h"
#include "ui/Registry.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Tests that need a real face pin this file; each of them pins "" again when done, as the fixture
// destructor does.
constexpr const char* kPinnedFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Glyphs of a known size: 10 pixels wide (20 for 'W'), `glyphHeight` high, fully covered.
int g_glyphHeight = 20;
// Replaces the engine's glyph renderer with 8-bit images whose every byte is 255, so the layout
// can be worked out by hand. At the default height, "AB" lays out 20 wide and 20 high. Tests that
// change g_glyphHeight set it back to 20, as the fixture constructor does.
int FixedGlyphs(const platform::Font*, char16_t code, ImageBuffer8& out)
{
    if (code == u'?')
        return 0; // a character whose rendering fails
    // 'W' is twice as wide so the layout checks can tell glyphs apart. In "A?W" the W starts at 10
    // and the line ends at 30.
    const int w = code == u'W' ? 20 : 10;
    if (!AllocImage8(out, w, g_glyphHeight))
        return 0;
    std::memset(out.data, 255, out.byteSize);
    return 1;
}

// Gives the panel images the text tool asks for as flat grey strips 24 high: toolbar.png is 24 ×
// 18 = 432 wide, texttool.png 240 and no.png 24. Any other name falls through to CanvasTestImages.
int TextToolImages(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    const std::u16string n = name;
    if (n == u"toolbar.png" || n == u"no.png" || n == u"texttool.png") {
        const int w = n == u"no.png" ? 24 : n == u"texttool.png" ? 240 : 24 * 18;
        if (!AllocImage8(out, w, 24))
            return 0;
        std::memset(out.data, 0xA0, out.byteSize);
        return 1;
    }
    return CanvasTestImages(folder, name, out);
}

// Answers every question with `answer` and counts them.
struct AnsweringHost : IEditorHost {
    int questions = 0;
    int answer = 7;
    int LaunchMode() override { return 0; }
    int CloseTab(CSTabPage*) override { return 0; }
    void ShowAbout() override {}
    int OnHelpInfo() override { return 0; }
    int ShowSettings() override { return 0; }
    CMessageSprite* AlbumRefreshTarget() override { return nullptr; }
    void EndActiveTool() override {}
    CSEditPage* ActiveEditPage() override { return nullptr; }
    int SelectPage(CSTabPage*) override { return 0; }
    int ReturnPluginImage(const ImageBuffer16&) override { return 0; }
    // The comma operator counts the question before returning the fixed answer. The tests set 6, 7
    // or 2, which their case comments read as Yes, No and Cancel.
    int Ask(const char16_t*, int, int) override { return ++questions, answer; }
};

// Builds a document with one background layer and a one-step history and shows it on a canvas with
// a tool page. It then gives the text tool the fixed glyphs. The destructor resets each global it
// set, so the next test starts from the canvas defaults.
struct TextFixture {
    ScopedSettings settings;
    CanvasFixture f;
    CZDDoc doc;
    HistoryStore history;
    CSToolPage* page = nullptr;
    AnsweringHost host;
    CTextTool* tool = nullptr;

    // A chosen style (20 pixels, black) unless `chosen` is false; a dark 200 x 120 photo by
    // default.
    explicit TextFixture(bool chosen = true, int width = 200, int height = 120, uint16_t grey = 0)
    {
        SetUiImageSource(&TextToolImages);
        platform::PinFontFile(kPinnedFont);
        // With antialiasing off, glyphs keep the renderer's size. With it on, a size-20 text would
        // be rendered four times larger and then shrunk by 4.
        WriteRegistryDword(u"TextTool", u"Antialias", 0);
        // Writes Size 20 and R, G, B 0; the first letter tells Size apart from the colour
        // channels.
        if (chosen)
            for (const char16_t* name : {u"Size", u"R", u"G", u"B"})
                WriteRegistryDword(u"TextTool", name, name[0] == u'S' ? 20 : 0);
        EXPECT_EQ(CreateTools([](const char*) {}), 1);
        if (grey)
            AddOwned(doc, SolidImage16(width, height, grey, grey, grey), u"background");
        else
            AddOwned(doc, SolidImage16(width, height, 1000, 2000, 3000), u"background");
        doc.layers[0]->placement = 0;
        doc.SetCurrentLayer(0);
        // The history file lives in the scoped settings folder. The first step records the opened
        // document, so each test counts its own steps from history.current.
        EXPECT_EQ(history.Init(&doc, platform::Utf8ToUtf16(settings.folder + "/history.dat")), 1);
        EXPECT_EQ(history.AddStep(kHistoryDocument, -1, u"open", false, 0, nullptr, 0), 1);
        f.Show(doc, &history);
        // At zoom 1 an image pixel spans one view pixel, so the margins and offsets used below
        // mean the same on the image and the view.
        f.view->SetZoom(1);
        page = new CSToolPage;
        // The page deletes itself, so the fixture keeps only a raw pointer and never deletes it.
        page->SetAutoDelete(1);
        page->SetCanvas(f.view);
        page->SetTitle(u"tools");
        EXPECT_TRUE(page->Create(f.parent, nullptr, 9, 980, 0, 1200, 120, 2));
        f.parent->AddChild(page);
        // When the tool ends itself (double click, confirm square, Escape), this hook clears the
        // page's tool, and CurrentTool() then returns nullptr.
        f.view->hooks.endTool = [this] { page->SetCurrentTool(nullptr); };
        // Every question the tool asks goes to this host until the destructor clears it.
        SetEditorHost(&host);
        // FindTool returns the instance CreateTools made, so this renderer stays in place for
        // every later use; the destructor clears it again.
        tool = static_cast<CTextTool*>(FindTool(kToolText));
        tool->engine.renderer = &FixedGlyphs;
        g_glyphHeight = 20;
    }
    ~TextFixture()
    {
        // The tool is ended first so that any question it asks reaches the host while the host is
        // still installed. Tests that leave typed text set host.answer beforehand to decide the
        // outcome.
        page->SetCurrentTool(nullptr);
        SetEditorHost(nullptr);
        tool->engine.renderer = nullptr;
        SetUiImageSource(&CanvasTestImages);
        platform::PinFontFile("");
        history.Destroy();
    }
    // Turns image coordinates into the view coordinates the tool's mouse handlers take.
    SPoint At(int x, int y) const { return tool->ImageToView(x, y); }
    void Start() { ASSERT_EQ(page->SetCurrentTool(tool), 0); }
    void ClickAt(int x, int y)
    {
        // The move comes before the press because the tool picks its zone (outside, inside,
        // confirm) from the last move. Without it, the press would act on an earlier zone.
        const SPoint p = At(x, y);
        tool->OnMouseMove(0, p.x, p.y, p.x, p.y);
        tool->OnButtonDown(1, p.x, p.y, 0);
        tool->OnButtonUp(1, p.x, p.y, 0);
    }
    void Type(const std::u16string& text)
    {
        // A newline goes in as key 13 with the second argument 1, every other character as itself
        // with 0. In the tool tests that newline is stored in the layer text as '\r'.
        for (char16_t c : text)
            c == u'\n' ? tool->OnKey(13, 1) : tool->OnKey(c, 0);
    }
    CTextLayer* TextLayer(int index) const
    {
        CZDLayer* l = doc.GetLayer(index);
        // Returns null for a missing index or a layer without the text flag, so callers can
        // ASSERT_TRUE before using the result.
        return l && (l->type & kLayerText) ? static_cast<CTextLayer*>(l) : nullptr;
    }
};

std::u16string LayerText(const CTextLayer& layer)
{
    return std::u16string(layer.text);
}

// Everything the text layer keeps, for exact comparisons.
struct LayerBytes {
    // Pixels are copied as four 16-bit channels each. Text and style are copied whole, units past
    // the terminator included, so two layers compare equal only if their unused tails match as
    // well.
    std::vector<uint16_t> pixels;
    int w = 0, h = 0, x = 0, y = 0;
    std::vector<char16_t> text;
    std::vector<uint8_t> style;
    explicit LayerBytes(const CTextLayer& l)
        : pixels(l.pixels.data, l.pixels.data + size_t(l.pixels.pixelCount) * 4), w(l.pixels.width),
          h(l.pixels.height), x(l.x), y(l.y), text(l.text, l.text + CTextLayer::kTextUnits),
          style(l.style, l.style + CTextLayer::kStyleBytes)
    {
    }
    // The defaulted equality compares every member in the order declared.
    bool operator==(const LayerBytes&) const = default;
};

// The default style without antialiasing: the fixed glyphs keep their sizes.
TextAttributes PlainStyle()
{
    TextAttributes s = DefaultTextAttributes();
    s.antialias = 0;
    return s;
}

// An engine writing into a bare text layer with the fixed glyphs.
struct EngineFixture {
    CZDDoc doc;
    CTextLayer layer;
    CTextEngine engine;
    explicit EngineFixture(TextAttributes style = PlainStyle())
    {
        engine.renderer = &FixedGlyphs;
        engine.style = style;
        engine.Attach(&doc, &layer);
    }
    void Set(const std::u16string& text)
    {
        // Clear comes first, so each Set lays out only the given text; the caret ends after the
        // last unit.
        engine.Clear();
        engine.InsertText(text.data(), text.size());
    }
};

} // namespace

TEST(TextLayers, StyleFieldsSitAtTheirOffsetsAndSurviveTheDocumentStream)
{
    // Each field gets a value that can be found in the written bytes. The checks read them back at
    // fixed offsets, low byte first.
    TextAttributes s = DefaultTextAttributes();
    CopyTextBounded(s.face, 64, u"Test");
    s.size = 30;
    s.bold = 1;
    s.alignment = 1;
    s.colour[0] = 0x1111;
    s.colour[2] = 0x3333;
    s.lineSpacing = -10;
    s.reserved[5] = 9; // never interpreted, written as zero
    CZDDoc doc;
    AddOwned(doc, SolidImage16(20, 10, 0, 0, 0), u"bg");
    auto text = std::make_unique<CTextLayer>();
    AllocImage16(text->pixels, 3, 2);
    std::memset(text->pixels.data, 0, text->pixels.byteSize);
    CopyTextBounded(text->text, 1025, u"Hi\nthere");
    WriteTextAttributes(*text, s);
    const uint8_t* b = text->style;
    // The face starts at byte 0, size at 128, bold at 132 and alignment at 135. The four 16-bit
    // colour channels sit at 136 to 143 and the 32-bit spacing at 144.
    EXPECT_EQ(b[0], 'T');
    EXPECT_EQ(b[128], 30);
    EXPECT_EQ(b[132], 1);
    EXPECT_EQ(b[135], 1);
    EXPECT_EQ(b[136] | b[137] << 8, 0x1111);
    EXPECT_EQ(b[140] | b[141] << 8, 0x3333);
    // The fourth channel was never set and reads 0xFFFF.
    EXPECT_EQ(b[142] | b[143] << 8, 0xFFFF);
    int32_t spacing;
    std::memcpy(&spacing, b + 144, 4);
    EXPECT_EQ(spacing, -10);
    EXPECT_EQ(b[148], 1);
    EXPECT_EQ(b[161], 0);
    doc.layers.push_back(std::move(text));

    ScopedSettings folder;
    const std::u16string path = platform::Utf8ToUtf16(folder.folder + "/t.zdoc");
    // A round trip through the project file must give back the second layer as a text layer with
    // the same text and identical style bytes.
    ASSERT_EQ(SaveProjectFile(path, doc, nullptr), ProjectSaveResult::Saved);
    CZDDoc back;
    ASSERT_EQ(OpenProjectFile(path, back, nullptr), 1);
    ASSERT_EQ(back.LayerCount(), 2);
    ASSERT_TRUE(back.layers[1]->type & kLayerText);
    const auto& t = static_cast<const CTextLayer&>(*back.layers[1]);
    EXPECT_EQ(std::u16string(t.text), u"Hi\nthere");
    EXPECT_EQ(std::memcmp(t.style, doc.layers[1]->type & kLayerText ? static_cast<CTextLayer&>(*doc.layers[1]).style
                                                                     : nullptr,
                          CTextLayer::kStyleBytes),
              0);
}

TEST(TextLayers, HostileStylesAreKeptDrawable)
{
    struct Case {
        int32_t size;
        uint8_t alignment, bold;
        int32_t spacing;
        int32_t wantSize;
        uint8_t wantAlignment, wantBold;
        int32_t wantSpacing;
    };
    // Each row holds the stored size, alignment, bold and spacing, then what ReadTextAttributes
    // must give. Size 0 reads 20, sizes below 1 read 1 and sizes above 256 read 256. Alignment
    // above 2 reads 2 and any nonzero bold reads 1. Spacing is held within -10 to 70, so 71 reads
    // 70 and -1000 reads -10.
    const Case cases[] = {
        {0, 0, 0, 20, 1, 0, 0, 20},       {-5, 2, 1, -10, 1, 2, 1, -10},      {300, 3, 7, 71, 256, 2, 1, 70},
        {256, 255, 255, -1000, 256, 2, 1, -10}, {100000, 1, 0, 70, 256, 1, 0, 70},
    };
    for (const Case& c : cases) {
        CTextLayer layer;
        TextAttributes s = DefaultTextAttributes();
        for (char16_t& ch : s.face)
            ch = u'x'; // no terminator
        s.size = c.size;
        s.alignment = c.alignment;
        s.bold = c.bold;
        s.lineSpacing = c.spacing;
        // An alpha short of full is read back as 0xFFFF.
        s.colour[3] = 5;
        // The raw memcpy bypasses WriteTextAttributes, so ReadTextAttributes alone has to make
        // these bytes drawable.
        std::memcpy(layer.style, &s, sizeof s);
        const TextAttributes r = ReadTextAttributes(layer);
        EXPECT_EQ(r.size, c.wantSize) << c.size;
        EXPECT_EQ(r.alignment, c.wantAlignment);
        EXPECT_EQ(r.bold, c.wantBold);
        EXPECT_EQ(r.lineSpacing, c.wantSpacing);
        EXPECT_EQ(r.face[63], 0);
        EXPECT_EQ(r.colour[3], 0xFFFF);
    }
}

TEST(TextLayers, CopyFromAPlainLayerKeepsTextAndStyle)
{
    CTextLayer text;
    CopyTextBounded(text.text, 1025, u"keep");
    WriteTextAttributes(text, DefaultTextAttributes());
    CZDLayer plain;
    AllocImage16(plain.pixels, 2, 2);
    std::memset(plain.pixels.data, 0, plain.pixels.byteSize);
    // Copying from a plain layer returns 1 and leaves the text and style fields as they were.
    ASSERT_EQ(text.CopyFrom(plain), 1);
    EXPECT_EQ(std::u16string(text.text), u"keep");
    EXPECT_EQ(ReadTextAttributes(text).size, 20);
}

TEST(TextEngine, CoverageToAlphaAndFontHeights)
{
    // The ends map coverage 0 to no alpha and 255 to full alpha; 1 and 64 pin two points in
    // between.
    const std::pair<int, int> alphas[] = {{0, 0}, {1, 4103}, {64, 32831}, {255, 65535}};
    for (auto [c, a] : alphas)
        EXPECT_EQ(CoverageToAlpha(uint8_t(c)), a) << c;
    struct Case {
        int size, antialias, height, reduction;
    };
    // Antialiased sizes below 25 are rendered four times larger and shrunk by 4 (10 gives 40).
    // Sizes 25 to 49 are rendered twice as large and shrunk by 2 (49 gives 98), and 50 and above
    // at their own size. Without antialiasing the height is the size and the reduction is 1.
    const Case cases[] = {{10, 1, 40, 4}, {24, 1, 96, 4}, {25, 1, 50, 2}, {30, 1, 60, 2},
                          {49, 1, 98, 2}, {50, 1, 50, 1}, {60, 1, 60, 1}, {10, 0, 10, 1}};
    for (const Case& c : cases) {
        TextAttributes s = DefaultTextAttributes();
        s.size = c.size;
        s.antialias = uint8_t(c.antialias);
        EXPECT_EQ(TextFontHeight(s), c.height) << c.size;
        EXPECT_EQ(TextGlyphReduction(s), c.reduction) << c.size;
    }
}

TEST(TextEngine, GlyphsAreShrunkAndUnderlined)
{
    struct Case {
        int size, antialias, underline, rendered, wantHeight, wantUnderlineRows;
    };
    // The fixed glyph renderer gives glyphs `rendered` high whatever the font.
    const Case cases[] = {
        {10, 1, 0, 40, 10, 0}, {30, 1, 0, 60, 30, 0}, {60, 1, 0, 60, 60, 0},
        {10, 0, 1, 40, 40, 2}, {10, 0, 1, 10, 10, 1},
    };
    // At size 10 antialiased, a 40-high glyph is shrunk by 4 to 10. Without antialiasing it keeps
    // its 40 rows, 2 of them underline, and a 10-high glyph gets 1 underline row.
    for (const Case& c : cases) {
        g_glyphHeight = c.rendered;
        TextAttributes s = DefaultTextAttributes();
        s.size = c.size;
        s.antialias = uint8_t(c.antialias);
        s.underline = uint8_t(c.underline);
        EngineFixture e(s);
        // A glyph half covered shows the underline as the only full rows.
        e.engine.renderer = [](const platform::Font*, char16_t, ImageBuffer8& out) {
            if (!AllocImage8(out, 8, g_glyphHeight))
                return 0;
            std::memset(out.data, 0, out.byteSize);
            return 1;
        };
        e.Set(u"A");
        const ImageBuffer8& img = e.engine.glyphs[0].image;
        ASSERT_TRUE(img.data);
        EXPECT_EQ(img.height, c.wantHeight) << c.size;
        int full = 0;
        for (int y = 0; y < img.height; ++y)
            full += img.data[size_t(y) * img.width * 4 + 1] == 255;
        EXPECT_EQ(full, c.wantUnderlineRows) << c.size;
    }
    g_glyphHeight = 20;
}

TEST(TextEngine, LayoutLinesSpacingAndAlignment)
{
    struct Case {
        std::u16string text;
        uint8_t alignment;
        int32_t spacing;
        int width, height;
        // Left and top of each glyph.
        std::vector<std::pair<int, int>> corners;
    };
    const Case cases[] = {
        {u"AB\nABCD", 1, 20, 40, 44, {{10, 0}, {20, 0}, {30, 0}, {0, 24}, {10, 24}, {20, 24}, {30, 24}}},
        {u"AB\nABCD", 2, 20, 40, 44, {{20, 0}, {30, 0}, {40, 0}, {0, 24}, {10, 24}, {20, 24}, {30, 24}}},
        {u"AB\nA", 1, 20, 20, 44, {{0, 0}, {10, 0}, {20, 0}, {5, 24}}},
        {u"A\nB", 0, -10, 10, 38, {{0, 0}, {10, 0}, {0, 18}}},
        // An empty line advances by the size plus its spacing.
        {u"A\n\nB", 0, 20, 10, 68, {{0, 0}, {10, 0}, {0, 24}, {0, 48}}},
        {u"A?W", 0, 20, 30, 20, {{0, 0}, {10, 0}, {10, 0}}},
    };
    // Take centred "AB\nABCD": the widest line is 40, so "AB" (20) starts at 10. The newline glyph
    // sits at its line's end (30) and takes no width. The second line starts at 24 with spacing 20
    // and at 18 with -10, giving heights 44 and 38. In "A?W" the failed '?' takes no width, so W
    // starts at 10 and the layer is 30 wide.
    for (const Case& c : cases) {
        TextAttributes s = PlainStyle();
        s.alignment = c.alignment;
        s.lineSpacing = c.spacing;
        EngineFixture e(s);
        e.Set(c.text);
        const std::string label = platform::Utf16ToUtf8(c.text);
        EXPECT_EQ(e.layer.pixels.width, c.width) << label;
        EXPECT_EQ(e.layer.pixels.height, c.height) << label;
        ASSERT_EQ(e.engine.glyphs.size(), c.corners.size()) << label;
        for (size_t i = 0; i < c.corners.size(); ++i) {
            EXPECT_EQ(e.engine.glyphs[i].box.left, c.corners[i].first) << label << " glyph " << i;
            EXPECT_EQ(e.engine.glyphs[i].box.top, c.corners[i].second) << label << " glyph " << i;
        }
    }
}

TEST(TextEngine, PixelsTextFieldAndEmptyText)
{
    TextAttributes s = PlainStyle();
    s.colour[0] = 100;
    s.colour[1] = 200;
    s.colour[2] = 300;
    EngineFixture e(s);
    // Empty text still gets an 8 × 8 fully transparent picture and a zeroed text field.
    e.Set(u"");
    EXPECT_EQ(e.layer.pixels.width, 8);
    EXPECT_EQ(e.layer.pixels.height, 8);
    for (uint32_t i = 0; i < e.layer.pixels.pixelCount * 4; ++i)
        ASSERT_EQ(e.layer.pixels.data[i], 0);
    for (char16_t c : e.layer.text)
        ASSERT_EQ(c, 0);

    e.Set(u"Ab");
    EXPECT_EQ(LayerText(e.layer), u"Ab");
    // (15, 5) lies inside 'b', which spans x 10 to 19, so it shows the chosen colour at full
    // alpha.
    const uint16_t* p = PixelAt(e.layer.pixels, 15, 5);
    EXPECT_EQ(p[0], 100);
    EXPECT_EQ(p[1], 200);
    EXPECT_EQ(p[2], 300);
    EXPECT_EQ(p[3], 65535);
    // Setting text raises the document's modified flag to 1.
    EXPECT_EQ(e.doc.modified.load(), 1);

    // A real face: the text shows in the colour with graded edges.
    platform::PinFontFile(kPinnedFont);
    TextAttributes real = DefaultTextAttributes();
    real.size = 20;
    CTextEngine engine;
    CTextLayer layer;
    CZDDoc doc;
    engine.style = real;
    engine.Attach(&doc, &layer);
    ASSERT_EQ(engine.RecreateFont(), 1);
    engine.InsertText(u"Hä", 2);
    platform::PinFontFile("");
    ASSERT_EQ(engine.glyphs.size(), 2u);
    EXPECT_TRUE(engine.glyphs[0].image.data && engine.glyphs[1].image.data);
    // Counting full and partial alphas shows graded edges; the height bounds only ask for a line
    // near size 20.
    int solid = 0, partial = 0;
    for (uint32_t i = 0; i < layer.pixels.pixelCount; ++i) {
        const uint16_t a = layer.pixels.data[size_t(i) * 4 + 3];
        solid += a == 65535;
        partial += a > 0 && a < 65535;
    }
    EXPECT_GT(solid, 20);
    EXPECT_GT(partial, 10);
    EXPECT_GE(layer.pixels.height, 18);
    EXPECT_LE(layer.pixels.height, 30);
}

// Keys that move the widest line's end back and forth on a large layer: the rows moved into the
// picture the layer gave up last time give the same bytes as a whole render.
TEST(TextEngine, KeysThatResizeTheLayerEqualAWholeRender)
{
    platform::PinFontFile(kPinnedFont);
    TextAttributes style = DefaultTextAttributes();
    style.size = 120;
    CZDDoc doc;
    CTextLayer layer;
    CTextEngine engine;
    engine.style = style;
    engine.Attach(&doc, &layer);
    ASSERT_EQ(engine.RecreateFont(), 1);
    std::u16string text = u"short\nthe widest line";
    engine.InsertText(text.data(), text.size());
    const int width = layer.pixels.width;
    // Lays out the same text from scratch, with the same style, in a fresh layer and compares
    // every byte. Anything left from an earlier, larger picture would show up as a mismatch.
    auto sameAsWhole = [&](const std::u16string& t) {
        CZDDoc wholeDoc;
        CTextLayer whole;
        CTextEngine reference;
        reference.style = engine.style;
        reference.Attach(&wholeDoc, &whole);
        reference.RecreateFont();
        reference.InsertText(t.data(), t.size());
        return LayerBytes(layer) == LayerBytes(whole);
    };
    // Three rounds grow and shrink the layer again and again, so later rounds reuse pictures that
    // earlier resizes gave up.
    for (int round = 0; round < 3; ++round) {
        // Index 10 lies inside "the widest line" (which starts at 6), so the W widens that line
        // and the layer with it.
        engine.caret = 10;
        engine.InsertChar(u'W');
        EXPECT_GT(layer.pixels.width, width) << round;
        EXPECT_TRUE(sameAsWhole(text.substr(0, 10) + u"W" + text.substr(10))) << round;
        engine.DeleteChar(10);
        EXPECT_EQ(layer.pixels.width, width) << round;
        EXPECT_TRUE(sameAsWhole(text)) << round;
    }
    platform::PinFontFile("");
}

// Typing redraws only where glyphs came, went or moved; after every edit the layer must equal a
// whole render of the same text and style, byte for byte (a real face: graded edges, varied widths).
TEST(TextEngine, EditsRedrawOnlyWhatChangedAndEqualAWholeRender)
{
    struct Step {
        char op; // i insert, d delete, p paste, c colour, a alignment, s spacing, x pixels replaced
        int at;
        std::u16string text;
    };
    struct Case {
        const char* name;
        std::u16string start;
        uint8_t alignment;
        int32_t spacing;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"typing at the end of a short line", u"Widest line\nab", 0, 20, {{'i', 14, u"c"}, {'i', 15, u"d"}, {'d', 15, u""}}},
        {"typing in the middle", u"Zendra types\ntext here", 0, 20, {{'i', 3, u"W"}, {'i', 16, u"i"}, {'d', 0, u""}}},
        {"the widest line grows and shrinks", u"ab\nabcdef", 0, 20, {{'p', 9, u"WW"}, {'d', 9, u""}, {'d', 9, u""}, {'d', 3, u""}}},
        {"a new line and its removal", u"one two\nthree", 0, 20, {{'i', 3, u"\n"}, {'d', 3, u""}, {'p', 13, u"\nfour"}}},
        {"centred text moves every line", u"abc\nabcdef", 1, 20, {{'i', 1, u"x"}, {'p', 10, u"yy"}, {'d', 0, u""}}},
        {"right aligned", u"abc\nabcdef", 2, 20, {{'i', 0, u"Q"}, {'d', 5, u""}}},
        {"overlapping lines", u"gjpq\nTTTT\nyyyy", 0, -10, {{'i', 2, u"W"}, {'d', 7, u""}, {'i', 14, u"g"}}},
        {"style changes without new glyphs", u"colour\nand place", 0, 20, {{'c', 0, u""}, {'a', 0, u""}, {'s', 0, u""}, {'i', 2, u"m"}}},
        {"pixels replaced behind the engine", u"kept text", 0, 20, {{'x', 0, u""}, {'i', 4, u"!"}}},
        {"down to nothing and back", u"ab", 0, 20, {{'d', 1, u""}, {'d', 0, u""}, {'i', 0, u"z"}}},
        // The picture given up by one resize holds stale glyphs when the next one reuses it.
        {"resizes back and forth through the kept picture", u"abc\nabcdef", 0, 20,
         {{'i', 9, u"W"}, {'d', 9, u""}, {'i', 9, u"W"}, {'i', 3, u"\n"}, {'d', 3, u""}, {'p', 0, u"MMMMMMMMMM"},
          {'d', 0, u""}, {'d', 0, u""}, {'i', 5, u"g"}}},
        // Narrower and then lower: the rows move within the layer's own picture.
        {"the widest last line taken away key by key", u"abc\nabcdefgh", 2, 20,
         {{'d', 11, u""}, {'d', 10, u""}, {'d', 9, u""}, {'d', 8, u""}, {'d', 7, u""}, {'d', 6, u""}, {'d', 5, u""},
          {'d', 4, u""}, {'d', 3, u""}, {'i', 3, u"Z"}}},
        {"another picture put in behind the engine, then a resize", u"abc\nabcdef", 1, 20,
         {{'i', 9, u"W"}, {'x', 0, u""}, {'d', 9, u""}, {'i', 9, u"Q"}}},
    };
    // Each step is mirrored on a plain string. After every drawn step, a reference engine renders
    // that string whole, and the two layers must match byte for byte.
    platform::PinFontFile(kPinnedFont);
    for (const Case& c : cases) {
        TextAttributes style = DefaultTextAttributes();
        style.size = 30;
        style.alignment = c.alignment;
        style.lineSpacing = c.spacing;
        CZDDoc doc;
        CTextLayer layer;
        CTextEngine engine;
        engine.style = style;
        engine.Attach(&doc, &layer);
        ASSERT_EQ(engine.RecreateFont(), 1) << c.name;
        engine.InsertText(c.start.data(), c.start.size());
        std::u16string text = c.start;
        for (size_t n = 0; n < c.steps.size(); ++n) {
            const Step& step = c.steps[n];
            switch (step.op) {
            case 'i':
            case 'p':
                // The caret is placed before each insert because InsertChar and InsertText act at
                // the caret.
                engine.caret = step.at;
                if (step.op == 'i')
                    engine.InsertChar(step.text[0]);
                else
                    engine.InsertText(step.text.data(), step.text.size());
                text.insert(size_t(step.at), step.text);
                break;
            case 'd':
                // DeleteChar takes the index of the unit it removes, not the caret.
                engine.DeleteChar(step.at);
                text.erase(size_t(step.at), 1);
                break;
            case 'c':
                engine.style.colour[0] = 1000;
                engine.style.colour[1] = 40000;
                engine.style.colour[2] = 65535;
                // After a style change only LayoutAndRender is called, so the engine has to work
                // out for itself what to redraw.
                engine.LayoutAndRender(0);
                break;
            case 'a':
                engine.style.alignment = NextTextAlignment(engine.style.alignment);
                engine.LayoutAndRender(0);
                break;
            case 's':
                engine.style.lineSpacing = 70;
                engine.LayoutAndRender(0);
                break;
            case 'x': {
                // Another buffer of the same size, not what the engine drew.
                ImageBuffer16 other;
                ASSERT_TRUE(AllocImage16(other, layer.pixels.width, layer.pixels.height));
                std::memset(other.data, 0x5A, other.byteSize);
                // The layer now holds a picture the engine did not draw, so the next drawn step
                // cannot rely on the old pixels.
                std::swap(layer.pixels, other);
                FreeImageBuffer(other);
                continue; // nothing drawn yet
            }
            default: FAIL() << "unknown step";
            }
            CZDDoc wholeDoc;
            CTextLayer whole;
            CTextEngine reference;
            reference.style = engine.style;
            reference.Attach(&wholeDoc, &whole);
            ASSERT_EQ(reference.RecreateFont(), 1);
            reference.InsertText(text.data(), text.size());
            reference.LayoutAndRender(1);
            EXPECT_EQ(LayerText(layer), text) << c.name << " step " << n;
            EXPECT_TRUE(LayerBytes(layer) == LayerBytes(whole)) << c.name << " step " << n;
        }
    }

    // What a key redraws: the new glyph alone at the end of a line that is not the widest, the
    // rest of its line when typed inside it; the whole layer when the style changes.
    TextAttributes style = DefaultTextAttributes();
    style.size = 30;
    CZDDoc doc;
    CTextLayer layer;
    CTextEngine engine;
    engine.style = style;
    engine.Attach(&doc, &layer);
    ASSERT_EQ(engine.RecreateFont(), 1);
    const std::u16string start = u"The widest line of all\nshort\nlast";
    engine.InsertText(start.data(), start.size());
    // The first insert leaves a dirty rectangle that reaches the layer's right and bottom edges.
    const ZDRect all{0, 0, layer.pixels.width, layer.pixels.height};
    EXPECT_EQ(engine.lastDirty.right, all.right);
    EXPECT_EQ(engine.lastDirty.bottom, all.bottom);
    // "The widest line of all" is 22 units, with its newline at 22, so "short" spans 23 to 27 and
    // 28 is its end.
    engine.caret = 28; // after "short"
    engine.InsertChar(u'x');
    const TextGlyph& x = engine.glyphs[28];
    EXPECT_EQ(engine.lastDirty.left, x.box.left);
    EXPECT_EQ(engine.lastDirty.right, x.box.left + x.image.width);
    EXPECT_EQ(engine.lastDirty.top, x.box.top);
    EXPECT_EQ(engine.lastDirty.bottom, x.box.top + x.image.height);
    engine.caret = 24;
    // Caret 24 is just after the 's' of "shortx". The dirty rectangle starts at the new glyph and
    // stops above glyph 31, the first letter of "last". Its right edge stays short of the layer
    // edge because this line is not the widest.
    engine.InsertChar(u'y');
    const TextGlyph& y = engine.glyphs[24];
    EXPECT_EQ(engine.lastDirty.left, y.box.left);
    EXPECT_EQ(engine.lastDirty.top, y.box.top);
    EXPECT_LT(engine.lastDirty.bottom, engine.glyphs[31].box.top + 1); // the last line untouched
    EXPECT_LT(engine.lastDirty.right, layer.pixels.width);
    // A colour change redraws the whole layer.
    engine.style.colour[2] = 30000;
    engine.LayoutAndRender(0);
    EXPECT_EQ(engine.lastDirty.left, 0);
    EXPECT_EQ(engine.lastDirty.right, layer.pixels.width);
    EXPECT_EQ(engine.lastDirty.bottom, layer.pixels.height);
    platform::PinFontFile("");
}

TEST(TextEngine, CaretKeysAndPoints)
{
    EngineFixture e;
    e.Set(u"abc\nde\nfghi");
    // Lines (0,3) (4,6) (7,10); the caret is at the end.
    ASSERT_EQ(e.engine.lines.size(), 3u);
    struct Step {
        uint32_t key;
        int want;
    };
    // From the end (11), 40 stays put and 38 moves a line up, keeping the column but clamping it
    // to the line's end. Column 4 becomes 6, the end of "de", and then 2 in "abc". At index 1, 36
    // reaches 0, and 35 then jumps to 11, the end of the whole text rather than of the first line.
    const Step steps[] = {{40, 11}, {38, 6}, {38, 2}, {38, 2}, {37, 1}, {36, 0}, {37, 0},
                          {35, 11}, {39, 11}, {40, 11}};
    for (const Step& s : steps) {
        e.engine.MoveCaret(s.key);
        EXPECT_EQ(e.engine.caret, s.want) << s.key;
    }
    struct Point {
        int x, y, want;
    };
    // A point snaps to the nearer edge of the 10-wide glyph under it: x 12 in 'b' (10 to 19) gives
    // 1, and x 16 in 'e' gives 6. Points left of, right of or below all text clamp to the nearest
    // start or end.
    const Point points[] = {{-3, -3, 0}, {12, 5, 1}, {100, 5, 3}, {-1, 30, 4}, {12, 30, 5}, {16, 30, 6}, {100, 200, 11}};
    for (const Point& p : points) {
        e.engine.SetCaretFromPoint(p.x, p.y);
        EXPECT_EQ(e.engine.caret, p.want) << p.x << "," << p.y;
    }
}

// Letters that join, reorder or combine with their neighbours: a line typed key by key, or pasted,
// shows the line shaped as a whole (Arabic joined and right to left, Devanagari's vowel signs in
// place), as the text renderer draws it, not one isolated letter after another. Deleting a letter
// draws the rest shaped again; deleting the last such letter gives back the plain layout.
TEST(TextEngine, ScriptsThatJoinOrReorderAreShapedAsAWholeLine)
{
    // Arabic joins, Hebrew runs right to left, Devanagari places its vowel signs, and the last
    // line mixes scripts and digits. Each line is entered both key by key and as one paste.
    const std::u16string lines[] = {u"سلام", u"שלום עולם", u"नमस्ते", u"Zendra سلام 12"};
    for (const std::u16string& text : lines) {
        for (const bool typed : {true, false}) {
            TextAttributes style = DefaultTextAttributes();
            style.size = 30;
            CZDDoc doc;
            CTextLayer layer;
            CTextEngine engine;
            engine.style = style;
            engine.Attach(&doc, &layer);
            ASSERT_EQ(engine.RecreateFont(), 1);
            if (typed)
                for (char16_t c : text)
                    engine.InsertChar(c);
            else
                engine.InsertText(text.data(), text.size());

            // The whole line as the renderer shapes it, shrunk as the engine shrinks.
            auto expectShaped = [&](const std::u16string& line) {
                ImageBuffer8 raw, shrunk;
                // The whole line is drawn with the engine's own font in one call and shrunk by the
                // same reduction. The layer must be at least 8 × 8 and carry, pixel for pixel,
                // CoverageToAlpha of that coverage, or 0 where there is none.
                ASSERT_TRUE(RenderTextWithFont(*engine.font, line.c_str(), raw, 0));
                ASSERT_TRUE(ShrinkCoverage(raw, shrunk, TextGlyphReduction(style)));
                FreeImageBuffer(raw);
                ASSERT_TRUE(layer.pixels.data);
                EXPECT_EQ(layer.pixels.width, std::max(8, shrunk.width));
                EXPECT_EQ(layer.pixels.height, std::max(8, shrunk.height));
                int wrong = 0;
                for (int y = 0; y < std::min(shrunk.height, layer.pixels.height); ++y)
                    for (int x = 0; x < std::min(shrunk.width, layer.pixels.width); ++x) {
                        const uint8_t cov = shrunk.data[(size_t(y) * shrunk.width + x) * 4 + 1];
                        const uint16_t a = layer.pixels.data[(size_t(y) * layer.pixels.width + x) * 4 + 3];
                        wrong += a != (cov ? CoverageToAlpha(cov) : 0);
                    }
                EXPECT_EQ(wrong, 0);
                FreeImageBuffer(shrunk);
            };
            {
                SCOPED_TRACE(std::string(typed ? "typed " : "pasted ") + platform::Utf16ToUtf8(text));
                expectShaped(text);
            }
            // The second letter deleted.
            engine.DeleteChar(1);
            {
                SCOPED_TRACE("deleted in " + platform::Utf16ToUtf8(text));
                // Deleting index 1 must redraw the rest of the line shaped again; it is compared
                // with the line rendered without that letter.
                expectShaped(text.substr(0, 1) + text.substr(2));
            }
        }
    }

    // A Latin line that loses its one Arabic letter is drawn as if typed without it.
    TextAttributes style = DefaultTextAttributes();
    style.size = 30;
    CZDDoc doc, plainDoc;
    CTextLayer layer, plainLayer;
    CTextEngine engine, plain;
    engine.style = plain.style = style;
    engine.Attach(&doc, &layer);
    plain.Attach(&plainDoc, &plainLayer);
    ASSERT_EQ(engine.RecreateFont(), 1);
    ASSERT_EQ(plain.RecreateFont(), 1);
    // Six units: "Wort " and one Arabic letter. Removing index 5 leaves only Latin, which must
    // draw exactly like the plain engine, in pixels and in width.
    engine.InsertText(u"Wort س", 6);
    engine.DeleteChar(5);
    plain.InsertText(u"Wort ", 5);
    EXPECT_TRUE(LayerBytes(layer).pixels == LayerBytes(plainLayer).pixels);
    EXPECT_EQ(layer.pixels.width, plainLayer.pixels.width);
}

TEST(TextEngine, GlyphLimitsAndPastedControls)
{
    EngineFixture e;
    // 1020 units set plus 10 typed stop at 1024 glyphs and 1024 text units, while a 5000-unit
    // paste stops at 1023.
    e.Set(std::u16string(1020, u'x'));
    for (int i = 0; i < 10; ++i)
        e.engine.InsertChar(u'x');
    EXPECT_EQ(e.engine.glyphs.size(), 1024u);
    EXPECT_EQ(LayerText(e.layer).size(), 1024u);

    e.Set(std::u16string(5000, u'y'));
    EXPECT_EQ(e.engine.glyphs.size(), 1023u);

    // A "\r\n" pair becomes one newline and the tab and \x01 are dropped, leaving 4 glyphs on 2
    // lines.
    e.Set(u"a\r\nb\tc\x01");
    ASSERT_EQ(e.engine.glyphs.size(), 4u);
    EXPECT_EQ(LayerText(e.layer), u"a\nbc");
    EXPECT_EQ(e.engine.lines.size(), 2u);

    // A stored text with controls and no terminator loads up to 1023 glyphs.
    CTextLayer stored;
    // Every unit is filled, so the stored text has no terminator. Loading drops the tab at index
    // 3, cuts the rest at 1023 and leaves the caret at the end.
    for (size_t i = 0; i < CTextLayer::kTextUnits; ++i)
        stored.text[i] = i == 3 ? char16_t(9) : u'z';
    WriteTextAttributes(stored, DefaultTextAttributes());
    CTextEngine engine;
    engine.renderer = &FixedGlyphs;
    CZDDoc doc;
    engine.Attach(&doc, &stored);
    engine.LoadFromLayer(stored);
    EXPECT_EQ(engine.glyphs.size(), 1023u);
    EXPECT_EQ(engine.caret, 1023);
}

TEST(TextTool, SizeInputAndAlignment)
{
    struct Case {
        const char16_t* typed;
        int want;
    };
    // Sizes above 256 are cut to 256; zero, negatives, non-numbers and empty input give -1.
    const Case cases[] = {{u"300", 256}, {u"12", 12}, {u"256", 256}, {u"0", -1}, {u"-5", -1}, {u"abc", -1}, {u"", -1}};
    for (const Case& c : cases)
        EXPECT_EQ(ParseTextSize(c.typed), c.want) << platform::Utf16ToUtf8(c.typed);
    uint8_t a = 0;
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i)
        seen.push_back(a = NextTextAlignment(a));
    // Alignment cycles 0, 1, 2 and back to 0.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 0, 1}));
}

TEST(TextTool, ANewLayerTypedConfirmedUndoneAndRedone)
{
    TextFixture t;
    t.Start();
    const int base = t.history.current;
    // A click where no text layer lies adds a text layer, makes it current and places it at the
    // clicked image point.
    t.ClickAt(30, 40);
    ASSERT_EQ(t.doc.LayerCount(), 2);
    CTextLayer* layer = t.TextLayer(1);
    ASSERT_TRUE(layer);
    EXPECT_EQ(std::u16string(layer->name), std::u16string(UiText(u"text")));
    EXPECT_EQ(t.doc.current, 1);
    EXPECT_EQ(layer->x, 30);
    EXPECT_EQ(layer->y, 40);
    t.Type(u"Grüße\nZ");
    // The typed newline is stored as '\r'. Width 50 is the five 10-wide glyphs of the first line;
    // height 44 is two 20-high lines, the second starting at 24.
    EXPECT_EQ(LayerText(*layer), u"Grüße\rZ");
    EXPECT_EQ(layer->pixels.width, 50);
    EXPECT_EQ(layer->pixels.height, 44);
    const LayerBytes typed(*layer);

    // Double click confirms: one whole-document step; the tool ends.
    const SPoint p = t.At(35, 45);
    // A double click confirms a new text without asking and records one document step named by
    // UiText(u"hisText").
    t.tool->OnDoubleClick(1, p.x, p.y, 0);
    EXPECT_EQ(t.f.view->CurrentTool(), nullptr);
    EXPECT_EQ(t.host.questions, 0);
    ASSERT_EQ(t.history.current, base + 1);
    EXPECT_EQ(t.history.steps.back().kind, kHistoryDocument);
    EXPECT_EQ(std::u16string(t.history.steps.back().name), std::u16string(UiText(u"hisText")));
    // Confirming writes the style used back to the settings.
    EXPECT_EQ(ReadRegistryDword(u"TextTool", u"Size", 0, 1), 20u);

    // Going back one step removes the new layer; going forward restores it byte for byte.
    ASSERT_EQ(t.history.GoToStep(base, StepReplay::SkipIfCurrent), 1);
    EXPECT_EQ(t.doc.LayerCount(), 1);
    ASSERT_EQ(t.history.GoToStep(base + 1, StepReplay::SkipIfCurrent), 1);
    ASSERT_EQ(t.doc.LayerCount(), 2);
    ASSERT_TRUE(t.TextLayer(1));
    EXPECT_TRUE(LayerBytes(*t.TextLayer(1)) == typed);
}

TEST(TextTool, LeavingAsksOnlyAfterChanges)
{
    struct Case {
        const char16_t* typed;
        int answer;
        int questions, layers, steps;
    };
    const Case cases[] = {
        {u"", 6, 0, 1, 0},    // an untouched new layer goes silently
        {u"Hi", 7, 1, 1, 0},  // No removes the new layer
        {u"Hi", 6, 1, 2, 1},  // Yes confirms it
    };
    // Each case gets its own fixture. Ending the tool through the page asks a question only when
    // text was typed.
    for (const Case& c : cases) {
        TextFixture t;
        t.host.answer = c.answer;
        t.Start();
        const int base = t.history.current;
        t.ClickAt(10, 10);
        ASSERT_EQ(t.doc.LayerCount(), 2);
        t.Type(c.typed);
        t.page->SetCurrentTool(nullptr);
        EXPECT_EQ(t.host.questions, c.questions) << platform::Utf16ToUtf8(c.typed) << c.answer;
        EXPECT_EQ(t.doc.LayerCount(), c.layers);
        EXPECT_EQ(t.history.current, base + c.steps);
    }
}

// Escape on the canvas while typing asks: Yes keeps the text, No drops it and Cancel goes on
// typing into the same layer; untouched, Escape just ends the tool.
TEST(TextTool, EscapeAsksAndCancelGoesOnTyping)
{
    struct Case {
        const char16_t* typed;
        int answer;
        int questions, layers, steps;
        bool toolGoesOn;
    };
    const Case cases[] = {
        {u"", 6, 0, 1, 0, false},   // nothing typed: no question
        {u"Hi", 6, 1, 2, 1, false}, // Yes keeps the text as a step
        {u"Hi", 7, 1, 1, 0, false}, // No drops the new layer
        {u"Hi", 2, 1, 2, 0, true},  // Cancel: still typing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.typed) + " answered " + std::to_string(c.answer));
        TextFixture t;
        t.host.answer = c.answer;
        t.Start();
        const int base = t.history.current;
        t.ClickAt(10, 10);
        t.Type(c.typed);
        CRenderWindow* window = t.f.view->Window();
        ASSERT_TRUE(window);
        window->SetFocus(nullptr, false); // as a closed question box leaves it
        t.f.view->OnKeyDown(platform::vk::Escape, 1, 0);
        EXPECT_EQ(t.host.questions, c.questions);
        EXPECT_EQ(t.doc.LayerCount(), c.layers);
        EXPECT_EQ(t.history.current, base + c.steps);
        EXPECT_EQ(t.f.view->CurrentTool(), c.toolGoesOn ? t.tool : nullptr);
        if (!c.toolGoesOn)
            continue;
        EXPECT_EQ(window->Focus(), t.f.view) << "the keys go back to the canvas";
        t.Type(u"!");
        ASSERT_TRUE(t.TextLayer(1));
        EXPECT_EQ(LayerText(*t.TextLayer(1)), u"Hi!");
        t.host.answer = 6;
        t.f.view->OnKeyDown(platform::vk::Escape, 1, 0);
        // After Cancel, Yes on a second Escape records exactly one step, which holds "Hi!".
        EXPECT_EQ(t.history.current, base + 1) << "Yes after going on keeps the whole text";
        EXPECT_EQ(t.f.view->CurrentTool(), nullptr);
    }
}

TEST(TextTool, AnOpenedLayerRestoresExactlyOrRecordsALayerStep)
{
    TextFixture t;
    t.Start();
    t.ClickAt(20, 20);
    t.Type(u"AB");
    // Commit confirms the first text before the tool ends, so base counts from a history that
    // already holds it.
    t.tool->Commit();
    t.page->SetCurrentTool(nullptr);
    const int base = t.history.current;
    CTextLayer* layer = t.TextLayer(1);
    ASSERT_TRUE(layer);
    const LayerBytes before(*layer);

    // Opened and left at once: still asked (opening counts as a change); No keeps everything.
    t.Start();
    // (25, 25) lies inside the confirmed 20 × 20 layer at (20, 20), so the click opens that layer
    // instead of adding one.
    t.ClickAt(25, 25);
    EXPECT_EQ(t.doc.LayerCount(), 2);
    t.page->SetCurrentTool(nullptr);
    // The host's default answer 7 (No) leaves the opened layer's bytes untouched.
    EXPECT_EQ(t.host.questions, 1);
    EXPECT_TRUE(LayerBytes(*layer) == before);

    // Colour, text, spacing and place changed, then No: pixels, place, text and style as before.
    t.f.view->dialogs.pickColor = [](uint16_t c[4]) {
        c[0] = 10, c[1] = 20, c[2] = 30;
        return 1;
    };
    t.Start();
    t.ClickAt(25, 25);
    SpriteMessage colour{};
    colour.code = MSG_PANEL_CLICK;
    colour.param1 = CTextTool::kColourButton;
    t.tool->OnPanelMessage(&colour);
    SpriteMessage spacing{};
    spacing.code = MSG_MENU_COMMAND;
    // The spacing command offset by 8 sets spacing 70, the top of the range ReadTextAttributes
    // keeps.
    spacing.param1 = CTextTool::kSpacingCommand + 8;
    t.tool->OnPanelMessage(&spacing);
    EXPECT_EQ(t.tool->engine.style.lineSpacing, 70);
    t.Type(u"\nC");
    // A press outside the box and a drag moves the layer; text and caret stay.
    const int caret = t.tool->engine.caret;
    // (150, 100) is outside the layer's box, so the zone is outside, and a press and drag there
    // moves the layer.
    const SPoint out = t.At(150, 100);
    t.tool->OnMouseMove(0, out.x, out.y, out.x, out.y);
    EXPECT_EQ(t.tool->zone, CTextTool::kZoneOutside);
    t.tool->OnButtonDown(1, out.x, out.y, 0);
    const SPoint to = t.At(155, 103);
    t.tool->OnMouseMove(1, out.x, out.y, to.x, to.y);
    t.tool->OnButtonUp(1, to.x, to.y, 0);
    EXPECT_EQ(layer->x, 25);
    // The drag of 5 right and 3 down moves the layer from (20, 20) to (25, 23).
    EXPECT_EQ(layer->y, 23);
    EXPECT_EQ(t.tool->engine.caret, caret);
    EXPECT_EQ(LayerText(*layer), u"AB\rC");
    EXPECT_FALSE(LayerBytes(*layer) == before);
    // No after all these changes must give back pixels, place, text and style and leave the
    // history at base.
    t.page->SetCurrentTool(nullptr);
    EXPECT_EQ(t.host.questions, 2);
    EXPECT_TRUE(LayerBytes(*layer) == before);
    EXPECT_EQ(t.history.current, base);

    // Changed and confirmed with the confirm button: one step for that layer.
    t.Start();
    t.ClickAt(25, 25);
    // 35 puts the caret at the end and 8 removes 'B'; typing W then gives "AW", 30 wide.
    t.tool->OnKey(35, 1);
    t.tool->OnKey(8, 1);
    t.Type(u"W");
    EXPECT_EQ(LayerText(*layer), u"AW");
    t.tool->OnMouseMove(0, 0, 0, 0, 0); // the zones are set by the last move
    // The box's margin is the size, and at least 28 canvas pixels right and below.
    const SPoint corner = t.At(20 + 30 + 28 - 3, 20 + 20 + 28 - 3);
    // The layer sits at (20, 20) and is 30 × 20, so the box's corner is 28 beyond it at (78, 68);
    // 3 pixels in lands on the confirm square.
    t.tool->OnMouseMove(0, corner.x, corner.y, corner.x, corner.y);
    ASSERT_EQ(t.tool->zone, CTextTool::kZoneConfirm);
    t.tool->OnButtonDown(1, corner.x, corner.y, 0);
    EXPECT_EQ(t.f.view->CurrentTool(), nullptr);
    ASSERT_EQ(t.history.current, base + 1);
    // Confirming an opened layer records a layer step for index 1 rather than a document step, and
    // going back returns the exact earlier bytes.
    EXPECT_EQ(t.history.steps.back().kind, kHistoryLayer);
    EXPECT_EQ(t.history.steps.back().layerIndex, 1);
    ASSERT_EQ(t.history.GoToStep(base, StepReplay::SkipIfCurrent), 1);
    ASSERT_TRUE(t.TextLayer(1));
    EXPECT_TRUE(LayerBytes(*t.TextLayer(1)) == before);
}

TEST(TextTool, ErasedTextRemovesItsLayerWithoutAStep)
{
    TextFixture t;
    t.Start();
    t.ClickAt(20, 20);
    t.Type(u"AB");
    t.tool->Commit();
    t.page->SetCurrentTool(nullptr);
    const int base = t.history.current;
    t.Start();
    t.ClickAt(22, 22);
    t.tool->OnKey(8, 1);
    t.tool->OnKey(8, 1);
    t.tool->OnKey(8, 1); // at 0: nothing
    EXPECT_EQ(t.tool->engine.glyphs.size(), 0u);
    // A double click with no glyphs left removes the opened layer and records no step.
    t.tool->OnDoubleClick(1, 0, 0, 0);
    EXPECT_EQ(t.doc.LayerCount(), 1);
    EXPECT_EQ(t.history.current, base);
}

TEST(TextTool, PasteFromTheClipboardAndTheKeysThatPaste)
{
    TextFixture t;
    t.Start();
    t.ClickAt(20, 20);
    platform::SystemClipboard().SetText(u"a\r\nb\tc");
    bool shift = false, ctrl = false;
    // keyDown answers the tool's modifier queries from the two flags, so each paste key can be
    // tried with and without its modifier.
    t.tool->keyDown = [&](uint32_t key) { return key == platform::vk::Shift ? shift : key == platform::vk::Control && ctrl; };
    t.tool->OnKey(45, 1); // Insert without Shift
    t.tool->OnKey(86, 1); // V without Ctrl
    EXPECT_EQ(t.tool->engine.glyphs.size(), 0u);
    shift = true;
    t.tool->OnKey(45, 1);
    // The pasted "\r\n" becomes one newline and the tab is dropped.
    EXPECT_EQ(LayerText(*t.TextLayer(1)), u"a\nbc");
    shift = false;
    ctrl = true;
    platform::SystemClipboard().SetText(std::u16string(5000, u'q'));
    t.tool->OnKey(86, 1);
    // A 5000-unit paste is cut to 1023 glyphs.
    EXPECT_EQ(t.tool->engine.glyphs.size(), 1023u);
    // keyDown is cleared before the fixture ends. Answer 7 makes the question asked on leaving
    // drop the new layer.
    t.tool->keyDown = nullptr;
    t.host.answer = 7;
}

TEST(TextTool, PanelButtonsChangeTheStyleAndHideWhileIdle)
{
    TextFixture t;
    t.Start();
    PanelItem* font = t.tool->panel.FindItem(CTextTool::kFontButton);
    ASSERT_TRUE(font);
    // The font button stays hidden until a text layer is being edited.
    EXPECT_EQ(font->visible, 0);
    t.ClickAt(20, 20);
    EXPECT_EQ(font->visible, 1);
    // The first style asks for Tahoma, which is not installed: the label names the face drawn.
    EXPECT_EQ(std::u16string(t.tool->engine.style.face), u"Tahoma");
    EXPECT_EQ(std::u16string(font->label), u"DejaVu Sans");
    t.Type(u"AB");
    struct Case {
        const char16_t* typed;
        int size;
    };
    // The size dialog answers with each string in turn. Rejected input keeps the previous size, so
    // only 300 (cut to 256) and 40 take effect.
    const Case sizes[] = {{u"300", 256}, {u"0", 256}, {u"-5", 256}, {u"abc", 256}, {u"40", 40}};
    for (const Case& c : sizes) {
        // The lambda captures the loop's case by reference, so each message sees the current
        // string.
        t.f.view->dialogs.inputString = [&](char16_t* buffer, int capacity, const char16_t*, const char16_t*) {
            CopyTextBounded(buffer, capacity, c.typed);
            return 1;
        };
        SpriteMessage m{};
        m.code = MSG_PANEL_CLICK;
        m.param1 = CTextTool::kSizeButton;
        t.tool->OnPanelMessage(&m);
        EXPECT_EQ(t.tool->engine.style.size, c.size) << platform::Utf16ToUtf8(c.typed);
    }
    // Each button toggles its flag once, from off to on, and then shows as checked.
    for (int32_t id : {CTextTool::kBoldButton, CTextTool::kItalicButton, CTextTool::kUnderlineButton}) {
        SpriteMessage m{};
        m.code = MSG_PANEL_CLICK;
        m.param1 = id;
        t.tool->OnPanelMessage(&m);
        EXPECT_EQ(t.tool->panel.FindItem(id)->checked, 1);
    }
    // Panel changes are written into the layer's style bytes while editing, before any confirm.
    const TextAttributes s = ReadTextAttributes(*t.TextLayer(1));
    EXPECT_EQ(s.size, 40);
    EXPECT_EQ(s.bold, 1);
    EXPECT_EQ(s.italic, 1);
    EXPECT_EQ(s.underline, 1);
    // The font list holds the pinned face; choosing it names the layer's face.
    ASSERT_FALSE(t.tool->fonts.empty());
    SpriteMessage pick{};
    pick.code = MSG_MENU_COMMAND;
    pick.param1 = CTextTool::kFontCommand;
    t.tool->OnPanelMessage(&pick);
    EXPECT_EQ(std::u16string(ReadTextAttributes(*t.TextLayer(1)).face), std::u16string(t.tool->fonts[0].face));
    pick.param1 = CTextTool::kFontCommand + 999; // beyond the list: nothing
    t.tool->OnPanelMessage(&pick);
    // Commit stores the style in the settings, where the next new text reads it.
    t.tool->Commit();
    // The confirmed style is what the next new text starts with.
    EXPECT_EQ(ReadRegistryDword(u"TextTool", u"Size", 0, 1), 40u);
    EXPECT_EQ(ReadRegistryDword(u"TextTool", u"Bold", 0, 1), 1u);
}

// Never chosen, the text starts readable on the fitted picture in a colour that shows on it;
// a size and a colour chosen on the panel are where the next text starts, even when the text
// they were chosen for is dropped.
TEST(TextTool, TheFirstTextSuitsThePictureAndTheNextStartsWithTheChosenStyle)
{
    struct Case {
        int width, height;
        uint16_t grey; // 0: the dark default
        uint16_t colour;
    };
    // Dark pictures get white text and light grey ones black. The larger pictures check that the
    // size grows with the picture, keeping size times the fitted zoom between 27 and 40.
    const Case cases[] = {{200, 120, 0, 0xFFFF}, {200, 120, 60000, 0}, {3000, 2000, 50000, 0}, {2400, 1600, 0, 0xFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " grey " + std::to_string(c.grey));
        // With chosen false the settings hold no size or colour, so the tool picks them from the
        // picture.
        TextFixture t(false, c.width, c.height, c.grey);
        // The canvas is fitted before the tool starts, so the size is judged at that zoom.
        t.f.view->FitToWindow();
        const double fit = t.f.view->Zoom();
        t.Start();
        t.ClickAt(10, 10);
        ASSERT_TRUE(t.TextLayer(1));
        const TextAttributes first = t.tool->engine.style;
        EXPECT_GE(first.size * fit, 27.0) << first.size << " at " << fit;
        EXPECT_LE(first.size * fit, 40.0) << first.size << " at " << fit;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(first.colour[k], c.colour) << k;

        t.f.view->dialogs.pickColor = [](uint16_t col[4]) {
            col[0] = 0x1000, col[1] = 0x2000, col[2] = 0xF000;
            return 1;
        };
        t.f.view->dialogs.inputString = [](char16_t* buffer, int capacity, const char16_t*, const char16_t*) {
            CopyTextBounded(buffer, capacity, u"77");
            return 1;
        };
        for (int32_t id : {CTextTool::kColourButton, CTextTool::kSizeButton}) {
            SpriteMessage m{};
            m.code = MSG_PANEL_CLICK;
            m.param1 = id;
            t.tool->OnPanelMessage(&m);
        }
        t.Type(u"Hi");
        t.host.answer = 7; // dropped
        t.f.view->OnKeyDown(platform::vk::Escape, 1, 0);
        ASSERT_EQ(t.doc.LayerCount(), 1);
        t.Start();
        // The style chosen on the panel was saved although its text was dropped, so the next click
        // starts with size 77 and that colour.
        t.ClickAt(30, 30);
        const TextAttributes next = t.tool->engine.style;
        EXPECT_EQ(next.size, 77);
        EXPECT_EQ(next.colour[0], 0x1000);
        EXPECT_EQ(next.colour[1], 0x2000);
        EXPECT_EQ(next.colour[2], 0xF000);
    }
}

TEST(TextTool, HostileSettingsGiveADrawableStyle)
{
    TextFixture t;
    // These values are written after the fixture's own and before the tool starts, so the tool
    // reads them. Size 0xFFFFFFFF must read 256, alignment 9 reads 2, spacing -5000 reads -10 and
    // bold 3 reads 1. A 300-unit face is cut below 64 units.
    WriteRegistryDword(u"TextTool", u"Size", 0xFFFFFFFF);
    WriteRegistryDword(u"TextTool", u"Alignment", 9);
    WriteRegistryDword(u"TextTool", u"Linespace", uint32_t(-5000));
    WriteRegistryDword(u"TextTool", u"Bold", 3);
    WriteRegistryString(u"TextTool", u"Font", std::u16string(300, u'F').c_str());
    t.Start();
    t.ClickAt(20, 20);
    const TextAttributes s = t.tool->engine.style;
    EXPECT_EQ(s.size, 256);
    EXPECT_EQ(s.alignment, 2);
    EXPECT_EQ(s.lineSpacing, -10);
    EXPECT_EQ(s.bold, 1);
    EXPECT_LT(std::u16string(s.face).size(), 64u);
}

TEST(TextTool, TheOverlayFramesTheBoxAndDrawsTheCaret)
{
    TextFixture t;
    t.Start();
    t.ClickAt(40, 30);
    t.Type(u"AB");
    ImageBuffer8 overlay;
    ASSERT_EQ(AllocImage8(overlay, 600, 400), 1);
    t.tool->DrawOverlay(overlay, 0);
    // Overlay pixels are read as 32-bit words at view coordinates.
    auto at = [&](SPoint p) { return *reinterpret_cast<uint32_t*>(overlay.data + (size_t(p.y) * overlay.width + p.x) * 4); };
    // The box: the layer grown by the size (20) on every side.
    EXPECT_EQ(at(t.At(20, 10)), 0xFFE6E6E6u);
    // The caret after "AB": a block the width of the last glyph, right of it.
    EXPECT_EQ(at(t.At(40 + 25, 30 + 5)), 0xFFFFFFFFu);
    // The overlay does not draw the glyphs: inside 'A' it stays zero.
    EXPECT_EQ(at(t.At(40 + 5, 30 + 5)), 0u);
    // The confirm square at the bottom-right corner (28 pixels right of and below the text).
    const SPoint corner = t.At(40 + 20 + 28, 30 + 20 + 28);
    // 23 view pixels up and left of the corner lies inside the black square.
    EXPECT_EQ(at({corner.x - 23, corner.y - 23}), 0xFF000000u);
    FreeImageBuffer(overlay);
}

// In a line drawn whole (shaped) the caret stands between clusters, where they are seen: Left
// moves leftward through right-to-left letters too, a joined pair (Arabic lam-alef) is one
// stop, a click takes the nearest stop, and typing and Backspace act at the caret's place in
// the text.
TEST(TextEngine, TheCaretWalksAShapedLineByClustersInTheOrderSeen)
{
    struct Step {
        uint32_t key;
        int want;
    };
    struct Case {
        const char* what;
        std::u16string text;
        std::vector<Step> steps; // from Home
        bool shaped;
    };
    const Case cases[] = {
        {"Latin", u"Zendra", {{39, 1}, {39, 2}, {39, 3}, {39, 4}, {39, 5}, {39, 6}, {39, 6}, {37, 5}, {35, 6}}, false},
        {"Hebrew", u"\u05E9\u05DC\u05D5\u05DD",
         {{39, 0}, {37, 1}, {37, 2}, {37, 3}, {37, 4}, {37, 4}, {39, 3}, {35, 4}, {36, 0}}, true},
        {"Arabic, lam-alef joined", u"\u0633\u0644\u0627\u0645", {{37, 1}, {37, 3}, {37, 4}, {39, 3}, {39, 1}, {39, 0}}, true},
        {"Latin then Hebrew", u"abc \u05D0\u05D1\u05D2",
         {{39, 1}, {39, 2}, {39, 3}, {39, 4}, {39, 6}, {39, 5}, {39, 7}, {39, 7}, {37, 5}, {37, 6}, {37, 4}, {37, 3}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CZDDoc doc;
        CTextLayer layer;
        CTextEngine engine;
        engine.style = DefaultTextAttributes();
        engine.style.size = 30;
        engine.Attach(&doc, &layer);
        ASSERT_EQ(engine.RecreateFont(), 1);
        engine.InsertText(c.text.data(), c.text.size());
        ASSERT_EQ(engine.lines.size(), 1u);
        int x = 0, top = 0, bottom = 0;
        // ShapedCaretPlace returns whether the line is shaped and, for a shaped line, gives the
        // caret's x and its vertical extent.
        ASSERT_EQ(engine.ShapedCaretPlace(0, &x, &top, &bottom), c.shaped);
        engine.MoveCaret(36);
        ASSERT_EQ(engine.caret, 0);
        int lastX = 0;
        if (c.shaped)
            engine.ShapedCaretPlace(engine.caret, &lastX, &top, &bottom);
        for (const Step& s : c.steps) {
            const int before = engine.caret;
            engine.MoveCaret(s.key);
            EXPECT_EQ(engine.caret, s.want) << "key " << s.key << " from " << before;
            // Direction is checked only for left and right moves that changed the caret in a
            // shaped line: 37 must lower x, 39 raise it.
            if (!c.shaped || engine.caret == before || (s.key != 37 && s.key != 39))
                continue;
            int nowX = 0;
            ASSERT_TRUE(engine.ShapedCaretPlace(engine.caret, &nowX, &top, &bottom));
            EXPECT_EQ(nowX < lastX, s.key == 37) << "the caret moves the way of the key, " << before << " to " << s.want;
            EXPECT_NE(nowX, lastX);
            lastX = nowX;
        }
        if (!c.shaped)
            continue;
        // A click at a stop, or a pixel beside it, takes that stop; beyond either end, the nearer end.
        const std::vector<platform::CaretStop> stops = engine.lineStops[0];
        // There is one stop per unit plus one, less one when the third unit is an alef joined to
        // the lam before it.
        ASSERT_EQ(stops.size(), c.text.size() + 1 - (c.text[2] == u'\u0627' ? 1 : 0));
        // Clicks are made at the caret's mid-height.
        const int y = (top + bottom) / 2;
        for (const platform::CaretStop& s : stops)
            for (int dx : {0, 1, -1}) {
                engine.SetCaretFromPoint(s.x + dx, y);
                EXPECT_EQ(engine.caret, s.index) << "click at " << s.x + dx;
            }
        auto atX = [&](int px) {
            engine.SetCaretFromPoint(px, y);
            return engine.caret;
        };
        const auto [leftmost, rightmost] = std::minmax_element(
            stops.begin(), stops.end(), [](const platform::CaretStop& a, const platform::CaretStop& b) { return a.x < b.x; });
        EXPECT_EQ(atX(-20), leftmost->index);
        // Beyond either end, a click takes the stop with the smallest or the largest x, whatever
        // its index.
        EXPECT_EQ(atX(engine.textWidth + 40), rightmost->index);
    }

    // Typing and Backspace act at the caret's place in the text, wherever it shows.
    CZDDoc doc;
    CTextLayer layer;
    CTextEngine engine;
    engine.style = DefaultTextAttributes();
    engine.style.size = 30;
    engine.Attach(&doc, &layer);
    ASSERT_EQ(engine.RecreateFont(), 1);
    const std::u16string hebrew = u"\u05E9\u05DC\u05D5\u05DD";
    engine.InsertText(hebrew.data(), hebrew.size());
    // From index 0, two moves with 37 through right-to-left Hebrew reach index 2.
    engine.MoveCaret(36);
    engine.MoveCaret(37);
    engine.MoveCaret(37);
    ASSERT_EQ(engine.caret, 2);
    // The new letter goes into the text at index 2 and the caret moves past it to 3. Deleting the
    // unit before the caret then restores the original text.
    engine.InsertChar(u'\u05D3');
    EXPECT_EQ(LayerText(layer), u"\u05E9\u05DC\u05D3\u05D5\u05DD");
    EXPECT_EQ(engine.caret, 3);
    int x = 0, top = 0, bottom = 0;
    ASSERT_TRUE(engine.ShapedCaretPlace(engine.caret, &x, &top, &bottom));
    engine.DeleteChar(--engine.caret);
    EXPECT_EQ(LayerText(layer), hebrew);
}
