// A photo's XMP kept true to its picture after the picture was turned or written anew. Many
// organisers read the XMP's Orientation where the EXIF one is missing, and would turn a picture
// already turned a second time. The properties concerned are edited where they stand (an
// attribute of a top-level rdf:Description or one of its elements, whatever prefixes the packet
// gives the namespaces); every other byte of the packet is kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class ImageMetadata;

struct XmpPictureEdit {
    // tiff:Orientation and the exif:Orientation some organisers write: taken out (the picture's
    // blocks were turned as it said), or made 1 (the picture was written upright, and the EXIF
    // Orientation says 1 too; a value that says so already, "1" or "Top-left", stays).
    enum class Orientation { Remove, Upright };
    Orientation orientation = Orientation::Remove;
    // The picture's sides before and after a turn (0: the sizes are left). A pair of sizes the
    // packet records (tiff:ImageWidth and ImageLength, exif:PixelXDimension and PixelYDimension,
    // digiKam's exif:ImageWidth and ImageLength) that gave the sides before gives those after;
    // a pair that gave other sides (a copy made smaller that kept the camera's) trades its
    // values when the sides swap.
    uint32_t width = 0, height = 0, turnedWidth = 0, turnedHeight = 0;
    bool sidesSwap = false;
};

// The edit on one packet (a main or an extended one). Where the packet ends in padding before
// its "<?xpacket end" trailer, the padding takes up the bytes the edit saved or needs, so the
// packet keeps its size as far as it can. False when nothing changed: none of the properties,
// values already so, or a packet that is no well-formed XML (left as it is).
bool EditXmpPicture(std::string& packet, const XmpPictureEdit& edit);

// The edit on a JPEG's XMP: the main packet (its APP1 segment) and the extended packet it names
// (xmpNote:HasExtendedXMP); an edited extended packet gets its new GUID (the MD5 of its bytes),
// in its chunks and in the main packet. The main packet stays within its one segment: should the
// sizes not fit there, only the orientation is edited. False when nothing changed.
bool EditJpegXmpPicture(std::vector<uint8_t>& jpeg, const XmpPictureEdit& edit);

// A picture written anew upright: the XMP of the metadata to be written (its packet item, and
// the extended packet among a JPEG's other segments) says Orientation 1 where it says any.
// True when an item changed.
bool StandXmpUpright(ImageMetadata& meta);

// The GUID an extended XMP packet is known by: the MD5 of its bytes as 32 upper-case hex digits.
std::string ExtendedXmpGuid(const std::string& packet);

} // namespace platform
