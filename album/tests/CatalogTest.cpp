/*
 * Checks how catalogue conditions are stored, tested against photos and combined down a tree of
 * catalogues, and how that tree is written to its file and read back. Photos come from PhotoFacts:
 * Build writes those facts into a record at the photorecord offsets, and Match passes that record,
 * with the name CatalogFileName takes from the path, to MatchCatalogCondition. Catalogue nodes
 * come from AddCatalogue, and the tests edit their conditions before merging, matching tags or
 * saving. The file tests go from SaveCatalogTree or FormatCatalogTree to bytes and back through
 * LoadCatalogTree or ParseCatalogTree, damaged bytes included.
 */
#include "album/CatalogCondition.h"
#include "album/CatalogTree.h"
#include "album/tests/AlbumTestUtil.h"

#include <cstring>

using namespace albumtest;
using platform::String16;

namespace {

// The text goes in through CopyText; with the defaults the entry has no numbers and no words.
ConditionEntry Entry(int kind, int first = 0, int second = 0, const char16_t* text = u"")
{
    ConditionEntry e;
    e.kind = kind;
    e.first = first;
    e.second = second;
    platform::CopyText(e.text, text);
    return e;
}

// A record with the fields the conditions read.
struct PhotoFacts {
    String16 path = u"/p/IMG_2019.jpg";
    int width = 4000, height = 3000;
    bool camera = true;
    int year = 2019, month = 5, day = 7;
    const char* maker = "Zcam";
    uint8_t iso = 4, fnum = 28;
    uint16_t expNum = 1, expDen = 250;
    double lat = 0, lon = 0;
};

std::vector<uint8_t> Build(const PhotoFacts& s)
{
    using namespace photorecord;
    // MakeRecord gives the record for the path; the fields below are then written over it at their
    // offsets.
    std::vector<uint8_t> r = MakeRecord(s.path);
    Put<uint16_t>(r.data() + kWidth, uint16_t(s.width));
    Put<uint16_t>(r.data() + kHeight, uint16_t(s.height));
    Put<uint32_t>(r.data() + kFileLength, 123456);
    // One 32-bit word: camera flag in bit 0, month from bit 1, day from bit 5, year from bit 10;
    // the default 2019-05-07 with camera data gives 1 + 5×2 + 7×32 + 2019×1024 = 2067691.
    Put<uint32_t>(r.data() + kDateBits, (s.camera ? 1u : 0u) | uint32_t(s.month) << 1 | uint32_t(s.day) << 5 | uint32_t(s.year) << 10);
    // At most 15 characters are copied, and strncpy adds no terminator to a longer maker.
    std::strncpy(reinterpret_cast<char*>(r.data() + kMaker), s.maker, 15);
    r[kIsoDiv50] = s.iso;
    r[kFNumberX10] = s.fnum;
    r[kExifBits] = uint8_t(1 | 5 << 2 | 1 << 6);
    Put<uint16_t>(r.data() + kExposureNum, s.expNum);
    Put<uint16_t>(r.data() + kExposureDen, s.expDen);
    // The coordinates are stored as the raw bits of the doubles.
    Put<uint64_t>(r.data() + kLatitude, std::bit_cast<uint64_t>(s.lat));
    Put<uint64_t>(r.data() + kLongitude, std::bit_cast<uint64_t>(s.lon));
    return r;
}

int Match(const PhotoFacts& s, const CatalogCondition& c)
{
    auto bytes = Build(s);
    return MatchCatalogCondition(AsRecord(bytes), CatalogFileName(s.path), 1, c);
}

CSearchNode* AddCatalogue(CSearchNode& parent, const char16_t* name)
{
    auto n = std::make_unique<CSearchNode>();
    n->SetText(name);
    n->isAlbum = true;
    n->isCatalogue = true;
    return parent.AddChild(std::move(n));
}

} // namespace

