// Saving a 24 MP photo as PNG, beside libvips doing the same, alternately in one run. The picture
// is the save road's own: the photo-like JPEG (quality 90, 4:2:0) opened as the editor opens it
// and dithered to 8 bits as the PNG save panel converts it, so the encoder meets a photo's bytes.
//   PngSaveVsVips      the encoder alone: our writer on that picture (CRaster::Encode into
//                      memory) against vips_pngsave_buffer of the same RGB pixels from memory
//                      (libvips.so.42 opened at run time, pngsave's default settings, vips's
//                      default thread count); wall and process processor time of each side,
//                      the file sizes; ratio = ours / vips, medians of the rounds.
//                             goal: ratio_wall <= 1.0, ours_MB <= 1.1 x level 6 for every strip
//   PngSaveRoadVsVipsCopy  the save panel's PNG road in this process (open, dither, encode and
//                      write the file: WritePictureAs) against a `vips copy in.jpg out.png`
//                      process; vips's processor time from its child usage.
//   PngDeflateSettings/n  what other zlib settings would give on that picture: plain libpng on
//                      one thread (its filters), n = 0 level 6 with filtered-data strategy (our
//                      writer's, libpng's default), 1 level 5, 2 level 4, 3 run-length matches
//                      only (Z_RLE), 4 Huffman codes only; processor time and file size.
//   PngWriterSettings/n  our writer on one thread on that picture with other row filter rules
//                      (least sum, libpng's and ours; fewest bits under the strip's running byte
//                      counts) and zlib settings for every strip (strategies, deflateTune), and
//                      its own choice per strip with other probes and shares; the label names
//                      each; processor time, file size, strips coded with runs.
//   PngWriterOtherPictures/n  a gradient, a noisy photo and a screenshot made here: level 6 for
//                      every strip against the writer's own choice, file sizes and processor time.
//   PngPictureSet/n    the pictures users save (below), opened as the editor opens them and
//                      dithered as the PNG tile converts them: our writer with level 6 for every
//                      strip (today's file) against its own choice per strip, alternately;
//                      sizes, growth, wall and processor time, strips coded each way.
//                                           goal: growth_pct <= 10 on every picture
//   PngSetProcess/n    the PNG tile's road as a whole process (zendra_road: open, the open step
//                      in the history, dithered, written) against a `vips copy in out.png`
//                      process, alternately first, on each picture of the set; medians of wall
//                      and processor time (of the child, from wait4), ratios, load; with
//                      ZD_ROAD_BEFORE=<another build's zendra_road> that build in the same rounds.
//                      ZD_BENCH_ROUNDS rounds (5).       goal: ratio <= 1.0
// The set comes from Debian's wallpaper packages (mate-backgrounds, plasma-workspace-wallpapers;
// `scripts/setup.sh bench`) and two screenshots of this program (raster/tests/pictures): a camera
// photo upscaled to 24 MP (JPEG q92 4:2:0, by `vips resize`), a screenshot, a smooth gradient, a
// noisy ISO 400 photo, a drawing, and beside them a smooth photo upscaled 2.4 times (where runs
// pack worst), a larger drawing, a 4 MP photo and the album's screenshot. A missing one is skipped.
// Note the machine's load (uptime) with the figures; on a shared machine compare the processor
// columns too.
#include "batch/SavePanel.h"
#include "bench/BenchChild.h"
#include "bench/BenchHelpers.h"
#include "bench/BenchJpeg.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/ImageType.h"
#include "platform/Thread.h"
#include "raster/Raster.h"
#include "raster/RasterPNG.h"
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

// Our writer on one thread with the filter rule and zlib settings of each row.
struct WriterSetting {
    const char* name;
    PngWriterDeflate deflate;
};

