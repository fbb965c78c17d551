// The text, free transform and crop tools end to end under a private X server, driven by
// xdotool, on a photo of flat patches opened from the command line: a word typed with the text
// tool and confirmed, its layer's corner dragged with the free transform and committed; then a
// frame drawn with the crop tool and applied; a PNG saved after each. The saved files are
// checked against the same steps done here on a CZDDoc: the typed word's pixels, the transform's
// resampling of them, the crop's size and pixels.
#include "algorithms/ShapeTransform.h"
#include "editor/tools/TextEngine.h"
#include "batch/RatioPresets.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/DocumentGeometry.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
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

// The word as the text tool draws it with these settings.
bool TypedWordLayer(CTextLayer& layer)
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
    engine.InsertText(kWord, std::char_traits<char16_t>::length(kWord));
    engine.Detach();
    return layer.pixels.data != nullptr;
}

// The program on the photo, with where its canvas shows the picture.
struct Session : zendratest::Session {
    Canvas c;

    bool Start(const fs::path& photo)
    {
        if (!zendratest::Session::Start(photo))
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
    ASSERT_TRUE(z.Save(typed)) << z.output;
    {
        // The word's pixels over the photo where it was clicked (the click's image point may
        // round by a pixel at this zoom).
        ImageBuffer8 got;
        ASSERT_TRUE(CodecLoadImage8(got, typed.u16string().c_str()));
        bool found = false;
        for (int dy = -1; dy <= 1 && !found; ++dy)
            for (int dx = -1; dx <= 1 && !found; ++dx) {
                CZDDoc doc;
                ASSERT_TRUE(doc.OpenImage(fixture.u16string()));
                auto layer = std::make_unique<CTextLayer>();
                ASSERT_TRUE(CopyImage16(layer->pixels, word.pixels));
                layer->x = kTextX + dx;
                layer->y = kTextY + dy;
                layer->placement = 1;
                doc.layers.push_back(std::move(layer));
                ImageBuffer8 want;
                ASSERT_TRUE(Flattened(doc, want));
                found = DifferentBytes(got, want) == 0;
                FreeImageBuffer(want);
            }
        EXPECT_TRUE(found) << "the saved picture is the photo with the word within a pixel of the click";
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
        for (int w = word.pixels.width + 57; w <= word.pixels.width + 63 && !found; ++w) {
            const int h0 = int(double(word.pixels.height) * w / word.pixels.width + 0.5);
            for (int h = h0 - 1; h <= h0 + 1 && !found; ++h) {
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
                for (int dy = -1; dy <= 1 && !found; ++dy)
                    for (int dx = -1; dx <= 1 && !found; ++dx) {
                        CZDDoc doc;
                        ASSERT_TRUE(doc.OpenImage(fixture.u16string()));
                        auto layer = std::make_unique<CTextLayer>();
                        ASSERT_TRUE(CopyImage16(layer->pixels, result));
                        layer->x = kTextX + dx;
                        layer->y = kTextY + dy;
                        layer->placement = 1;
                        doc.layers.push_back(std::move(layer));
                        ImageBuffer8 want;
                        ASSERT_TRUE(Flattened(doc, want));
                        found = DifferentBytes(got, want) == 0;
                        FreeImageBuffer(want);
                        if (found)
                            ASSERT_TRUE(expected.CopyFrom(doc));
                    }
                FreeImageBuffer(result);
            }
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
        for (int dy = -2; dy <= 2 && !found; ++dy)
            for (int dx = -2; dx <= 2 && !found; ++dx) {
                CZDDoc part;
                ASSERT_TRUE(part.CopyFrom(expected));
                ASSERT_TRUE(CropDocument(part, ZDRect{200 + dx, 100 + dy, 200 + dx + got.width - 1, 100 + dy + got.height - 1}));
                ImageBuffer8 want;
                ASSERT_TRUE(Flattened(part, want));
                found = DifferentBytes(got, want) == 0;
                FreeImageBuffer(want);
            }
        EXPECT_TRUE(found) << "the saved crop is the document cut at the frame";
        FreeImageBuffer(got);
    }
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
        bool found = false;
        for (int dy = -2; dy <= 2 && !found; ++dy)
            for (int dx = -2; dx <= 2 && !found; ++dx) {
                CZDDoc doc;
                ASSERT_TRUE(doc.OpenImage(fixture.u16string()));
                ASSERT_TRUE(CropDocument(doc, ZDRect{100 + dx, 100 + dy, 100 + dx + got.width - 1, 100 + dy + got.height - 1}));
                ImageBuffer8 want;
                ASSERT_TRUE(Flattened(doc, want));
                found = DifferentBytes(got, want) == 0;
                FreeImageBuffer(want);
                if (found)
                    ASSERT_TRUE(expected.CopyFrom(doc));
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
