// A ".set" preset file may be anything: every list's reader must end at once, keep only whole
// records and never more than a list holds, however far a small record size would expand the
// file; what it read must write out and read back the same. The expected records come from the
// files' rule written out here, not from the reader.
#include "batch/PresetList.h"
#include "batch/RatioPresets.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The size field: a one-byte file gives just that byte.
size_t SizeField(const uint8_t* data, size_t size)
{
    return size == 0 ? 0 : size == 1 ? data[0] : size_t(data[0]) | size_t(data[1]) << 8;
}

// Whole records of r bytes after the size field, up to the list's limit.
size_t ExpectedCount(size_t size, size_t r, size_t recordSize)
{
    if (r == 0 || size < 2)
        return 0;
    const size_t limit = std::min(kMaxPresetRecords, kMaxPresetListBytes / recordSize);
    return std::min((size - 2) / r, limit);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> file(data, size);
    const size_t r = SizeField(data, size);
    // Kept from run to run: a full list is megabytes, and fresh ones each time would make the
    // allocator, not the readers, the work of every run.
    static std::vector<uint8_t> records, written, again;
    static const std::vector<uint8_t> zeros(65536, 0);
    for (const PresetFileKind& kind : { kLockRatioPresets, kGpsNamePresets, kPaperSizePresets, kJpegSavePresets }) {
        const size_t s = kind.recordSize;
        const bool read = PresetList::ParsePresetFile(file, s, records);
        if (read != (r <= s))
            std::abort();
        if (!read)
            continue;
        const size_t count = ExpectedCount(size, r, s);
        if (records.size() != count * s)
            std::abort();
        // Each record: its r bytes of the file, then zeros.
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* record = records.data() + i * s;
            if (std::memcmp(record, data + 2 + i * r, r) != 0 || std::memcmp(record + r, zeros.data(), s - r) != 0)
                std::abort();
        }
        written.assign({ uint8_t(s), uint8_t(s >> 8) });
        written.insert(written.end(), records.begin(), records.end());
        if (!PresetList::ParsePresetFile(written, s, again) || again != records)
            std::abort();
    }
    // The ratio presets: a file too short for its size field holds none; every name ends within
    // its 32 units.
    std::vector<LockRatioPreset> presets;
    const bool read = ParseRatioPresets(file, presets);
    if (read != (size < 2 || r <= LockRatioPreset::kRecordSize))
        std::abort();
    if (read) {
        if (presets.size() != ExpectedCount(size, r, LockRatioPreset::kRecordSize))
            std::abort();
        for (const LockRatioPreset& p : presets)
            if (p.name[31] != 0)
                std::abort();
    }
    return 0;
}
