// Free rotation, lens distortion, free transform and mesh warp of a 24-megapixel 16-bit
// picture over 1 and 8 helper threads. Built into zendra_bench_opencv (ZENDRA_WITH_OPENCV),
// OpenCV's warpAffine / remap / warpPerspective with cubic interpolation run on the same
// picture for comparison; their maps are built outside the timing.
#include "algorithms/AlgorithmThread.h"
#include "algorithms/Chromakey.h"
#include "algorithms/ContentAwareScale.h"
#include "algorithms/FreeRotate.h"
#include "algorithms/HdrMerge.h"
#include "algorithms/InOutMatting.h"
#include "algorithms/Inpainting.h"
#include "algorithms/MeshTransform.h"
#include "algorithms/ShakeMap.h"
#include "algorithms/ShapeTransform.h"

#include "bench/BenchHelpers.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#ifdef ZENDRA_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#ifdef ZENDRA_WITH_OPENCV_PHOTO
#include <opencv2/photo.hpp>
#endif
#ifdef ZENDRA_WITH_OPENCV_VIDEO
#include <opencv2/video.hpp>
#endif
#ifdef ZENDRA_WITH_LQR
#include <lqr.h>
#endif

namespace {

// 6000 x 4000, or 24.0 megapixels. Photo, Rate and every OpenCV case use this size, so our
// algorithms and OpenCV's work on pictures of the same size.
constexpr int kW = 6000;
constexpr int kH = 4000;
// The rotation angle given to CRotate. The OpenCV affine case reads it as radians and turns it
// into degrees for getRotationMatrix2D.
constexpr double kAngle = 0.2;
// The lens coefficient given to CBarrelDistort; the OpenCV remap formula reuses it.
constexpr double kLens = 0.3;
// Side of a mesh cell in pixels. With WarpMesh's rounding up, 6000 x 4000 gives 188 x 125 nodes.
constexpr int kCell = 32;

// Builds the picture once, on first call, from a fixed seed (2), so every benchmark and every run
// sees the same pixels. In memory the channels are blue, green, red, alpha, the order in which the
// PPM writers and the BGRA OpenCV conversions read them. Each channel is a ramp plus 10 bits of
// noise. The & 0xFFFF masks never change a value here, because the largest sum is 5999 * 10 + 1023
// = 61013.
const ImageBuffer16& Photo()
{
    // A function-local static is initialised once, and that initialisation is thread-safe. Its
    // cost falls on the first caller, which is why the benchmarks call Photo() before the timed
    // part.
    static ImageBuffer16 image = [] {
        ImageBuffer16 img{};
        AllocImage16(img, kW, kH);
        std::mt19937 rng(2);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                uint16_t* p = img.data + (size_t(y) * kW + x) * 4;
                const uint32_t n = rng();
                p[0] = uint16_t((x * 10 + (n & 0x3FF)) & 0xFFFF);
                p[1] = uint16_t((y * 15 + ((n >> 10) & 0x3FF)) & 0xFFFF);
                p[2] = uint16_t(((x + y) * 6 + ((n >> 20) & 0x3FF)) & 0xFFFF);
                p[3] = 0xFFFF;
            }
        return img;
    }();
    return image;
}