// The offsets give 140-byte entries (kind, first and second in 12 bytes, then the text), slot 24
// at 24 × 140 = 3360, the keywords at 3500 and the all-keywords flag at 4012, so the block ends at
// 4016.
TEST(CatalogCondition, BlockLayout)
{
    static_assert(kConditionEntryBytes * kConditionSlots + 2 * kConditionKeywordChars + 4 == kCatalogConditionBytes);
    CatalogCondition c;
    c.slots[0] = Entry(kConditionWords, 0, 0, u"AB");
    c.slots[24] = Entry(kConditionNear, -7, 9);
    platform::CopyText(c.keywords, u"sea");
    c.allKeywords = 1;
    uint8_t bytes[kCatalogConditionBytes];
    c.Store(bytes);
    // kConditionWords is stored as 4.
    EXPECT_EQ(photorecord::Get<int32_t>(bytes + 0), 4);
    EXPECT_EQ(photorecord::Get<uint16_t>(bytes + 12), u'A');
    EXPECT_EQ(photorecord::Get<uint16_t>(bytes + 14), u'B');
    EXPECT_EQ(photorecord::Get<int32_t>(bytes + 3360), 6);
    EXPECT_EQ(photorecord::Get<int32_t>(bytes + 3364), -7);
    EXPECT_EQ(photorecord::Get<int32_t>(bytes + 3368), 9);
    EXPECT_EQ(photorecord::Get<uint16_t>(bytes + 3500), u's');
    EXPECT_EQ(photorecord::Get<int32_t>(bytes + 4012), 1);
}

// Ranges are half-open, taking the lower bound and not the upper; Near takes values up to its
// distance either side, inclusive; every blank-separated word must appear, with A to Z folded on
// both sides and other letters compared as they stand.
TEST(CatalogCondition, SlotTests)
{
    struct Case { ConditionEntry e; int32_t value; const char16_t* text; int pass; const char* why; };
    const Case cases[] = {
        { Entry(kConditionNone), 5, nullptr, 1, "none" },
        { Entry(kConditionEqual, 5), 5, nullptr, 1, "equal" },
        { Entry(kConditionEqual, 5), 6, nullptr, 0, "not equal" },
        { Entry(kConditionRange, 10, 20), 10, nullptr, 1, "range lower bound included" },
        { Entry(kConditionRange, 10, 20), 20, nullptr, 0, "range upper bound excluded" },
        { Entry(kConditionRange, -20, -10), -15, nullptr, 1, "signed range" },
        { Entry(kConditionDateRange, 20190101, 20191231), 20191231, nullptr, 0, "31 December excluded" },
        { Entry(kConditionDateRange, 20190101, 20191231), 0, nullptr, 0, "no date never in range" },
        { Entry(kConditionBits, 3), 0, nullptr, 1, "bits always pass" },
        { Entry(kConditionNear, 0, 1), 99999, nullptr, 0, "a centre of 0 is a real place: far values fail" },
        { Entry(kConditionNear, 0, 1), -1, nullptr, 1, "a centre of 0 takes its neighbours" },
        { Entry(kConditionNear, 100, 10), 110, nullptr, 1, "near at the distance" },
        { Entry(kConditionNear, 100, 10), 89, nullptr, 0, "near beyond the distance" },
        { Entry(9, 1, 2), 0, nullptr, 1, "unknown kinds pass" },
        { Entry(kConditionWords, 0, 0, u"IMG 2019"), 0, u"IMG_2019_01", 1, "both words inside" },
        { Entry(kConditionWords, 0, 0, u"IMG 2020"), 0, u"IMG_2019_01", 0, "one word missing" },
        { Entry(kConditionWords, 0, 0, u"img"), 0, u"IMG_1", 1, "a word inside, a-z without case" },
        { Entry(kConditionWords, 0, 0, u"IMG"), 0, u"img_1", 1, "both sides fold" },
        { Entry(kConditionWords, 0, 0, u"iMg 1"), 0, u"ImG_1", 1, "mixed case on both sides" },
        { Entry(kConditionWords, 0, 0, u"\u00E9t\u00E9"), 0, u"\u00C9T\u00C9", 0, "other letters as they stand" },
        { Entry(kConditionWords, 0, 0, u"img_1"), 0, u"IMG_1", 1, "whole text without case" },
        { Entry(kConditionWords, 0, 0, u""), 0, u"x", 1, "no word passes" },
        { Entry(kConditionWords, 0, 0, u"   "), 0, u"x", 1, "blanks only pass" },
        { Entry(kConditionWords, 0, 0, u"x"), 0, nullptr, 0, "no text never passes" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.e.Test(c.value, c.text), c.pass);
    }
}

