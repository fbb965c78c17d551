/*
 * Drives CPhotoScanThread over real temporary folder trees and checks three results: the
 * PhotoDatabase records it leaves in memory, the PhotoScan.db file it writes into the data folder,
 * and the messages it posts to a QueueSink. Each test lays out photos on disk, runs one or more
 * scans through RunScan, and compares sorted record paths, record fields, built counts and the
 * saved bytes. Later scans in a test usually start from a fresh PhotoDatabase, so they see only
 * what the earlier scan saved to the file. Fixed write times on the file let a test prove that a
 * scan did not write it again.
 */
#include "album/PhotoScanThread.h"
#include "album/tests/AlbumTestUtil.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/tests/DngBuilder.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <sys/stat.h>

using namespace albumtest;
using platform::String16;
namespace fs = std::filesystem;

namespace {

// The outcome of one finished scan: the messages drained from the sink after the join, the final
// state, and how many records the thread built.
struct ScanRun {
    std::vector<Message> messages;
    int state;
    int built;
};

// One scan as the program runs it: load, scan, compact, save, tell the target.
ScanRun RunScan(PhotoDatabase& db, const std::string& dataFolder, std::vector<String16> folders,
                bool stopInside = false)
{
    // The sink is where the thread posts its messages; they are taken only after the join, so none
    // can still arrive.
    QueueSink sink;
    CPhotoScanThread scan(db);
    scan.target = &sink;
    scan.dataFolder = U16(dataFolder);
    // The thread calls this to get its folder list, so a stop requested here arrives after the
    // scan has begun but before any folder is walked.
    scan.scanFolders = [&] {
        if (stopInside)
            scan.RequestStop();
        return folders;
    };
    // EXPECT rather than ASSERT, because ASSERT returns early and can only be used in a function
    // that returns nothing.
    EXPECT_TRUE(scan.Start());
    EXPECT_TRUE(scan.Join(60000));
    // The returned values are read after Join, so they are the thread's final values.
    return { sink.Take(), scan.state.load(), scan.builtCount.load() };
}

// Collects every record's path through ForEachRecord, with the callback returning true for each
// record, and sorts the paths so comparisons do not depend on where records sit in the buffer.
std::vector<String16> RecordPaths(PhotoDatabase& db)
{
    std::vector<String16> out;
    db.ForEachRecord([&](PhotoRecord& r) {
        out.push_back(r.Path());
        return true;
    });
    std::sort(out.begin(), out.end());
    return out;
}

// Byte offset of a path's record from the start of the database buffer, or SIZE_MAX when no record
// is found. The lookup and the buffer read happen under db.lock so the two agree. Comparing
// offsets before and after a scan shows whether a record was rebuilt in place.
size_t OffsetOf(PhotoDatabase& db, const String16& path)
{
    platform::ScopedLock hold(db.lock);
    PhotoRecord* r = db.FindPhotoRecord(path);
    return r ? size_t(r->head - db.Buffer()) : SIZE_MAX;
}

} // namespace

