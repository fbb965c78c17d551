// Open a JPEG, replay one step, save it with the JPEG preset save. The saved picture is judged
// against libjpeg: its own encode (quality 90, 4:2:0) of its own decode of the source, without a
// step or through a model of the step (the tone steps, the blur, the turn). The saved pictures' decoded
// pixels are pinned besides, change guards only (the road's own output, no reference), so that
// work on the buffers, the conversions and the steps' records along this road cannot change
// what a user gets unnoticed.
#include "algorithms/AlgorithmThread.h"
#include "editor/tests/OpenEditSaveRoad.h"
#include "algorithms/FreeRotate.h"
#include "algorithms/JpegOptimize.h"
#include "algorithms/SchemeSteps.h"
#include "algorithms/ToneAdjust.h"
#include "algorithms/ToneLut.h"
#include "batch/AutomationScheme.h"
#include "batch/SavePanel.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/tests/LibjpegReference.h"
#include "platform/FileSystem.h"
#include "raster/tests/LibraryDecode.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A photo-like source: smooth colour, an edge, grain; written by libjpeg itself (quality 90,
// 4:2:0) so that the source never depends on the program's own encoder.
bool WriteSourceJpeg(const fs::path& path, int w, int h)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(w) * 3);
    uint32_t seed = 7;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = int(seed >> 28) - 8;
            const int edge = x > w / 3 && x < w / 2 ? 40 : 0;
            row[size_t(x) * 3 + 0] = uint8_t(std::clamp(30 + 190 * x / w + grain + edge, 0, 255));
            row[size_t(x) * 3 + 1] = uint8_t(std::clamp(50 + 150 * y / h + ((x / 13 + y / 9) % 5) * 7 + grain, 0, 255));
            row[size_t(x) * 3 + 2] = uint8_t(std::clamp(220 - 160 * (x + y) / (w + h) + grain - edge, 0, 255));
        }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
    return true;
}

// FNV-1a of the decoded R, G, B samples with the size; 0 when the file does not decode.
uint64_t DecodedPixelHash(const fs::path& path, int& w, int& h)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    d.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d);
    w = int(d.output_width);
    h = int(d.output_height);
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash](uint8_t b) { hash = (hash ^ b) * 1099511628211ull; };
    for (int v : {w, h})
        for (int k = 0; k < 4; ++k)
            mix(uint8_t(v >> (8 * k)));
    std::vector<uint8_t> row(size_t(w) * 3);
    while (d.output_scanline < d.output_height) {
        JSAMPROW p = row.data();
        jpeg_read_scanlines(&d, &p, 1);
        for (uint8_t b : row)
            mix(b);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    return hash;
}

// A folder of the test's own under TMPDIR, with the worker started on four helpers.
fs::path StartRoadTest(const std::string& prefix)
{
    BuildGammaTables();
    theAlgorithmThread.StopWorker();
    theAlgorithmThread.StartWorker(4);
    const char* tmp = std::getenv("TMPDIR");
    const fs::path folder = fs::path(tmp ? tmp : "/tmp") / (prefix + std::to_string(getpid()));
    fs::create_directories(folder);
    return folder;
}

} // namespace

