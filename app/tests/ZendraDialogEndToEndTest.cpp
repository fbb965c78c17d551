// Adjustment dialogs end to end under a private X server, driven by xdotool, on a photo of flat
// patches opened from the command line. Brightness and contrast from the exposure menu: its
// slider dragged (the after view's pixels at the patches' centres exact), OK, a save as PNG whose
// pixels equal the algorithm run here with the record the tab printed; then the dialog again,
// Apply, a second change and Cancel: a second save gives the same bytes as the first. Colour
// adjustment from the colour menu the same way; white balance by a click on a grey patch; three
// exposures merged through the file menu's HDR command, the new tab equal to the merge run here.
#include "algorithms/SchemeSteps.h"
#include "algorithms/ColorMixer.h"
#include "algorithms/GaussBlur.h"
#include "algorithms/HdrMerge.h"
#include "algorithms/ShakeMap.h"
#include "algorithms/ToneAdjust.h"
#include "algorithms/WhiteBalance.h"
#include "imaging/ColourTables.h"
#include "editor/EditPage.h"
#include "imaging/Document.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace testx;

constexpr int kPatch = 300;
const uint8_t kColours[6][3] = {{200, 40, 30}, {30, 160, 60}, {40, 60, 210}, {230, 200, 40}, {120, 120, 120}, {250, 250, 250}};

// 900 x 600: three by two flat patches.
bool WriteFixture(const fs::path& path, const uint8_t (&colours)[6][3] = kColours)
{
    ImageBuffer8 image;
    if (!AllocImage8(image, 3 * kPatch, 2 * kPatch))
        return false;
    for (int y = 0; y < int(image.height); ++y)
        for (int x = 0; x < int(image.width); ++x) {
            const uint8_t* c = colours[x / kPatch + 3 * (y / kPatch)];
            uint8_t* p = image.data + (size_t(y) * image.width + x) * 4;
            p[0] = c[2]; // the buffers are BGRA
            p[1] = c[1];
            p[2] = c[0];
            p[3] = 255;
        }
    const bool ok = CodecSaveImage8(image, path.u16string().c_str(), false) != 0;
    FreeImageBuffer(image);
    return ok;
}

std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using zendratest::Count;
using zendratest::ShotPixel;
using zendratest::LastSum;

// The checksum of the last "zendra: tab" line.

struct Preview {
    int left = 0, top = 0, sourceLeft = 0, sourceTop = 0;
    double zoom = 0;
};

// The last "zendra: preview shown l,t,r,b source l,t,r,b zoom Z" line.
bool LastPreview(const std::string& output, Preview& p)
{
    const size_t at = output.rfind("zendra: preview shown ");
    if (at == std::string::npos)
        return false;
    int l, t, r, b, sl, st, sr, sb;
    double z;
    if (std::sscanf(output.c_str() + at, "zendra: preview shown %d,%d,%d,%d source %d,%d,%d,%d zoom %lf", &l, &t, &r,
                    &b, &sl, &st, &sr, &sb, &z) != 9)
        return false;
    p = {l, t, sl, st, z};
    return true;
}

using zendratest::LastPayload;

// The fixture as the editor opens it, run through the algorithm with the record.
template <class Algorithm, class Params>
bool RunDirectly(const fs::path& fixture, const Params& params, CZDDoc& doc)
{
    if (!doc.OpenImage(fixture.u16string()))
        return false;
    CZDLayer* layer = doc.GetCurrentLayer();
    ImageBuffer16 source;
    if (!layer || !CopyImage16(source, layer->pixels))
        return false;
    Algorithm algorithm;
    algorithm.SetSource(&source);
    algorithm.SetDestination(&layer->pixels);
    algorithm.SetParams(&params);
    const int ran = algorithm.Run();
    FreeImageBuffer(source);
    return ran > 0;
}

// Saved pixels equal the document flattened over white, dithered.
void ExpectSavedEquals(CZDDoc& doc, const fs::path& saved)
{
    ImageBuffer16 flat;
    ImageBuffer8 want, got;
    ASSERT_TRUE(doc.Flatten(flat, 0xFFFFFFFFFFFFFFFFull)); // opaque white
    ASSERT_TRUE(ConvertImage16To8Dithered(flat, want));
    ASSERT_TRUE(CodecLoadImage8(got, saved.u16string().c_str()));
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    EXPECT_EQ(std::memcmp(got.data, want.data, want.byteSize), 0) << "the saved pixels";
    FreeImageBuffer(flat);
    FreeImageBuffer(want);
    FreeImageBuffer(got);
}

