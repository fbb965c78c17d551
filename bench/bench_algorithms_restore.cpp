// The restoration and frequency filters: the transforms beside FFTW (when built with
// ZENDRA_BENCH_FFTW), noise reduction on a noisy 24-megapixel photo beside OpenCV's
// fastNlMeansDenoisingColored (run as a whole python3 process on the same picture, skipped when
// python3 with cv2 is missing), megapixels per second of the other filters at 1 and 8 helpers,
// and the JPEG size search beside a plain quality bisection with libjpeg.
#include "algorithms/AlgorithmThread.h"
#include "algorithms/Defog.h"
#include "algorithms/Descreen.h"
#include "algorithms/ImageSize.h"
#include "algorithms/IterAntiBlur.h"
#include "algorithms/JpegOptimize.h"
#include "algorithms/LensBlur.h"
#include "algorithms/NoiseReduction.h"
#include "algorithms/PixelAccess.h"
#include "algorithms/PurpleFringe.h"
#include "algorithms/SkinClean.h"
#include "algorithms/Transforms.h"
#include "algorithms/X3Enlarge.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/JpegWriter.h"

#include "bench/BenchHelpers.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#ifdef ZENDRA_BENCH_FFTW
#include <fftw3.h>
#endif

namespace {

// 6000 x 4000 is 24,000,000 pixels, the picture size that Photo16, Noisy24 and Photo8 all build,
// and the pixel count per run that BM_NoiseReduction24MP reports.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

void Megapixels(benchmark::State& state, int64_t pixelsPerRun)
{
    // The counter holds the megapixels processed over all iterations, and kIsRate makes the
    // library divide it by the measured time. For example, 24e6 pixels over 1 iteration taking 0.5
    // s reports 48 MP/s.
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(pixelsPerRun) / 1e6 * state.iterations(),
                                                benchmark::Counter::kIsRate);
}

// A clean photo-like 8-bit picture: gradients, discs and stripes of several sizes, soft texture.
ImageBuffer8 CleanPhoto8(int w, int h)
{
    ImageBuffer8 img{};
    AllocImage8(img, w, h);
    // Fixed seeds (3 here, 9 in AddNoise8) make every process build the same picture, so PSNR
    // figures can be compared between runs.
    std::mt19937 rng(3);
    struct Disc { int x, y, r; uint8_t c[3]; };
    std::vector<Disc> discs;
    // Each of the 60 discs gets a centre anywhere in the picture, a radius from 20 to 19 + h/8
    // (20..519 at h = 4000) and a random colour, drawn in that order.
    for (int i = 0; i < 60; ++i)
        discs.push_back({static_cast<int>(rng() % w), static_cast<int>(rng() % h), static_cast<int>(20 + rng() % (h / 8)),
                         {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())}});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Pixels are 4 bytes each, row after row with no padding; the fourth byte is set
            // opaque below.
            uint8_t* p = img.data + (static_cast<size_t>(y) * w + x) * 4;
            // The base gradients span channel 0 from 40 to 189 across the width, channel 1 from 60
            // to 179 down the height, and channel 2 from 90 to 149 along the diagonal. Integer
            // division keeps each channel below its top step.
            int c[3] = {40 + 150 * x / w, 60 + 120 * y / h, 90 + 60 * (x + y) / (w + h)};
            // Every disc that covers the pixel pulls the colour two thirds of the way toward its
            // own colour. Later discs pull last, so they dominate where discs overlap; for example
            // 100 under a disc of 250 becomes (100 + 500) / 3 = 200.
            for (const Disc& d : discs)
                if ((x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) < d.r * d.r)
                    for (int k = 0; k < 3; ++k)
                        c[k] = (c[k] + 2 * d.c[k]) / 3;
            // The ripple is a product of sine and cosine scaled by 6 and truncated toward zero, so
            // it stays within -6..6.
            const int texture = static_cast<int>(6 * std::sin(x * 0.05) * std::cos(y * 0.07));
            for (int k = 0; k < 3; ++k)
                p[k] = static_cast<uint8_t>(std::clamp(c[k] + texture, 0, 255));
            p[3] = 255;
        }
    return img;
}

