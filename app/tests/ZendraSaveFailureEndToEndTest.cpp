// Saves that cannot be written, in the running program under a private X server, driven by
// xdotool as a user does (Ctrl+S, the save panel's tiles, the JPEG options dialog's "Save a
// copy", the path question): the box names the file and the reason in the interface's language,
// nothing claims a save that did not happen, no part of a file is left beside the target and
// the photo on disk keeps every byte. A save through a link names where the link leads; links
// that cannot be followed are the reason. Two copies from one dialog each get their own name.
// A save killed before its file is in place leaves nothing after the next start. The expected
// texts are put together from the language files the build makes.
#include "ZendraFailurePlaces.h"
#include "ZendraSession.h"
#include "app/AppData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using zendratest::Count;
using zendratest::FillUp;
using zendratest::kEnglish;
using zendratest::kGerman;
using zendratest::Texts;
using zendratest::TmpfsMount;

std::string Bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder, sorted (hidden ones included: a left temporary file is one).
std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Joined(const std::vector<std::string>& names)
{
    std::string s;
    for (const std::string& n : names)
        s += n + " ";
    return s;
}

// A photo with a camera's make in it: the copies must carry it.
bool CameraPhoto(const fs::path& path)
{
    return std::system(("convert -size 320x240 gradient:'#3060C0'-'#E0A040' '" + path.string() +
                        "' >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1 && exiftool -q -overwrite_original -Make=Testmaker '" + path.string() + "'")
                           .c_str()) == 0;
}

std::string Make(const fs::path& path)
{
    return testx::RunCapture("exiftool -s3 -Make '" + path.string() + "' 2>>\"${TMPDIR:-.}/tool-messages.log\"");
}

// The save panel and the JPEG options dialog, where Ctrl+S shows them (window points).
constexpr int kProjectTileX = 300, kProjectTileY = 195;
constexpr int kSaveBackTileX = 523, kSaveBackTileY = 200;
constexpr int kJpegTileX = 300, kJpegTileY = 300;
constexpr int kOtherTileX = 240, kOtherTileY = 410;
constexpr int kSaveCopyX = 224, kSaveCopyY = 566;

struct Session : zendratest::Session {
    void Key(const std::string& keys) { Xdo("windowfocus --sync " + id + " sleep 0.2 key " + keys); }
    // Ctrl+S, once the panel is up.
    bool OpenSavePanel()
    {
        const size_t shown = Count(output, "zendra: save panel shown");
        Key("ctrl+s");
        return WaitLine("zendra: save panel shown", shown + 1, 30) && WaitUpAfter("zendra: save panel shown", 30);
    }
    // A tile of the panel whose path question comes next, answered with `path`.
    bool SaveThrough(int x, int y, const fs::path& path)
    {
        const size_t questions = Count(output, "zendra: asking for a path to save");
        Click(x, y, 0.5);
        if (!WaitLine("zendra: asking for a path to save", questions + 1, askSeconds))
            return false;
        Answer(path.string());
        return true;
    }
    // A box's answer, once it is up.
    void AnswerBox(const std::string& key)
    {
        WaitUpAfter("zendra: asked ", 30);
        Key(key);
    }
    // A key that closes the dialog on top; true once it is gone and the keys are the next one's.
    bool KeyClosing(const std::string& key)
    {
        const size_t downs = Count(output, zendratest::kDialogDown);
        Key(key);
        return WaitDown(downs);
    }
    // The box that is up, for a person to look at once it has faded in (ZENDRA_SHOTS).
    void BoxShot(const std::string& name)
    {
        WaitUpAfter("zendra: asked ", 30);
        if (const char* folder = std::getenv("ZENDRA_SHOTS"); folder && *folder) {
            std::this_thread::sleep_for(std::chrono::milliseconds(900));
            Shot(name);
        }
    }
    // Waits for the box that says exactly `text`; true when it came.
    bool Said(const std::string& text, int seconds = 60) { return WaitLine("zendra: asked " + text + "\n", 1, seconds); }
};

} // namespace

