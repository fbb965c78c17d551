#include "raster/RasterPNG.h"
#include "RasterTestUtil.h"
#include "raster/tests/LibraryDecode.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

using namespace rastertest;

namespace {

// Alpha as the image carries it: its plane, its palette's reserved bytes or its transparent index.
int AlphaAt(const CRaster& image, int x, int y)
{
    if (image.alpha)
        return image.GetAlphaValue(x, y);
    if (image.PaletteCount() && image.paletteAlphaOn)
        return image.ReadPixelColour(x, y).rgbReserved;
    if (image.PaletteCount() && image.transparentIndex >= 0 && image.ReadPixelIndex(x, y) == image.transparentIndex)
        return 0;
    return 255;
}

int MaxDifferenceWithAlpha(const CRaster& image, const Rgba& expected)
{
    if (image.Width() != expected.width || image.Height() != expected.height)
        return 1000;
    int worst = MaxDifference(image, expected);
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x)
            worst = std::max(worst, std::abs(AlphaAt(image, x, image.Height() - 1 - y) - expected.At(x, y)[3]));
    return worst;
}

struct Chunk { std::string type; std::vector<uint8_t> data; };

std::vector<Chunk> Chunks(const std::vector<uint8_t>& png)
{
    std::vector<Chunk> chunks;
    for (size_t p = 8; p + 12 <= png.size();) {
        size_t n = size_t(png[p]) << 24 | size_t(png[p + 1]) << 16 | size_t(png[p + 2]) << 8 | png[p + 3];
        if (p + 12 + n > png.size())
            break;
        chunks.push_back({std::string(png.begin() + p + 4, png.begin() + p + 8),
                          std::vector<uint8_t>(png.begin() + p + 8, png.begin() + p + 8 + n)});
        p += 12 + n;
    }
    return chunks;
}

const Chunk* FindChunk(const std::vector<Chunk>& chunks, const std::string& type)
{
    for (const Chunk& c : chunks)
        if (c.type == type)
            return &c;
    return nullptr;
}

// A minimal PNG writer for fixtures ImageMagick will not produce (palette alpha, colour keys).
class PngBuilder {
public:
    PngBuilder(uint32_t w, uint32_t h, uint8_t depth, uint8_t colourType) : width(w), height(h)
    {
        std::vector<uint8_t> ihdr;
        Put32(ihdr, w);
        Put32(ihdr, h);
        ihdr.insert(ihdr.end(), {depth, colourType, 0, 0, 0});
        Add("IHDR", ihdr);
    }
    void Add(const std::string& type, const std::vector<uint8_t>& data)
    {
        Put32(bytes, uint32_t(data.size()));
        std::vector<uint8_t> body(type.begin(), type.end());
        body.insert(body.end(), data.begin(), data.end());
        bytes.insert(bytes.end(), body.begin(), body.end());
        Put32(bytes, uint32_t(crc32(0, body.data(), uInt(body.size()))));
    }
    // Rows already packed, each preceded by its filter byte 0.
    std::vector<uint8_t> Finish(const std::vector<std::vector<uint8_t>>& rows)
    {
        std::vector<uint8_t> raw;
        for (auto& r : rows) {
            raw.push_back(0);
            raw.insert(raw.end(), r.begin(), r.end());
        }
        uLongf size = compressBound(uLong(raw.size()));
        std::vector<uint8_t> z(size);
        compress(z.data(), &size, raw.data(), uLong(raw.size()));
        z.resize(size);
        Add("IDAT", z);
        Add("IEND", {});
        return bytes;
    }
    static void Put32(std::vector<uint8_t>& v, uint32_t x)
    {
        v.insert(v.end(), {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)});
    }
    std::vector<uint8_t> bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint32_t width, height;
};

class FailingStream : public CRasterMemStream {
public:
    FailingStream() { Open(); }
    size_t Write(const void*, size_t, size_t) override { return 0; }
};

} // namespace

TEST(RasterPng, DecodesEveryKindImageMagickWrites)
{
    TempFolder dir;
    struct Case { const char* options; int depth, colourType, bits; bool alphaPlane; int tolerance; };
    const Case cases[] = {
        {"-monochrome -define png:color-type=3", 1, 3, 1, false, 0},
        {"-colors 2 +dither -define png:color-type=3", 2, 3, 4, false, 0},
        {"-colors 9 +dither -define png:color-type=3", 4, 3, 4, false, 0},
        {"-colors 200 -define png:color-type=3", 8, 3, 8, false, 0},
        {"-colorspace Gray -define png:bit-depth=1 -define png:color-type=0", 1, 0, 1, false, 0},
        {"-colorspace Gray -define png:bit-depth=2 -define png:color-type=0", 2, 0, 4, false, 0},
        {"-colorspace Gray -define png:bit-depth=4 -define png:color-type=0", 4, 0, 4, false, 0},
        {"-colorspace Gray -define png:bit-depth=8 -define png:color-type=0", 8, 0, 8, false, 0},
        {"-colorspace Gray -define png:bit-depth=16 -define png:color-type=0", 16, 0, 8, false, 1},
        {"-define png:bit-depth=8 -define png:color-type=2", 8, 2, 24, false, 0},
        {"-define png:bit-depth=16 -define png:color-type=2", 16, 2, 24, false, 1},
        {"-colorspace Gray -alpha set -channel A -fx 'i/w' +channel -define png:bit-depth=8 -define png:color-type=4", 8, 4, 24, true, 0},
        {"-colorspace Gray -alpha set -channel A -fx 'i/w' +channel -define png:bit-depth=16 -define png:color-type=4", 16, 4, 24, true, 1},
        {"-alpha set -channel A -fx 'j/h' +channel -define png:bit-depth=8 -define png:color-type=6", 8, 6, 24, true, 0},
        {"-alpha set -channel A -fx 'j/h' +channel -define png:bit-depth=16 -define png:color-type=6", 16, 6, 24, true, 1},
    };
    for (const Case& c : cases) {
        for (bool interlaced : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.options << (interlaced ? " interlaced" : ""));
            std::string png = dir / "in.png";
            ASSERT_EQ(Shell(std::string(kConvert) + " -size 21x11 -seed 3 plasma: " + c.options +
                            (interlaced ? " -interlace PNG " : " ") + png), 0);
            std::vector<uint8_t> bytes = ReadFile(png);
            auto chunks = Chunks(bytes);
            const Chunk* ihdr = FindChunk(chunks, "IHDR");
            ASSERT_NE(ihdr, nullptr);
            ASSERT_EQ(ihdr->data[8], c.depth) << "the oracle wrote another depth";
            ASSERT_EQ(ihdr->data[9], c.colourType);
            ASSERT_EQ(ihdr->data[12], interlaced ? 1 : 0);
            CRaster image(0);
            ASSERT_TRUE(DecodeBytes(image, bytes, RasterFormatPNG)) << image.lastError;
            EXPECT_EQ(image.BitsPerPixel(), c.bits);
            EXPECT_EQ(image.alpha != nullptr, c.alphaPlane);
            EXPECT_EQ(image.formatCode, 3u);
            EXPECT_LE(MaxDifferenceWithAlpha(image, ConvertToRgba(png, 21, 11)), c.tolerance);
        }
    }
}

