// The text, free transform and crop tools end to end under a private X server, driven by
// xdotool, on a photo of flat patches opened from the command line: a word typed with the text
// tool and confirmed, its layer's corner dragged with the free transform and committed; then a
// frame drawn with the crop tool and applied; a PNG saved after each. The saved files are
// checked against the same steps done here on a CZDDoc: the typed word's pixels, the transform's
// resampling of them, the crop's size and pixels. Then the select-by-colour dialog's Red preset
// (its preview read off the screen), Delete's fill, a warp stroke and a typed word, saved as a PNG
// and as a project that is reopened and edited again.
#include "algorithms/ShapeTransform.h"
#include "dialogs/SelColorDialog.h"
#include "editor/CanvasCommands.h"
#include "editor/EditPage.h"
#include "editor/tools/TextEngine.h"
#include "batch/RatioPresets.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/DocumentGeometry.h"
#include "imaging/DocumentStream.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ProjectFile.h"
#include "platform/Text.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace testx;

constexpr int kPatch = 300;
const uint8_t kColours[6][3] = {{200, 40, 30}, {30, 160, 60}, {40, 60, 210}, {230, 200, 40}, {120, 120, 120}, {250, 250, 250}};
// The text tool's settings: size and colour (16 bits).
constexpr int kTextSize = 60;
const uint16_t kTextColour[3] = {0x1000, 0x2000, 0xF000}; // B, G, R
const char16_t kWord[] = u"Zendra";
// Where the word is placed (image point).
constexpr int kTextX = 120, kTextY = 140;

bool WriteFixture(const fs::path& path)
{
    ImageBuffer8 image;
    if (!AllocImage8(image, 3 * kPatch, 2 * kPatch))
        return false;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* c = kColours[x / kPatch + 3 * (y / kPatch)];
            uint8_t* p = image.data + (size_t(y) * image.width + x) * 4;
            p[0] = c[2];
            p[1] = c[1];
            p[2] = c[0];
            p[3] = 255;
        }
    const bool ok = CodecSaveImage8(image, path.u16string().c_str(), false) != 0;
    FreeImageBuffer(image);
    return ok;
}

using zendratest::Count;
using zendratest::Canvas;
using zendratest::LastCanvas;

// The size in the last "zendra: tab" line.
bool LastTabSize(const std::string& output, int& w, int& h)
{
    const size_t at = output.rfind("zendra: tab ");
    if (at == std::string::npos)
        return false;
    const size_t end = output.find('\n', at);
    const std::string line = output.substr(at, end - at);
    const size_t sum = line.rfind(' ');
    const size_t size = line.rfind(' ', sum - 1);
    return size != std::string::npos && std::sscanf(line.c_str() + size + 1, "%dx%d", &w, &h) == 2;
}

void SaveShot(const Screenshot& shot, const char* name)
{
    const char* folder = std::getenv("ZENDRA_SHOTS");
    if (!folder)
        return;
    ImageBuffer8 png;
    if (!AllocImage8(png, shot.width, shot.height))
        return;
    for (uint32_t k = 0; k < png.pixelCount; ++k) {
        png.data[k * 4] = shot.rgb[k * 3 + 2];
        png.data[k * 4 + 1] = shot.rgb[k * 3 + 1];
        png.data[k * 4 + 2] = shot.rgb[k * 3];
        png.data[k * 4 + 3] = 255;
    }
    CodecSaveImage8(png, (fs::path(folder) / name).u16string().c_str(), false);
    FreeImageBuffer(png);
}

// The flattened document over white, dithered to 8 bits, as the stop-gap save writes it.
bool Flattened(CZDDoc& doc, ImageBuffer8& out)
{
    ImageBuffer16 flat;
    if (!doc.Flatten(flat, 0xFFFFFFFFFFFFFFFFull))
        return false;
    const bool ok = ConvertImage16To8Dithered(flat, out) != 0;
    FreeImageBuffer(flat);
    return ok;
}

size_t DifferentBytes(const ImageBuffer8& a, const ImageBuffer8& b)
{
    if (a.width != b.width || a.height != b.height)
        return size_t(-1);
    size_t n = 0;
    for (size_t i = 0; i < a.byteSize; ++i)
        n += a.data[i] != b.data[i];
    return n;
}

// Offsets within `radius` of (0, 0), nearest first: a search for where a click landed usually
// ends at the first.
std::vector<std::pair<int, int>> NearestFirst(int radius)
{
    std::vector<std::pair<int, int>> offsets;
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
            offsets.push_back({dx, dy});
    std::stable_sort(offsets.begin(), offsets.end(), [](const auto& a, const auto& b) {
        return a.first * a.first + a.second * a.second < b.first * b.first + b.second * b.second;
    });
    return offsets;
}

// Whether `got` is the photo with `word` as a text layer placed within a pixel of (kTextX,
// kTextY); the document that gives it goes to `match` when asked.
bool WordOverPhoto(const CZDDoc& photo, const ImageBuffer16& word, const ImageBuffer8& got, CZDDoc* match = nullptr)
{
    for (const auto& [dx, dy] : NearestFirst(1)) {
        CZDDoc doc;
        auto layer = std::make_unique<CTextLayer>();
        if (!doc.CopyFrom(photo) || !CopyImage16(layer->pixels, word))
            return false;
        layer->x = kTextX + dx;
        layer->y = kTextY + dy;
        layer->placement = 1;
        doc.layers.push_back(std::move(layer));
        ImageBuffer8 want;
        if (!Flattened(doc, want))
            return false;
        const bool same = DifferentBytes(got, want) == 0;
        FreeImageBuffer(want);
        if (same)
            return !match || match->CopyFrom(doc);
    }
    return false;
}

// The word as the text tool draws it with these settings.
bool TypedWordLayer(CTextLayer& layer, const char16_t* text = kWord)
{
    TextAttributes style = DefaultTextAttributes();
    style.size = kTextSize;
    style.colour[0] = kTextColour[0];
    style.colour[1] = kTextColour[1];
    style.colour[2] = kTextColour[2];
    CZDDoc doc;
    CTextEngine engine;
    engine.style = style;
    engine.Attach(&doc, &layer);
    if (!engine.RecreateFont())
        return false;
    engine.InsertText(text, std::char_traits<char16_t>::length(text));
    engine.Detach();
    return layer.pixels.data != nullptr;
}

