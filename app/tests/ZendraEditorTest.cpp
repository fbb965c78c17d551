// The editor tab end to end under a private X server, driven by xdotool: a photo of flat patches
// opened from the command line (the wizard cancelled), turned from the transform menu (the
// screenshot's pixels at the patches' centres exact), undone and redone, a picture pasted from
// the clipboard (xclip), a Space-drag pan at 200 %, the quick sharpen from the enhancement menu,
// and a save as PNG through the built-in path question. The saved pixels equal the same steps
// done here on a CZDDoc; a second save answered No leaves the file; the close asks nothing.
#include "algorithms/Threshold.h"
#include "dialogs/CurveBox.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/DocumentGeometry.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace testx;

constexpr int kPatch = 300;
const uint8_t kColours[6][3] = {{200, 40, 30}, {30, 160, 60}, {40, 60, 210}, {230, 200, 40}, {120, 120, 120}, {250, 250, 250}};

// 900 x 600: three by two flat patches; or a flat picture of one colour.
bool WritePicture(const fs::path& path, int w, int h, const uint8_t* flat)
{
    ImageBuffer8 image;
    if (!AllocImage8(image, w, h))
        return false;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* c = flat ? flat : kColours[x / kPatch + 3 * (y / kPatch)];
            uint8_t* p = image.data + (size_t(y) * w + x) * 4;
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

// The last "zendra: canvas picture ... zoom Z window l,t,r,b" line.

// The checksum of the last "zendra: tab" line.

using zendratest::Count;
using zendratest::ShotPixel;
using zendratest::LastSum;
using zendratest::Canvas;
using zendratest::LastCanvas;

// The steps of the run done directly: opened, turned right, the pasted picture as a new layer
// above, the quick sharpen on it, flattened over white, dithered.
bool ExpectedPicture(const fs::path& fixture, const fs::path& pasted, ImageBuffer8& out)
{
    CZDDoc doc;
    if (!doc.OpenImage(fixture.u16string()) || !RotateDocumentRight(doc))
        return false;
    ImageBuffer8 paste8;
    ImageBuffer16 paste16;
    if (!CodecLoadImage8(paste8, pasted.u16string().c_str()))
        return false;
    const bool converted = AllocImage16(paste16, paste8.width, paste8.height) && ConvertPixels8To16(paste8, paste16);
    FreeImageBuffer(paste8);
    const bool added = converted && doc.AddLayer(paste16, u"paste", doc.current + 1);
    FreeImageBuffer(paste16);
    if (!added)
        return false;
    CCurveBox box;
    box.SetPoints({MakeCurvePoint(0, 0, kPointEnd), MakeCurvePoint(8000, 16000, kPointFree),
                   MakeCurvePoint(32767, 16000, kPointFree), MakeCurvePoint(65535, 0, kPointEnd)});
    box.RebuildLookupTable(false);
    CZDLayer* layer = doc.GetCurrentLayer();
    ImageBuffer16 source;
    if (!layer || !CopyImage16(source, layer->pixels))
        return false;
    SharpenParams params{};
    CSharpen sharpen;
    sharpen.SetCurve(box.LookupTable());
    sharpen.SetSource(&source);
    sharpen.SetDestination(&layer->pixels);
    sharpen.SetParams(&params);
    const int ran = sharpen.Run();
    FreeImageBuffer(source);
    ImageBuffer16 flat;
    if (!ran || !doc.Flatten(flat, 0xFFFFFFFFFFFFFFFFull)) // opaque white
        return false;
    const bool ok = ConvertImage16To8Dithered(flat, out) != 0;
    FreeImageBuffer(flat);
    return ok;
}

} // namespace

