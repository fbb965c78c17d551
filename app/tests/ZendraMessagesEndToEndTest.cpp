// Messages that say what failed and why, in the running program under a private X server: a
// save into a missing folder, a folder without write permission, a read-only disk and a full
// one names the file and the reason, in English and German; a temporary folder that cannot be
// written is named when a photo cannot be opened, and when an edit cannot be recorded the change
// is taken back, nothing lost; a file on the command line that is missing, unreadable, a link
// loop or a folder keeps its stderr line and exit code and the window says it too. The expected
// texts are put together here from the language files the build makes.
#include "ZendraFailurePlaces.h"
#include "ZendraSession.h"

#include "platform/Format.h"
#include "ui/StringTable.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using zendratest::Count;

using zendratest::kEnglish;
using zendratest::kGerman;
using zendratest::NoisePhoto;
using zendratest::Texts;
using zendratest::TmpfsMount;
using zendratest::WithoutRootsRights;

} // namespace

// Ctrl+S's "other formats" tile (the path typed into the program's own question) into four
// places that refuse the file, in each language: the box names the file and the reason. One
// language per case, so the two run side by side.
class ZendraFailedSave : public ::testing::TestWithParam<int> {};

TEST_P(ZendraFailedSave, NamesTheFileAndTheReasonInEnglishAndGerman)
{
    struct Place {
        const char* name;
        int error; // the reason expected
        bool mounted;
    };
    const Place places[] = {
        {"missing", ENOENT, false},
        {"closed", EACCES, false},
        {"readonly", EROFS, true},
        {"full", ENOSPC, true},
    };
    {
        const char* language = GetParam() == 0 ? kEnglish : kGerman;
        SCOPED_TRACE(language);
        const Texts texts(language);
        const std::map<int, const char16_t*> reasons = {
            {ENOENT, u"errNoSuchFolder"}, {EACCES, u"errNoPermission"}, {EROFS, u"errReadOnlyDisk"}, {ENOSPC, u"errDiskFull"}};
        zendratest::Session z;
        z.wrapper = WithoutRootsRights();
        const fs::path photo = z.home.root / "photo.jpg";
        ASSERT_TRUE(NoisePhoto(photo));
        fs::create_directories(z.home.root / "closed");
        fs::permissions(z.home.root / "closed", fs::perms::owner_read | fs::perms::owner_exec);
        TmpfsMount readonly(z.home.root / "readonly", "size=1m,mode=0777", MS_RDONLY);
        TmpfsMount full(z.home.root / "full", "size=64k,mode=0777");
        std::vector<std::pair<std::string, std::string>> env;
        if (language == kGerman) {
            env.push_back({"LANG", "de_DE.UTF-8"});
            z.yesKey = "j";
        }
        ASSERT_TRUE(z.Start(photo, env)) << z.output;
        size_t questions = 0;
        for (const Place& p : places) {
            SCOPED_TRACE(p.name);
            if (p.mounted && !(p.error == EROFS ? readonly.ok : full.ok)) {
                std::printf("%s: no tmpfs can be mounted here (not root): left out\n", p.name);
                continue;
            }
            const fs::path target = z.home.root / p.name / (std::string(p.name) == "missing" ? "nowhere/out.png" : "out.png");
            z.Click(261, 93); // the canvas strip's save: the path question of "other formats"
            ASSERT_TRUE(z.WaitLine("zendra: asking for a path to save", ++questions, z.askSeconds)) << z.output;
            const size_t asked = Count(z.output, "zendra: asked ");
            z.Answer(target.string());
            const std::string said = texts.Filled(u"SaveFailedNamed", {target.string(), texts.Text(reasons.at(p.error))});
            ASSERT_TRUE(z.WaitLine("zendra: asked ", asked + 1, z.saveSeconds)) << z.output;
            EXPECT_EQ(Count(z.output, "zendra: asked " + said + "\n"), 1u) << said << "\n" << z.output;
            std::this_thread::sleep_for(std::chrono::milliseconds(1000)); // the box fades in
            z.Shot(std::string("save-failed-") + p.name + (language == kGerman ? "-de" : "-en"));
            z.Xdo("windowfocus --sync " + z.id + " key Return");
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            EXPECT_FALSE(fs::exists(target)) << "nothing claims to be saved";
        }
        EXPECT_TRUE(z.Close()) << z.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Part, ZendraFailedSave, ::testing::Range(0, 2));

// A file named on the command line that cannot be opened: the stderr line and the exit code stay
// (a script sees them), and the window comes up with the same reason (a file manager's "Open
// with" has no terminal). A folder is called a folder.
TEST(ZendraMessages, ACommandLineFileThatCannotBeOpenedIsSaidInTheWindowToo)
{
    const Texts texts(kEnglish);
    struct Case {
        const char* name;
        const char* stderrReason; // the system's text after "zendra: cannot open 'PATH': "; null: none
    };
    const Case cases[] = {
        {"missing", "No such file or directory"},
        {"unreadable", "Permission denied"},
        {"loop", "Too many levels of symbolic links"},
        {"folder", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zendratest::Session z;
        z.withStderr = true;
        z.readyLine = "zendra: presented";
        const std::string name = c.name;
        fs::path path = z.home.root / (name == "folder" ? "trip" : name + ".jpg");
        std::string said;
        if (name == "missing") {
            said = texts.Filled(u"fileMissing", {path.string()});
        } else if (name == "unreadable") {
            ASSERT_TRUE(NoisePhoto(path));
            fs::permissions(path, fs::perms::none);
            z.wrapper = WithoutRootsRights();
            said = texts.Filled(u"OpenFailedNamed", {path.string(), texts.Text(u"errNoReadPermission")});
        } else if (name == "loop") {
            fs::create_symlink(path.filename(), path);
            said = texts.Filled(u"OpenFailedNamed", {path.string(), texts.Text(u"errLinkLoop")});
        } else {
            fs::create_directories(path);
            said = texts.Filled(u"isAFolder", {path.string()});
        }
        z.moreArgs = {path.string()};
        ASSERT_TRUE(z.Start({})) << z.output;
        ASSERT_TRUE(z.WaitLine("zendra: asked " + said + "\n", 1, 30)) << said << "\n" << z.output;
        if (c.stderrReason) {
            EXPECT_EQ(Count(z.output, "zendra: cannot open '" + path.string() + "': " + c.stderrReason + "\n"), 1u)
                << z.output;
        }
        EXPECT_EQ(z.output.find("may be damaged"), std::string::npos) << z.output;
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        z.Shot(std::string("command-line-") + c.name);
        z.Xdo("windowfocus --sync " + z.id + " key Return");
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        z.Close();
        ASSERT_TRUE(WIFEXITED(z.exitStatus)) << z.output;
        EXPECT_EQ(WEXITSTATUS(z.exitStatus), 1) << "the file was not opened";
    }
}

// The temporary folder, where every tab keeps its undo steps, cannot be written: the photo named
// at start is not opened, and the box says which folder and why (no permission, a read-only disk).
TEST(ZendraMessages, AnUnwritableTemporaryFolderIsNamedWhenAPhotoCannotBeOpened)
{
    const Texts texts(kEnglish);
    struct Case {
        const char* name;
        bool mounted;
    };
    for (const Case& c : {Case{"closed", false}, Case{"readonly", true}}) {
        SCOPED_TRACE(c.name);
        zendratest::Session z;
        z.readyLine = "zendra: presented";
        z.wrapper = WithoutRootsRights();
        const fs::path photo = z.home.root / "photo.jpg";
        ASSERT_TRUE(NoisePhoto(photo));
        // The program's own folder inside TMPDIR (0700, as it makes it), then closed to writing.
        const fs::path tmp = z.home.root / (std::string("tmp-") + c.name);
        const fs::path own = tmp / ("zendra-" + std::to_string(getuid()));
        std::unique_ptr<TmpfsMount> mount;
        if (c.mounted) {
            mount = std::make_unique<TmpfsMount>(own, "size=2g,mode=0700");
            if (!mount->ok || !mount->Remount("size=2g,mode=0700", MS_RDONLY)) {
                std::printf("no tmpfs can be mounted here (not root): the read-only case is left out\n");
                continue;
            }
        } else {
            fs::create_directories(own);
            fs::permissions(own, fs::perms::owner_read | fs::perms::owner_exec);
        }
        // The photo named at start, as a file manager's "Open with" does.
        ASSERT_TRUE(z.Start(photo, {{"TMPDIR", tmp.string()}})) << z.output;
        const std::string said = texts.Filled(
            u"tempFolderOpen", {photo.string(), own.string(), texts.Text(c.mounted ? u"errReadOnlyDisk" : u"errNoPermission")});
        EXPECT_TRUE(z.WaitLine("zendra: asked " + said + "\n", 1, 30)) << said << "\n" << z.output;
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        z.Shot(std::string("temp-folder-open-") + c.name);
        z.Xdo("windowfocus --sync " + z.id + " key Return");
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        EXPECT_EQ(z.output.find("zendra: tab "), std::string::npos) << "no tab without its undo steps";
        z.Close();
        ASSERT_TRUE(WIFEXITED(z.exitStatus)) << z.output;
        EXPECT_EQ(WEXITSTATUS(z.exitStatus), 1) << "the photo was not opened";
    }
}

// The temporary folder fills up while a photo is open: a turn that cannot be recorded is taken
// back and said, naming the folder; once there is room again the next turn is recorded, and
// undo brings back every picture the tab showed.
TEST(ZendraMessages, AFullTemporaryFolderTakesTheEditBackAndSaysWhy)
{
    const Texts texts(kEnglish);
    zendratest::Session z;
    const fs::path photo = z.home.root / "photo.jpg";
    ASSERT_TRUE(NoisePhoto(photo));
    const fs::path tmp = z.home.root / "tmp-full";
    TmpfsMount disk(tmp, "size=2g,mode=0777"); // the start wants 1 GiB free there; nothing is taken yet
    if (!disk.ok)
        GTEST_SKIP() << "no tmpfs can be mounted here (not root)";
    ASSERT_TRUE(z.Start(photo, {{"TMPDIR", tmp.string()}})) << z.output;
    const std::string opened = zendratest::LastSum(z.output);
    ASSERT_FALSE(opened.empty()) << z.output;
    // Full: the size is cut to what is in use.
    struct statvfs st {};
    ASSERT_EQ(::statvfs(tmp.c_str(), &st), 0);
    const uint64_t used = uint64_t(st.f_blocks - st.f_bfree) * st.f_frsize;
    ASSERT_TRUE(disk.Remount("size=" + std::to_string(used) + ",mode=0777")) << std::strerror(errno);
    const std::string own = (tmp / ("zendra-" + std::to_string(getuid()))).string();
    const std::string said = texts.Filled(u"tempFolderEdit", {own, texts.Text(u"errDiskFull")});
    // A turn may still fit in room the history made ahead of time; the next cannot.
    for (int turn = 0; turn < 3 && Count(z.output, "zendra: asked " + said) == 0; ++turn) {
        z.Xdo("windowfocus --sync " + z.id + " key ctrl+r");
        z.WaitLine("zendra: asked " + said, 1, 10);
    }
    ASSERT_EQ(Count(z.output, "zendra: asked " + said + "\n"), 1u) << said << "\n" << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    z.Shot("temp-folder-full");
    const std::string shownBefore = zendratest::LastSum(z.output);
    z.Xdo("windowfocus --sync " + z.id + " key Return");
    z.Drain(1500);
    // Room again: the turn is recorded, and undo goes back to the opened photo.
    ASSERT_TRUE(disk.Remount("size=2g,mode=0777"));
    const size_t tabs = Count(z.output, "zendra: tab ");
    z.Xdo("windowfocus --sync " + z.id + " key ctrl+r");
    ASSERT_TRUE(z.WaitLine("zendra: tab ", tabs + 1, 30)) << z.output;
    z.Drain(1000);
    EXPECT_NE(zendratest::LastSum(z.output), shownBefore) << "turned";
    for (int undo = 0; undo < 4 && zendratest::LastSum(z.output) != opened; ++undo) {
        z.Xdo("windowfocus --sync " + z.id + " key ctrl+z");
        z.Drain(1500);
    }
    EXPECT_EQ(zendratest::LastSum(z.output), opened) << "undo brings the opened photo back";
    z.Close();
}
