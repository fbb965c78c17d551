// The crop tool's width/height ratio presets ("lockratio.set"): 72-byte records of a UTF-16 name
// (31 characters at most) and two signed 32-bit numbers, after a u16 record size.
#pragma once

#include "platform/Text.h"

#include <cstdint>
#include <span>
#include <vector>

struct LockRatioPreset {
    static constexpr size_t kNameCapacity = 32;
    static constexpr size_t kRecordSize = 72;
    char16_t name[kNameCapacity] = {};
    int32_t width = 0;
    int32_t height = 0;
};

// The whole file: only record size 72 is read (0, any other size and a file too short for the
// size field are refused, the list then unchanged); a short last record is dropped; names are
// always terminated.
bool ParseRatioPresets(std::span<const uint8_t> file, std::vector<LockRatioPreset>& presets);
// One record's 72 bytes, little-endian.
void EncodeRatioPreset(const LockRatioPreset& preset, uint8_t (&record)[LockRatioPreset::kRecordSize]);

// The per-user file, else the program folder's (empty: the running program's); neither: the
// list unchanged and 1. 0 without a per-user folder or for a refused file.
int LoadRatioPresets(std::vector<LockRatioPreset>& presets, const platform::String16& programFolder = {});
// Replaces the per-user file (record size 72, then every record); 0 when it cannot be written.
int SaveRatioPresets(const std::vector<LockRatioPreset>& presets);
// The per-user file's path (its folder created); empty when there is no per-user folder.
platform::String16 RatioPresetPath();
