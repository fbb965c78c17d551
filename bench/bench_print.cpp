// Printing, 3D output: preparing 4 x 6 in copies at 300 ppi from 24-megapixel JPEGs (smart crop)
// next to vipsthumbnail with as many processes; packing 500 mixed copies; a 10-sheet 300-ppi job
// written as PDF next to ImageMagick's PDF of the same sheet pictures (sizes as counters) and,
// with a scheduler reachable through CUPS_SERVER, `lp -d ZendraPDF` of that PDF; one alignment
// click on a 24-megapixel pair; an MPO of the pair next to encoding its two crops alone.
#include "algorithms/AlgorithmThread.h"
#include "batch/MpoWriter.h"
#include "batch/PrintLayout.h"
#include "batch/PrintPrepare.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/JpegWriter.h"
#include "imaging/PrintManager.h"
#include "platform/Printing.h"
#include "platform/Text.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kW = 6000, kH = 4000;
constexpr int kPhotos = 4;

std::string Folder()
{
    static const std::string f = [] {
        const auto p = std::filesystem::temp_directory_path() / ("zdbench-print-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        return p.string();
    }();
    return f;
}

void Photo24(ImageBuffer8& image, int seed)
{
    AllocImage8(image, kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint8_t* px = image.data + (size_t(y) * kW + x) * 4;
            const double detail = 20 * std::sin(x * 0.05 + seed) * std::cos(y * 0.07);
            px[0] = uint8_t(std::clamp(60 + 120.0 * y / kH + detail, 0.0, 255.0));
            px[1] = uint8_t(std::clamp(90 + 100.0 * x / kW - detail, 0.0, 255.0));
            px[2] = uint8_t(std::clamp(200 - 150.0 * x / kW + detail, 0.0, 255.0));
            px[3] = 255;
        }
}

const std::vector<std::string>& BigPhotos()
{
    static const std::vector<std::string> photos = [] {
        std::vector<std::string> p;
        for (int i = 0; i < kPhotos; ++i) {
            ImageBuffer8 image{};
            Photo24(image, i);
            p.push_back(Folder() + "/photo" + std::to_string(i) + ".jpg");
            JpegWriter().SaveFile(platform::Utf8ToUtf16(p.back()).c_str(), image, 90);
            FreeImageBuffer(image);
        }
        return p;
    }();
    return photos;
}

// Every photo at 4 x 6 in (1800 x 1200), smart crop, on the worker as the dialog runs it.
void BM_PrepareCopies24MP(benchmark::State& state)
{
    if (!theAlgorithmThread.IsRunning())
        theAlgorithmThread.StartWorker(int(std::max(1u, std::thread::hardware_concurrency()) - 1));
    std::deque<PrintPhoto> photos;
    for (const std::string& p : BigPhotos())
        photos.emplace_back().path = platform::Utf8ToUtf16(p);
    for (auto _ : state) {
        CPrintPrepare prepare;
        for (size_t i = 0; i < photos.size(); ++i)
            prepare.items.push_back({&photos[i], {}, 1800, 1200, kPrintCropSmart, int32_t(i)});
        if (!prepare.Run())
            state.SkipWithError("preparation failed");
        prepare.DeleteTempFiles();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(photos.size()));
}
BENCHMARK(BM_PrepareCopies24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same through vipsthumbnail, one process per photo at once.
void BM_VipsSmartcrop24MP(benchmark::State& state)
{
    if (std::system("command -v vipsthumbnail >/dev/null 2>&1") != 0) {
        state.SkipWithError("vipsthumbnail not installed: no comparison");
        return;
    }
    std::string list;
    for (const std::string& p : BigPhotos())
        list += "'" + p + "' ";
    const std::string cmd = "printf '%s\\n' " + list + "| xargs -P " + std::to_string(kPhotos) +
                            " -I{} vipsthumbnail {} --size 1800x1200 --smartcrop attention -o '" + Folder() +
                            "/vips_%s.jpg'";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("vipsthumbnail failed");
    state.SetItemsProcessed(state.iterations() * kPhotos);
}
BENCHMARK(BM_VipsSmartcrop24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// 500 copies of mixed sizes on A4's printable area.
void BM_PackCopies500(benchmark::State& state)
{
    const double sizes[][2] = {{4, 6}, {5, 7}, {3.5, 5}, {2, 3}, {8, 10}, {6, 4}, {2.5, 3.5}};
    std::vector<PrintCopy> copies(500);
    for (size_t i = 0; i < copies.size(); ++i)
        copies[i].width = sizes[i % 7][0], copies[i].height = sizes[i % 7][1];
    std::vector<PrintCopy*> all;
    for (PrintCopy& c : copies)
        all.push_back(&c);
    PrintLayout layout;
    layout.SetPage(2100, 2970, 2100 / 254.0, 2970 / 254.0);
    for (auto _ : state) {
        layout.Layout(all);
        benchmark::DoNotOptimize(layout.Sheets());
    }
    state.counters["sheets"] = layout.Sheets();
}
BENCHMARK(BM_PackCopies500)->Unit(benchmark::kMicrosecond);

// Ten A4 sheets, two 6 x 4 in pictures each, into a PDF file.
std::vector<ImageBuffer8>& SheetPictures()
{
    static std::vector<ImageBuffer8> pictures = [] {
        std::vector<ImageBuffer8> p(20);
        std::mt19937 rng(1);
        for (ImageBuffer8& b : p) {
            AllocImage8(b, 1800, 1200);
            const uint8_t base = uint8_t(rng());
            for (uint32_t i = 0; i < b.pixelCount; ++i) {
                uint8_t* q = b.data + size_t(i) * 4;
                q[0] = uint8_t(base + i % 1800 / 8), q[1] = uint8_t(base + i / 1800 / 8), q[2] = base, q[3] = 255;
            }
        }
        return p;
    }();
    return pictures;
}

platform::PrinterSetup A4()
{
    platform::PrinterSetup s;
    s.name = "A4";
    s.paperWidthMm = s.printableWidthMm = 210;
    s.paperHeightMm = s.printableHeightMm = 297;
    s.dpiX = s.dpiY = 300;
    return s;
}

void BM_TenSheetPdf(benchmark::State& state)
{
    const std::string out = Folder() + "/pdf";
    std::filesystem::create_directories(out);
    uintmax_t bytes = 0;
    for (auto _ : state) {
        platform::FilePrintBackend backend(out, A4());
        CPrintManage printer(&backend);
        struct Pick : IPrintSetupDialog {
            bool ChoosePrinter(const std::vector<std::u16string>&, const std::u16string&, std::u16string& c) override
            {
                c = u"A4";
                return true;
            }
        } pick;
        printer.SelectPrinter(&pick);
        bool ok = printer.StartDocument() != 0;
        for (int sheet = 0; ok && sheet < 10; ++sheet) {
            ok = printer.StartPage() != 0;
            ok = ok && printer.DrawImage(SheetPictures()[size_t(2 * sheet)], 340, 276, 2140, 1476) != 0;
            ok = ok && printer.DrawImage(SheetPictures()[size_t(2 * sheet + 1)], 340, 2030, 2140, 3230) != 0;
            ok = printer.EndPage() != 0 && ok;
        }
        ok = printer.EndDocument() != 0 && ok;
        if (!ok || backend.Written().empty()) {
            state.SkipWithError("print failed");
            break;
        }
        bytes = std::filesystem::file_size(backend.Written().back());
        if (std::getenv("CUPS_SERVER") && std::system("command -v lp >/dev/null 2>&1") == 0) {
            state.PauseTiming();
            const std::string lp = "lp -d ZendraPDF '" + backend.Written().back() + "' >/dev/null 2>&1";
            const auto t0 = std::chrono::steady_clock::now();
            if (std::system(lp.c_str()) == 0)
                state.counters["lp_submit_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            state.ResumeTiming();
        }
        std::filesystem::remove(backend.Written().back());
    }
    state.counters["pdf_bytes"] = double(bytes);
}
BENCHMARK(BM_TenSheetPdf)->Unit(benchmark::kMillisecond)->UseRealTime();

// ImageMagick's PDF of the same twenty pictures (its own page per picture), for the size.
void BM_ConvertPdf(benchmark::State& state)
{
    if (std::system("command -v convert >/dev/null 2>&1") != 0) {
        state.SkipWithError("ImageMagick not installed: no comparison");
        return;
    }
    std::string list;
    for (size_t i = 0; i < SheetPictures().size(); ++i) {
        const std::string p = Folder() + "/sheetpic" + std::to_string(i) + ".ppm";
        if (!std::filesystem::exists(p)) {
            ImageBuffer8& b = SheetPictures()[i];
            FILE* f = std::fopen(p.c_str(), "wb");
            std::fprintf(f, "P6\n%d %d\n255\n", b.width, b.height);
            for (uint32_t k = 0; k < b.pixelCount; ++k) {
                const uint8_t* q = b.data + size_t(k) * 4;
                const uint8_t rgb[3] = {q[2], q[1], q[0]};
                std::fwrite(rgb, 1, 3, f);
            }
            std::fclose(f);
        }
        list += "'" + p + "' ";
    }
    const std::string pdf = Folder() + "/magick.pdf";
    const std::string cmd = "convert " + list + " -density 300 '" + pdf + "' >/dev/null 2>&1";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("convert failed");
    if (std::filesystem::exists(pdf))
        state.counters["pdf_bytes"] = double(std::filesystem::file_size(pdf));
}
BENCHMARK(BM_ConvertPdf)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Pair {
    ImageBuffer8 left{}, right{};
    Pair()
    {
        Photo24(left, 0);
        AllocImage8(right, kW, kH);
        // The right picture is the left moved by (12, -5).
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const int sx = std::clamp(x - 12, 0, kW - 1), sy = std::clamp(y + 5, 0, kH - 1);
                std::memcpy(right.data + (size_t(y) * kW + x) * 4, left.data + (size_t(sy) * kW + sx) * 4, 4);
            }
    }
};

Pair& ThePair()
{
    static Pair p;
    return p;
}

// One click: the box around the centre searched over the whole range.
void BM_AlignClick24MP(benchmark::State& state)
{
    Pair& p = ThePair();
    const int half = AlignBoxHalf(kW, kH);
    const PixelRect box = AlignBoxAt(kW / 2, kH / 2, half, kW, kH);
    for (auto _ : state) {
        int dx = 0, dy = 0;
        AutoAlign(p.left, p.right, box, half, dx, dy);
        benchmark::DoNotOptimize(dx + dy);
    }
}
BENCHMARK(BM_AlignClick24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteMpo24MP(benchmark::State& state)
{
    Pair& p = ThePair();
    const std::u16string templ = platform::Utf8ToUtf16(std::string(ZENDRA_BINARY_DIR) + "/zendra/basic/mpoApp2.dat");
    const std::u16string out = platform::Utf8ToUtf16(Folder() + "/pair.mpo");
    for (auto _ : state)
        if (!WriteMpo(out, p.left, p.right, 12, -5, templ))
            state.SkipWithError("MPO not written (build zendra_resources for the template)");
}
BENCHMARK(BM_WriteMpo24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two crops encoded alone: the MPO's assembly is the difference.
void BM_TwoCropJpegs24MP(benchmark::State& state)
{
    Pair& p = ThePair();
    PixelRect l, r;
    StereoCrops(kW, kH, 12, -5, l, r);
    for (auto _ : state) {
        const auto a = EncodeCropJpeg(p.left, l);
        const auto b = EncodeCropJpeg(p.right, r);
        benchmark::DoNotOptimize(a.size() + b.size());
    }
}
BENCHMARK(BM_TwoCropJpegs24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