TEST(PhotoScanThread, ScansARealTreeAndFollowsChanges)
{
    TempFolder data, tree;
    const std::string root = tree.path();
    // The tree mixes a nested folder, a folder starting with a dot, a name with a space,
    // non-picture and unreadable files, a DNG, and a link that leads back to the top.
    fs::create_directories(root + "/sub/deep");
    fs::create_directories(root + "/.dot");
    fs::create_directories(root + "/Hidden Photos");
    MakePhoto(root + "/A.jpg", "-Make=Zcam -ISO=200");
    MakePhoto(root + "/sub/b.png");
    MakePhoto(root + "/sub/deep/c.tif");
    MakePhoto(root + "/.dot/d.jpg");              // folders starting with a dot are not scanned
    MakePhoto(root + "/Hidden Photos/e.JPEG");
    testutil::WriteAll(root + "/notes.txt", { 'x' }); // not a picture type
    testutil::WriteAll(root + "/broken.jpg", { 'x' }); // a picture type that cannot be read
    ASSERT_TRUE(testutil::WriteDng(root + "/sub/f.dng", testutil::DngLayout{}));
    // The expected list has no path running through sub/loop, so following this link back to the
    // top would add duplicate records and fail the test.
    fs::create_directory_symlink(root, root + "/sub/loop"); // a loop back to the top
    const std::vector<String16> folders{ U16(root + "/") };
    // Kept in sorted order ('A' < 'H' < 's') to match RecordPaths.
    const std::vector<String16> expected{ U16(root + "/A.jpg"), U16(root + "/Hidden Photos/e.JPEG"),
                                          U16(root + "/sub/b.png"), U16(root + "/sub/deep/c.tif"),
                                          U16(root + "/sub/f.dng") };
    const std::string dbFile = data / "PhotoScan.db";

    PhotoDatabase db;
    ScanRun first = RunScan(db, data.path(), folders);
    ASSERT_EQ(first.messages.size(), 1u);
    EXPECT_EQ(first.messages[0].msg, MSG_SCAN_STATE);
    EXPECT_EQ(first.messages[0].param1, kScanStateDone);
    EXPECT_EQ(first.state, CPhotoScanThread::kDone);
    EXPECT_EQ(first.built, 5);
    EXPECT_EQ(RecordPaths(db), expected);
    std::vector<uint8_t> saved = testutil::ReadAll(dbFile);
    // The file is one leading byte followed by exactly the used part of the buffer; that byte is
    // checked to be 3.
    ASSERT_EQ(saved.size(), db.Used() + 1);
    EXPECT_EQ(saved[0], 3);
    EXPECT_TRUE(std::equal(saved.begin() + 1, saved.end(), db.Buffer()));
    {
        platform::ScopedLock hold(db.lock);
        PhotoRecord* a = db.FindPhotoRecord(U16(root + "/A.jpg"));
        ASSERT_NE(a, nullptr);
        // ISO 200 is stored divided by 50: 200 / 50 = 4.
        EXPECT_EQ(a->IsoDiv50(), 4);
        platform::FileInfo fi;
        ASSERT_TRUE(platform::GetFileInfo(U16(root + "/A.jpg"), fi));
        // Only the low 32 bits of the file's last write time are kept in the record.
        EXPECT_EQ(a->LastWriteLow(), uint32_t(uint64_t(fi.lastWrite)));
        EXPECT_EQ(db.FindPhotoRecord(U16(root + "/sub/f.dng"))->TypeCode(), 8);
    }

    // Nothing changed: nothing is built, and the file is not even written again.
    ASSERT_TRUE(platform::SetLastWriteTime(U16(dbFile), platform::FileTimeFromUnix(1600000000)));
    // A fresh database, so this scan can only know what the first scan saved; the write time set
    // above must survive if nothing is saved again.
    PhotoDatabase again;
    ScanRun second = RunScan(again, data.path(), folders);
    EXPECT_EQ(second.built, 0);
    EXPECT_EQ(testutil::ReadAll(dbFile), saved);
    platform::FileInfo dbInfo;
    ASSERT_TRUE(platform::GetFileInfo(U16(dbFile), dbInfo));
    EXPECT_EQ(platform::FileTimeToUnixSeconds(dbInfo.lastWrite), 1600000000);

    // A touched photo whose texts kept their lengths is rebuilt in place.
    const size_t offsetB = OffsetOf(again, U16(root + "/sub/b.png"));
    // Only b.png's write time changes, so it is the only photo whose stored time no longer
    // matches.
    ASSERT_TRUE(platform::SetLastWriteTime(U16(root + "/sub/b.png"), platform::FileTimeFromUnix(1700000000)));
    ScanRun touched = RunScan(again, data.path(), folders);
    EXPECT_EQ(touched.built, 1);
    // The same offset together with an unchanged Used() shows that the record was overwritten
    // where it lay, without growing the buffer.
    EXPECT_EQ(OffsetOf(again, U16(root + "/sub/b.png")), offsetB);
    EXPECT_EQ(again.Used(), saved.size() - 1);

    // A grown tag text gives a new record at the end; the old one goes.
    ImageInfo info;
    // Writes the tag into A.jpg on disk, which also changes its write time; the check expects 1
    // back.
    ASSERT_EQ(info.AddTag(U16(root + "/A.jpg").c_str(), u"Holiday"), 1);
    ScanRun tagged = RunScan(again, data.path(), folders);
    EXPECT_EQ(tagged.built, 1);
    // The paths are still the five expected ones, so the old A.jpg record is gone rather than kept
    // next to the new one.
    EXPECT_EQ(RecordPaths(again), expected);
    String16 last;
    again.ForEachRecord([&](PhotoRecord& r) {
        last = r.Path();
        return true;
    });
    // The record visited last is A.jpg, the one written at the end of the buffer.
    EXPECT_EQ(last, U16(root + "/A.jpg"));
    {
        platform::ScopedLock hold(again.lock);
        EXPECT_EQ(again.FindPhotoRecord(U16(root + "/A.jpg"))->Tags(), u"Holiday");
    }

    // Deleted photos leave the records and the file.
    fs::remove(root + "/sub/deep/c.tif");
    fs::remove(root + "/Hidden Photos/e.JPEG");
    // Removing photos builds nothing; their records are only dropped.
    ScanRun deleted = RunScan(again, data.path(), folders);
    EXPECT_EQ(deleted.built, 0);
    const std::vector<String16> remaining{ U16(root + "/A.jpg"), U16(root + "/sub/b.png"), U16(root + "/sub/f.dng") };
    EXPECT_EQ(RecordPaths(again), remaining);
    PhotoDatabase reloaded;
    // Reloading from the file shows the removal was saved, not only made in memory; the load is
    // checked to return 1.
    ASSERT_EQ(reloaded.LoadPhotoDatabase(U16(data.path())), 1);
    EXPECT_EQ(RecordPaths(reloaded), remaining);
}

