#include "platform/PdfPages.h"
#include "platform/Printing.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace platform;

namespace {

std::string RunCommand(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    pclose(p);
    return out;
}

struct Ppm {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* At(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

Ppm ReadPpm(const std::string& path)
{
    Ppm img;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval;
    in >> magic >> img.width >> img.height >> maxval;
    in.get();
    img.rgb.resize(size_t(img.width) * img.height * 3);
    in.read(reinterpret_cast<char*>(img.rgb.data()), std::streamsize(img.rgb.size()));
    return img;
}

std::string Quote(const std::string& s)
{
    return "'" + s + "'";
}

// B, G, R, unused pixels of a picture, and the same as R, G, B: what a PDF reader must give back.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> bgrx, rgb;
};

Picture FromRgb(int width, int height, std::vector<uint8_t> rgb)
{
    Picture p{width, height, {}, std::move(rgb)};
    for (size_t i = 0; i < p.rgb.size(); i += 3)
        p.bgrx.insert(p.bgrx.end(), {p.rgb[i + 2], p.rgb[i + 1], p.rgb[i], 0x5A});
    return p;
}

// Noise, which compresses badly and so spreads over many pieces.
Picture Noise(int width, int height)
{
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    uint32_t state = 12345;
    for (uint8_t& v : rgb) {
        state = state * 1664525u + 1013904223u;
        v = uint8_t(state >> 24);
    }
    return FromRgb(width, height, std::move(rgb));
}

// The picture's stream as zlib makes it with a fresh stream for each piece: 256 KiB of whole
// rows (at least one), each primed with the 32 KiB before it and ended by a sync flush, the last
// finished; zlib's header before and the whole picture's check sum after.
std::string FreshStreamPieces(const Picture& p)
{
    const size_t rowBytes = size_t(p.width) * 3;
    const int rowsPer = int(std::max<size_t>(1, (size_t(256) << 10) / rowBytes));
    std::string out = "\x78\x9C";
    for (int y = 0; y < p.height; y += rowsPer) {
        const int to = std::min(p.height, y + rowsPer);
        const size_t before = std::min<size_t>(32768, std::min(size_t(y), (32768 + rowBytes - 1) / rowBytes) * rowBytes);
        Bytef* own = const_cast<Bytef*>(p.rgb.data()) + size_t(y) * rowBytes;
        const size_t n = size_t(to - y) * rowBytes;
        z_stream s{};
        EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
        if (before)
            EXPECT_EQ(deflateSetDictionary(&s, own - before, uInt(before)), Z_OK);
        std::string piece(deflateBound(&s, uLong(n)) + 64, '\0');
        s.next_in = own;
        s.avail_in = uInt(n);
        s.next_out = reinterpret_cast<Bytef*>(piece.data());
        s.avail_out = uInt(piece.size());
        EXPECT_EQ(deflate(&s, to == p.height ? Z_FINISH : Z_SYNC_FLUSH), to == p.height ? Z_STREAM_END : Z_OK);
        out.append(piece.data(), piece.size() - s.avail_out);
        deflateEnd(&s);
    }
    const uLong adler = adler32(adler32(0, nullptr, 0), p.rgb.data(), uInt(p.rgb.size()));
    for (int shift : {24, 16, 8, 0})
        out += char((adler >> shift) & 0xFF);
    return out;
}

// A real photo made width x height by ImageMagick.
Picture Photo(const std::string& path, int width, int height)
{
    const std::string rgb = RunCommand("convert " + Quote(path) + " -resize " + std::to_string(width) + "x" +
                                       std::to_string(height) + "! -depth 8 rgb:-");
    if (rgb.size() != size_t(width) * height * 3)
        return {};
    return FromRgb(width, height, std::vector<uint8_t>(rgb.begin(), rgb.end()));
}

class PrintingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() /
              ("zd-print-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        // A4, 10 mm margins left and top, 100 dpi so pages stay small.
        setup.name = "TestPrinter";
        setup.paperWidthMm = 210;
        setup.paperHeightMm = 297;
        setup.marginLeftMm = 10;
        setup.marginTopMm = 10;
        setup.printableWidthMm = 190;
        setup.printableHeightMm = 277;
        setup.dpiX = setup.dpiY = 100;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::filesystem::path dir;
    PrinterSetup setup;
};

} // namespace

TEST_F(PrintingTest, PagesBecomeAPdfOfThePaperSizeWithThePictureInPlace)
{
    FilePrintBackend backend(dir.string(), setup);
    PrintJob job;
    ASSERT_TRUE(job.Begin(backend, setup, "job"));
    // A 20 x 10 picture: left half red, right half blue (B, G, R, A bytes).
    std::vector<uint8_t> pic;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            pic.insert(pic.end(), {uint8_t(x < 10 ? 0 : 255), 0, uint8_t(x < 10 ? 255 : 0), 255});
    const std::vector<uint8_t> before = pic;
    ASSERT_TRUE(job.StartPage());
    // 200 x 100 device pixels at (100, 50) of the printable area.
    ASSERT_TRUE(job.DrawImage(pic.data(), 20, 10, 100, 50, 300, 150));
    ASSERT_TRUE(job.EndPage());
    ASSERT_TRUE(job.StartPage());
    ASSERT_TRUE(job.DrawImage(pic.data(), 20, 10, 0, 0, 20, 10));
    ASSERT_TRUE(job.EndPage());
    ASSERT_TRUE(job.End());
    EXPECT_EQ(pic, before) << "printing must not change the caller's picture";

    ASSERT_EQ(backend.Written().size(), 1u);
    const std::string pdf = backend.Written()[0];
    std::string info = RunCommand("pdfinfo '" + pdf + "'");
    int pages = 0;
    size_t pagesAt = info.find("Pages:");
    ASSERT_NE(pagesAt, std::string::npos) << info;
    std::sscanf(info.c_str() + pagesAt, "Pages: %d", &pages);
    EXPECT_EQ(pages, 2);
    double w = 0, h = 0;
    size_t at = info.find("Page size:");
    ASSERT_NE(at, std::string::npos) << info;
    ASSERT_EQ(std::sscanf(info.c_str() + at, "Page size: %lf x %lf pts", &w, &h), 2) << info;
    EXPECT_NEAR(w, 595.28, 0.1);
    EXPECT_NEAR(h, 841.89, 0.1);

    // Rendered at the device's 100 dpi, the picture sits at margin + offset.
    std::string base = (dir / "page").string();
    RunCommand("pdftoppm -r 100 -f 1 -l 1 '" + pdf + "' '" + base + "'");
    std::string ppm;
    for (auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".ppm")
            ppm = e.path().string();
    ASSERT_FALSE(ppm.empty());
    Ppm page = ReadPpm(ppm);
    ASSERT_NEAR(page.width, 827, 1);
    ASSERT_NEAR(page.height, 1169, 1);
    const int mx = 39, my = 39; // 10 mm at 100 dpi
    struct Probe { int x, y; uint8_t r, g, b; };
    const Probe probes[] = {
        {mx + 100 + 50, my + 50 + 50, 255, 0, 0},  // inside the left half: red
        {mx + 100 + 150, my + 50 + 50, 0, 0, 255}, // right half: blue
        {mx + 100 - 5, my + 50 + 50, 255, 255, 255},
        {mx + 300 + 5, my + 50 + 50, 255, 255, 255},
        {mx + 200, my + 50 - 5, 255, 255, 255},
        {mx + 200, my + 150 + 5, 255, 255, 255},
    };
    for (const Probe& p : probes) {
        const uint8_t* px = page.At(p.x, p.y);
        EXPECT_NEAR(px[0], p.r, 8) << p.x << "," << p.y;
        EXPECT_NEAR(px[1], p.g, 8) << p.x << "," << p.y;
        EXPECT_NEAR(px[2], p.b, 8) << p.x << "," << p.y;
    }
}

TEST_F(PrintingTest, MisuseFailsWithoutWritingAJob)
{
    FilePrintBackend backend(dir.string(), setup);
    PrintJob job;
    uint8_t px[4] = {1, 2, 3, 255};
    EXPECT_FALSE(job.StartPage()) << "no job begun";
    ASSERT_TRUE(job.Begin(backend, setup, "job"));
    EXPECT_FALSE(job.DrawImage(px, 1, 1, 0, 0, 10, 10)) << "drawing outside a page";
    EXPECT_FALSE(job.End()) << "a job without pages prints nothing";
    EXPECT_TRUE(backend.Written().empty());

    PrinterSetup broken = setup;
    broken.dpiX = 0;
    EXPECT_FALSE(job.Begin(backend, broken, "job"));
}

// Every refusal of the job says which step refused and with what sizes, so that the dialog can
// name the reason instead of a generic failure; nothing is written.
TEST_F(PrintingTest, EachRefusalNamesItsStepAndSizes)
{
    using Step = PrintFailure::Step;
    uint8_t px[4 * 6] = {};
    PrinterSetup noDots = setup;
    noDots.dpiY = 0;
    PrinterSetup noPaper = setup;
    noPaper.paperWidthMm = 0;
    struct Case {
        const char* what;
        std::function<void(PrintJob&, FilePrintBackend&)> run;
        Step step;
        std::array<int, 4> sizes;
    } cases[] = {
        {"a page without a job", [](PrintJob& j, FilePrintBackend&) { j.StartPage(); }, Step::NoPage, {}},
        {"a second page while one is open",
         [&](PrintJob& j, FilePrintBackend& b) { j.Begin(b, setup, "t"), j.StartPage(), j.StartPage(); }, Step::NoPage, {}},
        {"drawing outside a page",
         [&](PrintJob& j, FilePrintBackend& b) { j.Begin(b, setup, "t"), j.DrawImage(px, 3, 2, 0, 0, 30, 20); },
         Step::NoPage, {}},
        {"ending a page that was not begun", [&](PrintJob& j, FilePrintBackend& b) { j.Begin(b, setup, "t"), j.EndPage(); },
         Step::NoPage, {}},
        {"a job without pages", [&](PrintJob& j, FilePrintBackend& b) { j.Begin(b, setup, "t"), j.End(); }, Step::NoPage, {}},
        {"no picture",
         [&](PrintJob& j, FilePrintBackend& b) { j.Begin(b, setup, "t"), j.StartPage(), j.DrawImage(nullptr, 3, 2, 0, 0, 30, 20); },
         Step::EmptyPicture, {0, 0}},
        {"a picture of no rows",
         [&](PrintJob& j, FilePrintBackend& b) { j.Begin(b, setup, "t"), j.StartPage(), j.DrawImage(px, 6, 0, 0, 0, 30, 20); },
         Step::EmptyPicture, {6, 0}},
        {"a box of no width",
         [&](PrintJob& j, FilePrintBackend& b) { j.Begin(b, setup, "t"), j.StartPage(), j.DrawImage(px, 3, 2, 40, 0, 40, 20); },
         Step::EmptyBox, {0, 20}},
        {"a box of no height",
         [&](PrintJob& j, FilePrintBackend& b) { j.Begin(b, setup, "t"), j.StartPage(), j.DrawImage(px, 3, 2, 0, 7, 30, 7); },
         Step::EmptyBox, {30, 0}},
        {"no dots down", [&](PrintJob& j, FilePrintBackend& b) { j.Begin(b, noDots, "t"); }, Step::Setup, {210, 297, 100, 0}},
        {"no paper", [&](PrintJob& j, FilePrintBackend& b) { j.Begin(b, noPaper, "t"); }, Step::Setup, {0, 297, 100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FilePrintBackend backend(dir.string(), setup);
        PrintJob job;
        c.run(job, backend);
        // The first refusal is the reason, whatever follows it: the job prints nothing after it.
        job.StartPage();
        job.DrawImage(px, 3, 2, 0, 0, 30, 20);
        EXPECT_FALSE(job.End());
        const PrintFailure& f = job.Failure();
        EXPECT_EQ(int(f.step), int(c.step));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(f.sizes[i], c.sizes[size_t(i)]) << i;
        if (c.step == Step::Setup) {
            EXPECT_EQ(f.path, "TestPrinter");
        }
        EXPECT_TRUE(backend.Written().empty());
    }
}

TEST_F(PrintingTest, FileBackendKnowsOnlyItsPrinter)
{
    FilePrintBackend backend(dir.string(), setup);
    PrinterSetup got;
    EXPECT_FALSE(backend.QueryPrinter("Other", got));
    ASSERT_TRUE(backend.QueryPrinter("TestPrinter", got));
    EXPECT_EQ(got.PhysicalWidthPx(), 827);
    EXPECT_EQ(got.PhysicalHeightPx(), 1169);
}

// What a reader takes out of the PDF is the picture, byte for byte: a real photo and noise on one
// page, each in the pieces its rows fall into, read back by poppler; the title in any script.
TEST_F(PrintingTest, APicturesPixelsComeBackExactlyFromThePdf)
{
    const Picture photo = Photo("/usr/share/backgrounds/mate/nature/Storm.jpg", 901, 613);
    ASSERT_EQ(photo.width, 901) << "ImageMagick could not read the photo";
    const Picture noise = Noise(333, 791); // 262 rows a piece: three whole pieces and a short one
    FilePrintBackend backend(dir.string(), setup);
    PrintJob job;
    const std::string title = "Blätter — Ηλιοβασίλεμα";
    ASSERT_TRUE(job.Begin(backend, setup, title));
    ASSERT_TRUE(job.StartPage());
    ASSERT_TRUE(job.DrawImage(photo.bgrx.data(), photo.width, photo.height, 0, 0, photo.width, photo.height));
    ASSERT_TRUE(job.DrawImage(noise.bgrx.data(), noise.width, noise.height, 0, 650, noise.width, 650 + noise.height));
    ASSERT_TRUE(job.EndPage());
    ASSERT_TRUE(job.End());
    ASSERT_EQ(backend.Written().size(), 1u);
    const std::string pdf = backend.Written()[0];

    EXPECT_NE(RunCommand("pdfinfo " + Quote(pdf)).find("Title:           " + title + "\n"), std::string::npos)
        << RunCommand("pdfinfo " + Quote(pdf));
    const std::string base = (dir / "picture").string();
    RunCommand("pdfimages -png " + Quote(pdf) + " " + Quote(base));
    const Picture* drawn[] = {&photo, &noise};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "photo" : "noise");
        const std::string png = base + "-00" + std::to_string(i) + ".png";
        const std::string size = RunCommand("identify -format '%w %h' " + Quote(png));
        EXPECT_EQ(size, std::to_string(drawn[i]->width) + " " + std::to_string(drawn[i]->height));
        const std::string rgb = RunCommand("convert " + Quote(png) + " -depth 8 rgb:-");
        ASSERT_EQ(rgb.size(), drawn[i]->rgb.size());
        EXPECT_TRUE(std::equal(rgb.begin(), rgb.end(), drawn[i]->rgb.begin(),
                               [](char a, uint8_t b) { return uint8_t(a) == b; }));
    }
}

// A picture's stream is one zlib stream however many threads made its pieces: zlib's own
// inflater reads it back whole (its check sum included), and the bytes are those of a fresh
// zlib stream per piece (a thread goes from piece to piece with one stream).
TEST_F(PrintingTest, PiecesJoinIntoOneStreamWhateverTheThreads)
{
    std::vector<uint8_t> flatRgb(size_t(2000) * 900 * 3);
    for (size_t i = 0; i < flatRgb.size(); ++i)
        flatRgb[i] = uint8_t((i / 3 / 2000) & 0xF0); // bands, long runs across pieces
    const Picture cases[] = {Noise(1, 1), Noise(1000, 700), FromRgb(2000, 900, flatRgb), Noise(70000, 2)};
    for (const Picture& p : cases) {
        SCOPED_TRACE(std::to_string(p.width) + " x " + std::to_string(p.height));
        std::string first;
        for (int helpers : {1, 2, 3, 8}) {
            const std::string z = DeflatePictureRgb(p.bgrx.data(), p.width, p.height, helpers);
            ASSERT_FALSE(z.empty());
            std::vector<uint8_t> back(p.rgb.size() + 1);
            uLongf length = uLongf(back.size());
            ASSERT_EQ(uncompress(back.data(), &length, reinterpret_cast<const Bytef*>(z.data()), uLong(z.size())), Z_OK)
                << helpers << " threads";
            back.resize(length);
            EXPECT_EQ(back, p.rgb) << helpers << " threads";
            if (first.empty()) {
                first = z;
                EXPECT_TRUE(z == FreshStreamPieces(p)) << "not the bytes of a fresh stream per piece";
            }
            EXPECT_EQ(z, first) << helpers << " threads";
        }
    }
}

// A disk that fills while the picture is written fails the print as the temporary file's, with
// the system's error, removes that file and hands nothing to the printer.
TEST_F(PrintingTest, AFullDiskFailsThePrintAndLeavesNoFile)
{
    const Picture noise = Noise(400, 400);
    FilePrintBackend backend(dir.string(), setup);
    PrintJob job;
    ASSERT_TRUE(job.Begin(backend, setup, "full"));
    ASSERT_TRUE(job.StartPage());
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool drawn = job.DrawImage(noise.bgrx.data(), noise.width, noise.height, 0, 0, 400, 400);
    const bool ended = job.End();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, handler);
    EXPECT_FALSE(drawn);
    EXPECT_FALSE(ended);
    const PrintFailure& f = job.Failure();
    EXPECT_EQ(int(f.step), int(PrintFailure::Step::TempFile));
    EXPECT_EQ(f.error, EFBIG);
    ASSERT_FALSE(f.path.empty());
    EXPECT_FALSE(std::filesystem::exists(f.path)) << f.path;
    EXPECT_TRUE(backend.Written().empty());
}
