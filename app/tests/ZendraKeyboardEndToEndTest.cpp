// A whole edit without the mouse, under a private X server driven by xdotool keys only: the photo
// named on the command line, the editor's menu by F10 and the arrows, brightness and contrast
// changed in its dialog by Tab and the arrows and confirmed by Enter on the slider, saved
// through the save panel by Ctrl+S, Tab, the arrows and Enter, then the tab closed by Ctrl+W. The
// save panel takes the keys at once, and Enter before a tile is lit saves nothing.
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using zendratest::Count;

// 300 x 200 of two flat greys.
bool WritePhoto(const fs::path& path)
{
    ImageBuffer8 image;
    if (!AllocImage8(image, 300, 200))
        return false;
    for (uint32_t i = 0; i < image.pixelCount; ++i) {
        const uint8_t v = (i % 300) < 150 ? 90 : 160;
        uint8_t* p = image.data + size_t(i) * 4;
        p[0] = p[1] = p[2] = v;
        p[3] = 255;
    }
    const bool ok = CodecSaveImage8(image, path.u16string().c_str(), false) != 0;
    FreeImageBuffer(image);
    return ok;
}

// The last "zendra: focus" line's ids, from the top-level sprite down.
std::vector<int> LastFocus(const std::string& output)
{
    std::vector<int> ids;
    const size_t at = output.rfind("zendra: focus ");
    if (at == std::string::npos)
        return ids;
    const size_t end = output.find('\n', at);
    std::string path = output.substr(at + 14, end == std::string::npos ? std::string::npos : end - at - 14);
    for (size_t from = 0; from <= path.size();) {
        const size_t slash = path.find('/', from);
        ids.push_back(std::atoi(path.c_str() + from));
        if (slash == std::string::npos)
            break;
        from = slash + 1;
    }
    return ids;
}

// The focus is the dialog's own control with the id (not a part of one).
bool FocusIsControl(const std::string& output, int id)
{
    const std::vector<int> ids = LastFocus(output);
    return ids.size() == 2 && ids[1] == id;
}

} // namespace

