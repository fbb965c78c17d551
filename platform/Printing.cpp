// Printing: CUPS printers and paper, pages drawn into a PDF of our own, the file backend.
#include "platform/Printing.h"

#include "platform/PdfPages.h"

#include <cups/cups.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {
constexpr double kMmPerInch = 25.4;
constexpr double kPointsPerInch = 72.0;
} // namespace

// Paper width in millimetres converted to device pixels at dpiX and rounded: for example, 210 mm
// at 300 dpi gives 210 / 25.4 * 300 = 2480.3, so 2480.
int PrinterSetup::PhysicalWidthPx() const
{
    return static_cast<int>(std::lround(paperWidthMm / kMmPerInch * dpiX));
}

// Same conversion for the height at dpiY: 297 mm at 300 dpi gives 3507.9, so 3508.
int PrinterSetup::PhysicalHeightPx() const
{
    return static_cast<int>(std::lround(paperHeightMm / kMmPerInch * dpiY));
}

// ---- CUPS ----

namespace {

// The queue's default paper from "media-col-default". cupsGetDestMediaDefault falls back to the
// client's locale paper (Letter) when "media-default" is empty, which a queue whose PPD names
// Letter reports; the collection is always there.
int IntegerIn(ipp_t* collection, const char* name)
{
    // Returns the first integer of the named attribute, or -1 when the collection is null or lacks
    // it. Callers therefore read any value of 0 or less as absent.
    ipp_attribute_t* a = collection ? ippFindAttribute(collection, name, IPP_TAG_INTEGER) : nullptr;
    return a ? ippGetInteger(a, 0) : -1;
}

// Follows the queue's default media-col to its media-size collection and reads both dimensions. It
// fails when either dimension is missing or not positive. Missing margins count as 0 through the
// max with IntegerIn's -1.
bool DefaultMediaCol(cups_dest_t* dest, cups_dinfo_t* info, cups_size_t& size)
{
    ipp_attribute_t* col = cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest, info, "media-col");
    ipp_t* media = col ? ippGetCollection(col, 0) : nullptr;
    ipp_attribute_t* sizeAttr = media ? ippFindAttribute(media, "media-size", IPP_TAG_BEGIN_COLLECTION) : nullptr;
    ipp_t* dims = sizeAttr ? ippGetCollection(sizeAttr, 0) : nullptr;
    const int w = IntegerIn(dims, "x-dimension"), h = IntegerIn(dims, "y-dimension");
    if (w <= 0 || h <= 0)
        return false;
    size = cups_size_t{};
    size.width = w;
    size.length = h;
    size.left = std::max(0, IntegerIn(media, "media-left-margin"));
    size.right = std::max(0, IntegerIn(media, "media-right-margin"));
    size.top = std::max(0, IntegerIn(media, "media-top-margin"));
    size.bottom = std::max(0, IntegerIn(media, "media-bottom-margin"));
    // Succeeds only when the margins leave some printable width and height; otherwise QueryPrinter
    // falls back to cupsGetDestMediaDefault.
    return size.left + size.right < w && size.top + size.bottom < h;
}

class CupsPrintBackend final : public PrintBackend {
public:
    // Only destinations without an instance are listed, so each queue appears once. The names are
    // copied into strings before cupsFreeDests releases the array.
    std::vector<std::string> ListPrinters() override
    {
        std::vector<std::string> names;
        cups_dest_t* dests = nullptr;
        int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
        for (int i = 0; i < n; ++i)
            if (!dests[i].instance)
                names.emplace_back(dests[i].name);
        cupsFreeDests(n, dests);
        return names;
    }

    // A null name makes cupsGetDest return the default destination; when there is none, the result
    // is an empty string.
    std::string DefaultPrinter() override
    {
        std::string name;
        cups_dest_t* dests = nullptr;
        int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
        if (cups_dest_t* d = cupsGetDest(nullptr, nullptr, n, dests))
            name = d->name;
        cupsFreeDests(n, dests);
        return name;
    }

