// The codecs reading a photo opened once (CRasterSourceStream over platform::PhotoSource): the
// stream hands over the file's bytes however a codec asks for them (pieces, single bytes, seeks
// from anywhere), whether the source holds the file whole or reads it from its open file a piece
// at a time; the codecs then read what ImageMagick reads of the same files, and a damaged file
// gives what the read by name gives, in the same words.
#include "platform/PhotoSource.h"
#include "raster/Raster.h"
#include "raster/RasterStream.h"
#include "raster/tests/RasterTestUtil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace rastertest;

namespace {

const uint64_t kLimits[] = {platform::kWholeReadBytes, 0};

} // namespace

TEST(SourceStream, HandsOverTheFilesBytesHoweverTheyAreAskedFor)
{
    TempFolder folder;
    const std::string file = folder / "bytes";
    std::vector<uint8_t> bytes(300000);
    std::mt19937 random(7);
    for (uint8_t& b : bytes)
        b = uint8_t(random());
    WriteFile(file, bytes);
    const int64_t size = int64_t(bytes.size());
    // Seek (origin 0, 1, 2; -1 for none), then read count items of itemSize (0 reads a byte by
    // GetC): at the start, across the end of the kept head, inside the window a small read
    // fills, backwards, a large piece beyond, the end, past the end.
    const struct Step {
        int origin;
        int64_t offset;
        size_t itemSize, count;
    } steps[] = {
        {0, 0, 1, 8},           {-1, 0, 0, 0},         {0, 65530, 4, 5},     {1, 100, 0, 0},
        {1, -70, 2, 10},        {0, 65536, 1, 1},      {0, 10, 1, 70000},    {0, 200000, 3, 30000},
        {2, -7, 4, 2},          {-1, 0, 0, 0},         {2, 0, 1, 1},         {2, 10, 1, 1},
        {0, 131000, 1, 200},    {0, 130000, 1, 5000},  {1, -100000, 0, 0},
    };
    for (const uint64_t limit : kLimits) {
        SCOPED_TRACE(limit);
        platform::PhotoSource source;
        ASSERT_TRUE(source.Open(file, limit));
        CRasterSourceStream stream(source);
        EXPECT_EQ(stream.Size(), size);
        int64_t position = 0; // where the file's bytes say the stream stands
        for (size_t i = 0; i < std::size(steps); ++i) {
            const Step& s = steps[i];
            SCOPED_TRACE(i);
            if (s.origin >= 0) {
                const int64_t target = (s.origin == 0 ? 0 : s.origin == 1 ? position : size) + s.offset;
                ASSERT_TRUE(stream.Seek(s.offset, s.origin));
                position = target;
            }
            ASSERT_EQ(stream.Tell(), position);
            if (s.itemSize == 0) {
                const int c = stream.GetC();
                EXPECT_EQ(c, position < size ? bytes[size_t(position)] : -1);
                position += position < size ? 1 : 0;
                continue;
            }
            std::vector<uint8_t> got(s.itemSize * s.count, 0xEE);
            const size_t items = stream.Read(got.data(), s.itemSize, s.count);
            const int64_t left = std::max<int64_t>(0, size - position);
            const size_t available = size_t(std::min<int64_t>(left, int64_t(got.size())));
            EXPECT_EQ(items, available / s.itemSize);
            EXPECT_EQ(0, std::memcmp(got.data(), bytes.data() + std::min(position, size), available));
            position += int64_t(available);
            EXPECT_EQ(stream.Eof(), position >= size);
        }
        EXPECT_FALSE(stream.Seek(-1, 0));
        EXPECT_EQ(stream.Write(bytes.data(), 1, 1), 0u);
    }
}

TEST(SourceStream, TheCodecsReadWhatImageMagickReadsAndFailAsByName)
{
    TempFolder folder;
    // A real camera photo, cut small, in each kind the codecs read through a source.
    const std::string photo = std::string(ZENDRA_SOURCE_DIR) + "/imaging/tests/data/photos/Kite.jpg";
    const struct Case {
        const char* name;
        const char* options;
        int format;
        int tolerance; // ImageMagick rounds 16-bit samples to 8 bits, the codec takes the high byte
    } cases[] = {
        {"sixteen.png", "-depth 16", RasterFormatPNG, 1},
        {"interlaced.png", "-interlace PNG", RasterFormatPNG, 0},
        {"lzw.tif", "-compress LZW", RasterFormatTIF, 0},
        {"tiled16.tif", "-depth 16 -define tiff:tile-geometry=64x64", RasterFormatTIF, 1},
        {"strips.tif", "-compress None -define tiff:rows-per-strip=7", RasterFormatTIF, 0},
        {"photo.gif", "", RasterFormatGIF, 0},
        {"photo.bmp", "", RasterFormatBMP, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folder / c.name;
        ASSERT_EQ(Shell(std::string(kConvert) + " '" + photo + "' -resize 320x200! " + c.options + " '" + file + "'"), 0);
        const Rgba expected = ConvertToRgba(file, 320, 200);
        ASSERT_EQ(expected.width, 320);
        // Cut short: the decoder's reason is the one reading the file by name gives.
        const std::vector<uint8_t> bytes = ReadFile(file);
        const std::string cut = folder / (std::string("cut-") + c.name);
        WriteFile(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 3));
        CRaster byName;
        const bool byNameDecodes = byName.Load(cut.c_str(), c.format);
        for (const uint64_t limit : kLimits) {
            SCOPED_TRACE(limit);
            platform::PhotoSource source;
            ASSERT_TRUE(source.Open(file, limit));
            CRasterSourceStream stream(source);
            int32_t w = 0, h = 0;
            EXPECT_TRUE(CRaster::ReadSize(&stream, c.format, w, h));
            EXPECT_EQ(w, 320);
            EXPECT_EQ(h, 200);
            CRaster image;
            ASSERT_TRUE(stream.Seek(0, SEEK_SET));
            ASSERT_TRUE(image.Decode(&stream, c.format)) << image.lastError;
            EXPECT_LE(MaxDifference(image, expected), c.tolerance);

            platform::PhotoSource cutSource;
            ASSERT_TRUE(cutSource.Open(cut, limit));
            CRasterSourceStream cutStream(cutSource);
            CRaster damaged;
            EXPECT_EQ(damaged.Decode(&cutStream, c.format), byNameDecodes);
            EXPECT_STREQ(damaged.lastError, byName.lastError);
        }
    }
}
