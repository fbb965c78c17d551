// Batch work, each case beside its reference in the same run (run them together, never apart):
//   BatchPipeline/N       N JPEGs of 24 MP opened, put through a scheme (image size to a long
//                         side of 1600, sharpen, brightness/contrast) and written as JPEG 90, as
//                         the batch dialog does it; counters give open, scheme and encode apart
//   MogrifyPipeline/N     ImageMagick's mogrify doing the same on copies of the same files, with
//                         MAGICK_THREAD_LIMIT at our thread count                    goal: 1.0x
//   TargetSize200KB/kb    the encoder's size search on a 24 MP photo-like picture to 200 KB
//                         (below the fixed tables' floor of ~367 KB: neither side can) and to
//                         2000 KB (reached at a middle quality)
//   LibjpegBisection/kb   a plain bisection over quality with libjpeg-turbo to the same target
//                         (size within the target, quality not lower, time at most 2x)
//   SchemeReplay          the three steps replayed from a scheme on a 24 MP picture
//   StepsDirect           the same three algorithms called directly           goal: under 2 %
//   InstantFilterBrowser  20 scheme files listed, read and each run on the 200-pixel preview
//                         with its thumbnail made, as the instant filter's browser does it
//   InstantFilterRuns     the 20 schemes' runs on that preview alone             goal: 1.2x
//   PresetSave24MP/0      a preset save of the 24 MP document: flattened and dithered on the
//                         helpers while the encoder takes the finished rows (quality 95, full
//                         chroma), written beside (fsync) and renamed
//   PresetSave24MP/1      the same steps one after the other (same_file: the same bytes)
//   PresetEncode24MP      the encoder alone on the flattened picture (write_ms: its write)
//   PresetSaveTwoPasses24MP  the same save as it was made before: a whole 16-bit flattened
//                         picture one pixel at a time on one thread, then the dithered
//                         conversion, then the encode (same_file: the same bytes as above)
//   Cjpeg95               cjpeg -quality 95 -sample 1x1 of the flattened picture  goal: 1.5x
//                         (fsync_ms: the fsync cjpeg does not make, timed apart)
// The outside tools are skipped when missing. Note the machine's load with the figures.
#include "algorithms/AlgorithmThread.h"
#include "bench/BenchJpeg.h"
#include "algorithms/ImageSize.h"
#include "algorithms/JpegOptimize.h"
#include "algorithms/SchemeSteps.h"
#include "algorithms/Threshold.h"
#include "algorithms/ToneAdjust.h"
#include "algorithms/ToneLut.h"
#include "batch/AutomationScheme.h"
#include "batch/SavePanel.h"
#include "bench/BenchDocument.h"
#include "bench/BenchHelpers.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/JpegWriter.h"
#include "raster/Raster.h"
#include "platform/File.h"
#include "platform/FileSystem.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <span>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

fs::path BenchFolder(const char* name)
{
    const fs::path folder = fs::temp_directory_path() / "zendra-bench-batch" / name;
    fs::create_directories(folder);
    return folder;
}

std::u16string U16(const fs::path& p)
{
    return p.u16string();
}

// Our thread count: the worker's helpers, one per processor, at most 8.
int Threads()
{
    return int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

// A photo-like 8-bit picture: smooth gradients with fine texture, so that the encoders and the
// size search see what a camera gives rather than flat colour.
ImageBuffer8 MakePicture8(int width, int height, uint32_t seed, int grainShift = 28)
{
    ImageBuffer8 p{};
    if (!AllocImage8(p, width, height))
        return p;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = p.data + size_t(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = grainShift >= 32 ? 0 : int(seed >> grainShift) - int(1u << (31 - grainShift));
            row[x * 4 + 0] = uint8_t(std::clamp(60 + 120 * x / width + grain, 0, 255));
            row[x * 4 + 1] = uint8_t(std::clamp(40 + 150 * y / height + ((x / 37 + y / 23) % 7) * 6 + grain, 0, 255));
            row[x * 4 + 2] = uint8_t(std::clamp(200 - 110 * (x + y) / (width + height) + grain, 0, 255));
            row[x * 4 + 3] = 255;
        }
    }
    return p;
}

// The 24 MP JPEG (quality 90) every batch case starts from, written once.
const fs::path& Photo24()
{
    static const fs::path path = [] {
        const fs::path p = BenchFolder("source") / "photo24.jpg";
        if (!fs::exists(p)) {
            ImageBuffer8 picture = MakePicture8(6000, 4000, 1);
            CodecSaveImage8(picture, U16(p).c_str(), false);
            FreeImageBuffer(picture);
        }
        return p;
    }();
    return path;
}

// `count` copies of the photo in a fresh folder.
std::vector<fs::path> CopiesOfThePhoto(const char* name, int count)
{
    const fs::path folder = fs::temp_directory_path() / "zendra-bench-batch" / name;
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        char file[32];
        std::snprintf(file, sizeof file, "IMG_%04d.jpg", i);
        fs::copy_file(Photo24(), folder / file, fs::copy_options::overwrite_existing, ec);
        files.push_back(folder / file);
    }
    return files;
}

// The strength-by-difference curve the sharpen step carries.
std::vector<uint16_t> SharpenCurve()
{
    std::vector<uint16_t> curve(65536);
    for (size_t d = 0; d < curve.size(); ++d)
        curve[d] = uint16_t(std::min<size_t>(65535, d * 3 / 2));
    return curve;
}