// The brightness and contrast dialog of the exposure menu on the fixture, and the save button.
struct BriconDriver {
    zendratest::Session& z;
    void OpenDialog()
    {
        // The exposure menu, then its "Brightness and contrast".
        z.Xdo("mousemove " + z.At(100, 223) + " sleep 0.3 click 1 sleep 1 mousemove " + z.At(263, 365) +
              " sleep 0.3 click 1 sleep 2");
    }
    // Drags a slider's thumb (at its neutral place) to the right; returns once the previews stop.
    void Drag(int y, int to)
    {
        const size_t before = Count(z.output, "zendra: preview shown");
        z.Xdo("mousemove " + z.At(117, y) + " sleep 0.3 mousedown 1 sleep 0.2 mousemove " + z.At((117 + to) / 2, y) +
              " sleep 0.2 mousemove " + z.At(to, y) + " sleep 0.3 mouseup 1");
        EXPECT_TRUE(z.WaitFor([&] { return Count(z.output, "zendra: preview shown") > before; }, 30)) << z.output;
        for (size_t n = 0; n != Count(z.output, "zendra: preview shown");) {
            n = Count(z.output, "zendra: preview shown");
            z.Drain(1500);
        }
    }
    void Save(const fs::path& path, size_t questions)
    {
        // The canvas strip's save button; the path question starts with the photo's own path.
        z.Xdo("mousemove " + z.At(261, 93) + " sleep 0.3 click 1");
        EXPECT_TRUE(z.WaitFor([&] { return Count(z.output, "zendra: asking for a path to save") >= questions; }, 20))
            << z.output;
        ASSERT_TRUE(z.WaitUpAfter("zendra: asking for a path to save", 30)) << z.output; // it takes input as it fades in
        z.Xdo("key ctrl+a BackSpace");
        z.Xdo("type --delay 15 '" + path.string() + "'");
        z.Xdo("key Return");
        EXPECT_TRUE(z.WaitFor([&] { return fs::exists(path); }, 30)) << z.output;
        z.Drain(1500);
    }
};

// The saved PNG read by libpng: every pixel the colour of its fixture patch.
void ExpectSavedFixture(const fs::path& saved)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, saved.c_str())) << image.message;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
    ASSERT_EQ(image.width, 3u * kPatch);
    ASSERT_EQ(image.height, 2u * kPatch);
    size_t wrong = 0;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t* c = kColours[x / kPatch + 3 * (y / kPatch)];
            const uint8_t* p = &rgb[(size_t(y) * image.width + x) * 3];
            wrong += p[0] != c[0] || p[1] != c[1] || p[2] != c[2];
        }
    EXPECT_EQ(wrong, 0u) << "pixels unlike the photo as it opened";
}

using zendratest::Session;

} // namespace

