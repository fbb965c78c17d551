// Printing one photo end to end under a private X server, driven by xdotool, through a private
// scheduler of its own: the editor's File > Print, ZendraPDF chosen in the set-up, 6 inches
// wide, right and bottom, OK; the PDF the cups-pdf queue writes is read back at 300 dpi. Beside
// it, the same photo into a typed PDF path: the same box and colours.
#include "batch/printtests/PrintCheck.h"
#include "ZendraFailurePlaces.h"
#include "imaging/ImageBuffer.h"
#include "imaging/PrintManager.h"
#include "imaging/tests/OwnJpegFile.h"
#include "platform/Text.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <functional>
#include <poll.h>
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
    const bool ok = WriteOwnJpegFile(path.u16string(), image, 95);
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
    double paperWmm = 0, paperHmm = 0;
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
    e.paperWmm = printer.Setup().paperWidthMm;
    e.paperHmm = printer.Setup().paperHeightMm;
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
// Every wait ends by the clock, and at once when the program puts up a box nobody waits for
// ("zendra: asked ...") or ends: then `seen` says why, and Report adds the screen and the
// program's last lines to a failure.
struct Session : zendratest::Session {
    using Clock = std::chrono::steady_clock;
    std::string seen; // why the last wait ended without what it waited for

    // Until the whole photo is on the canvas and the window holds still: a JPEG shows a reduced
    // decode first, and a shot of that as the test's reference differs from the canvas after the
    // print (on a slow run the whole decode came after the reference was taken).
    bool Start(const fs::path& photo)
    {
        if (!zendratest::Session::Start(photo, {{"CUPS_SERVER", std::getenv("CUPS_SERVER")}})) {
            seen = "the program did not show the photo within " + std::to_string(shownSeconds) + " s";
            return false;
        }
        if (!WaitLine("zendra: photo opened", 1, 300)) {
            seen = "the photo's document did not come within 300 s";
            return false;
        }
        const Area window{0, 0, g.width, g.height};
        Screenshot last, now;
        const auto end = Clock::now() + std::chrono::seconds(60);
        for (bool first = true; Clock::now() < end; first = false) {
            if (!Pause())
                return false;
            if (!Grab(now))
                continue;
            if (!first && Differing(last, now, g.x, g.y, window) < 150)
                return true;
            last = std::move(now);
        }
        seen = "the window did not hold still within 60 s";
        return false;
    }
    bool Grab(Screenshot& s) { return TakeScreenshot(xvfb.Display(), s); }
    // A quarter of a second of the program's output; false (and `seen`) once it put up a box
    // since AcceptBoxesSoFar, or ended.
    bool Pause()
    {
        const auto end = Clock::now() + std::chrono::milliseconds(250);
        for (auto left = std::chrono::milliseconds(250); left.count() > 0;
             left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now())) {
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0)
                break;
            char buffer[4096];
            const ssize_t n = read(out, buffer, sizeof buffer);
            if (n <= 0) {
                seen = "the program ended";
                return false;
            }
            output.append(buffer, size_t(n));
        }
        if (Count(output, "zendra: asked ") > m_asked) {
            const size_t at = output.rfind("zendra: asked ");
            seen = "the program put up a box: " + output.substr(at + 14, output.find('\n', at) - at - 14);
            return false;
        }
        return true;
    }
    // From here on a box ends a wait (a test that waits for one does so with WaitLine).
    void AcceptBoxesSoFar() { m_asked = Count(output, "zendra: asked "); }
    // Waits until the area differs from the reference in more than `share` of its pixels (or,
    // with `gone`, in less) and the window holds still between two shots: a dialog or menu has
    // faded in or out. A blinking caret is neither a change nor a movement.
    bool WaitFor(const Screenshot& reference, const Area& area, double share, bool gone = false, int seconds = 120)
    {
        AcceptBoxesSoFar();
        const Area window{0, 0, g.width, g.height};
        Screenshot last;
        double changed = -1;
        bool still = false;
        const auto start = Clock::now(), end = start + std::chrono::seconds(seconds);
        while (Clock::now() < end) {
            if (!Pause())
                return false;
            Screenshot now;
            if (!Grab(now))
                continue;
            changed = double(Differing(reference, now, g.x, g.y, area)) / double(area.Pixels());
            still = Differing(last, now, g.x, g.y, window) < 150;
            last = std::move(now);
            if ((gone ? changed < share : changed > share) && still)
                return true;
        }
        char said[256];
        std::snprintf(said, sizeof said,
                      "after %d s the area (%d,%d)-(%d,%d) differed from its reference in %.1f %% of its pixels "
                      "(wanted %s %.1f %%), the window %s",
                      seconds, area.left, area.top, area.right, area.bottom, changed * 100, gone ? "below" : "above",
                      share * 100, still ? "holding still" : "still moving");
        seen = changed < 0 ? "no screenshot could be taken in " + std::to_string(seconds) + " s" : said;
        return false;
    }
    // A click on something that opens a menu or changes what is shown at once.
    bool Click(int x, int y)
    {
        Screenshot before;
        if (!Grab(before)) {
            seen = "no screenshot could be taken";
            return false;
        }
        Xdo("mousemove " + At(x, y) + " sleep 0.3 click 1");
        return WaitFor(before, {0, 0, g.width, g.height}, 1500.0 / (double(g.width) * g.height), false, 60);
    }
    // Waits until `done` holds, by the clock; a box or the program's end stops it.
    bool WaitUntil(const std::function<bool()>& done, int seconds, const std::string& what)
    {
        AcceptBoxesSoFar();
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (Clock::now() >= end) {
                seen = what + ": not within " + std::to_string(seconds) + " s";
                return false;
            }
            if (!Pause())
                return false;
        }
        return true;
    }
    // What a failure says: what the test waited for, why the wait ended, the screen (a picture
    // written for a person to look at) and the program's last lines.
    std::string Report(const std::string& what)
    {
        Drain(200);
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        const char* shots = std::getenv("ZENDRA_SHOTS");
        const char* tmp = std::getenv("TMPDIR");
        const fs::path folder = shots && *shots ? fs::path(shots) : fs::path(tmp && *tmp ? tmp : ".");
        const fs::path shot = folder / ((test ? std::string(test->name()) : std::string("print")) + "-failed.png");
        const bool written =
            std::system(("xwd -root -silent -display " + xvfb.Name() + " | convert xwd:- " + printcheck::Quote(shot.string()) +
                         " >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1")
                            .c_str()) == 0;
        size_t from = output.size();
        for (int lines = 0; lines < 25 && from > 0; ++lines) {
            const size_t newline = output.rfind('\n', from - 1);
            from = newline == std::string::npos ? 0 : newline;
        }
        return what + "\n" + (seen.empty() ? std::string() : seen + "\n") +
               (written ? "the screen: " + shot.string() + "\n" : std::string("no picture of the screen\n")) +
               "the program's last lines:\n" + output.substr(from);
    }

