#include "album/HelpLoaderThread.h"
#include "album/AlbumPhotoList.h"
#include "album/tests/AlbumTestUtil.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/AlphaTables.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/ImageType.h"
#include "imaging/tests/DngBuilder.h"
#include "imaging/tests/ForeignPhoto.h"
#include "imaging/tests/LargePictureFiles.h"
#include "platform/PhotoSource.h"
#include "platform/tests/ReadCounter.h"
#include "raster/tests/LibraryDecode.h"

#include <atomic>
#include <sys/resource.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

using namespace albumtest;
using platform::String16;
namespace fs = std::filesystem;

namespace {

// A program folder with the folder picture, and two loaders wired as the program wires them.
struct LoaderFixture {
    TempFolder program, photos;
    TicketSet tickets;
    QueueSink list;
    CHelpLoaderThread thumb, full;
    LoaderFixture()
    {
        BuildAlphaTables(); // as the program does at start-up
        fs::create_directories(program / "skin");
        EXPECT_TRUE(testutil::Convert("-size 200x200 xc:#3060c0", program / "skin/folderthumb.png"));
        for (CHelpLoaderThread* l : { &thumb, &full }) {
            l->tickets = &tickets;
            l->skinFolder = U16(program.path());
        }
        thumb.passOn = &full;
    }
    LoaderRequest Request(uint32_t ticket, ImageBuffer8& target, const std::string& path, ImageInfo* info = nullptr)
    {
        LoaderRequest r;
        r.ticket = ticket;
        r.kind = 1;
        r.targetImage = &target;
        r.requester = &list;
        r.itemInfo = info;
        r.answerParam = ticket;
        r.path = U16(path);
        return r;
    }
};

struct Image {
    ImageBuffer8 buf;
    ~Image() { FreeImageBuffer(buf); }
};

uint32_t PixelAt(const ImageBuffer8& im, int x, int y)
{
    uint32_t v;
    std::memcpy(&v, im.data + (size_t(y) * im.width + x) * 4, 4);
    return v;
}

} // namespace

TEST(HelpLoader, QuickPassDeliversAndAnswers)
{
    LoaderFixture f;
    MakePhoto(f.photos / "a.jpg", "-Make=Zcam -ISO=400", "300x150");
    Image target;
    ImageInfo info;
    const uint32_t t = f.tickets.Issue();
    EXPECT_EQ(f.thumb.ProcessRequest(f.Request(t, target.buf, f.photos / "a.jpg", &info)), 1);
    EXPECT_EQ(target.buf.width, 200);
    EXPECT_EQ(target.buf.height, 100);
    EXPECT_EQ(info.isoSpeedRatings, 400);
    auto answers = f.list.Take();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].msg, MSG_THUMB_LOADED);
    EXPECT_EQ(answers[0].param1, t);
    EXPECT_EQ(answers[0].param2, reinterpret_cast<intptr_t>(&f.thumb));
    EXPECT_EQ(f.full.QueueLength(), 0u); // a small photo needs no second pass
    // Any other kind is ignored.
    LoaderRequest odd = f.Request(t, target.buf, f.photos / "a.jpg");
    odd.kind = 3;
    EXPECT_EQ(f.thumb.ProcessRequest(odd), 0);
}

