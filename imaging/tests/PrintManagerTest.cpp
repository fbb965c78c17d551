/*
 * Tests CPrintManage driven through a file-writing print backend whose one queue, "Office", is
 * described by a PrinterSetup. Choosing a printer turns its printable area into paper sizes in
 * tenths of a millimetre. A cancelled or unusable choice leaves no printer. A job writes one
 * output named from the string table, and a PDF target writes only the chosen file. Each test
 * builds its own backend and manager, while the fixture points the document UI's messages and
 * strings at a recording Ui and restores a default DocumentUi afterwards.
 */
#include "imaging/PrintManager.h"

#include "imaging/DocumentUi.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace {

// Fake set-up dialog: keeps the printer names it was offered, answers with the preselected name,
// and accepts or cancels as accept says.
struct Dialog : IPrintSetupDialog {
    bool accept = true;
    std::vector<std::u16string> offered;
    bool ChoosePrinter(const std::vector<std::u16string>& printers, const std::u16string& pre,
                       std::u16string& chosen) override
    {
        offered = printers;
        chosen = pre;
        return accept;
    }
};

// Keeps every error key shown; only "zendraprtfile" looks up to text, so the job name the print
// test finds in the written file comes from here, and every other key looks up empty.
struct Ui : IMessageBoxes, IStringLookup {
    std::vector<std::u16string> shown;
    void ShowError(const std::u16string& key) override { shown.push_back(key); }
    std::u16string LookupText(const std::u16string& key) override
    {
        return key == u"zendraprtfile" ? u"Zendra print" : u"";
    }
};

class PrintManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One folder per test name, emptied first so files of an earlier run cannot appear in the
        // PDF test's directory listing.
        dir = std::filesystem::temp_directory_path() /
              (std::string("zd-printmanage") + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        setup.name = "Office";
        setup.paperWidthMm = 210;
        setup.paperHeightMm = 297;
        setup.printableWidthMm = 200; // HORZSIZE 200
        setup.printableHeightMm = 287;
        setup.marginLeftMm = setup.marginTopMm = 5;
        // At 72 dpi the 210 mm sheet is 210 / 25.4 * 72 = 595.3 dots, which the first test expects
        // as physicalWidth 595.
        setup.dpiX = setup.dpiY = 72;
        // Both interfaces point at this fixture's ui; TearDown's reset keeps the global from
        // holding it after the fixture is gone.
        TheDocumentUi().messages = &ui;
        TheDocumentUi().strings = &ui;
    }
    void TearDown() override
    {
        TheDocumentUi() = DocumentUi{};
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    platform::PrinterSetup setup;
    Ui ui;
};

} // namespace

TEST_F(PrintManagerTest, PaperSizeAndLengthConversions)
{
    platform::FilePrintBackend backend(dir.string(), setup);
    CPrintManage pm(&backend);
    // Without a printer the scale field stands in for 100.
    pm.settings.scale = 50;
    // 254 tenths of a millimetre is one inch, so scale 50 expects 254 / 50 / 2.54 = 2.0, and scale
    // 0 expects 1.0, as scale 100 would give.
    EXPECT_NEAR(pm.TenthMmToInches(254), 254 / 50.0 / 2.54, 1e-6);
    pm.settings.scale = 0;
    EXPECT_NEAR(pm.TenthMmToInches(254), 1.0, 1e-6) << "a zero scale must not divide by zero";

    Dialog dialog;
    ASSERT_EQ(pm.SelectPrinter(&dialog), 1);
    ASSERT_EQ(dialog.offered.size(), 1u);
    EXPECT_EQ(dialog.offered[0], u"Office");
    EXPECT_EQ(pm.settings.paperWidth, 2000u);
    EXPECT_EQ(pm.settings.paperLength, 2870u);
    EXPECT_EQ(pm.settings.dpiX, 72);
    EXPECT_EQ(pm.physicalWidth, 595);
    double w = 0, h = 0;
    pm.GetPaperSizeInches(w, h);
    // 2000 tenths of a millimetre is 2000 / 254 = 7.874 inches; the height is checked against the
    // float value of 2.54, the constant the conversion evidently divides by.
    EXPECT_NEAR(w, 7.874, 0.0005);
    EXPECT_NEAR(h, 2870.0 / 100 / 2.5399999618530273, 1e-9);
    EXPECT_EQ(std::u16string(pm.printerName), u"Office");
}