private:
    size_t m_asked = 0;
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

// The first PDF in the folder that was not there before and that pdfinfo reads; empty (and
// z.seen) when none came within `seconds`, or the program put up a box or ended first.
std::string WaitForNewPdf(Session& z, const std::string& folder, const std::set<std::string>& before,
                          const std::string& prefix, int seconds = 180)
{
    std::string found;
    z.WaitUntil(
        [&] {
            for (const std::string& name : Names(folder))
                if (!before.count(name) && name.rfind(prefix, 0) == 0 && name.size() > 4 &&
                    name.substr(name.size() - 4) == ".pdf") {
                    const std::string path = (fs::path(folder) / name).string();
                    // One page: the album's batch print may print "Zendra print" into the same
                    // folder meanwhile (three sheets).
                    if (printcheck::RunText("pdfinfo " + printcheck::Quote(path) + " 2>>\"${TMPDIR:-.}/tool-messages.log\"")
                            .find("Pages:           1\n") != std::string::npos) {
                        found = path;
                        return true;
                    }
                }
            return false;
        },
        seconds, "no new one-page PDF " + prefix + "* in " + folder);
    return found;
}

// Waits for a PDF that pdfinfo reads at the path; false (and z.seen) otherwise.
bool WaitForPdfAt(Session& z, const fs::path& pdf, int seconds = 120)
{
    return z.WaitUntil([&] { return printcheck::ReadPdfInfo(pdf.string()).pages > 0; }, seconds,
                       "no readable PDF at " + pdf.string());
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
        ASSERT_TRUE(z.Start(photo)) << z.Report("the program did not come up on the photo");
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
    ASSERT_TRUE(OpenPrintWith(z, run.plain, "ZendraPDF")) << z.Report("the set-up did not come");
    z.Xdo("mousemove " + z.At(kSetupOkX, kSetupOkY) + " sleep 0.3 click 1");
    ASSERT_TRUE(z.WaitFor(run.plain, kPrintOnlyArea, 0.4)) << z.Report("the print dialog did not come");
    ASSERT_TRUE(SizeAlignAndPrint(z, run.plain)) << z.Report("the print dialog stayed");
    const std::string queued = WaitForNewPdf(z, folder, before, "Zendra_print");
    ASSERT_FALSE(queued.empty()) << z.Report("no PDF from ZendraPDF") << printcheck::SchedulerReport(run.cups.folder);
    CheckPrinted(queued, run.e, z.home.root, "through ZendraPDF");
    fs::remove(queued);
}

