#include "imaging/ColourProfile.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/ImageStrip.h"
#include "imaging/ImageCodec/ImageType.h"
#include "raster/Raster.h"
#include "raster/RasterStream.h"

#include "imaging/tests/DngBuilder.h"
#include "imaging/tests/LargePictureFiles.h"
#include "imaging/tests/Samples16Reference.h"
#include "platform/PhotoSource.h"
#include "platform/Text.h"
#include "raster/tests/LibraryDecode.h"
#include "platform/tests/ImageFileTestUtil.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <gtest/gtest.h>
#include <png.h>

using namespace testutil;

namespace {

std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

// Frees the image at the end of a test, whatever happens.
struct Image8 : ImageBuffer8 {
    ~Image8() { FreeImageBuffer(*this); }
    const uint8_t* At(int x, int y) const { return data + (size_t(y) * width + x) * 4; }
};

void ExpectColour(const uint8_t* px, int r, int g, int b, int tolerance)
{
    EXPECT_NEAR(px[2], r, tolerance);
    EXPECT_NEAR(px[1], g, tolerance);
    EXPECT_NEAR(px[0], b, tolerance);
}

} // namespace

TEST(ImageType, ByExtension)
{
    struct Case { const char16_t* path; int type; int format; };
    const Case cases[] = {
        { u"a/B.JPG", 1, 2 }, { u"x.Jpeg", 1, 2 }, { u"x.CR2", 8, -1 }, { u"x.bmp", 2, 0 },
        { u"x.gif", 3, 1 }, { u"x.png", 4, 3 }, { u"x.tif", 5, 5 }, { u"x.tiff", 5, 5 },
        { u"x.tga", 6, 6 }, { u"x.pcx", 7, 7 }, { u"x.nrw", 8, -1 }, { u"x.bay", 8, -1 },
        { u"x.psd", -1, -1 }, { u"dir.jpg\\name", -1, -1 }, { u"dir.jpg/name", -1, -1 },
        { u"name", -1, -1 }, { u"", -1, -1 }, { nullptr, -1, -1 }, { u"x.", -1, -1 },
        { u"x.ico", -1, 4 }, { u"x.WBMP", -1, 8 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImageTypeFromExtension(c.path), c.type) << (c.path ? platform::Utf16ToUtf8(c.path) : "null");
        EXPECT_EQ(CodecFormatFromExtension(c.path), c.format);
    }
    // A long path keeps its extension (no bounded copy that would cut it).
    std::u16string longPath = u"/" + std::u16string(3000, u'd') + u"/photo.jpeg";
    EXPECT_EQ(ImageTypeFromExtension(longPath.c_str()), 1);
    EXPECT_EQ(CodecFormatFromExtension(longPath.c_str()), 2);
}

TEST(ImageLoad, EveryFormatLoadsWholeAndAsThumbnail)
{
    TempFolder dir;
    // A codec that cannot read its format fails here; nothing is skipped.
    const char* const cases[] = { "jpg", "bmp", "gif", "png", "tif", "tga", "pcx", "ico" };
    for (const char* ext : cases) {
        SCOPED_TRACE(ext);
        std::string path = dir / (std::string("picture.") + ext);
        ASSERT_TRUE(Convert("-size 40x30 'xc:rgb(220,40,30)' -type TrueColor", path));
        Image8 whole;
        ASSERT_EQ(LoadImage8(U16(path).c_str(), whole), 1);
        EXPECT_EQ(whole.width, 40);
        EXPECT_EQ(whole.height, 30);
        ExpectColour(whole.At(20, 15), 220, 40, 30, 6);
        EXPECT_EQ(whole.At(20, 15)[3], 255);
        for (bool fast : { false, true }) {
            Image8 thumb;
            EXPECT_GE(LoadThumbnail(U16(path).c_str(), 16, thumb, fast), 1);
            EXPECT_EQ(thumb.width, 16);
            EXPECT_EQ(thumb.height, 12);
            if (thumb.data)
                ExpectColour(thumb.At(8, 6), 220, 40, 30, 8);
        }
    }
    for (DngPreview preview : { DngPreview::Rgb, DngPreview::Jpeg }) {
        std::string path = dir / (preview == DngPreview::Rgb ? "rgb.dng" : "jpeg.dng");
        DngLayout dng;
        dng.preview = preview;
        ASSERT_TRUE(WriteDng(path, dng));
        Image8 whole;
        ASSERT_EQ(LoadImage8(U16(path).c_str(), whole), 1);
        EXPECT_EQ(whole.width, 16);
        EXPECT_EQ(whole.height, 12);
        EXPECT_NEAR(whole.At(0, 0)[2], 250, 8); // red, top row first
        Image8 thumb;
        ASSERT_EQ(LoadThumbnail(U16(path).c_str(), 8, thumb, true), 1);
        EXPECT_EQ(thumb.width, 8);
        EXPECT_EQ(thumb.height, 6);
    }
    // Two-colour WBMP: the left half black.
    std::string wbmp = dir / "picture.wbmp";
    ASSERT_TRUE(Convert("-size 40x30 xc:white -fill black -draw 'rectangle 0,0 19,29'", wbmp));
    Image8 whole;
    ASSERT_EQ(LoadImage8(U16(wbmp).c_str(), whole), 1);
    ASSERT_EQ(whole.width, 40);
    ExpectColour(whole.At(5, 15), 0, 0, 0, 0);
    ExpectColour(whole.At(30, 15), 255, 255, 255, 0);
    for (bool fast : { false, true }) {
        Image8 thumb;
        ASSERT_GE(LoadThumbnail(U16(wbmp).c_str(), 16, thumb, fast), 1);
        EXPECT_EQ(thumb.width, 16);
        EXPECT_EQ(thumb.height, 12);
    }
}