TEST(ZendraKeyboardEndToEnd, OpenMenuDialogSaveAndCloseWithoutTheMouse)
{
    zendratest::Session z;
    const fs::path photo = z.home.root / "keys.png", saved = z.home.root / "keys-saved.png";
    ASSERT_TRUE(WritePhoto(photo));
    // The real save panel, not a tile chosen for the test.
    ASSERT_TRUE(z.Start(photo, {{"ZENDRA_SAVE_TILE", ""}})) << z.output;
    const std::string opened = zendratest::LastSum(z.output);
    ASSERT_FALSE(opened.empty()) << z.output;
    auto keys = [&](const std::string& k, double after = 0.4) {
        z.Xdo("windowfocus --sync " + z.id + " key --delay 120 " + k + " sleep " + std::to_string(after));
    };
    // Presses Tab until the control with the id has the focus (at most `limit` times).
    auto tabTo = [&](int id, int limit) {
        for (int i = 0; i < limit && !FocusIsControl(z.output, id); ++i) {
            const size_t before = Count(z.output, "zendra: focus ");
            keys("Tab", 0.2);
            z.WaitFor([&] { return Count(z.output, "zendra: focus ") > before; }, 5);
        }
        return FocusIsControl(z.output, id);
    };

    // F10: the editor's menu; Down six times passes File, Edit, Program, the wizard and Transform
    // (sub-menus stay shut) to Exposure, Right opens it with its first row lit, Down six times
    // reaches "Brightness and contrast" past its separators, Enter runs it.
    keys("F10", 1.0);
    keys("Down Down Down Down Down Down Right", 0.8);
    keys("Down Down Down Down Down Down Return", 2.0);
    // The dialog: Tab to the brightness slider, Right raises it; its preview follows.
    ASSERT_TRUE(tabTo(1100, 12)) << z.output;
    const size_t previews = Count(z.output, "zendra: preview shown");
    keys("Right Right Right Right Right Right Right Right Right Right", 1.0);
    EXPECT_TRUE(z.WaitFor([&] { return Count(z.output, "zendra: preview shown") > previews; }, 30)) << z.output;
    z.Drain(1500);
    // Enter with the focus still on the slider answers as OK: the step is recorded and the
    // tab's picture changes.
    ASSERT_TRUE(FocusIsControl(z.output, 1100)) << z.output;
    keys("Return", 1.0);
    ASSERT_TRUE(z.WaitFor([&] { return z.output.find(" tag 18 ") != std::string::npos; }, 30)) << z.output;
    z.Drain(1500);
    const std::string edited = zendratest::LastSum(z.output);
    EXPECT_NE(edited, opened) << "the brightness reached the photo";

    // Ctrl+S: the save panel; Tab to its tiles, Right five times to "Save PNG", Enter; the path
    // question takes the typed name and Enter.
    keys("ctrl+s", 1.5);
    ASSERT_TRUE(z.WaitLine("zendra: save panel shown", 1, 20)) << z.output;
    ASSERT_TRUE(tabTo(9991, 12)) << z.output;
    keys("Right Right Right Right Right Return", 1.5);
    ASSERT_TRUE(z.WaitLine("zendra: asking for a path to save", 1, 20)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // the question fades in
    z.Xdo("key ctrl+a BackSpace");
    z.Xdo("type --delay 15 '" + saved.string() + "'");
    keys("Return", 1.0);
    EXPECT_TRUE(z.WaitFor([&] { return fs::exists(saved); }, 30)) << z.output;
    z.Drain(1500);
    ImageBuffer8 written;
    ASSERT_TRUE(CodecLoadImage8(written, saved.u16string().c_str()));
    EXPECT_EQ(written.width, 300);
    EXPECT_GT(written.data[0], 90) << "the saved photo is the brightened one";
    FreeImageBuffer(written);

    // Ctrl+W: the saved tab closes without a question.
    const size_t asked = Count(z.output, "zendra: asked ");
    keys("ctrl+w", 2.0);
    // Waited for: a loaded machine or the sanitizers can take longer than the pause above.
    EXPECT_TRUE(z.WaitLine("zendra: tab closed", 1, 30)) << z.output;
    EXPECT_EQ(Count(z.output, "zendra: asked "), asked) << "nothing left to save, nothing asked";
    EXPECT_EQ(Count(z.output, "zendra: asking to close unsaved"), 0u);
    EXPECT_TRUE(z.Close()) << z.output;
}

// The save panel by keys, in German, on a real photo: it opens with the keys on its tiles, so
// Down lights the first and Enter takes it; Escape on the path question goes back to the tile.
// Enter before a tile is lit saves nothing and so leaves the panel up; it once ended the panel
// as if a file had been written, and the edit was then let go without the close question.
TEST(ZendraKeyboardEndToEnd, EnterOnTheSavePanelBeforeATileIsLitSavesNothingAndKeepsTheEdit)
{
    const fs::path real = "/usr/share/backgrounds/mate/nature/Storm.jpg";
    if (!fs::exists(real))
        GTEST_SKIP() << real << " is missing (scripts/setup.sh test installs mate-backgrounds)";
    zendratest::Session z;
    z.yesKey = "j";
    const fs::path photo = z.home.root / "storm.jpg";
    fs::copy_file(real, photo);
    const auto original = fs::file_size(photo);
    const auto written = fs::last_write_time(photo);
    ASSERT_TRUE(z.Start(photo, {{"ZENDRA_SAVE_TILE", ""}, {"LANG", "de_DE.UTF-8"}})) << z.output;
    auto keys = [&](const std::string& k, double after = 0.4) {
        z.Xdo("windowfocus --sync " + z.id + " key --delay 120 " + k + " sleep " + std::to_string(after));
    };
    // Brightness and contrast from the menu, as above; Enter on the slider confirms.
    keys("F10", 1.0);
    keys("Down Down Down Down Down Down Right", 0.8);
    keys("Down Down Down Down Down Down Return", 2.0);
    for (int i = 0; i < 12 && !FocusIsControl(z.output, 1100); ++i) {
        const size_t before = Count(z.output, "zendra: focus ");
        keys("Tab", 0.2);
        z.WaitFor([&] { return Count(z.output, "zendra: focus ") > before; }, 5);
    }
    ASSERT_TRUE(FocusIsControl(z.output, 1100)) << z.output;
    keys("Right Right Right Right Right Right Right Right Right Right Return", 1.0);
    ASSERT_TRUE(z.WaitFor([&] { return z.output.find(" tag 18 ") != std::string::npos; }, 30)) << z.output;

    // Ctrl+S and at once Enter: nothing is lit, nothing saved, the panel stays with the keys.
    keys("ctrl+s", 1.5);
    ASSERT_TRUE(z.WaitLine("zendra: save panel shown", 1, 20)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(800)); // it fades in
    keys("Return", 1.5);
    z.Shot("save-panel-enter-de");
    // Down lights the first tile (the project), Enter takes it: its path question comes.
    keys("Down Return", 1.5);
    EXPECT_TRUE(z.WaitLine("zendra: asking for a path to save", 1, 20)) << "the panel lost the keys\n" << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // the question fades in
    // Escape leaves the question only: the keys are back on the lit tile, Enter asks again.
    keys("Escape", 1.5);
    keys("Return", 1.5);
    EXPECT_TRUE(z.WaitLine("zendra: asking for a path to save", 2, 20)) << "the keys left the tiles\n" << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    keys("Escape", 1.5);
    keys("Escape", 1.5); // the panel
    EXPECT_EQ(Count(z.output, "zendra: save panel shown"), 1u) << z.output;

    // Nothing was written, so Ctrl+W asks; No lets the tab go and the photo stays as it was.
    keys("ctrl+w", 2.0);
    EXPECT_TRUE(z.WaitLine("zendra: asking to close unsaved", 1, 30)) << "the edit counted as saved\n" << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    keys("n", 1.5);
    EXPECT_TRUE(z.WaitLine("zendra: tab closed", 1, 30)) << z.output;
    EXPECT_EQ(fs::file_size(photo), original);
    EXPECT_EQ(fs::last_write_time(photo), written);
    EXPECT_TRUE(z.Close()) << z.output;
}
