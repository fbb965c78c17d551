// How fast the search side and the noise stack run, on a database of 100,000 photos over 5 years,
// 5,000 places and 2,000 tags made here: the search trees rebuilt (the four builders of
// CSSearchPage::RebuildTrees) and a 512-photo fill against a PhotoScan.db load of the same
// database, naming 5,000 places through the gazetteer against a linear walk of its cities, and
// the noise stack's warp and accumulate over eight 24 MP photos (against OpenCV warpAffine +
// accumulate in zendra_bench_opencv).
#include "album/MultiPhoto.h"
#include "album/PhotoDatabase.h"
#include "album/Places.h"
#include "album/SearchTree.h"
#include "bench/BenchHelpers.h"
#include "imaging/ColourTables.h"
#include "platform/Text.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#ifdef ZENDRA_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

namespace fs = std::filesystem;
using platform::String16;

constexpr int kPhotos = 100000;
constexpr int kPlaces = 5000;
constexpr int kTags = 2000;

std::string BenchFolder()
{
    static const std::string folder = [] {
        std::string f = (fs::temp_directory_path() / ("zdbench-search-" + std::to_string(::getpid()))).string();
        fs::create_directories(f);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(BenchFolder(), ec);
        });
        return f;
    }();
    return folder;
}

// Place k's centre: a grid over the inhabited latitudes, far enough apart to be 5,000 places.
void PlaceCentre(int k, double& latitude, double& longitude)
{
    latitude = -50 + (k / 100) * 2.1 + 0.37;
    longitude = -170 + (k % 100) * 3.4 + 0.21;
}

// The records: dated (5 years), placed (5,000 places, a few metres apart inside each), two or
// three tags of 2,000, typical paths; saved as PhotoScan.db.
const std::string& SearchDatabase()
{
    static const std::string folder = [] {
        const std::string d = BenchFolder() + "/db";
        fs::create_directories(d);
        PhotoDatabase db;
        db.LoadPhotoDatabase(platform::Utf8ToUtf16(d));
        using namespace photorecord;
        for (int i = 0; i < kPhotos; ++i) {
            const String16 path = u"/home/user/Pictures/" + platform::IntToText(2015 + i % 5) + u"/Trip " +
                                  platform::IntToText(i / 400) + u"/IMG_" + platform::IntToText(i) + u".JPG";
            String16 tags = u"tag" + platform::IntToText(i % kTags) + u" tag" + platform::IntToText((i * 7 + 3) % kTags);
            if (i % 3 == 0)
                tags += u" Tag" + platform::IntToText((i * 13 + 5) % kTags);
            std::vector<uint8_t> r(kPhotoRecordHeadSize + 2 * (path.size() + tags.size()), 0);
            Put<uint32_t>(r.data() + kMarker, kPhotoRecordMarker);
            Put<uint16_t>(r.data() + kSizeAndSeen, uint16_t(r.size() | kPhotoRecordSeenBit));
            Put<uint32_t>(r.data() + kPathHash, HashPhotoPath(path));
            r[kTypeCode] = 1;
            const uint32_t year = 2015 + i % 5, month = 1 + (i / 5) % 12, day = 1 + i % 28;
            Put<uint32_t>(r.data() + kDateBits, 1u | month << 1 | day << 5 | year << 10);
            double lat, lon;
            PlaceCentre(i % kPlaces, lat, lon);
            lat += (i % 7) * 0.0003;
            lon += (i % 5) * 0.0003;
            Put<uint64_t>(r.data() + kLatitude, std::bit_cast<uint64_t>(lat));
            Put<uint64_t>(r.data() + kLongitude, std::bit_cast<uint64_t>(lon));
            Put<uint16_t>(r.data() + kPathBytes, uint16_t(2 * path.size()));
            Put<uint16_t>(r.data() + kTagBytes, uint16_t(2 * tags.size()));
            for (size_t k = 0; k < path.size(); ++k)
                Put<uint16_t>(r.data() + kPhotoRecordHeadSize + 2 * k, path[k]);
            for (size_t k = 0; k < tags.size(); ++k)
                Put<uint16_t>(r.data() + kPhotoRecordHeadSize + 2 * (path.size() + k), tags[k]);
            db.AppendPhotoRecord(*reinterpret_cast<const PhotoRecord*>(r.data()));
        }
        db.SavePhotoDatabase();
        return d;
    }();
    return folder;
}

