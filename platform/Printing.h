// Printers and print jobs. Printers, paper and resolution come from CUPS; pages are drawn in
// device pixels onto a page canvas, the document becomes a PDF (PdfPages.h) and that PDF the job.
// A file backend writes each finished document to a folder instead, for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct PrinterSetup {
    std::string name;
    double paperWidthMm = 0;      // whole sheet
    double paperHeightMm = 0;
    double printableWidthMm = 0;  // inside the margins
    double printableHeightMm = 0;
    double marginLeftMm = 0;
    double marginTopMm = 0;
    int dpiX = 0;
    int dpiY = 0;

    int PhysicalWidthPx() const;
    int PhysicalHeightPx() const;
};

// Why a print failed, as far as it is known: the step, the system's error and the file it
// concerned, or the library's or the scheduler's own words.
// Setup: the page the printer reports cannot be printed on (path: the printer; sizes: paper
// width and height in whole mm, dots per inch across and down). NoPage: a page was to be drawn,
// ended or printed without one open. EmptyPicture / EmptyBox: the picture or its place on the
// page has no pixels (sizes: width and height, pixels or printer dots).
struct PrintFailure {
    enum class Step { None, TempFile, Drawing, Target, Queue, Setup, NoPage, EmptyPicture, EmptyBox };
    Step step = Step::None;
    int error = 0;
    std::string path;
    std::string detail;
    int sizes[4] = {};
};

class PrintBackend {
public:
    virtual ~PrintBackend() = default;
    virtual std::vector<std::string> ListPrinters() = 0;
    virtual std::string DefaultPrinter() = 0;
    virtual bool QueryPrinter(const std::string& name, PrinterSetup& setup) = 0;
    // Hands a finished PDF to the printer; the file may be removed after the call.
    // On false, lastFailure says why.
    virtual bool SubmitPdf(const std::string& printer, const std::string& pdfPath, const std::string& title) = 0;
    PrintFailure lastFailure;
};

// The system's printers through CUPS.
std::unique_ptr<PrintBackend> MakeCupsPrintBackend();

// One printer with a fixed setup; every submitted document is copied into the folder as
// <title>-<n>.pdf (tests), or, made with ToFile, written to exactly one chosen file ("print to
// PDF file": a temporary file beside it renamed over it once complete).
class FilePrintBackend final : public PrintBackend {
public:
    FilePrintBackend(std::string folder, PrinterSetup setup);
    static std::unique_ptr<FilePrintBackend> ToFile(std::string path, PrinterSetup setup);
    std::vector<std::string> ListPrinters() override;
    std::string DefaultPrinter() override;
    bool QueryPrinter(const std::string& name, PrinterSetup& setup) override;
    bool SubmitPdf(const std::string& printer, const std::string& pdfPath, const std::string& title) override;
    const std::vector<std::string>& Written() const { return m_written; }

private:
    std::string m_folder;
    std::string m_file;
    PrinterSetup m_setup;
    std::vector<std::string> m_written;
};

// The page of a PDF file: the paper of the given queue (none, or one that cannot be queried:
// A4), no margins, 300 dots per inch.
PrinterSetup PdfFileSetup(PrintBackend* queues, const std::string& queue, const std::string& name);

// One print job. Coordinates are device pixels of the printable area, as a printer device
// context has them: (0, 0) is the top-left printable pixel.
class PrintJob {
public:
    PrintJob();
    ~PrintJob();
    PrintJob(const PrintJob&) = delete;
    PrintJob& operator=(const PrintJob&) = delete;

    bool Begin(PrintBackend& backend, const PrinterSetup& setup, const std::string& title);
    bool StartPage();
    // Stretches a B, G, R, A picture (alpha ignored, as a plain copy onto paper) into the
    // device rectangle. The picture is read, never changed.
    bool DrawImage(const uint8_t* bgra, int width, int height, int left, int top, int right, int bottom);
    bool EndPage();
    // Finishes the PDF and submits it; false when nothing could be printed.
    bool End();
    void Abort();
    bool Active() const;
    // Why the last Begin, DrawImage, EndPage or End failed (Step::None when it is not known).
    const PrintFailure& Failure() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace platform
