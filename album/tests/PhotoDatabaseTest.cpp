/*
 * Checks the photo database, which holds variable-size records laid end to end in one buffer, and
 * the builder that turns image files into such records. Most tests hand raw record bytes to
 * ReplaceRun (data, used bytes, capacity), then check lookup by path, walks that stop at the first
 * damaged record, compaction by seen flag, removal, text reads and growth on append. Load and save
 * go through PhotoScan.db in a folder: a version byte followed by the run. Builder tests write
 * real images with MakePhoto and read the fields back, and the last test runs appends, saves and
 * locked lookups on three threads at once.
 */
#include "album/PhotoDatabase.h"
#include "album/PhotoRecordBuilder.h"
#include "album/tests/AlbumTestUtil.h"
#include "imaging/ImageCodec/ImageInfo.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

using namespace albumtest;
using platform::String16;

namespace {

// Records carry their own sizes and sit back to back, so a run is just their bytes joined in
// order: records of 40 and 60 bytes give a 100-byte run, and the second starts at offset 40.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Returning true keeps ForEachRecord going, so the list holds every record the walk reaches, in
// buffer order; a walk that stops early shows up as a shorter list.
std::vector<String16> Paths(PhotoDatabase& db)
{
    std::vector<String16> out;
    db.ForEachRecord([&](PhotoRecord& r) {
        out.push_back(r.Path());
        return true;
    });
    return out;
}

} // namespace

// Records store PathHash, and the builder test checks that it equals HashPhotoPath, so these fixed
// values pin the hash that saved records carry.
TEST(PhotoDatabase, HashOfPaths)
{
    struct Case { String16 path; uint32_t hash; };
    const Case cases[] = {
        { u"abc", 830641931u },          // the three letters hashed as capitals
        { u"ABC", 830641931u },
        { u"A", 272663170u },
        { u"/photos/IMG_0001.jpg", 1377335414u },
        { u"", 0u },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.path));
        EXPECT_EQ(HashPhotoPath(c.path), c.hash);
    }
    // Only the first 1024 characters count.
    String16 longA(1024, u'x'), longB = longA + u"tail";
    // longB is longA plus four characters past the 1024th, so equal hashes show that the tail is
    // ignored.
    EXPECT_EQ(HashPhotoPath(longA), HashPhotoPath(longB));
    // Dropping the first character does change the hash, so earlier characters all still count and
    // the cut applies only at the end.
    EXPECT_NE(HashPhotoPath(longA.substr(1)), HashPhotoPath(longA));
    // No locale rules: only a-z change.
    EXPECT_EQ(UpperCasePhotoPath(u"/été/a_z.jpg"), u"/éTé/A_Z.JPG");
}

// Hashing folds case but lookup must not: the hash only picks a bucket, and each candidate is
// compared with the query in full, case and length included.
TEST(PhotoDatabase, FindComparesWholePathExactlyAndKeepsTheQuery)
{
    PhotoDatabase db;
    // Two files whose names differ only in case are two photos; their hashes share a bucket.
    auto run = Concat({ MakeRecord(u"/Photos/Img.JPG"), MakeRecord(u"/Photos/Img.JPG2"), MakeRecord(u"/a/b.png"),
                        MakeRecord(u"/Photos/img.jpg"), MakeRecord(u"/Photos/IMG.JPG") });
    // Capacity equals used bytes here, so the buffer has no spare room; lookups need none.
    ASSERT_TRUE(db.ReplaceRun(run.data(), run.size(), run.size()));
    struct Case { String16 query; const char16_t* found; };
    const Case cases[] = {
        { u"/Photos/Img.JPG", u"/Photos/Img.JPG" },
        { u"/Photos/img.jpg", u"/Photos/img.jpg" },    // not the first record of the bucket
        { u"/Photos/IMG.JPG", u"/Photos/IMG.JPG" },
        { u"/photos/img.jpg", nullptr },               // the folder's case counts as well
        { u"/Photos/Img.JPG2", u"/Photos/Img.JPG2" },
        { u"/Photos/Img.JP", nullptr },                // a prefix is not the path
        { u"/Photos/Img.JPGX", nullptr },              // nor a longer one
        { u"/a/b.png", u"/a/b.png" },
        { u"/a/b.pnG", nullptr },
        { u"", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.query));
        // A copy is passed so the check after the call can show that FindPhotoRecord leaves the
        // query as given, even though its hash treats letters as capitals.
        String16 query = c.query;
        // The lock is held across the lookup and the reads of the record it returns.
        platform::ScopedLock hold(db.lock);
        PhotoRecord* r = db.FindPhotoRecord(query);
        EXPECT_EQ(query, c.query);
        if (!c.found) {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->Path(), c.found);
    }
}