// The child's merged condition takes the parent's slot where the child's is empty, puts its own
// words before the parent's, and ORs bit entries: 1 | 4 = 5.
TEST(CatalogCondition, MergeOverAncestors)
{
    CSearchNode root;
    root.isCatalogue = true;
    CSearchNode* parent = AddCatalogue(root, u"2019");
    parent->EditCondition().slots[kSlotDate] = Entry(kConditionDateRange, 20190101, 20200101);
    parent->EditCondition().slots[kSlotFileName] = Entry(kConditionWords, 0, 0, u"IMG");
    parent->EditCondition().slots[kSlotExtra0] = Entry(kConditionBits, 1);
    CSearchNode* child = AddCatalogue(*parent, u"Zcam");
    child->EditCondition().slots[kSlotMaker] = Entry(kConditionWords, 0, 0, u"Zcam");
    child->EditCondition().slots[kSlotFileName] = Entry(kConditionWords, 0, 0, u"2019");
    child->EditCondition().slots[kSlotExtra0] = Entry(kConditionBits, 4);
    CSearchNode* own = AddCatalogue(*parent, u"May");
    own->EditCondition().slots[kSlotDate] = Entry(kConditionDateRange, 20190501, 20190601);

    CatalogCondition merged;
    MergeCatalogCondition(*child, merged);
    EXPECT_EQ(merged.slots[kSlotDate].first, 20190101);                // the parent's range
    EXPECT_EQ(String16(merged.slots[kSlotFileName].text), u"2019 IMG"); // both levels' words
    EXPECT_EQ(merged.slots[kSlotExtra0].first, 5);                     // bits ORed
    PhotoFacts photo;
    // The default photo is dated 2019-05-07, inside the range, its name holds both IMG and 2019,
    // and its maker is Zcam.
    EXPECT_EQ(Match(photo, merged), 1);
    photo.maker = "Other";
    EXPECT_EQ(Match(photo, merged), 0);
    photo.maker = "Zcam";
    photo.year = 2018;
    // 2018 falls outside the parent's date range.
    EXPECT_EQ(Match(photo, merged), 0);

    MergeCatalogCondition(*own, merged);
    // A node's own date range replaces the parent's rather than narrowing it.
    EXPECT_EQ(merged.slots[kSlotDate].first, 20190501); // its own range wins
    photo.year = 2019;
    photo.month = 6;
    // June falls outside the range from 20190501 up to 20190601.
    EXPECT_EQ(Match(photo, merged), 0);

    // Texts that would pass 62 characters are not appended.
    CSearchNode* longWords = AddCatalogue(*parent, u"long");
    longWords->EditCondition().slots[kSlotFileName] = Entry(kConditionWords, 0, 0, String16(59, u'w').c_str());
    // Adding the parent's "IMG" would need 59 + 1 + 3 = 63 characters, over 62, so the merged text
    // is the child's words alone.
    MergeCatalogCondition(*longWords, merged);
    EXPECT_EQ(String16(merged.slots[kSlotFileName].text), String16(59, u'w'));
    // The merge stops below the first ancestor that is no album.
    MergeCatalogCondition(root, merged);
    // The root was never marked as an album, so merging from it leaves every slot empty.
    EXPECT_EQ(merged.slots[kSlotDate].kind, 0);
}