// Megapixels per second: kIsRate divides the total by elapsed time. For example, 24.0 MP per
// iteration at 100 ms each reads as 240 MP/s.
void Rate(benchmark::State& state)
{
    state.counters["MP/s"] = benchmark::Counter(double(kW) * kH / 1e6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

// Shared body of the single-algorithm cases. The first benchmark argument sets the helper count.
// After the warm-up, each timed iteration builds a fresh Alg, so construction and the Set calls
// count in the time. The same out buffer serves every run and is freed once at the end.
template <class Alg, class Params>
void RunAlgorithm(benchmark::State& state, const Params& params)
{
    UseHelpers(int(state.range(0)));
    // Pays for building the picture before any run.
    Photo();
    ImageBuffer16 out{};
    // One untimed run at every helper count, as the OpenCV cases warm theirs.
    auto once = [&] {
        Alg alg;
        // SetSource takes a non-const pointer; every run uses the one shared picture as its
        // source.
        alg.SetSource(const_cast<ImageBuffer16*>(&Photo()));
        alg.SetDestination(&out);
        alg.SetParams(&params);
        return alg.Run();
    };
    once();
    for (auto _ : state) {
        Alg alg;
        alg.SetSource(const_cast<ImageBuffer16*>(&Photo()));
        alg.SetDestination(&out);
        alg.SetParams(&params);
        // DoNotOptimize keeps the call and its result from being optimised away; nothing else
        // reads the result.
        benchmark::DoNotOptimize(alg.Run());
    }
    Rate(state);
    FreeImageBuffer(out);
}

void BM_Rotate(benchmark::State& state)
{
    RotateParams p;
    p.angle = kAngle;
    RunAlgorithm<CRotate>(state, p);
}

void BM_BarrelDistort(benchmark::State& state)
{
    BarrelDistortParams p;
    p.coefficient = kLens;
    RunAlgorithm<CBarrelDistort>(state, p);
}

// The destination quad shared by CShapeTransform and the OpenCV perspective case. The OpenCV case
// pairs x0/y0 through x3/y3 with the picture's top-left, top-right, bottom-left and bottom-right
// corners. The other fields keep what InitShapeTransformParams sets.
ShapeTransformParams TransformQuad()
{
    ShapeTransformParams p;
    InitShapeTransformParams(p);
    p.x0 = 300, p.y0 = 100, p.x1 = 5800, p.y1 = 0, p.x2 = 0, p.y2 = 3900, p.x3 = 5999, p.y3 = 3700;
    p.outputWidth = kW;
    p.outputHeight = kH;
    p.step = 1;
    return p;
}

void BM_ShapeTransform(benchmark::State& state)
{
    // The temporary returned by TransformQuad lives until RunAlgorithm returns, so the pointer
    // kept by SetParams stays valid through every run.
    RunAlgorithm<CShapeTransform>(state, TransformQuad());
}

// Every node displaced, so every cell is resampled.
std::unique_ptr<double[]> WarpMesh(int& columns, int& rows)
{
    // Division rounding up: (6000 + 31) / 32 = 188 columns and (4000 + 31) / 32 = 125 rows.
    columns = (kW + kCell - 1) / kCell;
    rows = (kH + kCell - 1) / kCell;
    // Two doubles per node, in row-major order: first the x displacement, then the y displacement,
    // as the OpenCV mesh case reads them.
    std::unique_ptr<double[]> n(new double[size_t(columns) * rows * 2]);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            // The x shift depends only on the row and stays within ±6 px. The y shift depends only
            // on the column and stays within ±4 px.
            n[2 * (size_t(i) * columns + j)] = 6 * std::sin(i * 0.05);
            n[2 * (size_t(i) * columns + j) + 1] = 4 * std::cos(j * 0.07);
        }
    return n;
}

// Unlike RunAlgorithm, this reuses one CMeshTransform for every iteration and makes no warm-up
// run, so the first timed iteration is also the first run. The mesh is built before the loop,
// outside the timing.
void BM_MeshWarp(benchmark::State& state)
{
    UseHelpers(int(state.range(0)));
    Photo();
    ImageBuffer16 out{};
    CMeshTransform mesh;
    int columns, rows;
    mesh.SetMesh(WarpMesh(columns, rows), columns, rows, kCell);
    mesh.SetSource(const_cast<ImageBuffer16*>(&Photo()));
    mesh.SetDestination(&out);
    for (auto _ : state)
        benchmark::DoNotOptimize(mesh.Run());
    Rate(state);
    FreeImageBuffer(out);
}

// A 12-megapixel green screen with a subject in the middle third, for the key and the matting.
constexpr int kKeyW = 4000, kKeyH = 3000;
// A 4000 x 3000 picture from seed 3: a reddish disc of radius 1000 (kKeyH / 3), centred at (2000,
// 1500), on a green field. Each pixel adds the same 0..511 noise to all three of its colour
// channels.
const ImageBuffer16& GreenScreen()
{
    static ImageBuffer16 image = [] {
        ImageBuffer16 img{};
        AllocImage16(img, kKeyW, kKeyH);
        std::mt19937 rng(3);
        for (int y = 0; y < kKeyH; ++y)
            for (int x = 0; x < kKeyW; ++x) {
                uint16_t* p = img.data + (size_t(y) * kKeyW + x) * 4;
                const bool subject = std::hypot(x - kKeyW / 2, y - kKeyH / 2) < kKeyH / 3;
                const int n = int(rng() & 0x1FF);
                p[0] = uint16_t((subject ? 9000 : 3000) + n);
                p[1] = uint16_t((subject ? 18000 : 40000) + n);
                p[2] = uint16_t((subject ? 41000 : 3000) + n);
                p[3] = 0xFFFF;
            }
        return img;
    }();
    return image;
}

// Like Rate, but counts the 12.0 megapixels of the key picture.
void KeyRate(benchmark::State& state)
{
    state.counters["MP/s"] = benchmark::Counter(double(kKeyW) * kKeyH / 1e6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

void BM_Chromakey(benchmark::State& state)
{
    UseHelpers(int(state.range(0)));
    GreenScreen();
    ChromakeyParams p;
    InitChromakeyParams(p);
    // The one key sample is the background colour without its noise: blue 3000, green 40000, red
    // 3000.
    p.samples[0][0] = 3000, p.samples[0][1] = 40000, p.samples[0][2] = 3000;
    p.sampleCount = 1;
    ImageBuffer16 out{};
    // Builds a fresh key each iteration and makes no warm-up run, so the first timed iteration is
    // also the first write to out.
    for (auto _ : state) {
        CChromakey key;
        key.SetSource(const_cast<ImageBuffer16*>(&GreenScreen()));
        key.SetDestination(&out);
        key.SetParams(&p);
        benchmark::DoNotOptimize(key.Run());
    }
    KeyRate(state);
    FreeImageBuffer(out);
}

// Trimap: a ring of 40 pixels unknown around the subject's edge.
void BM_InOutMatting(benchmark::State& state)
{
    UseHelpers(int(state.range(0)));
    GreenScreen();
    Plane8 inside{}, outside{};
    AllocPlane8(inside, kKeyW, kKeyH);
    AllocPlane8(outside, kKeyW, kKeyH);
    for (int y = 0; y < kKeyH; ++y)
        for (int x = 0; x < kKeyW; ++x) {
            // r is the signed distance from the subject's edge. Where r < -20, both planes hold
            // 255. Where r > 20, both hold 0. In the band -20 ≤ r ≤ 20, inside holds 0 and outside
            // holds 255.
            const double r = std::hypot(x - kKeyW / 2, y - kKeyH / 2) - kKeyH / 3;
            inside.data[size_t(y) * kKeyW + x] = r < -20 ? 255 : 0;
            outside.data[size_t(y) * kKeyW + x] = r > 20 ? 0 : 255;
        }
    InOutMattingParams p;
    p.inside = &inside;
    p.outside = &outside;
    ImageBuffer16 out{};
    for (auto _ : state) {
        state.PauseTiming();
        // Copies the green screen into out, untimed, so every timed run starts from the same
        // destination contents instead of the previous result.
        CopyImage16(out, GreenScreen());
        state.ResumeTiming();
        CInOutMatting matting;
        matting.SetSource(const_cast<ImageBuffer16*>(&GreenScreen()));
        matting.SetDestination(&out);
        matting.SetParams(&p);
        benchmark::DoNotOptimize(matting.Run());
    }
    KeyRate(state);
    FreeImageBuffer(out);
    FreePlane8(inside);
    FreePlane8(outside);
}

// A 3000 x 2000 scene a person can judge after carving: sky, ground and three textured discs.
constexpr int kSceneW = 3000, kSceneH = 2000, kCarvedW = 2400;
// A 3000 x 2000 picture from seed 4. In the sky (y < 1000), blue fades from 50000 to 40010 and
// green from 30000 to 25005. The grass gets green stripes of 0, 1500 or 3000 plus noise of 0..599.
// The discs are centred at (700, 1200), (1600, 900) and (2400, 1300), with radii 300, 220 and 350.
const ImageBuffer16& Scene()
{
    static ImageBuffer16 image = [] {
        ImageBuffer16 img{};
        AllocImage16(img, kSceneW, kSceneH);
        std::mt19937 rng(4);
        const int discs[3][3] = {{700, 1200, 300}, {1600, 900, 220}, {2400, 1300, 350}};
        for (int y = 0; y < kSceneH; ++y)
            for (int x = 0; x < kSceneW; ++x) {
                uint16_t* p = img.data + (size_t(y) * kSceneW + x) * 4;
                // A value is drawn for every pixel, sky included, so the random stream advances
                // once per pixel whatever the region.
                const int n = int(rng() % 600);
                int b, g, r;
                if (y < 1000) { // sky
                    b = 50000 - y * 10, g = 30000 - y * 5, r = 12000;
                } else { // grass
                    b = 3000 + n, g = 20000 + ((x / 7 + y / 5) % 3) * 1500 + n, r = 6000 + n;
                }
                for (const auto& d : discs)
                    if (std::hypot(x - d[0], y - d[1]) < d[2]) {
                        // The band number is the distance divided by 25. Odd bands take the red
                        // ring colour; even bands take the lighter one. For example, a pixel 60 px
                        // from the centre is in band 2 and gets the lighter colour.
                        const bool ring = (int(std::hypot(x - d[0], y - d[1])) / 25) % 2;
                        b = ring ? 8000 : 30000, g = ring ? 10000 : 25000, r = ring ? 50000 : 40000;
                    }
                p[0] = uint16_t(b), p[1] = uint16_t(g), p[2] = uint16_t(r), p[3] = 0xFFFF;
            }
        return img;
    }();
    return image;
}

#ifdef ZENDRA_BENCH_OUTPUT_DIR
// Pictures side by side as an 8-bit PPM (16-bit values scaled down), for a person to compare.
void WriteSideBySide(const std::string& name, const std::vector<const ImageBuffer16*>& pictures)
{
    // Each picture adds its width plus a 16-pixel gap to the canvas. Three 500 x 500 crops give 3
    // * 516 = 1548 x 500. The gaps, and the space below shorter pictures, stay white from the
    // fill.
    int W = 0, H = 0;
    for (const ImageBuffer16* p : pictures)
        W += p->width + 16, H = std::max(H, p->height);
    std::FILE* f = std::fopen((std::string(ZENDRA_BENCH_OUTPUT_DIR) + "/" + name).c_str(), "wb");
    // If the file cannot be opened, the function returns quietly and writes nothing.
    if (!f)
        return;
    std::fprintf(f, "P6\n%d %d\n255\n", W, H);
    std::vector<uint8_t> row(size_t(W) * 3);
    for (int y = 0; y < H; ++y) {
        std::fill(row.begin(), row.end(), 255);
        int x0 = 0;
        for (const ImageBuffer16* p : pictures) {
            if (y < p->height)
                for (int x = 0; x < p->width; ++x) {
                    const uint16_t* s = p->data + (size_t(y) * p->width + x) * 4;
                    for (int c = 0; c < 3; ++c)
                        row[size_t(x0 + x) * 3 + c] = uint8_t(s[2 - c] >> 8);
                }
            x0 += p->width + 16;
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
}
#endif

// An 8-bit BGRA picture as a PPM for the outside tools; false when it cannot be written.
bool WritePpm8(const std::string& name, const ImageBuffer8& img)
{
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6\n%d %d\n255\n", img.width, img.height);
    std::vector<uint8_t> row(size_t(img.width) * 3);
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x)
            for (int c = 0; c < 3; ++c)
                row[size_t(x) * 3 + c] = img.data[(size_t(y) * img.width + x) * 4 + 2 - c];
        std::fwrite(row.data(), 1, row.size(), f);
    }
    // Returns false when the open fails. Otherwise the result comes from fclose, which flushes the
    // buffered rows and reports a failed flush.
    return std::fclose(f) == 0;
}

// These results outlive their benchmarks: BM_Liblqr_Resize shows g_carved beside its own
// g_lqrCarved. Benchmarks run in registration order and BM_ContentAwareScale is registered first,
// so g_carved is filled by then unless a filter skips that case.
ImageBuffer16 g_carved{}, g_lqrCarved{};

// Preparation of the full removal order and one resize to 80 % of the width.
void BM_ContentAwareScale(benchmark::State& state)
{
    // Each iteration times a fresh scaler writing into g_carved; this function never frees it.
    UseHelpers(int(state.range(0)));
    Scene();
    for (auto _ : state) {
        CContentAwareScale scale;
        ContentAwareScaleParams p;
        p.width = kCarvedW;
        p.height = kSceneH;
        scale.SetSource(const_cast<ImageBuffer16*>(&Scene()));
        scale.SetDestination(&g_carved);
        scale.SetParams(&p);
        benchmark::DoNotOptimize(scale.Run());
    }
    // Counts the source's 6.0 megapixels per iteration, not the 4.8 of the 2400-wide result.
    state.counters["MP/s"] = benchmark::Counter(double(kSceneW) * kSceneH / 1e6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ContentAwareScale)->Arg(1)->Arg(8)->ArgName("helpers")->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ZENDRA_WITH_LQR
// liblqr in-process, 16-bit, four channels (alpha marked), the same 20 % of the width removed.
void BM_Liblqr_Resize(benchmark::State& state)
{
    Scene();
    // A separate copy of the scene's pixels, handed to each carver; it lives across all
    // iterations.
    std::vector<uint16_t> buffer(Scene().data, Scene().data + size_t(kSceneW) * kSceneH * 4);
    for (auto _ : state) {
        // Creating the carver, init and resize are timed. Reading the result back is paused.
        // Destroying the carver is timed again.
        LqrCarver* carver = lqr_carver_new_ext(buffer.data(), kSceneW, kSceneH, 4, LQR_COLDEPTH_16I);
        lqr_carver_set_preserve_input_image(carver);
        lqr_carver_set_alpha_channel(carver, 3);
        lqr_carver_init(carver, 1, 0.0f);
        lqr_carver_resize(carver, kCarvedW, kSceneH);
        state.PauseTiming();
        // Releases the previous iteration's copy and allocates a buffer of the size the carver
        // reports.
        FreeImageBuffer(g_lqrCarved);
        AllocImage16(g_lqrCarved, lqr_carver_get_width(carver), lqr_carver_get_height(carver));
        lqr_carver_scan_reset(carver);
        int x, y;
        void* rgb;
        while (lqr_carver_scan_ext(carver, &x, &y, &rgb))
            std::copy_n(static_cast<const uint16_t*>(rgb), 4, g_lqrCarved.data + (size_t(y) * g_lqrCarved.width + x) * 4);
        state.ResumeTiming();
        lqr_carver_destroy(carver);
    }
#ifdef ZENDRA_BENCH_OUTPUT_DIR
    // Writes the comparison only when BM_ContentAwareScale ran earlier in this process and filled
    // g_carved.
    if (g_carved.data)
        WriteSideBySide("content_aware_ours_vs_liblqr.ppm", {&Scene(), &g_carved, &g_lqrCarved});
#endif
}
BENCHMARK(BM_Liblqr_Resize)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// Three bracketed 8-bit exposures of the scene, one stop apart, as the merge takes them.
struct Brackets {
    ImageBuffer8 exposures[3];
    // Each exposure takes the high byte of each scene channel times its gain, capped at 255. For
    // example, sky blue at y = 0 is 50000 >> 8 = 195, giving 97, 195 and 255. Alpha is 255.
    // Reading Scene() builds the scene first if it is not built yet.
    Brackets()
    {
        const double gain[3] = {0.5, 1.0, 2.0};
        for (int k = 0; k < 3; ++k) {
            AllocImage8(exposures[k], kSceneW, kSceneH);
            for (size_t i = 0; i < size_t(kSceneW) * kSceneH; ++i)
                for (int c = 0; c < 4; ++c)
                    exposures[k].data[i * 4 + c] =
                        c == 3 ? 255 : uint8_t(std::min(255.0, (Scene().data[i * 4 + c] >> 8) * gain[k]));
        }
    }
};
// Built once, on first use, and shared by the HDR, Mertens and enfuse cases; it is never freed.
const Brackets& Exposures()
{
    static Brackets b;
    return b;
}

void BM_HdrMerge(benchmark::State& state)
{
    UseHelpers(int(state.range(0)));
    const Brackets& b = Exposures();
    HdrMergeParams p;
    // All three exposures go in as slots, and the middle one also serves as the weight picture.
    p.count = 3;
    for (int k = 0; k < 3; ++k)
        p.slots[k] = &b.exposures[k];
    p.weightPicture = &b.exposures[1];
    p.weightDark = 128, p.weightMid = 77, p.weightBright = 51;
    ImageBuffer16 out{};
    for (auto _ : state) {
        CHDRMerge merge;
        merge.SetSource(const_cast<ImageBuffer16*>(&Scene()));
        merge.SetDestination(&out);
        merge.SetParams(&p);
        benchmark::DoNotOptimize(merge.Run());
    }
    // Counts 6.0 megapixels per iteration, the scene's size.
    state.counters["MP/s"] = benchmark::Counter(double(kSceneW) * kSceneH / 1e6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
    FreeImageBuffer(out);
}
BENCHMARK(BM_HdrMerge)->Arg(1)->Arg(8)->ArgName("helpers")->Unit(benchmark::kMillisecond)->UseRealTime();

// A 200 x 200 hole in the middle of the 3000 x 2000 scene (over the grass and a disc's rim).
constexpr int kHoleX = 1450, kHoleY = 1000, kHole = 200;
// g_inpainted keeps BM_Inpainting's result for the crops made in BM_OpenCV_InpaintTelea, which is
// registered after it.
ImageBuffer16 g_inpainted{}, g_teleaInpainted{};

void BM_Inpainting(benchmark::State& state)
{
    Scene();
    Plane8 mask{};
    AllocPlane8(mask, kSceneW, kSceneH);
    for (auto _ : state) {
        state.PauseTiming();
        // Refills the mask, untimed, before every run, so each run starts from the same 200 x 200
        // hole (x 1450..1649, y 1000..1199). EstimatePatchSize runs inside the timing.
        for (int y = 0; y < kSceneH; ++y)
            for (int x = 0; x < kSceneW; ++x)
                mask.data[size_t(y) * kSceneW + x] =
                    x >= kHoleX && x < kHoleX + kHole && y >= kHoleY && y < kHoleY + kHole ? 255 : 0;
        state.ResumeTiming();
        InpaintingParams p;
        p.mask = &mask;
        p.patchSize = EstimatePatchSize(mask);
        p.feather = 1;
        CImageInpainting inpaint;
        inpaint.SetSource(const_cast<ImageBuffer16*>(&Scene()));
        inpaint.SetDestination(&g_inpainted);
        inpaint.SetParams(&p);
        benchmark::DoNotOptimize(inpaint.Run());
        // Reports the chosen patch size as a counter.
        state.counters["patch"] = p.patchSize;
    }
    FreePlane8(mask);
}
BENCHMARK(BM_Inpainting)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ZENDRA_WITH_OPENCV_PHOTO
void BM_OpenCV_InpaintTelea(benchmark::State& state)
{
    cv::setNumThreads(8);
    cv::Mat bgra(kSceneH, kSceneW, CV_16UC4, const_cast<uint16_t*>(Scene().data)), bgr8, out;
    // A scale of 1/257 maps the full 16-bit range onto 8 bits, so 65535 becomes 255. The picture
    // keeps four channels until the cvtColor.
    bgra.convertTo(bgr8, CV_8U, 1.0 / 257);
    cv::cvtColor(bgr8, bgr8, cv::COLOR_BGRA2BGR);
    cv::Mat mask = cv::Mat::zeros(kSceneH, kSceneW, CV_8U);
    mask(cv::Rect(kHoleX, kHoleY, kHole, kHole)).setTo(255);
    for (auto _ : state)
        cv::inpaint(bgr8, mask, out, 3, cv::INPAINT_TELEA);
    // Crops around the hole: the original, ours, OpenCV's.
    const int m = 150, cw = kHole + 2 * m;
    // Three 500 x 500 crops, each the 200-pixel hole plus 150 pixels on each side, starting at
    // (1300, 850), well inside the scene.
    ImageBuffer16 crops[3];
    for (auto& c : crops)
        AllocImage16(c, cw, cw);
    for (int y = 0; y < cw; ++y)
        for (int x = 0; x < cw; ++x) {
            const int sx = kHoleX - m + x, sy = kHoleY - m + y;
            const size_t si = (size_t(sy) * kSceneW + sx) * 4, di = (size_t(y) * cw + x) * 4;
            std::copy_n(Scene().data + si, 4, crops[0].data + di);
            // The middle crop stays unfilled when BM_Inpainting has not run in this process.
            if (g_inpainted.data)
                std::copy_n(g_inpainted.data + si, 4, crops[1].data + di);
            const cv::Vec3b v = out.at<cv::Vec3b>(sy, sx);
            for (int c = 0; c < 3; ++c)
                crops[2].data[di + c] = uint16_t(v[c] * 257);
            crops[2].data[di + 3] = 65535;
        }
#ifdef ZENDRA_BENCH_OUTPUT_DIR
    WriteSideBySide("inpainting_source_ours_telea.ppm", {&crops[0], &crops[1], &crops[2]});
#endif
    for (auto& c : crops)
        FreeImageBuffer(c);
}
BENCHMARK(BM_OpenCV_InpaintTelea)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

#ifdef ZENDRA_WITH_OPENCV_PHOTO
void BM_OpenCV_MergeMertens(benchmark::State& state)
{
    cv::setNumThreads(int(state.range(0)));
    const Brackets& b = Exposures();
    std::vector<cv::Mat> images;
    // Wraps each exposure's pixels in a cv::Mat without copying them. cvtColor then makes the
    // three-channel copies outside the timing. fused is rewritten on every iteration, and this
    // case sets no MP/s counter.
    for (const ImageBuffer8& e : b.exposures) {
        cv::Mat bgra(kSceneH, kSceneW, CV_8UC4, e.data), bgr;
        cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
        images.push_back(bgr);
    }
    auto mertens = cv::createMergeMertens();
    cv::Mat fused;
    for (auto _ : state)
        mertens->process(images, fused);
}
BENCHMARK(BM_OpenCV_MergeMertens)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

#ifdef ZENDRA_BENCH_OUTPUT_DIR
// enfuse as a whole process on the three exposures written as PPM (writing is outside the
// timing); skipped when enfuse is missing.
void BM_Enfuse_Process(benchmark::State& state)
{
    // command -v exits with 0 only when the shell finds enfuse.
    if (std::system("command -v enfuse > /dev/null 2>&1") != 0) {
        state.SkipWithError("enfuse not installed");
        return;
    }
    const std::string dir = ZENDRA_BENCH_OUTPUT_DIR;
    const Brackets& b = Exposures();
    std::string inputs;
    // Writes the exposures untimed. Each path is wrapped in single quotes for the shell.
    for (int k = 0; k < 3; ++k) {
        const std::string name = dir + "/bracket" + std::to_string(k) + ".ppm";
        if (!WritePpm8(name, b.exposures[k])) {
            state.SkipWithError("cannot write the exposures");
            return;
        }
        inputs += " '" + name + "'";
    }
    const std::string command = "enfuse -o '" + dir + "/enfused.tif'" + inputs + " > /dev/null 2>&1";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("enfuse failed");
}
// Runs one iteration: a single whole enfuse process.
BENCHMARK(BM_Enfuse_Process)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
#endif

// A pair made with a known transform: the other photo shows the scene turned by 0.3 degrees
// and shifted by (13, -7). Residual = largest error of the found map at the grid of test points.
constexpr double kPairAngle = 0.3 * 3.14159265358979 / 180, kPairTx = 13, kPairTy = -7;
struct AlignPair {
    ImageBuffer8 reference{}, other{};
    // The reference is the scene's high bytes plus separate noise of -10..+10 per channel, clamped
    // to 0..255. For each (u, v), the other photo undoes the shift (13, -7), turns back by the
    // angle and takes the nearest reference pixel, clamped to the border. For example, (13, 0)
    // gives du = 0, dv = 7, so x = 0 and y = 7. The other photo therefore carries the reference's
    // own noise.
    AlignPair()
    {
        AllocImage8(reference, kSceneW, kSceneH);
        AllocImage8(other, kSceneW, kSceneH);
        const double cs = std::cos(kPairAngle), sn = std::sin(kPairAngle);
        std::mt19937 rng(9);
        for (int y = 0; y < kSceneH; ++y)
            for (int x = 0; x < kSceneW; ++x) {
                const uint16_t* s = Scene().data + (size_t(y) * kSceneW + x) * 4;
                uint8_t* r = reference.data + (size_t(y) * kSceneW + x) * 4;
                for (int c = 0; c < 3; ++c)
                    r[c] = uint8_t(std::clamp(int(s[c] >> 8) + int(rng() % 21) - 10, 0, 255));
                r[3] = 255;
            }
        for (int v = 0; v < kSceneH; ++v)
            for (int u = 0; u < kSceneW; ++u) {
                const double du = u - kPairTx, dv = v - kPairTy;
                const int x = int(std::lround(du * cs + dv * sn)), y = int(std::lround(-du * sn + dv * cs));
                uint8_t* o = other.data + (size_t(v) * kSceneW + u) * 4;
                const uint8_t* r = reference.data + (size_t(std::clamp(y, 0, kSceneH - 1)) * kSceneW + std::clamp(x, 0, kSceneW - 1)) * 4;
                std::copy_n(r, 4, o);
            }
    }
};
// Built once, on first use.
const AlignPair& Pair()
{
    static AlignPair p;
    return p;
}

// Returns the worst distance between m's result and the true forward map, over x = 200, 600, …,
// 2600 and y = 200, …, 1800 (35 points). m is a row-major 2 x 3 matrix: u = m[0]x + m[1]y + m[2]
// and v = m[3]x + m[4]y + m[5]. The exact matrix {cos, -sin, 13, sin, cos, -7} scores 0.
double Residual(const double m[6])
{
    const double cs = std::cos(kPairAngle), sn = std::sin(kPairAngle);
    double worst = 0;
    for (int y = 200; y < kSceneH; y += 400)
        for (int x = 200; x < kSceneW; x += 400) {
            const double u = x * cs - y * sn + kPairTx, v = x * sn + y * cs + kPairTy;
            worst = std::max(worst, std::hypot(m[0] * x + m[1] * y + m[2] - u, m[3] * x + m[4] * y + m[5] - v));
        }
    return worst;
}

// Reuses one CShakeMap, calling SetParams before each Run. Only the last run's transform is
// scored, and -1 marks a failed last run.
void BM_ShakeMap(benchmark::State& state)
{
    Pair();
    ShakeMapParams p;
    p.reference = &Pair().reference;
    p.other = &Pair().other;
    CShakeMap map;
    int ok = 0;
    for (auto _ : state) {
        map.SetParams(&p);
        ok = map.Run();
    }
    const AlignTransform& t = map.m_transform;
    const double m[6] = {t.a, t.b, t.c, t.d, t.e, t.f};
    state.counters["residual_px"] = ok ? Residual(m) : -1;
}
BENCHMARK(BM_ShakeMap)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ZENDRA_WITH_OPENCV_VIDEO
// ECC with an affine model on the grey pictures, as cv2.findTransformECC is usually called.
void BM_OpenCV_FindTransformECC(benchmark::State& state)
{
    cv::setNumThreads(8);
    cv::Mat a(kSceneH, kSceneW, CV_8UC4, Pair().reference.data), b(kSceneH, kSceneW, CV_8UC4, Pair().other.data);
    cv::Mat ga, gb;
    cv::cvtColor(a, ga, cv::COLOR_BGRA2GRAY);
    cv::cvtColor(b, gb, cv::COLOR_BGRA2GRAY);
    cv::Mat warp;
    for (auto _ : state) {
        // Resets the guess to identity on every iteration, so each run starts from the same guess
        // rather than the previous result.
        warp = cv::Mat::eye(2, 3, CV_32F);
        // Uses the affine model, stops after 50 iterations or a change below 1e-5, and passes a
        // Gaussian filter size of 5 as the last argument.
        cv::findTransformECC(ga, gb, warp, cv::MOTION_AFFINE,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 50, 1e-5), cv::noArray(), 5);
    }
    // ECC maps template (reference) coordinates into the input (other) photo, as ours does.
    const double m[6] = {warp.at<float>(0, 0), warp.at<float>(0, 1), warp.at<float>(0, 2),
                         warp.at<float>(1, 0), warp.at<float>(1, 1), warp.at<float>(1, 2)};
    state.counters["residual_px"] = Residual(m);
}
BENCHMARK(BM_OpenCV_FindTransformECC)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
#endif

#ifdef ZENDRA_BENCH_OUTPUT_DIR
// hugin's align_image_stack as a whole process on the pair written as PPM; time only.
void BM_AlignImageStack_Process(benchmark::State& state)
{
    if (std::system("command -v align_image_stack > /dev/null 2>&1") != 0) {
        state.SkipWithError("align_image_stack not installed");
        return;
    }
    const std::string dir = ZENDRA_BENCH_OUTPUT_DIR;
    std::string inputs;
    int k = 0;
    // Writes the pair untimed as pair0.ppm and pair1.ppm. If a write fails, the benchmark returns
    // without a skip message.
    for (const ImageBuffer8* img : {&Pair().reference, &Pair().other}) {
        const std::string name = dir + "/pair" + std::to_string(k++) + ".ppm";
        if (!WritePpm8(name, *img))
            return;
        inputs += " '" + name + "'";
    }
    // Runs inside the output directory, naming its outputs with the aligned_ prefix and the
    // pair.pto project file.
    const std::string command = "cd '" + dir + "' && align_image_stack -a aligned_ -p pair.pto" + inputs + " > /dev/null 2>&1";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("align_image_stack failed");
}
BENCHMARK(BM_AlignImageStack_Process)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
#endif

// These registrations come after the content-aware, HDR, inpainting and alignment cases, so they
// run after them. Each runs with 1 and 8 helpers.
BENCHMARK(BM_Chromakey)->Arg(1)->Arg(8)->ArgName("helpers")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InOutMatting)->Arg(1)->Arg(8)->ArgName("helpers")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rotate)->Arg(1)->Arg(8)->ArgName("helpers")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarrelDistort)->Arg(1)->Arg(8)->ArgName("helpers")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShapeTransform)->Arg(1)->Arg(8)->ArgName("helpers")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeshWarp)->Arg(1)->Arg(8)->ArgName("helpers")->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ZENDRA_WITH_OPENCV
// Wraps Photo's pixels once, without copying, for every OpenCV geometry case.
const cv::Mat& PhotoMat()
{
    static cv::Mat m(kH, kW, CV_16UC4, const_cast<uint16_t*>(Photo().data));
    return m;
}

