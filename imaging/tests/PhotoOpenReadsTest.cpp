// A photo opened as a document is opened once and its bytes read once, as the kernel counts
// them: inotify sees every open of the file whoever makes it (libjpeg's, exiv2's, ours), and
// /proc/self/io counts every byte this process read. Real camera photos, one of them turned by
// its EXIF orientation (its picture is turned after the decode), one with its sRGB profile.
#include "imaging/Document.h"
#include "imaging/DocumentOpen.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/PhotoHeader.h"
#include "imaging/ImageCodec/RawDecoder.h"
#include "imaging/tests/DngBuilder.h"
#include "platform/ImageMetadata.h"
#include "platform/PhotoSource.h"
#include "platform/tests/ImageFileTestUtil.h"
#include "platform/tests/ReadCounter.h"

#include <gtest/gtest.h>

#include <lcms2.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testutil::Counted;

template <typename F> Counted Count(const fs::path& file, F&& run)
{
    return testutil::CountReads(file, std::forward<F>(run));
}

// The editor's reads of one open through a source read with the given limit: the size, the
// information and the document; opens and bytes counted.
Counted OpenCounted(const fs::path& file, uint64_t limit, int& width, int& height, ImageInfo& info, CZDDoc& doc)
{
    const std::u16string path = file.u16string();
    return Count(file, [&] {
        platform::PhotoSource source;
        ASSERT_TRUE(source.Open(file.string(), limit));
        ASSERT_TRUE(ReadImageFileSize(source, width, height));
        ASSERT_TRUE(info.ReadSource(path.c_str(), source, true));
        ASSERT_TRUE(OpenImageFrom(doc, path, source));
    });
}

class PhotoOpenReads : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("zd-openreads-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        const fs::path photos = fs::path(ZENDRA_SOURCE_DIR) / "imaging/tests/data/photos";
        for (const char* name : {"ColorfulCups", "Kite", "OneStandsOut", "Path"}) {
            files.push_back(folder / (std::string(name) + ".jpg"));
            fs::copy_file(photos / (std::string(name) + ".jpg"), files.back());
        }
        // The same camera photo standing on its side by its EXIF orientation.
        files.push_back(folder / "turned.jpg");
        fs::copy_file(photos / "BytheWater.jpg", files.back());
        ASSERT_EQ(testutil::Shell("exiftool -q -q -overwrite_original -n -Orientation=6 " + testutil::Quote(files.back().string())), 0);
        // What a first open in a process reads once (time zone, tables) is not counted.
        CZDDoc warm;
        ASSERT_TRUE(warm.OpenImage((photos / "FallenLeaf.jpg").u16string()));
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
    std::vector<fs::path> files;
};

} // namespace

TEST_F(PhotoOpenReads, ADocumentOpenOpensThePhotoOnceAndReadsItOnce)
{
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        CZDDoc doc;
        const Counted c = Count(file, [&] { ASSERT_TRUE(doc.OpenImage(file.u16string())); });
        EXPECT_EQ(c.opens, 1);
        EXPECT_GE(c.bytes, fs::file_size(file));
        // A few hundred bytes of /proc besides the photo.
        EXPECT_LE(c.bytes, fs::file_size(file) + 2048);
        EXPECT_GT(doc.width, 0);
    }
    const int orientation = std::stoi(testutil::ExifTool("-Orientation", files.back().string()));
    EXPECT_EQ(orientation, 6);
}