// By keys alone: Ctrl+P brings the printer's set-up (Escape leaves it, nothing printed), Enter
// takes its queue, Enter prints at the dialog's defaults: one page comes out of the queue.
TEST(ZendraPrintEndToEnd, CtrlPThenEnterTwicePrintsThroughTheQueue)
{
    PrintRun run("cups-print-keys");
    ASSERT_NO_FATAL_FAILURE(run.Start());
    Session& z = run.z;
    const std::string folder = printcheck::OutputFolder(run.cups.folder);
    ASSERT_FALSE(folder.empty());
    const std::set<std::string> before = Names(folder);
    z.Xdo("windowfocus --sync " + z.id + " key ctrl+p");
    ASSERT_TRUE(z.WaitFor(run.plain, kSetupArea, 0.4)) << z.Report("Ctrl+P brought no set-up");
    z.Xdo("key Escape");
    ASSERT_TRUE(z.WaitFor(run.plain, kSetupArea, 0.05, true, 30)) << z.Report("Escape left the set-up");
    z.Xdo("key ctrl+p");
    ASSERT_TRUE(z.WaitFor(run.plain, kSetupArea, 0.4)) << z.Report("Ctrl+P again brought no set-up");
    z.Shot("print-keys-setup");
    z.Xdo("key Return");
    ASSERT_TRUE(z.WaitFor(run.plain, kPrintOnlyArea, 0.4)) << z.Report("the print dialog did not come");
    z.Shot("print-keys-dialog");
    z.Xdo("key Return");
    ASSERT_TRUE(z.WaitFor(run.plain, kPrintOnlyArea, 0.05, true, 300)) << z.Report("the print dialog stayed");
    EXPECT_EQ(z.output.find("zendra: asked"), std::string::npos) << z.output;
    const std::string queued = WaitForNewPdf(z, folder, before, "Zendra_print");
    ASSERT_FALSE(queued.empty()) << z.Report("no PDF from the queue") << printcheck::SchedulerReport(run.cups.folder);
    EXPECT_EQ(printcheck::ReadPdfInfo(queued).pages, 1);
    fs::remove(queued);
}

TEST(ZendraPrintEndToEnd, APhotoPrintedIntoATypedPdfLandsAtTheSamePlace)
{
    PrintRun run("cups-print-file");
    ASSERT_NO_FATAL_FAILURE(run.Start());
    Session& z = run.z;

    // Into a typed path: "Print to PDF file..." asks for the path when the set-up's OK is pressed.
    const fs::path typed = z.home.root / "typed.pdf";
    ASSERT_TRUE(OpenPrintWith(z, run.plain, "")) << z.Report("the set-up did not come");
    const size_t asked = Count(z.output, "zendra: asking for a path to save");
    z.Xdo("mousemove " + z.At(kSetupOkX, kSetupOkY) + " sleep 0.3 click 1");
    ASSERT_TRUE(z.WaitLine("zendra: asking for a path to save", asked + 1, 30)) << z.Report("no question for the PDF's path");
    // Asked for as the print's file, not as a photo with its types.
    EXPECT_NE(z.output.find("zendra: asking for a path to save: Print | Print into the PDF file (a .pdf file):"),
              std::string::npos)
        << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // the question fades in
    z.Xdo("key ctrl+a BackSpace");
    z.Xdo("type --delay 10 '" + typed.string() + "'");
    z.Xdo("key Return");
    ASSERT_TRUE(z.WaitFor(run.plain, kPrintOnlyArea, 0.4)) << z.Report("the print dialog did not come after the path");
    ASSERT_TRUE(SizeAlignAndPrint(z, run.plain)) << z.Report("the print dialog stayed");
    z.Shot("print-done");
    // The file is written after the dialog went: a box the print puts up then ends the wait.
    ASSERT_TRUE(WaitForPdfAt(z, typed)) << z.Report("the typed PDF did not come");
    CheckPrinted(typed.string(), run.e, z.home.root, "into the typed file");

    // The next print's question starts in that folder: a name typed after it lands there, not
    // beside the folder under a name glued to the folder's.
    const fs::path named = z.home.root / "second.pdf";
    const fs::path glued = z.home.root.parent_path() / (z.home.root.filename().string() + "second.pdf");
    ASSERT_TRUE(OpenPrintWith(z, run.plain, "")) << z.Report("the set-up did not come again");
    const size_t again = Count(z.output, "zendra: asking for a path to save");
    z.Xdo("mousemove " + z.At(kSetupOkX, kSetupOkY) + " sleep 0.3 click 1");
    ASSERT_TRUE(z.WaitLine("zendra: asking for a path to save", again + 1, 30)) << z.Report("no second question");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // The question proposes the photo's name in that folder: the name is taken back ("quarters.pdf").
    std::string erase = "key --delay 20";
    for (int i = 0; i < 12; ++i)
        erase += " BackSpace";
    z.Xdo(erase);
    z.Xdo("type --delay 10 'second.pdf'");
    z.Xdo("key Return");
    ASSERT_TRUE(z.WaitFor(run.plain, kPrintOnlyArea, 0.4)) << z.Report("the print dialog did not come the second time");
    ASSERT_TRUE(SizeAlignAndPrint(z, run.plain)) << z.Report("the print dialog stayed the second time");
    z.WaitUntil([&] { return printcheck::ReadPdfInfo(named.string()).pages > 0 || fs::exists(glued); }, 120,
                "no PDF after the second print");
    const bool landed = WaitForPdfAt(z, named, 5);
    const bool wrong = fs::exists(glued);
    fs::remove(glued);
    ASSERT_TRUE(landed) << z.Report("no PDF in the folder the question started in") << (wrong ? " (written as " + glued.string() + ")" : "");
    CheckPrinted(named.string(), run.e, z.home.root, "into a name typed after the folder");
}

