// "mpoApp2.dat" and "papersize.set" may be anything: the MPO assembly either refuses the
// template or makes a file whose entries match its parts; paper presets are always usable sizes
// with terminated names.
#include "batch/BatchPrintDialog.h"
#include "batch/MpoWriter.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

const std::vector<uint8_t>& Stream(uint8_t level)
{
    static std::vector<uint8_t> streams[2];
    std::vector<uint8_t>& s = streams[level ? 1 : 0];
    if (s.empty()) {
        ImageBuffer8 p{};
        if (AllocImage8(p, 16, 8)) {
            for (uint32_t i = 0; i < p.pixelCount * 4; ++i)
                p.data[i] = level;
            s = EncodeCropJpeg(p, {0, 0, 16, 8});
        }
        FreeImageBuffer(p);
    }
    return s;
}

uint32_t U32At(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    const std::vector<uint8_t>& a = Stream(0);
    const std::vector<uint8_t>& b = Stream(1);
    std::vector<uint8_t> mpo;
    if (!a.empty() && !b.empty() && AssembleMpo(a, b, bytes, mpo)) {
        const uint32_t s1 = U32At(mpo, 20 + 62), s2 = U32At(mpo, 20 + 78);
        if (size_t(s1) + s2 != mpo.size() || U32At(mpo, 20 + 82) != s1 - 28 || mpo[s1] != 0xFF || mpo[s1 + 1] != 0xD8)
            std::abort();
    } else if (!mpo.empty()) {
        std::abort();
    }
    for (const PaperSizePreset& p : PaperPresetsFromRecords(bytes))
        if (!(std::isfinite(p.width) && p.width > 0 && p.height > 0 && p.height <= 1000) || p.name[31] != 0)
            std::abort();
    return 0;
}