// As the editor's open goes: one header read for the size for the large-photo question, the
// metadata kept for a save and the decode; the picture at screen size (a quarter of the sides,
// on its side for the turned photo), then the document, all from the one opened source.
TEST_F(PhotoOpenReads, TheEditorsOpenReadsThePhotoOnceForItsPreviewMetadataAndDocument)
{
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        CZDDoc doc;
        ImageInfo info;
        ImageBuffer8 preview{};
        int width = 0, height = 0;
        const std::u16string path = file.u16string();
        const Counted c = Count(file, [&] {
            platform::PhotoSource source;
            ASSERT_TRUE(OpenPhotoSource(path, source));
            // One header for the size, the page's metadata and the decode.
            PhotoHeader header;
            header.Read(source, path.c_str());
            ASSERT_TRUE(header.Sized());
            width = header.width;
            height = header.height;
            info.CopyAll(header.info);
            ASSERT_TRUE(LoadJpegPreview8(source, width / 4, height / 4, preview));
            ASSERT_TRUE(OpenImageFrom(doc, path, source, &header));
        });
        EXPECT_EQ(c.opens, 1);
        EXPECT_LE(c.bytes, fs::file_size(file) + 2048);
        // Each reader's answer is the one it gives reading the file by name.
        int byNameWidth = 0, byNameHeight = 0;
        ASSERT_TRUE(ReadImageFileSize(path.c_str(), byNameWidth, byNameHeight));
        EXPECT_EQ(width, byNameWidth);
        EXPECT_EQ(height, byNameHeight);
        ImageInfo byName;
        ASSERT_TRUE(byName.ReadFile(path.c_str(), true));
        ASSERT_EQ(info.properties.size(), byName.properties.size());
        for (size_t i = 0; i < byName.properties.size(); ++i) {
            const ExifProperty& a = *info.properties[i];
            const ExifProperty& b = *byName.properties[i];
            EXPECT_EQ(a.id, b.id);
            EXPECT_EQ(std::vector<uint8_t>(a.Value(), a.Value() + a.length), std::vector<uint8_t>(b.Value(), b.Value() + b.length))
                << std::hex << a.id;
        }
        ImageBuffer8 byNamePreview{};
        ASSERT_TRUE(LoadJpegPreview8(path.c_str(), width / 4, height / 4, byNamePreview));
        ASSERT_EQ(preview.width, byNamePreview.width);
        ASSERT_EQ(preview.height, byNamePreview.height);
        EXPECT_EQ(0, std::memcmp(preview.data, byNamePreview.data, size_t(preview.width) * preview.height * 4));
        CZDDoc byNameDoc;
        ASSERT_TRUE(byNameDoc.OpenImage(path));
        ASSERT_EQ(doc.width, byNameDoc.width);
        ASSERT_EQ(doc.height, byNameDoc.height);
        const ImageBuffer16& a = doc.GetLayer(0)->pixels;
        const ImageBuffer16& b = byNameDoc.GetLayer(0)->pixels;
        EXPECT_EQ(0, std::memcmp(a.data, b.data, size_t(a.width) * a.height * 8));
        FreeImageBuffer(preview);
        FreeImageBuffer(byNamePreview);
    }
}

