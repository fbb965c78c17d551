/*
 * Tests the platform folder functions. It covers known user folders taken from HOME, the XDG
 * variables and the user-dirs file, and where the program's own folder is found. It also covers
 * the private per-user temp folder and its fallbacks, unique temp files and a clean-up that spares
 * held files, disk space, and turning mount-info text into volumes. Tests that depend on the
 * environment work in a fresh TestFolder and set variables through a ScopedEnv. Tests that check
 * folder modes set umask to 0022, so an expected 0700 can only come from the code setting it.
 */
#include "platform/File.h"
#include "platform/Folders.h"

#include "TestFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sys/wait.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace platform::test;

TEST(Folders, KnownFoldersFollowTheEnvironment)
{
    TestFolder home;
    ScopedEnv env;
    // With both XDG variables unset, every folder is expected to come from HOME: a home of /h
    // gives /h/.local/share and /h/.config.
    env.Set("HOME", home.Native());
    env.Unset("XDG_DATA_HOME");
    env.Unset("XDG_CONFIG_HOME");
    EXPECT_EQ(HomeFolder(), home.Path());
    EXPECT_EQ(UserDataFolder(), home.Path(u".local/share"));
    EXPECT_EQ(UserConfigFolder(), home.Path(u".config"));
    EXPECT_EQ(PicturesFolder(), home.Path(u"Pictures"));

    // The trailing slash of an absolute XDG_DATA_HOME is expected to be dropped, and a relative
    // XDG_CONFIG_HOME to fall back to the HOME default.
    env.Set("XDG_DATA_HOME", "/elsewhere/data/");
    env.Set("XDG_CONFIG_HOME", "relative/config"); // not absolute: ignored
    EXPECT_EQ(UserDataFolder(), u"/elsewhere/data");
    EXPECT_EQ(UserConfigFolder(), home.Path(u".config"));

    // The Pictures folder from the user-dirs file, in both of its forms.
    ASSERT_TRUE(CreateFolders(home.Path(u".config")));
    // Only the XDG_PICTURES_DIR line is expected to count; the comment line and the desktop entry
    // are passed over, and $HOME is replaced by the home folder.
    ASSERT_TRUE(WriteText(home.Path(u".config/user-dirs.dirs"),
                          "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                          "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"));
    EXPECT_EQ(PicturesFolder(), home.Path(u"Bilder"));
    ASSERT_TRUE(WriteText(home.Path(u".config/user-dirs.dirs"), "XDG_PICTURES_DIR=\"/srv/photos/\"\n"));
    EXPECT_EQ(PicturesFolder(), u"/srv/photos");
    // A Pictures entry that names the home folder itself is treated as switched off, so the
    // default under home comes back.
    ASSERT_TRUE(WriteText(home.Path(u".config/user-dirs.dirs"), "XDG_PICTURES_DIR=\"$HOME/\"\n")); // switched off
    EXPECT_EQ(PicturesFolder(), home.Path(u"Pictures"));
}

TEST(Folders, ProgramFolderIsWhereTheExecutableIs)
{
    // The test binary is named platform_tests, so ProgramPath must name the running executable
    // itself.
    String16 path = ProgramPath();
    EXPECT_EQ(FileNamePart(path), u"platform_tests");
    EXPECT_EQ(ProgramFolder(), ParentFolder(path));
    EXPECT_TRUE(IsDirectory(ProgramFolder()));
}

TEST(Folders, InstalledProgramFindsItsFolderUnderShare)
{
    struct Case { const char16_t* program; const char16_t* folder; };
    // The expected rule: a program whose folder is named exactly "bin" uses the sibling
    // share/<program name>, and any other program uses its own folder. "/bin/zendra" gives
    // "/share/zendra", while "bin2" and a deeper "bin/x" do not count. An empty path gives an
    // empty result.
    const Case cases[] = {
        {u"/work/build/zendra/zendra", u"/work/build/zendra"},
        {u"/usr/bin/zendra", u"/usr/share/zendra"},
        {u"/opt/my photos/bin/zendra", u"/opt/my photos/share/zendra"},
        {u"/bin/zendra", u"/share/zendra"},
        {u"/home/u/bin2/zendra", u"/home/u/bin2"},
        {u"/home/u/bin/x/zendra", u"/home/u/bin/x"},
        {u"", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProgramFolderOf(c.program), c.folder) << Utf16ToUtf8(c.program);
}

namespace {

// Returns the permission bits, including setuid, setgid and sticky, of the path itself without
// following a link. On failure it returns 0xFFFF, which the 07777 mask can never produce, so a
// missing path never matches an expected mode.
unsigned ModeOf(const String16& path)
{
    struct stat st {};
    if (lstat(ToNativePath(path).c_str(), &st) != 0)
        return 0xFFFF;
    return st.st_mode & 07777;
}

} // namespace

TEST(Folders, PrivateTempFolderIsCreatedClosed)
{
    TestFolder root;
    ScopedEnv env;
    // Only run and tmp are made here. The cache folder does not exist yet, so falling back to it
    // means PrivateTempFolder must create cache/zendra/tmp itself.
    env.Set("XDG_RUNTIME_DIR", root.Native() + "/run");
    env.Set("TMPDIR", root.Native() + "/tmp");
    env.Set("XDG_CACHE_HOME", root.Native() + "/cache");
    ASSERT_TRUE(CreateFolder(root.Path(u"run")));
    ASSERT_TRUE(CreateFolder(root.Path(u"tmp")));
    umask(0022);

    String16 temp = PrivateTempFolder();
    // The first choice is zendra-<uid> under TMPDIR; a uid of 1000 gives tmp/zendra-1000.
    EXPECT_EQ(temp, root.Path(u"tmp/zendra-" + IntToText(getuid())));
    EXPECT_EQ(ModeOf(temp), 0700u);
    EXPECT_EQ(PrivateTempFolder(), temp) << "the same folder again";

    // One that others can read is not used; the cache folder is, and when that is not usable
    // either, the runtime folder.
    ASSERT_EQ(chmod(ToNativePath(temp).c_str(), 0755), 0);
    // Once the TMPDIR folder is readable by others it is rejected, and the next candidate is the
    // cache folder.
    String16 cached = PrivateTempFolder();
    EXPECT_EQ(cached, root.Path(u"cache/zendra/tmp"));
    EXPECT_EQ(ModeOf(cached), 0700u);
    ASSERT_EQ(chmod(ToNativePath(cached).c_str(), 0755), 0);
    // With both earlier candidates now at 0755, the runtime folder run/zendra is the last choice
    // left.
    String16 fallback = PrivateTempFolder();
    EXPECT_EQ(fallback, root.Path(u"run/zendra"));
    EXPECT_EQ(ModeOf(fallback), 0700u);

    // Nor a link to a folder, even a private one.
    ASSERT_TRUE(DeleteTree(fallback));
    ASSERT_TRUE(CreateFolder(root.Path(u"target")));
    ASSERT_EQ(chmod((root.Native() + "/target").c_str(), 0700), 0);
    // run/zendra becomes a link to a 0700 folder. The other two candidates are already rejected,
    // so no usable folder remains and the result is expected to be empty.
    ASSERT_EQ(symlink((root.Native() + "/target").c_str(), ToNativePath(fallback).c_str()), 0);
    EXPECT_EQ(PrivateTempFolder(), u"");

    // Nor a folder that belongs to someone else (only root can set that up).
    if (getuid() == 0) {
        // fallback is still the link here, so DeleteFile removes the link before a real folder
        // takes its place.
        ASSERT_TRUE(DeleteFile(fallback));
        ASSERT_TRUE(CreateFolder(fallback));
        ASSERT_EQ(chmod(ToNativePath(fallback).c_str(), 0700), 0);
        ASSERT_EQ(chown(ToNativePath(fallback).c_str(), 12345, 12345), 0);
        EXPECT_EQ(PrivateTempFolder(), u"");
    }
}

TEST(Folders, PrivateTempFolderWithoutTmpdirLivesInTheCacheFolder)
{
    // The crash-status file lives there: it must be on disk and survive a reboot, so neither
    // /tmp nor the runtime folder.
    TestFolder root;
    ScopedEnv env;
    // TMPDIR is unset and the cache folder does not exist yet; the runtime folder is set, yet it
    // is not expected to be chosen.
    env.Unset("TMPDIR");
    env.Set("XDG_CACHE_HOME", root.Native() + "/cache");
    env.Set("XDG_RUNTIME_DIR", root.Native() + "/run");
    umask(0022);

    String16 temp = PrivateTempFolder();
    EXPECT_EQ(temp, root.Path(u"cache/zendra/tmp"));
    EXPECT_EQ(ModeOf(temp), 0700u);
    // The intermediate cache/zendra folder is expected to be private as well, not only the tmp
    // folder under it.
    EXPECT_EQ(ModeOf(root.Path(u"cache/zendra")), 0700u);

    // The same when TMPDIR names a place that cannot hold the folder.
    for (const std::string& bad : {root.Native() + "/missing/deeper", std::string("/proc/self")}) {
        // Both a TMPDIR with a missing parent chain and one where nothing can be created are
        // expected to fall back to the same cache folder.
        env.Set("TMPDIR", bad);
        EXPECT_EQ(PrivateTempFolder(), temp) << bad;
    }
}

TEST(Folders, UniqueTempFilesUnderConcurrentRequests)
{
    TestFolder root;
    ScopedEnv env;
    env.Set("TMPDIR", root.Native());
    // 8 threads times 50 requests give 400 names, and all must be distinct.
    constexpr int kThreads = 8;
    constexpr int kEach = 50;
    std::vector<std::vector<String16>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kEach; ++i)
                made[t].push_back(CreateUniqueTempFile(u"his", u".zdtmp"));
        });
    for (std::thread& t : threads)
        t.join();

    std::set<String16> all;
    for (const auto& list : made)
        for (const String16& p : list) {
            ASSERT_FALSE(p.empty());
            EXPECT_EQ(ParentFolder(p), root.Path(u"zendra-" + IntToText(getuid())));
            EXPECT_TRUE(FileNamePart(p).starts_with(u"his"));
            EXPECT_TRUE(p.ends_with(u".zdtmp"));
            // Each temp file is expected to be created readable and writable by its owner only.
            EXPECT_EQ(ModeOf(p), 0600u);
            all.insert(p);
        }
    EXPECT_EQ(all.size(), size_t(kThreads * kEach));

    // A name that exists already is never handed out again.
    std::vector<FileInfo> listed;
    // The on-disk count matching the 400 distinct names shows that every returned name exists as
    // its own file.
    ASSERT_TRUE(ListFolder(root.Path(u"zendra-" + IntToText(getuid())), u"his*.zdtmp", listed));
    EXPECT_EQ(listed.size(), all.size());
}

