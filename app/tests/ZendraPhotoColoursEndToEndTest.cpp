// A camera photo whose EXIF says Adobe RGB (an Olympus E-M1 photo as published: uncalibrated,
// the camera's Make, no profile), seen as a user sees it: its thumbnail in the album's grid, its
// large preview (Enter on the grid), then the photo opened in the editor. Every view shows what
// lcms2's Adobe RGB (1998) transform makes of its numbers, to a level, read back from the screen.
#include "imaging/ColourTables.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/tests/ForeignPhoto.h"
#include "imaging/tests/LibjpegReference.h"
#include "platform/tests/ImageFileTestUtil.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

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

// What lcms2's float transform makes of 8-bit Adobe RGB numbers in 8-bit sRGB.
testutil::RgbPicture AdobeInSrgb(const testutil::RgbPicture& numbers)
{
    testutil::RgbPicture out = numbers;
    cmsHPROFILE from = testutil::OpenRgbSpaceProfile(testutil::RgbSpace::AdobeRgb);
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_DBL, to, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    if (!t) {
        out.rgb.clear();
        return out;
    }
    std::vector<double> in(numbers.rgb.begin(), numbers.rgb.end()), shown(in.size());
    for (double& v : in)
        v /= 255.0;
    cmsDoTransform(t, in.data(), shown.data(), cmsUInt32Number(in.size() / 3));
    cmsDeleteTransform(t);
    for (size_t i = 0; i < shown.size(); ++i)
        out.rgb[i] = uint8_t(std::lround(std::clamp(shown[i], 0.0, 1.0) * 255.0));
    return out;
}

// Where a picture stands on the screen pixel for pixel, and how far the screen is from it there
// over the pixels `counted` takes (the grid lightens a thumbnail's outer pixels and puts its EXIF
// badge in its corner): the place whose inner corners and centre lie nearest.
struct Found {
    int x = -1, y = -1;
    int worst = 999;
    std::array<double, 3> mean{}; // of the screen's pixels there, per channel
};

Found FindOnScreen(const testx::Screenshot& shot, const testutil::RgbPicture& want, const std::function<bool(int, int)>& counted)
{
    Found best;
    auto at = [&](int sx, int sy, int x, int y) {
        return shot.rgb.data() + (size_t(sy + y) * size_t(shot.width) + size_t(sx + x)) * 3;
    };
    auto near = [&](int sx, int sy, int x, int y) {
        const uint8_t* s = at(sx, sy, x, y);
        const uint8_t* w = want.At(x, y);
        return std::abs(s[0] - w[0]) <= 4 && std::abs(s[1] - w[1]) <= 4 && std::abs(s[2] - w[2]) <= 4;
    };
    // Where the raw numbers are shown, the probes lie far off: nothing is found.
    const int in = 3;
    for (int sy = 0; sy + want.h <= shot.height; ++sy)
        for (int sx = 0; sx + want.w <= shot.width; ++sx) {
            if (!near(sx, sy, want.w / 2, want.h / 2) || !near(sx, sy, want.w - in, want.h - in) ||
                !near(sx, sy, in, want.h - in) || !near(sx, sy, want.w - in, in))
                continue;
            Found f;
            f.x = sx, f.y = sy, f.worst = 0;
            size_t n = 0;
            for (int y = 0; y < want.h; ++y)
                for (int x = 0; x < want.w; ++x) {
                    if (!counted(x, y))
                        continue;
                    ++n;
                    const uint8_t* s = at(sx, sy, x, y);
                    const uint8_t* w = want.At(x, y);
                    for (int c = 0; c < 3; ++c) {
                        f.worst = std::max(f.worst, std::abs(int(s[c]) - int(w[c])));
                        f.mean[size_t(c)] += s[c];
                    }
                }
            for (double& m : f.mean)
                m /= double(std::max<size_t>(n, 1));
            if (f.worst < best.worst)
                best = f;
        }
    return best;
}

// The mean of each channel over a picture.
std::array<double, 3> Mean(const testutil::RgbPicture& p, const std::function<bool(int, int)>& counted)
{
    std::array<double, 3> m{};
    size_t n = 0;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x)
            if (counted(x, y)) {
                ++n;
                for (int c = 0; c < 3; ++c)
                    m[size_t(c)] += p.At(x, y)[c];
            }
    for (double& v : m)
        v /= double(std::max<size_t>(n, 1));
    return m;
}

testutil::RgbPicture Rgb(const ImageBuffer8& image)
{
    testutil::RgbPicture out;
    out.w = image.width, out.h = image.height;
    for (size_t i = 0; i < image.pixelCount; ++i)
        out.rgb.insert(out.rgb.end(), {image.data[i * 4 + 2], image.data[i * 4 + 1], image.data[i * 4]});
    return out;
}

} // namespace