ImageSizeParams LongSide1600()
{
    ImageSizeParams size;
    size.width = 1600;
    size.height = 1067;
    size.method = ResizeBicubicMethod;
    size.applyMode = 3; // the recorded longer side on each photo's longer side
    return size;
}

SharpenParams Sharpen()
{
    SharpenParams s;
    s.radius = 1.0;
    s.amount = 50;
    return s;
}

BrightnessContrastParams BrightnessContrast()
{
    BrightnessContrastParams b;
    b.brightness = 10;
    b.contrast = 15;
    return b;
}

// The scheme of the batch cases: image size, sharpen, brightness/contrast.
SchemeData BatchScheme()
{
    SchemeData scheme;
    const std::vector<uint16_t> curve = SharpenCurve();
    const std::pair<uint16_t, SchemeStepRecord> steps[] = {
        {SchemeStepImageSize, LongSide1600()},
        {SchemeStepSharpen, MakeSharpenStep(Sharpen(), curve.data())},
        {SchemeStepBrightnessContrast, BrightnessContrast()},
    };
    for (const auto& [id, record] : steps) {
        SchemeStep step;
        step.id = id;
        if (WriteSchemeStep(id, record, step.params))
            scheme.steps.push_back(std::move(step));
    }
    return scheme;
}

bool Ready()
{
    static const bool ready = [] {
        BuildGammaTables();
        UseHelpers(Threads());
        return true;
    }();
    return ready;
}

std::string ReadAll(const fs::path& path)
{
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[1 << 16];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

bool HaveTool(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

// ---- the batch pipeline against mogrify --------------------------------------------------------

static void BM_BatchPipeline(benchmark::State& state)
{
    Ready();
    const int count = int(state.range(0));
    const SchemeData scheme = BatchScheme();
    if (scheme.steps.size() != 3) {
        state.SkipWithError("the scheme could not be made");
        return;
    }
    double open = 0, run = 0, encode = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<fs::path> files = CopiesOfThePhoto("pipeline", count);
        const fs::path out = BenchFolder("pipeline-out");
        state.ResumeTiming();
        for (const fs::path& file : files) {
            // Open: the photo decoded into the 16-bit working picture, its metadata read.
            auto t = Clock::now();
            CZDDoc doc;
            ImageBuffer16 work{}, result{};
            ImageInfo info;
            const bool opened = doc.OpenImage(U16(file)) && CopyImage16(work, *doc.GetCurrentImage());
            info.ReadFile(U16(file).c_str());
            open += Seconds(t);
            // The scheme on the worker's helpers.
            t = Clock::now();
            CAutomationScheme replay;
            replay.SetSource(&work);
            replay.SetDestination(&result);
            replay.SetParams(&scheme);
            const bool replayed = opened && replay.Run() > 0;
            run += Seconds(t);
            // Encode: dithered to 8 bits, JPEG 90 beside the target, metadata, rename.
            t = Clock::now();
            ImageBuffer8 save{}, jpegWork{};
            bool written = replayed && ConvertImage16To8Dithered(result, save);
            const fs::path target = out / file.filename();
            JpegSaveOptions options;
            InitJpegSaveOptions(options);
            options.quality = 90;
            options.chroma = 0;
            options.outputFlags = JpegOutputWrite;
            CJpegOptimize jpeg;
            jpeg.m_keepPreview = false; // as the batch dialog saves
            jpeg.SetPictures(&save, &jpegWork);
            written = written && jpeg.Run(options) == 1 && WriteJpegBytes(jpeg.m_fileBytes, U16(target), &info, 2) == 1;
            encode += Seconds(t);
            FreeImageBuffer(save);
            FreeImageBuffer(jpegWork);
            FreeImageBuffer(work);
            FreeImageBuffer(result);
            if (!written) {
                state.SkipWithError("a photo was not written");
                return;
            }
        }
    }
    // 100 photos of 24 MP are a few hundred MB: not left behind.
    std::error_code ec;
    fs::remove_all(fs::temp_directory_path() / "zendra-bench-batch" / "pipeline", ec);
    fs::remove_all(fs::temp_directory_path() / "zendra-bench-batch" / "pipeline-out", ec);
    const double n = double(state.iterations()) * count;
    state.counters["open_s"] = open / state.iterations();
    state.counters["scheme_s"] = run / state.iterations();
    state.counters["encode_s"] = encode / state.iterations();
    state.counters["per_photo_ms"] = (open + run + encode) / n * 1000;
    state.counters["threads"] = Threads();
}

static void BM_MogrifyPipeline(benchmark::State& state)
{
    if (!HaveTool("mogrify")) {
        state.SkipWithError("mogrify is not installed");
        return;
    }
    const int count = int(state.range(0));
    const std::string command = "MAGICK_THREAD_LIMIT=" + std::to_string(Threads()) + " mogrify -path " +
                                Quote(BenchFolder("mogrify-out").string()) +
                                " -resize 1600x1600 -unsharp 0x1 -brightness-contrast 10x15 -quality 90 " +
                                Quote((fs::temp_directory_path() / "zendra-bench-batch" / "mogrify").string()) +
                                "/*.jpg";
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CopiesOfThePhoto("mogrify", count);
        state.ResumeTiming();
        const auto t = Clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("mogrify failed");
            return;
        }
        seconds += Seconds(t);
    }
    std::error_code ec;
    fs::remove_all(fs::temp_directory_path() / "zendra-bench-batch" / "mogrify", ec);
    fs::remove_all(fs::temp_directory_path() / "zendra-bench-batch" / "mogrify-out", ec);
    state.counters["per_photo_ms"] = seconds / (double(state.iterations()) * count) * 1000;
    state.counters["threads"] = Threads();
}