TEST(ImageLoad, EmbeddedThumbnailForLargeJpegs)
{
    TempFolder dir;
    // 2000 x 1001 is just above two million pixels.
    std::string photo = dir / "big.jpg";
    std::string plain = dir / "plain.jpg";
    std::string thumb = dir / "thumb.jpg";
    ASSERT_TRUE(Convert("-size 2000x1001 'xc:rgb(20,40,200)'", photo));
    ASSERT_EQ(Shell("cp " + Quote(photo) + " " + Quote(plain)), 0);
    // An orange 160 x 120 thumbnail with 16 black rows at the top and the bottom (whole
    // blocks, so they stay exactly black through JPEG).
    ASSERT_TRUE(Convert("-size 160x88 'xc:rgb(250,160,20)' -bordercolor black -border 0x16 -quality 100", thumb));
    ASSERT_EQ(Shell("exiftool -overwrite_original '-ThumbnailImage<=" + thumb + "' " + Quote(photo)), 0);

    Image8 image;
    ASSERT_EQ(LoadThumbnail(U16(photo).c_str(), 200, image, false), 2);
    // Taken at 120 x 90, the 12 black rows at each end trimmed (66 left), fitted to 200 wide.
    EXPECT_EQ(image.width, 200);
    EXPECT_GE(image.height, 108);
    EXPECT_LE(image.height, 114);
    ExpectColour(image.At(100, 1), 250, 160, 20, 40);
    ExpectColour(image.At(100, image.height - 2), 250, 160, 20, 40);

    // No embedded thumbnail: the picture itself, decoded at 1/8.
    Image8 fromPicture;
    ASSERT_EQ(LoadThumbnail(U16(plain).c_str(), 200, fromPicture, false), 1);
    EXPECT_EQ(fromPicture.width, 200);
    EXPECT_EQ(fromPicture.height, 100);
    ExpectColour(fromPicture.At(100, 50), 20, 40, 200, 8);

    // Asked for 120 or less: the embedded thumbnail is large enough; its bars are trimmed.
    Image8 small;
    ASSERT_EQ(LoadThumbnail(U16(photo).c_str(), 100, small, false), 1);
    EXPECT_EQ(small.width, 100);
    EXPECT_LE(small.height, 58);
    ExpectColour(small.At(50, 1), 250, 160, 20, 40);
    // Larger than the embedded thumbnail and below two million pixels: the picture itself.
    std::string medium = dir / "medium.jpg";
    ASSERT_TRUE(Convert("-size 1000x500 'xc:rgb(20,40,200)'", medium));
    ASSERT_EQ(Shell("exiftool -overwrite_original '-ThumbnailImage<=" + thumb + "' " + Quote(medium)), 0);
    Image8 large;
    ASSERT_EQ(LoadThumbnail(U16(medium).c_str(), 300, large, false), 1);
    EXPECT_EQ(large.width, 300);
    EXPECT_EQ(large.height, 150);
    ExpectColour(large.At(150, 75), 20, 40, 200, 8);
}

TEST(ImageLoad, FastJpegThumbnail)
{
    TempFolder dir;
    struct Case { int width, height, size, outWidth, outHeight; };
    const Case cases[] = {
        { 1000, 800, 200, 200, 160 }, // both sides below 8 x 200: full decode
        { 1700, 850, 200, 200, 100 }, // 1/8 decode
        { 300, 600, 50, 25, 50 },
    };
    for (const Case& c : cases) {
        std::string path = dir / ("p" + std::to_string(c.width) + ".jpg");
        ASSERT_TRUE(Convert("-size " + std::to_string(c.width) + "x" + std::to_string(c.height)
                            + " gradient:red-blue", path));
        Image8 image;
        ASSERT_EQ(LoadJpegThumbnailFast(U16(path).c_str(), c.size, image), 1);
        EXPECT_EQ(image.width, c.outWidth);
        EXPECT_EQ(image.height, c.outHeight);
        EXPECT_GT(image.At(0, 0)[2], 200);                     // red at the top
        EXPECT_GT(image.At(0, image.height - 1)[0], 200);      // blue at the bottom
    }
    Image8 none;
    EXPECT_EQ(LoadJpegThumbnailFast(U16(dir / "missing.jpg").c_str(), 100, none), 0);
    EXPECT_EQ(none.data, nullptr);
}

TEST(ImageLoad, TrimThumbnailBorders)
{
    struct Case { int top, bottom, left, right; int expectWidth, expectHeight; };
    const Case cases[] = {
        { 10, 10, 0, 0, 80, 40 },
        { 0, 0, 0, 0, 80, 60 },
        { 0, 0, 5, 7, 68, 60 },
        { 30, 30, 30, 30, 41, 31 }, // mostly black: at most a quarter from each side
    };
    for (const Case& c : cases) {
        Image8 image;
        ASSERT_TRUE(AllocImage8(image, 80, 60));
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 80; ++x) {
                bool black = y < c.top || y >= 60 - c.bottom || x < c.left || x >= 80 - c.right;
                uint8_t* p = image.data + (size_t(y) * 80 + x) * 4;
                p[0] = black ? 0 : 30;
                p[1] = black ? 0 : 90;
                p[2] = black ? 0 : 200;
                p[3] = 255;
            }
        ASSERT_EQ(TrimThumbnailBorders(image), 1);
        EXPECT_EQ(image.width, c.expectWidth);
        EXPECT_EQ(image.height, c.expectHeight);
    }
}

