// The text layer engine: one character typed into a 500-character text at size 72 (the glyph
// images cached, only the new one rendered) beside a full render of that text, the pinned font.
#include "editor/tools/TextEngine.h"
#include "imaging/Document.h"
#include "platform/Font.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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

double DirtyPixels(const CTextEngine& e)
{
    return double(std::max(0, e.lastDirty.right - e.lastDirty.left)) * std::max(0, e.lastDirty.bottom - e.lastDirty.top);
}

// One character in and out again, so the text stays 500 long: at the middle (arg 0: the rest of
// its line moves; that line is the widest, so the layer changes width and every row is copied),
// at the end (1), in the middle of the narrowest line (2). Two edits a round: halve the time
// for one key and compare with BM_TextRenderAll of the same run.
static void BM_TextTypeOneCharacter(benchmark::State& state)
{
    TextBench b;
    if (state.range(0) == 1)
        b.engine.caret = int(b.engine.glyphs.size());
    if (state.range(0) == 2) {
        // The middle of the narrowest line: the layer keeps its width.
        const TextLine* narrowest = &b.engine.lines.front();
        auto width = [&](const TextLine& l) { return b.engine.glyphs[size_t(l.last)].box.right - b.engine.glyphs[size_t(l.first)].box.left; };
        for (const TextLine& l : b.engine.lines)
            if (width(l) < width(*narrowest))
                narrowest = &l;
        b.engine.caret = (narrowest->first + narrowest->last) / 2;
    }
    double dirty = 0;
    for (auto _ : state) {
        b.engine.InsertChar(u'x');
        dirty = DirtyPixels(b.engine);
        b.engine.DeleteChar(b.engine.caret - 1);
        --b.engine.caret;
    }
    state.counters["layer_px"] = double(b.layer.pixels.pixelCount);
    state.counters["redrawn_px"] = dirty;
    static const char* const kWhere[] = {"middle, widest line", "end", "middle, narrowest line"};
    state.SetLabel(std::string(kWhere[state.range(0)]) + "; two edits a round");
}
BENCHMARK(BM_TextTypeOneCharacter)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_TextRenderAll(benchmark::State& state)
{
    TextBench b;
    for (auto _ : state)
        b.engine.LayoutAndRender(1);
    state.counters["glyphs"] = double(b.engine.glyphs.size());
}
BENCHMARK(BM_TextRenderAll)->Unit(benchmark::kMillisecond)->UseRealTime();
