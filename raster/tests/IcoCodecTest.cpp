/*
 * Checks the icon codec against ImageMagick's convert, which makes test icons and also reads our
 * output as the reference pixels. The first test decodes each picture of a two-picture icon, by
 * frame number and through CRaster's format dispatch. The second writes icons at 1, 4, 8, 24 and
 * 32 bits and compares what ImageMagick and our own decoder read back from them. The last two feed
 * damaged or odd files and expect each failure's exact lastError text, or the right depth and
 * width.
 */
#include "raster/RasterICO.h"
#include "raster/tests/CodecTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

using namespace codectest;

// ImageMagick writes 32-bit icons; its second picture is asked for by frame.
TEST(IcoCodec, DecodesEveryPictureOfAnImageMagickIcon)
{
    TempDir dir;
    const std::string file = dir / "two.ico";
    // The second picture is 8x8, and its fx alpha makes columns 0 to 3 transparent and columns 4
    // to 7 opaque, so the decoder must apply per-pixel alpha.
    ASSERT_TRUE(Shell(std::string(kConvert) + " -size 16x16 gradient:red-blue \\( -size 8x8 gradient:yellow-green -alpha set -channel A -fx 'i>3?1:0' \\) '" + file + "'"));
    for (int frame : {0, 1}) {
        SCOPED_TRACE(frame);
        CRasterICO img;
        // frame picks which picture is decoded; frameCount reports how many the file holds.
        img.frame = frame;
        ASSERT_TRUE(DecodeFile(file, img));
        EXPECT_EQ(img.frameCount, 2);
        EXPECT_EQ(img.Width(), frame ? 8 : 16);
        // The "[n]" suffix is ImageMagick's syntax for reading a single frame, so each side is
        // compared picture for picture.
        EXPECT_TRUE(SameRgba(OurRgba(img), OracleRgba(file + "[" + std::to_string(frame) + "]", dir), img.Width()));
    }
    // Frame 2 is past the last picture, so decoding fails, yet frameCount is still filled in with
    // 2.
    CRasterICO missing;
    missing.frame = 2;
    EXPECT_FALSE(DecodeFile(file, missing));
    EXPECT_EQ(missing.frameCount, 2);
    // Through the dispatch the caller learns the count as well.
    CRaster viaDispatch;
    // Frame 5 goes through CRaster::Decode with the ICO format code, so the failure and the count
    // must both come back through the generic object.
    viaDispatch.frame = 5;
    std::FILE* f = std::fopen(file.c_str(), "rb");
    ASSERT_TRUE(f);
    EXPECT_FALSE(viaDispatch.Decode(f, RasterFormatICO));
    std::fclose(f);
    EXPECT_EQ(viaDispatch.frameCount, 2);
}

