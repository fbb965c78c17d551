// Every view of a photo reads its numbers by one rule: the editor's document, the album's large
// preview and its thumbnails (made of the EXIF thumbnail or of the picture itself). A camera photo
// whose EXIF says Adobe RGB (ColorSpace 2, or uncalibrated with the camera's Make) and that no
// embedded profile contradicts shows lcms2's Adobe RGB (1998) colours of its numbers in all of
// them, to a level; a photo whose embedded profile or EXIF says otherwise shows what that says,
// the same in every view. Real camera photos, re-tagged with exiftool where they are not tagged
// so already.
#include "imaging/ColourProfile.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/tests/ForeignPhoto.h"
#include "imaging/tests/LibjpegReference.h"
#include "imaging/tests/Samples16Reference.h"
#include "platform/Text.h"
#include "platform/tests/ImageFileTestUtil.h"

#include <gtest/gtest.h>

#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

const std::string kMate = "/usr/share/backgrounds/mate/";
const std::string kWallpapers = "/usr/share/wallpapers/";
const char kMissing[] = " is missing: scripts/setup.sh test installs mate-backgrounds and plasma-workspace-wallpapers";

std::u16string U16(const std::string& s)
{
    return platform::Utf8ToUtf16(s);
}

RgbPicture Rgb(const ImageBuffer8& image)
{
    RgbPicture out;
    out.w = image.width;
    out.h = image.height;
    // Through plain pointers: the tests build at -O0, where an insert a pixel took more time than
    // all the views being checked.
    out.rgb.resize(size_t(image.pixelCount) * 3);
    uint8_t* to = out.rgb.data();
    const uint8_t* from = image.data;
    for (size_t i = 0; i < image.pixelCount; ++i, from += 4, to += 3) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
    }
    return out;
}

// The document as the canvas shows it at 100 %.
RgbPicture DocumentShown(const std::string& path)
{
    CZDDoc doc;
    ImageBuffer8 shown;
    RgbPicture out;
    if (doc.OpenImage(U16(path)) == 1 && doc.LayerCount() == 1 && ConvertImage16To8(doc.layers[0]->pixels, shown))
        out = Rgb(shown);
    FreeImageBuffer(shown);
    return out;
}

RgbPicture PreviewShown(const std::string& path)
{
    ImageBuffer8 picture;
    RgbPicture out;
    if (LoadImage8Shown(U16(path).c_str(), picture))
        out = Rgb(picture);
    FreeImageBuffer(picture);
    return out;
}

// The album's thumbnail: the quick pass (of a large JPEG, made of its EXIF thumbnail: result
// 2) or the full pass (of the picture itself).
RgbPicture Thumbnail(const std::string& path, bool full, int* result = nullptr)
{
    ImageBuffer8 thumb;
    RgbPicture out;
    const int made = LoadThumbnail(U16(path).c_str(), 200, thumb, full);
    if (made)
        out = Rgb(thumb);
    if (result)
        *result = made;
    FreeImageBuffer(thumb);
    return out;
}

// The colours the editor shows of a picture's numbers read as the photo's: the working picture's
// conversion (through its profile, or by the EXIF rule) and the canvas's.
RgbPicture EditorColours(const RgbPicture& numbers, const std::string& photo)
{
    ImageInfo info;
    RgbPicture out;
    ImageBuffer8 picture, shown;
    ImageBuffer16 working;
    if (info.ReadFile(U16(photo).c_str()) != 1 || !AllocImage8(picture, numbers.w, numbers.h))
        return out;
    for (size_t i = 0; i < picture.pixelCount; ++i) {
        const uint8_t* p = numbers.rgb.data() + i * 3;
        picture.data[i * 4] = p[2], picture.data[i * 4 + 1] = p[1], picture.data[i * 4 + 2] = p[0], picture.data[i * 4 + 3] = 255;
    }
    const std::unique_ptr<ProfileToWorking> profile = ProfileToWorking::ForPhoto(info);
    if ((profile ? ConvertProfiledImage8To16(picture, working, *profile) : ConvertImage8To16(working, picture, PhotoNumbersMode(info))) &&
        ConvertImage16To8(working, shown))
        out = Rgb(shown);
    FreeImageBuffer(picture);
    FreeImageBuffer(working);
    FreeImageBuffer(shown);
    return out;
}

