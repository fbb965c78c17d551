#include "raster/GifLzw.h"
#include "raster/RasterGIF.h"
#include "raster/tests/CodecTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

using namespace codectest;

namespace {

// RGBA of a decoded GIF as the program shows it: its alpha plane, else the transparent index
// (if any) fully transparent.
std::vector<uint8_t> GifRgba(const CRaster& img)
{
    std::vector<uint8_t> out = OurRgba(img);
    if (!img.alpha && img.BitsPerPixel() <= 8 && img.transparentIndex >= 0) {
        size_t i = 0;
        for (int32_t y = img.Height() - 1; y >= 0; --y)
            for (int32_t x = 0; x < img.Width(); ++x, i += 4)
                if (img.ReadPixelIndex(x, y) == img.transparentIndex)
                    out[i + 3] = 0;
    }
    return out;
}

struct GifBlocks {
    std::vector<std::pair<int, int>> imageSizes;
    std::vector<int> transparency;  // control flags bit 0 of each image's control block
};

// Walks a GIF's blocks independently of the decoder.
GifBlocks Blocks(const std::vector<uint8_t>& f)
{
    GifBlocks out;
    size_t p = 13;
    if (f[10] & 0x80)
        p += 3u * (2u << (f[10] & 7));
    auto skipSub = [&]() {
        while (p < f.size() && f[p] != 0)
            p += f[p] + 1;
        ++p;
    };
    while (p < f.size()) {
        const uint8_t b = f[p++];
        if (b == 0x3B)
            break;
        if (b == 0x21) {
            if (f[p] == 0xF9)
                out.transparency.push_back(f[p + 2] & 1);
            ++p;
            skipSub();
        } else if (b == 0x2C) {
            out.imageSizes.emplace_back(rasterio::U16(&f[p + 4]), rasterio::U16(&f[p + 6]));
            const uint8_t flags = f[p + 8];
            p += 9;
            if (flags & 0x80)
                p += 3u * (2u << (flags & 7));
            ++p;  // code size
            skipSub();
        }
    }
    return out;
}

// A GIF written byte by byte: a screen with a global table and background index, then images
// with their own table, position, disposal and indexes (LZW with a clear code every two pixels,
// so that the code width stays at its start).
struct HandGifImage {
    int left, top, width, height;
    std::vector<std::array<uint8_t, 3>> table; // empty: the global table
    int disposal;
    std::vector<uint8_t> indexes;
    int transparent = -1;
    bool control = true; // a graphic control block before the image
};

std::vector<uint8_t> HandGif(int screenW, int screenH, const std::vector<std::array<uint8_t, 3>>& global, int background,
                             const std::vector<HandGifImage>& images)
{
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    auto put16 = [&](int v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    };
    auto table = [&](const std::vector<std::array<uint8_t, 3>>& t) {
        int bits = 1;
        while ((1u << bits) < t.size())
            ++bits;
        for (size_t i = 0; i < (1u << bits); ++i)
            for (int c = 0; c < 3; ++c)
                out.push_back(i < t.size() ? t[i][c] : 0);
        return bits;
    };
    put16(screenW);
    put16(screenH);
    const size_t flagsAt = out.size();
    out.insert(out.end(), {0, uint8_t(background), 0});
    out[flagsAt] = uint8_t(0x80 | (table(global) - 1));
    for (const HandGifImage& image : images) {
        if (image.control)
            out.insert(out.end(), {0x21, 0xF9, 4, uint8_t(image.disposal << 2 | (image.transparent >= 0 ? 1 : 0)), 10, 0,
                                   uint8_t(std::max(image.transparent, 0)), 0});
        out.push_back(0x2C);
        put16(image.left);
        put16(image.top);
        put16(image.width);
        put16(image.height);
        const size_t at = out.size();
        out.push_back(0);
        if (!image.table.empty())
            out[at] = uint8_t(0x80 | (table(image.table) - 1));
        const int clear = 4, end = 5, width = 3;
        std::vector<int> codes;
        for (size_t i = 0; i < image.indexes.size(); ++i) {
            if (i % 2 == 0)
                codes.push_back(clear);
            codes.push_back(image.indexes[i]);
        }
        codes.push_back(end);
        std::vector<uint8_t> packed;
        uint32_t bits = 0;
        int count = 0;
        for (int code : codes) {
            bits |= uint32_t(code) << count;
            count += width;
            for (; count >= 8; count -= 8, bits >>= 8)
                packed.push_back(uint8_t(bits));
        }
        if (count)
            packed.push_back(uint8_t(bits));
        out.push_back(2);
        for (size_t i = 0; i < packed.size(); i += 255) {
            const size_t n = std::min<size_t>(255, packed.size() - i);
            out.push_back(uint8_t(n));
            out.insert(out.end(), packed.begin() + std::ptrdiff_t(i), packed.begin() + std::ptrdiff_t(i + n));
        }
        out.push_back(0);
    }
    out.push_back(0x3B);
    return out;
}

} // namespace

TEST(GifCodec, DecodesImageMagickVariants)
{
    TempDir dir;
    const std::string src = MakeSource(dir, 37, 23);
    ASSERT_FALSE(src.empty());
    struct Variant {
        const char* options;
        int bits;
    };
    const Variant variants[] = {
        {"-colors 200", 8},
        {"-colors 16", 4},
        {"-monochrome", 1},
        {"-colors 200 -interlace GIF", 8},
        {"-colors 9 -interlace GIF", 4},
        {"-alpha set -channel A -fx 'i>10?1:0' +channel -colors 50", 0},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.options);
        const std::string file = dir / "v.gif";
        ASSERT_TRUE(Shell(std::string(kConvert) + " '" + src + "' " + v.options + " GIF:'" + file + "'"));
        CRasterGIF img;
        ASSERT_TRUE(DecodeFile(file, img));
        EXPECT_EQ(img.frameCount, 1);
        if (v.bits)
            EXPECT_EQ(img.BitsPerPixel(), v.bits);
        else
            EXPECT_GE(img.transparentIndex, 0);
        EXPECT_TRUE(SameRgba(GifRgba(img), OracleRgba(file, dir), 37));
    }
    // An interlaced file gives the same picture as its plain twin.
    ASSERT_TRUE(Shell(std::string(kConvert) + " '" + src + "' -colors 100 GIF:'" + dir / "p.gif" + "'"));
    ASSERT_TRUE(Shell(std::string(kConvert) + " '" + src + "' -colors 100 -interlace GIF GIF:'" + dir / "i.gif" + "'"));
    CRasterGIF plain, interlaced;
    ASSERT_TRUE(DecodeFile(dir / "p.gif", plain));
    ASSERT_TRUE(DecodeFile(dir / "i.gif", interlaced));
    EXPECT_EQ(OurRgba(plain), OurRgba(interlaced));
}