const WriterSetting kWriterSettings[] = {
    {"least sum, level 6 filtered", {6, Z_FILTERED, 0, 0, 0, 0, PngFilterRule::LeastSum}},
    {"fewest bits, level 6 filtered", {6, Z_FILTERED, 0, 0, 0, 0, PngFilterRule::FewestBits}},
    {"least sum, run-length", {6, Z_RLE, 0, 0, 0, 0, PngFilterRule::LeastSum}},
    {"fewest bits, run-length", {6, Z_RLE, 0, 0, 0, 0, PngFilterRule::FewestBits}},
    {"fewest bits, Huffman only", {6, Z_HUFFMAN_ONLY, 0, 0, 0, 0, PngFilterRule::FewestBits}},
    {"least sum, 6 tuned 8/16/128/64", {6, Z_FILTERED, 8, 16, 128, 64, PngFilterRule::LeastSum}},
    {"fewest bits, 6 tuned 8/16/128/64", {6, Z_FILTERED, 8, 16, 128, 64, PngFilterRule::FewestBits}},
    {"fewest bits, 6 tuned 8/16/128/32", {6, Z_FILTERED, 8, 16, 128, 32, PngFilterRule::FewestBits}},
    {"fewest bits, 6 tuned 4/8/32/16", {6, Z_FILTERED, 4, 8, 32, 16, PngFilterRule::FewestBits}},
    {"fewest bits, 6 tuned 4/4/16/8", {6, Z_FILTERED, 4, 4, 16, 8, PngFilterRule::FewestBits}},
    {"fewest bits, level 3 filtered", {3, Z_FILTERED, 0, 0, 0, 0, PngFilterRule::FewestBits}},
    {"fewest bits, level 1 filtered", {1, Z_FILTERED, 0, 0, 0, 0, PngFilterRule::FewestBits}},
    {"least sum, 6 tuned 8/16/128/96", {6, Z_FILTERED, 8, 16, 128, 96, PngFilterRule::LeastSum}},
    {"least sum, 6 tuned 4/16/128/128", {6, Z_FILTERED, 4, 16, 128, 128, PngFilterRule::LeastSum}},
    {"least sum, 6 tuned 8/8/128/128", {6, Z_FILTERED, 8, 8, 128, 128, PngFilterRule::LeastSum}},
    {"least sum, 6 tuned 8/16/32/128", {6, Z_FILTERED, 8, 16, 32, 128, PngFilterRule::LeastSum}},
    {"least sum, 6 tuned 4/8/128/128", {6, Z_FILTERED, 4, 8, 128, 128, PngFilterRule::LeastSum}},
    {"least sum, 6 tuned 8/16/128/80", {6, Z_FILTERED, 8, 16, 128, 80, PngFilterRule::LeastSum}},
    {"own choice per strip (32 KB tried, 4 %, level 6 below 20 %)", {}},
    {"own choice per strip (16 KB tried, 4 %, level 6 below 20 %)", {0, -1, 0, 0, 0, 0, PngFilterRule::Own, 16384}},
    {"own choice per strip (32 KB tried, 2 %, level 6 below 20 %)", {0, -1, 0, 0, 0, 0, PngFilterRule::Own, 0, 20}},
    {"own choice per strip (32 KB tried, 6 %, level 6 below 20 %)", {0, -1, 0, 0, 0, 0, PngFilterRule::Own, 0, 60}},
    {"own choice per strip (32 KB tried, 4 %, level 6 below 30 %)", {0, -1, 0, 0, 0, 0, PngFilterRule::Own, 0, 0, 300}},
    {"level 2 for every strip", {2, Z_DEFAULT_STRATEGY}},
};

void BM_PngWriterSettings(benchmark::State& state)
{
    const Photo& photo = SavePhoto();
    if (!photo.ok) {
        state.SkipWithError("the photo did not open");
        return;
    }
    CRaster raster;
    if (!ImageToRaster8(photo.picture, raster, true)) {
        state.SkipWithError("no raster");
        return;
    }
    const WriterSetting& setting = kWriterSettings[state.range(0)];
    state.SetLabel(setting.name);
    SetPngWriterSplit({1, 0});
    SetPngWriterDeflate(setting.deflate);
    std::vector<double> cpu;
    int64_t bytes = 0;
    for (auto _ : state) {
        const double start = CpuSeconds(RUSAGE_SELF);
        uint8_t* buffer = nullptr;
        if (!raster.Encode(buffer, bytes, RasterFormatPNG)) {
            state.SkipWithError("our PNG encode failed");
            break;
        }
        std::free(buffer);
        cpu.push_back(CpuSeconds(RUSAGE_SELF) - start);
        state.SetIterationTime(cpu.back());
    }
    SetPngWriterSplit({});
    SetPngWriterDeflate({});
    if (cpu.empty())
        return;
    state.counters["cpu_ms"] = 1000 * Median(cpu);
    state.counters["MB"] = double(bytes) / 1e6;
    state.counters["strips_runs"] = LastPngWriterStrips().runLength;
    state.counters["strips_level2"] = LastPngWriterStrips().fast;
    state.counters["strips_thorough"] = LastPngWriterStrips().thorough;
}