TEST(OpenEditSaveRoad, SavedPicturesKeepTheirPixels)
{
    BuildGammaTables();
    const char* tmp = std::getenv("TMPDIR");
    const fs::path folder = fs::path(tmp ? tmp : "/tmp") / ("road-" + std::to_string(getpid()));
    fs::create_directories(folder);
    struct Case {
        int w, h, op;
        int outW, outH;
        uint64_t changeGuard;
    };
    // op: 0 none, 1 brightness/contrast, 2 levels, 3 blur sigma 2, 4 rotate 2 degrees. The
    // change guards are hashes of the road's own output: they only guard change, and say
    // nothing of being right (op 0 is judged below, ops 1 to 4 by the model test after this
    // one); taken again when the open stopped repairing chroma libjpeg had smoothed and the
    // dither began to hold a value within two levels of its own.
    const Case cases[] = {
        {67, 45, 0, 67, 45, 0xc5cbf5a811bf7b3full},       {67, 45, 1, 67, 45, 0x10cc950051b4e9b4ull},
        {67, 45, 2, 67, 45, 0x01ae3c962ccb4142ull},       {67, 45, 3, 67, 45, 0x37aecc63bf19d5acull},
        {67, 45, 4, 68, 47, 0x582a61e434cda43dull},       {1203, 805, 0, 1203, 805, 0x8449ac17c80ebcceull},
        {1203, 805, 1, 1203, 805, 0x607385c71a1ffabaull}, {1203, 805, 2, 1203, 805, 0x2d7b97d64685f402ull},
        {1203, 805, 3, 1203, 805, 0xd170047677ff5713ull}, {1203, 805, 4, 1230, 846, 0xe127810d88dd2461ull},
    };
    for (int helpers : {0, 4}) {
        theAlgorithmThread.StopWorker();
        ASSERT_TRUE(theAlgorithmThread.StartWorker(helpers));
        for (const Case& c : cases) {
            SCOPED_TRACE("size " + std::to_string(c.w) + "x" + std::to_string(c.h) + " op " + std::to_string(c.op) +
                         " helpers " + std::to_string(helpers));
            const fs::path in = folder / ("in" + std::to_string(c.w) + ".jpg");
            const fs::path out = folder / ("out" + std::to_string(c.w) + "-" + std::to_string(c.op) + ".jpg");
            ASSERT_TRUE(WriteSourceJpeg(in, c.w, c.h));
            ASSERT_TRUE(road::OurRoad(in, out, c.op));
            int w = 0, h = 0;
            const uint64_t hash = DecodedPixelHash(out, w, h);
            EXPECT_EQ(w, c.outW);
            EXPECT_EQ(h, c.outH);
            EXPECT_EQ(hash, c.changeGuard) << "the road's output changed (a change guard: if the change is meant, "
                                              "check it and take the new hash) " << std::hex << hash;
            if (c.op == 0) {
                // The open gives libjpeg's decode and the save writes it as libjpeg writes it: at
                // most a level apart (the encoders' own rounding), anywhere.
                testutil::RgbPicture source, reference, saved;
                ASSERT_TRUE(testutil::ReadLibjpegFile(in.string(), source));
                const fs::path again = folder / "reference.jpg";
                ASSERT_TRUE(testutil::WriteLibjpegFile(again.string(), source, {3, 2, 2, false, 90}));
                ASSERT_TRUE(testutil::ReadLibjpegFile(again.string(), reference));
                ASSERT_TRUE(testutil::ReadLibjpegFile(out.string(), saved));
                ASSERT_EQ(saved.rgb.size(), reference.rgb.size());
                int worst = 0;
                for (size_t i = 0; i < saved.rgb.size(); ++i)
                    worst = std::max(worst, std::abs(int(saved.rgb[i]) - int(reference.rgb[i])));
                EXPECT_LE(worst, 1);
            }
        }
    }
    theAlgorithmThread.StopWorker();
    fs::remove_all(folder);
}