// The program on the photo, with where its canvas shows the picture.
struct Session : zendratest::Session {
    Canvas c;
    std::vector<std::pair<std::string, std::string>> extra;

    bool Start(const fs::path& photo)
    {
        if (!zendratest::Session::Start(photo, extra))
            return false;
        Drain(500);
        return LastCanvas(output, c);
    }
    // An image point on the screen (the whole picture shown from the canvas's top-left).
    std::string Image(int x, int y) const
    {
        return std::to_string(g.x + c.left + int((x + 0.5) * c.zoom)) + " " +
               std::to_string(g.y + c.top + int((y + 0.5) * c.zoom));
    }
    void Key(const std::string& keys) { Xdo("windowfocus --sync " + id + " sleep 0.2 key " + keys); }
    void Shot(const char* name)
    {
        Screenshot s;
        if (TakeScreenshot(xvfb.Display(), s))
            SaveShot(s, name);
    }
    // A tool of the tool page's third row by its column.
    void Tool(int column) { Xdo("mousemove " + At(769 + 30 * column, 176) + " sleep 0.3 click 1 sleep 0.8"); }
    bool Save(const fs::path& path)
    {
        return zendratest::Session::Save(path, Count(output, "zendra: asking for a path to save") + 1);
    }
    // Through the save panel (a session started with ZENDRA_SAVE_TILE 0): ctrl+s, one of its
    // tiles, the path.
    bool SaveWithTile(int x, int y, const fs::path& path)
    {
        const size_t panels = Count(output, "zendra: save panel shown");
        const size_t questions = Count(output, "zendra: asking for a path to save");
        Key("ctrl+s");
        if (!WaitLine("zendra: save panel shown", panels + 1, 30))
            return false;
        if (!WaitUpAfter("zendra: save panel shown", 30)) // it takes input as it fades in
            return false;
        Click(x, y, 0.5);
        if (!WaitLine("zendra: asking for a path to save", questions + 1, askSeconds))
            return false;
        Answer(path.string());
        const bool saved = WaitFor([&] { return fs::exists(path); }, saveSeconds);
        Drain(1500);
        return saved;
    }
};

} // namespace

