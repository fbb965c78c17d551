// The marker walk that sorts a progressive JPEG's scans by component, and the streams made from
// it: every piece lies inside the file, in order, and each stream holds what it should.
#include "raster/JpegScanSplit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    JpegScanSplit split;
    if (!ParseJpegScanSplit(data, size, split))
        return 0;
    size_t at = 2, scans[4] = {}, others = 0;
    for (const JpegScanSplit::Piece& piece : split.pieces) {
        if (piece.begin != at || piece.end <= piece.begin || piece.end > size)
            std::abort();
        at = piece.end;
        if (piece.kind == JpegScanSplit::Kind::AcScan) {
            if (piece.component < 0 || size_t(piece.component) >= split.components.size())
                std::abort();
            scans[piece.component] += piece.end - piece.begin;
        } else {
            others += piece.end - piece.begin;
        }
    }
    if (split.components.size() < 3 || split.components.size() > 4 || at + 2 > size || data[at] != 0xFF || data[at + 1] != 0xD9)
        std::abort();
    if (JpegMainStream(data, split).size() != 4 + others + scans[split.main])
        std::abort();
    for (size_t c = 0; c < split.components.size(); ++c)
        if (int(c) != split.main && JpegComponentStream(data, split, int(c)).size() < scans[c] + 4)
            std::abort();
    return 0;
}
