/*
 * Checks the TIFF codec against ImageMagick's convert, which writes the input files and decodes
 * them again as the pixel oracle, and against libtiff, read directly by ReadTags to confirm how
 * each file is laid out. Each test builds a file in its own TempFolder and decodes it through
 * CRaster, from memory with DecodeBytes or from the path with Load. It then compares the result
 * with MaxDifference, which reads CRaster rows bottom-up and the oracle's rows top-down. The tests
 * cover stored layouts, pages, resolution, orientation, written files read back, appended pages
 * and failure texts.
 */
#include "raster/RasterTIF.h"
#include "RasterTestUtil.h"

#include <tiffio.h>

#include <cstdio>
#include <cstring>

using namespace rastertest;

namespace {

// Holds the first directory's tags; `ok` stays false unless TIFFOpen succeeds. The other initial
// values stand when TIFFGetField finds no tag, because it then leaves its output untouched, and
// they match the TIFF defaults for those tags.
struct TiffTags {
    bool ok = false;
    uint16_t photometric = 0, samples = 1, bits = 1, compression = 1, planar = 1, subfile = 0;
    uint32_t rowsPerStrip = 0;
    int pages = 0;
    bool tiled = false;
};

// Reads the first directory's tags straight through libtiff, to check what a file holds.
TiffTags ReadTags(const std::string& path)
{
    TiffTags t;
    // Replaces libtiff's process-wide message handlers with none, so probing damaged or unusual
    // files prints nothing.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return t;
    t.ok = true;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samples);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &t.bits);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &t.compression);
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &t.planar);
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &t.rowsPerStrip);
    // SUBFILETYPE is written out as a 32-bit value, so it is read into a uint32_t and only then
    // narrowed into the struct's 16-bit field.
    uint32_t subfile = 0;
    TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &subfile);
    t.subfile = uint16_t(subfile);
    t.tiled = TIFFIsTiled(tif);
    // Counts every directory in the chain, so it must run before TIFFClose.
    t.pages = TIFFNumberOfDirectories(tif);
    TIFFClose(tif);
    return t;
}

// MaxDifference with alpha compared as well; a pixel that is fully transparent on both sides
// counts as no difference at all.
int TifMaxDifferenceWithAlpha(const CRaster& image, const Rgba& expected)
{
    int worst = MaxDifference(image, expected, true);
    return worst;
}

// A memory stream that is opened at construction, so the encoder gets an open stream, but every
// Write reports zero bytes written, as a full disk would.
class FullTifStream : public CRasterMemStream {
public:
    FullTifStream() { Open(); }
    size_t Write(const void*, size_t, size_t) override { return 0; }
};

} // namespace