TEST(ZendraCropTextEndToEnd, TypedWordTransformedCornerAndCropAreSavedAsDoneHere)
{
    BuildGammaTables();
    Session z;
    z.home.SetDword(u"TextTool", u"Size", kTextSize);
    z.home.SetDword(u"TextTool", u"R", kTextColour[2]);
    z.home.SetDword(u"TextTool", u"G", kTextColour[1]);
    z.home.SetDword(u"TextTool", u"B", kTextColour[0]);
    const fs::path fixture = z.home.root / "fixture.png", typed = z.home.root / "typed.png",
                   turned = z.home.root / "turned.png", cropped = z.home.root / "cropped.png";
    ASSERT_TRUE(WriteFixture(fixture));
    ASSERT_TRUE(z.Start(fixture)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));

    // The text tool: a click makes a layer there, the word typed, the confirm mark clicked.
    CTextLayer word;
    ASSERT_TRUE(TypedWordLayer(word));
    CZDDoc photoDoc; // the photo as the program opens it, for the pictures made here
    ASSERT_TRUE(photoDoc.OpenImage(fixture.u16string()));
    // The canvas strip's histogram (right of the zoom buttons, left of the zoom figure), as the
    // photo shows it before any text.
    auto histogramStrip = [&] {
        std::vector<uint32_t> pixels;
        Screenshot s;
        if (TakeScreenshot(z.xvfb.Display(), s))
            for (int y = z.g.y + 74; y < z.g.y + 114; ++y)
                for (int x = z.g.x + 535; x < z.g.x + 670; ++x)
                    pixels.push_back(zendratest::ShotPixel(s, x, y));
        return pixels;
    };
    const std::vector<uint32_t> photoHistogram = histogramStrip();
    ASSERT_FALSE(photoHistogram.empty());
    EXPECT_GT(std::count_if(photoHistogram.begin(), photoHistogram.end(), [&](uint32_t c) { return c != photoHistogram[0]; }), 200)
        << "the strip shows the photo's histogram";
    z.Tool(4);
    z.Xdo("mousemove " + z.Image(kTextX, kTextY) + " sleep 0.3 click 1 sleep 0.8");
    z.Xdo("type --delay 120 'Zendra'");
    z.Drain(1000);
    z.Shot("croptext-typed.png");
    const size_t steps = Count(z.output, "zendra: step ");
    // The mark sits in the box's bottom-right corner, 24 pixels of the canvas; the box reaches
    // past the text by the size, or by 28 canvas pixels when that is more.
    const int margin = std::max(kTextSize, int(std::ceil(28.0 / z.c.zoom)));
    const std::string corner = z.Image(kTextX + word.pixels.width + margin, kTextY + word.pixels.height + margin);
    const int cx = std::stoi(corner.substr(0, corner.find(' '))), cy = std::stoi(corner.substr(corner.find(' ') + 1));
    z.Xdo("mousemove " + std::to_string(cx - 10) + " " + std::to_string(cy - 10) + " sleep 0.4 click 1 sleep 0.8");
    ASSERT_TRUE(z.WaitFor([&] { return Count(z.output, "zendra: step ") > steps; }, 20)) << z.output;
    z.Drain(1000);
    z.Shot("croptext-confirmed.png");
    // The text layer is current now: the strip shows the histogram of the photo it is written on
    // (it once showed the layer's own, a bar on black).
    EXPECT_TRUE(histogramStrip() == photoHistogram) << "the histogram after the text tool";
    ASSERT_TRUE(z.Save(typed)) << z.output;
    {
        // The word's pixels over the photo where it was clicked (the click's image point may
        // round by a pixel at this zoom).
        ImageBuffer8 got;
        ASSERT_TRUE(CodecLoadImage8(got, typed.u16string().c_str()));
        EXPECT_TRUE(WordOverPhoto(photoDoc, word.pixels, got))
            << "the saved picture is the photo with the word within a pixel of the click";
        // And the word is there at all: pixels inside its box that are not the photo's.
        ImageBuffer8 photo;
        ASSERT_TRUE(CodecLoadImage8(photo, fixture.u16string().c_str()));
        int changed = 0;
        for (int y = kTextY; y < kTextY + word.pixels.height; ++y)
            for (int x = kTextX; x < kTextX + word.pixels.width; ++x) {
                const size_t at = (size_t(y) * got.width + x) * 4;
                changed += std::memcmp(got.data + at, photo.data + at, 3) != 0;
            }
        EXPECT_GT(changed, 500) << "the word's pixels";
        FreeImageBuffer(photo);
        FreeImageBuffer(got);
    }

    // The free transform on the word's layer (current after the confirm): its bottom-right
    // corner dragged 60 pixels right, the ratio kept; a double click commits.
    z.Tool(3);
    const int right = kTextX + word.pixels.width - 1, bottom = kTextY + word.pixels.height - 1;
    const size_t beforeTurn = Count(z.output, "zendra: step ");
    // Onto the corner in steps, as a hand moves: the tool sees the pointer over the handle.
    z.Xdo("mousemove " + z.Image(kTextX + 30, kTextY + 30) + " sleep 0.3 mousemove " + z.Image(right - 5, bottom - 3) +
          " sleep 0.3 mousemove " + z.Image(right, bottom) + " sleep 0.4 mousedown 1 sleep 0.2 mousemove " +
          z.Image(right + 20, bottom) + " sleep 0.1 mousemove " + z.Image(right + 40, bottom) +
          " sleep 0.1 mousemove " + z.Image(right + 60, bottom + 5) + " sleep 0.5");
    z.Shot("croptext-transform-pressed.png");
    z.Xdo("mouseup 1 sleep 0.8");
    z.Shot("croptext-transform-dragged.png");
    z.Xdo("mousemove " + z.Image(kTextX + 20, kTextY + 20) + " sleep 0.4 click --repeat 2 --delay 80 1 sleep 0.5");
    ASSERT_TRUE(z.WaitFor([&] { return Count(z.output, "zendra: step ") > beforeTurn; }, 60)) << z.output;
    z.Drain(1500);
    z.Shot("croptext-transformed.png");
    ASSERT_TRUE(z.Save(turned)) << z.output;
    // The word resampled into a rectangle from its top-left (the ratio kept), found among the
    // sizes and places a pixel of rounding allows: the saved picture must equal one exactly.
    CZDDoc expected;
    {
        ImageBuffer8 got;
        ASSERT_TRUE(CodecLoadImage8(got, turned.u16string().c_str()));
        bool found = false;
        // Nearest the drag's 60 pixels first.
        for (int dw : {0, -1, 1, -2, 2, -3, 3}) {
            const int w = word.pixels.width + 60 + dw;
            const int h0 = int(double(word.pixels.height) * w / word.pixels.width + 0.5);
            for (int h : {h0, h0 - 1, h0 + 1}) {
                if (found)
                    break;
                ShapeTransformParams p;
                InitShapeTransformParams(p);
                p.x0 = 0, p.y0 = 0, p.x1 = w - 1, p.y1 = 0, p.x2 = 0, p.y2 = h - 1, p.x3 = w - 1, p.y3 = h - 1;
                p.outputWidth = w;
                p.outputHeight = h;
                p.step = 1;
                ImageBuffer16 source{}, result{};
                ASSERT_TRUE(CopyImage16(source, word.pixels));
                ASSERT_TRUE(CopyImage16(result, word.pixels));
                CShapeTransform transform;
                transform.SetSource(&source);
                transform.SetDestination(&result);
                transform.SetParams(&p);
                ASSERT_GT(transform.Run(), 0);
                FreeImageBuffer(source);
                found = WordOverPhoto(photoDoc, result, got, &expected);
                FreeImageBuffer(result);
            }
            if (found)
                break;
        }
        EXPECT_TRUE(found) << "the saved picture is the word resampled 60 pixels wider, ratio kept";
        FreeImageBuffer(got);
        ASSERT_TRUE(found);
    }

    // The crop tool: a frame drawn from (200, 100) to (700, 450), applied by a double click.
    z.Tool(0);
    const size_t beforeCrop = Count(z.output, "zendra: step ");
    z.Xdo("mousemove " + z.Image(200, 100) + " sleep 0.4 mousedown 1 sleep 0.2 mousemove " + z.Image(450, 300) +
          " sleep 0.1 mousemove " + z.Image(700, 450) + " sleep 0.5 mouseup 1 sleep 0.8");
    z.Shot("croptext-crop-frame.png");
    z.Xdo("mousemove " + z.Image(450, 300) + " sleep 0.4 click --repeat 2 --delay 80 1 sleep 0.5");
    ASSERT_TRUE(z.WaitFor([&] { return Count(z.output, "zendra: step ") > beforeCrop; }, 60)) << z.output;
    z.Drain(1500);
    z.Shot("croptext-cropped.png");
    int tw = 0, th = 0;
    ASSERT_TRUE(LastTabSize(z.output, tw, th)) << z.output;
    ASSERT_TRUE(z.Save(cropped)) << z.output;
    {
        ImageBuffer8 got;
        ASSERT_TRUE(CodecLoadImage8(got, cropped.u16string().c_str()));
        EXPECT_EQ(got.width, tw);
        EXPECT_EQ(got.height, th);
        EXPECT_NEAR(got.width, 500, 2);
        EXPECT_NEAR(got.height, 350, 2);
        // The transformed document cropped here at the frame's corner gives the same picture.
        bool found = false;
        for (const auto& [dx, dy] : NearestFirst(2)) {
            CZDDoc part;
            ASSERT_TRUE(part.CopyFrom(expected));
            ASSERT_TRUE(CropDocument(part, ZDRect{200 + dx, 100 + dy, 200 + dx + got.width - 1, 100 + dy + got.height - 1}));
            ImageBuffer8 want;
            ASSERT_TRUE(Flattened(part, want));
            found = DifferentBytes(got, want) == 0;
            FreeImageBuffer(want);
            if (found)
                break;
        }
        EXPECT_TRUE(found) << "the saved crop is the document cut at the frame";
        FreeImageBuffer(got);
    }
}

