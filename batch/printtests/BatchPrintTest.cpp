// Batch print through a print queue: the sheets and the copies where the layout put them.
#include "batch/BatchPrintDialog.h"

#include "imaging/DocumentUi.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "ui/EditField.h"
#include "ui/StringTable.h"
#include "ui/Tree.h"
#include "ui/UiSeams.h"

#include "batch/printtests/PrintCheck.h"
#include "dialogs/tests/DialogTestSupport.h"

#include <cmath>
#include <filesystem>

using namespace dialogtest;

namespace {

struct Queue : IPrintSetupDialog {
    std::u16string name;
    bool ChoosePrinter(const std::vector<std::u16string>&, const std::u16string&, std::u16string& chosen) override
    {
        chosen = name;
        return true;
    }
};

struct Titles : IStringLookup {
    std::u16string title;
    std::u16string LookupText(const std::u16string& key) override { return key == u"zendraprtfile" ? title : u""; }
};

// w x h; the top half (or, with split, the top and bottom halves) in two colours.
void WritePhoto(const std::string& path, int w, int h, const uint8_t top[3], const uint8_t bottom[3])
{
    ImageBuffer8 p{};
    ASSERT_TRUE(AllocImage8(p, w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* c = y < h / 2 ? top : bottom;
            uint8_t* q = p.data + (size_t(y) * w + x) * 4;
            q[0] = c[2], q[1] = c[1], q[2] = c[0], q[3] = 255;
        }
    ASSERT_TRUE(CodecSaveImage8(p, platform::Utf8ToUtf16(path).c_str(), false));
    FreeImageBuffer(p);
}

// Chooses a PDF file as the print's target.
struct PdfFile : IPrintSetupDialog {
    std::u16string path;
    bool ChoosePrinter(const std::vector<std::u16string>&, const std::u16string&, std::u16string&) override
    {
        return false;
    }
    bool ChooseTarget(const std::vector<std::u16string>&, const std::u16string&, PrintTarget& target) override
    {
        target.printer.clear();
        target.pdfPath = path;
        return true;
    }
};

StringTable* g_texts = nullptr;
const char16_t* EnglishText(const char16_t* key)
{
    const char16_t* text = g_texts ? g_texts->FindText(key) : nullptr;
    return text ? text : key;
}

// The names of the files in a folder (none when it is missing).
std::vector<std::string> FilesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    return names;
}

// The dialog made on the photos of `folder` and pushed as the top modal (the test pops it), the
// list's first size at 6 x 4 inches, `copies` copies of each photo, uncropped, arranged.
void OpenAndArrange(DialogWorld& w, CBatchPrintDlg& d, const std::filesystem::path& folder,
                    std::initializer_list<const char*> photos, int copies)
{
    for (const char* n : photos)
        ASSERT_EQ(d.AddPhoto(platform::Utf8ToUtf16((folder / n).string())), 1);
    ASSERT_TRUE(CreateDialogFromTemplate(d, CBatchPrintDlg::kTemplateId));
    ASSERT_TRUE(d.OnInitDialog());
    w.t.window->PushModal(&d);
    auto* sizes = dynamic_cast<CFlatSimpleList*>(d.GetControl(CBatchPrintDlg::kSizeListId));
    auto* width = dynamic_cast<CEditSprite*>(d.GetControl(CBatchPrintDlg::kWidthId));
    auto* height = dynamic_cast<CEditSprite*>(d.GetControl(CBatchPrintDlg::kHeightId));
    ASSERT_TRUE(sizes && width && height);
    sizes->SetSelection(0, false, false);
    width->SetText(u"6");
    height->SetText(u"4");
    for (int i = 0; i < copies; ++i)
        d.AddCopies(true);
    d.m_cropMode = 0;
    Send(w, &d, MSG_COMMAND, CBatchPrintDlg::kArrangeId);
}

} // namespace

