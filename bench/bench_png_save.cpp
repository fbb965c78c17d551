// Saving a 24 MP photo as PNG, beside libvips doing the same, alternately in one run. The picture
// is the save road's own: the photo-like JPEG (quality 90, 4:2:0) opened as the editor opens it
// and dithered to 8 bits as the PNG save panel converts it, so the encoder meets a photo's bytes.
//   PngSaveVsVips      the encoder alone: our writer on that picture (CRaster::Encode into
//                      memory) against vips_pngsave_buffer of the same RGB pixels from memory
//                      (libvips.so.42 opened at run time, pngsave's default settings, vips's
//                      default thread count); wall and process processor time of each side,
//                      the file sizes; ratio = ours / vips, medians of the rounds.
//                                           goal: ratio_wall <= 1.0, ours_MB <= 25.6
//   PngSaveRoadVsVipsCopy  the save panel's PNG road in this process (open, dither, encode and
//                      write the file: WritePictureAs) against a `vips copy in.jpg out.png`
//                      process; vips's processor time from its child usage.
//   PngDeflateSettings/n  what other zlib settings would give on that picture: plain libpng on
//                      one thread (its filters), n = 0 level 6 with filtered-data strategy (our
//                      writer's, libpng's default), 1 level 5, 2 level 4, 3 run-length matches
//                      only (Z_RLE), 4 Huffman codes only; processor time and file size.
// Note the machine's load (uptime) with the figures; on a shared machine compare the processor
// columns too.
#include "batch/SavePanel.h"
#include "bench/BenchHelpers.h"
#include "bench/BenchJpeg.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/ImageType.h"
#include "platform/Thread.h"
#include "raster/Raster.h"
#include "raster/RasterStream.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <png.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double CpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

fs::path SaveFolder()
{
    const fs::path folder = fs::temp_directory_path() / "zendra-bench-pngsave";
    fs::create_directories(folder);
    return folder;
}

struct Photo {
    fs::path jpeg;
    ImageBuffer8 picture{}; // as the save panel hands it to the writer
    std::vector<uint8_t> rgb; // the same pixels, top row first, for vips
    bool ok = false;
};