// Another running copy holds its temporaries; a clean-up in this process removes only what
// nobody holds, and never follows a link or touches what is not a regular file.
TEST(Folders, HeldTempFilesSurviveAnotherProcesssCleanup)
{
    TestFolder root;
    ScopedEnv env;
    env.Set("TMPDIR", root.Native());
    // The folder is made before fork, so parent and child use the same one.
    const String16 folder = PrivateTempFolder();
    ASSERT_FALSE(folder.empty());
    // The child sends its held file's path on toParent, then blocks reading toChild until that
    // pipe reaches end of file, which keeps its hold alive.
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t child = fork();
    if (child == 0) {
        static File hold; // never destroyed: _exit runs no clean-up
        const std::string made = ToNativePath(CreateUniqueTempFile(u"pagemem", u".zdtmp", hold));
        if (write(toParent[1], made.data(), made.size()) != ssize_t(made.size()))
            _exit(1);
        close(toParent[1]);
        char c;
        while (read(toChild[0], &c, 1) > 0) {
        }
        _exit(0);
    }
    close(toParent[1]);
    close(toChild[0]);
    // A single read of up to 4096 bytes takes the child's whole path, which the child sends in one
    // write.
    std::string held(4096, '\0');
    const ssize_t n = read(toParent[0], held.data(), held.size());
    close(toParent[0]);
    ASSERT_GT(n, 0);
    held.resize(size_t(n));
    const String16 heldPath = FromNativePath(held);

    // Created without a hold, this is the only case expected to be removed.
    const String16 loose = CreateUniqueTempFile(u"pagemem", u".zdtmp"); // made without a hold
    File mine;
    const String16 mineHeld = CreateUniqueTempFile(u"filter", u".zdtmp", mine);
    ASSERT_FALSE(mineHeld.empty());
    EXPECT_EQ(ModeOf(mineHeld), 0600u);
    const std::string native = ToNativePath(folder);
    ASSERT_TRUE(WriteText(root.Path(u"users.txt"), "the user's"));
    // A link, a fifo and a subfolder are not regular files, and the clean-up must leave them all
    // alone.
    ASSERT_EQ(symlink((root.Native() + "/users.txt").c_str(), (native + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((native + "/pipe").c_str(), 0600), 0);
    ASSERT_TRUE(CreateFolder(JoinPath(folder, u"saves")));

    struct Case {
        String16 path;
        bool removed;
    };
    const std::vector<Case> cases = {
        {heldPath, false},
        {mineHeld, false}, // held by another open in this process too
        {loose, true},
        {JoinPath(folder, u"link"), false},
        {JoinPath(folder, u"pipe"), false},
        {JoinPath(folder, u"saves"), false},
        {JoinPath(folder, u"missing"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DeleteFileUnlessHeld(c.path), c.removed) << Utf16ToUtf8(c.path);
    EXPECT_TRUE(PathExists(heldPath));
    EXPECT_TRUE(mine.IsAt(mineHeld));
    // The link's target is unchanged, which shows the link was not followed.
    EXPECT_EQ(ReadText(root.Path(u"users.txt")), "the user's");

    // The other copy ends (killed): its file is nobody's now.
    close(toChild[1]);
    // Killing and reaping the child ends its hold, so its file becomes removable afterwards.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(DeleteFileUnlessHeld(heldPath));
    EXPECT_FALSE(PathExists(heldPath));
    // After this process closes its own File, nothing holds mineHeld any longer.
    mine.Close();
    EXPECT_TRUE(DeleteFileUnlessHeld(mineHeld));

    // A maker never holds a file a clean-up took: held means still at its name.
    File again;
    // A name freed by the clean-up can be held again. A second CreateHeld on the same name fails,
    // and a held file is not removed.
    ASSERT_TRUE(again.CreateHeld(mineHeld));
    EXPECT_FALSE(File().CreateHeld(mineHeld)) << "the name is taken";
    EXPECT_FALSE(DeleteFileUnlessHeld(mineHeld));
}

TEST(Folders, DiskSpace)
{
    TestFolder dir;
    DiskSpace space;
    ASSERT_TRUE(GetDiskSpace(dir.Path(), space));
    EXPECT_GT(space.total, 0u);
    // The expected order is freeToUser ≤ totalFree ≤ total.
    EXPECT_LE(space.freeToUser, space.totalFree);
    EXPECT_LE(space.totalFree, space.total);
    EXPECT_FALSE(GetDiskSpace(dir.Path(u"missing"), space));
}

TEST(Folders, MountInfoParsing)
{
    // Lines as the kernel writes them: blanks escaped as \040, optional fields before "-".
    const char* text =
        "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
        "23 22 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
        "24 22 0:5 / /dev rw shared:2 - devtmpfs udev rw\n"
        "30 22 8:3 / /home rw,relatime shared:30 - ext4 /dev/sda3 rw\n"
        "31 22 8:17 / /media/anna/CAM\\040CARD rw,nosuid shared:40 - vfat /dev/sdb1 rw\n"
        "32 22 0:50 / /mnt/nas rw - nfs4 server:/export rw\n"
        "33 22 8:2 /var/lib/x /srv/bound rw - ext4 /dev/sda2 rw\n"
        "34 22 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
        "35 22 0:30 / /run/user/1000 rw - tmpfs tmpfs rw\n"
        "bad line\n"
        "36 22 8:33 / /data\\134x rw - xfs /dev/sdc1 rw";
    // Of the eleven lines, five volumes are expected. The proc, devtmpfs, tmpfs and squashfs
    // mounts, the bind mount of /var/lib/x, and the malformed line are all left out; \040 becomes
    // a space and \134 a backslash.
    std::vector<Volume> v = ParseMountInfo(text);
    std::vector<String16> points;
    for (const Volume& x : v)
        points.push_back(x.mountPoint);
    EXPECT_EQ(points, (std::vector<String16>{u"/", u"/home", u"/media/anna/CAM CARD", u"/mnt/nas", u"/data\\x"}));
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[0].device, u"/dev/sda2");
    EXPECT_EQ(v[0].fileSystem, u"ext4");
    // v[2] is the card under /media, device 8:17, and is removable; v[1] (/home) is not.
    EXPECT_EQ(v[2].major, 8u);
    EXPECT_EQ(v[2].minor, 17u);
    EXPECT_FALSE(v[1].removable);
    EXPECT_TRUE(v[2].removable);

    Volume found;
    ASSERT_TRUE(VolumeOfPath(u"/home/anna/x.jpg", v, found));
    EXPECT_EQ(found.mountPoint, u"/home");
    // "/homework" does not match "/home": a mount point matches only up to a folder separator, so
    // the root is found instead.
    ASSERT_TRUE(VolumeOfPath(u"/homework/x.jpg", v, found));
    EXPECT_EQ(found.mountPoint, u"/") << "a prefix of a name is not a folder";
    ASSERT_TRUE(VolumeOfPath(u"/media/anna/CAM CARD", v, found));
    EXPECT_TRUE(found.removable);
    EXPECT_FALSE(VolumeOfPath(u"relative", v, found));

    // The running system always shows its root.
    bool root = false;
    for (const Volume& x : ListVolumes())
        root = root || x.mountPoint == u"/";
    EXPECT_TRUE(root);
}

// The root entry is expected to be added when no line mounts "/", and kept when one does, even if
// that root is mounted from a sub-folder.
TEST(Folders, RootIsListedWhereMountInfoLeavesItOut)
{
    // A chroot whose folder is no mount point: the kernel lists only what lies below the new root.
    struct Case {
        const char* text;
        std::vector<String16> points;
    } cases[] = {
        { "", { u"/" } },
        { "23 22 0:21 / /proc rw - proc proc rw\n", { u"/" } },
        { "30 22 8:3 / /home rw - ext4 /dev/sda3 rw\n", { u"/", u"/home" } },
        { "22 1 8:2 /srv/chroot / rw - ext4 /dev/sda2 rw\n30 22 8:3 / /home rw - ext4 /dev/sda3 rw\n",
          { u"/", u"/home" } },
    };
    for (const Case& c : cases) {
        std::vector<Volume> v = ParseMountInfo(c.text);
        std::vector<String16> points;
        for (const Volume& x : v)
            points.push_back(x.mountPoint);
        EXPECT_EQ(points, c.points) << c.text;
        Volume found;
        // Since "/" is always present, any absolute path finds a volume.
        EXPECT_TRUE(VolumeOfPath(u"/usr/share/x.jpg", v, found)) << c.text;
    }
    // A root bind-mounted from a sub-folder keeps its device.
    EXPECT_EQ(ParseMountInfo(cases[3].text)[0].device, u"/dev/sda2");
}