namespace {

// The working picture of an 8-bit sRGB picture (the open's plain conversion), and back.
ImageBuffer16 Working(const testutil::RgbPicture& p)
{
    ImageBuffer8 eight{};
    ImageBuffer16 out{};
    if (!AllocImage8(eight, p.w, p.h))
        return out;
    for (size_t i = 0; i < size_t(p.w) * size_t(p.h); ++i) {
        const uint8_t* s = p.rgb.data() + i * 3;
        const uint8_t px[4] = {s[2], s[1], s[0], 255};
        std::memcpy(eight.data + i * 4, px, 4);
    }
    ConvertImage8To16(out, eight, kConvertSrgb);
    FreeImageBuffer(eight);
    return out;
}

testutil::RgbPicture Shown(const ImageBuffer16& w)
{
    testutil::RgbPicture p;
    ImageBuffer8 eight{};
    if (!ConvertImage16To8(w, eight))
        return p;
    p.w = eight.width, p.h = eight.height;
    for (size_t i = 0; i < size_t(p.w) * size_t(p.h); ++i)
        for (int c = 2; c >= 0; --c)
            p.rgb.push_back(eight.data[i * 4 + size_t(c)]);
    FreeImageBuffer(eight);
    return p;
}

// A turn clockwise (on the screen) by `degrees` about the middle of the picture, onto a canvas
// just holding the turned picture (each side the turned sides' extent, cut to whole pixels),
// their middles ((size - 1) / 2) on each other. Each canvas pixel is the bilinear mix of the
// four source pixels around the place it comes from; those outside the picture count as 0 in
// every channel, and the share of those inside is the pixel's alpha. The save then lays the
// pixel over white by that alpha; with `opaque` (the free rotation dialog) the alpha is made
// whole first, so the mix stays as it is: the corners black.
ImageBuffer16 ModelTurn(const ImageBuffer16& s, double degrees, bool opaque)
{
    const double angle = degrees * std::numbers::pi / 180.0, sn = std::sin(angle), cs = std::cos(angle);
    const int w = s.width, h = s.height;
    const int W = int(std::abs(w * cs) + std::abs(h * sn)), H = int(std::abs(h * cs) + std::abs(w * sn));
    ImageBuffer16 out{};
    if (!AllocImage16(out, W, H))
        return out;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Where the canvas pixel comes from: the canvas turned back.
            const double dx = x - (W - 1) / 2.0, dy = y - (H - 1) / 2.0;
            const double sx = dx * cs + dy * sn + (w - 1) / 2.0, sy = -dx * sn + dy * cs + (h - 1) / 2.0;
            const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
            const double fx = sx - x0, fy = sy - y0;
            double colour[3] = {0, 0, 0}, cover = 0;
            for (int k = 0; k < 4; ++k) {
                const int px = x0 + (k & 1), py = y0 + (k >> 1);
                const double weight = ((k & 1) ? fx : 1 - fx) * ((k >> 1) ? fy : 1 - fy);
                if (px < 0 || py < 0 || px >= w || py >= h)
                    continue;
                cover += weight;
                for (int c = 0; c < 3; ++c)
                    colour[c] += weight * s.data[(size_t(py) * size_t(w) + size_t(px)) * 4 + size_t(c)];
            }
            uint16_t* d = out.data + (size_t(y) * size_t(W) + size_t(x)) * 4;
            for (int c = 0; c < 3; ++c)
                d[c] = uint16_t(std::clamp(std::lround(opaque ? colour[c] : 65535.0 + (colour[c] - 65535.0) * cover),
                                           0L, 65535L));
            d[3] = 65535;
        }
    return out;
}

