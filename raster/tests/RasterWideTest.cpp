// The 16-bit PNG and TIFF writers, read back by libpng and libtiff themselves: every sample as it
// was given (values an 8-bit writer cannot hold), at odd sizes, with and without alpha; and the
// sample depth of stored files as the libraries' own writers made them.
#include "raster/RasterWide.h"
#include "raster/RasterStream.h"
#include "raster/tests/RasterTestUtil.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace rasterwidetest {

std::string Output(const std::string& command)
{
    std::string out;
    // A null pipe leaves `out` empty, so a command that could not start reads as having printed
    // nothing.
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        // Reads in 256-byte chunks until `fread` returns 0 at the end of the command's output.
        while (size_t n = std::fread(buffer, 1, sizeof buffer, p))
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// What a library read back: zero width and an empty `v` mark a failed read, though `depth` alone
// may still be set when `LibtiffRead` turns down the layout.
struct Decoded {
    int width = 0, height = 0, channels = 0, depth = 0;
    std::vector<uint16_t> v; // as stored: R, G, B (, A)
};

Decoded LibpngRead(const std::string& path)
{
    Decoded d;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return d;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng jumps back here on any read error; the structures and file are released and an empty
    // `Decoded` comes back, so the test's depth assertion fails.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return Decoded{};
    }
    png_init_io(png, f);
    png_read_info(png, info);
    d.width = int(png_get_image_width(png, info));
    d.height = int(png_get_image_height(png, info));
    d.channels = png_get_channels(png, info);
    d.depth = png_get_bit_depth(png, info);
    std::vector<uint8_t> row(png_get_rowbytes(png, info));
    for (int y = 0; y < d.height; ++y) {
        png_read_row(png, row.data(), nullptr);
        // At depth 16 each sample is two bytes, high byte first as PNG stores it: bytes 0x12, 0x34
        // give 0x1234.
        for (int i = 0; i < d.width * d.channels; ++i)
            d.v.push_back(d.depth == 16 ? uint16_t(row[size_t(i) * 2] << 8 | row[size_t(i) * 2 + 1]) : row[size_t(i)]);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return d;
}

Decoded LibtiffRead(const std::string& path)
{
    Decoded d;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return d;
    uint32_t w = 0, h = 0;
    uint16_t spp = 0, bps = 0, planar = 0, photometric = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // Only 16-bit interleaved RGB is unpacked; anything else returns with just its bit depth, so
    // the failing assertion shows what was stored.
    if (bps != 16 || planar != PLANARCONFIG_CONTIG || photometric != PHOTOMETRIC_RGB) {
        TIFFClose(tif);
        d.depth = bps;
        return d;
    }
    d.width = int(w), d.height = int(h), d.channels = spp, d.depth = bps;
    // A scanline's byte count halved is its count of 16-bit samples; only the first `w * spp` of
    // each are kept.
    std::vector<uint16_t> row(size_t(TIFFScanlineSize(tif)) / 2);
    for (uint32_t y = 0; y < h; ++y) {
        // A failed scanline discards everything read so far.
        if (TIFFReadScanline(tif, row.data(), y, 0) < 0) {
            TIFFClose(tif);
            return Decoded{};
        }
        d.v.insert(d.v.end(), row.begin(), row.begin() + std::ptrdiff_t(w * spp));
    }
    TIFFClose(tif);
    return d;
}

// R, G, B, A a pixel; values whose low bytes differ from their high ones (no 8-bit level x 257),
// and opaque or not as asked.
std::vector<uint16_t> Picture(int w, int h, bool translucent)
{
    // Always four samples a pixel; with no alpha the test compares only the first three of each.
    std::vector<uint16_t> p(size_t(w) * size_t(h) * 4);
    uint32_t seed = 12345;
    for (size_t i = 0; i < p.size(); ++i) {
        // A fixed seed makes every run give the same picture; the sample is the high half of each
        // step.
        seed = seed * 1664525u + 1013904223u;
        uint16_t v = uint16_t(seed >> 16);
        // Multiples of 257 are exactly the values whose two bytes are equal (0x4141 = 65 * 257);
        // flipping the low bit makes them differ, so a writer keeping only 8 bits cannot pass.
        if (v % 257 == 0)
            v ^= 1;
        p[i] = (i % 4 == 3 && !translucent) ? 0xFFFF : v;
    }
    // The first pixel holds the lowest and highest values and 1.
    p[0] = 0, p[1] = 0xFFFF, p[2] = 0x0001; // the ends
    return p;
}

struct WideCase {
    const char* name;
    bool tiff;
    int width, height;
    bool alpha;
};

class RasterWide : public testing::TestWithParam<WideCase> {};

TEST_P(RasterWide, TheLibraryReadsBackEverySampleWeGave)
{
    const WideCase c = GetParam();
    rastertest::TempFolder dir;
    const std::vector<uint16_t> given = Picture(c.width, c.height, c.alpha);
    const std::string path = dir / (std::string(c.name) + (c.tiff ? ".tif" : ".png"));
    {
        CRasterMemStream stream;
        ASSERT_TRUE(stream.Open());
        ASSERT_TRUE(c.tiff ? EncodeTiff16(given.data(), c.width, c.height, c.alpha, &stream)
                           : EncodePng16(given.data(), c.width, c.height, c.alpha, &stream));
        int64_t size = 0;
        const uint8_t* block = stream.Block(size);
        ASSERT_TRUE(block && size > 0);
        rastertest::WriteFile(path, std::vector<uint8_t>(block, block + size));
    }
    const Decoded d = c.tiff ? LibtiffRead(path) : LibpngRead(path);
    // Depth is checked first, as a failed read leaves it at 0.
    ASSERT_EQ(d.depth, 16);
    ASSERT_EQ(d.width, c.width);
    ASSERT_EQ(d.height, c.height);
    ASSERT_EQ(d.channels, c.alpha ? 4 : 3);
    // `wrong++ == 0` is true only at the first mismatch, so `first` keeps that pixel while `wrong`
    // counts every one.
    size_t wrong = 0, first = SIZE_MAX;
    for (size_t p = 0; p < size_t(c.width) * size_t(c.height); ++p)
        for (int k = 0; k < d.channels; ++k)
            if (d.v[p * size_t(d.channels) + size_t(k)] != given[p * 4 + size_t(k)] && wrong++ == 0)
                first = p;
    EXPECT_EQ(wrong, 0u) << "first at pixel " << first;

    // ImageMagick, a reader of its own, sees the same depth.
    EXPECT_EQ(Output("identify -format %z '" + path + "'"), "16");

    // And the depth probe the save asks reads it from the stored bytes.
    CRasterFileStream file;
    // The file is reopened from disk, so the probe sees only the bytes written there.
    ASSERT_TRUE(file.Open(path.c_str(), "rb"));
    EXPECT_EQ(StoredSampleBits(&file), 16);
}

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const WideCase& c, std::ostream* os)
{
    *os << c.name;
}