BENCHMARK(BM_BatchPipeline)->Arg(100)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_MogrifyPipeline)->Arg(100)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- a size target against a bisection over quality --------------------------------------------

namespace {

// With the encoder's fixed Huffman tables a 24 MP JPEG at 4:2:0 cannot be under about 367 KB at
// any quality (a flat grey picture at quality 1: 6 bits per luma block, 4 per chroma block), so
// no 24 MP picture reaches 200 KB, neither through our search nor through the bisection: the
// 200 KB case shows that floor (within 0). The photo-like 24 MP picture of the decode cases
// (clouds, edges, grain) is the picture of both; 2000 KB is a target it reaches at a middle
// quality, where the two searches can be compared.
const ImageBuffer8& Picture24()
{
    static const ImageBuffer8 picture = [] {
        ImageBuffer8 p{};
        const std::vector<uint8_t> bgra = PhotoLikeBgra(6000, 4000);
        if (!bgra.empty() && AllocImage8(p, 6000, 4000))
            std::memcpy(p.data, bgra.data(), p.byteSize);
        return p;
    }();
    return picture;
}

} // namespace

static void BM_TargetSize200KB(benchmark::State& state)
{
    Ready();
    const int targetKB = int(state.range(0));
    const ImageBuffer8& picture = Picture24();
    if (!picture.data) {
        state.SkipWithError("no picture");
        return;
    }
    int quality = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        JpegSaveOptions options;
        InitJpegSaveOptions(options);
        options.quality = 100;
        options.chroma = 0; // 4:2:0, as the bisection below
        options.targetPolicy = 2; // lower the quality
        options.targetKB = targetKB;
        options.outputFlags = JpegOutputWrite;
        ImageBuffer8 work{};
        CJpegOptimize jpeg;
        jpeg.m_keepPreview = false; // a preset save: only the file
        jpeg.SetPictures(&picture, &work);
        if (jpeg.Run(options) != 1) {
            state.SkipWithError("the size search failed");
            return;
        }
        quality = jpeg.m_chosenQuality > 0 ? jpeg.m_chosenQuality : options.quality;
        bytes = jpeg.m_fileBytes.size();
        FreeImageBuffer(work);
    }
    state.counters["kb"] = double(bytes) / 1024;
    state.counters["quality"] = quality;
    state.counters["within"] = bytes <= size_t(targetKB) * 1024 ? 1 : 0;
}

static void BM_LibjpegBisection(benchmark::State& state)
{
    const int targetKB = int(state.range(0));
    const ImageBuffer8& picture = Picture24();
    if (!picture.data) {
        state.SkipWithError("no picture");
        return;
    }
    tjhandle handle = tjInitCompress();
    const fs::path target = BenchFolder("target") / "bisection.jpg";
    int best = 0;
    size_t bestSize = 0;
    for (auto _ : state) {
        int low = 1, high = 100;
        best = 0;
        std::vector<uint8_t> kept;
        while (low <= high) {
            const int q = (low + high) / 2;
            unsigned char* out = nullptr;
            unsigned long size = 0;
            if (tjCompress2(handle, picture.data, picture.width, 0, picture.height, TJPF_BGRA, &out, &size, TJSAMP_420,
                            q, 0) != 0) {
                state.SkipWithError("tjCompress2 failed");
                return;
            }
            if (size <= size_t(targetKB) * 1024) {
                best = q;
                kept.assign(out, out + size);
                low = q + 1;
            } else {
                high = q - 1;
            }
            tjFree(out);
        }
        bestSize = kept.size();
        platform::WriteWholeFileAtomic(U16(target), kept);
    }
    tjDestroy(handle);
    state.counters["kb"] = double(bestSize) / 1024;
    state.counters["quality"] = best;
    state.counters["within"] = best > 0 ? 1 : 0;
}

BENCHMARK(BM_TargetSize200KB)->ArgName("kb")->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LibjpegBisection)->ArgName("kb")->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- scheme replay against the algorithms called directly --------------------------------------

namespace {

ImageBuffer16& Layer24()
{
    static ImageBuffer16 layer = [] {
        ImageBuffer16 l{};
        CopyImage16(l, benchdoc::Document24().GetLayer(0)->pixels);
        return l;
    }();
    return layer;
}

} // namespace

static void BM_SchemeReplay(benchmark::State& state)
{
    Ready();
    const SchemeData scheme = BatchScheme();
    ImageBuffer16& source = Layer24();
    for (auto _ : state) {
        ImageBuffer16 result{};
        CAutomationScheme replay;
        replay.SetSource(&source);
        replay.SetDestination(&result);
        replay.SetParams(&scheme);
        if (replay.Run() <= 0) {
            state.SkipWithError("the replay failed");
            return;
        }
        benchmark::DoNotOptimize(result.data);
        FreeImageBuffer(result);
    }
}