void BM_OpenCV_WarpAffineCubic(benchmark::State& state)
{
    cv::setNumThreads(int(state.range(0)));
    // The output canvas is the rotated picture's bounding box. That is 6000 cos 0.2 + 4000 sin 0.2
    // ≈ 6675 wide and 4000 cos 0.2 + 6000 sin 0.2 ≈ 5112 high, after truncation.
    const double s = std::sin(kAngle), c = std::cos(kAngle);
    const int W = int(std::fabs(kW * c) + std::fabs(kH * s)), H = int(std::fabs(kH * c) + std::fabs(kW * s));
    // Converts the angle to degrees and flips its sign, giving about -11.46°.
    cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(kW / 2.f, kH / 2.f), -kAngle * 180 / CV_PI, 1.0);
    // Moves the centre of rotation from the picture's centre to the canvas's centre: +337.5 in x
    // and +556 in y.
    m.at<double>(0, 2) += W / 2.0 - kW / 2.0;
    m.at<double>(1, 2) += H / 2.0 - kH / 2.0;
    cv::Mat out;
    cv::warpAffine(PhotoMat(), out, m, cv::Size(W, H), cv::INTER_CUBIC, cv::BORDER_CONSTANT); // untimed: the result is made before the timing
    for (auto _ : state)
        cv::warpAffine(PhotoMat(), out, m, cv::Size(W, H), cv::INTER_CUBIC, cv::BORDER_CONSTANT);
    Rate(state);
}