// Escape while typing asks; Escape in the question (its Cancel) goes on typing into the same
// text, and "y" at the next Escape keeps the whole word: the saved photo holds it where it was
// clicked.
TEST(ZendraCropTextEndToEnd, EscapeWhileTypingAsksAndCancelGoesOnTyping)
{
    BuildGammaTables();
    Session z;
    z.home.SetDword(u"TextTool", u"Size", kTextSize);
    z.home.SetDword(u"TextTool", u"R", kTextColour[2]);
    z.home.SetDword(u"TextTool", u"G", kTextColour[1]);
    z.home.SetDword(u"TextTool", u"B", kTextColour[0]);
    const fs::path fixture = z.home.root / "fixture.png", typed = z.home.root / "typed.png";
    ASSERT_TRUE(WriteFixture(fixture));
    ASSERT_TRUE(z.Start(fixture)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    CTextLayer word;
    ASSERT_TRUE(TypedWordLayer(word));

    const std::string question = "zendra: asked Keep the typed text?";
    const size_t steps = Count(z.output, "zendra: step ");
    z.Tool(4);
    z.Xdo("mousemove " + z.Image(kTextX, kTextY) + " sleep 0.3 click 1 sleep 0.8");
    z.Xdo("type --delay 120 'Zen'");
    z.Key("Escape");
    ASSERT_TRUE(z.WaitLine(question, 1, 20)) << z.output;
    z.Drain(1000);
    z.Shot("text-escape-asked.png");
    z.Key("Escape"); // Cancel: back to typing
    z.Drain(1000);
    z.Xdo("type --delay 120 'dra'");
    z.Drain(800);
    EXPECT_EQ(Count(z.output, "zendra: step "), steps) << "nothing recorded yet";
    z.Key("Escape");
    ASSERT_TRUE(z.WaitLine(question, 2, 20)) << z.output;
    z.Drain(1000);
    z.Key("y");
    ASSERT_TRUE(z.WaitFor([&] { return Count(z.output, "zendra: step ") > steps; }, 20)) << z.output;
    z.Drain(1000);
    ASSERT_TRUE(z.Save(typed)) << z.output;
    ImageBuffer8 got;
    ASSERT_TRUE(CodecLoadImage8(got, typed.u16string().c_str()));
    CZDDoc photoDoc;
    ASSERT_TRUE(photoDoc.OpenImage(fixture.u16string()));
    EXPECT_TRUE(WordOverPhoto(photoDoc, word.pixels, got))
        << "the whole word, typed before and after the question, is in the saved photo";
    FreeImageBuffer(got);
}

TEST(ZendraCropTextEndToEnd, ARatioPresetHoldsTheCropFrameAndTheFreeCropResamplesTheQuad)
{
    BuildGammaTables();
    Session z;
    // Two presets in the per-user file: the crop dialog lists them sorted by name.
    {
        const fs::path folder = z.home.root / "config" / "Velmora Softwares";
        fs::create_directories(folder);
        std::vector<uint8_t> file = {72, 0};
        const std::pair<const char16_t*, std::pair<int, int>> presets[] = {{u"Wide 16:9", {16, 9}}, {u"Photo 3:2", {3, 2}}};
        for (const auto& [name, size] : presets) {
            LockRatioPreset p;
            std::char_traits<char16_t>::copy(p.name, name, std::char_traits<char16_t>::length(name));
            p.width = size.first;
            p.height = size.second;
            uint8_t record[LockRatioPreset::kRecordSize];
            EncodeRatioPreset(p, record);
            file.insert(file.end(), record, record + sizeof record);
        }
        std::FILE* f = std::fopen((folder / "lockratio.set").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
        std::fclose(f);
    }
    const fs::path fixture = z.home.root / "fixture.png", ratio = z.home.root / "ratio.png";
    ASSERT_TRUE(WriteFixture(fixture));
    ASSERT_TRUE(z.Start(fixture)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));

    // The crop tool's "Proportions", its Preset menu (sorted: "Photo 3:2", "Wide 16:9"), the
    // second preset, OK; a frame drawn from (100, 100) towards (700, 500) keeps 16:9.
    z.Tool(0);
    z.Xdo("mousemove " + z.At(554, 92) + " sleep 0.3 click 1 sleep 1.5");
    z.Xdo("mousemove " + z.At(398, 369) + " sleep 0.3 click 1 sleep 1");
    z.Shot("ratio-menu.png");
    z.Xdo("mousemove " + z.At(502, 389) + " sleep 0.3 click 1 sleep 0.8");
    z.Shot("ratio-chosen.png");
    z.Xdo("mousemove " + z.At(501, 369) + " sleep 0.3 click 1 sleep 1");
    const size_t beforeCrop = Count(z.output, "zendra: step ");
    z.Xdo("mousemove " + z.Image(100, 100) + " sleep 0.4 mousedown 1 sleep 0.2 mousemove " + z.Image(400, 300) +
          " sleep 0.1 mousemove " + z.Image(700, 500) + " sleep 0.5 mouseup 1 sleep 0.8");
    z.Shot("ratio-frame.png");
    z.Xdo("mousemove " + z.Image(300, 250) + " sleep 0.4 click --repeat 2 --delay 80 1 sleep 0.5");
    ASSERT_TRUE(z.WaitFor([&] { return Count(z.output, "zendra: step ") > beforeCrop; }, 60)) << z.output;
    z.Drain(1500);
    int tw = 0, th = 0;
    ASSERT_TRUE(LastTabSize(z.output, tw, th)) << z.output;
    ASSERT_TRUE(z.Save(ratio)) << z.output;
    CZDDoc expected;
    {
        ImageBuffer8 got;
        ASSERT_TRUE(CodecLoadImage8(got, ratio.u16string().c_str()));
        EXPECT_EQ(got.width, tw);
        EXPECT_EQ(got.height, th);
        EXPECT_NEAR(got.width * 9.0 / 16.0, got.height, 1.0) << got.width << " x " << got.height << " is not 16:9";
        EXPECT_GT(got.width, 500);
        CZDDoc photo;
        ASSERT_TRUE(photo.OpenImage(fixture.u16string()));
        bool found = false;
        for (const auto& [dx, dy] : NearestFirst(2)) {
            CZDDoc doc;
            ASSERT_TRUE(doc.CopyFrom(photo));
            ASSERT_TRUE(CropDocument(doc, ZDRect{100 + dx, 100 + dy, 100 + dx + got.width - 1, 100 + dy + got.height - 1}));
            ImageBuffer8 want;
            ASSERT_TRUE(Flattened(doc, want));
            found = DifferentBytes(got, want) == 0;
            FreeImageBuffer(want);
            if (found) {
                ASSERT_TRUE(expected.CopyFrom(doc));
                break;
            }
        }
        EXPECT_TRUE(found) << "the saved crop is the photo cut at the frame";
        FreeImageBuffer(got);
        ASSERT_TRUE(found);
    }

    // The free crop: a rectangle drawn from (100, 60) to (400, 260), its top-right corner moved
    // 40 pixels right, applied by a double click: the quad resampled upright. The smaller
    // picture is shown at another zoom.
    ASSERT_TRUE(LastCanvas(z.output, z.c));
    z.Tool(1);
    const size_t beforeFree = Count(z.output, "zendra: step ");
    z.Xdo("mousemove " + z.Image(100, 60) + " sleep 0.4 mousedown 1 sleep 0.2 mousemove " + z.Image(250, 160) +
          " sleep 0.1 mousemove " + z.Image(400, 260) + " sleep 0.5 mouseup 1 sleep 0.8");
    z.Xdo("mousemove " + z.Image(380, 80) + " sleep 0.3 mousemove " + z.Image(396, 64) + " sleep 0.3 mousemove " +
          z.Image(400, 60) + " sleep 0.4 mousedown 1 sleep 0.2 mousemove " + z.Image(420, 60) +
          " sleep 0.1 mousemove " + z.Image(440, 60) + " sleep 0.5 mouseup 1 sleep 0.8");
    z.Shot("freecrop-quad.png");
    // Its apply mark hangs from the corners' average (260, 160), 24 canvas pixels a side; a
    // click beside it would drop the quad.
    const std::string mid = z.Image(260, 160);
    const std::string mark = std::to_string(std::stoi(mid.substr(0, mid.find(' '))) + 12) + " " +
                             std::to_string(std::stoi(mid.substr(mid.find(' ') + 1)) + 12);
    z.Xdo("mousemove " + z.Image(200, 120) + " sleep 0.3 mousemove " + mark + " sleep 0.4 click 1 sleep 0.5");
    ASSERT_TRUE(z.WaitFor([&] { return Count(z.output, "zendra: step ") > beforeFree; }, 60)) << z.output;
    z.Drain(1500);
    z.Shot("freecrop-applied.png");
    ASSERT_TRUE(LastTabSize(z.output, tw, th)) << z.output;
    const fs::path quad = z.home.root / "quad.png";
    ASSERT_TRUE(z.Save(quad)) << z.output;
    {
        ImageBuffer8 got;
        ASSERT_TRUE(CodecLoadImage8(got, quad.u16string().c_str()));
        EXPECT_EQ(got.width, tw);
        EXPECT_EQ(got.height, th);
        // The same quad resampled here; the pointer's rounding may move a corner by a pixel, so
        // the size may differ by one and only pixels along the slanted border may differ (the
        // quad without its moved corner leaves about 6 % different).
        const int32_t corners[4][2] = {{100, 60}, {440, 60}, {100, 260}, {400, 260}};
        QuadCrop crop;
        ASSERT_EQ(crop.ApplyToDocument(expected, corners), 1);
        EXPECT_NEAR(got.width, expected.width, 2);
        EXPECT_NEAR(got.height, expected.height, 2);
        ImageBuffer8 want;
        ASSERT_TRUE(Flattened(expected, want));
        const int w = std::min(got.width, want.width), h = std::min(got.height, want.height);
        int differ = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                bool same = true;
                for (int k = 0; k < 3; ++k)
                    same = same && std::abs(int(got.data[(size_t(y) * got.width + x) * 4 + k]) -
                                            int(want.data[(size_t(y) * want.width + x) * 4 + k])) <= 8;
                differ += !same;
            }
        EXPECT_LT(differ, w * h / 50) << "the saved quad against the one resampled here";
        FreeImageBuffer(want);
        FreeImageBuffer(got);
    }
}