// Frames by number; with "leave in place" each frame is drawn over the ones before, the way
// ImageMagick coalesces them. Frame 0 keeps its own (absent) transparency even though a later
// frame has one.
TEST(GifCodec, AnimationFramesCountAndComposition)
{
    // Frames that leave the picture in place ("None", 1) and frames that say nothing of it
    // (0): other decoders draw both over what came before.
    for (const char* dispose : {"None", "Undefined"}) {
        SCOPED_TRACE(dispose);
        TempDir dir;
        const std::string file = dir / "anim.gif";
        ASSERT_TRUE(Shell(std::string(kConvert) + " -dispose " + dispose + " -delay 10 -size 20x10 xc:red"
                          " \\( -size 6x4 xc:blue -repage 20x10+3+2 \\) \\( -size 5x5 xc:green -repage 20x10+10+5 \\)"
                          " \\( -size 4x4 xc:yellow -repage 20x10+0+0 \\)"
                          " \\( -size 6x6 xc:none -fill black -draw 'point 2,2' -repage 20x10+14+1 \\) +map '" + file + "'"));
        for (int frame = 0; frame < 5; ++frame) {
            SCOPED_TRACE(frame);
            CRasterGIF img;
            img.frame = frame;
            ASSERT_TRUE(DecodeFile(file, img));
            EXPECT_EQ(img.frameCount, 5);
            EXPECT_EQ(img.Width(), 20);
            ASSERT_TRUE(Shell(std::string(kConvert) + " '" + file + "' -coalesce '" + dir / "c%d.png" + "'"));
            EXPECT_TRUE(SameRgba(GifRgba(img), OracleRgba(dir / ("c" + std::to_string(frame) + ".png"), dir), 20, 0, false));
            if (frame == 0) {
                EXPECT_EQ(img.transparentIndex, -1);
            }
        }
        CRasterGIF past;
        past.frame = 5;
        EXPECT_FALSE(DecodeFile(file, past));
        EXPECT_EQ(past.frameCount, 5);
        EXPECT_STREQ(past.lastError, "Frame not present in GIF file");
    }
}

TEST(GifCodec, TransparentPaletteFillsWithWhite)
{
    // 64-entry global table, a 2 x 1 image of indexes 3 and 5.
    auto make = [](bool transparent) {
        std::vector<uint8_t> f = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x85, 0, 0};
        f.resize(f.size() + 64 * 3, 10);
        if (transparent)
            f.insert(f.end(), {0x21, 0xF9, 4, 1, 0, 0, 3, 0});
        f.insert(f.end(), {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 6});
        GifRunLengthCoder coder(7);
        coder.Pixel(3);
        coder.Pixel(5);
        std::vector<uint8_t> data = coder.Finish();
        f.insert(f.end(), data.begin(), data.end());
        f.insert(f.end(), {0, 0x3B});
        return f;
    };
    CRasterGIF with, without;
    ASSERT_TRUE(DecodeBytes(make(true), with));
    ASSERT_TRUE(DecodeBytes(make(false), without));
    EXPECT_EQ(with.transparentIndex, 3);
    EXPECT_EQ(without.transparentIndex, -1);
    EXPECT_EQ(with.BitsPerPixel(), 8);
    EXPECT_EQ(with.ReadPaletteEntry(63), (RGBQUAD{10, 10, 10, 0}));
    EXPECT_EQ(with.ReadPaletteEntry(64), (RGBQUAD{255, 255, 255, 0}));
    EXPECT_EQ(with.ReadPaletteEntry(255), (RGBQUAD{255, 255, 255, 0}));
    EXPECT_EQ(without.ReadPaletteEntry(64), (RGBQUAD{0, 0, 0, 0}));
    EXPECT_EQ(with.ReadPixelIndex(1, 0), 5);
}

TEST(GifCodec, PalettePicturesRoundTripAndImageMagickReadsThem)
{
    TempDir dir;
    const std::string src = MakeSource(dir, 21, 13);
    struct Variant {
        const char* options;
        int bits;
        uint8_t flags;
    };
    const Variant variants[] = {
        {"-colors 150 -type palette -compress none", 8, 0xF7},
        {"-colors 16 -type palette -compress none", 4, 0xB3},
        {"-monochrome", 1, 0x80},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.options);
        ASSERT_TRUE(Shell(std::string(kConvert) + " '" + src + "' " + v.options + " BMP3:'" + dir / "in.bmp" + "'"));
        CRaster img;
        ASSERT_TRUE(img.Load((dir / "in.bmp").c_str(), RasterFormatBMP));
        ASSERT_EQ(img.BitsPerPixel(), v.bits);
        img.transparentIndex = 1;
        bool ok = false;
        std::vector<uint8_t> out = EncodeBytes<CRasterGIF>(img, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(out[10], v.flags);
        CRasterGIF back;
        ASSERT_TRUE(DecodeBytes(out, back));
        EXPECT_EQ(back.BitsPerPixel(), v.bits);
        EXPECT_EQ(back.transparentIndex, 1);
        for (int32_t y = 0; y < 13; ++y)
            for (int32_t x = 0; x < 21; ++x)
                ASSERT_EQ(back.ReadPixelIndex(x, y), img.ReadPixelIndex(x, y)) << x << "," << y;
        for (uint32_t i = 0; i < img.PaletteCount(); ++i)
            ASSERT_EQ(back.ReadPaletteEntry(i), img.ReadPaletteEntry(i)) << i;
        WriteFile(dir / "out.gif", out);
        EXPECT_TRUE(SameRgba(GifRgba(back), OracleRgba(dir / "out.gif", dir), 21));
    }
}