void BM_OpenCV_RemapLensCubic(benchmark::State& state)
{
    cv::setNumThreads(int(state.range(0)));
    cv::Mat mx(kH, kW, CV_32FC1), my(kH, kW, CV_32FC1);
    // d is the picture's diagonal, about 7211.
    const double d = std::sqrt(double(kW) * kW + double(kH) * kH);
    for (int i = 0; i < kH; ++i)
        for (int j = 0; j < kW; ++j) {
            const double u = (j - kW / 2.0) / d, v = (i - kH / 2.0) / d;
            // Offsets are divided by d and scaled by (1 + 0.3 r²) × 0.94. The centre samples at
            // 0.94 of its offset. A corner (r² = 0.25) samples at 1.075 × 0.94 ≈ 1.0105 of its
            // offset, just beyond the picture, where BORDER_CONSTANT fills.
            const double m = (1 + kLens * (u * u + v * v)) * (1 - kLens / 5) * d;
            mx.at<float>(i, j) = float(u * m + kW / 2.0);
            my.at<float>(i, j) = float(v * m + kH / 2.0);
        }
    cv::Mat out;
    cv::remap(PhotoMat(), out, mx, my, cv::INTER_CUBIC, cv::BORDER_CONSTANT); // untimed: the result is made before the timing
    for (auto _ : state)
        cv::remap(PhotoMat(), out, mx, my, cv::INTER_CUBIC, cv::BORDER_CONSTANT);
    Rate(state);
}