TEST(RasterPng, TwoBitGreyWidensToNibblesWithFourGreys)
{
    // Pixels 0, 1, 2, 3, 3, 2, 1 in one 2-bit row.
    PngBuilder b(7, 1, 2, 0);
    std::vector<uint8_t> png = b.Finish({{0x1B, 0xE4}});
    CRaster image(0);
    ASSERT_TRUE(DecodeBytes(image, png, RasterFormatPNG)) << image.lastError;
    ASSERT_EQ(image.BitsPerPixel(), 4);
    const int expected[7] = {0, 1, 2, 3, 3, 2, 1};
    for (int x = 0; x < 7; ++x)
        EXPECT_EQ(image.ReadPixelIndex(x, 0), expected[x]) << x;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(image.ReadPaletteEntry(i), (RGBQUAD{uint8_t(85 * i), uint8_t(85 * i), uint8_t(85 * i), 0}));
}

TEST(RasterPng, TransparencyChunks)
{
    const std::vector<uint8_t> plte = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
    struct Case { std::vector<uint8_t> trns; int transparentIndex; bool paletteAlpha; std::vector<int> reserved; };
    const Case cases[] = {
        {{0}, 0, false, {0, 0, 0, 0}},
        {{255, 0}, -1, true, {255, 0, 255, 255}},      // entries beyond the chunk become opaque
        {{10, 128, 200}, -1, true, {10, 128, 200, 255}},
        {{7}, -1, true, {7, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trns.size());
        PngBuilder b(4, 1, 8, 3);
        b.Add("PLTE", plte);
        b.Add("tRNS", c.trns);
        CRaster image(0);
        ASSERT_TRUE(DecodeBytes(image, b.Finish({{0, 1, 2, 3}}), RasterFormatPNG)) << image.lastError;
        EXPECT_EQ(image.transparentIndex, c.transparentIndex);
        EXPECT_EQ(image.paletteAlphaOn, c.paletteAlpha);
        EXPECT_EQ(image.alpha, nullptr);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(image.ReadPaletteEntry(i).rgbReserved, c.reserved[i]) << i;
        EXPECT_EQ(image.ReadPaletteEntry(1), (RGBQUAD{0, 255, 0, uint8_t(c.reserved[1])})); // colours untouched
    }

    // Colour keys of grey and RGB files: the keyed pixels become transparent in an alpha plane.
    PngBuilder grey(3, 1, 8, 0);
    grey.Add("tRNS", {0, 77});
    CRaster g(0);
    ASSERT_TRUE(DecodeBytes(g, grey.Finish({{10, 77, 200}}), RasterFormatPNG)) << g.lastError;
    ASSERT_NE(g.alpha, nullptr);
    EXPECT_EQ(g.GetAlphaValue(0, 0), 255);
    EXPECT_EQ(g.GetAlphaValue(1, 0), 0);
    EXPECT_EQ(g.ReadPixelColour(2, 0), (RGBQUAD{200, 200, 200, 0}));

    PngBuilder rgb(2, 1, 8, 2);
    rgb.Add("tRNS", {0, 1, 0, 2, 0, 3});
    rgb.Add("bKGD", {0, 40, 0, 50, 0, 60});
    CRaster r(0);
    ASSERT_TRUE(DecodeBytes(r, rgb.Finish({{1, 2, 3, 1, 2, 4}}), RasterFormatPNG)) << r.lastError;
    ASSERT_NE(r.alpha, nullptr);
    EXPECT_EQ(r.GetAlphaValue(0, 0), 0);
    EXPECT_EQ(r.GetAlphaValue(1, 0), 255);
    EXPECT_EQ(r.ReadPixelColour(0, 0), (RGBQUAD{3, 2, 1, 0}));
    EXPECT_EQ(r.transparentColor, (RGBQUAD{60, 50, 40, 0}));
}

TEST(RasterPng, WhatWeWriteReadsTheSameInImageMagickAndHere)
{
    TempFolder dir;
    struct Case { const char* name; int bits; int alphaMode; };
    // alphaMode: 0 none, 1 alpha plane, 2 transparent index, 3 palette alpha
    const Case cases[] = {
        {"1 bit", 1, 0}, {"4 bit", 4, 0}, {"8 bit", 8, 0}, {"24 bit", 24, 0}, {"24 bit alpha", 24, 1},
        {"8 bit keyed", 8, 2}, {"4 bit palette alpha", 4, 3}, {"24 bit keyed", 24, 2}, {"1 bit keyed", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRaster image(19, 9, c.bits, RasterFormatPNG);
        for (uint32_t i = 0; i < image.PaletteCount(); ++i)
            image.WritePaletteEntry(i, uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 5), c.alphaMode == 3 ? uint8_t(i * 16) : 0);
        image.paletteAlphaOn = c.alphaMode == 3;
        FillPattern(image, 5);
        if (c.alphaMode == 1) {
            image.CreateAlphaPlane();
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 19; ++x)
                    image.SetAlphaValue(x, y, uint8_t(x * 13 + y));
        }
        if (c.alphaMode == 2) {
            image.transparentIndex = image.PaletteCount() ? 1 : 0;
            image.transparentColor = image.ReadPixelColour(3, 4);
        }
        CRaster before(image, true, true, true);
        std::vector<uint8_t> png = EncodeBytes(image, RasterFormatPNG);
        ASSERT_FALSE(png.empty()) << image.lastError;
        auto chunks = Chunks(png);
        for (const Chunk& ch : chunks)
            EXPECT_TRUE(ch.type == "IHDR" || ch.type == "PLTE" || ch.type == "tRNS" || ch.type == "IDAT" || ch.type == "IEND") << ch.type;
        WriteFile(dir / "out.png", png);

        // The expected picture, from the image as it was before the encode.
        Rgba expected;
        expected.width = 19;
        expected.height = 9;
        expected.data.resize(19 * 9 * 4);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 19; ++x) {
                RGBQUAD col = before.ReadPixelColour(x, 8 - y);
                uint8_t* e = &expected.data[(y * 19 + x) * 4];
                e[0] = col.rgbRed, e[1] = col.rgbGreen, e[2] = col.rgbBlue;
                e[3] = uint8_t(AlphaAt(before, x, 8 - y));
                if (c.alphaMode == 2 && !before.PaletteCount() && col == before.transparentColor)
                    e[3] = 0;
            }
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 19; ++x) {
                ASSERT_EQ(image.ReadPixelColour(x, y), before.ReadPixelColour(x, y)) << "the encode changed the picture";
                ASSERT_EQ(image.GetAlphaValue(x, y), before.GetAlphaValue(x, y));
            }
        // Colours under alpha 0 are nobody's business.
        Rgba seen = ConvertToRgba(dir / "out.png", 19, 9);
        ASSERT_EQ(seen.width, 19);
        Rgba visible = expected;
        for (size_t i = 0; i < seen.data.size(); i += 4)
            if (visible.data[i + 3] == 0) {
                std::memset(&seen.data[i], 0, 3);
                std::memset(&visible.data[i], 0, 3);
            }
        EXPECT_EQ(seen.data, visible.data);

        CRaster back(0);
        ASSERT_TRUE(DecodeBytes(back, png, RasterFormatPNG)) << back.lastError;
        EXPECT_EQ(back.BitsPerPixel(), c.bits);
        EXPECT_EQ(MaxDifferenceWithAlpha(back, expected), 0);
        if (c.alphaMode == 2 && c.bits == 24) {
            EXPECT_EQ(image.alpha, nullptr) << "the colour key must not leave a plane behind";
        }
    }
}