TEST(PhotoScanThread, NamesThatDifferInCaseAreTwoPhotos)
{
    TempFolder data, tree;
    const std::string root = tree.path();
    // The three names differ only in case and carry different ISO values and dates, so merging
    // them into one record would lose fields.
    MakePhoto(root + "/IMG.jpg", "-Make=Zcam -ISO=800 '-DateTimeOriginal=2020:05:06 07:08:09'");
    MakePhoto(root + "/img.jpg", "-Make=Zcam -ISO=100 '-DateTimeOriginal=2011:02:03 04:05:06'");
    MakePhoto(root + "/Img.JPG", "-Make=Zcam -ISO=200");
    const std::vector<String16> folders{ U16(root + "/") };

    PhotoDatabase db;
    ScanRun first = RunScan(db, data.path(), folders);
    EXPECT_EQ(first.built, 3);
    // Sorted by code unit, uppercase first: "IMG" < "Img" < "img".
    const std::vector<String16> expected{ U16(root + "/IMG.jpg"), U16(root + "/Img.JPG"), U16(root + "/img.jpg") };
    EXPECT_EQ(RecordPaths(db), expected);
    struct Case { const char* name; int isoDiv50; int year; };
    // ISO 800 / 50 = 16 and 100 / 50 = 2; Img.JPG has no capture date, so its year is 0.
    const Case cases[] = { { "/IMG.jpg", 16, 2020 }, { "/img.jpg", 2, 2011 }, { "/Img.JPG", 4, 0 } };
    {
        platform::ScopedLock hold(db.lock);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            PhotoRecord* r = db.FindPhotoRecord(U16(root + c.name));
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->Path(), U16(root + c.name));
            EXPECT_EQ(r->IsoDiv50(), c.isoDiv50);
            EXPECT_EQ(r->Year(), c.year);
        }
    }

    // A second start finds every record as it was: nothing is built again.
    const std::vector<uint8_t> saved = testutil::ReadAll(data / "PhotoScan.db");
    PhotoDatabase again;
    // Each case-differing name must match its own saved record; a lookup that ignored case would
    // pair a file with the wrong record and rebuild it.
    ScanRun second = RunScan(again, data.path(), folders);
    EXPECT_EQ(second.built, 0);
    EXPECT_EQ(RecordPaths(again), expected);
    EXPECT_EQ(testutil::ReadAll(data / "PhotoScan.db"), saved);
}

