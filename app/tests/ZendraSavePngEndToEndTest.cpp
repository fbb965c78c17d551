// A real picture (a gradient from Debian's wallpapers, whose strips the PNG writer codes both
// ways) opened from the command line and saved through the save panel's PNG tile (Ctrl+S, the
// tile, the path question), under a private X server driven by xdotool. libpng reads the file
// as exactly the layer the panel converts: the picture opened as the program opens it and
// dithered to 8 bits. A second save into a folder the program may not write to names the file
// and the reason and leaves nothing there.
#include "ZendraFailurePlaces.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/ImageBuffer.h"
#include "raster/tests/LibraryDecode.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The save panel's PNG tile, in the window (980 x 610) the session opens.
constexpr int kPngTileX = 411, kPngTileY = 407;

// Ctrl+S, the PNG tile, the path typed and Enter; `shot` names the picture of the panel.
bool SaveThroughTheTile(zendratest::Session& z, const fs::path& path, const char* shot)
{
    const size_t panels = zendratest::Count(z.output, "zendra: save panel shown");
    z.Xdo("windowfocus --sync " + z.id + " sleep 0.2 key ctrl+s");
    if (!z.WaitLine("zendra: save panel shown", panels + 1, 30))
        return false;
    if (!z.WaitUpAfter("zendra: save panel shown", 30)) // it takes input as it fades in
        return false;
    z.Shot(shot);
    const size_t asked = zendratest::Count(z.output, "zendra: asking for a path to save");
    z.Click(kPngTileX, kPngTileY, 0.5);
    if (!z.WaitLine("zendra: asking for a path to save", asked + 1, z.askSeconds))
        return false;
    z.Answer(path.string());
    return true;
}

} // namespace

TEST(ZendraSavePngEndToEnd, ThePngTileWritesTheLayerAsLibpngReadsIt)
{
    const fs::path source = "/usr/share/backgrounds/mate/desktop/Ubuntu-Mate-Cold-no-logo.png";
    if (!fs::exists(source))
        GTEST_SKIP() << "mate-backgrounds is not installed (scripts/setup.sh test)";
    BuildGammaTables();
    zendratest::Session z;
    const fs::path picture = z.home.root / "gradient.png", saved = z.home.root / "saved.png";
    fs::copy_file(source, picture);
    const fs::path closed = z.home.root / "closed", refused = closed / "refused.png";
    fs::create_directories(closed);
    fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    z.wrapper = zendratest::WithoutRootsRights(); // root would write into the closed folder
    // No tile chosen ahead: Ctrl+S shows the panel.
    ASSERT_TRUE(z.Start(picture, {{"ZENDRA_SAVE_TILE", "0"}})) << z.output;

    ASSERT_TRUE(SaveThroughTheTile(z, saved, "save-png-panel")) << z.output;
    ASSERT_TRUE(z.WaitFor([&] { return fs::exists(saved); }, z.saveSeconds)) << z.output;
    z.Drain(1500);

    const zendratest::Texts texts(zendratest::kEnglish);
    const std::string failed = texts.Filled(u"SaveFailedNamed", {refused.string(), texts.Text(u"errNoPermission")});
    ASSERT_TRUE(SaveThroughTheTile(z, refused, "save-png-panel-again")) << z.output;
    ASSERT_TRUE(z.WaitLine("zendra: asked " + failed + "\n", 1, z.saveSeconds)) << failed << "\n" << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(900)); // the box fades in
    z.Shot("save-png-refused");
    z.Xdo("windowfocus --sync " + z.id + " sleep 0.2 key Return");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    z.Xdo("windowfocus --sync " + z.id + " sleep 0.2 key Escape"); // the panel stays after a failed save
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_TRUE(z.Close()) << z.output;
    EXPECT_TRUE(fs::is_empty(closed)) << "nothing is left in the folder it could not write to";
    fs::permissions(closed, fs::perms::owner_all);

    CZDDoc doc;
    ImageBuffer8 want{};
    ASSERT_TRUE(doc.OpenImage(picture.u16string()) && doc.GetCurrentLayer());
    ASSERT_TRUE(ConvertImage16To8Dithered(doc.GetCurrentLayer()->pixels, want));
    const librarydecode::Picture got = librarydecode::LibpngWhole(saved.string());
    ASSERT_EQ(got.width, uint32_t(want.width));
    ASSERT_EQ(got.height, uint32_t(want.height));
    size_t wrong = 0;
    for (uint32_t i = 0; i < want.pixelCount; ++i)
        wrong += std::memcmp(&got.bgra[size_t(i) * 4], want.data + size_t(i) * 4, 4) != 0;
    EXPECT_EQ(wrong, 0u) << "pixels libpng reads otherwise";
    FreeImageBuffer(want);
}

// A real photo without a profile (an 8-bit RGB PNG of Debian's wallpapers), opened and saved
// again through the PNG tile with nothing changed: libpng reads the saved file as the source.
TEST(ZendraSavePngEndToEnd, AnUnchangedPhotoSavedThroughThePngTileKeepsEveryPixel)
{
    const fs::path source = "/usr/share/wallpapers/MilkyWay/contents/images/1080x1920.png";
    if (!fs::exists(source))
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed (scripts/setup.sh test)";
    zendratest::Session z;
    const fs::path picture = z.home.root / "milkyway.png", saved = z.home.root / "again.png";
    fs::copy_file(source, picture);
    ASSERT_TRUE(z.Start(picture, {{"ZENDRA_SAVE_TILE", "0"}})) << z.output;
    ASSERT_TRUE(SaveThroughTheTile(z, saved, "save-png-unchanged")) << z.output;
    ASSERT_TRUE(z.WaitFor([&] { return fs::exists(saved); }, z.saveSeconds)) << z.output;
    z.Drain(1500);
    EXPECT_TRUE(z.Close()) << z.output;

    const librarydecode::Picture want = librarydecode::LibpngWhole(source.string());
    const librarydecode::Picture got = librarydecode::LibpngWhole(saved.string());
    ASSERT_GT(want.width, 0u);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    size_t differ = 0;
    for (size_t i = 0; i < want.bgra.size(); i += 4)
        differ += std::memcmp(&want.bgra[i], &got.bgra[i], 4) != 0;
    EXPECT_EQ(differ, 0u) << "pixels of " << want.width * want.height;
}