void BM_OpenCV_WarpPerspectiveCubic(benchmark::State& state)
{
    cv::setNumThreads(int(state.range(0)));
    const ShapeTransformParams p = TransformQuad();
    // The picture's four corners, paired in order with the quad's, so getPerspectiveTransform maps
    // the whole picture onto the quad.
    const cv::Point2f from[4] = {{0, 0}, {kW - 1.f, 0}, {0, kH - 1.f}, {kW - 1.f, kH - 1.f}};
    const cv::Point2f to[4] = {{float(p.x0), float(p.y0)}, {float(p.x1), float(p.y1)}, {float(p.x2), float(p.y2)},
                               {float(p.x3), float(p.y3)}};
    cv::Mat m = cv::getPerspectiveTransform(from, to), out;
    cv::warpPerspective(PhotoMat(), out, m, cv::Size(kW, kH), cv::INTER_CUBIC, cv::BORDER_CONSTANT); // untimed: the result is made before the timing
    for (auto _ : state)
        cv::warpPerspective(PhotoMat(), out, m, cv::Size(kW, kH), cv::INTER_CUBIC, cv::BORDER_CONSTANT);
    Rate(state);
}

void BM_OpenCV_RemapMeshCubic(benchmark::State& state)
{
    cv::setNumThreads(int(state.range(0)));
    int columns, rows;
    auto n = WarpMesh(columns, rows);
    cv::Mat mx(kH, kW, CV_32FC1), my(kH, kW, CV_32FC1);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // Bilinear weights within a 32-pixel cell. For pixel (16, 16), i = j = 0 and fx = fy =
            // 0.5; averaging the four nodes gives D = (0.15, 3.995), so it samples (16.15,
            // 19.995). Cell indices stop at rows - 2 and columns - 2, so the last rows and columns
            // extend the last cell. For example, y = 3999 uses i = 123 with fy = 63/32.
            const int i = std::min(y / kCell, rows - 2), j = std::min(x / kCell, columns - 2);
            const double fy = double(y - i * kCell) / kCell, fx = double(x - j * kCell) / kCell;
            auto at = [&](int a, int b, int k) { return n[2 * (size_t(a) * columns + b) + k]; };
            double D[2];
            for (int k = 0; k < 2; ++k)
                D[k] = (at(i, j, k) * (1 - fx) + at(i, j + 1, k) * fx) * (1 - fy) +
                       (at(i + 1, j, k) * (1 - fx) + at(i + 1, j + 1, k) * fx) * fy;
            mx.at<float>(y, x) = float(x + D[0]);
            my.at<float>(y, x) = float(y + D[1]);
        }
    cv::Mat out;
    // Both maps are built before this point, outside the timing.
    cv::remap(PhotoMat(), out, mx, my, cv::INTER_CUBIC, cv::BORDER_CONSTANT); // untimed: the result is made before the timing
    for (auto _ : state)
        cv::remap(PhotoMat(), out, mx, my, cv::INTER_CUBIC, cv::BORDER_CONSTANT);
    Rate(state);
}

// Each OpenCV comparison runs with 1 and 8 OpenCV threads.
BENCHMARK(BM_OpenCV_WarpAffineCubic)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCV_RemapLensCubic)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCV_WarpPerspectiveCubic)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCV_RemapMeshCubic)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace
