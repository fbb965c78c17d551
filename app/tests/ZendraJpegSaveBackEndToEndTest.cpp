// A JPEG of text on a photo-like page (written by libjpeg, 4:2:0, as phones and cameras do, with
// an EXIF thumbnail as cameras write), opened from the command line and saved back through the
// canvas strip's save: the saved file's luma is the original's, as libjpeg decodes both, within
// what libjpeg's own encoder loses at the writer's settings (quality 95, full chroma) plus the
// save's dither; and its thumbnail is one of the saved picture. A save back keeps the print
// resolution the photo states, in its JFIF header and its EXIF, as exiftool reads them.
#include "imaging/tests/LibjpegReference.h"
#include "imaging/tests/ThumbnailReference.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

struct LumaError {
    int worst = 0;
    double mean = 0;
};

LumaError LumaDifference(const testutil::RgbPicture& a, const testutil::RgbPicture& b)
{
    LumaError e;
    if (a.w != b.w || a.h != b.h)
        return {255, 255};
    int64_t sum = 0;
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x) {
            const uint8_t *p = a.At(x, y), *q = b.At(x, y);
            const int d = std::abs(testutil::LumaOf(p[0], p[1], p[2]) - testutil::LumaOf(q[0], q[1], q[2]));
            e.worst = std::max(e.worst, d);
            sum += d;
        }
    e.mean = double(sum) / (double(a.w) * a.h);
    return e;
}

} // namespace

TEST(ZendraJpegSaveBackEndToEnd, ASavedBackJpegKeepsTheLumaOfTheOriginal)
{
    zendratest::Session z;
    const fs::path photo = z.home.root / "page.jpg";
    ASSERT_TRUE(testutil::WriteLibjpegFile(photo.string(), testutil::TextPage(360, 240, 21), {3, 2, 2, false, 90}));
    testutil::RgbPicture original;
    ASSERT_TRUE(testutil::ReadLibjpegFile(photo.string(), original));
    // What libjpeg alone loses writing the original's pixels at the writer's settings.
    const fs::path again = z.home.root / "again.jpg";
    ASSERT_TRUE(testutil::WriteLibjpegFile(again.string(), original, {3, 1, 1, false, 95}));
    testutil::RgbPicture reencoded;
    ASSERT_TRUE(testutil::ReadLibjpegFile(again.string(), reencoded));
    const LumaError encoder = LumaDifference(original, reencoded);
    // A thumbnail of another picture: the saved file must not keep it.
    const bool exiftool = testutil::Shell("exiftool -ver") == 0;
    if (exiftool) {
        const fs::path old = z.home.root / "old-thumb.jpg";
        ASSERT_TRUE(testutil::WriteLibjpegFile(old.string(), testutil::TextPage(160, 120, 5), {3, 2, 2, false, 85}));
        ASSERT_EQ(testutil::Shell("exiftool -q -overwrite_original -Make=Testmaker '-ThumbnailImage<=" + old.string() +
                                  "' " + testutil::Quote(photo.string())), 0);
        ASSERT_EQ(testutil::ExifTool("-ThumbnailLength", photo.string()), std::to_string(fs::file_size(old)));
    }

    ASSERT_TRUE(z.Start(photo, {{"ZENDRA_SAVE_TILE", "102"}})) << z.output; // the panel's "save back"
    z.Drain(1500);
    z.Shot("jpeg-save-back-open");
    ASSERT_TRUE(z.SaveBack(photo)) << z.output;
    z.Drain(1500);

    testutil::RgbPicture saved;
    ASSERT_TRUE(testutil::ReadLibjpegFile(photo.string(), saved));
    const LumaError got = LumaDifference(original, saved);
    // The dither moves a channel by a level at most, so luma by one; the encoder does the rest.
    EXPECT_LE(got.worst, encoder.worst + 2) << "libjpeg alone: " << encoder.worst;
    EXPECT_LE(got.mean, encoder.mean + 0.5) << "libjpeg alone: " << encoder.mean;
    if (exiftool) {
        EXPECT_EQ(testutil::Output("exiftool -b -ThumbnailImage " + testutil::Quote(photo.string()) +
                                   " | identify -format '%wx%h' -"), "160x107");
        EXPECT_NO_FATAL_FAILURE(testutil::ExpectThumbnailOfSavedPicture(photo.string(), (z.home.root / "thumb.jpg").string()));
    }
    EXPECT_TRUE(z.Close()) << z.output;
}

namespace {

// The resolution a JPEG states, as exiftool reads it: the JFIF header's density and unit, then
// the EXIF's (IFD0; the thumbnail's own IFD1 is left out), each "-" when it is not there.
std::string Resolution(const fs::path& photo)
{
    return testutil::Output("exiftool -f -n -p '$JFIF:XResolution $JFIF:YResolution $JFIF:ResolutionUnit / "
                            "$IFD0:XResolution $IFD0:YResolution $IFD0:ResolutionUnit' " +
                            testutil::Quote(photo.string()));
}

} // namespace

// A camera's JPEG with a JFIF header and an EXIF of 300 dpi, a scan with only a JFIF header of
// 240 dpi, and a photo with only an EXIF of 118 dots per cm, each saved back unchanged through the
// canvas strip's save: exiftool reads the resolution the original stated (the scan's EXIF, which
// the save writes, states its JFIF density). Before, every save back said 72 dpi in both.
TEST(ZendraJpegSaveBackEndToEnd, ASavedBackJpegKeepsItsResolution)
{
    struct Case {
        const char* name;
        const char* density; // ImageMagick's JFIF header
        const char* exif;    // exiftool's changes
        const char* after;   // empty: as the original reads
    } cases[] = {
        {"camera.jpg", "-density 300 -units PixelsPerInch",
         "-Make=Testmaker -XResolution=300 -YResolution=300 -ResolutionUnit=inches", ""},
        {"scan.jpg", "-density 240 -units PixelsPerInch", "-Artist=Scanner", "240 240 1 / 240 240 2"},
        {"cm.jpg", "", "-JFIF:all= -Make=Testmaker -XResolution=118 -YResolution=118 -ResolutionUnit=cm", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zendratest::Session z;
        const fs::path photo = z.home.root / c.name;
        ASSERT_EQ(testutil::Shell(std::string("convert -size 320x200 gradient:'#3060C0'-'#E0A040' ") + c.density +
                                  " -quality 92 " + testutil::Quote(photo.string())),
                  0);
        ASSERT_EQ(testutil::Shell(std::string("exiftool -q -overwrite_original ") + c.exif + " " +
                                  testutil::Quote(photo.string())),
                  0);
        const std::string before = Resolution(photo);
        ASSERT_NE(before.find(" / "), std::string::npos) << before;

        ASSERT_TRUE(z.Start(photo, {{"ZENDRA_SAVE_TILE", "102"}})) << z.output; // the panel's "save back"
        ASSERT_TRUE(z.SaveBack(photo)) << z.output;
        z.Drain(1000);
        EXPECT_TRUE(z.Close()) << z.output;
        EXPECT_EQ(Resolution(photo), *c.after ? std::string(c.after) : before);
    }
}
