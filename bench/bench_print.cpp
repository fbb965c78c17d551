// Printing, 3D output: preparing 100 copies of 4 x 6 in at 300 ppi from 24-megapixel JPEGs (smart
// crop) next to vipsthumbnail with as many processes as our worker has threads; packing 500
// mixed copies; a 10-sheet 300-ppi job from OK to the PDF in the cups-pdf folder next to
// `lp -d ZendraPDF` of the same PDF (both need the scheduler of scripts/cups-test.sh through
// CUPS_SERVER), the PDF written to a file next to ImageMagick's PDF of the same pictures (sizes as
// counters); one alignment click on a 24-megapixel pair (next to OpenCV's matchTemplate over the
// same box and range in zendra_bench_opencv); an MPO of the pair next to encoding its two crops.
#include "algorithms/AlgorithmThread.h"
#include "batch/MpoWriter.h"
#include "batch/PrintLayout.h"
#include "batch/PrintPrepare.h"
#include "imaging/DocumentUi.h"
#include "imaging/ImageBuffer.h"
#include "imaging/tests/OwnJpegFile.h"
#include "imaging/PrintManager.h"
#include "platform/Printing.h"
#include "platform/Text.h"

#include <benchmark/benchmark.h>
#ifdef ZENDRA_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kW = 6000, kH = 4000;
constexpr int kPhotos = 4;    // distinct pictures
constexpr int kCopies = 100;  // files, each a hard link to one of them

int WorkerThreads()
{
    return int(std::max(1u, std::thread::hardware_concurrency()) - 1);
}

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
            WriteOwnJpegFile(platform::Utf8ToUtf16(p.back()), image, 90);
            FreeImageBuffer(image);
        }
        return p;
    }();
    return photos;
}

// A hundred photo files: each is decoded and prepared on its own, as separate photos would be.
const std::vector<std::string>& CopyFiles()
{
    static const std::vector<std::string> files = [] {
        std::vector<std::string> f;
        for (int i = 0; i < kCopies; ++i) {
            f.push_back(Folder() + "/copy" + std::to_string(i) + ".jpg");
            std::error_code ec;
            std::filesystem::create_hard_link(BigPhotos()[size_t(i % kPhotos)], f.back(), ec);
        }
        return f;
    }();
    return files;
}

// Every photo at 4 x 6 in (1800 x 1200), smart crop, on the worker as the dialog runs it.
void BM_PrepareCopies24MP(benchmark::State& state)
{
    if (!theAlgorithmThread.IsRunning())
        theAlgorithmThread.StartWorker(WorkerThreads());
    std::deque<PrintPhoto> photos;
    for (const std::string& p : CopyFiles())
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
    for (const std::string& p : CopyFiles())
        list += "'" + p + "' ";
    const std::string cmd = "printf '%s\\n' " + list + "| xargs -P " + std::to_string(WorkerThreads()) +
                            " -I{} vipsthumbnail {} --size 1800x1200 --smartcrop attention -o '" + Folder() +
                            "/vips_%s.jpg'";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("vipsthumbnail failed");
    state.SetItemsProcessed(state.iterations() * kCopies);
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
        std::filesystem::remove(backend.Written().back());
    }
    state.counters["pdf_bytes"] = double(bytes);
}
BENCHMARK(BM_TenSheetPdf)->Unit(benchmark::kMillisecond)->UseRealTime();

// The ten sheets through a queue, from OK to the finished PDF in the cups-pdf folder, next to
// `lp` of the same PDF written apart: the scheduler, the filters and cups-pdf are common to both.
std::string CupsPdfFolder()
{
    const char* f = std::getenv("ZENDRA_CUPS_PDF_DIR");
    return f && *f ? f : "/var/spool/cups-pdf-zendra";
}

std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        names.insert(e.path().filename().string());
    return names;
}