    // Fills setup only when the queue has a default paper size. Resolution is 300 dpi unless the
    // queue reports a positive default.
    bool QueryPrinter(const std::string& name, PrinterSetup& setup) override
    {
        cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr);
        if (!dest)
            return false;
        bool ok = false;
        if (cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest)) {
            cups_size_t size{};
            if (DefaultMediaCol(dest, info, size) || cupsGetDestMediaDefault(CUPS_HTTP_DEFAULT, dest, info, 0, &size)) {
                // CUPS sizes are hundredths of a millimetre.
                setup.name = name;
                setup.paperWidthMm = size.width / 100.0;
                setup.paperHeightMm = size.length / 100.0;
                setup.marginLeftMm = size.left / 100.0;
                setup.marginTopMm = size.top / 100.0;
                // Printable size is the paper minus both margins: 21000 - 423 - 423 = 20154
                // hundredths, or 201.54 mm.
                setup.printableWidthMm = (size.width - size.left - size.right) / 100.0;
                setup.printableHeightMm = (size.length - size.top - size.bottom) / 100.0;
                setup.dpiX = setup.dpiY = 300;
                if (ipp_attribute_t* res = cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest, info, "printer-resolution")) {
                    ipp_res_t units;
                    int y = 0;
                    int x = ippGetResolution(res, 0, &y, &units);
                    // A resolution given per centimetre becomes per inch: 118 dots/cm * 2.54 =
                    // 299.7, which rounds to 300 dpi.
                    if (units == IPP_RES_PER_CM) {
                        x = static_cast<int>(std::lround(x * 2.54));
                        y = static_cast<int>(std::lround(y * 2.54));
                    }
                    if (x > 0 && y > 0) {
                        setup.dpiX = x;
                        setup.dpiY = y;
                    }
                }
                // The margins from cupsGetDestMediaDefault are not checked before this point, so
                // this test also refuses a size whose margins leave no printable area.
                ok = setup.printableWidthMm > 0 && setup.printableHeightMm > 0;
            }
            cupsFreeDestInfo(info);
        }
        // The destination from cupsGetNamedDest is a single entry and is freed as an array of one.
        cupsFreeDests(1, dest);
        return ok;
    }

    // A job id of 0 or less means the scheduler refused the file. lastFailure is reset and filled
    // only in that case.
    bool SubmitPdf(const std::string& printer, const std::string& pdfPath, const std::string& title) override
    {
        int num = 0;
        cups_option_t* options = nullptr;
        num = cupsAddOption("document-format", "application/pdf", num, &options);
        int job = cupsPrintFile(printer.c_str(), pdfPath.c_str(), title.c_str(), num, options);
        cupsFreeOptions(num, options);
        if (job <= 0) {
            lastFailure = {};
            lastFailure.step = PrintFailure::Step::Queue;
            lastFailure.path = printer;
            // The scheduler's words, else the name of its status.
            const char* said = cupsLastErrorString();
            lastFailure.detail = said && *said ? said : ippErrorString(cupsLastError());
        }
        return job > 0;
    }
};

} // namespace

std::unique_ptr<PrintBackend> MakeCupsPrintBackend()
{
    return std::make_unique<CupsPrintBackend>();
}

// ---- files ----

FilePrintBackend::FilePrintBackend(std::string folder, PrinterSetup setup)
    : m_folder(std::move(folder)), m_setup(std::move(setup))
{
}

// The file backend offers one printer, named by its setup.
std::vector<std::string> FilePrintBackend::ListPrinters()
{
    return {m_setup.name};
}

std::string FilePrintBackend::DefaultPrinter()
{
    return m_setup.name;
}

// Only the backend's own name is answered; the setup handed back is the one it was made with.
bool FilePrintBackend::QueryPrinter(const std::string& name, PrinterSetup& setup)
{
    if (name != m_setup.name)
        return false;
    setup = m_setup;
    return true;
}

// A backend made this way has an empty folder and writes each job to the one path instead of
// numbered files in a folder.
std::unique_ptr<FilePrintBackend> FilePrintBackend::ToFile(std::string path, PrinterSetup setup)
{
    auto backend = std::make_unique<FilePrintBackend>(std::string(), std::move(setup));
    backend->m_file = std::move(path);
    return backend;
}

