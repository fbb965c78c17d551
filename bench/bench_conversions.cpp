// Whole-picture loops that used to run on the caller alone, on a 24-megapixel photo with 0 and 8
// helper threads: the colour conversions (each beside a memcpy of the bytes it writes, by row
// ranges on the same helpers; destinations reused, so both run on warm memory; ratio =
// conversion / memcpy), brightness and
// contrast, automatic levels, nearest resize, the 5 x 5 kernel.
#include "algorithms/AlgorithmThread.h"
#include "algorithms/AutoLevel.h"
#include "algorithms/ImageSize.h"
#include "algorithms/ToneAdjust.h"
#include "imaging/ColourTables.h"
#include "imaging/ConvolutionKernel.h"
#include "imaging/RowRanges.h"

#include "bench/BenchHelpers.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
using Clock = std::chrono::steady_clock;

struct Pictures {
    ImageBuffer8 photo8{}, out8{};
    ImageBuffer16 photo16{}, out16{};
    ImageBuffer16 edited16{}; // photo16 brightened: values between the 8-bit levels
    Pictures()
    {
        BuildGammaTables();
        AllocImage8(photo8, kWidth, kHeight);
        AllocImage8(out8, kWidth, kHeight);
        AllocImage16(out16, kWidth, kHeight);
        std::mt19937 rng(1);
        // Smooth gradients with grain: the dither has real errors to spread.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* p = photo8.data + (size_t(y) * kWidth + x) * 4;
                const uint32_t n = rng();
                p[0] = uint8_t((x / 24 + (n & 7)) & 255);
                p[1] = uint8_t((y / 16 + ((n >> 3) & 7)) & 255);
                p[2] = uint8_t(((x + y) / 40 + ((n >> 6) & 7)) & 255);
                p[3] = 255;
            }
        ConvertImage8To16(photo16, photo8, kConvertSrgb);
        CopyImage16(edited16, photo16);
        for (size_t i = 0; i < edited16.pixelCount * 4; ++i)
            if (i % 4 != 3)
                edited16.data[i] = uint16_t(std::min<uint32_t>(65535, edited16.data[i] * 107u / 100u + 37u));
        std::memset(out8.data, 1, out8.byteSize);
        std::memset(out16.data, 1, size_t(out16.pixelCount) * 8);
    }
};

Pictures& Data()
{
    static Pictures p;
    return p;
}

// The memcpy beside a conversion runs on as many threads as the conversion may use: row
// ranges on the same helpers (the caller alone with 0 helpers).
void CopyOnHelpers(void* to, const void* from, size_t bytes)
{
    const size_t rowBytes = bytes / kHeight;
    RunRowRanges(kHeight, int64_t(rowBytes), [&](int first, int end) {
        const size_t last = end == kHeight ? bytes : size_t(end) * rowBytes;
        std::memcpy(static_cast<char*>(to) + size_t(first) * rowBytes,
                    static_cast<const char*>(from) + size_t(first) * rowBytes, last - size_t(first) * rowBytes);
        return true;
    });
}

template <class Convert>
void PairWithMemcpy(benchmark::State& state, void* to, const void* from, size_t bytes, Convert&& convert)
{
    UseHelpers(int(state.range(0)));
    double ours = 0, copy = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!convert())
            state.SkipWithError("conversion failed");
        const auto t1 = Clock::now();
        CopyOnHelpers(to, from, bytes);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        copy += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["ms"] = 1000 * ours / state.iterations();
    state.counters["memcpy_ms"] = 1000 * copy / state.iterations();
    state.counters["ratio"] = ours / copy;
}

// Argument: helper threads.
void BM_Convert8To16(benchmark::State& state)
{
    Pictures& d = Data();
    static std::vector<uint8_t> scratch(size_t(kWidth) * kHeight * 8);
    PairWithMemcpy(state, d.out16.data, scratch.data(), scratch.size(),
                   [&] { return ConvertPixels8To16(d.photo8, d.out16) == 1; });
}

void BM_Convert8To16Linear(benchmark::State& state)
{
    Pictures& d = Data();
    static std::vector<uint8_t> scratch(size_t(kWidth) * kHeight * 8);
    PairWithMemcpy(state, d.out16.data, scratch.data(), scratch.size(),
                   [&] { return ConvertPixels8To16Linear(d.photo8, d.out16) == 1; });
}