namespace {

// The save panel's tiles (window points).
// The PNG tile writes the current layer; "other formats" the flattened picture.
constexpr int kProjectTileX = 299, kProjectTileY = 190, kPngTileX = 404, kPngTileY = 404, kOtherTileX = 239,
              kOtherTileY = 409;
// The colour-range button on the tool page's first row; the select-by-colour dialog's Preset
// button, the first item of its menu ("Red"), its Mask and Transparent choices, OK.
constexpr int kRangeToolX = 889, kRangeToolY = 116, kPresetX = 245, kPresetY = 487, kRedX = 346, kRedY = 347,
              kMaskX = 457, kMaskY = 465, kTransparentX = 568, kTransparentY = 465, kOkX = 656, kOkY = 504;
// Where the dialog's preview is looked for (window rectangle).
constexpr int kPreviewLeft = 430, kPreviewTop = 180, kPreviewRight = 790, kPreviewBottom = 430;
// The fill colour the Delete key's colour question starts from (16 bits).
const uint16_t kFill[3] = {0x3000, 0xD000, 0x5000}; // B, G, R
// The warp brush drag (image points) across the grey and white patches' border; the brush is a
// third of the picture's shorter side across, its mesh a quarter of that apart.
constexpr int kWarpFromX = 580, kWarpToX = 620, kWarpY = 450, kWarpReach = 100 + 50 + 1;

SelColorCriteria RedCriteria()
{
    SelColorCriteria k;
    const SelColorPreset& red = SelColorPresetAt(1);
    k.hue = 1;
    k.markers[0] = red.a;
    k.markers[1] = red.b;
    k.markers[2] = red.c;
    k.markers[3] = red.d;
    k.shift = red.shift;
    return k;
}

// The box of screen pixels of exactly this colour inside the preview's area; false when none.
bool FindColourBox(const Screenshot& shot, const zendratest::Geometry& g, uint32_t colour, SRect& box)
{
    box = {1 << 30, 1 << 30, -1, -1};
    for (int y = g.y + kPreviewTop; y < g.y + kPreviewBottom; ++y)
        for (int x = g.x + kPreviewLeft; x < g.x + kPreviewRight; ++x)
            if (zendratest::ShotPixel(shot, x, y) == colour) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x + 1);
                box.bottom = std::max(box.bottom, y + 1);
            }
    return box.right > 0;
}

