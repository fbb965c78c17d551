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
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The save panel's save-back tile, in the window (980 x 610) the session opens.
constexpr int kSaveBackTileX = 524, kSaveBackTileY = 199;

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

    const size_t panels = zendratest::Count(z.output, "zendra: save panel shown");
    z.Xdo("windowfocus --sync " + z.id + " sleep 0.2 key ctrl+s");
    ASSERT_TRUE(z.WaitLine("zendra: save panel shown", panels + 1, 30)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // the panel fades in
    z.Shot("camera-metadata-save-panel");
    const size_t asked = zendratest::Count(z.output, "zendra: asked ");
    z.Click(kSaveBackTileX, kSaveBackTileY, 0.5);
    ASSERT_TRUE(z.WaitFor([&] { return zendratest::Count(z.output, "zendra: asked ") > asked; }, 20)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(800)); // the question fades in
    z.Xdo("windowfocus --sync " + z.id + " key y");
    ASSERT_TRUE(z.WaitFor([&] { return fs::last_write_time(photo) != written; }, z.saveSeconds)) << z.output;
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

    const size_t panels = zendratest::Count(z.output, "zendra: save panel shown");
    z.Xdo("windowfocus --sync " + z.id + " sleep 0.2 key ctrl+s");
    ASSERT_TRUE(z.WaitLine("zendra: save panel shown", panels + 1, 30)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // the panel fades in
    const size_t asked = zendratest::Count(z.output, "zendra: asked ");
    z.Click(kSaveBackTileX, kSaveBackTileY, 0.5);
    ASSERT_TRUE(z.WaitFor([&] { return zendratest::Count(z.output, "zendra: asked ") > asked; }, 20)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(800)); // the question fades in
    z.Xdo("windowfocus --sync " + z.id + " key y");
    ASSERT_TRUE(z.WaitFor([&] { return fs::last_write_time(photo) != written; }, z.saveSeconds)) << z.output;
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

    const size_t panels = zendratest::Count(z.output, "zendra: save panel shown");
    z.Xdo("windowfocus --sync " + z.id + " sleep 0.2 key ctrl+s");
    ASSERT_TRUE(z.WaitLine("zendra: save panel shown", panels + 1, 30)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // the panel fades in
    const size_t asked = zendratest::Count(z.output, "zendra: asked ");
    z.Click(kSaveBackTileX, kSaveBackTileY, 0.5);
    ASSERT_TRUE(z.WaitFor([&] { return zendratest::Count(z.output, "zendra: asked ") > asked; }, 20)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(800)); // the question fades in
    z.Xdo("windowfocus --sync " + z.id + " key y");
    ASSERT_TRUE(z.WaitFor([&] { return fs::last_write_time(photo) != written; }, z.saveSeconds)) << z.output;
    const zendratest::Texts texts(zendratest::kEnglish);
    const std::string note = "zendra: asked " + texts.Filled(u"SavedWithoutUnreadable", {"Canon.jpg"}) + "\n";
    EXPECT_TRUE(z.WaitFor([&] { return z.output.find(note) != std::string::npos; }, 20)) << note << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(800)); // the note fades in
    z.Shot("camera-metadata-unreadable-note");
    z.Xdo("windowfocus --sync " + z.id + " key Return");
    z.Drain(1000);
    EXPECT_TRUE(z.Close()) << z.output;
    // The new picture is in place, without the camera's fields, as the note says.
    EXPECT_EQ(testutil::Output("exiftool -s -s -s -ImageWidth -Model " + testutil::Quote(photo.string())), "8");
}