// PNG, TIFF, GIF and BMP files made of a real camera photo with its sRGB profile (16-bit ones go
// through the profile at their own depth): the editor's reads take the one opened source, whether
// it holds the file whole or reads it a piece at a time from its open file, and each answers as
// the read by name does.
TEST_F(PhotoOpenReads, TheOtherKindsAreOpenedOnceForTheEditorsReads)
{
    const fs::path photos = fs::path(ZENDRA_SOURCE_DIR) / "imaging/tests/data/photos";
    const struct {
        const char* name;
        const char* options;
    } cases[] = {
        // ImageMagick writes an sRGB profile as an sRGB chunk unless told to keep it.
        {"sixteen.png", "-depth 16 -define png:preserve-iCCP=true"},
        {"eight.png", "-define png:preserve-iCCP=true"},
        {"sixteen.tif", "-depth 16 -compress LZW"},
        {"plain.tif", "-compress None"},
        {"photo.gif", ""},
        {"photo.bmp", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / c.name;
        ASSERT_TRUE(testutil::Convert(testutil::Quote((photos / "Kite.jpg").string()) + " -resize 640x400! " + c.options, file.string()));
        const std::u16string path = file.u16string();
        // What each reader says reading the file by name.
        int byNameWidth = 0, byNameHeight = 0;
        ASSERT_TRUE(ReadImageFileSize(path.c_str(), byNameWidth, byNameHeight));
        ImageInfo byName;
        ASSERT_TRUE(byName.ReadFile(path.c_str(), true));
        std::vector<uint8_t> pixels;
        for (const uint64_t limit : {platform::kWholeReadBytes, uint64_t(0)}) {
            SCOPED_TRACE(limit);
            CZDDoc doc;
            ImageInfo info;
            int width = 0, height = 0;
            const Counted counted = OpenCounted(file, limit, width, height, info, doc);
            EXPECT_EQ(counted.opens, 1);
            EXPECT_LE(counted.bytes, fs::file_size(file) + 2048);
            EXPECT_EQ(width, byNameWidth);
            EXPECT_EQ(height, byNameHeight);
            EXPECT_EQ(doc.width, 640);
            EXPECT_EQ(doc.height, 400);
            ASSERT_EQ(info.properties.size(), byName.properties.size());
            for (size_t i = 0; i < byName.properties.size(); ++i) {
                const ExifProperty& a = *info.properties[i];
                const ExifProperty& b = *byName.properties[i];
                EXPECT_EQ(a.id, b.id);
                EXPECT_EQ(std::vector<uint8_t>(a.Value(), a.Value() + a.length), std::vector<uint8_t>(b.Value(), b.Value() + b.length))
                    << std::hex << a.id;
            }
            // The same picture however the source read the file.
            const ImageBuffer16& layer = doc.GetLayer(0)->pixels;
            const uint8_t* data = reinterpret_cast<const uint8_t*>(layer.data);
            const std::vector<uint8_t> got(data, data + size_t(layer.width) * layer.height * 8);
            if (pixels.empty())
                pixels = got;
            else
                EXPECT_TRUE(got == pixels);
        }
        // The profile came along where the kind holds one.
        if (file.extension() == ".png" || file.extension() == ".tif") {
            EXPECT_NE(byName.FindProperty(platform::kPropertyIccProfile), nullptr);
        }
    }
}

// A camera raw file (a DNG LibRaw decodes, standing on its side by its orientation): LibRaw reads
// the size, the shooting data and the picture from the one opened source, held whole or read
// from its open file, and gives what it gives reading the file by name.
TEST_F(PhotoOpenReads, ACameraRawFileIsOpenedOnceForTheEditorsReads)
{
    const fs::path file = folder / "camera.dng";
    testutil::DngLayout dng;
    dng.width = 512;
    dng.height = 384;
    dng.orientation = 6;
    ASSERT_TRUE(testutil::WriteDng(file.string(), dng));
    ASSERT_GT(fs::file_size(file), platform::kPhotoHeadBytes + platform::kPhotoTailBytes);
    const std::u16string path = file.u16string();
    int byNameWidth = 0, byNameHeight = 0;
    ImageInfo byName;
    ImageBuffer16 byNamePixels{};
    {
        std::lock_guard guard(RawDecoderLock);
        ASSERT_TRUE(ReadRawSize(file.c_str(), byNameWidth, byNameHeight));
        ASSERT_TRUE(DecodeRaw16(file.c_str(), byNamePixels));
    }
    ASSERT_TRUE(byName.ReadFile(path.c_str()));
    EXPECT_EQ(byNameWidth, 384); // turned upright
    EXPECT_EQ(byNameHeight, 512);
    for (const uint64_t limit : {platform::kWholeReadBytes, uint64_t(0)}) {
        SCOPED_TRACE(limit);
        CZDDoc doc;
        ImageInfo info;
        int width = 0, height = 0;
        const Counted counted = OpenCounted(file, limit, width, height, info, doc);
        EXPECT_EQ(counted.opens, 1);
        EXPECT_LE(counted.bytes, fs::file_size(file) + 2048);
        EXPECT_EQ(width, byNameWidth);
        EXPECT_EQ(height, byNameHeight);
        EXPECT_EQ(info.width, byName.width);
        EXPECT_EQ(info.height, byName.height);
        ASSERT_NE(info.make, nullptr);
        ASSERT_NE(byName.make, nullptr);
        EXPECT_EQ(std::u16string(info.make), std::u16string(byName.make));
        ASSERT_EQ(doc.width, byNamePixels.width);
        ASSERT_EQ(doc.height, byNamePixels.height);
        const ImageBuffer16& layer = doc.GetLayer(0)->pixels;
        EXPECT_EQ(0, std::memcmp(layer.data, byNamePixels.data, size_t(layer.width) * layer.height * 8));
    }
    FreeImageBuffer(byNamePixels);
}

namespace {

// Display P3 as phones embed it: P3 primaries, D65 white, the sRGB curve (lcms2 writes it).
std::vector<uint8_t> DisplayP3Profile()
{
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE p3 = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    const double curve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* trc = cmsBuildParametricToneCurve(nullptr, 4, curve);
    cmsToneCurve* curves[3] = {trc, trc, trc};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &p3, curves);
    cmsFreeToneCurve(trc);
    std::vector<uint8_t> bytes;
    cmsUInt32Number size = 0;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size) {
        bytes.resize(size);
        cmsSaveProfileToMem(profile, bytes.data(), &size);
    }
    if (profile)
        cmsCloseProfile(profile);
    return bytes;
}

} // namespace