// Each case breaks one record that sits between two sound ones. The walk, the index, compaction
// and seen clearing must all stop at it rather than skip it, so the record after it is lost as
// well.
TEST(PhotoDatabase, WalksStopAtDamagedRecords)
{
    using namespace photorecord;
    // Records are built seen so that compaction would keep them; the zero return below comes from
    // the damage, not from unseen records.
    auto good = MakeRecord(u"/x/good.jpg", u"", true);
    struct Case { const char* why; std::function<void(std::vector<uint8_t>&)> damage; };
    // "size not head plus texts" sets the tag length to 2 with the size unchanged, so the sum no
    // longer matches. "odd text length" moves one byte from the path length to the tag length, so
    // the sum still matches but both lengths are odd, which UTF-16 texts cannot have.
    const Case cases[] = {
        { "size 0", [](auto& r) { Put<uint16_t>(r.data() + kSizeAndSeen, 0); } },
        { "size below the head", [](auto& r) { Put<uint16_t>(r.data() + kSizeAndSeen, 100); } },
        { "size past the end", [](auto& r) { Put<uint16_t>(r.data() + kSizeAndSeen, 0x7000); } },
        { "size not head plus texts", [](auto& r) { Put<uint16_t>(r.data() + kTagBytes, 2); } },
        { "odd text length", [](auto& r) { Put<uint16_t>(r.data() + kPathBytes, uint16_t(Get<uint16_t>(r.data() + kPathBytes) - 1)); Put<uint16_t>(r.data() + kTagBytes, 1); } },
        { "no marker", [](auto& r) { r[0] = 0; } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto bad = MakeRecord(u"/x/bad.jpg", u"", true);
        c.damage(bad);
        auto run = Concat({ good, bad, MakeRecord(u"/x/after.jpg", u"", true) });
        PhotoDatabase db;
        ASSERT_TRUE(db.ReplaceRun(run.data(), run.size(), run.size() + 1024));
        EXPECT_EQ(Paths(db), std::vector<String16>{ u"/x/good.jpg" });
        platform::ScopedLock hold(db.lock);
        // after.jpg is sound, but it lies beyond the damage, so it must be missing from the index
        // too.
        EXPECT_EQ(db.FindPhotoRecord(u"/x/after.jpg"), nullptr);
        EXPECT_NE(db.FindPhotoRecord(u"/x/good.jpg"), nullptr);
        // A damaged run is not compacted: the database stays as it was.
        EXPECT_EQ(db.CompactPhotoDatabase(), 0);
        EXPECT_EQ(db.Used(), run.size());
        // ClearSeenFlags walks the same way. The damaged record's bytes, seen state included,
        // still match what was written, so it too stopped at the damage.
        db.ClearSeenFlags();
        EXPECT_EQ(std::memcmp(db.Buffer() + good.size(), bad.data(), bad.size()), 0);

        // Loading the same run from a file keeps only the sound part.
        TempFolder dir;
        // The file is the version byte 3 followed by the run exactly as held in memory.
        std::vector<uint8_t> file{ 3 };
        file.insert(file.end(), run.begin(), run.end());
        testutil::WriteAll(dir / "PhotoScan.db", file);
        PhotoDatabase loaded;
        ASSERT_EQ(loaded.LoadPhotoDatabase(U16(dir.path())), 1);
        // Used keeps only the sound prefix, while Capacity is the full run length read from the
        // file plus kPhotoDatabaseGrowth, so the damaged bytes still count toward the room
        // reserved.
        EXPECT_EQ(loaded.Used(), good.size());
        EXPECT_EQ(loaded.Capacity(), run.size() + kPhotoDatabaseGrowth);
    }
}

// Load returns 1 in every case; what changes is how much it keeps and how much room it reserves.
TEST(PhotoDatabase, LoadAndSaveFileCases)
{
    auto run = Concat({ MakeRecord(u"/p/a.jpg", u"sea"), MakeRecord(u"/p/B.tif") });
    struct Case { const char* why; std::vector<uint8_t> file; bool present; size_t used, capacity; };
    std::vector<uint8_t> v3{ 3 };
    v3.insert(v3.end(), run.begin(), run.end());
    std::vector<uint8_t> v2 = v3;
    v2[0] = 2;
    // No file, an empty file and a version-2 file all give an empty database with
    // kPhotoDatabaseEmptyCapacity. A version-3 file gets its run length plus kPhotoDatabaseGrowth,
    // so a bare version byte gives exactly kPhotoDatabaseGrowth.
    const Case cases[] = {
        { "no file", {}, false, 0, kPhotoDatabaseEmptyCapacity },
        { "empty file", {}, true, 0, kPhotoDatabaseEmptyCapacity },
        { "just the version byte", { 3 }, true, 0, kPhotoDatabaseGrowth },
        { "version 2", v2, true, 0, kPhotoDatabaseEmptyCapacity },
        { "two records", v3, true, run.size(), run.size() + kPhotoDatabaseGrowth },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TempFolder dir;
        if (c.present)
            testutil::WriteAll(dir / "PhotoScan.db", c.file);
        PhotoDatabase db;
        ASSERT_EQ(db.LoadPhotoDatabase(U16(dir.path())), 1);
        ASSERT_NE(db.Buffer(), nullptr);
        EXPECT_EQ(db.Used(), c.used);
        EXPECT_EQ(db.Capacity(), c.capacity);
        // The path is set even when no file exists, so a later save has a place to write.
        EXPECT_EQ(db.Path(), U16(dir / "PhotoScan.db"));
    }

    // A version-2 file is replaced by version 3 at the next save that has records.
    TempFolder dir;
    testutil::WriteAll(dir / "PhotoScan.db", v2);
    PhotoDatabase db;
    ASSERT_EQ(db.LoadPhotoDatabase(U16(dir.path())), 1);
    // Loading version 2 kept no records, so this save writes an empty file and still reports 0.
    EXPECT_EQ(db.SavePhotoDatabase(), 0); // nothing to write: an empty file
    EXPECT_EQ(std::filesystem::file_size(dir / "PhotoScan.db"), 0u);
    for (size_t pos = 0; pos < run.size();) {
        const PhotoRecord& r = *reinterpret_cast<const PhotoRecord*>(run.data() + pos);
        ASSERT_TRUE(db.AppendPhotoRecord(r));
        pos += r.Size();
    }
    // The file now equals v3: version byte 3 and both records, byte for byte.
    EXPECT_EQ(db.SavePhotoDatabase(), 1);
    EXPECT_EQ(testutil::ReadAll(dir / "PhotoScan.db"), v3);
    // No temporary file is left behind.
    EXPECT_EQ(dir.CountEntries(), 1u);

    PhotoDatabase none;
    // A database that was never loaded reports 0 from a save.
    EXPECT_EQ(none.SavePhotoDatabase(), 0);
}

// With records the save would replace the file, and empty it would truncate it; both must fail
// with 0 and leave the original bytes.
TEST(PhotoDatabase, ReadOnlyFileIsNeitherReplacedNorEmptied)
{
    auto run = Concat({ MakeRecord(u"/p/a.jpg", u"sea") });
    std::vector<uint8_t> file{ 3 };
    file.insert(file.end(), run.begin(), run.end());
    // A full database and an empty one (whose save writes an empty file) both leave it alone.
    for (bool withRecords : { true, false }) {
        SCOPED_TRACE(withRecords ? "records" : "empty");
        TempFolder dir;
        testutil::WriteAll(dir / "PhotoScan.db", file);
        PhotoDatabase db;
        ASSERT_EQ(db.LoadPhotoDatabase(U16(dir.path())), 1);
        if (withRecords) {
            auto more = MakeRecord(u"/p/b.jpg");
            ASSERT_TRUE(db.AppendPhotoRecord(AsRecord(more)));
        } else {
            // FreePhotoDatabase drops the loaded records, then a zero-length run with 16 bytes of
            // room leaves the database empty but usable, so the save takes the empty-file path.
            db.FreePhotoDatabase();
            ASSERT_TRUE(db.ReplaceRun(nullptr, 0, 16));
        }
        // Setting only read bits removes every write bit from the file.
        std::filesystem::permissions(dir / "PhotoScan.db", std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::group_read |
                                                               std::filesystem::perms::others_read);
        EXPECT_EQ(db.SavePhotoDatabase(), 0);
        EXPECT_EQ(testutil::ReadAll(dir / "PhotoScan.db"), file);
        EXPECT_EQ(dir.CountEntries(), 1u) << "no temporary file left";
        std::filesystem::permissions(dir / "PhotoScan.db", std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
        // Once the file is writable again, the same database saves: 1 with records, and 0 when
        // empty, since an empty save reports 0 even when it writes.
        EXPECT_EQ(db.SavePhotoDatabase(), withRecords ? 1 : 0) << "writable again";
    }
}

// Capacity starts at kPhotoDatabaseGrowth when there is no buffer, and otherwise doubles until
// Used plus the new record fits.
TEST(PhotoDatabase, AppendGrowsTheBuffer)
{
    auto small = MakeRecord(u"/p/x.jpg");
    // The two texts of 1000 units each give 4000 bytes of UTF-16.
    auto big = MakeRecord(String16(1000, u'q'), String16(1000, u't')); // 4152 bytes
    struct Case { const char* why; size_t startCapacity; size_t fill; const std::vector<uint8_t>* record; size_t capacity; };
    // For "doubles until it fits", 1024 goes to 2048 and then 4096, both below 4152, and finally
    // 8192.
    const Case cases[] = {
        { "no buffer", 0, 0, &small, kPhotoDatabaseGrowth },
        { "fits", 1024, 0, &small, 1024 },
        { "doubles", 1024, 1000, &small, 2048 },
        { "doubles until it fits", 1024, 0, &big, 8192 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PhotoDatabase db;
        std::vector<uint8_t> filler;
        if (c.fill)
            filler = MakeRecord(String16((c.fill - kPhotoRecordHeadSize) / 2, u'f'));
        // With no start capacity, ReplaceRun is skipped and the append meets a database with no
        // buffer.
        if (c.startCapacity) {
            ASSERT_TRUE(db.ReplaceRun(filler.data(), filler.size(), c.startCapacity));
        }
        ASSERT_TRUE(db.AppendPhotoRecord(AsRecord(*c.record)));
        EXPECT_EQ(db.Capacity(), c.capacity);
        EXPECT_EQ(db.Used(), filler.size() + c.record->size());
        // The appended bytes sit right after the filler, unchanged.
        EXPECT_EQ(std::memcmp(db.Buffer() + filler.size(), c.record->data(), c.record->size()), 0);
    }
    // A record that is not whole in itself is refused.
    auto broken = small;
    // Changing the first byte spoils the marker, so the append is refused and nothing is added.
    broken[0] = 1;
    PhotoDatabase db;
    EXPECT_FALSE(db.AppendPhotoRecord(AsRecord(broken)));
    EXPECT_EQ(db.Used(), 0u);
}

// Records 1 and 4 are unseen and are dropped; the others keep their order and seen flags, and
// capacity stays at 4096.
TEST(PhotoDatabase, CompactionKeepsSeenRecordsInOrder)
{
    PhotoDatabase db;
    const bool seen[5] = { true, false, true, true, false };
    std::vector<uint8_t> run;
    for (int i = 0; i < 5; ++i) {
        auto r = MakeRecord(u"/p/" + platform::IntToText(i) + u".jpg", i == 2 ? u"tag" : u"", seen[i]);
        run.insert(run.end(), r.begin(), r.end());
    }
    ASSERT_TRUE(db.ReplaceRun(run.data(), run.size(), 4096));
    // CompactPhotoDatabase reports 1 here, and 0 for a damaged run as shown above.
    EXPECT_EQ(db.CompactPhotoDatabase(), 1);
    EXPECT_EQ(Paths(db), (std::vector<String16>{ u"/p/0.jpg", u"/p/2.jpg", u"/p/3.jpg" }));
    EXPECT_EQ(db.Capacity(), 4096u);
    db.ForEachRecord([](PhotoRecord& r) {
        EXPECT_TRUE(r.Seen());
        return true;
    });
    // After clearing, no record is seen, so the next compaction drops them all and leaves Used at
    // 0.
    db.ClearSeenFlags();
    db.ForEachRecord([](PhotoRecord& r) {
        EXPECT_FALSE(r.Seen());
        return true;
    });
    EXPECT_EQ(db.CompactPhotoDatabase(), 1);
    EXPECT_EQ(db.Used(), 0u);
    // Compacting an empty run still reports 1.
    EXPECT_EQ(db.CompactPhotoDatabase(), 1); // nothing to do
}

// Photos deleted or moved away: their records leave the run, every one of a path listed twice;
// the others keep their order, texts and seen bits (a scan under way counts on them), and the
// index finds them where they now lie.
TEST(PhotoDatabase, RemovingRecordsKeepsTheOthersAndTheirSeenBits)
{
    struct Photo {
        String16 path;
        bool seen;
    };
    // /p/b.jpg appears twice with different seen flags, and /p/B.jpg differs from it only in case,
    // so removing /p/b.jpg must take both copies and keep the third record.
    const std::vector<Photo> photos = { { u"/p/a.jpg", true }, { u"/p/b.jpg", false }, { u"/p/B.jpg", true },
                                        { u"/p/b.jpg", true }, { u"/q/c.jpg", false } };
    struct Case {
        const char* what;
        std::vector<String16> gone;
        size_t removed;
    };
    // removed counts records, not paths: one listed path with two copies gives 2, and "every one"
    // lists four paths for five records.
    const Case cases[] = {
        { "one in the middle, listed twice", { u"/p/b.jpg" }, 2 },
        { "the first and the last", { u"/p/a.jpg", u"/q/c.jpg" }, 2 },
        { "a name differing in case only is another photo", { u"/P/B.JPG" }, 0 },
        { "none there", { u"/p/none.jpg" }, 0 },
        { "every one", { u"/q/c.jpg", u"/p/B.jpg", u"/p/b.jpg", u"/p/a.jpg" }, 5 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> run;
        for (const Photo& p : photos) {
            auto r = MakeRecord(p.path, p.path + u"-tag", p.seen);
            run.insert(run.end(), r.begin(), r.end());
        }
        PhotoDatabase db;
        ASSERT_TRUE(db.ReplaceRun(run.data(), run.size(), 4096));
        ASSERT_NE(db.FindPhotoRecord(u"/q/c.jpg"), nullptr); // the index is built before the removal
        // RemovePhotoRecords returns how many records it took out; paths that match no record
        // exactly, case variants included, add nothing.
        EXPECT_EQ(db.RemovePhotoRecords(c.gone), c.removed);
        std::vector<Photo> left;
        // left holds the expected survivors, matched by exact path just as the removal matches.
        for (const Photo& p : photos)
            if (std::find(c.gone.begin(), c.gone.end(), p.path) == c.gone.end())
                left.push_back(p);
        std::vector<String16> paths, tags;
        std::vector<bool> seen;
        db.ForEachRecord([&](PhotoRecord& r) {
            paths.push_back(r.Path());
            seen.push_back(r.Seen());
            // 1024 slots hold these short tags; passing nullptr for the path asks for the tags
            // only.
            std::vector<char16_t> text(1024);
            db.GetPhotoRecordTexts(&r, nullptr, text.data());
            tags.emplace_back(text.data());
            return true;
        });
        ASSERT_EQ(paths.size(), left.size());
        for (size_t i = 0; i < left.size(); ++i) {
            EXPECT_EQ(paths[i], left[i].path);
            EXPECT_EQ(seen[i], left[i].seen) << i;
            EXPECT_EQ(tags[i], left[i].path + u"-tag");
        }
        // Each survivor is found by its exact path, and the record returned holds that same path.
        for (const Photo& p : left) {
            const PhotoRecord* found = db.FindPhotoRecord(p.path);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->Path(), p.path);
        }
        for (const String16& path : c.gone)
            EXPECT_EQ(db.FindPhotoRecord(path), nullptr);
    }
}

// Output buffers are 1024 UTF-16 units filled with '#' beforehand, so any slot left unwritten
// would show.
TEST(PhotoDatabase, RecordTexts)
{
    PhotoDatabase db;
    const String16 longTags(1100, u'k');
    // The third record's tags are 1100 units, longer than the output buffer.
    auto run = Concat({ MakeRecord(u"/p/One.jpg", u"sea beach"), MakeRecord(u"/p/two.jpg"), MakeRecord(u"/p/3.jpg", longTags) });
    ASSERT_TRUE(db.ReplaceRun(run.data(), run.size(), run.size()));
    platform::ScopedLock hold(db.lock);
    std::vector<char16_t> path(1024, u'#'), tags(1024, u'#');
    const PhotoRecord* first = reinterpret_cast<const PhotoRecord*>(db.Buffer());
    // A pointer to a record of the run comes back unchanged as the success value.
    ASSERT_EQ(db.GetPhotoRecordTexts(first, path.data(), tags.data()), first);
    EXPECT_EQ(String16(path.data()), u"/p/One.jpg");
    EXPECT_EQ(String16(tags.data()), u"sea beach");
    // The last slot is 0 although the path is far shorter, so the read writes the final slot as
    // well as the end of the text.
    EXPECT_EQ(path[1023], 0);

    const PhotoRecord* second = reinterpret_cast<const PhotoRecord*>(db.Buffer() + first->Size());
    ASSERT_EQ(db.GetPhotoRecordTexts(second, path.data(), tags.data()), second);
    EXPECT_EQ(String16(tags.data()), u"");
    const PhotoRecord* third = reinterpret_cast<const PhotoRecord*>(db.Buffer() + first->Size() + second->Size());
    ASSERT_EQ(db.GetPhotoRecordTexts(third, path.data(), tags.data()), third);
    // Long tags are cut to 1023 units so that the terminator fits in the 1024th.
    EXPECT_EQ(String16(tags.data()), longTags.substr(0, 1023));

    // Not a record of the run: inside a record, or past the end.
    const PhotoRecord* inside = reinterpret_cast<const PhotoRecord*>(db.Buffer() + 4);
    EXPECT_EQ(db.GetPhotoRecordTexts(inside, path.data(), tags.data()), nullptr);
    EXPECT_EQ(path[0], 0);
    const PhotoRecord* past = reinterpret_cast<const PhotoRecord*>(db.Buffer() + db.Used());
    // The end of the run is refused as well; nullptr for the tags is allowed.
    EXPECT_EQ(db.GetPhotoRecordTexts(past, path.data(), nullptr), nullptr);
}

// SplitTags splits at spaces and drops any word equal to an earlier one when only A-Z case
// differs, keeping the first spelling. It also cuts each word to 33 units and keeps at most 16
// words.
TEST(PhotoDatabase, SplitTags)
{
    struct Case { String16 text; std::vector<String16> words; };
    std::vector<Case> cases = {
        { u"  Sea sea   Beach  ", { u"Sea", u"Beach" } },
        { u"", {} },
        { u"     ", {} },
        { String16(40, u'w'), { String16(33, u'w') } },
        { u"ab AB aB x", { u"ab", u"x" } },
        { u"\u00e9t\u00e9 \u00c9T\u00c9", { u"\u00e9t\u00e9", u"\u00c9T\u00c9" } }, // only A-Z fold
    };
    Case many;
    // 17 words are written, but only the first 16 are expected back.
    for (int i = 0; i < 17; ++i) {
        String16 w = u"w" + platform::IntToText(i);
        many.text += w + u" ";
        if (i < 16)
            many.words.push_back(w);
    }
    cases.push_back(many);
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
        // slots has room for kMaxTagSlots words, and SplitTags returns how many it filled.
        TagSlot slots[kMaxTagSlots];
        const int n = SplitTags(c.text, slots);
        ASSERT_EQ(n, int(c.words.size()));
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(String16(slots[i].text), c.words[size_t(i)]);
    }
}

// Each case writes a 40x30 picture with the given metadata, builds its record, checks the fields
// every record shares and then runs the case's own check.
TEST(PhotoRecordBuilder, FieldsFromExif)
{
    struct Case {
        const char* why;
        std::string args;
        std::function<void(const PhotoRecord&)> check;
    };
    const Case cases[] = {
        { "exposure", "-ISO=100 -FNumber=2.8 -ExposureTime=1/250 -Make=Zcam", [](const PhotoRecord& r) {
              // ISO 100 / 50 gives 2 and f-number 2.8 x 10 gives 28; the exposure 1/250 is kept as
              // numerator and denominator.
              EXPECT_EQ(r.IsoDiv50(), 2);
              EXPECT_EQ(r.FNumberX10(), 28);
              EXPECT_EQ(r.ExposureNum(), 1);
              EXPECT_EQ(r.ExposureDen(), 250);
              EXPECT_TRUE(r.HasCameraData());
          } },
        { "north west", "-GPSLatitude=10.5 -GPSLatitudeRef=N -GPSLongitude='20 0 36' -GPSLongitudeRef=W",
          [](const PhotoRecord& r) {
              EXPECT_NEAR(r.Latitude(), 10.5, 1e-9);
              // '20 0 36' is degrees, minutes and seconds: 20 + 36 / 3600 = 20.01.
              EXPECT_NEAR(r.Longitude(), 20.01, 1e-9); // west is positive in the record
          } },
        { "south east", "-GPSLatitude=10.5 -GPSLatitudeRef=S -GPSLongitude='20 0 36' -GPSLongitudeRef=E",
          [](const PhotoRecord& r) {
              // South latitude and east longitude both come out negative.
              EXPECT_NEAR(r.Latitude(), -10.5, 1e-9);
              EXPECT_NEAR(r.Longitude(), -20.01, 1e-9);
          } },
        { "no position", "-Make=Zcam", [](const PhotoRecord& r) {
              EXPECT_EQ(r.Latitude(), 0.0);
              EXPECT_EQ(r.Longitude(), 0.0);
          } },
        { "digitized date wins", "-Make=Z '-DateTimeOriginal=2011:02:03 04:05:06' '-CreateDate=2019:12:31 23:00:00'",
          [](const PhotoRecord& r) {
              // CreateDate is taken over DateTimeOriginal when it has a year.
              EXPECT_EQ(r.Year(), 2019);
              EXPECT_EQ(r.Month(), 12);
              EXPECT_EQ(r.Day(), 31);
              EXPECT_EQ(r.DateBits() >> 24, 0u);
              // MinuteOfDay is hours times 60 plus minutes, so 23:00 gives 1380.
              EXPECT_EQ(r.MinuteOfDay(), 23 * 60);
          } },
        { "digitized of year 0 falls back", "-Make=Z '-DateTimeOriginal=2011:02:03 04:05:06' '-CreateDate=0000:00:00 00:00:00'",
          [](const PhotoRecord& r) {
              // A CreateDate of year 0 counts as absent, so the original date is used, and 04:05
              // gives 245.
              EXPECT_EQ(r.Year(), 2011);
              EXPECT_EQ(r.Month(), 2);
              EXPECT_EQ(r.Day(), 3);
              EXPECT_EQ(r.MinuteOfDay(), 4 * 60 + 5);
          } },
        { "no camera data, no date", "", [](const PhotoRecord& r) {
              EXPECT_EQ(r.DateBits(), 0u);
              // With no date, MinuteOfDay is -1 while DateBits is 0.
              EXPECT_EQ(r.MinuteOfDay(), -1);
              EXPECT_EQ(r.ExifBits(), 0);
              EXPECT_EQ(r.IsoDiv50(), 0);
              EXPECT_EQ(r.Maker()[0], 0);
          } },
        { "exif bits", "-ColorSpace#=65535 -MeteringMode#=5 -EXIF:Flash#=25 -Model=M1", [](const PhotoRecord& r) {
              // ExifBits packs the color space code in bits 0-1, the metering mode in bits 2-5,
              // and from bit 6 up the low two bits of the flash value: 25 & 3 = 1.
              EXPECT_EQ(r.ExifBits() & 3, 2);         // uncalibrated
              EXPECT_EQ((r.ExifBits() >> 2) & 15, 5);
              EXPECT_EQ(r.ExifBits() >> 6, 25 & 3);
              EXPECT_TRUE(r.HasCameraData());
          } },
        { "maker and model cut", "-Make=ABCDEFGHIJKLMNOPQRSTUVWXYZ '-Model=0123456789012345678901234567890123456789'",
          [](const PhotoRecord& r) {
              // The maker is cut to its first 15 characters and the model to its first 31.
              EXPECT_EQ(std::string(r.Maker()), "ABCDEFGHIJKLMNO");
              EXPECT_EQ(std::string(r.Model()), "0123456789012345678901234567890");
          } },
    };
    TempFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string file = dir / "Photo.JPG";
        MakePhoto(file, c.args, "40x30");
        PhotoRecordBuffer buf;
        ASSERT_EQ(BuildPhotoRecord(U16(file), buf), 1);
        const PhotoRecord& r = buf.Record();
        EXPECT_EQ(r.Marker(), kPhotoRecordMarker);
        EXPECT_TRUE(r.Seen());
        // With no tags, the size is the head plus two bytes per path unit.
        EXPECT_EQ(r.Size(), kPhotoRecordHeadSize + 2 * U16(file).size());
        EXPECT_EQ(r.Path(), U16(file)); // real case kept
        EXPECT_EQ(r.PathHash(), HashPhotoPath(U16(file)));
        // A .JPG file gets type code 1; other codes are checked in TagsTypesAndRefusals.
        EXPECT_EQ(r.TypeCode(), 1);
        EXPECT_EQ(r.Width(), 40);
        EXPECT_EQ(r.Height(), 30);
        EXPECT_EQ(r.FileLength(), std::filesystem::file_size(file));
        EXPECT_EQ(r.LastWriteLow(), 0u);
        EXPECT_EQ(r.OpenCount(), 0u);
        c.check(r);
        // The same record from the file's bytes in memory (as after a tag was written).
        const std::vector<uint8_t> bytes = testutil::ReadAll(file);
        PhotoRecordBuffer fromBytes;
        // Building from the file's bytes must give the same record, byte for byte over its Size.
        ASSERT_EQ(BuildPhotoRecordFromBytes(U16(file), bytes.data(), bytes.size(), fromBytes), 1);
        EXPECT_EQ(std::vector<uint8_t>(fromBytes.bytes, fromBytes.bytes + r.Size()),
                  std::vector<uint8_t>(buf.bytes, buf.bytes + r.Size()));
        // Removing the file lets the next case write a fresh one under the same name.
        std::filesystem::remove(file);
    }
}

TEST(PhotoRecordBuilder, OneByteFieldsStopAtTheirLargestValue)
{
    // ISO / 50 and the f-number x 10 each have one byte: past it they keep 255, never wrap.
    struct Case { const char* args; int iso; int fnumber; };
    // ISO 12749 / 50 = 254.98 is cut down to 254, and 12750 gives 255; f-number 25.4 gives 254,
    // while 32 gives 320, which is held at 255.
    const Case cases[] = {
        { "-ISO=12749 -FNumber=25.4", 254, 254 },
        { "-ISO=12750 -FNumber=25.5", 255, 255 },
        { "-ISO=12800 -FNumber=32", 255, 255 },
        { "-ISO=16000 -FNumber=64", 255, 255 },
        { "-ISO=65534 -FNumber=1.4", 255, 14 },
    };
    TempFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string file = dir / "Photo.JPG";
        MakePhoto(file, c.args);
        PhotoRecordBuffer buf;
        ASSERT_EQ(BuildPhotoRecord(U16(file), buf), 1);
        EXPECT_EQ(buf.Record().IsoDiv50(), c.iso);
        EXPECT_EQ(buf.Record().FNumberX10(), c.fnumber);
        std::filesystem::remove(file);
    }
}