// Waits for a new PDF whose name starts with the title and that cups-pdf has finished (it ends
// with the end-of-file mark); false after two minutes.
bool WaitForQueuedPdf(const std::string& title, const std::set<std::string>& before)
{
    const std::string folder = CupsPdfFolder();
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < end) {
        for (const std::string& name : Names(folder)) {
            if (before.count(name) || name.rfind(title, 0) != 0)
                continue;
            const std::string path = folder + "/" + name;
            FILE* f = std::fopen(path.c_str(), "rb");
            if (!f)
                continue;
            char tail[16] = {};
            const bool done = std::fseek(f, -8, SEEK_END) == 0 && std::fread(tail, 1, 8, f) > 0 &&
                              std::string(tail).find("%%EOF") != std::string::npos;
            std::fclose(f);
            if (done) {
                std::filesystem::remove(path);
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool QueueReachable()
{
    return std::getenv("CUPS_SERVER") && std::system("lpstat -p ZendraPDF >/dev/null 2>&1") == 0 &&
           std::filesystem::is_directory(CupsPdfFolder());
}

struct Title : IStringLookup {
    std::u16string title;
    std::u16string LookupText(const std::u16string& key) override { return key == u"zendraprtfile" ? title : u""; }
};

bool PrintTenSheets(CPrintManage& printer)
{
    bool ok = printer.StartDocument() != 0;
    for (int sheet = 0; ok && sheet < 10; ++sheet) {
        ok = printer.StartPage() != 0;
        ok = ok && printer.DrawImage(SheetPictures()[size_t(2 * sheet)], 340, 276, 2140, 1476) != 0;
        ok = ok && printer.DrawImage(SheetPictures()[size_t(2 * sheet + 1)], 340, 2030, 2140, 3230) != 0;
        ok = printer.EndPage() != 0 && ok;
    }
    return printer.EndDocument() != 0 && ok;
}

void BM_TenSheetsThroughQueue(benchmark::State& state)
{
    if (!QueueReachable()) {
        state.SkipWithError("no ZendraPDF queue (scripts/cups-test.sh start, CUPS_SERVER)");
        return;
    }
    SheetPictures();
    Title title;
    TheDocumentUi().strings = &title;
    int n = 0;
    for (auto _ : state) {
        const std::string t = "zdbench" + std::to_string(::getpid()) + "q" + std::to_string(++n);
        title.title = platform::Utf8ToUtf16(t);
        const std::set<std::string> before = Names(CupsPdfFolder());
        struct Pick : IPrintSetupDialog {
            bool ChoosePrinter(const std::vector<std::u16string>&, const std::u16string&, std::u16string& c) override
            {
                c = u"ZendraPDF";
                return true;
            }
        } pick;
        CPrintManage printer;
        if (!printer.SelectPrinter(&pick) || !PrintTenSheets(printer) || !WaitForQueuedPdf(t, before)) {
            state.SkipWithError("the queue's PDF did not come");
            break;
        }
    }
    TheDocumentUi().strings = nullptr;
}
BENCHMARK(BM_TenSheetsThroughQueue)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LpSameSheets(benchmark::State& state)
{
    if (!QueueReachable()) {
        state.SkipWithError("no ZendraPDF queue (scripts/cups-test.sh start, CUPS_SERVER)");
        return;
    }
    const std::string out = Folder() + "/lp";
    std::filesystem::create_directories(out);
    platform::FilePrintBackend backend(out, A4());
    CPrintManage printer(&backend);
    struct Pick : IPrintSetupDialog {
        bool ChoosePrinter(const std::vector<std::u16string>&, const std::u16string&, std::u16string& c) override
        {
            c = u"A4";
            return true;
        }
    } pick;
    if (!printer.SelectPrinter(&pick) || !PrintTenSheets(printer) || backend.Written().empty()) {
        state.SkipWithError("the PDF was not written");
        return;
    }
    const std::string pdf = backend.Written().back();
    int n = 0;
    for (auto _ : state) {
        const std::string t = "zdbench" + std::to_string(::getpid()) + "lp" + std::to_string(++n);
        const std::set<std::string> before = Names(CupsPdfFolder());
        const std::string lp = "lp -d ZendraPDF -t " + t + " '" + pdf + "' >/dev/null 2>&1";
        if (std::system(lp.c_str()) != 0 || !WaitForQueuedPdf(t, before)) {
            state.SkipWithError("lp's PDF did not come");
            break;
        }
    }
}
BENCHMARK(BM_LpSameSheets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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
    // Debian's ImageMagick policy forbids writing PDF unless the machine's policy.xml allows it.
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("convert failed (ImageMagick's security policy may forbid PDF)");
            break;
        }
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

#ifdef ZENDRA_WITH_OPENCV
// The same click through OpenCV: the box of the left picture matched (sum of squared differences)
// over the same range of the right one.
void BM_AlignClickOpenCv24MP(benchmark::State& state)
{
    Pair& p = ThePair();
    const int half = AlignBoxHalf(kW, kH);
    const PixelRect box = AlignBoxAt(kW / 2, kH / 2, half, kW, kH);
    const int r = std::max(kW, kH) / 16;
    const cv::Mat left(kH, kW, CV_8UC4, p.left.data), right(kH, kW, CV_8UC4, p.right.data);
    cv::Mat templ, area;
    cv::cvtColor(left(cv::Rect(box.left, box.top, box.Width(), box.Height())), templ, cv::COLOR_BGRA2BGR);
    const int x0 = std::max(0, box.left - r), y0 = std::max(0, box.top - r);
    const int x1 = std::min(box.left + r, kW - box.Width()), y1 = std::min(box.top + r, kH - box.Height());
    for (auto _ : state) {
        cv::cvtColor(right(cv::Rect(x0, y0, x1 - x0 + box.Width() - 1, y1 - y0 + box.Height() - 1)), area,
                     cv::COLOR_BGRA2BGR);
        cv::Mat result;
        cv::matchTemplate(area, templ, result, cv::TM_SQDIFF);
        cv::Point at;
        cv::minMaxLoc(result, nullptr, nullptr, &at, nullptr);
        benchmark::DoNotOptimize(at.x + x0 - box.left + at.y + y0 - box.top);
    }
}
BENCHMARK(BM_AlignClickOpenCv24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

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

// The assembly alone (the two streams and the template into one file's bytes), for its share of
// the encoding; the write above adds the disk.
void BM_AssembleMpo24MP(benchmark::State& state)
{
    Pair& p = ThePair();
    PixelRect l, r;
    StereoCrops(kW, kH, 12, -5, l, r);
    const auto a = EncodeCropJpeg(p.left, l);
    const auto b = EncodeCropJpeg(p.right, r);
    std::vector<uint8_t> templ(512);
    FILE* f = std::fopen((std::string(ZENDRA_BINARY_DIR) + "/zendra/basic/mpoApp2.dat").c_str(), "rb");
    if (!f) {
        state.SkipWithError("no template (build zendra_resources)");
        return;
    }
    templ.resize(std::fread(templ.data(), 1, templ.size(), f));
    std::fclose(f);
    for (auto _ : state) {
        std::vector<uint8_t> mpo;
        if (!AssembleMpo(a, b, templ, mpo))
            state.SkipWithError("assembly refused");
        benchmark::DoNotOptimize(mpo.data());
    }
    state.counters["mpo_bytes"] = double(a.size() + b.size());
}
BENCHMARK(BM_AssembleMpo24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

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
