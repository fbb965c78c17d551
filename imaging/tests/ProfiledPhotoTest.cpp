// Real photos as cameras, phones and programs tag them. A profile that is sRGB's, whatever it is
// called, opens exactly as the photo without it; any other profile opens with the colours lcms2's
// own float transform gives it, to a level; 16-bit files go through their profile at 16 bits
// whatever their layout (tiles, planes, PNG).
#include "imaging/ColourProfile.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/DocumentOpen.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/tests/ForeignPhoto.h"
#include "imaging/tests/LibjpegReference.h"

#include "platform/ImageMetadata.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <lcms2.h>
#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

using namespace testutil;

namespace {

std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

const std::string kIcc = "/usr/share/color/icc/";
// Camera photos of plasma-workspace-wallpapers (scripts/setup.sh test installs it).
const std::string kWallpapers = "/usr/share/wallpapers/";
const char kMissing[] = " is missing: scripts/setup.sh test installs plasma-workspace-wallpapers, colord-data, icc-profiles-free";

std::vector<uint8_t> Bytes(const std::string& path)
{
    std::vector<uint8_t> bytes = ReadAll(path);
    EXPECT_FALSE(bytes.empty()) << path << kMissing;
    return bytes;
}

std::vector<uint8_t> SaveProfile(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    std::vector<uint8_t> bytes;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size) {
        bytes.resize(size);
        cmsSaveProfileToMem(profile, bytes.data(), &size);
    }
    if (profile)
        cmsCloseProfile(profile);
    return bytes;
}

// A version 4 matrix profile of D65 primaries and a parametric curve, named as asked.
std::vector<uint8_t> MatrixProfile(cmsCIExyYTRIPLE primaries, const double curve[5], const char* name)
{
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsToneCurve* trc = cmsBuildParametricToneCurve(nullptr, 4, curve);
    cmsToneCurve* curves[3] = {trc, trc, trc};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(trc);
    if (cmsMLU* text = cmsMLUalloc(nullptr, 1)) {
        cmsMLUsetASCII(text, "en", "US", name);
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
        cmsMLUfree(text);
    }
    return SaveProfile(profile);
}

const double kSrgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
const double kRec709Curve[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
const cmsCIExyYTRIPLE kP3 = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
const cmsCIExyYTRIPLE kRec2020 = {{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};

// Display P3 as phones write it: P3 primaries, D65, the sRGB curve, version 4 parametric curves.
std::vector<uint8_t> DisplayP3() { return MatrixProfile(kP3, kSrgbCurve, "Display P3"); }
std::vector<uint8_t> Rec2020() { return MatrixProfile(kRec2020, kRec709Curve, "Rec. 2020"); }

// An RGB profile that is a table, as scanner and camera profiles are made: A2B0 a grid of 17
// points a side (or as asked) from the numbers to Lab, sampled from another profile.
std::vector<uint8_t> TableProfile(const std::vector<uint8_t>& of, int points = 17)
{
    cmsHPROFILE from = cmsOpenProfileFromMem(of.data(), cmsUInt32Number(of.size()));
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform(from, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    cmsCloseProfile(from);
    cmsCloseProfile(lab);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigInputClass);
    cmsSetColorSpace(profile, cmsSigRgbData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 3);
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, cmsUInt32Number(points), 3, 3, nullptr);
    cmsStageSampleCLut16bit(
        grid,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void* t) -> cmsInt32Number {
            cmsDoTransform(static_cast<cmsHTRANSFORM>(t), in, out, 1);
            return 1;
        },
        toLab, 0);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsPipelineInsertStage(lut, cmsAT_END, grid);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(profile, cmsSigAToB0Tag, lut);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipelineFree(lut);
    cmsDeleteTransform(toLab);
    return SaveProfile(profile);
}

// The profile a file embeds, as exiv2 reads it.
std::vector<uint8_t> EmbeddedProfile(const std::string& path)
{
    platform::ImageMetadata meta;
    const platform::PropertyItem* icc = meta.ReadFile(path) ? meta.Find(platform::kPropertyIccProfile) : nullptr;
    return icc ? icc->value : std::vector<uint8_t>();
}

