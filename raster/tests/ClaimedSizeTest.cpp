// Tiny files whose headers claim large pictures: every decoder weighs the claim against the data
// the file holds and refuses it before making anything of the claimed size.
#include "raster/RasterGIF.h"
#include "raster/RasterJPG.h"
#include "raster/RasterPNG.h"
#include "raster/RasterTIF.h"
#include "raster/tests/CodecTestUtil.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <sys/resource.h>

using namespace codectest;

namespace {

// Every codec must refuse with these same words.
constexpr const char* kRefusal = "Picture data too short for its size";

// Little-endian: 0x1234 is written as 0x34 then 0x12, the order GIF and an "II" TIFF use.
void Put16(std::vector<uint8_t>& f, uint32_t v)
{
    f.push_back(uint8_t(v));
    f.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t>& f, uint32_t v)
{
    Put16(f, v & 0xFFFF);
    Put16(f, v >> 16);
}

// Big-endian, as PNG lengths, sizes and CRCs are: 40 becomes 00 00 00 28.
void PutBig32(std::vector<uint8_t>& f, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        f.push_back(uint8_t(v >> s));
}

// A GIF whose screen and only image both claim side x side, with a two-colour global table and one
// sub-block of dataBytes zero bytes. dataBytes must stay at most 255 to fit that sub-block's
// length byte.
std::vector<uint8_t> Gif(int side, size_t dataBytes)
{
    std::vector<uint8_t> f = {'G', 'I', 'F', '8', '9', 'a'};
    Put16(f, side);
    Put16(f, side);
    f.insert(f.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x2C, 0, 0, 0, 0});
    Put16(f, side);
    Put16(f, side);
    // Image flags 0 (no local table, not interlaced), LZW minimum code size 2, then the
    // sub-block's length.
    f.insert(f.end(), {0, 2, uint8_t(dataBytes)});
    f.insert(f.end(), dataBytes, 0x00);
    f.insert(f.end(), {0, 0x3B});
    return f;
}

// One grey 8-bit strip of dataBytes bytes, little-endian, after the directory.
std::vector<uint8_t> Tiff(uint32_t width, uint32_t length, uint16_t compression, uint32_t dataBytes)
{
    std::vector<uint8_t> f = {'I', 'I', 42, 0};
    Put32(f, 8);
    const uint16_t count = 9;
    // 8-byte header, 2-byte entry count, 12 bytes per entry and a 4-byte next-directory offset: 8
    // + 2 + 9 x 12 + 4 = 122, so the strip starts right after the directory.
    const uint32_t dataAt = 8 + 2 + count * 12 + 4;
    Put16(f, count);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        Put16(f, tag);
        Put16(f, type);
        Put32(f, 1);
        // A SHORT (type 3) sits in the first two bytes of the value field; a LONG (type 4) fills
        // all four.
        if (type == 3) {
            Put16(f, value);
            Put16(f, 0);
        } else {
            Put32(f, value);
        }
    };
    entry(256, 4, width);
    entry(257, 4, length);
    entry(258, 3, 8);
    entry(259, 3, compression);
    entry(262, 3, 1);
    entry(273, 4, dataAt);
    entry(277, 3, 1);
    // Rows per strip equal the length, so the whole page is one strip whose byte count is
    // dataBytes.
    entry(278, 4, length);
    entry(279, 4, dataBytes);
    Put32(f, 0);
    // Every strip byte is 0x80, whatever the compression tag says.
    f.insert(f.end(), dataBytes, 0x80);
    return f;
}

std::vector<uint8_t> Png(uint32_t width, uint32_t height, size_t idatBytes)
{
    std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* type, const std::vector<uint8_t>& body) {
        PutBig32(f, uint32_t(body.size()));
        std::vector<uint8_t> typed(type, type + 4);
        typed.insert(typed.end(), body.begin(), body.end());
        f.insert(f.end(), typed.begin(), typed.end());
        PutBig32(f, uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
    };
    std::vector<uint8_t> ihdr;
    PutBig32(ihdr, width);
    PutBig32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk("IHDR", ihdr);
    // A zlib stream of zero rows, padded to the size asked for.
    std::vector<uint8_t> zero(idatBytes, 0);
    // compress writes its real output size into packedSize, which the resize keeps.
    std::vector<uint8_t> packed(compressBound(uLong(zero.size())) + 16);
    uLongf packedSize = uLongf(packed.size());
    compress(packed.data(), &packedSize, zero.data(), uLong(zero.size()));
    packed.resize(packedSize);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return f;
}

// ru_maxrss is the process's peak resident size, in kilobytes on Linux; being a peak, it can only
// grow.
long PeakKilobytes()
{
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return use.ru_maxrss;
}

// Wraps one codec's decode so that cases of different codecs fit one table, copying its lastError
// out.
template <class Codec>
std::function<bool(const std::vector<uint8_t>&, std::string&)> With()
{
    return [](const std::vector<uint8_t>& bytes, std::string& error) {
        Codec img;
        const bool ok = DecodeBytes(bytes, img);
        error = img.lastError;
        return ok;
    };
}

} // namespace

