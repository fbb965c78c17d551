// Throughput of the Gaussian blur and the resizers on a 24-megapixel 16-bit picture, over 1 to 8
// helper threads. Built with ZENDRA_WITH_OPENCV (the separately configured zendra_bench_opencv
// target), the same operations of OpenCV run on the same BGRA picture for comparison.
#include "algorithms/AlgorithmThread.h"
#include "algorithms/GaussBlur.h"
#include "algorithms/ImageSize.h"

#include "bench/BenchHelpers.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#ifdef ZENDRA_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A photo-like picture: smooth gradients with fine noise, so no path is all zeros.
const ImageBuffer16& Picture()
{
    static ImageBuffer16 image = [] {
        ImageBuffer16 img{};
        AllocImage16(img, kWidth, kHeight);
        std::mt19937 rng(1);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint16_t* p = img.data + (static_cast<size_t>(y) * kWidth + x) * 4;
                const uint32_t n = rng();
                p[0] = static_cast<uint16_t>((x * 10 + (n & 0x3FF)) & 0xFFFF);
                p[1] = static_cast<uint16_t>((y * 15 + ((n >> 10) & 0x3FF)) & 0xFFFF);
                p[2] = static_cast<uint16_t>(((x + y) * 6 + ((n >> 20) & 0x3FF)) & 0xFFFF);
                p[3] = 0xFFFF;
            }
        return img;
    }();
    return image;
}

void Megapixels(benchmark::State& state, int64_t pixelsPerRun)
{
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(pixelsPerRun) / 1e6 * state.iterations(),
                                                benchmark::Counter::kIsRate);
}

// Arguments: sigma, helper threads.
void BM_GaussBlur(benchmark::State& state)
{
    UseHelpers(static_cast<int>(state.range(1)));
    Picture(); // made once, outside the timing
    ImageBuffer16 out{};
    CGaussBlur blur;
    // Up to sigma 2.5 a separable Gaussian on the whole picture, above it block means, the
    // Gaussian at the reduced sigma and a bilinear enlargement (BM_OpenCvGaussianBlur does the
    // same). One untimed run first, as there: the result picture's first writes are not the
    // blur's cost.
    blur.BlurImage16(static_cast<double>(state.range(0)), Picture(), out);
    for (auto _ : state)
        benchmark::DoNotOptimize(blur.BlurImage16(static_cast<double>(state.range(0)), Picture(), out));
    Megapixels(state, static_cast<int64_t>(kWidth) * kHeight);
    FreeImageBuffer(out);
}
BENCHMARK(BM_GaussBlur)
    ->ArgsProduct({{2, 10, 30}, {1, 2, 4, 8}})
    ->ArgNames({"sigma", "helpers"})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime() // CPU column: all threads, less sensitive to a loaded machine
    ->UseRealTime();

enum Kind { Cubic = 0, Area = 1 };

// Arguments: kind, target percent (50 or 200), helper threads.
void BM_Resize(benchmark::State& state)
{
    UseHelpers(static_cast<int>(state.range(2)));
    Picture();
    const int w = static_cast<int>(kWidth * state.range(1) / 100), h = static_cast<int>(kHeight * state.range(1) / 100);
    // Cubic against INTER_CUBIC, area means against INTER_AREA (BM_OpenCvResize), both into a
    // result picture made and filled by one untimed run, as a caller resizing repeatedly into the
    // same picture has it; a first run would otherwise time the kernel handing out 96 to 384 MB
    // of fresh pages.
    ImageBuffer16 out{};
    AllocImage16(out, w, h);
    CImageSize is;
    if (state.range(0) == Cubic)
        is.ResizeCubic(Picture(), out, w, h, 0.33f, 0.73f);
    else
        is.AreaAverage(Picture(), out, w, h);
    for (auto _ : state) {
        if (state.range(0) == Cubic)
            benchmark::DoNotOptimize(is.ResizeCubic(Picture(), out, w, h, 0.33f, 0.73f));
        else
            benchmark::DoNotOptimize(is.AreaAverage(Picture(), out, w, h));
    }
    Megapixels(state, static_cast<int64_t>(kWidth) * kHeight);
    FreeImageBuffer(out);
}
BENCHMARK(BM_Resize)
    ->ArgsProduct({{Cubic, Area}, {50, 200}, {1, 2, 4, 8}})
    ->ArgNames({"area", "percent", "helpers"})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime() // CPU column: all threads, less sensitive to a loaded machine
    ->UseRealTime();

