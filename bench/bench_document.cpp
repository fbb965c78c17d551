// Document stream, history and opening speed on photo-sized documents. Rates are wall-clock
// (the file system is part of the cost) and counted in the document's 16-bit pixel bytes.
#include "bench/BenchHelpers.h"
#include "bench/BenchJpeg.h"
#include "imaging/ColourTables.h"
#include "imaging/DocStream.h"
#include "imaging/Document.h"
#include "imaging/DocumentGeometry.h"
#include "imaging/HistoryStore.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/JpegChroma.h"
#include "platform/Memory.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <sys/resource.h>
#include <ctime>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

std::u16string U16(const std::filesystem::path& p)
{
    std::string s = p.string();
    return std::u16string(s.begin(), s.end());
}

std::filesystem::path BenchDir()
{
    auto d = std::filesystem::temp_directory_path() / "zd-bench-document";
    std::filesystem::create_directories(d);
    return d;
}

// Two canvas-size layers of photo-like noise, the upper one translucent in places.
CZDDoc& TwoLayerDocument()
{
    static CZDDoc* doc = [] {
        auto* d = new CZDDoc;
        for (int l = 0; l < 2; ++l) {
            ImageBuffer16 img;
            AllocImage16(img, kWidth, kHeight);
            uint32_t seed = 12345 + l;
            for (uint32_t i = 0; i < img.pixelCount; ++i) {
                seed = seed * 1664525u + 1013904223u;
                uint16_t* p = img.data + size_t(i) * 4;
                p[0] = uint16_t(seed >> 8);
                p[1] = uint16_t((seed >> 4) + i);
                p[2] = uint16_t(seed >> 16);
                p[3] = l == 1 && (i % 7) == 0 ? 0x8000 : 0xFFFF;
            }
            d->AddLayer(img, l == 0 ? u"background" : u"upper");
            FreeImageBuffer(img);
        }
        return d;
    }();
    return *doc;
}

long ReadStatusKb(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0)
            return std::atol(line.c_str() + n + 1);
    return -1;
}

void ResetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void StreamWrite(benchmark::State& state, PixelStreamMode mode)
{
    CZDDoc& doc = TwoLayerDocument();
    const auto path = BenchDir() / "write.bin";
    uint64_t bytes = 0;
    for (auto _ : state) {
        CDocFileStream f;
        f.Open(U16(path), CDocFileStream::Mode::Create);
        f.pixelMode = mode;
        if (!doc.Serialize(f, false, true) || !f.Close())
            state.SkipWithError("write failed");
        bytes = std::filesystem::file_size(path);
    }
    // Throughput counted in the document's 16-bit pixel bytes, so both variants compare.
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(kWidth) * kHeight * 8);
    state.counters["file_MB"] = double(bytes) / 1e6;
}

void StreamRead(benchmark::State& state, PixelStreamMode mode)
{
    CZDDoc& doc = TwoLayerDocument();
    const auto path = BenchDir() / "read.bin";
    {
        CDocFileStream f;
        f.Open(U16(path), CDocFileStream::Mode::Create);
        f.pixelMode = mode;
        doc.Serialize(f, false, true);
        f.Close();
    }
    CZDDoc back;
    for (auto _ : state) {
        CDocFileStream f;
        f.Open(U16(path), CDocFileStream::Mode::Read);
        f.pixelMode = mode;
        if (!back.Serialize(f, true, true))
            state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(kWidth) * kHeight * 8);
    std::filesystem::remove(path);
}

void BM_ProjectStreamWrite(benchmark::State& s) { StreamWrite(s, PixelStreamMode::Packed); }
void BM_ProjectStreamRead(benchmark::State& s) { StreamRead(s, PixelStreamMode::Packed); }
void BM_ExactStreamWrite(benchmark::State& s) { StreamWrite(s, PixelStreamMode::Exact); }
void BM_ExactStreamRead(benchmark::State& s) { StreamRead(s, PixelStreamMode::Exact); }

