// Smart erase of a large area on a real photo, end to end under a private X server driven by
// xdotool: storm clouds (mate-backgrounds, which scripts/setup.sh test installs) opened from the
// command line, a 900 x 290 rectangle dragged with the rectangle selection tool, the selection
// panel's smart erase button clicked, the result saved as PNG through the canvas strip. The saved
// file's block borders must break the clouds no more than the lines through the blocks do, as on
// the photo itself (algorithms/tests/SeamMeasure.h); a patchwork breaks them at every border.
#include "algorithms/Inpainting.h"
#include "algorithms/tests/SeamMeasure.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

using zendratest::Canvas;
using zendratest::Count;
using zendratest::LastCanvas;

const char kPhoto[] = "/usr/share/backgrounds/mate/nature/Storm.jpg";
// The rectangle, in the photo's pixels: soft storm clouds.
constexpr seams::Rect kArea{500, 250, 900, 290};
// How far above the photo's own ratio of breaks the saved fill may lie (the clouds' allowance of
// the algorithm's test).
constexpr double kSeamAllowance = 0.10;
// The most the selection's outline may break the texture, as a multiple of the photo's own lines
// there (the saved file is dithered, which adds to the change across rows).
constexpr double kOutlineAllowance = 1.8;

seams::Picture Luminance(const ImageBuffer8& picture)
{
    return seams::Picture(picture.width, picture.height, [&](int x, int y, double rgb[3]) {
        const uint8_t* px = picture.data + (size_t(y) * picture.width + x) * 4;
        rgb[0] = px[2], rgb[1] = px[1], rgb[2] = px[0];
    });
}

} // namespace

TEST(ZendraSmartEraseEndToEnd, ALargeAreaOfCloudsSavedShowsNoBlockBorders)
{
    if (!fs::exists(kPhoto))
        GTEST_SKIP() << kPhoto << " is missing (scripts/setup.sh test installs mate-backgrounds)";
    zendratest::Session z;
    z.shownSeconds = 90;
    const fs::path photo = z.home.root / "storm.jpg", saved = z.home.root / "erased.png";
    fs::copy_file(kPhoto, photo);
    ASSERT_TRUE(z.Start(photo)) << z.output;
    Canvas c;
    ASSERT_TRUE(LastCanvas(z.output, c)) << z.output;
    // A photo pixel on the screen (the whole photo is shown, from its top-left).
    auto image = [&](int x, int y) {
        return std::to_string(z.g.x + c.left + int((x + 0.5) * c.zoom)) + " " +
               std::to_string(z.g.y + c.top + int((y + 0.5) * c.zoom));
    };
    z.Shot("smarterase-opened");

    // The rectangle selection tool from the tool page, the rectangle dragged over the clouds.
    z.Xdo("mousemove " + z.At(829, 117) + " sleep 0.3 click 1 sleep 0.6 mousemove " + image(kArea.x, kArea.y) +
          " sleep 0.3 mousedown 1 sleep 0.2 mousemove " + image(kArea.x + kArea.w / 2, kArea.y + kArea.h / 2) +
          " sleep 0.1 mousemove " + image(kArea.x + kArea.w, kArea.y + kArea.h) + " sleep 0.3 mouseup 1 sleep 1");
    z.Shot("smarterase-selected");
    // The selection panel sits above the selection's top-left corner; its third button erases.
    const int panelX = c.left + int(kArea.x * c.zoom), panelY = c.top + int(kArea.y * c.zoom) - 20;
    z.Click(panelX + 50, panelY + 10);
    ASSERT_TRUE(z.WaitFor([&] { return z.output.find(" name Smart erase ") != std::string::npos; }, 240))
        << z.output;
    z.Drain(1500);
    z.Shot("smarterase-erased");
    EXPECT_EQ(z.output.find("smarterasefaild"), std::string::npos);
    ASSERT_TRUE(z.Save(saved, 1)) << z.output;
    ASSERT_TRUE(z.Close()) << z.output;

    ImageBuffer8 original{}, erased{};
    ASSERT_TRUE(LoadImage8(photo.u16string().c_str(), original));
    ASSERT_TRUE(CodecLoadImage8(erased, saved.u16string().c_str()));
    ASSERT_EQ(erased.width, original.width);
    ASSERT_EQ(erased.height, original.height);
    // The erase changed the area, and only around it.
    double inside = 0, outside = 0;
    int64_t nInside = 0, nOutside = 0;
    for (int y = 0; y < original.height; ++y)
        for (int x = 0; x < original.width; ++x) {
            const uint8_t* a = original.data + (size_t(y) * original.width + x) * 4;
            const uint8_t* b = erased.data + (size_t(y) * erased.width + x) * 4;
            const double d = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
            const bool in = x >= kArea.x + 8 && x < kArea.x + kArea.w - 8 && y >= kArea.y + 8 && y < kArea.y + kArea.h - 8;
            const bool far = x < kArea.x - 40 || x >= kArea.x + kArea.w + 40 || y < kArea.y - 40 || y >= kArea.y + kArea.h + 40;
            if (in)
                inside += d, ++nInside;
            else if (far)
                outside += d, ++nOutside;
        }
    // Away from the area the saved file differs from the photo by the save's dithering alone
    // (a step at most in each channel); the area was filled with other pixels.
    std::printf("mean difference (R + G + B): %.2f in the area, %.2f away from it\n", inside / nInside,
                outside / nOutside);
    EXPECT_LT(outside / nOutside, 3.0) << "the photo changed away from the area";
    EXPECT_GT(inside / nInside, outside / nOutside + 3.0) << "the area was not filled";

    // The patch size the fill takes for this selection gives the block grid measured.
    Plane8 selection{};
    ASSERT_TRUE(AllocPlane8(selection, original.width, original.height));
    std::memset(selection.data, 0, size_t(selection.width) * selection.height);
    for (int y = kArea.y; y < kArea.y + kArea.h; ++y)
        std::memset(selection.data + size_t(y) * selection.width + kArea.x, 255, kArea.w);
    const int patch = EstimatePatchSize(selection);
    FreePlane8(selection);
    const seams::Picture before = Luminance(original), after = Luminance(erased);
    const seams::Grid grid = seams::GridOver(kArea, patch);
    const seams::Result own = seams::Measure(before, kArea, grid), ours = seams::Measure(after, kArea, grid);
    const double outline = seams::OutlineBreak(after, before, kArea);
    std::printf("saved fill: patch %d, borders / middles %.2f over %d borders (the photo's own %.2f), outline %.2f\n",
                patch, ours.Ratio(), ours.count, own.Ratio(), outline);
    EXPECT_GE(ours.count, 40);
    EXPECT_LE(ours.Ratio(), own.Ratio() + kSeamAllowance) << "the block borders show in the saved file";
    EXPECT_LE(outline, kOutlineAllowance) << "the selection's outline shows in the saved file";
    FreeImageBuffer(original);
    FreeImageBuffer(erased);
}
