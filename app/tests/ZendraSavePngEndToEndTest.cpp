// A real picture (a gradient from Debian's wallpapers, whose strips the PNG writer codes both
// ways) opened from the command line and saved through the save panel's PNG tile (Ctrl+S, the
// tile, the path question), under a private X server driven by xdotool. libpng reads the file
// as exactly the layer the panel converts: the picture opened as the program opens it and
// dithered to 8 bits.
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/ImageBuffer.h"
#include "raster/tests/LibraryDecode.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The save panel's PNG tile, in the window (980 x 610) the session opens.
constexpr int kPngTileX = 411, kPngTileY = 407;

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
    // No tile chosen ahead: Ctrl+S shows the panel.
    ASSERT_TRUE(z.Start(picture, {{"ZENDRA_SAVE_TILE", "0"}})) << z.output;

    const size_t panels = zendratest::Count(z.output, "zendra: save panel shown");
    z.Xdo("windowfocus --sync " + z.id + " sleep 0.2 key ctrl+s");
    ASSERT_TRUE(z.WaitLine("zendra: save panel shown", panels + 1, 30)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // the panel fades in
    z.Shot("save-png-panel");
    const size_t asked = zendratest::Count(z.output, "zendra: asking for a path to save");
    z.Click(kPngTileX, kPngTileY, 0.5);
    ASSERT_TRUE(z.WaitLine("zendra: asking for a path to save", asked + 1, z.askSeconds)) << z.output;
    z.Answer(saved.string());
    ASSERT_TRUE(z.WaitFor([&] { return fs::exists(saved); }, z.saveSeconds)) << z.output;
    z.Drain(1500);
    EXPECT_TRUE(z.Close()) << z.output;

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