// By keys alone into a PDF file: Ctrl+P, the set-up's drop-down to "Print to PDF file...", OK; the
// question proposes the photo's own name with ".pdf" beside it (no folder used before), Enter
// takes it, Enter prints: the PDF is there under that name, one page with the photo on it.
TEST(ZendraPrintEndToEnd, APrintIntoAPdfByKeysProposesThePhotosName)
{
    PrintRun run("cups-named");
    ASSERT_NO_FATAL_FAILURE(run.Start());
    Session& z = run.z;
    const fs::path proposed = z.home.root / "quarters.pdf";
    z.Xdo("windowfocus --sync " + z.id + " key ctrl+p");
    ASSERT_TRUE(z.WaitFor(run.plain, kSetupArea, 0.4)) << z.Report("Ctrl+P brought no set-up");
    // The keys to the drop-down (its id ends the focus line), Down opens it, End lights its last
    // row, the PDF file, and Enter takes it.
    const auto focusedOn = [&](const std::string& id) {
        const size_t at = z.output.rfind("zendra: focus ");
        const size_t end = at == std::string::npos ? at : z.output.find(" at ", at);
        return end != std::string::npos && z.output.compare(end - id.size() - 1, id.size() + 1, "/" + id) == 0;
    };
    for (int i = 0; i < 6 && !focusedOn("1301"); ++i) {
        const size_t focus = Count(z.output, "zendra: focus ");
        z.Xdo("key Tab");
        z.WaitLine("zendra: focus ", focus + 1, 5);
    }
    ASSERT_TRUE(focusedOn("1301")) << z.Report("Tab did not reach the printer's drop-down");
    z.Xdo("key Down sleep 0.8 key End sleep 0.5 key Return sleep 0.8");
    // Then OK by its keys: Tab on to it, Enter.
    for (int i = 0; i < 6 && !focusedOn("1"); ++i) {
        const size_t focus = Count(z.output, "zendra: focus ");
        z.Xdo("key Tab");
        z.WaitLine("zendra: focus ", focus + 1, 5);
    }
    ASSERT_TRUE(focusedOn("1")) << z.Report("Tab did not reach OK");
    const size_t asked = Count(z.output, "zendra: asking for a path to save");
    z.Xdo("key Return");
    ASSERT_TRUE(z.WaitLine("zendra: asking for a path to save", asked + 1, 30)) << z.Report("no question for the PDF's path");
    ASSERT_TRUE(z.WaitTextQuestion(30)) << z.Report("the question did not take the keys");
    z.Shot("print-pdf-proposed-name");
    z.Xdo("key Return");
    ASSERT_TRUE(z.WaitFor(run.plain, kPrintOnlyArea, 0.4)) << z.Report("the print dialog did not come after the path");
    z.Xdo("key Return");
    ASSERT_TRUE(WaitForPdfAt(z, proposed)) << z.Report("no PDF under the photo's name");
    EXPECT_EQ(printcheck::ReadPdfInfo(proposed.string()).pages, 1);
    // The photo is the page's one picture (pdfimages lists it).
    const std::string images = printcheck::RunText("pdfimages -list " + printcheck::Quote(proposed.string()) + " 2>&1");
    EXPECT_NE(images.find(" image "), std::string::npos) << images;
    std::vector<std::string> pdfs;
    for (const auto& e : fs::directory_iterator(z.home.root))
        if (e.path().extension() == ".pdf")
            pdfs.push_back(e.path().filename().string());
    EXPECT_EQ(pdfs, std::vector<std::string>{"quarters.pdf"}) << "nothing else written beside it";
}

