// Photos whose files state their colours only by an embedded profile (an Adobe RGB PNG as editors
// export them, a 16-bit ProPhoto TIFF as raw converters do), opened from the command line: the
// screen shows their colours, not their raw numbers; saved through the canvas strip's save, the
// file holds sRGB numbers and the sRGB profile, so every colour-managed program shows the same
// colours.
#include "imaging/ColourProfile.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/tests/ForeignPhoto.h"
#include "platform/ImageMetadata.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kPatch = 200;
// sRGB colours: a saturated green, red and blue that the raw Adobe RGB numbers show far off.
const std::vector<uint8_t> kColours = {0, 200, 0, 200, 30, 40, 20, 60, 200, 128, 128, 128, 250, 240, 10, 90, 160, 210};

// 600 x 400: three by two patches of the colours, as Adobe RGB numbers with the profile assigned.
bool WriteAdobePhoto(const fs::path& path, const fs::path& folder)
{
    const std::vector<uint8_t> numbers = testutil::SrgbToSpace(kColours, testutil::RgbSpace::AdobeRgb);
    std::vector<uint8_t> rgb;
    for (int y = 0; y < 2 * kPatch; ++y)
        for (int x = 0; x < 3 * kPatch; ++x) {
            const size_t c = size_t(x / kPatch + 3 * (y / kPatch)) * 3;
            rgb.insert(rgb.end(), numbers.begin() + std::ptrdiff_t(c), numbers.begin() + std::ptrdiff_t(c + 3));
        }
    testutil::WriteAll((folder / "photo.rgb").string(), rgb);
    testutil::WriteAll((folder / "adobe.icc").string(), testutil::RgbSpaceProfileBytes(testutil::RgbSpace::AdobeRgb));
    return testutil::Convert("-size 600x400 -depth 8 rgb:" + testutil::Quote((folder / "photo.rgb").string()) +
                                 " -profile " + testutil::Quote((folder / "adobe.icc").string()),
                             path.string());
}

int Difference(uint32_t shown, const uint8_t* want)
{
    const int r = int(shown >> 16 & 0xFF), g = int(shown >> 8 & 0xFF), b = int(shown & 0xFF);
    return std::max({std::abs(r - want[0]), std::abs(g - want[1]), std::abs(b - want[2])});
}

// The profile libpng itself reads from a PNG (it refuses a chunk without a name), and its name.
std::vector<uint8_t> ProfileLibpngReads(const fs::path& path, std::string& name)
{
    std::vector<uint8_t> profile;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return profile;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(png);
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, f);
        png_read_info(png, info);
        png_charp n = nullptr;
        int compression = 0;
        png_bytep data = nullptr;
        png_uint_32 length = 0;
        if (png_get_iCCP(png, info, &n, &compression, &data, &length) && data) {
            profile.assign(data, data + length);
            name = n ? n : "";
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return profile;
}

// 600 x 400: six patches of ProPhoto numbers, 16 bits each, with the profile assigned: darks
// whose 8-bit cut loses most, a blue far outside sRGB, mid tones.
const uint16_t kProPhoto16[] = {900, 0, 0,        0, 0, 65535,    30000, 40000, 20000,
                                5000, 6000, 7000, 65535, 65535, 0, 20000, 5000, 45000};
const char kProPhotoFile[] = "/usr/share/color/icc/colord/ProPhotoRGB.icc";

bool WriteProPhoto16(const fs::path& path, const fs::path& folder)
{
    std::vector<uint8_t> rgb;
    for (int y = 0; y < 2 * kPatch; ++y)
        for (int x = 0; x < 3 * kPatch; ++x)
            for (int c = 0; c < 3; ++c) {
                const uint16_t v = kProPhoto16[(x / kPatch + 3 * (y / kPatch)) * 3 + c];
                rgb.insert(rgb.end(), {uint8_t(v >> 8), uint8_t(v)});
            }
    testutil::WriteAll((folder / "photo.rgb").string(), rgb);
    return testutil::Convert("-endian MSB -size 600x400 -depth 16 rgb:" + testutil::Quote((folder / "photo.rgb").string()) +
                                 " -profile " + testutil::Quote(kProPhotoFile),
                             path.string());
}

// lcms2's own transform of the six colours into 8-bit sRGB, its pipeline evaluated as it stands.
std::vector<uint8_t> ProPhotoInSrgb()
{
    cmsHPROFILE from = cmsOpenProfileFromFile(kProPhotoFile, "r");
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    std::vector<uint8_t> out(18);
    cmsHTRANSFORM t = from && to ? cmsCreateTransform(from, TYPE_RGB_16, to, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                                      cmsFLAGS_NOOPTIMIZE)
                                 : nullptr;
    if (t)
        cmsDoTransform(t, kProPhoto16, out.data(), 6);
    else
        out.clear();
    if (t)
        cmsDeleteTransform(t);
    if (from)
        cmsCloseProfile(from);
    if (to)
        cmsCloseProfile(to);
    return out;
}

