// The album's photo grid: captions, sort orders and their keys, the refill that keeps loaded
// thumbnails, one loader request per item, answers for removed items, facts from the photo
// database, the tip lines, selections and the file commands on real folders.
#include "album/AlbumPhotoList.h"
#include "album/HelpLoaderThread.h"
#include "album/PhotoDatabase.h"
#include "album/PhotoRecordBuilder.h"
#include "AlbumTestUtil.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/ImageCodec/ImageType.h"
#include "platform/Clipboard.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/Thread.h"
#include "ui/ClipboardUi.h"
#include "ui/Progress.h"
#include "ui/Tip.h"
#include "ui/DialogSprite.h"
#include "ui/TicketRegistry.h"
#include "ui/tests/UiTestWindow.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

using albumtest::U16;

namespace {

// Skins drawn here: a plain picture of the size the list expects for every album name.
int AlbumTestImage(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    const std::u16string n = name;
    int w = 0, h = 0;
    if (n == u"imgtype.png")
        w = 160, h = 16;
    else if (n == u"exif.png")
        w = 24, h = 12;
    else if (n == u"folderthumb.png" || n == u"unknownthumb.png")
        w = 200, h = 200;
    else if (n == u"camera.png")
        w = 64, h = 48;
    if (!w)
        return DrawnUiImage(folder, name, out);
    if (!AllocImage8(out, w, h))
        return 0;
    for (uint32_t i = 0; i < out.pixelCount; ++i) {
        uint8_t* p = out.data + size_t(i) * 4;
        p[0] = 90, p[1] = 60, p[2] = 30, p[3] = 255;
        // Each type badge (20 pixels of the strip) a blue of its own, so a test sees which is drawn.
        if (n == u"imgtype.png")
            p[0] = uint8_t(100 + 10 * int(i % uint32_t(w)) / 20);
    }
    return 1;
}

struct Owner : AlbumListOwner {
    void RefreshList() override { ++refreshes; }
    bool IsSearchMode() override { return search; }
    bool PreviewShown() const override { return false; }
    platform::String16 GetFolderPath() const override { return folder; }
    void NewFolder() override { ++newFolders; }
    int OpenImage(const platform::String16& path) override
    {
        opened.push_back(path);
        return 1;
    }
    int DropFilesInto(const std::vector<platform::String16>& files, const platform::String16& target) override
    {
        dropped = files;
        dropTarget = target;
        return int(files.size());
    }
    void PostActivate(int index, CPhotoItem*) override { activated.push_back(index); }

    int refreshes = 0, newFolders = 0;
    bool search = false;
    platform::String16 folder;
    std::vector<platform::String16> opened, dropped;
    platform::String16 dropTarget;
    std::vector<int> activated;
};

// A list in a headless window, with a loader of its own that never runs (its queue is read).
struct ListFixture {
    UiTestWindow t{800, 600};
    CMessageSprite* parent = nullptr;
    CSAlbumPhotoList* list = nullptr;
    CHelpLoaderThread loader;
    Owner owner;
    std::vector<std::pair<std::u16string, int>> boxes;

    ListFixture()
    {
        SetUiImageSource(&AlbumTestImage);
        ResetSharedUiImages();
        g_bAnimation.store(0);
        parent = new CMessageSprite;
        parent->SetAutoDelete(1);
        EXPECT_TRUE(parent->Create(nullptr, t.window.get(), 0, 10, 0, 0, 800, 600));
        t.window->AddTopLevel(parent);
        list = new CSAlbumPhotoList;
        list->SetAutoDelete(1);
        list->SetLoader(&loader);
        list->ownerPage = &owner;
        list->messageBox = [this](const char16_t* text, int kind, int) {
            boxes.emplace_back(text, kind);
            return answer;
        };
        EXPECT_TRUE(list->Create(parent, nullptr, 102, 2, 0, 0, 700, 500));
        parent->AddChild(list);
        list->SetPos(0, 0, 700, 500);
    }
    ~ListFixture() { SetThumbnailLoaderLocks(nullptr, nullptr); }
    void Frames(int n = 2)
    {
        for (int i = 0; i < n; ++i)
            t.Frame();
    }
    std::vector<std::u16string> Captions() const
    {
        std::vector<std::u16string> out;
        for (int i = 0; i < list->ItemCount(); ++i)
            out.emplace_back(list->PhotoItem(i)->caption);
        return out;
    }
    int answer = 6;
};

SystemTime Day(int y, int m, int d, int h = 0, int min = 0)
{
    SystemTime t;
    t.year = uint16_t(y), t.month = uint16_t(m), t.day = uint16_t(d), t.hour = uint16_t(h), t.minute = uint16_t(min);
    return t;
}

} // namespace