// 24-bit pictures become cells of 17 x 15 with their own tables and read back exactly, also
// when one cell spans the whole width or height.
TEST(GifCodec, TrueColourMosaicRoundTrips)
{
    TempDir dir;
    struct Size {
        int w, h;
        std::vector<std::pair<int, int>> cells;
    };
    const Size sizes[] = {
        {40, 20, {{17, 15}, {17, 15}, {6, 15}, {17, 5}, {17, 5}, {6, 5}}},
        {10, 40, {{10, 15}, {10, 15}, {10, 10}}},
        {1, 20, {{1, 15}, {1, 5}}},
        {35, 1, {{17, 1}, {17, 1}, {1, 1}}},
    };
    for (const Size& s : sizes) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        const std::string src = MakeSource(dir, s.w, s.h);
        ASSERT_TRUE(Shell(std::string(kConvert) + " '" + src + "' -type truecolor BMP3:'" + dir / "in.bmp" + "'"));
        CRaster img;
        ASSERT_TRUE(img.Load((dir / "in.bmp").c_str(), RasterFormatBMP));
        bool ok = false;
        std::vector<uint8_t> out = EncodeBytes<CRasterGIF>(img, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(out[10], 0x11);
        EXPECT_EQ(Blocks(out).imageSizes, s.cells);
        CRasterGIF back;
        ASSERT_TRUE(DecodeBytes(out, back));
        EXPECT_EQ(back.BitsPerPixel(), 24);
        EXPECT_EQ(OurRgba(back), OurRgba(img));
        WriteFile(dir / "out.gif", out);
        ASSERT_TRUE(Shell(std::string(kConvert) + " '" + dir / "out.gif" + "' -coalesce '" + dir / "f%d.png" + "'"));
        const std::string last = dir / ("f" + std::to_string(s.cells.size() - 1) + ".png");
        EXPECT_TRUE(SameRgba(OurRgba(img), OracleRgba(last, dir), s.w, 0, false));
    }
}

TEST(GifCodec, FailuresAndTexts)
{
    CRasterGIF notGif;
    EXPECT_FALSE(DecodeBytes({'G', 'I', 'F', '9', '8', 'a', 1, 0, 1, 0, 0, 0, 0}, notGif));
    EXPECT_STREQ(notGif.lastError, "Not a GIF file");
    // Header and global table only: no frames.
    std::vector<uint8_t> empty = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    CRasterGIF noFrames;
    EXPECT_FALSE(DecodeBytes(empty, noFrames));
    EXPECT_EQ(noFrames.frameCount, 0);
    EXPECT_STREQ(noFrames.lastError, "Frame not present in GIF file");
    CRasterGIF noStream;
    EXPECT_FALSE(noStream.Decode(nullptr));
    EXPECT_STREQ(noStream.lastError, "Can't open GIF for reading");
    // A truncated image leaves the rest of the frame cleared but still decodes.
    CRaster img(30, 30, 8, RasterFormatGIF);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x)
            img.WritePixelIndex(x, y, static_cast<uint8_t>(x * 7 + y));
    std::vector<uint8_t> out = EncodeBytes<CRasterGIF>(img);
    out.resize(out.size() / 2 + 400);
    CRasterGIF cut;
    ASSERT_TRUE(DecodeBytes(out, cut));
    EXPECT_EQ(cut.ReadPixelIndex(0, 29), img.ReadPixelIndex(0, 29));
    EXPECT_EQ(cut.ReadPixelIndex(29, 0), 0);

    CRasterGIF codec;
    codec.ShareMemoryOf(img);
    EXPECT_FALSE(codec.Encode(nullptr));
    EXPECT_STREQ(codec.lastError, "Can't open GIF for writing");
}

// Blocks other readers accept must not end the reading: an XMP application extension before
// the image, and an image without any colour table (its indexes kept as 8 bits).
TEST(GifCodec, ApplicationDataAndMissingTables)
{
    auto image = [](const std::vector<uint8_t>& pixels, int minCode) {
        std::vector<uint8_t> f = {0x2C, 0, 0, 0, 0, 3, 0, 1, 0, 0, static_cast<uint8_t>(minCode)};
        GifRunLengthCoder coder(minCode + 1);
        for (uint8_t p : pixels)
            coder.Pixel(p);
        std::vector<uint8_t> data = coder.Finish();
        f.insert(f.end(), data.begin(), data.end());
        f.push_back(0);
        return f;
    };
    std::vector<uint8_t> xmp = {'G', 'I', 'F', '8', '9', 'a', 3, 0, 1, 0, 0x80, 0, 0, 1, 2, 3, 4, 5, 6};
    const char id[] = "XMP DataXMP";
    xmp.insert(xmp.end(), {0x21, 0xFF, 11});
    xmp.insert(xmp.end(), id, id + 11);
    xmp.insert(xmp.end(), {5, 'h', 'e', 'l', 'l', 'o', 2, 'x', 'y', 0});
    std::vector<uint8_t> img = image({1, 0, 1}, 2);
    xmp.insert(xmp.end(), img.begin(), img.end());
    xmp.push_back(0x3B);
    CRasterGIF withXmp;
    ASSERT_TRUE(DecodeBytes(xmp, withXmp));
    ASSERT_EQ(withXmp.Width(), 3);
    EXPECT_EQ(withXmp.ReadPixelColour(0, 0), (RGBQUAD{6, 5, 4, 0}));
    EXPECT_EQ(withXmp.ReadPixelColour(1, 0), (RGBQUAD{3, 2, 1, 0}));

    std::vector<uint8_t> bare = {'G', 'I', 'F', '8', '7', 'a', 3, 0, 1, 0, 0, 0, 0};
    img = image({200, 7, 255}, 8);
    bare.insert(bare.end(), img.begin(), img.end());
    bare.push_back(0x3B);
    CRasterGIF noTable;
    ASSERT_TRUE(DecodeBytes(bare, noTable));
    EXPECT_EQ(noTable.BitsPerPixel(), 8);
    EXPECT_EQ(noTable.ReadPixelIndex(0, 0), 200);
    EXPECT_EQ(noTable.ReadPixelIndex(2, 0), 255);
}

// LZW index codes hold 2 to 8 bits; a file claiming another size is refused, not decoded as noise.
TEST(GifCodec, LzwCodeSizeOutsideTwoToEightFails)
{
    for (int minCode : {0, 1, 2, 8, 9, 11, 12, 200}) {
        SCOPED_TRACE(minCode);
        std::vector<uint8_t> f = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
        f.insert(f.end(), {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, static_cast<uint8_t>(minCode)});
        const int width = std::clamp(minCode, 2, 12) + 1;
        GifRunLengthCoder coder(width);
        coder.Pixel(1);
        coder.Pixel(0);
        std::vector<uint8_t> data = coder.Finish();
        f.insert(f.end(), data.begin(), data.end());
        f.insert(f.end(), {0, 0x3B});
        CRasterGIF img;
        const bool valid = minCode >= 2 && minCode <= 8;
        EXPECT_EQ(DecodeBytes(f, img), valid);
        if (valid) {
            EXPECT_EQ(img.ReadPixelIndex(0, 0), 1);
            EXPECT_EQ(img.ReadPixelIndex(1, 0), 0);
        } else {
            EXPECT_STREQ(img.lastError, "Bad LZW code size in GIF image");
        }
    }
}