TEST(RasterPng, TransparentIndexMovesToEntryZero)
{
    CRaster image(6, 2, 8, RasterFormatPNG);
    for (int i = 0; i < 8; ++i)
        image.WritePaletteEntry(i, uint8_t(i * 30), 0, 0);
    for (int x = 0; x < 6; ++x) {
        image.WritePixelIndex(x, 0, uint8_t(x));
        image.WritePixelIndex(x, 1, 5);
    }
    image.transparentIndex = 5;
    std::vector<uint8_t> png = EncodeBytes(image, RasterFormatPNG);
    ASSERT_FALSE(png.empty());
    // The caller's image: entries and pixels exchanged, index 0 transparent, the same picture.
    EXPECT_EQ(image.transparentIndex, 0);
    EXPECT_EQ(image.ReadPaletteEntry(0).rgbRed, 150);
    EXPECT_EQ(image.ReadPaletteEntry(5).rgbRed, 0);
    EXPECT_EQ(image.ReadPixelIndex(0, 1), 0);
    EXPECT_EQ(image.ReadPixelIndex(0, 0), 5);
    EXPECT_EQ(image.ReadPixelIndex(5, 0), 0);
    auto chunks = Chunks(png);
    const Chunk* trns = FindChunk(chunks, "tRNS");
    ASSERT_NE(trns, nullptr);
    EXPECT_EQ(trns->data, std::vector<uint8_t>{0});
    CRaster back(0);
    ASSERT_TRUE(DecodeBytes(back, png, RasterFormatPNG));
    EXPECT_EQ(back.transparentIndex, 0);
    EXPECT_EQ(back.ReadPixelIndex(3, 1), 0);
}

TEST(RasterPng, FailuresKeepTheirTexts)
{
    CRaster source(40, 30, 24, 0);
    FillPattern(source);
    std::vector<uint8_t> png = EncodeBytes(source, RasterFormatPNG);
    ASSERT_FALSE(png.empty());

    std::vector<uint8_t> badCrc = png;
    badCrc[29] ^= 0xFF; // inside the IHDR checksum
    std::vector<uint8_t> huge = PngBuilder(0x7FFFFFFF, 0x7FFFFFFF, 8, 2).Finish({});
    std::vector<uint8_t> zero = PngBuilder(0, 5, 8, 2).Finish({});

    struct Case { const char* name; std::vector<uint8_t> bytes; const char* error; };
    const Case cases[] = {
        {"not a png", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, "Not a PNG file"},
        {"empty", {}, "Read Error"},
        {"cut in the data", std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2), "Read Error"},
        {"bad checksum", badCrc, "IHDR: CRC error"},
        {"huge", huge, nullptr},
        {"zero width", zero, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRaster image(2, 2, 8, 0);
        uint8_t* block = image.dib;
        EXPECT_FALSE(DecodeBytes(image, c.bytes, RasterFormatPNG));
        if (c.error) {
            EXPECT_STREQ(image.lastError, c.error);
        } else {
            EXPECT_STRNE(image.lastError, "");
        }
        EXPECT_EQ(image.dib, block);
    }

    FailingStream full;
    EXPECT_FALSE(source.Encode(&full, RasterFormatPNG));
    EXPECT_STREQ(source.lastError, "Error saving PNG file");

    CRasterPNG codec;
    codec.escape = 1;
    codec.SetLastError("untouched");
    CRasterMemStream stream(png.data(), png.size());
    EXPECT_FALSE(codec.Decode(&stream));
    EXPECT_STREQ(codec.lastError, "untouched");
    EXPECT_FALSE(codec.Decode(nullptr));
    EXPECT_FALSE(codec.Encode(nullptr));
}

