// Files: an open file with 64-bit sizes and offsets, file facts (times, attributes), and
// whole-file replacement through a temporary file. Every failure is a return value; the
// reason is in LastError() (an errno value).
#pragma once

#include "platform/Text.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace platform {

// File times are 100-nanosecond intervals since 1601-01-01 UTC, the unit the program's
// records store.
using FileTime = int64_t;
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000; // 1970-01-01 as a FileTime
inline FileTime FileTimeFromUnix(int64_t seconds, int64_t nanoseconds = 0)
{
    return kFileTimeUnixEpoch + seconds * 10000000 + nanoseconds / 100;
}
// Whole seconds since 1970, rounded down.
inline int64_t FileTimeToUnixSeconds(FileTime t)
{
    int64_t d = t - kFileTimeUnixEpoch;
    return d >= 0 ? d / 10000000 : -((-d + 9999999) / 10000000);
}

enum class FileMode {
    Read,          // existing file, read only
    ReadWrite,     // existing file, read and write
    CreateAlways,  // write; created, or emptied when it exists
    CreateNew,     // write; fails when the file exists
    OpenAlways,    // read and write; created when missing, kept when it exists
};

enum class SeekFrom { Begin, Current, End };

class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Only regular files: folders, pipes, devices and sockets are refused (EISDIR or EINVAL),
    // and the open itself never waits (a pipe without a writer cannot hang the caller). This is
    // the one way the program opens a file it reads. New files get mode 0666 less the umask.
    bool Open(StringView16 path, FileMode mode);
    // The same with a path already in the file system's form (its own bytes), taken as is.
    bool OpenNative(const std::string& nativePath, FileMode mode);
    bool IsOpen() const { return m_fd >= 0; }
    // false when closing reported an error (data may not have reached the disk).
    bool Close();

    // Bytes read (0 at the end), or -1.
    int64_t Read(void* buffer, size_t size);
    // true only when exactly size bytes were read.
    bool ReadExact(void* buffer, size_t size);
    // true only when all bytes were written.
    bool Write(const void* data, size_t size);
    bool Seek(int64_t offset, SeekFrom from = SeekFrom::Begin);
    // The current position, or -1.
    int64_t Tell();
    // The file's size, or -1.
    int64_t Size();
    bool SetSize(int64_t size);
    // Pushes written data to the disk.
    bool Sync();

    // An advisory lock on the whole file (flock), taken without waiting: false when another open
    // of the file, in this process or another, holds a conflicting lock. Closing the file or the
    // end of the process releases it.
    bool TryLock(bool exclusive = true);
    bool Unlock();
    // Whether path still names this open file (same device and inode). A lock taken on a file
    // that was deleted or replaced meanwhile guards nothing.
    bool IsAt(StringView16 path);
    // Device and inode of the open file: which file it is, whatever name it has now.
    bool Identity(uint64_t& device, uint64_t& inode);
    // Creates a new file at path (mode 0600, never through a link, failing with EEXIST when the
    // name is taken) and holds it: an exclusive lock on this open, taken before the file is used
    // and checked to be on the file still at path. The private temporary folder's clean-up
    // removes what nobody holds, so its files are made this way. false on failure; EAGAIN when
    // another program's clean-up took the new file before the lock held (a retry takes another
    // name).
    bool CreateHeld(StringView16 path);

    int LastError() const { return m_error; }
    int Descriptor() const { return m_fd; }
    // For a library that opens files only by name (LibRaw, exiv2): a name of this open file
    // ("/proc/self/fd/N") that reaches exactly the file checked here, whatever the path names
    // meanwhile. Valid while the file stays open; empty when closed.
    std::string DescriptorPath() const;
    // Hands the descriptor over (the caller closes it); the object is closed afterwards.
    int Release();

private:
    friend class AtomicFileWriter; // adopts the descriptor of the file it created
    friend bool DeleteFileUnlessHeld(StringView16 path);
    bool Fail(int error);
    int m_fd = -1;
    int m_error = 0;
};

// Removes the regular file at path unless an open of it holds an advisory lock (a running
// program's temporary file). The check and the removal happen under this call's own lock, so a
// program that takes the lock first keeps its file, and one that locks it later finds it gone
// (File::CreateHeld). false when the file was kept: held, not a regular file (a folder, a link,
// a socket), not there, or not removable.
bool DeleteFileUnlessHeld(StringView16 path);

// Whole files. A file larger than maxBytes is refused before anything is allocated.
bool ReadWholeFile(StringView16 path, std::vector<uint8_t>& out, uint64_t maxBytes = UINT64_MAX);
bool ReadWholeFileNative(const std::string& nativePath, std::vector<uint8_t>& out, uint64_t maxBytes = UINT64_MAX);

// A C stream over a file opened by File::OpenNative, for the readers that work through stdio
// (the image codecs, the document stream). Read: "rb"; ReadWrite: "r+b"; CreateAlways: "wb".
// Null on failure, errno set.
std::FILE* OpenFileStream(const std::string& nativePath, FileMode mode);
// Replaces the file atomically (see AtomicFileWriter). On failure errno holds the writer's reason
// (0 when it had none).
bool WriteWholeFileAtomic(StringView16 path, std::span<const uint8_t> data);

// Makes the renames and new names in a folder (UTF-8 path) durable. false when it cannot be
// opened or synced.
bool SyncFolder(const std::string& nativeFolder);
// The folder part of a native path ("." for a bare name, "/" for a file at the root).
std::string NativeFolderOf(const std::string& nativePath);