// The text layer of a document, null when it has none.
CTextLayer* FindTextLayer(CZDDoc& doc)
{
    for (auto& layer : doc.layers)
        if (auto* text = dynamic_cast<CTextLayer*>(layer.get()))
            return text;
    return nullptr;
}

// Distance from a point to the warp's drag segment.
double WarpDistance(int x, int y)
{
    const double cx = std::clamp(double(x), double(kWarpFromX), double(kWarpToX));
    return std::hypot(x - cx, double(y - kWarpY));
}

} // namespace

// The Red preset of the select-by-colour dialog opened from the tool page, its preview checked on
// the screen, OK; Delete fills the selection; one warp stroke; "Zendra 42" typed; a PNG and a
// project saved through the save panel. The project reopened from the command line shows the same
// checksum and its text is edited again.
TEST(ZendraCropTextEndToEnd, RedSelectedFilledWarpedTypedAndReopenedFromTheProject)
{
    BuildGammaTables();
    const fs::path folder = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") /
                            ("croptext-project-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path fixture = folder / "fixture.png", filled = folder / "filled.png", typed = folder / "typed.png",
                   project = folder / "out.zdoc", edited = folder / "edited.png";

    // What the steps give, done here: the Red preset's mask replaces the selection, which Delete
    // fills on the background.
    CZDDoc expected;
    ASSERT_TRUE(WriteFixture(fixture));
    ASSERT_TRUE(expected.OpenImage(fixture.u16string()));
    Plane8 mask{};
    struct FreeMask {
        Plane8& p;
        ~FreeMask() { FreePlane8(p); }
    } freeMask{mask};
    ASSERT_TRUE(BuildSelColorMask(expected, RedCriteria(), mask));
    // Each patch's mask value at its centre: the red one whole, others none or in part.
    int patchMask[6];
    for (int k = 0; k < 6; ++k)
        patchMask[k] = mask.data[size_t(kPatch / 2 + kPatch * (k / 3)) * mask.width + kPatch / 2 + kPatch * (k % 3)];
    ASSERT_EQ(patchMask[0], 255);
    ASSERT_TRUE(CombineSelection(expected.selection, mask, 0));
    FillSelectionInLayer(*expected.GetLayer(0), expected.selection, kFill);

    std::string sumBeforeClose;
    {
        Session z;
        z.extra = {{"ZENDRA_SAVE_TILE", "0"}};
        z.home.SetDword(u"TextTool", u"Size", kTextSize);
        z.home.SetDword(u"TextTool", u"R", kTextColour[2]);
        z.home.SetDword(u"TextTool", u"G", kTextColour[1]);
        z.home.SetDword(u"TextTool", u"B", kTextColour[0]);
        z.home.SetDword(u"Editor", u"FillR", kFill[2]);
        z.home.SetDword(u"Editor", u"FillG", kFill[1]);
        z.home.SetDword(u"Editor", u"FillB", kFill[0]);
        ASSERT_TRUE(z.Start(fixture)) << z.output;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));

        // The dialog, the Red preset; the live preview comes within a few ticks.
        z.Click(kRangeToolX, kRangeToolY, 2);
        z.Click(kPresetX, kPresetY, 1.5);
        z.Shot("selcolor-menu.png");
        z.Click(kRedX, kRedY, 3);
        z.Shot("selcolor-red.png");
        Screenshot shot;
        ASSERT_TRUE(TakeScreenshot(z.xvfb.Display(), shot));
        // Transparent: the red patch as it is, a square in the top-left of the picture; where the
        // mask is 0 the checkerboard shows (grey and not flat).
        SRect red{};
        ASSERT_TRUE(FindColourBox(shot, z.g, 0xC8281Eu, red)) << "the red patch in the preview";
        const int side = red.right - red.left;
        EXPECT_GT(side, 60);
        EXPECT_NEAR(red.bottom - red.top, side, 1);
        for (int y = red.top; y < red.bottom; ++y)
            for (int x = red.left; x < red.right; ++x)
                ASSERT_EQ(zendratest::ShotPixel(shot, x, y), 0xC8281Eu) << x << "," << y;
        auto centre = [&](int k, int& x, int& y) {
            x = red.left + side * (2 * (k % 3) + 1) / 2;
            y = red.top + side * (2 * (k / 3) + 1) / 2;
        };
        for (int k = 1; k < 6; ++k) {
            if (patchMask[k] != 0)
                continue;
            int x, y;
            centre(k, x, y);
            std::vector<uint32_t> seen;
            for (int dy = -6; dy <= 6; ++dy)
                for (int dx = -6; dx <= 6; ++dx) {
                    const uint32_t c = zendratest::ShotPixel(shot, x + dx, y + dy);
                    EXPECT_TRUE((c >> 16) == ((c >> 8) & 255) && (c & 255) == ((c >> 8) & 255)) << "grey at patch " << k;
                    seen.push_back(c);
                }
            EXPECT_NE(*std::min_element(seen.begin(), seen.end()), *std::max_element(seen.begin(), seen.end()))
                << "the checkerboard at patch " << k;
        }
        // Mask: every patch is its mask value in grey, exactly, but for a pixel or two along
        // the borders where the view's samples mix two patches.
        z.Click(kMaskX, kMaskY, 3);
        z.Shot("selcolor-mask.png");
        ASSERT_TRUE(TakeScreenshot(z.xvfb.Display(), shot));
        for (int k = 0; k < 6; ++k) {
            const uint32_t m = uint32_t(patchMask[k]);
            int wrong = 0;
            for (int y = red.top + side * (k / 3) + 2; y < red.top + side * (k / 3 + 1) - 2; ++y)
                for (int x = red.left + side * (k % 3) + 2; x < red.left + side * (k % 3 + 1) - 2; ++x)
                    wrong += zendratest::ShotPixel(shot, x, y) != (m << 16 | m << 8 | m);
            EXPECT_EQ(wrong, 0) << "patch " << k << " shows mask " << m;
        }
        z.Click(kTransparentX, kTransparentY, 1.5);
        z.Click(kOkX, kOkY, 1.5);

        // Delete on the background asks for the fill colour, starting from the stored one. No click
        // first: the canvas has the keys again once the dialog is gone.
        const size_t beforeFill = Count(z.output, "zendra: step ");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        z.Key("Delete");
        std::this_thread::sleep_for(std::chrono::milliseconds(2000)); // the picker fades in
        z.Shot("selcolor-fill-colour.png");
        z.Click(472, 454, 0.5); // its OK
        ASSERT_TRUE(z.WaitFor([&] { return Count(z.output, "zendra: step ") > beforeFill; }, 30)) << z.output;
        z.Drain(1000);
        z.Shot("selcolor-filled.png");

        // One warp stroke; leaving the tool (for none) records it.
        z.Xdo("mousemove " + z.At(769 + 60, 146) + " sleep 0.3 click 1 sleep 1");
        const size_t beforeWarp = Count(z.output, "zendra: step ");
        z.Xdo("mousemove " + z.Image(kWarpFromX - 20, kWarpY) + " sleep 0.3 mousemove " + z.Image(kWarpFromX, kWarpY) +
              " sleep 0.4 mousedown 1 sleep 0.3 mousemove " + z.Image(kWarpFromX + 10, kWarpY) +
              " sleep 0.2 mousemove " + z.Image(kWarpFromX + 25, kWarpY) + " sleep 0.2 mousemove " +
              z.Image(kWarpToX, kWarpY) + " sleep 1 mouseup 1 sleep 2");
        z.Shot("warp-dragged.png");
        z.Tool(4);
        ASSERT_TRUE(z.WaitFor([&] { return Count(z.output, "zendra: step ") > beforeWarp; }, 60)) << z.output;
        z.Drain(1000);
        ASSERT_TRUE(z.SaveWithTile(kPngTileX, kPngTileY, filled)) << z.output;

        // "Zendra 42" typed with the text tool and confirmed.
        z.Tool(4);
        CTextLayer word;
        ASSERT_TRUE(TypedWordLayer(word, u"Zendra 42"));
        z.Xdo("mousemove " + z.Image(kTextX, kTextY) + " sleep 0.3 click 1 sleep 0.8");
        z.Xdo("type --delay 120 'Zendra 42'");
        z.Drain(1000);
        z.Shot("project-typing.png");
        const size_t beforeText = Count(z.output, "zendra: step ");
        const int margin = std::max(kTextSize, int(std::ceil(28.0 / z.c.zoom)));
        const std::string corner = z.Image(kTextX + word.pixels.width + margin, kTextY + word.pixels.height + margin);
        const int cx = std::stoi(corner.substr(0, corner.find(' '))), cy = std::stoi(corner.substr(corner.find(' ') + 1));
        z.Xdo("mousemove " + std::to_string(cx - 10) + " " + std::to_string(cy - 10) + " sleep 0.4 click 1 sleep 0.8");
        ASSERT_TRUE(z.WaitFor([&] { return Count(z.output, "zendra: step ") > beforeText; }, 20)) << z.output;
        z.Drain(1000);
        z.Shot("project-typed.png");
        sumBeforeClose = zendratest::LastSum(z.output);
        ASSERT_TRUE(z.SaveWithTile(kOtherTileX, kOtherTileY, typed)) << z.output;
        ASSERT_TRUE(z.SaveWithTile(kProjectTileX, kProjectTileY, project)) << z.output;
        EXPECT_EQ(zendratest::LastSum(z.output), sumBeforeClose) << "saving changes nothing";
    }

    // The project as saved: the background and a text layer holding the typed text.
    CZDDoc saved;
    ASSERT_EQ(OpenProjectFile(project.u16string(), saved, nullptr), 1);
    ASSERT_EQ(saved.LayerCount(), 2);
    CTextLayer* text = FindTextLayer(saved);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text->text), u"Zendra 42");
    // Project files keep pixels as packed luma and chroma words: what the tab showed comes
    // back within their rounding, and the sum of what comes back is what a reopened tab says.
    char sum[20];
    std::snprintf(sum, sizeof sum, "%016llx", (unsigned long long)DocumentChecksum(saved));
    const std::string savedSum = sum;
    {
        ImageBuffer8 got, want;
        ASSERT_TRUE(CodecLoadImage8(got, typed.u16string().c_str()));
        ASSERT_TRUE(Flattened(saved, want));
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        int most = 0;
        for (size_t i = 0; i < got.byteSize; ++i)
            most = std::max(most, std::abs(int(got.data[i]) - int(want.data[i])));
        // Dark colours magnify the words' rounding in 8 bits.
        EXPECT_LE(most, 8) << "the PNG of the whole picture against the project flattened";
        // The word is in both: its box differs from the background alone.
        CZDDoc background;
        ASSERT_TRUE(background.CopyFrom(saved));
        background.layers.resize(1);
        background.SetCurrentLayer(0);
        ImageBuffer8 bare;
        ASSERT_TRUE(Flattened(background, bare));
        EXPECT_GT(DifferentBytes(got, bare), 1000u) << "the word in the saved picture";
        FreeImageBuffer(bare);
        FreeImageBuffer(want);
        FreeImageBuffer(got);
    }
    // The background: the fill exactly where the mask is, the warp only within the brush's reach
    // of its stroke, and it moved something there.
    {
        const ImageBuffer16& have = saved.GetLayer(0)->pixels;
        const ImageBuffer16& fill = expected.GetLayer(0)->pixels;
        ASSERT_EQ(have.width, fill.width);
        ASSERT_EQ(have.height, fill.height);
        uint16_t fillPacked[3];
        UnpackYccWord(PackYccWord(kFill), fillPacked);
        int outside = 0, inside = 0, redFilled = 0;
        for (int y = 0; y < have.height; ++y)
            for (int x = 0; x < have.width; ++x) {
                const size_t at = (size_t(y) * have.width + x) * 4;
                uint16_t packed[3];
                UnpackYccWord(PackYccWord(fill.data + at), packed);
                const bool same = std::memcmp(have.data + at, packed, 6) == 0;
                if (WarpDistance(x, y) > kWarpReach)
                    outside += !same;
                else
                    inside += !same;
                if (x < kPatch && y < kPatch)
                    redFilled += std::memcmp(have.data + at, fillPacked, 6) == 0;
            }
        EXPECT_EQ(outside, 0) << "pixels changed beyond the warp's reach";
        EXPECT_GT(inside, 1000) << "the warp moved the patches' border";
        EXPECT_EQ(redFilled, kPatch * kPatch) << "the red square is the fill colour";
    }
    // The PNG saved before the text (the background, the current layer then): the fill as done
    // here and the warp only within its reach.
    {
        ImageBuffer8 got, want;
        ASSERT_TRUE(CodecLoadImage8(got, filled.u16string().c_str()));
        ASSERT_TRUE(Flattened(expected, want));
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        int outside = 0, inside = 0;
        for (int y = 0; y < got.height; ++y)
            for (int x = 0; x < got.width; ++x) {
                const size_t at = (size_t(y) * got.width + x) * 4;
                const bool same = std::memcmp(got.data + at, want.data + at, 4) == 0;
                (WarpDistance(x, y) > kWarpReach ? outside : inside) += !same;
            }
        EXPECT_EQ(outside, 0) << "the first PNG beyond the warp's reach";
        EXPECT_GT(inside, 1000) << "the first PNG within it";
        FreeImageBuffer(want);
        FreeImageBuffer(got);
    }

    // `zendra o out.zdoc`: the same checksum; the text tool on the word takes its text up again,
    // three backspaces and the confirm mark leave "Zendra".
    Session z;
    ASSERT_TRUE(z.Start(project)) << z.output;
    EXPECT_EQ(zendratest::LastSum(z.output), savedSum) << "the reopened project's checksum";
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    z.Tool(4);
    z.Xdo("mousemove " + z.Image(kTextX + 20, kTextY + 20) + " sleep 0.3 click 1 sleep 0.8");
    // Apart: the window drops a key repeated within a moment.
    z.Key("BackSpace sleep 0.4 key BackSpace sleep 0.4 key BackSpace");
    z.Drain(1000);
    z.Shot("project-editing.png");
    {
        // The expected edit, here, on the project's layer.
        CTextEngine engine;
        engine.Attach(&saved, text);
        ASSERT_TRUE(engine.RecreateFont());
        engine.LoadFromLayer(*text);
        for (int i = 0; i < 3; ++i)
            {
            --engine.caret;
            engine.DeleteChar(engine.caret);
        }
        engine.Detach();
    }
    EXPECT_EQ(std::u16string(text->text), u"Zendra");
    const size_t beforeEdit = Count(z.output, "zendra: step ");
    const int margin = std::max(kTextSize, int(std::ceil(28.0 / z.c.zoom)));
    const std::string corner =
        z.Image(text->x + text->pixels.width + margin, text->y + text->pixels.height + margin);
    const int cx = std::stoi(corner.substr(0, corner.find(' '))), cy = std::stoi(corner.substr(corner.find(' ') + 1));
    z.Xdo("mousemove " + std::to_string(cx - 10) + " " + std::to_string(cy - 10) + " sleep 0.4 click 1 sleep 0.8");
    ASSERT_TRUE(z.WaitFor([&] { return Count(z.output, "zendra: step ") > beforeEdit; }, 20)) << z.output;
    z.Drain(1000);
    z.Shot("project-edited.png");
    ASSERT_TRUE(z.Save(edited)) << z.output;
    ImageBuffer8 got, want;
    ASSERT_TRUE(CodecLoadImage8(got, edited.u16string().c_str()));
    ASSERT_TRUE(Flattened(saved, want));
    EXPECT_EQ(DifferentBytes(got, want), 0u) << "the edited word over the project's background";
    FreeImageBuffer(want);
    FreeImageBuffer(got);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// A Hebrew word typed with xdotool on a Hebrew layout, then edited where the caret shows: Home puts it at the word's right
