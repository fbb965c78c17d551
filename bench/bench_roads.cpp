// Open, one operation, save as JPEG: our road in this process beside a `vips` process doing the
// same to the same file, alternately in one run (run them together):
//   Road/op/photo op 0 none (open and save), 1 brightness/contrast, 2 levels, 3 Gaussian blur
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
//   RoadProcess/op/photo  the editor's road as a fresh process (bench/road_process.cpp, zendra_road):
//                 the photo opened as a tab opens it, the step made and recorded in the history
//                 with its record, saved as the save panel saves; op 0-4 as Road with the JPEG
//                 preset (quality 90, 4:2:0), op 5 the save panel's PNG tile of the opened photo.
//                 vips: the same command as Road; op 5 `vips copy in out.png` (its defaults).
//                 Counters: medians of the rounds, alternately first, of both processes' wall
//                 and processor time (user + system of the child, from wait4), their ratios,
//                 the load average before and after; first_ms and warm_ms, first_over_warm: the
//                 first and the second road of one process running two (median of three)
//                 (ZD_ROAD_BEFORE=another build's zendra_road adds it to the same rounds:
//                 before_ms, before_cpu_ms and their ratios to vips; ZD_BENCH_ROUNDS rounds)
//                 goals: ratio <= 1.0, cpu_ratio <= 1.3, first_over_warm <= 1.2
// The second argument picks the photo (RoadProcess and Road), each made once in the temporary
// folder:
//   0 synthetic    the 24 MP photo-like JPEG (quality 90, 4:2:0), no profile
//   1 camera_srgb  a real camera photo (Olympus E-M1 of plasma-workspace-wallpapers, its sRGB
//                  profile and EXIF kept) enlarged to 6000 x 3750, quality 92, 4:2:0
//   2 camera_plain the same file with its profile taken out (exiftool), the pixels as they are
//   3 camera_p3    the same photo converted into Display P3 by ImageMagick (lcms2), tagged P3
//   4 camera_444   the camera's own 2560 x 1600 file as it comes: 4:4:4, sRGB profile
//   5 phone_turned a real photo (Sony NEX-3N) at 4032 x 2520 (quality 92, 4:2:0, its sRGB
//                  profile), stored turned with EXIF Orientation 6 as phones store it
// Note the machine's load (uptime) with the figures; on a shared machine compare the processor
// columns.
#include "algorithms/AlgorithmThread.h"
#include "algorithms/FreeRotate.h"
#include "algorithms/JpegOptimize.h"
#include "algorithms/SchemeSteps.h"
#include "algorithms/ToneAdjust.h"
#include "algorithms/ToneLut.h"
#include "batch/AutomationScheme.h"
#include "batch/SavePanel.h"
#include "bench/BenchChild.h"
#include "bench/BenchHelpers.h"
#include "bench/BenchJpeg.h"
#include "bench/BenchProfiles.h"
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
#include <unistd.h>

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