namespace {

// Where the print dialog's defaults put a w x h photo on a sheet without margins, in page pixels
// at 300 dpi: the printable area in whole millimetres, the photo fitted into it in its
// proportions, cut to hundredths of an inch, centred.
struct Placed {
    int left = 0, top = 0, width = 0, height = 0;
};
Placed DefaultPlace(int w, int h, double paperWmm, double paperHmm)
{
    const double inch = 2.5399999618530273;
    const double areaW = std::floor(paperWmm + 1e-6) * 10 / 100 / inch, areaH = std::floor(paperHmm + 1e-6) * 10 / 100 / inch;
    double pw = areaW, ph = areaW * h / w;
    if (ph > areaH) {
        ph = areaH;
        pw = areaH * w / h;
    }
    pw = std::trunc(pw * 100) / 100;
    ph = std::trunc(ph * 100) / 100;
    Placed p;
    p.left = int(300 * (areaW - pw) / 2);
    p.top = int(300 * (areaH - ph) / 2);
    p.width = int(300 * pw);
    p.height = int(300 * ph);
    return p;
}

// A real photo (a desktop wallpaper) made into a variant of a given size and kind by ImageMagick.
bool MakeVariant(const fs::path& from, const fs::path& to, int w, int h, bool progressive)
{
    const std::string command = "convert " + printcheck::Quote(from.string()) + " -resize " + std::to_string(w) + "x" +
                                std::to_string(h) + "! -interlace " + (progressive ? "JPEG" : "none") + " -quality 90 " +
                                printcheck::Quote(to.string()) + " >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1";
    return std::system(command.c_str()) == 0;
}

// File > Print, "Print to PDF file...", the typed path, and the print dialog as it opens.
bool OpenPrintIntoFile(Session& z, const Screenshot& plain, const fs::path& target)
{
    if (!OpenPrintWith(z, plain, ""))
        return false;
    const size_t asked = Count(z.output, "zendra: asking for a path to save");
    z.Xdo("mousemove " + z.At(kSetupOkX, kSetupOkY) + " sleep 0.3 click 1");
    if (!z.WaitLine("zendra: asking for a path to save", asked + 1, 30))
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // the question fades in
    z.Xdo("key ctrl+a BackSpace");
    z.Xdo("type --delay 10 '" + target.string() + "'");
    z.Xdo("key Return");
    return z.WaitFor(plain, kPrintOnlyArea, 0.4);
}

// The PDF holds one A4 page with the photo where the defaults place it, the right way up.
void CheckPhotoPage(const fs::path& pdf, const fs::path& photo, int w, int h, const fs::path& scratch)
{
    const std::string what = photo.filename().string();
    const printcheck::PdfFacts facts = printcheck::ReadPdfInfo(pdf.string());
    EXPECT_EQ(facts.pages, 1) << what;
    EXPECT_NEAR(facts.widthPt, 595.28, 1) << what; // A4
    EXPECT_NEAR(facts.heightPt, 841.89, 1) << what;
    const printcheck::Raster page = printcheck::RenderPage(pdf.string(), 1, scratch.string());
    ASSERT_GT(page.width, 0) << what;
    // A PDF file takes the paper of the default queue, as the scheduler reports it.
    Expected e;
    ASSERT_TRUE(ExpectedBox(u"ZendraPDF", e));
    const Placed p = DefaultPlace(w, h, e.paperWmm, e.paperHmm);
    const printcheck::Box box = printcheck::InkBox(page);
    ASSERT_TRUE(box.found) << what << ": a blank page";
    EXPECT_NEAR(box.left, p.left, 3) << what;
    EXPECT_NEAR(box.top, p.top, 3) << what;
    EXPECT_NEAR(box.right - box.left, p.width, 3) << what;
    EXPECT_NEAR(box.bottom - box.top, p.height, 3) << what;
    const double upright = printcheck::MeanDifference(page, p.left, p.top,
                                                      printcheck::PhotoAt(photo.string(), p.width, p.height, false, scratch.string()));
    const double turned = printcheck::MeanDifference(page, p.left, p.top,
                                                     printcheck::PhotoAt(photo.string(), p.width, p.height, true, scratch.string()));
    EXPECT_LT(upright, 8) << what << ": the page is not the photo";
    EXPECT_LT(2 * upright, turned) << what << ": the photo is not the right way up";
}

} // namespace

