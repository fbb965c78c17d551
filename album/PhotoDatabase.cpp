// The photo database buffer: hash, walks that check every record, find, append, load, save and
// compaction.
#include "album/PhotoDatabase.h"

#include "platform/File.h"
#include "platform/Path.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// The one database the album shares; every function below works on the instance it is called on,
// and the lock each takes is that instance's.
PhotoDatabase thePhotoDatabase;

bool IsValidPhotoRecord(const uint8_t* run, size_t used, size_t pos)
{
    // Checks the header fits before reading it; comparing against used - pos instead of adding to
    // pos keeps a huge offset from wrapping.
    if (!run || pos > used || used - pos < kPhotoRecordHeadSize)
        return false;
    const PhotoRecord* r = reinterpret_cast<const PhotoRecord*>(run + pos);
    if (r->Marker() != kPhotoRecordMarker)
        return false;
    const size_t size = r->Size();
    const size_t pathBytes = r->PathBytes();
    const size_t tagBytes = r->TagBytes();
    // Path and tag texts are UTF-16, so an odd byte count cannot be a real record.
    if ((pathBytes | tagBytes) & 1)
        return false;
    // The size field must agree exactly with the header plus both texts; a record that claims more
    // or less is treated as damage, and every walk stops there.
    if (size != kPhotoRecordHeadSize + pathBytes + tagBytes)
        return false;
    return size <= used - pos;
}

// Returns the offset just past the last sound record counted from the start, which is the length
// of the usable run; a run damaged at its first record gives 0.
size_t ValidPhotoRunLength(const uint8_t* run, size_t used)
{
    size_t pos = 0;
    while (IsValidPhotoRecord(run, used, pos))
        pos += reinterpret_cast<const PhotoRecord*>(run + pos)->Size();
    return pos;
}

// Only ASCII a-z shift by 32 to A-Z; accented letters and every other character are copied
// unchanged.
platform::String16 UpperCasePhotoPath(platform::StringView16 path)
{
    platform::String16 out(path);
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - 32);
    return out;
}

PhotoPathHasher& PhotoPathHasher::Add(platform::StringView16 part)
{
    // Each character's multiplier cycles through these 13 primes by its position in the whole
    // path, not in the part, so hashing a folder and then a name gives the same value as hashing
    // the joined text.
    static const uint32_t kMultipliers[13] = { 2, 3, 5, 7, 11, 13, 17, 23, 29, 31, 37, 41, 43 };
    // Only the first 1024 characters of a path count.
    const size_t n = m_count >= 1024 ? 0 : std::min(part.size(), 1024 - m_count);
    for (size_t i = 0; i < n; ++i) {
        char16_t c = part[i];
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - 32);
        // Worked example for the single path "a": c becomes 65, the sum gets 65 << 22 = 272629760,
        // p = 65 * 2 = 130 adds 130 << 8 = 33280, the xor becomes 130, and Value() returns
        // 272663170.
        m_sum += uint32_t(c) << 22;
        const uint32_t p = uint32_t(c) * kMultipliers[(m_count + i) % 13];
        m_sum += p << 8;
        m_xor = uint8_t(m_xor ^ (p & 0xFF));
    }
    // m_count carries on across calls, which is what keeps the position of the next part right and
    // lets Value() return 0 only when nothing was added.
    m_count += n;
    return *this;
}

uint32_t HashPhotoPath(platform::StringView16 path)
{
    return PhotoPathHasher().Add(path).Value();
}

int SplitTags(platform::StringView16 text, TagSlot (&slots)[kMaxTagSlots])
{
    int count = 0;
    size_t i = 0;
    // Stops after 16 stored keywords; the rest of the text is ignored.
    while (i < text.size() && count < kMaxTagSlots) {
        while (i < text.size() && text[i] == u' ')
            ++i;
        if (i >= text.size())
            break;
        size_t end = i;
        while (end < text.size() && text[end] != u' ')
            ++end;
        // A word longer than 33 characters keeps its first 33; i still moves to the word's end, so
        // the cut-off tail is not read as a word of its own.
        const size_t len = (end - i) < 33 ? (end - i) : 33;
        platform::StringView16 word = text.substr(i, len);
        bool duplicate = false;
        for (int k = 0; k < count && !duplicate; ++k)
            duplicate = platform::EqualsNoCase(slots[k].text, word);
        if (!duplicate) {
            // Zeroing the whole slot leaves the terminator after the copied characters, since at
            // most 33 of the 34 are written.
            std::memset(slots[count].text, 0, sizeof(slots[count].text));
            for (size_t j = 0; j < word.size(); ++j)
                slots[count].text[j] = word[j];
            ++count;
        }
        i = end;
    }
    return count;
}

PhotoDatabase::~PhotoDatabase()
{
    std::free(m_buffer);
}

