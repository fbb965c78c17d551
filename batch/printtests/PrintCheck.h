// What the print tests share: the private scheduler's output folder, finding a finished PDF,
// and reading it back with pdfinfo and pdftoppm at 300 dpi.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace printcheck {

inline std::string RunText(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

inline std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The print tests' shared scheduler (the cups fixture); a test may start one of its own.
inline std::string SchedulerFolder() { return std::string(ZENDRA_BINARY_DIR) + "/cups"; }

// What the scheduler's queues are ("cups-pdf" or "ippeveprinter") and where they put their PDFs
// (written by scripts/cups-test.sh).
inline std::string BackendKind(const std::string& scheduler = SchedulerFolder())
{
    std::ifstream in(scheduler + "/backend");
    std::string kind;
    in >> kind;
    return kind;
}
inline std::string OutputFolder(const std::string& scheduler = SchedulerFolder())
{
    std::ifstream in(scheduler + "/backend");
    std::string kind, folder;
    in >> kind >> folder;
    return folder;
}

// A scheduler of a test's own (scripts/cups-test.sh), stopped when it goes: for tests whose
// view of the queues must not change while the shared one's tests add and remove queues.
struct PrivateScheduler {
    std::string folder;
    bool started = false;

    explicit PrivateScheduler(const std::string& name)
        : folder(std::string(ZENDRA_BINARY_DIR) + "/tmp/" + name + "-" + std::to_string(getpid()))
    {
        started = std::system((Script() + " start " + Quote(folder) + " >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1").c_str()) == 0;
    }
    ~PrivateScheduler()
    {
        std::system((Script() + " stop " + Quote(folder) + " >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1").c_str());
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    PrivateScheduler(const PrivateScheduler&) = delete;
    PrivateScheduler& operator=(const PrivateScheduler&) = delete;

    std::string Socket() const { return folder + "/cups.sock"; }

private:
    static std::string Script() { return "bash " + Quote(std::string(ZENDRA_SOURCE_DIR) + "/scripts/cups-test.sh"); }
};

// The finished PDF whose name starts with the title (cups-pdf); waits until pdfinfo reads it.
// A loaded machine (a sanitizer build beside this one) can take a minute per job in Ghostscript.
inline std::string WaitForPdf(const std::string& title, int timeoutMs = 180000)
{
    const std::string folder = OutputFolder();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
            const std::string name = e.path().filename().string();
            if (name.rfind(title, 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".pdf" &&
                RunText("pdfinfo " + Quote(e.path().string()) + " 2>>\"${TMPDIR:-.}/tool-messages.log\"").find("Pages:") != std::string::npos)
                return e.path().string();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

// What to look at when no PDF came: the folder, the scheduler's jobs and the end of its log.
inline std::string SchedulerReport(const std::string& scheduler = SchedulerFolder())
{
    std::string folderList;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(OutputFolder(scheduler), ec))
        folderList += "  " + e.path().filename().string() + "\n";
    return "output folder:\n" + folderList + "jobs:\n" + RunText("lpstat -W all -o 2>&1") + "log:\n" +
           RunText("tail -n 20 " + Quote(scheduler + "/log/error_log") + " 2>&1");
}

struct PdfFacts {
    int pages = 0;
    double widthPt = 0, heightPt = 0;
};

inline PdfFacts ReadPdfInfo(const std::string& path)
{
    PdfFacts f;
    std::istringstream in(RunText("pdfinfo " + Quote(path) + " 2>>\"${TMPDIR:-.}/tool-messages.log\""));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Pages:", 0) == 0)
            f.pages = std::atoi(line.c_str() + 6);
        if (line.rfind("Page size:", 0) == 0)
            std::sscanf(line.c_str() + 10, " %lf x %lf", &f.widthPt, &f.heightPt);
    }
    return f;
}

// One page at 300 dpi, RGB.
struct Raster {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* At(int x, int y) const { return rgb.data() + (size_t(y) * width + x) * 3; }
};

inline Raster ReadPpm(const std::string& path)
{
    Raster r;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> r.width >> r.height >> maxValue;
    in.get();
    if (magic != "P6" || maxValue != 255 || r.width <= 0 || r.height <= 0)
        return {};
    r.rgb.resize(size_t(r.width) * r.height * 3);
    in.read(reinterpret_cast<char*>(r.rgb.data()), std::streamsize(r.rgb.size()));
    return r;
}

inline Raster RenderPage(const std::string& pdf, int page, const std::string& scratch)
{
    const std::string prefix = scratch + "/page";
    RunText("pdftoppm -r 300 -f " + std::to_string(page) + " -l " + std::to_string(page) + " -singlefile " +
            Quote(pdf) + " " + Quote(prefix));
    return ReadPpm(prefix + ".ppm");
}

// The photo as ImageMagick decodes it, stretched to w x h (turned half a turn first with
// `halfTurn`): what a print of it at that size should show.
inline Raster PhotoAt(const std::string& photo, int w, int h, bool halfTurn, const std::string& scratch)
{
    const std::string out = scratch + "/reference.ppm";
    RunText("convert " + Quote(photo) + (halfTurn ? " -rotate 180" : "") + " -resize " + std::to_string(w) + "x" +
            std::to_string(h) + "! " + Quote(out) + " 2>>\"${TMPDIR:-.}/tool-messages.log\"");
    return ReadPpm(out);
}

// Mean absolute difference per channel between the page's pixels at (left, top) and the picture.
inline double MeanDifference(const Raster& page, int left, int top, const Raster& picture)
{
    if (picture.width <= 0 || left < 0 || top < 0 || left + picture.width > page.width ||
        top + picture.height > page.height)
        return 255;
    double sum = 0;
    size_t n = 0;
    for (int y = 0; y < picture.height; y += 2)
        for (int x = 0; x < picture.width; x += 2, ++n)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(page.At(left + x, top + y)[c]) - int(picture.At(x, y)[c]));
    return n ? sum / (3.0 * double(n)) : 255;
}

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0; // right and bottom exclusive
    double mean[3] = {0, 0, 0};
    bool found = false;
};

// The bounding box of everything that is not paper white inside [left, right) x [top, bottom)
// of the page (page coordinates), and its mean colour (R, G, B).
inline Box InkBox(const Raster& r, int left, int top, int right, int bottom)
{
    Box b;
    left = std::max(left, 0), top = std::max(top, 0);
    right = std::min(right, r.width), bottom = std::min(bottom, r.height);
    b.left = right;
    b.top = bottom;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const uint8_t* p = r.At(x, y);
            if (p[0] < 235 || p[1] < 235 || p[2] < 235) {
                b.found = true;
                b.left = std::min(b.left, x);
                b.top = std::min(b.top, y);
                b.right = std::max(b.right, x + 1);
                b.bottom = std::max(b.bottom, y + 1);
            }
        }
    if (!b.found)
        return b;
    double sum[3] = {0, 0, 0};
    // The inside, two pixels in from the edges, where the edge's anti-aliasing is gone.
    int64_t n = 0;
    for (int y = b.top + 2; y < b.bottom - 2; ++y)
        for (int x = b.left + 2; x < b.right - 2; ++x, ++n)
            for (int c = 0; c < 3; ++c)
                sum[c] += r.At(x, y)[c];
    for (int c = 0; c < 3; ++c)
        b.mean[c] = n ? sum[c] / double(n) : 0;
    return b;
}

// The same over the whole page.
inline Box InkBox(const Raster& r) { return InkBox(r, 0, 0, r.width, r.height); }

} // namespace printcheck