TEST(CatalogCondition, PhotoValues)
{
    struct Case { const char* why; int slot; ConditionEntry e; PhotoFacts photo; int pass; };
    PhotoFacts noCamera;
    noCamera.camera = false;
    PhotoFacts lowerName;
    lowerName.path = u"/p/img_2019.jpg";
    PhotoFacts placed;
    placed.lat = 48.12345;
    placed.lon = -9.87654;
    PhotoFacts equator; // 5 metres north of the equator
    equator.lat = 0.00005;
    equator.lon = -30.0;
    PhotoFacts portrait;
    portrait.width = 3000;
    portrait.height = 4000;
    const Case cases[] = {
        { "file name words in capitals", kSlotFileName, Entry(kConditionWords, 0, 0, u"IMG 2019"), {}, 1 },
        { "names are tested as capitals", kSlotFileName, Entry(kConditionWords, 0, 0, u"IMG"), lowerName, 1 },
        { "a small word finds a name in capitals", kSlotFileName, Entry(kConditionWords, 0, 0, u"img"), {}, 1 },
        { "a small word finds a small name", kSlotFileName, Entry(kConditionWords, 0, 0, u"img 2019"), lowerName, 1 },
        { "a word the name lacks", kSlotFileName, Entry(kConditionWords, 0, 0, u"img 2020"), lowerName, 0 },
        { "whole name without case", kSlotFileName, Entry(kConditionWords, 0, 0, u"img_2019"), {}, 1 },
        { "extension not part of the name", kSlotFileName, Entry(kConditionWords, 0, 0, u"JPG"), {}, 0 },
        { "type", kSlotFileType, Entry(kConditionEqual, 1), {}, 1 },
        { "long side", kSlotLongSide, Entry(kConditionRange, 4000, 4001), portrait, 1 },
        { "landscape", kSlotLandscape, Entry(kConditionEqual, 1), {}, 1 },
        { "portrait", kSlotLandscape, Entry(kConditionEqual, 0), portrait, 1 },
        { "file length", kSlotFileLength, Entry(kConditionRange, 123456, 123457), {}, 1 },
        { "date", kSlotDate, Entry(kConditionDateRange, 20190507, 20190508), {}, 1 },
        { "no camera data: no date", kSlotDate, Entry(kConditionDateRange, -1, 99999999), noCamera, 1 },
        { "no camera data: date 0", kSlotDate, Entry(kConditionEqual, 0), noCamera, 1 },
        { "no camera data: ISO 65535", kSlotIso, Entry(kConditionEqual, 65535), noCamera, 1 },
        { "no camera data: flash 65535", kSlotFlash, Entry(kConditionEqual, 65535), noCamera, 1 },
        { "colour space", kSlotColourSpace, Entry(kConditionEqual, 1), {}, 1 },
        { "metering", kSlotMetering, Entry(kConditionEqual, 5), {}, 1 },
        { "ISO in units of 50", kSlotIso, Entry(kConditionRange, 4, 5), {}, 1 },
        { "f-number", kSlotFNumber, Entry(kConditionEqual, 28), {}, 1 },
        { "shutter 1/250 is 40", kSlotShutter, Entry(kConditionEqual, 40), {}, 1 },
        { "maker word", kSlotMaker, Entry(kConditionWords, 0, 0, u"cam"), {}, 1 },
        { "latitude truncated", kSlotLatitude, Entry(kConditionNear, 481234, 0), placed, 1 },
        { "longitude truncated toward zero", kSlotLongitude, Entry(kConditionNear, -98765, 0), placed, 1 },
        { "near misses", kSlotLatitude, Entry(kConditionNear, 481200, 10), placed, 0 },
        { "equator place takes a photo beside it", kSlotLatitude, Entry(kConditionNear, 0, 200), equator, 1 },
        { "equator place refuses a photo far north", kSlotLatitude, Entry(kConditionNear, 0, 200), placed, 0 },
        { "a photo without position is in no place", kSlotLatitude, Entry(kConditionNear, 0, 200), {}, 0 },
        { "nor in a zero-meridian place", kSlotLongitude, Entry(kConditionNear, 0, 1000), {}, 0 },
        { "slot 22 is never tested", kSlotUnused, Entry(kConditionEqual, 77), {}, 1 },
        { "a word slot without text fails", kSlotWidth, Entry(kConditionWords, 0, 0, u"x"), {}, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh condition per case: every slot but the one under test stays empty.
        CatalogCondition cond;
        cond.slots[c.slot] = c.e;
        // ISO 4 lies in the range 4 to 5, 1/250 gives 10000/250 = 40, a latitude of 48.12345
        // becomes 481234 and -9.87654 becomes -98765, and a photo at 0, 0 counts as having no
        // position.
        EXPECT_EQ(Match(c.photo, cond), c.pass);
    }
}

// Keywords match whole tags without case; with allKeywords set each keyword must be carried,
// otherwise one is enough. A parent's keywords apply too, and a child with none uses its parent's.
TEST(CatalogCondition, TagMatching)
{
    CSearchNode root;
    root.isCatalogue = true;
    CSearchNode* parent = AddCatalogue(root, u"p");
    CSearchNode* child = AddCatalogue(*parent, u"c");
    struct Case { const char* why; const char16_t* parentKeys; const char16_t* childKeys; int all; const char16_t* tags; int pass; };
    const Case cases[] = {
        { "all keywords, one carried", u"", u"sea beach", 1, u"SEA", 0 },
        { "any keyword, one carried", u"", u"sea beach", 0, u"SEA", 1 },
        { "all carried", u"", u"sea beach", 1, u"beach x Sea", 1 },
        { "no tags", u"", u"sea", 0, u"", 0 },
        { "no keywords anywhere", u"", u"", 0, u"", 1 },
        { "whole tags only", u"", u"sea", 0, u"seaside", 0 },
        { "the parent's keywords count too", u"mountain", u"sea", 0, u"sea", 0 },
        { "child without keywords defers to the parent", u"mountain", u"", 0, u"Mountain", 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The same two nodes serve every case; each case overwrites both keyword fields and the
        // child's flag, so no case depends on the one before.
        platform::CopyText(parent->EditCondition().keywords, c.parentKeys);
        platform::CopyText(child->EditCondition().keywords, c.childKeys);
        child->EditCondition().allKeywords = c.all;
        EXPECT_EQ(MatchCatalogTags(c.tags, *child), c.pass);
    }
}

TEST(CatalogTree, FileRoundTrip)
{
    CSearchNode root;
    root.isCatalogue = true;
    CSearchNode* a = AddCatalogue(root, u"Holidays");
    a->EditCondition().slots[kSlotDate] = Entry(kConditionDateRange, 20190101, 20200101);
    // 31 characters and the terminator fill the 32-character name field.
    CSearchNode* a1 = AddCatalogue(*a, String16(31, u'n').c_str()); // 31 characters fit whole
    a1->EditCondition().slots[kSlotMaker] = Entry(kConditionWords, 0, 0, u"Zcam");
    platform::CopyText(a1->EditCondition().keywords, u"sea beach");
    a1->EditCondition().allKeywords = 1;
    AddCatalogue(root, u"Second");

    TempFolder dir;
    ASSERT_TRUE(SaveCatalogTree(U16(dir.path()), root));
    const auto bytes = testutil::ReadAll(dir / "UserSearchTree.db");
    // One record per node, each 4084 bytes: a 2-byte length, a 64-byte name, the 4016-byte
    // condition and a 2-byte child count.
    ASSERT_EQ(bytes.size(), 3u * 4084);
    // The length counts the record without its own two bytes: 4084 - 2 = 4082.
    EXPECT_EQ(photorecord::Get<uint16_t>(bytes.data()), 4082);
    EXPECT_EQ(photorecord::Get<uint16_t>(bytes.data() + 4082), 1);        // Holidays has one child
    // The record right after Holidays is its child, and the child count at its end is 0.
    EXPECT_EQ(photorecord::Get<uint16_t>(bytes.data() + 2 * 4084 - 2 + 0), 0);

    CSearchNode loaded;
    loaded.isCatalogue = true;
    LoadCatalogTree(U16(dir.path()), loaded);
    ASSERT_EQ(loaded.children.size(), 2u);
    const CSearchNode& la = *loaded.Child(0);
    EXPECT_EQ(la.Name(), u"Holidays");
    EXPECT_TRUE(la.isAlbum && la.isCatalogue);
    ASSERT_EQ(la.children.size(), 1u);
    EXPECT_EQ(la.Child(0)->Name(), String16(31, u'n'));
    EXPECT_EQ(la.Child(0)->parent, &la);
    EXPECT_EQ(String16(la.Child(0)->Condition().keywords), u"sea beach");
    EXPECT_EQ(loaded.Child(1)->Name(), u"Second");
    // Formatting the loaded tree gives the file back byte for byte.
    EXPECT_EQ(FormatCatalogTree(loaded), bytes);

    // A longer name is cut to 29 characters and "..".
    a->SetText(String16(40, u'L').c_str());
    CSearchNode again;
    ParseCatalogTree(FormatCatalogTree(root), again);
    // 29 + 2 = 31 characters, the most the name field holds with its terminator.
    EXPECT_EQ(again.Child(0)->Name(), String16(29, u'L') + u"..");
    // A root with children is not filled again.
    LoadCatalogTree(U16(dir.path()), again);
    // The two children stay two; the file is not read into them again.
    EXPECT_EQ(again.children.size(), 2u);
    // A missing file leaves the root empty.
    CSearchNode none;
    LoadCatalogTree(U16(dir / "missing"), none);
    EXPECT_TRUE(none.children.empty());
}

TEST(CatalogTree, HostileFiles)
{
    CSearchNode root;
    CSearchNode* a = AddCatalogue(root, u"A");
    a->EditCondition().slots[3] = Entry(kConditionEqual, 42);
    AddCatalogue(*a, u"A1");
    AddCatalogue(root, u"B");
    const std::vector<uint8_t> good = FormatCatalogTree(root);

    struct Case { const char* why; std::function<std::vector<uint8_t>()> make; std::vector<String16> topNames; };
    // The good bytes hold A, its child A1, then B. A length of 0 written at 2×4084 = 8168, where
    // B's record starts, stops before B; lengths of 40 and 5000 on the first record leave nothing;
    // the unterminated name keeps its first 31 characters.
    const Case cases[] = {
        { "truncated in the second top-level record",
          [&] { return std::vector<uint8_t>(good.begin(), good.end() - 10); }, { u"A" } },
        { "length 0 ends the read", [&] { auto b = good; b[2 * 4084] = b[2 * 4084 + 1] = 0; return b; }, { u"A" } },
        { "length below the name", [&] { auto b = good; photorecord::Put<uint16_t>(b.data(), 40); return b; }, {} },
        { "length above the reader's buffer", [&] { auto b = good; photorecord::Put<uint16_t>(b.data(), 5000); return b; }, {} },
        { "a child count beyond the file keeps what was read",
          [&] { auto b = good; photorecord::Put<uint16_t>(b.data() + 4082, 60000); return b; }, { u"A" } },
        { "a name without terminator", [&] {
              auto b = good;
              for (int i = 0; i < 32; ++i)
                  photorecord::Put<uint16_t>(b.data() + 2 + 2 * i, u'Z');
              return b;
          }, { String16(31, u'Z'), u"B" } },
        { "empty file", [] { return std::vector<uint8_t>{}; }, {} },
        { "one byte", [] { return std::vector<uint8_t>{ 7 }; }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CSearchNode r;
        ParseCatalogTree(c.make(), r);
        std::vector<String16> names;
        for (size_t i = 0; i < r.children.size(); ++i)
            names.push_back(r.Child(i)->Name());
        EXPECT_EQ(names, c.topNames);
    }

    // A record of length 3000 loads 2934 bytes of the condition, then zeros.
    std::vector<uint8_t> shortRec(2 + 3000, 0xAB);
    photorecord::Put<uint16_t>(shortRec.data(), 3000);
    photorecord::Put<uint16_t>(shortRec.data() + 2, 0); // empty name
    // The child count sits in the record's last two bytes, at 2 + 3000 - 2 = 3000.
    photorecord::Put<uint16_t>(shortRec.data() + 3000, 0); // no children
    CSearchNode r;
    ParseCatalogTree(shortRec, r);
    ASSERT_EQ(r.children.size(), 1u);
    uint8_t stored[kCatalogConditionBytes];
    r.Child(0)->Condition().Store(stored);
    // The condition starts after 2 + 64 = 66 bytes and the record leaves 3000 - 64 - 2 = 2934
    // bytes for it, so stored[0] to stored[2933] come from the file and the rest is zero.
    EXPECT_EQ(stored[0], 0xAB);
    EXPECT_EQ(stored[2931], 0xAB);
    EXPECT_EQ(stored[2934], 0);
    EXPECT_EQ(stored[4015], 0);

    // A chain deeper than the reader allows stops at the depth limit.
    std::vector<uint8_t> chain;
    CSearchNode deepRoot;
    CSearchNode* at = &deepRoot;
    // Two hundred levels, each node the only child of the one above.
    for (int i = 0; i < 200; ++i)
        at = AddCatalogue(*at, u"d");
    chain = FormatCatalogTree(deepRoot);
    CSearchNode deepLoaded;
    ParseCatalogTree(chain, deepLoaded);
    int depth = 0;
    // Counts the levels by following each first child down.
    for (const CSearchNode* n = &deepLoaded; !n->children.empty(); n = n->Child(0))
        ++depth;
    EXPECT_EQ(depth, kCatalogMaxDepth);
}