// The JPEG options dialog saves a copy into a folder of a long name, then one into a folder of a
// short name: each is written whole under its own name, with the photo's data, and nothing else
// is left in either folder (a second save once wrote its file under the first one's hidden name
// grown into the second's, and then said the photo information could not be written).
TEST(ZendraSaveFailure, TwoCopiesFromOneJpegDialogKeepTheirOwnNames)
{
    Session z;
    const fs::path photo = z.home.root / "photo.jpg";
    ASSERT_TRUE(CameraPhoto(photo));
    const std::string original = Bytes(photo);
    const fs::path longFolder = z.home.root / "a folder with a rather long name for the first copy";
    const fs::path shortFolder = z.home.root / "b";
    fs::create_directories(longFolder);
    fs::create_directories(shortFolder);
    ASSERT_TRUE(z.Start(photo, {{"ZENDRA_SAVE_TILE", "0"}})) << z.output;
    ASSERT_TRUE(z.OpenSavePanel()) << z.output;
    z.Click(kJpegTileX, kJpegTileY, 4); // the dialog flattens the photo and encodes a first preview
    const fs::path first = longFolder / "my_edit.jpg", second = shortFolder / "k2.jpg";
    for (const fs::path& copy : {first, second}) {
        SCOPED_TRACE(copy.string());
        ASSERT_TRUE(z.SaveThrough(kSaveCopyX, kSaveCopyY, copy)) << z.output;
        ASSERT_TRUE(z.WaitFor([&] { return fs::exists(copy); }, 60)) << z.output;
        z.Drain(1500);
    }
    z.Shot("two-copies");
    EXPECT_EQ(Count(z.output, "zendra: asked "), 0u) << "no box: both were saved whole\n" << z.output;
    EXPECT_EQ(Names(longFolder), std::vector<std::string>{"my_edit.jpg"}) << Joined(Names(longFolder));
    EXPECT_EQ(Names(shortFolder), std::vector<std::string>{"k2.jpg"}) << Joined(Names(shortFolder));
    EXPECT_EQ(Make(first), "Testmaker\n");
    EXPECT_EQ(Make(second), "Testmaker\n");
    EXPECT_TRUE(Bytes(photo) == original);
    ASSERT_TRUE(z.KeyClosing("Escape")) << z.output; // the dialog, back to the panel
    ASSERT_TRUE(z.KeyClosing("Escape")) << z.output;
    EXPECT_TRUE(z.Close()) << z.output;
}

namespace {

struct Place {
    const char* name;
    const char16_t* reason; // the key of the reason the box gives
};
const Place kPlaces[] = {
    {"full", u"errDiskFull"},
    {"immutable", u"errImmutable"},
    {"readonly", u"errReadOnlyDisk"},
    {"closed", u"errNoPermission"},
};

} // namespace

