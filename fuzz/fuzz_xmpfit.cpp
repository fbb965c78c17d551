// An XMP packet cut down to fit: whatever the photo's packet holds, the result fits the room
// given, or the packet is refused. The same bytes split in two also stand for a main packet and
// an extended one joined.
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
    const size_t half = packet.size() / 2;
    std::string joined;
    if (platform::JoinExtendedXmp(packet.substr(0, half), packet.substr(half), joined) && joined.empty())
        std::abort();
    return 0;
}
