// The installed ratio-preset reader (see the header).
#include "dialogs/RatioPresets.h"

#include <atomic>

namespace {
// Atomic, so a reader installed at start-up is seen by any thread that reads presets; it stays
// null until one is installed.
std::atomic<RatioPresetReader> g_reader{nullptr};
}

void SetRatioPresetReader(RatioPresetReader reader) { g_reader.store(reader); }

bool ReadRatioPresets(std::vector<LockRatioPreset>& presets)
{
    const RatioPresetReader reader = g_reader.load();
    return reader ? reader(presets) : true;
}
