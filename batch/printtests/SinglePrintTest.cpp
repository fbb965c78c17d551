// Single print: the fitted size, typed sizes, alignment, preview, printing to queues and PDF.
#include "batch/SinglePrintDialog.h"

#include "batch/PrintSetupDialog.h"
#include "imaging/DocumentUi.h"
#include "platform/Printing.h"
#include "ui/Button.h"
#include "ui/StringTable.h"
#include "ui/UiSeams.h"

#include "batch/printtests/PrintCheck.h"
#include "dialogs/tests/DialogTestSupport.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

using namespace dialogtest;

namespace {
StringTable* g_shotTexts = nullptr;
const char16_t* ShotText(const char16_t* key)
{
    const char16_t* text = g_shotTexts ? g_shotTexts->FindText(key) : nullptr;
    return text ? text : key;
}
} // namespace

namespace {

// Chooses a queue, or a PDF file, without showing anything.
struct Chooser : IPrintSetupDialog {
    PrintTarget answer;
    int asked = 0;
    bool ChoosePrinter(const std::vector<std::u16string>&, const std::u16string&, std::u16string&) override
    {
        return false;
    }
    bool ChooseTarget(const std::vector<std::u16string>&, const std::u16string&, PrintTarget& target) override
    {
        ++asked;
        target = answer;
        return !answer.printer.empty() || !answer.pdfPath.empty();
    }
};

// Job titles unique to this test run, so that the queue's files can be told apart.
struct Titles : IStringLookup {
    std::u16string title;
    std::u16string LookupText(const std::u16string& key) override { return key == u"zendraprtfile" ? title : u""; }
};

platform::PrinterSetup Sheet(double widthMm, double heightMm, int dpi = 300)
{
    platform::PrinterSetup s;
    s.name = "Sheet";
    s.paperWidthMm = s.printableWidthMm = widthMm;
    s.paperHeightMm = s.printableHeightMm = heightMm;
    s.dpiX = s.dpiY = dpi;
    return s;
}

// A flattened picture of one colour and its 8-bit print picture.
struct Picture {
    ImageBuffer16 flat{};
    ImageBuffer8 print{};
    Picture(int w, int h, uint8_t r = 40, uint8_t g = 90, uint8_t b = 160)
    {
        EXPECT_TRUE(AllocImage8(print, w, h));
        for (uint32_t i = 0; i < print.pixelCount; ++i) {
            uint8_t* p = print.data + size_t(i) * 4;
            p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
        }
        EXPECT_TRUE(ConvertImage8To16(flat, print, kConvertSrgb));
    }
    ~Picture()
    {
        FreeImageBuffer(flat);
        FreeImageBuffer(print);
    }
};

class SinglePrint : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixture's scheduler (ctest's environment list does not always reach discovered tests).
        setenv("CUPS_SERVER", (std::string(ZENDRA_BINARY_DIR) + "/cups/cups.sock").c_str(), 0);
        // A case of a parameterised test is named "Name/Param": one word for a folder and a title.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        folder = std::filesystem::path(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") /
                 ("zd-singleprint-" + std::to_string(getpid()) + "-" + name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        titles.title = platform::Utf8ToUtf16("zdtest-" + std::to_string(getpid()) + "-" + name);
        TheDocumentUi().strings = &titles;
    }
    void TearDown() override
    {
        TheDocumentUi() = DocumentUi{};
        std::filesystem::remove_all(folder);
    }
    std::unique_ptr<CSinglePrintDlg> Open(const Picture& p, platform::PrintBackend* backend, const char16_t* queue)
    {
        chooser.answer.printer = queue;
        auto d = std::make_unique<CSinglePrintDlg>(p.print, &p.flat, &chooser, backend);
        if (!CreateDialogFromTemplate(*d, CSinglePrintDlg::kTemplateId) || !d->OnInitDialog())
            return nullptr;
        return d;
    }
    static std::u16string Text(CSinglePrintDlg& d, int32_t id)
    {
        auto* e = dynamic_cast<CEditSprite*>(d.GetControl(id));
        return e ? std::u16string(e->GetText()) : u"?";
    }
    void Type(CSinglePrintDlg& d, int32_t id, const char16_t* text)
    {
        auto* e = dynamic_cast<CEditSprite*>(d.GetControl(id));
        ASSERT_NE(e, nullptr);
        e->SetText(text);
        ASSERT_TRUE(::PostSpriteMessage(&d, MSG_EDIT_CHANGED, 0, 0, e));
        w.t.Pump();
    }
    DialogWorld w;
    Chooser chooser;
    Titles titles;
    std::filesystem::path folder;
};

} // namespace

