#include "platform/PdfPages.h"

#include "platform/Text.h"
#include "platform/Thread.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <ctime>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

namespace platform {

namespace {

// A window's worth: a piece primed with this much of what comes before it compresses as well as
// it would in one stream.
constexpr size_t kWindow = 32768;
// Raw bytes per piece: enough to keep a thread busy a few milliseconds, small enough that a
// picture of a page has dozens to share out.
constexpr size_t kPieceBytes = 256 * 1024;

void RgbRows(const uint8_t* bgrx, int width, int from, int to, uint8_t* out)
{
    const size_t n = size_t(width) * size_t(to - from);
    const uint8_t* p = bgrx + size_t(from) * size_t(width) * 4;
    for (size_t i = 0; i < n; ++i, p += 4, out += 3) {
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
    }
}

struct Piece {
    int from = 0, to = 0;
    std::string bytes;
    uLong adler = 1;
    size_t raw = 0;
};

// What one thread needs for its pieces, made once and used for each: a fresh stream and fresh
// buffers a piece faulted in about a megabyte of new pages and cleared it, for a few
// milliseconds of compression.
struct PieceWork {
    z_stream s{};
    bool ready = false;
    std::unique_ptr<uint8_t[]> raw;
    size_t rawBytes = 0;
    std::string out;
    PieceWork() = default;
    PieceWork(const PieceWork&) = delete;
    PieceWork& operator=(const PieceWork&) = delete;
    ~PieceWork()
    {
        if (ready)
            deflateEnd(&s);
    }
    // The stream as deflateInit2 leaves it: a reset is the same as an end and a new start.
    bool Start()
    {
        if (ready)
            return deflateReset(&s) == Z_OK;
        ready = deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        return ready;
    }
    uint8_t* Raw(size_t bytes)
    {
        if (bytes > rawBytes) {
            raw.reset(new uint8_t[bytes]);
            rawBytes = bytes;
        }
        return raw.get();
    }
};

bool DeflatePiece(const uint8_t* bgrx, int width, Piece& piece, bool last, PieceWork& work)
{
    const size_t rowBytes = size_t(width) * 3;
    // The rows the window reaches back into, then the piece's own.
    const int back = std::min(piece.from, int((kWindow + rowBytes - 1) / rowBytes));
    const size_t rawSize = rowBytes * size_t(piece.to - piece.from + back);
    uint8_t* raw = work.Raw(rawSize);
    RgbRows(bgrx, width, piece.from - back, piece.to, raw);
    const size_t own = rowBytes * size_t(piece.to - piece.from);
    const uint8_t* data = raw + (rawSize - own);
    piece.raw = own;
    piece.adler = adler32(adler32(0, nullptr, 0), data, uInt(own));

    if (!work.Start())
        return false;
    z_stream& s = work.s;
    bool ok = true;
    if (back > 0) {
        const size_t dict = std::min(kWindow, rawSize - own);
        ok = deflateSetDictionary(&s, data - dict, uInt(dict)) == Z_OK;
    }
    std::string& out = work.out;
    if (out.size() < deflateBound(&s, uLong(own)) + 64)
        out.resize(deflateBound(&s, uLong(own)) + 64);
    s.next_in = const_cast<Bytef*>(data);
    s.avail_in = uInt(own);
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    // Every piece but the last ends on a byte boundary without closing the stream, so that the
    // pieces can follow one another.
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    while (ok) {
        if (s.avail_out == 0) {
            const size_t done = out.size();
            out.resize(done * 2);
            s.next_out = reinterpret_cast<Bytef*>(out.data() + done);
            s.avail_out = uInt(out.size() - done);
        }
        const int rc = deflate(&s, flush);
        if (rc == Z_STREAM_ERROR)
            ok = false;
        else if (last ? rc == Z_STREAM_END : (s.avail_in == 0 && s.avail_out > 0))
            break;
    }
    if (ok)
        piece.bytes.assign(out.data(), out.size() - s.avail_out);
    return ok;
}

// Locale-free numbers: a German session's decimal comma has no place in a PDF.
std::string Number(double v)
{
    if (std::fabs(v) < 5e-5)
        v = 0;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
    std::string s(buf, r.ptr);
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.')
            s.pop_back();
    }
    return s;
}

std::string Integer(int64_t v)
{
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// A text string as UTF-16 with its byte order mark, in hexadecimal: any title, no escaping.
std::string TextString(const std::string& utf8)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string s = "<FEFF";
    for (char16_t c : Utf8ToUtf16(utf8))
        for (int shift : {12, 8, 4, 0})
            s += kHex[(c >> shift) & 15];
    return s + ">";
}

} // namespace