// The project file (packed colour, zlib alpha) written to a file, beside zlib's own compress()
// of the same planes (the upper layer's alpha, the only plane the document has), alternating in
// one loop; medians (zlib into buffers touched beforehand). MB/s are counted in the document's 16-bit pixel bytes for the file and in
// plane bytes for zlib; zlib_share is zlib's time over the file's.
void BM_ProjectFileBesideZlib(benchmark::State& state)
{
    CZDDoc& doc = TwoLayerDocument();
    const auto path = BenchDir() / "project.bin";
    std::vector<std::vector<uint8_t>> planes;
    for (const auto& layer : doc.layers) {
        const ImageBuffer16& px = layer->pixels;
        std::vector<uint8_t> plane(px.pixelCount);
        bool translucent = false;
        for (uint32_t i = 0; i < px.pixelCount; ++i) {
            plane[i] = uint8_t(px.data[size_t(i) * 4 + 3] >> 8);
            translucent |= px.data[size_t(i) * 4 + 3] != 0xFFFF;
        }
        if (translucent)
            planes.push_back(std::move(plane));
    }
    // zlib writes into buffers made (and touched) once: its figure is the compression alone.
    std::vector<std::vector<uint8_t>> outputs;
    for (const auto& plane : planes)
        outputs.emplace_back(compressBound(uLong(plane.size())), 1);
    std::vector<double> fileSeconds, zlibSeconds;
    double planeBytes = 0, fileBytes = 0;
    for (auto _ : state) {
        const TimedRun file = TimeRun([&] {
            CDocFileStream f;
            f.Open(U16(path), CDocFileStream::Mode::Create);
            f.pixelMode = PixelStreamMode::Packed;
            if (!doc.Serialize(f, false, true) || !f.Close())
                state.SkipWithError("write failed");
        });
        const TimedRun zlib = TimeRun([&] {
            planeBytes = 0;
            for (size_t k = 0; k < planes.size(); ++k) {
                const auto& plane = planes[k];
                uLongf size = uLongf(outputs[k].size());
                if (compress(outputs[k].data(), &size, plane.data(), uLong(plane.size())) != Z_OK)
                    state.SkipWithError("compress failed");
                planeBytes += double(plane.size());
            }
        });
        fileBytes = double(std::filesystem::file_size(path));
        fileSeconds.push_back(file.real);
        zlibSeconds.push_back(zlib.real);
        state.SetIterationTime(file.real);
    }
    const double pixelBytes = 2.0 * kWidth * kHeight * 8;
    state.counters["file_ms"] = 1000 * Median(fileSeconds);
    state.counters["file_MBps"] = pixelBytes / 1e6 / Median(fileSeconds);
    state.counters["file_out_MBps"] = fileBytes / 1e6 / Median(fileSeconds);
    state.counters["zlib_ms"] = 1000 * Median(zlibSeconds);
    state.counters["zlib_MBps"] = planeBytes / 1e6 / Median(zlibSeconds);
    state.counters["zlib_share"] = Median(zlibSeconds) / Median(fileSeconds);
    std::filesystem::remove(path);
}

// A plain copy into memory the program's pictures never had: a block from the allocator,
// advised for large pages as pictures are, written once and let go.
void MemcpyFresh(const void* from, size_t bytes)
{
    std::unique_ptr<uint8_t[]> block(new uint8_t[bytes + 16]);
    platform::AdviseLargePages(block.get(), bytes + 16);
    std::memcpy(block.get(), from, bytes);
    benchmark::DoNotOptimize(block.get());
}

