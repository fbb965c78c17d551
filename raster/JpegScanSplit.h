// A progressive JPEG's scans sorted out, so that each AC scan can be decoded from a stream of its
// own on a thread of its own: an AC scan holds one component and depends only on the earlier scans
// of that component that sent the same coefficients. Only the markers are read here; no
// coefficient is decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct JpegScanSplit {
    struct Component {
        uint8_t id = 0, h = 1, v = 1, quant = 0;
        uint32_t blocksAcross = 0, blocksDown = 0; // of its own samples, as the library counts them
    };
    // A span of the file: a table segment (DQT, DHT), another segment the frame keeps (APPn, COM,
    // SOF2, DRI without restarts), or a scan with its coded data.
    enum class Kind : uint8_t { Tables, Segment, DcScan, AcScan };
    struct Piece {
        size_t begin = 0, end = 0;
        Kind kind = Kind::Segment;
        int component = -1; // AC scans: index into components
    };
    // An AC scan and the earlier ones whose coefficients it refines.
    struct Scan {
        size_t piece = 0;
        int component = 0;
        std::vector<size_t> after; // indices into scans
    };
    uint32_t width = 0, height = 0;
    std::vector<Component> components; // 3 or 4
    std::vector<Piece> pieces;         // in file order, SOI and EOI left out
    std::vector<Scan> scans;           // the AC scans in file order
};

// Most AC scans the split decode takes (a thread each); encoders write 6 to 12.
constexpr size_t kMaxJpegSplitScans = 32;

// Whether the file is a progressive Huffman-coded JPEG of 3 or 4 components that the split decode
// takes: 8-bit samples, no restart intervals, every segment and scan where the next ends, an end
// marker, a scan script that brings every coefficient of every component to its last bit, AC
// scans of one component each, at most kMaxJpegSplitScans of them. Anything else is left to the
// whole decode.
bool ParseJpegScanSplit(const uint8_t* data, size_t size, JpegScanSplit& split);

// A stream as pieces of memory read one after another.
struct JpegSpan {
    const uint8_t* data;
    size_t size;
};

// The file without its AC scans: decodes the DC coefficients, and keeps every segment the
// picture's output depends on. Its spans point into data.
void JpegMainSpans(const uint8_t* data, const JpegScanSplit& split, std::vector<JpegSpan>& spans);

// AC scan s (index into scans) alone, as a progressive file of one component, the frame's blocks
// of that component as the scan numbers them, with the table segments that come before it. The
// library warns that the scan has no DC scan or refinement before it (JWRN_BOGUS_PROGRESSION) and
// decodes its coefficients as in the whole file, refining those its blocks hold already. Its
// spans point into data and into frame, which holds the made-up frame header.
constexpr size_t kJpegScanFrameBytes = 13;
void JpegScanSpans(const uint8_t* data, const JpegScanSplit& split, size_t s, uint8_t (&frame)[kJpegScanFrameBytes],
                   std::vector<JpegSpan>& spans);

// The same streams as one block each.
std::vector<uint8_t> JpegMainStream(const uint8_t* data, const JpegScanSplit& split);
std::vector<uint8_t> JpegScanStream(const uint8_t* data, const JpegScanSplit& split, size_t s);