TEST(ZendraDialogEndToEnd, BrightnessContrastPreviewOkSaveAndApplyThenCancelKeepTheFile)
{
    BuildGammaTables();
    zendratest::Session z;
    const fs::path fixture = z.home.root / "fixture.png", saved = z.home.root / "saved.png",
                   again = z.home.root / "again.png";
    ASSERT_TRUE(WriteFixture(fixture));
    ASSERT_TRUE(z.Start(fixture)) << z.output;

    BriconDriver b{z};
    auto openDialog = [&] { b.OpenDialog(); };
    auto drag = [&](int y, int to) { b.Drag(y, to); };
    auto save = [&](const fs::path& path, size_t questions) { b.Save(path, questions); };

    openDialog();
    drag(151, 165);
    Preview view;
    ASSERT_TRUE(LastPreview(z.output, view)) << z.output;
    Screenshot shot;
    ASSERT_TRUE(TakeScreenshot(z.xvfb.Display(), shot));
    z.Xdo("mousemove " + z.At(47, 567) + " sleep 0.3 click 1"); // OK
    ASSERT_TRUE(z.WaitFor([&] { return z.output.find(" tag 18 ") != std::string::npos; }, 20)) << z.output;
    z.Drain(1000);
    const std::vector<uint8_t> record = LastPayload(z.output, 18);
    SchemeStepRecord read;
    ASSERT_EQ(ReadSchemeStep(18, record.data(), record.size(), read), StepReadResult::Ok) << z.output;
    const BrightnessContrastParams* params = std::get_if<BrightnessContrastParams>(&read);
    ASSERT_NE(params, nullptr);
    EXPECT_GT(params->brightness, 0) << "the drag to the right brightens";
    EXPECT_EQ(params->contrast, 0);

    CZDDoc doc;
    ASSERT_TRUE(RunDirectly<CBrightnessContrast>(fixture, *params, doc));
    const ImageBuffer16& direct = doc.GetCurrentLayer()->pixels;
    // The after view at each patch's centre: the direct result shown the way the view shows it.
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 3; ++i) {
            const int px = kPatch / 2 + kPatch * i, py = kPatch / 2 + kPatch * j;
            ImageBuffer16 flat;
            ImageBuffer8 shown;
            ASSERT_TRUE(AllocImage16(flat, 4, 4));
            for (uint32_t k = 0; k < flat.pixelCount; ++k)
                std::memcpy(flat.data + size_t(k) * 4, direct.data + (size_t(py) * direct.width + px) * 4, 8);
            ASSERT_TRUE(ResizeImage16To8(flat, shown, 4, 4, 1));
            const uint8_t* b = shown.data; // BGRA
            const uint32_t want = uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
            const uint8_t* c = kColours[i + 3 * j];
            const uint32_t opened = uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
            const int sx = z.g.x + view.left + int((px - view.sourceLeft + 0.5) * view.zoom);
            const int sy = z.g.y + view.top + int((py - view.sourceTop + 0.5) * view.zoom);
            EXPECT_EQ(ShotPixel(shot, sx, sy), want) << "patch " << i << "," << j << " at " << sx << "," << sy;
            if (i + 3 * j < 5) { // the near-white patch may reach white
                EXPECT_NE(want, opened) << "patch " << i << "," << j << " changes";
            }
            FreeImageBuffer(flat);
            FreeImageBuffer(shown);
        }

    // Saved as PNG: the direct result flattened over white, dithered.
    save(saved, 1);
    ImageBuffer16 flat;
    ImageBuffer8 want, got;
    ASSERT_TRUE(doc.Flatten(flat, 0xFFFFFFFFFFFFFFFFull)); // opaque white
    ASSERT_TRUE(ConvertImage16To8Dithered(flat, want));
    ASSERT_TRUE(CodecLoadImage8(got, saved.u16string().c_str()));
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    EXPECT_EQ(std::memcmp(got.data, want.data, want.byteSize), 0) << "the saved pixels";
    FreeImageBuffer(flat);
    FreeImageBuffer(want);
    FreeImageBuffer(got);
    const std::string afterOk = LastSum(z.output);

    // Again: a change applied, a second change, Cancel: the photo is as the OK left it.
    openDialog();
    drag(151, 150);
    z.Xdo("mousemove " + z.At(212, 567) + " sleep 0.3 click 1 sleep 1.5"); // Apply
    drag(207, 150);
    z.Xdo("mousemove " + z.At(128, 567) + " sleep 0.3 click 1"); // Cancel
    z.Drain(2000);
    save(again, 2);
    EXPECT_EQ(LastSum(z.output), afterOk) << "the tab shows the photo as the OK left it";
    const std::string first = ReadBytes(saved);
    EXPECT_FALSE(first.empty());
    EXPECT_TRUE(ReadBytes(again) == first) << "the second file is byte-identical to the first";
}

