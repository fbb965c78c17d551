/*
 * Checks the JPEG writer from several sides: how quality values and chroma subsampling turn into
 * the quantisation table and sampling factors found in the output, that row-fed encodes give the
 * same bytes as a 24-bit raster reference, and how missing rows, empty and oversized images are
 * handled. It also covers saving a file in place over an existing photo and lossless rotation. A
 * small marker walker, Inspect, reads the produced bytes back. Each test builds its own writer and
 * images, and every buffer returned by the memory encoders is released with std::free.
 */
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/JpegWriter.h"

#include "platform/Text.h"
#include "raster/Raster.h"
#include "imaging/tests/OwnJpegFile.h"
#include "platform/tests/ImageFileTestUtil.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <atomic>
#include <thread>
#include <vector>

using namespace testutil;

namespace {

std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

struct Image8 : ImageBuffer8 {
    // Frees the pixel buffer when the test scope ends, so early ASSERT returns do not leak it.
    ~Image8() { FreeImageBuffer(*this); }
};

void Fill(ImageBuffer8& image, int w, int h)
{
    ASSERT_TRUE(AllocImage8(image, w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Four bytes per pixel, rows packed with no padding, so pixel (x, y) starts at (y * w
            // + x) * 4; the fourth byte is fixed at 255.
            uint8_t* p = image.data + (size_t(y) * w + x) * 4;
            p[0] = uint8_t(x * 7);
            p[1] = uint8_t(y * 5);
            p[2] = uint8_t((x ^ y) * 3);
            p[3] = 255;
        }
}

struct JpegFacts {
    int lumaH = 0, lumaV = 0;
    std::vector<int> lumaTable; // natural order is not needed: zigzag order as stored
};

// Reads the sampling factors of the first component and quantisation table 0.
JpegFacts Inspect(const std::vector<uint8_t>& f)
{
    JpegFacts facts;
    // Starts at offset 2, just past the start-of-image marker, and jumps segment by segment using
    // each big-endian length, which counts its own two bytes but not the marker.
    for (size_t i = 2; i + 4 <= f.size();) {
        // Anything that is not a marker here ends the walk rather than being guessed at.
        if (f[i] != 0xFF)
            break;
        uint8_t m = f[i + 1];
        size_t len = size_t(f[i + 2]) << 8 | f[i + 3];
        // DQT segment whose first byte gives both 8-bit precision and table id 0; the bounds check
        // covers that byte plus 64 entries.
        if (m == 0xDB && i + 4 + 65 <= f.size() && (f[i + 4] & 0x0F) == 0 && (f[i + 4] >> 4) == 0)
            for (int k = 0; k < 64; ++k)
                facts.lumaTable.push_back(f[i + 5 + k]);
        // Baseline SOF0: byte 11 of the segment is the first component's sampling byte, with H in
        // the high nibble and V in the low.
        if (m == 0xC0 && i + 12 < f.size()) {
            facts.lumaH = f[i + 11] >> 4;
            facts.lumaV = f[i + 11] & 15;
        }
        // Entropy-coded data follows SOS, so lengths after it cannot be trusted.
        if (m == 0xDA)
            break;
        i += 2 + len;
    }
    return facts;
}

// Quantisation table 0 of libjpeg's standard luminance table at a quality (the first entry).
int StandardFirstEntry(int quality)
{
    // libjpeg's quality scaling. Quality 75 gives scale 50 and (800 + 50) / 100 = 8; quality 100
    // gives 0, clamped up to 1; qualities 1 and 2 both clamp to 255.
    int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    int v = (16 * scale + 50) / 100;
    return v < 1 ? 1 : v > 255 ? 255 : v;
}

} // namespace

TEST(JpegWriter, QualityAndChromaRules)
{
    Image8 image;
    Fill(image, 32, 16);
    // samp is the expected H and V of the first component: 2 means 2x2 subsampled chroma, 1 means
    // none. In these cases values above 100 drop by 100 and turn subsampling off, 0 is read as
    // 100, and for files 1 and 101 become 2.
    struct Case { int quality; int expectQuality; int samp; };
    const Case cases[] = {
        { 195, 95, 1 }, { 200, 100, 1 }, { 100, 100, 2 }, { 0, 100, 2 },
        { 1, 2, 2 }, { 101, 2, 1 }, { 75, 75, 2 },
    };
    JpegWriter writer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        std::vector<uint8_t> file;
        // EncodeFile returns 1 on success and fills the vector.
        ASSERT_EQ(writer.EncodeFile(file, image, c.quality), 1);
        JpegFacts facts = Inspect(file);
        EXPECT_EQ(facts.lumaH, c.samp);
        EXPECT_EQ(facts.lumaV, c.samp);
        ASSERT_EQ(facts.lumaTable.size(), 64u);
        EXPECT_EQ(facts.lumaTable[0], StandardFirstEntry(c.expectQuality));
    }
    // In memory, 1 is the library's lowest quality (0, taken as 1).
    uint8_t* buffer = nullptr;
    int64_t size = 0;
    ASSERT_EQ(writer.EncodeToMemory(buffer, size, image, 1), 1);
    JpegFacts memory = Inspect(std::vector<uint8_t>(buffer, buffer + size));
    EXPECT_EQ(memory.lumaTable[0], StandardFirstEntry(1));
    Image8 decoded;
    EXPECT_EQ(DecodeJpegMemory(buffer, size_t(size), decoded), 1);
    EXPECT_EQ(decoded.width, 32);
    std::free(buffer);
    // The optimiser's in-memory encodes follow the same rules as files, except for 1.
    const Case memoryCases[] = { { 0, 100, 2 }, { 195, 95, 1 }, { 101, 1, 1 }, { 60, 60, 2 } };
    for (const Case& c : memoryCases) {
        SCOPED_TRACE(c.quality);
        buffer = nullptr;
        ASSERT_EQ(writer.EncodeToMemory(buffer, size, image, c.quality), 1);
        JpegFacts facts = Inspect(std::vector<uint8_t>(buffer, buffer + size));
        std::free(buffer);
        EXPECT_EQ(facts.lumaH, c.samp);
        EXPECT_EQ(facts.lumaV, c.samp);
        ASSERT_EQ(facts.lumaTable.size(), 64u);
        EXPECT_EQ(facts.lumaTable[0], StandardFirstEntry(c.expectQuality));
    }
    // A non-null buffer on entry is refused with 0 and no encode is done.
    buffer = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(writer.EncodeToMemory(buffer, size, image, 90), 0); // buffer must be null
}

namespace {

// The bytes of the encoder as files were written before rows went straight in: a 24-bit copy
// of the picture through the raster encoder.
std::vector<uint8_t> RasterRouteBytes(const ImageBuffer8& image, int quality, bool subsample, const uint32_t* table)
{
    // Builds the reference output: the picture reduced to 24 bits and encoded by the raster
    // encoder with explicit quality, subsampling and luma table.
    CRaster raster(RasterFormatJPG);
    if (!ImageToRaster24(image, raster))
        return {};
    raster.chromaSubsampling = subsample ? 1 : 0;
    raster.lumaQuantTable = table;
    // jpegQuality is a uint8_t, so callers pass the already-mapped 0..100 value.
    raster.jpegQuality = uint8_t(quality);
    uint8_t* buffer = nullptr;
    int64_t size = 0;
    std::vector<uint8_t> bytes;
    if (raster.Encode(buffer, size, RasterFormatJPG) && buffer)
        bytes.assign(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// Busy pixels with changing alpha: the fourth byte must never reach the file.
void FillNoisy(ImageBuffer8& image, int w, int h)
{
    ASSERT_TRUE(AllocImage8(image, w, h));
    uint32_t seed = 12345;
    for (size_t i = 0; i < image.byteSize; ++i) {
        // Linear congruential step; every byte is covered, alpha included, so a writer that let
        // the fourth byte through would produce different bytes.
        seed = seed * 1103515245u + 12345u;
        image.data[i] = uint8_t((seed >> 16) ^ (i / 97));
    }
}

} // namespace

TEST(JpegWriter, RowsGoStraightInWithTheRasterRoutesBytes)
{
    uint32_t table[64];
    // A non-standard table with values 3..42, none zero.
    for (int i = 0; i < 64; ++i)
        table[i] = uint32_t(3 + (i * 7) % 40);
    struct Case { int w, h, quality; int rasterQuality; bool subsample; bool withTable; };
    // rasterQuality and subsample give the raster settings each writer quality is expected to
    // match, e.g. 150 maps to 50 without subsampling and 1 maps to 0 with it.
    const Case cases[] = {
        { 37, 23, 195, 95, false, false }, { 37, 23, 90, 90, true, false },  { 1, 1, 0, 100, true, false },
        { 300, 17, 1, 0, true, false },    { 64, 64, 150, 50, false, true },  { 17, 300, 75, 75, true, true },
        { 1000, 40, 100, 100, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " q" << c.quality << (c.withTable ? " table" : ""));
        Image8 image;
        FillNoisy(image, c.w, c.h);
        JpegWriter writer;
        if (c.withTable)
            std::memcpy(writer.lumaQuantTable, table, sizeof table);
        const std::vector<uint8_t> expected =
            RasterRouteBytes(image, c.rasterQuality, c.subsample, c.withTable ? writer.lumaQuantTable : nullptr);
        ASSERT_FALSE(expected.empty());
        uint8_t* buffer = nullptr;
        int64_t size = 0;
        ASSERT_EQ(writer.EncodeToMemory(buffer, size, image, c.quality), 1);
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + size), expected);
        std::free(buffer);

        // Rows handed over by another thread as they appear: the same file.
        Image8 late;
        ASSERT_TRUE(AllocImage8(late, c.w, c.h));
        struct Feed {
            const ImageBuffer8* from;
            ImageBuffer8* into;
            std::atomic<int> ready{0};
            int asked = 0;
            bool inOrder = true;
            // Called by the encoder for each row. It records whether rows are asked for strictly
            // as 0, 1, 2 and so on, then spins until the maker thread has published row y.
            static const uint8_t* Row(void* ctx, int y)
            {
                auto& f = *static_cast<Feed*>(ctx);
                f.inOrder = f.inOrder && y == f.asked++;
                // The acquire load pairs with the release store in the maker, so the copied row
                // bytes are visible once ready exceeds y.
                while (f.ready.load(std::memory_order_acquire) <= y)
                    std::this_thread::yield();
                // Returns rows from late, the buffer being filled, never from the finished image.
                return f.into->data + size_t(y) * size_t(f.into->width) * 4;
            }
        } feed{&image, &late};
        std::thread maker([&] {
            for (int y = 0; y < c.h; ++y) {
                const size_t row = size_t(c.w) * 4;
                std::memcpy(late.data + size_t(y) * row, image.data + size_t(y) * row, row);
                feed.ready.store(y + 1, std::memory_order_release);
            }
        });
        buffer = nullptr;
        // Runs while the maker is still copying, so the encoder really waits on rows that are not
        // there yet.
        const int ok = writer.EncodeRowsToMemory(buffer, size, c.w, c.h, &Feed::Row, &feed, c.quality);
        // Joined before any ASSERT can return, because a std::thread destroyed while still
        // joinable ends the program.
        maker.join();
        ASSERT_EQ(ok, 1);
        EXPECT_TRUE(feed.inOrder);
        // Every row was asked for exactly once.
        EXPECT_EQ(feed.asked, c.h);
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + size), expected);
        std::free(buffer);
    }
}

