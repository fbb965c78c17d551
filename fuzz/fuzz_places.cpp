// places.bin is read from the program folder, which a user or a package can replace: the reader
// must stay in bounds, and what it takes must be a gazetteer the search can trust.
#include "album/Places.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    Gazetteer g;
    if (!g.Parse(std::span<const uint8_t>(data, size))) {
        if (g.Count() != 0)
            std::abort();
        return 0;
    }
    for (size_t i = 0; i < g.Count(); ++i) {
        const GazetteerCity& c = g.City(i);
        if (c.latitude < -900000 || c.latitude > 900000 || c.longitude < -1800000 || c.longitude > 1800000)
            std::abort();
        if (i > 0 && g.City(i - 1).latitude > c.latitude)
            std::abort();
        g.Name(i);
        if (g.Country(i).size() != 2)
            std::abort();
    }
    // Every answer lies in the box asked for.
    for (int32_t t : {0, 200, 1000, 2000000000}) {
        const int32_t lat = g.Count() ? g.City(0).latitude : 0, lon = g.Count() ? g.City(0).longitude : 0;
        const int i = g.Nearest(lat, lon, t);
        if (g.Count() && i < 0)
            std::abort();
        if (i >= 0 && (std::llabs(int64_t(g.City(size_t(i)).latitude) - lat) > t ||
                       std::llabs(int64_t(g.City(size_t(i)).longitude) - lon) > t))
            std::abort();
    }
    return 0;
}