// Cancel after previews gives the photo back exactly: after one slider's drag, and after a second
// slider's drag whose previews start from the before picture the first preview wrote over.
TEST(ZendraDialogEndToEnd, BrightnessContrastCancelAfterPreviewsGivesThePhotoBack)
{
    BuildGammaTables();
    zendratest::Session z;
    const fs::path fixture = z.home.root / "fixture.png";
    ASSERT_TRUE(WriteFixture(fixture));
    ASSERT_TRUE(z.Start(fixture)) << z.output;
    BriconDriver b{z};
    const std::pair<int, int> drags[] = {{151, 165}, {207, 160}};
    for (size_t n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        const size_t over = Count(z.output, "zendra: preview written over the layer");
        b.OpenDialog();
        for (size_t i = 0; i < n; ++i)
            b.Drag(drags[i].first, drags[i].second);
        EXPECT_EQ(Count(z.output, "zendra: preview written over the layer"), over + 1)
            << "the first preview runs over the layer, the others from the history's picture";
        z.Xdo("mousemove " + z.At(128, 567) + " sleep 0.3 click 1"); // Cancel
        z.Drain(2000);
        const fs::path saved = z.home.root / ("cancel" + std::to_string(n) + ".png");
        b.Save(saved, n);
        ExpectSavedFixture(saved);
    }
}

// The Gaussian blur from the enhancement menu: its first preview (half a pixel, as it opens) is
// written over the layer itself, with no before picture beside it; a drag of the radius, OK, and
// the saved PNG is the fixture as opened blurred here with the record the tab printed.
TEST(ZendraDialogEndToEnd, GaussianBlurPreviewsOverTheLayerAndSavesWhatTheAlgorithmGives)
{
    BuildGammaTables();
    zendratest::Session z;
    const fs::path fixture = z.home.root / "fixture.png", saved = z.home.root / "saved.png";
    ASSERT_TRUE(WriteFixture(fixture));
    ASSERT_TRUE(z.Start(fixture)) << z.output;
    const size_t over = Count(z.output, "zendra: preview written over the layer");
    const size_t shown = Count(z.output, "zendra: preview shown");
    // The enhancement menu, its "Blur" sub-menu, then "Gaussian blur...".
    z.Xdo("mousemove " + z.At(100, 463) + " sleep 0.3 click 1 sleep 1 mousemove " + z.At(210, 282) +
          " sleep 0.8 mousemove " + z.At(390, 283) + " sleep 0.3 mousemove " + z.At(410, 303) +
          " sleep 0.3 click 1");
    ASSERT_TRUE(z.WaitFor([&] { return Count(z.output, "zendra: preview shown") > shown; }, 30)) << z.output;
    EXPECT_EQ(Count(z.output, "zendra: preview written over the layer"), over + 1)
        << "the first preview runs over the layer";
    // The radius thumb dragged to the right.
    const size_t before = Count(z.output, "zendra: preview shown");
    z.Xdo("mousemove " + z.At(51, 153) + " sleep 0.3 mousedown 1 sleep 0.2 mousemove " + z.At(55, 153) +
          " sleep 0.2 mousemove " + z.At(58, 153) + " sleep 0.3 mouseup 1");
    ASSERT_TRUE(z.WaitFor([&] { return Count(z.output, "zendra: preview shown") > before; }, 30)) << z.output;
    for (size_t n = 0; n != Count(z.output, "zendra: preview shown");) {
        n = Count(z.output, "zendra: preview shown");
        z.Drain(1500);
    }
    z.Xdo("mousemove " + z.At(47, 567) + " sleep 0.3 click 1"); // OK
    const std::string tag = " tag " + std::to_string(SchemeStepBlur) + " ";
    ASSERT_TRUE(z.WaitFor([&] { return z.output.find(tag) != std::string::npos; }, 20)) << z.output;
    z.Drain(1000);
    const std::vector<uint8_t> record = LastPayload(z.output, SchemeStepBlur);
    ASSERT_EQ(record.size(), sizeof(double)) << z.output;
    double sigma = 0;
    std::memcpy(&sigma, record.data(), sizeof sigma);
    EXPECT_GT(sigma, 0.5) << "the drag widened the radius";

    BriconDriver{z}.Save(saved, 1);
    CZDDoc doc;
    ASSERT_TRUE(RunDirectly<CGaussBlur>(fixture, sigma, doc));
    ExpectSavedEquals(doc, saved);
}