TEST(JpegWriter, ARowThatNeverComesFailsTheEncode)
{
    Image8 image;
    FillNoisy(image, 40, 40);
    struct Stop {
        const ImageBuffer8* image;
        int last;
        static const uint8_t* Row(void* ctx, int y)
        {
            auto& s = *static_cast<Stop*>(ctx);
            // 160 is 40 pixels times 4 bytes; rows after last come back null.
            return y > s.last ? nullptr : s.image->data + size_t(y) * 160;
        }
    };
    JpegWriter writer;
    // -1 fails on the first row and 38 fails on the final one, so failures before, inside and at
    // the end of the data are all covered.
    for (int last : { -1, 0, 15, 16, 38 }) {
        SCOPED_TRACE(last);
        Stop stop{&image, last};
        uint8_t* buffer = nullptr;
        int64_t size = 0;
        EXPECT_EQ(writer.EncodeRowsToMemory(buffer, size, 40, 40, &Stop::Row, &stop, 90), 0);
        // A failed encode must hand back no buffer, so the caller has nothing to free.
        EXPECT_EQ(buffer, nullptr);
    }
    Stop all{&image, 39};
    uint8_t* buffer = nullptr;
    int64_t size = 0;
    EXPECT_EQ(writer.EncodeRowsToMemory(buffer, size, 40, 40, &Stop::Row, &all, 90), 1);
    std::free(buffer);
    // A zero width is refused even when every row would be supplied.
    EXPECT_EQ(writer.EncodeRowsToMemory(buffer = nullptr, size, 0, 40, &Stop::Row, &all, 90), 0);
}