// A copy from the JPEG options dialog and a save back over the photo, into a place that refuses
// them: a full disk, files marked immutable, a read-only disk, a folder without write permission.
// Each box names the file and the reason in the interface's language and claims nothing saved;
// the folder holds what it held before, the photo every byte of it. One place and language a case.
class ZendraSaveRefused : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(ZendraSaveRefused, SaysWhyAndLeavesTheFolderAsItWas)
{
    const Place& place = kPlaces[std::get<0>(GetParam())];
    const bool german = std::get<1>(GetParam()) == 1;
    const Texts texts(german ? kGerman : kEnglish);
    const std::string name = place.name;
    Session z;
    std::vector<std::pair<std::string, std::string>> env = {{"ZENDRA_SAVE_TILE", "0"}};
    if (german) {
        env.push_back({"LANG", "de_DE.UTF-8"});
        z.yesKey = "j";
    }
    const fs::path folder = z.home.root / name;
    fs::create_directories(folder);
    std::unique_ptr<TmpfsMount> disk;
    if (name == "full" || name == "readonly") {
        disk = std::make_unique<TmpfsMount>(folder, "size=2m,mode=0777");
        if (!disk->ok)
            GTEST_SKIP() << "no tmpfs can be mounted here (not root)";
    }
    const fs::path photo = folder / "photo.jpg", copy = folder / "copy.jpg";
    ASSERT_TRUE(CameraPhoto(photo));
    // The copy goes over a file that is there already where it is protected itself.
    zendratest::ImmutableFiles locked;
    if (name == "immutable") {
        ASSERT_TRUE(CameraPhoto(copy));
        if (!locked.Mark(photo) || !locked.Mark(copy))
            GTEST_SKIP() << "no immutable flag here (not root, or not on this file system)";
    }
    if (name == "full") {
        ASSERT_TRUE(FillUp(folder / "filler"));
    }
    if (name == "readonly") {
        ASSERT_TRUE(disk->Remount("size=2m,mode=0777", MS_RDONLY));
    }
    if (name == "closed") {
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        z.wrapper = zendratest::WithoutRootsRights();
    }
    const std::vector<std::string> before = Names(folder);
    const std::string photoBytes = Bytes(photo), copyBytes = fs::exists(copy) ? Bytes(copy) : std::string();
    const std::string reason = texts.Text(place.reason);

    ASSERT_TRUE(z.Start(photo, env)) << z.output;
    // "Save a copy" of the JPEG options dialog.
    ASSERT_TRUE(z.OpenSavePanel()) << z.output;
    z.Click(kJpegTileX, kJpegTileY, 4);
    ASSERT_TRUE(z.SaveThrough(kSaveCopyX, kSaveCopyY, copy)) << z.output;
    if (fs::exists(copy)) {
        ASSERT_TRUE(z.Said(texts.Text(u"Askoverwrite"), 30)) << z.output;
        z.AnswerBox(z.yesKey);
    }
    const std::string copyFailed = texts.Filled(u"SaveFailedNamed", {copy.string(), reason});
    ASSERT_TRUE(z.Said(copyFailed)) << copyFailed << "\n" << z.output;
    z.BoxShot("refused-copy-" + name + (german ? "-de" : "-en"));
    ASSERT_TRUE(z.KeyClosing("Return")) << z.output;
    ASSERT_TRUE(z.KeyClosing("Escape")) << z.output; // the dialog stays open after a failed save: back to the panel
    ASSERT_TRUE(z.KeyClosing("Escape")) << z.output;

    // The panel's "save back" over the photo itself.
    ASSERT_TRUE(z.OpenSavePanel()) << z.output;
    z.Click(kSaveBackTileX, kSaveBackTileY, 0.5);
    ASSERT_TRUE(z.Said(texts.Text(u"Askoverwriteorg"), 30)) << z.output;
    z.AnswerBox(z.yesKey);
    const std::string backFailed = texts.Filled(u"SaveFailedNamed", {photo.string(), reason});
    ASSERT_TRUE(z.Said(backFailed)) << backFailed << "\n" << z.output;
    z.BoxShot("refused-back-" + name + (german ? "-de" : "-en"));
    ASSERT_TRUE(z.KeyClosing("Return")) << z.output;
    ASSERT_TRUE(z.KeyClosing("Escape")) << z.output;

    // Nothing claimed, nothing left, nothing changed.
    EXPECT_EQ(z.output.find(texts.Text(u"errormeta")), std::string::npos) << z.output;
    EXPECT_EQ(Count(z.output, "zendra: asked "), 3u + (name == "immutable" ? 1u : 0u)) << z.output;
    EXPECT_EQ(Names(folder), before) << Joined(Names(folder));
    EXPECT_TRUE(Bytes(photo) == photoBytes) << "the photo keeps every byte";
    if (!copyBytes.empty()) {
        EXPECT_TRUE(Bytes(copy) == copyBytes);
    }
    EXPECT_TRUE(z.Close()) << z.output;
    if (name == "closed")
        fs::permissions(folder, fs::perms::owner_all);
}

