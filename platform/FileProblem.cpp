// The reasons behind failed writes and reads, found by looking at the path and its folder.
#include "platform/FileProblem.h"

#include "platform/Path.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

namespace {

// Errors a failed write leaves that the folder no longer shows once the write gave up (the
// space it took is free again).
bool TellingWriteError(int error)
{
    // EBADMSG: the photo's own bytes are damaged, which no look at the path shows.
    return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EIO || error == ENAMETOOLONG
           || error == EBADMSG;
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

WriteProblem ExamineWriteFailure(StringView16 path, int reported)
{
    WriteProblem out;
    SaveTarget target;
    int error = 0;
    if (!FindSaveTarget(ToNativePath(path), target, error)) {
        out.error = error;
        out.link = target.stop;
        if (target.throughLink && target.stop == LinkStop::None)
            out.linkEnd = FromNativePath(target.path);
        return out;
    }
    out.kind = target.kind;
    if (target.throughLink)
        out.linkEnd = FromNativePath(target.path);
    const std::string& native = target.path;
    const std::string folder = NativeFolderOf(native);
    if ((out.error = FolderProblem(folder)) != 0)
        return out;
    if (target.kind == SaveTargetKind::Folder) {
        out.error = EISDIR;
        return out;
    }
    struct stat st {};
    if (target.kind == SaveTargetKind::Regular && ::stat(native.c_str(), &st) == 0) {
        // Marked unchangeable: not even root may replace it.
        int flags = 0;
        const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            out.immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0;
            ::close(fd);
        }
        if (out.immutable) {
            out.error = EPERM;
            return out;
        }
        // A file without any write bit is protected: the save never renames over it.
        if ((st.st_mode & 0222) == 0 || ::access(native.c_str(), W_OK) != 0) {
            out.error = EACCES;
            return out;
        }
    }
    out.error = Remaining(folder, reported);
    return out;
}

int WriteFailureReason(StringView16 path, int reported)
{
    return ExamineWriteFailure(path, reported).error;
}

int FolderWriteFailureReason(StringView16 folder, int reported)
{
    const std::string native = ToNativePath(folder);
    if (const int problem = FolderProblem(native))
        return problem;
    return Remaining(native, reported);
}

bool SaveWouldReplaceFile(StringView16 path)
{
    SaveTarget target;
    int error = 0;
    return !path.empty() && FindSaveTarget(ToNativePath(path), target, error) && target.kind == SaveTargetKind::Regular;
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
