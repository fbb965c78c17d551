// Printing one photo end to end under a private X server, driven by xdotool, through a private
// scheduler of its own: the editor's File > Print, ZendraPDF chosen in the set-up, 6 inches
// wide, right and bottom, OK; the PDF the cups-pdf queue writes is read back at 300 dpi. Beside
// it, the same photo into a typed PDF path: the same box and colours.
#include "batch/printtests/PrintCheck.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/JpegWriter.h"
#include "imaging/PrintManager.h"
#include "platform/Text.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <strings.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

using namespace testx;

// Four flat quarters, so that a turned, mirrored or shifted print shows in the colours.
struct Quarter {
    uint8_t r, g, b;
};
constexpr Quarter kQuarters[4] = {{200, 60, 40}, {40, 160, 70}, {50, 80, 190}, {220, 200, 60}};
constexpr int kPhotoW = 3000, kPhotoH = 2000;

bool WritePhoto(const fs::path& path)
{
    ImageBuffer8 image{};
    if (!AllocImage8(image, kPhotoW, kPhotoH))
        return false;
    for (int y = 0; y < kPhotoH; ++y)
        for (int x = 0; x < kPhotoW; ++x) {
            const Quarter& q = kQuarters[(y >= kPhotoH / 2 ? 2 : 0) + (x >= kPhotoW / 2 ? 1 : 0)];
            uint8_t* p = image.data + (size_t(y) * kPhotoW + x) * 4;
            p[0] = q.b, p[1] = q.g, p[2] = q.r, p[3] = 255;
        }
    const bool ok = JpegWriter().SaveFile(path.u16string().c_str(), image, 95) != 0;
    FreeImageBuffer(image);
    return ok;
}

using zendratest::Count;

// A part of the window, in window coordinates.
struct Area {
    int left, top, right, bottom;
    size_t Pixels() const { return size_t(right - left) * size_t(bottom - top); }
};

// Pixels of the area that differ between two shots of the screen.
size_t Differing(const Screenshot& a, const Screenshot& b, int ox, int oy, const Area& r)
{
    if (a.width != b.width || a.height != b.height || a.rgb.empty())
        return size_t(-1);
    size_t n = 0;
    for (int y = std::max(0, oy + r.top); y < std::min(a.height, oy + r.bottom); ++y)
        for (int x = std::max(0, ox + r.left); x < std::min(a.width, ox + r.right); ++x) {
            const size_t i = (size_t(y) * a.width + x) * 3;
            if (std::abs(a.rgb[i] - b.rgb[i]) + std::abs(a.rgb[i + 1] - b.rgb[i + 1]) + std::abs(a.rgb[i + 2] - b.rgb[i + 2]) > 24)
                ++n;
        }
    return n;
}

// Where the queue would put a 6 x 4 in picture aligned right and bottom, in page pixels: the
// printable area from the scheduler, as a person's printer reports it.
struct Expected {
    int left = 0, top = 0, right = 0, bottom = 0;
    int pageW = 0, pageH = 0;
};
bool ExpectedBox(const std::u16string& queue, Expected& e)
{
    struct Pick : IPrintSetupDialog {
        std::u16string queue;
        bool ChoosePrinter(const std::vector<std::u16string>&, const std::u16string&, std::u16string& c) override
        {
            c = queue;
            return true;
        }
    } pick;
    pick.queue = queue;
    CPrintManage printer;
    if (!printer.SelectPrinter(&pick) || !printer.HasPrinter())
        return false;
    double w = 0, h = 0;
    printer.GetPaperSizeInches(w, h);
    const int dpiX = printer.settings.dpiX, dpiY = printer.settings.dpiY;
    e.left = int(dpiX * (w - 6));
    e.right = e.left + 6 * dpiX;
    e.top = int(dpiY * (h - 4));
    e.bottom = e.top + 4 * dpiY;
    e.pageW = int(std::lround(printer.Setup().paperWidthMm / 25.4 * 300));
    e.pageH = int(std::lround(printer.Setup().paperHeightMm / 25.4 * 300));
    return true;
}