TEST(PhotoList, CaptionsKeepFolderNamesWholeAndCutLongNames)
{
    struct Case { const char16_t* path; bool folder; std::u16string caption; };
    const std::u16string long70(70, u'x');
    const Case cases[] = {
        {u"/p/IMG_0001.JPG", false, u"IMG_0001"},
        {u"/p/2014.06", true, u"2014.06"},
        {u"/p/archive.tar.gz", false, u"archive.tar"},
        {u"/p/.hidden", false, u".hidden"},
        {u"/p/..", true, u".."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PhotoCaptionOf(c.path, c.folder), c.caption) << platform::Utf16ToUtf8(c.path);

    ListFixture f;
    CPhotoItem* item = f.list->AddPhotoItem(1, u"/p/" + long70 + u".jpg");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(std::u16string(item->caption), std::u16string(61, u'x') + u"..");
    // A path the album's buffers cannot hold is refused, not cut to another file.
    EXPECT_EQ(f.list->AddPhotoItem(1, u"/" + std::u16string(1100, u'a') + u".jpg"), nullptr);
}

TEST(PhotoList, MinuteStampKeys)
{
    struct Case { SystemTime t; uint32_t stamp; };
    const Case cases[] = {
        {Day(0, 5, 1, 10, 30), 0},
        {Day(2019, 5, 1, 10, 30), ((2019u * 365 + 5 * 31 + 1) * 24 + 10) * 60 + 30},
        {Day(1601, 1, 1), ((1601u * 365 + 31 + 1) * 24) * 60},
        {Day(9999, 12, 31, 23, 59), ((9999u * 365 + 12 * 31 + 31) * 24 + 23) * 60 + 59},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MinuteStamp(c.t), c.stamp) << c.t.year;
}

TEST(PhotoList, SortOrdersKeepFoldersFirst)
{
    ListFixture f;
    struct Spec { int type; const char16_t* path; SystemTime taken; SystemTime file; };
    const Spec specs[] = {
        {1, u"/p/dated2019.jpg", Day(2019, 5, 1, 10), Day(2020, 1, 1)},
        {PHOTO_TYPE_FOLDER, u"/p/b", {}, {}},
        {1, u"/p/undated.jpg", {}, Day(2021, 3, 3)},
        {PHOTO_TYPE_FOLDER, u"/p/..", {}, {}},
        {1, u"/p/Dated2018.jpg", Day(2018, 1, 1), Day(2018, 6, 1)},
        {PHOTO_TYPE_FOLDER, u"/p/A", {}, {}},
        {4, u"/p/old.png", {}, Day(2010, 1, 1)},
    };
    for (const Spec& s : specs) {
        CPhotoItem* item = f.list->AddPhotoItem(s.type, s.path);
        ASSERT_NE(item, nullptr);
        item->info.dateTimeOriginal = s.taken;
        item->info.fileTime = s.file;
    }
    struct Order { int order; std::vector<std::u16string> captions; };
    const Order orders[] = {
        {kSortByName, {u"..", u"A", u"b", u"Dated2018", u"dated2019", u"old", u"undated"}},
        // Photos without a capture date first, by file time; then dated ones, oldest first.
        {kSortByDate, {u"..", u"A", u"b", u"old", u"undated", u"Dated2018", u"dated2019"}},
        {kSortByModified, {u"..", u"A", u"b", u"undated", u"dated2019", u"Dated2018", u"old"}},
    };
    for (const Order& o : orders) {
        f.list->SetSortOrder(o.order == 0 ? 2 : 0);
        f.list->SetSortOrder(o.order);
        EXPECT_EQ(f.Captions(), o.captions) << o.order;
    }
    // An order outside 0-2 leaves the items as they are.
    const auto before = f.Captions();
    f.list->SetSortOrder(7);
    EXPECT_EQ(f.Captions(), before);
}

TEST(PhotoList, TheSortAfterAFillLaysOutWhateverItHasToSort)
{
    // A fill adds items and ends with the sort, which lays them out for drawing: also when there
    // is nothing to order (a single photo, or no order).
    struct Case { const char* why; int photos; int order; };
    const Case cases[] = {
        { "one photo", 1, 0 },
        { "one photo, by date", 1, 1 },
        { "three photos", 3, 0 },
        { "two photos, no order", 2, 7 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ListFixture f;
        SetThumbnailLoaderLocks(&f.loader.queueLock, nullptr);
        f.list->SetSortOrder(c.order);
        f.Frames(2);
        for (int i = 0; i < c.photos; ++i)
            f.list->AddPhotoItem(1, u"/p/" + std::u16string(1, char16_t(u'a' + i)) + u".jpg");
        f.list->Sort();
        f.Frames(5);
        EXPECT_GT(f.list->ContentHeight(), 0);
        for (int i = 0; i < c.photos; ++i) {
            EXPECT_GE(f.list->PhotoItem(i)->targetY, 0) << i;
            EXPECT_GE(f.list->PhotoItem(i)->targetX, 0) << i;
        }
        EXPECT_EQ(f.list->RequestsSent(), c.photos) << "every photo shown asks for its thumbnail";
        SetThumbnailLoaderLocks(nullptr, nullptr);
    }
}

TEST(PhotoList, OneRequestPerItemNoneForDotEntriesAndRefillKeepsThumbnails)
{
    ListFixture f;
    SetThumbnailLoaderLocks(&f.loader.queueLock, nullptr);
    f.list->AddPhotoItem(PHOTO_TYPE_FOLDER, u"/p/..");
    f.list->AddPhotoItem(PHOTO_TYPE_FOLDER, u"/p/sub");
    f.list->AddPhotoItem(1, u"/p/a.jpg");
    f.list->AddPhotoItem(1, u"/p/b.jpg");
    f.list->Sort();
    f.list->Layout(true);
    f.Frames(5);
    // The folder entry is asked for (the loader draws a folder picture); ".." never.
    EXPECT_EQ(f.loader.QueueLength(), 3u);
    EXPECT_EQ(f.list->RequestsSent(), 3);

    // The loader fills a.jpg and answers.
    CPhotoItem* a = f.list->PhotoItem(f.list->IndexOfTicket(f.list->PhotoItem(2)->ticket));
    ASSERT_EQ(std::u16string(a->caption), u"a");
    ASSERT_TRUE(AllocImage8(a->image, 40, 30));
    const uint32_t aTicket = a->ticket;
    const uint32_t bTicket = f.list->PhotoItem(3)->ticket;
    SpriteMessage answer{};
    answer.code = int32_t(MSG_THUMB_LOADED);
    answer.param1 = intptr_t(aTicket);
    f.list->OnSpriteMessage(&answer);
    f.Frames(3);
    EXPECT_EQ(f.list->RequestsSent(), 3);

    // Listed again with b gone and c added: a keeps its item and picture, one new request.
    f.list->BeginRefill();
    EXPECT_EQ(f.list->ReuseOrAddItem(PHOTO_TYPE_FOLDER, u"/p/..", {}), 1);
    EXPECT_EQ(f.list->ReuseOrAddItem(PHOTO_TYPE_FOLDER, u"/p/sub", {}), 1);
    EXPECT_EQ(f.list->ReuseOrAddItem(1, u"/p/a.jpg", Day(2022, 2, 2)), 1);
    EXPECT_EQ(f.list->ReuseOrAddItem(1, u"/p/c.jpg", {}), 1);
    // A case-only rename is another file on Linux: not taken over.
    EXPECT_EQ(f.list->ReuseOrAddItem(1, u"/p/A.jpg", {}), 1);
    f.list->EndRefill();
    f.list->Sort();
    EXPECT_EQ(f.list->PhotoItem(f.list->IndexOfTicket(aTicket)), a);
    EXPECT_EQ(a->image.width, 40);
    EXPECT_EQ(a->info.fileTime.year, 2022);
    EXPECT_FALSE(IsTicketAlive(int32_t(bTicket)));
    EXPECT_EQ(f.list->IndexOfTicket(bTicket), -1);
    f.Frames(3);
    EXPECT_EQ(f.list->RequestsSent(), 5) << "c.jpg and A.jpg only";

    // An answer for the removed b changes nothing and does not crash.
    answer.param1 = intptr_t(bTicket);
    f.list->OnSpriteMessage(&answer);
    EXPECT_EQ(f.list->ItemCount(), 5);
}

TEST(PhotoList, FactsComeFromThePhotoDatabaseRecord)
{
    ListFixture f;
    testutil::TempFolder dir;
    const platform::String16 path = U16(dir.path() + "/shot.jpg");
    albumtest::MakePhoto(platform::Utf16ToUtf8(path));
    PhotoDatabase db;
    auto bytes = albumtest::MakeRecord(path);
    using namespace photorecord;
    // Camera data, 2019-05-07, flash, sRGB, ISO 200, F5.6, 1/250 s.
    Put<uint32_t>(bytes.data() + kDateBits, 1u | (5u << 1) | (7u << 5) | (2019u << 10));
    bytes[kExifBits] = uint8_t(1 | (1 << 6));
    bytes[kIsoDiv50] = 4;
    bytes[kFNumberX10] = 56;
    Put<uint16_t>(bytes.data() + kExposureNum, 1);
    Put<uint16_t>(bytes.data() + kExposureDen, 250);
    Put<uint16_t>(bytes.data() + kWidth, 4000);
    Put<uint16_t>(bytes.data() + kHeight, 3000);
    Put<uint32_t>(bytes.data() + kFileLength, 2048);
    ASSERT_TRUE(db.AppendPhotoRecord(albumtest::AsRecord(bytes)));

    CPhotoItem* item = f.list->AddItemWithRecord(1, path, &db);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->info.width, 4000);
    EXPECT_EQ(item->info.isoSpeedRatings, 200);
    EXPECT_EQ(item->info.fNumber, (ExifRational{56, 10}));
    EXPECT_EQ(item->info.exposureTime, (ExifRational{1, 250}));
    EXPECT_EQ(item->info.flash, 1);
    EXPECT_EQ(item->info.dateTimeOriginal, Day(2019, 5, 7));
    EXPECT_EQ(item->info.dateTimeDigitized, Day(2019, 5, 7));
    EXPECT_NE(item->info.fileTime.year, 0) << "the file time comes from the file";
    // The path keeps its case (the lookup works on a copy).
    EXPECT_EQ(platform::String16(item->path), path);

    // The tip shows the record's camera line before any thumbnail is loaded.
    int n = 0;
    const std::u16string tip = BuildInfoTipText(item->caption, item->info, item->typeCode, &n);
    EXPECT_NE(tip.find(u"F5.6 1/250 ISO 200 "), std::u16string::npos) << platform::Utf16ToUtf8(tip);
    EXPECT_EQ(n, 4);

    // Without a record the facts stay empty; a folder is not looked up.
    CPhotoItem* plain = f.list->AddItemWithRecord(1, U16(dir.path() + "/none.jpg"), &db);
    EXPECT_EQ(plain->info.width, 0);
    EXPECT_EQ(plain->info.fileTime.year, 0) << "a missing file keeps an empty time";

    // A listing hands in the time it read: that one is kept, the file is not looked at again
    // (a photo that vanished since its listing keeps the listed time).
    const platform::FileTime listed = platform::FileTimeFromUnix(1262347200); // 2010-01-01 12:00 UTC
    CPhotoItem* fromListing = f.list->AddItemWithRecord(1, path, &db, &listed);
    EXPECT_EQ(fromListing->info.fileTime, UtcSystemTime(listed));
    EXPECT_EQ(fromListing->info.fileTime.year, 2010);
    EXPECT_EQ(fromListing->info.width, 4000) << "the record still counts";
    CPhotoItem* vanished = f.list->AddItemWithRecord(1, U16(dir.path() + "/none.jpg"), &db, &listed);
    EXPECT_EQ(vanished->info.fileTime.year, 2010);
}

// Photos listed from the database keep the time their camera recorded, so the photos of one
// day sort by time and not by name; a record from before the time was kept shows none.
TEST(PhotoList, PhotosFromTheDatabaseSortByTheTimeOfTheirDay)
{
    ListFixture f;
    testutil::TempFolder dir;
    PhotoDatabase db;
    struct Shot { const char* name; const char* when; };
    const Shot shots[] = { { "a.jpg", "2021:07:04 18:30:00" }, { "b.jpg", "2021:07:04 08:15:00" },
                           { "c.jpg", "2021:07:04 12:00:59" }, { "d.jpg", "2021:07:03 23:59:00" } };
    for (const Shot& s : shots) {
        const std::string path = dir / s.name;
        albumtest::MakePhoto(path, std::string("-Make=Zcam '-DateTimeOriginal=") + s.when + "'");
        PhotoRecordBuffer buf;
        ASSERT_EQ(BuildPhotoRecord(U16(path), buf), 1);
        ASSERT_TRUE(db.AppendPhotoRecord(buf.Record()));
    }
    for (const Shot& s : shots)
        f.list->AddItemWithRecord(1, U16(dir / s.name), &db);
    f.list->SetSortOrder(kSortByDate);
    f.list->Sort();
    EXPECT_EQ(f.Captions(), (std::vector<std::u16string>{ u"d", u"b", u"c", u"a" }));
    CPhotoItem* c = f.list->PhotoItem(2);
    EXPECT_EQ(c->info.dateTimeOriginal, Day(2021, 7, 4, 12, 0));

    // Without the time in the record: midnight, as before, and no made-up time.
    {
        platform::ScopedLock hold(db.lock);
        PhotoRecord* r = db.FindPhotoRecord(U16(dir / "a.jpg"));
        ASSERT_NE(r, nullptr);
        photorecord::Put<uint16_t>(r->head + photorecord::kMinuteOfDay, 0);
    }
    CPhotoItem* old = f.list->AddItemWithRecord(1, U16(dir / "a.jpg"), &db);
    EXPECT_EQ(old->info.dateTimeOriginal, Day(2021, 7, 4));
}

// The info tip follows the pointer over the grid, but never over a menu or dialog on top.
TEST(PhotoList, TheInfoTipStaysUnderMenusAndDialogs)
{
    ListFixture f;
    testutil::TempFolder dir;
    const std::string path = dir / "a.jpg";
    albumtest::MakePhoto(path);
    CPhotoItem* item = f.list->AddItemWithRecord(1, U16(path));
    ASSERT_NE(item, nullptr);
    f.list->SetViewMode(3);
    f.list->Layout(true);
    f.Frames();
    ASSERT_NE(f.t.window->Tooltip(), nullptr);
    auto hover = [&] {
        SpriteMessage m{};
        m.code = MSG_LIST_HOVER;
        m.param1 = 1;
        m.param2 = reinterpret_cast<intptr_t>(item);
        f.list->OnSpriteMessage(&m);
        return f.t.window->Tooltip()->IsVisible() != 0;
    };
    ASSERT_TRUE(hover()) << "the grid alone shows it";
    f.t.window->HideTooltip();
    // A menu is up: a hover the render thread posted before it opened shows nothing.
    CSMenu menu;
    ASSERT_TRUE(menu.Create(nullptr, f.t.window.get(), 9001, 202, 0, 0, 100, 100));
    menu.AddItem(nullptr, 1, u"Item", nullptr);
    menu.Track(f.list, 20, 20, true, true);
    ASSERT_EQ(f.t.window->TopModal(), &menu);
    EXPECT_FALSE(hover());
    f.t.window->PopModal(&menu);
    ASSERT_EQ(f.t.window->TopModal(), nullptr);
    EXPECT_TRUE(hover()) << "and again once it has gone";
    f.t.window->HideTooltip();
}

TEST(PhotoList, SimplifyRationalTable)
{
    struct Case { int32_t p, q, wantP, wantQ; };
    const Case cases[] = {
        {10, 2500, 1, 250}, {3, 10, 3, 10}, {1, 3, 1, 3}, {0, 5, 0, 5}, {5, 0, 5, 0},
        {-10, 2500, -1, 250}, {10, -2500, 1, -250}, {333, 1000, 1, 3}, {25, 10, 25, 10},
        {INT_MIN, INT_MAX, INT_MIN, INT_MAX}, {1, INT_MIN, 1, INT_MIN}, {-1, INT_MIN, -1, INT_MIN},
        {2, INT_MIN, 1, -1073741824},
    };
    for (const Case& c : cases) {
        int32_t p = c.p, q = c.q;
        SimplifyRational(p, q);
        EXPECT_EQ(p, c.wantP) << c.p << "/" << c.q;
        EXPECT_EQ(q, c.wantQ) << c.p << "/" << c.q;
    }
}

TEST(PhotoList, TipLines)
{
    struct Case {
        ExifRational exposure, fnumber;
        uint16_t iso, width;
        uint32_t size;
        SystemTime taken;
        std::u16string camera;
        int lines;
    };
    const Case cases[] = {
        {{1, 250}, {56, 10}, 200, 4000, 1536, Day(2019, 5, 7), u"F5.6 1/250 ISO 200 ", 3},
        {{25, 10}, {0, 0}, 0xFFFF, 0, 0, {}, u"2.5 ", 1},
        {{3, 10}, {0, 0}, 0xFFFF, 640, 0, {}, u"3/10 ", 2},
        {{0, 0}, {0, 0}, 0xFFFF, 640, 0, {}, u"", 1},
    };
    for (const Case& c : cases) {
        ImageInfo info;
        info.Reset();
        info.isoSpeedRatings = c.iso;
        info.exposureTime = c.exposure;
        info.fNumber = c.fnumber;
        info.width = c.width;
        info.height = 3000;
        info.fileSize = c.size;
        info.dateTimeOriginal = c.taken;
        int n = -1;
        const std::u16string tip = BuildInfoTipText(u"IMG_0001", info, kImageTypeJpeg, &n);
        EXPECT_EQ(n, c.lines) << platform::Utf16ToUtf8(tip);
        EXPECT_EQ(tip.rfind(u"IMG_0001", 0), 0u);
        if (!c.camera.empty()) {
            EXPECT_NE(tip.find(u"\r\n" + c.camera), std::u16string::npos) << platform::Utf16ToUtf8(tip);
        }
        if (c.size) {
            EXPECT_NE(tip.find(u"4000x3000 1.5K"), std::u16string::npos) << platform::Utf16ToUtf8(tip);
        }
    }
    // A caption of more than 49 characters is cut with two dots.
    ImageInfo info;
    info.Reset();
    const std::u16string tip = BuildInfoTipText(std::u16string(80, u'n').c_str(), info, kImageTypeJpeg, nullptr);
    EXPECT_EQ(tip, std::u16string(47, u'n') + u"..");
}

// The tip's numbers in the language's decimal mark; the file's name keeps its points.
TEST(PhotoList, TipNumbersInTheLanguagesDecimalMark)
{
    struct Case { const char16_t* mark; const char16_t* size; const char16_t* camera; };
    static const char16_t* mark = u".";
    const Case cases[] = {
        { u".", u"4000x3000 1176.0K", u"F5.6 2.5 " },
        { u",", u"4000x3000 1176,0K", u"F5,6 2,5 " },
    };
    for (const Case& c : cases) {
        mark = c.mark;
        SetUiTextSource([](const char16_t* key) -> const char16_t* {
            return std::u16string_view(key) == u"decimalmark" ? mark : nullptr;
        });
        ImageInfo info;
        info.Reset();
        info.width = 4000;
        info.height = 3000;
        info.fileSize = 1204224; // 1176 KB
        info.fNumber = {56, 10};
        info.exposureTime = {25, 10};
        const std::u16string tip = BuildInfoTipText(u"IMG_1.5.jpg", info, kImageTypeJpeg, nullptr);
        SetUiTextSource(nullptr);
        SCOPED_TRACE(platform::Utf16ToUtf8(tip));
        EXPECT_EQ(tip.rfind(u"IMG_1.5.jpg\r\n", 0), 0u);
        EXPECT_NE(tip.find(u"\r\n" + std::u16string(c.size) + u"\r\n"), std::u16string::npos);
        EXPECT_NE(tip.find(u"\r\n" + std::u16string(c.camera)), std::u16string::npos);
    }
}

TEST(PhotoList, CountsAndCollectsTheSelection)
{
    ListFixture f;
    f.list->AddPhotoItem(PHOTO_TYPE_FOLDER, u"/p/..");
    f.list->AddPhotoItem(PHOTO_TYPE_FOLDER, u"/p/F");
    f.list->AddPhotoItem(1, u"/p/a.jpg");
    f.list->AddPhotoItem(4, u"/p/b.png");
    f.list->AddPhotoItem(1, u"/p/c.jpg");
    f.list->Layout(true);
    for (int i : {0, 1, 2, 3})
        f.list->SelectItem(i, 2);
    struct Case { int mask; int count; };
    for (const Case& c : {Case{1, 2}, Case{2, 2}, Case{3, 4}})
        EXPECT_EQ(f.list->CountSelected(c.mask), c.count) << c.mask;
    EXPECT_EQ(f.list->CollectSelectedPaths(true), (std::vector<platform::String16>{u"/p/F", u"/p/a.jpg", u"/p/b.png"}));
    EXPECT_EQ(f.list->CollectSelectedPaths(false), (std::vector<platform::String16>{u"/p/a.jpg", u"/p/b.png"}));

    // Ctrl+A: photos only, and the page hears of it.
    f.list->SelectAllPhotos();
    EXPECT_EQ(f.list->CountSelected(1), 3);
    EXPECT_EQ(f.list->CountSelected(2), 0);

    // Cut with only folders selected puts nothing on the clipboard; copy takes the folder.
    platform::SystemClipboard().Empty();
    f.list->SelectItem(1, 0);
    f.list->CutSelected();
    EXPECT_EQ(GetClipboardDataSize(platform::kCfHdrop), 0u);
    f.list->CopySelected();
    uint32_t effect = 0;
    auto files = platform::SystemClipboard().GetFiles(&effect);
    ASSERT_TRUE(files.has_value());
    EXPECT_EQ(*files, (std::vector<platform::String16>{u"/p/F"}));
    EXPECT_EQ(effect, platform::kDropEffectCopy);

    // The preview list: the photos in order and where the activated one stands.
    int current = -1;
    EXPECT_EQ(f.list->PreviewPaths(3, &current), (std::vector<platform::String16>{u"/p/a.jpg", u"/p/b.png", u"/p/c.jpg"}));
    EXPECT_EQ(current, 1);
}

namespace {

std::string Shell(const std::string& command)
{
    return testutil::Output(command);
}

// A fixture folder of real files listed into the grid.
struct FolderFixture : ListFixture {
    testutil::TempFolder dir;
    std::string trashHome;
    FolderFixture()
    {
        trashHome = dir.path() + "/data";
        setenv("XDG_DATA_HOME", trashHome.c_str(), 1);
        owner.folder = U16(dir.path() + "/shown");
        std::filesystem::create_directories(dir.path() + "/shown");
    }
    ~FolderFixture() { unsetenv("XDG_DATA_HOME"); }
    std::string Shown(const std::string& name) const { return dir.path() + "/shown/" + name; }
    void List(const std::vector<std::pair<int, std::string>>& entries)
    {
        f_list().RemoveAll();
        for (const auto& [type, name] : entries)
            f_list().AddItemWithRecord(type, U16(Shown(name)));
        f_list().Layout(true);
    }
    CSAlbumPhotoList& f_list() { return *list; }
    int IndexOf(const std::u16string& caption) const
    {
        for (int i = 0; i < list->ItemCount(); ++i)
            if (std::u16string(list->PhotoItem(i)->caption) == caption)
                return i;
        return -1;
    }
};

} // namespace

TEST(AlbumFileCommands, DeleteGoesToTheTrashUnaskedAndShiftDeleteAsksOnce)
{
    FolderFixture f;
    albumtest::MakePhoto(f.Shown("a.jpg"));
    albumtest::MakePhoto(f.Shown("b.jpg"));
    std::filesystem::create_directories(f.Shown("sub"));
    albumtest::MakePhoto(f.Shown("c.png"));
    f.List({{1, "a.jpg"}, {PHOTO_TYPE_FOLDER, "sub"}, {1, "b.jpg"}, {4, "c.png"}});

    // Delete: a.jpg and the folder go to the trash, no question.
    f.list->SelectItem(f.IndexOf(u"a"), 0);
    f.list->SelectItem(f.IndexOf(u"sub"), 2);
    f.list->shiftDown = [] { return false; };
    f.list->OnKeyDown(platform::vk::Delete, 1, 0);
    EXPECT_TRUE(f.boxes.empty());
    EXPECT_FALSE(std::filesystem::exists(f.Shown("a.jpg")));
    EXPECT_FALSE(std::filesystem::exists(f.Shown("sub")));
    // What file managers read: the file under Trash/files and its original path in the info.
    for (const char* name : {"a.jpg", "sub"}) {
        EXPECT_TRUE(std::filesystem::exists(f.trashHome + "/Trash/files/" + name)) << name;
        const std::vector<uint8_t> info = testutil::ReadAll(f.trashHome + "/Trash/info/" + name + ".trashinfo");
        const std::string text(info.begin(), info.end());
        EXPECT_NE(text.find("Path=" + f.Shown(name) + "\n"), std::string::npos) << text;
    }
    EXPECT_GE(f.owner.refreshes, 1);

    // Shift+Delete asks once; No keeps the files, Yes deletes them for good.
    f.List({{1, "b.jpg"}, {4, "c.png"}});
    f.list->SelectItem(0, 0);
    f.list->SelectItem(1, 2);
    f.list->shiftDown = [] { return true; };
    f.answer = 7;
    f.list->OnKeyDown(platform::vk::Delete, 1, 0);
    ASSERT_EQ(f.boxes.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(f.Shown("b.jpg")));
    f.answer = 6;
    f.list->OnKeyDown(platform::vk::Delete, 1, 0);
    EXPECT_EQ(f.boxes.size(), 2u) << "one question for both files";
    EXPECT_FALSE(std::filesystem::exists(f.Shown("b.jpg")));
    EXPECT_FALSE(std::filesystem::exists(f.Shown("c.png")));
    EXPECT_FALSE(std::filesystem::exists(f.trashHome + "/Trash/files/b.jpg"));
}

TEST(AlbumFileCommands, FolderRenameIsExactNeverReplacesAndRefusesPathNames)
{
    FolderFixture f;
    std::filesystem::create_directories(f.Shown("Trip"));
    std::filesystem::create_directories(f.Shown("other"));
    struct Case { std::u16string typed; bool renamed; std::string existsAfter; bool said; };
    const Case cases[] = {
        {u"Trip", false, "Trip", false},          // unchanged
        {u"../escape", false, "Trip", true},     // a separator
        {u"..", false, "Trip", true},
        {u"a\nb", false, "Trip", true},          // a control character
        {u"other", false, "Trip", true},         // never replaces a folder that is there
        {u"trip", true, "trip", false},          // a change of letter case is a real rename
    };
    for (const Case& c : cases) {
        f.boxes.clear();
        f.List({{PHOTO_TYPE_FOLDER, std::filesystem::exists(f.Shown("Trip")) ? "Trip" : "trip"}, {PHOTO_TYPE_FOLDER, "other"}});
        f.list->SelectItem(0, 0);
        f.list->askName = [&](std::u16string& text, const char16_t*, int max) {
            EXPECT_EQ(max, 31);
            text = c.typed;
            return 1;
        };
        const int before = f.owner.refreshes;
        f.list->RenameSelected();
        EXPECT_TRUE(std::filesystem::exists(f.Shown(c.existsAfter))) << platform::Utf16ToUtf8(c.typed);
        EXPECT_TRUE(std::filesystem::exists(f.Shown("other")));
        EXPECT_EQ(f.owner.refreshes > before, c.renamed) << platform::Utf16ToUtf8(c.typed);
        EXPECT_EQ(!f.boxes.empty(), c.said) << platform::Utf16ToUtf8(c.typed);
    }
    EXPECT_FALSE(std::filesystem::exists(f.Shown("Trip")));
}

TEST(AlbumFileCommands, LosslessTurnsAskBeforeTrimmingAndReportWhatIsLeftOnce)
{
    // 64 x 32: whole blocks; 100 x 75 (grey, 8 x 8 blocks) and 720 x 477 (4:2:2, 16 x 8): partial edge
    // blocks; broken.jpg cannot be read.
    struct Case { const char* why; int answer; bool trimmedTurned; };
    const Case cases[] = { { "yes: trimmed", 6, true }, { "no: left as they are", 7, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FolderFixture f;
        SetUiTextSource([](const char16_t* key) -> const char16_t* {
            const std::u16string_view k(key);
            return k == u"errorllr"        ? u"Not turned: %s"
                   : k == u"llrtrim"       ? u"Trim %s?"
                   : k == u"llrtrimPhoto"  ? u"%s %dx%d: %s"
                   : k == u"llrtrimBottom" ? u"%d bottom"
                   : k == u"llrtrimLeft"   ? u"%d left"
                                           : key;
        });
        std::vector<bool> busyAtBox;
        f.list->messageBox = [&](const char16_t* text, int kind, int) {
            f.boxes.emplace_back(text, kind);
            busyAtBox.push_back(f.t.window->BusyIndicator() && f.t.window->BusyIndicator()->IsVisible());
            return f.boxes.size() == 1 ? c.answer : 1;
        };
        albumtest::MakePhoto(f.Shown("whole.jpg"), "-Orientation#=6", "64x32");
        albumtest::MakePhoto(f.Shown("partial.jpg"), "", "100x75");
        ASSERT_TRUE(testutil::Convert("-size 720x477 plasma:fractal -sampling-factor 2x1", f.Shown("camera.jpg")));
        testutil::WriteAll(f.Shown("broken.jpg"), { 'n', 'o' });
        albumtest::MakePhoto(f.Shown("flat.png"), "", "40x20");
        const std::vector<uint8_t> partialBefore = testutil::ReadAll(f.Shown("partial.jpg"));
        const std::vector<uint8_t> cameraBefore = testutil::ReadAll(f.Shown("camera.jpg"));
        f.List({{1, "whole.jpg"}, {1, "partial.jpg"}, {1, "camera.jpg"}, {1, "broken.jpg"}, {4, "flat.png"}});
        // Reference: ImageMagick's own quarter turn of the original as it is shown (Orientation 6:
        // stored on its side).
        ASSERT_TRUE(testutil::Convert(testutil::Quote(f.Shown("whole.jpg")) + " -auto-orient -rotate 90",
                                      f.dir.path() + "/ref.png"));
        for (int i = 0; i < 5; ++i)
            f.list->SelectItem(i, i ? 2 : 0);
        f.list->RotateLossless(1);

        // One question names both photos that need trimming, each with its blocks and the pixels
        // dropped at each edge (the grey photo's 75 rows less 9 blocks of 8, the 4:2:2 photo's 477
        // less 59 blocks of 8, both at the bottom the turn right moves to the left); then
        // the unreadable photo is named once with its reason, then "nonjpgcannotllr" once; the busy ring never
        // covers a box.
        ASSERT_EQ(f.boxes.size(), 3u);
        EXPECT_EQ(f.boxes[0].first, u"Trim partial.jpg 8x8: 3 bottom\ncamera.jpg 16x8: 5 bottom?");
        // Two bytes named .jpg: the box names the file and why it was left (a damaged photo).
        EXPECT_EQ(f.boxes[1].first.rfind(u"llrFailedWhy\nbroken.jpg ", 0), 0u);
        EXPECT_NE(f.boxes[1].first.find(u"damaged"), std::u16string::npos);
        EXPECT_EQ(f.boxes[2].first, std::u16string(UiText(u"nonjpgcannotllr")));
        EXPECT_EQ(busyAtBox, std::vector<bool>(3, false));
        EXPECT_FALSE(f.t.window->BusyIndicator() && f.t.window->BusyIndicator()->IsVisible());

        // The exact turn: the portrait shown turned into a landscape, no Orientation, pixels as
        // ImageMagick turns them.
        EXPECT_EQ(Shell("exiftool -s3 -ImageWidth -ImageHeight " + testutil::Quote(f.Shown("whole.jpg"))), "64\n32");
        EXPECT_EQ(Shell("exiftool -s3 -Orientation " + testutil::Quote(f.Shown("whole.jpg"))), "");
        const std::string diff = Shell("compare -metric AE -fuzz 1% " + testutil::Quote(f.Shown("whole.jpg")) + " " +
                                     testutil::Quote(f.dir.path() + "/ref.png") + " null: 2>&1");
        EXPECT_EQ(std::atoi(diff.c_str()), 0) << diff;
        EXPECT_EQ(f.list->PhotoItem(0)->image.pixelCount, 0u) << "a new thumbnail is asked for";
        if (c.trimmedTurned) {
            // The partial rows at the bottom go: they would be the left edge.
            EXPECT_EQ(Shell("exiftool -s3 -ImageWidth -ImageHeight " + testutil::Quote(f.Shown("partial.jpg"))), "72\n100");
            EXPECT_EQ(Shell("exiftool -s3 -ImageWidth -ImageHeight " + testutil::Quote(f.Shown("camera.jpg"))), "472\n720");
        } else {
            EXPECT_EQ(testutil::ReadAll(f.Shown("partial.jpg")), partialBefore);
            EXPECT_EQ(testutil::ReadAll(f.Shown("camera.jpg")), cameraBefore);
        }
        SetUiTextSource(nullptr);
    }
}

// A turned photo is drawn anew at once with the facts of the turned file: the grid's sides, size
// and tip, and the photo database's record (a photo the database never held gets none).
TEST(AlbumFileCommands, ATurnedPhotoKeepsItsFactsAndItsRecordInStep)
{
    FolderFixture f;
    PhotoDatabase db;
    f.list->photoDatabase = &db;
    // A Canon EOS 70D's photo, 384 x 240 stored: held upside down (Orientation 3), and the same on
    // its side (Orientation 6, a portrait); a third copy lies outside the scanned folders.
    const std::string leaf = std::string(ZENDRA_SOURCE_DIR) + "/imaging/tests/data/photos/FallenLeaf.jpg";
    const std::string cropped = f.dir / "leaf.jpg";
    ASSERT_EQ(Shell("jpegtran -copy all -crop 384x240+0+0 -outfile " + testutil::Quote(cropped) + " " +
                    testutil::Quote(leaf) + " && echo ok"), "ok");
    struct Case { const char* name; int orientation; bool recorded; const char* stored; };
    const Case cases[] = { { "down.jpg", 3, true, "240\n384" },
                           { "portrait.jpg", 6, true, "384\n240" },
                           { "unscanned.jpg", 6, false, "384\n240" } };
    for (const Case& c : cases) {
        ASSERT_EQ(Shell("exiftool -q -o " + testutil::Quote(f.Shown(c.name)) + " -Orientation#=" +
                        std::to_string(c.orientation) + " " + testutil::Quote(cropped) + " && echo ok"), "ok");
        // Reference: ImageMagick's quarter turn of the photo as it is shown.
        ASSERT_TRUE(testutil::Convert(testutil::Quote(f.Shown(c.name)) + " -auto-orient -rotate 90",
                                      f.dir / (std::string(c.name) + ".png")));
        if (c.recorded) {
            PhotoRecordBuffer buf;
            ASSERT_EQ(BuildPhotoRecord(U16(f.Shown(c.name)), buf), 1);
            ASSERT_TRUE(db.AppendPhotoRecord(buf.Record()));
        }
    }
    f.List({{1, "down.jpg"}, {1, "portrait.jpg"}, {1, "unscanned.jpg"}});
    // The record's sides before, as each photo is shown: the portrait stands, 240 wide.
    const int widthBefore[3] = {384, 240, 0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.list->PhotoItem(i)->info.width, widthBefore[i]) << "the record's sides, before";
        f.list->SelectItem(i, i ? 2 : 0);
    }
    f.list->RotateLossless(1);
    EXPECT_TRUE(f.boxes.empty());

    for (int i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string path = f.Shown(c.name);
        const std::string diff = Shell("compare -metric AE -fuzz 3% " + testutil::Quote(path) + " " +
                                       testutil::Quote(f.dir / (std::string(c.name) + ".png")) + " null: 2>&1");
        EXPECT_EQ(diff, "0") << "shown as before, turned right";
        EXPECT_EQ(Shell("exiftool -s3 -ImageWidth -ImageHeight " + testutil::Quote(path)), c.stored);
        const CPhotoItem* item = f.list->PhotoItem(i);
        EXPECT_EQ(item->image.pixelCount, 0u) << "a new thumbnail is asked for";
        EXPECT_EQ(std::to_string(item->info.width) + "\n" + std::to_string(item->info.height), c.stored);
        EXPECT_EQ(uint64_t(item->info.fileSize), uint64_t(std::filesystem::file_size(path)));
        platform::ScopedLock hold(db.lock);
        const PhotoRecord* record = db.FindPhotoRecord(U16(path));
        ASSERT_EQ(record != nullptr, c.recorded);
        if (record) {
            EXPECT_EQ(std::to_string(record->Width()) + "\n" + std::to_string(record->Height()), c.stored);
            EXPECT_EQ(uint64_t(record->FileLength()), uint64_t(std::filesystem::file_size(path)));
        }
    }
    EXPECT_EQ(db.RecordCount(), 2u) << "the old records are gone";
}

TEST(AlbumFileCommands, RotateAsExifTurnsLandscapeStoredPhotosOnceWhateverIsSelected)
{
    FolderFixture f;
    albumtest::MakePhoto(f.Shown("six.jpg"), "-Orientation#=6", "64x32");
    albumtest::MakePhoto(f.Shown("eight.jpg"), "-Orientation#=8", "64x32");
    albumtest::MakePhoto(f.Shown("upright.jpg"), "-Orientation#=1", "64x32");
    albumtest::MakePhoto(f.Shown("tall.jpg"), "-Orientation#=6", "32x64");
    // A camera's 720 x 477 with 4:2:2 chroma turns only when its partial blocks are dropped.
    ASSERT_TRUE(testutil::Convert("-size 720x477 plasma:fractal -sampling-factor 2x1", f.Shown("camera.jpg")));
    ASSERT_EQ(Shell("exiftool -q -overwrite_original -Orientation#=6 " + testutil::Quote(f.Shown("camera.jpg")) +
                    " && echo ok"), "ok");
    f.List({{1, "six.jpg"}, {1, "eight.jpg"}, {1, "upright.jpg"}, {1, "tall.jpg"}, {1, "camera.jpg"}});
    SetUiTextSource([](const char16_t* key) -> const char16_t* {
        const std::u16string_view k(key);
        return k == u"llrtrim" ? u"Trim %s?" : k == u"llrtrimPhoto" ? u"%s %dx%d: %s" : k == u"llrtrimLeft" ? u"%d left" : key;
    });
    f.list->RotateByExif();
    SetUiTextSource(nullptr);
    ASSERT_EQ(f.boxes.size(), 1u) << "one question for the photo to trim";
    // Shown as a portrait: its 4:2:2 blocks stand 8 wide and 16 high, and the 5 stored bottom rows
    // the turn drops are its left edge.
    EXPECT_EQ(f.boxes[0].first, u"Trim camera.jpg 8x16: 5 left?");
    struct Case { const char* name; const char* size; };
    const Case cases[] = {{"six.jpg", "32\n64"}, {"eight.jpg", "32\n64"}, {"upright.jpg", "64\n32"}, {"tall.jpg", "32\n64"},
                          {"camera.jpg", "472\n720"}};
    for (const Case& c : cases)
        EXPECT_EQ(Shell("exiftool -s3 -ImageWidth -ImageHeight " + testutil::Quote(f.Shown(c.name))), c.size) << c.name;
    const std::vector<uint8_t> six = testutil::ReadAll(f.Shown("six.jpg"));
    f.list->RotateByExif();
    EXPECT_EQ(testutil::ReadAll(f.Shown("six.jpg")), six) << "a second run turns nothing";
    EXPECT_EQ(f.boxes.size(), 1u);
}

TEST(AlbumFileCommands, DropsTakeImagesOnlyAndRefuseOverLongPaths)
{
    FolderFixture f;
    struct Case { std::vector<platform::String16> dropped; std::vector<platform::String16> taken; };
    const platform::String16 longPath = u"/" + platform::String16(1100, u'x') + u".jpg";
    const Case cases[] = {
        {{u"/else/y.jpg", u"/else/z.txt"}, {u"/else/y.jpg"}},
        {{longPath, u"/else/w.PNG"}, {u"/else/w.PNG"}},
        {{u"/else/notes.txt"}, {}},
    };
    for (const Case& c : cases) {
        f.owner.dropped.clear();
        EXPECT_EQ(f.list->TakeDroppedFiles(c.dropped), 1) << "the album keeps every drop";
        EXPECT_EQ(f.owner.dropped, c.taken);
    }
    // On the search page nothing is placed, and the drop is still the album's.
    f.owner.search = true;
    f.owner.dropped.clear();
    EXPECT_EQ(f.list->TakeDroppedFiles({u"/else/y.jpg"}), 1);
    EXPECT_TRUE(f.owner.dropped.empty());
}

TEST(AlbumFileCommands, DraggingASelectedPhotoOutHandsTheSelectedPhotosToTheDrag)
{
    struct Case {
        const char* name;
        int pressed; // the item pressed on
        int moveBy; // pixels the pointer moves with the button held
        uint32_t answer; // what the drop target did
        bool wantDrag;
        int wantRefreshes;
    };
    const Case cases[] = {
        { "a copy leaves the shown folder as it is", 2, 40, platform::kDropEffectCopy, true, 0 },
        { "a move lists the folder again", 2, 40, platform::kDropEffectMove, true, 1 },
        { "a shake within the click distance is no drag", 2, 3, platform::kDropEffectMove, false, 0 },
        { "a press on a photo not selected is no drag", 4, 40, platform::kDropEffectMove, false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListFixture f;
        f.list->AddPhotoItem(PHOTO_TYPE_FOLDER, u"/p/..");
        f.list->AddPhotoItem(PHOTO_TYPE_FOLDER, u"/p/F");
        f.list->AddPhotoItem(1, u"/p/a.jpg");
        f.list->AddPhotoItem(4, u"/p/b.png");
        f.list->AddPhotoItem(1, u"/p/c.jpg");
        f.list->Layout(true);
        f.Frames();
        for (int i : { 1, 2, 3 })
            f.list->SelectItem(i, 2);
        f.t.Input().SetDragAnswer(c.answer);
        const CPhotoItem* item = f.list->PhotoItem(c.pressed);
        const platform::Point at { item->currentX + 30, item->currentY + 30 };
        f.list->OnLButtonDown(at.x, at.y, platform::kMouseLButton);
        f.list->OnMouseMove(at.x + c.moveBy, at.y, platform::kMouseLButton);
        const std::vector<platform::String16> dragged = f.t.Input().DraggedFiles();
        // Photos only: the selected folder stays behind, as with cut.
        EXPECT_EQ(dragged, c.wantDrag ? (std::vector<platform::String16> { u"/p/a.jpg", u"/p/b.png" })
                                      : std::vector<platform::String16> {});
        EXPECT_EQ(f.owner.refreshes, c.wantRefreshes);
        // The press is over once the drag ran: moving on neither scrolls nor draws a band.
        if (c.wantDrag) {
            EXPECT_EQ(f.list->PressState(), 0);
        }
        f.list->OnLButtonUp(at.x + c.moveBy, at.y, 0);
    }
}

// The badge of a photo shows the type its bytes say once its thumbnail is loaded: a PNG named
// .cr2 first shows the raw badge its name gives, then the PNG badge.
TEST(PhotoList, TheTypeBadgeFollowsTheFilesBytesOnceTheThumbnailIsLoaded)
{
    testutil::TempFolder folder;
    ASSERT_TRUE(testutil::Convert("-size 64x48 gradient:red-blue", "PNG:" + folder / "png-named.cr2"));
    ListFixture f;
    SetThumbnailLoaderLocks(&f.loader.queueLock, nullptr);
    f.loader.tickets = &TheSpriteTicketRegistry();
    f.list->AddPhotoItem(kImageTypeRaw, U16(folder / "png-named.cr2"));
    f.list->Sort();
    f.list->Layout(true);
    f.list->SelectItem(0, 0); // drawn whole, not faded
    CPhotoItem* item = f.list->PhotoItem(0);
    // Whether the list's picture holds the blue of a type's badge.
    auto shows = [&](int type) {
        const ImageBuffer8& image = f.list->Image();
        for (uint32_t i = 0; i < image.pixelCount; ++i) {
            const uint8_t* p = image.data + size_t(i) * 4;
            if (p[0] == 100 + 10 * (type - 1) && p[1] == 60 && p[2] == 30)
                return true;
        }
        return false;
    };
    f.Frames(5);
    ASSERT_EQ(f.loader.QueueLength(), 1u);
    EXPECT_TRUE(shows(kImageTypeRaw));
    EXPECT_FALSE(shows(kImageTypePng));
    // The loader reads the file for its thumbnail; the answer redraws the cell.
    ASSERT_TRUE(f.loader.Start());
    // The loader fills the item's picture under its queue lock.
    auto loaded = [&] {
        platform::ScopedLock hold(f.loader.queueLock);
        return item->image.pixelCount != 0;
    };
    for (int i = 0; i < 500 && !(loaded() && shows(kImageTypePng)); ++i) {
        platform::SleepMs(10);
        f.t.Pump();
        f.Frames(1);
    }
    f.loader.Stop();
    EXPECT_EQ(item->contentType.load(), kImageTypePng);
    EXPECT_TRUE(shows(kImageTypePng));
    EXPECT_FALSE(shows(kImageTypeRaw));
}
