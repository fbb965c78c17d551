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

// Opens the photo in the program, drags the rectangle with the rectangle selection tool, clicks
// the selection panel's smart erase button and saves the result as PNG; then reads the photo and
// the saved file back (the decoder's 8 bits).
void EraseAndSave(const char* source, const seams::Rect& area, const char* shotName, ImageBuffer8& original,
                  ImageBuffer8& erased, double* zoom = nullptr)
{
    zendratest::Session z;
    z.shownSeconds = 90;
    const fs::path photo = z.home.root / "photo.jpg", saved = z.home.root / "erased.png";
    fs::copy_file(source, photo);
    ASSERT_TRUE(z.Start(photo)) << z.output;
    // The canvas is reported once the whole photo is in its tab (a large one shows reduced first).
    const std::string whole = "zendra: tab " + photo.string() + " ";
    ASSERT_TRUE(z.WaitFor([&] { return z.output.find(whole) != std::string::npos; }, z.shownSeconds)) << z.output;
    z.Drain(1000);
    Canvas c;
    ASSERT_TRUE(LastCanvas(z.output, c)) << z.output;
    if (zoom)
        *zoom = c.zoom;
    // A photo pixel on the screen (the whole photo is shown, from its top-left).
    auto image = [&](int x, int y) {
        return std::to_string(z.g.x + c.left + int((x + 0.5) * c.zoom)) + " " +
               std::to_string(z.g.y + c.top + int((y + 0.5) * c.zoom));
    };
    z.Shot(std::string(shotName) + "-opened");

    // The rectangle selection tool from the tool page, the rectangle dragged over the area.
    z.Xdo("mousemove " + z.At(829, 117) + " sleep 0.3 click 1 sleep 0.6 mousemove " + image(area.x, area.y) +
          " sleep 0.3 mousedown 1 sleep 0.2 mousemove " + image(area.x + area.w / 2, area.y + area.h / 2) +
          " sleep 0.1 mousemove " + image(area.x + area.w, area.y + area.h) + " sleep 0.3 mouseup 1 sleep 1");
    z.Shot(std::string(shotName) + "-selected");
    // The selection panel sits 20 pixels above the selection's top-left corner (at the corner
    // when that would leave the view); its third button erases.
    const int panelX = c.left + int(area.x * c.zoom), corner = c.top + int(area.y * c.zoom);
    z.Click(panelX + 50, (corner - 20 >= 0 ? corner - 20 : corner) + 10);
    ASSERT_TRUE(z.WaitFor([&] { return z.output.find(" name Smart erase ") != std::string::npos; }, 240))
        << z.output;
    z.Drain(1500);
    z.Shot(std::string(shotName) + "-erased");
    EXPECT_EQ(z.output.find("smarterasefaild"), std::string::npos);
    ASSERT_TRUE(z.Save(saved, 1)) << z.output;
    ASSERT_TRUE(z.Close()) << z.output;
    ASSERT_TRUE(LoadImage8(photo.u16string().c_str(), original));
    ASSERT_TRUE(CodecLoadImage8(erased, saved.u16string().c_str()));
    ASSERT_EQ(erased.width, original.width);
    ASSERT_EQ(erased.height, original.height);
}

// The patch size the fill takes for a rectangle selected on a picture of that size.
int PatchFor(const ImageBuffer8& picture, const seams::Rect& area)
{
    Plane8 selection{};
    if (!AllocPlane8(selection, picture.width, picture.height))
        return 0;
    std::memset(selection.data, 0, size_t(selection.width) * selection.height);
    for (int y = area.y; y < area.y + area.h; ++y)
        std::memset(selection.data + size_t(y) * selection.width + area.x, 255, area.w);
    const int patch = EstimatePatchSize(selection);
    FreePlane8(selection);
    return patch;
}

} // namespace

TEST(ZendraSmartEraseEndToEnd, ALargeAreaOfCloudsSavedShowsNoBlockBorders)
{
    if (!fs::exists(kPhoto))
        GTEST_SKIP() << kPhoto << " is missing (scripts/setup.sh test installs mate-backgrounds)";
    ImageBuffer8 original{}, erased{};
    EraseAndSave(kPhoto, kArea, "smarterase", original, erased);
    if (HasFatalFailure()) {
        FreeImageBuffer(original);
        FreeImageBuffer(erased);
        return;
    }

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
    const int patch = PatchFor(original, kArea);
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

// A cloud's top erased through the program (plasma-workspace-wallpapers' Kite, a 900 x 290
// rectangle whose top edge cuts a cloud), saved and read back: no side of the outline may show as
// a line, each measured on its own against the photo's own steps nearby (SeamMeasure.h). The block
// borders are held to a loose limit only: lighter squares from blue windows still pass it. The
// fill fades its soft edge into the pixels just outside the selection: cut back to the
// selection, that fade left a line along the top (2.99) and the right (4.14).
TEST(ZendraSmartEraseEndToEnd, ACloudsTopSavedShowsNoLineAlongAnySide)
{
    const char photo[] = "/usr/share/wallpapers/Kite/contents/images/2560x1600.jpg";
    if (!fs::exists(photo))
        GTEST_SKIP() << photo << " is missing (scripts/setup.sh test installs plasma-workspace-wallpapers)";
    const seams::Rect area{1500, 80, 900, 290};
    ImageBuffer8 original{}, erased{};
    double zoom = 1;
    EraseAndSave(photo, area, "smarterase-cloud", original, erased, &zoom);
    if (!HasFatalFailure()) {
        // The rectangle was dragged on the reduced view: its edges are known to a screen pixel.
        const int reach = 3 + int(std::ceil(1 / zoom));
        const int patch = PatchFor(original, area);
        const seams::Picture before = Luminance(original), after = Luminance(erased);
        seams::Shape shape{original.width, original.height, std::vector<uint8_t>(size_t(original.width) * original.height)};
        for (int y = area.y; y < area.y + area.h; ++y)
            std::fill_n(shape.inside.begin() + size_t(y) * shape.width + area.x, area.w, 1);
        const seams::Grid grid = seams::GridOver(area, patch);
        std::vector<std::pair<int, int>> blocks;
        for (int r = 0; r < grid.rows; ++r)
            for (int c = 0; c < grid.columns; ++c)
                blocks.emplace_back(grid.x0 + c * patch, grid.y0 + r * patch);
        const seams::Sides sides = seams::SideSteps(after, before, shape, reach);
        const seams::Borders borders = seams::BorderSteps(after, before, shape, blocks, patch, reach);
        std::printf("zoom %.3f, reach %d; saved fill: sides top %.2f bottom %.2f left %.2f right %.2f; %zu borders, worst %.2f, %.2f above 1.5\n",
                    zoom, reach, sides.side[0], sides.side[1], sides.side[2], sides.side[3], borders.ratio.size(), borders.Worst(),
                    borders.ShareAbove(1.5));
        EXPECT_GE(borders.ratio.size(), 100u);
        const char* names[4] = {"top", "bottom", "left", "right"};
        for (int s = 0; s < 4; ++s)
            EXPECT_LE(sides.side[s], 1.5) << "the " << names[s] << " side of the outline shows in the saved file";
        // The fill before the membrane: worst 5.4, 0.16 of the borders above 1.5 (bench/README.md).
        EXPECT_LE(borders.Worst(), 4.5) << "a block stands out from its neighbours in the saved file";
        EXPECT_LE(borders.ShareAbove(1.5), 0.17) << "blocks stand out from their neighbours in the saved file";
    }
    FreeImageBuffer(original);
    FreeImageBuffer(erased);
}