// The printed page checked: one page of the queue's paper, the picture's box where the layout
// put it, each quarter's colour in its place.
void CheckPrinted(const std::string& pdf, const Expected& e, const fs::path& scratch, const std::string& what)
{
    const printcheck::PdfFacts facts = printcheck::ReadPdfInfo(pdf);
    EXPECT_EQ(facts.pages, 1) << what;
    EXPECT_NEAR(facts.widthPt * 300 / 72, e.pageW, 3) << what;
    EXPECT_NEAR(facts.heightPt * 300 / 72, e.pageH, 3) << what;
    const printcheck::Raster page = printcheck::RenderPage(pdf, 1, scratch.string());
    ASSERT_GT(page.width, 0) << what;
    const printcheck::Box box = printcheck::InkBox(page);
    ASSERT_TRUE(box.found) << what;
    EXPECT_NEAR(box.left, e.left, 2) << what;
    EXPECT_NEAR(box.top, e.top, 2) << what;
    EXPECT_NEAR(box.right, e.right, 2) << what;
    EXPECT_NEAR(box.bottom, e.bottom, 2) << what;
    // Right and bottom: on the paper, within a millimetre of its edges (no margins on these queues).
    EXPECT_LE(box.right, page.width) << what;
    EXPECT_GE(box.right, page.width - 12) << what;
    EXPECT_GE(box.bottom, page.height - 12) << what;
    const int halfW = (box.right - box.left) / 2, halfH = (box.bottom - box.top) / 2;
    for (int q = 0; q < 4; ++q) {
        const int x0 = box.left + (q % 2) * halfW, y0 = box.top + (q / 2) * halfH;
        double sum[3] = {0, 0, 0};
        int64_t n = 0;
        // The inside of the quarter, clear of the edges where the resampling blends them.
        for (int y = y0 + 40; y < y0 + halfH - 40; y += 2)
            for (int x = x0 + 40; x < x0 + halfW - 40; x += 2, ++n)
                for (int c = 0; c < 3; ++c)
                    sum[c] += page.At(x, y)[c];
        ASSERT_GT(n, 0) << what;
        EXPECT_NEAR(sum[0] / n, kQuarters[q].r, 6) << what << " quarter " << q;
        EXPECT_NEAR(sum[1] / n, kQuarters[q].g, 6) << what << " quarter " << q;
        EXPECT_NEAR(sum[2] / n, kQuarters[q].b, 6) << what << " quarter " << q;
    }
}

// The program on the photo, reaching the test scheduler; it waits on what the screen shows.
struct Session : zendratest::Session {
    bool Start(const fs::path& photo) { return zendratest::Session::Start(photo, {{"CUPS_SERVER", std::getenv("CUPS_SERVER")}}); }
    bool Grab(Screenshot& s) { return TakeScreenshot(xvfb.Display(), s); }
    // Waits until the area differs from the reference in more than `share` of its pixels (or,
    // with `gone`, in less) and the window holds still between two shots: a dialog or menu has
    // faded in or out. A blinking caret is neither a change nor a movement.
    bool WaitFor(const Screenshot& reference, const Area& area, double share, bool gone = false, int seconds = 120)
    {
        const Area window{0, 0, g.width, g.height};
        Screenshot last;
        for (int i = 0; i < seconds * 4; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            Screenshot now;
            if (!Grab(now))
                continue;
            const double changed = double(Differing(reference, now, g.x, g.y, area)) / double(area.Pixels());
            const bool still = Differing(last, now, g.x, g.y, window) < 150;
            last = std::move(now);
            if ((gone ? changed < share : changed > share) && still)
                return true;
        }
        return false;
    }
    // A click on something that opens a menu or changes what is shown at once.
    bool Click(int x, int y)
    {
        Screenshot before;
        if (!Grab(before))
            return false;
        Xdo("mousemove " + At(x, y) + " sleep 0.3 click 1");
        return WaitFor(before, {0, 0, g.width, g.height}, 1500.0 / (double(g.width) * g.height));
    }
};

