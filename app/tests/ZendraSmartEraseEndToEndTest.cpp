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
#include "imaging/tests/LibjpegReference.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using zendratest::Canvas;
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

// The progress box (300 x 70, in the middle of the window) keeps its template's buttons hidden:
// no focus ring may stand round them. The strip between its bar and its bottom edge is grey; the
// ring's accent, even at its faint strength after a click, is bluer than it is red.
void ExpectNoRingInTheProgressBox(zendratest::Session& z)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(600)); // its fade-in
    testx::Screenshot s;
    ASSERT_TRUE(testx::TakeScreenshot(z.xvfb.Display(), s));
    z.Drain(0);
    if (z.output.find(zendratest::kDialogDown, z.output.rfind(zendratest::kDialogUp)) != std::string::npos) {
        ADD_FAILURE() << "the erase ended before the box could be looked at";
        return;
    }
    const int left = z.g.x + z.g.width / 2 - 150, top = z.g.y + z.g.height / 2 - 40;
    int blue = 0;
    for (int y = top + 61; y < top + 70; ++y)
        for (int x = left + 4; x < left + 296; ++x) {
            const uint32_t p = zendratest::ShotPixel(s, x, y);
            if (int(p & 0xFF) - int(p >> 16 & 0xFF) > 8)
                ++blue;
        }
    EXPECT_EQ(blue, 0) << "a focus ring in the progress box";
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
    ASSERT_TRUE(z.ClickOpening(panelX + 50, (corner - 20 >= 0 ? corner - 20 : corner) + 10, 60)) << z.output;
    ExpectNoRingInTheProgressBox(z);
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

namespace {

// Luminance of a libjpeg decode, with what the grass test below measures of it.
struct Lum {
    int w = 0, h = 0;
    std::vector<double> v;
    explicit Lum(const testutil::RgbPicture& p) : w(p.w), h(p.h), v(size_t(p.w) * p.h)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* q = p.At(x, y);
                v[size_t(y) * w + x] = 0.299 * q[0] + 0.587 * q[1] + 0.114 * q[2];
            }
    }
    double At(int x, int y) const { return v[size_t(y) * w + x]; }
};

struct Stats {
    double mean = 0, deviation = 0, grain = 0; // grain: the mean step from a pixel to the next
};

// Over the pixels of the rectangle (clipped to the picture) for which `in` holds.
template <class In>
Stats Measure(const Lum& l, const seams::Rect& r, In in)
{
    double sum = 0, squares = 0, steps = 0;
    int64_t n = 0, pairs = 0;
    for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, l.h); ++y)
        for (int x = std::max(r.x, 0); x < std::min(r.x + r.w, l.w); ++x) {
            if (!in(x, y))
                continue;
            sum += l.At(x, y), squares += l.At(x, y) * l.At(x, y), ++n;
            if (x + 1 < l.w && in(x + 1, y))
                steps += std::abs(l.At(x + 1, y) - l.At(x, y)), ++pairs;
        }
    Stats s;
    if (n == 0 || pairs == 0)
        return s;
    s.mean = sum / n;
    s.deviation = std::sqrt(std::max(0.0, squares / n - s.mean * s.mean));
    s.grain = steps / pairs;
    return s;
}

} // namespace

