// The row readers of thumbnails (DecodeTiffRows, DecodePngRows) against the libraries' own whole
// decode of the same file: every pixel, for every layout a file can have (strips of any height,
// tiles, planes, bit depths, orientations), and against our own whole decode, which the
// thumbnails must match.
#include "raster/Raster.h"
#include "raster/RasterPNG.h"
#include "raster/RasterStream.h"
#include "raster/RasterTIF.h"
#include "raster/TiffSamples.h"
#include "raster/tests/LibraryDecode.h"
#include "raster/tests/RasterTestUtil.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace rastertest;
using librarydecode::Picture;

namespace {

// Collects what a row reader hands over, counting how often each pixel came.
class CollectingSink : public RasterRowSink {
public:
    explicit CollectingSink(std::function<bool(uint32_t)> wantRow = nullptr, std::function<bool(uint32_t)> wantColumn = nullptr)
        : m_wantRow(std::move(wantRow)), m_wantColumn(std::move(wantColumn))
    {
    }
    bool Begin(uint32_t width, uint32_t height) override
    {
        picture.width = width, picture.height = height;
        picture.bgra.assign(size_t(width) * height * 4, 0);
        hits.assign(size_t(width) * height, 0);
        ++begins;
        return true;
    }
    void Row(uint32_t y, uint32_t x0, uint32_t dx, const uint8_t* bgra, uint32_t count) override
    {
        for (uint32_t i = 0; i < count; ++i)
            Put(x0 + i * dx, y, bgra + size_t(i) * 4);
    }
    void Column(uint32_t x, uint32_t y0, const uint8_t* bgra, uint32_t count) override
    {
        for (uint32_t i = 0; i < count; ++i)
            Put(x, y0 + i, bgra + size_t(i) * 4);
    }
    bool WantsRow(uint32_t y) const override { return !m_wantRow || m_wantRow(y); }
    bool WantsColumn(uint32_t x) const override { return !m_wantColumn || m_wantColumn(x); }

    Picture picture;
    std::vector<int> hits;
    int begins = 0;
    bool outside = false;

private:
    void Put(uint32_t x, uint32_t y, const uint8_t* p)
    {
        if (x >= picture.width || y >= picture.height) {
            outside = true;
            return;
        }
        std::memcpy(picture.At(x, y), p, 4);
        ++hits[size_t(y) * picture.width + x];
    }
    std::function<bool(uint32_t)> m_wantRow, m_wantColumn;
};

::testing::AssertionResult SamePixels(const Picture& ours, const Picture& theirs, const std::vector<int>* only = nullptr)
{
    if (ours.width != theirs.width || ours.height != theirs.height)
        return ::testing::AssertionFailure() << "size " << ours.width << "x" << ours.height << " against " << theirs.width
                                             << "x" << theirs.height;
    for (uint32_t y = 0; y < ours.height; ++y)
        for (uint32_t x = 0; x < ours.width; ++x) {
            if (only && !(*only)[size_t(y) * ours.width + x])
                continue;
            const uint8_t *a = ours.At(x, y), *b = theirs.At(x, y);
            if (std::memcmp(a, b, 4) != 0)
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << ": B G R A " << int(a[0]) << " "
                                                     << int(a[1]) << " " << int(a[2]) << " " << int(a[3]) << " against "
                                                     << int(b[0]) << " " << int(b[1]) << " " << int(b[2]) << " " << int(b[3]);
        }
    return ::testing::AssertionSuccess();
}

// Our own whole decode, with the colours ImageFromRaster8 gives it.
Picture WholeDecode(const std::string& path, int format)
{
    Picture out;
    CRaster raster(0);
    if (!DecodeBytes(raster, ReadFile(path), format))
        return out;
    out.width = uint32_t(raster.Width()), out.height = uint32_t(raster.Height());
    out.bgra.resize(size_t(out.width) * out.height * 4);
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < out.width; ++x) {
            const int32_t stored = int32_t(out.height - 1 - y);
            const RGBQUAD c = raster.ReadPixelColour(int32_t(x), stored);
            uint8_t* p = out.At(x, y);
            p[0] = c.rgbBlue, p[1] = c.rgbGreen, p[2] = c.rgbRed;
            if (raster.alpha)
                p[3] = raster.GetAlphaValue(int32_t(x), stored);
            else if (raster.PaletteCount() && raster.paletteAlphaOn)
                p[3] = c.rgbReserved;
            else if (raster.PaletteCount() && raster.transparentIndex >= 0)
                p[3] = raster.ReadPixelIndex(int32_t(x), stored) == raster.transparentIndex ? 0 : 255;
            else
                p[3] = 255;
        }
    return out;
}

// ---- TIFF ---------------------------------------------------------------------------------

// A page written with libtiff itself, every sample from one function of place and sample.
struct TiffLayout {
    std::string what;
    uint16_t samples = 3, bits = 8, photometric = PHOTOMETRIC_RGB;
    uint16_t planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE, orientation = ORIENTATION_TOPLEFT;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint32_t rowsPerStrip = 0; // 0: the whole page in one strip
    uint32_t tile = 0;         // a side of square tiles, 0: strips
    std::vector<uint16_t> extra = {};
    uint16_t predictor = 0;
    bool libtiffReads = true;  // false: libtiff's RGBA reader reads it otherwise than the program
    uint32_t width = 37, height = 29;
    bool bigEndian = false;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    // Where integer samples come from when not from Mixed (a real photo's).
    std::function<uint32_t(uint32_t x, uint32_t y, uint16_t sample)> source = nullptr;
};

uint32_t Mixed(uint32_t x, uint32_t y, uint16_t sample)
{
    const uint32_t h = (x * 2654435761u) ^ (y * 40503u) ^ (sample * 97u) ^ ((x + y) * 131u);
    return (h >> 7) ^ (h << 3);
}

// Varied samples: a little of everything each sample size can hold.
uint32_t SampleValue(const TiffLayout& s, uint32_t x, uint32_t y, uint16_t sample)
{
    const uint32_t v = s.source ? s.source(x, y, sample) : Mixed(x, y, sample);
    return s.bits >= 32 ? v : v & ((1u << s.bits) - 1);
}

// Floating point samples: mostly inside 0 to 1, some outside and some NaN.
double FloatValue(uint32_t x, uint32_t y, uint16_t sample)
{
    const uint32_t v = Mixed(x, y, sample) & 0xFFFF;
    if (v % 97 == 0)
        return std::nan("");
    return double(v) / 60000.0 - 0.05;
}

uint16_t ToHalf(double v)
{
    if (std::isnan(v))
        return 0x7E00;
    const uint16_t sign = v < 0 ? 0x8000 : 0;
    v = std::fabs(v);
    if (v < std::ldexp(1.0, -14))
        return uint16_t(sign | uint16_t(std::lround(v / std::ldexp(1.0, -24))));
    int e = 0;
    const double m = std::frexp(v, &e); // v = m * 2^e, m in [0.5, 1)
    return uint16_t(sign | uint16_t((e + 14) << 10) | uint16_t(std::lround((m * 2 - 1) * 1024) & 1023));
}

void PutSample(const TiffLayout& s, uint8_t* row, uint64_t index, uint32_t x, uint32_t y, uint16_t sample)
{
    if (s.sampleFormat == SAMPLEFORMAT_IEEEFP) {
        const double v = FloatValue(x, y, sample);
        if (s.bits == 16) {
            const uint16_t h = ToHalf(v);
            std::memcpy(row + index * 2, &h, 2);
        } else if (s.bits == 32) {
            const float f = float(v);
            std::memcpy(row + index * 4, &f, 4);
        } else {
            std::memcpy(row + index * 8, &v, 8);
        }
        return;
    }
    const uint32_t v = SampleValue(s, x, y, sample);
    switch (s.bits) {
    case 8: row[index] = uint8_t(v); break;
    case 16: {
        const uint16_t w = uint16_t(v);
        std::memcpy(row + index * 2, &w, 2);
        break;
    }
    case 32: std::memcpy(row + index * 4, &v, 4); break;
    default: {
        // Packed, most significant bit first, across bytes where the size (12 bits) asks.
        uint64_t bit = index * s.bits;
        for (int b = s.bits - 1; b >= 0; --b, ++bit)
            if ((v >> b) & 1)
                row[bit >> 3] = uint8_t(row[bit >> 3] | (0x80 >> (bit & 7)));
        break;
    }
    }
}

