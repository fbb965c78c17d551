// The XMP's orientation and sizes edited in place: whatever a photo's packet or JPEG holds, the
// edit neither reads nor writes out of bounds, an edited packet has nothing left to remove, and
// an edited JPEG is still one whose head can be walked. Inputs starting "\xFF\xD8" are JPEGs;
// the others are packets.
#include "platform/JpegSegments.h"
#include "platform/XmpOrientation.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024 * 1024)
        return 0;
    platform::XmpPictureEdit edit;
    edit.width = 4912;
    edit.height = 3264;
    edit.turnedWidth = 3264;
    edit.turnedHeight = 4905;
    edit.sidesSwap = true;
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
        std::vector<uint8_t> jpeg(data, data + size);
        platform::JpegLayout layout;
        if (platform::EditJpegXmpPicture(jpeg, edit) && !platform::ReadJpegLayout(jpeg.data(), jpeg.size(), layout))
            std::abort();
        return 0;
    }
    std::string packet(reinterpret_cast<const char*>(data), size);
    const std::string before = packet;
    if (platform::EditXmpPicture(packet, edit) && packet == before)
        std::abort();
    // The orientation is gone: taking it out again finds nothing.
    if (platform::EditXmpPicture(packet, platform::XmpPictureEdit {}))
        std::abort();
    std::string upright = before;
    platform::XmpPictureEdit one;
    one.orientation = platform::XmpPictureEdit::Orientation::Upright;
    if (platform::EditXmpPicture(upright, one) && platform::EditXmpPicture(upright, one))
        std::abort();
    return 0;
}
