// A picture's EXIF thumbnail reduced with its rows split among threads is the one reduced row
// after row: the same sums, so the same JPEG bytes.
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageInfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

std::vector<uint8_t> RowAfterRow(const ImageBuffer8& p)
{
    ExifThumbnailReduction r(p.width, p.height);
    for (int y = 0; y < p.height; ++y)
        r.AddRow(p.data + size_t(y) * size_t(p.width) * 4);
    return r.Encode();
}

TEST(ExifThumbnailSplit, SplitAmongThreadsGivesTheBytesOfRowAfterRow)
{
    struct Case {
        const char* name;
        int w, h;
    } cases[] = {
        {"wide photo: thumbnail rows of 9 or 10 source rows", 1500, 1111},
        {"tall: 120 rows from 1201, each sharing its edge rows", 300, 1201},
        {"no larger than the thumbnail", 150, 100},
    };
    std::mt19937 rng(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuffer8 p{};
        ASSERT_EQ(AllocImage8(p, c.w, c.h), 1);
        // Gradients with noise: a row summed into the wrong thumbnail row, twice or not at all
        // shows in the bytes.
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                for (int k = 0; k < 4; ++k)
                    p.data[(size_t(y) * c.w + x) * 4 + k] = uint8_t((x * (k + 1) + y * (3 - k)) / 7 + (rng() & 15));
        const std::vector<uint8_t> want = RowAfterRow(p);
        ASSERT_FALSE(want.empty());
        for (int threads : {1, 2, 3, 7, 500}) {
            ExifThumbnailReduction r(p.width, p.height);
            r.AddPicture(p.data, size_t(p.width) * 4, threads);
            EXPECT_TRUE(r.Encode() == want) << threads << " threads";
        }
        EXPECT_TRUE(ExifThumbnailOfPicture(p) == want);
        FreeImageBuffer(p);
    }
}

} // namespace
