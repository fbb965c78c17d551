// The aspect-ratio presets of "lockratio.set" as the dialogs see them. The file is read in
// batch/ (LoadRatioPresets), which this library does not link: the program installs that
// reader here at start-up, tests install their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One record of "lockratio.set", 72 bytes little-endian: a UTF-16 name of at most 31
// characters, zero-padded, then width and height.
struct LockRatioPreset {
    static constexpr size_t kNameCapacity = 32;
    static constexpr size_t kRecordSize = 72;
    char16_t name[kNameCapacity] = {};
    int32_t width = 0;
    int32_t height = 0;
};
static_assert(sizeof(LockRatioPreset) == 72);

// Appends the presets to the list -> false when the file is refused (the list unchanged).
using RatioPresetReader = bool (*)(std::vector<LockRatioPreset>& presets);
void SetRatioPresetReader(RatioPresetReader reader); // null: no presets
// true with the list unchanged when no reader is installed.
bool ReadRatioPresets(std::vector<LockRatioPreset>& presets);