INSTANTIATE_TEST_SUITE_P(Places, ZendraSaveRefused, ::testing::Combine(::testing::Range(0, 4), ::testing::Range(0, 2)),
                         [](const auto& info) {
                             return std::string(kPlaces[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) ? "_German" : "_English");
                         });

namespace {

// Links a save cannot go through, made in `root`: the path the user types, what the box says
// after "<path> could not be saved: " (English), and whether it needs root to be made (the
// planted link) or to be refused (the closed folder, tried without root's rights).
struct LinkCase {
    std::string name;
    std::string reason;
};

std::vector<LinkCase> MakeLinks(const fs::path& root, const std::string& suffix, bool& planted)
{
    std::vector<LinkCase> cases;
    fs::create_directories(root);
    const std::string end = (root / "gone" / ("out" + suffix)).string();
    fs::create_symlink(end, root / ("dangling" + suffix));
    cases.push_back({"dangling" + suffix, "it is a link to " + end + ", and the folder does not exist"});
    // 41 links: one more than the system follows.
    for (int i = 1; i <= 41; ++i)
        fs::create_symlink(i == 41 ? "end" + suffix : "chain-" + std::to_string(i + 1) + suffix,
                           root / ("chain-" + std::to_string(i) + suffix));
    cases.push_back({"chain-1" + suffix, "it leads through more links than the system follows"});
    fs::create_symlink("loop-b" + suffix, root / ("loop-a" + suffix));
    fs::create_symlink("loop-a" + suffix, root / ("loop-b" + suffix));
    cases.push_back({"loop-a" + suffix, "it is a link that leads round in a circle"});
    fs::create_directories(root / "closed");
    fs::permissions(root / "closed", fs::perms::owner_read | fs::perms::owner_exec);
    const std::string closedEnd = (root / "closed" / ("out" + suffix)).string();
    fs::create_symlink(closedEnd, root / ("closed-link" + suffix));
    cases.push_back({"closed-link" + suffix, "it is a link to " + closedEnd + ", and you have no permission to write there"});
    // Another user's link in a folder everyone may write to, with the sticky bit (as /tmp).
    fs::create_directories(root / "shared");
    fs::permissions(root / "shared", fs::perms::all | fs::perms::sticky_bit);
    fs::create_symlink((root / ("elsewhere" + suffix)).string(), root / "shared" / ("planted" + suffix));
    planted = ::lchown((root / "shared" / ("planted" + suffix)).c_str(), 4321, 4321) == 0;
    if (planted)
        cases.push_back({"shared/planted" + suffix,
                         "it is a link another user made in a shared folder, and Zendra does not follow such links"});
    return cases;
}

} // namespace