// What lcms2 makes of the numbers in sRGB (8 bits, its pipeline as it stands); `from` is closed.
RgbPicture InSrgb(const RgbPicture& numbers, cmsHPROFILE from)
{
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = from && to ? cmsCreateTransform(from, TYPE_RGB_8, to, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                                      cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE)
                                 : nullptr;
    RgbPicture out = numbers;
    if (t)
        cmsDoTransform(t, numbers.rgb.data(), out.rgb.data(), cmsUInt32Number(numbers.rgb.size() / 3));
    else
        out.rgb.clear();
    if (t)
        cmsDeleteTransform(t);
    if (from)
        cmsCloseProfile(from);
    if (to)
        cmsCloseProfile(to);
    return out;
}

struct Gap {
    int max = 999;
    double mean = 0;
};

Gap Compare(const RgbPicture& a, const RgbPicture& b)
{
    Gap g;
    if (a.w != b.w || a.h != b.h || a.rgb.size() != b.rgb.size() || a.rgb.empty())
        return g;
    int max = 0;
    uint64_t sum = 0;
    const uint8_t *pa = a.rgb.data(), *pb = b.rgb.data();
    const size_t n = a.rgb.size();
    for (size_t i = 0; i < n; ++i) {
        const int d = pa[i] > pb[i] ? pa[i] - pb[i] : pb[i] - pa[i];
        if (d > max)
            max = d;
        sum += unsigned(d);
    }
    g.max = max;
    g.mean = double(sum) / double(n);
    return g;
}

std::string Row(const Gap& g)
{
    char s[40];
    std::snprintf(s, sizeof s, "%3d %6.3f", g.max, g.mean);
    return s;
}

// A copy of a real photo with exiftool's edits (none: the file as it is).
bool MadeFrom(const std::string& original, const std::string& edits, const std::string& out)
{
    if (!fs::exists(original))
        return false;
    if (edits.empty())
        return fs::copy_file(original, out);
    return Shell("exiftool -q -q -m " + edits + " -o " + Quote(out) + " " + Quote(original)) == 0 && fs::exists(out);
}

// Every view of `photo` against what lcms2 makes of its numbers through `space` (null: the
// numbers are sRGB's), and against each other. The thumbnails' numbers are those of `twin`, the
// same photo tagged sRGB. Prints one line of figures.
void ExpectViewsShow(const std::string& label, const std::string& photo, const std::string& twin,
                     cmsHPROFILE (*space)(), bool shortcut)
{
    auto through = [&](const RgbPicture& numbers) { return space ? InSrgb(numbers, space()) : numbers; };
    RgbPicture numbers;
    ASSERT_TRUE(ReadLibjpegFile(photo, numbers)) << photo;
    const RgbPicture want = through(numbers);
    ASSERT_FALSE(want.rgb.empty());
    const RgbPicture document = DocumentShown(photo), preview = PreviewShown(photo);
    int quickResult = 0;
    const RgbPicture quick = Thumbnail(photo, false, &quickResult), full = Thumbnail(photo, true);
    const RgbPicture numbersFull = Thumbnail(twin, true);
    const RgbPicture wantQuick = through(Thumbnail(twin, false)), wantFull = through(numbersFull);
    if (shortcut) {
        EXPECT_EQ(quickResult, 2) << label << ": the quick thumbnail is not the EXIF thumbnail's";
    }
    const Gap gDocument = Compare(document, want), gPreview = Compare(preview, want);
    const Gap gQuick = Compare(quick, wantQuick), gFull = Compare(full, wantFull);
    // The document and the preview pixel by pixel; the thumbnail against the editor's colours of
    // its numbers.
    const Gap gDocPreview = Compare(document, preview), gThumbDoc = Compare(full, EditorColours(numbersFull, photo));
    std::printf("%-54s document %s | preview %s | EXIF thumb %s | thumb %s | doc-preview %s | thumb-doc %s\n",
                label.c_str(), Row(gDocument).c_str(), Row(gPreview).c_str(), shortcut ? Row(gQuick).c_str() : "  -      -",
                Row(gFull).c_str(), Row(gDocPreview).c_str(), Row(gThumbDoc).c_str());
    EXPECT_LE(gDocument.max, 1) << label << ": the editor's document";
    EXPECT_LE(gPreview.max, 1) << label << ": the album's large preview";
    EXPECT_LE(gQuick.max, 1) << label << ": the quick thumbnail";
    EXPECT_LE(gFull.max, 1) << label << ": the thumbnail";
    EXPECT_LE(gDocPreview.max, 1) << label << ": the document and the preview";
    EXPECT_LE(gThumbDoc.max, 1) << label << ": the thumbnail and the editor's colours";
}

