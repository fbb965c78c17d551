// Photos opened from the command line as a user opens them (`zendra o PATH`: the picture at
// screen size first, then the document): a camera photo with its sRGB profile opens into the
// same document as the same photo without it; a large 16-bit ProPhoto PNG, which opens through
// the picture decoded for its first view, shows what lcms2 makes of its 16-bit samples. In the
// album, a real photo tagged Display P3 as phones tag it shows large (Enter on the grid) with
// the colours lcms2 makes of its numbers.
#include "editor/EditPage.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/tests/ForeignPhoto.h"
#include "imaging/tests/LibjpegReference.h"
#include "platform/Path.h"
#include "platform/tests/ImageFileTestUtil.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The checksum the program printed for the tab of `photo` ("zendra: tab <path> <w>x<h> <sum>"),
// once the document is there.
std::string TabLine(zendratest::Session& z, const fs::path& photo)
{
    const std::string head = "zendra: tab " + photo.string() + " ";
    if (!z.WaitFor([&] { return z.output.find(head) != std::string::npos; }, z.shownSeconds))
        return "";
    const size_t at = z.output.find(head) + head.size();
    return z.output.substr(at, z.output.find('\n', at) - at);
}

int Difference(uint32_t shown, const uint8_t* want)
{
    const int r = int(shown >> 16 & 0xFF), g = int(shown >> 8 & 0xFF), b = int(shown & 0xFF);
    return std::max({std::abs(r - want[0]), std::abs(g - want[1]), std::abs(b - want[2])});
}

constexpr int kPatchW = 1000, kPatchH = 1000;
// Six 16-bit ProPhoto colours: darks whose 8-bit cut loses most, a blue far outside sRGB.
const uint16_t kProPhoto16[] = {900, 0, 0, 0, 0, 65535, 30000, 40000, 20000, 5000, 6000, 7000, 65535, 65535, 0, 20000, 5000, 45000};
const char kProPhotoFile[] = "/usr/share/color/icc/colord/ProPhotoRGB.icc";

// lcms2's float transform of the six colours into sRGB, as 8-bit levels.
std::vector<uint8_t> ProPhotoInSrgb()
{
    std::vector<uint8_t> out;
    cmsHPROFILE from = cmsOpenProfileFromFile(kProPhotoFile, "r");
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = from && to ? cmsCreateTransform(from, TYPE_RGB_DBL, to, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0) : nullptr;
    if (t) {
        double in[18], rgb[18];
        for (int i = 0; i < 18; ++i)
            in[i] = kProPhoto16[i] / 65535.0;
        cmsDoTransform(t, in, rgb, 6);
        for (double v : rgb)
            out.push_back(uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)));
        cmsDeleteTransform(t);
    }
    if (from)
        cmsCloseProfile(from);
    if (to)
        cmsCloseProfile(to);
    return out;
}

} // namespace

TEST(ZendraProfiledPhotoEndToEnd, ACameraPhotoWithItsSrgbProfileOpensAsTheSamePhotoWithoutIt)
{
    const fs::path original = "/usr/share/wallpapers/Kite/contents/images/1920x1080.jpg";
    ASSERT_TRUE(fs::exists(original)) << "scripts/setup.sh test installs plasma-workspace-wallpapers";
    zendratest::Session z;
    // 2560 x 1600: larger than the screen, so it opens through the picture decoded at screen size.
    const fs::path photo = z.home.root / "kite.jpg", plain = z.home.root / "kite-plain.jpg";
    fs::copy_file(original, photo);
    // The photo says uncalibrated beside its sRGB profile: without the profile its EXIF says sRGB
    // (uncalibrated with the camera's Make alone reads as Adobe RGB).
    ASSERT_EQ(testutil::Shell("exiftool -q -q -icc_profile:all= -ColorSpace#=1 -o " + testutil::Quote(plain.string()) + " " +
                              testutil::Quote(photo.string())),
              0);
    ASSERT_TRUE(z.Start(photo)) << z.output;
    const std::string profiled = TabLine(z, photo);
    ASSERT_FALSE(profiled.empty()) << z.output;
    z.Shot("profiled-photo-srgb");
    EXPECT_TRUE(z.Close()) << z.output;
    ASSERT_TRUE(z.Restart(plain)) << z.output;
    const std::string bare = TabLine(z, plain);
    ASSERT_FALSE(bare.empty()) << z.output;
    EXPECT_EQ(profiled, bare) << "the photo with its sRGB profile opens into another document than without it";
    EXPECT_TRUE(z.Close()) << z.output;
}