// Other kinds of picture (3000 x 2000), to see whether a setting chosen on the photo makes their
// files grow: n = 0 a smooth gradient, 1 a noisy photo, 2 a screenshot (flat panels and lines of
// text). Our writer on one thread, level 6 for every strip against its own choice per strip;
// processor time and file size of each.
void FillOtherPicture(CRaster& image, int kind)
{
    auto hash = [](uint32_t v) {
        v ^= v >> 16;
        v *= 0x7feb352d;
        v ^= v >> 15;
        v *= 0x846ca68b;
        return v ^ (v >> 16);
    };
    const int w = image.Width(), h = image.Height();
    for (int y = 0; y < h; ++y) {
        uint8_t* row = image.Row(y);
        for (int x = 0; x < w; ++x) {
            uint8_t* p = row + 3 * x;
            if (kind == 0) {
                p[0] = uint8_t(x * 255 / w), p[1] = uint8_t(y * 255 / h), p[2] = uint8_t((x + y) * 255 / (w + h));
            } else if (kind == 1) {
                const uint32_t n = hash(uint32_t(y) * 7919u + uint32_t(x));
                const int base = 90 + (x / 7 + y / 5) % 60;
                for (int c = 0; c < 3; ++c)
                    p[c] = uint8_t(std::clamp(base + c * 20 + int((n >> (8 * c)) & 31) - 16, 0, 255));
            } else {
                // panels of a few flat colours; in them rows of glyphs 8 x 12 from a set of 64
                const int panel = (x / 600 + y / 400) % 3;
                const uint8_t flat[3][3] = {{240, 240, 240}, {255, 255, 255}, {60, 64, 70}};
                const int line = y / 16, column = x / 9;
                const bool inText = y % 16 < 12 && x % 9 < 8 && (line + column / 13) % 5 != 0;
                const uint32_t glyph = hash(uint32_t(line) * 131u + uint32_t(column)) & 63;
                const bool ink = inText && (hash(glyph * 97u + uint32_t(y % 16) * 8u + uint32_t(x % 9)) & 3) == 0;
                for (int c = 0; c < 3; ++c)
                    p[c] = ink ? uint8_t(255 - flat[panel][c]) : flat[panel][c];
            }
        }
    }
}

void BM_PngWriterOtherPictures(benchmark::State& state)
{
    CRaster raster(3000, 2000, 24, RasterFormatPNG);
    FillOtherPicture(raster, int(state.range(0)));
    state.SetLabel(state.range(0) == 0 ? "gradient" : state.range(0) == 1 ? "noisy photo" : "screenshot");
    SetPngWriterSplit({1, 0});
    struct Measured {
        double cpu = 0;
        int64_t bytes = 0;
    } measured[2];
    const PngWriterDeflate settings[2] = {{6, Z_FILTERED}, {}};
    for (auto _ : state) {
        double total = 0;
        for (int i = 0; i < 2; ++i) {
            SetPngWriterDeflate(settings[i]);
            const double start = CpuSeconds(RUSAGE_SELF);
            uint8_t* buffer = nullptr;
            if (!raster.Encode(buffer, measured[i].bytes, RasterFormatPNG)) {
                state.SkipWithError("our PNG encode failed");
                break;
            }
            std::free(buffer);
            measured[i].cpu = CpuSeconds(RUSAGE_SELF) - start;
            total += measured[i].cpu;
        }
        state.SetIterationTime(total);
    }
    SetPngWriterSplit({});
    SetPngWriterDeflate({});
    state.counters["level6_cpu_ms"] = 1000 * measured[0].cpu;
    state.counters["level6_MB"] = double(measured[0].bytes) / 1e6;
    state.counters["own_cpu_ms"] = 1000 * measured[1].cpu;
    state.counters["own_MB"] = double(measured[1].bytes) / 1e6;
    state.counters["size_ratio"] = double(measured[1].bytes) / double(std::max<int64_t>(1, measured[0].bytes));
}

// The pictures users save as PNG. `upscale` > 0: the file is a camera photo made larger by that
// factor with `vips resize` and written as JPEG q92 4:2:0 first, as a 24 MP photo.
struct SetPicture {
    const char* name;
    const char* path; // from the wallpaper packages, or under raster/tests/pictures
    double upscale;
};