TEST(ImageLoad, RawBitmapPreviewBlocks)
{
    // 2 x 1: red, then green.
    const uint8_t good[] = { 2, 0, 1, 0, 255, 0, 0, 0, 255, 0 };
    Image8 image;
    ASSERT_EQ(RawBitmapPreviewToImage8(good, sizeof good, image), 1);
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 1);
    const uint8_t expected[] = { 0, 0, 255, 255, 0, 255, 0, 255 };
    EXPECT_EQ(std::memcmp(image.data, expected, 8), 0);

    // Two rows: the first data row is the picture's top, the codec image's last stored row.
    const uint8_t tall[] = { 1, 0, 2, 0, 255, 0, 0, 0, 0, 255 };
    CRaster raster;
    ASSERT_EQ(RawBitmapPreviewToRaster(tall, sizeof tall, raster), 1);
    EXPECT_EQ(raster.Row(1)[2], 255); // red on top
    EXPECT_EQ(raster.Row(0)[0], 255); // blue at the bottom

    // Lengths that do not match 4 + 3 x w x h, including a size whose product overflows 32 bits.
    std::vector<uint8_t> wrong(good, good + sizeof good);
    wrong.push_back(0);
    const uint8_t huge[] = { 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3 };
    Image8 none;
    CRaster noRaster;
    EXPECT_EQ(RawBitmapPreviewToImage8(wrong.data(), uint32_t(wrong.size()), none), 0);
    EXPECT_EQ(RawBitmapPreviewToRaster(wrong.data(), uint32_t(wrong.size()), noRaster), 0);
    EXPECT_EQ(RawBitmapPreviewToImage8(huge, 0xFFFFFFFDu, none), 0);
    EXPECT_EQ(RawBitmapPreviewToImage8(good, 3, none), 0);
    EXPECT_EQ(none.data, nullptr);
}

