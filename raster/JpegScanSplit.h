// A progressive JPEG's scans sorted by component, so that each component's AC coefficients can be
// decoded from a stream of its own on a thread of its own. Only the markers are read here; no
// coefficient is decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct JpegScanSplit {
    struct Component {
        uint8_t id = 0, h = 1, v = 1, quant = 0;
        uint32_t blocksAcross = 0, blocksDown = 0; // of its own samples, as the library counts them
        size_t acBytes = 0;                        // coded bytes of its AC scans
    };
    // A span of the file: a table segment (DQT, DHT), another segment the frame keeps (APPn, COM,
    // SOF2, DRI without restarts), or a scan with its coded data.
    enum class Kind : uint8_t { Tables, Segment, DcScan, AcScan };
    struct Piece {
        size_t begin = 0, end = 0;
        Kind kind = Kind::Segment;
        int component = -1; // AC scans: index into components
    };
    uint32_t width = 0, height = 0;
    std::vector<Component> components; // 3 or 4
    std::vector<Piece> pieces;         // in file order, SOI and EOI left out
    int main = 0;                      // the component decoded with the DC scans: most AC bytes
};

// Whether the file is a progressive Huffman-coded JPEG of 3 or 4 components that the split decode
// takes: 8-bit samples, no restart intervals, every segment and scan where the next ends, an end
// marker, a scan script that brings every coefficient of every component to its last bit, AC
// scans of one component each, and at least one AC scan of a component besides the main one.
// Anything else is left to the whole decode.
bool ParseJpegScanSplit(const uint8_t* data, size_t size, JpegScanSplit& split);

// The file without the AC scans of the other components: decodes the DC scans and the main
// component's coefficients, and keeps every segment the picture's output depends on.
std::vector<uint8_t> JpegMainStream(const uint8_t* data, const JpegScanSplit& split);

// A progressive one-component file holding component c's AC scans, with every table segment in
// its place and a DC scan of zeros made up for it (the frame's blocks of that component, as its
// AC scans number them): its AC coefficients decode as in the whole file, its DC ones are 0.
std::vector<uint8_t> JpegComponentStream(const uint8_t* data, const JpegScanSplit& split, int c);