TEST_F(SinglePrint, OpensFittedToThePrintableAreaInWholeMillimetres)
{
    struct Case {
        const char* what;
        int w, h;
        double sheetW, sheetH; // mm
        const char16_t *width, *height;
    } cases[] = {
        // 8 x 10.5 in; the device reports 203 x 266 mm: 7.992 x 10.47 in; the width leads.
        {"landscape on a tall sheet", 3000, 2000, 203.2, 266.7, u"7.99", u"5.32"},
        // 10 x 5 in: 5 x 2000 < 10 x 3000, the height leads.
        {"portrait on a wide sheet", 2000, 3000, 254, 127, u"3.33", u"5"},
        {"square on a square", 500, 500, 127, 127, u"5", u"5"},
    };
    for (const Case& c : cases) {
        Picture p(c.w, c.h);
        platform::FilePrintBackend backend(folder.string(), Sheet(c.sheetW, c.sheetH));
        auto d = Open(p, &backend, u"Sheet");
        ASSERT_NE(d, nullptr) << c.what;
        EXPECT_EQ(Text(*d, CSinglePrintDlg::kWidthId), c.width) << c.what;
        EXPECT_EQ(Text(*d, CSinglePrintDlg::kHeightId), c.height) << c.what;
        d->ReleaseResources(1);
    }
}

TEST_F(SinglePrint, TypedSizesClampKeepProportionsAndIgnoreTinyValues)
{
    Picture p(3000, 2000);
    platform::FilePrintBackend backend(folder.string(), Sheet(203.2, 266.7));
    auto d = Open(p, &backend, u"Sheet");
    ASSERT_NE(d, nullptr);
    struct Step {
        int32_t edit;
        const char16_t* typed;
        const char16_t *width, *height; // both edits afterwards
        double w, h;
    } steps[] = {
        {CSinglePrintDlg::kWidthId, u"20", u"7.99", u"5.32", 7.99, 5.32},  // too large: both rewritten
        {CSinglePrintDlg::kWidthId, u"6", u"6", u"4", 6, 4},               // the typed edit stays as typed
        {CSinglePrintDlg::kWidthId, u"0.05", u"0.05", u"4", 6, 4},         // nothing changes
        {CSinglePrintDlg::kHeightId, u"3", u"4.5", u"3", 4.5, 3},          // the height leads
        {CSinglePrintDlg::kHeightId, u"0.1", u"4.5", u"0.1", 4.5, 3},
        {CSinglePrintDlg::kHeightId, u"9", u"7.99", u"5.32", 7.99, 5.32},  // too high: clamped, both rewritten
        {CSinglePrintDlg::kWidthId, u"6.", u"6.", u"4", 6, 4},
    };
    for (const Step& s : steps) {
        Type(*d, s.edit, s.typed);
        EXPECT_EQ(Text(*d, CSinglePrintDlg::kWidthId), s.width) << platform::Utf16ToUtf8(s.typed);
        EXPECT_EQ(Text(*d, CSinglePrintDlg::kHeightId), s.height) << platform::Utf16ToUtf8(s.typed);
        EXPECT_DOUBLE_EQ(d->m_width, s.w);
        EXPECT_DOUBLE_EQ(d->m_height, s.h);
    }
    d->ReleaseResources(1);
}