// Per-round figures of one thread: wall and CPU time, page faults, context switches, the
// machine's dirty and writeback memory and the bytes this process sent to the disk. Printed to
// stderr with ZD_BENCH_TRACE set: they tell a step that waits (writeback, throttling) from one
// that works (fresh pages).
struct TraceSample {
    double wall = 0, cpu = 0;
    long minflt = 0, majflt = 0, vcsw = 0, ivcsw = 0;
    long long dirtyKb = 0, writebackKb = 0, wbytes = 0;
};
long long ProcField(const char* file, const char* key)
{
    FILE* f = std::fopen(file, "r");
    if (!f)
        return -1;
    char line[256];
    long long v = -1;
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (!std::strncmp(line, key, n)) {
            v = std::atoll(line + n);
            break;
        }
    std::fclose(f);
    return v;
}
TraceSample Sample()
{
    TraceSample t;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    t.wall = double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    t.cpu = double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    t.minflt = ru.ru_minflt;
    t.majflt = ru.ru_majflt;
    t.vcsw = ru.ru_nvcsw;
    t.ivcsw = ru.ru_nivcsw;
    t.dirtyKb = ProcField("/proc/meminfo", "Dirty:");
    t.writebackKb = ProcField("/proc/meminfo", "Writeback:");
    t.wbytes = ProcField("/proc/self/io", "write_bytes:");
    return t;
}
void Trace(const char* what, const TraceSample& a, const TraceSample& b)
{
    if (!std::getenv("ZD_BENCH_TRACE"))
        return;
    std::fprintf(stderr,
                 "%-6s wall %7.1f cpu %7.1f minflt %6ld majflt %ld vcsw %4ld ivcsw %4ld dirty %6lld->%6lld MB "
                 "writeback %5lld->%5lld MB disk %lld MB\n",
                 what, b.wall - a.wall, b.cpu - a.cpu, b.minflt - a.minflt, b.majflt - a.majflt, b.vcsw - a.vcsw,
                 b.ivcsw - a.ivcsw, a.dirtyKb / 1024, b.dirtyKb / 1024, a.writebackKb / 1024, b.writebackKb / 1024,
                 (b.wbytes - a.wbytes) >> 20);
}

void SpreadCounters(benchmark::State& state, const char* name, const std::vector<double>& seconds)
{
    if (seconds.empty())
        return;
    const auto [lo, hi] = std::minmax_element(seconds.begin(), seconds.end());
    double sum = 0;
    for (double v : seconds)
        sum += v;
    const std::string n(name);
    state.counters[n + "_mean_ms"] = 1000 * sum / double(seconds.size());
    state.counters[n + "_min_ms"] = 1000 * *lo;
    state.counters[n + "_max_ms"] = 1000 * *hi;
    state.counters[n + "_max_over_min"] = *hi / *lo;
}

// One whole-document step (both layers, 384 MB of pixels) beside a memcpy of the same bytes,
// alternating in one loop: medians, and mean, min, max and max/min of both sides. The step is
// written into the history's data file (the page cache); the memcpy copies the two layers into
// fresh memory (as a restore or a turn makes new pixels), and into memory written before
// (`warm_ms`), the copy alone.
// Argument 0: a plain step after the open step, each round over the same place in the file
// (no redo steps to keep). Argument 1: a step after going back over one redo step, so the new
// data go behind it and then move down into place (undo, then a change). Argument 2: each round
// a new step after the last, as a user's changes follow each other, so each goes to a part of
// the file never written before; between rounds (untimed, as the user's time between two
// changes) the store's thread makes the room ahead, its time in `room_ms`. Argument 3: the same
// without room made ahead (every step's pages new), the cost argument 2 takes off.
void BM_HistoryAddWholeDocumentStep(benchmark::State& state)
{
    CZDDoc& doc = TwoLayerDocument();
    const int mode = int(state.range(0));
    const bool appending = mode >= 2;
    HistoryStore store;
    store.prepareAhead = mode != 3;
    store.Init(&doc, U16(BenchDir() / "his-add.zdtmp"));
    store.AddStep(kHistoryDocument, -1, u"open", false, 0, nullptr, 0);
    const size_t bytes = size_t(kWidth) * kHeight * 8;
    ImageBuffer16 warm[2];
    for (auto& w : warm) {
        AllocImage16(w, kWidth, kHeight);
        std::memset(w.data, 1, bytes);
    }
    std::vector<double> stepSeconds, freshSeconds, warmSeconds, roomSeconds;
    for (auto _ : state) {
        if (mode == 1) {
            // The step after the open one stays as a redo step; the new one goes behind it.
            if (store.steps.size() < 2)
                store.AddStep(kHistoryDocument, -1, u"redo", false, 0, nullptr, 0);
            store.current = 0;
        } else if (mode == 0) {
            store.steps.resize(1);
            store.current = 0;
        }
        const TimedRun room = TimeRun([&] { store.WaitForRoomAhead(); });
        roomSeconds.push_back(room.real);
        const TraceSample s0 = Sample();
        const TimedRun step = TimeRun([&] {
            if (!store.AddStep(kHistoryDocument, -1, u"step", false, 0, nullptr, 0))
                state.SkipWithError("AddStep failed");
        });
        const TraceSample s1 = Sample();
        const TimedRun fresh = TimeRun([&] {
            for (int i = 0; i < 2; ++i)
                MemcpyFresh(doc.layers[size_t(i)]->pixels.data, bytes);
        });
        const TraceSample s2 = Sample();
        Trace("step", s0, s1);
        Trace("memcpy", s1, s2);
        const TimedRun again = TimeRun([&] {
            for (int i = 0; i < 2; ++i) {
                std::memcpy(warm[i].data, doc.layers[size_t(i)]->pixels.data, bytes);
                benchmark::DoNotOptimize(warm[i].data);
            }
        });
        stepSeconds.push_back(step.real);
        freshSeconds.push_back(fresh.real);
        warmSeconds.push_back(again.real);
        state.SetIterationTime(step.real);
    }
    for (auto& w : warm)
        FreeImageBuffer(w);
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(bytes));
    state.counters["step_ms"] = 1000 * Median(stepSeconds);
    state.counters["memcpy_fresh_ms"] = 1000 * Median(freshSeconds);
    state.counters["memcpy_warm_ms"] = 1000 * Median(warmSeconds);
    state.counters["ratio_fresh"] = Median(stepSeconds) / Median(freshSeconds);
    state.counters["ratio_warm"] = Median(stepSeconds) / Median(warmSeconds);
    SpreadCounters(state, "step", stepSeconds);
    SpreadCounters(state, "memcpy_fresh", freshSeconds);
    if (appending)
        state.counters["room_ms"] = 1000 * Median(roomSeconds);
    store.Release();
    std::filesystem::remove(BenchDir() / "his-add.zdtmp");
}