// libpng allocates a chunk's whole length before reading it: a damaged length is refused first.
TEST(RasterPng, DamagedChunkLengthsAreRefusedBeforeAllocating)
{
    CRaster source(6, 4, 24, 0);
    FillPattern(source);
    const std::vector<uint8_t> png = EncodeBytes(source, RasterFormatPNG);
    ASSERT_GT(png.size(), 33u);
    // A tEXt chunk right after IHDR, announcing length bytes, holding the given text.
    auto withText = [&](uint32_t length, const std::string& text) {
        std::vector<uint8_t> out(png.begin(), png.begin() + 33);
        const uint8_t head[8] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length),
                                 't', 'E', 'X', 't'};
        out.insert(out.end(), head, head + 8);
        out.insert(out.end(), text.begin(), text.end());
        const uint32_t crc = uint32_t(crc32(crc32(0, head + 4, 4), reinterpret_cast<const Bytef*>(text.data()), uInt(text.size())));
        const uint8_t c[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
        out.insert(out.end(), c, c + 4);
        out.insert(out.end(), png.begin() + 33, png.end());
        return out;
    };
    const std::string text("Comment\0hello", 13);
    CRaster good(0);
    ASSERT_TRUE(DecodeBytes(good, withText(uint32_t(text.size()), text), RasterFormatPNG)) << good.lastError;
    EXPECT_EQ(good.Width(), 6);
    for (uint32_t length : {0x7E000000u, 0x7FFFFFFFu, 20u << 20, uint32_t(png.size() + 100)}) {
        SCOPED_TRACE(length);
        CRaster image(0);
        EXPECT_FALSE(DecodeBytes(image, withText(length, text), RasterFormatPNG));
        EXPECT_STREQ(image.lastError, "Damaged PNG chunk");
    }
}

