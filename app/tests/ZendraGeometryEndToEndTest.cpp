// Sharpen, image size and free rotation end to end under a private X server, driven by xdotool,
// on a photo opened from the command line: each from its menu item, each OK checked by the saved
// file against the algorithm run here with the record the step printed (a 6-megapixel photo,
// still far larger than the canvas); Cancel just after the dialog opens, while its first preview
// of a 24-megapixel photo runs or has just been put into the layer, leaves the photo as it was
// opened. Each runs beside the others with its own program.
#include "algorithms/FreeRotate.h"
#include "algorithms/ImageSize.h"
#include "algorithms/SchemeSteps.h"
#include "algorithms/Threshold.h"
#include "algorithms/ToneLut.h"
#include "dialogs/CurveBox.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace testx;

// The 24 MP photo Cancel must leave alone, and the 3:2 photo the OK steps work on.
constexpr int kLargeWidth = 6000, kLargeHeight = 4000;
constexpr int kWidth = 3000, kHeight = 2000;

// Smooth ramps with sharp-edged blocks, so that sharpening, resampling and turning all change
// pixels.
bool WritePhoto(const fs::path& path, int width = kWidth, int height = kHeight)
{
    ImageBuffer8 image;
    if (!AllocImage8(image, width, height))
        return false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = image.data + (size_t(y) * width + x) * 4;
            const bool block = ((x / 250) + (y / 250)) % 2 == 0;
            p[0] = uint8_t(40 + 150 * x / width + (block ? 50 : 0));
            p[1] = uint8_t(30 + 180 * y / height);
            p[2] = uint8_t(block ? 200 : 60 + (x * 7 + y * 3) % 40);
            p[3] = 255;
        }
    const bool ok = CodecSaveImage8(image, path.u16string().c_str(), false) != 0;
    FreeImageBuffer(image);
    return ok;
}

using zendratest::Count;

using zendratest::LastPayload;

// Saved pixels equal the document flattened over white, dithered.
void ExpectSavedEquals(CZDDoc& doc, const fs::path& saved, const char* what)
{
    SCOPED_TRACE(what);
    ImageBuffer16 flat;
    ImageBuffer8 want, got;
    ASSERT_TRUE(doc.Flatten(flat, 0xFFFFFFFFFFFFFFFFull)); // opaque white
    ASSERT_TRUE(ConvertImage16To8Dithered(flat, want));
    ASSERT_TRUE(CodecLoadImage8(got, saved.u16string().c_str()));
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    size_t differ = 0;
    int most = 0;
    for (size_t i = 0; i < want.byteSize; ++i)
        if (got.data[i] != want.data[i]) {
            ++differ;
            most = std::max(most, std::abs(int(got.data[i]) - int(want.data[i])));
        }
    EXPECT_EQ(differ, 0u) << "bytes of the saved pixels differ, by up to " << most;
    FreeImageBuffer(flat);
    FreeImageBuffer(want);
    FreeImageBuffer(got);
}

// The current layer of doc through a filter whose result replaces it.
bool RunOnLayer(CZDDoc& doc, CAlgorithm& algorithm, const void* params)
{
    CZDLayer* layer = doc.GetCurrentLayer();
    ImageBuffer16 source{}, out{};
    if (!layer || !CopyImage16(source, layer->pixels))
        return false;
    algorithm.SetSource(&source);
    algorithm.SetDestination(&out);
    algorithm.SetParams(params);
    const int ran = algorithm.Run();
    FreeImageBuffer(source);
    if (ran <= 0 || !out.data) {
        FreeImageBuffer(out);
        return false;
    }
    FreeImageBuffer(layer->pixels);
    layer->pixels = out;
    doc.width = out.width;
    doc.height = out.height;
    return true;
}

// A 24 MP photo: long to decode and to save under the sanitizers.
struct Session : zendratest::Session {
    Session()
    {
        shownSeconds = 180;
        saveSeconds = 180;
        askSeconds = 30;
        settleMs = 2000;
    }
    // The enhancement menu, its sharpen sub-menu, its fourth row: "Sharpen" (the dialog).
    void OpenSharpen()
    {
        Xdo("mousemove " + At(100, 463) + " sleep 0.3 click 1 sleep 1 mousemove " + At(210, 262) +
            " sleep 0.2 mousemove " + At(216, 263) + " sleep 0.8 mousemove " + At(300, 263) + " sleep 0.1 mousemove " +
            At(397, 264) + " sleep 0.2 mousemove " + At(397, 324) + " sleep 0.5 click 1 sleep 2");
    }
};

} // namespace

