/*
 * Checks the platform file helpers on real folders: wildcard matching, folder listing with its
 * attributes, write times, creating and deleting, copying and moving, and the freedesktop trash.
 * Each test works in a TestFolder, passing String16 paths from Path() to the helpers and native
 * strings from Native() to the POSIX calls that set up or inspect the disk. Moving across file
 * systems needs a second file system. That test therefore runs its body in a forked child that
 * mounts a private tmpfs through WithPrivateFileSystem, and it is skipped when the machine allows
 * no such mount.
 */
#include "platform/FileSystem.h"
#include "platform/Folders.h"

#include "TestFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

using namespace platform;
using namespace platform::test;

TEST(FileSystem, WildcardPatterns)
{
    struct Case { const char16_t* name; const char16_t* pattern; bool match; };
    // The whole name must match, so "a.jpg.png" fails "*.jpg". ASCII case is folded, so
    // "IMG_0001.JPG" passes. "*" matches the empty name, while an empty pattern matches nothing
    // here.
    const Case cases[] = {
        {u"IMG_0001.JPG", u"*.jpg", true},
        {u"img.jpeg", u"*.jpg", false},
        {u"a.jpg.png", u"*.jpg", false},
        {u"x.zdtmp", u"*.zdtmp", true},
        {u"noext", u"*.*", true},            // "*.*" is everything, as on Windows
        {u"abc", u"a?c", true},
        {u"ac", u"a?c", false},
        {u"his123.zdtmp", u"his*.zdtmp", true},
        {u"aXbXc", u"a*b*c", true},
        {u"aXbX", u"a*b*c", false},
        {u"mississippi", u"*sip*", true},
        {u"", u"*", true},
        {u"a", u"", false},
        {u"Ü.jpg", u"ü.jpg", false},        // only ASCII letters fold
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesPattern(c.name, c.pattern), c.match) << Utf16ToUtf8(c.name) << " ~ " << Utf16ToUtf8(c.pattern);
}

TEST(FileSystem, ListFolderWithPatternAndAttributes)
{
    TestFolder dir;
    // Each file holds the four bytes "1234", which the size check below expects.
    for (const char16_t* name : {u"a.JPG", u"b.jpg", u"c.jpeg", u"d.png", u".hidden.jpg"})
        ASSERT_TRUE(WriteText(dir.Path(name), "1234"));
    // A folder whose name fits the pattern is listed along with the files.
    ASSERT_TRUE(CreateFolder(dir.Path(u"e.jpg")));
    ASSERT_TRUE(SetReadOnly(dir.Path(u"b.jpg"), true));

    std::vector<FileInfo> found;
    ASSERT_TRUE(ListFolder(dir.Path(), u"*.jpg", found));
    std::vector<String16> names;
    for (const FileInfo& f : found)
        names.push_back(f.name);
    // c.jpeg and d.png fail the pattern; the hidden file and the folder pass it, and the four must
    // come in this order.
    EXPECT_EQ(names, (std::vector<String16>{u".hidden.jpg", u"a.JPG", u"b.jpg", u"e.jpg"}));

    for (const FileInfo& f : found) {
        // The hidden, folder and read-only flags must each be set on exactly the one entry made to
        // have it.
        EXPECT_EQ(f.isHidden, f.name == u".hidden.jpg") << Utf16ToUtf8(f.name);
        EXPECT_EQ(f.isDirectory, f.name == u"e.jpg") << Utf16ToUtf8(f.name);
        EXPECT_EQ(f.isReadOnly, f.name == u"b.jpg") << Utf16ToUtf8(f.name);
        // Folders report size 0.
        EXPECT_EQ(f.size, f.isDirectory ? 0u : 4u);
        EXPECT_GT(f.lastWrite, FileTimeFromUnix(1600000000));
    }

    // Six entries, the five files and the folder, shows that the call refills `found` rather than
    // appending to the four already there.
    ASSERT_TRUE(ListFolder(dir.Path(), u"*", found));
    EXPECT_EQ(found.size(), 6u) << "'.' and '..' are not listed";

    // A lister whose Open failed yields nothing from Next.
    FolderLister lister;
    EXPECT_FALSE(lister.Open(dir.Path(u"missing")));
    FileInfo info;
    EXPECT_FALSE(lister.Next(info));
    EXPECT_FALSE(ListFolder(dir.Path(u"a.JPG"), u"*", found)) << "a file is no folder";
}

