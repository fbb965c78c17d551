// A thermal camera's photo opened from the command line and saved back through the save panel
// (Ctrl+S, the save-back tile, "yes" to the overwrite question), under a private X server
// driven by xdotool. exiftool reads the photo before and after: the maker note (whose offsets
// count from the start of the EXIF block) reads the same, only the save's own fields and the
// thermal record (which describes the old pixels) differ, and validation finds nothing new.
#include "imaging/tests/CameraSamples.h"
#include "ZendraFailurePlaces.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The save panel's save-back tile, in the window (980 x 610) the session opens.
constexpr int kSaveBackTileX = 524, kSaveBackTileY = 199;

// Ctrl+S, the save-back tile, Yes to the question; returns once the photo's file has changed.
void SaveBackByKeys(zendratest::Session& z, const fs::path& photo, fs::file_time_type written, const char* panelShot = nullptr)
{
    const size_t panels = zendratest::Count(z.output, "zendra: save panel shown");
    z.Xdo("windowfocus --sync " + z.id + " sleep 0.2 key ctrl+s");
    ASSERT_TRUE(z.WaitLine("zendra: save panel shown", panels + 1, 30)) << z.output;
    ASSERT_TRUE(z.WaitUpAfter("zendra: save panel shown", 30)) << z.output; // it takes input as it fades in
    if (panelShot)
        z.Shot(panelShot);
    const size_t asked = zendratest::Count(z.output, "zendra: asked ");
    z.Click(kSaveBackTileX, kSaveBackTileY, 0.5);
    ASSERT_TRUE(z.WaitFor([&] { return zendratest::Count(z.output, "zendra: asked ") > asked; }, 20)) << z.output;
    ASSERT_TRUE(z.WaitUpAfter("zendra: asked ", 30)) << z.output; // it takes input as it fades in
    z.Xdo("windowfocus --sync " + z.id + " key y");
    ASSERT_TRUE(z.WaitFor([&] { return fs::last_write_time(photo) != written; }, z.saveSeconds)) << z.output;
}

} // namespace

TEST(ZendraCameraMetadataEndToEnd, ASavedBackCameraPhotoKeepsItsMakerNoteAndLosesOnlyWhatDescribesTheOldPixels)
{
    if (!testutil::HaveExifTool())
        GTEST_SKIP() << "exiftool is not installed";
    zendratest::Session z;
    const fs::path photo = z.home.root / "FLIR.jpg";
    fs::copy_file(testutil::CameraSamplePath("FLIR"), photo);
    fs::permissions(photo, fs::perms::owner_write, fs::perm_options::add);
    const auto written = fs::last_write_time(photo);
    // No tile chosen ahead: Ctrl+S shows the panel.
    ASSERT_TRUE(z.Start(photo, {{"ZENDRA_SAVE_TILE", "0"}})) << z.output;

    ASSERT_NO_FATAL_FAILURE(SaveBackByKeys(z, photo, written, "camera-metadata-save-panel"));
    z.Drain(1500);
    EXPECT_TRUE(z.Close()) << z.output;

    const std::string original = testutil::CameraSamplePath("FLIR");
    auto read = testutil::ReadWithExifTool({ original, photo.string() });
    const testutil::WriteVerdict v =
        testutil::JudgeWrite(read[original], read[photo.string()], testutil::NewPixelsFields(), {});
    EXPECT_EQ(v.strays, std::vector<std::string>());
    EXPECT_EQ(v.noteChanges, std::vector<std::string>());
    EXPECT_EQ(v.newWarnings, std::vector<std::string>());
    // The note was read at all, and the thermal record is gone.
    EXPECT_FALSE(read[photo.string()].note.empty());
    EXPECT_TRUE(testutil::Mentions(v.changes, "[FLIR] PaletteColors")) << ::testing::PrintToString(v.changes);
}

