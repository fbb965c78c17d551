// The search side's trees, computed from the photo database: albums by date, by GPS place and
// by file type, the place-name store ("gpsname.set"), and the fill that lists a node's photos.
// Everything here runs on the UI thread; every walk of the records holds the database lock and
// nodes are made after it is released.
#pragma once

#include "album/CatalogCondition.h"
#include "album/PhotoDatabase.h"
#include "album/Places.h"
#include "batch/PresetList.h"

#include <functional>

// Node images (frames of "searchnode.png") by use; null entries draw no icon.
struct SearchNodeIcons {
    const ImageBuffer8* year = nullptr;  // frame 0
    const ImageBuffer8* tag = nullptr;   // frame 3
    const ImageBuffer8* place = nullptr; // frame 8
};

// ---- Keyword tags ----
// The tags of a photo's tag text that have no album below the tag root yet (without regard to
// case), in the text's order: a photo's refreshed record comes last in the database, so this
// is the order the next rebuild gives them after the albums there are.
std::vector<platform::String16> MissingTagAlbums(const CSearchNode& tagRoot, platform::StringView16 tagText);
// Appends one tag album, the node a rebuild makes for the tag.
CSearchNode* AppendTagAlbum(CSearchNode& tagRoot, const platform::String16& tag, const SearchNodeIcons& icons);

// Builds the photo's record from its file (outside the lock), then under the lock clears the
// seen bit of its old record and appends the new one; a compaction drops the old. false when
// the file gives no record or the database takes none.
// With bytes, the record is built from them (the file as just written) instead of a read.
bool RefreshPhotoRecord(PhotoDatabase& db, platform::StringView16 path, const std::vector<uint8_t>* bytes = nullptr);
// Files the album moved into folder (a paste after a cut, a drop on a folder): each photo that
// had a record and now lies in folder under its name, gone from where it was, gets its record
// there, so the search albums keep listing it. How many records followed.
int FollowMovedPhotos(PhotoDatabase& db, const std::vector<platform::String16>& sources, platform::StringView16 folder);

// ---- Places ----
constexpr int32_t kCoarsePlaceTolerance = 1000;
constexpr int32_t kFinePlaceTolerance = 200;
constexpr size_t kGpsPlaceNameBytes = 344;
constexpr size_t kGpsPlaceNameChars = 32;

struct GpsPlaceName {
    ConditionEntry latitude;
    ConditionEntry longitude;
    char16_t name[kGpsPlaceNameChars] = {};

    // From one record of the file (zero-extended by the preset reader); the name always ends.
    static GpsPlaceName Decode(std::span<const uint8_t> record);
    void Encode(uint8_t (&out)[kGpsPlaceNameBytes]) const;
};

// The user's place names. Records are never removed; a rename of a known place replaces its
// name in place.
class GpsPlaceNameStore {
public:
    GpsPlaceNameStore() : m_file(kGpsNamePresets) {}

    // The preset file's folder rules: the per-user file, else the program folder's. true when a
    // file was read or none exists.
    bool Load();
    // Writes the per-user file; false when it cannot (the names stay for this run), and false
    // without writing when the names are more than the file keeps (a shorter file would lose
    // some at the next start).
    bool Save();
    // The most names the file keeps.
    size_t MaxNames() const { return m_file.MaxRecords(); }
    // The program folder read when the user has no file (tests point it elsewhere).
    void SetProgramFolder(platform::StringView16 folder) { m_file.programFolder = folder; }
    PresetList& File() { return m_file; }

    // The first record whose two entries have the node's tolerances and centres closer than
    // them (strictly); -1 when none or no node.
    int Find(const CSearchNode* node) const;
    // Gives the node's place a name (cut to 31 characters): replaces a found record's name or
    // appends a record. The node's text becomes the name. false, and nothing changed, when the
    // place has no record yet and the list holds MaxNames already.
    bool Rename(CSearchNode& node, platform::StringView16 name);

    std::vector<GpsPlaceName> names;

private:
    PresetList m_file;
};

// The caption of a place: "%.1f%c,%.1f%c" (coarse) or "%.2f%c,%.2f%c" (fine) of the position as
// the records keep it (longitude positive in the west).
platform::String16 GpsPlaceCaption(double latitude, double longitude, bool fine);
// The shown text of a place node: the user's name, else "City, CC (caption)" when the gazetteer
// has a city inside the place's tolerance box (nearest by great-circle distance), else the
// caption.
platform::String16 GpsPlaceText(const CSearchNode& node, platform::StringView16 caption,
                                const GpsPlaceNameStore& store, const Gazetteer* gazetteer);

// ---- The albums ----
// Each given root's children are replaced, all in one walk of the database:
// - time: one node per year with a dated photo, one per month below it ("Jan" ... "Dec"),
//   months in order, years by text without regard to case;
// - place: coarse places of 0.1 degree with the fine places of 0.02 degree that lie in them;
//   records with latitude 0 take no part;
// - tag: one album per distinct tag of the photos (without regard to case, the first form met
//   wins), in the order they are met, each listing the photos that carry its tag;
// - type: "JPGFile" (JPEG without camera data), "RAWFile" (RAW without camera data) and one
//   "OtherType" node, in the order the codes first occur.
struct SearchTreeRoots {
    CSearchNode* time = nullptr; // null roots are left alone
    CSearchNode* place = nullptr;
    CSearchNode* tag = nullptr;
    CSearchNode* type = nullptr;
};
void BuildSearchTrees(PhotoDatabase& db, const SearchTreeRoots& roots, const GpsPlaceNameStore& store,
                      const Gazetteer* gazetteer, const SearchNodeIcons& icons);
// BuildSearchTrees with one root.
void BuildTimeNodes(PhotoDatabase& db, CSearchNode& timeRoot, const SearchNodeIcons& icons);
void BuildGpsNodes(PhotoDatabase& db, CSearchNode& placeRoot, const GpsPlaceNameStore& store,
                   const Gazetteer* gazetteer, const SearchNodeIcons& icons);
void BuildTagNodes(PhotoDatabase& db, CSearchNode& tagRoot, const SearchNodeIcons& icons);
void BuildTypeNodes(PhotoDatabase& db, CSearchNode& typeRoot);

// ---- Filling ----
constexpr uint32_t kSearchFillCap = 512;

struct SearchFillResult {
    uint32_t listed = 0;  // photos handed to add (at most the cap)
    uint64_t matching = 0; // every photo of the node, counted past the cap
};

// Walks the database under its lock and hands each photo of the node (its condition merged
// with its ancestors', and its keywords) to add, up to the cap; the rest are only counted. The
// node's matchCount becomes the number listed. progress (may be empty) gets 0-100 as the walk
// goes. A node that is no album lists nothing.
SearchFillResult CollectSearchMatches(PhotoDatabase& db, CSearchNode& node, uint32_t cap,
                                      const std::function<void(int32_t typeCode, platform::StringView16 path)>& add,
                                      const std::function<void(int percent)>& progress = {});
