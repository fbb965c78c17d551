/*
 * Checks a progressive Huffman JPEG segment by segment and records each segment and scan as a byte
 * range; from those ranges it then builds the streams the split decode reads. ParseJpegScanSplit
 * walks the markers once. For every coefficient of every component it tracks the bit the scans
 * have reached, and for each AC scan it notes the earlier scans it refines. JpegMainSpans and
 * JpegScanSpans need a successful parse. Their spans point into the file, into the constant SOI
 * and EOI markers and, for one scan, into the caller's frame buffer, so all of these must outlive
 * the spans. JpegMainStream and JpegScanStream copy the spans into one vector.
 */
#include "raster/JpegScanSplit.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kSoi[] = { 0xFF, 0xD8 };
constexpr uint8_t kEoi[] = { 0xFF, 0xD9 };

// Rounds up: 100 / 16 gives 7. The result is narrowed to 32 bits.
uint32_t CeilDiv(uint64_t a, uint64_t b)
{
    return uint32_t((a + b - 1) / b);
}

void Append(std::vector<uint8_t>& out, const uint8_t* p, size_t n)
{
    out.insert(out.end(), p, p + n);
}

// Where the coded data that starts at `at` ends: at the first marker other than a stuffed zero.
// 0 where the file ends first, or the data holds a restart marker or fill bytes.
size_t CodedDataEnd(const uint8_t* data, size_t size, size_t at)
{
    while (at < size) {
        // memchr jumps to the next 0xFF; the bytes before it are coded data.
        const void* ff = std::memchr(data + at, 0xFF, size - at);
        if (!ff)
            return 0;
        at = size_t(static_cast<const uint8_t*>(ff) - data);
        if (at + 1 >= size)
            return 0;
        const uint8_t next = data[at + 1];
        // FF 00 is a stuffed data byte, not a marker.
        if (next == 0x00) {
            at += 2;
            continue;
        }
        if ((next >= 0xD0 && next <= 0xD7) || next == 0xFF)
            return 0;
        // Coded data always lies past the SOI, so 0 is free to mean failure.
        return at;
    }
    return 0;
}

} // namespace