TEST(ClaimedSize, TinyFilesClaimingLargePicturesAreRefusedBeforeTheyAllocate)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::function<bool(const std::vector<uint8_t>&, std::string&)> decode;
    };
    const Case cases[] = {
        {"GIF 8000x8000 from 13 bytes", Gif(8000, 13), With<CRasterGIF>()},
        {"GIF 3000x3000 from 200 bytes", Gif(3000, 200), With<CRasterGIF>()},
        {"TIFF 6000x6000 uncompressed, 100 bytes", Tiff(6000, 6000, 1, 100), With<CRasterTIF>()},
        {"TIFF 6000x6000 PackBits, 100 bytes", Tiff(6000, 6000, 32773, 100), With<CRasterTIF>()},
        {"TIFF 6000x6000 LZW, 100 bytes", Tiff(6000, 6000, 5, 100), With<CRasterTIF>()},
        {"TIFF 6000x6000 Deflate, 100 bytes", Tiff(6000, 6000, 8, 100), With<CRasterTIF>()},
        {"TIFF 16000x16000 JPEG, 100 bytes", Tiff(16000, 16000, 7, 100), With<CRasterTIF>()},
        {"TIFF 6000x6000 strip count past the file", Tiff(6000, 6000, 1, 0) , With<CRasterTIF>()},
        {"PNG 6000x6000 RGB from a few bytes of rows", Png(6000, 6000, 4000), With<CRasterPNG>()},
    };
    const long before = PeakKilobytes();
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(c.decode(c.bytes, error)) << c.what;
        // Failing alone is not enough: the reason must be kRefusal.
        EXPECT_EQ(error, kRefusal) << c.what << " (" << c.bytes.size() << " bytes)";
    }
    // Every claim above is 36 MB or more decoded; refused ones never come near.
    EXPECT_LT(PeakKilobytes() - before, 30 * 1024);
}

// The 2000 x 2000 PNG inflates to 2000 x 6001 = 12002000 bytes from a small IDAT: a high ratio
// alone must not be refused.
TEST(ClaimedSize, FilesThatHoldTheirPicturesStillDecode)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::function<bool(const std::vector<uint8_t>&, std::string&)> decode;
    };
    // Honest files at the edge of what their data can give.
    const Case cases[] = {
        {"TIFF 40x30 uncompressed, every byte there", Tiff(40, 30, 1, 1200), With<CRasterTIF>()},
        {"PNG 40x30 RGB, every row there", Png(40, 30, 30 * (40 * 3 + 1)), With<CRasterPNG>()},
        {"PNG 2000x2000 of one colour, deflated", Png(2000, 2000, 2000 * (2000 * 3 + 1)), With<CRasterPNG>()},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_TRUE(c.decode(c.bytes, error)) << c.what << ": " << error;
    }
}

// A JPEG's blocks take a few bits each even when blank: a small file whose frame header claims
// 6000 x 6000 is refused before its rows are asked for; the same file with its own size decodes.
TEST(ClaimedSize, JpegRowsAreNotAskedForBeyondWhatTheDataHolds)
{
    // One BGRA row of 16 grey pixels, static so that the captureless callback can return it for
    // every row of the 16 x 16 picture.
    static uint8_t grey[16 * 4];
    std::memset(grey, 0x80, sizeof grey);
    uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(EncodeJpegBgra(16, 16, JpegBgraEncoding{}, [](void*, int) -> const uint8_t* { return grey; }, nullptr,
                               data, size));
    // The encoder's buffer is copied, then released with std::free.
    const std::vector<uint8_t> small(data, data + size);
    std::free(data);
    struct Asked {
        uint64_t pixels = 0;
        std::vector<uint8_t> rows;
    };
    // Records what the decoder asks for and gives it width x 4 bytes a row. A refused file never
    // calls it, which leaves pixels at 0.
    auto allocate = [](void* context, uint32_t width, uint32_t height, size_t& stride) -> uint8_t* {
        auto* asked = static_cast<Asked*>(context);
        asked->pixels = uint64_t(width) * height;
        asked->rows.assign(size_t(asked->pixels) * 4, 0);
        stride = size_t(width) * 4;
        return asked->rows.data();
    };
    struct Case { uint16_t width, height; bool decodes; };
    // Only the file's own 16 x 16 decodes; 6000 x 6000 claims 36 million pixels and 65000 x 2000
    // claims 130 million from the same few blocks.
    const Case cases[] = {{16, 16, true}, {6000, 6000, false}, {65000, 2000, false}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = rastertest::JpegClaiming(small, c.width, c.height);
        Asked asked;
        EXPECT_EQ(DecodeJpegBgra(bytes.data(), bytes.size(), 1, allocate, &asked), c.decodes) << c.width;
        EXPECT_EQ(asked.pixels, c.decodes ? uint64_t(c.width) * c.height : 0u) << c.width;
    }
}