TEST_F(PrintManagerTest, CancelAndUnusablePrintersLeaveNoPrinter)
{
    platform::FilePrintBackend backend(dir.string(), setup);
    CPrintManage pm(&backend);
    Dialog cancel;
    cancel.accept = false;
    EXPECT_EQ(pm.SelectPrinter(&cancel), 0);
    EXPECT_FALSE(pm.HasPrinter());
    EXPECT_EQ(pm.StartDocument(), 1) << "nothing to do without a printer";

    platform::PrinterSetup broken = setup;
    // A zero horizontal dpi makes the queue unusable: selection without a dialog fails and exactly
    // one error key is shown.
    broken.dpiX = 0;
    platform::FilePrintBackend bad(dir.string(), broken);
    CPrintManage pm2(&bad);
    EXPECT_EQ(pm2.SelectPrinter(), 0);
    EXPECT_FALSE(pm2.HasPrinter());
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0], u"Printer does not support StretchDIBits.");
}

TEST_F(PrintManagerTest, PrintsPagesAsAJobNamedFromTheStringTable)
{
    platform::FilePrintBackend backend(dir.string(), setup);
    CPrintManage pm(&backend);
    ASSERT_EQ(pm.SelectPrinter(), 1);
    ImageBuffer8 pic;
    AllocImage8(pic, 4, 2);
    for (uint32_t i = 0; i < pic.byteSize; ++i)
        pic.data[i] = uint8_t(i * 9);
    // The picture's bytes before printing, compared after both draws.
    std::vector<uint8_t> before(pic.data, pic.data + pic.byteSize);
    ASSERT_EQ(pm.StartDocument(), 1);
    ASSERT_EQ(pm.StartPage(), 1);
    EXPECT_EQ(pm.DrawImage(pic, 10, 10, 110, 60), 2);
    EXPECT_EQ(pm.DrawImage(pic, 10, 70, 110, 120), 2);
    ASSERT_EQ(pm.EndPage(), 1);
    ASSERT_EQ(pm.EndDocument(), 1);
    EXPECT_EQ(std::vector<uint8_t>(pic.data, pic.data + pic.byteSize), before)
        << "drawing twice prints the same picture: it is never turned over";
    // One job, one written file, and it carries the looked-up job name.
    ASSERT_EQ(backend.Written().size(), 1u);
    EXPECT_NE(backend.Written()[0].find("Zendra print"), std::string::npos);
    EXPECT_GT(std::filesystem::file_size(backend.Written()[0]), 100u);
    FreeImageBuffer(pic);
}

namespace {
// A set-up that chooses a PDF file, or a queue by name.
struct TargetDialog : IPrintSetupDialog {
    // Declines ChoosePrinter and accepts ChooseTarget with answer, so a successful SelectPrinter
    // with this dialog has gone through ChooseTarget.
    PrintTarget answer;
    bool ChoosePrinter(const std::vector<std::u16string>&, const std::u16string&, std::u16string&) override
    {
        return false;
    }
    bool ChooseTarget(const std::vector<std::u16string>&, const std::u16string&, PrintTarget& target) override
    {
        target = answer;
        return true;
    }
};
} // namespace

