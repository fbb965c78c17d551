// Reading and writing the aspect-ratio presets of "lockratio.set".
#include "batch/RatioPresets.h"

#include "batch/PresetList.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Path.h"

#include <cstring>

namespace {

int32_t ReadI32(const uint8_t* p)
{
    // Four bytes, lowest first, become one signed 32-bit value.
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

LockRatioPreset DecodeRatioPreset(std::span<const uint8_t, LockRatioPreset::kRecordSize> r)
{
    LockRatioPreset p;
    // The name is kNameCapacity UTF-16 units, little-endian, at the record's start. The last unit
    // is forced to 0 so the name always ends.
    for (size_t i = 0; i < LockRatioPreset::kNameCapacity; ++i)
        p.name[i] = char16_t(r[2 * i] | r[2 * i + 1] << 8);
    p.name[LockRatioPreset::kNameCapacity - 1] = 0;
    // The width and height follow at byte offsets 64 and 68.
    p.width = ReadI32(r.data() + 64);
    p.height = ReadI32(r.data() + 68);
    return p;
}

// The records of a preset list as presets.
std::vector<LockRatioPreset> DecodeRatioPresets(std::span<const uint8_t> records)
{
    std::vector<LockRatioPreset> out;
    // Only whole records are decoded; a trailing partial record is dropped.
    for (size_t at = 0; at + LockRatioPreset::kRecordSize <= records.size(); at += LockRatioPreset::kRecordSize)
        out.push_back(DecodeRatioPreset(records.subspan(at).first<LockRatioPreset::kRecordSize>()));
    return out;
}

} // namespace

bool ParseRatioPresets(std::span<const uint8_t> file, std::vector<LockRatioPreset>& presets)
{
    // A file too short to hold the record size holds no preset (nothing a larger record could
    // have written either): the dialog opens with none.
    std::vector<uint8_t> records;
    // A file under 2 bytes skips parsing and yields an empty list. A parse failure returns false
    // and leaves presets untouched.
    if (file.size() >= 2 && !PresetList::ParsePresetFile(file, LockRatioPreset::kRecordSize, records))
        return false;
    presets = DecodeRatioPresets(records);
    return true;
}

void EncodeRatioPreset(const LockRatioPreset& preset, uint8_t (&record)[LockRatioPreset::kRecordSize])
{
    std::memset(record, 0, sizeof record);
    // At most kNameCapacity - 1 units are written and the rest stays zero, so every record holds a
    // terminator.
    for (size_t i = 0; i + 1 < LockRatioPreset::kNameCapacity && preset.name[i]; ++i) {
        record[2 * i] = uint8_t(preset.name[i]);
        record[2 * i + 1] = uint8_t(preset.name[i] >> 8);
    }
    for (int k = 0; k < 4; ++k) {
        // The cast through uint32_t keeps a negative value's bit pattern, written lowest byte
        // first.
        record[64 + k] = uint8_t(uint32_t(preset.width) >> (8 * k));
        record[68 + k] = uint8_t(uint32_t(preset.height) >> (8 * k));
    }
}

platform::String16 RatioPresetPath()
{
    PresetList list(kLockRatioPresets);
    // Empty when the preset list cannot build its path.
    return list.BuildPath() ? list.FilePath() : platform::String16{};
}

bool LoadRatioPresets(std::vector<LockRatioPreset>& presets, const platform::String16& programFolder,
                      platform::String16* readFrom)
{
    if (readFrom)
        readFrom->clear();
    const platform::String16 path = RatioPresetPath();
    if (path.empty())
        return false;
    // The per-user file, else the program folder's; with neither the list stays.
    std::vector<uint8_t> file;
    platform::String16 read = path;
    // The per-user file is tried first, then a file of the same name in the program folder.
    if (!PresetList::ReadPresetFile(path, LockRatioPreset::kRecordSize, file)) {
        read = programFolder.empty() ? platform::String16() : platform::JoinPath(programFolder, kLockRatioPresets.fileName);
        // With neither file the presets are left as they were and true is returned; readFrom stays
        // empty.
        if (read.empty() || !PresetList::ReadPresetFile(read, LockRatioPreset::kRecordSize, file))
            return true;
    }
    if (readFrom)
        *readFrom = read;
    return ParseRatioPresets(file, presets);
}

bool LoadRatioPresets(std::vector<LockRatioPreset>& presets)
{
    return LoadRatioPresets(presets, platform::ProgramFolder());
}

bool LoadRatioPresetsFrom(std::vector<LockRatioPreset>& presets, platform::String16& readFrom)
{
    return LoadRatioPresets(presets, platform::ProgramFolder(), &readFrom);
}

int SaveRatioPresets(const std::vector<LockRatioPreset>& presets)
{
    PresetList list(kLockRatioPresets);
    if (!list.BuildPath())
        return 0;
    for (const LockRatioPreset& p : presets) {
        uint8_t record[LockRatioPreset::kRecordSize];
        EncodeRatioPreset(p, record);
        // A failed append returns 0 before Save is reached.
        if (!list.Append(record))
            return 0;
    }
    return list.Save() ? 1 : 0;
}