const Photo& SavePhoto()
{
    static const Photo photo = [] {
        Photo p;
        BuildGammaTables();
        UseHelpers(std::clamp(platform::ProcessorCount(), 1, 8));
        p.jpeg = SaveFolder() / "photo24.jpg";
        const std::vector<uint8_t> bytes = PhotoLikeJpeg420(6000, 4000, 90);
        if (std::FILE* f = std::fopen(p.jpeg.c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        CZDDoc doc;
        if (!doc.OpenImage(p.jpeg.u16string()) || !doc.GetCurrentLayer() ||
            !ConvertImage16To8Dithered(doc.GetCurrentLayer()->pixels, p.picture))
            return p;
        const ImageBuffer8& b = p.picture;
        p.rgb.resize(size_t(b.width) * size_t(b.height) * 3);
        for (size_t i = 0; i < size_t(b.width) * size_t(b.height); ++i) {
            p.rgb[3 * i] = b.data[4 * i + 2];
            p.rgb[3 * i + 1] = b.data[4 * i + 1];
            p.rgb[3 * i + 2] = b.data[4 * i];
        }
        p.ok = true;
        return p;
    }();
    return photo;
}

struct Vips {
    void* (*fromMemory)(const void*, size_t, int, int, int, int) = nullptr;
    int (*pngsaveBuffer)(void*, void**, size_t*, ...) = nullptr;
    void (*unref)(void*) = nullptr;
    void (*gfree)(void*) = nullptr;
    bool ok = false;
};

const Vips& VipsLibrary()
{
    static const Vips v = [] {
        Vips l;
        void* library = dlopen("libvips.so.42", RTLD_NOW | RTLD_GLOBAL);
        if (!library)
            return l;
        auto init = reinterpret_cast<int (*)(const char*)>(dlsym(library, "vips_init"));
        auto concurrency = reinterpret_cast<void (*)(int)>(dlsym(library, "vips_concurrency_set"));
        l.fromMemory = reinterpret_cast<void* (*)(const void*, size_t, int, int, int, int)>(
            dlsym(library, "vips_image_new_from_memory"));
        l.pngsaveBuffer = reinterpret_cast<int (*)(void*, void**, size_t*, ...)>(dlsym(library, "vips_pngsave_buffer"));
        l.unref = reinterpret_cast<void (*)(void*)>(dlsym(library, "g_object_unref"));
        l.gfree = reinterpret_cast<void (*)(void*)>(dlsym(library, "g_free"));
        if (!init || !concurrency || !l.fromMemory || !l.pngsaveBuffer || !l.unref || !l.gfree ||
            init("zendra_bench") != 0)
            return l;
        concurrency(0); // vips's own default (another case may have set one thread)
        l.ok = true;
        return l;
    }();
    return v;
}

struct Side {
    const std::vector<double>& wall;
    const std::vector<double>& cpu;
    double bytes;
};

// Medians of the rounds; ratios ours / vips.
void PairCounters(benchmark::State& state, const Side& ours, const Side& vips)
{
    state.counters["ours_ms"] = 1000 * Median(ours.wall);
    state.counters["ours_cpu_ms"] = 1000 * Median(ours.cpu);
    state.counters["vips_ms"] = 1000 * Median(vips.wall);
    state.counters["vips_cpu_ms"] = 1000 * Median(vips.cpu);
    state.counters["ratio_wall"] = Median(ours.wall) / Median(vips.wall);
    state.counters["ratio_cpu"] = Median(ours.cpu) / Median(vips.cpu);
    state.counters["ours_MB"] = ours.bytes / 1e6;
    state.counters["vips_MB"] = vips.bytes / 1e6;
}

void BM_PngSaveVsVips(benchmark::State& state)
{
    const Photo& photo = SavePhoto();
    const Vips& vips = VipsLibrary();
    if (!photo.ok) {
        state.SkipWithError("the photo did not open");
        return;
    }
    if (!vips.ok) {
        state.SkipWithError("libvips.so.42 not found (libvips42): no comparison");
        return;
    }
    CRaster raster;
    if (!ImageToRaster8(photo.picture, raster, true)) {
        state.SkipWithError("no raster");
        return;
    }
    std::vector<double> oursWall, oursCpu, vipsWall, vipsCpu;
    double oursBytes = 0, vipsBytes = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        double cpu = CpuSeconds(RUSAGE_SELF);
        uint8_t* buffer = nullptr;
        int64_t size = 0;
        if (!raster.Encode(buffer, size, RasterFormatPNG)) {
            state.SkipWithError("our PNG encode failed");
            break;
        }
        std::free(buffer);
        oursWall.push_back(Seconds(t));
        oursCpu.push_back(CpuSeconds(RUSAGE_SELF) - cpu);
        oursBytes = double(size);

        t = Clock::now();
        cpu = CpuSeconds(RUSAGE_SELF);
        void* image = vips.fromMemory(photo.rgb.data(), photo.rgb.size(), photo.picture.width, photo.picture.height,
                                      3, 0 /* VIPS_FORMAT_UCHAR */);
        void* out = nullptr;
        size_t length = 0;
        const int rc = image ? vips.pngsaveBuffer(image, &out, &length, static_cast<const char*>(nullptr)) : -1;
        if (image)
            vips.unref(image);
        vips.gfree(out);
        if (rc != 0) {
            state.SkipWithError("vips_pngsave_buffer failed");
            break;
        }
        vipsWall.push_back(Seconds(t));
        vipsCpu.push_back(CpuSeconds(RUSAGE_SELF) - cpu);
        vipsBytes = double(length);
        state.SetIterationTime(oursWall.back() + vipsWall.back());
    }
    if (oursWall.empty() || vipsWall.empty())
        return;
    PairCounters(state, {oursWall, oursCpu, oursBytes}, {vipsWall, vipsCpu, vipsBytes});
    state.counters["threads"] = platform::ProcessorCount();
}

void BM_PngSaveRoadVsVipsCopy(benchmark::State& state)
{
    const Photo& photo = SavePhoto();
    if (!photo.ok) {
        state.SkipWithError("the photo did not open");
        return;
    }
    if (std::system("command -v vips >/dev/null 2>&1") != 0) {
        state.SkipWithError("vips not installed (libvips-tools): no comparison");
        return;
    }
    const fs::path ours = SaveFolder() / "ours.png", theirs = SaveFolder() / "vips.png";
    const std::string command = "vips copy '" + photo.jpeg.string() + "' '" + theirs.string() + "' >/dev/null 2>&1";
    std::vector<double> oursWall, oursCpu, vipsWall, vipsCpu;
    for (auto _ : state) {
        auto t = Clock::now();
        double cpu = CpuSeconds(RUSAGE_SELF);
        CZDDoc doc;
        ImageBuffer8 picture{};
        const bool ok = doc.OpenImage(photo.jpeg.u16string()) &&
                        ConvertImage16To8Dithered(doc.GetCurrentLayer()->pixels, picture) &&
                        WritePictureAs(picture, ours.u16string(), kImageTypePng, nullptr) != 0;
        FreeImageBuffer(picture);
        oursWall.push_back(Seconds(t));
        oursCpu.push_back(CpuSeconds(RUSAGE_SELF) - cpu);
        if (!ok) {
            state.SkipWithError("our PNG save road failed");
            break;
        }
        t = Clock::now();
        cpu = CpuSeconds(RUSAGE_CHILDREN);
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("vips copy failed");
            break;
        }
        vipsWall.push_back(Seconds(t));
        vipsCpu.push_back(CpuSeconds(RUSAGE_CHILDREN) - cpu);
        state.SetIterationTime(oursWall.back() + vipsWall.back());
    }
    if (oursWall.empty() || vipsWall.empty())
        return;
    std::error_code error;
    PairCounters(state, {oursWall, oursCpu, double(fs::file_size(ours, error))},
                 {vipsWall, vipsCpu, double(fs::file_size(theirs, error))});
}