// Smart erase as a user reaches it by the menu: a rectangle of grass (mate-backgrounds'
// GreenMeadow, a JPEG) dragged with the rectangle selection tool, the enhancement menu opened and
// its smart erase taken by its key, the photo saved back over itself. libjpeg reads both files:
// away from the area the saved photo is the original within what the save's encoder and dither
// lose; the area holds other pixels, as light, as varied and as grainy as the grass around it. A
// smear (OpenCV's Telea: grain 0.39 of the ring's) or a pale or flat patch fails.
TEST(ZendraSmartEraseEndToEnd, GrassErasedByTheMenuAndSavedAsJpegKeepsItsGrain)
{
    const char source[] = "/usr/share/backgrounds/mate/nature/GreenMeadow.jpg";
    if (!fs::exists(source))
        GTEST_SKIP() << source << " is missing (scripts/setup.sh test installs mate-backgrounds)";
    const seams::Rect area{300, 600, 360, 200};
    zendratest::Session z;
    z.shownSeconds = 90;
    const fs::path photo = z.home.root / "meadow.jpg";
    fs::copy_file(source, photo);
    testutil::RgbPicture original;
    ASSERT_TRUE(testutil::ReadLibjpegFile(photo.string(), original));
    // What libjpeg alone loses writing the photo's pixels at the save's settings (quality 95,
    // full chroma).
    const fs::path again = z.home.root / "again.jpg";
    ASSERT_TRUE(testutil::WriteLibjpegFile(again.string(), original, {3, 1, 1, false, 95}));
    testutil::RgbPicture reencoded;
    ASSERT_TRUE(testutil::ReadLibjpegFile(again.string(), reencoded));

    ASSERT_TRUE(z.Start(photo, {{"ZENDRA_SAVE_TILE", "102"}})) << z.output; // the panel's "save back"
    const std::string whole = "zendra: tab " + photo.string() + " ";
    ASSERT_TRUE(z.WaitFor([&] { return z.output.find(whole) != std::string::npos; }, z.shownSeconds)) << z.output;
    z.Drain(1000);
    Canvas c;
    ASSERT_TRUE(LastCanvas(z.output, c)) << z.output;
    auto image = [&](int x, int y) {
        return std::to_string(z.g.x + c.left + int((x + 0.5) * c.zoom)) + " " +
               std::to_string(z.g.y + c.top + int((y + 0.5) * c.zoom));
    };
    z.Xdo("mousemove " + z.At(829, 117) + " sleep 0.3 click 1 sleep 0.6 mousemove " + image(area.x, area.y) +
          " sleep 0.3 mousedown 1 sleep 0.2 mousemove " + image(area.x + area.w / 2, area.y + area.h / 2) +
          " sleep 0.1 mousemove " + image(area.x + area.w, area.y + area.h) + " sleep 0.3 mouseup 1 sleep 1");
    z.Shot("smarterase-menu-selected");
    // The command panel's enhancement menu, then its smart erase by the row's key.
    z.Xdo("windowfocus --sync " + z.id + " mousemove " + z.At(100, 463) + " sleep 0.3 click 1 sleep 1");
    z.Shot("smarterase-menu-open");
    z.Xdo("windowfocus --sync " + z.id + " key r");
    ASSERT_TRUE(z.WaitFor([&] { return z.output.find(" name Smart erase ") != std::string::npos; }, 240)) << z.output;
    z.Drain(1500);
    z.Shot("smarterase-menu-erased");
    EXPECT_EQ(z.output.find("smarterasefaild"), std::string::npos);

    ASSERT_TRUE(z.SaveBack(photo)) << z.output;
    z.Drain(1500);
    ASSERT_TRUE(z.Close()) << z.output;

    testutil::RgbPicture saved;
    ASSERT_TRUE(testutil::ReadLibjpegFile(photo.string(), saved));
    ASSERT_EQ(saved.w, original.w);
    ASSERT_EQ(saved.h, original.h);
    const Lum before(original), after(saved), encoder(reencoded);

    // Away from the area: the area's soft edge, then a JPEG block either side of it.
    auto far = [&](int x, int y) {
        return x < area.x - 32 || x >= area.x + area.w + 32 || y < area.y - 32 || y >= area.y + area.h + 32;
    };
    double worst = 0, mean = 0, encoderWorst = 0, encoderMean = 0;
    int64_t n = 0;
    for (int y = 0; y < before.h; ++y)
        for (int x = 0; x < before.w; ++x)
            if (far(x, y)) {
                const double d = std::abs(after.At(x, y) - before.At(x, y)), e = std::abs(encoder.At(x, y) - before.At(x, y));
                worst = std::max(worst, d), mean += d, encoderWorst = std::max(encoderWorst, e), encoderMean += e, ++n;
            }
    mean /= double(n), encoderMean /= double(n);
    std::printf("away from the area: luma worst %.1f mean %.2f (libjpeg alone %.1f, %.2f)\n", worst, mean, encoderWorst, encoderMean);
    // The dither moves a channel by a level at most, luma by one; the encoder does the rest.
    EXPECT_LE(worst, encoderWorst + 2) << "the photo changed away from the area";
    EXPECT_LE(mean, encoderMean + 0.5) << "the photo changed away from the area";

    auto inside = [&](int x, int y) {
        return x >= area.x + 8 && x < area.x + area.w - 8 && y >= area.y + 8 && y < area.y + area.h - 8;
    };
    auto ring = [&](int x, int y) {
        const bool near = x >= area.x - 48 && x < area.x + area.w + 48 && y >= area.y - 48 && y < area.y + area.h + 48;
        const bool close = x >= area.x - 16 && x < area.x + area.w + 16 && y >= area.y - 16 && y < area.y + area.h + 16;
        return near && !close;
    };
    double changed = 0;
    int64_t m = 0;
    for (int y = 0; y < before.h; ++y)
        for (int x = 0; x < before.w; ++x)
            if (inside(x, y))
                changed += std::abs(after.At(x, y) - before.At(x, y)), ++m;
    changed /= double(m);
    const seams::Rect reach{area.x - 48, area.y - 48, area.w + 96, area.h + 96};
    const Stats fill = Measure(after, area, inside), around = Measure(before, reach, ring), photo0 = Measure(before, area, inside);
    std::printf("area: luma changed by %.1f on the mean; mean %.1f deviation %.1f grain %.2f; the ring %.1f %.1f %.2f; "
                "the photo under the area %.1f %.1f %.2f\n",
                changed, fill.mean, fill.deviation, fill.grain, around.mean, around.deviation, around.grain, photo0.mean,
                photo0.deviation, photo0.grain);
    EXPECT_GT(changed, 8.0) << "the area was not filled";
    // The photo under the area itself: mean 151 against the ring's 139, deviation 1.03 and grain
    // 1.07 of the ring's.
    EXPECT_LT(std::abs(fill.mean - around.mean), 0.75 * around.deviation) << "a lighter or darker patch";
    EXPECT_GT(fill.deviation, 0.7 * around.deviation) << "a flat patch";
    EXPECT_LT(fill.deviation, 1.4 * around.deviation) << "a patch busier than the grass";
    EXPECT_GT(fill.grain, 0.7 * around.grain) << "a smeared patch";
    EXPECT_LT(fill.grain, 1.4 * around.grain) << "a patch grainier than the grass";

    // No flat square within: every 32 x 32 cell of the area varies in light at least half as much
    // as the flattest of the cells around it (16 to 80 pixels out). On this grass the fill's
    // flattest (soft blades from below the area) varies 0.68 times as much, OpenCV's Telea's and
    // Navier-Stokes' 0.34 and 0.26 times.
    std::vector<double> cells, ringCells;
    auto box = [&](int x, int y, int grow) {
        return x >= area.x - grow && x < area.x + area.w + grow && y >= area.y - grow && y < area.y + area.h + grow;
    };
    for (int y = area.y - 80; y + 32 <= area.y + area.h + 80; y += 32)
        for (int x = area.x - 80; x + 32 <= area.x + area.w + 80; x += 32) {
            auto cell = [&](int px, int py) { return px >= x && px < x + 32 && py >= y && py < y + 32; };
            const bool corners[4] = {box(x, y, 16), box(x + 31, y, 16), box(x, y + 31, 16), box(x + 31, y + 31, 16)};
            if (inside(x, y) && inside(x + 31, y + 31))
                cells.push_back(Measure(after, {x, y, 32, 32}, cell).deviation);
            else if (!corners[0] && !corners[1] && !corners[2] && !corners[3] && y >= 0 && x >= 0 && y + 32 <= before.h &&
                     x + 32 <= before.w)
                ringCells.push_back(Measure(before, {x, y, 32, 32}, cell).deviation);
        }
    ASSERT_FALSE(cells.empty());
    ASSERT_FALSE(ringCells.empty());
    const double flattest = *std::min_element(cells.begin(), cells.end());
    const double ringFlattest = *std::min_element(ringCells.begin(), ringCells.end());
    std::printf("the flattest of %zu cells: deviation %.2f (the ring's flattest of %zu: %.2f)\n", cells.size(), flattest,
                ringCells.size(), ringFlattest);
    EXPECT_GT(flattest, 0.5 * ringFlattest) << "a flat square within the area";
}