ImageBuffer8 AddNoise8(const ImageBuffer8& clean, double sigma)
{
    ImageBuffer8 out{};
    // The copy keeps alpha, and only the three colour channels get noise. Values are rounded and
    // clamped, so 253 + 4.6 gives 255.
    CopyImage8(out, clean);
    std::mt19937 rng(9);
    std::normal_distribution<double> n(0, sigma);
    // Channels draw from the one generator in pixel, then channel order, so changing the loop
    // order changes the noise.
    for (size_t i = 0; i < clean.pixelCount; ++i)
        for (int c = 0; c < 3; ++c)
            out.data[i * 4 + c] = static_cast<uint8_t>(std::clamp(std::lround(clean.data[i * 4 + c] + n(rng)), 0L, 255L));
    return out;
}

// This is the PSNR over the three colour channels only: 10 * log10(255^2 / mse). For example, mse
// 100 gives about 28.1 dB. Equal pictures give mse 0 and are reported as 99 rather than infinity.
// b must hold at least a's pixel count, since a's count drives both.
double Psnr8(const ImageBuffer8& a, const ImageBuffer8& b)
{
    double se = 0;
    for (size_t i = 0; i < a.pixelCount; ++i)
        for (int c = 0; c < 3; ++c) {
            const double d = double(a.data[i * 4 + c]) - b.data[i * 4 + c];
            se += d * d;
        }
    const double mse = se / (3.0 * a.pixelCount);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

const ImageBuffer16& Photo16()
{
    // The function-local static builds the picture once, on the first call. The gamma tables are
    // built before the sRGB conversion, and the 8-bit intermediates are freed; the 16-bit result
    // lives for the whole process and is shared by every filter case.
    static ImageBuffer16 img = [] {
        BuildGammaTables();
        ImageBuffer8 p8 = CleanPhoto8(kWidth, kHeight);
        ImageBuffer8 noisy = AddNoise8(p8, 4);
        ImageBuffer16 out{};
        ConvertImage8To16(out, noisy, kConvertSrgb);
        FreeImageBuffer(p8);
        FreeImageBuffer(noisy);
        return out;
    }();
    return img;
}

// ---- transforms -------------------------------------------------------------------------

// Argument: 0 own, 1 FFTW. 128 x 128 forward and inverse Fourier transforms (camera-shake tiles).
void BM_Fft2D128(benchmark::State& state)
{
    // Both arms transform the same 128 x 128 block of integers 0..255 from seed 1.
    std::vector<double> data(128 * 128);
    std::mt19937 rng(1);
    for (double& v : data)
        v = rng() % 256;
    if (state.range(0) == 0) {
        SquareTransform t;
        // The argument goes with the side as a power of two: 7 for 128 here, 8 for 256 in
        // BM_Dct2D256.
        t.Allocate(7);
        std::vector<Complex> spectrum(128 * 128);
        for (auto _ : state) {
            // The input is copied back in every iteration because the inverse transform writes
            // into t.Data(). The FFTW arm copies too, so both times include the copy.
            std::copy(data.begin(), data.end(), t.Data());
            t.Fft2D(spectrum.data());
            t.InverseFft2D(spectrum.data());
            // Keeping one element alive stops the compiler from dropping the transforms.
            benchmark::DoNotOptimize(t.Data()[5]);
        }
        return;
    }
#ifdef ZENDRA_BENCH_FFTW
    fftw_complex* buf = fftw_alloc_complex(128 * 128);
    // FFTW_MEASURE planning overwrites the buffer and runs before the loop. That is why the loop
    // refills the buffer, and why planning time is not in the figure.
    fftw_plan fwd = fftw_plan_dft_2d(128, 128, buf, buf, FFTW_FORWARD, FFTW_MEASURE);
    fftw_plan inv = fftw_plan_dft_2d(128, 128, buf, buf, FFTW_BACKWARD, FFTW_MEASURE);
    for (auto _ : state) {
        for (int i = 0; i < 128 * 128; ++i)
            buf[i][0] = data[i], buf[i][1] = 0;
        fftw_execute(fwd);
        fftw_execute(inv);
        benchmark::DoNotOptimize(buf[5][0]);
    }
    fftw_destroy_plan(fwd);
    fftw_destroy_plan(inv);
    fftw_free(buf);
#else
    // Without the FFTW build, the fftw:1 case reports an error instead of a time.
    state.SkipWithError("built without FFTW");
#endif
}
BENCHMARK(BM_Fft2D128)->Arg(0)->Arg(1)->ArgNames({"fftw"})->Unit(benchmark::kMicrosecond);

// Argument: 0 own, 1 FFTW. 256 x 256 forward and inverse cosine transforms (descreen tiles).
void BM_Dct2D256(benchmark::State& state)
{
    std::vector<double> data(256 * 256);
    std::mt19937 rng(2);
    for (double& v : data)
        v = rng() % 256;
    if (state.range(0) == 0) {
        SquareTransform t;
        t.Allocate(8);
        for (auto _ : state) {
            std::copy(data.begin(), data.end(), t.Data());
            // The forward and then the inverse, the same pair that the FFTW arm below makes with
            // REDFT10 and REDFT01.
            t.Dct2D(true);
            t.Dct2D(false);
            benchmark::DoNotOptimize(t.Data()[5]);
        }
        return;
    }
#ifdef ZENDRA_BENCH_FFTW
    double* buf = fftw_alloc_real(256 * 256);
    // REDFT10 is FFTW's DCT-II and REDFT01 its DCT-III, the unnormalised inverse.
    fftw_plan fwd = fftw_plan_r2r_2d(256, 256, buf, buf, FFTW_REDFT10, FFTW_REDFT10, FFTW_MEASURE);
    fftw_plan inv = fftw_plan_r2r_2d(256, 256, buf, buf, FFTW_REDFT01, FFTW_REDFT01, FFTW_MEASURE);
    for (auto _ : state) {
        std::copy(data.begin(), data.end(), buf);
        fftw_execute(fwd);
        fftw_execute(inv);
        benchmark::DoNotOptimize(buf[5]);
    }
    fftw_destroy_plan(fwd);
    fftw_destroy_plan(inv);
    fftw_free(buf);
#else
    state.SkipWithError("built without FFTW");
#endif
}
BENCHMARK(BM_Dct2D256)->Arg(0)->Arg(1)->ArgNames({"fftw"})->Unit(benchmark::kMicrosecond);

// ---- noise reduction against OpenCV ----------------------------------------------------------

struct NoisePair {
    // The 8-bit pictures stay in memory for PSNR, and the paths point to raw copies of them that
    // the python script reads.
    ImageBuffer8 clean{}, noisy{};
    std::string cleanPath, noisyPath;
};

// Raw files: u32 width, u32 height, then B, G, R bytes.
void WriteRaw(const ImageBuffer8& img, const std::string& path)
{
    // The header writes the two uint32 values in host byte order. Each row then keeps 3 of the 4
    // bytes per pixel, dropping alpha, so 6000 x 4000 gives 8 + 72,000,000 bytes.
    std::ofstream f(path, std::ios::binary);
    const uint32_t w = static_cast<uint32_t>(img.width), h = static_cast<uint32_t>(img.height);
    f.write(reinterpret_cast<const char*>(&w), 4);
    f.write(reinterpret_cast<const char*>(&h), 4);
    std::vector<char> row(static_cast<size_t>(w) * 3);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                row[x * 3 + c] = static_cast<char>(img.data[(static_cast<size_t>(y) * w + x) * 4 + c]);
        f.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
}

const NoisePair& Noisy24()
{
    // Built once per process with noise sigma 10. The raw files go to TMPDIR, or /tmp when TMPDIR
    // is unset, and are rewritten at every process start. Both noise cases share this pair, so
    // OpenCV denoises exactly the picture that our filter does.
    static NoisePair pair = [] {
        BuildGammaTables();
        NoisePair p;
        p.clean = CleanPhoto8(kWidth, kHeight);
        p.noisy = AddNoise8(p.clean, 10);
        const char* tmp = std::getenv("TMPDIR");
        const std::string dir = tmp ? tmp : "/tmp";
        p.cleanPath = dir + "/zd_nr_clean.raw";
        p.noisyPath = dir + "/zd_nr_noisy.raw";
        WriteRaw(p.clean, p.cleanPath);
        WriteRaw(p.noisy, p.noisyPath);
        return p;
    }();
    return pair;
}

// Arguments: helper threads. Strength 50, normal style, chroma pass on (the dialog's defaults).
void BM_NoiseReduction24MP(benchmark::State& state)
{
    // The helper count comes from the argument and is set before any work.
    UseHelpers(static_cast<int>(state.range(0)));
    const NoisePair& p = Noisy24();
    ImageBuffer16 src{}, dst{};
    // The conversion happens outside the timed loop; src and dst are reused by every run.
    ConvertImage8To16(src, p.noisy, kConvertSrgb);
    NoiseReductionParams params;
    params.strength = 50;
    params.chromaPass = 1;
    params.style = 1;
    // One untimed run, as every case: the result's first writes are not the work.
    {
        CNoiseReduction nr;
        nr.SetSource(&src);
        nr.SetDestination(&dst);
        nr.SetParams(&params);
        nr.Run();
    }
    for (auto _ : state) {
        // A fresh filter object each iteration means no state carries over between runs; only dst
        // is reused.
        CNoiseReduction nr;
        nr.SetSource(&src);
        nr.SetDestination(&dst);
        nr.SetParams(&params);
        benchmark::DoNotOptimize(nr.Run());
    }
    ImageBuffer8 out{};
    // PSNR is taken from dst after the last run. With sigma 10 the noisy input has mse near 100,
    // about 28 dB, so PSNR_gain shows what the filter adds above that.
    ConvertImage16To8(dst, out);
    const double before = Psnr8(p.noisy, p.clean), after = Psnr8(out, p.clean);
    state.counters["PSNR_in"] = before;
    state.counters["PSNR_out"] = after;
    state.counters["PSNR_gain"] = after - before;
    Megapixels(state, static_cast<int64_t>(kWidth) * kHeight);
    FreeImageBuffer(out);
    FreeImageBuffer(src);
    FreeImageBuffer(dst);
}
// One iteration per helper count. Real time is used because the helpers' work on other threads is
// what counts.
BENCHMARK(BM_NoiseReduction24MP)->Arg(1)->Arg(8)->ArgNames({"helpers"})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// OpenCV's fastNlMeansDenoisingColored with its defaults on the same noisy picture, as a whole
// python3 process (timed inside and as a process); the PSNR is measured here.
void BM_NoiseReductionOpenCV24MP(benchmark::State& state)
{
    const NoisePair& p = Noisy24();
    std::string script = __FILE__; // the script lies beside this file
    // The path keeps everything up to and including the last '/' of __FILE__. With no slash, npos
    // + 1 is 0, and the script name is then taken relative to the working directory.
    script = script.substr(0, script.find_last_of('/') + 1) + "nr_opencv_compare.py";
    const std::string outPath = p.noisyPath + ".cv";
    const std::string timePath = p.noisyPath + ".time";
    const std::string cmd = "/usr/bin/python3 " + script + " " + p.noisyPath + " " + outPath + " " + timePath + " 2>/dev/null";
    // Probing for cv2 first turns a missing module into a skip rather than a failed run.
    if (std::system("/usr/bin/python3 -c 'import cv2' 2>/dev/null") != 0) {
        state.SkipWithError("python3 with cv2 is missing");
        return;
    }
    // Each iteration times a whole process, interpreter start and file reads included. The denoise
    // time alone comes back through timePath.
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("the OpenCV script failed");
            return;
        }
    std::ifstream f(outPath, std::ios::binary);
    uint32_t w = 0, h = 0;
    // The script's output uses WriteRaw's layout, with an 8-byte header and then 3 bytes a pixel,
    // which are spread back into 4-byte pixels.
    f.read(reinterpret_cast<char*>(&w), 4);
    f.read(reinterpret_cast<char*>(&h), 4);
    ImageBuffer8 out{};
    AllocImage8(out, static_cast<int>(w), static_cast<int>(h));
    std::vector<char> row(static_cast<size_t>(w) * 3);
    for (uint32_t y = 0; y < h; ++y) {
        f.read(row.data(), static_cast<std::streamsize>(row.size()));
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                out.data[(static_cast<size_t>(y) * w + x) * 4 + c] = static_cast<uint8_t>(row[x * 3 + c]);
    }
    // inside stays 0 when the time file is missing or unreadable.
    double inside = 0;
    std::ifstream t(timePath);
    t >> inside;
    // Psnr8 walks out's pixel count, so the script must write a picture the size of the input.
    const double before = Psnr8(p.noisy, p.clean), after = Psnr8(out, p.clean);
    state.counters["PSNR_in"] = before;
    state.counters["PSNR_out"] = after;
    state.counters["PSNR_gain"] = after - before;
    state.counters["denoise_s"] = inside;
    FreeImageBuffer(out);
}
BENCHMARK(BM_NoiseReductionOpenCV24MP)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the other filters, megapixels per second at 1 and 8 helpers ------------------------------

