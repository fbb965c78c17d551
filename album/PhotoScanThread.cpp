// The scan thread's walk over the scan folders.
#include "album/PhotoScanThread.h"

#include "imaging/ImageCodec/ImageType.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"

#include <cstring>
#include <memory>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CPhotoScanThread thePhotoScanThread;

namespace {
// Deeper trees than this are not real photo folders but a mistake (or a mount loop).
constexpr int kMaxScanDepth = 64;

} // namespace

CPhotoScanThread::~CPhotoScanThread()
{
    Stop();
}

bool CPhotoScanThread::Start()
{
    if (IsRunning())
        return false;
    m_stop.store(false, std::memory_order_release);
    return Thread::Start();
}

bool CPhotoScanThread::Stop(uint32_t timeoutMs)
{
    m_stop.store(true, std::memory_order_release);
    return Join(timeoutMs);
}

int CPhotoScanThread::BuildRecord(platform::StringView16 path, PhotoRecordBuffer& out)
{
    if (!BuildPhotoRecord(path, out))
        return 0;
    builtCount.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

int CPhotoScanThread::Run()
{
    platform::SetCurrentThreadPriority(platform::ThreadPriority::Idle);
    if (!m_database.LoadPhotoDatabase(dataFolder)) {
        m_database.FreePhotoDatabase();
        state = kNotRun;
        if (target)
            target->Post(MSG_SCAN_STATE, kScanStateNoDatabase, 0);
        return 1;
    }
    ScanFolders();
    // A scan cut short leaves the state at "scanning", so nobody saves a half-seen database.
    if (!StopRequested()) {
        state = kDone;
        if (target)
            target->Post(MSG_SCAN_STATE, kScanStateDone, 0);
    }
    return 1;
}

void CPhotoScanThread::ScanFolders()
{
    state = kScanning;
    builtCount = 0;
    const std::vector<platform::String16> folders = scanFolders ? scanFolders() : std::vector<platform::String16>{};
    if (folders.empty())
        return;
    const size_t usedBefore = m_database.Used();
    m_database.ClearSeenFlags();
    for (const platform::String16& folder : folders) {
        m_depth = 0;
        ScanFolder(platform::WithTrailingSeparator(folder));
        if (StopRequested())
            return;
    }
    m_database.CompactPhotoDatabase();
    // Nothing built, nothing dropped: the run is the loaded file's byte for byte (a saved run
    // holds only seen records), so an unchanged rescan costs no write. Open counts raised
    // meanwhile are saved by the main window at shutdown, as always.
    if (builtCount.load() == 0 && usedBefore > 0 && m_database.Used() == usedBefore)
        return;
    m_database.SavePhotoDatabase();
}

void CPhotoScanThread::ScanFolder(const platform::String16& folder)
{
    if (StopRequested() || m_depth > kMaxScanDepth)
        return;
    // A chosen scan folder may itself be a link; only the links met inside are not followed.
    const std::string native = platform::ToNativePath(folder);
    const int fd = native.empty() ? -1 : ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    m_folder = folder;
    ScanOpenFolder(fd, PhotoPathHasher().Add(m_folder));
}

namespace {
// The name as the program spells paths (FromNativePath), into a reused string.
void NameToUtf16(std::string_view name, platform::String16& out)
{
    out.clear();
    for (const char c : name) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            out = platform::FromNativePath(name);
            return;
        }
        out.push_back(char16_t(c));
    }
}
} // namespace

CPhotoScanThread::FolderEntries& CPhotoScanThread::EntriesAt(int depth)
{
    while (m_levels.size() <= size_t(depth))
        m_levels.push_back(std::make_unique<FolderEntries>());
    FolderEntries& level = *m_levels[size_t(depth)];
    level.entries.clear();
    level.names.clear();
    return level;
}

