// Reading places.bin and the nearest-city search.
#include "album/Places.h"

#include "album/PhotoRecord.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Path.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kPlacesVersion = 1;
constexpr size_t kHeaderBytes = 20;
constexpr size_t kCityBytes = 12;

double Radians(int32_t e4)
{
    return double(e4) / 10000.0 * 3.14159265358979323846 / 180.0;
}

// Central angle between two points (haversine); the radius does not change the order.
double Angle(int32_t lat1, int32_t lon1, int32_t lat2, int32_t lon2)
{
    const double p1 = Radians(lat1), p2 = Radians(lat2);
    const double dp = p2 - p1, dl = Radians(lon2) - Radians(lon1);
    const double h = std::sin(dp / 2) * std::sin(dp / 2) + std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
    return 2 * std::asin(std::sqrt(std::min(1.0, h)));
}

} // namespace

bool Gazetteer::Parse(std::span<const uint8_t> bytes)
{
    m_cities.clear();
    m_countries.clear();
    m_names.clear();
    if (bytes.size() < kHeaderBytes || std::memcmp(bytes.data(), "ZDPL", 4) != 0)
        return false;
    const uint8_t* p = bytes.data();
    const uint32_t version = photorecord::Get<uint32_t>(p + 4);
    const uint64_t cities = photorecord::Get<uint32_t>(p + 8);
    const uint64_t countries = photorecord::Get<uint32_t>(p + 12);
    const uint64_t names = photorecord::Get<uint32_t>(p + 16);
    if (version != kPlacesVersion || countries > 256 || names == 0 || names > (1u << 24))
        return false;
    if (uint64_t(bytes.size()) != kHeaderBytes + countries * 2 + cities * kCityBytes + names)
        return false;
    const uint8_t* countryBytes = p + kHeaderBytes;
    const uint8_t* cityBytes = countryBytes + countries * 2;
    const uint8_t* nameBytes = cityBytes + cities * kCityBytes;
    if (nameBytes[names - 1] != 0)
        return false;
    // Shown as they are beside a city's name: upper-case letters or digits only.
    for (size_t i = 0; i < countries * 2; ++i)
        if (!((countryBytes[i] >= 'A' && countryBytes[i] <= 'Z') || (countryBytes[i] >= '0' && countryBytes[i] <= '9')))
            return false;

    std::vector<GazetteerCity> list(cities);
    for (size_t i = 0; i < cities; ++i) {
        const uint8_t* c = cityBytes + i * kCityBytes;
        GazetteerCity& city = list[i];
        city.latitude = photorecord::Get<int32_t>(c);
        city.longitude = photorecord::Get<int32_t>(c + 4);
        const uint32_t packed = photorecord::Get<uint32_t>(c + 8);
        city.nameOffset = packed & 0xFFFFFF;
        city.country = uint8_t(packed >> 24);
        if (city.latitude < -900000 || city.latitude > 900000 || city.longitude < -1800000 ||
            city.longitude > 1800000 || city.nameOffset >= names || city.country >= countries)
            return false;
        // The search relies on the order.
        if (i > 0 && (list[i - 1].latitude > city.latitude ||
                      (list[i - 1].latitude == city.latitude && list[i - 1].longitude > city.longitude)))
            return false;
    }
    m_cities = std::move(list);
    m_countries.assign(countryBytes, countryBytes + countries * 2);
    m_names.assign(nameBytes, nameBytes + names);
    return true;
}

bool Gazetteer::Load(platform::StringView16 path)
{
    std::vector<uint8_t> bytes;
    if (!platform::ReadWholeFile(path, bytes, 64u << 20)) {
        Parse({});
        return false;
    }
    return Parse(bytes);
}

platform::String16 Gazetteer::Name(size_t i) const
{
    if (i >= m_cities.size())
        return {};
    // The block ends in a zero byte, so every offset inside it finds one.
    return platform::Utf8ToUtf16(m_names.data() + m_cities[i].nameOffset);
}

platform::String16 Gazetteer::Country(size_t i) const
{
    if (i >= m_cities.size())
        return {};
    const char* cc = m_countries.data() + 2 * m_cities[i].country;
    return platform::Utf8ToUtf16(std::string_view(cc, 2));
}

int Gazetteer::Nearest(int32_t latitude, int32_t longitude, int32_t tolerance) const
{
    if (tolerance < 0)
        return -1;
    const int64_t low = int64_t(latitude) - tolerance, high = int64_t(latitude) + tolerance;
    auto it = std::lower_bound(m_cities.begin(), m_cities.end(), low,
                               [](const GazetteerCity& c, int64_t v) { return c.latitude < v; });
    int best = -1;
    double bestAngle = 0;
    for (; it != m_cities.end() && it->latitude <= high; ++it) {
        if (std::llabs(int64_t(it->longitude) - longitude) > tolerance)
            continue;
        const double a = Angle(latitude, longitude, it->latitude, it->longitude);
        if (best < 0 || a < bestAngle) {
            best = int(it - m_cities.begin());
            bestAngle = a;
        }
    }
    return best;
}

const Gazetteer& ProgramGazetteer()
{
    static Gazetteer gazetteer;
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        gazetteer.Load(platform::JoinPath(platform::JoinPath(platform::ProgramFolder(), u"basic"), u"places.bin"));
    }
    return gazetteer;
}