// Odd sizes make rows that fill no whole word; 1x1 and 613x3 try the smallest page and a long row.
INSTANTIATE_TEST_SUITE_P(Writers, RasterWide,
                         testing::Values(WideCase{"PngOpaque", false, 37, 23, false},
                                         WideCase{"PngAlpha", false, 19, 41, true},
                                         WideCase{"PngOnePixel", false, 1, 1, false},
                                         WideCase{"TiffOpaque", true, 37, 23, false},
                                         WideCase{"TiffAlpha", true, 19, 41, true},
                                         WideCase{"TiffWide", true, 613, 3, false}),
                         [](const testing::TestParamInfo<WideCase>& info) { return info.param.name; });

TEST(RasterWideProbe, ReadsTheDepthTheLibrariesWrote)
{
    rastertest::TempFolder dir;
    // Made by ImageMagick: 8- and 16-bit PNG and TIFF, and a file that is neither.
    const struct {
        const char* file;
        const char* options;
        const char* format;
        int bits;
    } cases[] = {{"a8.png", "-depth 8", "PNG24:", 8}, {"a16.png", "-depth 16", "PNG48:", 16},
                 {"a8.tif", "-depth 8", "", 8}, {"a16.tif", "-depth 16", "", 16}, {"a.bmp", "", "", 0}};
    for (const auto& c : cases) {
        const std::string path = dir / c.file;
        // A failed conversion stops the test, naming the file.
        ASSERT_EQ(rastertest::Shell(std::string(rastertest::kConvert) + " -size 7x5 gradient:red-blue " + c.options +
                                    " " + c.format + path), 0) << c.file;
        CRasterFileStream file;
        ASSERT_TRUE(file.Open(path.c_str(), "rb")) << c.file;
        EXPECT_EQ(StoredSampleBits(&file), c.bits) << c.file;
    }
}

} // namespace rasterwidetest