bool PhotoDatabase::Allocate(size_t capacity)
{
    // Asks for at least one byte so a zero capacity still gives a non-null buffer; the old buffer
    // is freed only after the new one is had, so a failure leaves the database as it was.
    uint8_t* b = static_cast<uint8_t*>(std::malloc(capacity ? capacity : 1));
    if (!b)
        return false;
    std::free(m_buffer);
    m_buffer = b;
    m_capacity = capacity;
    m_used = 0;
    DropIndex();
    return true;
}

void PhotoDatabase::BuildIndex()
{
    m_index.clear();
    size_t pos = 0;
    // Indexes every sound record from the start and stops at the first damaged one; m_indexedEnd
    // records where it stopped, which NoteAppended uses to decide whether a new record can join
    // the index.
    while (m_buffer && IsValidPhotoRecord(m_buffer, m_used, pos)) {
        const PhotoRecord* r = reinterpret_cast<const PhotoRecord*>(m_buffer + pos);
        m_index.emplace(r->PathHash(), pos);
        pos += r->Size();
    }
    m_indexedEnd = pos;
    m_indexValid = true;
}

void PhotoDatabase::FreePhotoDatabase()
{
    platform::ScopedLock hold(lock);
    std::free(m_buffer);
    m_buffer = nullptr;
    m_capacity = 0;
    m_used = 0;
    DropIndex();
}

size_t PhotoDatabase::Used() const
{
    platform::ScopedLock hold(lock);
    return m_used;
}

platform::String16 PhotoDatabase::Path() const
{
    platform::ScopedLock hold(lock);
    return m_path;
}

int PhotoDatabase::LoadPhotoDatabase(platform::StringView16 dataFolder)
{
    // The path is stored before the load so a later save writes back to the same file even when
    // this load finds nothing.
    const platform::String16 path = platform::JoinPath(dataFolder, u"PhotoScan.db");
    {
        platform::ScopedLock hold(lock);
        m_path = path;
    }
    FreePhotoDatabase();

    platform::File file;
    if (file.Open(path, platform::FileMode::Read)) {
        const int64_t length = file.Size();
        uint8_t version = 0;
        if (length >= 1 && file.ReadExact(&version, 1) && version == kPhotoDatabaseVersion &&
            uint64_t(length) - 1 < uint64_t(SIZE_MAX) - kPhotoDatabaseGrowth) {
            platform::ScopedLock hold(lock);
            const size_t rest = size_t(length - 1);
            if (Allocate(rest + kPhotoDatabaseGrowth)) {
                size_t got = 0;
                // Reads in a loop because Read may return fewer bytes than asked; a short or
                // failed read leaves got smaller, and the cut below drops the incomplete tail.
                while (got < rest) {
                    const int64_t n = file.Read(m_buffer + got, rest - got);
                    if (n <= 0)
                        break;
                    got += size_t(n);
                }
                // Whatever follows the first damaged record is dropped: no walk may step
                // through it, and the next save writes only the sound part.
                m_used = ValidPhotoRunLength(m_buffer, got);
                DropIndex();
                return 1;
            }
        }
    }
    platform::ScopedLock hold(lock);
    // Reached when the file is missing, empty, of another version or cannot be held in memory: the
    // database starts empty with a small buffer.
    return Allocate(kPhotoDatabaseEmptyCapacity) ? 1 : 0;
}

std::vector<uint8_t> PhotoDatabase::FileBytes() const
{
    platform::ScopedLock hold(lock);
    std::vector<uint8_t> bytes;
    if (!m_buffer || m_used == 0)
        return bytes;
    // Reserves the version byte plus the run so the two appends copy once.
    bytes.reserve(m_used + 1);
    bytes.push_back(kPhotoDatabaseVersion);
    bytes.insert(bytes.end(), m_buffer, m_buffer + m_used);
    return bytes;
}

int PhotoDatabase::SavePhotoDatabase()
{
    std::vector<uint8_t> bytes;
    platform::String16 path;
    uint64_t copy = 0;
    {
        platform::ScopedLock hold(lock);
        if (!m_buffer || m_path.empty())
            return 0;
        bytes = FileBytes();
        path = m_path;
        // Each save numbers its snapshot under the lock; for example, if copy 6 is written first,
        // m_written becomes 6, and copy 5, waiting on the mutex, is then dropped.
        copy = ++m_copies;
    }
    // The write and its sync happen without the lock.
    std::lock_guard<std::mutex> writing(m_writeMutex);
    if (copy < m_written)
        return bytes.empty() ? 0 : 1; // a later copy is on disk already
    platform::AtomicFileWriter writer;
    if (!writer.Open(path))
        return 0;
    if (bytes.empty()) {
        // An empty file: the next load starts an empty database.
        if (writer.Commit())
            m_written = copy;
        // An empty run still replaces the file so a stale one is not reloaded, but it reports 0
        // because no record was written.
        return 0;
    }
    if (!writer.Write(bytes.data(), bytes.size()) || !writer.Commit())
        return 0;
    m_written = copy;
    return 1;
}