// The steps as they are described, on the working picture's B, G, R:
// 1: brightness +10 (each value times 1.1, eased into white over the top 20,000 steps), then
//    contrast +15 (the distance from the middle times 1.15, eased over the 20,000 steps at
//    each end);
// 2: levels: 10 x 257 and below black, 245 x 257 and above white, linear between;
// 3: a Gaussian blur of sigma 2 (13 taps, edges repeated), across then down;
// 4: a turn of 2 degrees clockwise (ModelTurn), laid over white, or with its corners opaque as
//    the editor's dialog leaves them (`opaqueTurn`).
void ModelStep(int op, ImageBuffer16& w, bool opaqueTurn = false)
{
    if (op == 4) {
        ImageBuffer16 turned = ModelTurn(w, 2.0, opaqueTurn);
        FreeImageBuffer(w);
        w = turned;
        return;
    }
    auto brightness = [](int64_t v) {
        const int64_t roll = 20000;
        int64_t x = int64_t(v * 1.1 + 0.5);
        if (v > 65535 - roll) {
            const int64_t d = ((v - (65535 - roll)) * 256) / roll;
            x = (v * d + x * (256 - d)) >> 8;
        }
        return std::clamp<int64_t>(x, 0, 65535);
    };
    auto contrast = [](int64_t v) {
        const int64_t roll = 20000, dist = v > 32768 ? v - 32768 : 32768 - v;
        int64_t x = int64_t(dist * 1.15 + 0.5);
        if (dist > 32768 - roll) {
            const int64_t d = ((dist - (32768 - roll)) * 256) / roll;
            x = (dist * d + x * (256 - d)) >> 8;
        }
        x = std::min<int64_t>(x, 32767);
        return std::clamp<int64_t>(v > 32767 ? 32768 + x : 32768 - x, 0, 65535);
    };
    auto levels = [](int64_t v) -> int64_t {
        const int64_t lo = 10 * 257, hi = 245 * 257;
        return v < lo ? 0 : v >= hi ? 65535 : int64_t((v - lo) * 65535.0 / double(hi - lo));
    };
    const size_t n = size_t(w.width) * size_t(w.height);
    if (op == 1 || op == 2) {
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) {
                uint16_t& v = w.data[i * 4 + size_t(c)];
                v = uint16_t(op == 1 ? contrast(brightness(v)) : levels(v));
            }
        return;
    }
    if (op != 3)
        return;
    double k[13], sum = 0;
    for (int t = -6; t <= 6; ++t)
        sum += k[t + 6] = std::exp(-t * t / 8.0);
    for (double& v : k)
        v /= sum;
    std::vector<double> a(n * 3), b(n * 3);
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            a[i * 3 + size_t(c)] = w.data[i * 4 + size_t(c)];
    auto pass = [&](const std::vector<double>& from, std::vector<double>& to, bool across) {
        for (int y = 0; y < w.height; ++y)
            for (int x = 0; x < w.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    double v = 0;
                    for (int t = -6; t <= 6; ++t) {
                        const int sx = across ? std::clamp(x + t, 0, w.width - 1) : x;
                        const int sy = across ? y : std::clamp(y + t, 0, w.height - 1);
                        v += k[t + 6] * from[(size_t(sy) * size_t(w.width) + size_t(sx)) * 3 + size_t(c)];
                    }
                    to[(size_t(y) * size_t(w.width) + size_t(x)) * 3 + size_t(c)] = v;
                }
    };
    pass(a, b, true);
    pass(b, a, false);
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            w.data[i * 4 + size_t(c)] = uint16_t(std::clamp(std::lround(a[i * 3 + size_t(c)]), 0L, 65535L));
}

} // namespace