// The facts the loader fills into an item keep what the grid's tip needs to give the photo's
// size as it is shown: a portrait stored on its side stands. Expected: exiftool's stored size,
// turned for the Orientations that lay a picture on its side.
TEST(HelpLoader, AnItemsFactsGiveItsTipTheSizeAsShown)
{
    LoaderFixture f;
    struct Case { int orientation; int type; };
    const Case cases[] = {{1, kImageTypeJpeg}, {3, kImageTypeJpeg}, {5, kImageTypeJpeg}, {6, kImageTypeJpeg},
                          {8, kImageTypeJpeg}, {6, kImageTypePng}};
    for (const Case& c : cases) {
        const std::string path = (f.photos / ("o" + std::to_string(c.orientation) +
                                              (c.type == kImageTypePng ? ".png" : ".jpg")));
        MakePhoto(path, "-Orientation#=" + std::to_string(c.orientation), "64x32");
        int w = 0, h = 0, o = 0;
        const std::string said = testutil::Output("exiftool -s3 -n -ImageWidth -ImageHeight -Orientation " + testutil::Quote(path));
        ASSERT_EQ(std::sscanf(said.c_str(), "%d %d %d", &w, &h, &o), 3) << said;
        if (o >= 5 && o <= 8)
            std::swap(w, h);
        Image target;
        ImageInfo info;
        ASSERT_EQ(f.thumb.ProcessRequest(f.Request(f.tickets.Issue(), target.buf, path, &info)), 1) << path;
        const std::u16string tip = BuildInfoTipText(u"photo", info, c.type, nullptr);
        SCOPED_TRACE(path + ": " + platform::Utf16ToUtf8(tip));
        EXPECT_NE(tip.find(U16("\r\n" + std::to_string(w) + "x" + std::to_string(h) + " ")), std::u16string::npos);
    }
    f.list.Take();
}

TEST(HelpLoader, FailuresGetTheFallbackAndNoAnswer)
{
    LoaderFixture f;
    testutil::WriteAll(f.photos / "bad.jpg", { 'x', 'y' });
    struct Case { const char* why; bool fallback; int width; uint32_t pixel; };
    const Case cases[] = {
        { "no fallback: a 200 x 200 square", false, 200, 0xFF808080u },
        { "the loader's own copy of the fallback", true, 20, 0xFF0000FFu },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CHelpLoaderThread loader;
        loader.tickets = &f.tickets;
        if (c.fallback) {
            Image fallback;
            ASSERT_TRUE(AllocImage8(fallback.buf, 20, 10));
            for (uint32_t i = 0; i < fallback.buf.pixelCount; ++i)
                std::memcpy(fallback.buf.data + 4 * i, &c.pixel, 4);
            ASSERT_TRUE(loader.SetFallbackImage(fallback.buf));
        } // the list's picture is gone; the loader still has its copy
        Image target;
        EXPECT_EQ(loader.ProcessRequest(f.Request(f.tickets.Issue(), target.buf, f.photos / "bad.jpg")), 0);
        EXPECT_EQ(target.buf.width, c.width);
        EXPECT_EQ(PixelAt(target.buf, 1, 1), c.pixel);
        EXPECT_EQ(f.list.Count(), 0u);
    }
}

