// Reading and writing preset files.
#include "batch/PresetList.h"

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Path.h"

#include <algorithm>
#include <cstring>

bool PresetList::ReadPresetFile(const platform::String16& path, size_t recordSize, std::vector<uint8_t>& out)
{
    platform::File file;
    if (!file.Open(path, platform::FileMode::Read))
        return false;
    // The 2-byte size field is read in a loop because Read may return fewer bytes than asked; an
    // end of file stops it early.
    uint8_t head[2] = {};
    size_t have = 0;
    while (have < 2) {
        const int64_t n = file.Read(head + have, 2 - have);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        have += size_t(n);
    }
    // A file shorter than 2 bytes is handed back as is; ParsePresetFile reads a one-byte file as
    // its size field alone.
    out.assign(head, head + have);
    if (have < 2)
        return true;
    // A size field of 0, or one larger than the list's, leaves nothing to read.
    const size_t r = size_t(head[0]) | size_t(head[1]) << 8;
    if (r == 0 || r > recordSize)
        return true;
    // Example: recordSize 72 and a file record size of 72: MaxPresetRecords gives 1024, so at most
    // 73728 bytes are read, fewer when the file is shorter.
    size_t wanted = MaxPresetRecords(recordSize) * r;
    if (const int64_t size = file.Size(); size >= 2)
        wanted = std::min<uint64_t>(wanted, uint64_t(size) - 2); // the size is a hint only
    out.resize(2 + wanted);
    size_t got = 0;
    while (got < wanted) {
        const int64_t k = file.Read(out.data() + 2 + got, wanted - got);
        if (k < 0)
            return false;
        if (k == 0)
            break;
        got += size_t(k);
    }
    // out is cut back to what was actually read, so a file that shrank leaves no zero tail.
    out.resize(2 + got);
    return true;
}

size_t PresetList::MaxPresetRecords(size_t recordSize)
{
    // Example: 2432-byte records give min(1024, 4194304 / 2432 = 1724) = 1024; 8192-byte records
    // give 512.
    return recordSize == 0 ? 0 : std::min(kMaxPresetRecords, kMaxPresetListBytes / recordSize);
}

PresetList::PresetList(const PresetFileKind& kind)
    : programFolder(platform::ProgramFolder()), m_fileName(kind.fileName), m_recordSize(kind.recordSize)
{
}

bool PresetList::BuildPath()
{
    // Once built, the path is kept and later calls return at once.
    if (!m_folderPath.empty())
        return true;
    const platform::String16 config = platform::UserConfigFolder();
    if (config.empty())
        return false;
    // Made when a list is first saved: reading leaves no empty folder behind.
    const platform::String16 folder = platform::JoinPath(config, kPresetFolderName);
    m_folderPath = folder;
    m_filePath = platform::JoinPath(folder, m_fileName);
    return true;
}

bool PresetList::ParsePresetFile(std::span<const uint8_t> file, size_t recordSize, std::vector<uint8_t>& records)
{
    records.clear();
    if (file.empty())
        return true;
    // A one-byte file gives a size of just that byte.
    size_t r = file[0];
    if (file.size() >= 2)
        r |= size_t(file[1]) << 8;
    if (r > recordSize)
        return false;
    if (r == 0)
        return true;
    // Trailing bytes short of a whole record are dropped. Example: recordSize 80, r = 72, 152
    // bytes: (152 - 2) / 72 = 2 records, each padded with 8 zero bytes.
    const size_t count = std::min((file.size() - std::min<size_t>(file.size(), 2)) / r, MaxPresetRecords(recordSize));
    records.assign(count * recordSize, 0);
    for (size_t i = 0; i < count; ++i)
        std::memcpy(records.data() + i * recordSize, file.data() + 2 + i * r, r);
    return true;
}

bool PresetList::Load()
{
    if (!BuildPath())
        return false;
    std::vector<uint8_t> file;
    if (!ReadPresetFile(m_filePath, m_recordSize, file)) {
        // The program folder's file stands in until the user saves a list of their own; with
        // neither, the list stays as it is.
        if (programFolder.empty() || !ReadPresetFile(platform::JoinPath(programFolder, m_fileName), m_recordSize, file))
            return true;
    }
    std::vector<uint8_t> records;
    if (!ParsePresetFile(file, m_recordSize, records))
        return false;
    // m_records changes only on a successful parse.
    m_records = std::move(records);
    return true;
}

bool PresetList::Save()
{
    if (m_filePath.empty())
        return false;
    std::vector<uint8_t> out(2 + m_records.size());
    // The header holds the list's own record size, low byte first, so its records read back whole.
    out[0] = uint8_t(m_recordSize);
    out[1] = uint8_t(m_recordSize >> 8);
    if (!m_records.empty())
        std::memcpy(out.data() + 2, m_records.data(), m_records.size());
    // m_filePath is empty until BuildPath succeeds, so Save before Load or BuildPath returns
    // false.
    return platform::CreateFolders(m_folderPath) && platform::WriteWholeFileAtomic(m_filePath, out);
}

bool PresetList::Append(std::span<const uint8_t> record)
{
    if (record.size() > m_recordSize || Count() >= MaxRecords())
        return false;
    const size_t at = m_records.size();
    // Zero-filled first, then the record copied in, so shorter input gets a zero tail.
    m_records.resize(at + m_recordSize, 0);
    if (!record.empty())
        std::memcpy(m_records.data() + at, record.data(), record.size());
    return true;
}

void PresetList::Remove(size_t i)
{
    // An index past the end is ignored.
    if (i < Count())
        m_records.erase(m_records.begin() + i * m_recordSize, m_records.begin() + (i + 1) * m_recordSize);
}
