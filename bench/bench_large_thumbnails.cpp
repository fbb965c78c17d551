// Thumbnails of the largest pictures the album reads (20000 x 20000, 400 megapixels), one file
// of each kind made once with content that compresses well: the processor time per thumbnail
// (goal: under 1 s per 100 megapixels, so under 4 s here) and, in a forked child after the timed
// runs, how far one thumbnail raises the process's peak memory (goal: under 100 MB).
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/tests/LargePictureFiles.h"
#include "platform/Text.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>

namespace {

// 20000 x 20000 = 400 megapixels per file.
constexpr uint32_t kSide = 20000;
constexpr int kThumbSize = 200;

// name labels the benchmark row. file is both the name inside Folder() and the cache key in
// FileOf. write makes the file at the given path and returns false on failure.
struct Kind {
    const char* name;
    const char* file;
    std::function<bool(const std::string&)> write;
};

// Reads the ProPhoto RGB profile from the colord folder. If that file is missing, the stream fails
// and the vector comes back empty, which makes the three profiled kinds report failure.
std::vector<uint8_t> ProPhoto()
{
    std::ifstream in("/usr/share/color/icc/colord/ProPhotoRGB.icc", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::vector<Kind>& Kinds()
{
    using namespace largepictures;
    // The order sets the benchmark argument. DenseRange(0, 15) at the end covers exactly these 16
    // entries, so adding a kind needs that range raised.
    static const std::vector<Kind> kinds = {
        {"tiff_deflate_one_strip_rgb", "strip.tif", [](const std::string& p) { return WriteTiff(p, {kSide, kSide}); }},
        {"tiff_deflate_one_strip_grey", "grey.tif", [](const std::string& p) { return WriteTiff(p, {kSide, kSide, 1}); }},
        {"tiff_lzw_one_strip_rgb", "lzw.tif", [](const std::string& p) { return WriteTiff(p, {kSide, kSide, 3, 8, COMPRESSION_LZW}); }},
        {"tiff_deflate_tiles_rgb", "tiles.tif", [](const std::string& p) { return WriteTiff(p, {kSide, kSide, 3, 8, COMPRESSION_ADOBE_DEFLATE, 0, 512}); }},
        {"tiff_deflate_16bit_rgb", "deep.tif", [](const std::string& p) { return WriteTiff(p, {kSide, kSide, 3, 16, COMPRESSION_ADOBE_DEFLATE, 64}); }},
        {"tiff_16bit_rgb_prophoto_one_strip", "profiled.tif", [](const std::string& p) {
             const std::vector<uint8_t> icc = ProPhoto();
             return !icc.empty() && WriteTiff(p, {kSide, kSide, 3, 16, COMPRESSION_ADOBE_DEFLATE, 0, 0, ORIENTATION_TOPLEFT, icc});
         }},
        {"tiff_16bit_rgb_prophoto_tiles", "profiled-tiles.tif", [](const std::string& p) {
             const std::vector<uint8_t> icc = ProPhoto();
             return !icc.empty() && WriteTiff(p, {kSide, kSide, 3, 16, COMPRESSION_ADOBE_DEFLATE, 0, 512, ORIENTATION_TOPLEFT, icc});
         }},
        {"png_16bit_rgb_prophoto", "profiled.png", [](const std::string& p) {
             const std::vector<uint8_t> icc = ProPhoto();
             return !icc.empty() && WritePng(p, kSide, kSide, PNG_COLOR_TYPE_RGB, 16, false, icc);
         }},
        {"tiff_grey_bottom_up", "bottom.tif", [](const std::string& p) { return WriteTiff(p, {kSide, kSide, 1, 8, COMPRESSION_ADOBE_DEFLATE, 0, 0, ORIENTATION_BOTLEFT}); }},
        {"tiff_fax", "fax.tif", [](const std::string& p) { return WriteTiff(p, {kSide, kSide, 1, 1, COMPRESSION_CCITTFAX4}); }},
        {"png_grey", "grey.png", [](const std::string& p) { return WritePng(p, kSide, kSide, PNG_COLOR_TYPE_GRAY, 8, false); }},
        {"png_rgb", "rgb.png", [](const std::string& p) { return WritePng(p, kSide, kSide, PNG_COLOR_TYPE_RGB, 8, false); }},
        {"png_interlaced_rgb", "adam7.png", [](const std::string& p) { return WritePng(p, kSide, kSide, PNG_COLOR_TYPE_RGB, 8, true); }},
        {"png_16bit_rgb", "deep.png", [](const std::string& p) { return WritePng(p, kSide, kSide, PNG_COLOR_TYPE_RGB, 16, false); }},
        {"jpeg_baseline_420", "baseline.jpg", [](const std::string& p) { return WriteJpeg(p, kSide, kSide, false, true); }},
        {"jpeg_progressive_420", "progressive.jpg", [](const std::string& p) { return WriteJpeg(p, kSide, kSide, true, true); }},
    };
    return kinds;
}

// Makes one folder per process id in the temp directory, once. The exit handler deletes it along
// with whatever files FileOf wrote, and errors during removal are ignored through the error code.
std::string Folder()
{
    static const std::string folder = [] {
        const std::string f = (std::filesystem::temp_directory_path() / ("zdbench-large-" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(f);
        std::atexit([] {
            std::error_code ec;
            // Calls Folder() again, which returns the static string already made.
            std::filesystem::remove_all(Folder(), ec);
        });
        return f;
    }();
    return folder;
}

// Made on first use and kept for the run (they take a while to write).
const std::string& FileOf(const Kind& kind)
{
    // Keyed by file name. A failed write is stored as an empty path, so it is not retried, and
    // every later call gets the empty path that BM_Thumbnail400MP skips on. References into a
    // std::map stay valid as entries are added, so the returned reference can be kept.
    static std::map<std::string, std::string> made;
    auto it = made.find(kind.file);
    if (it == made.end()) {
        std::string path = Folder() + "/" + kind.file;
        if (!kind.write(path))
            path.clear();
        it = made.emplace(kind.file, path).first;
    }
    return it->second;
}

void BM_Thumbnail400MP(benchmark::State& state)
{
    const Kind& kind = Kinds()[size_t(state.range(0))];
    // The label is set before the file check, so a skipped row still names its kind.
    state.SetLabel(kind.name);
    const std::string& path = FileOf(kind);
    if (path.empty()) {
        state.SkipWithError("the file could not be written");
        return;
    }
    const std::u16string wide = platform::Utf8ToUtf16(path);
    int result = 0;
    for (auto _ : state) {
        ImageBuffer8 image;
        // result keeps the return code of the last iteration for the counter below.
        result = LoadThumbnail(wide.c_str(), kThumbSize, image, true);
        benchmark::DoNotOptimize(image.data);
        FreeImageBuffer(image);
    }
    // One more thumbnail runs in a forked child after the timed runs, so its peak-memory rise is
    // measured apart from the timed loop's allocations.
    const largepictures::Growth grown = largepictures::GrowthInChild([&] {
        ImageBuffer8 image;
        return long(LoadThumbnail(wide.c_str(), kThumbSize, image, true));
    });
    state.counters["result"] = result;
    state.counters["grown_MB"] = double(grown.megabytes);
    // File size in megabytes of 1e6 bytes, shown beside the memory and time figures.
    state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
}

} // namespace

// Three iterations per kind, timed as the process's CPU time across all its threads. The header's
// 4 s goal applies per thumbnail at 400 megapixels.
BENCHMARK(BM_Thumbnail400MP)->DenseRange(0, 15)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(3);
