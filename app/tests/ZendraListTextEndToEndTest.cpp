// Light names in a list over a dark panel, as a user sees them on the screen: the save panel's
// presets (Ctrl+S) in English and German. Anti-aliased light text over a darker background has
// no pixel darker than that background; a dark ring around the letters reads as broken type.
#include "imaging/tests/LibjpegReference.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
// The presets' names in the test's window (the panel is centred in it), the list's outline and
// its empty lower part left out.
constexpr int kNamesLeft = 624, kNamesTop = 191, kNamesRight = 772, kNamesBottom = 268;
// The side panels' column, where the history rows lie.
constexpr int kColumnLeft = 700, kColumnTop = 150, kColumnRight = 975, kColumnBottom = 600;
} // namespace

const char* const kListLanguages[] = {"en", "de"};
class ZendraListTextEndToEnd : public ::testing::TestWithParam<int> {};

TEST_P(ZendraListTextEndToEnd, PresetNamesHaveNoDarkEdgesOnTheSavePanel)
{
    const char* language = kListLanguages[GetParam()];
    SCOPED_TRACE(language);
    zendratest::Session z;
    const fs::path photo = z.home.root / "photo.jpg";
    ASSERT_TRUE(testutil::WriteLibjpegFile(photo.string(), testutil::TextPage(360, 240, 21), {3, 2, 2, false, 90}));
    std::vector<std::pair<std::string, std::string>> env = {{"ZENDRA_SAVE_TILE", "0"}}; // the panel itself
    if (std::string(language) == "de") {
        env.push_back({"LANG", "de_DE.UTF-8"});
        z.yesKey = "j";
    }
    ASSERT_TRUE(z.Start(photo, env)) << z.output;
    z.Xdo("windowfocus --sync " + z.id + " key ctrl+s");
    ASSERT_TRUE(z.WaitLine("zendra: save panel shown, 4 presets", 1, 30)) << z.output;
    z.Drain(1500); // the panel fades in
    z.Shot(std::string("listtext-savepanel-") + language);
    testx::Screenshot shot;
    ASSERT_TRUE(testx::TakeScreenshot(z.xvfb.Display(), shot));
    std::array<int, 256> histogram{};
    std::vector<int> greys;
    for (int y = kNamesTop; y < kNamesBottom; ++y)
        for (int x = kNamesLeft; x < kNamesRight; ++x) {
            const uint32_t c = zendratest::ShotPixel(shot, z.g.x + x, z.g.y + y);
            const int grey = int(c >> 8 & 0xFF);
            ++histogram[size_t(grey)];
            greys.push_back(grey);
        }
    // The list's background is the commonest grey of the box; the names are in it.
    const int background = int(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
    EXPECT_GE(background, 30);
    EXPECT_LE(background, 60);
    const int brightest = *std::max_element(greys.begin(), greys.end());
    EXPECT_GE(brightest, 225) << "the names' stems in the box";
    const auto darker = std::count_if(greys.begin(), greys.end(), [&](int g) { return g < background - 2; });
    EXPECT_EQ(darker, 0) << "pixels of the names darker than the list's background " << background;
    z.Xdo("windowfocus --sync " + z.id + " key Escape");
    z.Drain(1000);
    EXPECT_TRUE(z.Close()) << z.output;
}

namespace {

// The history rows' step icon as the program folder's skin holds it (the top-left 16 x 16 of
// frame 3 of "history.png"), read by ImageMagick: RGBA bytes.
std::vector<uint8_t> StepIconFromSkin()
{
    const std::string skin = fs::path(zendratest::kProgram).parent_path().string() + "/skin/history.png";
    const std::string rgba = testx::RunCapture("convert '" + skin + "' -crop 16x16+84+0 +repage -depth 8 rgba:-");
    return std::vector<uint8_t>(rgba.begin(), rgba.end());
}

struct IconFit {
    double worst = 1e9; // the largest difference from the model over the icon's box
    int x = 0, y = 0;
    int darker = 0; // pixels darker than the panel and than the icon's darkest colour by over 8
};

// The place in the box where the icon laid over the panel at weight level (0..256 on the icon's
// alpha, as the rows blend it) fits the screen best, modelled in doubles.
IconFit FitIcon(const testx::Screenshot& shot, const zendratest::Geometry& g, const std::vector<uint8_t>& icon,
                int level, int left, int top, int right, int bottom, int skipTop = -100)
{
    int darkestInk = 255;
    for (size_t i = 0; i + 3 < icon.size(); i += 4)
        if (icon[i + 3])
            darkestInk = std::min(darkestInk, int(icon[i + 1]));
    IconFit best;
    for (int oy = top; oy + 16 <= bottom; ++oy)
        for (int ox = left; ox + 16 <= right; ++ox) {
            if (std::abs(oy - skipTop) < 16)
                continue;
            // The panel: the pixel at the box's top right corner, where the icon is transparent.
            // A column whose top pixel is not the panel is a line over the list's edge.
            auto green = [&](int x, int y) { return int(zendratest::ShotPixel(shot, g.x + x, g.y + y) >> 8 & 0xFF); };
            const int panel = green(ox + 15, oy);
            IconFit f{0, ox, oy, 0};
            for (int y = 0; y < 16 && f.worst < best.worst; ++y)
                for (int x = 0; x < 16; ++x) {
                    if (green(ox + x, oy) != panel)
                        continue;
                    const uint8_t* px = &icon[size_t(y * 16 + x) * 4];
                    const double a = (level * px[3] / 256) / 255.0;
                    const uint32_t c = zendratest::ShotPixel(shot, g.x + ox + x, g.y + oy + y);
                    const int got[3] = {int(c >> 16 & 0xFF), int(c >> 8 & 0xFF), int(c & 0xFF)};
                    for (int ch = 0; ch < 3; ++ch)
                        f.worst = std::max(f.worst, std::abs(got[ch] - (px[ch] * a + panel * (1 - a))));
                    f.darker += got[1] < std::min(panel, darkestInk) - 8;
                }
            if (f.worst < best.worst)
                best = f;
        }
    return best;
}

} // namespace

// The history list's step icons (anti-aliased, on the list's transparent image) over the panel
// after two adjustment steps, at full weight and dimmed once the first row is chosen: on the
// screen every pixel is the skin's icon laid over the panel, no fuzzy dark edge.
TEST_P(ZendraListTextEndToEnd, HistoryStepIconsLieOverThePanel)
{
    const char* language = kListLanguages[GetParam()];
    SCOPED_TRACE(language);
    const std::vector<uint8_t> icon = StepIconFromSkin();
    ASSERT_EQ(icon.size(), 16u * 16 * 4);
    ASSERT_TRUE(std::any_of(icon.begin(), icon.end(), [](uint8_t b) { return b > 0 && b < 255; }));
    zendratest::Session z;
    const fs::path photo = z.home.root / "photo.jpg";
    ASSERT_TRUE(testutil::WriteLibjpegFile(photo.string(), testutil::TextPage(360, 240, 21), {3, 2, 2, false, 90}));
    std::vector<std::pair<std::string, std::string>> env;
    if (std::string(language) == "de") {
        env.push_back({"LANG", "de_DE.UTF-8"});
        z.yesKey = "j";
    }
    ASSERT_TRUE(z.Start(photo, env)) << z.output;
    // Two brightness steps (a payload each: the rows carry the step icon).
    for (int step = 1; step <= 2; ++step) {
        z.Click(100, 223, 1);
        z.Click(263, 365, 2);
        const size_t before = zendratest::Count(z.output, "zendra: preview shown");
        z.Xdo("mousemove " + z.At(117, 151) + " sleep 0.3 mousedown 1 sleep 0.2 mousemove " + z.At(141, 151) +
              " sleep 0.2 mousemove " + z.At(165, 151) + " sleep 0.3 mouseup 1");
        ASSERT_TRUE(z.WaitLine("zendra: preview shown", before + 1, 30)) << z.output;
        z.Drain(1500);
        const size_t steps = zendratest::Count(z.output, " tag 18 ");
        z.Click(47, 567); // OK
        ASSERT_TRUE(z.WaitFor([&] { return zendratest::Count(z.output, " tag 18 ") > steps; }, 20)) << z.output;
    }
    z.Click(856, 560, 1.5); // the history panel, below its rows
    auto shoot = [&](const char* what, testx::Screenshot& shot) {
        z.Xdo("mousemove " + z.At(500, 20) + " sleep 0.8"); // no row hovered
        z.Shot(std::string("history-icons-") + what + "-" + language);
        return testx::TakeScreenshot(z.xvfb.Display(), shot);
    };
    // The rows lie in the panel column on the right; the icons are found where the model fits.
    // Row 1 at full weight (row 2, the current one, lies on its band).
    testx::Screenshot full;
    ASSERT_TRUE(shoot("full", full));
    const IconFit first = FitIcon(full, z.g, icon, 256, kColumnLeft, kColumnTop, kColumnRight, kColumnBottom);
    EXPECT_LE(first.worst, 3.0) << "the icon at " << first.x << "," << first.y << " is not the skin's icon over the panel";
    EXPECT_EQ(first.darker, 0) << "pixels darker than the panel and the icon";
    // The opening row (the one above) chosen: both step rows dimmed.
    z.Click(first.x + 40, first.y + 8 - 20, 1.5);
    testx::Screenshot dimmed;
    ASSERT_TRUE(shoot("dimmed", dimmed));
    int skip = -100;
    for (int row = 1; row <= 2; ++row) {
        SCOPED_TRACE(row);
        const IconFit fit =
            FitIcon(dimmed, z.g, icon, 160, kColumnLeft, first.y - 8, kColumnRight, first.y + 48, skip);
        EXPECT_LE(fit.worst, 3.0) << "the icon at " << fit.x << "," << fit.y << " is not the skin's icon over the panel";
        EXPECT_EQ(fit.darker, 0) << "pixels darker than the panel and the icon";
        skip = fit.y;
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, ZendraListTextEndToEnd, ::testing::Range(0, 2));
