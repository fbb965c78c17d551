// Tagging photos: 100 JPEGs dropped on a tag album (each file's tag written in place, its record
// rebuilt, the database compacted once) next to exiftool adding one XMP keyword to the same 100
// files in one process. Every iteration starts from fresh copies of the files.
#include "album/PhotoDatabase.h"
#include "album/PhotoRecordBuilder.h"
#include "album/SearchPage.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::String16;

constexpr int kPhotos = 100;

// Holds the temp folder, one pristine JPEG and the 100 target paths; ok turns true only when the
// shell command that makes the pristine file succeeds.
struct TagBench {
    std::string folder;
    std::string pristine;
    std::vector<std::string> files;
    bool ok = false;

    TagBench()
    {
        folder = (fs::temp_directory_path() / ("zdbench-tags-" + std::to_string(::getpid()))).string();
        fs::create_directories(folder);
        pristine = folder + "/pristine.jpg";
        // A 1600 x 1200 camera-like JPEG with EXIF.
        const std::string make = "convert -size 1600x1200 plasma:fractal -seed 7 -quality 90 '" + pristine +
                                 "' >/dev/null 2>&1 && exiftool -q -overwrite_original -Make=Zcam -Model=Z1 "
                                 "'-DateTimeOriginal=2020:05:06 07:08:09' '" + pristine + "'";
        // With the two tools joined by &&, a failure of either gives a nonzero status. The
        // constructor then returns with files empty and ok false, and both benchmarks skip.
        if (std::system(make.c_str()) != 0)
            return;
        // Only the names are made here; the files themselves appear on the first Restore.
        for (int i = 0; i < kPhotos; ++i)
            files.push_back(folder + "/p" + std::to_string(i) + ".jpg");
        ok = true;
    }
    ~TagBench()
    {
        std::error_code ec;
        // The error_code overload means a failed removal at exit does not throw.
        fs::remove_all(folder, ec);
    }
    // Copies the pristine file over every target, so each iteration tags files that have never
    // been tagged.
    void Restore() const
    {
        for (const std::string& f : files)
            fs::copy_file(pristine, f, fs::copy_options::overwrite_existing);
    }
};

TagBench& Bench()
{
    // Built on first use and shared by both benchmarks, so the JPEG is made once per process.
    static TagBench bench;
    return bench;
}

void BM_TagDropOn100Jpegs(benchmark::State& state)
{
    TagBench& b = Bench();
    if (!b.ok) {
        state.SkipWithError("convert or exiftool missing");
        return;
    }
    std::vector<String16> paths;
    for (const std::string& f : b.files)
        paths.push_back(platform::Utf8ToUtf16(f));
    CSearchNode root;
    auto tag = std::make_unique<CSearchNode>(u"trip");
    tag->isAlbum = tag->isTagNode = 1;
    tag->SetKeywords(u"trip", 0);
    const CSearchNode* tagNode = root.AddChild(std::move(tag));
    CSSearchTree tree;
    tree.messageBox = [](const char16_t*, int, int) { return 1; };
    tree.SetRoot(&root);
    int row = -1;
    // If the tag node has no row, row stays -1.
    for (int i = 0; i < tree.RowCount(); ++i)
        if (tree.Row(i).node == tagNode)
            row = i;
    for (auto _ : state) {
        // Untimed setup: fresh copies, then one record per file that BuildPhotoRecord accepts,
        // loaded as a single run with 4,096 spare bytes.
        state.PauseTiming();
        b.Restore();
        // The database knows the photos, as after a scan.
        PhotoDatabase db;
        std::vector<uint8_t> run;
        for (const String16& p : paths) {
            auto r = std::make_unique<PhotoRecordBuffer>();
            if (BuildPhotoRecord(p, *r))
                run.insert(run.end(), r->bytes, r->bytes + r->Record().Size());
        }
        db.ReplaceRun(run.data(), run.size(), run.size() + 4096);
        // The tree points at this iteration's local database only around the timed call. It is
        // reset before db goes out of scope.
        tree.database = &db;
        state.ResumeTiming();
        tree.AddFilesToTag(row, paths);
        state.PauseTiming();
        tree.database = &thePhotoDatabase;
        state.ResumeTiming();
    }
    // The tree drops its root before the root's children are cleared.
    tree.SetRoot(nullptr);
    root.Clear();
    state.counters["files/s"] = benchmark::Counter(double(kPhotos) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TagDropOn100Jpegs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ExiftoolXmpKeywordOn100Jpegs(benchmark::State& state)
{
    TagBench& b = Bench();
    if (!b.ok) {
        state.SkipWithError("convert or exiftool missing");
        return;
    }
    // A single exiftool process handles all 100 quoted paths; += adds the keyword to the list.
    std::string cmd = "exiftool -q -overwrite_original -XMP-dc:Subject+=trip";
    for (const std::string& f : b.files)
        cmd += " '" + f + "'";
    cmd += " >/dev/null 2>&1";
    for (auto _ : state) {
        state.PauseTiming();
        b.Restore();
        state.ResumeTiming();
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("exiftool failed");
            // On failure the loop stops, but the files/s counter is still set from the iterations
            // run.
            break;
        }
    }
    state.counters["files/s"] = benchmark::Counter(double(kPhotos) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExiftoolXmpKeywordOn100Jpegs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