template <class Algo, class Params>
void RunFilter(benchmark::State& state, const Params& params)
{
    UseHelpers(static_cast<int>(state.range(0)));
    const ImageBuffer16& src = Photo16();
    ImageBuffer16 dst{};
    // One untimed run at every helper count (the single-run cases too): the result's first
    // writes are not the filter's cost.
    auto once = [&] {
        Algo a;
        // SetSource takes a non-const pointer, but Photo16 is shared by every filter case, so the
        // filters must leave it unchanged.
        a.SetSource(const_cast<ImageBuffer16*>(&src));
        a.SetDestination(&dst);
        a.SetParams(&params);
        return a.Run();
    };
    once();
    for (auto _ : state) {
        // Each timed run builds its own object, exactly as the untimed run does; dst is kept
        // across runs.
        Algo a;
        a.SetSource(const_cast<ImageBuffer16*>(&src));
        a.SetDestination(&dst);
        a.SetParams(&params);
        benchmark::DoNotOptimize(a.Run());
    }
    // 6000 x 4000 pixels per run, so MP/s compares directly across filters and helper counts.
    Megapixels(state, static_cast<int64_t>(src.width) * src.height);
    FreeImageBuffer(dst);
}

void BM_Defog(benchmark::State& state)
{
    DefogParams p;
    // Only the amount is set; the rest keeps DefogParams' defaults.
    p.amount = 50;
    RunFilter<CDefog>(state, p);
}