TEST(JpegWriter, CustomLumaTable)
{
    Image8 image;
    Fill(image, 16, 16);
    JpegWriter writer;
    std::vector<uint8_t> file;
    // A table with a zero entry is not used; the standard table at quality 50 has a first entry of
    // (1600 + 50) / 100 = 16.
    writer.lumaQuantTable[0] = 0;
    for (int i = 1; i < 64; ++i)
        writer.lumaQuantTable[i] = 99;
    ASSERT_EQ(writer.EncodeFile(file, image, 50), 1);
    EXPECT_EQ(Inspect(file).lumaTable[0], 16); // standard table in force
    // All 16 equals the standard first entry, so the whole table is compared to tell it apart from
    // the standard table.
    for (uint32_t& v : writer.lumaQuantTable)
        v = 16;
    ASSERT_EQ(writer.EncodeFile(file, image, 50), 1);
    std::vector<int> table = Inspect(file).lumaTable;
    EXPECT_EQ(table, std::vector<int>(64, 16));
}

TEST(JpegWriter, RefusesWhatItCannotWrite)
{
    JpegWriter writer;
    Image8 empty;
    std::vector<uint8_t> file{1, 2};
    EXPECT_EQ(writer.EncodeFile(file, empty, 90), 0);
    // On failure the output vector is cleared, not left holding an earlier result.
    EXPECT_TRUE(file.empty()) << "no bytes of an earlier file are left";

    Image8 wide;
    Fill(wide, 30000, 10);
    uint8_t* buffer = nullptr;
    int64_t size = 0;
    // The encoder accepts a width of 30000, while DecodeJpegMemory is expected to reject the
    // resulting bytes.
    ASSERT_EQ(writer.EncodeToMemory(buffer, size, wide, 50), 1);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    Image8 decoded;
    EXPECT_EQ(DecodeJpegMemory(bytes.data(), bytes.size(), decoded), 0);
    const uint8_t junk[] = { 1, 2, 3, 4 };
    EXPECT_EQ(DecodeJpegMemory(junk, sizeof junk, decoded), 0);
}

