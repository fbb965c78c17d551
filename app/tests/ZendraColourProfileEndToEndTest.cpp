// A photo whose file states its colours only by an embedded Adobe RGB profile (as editors export
// them), opened from the command line: the screen shows its colours, not its raw numbers; saved
// through the canvas strip's save, the file holds sRGB numbers and the sRGB profile, so every
// colour-managed program shows the same colours.
#include "imaging/ColourProfile.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/tests/ForeignPhoto.h"
#include "platform/ImageMetadata.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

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

} // namespace

TEST(ZendraColourProfileEndToEnd, AnAdobeRgbPhotoShowsItsColoursAndIsSavedAsSrgbWithItsProfile)
{
    zendratest::Session z;
    const fs::path photo = z.home.root / "adobe.png";
    ASSERT_TRUE(WriteAdobePhoto(photo, z.home.root));
    const auto written = fs::last_write_time(photo);
    ASSERT_TRUE(z.Start(photo, {{"ZENDRA_SAVE_TILE", "102"}})) << z.output;
    z.Drain(1500);
    zendratest::Canvas c;
    ASSERT_TRUE(zendratest::LastCanvas(z.output, c)) << z.output;
    testx::Screenshot shot;
    ASSERT_TRUE(testx::TakeScreenshot(z.xvfb.Display(), shot));
    z.Shot("colour-profile-adobe-open");
    for (int i = 0; i < 6; ++i) {
        const double x = kPatch / 2 + kPatch * (i % 3) + 0.5, y = kPatch / 2 + kPatch * (i / 3) + 0.5;
        const int sx = z.g.x + c.left + int(x * c.zoom), sy = z.g.y + c.top + int(y * c.zoom);
        EXPECT_LE(Difference(zendratest::ShotPixel(shot, sx, sy), &kColours[size_t(i) * 3]), 2)
            << "patch " << i << " shows " << std::hex << zendratest::ShotPixel(shot, sx, sy);
    }

    // The canvas strip's save: "save back", asked whether to overwrite, yes.
    const size_t asked = zendratest::Count(z.output, "zendra: asked ");
    z.Click(261, 93);
    ASSERT_TRUE(z.WaitFor([&] { return zendratest::Count(z.output, "zendra: asked ") > asked; }, 20)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(800)); // the question fades in
    z.Xdo("windowfocus --sync " + z.id + " key y");
    ASSERT_TRUE(z.WaitFor([&] { return fs::last_write_time(photo) != written; }, z.saveSeconds)) << z.output;
    z.Drain(1500);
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
    EXPECT_TRUE(z.Close()) << z.output;
}