namespace {

// A plain libpng writer at its defaults: the size our strip encoder must stay close to, and the
// filter choice it must make.
std::vector<uint8_t> PlainLibpngFile(const std::vector<uint8_t>& rgbTopDown, int w, int h, int channels)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, size_t n) {
            auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), data, data + n);
        },
        [](png_structp) {});
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y)
        png_write_row(png, const_cast<png_bytep>(rgbTopDown.data() + size_t(y) * size_t(w) * size_t(channels)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

size_t PlainLibpngBytes(const std::vector<uint8_t>& rgbTopDown, int w, int h, int channels)
{
    return PlainLibpngFile(rgbTopDown, w, h, channels).size();
}

// The picture data of a PNG inflated as one zlib stream (its checksum checked), with every
// chunk's CRC checked; nullopt when anything is broken.
std::optional<std::vector<uint8_t>> InflatedPictureData(const std::vector<uint8_t>& png, size_t expectedBytes)
{
    std::vector<uint8_t> idat;
    for (size_t p = 8; p + 12 <= png.size();) {
        const size_t n = size_t(png[p]) << 24 | size_t(png[p + 1]) << 16 | size_t(png[p + 2]) << 8 | png[p + 3];
        if (p + 12 + n > png.size())
            return std::nullopt;
        const uLong crc = crc32(0, &png[p + 4], uInt(n + 4));
        const uLong stored = uLong(png[p + 8 + n]) << 24 | uLong(png[p + 9 + n]) << 16 | uLong(png[p + 10 + n]) << 8 | png[p + 11 + n];
        if (crc != stored)
            return std::nullopt;
        if (std::memcmp(&png[p + 4], "IDAT", 4) == 0)
            idat.insert(idat.end(), png.begin() + long(p) + 8, png.begin() + long(p + 8 + n));
        p += 12 + n;
    }
    std::vector<uint8_t> raw(expectedBytes + 1);
    uLongf rawBytes = uLongf(raw.size());
    if (uncompress(raw.data(), &rawBytes, idat.data(), uLong(idat.size())) != Z_OK || rawBytes != expectedBytes)
        return std::nullopt;
    raw.resize(rawBytes);
    return raw;
}

// Photo-like rows: gradients, edges and grain, so every filter and many strips get work.
void FillPhotoLike(CRaster& image)
{
    uint32_t state = 99;
    for (int y = 0; y < image.Height(); ++y) {
        uint8_t* row = image.Row(y);
        for (int x = 0; x < image.Width(); ++x) {
            state = state * 1664525u + 1013904223u;
            const int grain = int(state >> 29) - 4;
            row[3 * x] = uint8_t(std::clamp(((x / 40 + y / 40) % 2 ? 170 : 60) + grain, 0, 255));
            row[3 * x + 1] = uint8_t(std::clamp(x * 255 / image.Width() + grain, 0, 255));
            row[3 * x + 2] = uint8_t(std::clamp(y * 255 / image.Height() + grain, 0, 255));
        }
    }
}

} // namespace

TEST(RasterPng, LargePicturesRoundTripAtTheSizeOfAPlainWriter)
{
    TempFolder dir;
    // alpha: 0 none, 1 a varying plane, 2 a plane that covers nothing (written as RGB)
    struct Case { const char* name; int w, h, alpha, channelsWritten; };
    const Case cases[] = {
        {"one strip", 37, 11, 0, 3},
        {"many strips", 1000, 1601, 0, 3},
        {"many strips, alpha", 999, 1203, 1, 4},
        {"opaque alpha plane", 1000, 900, 2, 3},
        {"tall and narrow", 5, 20000, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRaster image(c.w, c.h, 24, RasterFormatPNG);
        FillPhotoLike(image);
        if (c.alpha) {
            image.CreateAlphaPlane();
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    image.SetAlphaValue(x, y, c.alpha == 2 ? 255 : uint8_t(x + 3 * y));
        }
        std::vector<uint8_t> png = EncodeBytes(image, RasterFormatPNG);
        ASSERT_FALSE(png.empty()) << image.lastError;
        auto chunks = Chunks(png);
        ASSERT_FALSE(chunks.empty());
        EXPECT_EQ(chunks[0].data[9], c.channelsWritten == 4 ? 6 : 2) << "colour type";
        EXPECT_EQ(chunks.back().type, "IEND");

        // Every chunk's checksum holds and the picture data inflates as one stream.
        const size_t lineBytes = size_t(c.w) * size_t(c.channelsWritten) + 1;
        EXPECT_TRUE(InflatedPictureData(png, lineBytes * size_t(c.h))) << "a CRC, the adler or the stream broken";

        CRaster back(0);
        ASSERT_TRUE(DecodeBytes(back, png, RasterFormatPNG)) << back.lastError;
        ASSERT_EQ(back.Width(), c.w);
        ASSERT_EQ(back.Height(), c.h);
        std::vector<uint8_t> topDown(size_t(c.w) * size_t(c.h) * size_t(c.channelsWritten));
        bool same = true;
        for (int y = 0; y < c.h && same; ++y)
            for (int x = 0; x < c.w && same; ++x) {
                const RGBQUAD a = image.ReadPixelColour(x, y), b = back.ReadPixelColour(x, y);
                same = a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue &&
                       (c.alpha != 1 || image.GetAlphaValue(x, y) == back.GetAlphaValue(x, y));
                uint8_t* t = &topDown[(size_t(c.h - 1 - y) * size_t(c.w) + size_t(x)) * size_t(c.channelsWritten)];
                t[0] = a.rgbRed, t[1] = a.rgbGreen, t[2] = a.rgbBlue;
                if (c.channelsWritten == 4)
                    t[3] = image.GetAlphaValue(x, y);
            }
        EXPECT_TRUE(same) << "the picture read back differs";
        if (c.w * c.h >= 1000000) {
            const size_t plain = PlainLibpngBytes(topDown, c.w, c.h, c.channelsWritten);
            ASSERT_GT(plain, 0u);
            EXPECT_LE(double(png.size()), 1.05 * double(plain)) << "ours " << png.size() << " plain " << plain;
        }
        if (c.w == 1000 && c.h == 1601) {
            WriteFile(dir / "big.png", png);
            Rgba seen = ConvertToRgba(dir / "big.png", c.w, c.h);
            EXPECT_EQ(MaxDifference(back, seen), 0) << "ImageMagick reads another picture";
        }
    }
}

namespace {

// Rows of noise that come back every third row with small changes, beside rows of fresh noise:
// the rows filter to bytes that depend on the row above and repeat three rows on, so deflate
// refers back across strip edges, which only works where each strip was primed with the bytes
// the strip before it gave.
void FillEchoes(CRaster& image, bool withAlpha)
{
    auto hash = [](uint32_t v) {
        v = (v ^ 61) ^ (v >> 16);
        v *= 9;
        v ^= v >> 4;
        v *= 0x27d4eb2d;
        return v ^ (v >> 15);
    };
    uint32_t state = 7;
    auto sample = [&](uint32_t x, int y) {
        state = state * 1664525u + 1013904223u;
        if ((y / 5) % 4 == 3)
            return uint8_t(state >> 24);
        const uint32_t shift = y % 3 == 0 ? 0 : (hash(x + 1000003u * uint32_t(y % 3)) & 7);
        return uint8_t(hash(x) + shift);
    };
    for (int y = 0; y < image.Height(); ++y) {
        uint8_t* row = image.Row(y);
        for (int x = 0; x < image.Width() * 3; ++x)
            row[x] = sample(uint32_t(x), y);
        if (withAlpha)
            for (int x = 0; x < image.Width(); ++x)
                image.SetAlphaValue(x, y, sample(uint32_t(x) + 5000000u, y));
    }
}

} // namespace

// The writer's strips, at their edges and on any number of threads, read back through libpng's
// own reader as exactly the source pixels; the file does not depend on the thread count; and
// with its own settings the rows are filtered as libpng's own writer filters them. The fewest-bits
// rule carries byte counts from row to row, so a strip must filter the rows it is primed with as
// the strip before it did: pixels and thread independence are checked for it too, and with
// run-length strips.
TEST(RasterPng, StripsJoinIntoOneStreamAtEveryEdgeOnAnyThreadCount)
{
    TempFolder dir;
    struct Case { const char* name; int w, h; bool alpha; int stripRows; };
    const Case cases[] = {
        {"one row", 9, 1, false, 4},
        {"one pixel", 1, 1, true, 4},
        {"one column over strips", 1, 13, false, 4},
        {"rows end on a strip edge", 13, 12, false, 4},
        {"one row past an edge", 13, 9, false, 4},
        {"one row short of an edge", 13, 11, false, 4},
        {"a one-row last strip, alpha", 11, 17, true, 8},
        {"strips shorter than the window", 2731, 40, false, 3},
        {"strips longer than the window, alpha", 3001, 31, true, 7},
        {"the writer's own strips", 1203, 999, false, 0},
    };
    struct Setting { const char* name; PngWriterDeflate deflate; };
    const Setting settings[] = {
        {"own settings", {}},
        {"level 6 for every strip", {6, Z_FILTERED}},
        {"fewest bits", {0, -1, 0, 0, 0, 0, PngFilterRule::FewestBits}},
        {"fewest bits, run-length strips", {6, Z_RLE, 0, 0, 0, 0, PngFilterRule::FewestBits}},
    };
    for (const Setting& setting : settings)
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(setting.name);
        CRaster image(c.w, c.h, 24, RasterFormatPNG);
        if (c.alpha)
            image.CreateAlphaPlane();
        FillEchoes(image, c.alpha);
        const int channels = c.alpha ? 4 : 3;
        std::vector<uint8_t> topDown(size_t(c.w) * size_t(c.h) * size_t(channels));
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const RGBQUAD p = image.ReadPixelColour(x, c.h - 1 - y);
                uint8_t* t = &topDown[(size_t(y) * size_t(c.w) + size_t(x)) * size_t(channels)];
                t[0] = p.rgbRed, t[1] = p.rgbGreen, t[2] = p.rgbBlue;
                if (c.alpha)
                    t[3] = image.GetAlphaValue(x, c.h - 1 - y);
            }
        std::vector<uint8_t> first;
        for (const int threads : {1, 3, 16}) {
            SCOPED_TRACE(threads);
            SetPngWriterSplit({threads, c.stripRows});
            SetPngWriterDeflate(setting.deflate);
            const std::vector<uint8_t> png = EncodeBytes(image, RasterFormatPNG);
            SetPngWriterSplit({});
            SetPngWriterDeflate({});
            ASSERT_FALSE(png.empty()) << image.lastError;
            if (first.empty())
                first = png;
            else
                EXPECT_EQ(png, first) << "the file depends on the thread count";
            WriteFile(dir / "out.png", png);
            const librarydecode::Picture seen = librarydecode::LibpngWhole(dir / "out.png");
            ASSERT_EQ(seen.width, uint32_t(c.w));
            ASSERT_EQ(seen.height, uint32_t(c.h));
            size_t wrong = 0;
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) {
                    const uint8_t* t = &topDown[(size_t(y) * size_t(c.w) + size_t(x)) * size_t(channels)];
                    const uint8_t* s = seen.At(uint32_t(x), uint32_t(y));
                    wrong += s[2] != t[0] || s[1] != t[1] || s[0] != t[2] || s[3] != (c.alpha ? t[3] : 255);
                }
            EXPECT_EQ(wrong, 0u) << "pixels libpng reads otherwise";
        }
        if (setting.deflate.rule != PngFilterRule::Own)
            continue;
        // The filtered rows, type bytes included, are those of libpng's own writer.
        const size_t lineBytes = size_t(c.w) * size_t(channels) + 1;
        const auto ours = InflatedPictureData(first, lineBytes * size_t(c.h));
        const auto plain = InflatedPictureData(PlainLibpngFile(topDown, c.w, c.h, channels), lineBytes * size_t(c.h));
        ASSERT_TRUE(ours && plain);
        for (int y = 0; y < c.h; ++y)
            ASSERT_EQ((*ours)[size_t(y) * lineBytes], (*plain)[size_t(y) * lineBytes]) << "filter of row " << y;
        EXPECT_TRUE(*ours == *plain) << "filtered bytes differ";
    }
}