bool ParseJpegScanSplit(const uint8_t* data, size_t size, JpegScanSplit& split)
{
    // On a false result, split is left partly filled by this call.
    split = JpegScanSplit{};
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    // Successive approximation reached so far by each coefficient of each component, as the
    // library keeps it: -1 before its first scan.
    int bits[4][64];
    // Filling every byte with 0xFF makes every int -1.
    std::memset(bits, 0xFF, sizeof bits);
    // The AC scan that sent each coefficient last.
    int last[4][64];
    std::memset(last, 0xFF, sizeof last);
    bool frame = false;
    size_t at = 2;
    for (;;) {
        // Each segment must start exactly where the previous one ended, so fill bytes between
        // segments are refused.
        if (at + 2 > size || data[at] != 0xFF)
            return false;
        const uint8_t marker = data[at + 1];
        if (marker == 0xD9)
            break;
        if (at + 4 > size)
            return false;
        // The big-endian length counts its own two bytes but not the marker. It must fit in what
        // follows the marker.
        const size_t length = size_t(data[at + 2]) << 8 | data[at + 3];
        if (length < 2 || length > size - at - 2)
            return false;
        const size_t end = at + 2 + length;
        const uint8_t* p = data + at + 4;
        JpegScanSplit::Piece piece;
        piece.begin = at;
        piece.end = end;
        if (marker == 0xC4 || marker == 0xDB) {
            piece.kind = JpegScanSplit::Kind::Tables;
        } else if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE) {
            piece.kind = JpegScanSplit::Kind::Segment;
        } else if (marker == 0xDD) {
            // Only a restart interval of zero is accepted, and the segment stays a Segment piece.
            if (length != 4 || p[0] != 0 || p[1] != 0)
                return false; // restart intervals
        } else if (marker == 0xC2) {
            // A second frame is refused. A length of 8 covers precision, size and count before the
            // component list is read.
            if (frame || length < 8)
                return false;
            const uint32_t height = uint32_t(p[1]) << 8 | p[2], width = uint32_t(p[3]) << 8 | p[4];
            const int count = p[5];
            // The length must match the count exactly: 8 + 3 per component, so 17 for three
            // components.
            if (p[0] != 8 || height == 0 || width == 0 || (count != 3 && count != 4) || length != size_t(8 + 3 * count))
                return false;
            int hMax = 1, vMax = 1;
            for (int c = 0; c < count; ++c) {
                JpegScanSplit::Component component;
                component.id = p[6 + 3 * c];
                component.h = uint8_t(p[7 + 3 * c] >> 4);
                component.v = uint8_t(p[7 + 3 * c] & 15);
                component.quant = p[8 + 3 * c];
                if (component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4 || component.quant > 3)
                    return false;
                for (const JpegScanSplit::Component& other : split.components)
                    if (other.id == component.id)
                        return false;
                hMax = std::max<int>(hMax, component.h);
                vMax = std::max<int>(vMax, component.v);
                split.components.push_back(component);
            }
            for (JpegScanSplit::Component& component : split.components) {
                // Blocks of 8 in the component's own samples. ceil(ceil(width·h/hMax)/8) equals
                // ceil(width·h/(hMax·8)); for width 100, h 1 and hMax 2, that is 50 samples, or 7
                // blocks.
                component.blocksAcross = CeilDiv(uint64_t(width) * component.h, uint64_t(hMax) * 8);
                component.blocksDown = CeilDiv(uint64_t(height) * component.v, uint64_t(vMax) * 8);
            }
            split.width = width;
            split.height = height;
            frame = true;
        } else if (marker == 0xDA) {
            if (!frame || length < 6)
                return false;
            const int count = p[0];
            // The length must be 6 + 2 per component, so 8 for one.
            if (count < 1 || count > 4 || length != size_t(6 + 2 * count))
                return false;
            // Each scan component id maps to its frame index. An unknown or repeated id is
            // refused.
            int members[4];
            for (int k = 0; k < count; ++k) {
                members[k] = -1;
                for (size_t c = 0; c < split.components.size(); ++c)
                    if (split.components[c].id == p[1 + 2 * k])
                        members[k] = int(c);
                if (members[k] < 0)
                    return false;
                for (int j = 0; j < k; ++j)
                    if (members[j] == members[k])
                        return false;
            }
            const int ss = p[1 + 2 * count], se = p[2 + 2 * count];
            const int ah = p[3 + 2 * count] >> 4, al = p[3 + 2 * count] & 15;
            // A DC scan carries coefficient 0 alone and may hold several components. An AC scan
            // holds one component and a band ss..se within 1..63.
            if (ss == 0 ? se != 0 : (count != 1 || se < ss || se > 63))
                return false;
            // A refinement must send exactly one more bit, so al = ah - 1.
            if (al > 13 || (ah != 0 && al != ah - 1))
                return false;
            // A first scan of a coefficient needs it untouched (-1), and a refinement needs the
            // previous scan to have left it at ah; both leave it at al. For example, a DC scan
            // with al 1 is followed by a DC refinement with ah 1, al 0.
            for (int k = 0; k < count; ++k) {
                int* b = bits[members[k]];
                if (ss > 0 && b[0] < 0)
                    return false; // AC before DC
                for (int i = ss; i <= se; ++i) {
                    if (ah == 0 ? b[i] != -1 : b[i] != ah)
                        return false;
                    b[i] = al;
                }
            }
            // The piece runs on through its coded data up to the next marker.
            const size_t dataEnd = CodedDataEnd(data, size, end);
            if (dataEnd == 0)
                return false;
            piece.end = dataEnd;
            if (ss == 0) {
                piece.kind = JpegScanSplit::Kind::DcScan;
            } else {
                if (split.scans.size() >= kMaxJpegSplitScans)
                    return false;
                piece.kind = JpegScanSplit::Kind::AcScan;
                piece.component = members[0];
                JpegScanSplit::Scan scan;
                // The piece is pushed only after this branch, so its index is the current size.
                scan.piece = split.pieces.size();
                scan.component = members[0];
                int* sent = last[members[0]];
                // For a refinement, each earlier scan that last sent a coefficient in the band is
                // listed once; each coefficient then records this scan. For example, Y scans 0 and
                // 1 sending 1..5 and 6..63 with al 2, then a refinement of 1..63 with ah 2, give
                // after = {0, 1}. The progression check guarantees sent[i] is already an index.
                for (int i = ss; i <= se; ++i) {
                    if (ah != 0 && std::find(scan.after.begin(), scan.after.end(), size_t(sent[i])) == scan.after.end())
                        scan.after.push_back(size_t(sent[i]));
                    sent[i] = int(split.scans.size());
                }
                split.scans.push_back(scan);
            }
        } else {
            return false; // other frames, arithmetic coding, DNL, markers out of place
        }
        split.pieces.push_back(piece);
        // For a scan, this is the marker after its coded data.
        at = piece.end;
    }
    if (!frame)
        return false;
    // Every coefficient must reach bit 0. One never sent stays at -1, and one left at a higher bit
    // fails too.
    for (size_t c = 0; c < split.components.size(); ++c)
        for (int i = 0; i < 64; ++i)
            if (bits[c][i] != 0)
                return false;
    return true;
}