// The tone steps, the blur and the turn along the road against a reference: libjpeg's decode of the
// source, the step's model on the open's working picture, libjpeg's encode of the result at the
// road's quality and sampling. The road dithers where the model rounds, and a level apart
// before the encode can move a few coefficients a quantisation step: so the pictures may be up
// to 14 levels apart at a pixel, but within 0.8 of a level on average and a quarter of a level
// in their mean (a step that does a little more or less than described leaves such a bias),
// away from the edges the blur repeats (8 pixels). The turn interpolates with 8-bit weights and
// lays its edge pixels over white by the top byte of their alpha: 1.3 levels on average (1.19 at
// 67 x 45, where the edges are a large share; 0.78 at 1203 x 805). Turned the wrong way or a
// row off, the turn is over 2 levels off on average. Both roads: the scheme's replay, and the
// editor's, whose levels are the dialog's table and whose turn has its corners made opaque.
TEST(OpenEditSaveRoad, EveryStepSavesWhatLibjpegSavesOfItsModel)
{
    const fs::path folder = StartRoadTest("road-model-");
    for (const int w : {67, 1203}) {
        const int h = w == 67 ? 45 : 805;
        const fs::path in = folder / "in.jpg";
        ASSERT_TRUE(WriteSourceJpeg(in, w, h));
        testutil::RgbPicture source;
        ASSERT_TRUE(testutil::ReadLibjpegFile(in.string(), source));
        // Ops 1 to 4, each through the scheme's road and then the editor's.
        for (int k = 0; k < 8; ++k) {
            const int op = 1 + k / 2;
            const bool editor = k % 2 == 1;
            SCOPED_TRACE("size " + std::to_string(w) + " op " + std::to_string(op) +
                         (editor ? " the editor's road" : " the scheme's road"));
            const fs::path out = folder / "out.jpg", reference = folder / "reference.jpg";
            ASSERT_TRUE(editor ? road::EditorRoad(in, out, op, folder / "history.zdtmp") : road::OurRoad(in, out, op));
            ImageBuffer16 working = Working(source);
            ASSERT_NE(working.data, nullptr);
            ModelStep(op, working, editor);
            const testutil::RgbPicture model = Shown(working);
            FreeImageBuffer(working);
            ASSERT_TRUE(testutil::WriteLibjpegFile(reference.string(), model, {3, 2, 2, false, 90}));
            testutil::RgbPicture want, saved;
            ASSERT_TRUE(testutil::ReadLibjpegFile(reference.string(), want));
            ASSERT_TRUE(testutil::ReadLibjpegFile(out.string(), saved));
            ASSERT_EQ(saved.w, want.w);
            ASSERT_EQ(saved.h, want.h);
            const int margin = op == 3 ? 8 : 0;
            int worst = 0;
            double total = 0, signedTotal = 0;
            size_t count = 0;
            for (int y = margin; y < want.h - margin; ++y)
                for (int x = margin; x < want.w - margin; ++x)
                    for (int c = 0; c < 3; ++c) {
                        const int d = int(saved.At(x, y)[c]) - int(want.At(x, y)[c]);
                        worst = std::max(worst, std::abs(d));
                        total += std::abs(d);
                        signedTotal += d;
                        ++count;
                    }
            const double mean = total / double(count), bias = signedTotal / double(count);
            std::printf("op %d at %dx%d (%s): at most %d levels from the model, %.3f on average, bias %.3f\n", op,
                        w, h, editor ? "editor" : "scheme", worst, mean, bias);
            EXPECT_LE(worst, 14);
            EXPECT_LE(mean, op == 4 ? 1.3 : 0.8);
            EXPECT_LE(std::abs(bias), 0.25);
        }
    }
    theAlgorithmThread.StopWorker();
    fs::remove_all(folder);
}

// The editor's road (the tab's model, its history steps, the dialog's step, the save panel's
// JPEG preset) gives the bytes the scheme's road gives where the dialog runs what the scheme
// replays (none, brightness/contrast, the blur): recording the step and the open, the dialog's
// copies and the tab's own way of opening change nothing of the picture saved. (The levels
// dialog applies its table where a scheme replays the stored curve, and the rotation dialog
// makes the corners opaque: both are held against the model above.)
TEST(OpenEditSaveRoad, TheEditorsRoadSavesWhatTheSchemesRoadSaves)
{
    const fs::path folder = StartRoadTest("editor-road-");
    ASSERT_EQ(theAlgorithmThread.HelperCount(), 4);
    for (const auto& [w, h] : {std::pair{67, 45}, std::pair{1203, 805}}) {
        const fs::path in = folder / ("in" + std::to_string(w) + ".jpg");
        ASSERT_TRUE(WriteSourceJpeg(in, w, h));
        for (int op : {0, 1, 3}) {
            SCOPED_TRACE("size " + std::to_string(w) + "x" + std::to_string(h) + " op " + std::to_string(op));
            const fs::path scheme = folder / "scheme.jpg", editor = folder / "editor.jpg";
            ASSERT_TRUE(road::OurRoad(in, scheme, op));
            ASSERT_TRUE(road::EditorRoad(in, editor, op, folder / "history.zdtmp"));
            int sw = 0, sh = 0, ew = 0, eh = 0;
            const uint64_t expected = DecodedPixelHash(scheme, sw, sh);
            EXPECT_NE(expected, 0u);
            EXPECT_EQ(DecodedPixelHash(editor, ew, eh), expected);
            EXPECT_EQ(ew, sw);
            EXPECT_EQ(eh, sh);
        }
    }
    theAlgorithmThread.StopWorker();
    fs::remove_all(folder);
}