TEST(PhotoRecordBuilder, TagsTypesAndRefusals)
{
    TempFolder dir;
    const std::string jpg = dir / "tagged.jpg";
    MakePhoto(jpg, "-Make=Zcam");
    ImageInfo info;
    // Each AddTag adds one tag to the file, and the record joins them with one space.
    ASSERT_EQ(info.AddTag(U16(jpg).c_str(), u"Sea"), 1);
    ASSERT_EQ(info.AddTag(U16(jpg).c_str(), u"Beach"), 1);
    PhotoRecordBuffer buf;
    ASSERT_EQ(BuildPhotoRecord(U16(jpg), buf), 1);
    EXPECT_EQ(buf.Record().Tags(), u"Sea Beach");
    // "Sea Beach" is 9 units, so it adds 18 bytes after the head and path.
    EXPECT_EQ(buf.Record().Size(), kPhotoRecordHeadSize + 2 * U16(jpg).size() + 2 * 9);

    struct Case { std::string name; bool picture; int result; int type; };
    // png, tif and bmp get type codes 4, 5 and 2; a file that is not a picture and a missing file
    // both give 0.
    const Case cases[] = {
        { "p.png", true, 1, 4 },
        { "p.tif", true, 1, 5 },
        { "p.bmp", true, 1, 2 },
        { "broken.jpg", false, 0, 0 },   // not a picture: no record
        { "gone.jpg", false, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        if (c.picture) {
            MakePhoto(path);
        } else if (c.name != "gone.jpg")
            testutil::WriteAll(path, { 'n', 'o', 't' });
        // buf is reused across cases, and on a 0 result its record is not checked.
        ASSERT_EQ(BuildPhotoRecord(U16(path), buf), c.result);
        if (c.result) {
            EXPECT_EQ(buf.Record().TypeCode(), c.type);
        }
    }
    // A path longer than a record holds is refused, not cut.
    EXPECT_EQ(BuildPhotoRecord(String16(1024, u'a') + u".jpg", buf), 0);
}

// RaiseOpenCount adds 2 to the count of the record whose path matches exactly and returns true;
// any other path returns false. A count of 0x7FFFFFFE still rises and reaches 0x80000000, while
// one at 0x7FFFFFFF or above stays put.
TEST(PhotoDatabase, OpenCountRisesByTwoBelowTheLimit)
{
    struct Case { uint32_t before, after; };
    const Case cases[] = { { 0, 2 }, { 0x7FFFFFFEu, 0x80000000u }, { 0x7FFFFFFFu, 0x7FFFFFFFu }, { 0x80000000u, 0x80000000u } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        auto r = MakeRecord(u"/p/Open.jpg");
        // The count is written straight into the record bytes at kOpenCount before the run is
        // loaded.
        photorecord::Put<uint32_t>(r.data() + photorecord::kOpenCount, c.before);
        PhotoDatabase db;
        ASSERT_TRUE(db.ReplaceRun(r.data(), r.size(), r.size()));
        EXPECT_TRUE(db.RaiseOpenCount(u"/p/Open.jpg"));
        EXPECT_FALSE(db.RaiseOpenCount(u"/p/other.jpg"));
        EXPECT_FALSE(db.RaiseOpenCount(u"/p/open.JPG")) << "another file";
        platform::ScopedLock hold(db.lock);
        EXPECT_EQ(db.FindPhotoRecord(u"/p/Open.jpg")->OpenCount(), c.after);
    }
}

TEST(PhotoDatabase, SavesBesideAppendsAndLookupsLeaveTheLastCopyOnDisk)
{
    // The scan appends and saves while the UI thread looks paths up and asks for the size; a
    // save copies the run under the lock and writes it without, so two saves may overlap.
    TempFolder dir;
    PhotoDatabase db;
    ASSERT_EQ(db.LoadPhotoDatabase(U16(dir.path())), 1);
    std::atomic<bool> done{ false };
    std::atomic<int> found{ 0 };
    // The scan thread appends 200 records and saves after every 20th append, starting with the
    // first.
    std::thread scan([&] {
        for (int i = 0; i < 200; ++i) {
            const auto record = MakeRecord(u"/p/photo" + platform::IntToText(i) + u".jpg");
            EXPECT_TRUE(db.AppendPhotoRecord(AsRecord(record)));
            if (i % 20 == 0)
                db.SavePhotoDatabase();
        }
        done = true;
    });
    // The saver saves in a loop until the scan is done, so saves overlap each other and the
    // appends.
    std::thread saver([&] {
        while (!done.load())
            db.SavePhotoDatabase();
    });
    size_t lastUsed = 0;
    // Meanwhile this thread looks a path up under the lock and checks that Used never shrinks and
    // the path never changes.
    while (!done.load()) {
        {
            platform::ScopedLock hold(db.lock);
            if (db.FindPhotoRecord(u"/p/photo7.jpg"))
                ++found;
        }
        const size_t used = db.Used();
        EXPECT_GE(used, lastUsed);
        lastUsed = used;
        EXPECT_EQ(db.Path(), U16(dir / "PhotoScan.db"));
    }
    scan.join();
    saver.join();
    // Once both threads have ended, all 200 appends are present.
    EXPECT_EQ(db.RecordCount(), 200u);
    ASSERT_EQ(db.SavePhotoDatabase(), 1);
    const std::vector<uint8_t> bytes = db.FileBytes();
    // FileBytes is the version byte plus the run, so it is one byte longer than Used.
    ASSERT_EQ(bytes.size(), db.Used() + 1);
    EXPECT_EQ(bytes[0], kPhotoDatabaseVersion);
    EXPECT_EQ(testutil::ReadAll(dir / "PhotoScan.db"), bytes) << "the file is the run byte for byte";
    EXPECT_EQ(dir.CountEntries(), 1u) << "no temporary file left behind";
}
