// XMP packets cut down to fit, through exiv2's XMP parser.
#include "platform/XmpFit.h"

#include <algorithm>
#include <map>
#include <mutex>

// exiv2 0.27 still spells its smart pointers with std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace platform {

namespace {

// "Xmp.xmpMM.History[2]/stEvt:action" belongs to the property "Xmp.xmpMM.History".
std::string PropertyOf(const std::string& key)
{
    return key.substr(0, key.find_first_of("[/"));
}

// "Xmp.photoshop.History" as XMP writes it: "photoshop:History".
std::string ShownName(const std::string& property)
{
    const size_t group = property.find('.');
    const size_t name = property.find('.', group == std::string::npos ? 0 : group + 1);
    if (group == std::string::npos || name == std::string::npos)
        return property;
    return property.substr(group + 1, name - group - 1) + ":" + property.substr(name + 1);
}

} // namespace

bool FitXmpPacket(const std::string& packet, size_t limit, std::string& fitted, std::vector<std::string>& dropped)
{
    dropped.clear();
    if (packet.size() <= limit) {
        fitted = packet;
        return true;
    }
    static std::once_flag once;
    std::call_once(once, [] {
        // Bad packets are expected input: exiv2 would say so on stderr.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
    try {
        Exiv2::XmpData data;
        if (Exiv2::XmpParser::decode(data, packet) != 0)
            return false;
        // Each property's bytes: its values and keys, children included.
        std::map<std::string, size_t> sizes;
        for (const Exiv2::Xmpdatum& d : data)
            sizes[PropertyOf(d.key())] += d.key().size() + d.toString().size();
        std::vector<std::pair<std::string, size_t>> order(sizes.begin(), sizes.end());
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        std::vector<std::string> left; // the properties left out so far
        for (size_t n = 0; n <= order.size(); ++n) {
            if (n > 0)
                left.push_back(order[n - 1].first);
            Exiv2::XmpData kept;
            for (const Exiv2::Xmpdatum& d : data)
                if (std::find(left.begin(), left.end(), PropertyOf(d.key())) == left.end())
                    kept.add(d);
            std::string out;
            // Padding 0 would ask the toolkit for its default 2 KB; 1 is the least it writes.
            if (Exiv2::XmpParser::encode(out, kept, Exiv2::XmpParser::useCompactFormat, 1) != 0)
                return false;
            if (out.size() <= limit) {
                fitted.swap(out);
                for (const std::string& p : left)
                    dropped.push_back(ShownName(p));
                return true;
            }
        }
    } catch (...) {
    }
    return false;
}

} // namespace platform