// Links through which nothing can be saved, typed into the path question of the save panel's
// "other formats" and project tiles: no file is there to replace, so nothing asks whether to
// replace it; the box names the path and why at once, as a plain path's does (where a dangling
// link leads, a chain longer than the system follows, a loop, a link into a folder without write
// permission, another user's link in a shared folder), and nothing is written.
TEST(ZendraSaveFailure, ALinkThatLeadsNowhereWritableIsNamedWithTheReason)
{
    Session z;
    z.wrapper = zendratest::WithoutRootsRights();
    const fs::path photo = z.home.root / "photo.jpg";
    ASSERT_TRUE(CameraPhoto(photo));
    const fs::path links = z.home.root / "links";
    fs::create_directories(links);
    bool planted = false;
    std::vector<LinkCase> cases;
    for (const char* suffix : {".png", ".zdoc"}) {
        const std::vector<LinkCase> made = MakeLinks(links / (suffix + 1), suffix, planted);
        cases.insert(cases.end(), made.begin(), made.end());
    }
    if (!planted)
        std::printf("not root: the planted link is left out\n");
    ASSERT_TRUE(z.Start(photo, {{"ZENDRA_SAVE_TILE", "0"}})) << z.output;
    for (const LinkCase& c : cases) {
        const bool project = c.name.size() > 5 && c.name.compare(c.name.size() - 5, 5, ".zdoc") == 0;
        const fs::path path = links / (project ? "zdoc" : "png") / c.name;
        SCOPED_TRACE(path.string());
        ASSERT_TRUE(z.OpenSavePanel()) << z.output;
        const size_t replaceAsked = Count(z.output, "zendra: asked The file exists. Replace it?");
        ASSERT_TRUE(z.SaveThrough(project ? kProjectTileX : kOtherTileX, project ? kProjectTileY : kOtherTileY, path))
            << z.output;
        const std::string said = path.string() + " could not be saved: " + c.reason + ".";
        ASSERT_TRUE(z.Said(said)) << said << "\n" << z.output;
        EXPECT_EQ(Count(z.output, "zendra: asked The file exists. Replace it?"), replaceAsked)
            << "no file is there to replace\n" << z.output;
        z.BoxShot("link-" + c.name.substr(c.name.rfind('/') + 1));
        ASSERT_TRUE(z.KeyClosing("Return")) << z.output;
        ASSERT_TRUE(z.KeyClosing("Escape")) << z.output; // the panel stays open after a failed save
    }
    EXPECT_EQ(Count(z.output, " could not be saved.\n"), 0u) << "never without its reason\n" << z.output;
    for (const char* kind : {"png", "zdoc"}) {
        EXPECT_FALSE(fs::exists(links / kind / "gone"));
        EXPECT_TRUE(fs::is_empty(links / kind / "closed"));
        EXPECT_FALSE(fs::exists(links / kind / (std::string("elsewhere.") + kind)));
    }
    EXPECT_TRUE(z.Close()) << z.output;
    for (const char* kind : {"png", "zdoc"})
        fs::permissions(links / kind / "closed", fs::perms::owner_all);
}

namespace {

// A settings file of the user that cannot be written: what stands in its place, and the reason
// the box gives for it (English).
struct SettingsCase {
    const char* name;
    const char* file; // "config" (config.dat) or "settings" (settings.txt)
    // Makes the obstacle at `path` (its folder exists); returns the reason after the colon.
    std::string (*make)(const fs::path& path);
};

std::string MakeFifo(const fs::path& path)
{
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return "it is a pipe, not a file";
}
std::string MakeFolder(const fs::path& path)
{
    fs::create_directories(path / "in the way");
    return "it is a folder, not a file";
}
std::string MakeLinkToFifo(const fs::path& path)
{
    const fs::path end = path.parent_path() / "elsewhere.pipe";
    EXPECT_EQ(::mkfifo(end.c_str(), 0600), 0);
    fs::create_symlink(end, path);
    return "it is a link to " + end.string() + ", which is a pipe, not a file";
}
std::string MakeLinkToFolder(const fs::path& path)
{
    const fs::path end = path.parent_path() / "elsewhere";
    fs::create_directories(end);
    fs::create_symlink(end, path);
    return "it is a link to " + end.string() + ", which is a folder, not a file";
}
std::string MakeLoop(const fs::path& path)
{
    fs::create_symlink(path.filename().string() + ".other", path);
    fs::create_symlink(path.filename(), path.string() + ".other");
    return "it is a link that leads round in a circle";
}
std::string MakeDangling(const fs::path& path)
{
    const fs::path end = path.parent_path() / "gone" / path.filename();
    fs::create_symlink(end, path);
    return "it is a link to " + end.string() + ", and the folder does not exist";
}
std::string MakeChain(const fs::path& path)
{
    for (int i = 1; i <= 41; ++i)
        fs::create_symlink(i == 41 ? path.filename().string() + ".end" : path.filename().string() + "." + std::to_string(i + 1),
                           i == 1 ? path : fs::path(path.string() + "." + std::to_string(i)));
    return "it leads through more links than the system follows";
}

const SettingsCase kSettingsCases[] = {
    {"settings_pipe", "settings", &MakeFifo},
    {"settings_folder", "settings", &MakeFolder},
    {"settings_link_to_pipe", "settings", &MakeLinkToFifo},
    {"settings_link_to_folder", "settings", &MakeLinkToFolder},
    {"settings_loop", "settings", &MakeLoop},
    {"config_dangling", "config", &MakeDangling},
    {"config_chain", "config", &MakeChain},
    {"config_loop", "config", &MakeLoop},
};

} // namespace