namespace {

// Copies the file's bytes into `to` (made or emptied); 0, or the errno of the call that failed.
// std::filesystem::copy_file says EIO for a copy a full disk cut short.
int CopyBytes(const std::string& from, const std::string& to)
{
    // The source is opened first. When the target cannot be opened, errno is saved before the
    // source is closed, because closing may change errno.
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    std::vector<char> buffer(1 << 16);
    int error = 0;
    // A read of 0 ends the copy. EINTR retries the read or write. Short writes loop until the
    // whole chunk is out.
    while (!error) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0)
            break;
        if (n < 0) {
            if (errno != EINTR)
                error = errno;
            continue;
        }
        for (ssize_t done = 0; done < n && !error;) {
            const ssize_t written = ::write(out, buffer.data() + done, size_t(n - done));
            if (written >= 0)
                done += written;
            else if (errno != EINTR)
                error = errno;
        }
    }
    // Closing the target can report a write error the writes did not; it counts only when no
    // earlier error was kept.
    if (::close(out) != 0 && !error)
        error = errno;
    ::close(in);
    return error;
}

} // namespace

// In single-path mode the PDF is copied to a hidden temporary file beside the target, given mode
// 0644, and renamed over the target. The target is therefore either left as it was or replaced
// whole, and the rename stays on one file system. Any failure removes the temporary and records
// the path and errno.
bool FilePrintBackend::SubmitPdf(const std::string&, const std::string& pdfPath, const std::string& title)
{
    lastFailure = {};
    auto failed = [this](const std::string& path, int error) {
        lastFailure.step = PrintFailure::Step::Target;
        lastFailure.path = path;
        lastFailure.error = error;
        return false;
    };
    if (!m_file.empty()) {
        namespace fs = std::filesystem;
        const fs::path target(m_file);
        // A bare file name has no parent path, so the temporary goes in the current directory.
        const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        std::string tmpl = (folder / ("." + target.filename().string() + "-XXXXXX")).string();
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back(0);
        int fd = mkstemp(name.data());
        if (fd < 0)
            return failed(m_file, errno);
        // Only the unique name is needed; CopyBytes reopens it by name and truncates it.
        close(fd);
        std::error_code ec;
        if (const int error = CopyBytes(pdfPath, name.data()))
            ec.assign(error, std::generic_category());
        // mkstemp creates the file readable by its owner only, so the permissions are widened
        // before it takes the target's place.
        if (!ec)
            fs::permissions(name.data(), fs::perms(0644), ec);
        if (!ec)
            fs::rename(name.data(), target, ec);
        if (ec) {
            std::remove(name.data());
            return failed(m_file, ec.value());
        }
        m_written.push_back(m_file);
        return true;
    }
    // Folder mode: each '/' in the title becomes '_' so the title cannot name a subfolder, and the
    // file is numbered by how many were written. The second job titled "a/b" becomes
    // folder/a_b-2.pdf.
    std::string safe;
    for (char c : title)
        safe.push_back(c == '/' ? '_' : c);
    std::string out = m_folder + "/" + safe + "-" + std::to_string(m_written.size() + 1) + ".pdf";
    if (const int error = CopyBytes(pdfPath, out))
        return failed(out, error);
    m_written.push_back(out);
    return true;
}

// Takes the paper size from the named queue when it answers with a positive size, else 210 by 297
// mm. The whole sheet is printable at 300 dpi.
PrinterSetup PdfFileSetup(PrintBackend* queues, const std::string& queue, const std::string& name)
{
    PrinterSetup setup;
    PrinterSetup paper;
    if (queues && !queue.empty() && queues->QueryPrinter(queue, paper) && paper.paperWidthMm > 0 &&
        paper.paperHeightMm > 0) {
        setup.paperWidthMm = paper.paperWidthMm;
        setup.paperHeightMm = paper.paperHeightMm;
    } else {
        setup.paperWidthMm = 210;
        setup.paperHeightMm = 297;
    }
    setup.name = name;
    setup.printableWidthMm = setup.paperWidthMm;
    setup.printableHeightMm = setup.paperHeightMm;
    setup.dpiX = setup.dpiY = 300;
    return setup;
}