void BM_HistoryGoBackFiveSteps(benchmark::State& state)
{
    CZDDoc& source = TwoLayerDocument();
    CZDDoc doc;
    doc.CopyFrom(source);
    HistoryStore store;
    store.Init(&doc, U16(BenchDir() / "his-back.zdtmp"));
    store.AddStep(kHistoryDocument, -1, u"open", false, 0, nullptr, 0);
    for (int i = 0; i < 5; ++i) {
        doc.layers[1]->pixels.data[i] ^= 0x1234;
        store.AddStep(kHistoryLayer, 1, u"paint", false, 0, nullptr, 0);
    }
    for (auto _ : state) {
        // Back from step 5 to step 0, then forward again (untimed).
        if (!store.GoToStep(0, StepReplay::SkipIfCurrent))
            state.SkipWithError("GoToStep failed");
        state.PauseTiming();
        store.GoToStep(5, StepReplay::SkipIfCurrent);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(kWidth) * kHeight * 8);
    std::filesystem::remove(BenchDir() / "his-back.zdtmp");
}

// The 24-megapixel test photo (made once), with the tables and the helpers (argument 0) set
// up; an empty path when it cannot be made.
std::filesystem::path PreparePhoto(benchmark::State& state)
{
    BuildGammaTables();
    UseHelpers(int(state.range(0)));
    // Photo-like and 4:2:0 (a plasma at quality 90 from ImageMagick would be 4:4:4).
    const auto path = BenchDir() / "photo24-420.jpg";
    if (std::filesystem::exists(path))
        return path;
    const std::vector<uint8_t> jpeg = PhotoLikeJpeg420(kWidth, kHeight);
    if (!jpeg.empty() &&
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size())))
        return path;
    state.SkipWithError("cannot make the test photo");
    return {};
}

// Opening a 24-megapixel JPEG: the peak resident memory above what the document itself holds,
// in full-size 16-bit copies (192 MB each).
// Argument: helper threads (the conversions after the decode run on them).
void BM_OpenPhoto24MP(benchmark::State& state)
{
    const auto path = PreparePhoto(state);
    if (path.empty())
        return;
    const double copyBytes = double(kWidth) * kHeight * 8;
    double extraCopies = 0;
    for (auto _ : state) {
        CZDDoc doc;
        ResetPeakRss();
        const long before = ReadStatusKb("VmRSS:");
        if (!doc.OpenImage(U16(path)))
            state.SkipWithError("open failed");
        const long peak = ReadStatusKb("VmHWM:");
        extraCopies = (double(peak - before) * 1024 - copyBytes) / copyBytes;
    }
    state.counters["peak_extra_16bit_copies"] = extraCopies;
}