struct DeflateSetting {
    int level, strategy;
};

constexpr DeflateSetting kSettings[] = {
    {6, Z_FILTERED}, {5, Z_FILTERED}, {4, Z_FILTERED}, {6, Z_RLE}, {6, Z_HUFFMAN_ONLY},
};

size_t PlainLibpngBytes(const std::vector<uint8_t>& rgb, int w, int h, const DeflateSetting& setting)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, size_t n) {
            auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), data, data + n);
        },
        [](png_structp) {});
    png_set_compression_level(png, setting.level);
    png_set_compression_strategy(png, setting.strategy);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y)
        png_write_row(png, const_cast<png_bytep>(rgb.data() + size_t(y) * size_t(w) * 3));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out.size();
}

void BM_PngDeflateSettings(benchmark::State& state)
{
    const Photo& photo = SavePhoto();
    if (!photo.ok) {
        state.SkipWithError("the photo did not open");
        return;
    }
    const DeflateSetting& setting = kSettings[state.range(0)];
    std::vector<double> cpu;
    size_t bytes = 0;
    for (auto _ : state) {
        const double start = CpuSeconds(RUSAGE_SELF);
        bytes = PlainLibpngBytes(photo.rgb, photo.picture.width, photo.picture.height, setting);
        cpu.push_back(CpuSeconds(RUSAGE_SELF) - start);
        state.SetIterationTime(cpu.back());
    }
    state.counters["cpu_ms"] = 1000 * Median(cpu);
    state.counters["MB"] = double(bytes) / 1e6;
}

} // namespace

BENCHMARK(BM_PngSaveVsVips)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PngSaveRoadVsVipsCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PngDeflateSettings)->DenseRange(0, 4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