// Real photos of the sizes that did not print (a shrink to the sheet's width of a 2572 px wide
// photo, progressive and baseline) print into a PDF file at the dialog's defaults: one A4 page,
// the photo where the dialog lays it out, the right way up.
TEST(ZendraPrintEndToEnd, RealPhotosPrintIntoAPdfFileAtTheDefaults)
{
    const fs::path garden = "/usr/share/backgrounds/mate/nature/Garden.jpg";
    const fs::path shell = "/usr/share/wallpapers/Shell/contents/images/5120x2880.jpg";
    if (!fs::exists(garden) || !fs::exists(shell))
        GTEST_SKIP() << "the desktop's wallpapers are not installed";
    printcheck::PrivateScheduler cups("cups-print-real");
    ASSERT_TRUE(cups.started) << "no private print scheduler (scripts/cups-test.sh start)";
    setenv("CUPS_SERVER", cups.Socket().c_str(), 1);
    struct Case {
        const fs::path* from;
        int w, h;
        bool progressive;
    } cases[] = {{&garden, 2572, 1740, true}, {&garden, 2572, 1740, false}, {&shell, 2572, 1447, true}};
    for (const Case& c : cases) {
        Session z;
        const fs::path photo = z.home.root / ("photo-" + std::to_string(c.w) + "x" + std::to_string(c.h) +
                                             (c.progressive ? "p" : "b") + ".jpg");
        ASSERT_TRUE(MakeVariant(*c.from, photo, c.w, c.h, c.progressive));
        ASSERT_TRUE(z.Start(photo)) << z.Report(photo.string() + ": the program did not come up on the photo");
        Screenshot plain;
        ASSERT_TRUE(z.Grab(plain));
        const fs::path target = z.home.root / "printed.pdf";
        ASSERT_TRUE(OpenPrintIntoFile(z, plain, target)) << z.Report(photo.string() + ": the print dialog did not come");
        z.Xdo("mousemove " + z.At(kPrintOkX, kPrintOkY) + " sleep 0.3 click 1");
        // The line that says the dialog ended comes with the PDF whole (the print table times
        // the wait by it), never before.
        ASSERT_TRUE(z.WaitLine("zendra: print dialog closed, printed 1", 1, 300))
            << z.Report(photo.string() + ": no line for the dialog's end");
        EXPECT_GT(printcheck::ReadPdfInfo(target.string()).pages, 0) << photo << ": the line came before the PDF";
        ASSERT_TRUE(z.WaitFor(plain, kPrintOnlyArea, 0.05, true, 300)) << z.Report(photo.string() + ": the print dialog stayed");
        EXPECT_EQ(z.output.find("zendra: asked"), std::string::npos) << z.output;
        ASSERT_TRUE(WaitForPdfAt(z, target)) << z.Report(photo.string() + ": the PDF did not come");
        CheckPhotoPage(target, photo, c.w, c.h, z.home.root);
    }
}

// A print whose file cannot be written (its folder went away after it was chosen: a cause that
// holds for root as well) says so in a box that is drawn, naming the file and the reason; Enter
// closes the box and the print dialog stays.
TEST(ZendraPrintEndToEnd, AFailedPrintSaysWhyInABoxThatIsDrawn)
{
    const fs::path shell = "/usr/share/wallpapers/Shell/contents/images/5120x2880.jpg";
    if (!fs::exists(shell))
        GTEST_SKIP() << "the desktop's wallpapers are not installed";
    printcheck::PrivateScheduler cups("cups-print-fail");
    ASSERT_TRUE(cups.started) << "no private print scheduler (scripts/cups-test.sh start)";
    setenv("CUPS_SERVER", cups.Socket().c_str(), 1);
    Session z;
    const fs::path photo = z.home.root / "photo.jpg";
    ASSERT_TRUE(MakeVariant(shell, photo, 2572, 1447, true));
    ASSERT_TRUE(z.Start(photo)) << z.Report("the program did not come up on the photo");
    Screenshot plain;
    ASSERT_TRUE(z.Grab(plain));
    const fs::path folder = z.home.root / "prints";
    fs::create_directories(folder);
    const fs::path target = folder / "lost.pdf";
    ASSERT_TRUE(OpenPrintIntoFile(z, plain, target)) << z.Report("the print dialog did not come");
    Screenshot dialog;
    ASSERT_TRUE(z.Grab(dialog));
    fs::remove_all(folder);
    const size_t asked = Count(z.output, "zendra: asked");
    z.Xdo("mousemove " + z.At(kPrintOkX, kPrintOkY) + " sleep 0.3 click 1");
    // While it works, the ring over the dialog turns.
    Screenshot a, b;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(z.Grab(a));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(z.Grab(b));
    z.Drain(10);
    if (Count(z.output, "zendra: asked") == asked) {
        const Area ring{z.g.width / 2 - 30, z.g.height / 2 - 30, z.g.width / 2 + 30, z.g.height / 2 + 30};
        EXPECT_GT(Differing(a, b, z.g.x, z.g.y, ring), 20u) << "no turning ring while the print works";
    }
    ASSERT_TRUE(z.WaitLine("zendra: asked", asked + 1, 300)) << z.Report("no box said why the print failed");
    const size_t at = z.output.rfind("zendra: asked");
    const std::string said = z.output.substr(at, z.output.find('\n', at) - at);
    EXPECT_NE(said.find("lost.pdf could not be saved: "), std::string::npos) << said;
    EXPECT_EQ(said.find("unexpected"), std::string::npos) << said;
    // The box is on the screen: the middle of the window, where it opens over the print dialog,
    // no longer shows the dialog.
    const Area middle{z.g.width / 2 - 100, z.g.height / 2 - 20, z.g.width / 2 + 100, z.g.height / 2 + 20};
    EXPECT_TRUE(z.WaitFor(dialog, middle, 0.2, false, 30)) << z.Report("the box was not drawn");
    z.Shot("print-failed-box");
    z.Xdo("key Return");
    // Closed: the print dialog as it was, still open.
    EXPECT_TRUE(z.WaitFor(dialog, middle, 0.05, true, 30)) << z.Report("the box stayed");
    EXPECT_FALSE(fs::exists(target));
}