// A print that fails on its way is dropped whole: no PDF at the target, no temporary PDF beside
// it or in the temporary folder, and the message says why (never the generic text). A copy
// that fails after the job started (its prepared picture is not there: the print is started
// without the preparation) must not leave the sheets drawn so far as a finished document.
TEST(BatchPrintFailure, TheJobIsDroppedWholeAndTheReasonShown)
{
    DialogWorld w;
    const std::filesystem::path folder = std::filesystem::path(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") /
                                         ("zd-batchprint-fail-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "config");
    std::filesystem::create_directories(folder / "tmp");
    std::filesystem::create_directories(folder / "out");
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    const std::string oldTmp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    StringTable texts;
    ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(std::string(ZENDRA_BINARY_DIR) + "/zendra/basic/resource.txt").c_str()));
    g_texts = &texts;
    SetUiTextSource(&EnglishText);
    const uint8_t colours[2][3] = {{40, 90, 160}, {170, 60, 50}};
    WritePhoto((folder / "harbour-at-dusk.png").string(), 2400, 1600, colours[0], colours[0]);
    WritePhoto((folder / "b.png").string(), 2400, 1600, colours[1], colours[1]);

    struct Case {
        const char* what;
        bool prepared;      // through OK (the preparation first), or the pages at once
        const char* target; // under the test's folder
        const char* said;   // in the message
    } cases[] = {
        {"a prepared copy cannot be read", false, "out/sheets.pdf",
         "The prepared copy of harbour-at-dusk cannot be read"},
        {"the PDF's folder is missing", true, "missing/sheets.pdf", "sheets.pdf could not be saved: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w.messages.clear();
        const std::filesystem::path target = folder / c.target;
        PdfFile chooser;
        chooser.path = platform::Utf8ToUtf16(target.string());
        platform::PrinterSetup a4;
        a4.name = "Sheet";
        a4.paperWidthMm = a4.printableWidthMm = 210;
        a4.paperHeightMm = a4.printableHeightMm = 297;
        a4.dpiX = a4.dpiY = 300;
        platform::FilePrintBackend queues((folder / "queue").string(), a4);
        CBatchPrintDlg d(&chooser, &queues);
        ASSERT_NO_FATAL_FAILURE(OpenAndArrange(w, d, folder, {"harbour-at-dusk.png", "b.png"}, 1));
        ASSERT_GE(d.Sheets(), 1);
        // The job's own temporary PDF goes into the temporary folder: the test's own, to look in.
        setenv("TMPDIR", (folder / "tmp").c_str(), 1);
        if (c.prepared) {
            d.OnOK();
            ASSERT_TRUE(w.PumpUntil([&] { return d.PrintState() == 0 || d.Result() != 0; }, 600000));
            EXPECT_EQ(d.Result(), 0) << "the dialog stays for another try";
        } else {
            EXPECT_EQ(d.PrintPages(), 0);
        }
        setenv("TMPDIR", oldTmp.c_str(), 1);
        EXPECT_FALSE(std::filesystem::exists(target)) << "no PDF of part of the sheets";
        EXPECT_TRUE(queues.Written().empty());
        EXPECT_TRUE(FilesIn(target.parent_path()).empty()) << "no temporary PDF beside the target";
        for (const std::string& n : FilesIn(folder / "tmp"))
            EXPECT_EQ(n.rfind("zendra-print-", 0), std::string::npos) << n;
        EXPECT_EQ(w.Count(u"printFailed"), 1);
        EXPECT_EQ(w.Count(u"unexpect"), 0);
        const std::string said = w.messages.empty() ? "" : platform::Utf16ToUtf8(w.messages.back().text);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        w.t.window->PopModal(&d);
    }
    SetUiTextSource(nullptr);
    g_texts = nullptr;
    TheDocumentUi() = DocumentUi{};
    unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(folder);
}

// Three photos with two 4 x 6 in copies each on A4 through the ZendraPDF queue: three sheets,
// two copies a sheet in the halves, each 1800 x 1200 pixels at 300 dpi centred in its half.
TEST(BatchPrintCups, ThreeSheetsWithTheCopiesWhereTheLayoutPutThem)
{
    setenv("CUPS_SERVER", (std::string(ZENDRA_BINARY_DIR) + "/cups/cups.sock").c_str(), 0);
    DialogWorld w;
    const std::filesystem::path folder = std::filesystem::path(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") /
                                         ("zd-batchprint-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "config");
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    Titles titles;
    titles.title = platform::Utf8ToUtf16("zdtest-" + std::to_string(getpid()) + "-batch");
    TheDocumentUi().strings = &titles;

    // Landscape photos in one colour; the third is portrait, red over blue, so its copies
    // are turned into the landscape cells. Larger than the copies, as a camera's photos are:
    // enlarging them (the program's slowest resampling, tested with the algorithms) would take
    // most of this test's time in a sanitizer build.
    const uint8_t colours[3][3] = {{40, 90, 160}, {170, 60, 50}, {200, 30, 30}};
    const uint8_t blue[3] = {30, 30, 200};
    WritePhoto((folder / "a.png").string(), 2400, 1600, colours[0], colours[0]);
    WritePhoto((folder / "b.png").string(), 2400, 1600, colours[1], colours[1]);
    WritePhoto((folder / "c.png").string(), 1600, 2400, colours[2], blue);

    Queue queue;
    queue.name = u"ZendraPDF";
    CBatchPrintDlg d(&queue, nullptr);
    ASSERT_NO_FATAL_FAILURE(OpenAndArrange(w, d, folder, {"a.png", "b.png", "c.png"}, 2));
    ASSERT_EQ(d.Sheets(), 3);
    d.OnOK();
    ASSERT_TRUE(w.PumpUntil([&] { return d.Result() != 0; }, 600000));
    EXPECT_EQ(d.Result(), 1);
    EXPECT_TRUE(w.messages.empty());

    const std::string pdf = printcheck::WaitForPdf(platform::Utf16ToUtf8(titles.title));
    ASSERT_FALSE(pdf.empty());
    const printcheck::PdfFacts facts = printcheck::ReadPdfInfo(pdf);
    EXPECT_EQ(facts.pages, 3);
    EXPECT_NEAR(facts.widthPt, 595.28, 1);
    EXPECT_NEAR(facts.heightPt, 841.89, 1);
    // Each copy's box is where its cell puts it: the layout's cell (tenths of a millimetre on the
    // whole-millimetre printable area) mapped to 300 dpi, the 1800 x 1200 copy centred in it.
    const int dpi = d.Printer().settings.dpiX;
    for (int sheet = 0; sheet < 3; ++sheet) {
        const printcheck::Raster page = printcheck::RenderPage(pdf, sheet + 1, folder.string());
        ASSERT_EQ(page.width, 2480);
        ASSERT_GE(page.height, 3507);
        std::vector<const PrintCopy*> copies;
        for (const PrintCopy* c : d.Layout().Placed())
            if (c->sheet == sheet)
                copies.push_back(c);
        ASSERT_EQ(copies.size(), 2u);
        for (int half = 0; half < 2; ++half) {
            const PrintCopy& copy = *copies[size_t(half)];
            const double x0 = copy.left * (dpi * d.AreaWidth()) / d.Layout().PageWidth();
            const double x1 = copy.right * (dpi * d.AreaWidth()) / d.Layout().PageWidth();
            const double y0 = copy.top * (dpi * d.AreaHeight()) / d.Layout().PageHeight();
            const double y1 = copy.bottom * (dpi * d.AreaHeight()) / d.Layout().PageHeight();
            const double cy = (y0 + y1) / 2;
            EXPECT_NEAR(cy, half == 0 ? 877 : 2630, 5) << "the top and the bottom half";
            // The device box the copy was drawn into: 6 x 4 in centred in the cell.
            TenthRect e;
            ASSERT_TRUE(CopyExtentInCell(1524, 1016, {copy.left, copy.top, copy.right, copy.bottom}, e));
            const int l = TenthsToDevice(e.left, dpi, d.AreaWidth(), d.Layout().PageWidth());
            const int r = TenthsToDevice(e.right, dpi, d.AreaWidth(), d.Layout().PageWidth());
            const int t = TenthsToDevice(e.top, dpi, d.AreaHeight(), d.Layout().PageHeight());
            const int bt = TenthsToDevice(e.bottom, dpi, d.AreaHeight(), d.Layout().PageHeight());
            EXPECT_NEAR(r - l, 1800, 2);
            EXPECT_NEAR(bt - t, 1200, 2);
            const printcheck::Box b = printcheck::InkBox(page, int(x0) + 1, int(y0) + 1, int(x1) - 1, std::min(int(y1) - 1, page.height));
            ASSERT_TRUE(b.found) << "sheet " << sheet << " half " << half;
            EXPECT_NEAR(b.left, l, 2);
            EXPECT_NEAR(b.right, r, 2);
            EXPECT_NEAR(b.top, t, 2);
            EXPECT_NEAR(b.bottom, bt, 2);
            if (sheet < 2) {
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(b.mean[c], colours[sheet][c], 6) << "sheet " << sheet << " channel " << c;
            } else {
                // Turned counter-clockwise: the top (red) comes to the left, the bottom (blue) right.
                const printcheck::Box l = printcheck::InkBox(page, b.left + 10, b.top + 10, b.left + 600, b.bottom - 10);
                const printcheck::Box r = printcheck::InkBox(page, b.right - 600, b.top + 10, b.right - 10, b.bottom - 10);
                for (int c = 0; c < 3; ++c) {
                    EXPECT_NEAR(l.mean[c], colours[2][c], 6) << "left, channel " << c;
                    EXPECT_NEAR(r.mean[c], blue[c], 6) << "right, channel " << c;
                }
            }
        }
    }
    w.t.window->PopModal(&d);
    TheDocumentUi() = DocumentUi{};
    unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(folder);
}