// A settings file that cannot be written is named at the start, with the reason, once: the
// user's settings.txt (a pipe, a folder, a link to either, a circle of links), which every
// setting of the run goes through, and config.dat behind a link that leads nowhere it can be
// written. A setting changed later in the run (the first start's question answered) says nothing
// more, and the run goes on.
class ZendraSettingsUnwritable : public ::testing::TestWithParam<int> {};

TEST_P(ZendraSettingsUnwritable, IsNamedOnceAtTheStartWithTheReason)
{
    const SettingsCase& c = kSettingsCases[GetParam()];
    const Texts texts(kEnglish);
    Session z;
    const bool settings = std::string(c.file) == "settings";
    const fs::path file = settings ? z.home.root / "config" / "zendra" / "settings.txt"
                                   : z.home.root / "data" / "Zendra" / "config.dat";
    fs::create_directories(file.parent_path());
    fs::remove(file);
    const std::string reason = c.make(file);
    // config.dat's box keeps its first line as it always was, then names the file and why.
    const std::string expected =
        settings ? texts.Filled(u"settingsUnwritten", {file.string(), reason})
                 : platform::Utf16ToUtf8(kAppDataWriteFailedText) + "\n" +
                       texts.Filled(u"SaveFailedNamed", {file.string(), reason});
    // Said at the start, over the window before its first picture.
    z.readyLine = "zendra: asked " + expected + "\n";
    ASSERT_TRUE(z.Start({})) << expected << "\n" << z.output;
    z.BoxShot(std::string("unwritable-") + c.name);
    z.Key("Return");
    if (settings) {
        // The first start's question could not be kept either: answered, and written in vain.
        ASSERT_TRUE(z.Said(texts.Text(u"askUsageEvents"), 30)) << z.output;
        z.AnswerBox("n");
    }
    z.Drain(2000);
    EXPECT_EQ(Count(z.output, "zendra: asked " + expected + "\n"), 1u) << "said once\n" << z.output;
    EXPECT_TRUE(z.Close()) << z.output;
    EXPECT_EQ(Count(z.output, "zendra: asked " + expected + "\n"), 1u) << "not again at the end\n" << z.output;
}

INSTANTIATE_TEST_SUITE_P(Files, ZendraSettingsUnwritable, ::testing::Range(0, int(std::size(kSettingsCases))),
                         [](const auto& info) { return std::string(kSettingsCases[info.param].name); });

// A start refused for too little room in the temporary folder says so in the interface's
// language, and the terminal hears nothing about the display, which was there all along.
TEST(ZendraSaveFailure, AStartWithoutRoomForTemporaryFilesSaysSoInGermanAndBlamesNoDisplay)
{
    const Texts german(kGerman);
    Session z;
    z.withStderr = true;
    const fs::path tmp = z.home.root / "tmp-small";
    TmpfsMount small(tmp, "size=64m,mode=0777"); // the start wants 1 GiB there
    if (!small.ok)
        GTEST_SKIP() << "no tmpfs can be mounted here (not root)";
    const std::string said = german.Text(u"tempSpaceLow");
    ASSERT_NE(said, "Not enough disk space to store temp files");
    z.readyLine = "zendra: asked " + said;
    ASSERT_TRUE(z.Start({}, {{"LANG", "de_DE.UTF-8"}, {"TMPDIR", tmp.string()}})) << z.output;
    z.BoxShot("temp-space-low-de");
    z.Key("Return");
    int status = 0;
    ASSERT_TRUE(z.program.WaitExit(60, status)) << z.output;
    z.Drain(300);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(z.output.find("cannot open display"), std::string::npos) << z.output;
}