// Tiny files claiming huge pictures: each gets the grey square at once, without memory of the
// claimed size, and the photo queued after them still gets its thumbnail.
TEST(HelpLoader, TinyFilesClaimingHugePicturesGetTheSquareAtOnce)
{
    LoaderFixture f;
    auto le16 = [](std::vector<uint8_t>& v, uint32_t x) { v.insert(v.end(), { uint8_t(x), uint8_t(x >> 8) }); };
    auto le32 = [&](std::vector<uint8_t>& v, uint32_t x) { le16(v, x & 0xFFFF); le16(v, x >> 16); };
    // 40 bytes: a 32767 x 32767 GIF screen and image with a few bytes of codes.
    std::vector<uint8_t> gif = { 'G', 'I', 'F', '8', '9', 'a' };
    le16(gif, 32767), le16(gif, 32767);
    gif.insert(gif.end(), { 0, 0, 0, 0x2C, 0, 0, 0, 0 });
    le16(gif, 32767), le16(gif, 32767);
    gif.insert(gif.end(), { 0, 8, 13, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0x3B });
    ASSERT_EQ(gif.size(), 40u);
    // A screen of 30000 x 30000 around a single pixel: the data holds the image, not the screen.
    std::vector<uint8_t> screen = { 'G', 'I', 'F', '8', '9', 'a' };
    le16(screen, 30000), le16(screen, 30000);
    screen.insert(screen.end(), { 0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0, 0x3B });
    // About 200 bytes: a 16000 x 16000 RGB TIFF with one Deflate strip of 64 bytes.
    std::vector<uint8_t> tif = { 'I', 'I', 42, 0 };
    le32(tif, 8);
    le16(tif, 10);
    const uint32_t bitsAt = 8 + 2 + 10 * 12 + 4, dataAt = bitsAt + 6;
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        le16(tif, tag), le16(tif, type), le32(tif, count);
        if (type == 3 && count == 1)
            le16(tif, value), le16(tif, 0);
        else
            le32(tif, value);
    };
    entry(256, 4, 1, 16000);
    entry(257, 4, 1, 16000);
    entry(258, 3, 3, bitsAt);
    entry(259, 3, 1, 8);
    entry(262, 3, 1, 2);
    entry(273, 4, 1, dataAt);
    entry(277, 3, 1, 3);
    entry(278, 4, 1, 16000);
    entry(279, 4, 1, 64);
    entry(284, 3, 1, 1);
    le32(tif, 0);
    le16(tif, 8), le16(tif, 8), le16(tif, 8);
    tif.insert(tif.end(), 64, 0x55);
    testutil::WriteAll(f.photos / "a.gif", gif);
    testutil::WriteAll(f.photos / "b.gif", screen);
    testutil::WriteAll(f.photos / "c.tif", tif);
    MakePhoto(f.photos / "d.jpg", "-Make=Zcam", "300x150");

    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    const long before = use.ru_maxrss;
    for (const char* name : { "a.gif", "b.gif", "c.tif" }) {
        SCOPED_TRACE(name);
        Image target;
        EXPECT_EQ(f.thumb.ProcessRequest(f.Request(f.tickets.Issue(), target.buf, f.photos / name)), 0);
        EXPECT_EQ(target.buf.width, 200);
        EXPECT_EQ(PixelAt(target.buf, 1, 1), 0xFF808080u);
    }
    getrusage(RUSAGE_SELF, &use);
    EXPECT_LT(use.ru_maxrss - before, 100 * 1024) << "kilobytes taken by the refused files";
    Image photo;
    EXPECT_EQ(f.thumb.ProcessRequest(f.Request(f.tickets.Issue(), photo.buf, f.photos / "d.jpg")), 1);
    EXPECT_EQ(photo.buf.width, 200);
}

// Large valid pictures: the loader gives each its thumbnail, the libraries' own whole decode
// fitted, while its process grows by a few megabytes, not by the picture (a 24-megapixel TIFF
// of one 72 MB Deflate strip, a 24-megapixel grey PNG).
TEST(HelpLoader, LargeValidPicturesGetTheirThumbnailsWithinAFewMegabytes)
{
    using namespace largepictures;
    LoaderFixture f;
    const std::string tif = f.photos / "strip.tif", png = f.photos / "grey.png";
    ASSERT_TRUE(WriteTiff(tif, {6000, 4000}));
    ASSERT_TRUE(WritePng(png, 6000, 4000, PNG_COLOR_TYPE_GRAY, 8, false));
    for (const std::string& path : {tif, png}) {
        SCOPED_TRACE(path);
        const Growth grown = GrowthInChild([&] {
            Image target;
            ImageInfo info;
            const int delivered = f.thumb.ProcessRequest(f.Request(f.tickets.Issue(), target.buf, path, &info));
            return delivered == 1 && target.buf.width == 200 && info.width != 0 ? 1L : 0L;
        });
        EXPECT_EQ(grown.result, 1) << "the thumbnail and the photo's facts were delivered";
        EXPECT_LT(grown.megabytes, 40) << "megabytes the loader's process grew";
        std::printf("%s: the loader's process grew %ld MB\n", path.c_str(), grown.megabytes);

        Image target, whole, expected;
        ASSERT_EQ(f.thumb.ProcessRequest(f.Request(f.tickets.Issue(), target.buf, path)), 1);
        const librarydecode::Picture decoded = path == tif ? librarydecode::LibtiffRgba(path) : librarydecode::LibpngWhole(path);
        ASSERT_TRUE(AllocImage8(whole.buf, int(decoded.width), int(decoded.height)));
        std::memcpy(whole.buf.data, decoded.bgra.data(), decoded.bgra.size());
        ASSERT_EQ(FitImage8(whole.buf, expected.buf, 200), 1);
        ASSERT_EQ(target.buf.byteSize, expected.buf.byteSize);
        EXPECT_EQ(std::memcmp(target.buf.data, expected.buf.data, expected.buf.byteSize), 0);
    }
    EXPECT_EQ(f.list.Take().size(), 2u); // the answers of the two in this process
}

