// The single print of a photo to a PDF file as a whole process, what the print dialog does from
// OK on, so that it can be timed process against process beside a peer's command making the same
// PDF: the photo decoded as 16-bit sRGB, enlarged or shrunk to the A4 sheet's width at 300 ppi
// by the smart resize with the print's settings (enhance 1, area 90, sharpen 100), made 8-bit,
// drawn centred on an A4 page and written as a PDF to OUT. The program's window, the
// dialog and the scheduler are left out.
// Usage: zendra_print IN OUT.pdf
// Prints "print decode_ms D resize_ms R pdf_ms P wall_ms W cpu_ms C size WxH" on standard output,
// then how the resize's threads spent its wall time: "resize threads N cpu_ms C runq_ms Q" (the
// kernel's per-thread figures summed over the process's threads: on a processor, and ready but
// waiting for one; the rest of N x R they slept, waiting for work or for each other).
#include "algorithms/AlgorithmThread.h"
#include "algorithms/ImageSize.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "platform/Printing.h"
#include "platform/Text.h"

#include <dirent.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double CpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return 1e3 * double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Processor and run-queue milliseconds of all of this process's threads (their schedstat).
void ThreadTimes(double& cpuMs, double& waitMs, int& threads)
{
    cpuMs = waitMs = 0;
    threads = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream stat(std::string("/proc/self/task/") + e->d_name + "/schedstat");
        double onCpu = 0, waiting = 0;
        if (stat >> onCpu >> waiting) {
            cpuMs += onCpu / 1e6;
            waitMs += waiting / 1e6;
            ++threads;
        }
    }
    closedir(dir);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: zendra_print IN OUT.pdf\n");
        return 2;
    }
    const auto start = Clock::now();
    // As the program starts: the tables, then the worker with a helper per processor.
    BuildGammaTables();
    if (!theAlgorithmThread.StartWorker())
        return 1;
    ImageBuffer8 photo{};
    ImageBuffer16 flat{}, sized{};
    ImageBuffer8 picture{};
    const std::u16string in = platform::Utf8ToUtf16(argv[1]);
    if (!LoadImage8(in.c_str(), photo) || !ConvertImage8To16(flat, photo, kConvertSrgb)) {
        std::fprintf(stderr, "zendra_print: %s could not be read\n", argv[1]);
        return 1;
    }
    const double decodeMs = MsSince(start);
    // The dialog's defaults: the photo as wide as the sheet (or as high), in hundredths of an inch.
    const platform::PrinterSetup setup = platform::PdfFileSetup(nullptr, "", "zendra");
    const double aw = setup.printableWidthMm / 25.4, ah = setup.printableHeightMm / 25.4;
    double pw = aw, ph = aw * flat.height / flat.width;
    if (ph > ah) {
        ph = ah;
        pw = ah * flat.width / flat.height;
    }
    pw = std::trunc(pw * 100) / 100;
    ph = std::trunc(ph * 100) / 100;
    const int tw = int(pw * 300), th = int(ph * 300);
    double cpu0 = 0, wait0 = 0;
    int threads = 0;
    ThreadTimes(cpu0, wait0, threads);
    const auto resizeStart = Clock::now();
    CImageSize sizer;
    sizer.m_params.enhance = 1;
    sizer.m_params.areaValue = 90;
    sizer.m_params.sharpenAmount = 100;
    if (!sizer.SmartResize(flat, sized, tw, th) || !AllocImage8(picture, tw, th) || !ConvertPixels16To8(sized, picture)) {
        std::fprintf(stderr, "zendra_print: the resize failed\n");
        return 1;
    }
    const double resizeMs = MsSince(resizeStart);
    double cpu1 = 0, wait1 = 0;
    ThreadTimes(cpu1, wait1, threads);
    const auto pdfStart = Clock::now();
    const auto backend = platform::FilePrintBackend::ToFile(argv[2], setup);
    platform::PrintJob job;
    const int left = (setup.PhysicalWidthPx() - tw) / 2, top = (setup.PhysicalHeightPx() - th) / 2;
    const bool ok = job.Begin(*backend, setup, "photo") && job.StartPage() &&
                    job.DrawImage(picture.data, tw, th, left, top, left + tw, top + th) && job.EndPage() && job.End();
    if (!ok) {
        std::fprintf(stderr, "zendra_print: the PDF was not written\n");
        return 1;
    }
    const double pdfMs = MsSince(pdfStart);
    FreeImageBuffer(photo);
    FreeImageBuffer(flat);
    FreeImageBuffer(sized);
    FreeImageBuffer(picture);
    theAlgorithmThread.StopWorker();
    std::printf("print decode_ms %.0f resize_ms %.0f pdf_ms %.0f wall_ms %.0f cpu_ms %.0f size %dx%d\n", decodeMs,
                resizeMs, pdfMs, MsSince(start), CpuMs(), tw, th);
    std::printf("resize threads %d cpu_ms %.0f runq_ms %.0f\n", threads, cpu1 - cpu0, wait1 - wait0);
    return 0;
}