TEST(FileSystem, FileTimesRoundTrip)
{
    TestFolder dir;
    String16 path = dir.Path(u"old.zdtmp");
    ASSERT_TRUE(WriteText(path, "x"));
    // Set, then read back with GetFileInfo, the time must come back equal, second argument
    // included.
    const FileTime threeDaysAgo = FileTimeFromUnix(time(nullptr) - 3 * 86400, 123456700);
    ASSERT_TRUE(SetLastWriteTime(path, threeDaysAgo));
    FileInfo info;
    ASSERT_TRUE(GetFileInfo(path, info));
    EXPECT_EQ(info.lastWrite, threeDaysAgo);
    EXPECT_EQ(info.name, u"old.zdtmp");
    // -5 with a second argument added still converts back to -5, not -4, so the extra part does
    // not pull a negative time toward zero.
    EXPECT_EQ(FileTimeToUnixSeconds(FileTimeFromUnix(-5, 500000000)), -5);
    EXPECT_EQ(FileTimeToUnixSeconds(FileTimeFromUnix(0)), 0);
    // kFileTimeUnixEpoch is the file time of Unix second 0.
    EXPECT_EQ(FileTimeFromUnix(0), kFileTimeUnixEpoch);
    EXPECT_FALSE(GetFileInfo(dir.Path(u"missing"), info));
    EXPECT_FALSE(SetLastWriteTime(dir.Path(u"missing"), threeDaysAgo));
}

TEST(FileSystem, FoldersCreateAndDelete)
{
    TestFolder dir;
    EXPECT_TRUE(CreateFolder(dir.Path(u"one")));
    EXPECT_TRUE(CreateFolder(dir.Path(u"one"))) << "an existing folder is fine";
    EXPECT_FALSE(CreateFolder(dir.Path(u"missing/two"))) << "the parent must exist";
    ASSERT_TRUE(WriteText(dir.Path(u"file"), "x"));
    EXPECT_FALSE(CreateFolder(dir.Path(u"file"))) << "a file stands there";
    // Unlike CreateFolder, CreateFolders makes every missing parent.
    EXPECT_TRUE(CreateFolders(dir.Path(u"a/b/c")));
    EXPECT_TRUE(IsDirectory(dir.Path(u"a/b/c")));
    ASSERT_TRUE(WriteText(dir.Path(u"a/b/c/f"), "x"));

    // DeleteFile refuses a folder and RemoveFolder refuses a non-empty one; only DeleteTree takes
    // the folder with everything in it.
    EXPECT_FALSE(DeleteFile(dir.Path(u"a"))) << "not a file";
    EXPECT_FALSE(RemoveFolder(dir.Path(u"a"))) << "not empty";
    EXPECT_TRUE(DeleteTree(dir.Path(u"a")));
    EXPECT_FALSE(PathExists(dir.Path(u"a")));
    EXPECT_TRUE(DeleteFile(dir.Path(u"file")));
    // Deleting a file that is already gone returns false.
    EXPECT_FALSE(DeleteFile(dir.Path(u"file")));
    EXPECT_TRUE(RemoveFolder(dir.Path(u"one")));
}

TEST(FileSystem, DeleteTreeDoesNotFollowLinks)
{
    TestFolder dir;
    ASSERT_TRUE(CreateFolders(dir.Path(u"keep")));
    ASSERT_TRUE(WriteText(dir.Path(u"keep/precious"), "x"));
    ASSERT_TRUE(CreateFolders(dir.Path(u"gone")));
    // gone/link points at keep. DeleteTree must remove the link itself and leave keep and its file
    // untouched.
    ASSERT_EQ(symlink((dir.Native() + "/keep").c_str(), (dir.Native() + "/gone/link").c_str()), 0);
    EXPECT_TRUE(DeleteTree(dir.Path(u"gone")));
    EXPECT_EQ(ReadText(dir.Path(u"keep/precious")), "x");
}

