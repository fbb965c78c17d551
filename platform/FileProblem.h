// Why a file could not be written or read, as an errno value, for messages that name the reason
// ("the disk is full", "the disk is read-only") instead of a bare "could not be saved".
#pragma once

#include "platform/Text.h"

namespace platform {

// Why writing the file at `path` failed. What its folder shows now decides first, since it is
// sure: missing (ENOENT), a file where a folder should be (ENOTDIR), a read-only file system
// (EROFS), no permission to write in it (EACCES), a folder or a write-protected file at the path
// itself (EISDIR, EACCES). Then `reported`, the error the failed write itself left, when it is
// one the folder cannot show afterwards (ENOSPC, EDQUOT, EFBIG, EIO, ENAMETOOLONG); then a folder
// without a free block (ENOSPC). 0 when nothing explains it.
int WriteFailureReason(StringView16 path, int reported);
// The same for a folder the program writes its own files into (the temporary folder).
int FolderWriteFailureReason(StringView16 folder, int reported);
// Why the file at `path` cannot be read: 0 when it opens for reading, EISDIR for a folder, else
// the error of the open (ENOENT, EACCES, ELOOP, ...). Never waits on a pipe.
int ReadFailureReason(StringView16 path);

} // namespace platform