int PhotoDatabase::CompactPhotoDatabase()
{
    platform::ScopedLock hold(lock);
    if (!m_buffer || m_used == 0)
        return 1;
    // The copy loop trusts every size field, so a run with damage anywhere is refused and left
    // untouched.
    if (ValidPhotoRunLength(m_buffer, m_used) != m_used)
        return 0;
    // Same capacity as the old buffer; the kept records never take more than m_used bytes, so they
    // always fit.
    uint8_t* fresh = static_cast<uint8_t*>(std::malloc(m_capacity));
    if (!fresh)
        return 0;
    size_t pos = 0, out = 0;
    while (pos < m_used) {
        const PhotoRecord* r = reinterpret_cast<const PhotoRecord*>(m_buffer + pos);
        const size_t size = r->Size();
        if (r->Seen()) {
            std::memcpy(fresh + out, r, size);
            out += size;
        }
        pos += size;
    }
    std::free(m_buffer);
    m_buffer = fresh;
    m_used = out;
    DropIndex();
    return 1;
}

void PhotoDatabase::ClearSeenFlags()
{
    platform::ScopedLock hold(lock);
    size_t pos = 0;
    while (m_buffer && IsValidPhotoRecord(m_buffer, m_used, pos)) {
        PhotoRecord* r = reinterpret_cast<PhotoRecord*>(m_buffer + pos);
        r->SetSeen(false);
        pos += r->Size();
    }
}

PhotoRecord* PhotoDatabase::FindPhotoRecord(platform::StringView16 path)
{
    const uint32_t hash = HashPhotoPath(path);
    // Passes the whole path as the folder with an empty name, so one overload serves both; the
    // stored bytes must equal it exactly.
    return FindPhotoRecord(hash, path, {});
}

namespace {
// Whether the stored little-endian UTF-16 text equals text.
bool SameText(const uint8_t* stored, platform::StringView16 text)
{
    if constexpr (std::endian::native == std::endian::little)
        return text.empty() || std::memcmp(stored, text.data(), 2 * text.size()) == 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (char16_t(photorecord::Get<uint16_t>(stored + 2 * i)) != text[i])
            return false;
    return true;
}
} // namespace

PhotoRecord* PhotoDatabase::FindPhotoRecord(uint32_t hash, platform::StringView16 folder, platform::StringView16 name)
{
    platform::ScopedLock hold(lock);
    if (!m_buffer || m_used == 0)
        return nullptr;
    if (!m_indexValid)
        BuildIndex();
    const size_t bytes = 2 * (folder.size() + name.size());
    PhotoRecord* found = nullptr;
    // The buckets of an unordered multimap come back in no fixed order, so the loop keeps the
    // match with the lowest offset instead of the first one it meets.
    auto [first, last] = m_index.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        const size_t pos = it->second;
        // The first matching record in run order wins, as a walk would find it.
        if (found && pos > size_t(found->head - m_buffer))
            continue;
        // Offsets come from the index, but each is checked again against the run before its header
        // is read.
        if (!IsValidPhotoRecord(m_buffer, m_used, pos))
            continue;
        PhotoRecord* r = reinterpret_cast<PhotoRecord*>(m_buffer + pos);
        // PathBytes is two bytes per character, so a length mismatch rejects a candidate without
        // comparing text.
        if (r->PathHash() != hash || r->PathBytes() != bytes)
            continue;
        // The hash folds a-z, so names that differ only in case share a bucket; they are
        // different files and compare exactly.
        const uint8_t* stored = r->head + kPhotoRecordHeadSize;
        if (SameText(stored, folder) && SameText(stored + 2 * folder.size(), name))
            found = r;
    }
    return found;
}

size_t PhotoDatabase::RemovePhotoRecords(const std::vector<platform::String16>& paths)
{
    platform::ScopedLock hold(lock);
    size_t removed = 0;
    // The lock is re-entrant, so FindPhotoRecord can take it again; the inner loop repeats until
    // no record of the path is left, removing duplicates too.
    for (const platform::String16& path : paths)
        while (PhotoRecord* r = FindPhotoRecord(path)) {
            const size_t pos = size_t(r->head - m_buffer), size = r->Size();
            // Closes the gap by moving the tail down; for example, a 40-byte record at offset 100
            // in a 300-byte run moves 160 bytes from 140 to 100 and leaves 260 used.
            std::memmove(m_buffer + pos, m_buffer + pos + size, m_used - pos - size);
            m_used -= size;
            // Every offset after the removed record has moved, so the index must be rebuilt on the
            // next find.
            DropIndex();
            ++removed;
        }
    return removed;
}

