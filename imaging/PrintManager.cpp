// The print manager: printer and paper, the job and its pages, pictures drawn on them.
#include "imaging/PrintManager.h"

#include "imaging/DocumentUi.h"
#include "platform/Text.h"

#include <algorithm>
#include <cmath>

namespace {
// The single-precision value of 2.54, as the layout's conversions have always used it.
constexpr double kCmPerInch = 2.5399999618530273;
} // namespace

CPrintManage::CPrintManage(platform::PrintBackend* backend) : m_backend(backend) {}

CPrintManage::~CPrintManage()
{
    m_job.Abort();
    pages.clear();
    FreeImageBuffer(picture);
}

int CPrintManage::SelectPrinter(IPrintSetupDialog* dialog)
{
    m_job.Abort();
    m_hasPrinter = false;
    m_jobBackend = nullptr;
    m_fileBackend.reset();
    if (!m_backend) {
        m_ownBackend = platform::MakeCupsPrintBackend();
        m_backend = m_ownBackend.get();
    }
    std::vector<std::u16string> names;
    for (const std::string& n : m_backend->ListPrinters())
        names.push_back(platform::Utf8ToUtf16(n));
    const std::u16string preselected = printerName[0] ? std::u16string(printerName)
                                                      : platform::Utf8ToUtf16(m_backend->DefaultPrinter());
    PrintTarget target;
    target.printer = preselected;
    if (dialog && !dialog->ChooseTarget(names, preselected, target))
        return 0;
    platform::PrinterSetup setup;
    platform::PrintBackend* backend = m_backend;
    std::u16string chosen = target.printer;
    if (!target.pdfPath.empty()) {
        // A PDF file takes the paper of the default queue (A4 without one) at 300 dpi.
        chosen = kPdfFileName;
        setup = platform::PdfFileSetup(m_backend, m_backend->DefaultPrinter(), platform::Utf16ToUtf8(chosen));
        m_fileBackend = platform::FilePrintBackend::ToFile(platform::Utf16ToUtf8(target.pdfPath), setup);
        backend = m_fileBackend.get();
    } else {
        if (chosen.empty())
            return 0;
        if (!m_backend->QueryPrinter(platform::Utf16ToUtf8(chosen), setup) || setup.dpiX <= 0 || setup.dpiY <= 0) {
            if (IMessageBoxes* box = TheDocumentUi().messages)
                box->ShowError(u"Printer does not support StretchDIBits.");
            return 0;
        }
    }
    m_setup = setup;
    m_jobBackend = backend;
    CopyTextBounded(printerName, 512, chosen.c_str());
    // The printable area in whole millimetres, as the device reports it, times ten.
    settings.paperWidth = uint32_t(std::floor(setup.printableWidthMm + 1e-6)) * 10;
    settings.paperLength = uint32_t(std::floor(setup.printableHeightMm + 1e-6)) * 10;
    settings.dpiX = setup.dpiX;
    settings.dpiY = setup.dpiY;
    physicalWidth = setup.PhysicalWidthPx();
    physicalHeight = setup.PhysicalHeightPx();
    m_hasPrinter = true;
    return 1;
}

double CPrintManage::TenthMmToInches(double length) const
{
    if (m_hasPrinter)
        return length / 100 / kCmPerInch;
    // Without a printer the settings' scale stands in; a missing scale counts as 100.
    const double scale = settings.scale > 0 ? settings.scale : 100;
    return length / scale / kCmPerInch;
}

void CPrintManage::GetPaperSizeInches(double& width, double& height) const
{
    width = TenthMmToInches(settings.paperWidth);
    height = TenthMmToInches(settings.paperLength);
}

int CPrintManage::StartDocument()
{
    if (!m_hasPrinter)
        return 1;
    std::u16string title = u"zendraprtfile";
    if (IStringLookup* strings = TheDocumentUi().strings) {
        std::u16string text = strings->LookupText(u"zendraprtfile");
        if (!text.empty())
            title = text;
    }
    return m_job.Begin(*m_jobBackend, m_setup, platform::Utf16ToUtf8(title)) ? 1 : 0;
}

int CPrintManage::StartPage()
{
    return m_job.StartPage() ? 1 : 0;
}

int CPrintManage::EndPage()
{
    return m_job.EndPage() ? 1 : 0;
}

int CPrintManage::EndDocument()
{
    return m_job.End() ? 1 : 0;
}

int CPrintManage::DrawImage(const ImageBuffer8& image, int left, int top, int right, int bottom)
{
    // The job notes an empty picture as the reason, as it does every other refusal.
    return m_job.DrawImage(image.data, image.width, image.height, left, top, right, bottom) ? std::max(1, image.height) : 0;
}
