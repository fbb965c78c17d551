// IPTC datasets as a file holds them: read into exiv2's list with every value's bytes kept, and
// found in a JPEG's Photoshop segments.
#pragma once

#include "platform/JpegSegments.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Exiv2 {
class IptcData;
}

namespace platform {

// The datasets with every value kept as the bytes the file has (exiv2's typed values write some
// of them back otherwise); false when a dataset runs past the end.
bool IptcAsStored(const uint8_t* data, size_t size, Exiv2::IptcData& out);
// A JPEG's datasets as its Photoshop segments hold them (resource 0x0404, in the file's order);
// head: the file's head walked already. Empty when there are none.
std::vector<uint8_t> JpegIptcBytes(const uint8_t* data, const JpegHead& head);
std::vector<uint8_t> JpegIptcBytes(const uint8_t* data, size_t size);

} // namespace platform
