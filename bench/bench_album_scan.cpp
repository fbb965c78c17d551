// The start-up scan's work without its thread (which runs at idle priority): 1,000 JPEGs with a
// date and a position scanned into an empty database and the search trees built, against
// `exiftool -fast -r -p` printing the same fields over the same folder; and an unchanged restart
// (the database loaded, every file found unchanged, the trees built) against `find -printf '%T@'`.
#include "album/PhotoDatabase.h"
#include "album/PhotoScanThread.h"
#include "album/SearchTree.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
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

} // namespace

BENCHMARK(BM_ScanColdAndTrees1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ExiftoolFastDatesPlaces1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ScanRestartUnchanged1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_FindModTimes1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