bool Shell(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quoted(const fs::path& p)
{
    return "'" + p.string() + "'";
}

constexpr int kRoadPhotos = 6;
const char kCameraPhoto[] = "/usr/share/wallpapers/Kite/contents/images/2560x1600.jpg";
const char kSonyPhoto[] = "/usr/share/wallpapers/ColorfulCups/contents/images/2560x1600.jpg";

// The photo of a road (see the list above); empty when it cannot be made here.
fs::path RoadPhotoOf(int which)
{
    if (which == 0)
        return RoadPhoto();
    if (!fs::exists(kCameraPhoto) || !fs::exists(kSonyPhoto) || !Shell("command -v exiftool") ||
        !fs::exists("/usr/bin/convert"))
        return {};
    const fs::path f = RoadFolder();
    const fs::path big = f / "camera_srgb.jpg";
    const std::string enlarge = "/usr/bin/convert " + Quoted(kCameraPhoto) + " -resize 6000x3750 -quality 92 -sampling-factor 2x2 ";
    if (!fs::exists(big))
        Shell(enlarge + Quoted(big));
    fs::path out;
    switch (which) {
    case 1: out = big; break;
    case 2:
        out = f / "camera_plain.jpg";
        if (!fs::exists(out))
            Shell("exiftool -q -q -icc_profile:all= -ColorSpace#=1 -o " + Quoted(out) + " " + Quoted(big));
        break;
    case 3: {
        out = f / "camera_p3.jpg";
        const fs::path p3 = f / "display-p3.icc";
        if (!fs::exists(p3)) {
            const std::vector<uint8_t> icc = DisplayP3();
            if (std::FILE* file = std::fopen(p3.c_str(), "wb")) {
                std::fwrite(icc.data(), 1, icc.size(), file);
                std::fclose(file);
            }
        }
        // From the embedded sRGB profile into P3, which is then embedded.
        if (!fs::exists(out))
            Shell("/usr/bin/convert " + Quoted(kCameraPhoto) + " -profile " + Quoted(p3) +
                  " -resize 6000x3750 -quality 92 -sampling-factor 2x2 " + Quoted(out));
        break;
    }
    case 4: out = kCameraPhoto; break;
    case 5:
        out = f / "phone_turned.jpg";
        if (!fs::exists(out))
            Shell("/usr/bin/convert " + Quoted(kSonyPhoto) + " -resize 4032x2520 -quality 92 -sampling-factor 2x2 " +
                  Quoted(out) + " && exiftool -q -q -overwrite_original -n -Orientation=6 " + Quoted(out));
        break;
    default: return {};
    }
    return fs::exists(out) ? out : fs::path();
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

using benchchild::ChildRun;
using benchchild::HaveProgram;
using benchchild::LoadAverage;
using benchchild::RunChild;

} // namespace

static void BM_Road(benchmark::State& state)
{
    RoadReady();
    const int op = int(state.range(0));
    const fs::path in = RoadPhotoOf(int(state.range(1)));
    if (in.empty()) {
        state.SkipWithError("the photo could not be made (wallpapers, exiftool, ImageMagick)");
        return;
    }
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

#ifdef ZENDRA_ROAD_EXE
static void BM_RoadProcess(benchmark::State& state)
{
    if (!HaveProgram("vips")) {
        state.SkipWithError("vips is not installed");
        return;
    }
    const int op = int(state.range(0));
    const bool png = op == 5;
    const fs::path in = RoadPhotoOf(int(state.range(1)));
    if (in.empty()) {
        state.SkipWithError("the photo could not be made (wallpapers, exiftool, ImageMagick)");
        return;
    }
    const fs::path ours = RoadFolder() / (png ? "process.png" : "process.jpg");
    const fs::path theirs = RoadFolder() / (png ? "vips.png" : "vips.jpg");
    const std::vector<std::string> oursArgs{ZENDRA_ROAD_EXE, std::to_string(png ? 0 : op), in.string(), ours.string()};
    std::vector<std::string> vipsArgs{"vips"};
    {
        // The same words as Road's command, each its own argument.
        char command[2048];
        const std::string out = png ? theirs.string() : theirs.string() + "[Q=90,subsample-mode=on]";
        std::snprintf(command, sizeof command, VipsArguments(png ? 0 : op), in.c_str(), out.c_str());
        std::string word;
        for (const char* c = command;; ++c) {
            if (*c == ' ' || !*c) {
                if (!word.empty())
                    vipsArgs.push_back(word);
                word.clear();
                if (!*c)
                    break;
            } else {
                word += *c;
            }
        }
    }
    // ZD_ROAD_BEFORE names another build's zendra_road, run in the same rounds (before/after).
    const char* beforeExe = std::getenv("ZD_ROAD_BEFORE");
    std::vector<std::string> beforeArgs = oursArgs;
    if (beforeExe && *beforeExe)
        beforeArgs[0] = beforeExe;
    const bool withBefore = beforeExe && *beforeExe;
    // Untimed first run of each: the page cache as in every later round.
    if (!RunChild(oursArgs).ok || !RunChild(vipsArgs).ok || (withBefore && !RunChild(beforeArgs).ok)) {
        state.SkipWithError("a road failed");
        return;
    }
    const double loadBefore = LoadAverage();
    std::vector<double> oursWall, oursCpu, vipsWall, vipsCpu, beforeWall, beforeCpu;
    auto timed = [](const std::vector<std::string>& args, std::vector<double>& wall, std::vector<double>& cpu) {
        const ChildRun r = RunChild(args);
        wall.push_back(r.wall);
        cpu.push_back(r.cpu);
        return r.ok;
    };
    int round = 0;
    for (auto _ : state) {
        auto runOurs = [&] { return timed(oursArgs, oursWall, oursCpu); };
        auto runVips = [&] { return timed(vipsArgs, vipsWall, vipsCpu); };
        auto runBefore = [&] { return !withBefore || timed(beforeArgs, beforeWall, beforeCpu); };
        bool ok;
        switch (round++ % 3) {
        case 0: ok = runOurs() && runVips() && runBefore(); break;
        case 1: ok = runVips() && runBefore() && runOurs(); break;
        default: ok = runBefore() && runOurs() && runVips(); break;
        }
        if (!ok) {
            state.SkipWithError("a road failed");
            return;
        }
        state.SetIterationTime(oursWall.back());
    }
    // The first road of a process against the second, in processes running two.
    std::vector<double> first, warm;
    std::vector<std::string> twice = oursArgs;
    twice.push_back("2");
    for (int i = 0; i < 3; ++i) {
        std::string printed;
        if (!RunChild(twice, &printed).ok)
            break;
        double a = 0, b = 0;
        if (std::sscanf(printed.c_str(), "road 1 wall_ms %lf %*[^\n]\nroad 2 wall_ms %lf", &a, &b) == 2) {
            first.push_back(a);
            warm.push_back(b);
        }
    }
    state.counters["ours_ms"] = Median(oursWall) * 1000;
    state.counters["ours_cpu_ms"] = Median(oursCpu) * 1000;
    state.counters["vips_ms"] = Median(vipsWall) * 1000;
    state.counters["vips_cpu_ms"] = Median(vipsCpu) * 1000;
    state.counters["ratio"] = Median(oursWall) / Median(vipsWall);
    state.counters["cpu_ratio"] = Median(oursCpu) / Median(vipsCpu);
    if (withBefore) {
        state.counters["before_ms"] = Median(beforeWall) * 1000;
        state.counters["before_cpu_ms"] = Median(beforeCpu) * 1000;
        state.counters["before_ratio"] = Median(beforeWall) / Median(vipsWall);
        state.counters["before_cpu_ratio"] = Median(beforeCpu) / Median(vipsCpu);
    }
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = LoadAverage();
    if (!first.empty()) {
        state.counters["first_ms"] = Median(first);
        state.counters["warm_ms"] = Median(warm);
        state.counters["first_over_warm"] = Median(first) / Median(warm);
    }
    std::error_code ec;
    state.counters["ours_MB"] = double(fs::file_size(ours, ec)) / 1e6;
    state.counters["vips_MB"] = double(fs::file_size(theirs, ec)) / 1e6;
}
BENCHMARK(BM_RoadProcess)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 5, 1), benchmark::CreateDenseRange(0, kRoadPhotos - 1, 1)})
    ->Iterations([] {
        const char* rounds = std::getenv("ZD_BENCH_ROUNDS");
        return rounds && std::atoi(rounds) > 0 ? std::atoi(rounds) : 5;
    }())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_RoadFloor)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Road)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 4, 1), benchmark::CreateDenseRange(0, kRoadPhotos - 1, 1)})
    ->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