TEST(ZendraDialogEndToEnd, ColourAdjustmentFromTheColourMenuSavesWhatTheAlgorithmGives)
{
    BuildGammaTables();
    Session z;
    const fs::path fixture = z.home.root / "fixture.png", saved = z.home.root / "saved.png";
    ASSERT_TRUE(WriteFixture(fixture));
    ASSERT_TRUE(z.Start(fixture)) << z.output;
    // The colour menu, then its "Adjust colour".
    z.Click(100, 319, 1);
    z.Click(229, 420, 2);
    // The saturation thumb (at 0) dragged to the right.
    const size_t before = Count(z.output, "zendra: preview shown");
    z.Xdo("mousemove " + z.At(159, 289) + " sleep 0.3 mousedown 1 sleep 0.2 mousemove " + z.At(175, 289) +
          " sleep 0.2 mousemove " + z.At(195, 289) + " sleep 0.3 mouseup 1");
    ASSERT_TRUE(z.WaitQuiet("zendra: preview shown", before + 1, 30)) << z.output;
    Preview view;
    ASSERT_TRUE(LastPreview(z.output, view)) << z.output;
    Screenshot shot;
    ASSERT_TRUE(TakeScreenshot(z.xvfb.Display(), shot));
    z.Click(46, 573); // OK
    const std::string tag = " tag " + std::to_string(SchemeStepColorAdjust) + " ";
    ASSERT_TRUE(z.WaitFor([&] { return z.output.find(tag) != std::string::npos; }, 20)) << z.output;
    z.Drain(1000);
    const std::vector<uint8_t> record = LastPayload(z.output, SchemeStepColorAdjust);
    ASSERT_EQ(record.size(), 56u) << z.output;
    SchemeStepRecord read;
    ASSERT_EQ(ReadSchemeStep(SchemeStepColorAdjust, record.data(), record.size(), read), StepReadResult::Ok);
    const ColorAdjustParams* params = std::get_if<ColorAdjustParams>(&read);
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(params->mode, 0);
    EXPECT_GT(params->saturation, 0) << "the drag to the right saturates";
    EXPECT_EQ(params->hue, 0);
    EXPECT_EQ(params->lightness, 0);

    CZDDoc doc;
    ASSERT_TRUE((RunDirectly<CColorAdjust>(fixture, *params, doc)));
    const ImageBuffer16& direct = doc.GetCurrentLayer()->pixels;
    // The after view at each patch's centre shows the direct result.
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 3; ++i) {
            const int px = kPatch / 2 + kPatch * i, py = kPatch / 2 + kPatch * j;
            ImageBuffer16 flat;
            ImageBuffer8 shown;
            ASSERT_TRUE(AllocImage16(flat, 4, 4));
            for (uint32_t k = 0; k < flat.pixelCount; ++k)
                std::memcpy(flat.data + size_t(k) * 4, direct.data + (size_t(py) * direct.width + px) * 4, 8);
            ASSERT_TRUE(ResizeImage16To8(flat, shown, 4, 4, 1));
            const uint8_t* b = shown.data; // BGRA
            const uint32_t want = uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
            const int sx = z.g.x + view.left + int((px - view.sourceLeft + 0.5) * view.zoom);
            const int sy = z.g.y + view.top + int((py - view.sourceTop + 0.5) * view.zoom);
            EXPECT_EQ(ShotPixel(shot, sx, sy), want) << "patch " << i << "," << j << " at " << sx << "," << sy;
            FreeImageBuffer(flat);
            FreeImageBuffer(shown);
        }
    ASSERT_TRUE(z.Save(saved, 1)) << z.output;
    ExpectSavedEquals(doc, saved);
    // The red patch is more saturated than it was opened.
    ImageBuffer8 got;
    ASSERT_TRUE(CodecLoadImage8(got, saved.u16string().c_str()));
    const uint8_t* red = got.data + (size_t(kPatch / 2) * got.width + kPatch / 2) * 4;
    EXPECT_LT(red[0], kColours[0][2]) << "less blue in the red patch";
    FreeImageBuffer(got);
}

