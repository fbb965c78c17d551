// Why a write or a read failed, from the path and its folder: each case set up on disk.
#include "platform/FileProblem.h"

#include "ImageFileTestUtil.h"
#include "Unprivileged.h"
#include "platform/Path.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testutil::TempFolder;

namespace {

platform::String16 U(const std::string& s)
{
    return platform::FromNativePath(s);
}

} // namespace

TEST(FileProblem, AFailedWriteIsExplainedByItsFolderFirstThenByTheErrorItLeft)
{
    TempFolder folder;
    fs::create_directories(folder / "sub");
    std::ofstream(folder / "plain") << "x";
    std::ofstream(folder / "protected.png") << "x";
    fs::permissions(folder / "protected.png", fs::perms::owner_read | fs::perms::group_read);
    struct Case {
        const char* what;
        std::string path;
        int reported;
        int reason;
    };
    const Case cases[] = {
        {"a missing folder", folder / "nowhere/a.png", 0, ENOENT},
        {"a file where the folder should be", folder / "plain/a.png", 0, ENOTDIR},
        {"a folder at the path", folder / "sub", 0, EISDIR},
        {"a write-protected file (even root's write would bypass it)", folder / "protected.png", 0, EACCES},
        {"a full disk, as the write said", folder / "a.png", ENOSPC, ENOSPC},
        {"a quota, as the write said", folder / "a.png", EDQUOT, EDQUOT},
        {"an error the folder shows to be stale", folder / "a.png", ENOENT, 0},
        {"nothing to tell", folder / "a.png", 0, 0},
        {"the folder's own word over the write's", folder / "nowhere/a.png", ENOSPC, ENOENT},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::WriteFailureReason(U(c.path), c.reported), c.reason) << c.what;

    EXPECT_EQ(platform::FolderWriteFailureReason(U(folder / "nowhere"), 0), ENOENT);
    EXPECT_EQ(platform::FolderWriteFailureReason(U(folder.path()), EFBIG), EFBIG);
    EXPECT_EQ(platform::FolderWriteFailureReason(U(folder.path()), EBADF), 0);

    // A folder closed to writing stops a user without root's rights (root's write passes it).
    const std::string mine = folder / "mine";
    fs::create_directories(mine);
    fs::permissions(folder.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    bool failed = false;
    const std::string cannot = testutil::RunUnprivileged(mine, [&] {
        fs::create_directories(mine + "/closed");
        fs::permissions(mine + "/closed", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(platform::WriteFailureReason(U(mine + "/closed/a.png"), 0), EACCES);
        EXPECT_EQ(platform::FolderWriteFailureReason(U(mine + "/closed"), 0), EACCES);
        fs::permissions(mine + "/closed", fs::perms::owner_all);
    }, failed);
    EXPECT_FALSE(failed) << "see the child's failures above";
    if (!cannot.empty())
        GTEST_SKIP() << "the closed folder is left out: " << cannot;
    // A read-only file system, where this machine lets the test mount one.
    fs::create_directories(folder / "readonly");
    if (::mount("tmpfs", (folder / "readonly").c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0) {
        EXPECT_EQ(platform::WriteFailureReason(U(folder / "readonly/a.png"), EACCES), EROFS);
        EXPECT_EQ(platform::FolderWriteFailureReason(U(folder / "readonly"), 0), EROFS);
        ::umount2((folder / "readonly").c_str(), MNT_DETACH);
    }
}

TEST(FileProblem, AFailedReadIsTheOpensOwnErrorAndAFolderIsCalledOne)
{
    TempFolder folder;
    std::ofstream(folder / "photo.jpg") << "x";
    fs::create_directories(folder / "trip");
    fs::create_symlink("loop.jpg", folder / "loop.jpg");
    struct Case {
        const char* what;
        std::string path;
        int reason;
    };
    const Case cases[] = {
        {"a readable file", folder / "photo.jpg", 0},
        {"a missing file", folder / "gone.jpg", ENOENT},
        {"a folder", folder / "trip", EISDIR},
        {"a link to itself", folder / "loop.jpg", ELOOP},
        {"below a file", folder / "photo.jpg/a.jpg", ENOTDIR},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::ReadFailureReason(U(c.path)), c.reason) << c.what;
    // A file closed to reading stops a user without root's rights.
    const std::string mine = folder / "mine";
    fs::create_directories(mine);
    fs::permissions(folder.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    bool failed = false;
    const std::string cannot = testutil::RunUnprivileged(mine, [&] {
        std::ofstream(mine + "/locked.jpg") << "x";
        fs::permissions(mine + "/locked.jpg", fs::perms::none);
        EXPECT_EQ(platform::ReadFailureReason(U(mine + "/locked.jpg")), EACCES);
    }, failed);
    EXPECT_FALSE(failed) << "see the child's failures above";
    if (!cannot.empty())
        GTEST_SKIP() << "the locked file is left out: " << cannot;
}

namespace {

// Sets or clears the file system's immutable flag (chattr +i); false where it cannot be had
// (not root, or a file system without it).
bool SetImmutable(const std::string& path, bool on)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// A save follows links as the system does; the reason of a failed one is found where they lead
// (a dangling link into a folder that is not there), or is the link that cannot be followed: a
// circle, a chain longer than the system's 40, another user's link in a shared sticky folder.
TEST(FileProblem, ASaveThroughLinksIsExplainedWhereTheLinksLeadOrWhereTheyStop)
{
    TempFolder folder;
    const std::string f = folder.path();
    fs::create_directories(f + "/trip");
    std::ofstream(f + "/end.jpg") << "x";
    std::ofstream(f + "/protected.jpg") << "x";
    fs::permissions(f + "/protected.jpg", fs::perms::owner_read);
    fs::create_symlink(f + "/gone/out.jpg", f + "/dangling.jpg");
    fs::create_symlink("b.jpg", f + "/a.jpg");
    fs::create_symlink("a.jpg", f + "/b.jpg");
    fs::create_symlink("trip", f + "/to-folder");
    fs::create_symlink(f + "/protected.jpg", f + "/to-protected.jpg");
    // Chains of 40 and 41 links to end.jpg: the system follows the first, not the second.
    for (int n : {40, 41}) {
        const std::string name = "chain" + std::to_string(n) + "-";
        for (int i = 1; i <= n; ++i)
            fs::create_symlink(i == n ? std::string("end.jpg") : name + std::to_string(i + 1), f + "/" + name + std::to_string(i));
    }
    struct Case {
        const char* what;
        std::string path;
        int reported;
        int error;
        platform::LinkStop stop;
        std::string end; // where the links lead, "" when none or not followed
    };
    using platform::LinkStop;
    const Case cases[] = {
        {"a dangling link into a missing folder", f + "/dangling.jpg", ENOENT, ENOENT, LinkStop::None, f + "/gone/out.jpg"},
        {"two links that lead to each other", f + "/a.jpg", ELOOP, ELOOP, LinkStop::Loop, ""},
        {"41 links", f + "/chain41-1", ELOOP, ELOOP, LinkStop::TooMany, ""},
        {"40 links, followed to a file that may be written", f + "/chain40-1", 0, 0, LinkStop::None, f + "/end.jpg"},
        {"40 links and a full disk, as the write said", f + "/chain40-1", ENOSPC, ENOSPC, LinkStop::None, f + "/end.jpg"},
        {"a link to a folder", f + "/to-folder", 0, EISDIR, LinkStop::None, f + "/trip"},
        {"a link to a write-protected file", f + "/to-protected.jpg", 0, EACCES, LinkStop::None, f + "/protected.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const platform::WriteProblem p = platform::ExamineWriteFailure(U(c.path), c.reported);
        EXPECT_EQ(p.error, c.error);
        EXPECT_EQ(int(p.link), int(c.stop));
        EXPECT_EQ(platform::ToNativePath(p.linkEnd), c.end);
        EXPECT_EQ(platform::WriteFailureReason(U(c.path), c.reported), c.error);
    }

    // Another user's link in a folder everyone may write to, with the sticky bit (as /tmp):
    // the system would not follow it for us, and neither does a save. Root alone can make one.
    fs::create_directories(f + "/shared");
    fs::permissions(f + "/shared", fs::perms::all | fs::perms::sticky_bit);
    fs::create_symlink(f + "/end.jpg", f + "/shared/planted.jpg");
    if (::lchown((f + "/shared/planted.jpg").c_str(), 4321, 4321) == 0) {
        const platform::WriteProblem p = platform::ExamineWriteFailure(U(f + "/shared/planted.jpg"), EACCES);
        EXPECT_EQ(p.error, EACCES);
        EXPECT_EQ(int(p.link), int(LinkStop::Foreign));
    } else {
        std::printf("not root: the planted link is left out\n");
    }

    // A file marked immutable, and a link to it: named as such, whoever runs the save.
    fs::create_symlink(f + "/end.jpg", f + "/to-end.jpg");
    if (SetImmutable(f + "/end.jpg", true)) {
        for (const std::string& path : {f + "/end.jpg", f + "/to-end.jpg"}) {
            const platform::WriteProblem p = platform::ExamineWriteFailure(U(path), EPERM);
            EXPECT_EQ(p.error, EPERM) << path;
            EXPECT_TRUE(p.immutable) << path;
        }
        SetImmutable(f + "/end.jpg", false);
    } else {
        std::printf("no immutable flag here (not root, or not on this file system): left out\n");
    }
}
