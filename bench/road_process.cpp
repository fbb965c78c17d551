// One of the editor's roads as a whole process, so that a benchmark can time it process against
// process beside a `vips` command doing the same (bench_roads.cpp, BM_RoadProcess): open a photo
// as a tab opens it, one step recorded in its history, saved as the save panel saves (the JPEG
// preset at quality 90, or the PNG tile when OUT ends in ".png"). With ROUNDS above 1 the road
// runs again in the same process, so the first road can be held against a warm one.
// Usage: zendra_road OP IN OUT [ROUNDS]   (OP: 0 none, 1 brightness/contrast, 2 levels,
//                                          3 Gaussian blur sigma 2, 4 rotate 2 degrees)
// Prints one line a road: "road N wall_ms W cpu_ms C open_ms O step_ms S save_ms V close_ms E
// decode_ms D open_step_ms H open_step_bytes B step_bytes S peak_open_mib P peak_step_mib Q
// peak_save_mib R wait_save_ms A wait_open_ms G save_make_ms M save_run_ms N save_write_ms F"
// (decode and open step are parts of the open: the open step is listed and its data written
// behind the tab, and the command that opens the step's dialog waits for that write
// (wait_open_ms, part of the step); the step is made as its dialog makes it; a filter's history
// data are written behind it while the save goes on, and the wait is what was left of that write
// after the save; the bytes are the history data of the open step and the step; the peaks are
// the process's peak resident memory at the end of the open, the step and the save; a JPEG
// save's parts: the picture made with the encoder beside it, up to the encoder's end, the run
// that takes the encoding, the metadata put in and the file written), and at the end
// "setup_ms T teardown_ms U" (tables and worker before the roads; the history file's removal
// and the worker's end after them) and "write_bytes W wchar C" (the process's /proc/self/io).
#include "algorithms/AlgorithmThread.h"
#include "editor/tests/OpenEditSaveRoad.h"
#include "imaging/ColourTables.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: zendra_road OP IN OUT [ROUNDS]\n");
        return 2;
    }
    const int op = std::atoi(argv[1]);
    const int rounds = argc == 5 ? std::atoi(argv[4]) : 1;
    if (op < 0 || op > 4 || rounds < 1)
        return 2;
    // As the program starts: the tables, then the worker with a helper per processor.
    const auto started = road::RoadClock::now();
    BuildGammaTables();
    if (!theAlgorithmThread.StartWorker())
        return 1;
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path history =
        std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("zendra-road-" + std::to_string(getpid()) + ".zdtmp");
    const double setup = road::SecondsSince(started);
    int status = 0;
    for (int i = 0; i < rounds && status == 0; ++i) {
        const double c = CpuSeconds();
        const auto t = road::RoadClock::now();
        road::RoadParts parts;
        if (!road::EditorRoad(argv[2], argv[3], op, history, &parts))
            status = 1;
        std::printf("road %d wall_ms %.1f cpu_ms %.1f open_ms %.1f step_ms %.1f save_ms %.1f close_ms %.1f "
                    "decode_ms %.1f open_step_ms %.1f open_step_bytes %llu step_bytes %llu "
                    "peak_open_mib %.1f peak_step_mib %.1f peak_save_mib %.1f wait_save_ms %.1f wait_open_ms %.1f "
                    "save_make_ms %.1f save_run_ms %.1f save_write_ms %.1f\n",
                    i + 1, road::SecondsSince(t) * 1000, (CpuSeconds() - c) * 1000, parts.open * 1000,
                    parts.step * 1000, parts.save * 1000, parts.close * 1000, parts.decode * 1000,
                    parts.openStep * 1000, (unsigned long long)parts.openStepBytes,
                    (unsigned long long)parts.stepBytes, parts.peakOpen, parts.peakStep, parts.peakSave,
                    parts.waitAfterSave * 1000, parts.waitOpen * 1000, parts.saveMake * 1000, parts.saveRun * 1000,
                    parts.saveWrite * 1000);
    }
    const auto ending = road::RoadClock::now();
    std::error_code ec;
    std::filesystem::remove(history, ec);
    theAlgorithmThread.StopWorker();
    std::printf("setup_ms %.1f teardown_ms %.1f\n", setup * 1000, road::SecondsSince(ending) * 1000);
    // What the road wrote through the file system (the history, the saved photo).
    unsigned long long writeBytes = 0, wchar = 0;
    if (std::FILE* io = std::fopen("/proc/self/io", "r")) {
        char line[128];
        while (std::fgets(line, sizeof line, io)) {
            std::sscanf(line, "write_bytes: %llu", &writeBytes);
            std::sscanf(line, "wchar: %llu", &wchar);
        }
        std::fclose(io);
    }
    std::printf("write_bytes %llu wchar %llu\n", writeBytes, wchar);
    return status;
}
