// The marker walk that sorts a progressive JPEG's scans for the split decode, and the streams made
// from it: every piece lies inside the file, in order; each scan refines only earlier scans of
// its own component; each stream holds what it should.
#include "raster/JpegScanSplit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    JpegScanSplit split;
    if (!ParseJpegScanSplit(data, size, split))
        return 0;
    size_t at = 2, acBytes = 0;
    for (const JpegScanSplit::Piece& piece : split.pieces) {
        if (piece.begin != at || piece.end <= piece.begin || piece.end > size)
            std::abort();
        at = piece.end;
        if (piece.kind == JpegScanSplit::Kind::AcScan)
            acBytes += piece.end - piece.begin;
    }
    if (split.components.size() < 3 || split.components.size() > 4 || at + 2 > size || data[at] != 0xFF || data[at + 1] != 0xD9)
        std::abort();
    if (split.scans.size() > kMaxJpegSplitScans || JpegMainStream(data, split).size() != 4 + (at - 2) - acBytes)
        std::abort();
    for (size_t s = 0; s < split.scans.size(); ++s) {
        const JpegScanSplit::Scan& scan = split.scans[s];
        const JpegScanSplit::Piece& piece = split.pieces[scan.piece];
        if (piece.kind != JpegScanSplit::Kind::AcScan || piece.component != scan.component)
            std::abort();
        for (size_t before : scan.after)
            if (before >= s || split.scans[before].component != scan.component)
                std::abort();
        if (JpegScanStream(data, split, s).size() < piece.end - piece.begin + 4)
            std::abort();
    }
    return 0;
}