// Frames with their own colour tables drawn over the earlier ones ("leave in place"), and a
// first frame smaller than the screen, land where ImageMagick puts them when it coalesces.
TEST(GifCodec, LocalTablesAndFramePositionsOnTheScreen)
{
    TempDir dir;
    struct Case { const char* name; const char* frames; int count; };
    const Case cases[] = {
        {"local tables", "-dispose None -delay 10 -size 20x10 gradient:red-blue"
                         " \\( -size 6x4 gradient:yellow-green -repage 20x10+3+2 \\)"
                         " \\( -size 5x5 gradient:white-purple -repage 20x10+12+4 \\)", 3},
        {"small first frame", "-dispose None -delay 10 \\( -size 8x5 xc:orange -repage 20x10+6+3 \\)"
                              " \\( -size 4x4 xc:navy -repage 20x10+1+1 \\)", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir / "f.gif";
        ASSERT_TRUE(Shell(std::string(kConvert) + " " + c.frames + " '" + file + "'"));
        ASSERT_TRUE(Shell(std::string(kConvert) + " '" + file + "' -coalesce '" + dir / "c%d.png" + "'"));
        for (int frame = 0; frame < c.count; ++frame) {
            SCOPED_TRACE(frame);
            CRasterGIF img;
            img.frame = frame;
            ASSERT_TRUE(DecodeFile(file, img)) << img.lastError;
            EXPECT_EQ(img.frameCount, c.count);
            ASSERT_EQ(img.Width(), 20);
            ASSERT_EQ(img.Height(), 10);
            EXPECT_TRUE(SameRgba(GifRgba(img), OracleRgba(dir / ("c" + std::to_string(frame) + ".png"), dir), 20, 0, true));
        }
    }
}

// An image smaller than the screen, with its own colour table, shown alone: what no image covers
// is the screen's background colour, the global table's entry at the background index (taken as
// an index of the image's own table it filled the whole screen with the image's colour). The
// image itself lands where ImageMagick puts it; ImageMagick fills the rest with a colour of its
// own (white, or black when asked for none), so only the image's place is compared with it.
TEST(GifCodec, WhatNoImageCoversIsTheScreensBackgroundColour)
{
    TempDir dir;
    const std::vector<std::array<uint8_t, 3>> global = {{{255, 255, 255}}, {{0, 0, 0}}};
    const std::vector<std::array<uint8_t, 3>> redFirst = {{{255, 0, 0}}, {{0, 255, 0}}, {{0, 0, 255}}, {{255, 255, 0}}};
    const std::vector<std::array<uint8_t, 3>> withBlack = {{{255, 0, 0}}, {{0, 0, 0}}, {{0, 0, 255}}, {{255, 255, 0}}};
    struct Case { const char* name; int background; std::vector<std::array<uint8_t, 3>> table; int disposal; };
    const Case cases[] = {
        {"own table, background white (index 0), not in the table", 0, redFirst, 2},
        {"own table, background black (index 1), not in the table", 1, redFirst, 0},
        {"own table holding the background colour", 1, withBlack, 0},
        {"the global table", 1, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Red with blue stripes (white with black ones in the global table).
        std::vector<uint8_t> indexes(48);
        for (size_t i = 0; i < indexes.size(); ++i)
            indexes[i] = uint8_t(i % 3 != 2 ? 0 : c.table.empty() ? 1 : 2);
        const std::string file = dir / "sub.gif";
        WriteFile(file, HandGif(20, 12, global, c.background, {{5, 3, 8, 6, c.table, c.disposal, indexes}}));
        CRasterGIF img;
        ASSERT_TRUE(DecodeFile(file, img)) << img.lastError;
        ASSERT_EQ(img.Width(), 20);
        ASSERT_EQ(img.Height(), 12);
        const std::string oracle = dir / "o.rgba";
        ASSERT_TRUE(Shell(std::string(kConvert) + " '" + file + "' -coalesce -depth 8 rgba:'" + oracle + "'"));
        const std::vector<uint8_t> theirs = ReadFile(oracle), ours = GifRgba(img);
        ASSERT_EQ(theirs.size(), ours.size());
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 20; ++x) {
                const size_t i = (size_t(y) * 20 + x) * 4;
                const bool inside = x >= 5 && x < 13 && y >= 3 && y < 9;
                for (int ch = 0; ch < 3; ++ch) {
                    const int want = inside ? theirs[i + ch] : global[size_t(c.background)][size_t(ch)];
                    ASSERT_EQ(ours[i + ch], want) << x << "," << y << " channel " << ch;
                }
            }
    }

    // A later image with its own table stands on what the image before left (its disposal says
    // nothing: left in place, as other decoders draw it), not on a screen of its own colour.
    const std::string file = dir / "second.gif";
    WriteFile(file, HandGif(20, 12, global, 0,
                            {{0, 0, 20, 12, {}, 0, std::vector<uint8_t>(240, 1)}, {5, 3, 8, 6, redFirst, 0, std::vector<uint8_t>(48, 0)}}));
    CRasterGIF second;
    second.frame = 1;
    ASSERT_TRUE(DecodeFile(file, second)) << second.lastError;
    const RGBQUAD outside = second.ReadPixelColour(0, 0), inside = second.ReadPixelColour(6, 5);
    const std::string frames = dir / "second.rgba";
    ASSERT_TRUE(Shell(std::string(kConvert) + " '" + file + "' -coalesce -depth 8 rgba:'" + frames + "'"));
    const std::vector<uint8_t> coalesced = ReadFile(frames);
    ASSERT_EQ(coalesced.size(), size_t(2) * 20 * 12 * 4);
    const uint8_t* theirs = coalesced.data() + 20 * 12 * 4; // the second frame's top left pixel
    EXPECT_EQ(outside.rgbRed, theirs[0]) << "the first image left in place";
    EXPECT_EQ(outside.rgbGreen, theirs[1]);
    EXPECT_EQ(outside.rgbBlue, theirs[2]);
    EXPECT_EQ(inside.rgbRed, 255);
    EXPECT_EQ(inside.rgbGreen, 0);
}

// Every frame of an animation as ImageMagick coalesces it, for each disposal method: an image
// is drawn over what the image before it left as that image's own method says (left in place,
// its place cleared to transparent, or the screen as it was before it), with transparent
// pixels, images smaller than the screen, one table for all and a table per image.
TEST(GifCodec, EveryFrameStandsOnWhatTheDisposalOfTheImageBeforeLeft)
{
    TempDir dir;
    using Table = std::vector<std::array<uint8_t, 3>>;
    const Table colours = {{{255, 0, 0}}, {{255, 255, 0}}, {{0, 0, 255}}, {{0, 255, 0}}}; // red yellow blue lime
    // An image of w x h filled with index fill, with the given pixels set.
    auto image = [](int left, int top, int w, int h, uint8_t fill, std::vector<std::array<int, 3>> pixels, int transparent,
                    int disposal) {
        std::vector<uint8_t> indexes(size_t(w) * h, fill);
        for (const auto& [x, y, v] : pixels)
            indexes[size_t(y) * w + x] = uint8_t(v);
        return HandGifImage{left, top, w, h, {}, disposal, indexes, transparent};
    };
    // A full first image (red, a yellow corner), a blue box with a transparent border, a lime
    // block, two blue dots on a transparent square, a transparent screen with one lime dot.
    auto frames = [&](int disposal) {
        std::vector<std::array<int, 3>> corner, box;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                corner.push_back({x, y, 1});
        for (int y = 1; y <= 4; ++y)
            for (int x = 1; x <= 6; ++x)
                box.push_back({x, y, 2});
        return std::vector<HandGifImage>{image(0, 0, 20, 12, 0, corner, -1, disposal), image(3, 2, 8, 6, 0, box, 0, disposal),
                                         image(10, 5, 6, 5, 3, {}, -1, disposal),
                                         image(1, 6, 4, 4, 1, {{1, 1, 2}, {2, 3, 2}}, 1, disposal),
                                         image(0, 0, 20, 12, 0, {{15, 2, 3}}, 0, disposal)};
    };
    // The same pictures with a table of its own for each image: the colours in another order.
    auto ownTables = [&](std::vector<HandGifImage> images) {
        const Table reversed(colours.rbegin(), colours.rend());
        for (HandGifImage& i : images) {
            i.table = reversed;
            for (uint8_t& v : i.indexes)
                v = uint8_t(3 - v);
            if (i.transparent >= 0)
                i.transparent = 3 - i.transparent;
        }
        return images;
    };
    struct Case { std::string what; std::vector<HandGifImage> images; };
    std::vector<Case> cases;
    const char* names[] = {"not said (0)", "left in place (1)", "restored to background (2)", "restored to previous (3)"};
    for (int disposal = 0; disposal <= 3; ++disposal) {
        cases.push_back({std::string(names[disposal]) + ", one table", frames(disposal)});
        // Restoring what was before an opaque first image with a table of its own brings back
        // the screen's background colour, where ImageMagick puts a colour of its own (see
        // WhatNoImageCoversIsTheScreensBackgroundColour): that first image stays in place.
        std::vector<HandGifImage> own = ownTables(frames(disposal));
        own[0].disposal = disposal == 3 ? 1 : disposal;
        cases.push_back({std::string(names[disposal]) + ", a table per image", own});
    }
    std::vector<HandGifImage> mixed = frames(1);
    for (int i = 0; i < 5; ++i)
        mixed[size_t(i)].disposal = std::array<int, 5>{1, 2, 3, 3, 0}[size_t(i)];
    cases.push_back({"a method per image", mixed});
    std::vector<HandGifImage> restoring = frames(1);
    restoring[0] = image(0, 0, 20, 12, 0, {{5, 5, 1}, {6, 5, 1}, {5, 6, 1}}, 0, 3);
    cases.push_back({"a transparent first image that restores the screen before it", restoring});
    std::vector<HandGifImage> opaque = frames(2);
    opaque[1].transparent = opaque[3].transparent = opaque[4].transparent = -1;
    cases.push_back({"nothing transparent, every place cleared", opaque});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir / "anim.gif";
        WriteFile(file, HandGif(20, 12, colours, 0, c.images));
        const std::string oracle = dir / "coalesced.rgba";
        ASSERT_TRUE(Shell(std::string(kConvert) + " '" + file + "' -coalesce -depth 8 rgba:'" + oracle + "'"));
        const std::vector<uint8_t> coalesced = ReadFile(oracle);
        const size_t frameBytes = 20 * 12 * 4;
        ASSERT_EQ(coalesced.size(), frameBytes * c.images.size());
        for (int frame = 0; frame < int(c.images.size()); ++frame) {
            SCOPED_TRACE(frame);
            CRasterGIF img;
            img.frame = frame;
            ASSERT_TRUE(DecodeFile(file, img)) << img.lastError;
            EXPECT_EQ(img.frameCount, int(c.images.size()));
            ASSERT_EQ(img.Width(), 20);
            ASSERT_EQ(img.Height(), 12);
            const std::vector<uint8_t> theirs(coalesced.begin() + std::ptrdiff_t(frame * frameBytes),
                                              coalesced.begin() + std::ptrdiff_t((frame + 1) * frameBytes));
            EXPECT_TRUE(SameRgba(GifRgba(img), theirs, 20, 0, true));
        }
    }

    // One table, each image with its own transparent index: the second draws the index the first
    // left transparent as an opaque colour; the third clears its place and restores nothing.
    const std::vector<std::array<uint8_t, 3>> global = {{{255, 255, 255}}, {{255, 0, 0}}, {{0, 0, 255}}, {{0, 0, 0}}};
    std::vector<uint8_t> first(6 * 4, 1), second(4 * 2, 2), third(2 * 2, 3);
    first[0] = first[7] = first[13] = 2;
    second[1] = second[6] = 3;
    const std::string file = dir / "keys.gif";
    WriteFile(file, HandGif(6, 4, global, 0,
                            {{0, 0, 6, 4, {}, 1, first, 2}, {1, 1, 4, 2, {}, 2, second, 3}, {3, 2, 2, 2, {}, 0, third, 0}}));
    const std::string oracle = dir / "keys.rgba";
    ASSERT_TRUE(Shell(std::string(kConvert) + " '" + file + "' -coalesce -depth 8 rgba:'" + oracle + "'"));
    const std::vector<uint8_t> coalesced = ReadFile(oracle);
    ASSERT_EQ(coalesced.size(), size_t(3) * 6 * 4 * 4);
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(std::string("own keys, frame ") + std::to_string(frame));
        CRasterGIF img;
        img.frame = frame;
        ASSERT_TRUE(DecodeFile(file, img)) << img.lastError;
        const std::vector<uint8_t> theirs(coalesced.begin() + frame * 96, coalesced.begin() + (frame + 1) * 96);
        EXPECT_TRUE(SameRgba(GifRgba(img), theirs, 6, 0, true));
    }
}

