// How fast the album fills: thumbnails of a 24-megapixel JPEG (6000 x 4000), through the fast
// path with and without an embedded EXIF thumbnail. Compared like with like: in-process against
// libvips's own `vips_thumbnail` call in this process (opened at run time), and a whole process
// of ours (zendra_thumb) against a `vipsthumbnail` process. The photo is photo-like and 4:2:0
// (BenchJpeg.h).
#include "bench/BenchHelpers.h"
#include "bench/BenchJpeg.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/JpegWriter.h"
#include "platform/JpegImage.h"
#include "platform/Text.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <dlfcn.h>
#include <unistd.h>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kThumbSize = 256;

struct Photos {
    std::string folder;
    std::string plain;      // no embedded thumbnail
    std::string withThumb;  // a 160 x 120 EXIF thumbnail, as cameras write it
    bool haveThumb = false;
};

const Photos& TestPhotos()
{
    // Never destroyed: the clean-up at exit still reads the folder's name.
    static Photos& photos = *new Photos([] {
        Photos p;
        p.folder = (std::filesystem::temp_directory_path() / ("zdbench-" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(p.folder);
        p.plain = p.folder + "/photo.jpg";
        p.withThumb = p.folder + "/camera.jpg";
        // Photo-like (clouds, edges, grain) and 4:2:0, as a camera writes it.
        const std::vector<uint8_t> jpeg = PhotoLikeJpeg420(kWidth, kHeight);
        std::ofstream(p.plain, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
        std::string thumb = p.folder + "/thumb.jpg";
        std::string cmd = "cp '" + p.plain + "' '" + p.withThumb + "' && /usr/bin/convert '" + p.plain
            + "' -resize 160x120 '" + thumb + "' >/dev/null 2>&1 && exiftool -q -overwrite_original "
            "'-ThumbnailImage<=" + thumb + "' '" + p.withThumb + "' >/dev/null 2>&1";
        p.haveThumb = std::system(cmd.c_str()) == 0;
        std::atexit([] { std::error_code ec; std::filesystem::remove_all(TestPhotos().folder, ec); });
        return p;
    }());
    return photos;
}

void Thumbnail(benchmark::State& state, const std::string& path, bool fast, int expectResult)
{
    std::u16string wide = platform::Utf8ToUtf16(path);
    for (auto _ : state) {
        ImageBuffer8 image;
        int result = LoadThumbnail(wide.c_str(), kThumbSize, image, fast);
        if (result != expectResult || std::max(image.width, image.height) != kThumbSize)
            state.SkipWithError("thumbnail failed");
        FreeImageBuffer(image);
    }
}

void BM_Thumbnail_FastDcDecode(benchmark::State& state)
{
    Thumbnail(state, TestPhotos().plain, true, 1);
}

void BM_Thumbnail_EmbeddedExif(benchmark::State& state)
{
    if (!TestPhotos().haveThumb) {
        state.SkipWithError("exiftool or ImageMagick missing: no photo with an embedded thumbnail");
        return;
    }
    Thumbnail(state, TestPhotos().withThumb, false, 2);
}

void BM_Thumbnail_NoEmbeddedFallsBackToDc(benchmark::State& state)
{
    Thumbnail(state, TestPhotos().plain, false, 1);
}

// A 24-megapixel PNG's thumbnail: made from its rows as they are decoded (only the thumbnail
// resize's samples are kept), not from the whole picture.
void BM_Thumbnail_Png24MP(benchmark::State& state)
{
    static const std::string png = [] {
        const std::string path = TestPhotos().folder + "/photo.png";
        ImageBuffer8 picture;
        if (!LoadImage8(platform::Utf8ToUtf16(TestPhotos().plain).c_str(), picture) ||
            !CodecSaveImage8(picture, platform::Utf8ToUtf16(path).c_str(), false))
            return std::string();
        FreeImageBuffer(picture);
        return path;
    }();
    if (png.empty()) {
        state.SkipWithError("no PNG");
        return;
    }
    Thumbnail(state, png, false, 1);
}

// libvips's in-process thumbnail, the match of BM_Thumbnail_FastDcDecode: both read the file
// and decode it shrunk on load (libjpeg's DCT scaling), then resize to fit 256 x 256, giving
// the pixels in memory. vips runs on one thread as our thumbnail does, with its operation cache
// off (a cached call would not read the file again) and its lazy image written out to memory,
// so the whole decode happens inside the loop.
struct Vips {
    void* library = nullptr;
    int (*thumbnail)(const char*, void**, int, ...) = nullptr;
    void* (*writeToMemory)(void*, size_t*) = nullptr;
    int (*width)(const void*) = nullptr;
    int (*height)(const void*) = nullptr;
    void (*unref)(void*) = nullptr;
    void (*gfree)(void*) = nullptr;
    bool ok = false;
};

const Vips& VipsLibrary()
{
    static Vips v = [] {
        Vips l;
        l.library = dlopen("libvips.so.42", RTLD_NOW | RTLD_GLOBAL);
        if (!l.library)
            return l;
        auto init = reinterpret_cast<int (*)(const char*)>(dlsym(l.library, "vips_init"));
        auto cacheMax = reinterpret_cast<void (*)(int)>(dlsym(l.library, "vips_cache_set_max"));
        auto concurrency = reinterpret_cast<void (*)(int)>(dlsym(l.library, "vips_concurrency_set"));
        l.thumbnail = reinterpret_cast<int (*)(const char*, void**, int, ...)>(dlsym(l.library, "vips_thumbnail"));
        l.writeToMemory = reinterpret_cast<void* (*)(void*, size_t*)>(dlsym(l.library, "vips_image_write_to_memory"));
        l.width = reinterpret_cast<int (*)(const void*)>(dlsym(l.library, "vips_image_get_width"));
        l.height = reinterpret_cast<int (*)(const void*)>(dlsym(l.library, "vips_image_get_height"));
        l.unref = reinterpret_cast<void (*)(void*)>(dlsym(l.library, "g_object_unref"));
        l.gfree = reinterpret_cast<void (*)(void*)>(dlsym(l.library, "g_free"));
        if (!init || !cacheMax || !concurrency || !l.thumbnail || !l.writeToMemory || !l.width || !l.height ||
            !l.unref || !l.gfree || init("zendra_bench") != 0)
            return l;
        cacheMax(0);
        concurrency(1);
        l.ok = true;
        return l;
    }();
    return v;
}

void BM_VipsThumbnailInProcess(benchmark::State& state)
{
    const Vips& vips = VipsLibrary();
    if (!vips.ok) {
        state.SkipWithError("libvips.so.42 not found (libvips42): no comparison");
        return;
    }
    const std::string& path = TestPhotos().plain;
    for (auto _ : state) {
        void* image = nullptr;
        if (vips.thumbnail(path.c_str(), &image, kThumbSize, "height", kThumbSize, static_cast<const char*>(nullptr)) != 0 ||
            !image) {
            state.SkipWithError("vips_thumbnail failed");
            break;
        }
        size_t bytes = 0;
        void* pixels = vips.writeToMemory(image, &bytes);
        if (!pixels || std::max(vips.width(image), vips.height(image)) != kThumbSize)
            state.SkipWithError("vips_thumbnail gave no pixels of the size asked");
        benchmark::DoNotOptimize(pixels);
        vips.gfree(pixels);
        vips.unref(image);
    }
}

// Process against process: each starts, reads the photo, makes the 256-pixel thumbnail and
// writes it as a JPEG at quality 75 (vips's default; zendra_thumb asks for the same).
void RunThumbnailProcess(benchmark::State& state, const std::string& cmd)
{
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("the thumbnail process failed");
            break;
        }
}

void BM_Vipsthumbnail(benchmark::State& state)
{
    if (std::system("command -v vipsthumbnail >/dev/null 2>&1") != 0) {
        state.SkipWithError("vipsthumbnail not installed (libvips-tools): no comparison");
        return;
    }
    std::string out = TestPhotos().folder + "/vips.jpg";
    RunThumbnailProcess(state, "vipsthumbnail '" + TestPhotos().plain + "' -s " + std::to_string(kThumbSize) + " -o '" +
                                   out + "'");
}

void BM_ThumbnailProcess(benchmark::State& state)
{
    std::string out = TestPhotos().folder + "/ours.jpg";
    RunThumbnailProcess(state, std::string("'") + ZENDRA_THUMB_EXE + "' '" + TestPhotos().plain + "' " +
                                   std::to_string(kThumbSize) + " '" + out + "'");
}

// The whole 24-megapixel picture as documents and previews get it, next to libjpeg-turbo's own
// one-call decoder writing BGRA into fresh memory. Both start from the file's bytes in memory;
// the third case adds reading the file.
const std::vector<uint8_t>& PhotoBytes()
{
    static std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b;
        platform::ReadFileBytes(TestPhotos().plain, b);
        return b;
    }();
    return bytes;
}

void BM_Jpeg24MP_LoadImage8FromMemory(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = PhotoBytes();
    for (auto _ : state) {
        ImageBuffer8 image;
        if (!LoadJpegImage8(bytes.data(), bytes.size(), image) || image.width != kWidth)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.data);
        FreeImageBuffer(image);
    }
}