// Opens the photo from the command line, checks the shown patch centres against want, then saves
// it back over itself through the canvas strip's save (asked whether to overwrite: yes).
void OpenCheckAndSaveBack(zendratest::Session& z, const fs::path& photo, const std::vector<uint8_t>& want, int tolerance,
                          const char* shotName)
{
    const auto written = fs::last_write_time(photo);
    ASSERT_TRUE(z.Start(photo, {{"ZENDRA_SAVE_TILE", "102"}})) << z.output;
    z.Drain(1500);
    zendratest::Canvas c;
    ASSERT_TRUE(zendratest::LastCanvas(z.output, c)) << z.output;
    testx::Screenshot shot;
    ASSERT_TRUE(testx::TakeScreenshot(z.xvfb.Display(), shot));
    z.Shot(shotName);
    for (int i = 0; i < 6; ++i) {
        const double x = kPatch / 2 + kPatch * (i % 3) + 0.5, y = kPatch / 2 + kPatch * (i / 3) + 0.5;
        const int sx = z.g.x + c.left + int(x * c.zoom), sy = z.g.y + c.top + int(y * c.zoom);
        EXPECT_LE(Difference(zendratest::ShotPixel(shot, sx, sy), &want[size_t(i) * 3]), tolerance)
            << "patch " << i << " shows " << std::hex << zendratest::ShotPixel(shot, sx, sy);
    }

    const size_t asked = zendratest::Count(z.output, "zendra: asked ");
    z.Click(261, 93);
    ASSERT_TRUE(z.WaitFor([&] { return zendratest::Count(z.output, "zendra: asked ") > asked; }, 20)) << z.output;
    ASSERT_TRUE(z.WaitUpAfter("zendra: asked ", 30)) << z.output; // it takes input as it fades in
    z.Xdo("windowfocus --sync " + z.id + " key y");
    ASSERT_TRUE(z.WaitFor([&] { return fs::last_write_time(photo) != written; }, z.saveSeconds)) << z.output;
    z.Drain(1500);
}

} // namespace

TEST(ZendraColourProfileEndToEnd, AnAdobeRgbPhotoShowsItsColoursAndIsSavedAsSrgbWithItsProfile)
{
    zendratest::Session z;
    const fs::path photo = z.home.root / "adobe.png";
    ASSERT_TRUE(WriteAdobePhoto(photo, z.home.root));
    ASSERT_NO_FATAL_FAILURE(OpenCheckAndSaveBack(z, photo, kColours, 2, "colour-profile-adobe-open"));
    const fs::path& saved = photo;
    ImageBuffer8 picture;
    ASSERT_EQ(LoadImage8(saved.u16string().c_str(), picture), 1);
    for (int i = 0; i < 6; ++i) {
        const int x = kPatch / 2 + kPatch * (i % 3), y = kPatch / 2 + kPatch * (i / 3);
        const uint8_t* p = picture.data + (size_t(y) * size_t(picture.width) + size_t(x)) * 4;
        const uint32_t rgb = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        EXPECT_LE(Difference(rgb, &kColours[size_t(i) * 3]), 2) << "saved patch " << i << " " << std::hex << rgb;
    }
    FreeImageBuffer(picture);
    platform::ImageMetadata meta;
    ASSERT_TRUE(meta.ReadFile(saved.string()));
    const platform::PropertyItem* icc = meta.Find(platform::kPropertyIccProfile);
    ASSERT_NE(icc, nullptr);
    EXPECT_EQ(icc->value, SrgbProfileBytes());
    // Other programs read the profile through libpng, which refuses an iCCP chunk without a name.
    std::string name;
    EXPECT_EQ(ProfileLibpngReads(saved, name), SrgbProfileBytes()) << "libpng drops the saved profile";
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(z.Close()) << z.output;
}

TEST(ZendraColourProfileEndToEnd, A16BitProPhotoTiffShowsAndSavesWhatLcms2MakesOfIt)
{
    const std::vector<uint8_t> want = ProPhotoInSrgb();
    ASSERT_EQ(want.size(), 18u) << "lcms2 cannot read " << kProPhotoFile << " (scripts/setup.sh test installs colord-data)";
    zendratest::Session z;
    const fs::path photo = z.home.root / "prophoto.tif";
    ASSERT_TRUE(WriteProPhoto16(photo, z.home.root));
    ASSERT_NO_FATAL_FAILURE(OpenCheckAndSaveBack(z, photo, want, 1, "colour-profile-prophoto16-open"));
    EXPECT_TRUE(z.Close()) << z.output;

    // libtiff's own reading of the saved file: its numbers are sRGB's, and it says so.
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(photo.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    ASSERT_EQ(w, 600u);
    ASSERT_EQ(h, 400u);
    std::vector<uint32_t> raster(size_t(w) * h);
    ASSERT_TRUE(TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0));
    uint32_t iccLength = 0;
    void* iccData = nullptr;
    const bool hasProfile = TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLength, &iccData) && iccData;
    const std::vector<uint8_t> profile = hasProfile ? std::vector<uint8_t>(static_cast<uint8_t*>(iccData), static_cast<uint8_t*>(iccData) + iccLength)
                                                    : std::vector<uint8_t>();
    TIFFClose(tif);
    EXPECT_EQ(profile, SrgbProfileBytes());
    for (int i = 0; i < 6; ++i) {
        const uint32_t v = raster[size_t(kPatch / 2 + kPatch * (i / 3)) * w + size_t(kPatch / 2 + kPatch * (i % 3))];
        const uint32_t rgb = TIFFGetR(v) << 16 | TIFFGetG(v) << 8 | TIFFGetB(v);
        EXPECT_LE(Difference(rgb, &want[size_t(i) * 3]), 2) << "saved patch " << i << " " << std::hex << rgb;
    }
}
