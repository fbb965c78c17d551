// The chunks of a PNG file the metadata writers read and put in: the EXIF block (eXIf), text
// chunks, IPTC in a raw profile chunk, the profile chunk's name.
#pragma once

#include "platform/TiffBytes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace platform {

bool IsPng(const std::vector<uint8_t>& file);

// The chunks of a PNG, each with where it starts and its data's length; stops at damage.
template <typename F>
void ForEachPngChunk(const std::vector<uint8_t>& png, F&& f)
{
    if (!IsPng(png))
        return;
    for (size_t at = 8; png.size() - at >= 12;) {
        const uint32_t length = Be32(png.data() + at);
        if (length > png.size() - at - 12 || !f(at, length, png.data() + at + 4))
            return;
        at += 12 + size_t(length);
    }
}

// The EXIF block of a PNG's eXIf chunk (some writers put "Exif\0\0" before it).
bool FindPngExif(const std::vector<uint8_t>& png, const uint8_t*& block, size_t& size);
// A PNG chunk: its data's length, its type, the data and the CRC of type and data.
std::vector<uint8_t> PngChunk(const char* type, const std::vector<uint8_t>& data);
// The PNG with chunks put right after its header chunk; false when it has none.
bool InsertAfterPngHeader(std::vector<uint8_t>& png, const std::vector<uint8_t>& chunks);
// The PNG with its eXIf chunks replaced by one holding the block, after the header chunk (an
// empty block: none).
bool PutPngExif(std::vector<uint8_t>& png, const std::vector<uint8_t>& block);
// Names the iCCP chunk exiv2 writes without a name ("ICC profile").
void NameIccpChunk(std::vector<uint8_t>& png);
// A JPEG's comments as text chunks "Comment" after the header chunk.
bool PutPngComments(std::vector<uint8_t>& png, const std::vector<std::string>& comments);
// Sets of IPTC datasets as one "Raw profile type iptc" chunk, one Photoshop resource a set.
std::vector<uint8_t> PngIptcChunk(const std::vector<std::vector<uint8_t>>& sets);

} // namespace platform