// Palette icons we write, with a transparent colour turned into mask bits.
TEST(IcoCodec, WritesIconsImageMagickReads)
{
    TempDir dir;
    // 23 is the width, reused below as the row width for every SameRgba comparison.
    const std::string src = MakeSource(dir, 23, 14, true);
    struct Variant {
        const char* options;
        int bits;
    };
    // Each variant converts the source into a BMP3 of the given depth, or a TGA with alpha for 32
    // bits; bits is the depth expected in the written icon.
    const Variant variants[] = {
        {"-alpha off -monochrome BMP3:", 1},
        {"-alpha off -colors 16 -type palette -compress none BMP3:", 4},
        {"-alpha off -colors 150 -type palette -compress none BMP3:", 8},
        {"-alpha off -type truecolor BMP3:", 24},
        {"-type truecolormatte TGA:", 32},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.options);
        const std::string in = dir / "in.img";
        ASSERT_TRUE(Shell(std::string(kConvert) + " '" + src + "' " + v.options + "'" + in + "'"));
        CRaster img;
        std::FILE* f = std::fopen(in.c_str(), "rb");
        ASSERT_TRUE(f);
        // Only the 32-bit source is a TGA; every other depth is read as BMP.
        ASSERT_TRUE(img.Decode(f, v.bits == 32 ? RasterFormatTGA : RasterFormatBMP));
        std::fclose(f);
        // For the 8-bit variant, the palette index of the top-left pixel becomes transparent, and
        // the encoder must turn it into mask bits.
        if (v.bits == 8)
            img.transparentIndex = img.ReadPixelIndex(0, 0);
        bool ok = false;
        std::vector<uint8_t> out = EncodeBytes<CRasterICO>(img, &ok);
        ASSERT_TRUE(ok);
        // Offset 12 is the bit-count field: 6 bytes of file header plus 6 bytes into the first
        // directory entry.
        EXPECT_EQ(rasterio::U16(&out[12]), v.bits);
        WriteFile(dir / "out.ico", out);
        std::vector<uint8_t> want = OurRgba(img);
        if (v.bits == 8) {
            // Every pixel of the transparent colour turns fully transparent.
            const RGBQUAD key = img.TransparentColour();
            for (size_t i = 0; i < want.size(); i += 4)
                if (want[i] == key.rgbRed && want[i + 1] == key.rgbGreen && want[i + 2] == key.rgbBlue)
                    want[i + 3] = 0;
        }
        EXPECT_TRUE(SameRgba(want, OracleRgba(dir / "out.ico", dir), 23));
        CRasterICO back;
        ASSERT_TRUE(DecodeBytes(out, back));
        // A 32-bit source reads back as 24 bits plus a separate alpha plane.
        EXPECT_EQ(back.BitsPerPixel(), v.bits == 32 ? 24 : v.bits);
        EXPECT_TRUE(SameRgba(OurRgba(back), want, 23));
        // No mask bit and no alpha: no alpha plane comes back.
        EXPECT_EQ(back.alpha != nullptr, v.bits == 8 || v.bits == 32);
    }
}

TEST(IcoCodec, RefusesWhatItCannotReadOrWrite)
{
    // Encode refuses a 256-pixel-wide image with the text below, even though the reader accepts
    // width 256 (see the last test).
    CRaster big(256, 16, 24, RasterFormatICO);
    CRasterICO codec;
    // codec views big's pixels without taking ownership of them.
    codec.ShareMemoryOf(big);
    CRasterMemStream stream;
    stream.Open();
    EXPECT_FALSE(codec.Encode(&stream));
    EXPECT_STREQ(codec.lastError, "Can't save this image as icon");

    CRaster small(4, 4, 8, RasterFormatICO);
    std::vector<uint8_t> good = EncodeBytes<CRasterICO>(small);
    ASSERT_FALSE(good.empty());
    auto with = [&](size_t at, uint8_t v) {
        std::vector<uint8_t> b = good;
        b[at] = v;
        return b;
    };
    std::vector<uint8_t> png = good;
    const uint8_t signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Offset 22 is where the bitmap starts, after the 6-byte header and the one 16-byte directory
    // entry, so this file claims to hold PNG data.
    std::copy(std::begin(signature), std::end(signature), png.begin() + 22);
    struct Case {
        std::vector<uint8_t> bytes;
        const char* text;
    };
    // Byte 2 is the file type and byte 0 is reserved. A 10-byte file breaks off inside the
    // directory, and 30 bytes keeps only 8 bytes of the bitmap header. Offset 22 + 14 is
    // biBitCount inside the bitmap header.
    const Case bad[] = {
        {{}, "Not an icon file"},
        {with(2, 2), "Not an icon file"},                                                 // a cursor
        {with(0, 1), "Not an icon file"},                                                 // reserved
        {std::vector<uint8_t>(good.begin(), good.begin() + 10), "Error reading icon directory"}, // cut in the directory
        {std::vector<uint8_t>(good.begin(), good.begin() + 30), "Error reading icon image"}, // directory, no bitmap
        {with(18, 0xF0), "Error reading icon image"},                                     // bitmap offset past the end
        {with(22, 0x89), "Error reading icon image"},                                     // not a bitmap header
        {png, "Unsupported icon format (PNG)"},
        {with(22 + 14, 3), "Unsupported icon format"},  // a bitmap of 3 bits a pixel: no layout we read
        {with(22 + 14, 2), "Unsupported icon format"},
        {with(22 + 14, 16), "Unsupported icon format"},
        {with(22 + 14, 0), "Unsupported icon format"},
    };
    for (const Case& b : bad) {
        SCOPED_TRACE(b.text);
        CRasterICO img;
        EXPECT_FALSE(DecodeBytes(b.bytes, img));
        EXPECT_STREQ(img.lastError, b.text);
    }
    // ImageMagick refuses the 3-bit bitmap too ("improper image header").
    TempDir dir;
    WriteFile(dir / "three.ico", with(22 + 14, 3));
    // The command's output goes to a log file; only its failure status is checked.
    EXPECT_FALSE(Shell(std::string(kConvert) + " '" + dir / "three.ico" + "' txt:- >>\"${TMPDIR:-.}/tool-messages.log\""));

    // good holds a single picture, so frame 1 is absent.
    CRasterICO second;
    second.frame = 1;
    EXPECT_FALSE(DecodeBytes(good, second));
    EXPECT_STREQ(second.lastError, "Icon not present in file");
    CRasterICO noStream;
    EXPECT_FALSE(noStream.Decode(nullptr));
    EXPECT_STREQ(noStream.lastError, "Can't open icon for reading");
}

