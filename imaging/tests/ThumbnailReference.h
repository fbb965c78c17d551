// A saved JPEG's EXIF thumbnail checked against the saved picture, with the expected pixels from
// libjpeg's decode of the file and a reduction written here from the thumbnail's definition.
#pragma once

#include "imaging/tests/LibjpegReference.h"
#include "platform/tests/ImageFileTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace testutil {

// The picture reduced as an EXIF thumbnail of it is: within 160 x 120 with the picture's aspect,
// each pixel the mean of the area it covers.
inline RgbPicture AreaMeans(const RgbPicture& p)
{
    const double scale = std::min({160.0 / p.w, 120.0 / p.h, 1.0});
    RgbPicture out;
    out.w = std::max(1, int(std::lround(p.w * scale)));
    out.h = std::max(1, int(std::lround(p.h * scale)));
    out.rgb.resize(size_t(out.w) * size_t(out.h) * 3);
    const double sx = double(p.w) / out.w, sy = double(p.h) / out.h;
    for (int ty = 0; ty < out.h; ++ty)
        for (int tx = 0; tx < out.w; ++tx) {
            double sum[3] = {}, area = 0;
            for (int y = int(ty * sy); y < p.h && y < (ty + 1) * sy; ++y)
                for (int x = int(tx * sx); x < p.w && x < (tx + 1) * sx; ++x) {
                    const double a = (std::min((tx + 1) * sx, x + 1.0) - std::max(tx * sx, double(x))) *
                                     (std::min((ty + 1) * sy, y + 1.0) - std::max(ty * sy, double(y)));
                    for (int c = 0; c < 3; ++c)
                        sum[c] += a * p.At(x, y)[c];
                    area += a;
                }
            for (int c = 0; c < 3; ++c)
                out.rgb[(size_t(ty) * size_t(out.w) + size_t(tx)) * 3 + size_t(c)] = uint8_t(std::lround(sum[c] / area));
        }
    return out;
}

struct PictureDifference {
    double mean = 0;
    int worst = 0;
};

inline PictureDifference ComparePictures(const RgbPicture& a, const RgbPicture& b)
{
    PictureDifference d;
    if (a.w != b.w || a.h != b.h || a.rgb.empty())
        return {255, 255};
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        const int e = std::abs(int(a.rgb[i]) - int(b.rgb[i]));
        sum += e;
        d.worst = std::max(d.worst, e);
    }
    d.mean = sum / double(a.rgb.size());
    return d;
}

// The thumbnail exiftool finds in `saved` (extracted to `thumb`), against the saved picture as
// libjpeg decodes it, reduced: the same size, its stated length, and off by no more than libjpeg
// itself loses coding that reduction as the thumbnail is coded (quality 85, chroma halved both
// ways) plus one level on the mean and eight on the worst pixel.
inline void ExpectThumbnailOfSavedPicture(const std::string& saved, const std::string& thumb)
{
    ASSERT_EQ(std::system(("exiftool -b -ThumbnailImage " + Quote(saved) + " > " + Quote(thumb)).c_str()), 0);
    EXPECT_EQ(ExifTool("-ThumbnailLength", saved), std::to_string(std::filesystem::file_size(thumb)));
    RgbPicture picture, got, coded;
    ASSERT_TRUE(ReadLibjpegFile(saved, picture));
    ASSERT_TRUE(ReadLibjpegFile(thumb, got)) << "exiftool finds no JPEG thumbnail";
    const RgbPicture want = AreaMeans(picture);
    ASSERT_EQ(got.w, want.w);
    ASSERT_EQ(got.h, want.h);
    const std::string again = thumb + ".libjpeg.jpg";
    ASSERT_TRUE(WriteLibjpegFile(again, want, {3, 2, 2, false, 85}));
    ASSERT_TRUE(ReadLibjpegFile(again, coded));
    std::filesystem::remove(again);
    const PictureDifference coding = ComparePictures(want, coded), d = ComparePictures(want, got);
    EXPECT_LE(d.mean, coding.mean + 1.0) << "libjpeg alone: " << coding.mean;
    EXPECT_LE(d.worst, coding.worst + 8) << "libjpeg alone: " << coding.worst;
}

} // namespace testutil