namespace {

constexpr const char* kMate = "/usr/share/backgrounds/mate/"; // mate-backgrounds

// A picture as ImageMagick reads it (after `operations`), as the writer's 24-bit raster, with an
// alpha plane when asked. False when the file is not there or ImageMagick cannot read it.
bool RasterFromMagick(const std::string& file, const std::string& operations, int w, int h, bool alpha,
                      const std::string& scratch, CRaster& image)
{
    const std::string raw = scratch + ".rgba";
    if (!std::filesystem::exists(file) ||
        Shell(std::string(kConvert) + " '" + file + "' " + operations + " -depth 8 RGBA:'" + raw + "'") != 0)
        return false;
    const std::vector<uint8_t> rgba = ReadFile(raw);
    std::remove(raw.c_str());
    if (rgba.size() != size_t(w) * size_t(h) * 4 || !image.Create(w, h, 24, RasterFormatPNG) ||
        (alpha && !image.CreateAlphaPlane()))
        return false;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
            uint8_t* d = image.Row(h - 1 - y) + 3 * x;
            d[0] = p[2], d[1] = p[1], d[2] = p[0];
            if (alpha)
                image.SetAlphaValue(x, h - 1 - y, p[3]);
        }
    return true;
}

std::vector<uint8_t> EncodeWith(CRaster& image, const PngWriterDeflate& deflate, const PngWriterSplit& split = {})
{
    SetPngWriterDeflate(deflate);
    SetPngWriterSplit(split);
    std::vector<uint8_t> png = EncodeBytes(image, RasterFormatPNG);
    SetPngWriterDeflate({});
    SetPngWriterSplit({});
    return png;
}

// Pixels (and alpha) of the file as libpng reads it that differ from the raster's.
size_t PixelsLibpngReadsOtherwise(const std::string& file, const CRaster& image)
{
    const librarydecode::Picture seen = librarydecode::LibpngWhole(file);
    if (seen.width != uint32_t(image.Width()) || seen.height != uint32_t(image.Height()))
        return size_t(-1);
    size_t wrong = 0;
    const int h = image.Height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < image.Width(); ++x) {
            const RGBQUAD p = image.ReadPixelColour(x, h - 1 - y);
            const uint8_t* s = seen.At(uint32_t(x), uint32_t(y));
            const int alpha = image.alpha ? image.GetAlphaValue(x, h - 1 - y) : 255;
            wrong += s[0] != p.rgbBlue || s[1] != p.rgbGreen || s[2] != p.rgbRed || s[3] != alpha;
        }
    return wrong;
}

} // namespace