// A first image with a transparent index, then images whose control blocks leave transparency
// off (or that have none): they draw that index as its colour, in every frame as ImageMagick
// coalesces them. The index byte of a control block without the flag means nothing.
TEST(GifCodec, LaterImagesWithoutTransparencyDrawTheFirstImagesKeyAsAColour)
{
    TempDir dir;
    const std::vector<std::array<uint8_t, 3>> global = {{{255, 255, 255}}, {{255, 0, 0}}, {{0, 0, 255}}, {{0, 0, 0}}};
    // 8 x 6: red with a transparent (index 2) band, then a black square, then blue and black
    // pixels over the band and the red.
    std::vector<uint8_t> first(8 * 6, 1), square(2 * 2, 3), blueAndBlack(4 * 3, 2);
    for (int x = 0; x < 8; ++x)
        first[size_t(2 * 8 + x)] = first[size_t(3 * 8 + x)] = 2;
    blueAndBlack[1] = blueAndBlack[6] = 3;
    struct Case {
        const char* what;
        std::vector<HandGifImage> images;
    };
    auto later = [&](int transparent, bool control) {
        return std::vector<HandGifImage>{{0, 0, 8, 6, {}, 1, first, 2},
                                         {1, 0, 2, 2, {}, 1, square, transparent, control},
                                         {3, 1, 4, 3, {}, 1, blueAndBlack, transparent, control},
                                         {0, 4, 4, 2, {}, 1, std::vector<uint8_t>(8, 2), transparent, control}};
    };
    const Case cases[] = {
        {"control blocks without transparency", later(-1, true)},
        {"no control blocks", later(-1, false)},
        {"keyed on another index", later(0, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir / "keyed.gif";
        WriteFile(file, HandGif(8, 6, global, 0, c.images));
        const std::string oracle = dir / "keyed.rgba";
        ASSERT_TRUE(Shell(std::string(kConvert) + " '" + file + "' -coalesce -depth 8 rgba:'" + oracle + "'"));
        const std::vector<uint8_t> coalesced = ReadFile(oracle);
        const size_t frameBytes = 8 * 6 * 4;
        ASSERT_EQ(coalesced.size(), frameBytes * c.images.size());
        for (int frame = 0; frame < int(c.images.size()); ++frame) {
            SCOPED_TRACE(frame);
            CRasterGIF img;
            img.frame = frame;
            ASSERT_TRUE(DecodeFile(file, img)) << img.lastError;
            const std::vector<uint8_t> theirs(coalesced.begin() + std::ptrdiff_t(frame * frameBytes),
                                              coalesced.begin() + std::ptrdiff_t((frame + 1) * frameBytes));
            EXPECT_TRUE(SameRgba(GifRgba(img), theirs, 8, 0, true));
        }
    }
}

namespace {

// A real photo, small: the frames of the made animations.
constexpr const char* kGifPhoto = "/usr/share/backgrounds/mate/nature/Aqua.jpg"; // mate-backgrounds

// Where each block of a GIF begins: the images' and the trailer's offsets.
struct GifLayout {
    std::vector<size_t> images; // offset of each 0x2C
    std::vector<size_t> imageEnds; // offset just after each image's data
    size_t firstBlock = 0, trailer = 0;
};

GifLayout Layout(const std::vector<uint8_t>& f)
{
    GifLayout out;
    size_t p = 13;
    if (f[10] & 0x80)
        p += 3u * (2u << (f[10] & 7));
    out.firstBlock = p;
    auto skipSub = [&]() {
        while (p < f.size() && f[p] != 0)
            p += f[p] + 1;
        ++p;
    };
    while (p < f.size()) {
        const size_t at = p;
        const uint8_t b = f[p++];
        if (b == 0x3B) {
            out.trailer = at;
            break;
        }
        if (b == 0x21) {
            ++p;
            skipSub();
        } else if (b == 0x2C) {
            out.images.push_back(at);
            const uint8_t flags = f[p + 8];
            p += 9;
            if (flags & 0x80)
                p += 3u * (2u << (flags & 7));
            ++p;
            skipSub();
            out.imageEnds.push_back(p);
        }
    }
    return out;
}

} // namespace

// An image without its own colour table is drawn with the screen's (global) table, not the one
// the image before it brought: frames 1 to 3 of a photo's animation carry their own tables,
// frame 4 (the first frame again) none.
TEST(GifCodec, ImageWithoutItsOwnTableUsesTheGlobalOne)
{
    TempDir dir;
    const std::string photo = dir / "photo.png", file = dir / "anim.gif";
    ASSERT_TRUE(Shell(std::string(kConvert) + " '" + kGifPhoto + "' -resize 48x32! '" + photo + "'"));
    ASSERT_TRUE(Shell(std::string(kConvert) + " '" + photo + "' \\( '" + photo + "' -modulate 100,100,0 \\) \\( '" + photo +
                      "' -negate \\) \\( '" + photo + "' -rotate 180 \\) '" + photo + "' -dispose None -delay 10 '" + file + "'"));
    const std::vector<uint8_t> bytes = ReadFile(file);
    const GifLayout layout = Layout(bytes);
    ASSERT_EQ(layout.images.size(), 5u);
    // The file is what the case needs: a global table, local tables on 1 to 3, none on 4.
    ASSERT_TRUE(bytes[10] & 0x80);
    for (size_t i = 0; i < 5; ++i)
        ASSERT_EQ((bytes[layout.images[i] + 9] & 0x80) != 0, i >= 1 && i <= 3) << i;
    for (int frame = 0; frame < 5; ++frame) {
        SCOPED_TRACE(frame);
        CRasterGIF img;
        img.frame = frame;
        ASSERT_TRUE(DecodeBytes(bytes, img)) << img.lastError;
        EXPECT_EQ(img.frameCount, 5);
        const std::string frameFile = file + "[" + std::to_string(frame) + "]";
        EXPECT_TRUE(SameRgba(GifRgba(img), OracleRgba(frameFile, dir), 48));
    }
}

// Valid files in block orders and with blocks other readers take: each opens, and frame 0 shows
// what ImageMagick shows.
TEST(GifCodec, UnusualBlocksAndOrdersOpenAsOtherReadersOpenThem)
{
    TempDir dir;
    const std::string file = dir / "base.gif";
    ASSERT_TRUE(Shell(std::string(kConvert) + " '" + kGifPhoto + "' -resize 40x27! -colors 64 +set comment -strip '" + file + "'"));
    const std::vector<uint8_t> base = ReadFile(file);
    const GifLayout layout = Layout(base);
    ASSERT_EQ(layout.images.size(), 1u);
    ASSERT_GT(layout.trailer, layout.imageEnds[0] - 1);
    const std::vector<uint8_t> emptyComment = {0x21, 0xFE, 0};
    const std::vector<uint8_t> comment = {0x21, 0xFE, 3, 'a', 'b', 'c', 0, 0x21, 0xFE, 2, 'd', 'e', 0};
    const std::vector<uint8_t> control = {0x21, 0xF9, 4, 0, 10, 0, 0, 0};
    const std::vector<uint8_t> emptyApplication = {0x21, 0xFF, 11, 'Z', 'E', 'N', 'D', 'R', 'A', 'T', 'E', 'S', 'T', '1', 0};
    const std::vector<uint8_t> application = {0x21, 0xFF, 11, 'Z', 'E', 'N', 'D', 'R', 'A', 'T', 'E', 'S', 'T', '1',
                                              3, 1, 2, 3, 5, 1, 2, 3, 4, 5, 0};
    const std::vector<uint8_t> plainText = {0x21, 0x01, 12, 0, 0, 0, 0, 20, 0, 10, 0, 8, 8, 1, 0, 5, 'h', 'e', 'l', 'l', 'o', 0};
    const std::vector<uint8_t> unknownLabel = {0x21, 0x99, 2, 7, 7, 0};
    struct Case {
        const char* name;
        std::vector<uint8_t> beforeImage, afterImage, afterTrailer;
        bool trailer = true;
    };
    const Case cases[] = {
        {"empty comment before the image", emptyComment, {}, {}},
        {"comments of several sub-blocks", comment, {}, {}},
        {"empty comment after the image", {}, emptyComment, {}},
        {"control block after the image data", {}, control, {}},
        {"application block without data", emptyApplication, {}, {}},
        {"application block of several sub-blocks", application, {}, {}},
        {"plain text block before the image", plainText, {}, {}},
        {"plain text and comment after the image", {}, [&] {
             std::vector<uint8_t> v = plainText;
             v.insert(v.end(), emptyComment.begin(), emptyComment.end());
             return v;
         }(), {}},
        {"unknown extension", unknownLabel, unknownLabel, {}},
        {"control and plain text blocks of no data", {0x21, 0xF9, 0, 0x21, 0x01, 0}, {}, {}},
        {"data after the trailer", {}, {}, {1, 2, 3, 0x2C, 0, 0}},
        {"no trailer", {}, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> f(base.begin(), base.begin() + std::ptrdiff_t(layout.images[0]));
        f.insert(f.end(), c.beforeImage.begin(), c.beforeImage.end());
        f.insert(f.end(), base.begin() + std::ptrdiff_t(layout.images[0]), base.begin() + std::ptrdiff_t(layout.imageEnds[0]));
        f.insert(f.end(), c.afterImage.begin(), c.afterImage.end());
        if (c.trailer)
            f.push_back(0x3B);
        f.insert(f.end(), c.afterTrailer.begin(), c.afterTrailer.end());
        const std::string made = dir / "case.gif";
        WriteFile(made, f);
        const std::vector<uint8_t> oracle = OracleRgba(made + "[0]", dir);
        ASSERT_EQ(oracle.size(), 40u * 27 * 4) << "ImageMagick reads the case";
        CRasterGIF img;
        const bool decoded = DecodeBytes(f, img);
        EXPECT_TRUE(decoded) << img.lastError;
        if (!decoded)
            continue;
        EXPECT_EQ(img.frameCount, 1);
        EXPECT_TRUE(SameRgba(GifRgba(img), oracle, 40));
    }
}

namespace {

// Where each image's data starts in a GIF (its LZW code size byte), walked independently of
// the decoder.
std::vector<size_t> ImageData(const std::vector<uint8_t>& f)
{
    std::vector<size_t> starts;
    size_t p = 13;
    if (f.size() > 10 && (f[10] & 0x80))
        p += 3u * (2u << (f[10] & 7));
    auto skipSub = [&] {
        while (p < f.size() && f[p] != 0)
            p += f[p] + 1u;
        ++p;
    };
    while (p + 10 < f.size()) {
        const uint8_t b = f[p++];
        if (b == 0x2C) {
            const uint8_t flags = f[p + 8];
            p += 9;
            if (flags & 0x80)
                p += 3u * (2u << (flags & 7));
            starts.push_back(p++);
            skipSub();
        } else if (b == 0x21) {
            ++p; // label
            skipSub();
        } else {
            break;
        }
    }
    return starts;
}

// Rows [first, end) of two top-down RGBA pictures of the given width.
::testing::AssertionResult SameRows(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& oracle, int width,
                                    int first, int end)
{
    const size_t row = size_t(width) * 4;
    if (ours.size() < row * size_t(end) || oracle.size() < row * size_t(end))
        return ::testing::AssertionFailure() << "pictures too small: " << ours.size() << ", " << oracle.size();
    return SameRgba(std::vector<uint8_t>(ours.begin() + std::ptrdiff_t(row * first), ours.begin() + std::ptrdiff_t(row * end)),
                    std::vector<uint8_t>(oracle.begin() + std::ptrdiff_t(row * first), oracle.begin() + std::ptrdiff_t(row * end)),
                    width, 0, false);
}

bool RowTransparent(const std::vector<uint8_t>& rgba, int width, int y)
{
    for (int x = 0; x < width; ++x)
        if (rgba[(size_t(y) * width + x) * 4 + 3] != 0)
            return false;
    return true;
}

} // namespace

// A GIF cut short (a download that did not finish) still decodes: what its data holds is the
// picture ImageMagick reads from the whole file, what the cut took is transparent, and the
// picture says it is damaged. An intact file says nothing; an animation whose later frame is
// cut neither, when its whole first frame is asked for; asked for the cut frame, the part it
// lost shows the frame before. A file cut before any pixel of its first image is refused.
TEST(GifCodec, CutShortDecodesWhatItHoldsAndSaysItIsDamaged)
{
    TempDir dir;
    const std::string photo = "/usr/share/backgrounds/mate/nature/Garden.jpg"; // mate-backgrounds
    const int w = 400, h = 250;
    ASSERT_TRUE(Shell(std::string(kConvert) + " '" + photo + "' -resize 400x250! -colors 200 GIF:'" + dir / "plain.gif" + "'"));
    ASSERT_TRUE(Shell(std::string(kConvert) + " '" + photo + "' -resize 400x250! -colors 200 -interlace GIF GIF:'" +
                      dir / "interlaced.gif" + "'"));
    // Two whole frames, the second the first mirrored, each with its own colours.
    ASSERT_TRUE(Shell(std::string(kConvert) + " -delay 20 -dispose None \\( '" + photo +
                      "' -resize 400x250! -colors 200 \\) \\( +clone -flop \\) GIF:'" + dir / "anim.gif" + "'"));
    // Our own true-colour mosaic of a part of the photo (17 x 15 cells).
    ASSERT_TRUE(Shell(std::string(kConvert) + " '" + photo + "' -resize 68x45! -type TrueColor BMP3:'" + dir / "part.bmp" + "'"));
    CRaster part;
    ASSERT_TRUE(part.Load((dir / "part.bmp").c_str(), RasterFormatBMP));
    WriteFile(dir / "mosaic.gif", EncodeBytes<CRasterGIF>(part));
    const std::vector<uint8_t> plain = ReadFile(dir / "plain.gif"), anim = ReadFile(dir / "anim.gif");
    ASSERT_GT(plain.size(), 20000u);

    auto cut = [&](const std::string& from, size_t keep) {
        std::vector<uint8_t> bytes = ReadFile(dir / from);
        bytes.resize(std::min(bytes.size(), keep));
        const std::string to = dir / ("cut-" + std::to_string(keep) + "-" + from);
        WriteFile(to, bytes);
        return to;
    };
    const std::vector<uint8_t> wholePlain = OracleRgba(dir / "plain.gif", dir);
    const std::vector<uint8_t> wholeInterlaced = OracleRgba(dir / "interlaced.gif", dir);
    const std::vector<uint8_t> wholeMosaic = OracleRgba(dir / "mosaic.gif", dir, "-coalesce -delete 0--2");
    ASSERT_TRUE(Shell(std::string(kConvert) + " '" + dir / "anim.gif" + "' -coalesce -depth 8 rgba:'" + dir / "frame%d.rgba" + "'"));
    const std::vector<uint8_t> frame0 = ReadFile(dir / "frame0.rgba"), frame1 = ReadFile(dir / "frame1.rgba");
    ASSERT_EQ(frame1.size(), size_t(w) * h * 4);

    {
        SCOPED_TRACE("intact");
        CRasterGIF img;
        ASSERT_TRUE(DecodeFile(dir / "plain.gif", img));
        EXPECT_FALSE(img.damaged);
        EXPECT_TRUE(SameRgba(GifRgba(img), wholePlain, w));
    }
    {
        // Rows in file order: the top rows are there, the bottom ones transparent.
        SCOPED_TRACE("plain, cut at 60 %");
        CRasterGIF img;
        ASSERT_TRUE(DecodeFile(cut("plain.gif", plain.size() * 6 / 10), img));
        EXPECT_TRUE(img.damaged);
        ASSERT_EQ(img.Width(), w);
        ASSERT_EQ(img.Height(), h);
        const std::vector<uint8_t> rgba = GifRgba(img);
        EXPECT_TRUE(SameRows(rgba, wholePlain, w, 0, h / 3));
        EXPECT_TRUE(RowTransparent(rgba, w, h - 1));
        EXPECT_FALSE(RowTransparent(rgba, w, h / 3));
    }
    {
        // Interlaced: the first three passes (every other row) came, the last pass's rows not.
        SCOPED_TRACE("interlaced, cut at 60 %");
        CRasterGIF img;
        ASSERT_TRUE(DecodeFile(cut("interlaced.gif", ReadFile(dir / "interlaced.gif").size() * 6 / 10), img));
        EXPECT_TRUE(img.damaged);
        const std::vector<uint8_t> rgba = GifRgba(img);
        for (int y : {0, 2, 100, h - 2})
            EXPECT_TRUE(SameRows(rgba, wholeInterlaced, w, y, y + 1)) << "row " << y;
        EXPECT_TRUE(RowTransparent(rgba, w, h - 1));
        EXPECT_FALSE(RowTransparent(rgba, w, 1));
    }
    {
        // A mosaic: the cells before the cut are there, the cells after it (never met) transparent.
        SCOPED_TRACE("mosaic, cut in half");
        CRasterGIF img;
        ASSERT_TRUE(DecodeFile(cut("mosaic.gif", ReadFile(dir / "mosaic.gif").size() / 2), img));
        EXPECT_TRUE(img.damaged);
        ASSERT_EQ(img.Width(), 68);
        const std::vector<uint8_t> rgba = OurRgba(img);
        EXPECT_TRUE(SameRows(rgba, wholeMosaic, 68, 0, 15));
        EXPECT_TRUE(RowTransparent(rgba, 68, 44));
    }
    // The second frame's data cut in half.
    const std::vector<size_t> images = ImageData(anim);
    ASSERT_EQ(images.size(), 2u);
    const size_t second = images[1];
    const std::string animCut = cut("anim.gif", second + (anim.size() - second) / 2);
    {
        SCOPED_TRACE("animation asked for its whole first frame");
        CRasterGIF img;
        ASSERT_TRUE(DecodeFile(animCut, img));
        EXPECT_EQ(img.frameCount, 2);
        EXPECT_FALSE(img.damaged);
        EXPECT_TRUE(SameRgba(GifRgba(img), frame0, w));
    }
    {
        SCOPED_TRACE("animation asked for its cut second frame");
        CRasterGIF img;
        img.frame = 1;
        ASSERT_TRUE(DecodeFile(animCut, img));
        EXPECT_TRUE(img.damaged);
        const std::vector<uint8_t> rgba = GifRgba(img);
        EXPECT_TRUE(SameRows(rgba, frame1, w, 0, h / 4));
        EXPECT_TRUE(SameRows(rgba, frame0, w, h - 1, h)) << "the frame before shows where the cut one lost its pixels";
    }
    {
        SCOPED_TRACE("cut right after the first image's code size");
        CRasterGIF img;
        EXPECT_FALSE(DecodeFile(cut("plain.gif", ImageData(plain).at(0) + 1), img));
        EXPECT_STREQ(img.lastError, CRaster::kDataTooShort);
    }
}
