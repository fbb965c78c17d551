// Tabs whose photo is still being decoded, under a private X server: a second start hands over
// a large JPEG and then a photo that is open already, so the large photo's tab is left while it
// opens (one start for both: two starts raced the decode on a busy machine). Shown again (Ctrl+Tab) it holds the whole photo, and a save in another format writes
// it whole. Its stand-in (the picture at screen size, or for a PNG nothing yet) once went to the
// paging file and came back over the photo: a save then wrote the small picture, or said
// "Something unexpected went wrong" and wrote nothing. The wizard after opening comes when its
// tab is in front, and Escape closes it. A photo handed over while the wizard is up waits for it.
#include "ZendraFailurePlaces.h"
#include "ZendraSession.h"

#include "imaging/ImageBuffer.h"
#include "imaging/tests/LibjpegReference.h"
#include "imaging/ImageCodec/ImageLoad.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using zendratest::Count;
using zendratest::kEnglish;
using zendratest::Texts;
using zendratest::TmpfsMount;

// The saved file's pixels as ImageMagick reads them against `want`: none may differ.
void ExpectSavedPixelsAre(const fs::path& saved, const fs::path& raw, const testutil::RgbPicture& want, int width)
{
    ASSERT_EQ(std::system(("convert '" + saved.string() + "' -depth 8 'rgb:" + raw.string() + "'").c_str()), 0);
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(want.w, width);
    ASSERT_EQ(got.size(), want.rgb.size());
    size_t differ = 0;
    for (size_t i = 0; i < got.size(); ++i)
        differ += got[i] != want.rgb[i];
    EXPECT_EQ(differ, 0u) << "of " << got.size() << " samples";
}

} // namespace

TEST(ZendraOpeningTabsEndToEnd, ATabLeftWhileItsPhotoOpensComesBackWholeAndSaves)
{
    zendratest::Session z(false); // the wizard after opening is on
    z.home.SetDword(u"Program", u"UsageEvents", 2);
    const fs::path small = z.home.root / "small.png", large = z.home.root / "large.jpg",
                   saved = z.home.root / "large-saved.bmp";
    ASSERT_EQ(std::system(("convert -size 300x200 xc:'#3060C0' '" + small.string() + "'").c_str()), 0);
    // Large enough that its decode outlasts the turn to the next file of the same start.
    ASSERT_EQ(std::system(("convert -size 4000x3000 gradient:'#C04020'-'#20A0C0' '" + large.string() + "'").c_str()), 0);
    ASSERT_TRUE(z.Start(small)) << z.output;
    // The wizard after opening: Escape closes it as Cancel (2), and no command follows.
    auto escapeTheWizard = [&](size_t nth) {
        if (!z.WaitLine("zendra: wizard shown", nth, 60))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(800)); // it fades in
        z.Xdo("windowfocus --sync " + z.id + " key Escape");
        return z.WaitLine("zendra: wizard ended with 2, choice -1", nth, 20);
    };
    ASSERT_TRUE(escapeTheWizard(1)) << z.output;

    // The photo open already: its tab comes to the front while the large one decodes.
    ASSERT_TRUE(z.HandOver({large, small}));
    ASSERT_TRUE(z.WaitLine("files handed over by another start", 1, 30)) << z.output;
    const std::string whole = "zendra: tab " + large.string() + " 4000x3000";
    // The large photo's document came while its tab was behind; its wizard waits for it.
    ASSERT_TRUE(z.WaitLine(whole, 1, 120)) << z.output;
    z.Drain(1500);
    EXPECT_EQ(Count(z.output, "zendra: wizard shown"), 1u) << "no wizard over the other tab";
    const size_t shown = Count(z.output, whole);
    z.Xdo("windowfocus --sync " + z.id + " key ctrl+Tab sleep 1.5");
    ASSERT_TRUE(z.WaitLine(whole, shown + 1, 30)) << "shown again, the tab holds the whole photo\n" << z.output;
    ASSERT_TRUE(escapeTheWizard(2)) << "the photo's wizard once its tab is in front\n" << z.output;
    EXPECT_EQ(Count(z.output, "zendra: tab " + large.string() + " ") , Count(z.output, whole))
        << "never anything else under its name\n" << z.output;
    z.Shot("opening-tab-back");

    // The canvas strip's save goes to "Other formats": the whole photo is written.
    ASSERT_TRUE(z.Save(saved, 1)) << z.output;
    EXPECT_EQ(z.output.find("Something unexpected"), std::string::npos) << z.output;
    ImageBuffer8 written;
    ASSERT_TRUE(CodecLoadImage8(written, saved.u16string().c_str()));
    EXPECT_EQ(written.width, 4000);
    EXPECT_EQ(written.height, 3000);
    FreeImageBuffer(written);
    EXPECT_TRUE(z.Close()) << z.output;
}

