// A camera photo (turned by its EXIF Orientation) opened from the command line and saved under
// another name and type through the save panel's "other formats" tile, under a private X server
// driven by xdotool. Each file keeps the camera's data (make, time taken) and stands upright
// with no turn left in its metadata, as exiftool and ImageMagick read it. The tiles that write one
// type (the JPEG options dialog's copy, the PNG tile) ask for a file of that type, and a name
// typed with another type's ending gets their own: the file's name says what it holds. The
// layer panel's save offers a PNG of the layer and writes the type its name ends in.
#include "ZendraFailurePlaces.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <cstdio>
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

namespace {

struct TypedName {
    const char* tile; // for the trace
    int x, y;         // the tile in the panel (window points)
    bool jpegDialog;  // the tile opens the JPEG options dialog, whose "Save a copy" asks
    const char* prompt;
    const char* typed;
    const char* written;
    const char* magick; // what ImageMagick finds in the file
};

const TypedName kTypedNames[] = {
    {"JPEG options, Save a copy", 300, 300, true, "Save | Save the JPEG as (a .jpg file):", "copy.png", "copy.png.jpg",
     "JPEG"},
    {"PNG tile", 411, 407, false, "Save | Save the PNG as (a .png file):", "layer.jpg", "layer.jpg.png", "PNG"},
};

} // namespace

// Before, both asked "the ending gives the type: .jpg, .png, .tif or .zdoc" and wrote a JPEG
// named copy.png (and a PNG named layer.jpg) that other programs took for what its name said.
TEST(ZendraSaveAs, ATileOfOneTypeAsksForItAndGivesAnotherEndingItsOwn)
{
    for (const TypedName& c : kTypedNames) {
        SCOPED_TRACE(c.tile);
        zendratest::Session z;
        const fs::path photo = z.home.root / "camera.jpg";
        ASSERT_TRUE(TurnedCameraPhoto(photo));
        ASSERT_TRUE(z.Start(photo, {{"ZENDRA_SAVE_TILE", "0"}})) << z.output;
        const size_t panels = zendratest::Count(z.output, "zendra: save panel shown");
        z.Xdo("windowfocus --sync " + z.id + " sleep 0.2 key ctrl+s");
        ASSERT_TRUE(z.WaitLine("zendra: save panel shown", panels + 1, 30)) << z.output;
        ASSERT_TRUE(z.WaitUpAfter("zendra: save panel shown", 30)) << z.output;
        if (c.jpegDialog) {
            ASSERT_TRUE(z.ClickOpening(c.x, c.y)) << z.output;
            z.Click(224, 566, 0); // "Save a copy"
        } else {
            z.Click(c.x, c.y, 0);
        }
        ASSERT_TRUE(z.WaitLine("zendra: asking for a path to save", 1, z.askSeconds)) << z.output;
        EXPECT_NE(z.output.find(std::string("zendra: asking for a path to save: ") + c.prompt), std::string::npos)
            << z.output;
        z.Answer((z.home.root / c.typed).string());
        const fs::path written = z.home.root / c.written;
        EXPECT_TRUE(z.WaitFor([&] { return fs::exists(written) || fs::exists(z.home.root / c.typed); }, z.saveSeconds));
        z.Drain(1000);
        EXPECT_FALSE(fs::exists(z.home.root / c.typed)) << "no " << c.magick << " under another type's name";
        ASSERT_TRUE(fs::exists(written)) << z.output;
        EXPECT_EQ(testx::RunCapture("identify -format '%m' '" + written.string() + "'" + kToolLog), c.magick);
    }
}

// The save panel by keys alone: Tab to the presets, Down to "Best quality" (the fourth row),
// Enter. Each arrow once saved with the row it reached: the first Down asked where to save a
// "Web 200 KB" copy, made 1600 pixels long, before the keys could reach the row wanted.
TEST(ZendraSaveAs, ThePresetListIsWalkedByKeysAndEnterSavesTheRowReached)
{
    zendratest::Session z;
    const fs::path photo = z.home.root / "large.jpg", saved = z.home.root / "best.jpg";
    ASSERT_EQ(std::system(("convert -size 2000x1500 gradient:'#204080'-'#F0C060' '" + photo.string() + "'" + kToolLog)
                              .c_str()),
              0);
    ASSERT_TRUE(z.Start(photo, {{"ZENDRA_SAVE_TILE", "0"}})) << z.output;
    z.Xdo("windowfocus --sync " + z.id + " sleep 0.2 key ctrl+s");
    ASSERT_TRUE(z.WaitLine("zendra: save panel shown", 1, 30)) << z.output;
    ASSERT_TRUE(z.WaitUpAfter("zendra: save panel shown", 30)) << z.output;
    const size_t focus = zendratest::Count(z.output, "zendra: focus ");
    z.Xdo("key Tab");
    ASSERT_TRUE(z.WaitLine("zendra: focus ", focus + 1, 10)) << z.output;
    ASSERT_NE(z.output.rfind("zendra: focus 153/1004 "), std::string::npos) << "Tab reaches the presets\n" << z.output;
    z.Xdo("key --delay 150 Down Down Down Down");
    z.Xdo("key Return");
    ASSERT_TRUE(z.WaitLine("zendra: asking for a path to save", 1, z.askSeconds)) << z.output;
    z.Answer(saved.string());
    ASSERT_TRUE(z.WaitFor([&] { return fs::exists(saved); }, z.saveSeconds)) << z.output;
    z.Drain(1000);
    EXPECT_EQ(Size(saved), "2000x1500") << "the best quality keeps the size; the web row makes it 1600 long";
    EXPECT_EQ(zendratest::Count(z.output, "zendra: asking for a path to save"), 1u) << z.output;
}