TEST(HelpLoader, LargeJpegGetsTwoPassesAndRawOne)
{
    LoaderFixture f;
    const std::string big = f.photos / "big.jpg";
    MakePhoto(big, "", "2000x1200");
    ASSERT_TRUE(testutil::Convert("-size 160x96 gradient:red-blue", f.photos / "thumb.jpg"));
    ASSERT_EQ(testutil::Shell("exiftool -overwrite_original '-ThumbnailImage<=" + f.photos / "thumb.jpg" + "' " +
                              testutil::Quote(big)), 0);
    testutil::DngLayout dng;
    dng.preview = testutil::DngPreview::Jpeg;
    dng.previewWidth = 160;
    dng.previewHeight = 120;
    ASSERT_TRUE(testutil::WriteDng(f.photos / "raw.dng", dng));

    f.thumb.Start();
    f.full.Start();
    Image bigTarget, rawTarget;
    const uint32_t tb = f.tickets.Issue(), tr = f.tickets.Issue();
    ASSERT_TRUE(f.thumb.QueueRequest(f.Request(tb, bigTarget.buf, big)));
    ASSERT_TRUE(f.thumb.QueueRequest(f.Request(tr, rawTarget.buf, f.photos / "raw.dng")));
    ASSERT_TRUE(f.list.WaitFor(3, 20000));
    platform::SleepMs(300); // nothing more arrives
    f.thumb.Stop();
    f.full.Stop();
    auto answers = f.list.Take();
    int bigAnswers = 0, rawAnswers = 0;
    std::vector<intptr_t> bigFrom;
    for (const Message& m : answers) {
        EXPECT_EQ(m.msg, MSG_THUMB_LOADED);
        bigAnswers += m.param1 == tb;
        rawAnswers += m.param1 == tr;
        if (m.param1 == tb)
            bigFrom.push_back(m.param2);
    }
    EXPECT_EQ(bigAnswers, 2);
    EXPECT_EQ(rawAnswers, 1);
    // The quick loader answered first, then the full loader with the decoded picture.
    EXPECT_EQ(bigFrom, (std::vector<intptr_t>{ reinterpret_cast<intptr_t>(&f.thumb), reinterpret_cast<intptr_t>(&f.full) }));
    EXPECT_EQ(bigTarget.buf.width, 200);
    EXPECT_EQ(bigTarget.buf.height, 120);
    // The decoded gradient is white at the top; the embedded preview was red.
    const uint32_t top = PixelAt(bigTarget.buf, 100, 1);
    EXPECT_GT(top & 0xFF, 0xE0u);
    EXPECT_GT((top >> 8) & 0xFF, 0xE0u);
    EXPECT_GT(rawTarget.buf.pixelCount, 0u);
}