static void BM_StepsDirect(benchmark::State& state)
{
    Ready();
    ImageBuffer16& source = Layer24();
    // The curve as the step stores it, expanded again, so both sides sharpen with one table.
    const std::vector<uint16_t> stored = SharpenCurve();
    const SharpenStep step = MakeSharpenStep(Sharpen(), stored.data());
    std::vector<uint16_t> curve(65536);
    ControlValuesToCurve(curve.data(), step.curve);
    for (auto _ : state) {
        ImageBuffer16 sized{}, sharp{}, result{};
        ImageSizeParams size = LongSide1600();
        ImageSizeReplayTarget(size, source.width, source.height, size.width, size.height);
        CImageSize resize;
        resize.SetSource(&source);
        resize.SetDestination(&sized);
        resize.SetParams(&size);
        CSharpen sharpen;
        const SharpenParams sharpenParams = step.params;
        sharpen.SetCurve(curve.data());
        sharpen.SetSource(&sized);
        sharpen.SetDestination(&sharp);
        sharpen.SetParams(&sharpenParams);
        const BrightnessContrastParams tone = BrightnessContrast();
        CBrightnessContrast brightness;
        brightness.SetSource(&sharp);
        brightness.SetDestination(&result);
        brightness.SetParams(&tone);
        if (!resize.Run() || !sharpen.Run() || !brightness.Run()) {
            state.SkipWithError("an algorithm failed");
            return;
        }
        benchmark::DoNotOptimize(result.data);
        FreeImageBuffer(sized);
        FreeImageBuffer(sharp);
        FreeImageBuffer(result);
    }
}

BENCHMARK(BM_SchemeReplay)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_StepsDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// ---- the instant filter's browser against the schemes' own runs -------------------------------

namespace {

// 20 scheme files of one to three steps each.
const fs::path& SchemeFolder20()
{
    static const fs::path folder = [] {
        const fs::path f = BenchFolder("schemes");
        const std::vector<uint16_t> curve = SharpenCurve();
        for (int i = 0; i < 20; ++i) {
            SchemeData scheme;
            auto add = [&](uint16_t id, const SchemeStepRecord& record) {
                SchemeStep s;
                s.id = id;
                if (WriteSchemeStep(id, record, s.params))
                    scheme.steps.push_back(std::move(s));
            };
            BrightnessContrastParams b;
            b.brightness = -40 + 4 * i;
            b.contrast = 20 - 2 * i;
            add(SchemeStepBrightnessContrast, b);
            if (i % 2)
                add(SchemeStepSharpen, MakeSharpenStep(Sharpen(), curve.data()));
            if (i % 3 == 0)
                add(SchemeStepImageSize, LongSide1600()); // skipped on previews
            char name[32];
            std::snprintf(name, sizeof name, "look %02d.zdscm", i);
            SaveSchemeFile(scheme, U16(f / name));
        }
        return f;
    }();
    return folder;
}

// The instant filter's preview copy: 200 pixels on the longer side, shrunk the way the dialog
// makes it (a resize without a method makes nothing, and every run then fails on it).
ImageBuffer16& Preview200()
{
    static ImageBuffer16 preview = [] {
        ImageBuffer16 p{};
        const ImageBuffer16& layer = Layer24();
        int w = 200, h = 200;
        if (layer.width >= layer.height)
            h = std::max(1, int(int64_t(layer.height) * 200 / std::max(1, layer.width)));
        else
            w = std::max(1, int(int64_t(layer.width) * 200 / std::max(1, layer.height)));
        CImageSize shrink;
        if (!shrink.Shrink5x5(layer, p, w, h))
            FreeImageBuffer(p);
        return p;
    }();
    return preview;
}

int RunOnPreview(const SchemeData& scheme, ImageBuffer16& result)
{
    CAutomationScheme run;
    run.SetSource(&Preview200());
    run.SetDestination(&result);
    run.SetParams(&scheme);
    run.m_skipImageSize = 1;
    return run.Run();
}

} // namespace

static void BM_InstantFilterBrowser(benchmark::State& state)
{
    Ready();
    const std::u16string folder = U16(SchemeFolder20()) + u"/";
    if (!Preview200().data) {
        state.SkipWithError("no preview copy");
        return;
    }
    for (auto _ : state) {
        std::vector<platform::FileInfo> files;
        platform::ListFolder(folder, u"*", files);
        std::vector<SchemeData> entries;
        for (const platform::FileInfo& f : files) {
            SchemeData e;
            if (LoadScheme(e, folder + std::u16string(f.name)))
                entries.push_back(std::move(e));
        }
        std::sort(entries.begin(), entries.end(), [](const SchemeData& a, const SchemeData& b) { return a.name < b.name; });
        for (const SchemeData& e : entries) {
            ImageBuffer16 result{};
            ImageBuffer8 thumbnail{};
            if (!RunOnPreview(e, result) || !ConvertImage16To8(result, thumbnail)) {
                state.SkipWithError("a preview failed");
                return;
            }
            FreeImageBuffer(result);
            FreeImageBuffer(thumbnail);
        }
        if (entries.size() != 20) {
            state.SkipWithError("not 20 schemes");
            return;
        }
    }
}

