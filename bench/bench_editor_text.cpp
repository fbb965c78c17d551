// The text layer engine: one character typed into a 500-character text at size 72 (the glyph
// images cached, only the new one rendered) beside a full render of that text, the pinned font.
#include "editor/tools/TextEngine.h"
#include "imaging/Document.h"
#include "platform/Font.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr const char* kPinnedFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// 500 characters in lines of 50.
std::u16string FiveHundred()
{
    std::u16string text;
    const std::u16string words = u"Zendra types text onto photos ";
    while (text.size() < 500)
        text += (text.size() + 1) % 51 == 0 ? u"\n" : std::u16string(1, words[text.size() % words.size()]);
    return text.substr(0, 500);
}

struct TextBench {
    CZDDoc doc;
    CTextLayer layer;
    CTextEngine engine;
    TextBench()
    {
        platform::PinFontFile(kPinnedFont);
        engine.style = DefaultTextAttributes();
        engine.style.size = 72;
        engine.Attach(&doc, &layer);
        engine.RecreateFont();
        const std::u16string text = FiveHundred();
        engine.InsertText(text.data(), text.size());
        engine.caret = 250;
    }
    ~TextBench() { platform::PinFontFile(""); }
};

} // namespace

// One character in and out again at the middle, so the text stays 500 long.
static void BM_TextTypeOneCharacter(benchmark::State& state)
{
    TextBench b;
    for (auto _ : state) {
        b.engine.InsertChar(u'x');
        b.engine.DeleteChar(b.engine.caret - 1);
        --b.engine.caret;
    }
    state.counters["layer_px"] = double(b.layer.pixels.pixelCount);
    state.SetLabel("two layouts a round (insert, delete)");
}
BENCHMARK(BM_TextTypeOneCharacter)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_TextRenderAll(benchmark::State& state)
{
    TextBench b;
    for (auto _ : state)
        b.engine.LayoutAndRender(1);
    state.counters["glyphs"] = double(b.engine.glyphs.size());
}
BENCHMARK(BM_TextRenderAll)->Unit(benchmark::kMillisecond)->UseRealTime();
