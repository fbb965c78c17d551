// Pixel throughput of the image core on a 24-megapixel photo (6000 x 4000).
#include "imaging/ColourTables.h"
#include "imaging/AlphaTables.h"
#include "imaging/ConvolutionKernel.h"
#include "imaging/Draw8.h"
#include "imaging/ImageBuffer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

namespace {

// The same 6000 x 4000 size as the other benches here; kMegapixels below is derived from it.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Built once, on the first call, and kept for the process. Each pixel's three colour bytes come
// from one 32-bit draw of a generator seeded with 1, so every run sees the same pixels. The fourth
// byte is set to 255, and the loop steps four bytes per pixel over byteSize.
const ImageBuffer8& Photo8()
{
    static ImageBuffer8 image = [] {
        ImageBuffer8 img;
        AllocImage8(img, kWidth, kHeight);
        std::mt19937 rng(1);
        for (uint32_t i = 0; i < img.byteSize; i += 4) {
            const uint32_t v = rng();
            img.data[i] = uint8_t(v);
            img.data[i + 1] = uint8_t(v >> 8);
            img.data[i + 2] = uint8_t(v >> 16);
            img.data[i + 3] = 255;
        }
        return img;
    }();
    return image;
}

// The 16-bit form of Photo8, converted once with the sRGB conversion. The gamma tables are built
// first, just as BM_ConvertImage8To16 builds them before converting.
const ImageBuffer16& Photo16()
{
    static ImageBuffer16 image = [] {
        BuildGammaTables();
        ImageBuffer16 img;
        ConvertImage8To16(img, Photo8(), kConvertSrgb);
        return img;
    }();
    return image;
}

// kIsRate makes the library divide the counter by the elapsed time. Megapixels per call times the
// iterations run therefore gives megapixels per second: 24 megapixels over 10 iterations in 2 s is
// 120 MP/s.
void SetRate(benchmark::State& state, double megapixelsPerCall)
{
    state.counters["MP/s"] = benchmark::Counter(megapixelsPerCall * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

// 6000 x 4000 / 1e6 = 24 megapixels. Every rate in this file is counted on the source picture,
// even where the output is smaller.
constexpr double kMegapixels = double(kWidth) * kHeight / 1e6;

void BM_ConvertImage8To16(benchmark::State& state)
{
    BuildGammaTables();
    const ImageBuffer8& src = Photo8();
    ImageBuffer16 dst;
    // dst is declared outside the loop and freed only once, after it.
    for (auto _ : state) {
        ConvertImage8To16(dst, src, kConvertSrgb);
        benchmark::DoNotOptimize(dst.data);
    }
    SetRate(state, kMegapixels);
    FreeImageBuffer(dst);
}

void BM_ConvertImage16To8Dithered(benchmark::State& state)
{
    const ImageBuffer16& src = Photo16();
    ImageBuffer8 dst;
    for (auto _ : state) {
        ConvertImage16To8Dithered(src, dst);
        benchmark::DoNotOptimize(dst.data);
    }
    SetRate(state, kMegapixels);
    FreeImageBuffer(dst);
}

// Display path: a quarter-size copy with 2 x 2 samples.
void BM_ResizeImage8(benchmark::State& state)
{
    const ImageBuffer8& src = Photo8();
    ImageBuffer8 dst;
    for (auto _ : state) {
        // The target is 1500 x 1000, but the rate is still counted on the 24 source megapixels.
        ResizeImage8(src, dst, kWidth / 4, kHeight / 4, 2);
        benchmark::DoNotOptimize(dst.data);
    }
    SetRate(state, kMegapixels);
    FreeImageBuffer(dst);
}

void BM_BlurImage8(benchmark::State& state)
{
    const ImageBuffer8& src = Photo8();
    ImageBuffer8 dst;
    // The radius comes from the registration below, which runs the bench with 2 and with 8.
    const int radius = int(state.range(0));
    for (auto _ : state) {
        BlurImage8(src, dst, radius);
        benchmark::DoNotOptimize(dst.data);
    }
    SetRate(state, kMegapixels);
    FreeImageBuffer(dst);
}

// The JPEG optimiser's 5 x 5 smoothing kernel.
void BM_ConvolutionKernel5x5(benchmark::State& state)
{
    static const int32_t weights[25] = {1, 2, 2, 2, 1, 2, 4, 4, 4, 2, 2, 4, 8, 4, 2,
                                        2, 4, 4, 4, 2, 1, 2, 2, 2, 1};
    // 68 is the sum of the 25 weights, row by row 8 + 16 + 20 + 16 + 8.
    const ConvolutionKernel kernel{weights, 68, 5, 5, 2, 2};
    const ImageBuffer8& src = Photo8();
    ImageBuffer8 dst;
    // Unlike the other benches, the destination is allocated at full size once, before the loop.
    AllocImage8(dst, kWidth, kHeight);
    for (auto _ : state) {
        kernel.ApplyImage8(src, dst);
        benchmark::DoNotOptimize(dst.data);
    }
    SetRate(state, kMegapixels);
    FreeImageBuffer(dst);
}

} // namespace

// What an item list's frame blits: 158 cell pictures of 100 x 75 (opaque, drawn at opacity 200)
// into a 1920 x 1080 image, and the same number of 200 x 180 frames with a soft alpha edge.
void BM_BlendImage8Cells(benchmark::State& state)
{
    BuildAlphaTables();
    ImageBuffer8 target{}, picture{}, frame{};
    AllocImage8(target, 1920, 1080);
    AllocImage8(picture, 100, 75);
    AllocImage8(frame, 200, 180);
    std::mt19937 rng(3);
    for (uint32_t i = 0; i < target.byteSize; ++i)
        target.data[i] = uint8_t(rng());
    for (uint32_t i = 0; i < picture.byteSize; ++i)
        picture.data[i] = (i & 3) == 3 ? 255 : uint8_t(rng());
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 200; ++x) {
            uint8_t* p = frame.data + (size_t(y) * 200 + x) * 4;
            // edge is the distance to the nearest border. Within 8 pixels of it, alpha falls from
            // 255 at the border by 30 per step, reaching 45 at edge 7; inside that band the frame
            // is fully transparent.
            const int edge = std::min({x, y, 199 - x, 179 - y});
            p[0] = p[1] = p[2] = 90;
            p[3] = uint8_t(edge < 8 ? 255 - edge * 30 : 0);
        }
    for (auto _ : state) {
        for (int i = 0; i < 158; ++i) {
            // Nine columns 210 apart and five rows 200 apart give 45 places, so the 158 cells
            // reuse them. The furthest frame ends at 1880 x 980, and the picture, offset by 50 and
            // 40, lies within its frame, so every blit stays inside 1920 x 1080.
            const int x = (i % 9) * 210, y = (i / 9) % 5 * 200;
            BlendImage8(target, frame, x, y, false, 256);
            BlendImage8(target, picture, x + 50, y + 40, false, 200);
        }
        // Makes the blended writes count as observed, so the loop is not optimised away.
        benchmark::ClobberMemory();
    }
    FreeImageBuffer(target);
    FreeImageBuffer(picture);
    FreeImageBuffer(frame);
}

BENCHMARK(BM_ConvertImage8To16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendImage8Cells)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertImage16To8Dithered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeImage8)->Unit(benchmark::kMillisecond);
// Two cases: radius 2 and radius 8.
BENCHMARK(BM_BlurImage8)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvolutionKernel5x5)->Unit(benchmark::kMillisecond);