static void BM_InstantFilterRuns(benchmark::State& state)
{
    Ready();
    const std::u16string folder = U16(SchemeFolder20()) + u"/";
    std::vector<SchemeData> schemes(20);
    for (int i = 0; i < 20; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "look %02d.zdscm", i);
        std::string n(name);
        if (!LoadScheme(schemes[size_t(i)], folder + std::u16string(n.begin(), n.end()))) {
            state.SkipWithError("a scheme did not load");
            return;
        }
    }
    if (!Preview200().data) {
        state.SkipWithError("no preview copy");
        return;
    }
    for (auto _ : state) {
        for (const SchemeData& s : schemes) {
            ImageBuffer16 result{};
            if (!RunOnPreview(s, result)) {
                state.SkipWithError("a run failed");
                return;
            }
            FreeImageBuffer(result);
        }
    }
}

BENCHMARK(BM_InstantFilterBrowser)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_InstantFilterRuns)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// ---- a preset save against cjpeg ----------------------------------------------------------------

namespace {

// The preset row's options for the benchmark: quality 95 with full chroma, as -sample 1x1.
JpegSaveOptions PresetOptions()
{
    JpegSaveOptions options;
    InitJpegSaveOptions(options);
    options.quality = 95;
    options.chroma = 1;
    options.outputFlags = JpegOutputWrite;
    return options;
}

} // namespace

// The save as the preset row makes it: the encoder takes the rows while the flattening and the
// dither (on the helpers) make them, then the file is written beside the target (fsync) and
// renamed. Argument 1: the same steps one after the other (flatten and dither, then encode),
// whose bytes the overlapped save must equal (same_file). Counters: flatten_ms until the
// picture is whole, encode_ms the rest (the encode left after it, the write, the rename).
static void BM_PresetSave24MP(benchmark::State& state)
{
    Ready();
    CZDDoc& doc = benchdoc::Document24();
    const bool apart = state.range(0) == 1;
    const fs::path target = BenchFolder("preset") / (apart ? "saved-apart.jpg" : "saved.jpg");
    double flatten = 0, encode = 0;
    for (auto _ : state) {
        ImageBuffer8 picture{}, work{};
        JpegSaveOptions options = PresetOptions();
        CJpegOptimize jpeg;
        jpeg.m_keepPreview = false; // as the save panel's preset row
        const auto t0 = std::chrono::steady_clock::now();
        const int flattened = apart ? FlattenForSave(doc, picture) : FlattenForJpegSave(doc, options, jpeg, picture);
        if (!flattened) {
            state.SkipWithError("no flattened picture");
            return;
        }
        jpeg.SetPictures(&picture, &work);
        const auto t1 = std::chrono::steady_clock::now();
        const bool ok = jpeg.Run(options) == 1 && WriteJpegBytes(jpeg.m_fileBytes, U16(target), nullptr, 0) == 1;
        flatten += std::chrono::duration<double, std::milli>(t1 - t0).count();
        encode += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count();
        FreeImageBuffer(picture);
        FreeImageBuffer(work);
        if (!ok) {
            state.SkipWithError("the save failed");
            return;
        }
    }
    state.counters["kb"] = double(fs::file_size(target)) / 1024;
    state.counters["flatten_ms"] = flatten / double(state.iterations());
    state.counters["encode_ms"] = encode / double(state.iterations());
    if (apart)
        state.counters["same_file"] =
            ReadAll(target) == ReadAll(BenchFolder("preset") / "saved.jpg") ? 1 : 0;
}

// The encoder alone on the flattened picture (the first part of encode_ms above when the
// steps run apart), and beside it the write of its bytes beside the target with the fsync
// the save makes (write_ms). Argument 1: the same bytes by the earlier route, a 24-bit
// bottom-up copy of the picture through the raster encoder (4 KB output steps, a row a call).
static void BM_PresetEncode24MP(benchmark::State& state)
{
    Ready();
    const bool rasterRoute = state.range(0) == 1;
    ImageBuffer8 picture{};
    if (!FlattenForSave(benchdoc::Document24(), picture)) {
        state.SkipWithError("no flattened picture");
        return;
    }
    const fs::path target = BenchFolder("preset") / "encoded.jpg";
    double write = 0;
    for (auto _ : state) {
        uint8_t* bytes = nullptr;
        int64_t size = 0;
        bool encoded;
        if (rasterRoute) {
            CRaster raster(RasterFormatJPG);
            raster.chromaSubsampling = 0;
            raster.jpegQuality = 95;
            encoded = ImageToRaster24(picture, raster) && raster.Encode(bytes, size, RasterFormatJPG);
        } else {
            encoded = JpegWriter().EncodeToMemory(bytes, size, picture, 195) != 0;
        }
        if (!encoded) {
            std::free(bytes);
            state.SkipWithError("encode failed");
            break;
        }
        state.PauseTiming();
        const auto t0 = std::chrono::steady_clock::now();
        const bool written = platform::WriteWholeFileAtomic(U16(target), std::span<const uint8_t>(bytes, size_t(size)));
        write += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        std::free(bytes);
        if (!written)
            state.SkipWithError("write failed");
        state.ResumeTiming();
    }
    state.counters["write_ms"] = write / double(std::max<int64_t>(1, state.iterations()));
    FreeImageBuffer(picture);
}