#ifdef ZENDRA_WITH_OPENCV
const cv::Mat& PictureMat()
{
    static cv::Mat m(kHeight, kWidth, CV_16UC4, const_cast<uint16_t*>(Picture().data));
    return m;
}

// Arguments: sigma, OpenCV threads. The same method as BM_GaussBlur at each sigma: up to 2.5 both
// run a separable Gaussian on the whole picture; above it both take block means by our reduction
// factor (INTER_AREA), the Gaussian at sigma / factor, and a bilinear enlargement back. Both write
// into result pictures made and written once before the timing; both count every thread's CPU.
void BM_OpenCvGaussianBlur(benchmark::State& state)
{
    cv::setNumThreads(static_cast<int>(state.range(1)));
    PictureMat();
    const double sigma = static_cast<double>(state.range(0));
    const int b = GaussReduction(sigma);
    cv::Mat reduced(kHeight / b, kWidth / b, CV_16UC4, cv::Scalar::all(0));
    cv::Mat blurred(kHeight / b, kWidth / b, CV_16UC4, cv::Scalar::all(0));
    cv::Mat out(kHeight, kWidth, CV_16UC4, cv::Scalar::all(0));
    auto run = [&] {
        if (b == 1) {
            cv::GaussianBlur(PictureMat(), out, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
            return;
        }
        cv::resize(PictureMat(), reduced, reduced.size(), 0, 0, cv::INTER_AREA);
        cv::GaussianBlur(reduced, blurred, cv::Size(0, 0), sigma / b, sigma / b, cv::BORDER_REPLICATE);
        cv::resize(blurred, out, out.size(), 0, 0, cv::INTER_LINEAR);
    };
    run(); // untimed, as ours: OpenCV's own buffers are made by then
    for (auto _ : state)
        run();
    benchmark::DoNotOptimize(out.data);
    state.counters["factor"] = b;
    Megapixels(state, static_cast<int64_t>(kWidth) * kHeight);
}
BENCHMARK(BM_OpenCvGaussianBlur)
    ->ArgsProduct({{2, 10, 30}, {1, 8}})
    ->ArgNames({"sigma", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// BM_Resize's work with OpenCV: INTER_CUBIC or INTER_AREA into a result made and written once
// before the timing.
void BM_OpenCvResize(benchmark::State& state)
{
    cv::setNumThreads(static_cast<int>(state.range(2)));
    PictureMat();
    const int w = static_cast<int>(kWidth * state.range(1) / 100), h = static_cast<int>(kHeight * state.range(1) / 100);
    cv::Mat out(h, w, CV_16UC4, cv::Scalar::all(0)); // made outside the timing, as ours
    cv::resize(PictureMat(), out, cv::Size(w, h), 0, 0, state.range(0) == Cubic ? cv::INTER_CUBIC : cv::INTER_AREA);
    for (auto _ : state)
        cv::resize(PictureMat(), out, cv::Size(w, h), 0, 0, state.range(0) == Cubic ? cv::INTER_CUBIC : cv::INTER_AREA);
    Megapixels(state, static_cast<int64_t>(kWidth) * kHeight);
}
BENCHMARK(BM_OpenCvResize)
    ->ArgsProduct({{Cubic, Area}, {50, 200}, {1, 8}})
    ->ArgNames({"area", "percent", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
#endif

} // namespace
