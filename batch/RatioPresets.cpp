// Reading "lockratio.set" (see the header).
#include "batch/RatioPresets.h"

#include "batch/PresetList.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Path.h"

#include <cstring>

namespace {
// Far more presets than anyone keeps; a larger file is no preset file.
constexpr uint64_t kMaxRatioFileBytes = 1u << 20;
}

bool ParseRatioPresets(std::span<const uint8_t> file, std::vector<LockRatioPreset>& presets)
{
    if (file.size() < 2 || (file[0] | (file[1] << 8)) != kLockRatioPresets.recordSize)
        return false;
    std::vector<uint8_t> records;
    // Whole records only: the last one, when short, is dropped.
    if (!PresetList::ParsePresetFile(file, kLockRatioPresets.recordSize, records))
        return false;
    for (size_t at = 0; at + sizeof(LockRatioPreset) <= records.size(); at += sizeof(LockRatioPreset)) {
        LockRatioPreset p;
        std::memcpy(&p, records.data() + at, sizeof p);
        p.name[31] = 0; // at most 31 characters, also when the file has no terminator
        presets.push_back(p);
    }
    return true;
}

bool LoadRatioPresets(std::vector<LockRatioPreset>& presets, const platform::String16& programFolder)
{
    PresetList list(kLockRatioPresets);
    if (!list.BuildPath())
        return false;
    // The per-user file, else the program folder's; with neither the list stays.
    std::vector<uint8_t> bytes;
    if (!platform::ReadWholeFile(list.FilePath(), bytes, kMaxRatioFileBytes) &&
        (programFolder.empty() ||
         !platform::ReadWholeFile(platform::JoinPath(programFolder, kLockRatioPresets.fileName), bytes,
                                  kMaxRatioFileBytes)))
        return true;
    std::vector<LockRatioPreset> read;
    if (!ParseRatioPresets(bytes, read))
        return false;
    presets = std::move(read);
    return true;
}

bool LoadRatioPresets(std::vector<LockRatioPreset>& presets)
{
    return LoadRatioPresets(presets, platform::ProgramFolder());
}