// The same save as main made it before the flattening was fused with the dither: the whole
// 16-bit picture first, one layer at a time a pixel at a time on one thread, then the
// dithered conversion of it, then the same encode.
static void BM_PresetSaveTwoPasses24MP(benchmark::State& state)
{
    Ready();
    CZDDoc& doc = benchdoc::Document24();
    const fs::path target = BenchFolder("preset") / "saved-two.jpg";
    double flatten = 0, dither = 0, encode = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        ImageBuffer16 flat{};
        if (!AllocImage16(flat, doc.width, doc.height)) {
            state.SkipWithError("no memory");
            return;
        }
        for (uint32_t i = 0; i < flat.pixelCount; ++i)
            for (int c = 0; c < 4; ++c)
                flat.data[size_t(i) * 4 + size_t(c)] = 0xFFFF;
        for (const auto& layer : doc.layers) {
            if (!layer->visible)
                continue;
            const ImageBuffer16& px = layer->pixels;
            for (int ly = std::max(0, -layer->y); ly < px.height && ly + layer->y < doc.height; ++ly)
                for (int lx = std::max(0, -layer->x); lx < px.width && lx + layer->x < doc.width; ++lx) {
                    const uint16_t* t = px.data + (size_t(ly) * px.width + size_t(lx)) * 4;
                    uint16_t* c = flat.data + (size_t(ly + layer->y) * flat.width + size_t(lx + layer->x)) * 4;
                    uint32_t k = uint32_t(layer->opacity) * (t[3] >> 8) / 255;
                    if (k == 0)
                        continue;
                    k += k >> 7;
                    uint16_t out[4];
                    BlendChannels16(c, t, out, layer->blendMode);
                    for (int ch = 0; ch < 3; ++ch)
                        c[ch] = uint16_t(int32_t(c[ch]) + ((int32_t(out[ch]) - int32_t(c[ch])) * int32_t(k) >> 8));
                }
        }
        const auto t1 = std::chrono::steady_clock::now();
        ImageBuffer8 picture{}, work{};
        const bool converted = ConvertImage16To8Dithered(flat, picture) == 1;
        FreeImageBuffer(flat);
        const auto t2 = std::chrono::steady_clock::now();
        JpegSaveOptions options;
        InitJpegSaveOptions(options);
        options.quality = 95;
        options.chroma = 1;
        options.outputFlags = JpegOutputWrite;
        CJpegOptimize jpeg;
        jpeg.m_keepPreview = false;
        jpeg.SetPictures(&picture, &work);
        const bool ok = converted && jpeg.Run(options) == 1 && WriteJpegBytes(jpeg.m_fileBytes, U16(target), nullptr, 0) == 1;
        const auto t3 = std::chrono::steady_clock::now();
        FreeImageBuffer(picture);
        FreeImageBuffer(work);
        if (!ok) {
            state.SkipWithError("the save failed");
            return;
        }
        flatten += std::chrono::duration<double, std::milli>(t1 - t0).count();
        dither += std::chrono::duration<double, std::milli>(t2 - t1).count();
        encode += std::chrono::duration<double, std::milli>(t3 - t2).count();
    }
    state.counters["flatten_ms"] = flatten / double(state.iterations());
    state.counters["dither_ms"] = dither / double(state.iterations());
    state.counters["encode_ms"] = encode / double(state.iterations());
    // Byte for byte what the one-pass save writes.
    state.counters["same_file"] = ReadAll(target) == ReadAll(BenchFolder("preset") / "saved.jpg") ? 1 : 0;
}

// cjpeg writes its file and leaves it to the page cache; the save above makes its file durable
// (fsync) before the rename. fsync_ms: an fsync of cjpeg's file after each run, outside the
// time, so both can be compared with and without it.
static void BM_Cjpeg95(benchmark::State& state)
{
    Ready(); // the flattened picture needs the gamma tables
    if (!HaveTool("cjpeg")) {
        state.SkipWithError("cjpeg is not installed");
        return;
    }
    const fs::path folder = BenchFolder("preset");
    const fs::path flat = folder / "flat.ppm", out = folder / "cjpeg.jpg";
    {
        // The flattened picture cjpeg reads, written outside the timing.
        ImageBuffer8 picture{};
        if (!FlattenForSave(benchdoc::Document24(), picture)) {
            state.SkipWithError("no flattened picture");
            return;
        }
        std::FILE* f = std::fopen(flat.c_str(), "wb");
        if (!f) {
            state.SkipWithError("cannot write the picture");
            return;
        }
        std::fprintf(f, "P6\n%d %d\n255\n", picture.width, picture.height);
        std::vector<uint8_t> row(size_t(picture.width) * 3);
        for (int y = 0; y < picture.height; ++y) {
            const uint8_t* p = picture.data + size_t(y) * picture.width * 4;
            for (int x = 0; x < picture.width; ++x) {
                row[size_t(x) * 3 + 0] = p[x * 4 + 2];
                row[size_t(x) * 3 + 1] = p[x * 4 + 1];
                row[size_t(x) * 3 + 2] = p[x * 4 + 0];
            }
            std::fwrite(row.data(), 1, row.size(), f);
        }
        std::fclose(f);
        FreeImageBuffer(picture);
    }
    const std::string command =
        "cjpeg -quality 95 -sample 1x1 -outfile " + Quote(out.string()) + " " + Quote(flat.string());
    double sync = 0;
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cjpeg failed");
            return;
        }
        state.PauseTiming();
        const auto t0 = std::chrono::steady_clock::now();
        const int fd = ::open(out.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
        sync += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        state.ResumeTiming();
    }
    state.counters["kb"] = double(fs::file_size(out)) / 1024;
    state.counters["fsync_ms"] = sync / double(std::max<int64_t>(1, state.iterations()));
}

