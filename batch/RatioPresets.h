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

// The whole file: record sizes 1 to 72 are read, shorter records zero-extended (0, a larger size
// and a file too short for the size field are refused, the list then unchanged); a short last
// record is dropped; names are always terminated. On success the list is replaced.
bool ParseRatioPresets(std::span<const uint8_t> file, std::vector<LockRatioPreset>& presets);
// One record's 72 bytes, little-endian.
void EncodeRatioPreset(const LockRatioPreset& preset, uint8_t (&record)[LockRatioPreset::kRecordSize]);

// Reads the per-user file, else the one in programFolder (none when empty), into the list
// (replacing it). true with the list unchanged when neither exists; false (list unchanged)
// without a per-user folder or when the file is refused.
bool LoadRatioPresets(std::vector<LockRatioPreset>& presets, const platform::String16& programFolder);
// The same with the running program's folder (the reader the dialogs are given).
bool LoadRatioPresets(std::vector<LockRatioPreset>& presets);
// Replaces the per-user file (record size 72, then every record); 0 when it cannot be written.
int SaveRatioPresets(const std::vector<LockRatioPreset>& presets);
// The per-user file's path (its folder created); empty when there is no per-user folder.
platform::String16 RatioPresetPath();
