// The offline gazetteer in "basic/places.bin": GeoNames populated places of 1000 people or more
// with their population (CC BY 4.0), packed by tools/places/make_places.py. It names the
// album's GPS places without a network.
//
// Coordinates here are the usual ones: degrees x 10000, north and EAST positive (the photo
// records keep the longitude with the east negative; callers turn it round).
#pragma once

#include "platform/Text.h"

#include <cstdint>
#include <span>
#include <vector>

struct GazetteerCity {
    int32_t latitude = 0;  // degrees x 10000, north positive
    int32_t longitude = 0; // degrees x 10000, east positive
    uint32_t nameOffset = 0;
    uint8_t country = 0;
    uint32_t population = 0; // 0 where the file does not say
};

// How far a place's name reaches from its point: at least kPlaceReachKm, and for a city the
// radius of a disc that holds its people at kPlacePeoplePerKm2 (a city's point is often far from
// its old centre: Mumbai's lies 17 km north of the Fort).
constexpr double kPlaceReachKm = 3.0;
constexpr double kPlacePeoplePerKm2 = 5000.0;
double PlaceReachKm(uint32_t population);

class Gazetteer {
public:
    // Takes the file's bytes; false (and an empty gazetteer) when anything in them is out of
    // order: bad header, sizes that do not add up, cities unsorted or off the globe, a name or
    // country index outside its table, names without their final terminator, a country code
    // other than two upper-case letters or digits.
    bool Parse(std::span<const uint8_t> bytes);
    // Reads and parses a file of at most 64 MB.
    bool Load(platform::StringView16 path);

    size_t Count() const { return m_cities.size(); }
    bool Empty() const { return m_cities.empty(); }
    const GazetteerCity& City(size_t i) const { return m_cities[i]; }
    platform::String16 Name(size_t i) const;
    platform::String16 Country(size_t i) const;

    // The city nearest (great-circle) to the point among those whose latitude and longitude
    // both lie within tolerance of it (all x 10000); -1 when the box holds none.
    int Nearest(int32_t latitude, int32_t longitude, int32_t tolerance) const;
    // The place a person would name the point after: of the cities whose reach
    // (PlaceReachKm) holds the point, the one with the most people for its distance
    // (population over the square of 1 + the square of the kilometres), so a city's centre is
    // the city and not its nearest district, a district beyond its own reach does not take a
    // big city's name, and a town keeps its own name beside a big city; the nearest in the box
    // of the tolerance when no reach holds the point; -1 when that box holds none.
    int Place(int32_t latitude, int32_t longitude, int32_t tolerance) const;

private:
    // Calls visit(index, angle) for each city in the box around the point (half sides in
    // latitude and longitude, x 10000); false when the box is off the globe or empty.
    template <typename Visit>
    bool ForEachInBox(int32_t latitude, int32_t longitude, int64_t latitudeHalf, int64_t longitudeHalf,
                      Visit visit) const;

    std::vector<GazetteerCity> m_cities; // by latitude, then longitude
    std::vector<char> m_countries;       // two letters each
    std::vector<char> m_names;           // UTF-8, each ending in a zero byte
    // The cities by latitude band of 0.1 degree, each band by longitude: m_byBand holds city
    // indices, band b's from m_bandStart[b] to m_bandStart[b + 1].
    std::vector<uint32_t> m_bandStart;
    std::vector<uint32_t> m_byBand;
    double m_widestReachKm = kPlaceReachKm; // of the most populous city
};

// The gazetteer of the program folder's "basic/places.bin", loaded at the first call (empty
// when the file is missing or refused); a call while it loads waits for it. Any thread.
const Gazetteer& ProgramGazetteer();
// Starts loading it on a thread of its own (once): reading and indexing the file took tens of
// milliseconds of the window's first frame.
void PreloadProgramGazetteer();
