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

namespace fs = std::filesystem;

namespace {
// The presets' names in the test's window (the panel is centred in it), the list's outline and
// its empty lower part left out.
constexpr int kNamesLeft = 624, kNamesTop = 191, kNamesRight = 772, kNamesBottom = 268;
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

INSTANTIATE_TEST_SUITE_P(Languages, ZendraListTextEndToEnd, ::testing::Range(0, 2));