// lcms2's float transform of numbers (channels 3 or 1, of 8 or 16 bits) from the profile into
// sRGB, as 8-bit levels: what a colour-managed program shows.
std::vector<uint8_t> Lcms2Shows(const std::vector<uint8_t>& icc, const std::vector<uint16_t>& numbers, int channels, int bits)
{
    cmsHPROFILE from = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = from && to ? cmsCreateTransform(from, channels == 3 ? TYPE_RGB_DBL : TYPE_GRAY_DBL, to, TYPE_RGB_DBL,
                                                      INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE)
                                 : nullptr;
    if (from)
        cmsCloseProfile(from);
    if (to)
        cmsCloseProfile(to);
    const size_t pixels = numbers.size() / size_t(channels);
    std::vector<uint8_t> out;
    if (!t) {
        ADD_FAILURE() << "lcms2 refuses the profile";
        return out;
    }
    const double top = bits == 8 ? 255.0 : 65535.0;
    std::vector<double> in(numbers.size()), rgb(pixels * 3);
    for (size_t i = 0; i < numbers.size(); ++i)
        in[i] = numbers[i] / top;
    cmsDoTransform(t, in.data(), rgb.data(), cmsUInt32Number(pixels));
    cmsDeleteTransform(t);
    out.resize(rgb.size());
    for (size_t i = 0; i < rgb.size(); ++i)
        out[i] = uint8_t(std::lround(std::clamp(rgb[i], 0.0, 1.0) * 255.0));
    return out;
}

// The editor's picture of a document as the screen shows it: R, G, B a pixel.
std::vector<uint8_t> Shown(const CZDDoc& doc)
{
    std::vector<uint8_t> out;
    const ImageBuffer16& p = const_cast<CZDDoc&>(doc).GetLayer(0)->pixels;
    out.reserve(size_t(p.pixelCount) * 3);
    for (size_t i = 0; i < p.pixelCount; ++i) {
        uint8_t bgra[4];
        ConvertPixel16To8(p.data + i * 4, bgra);
        out.insert(out.end(), {bgra[2], bgra[1], bgra[0]});
    }
    return out;
}

std::vector<uint8_t> Rgb(const ImageBuffer8& picture)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < picture.pixelCount; ++i)
        out.insert(out.end(), {picture.data[i * 4 + 2], picture.data[i * 4 + 1], picture.data[i * 4]});
    return out;
}

struct Difference {
    int max = 999;
    double over1 = 1; // share of channel values more than 1 level off
};

Difference Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    Difference d;
    if (a.size() != b.size() || a.empty())
        return d;
    d.max = 0;
    size_t over = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int e = std::abs(int(a[i]) - int(b[i]));
        d.max = std::max(d.max, e);
        over += e > 1;
    }
    d.over1 = double(over) / double(a.size());
    return d;
}

bool SameLayer(CZDDoc& a, CZDDoc& b)
{
    const ImageBuffer16& p = a.GetLayer(0)->pixels;
    const ImageBuffer16& q = b.GetLayer(0)->pixels;
    return p.width == q.width && p.height == q.height && p.byteSize == q.byteSize && std::memcmp(p.data, q.data, p.byteSize) == 0;
}

struct Picture {
    ImageBuffer8 p{};
    ~Picture() { FreeImageBuffer(p); }
};

bool SamePicture(const ImageBuffer8& a, const ImageBuffer8& b)
{
    return a.width == b.width && a.height == b.height && a.byteSize == b.byteSize && std::memcmp(a.data, b.data, a.byteSize) == 0;
}

class ProfiledPhoto : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BuildGammaTables(); }
};

} // namespace