// A print into a PDF file on a disk that fills up half-way says that the disk is full, and leaves
// nothing there. The copy into place took the C++ library's word for a copy cut short, "a read
// or write error".
TEST(ZendraPrintEndToEnd, APrintIntoAPdfOnAFullDiskSaysTheDiskIsFull)
{
    PrintRun run("cups-print-full");
    Session& z = run.z;
    // Mounted before the program starts: the mount is this process's and its children's.
    zendratest::TmpfsMount disk(z.home.root / "stick", "size=1m");
    if (!disk.ok)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // Room for a part of the PDF, not for all of it: the copy stops half-way.
    ASSERT_TRUE(zendratest::FillUp(disk.at / "filler"));
    fs::resize_file(disk.at / "filler", fs::file_size(disk.at / "filler") - 16384);
    ASSERT_NO_FATAL_FAILURE(run.Start());
    const fs::path target = disk.at / "full.pdf";
    ASSERT_TRUE(OpenPrintIntoFile(z, run.plain, target)) << z.Report("the print dialog did not come");
    const size_t asked = Count(z.output, "zendra: asked");
    z.Xdo("mousemove " + z.At(kPrintOkX, kPrintOkY) + " sleep 0.3 click 1");
    ASSERT_TRUE(z.WaitLine("zendra: asked", asked + 1, 120)) << z.Report("no box said why the print failed");
    const size_t at = z.output.rfind("zendra: asked");
    const std::string said = z.output.substr(at, z.output.find('\n', at) - at);
    EXPECT_EQ(said, "zendra: asked " + target.string() + " could not be saved: the disk is full.");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(disk.at))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"filler"}) << "no part of the PDF is left";
}

// A photo so much wider than high that at the sheet's width it is less than a hundredth of an
// inch high (a strip of a real photo, 4000 x 4) cannot be printed: OK says why in a box that is
// drawn, naming the size, never the generic "something unexpected"; Enter closes the box and
// the print dialog stays.
TEST(ZendraPrintEndToEnd, AStripTooThinToPrintSaysWhy)
{
    const fs::path shell = "/usr/share/wallpapers/Shell/contents/images/5120x2880.jpg";
    if (!fs::exists(shell))
        GTEST_SKIP() << "the desktop's wallpapers are not installed";
    printcheck::PrivateScheduler cups("cups-print-strip");
    ASSERT_TRUE(cups.started) << "no private print scheduler (scripts/cups-test.sh start)";
    setenv("CUPS_SERVER", cups.Socket().c_str(), 1);
    Session z;
    const fs::path photo = z.home.root / "strip.jpg";
    ASSERT_TRUE(MakeVariant(shell, photo, 4000, 4, false));
    ASSERT_TRUE(z.Start(photo)) << z.Report("the program did not come up on the photo");
    Screenshot plain;
    ASSERT_TRUE(z.Grab(plain));
    const fs::path target = z.home.root / "strip.pdf";
    ASSERT_TRUE(OpenPrintIntoFile(z, plain, target)) << z.Report("the print dialog did not come");
    Screenshot dialog;
    ASSERT_TRUE(z.Grab(dialog));
    const size_t asked = Count(z.output, "zendra: asked");
    z.Xdo("key Return");
    ASSERT_TRUE(z.WaitLine("zendra: asked", asked + 1, 60)) << z.Report("no box said why the strip cannot print");
    const size_t at = z.output.rfind("zendra: asked");
    const std::string said = z.output.substr(at, z.output.find('\n', at) - at);
    EXPECT_NE(said.find("x 0 inches has no pixel at 300 pixels per inch"), std::string::npos) << said;
    EXPECT_EQ(said.find("unexpected"), std::string::npos) << said;
    const Area middle{z.g.width / 2 - 100, z.g.height / 2 - 20, z.g.width / 2 + 100, z.g.height / 2 + 20};
    EXPECT_TRUE(z.WaitFor(dialog, middle, 0.2, false, 30)) << z.Report("the box was not drawn");
    z.Shot("print-strip-box");
    z.Xdo("key Return");
    EXPECT_TRUE(z.WaitFor(dialog, middle, 0.05, true, 30)) << z.Report("the box stayed");
    EXPECT_FALSE(fs::exists(target));
}