// The directory's colour count is 0 in many 4-bit icons and its size byte 0 means 256: the
// bitmap's own header decides the depth.
TEST(IcoCodec, DepthFromBitmapHeaderAndSize256)
{
    CRaster four(6, 3, 4, RasterFormatICO);
    four.WritePaletteEntry(5, 10, 20, 30);
    four.WritePixelIndex(4, 1, 5);
    std::vector<uint8_t> file = EncodeBytes<CRasterICO>(four);
    ASSERT_FALSE(file.empty());
    // Offset 6 + 2 is the colour-count byte of the first directory entry.
    file[6 + 2] = 0;  // colour count
    CRasterICO img;
    ASSERT_TRUE(DecodeBytes(file, img));
    EXPECT_EQ(img.BitsPerPixel(), 4);
    EXPECT_EQ(img.ReadPixelColour(4, 1), (RGBQUAD{30, 20, 10, 0}));

    // A 256 x 1 24-bit icon written by hand.
    std::vector<uint8_t> wide = {0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 1, 0, 24, 0};
    // A 256-pixel row at 24 bits is 768 bytes, already a multiple of 4. The 1-bit mask row for 256
    // pixels is 32 bytes.
    const uint32_t stride = 256 * 3, mask = 32;
    std::vector<uint8_t> rest(8 + 40 + stride + mask, 0);
    rasterio::Put32(&rest[0], 40 + stride + mask);
    rasterio::Put32(&rest[4], 22);
    rasterio::Put32(&rest[8], 40);
    rasterio::Put32(&rest[12], 256);
    // The bitmap header states height 2, twice the directory's 1, because the bitmap covers both
    // the colour rows and the mask rows.
    rasterio::Put32(&rest[16], 2);
    rasterio::Put16(&rest[20], 1);
    rasterio::Put16(&rest[22], 24);
    // Pixels are stored blue, green, red, so offset + 2 of pixel 255 is its red byte, placed after
    // the 8 directory bytes and the 40-byte header.
    rest[8 + 40 + 255 * 3 + 2] = 200;  // red of the last pixel
    wide.insert(wide.end(), rest.begin(), rest.end());
    CRasterICO big;
    ASSERT_TRUE(DecodeBytes(wide, big));
    EXPECT_EQ(big.Width(), 256);
    EXPECT_EQ(big.ReadPixelColour(255, 0), (RGBQUAD{0, 0, 200, 0}));
}
