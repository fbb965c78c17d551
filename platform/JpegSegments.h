// A JPEG file at the level of its marker segments: the segments before the first scan, where
// the compressed picture ends and what follows it (the trailer). Writers use it to keep the
// blocks other programs put into a photo: on a metadata write and a lossless turn all of them,
// on a save of new pixels those that still describe the new picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct JpegSegment {
    uint8_t marker = 0;
    size_t at = 0;   // where its 0xFF is
    size_t size = 0; // marker, length word and payload
};

struct JpegLayout {
    std::vector<JpegSegment> head; // the segments after SOI and before the first scan
    size_t scanAt = 0;             // the first SOS marker
    size_t pictureEnd = 0;         // just after EOI; the file's size when it has none
};

// The segments after SOI up to the first scan, walked by their length words as far as the bytes
// go: every reader of a JPEG's header (its EXIF block, its frame, its size) takes this walk.
struct JpegHead {
    std::vector<JpegSegment> segments; // those with a length word
    size_t scanAt = 0;                 // the first SOS marker, or the EOI that came first
    bool complete = false;             // the walk reached that marker
    bool endsAtEoi = false;            // the picture ended before any scan
    bool standalone = false;           // markers without a length word (RSTn, TEM) stood among them
};
// False when the bytes do not start as a JPEG. The walk stops, incomplete, where the bytes end
// (a file's first kilobytes suffice for most heads), a segment runs past them or no marker
// follows a segment.
bool ReadJpegHead(const uint8_t* data, size_t size, JpegHead& out);

// The frame header (SOF0..SOF15 but DHT, JPG and DAC): size and the components' sampling.
struct JpegFrame {
    static constexpr int kMaxComponents = 10; // as many as libjpeg decodes
    uint8_t marker = 0;
    uint32_t width = 0, height = 0;
    int components = 0;
    uint8_t horizontal[kMaxComponents] = {};
    uint8_t vertical[kMaxComponents] = {};
    bool progressive = false;
};
// The first frame header among the segments; false when there is none or it is cut short or
// has more components than a decoder takes.
bool FindJpegFrame(const uint8_t* data, const JpegHead& head, JpegFrame& out);

// False when the bytes are no JPEG or a header segment runs past the end.
bool ReadJpegLayout(const uint8_t* data, size_t size, JpegLayout& out);

// A JFIF header's pixel density: units 0 (an aspect ratio only), 1 (per inch) or 2 (per cm).
struct JfifDensity {
    uint8_t units = 0;
    uint16_t x = 0, y = 0;
};
// The density of the first JFIF header among the segments; false when there is none.
bool FindJfifDensity(const uint8_t* data, const std::vector<JpegSegment>& segments, JfifDensity& out);
// Sets the density of the JFIF header a file's head holds; false when it has none.
bool PutJfifDensity(std::vector<uint8_t>& file, const JfifDensity& density);

// APPn and COM segments other than the four the program writes itself (JFIF, EXIF, the XMP
// packet, the ICC profile), one after another as the file has them.
std::vector<uint8_t> ForeignSegments(const uint8_t* data, const JpegLayout& layout);
// The segments of such a list; false when it is not one.
bool SplitSegmentList(const std::vector<uint8_t>& list, std::vector<JpegSegment>& out);

// The file with its foreign segments replaced by a list (placed after the program's own
// leading segments) or its trailer replaced. False when the file is no JPEG or the list no list.
bool ReplaceForeignSegments(const std::vector<uint8_t>& file, const std::vector<uint8_t>& list,
                            std::vector<uint8_t>& out);
bool ReplaceTrailer(const std::vector<uint8_t>& file, const std::vector<uint8_t>& trailer, std::vector<uint8_t>& out);