BENCHMARK(BM_PresetSave24MP)->ArgName("apart")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PresetEncode24MP)->ArgName("raster_route")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PresetSaveTwoPasses24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Cjpeg95)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// ---- the batch to half size against vipsthumbnail -------------------------------------------
//   BatchHalfVsVipsthumbnail/MP  50 photo-like JPEGs (q90, 4:2:0, five different pictures) of 4
//                         or 24 MP, or (MP 0) 50 real camera photos of 2560 x 1600 as Debian's
//                         plasma-workspace-wallpapers ship them (the eight with a camera's EXIF,
//                         in turn; sRGB profiles, 4:4:4 and 4:2:2), to half their size: the batch as its dialog runs each photo
//                         (open into the 16-bit picture, its metadata read, the strip's
//                         thumbnail, the image-size step replayed from a scheme - bicubic, the
//                         longer side halved -, the dithered conversion, JPEG 90 4:4:4 written
//                         beside the target with the metadata put back, renamed), alternately with
//                         one `vipsthumbnail --size <half> -o %s.jpg[Q=90]` process over the same
//                         files (Q 90 keeps full chroma there too). Five rounds each (ZD_BENCH_ROUNDS); medians of
//                         wall and processor time per photo (ours: the process's, vips: its
//                         children's), their ratio, the load average, and ours in parts (open with the
//                         thumbnail, scheme, dither with the encode beside it, write: means).   goal: 1.1x

namespace {

double ProcessCpuSeconds(int who)
{
    rusage use{};
    ::getrusage(who, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

struct HalfSet {
    int width = 0, height = 0;
    std::vector<fs::path> files;
};

// Fifty copies of the real camera photos among the wallpapers (an empty set without them).
void RealHalfSet(HalfSet& set)
{
    std::vector<fs::path> photos;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/usr/share/wallpapers", ec)) {
        const fs::path file = entry.path() / "contents/images/2560x1600.jpg";
        if (!fs::exists(file))
            continue;
        // A camera's photo has its model in the EXIF; drawings and renderings have none.
        const std::string command = "exiftool -q -q -s3 -Model '" + file.string() + "' | grep -q .";
        if (std::system(command.c_str()) == 0)
            photos.push_back(file);
    }
    std::sort(photos.begin(), photos.end());
    if (photos.empty())
        return;
    set.width = 2560;
    set.height = 1600;
    const fs::path folder = BenchFolder("half-real");
    for (int i = 0; i < 50; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "R%04d.jpg", i);
        const fs::path file = folder / name;
        if (!fs::exists(file))
            fs::copy_file(photos[size_t(i) % photos.size()], file, ec);
        set.files.push_back(file);
    }
}

// Fifty files of five different photo-like pictures, made once per size; 0: the real photos.
const HalfSet& HalfSetOf(int megapixels)
{
    static HalfSet sets[3];
    HalfSet& set = sets[megapixels == 0 ? 2 : megapixels >= 24 ? 1 : 0];
    if (!set.files.empty())
        return set;
    if (megapixels == 0) {
        RealHalfSet(set);
        return set;
    }
    set.width = megapixels >= 24 ? 6000 : 2448;
    set.height = megapixels >= 24 ? 4000 : 1632;
    const fs::path folder = BenchFolder(megapixels >= 24 ? "half-24" : "half-4");
    for (int i = 0; i < 50; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "P%04d.jpg", i);
        const fs::path file = folder / name;
        if (!fs::exists(file)) {
            const std::vector<uint8_t> bgra = PhotoLikeBgra(set.width, set.height, uint32_t(11 + i % 5));
            tjhandle handle = tjInitCompress();
            unsigned char* dest = nullptr;
            unsigned long size = 0;
            if (handle && tjCompress2(handle, bgra.data(), set.width, 0, set.height, TJPF_BGRA, &dest, &size,
                                      TJSAMP_420, 90, 0) == 0) {
                if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
                    std::fwrite(dest, 1, size, f);
                    std::fclose(f);
                }
            }
            tjFree(dest);
            if (handle)
                tjDestroy(handle);
        }
        set.files.push_back(file);
    }
    return set;
}

SchemeData HalfScheme(int width, int height)
{
    ImageSizeParams size;
    size.width = width / 2;
    size.height = height / 2;
    size.method = ResizeBicubicMethod;
    size.applyMode = 3;
    SchemeData scheme;
    SchemeStep step;
    step.id = SchemeStepImageSize;
    if (WriteSchemeStep(SchemeStepImageSize, SchemeStepRecord{size}, step.params))
        scheme.steps.push_back(std::move(step));
    return scheme;
}

// Wall seconds of the batch's parts, summed over photos.
struct BatchParts {
    double open = 0, scheme = 0, dither = 0, save = 0;
};