TEST(ZendraPhotoColoursEndToEnd, AnAdobeRgbCameraPhotoShowsLcms2sColoursInItsThumbnailPreviewAndDocument)
{
    zendratest::Session z;
    z.readyLine = "zendra: presented";
    z.home.SetDword(u"Album", u"ViewMode", 4); // large thumbnails: the cell shows the thumbnail at its own size
    const fs::path pictures = z.home.Pictures();
    const fs::path source = fs::path(ZENDRA_SOURCE_DIR) / "imaging/tests/data/photos/DarkestHour.jpg";
    const fs::path photo = pictures / "olympus.jpg";
    fs::copy_file(source, photo);
    ASSERT_EQ(testutil::ExifTool("-ColorSpace", photo.string()), "65535");
    ASSERT_FALSE(testutil::ExifTool("-Make", photo.string()).empty());

    // The photo's numbers as libjpeg decodes them, and lcms2's colours of them; the thumbnail's
    // numbers are those of the same file said to be sRGB (kept out of the album's folder).
    testutil::RgbPicture numbers;
    ASSERT_TRUE(testutil::ReadLibjpegFile(photo.string(), numbers));
    const testutil::RgbPicture want = AdobeInSrgb(numbers);
    ASSERT_EQ(want.rgb.size(), numbers.rgb.size());
    const fs::path twin = z.home.root / "twin.jpg";
    ASSERT_EQ(testutil::Shell("exiftool -q -q -ColorSpace#=1 -o " + testutil::Quote(twin.string()) + " " +
                              testutil::Quote(photo.string())),
              0);
    ImageBuffer8 thumb8;
    ASSERT_EQ(LoadThumbnail(twin.u16string().c_str(), 200, thumb8, false), 1);
    const testutil::RgbPicture wantThumb = AdobeInSrgb(Rgb(thumb8));
    FreeImageBuffer(thumb8);
    int moved = 0; // the conversion moves the photo's colours: its raw numbers would not pass
    for (size_t i = 0; i < want.rgb.size(); ++i)
        moved = std::max(moved, std::abs(int(want.rgb[i]) - int(numbers.rgb[i])));
    ASSERT_GT(moved, 10);

    ASSERT_TRUE(z.Start({})) << z.output;
    auto keys = [&](const std::string& k, double after) {
        z.Xdo("windowfocus --sync " + z.id + " key --delay 150 " + k + " sleep " + std::to_string(after));
    };
    // Tab to the folder tree, Enter gives the grid the keys; Right goes from ".." to the photo and
    // selects it (a selected cell shows its thumbnail at full strength).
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

    // The thumbnail: its outer pixels are lightened and its EXIF badge (26 x 12) covers a corner.
    const auto inner = [&](int x, int y) {
        return x > 0 && y > 0 && x < wantThumb.w - 1 && y < wantThumb.h - 1 && !(x < 28 && y < 14);
    };
    Found thumb;
    testx::Screenshot shot;
    z.WaitFor(
        [&] {
            if (!testx::TakeScreenshot(z.xvfb.Display(), shot))
                return false;
            thumb = FindOnScreen(shot, wantThumb, inner);
            return thumb.worst <= 1;
        },
        30);
    z.Shot("photo-colours-thumbnail");
    ASSERT_GE(thumb.x, 0) << "the thumbnail is nowhere on the screen in lcms2's colours";
    EXPECT_LE(thumb.worst, 1) << "thumbnail at " << thumb.x << "," << thumb.y;

    // The large preview shows the photo whole at its own size.
    const auto every = [](int, int) { return true; };
    keys("Return", 1.5);
    Found preview;
    z.WaitFor(
        [&] {
            if (!testx::TakeScreenshot(z.xvfb.Display(), shot))
                return false;
            preview = FindOnScreen(shot, want, every);
            return preview.worst <= 1;
        },
        30);
    z.Shot("photo-colours-preview");
    ASSERT_GE(preview.x, 0) << "the preview is nowhere on the screen in lcms2's colours";
    EXPECT_LE(preview.worst, 1) << "preview at " << preview.x << "," << preview.y;
    testutil::RgbPicture previewShown = want;
    for (int y = 0; y < want.h; ++y)
        for (int x = 0; x < want.w; ++x)
            std::copy_n(shot.rgb.data() + (size_t(preview.y + y) * size_t(shot.width) + size_t(preview.x + x)) * 3, 3,
                        previewShown.rgb.data() + (size_t(y) * size_t(want.w) + size_t(x)) * 3);
    keys("Escape", 1.0);
    EXPECT_TRUE(z.Close()) << z.output;

    // The editor shows the document at its own size: lcms2's colours, the preview's pixels.
    z.readyLine = "zendra: photo shown";
    ASSERT_TRUE(z.Restart(photo)) << z.output;
    z.Drain(1500);
    Found document;
    z.WaitFor(
        [&] {
            if (!testx::TakeScreenshot(z.xvfb.Display(), shot))
                return false;
            document = FindOnScreen(shot, previewShown, every);
            return document.worst <= 1;
        },
        30);
    z.Shot("photo-colours-document");
    ASSERT_GE(document.x, 0) << "the document is nowhere on the screen in the preview's colours";
    EXPECT_LE(document.worst, 1) << "the document against the preview";
    const Found documentAgainstLcms2 = FindOnScreen(shot, want, every);
    EXPECT_LE(documentAgainstLcms2.worst, 1) << "the document against lcms2";
    std::printf("largest differences on the screen, levels: thumbnail %d, preview %d, document %d (from lcms2), %d (from the "
                "preview)\n",
                thumb.worst, preview.worst, documentAgainstLcms2.worst, document.worst);
    // The thumbnail is a reduced picture: over the part of it compared, its colours are on
    // average those of the same part of the document.
    const auto innerOfDocument = [&](int x, int y) { return inner(x * wantThumb.w / want.w, y * wantThumb.h / want.h); };
    const std::array<double, 3> documentMean = Mean(previewShown, innerOfDocument);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(thumb.mean[size_t(c)], documentMean[size_t(c)], 1.0) << "thumbnail and document, channel " << c;
    EXPECT_TRUE(z.Close()) << z.output;
}