bool WriteTiff(const std::string& path, const TiffLayout& s)
{
    TIFF* tif = TIFFOpen(path.c_str(), s.bigEndian ? "wb" : "wl");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_FILLORDER, s.fillOrder);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, s.orientation);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, s.sampleFormat);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    if (s.predictor)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, s.predictor);
    if (!s.extra.empty())
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(s.extra.size()), s.extra.data());
    if (s.photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, uint16_t(s.compression == COMPRESSION_JPEG ? 2 : 1),
                     uint16_t(s.compression == COMPRESSION_JPEG ? 2 : 1));
        if (s.compression == COMPRESSION_JPEG)
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB); // we hand RGB over
    }
    if (s.photometric == PHOTOMETRIC_PALETTE) {
        const size_t n = size_t(1) << s.bits;
        std::vector<uint16_t> r(n), g(n), b(n);
        for (size_t i = 0; i < n; ++i) {
            // Whole levels times 257, which every reading of a 16-bit map agrees on.
            r[i] = uint16_t((i * 37 % 256) * 257), g[i] = uint16_t((i * 91 % 256) * 257), b[i] = uint16_t((255 - i % 256) * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    const bool separate = s.planar == PLANARCONFIG_SEPARATE;
    const uint16_t planes = separate ? s.samples : 1, perPixel = separate ? 1 : s.samples;
    bool ok = true;
    if (s.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tile);
        const tmsize_t rowBytes = TIFFTileRowSize(tif);
        std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
        for (uint16_t p = 0; p < planes; ++p)
            for (uint32_t top = 0; top < s.height; top += s.tile)
                for (uint32_t left = 0; left < s.width; left += s.tile) {
                    std::fill(tile.begin(), tile.end(), 0);
                    for (uint32_t r = 0; r < s.tile && top + r < s.height; ++r)
                        for (uint32_t c = 0; c < s.tile && left + c < s.width; ++c)
                            for (uint16_t k = 0; k < perPixel; ++k)
                                PutSample(s, tile.data() + size_t(r) * size_t(rowBytes), uint64_t(c) * perPixel + k, left + c,
                                          top + r, uint16_t(separate ? p : k));
                    ok = ok && TIFFWriteTile(tif, tile.data(), left, top, 0, p) >= 0;
                }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip ? s.rowsPerStrip : s.height);
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)) + 16);
        for (uint16_t p = 0; p < planes; ++p)
            for (uint32_t y = 0; y < s.height; ++y) {
                std::fill(row.begin(), row.end(), 0);
                for (uint32_t x = 0; x < s.width; ++x)
                    for (uint16_t k = 0; k < perPixel; ++k)
                        PutSample(s, row.data(), uint64_t(x) * perPixel + k, x, y, uint16_t(separate ? p : k));
                ok = ok && TIFFWriteScanline(tif, row.data(), y, p) >= 0;
            }
    }
    TIFFClose(tif);
    return ok;
}

// Where the pixel at stored row r, column c lands for a TIFF orientation: the tag's own meaning
// (rows and columns swap for 5 to 8).
void Place(uint16_t orientation, uint32_t width, uint32_t length, uint32_t c, uint32_t r, uint32_t& x, uint32_t& y)
{
    switch (orientation) {
    case 2: x = width - 1 - c, y = r; break;
    case 3: x = width - 1 - c, y = length - 1 - r; break;
    case 4: x = c, y = length - 1 - r; break;
    case 5: x = r, y = c; break;
    case 6: x = length - 1 - r, y = c; break;
    case 7: x = length - 1 - r, y = width - 1 - c; break;
    case 8: x = r, y = width - 1 - c; break;
    default: x = c, y = r; break;
    }
}

// The stored picture, row 0 first, as a model per pixel turned into the program's picture by the
// tag's meaning, whichever reader reads the kind (libtiff's RGBA reader alone would mirror or
// flip 5 to 8 as 1 to 4 instead of turning them).
Picture Oriented(const Picture& stored, uint16_t orientation)
{
    Picture out;
    const bool turned = orientation >= 5;
    out.width = turned ? stored.height : stored.width;
    out.height = turned ? stored.width : stored.height;
    out.bgra.resize(stored.bgra.size());
    for (uint32_t r = 0; r < stored.height; ++r)
        for (uint32_t c = 0; c < stored.width; ++c) {
            uint32_t x, y;
            Place(orientation, stored.width, stored.height, c, r, x, y);
            std::memcpy(out.At(x, y), stored.At(c, r), 4);
        }
    return out;
}

// Kinds the RGBA reader does not read the program's way, modelled from the samples written:
// 16-bit grey with alpha and 16-bit palettes by their high bytes, floating point from 0 to 1
// rounded, 32-bit samples by their high byte, 16-bit CMYK by the 8-bit CMYK formula.
Picture ModelStored(const TiffLayout& s)
{
    Picture out;
    out.width = s.width, out.height = s.height;
    out.bgra.resize(size_t(s.width) * s.height * 4);
    auto level = [&](uint32_t x, uint32_t y, uint16_t k) -> uint8_t {
        if (s.sampleFormat == SAMPLEFORMAT_IEEEFP) {
            double v = FloatValue(x, y, k);
            if (s.bits == 16) { // what the half holds
                const uint16_t h = ToHalf(v);
                const int e = (h >> 10) & 31, f = h & 1023;
                v = std::isnan(v) ? v : (h & 0x8000 ? -1 : 1) * (e ? std::ldexp(f + 1024, e - 25) : std::ldexp(f, -24));
            } else if (s.bits == 32) {
                v = float(v);
            }
            return !(v > 0) ? 0 : v >= 1 ? 255 : uint8_t(v * 255 + 0.5);
        }
        const uint32_t v = SampleValue(s, x, y, k);
        if (s.bits != 32 && s.bits != 16 && s.bits > 8) {
            // Other sizes (12-bit scans): the nearest level of the sample's range.
            const double top = double((1u << s.bits) - 1);
            return uint8_t(std::lround(v * 255.0 / top));
        }
        return uint8_t(s.bits == 32 ? v >> 24 : s.bits == 16 ? v >> 8 : v);
    };
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x) {
            uint8_t* p = out.At(x, y);
            p[3] = 255;
            if (s.photometric == PHOTOMETRIC_SEPARATED) {
                const unsigned k = 255 - level(x, y, 3);
                p[0] = uint8_t(k * (255 - level(x, y, 2)) / 255);
                p[1] = uint8_t(k * (255 - level(x, y, 1)) / 255);
                p[2] = uint8_t(k * (255 - level(x, y, 0)) / 255);
            } else if (s.photometric == PHOTOMETRIC_PALETTE) {
                const uint32_t i = level(x, y, 0);
                p[0] = uint8_t(255 - i % 256), p[1] = uint8_t(i * 91 % 256), p[2] = uint8_t(i * 37 % 256);
            } else if (s.photometric == PHOTOMETRIC_RGB) {
                p[0] = level(x, y, 2), p[1] = level(x, y, 1), p[2] = level(x, y, 0);
                if (s.samples == 4)
                    p[3] = level(x, y, 3);
            } else {
                const uint8_t v = level(x, y, 0);
                p[0] = p[1] = p[2] = s.photometric == PHOTOMETRIC_MINISWHITE ? uint8_t(255 - v) : v;
                if (s.samples == 2)
                    p[3] = level(x, y, 1);
            }
        }
    return out;
}