void CPhotoScanThread::ScanOpenFolder(int fd, const PhotoPathHasher& folderHash)
{
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    // Each depth keeps its lists from folder to folder: an unchanged walk allocates nothing.
    FolderEntries& level = EntriesAt(m_depth);
    const size_t folderChars = m_folder.size();
    // First the listing and the file system's facts, without the database lock (a cold disk
    // may take a while for each).
    while (!StopRequested()) {
        const dirent* e = ::readdir(dir);
        if (!e)
            break;
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        NameToUtf16(name, m_name);
        // The kind: from the listing where it says, else from the entry itself; a link counts
        // as what it points to, but a linked folder is not followed (it may loop back or leave
        // the chosen tree).
        unsigned char type = e->d_type;
        struct stat st;
        bool statted = false;
        if (type == DT_UNKNOWN) {
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // gone since the listing
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
            statted = type == DT_DIR || type == DT_REG;
        }
        Entry entry{ uint32_t(level.names.size()), uint32_t(m_name.size()), 0, Entry::kFolder };
        if (type == DT_DIR) {
            // Paths too long for a record are skipped, never cut; a folder needs room for its
            // separator as well.
            if (name[0] == '.' || folderChars + m_name.size() + 1 > kPhotoTextMaxChars)
                continue;
        } else {
            if (type != DT_REG && type != DT_LNK)
                continue;
            if (folderChars + m_name.size() > kPhotoTextMaxChars ||
                ImageTypeFromExtension(m_name.c_str()) == kImageTypeOther)
                continue;
            // The one call per photo: its time of last write (a link's target's).
            if (!statted && ::fstatat(fd, name, &st, 0) != 0)
                continue;
            if (!S_ISREG(st.st_mode))
                continue; // a linked folder, a dangling link, a pipe
            entry.kind = Entry::kChanged;
            entry.lastWriteLow = uint32_t(uint64_t(platform::FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)));
        }
        level.names.append(m_name);
        level.entries.push_back(entry);
    }
    auto nameOf = [&](const Entry& entry) {
        return platform::StringView16(level.names).substr(entry.nameStart, entry.nameChars);
    };
    // Then the folder's photos against the database under one hold of the lock.
    if (!StopRequested()) {
        platform::ScopedLock hold(m_database.lock);
        for (Entry& entry : level.entries) {
            if (entry.kind != Entry::kChanged)
                continue;
            const platform::StringView16 name = nameOf(entry);
            const uint32_t hash = PhotoPathHasher(folderHash).Add(name).Value();
            // A dated record from before the time of day was kept is built once more.
            if (PhotoRecord* old = m_database.FindPhotoRecord(hash, m_folder, name);
                old && old->LastWriteLow() == entry.lastWriteLow && (old->Year() == 0 || old->MinuteOfDay() >= 0)) {
                old->SetSeen(true);
                entry.kind = Entry::kUnchanged;
            }
        }
    }
    // Last, in the listing's order, the changed photos are built and the folders walked.
    for (const Entry& entry : level.entries) {
        if (StopRequested())
            break;
        if (entry.kind == Entry::kChanged) {
            ScanFile(m_folder + platform::String16(nameOf(entry)), entry.lastWriteLow);
        } else if (entry.kind == Entry::kFolder && m_depth < kMaxScanDepth) {
            const std::string native = platform::ToNativePath(nameOf(entry));
            const int sub = ::openat(fd, native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0)
                continue;
            PhotoPathHasher hash = folderHash;
            hash.Add(nameOf(entry)).Add(u"/");
            m_folder.append(nameOf(entry)).push_back(u'/');
            ++m_depth;
            ScanOpenFolder(sub, hash);
            --m_depth;
            m_folder.resize(folderChars);
        }
    }
    ::closedir(dir);
}

void CPhotoScanThread::ScanFile(const platform::String16& fullPath, uint32_t low)
{
    PhotoRecordBuffer fresh;
    if (!BuildRecord(fullPath, fresh))
        return;
    PhotoRecord& record = fresh.Record();
    record.SetLastWriteLow(low);
    record.SetSeen(true);
    // Looked up again: the file was read without the lock, and the buffer may have moved.
    platform::ScopedLock hold(m_database.lock);
    PhotoRecord* old = m_database.FindPhotoRecord(fullPath);
    // The photo was edited, not replaced: its open counter carries over.
    if (old)
        record.SetOpenCount(old->OpenCount());
    if (old && old->TagBytes() == record.TagBytes() && old->PathBytes() == record.PathBytes()) {
        std::memcpy(old, &record, record.Size());
    } else {
        m_database.AppendPhotoRecord(record);
    }
}