const SetPicture kPictureSet[] = {
    {"photo 24 MP (camera photo upscaled 1.16x)", "/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg", 1.15816},
    {"screenshot (editor, 1920x1080)", "raster/tests/pictures/screenshot-editor.png", 0},
    {"gradient (1920x1280)", "/usr/share/backgrounds/mate/desktop/Ubuntu-Mate-Cold-no-logo.png", 0},
    {"noisy photo (ISO 400, 1920x1200)", "/usr/share/backgrounds/mate/nature/Blinds.jpg", 0},
    {"drawing (2560x1600)", "/usr/share/wallpapers/FlyingKonqui/contents/images/2560x1600.png", 0},
    {"smooth photo 24 MP (upscaled 2.4x)", "/usr/share/wallpapers/summer_1am/contents/images/2560x1600.jpg", 2.4},
    {"drawing (5120x2880)", "/usr/share/wallpapers/Altai/contents/images/5120x2880.png", 0},
    {"photo 4 MP (2560x1600)", "/usr/share/wallpapers/Path/contents/images/2560x1600.jpg", 0},
    {"screenshot (album, 1920x1080)", "raster/tests/pictures/screenshot-album.png", 0},
};

// The file of picture n as the benches open it, or empty when it cannot be had.
fs::path SetPictureFile(int n)
{
    const SetPicture& p = kPictureSet[n];
    fs::path source = p.path;
    if (source.is_relative())
        source = fs::path(ZENDRA_SOURCE_DIR) / source;
    if (!fs::exists(source))
        return {};
    if (p.upscale <= 0)
        return source;
    const fs::path made = SaveFolder() / ("set" + std::to_string(n) + ".jpg");
    if (!fs::exists(made)) {
        char command[2048];
        std::snprintf(command, sizeof command, "vips resize '%s' '%s[Q=92,subsample-mode=on,strip]' %.5f >/dev/null 2>&1",
                      source.c_str(), made.c_str(), p.upscale);
        if (std::system(command) != 0)
            return {};
    }
    return made;
}

// Picture n opened as the editor opens it and dithered as the PNG tile converts it.
bool SetPictureRaster(int n, CRaster& raster, std::string& why)
{
    const fs::path file = SetPictureFile(n);
    if (file.empty()) {
        why = std::string(kPictureSet[n].path) + " missing (scripts/setup.sh bench; vips for the upscaled ones)";
        return false;
    }
    BuildGammaTables();
    UseHelpers(std::clamp(platform::ProcessorCount(), 1, 8));
    CZDDoc doc;
    ImageBuffer8 picture{};
    const bool ok = doc.OpenImage(file.u16string()) && doc.GetCurrentLayer() &&
                    ConvertImage16To8Dithered(doc.GetCurrentLayer()->pixels, picture) &&
                    ImageToRaster8(picture, raster, true);
    FreeImageBuffer(picture);
    if (!ok)
        why = "could not open " + file.string();
    return ok;
}

// The two settings' encodes of one raster in turn, alternately first, each round's time the
// iteration's; false (the benchmark skipped) when an encode fails. The settings are reset after.
struct PairedEncodes {
    std::vector<double> wall[2], cpu[2];
    int64_t bytes[2] = {0, 0};
    PngWriterStrips strips; // of the second setting's last encode
};

bool EncodeBothInTurn(benchmark::State& state, CRaster& raster, const PngWriterDeflate (&settings)[2], PairedEncodes& runs)
{
    int round = 0;
    for (auto _ : state) {
        double total = 0;
        for (int k = 0; k < 2; ++k) {
            const int i = (k + round) % 2; // alternately first
            SetPngWriterDeflate(settings[i]);
            const auto t = Clock::now();
            const double c = CpuSeconds(RUSAGE_SELF);
            uint8_t* buffer = nullptr;
            if (!raster.Encode(buffer, runs.bytes[i], RasterFormatPNG)) {
                SetPngWriterDeflate({});
                state.SkipWithError("our PNG encode failed");
                return false;
            }
            std::free(buffer);
            runs.wall[i].push_back(Seconds(t));
            runs.cpu[i].push_back(CpuSeconds(RUSAGE_SELF) - c);
            total += runs.wall[i].back();
            if (i == 1)
                runs.strips = LastPngWriterStrips();
        }
        ++round;
        state.SetIterationTime(total);
    }
    SetPngWriterDeflate({});
    return true;
}

