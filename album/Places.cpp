// Reading places.bin and the nearest-city search.
#include "album/Places.h"

#include "album/PhotoRecord.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Path.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <mutex>

namespace {

// Version 1: cities of 12 bytes; version 2 adds the population (16 bytes).
constexpr size_t kHeaderBytes = 20;
constexpr double kEarthRadiusKm = 6371.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kKmPerDegree = kEarthRadiusKm * kPi / 180.0;
// The search index's latitude bands: 0.1 degree, 1801 of them from the south pole.
constexpr int64_t kBandE4 = 1000;
constexpr int64_t kBands = 1800000 / kBandE4 + 1;

size_t BandOf(int64_t latitude)
{
    return size_t(std::clamp<int64_t>((latitude + 900000) / kBandE4, 0, kBands - 1));
}

double Radians(int32_t e4)
{
    return double(e4) / 10000.0 * kPi / 180.0;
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

double PlaceReachKm(uint32_t population)
{
    return std::max(kPlaceReachKm, std::sqrt(double(population) / (kPi * kPlacePeoplePerKm2)));
}

bool Gazetteer::Parse(std::span<const uint8_t> bytes)
{
    m_cities.clear();
    m_countries.clear();
    m_names.clear();
    m_bandStart.clear();
    m_byBand.clear();
    m_widestReachKm = kPlaceReachKm;
    if (bytes.size() < kHeaderBytes || std::memcmp(bytes.data(), "ZDPL", 4) != 0)
        return false;
    const uint8_t* p = bytes.data();
    const uint32_t version = photorecord::Get<uint32_t>(p + 4);
    const uint64_t cities = photorecord::Get<uint32_t>(p + 8);
    const uint64_t countries = photorecord::Get<uint32_t>(p + 12);
    const uint64_t names = photorecord::Get<uint32_t>(p + 16);
    if ((version != 1 && version != 2) || countries > 256 || names == 0 || names > (1u << 24))
        return false;
    const size_t cityBytesEach = version == 1 ? 12 : 16;
    if (uint64_t(bytes.size()) != kHeaderBytes + countries * 2 + cities * cityBytesEach + names)
        return false;
    const uint8_t* countryBytes = p + kHeaderBytes;
    const uint8_t* cityBytes = countryBytes + countries * 2;
    const uint8_t* nameBytes = cityBytes + cities * cityBytesEach;
    if (nameBytes[names - 1] != 0)
        return false;
    // Shown as they are beside a city's name: upper-case letters or digits only.
    for (size_t i = 0; i < countries * 2; ++i)
        if (!((countryBytes[i] >= 'A' && countryBytes[i] <= 'Z') || (countryBytes[i] >= '0' && countryBytes[i] <= '9')))
            return false;

    std::vector<GazetteerCity> list(cities);
    for (size_t i = 0; i < cities; ++i) {
        const uint8_t* c = cityBytes + i * cityBytesEach;
        GazetteerCity& city = list[i];
        city.latitude = photorecord::Get<int32_t>(c);
        city.longitude = photorecord::Get<int32_t>(c + 4);
        const uint32_t packed = photorecord::Get<uint32_t>(c + 8);
        city.nameOffset = packed & 0xFFFFFF;
        city.country = uint8_t(packed >> 24);
        if (version >= 2)
            city.population = photorecord::Get<uint32_t>(c + 12);
        if (city.latitude < -900000 || city.latitude > 900000 || city.longitude < -1800000 ||
            city.longitude > 1800000 || city.nameOffset >= names || city.country >= countries)
            return false;
        // The search relies on the order.
        if (i > 0 && (list[i - 1].latitude > city.latitude ||
                      (list[i - 1].latitude == city.latitude && list[i - 1].longitude > city.longitude)))
            return false;
    }
    m_cities = std::move(list);
    for (const GazetteerCity& c : m_cities)
        m_widestReachKm = std::max(m_widestReachKm, PlaceReachKm(c.population));
    // Each band's cities by longitude: a place looks at a few of them rather than every city
    // of the globe's ring at its latitude.
    m_bandStart.assign(size_t(kBands) + 1, 0);
    for (const GazetteerCity& c : m_cities)
        ++m_bandStart[BandOf(c.latitude) + 1];
    for (size_t b = 1; b < m_bandStart.size(); ++b)
        m_bandStart[b] += m_bandStart[b - 1];
    // The cities come by latitude, so each band is one run of them; sorted as plain numbers
    // (longitude above index), which keeps start-up quick.
    std::vector<uint64_t> keys(m_cities.size());
    for (size_t i = 0; i < m_cities.size(); ++i)
        keys[i] = uint64_t(int64_t(m_cities[i].longitude) + 1800000) << 32 | i;
    m_byBand.resize(m_cities.size());
    for (size_t b = 0; b + 1 < m_bandStart.size(); ++b) {
        std::sort(keys.begin() + m_bandStart[b], keys.begin() + m_bandStart[b + 1]);
        for (size_t k = m_bandStart[b]; k < m_bandStart[b + 1]; ++k)
            m_byBand[k] = uint32_t(keys[k]);
    }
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

template <typename Visit>
bool Gazetteer::ForEachInBox(int32_t latitude, int32_t longitude, int64_t latitudeHalf, int64_t longitudeHalf,
                             Visit visit) const
{
    if (latitudeHalf < 0 || longitudeHalf < 0 || m_cities.empty())
        return false;
    const int64_t low = int64_t(latitude) - latitudeHalf, high = int64_t(latitude) + latitudeHalf;
    if (high < -900000 || low > 900000)
        return false;
    const int64_t west = int64_t(longitude) - longitudeHalf, east = int64_t(longitude) + longitudeHalf;
    for (size_t band = BandOf(low), last = BandOf(high); band <= last; ++band) {
        const auto begin = m_byBand.begin() + m_bandStart[band], end = m_byBand.begin() + m_bandStart[band + 1];
        auto it = std::lower_bound(begin, end, west, [this](uint32_t i, int64_t v) { return m_cities[i].longitude < v; });
        for (; it != end && m_cities[*it].longitude <= east; ++it) {
            const GazetteerCity& c = m_cities[*it];
            if (c.latitude < low || c.latitude > high)
                continue;
            visit(int(*it), Angle(latitude, longitude, c.latitude, c.longitude));
        }
    }
    return true;
}

int Gazetteer::Nearest(int32_t latitude, int32_t longitude, int32_t tolerance) const
{
    int best = -1;
    double bestAngle = 0;
    ForEachInBox(latitude, longitude, tolerance, tolerance, [&](int i, double a) {
        // Equal distances go to the first city of the file, as a walk in its order finds.
        if (best < 0 || a < bestAngle || (a == bestAngle && i < best)) {
            best = i;
            bestAngle = a;
        }
    });
    return best;
}

int Gazetteer::Place(int32_t latitude, int32_t longitude, int32_t tolerance) const
{
    if (tolerance < 0)
        return -1;
    // Every city whose reach may hold the point: a box as wide as the widest reach, in
    // longitude widened by the parallel's shortening (the whole ring near the poles).
    const double reachE4 = m_widestReachKm / kKmPerDegree * 10000.0 + 1.0;
    const double shrink = std::cos(std::min(std::fabs(double(latitude)) / 10000.0 + reachE4 / 10000.0, 90.0) * kPi / 180.0);
    const int64_t latitudeHalf = int64_t(std::ceil(reachE4));
    const int64_t longitudeHalf = shrink * 3600000.0 > reachE4 ? int64_t(std::ceil(reachE4 / shrink)) : 3600000;
    int best = -1;
    double bestScore = -1;
    ForEachInBox(latitude, longitude, latitudeHalf, longitudeHalf, [&](int i, double a) {
        const GazetteerCity& city = m_cities[size_t(i)];
        const double km = a * kEarthRadiusKm;
        if (km > PlaceReachKm(city.population))
            return;
        // People for the distance, falling steeply: a town keeps its own name a few km from a
        // big city's point, while inside that city a nearer district of a tenth of its people
        // does not take it.
        const double near = 1.0 + km * km;
        const double score = (double(city.population) + 1.0) / (near * near);
        if (best < 0 || score > bestScore || (score == bestScore && i < best)) {
            best = i;
            bestScore = score;
        }
    });
    return best >= 0 ? best : Nearest(latitude, longitude, tolerance);
}

namespace {
// Declared in this order: at exit a load still running is waited for before its gazetteer goes.
Gazetteer g_programGazetteer;
std::once_flag g_programGazetteerLoad;
std::future<void> g_programGazetteerPreload;
} // namespace

const Gazetteer& ProgramGazetteer()
{
    std::call_once(g_programGazetteerLoad, [] {
        g_programGazetteer.Load(platform::JoinPath(platform::JoinPath(platform::ProgramFolder(), u"basic"), u"places.bin"));
    });
    return g_programGazetteer;
}

void PreloadProgramGazetteer()
{
    static std::once_flag started;
    std::call_once(started, [] { g_programGazetteerPreload = std::async(std::launch::async, [] { ProgramGazetteer(); }); });
}
