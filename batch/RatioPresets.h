// "lockratio.set": the aspect-ratio presets of the crop tool and the content-aware resize
// dialog: a u16 record size, then 72-byte records of a UTF-16 name (31 characters at most) and
// two signed 32-bit numbers. Records of a shorter size read as if zeros followed them; a short
// last record is dropped.
#pragma once

#include "dialogs/RatioPresets.h"
#include "platform/Text.h"

#include <cstdint>
#include <span>
#include <vector>

// The whole file by the preset files' rules (PresetList::ParsePresetFile): record sizes 1 to 72
// are read, shorter records zero-extended, a short last record dropped, at most
// kMaxPresetRecords; names are always terminated. An empty file, one of a single byte and one
// whose size field is 0 hold no presets: the list is emptied, so the dialog opens without any. A
// larger size is refused (false, the list unchanged). On success the list is replaced.
bool ParseRatioPresets(std::span<const uint8_t> file, std::vector<LockRatioPreset>& presets);
// One record's 72 bytes, little-endian.
void EncodeRatioPreset(const LockRatioPreset& preset, uint8_t (&record)[LockRatioPreset::kRecordSize]);

// Reads the per-user file, else the one in programFolder (none when empty), into the list
// (replacing it), only as far as the list takes (PresetList::ReadPresetFile). true with the list
// unchanged when neither exists; false (list unchanged) without a per-user folder or when the
// file is refused.
bool LoadRatioPresets(std::vector<LockRatioPreset>& presets, const platform::String16& programFolder,
                      platform::String16* readFrom = nullptr);
// The same with the running program's folder (the reader the dialogs are given); readFrom
// learns the file that was read (or refused), empty when there was none.
bool LoadRatioPresets(std::vector<LockRatioPreset>& presets);
bool LoadRatioPresetsFrom(std::vector<LockRatioPreset>& presets, platform::String16& readFrom);
// Replaces the per-user file (record size 72, then every record); 0 when it cannot be written.
int SaveRatioPresets(const std::vector<LockRatioPreset>& presets);
// The per-user file's path (its folder created); empty when there is no per-user folder.
platform::String16 RatioPresetPath();