TEST_F(SinglePrint, AlignmentPlacesThePrintRectangleOnThePrintableArea)
{
    Picture p(3000, 2000);
    // 10 x 12 in at 300 dpi: 3000 x 3600 device pixels; the picture 6 x 4 in.
    platform::FilePrintBackend backend(folder.string(), Sheet(254, 304.8));
    auto d = Open(p, &backend, u"Sheet");
    ASSERT_NE(d, nullptr);
    Type(*d, CSinglePrintDlg::kWidthId, u"6");
    const double areaW = 2540.0 / 100 / 2.5399999618530273 * 300, areaH = 3040.0 / 100 / 2.5399999618530273 * 300;
    struct Case {
        int menuH, menuV;
        int left, top;
    } cases[] = {
        {200, 300, 0, 0},
        {201, 301, int((areaW - 1800) / 2), int((areaH - 1200) / 2)},
        {202, 302, int(areaW - 1800), int(areaH - 1200)},
    };
    for (const Case& c : cases) {
        Send(w, d.get(), MSG_MENU_COMMAND, c.menuH);
        Send(w, d.get(), MSG_MENU_COMMAND, c.menuV);
        int l, t, r, b;
        d->PrintRect(l, t, r, b);
        EXPECT_NEAR(l, c.left, 1) << c.menuH;
        EXPECT_NEAR(t, c.top, 1) << c.menuV;
        EXPECT_EQ(r - l, 1800);
        EXPECT_EQ(b - t, 1200);
        EXPECT_EQ(d->m_horizontal, c.menuH - 200);
        EXPECT_EQ(d->m_vertical, c.menuV - 300);
    }
    // Right and bottom edges on the printable area's edges.
    int l, t, r, b;
    d->PrintRect(l, t, r, b);
    EXPECT_NEAR(r, areaW, 1);
    EXPECT_NEAR(b, areaH, 1);
    d->ReleaseResources(1);
}

// The dialog fades in over several frames, each a full repaint of its frame: the page preview
// has to come back on every one of them, not only on the first.
TEST_F(SinglePrint, ThePreviewSurvivesTheFadeIn)
{
    struct Fading : CSinglePrintDlg {
        using CSinglePrintDlg::CSinglePrintDlg;
        void StartFade(uint32_t start)
        {
            m_startTick = start;
            m_endTick = start + 500;
            m_animState = kFadingIn;
        }
    };
    Picture p(600, 400, 40, 90, 160);
    platform::FilePrintBackend backend(folder.string(), Sheet(210, 297));
    chooser.answer.printer = u"Sheet";
    Fading d(p.print, &p.flat, &chooser, &backend);
    ASSERT_TRUE(CreateDialogFromTemplate(d, CSinglePrintDlg::kTemplateId));
    ASSERT_TRUE(d.OnInitDialog());
    const SRect f = d.GetControl(CSinglePrintDlg::kPreviewId)->Rect();
    Send(w, &d, MSG_MENU_COMMAND, 202);
    Send(w, &d, MSG_MENU_COMMAND, 302);
    // The paper's top stays light; the picture sits at its bottom.
    const int cx = f.left + f.Width() / 2;
    auto pixel = [&](int y) {
        const ImageBuffer8& image = d.Image();
        return image.data + (size_t(y) * image.width + cx) * 4;
    };
    const uint32_t start = 1000;
    d.StartFade(start);
    for (uint32_t t : {start + 10, start + 100, start + 250, start + 400, start + 600}) {
        d.Update(t);
        ASSERT_NE(d.Image().data, nullptr);
        const uint8_t* paper = pixel(f.top + 3);
        EXPECT_TRUE(paper[0] > 180 && paper[1] > 180 && paper[2] > 180)
            << "frame at " << t - start << " ms: " << int(paper[0]) << "," << int(paper[1]) << "," << int(paper[2]);
        const uint8_t* photo = pixel(f.bottom - 4);
        EXPECT_NEAR(photo[0], 160, 12) << "frame at " << t - start << " ms";
        EXPECT_NEAR(photo[1], 90, 12) << "frame at " << t - start << " ms";
        EXPECT_NEAR(photo[2], 40, 12) << "frame at " << t - start << " ms";
    }
    d.ReleaseResources(1);
}

