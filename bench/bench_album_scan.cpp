// The start-up scan's work without its thread (which runs at idle priority): 1,000 JPEGs with a
// date and a position scanned into an empty database and the search trees built, against
// `exiftool -fast -r -p` printing the same fields over the same folder; and an unchanged restart
// (the database loaded, every file found unchanged, the trees built) against `find -printf '%T@'`.
// The same restart of albums of 10,000 and 50,000 photos is timed beside `find` in one run.
#include "album/PhotoDatabase.h"
#include "album/PhotoScanThread.h"
#include "album/SearchTree.h"
#include "bench/BenchHelpers.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int kScanPhotos = 1000;

struct ScanBench {
    std::string root, photos;
    bool ok = false;
    ScanBench()
    {
        root = (fs::temp_directory_path() / ("zdbench-scan-" + std::to_string(::getpid()))).string();
        photos = root + "/photos";
        fs::create_directories(photos);
        const std::string first = photos + "/IMG_0.JPG";
        const std::string make = "convert -size 640x480 plasma:fractal -seed 5 -quality 85 '" + first +
                                 "' >/dev/null 2>&1 && exiftool -q -overwrite_original -Make=Zcam -Model=Z1 "
                                 "'-DateTimeOriginal=2021:07:08 09:10:11' -GPSLatitude=33.87 -GPSLatitudeRef=S "
                                 "-GPSLongitude=151.21 -GPSLongitudeRef=E '" + first + "'";
        if (std::system(make.c_str()) != 0)
            return;
        // Ten folders of a hundred, as photos sit by trip.
        for (int i = 1; i < kScanPhotos; ++i) {
            const std::string folder = photos + "/trip" + std::to_string(i % 10);
            fs::create_directories(folder);
            fs::copy_file(first, folder + "/IMG_" + std::to_string(i) + ".JPG", fs::copy_options::overwrite_existing);
        }
        ok = true;
    }
    ~ScanBench()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

ScanBench& Bench()
{
    static ScanBench bench;
    return bench;
}

// Load (or start) the database in dataFolder, scan, build the four trees.
size_t ScanAndBuild(const std::string& dataFolder, const std::string& photos)
{
    PhotoDatabase db;
    CPhotoScanThread scan(db);
    scan.dataFolder = platform::Utf8ToUtf16(dataFolder);
    scan.scanFolders = [&] { return std::vector<platform::String16>{platform::Utf8ToUtf16(photos)}; };
    db.LoadPhotoDatabase(scan.dataFolder);
    scan.ScanFolders();
    CSearchNode time(u"time"), place(u"place"), tag(u"tag"), type(u"type");
    const SearchNodeIcons icons;
    GpsPlaceNameStore names;
    BuildSearchTrees(db, {&time, &place, &tag, &type}, names, nullptr, icons);
    return db.RecordCount() + time.children.size() + place.children.size();
}

void BM_ScanColdAndTrees1000(benchmark::State& state)
{
    ScanBench& b = Bench();
    if (!b.ok) {
        state.SkipWithError("convert or exiftool missing");
        return;
    }
    size_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string data = b.root + "/cold";
        fs::remove_all(data);
        fs::create_directories(data);
        state.ResumeTiming();
        n = ScanAndBuild(data, b.photos);
    }
    state.counters["records+nodes"] = double(n);
}

void BM_ExiftoolFastDatesPlaces1000(benchmark::State& state)
{
    ScanBench& b = Bench();
    const std::string cmd = "exiftool -q -fast -r -p '$Directory/$FileName $DateTimeOriginal $GPSLatitude "
                            "$GPSLongitude' '" + b.photos + "' >/dev/null 2>&1";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("exiftool failed");
            break;
        }
}

void BM_ScanRestartUnchanged1000(benchmark::State& state)
{
    ScanBench& b = Bench();
    if (!b.ok) {
        state.SkipWithError("convert or exiftool missing");
        return;
    }
    const std::string data = b.root + "/warm";
    fs::create_directories(data);
    ScanAndBuild(data, b.photos); // the first start
    size_t n = 0;
    for (auto _ : state)
        n = ScanAndBuild(data, b.photos);
    state.counters["records+nodes"] = double(n);
}