void BM_Jpeg24MP_LoadImage8FromFile(benchmark::State& state)
{
    std::u16string wide = platform::Utf8ToUtf16(TestPhotos().plain);
    for (auto _ : state) {
        ImageBuffer8 image;
        if (!LoadImage8(wide.c_str(), image) || image.width != kWidth)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.data);
        FreeImageBuffer(image);
    }
}

// What a tab shows while the whole photo opens: the picture decoded at the DCT scale that covers
// a 1920 x 1080 window's canvas (a quarter), from the file like LoadImage8FromFile.
void BM_Jpeg24MP_PictureAtScreenSize(benchmark::State& state)
{
    std::u16string wide = platform::Utf8ToUtf16(TestPhotos().plain);
    for (auto _ : state) {
        ImageBuffer8 image;
        if (!LoadJpegPreview8(wide.c_str(), 1447, 965, image) || image.width != kWidth / 4)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.data);
        FreeImageBuffer(image);
    }
}

// The road as it was: the platform decode into a zero-filled vector, copied into the image.
void BM_Jpeg24MP_OldDecodeAndCopy(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = PhotoBytes();
    for (auto _ : state) {
        platform::Bitmap32 bitmap;
        ImageBuffer8 image;
        if (!platform::DecodeJpeg(bytes.data(), bytes.size(), bitmap) || !CopyBitmap32ToImage8(bitmap, image))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.data);
        FreeImageBuffer(image);
    }
}