TEST_F(SinglePrint, RefusedWithoutAPrinterOrWhenCancelled)
{
    Picture p(300, 200);
    platform::PrinterSetup broken = Sheet(210, 297);
    broken.dpiX = 0;
    platform::FilePrintBackend bad(folder.string(), broken);
    EXPECT_EQ(Open(p, &bad, u"Sheet"), nullptr) << "a printer without a resolution";
    platform::FilePrintBackend good(folder.string(), Sheet(210, 297));
    EXPECT_EQ(Open(p, &good, u""), nullptr) << "set-up cancelled";
    EXPECT_EQ(chooser.asked, 2);
}

// Through the private scheduler: a cups-pdf queue makes the PDF, pdftoppm reads it back. One
// case per queue, so that ctest runs them side by side.
struct QueueCase {
    const char* queue;
    double pageW, pageH; // points
    int h, v;            // alignment menu ids
};
class SinglePrintCups : public SinglePrint, public ::testing::WithParamInterface<QueueCase> {};

TEST_P(SinglePrintCups, PrintsThroughTheQueueAtTheComputedPlace)
{
    ASSERT_NE(getenv("CUPS_SERVER"), nullptr);
    const QueueCase& c = GetParam();
    const std::u16string queue = platform::Utf8ToUtf16(c.queue);
    // cups-pdf cuts a job's file name after 64 characters: a short title.
    titles.title = platform::Utf8ToUtf16("zdtest-" + std::to_string(getpid()) + "-" + c.queue);
    // Larger than the 6 x 4 in print at 300 ppi, as a camera's photo is: the resampling
    // shrinks it (enlarging takes far longer in a sanitizer build).
    Picture p(2400, 1600, 40, 90, 160);
    auto d = Open(p, nullptr, queue.c_str());
    ASSERT_NE(d, nullptr);
    Type(*d, CSinglePrintDlg::kWidthId, u"6");
    Send(w, d.get(), MSG_MENU_COMMAND, c.h);
    Send(w, d.get(), MSG_MENU_COMMAND, c.v);
    int l, t, r, b;
    d->PrintRect(l, t, r, b);
    ASSERT_EQ(d->Print(), 1);
    EXPECT_EQ(d->PrintPicture().width, 1800) << "resampled to 300 pixels per inch";
    EXPECT_TRUE(w.messages.empty());
    const std::string pdf = printcheck::WaitForPdf(platform::Utf16ToUtf8(titles.title));
    ASSERT_FALSE(pdf.empty()) << "no PDF from " << c.queue << "\n" << printcheck::SchedulerReport();
    const printcheck::PdfFacts facts = printcheck::ReadPdfInfo(pdf);
    EXPECT_EQ(facts.pages, 1);
    EXPECT_NEAR(facts.widthPt, c.pageW, 1);
    EXPECT_NEAR(facts.heightPt, c.pageH, 1);
    const printcheck::Raster page = printcheck::RenderPage(pdf, 1, folder.string());
    ASSERT_GT(page.width, 0);
    const printcheck::Box box = printcheck::InkBox(page);
    ASSERT_TRUE(box.found);
    // The queues have no margins: device pixels are page pixels.
    EXPECT_NEAR(box.left, l, 2);
    EXPECT_NEAR(box.top, t, 2);
    EXPECT_NEAR(box.right, r, 2);
    EXPECT_NEAR(box.bottom, b, 2);
    const uint8_t* px = d->PrintPicture().data + (size_t(200) * 1800 + 900) * 4;
    EXPECT_NEAR(box.mean[0], px[2], 6);
    EXPECT_NEAR(box.mean[1], px[1], 6);
    EXPECT_NEAR(box.mean[2], px[0], 6);
    d->ReleaseResources(1);
    std::filesystem::remove(pdf);
}

INSTANTIATE_TEST_SUITE_P(Queues, SinglePrintCups,
                         ::testing::Values(QueueCase{"ZendraPDF", 595.28, 841.89, 202, 302},
                                           QueueCase{"ZendraLetter", 612, 792, 200, 301}),
                         [](const ::testing::TestParamInfo<QueueCase>& info) { return std::string(info.param.queue); });