void BM_PngPictureSet(benchmark::State& state)
{
    const int n = int(state.range(0));
    state.SetLabel(kPictureSet[n].name);
    CRaster raster;
    std::string why;
    if (!SetPictureRaster(n, raster, why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    // 0: level 6 for every strip, as the writer wrote every picture before; 1: its own choice.
    const PngWriterDeflate settings[2] = {{6, Z_FILTERED}, {}};
    PairedEncodes runs;
    if (!EncodeBothInTurn(state, raster, settings, runs))
        return;
    const auto& wall = runs.wall;
    const auto& cpu = runs.cpu;
    const int64_t* bytes = runs.bytes;
    const PngWriterStrips& strips = runs.strips;
    state.counters["level6_MB"] = double(bytes[0]) / 1e6;
    state.counters["own_MB"] = double(bytes[1]) / 1e6;
    state.counters["growth_pct"] = 100.0 * (double(bytes[1]) / double(std::max<int64_t>(1, bytes[0])) - 1);
    state.counters["level6_ms"] = 1000 * Median(wall[0]);
    state.counters["own_ms"] = 1000 * Median(wall[1]);
    state.counters["level6_cpu_ms"] = 1000 * Median(cpu[0]);
    state.counters["own_cpu_ms"] = 1000 * Median(cpu[1]);
    state.counters["cpu_speedup"] = Median(cpu[0]) / std::max(1e-9, Median(cpu[1]));
    state.counters["strips_runs"] = strips.runLength;
    state.counters["strips_level2"] = strips.fast;
    state.counters["strips_level6"] = strips.thorough;
    state.counters["megapixels"] = double(raster.Width()) * double(raster.Height()) / 1e6;
}

// The own choice with other settings for the strips that pack well, on every picture of the set:
// encoder alone, all threads, against level 6 for every strip (the size rule's reference).
const WriterSetting kThoroughSettings[] = {
    {"own choice (chain 32 where the runs packed well, unless 128 packs a piece 5 % tighter)", {}},
    {"own, chain 128 where the runs packed well (the choice before)", {0, -1, 0, 0, 0, 0, PngFilterRule::Own, 0, 0, 0, 128}},
    {"own, chain 32 unless 2 % tighter", {0, -1, 0, 0, 0, 0, PngFilterRule::Own, 0, 0, 0, 0, 20}},
    {"own, chain 32 unless 8 % tighter", {0, -1, 0, 0, 0, 0, PngFilterRule::Own, 0, 0, 0, 0, 80}},
    {"own, chain 32 always", {0, -1, 0, 0, 0, 0, PngFilterRule::Own, 0, 0, 0, 0, 1000}},
    {"own, chain 16 unless 5 % tighter", {0, -1, 0, 0, 0, 0, PngFilterRule::Own, 0, 0, 0, 16}},
    {"own, chain 16 always", {0, -1, 0, 0, 0, 0, PngFilterRule::Own, 0, 0, 0, 16, 1000}},
    {"own, every level-6 strip as level 4 (4/4/16/16)", {0, -1, 4, 4, 16, 16}},
};

void BM_PngSetThorough(benchmark::State& state)
{
    const int n = int(state.range(0)), k = int(state.range(1));
    state.SetLabel(std::string(kPictureSet[n].name) + ": " + kThoroughSettings[k].name);
    CRaster raster;
    std::string why;
    if (!SetPictureRaster(n, raster, why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    const PngWriterDeflate settings[2] = {{6, Z_FILTERED}, kThoroughSettings[k].deflate};
    PairedEncodes runs;
    if (!EncodeBothInTurn(state, raster, settings, runs))
        return;
    const auto& wall = runs.wall;
    const auto& cpu = runs.cpu;
    const int64_t* bytes = runs.bytes;
    const PngWriterStrips& strips = runs.strips;
    state.counters["level6_MB"] = double(bytes[0]) / 1e6;
    state.counters["MB"] = double(bytes[1]) / 1e6;
    state.counters["growth_pct"] = 100.0 * (double(bytes[1]) / double(std::max<int64_t>(1, bytes[0])) - 1);
    state.counters["ms"] = 1000 * Median(wall[1]);
    state.counters["cpu_ms"] = 1000 * Median(cpu[1]);
    state.counters["level6_cpu_ms"] = 1000 * Median(cpu[0]);
    state.counters["strips_runs"] = strips.runLength;
    state.counters["strips_level2"] = strips.fast;
    state.counters["strips_thorough"] = strips.thorough;
}

#ifdef ZENDRA_ROAD_EXE
void BM_PngSetProcess(benchmark::State& state)
{
    const int n = int(state.range(0));
    state.SetLabel(kPictureSet[n].name);
    if (!benchchild::HaveProgram("vips")) {
        state.SkipWithError("vips is not installed (libvips-tools)");
        return;
    }
    const fs::path in = SetPictureFile(n);
    if (in.empty()) {
        state.SkipWithError((std::string(kPictureSet[n].path) + " missing (scripts/setup.sh bench)").c_str());
        return;
    }
    const fs::path ours = SaveFolder() / "process.png", theirs = SaveFolder() / "vips-process.png",
                   before = SaveFolder() / "before-process.png";
    const std::vector<std::string> oursArgs{ZENDRA_ROAD_EXE, "0", in.string(), ours.string()};
    const std::vector<std::string> vipsArgs{"vips", "copy", in.string(), theirs.string()};
    const char* beforeExe = std::getenv("ZD_ROAD_BEFORE");
    const bool withBefore = beforeExe && *beforeExe;
    const std::vector<std::string> beforeArgs{withBefore ? beforeExe : "", "0", in.string(), before.string()};
    // Untimed first runs: the page cache as in every later round.
    if (!benchchild::RunChild(oursArgs).ok || !benchchild::RunChild(vipsArgs).ok ||
        (withBefore && !benchchild::RunChild(beforeArgs).ok)) {
        state.SkipWithError("a road failed");
        return;
    }
    const double loadBefore = benchchild::LoadAverage();
    std::vector<double> wall[3], cpu[3];
    auto timed = [&](const std::vector<std::string>& args, int side) {
        const benchchild::ChildRun r = benchchild::RunChild(args);
        wall[side].push_back(r.wall);
        cpu[side].push_back(r.cpu);
        return r.ok;
    };
    int round = 0;
    for (auto _ : state) {
        bool ok = true;
        for (int k = 0; k < 3 && ok; ++k) {
            switch ((k + round) % 3) {
            case 0: ok = timed(oursArgs, 0); break;
            case 1: ok = timed(vipsArgs, 1); break;
            default: ok = !withBefore || timed(beforeArgs, 2); break;
            }
        }
        ++round;
        if (!ok) {
            state.SkipWithError("a road failed");
            return;
        }
        state.SetIterationTime(wall[0].back());
    }
    state.counters["ours_ms"] = 1000 * Median(wall[0]);
    state.counters["ours_cpu_ms"] = 1000 * Median(cpu[0]);
    state.counters["vips_ms"] = 1000 * Median(wall[1]);
    state.counters["vips_cpu_ms"] = 1000 * Median(cpu[1]);
    state.counters["ratio"] = Median(wall[0]) / Median(wall[1]);
    state.counters["cpu_ratio"] = Median(cpu[0]) / Median(cpu[1]);
    if (withBefore) {
        state.counters["before_ms"] = 1000 * Median(wall[2]);
        state.counters["before_cpu_ms"] = 1000 * Median(cpu[2]);
        state.counters["before_ratio"] = Median(wall[2]) / Median(wall[1]);
    }
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = benchchild::LoadAverage();
    std::error_code error;
    state.counters["ours_MB"] = double(fs::file_size(ours, error)) / 1e6;
    state.counters["vips_MB"] = double(fs::file_size(theirs, error)) / 1e6;
    if (withBefore)
        state.counters["before_MB"] = double(fs::file_size(before, error)) / 1e6;
}
#endif

} // namespace

BENCHMARK(BM_PngSaveVsVips)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PngSaveRoadVsVipsCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PngDeflateSettings)->DenseRange(0, 4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PngWriterSettings)
    ->DenseRange(0, int(std::size(kWriterSettings)) - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_PngWriterOtherPictures)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PngPictureSet)
    ->DenseRange(0, int(std::size(kPictureSet)) - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_PngSetThorough)
    ->ArgsProduct({benchmark::CreateDenseRange(0, int(std::size(kPictureSet)) - 1, 1),
                   benchmark::CreateDenseRange(0, int(std::size(kThoroughSettings)) - 1, 1)})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
#ifdef ZENDRA_ROAD_EXE
BENCHMARK(BM_PngSetProcess)
    ->DenseRange(0, int(std::size(kPictureSet)) - 1)
    ->Iterations([] {
        const char* rounds = std::getenv("ZD_BENCH_ROUNDS");
        return rounds && std::atoi(rounds) > 0 ? std::atoi(rounds) : 5;
    }())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#endif