// Undo after each road gives the photo's bytes as it opened, and redo the step's bytes as the
// step left them, which for the steps a scheme replays as the dialog runs them (brightness and
// contrast, the blur) are the replay's into another picture. A real camera photo (Canon EOS
// 400D, MATE's Storm) and the synthetic one.
TEST(OpenEditSaveRoad, UndoAfterEachRoadGivesTheOpenedPhotoAndRedoTheStep)
{
    const fs::path folder = StartRoadTest("undo-road-");
    const fs::path synthetic = folder / "in.jpg";
    ASSERT_TRUE(WriteSourceJpeg(synthetic, 1203, 805));
    std::vector<fs::path> photos{synthetic};
    const fs::path storm = "/usr/share/backgrounds/mate/nature/Storm.jpg";
    if (fs::exists(storm))
        photos.push_back(storm);
    else
        ADD_FAILURE() << storm << " is not installed (scripts/setup.sh test)";
    auto same = [](const ImageBuffer16& a, const ImageBuffer16& b) {
        return a.width == b.width && a.height == b.height && a.data && b.data &&
               std::memcmp(a.data, b.data, size_t(a.width) * size_t(a.height) * 8) == 0;
    };
    for (const fs::path& in : photos) {
        CZDDoc opened;
        ASSERT_TRUE(opened.OpenImage(in.u16string()));
        const ImageBuffer16& before = opened.GetCurrentLayer()->pixels;
        for (int op : {1, 2, 3, 4}) {
            SCOPED_TRACE(in.filename().string() + " op " + std::to_string(op));
            SchemeStep step;
            ASSERT_TRUE(road::RoadStep(op, step));
            ImageBuffer16 source{}, after{};
            ASSERT_TRUE(CopyImage16(source, before));
            ASSERT_TRUE(ReplaySchemeStep(step.id, step.params.data(), step.params.size(), source, after));
            bool checked = false;
            ASSERT_TRUE(road::EditorRoad(in, folder / "out.jpg", op, folder / "history.zdtmp", nullptr,
                                         [&](CEditorDocument& model) {
                                             ASSERT_EQ(model.History().steps.size(), 2u);
                                             const ImageBuffer16& now = model.Document().GetCurrentLayer()->pixels;
                                             if (op == 1 || op == 3) {
                                                 EXPECT_TRUE(same(now, after));
                                             } else {
                                                 // The dialog's own result: what redo must give.
                                                 FreeImageBuffer(after);
                                                 ASSERT_TRUE(CopyImage16(after, now));
                                             }
                                             ASSERT_TRUE(model.Undo());
                                             EXPECT_TRUE(same(model.Document().GetCurrentLayer()->pixels, before));
                                             ASSERT_TRUE(model.Redo());
                                             EXPECT_TRUE(same(model.Document().GetCurrentLayer()->pixels, after));
                                             checked = true;
                                         }));
            EXPECT_TRUE(checked);
            FreeImageBuffer(source);
            FreeImageBuffer(after);
        }
    }
    theAlgorithmThread.StopWorker();
    fs::remove_all(folder);
}