// ---- the job ----

struct PrintJob::Impl {
    // pdf being non-null is what makes a job active. failed stays set until the next Begin. pages
    // counts only pages whose EndPage succeeded.
    PrintBackend* backend = nullptr;
    PrinterSetup setup;
    std::string title;
    std::string pdfPath;
    std::unique_ptr<PdfPages> pdf;
    bool inPage = false;
    bool failed = false;
    int pages = 0;
    PrintFailure failure;

    // Notes the first failure of the job: later steps fail because of it.
    bool Fail(PrintFailure::Step step, int error, const std::string& path, const std::string& detail = {},
              std::initializer_list<int> sizes = {})
    {
        // Only the first failure is described, since later steps fail because of it. failed is set
        // on every call, and at most four sizes are kept.
        if (failure.step == PrintFailure::Step::None) {
            failure.step = step;
            failure.error = error;
            failure.path = path;
            failure.detail = detail;
            std::copy_n(sizes.begin(), std::min<size_t>(sizes.size(), 4), failure.sizes);
        }
        failed = true;
        return false;
    }
    // The PDF's failure: a write error is the temporary file's, no memory the drawing's.
    bool FailPdf()
    {
        // A PDF that reports no error still fails as a temporary-file failure, with EIO.
        const int error = pdf ? pdf->Error() : 0;
        if (error == ENOMEM)
            return Fail(PrintFailure::Step::Drawing, ENOMEM, {}, "out of memory");
        return Fail(PrintFailure::Step::TempFile, error ? error : EIO, pdfPath);
    }

    // The PDF object is dropped before its temporary file is removed. The path is cleared, so a
    // second Release removes nothing.
    void Release()
    {
        pdf.reset();
        if (!pdfPath.empty())
            std::remove(pdfPath.c_str());
        pdfPath.clear();
        inPage = false;
    }
};

PrintJob::PrintJob() : m(std::make_unique<Impl>()) {}

PrintJob::~PrintJob()
{
    // A job still open when the PrintJob goes away leaves no temporary file behind.
    Abort();
}

bool PrintJob::Active() const
{
    return m->pdf != nullptr;
}

bool PrintJob::Begin(PrintBackend& backend, const PrinterSetup& setup, const std::string& title)
{
    Abort();
    m->failure = {};
    // Paper sizes are clamped to ±1e6 before rounding, so an extreme value still fits in the int
    // the failure holds.
    if (!(setup.dpiX > 0 && setup.dpiY > 0 && setup.paperWidthMm > 0 && setup.paperHeightMm > 0))
        return m->Fail(PrintFailure::Step::Setup, 0, setup.name, {},
                       {int(std::lround(std::clamp(setup.paperWidthMm, -1e6, 1e6))),
                        int(std::lround(std::clamp(setup.paperHeightMm, -1e6, 1e6))), setup.dpiX, setup.dpiY});
    std::error_code ec;
    std::string dir = std::filesystem::temp_directory_path(ec).string();
    if (ec)
        return m->Fail(PrintFailure::Step::TempFile, ec.value(), dir);
    std::string tmpl = dir + "/zendra-print-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0)
        return m->Fail(PrintFailure::Step::TempFile, errno, tmpl);
    // mkstemp only reserves the name; PdfPages opens the file by its path.
    close(fd);
    m->pdfPath = name.data();
    m->backend = &backend;
    m->setup = setup;
    m->title = title;
    m->failed = false;
    m->pages = 0;
    double w = setup.paperWidthMm / kMmPerInch * kPointsPerInch;
    double h = setup.paperHeightMm / kMmPerInch * kPointsPerInch;
    m->pdf = std::make_unique<PdfPages>();
    // When the PDF cannot be opened, Release removes the temporary file and the job stays
    // inactive.
    if (!m->pdf->Open(m->pdfPath, w, h, title)) {
        m->FailPdf();
        m->Release();
        return false;
    }
    return true;
}