void BM_Descreen(benchmark::State& state)
{
    DescreenParams p; // medium, strength 50, luminance only: the dialog's defaults
    RunFilter<CDescreen>(state, p);
}

void BM_PurpleFringe(benchmark::State& state)
{
    PurpleFringeParams p;
    RunFilter<CPurpleFringe>(state, p);
}

void BM_SkinClean(benchmark::State& state)
{
    SkinCleanParams p;
    p.skin[0] = 20000, p.skin[1] = 30000, p.skin[2] = 45000; // a colour the test photo holds
    RunFilter<CSkinClean>(state, p);
}

void BM_LensBlur(benchmark::State& state)
{
    // The 128 x 128 mask is 255 within radius 62 of (64, 64) and 0 elsewhere: (64, 2) lies inside
    // at distance 62, (64, 1) outside at 63. It is static, so p.shape stays valid for every run.
    static Plane8 disc = [] {
        Plane8 d{};
        AllocPlane8(d, 128, 128);
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x)
                d.data[y * 128 + x] = (x - 64) * (x - 64) + (y - 64) * (y - 64) <= 62 * 62 ? 255 : 0;
        return d;
    }();
    LensBlurParams p;
    p.shape = &disc;
    // The second argument sets the radius, either 5 or 20.
    p.radius = static_cast<double>(state.range(1));
    p.highlight = 30;
    RunFilter<CLensBlur>(state, p);
}