// Window coordinates of what the test clicks (the window is 980 x 610 on a 1280 x 1024 screen).
constexpr int kMenuX = 100, kMenuY = 80;          // the editor's menu button
constexpr int kFileX = 201, kFileY = 84;          // its "File" row
constexpr int kPrintX = 395, kPrintY = 105;       // "Print..." in the File menu
constexpr int kQueueButtonX = 528, kQueueButtonY = 287;
constexpr int kQueueRowX = 720, kQueueRowY = 287, kQueueRowH = 20; // the set-up's list, first row
constexpr int kSetupOkX = 365, kSetupOkY = 356;
constexpr int kWidthX = 398, kWidthY = 231;
constexpr int kAlignX = 397, kHorizontalY = 331, kVerticalY = 360;
constexpr int kRightX = 486, kRightY = 371, kBottomX = 491, kBottomY = 400;
constexpr int kPrintOkX = 300, kPrintOkY = 439;
// Covered by the set-up alone; by the print dialog and not by the set-up.
constexpr Area kSetupArea{330, 240, 650, 370};
constexpr Area kPrintOnlyArea{265, 385, 320, 450};

// The queues in the set-up's list order (the scheduler's, by name regardless of case).
std::vector<std::string> Queues()
{
    std::vector<std::string> names;
    std::string all = printcheck::RunText("lpstat -e 2>>\"${TMPDIR:-.}/tool-messages.log\"");
    for (size_t from = 0; from < all.size();) {
        const size_t end = all.find('\n', from);
        const std::string name = all.substr(from, end - from);
        if (!name.empty())
            names.push_back(name);
        from = end == std::string::npos ? all.size() : end + 1;
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    return names;
}

// File > Print from the editor as `plain` shows it, then a row of the set-up's list (the queues,
// then "Print to PDF file...").
bool OpenPrintWith(Session& z, const Screenshot& plain, const std::string& queue)
{
    if (!z.Click(kMenuX, kMenuY) || !z.Click(kFileX, kFileY))
        return false;
    z.Xdo("mousemove " + z.At(kPrintX - 25, kPrintY) + " sleep 0.3 mousemove " + z.At(kPrintX, kPrintY) +
          " sleep 0.2 click 1");
    if (!z.WaitFor(plain, kSetupArea, 0.4))
        return false;
    z.Shot("print-setup");
    const std::vector<std::string> queues = Queues();
    const auto it = std::find(queues.begin(), queues.end(), queue);
    if (!queue.empty() && it == queues.end())
        return false;
    const int row = queue.empty() ? int(queues.size()) : int(it - queues.begin());
    if (!z.Click(kQueueButtonX, kQueueButtonY))
        return false;
    z.Shot(queue.empty() ? "print-setup-list-file" : "print-setup-list");
    return z.Click(kQueueRowX, kQueueRowY + row * kQueueRowH);
}

// Width 6, right, bottom in the print dialog, then OK; true once the dialog has gone.
bool SizeAlignAndPrint(Session& z, const Screenshot& plain)
{
    Screenshot before;
    if (!z.Grab(before))
        return false;
    z.Xdo("mousemove " + z.At(kWidthX, kWidthY) + " sleep 0.3 click 1 sleep 0.3 key ctrl+a BackSpace sleep 0.2 type 6");
    if (!z.WaitFor(before, {0, 0, z.g.width, z.g.height}, 200.0 / (double(z.g.width) * z.g.height)))
        return false;
    if (!z.Click(kAlignX, kHorizontalY) || !z.Click(kRightX, kRightY))
        return false;
    if (!z.Click(kAlignX, kVerticalY) || !z.Click(kBottomX, kBottomY))
        return false;
    z.Shot("print-dialog");
    z.Xdo("mousemove " + z.At(kPrintOkX, kPrintOkY) + " sleep 0.3 click 1");
    // The picture is resampled to 300 ppi before the dialog goes.
    return z.WaitFor(plain, kPrintOnlyArea, 0.05, true, 300);
}

std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.insert(e.path().filename().string());
    return names;
}