void BM_FindModTimes1000(benchmark::State& state)
{
    ScanBench& b = Bench();
    const std::string cmd = "find '" + b.photos + "' -printf '%T@\\n' >/dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("find failed");
            break;
        }
}

// An album of count photos, a hundred to a folder, hard links of the one photo (a real album's
// files differ, but the walk, the look-ups and find's stat calls are the same), scanned once.
struct LargeAlbum {
    std::string photos, data;
    bool ok = false;
    explicit LargeAlbum(int count)
    {
        ScanBench& b = Bench();
        if (!b.ok)
            return;
        const std::string base = b.root + "/album" + std::to_string(count);
        photos = base + "/photos";
        data = base + "/data";
        fs::create_directories(data);
        std::error_code ec;
        for (int i = 0; i < count; ++i) {
            const std::string folder = photos + "/" + std::to_string(2000 + i / 1200) + "/trip" + std::to_string(i / 100);
            if (i % 100 == 0)
                fs::create_directories(folder);
            fs::create_hard_link(b.photos + "/IMG_0.JPG", folder + "/IMG_" + std::to_string(i) + ".JPG", ec);
            if (ec)
                return;
        }
        ok = ScanAndBuild(data, photos) >= size_t(count);
    }
};

LargeAlbum& Album(int count)
{
    static LargeAlbum tenThousand(10000);
    static LargeAlbum fiftyThousand(50000);
    return count == 10000 ? tenThousand : fiftyThousand;
}

// The program's restart over an unchanged album (load, scan, trees; "scan_ms" without the
// trees) and `find -printf '%T@'` over the same folders, alternately; ratio = restart / find.
// On a loaded machine the processor times (user + system, find's from its child usage) are the
// steadier pair: cpu_ratio.
void BM_RescanUnchangedVsFind(benchmark::State& state)
{
    LargeAlbum& album = Album(int(state.range(0)));
    if (!album.ok) {
        state.SkipWithError("the album could not be made");
        return;
    }
    const std::string find = "find '" + album.photos + "' -printf '%T@\\n' >/dev/null";
    std::vector<double> ours, scanOnly, finds, oursCpu, findCpu;
    for (auto _ : state) {
        const TimedRun whole = TimeRun([&] { benchmark::DoNotOptimize(ScanAndBuild(album.data, album.photos)); });
        const TimedRun scan = TimeRun([&] {
            PhotoDatabase db;
            CPhotoScanThread thread(db);
            thread.dataFolder = platform::Utf8ToUtf16(album.data);
            thread.scanFolders = [&] { return std::vector<platform::String16>{platform::Utf8ToUtf16(album.photos)}; };
            db.LoadPhotoDatabase(thread.dataFolder);
            thread.ScanFolders();
            if (thread.builtCount.load() != 0)
                std::abort(); // an unchanged album builds nothing
        });
        rusage before {}, after {};
        ::getrusage(RUSAGE_CHILDREN, &before);
        const TimedRun walk = TimeRun([&] {
            if (std::system(find.c_str()) != 0)
                std::abort();
        });
        ::getrusage(RUSAGE_CHILDREN, &after);
        auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        findCpu.push_back(seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime));
        oursCpu.push_back(whole.cpu);
        ours.push_back(whole.real);
        scanOnly.push_back(scan.real);
        finds.push_back(walk.real);
        state.SetIterationTime(whole.real + scan.real + walk.real);
    }
    state.counters["ours_ms"] = 1000 * Median(ours);
    state.counters["scan_ms"] = 1000 * Median(scanOnly);
    state.counters["find_ms"] = 1000 * Median(finds);
    state.counters["ratio"] = Median(ours) / Median(finds);
    state.counters["scan_ratio"] = Median(scanOnly) / Median(finds);
    state.counters["ours_cpu_ms"] = 1000 * Median(oursCpu);
    state.counters["find_cpu_ms"] = 1000 * Median(findCpu);
    state.counters["cpu_ratio"] = Median(oursCpu) / Median(findCpu);
}

} // namespace

BENCHMARK(BM_RescanUnchangedVsFind)->Arg(10000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_ScanColdAndTrees1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ExiftoolFastDatesPlaces1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ScanRestartUnchanged1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_FindModTimes1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