TEST(ZendraCameraMetadataEndToEnd, ASavedBackPhotoKeepsEveryTagInItsDirectoryAndWhatItsMakerNotePointsAt)
{
    if (!testutil::HaveExifTool())
        GTEST_SKIP() << "exiftool is not installed";
    // A real Nikon E5700 photo, whose maker note points at a preview JPEG after its own bytes,
    // given IFD0 ProcessingSoftware (0x000b, GPSDOP's number) by a raw converter and with its
    // Exif pointer stored as a signed LONG, as some cameras write it. An organiser has written
    // an XMP Orientation 6 beside the EXIF's 1: the program shows and saves the stored picture,
    // so the saved XMP must say 1, or that organiser turns the saved photo.
    zendratest::Session z;
    const fs::path original = z.home.root / "original.jpg";
    const fs::path photo = z.home.root / "E5700.jpg";
    fs::copy_file(testutil::Exiv2SamplePath("NikonE5700"), original);
    fs::permissions(original, fs::perms::owner_write, fs::perm_options::add);
    ASSERT_EQ(testutil::Shell("exiftool -q -overwrite_original '-ProcessingSoftware=Raw Converter 2.1' "
                              "-XMP-tiff:Orientation#=6 -XMP-dc:Title=Valley " + testutil::Quote(original.string())), 0);
    const std::vector<uint8_t> retyped = testutil::RetypedExifPointer(testutil::ReadAll(original.string()), 0x8769, 9);
    ASSERT_FALSE(retyped.empty());
    testutil::WriteAll(original.string(), retyped);
    fs::copy_file(original, photo);
    const auto written = fs::last_write_time(photo);
    ASSERT_TRUE(z.Start(photo, {{"ZENDRA_SAVE_TILE", "0"}})) << z.output;

    ASSERT_NO_FATAL_FAILURE(SaveBackByKeys(z, photo, written));
    z.Drain(1500);
    EXPECT_TRUE(z.Close()) << z.output;

    auto read = testutil::ReadWithExifTool({ original.string(), photo.string() });
    const testutil::WriteVerdict v =
        testutil::JudgeWrite(read[original.string()], read[photo.string()], testutil::NewPixelsFields(), {});
    std::vector<std::string> exif;
    for (const std::string& stray : v.strays)
        if (testutil::Owned(stray, { "[IFD0]", "[ExifIFD]", "[GPS]", "[Nikon]", "[PreviewIFD]" }))
            exif.push_back(stray);
    EXPECT_EQ(exif, std::vector<std::string>());
    EXPECT_EQ(v.noteChanges, std::vector<std::string>());
    const std::vector<std::string>& now = read[photo.string()].dump;
    EXPECT_EQ(std::count(now.begin(), now.end(), "[IFD0]          ProcessingSoftware              : Raw Converter 2.1"), 1);
    EXPECT_TRUE(std::none_of(now.begin(), now.end(), [](const std::string& l) { return l.rfind("[GPS]", 0) == 0; }));
    EXPECT_GE(std::count_if(now.begin(), now.end(), [](const std::string& l) { return l.rfind("[ExifIFD]", 0) == 0; }), 20);
    EXPECT_EQ(testutil::Output("exiftool -a -s3 -n -XMP-tiff:Orientation -XMP-dc:Title " + testutil::Quote(photo.string())),
              "1\nValley");
    // The preview, byte for byte.
    const std::string preview = testutil::Output("exiftool -b -PreviewImage " + testutil::Quote(original.string()));
    ASSERT_EQ(preview.size(), 16993u);
    EXPECT_TRUE(testutil::Output("exiftool -b -PreviewImage " + testutil::Quote(photo.string())) == preview);
}

TEST(ZendraCameraMetadataEndToEnd, APhotoWhoseMetadataCannotBeReadIsSavedBackWithANoteSayingSo)
{
    if (!testutil::HaveExifTool())
        GTEST_SKIP() << "exiftool is not installed";
    // A real Canon photo given a colour profile cut short in its one segment (its header still
    // says its whole size): exiftool reads the camera's fields past it, the metadata reader gives
    // up on the whole photo. The save writes the new picture and says the photo's data is not in it.
    zendratest::Session z;
    const fs::path photo = z.home.root / "Canon.jpg";
    std::vector<uint8_t> cut = testutil::RgbSpaceProfileBytes(testutil::RgbSpace::Srgb);
    ASSERT_GT(cut.size(), 200u);
    cut.resize(200);
    std::vector<uint8_t> segment;
    testutil::PutIccSegments(segment, cut);
    std::vector<uint8_t> bytes = testutil::ReadAll(testutil::CameraSamplePath("Canon"));
    size_t at = 2; // after the APPn segments, where a profile goes
    while (at + 4 <= bytes.size() && bytes[at] == 0xFF && bytes[at + 1] >= 0xE0 && bytes[at + 1] <= 0xEF)
        at += 2 + (size_t(bytes[at + 2]) << 8 | bytes[at + 3]);
    bytes.insert(bytes.begin() + std::ptrdiff_t(at), segment.begin(), segment.end());
    testutil::WriteAll(photo.string(), bytes);
    ASSERT_EQ(testutil::Output("exiftool -s -s -s -Model " + testutil::Quote(photo.string())), "Canon EOS DIGITAL REBEL");
    const auto written = fs::last_write_time(photo);
    ASSERT_TRUE(z.Start(photo, {{"ZENDRA_SAVE_TILE", "0"}})) << z.output;

    ASSERT_NO_FATAL_FAILURE(SaveBackByKeys(z, photo, written));
    const zendratest::Texts texts(zendratest::kEnglish);
    const std::string note = "zendra: asked " + texts.Filled(u"SavedWithoutUnreadable", {"Canon.jpg"}) + "\n";
    EXPECT_TRUE(z.WaitFor([&] { return z.output.find(note) != std::string::npos; }, 20)) << note << z.output;
    ASSERT_TRUE(z.WaitUpAfter("zendra: asked ", 30)) << z.output; // it takes input as it fades in
    z.Shot("camera-metadata-unreadable-note");
    z.Xdo("windowfocus --sync " + z.id + " key Return");
    z.Drain(1000);
    EXPECT_TRUE(z.Close()) << z.output;
    // The new picture is in place, without the camera's fields, as the note says.
    EXPECT_EQ(testutil::Output("exiftool -s -s -s -ImageWidth -Model " + testutil::Quote(photo.string())), "8");
}

