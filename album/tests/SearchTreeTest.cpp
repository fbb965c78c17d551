// The search side's albums: dates, file types, places and their names, the gazetteer, and the
// fill with its cap.
#include "album/SearchTree.h"

#include "AlbumTestUtil.h"
#include "platform/File.h"
#include "imaging/ImageCodec/ImageType.h"
#include "platform/Path.h"
#include "ui/UiSeams.h"

#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace albumtest;
using platform::String16;

namespace {

// One photo's record fields as the helpers below write them. The defaults let a case
// brace-initialise only the leading members it needs: {u"/p/x.jpg", 1, true, 2019, 5} keeps day 1
// and position 0,0. The place cases spell out year 0, month 0 and day 1 only to reach lat and lon.
struct Photo {
    String16 path = u"/p/a.jpg";
    int type = 1;
    bool camera = true;
    int year = 0, month = 0, day = 1;
    // The place tests treat a latitude of exactly 0 as no position. The no-position case uses 0,0,
    // and the walk models below either drop a point whose latitude comes out 0 or write both
    // coordinates as 0.
    double lat = 0, lon = 0; // as records keep them: east negative
};

// Starts from MakeRecord's bytes for the path and tag text and overwrites three fields. The date
// word puts the camera flag in bit 0, the month from bit 1, the day from bit 5 and the year from
// bit 10, so a month stays in its field only below 16 and a day below 32. For a camera photo of
// 2019, month 12, day 1: 1 | 24 | 32 | 2019 << 10 = 2067513.
std::vector<uint8_t> Record(const Photo& p, platform::StringView16 tags = u"")
{
    using namespace photorecord;
    std::vector<uint8_t> r = MakeRecord(p.path, tags);
    r[kTypeCode] = uint8_t(p.type);
    Put<uint32_t>(r.data() + kDateBits,
                  (p.camera ? 1u : 0u) | uint32_t(p.month) << 1 | uint32_t(p.day) << 5 | uint32_t(p.year) << 10);
    // The position is stored as the double's bit pattern, so a reader gets exactly the value the
    // case wrote, tiny latitudes such as 0.00005 included.
    Put<uint64_t>(r.data() + kLatitude, std::bit_cast<uint64_t>(p.lat));
    Put<uint64_t>(r.data() + kLongitude, std::bit_cast<uint64_t>(p.lon));
    return r;
}

// Concatenates the records of all photos, in the given order, into one run that replaces the
// database's contents. That order is the database order the listing cases check against.
void Fill(PhotoDatabase& db, const std::vector<Photo>& photos)
{
    std::vector<uint8_t> run;
    for (const Photo& p : photos) {
        const std::vector<uint8_t> r = Record(p);
        run.insert(run.end(), r.begin(), r.end());
    }
    // ASSERT_TRUE in a void helper returns only from Fill. The calling test carries on, so a
    // failed replace shows as this failure followed by whatever the later checks see.
    ASSERT_TRUE(db.ReplaceRun(run.data(), run.size(), run.size() + 64));
}

// Photos with only a path and their tag texts.
void FillTagged(PhotoDatabase& db, const std::vector<std::pair<String16, String16>>& photos)
{
    // Each photo keeps Photo's defaults apart from its path: type 1, camera data, year 0 and
    // position 0,0. The run therefore gives no time node and, under the place tests' rule, no
    // place, and only the tag texts differ between records.
    std::vector<uint8_t> run;
    for (const auto& [path, tags] : photos) {
        Photo p;
        p.path = path;
        const std::vector<uint8_t> r = Record(p, tags);
        run.insert(run.end(), r.begin(), r.end());
    }
    ASSERT_TRUE(db.ReplaceRun(run.data(), run.size(), run.size()));
}

// "text[child child ...]" of a tree, children in order.
String16 Shape(const CSearchNode& node)
{
    // Writes the node's name, then, only when it has children, each child's own shape in a
    // bracketed, space-separated list. A root T with one child 2019, whose children are May and
    // Nov, gives "T[2019[May Nov]]". A root with no children gives just its name.
    String16 out = node.Name();
    if (!node.children.empty()) {
        out += u"[";
        for (size_t i = 0; i < node.children.size(); ++i)
            out += (i ? u" " : u"") + Shape(*node.Child(i));
        out += u"]";
    }
    return out;
}

// Runs CollectSearchMatches on the node and gathers the paths in the order the callback receives
// them, which the cases expect to be database order. The callback's index argument is dropped. The
// fill's counts are copied out only when the caller passes somewhere to put them, and the node's
// matchCount is left as the fill set it.
std::vector<String16> Listed(PhotoDatabase& db, CSearchNode& node, uint32_t cap = kSearchFillCap,
                             SearchFillResult* result = nullptr)
{
    std::vector<String16> paths;
    const SearchFillResult r = CollectSearchMatches(db, node, cap, [&](int32_t, platform::StringView16 path) {
        paths.emplace_back(path);
    });
    if (result)
        *result = r;
    return paths;
}

// Depth-first search in pre-order that returns the first node whose name equals the text, or
// nullptr when none does. Month names repeat under different years, so for a name like Feb it
// returns the one under the earliest year in the tree.
CSearchNode* FindByName(CSearchNode& node, platform::StringView16 name)
{
    if (node.Name() == name)
        return &node;
    for (size_t i = 0; i < node.children.size(); ++i)
        if (CSearchNode* n = FindByName(*node.Child(i), name))
            return n;
    return nullptr;
}

// Function-local statics load the file once, on the first call, and C++11 makes that first
// initialisation thread-safe. The load's result is kept, so every test that calls this reports a
// failed load through its own EXPECT_TRUE, yet still gets the same, possibly empty, gazetteer.
const Gazetteer& RealGazetteer()
{
    static Gazetteer g;
    static bool loaded = g.Load(platform::Utf8ToUtf16(std::string(ZENDRA_SOURCE_DIR) + "/resources/basic/places.bin"));
    EXPECT_TRUE(loaded);
    return g;
}

} // namespace