TEST(FileSystem, CopyAndMove)
{
    TestFolder dir;
    String16 src = dir.Path(u"src.jpg");
    ASSERT_TRUE(WriteText(src, "pixels"));
    // Mode 0604 and a fixed write time are set so the copy can be checked to keep both.
    ASSERT_EQ(chmod((dir.Native() + "/src.jpg").c_str(), 0604), 0);
    const FileTime stamp = FileTimeFromUnix(1500000000);
    ASSERT_TRUE(SetLastWriteTime(src, stamp));

    // With the third argument true, CopyFile fails on an existing target and leaves it as it was;
    // with false it overwrites the target.
    ASSERT_TRUE(CopyFile(src, dir.Path(u"copy.jpg"), true));
    EXPECT_EQ(ReadText(dir.Path(u"copy.jpg")), "pixels");
    FileInfo info;
    ASSERT_TRUE(GetFileInfo(dir.Path(u"copy.jpg"), info));
    EXPECT_EQ(info.lastWrite, stamp);
    struct stat st {};
    ASSERT_EQ(stat((dir.Native() + "/copy.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);

    ASSERT_TRUE(WriteText(dir.Path(u"other.jpg"), "other"));
    EXPECT_FALSE(CopyFile(src, dir.Path(u"other.jpg"), true));
    EXPECT_EQ(ReadText(dir.Path(u"other.jpg")), "other");
    EXPECT_TRUE(CopyFile(src, dir.Path(u"other.jpg"), false));
    EXPECT_EQ(ReadText(dir.Path(u"other.jpg")), "pixels");
    // A copy from a missing source fails and leaves no target behind.
    EXPECT_FALSE(CopyFile(dir.Path(u"missing"), dir.Path(u"x"), false));
    EXPECT_FALSE(PathExists(dir.Path(u"x")));

    ASSERT_TRUE(WriteText(dir.Path(u"third.jpg"), "third"));
    // MoveFile keeps the same rule: true refuses an existing target, and false replaces it and
    // removes the source.
    EXPECT_FALSE(MoveFile(dir.Path(u"third.jpg"), dir.Path(u"other.jpg"), true));
    EXPECT_EQ(ReadText(dir.Path(u"other.jpg")), "pixels");
    EXPECT_TRUE(MoveFile(dir.Path(u"third.jpg"), dir.Path(u"other.jpg"), false));
    EXPECT_EQ(ReadText(dir.Path(u"other.jpg")), "third");
    EXPECT_FALSE(PathExists(dir.Path(u"third.jpg")));

    ASSERT_TRUE(CreateFolders(dir.Path(u"f/g")));
    // A folder moves with its contents to a new name.
    EXPECT_TRUE(MoveFile(dir.Path(u"f"), dir.Path(u"h"), true));
    EXPECT_TRUE(IsDirectory(dir.Path(u"h/g")));
}

namespace {

// Reads the info file the trash keeps for `name` in home/data/Trash, the layout that follows from
// XDG_DATA_HOME set to home/data.
std::string TrashInfo(const TestFolder& home, const std::string& name)
{
    return ReadText(FromNativePath(home.Native() + "/data/Trash/info/" + name + ".trashinfo"));
}

} // namespace

TEST(FileSystem, MoveToTrashFollowsTheFreedesktopLayout)
{
    TestFolder home;
    ScopedEnv env;
    // With XDG_DATA_HOME at home/data, the home trash is home/data/Trash, as HomeTrashFolder
    // confirms below.
    env.Set("XDG_DATA_HOME", home.Native() + "/data");
    ASSERT_TRUE(CreateFolders(home.Path(u"photos/sub dir")));
    ASSERT_TRUE(WriteText(home.Path(u"photos/sub dir/a b.jpg"), "first"));
    ASSERT_TRUE(WriteText(home.Path(u"photos/a b.jpg"), "second"));

    // Both files are named "a b.jpg": in the trash the first keeps the name and the second becomes
    // "a b.jpg.2", each with a matching info file.
    ASSERT_TRUE(MoveToTrash(home.Path(u"photos/sub dir/a b.jpg")));
    ASSERT_TRUE(MoveToTrash(home.Path(u"photos/a b.jpg")));
    EXPECT_FALSE(PathExists(home.Path(u"photos/a b.jpg")));
    EXPECT_EQ(HomeTrashFolder(), home.Path(u"data/Trash"));

    // Both kept under different names, each with its info file.
    EXPECT_EQ(ReadText(home.Path(u"data/Trash/files/a b.jpg")), "first");
    EXPECT_EQ(ReadText(home.Path(u"data/Trash/files/a b.jpg.2")), "second");
    std::string info = TrashInfo(home, "a b.jpg");
    // rfind at position 0 is a starts-with test: the info text must begin with the header and the
    // original absolute path, with spaces escaped as %20.
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + home.Native() + "/photos/sub%20dir/a%20b.jpg\nDeletionDate=", 0), 0u) << info;
    // DeletionDate=YYYY-MM-DDThh:mm:ss
    size_t at = info.find("DeletionDate=");
    ASSERT_NE(at, std::string::npos);
    // 13 skips "DeletionDate=". The next 19 characters must have '-' at 4, 'T' at 10 and ':' at
    // 16, as in YYYY-MM-DDThh:mm:ss.
    std::string date = info.substr(at + 13, 19);
    EXPECT_EQ(date.size(), 19u);
    EXPECT_EQ(date[4], '-');
    EXPECT_EQ(date[10], 'T');
    EXPECT_EQ(date[16], ':');
    EXPECT_NE(TrashInfo(home, "a b.jpg.2").find("/photos/a%20b.jpg\n"), std::string::npos);

    // Folders go to the trash too.
    EXPECT_TRUE(MoveToTrash(home.Path(u"photos/sub dir")));
    EXPECT_TRUE(IsDirectory(home.Path(u"data/Trash/files/sub dir")));
    // A missing path cannot be trashed.
    EXPECT_FALSE(MoveToTrash(home.Path(u"photos/missing.jpg")));
}

namespace {

// Writes `text`, or does nothing and reports nothing when the file cannot be opened.
void WriteAll(const std::string& path, const std::string& text)
{
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
}

// Runs `body` in a child process with a file system of its own (an empty tmpfs, seen only by
// the child) mounted on `where`, a folder of the test's. Returns "" when the body ran (its
// failures are the child's exit status, reported in `failed`), otherwise why it could not run.
std::string WithPrivateFileSystem(const std::string& where, const std::function<void()>& body, bool& failed)
{
    // The pipe carries a refusal reason from child to parent. The parent reads until end of file,
    // which comes when the child closes its write end before the body or when it exits.
    int report[2];
    if (pipe(report) != 0)
        return "no pipe";
    // The ids are taken before the child's unshare, because inside a new user namespace getuid and
    // getgid no longer give the real ids until the maps are written.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        // Sends the step that failed, with errno's text, to the parent and ends the child with
        // status 3 without running the body.
        auto refuse = [&](const std::string& why) {
            const std::string text = why + ": " + std::strerror(errno);
            if (write(report[1], text.data(), text.size()) < 0) {
            }
            _exit(3);
        };
        // Root makes a mount namespace; another user first a user namespace in which it is root.
        if (uid != 0) {
            // A user namespace and a mount namespace are made together. setgroups must be denied
            // before an unprivileged process may write gid_map. Each map makes the child root
            // inside, standing for its one real id.
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                refuse("no user namespace");
            WriteAll("/proc/self/setgroups", "deny");
            WriteAll("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            WriteAll("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        } else if (unshare(CLONE_NEWNS) != 0) {
            refuse("no mount namespace");
        }
        // Nothing mounted here reaches the machine's own mounts.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            refuse("mounts not made private");
        // A 1 MiB tmpfs, open to its owner alone, is mounted on `where` in the child's namespace
        // only.
        if (mount("zendra-test", where.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
            refuse("no tmpfs");
        // Closing the write end here gives the parent end of file with nothing read, so it returns
        // "" after waiting for the child.
        close(report[1]);
        body();
        // The child's exit status carries its gtest failures, 1 for any. _exit ends it without
        // running the test program's exit handlers in the copy.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    // The parent must drop its own write end, or read would never see end of file.
    close(report[1]);
    std::string why;
    char buf[256];
    for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;)
        why.append(buf, size_t(n));
    close(report[0]);
    int status = 0;
    if (child < 0)
        return "no fork";
    waitpid(child, &status, 0);
    // Anything but a normal exit with 0 counts as failed, including a refusal's status 3, so
    // callers look at the returned reason first.
    failed = !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return why;
}

} // namespace

TEST(FileSystem, AcrossFileSystems)
{
    TestFolder home;
    const std::string other = home.Native() + "/other";
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    bool failed = false;
    // The lambda runs only in the child. An ASSERT there returns from the lambda, and the failure
    // it recorded makes the child exit with 1.
    const std::string cannot = WithPrivateFileSystem(other, [&] {
        struct stat a {}, b {};
        ASSERT_EQ(stat(home.Native().c_str(), &a), 0);
        ASSERT_EQ(stat(other.c_str(), &b), 0);
        // Different st_dev values prove the tmpfs is a second file system, so the moves below
        // cross between file systems.
        ASSERT_NE(a.st_dev, b.st_dev) << "a second file system";
        String16 far = FromNativePath(other + "/photos");
        ASSERT_TRUE(CreateFolder(far));

        // Files and folders are copied, then the source goes; a refused move leaves both sides.
        ASSERT_TRUE(WriteText(JoinPath(far, u"a.jpg"), "pixels"));
        ASSERT_TRUE(SetLastWriteTime(JoinPath(far, u"a.jpg"), FileTimeFromUnix(1400000000)));
        // The move must copy the data and its write time, then remove the source.
        ASSERT_TRUE(MoveFile(JoinPath(far, u"a.jpg"), home.Path(u"a.jpg"), true));
        EXPECT_EQ(ReadText(home.Path(u"a.jpg")), "pixels");
        EXPECT_FALSE(PathExists(JoinPath(far, u"a.jpg")));
        FileInfo info;
        ASSERT_TRUE(GetFileInfo(home.Path(u"a.jpg"), info));
        EXPECT_EQ(info.lastWrite, FileTimeFromUnix(1400000000));

        ASSERT_TRUE(WriteText(JoinPath(far, u"b.jpg"), "b"));
        ASSERT_TRUE(WriteText(home.Path(u"b.jpg"), "kept"));
        // The target exists and overwriting is refused, so the move fails and both files keep
        // their text.
        EXPECT_FALSE(MoveFile(JoinPath(far, u"b.jpg"), home.Path(u"b.jpg"), true));
        EXPECT_EQ(ReadText(home.Path(u"b.jpg")), "kept");
        EXPECT_EQ(ReadText(JoinPath(far, u"b.jpg")), "b");

        ASSERT_TRUE(CreateFolders(JoinPath(far, u"album/sub")));
        ASSERT_TRUE(WriteText(JoinPath(far, u"album/sub/c.jpg"), "c"));
        // A relative link inside the album, moved along with the folder tree.
        ASSERT_EQ(symlink("sub/c.jpg", (other + "/photos/album/link").c_str()), 0);
        ASSERT_TRUE(MoveFile(JoinPath(far, u"album"), home.Path(u"album"), true));
        EXPECT_EQ(ReadText(home.Path(u"album/sub/c.jpg")), "c");
        EXPECT_EQ(ReadText(home.Path(u"album/link")), "c") << "the link came along as a link";
        EXPECT_FALSE(PathExists(JoinPath(far, u"album")));

        // The trash at the top of the other file system is used, with a path relative to its top.
        ScopedEnv env;
        env.Set("XDG_DATA_HOME", home.Native() + "/data");
        // The trash on the other file system is .Trash- followed by the uid as seen in the child,
        // at that file system's top.
        const std::string topTrash = other + "/.Trash-" + std::to_string(getuid());
        const String16 name = u"trash me";
        ASSERT_TRUE(WriteText(JoinPath(far, name), "t"));
        ASSERT_TRUE(MoveToTrash(JoinPath(far, name)));
        EXPECT_FALSE(PathExists(JoinPath(far, name)));
        EXPECT_FALSE(PathExists(home.Path(u"data/Trash/files/trash me"))) << "not the home's trash";
        String16 trashed = FromNativePath(topTrash) + u"/files/" + name;
        String16 infoFile = FromNativePath(topTrash) + u"/info/" + name + u".trashinfo";
        EXPECT_EQ(ReadText(trashed), "t");
        // The Path in that info file is relative to the top of the other file system, with the
        // space escaped.
        EXPECT_NE(ReadText(infoFile).find("\nPath=photos/trash%20me\n"), std::string::npos) << ReadText(infoFile);
        },
        failed);
    // A reason means the child could not set up and the body never ran, so the test is skipped
    // before its status is looked at.
    if (!cannot.empty())
        GTEST_SKIP() << "no file system of the test's own to move across (" << cannot << ")";
    EXPECT_FALSE(failed) << "see the child's failures above";
}