TEST(ZendraGeometryEndToEnd, CancelJustAfterTheSharpenDialogOpensKeepsA24MegapixelPhoto)
{
    BuildGammaTables();
    Session z;
    const fs::path photo = z.home.root / "photo.png", cancelled = z.home.root / "cancelled.png";
    ASSERT_TRUE(WritePhoto(photo, kLargeWidth, kLargeHeight));
    ASSERT_TRUE(z.Start(photo)) << z.output;
    CZDDoc doc;
    ASSERT_TRUE(doc.OpenImage(photo.u16string()));

    // Cancel as soon as the dialog is up: whether its first preview still runs or is already in
    // the layer, nothing changes.
    const size_t asked = Count(z.output, "zendra: asked");
    z.OpenSharpen();
    z.Click(128, 567, 3); // Cancel
    ASSERT_TRUE(z.Save(cancelled, 1)) << z.output;
    ExpectSavedEquals(doc, cancelled, "after Cancel");
    EXPECT_EQ(Count(z.output, "zendra: asked"), asked) << "no message: " << z.output;
    EXPECT_EQ(z.output.find(" tag 25 "), std::string::npos) << "no sharpen step";
}

TEST(ZendraGeometryEndToEnd, SharpenRaisedFiveStepsSavesWhatTheAlgorithmGives)
{
    BuildGammaTables();
    Session z;
    const fs::path photo = z.home.root / "photo.png", sharpened = z.home.root / "sharpened.png";
    ASSERT_TRUE(WritePhoto(photo));
    ASSERT_TRUE(z.Start(photo)) << z.output;
    CZDDoc doc;
    ASSERT_TRUE(doc.OpenImage(photo.u16string()));

    // Sharpen: the amount raised by its "+" button five times, OK; the saved file against
    // CSharpen with the record.
    const size_t before = Count(z.output, "zendra: preview shown");
    z.OpenSharpen();
    ASSERT_TRUE(z.WaitQuiet("zendra: preview shown", before + 1, 300)) << z.output;
    const size_t previews = Count(z.output, "zendra: preview shown");
    // 200 ms apart: the quick presses come as double clicks, and each must step.
    z.Xdo("mousemove " + z.At(216, 205) + " sleep 0.3 click --repeat 5 --delay 200 1");
    ASSERT_TRUE(z.WaitQuiet("zendra: preview shown", previews + 1, 300)) << z.output;
    z.MoveOffInSteps(216, 205);
    z.Click(47, 567); // OK
    ASSERT_TRUE(z.WaitFor([&] { return z.output.find(" tag 25 ") != std::string::npos; }, 120)) << z.output;
    z.Drain(1500);
    const std::vector<uint8_t> sharpen = LastPayload(z.output, 25);
    ASSERT_EQ(sharpen.size(), kSharpenStepBytes) << z.output;
    {
        SharpenParams p;
        ToneTable recorded;
        ASSERT_TRUE(UnpackSharpenStep(sharpen.data(), sharpen.size(), p, recorded));
        EXPECT_EQ(p.amount, 55) << "50 and five steps";
        // The dialog opens on its "Preset" curve; the record keeps that curve's control values,
        // and the dialog sharpens with the table they give back, as a replay of the step does.
        CCurveBox box;
        box.SetPoints({MakeCurvePoint(0, 0, kPointEnd), MakeCurvePoint(8000, 16000, kPointFree),
                       MakeCurvePoint(32767, 16000, kPointFree), MakeCurvePoint(65535, 0, kPointEnd)});
        box.RebuildLookupTable(false);
        CurveControlValues want{}, stored{};
        CurveToControlValues(box.LookupTable(), want);
        ReadControlValues(sharpen.data() + sizeof(SharpenParams), stored);
        EXPECT_TRUE(stored == want) << "the record's curve";
        CSharpen direct;
        direct.SetCurve(recorded.data());
        ASSERT_TRUE(RunOnLayer(doc, direct, &p));
    }
    ASSERT_TRUE(z.Save(sharpened, 1)) << z.output;
    ExpectSavedEquals(doc, sharpened, "sharpened");
}