// Opening the 24-megapixel JPEG as a document beside tjDecompress2 of the same file into fresh
// memory, alternating in one loop; medians of wall-clock and of process CPU time (all threads).
// The open reads the file (in the page cache), tjDecompress2 decodes the bytes already read.
// tj_large: tjDecompress2 into memory advised for large pages, as the program's pictures are;
// before: the road before the one-go conversion (decode, repair in place, convert).
// Argument: helper threads.
void BM_OpenPhotoBesideTjDecompress2(benchmark::State& state)
{
    const auto path = PreparePhoto(state);
    if (path.empty())
        return;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tjhandle handle = tjInitDecompress();
    std::vector<double> openReal, openCpu, tjReal, tjCpu, beforeReal, beforeCpu, tjLargeReal, tjLargeCpu;
    for (auto _ : state) {
        const TimedRun open = TimeRun([&] {
            CZDDoc doc;
            if (!doc.OpenImage(U16(path)))
                state.SkipWithError("open failed");
        });
        const TimedRun tj = TimeRun([&] {
            if (!TjDecompressFresh(handle, bytes, kWidth, kHeight))
                state.SkipWithError("tjDecompress2 failed");
        });
        // The same decode into memory advised for large pages, as the program's pictures are.
        const TimedRun tjLarge = TimeRun([&] {
            if (!TjDecompressFresh(handle, bytes, kWidth, kHeight, true))
                state.SkipWithError("tjDecompress2 failed");
        });
        tjLargeReal.push_back(tjLarge.real), tjLargeCpu.push_back(tjLarge.cpu);
        // The road before the one-go conversion: decode, repair in place, convert.
        const TimedRun before = TimeRun([&] {
            ImageBuffer8 picture;
            ImageBuffer16 layer;
            if (!LoadImage8(U16(path).c_str(), picture))
                state.SkipWithError("decode failed");
            RepairJpegChroma(picture);
            ConvertImage8To16(layer, picture, kConvertSrgb);
            FreeImageBuffer(picture);
            FreeImageBuffer(layer);
        });
        beforeReal.push_back(before.real), beforeCpu.push_back(before.cpu);
        openReal.push_back(open.real), openCpu.push_back(open.cpu);
        tjReal.push_back(tj.real), tjCpu.push_back(tj.cpu);
        state.SetIterationTime(open.real);
    }
    tjDestroy(handle);
    state.counters["open_ms"] = 1000 * Median(openReal);
    state.counters["tj_ms"] = 1000 * Median(tjReal);
    state.counters["ratio"] = Median(openReal) / Median(tjReal);
    state.counters["open_cpu_ms"] = 1000 * Median(openCpu);
    state.counters["tj_cpu_ms"] = 1000 * Median(tjCpu);
    state.counters["cpu_ratio"] = Median(openCpu) / Median(tjCpu);
    state.counters["tj_large_ms"] = 1000 * Median(tjLargeReal);
    state.counters["tj_large_cpu_ms"] = 1000 * Median(tjLargeCpu);
    state.counters["before_ms"] = 1000 * Median(beforeReal);
    state.counters["before_cpu_ms"] = 1000 * Median(beforeCpu);
}