TEST(ZendraProfiledPhotoEndToEnd, ALarge16BitProPhotoPngShowsWhatLcms2MakesOfItsSamples)
{
    const std::vector<uint8_t> want = ProPhotoInSrgb();
    ASSERT_EQ(want.size(), 18u) << "lcms2 cannot read " << kProPhotoFile << " (scripts/setup.sh test installs colord-data)";
    zendratest::Session z;
    // 3000 x 2000: larger than the screen, so the PNG is decoded once for its first view and the
    // document is made from that decode.
    const fs::path photo = z.home.root / "prophoto.png";
    std::vector<uint8_t> rgb;
    rgb.reserve(size_t(3 * kPatchW) * 2 * kPatchH * 6);
    for (int y = 0; y < 2 * kPatchH; ++y)
        for (int x = 0; x < 3 * kPatchW; ++x)
            for (int c = 0; c < 3; ++c) {
                const uint16_t v = kProPhoto16[(x / kPatchW + 3 * (y / kPatchH)) * 3 + c];
                rgb.insert(rgb.end(), {uint8_t(v >> 8), uint8_t(v)});
            }
    testutil::WriteAll((z.home.root / "photo.rgb").string(), rgb);
    ASSERT_TRUE(testutil::Convert("-endian MSB -size 3000x2000 -depth 16 rgb:" + testutil::Quote((z.home.root / "photo.rgb").string()) +
                                      " -profile " + testutil::Quote(kProPhotoFile),
                                  photo.string()));
    ASSERT_TRUE(z.Start(photo)) << z.output;
    ASSERT_FALSE(TabLine(z, photo).empty()) << z.output;
    z.Drain(1500);
    zendratest::Canvas c;
    ASSERT_TRUE(zendratest::LastCanvas(z.output, c)) << z.output;
    testx::Screenshot shot;
    ASSERT_TRUE(testx::TakeScreenshot(z.xvfb.Display(), shot));
    z.Shot("profiled-photo-prophoto16-png");
    for (int i = 0; i < 6; ++i) {
        const double x = kPatchW / 2 + kPatchW * (i % 3) + 0.5, y = kPatchH / 2 + kPatchH * (i / 3) + 0.5;
        const int sx = z.g.x + c.left + int(x * c.zoom), sy = z.g.y + c.top + int(y * c.zoom);
        EXPECT_LE(Difference(zendratest::ShotPixel(shot, sx, sy), &want[size_t(i) * 3]), 1)
            << "patch " << i << " shows " << std::hex << zendratest::ShotPixel(shot, sx, sy);
    }
    EXPECT_TRUE(z.Close()) << z.output;
}

namespace {

// The path of the last "zendra: focus" line: the ids from the top-level sprite down.
std::string LastFocus(const std::string& output)
{
    const size_t at = output.rfind("zendra: focus ");
    if (at == std::string::npos)
        return {};
    const size_t end = output.find(" at ", at);
    return output.substr(at + 14, end == std::string::npos ? std::string::npos : end - at - 14);
}

// Where a picture (R, G, B a pixel) stands on the screen, pixel for pixel, and how far the
// screen is from it there: the place whose corners and centre lie nearest.
struct Found {
    int x = -1, y = -1;
    int worst = 999;   // largest channel difference over the whole picture
    double over1 = 1;  // share of channel values more than 1 off
};

Found FindOnScreen(const testx::Screenshot& shot, const testutil::RgbPicture& want)
{
    Found best;
    auto near = [&](int sx, int sy, int x, int y, int tolerance) {
        const uint8_t* s = shot.rgb.data() + (size_t(sy + y) * size_t(shot.width) + size_t(sx + x)) * 3;
        const uint8_t* w = want.At(x, y);
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(s[c]) - int(w[c])) > tolerance)
                return false;
        return true;
    };
    for (int sy = 0; sy + want.h <= shot.height; ++sy)
        for (int sx = 0; sx + want.w <= shot.width; ++sx) {
            if (!near(sx, sy, 0, 0, 4) || !near(sx, sy, want.w - 1, want.h - 1, 4) || !near(sx, sy, want.w / 2, want.h / 2, 4) ||
                !near(sx, sy, want.w - 1, 0, 4))
                continue;
            Found f;
            f.x = sx, f.y = sy, f.worst = 0;
            size_t over = 0;
            for (int y = 0; y < want.h; ++y)
                for (int x = 0; x < want.w; ++x) {
                    const uint8_t* s = shot.rgb.data() + (size_t(sy + y) * size_t(shot.width) + size_t(sx + x)) * 3;
                    const uint8_t* w = want.At(x, y);
                    for (int c = 0; c < 3; ++c) {
                        const int d = std::abs(int(s[c]) - int(w[c]));
                        f.worst = std::max(f.worst, d);
                        over += d > 1;
                    }
                }
            f.over1 = double(over) / double(want.rgb.size());
            if (f.worst < best.worst)
                best = f;
        }
    return best;
}

} // namespace