// Sets where the row reader starts streaming pieces itself, for one scope.
class StreamAbove {
public:
    explicit StreamAbove(uint64_t bytes) : m_was(TiffStreamedPieceBytes.exchange(bytes)) {}
    ~StreamAbove() { TiffStreamedPieceBytes = m_was; }

private:
    uint64_t m_was;
};

CollectingSink DecodeRows(const std::string& path, std::function<bool(uint32_t)> wantRow = nullptr,
                          std::function<bool(uint32_t)> wantColumn = nullptr, bool* ok = nullptr)
{
    CollectingSink sink(std::move(wantRow), std::move(wantColumn));
    CRasterFileStream stream;
    const bool decoded = stream.Open(path.c_str(), "rb") && DecodeTiffRows(&stream, sink);
    if (ok)
        *ok = decoded;
    return sink;
}

} // namespace

// Every layout of a page comes out of the row reader as libtiff (or, for the kinds the program
// reads itself, the model of the program's reading) gives it, and as our whole decode gives it:
// every pixel exactly once, strips of one row to the whole page, tiles cut at the edges,
// separate planes, all eight orientations.
TEST(TiffRows, EveryLayoutComesAsTheLibraryDecodesIt)
{
    std::vector<TiffLayout> cases = {
        {"rgb, one strip", 3, 8},
        {"rgb, deflate strips of 5 rows with a predictor", 3, 8, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, 1, SAMPLEFORMAT_UINT, 5, 0, {}, 2},
        {"rgb, lzw strips of one row", 3, 8, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 1, SAMPLEFORMAT_UINT, 1},
        {"rgb 16-bit", 3, 16},
        {"rgba, unassociated", 4, 8, PHOTOMETRIC_RGB, 1, 1, 1, 1, 0, 0, {EXTRASAMPLE_UNASSALPHA}},
        {"rgba, associated, 16-bit", 4, 16, PHOTOMETRIC_RGB, 1, 1, 1, 1, 0, 0, {EXTRASAMPLE_ASSOCALPHA}},
        {"rgb and a fourth sample without extra-sample tag", 4, 8},
        {"rgb and an unspecified extra sample", 4, 8, PHOTOMETRIC_RGB, 1, 1, 1, 1, 0, 0, {EXTRASAMPLE_UNSPECIFIED}},
        {"rgb with two extra samples", 5, 8, PHOTOMETRIC_RGB, 1, 1, 1, 1, 0, 0, {EXTRASAMPLE_ASSOCALPHA, EXTRASAMPLE_UNSPECIFIED}},
        {"rgb in planes", 3, 8, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, COMPRESSION_ADOBE_DEFLATE, 1, 1, 7},
        {"rgba 16-bit in planes", 4, 16, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, COMPRESSION_LZW, 1, 1, 0, 0, {EXTRASAMPLE_UNASSALPHA}},
        {"cmyk", 4, 8, PHOTOMETRIC_SEPARATED},
        {"cmyk in planes", 4, 8, PHOTOMETRIC_SEPARATED, PLANARCONFIG_SEPARATE},
        {"cmyk 16-bit", 4, 16, PHOTOMETRIC_SEPARATED, 1, 1, 1, 1, 0, 0, {}, 0, false},
        {"ycbcr in jpeg", 3, 8, PHOTOMETRIC_YCBCR, 1, COMPRESSION_JPEG, 1, 1, 16},
        {"ycbcr, uncompressed", 3, 8, PHOTOMETRIC_YCBCR, 1, COMPRESSION_NONE, 1, 1, 8},
        {"grey", 1, 8, PHOTOMETRIC_MINISBLACK, 1, COMPRESSION_PACKBITS},
        {"grey, min-is-white", 1, 8, PHOTOMETRIC_MINISWHITE},
        {"grey 16-bit", 1, 16, PHOTOMETRIC_MINISBLACK, 1, COMPRESSION_ADOBE_DEFLATE, 1, 1, 0, 0, {}, 2},
        {"grey 4-bit", 1, 4, PHOTOMETRIC_MINISBLACK},
        {"grey 2-bit", 1, 2, PHOTOMETRIC_MINISBLACK, 1, 1, 1, 1, 3},
        {"bilevel, fax", 1, 1, PHOTOMETRIC_MINISWHITE, 1, COMPRESSION_CCITTFAX4},
        {"grey and alpha", 2, 8, PHOTOMETRIC_MINISBLACK, 1, 1, 1, 1, 0, 0, {EXTRASAMPLE_ASSOCALPHA}},
        {"grey and alpha in planes", 2, 8, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_SEPARATE, 1, 1, 1, 0, 0, {EXTRASAMPLE_ASSOCALPHA}},
        {"grey and alpha, 16-bit", 2, 16, PHOTOMETRIC_MINISBLACK, 1, 1, 1, 1, 0, 0, {EXTRASAMPLE_UNASSALPHA}, 0, false},
        {"palette", 1, 8, PHOTOMETRIC_PALETTE, 1, COMPRESSION_LZW},
        {"palette 4-bit", 1, 4, PHOTOMETRIC_PALETTE},
        {"palette 1-bit", 1, 1, PHOTOMETRIC_PALETTE},
        {"palette 16-bit", 1, 16, PHOTOMETRIC_PALETTE, 1, 1, 1, 1, 0, 0, {}, 0, false},
        {"float grey", 1, 32, PHOTOMETRIC_MINISBLACK, 1, COMPRESSION_ADOBE_DEFLATE, 1, SAMPLEFORMAT_IEEEFP, 0, 0, {}, 3, false},
        {"half rgba", 4, 16, PHOTOMETRIC_RGB, 1, 1, 1, SAMPLEFORMAT_IEEEFP, 0, 0, {EXTRASAMPLE_UNASSALPHA}, 0, false},
        {"double rgb in planes", 3, 64, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, 1, 1, SAMPLEFORMAT_IEEEFP, 0, 0, {}, 0, false},
        {"32-bit grey and alpha", 2, 32, PHOTOMETRIC_MINISBLACK, 1, 1, 1, 1, 0, 0, {EXTRASAMPLE_ASSOCALPHA}, 0, false},
        {"grey 4-bit, packbits", 1, 4, PHOTOMETRIC_MINISBLACK, 1, COMPRESSION_PACKBITS, 1, 1, 6},
        {"rgba 16-bit, packbits with a predictor", 4, 16, PHOTOMETRIC_RGB, 1, COMPRESSION_PACKBITS, 1, 1, 0, 0, {EXTRASAMPLE_ASSOCALPHA}, 2},
        {"32-bit rgb, lzw with a predictor", 3, 32, PHOTOMETRIC_RGB, 1, COMPRESSION_LZW, 1, 1, 9, 0, {}, 2, false},
        {"half grey, the floating-point predictor", 1, 16, PHOTOMETRIC_MINISBLACK, 1, COMPRESSION_ADOBE_DEFLATE, 1, SAMPLEFORMAT_IEEEFP, 0, 0, {}, 3, false},
        // Levels run the other way: the grey of the wide kinds is turned too.
        {"float grey, min-is-white", 1, 32, PHOTOMETRIC_MINISWHITE, 1, COMPRESSION_LZW, 1, SAMPLEFORMAT_IEEEFP, 0, 0, {}, 0, false},
        {"32-bit grey, min-is-white", 1, 32, PHOTOMETRIC_MINISWHITE, 1, 1, 1, 1, 0, 0, {}, 0, false},
        // 12-bit scans (and other sizes the RGBA reader refuses), packed across bytes.
        {"rgb 12-bit", 3, 12, PHOTOMETRIC_RGB, 1, COMPRESSION_LZW, 1, 1, 4, 0, {}, 0, false},
        {"grey 12-bit, min-is-white", 1, 12, PHOTOMETRIC_MINISWHITE, 1, COMPRESSION_ADOBE_DEFLATE, 1, 1, 0, 0, {}, 0, false},
        {"rgba 12-bit in planes", 4, 12, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, 1, 1, 1, 0, 0, {EXTRASAMPLE_UNASSALPHA}, 0, false},
        {"grey and alpha 10-bit", 2, 10, PHOTOMETRIC_MINISBLACK, 1, 1, 1, 1, 0, 0, {EXTRASAMPLE_ASSOCALPHA}, 0, false},
    };
    // The other byte order and bit order, where the stored bytes need turning. (libtiff writes
    // floating-point predictor data of the other byte order turned twice, so none is made here.)
    auto variant = [](TiffLayout s, const char* what, bool bigEndian, uint16_t fillOrder) {
        s.what += what;
        s.bigEndian = bigEndian;
        s.fillOrder = fillOrder;
        return s;
    };
    auto named = [&](const char* what) {
        return *std::find_if(cases.begin(), cases.end(), [&](const TiffLayout& c) { return c.what == what; });
    };
    for (const char* what : {"rgb 16-bit", "32-bit rgb, lzw with a predictor",
                             "double rgb in planes", "rgba 16-bit, packbits with a predictor"})
        cases.push_back(variant(named(what), ", big-endian", true, FILLORDER_MSB2LSB));
    cases.push_back(variant(named("rgb, deflate strips of 5 rows with a predictor"), ", bits backwards", false, FILLORDER_LSB2MSB));
    cases.push_back(variant(named("grey 4-bit, packbits"), ", bits backwards", false, FILLORDER_LSB2MSB));
    // Tiles cut at the picture's edges, of every family.
    for (const TiffLayout& base : std::vector<TiffLayout>(cases)) {
        if (base.compression == COMPRESSION_CCITTFAX4 || base.bits == 64 || base.photometric == PHOTOMETRIC_YCBCR ||
            (base.photometric == PHOTOMETRIC_SEPARATED && base.bits == 16) ||
            (base.planar == PLANARCONFIG_SEPARATE && !base.libtiffReads))
            continue; // no tiled kind the whole decode reads (it says so), or libtiff writes
        TiffLayout tiled = base;
        tiled.tile = 16;
        tiled.what = base.what + ", in tiles";
        // libtiff's RGBA reader reads uncompressed tiles only from a file mapped whole, which the
        // row reader never does: such pages of the kinds only that reader reads are left to the
        // whole decode.
        if (base.bits == 2 || (base.photometric == PHOTOMETRIC_MINISBLACK && base.planar == PLANARCONFIG_SEPARATE))
            tiled.compression = COMPRESSION_ADOBE_DEFLATE;
        // The RGBA reader misplaces the samples of 16-bit grey tiles and of grey-and-alpha tiles
        // cut at the right edge (it skips bytes by pixels); the program reads those itself.
        if (base.photometric == PHOTOMETRIC_MINISBLACK && base.planar == PLANARCONFIG_CONTIG && (base.bits == 16 || base.samples == 2))
            tiled.libtiffReads = false;
        cases.push_back(tiled);
    }
    TempFolder dir;
    int index = 0;
    for (const TiffLayout& c : cases) {
      // Each piece read by libtiff, and decoded by the row reader itself from the file.
      for (const uint64_t streamAbove : {TiffStreamedPieceBytes.load(), uint64_t(0)}) {
        const StreamAbove streaming(streamAbove);
        for (uint16_t orientation : {1, 2, 3, 4, 5, 6, 7, 8}) {
            // Every kind stored top row first; a few of each family in every orientation.
            if (orientation != 1 && index % 4 != 0)
                continue;
            TiffLayout s = c;
            s.orientation = orientation;
            SCOPED_TRACE(c.what + ", orientation " + std::to_string(orientation) + (streamAbove ? "" : ", streamed"));
            const std::string path = dir / "page.tif";
            ASSERT_TRUE(WriteTiff(path, s));
            const Picture expected = Oriented(c.libtiffReads ? librarydecode::LibtiffRgba(path, librarydecode::kStoredOrder) : ModelStored(s), orientation);
            ASSERT_GT(expected.width, 0u) << "libtiff read it";
            bool ok = false;
            CollectingSink rows = DecodeRows(path, nullptr, nullptr, &ok);
            ASSERT_TRUE(ok);
            EXPECT_EQ(rows.begins, 1);
            EXPECT_FALSE(rows.outside);
            EXPECT_TRUE(std::all_of(rows.hits.begin(), rows.hits.end(), [](int n) { return n == 1; })) << "every pixel once";
            EXPECT_TRUE(SamePixels(rows.picture, expected));
            EXPECT_TRUE(SamePixels(rows.picture, WholeDecode(path, RasterFormatTIF))) << "as our whole decode";
        }
      }
      ++index;
    }
}