// Pictures users save, from Debian's wallpapers and a screenshot of this program: each strip
// chooses its coding, and the file reads back in libpng (and in ImageMagick) as exactly the
// source, across the writer's own strip edges and short odd ones, the same bytes on one thread
// or three, and no more than a tenth larger than level 6 for every strip made it. Where the
// coding by runs alone would have grown the file by more than that (a smooth picture enlarged
// and saved as JPEG), the strips go to level 6; no strip of a camera photo does, as the quick
// codings (runs, level 2) are what makes the save fast.
TEST(RasterPng, RealPicturesChooseTheirCodingPerStripAndReadBackExactlyWithinATenthOfLevelSix)
{
    if (!std::filesystem::exists(kMate))
        GTEST_SKIP() << "mate-backgrounds is not installed (scripts/setup.sh test)";
    TempFolder dir;
    // enlarged: smooth art made 2.4 times larger and saved as JPEG q92, read back by ImageMagick.
    enum Expect { Any, QuickCodings, RunsWouldGrow };
    struct Case {
        const char* name;
        std::string file, operations;
        int w, h;
        bool alpha;
        int stripRows; // 0: the writer's own
        Expect expect;
        bool enlarged = false;
    };
    const Case cases[] = {
        {"camera photo", std::string(kMate) + "abstract/Elephants_5640x3172.jpg", "-crop 1201x803+2311+1207 +repage",
         1201, 803, false, 0, QuickCodings},
        {"noisy ISO 400 photo, strips of 37 rows", std::string(kMate) + "nature/Blinds.jpg",
         "-crop 1001x757+400+300 +repage", 1001, 757, false, 37, QuickCodings},
        {"gradient", std::string(kMate) + "desktop/Ubuntu-Mate-Cold-no-logo.png", "-crop 1203x901+500+300 +repage",
         1203, 901, false, 0, Any},
        {"drawing with alpha", std::string(kMate) + "desktop/Float-into-MATE.png", "", 1440, 900, true, 0, Any},
        // plasma-workspace-wallpapers: flat shapes and soft shading, with alpha
        {"drawing of flat shapes", "/usr/share/wallpapers/FlyingKonqui/contents/images/2560x1600.png",
         "-crop 1280x800+700+400 +repage", 1280, 800, true, 0, Any},
        {"screenshot of this program", std::string(ZENDRA_SOURCE_DIR) + "/raster/tests/pictures/screenshot-editor.png",
         "", 1920, 1080, false, 0, Any},
        {"smooth art enlarged, strips of 101 rows", std::string(kMate) + "desktop/Ubuntu-Mate-Dark-no-logo.png",
         "-crop 600x400+700+500 +repage -resize 240% -quality 92 -sampling-factor 2x2", 1440, 960, false, 101,
         RunsWouldGrow, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!std::filesystem::exists(c.file)) {
            ADD_FAILURE() << c.file << " is missing (scripts/setup.sh test)";
            continue;
        }
        std::string file = c.file;
        if (c.enlarged) {
            file = dir / "enlarged.jpg";
            ASSERT_EQ(Shell(std::string(kConvert) + " '" + c.file + "' " + c.operations + " '" + file + "'"), 0);
        }
        CRaster image(0);
        ASSERT_TRUE(RasterFromMagick(file, c.enlarged ? "" : c.operations, c.w, c.h, c.alpha, dir / "source", image));

        const std::vector<uint8_t> own = EncodeWith(image, {}, {1, c.stripRows});
        const PngWriterStrips strips = LastPngWriterStrips();
        ASSERT_FALSE(own.empty()) << image.lastError;
        EXPECT_EQ(EncodeWith(image, {}, {3, c.stripRows}), own) << "the file depends on the thread count";
        WriteFile(dir / "own.png", own);
        EXPECT_EQ(PixelsLibpngReadsOtherwise(dir / "own.png", image), 0u);

        const std::vector<uint8_t> level6 = EncodeWith(image, {6, Z_FILTERED}, {3, c.stripRows});
        ASSERT_FALSE(level6.empty());
        EXPECT_LE(double(own.size()), 1.10 * double(level6.size())) << own.size() << " against level 6's " << level6.size();
        const int all = strips.runLength + strips.fast + strips.thorough;
        ASSERT_GT(all, 2) << "several strips";
        if (c.expect == QuickCodings) {
            EXPECT_EQ(strips.thorough, 0) << strips.runLength << " by runs, " << strips.fast << " at level 2 of " << all;
        }
        if (c.expect == RunsWouldGrow) {
            const std::vector<uint8_t> runs = EncodeWith(image, {6, Z_RLE}, {3, c.stripRows});
            EXPECT_GT(double(runs.size()), 1.10 * double(level6.size())) << "the case shows what runs alone would cost";
            EXPECT_GT(strips.thorough * 2, all) << strips.thorough << " of " << all << " strips at level 6";
            // Its strips pack well by runs, yet keep level 6's own hash chains: the short ones
            // that serve drawings would grow it markedly.
            const std::vector<uint8_t> longChains =
                EncodeWith(image, {0, -1, 0, 0, 0, 0, PngFilterRule::Own, 0, 0, 0, 128}, {3, c.stripRows});
            const std::vector<uint8_t> shortChains =
                EncodeWith(image, {0, -1, 0, 0, 0, 0, PngFilterRule::Own, 0, 0, 0, 0, 1000}, {3, c.stripRows});
            EXPECT_LE(double(own.size()), 1.01 * double(longChains.size())) << "long chains: " << longChains.size();
            EXPECT_GT(double(shortChains.size()), 1.03 * double(longChains.size())) << "the case shows what short chains cost";
        }
        if (c.alpha || c.expect == RunsWouldGrow) {
            const Rgba seen = ConvertToRgba(dir / "own.png", c.w, c.h);
            ASSERT_EQ(seen.width, c.w) << "ImageMagick could not read the file";
            EXPECT_EQ(MaxDifference(image, seen, c.alpha), 0) << "ImageMagick reads another picture";
        }
    }
}

// The save panel hands its 8-bit B, G, R, A picture straight to the writer: the file is the one
// the writer makes of the same picture in a 24-bit raster with its alpha plane (RGB when every
// pixel is opaque, RGBA otherwise), and libpng reads it as the picture.
TEST(RasterPng, PicturesOfFourBytesAPixelWriteTheFileOfTheirRaster)
{
    TempFolder dir;
    struct Case { const char* name; int w, h; bool withAlpha; int alpha; }; // alpha: 0 opaque, 1 varying
    const Case cases[] = {
        {"opaque, alpha asked", 1203, 999, true, 0},
        {"translucent", 1001, 757, true, 1},
        {"translucent, alpha not asked", 613, 411, false, 1},
        {"one pixel", 1, 1, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRaster image(c.w, c.h, 24, RasterFormatPNG);
        FillPhotoLike(image);
        std::vector<uint8_t> bgra(size_t(c.w) * size_t(c.h) * 4);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const RGBQUAD p = image.ReadPixelColour(x, c.h - 1 - y);
                uint8_t* d = &bgra[(size_t(y) * size_t(c.w) + size_t(x)) * 4];
                d[0] = p.rgbBlue, d[1] = p.rgbGreen, d[2] = p.rgbRed;
                d[3] = c.alpha ? uint8_t(x * 7 + y) : 255;
            }
        if (c.withAlpha) {
            ASSERT_TRUE(image.CreateAlphaPlane());
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    image.SetAlphaValue(x, c.h - 1 - y, bgra[(size_t(y) * size_t(c.w) + size_t(x)) * 4 + 3]);
        }
        const std::vector<uint8_t> fromRaster = EncodeBytes(image, RasterFormatPNG);
        CRasterMemStream stream;
        ASSERT_TRUE(stream.Open());
        ASSERT_TRUE(EncodePngBgra(bgra.data(), c.w, c.h, c.withAlpha, &stream));
        std::vector<uint8_t> direct(size_t(stream.Size()));
        stream.Seek(0, SEEK_SET);
        ASSERT_EQ(stream.Read(direct.data(), 1, direct.size()), direct.size());
        EXPECT_TRUE(direct == fromRaster) << direct.size() << " against " << fromRaster.size();
        WriteFile(dir / "direct.png", direct);
        EXPECT_EQ(PixelsLibpngReadsOtherwise(dir / "direct.png", image), 0u);
    }
}