TEST(ZendraDialogEndToEnd, WhiteBalanceByAClickOnAGreyPatchSavesWhatTheAlgorithmGives)
{
    BuildGammaTables();
    // The middle patch of the lower row is a warm grey: the colour cast to take out.
    const uint8_t colours[6][3] = {{200, 40, 30}, {30, 160, 60}, {40, 60, 210}, {230, 200, 40}, {150, 125, 100}, {250, 250, 250}};
    Session z;
    const fs::path fixture = z.home.root / "fixture.png", saved = z.home.root / "saved.png";
    ASSERT_TRUE(WriteFixture(fixture, colours));
    ASSERT_TRUE(z.Start(fixture)) << z.output;
    // The colour menu, then its "Click to correct colour"; the dialog opens on the before view.
    z.Click(100, 319, 1);
    z.Click(229, 350, 2);
    const size_t before = Count(z.output, "zendra: preview shown");
    z.Click(632, 476); // the grey patch
    ASSERT_TRUE(z.WaitQuiet("zendra: preview shown", before + 1, 30)) << z.output;
    const size_t steps = Count(z.output, "zendra: step ");
    z.Click(46, 573); // OK
    ASSERT_TRUE(z.WaitFor([&] { return Count(z.output, "zendra: step ") > steps; }, 20)) << z.output;
    z.Drain(1000);

    // The reference is the patch as the editor opened it.
    CZDDoc doc;
    ASSERT_TRUE(doc.OpenImage(fixture.u16string()));
    const ImageBuffer16& opened = doc.GetCurrentLayer()->pixels;
    const uint16_t* grey = opened.data + (size_t(kPatch + kPatch / 2) * opened.width + kPatch + kPatch / 2) * 4;
    WhiteBalanceParams params;
    params.blue = grey[0];
    params.green = grey[1];
    params.red = grey[2];
    params.mode = WhiteBalanceGiven;
    CZDDoc direct;
    ASSERT_TRUE((RunDirectly<CWhiteBalance>(fixture, params, direct)));
    ASSERT_TRUE(z.Save(saved, 1)) << z.output;
    ExpectSavedEquals(direct, saved);
    // The grey patch came out neutral.
    ImageBuffer8 got;
    ASSERT_TRUE(CodecLoadImage8(got, saved.u16string().c_str()));
    const uint8_t* p = got.data + (size_t(kPatch + kPatch / 2) * got.width + kPatch + kPatch / 2) * 4;
    EXPECT_LE(std::abs(int(p[0]) - int(p[2])), 2) << int(p[0]) << " blue, " << int(p[2]) << " red";
    FreeImageBuffer(got);
}

namespace {

// One scene at an exposure: smooth light, blocks and fine detail (for the alignment), the whole
// scene moved by (sx, sy).
bool WriteExposure(const fs::path& path, double gain, int sx = 0, int sy = 0)
{
    ImageBuffer8 image;
    const int size = 1024;
    if (!AllocImage8(image, size, size))
        return false;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int u = x + sx, v = y + sy;
            uint32_t h = uint32_t(u / 9) * 73856093u ^ uint32_t(v / 9) * 19349663u;
            h ^= h >> 13;
            const double base = 40 + 60.0 * u / size + 40.0 * v / size + double(h % 60) +
                                25 * std::sin(u * 0.21) * std::cos(v * 0.17);
            const int value = int(std::clamp(base * gain, 0.0, 255.0));
            uint8_t* p = image.data + (size_t(y) * size + x) * 4;
            p[0] = uint8_t(value);
            p[1] = uint8_t(std::clamp(value + 10, 0, 255));
            p[2] = uint8_t(std::clamp(value + 20, 0, 255));
            p[3] = 255;
        }
    const bool ok = CodecSaveImage8(image, path.u16string().c_str(), false) != 0;
    FreeImageBuffer(image);
    return ok;
}

} // namespace

