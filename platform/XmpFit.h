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

} // namespace platform