cmsHPROFILE AdobeRgb()
{
    return OpenRgbSpaceProfile(RgbSpace::AdobeRgb);
}

cmsHPROFILE DisplayP3()
{
    return OpenRgbSpaceProfile(RgbSpace::DisplayP3);
}

class PhotoColourViews : public ::testing::Test {
protected:
    void SetUp() override { BuildGammaTables(); }
    TempFolder folder;
};

} // namespace

TEST_F(PhotoColourViews, ACameraPhotoInAdobeRgbShowsLcms2sColoursInEveryView)
{
    struct Case {
        const char* label;
        std::string original;
        const char* edits;
        bool shortcut; // large enough for the quick thumbnail to be its EXIF thumbnail
    };
    const Case cases[] = {
        {"Olympus E-M1, uncalibrated as published", kWallpapers + "DarkestHour/contents/images/1920x1080.jpg", "", true},
        {"Olympus E-M1 (a second), uncalibrated as published", kWallpapers + "ColdRipple/contents/images/1920x1080.jpg", "", true},
        {"Nokia N9, uncalibrated as published", kWallpapers + "BytheWater/contents/images/1920x1080.jpg", "", false},
        {"Canon EOS 400D made uncalibrated", kMate + "nature/Storm.jpg", "-ColorSpace#=65535", true},
        {"Konica Minolta DiMAGE Z5 made uncalibrated", kMate + "nature/Wood.jpg", "-ColorSpace#=65535", true},
        {"Sony DSC-RX100M4 made uncalibrated", kMate + "abstract/Elephants_3840x2160.jpg", "-ColorSpace#=65535", true},
        {"Canon EOS Digital Rebel made ColorSpace 2", kMate + "nature/Dune.jpg", "-ColorSpace#=2", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string photo = folder / ("adobe" + std::to_string(n) + ".jpg");
        const std::string twin = folder / ("srgb" + std::to_string(n++) + ".jpg");
        ASSERT_TRUE(MadeFrom(c.original, c.edits, photo)) << c.original << kMissing;
        ASSERT_TRUE(MadeFrom(c.original, "-ColorSpace#=1", twin));
        ASSERT_NE(ExifTool("-Make", photo), "") << "the Adobe RGB rule needs the camera's Make";
        ExpectViewsShow(c.label, photo, twin, AdobeRgb, c.shortcut);
    }
}

TEST_F(PhotoColourViews, AProfileOrAnSrgbTagDecidesAlikeInEveryView)
{
    // A photo of 1920 x 1280 (its quick thumbnail is its EXIF thumbnail) with the numbers as
    // shot, tagged every way its views might read differently.
    const std::string original = kMate + "nature/Storm.jpg";
    ASSERT_TRUE(fs::exists(original)) << original << kMissing;
    WriteAll(folder / "p3.icc", RgbSpaceProfileBytes(RgbSpace::DisplayP3));
    WriteAll(folder / "adobe.icc", RgbSpaceProfileBytes(RgbSpace::AdobeRgb));
    WriteAll(folder / "srgb.icc", RgbSpaceProfileBytes(RgbSpace::Srgb));
    const std::string p3 = "'-ICC_Profile<=" + folder / "p3.icc" + "'";
    const std::string adobe = "'-ICC_Profile<=" + folder / "adobe.icc" + "'";
    const std::string srgb = "'-ICC_Profile<=" + folder / "srgb.icc" + "'";
    struct Case {
        const char* label;
        std::string edits;
        cmsHPROFILE (*space)();
        std::string original = {}; // the Canon photo above unless named
    };
    // As the Sony NEX-3N photo was published: uncalibrated, with the camera's Make, and an sRGB
    // profile (lcms2's version 2).
    const std::string cups = std::string(ZENDRA_SOURCE_DIR) + "/imaging/tests/data/photos/ColorfulCups.jpg";
    const Case cases[] = {
        {"Sony NEX-3N, sRGB profile, uncalibrated as published", "", nullptr, cups},
        {"Display P3 profile", p3, DisplayP3},
        {"Display P3 profile, uncalibrated", p3 + " -ColorSpace#=65535", DisplayP3},
        {"Adobe RGB profile, uncalibrated", adobe + " -ColorSpace#=65535", AdobeRgb},
        {"Adobe RGB profile, ColorSpace sRGB", adobe, AdobeRgb},
        // The profile says sRGB where the EXIF rule alone would say Adobe RGB.
        {"sRGB profile, uncalibrated", srgb + " -ColorSpace#=65535", nullptr},
        // Interoperability index R03 (Adobe RGB) is not a rule of its own: ColorSpace decides.
        {"interop R03, ColorSpace sRGB", "-InteropIndex=R03", nullptr},
        {"interop R03, uncalibrated", "-InteropIndex=R03 -ColorSpace#=65535", AdobeRgb},
        {"uncalibrated without a Make", "-ColorSpace#=65535 -Make=", nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string from = c.original.empty() ? original : c.original;
        const std::string photo = folder / ("tagged" + std::to_string(n) + ".jpg");
        const std::string twin = folder / ("twin" + std::to_string(n++) + ".jpg");
        ASSERT_TRUE(MadeFrom(from, c.edits, photo)) << c.edits;
        ASSERT_TRUE(MadeFrom(from, "-icc_profile:all= -ColorSpace#=1", twin));
        ExpectViewsShow(c.label, photo, twin, c.space, c.original.empty());
    }
}

TEST_F(PhotoColourViews, ASixteenBitPhotoInAdobeRgbShowsLcms2sColoursInEveryView)
{
    // A camera photo reduced at 16 bits (its low bytes the resize's own), as a PNG and as a TIFF,
    // said to be Adobe RGB by its EXIF only. The document reads the 16-bit samples, the album
    // their 8-bit picture: each shows lcms2's colours of what it reads to a level. (Where a
    // colour's sRGB channel is near 0, the 8-bit cut alone moves it up to 11 levels.)
    const std::string stored = std::string(ZENDRA_SOURCE_DIR) + "/imaging/tests/data/photos16/ColorfulCups16.png";
    const samples16::Samples photo = samples16::ReadPng(stored);
    ASSERT_EQ(photo.channels, 3) << stored;
    RgbPicture want;
    want.w = photo.width, want.h = photo.height;
    want.rgb.resize(photo.v.size());
    {
        cmsHPROFILE from = AdobeRgb();
        cmsHPROFILE to = cmsCreate_sRGBProfile();
        cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_16, to, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                             cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
        cmsCloseProfile(from);
        cmsCloseProfile(to);
        ASSERT_NE(t, nullptr);
        cmsDoTransform(t, photo.v.data(), want.rgb.data(), cmsUInt32Number(photo.v.size() / 3));
        cmsDeleteTransform(t);
    }
    for (const char* name : {"adobe.png", "adobe.tif"}) {
        SCOPED_TRACE(name);
        const std::string path = folder / name, twin = folder / (std::string("srgb-") + name);
        const bool tiff = std::string(name).find(".tif") != std::string::npos;
        ASSERT_TRUE(tiff ? samples16::WriteTiff(path, photo) : samples16::WritePng(path, photo, 16));
        ASSERT_EQ(Shell("exiftool -q -q -overwrite_original -Make=OLYMPUS -ColorSpace#=65535 " + Quote(path)), 0);
        ASSERT_TRUE(MadeFrom(path, "-ColorSpace#=1", twin));
        const RgbPicture document = DocumentShown(path), preview = PreviewShown(path);
        const RgbPicture wantPreview = InSrgb(PreviewShown(twin), AdobeRgb());
        const RgbPicture thumb = Thumbnail(path, true), wantThumb = InSrgb(Thumbnail(twin, true), AdobeRgb());
        const Gap gDocument = Compare(document, want), gPreview = Compare(preview, wantPreview), gThumb = Compare(thumb, wantThumb);
        std::printf("%-54s document %s | preview %s | thumb %s\n", name, Row(gDocument).c_str(), Row(gPreview).c_str(),
                    Row(gThumb).c_str());
        EXPECT_LE(gDocument.max, 1) << "the editor's document";
        EXPECT_LE(gPreview.max, 1) << "the album's large preview";
        EXPECT_LE(gThumb.max, 1) << "the thumbnail";
    }
}