TEST(ZendraDialogEndToEnd, HdrMergeOfThreeJpegsFromTheFileMenuOpensTheMergeInANewTab)
{
    BuildGammaTables();
    Session z;
    const fs::path dark = z.home.root / "IMG_3.jpg", middle = z.home.root / "IMG_1.jpg",
                   bright = z.home.root / "IMG_2.jpg";
    ASSERT_TRUE(WriteExposure(dark, 0.55));
    ASSERT_TRUE(WriteExposure(middle, 1.0));
    ASSERT_TRUE(WriteExposure(bright, 1.5, 3, 2));
    ASSERT_TRUE(z.Start(middle)) << z.output;
    // The menu, its file submenu, "Merge to HDR...".
    z.Click(100, 99, 1);
    z.Xdo("mousemove " + z.At(201, 90) + " sleep 0.8 mousemove " + z.At(400, 90) + " sleep 0.4 mousemove " +
          z.At(424, 131) + " sleep 0.4 click 1");
    // Without a platform chooser the paths are asked for one after another.
    size_t asked = 0;
    for (const fs::path& path : {bright, middle, dark}) {
        ++asked;
        ASSERT_TRUE(z.WaitFor([&] { return Count(z.output, "zendra: asking for a path") >= asked; }, 30))
            << z.output;
        ASSERT_TRUE(z.WaitUpAfter("zendra: asking for a path", 30)) << z.output; // it takes input as it fades in
        z.Xdo("key ctrl+a BackSpace");
        z.Xdo("type --delay 15 '" + path.string() + "'");
        z.Xdo("key Return");
    }
    // Not from a tripod: the alignment looks for shifts.
    ASSERT_TRUE(z.WaitFor([&] { return z.output.find("zendra: asking whether a tripod was used") != std::string::npos; },
                          60))
        << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    z.Xdo("key n");
    const size_t previews = Count(z.output, "zendra: preview shown");
    ASSERT_TRUE(z.WaitQuiet("zendra: preview shown", previews + 1, 120)) << z.output;
    z.Click(46, 573); // OK
    ASSERT_TRUE(z.WaitFor([&] { return z.output.find("IMG_1(") != std::string::npos; }, 60)) << z.output;
    z.Drain(1500);
    const size_t at = z.output.rfind("zendra: tab ");
    ASSERT_NE(at, std::string::npos);
    const std::string line = z.output.substr(at, z.output.find('\n', at) - at);
    EXPECT_NE(line.find((z.home.root / "IMG_1(").string()), std::string::npos) << line;
    EXPECT_NE(line.find(" 1024x1024 "), std::string::npos) << line;

    // The same merge here: the exposures in the order of their mean grey, each aligned onto the
    // middle one, the sliders as they open (50, 30, 20).
    ImageBuffer8 pictures[3] = {};
    const fs::path order[3] = {dark, middle, bright};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(LoadImage8(order[i].u16string().c_str(), pictures[i]));
    ASSERT_LT(MeanGrey8(pictures[0]), MeanGrey8(pictures[1]));
    ASSERT_LT(MeanGrey8(pictures[1]), MeanGrey8(pictures[2]));
    HdrMergeParams params;
    params.count = 3;
    for (int i = 0; i < 3; ++i)
        params.slots[i] = &pictures[i];
    params.weightPicture = &pictures[1];
    params.weightDark = 256 * 50 / 100;
    params.weightMid = 256 * 30 / 100;
    params.weightBright = 256 * 20 / 100;
    params.strength = 25;
    params.radius = 10;
    for (int i : {0, 2}) {
        ShakeMapParams shake;
        shake.reserved[0] = 1, shake.reserved[1] = 2, shake.reserved[2] = 2, shake.reserved[3] = 1;
        shake.tripod = 0;
        shake.reference = &pictures[1];
        shake.other = &pictures[i];
        CShakeMap map;
        map.SetParams(&shake);
        ASSERT_TRUE(map.Run());
        params.transforms[i] = map.m_transform;
    }
    EXPECT_NEAR(params.transforms[2].c, -3.0, 0.5) << "the bright photo was taken 3 pixels to the right";
    ImageBuffer16 source{}, expected{};
    ASSERT_TRUE(AllocImage16(source, pictures[1].width, pictures[1].height));
    ASSERT_TRUE(ConvertPixels8To16(pictures[1], source));
    CHDRMerge merge;
    merge.SetSource(&source);
    merge.SetDestination(&expected);
    merge.SetParams(&params);
    ASSERT_TRUE(merge.Run());
    CZDDoc doc;
    ASSERT_TRUE(doc.AddLayer(expected, u"merge"));
    doc.width = expected.width;
    doc.height = expected.height;
    char sum[20];
    std::snprintf(sum, sizeof sum, "%016llx", (unsigned long long)DocumentChecksum(doc));
    EXPECT_EQ(LastSum(z.output), sum) << "the tab holds the merge of the aligned exposures";
    for (ImageBuffer8& p : pictures)
        FreeImageBuffer(p);
    FreeImageBuffer(source);
    FreeImageBuffer(expected);
}