// The EXIF block (a TIFF structure) of the first EXIF segment; false when there is none.
bool FindExifBlock(const uint8_t* data, const JpegLayout& layout, const uint8_t*& block, size_t& length);
bool FindExifBlock(const uint8_t* data, const std::vector<JpegSegment>& segments, const uint8_t*& block, size_t& length);
// Where an EXIF segment goes: where the file has one (else after the APP0 segments the file
// starts with, or first), or right after SOI (before a JFIF header, or in place of the one a new
// file's encoder wrote).
enum class ExifPlacement { InPlace, First, FirstWithoutJfif };
// Puts a block into the file in place of its EXIF segments; an empty block removes them. False
// when it does not fit a segment.
bool PutExifBlock(std::vector<uint8_t>& file, const std::vector<uint8_t>& block, ExifPlacement where);

// A multi-picture index (MPF) counts the offsets of the pictures after the first from its own
// header. After a rewrite changed the sizes between that header and the end of the first
// picture, the offsets into what follows it are moved along, so they find the same pictures.
void FixMultiPictureOffsets(std::vector<uint8_t>& file, const uint8_t* before, size_t beforeSize);

// Some maker notes (Minolta's, Konica Minolta's) keep a preview after the picture and point at
// it from the start of the EXIF block. After a rewrite moved the block or the picture's end,
// such a pointer is moved along, so that it finds the same preview; only a pointer that found a
// whole preview in the trailer before, with the trailer unchanged, is touched.
void FixMakerNoteTrailerOffsets(std::vector<uint8_t>& file, const uint8_t* before, size_t beforeSize);

// The kinds of block other programs stack after the picture, each known by its footer.
enum class TrailerKind { Afcp, FotoStation, PhotoMechanic, CanonVrd, Mie, Samsung };
struct TrailerPiece {
    TrailerKind kind;
    size_t start = 0, end = 0;
};
// The blocks stacked in data[from, end), in the file's order, found as readers find them: from
// the end, each block's footer telling where it starts and so where the one before it ends, as
// far back as their kinds are known (what lies before the first is of a kind not known). base:
// where data[0] stood in the file when the blocks' offsets were written (an AFCP block names its
// header by such an offset).
std::vector<TrailerPiece> WalkTrailers(const uint8_t* data, size_t from, size_t end, int64_t base = 0);

// An AFCP trailer (AXS File Concatenation Protocol: IPTC, text and previews after the picture)
// finds its entries by offsets from the start of the file. After a rewrite moved the trailer,
// they are made to count from where it now is: `before` is the file the trailer was copied from
// as it was, the one-argument form takes a trailer laid out on its own (TrailerOf,
// TrailerForNewPicture: offsets from the trailer's start). An AFCP block behind a trailer of a
// kind not known is looked for from the picture's end. Nothing changes when the file has no such
// block, its offsets already fit, or its entries cannot be found.
void FixAfcpOffsets(std::vector<uint8_t>& file, const uint8_t* before, size_t beforeSize);
void FixAfcpOffsets(std::vector<uint8_t>& file);

// The bytes after the picture, an AFCP block's offsets in them made to count from their own start.
std::vector<uint8_t> TrailerOf(const uint8_t* data, size_t size, const JpegLayout& layout);

// A block a save of new pixels leaves out, and why.
struct DroppedBlock {
    std::string name;
    std::string why;
};
// What of a foreign segment list and of a trailer stays true for a new picture made from the
// old one. A block whose parts cannot be told apart is kept or left whole.
std::vector<uint8_t> ForeignSegmentsForNewPicture(const std::vector<uint8_t>& list, std::vector<DroppedBlock>* dropped);
std::vector<uint8_t> TrailerForNewPicture(const std::vector<uint8_t>& trailer, std::vector<DroppedBlock>* dropped);

// What of a JPEG's other segments and trailer a PNG or TIFF made from it can still hold: the
// comments (COM), the extended XMP packet (its APP1 chunks joined, with the GUID the main packet
// names it by) and an AFCP trailer's IPTC datasets. The rest has no place there.
struct BlocksForOtherKind {
    std::vector<std::string> comments;
    std::string extendedXmp;
    std::string extendedGuid;
    std::vector<uint8_t> iptc;
};
BlocksForOtherKind CarriedToOtherKind(const std::vector<uint8_t>& segments, const std::vector<uint8_t>& trailer);

} // namespace platform
