// An XMP packet cut down to fit: whatever the photo's packet holds, the result fits the room
// given, or the packet is refused.
#include "platform/XmpFit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 256 * 1024)
        return 0;
    // The first two bytes choose the room, so small rooms cut real packets too.
    const size_t room = (size_t(data[0]) << 8 | data[1]) + 64;
    const std::string packet(reinterpret_cast<const char*>(data + 2), size - 2);
    std::string fitted;
    std::vector<std::string> dropped;
    if (platform::FitXmpPacket(packet, room, fitted, dropped) && fitted.size() > room)
        std::abort();
    return 0;
}