TEST(ZendraGeometryEndToEnd, ImageSizeToHalfSavesWhatTheAlgorithmGives)
{
    BuildGammaTables();
    Session z;
    const fs::path photo = z.home.root / "photo.png", resized = z.home.root / "resized.png";
    ASSERT_TRUE(WritePhoto(photo));
    ASSERT_TRUE(z.Start(photo)) << z.output;
    CZDDoc doc;
    ASSERT_TRUE(doc.OpenImage(photo.u16string()));

    // Image size to half by typing into the width edit (it has the focus; the height follows), OK.
    z.Click(100, 160, 1); // the transform menu
    z.Click(223, 324, 2); // "Image size"
    z.Xdo("key ctrl+a BackSpace");
    z.Xdo("type --delay 60 '" + std::to_string(kWidth / 2) + "'");
    z.Drain(1000);
    z.Click(309, 404); // OK
    ASSERT_TRUE(z.WaitFor([&] { return z.output.find(" tag 12 ") != std::string::npos; }, 300)) << z.output;
    z.Drain(1500);
    const std::vector<uint8_t> size = LastPayload(z.output, 12);
    ASSERT_EQ(size.size(), sizeof(ImageSizeParams)) << z.output;
    {
        ImageSizeParams p;
        std::memcpy(&p, size.data(), sizeof p);
        EXPECT_EQ(p.width, kWidth / 2);
        EXPECT_EQ(p.height, kHeight / 2);
        EXPECT_EQ(p.document, 0u);
        CImageSize direct;
        direct.SetDocument(&doc);
        direct.SetParams(&p);
        ASSERT_TRUE(direct.Run() > 0);
    }
    ASSERT_TRUE(z.Save(resized, 1)) << z.output;
    ExpectSavedEquals(doc, resized, "resized");
}

TEST(ZendraGeometryEndToEnd, FreeRotationOfTenDegreesWithAutoCropSavesWhatTheAlgorithmGives)
{
    BuildGammaTables();
    Session z;
    const fs::path photo = z.home.root / "photo.png", turned = z.home.root / "turned.png";
    ASSERT_TRUE(WritePhoto(photo));
    ASSERT_TRUE(z.Start(photo)) << z.output;
    CZDDoc doc;
    ASSERT_TRUE(doc.OpenImage(photo.u16string()));

    // Free rotation of 10 degrees (a hundred steps of its "+") with auto crop, OK.
    z.Click(100, 160, 1); // the transform menu
    z.Click(223, 204, 2); // "Free rotate"
    // Every other press 3 pixels aside, so that quick presses never make a double click.
    std::string presses;
    for (int i = 0; i < 100; ++i)
        presses += "mousemove " + z.At(i % 2 ? 473 : 470, 510) + " click 1 sleep 0.15 ";
    z.Xdo(presses);
    z.MoveOffInSteps(470, 510);
    z.Drain(3000);
    z.Click(429, 548); // OK
    ASSERT_TRUE(z.WaitFor([&] { return z.output.find(" tag 8 ") != std::string::npos; }, 300)) << z.output;
    z.Drain(1500);
    // The history holds the photo as opened: the turn never holds it whole beside the result.
    EXPECT_NE(z.output.find("zendra: turn gives the layer back as it goes"), std::string::npos) << z.output;
    const std::vector<uint8_t> turn = LastPayload(z.output, 8);
    ASSERT_EQ(turn.size(), sizeof(RotateParams)) << z.output;
    {
        RotateParams p;
        std::memcpy(&p, turn.data(), sizeof p);
        EXPECT_NEAR(p.angle, 10 * 3.14159265358979 / 180, 1e-6);
        EXPECT_EQ(p.cropToOpaque, 1);
        EXPECT_EQ(p.keepAspect, 1);
        CRotate direct;
        ASSERT_TRUE(RunOnLayer(doc, direct, &p));
        // The corners the turn leaves become opaque, as the dialog's commit makes them.
        ImageBuffer16& l = doc.GetCurrentLayer()->pixels;
        for (uint32_t i = 0; i < l.pixelCount; ++i)
            l.data[size_t(i) * 4 + 3] = 0xFFFF;
    }
    ASSERT_TRUE(z.Save(turned, 1)) << z.output;
    ExpectSavedEquals(doc, turned, "turned");
    // The 3:2 photo stays 3:2 when straightened with the crop.
    EXPECT_NEAR(double(doc.width) / doc.height, 1.5, 2.0 / doc.height) << doc.width << "x" << doc.height;
}
