// "lockratio.set": the aspect-ratio presets of the crop tool and the content-aware resize
// dialog. Only records of 72 bytes are accepted; a short last record is dropped.
#pragma once

#include "dialogs/RatioPresets.h"
#include "platform/Text.h"

#include <cstdint>
#include <span>
#include <vector>

// The file's records -> false (and the list unchanged) when the record size is not 72 or the
// file is too short to hold one.
bool ParseRatioPresets(std::span<const uint8_t> file, std::vector<LockRatioPreset>& presets);
// Reads the per-user file, else the program folder's, into the list (replacing it). true with
// the list unchanged when neither exists; false (list unchanged) when the file is refused.
bool LoadRatioPresets(std::vector<LockRatioPreset>& presets, const platform::String16& programFolder);
// The same with the running program's folder (the reader the dialogs are given).
bool LoadRatioPresets(std::vector<LockRatioPreset>& presets);
