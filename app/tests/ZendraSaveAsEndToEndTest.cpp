// A camera photo (turned by its EXIF Orientation) opened from the command line and saved under
// another name and type through the save panel's "other formats" tile, under a private X server
// driven by xdotool. Each file keeps the camera's data (make, time taken) and stands upright
// with no turn left in its metadata, as exiftool and ImageMagick read it.
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string kToolLog = " 2>>\"${TMPDIR:-.}/tool-messages.log\"";

// A 320 x 240 picture stored on its side: Orientation 6 shows it 240 x 320.
bool TurnedCameraPhoto(const fs::path& path)
{
    const std::string p = "'" + path.string() + "'";
    return std::system(("convert -size 320x240 gradient:'#3060C0'-'#E0A040' -quality 92 " + p + kToolLog +
                        " && exiftool -q -overwrite_original -n -Make=Testmaker -Model='Test 1' "
                        "-DateTimeOriginal='2021:06:05 14:30:00' -Orientation=6 " +
                        p + kToolLog)
                           .c_str()) == 0;
}

std::string Tags(const fs::path& path)
{
    return testx::RunCapture("exiftool -s3 -n -Make -Model -DateTimeOriginal '" + path.string() + "'" + kToolLog);
}

std::string Orientation(const fs::path& path)
{
    return testx::RunCapture("exiftool -s3 -n -Orientation '" + path.string() + "'" + kToolLog);
}

std::string Size(const fs::path& path)
{
    return testx::RunCapture("identify -format '%wx%h' '" + path.string() + "[0]'" + kToolLog);
}

} // namespace

// JPEG, PNG and TIFF by the name's ending: before, only a save back kept the photo's data, and a
// copy under another name lost the camera, the time taken and its place in every album.
TEST(ZendraSaveAs, OtherFormatsKeepTheCameraDataUpright)
{
    zendratest::Session z;
    const fs::path photo = z.home.root / "camera.jpg";
    ASSERT_TRUE(TurnedCameraPhoto(photo));
    ASSERT_EQ(Size(photo), "320x240");
    ASSERT_TRUE(z.Start(photo)) << z.output;
    size_t questions = 0;
    for (const char* name : {"copy.jpg", "copy.png", "copy.tif"}) {
        SCOPED_TRACE(name);
        const fs::path saved = z.home.root / name;
        ASSERT_TRUE(z.Save(saved, ++questions)) << z.output;
        EXPECT_EQ(Tags(saved), "Testmaker\nTest 1\n2021:06:05 14:30:00\n");
        EXPECT_EQ(Size(saved), "240x320") << "stored upright";
        const std::string turn = Orientation(saved);
        EXPECT_TRUE(turn.empty() || turn == "1\n") << "no turn left to be done again: " << turn;
    }
    EXPECT_EQ(zendratest::Count(z.output, "zendra: asked "), 0u) << z.output;
    EXPECT_TRUE(z.Close()) << z.output;
}
