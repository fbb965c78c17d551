// A camera photo turned by its EXIF (Orientation 6) opened from the command line and saved through
// the save panel's "other formats" path question (the canvas strip's save goes there) as TIFF,
// JPEG and PNG, under a private X server driven by xdotool. exiftool reads each file: the camera,
// the lens and the date taken are the original's, and the orientation names the stored picture,
// which ImageMagick's decode of the original, turned by its tag, matches.
#include "imaging/tests/CameraSamples.h"
#include "platform/tests/ImageFileTestUtil.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

TEST(ZendraSaveOtherFormatsEndToEnd, ACameraPhotoSavedAsTiffJpegOrPngKeepsItsPhotoInformation)
{
    if (!testutil::HaveExifTool())
        GTEST_SKIP() << "exiftool is not installed";
    zendratest::Session z;
    const fs::path photo = z.home.root / "leaf.jpg";
    fs::copy_file(testutil::CameraSamplePath("FallenLeaf"), photo);
    fs::permissions(photo, fs::perms::owner_write, fs::perm_options::add);
    ASSERT_EQ(testutil::Shell("exiftool -q -overwrite_original -Orientation#=6 " + testutil::Quote(photo.string())), 0);
    const std::string camera = "-Make -Model -LensModel -DateTimeOriginal -ExposureTime -FNumber -ISO";
    const std::string taken = testutil::ExifTool(camera, photo.string());
    ASSERT_NE(taken.find("Canon EOS 70D"), std::string::npos) << taken;
    // The photo as stored is 400 x 250; turned, it stands 250 x 400.
    const fs::path turned = z.home.root / "turned.png";
    ASSERT_TRUE(testutil::Convert(testutil::Quote(photo.string()) + " -auto-orient", turned.string()));
    ASSERT_EQ(testutil::Output("identify -format %wx%h " + testutil::Quote(turned.string())), "250x400");

    ASSERT_TRUE(z.Start(photo)) << z.output;
    const char* names[] = {"saved.tif", "saved.jpg", "saved.png"};
    for (size_t i = 0; i < std::size(names); ++i)
        ASSERT_TRUE(z.Save(z.home.root / names[i], i + 1)) << names[i] << "\n" << z.output;
    EXPECT_TRUE(z.Close()) << z.output;

    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string saved = (z.home.root / name).string();
        EXPECT_EQ(testutil::ExifTool(camera, saved), taken);
        // Any orientation but "as stored" would turn the turned picture once more.
        const std::string orientation = testutil::ExifTool("-Orientation", saved);
        EXPECT_TRUE(orientation.empty() || orientation == "1") << orientation;
        EXPECT_EQ(testutil::Output("identify -format %wx%h " + testutil::Quote(saved)), "250x400");
        // The picture is the original's, turned: the mean difference of ImageMagick's decodes
        // stays within what a second JPEG coding and another decoder's rounding make.
        const std::string mae = testutil::Output("compare -metric MAE " + testutil::Quote(turned.string()) + " " +
                                                 testutil::Quote(saved) + " null: 2>&1");
        const size_t open = mae.find('(');
        ASSERT_NE(open, std::string::npos) << mae;
        EXPECT_LT(std::atof(mae.c_str() + open + 1), 0.02) << mae;
    }
}
