// A PDF of pages that hold pictures, written as it is drawn: each picture's pixels are
// compressed on several threads at once and go to the file when drawn, the page tree and the
// cross-reference table when the document is closed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

class PdfPages {
public:
    PdfPages() = default;
    PdfPages(const PdfPages&) = delete;
    PdfPages& operator=(const PdfPages&) = delete;
    ~PdfPages();

    // Creates (truncates) the file; pages are widthPt x heightPt points. False: errno-style
    // Error() says why.
    bool Open(const std::string& path, double widthPt, double heightPt, const std::string& title);
    bool StartPage();
    // A picture of B, G, R, unused bytes per pixel, rows top first, placed on the page by the
    // matrix [a 0 0 d e f] (points, the page's origin at its bottom left) from the unit square:
    // its first row at the top, so a positive d shows it upright.
    bool Picture(const uint8_t* bgrx, int width, int height, double a, double d, double e, double f);
    bool EndPage();
    // Writes the page tree, the document's facts and the cross-reference table, and closes the
    // file. False if any write failed, now or before.
    bool Close();
    // Closes the file without finishing it (the caller removes it).
    void Discard();

    int Error() const { return m_error; }

private:
    int Object();
    bool BeginObject(int number);
    bool Write(const void* data, size_t size);
    bool Write(const std::string& text) { return Write(text.data(), text.size()); }
    bool Fail(int error);

    std::FILE* m_file = nullptr;
    int64_t m_offset = 0;
    std::vector<int64_t> m_objects; // offset of each object, by number - 1
    std::vector<int> m_pages;       // the page objects' numbers
    std::vector<int> m_pictures;    // the open page's pictures' objects
    std::string m_content;          // the open page's drawing operators
    bool m_inPage = false;
    double m_widthPt = 0, m_heightPt = 0;
    std::string m_title;
    int m_error = 0;
};

// The zlib stream (RFC 1950) of a picture's pixels as R, G, B bytes, rows top first: pieces of
// rows compressed on up to `helpers` threads (0: as many as the process may run on), each primed
// with the bytes before it, then joined. The same bytes for any number of threads. Empty on a
// failure to allocate.
std::string DeflatePictureRgb(const uint8_t* bgrx, int width, int height, int helpers);

} // namespace platform