TEST(ZendraEditor, EditsThroughMenusKeysAndClipboardSaveTheSamePixelsAsTheStepsDoneDirectly)
{
    BuildGammaTables();
    zendratest::Session z(false); // the wizard shows: this run cancels it
    z.home.SetDword(u"Program", u"UsageEvents", 2); // but the first start's question does not
    const fs::path fixture = z.home.root / "fixture.png", pasted = z.home.root / "paste.png",
                   saved = z.home.root / "saved.png";
    const uint8_t cyan[3] = {20, 220, 220};
    ASSERT_TRUE(WritePicture(fixture, 900, 600, nullptr));
    ASSERT_TRUE(WritePicture(pasted, 120, 80, cyan));
    ASSERT_TRUE(z.Start(fixture)) << z.output;
    const std::string opened = LastSum(z.output);

    // The wizard is up over the tab: Esc cancels it, nothing changes.
    ASSERT_TRUE(z.WaitFor([&] { return z.output.find("zendra: wizard shown") != std::string::npos; }, 30)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // it fades in
    z.Xdo("windowfocus --sync " + z.id + " sleep 0.2 key Escape sleep 1");

    // Rotate right from the transform menu (its hot key R once the menu is open).
    z.Xdo("mousemove " + z.At(100, 163) + " sleep 0.3 click 1 sleep 1 key r");
    ASSERT_TRUE(z.WaitFor([&] { return z.output.find("name Rotate right") != std::string::npos; }, 20)) << z.output;
    z.Drain(1500);
    const std::string turned = LastSum(z.output);
    ASSERT_NE(turned, opened);
    Canvas c;
    ASSERT_TRUE(LastCanvas(z.output, c)) << z.output;
    Screenshot shot;
    ASSERT_TRUE(TakeScreenshot(z.xvfb.Display(), shot));
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 3; ++i) {
            // Turned right, the fixture's (x, y) is at (599 - y, x).
            const double x = 599 - (kPatch / 2 + kPatch * j) + 0.5, y = kPatch / 2 + kPatch * i + 0.5;
            const int sx = z.g.x + c.left + int(x * c.zoom), sy = z.g.y + c.top + int(y * c.zoom);
            const uint8_t* want = kColours[i + 3 * j];
            EXPECT_EQ(ShotPixel(shot, sx, sy), uint32_t(want[0]) << 16 | uint32_t(want[1]) << 8 | want[2])
                << "patch " << i << "," << j << " at " << sx << "," << sy;
        }

    // Ctrl+Z gives the photo as opened, Ctrl+Y the turned one.
    z.Xdo("windowfocus --sync " + z.id + " sleep 0.2 key ctrl+z");
    ASSERT_TRUE(z.WaitFor([&] { return LastSum(z.output) == opened; }, 20)) << z.output;
    z.Xdo("windowfocus --sync " + z.id + " sleep 0.2 key ctrl+y");
    ASSERT_TRUE(z.WaitFor([&] { return LastSum(z.output) == turned; }, 20)) << z.output;

    // A picture on the clipboard from xclip, pasted as a layer.
    Child xclip;
    ASSERT_TRUE(xclip.Start({"xclip", "-display", z.xvfb.Name(), "-selection", "clipboard", "-t", "image/png", "-i",
                             "-quiet", pasted.string()},
                            Environment({}), -1));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    z.Xdo("windowfocus --sync " + z.id + " sleep 0.2 key ctrl+v");
    ASSERT_TRUE(z.WaitFor([&] { return z.output.find("name Paste") != std::string::npos; }, 20)) << z.output;
    z.Drain(1000);

    // 200 % (1:1, then two steps in), then a Space-drag: the picture moves with the pointer.
    z.Xdo("mousemove " + z.At(203, 104) + " sleep 0.3 click 1 sleep 0.6 mousemove " + z.At(203, 83) +
        " sleep 0.3 click 1 sleep 0.6 click 1 sleep 1.2 mousemove " + z.At(900, 300) + " sleep 0.5");
    Screenshot before;
    ASSERT_TRUE(TakeScreenshot(z.xvfb.Display(), before));
    z.Xdo("windowfocus --sync " + z.id + " mousemove " + z.At(500, 400) + " sleep 0.2 keydown space sleep 0.2 mousedown 1 sleep 0.1 mousemove " +
        z.At(440, 360) + " sleep 0.1 mousemove " + z.At(380, 320) + " sleep 0.2 mouseup 1 sleep 0.1 keyup space sleep 0.3 mousemove " +
        z.At(900, 300) + " sleep 1");
    Screenshot panned;
    ASSERT_TRUE(TakeScreenshot(z.xvfb.Display(), panned));
    int moved = 0;
    for (int y = 140; y <= 480; y += 20)
        for (int x = 220; x <= 580; x += 20) {
            ASSERT_EQ(ShotPixel(panned, z.g.x + x, z.g.y + y), ShotPixel(before, z.g.x + x + 120, z.g.y + y + 80))
                << "panned by the drag at " << x << "," << y;
            moved += ShotPixel(panned, z.g.x + x, z.g.y + y) != ShotPixel(before, z.g.x + x, z.g.y + y);
        }
    EXPECT_GT(moved, 0) << "the picture moved";

    // The quick sharpen from the enhancement menu's sharpen sub-menu.
    z.Xdo("mousemove " + z.At(100, 463) + " sleep 0.3 click 1 sleep 1 mousemove " + z.At(210, 262) + " sleep 0.2 mousemove " +
        z.At(216, 263) + " sleep 0.8 mousemove " + z.At(300, 263) + " sleep 0.1 mousemove " + z.At(397, 264) +
        " sleep 0.2 click 1");
    ASSERT_TRUE(z.WaitFor([&] { return z.output.find(" tag 25 ") != std::string::npos; }, 30)) << z.output;
    z.Drain(1000);
    ASSERT_TRUE(LastCanvas(z.output, c));
    EXPECT_NEAR(c.zoom, 2.0, 1e-6) << "the sharpen keeps the zoom";

    // Save as PNG through the built-in path question (the canvas strip's save button).
    auto save = [&](size_t questions) {
        z.Xdo("mousemove " + z.At(261, 93) + " sleep 0.3 click 1");
        EXPECT_TRUE(z.WaitFor([&] { return Count(z.output, "zendra: asking for a path to save") >= questions; }, 20)) << z.output;
        ASSERT_TRUE(z.WaitUpAfter("zendra: asking for a path to save", 30)) << z.output; // it takes input as it fades in
        // The question starts with the photo's own path: replaced by the typed one.
        z.Xdo("key ctrl+a BackSpace");
        z.Xdo("type --delay 15 '" + saved.string() + "'");
        z.Xdo("key Return");
    };
    save(1);
    ASSERT_TRUE(z.WaitFor([&] { return fs::exists(saved); }, 30)) << z.output;
    z.Drain(1500);
    ImageBuffer8 got, want;
    ASSERT_TRUE(CodecLoadImage8(got, saved.u16string().c_str()));
    ASSERT_TRUE(ExpectedPicture(fixture, pasted, want));
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    EXPECT_EQ(std::memcmp(got.data, want.data, want.byteSize), 0) << "the saved pixels";
    FreeImageBuffer(got);
    FreeImageBuffer(want);
    const std::string first = ReadBytes(saved);

    // Saved again to that name, answered No: the file stays.
    save(2);
    ASSERT_TRUE(z.WaitFor([&] { return Count(z.output, "zendra: asked ") >= 1; }, 20)) << z.output;
    ASSERT_TRUE(z.WaitUpAfter("zendra: asked ", 30)) << z.output; // it takes input as it fades in
    z.Xdo("windowfocus --sync " + z.id + " sleep 0.2 key n");
    z.Drain(1500);
    EXPECT_EQ(ReadBytes(saved), first);

    // The close asks nothing about the tab: what is on screen is on disk. (The window asks
    // whether to close the program: Yes.)
    z.Xdo("mousemove " + z.At(z.g.width - 19, 15) + " sleep 0.3 click 1");
    ASSERT_TRUE(z.WaitFor([&] { return Count(z.output, "zendra: asked ") >= 2; }, 20)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    z.Xdo("windowfocus --sync " + z.id + " sleep 0.2 key y");
    int status = 0;
    if (!z.program.WaitExit(30, status)) {
        z.Drain(200);
        FAIL() << "zendra did not end\n" << z.output;
    }
    z.Drain(200);
    EXPECT_EQ(Count(z.output, "zendra: asking to close unsaved"), 0u) << z.output;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The desktop's chooser from the canvas's "add image" button, a stand-in zenity that notes
// where it was asked to start and answers with the next line of its list: first it starts in
// the caller's folder, then in the folder of the picture chosen last; once that folder is gone,
// in the caller's folder again.
TEST(ZendraEditor, TheAddImageChooserStartsInTheFolderLastChosenFrom)
{
    zendratest::Session z;
    const fs::path bin = z.home.root / "bin", trip = z.home.root / "trip", other = z.home.root / "other";
    const fs::path photo = z.home.root / "photo.png";
    for (const fs::path& f : {bin, trip, other})
        fs::create_directories(f);
    const uint8_t grey[3] = {90, 90, 90}, red[3] = {200, 30, 30};
    ASSERT_TRUE(WritePicture(photo, 900, 600, nullptr));
    ASSERT_TRUE(WritePicture(trip / "a.png", 60, 40, grey));
    ASSERT_TRUE(WritePicture(other / "b.png", 60, 40, red));
    std::ofstream(bin / "answers.txt") << (trip / "a.png").string() << "\n"
                                       << (other / "b.png").string() << "\n"
                                       << (trip / "a.png").string() << "\n";
    const std::string d = bin.string();
    std::ofstream(bin / "zenity") << "#!/bin/sh\n"
                                  << "n=$(( $(if [ -f '" << d << "/count' ]; then cat '" << d << "/count'; else echo 0; fi) + 1 ))\n"
                                  << "echo $n > '" << d << "/count'\n"
                                  << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << d << "/args-'$n'.txt'\n"
                                  << "sed -n \"${n}p\" '" << d << "/answers.txt'\n";
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    ASSERT_TRUE(z.Start(photo, {{"ZENDRA_CHOOSER", "zenity"}, {"PATH", d + ":" + (path ? path : "/usr/bin:/bin")}}))
        << z.output;
    auto startOf = [&](int n) {
        std::istringstream args(ReadBytes(bin / ("args-" + std::to_string(n) + ".txt")));
        for (std::string line; std::getline(args, line);)
            if (line.rfind("--filename=", 0) == 0)
                return line.substr(11);
        return std::string("(none)");
    };
    auto addImage = [&](int n) {
        z.Click(380, 93, 1); // the canvas strip's "add image"
        const bool asked = z.WaitFor([&] { return fs::exists(bin / ("args-" + std::to_string(n) + ".txt")); }, 30);
        z.Drain(2500); // the picture becomes a layer
        return asked;
    };
    ASSERT_TRUE(addImage(1)) << z.output;
    const std::string first = startOf(1);
    EXPECT_NE(first, trip.string() + "/");
    ASSERT_TRUE(addImage(2)) << z.output;
    EXPECT_EQ(startOf(2), trip.string() + "/") << "where the last picture was chosen";
    fs::remove_all(other);
    ASSERT_TRUE(addImage(3)) << z.output;
    EXPECT_EQ(startOf(3), first) << "the chosen folder is gone: where it started before";
    EXPECT_EQ(Count(z.output, "zendra: asked"), 0u) << "every chosen picture was added: " << z.output;
}