// A sink that keeps a few rows and columns gets those right, and a strip or tile with none of
// them is not even read: a damaged strip the sink does not want does not fail the decode.
TEST(TiffRows, RowsTheSinkLeavesOutAreSkipped)
{
    TempFolder dir;
    struct Case { const char* what; TiffLayout layout; };
    const Case cases[] = {
        {"strips", {"", 3, 8, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, 1, 1, 4}},
        {"tiles", {"", 3, 16, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 1, 1, 0, 16}},
        {"turned strips", {"", 1, 8, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, 6, 1, 4}},
        {"bands of the rgba reader", {"", 1, 2, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, 4, 1, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TiffLayout s = c.layout;
        s.width = 40, s.height = 64;
        const std::string path = dir / "page.tif";
        ASSERT_TRUE(WriteTiff(path, s));
        const Picture whole = WholeDecode(path, RasterFormatTIF);
        ASSERT_GT(whole.width, 0u);
        auto wantRow = [](uint32_t y) { return y >= 16 && y < 32 && y % 3 == 0; };
        auto wantColumn = [](uint32_t x) { return x % 5 == 1; };
        bool ok = false;
        CollectingSink rows = DecodeRows(path, wantRow, wantColumn, &ok);
        ASSERT_TRUE(ok);
        // The pixels of every wanted row (or, turned, column) are there and right.
        std::vector<int> wanted(size_t(whole.width) * whole.height, 0);
        const bool turned = s.orientation >= 5;
        for (uint32_t y = 0; y < whole.height; ++y)
            for (uint32_t x = 0; x < whole.width; ++x)
                wanted[size_t(y) * whole.width + x] = turned ? wantColumn(x) : wantRow(y);
        EXPECT_TRUE(SamePixels(rows.picture, whole, &wanted));
        for (size_t i = 0; i < wanted.size(); ++i) {
            if (wanted[i]) {
                ASSERT_GT(rows.hits[i], 0) << "pixel " << i;
            }
        }

        // Break the compressed data of the first band (rows 0 to 15): the sink wants none of it.
        if (turned || s.compression == COMPRESSION_NONE)
            continue;
        std::vector<uint8_t> bytes = ReadFile(path);
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        const uint64_t offset = TIFFGetStrileOffset(tif, 0);
        const uint64_t length = TIFFGetStrileByteCount(tif, 0);
        TIFFClose(tif);
        for (uint64_t i = offset; i < offset + length; ++i)
            bytes[size_t(i)] = 0xFF;
        WriteFile(path, bytes);
        CollectingSink skipped = DecodeRows(path, wantRow, wantColumn, &ok);
        EXPECT_TRUE(ok) << "the broken first band was never read";
        EXPECT_TRUE(SamePixels(skipped.picture, whole, &wanted));
        DecodeRows(path, nullptr, nullptr, &ok);
        EXPECT_FALSE(ok) << "a reader of every row meets the damage";
    }
}

// A real camera photo (Olympus E-M1, 4:4:4, imaging/tests/data/photos) written by ImageMagick
// in every colour rule the row reader has a kernel for comes out as libtiff's RGBA reader
// decodes the same file: 8- and 16-bit RGB, grey, palette, CMYK, planes, alpha, tiles,
// JPEG-compressed YCbCr, from pieces libtiff reads and pieces the row reader streams itself.
TEST(TiffRows, RealPhotoInEveryColourRuleComesAsLibtiffReadsIt)
{
    const std::string photo = std::string(ZENDRA_SOURCE_DIR) + "/imaging/tests/data/photos/Kite.jpg";
    ASSERT_TRUE(std::filesystem::exists(photo));
    // A soft ramp of alpha over the photo, so that every alpha value differs from its neighbour's.
    const std::string alpha = "\\( +clone -alpha off -fx 'i/w' \\) -alpha off -compose copy_opacity -composite";
    struct Case {
        const char* what;
        std::string options;
    };
    const Case cases[] = {
        {"rgb 8-bit, deflate strips of 7 rows", "-depth 8 -compress zip -define tiff:rows-per-strip=7"},
        {"rgb 16-bit, lzw", "-depth 16 -compress lzw"},
        {"rgb 8-bit in planes", "-depth 8 -interlace plane -compress zip"},
        {"rgb 16-bit in planes", "-depth 16 -interlace plane"},
        {"rgba 8-bit", alpha + " -depth 8 -compress lzw"},
        {"rgba 16-bit", alpha + " -depth 16 -compress zip"},
        {"rgba 8-bit in planes", alpha + " -depth 8 -interlace plane"},
        {"rgb 8-bit tiles", "-depth 8 -compress zip -define tiff:tile-geometry=32x32"},
        {"rgba 16-bit tiles", alpha + " -depth 16 -define tiff:tile-geometry=48x16"},
        {"grey 8-bit", "-colorspace gray -depth 8 -compress zip"},
        {"grey 16-bit", "-colorspace gray -depth 16"},
        {"palette", "-colors 200 -type palette -depth 8 -compress lzw"},
        {"palette 4-bit", "-colors 16 -type palette -depth 4"},
        {"cmyk 8-bit", "-colorspace cmyk -depth 8 -compress zip"},
        {"rgb 8-bit, jpeg", "-depth 8 -compress jpeg -quality 90"},
        // ImageMagick writes neither of these: libtiff writes them of the photo's pixels.
        {"cmyk 8-bit in planes", ""},
        {"ycbcr 4:2:0 in jpeg", ""},
    };
    TempFolder dir;
    const Rgba pixels = ConvertToRgba(photo, 173, 108, "-resize 173x108!");
    ASSERT_EQ(pixels.width, 173);
    auto rgb = [&](uint32_t x, uint32_t y, uint16_t sample) -> uint32_t { return pixels.At(int(x), int(y))[sample]; };
    // Inks by the simplest rule: black the shared part, each ink the rest of its colour.
    auto inks = [&](uint32_t x, uint32_t y, uint16_t sample) -> uint32_t {
        const uint8_t* p = pixels.At(int(x), int(y));
        const uint32_t k = 255 - std::max({p[0], p[1], p[2]});
        return sample == 3 ? k : 255 - p[sample] - k;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "photo.tif";
        if (c.options.empty()) {
            const bool cmyk = std::string(c.what).rfind("cmyk", 0) == 0;
            TiffLayout layout {"", uint16_t(cmyk ? 4 : 3), 8, uint16_t(cmyk ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_YCBCR),
                               uint16_t(cmyk ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG),
                               uint16_t(cmyk ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_JPEG), 1, 1, 16};
            layout.width = 173, layout.height = 108;
            layout.source = cmyk ? std::function<uint32_t(uint32_t, uint32_t, uint16_t)>(inks) : rgb;
            ASSERT_TRUE(WriteTiff(path, layout));
        } else {
            ASSERT_EQ(Shell(std::string(kConvert) + " '" + photo + "' -resize 173x108! " + c.options + " 'TIFF:" + path + "'"), 0);
        }
        const Picture expected = librarydecode::LibtiffRgba(path);
        ASSERT_GT(expected.width, 0u) << "libtiff read it";
        for (const uint64_t streamAbove : {TiffStreamedPieceBytes.load(), uint64_t(0)}) {
            SCOPED_TRACE(streamAbove ? "pieces read by libtiff" : "pieces streamed");
            const StreamAbove streaming(streamAbove);
            bool ok = false;
            CollectingSink rows = DecodeRows(path, nullptr, nullptr, &ok);
            ASSERT_TRUE(ok);
            EXPECT_TRUE(std::all_of(rows.hits.begin(), rows.hits.end(), [](int n) { return n == 1; })) << "every pixel once";
            EXPECT_TRUE(SamePixels(rows.picture, expected));
        }
    }
}

// A file the row reader cannot read says why in the words the whole decode leaves in lastError,
// for the pixels and for the samples a profile reads.
TEST(TiffRows, DamagedFileKeepsTheReasonTheWholeDecodeGives)
{
    TempFolder dir;
    TiffLayout layout {"", 3, 8, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 1, 1, 8};
    layout.width = 40, layout.height = 32;
    const std::string good = dir / "good.tif";
    ASSERT_TRUE(WriteTiff(good, layout));
    const std::vector<uint8_t> bytes = ReadFile(good);
    TIFF* tif = TIFFOpen(good.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    const uint64_t strip = TIFFGetStrileOffset(tif, 1), stripBytes = TIFFGetStrileByteCount(tif, 1);
    TIFFClose(tif);
    std::vector<uint8_t> broken = bytes;
    for (uint64_t i = strip; i < strip + stripBytes; ++i)
        broken[size_t(i)] = 0xFF;
    std::vector<uint8_t> header(bytes.begin(), bytes.begin() + 8);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        const char* reason; // as the whole decode says it
    };
    const Case cases[] = {
        {"lzw data of the second strip overwritten", broken, "Corrupted TIFF file!"},
        {"not a TIFF", std::vector<uint8_t>(64, 'x'), "Error encountered while opening TIFF file"},
        {"only the header", header, "Error encountered while opening TIFF file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "damaged.tif";
        WriteFile(path, c.file);
        CRaster whole(0);
        ASSERT_FALSE(DecodeBytes(whole, c.file, RasterFormatTIF));
        EXPECT_STREQ(whole.lastError, c.reason);
        CollectingSink sink;
        CRasterFileStream stream;
        const char* failure = nullptr;
        ASSERT_TRUE(stream.Open(path.c_str(), "rb"));
        EXPECT_FALSE(DecodeTiffRows(&stream, sink, &failure));
        ASSERT_NE(failure, nullptr);
        EXPECT_STREQ(failure, whole.lastError) << "the row reader's reason";
    }
    // The samples of a page whose profile reads them.
    class Keeping : public SampleSink {
    public:
        bool Begin(uint32_t, uint32_t, SampleSpace, int, bool) override { return true; }
        bool Run(uint32_t, uint32_t, const uint16_t*, uint32_t) override { return true; }
    } keeping;
    const std::string path = dir / "damaged.tif";
    WriteFile(path, broken);
    CRasterFileStream stream;
    ASSERT_TRUE(stream.Open(path.c_str(), "rb"));
    const char* failure = nullptr;
    EXPECT_EQ(DecodeTiffSamples(&stream, keeping, &failure), 0);
    EXPECT_STREQ(failure, "Corrupted TIFF file!");
}

// ---- PNG ----------------------------------------------------------------------------------

namespace {

struct PngLayout {
    const char* what;
    int colourType, depth;
    bool interlaced = false;
    bool key = false; // a tRNS chunk: a colour key, or alpha for some palette entries
    uint32_t width = 41, height = 27;
};

bool WritePng(const std::string& path, const PngLayout& s)
{
    const int entries = 1 << std::min(s.depth, 8);
    std::vector<png_color> palette(size_t(std::min(entries, 256)));
    std::vector<png_byte> alphas(palette.size() / 2);
    auto chunks = [&](png_structp png, png_infop info) {
        if (s.colourType == PNG_COLOR_TYPE_PALETTE) {
            for (size_t i = 0; i < palette.size(); ++i)
                palette[i] = png_color{png_byte(i * 37), png_byte(i * 91), png_byte(255 - i)};
            png_set_PLTE(png, info, palette.data(), int(palette.size()));
            for (size_t i = 0; i < alphas.size(); ++i)
                alphas[i] = png_byte(i * 29);
            if (s.key)
                png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
        } else if (s.key) {
            // A key that the pixels below hit now and then.
            png_color_16 key {};
            key.gray = png_uint_16(1 & ((1 << s.depth) - 1));
            key.red = 1, key.green = 2, key.blue = 3;
            png_set_tRNS(png, info, nullptr, 0, &key);
        }
    };
    const int channels = s.colourType == PNG_COLOR_TYPE_RGB ? 3 : s.colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                         : s.colourType == PNG_COLOR_TYPE_GRAY_ALPHA                                   ? 2
                                                                                                       : 1;
    auto row = [&](uint32_t y, png_bytep bytes) {
        for (uint32_t x = 0; x < s.width; ++x)
            for (int k = 0; k < channels; ++k) {
                const uint32_t h = (x * 2654435761u) ^ (y * 40503u) ^ (uint32_t(k) * 97u);
                uint32_t v = ((h >> 7) ^ (h << 3)) & ((1u << s.depth) - 1);
                if ((x + y) % 7 == 0) // now and then exactly the key
                    v = s.colourType == PNG_COLOR_TYPE_GRAY ? 1 : uint32_t(k + 1);
                if (s.colourType == PNG_COLOR_TYPE_PALETTE)
                    v %= uint32_t(palette.size());
                const uint64_t index = uint64_t(x) * channels + k;
                if (s.depth == 16) {
                    bytes[index * 2] = png_byte(v >> 8), bytes[index * 2 + 1] = png_byte(v);
                } else if (s.depth == 8) {
                    bytes[index] = png_byte(v);
                } else {
                    const uint64_t bit = index * s.depth;
                    bytes[bit >> 3] = png_byte(bytes[bit >> 3] | (v << (8 - s.depth - (bit & 7))));
                }
            }
    };
    return librarydecode::LibpngWrite(path, s.width, s.height, s.colourType, s.depth, s.interlaced, 6, chunks, row);
}

} // namespace

// Every colour type and depth, keyed or not, interlaced or not: the rows come as libpng decodes
// the whole file, and as our whole decode gives them.
TEST(PngRows, EveryKindComesAsLibpngDecodesIt)
{
    TempFolder dir;
    const PngLayout kinds[] = {
        {"grey 1-bit", PNG_COLOR_TYPE_GRAY, 1}, {"grey 2-bit", PNG_COLOR_TYPE_GRAY, 2},
        {"grey 4-bit", PNG_COLOR_TYPE_GRAY, 4}, {"grey", PNG_COLOR_TYPE_GRAY, 8},
        {"grey 16-bit", PNG_COLOR_TYPE_GRAY, 16}, {"grey, keyed", PNG_COLOR_TYPE_GRAY, 8, false, true},
        {"grey 2-bit, keyed", PNG_COLOR_TYPE_GRAY, 2, false, true}, {"grey 16-bit, keyed", PNG_COLOR_TYPE_GRAY, 16, false, true},
        {"grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8}, {"grey and alpha 16-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
        {"rgb", PNG_COLOR_TYPE_RGB, 8}, {"rgb 16-bit, keyed", PNG_COLOR_TYPE_RGB, 16, false, true},
        {"rgb, keyed", PNG_COLOR_TYPE_RGB, 8, false, true}, {"rgba", PNG_COLOR_TYPE_RGB_ALPHA, 8},
        {"rgba 16-bit", PNG_COLOR_TYPE_RGB_ALPHA, 16}, {"palette", PNG_COLOR_TYPE_PALETTE, 8},
        {"palette with alpha", PNG_COLOR_TYPE_PALETTE, 8, false, true}, {"palette 1-bit", PNG_COLOR_TYPE_PALETTE, 1},
        {"palette 2-bit with alpha", PNG_COLOR_TYPE_PALETTE, 2, false, true}, {"palette 4-bit", PNG_COLOR_TYPE_PALETTE, 4},
    };
    for (const PngLayout& kind : kinds)
        for (bool interlaced : {false, true}) {
            PngLayout s = kind;
            s.interlaced = interlaced;
            SCOPED_TRACE(std::string(s.what) + (interlaced ? ", interlaced" : ""));
            const std::string path = dir / "picture.png";
            ASSERT_TRUE(WritePng(path, s));
            const Picture expected = librarydecode::LibpngWhole(path);
            ASSERT_EQ(expected.width, s.width);
            CollectingSink sink;
            CRasterFileStream stream;
            ASSERT_TRUE(stream.Open(path.c_str(), "rb"));
            ASSERT_TRUE(DecodePngRows(&stream, sink));
            EXPECT_FALSE(sink.outside);
            EXPECT_TRUE(std::all_of(sink.hits.begin(), sink.hits.end(), [](int n) { return n == 1; })) << "every pixel once";
            EXPECT_TRUE(SamePixels(sink.picture, expected));
            EXPECT_TRUE(SamePixels(sink.picture, WholeDecode(path, RasterFormatPNG))) << "as our whole decode";

            // Rows the sink leaves out are not made, and the others still are.
            CollectingSink few([](uint32_t y) { return y % 4 == 1; });
            CRasterFileStream again;
            ASSERT_TRUE(again.Open(path.c_str(), "rb"));
            ASSERT_TRUE(DecodePngRows(&again, few));
            std::vector<int> wanted(size_t(s.width) * s.height);
            for (uint32_t y = 0; y < s.height; ++y)
                for (uint32_t x = 0; x < s.width; ++x)
                    wanted[size_t(y) * s.width + x] = y % 4 == 1;
            EXPECT_TRUE(SamePixels(few.picture, expected, &wanted));
            for (size_t i = 0; i < wanted.size(); ++i)
                ASSERT_EQ(few.hits[i], wanted[i]) << "pixel " << i;
        }
}

namespace {

// An EXIF block (big-endian TIFF structure, as phones write it) whose IFD0 holds only the
// Orientation.
std::vector<uint8_t> ExifWithOrientation(uint16_t orientation)
{
    return {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, uint8_t(orientation >> 8), uint8_t(orientation), 0, 0,
            0, 0, 0, 0};
}

std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::vector<uint8_t> bytes(std::filesystem::file_size(path));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    const size_t got = f ? std::fread(bytes.data(), 1, bytes.size(), f) : 0;
    if (f)
        std::fclose(f);
    bytes.resize(got);
    return bytes;
}

// The PNG at `from` with an eXIf chunk put in right after its header chunk (where exiftool puts
// it) or right before its end chunk (after the picture data, where ImageMagick puts it).
bool WithExifChunk(const std::string& from, const std::string& to, const std::vector<uint8_t>& exif, bool beforeData)
{
    std::vector<uint8_t> png = FileBytes(from);
    if (png.size() < 45)
        return false;
    const size_t at = beforeData ? 8 + 25 : png.size() - 12;
    std::vector<uint8_t> chunk = {uint8_t(exif.size() >> 24), uint8_t(exif.size() >> 16), uint8_t(exif.size() >> 8),
                                  uint8_t(exif.size()), 'e', 'X', 'I', 'f'};
    chunk.insert(chunk.end(), exif.begin(), exif.end());
    const uLong crc = crc32(crc32(0, nullptr, 0), chunk.data() + 4, uInt(chunk.size() - 4));
    for (int shift : {24, 16, 8, 0})
        chunk.push_back(uint8_t(crc >> shift));
    png.insert(png.begin() + std::ptrdiff_t(at), chunk.begin(), chunk.end());
    std::FILE* f = std::fopen(to.c_str(), "wb");
    const bool ok = f && std::fwrite(png.data(), 1, png.size(), f) == png.size();
    return f && std::fclose(f) == 0 && ok;
}

} // namespace

// A PNG whose eXIf chunk holds an Orientation (phones and editors write one) comes turned by it
// from every decode: the whole decode, the rows (as whole rows, columns or pixels of a pass) and
// the header's size, as libpng's decode of the stored picture turned by the tag's meaning;
// wherever the chunk lies. A damaged EXIF block, or an Orientation out of range, leaves it as stored.
TEST(PngRows, TheExifOrientationTurnsEveryDecode)
{
    TempFolder dir;
    const PngLayout kinds[] = {
        {"rgb", PNG_COLOR_TYPE_RGB, 8},
        {"rgba, interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true},
        {"palette 4-bit with alpha", PNG_COLOR_TYPE_PALETTE, 4, false, true},
        {"rgb 16-bit", PNG_COLOR_TYPE_RGB, 16},
    };
    for (const PngLayout& kind : kinds) {
        const std::string plain = dir / "plain.png", path = dir / "turned.png";
        ASSERT_TRUE(WritePng(plain, kind));
        const Picture stored = librarydecode::LibpngWhole(plain);
        ASSERT_EQ(stored.width, kind.width);
        struct Exif {
            std::vector<uint8_t> bytes;
            uint16_t shown; // the orientation the picture must come in
            const char* what;
        };
        std::vector<Exif> blocks;
        for (uint16_t o = 1; o <= 8; ++o)
            blocks.push_back({ExifWithOrientation(o), o, "orientation"});
        blocks.push_back({ExifWithOrientation(9), 1, "orientation 9"});
        std::vector<uint8_t> cut = ExifWithOrientation(6);
        cut.resize(15);
        blocks.push_back({cut, 1, "cut short"});
        blocks.push_back({{'X', 'X', 0, 42, 0, 0, 0, 8}, 1, "no byte order"});
        for (const Exif& e : blocks)
            for (bool beforeData : {true, false}) {
                SCOPED_TRACE(std::string(kind.what) + ", " + e.what + " " + std::to_string(e.shown) +
                             (beforeData ? ", before the data" : ", after the data"));
                ASSERT_TRUE(WithExifChunk(plain, path, e.bytes, beforeData));
                const Picture expected = Oriented(stored, e.shown);
                EXPECT_TRUE(SamePixels(WholeDecode(path, RasterFormatPNG), expected)) << "whole decode";

                CollectingSink sink;
                CRasterFileStream stream;
                ASSERT_TRUE(stream.Open(path.c_str(), "rb"));
                ASSERT_TRUE(DecodePngRows(&stream, sink));
                EXPECT_EQ(sink.begins, 1);
                EXPECT_FALSE(sink.outside);
                EXPECT_TRUE(std::all_of(sink.hits.begin(), sink.hits.end(), [](int n) { return n == 1; })) << "every pixel once";
                EXPECT_TRUE(SamePixels(sink.picture, expected)) << "rows";

                int32_t w = 0, h = 0;
                CRasterFileStream head;
                ASSERT_TRUE(head.Open(path.c_str(), "rb"));
                ASSERT_TRUE(CRaster::ReadSize(&head, RasterFormatPNG, w, h));
                EXPECT_EQ(uint32_t(w), expected.width);
                EXPECT_EQ(uint32_t(h), expected.height);
            }
    }
}

namespace {

// Keeps the samples of the rows it wants, and counts what it got.
class KeptSamples : public SampleSink {
public:
    explicit KeptSamples(std::function<bool(uint32_t)> want) : m_want(std::move(want)) {}
    bool Begin(uint32_t width, uint32_t height, SampleSpace space, int, bool alpha) override
    {
        channels = size_t(SampleChannels(space)) + (alpha ? 1 : 0);
        this->width = width;
        rows.assign(height, {});
        got.assign(height, {});
        return true;
    }
    bool Run(uint32_t y, uint32_t x, const uint16_t* samples, uint32_t count) override
    {
        if (y >= rows.size() || !WantsRow(y) || x >= width || count > width - x)
            return ++misplaced, false;
        if (rows[y].empty())
            rows[y].assign(width * channels, 0), got[y].assign(width, 0);
        for (uint32_t i = 0; i < count; ++i) {
            if (got[y][x + i]++)
                return ++misplaced, false; // a pixel twice
            std::copy(samples + i * channels, samples + (i + 1) * channels, rows[y].begin() + std::ptrdiff_t((x + i) * channels));
        }
        return true;
    }
    bool WantsRow(uint32_t y) const override { return !m_want || m_want(y); }
    // Whether row y came whole.
    bool Whole(uint32_t y) const { return !got[y].empty() && std::count(got[y].begin(), got[y].end(), 1) == std::ptrdiff_t(width); }
    size_t channels = 0, width = 0;
    int misplaced = 0;
    std::vector<std::vector<uint16_t>> rows;
    std::vector<std::vector<int>> got;

private:
    std::function<bool(uint32_t)> m_want;
};

} // namespace

// A profiled TIFF's samples come as written (the writer's own values, 8-bit ones times 257),
// from strips and tiles libtiff decodes and from pieces decoded from the file a window at a
// time, interleaved or in planes, in either byte order; only the wanted rows come, and a strip
// without one is never read.
TEST(TiffSamples, StripsAndTilesOfAnySizeGiveTheWrittenSamples)
{
    TempFolder dir;
    const TiffLayout cases[] = {
        {"rgb 16-bit, one deflate strip with a predictor", 3, 16, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, 1, 1, 0, 0, {}, 2},
        {"rgb 16-bit, big-endian, lzw strips of 7 rows", 3, 16, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 1, 1, 7, 0, {}, 0, true, 37, 29, true},
        {"cmyk, one lzw strip", 4, 8, PHOTOMETRIC_SEPARATED, PLANARCONFIG_CONTIG, COMPRESSION_LZW},
        {"grey 16-bit and alpha, packbits strips of 4 rows", 2, 16, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, COMPRESSION_PACKBITS, 1, 1, 4, 0, {EXTRASAMPLE_UNASSALPHA}},
        {"rgb, uncompressed, one strip", 3, 8},
        {"rgb 16-bit, deflate tiles of 16 with a predictor", 3, 16, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, 1, 1, 0, 16, {}, 2},
        {"rgb 16-bit and alpha, big-endian, lzw tiles of 16", 4, 16, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 1, 1, 0, 16, {EXTRASAMPLE_UNASSALPHA}, 0, true, 37, 29, true},
        {"rgb 16-bit in planes, lzw strips of 5 rows", 3, 16, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, COMPRESSION_LZW, 1, 1, 5},
        {"rgb 16-bit in planes of deflate tiles of 16", 3, 16, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, COMPRESSION_ADOBE_DEFLATE, 1, 1, 0, 16},
        {"grey 16-bit, packbits tiles of 16", 1, 16, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, COMPRESSION_PACKBITS, 1, 1, 0, 16},
        {"cmyk in planes, one strip each", 4, 8, PHOTOMETRIC_SEPARATED, PLANARCONFIG_SEPARATE, COMPRESSION_NONE},
    };
    for (const TiffLayout& c : cases) {
        const std::string path = dir / "page.tif";
        ASSERT_TRUE(WriteTiff(path, c));
        for (const uint64_t streamAbove : {TiffStreamedPieceBytes.load(), uint64_t(0)})
            for (const bool few : {false, true}) {
                SCOPED_TRACE(c.what + (streamAbove ? "" : ", streamed") + (few ? ", rows 8 to 11" : ""));
                const StreamAbove streaming(streamAbove);
                auto want = [&](uint32_t y) { return !few || (y >= 8 && y < 12); };
                KeptSamples sink(want);
                CRasterFileStream stream;
                ASSERT_TRUE(stream.Open(path.c_str(), "rb"));
                ASSERT_EQ(DecodeTiffSamples(&stream, sink), 1);
                EXPECT_EQ(sink.misplaced, 0);
                const size_t channels = c.photometric == PHOTOMETRIC_RGB ? 3 : c.photometric == PHOTOMETRIC_SEPARATED ? 4 : 1;
                ASSERT_EQ(sink.channels, channels);
                for (uint32_t y = 0; y < c.height; ++y) {
                    if (!want(y)) {
                        EXPECT_TRUE(sink.rows[y].empty()) << "row " << y;
                        continue;
                    }
                    ASSERT_TRUE(sink.Whole(y)) << "row " << y;
                    for (uint32_t x = 0; x < c.width; ++x)
                        for (size_t k = 0; k < channels; ++k) {
                            const uint32_t v = SampleValue(c, x, y, uint16_t(k));
                            ASSERT_EQ(sink.rows[y][x * channels + k], c.bits == 8 ? v * 257 : v) << x << "," << y << "," << k;
                        }
                }
            }
        // Break the stored bytes of every strip but the one holding rows 8 to 11: reading only
        // those still succeeds.
        if (c.rowsPerStrip == 0)
            continue;
        std::vector<uint8_t> bytes = ReadFile(path);
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        const uint32_t keep = 8 / c.rowsPerStrip, last = 11 / c.rowsPerStrip;
        const uint32_t perPlane = (c.height + c.rowsPerStrip - 1) / c.rowsPerStrip;
        for (uint32_t strip = 0; strip < TIFFNumberOfStrips(tif); ++strip)
            if (strip % perPlane < keep || strip % perPlane > last)
                for (uint64_t i = 0; i < TIFFGetStrileByteCount(tif, strip); ++i)
                    bytes[size_t(TIFFGetStrileOffset(tif, strip) + i)] = 0xFF;
        TIFFClose(tif);
        WriteFile(path, bytes);
        KeptSamples sink([](uint32_t y) { return y >= 8 && y < 12; });
        CRasterFileStream stream;
        ASSERT_TRUE(stream.Open(path.c_str(), "rb"));
        EXPECT_EQ(DecodeTiffSamples(&stream, sink), 1) << c.what << ": the broken strips were never read";
        // (PackBits reads any bytes; LZW refuses these.)
        if (c.compression == COMPRESSION_LZW) {
            KeptSamples all(nullptr);
            CRasterFileStream again;
            ASSERT_TRUE(again.Open(path.c_str(), "rb"));
            EXPECT_EQ(DecodeTiffSamples(&again, all), 0) << c.what << ": reading them fails";
        }
    }
}

// A profiled TIFF stored in another orientation comes turned by its tag, with the written
// samples (it used to be refused and read at 8 bits instead), whole or only the wanted rows.
TEST(TiffSamples, PagesStoredInAnyOrientationComeTurnedByTheirTag)
{
    TempFolder dir;
    const TiffLayout cases[] = {
        {"rgb 16-bit, lzw strips of 7 rows", 3, 16, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 1, 1, 7},
        {"grey 16-bit, deflate tiles of 16", 1, 16, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, 1, 1, 0, 16},
        {"cmyk in planes, one strip each", 4, 8, PHOTOMETRIC_SEPARATED, PLANARCONFIG_SEPARATE, COMPRESSION_NONE},
    };
    for (const TiffLayout& c : cases)
        for (uint16_t orientation = 2; orientation <= 8; ++orientation)
            for (const bool few : {false, true}) {
                SCOPED_TRACE(c.what + ", orientation " + std::to_string(orientation) + (few ? ", rows 8 to 11" : ""));
                TiffLayout s = c;
                s.orientation = orientation;
                const std::string path = dir / "page.tif";
                ASSERT_TRUE(WriteTiff(path, s));
                auto want = [&](uint32_t y) { return !few || (y >= 8 && y < 12); };
                KeptSamples sink(want);
                CRasterFileStream stream;
                ASSERT_TRUE(stream.Open(path.c_str(), "rb"));
                ASSERT_EQ(DecodeTiffSamples(&stream, sink), 1);
                EXPECT_EQ(sink.misplaced, 0);
                const bool turned = orientation >= 5;
                ASSERT_EQ(sink.width, turned ? s.height : s.width);
                ASSERT_EQ(sink.rows.size(), turned ? s.width : s.height);
                const size_t channels = sink.channels;
                for (uint32_t r = 0; r < s.height; ++r)
                    for (uint32_t col = 0; col < s.width; ++col) {
                        uint32_t x, y;
                        Place(orientation, s.width, s.height, col, r, x, y);
                        if (!want(y)) {
                            ASSERT_TRUE(sink.rows[y].empty()) << "row " << y;
                            continue;
                        }
                        for (size_t k = 0; k < channels; ++k) {
                            const uint32_t v = SampleValue(s, col, r, uint16_t(k));
                            ASSERT_EQ(sink.rows[y][x * channels + k], s.bits == 8 ? v * 257 : v)
                                << "stored " << col << "," << r << " shown at " << x << "," << y;
                        }
                    }
            }
}

// A 16-bit PNG's samples come turned by its EXIF Orientation, as the stored samples placed by
// the tag's meaning; only the wanted rows.
TEST(PngSamples, TheExifOrientationTurnsTheSamples)
{
    TempFolder dir;
    const PngLayout kinds[] = {{"rgb 16-bit", PNG_COLOR_TYPE_RGB, 16}, {"grey and alpha 16-bit, interlaced", PNG_COLOR_TYPE_GRAY_ALPHA, 16, true}};
    for (const PngLayout& kind : kinds) {
        const std::string plain = dir / "plain.png", path = dir / "turned.png";
        ASSERT_TRUE(WritePng(plain, kind));
        KeptSamples stored(nullptr);
        CRasterFileStream in;
        ASSERT_TRUE(in.Open(plain.c_str(), "rb"));
        ASSERT_EQ(DecodePngSamples(&in, stored), 1);
        ASSERT_EQ(stored.width, kind.width);
        for (uint16_t orientation = 2; orientation <= 8; ++orientation)
            for (const bool few : {false, true}) {
                SCOPED_TRACE(std::string(kind.what) + ", orientation " + std::to_string(orientation) + (few ? ", rows 8 to 11" : ""));
                ASSERT_TRUE(WithExifChunk(plain, path, ExifWithOrientation(orientation), orientation % 2 == 0));
                auto want = [&](uint32_t y) { return !few || (y >= 8 && y < 12); };
                KeptSamples sink(want);
                CRasterFileStream stream;
                ASSERT_TRUE(stream.Open(path.c_str(), "rb"));
                ASSERT_EQ(DecodePngSamples(&stream, sink), 1);
                EXPECT_EQ(sink.misplaced, 0);
                const bool turned = orientation >= 5;
                ASSERT_EQ(sink.width, turned ? kind.height : kind.width);
                ASSERT_EQ(sink.rows.size(), turned ? kind.width : kind.height);
                ASSERT_EQ(sink.channels, stored.channels);
                for (uint32_t r = 0; r < kind.height; ++r)
                    for (uint32_t c = 0; c < kind.width; ++c) {
                        uint32_t x, y;
                        Place(orientation, kind.width, kind.height, c, r, x, y);
                        if (!want(y)) {
                            ASSERT_TRUE(sink.rows[y].empty()) << "row " << y;
                            continue;
                        }
                        for (size_t k = 0; k < sink.channels; ++k)
                            ASSERT_EQ(sink.rows[y][x * sink.channels + k], stored.rows[r][c * stored.channels + k])
                                << "stored " << c << "," << r << " shown at " << x << "," << y;
                    }
            }
    }
}
