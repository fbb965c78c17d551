// How the EXIF block of the file a photo came from was laid out, as the kPropertyExifPlace item
// keeps it (ImageMetadata.h): a block made anew for new pixels follows it.
#pragma once

#include "platform/ExifBlock.h"

#include <cstdint>
#include <map>
#include <vector>

namespace platform {

// The layout of the EXIF block a block made anew follows (kPropertyExifPlace).
struct ExifLayout {
    std::vector<uint8_t> head; // byte order, the block's offset, the note's: 10 bytes or none
    std::map<uint16_t, ExifDir> dirs;
    std::vector<ExifBlock::Span> noteData;
    bool Empty() const { return head.empty() && dirs.empty() && noteData.empty(); }
};

std::vector<uint8_t> EncodeLayout(const ExifLayout& layout, bool little);
// False when the bytes are no layout.
bool DecodeLayout(const std::vector<uint8_t>& bytes, ExifLayout& out);

} // namespace platform