// Where opening a 24-megapixel PNG spends its time, part by part in one loop (medians): the
// 8-bit decode through libpng (LoadImage8), the conversion to the 16-bit layer, the whole open
// (both, as CZDDoc::OpenImage does them) and the open step written into a history file.
// The PNG is the photo-like JPEG converted by ImageMagick. Argument: helper threads.
void BM_OpenPng24MPParts(benchmark::State& state)
{
    const auto jpeg = PreparePhoto(state);
    if (jpeg.empty())
        return;
    const auto png = BenchDir() / "photo24-420.png";
    if (!std::filesystem::exists(png) &&
        std::system(("/usr/bin/convert '" + jpeg.string() + "' '" + png.string() + "' 2>/dev/null").c_str()) != 0) {
        state.SkipWithError("cannot make the PNG");
        return;
    }
    std::vector<double> decode, convert, open, step;
    for (auto _ : state) {
        ImageBuffer8 picture;
        ImageBuffer16 layer;
        decode.push_back(TimeRun([&] {
            if (!LoadImage8(U16(png).c_str(), picture))
                state.SkipWithError("decode failed");
        }).real);
        convert.push_back(TimeRun([&] { ConvertImage8To16(layer, picture, kConvertSrgb); }).real);
        FreeImageBuffer(picture);
        FreeImageBuffer(layer);
        CZDDoc doc;
        open.push_back(TimeRun([&] {
            if (!doc.OpenImage(U16(png)))
                state.SkipWithError("open failed");
        }).real);
        HistoryStore store;
        store.Init(&doc, U16(BenchDir() / "his-png.zdtmp"));
        step.push_back(TimeRun([&] { store.AddStep(kHistoryDocument, -1, u"open", false, 0, nullptr, 0); }).real);
        state.SetIterationTime(open.back() + step.back());
    }
    std::filesystem::remove(BenchDir() / "his-png.zdtmp");
    state.counters["decode_ms"] = 1000 * Median(decode);
    state.counters["to16_ms"] = 1000 * Median(convert);
    state.counters["open_ms"] = 1000 * Median(open);
    state.counters["open_step_ms"] = 1000 * Median(step);
}

} // namespace

BENCHMARK(BM_OpenPhotoBesideTjDecompress2)->Arg(0)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_ProjectFileBesideZlib)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ProjectStreamWrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ProjectStreamRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExactStreamWrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExactStreamRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_HistoryAddWholeDocumentStep)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
// Each round adds 384 MB to the file: fewer rounds.
BENCHMARK(BM_HistoryAddWholeDocumentStep)->Arg(2)->Arg(3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_HistoryGoBackFiveSteps)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OpenPng24MPParts)->Arg(0)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenPhoto24MP)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

namespace {
// A quarter turn of the two-layer document beside a memcpy of the same bytes into fresh memory,
// alternating in one loop (medians): both make new pixels for every layer. The turn keeps the
// block of the picture it replaced for the next one of the same size, as the program does; the
// memcpy's fresh blocks are let go every round. spread: slowest turn over quickest.
// Argument: helper threads (the turn's rows of tiles run on them; the memcpy on one thread).
void BM_RotateDocumentRight(benchmark::State& state)
{
    UseHelpers(int(state.range(0)));
    CZDDoc doc;
    doc.CopyFrom(TwoLayerDocument());
    const size_t bytes = size_t(kWidth) * kHeight * 8;
    std::vector<double> turnSeconds, copySeconds;
    for (auto _ : state) {
        const TimedRun turn = TimeRun([&] {
            if (!RotateDocumentRight(doc))
                state.SkipWithError("turn failed");
        });
        const TimedRun copy = TimeRun([&] {
            for (int i = 0; i < 2; ++i)
                MemcpyFresh(doc.layers[size_t(i)]->pixels.data, bytes);
        });
        turnSeconds.push_back(turn.real);
        copySeconds.push_back(copy.real);
        state.SetIterationTime(turn.real);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(bytes));
    state.counters["turn_ms"] = 1000 * Median(turnSeconds);
    state.counters["memcpy_fresh_ms"] = 1000 * Median(copySeconds);
    state.counters["ratio"] = Median(turnSeconds) / Median(copySeconds);
    state.counters["spread"] = *std::max_element(turnSeconds.begin(), turnSeconds.end()) /
                               *std::min_element(turnSeconds.begin(), turnSeconds.end());
}
// What the turn, undo and the exact stream are held against: a plain copy of the same two layers
// into fresh memory (as a turn and a restore both allocate the new pixels).
void BM_MemcpyTwoLayersFresh(benchmark::State& state)
{
    CZDDoc& doc = TwoLayerDocument();
    const size_t bytes = size_t(kWidth) * kHeight * 8;
    for (auto _ : state)
        for (int i = 0; i < 2; ++i)
            MemcpyFresh(doc.layers[size_t(i)]->pixels.data, bytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(bytes));
}
} // namespace
BENCHMARK(BM_MemcpyTwoLayersFresh)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
BENCHMARK(BM_RotateDocumentRight)->Arg(0)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

