// The TIFF row reader (DecodeTiffRows, as album thumbnails and previews of TIFF files use it) on
// a real camera photo (Olympus E-M1 of plasma-workspace-wallpapers) enlarged to 6000 x 3750 and
// written by ImageMagick in each colour rule the reader turns into pixels itself: uncompressed
// strips of 16 rows, so that the time is the reader's own (libtiff's row reads and the colour
// kernel). Every row is taken, as a preview that shows the whole picture does.
//   TiffRows/rule   0 RGB 8-bit, 1 RGB 16-bit, 2 RGBA 8-bit in planes, 3 CMYK 8-bit, 4 palette
//                   8-bit, 5 grey 8-bit; counters: ns a pixel (process CPU time)
// The files are made once in the temporary folder; skipped without ImageMagick or the photo.
#include "raster/Raster.h"
#include "raster/RasterStream.h"
#include "raster/RasterTIF.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char kPhoto[] = "/usr/share/wallpapers/Kite/contents/images/2560x1600.jpg";

const char* RuleOptions(int rule)
{
    switch (rule) {
    case 0: return "-depth 8";
    case 1: return "-depth 16";
    case 2: return "\\( +clone -alpha off -fx 'i/w' \\) -alpha off -compose copy_opacity -composite -depth 8 -interlace plane";
    case 3: return "-colorspace cmyk -depth 8";
    case 4: return "-colors 256 -type palette -depth 8";
    default: return "-colorspace gray -depth 8";
    }
}

fs::path RuleFile(int rule)
{
    const fs::path folder = fs::temp_directory_path() / "zendra-bench-tiffrows";
    fs::create_directories(folder);
    const fs::path file = folder / ("rule" + std::to_string(rule) + ".tif");
    if (!fs::exists(file) && fs::exists(kPhoto)) {
        const std::string command = std::string("/usr/bin/convert '") + kPhoto + "' -resize 6000x3750 " + RuleOptions(rule) +
                                    " -compress none -define tiff:rows-per-strip=16 'TIFF:" + file.string() +
                                    "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            fs::remove(file);
    }
    return fs::exists(file) ? file : fs::path();
}

// Keeps every row, as a preview of the whole picture does; its picture is made once.
class WholeRows : public RasterRowSink {
public:
    bool Begin(uint32_t width, uint32_t height) override
    {
        m_width = width;
        if (m_pixels.size() != size_t(width) * height * 4)
            m_pixels.assign(size_t(width) * height * 4, 0);
        return true;
    }
    void Row(uint32_t y, uint32_t x0, uint32_t dx, const uint8_t* bgra, uint32_t count) override
    {
        if (dx == 1)
            std::memcpy(&m_pixels[(size_t(y) * m_width + x0) * 4], bgra, size_t(count) * 4);
    }
    size_t Pixels() const { return m_pixels.size() / 4; }

private:
    uint32_t m_width = 0;
    std::vector<uint8_t> m_pixels;
};

} // namespace

static void BM_TiffRows(benchmark::State& state)
{
    const fs::path file = RuleFile(int(state.range(0)));
    if (file.empty()) {
        state.SkipWithError("the photo or ImageMagick is missing");
        return;
    }
    size_t pixels = 0;
    WholeRows rows;
    {
        // Untimed: the sink's picture touched once, the file in the page cache.
        CRasterFileStream stream;
        if (!stream.Open(file.c_str(), "rb") || !DecodeTiffRows(&stream, rows)) {
            state.SkipWithError("the row reader failed");
            return;
        }
    }
    for (auto _ : state) {
        CRasterFileStream stream;
        if (!stream.Open(file.c_str(), "rb") || !DecodeTiffRows(&stream, rows)) {
            state.SkipWithError("the row reader failed");
            return;
        }
        pixels = rows.Pixels();
    }
    state.counters["ns_per_pixel"] =
        benchmark::Counter(double(pixels) * double(state.iterations()) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TiffRows)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(6);