TEST(HelpLoader, DeadTicketsAndFilledTargetsAreLeftAlone)
{
    LoaderFixture f;
    MakePhoto(f.photos / "a.jpg");
    Image dead, filled, fresh;
    ASSERT_TRUE(AllocImage8(filled.buf, 7, 7));
    std::memset(filled.buf.data, 0x11, filled.buf.byteSize);
    const uint32_t td = f.tickets.Issue(), tf = f.tickets.Issue(), tn = f.tickets.Issue();
    ASSERT_TRUE(f.thumb.QueueRequest(f.Request(td, dead.buf, f.photos / "a.jpg")));
    ASSERT_TRUE(f.thumb.QueueRequest(f.Request(tf, filled.buf, f.photos / "a.jpg")));
    ASSERT_TRUE(f.thumb.QueueRequest(f.Request(tn, fresh.buf, f.photos / "a.jpg")));
    {
        // The list removes the first item as owners do: under both loaders' locks.
        platform::ScopedLock a(f.thumb.queueLock), b(f.full.queueLock);
        f.tickets.Release(td);
    }
    f.thumb.Start();
    ASSERT_TRUE(f.list.WaitFor(1, 10000));
    platform::SleepMs(300);
    f.thumb.Stop();
    EXPECT_EQ(f.thumb.QueueLength(), 0u);
    auto answers = f.list.Take();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].param1, tn);
    EXPECT_EQ(dead.buf.pixelCount, 0u);
    EXPECT_EQ(filled.buf.width, 7);
    EXPECT_EQ(filled.buf.data[0], 0x11);
    EXPECT_GT(fresh.buf.pixelCount, 0u);
    // Requests that cannot be served are refused at the door.
    LoaderRequest tooLong = f.Request(tn, fresh.buf, std::string(1100, 'p') + ".jpg");
    EXPECT_FALSE(f.thumb.QueueRequest(tooLong));
    LoaderRequest noTarget = f.Request(tn, fresh.buf, f.photos / "a.jpg");
    noTarget.targetImage = nullptr;
    EXPECT_FALSE(f.thumb.QueueRequest(noTarget));
}