// The enlargement's deblur as the tripling runs it (5 x 5 kernel, strength 100: three correction
// rounds, clamped refinement) on a 1800 x 1200 crop of a real camera photo (mate-backgrounds'
// Storm), one band, its convolutions' rows spread over the helpers.
void BM_IterAntiBlurPhoto(benchmark::State& state)
{
    // The crop is built once and starts 60 pixels right and 40 down. Each copied row is 1800
    // pixels x 4 channels x 2 bytes = 14,400 bytes. When loading or allocation fails, out keeps no
    // data.
    static ImageBuffer16 crop = [] {
        ImageBuffer16 out{};
        ImageBuffer8 p8{};
        ImageBuffer16 p16{};
        BuildGammaTables();
        if (LoadImage8(u"/usr/share/backgrounds/mate/nature/Storm.jpg", p8) &&
            ConvertImage8To16(p16, p8, kConvertSrgb) && p16.width >= 1800 && p16.height >= 1200 &&
            AllocImage16(out, 1800, 1200))
            for (int y = 0; y < 1200; ++y)
                std::memcpy(Row16(out, y), Row16(p16, y + 40) + 60 * 4, 1800 * 8);
        FreeImageBuffer(p8);
        FreeImageBuffer(p16);
        return out;
    }();
    if (!crop.data) {
        state.SkipWithError("mate-backgrounds' Storm.jpg is missing");
        return;
    }
    const IterAntiBlurParams p = TriplingDeblurParams(100);
    UseHelpers(static_cast<int>(state.range(0)));
    ImageBuffer16 dst{};
    auto once = [&] {
        CIterAntiBlur a;
        a.SetSource(&crop);
        a.SetDestination(&dst);
        a.SetParams(&p);
        return a.Run();
    };
    // Unlike RunFilter, once itself is what the loop times, so the timed and untimed runs are the
    // same code.
    once();
    for (auto _ : state)
        benchmark::DoNotOptimize(once());
    Megapixels(state, static_cast<int64_t>(crop.width) * crop.height);
    FreeImageBuffer(dst);
}