void PhotoDatabase::NoteAppended(size_t pos, size_t size)
{
    // A record behind a damaged one is out of every walk's reach, so the index leaves it out.
    if (m_indexValid && m_indexedEnd == pos) {
        m_index.emplace(reinterpret_cast<const PhotoRecord*>(m_buffer + pos)->PathHash(), pos);
        m_indexedEnd = pos + size;
    }
    m_used = pos + size;
}

bool PhotoDatabase::AppendPhotoRecord(const PhotoRecord& record)
{
    const size_t size = record.Size();
    // The record must be whole in itself; checked against its own bytes.
    if (!IsValidPhotoRecord(record.head, size, 0))
        return false;
    platform::ScopedLock hold(lock);
    if (m_buffer && m_used + size <= m_capacity) {
        std::memcpy(m_buffer + m_used, &record, size);
        NoteAppended(m_used, size);
        return true;
    }
    // Doubles the current capacity, or starts at kPhotoDatabaseGrowth; for example, 1024 bytes
    // with 1000 used and a 100-byte record become 2048.
    size_t capacity = m_capacity ? m_capacity * 2 : kPhotoDatabaseGrowth;
    const size_t used = m_buffer ? m_used : 0;
    while (capacity < used + size) {
        // Gives up instead of doubling past 2^31 bytes, leaving the database unchanged.
        if (capacity > (size_t(1) << 31))
            return false;
        capacity *= 2;
    }
    uint8_t* fresh = static_cast<uint8_t*>(std::malloc(capacity));
    if (!fresh)
        return false;
    if (used)
        std::memcpy(fresh, m_buffer, used);
    std::free(m_buffer);
    m_buffer = fresh;
    m_capacity = capacity;
    m_used = used;
    // With no previous records any index is stale, so it is dropped before the first record goes
    // in.
    if (!used)
        DropIndex();
    std::memcpy(m_buffer + m_used, &record, size);
    NoteAppended(m_used, size);
    return true;
}

const PhotoRecord* PhotoDatabase::GetPhotoRecordTexts(const PhotoRecord* record, char16_t* path, char16_t* tags)
{
    if (path)
        path[0] = 0;
    if (tags)
        tags[0] = 0;
    platform::ScopedLock hold(lock);
    if (!record || !m_buffer)
        return nullptr;
    const uint8_t* p = record->head;
    // A pointer outside the run, or one not at the start of a sound record, is refused instead of
    // being read.
    if (p < m_buffer || p >= m_buffer + m_used)
        return nullptr;
    if (!IsValidPhotoRecord(m_buffer, m_used, size_t(p - m_buffer)))
        return nullptr;
    auto copy = [](char16_t* out, const uint8_t* from, size_t bytes) {
        // Each output must hold 1024 characters; it is zero-filled first, so the copied text is
        // always terminated when kPhotoTextMaxChars is below 1024.
        std::memset(out, 0, 1024 * sizeof(char16_t));
        size_t n = bytes / 2;
        if (n > kPhotoTextMaxChars)
            n = kPhotoTextMaxChars;
        for (size_t i = 0; i < n; ++i)
            out[i] = char16_t(photorecord::Get<uint16_t>(from + 2 * i));
    };
    if (path)
        copy(path, p + kPhotoRecordHeadSize, record->PathBytes());
    if (tags) {
        // Tags are cleared separately so a record without tags still gives a zero-filled output.
        std::memset(tags, 0, 1024 * sizeof(char16_t));
        if (record->TagBytes())
            copy(tags, p + kPhotoRecordHeadSize + record->PathBytes(), record->TagBytes());
    }
    return record;
}

bool PhotoDatabase::RaiseOpenCount(platform::StringView16 path)
{
    platform::ScopedLock hold(lock);
    PhotoRecord* r = FindPhotoRecord(path);
    if (!r)
        return false;
    // Raising only below 0x7FFFFFFF keeps the counter from climbing without end.
    if (r->OpenCount() < 0x7FFFFFFFu)
        r->SetOpenCount(r->OpenCount() + 2);
    return true;
}

size_t PhotoDatabase::RecordCount()
{
    size_t n = 0;
    // Counts only up to the first damaged record, as every walk does.
    ForEachRecord([&](PhotoRecord&) {
        ++n;
        return true;
    });
    return n;
}

bool PhotoDatabase::ReplaceRun(const uint8_t* bytes, size_t size, size_t capacity)
{
    platform::ScopedLock hold(lock);
    // The buffer is never smaller than the run it must hold.
    if (capacity < size)
        capacity = size;
    if (!Allocate(capacity))
        return false;
    if (size)
        std::memcpy(m_buffer, bytes, size);
    m_used = size;
    return true;
}