TEST(HelpLoader, FolderThumbnails)
{
    LoaderFixture f;
    Image plain;
    ASSERT_TRUE(CodecLoadImage8(plain.buf, U16(f.program / "skin/folderthumb.png").c_str()));
    fs::create_directories(f.photos / "three/sub");
    fs::create_directories(f.photos / "empty");
    for (const char* name : { "1.jpg", "2.png", "3.jpg" })
        MakePhoto(f.photos / (std::string("three/") + name), "", "80x60");
    MakePhoto(f.photos / "three/wide.jpg", "", "600x100"); // refused: more than three times wider
    testutil::WriteAll(f.photos / "three/notes.txt", { 'x' });

    fs::create_directories(f.photos / "four");
    for (const char* name : { "1.jpg", "2.png", "3.jpg", "4.jpg", "5.jpg" })
        MakePhoto(f.photos / (std::string("four/") + name), "", "80x60");

    // Pixels that only one slot covers: slot 0 alone at (190, 70), slot 3 alone at (60, 155) (64 x 48 stamps, 8 rows down).
    struct Case { const char* folder; bool slot0, slot3; };
    const Case cases[] = {
        { "three", true, false }, // three photos fill slots 0 to 2; the panorama fills none
        { "four", true, true },   // a fifth photo has no slot
        { "empty", false, false },
        { "missing", false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        Image out;
        ASSERT_EQ(f.thumb.MakeFolderThumbnail(U16(f.photos / c.folder), out.buf), 1);
        ASSERT_EQ(out.buf.width, 200);
        EXPECT_EQ(PixelAt(out.buf, 190, 70) != PixelAt(plain.buf, 190, 70), c.slot0);
        EXPECT_EQ(PixelAt(out.buf, 60, 155) != PixelAt(plain.buf, 60, 155), c.slot3);
        if (!c.slot0) {
            EXPECT_EQ(std::memcmp(out.buf.data, plain.buf.data, plain.buf.byteSize), 0);
        }
    }
    // Without the folder picture a folder request fails like an unreadable photo.
    CHelpLoaderThread bare;
    bare.skinFolder = U16(f.photos / "nowhere");
    Image none;
    EXPECT_EQ(bare.MakeFolderThumbnail(U16(f.photos / "three"), none.buf), 0);

    // DrawMiniThumbnail's rules as a table.
    struct Mini { int index, w, h, pictureSide, result; };
    const Mini minis[] = {
        { 0, 64, 48, 200, 1 }, { 3, 48, 64, 200, 1 },
        { 0, 65, 20, 200, 0 },      // too wide
        { 0, 63, 20, 200, 0 },      // more than three times wider than high
        { 0, 20, 61, 200, 0 },      // more than three times higher than wide
        { 0, 60, 20, 200, 1 },      // exactly three times: drawn
        { 5, 64, 64, 200, 1 },      // beyond the slots: counts, nothing drawn
        { 0, 90, 10, 197, 1 },      // a picture too small to draw on counts every slot
    };
    for (const Mini& m : minis) {
        SCOPED_TRACE(testing::Message() << m.index << " " << m.w << "x" << m.h << " on " << m.pictureSide);
        Image small, pic;
        ASSERT_TRUE(AllocImage8(small.buf, m.w, m.h));
        std::memset(small.buf.data, 0xFF, small.buf.byteSize);
        ASSERT_TRUE(AllocImage8(pic.buf, m.pictureSide, m.pictureSide));
        std::memset(pic.buf.data, 0, pic.buf.byteSize);
        EXPECT_EQ(CHelpLoaderThread::DrawMiniThumbnail(m.index, small.buf, pic.buf), m.result);
        if (m.result && m.index <= 4 && m.pictureSide >= 198) {
            // Landscape stamps are centred vertically, portrait ones horizontally.
            int left = 130 - 24 * m.index, top = 57 + 16 * m.index;
            if (m.w > m.h)
                top += (64 - m.h) / 2;
            else
                left += (64 - m.w) / 2;
            EXPECT_EQ(PixelAt(pic.buf, left, top) & 0xFFFFFF, 0xFFFFFFu); // the picture keeps its alpha
            EXPECT_EQ(PixelAt(pic.buf, left - 1, top), 0u);
            EXPECT_EQ(PixelAt(pic.buf, left, top - 1), 0u);
        }
    }
}

TEST(HelpLoader, APhotosFactsAreReadWithoutTheQueueLock)
{
    // The render thread takes a loader's lock to draw the list: a file read under it would
    // stall frames on a slow disk.
    LoaderFixture f;
    MakePhoto(f.photos / "a.jpg", "-Make=Zcam -ISO=800", "300x150");
    std::atomic<int> reads{0}, lockedDuringRead{0};
    f.thumb.readPhotoFacts = [&](const String16& path, ImageInfo& info) {
        ++reads;
        // Another thread, as the render thread would, tries the lock meanwhile.
        std::thread other([&] {
            if (f.thumb.queueLock.TryLock())
                f.thumb.queueLock.Unlock();
            else
                ++lockedDuringRead;
        });
        other.join();
        return info.ReadFile(path.c_str());
    };
    Image target;
    ImageInfo info;
    ASSERT_TRUE(f.thumb.Start());
    ASSERT_TRUE(f.thumb.QueueRequest(f.Request(f.tickets.Issue(), target.buf, f.photos / "a.jpg", &info)));
    ASSERT_TRUE(f.list.WaitFor(1, 10000));
    EXPECT_TRUE(f.thumb.Stop(5000));
    EXPECT_EQ(reads.load(), 1);
    EXPECT_EQ(lockedDuringRead.load(), 0);
    EXPECT_EQ(info.isoSpeedRatings, 800) << "the facts still reach the item";
    EXPECT_EQ(target.buf.width, 200);

    // An item that has its facts already is not read again.
    Image again;
    ASSERT_TRUE(f.thumb.Start());
    ASSERT_TRUE(f.thumb.QueueRequest(f.Request(f.tickets.Issue(), again.buf, f.photos / "a.jpg", &info)));
    ASSERT_TRUE(f.list.WaitFor(2, 10000));
    EXPECT_TRUE(f.thumb.Stop(5000));
    EXPECT_EQ(reads.load(), 1);
}

TEST(HelpLoader, AnIdleLoaderSleepsAndStopsAtOnce)
{
    LoaderFixture f;
    MakePhoto(f.photos / "a.jpg");
    ASSERT_TRUE(f.thumb.Start());
    platform::SleepMs(200);
    Image target;
    ASSERT_TRUE(f.thumb.QueueRequest(f.Request(f.tickets.Issue(), target.buf, f.photos / "a.jpg")));
    ASSERT_TRUE(f.list.WaitFor(1, 10000));
    platform::SleepMs(100);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(f.thumb.Stop(500));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_FALSE(f.thumb.IsRunning());
}

// Photos whose colours are stated by an embedded profile (a phone's Display P3 PNG, an editor's
// Adobe RGB export) get thumbnails in their colours, as the editor shows them, not their raw
// numbers; a photo without one keeps its numbers. Lossless files, so the colours are exact.
TEST(HelpLoader, EmbeddedProfilesGiveThumbnailsTheirColours)
{
    LoaderFixture f;
    const std::vector<uint8_t> green = { 0, 200, 0 }, purple = { 120, 40, 200 };
    const struct {
        const char* name;
        testutil::RgbSpace space;
        int tolerance;
    } cases[] = {
        { "p3.png", testutil::RgbSpace::DisplayP3, 2 },
        { "adobe.tif", testutil::RgbSpace::AdobeRgb, 2 },
        { "plain.png", testutil::RgbSpace::Srgb, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> colours = green;
        colours.insert(colours.end(), purple.begin(), purple.end());
        const std::vector<uint8_t> numbers = testutil::SrgbToSpace(colours, c.space);
        std::vector<uint8_t> rgb;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x)
                rgb.insert(rgb.end(), numbers.begin() + (x < 30 ? 0 : 3), numbers.begin() + (x < 30 ? 3 : 6));
        testutil::WriteAll(f.photos / "raw.rgb", rgb);
        std::string args = "-size 60x40 -depth 8 rgb:" + testutil::Quote(f.photos / "raw.rgb");
        if (c.space != testutil::RgbSpace::Srgb) {
            testutil::WriteAll(f.photos / "space.icc", testutil::RgbSpaceProfileBytes(c.space));
            args += " -profile " + testutil::Quote(f.photos / "space.icc");
        }
        ASSERT_TRUE(testutil::Convert(args, f.photos / c.name));
        Image target;
        ASSERT_EQ(f.thumb.ProcessRequest(f.Request(f.tickets.Issue(), target.buf, f.photos / c.name)), 1);
        ASSERT_EQ(target.buf.width, 60);
        for (int side = 0; side < 2; ++side) {
            const uint8_t* p = target.buf.data + (size_t(20) * 60 + (side ? 45 : 15)) * 4;
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(p[2 - k], colours[side * 3 + k], c.tolerance) << "side " << side << " channel " << k;
        }
    }
}

// Each pass over a photo (the quick thumbnail with the photo's facts, then the decoded one)
// opens it once and reads none of its bytes twice: a real 4 MP camera photo with its EXIF
// thumbnail and sRGB profile, a 16-bit PNG and a TIFF with the profile, a camera raw file.
TEST(HelpLoader, EachPassOpensThePhotoOnceForItsThumbnailAndFacts)
{
    LoaderFixture f;
    const fs::path kite = "/usr/share/wallpapers/Kite/contents/images/2560x1600.jpg";
    ASSERT_TRUE(fs::exists(kite)) << "scripts/setup.sh test installs plasma-workspace-wallpapers";
    const std::string small = (fs::path(ZENDRA_SOURCE_DIR) / "imaging/tests/data/photos/Kite.jpg").string();
    const std::string camera = f.photos / "camera.jpg", png = f.photos / "sixteen.png", tif = f.photos / "deep.tif",
                      dng = f.photos / "raw.dng";
    fs::copy_file(kite, camera);
    ASSERT_TRUE(testutil::Convert(testutil::Quote(small) + " -resize 640x400! -depth 16 -define png:preserve-iCCP=true", png));
    ASSERT_TRUE(testutil::Convert(testutil::Quote(small) + " -resize 640x400! -depth 16 -compress LZW", tif));
    testutil::DngLayout layout;
    layout.width = 512;
    layout.height = 384;
    layout.preview = testutil::DngPreview::Jpeg;
    layout.previewWidth = 320;
    layout.previewHeight = 240;
    ASSERT_TRUE(testutil::WriteDng(dng, layout));
    for (const std::string& file : {camera, png, tif, dng}) {
        SCOPED_TRACE(file);
        Image target;
        ImageInfo info;
        const uint32_t ticket = f.tickets.Issue();
        for (const int kind : {1, 2}) {
            LoaderRequest request = f.Request(ticket, target.buf, file, &info);
            request.kind = kind;
            int delivered = 0;
            const testutil::Counted c = testutil::CountReads(file, [&] { delivered = f.thumb.ProcessRequest(request); });
            EXPECT_EQ(delivered, 1) << kind;
            EXPECT_EQ(c.opens, 1) << kind;
            EXPECT_LE(c.bytes, fs::file_size(file) + testutil::kCountSlackBytes) << kind;
            EXPECT_EQ(std::max(target.buf.width, target.buf.height), 200) << kind;
        }
        EXPECT_GT(info.width, 0) << "the facts came from the same open";
    }
}

// The thumbnail's open says what the file is: the item learns its type from the bytes the loader
// read anyway (a JPEG's signature is enough when only its head was read), so a PNG named .cr2 is
// a PNG, while a camera raw file and a photo named by its kind keep their type.
TEST(HelpLoader, TheThumbnailTellsTheTypeTheFilesBytesSay)
{
    LoaderFixture f;
    const std::string kite = std::string(ZENDRA_SOURCE_DIR) + "/imaging/tests/data/photos/Kite.jpg";
    // ImageMagick writes the kind its prefix names, whatever the name.
    ASSERT_TRUE(testutil::Convert(testutil::Quote(kite), "PNG:" + f.photos / "png-named.cr2"));
    fs::copy_file(kite, f.photos / "jpeg-named.png");
    ASSERT_TRUE(testutil::Convert(testutil::Quote(kite) + " -resize 1600x1000! -quality 95", "JPEG:" + f.photos / "large-jpeg-named.tif"));
    ASSERT_GT(fs::file_size(f.photos / "large-jpeg-named.tif"), uint64_t(platform::kPhotoHeadBytes));
    ASSERT_TRUE(testutil::Convert(testutil::Quote(kite), "GIF:" + f.photos / "gif-named.bmp"));
    fs::copy_file(kite, f.photos / "kite.jpg");
    testutil::DngLayout dng;
    dng.preview = testutil::DngPreview::Jpeg;
    ASSERT_TRUE(testutil::WriteDng(f.photos / "raw.dng", dng));
    struct Case { const char* file; int type; };
    const Case cases[] = {
        {"png-named.cr2", kImageTypePng},
        {"jpeg-named.png", kImageTypeJpeg},
        {"large-jpeg-named.tif", kImageTypeJpeg},
        {"gif-named.bmp", kImageTypeGif},
        {"kite.jpg", kImageTypeJpeg},
        {"raw.dng", kImageTypeRaw},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Image target;
        std::atomic<int32_t> type{0};
        LoaderRequest request = f.Request(f.tickets.Issue(), target.buf, f.photos / c.file);
        request.itemType = &type;
        EXPECT_EQ(f.thumb.ProcessRequest(request), 1);
        EXPECT_EQ(type.load(), c.type);
    }
    // A file with no thumbnail says nothing.
    testutil::WriteAll(f.photos / "bad.jpg", {'x', 'y'});
    Image target;
    std::atomic<int32_t> type{0};
    LoaderRequest request = f.Request(f.tickets.Issue(), target.buf, f.photos / "bad.jpg");
    request.itemType = &type;
    EXPECT_EQ(f.thumb.ProcessRequest(request), 0);
    EXPECT_EQ(type.load(), 0);
}
