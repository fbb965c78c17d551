// Why a file could not be written or read, as an errno value, for messages that name the reason
// ("the disk is full", "the disk is read-only") instead of a bare "could not be saved".
#pragma once

#include "platform/File.h"
#include "platform/Text.h"

namespace platform {

// What stands in the way of writing a file, for a message that says it: the reason as an errno
// value, the link that could not be followed, where the path's links lead.
struct WriteProblem {
    int error = 0;                 // 0: nothing explains the failure
    LinkStop link = LinkStop::None; // the links themselves could not be followed (error ELOOP or EACCES)
    String16 linkEnd;              // the end of the path's links when it is a link (else empty)
    bool immutable = false;        // the file is marked immutable (chattr +i): error is EPERM
    SaveTargetKind kind = SaveTargetKind::Missing; // what stands at the end of the links
};
// The whole picture behind WriteFailureReason: the links at `path` are followed as a save follows
// them, and the folder and file at their end are looked at.
WriteProblem ExamineWriteFailure(StringView16 path, int reported);

// Why writing the file at `path` failed. Links are followed as a save follows them: one that
// cannot be (a loop or too long a chain: ELOOP; another user's link in a shared folder: EACCES)
// is the reason. Then what the folder at the end of the links shows now decides, since it is
// sure: missing (ENOENT), a file where a folder should be (ENOTDIR), a read-only file system
// (EROFS), no permission to write in it (EACCES), a folder or a write-protected file at the end
// itself (EISDIR, EACCES; EPERM for an immutable one). Then `reported`, the error the failed
// write itself left, when it is one the folder cannot show afterwards (ENOSPC, EDQUOT, EFBIG, EIO,
// ENAMETOOLONG); then a folder without a free block (ENOSPC). 0 when nothing explains it.
int WriteFailureReason(StringView16 path, int reported);
// The same for a folder the program writes its own files into (the temporary folder).
int FolderWriteFailureReason(StringView16 folder, int reported);
// Whether a save to `path` would replace a file that is there: its links (FindSaveTarget) lead to
// a regular file. A dangling link, a loop or a chain longer than the system follows, a folder, a
// device, a pipe or a socket hold no file to replace; a save there makes a new file or is refused
// with its own reason, so the "replace it?" question is not asked for them.
bool SaveWouldReplaceFile(StringView16 path);
// Why the file at `path` cannot be read: 0 when it opens for reading, EISDIR for a folder, else
// the error of the open (ENOENT, EACCES, ELOOP, ...). Never waits on a pipe.
int ReadFailureReason(StringView16 path);

} // namespace platform