const Gazetteer& BenchGazetteer()
{
    static const Gazetteer g = [] {
        Gazetteer out;
        const fs::path file = fs::path(__FILE__).parent_path().parent_path() / "resources/basic/places.bin";
        out.Load(platform::Utf8ToUtf16(file.string()));
        return out;
    }();
    return g;
}

struct SearchRoots {
    CSearchNode time{u"time"}, place{u"place"}, tag{u"tag"}, type{u"type"};
};

void Rebuild(PhotoDatabase& db, SearchRoots& roots, const GpsPlaceNameStore& names)
{
    BuildSearchTrees(db, {&roots.time, &roots.place, &roots.tag, &roots.type}, names, &BenchGazetteer(), {});
}

size_t CountNodes(const CSearchNode& node)
{
    size_t n = node.children.size();
    for (size_t i = 0; i < node.children.size(); ++i)
        n += CountNodes(*node.Child(i));
    return n;
}

// The anchor: PhotoScan.db of 100,000 records read into memory.
void BM_SearchDatabaseLoad100k(benchmark::State& state)
{
    const String16 folder = platform::Utf8ToUtf16(SearchDatabase());
    for (auto _ : state) {
        PhotoDatabase db;
        if (!db.LoadPhotoDatabase(folder))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(db.RecordCount());
    }
    state.SetItemsProcessed(state.iterations() * kPhotos);
}

// Goal: at most 3x the load.
void BM_SearchRebuildTrees100k(benchmark::State& state)
{
    PhotoDatabase db;
    db.LoadPhotoDatabase(platform::Utf8ToUtf16(SearchDatabase()));
    GpsPlaceNameStore names;
    BenchGazetteer(); // read once, as the program does at start-up
    {
        SearchRoots warm; // the first build pays for fresh pages
        Rebuild(db, warm, names);
    }
    size_t nodes = 0;
    for (auto _ : state) {
        SearchRoots roots;
        Rebuild(db, roots, names);
        nodes = CountNodes(roots.time) + CountNodes(roots.place) + CountNodes(roots.tag) + CountNodes(roots.type);
    }
    state.counters["nodes"] = double(nodes);
    SearchRoots roots;
    Rebuild(db, roots, names);
    state.counters["tags"] = double(roots.tag.children.size());
    state.counters["coarsePlaces"] = double(roots.place.children.size());
    state.SetItemsProcessed(state.iterations() * kPhotos);
}

// RebuildTrees's builders one by one, to see where its time goes.
void BM_SearchBuildOne(benchmark::State& state)
{
    PhotoDatabase db;
    db.LoadPhotoDatabase(platform::Utf8ToUtf16(SearchDatabase()));
    GpsPlaceNameStore names;
    const SearchNodeIcons icons;
    for (auto _ : state) {
        SearchRoots roots;
        switch (state.range(0)) {
        case 0: BuildTimeNodes(db, roots.time, icons); break;
        case 1: BuildGpsNodes(db, roots.place, names, &BenchGazetteer(), icons); break;
        case 2: BuildTagNodes(db, roots.tag, icons); break;
        default: BuildTypeNodes(db, roots.type); break;
        }
    }
    state.SetLabel(state.range(0) == 0 ? "time" : state.range(0) == 1 ? "places" : state.range(0) == 2 ? "tags" : "types");
}