// edge, Left twice walks it two letters leftward, a letter typed there goes in after the second
// letter; Right steps back over it and Backspace takes the letter before the caret. The project
// keeps the text as it stands.
TEST(ZendraCropTextEndToEnd, AHebrewWordTypedAndEditedWhereTheCaretShows)
{
    BuildGammaTables();
    const fs::path folder = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") /
                            ("croptext-hebrew-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path fixture = folder / "fixture.png", project = folder / "hebrew.zdoc";
    ASSERT_TRUE(WriteFixture(fixture));
    {
        Session z;
        z.extra = {{"ZENDRA_SAVE_TILE", "0"}};
        z.home.SetDword(u"TextTool", u"Size", kTextSize);
        ASSERT_TRUE(z.Start(fixture)) << z.output;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        z.Tool(4);
        z.Xdo("mousemove " + z.Image(kTextX, kTextY) + " sleep 0.3 click 1 sleep 0.8");
        // On a Hebrew layout: a letter xdotool lends a spare key may be read after the key was
        // taken back, when the program is slow (a sanitised build).
        ASSERT_EQ(std::system(("setxkbmap -display " + z.xvfb.Name() + " il").c_str()), 0);
        z.Xdo("type --delay 150 '\u05E9\u05DC\u05D5\u05DD'");
        z.Drain(800);
        z.Key("Home");
        z.Key("Left");
        z.Key("Left");
        z.Drain(500);
        z.Shot("hebrew-caret.png");
        z.Xdo("type --delay 150 '\u05D3'");
        z.Drain(500);
        ASSERT_EQ(std::system(("setxkbmap -display " + z.xvfb.Name() + " us").c_str()), 0);
        z.Key("Right");
        z.Key("BackSpace");
        z.Drain(800);
        z.Shot("hebrew-edited.png");
        const size_t steps = Count(z.output, "zendra: step ");
        z.Key("Escape");
        ASSERT_TRUE(z.WaitLine("zendra: asked Keep the typed text?", 1, 20)) << z.output;
        z.Drain(800);
        z.Key("y");
        ASSERT_TRUE(z.WaitFor([&] { return Count(z.output, "zendra: step ") > steps; }, 20)) << z.output;
        z.Drain(1000);
        ASSERT_TRUE(z.SaveWithTile(kProjectTileX, kProjectTileY, project)) << z.output;
    }
    CZDDoc saved;
    ASSERT_EQ(OpenProjectFile(project.u16string(), saved, nullptr), 1);
    CTextLayer* text = FindTextLayer(saved);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(platform::Utf16ToUtf8(std::u16string(text->text)), "\u05E9\u05D3\u05D5\u05DD");
    std::error_code ec;
    fs::remove_all(folder, ec);
}