// One photo as the batch dialog does it; false when it was not written.
bool BatchDialogPhoto(const fs::path& file, const fs::path& target, const SchemeData& scheme, BatchParts& parts)
{
    auto t = Clock::now();
    CZDDoc doc;
    ImageBuffer16 work{}, result{};
    ImageInfo info;
    bool ok = doc.OpenImage(U16(file)) && doc.GetCurrentImage()->data;
    if (ok)
        std::swap(work, *doc.GetCurrentImage());
    const bool infoRead = info.ReadFile(U16(file).c_str()) != 0;
    doc.Clear();
    // The progress strip's thumbnail.
    ImageBuffer8 thumbnail{};
    if (ok && work.height > 0)
        ResizeImage16To8(work, thumbnail, std::max(1, int(int64_t(work.width) * 54 / work.height)), 54, 3);
    FreeImageBuffer(thumbnail);
    parts.open += Seconds(t);
    t = Clock::now();
    CAutomationScheme replay;
    replay.SetSource(&work);
    replay.SetDestination(&result);
    replay.SetParams(&scheme);
    ok = ok && replay.Run() > 0;
    parts.scheme += Seconds(t);
    // Dithered while a thread encodes the finished rows; that encoding, with the metadata put
    // into its bytes, written once.
    t = Clock::now();
    ImageBuffer8 save{};
    JpegSaveOptions options;
    InitJpegSaveOptions(options);
    options.quality = 90;
    options.chroma = 1;
    options.reserved9 = 2;
    options.outputFlags = JpegOutputWrite;
    CJpegOptimize jpeg;
    jpeg.m_keepPreview = false;
    ok = ok && DitherForJpegSave(result, options, jpeg, save) && !jpeg.m_firstEncoding.empty();
    parts.dither += Seconds(t);
    t = Clock::now();
    if (ok && infoRead) {
        std::vector<uint8_t> tagged = jpeg.m_firstEncoding;
        if (info.WriteBack(tagged, U16(target).c_str()))
            jpeg.m_firstEncoding.swap(tagged);
    }
    ok = ok && platform::WriteWholeFileAtomic(U16(target), jpeg.m_firstEncoding);
    FreeImageBuffer(save);
    FreeImageBuffer(work);
    FreeImageBuffer(result);
    parts.save += Seconds(t);
    return ok;
}

double LoadAverage()
{
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

} // namespace

static void BM_BatchHalfVsVipsthumbnail(benchmark::State& state)
{
    Ready();
    const bool haveVips = HaveTool("vipsthumbnail");
    const HalfSet& set = HalfSetOf(int(state.range(0)));
    const SchemeData scheme = HalfScheme(set.width, set.height);
    if (set.files.size() != 50 || scheme.steps.size() != 1) {
        state.SkipWithError("the photos or the scheme could not be made");
        return;
    }
    const fs::path ours = BenchFolder("half-ours"), vips = BenchFolder("half-vips");
    std::string vipsCommand = "vipsthumbnail --size " + std::to_string(std::max(set.width, set.height) / 2) + " -o " +
                              Quote(vips.string() + "/%s.jpg[Q=90]");
    for (const fs::path& file : set.files)
        vipsCommand += " " + Quote(file.string());
    std::vector<double> oursWall, oursCpu, vipsWall, vipsCpu, loads;
    BatchParts parts;
    const double n = double(set.files.size());
    // ZD_BENCH_ROUNDS=1 for a profile of one round each.
    const char* roundsSet = std::getenv("ZD_BENCH_ROUNDS");
    const int rounds = std::clamp(roundsSet ? std::atoi(roundsSet) : 5, 1, 50);
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            loads.push_back(LoadAverage());
            double cpu = ProcessCpuSeconds(RUSAGE_SELF);
            auto t = Clock::now();
            for (const fs::path& file : set.files)
                if (!BatchDialogPhoto(file, ours / file.filename(), scheme, parts)) {
                    state.SkipWithError("a photo was not written");
                    return;
                }
            oursWall.push_back(Seconds(t) / n * 1000);
            oursCpu.push_back((ProcessCpuSeconds(RUSAGE_SELF) - cpu) / n * 1000);
            if (!haveVips)
                continue;
            cpu = ProcessCpuSeconds(RUSAGE_CHILDREN);
            t = Clock::now();
            if (std::system(vipsCommand.c_str()) != 0) {
                state.SkipWithError("vipsthumbnail failed");
                return;
            }
            vipsWall.push_back(Seconds(t) / n * 1000);
            vipsCpu.push_back((ProcessCpuSeconds(RUSAGE_CHILDREN) - cpu) / n * 1000);
        }
    }
    loads.push_back(LoadAverage());
    state.counters["ours_ms"] = Median(oursWall);
    state.counters["ours_cpu_ms"] = Median(oursCpu);
    state.counters["vips_ms"] = Median(vipsWall);
    state.counters["vips_cpu_ms"] = Median(vipsCpu);
    state.counters["ratio"] = haveVips ? Median(oursWall) / Median(vipsWall) : 0;
    state.counters["cpu_ratio"] = haveVips ? Median(oursCpu) / Median(vipsCpu) : 0;
    const double photos = n * double(oursWall.size());
    state.counters["open_ms"] = parts.open / photos * 1000;
    state.counters["scheme_ms"] = parts.scheme / photos * 1000;
    state.counters["dither_ms"] = parts.dither / photos * 1000;
    state.counters["save_ms"] = parts.save / photos * 1000;
    state.counters["load_min"] = *std::min_element(loads.begin(), loads.end());
    state.counters["load_max"] = *std::max_element(loads.begin(), loads.end());
    if (!haveVips)
        state.SetLabel("vipsthumbnail is not installed: ours only");
}

BENCHMARK(BM_BatchHalfVsVipsthumbnail)->ArgName("MP")->Arg(0)->Arg(4)->Arg(24)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