// A phone photo's quarter turn on load (EXIF Orientation 6): what standing it upright adds to
// BM_Jpeg24MP_LoadImage8FromMemory.
void BM_Jpeg24MP_OrientQuarterTurn(benchmark::State& state)
{
    ImageBuffer8 image;
    if (!LoadJpegImage8(PhotoBytes().data(), PhotoBytes().size(), image)) {
        state.SkipWithError("decode failed");
        return;
    }
    for (auto _ : state)
        if (!OrientImage8(image, 6))
            state.SkipWithError("turn failed");
    FreeImageBuffer(image);
}

// LoadImage8's decode of the photo's bytes in memory against tjDecompress2 to B, G, R, A,
// alternating in one loop, both into the same kind of memory. Argument 0: both into fresh
// blocks advised for large pages (the program's kept blocks let go before each decode);
// argument 1: both into memory used before (tjDecompress2 into one block written once, the
// program into the block it kept from the last round). CPU is the process's, every thread
// (the decoder's page-fault helper included); medians.
void BM_Jpeg24MP_TjDecompress2(benchmark::State& state)
{
    const bool reused = state.range(0) == 1;
    const std::vector<uint8_t>& bytes = PhotoBytes();
    tjhandle handle = tjInitDecompress();
    std::vector<uint8_t> kept(size_t(kWidth) * kHeight * 4, 1);
    std::vector<double> tjReal, tjCpu, oursReal, oursCpu;
    for (auto _ : state) {
        const TimedRun tj = TimeRun([&] {
            const bool ok = reused ? tjDecompress2(handle, bytes.data(), static_cast<unsigned long>(bytes.size()),
                                                   kept.data(), kWidth, 0, kHeight, TJPF_BGRA, 0) == 0
                                   : TjDecompressFresh(handle, bytes, kWidth, kHeight, true);
            if (!ok)
                state.SkipWithError("tjDecompress2 failed");
            benchmark::DoNotOptimize(kept.data());
        });
        if (!reused)
            ReleaseKeptPictureBlocks();
        const TimedRun ours = TimeRun([&] {
            ImageBuffer8 image;
            if (!LoadJpegImage8(bytes.data(), bytes.size(), image) || image.width != kWidth)
                state.SkipWithError("decode failed");
            benchmark::DoNotOptimize(image.data);
            FreeImageBuffer(image);
        });
        tjReal.push_back(tj.real), tjCpu.push_back(tj.cpu);
        oursReal.push_back(ours.real), oursCpu.push_back(ours.cpu);
        state.SetIterationTime(tj.real);
    }
    tjDestroy(handle);
    state.counters["tj_ms"] = 1000 * Median(tjReal);
    state.counters["tj_cpu_ms"] = 1000 * Median(tjCpu);
    state.counters["ours_ms"] = 1000 * Median(oursReal);
    state.counters["ours_cpu_ms"] = 1000 * Median(oursCpu);
    state.counters["ratio"] = Median(oursReal) / Median(tjReal);
    state.counters["cpu_ratio"] = Median(oursCpu) / Median(tjCpu);
}

} // namespace

BENCHMARK(BM_Jpeg24MP_TjDecompress2)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_Jpeg24MP_OldDecodeAndCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Jpeg24MP_LoadImage8FromMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Jpeg24MP_LoadImage8FromFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Jpeg24MP_PictureAtScreenSize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Jpeg24MP_OrientQuarterTurn)->Unit(benchmark::kMillisecond)->UseRealTime();
// Process CPU time: vips works on a thread of its own while the caller waits.
BENCHMARK(BM_Thumbnail_FastDcDecode)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Thumbnail_Png24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Thumbnail_EmbeddedExif)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Thumbnail_NoEmbeddedFallsBackToDc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VipsThumbnailInProcess)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Vipsthumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThumbnailProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
