// Open, one operation, save as JPEG: our road in this process beside a `vips` process doing the
// same to the same file, alternately in one run (run them together):
//   Road/op       op 0 none (open and save), 1 brightness/contrast, 2 levels, 3 Gaussian blur
//                 sigma 2, 4 rotate 2 degrees. Ours: the photo opened as the program opens it
//                 (CZDDoc::OpenImage and its metadata), the step replayed as a scheme replays it
//                 (CAutomationScheme), the result put in the layer and saved as the save panel's
//                 JPEG preset saves it (flattened and dithered while the encoder takes the rows,
//                 quality 90, chroma halved both ways, metadata, written beside and renamed).
//                 vips: `vips copy|linear|gaussblur|rotate in out.jpg[Q=90,subsample-mode=on]`.
//                 Counters: wall and processor time of each side (vips's from its child usage)
//                 and their ratios, medians of the rounds; open_ms, step_ms and save_ms our
//                 road's parts                                          goal: ratio <= 1.2
//   RoadFloor     djpeg of the same file to PPM, then cjpeg -quality 90 of it, both processes:
//                 the decode + encode floor                           goal: each road <= 2x
// The 24 MP photo-like JPEG (quality 90, 4:2:0) is written once to the temporary folder. Note the
// machine's load (uptime) with the figures; on a shared machine compare the processor columns.
#include "algorithms/AlgorithmThread.h"
#include "algorithms/FreeRotate.h"
#include "algorithms/JpegOptimize.h"
#include "algorithms/SchemeSteps.h"
#include "algorithms/ToneAdjust.h"
#include "algorithms/ToneLut.h"
#include "batch/AutomationScheme.h"
#include "batch/SavePanel.h"
#include "bench/BenchHelpers.h"
#include "bench/BenchJpeg.h"
#include "editor/tests/OpenEditSaveRoad.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "platform/File.h"
#include "platform/FileSystem.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using road::OurRoad;
using road::RoadClock;
using road::RoadParts;

fs::path RoadFolder()
{
    const fs::path folder = fs::temp_directory_path() / "zendra-bench-roads";
    fs::create_directories(folder);
    return folder;
}

const fs::path& RoadPhoto()
{
    static const fs::path path = [] {
        const fs::path p = RoadFolder() / "photo24.jpg";
        if (!fs::exists(p)) {
            const std::vector<uint8_t> bytes = PhotoLikeJpeg420(6000, 4000, 90);
            if (std::FILE* f = std::fopen(p.c_str(), "wb")) {
                std::fwrite(bytes.data(), 1, bytes.size(), f);
                std::fclose(f);
            }
        }
        return p;
    }();
    return path;
}

bool RoadReady()
{
    static const bool ready = [] {
        BuildGammaTables();
        UseHelpers(int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)));
        return true;
    }();
    return ready;
}

const char* VipsArguments(int op)
{
    switch (op) {
    case 1: return "linear --uchar %s %s 1.15 10";
    case 2: return "linear --uchar %s %s 1.0851 -- -10.851"; // "--": the offset is negative
    case 3: return "gaussblur %s %s 2";
    case 4: return "rotate %s %s 2";
    default: return "copy %s %s";
    }
}

double ChildCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double OwnCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool HaveProgram(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

static void BM_Road(benchmark::State& state)
{
    RoadReady();
    const int op = int(state.range(0));
    const fs::path& in = RoadPhoto();
    const fs::path ours = RoadFolder() / "ours.jpg", theirs = RoadFolder() / "vips.jpg";
    const bool vips = HaveProgram("vips");
    char command[2048];
    const std::string args = std::string("vips ") + VipsArguments(op) + " >/dev/null 2>&1";
    const std::string vipsOut = theirs.string() + "[Q=90,subsample-mode=on]";
    std::snprintf(command, sizeof command, args.c_str(), in.c_str(), vipsOut.c_str());
    std::vector<double> oursWall, oursCpu, vipsWall, vipsCpu, openWall, stepWall, saveWall;
    // Untimed first run of both: the page cache and the helpers as in every later round.
    if (!OurRoad(in, ours, op) || (vips && std::system(command) != 0)) {
        state.SkipWithError("a road failed");
        return;
    }
    int round = 0;
    for (auto _ : state) {
        auto runOurs = [&] {
            // As a fresh start has none: no photo-sized block kept from the round before.
            ReleaseKeptPictureBlocks();
            const double c = OwnCpuSeconds();
            const auto t = RoadClock::now();
            RoadParts parts;
            const bool ok = OurRoad(in, ours, op, &parts);
            openWall.push_back(parts.open);
            stepWall.push_back(parts.step);
            saveWall.push_back(parts.save);
            oursWall.push_back(std::chrono::duration<double>(RoadClock::now() - t).count());
            oursCpu.push_back(OwnCpuSeconds() - c);
            return ok;
        };
        auto runVips = [&] {
            if (!vips)
                return true;
            const double c = ChildCpuSeconds();
            const auto t = RoadClock::now();
            const bool ok = std::system(command) == 0;
            vipsWall.push_back(std::chrono::duration<double>(RoadClock::now() - t).count());
            vipsCpu.push_back(ChildCpuSeconds() - c);
            return ok;
        };
        // Alternately first, so neither side always meets the other's leftovers.
        const bool ok = (round++ % 2) ? runVips() && runOurs() : runOurs() && runVips();
        if (!ok) {
            state.SkipWithError("a road failed");
            return;
        }
        state.SetIterationTime(oursWall.back());
    }
    state.counters["ours_ms"] = Median(oursWall) * 1000;
    state.counters["ours_cpu_ms"] = Median(oursCpu) * 1000;
    state.counters["open_ms"] = Median(openWall) * 1000;
    state.counters["step_ms"] = Median(stepWall) * 1000;
    state.counters["save_ms"] = Median(saveWall) * 1000;
    if (vips) {
        state.counters["vips_ms"] = Median(vipsWall) * 1000;
        state.counters["vips_cpu_ms"] = Median(vipsCpu) * 1000;
        state.counters["ratio"] = Median(oursWall) / Median(vipsWall);
        state.counters["cpu_ratio"] = Median(oursCpu) / Median(vipsCpu);
    }
}

static void BM_RoadFloor(benchmark::State& state)
{
    if (!HaveProgram("djpeg") || !HaveProgram("cjpeg")) {
        state.SkipWithError("djpeg or cjpeg is not installed");
        return;
    }
    const fs::path& in = RoadPhoto();
    const fs::path ppm = RoadFolder() / "floor.ppm", out = RoadFolder() / "floor.jpg";
    const std::string decode = "djpeg -outfile '" + ppm.string() + "' '" + in.string() + "'";
    const std::string encode = "cjpeg -quality 90 -outfile '" + out.string() + "' '" + ppm.string() + "'";
    std::vector<double> decodeWall, encodeWall, cpu;
    for (auto _ : state) {
        const double c = ChildCpuSeconds();
        auto t = RoadClock::now();
        const bool decoded = std::system(decode.c_str()) == 0;
        decodeWall.push_back(std::chrono::duration<double>(RoadClock::now() - t).count());
        t = RoadClock::now();
        const bool encoded = decoded && std::system(encode.c_str()) == 0;
        encodeWall.push_back(std::chrono::duration<double>(RoadClock::now() - t).count());
        cpu.push_back(ChildCpuSeconds() - c);
        if (!encoded) {
            state.SkipWithError("djpeg or cjpeg failed");
            return;
        }
        state.SetIterationTime(decodeWall.back() + encodeWall.back());
    }
    state.counters["djpeg_ms"] = Median(decodeWall) * 1000;
    state.counters["cjpeg_ms"] = Median(encodeWall) * 1000;
    state.counters["floor_ms"] = (Median(decodeWall) + Median(encodeWall)) * 1000;
    state.counters["floor_cpu_ms"] = Median(cpu) * 1000;
    std::error_code ec;
    fs::remove(ppm, ec);
}

BENCHMARK(BM_RoadFloor)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Road)->DenseRange(0, 4)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