TEST(PhotoScanThread, ADatedRecordWithoutItsTimeIsBuiltOnceMore)
{
    TempFolder data, tree;
    const std::string root = tree.path();
    MakePhoto(root + "/dated.jpg", "-Make=Zcam '-DateTimeOriginal=2020:05:06 07:08:09'");
    MakePhoto(root + "/plain.jpg");
    const std::vector<String16> folders{ U16(root + "/") };
    {
        PhotoDatabase db;
        EXPECT_EQ(RunScan(db, data.path(), folders).built, 2);
        // As a database written before the time of day was kept.
        db.ForEachRecord([](PhotoRecord& r) {
            // Zeroing the minute-of-day field in every record, then saving, gives a file that
            // holds dates without times.
            photorecord::Put<uint16_t>(r.head + photorecord::kMinuteOfDay, 0);
            return true;
        });
        ASSERT_EQ(db.SavePhotoDatabase(), 1);
    }
    PhotoDatabase again;
    // plain.jpg has no date, so a zero minute is right for it and it is left alone.
    EXPECT_EQ(RunScan(again, data.path(), folders).built, 1) << "only the dated photo";
    {
        platform::ScopedLock hold(again.lock);
        // 07:08 gives 7 * 60 + 8 = 428 minutes.
        EXPECT_EQ(again.FindPhotoRecord(U16(root + "/dated.jpg"))->MinuteOfDay(), 7 * 60 + 8);
    }
    PhotoDatabase third;
    // The rebuilt record kept its minute, so a third start finds nothing stale.
    EXPECT_EQ(RunScan(third, data.path(), folders).built, 0);
}

TEST(PhotoScanThread, NoFoldersAndStoppedScansLeaveTheFile)
{
    TempFolder data, tree;
    MakePhoto(tree / "a.jpg");
    PhotoDatabase db;
    RunScan(db, data.path(), { U16(tree.path()) });
    const std::string dbFile = data / "PhotoScan.db";
    const auto bytes = testutil::ReadAll(dbFile);
    // More than the leading byte, so the file holds the record of a.jpg.
    ASSERT_GT(bytes.size(), 1u);
    ASSERT_TRUE(platform::SetLastWriteTime(U16(dbFile), platform::FileTimeFromUnix(1600000000)));
    // With a.jpg gone, any scan that walked the tree and then saved would drop the record and
    // rewrite the file; the unchanged bytes and time below prove neither case saved.
    fs::remove(tree / "a.jpg");

    struct Case { const char* why; std::vector<String16> folders; bool stop; size_t messages; int state; };
    const Case cases[] = {
        { "no scan folder", {}, false, 1, CPhotoScanThread::kDone },
        { "closed during the scan", { U16(tree.path()) }, true, 0, CPhotoScanThread::kScanning },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PhotoDatabase again;
        ScanRun run = RunScan(again, data.path(), c.folders, c.stop);
        ASSERT_EQ(run.messages.size(), c.messages);
        if (c.messages) {
            EXPECT_EQ(run.messages[0].param1, kScanStateDone);
        }
        EXPECT_EQ(run.state, c.state);
        // The record loaded from the file is kept in memory even though its photo no longer
        // exists.
        EXPECT_EQ(again.RecordCount(), 1u); // the loaded record stays in memory
        EXPECT_EQ(testutil::ReadAll(dbFile), bytes);
        platform::FileInfo fi;
        ASSERT_TRUE(platform::GetFileInfo(U16(dbFile), fi));
        EXPECT_EQ(platform::FileTimeToUnixSeconds(fi.lastWrite), 1600000000);
    }
}