namespace {
// The canvas size OK's work on a one-layer 6000 x 4000 document grown to 8000 x 6000 about its
// centre (above the dialog's 30-megapixel limit, so without the dialog): the selection and masks
// kept for the step, ResizeCanvas keeping the old picture for a rollback, and the whole-document
// step with the masks. Beside it in the same loop a CopyImage16 of a picture of the new size,
// both into fresh memory (kept blocks let go before each); copies = OK over that copy (medians), with
// mean, min, max and max/min of both. Before each OK (untimed, the user's time in the dialog) the
// document is opened anew with its open step, and the room the history makes ahead is waited for.
// Arguments: helper threads (the resize's rows run on them); 1 for the history's room ahead, 0
// without (the step into new pages of the file).
void BM_CanvasGrowTo8000x6000(benchmark::State& state)
{
    UseHelpers(int(state.range(0)));
    CZDDoc& two = TwoLayerDocument();
    const int newW = 8000, newH = 6000;
    ImageBuffer16 big{};
    if (!AllocImage16(big, newW, newH)) {
        state.SkipWithError("no memory");
        return;
    }
    std::memset(big.data, 3, big.byteSize);
    const std::u16string path = U16(BenchDir() / "his-canvas.zdtmp");
    std::vector<double> ok, resize, step, copy;
    for (auto _ : state) {
        CZDDoc doc;
        HistoryStore history;
        history.prepareAhead = state.range(1) != 0;
        if (!doc.AddLayer(two.layers[0]->pixels, u"layer") || !history.Init(&doc, path) ||
            !history.AddStep(kHistoryDocument, -1, u"open", false, 0, nullptr, 0)) {
            state.SkipWithError("no document");
            return;
        }
        history.WaitForRoomAhead();
        // Both sides into fresh memory: no kept block for either (the dialog comes seconds after
        // the last picture was freed, and one kept block would go to one side only).
        ReleaseKeptPictureBlocks();
        const auto t0 = std::chrono::steady_clock::now();
        CZDDoc masksBefore;
        CanvasRollback rollback;
        if (!masksBefore.CopyMasksFrom(doc) ||
            !ResizeCanvas(doc, newW, newH, (newW - kWidth) / 2, (newH - kHeight) / 2, MakePixel64(0, 0, 0, 0xFFFF),
                          &rollback)) {
            state.SkipWithError("resize failed");
            return;
        }
        const auto t1 = std::chrono::steady_clock::now();
        if (!history.AddStep(kHistoryDocument, 0, u"canvas", false, 0, nullptr, 0, nullptr, &masksBefore)) {
            state.SkipWithError("step failed");
            return;
        }
        ReleaseKeptPictureBlocks();
        const auto t2 = std::chrono::steady_clock::now();
        ImageBuffer16 other{};
        CopyImage16(other, big);
        benchmark::DoNotOptimize(other.data);
        FreeImageBuffer(other);
        const auto t3 = std::chrono::steady_clock::now();
        auto s = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
        ok.push_back(s(t0, t2));
        resize.push_back(s(t0, t1));
        step.push_back(s(t1, t2));
        copy.push_back(s(t2, t3));
        state.SetIterationTime(s(t0, t2));
        history.Release();
    }
    FreeImageBuffer(big);
    std::filesystem::remove(BenchDir() / "his-canvas.zdtmp");
    state.counters["ok_ms"] = 1000 * Median(ok);
    state.counters["resize_ms"] = 1000 * Median(resize);
    state.counters["step_ms"] = 1000 * Median(step);
    state.counters["copy_ms"] = 1000 * Median(copy);
    state.counters["copies"] = Median(ok) / Median(copy);
    SpreadCounters(state, "ok", ok);
    SpreadCounters(state, "copy", copy);
}
} // namespace
BENCHMARK(BM_CanvasGrowTo8000x6000)->Args({0, 0})->Args({0, 1})->Args({8, 0})->Args({8, 1})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