TEST(ZendraProfiledPhotoEndToEnd, TheAlbumsLargePreviewOfADisplayP3PhotoShowsWhatLcms2MakesOfIt)
{
    zendratest::Session z;
    z.readyLine = "zendra: presented";
    const fs::path pictures = z.home.Pictures();
    fs::create_directories(pictures);
    // A camera photo's crop (a kite of saturated colours in the sky), shown whole at its own
    // size; its numbers stay, the profile says they are Display P3's (as a phone writes them:
    // version 4, the sRGB curve).
    const char kPhoto[] = "/usr/share/wallpapers/Kite/contents/images/1920x1080.jpg";
    ASSERT_TRUE(fs::exists(kPhoto)) << kPhoto << " is missing: scripts/setup.sh test installs plasma-workspace-wallpapers";
    testutil::WriteAll((z.home.root / "p3.icc").string(), testutil::RgbSpaceProfileBytes(testutil::RgbSpace::DisplayP3));
    const fs::path photo = pictures / "phone.jpg";
    ASSERT_TRUE(testutil::Convert(testutil::Quote(kPhoto) + " +profile '*' -crop 400x300+1533+482 +repage -profile " +
                                      testutil::Quote((z.home.root / "p3.icc").string()) + " -quality 92",
                                  photo.string()));
    // What lcms2's float transform makes of libjpeg's numbers of the file.
    testutil::RgbPicture numbers, want;
    ASSERT_TRUE(testutil::ReadLibjpegFile(photo.string(), numbers));
    ASSERT_EQ(numbers.w, 400);
    want = numbers;
    {
        cmsHPROFILE from = testutil::OpenRgbSpaceProfile(testutil::RgbSpace::DisplayP3);
        cmsHPROFILE to = cmsCreate_sRGBProfile();
        cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_DBL, to, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
        cmsCloseProfile(from);
        cmsCloseProfile(to);
        ASSERT_NE(t, nullptr);
        std::vector<double> in(numbers.rgb.begin(), numbers.rgb.end()), out(in.size());
        for (double& v : in)
            v /= 255.0;
        cmsDoTransform(t, in.data(), out.data(), cmsUInt32Number(in.size() / 3));
        cmsDeleteTransform(t);
        for (size_t i = 0; i < out.size(); ++i)
            want.rgb[i] = uint8_t(std::lround(std::clamp(out[i], 0.0, 1.0) * 255.0));
    }
    int changed = 0; // the profile moves the photo's colours: its raw numbers would not pass
    for (size_t i = 0; i < want.rgb.size(); ++i)
        changed = std::max(changed, std::abs(int(want.rgb[i]) - int(numbers.rgb[i])));
    ASSERT_GT(changed, 10);

    ASSERT_TRUE(z.Start({})) << z.output;
    auto keys = [&](const std::string& k, double after) {
        z.Xdo("windowfocus --sync " + z.id + " key --delay 150 " + k + " sleep " + std::to_string(after));
    };
    // Tab to the folder tree, Enter gives the grid the keys; Right goes from ".." to the photo,
    // Enter shows it large.
    const std::string folderTree = "100/1000/100/1000/19", grid = "100/1000/102";
    for (int i = 0; i < 30 && LastFocus(z.output) != folderTree; ++i) {
        const size_t before = zendratest::Count(z.output, "zendra: focus ");
        keys("Tab", 0.2);
        z.WaitFor([&] { return zendratest::Count(z.output, "zendra: focus ") > before; }, 5);
    }
    ASSERT_EQ(LastFocus(z.output), folderTree) << z.output;
    keys("Return", 0.5);
    ASSERT_TRUE(z.WaitFor([&] { return LastFocus(z.output) == grid; }, 10)) << z.output;
    keys("Right", 0.5);
    keys("Return", 1.5);
    // The preview opens with an animation: the picture stands at its own size once it ends.
    Found found;
    testx::Screenshot shot;
    z.WaitFor(
        [&] {
            if (!testx::TakeScreenshot(z.xvfb.Display(), shot))
                return false;
            found = FindOnScreen(shot, want);
            return found.worst <= 1;
        },
        30);
    z.Shot("album-preview-display-p3");
    ASSERT_GE(found.x, 0) << "the photo is nowhere on the screen at its own size";
    EXPECT_LE(found.worst, 1) << "at " << found.x << "," << found.y;
    EXPECT_EQ(found.over1, 0);
    keys("Escape", 1.0);
    EXPECT_TRUE(z.Close()) << z.output;
}