TEST_F(ProfiledPhoto, SrgbIsRecognisedByWhatItsProfileDoesNotByItsName)
{
    const std::string p3 = "Display P3, named sRGB";
    struct Case {
        std::string what;
        std::vector<uint8_t> icc;
        bool srgb;
    };
    const std::vector<Case> cases = {
        {"version 2, 3,144 bytes, a camera's (Olympus E-M1)", EmbeddedProfile(kWallpapers + "Kite/contents/images/1920x1080.jpg"), true},
        {"version 2 of lcms2 (Sony NEX-3N photo)", EmbeddedProfile(kWallpapers + "ColorfulCups/contents/images/2560x1600.jpg"), true},
        {"version 4 built-in of lcms2 (a PNG)", EmbeddedProfile(kWallpapers + "Altai/contents/images/1080x1920.png"), true},
        {"version 4 IEC61966-2.1 (a PNG)", EmbeddedProfile(kWallpapers + "Patak/contents/images/1080x1920.png"), true},
        {"colord's version 4", Bytes(kIcc + "colord/sRGB.icc"), true},
        {"icc-profiles-free's", Bytes(kIcc + "sRGB.icc"), true},
        {"Ghostscript's", Bytes(kIcc + "ghostscript/srgb.icc"), true},
        {"version 4 parametric, made here", MatrixProfile({{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}}, kSrgbCurve, "phone"), true},
        {"the program's own for saved files", SrgbProfileBytes(), true},
        {"a table of 33 points a side (within 0.82 levels)", TableProfile(SrgbProfileBytes(), 33), true},
        {"a table of 17 points a side (2.17 levels off in the dark greens)", TableProfile(SrgbProfileBytes()), false},
        {"Rec. 709: sRGB's primaries, another curve", Bytes(kIcc + "colord/Rec709.icc"), false},
        {p3, MatrixProfile(kP3, kSrgbCurve, "sRGB IEC61966-2.1"), false},
        {"Adobe RGB compatible", Bytes(kIcc + "compatibleWithAdobeRGB1998.icc"), false},
        {"ProPhoto", Bytes(kIcc + "colord/ProPhotoRGB.icc"), false},
        {"scRGB: linear", Bytes(kIcc + "ghostscript/scrgb.icc"), false},
        {"grey", Bytes(kIcc + "ghostscript/sgray.icc"), false},
        {"CMYK", Bytes(kIcc + "ghostscript/ps_cmyk.icc"), false},
        {"Display P3 as a table", TableProfile(DisplayP3()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.icc.empty()) << kMissing;
        EXPECT_EQ(IsSrgbProfile(c.icc.data(), c.icc.size()), c.srgb);
        EXPECT_EQ(IsSrgbProfile(c.icc.data(), c.icc.size()), c.srgb) << "asked again";
    }
    const std::vector<uint8_t> cut(cases[0].icc.begin(), cases[0].icc.begin() + 300);
    EXPECT_FALSE(IsSrgbProfile(cut.data(), cut.size()));
    EXPECT_FALSE(IsSrgbProfile(nullptr, 0));
}

namespace {

// The file without its profile: exiftool removes it, the picture's bytes stay as they are.
std::string WithoutProfile(TempFolder& dir, const std::string& photo, const std::string& name)
{
    const std::string out = dir / name;
    // A camera's photo that says uncalibrated beside its sRGB profile is said to be sRGB by its
    // EXIF instead: without a profile, uncalibrated with the camera's Make reads as Adobe RGB.
    const bool uncalibrated = ExifTool("-ColorSpace", photo) == "65535";
    EXPECT_EQ(Shell("exiftool -q -q -icc_profile:all= " + std::string(uncalibrated ? "-ColorSpace#=1 " : "") + "-o " +
                    Quote(out) + " " + Quote(photo)),
              0);
    EXPECT_TRUE(EmbeddedProfile(out).empty());
    if (name.size() > 4 && name.substr(name.size() - 4) == ".jpg") {
        EXPECT_EQ(JpegScanData(ReadAll(out)), JpegScanData(ReadAll(photo))) << "the picture's bytes changed";
    }
    return out;
}

// The file's numbers as libjpeg or libpng decode them (8 bits), R, G, B.
std::vector<uint16_t> FileNumbers(const std::string& path)
{
    std::vector<uint16_t> out;
    if (path.substr(path.size() - 4) == ".jpg") {
        RgbPicture p;
        EXPECT_TRUE(ReadLibjpegFile(path, p));
        out.assign(p.rgb.begin(), p.rgb.end());
        return out;
    }
    // libpng's rows as stored: 8-bit R, G, B, alpha left out (not composited).
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        ADD_FAILURE() << "no file " << path;
        return out;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        ADD_FAILURE() << "libpng cannot read " << path;
        return {};
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_read_update_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    std::vector<uint8_t> row(png_get_rowbytes(png, info));
    for (png_uint_32 y = 0; y < h; ++y) {
        png_read_row(png, row.data(), nullptr);
        out.insert(out.end(), row.begin(), row.begin() + std::ptrdiff_t(w * 3));
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return out;
}

} // namespace

// A camera photo with an sRGB profile and the same photo without it are the same document, the
// same thumbnails and the same preview; what is shown is what lcms2 makes of the file through
// its profile.
class SrgbPhoto : public ProfiledPhoto, public ::testing::WithParamInterface<const char*> {};

TEST_P(SrgbPhoto, OpensAsTheSamePhotoWithoutItsProfile)
{
    {
        const std::string original = kWallpapers + GetParam();
        SCOPED_TRACE(original);
        ASSERT_FALSE(EmbeddedProfile(original).empty()) << kMissing;
        TempFolder dir;
        // A part of the photo, kept short for the test: a JPEG cut without decoding (jpegtran,
        // every segment kept), a PNG cut by ImageMagick (its profile kept).
        const bool jpeg = original.substr(original.size() - 4) == ".jpg";
        const std::string photo = dir / (jpeg ? "photo.jpg" : "photo.png");
        ASSERT_EQ(jpeg ? Shell("jpegtran -copy all -crop 960x560+480+320 -outfile " + Quote(photo) + " " + Quote(original))
                       : Shell("/usr/bin/convert " + Quote(original) + " -crop 540x640+270+640 +repage " + Quote(photo)),
                  0);
        ASSERT_EQ(EmbeddedProfile(photo), EmbeddedProfile(original));
        const std::string plain = WithoutProfile(dir, photo, std::string("plain.") + photo.substr(photo.size() - 3));

        CZDDoc profiled, bare;
        ASSERT_NE(profiled.OpenImage(U16(photo)), 0);
        ASSERT_NE(bare.OpenImage(U16(plain)), 0);
        EXPECT_TRUE(SameLayer(profiled, bare)) << "the two files open into different documents";

        for (int way = 0; way < 3; ++way) {
            SCOPED_TRACE(way == 0 ? "thumbnail" : way == 1 ? "fast thumbnail" : "preview");
            Picture a, b;
            const int gotA = way == 2 ? LoadImage8Shown(U16(photo).c_str(), a.p) : LoadThumbnail(U16(photo).c_str(), 256, a.p, way == 1);
            const int gotB = way == 2 ? LoadImage8Shown(U16(plain).c_str(), b.p) : LoadThumbnail(U16(plain).c_str(), 256, b.p, way == 1);
            ASSERT_GE(gotA, 1);
            ASSERT_EQ(gotA, gotB);
            EXPECT_TRUE(SamePicture(a.p, b.p));
            if (way == 2) { // the preview is the whole picture: against lcms2 through the profile
                const Difference d = Compare(Rgb(a.p), Lcms2Shows(EmbeddedProfile(photo), FileNumbers(photo), 3, 8));
                EXPECT_LE(d.max, 1);
            }
        }
        // The document shows what lcms2 makes of the file (a PNG's: a JPEG's chroma is the
        // repair's to decide).
        if (photo.substr(photo.size() - 4) == ".png") {
            const Difference d = Compare(Shown(profiled), Lcms2Shows(EmbeddedProfile(photo), FileNumbers(photo), 3, 8));
            EXPECT_LE(d.max, 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ProfiledPhoto, SrgbPhoto,
                         ::testing::Values("Kite/contents/images/1920x1080.jpg",         // Olympus E-M1, 4:4:4, version 2 (3,144 bytes)
                                           "ColorfulCups/contents/images/2560x1600.jpg", // Sony NEX-3N, 4:2:2, lcms2's version 2
                                           "Altai/contents/images/1080x1920.png",        // lcms2's version 4 built-in
                                           "Patak/contents/images/1080x1920.png"),       // version 4 IEC61966-2.1
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             const std::string name = info.param;
                             return name.substr(0, name.find('/')) + (name.substr(name.size() - 3) == "jpg" ? "Jpeg" : "Png");
                         });

namespace {

// A crop of a real photo (Olympus E-M1, 4:4:4) as a 640 x 400 picture: its numbers as the
// re-tagged files hold them.
const std::string kRealPhoto = kWallpapers + "Kite/contents/images/1920x1080.jpg";

struct NamedProfile {
    const char* name;
    std::vector<uint8_t> icc;
};

std::vector<NamedProfile> OtherProfiles()
{
    return {
        {"Display P3 (phone)", DisplayP3()},
        {"Adobe RGB compatible (version 2)", Bytes(kIcc + "compatibleWithAdobeRGB1998.icc")},
        {"ProPhoto (colord)", Bytes(kIcc + "colord/ProPhotoRGB.icc")},
        {"Rec. 2020", Rec2020()},
        {"Wide Gamut (colord)", Bytes(kIcc + "colord/WideGamutRGB.icc")},
        {"Display P3 as a table", TableProfile(DisplayP3())},
    };
}

} // namespace

class RetaggedPhoto : public ProfiledPhoto, public ::testing::WithParamInterface<int> {};

// A real photo re-tagged with another profile: the document and the album's large preview show
// what lcms2's own float transform makes of the file's numbers, to a level, JPEG and PNG alike.
TEST_P(RetaggedPhoto, ShowsWhatLcms2MakesOfIt)
{
    TempFolder dir;
    const std::string crop = dir / "crop.png";
    ASSERT_TRUE(Convert(Quote(kRealPhoto) + " +profile '*' -crop 1280x800+700+300 +repage -resize 640x400", crop)) << kMissing;
    std::string table = "profile | file | editor against lcms2: max, share > 1 | preview: the same\n";
    {
        const NamedProfile profile = OtherProfiles()[size_t(GetParam())];
        ASSERT_FALSE(profile.icc.empty()) << profile.name;
        WriteAll(dir / "profile.icc", profile.icc);
        for (const char* ext : {"jpg", "png"}) {
            SCOPED_TRACE(std::string(profile.name) + " " + ext);
            // The numbers stay; the profile says what they mean now.
            const std::string path = dir / (std::string("photo.") + ext);
            ASSERT_TRUE(Convert(Quote(crop) + " -profile " + Quote(dir / "profile.icc") + " -quality 92", path));
            ASSERT_EQ(EmbeddedProfile(path), profile.icc);
            CZDDoc doc;
            ASSERT_NE(doc.OpenImage(U16(path)), 0);
            const std::vector<uint8_t> want = Lcms2Shows(profile.icc, FileNumbers(path), 3, 8);
            const Difference d = Compare(Shown(doc), want);
            EXPECT_LE(d.max, 1);
            EXPECT_EQ(d.over1, 0);
            // The album's large preview: the whole picture into 8-bit sRGB.
            Picture preview;
            ASSERT_GE(LoadImage8Shown(U16(path).c_str(), preview.p), 1);
            const Difference p = Compare(Rgb(preview.p), want);
            EXPECT_LE(p.max, 1) << "preview";
            EXPECT_EQ(p.over1, 0) << "preview";
            if (std::string(ext) == "jpg") {
                // A JPEG's rows go through the profile while the rest decodes: the bytes of the
                // whole picture decoded and then converted, also for a photo standing on its side.
                Picture whole;
                ASSERT_EQ(LoadImage8(U16(path).c_str(), whole.p), 1);
                ProfiledImage8ToSrgb(profile.icc.data(), profile.icc.size(), whole.p);
                ASSERT_EQ(preview.p.byteSize, whole.p.byteSize);
                EXPECT_EQ(std::memcmp(preview.p.data, whole.p.data, whole.p.byteSize), 0) << "preview as it decodes";
                const std::string turned = dir / "turned.jpg";
                ASSERT_EQ(Shell("exiftool -q -q -n -Orientation=6 -o " + Quote(turned) + " " + Quote(path)), 0);
                Picture side;
                ASSERT_GE(LoadImage8Shown(U16(turned).c_str(), side.p), 1);
                ASSERT_EQ(OrientImage8(whole.p, 6), 1);
                ASSERT_EQ(side.p.width, whole.p.width);
                ASSERT_EQ(side.p.byteSize, whole.p.byteSize);
                EXPECT_EQ(std::memcmp(side.p.data, whole.p.data, whole.p.byteSize), 0) << "turned by EXIF";
                std::filesystem::remove(turned);
            }
            char line[200];
            std::snprintf(line, sizeof line, "%-34s | %s | %d, %.2f %% | %d, %.2f %%\n", profile.name, ext, d.max, 100 * d.over1,
                          p.max, 100 * p.over1);
            table += line;
        }
    }
    std::printf("%s", table.c_str());
}

static std::string RetaggedName(const ::testing::TestParamInfo<int>& info)
{
    const char* const names[] = {"DisplayP3", "AdobeRgb", "ProPhoto", "Rec2020", "WideGamut", "DisplayP3Table"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(ProfiledPhoto, RetaggedPhoto, ::testing::Range(0, 6), RetaggedName);

// A phone's photo: a real camera photo converted into Display P3 and tagged so by ImageMagick
// (lcms2), 4:2:0 at quality 90 as phones store it, tall enough for its rows to go through the
// profile in many bands while the rest decodes. The document shows what lcms2's float transform
// makes of libjpeg's decode, to a level, down to the last row; the same bytes without the
// profile open as sRGB numbers, the working picture's own rule.
TEST_F(ProfiledPhoto, PhoneDisplayP3PhotoOpensAsLcms2MakesOfItToTheLastRow)
{
    TempFolder dir;
    const std::vector<uint8_t> p3 = DisplayP3();
    WriteAll(dir / "p3.icc", p3);
    const std::string photo = dir / "phone.jpg", twin = dir / "twin.jpg";
    ASSERT_TRUE(Convert(Quote(kRealPhoto) + " -resize 1440x1082! -profile " + Quote(dir / "p3.icc") +
                            " -quality 90 -sampling-factor 2x2",
                        photo))
        << kMissing;
    ASSERT_EQ(EmbeddedProfile(photo), p3);
    ASSERT_EQ(Shell("exiftool -q -q -icc_profile= -o " + Quote(twin) + " " + Quote(photo)), 0);
    const std::vector<uint16_t> numbers = FileNumbers(photo);
    ASSERT_EQ(numbers.size(), size_t(1440) * 1082 * 3);
    CZDDoc doc;
    ASSERT_NE(doc.OpenImage(U16(photo)), 0);
    const std::vector<uint8_t> shown = Shown(doc), want = Lcms2Shows(p3, numbers, 3, 8);
    const Difference d = Compare(shown, want);
    EXPECT_LE(d.max, 1);
    EXPECT_EQ(d.over1, 0);
    // Far from sRGB: the profile was applied, not left out (as the twin shows it).
    CZDDoc bare;
    ASSERT_NE(bare.OpenImage(U16(twin)), 0);
    EXPECT_GT(Compare(Shown(bare), want).max, 8);
}

namespace {

// 16-bit numbers of the real photo's crop, resized (so that the low bytes are the resize's own,
// not copies of the high ones): R, G, B or grey a pixel, rows from the top.
struct Samples16 {
    int width = 0, height = 0, channels = 3;
    std::vector<uint16_t> v;
};

Samples16 RealSamples16(TempFolder& dir, int channels)
{
    Samples16 s;
    s.width = 480, s.height = 300, s.channels = channels;
    const std::string raw = dir / "photo16.raw";
    EXPECT_TRUE(Convert(Quote(kRealPhoto) + " +profile '*' -crop 1600x1000+600+300 +repage -resize 480x300! -endian MSB -depth 16" +
                            (channels == 1 ? " -channel G -separate" : ""),
                        (channels == 1 ? "gray:" : "rgb:") + raw))
        << kMissing;
    const std::vector<uint8_t> bytes = ReadAll(raw);
    if (bytes.size() != size_t(s.width) * size_t(s.height) * size_t(channels) * 2) {
        ADD_FAILURE() << "ImageMagick wrote " << bytes.size() << " bytes";
        return Samples16{};
    }
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        s.v.push_back(uint16_t(bytes[i] << 8 | bytes[i + 1]));
    return s;
}

// A 16-bit PNG of the samples with the profile, through libpng.
bool WritePng16(const std::string& path, const Samples16& s, const std::vector<uint8_t>& icc, bool interlaced)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(s.width), png_uint_32(s.height), 16, s.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_iCCP(png, info, "profile", PNG_COMPRESSION_TYPE_BASE, icc.data(), png_uint_32(icc.size()));
    png_write_info(png, info);
    std::vector<std::vector<uint8_t>> rows(size_t(s.height));
    std::vector<png_bytep> pointers;
    for (int y = 0; y < s.height; ++y) {
        for (int i = 0; i < s.width * s.channels; ++i) {
            const uint16_t v = s.v[size_t(y) * size_t(s.width * s.channels) + size_t(i)];
            rows[size_t(y)].insert(rows[size_t(y)].end(), {uint8_t(v >> 8), uint8_t(v)});
        }
        pointers.push_back(rows[size_t(y)].data());
    }
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

// A 16-bit TIFF of the samples with the profile, through libtiff: tiles of 64 or strips of 16
// rows, interleaved or in planes, Deflate with the horizontal predictor.
bool WriteTiff16(const std::string& path, const Samples16& s, const std::vector<uint8_t>& icc, bool tiles, bool planes)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(s.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(s.height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(s.channels));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
    const int planeCount = planes ? s.channels : 1, perPixel = planes ? 1 : s.channels;
    auto sample = [&](int x, int y, int c) { return s.v[(size_t(y) * size_t(s.width) + size_t(x)) * size_t(s.channels) + size_t(c)]; };
    bool ok = true;
    if (tiles) {
        constexpr int kTile = 64;
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, uint32_t(kTile));
        TIFFSetField(tif, TIFFTAG_TILELENGTH, uint32_t(kTile));
        std::vector<uint16_t> tile(size_t(kTile) * kTile * size_t(perPixel));
        for (int p = 0; p < planeCount; ++p)
            for (int ty = 0; ty < s.height; ty += kTile)
                for (int tx = 0; tx < s.width; tx += kTile) {
                    std::fill(tile.begin(), tile.end(), uint16_t(0));
                    for (int y = ty; y < std::min(s.height, ty + kTile); ++y)
                        for (int x = tx; x < std::min(s.width, tx + kTile); ++x)
                            for (int c = 0; c < perPixel; ++c)
                                tile[(size_t(y - ty) * kTile + size_t(x - tx)) * size_t(perPixel) + size_t(c)] = sample(x, y, planes ? p : c);
                    ok = ok && TIFFWriteTile(tif, tile.data(), uint32_t(tx), uint32_t(ty), 0, uint16_t(p)) >= 0;
                }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(16));
        std::vector<uint16_t> row(size_t(s.width) * size_t(perPixel));
        for (int p = 0; p < planeCount; ++p)
            for (int y = 0; y < s.height; ++y) {
                for (int x = 0; x < s.width; ++x)
                    for (int c = 0; c < perPixel; ++c)
                        row[size_t(x) * size_t(perPixel) + size_t(c)] = sample(x, y, planes ? p : c);
                ok = ok && TIFFWriteScanline(tif, row.data(), uint32_t(y), uint16_t(p)) >= 0;
            }
    }
    TIFFClose(tif);
    return ok;
}

enum class Layout16 { Png, PngInterlaced, Tiles, Planes, PlanesInTiles };

struct Case16 {
    const char* name;
    const char* profile; // under kIcc; "table": Wide Gamut as a table; "rec2020": made here
    bool grey;
    Layout16 layout;
};

const Case16 kCases16[] = {
    {"ProPhotoPng", "colord/ProPhotoRGB.icc", false, Layout16::Png},
    {"WideGamutPngInterlaced", "colord/WideGamutRGB.icc", false, Layout16::PngInterlaced},
    {"WideGamutTablePng", "table", false, Layout16::Png},
    {"Rec2020Png", "rec2020", false, Layout16::Png},
    {"GreyPng", "Gray.icc", true, Layout16::Png},
    {"ProPhotoTiffTiles", "colord/ProPhotoRGB.icc", false, Layout16::Tiles},
    {"WideGamutTableTiffPlanes", "table", false, Layout16::Planes},
    {"Rec2020TiffPlanesOfTiles", "rec2020", false, Layout16::PlanesInTiles},
    {"GreyTiffTiles", "Gray.icc", true, Layout16::Tiles},
};

void PrintTo(const Case16& c, std::ostream* out)
{
    *out << c.name;
}

class SixteenBitFile : public ProfiledPhoto, public ::testing::WithParamInterface<Case16> {};

} // namespace

// 16-bit files of every layout go through their profile at 16 bits: the document shows what
// lcms2's float transform makes of the samples, to a level; the album's thumbnail at the file's
// own size and its preview show what the editor shows; an open that decoded an 8-bit picture
// first (a PNG opened from the album) still makes the 16-bit document.
TEST_P(SixteenBitFile, GoesThroughItsProfileAtSixteenBits)
{
    const Case16& c = GetParam();
    TempFolder dir;
    const Samples16 s = RealSamples16(dir, c.grey ? 1 : 3);
    ASSERT_FALSE(s.v.empty());
    const std::string which = c.profile;
    const std::vector<uint8_t> icc = which == "table"     ? TableProfile(Bytes(kIcc + "colord/WideGamutRGB.icc"))
                                     : which == "rec2020" ? Rec2020()
                                                          : Bytes(kIcc + which);
    ASSERT_FALSE(icc.empty());
    const bool png = c.layout == Layout16::Png || c.layout == Layout16::PngInterlaced;
    const std::string path = dir / (png ? "photo.png" : "photo.tif");
    const bool tiles = c.layout == Layout16::Tiles || c.layout == Layout16::PlanesInTiles;
    const bool planes = c.layout == Layout16::Planes || c.layout == Layout16::PlanesInTiles;
    ASSERT_TRUE(png ? WritePng16(path, s, icc, c.layout == Layout16::PngInterlaced) : WriteTiff16(path, s, icc, tiles, planes));
    const std::vector<uint8_t> want = Lcms2Shows(icc, s.v, s.channels, 16);
    CZDDoc doc;
    ASSERT_NE(doc.OpenImage(U16(path)), 0);
    ASSERT_EQ(doc.GetLayer(0)->pixels.width, s.width);
    const std::vector<uint8_t> editor = Shown(doc);
    const Difference d = Compare(editor, want);
    EXPECT_LE(d.max, 1);
    EXPECT_EQ(d.over1, 0);
    std::printf("%-26s | shown against lcms2: max %d, share > 1 %.2f %%\n", c.name, d.max, 100 * d.over1);

    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way == 0 ? "thumbnail at its own size" : "preview");
        Picture shown;
        ASSERT_GE(way == 0 ? LoadThumbnail(U16(path).c_str(), s.width, shown.p, false) : LoadImage8Shown(U16(path).c_str(), shown.p), 1);
        EXPECT_EQ(Compare(Rgb(shown.p), editor).max, 0);
    }
    if (png) {
        ImageBuffer8 decoded{};
        ASSERT_EQ(LoadImage8(U16(path).c_str(), decoded), 1);
        CZDDoc fromPicture;
        ASSERT_NE(OpenDecodedImage(fromPicture, U16(path), decoded), 0);
        EXPECT_TRUE(SameLayer(fromPicture, doc));
    }
}

INSTANTIATE_TEST_SUITE_P(ProfiledPhoto, SixteenBitFile, ::testing::ValuesIn(kCases16),
                         [](const ::testing::TestParamInfo<Case16>& info) { return std::string(info.param.name); });

// A 16-bit PNG's alpha comes through at 16 bits beside its profiled colours.
TEST_F(ProfiledPhoto, SixteenBitPngAlphaStaysBesideTheProfile)
{
    TempFolder dir;
    const std::vector<uint8_t> prophoto = Bytes(kIcc + "colord/ProPhotoRGB.icc");
    WriteAll(dir / "p.icc", prophoto);
    // Four pixels R, G, B, A: opaque, half, clear, nearly opaque.
    const uint16_t rgba[] = {30000, 20000, 10000, 65535, 900, 0, 0, 32768, 65535, 65535, 0, 0, 12345, 23456, 34567, 65280};
    std::vector<uint8_t> raw;
    for (uint16_t v : rgba)
        raw.insert(raw.end(), {uint8_t(v >> 8), uint8_t(v)});
    WriteAll(dir / "p.raw", raw);
    const std::string path = dir / "alpha.png";
    ASSERT_TRUE(Convert("-endian MSB -size 4x1 -depth 16 rgba:" + Quote(dir / "p.raw") + " -profile " + Quote(dir / "p.icc"), path));
    CZDDoc doc;
    ASSERT_NE(doc.OpenImage(U16(path)), 0);
    const ImageBuffer16& p = doc.GetLayer(0)->pixels;
    ASSERT_EQ(p.width, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(p.data[i * 4 + 3], rgba[i * 4 + 3]) << "pixel " << i;
    std::vector<uint16_t> colours;
    for (int i = 0; i < 4; ++i)
        colours.insert(colours.end(), {rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]});
    EXPECT_LE(Compare(Shown(doc), Lcms2Shows(prophoto, colours, 3, 16)).max, 1);
}