TEST(PhotoScanThread, SkipsPathsTooLongForARecord)
{
    TempFolder data, tree;
    // Nested folders until the path passes 1023 characters.
    std::string deep = tree.path();
    // Each pass adds 61 characters, so the loop ends with a length from 1010 up to 1070, depending
    // on how long the temporary root is.
    while (deep.size() < 1010)
        deep += "/" + std::string(60, 'd');
    fs::create_directories(deep);
    MakePhoto(deep + "/short.jpg");                       // still fits
    // A 40-letter name adds 45 characters after the slash, compared with 10 for short.jpg.
    MakePhoto(deep + "/" + std::string(40, 'n') + ".jpg"); // does not
    PhotoDatabase db;
    ScanRun run = RunScan(db, data.path(), { U16(tree.path()) });
    // Whether short.jpg fits depends on that root length, so the expected count is worked out here
    // instead of being fixed.
    const bool shortFits = U16(deep + "/short.jpg").size() <= kPhotoTextMaxChars;
    EXPECT_EQ(run.built, shortFits ? 1 : 0);
    for (const String16& p : RecordPaths(db))
        EXPECT_LE(p.size(), kPhotoTextMaxChars);
}

TEST(PhotoScanThread, TheBufferMayMoveDuringTheScan)
{
    TempFolder data, tree;
    std::vector<String16> expected;
    for (int i = 0; i < 24; ++i) {
        // Twenty-four photos give the scan enough rebuilds to run into many compactions.
        const std::string path = tree / ("p" + std::to_string(i) + ".png");
        MakePhoto(path);
        expected.push_back(U16(path));
    }
    std::sort(expected.begin(), expected.end());
    PhotoDatabase db;
    RunScan(db, data.path(), { U16(tree.path()) });
    // Every photo changed, so each one is rebuilt while the records keep moving.
    for (const String16& p : expected)
        ASSERT_TRUE(platform::SetLastWriteTime(p, platform::FileTimeFromUnix(1650000000)));

    QueueSink sink;
    CPhotoScanThread scan(db);
    scan.target = &sink;
    scan.dataFolder = U16(data.path());
    // The same database that was loaded by the first run, so every record already exists and is
    // rebuilt rather than added.
    scan.scanFolders = [&] { return std::vector<String16>{ U16(tree.path()) }; };
    std::atomic<bool> done{ false };
    // The UI thread compacting again and again (as a tag drop does), here keeping every record,
    // so the buffer moves under the scan while the records stay.
    std::thread ui([&] {
        while (!done.load()) {
            {
                platform::ScopedLock hold(db.lock);
                db.ForEachRecord([](PhotoRecord& r) {
                    // Every record is marked seen so that CompactPhotoDatabase keeps all of them
                    // and only moves the buffer.
                    r.SetSeen(true);
                    return true;
                });
                db.CompactPhotoDatabase();
            }
            std::this_thread::yield();
        }
    });
    ASSERT_TRUE(scan.Start());
    ASSERT_TRUE(scan.Join(60000));
    // done is set only after the join, so the compacting thread runs for the whole scan.
    done = true;
    ui.join();
    EXPECT_EQ(scan.state.load(), CPhotoScanThread::kDone);
    EXPECT_EQ(scan.builtCount.load(), 24);
    // Any record written at a stale position, or added a second time, would show up here as a
    // wrong or repeated path.
    EXPECT_EQ(RecordPaths(db), expected); // rebuilt in place: no second record of a photo
    db.ForEachRecord([](PhotoRecord& r) {
        EXPECT_EQ(r.LastWriteLow(), uint32_t(uint64_t(platform::FileTimeFromUnix(1650000000))));
        return true;
    });
}