TEST_F(PrintManagerTest, ThePrintableAreaCountsWholeMillimetres)
{
    // Printable millimetres become tenths cut to whole millimetres: 215.9 gives 2150, 266.7 gives
    // 2660, while 199.9999999 still gives 2000, not 1990.
    struct Case {
        double widthMm, heightMm;
        uint32_t width, length;
    } cases[] = {
        {215.9, 279.4, 2150, 2790}, // US Letter without margins
        {210, 297, 2100, 2970},
        {203.2, 266.7, 2030, 2660},
        {199.9999999, 10.0, 2000, 100}, // a rounding error of the queue is not a lost millimetre
    };
    for (const Case& c : cases) {
        platform::PrinterSetup s = setup;
        s.printableWidthMm = c.widthMm;
        s.printableHeightMm = c.heightMm;
        platform::FilePrintBackend backend(dir.string(), s);
        CPrintManage pm(&backend);
        ASSERT_EQ(pm.SelectPrinter(), 1);
        EXPECT_EQ(pm.settings.paperWidth, c.width) << c.widthMm;
        EXPECT_EQ(pm.settings.paperLength, c.length) << c.heightMm;
    }
}

TEST_F(PrintManagerTest, APdfFileChoiceWritesExactlyThatFileOnTheDefaultQueuesPaper)
{
    setup.paperWidthMm = 215.9;
    setup.paperHeightMm = 279.4;
    platform::FilePrintBackend queues(dir.string(), setup);
    CPrintManage pm(&queues);
    TargetDialog dialog;
    const std::filesystem::path out = dir / "my print.pdf";
    dialog.answer.pdfPath = platform::Utf8ToUtf16(out.string());
    ASSERT_EQ(pm.SelectPrinter(&dialog), 1);
    EXPECT_EQ(std::u16string(pm.printerName), CPrintManage::kPdfFileName);
    // A PDF target is set up at 300 dpi over the whole 215.9 mm sheet, giving 2150.
    EXPECT_EQ(pm.settings.dpiX, 300);
    EXPECT_EQ(pm.settings.paperWidth, 2150u) << "the whole sheet: a file has no margins";
    EXPECT_EQ(pm.Setup().marginLeftMm, 0);
    ImageBuffer8 pic;
    ASSERT_TRUE(AllocImage8(pic, 3, 3));
    ASSERT_EQ(pm.StartDocument(), 1);
    ASSERT_EQ(pm.StartPage(), 1);
    ASSERT_EQ(pm.DrawImage(pic, 0, 0, 300, 300), 3);
    ASSERT_EQ(pm.EndPage(), 1);
    ASSERT_EQ(pm.EndDocument(), 1);
    FreeImageBuffer(pic);
    EXPECT_TRUE(queues.Written().empty()) << "nothing went to the queue";
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // The directory holds only the chosen file afterwards.
    ASSERT_EQ(names, std::vector<std::string>{"my print.pdf"}) << "no leftover temporary file";

    // Into a folder that does not exist: the end of the document fails.
    dialog.answer.pdfPath = platform::Utf8ToUtf16((dir / "missing/x.pdf").string());
    // Starting, drawing and ending the page all succeed; only EndDocument reports the missing
    // folder, with 0.
    ASSERT_EQ(pm.SelectPrinter(&dialog), 1);
    ASSERT_TRUE(AllocImage8(pic, 3, 3));
    ASSERT_EQ(pm.StartDocument(), 1);
    ASSERT_EQ(pm.StartPage(), 1);
    ASSERT_EQ(pm.DrawImage(pic, 0, 0, 300, 300), 3);
    ASSERT_EQ(pm.EndPage(), 1);
    EXPECT_EQ(pm.EndDocument(), 0);
    FreeImageBuffer(pic);

    // Without a queue to ask, the file is A4.
    platform::FilePrintBackend other(dir.string(), setup);
    // An unknown queue name or a null backend both give an A4 file setup, 210 by 297 mm.
    EXPECT_EQ(platform::PdfFileSetup(&other, "Gone", "x").paperWidthMm, 210);
    EXPECT_EQ(platform::PdfFileSetup(nullptr, "", "x").paperHeightMm, 297);
}