std::string DeflatePictureRgb(const uint8_t* bgrx, int width, int height, int helpers)
{
    if (!bgrx || width <= 0 || height <= 0)
        return {};
    const size_t rowBytes = size_t(width) * 3;
    const int rowsPer = int(std::max<size_t>(1, kPieceBytes / rowBytes));
    std::vector<Piece> pieces;
    try {
        for (int y = 0; y < height; y += rowsPer) {
            Piece p;
            p.from = y;
            p.to = std::min(height, y + rowsPer);
            pieces.push_back(std::move(p));
        }
    } catch (const std::bad_alloc&) {
        return {};
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        PieceWork own;
        for (size_t i; (i = next.fetch_add(1)) < pieces.size() && !failed.load();) {
            try {
                if (!DeflatePiece(bgrx, width, pieces[i], i + 1 == pieces.size(), own))
                    failed = true;
            } catch (const std::bad_alloc&) {
                failed = true;
            }
        }
    };
    const int threads = std::min<int>(helpers > 0 ? helpers : ProcessorCount(), int(pieces.size()));
    std::vector<std::thread> others;
    for (int t = 1; t < threads; ++t) {
        try {
            others.emplace_back(work);
        } catch (const std::system_error&) {
            break; // fewer threads, the same pieces
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    work();
    for (std::thread& t : others)
        t.join();
    if (failed)
        return {};
    std::string out;
    try {
        size_t total = 6;
        for (const Piece& p : pieces)
            total += p.bytes.size();
        out.reserve(total);
        // Deflate with a 32 KiB window, the default level: the header zlib itself writes.
        out += char(0x78);
        out += char(0x9C);
        uLong adler = adler32(0, nullptr, 0);
        for (Piece& p : pieces) {
            out += p.bytes;
            std::string().swap(p.bytes);
            adler = adler32_combine(adler, p.adler, z_off_t(p.raw));
        }
        for (int shift : {24, 16, 8, 0})
            out += char((adler >> shift) & 0xFF);
    } catch (const std::bad_alloc&) {
        return {};
    }
    return out;
}

PdfPages::~PdfPages()
{
    Discard();
}

bool PdfPages::Fail(int error)
{
    if (m_error == 0)
        m_error = error ? error : EIO;
    return false;
}

bool PdfPages::Write(const void* data, size_t size)
{
    if (!m_file || m_error)
        return false;
    errno = 0;
    if (size && std::fwrite(data, 1, size, m_file) != size)
        return Fail(errno);
    m_offset += int64_t(size);
    return true;
}

int PdfPages::Object()
{
    m_objects.push_back(-1);
    return int(m_objects.size());
}

bool PdfPages::BeginObject(int number)
{
    m_objects[size_t(number - 1)] = m_offset;
    return Write(Integer(number) + " 0 obj\n");
}

bool PdfPages::Open(const std::string& path, double widthPt, double heightPt, const std::string& title)
{
    Discard();
    m_error = 0;
    m_offset = 0;
    m_objects.assign(3, -1); // the catalogue, the page tree and the document's facts, written last
    m_pages.clear();
    m_pictures.clear();
    m_content.clear();
    m_inPage = false;
    m_widthPt = widthPt;
    m_heightPt = heightPt;
    m_title = title;
    errno = 0;
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file)
        return Fail(errno);
    // The binary marker tells transfer programs the file is not text.
    return Write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
}

bool PdfPages::StartPage()
{
    if (!m_file || m_inPage)
        return false;
    m_inPage = true;
    m_pictures.clear();
    m_content.clear();
    return !m_error;
}

bool PdfPages::Picture(const uint8_t* bgrx, int width, int height, double a, double d, double e, double f)
{
    if (!m_file || !m_inPage || !bgrx || width <= 0 || height <= 0)
        return false;
    if (m_error)
        return false;
    std::string stream = DeflatePictureRgb(bgrx, width, height, 0);
    if (stream.empty())
        return Fail(ENOMEM);
    const int n = Object();
    const std::string head = "<< /Type /XObject /Subtype /Image /Width " + Integer(width) + " /Height " +
                             Integer(height) +
                             " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Interpolate true /Filter /FlateDecode"
                             " /Length " +
                             Integer(int64_t(stream.size())) + " >>\nstream\n";
    if (!BeginObject(n) || !Write(head) || !Write(stream) || !Write("\nendstream\nendobj\n"))
        return false;
    m_pictures.push_back(n);
    // Clipped to its box: without it, readers that round an image's edges outwards draw a row
    // or a column more than the box holds.
    m_content += "q " + Number(std::min(e, e + a)) + " " + Number(std::min(f, f + d)) + " " + Number(std::fabs(a)) +
                 " " + Number(std::fabs(d)) + " re W n " + Number(a) + " 0 0 " + Number(d) + " " + Number(e) + " " +
                 Number(f) + " cm /Im" + Integer(int64_t(m_pictures.size())) + " Do Q\n";
    return true;
}

bool PdfPages::EndPage()
{
    if (!m_file || !m_inPage)
        return false;
    m_inPage = false;
    const int content = Object();
    if (!BeginObject(content) ||
        !Write("<< /Length " + Integer(int64_t(m_content.size())) + " >>\nstream\n" + m_content + "endstream\nendobj\n"))
        return false;
    std::string pictures;
    for (size_t i = 0; i < m_pictures.size(); ++i)
        pictures += " /Im" + Integer(int64_t(i + 1)) + " " + Integer(m_pictures[i]) + " 0 R";
    const int page = Object();
    if (!BeginObject(page) ||
        !Write("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + Number(m_widthPt) + " " + Number(m_heightPt) +
               "] /Contents " + Integer(content) + " 0 R /Resources << /XObject <<" + pictures + " >> >> >>\nendobj\n"))
        return false;
    m_pages.push_back(page);
    return true;
}

bool PdfPages::Close()
{
    if (!m_file)
        return false;
    if (m_inPage)
        EndPage();
    std::string kids;
    for (int p : m_pages)
        kids += Integer(p) + " 0 R ";
    char date[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (gmtime_r(&now, &utc))
        std::strftime(date, sizeof date, "D:%Y%m%d%H%M%SZ", &utc);
    bool ok = BeginObject(2) && Write("<< /Type /Pages /Kids [ " + kids + "] /Count " + Integer(int64_t(m_pages.size())) +
                                      " >>\nendobj\n") &&
              BeginObject(1) && Write("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n") && BeginObject(3) &&
              Write("<< /Title " + TextString(m_title) + " /Producer (Zendra) /CreationDate (" + date +
                    ") >>\nendobj\n");
    const int64_t xref = m_offset;
    if (ok) {
        std::string table = "xref\n0 " + Integer(int64_t(m_objects.size() + 1)) + "\n0000000000 65535 f \n";
        for (int64_t at : m_objects) {
            char entry[24];
            std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(at));
            table += entry;
        }
        table += "trailer\n<< /Size " + Integer(int64_t(m_objects.size() + 1)) +
                 " /Root 1 0 R /Info 3 0 R >>\nstartxref\n" + Integer(xref) + "\n%%EOF\n";
        ok = Write(table);
    }
    errno = 0;
    if (std::fflush(m_file) != 0 || std::ferror(m_file))
        Fail(errno);
    errno = 0;
    if (std::fclose(m_file) != 0)
        Fail(errno);
    m_file = nullptr;
    return ok && !m_error;
}

void PdfPages::Discard()
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    m_inPage = false;
}

} // namespace platform