TEST_F(SinglePrint, AQueueRemovedAfterTheSetUpIsAFailedPrint)
{
    ASSERT_NE(getenv("CUPS_SERVER"), nullptr);
    const std::string add = "lpadmin -p ZendraGone" + std::to_string(getpid()) +
                            " -E -v cups-pdf:/zendra -P /usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd 2>>\"${TMPDIR:-.}/tool-messages.log\"";
    ASSERT_EQ(std::system(add.c_str()), 0);
    Picture p(300, 200);
    const std::u16string queue = platform::Utf8ToUtf16("ZendraGone" + std::to_string(getpid()));
    auto d = Open(p, nullptr, queue.c_str());
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(std::system(("lpadmin -x ZendraGone" + std::to_string(getpid())).c_str()), 0);
    // The picture's own size (1 in at 300 ppi): the print is resampled before the queue is
    // reached, and enlarging it to the whole page takes long in a sanitizer build.
    Type(*d, CSinglePrintDlg::kWidthId, u"1");
    StringTable texts;
    ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/resource.txt").c_str()));
    g_shotTexts = &texts;
    SetUiTextSource(&ShotText);
    d->OnOK();
    EXPECT_EQ(d->Print(), 0);
    SetUiTextSource(nullptr);
    g_shotTexts = nullptr;
    EXPECT_EQ(d->Result(), 0) << "the dialog stays open";
    // The scheduler's own words, naming the queue.
    ASSERT_GE(w.Count(u"printFailed"), 1);
    const std::string said = platform::Utf16ToUtf8(w.messages.back().text);
    EXPECT_NE(said.find("ZendraGone"), std::string::npos) << said;
    EXPECT_EQ(w.Count(u"unexpect"), 0);
    d->ReleaseResources(1);
}