TEST(ZendraCameraMetadataEndToEnd, AResizedPhotoSavedBackStatesItsNewSizeEverywhereWithAThumbnailOfTheNewPicture)
{
    if (!testutil::HaveExifTool())
        GTEST_SKIP() << "exiftool is not installed";
    // A real Canon EOS 6D photo of 1500 x 1000 with its EXIF thumbnail, whose XMP records its
    // sizes as organisers do. Made half as large with the image-size dialog and saved back, it
    // states 750 x 500 in its EXIF and its XMP, and its thumbnail is one of the saved picture.
    zendratest::Session z;
    const fs::path photo = z.home.root / "Canon6D.jpg";
    fs::copy_file(testutil::Exiv2SamplePath("Canon6D"), photo);
    fs::permissions(photo, fs::perms::owner_write, fs::perm_options::add);
    ASSERT_EQ(testutil::Shell("exiftool -q -overwrite_original -XMP-tiff:ImageWidth=1500 -XMP-tiff:ImageHeight=1000 "
                              "-XMP-exif:ExifImageWidth=1500 -XMP-exif:ExifImageHeight=1000 " +
                              testutil::Quote(photo.string())), 0);
    ASSERT_NE(testutil::ExifTool("-IFD1:ThumbnailLength", photo.string()), "");
    const auto written = fs::last_write_time(photo);
    ASSERT_TRUE(z.Start(photo, {{"ZENDRA_SAVE_TILE", "0"}})) << z.output;

    // Image size: half the width typed into the width edit (the height follows), OK.
    z.Click(100, 160, 1); // the transform menu
    z.Click(223, 324, 2); // "Image size"
    z.Xdo("key ctrl+a BackSpace");
    z.Xdo("type --delay 60 '750'");
    z.Drain(1000);
    z.Click(309, 404); // OK
    ASSERT_TRUE(z.WaitFor([&] { return z.output.find(" tag 12 ") != std::string::npos; }, 120)) << z.output;
    z.Drain(1500);

    ASSERT_NO_FATAL_FAILURE(SaveBackByKeys(z, photo, written));
    z.Drain(1500);
    EXPECT_TRUE(z.Close()) << z.output;

    const std::string path = testutil::Quote(photo.string());
    EXPECT_EQ(testutil::Output("identify -format '%wx%h' " + path), "750x500");
    EXPECT_EQ(testutil::Output("exiftool -a -s3 -n -ExifIFD:ExifImageWidth -ExifIFD:ExifImageHeight -XMP-tiff:ImageWidth "
                               "-XMP-tiff:ImageHeight -XMP-exif:ExifImageWidth -XMP-exif:ExifImageHeight " + path),
              "750\n500\n750\n500\n750\n500");
    // The thumbnail: 160 x 107, the picture's aspect, and it looks as ImageMagick's reduction of
    // the saved picture does (the old one was of the picture before, at another size).
    const fs::path thumb = z.home.root / "thumbnail.jpg", reduced = z.home.root / "reduced.png";
    ASSERT_EQ(std::system(("exiftool -b -ThumbnailImage " + path + " > " + testutil::Quote(thumb.string())).c_str()), 0);
    EXPECT_EQ(testutil::Output("identify -format '%wx%h' " + testutil::Quote(thumb.string())), "160x107");
    EXPECT_EQ(testutil::ExifTool("-IFD1:ThumbnailLength", photo.string()), std::to_string(fs::file_size(thumb)));
    const std::string rmse = testutil::Output("convert " + path + " -resize '160x107!' " + testutil::Quote(reduced.string()) +
                                              " && compare -metric RMSE " + testutil::Quote(thumb.string()) + " " +
                                              testutil::Quote(reduced.string()) + " null: 2>&1");
    ASSERT_NE(rmse.find('('), std::string::npos) << rmse;
    EXPECT_LT(std::stod(rmse.substr(rmse.find('(') + 1)), 0.03) << rmse;
    EXPECT_EQ(testutil::ExifTool("-Model", photo.string()), "Canon EOS 6D") << "the camera's data stays";
}