TEST(JpegWriter, SavingOverAPhotoReplacesItWholeOrNotAtAll)
{
    struct Saver {
        const char* name;
        std::function<int(const std::u16string&, const ImageBuffer8&)> save;
    };
    // The same replacement rules are checked for the JPEG writer and the general PNG save path.
    const Saver savers[] = {
        { "photo.jpg", [](const std::u16string& p, const ImageBuffer8& i) { return WriteOwnJpegFile(p, i, 90) ? 1 : 0; } },
        { "photo.png", [](const std::u16string& p, const ImageBuffer8& i) { return CodecSaveImage8(i, p.c_str(), false); } },
    };
    Image8 image;
    Fill(image, 200, 150);
    for (const Saver& s : savers) {
        SCOPED_TRACE(s.name);
        TempFolder dir;
        std::string path = dir / s.name;
        std::string link = dir / ("link" + std::string(std::strchr(s.name, '.')));
        ASSERT_TRUE(Convert("-size 8x8 xc:red", path));
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        // Relative link target, so the link resolves to the photo in the same folder.
        ASSERT_EQ(::symlink(s.name, link.c_str()), 0);

        // Saved through a link: the linked photo is replaced, keeps its permissions, and the
        // link stays a link.
        ASSERT_EQ(s.save(U16(link), image), 1);
        struct stat st {};
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(Output("/usr/bin/identify -format %wx%h " + Quote(path)), "200x150");
        // Only the photo and the link remain; no temporary file is left behind.
        EXPECT_EQ(dir.CountEntries(), 2u);

        // A save that cannot be written completely leaves the photo as it was.
        std::vector<uint8_t> before = ReadAll(path);
        int saved;
        {
            // While this limit is in scope the save cannot finish, and the failed save must not
            // touch the old file.
            FileSizeLimit limit(64);
            saved = s.save(U16(path), image);
        }
        EXPECT_EQ(saved, 0);
        EXPECT_EQ(ReadAll(path), before);
        EXPECT_EQ(dir.CountEntries(), 2u);

        // A read-only photo is not saved over (the folder would allow the rename).
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
        EXPECT_EQ(s.save(U16(path), image), 0);
        EXPECT_EQ(ReadAll(path), before);
        EXPECT_EQ(dir.CountEntries(), 2u);
    }
}

TEST(JpegWriter, EncodersAndLosslessTurns)
{
    // Each MIME type maps to a fixed index, and an unsupported one gives -1.
    EXPECT_EQ(FindEncoderClsid("image/jpeg"), 0);
    EXPECT_EQ(FindEncoderClsid("image/png"), 1);
    EXPECT_EQ(FindEncoderClsid("image/tiff"), 2);
    EXPECT_EQ(FindEncoderClsid("image/gif"), -1);

    TempFolder dir;
    std::string path = dir / "r.jpg";
    ASSERT_TRUE(Convert("-size 32x16 gradient:red-blue -sampling-factor 2x2", path));
    // Code 1 swaps the dimensions of the 32x16 image, giving a width of 16; code 4 is refused on
    // the same file.
    ASSERT_EQ(RotateJpegLossless(U16(path).c_str(), 1), 1);
    EXPECT_EQ(ExifTool("-ImageWidth", path), "16");
    EXPECT_EQ(RotateJpegLossless(U16(path).c_str(), 4), 0);
    std::string odd = dir / "odd.jpg";
    ASSERT_TRUE(Convert("-size 33x17 gradient:red-blue -sampling-factor 2x2", odd));
    // 33x17 is not a whole number of the 16x16 blocks that 2x2 sampling uses, and this rotation is
    // refused.
    EXPECT_EQ(RotateJpegLossless(U16(odd).c_str(), 3), 0);
}