void JpegMainSpans(const uint8_t* data, const JpegScanSplit& split, std::vector<JpegSpan>& spans)
{
    spans.clear();
    spans.push_back({ kSoi, 2 });
    // Leaving out the AC scans keeps the DC scans and the table and frame segments in file order.
    for (const JpegScanSplit::Piece& piece : split.pieces) {
        if (piece.kind == JpegScanSplit::Kind::AcScan)
            continue;
        // Pieces next to each other in the file stay one span.
        if (spans.size() > 1 && spans.back().data + spans.back().size == data + piece.begin)
            spans.back().size += piece.end - piece.begin;
        else
            spans.push_back({ data + piece.begin, piece.end - piece.begin });
    }
    spans.push_back({ kEoi, 2 });
}

void JpegScanSpans(const uint8_t* data, const JpegScanSplit& split, size_t s, uint8_t (&frame)[kJpegScanFrameBytes],
                   std::vector<JpegSpan>& spans)
{
    const JpegScanSplit::Scan& scan = split.scans[s];
    const JpegScanSplit::Component& component = split.components[size_t(scan.component)];
    int hMax = 1, vMax = 1;
    for (const JpegScanSplit::Component& other : split.components) {
        hMax = std::max<int>(hMax, other.h);
        vMax = std::max<int>(vMax, other.v);
    }
    // The component's own samples as a frame of one: the same blocks across and down.
    const uint32_t width = CeilDiv(uint64_t(split.width) * component.h, uint64_t(hMax));
    const uint32_t height = CeilDiv(uint64_t(split.height) * component.v, uint64_t(vMax));
    // A one-component SOF2 of length 11 (8 + 3), with 8-bit precision, height before width,
    // sampling 1×1 and the component's own id and quantization table. Since h ≤ hMax and v ≤ vMax,
    // these sizes never exceed the frame's, so two bytes hold them. With 1×1 sampling the library
    // counts ceil(width / 8) blocks across, which is the component's blocksAcross.
    const uint8_t header[kJpegScanFrameBytes] = { 0xFF, 0xC2, 0x00, 0x0B, 0x08, uint8_t(height >> 8), uint8_t(height),
                                                  uint8_t(width >> 8), uint8_t(width), 0x01, component.id, 0x11,
                                                  component.quant };
    std::memcpy(frame, header, sizeof header);
    spans.clear();
    spans.push_back({ kSoi, 2 });
    spans.push_back({ frame, sizeof header });
    // Only the DQT and DHT segments before the scan are copied; tables that come after it cannot
    // apply to it.
    for (size_t i = 0; i < scan.piece; ++i)
        if (split.pieces[i].kind == JpegScanSplit::Kind::Tables)
            spans.push_back({ data + split.pieces[i].begin, split.pieces[i].end - split.pieces[i].begin });
    const JpegScanSplit::Piece& own = split.pieces[scan.piece];
    // The scan's own SOS names the component id that the made-up frame header carries.
    spans.push_back({ data + own.begin, own.end - own.begin });
    spans.push_back({ kEoi, 2 });
}

namespace {

std::vector<uint8_t> Joined(const std::vector<JpegSpan>& spans)
{
    std::vector<uint8_t> out;
    // Copies the spans in order, so the result no longer depends on data or frame.
    for (const JpegSpan& span : spans)
        Append(out, span.data, span.size);
    return out;
}

} // namespace

std::vector<uint8_t> JpegMainStream(const uint8_t* data, const JpegScanSplit& split)
{
    std::vector<JpegSpan> spans;
    JpegMainSpans(data, split, spans);
    return Joined(spans);
}

std::vector<uint8_t> JpegScanStream(const uint8_t* data, const JpegScanSplit& split, size_t s)
{
    // frame must live until Joined has copied it.
    uint8_t frame[kJpegScanFrameBytes];
    std::vector<JpegSpan> spans;
    JpegScanSpans(data, split, s, frame, spans);
    return Joined(spans);
}