// The print's smart enlargement (enhance 1, area 90, sharpen 100) of a real photo to the A4 width
// at 300 ppi: /0 plasma-workspace-wallpapers' Shell made 2000 x 1125 (as the print table makes it)
// to 2466 x 1387, /1 mate-backgrounds' Aqua made 1280 x 800 to 2466 x 1541; at 1 and 8 helpers.
// Counters: `cpu_s`, the process's processor seconds per run (every thread).
void BM_SmartEnlargePrint(benchmark::State& state)
{
    struct Photo {
        const char16_t* path;
        // w and h are the area-averaged size the photo is first brought to, and tw and th are the
        // enlargement's target.
        int w, h, tw, th;
    };
    static const Photo kPhotos[] = {
        {u"/usr/share/wallpapers/Shell/contents/images/5120x2880.jpg", 2000, 1125, 2466, 1387},
        {u"/usr/share/backgrounds/mate/nature/Aqua.jpg", 1280, 800, 2466, 1541},
    };
    // The first argument only takes 0 or 1, the two entries of kPhotos.
    const Photo& ph = kPhotos[state.range(0)];
    ImageBuffer16 photo{};
    {
        ImageBuffer8 p8{};
        ImageBuffer16 p16{};
        BuildGammaTables();
        CImageSize shrink;
        // On any failure photo is freed, so its null data triggers the skip below. All of this
        // preparation runs before timing.
        if (!LoadImage8(ph.path, p8) || !ConvertImage8To16(p16, p8, kConvertSrgb) ||
            !shrink.AreaAverage(p16, photo, ph.w, ph.h))
            FreeImageBuffer(photo);
        FreeImageBuffer(p8);
        FreeImageBuffer(p16);
    }
    if (!photo.data) {
        state.SkipWithError("the wallpaper is missing (plasma-workspace-wallpapers, mate-backgrounds)");
        return;
    }
    UseHelpers(static_cast<int>(state.range(1)));
    ImageBuffer16 out{};
    auto once = [&] {
        CImageSize is;
        is.m_params.enhance = 1;
        is.m_params.areaValue = 90;
        is.m_params.sharpenAmount = 100;
        // out is freed inside the timed call, so each run allocates its result afresh.
        FreeImageBuffer(out);
        return is.SmartResize(photo, out, ph.tw, ph.th);
    };
    double cpu = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        // std::clock counts the processor time of the whole process. With 8 helpers cpu_s can
        // exceed the wall time: 2 runs using 3.0 s in total give cpu_s 1.5.
        const std::clock_t c0 = std::clock();
        benchmark::DoNotOptimize(once());
        cpu += double(std::clock() - c0) / CLOCKS_PER_SEC;
        ++runs;
    }
    state.counters["cpu_s"] = runs ? cpu / double(runs) : 0;
    FreeImageBuffer(out);
    FreeImageBuffer(photo);
}

