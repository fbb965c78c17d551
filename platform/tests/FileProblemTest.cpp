// Why a write or a read failed, from the path and its folder: each case set up on disk.
#include "platform/FileProblem.h"

#include "ImageFileTestUtil.h"
#include "platform/Path.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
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

    // A folder closed to writing stops only a user without root's rights.
    fs::create_directories(folder / "closed");
    fs::permissions(folder / "closed", fs::perms::owner_read | fs::perms::owner_exec);
    if (geteuid() != 0) {
        EXPECT_EQ(platform::WriteFailureReason(U(folder / "closed/a.png"), 0), EACCES);
    }
    // A read-only file system, where this machine lets the test mount one.
    fs::create_directories(folder / "readonly");
    if (::mount("tmpfs", (folder / "readonly").c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0) {
        EXPECT_EQ(platform::WriteFailureReason(U(folder / "readonly/a.png"), EACCES), EROFS);
        EXPECT_EQ(platform::FolderWriteFailureReason(U(folder / "readonly"), 0), EROFS);
        ::umount2((folder / "readonly").c_str(), MNT_DETACH);
    }
    fs::permissions(folder / "closed", fs::perms::owner_all);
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
    if (geteuid() != 0) {
        std::ofstream(folder / "locked.jpg") << "x";
        fs::permissions(folder / "locked.jpg", fs::perms::none);
        EXPECT_EQ(platform::ReadFailureReason(U(folder / "locked.jpg")), EACCES);
    }
}