// A print that cannot be written says why, in the language's words: a PDF file whose folder is
// a file, a temporary folder that is a file (both hold for root as well). Nothing is written.
TEST_F(SinglePrint, AFailedPrintNamesItsReason)
{
    StringTable texts;
    ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/resource.txt").c_str()));
    StringTable german;
    ASSERT_TRUE(german.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/resource.txt").c_str()));
    ASSERT_TRUE(german.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/Localize/Deutsch.txt").c_str()));
    const std::filesystem::path plain = folder / "plain";
    { std::ofstream(plain) << "x"; }
    // Without TMPDIR the system's default is the temporary folder: the cases that need a good
    // one use the fixture's folder, and TMPDIR is unset again after each print.
    const bool tmpSet = getenv("TMPDIR") != nullptr;
    const std::string tmp = tmpSet ? getenv("TMPDIR") : folder.string();
    struct Case {
        const char* what;
        std::string target, tmpdir;
        StringTable* table;
        std::string expected; // in the message
    } cases[] = {
        {"the file's folder is a file", (plain / "out.pdf").string(), tmp, &texts, "out.pdf could not be saved: "},
        {"the temporary folder is a file", (folder / "out.pdf").string(), plain.string(), &texts,
         "The print could not be written into the temporary folder"},
        {"German", (plain / "out.pdf").string(), tmp, &german, "out.pdf konnte nicht gespeichert werden: "},
    };
    Picture p(300, 200);
    platform::FilePrintBackend queues(folder.string(), Sheet(210, 297));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_shotTexts = c.table;
        SetUiTextSource(&ShotText);
        w.messages.clear();
        chooser.answer.printer.clear();
        chooser.answer.pdfPath = platform::Utf8ToUtf16(c.target);
        auto d = std::make_unique<CSinglePrintDlg>(p.print, &p.flat, &chooser, &queues);
        ASSERT_TRUE(CreateDialogFromTemplate(*d, CSinglePrintDlg::kTemplateId));
        ASSERT_TRUE(d->OnInitDialog());
        Type(*d, CSinglePrintDlg::kWidthId, u"1");
        setenv("TMPDIR", c.tmpdir.c_str(), 1);
        const int printed = d->Print();
        if (tmpSet)
            setenv("TMPDIR", tmp.c_str(), 1);
        else
            unsetenv("TMPDIR");
        EXPECT_EQ(printed, 0);
        ASSERT_EQ(w.Count(u"printFailed"), 1);
        const std::string said = platform::Utf16ToUtf8(w.messages.back().text);
        EXPECT_NE(said.find(c.expected), std::string::npos) << said;
        EXPECT_FALSE(std::filesystem::exists(c.target));
        d->ReleaseResources(1);
        SetUiTextSource(nullptr);
        g_shotTexts = nullptr;
    }
}

// Every refusal on the way to the page names its reason in the language's words, never the
// generic "something unexpected": a picture fitted to the sheet so thin that it has no pixel
// row at 300 ppi, and a printer so coarse that the picture's place on the page has no dot.
TEST_F(SinglePrint, ARefusedPrintNamesItsReasonNeverTheGenericText)
{
    StringTable english;
    ASSERT_TRUE(english.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/resource.txt").c_str()));
    StringTable german;
    ASSERT_TRUE(german.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/resource.txt").c_str()));
    ASSERT_TRUE(german.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/Localize/Deutsch.txt").c_str()));
    const std::string generic[] = {platform::Utf16ToUtf8(english.FindText(u"unexpect")),
                                   platform::Utf16ToUtf8(german.FindText(u"unexpect"))};
    struct Case {
        const char* what;
        int w, h;          // the picture
        int dpi;           // the printer's
        const char16_t* width; // typed, or null for the fitted size
        StringTable* table;
        const char* expected;
    } cases[] = {
        // 4000 x 4 on 210 mm: 8.26 x 0.0082 in, cut to 8.26 x 0.
        {"a strip", 4000, 4, 300, nullptr, &english, "A print of 8.26 x 0 inches has no pixel at 300 pixels per inch"},
        {"a strip, German", 4000, 4, 300, nullptr, &german, "Ein Druck von 8,26 x 0 Zoll hat bei 300 Pixeln pro Zoll"},
        // 0.5 in at 1 dot per inch: a box of int(0.5) = 0 dots.
        {"a coarse printer", 300, 200, 1, u"0.5", &english, "The picture's place on the page is empty (0 x 0 printer dots)"},
        {"a coarse printer, German", 300, 200, 1, u"0,5", &german, "Der Platz des Bildes auf der Seite ist leer (0 x 0 Druckerpunkte)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_shotTexts = c.table;
        SetUiTextSource(&ShotText);
        w.messages.clear();
        Picture p(c.w, c.h);
        platform::FilePrintBackend backend(folder.string(), Sheet(210, 297, c.dpi));
        auto d = Open(p, &backend, u"Sheet");
        ASSERT_NE(d, nullptr);
        if (c.width)
            Type(*d, CSinglePrintDlg::kWidthId, c.width);
        EXPECT_EQ(d->Print(), 0);
        ASSERT_EQ(w.Count(u"printFailed"), 1);
        const std::string said = platform::Utf16ToUtf8(w.messages.back().text);
        EXPECT_NE(said.find(c.expected), std::string::npos) << said;
        for (const std::string& g : generic)
            EXPECT_EQ(said.find(g), std::string::npos) << said;
        EXPECT_TRUE(backend.Written().empty());
        d->ReleaseResources(1);
        SetUiTextSource(nullptr);
        g_shotTexts = nullptr;
    }
}

TEST_F(SinglePrint, ASizeTooLargeForMemoryIsRefused)
{
    Picture p(300, 200);
    // A 100 x 100 inch sheet: 30000 x 20000 pixels at 300 ppi.
    platform::FilePrintBackend backend(folder.string(), Sheet(2540, 2540));
    auto d = Open(p, &backend, u"Sheet");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Print(), 0);
    EXPECT_EQ(w.Count(u"errmem"), 1);
    EXPECT_TRUE(backend.Written().empty());
    d->ReleaseResources(1);
}

TEST_F(SinglePrint, PrintsIntoAChosenPdfFile)
{
    Picture p(900, 600, 200, 60, 30);
    // Width x 300 equals the picture's width: the dithered picture is printed as it is.
    platform::FilePrintBackend queues(folder.string(), Sheet(210, 297));
    chooser.answer.pdfPath = platform::Utf8ToUtf16((folder / "out.pdf").string());
    auto d = std::make_unique<CSinglePrintDlg>(p.print, &p.flat, &chooser, &queues);
    chooser.answer.printer.clear();
    ASSERT_TRUE(CreateDialogFromTemplate(*d, CSinglePrintDlg::kTemplateId));
    ASSERT_TRUE(d->OnInitDialog());
    Type(*d, CSinglePrintDlg::kWidthId, u"3");
    Send(w, d.get(), MSG_MENU_COMMAND, 200);
    Send(w, d.get(), MSG_MENU_COMMAND, 300);
    ASSERT_EQ(d->Print(), 1);
    EXPECT_EQ(d->PrintPicture().data[0], p.print.data[0]);
    const printcheck::PdfFacts facts = printcheck::ReadPdfInfo((folder / "out.pdf").string());
    EXPECT_EQ(facts.pages, 1);
    EXPECT_NEAR(facts.widthPt, 595.28, 1) << "the default queue's paper";
    const printcheck::Raster page = printcheck::RenderPage((folder / "out.pdf").string(), 1, folder.string());
    const printcheck::Box box = printcheck::InkBox(page);
    ASSERT_TRUE(box.found);
    EXPECT_NEAR(box.left, 0, 2);
    EXPECT_NEAR(box.top, 0, 2);
    EXPECT_NEAR(box.right, 900, 2);
    EXPECT_NEAR(box.bottom, 600, 2);
    EXPECT_NEAR(box.mean[0], 200, 6);
    EXPECT_NEAR(box.mean[1], 60, 6);
    EXPECT_NEAR(box.mean[2], 30, 6);
    d->ReleaseResources(1);
}

// Pictures of the two dialogs in English and German for a person to look at (ZENDRA_DIALOG_SHOTS).
namespace {
void SaveShot(DialogWorld& w, const std::string& path)
{
    SaveWindowShot(w.t, path);
}
} // namespace

TEST_F(SinglePrint, ShotsInEnglishAndGerman)
{
    const char* shots = getenv("ZENDRA_DIALOG_SHOTS");
    if (!shots || !*shots)
        GTEST_SKIP() << "set ZENDRA_DIALOG_SHOTS to a folder for the pictures";
    ImageBuffer8 photo{};
    ASSERT_TRUE(AllocImage8(photo, 480, 320));
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 480; ++x) {
            uint8_t* p = photo.data + (size_t(y) * 480 + x) * 4;
            p[0] = uint8_t(80 + 150 * (320 - y) / 320), p[1] = uint8_t(60 + 100 * x / 480 + ((x / 16 + y / 16) % 2) * 30);
            p[2] = uint8_t(40 + 120 * y / 320), p[3] = 255;
        }
    Picture p(2, 2);
    FreeImageBuffer(p.print);
    FreeImageBuffer(p.flat);
    p.print = photo;
    ASSERT_TRUE(ConvertImage8To16(p.flat, p.print, kConvertSrgb));
    platform::FilePrintBackend backend(folder.string(), Sheet(210, 297));
    for (const char* language : {"en", "de"}) {
        StringTable texts;
        ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/resource.txt").c_str()));
        if (std::string(language) == "de") {
            ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/Localize/Deutsch.txt").c_str()));
        }
        g_shotTexts = &texts;
        SetUiTextSource(&ShotText);
        {
            auto d = Open(p, &backend, u"Sheet");
            ASSERT_NE(d, nullptr);
            d->SetOpacity(255);
            Type(*d, CSinglePrintDlg::kWidthId, u"6");
            Send(w, d.get(), MSG_MENU_COMMAND, 202);
            Send(w, d.get(), MSG_MENU_COMMAND, 300);
            w.t.window->PushModal(d.get());
            d->SetAllDirty(1);
            SaveShot(w, std::string(shots) + "/singleprint-" + language + ".png");
            w.t.window->PopModal(d.get());
            d->ReleaseResources(1);
        }
        {
            CPrintSetupDlg s({u"ZendraPDF", u"ZendraLetter"}, u"ZendraPDF");
            s.describePaper = [](int i) { return std::u16string(i == 0 ? u"210 x 297 mm, 300 dpi" : u""); };
            ASSERT_TRUE(CreateDialogFromTemplate(s, CPrintSetupDlg::kTemplateId));
            ASSERT_TRUE(s.OnInitDialog());
            s.SetOpacity(255);
            w.t.window->PushModal(&s);
            s.SetAllDirty(1);
            SaveShot(w, std::string(shots) + "/printsetup-" + language + ".png");
            w.t.window->PopModal(&s);
            s.ReleaseResources(1);
        }
        SetUiTextSource(nullptr);
        g_shotTexts = nullptr;
    }
}

// The sizes in the language's decimal mark (German "7,99", not "7.99"); a size typed with the
// comma, or with the point, is the size meant.
TEST_F(SinglePrint, SizesShowAndTakeTheLanguagesDecimalMark)
{
    StringTable texts;
    ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/resource.txt").c_str()));
    ASSERT_TRUE(texts.Parse(platform::Utf8ToUtf16(ProgramDir() + "/basic/Localize/Deutsch.txt").c_str()));
    g_shotTexts = &texts;
    SetUiTextSource(&ShotText);
    Picture p(3000, 2000);
    platform::FilePrintBackend backend(folder.string(), Sheet(203.2, 266.7));
    auto d = Open(p, &backend, u"Sheet");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Text(*d, CSinglePrintDlg::kWidthId), u"7,99");
    EXPECT_EQ(Text(*d, CSinglePrintDlg::kHeightId), u"5,32");
    struct Step {
        int32_t edit;
        const char16_t* typed;
        const char16_t* other; // the other edit afterwards
        double w, h;
    } steps[] = {
        {CSinglePrintDlg::kWidthId, u"4,5", u"3", 4.5, 3},
        {CSinglePrintDlg::kHeightId, u"2,5", u"3,75", 3.75, 2.5},
        {CSinglePrintDlg::kWidthId, u"7.5", u"5", 7.5, 5},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(platform::Utf16ToUtf8(s.typed));
        Type(*d, s.edit, s.typed);
        const int32_t other = s.edit == CSinglePrintDlg::kWidthId ? CSinglePrintDlg::kHeightId : CSinglePrintDlg::kWidthId;
        EXPECT_EQ(Text(*d, other), s.other);
        EXPECT_NEAR(d->m_width, s.w, 1e-9);
        EXPECT_NEAR(d->m_height, s.h, 1e-9);
    }
    d->ReleaseResources(1);
    SetUiTextSource(nullptr);
    g_shotTexts = nullptr;
}

// The file a print into a PDF proposes: the photo's name with ".pdf" in the last folder used (the
// photo's own before any), an album print of one folder under the folder's name.
TEST(PrintSetupProposal, APdfIsProposedUnderThePrintedPhotosName)
{
    struct Case {
        const char* what;
        std::vector<std::u16string> photos;
        std::u16string lastFolder, proposed;
    };
    const Case cases[] = {
        {"one photo, a last folder", {u"/home/u/Bilder/Urlaub 2024.JPG"}, u"/home/u/Druck", u"/home/u/Druck/Urlaub 2024.pdf"},
        {"the last folder with its slash", {u"/p/a.jpg"}, u"/out/", u"/out/a.pdf"},
        {"no last folder: beside the photo", {u"/p/q/a.tar.png"}, u"", u"/p/q/a.tar.pdf"},
        {"a name without an ending", {u"/p/scan"}, u"/out", u"/out/scan.pdf"},
        {"a hidden file keeps its name", {u"/p/.face"}, u"/out", u"/out/.face.pdf"},
        {"several of one folder: the folder's name", {u"/p/Hochzeit/a.jpg", u"/p/Hochzeit/b.png"}, u"/out",
         u"/out/Hochzeit.pdf"},
        {"several of two folders: the first photo's name", {u"/p/x/a.jpg", u"/p/y/b.jpg"}, u"/out", u"/out/a.pdf"},
        {"several in the root folder: the first photo's name", {u"/a.jpg", u"/b.jpg"}, u"", u"/a.pdf"},
        {"no photo: the last folder alone", {}, u"/out", u"/out/"},
        {"nothing at all", {}, u"", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::Utf16ToUtf8(ProposedPdfPath(c.photos, c.lastFolder)), platform::Utf16ToUtf8(c.proposed))
            << c.what;
}