// Photo-sized blocks kept from freed pictures are handed to the next pictures of the road (the
// step's result, the save's 8-bit picture, the next road's open) with the bytes of the pictures
// before them still inside: each road, JPEG and PNG, saves the same bytes as with every picture
// in fresh memory. 1800 x 1200: the 16-bit and the 8-bit pictures are both photo-sized blocks.
TEST(OpenEditSaveRoad, KeptPictureBlocksSaveTheBytesOfFreshMemory)
{
    const fs::path folder = StartRoadTest("kept-road-");
    ASSERT_EQ(theAlgorithmThread.HelperCount(), 4);
    const fs::path in = folder / "in.jpg";
    ASSERT_TRUE(WriteSourceJpeg(in, 1800, 1200));
    auto bytesOf = [](const fs::path& p) {
        std::vector<char> b(size_t(fs::file_size(p)));
        std::FILE* f = std::fopen(p.c_str(), "rb");
        const size_t n = f ? std::fread(b.data(), 1, b.size(), f) : 0;
        if (f)
            std::fclose(f);
        b.resize(n);
        return b;
    };
    const struct {
        int op;
        const char* out;
    } cases[] = {{0, "out.jpg"}, {1, "out.jpg"}, {2, "out.jpg"}, {3, "out.jpg"}, {4, "out.jpg"}, {0, "out.png"}, {4, "out.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("op ") + std::to_string(c.op) + " " + c.out);
        const fs::path fresh = folder / (std::string("fresh-") + c.out), kept = folder / (std::string("kept-") + c.out);
        KeepPictureBlocks(false);
        ASSERT_TRUE(road::EditorRoad(in, fresh, c.op, folder / "history.zdtmp"));
        KeepPictureBlocks(true);
        // A road before fills the blocks the measured road then takes.
        ASSERT_TRUE(road::EditorRoad(in, kept, c.op, folder / "history.zdtmp"));
        size_t keptBytes = 0;
        EXPECT_GT(KeptPictureBlocks(keptBytes), 0u) << "the road leaves blocks for the next one";
        ASSERT_TRUE(road::EditorRoad(in, kept, c.op, folder / "history.zdtmp"));
        EXPECT_EQ(bytesOf(kept), bytesOf(fresh));
    }
    ReleaseKeptPictureBlocks();
    theAlgorithmThread.StopWorker();
    fs::remove_all(folder);
}

// Real 8-bit PNGs opened and saved again through the PNG tile, nothing changed: the saved file
// holds the source's pixels as libpng reads both (a photo without chunks, one with lcms2's sRGB
// profile, drawings with alpha without and with an sRGB chunk).
TEST(OpenEditSaveRoad, An8BitPngSavedUnchangedKeepsEveryPixel)
{
    const char* sources[] = {
        "/usr/share/wallpapers/MilkyWay/contents/images/1080x1920.png",
        "/usr/share/wallpapers/Altai/contents/images/1080x1920.png",
        "/usr/share/wallpapers/Kay/contents/images/1080x1920.png",
        "/usr/share/backgrounds/mate/abstract/Flow.png",
    };
    const fs::path folder = StartRoadTest("png-again-");
    for (const char* source : sources) {
        SCOPED_TRACE(source);
        if (!fs::exists(source))
            GTEST_SKIP() << source << " is not installed (scripts/setup.sh test)";
        const fs::path out = folder / "again.png";
        ASSERT_TRUE(road::EditorRoad(source, out, 0, folder / "history.zdtmp"));
        const librarydecode::Picture want = librarydecode::LibpngWhole(source), got = librarydecode::LibpngWhole(out);
        ASSERT_GT(want.width, 0u);
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        size_t differ = 0;
        for (size_t i = 0; i < want.bgra.size(); i += 4)
            differ += std::memcmp(&want.bgra[i], &got.bgra[i], 4) != 0;
        EXPECT_EQ(differ, 0u) << "pixels of " << want.width * want.height;
    }
    theAlgorithmThread.StopWorker();
    fs::remove_all(folder);
}