// The album's reads of a photo: its quick thumbnail (from the EXIF thumbnail where the photo
// has one), its full thumbnail and its large preview each open the photo once and read none of
// its bytes twice. Real camera photos of 4 MP with their EXIF thumbnail, one with its sRGB
// profile, one retagged Display P3 and turned by EXIF as phones write them; a 16-bit PNG and a
// TIFF with the profile, other kinds decoded whole, a camera raw file with a JPEG preview.
TEST_F(PhotoOpenReads, TheAlbumsThumbnailsAndPreviewOpenThePhotoOnce)
{
    const fs::path kite = "/usr/share/wallpapers/Kite/contents/images/2560x1600.jpg";
    ASSERT_TRUE(fs::exists(kite)) << "scripts/setup.sh test installs plasma-workspace-wallpapers";
    const fs::path photos = fs::path(ZENDRA_SOURCE_DIR) / "imaging/tests/data/photos";
    const fs::path srgb = folder / "camera.jpg", p3 = folder / "phone.jpg", icc = folder / "p3.icc";
    fs::copy_file(kite, srgb);
    fs::copy_file(kite, p3);
    testutil::WriteAll(icc.string(), DisplayP3Profile());
    ASSERT_EQ(testutil::Shell("exiftool -q -q -overwrite_original -n -Orientation=6 '-ICC_Profile<=" + icc.string() + "' " +
                              testutil::Quote(p3.string())),
              0);
    std::vector<fs::path> files = {srgb, p3};
    const struct {
        const char* name;
        const char* options;
    } made[] = {
        {"sixteen.png", "-depth 16 -define png:preserve-iCCP=true"},
        {"sixteen.tif", "-depth 16 -compress LZW"},
        {"plain.tif", "-compress None"},
        {"photo.gif", ""},
        {"photo.bmp", ""},
    };
    for (const auto& m : made) {
        files.push_back(folder / m.name);
        ASSERT_TRUE(testutil::Convert(testutil::Quote((photos / "Kite.jpg").string()) + " -resize 640x400! " + m.options,
                                      files.back().string()));
    }
    files.push_back(folder / "camera.dng");
    testutil::DngLayout dng;
    dng.width = 512;
    dng.height = 384;
    dng.preview = testutil::DngPreview::Jpeg;
    dng.previewWidth = 320;
    dng.previewHeight = 240;
    ASSERT_TRUE(testutil::WriteDng(files.back().string(), dng));
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        // Above what a source keeps of a file it streams.
        ASSERT_GT(fs::file_size(file), platform::kPhotoHeadBytes + platform::kPhotoTailBytes);
        const std::u16string path = file.u16string();
        for (const bool fast : {true, false}) {
            SCOPED_TRACE(fast ? "scaled decode" : "EXIF thumbnail where there is one");
            ImageBuffer8 thumbnail{};
            int made = 0;
            const Counted c = Count(file, [&] { made = LoadThumbnail(path.c_str(), 200, thumbnail, fast); });
            EXPECT_GE(made, 1);
            EXPECT_EQ(std::max(thumbnail.width, thumbnail.height), 200);
            EXPECT_EQ(c.opens, 1);
            EXPECT_LE(c.bytes, fs::file_size(file) + testutil::kCountSlackBytes);
            FreeImageBuffer(thumbnail);
        }
        ImageBuffer8 shown{};
        int ok = 0;
        const Counted c = Count(file, [&] { ok = LoadImage8Shown(path.c_str(), shown); });
        EXPECT_EQ(ok, 1);
        EXPECT_GT(shown.width, 0);
        EXPECT_EQ(c.opens, 1);
        EXPECT_LE(c.bytes, fs::file_size(file) + testutil::kCountSlackBytes);
        FreeImageBuffer(shown);
    }
    // The phone photo stands on its side and carries its profile.
    EXPECT_EQ(testutil::ExifTool("-n -Orientation", p3.string()), "6");
    EXPECT_FALSE(testutil::ExifTool("-ICC_Profile:ProfileVersion", p3.string()).empty());
}