bool PrintJob::StartPage()
{
    if (!m->pdf || m->inPage)
        return m->Fail(PrintFailure::Step::NoPage, 0, {}, m->pdf ? "a page is open already" : "no job");
    // The page counts as open from here on, even when the PDF then fails to start it.
    m->inPage = true;
    return m->pdf->StartPage() || m->FailPdf();
}

bool PrintJob::DrawImage(const uint8_t* bgra, int width, int height, int left, int top, int right, int bottom)
{
    if (!m->pdf || !m->inPage)
        return m->Fail(PrintFailure::Step::NoPage, 0, {}, m->pdf ? "no page" : "no job");
    if (!bgra || width <= 0 || height <= 0)
        return m->Fail(PrintFailure::Step::EmptyPicture, 0, {}, {}, {bgra ? width : 0, bgra ? height : 0});
    // Equal edges give an empty box. Once any step has failed, drawing does nothing and returns
    // false.
    if (right == left || bottom == top)
        return m->Fail(PrintFailure::Step::EmptyBox, 0, {}, {}, {std::abs(right - left), std::abs(bottom - top)});
    if (m->failed)
        return false;
    // Device pixels of the printable area, whose origin lies inside the margins, to points from
    // the sheet's bottom left; the box's top left is the picture's first pixel.
    const double sx = kPointsPerInch / m->setup.dpiX, sy = kPointsPerInch / m->setup.dpiY;
    const double leftPt = m->setup.marginLeftMm / kMmPerInch * kPointsPerInch;
    const double topPt = m->setup.marginTopMm / kMmPerInch * kPointsPerInch;
    const double sheetPt = m->setup.paperHeightMm / kMmPerInch * kPointsPerInch;
    // For example, at 300 dpi (0.24 pt a pixel), a box from (0,0) to (2400,3000) px is 576 by 720
    // pt. With a 12 pt top margin on an A4 sheet, its bottom edge lies at 841.9 - (12 + 720) =
    // 109.9 pt from the sheet's foot.
    return m->pdf->Picture(bgra, width, height, (right - left) * sx, (bottom - top) * sy, leftPt + left * sx,
                           sheetPt - (topPt + bottom * sy)) ||
           m->FailPdf();
}

bool PrintJob::EndPage()
{
    if (!m->pdf || !m->inPage)
        return m->Fail(PrintFailure::Step::NoPage, 0, {}, m->pdf ? "no page" : "no job");
    // The page is closed even if the PDF fails to end it. It is counted only when ending succeeds.
    m->inPage = false;
    if (!m->pdf->EndPage())
        return m->FailPdf();
    ++m->pages;
    return true;
}

// Any open page is closed first, then the PDF. The job is submitted only when the file was
// written, nothing failed and at least one page was printed. The PDF object is released before
// submission, and the temporary file is removed afterwards whatever the outcome.
bool PrintJob::End()
{
    if (!m->pdf)
        return m->Fail(PrintFailure::Step::NoPage, 0, {}, "no job");
    // EndPage's result is not needed here; a failure there has already set failed.
    if (m->inPage)
        EndPage();
    const bool written = m->pdf->Close();
    if (!written)
        m->FailPdf();
    else if (m->pages == 0)
        m->Fail(PrintFailure::Step::NoPage, 0, {}, "no page was printed");
    bool ok = written && !m->failed && m->pages > 0;
    m->pdf.reset();
    if (ok) {
        ok = m->backend->SubmitPdf(m->setup.name, m->pdfPath, m->title);
        if (!ok)
            m->Fail(m->backend->lastFailure.step == PrintFailure::Step::None ? PrintFailure::Step::Target
                                                                              : m->backend->lastFailure.step,
                    m->backend->lastFailure.error, m->backend->lastFailure.path, m->backend->lastFailure.detail);
    }
    m->Release();
    return ok;
}

const PrintFailure& PrintJob::Failure() const
{
    return m->failure;
}

void PrintJob::Abort()
{
    // m is checked before use, so Abort does nothing when the job holds no state.
    if (m)
        m->Release();
}

} // namespace platform