// What a save finds at the path it is to replace. Saves write through symbolic links, so that a
// settings file kept in a repository of dotfiles stays a link: the new file goes where the last
// link of the chain points. Only a regular file is ever replaced; a link (or a path) that leads
// to a folder, a device, a pipe or a socket is refused. A dangling link is followed too: the new
// file is made where it points, as the shell's ">" and text editors do, and the link keeps
// working (replacing the link itself would silently cut it off from its repository).
enum class SaveTargetKind { Missing, Regular, Folder, Device, Pipe, Socket };
// Why links could not be followed: they lead round in a circle, through more links than the
// system follows (40), or past a link that another user put in a shared sticky folder.
enum class LinkStop { None, Loop, TooMany, Foreign };
struct SaveTarget {
    SaveTargetKind kind = SaveTargetKind::Missing;
    std::string path; // where the new file goes: the path itself, or the end of its links
    bool throughLink = false;
    LinkStop stop = LinkStop::None; // set when FindSaveTarget failed on a link
    // Whether a save may put a file there: a regular file or nothing.
    bool Replaceable() const { return kind == SaveTargetKind::Missing || kind == SaveTargetKind::Regular; }
    // The error a save reports for what stands there: EISDIR for a folder, EINVAL for a device,
    // pipe or socket, 0 when Replaceable.
    int RefusalError() const;
};
// Follows the links at nativePath (UTF-8). false, with the reason in error, when they cannot be
// followed: a loop or more than 40 links (ELOOP), or a link the system itself would not follow
// for this user (one in a sticky, world-writable folder such as /tmp that belongs to neither
// the user nor the folder's owner: EACCES). On such a failure out.stop says which, and out.path
// is the link where following stopped.
bool FindSaveTarget(const std::string& nativePath, SaveTarget& out, int& error);

// Whether a save may replace the file at nativePath (UTF-8), links followed (FindSaveTarget): a
// regular file that this process may write and that is not marked read-only (no write bit at
// all) — renaming over a protected photo would bypass its protection. A missing file passes
// unless mustExist; anything else fails.
bool MayReplaceFile(const std::string& nativePath, bool mustExist);

// Puts a finished file, written beside the target under a name of its own, in the target's
// place as AtomicFileWriter::Commit does: through links, onto a regular file that may be
// replaced (MayReplaceFile) or a free name, keeping the replaced file's permission bits. A link
// that leads to another file system gets a copy written there (AtomicFileWriter) and the
// finished file is removed. false with errno set when refused or failed; the finished file is
// then where it was.
bool PutFileInPlace(StringView16 finished, StringView16 target);

// Writes a new version of a file beside it, then puts it in place with one rename, so that
// readers see the old or the new file, never a half-written one. Until Commit succeeds the
// original is untouched; a writer that is dropped without Commit removes its temporary file.
// The new file keeps the permission bits of the file it replaces. Links are followed to the
// file they lead to (FindSaveTarget); a target that is not a regular file (a folder, a device,
// a pipe, a socket, or a link to one) is refused at Open with EISDIR or EINVAL, and again at
// Commit should one have taken its place meanwhile. A target marked read-only (see
// MayReplaceFile) is refused at Open with EACCES: the rename would bypass its protection.
class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    bool Open(StringView16 path);
    // The same with a path already in the file system's form (UTF-8, '/' only), taken as is.
    bool OpenNative(const std::string& nativePath);
    // A failed write spoils the whole file: Commit will fail.
    bool Write(const void* data, size_t size);
    // An advisory lock (File::TryLock, exclusive) on the new file before it is put in place, for
    // a file whose lock tells other programs it is in use: it is never at the target unlocked.
    bool LockNew();
    // Flushes, syncs and renames over the target; false (and the original untouched) on any
    // failure. Without replaceExisting it fails when the target exists, and never replaces it.
    // With keepOpen the new file stays open there (with its lock) instead of being closed.
    bool Commit(bool replaceExisting = true, File* keepOpen = nullptr);
    // Whether Commit also syncs the folder so the rename itself is on disk (the default). A
    // batch of files in one folder may leave it off and call SyncFolder once at its end: a
    // crash before that leaves each file whole, old or new, since its data is synced before
    // the rename.
    void SetFolderSync(bool sync) { m_folderSync = sync; }
    // Drops the new version.
    void Abandon();
    int LastError() const { return m_error; }
    // The new file's descriptor while open, to set its times or permissions before Commit.
    int Descriptor() const { return m_file.Descriptor(); }
    // The temporary file's native path while open (for tests and diagnostics).
    const std::string& TempPath() const { return m_tempPath; }

private:
    void Unjournal();
    File m_file;
    std::string m_target;
    std::string m_tempPath;
    std::string m_journalEntry;
    bool m_failed = false;
    bool m_folderSync = true;
    int m_error = 0;
};

// Saves killed in the middle leave their hidden temporary file (".<name>.<pid>-<n>.tmp") beside
// the target. With a journal folder set, every AtomicFileWriter notes its temporary file there
// (a symbolic link named "<pid>-<n>" to it) until it is committed or dropped, so that a later run
// can remove exactly the files that a killed one left, wherever it was saving. Empty: no journal
// (the default; tools and helpers keep none). Set once at start, before other threads write.
void SetSaveJournalFolder(StringView16 folder);
// Removes the temporary files noted in the journal by programs that are no longer running, when
// both the note and the file are older than runStart (seconds since 1970) and the file still has
// the exact name the note was made for; a file that does not match stays. The number removed.
size_t RemoveKilledSaveFiles(int64_t runStart);

} // namespace platform