// A real photo handed over by a second start while the wizard after opening is up: it waits for
// that wizard, so that one Escape closes the only wizard on the screen and the tab under it is
// not switched; then it opens, with its own wizard, one at a time.
TEST(ZendraOpeningTabsEndToEnd, APhotoHandedOverWhileTheWizardIsUpWaitsForIt)
{
    const fs::path real = "/usr/share/backgrounds/mate/nature/Storm.jpg";
    if (!fs::exists(real))
        GTEST_SKIP() << real << " is missing (scripts/setup.sh test installs mate-backgrounds)";
    zendratest::Session z(false); // the wizard after opening is on
    z.home.SetDword(u"Program", u"UsageEvents", 2);
    const fs::path first = z.home.root / "first.png", handed = z.home.root / "storm.jpg";
    ASSERT_EQ(std::system(("convert -size 300x200 xc:'#3060C0' '" + first.string() + "'").c_str()), 0);
    fs::copy_file(real, handed);
    ASSERT_TRUE(z.Start(first)) << z.output;
    ASSERT_TRUE(z.WaitLine("zendra: wizard shown", 1, 60)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(800)); // it fades in

    ASSERT_TRUE(z.HandOver({handed}));
    z.Drain(4000);
    z.Shot("handed-over-under-the-wizard");
    EXPECT_EQ(Count(z.output, "zendra: wizard shown"), 1u) << "one wizard at a time\n" << z.output;
    EXPECT_EQ(Count(z.output, "files handed over by another start"), 0u) << "waits for the wizard\n" << z.output;
    EXPECT_EQ(Count(z.output, "zendra: tab " + handed.string() + " "), 0u) << z.output;

    // One Escape: the wizard is gone, then the handed photo opens in front with its own wizard.
    z.Xdo("windowfocus --sync " + z.id + " key Escape");
    ASSERT_TRUE(z.WaitLine("zendra: wizard ended with 2, choice -1", 1, 20)) << z.output;
    ASSERT_TRUE(z.WaitLine("files handed over by another start", 1, 30)) << z.output;
    ASSERT_TRUE(z.WaitLine("zendra: tab " + handed.string() + " 1920x1280", 1, 90)) << z.output;
    ASSERT_TRUE(z.WaitLine("zendra: wizard shown", 2, 60)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    z.Xdo("windowfocus --sync " + z.id + " key Escape");
    ASSERT_TRUE(z.WaitLine("zendra: wizard ended with 2, choice -1", 2, 20)) << z.output;
    z.Drain(2000);
    z.Shot("handed-over-after-the-wizard");
    EXPECT_EQ(Count(z.output, "zendra: wizard shown"), 2u) << z.output;
    EXPECT_TRUE(z.Close()) << z.output;
}

// A camera photo larger than the canvas opens as the program opens a photo: its picture at screen
// size first, the whole photo from a helper, taken by the tab at once while its open step is
// written behind it. A turn pressed the moment the photo is shown waits for that, and undo goes
// back to the photo as it opened: the steps listed are the open and the turn, and the photo saved
// then holds libjpeg's own decode of the file.
TEST(ZendraOpeningTabsEndToEnd, AnEditTheMomentAPhotoOpensUndoesToThePhotoAsLibjpegDecodesIt)
{
    const fs::path real = "/usr/share/backgrounds/mate/nature/Storm.jpg"; // Canon EOS 400D, 4:2:2
    if (!fs::exists(real))
        GTEST_SKIP() << real << " is missing (scripts/setup.sh test installs mate-backgrounds)";
    zendratest::Session z;
    const fs::path photo = z.home.root / "storm.jpg", saved = z.home.root / "storm-saved.png",
                   raw = z.home.root / "storm-saved.rgb";
    fs::copy_file(real, photo);
    testutil::RgbPicture want;
    ASSERT_TRUE(testutil::ReadLibjpegFile(photo.string(), want));
    ASSERT_TRUE(z.Start(photo)) << z.output;
    EXPECT_NE(z.output.find("zendra: opening " + photo.string() + " shows "), std::string::npos)
        << "the picture at screen size first: the photo came by the helper\n" << z.output;
    // At once: the whole photo may still be on its way, or its open step being written.
    z.Xdo("windowfocus --sync " + z.id + " key ctrl+r");
    const std::string turned = "zendra: tab " + photo.string() + " 1280x1920 ";
    ASSERT_TRUE(z.WaitLine(turned, 1, 120)) << z.output;
    const std::string opened = "zendra: tab " + photo.string() + " 1920x1280 ";
    const size_t shownBefore = zendratest::Count(z.output, opened);
    z.Xdo("windowfocus --sync " + z.id + " key ctrl+z");
    ASSERT_TRUE(z.WaitLine(opened, shownBefore + 1, 60)) << z.output;
    z.Drain(1000);
    z.Shot("edit-at-once-undone");
    const size_t last = z.output.rfind(opened);
    const std::string after = z.output.substr(last);
    EXPECT_NE(after.find("zendra: step 0* kind "), std::string::npos) << "back at the open step\n" << after;
    EXPECT_NE(after.find("zendra: step 1 kind "), std::string::npos) << "the turn to redo\n" << after;
    EXPECT_EQ(after.find("zendra: step 2 "), std::string::npos) << after;

    ASSERT_TRUE(z.Save(saved, 1)) << z.output;
    EXPECT_EQ(z.output.find("zendra: asked "), std::string::npos) << "nothing to tell\n" << z.output;
    EXPECT_TRUE(z.Close()) << z.output;
    // The saved pixels as ImageMagick reads them, against libjpeg's decode of the photo.
    ExpectSavedPixelsAre(saved, raw, want, 1920);
}

// A progressive photo, whose scans the open decodes on several threads, opens and saves as
// libjpeg's own decode of the file.
TEST(ZendraOpeningTabsEndToEnd, AProgressivePhotoOpensAsLibjpegDecodesIt)
{
    // plasma-workspace-wallpapers: progressive, 4:2:2, 4.1 MP.
    const fs::path real = "/usr/share/wallpapers/ColorfulCups/contents/images/2560x1600.jpg";
    if (!fs::exists(real))
        GTEST_SKIP() << real << " is missing (scripts/setup.sh test installs plasma-workspace-wallpapers)";
    zendratest::Session z;
    const fs::path photo = z.home.root / "cups.jpg", saved = z.home.root / "cups-saved.png",
                   raw = z.home.root / "cups-saved.rgb";
    fs::copy_file(real, photo);
    testutil::RgbPicture want;
    ASSERT_TRUE(testutil::ReadLibjpegFile(photo.string(), want));
    ASSERT_TRUE(z.Start(photo)) << z.output;
    ASSERT_TRUE(z.WaitLine("zendra: tab " + photo.string() + " 2560x1600 ", 1, 120)) << z.output;
    z.Drain(1000);
    z.Shot("progressive-opened");
    ASSERT_TRUE(z.Save(saved, 1)) << z.output;
    EXPECT_EQ(z.output.find("zendra: asked "), std::string::npos) << "nothing to tell\n" << z.output;
    EXPECT_TRUE(z.Close()) << z.output;
    ExpectSavedPixelsAre(saved, raw, want, 2560);
}

// The temporary folder is full when a photo larger than the canvas opens: the tab takes the photo,
// its open step cannot be written behind it, and once that is known the box says why, naming the
// folder; the photo stays on screen as it opened, without a step.
TEST(ZendraOpeningTabsEndToEnd, AnOpenStepTheFullTemporaryFolderCannotTakeIsSaid)
{
    const fs::path real = "/usr/share/backgrounds/mate/nature/Storm.jpg";
    if (!fs::exists(real))
        GTEST_SKIP() << real << " is missing (scripts/setup.sh test installs mate-backgrounds)";
    const Texts texts(kEnglish);
    zendratest::Session z;
    const fs::path first = z.home.root / "first.png", photo = z.home.root / "storm.jpg";
    ASSERT_EQ(std::system(("convert -size 300x200 xc:'#3060C0' '" + first.string() + "'").c_str()), 0);
    fs::copy_file(real, photo);
    const fs::path tmp = z.home.root / "tmp-full";
    TmpfsMount disk(tmp, "size=2g,mode=0777"); // the start wants 1 GiB free there
    if (!disk.ok)
        GTEST_SKIP() << "no tmpfs can be mounted here (not root)";
    ASSERT_TRUE(z.Start(first, {{"TMPDIR", tmp.string()}})) << z.output;
    // Full: the size is cut to what is in use.
    struct statvfs st {};
    ASSERT_EQ(::statvfs(tmp.c_str(), &st), 0);
    const uint64_t used = uint64_t(st.f_blocks - st.f_bfree) * st.f_frsize;
    ASSERT_TRUE(disk.Remount("size=" + std::to_string(used) + ",mode=0777")) << std::strerror(errno);
    ASSERT_TRUE(z.HandOver({photo}));
    const std::string own = (tmp / ("zendra-" + std::to_string(getuid()))).string();
    const std::string said = texts.Filled(u"tempFolderOpenStep", {own, texts.Text(u"errDiskFull")});
    // The full folder also stops the crash-status file first: that box (said once) is closed.
    size_t closed = 0;
    for (int i = 0; i < 90 && Count(z.output, "zendra: asked " + said + "\n") == 0; ++i) {
        z.WaitFor([&] { return Count(z.output, "zendra: asked ") > closed; }, 1);
        if (Count(z.output, "zendra: asked ") > closed && Count(z.output, "zendra: asked " + said + "\n") == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(800)); // it fades in
            z.Xdo("windowfocus --sync " + z.id + " key Return");
            ++closed;
        }
    }
    ASSERT_EQ(Count(z.output, "zendra: asked " + said + "\n"), 1u) << said << "\n" << z.output;
    const std::string shown = "zendra: tab " + photo.string() + " 1920x1280 ";
    ASSERT_TRUE(z.WaitLine(shown, 1, 30)) << z.output;
    z.Drain(1000);
    z.Shot("open-step-not-written");
    const std::string after = z.output.substr(z.output.rfind(shown));
    EXPECT_EQ(after.find("zendra: step "), std::string::npos) << "no step of the photo's\n" << after;
    z.Xdo("windowfocus --sync " + z.id + " key Return");
    z.Drain(800);
    ASSERT_TRUE(disk.Remount("size=2g,mode=0777"));
    z.Close();
}
