// An XMP packet made to fit a size a file type allows (a JPEG segment holds at most 64 KB):
// whole properties are left out, the largest first, and the others kept.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// The room for an XMP packet in one JPEG APP1 segment: 65535 less the length field and the
// namespace header "http://ns.adobe.com/xap/1.0/\0", with a little to spare.
constexpr size_t kJpegXmpRoom = 65000;

// `fitted` gets the packet written again without the largest properties, as few as make it fit
// `limit` bytes; `dropped` their names as the XMP spells them ("photoshop:History"). With every
// property left out the packet is empty. A packet that already fits is handed back as it is.
// false when the packet cannot be read (the caller then leaves the whole packet out).
bool FitXmpPacket(const std::string& packet, size_t limit, std::string& fitted, std::vector<std::string>& dropped);

// A JPEG's extended XMP (the part of a packet too large for one segment, in segments of its own)
// joined into the main packet, for a file that holds one packet of any size (PNG, TIFF): the
// extended packet's descriptions go into the main one's rdf:RDF, and the main one's pointer to
// it (xmpNote:HasExtendedXMP) goes. false when either packet has no rdf:RDF.
bool JoinExtendedXmp(const std::string& main, const std::string& extended, std::string& joined);

} // namespace platform