TEST(PhotoScanThread, AStopDuringTheScanEndsItInsideTheFolderAndLeavesItsRecordsWhole)
{
    TempFolder data, tree;
    // Three thousand copies of one photo make a single folder long enough for a stop to land while
    // it is being walked.
    constexpr int kPhotos = 3000;
    MakePhoto(tree / "0.jpg");
    for (int i = 1; i < kPhotos; ++i)
        fs::copy_file(tree / "0.jpg", tree / (std::to_string(i) + ".jpg"));
    PhotoDatabase db;
    QueueSink sink;
    CPhotoScanThread scan(db);
    scan.target = &sink;
    scan.dataFolder = U16(data.path());
    scan.scanFolders = [&] { return std::vector<String16>{ U16(tree.path()) }; };
    ASSERT_TRUE(scan.Start());
    // Well inside the folder (a loaded machine under a sanitizer builds a few records a second).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits for at least 20 built records, giving up after 60 seconds of steady-clock time.
    while (scan.builtCount.load() < 20 && std::chrono::steady_clock::now() < until)
        platform::SleepMs(5);
    ASSERT_GE(scan.builtCount.load(), 20);
    // Taken before the stop, to measure how much more the thread built after it was asked to stop.
    const int builtAtStop = scan.builtCount.load();
    // How soon is for the benches; a generous guard only catches a scan that never stops.
    ASSERT_TRUE(scan.Stop(120000)) << "the scan did not end after the stop";
    EXPECT_FALSE(scan.IsRunning());
    const int built = scan.builtCount.load();
    EXPECT_LT(built, kPhotos) << "stopped inside the folder";
    // Fewer than 1500 further records means the stop was honoured between photos.
    EXPECT_LT(built - builtAtStop, kPhotos / 2) << "the stop was seen between photos, not after the folder";
    EXPECT_EQ(scan.state.load(), CPhotoScanThread::kScanning) << "a scan cut short is not done";
    EXPECT_EQ(sink.Count(), 0u);
    // The run started with no file, and a stopped scan saves nothing, so none exists.
    EXPECT_FALSE(fs::exists(data / "PhotoScan.db")) << "a half-seen database is not saved";

    // The run holds exactly the photos built, each whole, once, and from the folder.
    std::vector<std::u16string> paths;
    size_t bytes = 0;
    db.ForEachRecord([&](PhotoRecord& r) {
        // Room for 1024 UTF-16 units; only the path text is requested, the second text pointer is
        // null.
        char16_t path[1024];
        if (db.GetPhotoRecordTexts(&r, path, nullptr))
            paths.emplace_back(path);
        // Summing record sizes and comparing with Used() shows the records fill the used buffer
        // exactly, with no partial record at the end.
        bytes += r.Size();
        return true;
    });
    {
        platform::ScopedLock hold(db.lock);
        EXPECT_EQ(bytes, db.Used()) << "a record cut short at the end of the run";
    }
    EXPECT_EQ(paths.size(), size_t(built));
    std::sort(paths.begin(), paths.end());
    // After sorting, equal neighbours would mean the same photo was recorded twice.
    EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end()) << "a photo recorded twice";
    const std::u16string folder = U16(tree.path()) + u"/";
    // rfind with a start position of 0 returns 0 only when the path begins with the folder.
    for (const std::u16string& p : paths)
        EXPECT_EQ(p.rfind(folder, 0), 0u) << platform::Utf16ToUtf8(p);
}