namespace {

// The layer panel's save button, in the window the session opens.
constexpr int kSaveLayerX = 768, kSaveLayerY = 337;

std::string Magic(const fs::path& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return "none";
    char head[4] = {};
    const size_t n = std::fread(head, 1, 4, f);
    std::fclose(f);
    const std::string s(head, n);
    return s == "\x89PNG" ? "PNG" : s == "8BPS" ? "PSD" : s.substr(0, 2) == "\xFF\xD8" ? "JPEG" : "other";
}

} // namespace

// The layer panel's save of the photo's layer (named after the photo, "harbour.jpg"): the name
// offered and taken with Enter is a PNG beside the photo, the prompt names the two types it
// writes, and a typed name ending in ".jpg" gets ".psd" before anything is asked, so the
// existing JPEG of that name is neither offered for replacing nor touched. Before, the question
// offered "harbour.jpg" itself, asked to replace the photo, and then wrote harbour.jpg.psd.
TEST(ZendraSaveAs, TheLayerSaveOffersAPngAndNamesWhatItWrites)
{
    zendratest::Session z;
    const fs::path photo = z.home.root / "harbour.jpg", other = z.home.root / "other.jpg";
    ASSERT_TRUE(TurnedCameraPhoto(photo));
    ASSERT_TRUE(TurnedCameraPhoto(other));
    const auto photoTime = fs::last_write_time(photo), otherTime = fs::last_write_time(other);
    ASSERT_TRUE(z.Start(photo)) << z.output;
    const zendratest::Texts texts(zendratest::kEnglish);
    struct Case {
        const char* typed; // empty: the name offered, taken as it is
        const char* written;
        const char* magic;
    } cases[] = {
        {"", "harbour.png", "PNG"},
        {"other.jpg", "other.jpg.psd", "PSD"},
        {"flat.PSD", "flat.PSD", "PSD"},
    };
    size_t questions = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        const size_t asked = zendratest::Count(z.output, "zendra: asked ");
        z.Click(kSaveLayerX, kSaveLayerY, 0);
        ASSERT_TRUE(z.WaitLine("zendra: asking for a path to save", ++questions, z.askSeconds)) << z.output;
        EXPECT_NE(z.output.rfind("zendra: asking for a path to save: Save | " + texts.Text(u"layerSavePrompt") + "\n"),
                  std::string::npos)
            << z.output;
        if (*c.typed) {
            z.Answer((z.home.root / c.typed).string());
        } else {
            ASSERT_TRUE(z.WaitTextQuestion(z.askSeconds)) << z.output;
            z.Xdo("key Return");
        }
        const fs::path written = z.home.root / c.written;
        EXPECT_TRUE(z.WaitFor([&] { return fs::exists(written) || zendratest::Count(z.output, "zendra: asked ") > asked; },
                              z.saveSeconds))
            << z.output;
        z.Drain(1000);
        EXPECT_EQ(zendratest::Count(z.output, "zendra: asked "), asked) << "nothing to replace: no question\n" << z.output;
        if (zendratest::Count(z.output, "zendra: asked ") > asked)
            z.Xdo("windowfocus --sync " + z.id + " key n sleep 1");
        EXPECT_EQ(Magic(written), c.magic);
    }
    EXPECT_TRUE(z.Close()) << z.output;
    EXPECT_EQ(fs::last_write_time(photo), photoTime) << "the photo itself is not written";
    EXPECT_EQ(fs::last_write_time(other), otherTime);
    EXPECT_EQ(Magic(other), "JPEG");
    EXPECT_EQ(Size(z.home.root / "harbour.png"), "240x320") << "the layer as the photo stands";
}

// A photo saved as a TIFF through "other formats" states the print resolution the photo stated,
// in the TIFF's own tags as exiftool reads them (dots per inch: 118 per cm is 300 per inch).
// Before, every TIFF said 72 dpi.
TEST(ZendraSaveAs, ATiffCopyStatesThePhotosResolution)
{
    struct Case {
        const char* name;
        const char* exif;
    } cases[] = {
        {"inch.jpg", "-XResolution=300 -YResolution=300 -ResolutionUnit=inches"},
        {"cm.jpg", "-XResolution=118 -YResolution=118 -ResolutionUnit=cm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zendratest::Session z;
        const fs::path photo = z.home.root / c.name, copy = z.home.root / "copy.tif";
        ASSERT_EQ(std::system(("convert -size 200x120 gradient:'#3060C0'-'#E0A040' '" + photo.string() + "'" + kToolLog +
                               " && exiftool -q -overwrite_original " + c.exif + " '" + photo.string() + "'" + kToolLog)
                                  .c_str()),
                  0);
        ASSERT_TRUE(z.Start(photo)) << z.output;
        ASSERT_TRUE(z.Save(copy, 1)) << z.output;
        EXPECT_TRUE(z.Close()) << z.output;
        EXPECT_EQ(testx::RunCapture("exiftool -n -p '$IFD0:XResolution $IFD0:YResolution $IFD0:ResolutionUnit' '" +
                                    copy.string() + "'" + kToolLog),
                  "300 300 2\n");
    }
}
