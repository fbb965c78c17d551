// The reasons behind failed writes and reads, found by looking at the path and its folder.
#include "platform/FileProblem.h"

#include "platform/Path.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

namespace {

// Errors a failed write leaves that the folder no longer shows once the write gave up (the
// space it took is free again).
bool TellingWriteError(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EIO || error == ENAMETOOLONG;
}

// What the folder itself shows: 0 when it looks writable.
int FolderProblem(const std::string& folder)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY))
        return EROFS;
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return errno == EROFS ? EROFS : EACCES;
    return 0;
}

bool FolderFull(const std::string& folder)
{
    struct statvfs fs {};
    return ::statvfs(folder.c_str(), &fs) == 0 && fs.f_bavail == 0;
}

int Remaining(const std::string& folder, int reported)
{
    if (TellingWriteError(reported))
        return reported;
    return FolderFull(folder) ? ENOSPC : 0;
}

} // namespace

int WriteFailureReason(StringView16 path, int reported)
{
    const std::string native = ToNativePath(path);
    const size_t slash = native.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
    if (const int problem = FolderProblem(folder))
        return problem;
    struct stat st {};
    if (::lstat(native.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return EISDIR;
        // A file without any write bit is protected: the save never renames over it.
        if (S_ISREG(st.st_mode) && ((st.st_mode & 0222) == 0 || ::access(native.c_str(), W_OK) != 0))
            return EACCES;
    }
    return Remaining(folder, reported);
}

int FolderWriteFailureReason(StringView16 folder, int reported)
{
    const std::string native = ToNativePath(folder);
    if (const int problem = FolderProblem(native))
        return problem;
    return Remaining(native, reported);
}

int ReadFailureReason(StringView16 path)
{
    const std::string native = ToNativePath(path);
    const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st {};
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    return folder ? EISDIR : 0;
}

} // namespace platform