// Years come out in rising order and months in calendar order, whatever the database order. A
// dated photo without camera data still makes its year and month. Year 0 makes nothing, and month
// 13 gives a year with no month child, as 2021 shows.
TEST(SearchTree, TimeNodes)
{
    PhotoDatabase db;
    Fill(db, {
        {u"/p/dec.jpg", 1, true, 2019, 12},
        {u"/p/may.jpg", 1, true, 2019, 5},
        {u"/p/nov.jpg", 1, true, 2019, 11},
        {u"/p/dec2.jpg", 1, true, 2019, 12},
        {u"/p/nocam.jpg", 1, false, 2018, 3}, // a date but no camera data
        {u"/p/undated.jpg", 1, true, 0, 4},   // no year: no node
        {u"/p/bad.jpg", 1, true, 2021, 13},   // a month that is none: the year only
        {u"/p/old.jpg", 1, true, 1999, 1},
    });
    CSearchNode root(u"T");
    BuildTimeNodes(db, root, {});
    EXPECT_EQ(Shape(root), u"T[1999[Jan] 2018[Mar] 2019[May Nov Dec] 2021]");

    // Each case names a node, the paths it must list in order, and a reason that SCOPED_TRACE
    // prints when a check fails.
    struct Case { const char16_t* node; std::vector<String16> photos; const char* why; };
    const Case cases[] = {
        { u"Dec", { u"/p/dec.jpg", u"/p/dec2.jpg" }, "a month lists its photos in database order" },
        { u"2019", { u"/p/dec.jpg", u"/p/may.jpg", u"/p/nov.jpg", u"/p/dec2.jpg" }, "a year lists all of its months" },
        { u"2018", {}, "a year without camera data lists nothing" },
        { u"Mar", {}, "nor its months" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // ASSERT_NE ends only this test, so a missing node is never dereferenced below.
        CSearchNode* node = FindByName(root, c.node);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(Listed(db, *node), c.photos);
        // After the fill, matchCount equals the number listed; no case here comes near the cap.
        EXPECT_EQ(node->matchCount, c.photos.size());
    }
    // A rebuild replaces the nodes rather than adding to them.
    BuildTimeNodes(db, root, {});
    // Four years, 1999, 2018, 2019 and 2021: a second build that added to the first would leave
    // eight.
    EXPECT_EQ(root.children.size(), 4u);
}

// The table checks the tree alone; the part after it checks what each type node lists.
TEST(SearchTree, TypeNodes)
{
    struct Case { const char* why; std::vector<Photo> photos; const char16_t* shape; };
    // In the first case, types 4 and 2 share one OtherType node. That node is placed where the
    // first of them was met, before the JPGFile node that the second record opens.
    const Case cases[] = {
        { "JPEG without camera data, PNG, BMP: one other-types node, in first-seen order",
          { {u"/p/a.png", 4, false}, {u"/p/b.jpg", 1, false}, {u"/p/c.bmp", 2, false}, {u"/p/d.png", 4, false} },
          u"R[OtherType JPGFile]" },
        { "RAW and JPEG", { {u"/p/a.nef", 8, true}, {u"/p/b.jpg", 1, true} }, u"R[RAWFile JPGFile]" },
        { "empty database", {}, u"R" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PhotoDatabase db;
        // The empty case builds on a fresh database that was never given a run.
        if (!c.photos.empty())
            Fill(db, c.photos);
        CSearchNode root(u"R");
        BuildTypeNodes(db, root);
        EXPECT_EQ(Shape(root), c.shape);
    }

    PhotoDatabase db;
    Fill(db, { {u"/p/cam.jpg", 1, true, 2019, 5}, {u"/p/plain.jpg", 1, false}, {u"/p/a.png", 4, false},
               {u"/p/raw.nef", 8, true}, {u"/p/b.gif", 3, true} });
    CSearchNode root(u"R");
    BuildTypeNodes(db, root);
    // Nodes follow first appearance: the camera JPEG comes first, then the PNG, then the RAW.
    ASSERT_EQ(Shape(root), u"R[JPGFile OtherType RAWFile]");
    // The camera JPEG opens the JPGFile node but is not listed by it; only the JPEG without camera
    // data is.
    EXPECT_EQ(Listed(db, *FindByName(root, u"JPGFile")), std::vector<String16>{u"/p/plain.jpg"}); // not the camera JPEG
    // Unlike JPGFile, OtherType lists the GIF even though its record has the camera flag set.
    EXPECT_EQ(Listed(db, *FindByName(root, u"OtherType")), (std::vector<String16>{u"/p/a.png", u"/p/b.gif"}));
    // This record makes the RAW node exist, yet the node lists nothing because its one photo has
    // camera data.
    EXPECT_TRUE(Listed(db, *FindByName(root, u"RAWFile")).empty()); // the RAW has camera data
}

// Tags split on runs of spaces, so "sea  Mountain" gives two words and no empty one between them.
// Photo 3's empty text adds no album, and "BEACH" folds into the earlier "beach".
TEST(SearchTree, TagAlbums)
{
    PhotoDatabase db;
    FillTagged(db, {{u"/p/1.jpg", u"Sea beach"}, {u"/p/2.jpg", u"sea  Mountain"}, {u"/p/3.jpg", u""},
                    {u"/p/4.jpg", u"seaside BEACH"}, {u"/p/5.jpg", String16(40, u'k')}});
    CSearchNode root(u"G");
    BuildTagNodes(db, root, {});
    // One album per tag without regard to case, the first form met, in the order met; a tag
    // longer than a keyword slot is held to 33 characters.
    EXPECT_EQ(Shape(root), u"G[Sea beach Mountain seaside " + String16(33, u'k') + u"]");
    for (size_t i = 0; i < root.children.size(); ++i) {
        // Each built tag album has both flags set to 1; a node without isAlbum lists nothing, as
        // the fill-cap test shows.
        EXPECT_EQ(root.Child(i)->isTagNode, 1);
        EXPECT_EQ(root.Child(i)->isAlbum, 1);
    }
    struct Case { const char16_t* tag; std::vector<String16> photos; const char* why; };
    const Case cases[] = {
        { u"Sea", { u"/p/1.jpg", u"/p/2.jpg" }, "whole words without regard to case: not \"seaside\"" },
        { u"beach", { u"/p/1.jpg", u"/p/4.jpg" }, "BEACH is beach" },
        { u"seaside", { u"/p/4.jpg" }, "seaside alone" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // "Sea" lists photo 2, whose word is "sea", but not photo 4, whose word is "seaside".
        EXPECT_EQ(Listed(db, *FindByName(root, c.tag)), c.photos);
    }
    BuildTagNodes(db, root, {});
    // Five albums as before: the rebuild added none.
    EXPECT_EQ(root.children.size(), 5u); // rebuilt, not added to
}

// The rebuild knows a tag text met before by its bytes in the record: the text ends at its
// first 0 character (a 0 byte inside a character is no end), whatever the record holds after it
// or before it, and texts that differ in any character stay apart.
TEST(SearchTree, TagTextsMetBeforeAreKnownByTheirWholeText)
{
    // Builds the string from an explicit length so that 0 characters stay inside it; a String16
    // made from the bare literal would stop at the first 0.
    auto text = [](const char16_t* t, size_t n) { return String16(t, n); };
    struct Case { const char* why; std::vector<std::pair<String16, String16>> photos; const char16_t* shape; };
    // In the first case, the same text after paths of different lengths still gives one album, and
    // "AB" folds into it. In the third, the text that starts with 0 is empty, so five records give
    // four albums. In the last, every character but q has a 0 byte and none of them ends the text.
    const Case cases[] = {
        { "a short text after different paths",
          { {u"/p/a.jpg", u"ab"}, {u"/q/longer/b.jpg", u"ab"}, {u"/c.jpg", u"AB x"}, {u"/d.jpg", u"x"} },
          u"G[ab x]" },
        { "what follows the end is no part of the text",
          { {u"/p/1.jpg", text(u"sea\0xyz", 7)}, {u"/p/2.jpg", text(u"sea\0abc", 7)}, {u"/p/3.jpg", text(u"sky\0\0", 5)} },
          u"G[sea sky]" },
        { "the end in each place of four characters",
          { {u"/p/1.jpg", text(u"abcd\0e", 6)}, {u"/p/2.jpg", text(u"abc\0de", 6)}, {u"/p/3.jpg", text(u"ab\0cde", 6)},
            {u"/p/4.jpg", text(u"a\0bcde", 6)}, {u"/p/5.jpg", text(u"\0abcde", 6)} },
          u"G[abcd abc ab a]" },
        { "lengths about four and eight sharing their start",
          { {u"/p/1.jpg", u"abcdefgh"}, {u"/p/2.jpg", u"abcdefg"}, {u"/p/3.jpg", u"abcdefghi"}, {u"/p/4.jpg", u"abcd"},
            {u"/p/5.jpg", u"abcde"}, {u"/p/6.jpg", u"abcdefgh"} },
          u"G[abcdefgh abcdefg abcdefghi abcd abcde]" },
        { "the last character differs", { {u"/p/1.jpg", u"tag1 tag2"}, {u"/p/2.jpg", u"tag1 tag3"}, {u"/p/3.jpg", u"tag1 tag2"} },
          u"G[tag1 tag2 tag3]" },
        { "a 0 byte inside a character",
          { {u"/p/1.jpg", u"a\u0100b"}, {u"/p/2.jpg", u"a\u0200b"}, {u"/p/3.jpg", u"\u8000\u0001\u0100\u0001q"} },
          u"G[a\u0100b a\u0200b \u8000\u0001\u0100\u0001q]" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PhotoDatabase db;
        FillTagged(db, c.photos);
        CSearchNode root(u"G");
        BuildTagNodes(db, root, {});
        EXPECT_EQ(Shape(root), c.shape);
    }
}

// For 600 matches the cap stops the list at 512 while matching still counts all 600. matchCount
// holds the 512 listed, not the full count, and these expectations tie kSearchFillCap to 512.
TEST(SearchTree, FillCapCountsTheRest)
{
    struct Case { int photos; uint32_t listed; uint64_t matching; };
    // Cases above the cap, exactly at it, and far below it.
    for (const Case c : { Case{600, 512, 600}, Case{512, 512, 512}, Case{3, 3, 3} }) {
        SCOPED_TRACE(c.photos);
        std::vector<Photo> photos;
        for (int i = 0; i < c.photos; ++i)
            photos.push_back({u"/p/" + platform::Utf8ToUtf16(std::to_string(i)) + u".jpg", 1, true, 2020, 2});
        // This makes a second Feb node, under 2021. Years are listed in rising order, so
        // FindByName finds 2020's Feb first, and this photo checks that the album does not take a
        // photo from another year.
        photos.push_back({u"/p/other.jpg", 1, true, 2021, 2}); // not in the album
        PhotoDatabase db;
        Fill(db, photos);
        CSearchNode root(u"T");
        BuildTimeNodes(db, root, {});
        CSearchNode* feb = FindByName(root, u"Feb");
        ASSERT_NE(feb, nullptr);
        SearchFillResult r;
        const std::vector<String16> listed = Listed(db, *feb, kSearchFillCap, &r);
        EXPECT_EQ(r.listed, c.listed);
        EXPECT_EQ(r.matching, c.matching);
        EXPECT_EQ(feb->matchCount, c.listed);
        ASSERT_EQ(listed.size(), c.listed);
        // The last path listed is photo number listed - 1, for example /p/511.jpg for 600 photos,
        // so a capped list holds the first photos in database order.
        EXPECT_EQ(listed.back(), u"/p/" + platform::Utf8ToUtf16(std::to_string(c.listed - 1)) + u".jpg"); // the first ones
    }
    // A group root is no album: nothing is listed.
    PhotoDatabase db;
    Fill(db, { {u"/p/a.jpg", 1, true, 2020, 2} });
    // A node made from a name alone is no album here, so the fill lists nothing although the
    // database has a photo.
    CSearchNode group(u"G");
    EXPECT_TRUE(Listed(db, group).empty());
    // An empty database lists nothing and reports no progress past 0.
    PhotoDatabase empty;
    CSearchNode album(u"A");
    // Marked as an album but given no condition; on an empty database its list stays empty.
    album.isAlbum = 1;
    EXPECT_TRUE(Listed(empty, album).empty());
}

TEST(SearchTree, PlacesClusterAndCaption)
{
    struct Case { const char* why; std::vector<Photo> photos; const char16_t* shape; };
    const Case cases[] = {
        { "0.05 degree apart: one coarse place, two fine ones",
          { {u"/p/a.jpg", 1, true, 0, 0, 1, 48.10, -11.50}, {u"/p/b.jpg", 1, true, 0, 0, 1, 48.15, -11.50} },
          u"P[48.1N,11.5E[48.10N,11.50E 48.15N,11.50E]]" },
        { "0.15 degree apart: two coarse places",
          { {u"/p/a.jpg", 1, true, 0, 0, 1, 48.10, -11.50}, {u"/p/b.jpg", 1, true, 0, 0, 1, 48.25, -11.50} },
          u"P[48.1N,11.5E[48.10N,11.50E] 48.2N,11.5E[48.25N,11.50E]]" },
        { "southern and eastern", { {u"/p/s.jpg", 1, true, 0, 0, 1, -33.9, -151.2} }, u"P[33.9S,151.2E[33.90S,151.20E]]" },
        { "west of Greenwich shows W", { {u"/p/w.jpg", 1, true, 0, 0, 1, 40.7, 74.0} }, u"P[40.7N,74.0W[40.70N,74.00W]]" },
        { "longitude 0 shows E", { {u"/p/g.jpg", 1, true, 0, 0, 1, 51.5, 0.0} }, u"P[51.5N,0.0E[51.50N,0.00E]]" },
        { "no position: no place", { {u"/p/n.jpg", 1, true, 2019, 1, 1, 0, 0} }, u"P" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PhotoDatabase db;
        Fill(db, c.photos);
        CSearchNode root(u"P");
        GpsPlaceNameStore names;
        // With a null gazetteer the captions stand alone, with no town name in front.
        BuildGpsNodes(db, root, names, nullptr, {});
        EXPECT_EQ(Shape(root), c.shape);
    }

    // The equator place takes the photo beside it but not the one without a position.
    PhotoDatabase db;
    // 0.00005 counts as a position, unlike 0, and it still prints as 0.0N and 0.00N because the
    // value is above zero.
    Fill(db, { {u"/p/eq.jpg", 1, true, 0, 0, 1, 0.00005, -30.0}, {u"/p/none.jpg", 1, true, 0, 0, 1, 0, 0},
               {u"/p/north.jpg", 1, true, 0, 0, 1, 0.5, -30.0} });
    CSearchNode root(u"P");
    GpsPlaceNameStore names;
    BuildGpsNodes(db, root, names, nullptr, {});
    ASSERT_EQ(Shape(root), u"P[0.0N,30.0E[0.00N,30.00E] 0.5N,30.0E[0.50N,30.00E]]");
    CSearchNode& equator = *root.Child(0);
    // The stored centre is the latitude times 10000, truncated: 0.5 truncates to 0, the same value
    // a photo without a position holds.
    EXPECT_EQ(equator.Condition().slots[kSlotLatitude].first, 0);
    // Despite that centre, the place lists only the photo with a position, not the one at 0,0.
    EXPECT_EQ(Listed(db, equator), std::vector<String16>{u"/p/eq.jpg"});
}

// The expectation comes from a greedy model. Each photo, in database order, opens a new cluster
// unless its latitude and longitude both lie strictly within the limit of a centre already opened.
// The limit is 0.1 for coarse places and 0.02 for fine ones.
TEST(SearchTree, PlacesMatchAPlainWalkOnManyPhotos)
{
    // Dense clusters around a few spots, across the zero meridian and the equator: the places
    // must be those a walk over every earlier point finds.
    std::vector<Photo> photos;
    uint32_t seed = 12345;
    // A 32-bit linear congruential generator; the top 24 bits of each state, divided by 2^24, give
    // a fraction in [0, 1).
    auto next = [&] { seed = seed * 1664525u + 1013904223u; return double(seed >> 8) / double(1u << 24); };
    const double spots[][2] = {{48.1, -11.5}, {0.05, 0.03}, {-33.9, -151.2}, {51.5, 0.01}};
    for (int i = 0; i < 1500; ++i) {
        const auto& s = spots[i % 4];
        Photo p;
        p.path = u"/p/" + platform::Utf8ToUtf16(std::to_string(i)) + u".jpg";
        // Jitter of up to 0.3 degree either way around each spot, so points around 0.05, 0.03 fall
        // on both sides of the equator and the zero meridian.
        p.lat = s[0] + (next() - 0.5) * 0.6;
        p.lon = s[1] + (next() - 0.5) * 0.6;
        // A latitude of exactly 0 would read as no position, so such a point is left out of both
        // the database and the model.
        if (p.lat == 0)
            continue;
        photos.push_back(p);
    }
    // Walks in steps shorter than a fine place, both ways and across: a photo near an earlier
    // fine place can lie beyond the coarse place that took that fine one.
    const double walks[][4] = {{10.0, 20.0, 0.015, 0}, {12.0, 20.0, 0, 0.015}, {14.0, 20.0, 0.0121, 0.0117},
                               {16.9, 21.0, -0.015, 0.0002}, {10.4, 20.4, -0.0149, -0.0149}};
    // Each walk is a start latitude and longitude plus a step in each, taken 60 times. Sixty steps
    // of 0.015 cover 0.9 degree, and every step is shorter than the fine limit of 0.02.
    for (const auto& w : walks)
        for (int k = 0; k < 60; ++k) {
            Photo p;
            // Paths under /w/ are numbered by the photo count so far, so they stay unique across
            // all walks.
            p.path = u"/w/" + platform::Utf8ToUtf16(std::to_string(photos.size())) + u".jpg";
            p.lat = w[0] + k * w[2];
            p.lon = w[1] + k * w[3];
            photos.push_back(p);
        }
    PhotoDatabase db;
    Fill(db, photos);
    CSearchNode root(u"P");
    GpsPlaceNameStore names;
    BuildGpsNodes(db, root, names, nullptr, {});

    struct Pt { double lat, lon; };
    // Compares each point with the centres chosen so far, not with every earlier photo, and keeps
    // the first point of each cluster as its centre.
    auto cluster = [&](double limit) {
        std::vector<Pt> out;
        for (const Photo& p : photos) {
            bool near = false;
            for (const Pt& q : out)
                near = near || (std::fabs(q.lat - p.lat) < limit && std::fabs(q.lon - p.lon) < limit);
            if (!near)
                out.push_back({p.lat, p.lon});
        }
        return out;
    };
    // Both lists are in database order, which is the order the tree's nodes are expected in.
    const std::vector<Pt> coarse = cluster(0.1), fine = cluster(0.02);
    String16 want = u"P[";
    for (size_t i = 0; i < coarse.size(); ++i) {
        want += (i ? u" " : u"") + GpsPlaceCaption(coarse[i].lat, coarse[i].lon, false);
        // The coarse centre in the integer units the conditions hold, times 10000 and truncated
        // toward zero as the builder stores it.
        const int32_t cl = int32_t(std::trunc(coarse[i].lat * 10000)), cn = int32_t(std::trunc(coarse[i].lon * 10000));
        String16 inner;
        // A fine centre goes under a coarse one when both truncated coordinates are within 1000
        // units (0.1 degree), inclusive. A fine centre that meets this for several coarse centres
        // is expected under each of them.
        for (const Pt& f : fine)
            if (std::abs(int32_t(std::trunc(f.lat * 10000)) - cl) <= 1000 && std::abs(int32_t(std::trunc(f.lon * 10000)) - cn) <= 1000)
                inner += (inner.empty() ? u"" : u" ") + GpsPlaceCaption(f.lat, f.lon, true);
        // A coarse place with no fine centre in reach gets no brackets at all.
        if (!inner.empty())
            want += u"[" + inner + u"]";
    }
    want += u"]";
    // The walks alone give many coarse places, so more than 20 shows the comparison is not
    // trivially small.
    EXPECT_GT(coarse.size(), 20u);
    EXPECT_EQ(Shape(root), want);
}

// The fill skips a record's texts when its head already rules it out, and the builders read the
// records without the text copies: every album of a varied database must list what a plain
// match of every record lists, and the trees be those the plain sets give.
TEST(SearchTree, AlbumsMatchAPlainWalkOnAVariedDatabase)
{
    using namespace photorecord;
    // next(n) draws a value below n from the state's upper bits; the fixed seed builds the same
    // database on every run.
    uint32_t seed = 777;
    auto next = [&](uint32_t n) { seed = seed * 1664525u + 1013904223u; return (seed >> 8) % n; };
    const char16_t* const names[] = {u"IMG_", u"img_", u"Dsc", u"holiday ", u"x"};
    const char16_t* const exts[] = {u".jpg", u".JPG", u".png", u".nef", u".bmp", u".gif", u""};
    const char16_t* const tagPool[] = {u"sea", u"Sea", u"seaside", u"beach", u"BEACH", u"k2", u"trip",
                                       u"Trip", u"\u00e9t\u00e9", u"\u00c9T\u00c9"};
    const char* const makers[] = {"", "Canon", "NIKON CORPORATION", "canon"};
    const double spots[][2] = {{0, 0}, {48.1, -11.5}, {0.00005, -30.0}, {-33.9, -151.2}, {51.5, 0.0}};
    std::vector<uint8_t> run;
    for (int i = 0; i < 600; ++i) {
        // The extension list includes an upper-case .JPG and no extension at all, so the type
        // derived from the extension varies beyond the lower-case forms.
        const String16 path = u"/p/" + String16(names[next(5)]) + platform::Utf8ToUtf16(std::to_string(i)) + exts[next(7)];
        String16 tags;
        // Zero to three tags, joined by one space or, one time in three, by two.
        for (uint32_t k = next(4); k > 0; --k)
            tags += (tags.empty() ? u"" : next(3) ? u" " : u"  ") + String16(tagPool[next(10)]);
        // Over-long words are cut to 33 characters; only the first 16 distinct words of a
        // photo count.
        if (i % 37 == 0)
            tags += u" " + String16(34 + next(8), u"kKm"[next(3)]) + u"x";
        // Once in 53 photos, 18 words w<i+k>. After the fourth comes W<i>, which differs from the
        // first word, w<i>, only in case.
        if (i % 53 == 0)
            for (int k = 0; k < 18; ++k)
                tags += u" w" + platform::Utf8ToUtf16(std::to_string(i + k)) + (k == 3 ? u" W" + platform::Utf8ToUtf16(std::to_string(i)) : u"");
        std::vector<uint8_t> r = MakeRecord(path, tags);
        r[kTypeCode] = uint8_t(ImageTypeFromExtension(path.c_str()));
        // Year 0 comes up about one time in five. Month and day draw from the whole width of their
        // fields, so months 0 and 13 to 15 and day 0 appear.
        const uint32_t year = next(5) ? 2018 + next(3) : 0, month = next(16), day = next(32);
        // The camera flag is set three times in four.
        Put<uint32_t>(r.data() + kDateBits, (next(4) ? 1u : 0u) | month << 1 | day << 5 | year << 10);
        // Width 0, 2000 or 4000 with a fixed height, for the width-range catalogue below.
        Put<uint16_t>(r.data() + kWidth, uint16_t(next(3) * 2000));
        Put<uint16_t>(r.data() + kHeight, uint16_t(1500));
        // ISO byte 0, 2 or 4, so the equal-to-2 catalogue below matches about a third of the
        // records.
        r[kIsoDiv50] = uint8_t(next(3) * 2);
        const char* maker = makers[next(4)];
        // Copies at most kMakerBytes - 1 bytes of the maker and no terminator; the empty maker
        // copies nothing.
        std::memcpy(r.data() + kMaker, maker, std::min<size_t>(std::strlen(maker), kMakerBytes - 1));
        const auto& spot = spots[next(5)];
        // Spot 0,0 writes no position. The other spots move latitude up by at most 0.1287 and
        // longitude down by at most 0.1089, which with east negative is eastward.
        const double lat = spot[0] == 0 ? 0 : spot[0] + next(100) * 0.0013, lon = spot[0] == 0 ? 0 : spot[1] - next(100) * 0.0011;
        Put<uint64_t>(r.data() + kLatitude, std::bit_cast<uint64_t>(lat));
        Put<uint64_t>(r.data() + kLongitude, std::bit_cast<uint64_t>(lon));
        run.insert(run.end(), r.begin(), r.end());
    }
    PhotoDatabase db;
    // The exact run size here, where Fill passes run.size() + 64.
    ASSERT_TRUE(db.ReplaceRun(run.data(), run.size(), run.size()));

    CSearchNode root(u"R");
    // All four group roots hang under one root, so the catalogue check at the end also walks every
    // built album.
    CSearchNode* time = root.AddChild(std::make_unique<CSearchNode>(u"T"));
    CSearchNode* place = root.AddChild(std::make_unique<CSearchNode>(u"P"));
    CSearchNode* tag = root.AddChild(std::make_unique<CSearchNode>(u"G"));
    CSearchNode* type = root.AddChild(std::make_unique<CSearchNode>(u"Y"));
    BuildTimeNodes(db, *time, {});
    GpsPlaceNameStore store;
    // Built with the real gazetteer, so the place nodes carry town names.
    BuildGpsNodes(db, *place, store, &RealGazetteer(), {});
    BuildTagNodes(db, *tag, {});
    BuildTypeNodes(db, *type);
    {
        // All four roots in one walk give the trees each root alone gets (the collectors share
        // nothing); a second build replaces the first.
        SCOPED_TRACE("one walk");
        // Two builds into the same four roots; equal shapes with the separate builds show that the
        // second build replaced the first.
        CSearchNode t(u"T"), p(u"P"), g(u"G"), y(u"Y");
        for (int build = 0; build < 2; ++build)
            BuildSearchTrees(db, {&t, &p, &g, &y}, store, &RealGazetteer(), {});
        EXPECT_EQ(Shape(t), Shape(*time));
        EXPECT_EQ(Shape(p), Shape(*place));
        EXPECT_EQ(Shape(g), Shape(*tag));
        EXPECT_EQ(Shape(y), Shape(*type));
        CSearchNode only(u"G");
        // Null entries leave those roots unbuilt, and a null gazetteer is accepted when no place
        // root is asked for.
        BuildSearchTrees(db, {nullptr, nullptr, &only, nullptr}, store, nullptr, {});
        EXPECT_EQ(Shape(only), Shape(*tag));
    }

    // The trees from plain sets of what the records hold.
    std::set<int> years;
    std::set<std::pair<int, int>> months;
    std::vector<String16> tagTexts;
    std::set<String16> folded;
    // The model: every record with a nonzero year adds its year and its (year, month) pair,
    // whatever its camera flag. Tags come from SplitTags, and the first spelling of each word
    // after AsciiLower is kept, in record order.
    db.ForEachRecord([&](PhotoRecord& r) {
        if (r.Year()) {
            years.insert(r.Year());
            months.insert({r.Year(), r.Month()});
        }
        TagSlot slots[kMaxTagSlots];
        const String16 text = r.Tags();
        const int n = SplitTags(platform::StringView16(text.c_str()), slots);
        for (int k = 0; k < n; ++k)
            if (folded.insert(platform::AsciiLower(slots[k].text)).second)
                tagTexts.emplace_back(slots[k].text);
        // Returning true continues the walk over every record.
        return true;
    });
    // Month node names are the UI text for these keys, indexed by month - 1.
    static const char16_t* const monthKeys[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
    String16 wantTime = u"T[";
    for (int y : years) {
        wantTime += (y == *years.begin() ? u"" : u" ") + platform::Utf8ToUtf16(std::to_string(y));
        // Only months 1 to 12 give a month child; a year whose records hold only other months
        // stays a leaf.
        String16 inner;
        for (const auto& [yy, m] : months)
            if (yy == y && m >= 1 && m <= 12)
                inner += (inner.empty() ? u"" : u" ") + String16(UiText(monthKeys[m - 1]));
        if (!inner.empty())
            wantTime += u"[" + inner + u"]";
    }
    EXPECT_EQ(Shape(*time), wantTime + u"]");
    String16 wantTags = u"G[";
    for (size_t k = 0; k < tagTexts.size(); ++k)
        wantTags += (k ? u" " : u"") + tagTexts[k];
    EXPECT_EQ(Shape(*tag), wantTags + u"]");
    // Places are not modelled here beyond having more than three; the walk test above covers their
    // shape.
    EXPECT_GT(place->children.size(), 3u);
    // At least three years, so the time tree is not trivially a single year.
    EXPECT_GE(years.size(), 3u);

    // Catalogues beside the built albums: words in the name and the maker, head slots of every
    // kind (a word test on a number slot passes nothing), keywords inherited from a catalogue.
    CSearchNode* catalogues = root.AddChild(std::make_unique<CSearchNode>(u"C"));
    catalogues->isCatalogue = 1;
    // Makes a node that is both album and catalogue, lets the caller fill its condition through
    // EditCondition, and hands the node to the parent, which owns it from then on.
    auto catalogue = [](CSearchNode& parent, const char16_t* text, std::function<void(CatalogCondition&)> set) {
        auto node = std::make_unique<CSearchNode>(text);
        node->isAlbum = node->isCatalogue = 1;
        set(node->EditCondition());
        return parent.AddChild(std::move(node));
    };
    // Sets one slot's kind and bounds and copies the text's characters without the terminating 0.
    // The field after them keeps whatever the fresh condition held.
    auto entry = [](ConditionEntry& e, int32_t kind, int32_t first, int32_t second, const char16_t* text = u"") {
        e.kind = kind, e.first = first, e.second = second;
        std::copy(text, text + std::char_traits<char16_t>::length(text), e.text);
    };
    CSearchNode* img = catalogue(*catalogues, u"img", [&](CatalogCondition& c) { entry(c.slots[kSlotFileName], kConditionWords, 0, 0, u"img"); });
    // A child catalogue: its width range and maker word add to the file-name word it inherits from
    // img. The word is upper case, while the makers written are "Canon" and "canon".
    catalogue(*img, u"wide canon", [&](CatalogCondition& c) {
        entry(c.slots[kSlotWidth], kConditionRange, 1000, 5000);
        entry(c.slots[kSlotMaker], kConditionWords, 0, 0, u"CANON");
    });
    // The keywords are copied as three characters with no terminator, into a condition fresh from
    // EditCondition.
    CSearchNode* sea = catalogue(*catalogues, u"sea", [&](CatalogCondition& c) { std::copy_n(u"SEA", 3, c.keywords); });
    // ISO equal to 2 and the file type, under the SEA keywords of its parent.
    catalogue(*sea, u"iso 100 jpeg", [&](CatalogCondition& c) {
        entry(c.slots[kSlotIso], kConditionEqual, 2, 0);
        entry(c.slots[kSlotFileType], kConditionEqual, kImageTypeJpeg, 0);
    });
    catalogue(*catalogues, u"words on width", [&](CatalogCondition& c) { entry(c.slots[kSlotWidth], kConditionWords, 0, 0, u"2"); });
    // Near latitude 0 within 5 units, around the value a photo without a position holds.
    catalogue(*catalogues, u"near zero", [&](CatalogCondition& c) { entry(c.slots[kSlotLatitude], kConditionNear, 0, 5); });
    // A date range across 2019, camera data required, bit 1 of the first extra slot, and all of
    // the keywords, here the single word trip, which the pool holds as both trip and Trip.
    catalogue(*catalogues, u"dated camera 2019", [&](CatalogCondition& c) {
        entry(c.slots[kSlotDate], kConditionDateRange, 20190000, 20199999);
        entry(c.slots[kSlotCameraData], kConditionEqual, 1, 0);
        entry(c.slots[kSlotExtra0], kConditionBits, 1, 0);
        c.keywords[0] = u't', c.keywords[1] = u'r', c.keywords[2] = u'i', c.keywords[3] = u'p';
        c.allKeywords = 1;
    });

    // The plain model of a listing. A non-album lists nothing. Otherwise the node's condition,
    // merged with its ancestors', and its tags are matched against every record's texts one record
    // at a time, without skipping on the head.
    auto plain = [&](CSearchNode& node) {
        std::vector<String16> out;
        if (!node.isAlbum)
            return out;
        CatalogCondition merged;
        MergeCatalogCondition(node, merged);
        std::vector<char16_t> path(1024), tags(1024);
        db.ForEachRecord([&](PhotoRecord& r) {
            // A record whose texts cannot be read lists nothing in the model.
            if (!db.GetPhotoRecordTexts(&r, path.data(), tags.data()))
                return true;
            String16 name = CatalogFileName(path.data());
            // The file name is cut to 255 characters before matching.
            if (name.size() > 255)
                name.resize(255);
            if (MatchCatalogCondition(r, name, ImageTypeFromExtension(path.data()), merged) &&
                MatchCatalogTags(tags.data(), node))
                out.emplace_back(path.data());
            return true;
        });
        return out;
    };
    size_t albums = 0, nonEmpty = 0;
    // Visits every node in pre-order and compares each album's listing with the model. The cap of
    // 100000 is far above the 600 records, so it never shortens a list here.
    std::function<void(CSearchNode&)> check = [&](CSearchNode& node) {
        if (node.isAlbum) {
            SCOPED_TRACE(platform::Utf16ToUtf8(node.Name()));
            const std::vector<String16> want = plain(node);
            EXPECT_EQ(Listed(db, node, 100000), want);
            ++albums;
            nonEmpty += !want.empty();
        }
        for (size_t k = 0; k < node.children.size(); ++k)
            check(*node.Child(k));
    };
    check(root);
    // Lower bounds on the number of albums, and of non-empty ones, keep the comparison from
    // passing on empty trees.
    EXPECT_GT(albums, 30u);
    EXPECT_GT(nonEmpty, 25u);
}

// A node's text is the gazetteer name and country code, followed by the coarse caption in
// parentheses; at sea no entry is near and the caption stands alone. Records keep east negative,
// so Sydney's -151.20732 reads 151.2E.
TEST(SearchTree, GazetteerNamesPlaces)
{
    const Gazetteer& g = RealGazetteer();
    ASSERT_GT(g.Count(), 100000u);
    struct Case { const char* why; double lat, lon; const char16_t* text; };
    const Case cases[] = {
        { "Sydney", -33.86785, -151.20732, u"Sydney, AU (33.9S,151.2E)" },
        { "Shanghai", 31.22222, -121.45806, u"Shanghai, CN (31.2N,121.5E)" },
        { "at sea: the caption alone", -30.0, 130.0, u"30.0S,130.0W" },
        { "mid-Atlantic", 35.0, 40.0, u"35.0N,40.0W" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PhotoDatabase db;
        Fill(db, { {u"/p/x.jpg", 1, true, 0, 0, 1, c.lat, c.lon} });
        CSearchNode root(u"P");
        GpsPlaceNameStore names;
        BuildGpsNodes(db, root, names, &g, {});
        ASSERT_EQ(root.children.size(), 1u);
        EXPECT_EQ(root.Child(0)->Name(), c.text);
    }

    // Nearest by distance, and only inside the box.
    struct Near { int32_t lat, lon, tolerance; const char16_t* name; };
    // Nearest takes degrees times 10000 with east positive, unlike the records, so Sydney's
    // longitude is 1512073 here. Each result is checked to lie within the tolerance on both axes,
    // the box the search keeps to.
    for (const Near n : { Near{-338678, 1512073, 200, u"Sydney"}, Near{312222, 1214581, 1000, u"Shanghai"} }) {
        const int i = g.Nearest(n.lat, n.lon, n.tolerance);
        ASSERT_GE(i, 0);
        EXPECT_EQ(g.Name(size_t(i)), n.name);
        const GazetteerCity& city = g.City(size_t(i));
        EXPECT_LE(std::abs(city.latitude - n.lat), n.tolerance);
        EXPECT_LE(std::abs(city.longitude - n.lon), n.tolerance);
    }
    // A point in open ocean, 30 degrees south and 130 west in these coordinates, has nothing
    // within 0.1 degree, so the result is -1.
    EXPECT_EQ(g.Nearest(-300000, -1300000, 1000), -1);
}

// Each case compares only the text before " (", the part the gazetteer supplies.
TEST(SearchTree, PlacesAreNamedAfterTheTownAPersonWouldSay)
{
    const Gazetteer& g = RealGazetteer();
    // Centres of cities, where the nearest entry used to be a district or quarter, and towns
    // beside big cities, which keep their own names. Longitudes east positive here.
    struct Case { const char* where; double lat, lon; const char* name; };
    const Case cases[] = {
        { "Paris, Hôtel de Ville", 48.8566, 2.3522, "Paris, FR" },
        { "New York, Tribeca", 40.7163, -74.0086, "New York City, US" },
        { "Sydney, The Rocks", -33.8599, 151.2090, "Sydney, AU" },
        { "Shanghai, Xintiandi", 31.2196, 121.4750, "Shanghai, CN" },
        { "Shanghai, the point of Luwan, a district merged away", 31.20908, 121.46335, "Shanghai, CN" },
        { "London, Trafalgar Square", 51.5080, -0.1281, "London, GB" },
        { "Berlin, Mitte", 52.5200, 13.4050, "Berlin, DE" },
        { "Tokyo station", 35.6812, 139.7671, "Tokyo, JP" },
        { "Rome, Piazza Venezia", 41.8960, 12.4823, "Rome, IT" },
        { "Madrid, Puerta del Sol", 40.4168, -3.7038, "Madrid, ES" },
        { "Mexico City, Zócalo", 19.4326, -99.1332, "Mexico City, MX" },
        { "Cairo, Tahrir Square", 30.0444, 31.2357, "Cairo, EG" },
        { "Munich, Marienplatz", 48.1374, 11.5755, "Munich, DE" },
        { "Versailles", 48.8049, 2.1204, "Versailles, FR" },
        { "Saint-Denis", 48.9362, 2.3574, "Saint-Denis, FR" },
        { "Potsdam", 52.3906, 13.0645, "Potsdam, DE" },
        { "Yonkers", 40.9312, -73.8987, "Yonkers, US" },
        { "Hoboken", 40.7440, -74.0324, "Hoboken, US" },
        { "Parramatta", -33.8150, 151.0011, "Parramatta, AU" },
        { "Croydon", 51.3762, -0.0982, "Croydon, GB" },
        { "Garching", 48.2490, 11.6510, "Garching bei München, DE" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        PhotoDatabase db;
        // The records keep the east negative.
        Fill(db, { {u"/p/x.jpg", 1, true, 0, 0, 1, c.lat, -c.lon} });
        CSearchNode root(u"P");
        GpsPlaceNameStore names;
        BuildGpsNodes(db, root, names, &g, {});
        ASSERT_EQ(root.children.size(), 1u);
        const std::string text = platform::Utf16ToUtf8(root.Child(0)->Name());
        // If the name has no " (", find returns npos and the whole text is compared.
        EXPECT_EQ(text.substr(0, text.find(" (")), c.name);
    }
    // Sections of a city (Tribeca, Paris's arrondissements) are not in the file at all.
    for (size_t i = 0; i < g.Count(); ++i) {
        const String16 name = g.Name(i);
        ASSERT_NE(name, u"Tribeca");
        ASSERT_FALSE(name.starts_with(u"Paris 0")) << platform::Utf16ToUtf8(name);
    }
}

// A hand-made file of version 2, each case in an area of its own: x 10000 degrees, north and
// east positive; 0.01 degree of latitude is 1.11 km. A place's reach is 3 km, or the radius of a
// disc of its people at 5000 a km² (2 million: 11.3 km; 300,000: 4.4 km; 10 million: 25.2 km).
std::vector<uint8_t> HandMadeGazetteer(const std::vector<std::tuple<int32_t, int32_t, uint32_t, const char*>>& cities)
{
    std::string names;
    std::vector<uint32_t> offsets;
    for (const auto& c : cities) {
        offsets.push_back(uint32_t(names.size()));
        names += std::get<3>(c);
        names += '\0';
    }
    // The size adds up exactly these parts; the damaged-files test shows that even one byte too
    // many is refused.
    std::vector<uint8_t> b(20 + 2 + 16 * cities.size() + names.size(), 0);
    std::memcpy(b.data(), "ZDPL", 4);
    photorecord::Put<uint32_t>(b.data() + 4, 2);
    photorecord::Put<uint32_t>(b.data() + 8, uint32_t(cities.size()));
    photorecord::Put<uint32_t>(b.data() + 12, 1);
    photorecord::Put<uint32_t>(b.data() + 16, uint32_t(names.size()));
    std::memcpy(b.data() + 20, "XX", 2);
    for (size_t i = 0; i < cities.size(); ++i) {
        uint8_t* p = b.data() + 22 + 16 * i;
        photorecord::Put<int32_t>(p, std::get<0>(cities[i]));
        photorecord::Put<int32_t>(p + 4, std::get<1>(cities[i]));
        photorecord::Put<uint32_t>(p + 8, offsets[i]);
        photorecord::Put<uint32_t>(p + 12, std::get<2>(cities[i]));
    }
    std::memcpy(b.data() + 22 + 16 * cities.size(), names.data(), names.size());
    return b;
}

TEST(SearchTree, PlaceWeighsPeopleAgainstDistanceWithinEachPlacesReach)
{
    Gazetteer g;
    // Coordinates here are times 10000, so 100 units are 0.01 degree, 1.11 km of latitude, and the
    // distances noted beside the entries follow from that.
    ASSERT_TRUE(g.Parse(HandMadeGazetteer({
        {0, 0, 900, "Quarter"},              // at the point
        {200, 0, 2000000, "Big"},            // 2.2 km north
        {99280, 0, 5000000, "Metro"},        // 8.0 km south of (100000, 0)
        {100405, 0, 300000, "District"},     // 4.5 km north of it: beyond its own reach
        {201350, 0, 10000000, "Sprawl"},     // 15 km north of (200000, 0), the only place near
        {300000, 0, 50000, "Town"},          // at the point
        {300010, 0, 0, "Hamlet"},            // 0.1 km from Town, no figure
        {300360, 0, 8000000, "Capital"},     // 4.0 km from Town
        {400000, 0, 0, "Lone"},              // a hamlet alone
    })));
    ASSERT_EQ(g.Count(), 9u);
    // The population is read back from each entry's fourth field.
    EXPECT_EQ(g.City(1).population, 2000000u);

    struct Case { const char* why; int32_t lat, lon, tolerance; const char16_t* place; const char16_t* nearest; };
    const Case cases[] = {
        { "a big city 2 km off names a quarter's point", 0, 0, 1000, u"Big", u"Quarter" },
        { "a city's name reaches past the node's box", 0, 0, 100, u"Big", u"Quarter" },
        { "a district beyond its reach does not take its city's name", 100000, 0, 1000, u"Metro", u"District" },
        { "near its own point the district keeps it", 100200, 0, 1000, u"District", u"District" },
        { "a big city's point far from its old centre", 200000, 0, 1000, u"Sprawl", nullptr },
        { "a town keeps its name beside a big city", 300000, 0, 1000, u"Town", u"Town" },
        { "the town over a hamlet with no figure beside it", 300008, 0, 200, u"Town", u"Hamlet" },
        { "within no reach: the nearest in the box", 400300, 0, 1000, u"Lone", u"Lone" },
        { "an empty box", -50000, 0, 1000, nullptr, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Place and Nearest get the same point. Nearest is the closest entry within the box, while
        // Place weighs people against distance among the entries whose reach covers the point.
        const int place = g.Place(c.lat, c.lon, c.tolerance);
        const int nearest = g.Nearest(c.lat, c.lon, c.tolerance);
        // A null expectation means -1. A failed lookup gets its own failure message instead of a
        // Name call with a negative index.
        if (!c.place)
            EXPECT_EQ(place, -1);
        else if (place < 0)
            ADD_FAILURE() << "no place";
        else
            EXPECT_EQ(g.Name(size_t(place)), c.place);
        if (!c.nearest)
            EXPECT_EQ(nearest, -1);
        else if (nearest < 0)
            ADD_FAILURE() << "no nearest";
        else
            EXPECT_EQ(g.Name(size_t(nearest)), c.nearest);
    }
}

// The test's own excerpt of the gazetteer's source (data/places_around_cities.csv: the GeoNames
// cities1000 rows around a dozen large cities, as its first line says), read here rather than
// through places.bin, with its own model of the naming rule.
struct SourcePlace {
    // Rounded from the sample's degrees by ReadSourceSample.
    int32_t lat = 0, lon = 0; // x 10000, as the table keeps them
    uint32_t population = 0;
    std::string feature, country, name;
    // Set from the sixth field being "1".
    bool centre = false; // a city the test asks about
};

// Reads the sample's rows, skipping empty lines and lines starting with '#'. Six comma-separated
// fields come first: latitude, longitude, population, feature code, country and the centre flag.
// The rest of the line is the name, so a name may itself hold commas. A missing file gives no
// rows, which the test's count check catches.
std::vector<SourcePlace> ReadSourceSample()
{
    std::vector<SourcePlace> rows;
    std::ifstream in(std::string(ZENDRA_SOURCE_DIR) + "/album/tests/data/places_around_cities.csv");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> f;
        size_t at = 0;
        for (int i = 0; i < 6; ++i) {
            const size_t comma = line.find(',', at);
            f.push_back(line.substr(at, comma - at));
            at = comma + 1;
        }
        SourcePlace p;
        // Degrees to 1e-4, rounded to nearest (ties to even) as the table's maker does.
        p.lat = int32_t(std::nearbyint(std::stod(f[0]) * 10000.0));
        p.lon = int32_t(std::nearbyint(std::stod(f[1]) * 10000.0));
        p.population = uint32_t(std::stoul(f[2]));
        p.feature = f[3];
        p.country = f[4];
        p.centre = f[5] == "1";
        p.name = line.substr(at);
        rows.push_back(p);
    }
    return rows;
}

// Great-circle distance on the sphere of 6371 km (haversine), between points x 10000 degrees.
double HaversineKm(int32_t lat1, int32_t lon1, int32_t lat2, int32_t lon2)
{
    // One factor turns degrees times 10000 into radians.
    const double r = 3.14159265358979323846 / 180.0 / 10000.0;
    const double a = std::sin((lat2 - lat1) * r / 2), b = std::sin((lon2 - lon1) * r / 2);
    const double h = a * a + std::cos(lat1 * r) * std::cos(lat2 * r) * b * b;
    // min(1, h) stops rounding from taking asin outside its domain for nearly opposite points.
    return 2 * 6371.0 * std::asin(std::sqrt(std::min(1.0, h)));
}

TEST(SearchTree, PointsInsideBigCitiesAreNamedAsAModelOfTheSourceSays)
{
    const Gazetteer& g = RealGazetteer();
    const std::vector<SourcePlace> rows = ReadSourceSample();
    ASSERT_GT(rows.size(), 150u);
    // The rule: sections of a city (PPLX) and places that are no more are not names; a place
    // names the points within its reach, 3 km or the radius of a disc of its people at 5000 a
    // km², and of those that reach a point the one with the most people for the square of
    // 1 + its distance squared names it.
    std::vector<const SourcePlace*> names;
    // Keeps all but five feature codes out of the candidates: the section code from the rule and
    // four others that the model treats as places no longer in being.
    for (const SourcePlace& p : rows)
        if (p.feature != "PPLX" && p.feature != "PPLH" && p.feature != "PPLQ" && p.feature != "PPLW" &&
            p.feature != "PPLCH")
            names.push_back(&p);
    const double pi = 3.14159265358979323846;
    int asked = 0, skipped = 0, centres = 0;
    for (const SourcePlace& city : rows) {
        if (!city.centre)
            continue;
        ++centres;
        // Points well inside the city: within the radius of its people at 10,000 a km² (a
        // dense city), around its point on eight bearings.
        const double extent = std::sqrt(city.population / (pi * 10000.0));
        for (double part : {0.0, 0.3, 0.6, 0.9})
            for (int bearing = 0; bearing < (part == 0 ? 1 : 8); ++bearing) {
                // delta is the distance as an angle on the 6371 km sphere; p2 and l2 are the point
                // reached along the bearing, by the spherical destination formula.
                const double km = part * extent, theta = bearing * 45.0 * pi / 180.0, delta = km / 6371.0;
                const double p1 = city.lat / 10000.0 * pi / 180.0, l1 = city.lon / 10000.0 * pi / 180.0;
                const double p2 = std::asin(std::sin(p1) * std::cos(delta) + std::cos(p1) * std::sin(delta) * std::cos(theta));
                const double l2 = l1 + std::atan2(std::sin(theta) * std::sin(delta) * std::cos(p1),
                                                  std::cos(delta) - std::sin(p1) * std::sin(p2));
                // A place node's centre is its first photo's position, truncated.
                const int32_t lat = int32_t(p2 * 180.0 / pi * 10000.0), lon = int32_t(l2 * 180.0 / pi * 10000.0);
                const SourcePlace* want = nullptr;
                double best = -1, second = -1;
                bool edge = false;
                for (const SourcePlace* p : names) {
                    const double d = HaversineKm(lat, lon, p->lat, p->lon);
                    const double reach = std::max(3.0, std::sqrt(p->population / (pi * 5000.0)));
                    edge = edge || std::fabs(d - reach) < 1e-6;
                    if (d > reach)
                        continue;
                    // For example, 2,000,000 people at 2 km score 2000001 / ((1 + 4)²), about
                    // 80,000.
                    const double score = (p->population + 1.0) / ((1 + d * d) * (1 + d * d));
                    // Tracks the best and the second-best score over the candidates whose reach
                    // covers the point.
                    if (score > best) {
                        second = best;
                        best = score;
                        want = p;
                    } else {
                        second = std::max(second, score);
                    }
                }
                SCOPED_TRACE(testing::Message() << city.name << ": " << lat << "," << lon);
                // Where two places all but tie the rounding of either side may choose.
                if (edge || (second > 0 && best - second < best * 1e-9)) {
                    ++skipped;
                    continue;
                }
                ++asked;
                ASSERT_NE(want, nullptr) << "the city itself reaches every such point";
                // The box of 1000 units is the one coarse place conditions use, as the saved place
                // record in the name-store test shows.
                const int got = g.Place(lat, lon, 1000);
                ASSERT_GE(got, 0) << "a point inside a city is named";
                EXPECT_EQ(platform::Utf16ToUtf8(g.Name(size_t(got))) + ", " + platform::Utf16ToUtf8(g.Country(size_t(got))),
                          want->name + ", " + want->country);
            }
    }
    EXPECT_GE(centres, 10);
    EXPECT_GE(asked, 300);
    EXPECT_LE(skipped, 3);
}

// The page starts the program's gazetteer loading on a thread of its own at start-up and its
// first rebuild with photos asks for it from the UI thread: one load, seen whole by every caller.
TEST(SearchTree, ProgramGazetteerLoadsOnceForEveryThread)
{
    // Preload is called twice before four threads ask at once. Each thread writes only its own
    // slot of seen and counts, and join orders those writes before the reads below.
    PreloadProgramGazetteer();
    PreloadProgramGazetteer();
    std::vector<const Gazetteer*> seen(4);
    std::vector<size_t> counts(4);
    std::vector<std::thread> askers;
    for (size_t i = 0; i < seen.size(); ++i)
        askers.emplace_back([&, i] {
            seen[i] = &ProgramGazetteer();
            counts[i] = seen[i]->Count();
        });
    for (std::thread& t : askers)
        t.join();
    for (size_t i = 0; i < seen.size(); ++i) {
        // Every thread saw the very object the main thread gets, with the same count, so all
        // callers share one gazetteer and each saw it loaded whole.
        EXPECT_EQ(seen[i], &ProgramGazetteer());
        EXPECT_EQ(counts[i], ProgramGazetteer().Count());
    }
}

TEST(SearchTree, GazetteerRefusesDamagedFiles)
{
    // Three cities in order, two countries, a name block.
    auto make = [](std::function<void(std::vector<uint8_t>&)> change) {
        const char names[] = "Alpha\0Beta\0";
        std::vector<uint8_t> b(20 + 4 + 3 * 12 + sizeof(names) - 1, 0);
        std::memcpy(b.data(), "ZDPL", 4);
        photorecord::Put<uint32_t>(b.data() + 4, 1);
        photorecord::Put<uint32_t>(b.data() + 8, 3);
        photorecord::Put<uint32_t>(b.data() + 12, 2);
        photorecord::Put<uint32_t>(b.data() + 16, sizeof(names) - 1);
        std::memcpy(b.data() + 20, "AUCN", 4);
        const int32_t cities[3][3] = {{-100, 50, 0}, {0, 0, 6 | 1 << 24}, {100, -50, 0}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                photorecord::Put<int32_t>(b.data() + 24 + 12 * i + 4 * j, cities[i][j]);
        std::memcpy(b.data() + 60, names, sizeof(names) - 1);
        if (change)
            change(b);
        return b;
    };
    Gazetteer g;
    ASSERT_TRUE(g.Parse(make(nullptr)));
    EXPECT_EQ(g.Count(), 3u);
    EXPECT_EQ(g.Name(1), u"Beta");
    EXPECT_EQ(g.Country(1), u"CN");
    // Only city 1, at 0,0, lies within 50 of 10,10; the other two are 100 away in latitude.
    EXPECT_EQ(g.Nearest(10, 10, 50), 1);

    struct Case { const char* why; std::function<void(std::vector<uint8_t>&)> change; };
    // Details of the cases: version 2 expects the 16-byte entries HandMadeGazetteer writes. Offset
    // 11 equals the block size. Index 2 exceeds the two countries. 1800001 is just past 180
    // degrees. Latitude 5 before 0 breaks the rising order. Bytes 20 to 23 are the two codes.
    // 0xFFFFFFFF entries of 12 bytes overflow 32 bits.
    const Case cases[] = {
        { "magic", [](auto& b) { b[0] = 'X'; } },
        { "version", [](auto& b) { b[4] = 3; } },
        { "version 2 with cities of version 1", [](auto& b) { b[4] = 2; } },
        { "a city more than the file", [](auto& b) { photorecord::Put<uint32_t>(b.data() + 8, 4); } },
        { "cut short", [](auto& b) { b.pop_back(); } },
        { "a byte too many", [](auto& b) { b.push_back(0); } },
        { "names not ended", [](auto& b) { b.back() = 'x'; } },
        { "name offset outside", [](auto& b) { photorecord::Put<uint32_t>(b.data() + 24 + 8, 11); } },
        { "country outside", [](auto& b) { photorecord::Put<uint32_t>(b.data() + 24 + 8, 2u << 24); } },
        { "off the globe", [](auto& b) { photorecord::Put<int32_t>(b.data() + 24 + 12 + 4, 1800001); } },
        { "unsorted", [](auto& b) { photorecord::Put<int32_t>(b.data() + 24, 5); } },
        // Country codes are shown beside the name: two letters or digits, nothing else.
        { "country not UTF-8", [](auto& b) { b[22] = 0xC6, b[23] = 0xB1; } },
        { "country with a control character", [](auto& b) { b[21] = '\n'; } },
        { "country in lower case", [](auto& b) { b[20] = 'a'; } },
        { "count overflows 32 bits when multiplied", [](auto& b) { photorecord::Put<uint32_t>(b.data() + 8, 0xFFFFFFFF); } },
    };
    // A refused file leaves the gazetteer empty: a count of 0, and no nearest city.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Gazetteer bad;
        EXPECT_FALSE(bad.Parse(make(c.change)));
        EXPECT_EQ(bad.Count(), 0u);
        EXPECT_EQ(bad.Nearest(0, 0, 1000), -1);
    }
}

TEST(SearchTree, PlaceNamesSurviveRebuildsAndFile)
{
    // Point the per-user preset folder at a test folder.
    TempFolder home;
    // Points XDG_CONFIG_HOME at the temp folder so the store's file lands under it. Restore puts
    // the old value back, or removes the variable, when the test ends on any path, a failed ASSERT
    // included.
    const char* oldHome = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = oldHome ? oldHome : "";
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    struct Restore {
        bool had; std::string value;
        ~Restore() { had ? (void)setenv("XDG_CONFIG_HOME", value.c_str(), 1) : (void)unsetenv("XDG_CONFIG_HOME"); }
    } restore{oldHome != nullptr, saved};
    // The store's file under that folder, read back raw below.
    const std::string file = home / "config/Velmora Softwares/gpsname.set";

    PhotoDatabase db;
    Fill(db, { {u"/p/a.jpg", 1, true, 0, 0, 1, 48.10, -11.50}, {u"/p/b.jpg", 1, true, 0, 0, 1, 48.15, -11.50} });
    GpsPlaceNameStore names;
    // The program folder is also inside the test folder, so no installed file is read.
    names.SetProgramFolder(platform::Utf8ToUtf16(home / "program"));
    ASSERT_TRUE(names.Load()); // no file anywhere is no error
    CSearchNode root(u"P");
    BuildGpsNodes(db, root, names, nullptr, {});
    // Renames the first coarse place. After Save and a rebuild, the coarse node shows the name
    // while the fine captions under it keep theirs.
    names.Rename(*root.Child(0), u"Home town");
    ASSERT_TRUE(names.Save());
    BuildGpsNodes(db, root, names, nullptr, {});
    EXPECT_EQ(Shape(root), u"P[Home town[48.10N,11.50E 48.15N,11.50E]]"); // the coarse place only

    // A second rename of the same place replaces its record rather than adding one, and 40
    // characters are cut to 31.
    names.Rename(*root.Child(0), String16(40, u'x')); // replaces, cut to 31
    ASSERT_TRUE(names.Save());
    EXPECT_EQ(names.names.size(), 1u);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(platform::ReadWholeFile(platform::Utf8ToUtf16(file), bytes));
    // A 2-byte record size, then one 344-byte record. The record holds the latitude slot (kind,
    // centre 481000, which is 48.10 times 10000, and tolerance 1000, or 0.1 degree), the longitude
    // centre -115000 at byte 144 with east negative, and from byte 280 a name of 32 characters
    // whose 32nd is 0.
    ASSERT_EQ(bytes.size(), 2u + 344u);
    EXPECT_EQ(photorecord::Get<uint16_t>(bytes.data()), 344);
    EXPECT_EQ(photorecord::Get<int32_t>(bytes.data() + 2), kConditionNear);
    EXPECT_EQ(photorecord::Get<int32_t>(bytes.data() + 2 + 4), 481000);
    EXPECT_EQ(photorecord::Get<int32_t>(bytes.data() + 2 + 8), 1000);
    EXPECT_EQ(photorecord::Get<int32_t>(bytes.data() + 2 + 144), -115000);
    EXPECT_EQ(photorecord::Get<uint16_t>(bytes.data() + 2 + 280 + 2 * 30), u'x');
    EXPECT_EQ(photorecord::Get<uint16_t>(bytes.data() + 2 + 280 + 2 * 31), 0);

    // A new store reads the name back; a rename of the fine place adds its own record.
    GpsPlaceNameStore again;
    ASSERT_TRUE(again.Load());
    CSearchNode root2(u"P");
    BuildGpsNodes(db, root2, again, nullptr, {});
    EXPECT_EQ(root2.Child(0)->Name(), String16(31, u'x'));
    // Renames the second fine place, a different position, so the store now holds two records.
    again.Rename(*root2.Child(0)->Child(1), u"Harbour");
    EXPECT_EQ(again.names.size(), 2u);
    BuildGpsNodes(db, root2, again, nullptr, {});
    EXPECT_EQ(Shape(root2), u"P[" + String16(31, u'x') + u"[48.10N,11.50E Harbour]]");

    // Foreign files: a smaller record size loads with zeros, a larger one loads nothing, a
    // name without terminator is ended.
    uint8_t record[kGpsPlaceNameBytes];
    GpsPlaceName named;
    named.latitude = root2.Child(0)->Condition().slots[kSlotLatitude];
    named.longitude = root2.Child(0)->Condition().slots[kSlotLongitude];
    std::fill(std::begin(named.name), std::end(named.name), u'y');
    named.Encode(record);
    struct Case { const char* why; uint16_t size; size_t count; const char16_t* first; };
    // Size 300 keeps name bytes 280 to 299, which is 10 characters, and zeros the rest. Size 400
    // is larger than a record here and loads nothing. Size 344 with 32 y's is ended after 31.
    for (const Case c : { Case{"record size 300: the name cut", 300, 1, u"yyyyyyyyyy"}, Case{"record size 400", 400, 0, nullptr},
                          Case{"record size 344, name unterminated", 344, 1, nullptr} }) {
        SCOPED_TRACE(c.why);
        // The declared size comes first, low byte first.
        std::vector<uint8_t> f{uint8_t(c.size), uint8_t(c.size >> 8)};
        // Copies at most one whole record and pads with zeros up to the declared size.
        f.insert(f.end(), record, record + std::min<size_t>(c.size, kGpsPlaceNameBytes));
        f.resize(2 + c.size, 0);
        ASSERT_TRUE(platform::WriteWholeFileAtomic(platform::Utf8ToUtf16(file), f));
        GpsPlaceNameStore store;
        // Load's result goes unchecked here; the number of names loaded is what each case checks.
        store.Load();
        ASSERT_EQ(store.names.size(), c.count);
        if (c.count) {
            const String16 name(store.names[0].name);
            EXPECT_EQ(name, c.first ? String16(c.first) : String16(31, u'y'));
            EXPECT_EQ(store.names[0].latitude.first, named.latitude.first);
        }
    }
}

TEST(SearchTree, PlaceCaptionsAsPrintfWritesThem)
{
    // The caption is written without printf: it must give printf's digits, rounding the
    // double's exact value to nearest and exact ties to even.
    auto printfCaption = [](double lat, double lon, bool fine) {
        char text[700];
        std::snprintf(text, sizeof(text), fine ? "%.2f%c,%.2f%c" : "%.1f%c,%.1f%c", std::fabs(lat), lat > 0 ? 'N' : 'S',
                      std::fabs(lon), lon > 0 ? 'W' : 'E');
        return platform::Utf8ToUtf16(text);
    };
    // 0.15 is stored just below 0.15 and prints 0.1, and 0.45 just above and prints 0.5. 0.125 and
    // 0.375 are exact ties and print 0.12 and 0.38 at two decimals. 5e-324 is the smallest
    // subnormal double.
    const double values[] = {0.0, -0.0, 0.05, 0.15, 0.25, 0.35, 0.45, 0.125, 0.375, 0.005, 0.015, 0.045, 0.995,
                             9.95, 9.995, 99.95, 99.995, 179.95, 179.995, 180.0, 33.85, 33.865, 151.25, 151.205,
                             0.00005, 1e-300, 5e-324, 0.049999999999999996, 0.05000000000000001, 89.99999999,
                             999.999, 1000.0, 123456.785, 1e15, 1e300};
    for (double lat : values)
        for (double sign : {1.0, -1.0})
            for (bool fine : {false, true}) {
                // The longitude takes the opposite sign, so each sign of latitude meets both W and
                // E.
                const double lon = -sign * lat;
                EXPECT_EQ(GpsPlaceCaption(sign * lat, lon, fine), printfCaption(sign * lat, lon, fine))
                    << lat << " fine " << fine;
            }
    // Every tie of quarters and eighths, and random positions.
    for (int k = 0; k <= 8000; ++k)
        for (bool fine : {false, true})
            ASSERT_EQ(GpsPlaceCaption(k / 8.0, -k / 16.0, fine), printfCaption(k / 8.0, -k / 16.0, fine)) << k;
    uint64_t seed = 99;
    // A 64-bit linear congruential generator. The top 53 bits divided by 2^53 give a fraction in
    // [0, 1), scaled here to -90..90 and -180..180.
    auto next = [&] { seed = seed * 6364136223846793005ull + 1442695040888963407ull; return seed >> 11; };
    for (int i = 0; i < 200000; ++i) {
        const double lat = (double(next()) / double(1ull << 53) - 0.5) * 180.0;
        const double lon = (double(next()) / double(1ull << 53) - 0.5) * 360.0;
        // Odd draws use the fine caption and even draws the coarse one.
        const bool fine = i & 1;
        ASSERT_EQ(GpsPlaceCaption(lat, lon, fine), printfCaption(lat, lon, fine)) << lat << "," << lon;
    }
    // 0.25 is exact, so one decimal is a tie and goes to the even 0.2.
    EXPECT_EQ(printfCaption(0.25, 0, false), u"0.2N,0.0E"); // the tie rule, as the reference has it
}

namespace {

// The gazetteer's rule as a walk of every city: within the box, nearest by great-circle angle,
// the first of the file on equal angles.
int WalkNearest(const Gazetteer& g, int32_t lat, int32_t lon, int32_t tolerance)
{
    // Turns degrees times 10000 into radians.
    auto radians = [](int32_t e4) { return double(e4) / 10000.0 * 3.14159265358979323846 / 180.0; };
    int best = -1;
    double bestAngle = 0;
    for (size_t i = 0; i < g.Count(); ++i) {
        const GazetteerCity& c = g.City(i);
        // The box test works in 64 bits, so queries at INT32_MIN or INT32_MAX cannot overflow the
        // difference.
        if (std::llabs(int64_t(c.latitude) - lat) > tolerance || std::llabs(int64_t(c.longitude) - lon) > tolerance)
            continue;
        const double p1 = radians(lat), p2 = radians(c.latitude);
        const double dp = p2 - p1, dl = radians(c.longitude) - radians(lon);
        const double h = std::sin(dp / 2) * std::sin(dp / 2) + std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
        const double a = 2 * std::asin(std::sqrt(std::min(1.0, h)));
        // The strict comparison keeps the earliest index among equal angles.
        if (best < 0 || a < bestAngle) {
            best = int(i);
            bestAngle = a;
        }
    }
    return best;
}

// A version-1 file in which every entry's third word is 0, so each city has the name "c" at offset
// 0 and country index 0, XX. The two-byte block "c\0" closes the file. Parse needs rising
// latitude, so callers list the cities that way.
std::vector<uint8_t> GazetteerFile(const std::vector<std::array<int32_t, 2>>& cities)
{
    std::vector<uint8_t> b(20 + 2 + 12 * cities.size() + 2, 0);
    std::memcpy(b.data(), "ZDPL", 4);
    photorecord::Put<uint32_t>(b.data() + 4, 1);
    photorecord::Put<uint32_t>(b.data() + 8, uint32_t(cities.size()));
    photorecord::Put<uint32_t>(b.data() + 12, 1);
    photorecord::Put<uint32_t>(b.data() + 16, 2);
    std::memcpy(b.data() + 20, "XX", 2);
    for (size_t i = 0; i < cities.size(); ++i) {
        photorecord::Put<int32_t>(b.data() + 22 + 12 * i, cities[i][0]);
        photorecord::Put<int32_t>(b.data() + 26 + 12 * i, cities[i][1]);
    }
    // The last byte stays 0 from the vector's zero fill and ends the name.
    b[b.size() - 2] = 'c';
    return b;
}

} // namespace

TEST(SearchTree, GazetteerSearchFindsWhatAWalkFinds)
{
    // Small files: equal points (the first wins), band edges of 0.1 degree, the poles and the
    // date line.
    const std::vector<std::array<int32_t, 2>> cities = {
        {-900000, -1800000}, {-900000, 1800000}, {-1001, 5}, {-1000, 5}, {-1000, 5}, {-999, -5}, {0, 0},
        {0, 0}, {999, 7}, {1000, 7}, {1000, 1800000}, {1001, -1800000}, {899999, 0}, {900000, 0}};
    Gazetteer small;
    ASSERT_TRUE(small.Parse(GazetteerFile(cities)));
    struct Query { int32_t lat, lon, tolerance; };
    // The queries cover tolerance 0, points on both poles and past them, the date line at
    // ±1800000, a box larger than the globe, and the int32 extremes.
    const Query queries[] = {
        {-1000, 5, 0}, {-1000, 5, 1}, {0, 0, 0}, {0, 1, 1}, {999, 7, 0}, {998, 7, 2}, {1000, 0, 10}, {-900000, 0, 1800000},
        {900000, 0, 1}, {900500, 0, 600}, {-901000, 0, 2000}, {1000, 1799999, 1}, {1001, -1799990, 10},
        {0, 0, 2000000}, {-999, -4, 1}, {5000, 5000, 100}, {INT32_MAX, 0, 1000}, {INT32_MIN, INT32_MIN, 1000},
    };
    for (const Query& q : queries) {
        SCOPED_TRACE(testing::Message() << q.lat << "," << q.lon << " within " << q.tolerance);
        EXPECT_EQ(small.Nearest(q.lat, q.lon, q.tolerance), WalkNearest(small, q.lat, q.lon, q.tolerance));
    }
    // Indices 3 and 4 share a point, as do 6 and 7; the search returns the first of each pair, as
    // the walk does.
    EXPECT_EQ(small.Nearest(-1000, 5, 0), 3);
    EXPECT_EQ(small.Nearest(0, 0, 0), 6);

    // The real file: points beside its cities and anywhere, in the two place sizes and wider.
    const Gazetteer& g = RealGazetteer();
    uint32_t seed = 4242;
    auto next = [&](uint32_t n) { seed = seed * 1664525u + 1013904223u; return int32_t((seed >> 4) % n); };
    int found = 0;
    for (int i = 0; i < 400; ++i) {
        int32_t lat, lon;
        // Two queries in three lie within 1500 units, 0.15 degree, of a random city; the rest fall
        // anywhere on the globe.
        if (i % 3) {
            const GazetteerCity& c = g.City(size_t(next(uint32_t(g.Count()))));
            lat = c.latitude + next(3001) - 1500;
            lon = c.longitude + next(3001) - 1500;
        } else {
            lat = next(1800001) - 900000;
            lon = next(3600001) - 1800000;
        }
        // 5000 when i % 5 is 4; otherwise 1000 for odd i and 200 for even i, the two box sizes
        // place conditions use.
        const int32_t tolerance = i % 5 == 4 ? 5000 : i % 2 ? 1000 : 200;
        const int want = WalkNearest(g, lat, lon, tolerance);
        ASSERT_EQ(g.Nearest(lat, lon, tolerance), want) << lat << "," << lon << " within " << tolerance;
        found += want >= 0;
    }
    // More than 60 hits keeps the comparison from resting mostly on -1.
    EXPECT_GT(found, 60);
}

TEST(SearchTree, LightNodesGiveTheWholeCondition)
{
    // Built albums keep two number slots and their keywords; whatever is asked of them must be
    // what a node with the whole condition gives.
    struct Step { int slot; int32_t kind, first, second; };
    struct Case { const char* why; std::vector<Step> steps; const char16_t* keywords; int32_t all; bool whole; };
    // A node keeps up to two slots without a whole condition. A third distinct slot makes the
    // condition whole, as does a call to Condition or EditCondition. Setting the same slot twice
    // counts once and keeps the last values.
    const Case cases[] = {
        { "a month", { {kSlotDate, kConditionDateRange, 20190300, 20190332} }, u"", 0, false },
        { "a place, centre 0", { {kSlotLatitude, kConditionNear, 0, 200}, {kSlotLongitude, kConditionNear, -1234, 200} }, u"", 0, false },
        { "a slot set twice", { {kSlotFileType, kConditionEqual, 1, 0}, {kSlotFileType, kConditionEqual, 7, 0} }, u"", 0, false },
        { "a third slot", { {kSlotFileType, kConditionEqual, 1, 0}, {kSlotCameraData, kConditionEqual, 0, 0}, {kSlotIso, kConditionRange, 2, 8} }, u"", 0, true },
        { "a tag", {}, u"harbour", 1, false },
        { "slots and keywords", { {kSlotDate, kConditionDateRange, 2019, 2020} }, u"sea beach", 0, false },
        { "slots out of range are ignored", { {-1, kConditionEqual, 1, 0}, {kConditionSlots, kConditionEqual, 1, 0} }, u"", 0, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CSearchNode light(u"L");
        CatalogCondition want;
        for (const Step& s : c.steps) {
            light.SetSlot(s.slot, s.kind, s.first, s.second);
            // SetSlot ignores a slot outside 0 to kConditionSlots - 1, and the expectation leaves
            // such steps out in the same way.
            if (s.slot >= 0 && s.slot < kConditionSlots) {
                want.slots[s.slot].kind = s.kind;
                want.slots[s.slot].first = s.first;
                want.slots[s.slot].second = s.second;
            }
        }
        light.SetKeywords(c.keywords, c.all);
        platform::CopyText(want.keywords, c.keywords);
        want.allKeywords = c.all;
        // Checked before any Condition() call, since that call builds the whole block.
        EXPECT_EQ(light.HasWholeCondition(), c.whole);
        for (int s = 0; s < kConditionSlots; ++s) {
            EXPECT_EQ(light.Slot(s).kind, want.slots[s].kind) << s;
            EXPECT_EQ(light.Slot(s).first, want.slots[s].first) << s;
            EXPECT_EQ(light.Slot(s).second, want.slots[s].second) << s;
        }
        EXPECT_EQ(light.Keywords(), String16(c.keywords));

        // Merged under a catalogue-like parent with words, bits and a date of its own.
        CSearchNode parent(u"P");
        parent.isAlbum = 1;
        // The parent has a date range, the file-name word IMG and bits 2 in the first extra slot.
        CatalogCondition& p = parent.EditCondition();
        p.slots[kSlotDate] = {kConditionDateRange, 20180000, 20200000, {}};
        p.slots[kSlotFileName] = {kConditionWords, 0, 0, u"IMG"};
        p.slots[kSlotExtra0] = {kConditionBits, 2, 0, {}};
        CSearchNode* child = parent.AddChild(std::make_unique<CSearchNode>(u"C"));
        child->isAlbum = 1;
        for (const Step& s : c.steps)
            child->SetSlot(s.slot, s.kind, s.first, s.second);
        CatalogCondition merged;
        MergeCatalogCondition(*child, merged);
        CatalogCondition wantMerged = want;
        // The expected merge: each slot merged with the parent's by that slot's own Merge. The
        // keyword field is cleared and allKeywords set to 0, because the child was given slots
        // only and the parent no keywords.
        for (int s = 0; s < kConditionSlots; ++s)
            wantMerged.slots[s].Merge(p.slots[s]);
        std::fill(std::begin(wantMerged.keywords), std::end(wantMerged.keywords), u'\0');
        wantMerged.allKeywords = 0;
        // Compared as stored bytes, so every field of the block counts, not only the ones read
        // back.
        uint8_t got[kCatalogConditionBytes], expected[kCatalogConditionBytes];
        merged.Store(got);
        wantMerged.Store(expected);
        EXPECT_EQ(std::memcmp(got, expected, sizeof(got)), 0);

        // The whole block, made on demand, holds the same, and edits go on from there.
        uint8_t whole[kCatalogConditionBytes], fromWant[kCatalogConditionBytes];
        // Condition() builds the whole block from the light data; its stored bytes must equal
        // want's.
        light.Condition().Store(whole);
        want.Store(fromWant);
        EXPECT_EQ(std::memcmp(whole, fromWant, sizeof(whole)), 0);
        EXPECT_TRUE(light.HasWholeCondition());
        // Edits made after the block exists show through both Condition() and the light accessors.
        light.SetSlot(kSlotWidth, kConditionRange, 10, 20);
        light.SetKeywords(u"other", 1);
        EXPECT_EQ(light.Condition().slots[kSlotWidth].second, 20);
        EXPECT_EQ(light.Slot(kSlotWidth).first, 10);
        EXPECT_EQ(String16(light.Condition().keywords), u"other");
        EXPECT_EQ(light.AllKeywords(), 1);
    }

    // The keyword field holds 255 characters, light or whole; text after a 0 is no keyword.
    for (bool whole : {false, true}) {
        CSearchNode node(u"K");
        if (whole)
            node.EditCondition();
        // 300 characters are cut to 255 with a 0 at index 255, both before and after the block
        // exists.
        node.SetKeywords(String16(300, u'k'), 1);
        EXPECT_EQ(node.Keywords().size(), 255u);
        EXPECT_EQ(node.Condition().keywords[255], 0);
        // The explicit length keeps the 0 inside the text; only "ab" before it becomes keywords.
        node.SetKeywords(String16(u"ab\0cd", 5), 0);
        EXPECT_EQ(node.Keywords(), u"ab");
    }
}