namespace {

// Rows made top to bottom on a thread of their own, a few at a time, as a conversion beside the
// writer makes them; the writer's row function waits for them. `stopAt` rows are made and then
// no more (the maker failed): the function answers null for the rows below. The maker waits at
// `holdAt` until the stream has had a strip's bytes, so the writer must compress the rows it has.
class RowMaker {
public:
    RowMaker(const std::vector<uint8_t>& bgra, int w, int h, int stopAt, int holdAt)
        : m_bgra(bgra), m_w(w), m_h(h), m_stopAt(stopAt), m_holdAt(holdAt)
    {
    }
    void Run(const std::atomic<size_t>& streamBytes, size_t headerBytes)
    {
        for (int y = 0; y < m_stopAt; ++y) {
            if (y == m_holdAt) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (streamBytes.load() <= headerBytes && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                m_heldInVain = streamBytes.load() <= headerBytes;
            }
            if (y % 7 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::lock_guard<std::mutex> lock(m_mutex);
            m_made = y + 1;
            m_changed.notify_all();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }
    static const uint8_t* Row(void* context, int32_t y)
    {
        RowMaker& m = *static_cast<RowMaker*>(context);
        std::unique_lock<std::mutex> lock(m.m_mutex);
        m.m_changed.wait(lock, [&] { return m.m_made > y || m.m_ended; });
        m.m_callers.insert(std::this_thread::get_id());
        if (m.m_made <= y)
            return nullptr;
        return m.m_bgra.data() + size_t(y) * size_t(m.m_w) * 4;
    }
    bool HeldInVain() const { return m_heldInVain; }
    size_t Callers() const { return m_callers.size(); }

private:
    const std::vector<uint8_t>& m_bgra;
    int m_w, m_h, m_stopAt, m_holdAt;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_made = 0;
    bool m_ended = false;
    bool m_heldInVain = false;
    std::set<std::thread::id> m_callers;
};

// Counts what the writer has written so far, for the row maker on another thread.
class CountingStream : public CRasterMemStream {
public:
    CountingStream() { Open(); }
    size_t Write(const void* buffer, size_t size, size_t count) override
    {
        const size_t n = CRasterMemStream::Write(buffer, size, count);
        written += n * size;
        return n;
    }
    std::vector<uint8_t> Bytes()
    {
        std::vector<uint8_t> out(static_cast<size_t>(Size()));
        Seek(0, SEEK_SET);
        return Read(out.data(), 1, out.size()) == out.size() ? out : std::vector<uint8_t>();
    }
    std::atomic<size_t> written{0};
};

} // namespace

// Rows handed over while they are made, on one thread or several: the file is the one the
// writer makes of the finished picture (RGB or RGBA as the caller says), strips are compressed
// and written while rows below them are still to come, and a row that never comes (the maker
// failed at the first row, in the middle, at the last) fails the write at once.
TEST(RasterPng, RowsHandedOverWhileMadeWriteTheFileOfTheFinishedPicture)
{
    // early: the writer's threads that start before the last row has come (0: all).
    struct Case { const char* name; int w, h; bool alpha; int threads, stripRows, early; int stopAt; };
    const Case cases[] = {
        {"opaque, own split", 1203, 999, false, 0, 0, 0, -1},
        {"translucent, many strips on three threads", 1001, 757, true, 3, 37, 0, -1},
        {"one thread early of four", 1001, 757, true, 4, 37, 1, -1},
        {"one thread", 613, 411, false, 1, 16, 0, -1},
        {"strips shorter than the window", 2731, 40, false, 4, 3, 2, -1},
        {"one pixel", 1, 1, true, 0, 0, 0, -1},
        {"no first row", 613, 411, false, 4, 16, 0, 0},
        {"no rows past the middle", 1001, 757, true, 3, 37, 0, 400},
        {"no last row", 613, 411, false, 4, 16, 0, 410},
        {"no last row, the late threads waiting for it", 613, 411, false, 4, 16, 2, 410},
        {"no last row, one thread", 613, 411, false, 1, 16, 0, 410},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRaster image(c.w, c.h, 24, RasterFormatPNG);
        FillPhotoLike(image);
        std::vector<uint8_t> bgra(size_t(c.w) * size_t(c.h) * 4);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const RGBQUAD p = image.ReadPixelColour(x, c.h - 1 - y);
                uint8_t* d = &bgra[(size_t(y) * size_t(c.w) + size_t(x)) * 4];
                d[0] = p.rgbBlue, d[1] = p.rgbGreen, d[2] = p.rgbRed;
                d[3] = c.alpha ? uint8_t(x * 7 + y) : 255;
            }
        SetPngWriterSplit({c.threads, c.stripRows});
        CRasterMemStream whole;
        ASSERT_TRUE(whole.Open());
        ASSERT_TRUE(EncodePngBgra(bgra.data(), c.w, c.h, c.alpha, &whole));
        std::vector<uint8_t> expected(size_t(whole.Size()));
        whole.Seek(0, SEEK_SET);
        ASSERT_EQ(whole.Read(expected.data(), 1, expected.size()), expected.size());

        const bool fails = c.stopAt >= 0;
        // Held at the second half only where the first half holds a whole strip (the writer's
        // own strips are about 1 MB of rows).
        const int lineBytes = c.w * (c.alpha ? 4 : 3) + 1;
        const int stripRows = c.stripRows ? c.stripRows : std::clamp((1 << 20) / lineBytes, 16, 4096);
        const int holdAt = !fails && c.h >= 2 * stripRows + 2 ? c.h / 2 + stripRows : -1;
        RowMaker maker(bgra, c.w, c.h, fails ? c.stopAt : c.h, holdAt);
        CountingStream stream;
        const size_t header = 8 + 25; // signature, IHDR
        std::thread making([&] { maker.Run(stream.written, header); });
        const bool written = EncodePngBgraRows(c.w, c.h, c.alpha, &RowMaker::Row, &maker, &stream, c.early);
        making.join();
        SetPngWriterSplit({});
        EXPECT_FALSE(maker.HeldInVain()) << "no strip was written before the last rows came";
        if (fails) {
            EXPECT_FALSE(written);
            continue;
        }
        ASSERT_TRUE(written);
        EXPECT_TRUE(stream.Bytes() == expected) << "the file differs from the finished picture's";
        if (c.threads > 1) {
            EXPECT_GT(maker.Callers(), 1u) << "the strips wait on several threads";
        }
    }
}