// Arguments: the dither's threads (its strips, on threads of its own; 0 lets the machine decide,
// as a save does) and the memcpy's helpers; the picture: 0 edited (every pixel spreads an error),
// 1 as opened from 8 bits (no pixel does).
void BM_Convert16To8Dithered(benchmark::State& state)
{
    Pictures& d = Data();
    const ImageBuffer16& picture = state.range(1) ? d.photo16 : d.edited16;
    static std::vector<uint8_t> scratch(size_t(kWidth) * kHeight * 4);
    // The dithered conversion allocates its destination; keep one and let it be reused.
    static ImageBuffer8 out{};
    const int threads = int(state.range(0));
    const size_t rowValues = size_t(kWidth) * 4;
    PairWithMemcpy(state, d.out8.data, scratch.data(), scratch.size(), [&] {
        return DitherRows16To8(kWidth, kHeight, out, [&](int y, uint16_t*) -> const uint16_t* {
            return picture.data + size_t(y) * rowValues;
        }, nullptr, threads) == 1;
    });
}

// The bound of the dithered conversion's pass: the same 16-to-8 conversion (primaries and the
// encoding table, each pixel on its own) without the error diffusion that orders every pixel
// after its neighbours above and to the left, on the same helpers, beside the same memcpy.
void BM_Convert16To8Undithered(benchmark::State& state)
{
    Pictures& d = Data();
    static std::vector<uint8_t> scratch(size_t(kWidth) * kHeight * 4);
    static ImageBuffer8 out{};
    if (!out.data && !AllocImage8(out, kWidth, kHeight)) {
        state.SkipWithError("no memory");
        return;
    }
    PairWithMemcpy(state, d.out8.data, scratch.data(), scratch.size(),
                   [&] { return ConvertPixels16To8(d.photo16, out) == 1; });
}

void Rate(benchmark::State& state)
{
    state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight / 1e6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

void BM_BrightnessContrast(benchmark::State& state)
{
    Pictures& d = Data();
    UseHelpers(int(state.range(0)));
    BrightnessContrastParams p;
    p.brightness = 30;
    p.contrast = 20;
    CBrightnessContrast bc;
    bc.SetSource(&d.photo16);
    bc.SetDestination(&d.out16);
    bc.SetParams(&p);
    for (auto _ : state)
        if (bc.Run() != 1)
            state.SkipWithError("failed");
    Rate(state);
}

void BM_AutoLevel(benchmark::State& state)
{
    Pictures& d = Data();
    UseHelpers(int(state.range(0)));
    for (auto _ : state)
        if (AutoLevel(2.0, d.photo16, d.out16) != 1)
            state.SkipWithError("failed");
    Rate(state);
}

void BM_ResizeNearest(benchmark::State& state)
{
    Pictures& d = Data();
    UseHelpers(int(state.range(0)));
    static ImageBuffer16 out{};
    for (auto _ : state) {
        CImageSize is;
        if (is.ResizeNearest(d.photo16, out, kWidth * 3 / 4, kHeight * 3 / 4) != 1)
            state.SkipWithError("failed");
    }
    Rate(state);
}

void BM_Kernel5x5(benchmark::State& state)
{
    static const int32_t weights[25] = { 1, 2, 2, 2, 1, 2, 4, 4, 4, 2, 2, 4, 8, 4, 2, 2, 4, 4, 4, 2, 1, 2, 2, 2, 1 };
    const ConvolutionKernel kernel{ weights, 68, 5, 5, 2, 2 };
    Pictures& d = Data();
    UseHelpers(int(state.range(0)));
    for (auto _ : state)
        if (kernel.ApplyImage8(d.photo8, d.out8) != 1)
            state.SkipWithError("failed");
    Rate(state);
}

} // namespace

BENCHMARK(BM_Convert8To16)->Arg(0)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Convert8To16Linear)->Arg(0)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Convert16To8Dithered)->ArgsProduct({{0, 1, 2, 4}, {0, 1}})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Convert16To8Undithered)->Arg(0)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BrightnessContrast)->Arg(0)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutoLevel)->Arg(0)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeNearest)->Arg(0)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kernel5x5)->Arg(0)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
