// IPTC datasets read as the file holds them.
#include "platform/IptcBytes.h"

#include "platform/TiffBytes.h"

#include <cstring>

// exiv2 0.27 still spells its smart pointers with std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace platform {

// IPTC datasets with every value kept as the bytes the file has: exiv2's typed values write
// some of them back otherwise (a time "101112" becomes "101112+0000", which then no longer
// matches the digest other programs keep of the datasets). Bytes between datasets are passed
// over, as exiv2's reader does. False when a dataset runs past the end.
bool IptcAsStored(const uint8_t* data, size_t size, Exiv2::IptcData& out)
{
    out.clear();
    for (size_t at = 0; at < size;) {
        if (data[at] != 0x1C) {
            ++at;
            continue;
        }
        if (size - at < 5)
            return false;
        const uint8_t record = data[at + 1], dataset = data[at + 2];
        uint64_t length = uint64_t(data[at + 3]) << 8 | data[at + 4];
        size_t head = 5;
        if (length & 0x8000) {
            // An extended dataset: the word gives how many bytes the length takes.
            const size_t bytes = size_t(length & 0x7FFF);
            if (bytes == 0 || bytes > 4 || size - at - 5 < bytes)
                return false;
            length = 0;
            for (size_t i = 0; i < bytes; ++i)
                length = length << 8 | data[at + 5 + i];
            head += bytes;
        }
        if (length > size - at - head)
            return false;
        Exiv2::DataValue value(Exiv2::undefined);
        if (length > 0)
            value.read(data + at + head, static_cast<long>(length));
        const Exiv2::IptcKey key(dataset, record);
        if (out.add(key, &value) != 0) {
            // exiv2 refuses a second copy of a dataset meant to come once, which real files
            // hold (a photo editor repeats the character set, 1:90): it goes in under a
            // repeatable number and takes its own in place, so the datasets stay the file's.
            out.add(Exiv2::IptcKey(25, 2), &value);
            *(out.end() - 1) = Exiv2::Iptcdatum(key, &value);
        }
        at += head + size_t(length);
    }
    return true;
}

// The IPTC datasets of a JPEG as its Photoshop segments hold them (resource 0x0404, all of
// them in the order of the file); empty when there are none.
// head: the file's head walked already; its segments count only when the walk reached the
// first scan without a marker standing alone among them.
std::vector<uint8_t> JpegIptcBytes(const uint8_t* data, const JpegHead& head)
{
    static const char kPhotoshop[] = "Photoshop 3.0";
    std::vector<uint8_t> resources, iptc;
    if (!data || !head.complete || head.standalone)
        return iptc;
    for (const JpegSegment& s : head.segments)
        if (s.marker == 0xED && s.size >= 4 + sizeof kPhotoshop
            && std::memcmp(data + s.at + 4, kPhotoshop, sizeof kPhotoshop) == 0)
            resources.insert(resources.end(), data + s.at + 4 + sizeof kPhotoshop, data + s.at + s.size);
    for (size_t at = 0; resources.size() - at >= 12 && std::memcmp(resources.data() + at, "8BIM", 4) == 0;) {
        const uint16_t id = uint16_t(resources[at + 4] << 8 | resources[at + 5]);
        size_t name = 1 + resources[at + 6];
        name += name & 1;
        if (resources.size() - at - 6 < name + 4)
            break;
        const uint64_t length = Be32(resources.data() + at + 6 + name);
        const size_t start = at + 6 + name + 4;
        if (length > resources.size() - start)
            break;
        if (id == 0x0404)
            iptc.insert(iptc.end(), resources.begin() + std::ptrdiff_t(start),
                        resources.begin() + std::ptrdiff_t(start + length));
        at = start + size_t(length) + size_t(length & 1);
        if (at > resources.size())
            break;
    }
    return iptc;
}

std::vector<uint8_t> JpegIptcBytes(const uint8_t* data, size_t size)
{
    JpegHead head;
    return data && ReadJpegHead(data, size, head) ? JpegIptcBytes(data, head) : std::vector<uint8_t>();
}

} // namespace platform