// Goal: at most 1x the load. A month album of about 1,700 photos: 512 listed, the rest counted.
void BM_SearchFill512(benchmark::State& state)
{
    PhotoDatabase db;
    db.LoadPhotoDatabase(platform::Utf8ToUtf16(SearchDatabase()));
    GpsPlaceNameStore names;
    SearchRoots roots;
    Rebuild(db, roots, names);
    if (roots.time.children.empty() || roots.time.Child(0)->children.empty()) {
        state.SkipWithError("no month album");
        return;
    }
    CSearchNode& month = *roots.time.Child(0)->Child(0);
    std::vector<String16> listed;
    listed.reserve(kSearchFillCap);
    SearchFillResult result;
    for (auto _ : state) {
        listed.clear();
        result = CollectSearchMatches(db, month, kSearchFillCap,
                                      [&](int32_t, platform::StringView16 path) { listed.emplace_back(path); });
    }
    if (result.listed != kSearchFillCap || result.matching <= kSearchFillCap)
        state.SkipWithError("the month album does not pass the cap");
    state.counters["matching"] = double(result.matching);
}

std::vector<std::pair<int32_t, int32_t>> PlacePoints()
{
    std::vector<std::pair<int32_t, int32_t>> points;
    for (int k = 0; k < kPlaces; ++k) {
        double lat, lon;
        PlaceCentre(k, lat, lon);
        points.emplace_back(int32_t(std::lround(lat * 10000)), int32_t(std::lround(lon * 10000)));
    }
    return points;
}

// Names for 5,000 coarse places through the gazetteer's latitude order.
void BM_NamePlacesGazetteer(benchmark::State& state)
{
    const Gazetteer& g = BenchGazetteer();
    if (g.Empty()) {
        state.SkipWithError("resources/basic/places.bin not readable");
        return;
    }
    const auto points = PlacePoints();
    int named = 0;
    for (auto _ : state) {
        named = 0;
        for (auto [lat, lon] : points)
            named += g.Nearest(lat, lon, kCoarsePlaceTolerance) >= 0;
    }
    state.counters["named"] = named;
    state.SetItemsProcessed(state.iterations() * kPlaces);
}

double GreatCircle(double lat1, double lon1, double lat2, double lon2)
{
    const double r = 3.14159265358979323846 / 180 / 10000;
    const double a = std::sin((lat2 - lat1) * r / 2), b = std::sin((lon2 - lon1) * r / 2);
    return 2 * std::asin(std::sqrt(a * a + std::cos(lat1 * r) * std::cos(lat2 * r) * b * b));
}

// The same names by walking every city for each place. Goal: the gazetteer 100x faster.
void BM_NamePlacesLinearWalk(benchmark::State& state)
{
    const Gazetteer& g = BenchGazetteer();
    if (g.Empty()) {
        state.SkipWithError("resources/basic/places.bin not readable");
        return;
    }
    const auto points = PlacePoints();
    int named = 0, differ = 0;
    for (auto _ : state) {
        named = 0;
        for (auto [lat, lon] : points) {
            int best = -1;
            double bestD = 1e9;
            for (size_t i = 0; i < g.Count(); ++i) {
                const GazetteerCity& c = g.City(i);
                if (std::abs(c.latitude - lat) > kCoarsePlaceTolerance || std::abs(c.longitude - lon) > kCoarsePlaceTolerance)
                    continue;
                const double d = GreatCircle(lat, lon, c.latitude, c.longitude);
                if (d < bestD) {
                    bestD = d;
                    best = int(i);
                }
            }
            named += best >= 0;
        }
    }
    // The two must agree on which places have a name.
    for (auto [lat, lon] : points) {
        bool any = false;
        for (size_t i = 0; i < g.Count() && !any; ++i)
            any = std::abs(g.City(i).latitude - lat) <= kCoarsePlaceTolerance &&
                  std::abs(g.City(i).longitude - lon) <= kCoarsePlaceTolerance;
        differ += any != (g.Nearest(lat, lon, kCoarsePlaceTolerance) >= 0);
    }
    if (differ)
        state.SkipWithError("the gazetteer and the walk disagree");
    state.counters["named"] = named;
    state.SetItemsProcessed(state.iterations() * kPlaces);
}

constexpr int kStackWidth = 6000, kStackHeight = 4000, kStackPhotos = 8;