// The table of photos (bench/print_table.sh): each photo of the list in ZENDRA_PRINT_TABLE (one
// path a line) printed into <path>.pdf at the defaults through the program, one session each;
// the script checks the PDFs. Skipped without a list.
TEST(ZendraPrintEndToEnd, PrintTable)
{
    const char* list = std::getenv("ZENDRA_PRINT_TABLE");
    if (!list || !*list)
        GTEST_SKIP() << "set ZENDRA_PRINT_TABLE to a list of photos";
    printcheck::PrivateScheduler cups("cups-print-table");
    ASSERT_TRUE(cups.started);
    setenv("CUPS_SERVER", cups.Socket().c_str(), 1);
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        Session z;
        // Another build's program (the one before a change, or a Release build) in its place.
        if (const char* program = std::getenv("ZENDRA_PRINT_TABLE_PROGRAM"); program && *program)
            z.programPath = program;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(z.Start(line)) << z.Report(line + ": the program did not come up on the photo");
        Screenshot plain;
        ASSERT_TRUE(z.Grab(plain));
        const fs::path target = line + ".pdf";
        fs::remove(target);
        const bool opened = OpenPrintIntoFile(z, plain, target);
        const char* const kClosedLine = "zendra: print dialog closed, printed 1";
        bool ended = false, closed = false;
        auto printStart = std::chrono::steady_clock::now();
        zendratest::ProcessUse before;
        double load[1] = {0};
        if (opened) {
            const size_t asked = Count(z.output, "zendra: asked");
            zendratest::ResetPeak(z.program.Pid()); // the peak from OK on
            before = zendratest::UseOf(z.program.Pid());
            getloadavg(load, 1);
            // Timed from the click itself, not from the pointer's move and pause before it.
            z.Xdo("mousemove " + z.At(kPrintOkX, kPrintOkY) + " sleep 0.3");
            printStart = std::chrono::steady_clock::now();
            z.Xdo("click 1");
            // Until the program's line for the dialog's end (read as it comes: the screenshots'
            // polling ended the wait 0.8-1.6 s after the dialog had gone), or a box says why it
            // stays.
            ended = z.zendratest::Session::WaitFor(
                [&] { return Count(z.output, kClosedLine) > 0 || Count(z.output, "zendra: asked") > asked; }, 600);
            ended = ended && Count(z.output, kClosedLine) > 0;
        }
        const auto end = std::chrono::steady_clock::now();
        const zendratest::ProcessUse after = zendratest::UseOf(z.program.Pid());
        // The screen agrees: the dialog is gone.
        closed = ended && z.WaitFor(plain, kPrintOnlyArea, 0.05, true, 30);
        const size_t at = z.output.rfind("zendra: asked");
        // The program's processor time and peak memory from OK to the dialog gone, and what it held at OK.
        std::printf("table: %s opened=%d closed=%d print_s=%.2f total_s=%.1f user_s=%.2f system_s=%.2f "
                    "peak_mib=%.0f at_ok_mib=%.0f load=%.1f said=%s\n",
                    line.c_str(), opened, closed, std::chrono::duration<double>(end - printStart).count(),
                    std::chrono::duration<double>(end - start).count(), after.user - before.user,
                    after.system - before.system, after.peakMiB, before.residentMiB, load[0],
                    at == std::string::npos ? "-" : z.output.substr(at + 14, z.output.find('\n', at) - at - 14).c_str());
        std::fflush(stdout);
    }
}