TEST(ImageLoad, OversizedPictureIsRefused)
{
    TempFolder dir;
    std::string path = dir / "wide.bmp";
    // Written by hand: ImageMagick's own limits refuse such a width.
    const uint32_t w = 25000, h = 4, stride = w * 3, pixels = stride * h;
    std::vector<uint8_t> bmp(54 + pixels, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, uint32_t(bmp.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    bmp[26] = 1;
    bmp[28] = 24;
    put32(34, pixels);
    WriteAll(path, bmp);
    Image8 image;
    EXPECT_EQ(CodecLoadImage8(image, U16(path).c_str()), 0);
    EXPECT_EQ(image.data, nullptr);
    EXPECT_EQ(image.width, kRefusedPictureSide);
    EXPECT_EQ(image.height, kRefusedPictureSide);
    image.width = image.height = 0;
}

TEST(ImageLoad, RasterBridgeKeepsRowsAndAlpha)
{
    Image8 source;
    ASSERT_TRUE(AllocImage8(source, 3, 2));
    for (uint32_t i = 0; i < source.pixelCount; ++i) {
        source.data[i * 4] = uint8_t(i * 10);
        source.data[i * 4 + 1] = uint8_t(i * 20);
        source.data[i * 4 + 2] = uint8_t(i * 30);
        source.data[i * 4 + 3] = uint8_t(100 + i);
    }
    CRaster raster;
    ASSERT_EQ(ImageToRaster8(source, raster, true), 1);
    EXPECT_EQ(raster.Row(1)[0], 0);            // top row stored last
    EXPECT_EQ(raster.Row(0)[0], 30);
    EXPECT_EQ(raster.xDpi, 72);
    Image8 back;
    ASSERT_EQ(ImageFromRaster8(back, raster), 1);
    EXPECT_EQ(std::memcmp(back.data, source.data, source.byteSize), 0);

    CRaster opaque;
    ASSERT_EQ(ImageToRaster8(source, opaque, false), 1);
    Image8 noAlpha;
    ASSERT_EQ(ImageFromRaster8(noAlpha, opaque), 1);
    EXPECT_EQ(noAlpha.data[3], 255);

    // Palette picture: the transparent index gives alpha 0.
    CRaster palette;
    ASSERT_NE(palette.Create(2, 1, 8, RasterFormatGIF), nullptr);
    palette.WritePaletteEntry(0, 10, 20, 30);
    palette.WritePaletteEntry(1, 40, 50, 60);
    palette.WritePixelIndex(0, 0, 0);
    palette.WritePixelIndex(1, 0, 1);
    palette.transparentIndex = 1;
    Image8 indexed;
    ASSERT_EQ(ImageFromRaster8(indexed, palette), 1);
    const uint8_t expected[] = { 30, 20, 10, 255, 60, 50, 40, 0 };
    EXPECT_EQ(std::memcmp(indexed.data, expected, 8), 0);

    Image8 empty;
    CRaster none;
    EXPECT_EQ(ImageToRaster8(empty, none, false), 0);
}

TEST(ImageLoad, StripsAndSingleFiles)
{
    TempFolder dir;
    std::string strip = dir / "strip.bmp";
    // Three 16-pixel frames (red, green, blue) and 2 columns left over.
    ASSERT_TRUE(Convert("-size 16x10 xc:red -size 16x10 xc:lime -size 18x10 xc:blue +append -type TrueColor", strip));
    ImageList8 list;
    ASSERT_EQ(LoadImageStrip8(list, U16(strip).c_str(), 16), 1);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->width, 16);
    EXPECT_EQ(list[0]->data[2], 255);
    EXPECT_EQ(list[1]->data[1], 255);
    EXPECT_EQ(list[2]->data[0], 255);
    EXPECT_EQ(LoadImageStrip8(list, U16(strip).c_str(), 16), 0); // list must be empty
    ASSERT_EQ(AppendImageStrip8(list, U16(strip).c_str(), 25), 1);
    EXPECT_EQ(list.size(), 5u);
    ASSERT_EQ(AppendImageFile8(list, U16(strip).c_str()), 1);
    EXPECT_EQ(list.size(), 6u);
    EXPECT_EQ(list[5]->width, 50);
    EXPECT_EQ(AppendImageFile8(list, U16(dir / "missing.bmp").c_str()), 0);
    EXPECT_EQ(list.size(), 6u);
}

TEST(ImageLoad, TransparencySurvivesLoading)
{
    TempFolder dir;
    struct Case { const char* name; const char* args; int format; int alpha; };
    const Case cases[] = {
        { "rgba.png", "-size 6x4 'xc:rgba(255,0,0,0.5)' PNG32:", RasterFormatPNG, 128 },
        { "clear.gif", "-size 6x4 xc:none", RasterFormatGIF, 0 },
        { "opaque.png", "-size 6x4 xc:red PNG24:", RasterFormatPNG, 255 },
        // Grey and palette TIFFs carry alpha as a second sample beside the index.
        { "grey-alpha.tif", "-size 6x4 'xc:graya(40%,0.5)' -depth 8", RasterFormatTIF, 128 },
        { "grey-alpha-16.tif", "-size 6x4 'xc:graya(40%,0.5)' -depth 16", RasterFormatTIF, 128 },
        { "palette-alpha.tif", "-size 6x4 gradient:red-blue -alpha set -channel A -fx i/w +channel -type PaletteAlpha",
          RasterFormatTIF, 85 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / c.name;
        std::string args = c.args;
        std::string prefix;
        if (size_t colon = args.rfind(' '); colon != std::string::npos && args.back() == ':') {
            prefix = args.substr(colon + 1);
            args = args.substr(0, colon);
        }
        ASSERT_EQ(Shell("/usr/bin/convert " + args + " " + prefix + Quote(path)), 0);
        Image8 image;
        ASSERT_EQ(LoadImage8(U16(path).c_str(), image), 1);
        EXPECT_NEAR(image.At(2, 2)[3], c.alpha, 2);
    }

    // A palette whose entries carry several alpha levels (ImageMagick only writes one level).
    std::string path = dir / "levels.png";
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    png.width = 2;
    png.height = 1;
    png.format = PNG_FORMAT_RGBA_COLORMAP;
    png.colormap_entries = 2;
    const uint8_t colours[] = { 0, 0, 255, 64, 255, 0, 0, 255 };
    const uint8_t indices[] = { 0, 1 };
    ASSERT_NE(png_image_write_to_file(&png, path.c_str(), 0, indices, 0, colours), 0);
    Image8 image;
    ASSERT_EQ(LoadImage8(U16(path).c_str(), image), 1);
    EXPECT_EQ(image.At(0, 0)[3], 64);
    EXPECT_EQ(image.At(0, 0)[0], 255);
    EXPECT_EQ(image.At(1, 0)[3], 255);
    EXPECT_EQ(image.At(1, 0)[2], 255);
}

TEST(ImageLoad, ThinPicturesStillGetAThumbnail)
{
    // The short side of a strip scales to less than a pixel; it still needs one.
    struct Case { const char* name; const char* size; bool fast; int width, height; };
    const Case cases[] = {
        { "strip.png", "1200x4", false, 200, 1 },
        { "strip.jpg", "4x1600", true, 1, 200 },
        { "strip.jpg", "1200x4", false, 200, 1 },
        { "strip.tga", "1200x4", false, 200, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.size);
        TempFolder dir;
        std::string path = dir / c.name;
        ASSERT_TRUE(Convert(std::string("-size ") + c.size + " xc:orange", path));
        Image8 thumb;
        EXPECT_GT(LoadThumbnail(U16(path).c_str(), 200, thumb, c.fast), 0);
        EXPECT_EQ(thumb.width, c.width);
        EXPECT_EQ(thumb.height, c.height);
    }
}

namespace {

// ThreadSanitizer's shadow grows with every byte the process touches (about four more per byte),
// so a memory bound measured from the outside is scaled by it there.
#if defined(__SANITIZE_THREAD__)
constexpr long kShadowFactor = 5;
#else
constexpr long kShadowFactor = 1;
#endif

// A PNG or TIFF thumbnail is made from the rows as they are decoded, never from the whole
// picture: the same bytes as decoding it whole and fitting it, for every kind of PNG (interlaced
// ones too) and for TIFFs, also those the whole decode still reads. Each kind is a test of its own.
struct RowThumbnailCase {
    const char* what;
    const char* args;
    const char* name = "photo.png";
};

const RowThumbnailCase kRowThumbnailCases[] = {
    { "rgb", "-size 700x500 gradient:red-blue -attenuate 0.4 +noise Uniform" },
    { "rgba", "-size 513x771 gradient:yellow-green -attenuate 0.4 +noise Uniform -alpha set -channel A -evaluate set 40% +channel" },
    { "16-bit", "-size 640x480 gradient:white-navy -attenuate 0.4 +noise Uniform -depth 16" },
    { "grey", "-size 999x301 gradient: -attenuate 0.4 +noise Uniform -colorspace Gray -type Grayscale" },
    { "grey and alpha", "-size 400x900 gradient: -colorspace Gray -alpha set -channel A -fx 'i/w' +channel -type GrayscaleAlpha" },
    { "palette", "-size 800x600 plasma:fractal -seed 3 -colors 60 -type Palette" },
    { "palette with alpha", "-size 330x700 gradient:red-blue -alpha set -channel A -fx 'j/h' +channel -colors 30 -type PaletteAlpha" },
    { "two-bit grey", "-size 600x400 gradient: -colorspace Gray -depth 2 -define png:bit-depth=2 -define png:color-type=0" },
    { "interlaced rgb", "-size 701x499 gradient:orange-purple -attenuate 0.4 +noise Uniform -interlace PNG" },
    { "interlaced palette", "-size 203x1001 plasma:fractal -seed 5 -colors 40 -type Palette -interlace PNG" },
    { "thin", "-size 3000x5 gradient:red-blue -attenuate 0.4 +noise Uniform" },
    { "the thumbnail's size", "-size 200x150 gradient:red-blue -attenuate 0.4 +noise Uniform" },
    { "tiff lzw", "-size 701x499 gradient:orange-purple -attenuate 0.4 +noise Uniform -compress LZW", "photo.tif" },
    { "tiff deflate, 3 rows a strip", "-size 640x480 gradient:red-blue -attenuate 0.4 +noise Uniform -compress Zip -define tiff:rows-per-strip=3", "photo.tif" },
    { "tiff rgba", "-size 513x771 gradient:yellow-green -attenuate 0.4 +noise Uniform -alpha set -channel A -fx 'i/w' +channel", "photo.tif" },
    { "tiff 16-bit, whole", "-size 640x480 gradient:white-navy -depth 16", "photo.tif" },
    { "tiff grey, whole", "-size 999x301 gradient: -colorspace Gray -type Grayscale", "photo.tif" },
    { "tiff turned, whole", "-size 640x480 gradient:red-blue -attenuate 0.4 +noise Uniform -orient RightTop", "photo.tif" },
};

void PrintTo(const RowThumbnailCase& c, std::ostream* os)
{
    *os << c.what;
}

// A case's words as a test name: "tiff deflate, 3 rows a strip" becomes TiffDeflate3RowsAStrip.
std::string CaseName(const char* what)
{
    std::string name;
    bool upper = true;
    for (const char* p = what; *p; ++p) {
        if (*p == '\'')
            continue;
        if (std::isalnum(static_cast<unsigned char>(*p))) {
            name += upper ? char(std::toupper(static_cast<unsigned char>(*p))) : *p;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

class ImageLoadRowByRow : public ::testing::TestWithParam<RowThumbnailCase> {};

} // namespace

TEST_P(ImageLoadRowByRow, ThumbnailEqualsTheWholePictureFitted)
{
    const RowThumbnailCase& c = GetParam();
    TempFolder dir;
    const std::string path = dir / c.name;
    ASSERT_TRUE(Convert(c.args, path));
    Image8 whole, expected, thumb;
    ASSERT_EQ(LoadImage8(U16(path).c_str(), whole), 1);
    ASSERT_EQ(FitImage8(whole, expected, 200), 1);
    ASSERT_EQ(LoadThumbnail(U16(path).c_str(), 200, thumb, false), 1);
    ASSERT_EQ(thumb.width, expected.width);
    ASSERT_EQ(thumb.height, expected.height);
    EXPECT_EQ(std::memcmp(thumb.data, expected.data, expected.byteSize), 0);
}

INSTANTIATE_TEST_SUITE_P(PngAndTiff, ImageLoadRowByRow, ::testing::ValuesIn(kRowThumbnailCases),
                         [](const ::testing::TestParamInfo<RowThumbnailCase>& info) { return CaseName(info.param.what); });

// A 12-megapixel PNG or TIFF: the thumbnail's process grows by a few megabytes, not by the
// 84 MB of the whole picture (raster and 32-bit copy).
class ImageLoadRowByRowMemory : public ::testing::TestWithParam<const char*> {};

TEST_P(ImageLoadRowByRowMemory, ThumbnailGrowsTheProcessByAFewMegabytes)
{
    const char* name = GetParam();
    TempFolder dir;
    const std::string big = dir / name;
    // Written as the codec library writes them (LZW strips of 8 rows; PNG rows), straight
    // through the libraries: a 12 MP save through our memory stream takes a minute under
    // the address sanitizer.
    ASSERT_TRUE(std::string(name) == "big.png"
                    ? largepictures::WritePng(big, 4000, 3000, PNG_COLOR_TYPE_RGB, 8, false)
                    : largepictures::WriteTiff(big, {4000, 3000, 3, 8, COMPRESSION_LZW, 8}));
    const largepictures::Growth grown = largepictures::GrowthInChild([&] {
        ImageBuffer8 thumb {};
        const int ok = LoadThumbnail(U16(big).c_str(), 200, thumb, false);
        return ok == 1 && thumb.width == 200 ? 1L : 0L;
    });
    EXPECT_EQ(grown.result, 1) << "the thumbnail was made";
    EXPECT_LT(grown.megabytes, 30) << "megabytes the thumbnail's process grew";
    std::printf("12 MP %s thumbnail: the process grew %ld MB\n", name, grown.megabytes);
}

INSTANTIATE_TEST_SUITE_P(PngAndTiff, ImageLoadRowByRowMemory, ::testing::Values("big.png", "big.tif"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "big.png" ? std::string("Png") : std::string("Tiff");
                         });

namespace {

void FromPicture(const librarydecode::Picture& p, Image8& image)
{
    if (p.width && AllocImage8(image, int(p.width), int(p.height)))
        std::memcpy(image.data, p.bgra.data(), p.bgra.size());
}

} // namespace

// Thumbnails of TIFF and PNG files, made from their rows, are byte for byte the libraries' own
// whole decode fitted by the same resize: libtiff's RGBA reader (or, for a grey page stored
// turned, ImageMagick's turning of it), libpng's expansion.
TEST(ImageLoad, TiffAndPngThumbnailsAreTheLibrariesWholeDecodeResized)
{
    using namespace largepictures;
    TempFolder dir;
    enum class Reference { Libtiff, ImageMagickTurned, Libpng };
    struct Case { const char* what; const char* name; std::function<bool(const std::string&)> write; Reference reference; };
    const Case cases[] = {
        {"one Deflate strip, 16-bit", "deep.tif", [](const std::string& p) { return WriteTiff(p, {901, 701, 3, 16}); }, Reference::Libtiff},
        {"tiles", "tiles.tif", [](const std::string& p) { return WriteTiff(p, {900, 700, 3, 8, COMPRESSION_LZW, 0, 128}); }, Reference::Libtiff},
        {"rgba in strips", "rgba.tif", [](const std::string& p) { return WriteTiff(p, {640, 1000, 4, 8, COMPRESSION_ADOBE_DEFLATE, 7}); }, Reference::Libtiff},
        {"grey, bottom row first", "bottom.tif", [](const std::string& p) { return WriteTiff(p, {700, 900, 1, 8, COMPRESSION_ADOBE_DEFLATE, 0, 0, ORIENTATION_BOTLEFT}); }, Reference::Libtiff},
        {"bilevel fax", "fax.tif", [](const std::string& p) { return WriteTiff(p, {1203, 800, 1, 1, COMPRESSION_CCITTFAX4}); }, Reference::Libtiff},
        {"grey, stored turned", "turned.tif", [](const std::string& p) { return WriteTiff(p, {800, 500, 1, 8, COMPRESSION_ADOBE_DEFLATE, 16, 0, ORIENTATION_RIGHTTOP}); }, Reference::ImageMagickTurned},
        {"grey", "grey.png", [](const std::string& p) { return WritePng(p, 999, 601, PNG_COLOR_TYPE_GRAY, 8, false); }, Reference::Libpng},
        {"interlaced, 16-bit", "adam7.png", [](const std::string& p) { return WritePng(p, 601, 999, PNG_COLOR_TYPE_RGB, 16, true); }, Reference::Libpng},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / c.name;
        ASSERT_TRUE(c.write(path));
        Image8 whole;
        switch (c.reference) {
        case Reference::Libtiff: FromPicture(librarydecode::LibtiffRgba(path), whole); break;
        case Reference::Libpng: FromPicture(librarydecode::LibpngWhole(path), whole); break;
        case Reference::ImageMagickTurned: {
            // 500 x 800 once turned a quarter; grey stays grey, so RGBA is exact.
            ASSERT_EQ(Shell("/usr/bin/convert " + Quote(path) + " -auto-orient -depth 8 rgba:" + Quote(path + ".rgba")), 0);
            const std::vector<uint8_t> rgba = ReadAll(path + ".rgba");
            ASSERT_EQ(rgba.size(), size_t(500) * 800 * 4);
            ASSERT_TRUE(AllocImage8(whole, 500, 800));
            for (size_t i = 0; i < rgba.size(); i += 4) {
                whole.data[i] = rgba[i + 2], whole.data[i + 1] = rgba[i + 1], whole.data[i + 2] = rgba[i];
                whole.data[i + 3] = rgba[i + 3];
            }
            break;
        }
        }
        ASSERT_TRUE(whole.data) << "the library read it";
        Image8 expected, thumb;
        ASSERT_EQ(FitImage8(whole, expected, 200), 1);
        ASSERT_EQ(LoadThumbnail(U16(path).c_str(), 200, thumb, false), 1);
        ASSERT_EQ(thumb.width, expected.width);
        ASSERT_EQ(thumb.height, expected.height);
        EXPECT_EQ(std::memcmp(thumb.data, expected.data, expected.byteSize), 0);
    }
}

// A PNG opened from a photo source (as the editor opens it) comes row by row into the picture:
// every colour type and depth is libpng's own whole decode, whether the source holds the whole
// file or reads it from the open file; too large a picture is refused from its header, and a
// damaged one fails with the reason the whole decode gives.
TEST(ImageLoad, PngFromAPhotoSourceIsLibpngsWholeDecode)
{
    TempFolder dir;
    struct Case {
        const char* what;
        int colourType, depth;
        bool interlaced, key;
        uint32_t width, height;
    };
    const Case cases[] = {
        {"rgb", PNG_COLOR_TYPE_RGB, 8, false, false, 301, 97},
        {"rgb, keyed", PNG_COLOR_TYPE_RGB, 8, false, true, 37, 29},
        {"rgba", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, 299, 101},
        {"rgba, interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false, 45, 33},
        {"rgb 16-bit", PNG_COLOR_TYPE_RGB, 16, false, false, 67, 41},
        {"rgba 16-bit, interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 16, true, false, 31, 17},
        {"grey", PNG_COLOR_TYPE_GRAY, 8, false, false, 53, 21},
        {"grey 2-bit, keyed", PNG_COLOR_TYPE_GRAY, 2, false, true, 53, 21},
        {"grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false, 40, 30},
        {"palette 4-bit", PNG_COLOR_TYPE_PALETTE, 4, false, false, 61, 19},
        {"palette with alpha", PNG_COLOR_TYPE_PALETTE, 8, true, true, 61, 19},
    };
    auto sourceLoad = [](const std::string& path, uint64_t wholeLimit, Image8& image) {
        platform::PhotoSource source;
        return source.Open(path, wholeLimit) ? LoadImage8(source, image) : -1;
    };
    auto expectSame = [](const librarydecode::Picture& expected, const Image8& image) {
        ASSERT_EQ(uint32_t(image.width), expected.width);
        ASSERT_EQ(uint32_t(image.height), expected.height);
        EXPECT_EQ(std::memcmp(image.data, expected.bgra.data(), expected.bgra.size()), 0);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "picture.png";
        const int channels = c.colourType == PNG_COLOR_TYPE_RGB ? 3 : c.colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                             : c.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
        const int levels = 1 << std::min(c.depth, 8);
        std::vector<png_color> palette(static_cast<size_t>(levels));
        std::vector<png_byte> alphas(palette.size() / 2);
        ASSERT_TRUE(librarydecode::LibpngWrite(
            path, c.width, c.height, c.colourType, c.depth, c.interlaced, 6,
            [&](png_structp png, png_infop info) {
                if (c.colourType == PNG_COLOR_TYPE_PALETTE) {
                    for (size_t i = 0; i < palette.size(); ++i)
                        palette[i] = png_color{png_byte(i * 37), png_byte(i * 91), png_byte(255 - i)};
                    png_set_PLTE(png, info, palette.data(), int(palette.size()));
                    for (size_t i = 0; i < alphas.size(); ++i)
                        alphas[i] = png_byte(i * 29);
                    if (c.key)
                        png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
                } else if (c.key) {
                    png_color_16 key{};
                    key.gray = 1, key.red = 1, key.green = 2, key.blue = 3;
                    png_set_tRNS(png, info, nullptr, 0, &key);
                }
            },
            [&](uint32_t y, png_bytep bytes) {
                for (uint32_t x = 0; x < c.width; ++x)
                    for (int k = 0; k < channels; ++k) {
                        const uint32_t h = (x * 2654435761u) ^ (y * 40503u) ^ (uint32_t(k) * 97u);
                        uint32_t v = ((h >> 7) ^ (h << 3)) & ((1u << c.depth) - 1);
                        if ((x + y) % 7 == 0) // now and then exactly the key
                            v = c.colourType == PNG_COLOR_TYPE_GRAY ? 1 : uint32_t(k + 1);
                        if (c.colourType == PNG_COLOR_TYPE_PALETTE)
                            v %= uint32_t(levels);
                        const uint64_t index = uint64_t(x) * channels + k;
                        if (c.depth == 16) {
                            bytes[index * 2] = png_byte(v >> 8), bytes[index * 2 + 1] = png_byte(v);
                        } else if (c.depth == 8) {
                            bytes[index] = png_byte(v);
                        } else {
                            const uint64_t bit = index * c.depth;
                            bytes[bit >> 3] = png_byte(bytes[bit >> 3] | (v << (8 - c.depth - (bit & 7))));
                        }
                    }
            }));
        const librarydecode::Picture expected = librarydecode::LibpngWhole(path);
        ASSERT_EQ(expected.width, c.width);
        for (uint64_t wholeLimit : {uint64_t(1) << 30, uint64_t(64)}) {
            SCOPED_TRACE(wholeLimit > 64 ? "whole file in memory" : "read from the open file");
            Image8 image;
            ASSERT_EQ(sourceLoad(path, wholeLimit, image), 1);
            expectSame(expected, image);
        }
    }

    // Real pictures: a screenshot and a drawing with alpha.
    for (const std::string& real : {std::string(ZENDRA_SOURCE_DIR) + "/raster/tests/pictures/screenshot-album.png",
                                    std::string("/usr/share/wallpapers/FlyingKonqui/contents/images/2560x1600.png")}) {
        SCOPED_TRACE(real);
        if (!std::filesystem::exists(real)) {
            ADD_FAILURE() << "missing (plasma-workspace-wallpapers: scripts/setup.sh test)";
            continue;
        }
        Image8 image;
        ASSERT_EQ(sourceLoad(real, uint64_t(1) << 30, image), 1);
        expectSame(librarydecode::LibpngWhole(real), image);
    }

    // Wider than the codecs take: refused from the header, before a row is made.
    {
        const std::string wide = dir / "wide.png";
        ASSERT_TRUE(librarydecode::LibpngWrite(wide, uint32_t(kMaxCodecSide) + 1, 1, PNG_COLOR_TYPE_GRAY, 1, false, 9,
                                               [](png_structp, png_infop) {}, [](uint32_t, png_bytep) {}));
        Image8 image;
        EXPECT_EQ(sourceLoad(wide, uint64_t(1) << 30, image), 0);
        EXPECT_EQ(image.data, nullptr);
        EXPECT_EQ(image.width, kRefusedPictureSide);
        image.width = image.height = 0;
    }

    // Cut short in its picture data: no picture, and the failure keeps libpng's reason.
    {
        const std::string whole = dir / "picture.png", cut = dir / "cut.png";
        std::vector<uint8_t> bytes = ReadAll(whole);
        bytes.resize(bytes.size() / 2);
        WriteAll(cut, bytes);
        ForgetDecodeFailure();
        Image8 image;
        EXPECT_EQ(sourceLoad(cut, uint64_t(1) << 30, image), 0);
        EXPECT_EQ(image.data, nullptr);
        EXPECT_STRNE(LastDecodeFailure(), "");
    }
}

// The document a PNG opens into (its rows converted band by band as they decode, or the whole
// picture for an interlaced file) holds libpng's decode of the file converted as every 8-bit
// picture is: through the file's profile where it has one that is not sRGB's, the sRGB
// conversion otherwise.
TEST(ImageLoad, OpenedPngLayerIsLibpngsDecodeConverted)
{
    using namespace largepictures;
    BuildGammaTables();
    TempFolder dir;
    const std::vector<uint8_t> adobe = ReadAll("/usr/share/color/icc/colord/AdobeRGB1998.icc"); // colord-data
    ASSERT_FALSE(adobe.empty()) << "colord-data is not installed (scripts/setup.sh test)";
    struct Case { const char* what; std::function<bool(const std::string&)> write; bool profiled; };
    const Case cases[] = {
        {"rgb, more rows than a band", [](const std::string& p) { return WritePng(p, 203, 301, PNG_COLOR_TYPE_RGB, 8, false); }, false},
        {"rgba through a profile", [&](const std::string& p) { return WritePng(p, 150, 97, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, adobe); }, true},
        {"rgb interlaced, through a profile", [&](const std::string& p) { return WritePng(p, 77, 65, PNG_COLOR_TYPE_RGB, 8, true, adobe); }, true},

        {"grey and alpha", [](const std::string& p) { return WritePng(p, 64, 65, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false); }, false},
    };
    auto expectOpened = [](const std::string& path, bool profiled) {
        Image8 decoded;
        FromPicture(librarydecode::LibpngWhole(path), decoded);
        ASSERT_TRUE(decoded.data);
        ImageInfo info;
        info.ReadFile(U16(path).c_str());
        const std::unique_ptr<ProfileToWorking> profile = ProfileToWorking::ForPhoto(info);
        ASSERT_EQ(profile != nullptr, profiled);
        ImageBuffer16 expected{};
        ASSERT_TRUE(profile ? ConvertProfiledImage8To16(decoded, expected, *profile)
                            : ConvertImage8To16(expected, decoded, kConvertSrgb));
        CZDDoc doc;
        ASSERT_EQ(doc.OpenImage(U16(path)), 1);
        const CZDLayer* layer = doc.GetCurrentLayer();
        ASSERT_TRUE(layer && layer->pixels.data);
        EXPECT_EQ(layer->pixels.width, expected.width);
        ASSERT_EQ(layer->pixels.height, expected.height);
        EXPECT_EQ(std::memcmp(layer->pixels.data, expected.data, size_t(expected.pixelCount) * 8), 0);
        FreeImageBuffer(expected);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "picture.png";
        ASSERT_TRUE(c.write(path));
        expectOpened(path, c.profiled);
    }
    // A 16-bit one keeps its samples' 16 bits: libpng's samples through the working picture's model.
    {
        SCOPED_TRACE("grey 16-bit");
        const std::string path = dir / "grey16.png";
        ASSERT_TRUE(WritePng(path, 64, 129, PNG_COLOR_TYPE_GRAY, 16, false));
        const samples16::Samples samples = samples16::ReadPng(path);
        ASSERT_EQ(samples.channels, 1);
        CZDDoc doc;
        ASSERT_EQ(doc.OpenImage(U16(path)), 1);
        const CZDLayer* layer = doc.GetCurrentLayer();
        ASSERT_TRUE(layer && layer->pixels.data);
        ASSERT_EQ(layer->pixels.width, 64);
        ASSERT_EQ(layer->pixels.height, 129);
        const samples16::Distance d = samples16::Compare(layer->pixels.data, samples16::WorkingOf(samples));
        EXPECT_LE(d.colour, 2);
        EXPECT_EQ(d.alpha, 0);
    }
    // Real drawings (plasma-workspace-wallpapers): one with alpha and a profile that is sRGB's,
    // one of RGB through another version-4 profile.
    for (const char* real : {"/usr/share/wallpapers/FlyingKonqui/contents/images/2560x1600.png",
                             "/usr/share/wallpapers/Altai/contents/images/1080x1920.png"}) {
        SCOPED_TRACE(real);
        if (!std::filesystem::exists(real)) {
            ADD_FAILURE() << real << " is missing (scripts/setup.sh test)";
            continue;
        }
        ImageInfo info;
        info.ReadFile(U16(real).c_str());
        expectOpened(real, ProfileToWorking::ForPhoto(info) != nullptr);
    }
}

// Large valid pictures of every kind: a thumbnail's process grows by a few megabytes, never by
// the picture. A progressive JPEG's decode holds all its coefficients, whatever the scale: within
// a thumbnail's means it is made, beyond them the placeholder stands for it.
TEST(ImageLoad, LargeValidPicturesMakeThumbnailsWithinTheirMeans)
{
    using namespace largepictures;
    TempFolder dir;
    struct Case { const char* what; const char* name; std::function<bool(const std::string&)> write; long limitMb; long result; };
    const Case cases[] = {
        {"TIFF, one Deflate strip (72 MB)", "strip.tif", [](const std::string& p) { return WriteTiff(p, {6000, 4000}); }, 24, 1},
        {"TIFF, one LZW strip", "lzw.tif", [](const std::string& p) { return WriteTiff(p, {6000, 4000, 3, 8, COMPRESSION_LZW}); }, 24, 1},
        {"TIFF, 16-bit RGB", "deep.tif", [](const std::string& p) { return WriteTiff(p, {4000, 3000, 3, 16, COMPRESSION_ADOBE_DEFLATE, 16}); }, 24, 1},
        {"TIFF, tiles", "tiles.tif", [](const std::string& p) { return WriteTiff(p, {6000, 4000, 3, 8, COMPRESSION_ADOBE_DEFLATE, 0, 256}); }, 24, 1},
        {"TIFF, grey, bottom row first", "bottom.tif", [](const std::string& p) { return WriteTiff(p, {8000, 6000, 1, 8, COMPRESSION_ADOBE_DEFLATE, 0, 0, ORIENTATION_BOTLEFT}); }, 24, 1},
        {"TIFF, bilevel fax", "fax.tif", [](const std::string& p) { return WriteTiff(p, {12000, 9000, 1, 1, COMPRESSION_CCITTFAX4}); }, 24, 1},
        // Its samples go through the profile: only the kept ones, from the strip as it streams.
        {"TIFF, 16-bit RGB, ProPhoto profile, one strip", "profiled.tif", [](const std::string& p) {
             return WriteTiff(p, {8000, 6000, 3, 16, COMPRESSION_ADOBE_DEFLATE, 0, 0, ORIENTATION_TOPLEFT,
                                  ReadAll("/usr/share/color/icc/colord/ProPhotoRGB.icc")});
         }, 24, 1},
        {"PNG, grey", "grey.png", [](const std::string& p) { return WritePng(p, 8000, 6000, PNG_COLOR_TYPE_GRAY, 8, false); }, 24, 1},
        {"PNG, interlaced", "adam7.png", [](const std::string& p) { return WritePng(p, 4000, 3000, PNG_COLOR_TYPE_RGB, 8, true); }, 24, 1},
        {"PNG, 16-bit RGB", "deep.png", [](const std::string& p) { return WritePng(p, 4000, 3000, PNG_COLOR_TYPE_RGB, 16, false); }, 24, 1},
        {"JPEG, progressive 4:2:0 (72 MB of coefficients)", "progressive.jpg", [](const std::string& p) { return WriteJpeg(p, 6000, 4000, true, true); }, 100, 1},
        {"JPEG, progressive 4:4:4 (144 MB of coefficients)", "full.jpg", [](const std::string& p) { return WriteJpeg(p, 6000, 4000, true, false); }, 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / c.name;
        ASSERT_TRUE(c.write(path));
        const std::u16string wide = U16(path);
        const Growth grown = GrowthInChild([&] {
            ImageBuffer8 thumb {};
            const int result = LoadThumbnail(wide.c_str(), 200, thumb, true);
            return result == 1 && std::max(thumb.width, thumb.height) != 200 ? -1L : long(result);
        });
        EXPECT_EQ(grown.result, c.result);
        EXPECT_GE(grown.megabytes, 0);
        EXPECT_LT(grown.megabytes, c.limitMb * kShadowFactor) << "megabytes the thumbnail's process grew";
        std::printf("%-50s %6.1f MB on disk, the process grew %ld MB\n", c.what,
                    double(std::filesystem::file_size(path)) / 1e6, grown.megabytes);
        std::filesystem::remove(path);
    }
}