void FillStackPhoto(ImageBuffer8& image, int seed)
{
    AllocImage8(image, kStackWidth, kStackHeight);
    for (int y = 0; y < kStackHeight; ++y)
        for (int x = 0; x < kStackWidth; ++x) {
            uint8_t* p = image.data + (size_t(y) * kStackWidth + x) * 4;
            const uint32_t h = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u) ^ uint32_t(seed) * 83492791u;
            p[0] = uint8_t(60 + x % 97 + (h >> 28));
            p[1] = uint8_t(90 + y % 83 + (h >> 27 & 15));
            p[2] = uint8_t(40 + (x + y) % 101 + (h >> 26 & 15));
            p[3] = 255;
        }
}

// Eight photos of a hand-held series: small shifts with fractions and a slight turn each.
AlignTransform StackTransform(int i)
{
    const double turn = 0.0004 * (i - 3);
    AlignTransform t;
    t.a = std::cos(turn), t.b = -std::sin(turn), t.c = 2.3 * (i - 4);
    t.d = std::sin(turn), t.e = std::cos(turn), t.f = -1.7 * (i - 4);
    if (i == kStackPhotos / 2)
        t = AlignTransform{};
    return t;
}

// Two photos are made and used in turn (the work per photo is the same; eight would hold 800 MB).
struct StackPhotos {
    ImageBuffer8 photos[2] = {};
    StackPhotos() { FillStackPhoto(photos[0], 1), FillStackPhoto(photos[1], 2); }
    ~StackPhotos() { FreeImageBuffer(photos[0]), FreeImageBuffer(photos[1]); }
};

StackPhotos& Stack()
{
    static StackPhotos s;
    return s;
}

// The noise stack's merge without the file loads: eight warps into the 32-bit sums, then the finish.
// Argument: helper threads (0: the caller alone, as OpenCV with one thread).
void BM_NoiseStackWarpAccumulate8x24MP(benchmark::State& state)
{
    BuildGammaTables();
    UseHelpers(int(state.range(0)));
    StackPhotos& s = Stack();
    StackSums sums;
    ImageBuffer16 out{};
    for (auto _ : state) {
        if (!sums.Allocate(kStackWidth, kStackHeight))
            state.SkipWithError("no memory for the sums");
        for (int i = 0; i < kStackPhotos; ++i)
            AccumulateWarped(sums, s.photos[i % 2], StackTransform(i));
        FinishStack(sums, out);
        FreeImageBuffer(out);
    }
    state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * kStackPhotos * 24.0,
                                                benchmark::Counter::kIsRate);
}

#ifdef ZENDRA_WITH_OPENCV
// OpenCV's warp (bilinear, the inverse map as ours) and float accumulate of the same eight, then
// the mean; `threads` 1 as our merge, 0 OpenCV's default.
void BM_OpenCvWarpAffineAccumulate8x24MP(benchmark::State& state)
{
    StackPhotos& s = Stack();
    const int previous = cv::getNumThreads();
    cv::setNumThreads(int(state.range(0)) == 1 ? 1 : previous);
    cv::Mat in[2] = {cv::Mat(kStackHeight, kStackWidth, CV_8UC4, s.photos[0].data),
                     cv::Mat(kStackHeight, kStackWidth, CV_8UC4, s.photos[1].data)};
    cv::Mat warped, sum, mean;
    for (auto _ : state) {
        sum = cv::Mat::zeros(kStackHeight, kStackWidth, CV_32FC4);
        for (int i = 0; i < kStackPhotos; ++i) {
            const AlignTransform t = StackTransform(i);
            const cv::Mat m = (cv::Mat_<double>(2, 3) << t.a, t.b, t.c, t.d, t.e, t.f);
            cv::warpAffine(in[i % 2], warped, m, in[0].size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                           cv::BORDER_CONSTANT);
            cv::accumulate(warped, sum);
        }
        sum.convertTo(mean, CV_16UC4, 256.0 / kStackPhotos);
    }
    cv::setNumThreads(previous);
    state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * kStackPhotos * 24.0,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenCvWarpAffineAccumulate8x24MP)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace

BENCHMARK(BM_SearchDatabaseLoad100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_SearchRebuildTrees100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SearchBuildOne)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchFill512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NamePlacesGazetteer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NamePlacesLinearWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_NoiseStackWarpAccumulate8x24MP)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