TEST(RasterTif, DecodesWhatImageMagickWrites)
{
    TempFolder dir;
    // photometric, samples and bits describe what convert stored. depth is CRaster's bits per
    // pixel after decoding; 4-bit grey stays 4, for example, while 2-bit grey becomes 24.
    // tolerance is the largest channel difference allowed against ImageMagick.
    struct Case { const char* name; const char* options; uint16_t photometric, samples, bits; int depth; bool alpha; int tolerance; };
    const Case cases[] = {
        {"rgb lzw", "-compress LZW", 2, 3, 8, 24, false, 0},
        {"rgb zip", "-compress Zip", 2, 3, 8, 24, false, 0},
        {"rgb 16", "-depth 16", 2, 3, 16, 24, false, 1},
        {"rgba", "-alpha set -channel A -fx 'i/w' +channel", 2, 4, 8, 24, true, 0},
        {"grey 8", "-colorspace Gray", 1, 1, 8, 8, false, 0},
        {"grey 16", "-colorspace Gray -depth 16", 1, 1, 16, 8, false, 1},
        {"grey 4", "-colorspace Gray -depth 4", 1, 1, 4, 4, false, 0},
        {"grey 2", "-colorspace Gray -depth 2", 1, 1, 2, 24, false, 0},
        {"grey alpha", "-colorspace Gray -alpha set -channel A -fx 'j/h' +channel", 1, 2, 8, 8, true, 0},
        {"bilevel", "-monochrome -depth 1", 1, 1, 1, 1, false, 0},
        {"bilevel g4", "-monochrome -depth 1 -compress Group4", 0, 1, 1, 1, false, 0},
        {"palette", "-colors 40 -type Palette", 3, 1, 8, 8, false, 0},
        {"palette 4", "-colors 9 -type Palette -depth 4", 3, 1, 4, 4, false, 0},
        {"tiled", "-compress LZW -define tiff:tile-geometry=16x16", 2, 3, 8, 24, false, 0},
        {"tiled plain", "-compress None -define tiff:tile-geometry=16x16", 2, 3, 8, 24, false, 0},
        // Grey, palette and grey + alpha tiles, with a clipped tile at the right edge.
        {"grey alpha tiled", "-colorspace Gray -alpha set -channel A -fx 'j/h' +channel "
                             "-define tiff:tile-geometry=16x16", 1, 2, 8, 8, true, 0},
        {"palette 4 tiled", "-colors 9 -type Palette -depth 4 -compress LZW -define tiff:tile-geometry=16x16",
         3, 1, 4, 4, false, 0},
        {"bilevel tiled", "-monochrome -depth 1 -define tiff:tile-geometry=16x16", 1, 1, 1, 1, false, 0},
        // Alpha beside 16-bit grey and in separate planes is kept.
        {"grey alpha 16", "-colorspace Gray -alpha set -channel A -fx 'j/h' +channel -depth 16", 1, 2, 16, 8, true, 1},
        {"rgba planar", "-alpha set -channel A -fx 'i/w' +channel -interlace Plane", 2, 4, 8, 24, true, 0},
        {"planar", "-interlace Plane", 2, 3, 8, 24, false, 0},
        {"cmyk", "-colorspace CMYK", 5, 4, 8, 24, true, 2},
        {"cmyk 16", "-colorspace CMYK -depth 16", 5, 4, 16, 24, true, 2},
        {"cmyk 16 zip", "-colorspace CMYK -depth 16 -compress Zip", 5, 4, 16, 24, true, 2},
        {"jpeg", "-compress JPEG -quality 90", 6, 3, 8, 24, false, 3},
        // Floating point and 32-bit samples, which libtiff's RGBA reader does not take.
        {"float rgb", "-define quantum:format=floating-point -depth 32 -compress Zip", 2, 3, 32, 24, false, 1},
        {"float rgba", "-alpha set -channel A -fx 'i/w' +channel -define quantum:format=floating-point -depth 32 "
                       "-compress Zip", 2, 4, 32, 24, true, 1},
        {"float grey", "-colorspace Gray -define quantum:format=floating-point -depth 32 -compress LZW", 1, 1, 32, 8, false, 1},
        {"float grey alpha", "-colorspace Gray -alpha set -channel A -fx 'j/h' +channel "
                             "-define quantum:format=floating-point -depth 32 -compress Zip", 1, 2, 32, 8, true, 1},
        {"float tiled", "-define quantum:format=floating-point -depth 32 -compress Zip -define tiff:tile-geometry=16x16",
         2, 3, 32, 24, false, 1},
        {"float planar", "-define quantum:format=floating-point -depth 32 -compress Zip -interlace Plane", 2, 3, 32, 24, false, 1},
        {"double", "-define quantum:format=floating-point -depth 64 -compress Zip", 2, 3, 64, 24, false, 1},
        // Half floats: 11 bits of precision, within a level of the 8-bit picture.
        {"half rgb", "-define quantum:format=floating-point -depth 16 -compress Zip", 2, 3, 16, 24, false, 1},
        {"uint 32", "-depth 32 -compress Zip", 2, 3, 32, 24, false, 1},
        {"uint 32 grey", "-colorspace Gray -depth 32 -compress Zip", 1, 1, 32, 8, false, 1},
        // 12-bit scans, which libtiff's RGBA reader refuses: packed across bytes, scaled to 8 bits.
        {"rgb 12", "-depth 12", 2, 3, 12, 24, false, 1},
        {"rgb 12 lzw", "-depth 12 -compress LZW", 2, 3, 12, 24, false, 1},
        {"grey 12", "-colorspace Gray -depth 12 -compress Zip", 1, 1, 12, 8, false, 1},
        {"rgba 12", "-alpha set -channel A -fx 'i/w' +channel -depth 12", 2, 4, 12, 24, true, 1},
        {"rgb 12 tiled", "-depth 12 -compress Zip -define tiff:tile-geometry=16x16", 2, 3, 12, 24, false, 1},
        {"rgb 12 planar", "-depth 12 -interlace Plane", 2, 3, 12, 24, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string tif = dir / "in.tif";
        // The fixed seed gives the same plasma on every run. The early -depth 8 makes 8 bits the
        // baseline unless the case's options change it. Every case overwrites the same in.tif.
        ASSERT_EQ(Shell(std::string(kConvert) + " -size 37x21 -seed 6 plasma: -depth 8 " + c.options + " " + tif), 0);
        TiffTags tags = ReadTags(tif);
        ASSERT_TRUE(tags.ok);
        // The layout is asserted before any decoding, so a failure here blames the oracle's output
        // rather than the decoder.
        ASSERT_EQ(tags.samples, c.samples) << "the oracle wrote another layout";
        ASSERT_EQ(tags.bits, c.bits);
        // Whether the file is expected to be tiled comes from the case name containing "tiled", so
        // tiled cases must keep that word in their names.
        ASSERT_EQ(tags.tiled, std::string(c.name).find("tiled") != std::string::npos);
        // Only the JPEG case has photometric 6 in the table, and its stored photometric is not
        // checked.
        if (c.photometric != 6) {
            ASSERT_EQ(tags.photometric, c.photometric);
        }
        CRaster image(0);
        ASSERT_TRUE(DecodeBytes(image, ReadFile(tif), RasterFormatTIF)) << image.lastError;
        EXPECT_EQ(image.BitsPerPixel(), c.depth);
        EXPECT_EQ(image.alpha != nullptr, c.alpha);
        EXPECT_EQ(image.frameCount, 1);
        EXPECT_EQ(image.formatCode, 5u);
        // rfind at position 0 is a prefix test. CMYK files are compared after ImageMagick turns
        // them into sRGB, and only their colours are compared.
        if (std::string(c.name).rfind("cmyk", 0) == 0) {
            EXPECT_LE(MaxDifference(image, ConvertToRgba(tif, 37, 21, "-colorspace sRGB")), c.tolerance);
        } else {
            const int most = TifMaxDifferenceWithAlpha(image, ConvertToRgba(tif, 37, 21));
            EXPECT_LE(most, c.tolerance);
            std::printf("%s against ImageMagick: max difference %d\n", c.name, most);
        }
        // Read from the file itself (the way photos are loaded) it is the same picture.
        CRaster loaded(0);
        // Loading from the path has to produce the same pixel block, byte for byte, as decoding
        // from memory. The alpha planes must match too, one byte per pixel over Width() ×
        // Height().
        ASSERT_TRUE(loaded.Load(tif.c_str(), RasterFormatTIF)) << loaded.lastError;
        ASSERT_EQ(loaded.BlockSize(), image.BlockSize());
        EXPECT_EQ(std::memcmp(loaded.dib, image.dib, image.BlockSize()), 0);
        EXPECT_EQ(loaded.alpha != nullptr, c.alpha);
        if (loaded.alpha && image.alpha) {
            EXPECT_EQ(std::memcmp(loaded.alpha, image.alpha, size_t(image.Width()) * image.Height()), 0);
        }
    }
}

TEST(RasterTif, PagesResolutionAndPaletteRamps)
{
    TempFolder dir;
    std::string multi = dir / "multi.tif";
    // Writes three frames of 9×5, coloured red, lime and blue; frame n is pure in channel n.
    ASSERT_EQ(Shell(std::string(kConvert) + " -size 9x5 xc:red xc:lime xc:blue " + multi), 0);
    std::vector<uint8_t> bytes = ReadFile(multi);
    for (int frame : {0, 1, 2}) {
        CRaster image(0);
        // The page to decode is chosen by setting `frame` before Decode.
        image.frame = frame;
        ASSERT_TRUE(DecodeBytes(image, bytes, RasterFormatTIF)) << image.lastError;
        EXPECT_EQ(image.frameCount, 3);
        // (4, 2) is the centre pixel of the 9×5 frame.
        RGBQUAD c = image.ReadPixelColour(4, 2);
        EXPECT_EQ(c.rgbRed, frame == 0 ? 255 : 0);
        EXPECT_EQ(c.rgbGreen, frame == 1 ? 255 : 0);
        EXPECT_EQ(c.rgbBlue, frame == 2 ? 255 : 0);
    }
    // Index 3, one past the last page, fails the same way as 5 and -1, yet frameCount still
    // reports all 3 pages.
    for (int frame : {5, 3, -1}) {
        CRaster image(0);
        image.frame = frame;
        EXPECT_FALSE(DecodeBytes(image, bytes, RasterFormatTIF));
        EXPECT_STREQ(image.lastError, "Error: page not present in TIFF file");
        EXPECT_EQ(image.frameCount, 3);
    }

    struct Res { const char* options; int dpi; };
    // 299.9 is expected as 299, which is truncated, not rounded. 118 per centimetre gives 118, the
    // density number itself rather than its per-inch value. With 600x300, xDpi takes the
    // horizontal 600.
    for (Res r : {Res{"-units PixelsPerInch -density 299.9", 299}, Res{"-units PixelsPerCentimeter -density 118", 118},
                  Res{"-units PixelsPerInch -density 600x300", 600}}) {
        SCOPED_TRACE(r.options);
        std::string tif = dir / "res.tif";
        ASSERT_EQ(Shell(std::string(kConvert) + " -size 4x4 xc:gray " + r.options + " " + tif), 0);
        CRaster image(0);
        ASSERT_TRUE(DecodeBytes(image, ReadFile(tif), RasterFormatTIF));
        EXPECT_EQ(image.xDpi, r.dpi);
    }
    // No resolution tags: the defaults stay.
    CRaster plain(3, 2, 24, 0);
    CRasterMemStream stream;
    stream.Open();
    // libtiff writes straight into the memory stream, and no resolution tags are set on the file.
    TIFF* tif = TiffOpenStream(&stream, "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 3u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // With libtiff's default most-significant-bit-first fill, 0x80 marks x 0 and 0x40 marks x 1.
    uint8_t rows[2] = {0x80, 0x40}; // a dark pixel at x 0 of row 0 and x 1 of row 1
    TIFFWriteScanline(tif, &rows[0], 0, 0);
    TIFFWriteScanline(tif, &rows[1], 1, 0);
    TIFFClose(tif);
    CRaster bilevel(0);
    // Writing left the stream positioned at its end, so it is rewound before decoding.
    ASSERT_TRUE(stream.Seek(0, 0));
    ASSERT_TRUE(bilevel.Decode(&stream, RasterFormatTIF)) << bilevel.lastError;
    // 72 is the value a file without resolution tags leaves in xDpi.
    EXPECT_EQ(bilevel.xDpi, 72);
    EXPECT_EQ(bilevel.ReadPaletteEntry(0), (RGBQUAD{255, 255, 255, 0})); // min-is-white: 0 is white
    EXPECT_EQ(bilevel.ReadPaletteEntry(1), (RGBQUAD{0, 0, 0, 0}));
    // CRaster's y counts from the bottom, so in a 2-row picture file row 0 is y 1. Its dark pixel
    // at x 0 reads as index 1, the black entry.
    EXPECT_EQ(bilevel.ReadPixelIndex(0, 1), 1); // the top row is stored last
    EXPECT_EQ(bilevel.ReadPixelIndex(1, 0), 1);
    EXPECT_EQ(bilevel.ReadPixelIndex(2, 0), 0);
}

TEST(RasterTif, OrientationTagsTurnTheStripPictures)
{
    TempFolder dir;
    const char* orientations[] = {"TopLeft", "TopRight", "BottomRight", "BottomLeft",
                                  "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
    // Grey is read here as indexes, colour through libtiff's RGBA reader, which by itself would
    // mirror or flip the quarter turns (5 to 8) instead of turning them.
    for (const char* kind : {"-colorspace Gray", "-type TrueColor"})
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(std::string(kind) + " " + orientations[i]);
            std::string tif = dir / "orient.tif";
            ASSERT_EQ(Shell(std::string(kConvert) + " -size 7x4 -seed 2 plasma: -depth 8 " + kind + " -orient " +
                            orientations[i] + " " + tif), 0);
            CRaster image(0);
            ASSERT_TRUE(DecodeBytes(image, ReadFile(tif), RasterFormatTIF)) << image.lastError;
            // Tags 5 to 8 (i 4 to 7) are quarter turns, which swap the sides: 7×4 becomes 4×7.
            int w = i < 4 ? 7 : 4, h = i < 4 ? 4 : 7;
            // -auto-orient makes ImageMagick apply the tag, and the decoder must match it exactly.
            EXPECT_EQ(MaxDifference(image, ConvertToRgba(tif, w, h, "-auto-orient")), 0);
        }
}

TEST(RasterTif, WhatWeWriteReadsTheSameInImageMagickAndHere)
{
    TempFolder dir;
    // bits, grey and alpha describe the picture that is written. photometric, samples and
    // compression are what the encoder is expected to store for that picture.
    struct Case { const char* name; int bits; bool grey; bool alpha; uint16_t photometric, samples, compression; };
    const Case cases[] = {
        {"1 bit", 1, false, false, PHOTOMETRIC_MINISWHITE, 1, COMPRESSION_CCITTFAX4},
        {"4 bit palette", 4, false, false, PHOTOMETRIC_PALETTE, 1, COMPRESSION_LZW},
        {"8 bit palette", 8, false, false, PHOTOMETRIC_PALETTE, 1, COMPRESSION_PACKBITS},
        {"8 bit grey", 8, true, false, PHOTOMETRIC_MINISBLACK, 1, COMPRESSION_PACKBITS},
        {"8 bit grey alpha", 8, true, true, PHOTOMETRIC_MINISBLACK, 2, COMPRESSION_PACKBITS},
        {"8 bit palette alpha", 8, false, true, PHOTOMETRIC_PALETTE, 2, COMPRESSION_PACKBITS},
        {"24 bit", 24, false, false, PHOTOMETRIC_RGB, 3, COMPRESSION_LZW},
        {"24 bit alpha", 24, false, true, PHOTOMETRIC_RGB, 4, COMPRESSION_LZW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A 23×11 picture, with the same size and content for every case; only the pixel format
        // changes.
        CRaster image(23, 11, c.bits, RasterFormatTIF);
        if (c.grey)
            image.MakeGreyPalette();
        else
            for (uint32_t i = 0; i < image.PaletteCount(); ++i)
                image.WritePaletteEntry(i, uint8_t(i * 41), uint8_t(i * 7), uint8_t(255 - i * 3));
        // The 1-bit case starts black-first; the encoder turns this around, as the next test
        // shows.
        if (c.bits == 1) {
            image.WritePaletteEntry(0, 0, 0, 0);
            image.WritePaletteEntry(1, 255, 255, 255);
        }
        FillPattern(image, 3);
        if (c.alpha) {
            image.CreateAlphaPlane();
            // x*11 + y*3 wraps in uint8_t. The corner (22, 10) gives 272, which becomes 16.
            for (int y = 0; y < 11; ++y)
                for (int x = 0; x < 23; ++x)
                    image.SetAlphaValue(x, y, uint8_t(x * 11 + y * 3));
        }
        // Different horizontal and vertical values mean swapped axes would show when the file is
        // read back.
        image.SetHorizontalDpi(150);
        image.SetVerticalDpi(75);
        // `before` keeps the picture as it was before Save, which may reorder the palette of
        // `image`.
        CRaster before(image, true, true, true);
        std::string tif = dir / "out.tif";
        ASSERT_TRUE(image.Save(tif.c_str(), RasterFormatTIF)) << image.lastError;
        TiffTags tags = ReadTags(tif);
        ASSERT_TRUE(tags.ok);
        EXPECT_EQ(tags.photometric, c.photometric);
        EXPECT_EQ(tags.samples, c.samples);
        EXPECT_EQ(tags.compression, c.compression);
        EXPECT_EQ(tags.subfile, 0);
        EXPECT_EQ(tags.pages, 1);
        if (c.bits == 24) {
            // 24-bit pictures are expected to be written 8 rows to a strip.
            EXPECT_EQ(tags.rowsPerStrip, 8u);
        }

        Rgba expected;
        expected.width = 23;
        expected.height = 11;
        // The expected pixels run top row first, while CRaster rows count from the bottom, so y
        // runs from 10 down to 0.
        for (int y = 10; y >= 0; --y)
            for (int x = 0; x < 23; ++x) {
                RGBQUAD col = before.ReadPixelColour(x, y);
                expected.data.insert(expected.data.end(), {col.rgbRed, col.rgbGreen, col.rgbBlue,
                                                           uint8_t(c.alpha ? before.GetAlphaValue(x, y) : 255)});
            }
        // The encode may reorder the palette, never change the picture.
        EXPECT_EQ(MaxDifference(image, expected, true), 0);
        CRaster back(0);
        ASSERT_TRUE(back.Load(tif.c_str(), RasterFormatTIF)) << back.lastError;
        EXPECT_EQ(MaxDifference(back, expected, true), 0);
        // Both resolutions must survive the round trip separately: 150 across and 75 down.
        EXPECT_EQ(back.xDpi, 150);
        EXPECT_EQ(back.yDpi, 75);
        if (!c.alpha) { // an alpha sample without ExtraSamples is ours to read, not every reader's
            EXPECT_EQ(MaxDifference(back, ConvertToRgba(tif, 23, 11)), 0);
        }
    }
}

TEST(RasterTif, OneBitPaletteIsWrittenLighterFirst)
{
    // A 10×2 1-bit picture with a black-first palette and one white pixel at (3, 1).
    CRaster image(10, 2, 1, 0);
    image.WritePaletteEntry(0, 0, 0, 0);
    image.WritePaletteEntry(1, 255, 255, 255);
    image.WritePixelIndex(3, 1, 1);
    // Encoding changes the caller's image as well as producing bytes, which the checks that follow
    // depend on.
    std::vector<uint8_t> bytes = EncodeBytes(image, RasterFormatTIF);
    ASSERT_FALSE(bytes.empty()) << image.lastError;
    // The caller's image now has white first and inverted bits: the same picture.
    EXPECT_EQ(image.ReadPaletteEntry(0), (RGBQUAD{255, 255, 255, 0}));
    // With the palette inverted, the white pixel at (3, 1) becomes index 0 and the black (4, 1)
    // becomes index 1.
    EXPECT_EQ(image.ReadPixelIndex(3, 1), 0);
    EXPECT_EQ(image.ReadPixelIndex(4, 1), 1);
    CRaster back(0);
    ASSERT_TRUE(DecodeBytes(back, bytes, RasterFormatTIF));
    // Decoded, the colours are unchanged: white stays at (3, 1) and black at (4, 1).
    EXPECT_EQ(back.ReadPixelColour(3, 1), (RGBQUAD{255, 255, 255, 0}));
    EXPECT_EQ(back.ReadPixelColour(4, 1), (RGBQUAD{0, 0, 0, 0}));
}

TEST(RasterTif, AppendedPagesMakeOneFile)
{
    TempFolder dir;
    CRasterMemStream stream;
    ASSERT_TRUE(stream.Open());
    CRasterTIF writer;
    for (int page = 0; page < 3; ++page) {
        // Page n is 5 + n pixels wide, so each decoded page can be told apart by its width.
        ASSERT_NE(writer.Create(5 + page, 4, 24, RasterFormatTIF), nullptr);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5 + page; ++x)
                writer.WritePixelColour(x, y, RGBQUAD{uint8_t(page * 100), 0, 0, 0});
        // The flag is true for pages 0 and 1 and false for the last, and the three encodes end up
        // as one file with three directories.
        ASSERT_TRUE(writer.Encode(&stream, page < 2)) << writer.lastError;
    }
    std::vector<uint8_t> bytes(stream.DetachBuffer(false), stream.DetachBuffer(false) + stream.Size());
    WriteFile(dir / "pages.tif", bytes);
    TiffTags tags = ReadTags(dir / "pages.tif");
    EXPECT_EQ(tags.pages, 3);
    // ReadTags reads only the first directory, which must be marked as a page.
    EXPECT_EQ(tags.subfile, FILETYPE_PAGE);
    for (int frame = 0; frame < 3; ++frame) {
        CRaster image(0);
        image.frame = frame;
        ASSERT_TRUE(DecodeBytes(image, bytes, RasterFormatTIF)) << image.lastError;
        EXPECT_EQ(image.Width(), 5 + frame);
        EXPECT_EQ(image.ReadPixelColour(0, 0).rgbBlue, frame * 100);
    }
    // ImageMagick must be able to reach the third page ([2]) of the same file.
    EXPECT_EQ(Shell(std::string(kConvert) + " " + (dir / "pages.tif") + "[2] " + (dir / "p.png")), 0);
}

TEST(RasterTif, FailuresKeepTheirTexts)
{
    CRaster source(30, 20, 8, 0);
    source.MakeGreyPalette();
    FillPattern(source);
    std::vector<uint8_t> tif = EncodeBytes(source, RasterFormatTIF);
    ASSERT_FALSE(tif.empty());

    struct Case { const char* name; std::vector<uint8_t> bytes; const char* error; };
    std::vector<uint8_t> damaged = tif;
    // PackBits strips begin right after the 8-byte header: a count byte that overruns the row.
    for (size_t i = 8; i < 40 && i < damaged.size(); ++i)
        damaged[i] = 0x7F;
    // Files that fail at open all give the same text, whatever is wrong with them.
    const Case cases[] = {
        {"not a tiff", {'P', 'K', 3, 4, 0, 0, 0, 0}, "Error encountered while opening TIFF file"},
        {"empty", {}, "Error encountered while opening TIFF file"},
        {"header only", std::vector<uint8_t>(tif.begin(), tif.begin() + 8), "Error encountered while opening TIFF file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed decode must leave the image's existing pixel block in place, with the same
        // pointer.
        CRaster image(2, 2, 8, 0);
        uint8_t* block = image.dib;
        EXPECT_FALSE(DecodeBytes(image, c.bytes, RasterFormatTIF));
        EXPECT_STREQ(image.lastError, c.error);
        EXPECT_EQ(image.dib, block);
    }
    CRaster image(0);
    // The damaged strips may either decode or fail. A decode keeps the 30-pixel width, and a
    // failure must give this exact text.
    if (DecodeBytes(image, damaged, RasterFormatTIF)) {
        EXPECT_EQ(image.Width(), 30); // decoded what was there, no more
    } else {
        EXPECT_STREQ(image.lastError, "Corrupted TIFF file!");
    }

    CRasterTIF codec;
    // With escape set before Decode, the codec stops and reports "Cancelled".
    codec.escape = 1;
    CRasterMemStream stream(tif.data(), tif.size());
    EXPECT_FALSE(codec.Decode(&stream));
    EXPECT_STREQ(codec.lastError, "Cancelled");

    CRasterTIF writer;
    writer.Create(4, 4, 24, RasterFormatTIF);
    // A null stream fails before any writing and gives its own text.
    EXPECT_FALSE(writer.Encode(nullptr));
    EXPECT_STREQ(writer.lastError, "invalid file pointer");
    FullTifStream full;
    // Encoding into the stream that accepts no bytes fails with "initialization fail".
    EXPECT_FALSE(source.Encode(&full, RasterFormatTIF));
    EXPECT_STREQ(source.lastError, "initialization fail");
}
