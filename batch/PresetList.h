// Preset files (".set"): a u16 record size, then fixed-size records to the end of the file.
// Each dialog's PresetList reads its file from the per-user preset folder, or from the program
// folder when the user has none yet, and writes only the per-user file.
#pragma once

#include "platform/Text.h"

#include <cstdint>
#include <span>
#include <vector>

// The lists and their record sizes.
struct PresetFileKind {
    const char16_t* fileName;
    uint16_t recordSize;
};
constexpr PresetFileKind kLockRatioPresets{ u"lockratio.set", 72 };
constexpr PresetFileKind kGpsNamePresets{ u"gpsname.set", 344 };
constexpr PresetFileKind kPaperSizePresets{ u"papersize.set", 80 };
constexpr PresetFileKind kJpegSavePresets{ u"jpgsave.set", 2432 };

// A preset list holds a few dozen records, a few hundred at the most. A file is read up to this
// many records (and the records of a list never take more than kMaxPresetListBytes once
// zero-extended); the rest of a longer file is left unread, the records before it kept. A
// record size of 1 would otherwise turn every byte of a file into a whole record.
constexpr size_t kMaxPresetRecords = 1024;
constexpr size_t kMaxPresetListBytes = 4u << 20;

// The per-user preset folder's name inside the user's configuration folder.
constexpr const char16_t* kPresetFolderName = u"Velmora Softwares";

class PresetList {
public:
    explicit PresetList(const PresetFileKind& kind);

    // The program folder read when the per-user file is missing; the running program's folder
    // unless set.
    platform::String16 programFolder;

    // Builds the per-user folder's path once (Save makes the folder). false without a
    // configuration folder.
    bool BuildPath();
    // false (and the list as it was) when the path cannot be built, the file's record size is
    // larger than the list's, or the file cannot be read. No file anywhere is no error.
    bool Load();
    // Makes the per-user folder when missing and replaces the file in one rename. false when it
    // cannot be written.
    bool Save();

    size_t RecordSize() const { return m_recordSize; }
    size_t Count() const { return m_records.size() / m_recordSize; }
    std::span<uint8_t> Record(size_t i) { return { m_records.data() + i * m_recordSize, m_recordSize }; }
    std::span<const uint8_t> Record(size_t i) const { return { m_records.data() + i * m_recordSize, m_recordSize }; }
    // Appends a record of the list's size (shorter input is zero-filled, longer refused); false
    // too when the list holds MaxRecords already (a file could not give them all back).
    bool Append(std::span<const uint8_t> record);
    // The most records a list of this record size holds.
    size_t MaxRecords() const { return MaxPresetRecords(m_recordSize); }
    static size_t MaxPresetRecords(size_t recordSize);
    void Remove(size_t i);
    void Clear() { m_records.clear(); }

    const platform::String16& FolderPath() const { return m_folderPath; }
    const platform::String16& FilePath() const { return m_filePath; }

    // The parse itself: false when the size field is larger than recordSize; otherwise the
    // whole records, at most MaxPresetRecords of them, each zero-extended to recordSize. A size
    // field of 0 gives no records.
    static bool ParsePresetFile(std::span<const uint8_t> file, size_t recordSize, std::vector<uint8_t>& records);
    // The size field and as many records as a list of that record size takes, from the start of
    // the file at path (the rest is never read: a file far larger than a list costs no more than
    // the list). false when the file cannot be opened or read.
    static bool ReadPresetFile(const platform::String16& path, size_t recordSize, std::vector<uint8_t>& out);

private:
    const char16_t* m_fileName;
    size_t m_recordSize;
    std::vector<uint8_t> m_records;
    platform::String16 m_folderPath;
    platform::String16 m_filePath;
};