TEST(PhotoScanThread, EveryKindOfNameIsFoundAgainUnchangedAndChangesAreSeen)
{
    TempFolder data, tree;
    const std::string root = tree.path();
    MakePhoto(root + "/plain.jpg");
    // A directory whose name ends in .jpg must be walked into, not taken for a photo.
    fs::create_directories(root + "/folder.jpg/deeper");
    // What a user's tree holds besides plain names; the record path is the program's spelling
    // of the bytes on disk.
    struct Entry { const char* what; std::string name; bool photo; };
    // Each entry states whether the scan should record it: links to a real photo count, while a
    // dangling link, a named pipe and a text file do not.
    const Entry entries[] = {
        { "two-byte letters", "Ünïcödé.jpg", true },
        { "three-byte letters", "日本の写真.png", true },
        { "outside the basic plane", "smile \xF0\x9F\x98\x80.tif", true },
        { "a byte that is no UTF-8", "bad\xFF" "name.jpg", true },
        { "a dot file", ".early.jpg", true },
        { "capital extension", "LOUD.JPEG", true },
        { "inside a folder named like a photo", "folder.jpg/deeper/in.png", true },
        { "a link to a photo", "linked.jpg", true },
        { "a dangling link", "gone.jpg", false },
        { "a named pipe", "pipe.jpg", false },
        { "not a picture type", "notes.txt", false },
    };
    for (const Entry& e : entries) {
        const std::string path = root + "/" + e.name;
        if (e.name == "linked.jpg")
            fs::create_symlink(root + "/plain.jpg", path);
        else if (e.name == "gone.jpg")
            fs::create_symlink(root + "/nothing.jpg", path);
        else if (e.name == "pipe.jpg")
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        else if (e.name == "notes.txt")
            testutil::WriteAll(path, { 'x' });
        else
            MakePhoto(path);
    }
    // plain.jpg is made before the table and is not part of it, so it is added here.
    std::vector<String16> expected{ U16(root + "/plain.jpg") };
    for (const Entry& e : entries)
        if (e.photo)
            expected.push_back(platform::FromNativePath(root + "/" + e.name));
    std::sort(expected.begin(), expected.end());
    const std::vector<String16> folders{ U16(root + "/") };
    const std::string dbFile = data / "PhotoScan.db";

    PhotoDatabase db;
    ScanRun first = RunScan(db, data.path(), folders);
    EXPECT_EQ(first.state, CPhotoScanThread::kDone);
    EXPECT_EQ(first.built, int(expected.size()));
    EXPECT_EQ(RecordPaths(db), expected);

    // The next start finds each of them as it was: nothing built, nothing written.
    const std::vector<uint8_t> saved = testutil::ReadAll(dbFile);
    ASSERT_TRUE(platform::SetLastWriteTime(U16(dbFile), platform::FileTimeFromUnix(1600000000)));
    PhotoDatabase again;
    ScanRun second = RunScan(again, data.path(), folders);
    EXPECT_EQ(second.built, 0);
    EXPECT_EQ(RecordPaths(again), expected);
    EXPECT_EQ(testutil::ReadAll(dbFile), saved);
    platform::FileInfo dbInfo;
    ASSERT_TRUE(platform::GetFileInfo(U16(dbFile), dbInfo));
    EXPECT_EQ(platform::FileTimeToUnixSeconds(dbInfo.lastWrite), 1600000000);

    // One touched, one added, one removed, each among names of every kind.
    const std::string touched = root + "/bad\xFF" "name.jpg";
    // The touched file has a byte that is not UTF-8, so finding its record again depends on the
    // conversion giving the same path each time.
    ASSERT_TRUE(platform::SetLastWriteTime(platform::FromNativePath(touched), platform::FileTimeFromUnix(1700000000)));
    // The new photo sits in the nested folder and has a character outside the basic plane.
    MakePhoto(root + "/folder.jpg/deeper/new \xF0\x9F\x98\x80.jpg");
    fs::remove(root + "/日本の写真.png");
    expected.push_back(platform::FromNativePath(root + "/folder.jpg/deeper/new \xF0\x9F\x98\x80.jpg"));
    expected.erase(std::find(expected.begin(), expected.end(), platform::FromNativePath(root + "/日本の写真.png")));
    std::sort(expected.begin(), expected.end());
    PhotoDatabase third;
    ScanRun changed = RunScan(third, data.path(), folders);
    // Two builds: the touched photo and the new one; the removed photo only loses its record.
    EXPECT_EQ(changed.built, 2);
    EXPECT_EQ(RecordPaths(third), expected);
    // The lock is held to the end of the test while the record is looked up and read.
    platform::ScopedLock hold(third.lock);
    PhotoRecord* r = third.FindPhotoRecord(platform::FromNativePath(touched));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->LastWriteLow(), uint32_t(uint64_t(platform::FileTimeFromUnix(1700000000))));
}