// Four cases, photo 0/1 by helpers 1/8, each with two timed runs.
BENCHMARK(BM_SmartEnlargePrint)->ArgsProduct({{0, 1}, {1, 8}})->ArgNames({"photo", "helpers"})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_IterAntiBlurPhoto)->Arg(1)->Arg(8)->ArgNames({"helpers"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Defog)->Arg(1)->Arg(8)->ArgNames({"helpers"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Descreen)->Arg(1)->Arg(8)->ArgNames({"helpers"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PurpleFringe)->Arg(1)->Arg(8)->ArgNames({"helpers"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SkinClean)->Arg(1)->Arg(8)->ArgNames({"helpers"})->Unit(benchmark::kMillisecond)->UseRealTime();
// Four cases, helpers 1/8 by radius 5/20, each with one run.
BENCHMARK(BM_LensBlur)->ArgsProduct({{1, 8}, {5, 20}})->ArgNames({"helpers", "radius"})->Iterations(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- JPEG: 500 KB on a 24-megapixel photo --------------------------------------------------------

const ImageBuffer8& Photo8()
{
    // Built once with light grain (sigma 3) and shared by both JPEG cases, so they search the same
    // picture; the clean copy is freed.
    static ImageBuffer8 img = [] {
        ImageBuffer8 clean = CleanPhoto8(kWidth, kHeight);
        ImageBuffer8 grain = AddNoise8(clean, 3);
        FreeImageBuffer(clean);
        return grain;
    }();
    return img;
}

void BM_JpegTargetOptimize(benchmark::State& state)
{
    const ImageBuffer8& src = Photo8();
    ImageBuffer8 work{};
    CJpegOptimize opt;
    JpegSaveOptions o;
    InitJpegSaveOptions(o);
    o.quality = 90;
    o.chroma = 0;
    o.targetPolicy = 2;
    o.targetKB = 500;
    o.outputFlags = JpegOutputEstimate;
    for (auto _ : state) {
        // The pictures are set again before every run, so each run starts from the same source and
        // work buffer.
        opt.SetPictures(&src, &work);
        benchmark::DoNotOptimize(opt.Run(o));
    }
    // The counters come from the last run: its encoded size, the quality it chose, and work's PSNR
    // against the source.
    state.counters["KB"] = static_cast<double>(opt.m_encodedSize) / 1024;
    state.counters["quality"] = opt.m_chosenQuality;
    state.counters["PSNR"] = Psnr8(work, src);
    FreeImageBuffer(work);
}
BENCHMARK(BM_JpegTargetOptimize)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A plain bisection over libjpeg's quality for the same target, then one decode for the PSNR.
void BM_JpegTargetBisection(benchmark::State& state)
{
    const ImageBuffer8& src = Photo8();
    ImageBuffer8 decoded{};
    int64_t bestSize = 0;
    int best = 1;
    for (auto _ : state) {
        JpegWriter w;
        // This bisects qualities 1..100 for the largest one whose file is at most 512,000 bytes.
        // For example, q 50 fits so lo becomes 51, and q 75 is too big so hi becomes 74. It takes
        // at most 7 encodes, plus one more at the chosen quality.
        int lo = 1, hi = 100;
        best = 1;
        while (lo <= hi) {
            const int q = (lo + hi) / 2;
            uint8_t* bytes = nullptr;
            int64_t size = 0;
            w.EncodeToMemory(bytes, size, src, q);
            std::free(bytes);
            // If even quality 1 were too large, best would stay 1 and the final file would exceed
            // the target.
            if (size <= 500 * 1024) {
                best = q;
                lo = q + 1;
            } else {
                hi = q - 1;
            }
        }
        uint8_t* bytes = nullptr;
        // The winning quality is encoded again and decoded inside the timed loop, so the time
        // includes that final encode and the decode used for PSNR.
        w.EncodeToMemory(bytes, bestSize, src, best);
        DecodeJpegMemory(bytes, static_cast<size_t>(bestSize), decoded);
        std::free(bytes);
    }
    state.counters["KB"] = static_cast<double>(bestSize) / 1024;
    state.counters["quality"] = best;
    state.counters["PSNR"] = Psnr8(decoded, src);
    FreeImageBuffer(decoded);
}
BENCHMARK(BM_JpegTargetBisection)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