namespace {

// A start after a kill: the question about the killed run's tabs (not what these tests are about)
// is answered No; then the photo, if one is named, is shown.
bool RestartDecliningRecovery(Session& z, const fs::path& photo)
{
    z.readyLine = "zendra: presented";
    if (!z.Restart(photo, {{"ZENDRA_SAVE_TILE", "0"}}) || !z.WaitLine("zendra: asking whether to recover", 1, 60))
        return false;
    z.AnswerBox("n");
    return photo.empty() || z.WaitLine("zendra: photo shown", 1, 60);
}

} // namespace

// A save killed while its new file is still beside the photo, before it takes the photo's place:
// the photo keeps every byte, and the next start removes the part that was left (that file only).
TEST(ZendraSaveFailure, ASaveKilledBeforeItsFileIsInPlaceLeavesNothingAfterTheNextStart)
{
    Session z;
    z.saveSeconds = 120;
    const fs::path folder = z.home.root / "trip";
    fs::create_directories(folder);
    const fs::path photo = folder / "photo.png", other = folder / "other.png";
    // Noise compresses to nothing: some 18 MB take a while to reach the disk.
    ASSERT_TRUE(zendratest::NoisePhoto(photo, "3000x2000"));
    ASSERT_TRUE(zendratest::NoisePhoto(other));
    const std::string original = Bytes(photo), otherBytes = Bytes(other);
    bool caught = false;
    for (int attempt = 0; attempt < 3 && !caught; ++attempt) {
        if (attempt == 0) {
            ASSERT_TRUE(z.Start(photo, {{"ZENDRA_SAVE_TILE", "0"}})) << z.output;
        } else {
            ASSERT_TRUE(RestartDecliningRecovery(z, photo)) << z.output;
        }
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
        ASSERT_TRUE(z.OpenSavePanel()) << z.output;
        z.Click(kSaveBackTileX, kSaveBackTileY, 0.5);
        ASSERT_TRUE(z.Said(zendratest::Texts(kEnglish).Text(u"Askoverwriteorg"), 30)) << z.output;
        z.AnswerBox("y");
        // The moment the new file appears beside the photo, the program is killed.
        std::string made;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(z.saveSeconds);
        while (made.empty() && std::chrono::steady_clock::now() < end) {
            pollfd p{watch, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            alignas(inotify_event) char buffer[4096];
            const ssize_t n = read(watch, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->len && std::string(e->name).rfind(".photo.png.", 0) == 0) {
                    z.program.KillHard();
                    made = e->name;
                    break;
                }
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        close(watch);
        ASSERT_FALSE(made.empty()) << "the save made no file beside the photo\n" << z.output;
        // Too late (the rename won the race): the photo is the saved one; put it back and try again.
        caught = fs::exists(folder / made);
        if (!caught) {
            std::ofstream(photo, std::ios::binary).write(original.data(), std::streamsize(original.size()));
            continue;
        }
        EXPECT_TRUE(Bytes(photo) == original) << "the photo is untouched while the new file is beside it";
    }
    ASSERT_TRUE(caught) << "the kill came after the rename three times";
    // The next start, a second later than the file (the clean-up takes only what is older than it).
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_TRUE(RestartDecliningRecovery(z, {})) << z.output;
    z.Drain(1000);
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"other.png", "photo.png"})) << Joined(Names(folder));
    EXPECT_TRUE(Bytes(photo) == original);
    EXPECT_TRUE(Bytes(other) == otherBytes);
    EXPECT_TRUE(z.Close()) << z.output;
}