// The first PDF in the folder that was not there before and that pdfinfo reads.
std::string WaitForNewPdf(const std::string& folder, const std::set<std::string>& before, const std::string& prefix)
{
    for (int i = 0; i < 180 * 5; ++i) {
        for (const std::string& name : Names(folder))
            if (!before.count(name) && name.rfind(prefix, 0) == 0 && name.size() > 4 &&
                name.substr(name.size() - 4) == ".pdf") {
                const std::string path = (fs::path(folder) / name).string();
                // One page: the album's batch print may print "Zendra print" into the same folder
                // meanwhile (three sheets).
                if (printcheck::RunText("pdfinfo " + printcheck::Quote(path) + " 2>>\"${TMPDIR:-.}/tool-messages.log\"")
                        .find("Pages:           1\n") != std::string::npos)
                    return path;
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return {};
}

// A scheduler of its own (the set-up's rows are clicked by position, and the print tests add and
// remove queues on theirs while they run), the program on the photo, and where the ZendraPDF
// queue would put it.
struct PrintRun {
    printcheck::PrivateScheduler cups;
    Session z;
    Expected e;
    Screenshot plain; // the editor before any menu
    explicit PrintRun(const char* name) : cups(name) {}
    void Start()
    {
        ASSERT_TRUE(cups.started) << "no private print scheduler (scripts/cups-test.sh start)";
        setenv("CUPS_SERVER", cups.Socket().c_str(), 1);
        const fs::path photo = z.home.root / "quarters.jpg";
        ASSERT_TRUE(WritePhoto(photo));
        ASSERT_TRUE(ExpectedBox(u"ZendraPDF", e)) << printcheck::SchedulerReport(cups.folder);
        ASSERT_TRUE(z.Start(photo)) << z.output;
        ASSERT_TRUE(z.Grab(plain));
    }
};

} // namespace

TEST(ZendraPrintEndToEnd, APhotoPrintsThroughTheQueueAtTheComputedPlace)
{
    PrintRun run("cups-print");
    ASSERT_NO_FATAL_FAILURE(run.Start());
    Session& z = run.z;

    // Through the queue: cups-pdf writes the job into its folder under the job's title.
    const std::string folder = printcheck::OutputFolder(run.cups.folder);
    ASSERT_FALSE(folder.empty());
    const std::set<std::string> before = Names(folder);
    ASSERT_TRUE(OpenPrintWith(z, run.plain, "ZendraPDF")) << "the set-up did not come";
    z.Xdo("mousemove " + z.At(kSetupOkX, kSetupOkY) + " sleep 0.3 click 1");
    ASSERT_TRUE(z.WaitFor(run.plain, kPrintOnlyArea, 0.4)) << "the print dialog did not come";
    ASSERT_TRUE(SizeAlignAndPrint(z, run.plain)) << "the print dialog stayed";
    const std::string queued = WaitForNewPdf(folder, before, "Zendra_print");
    ASSERT_FALSE(queued.empty()) << "no PDF from ZendraPDF\n" << printcheck::SchedulerReport(run.cups.folder) << z.output;
    CheckPrinted(queued, run.e, z.home.root, "through ZendraPDF");
    fs::remove(queued);
}

TEST(ZendraPrintEndToEnd, APhotoPrintedIntoATypedPdfLandsAtTheSamePlace)
{
    PrintRun run("cups-print-file");
    ASSERT_NO_FATAL_FAILURE(run.Start());
    Session& z = run.z;

    // Into a typed path: "Print to PDF file..." asks for the path when the set-up's OK is pressed.
    const fs::path typed = z.home.root / "typed.pdf";
    ASSERT_TRUE(OpenPrintWith(z, run.plain, "")) << "the set-up did not come";
    const size_t asked = Count(z.output, "zendra: asking for a path to save");
    z.Xdo("mousemove " + z.At(kSetupOkX, kSetupOkY) + " sleep 0.3 click 1");
    ASSERT_TRUE(z.WaitLine("zendra: asking for a path to save", asked + 1, 30)) << z.output;
    // Asked for as the print's file, not as a photo with its types.
    EXPECT_NE(z.output.find("zendra: asking for a path to save: Print | Print into the PDF file (a .pdf file):"),
              std::string::npos)
        << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // the question fades in
    z.Xdo("key ctrl+a BackSpace");
    z.Xdo("type --delay 10 '" + typed.string() + "'");
    z.Xdo("key Return");
    ASSERT_TRUE(z.WaitFor(run.plain, kPrintOnlyArea, 0.4)) << "the print dialog did not come after the path";
    ASSERT_TRUE(SizeAlignAndPrint(z, run.plain)) << "the print dialog stayed";
    z.Shot("print-done");
    for (int i = 0; i < 600 && printcheck::ReadPdfInfo(typed.string()).pages == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(fs::exists(typed)) << z.output;
    CheckPrinted(typed.string(), run.e, z.home.root, "into the typed file");
}
