// The curves dialog's histogram under a private X server driven by xdotool: a grey ramp that holds
// every 8-bit level equally often (ImageMagick's), opened from the command line, and Curves from
// the command panel's menu. In its 8-bit scale the histogram of such a picture is flat: no column
// of the screenshot's histogram stands out from the others as a comb's tooth would.
#include "platform/tests/ImageFileTestUtil.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// In the window (980 x 610) the session opens: the command panel's menu button, its Exposure row,
// that sub-menu's Curves row, and the curve box's plot (left, top, right, bottom).
constexpr int kMenuX = 100, kMenuY = 93, kExposureX = 218, kExposureY = 194, kCurvesX = 398, kCurvesY = 425;
constexpr int kPlotLeft = 37, kPlotTop = 173, kPlotRight = 265, kPlotBottom = 411;
constexpr uint32_t kHistogramGrey = 0x404040;

} // namespace

TEST(ZendraCurvesHistogramEndToEnd, AnEvenRampShowsAFlatHistogram)
{
    zendratest::Session z;
    const fs::path photo = z.home.root / "ramp.png";
    // 256 levels, two columns each.
    ASSERT_TRUE(testutil::Convert("-size 1x256 gradient:black-white -rotate 270 -depth 8 -scale 512x64!", photo.string()));
    ASSERT_EQ(testutil::Output("identify -format %k " + testutil::Quote(photo.string())), "256");
    ASSERT_TRUE(z.Start(photo)) << z.output;

    z.Click(kMenuX, kMenuY, 0.6);
    z.Xdo("mousemove " + z.At(kExposureX, kExposureY) + " sleep 0.6 mousemove " + z.At(kCurvesX, kExposureY) +
          " sleep 0.3");
    ASSERT_TRUE(z.ClickOpening(kCurvesX, kCurvesY)) << z.output;
    z.Drain(1000);
    z.Shot("curves-histogram-ramp");
    testx::Screenshot shot;
    ASSERT_TRUE(testx::TakeScreenshot(z.xvfb.Display(), shot));

    // Each column's height: its histogram-grey pixels (the grid and the curve cross some).
    std::vector<int> heights;
    for (int x = kPlotLeft + 3; x < kPlotRight - 3; ++x) {
        int n = 0;
        for (int y = kPlotTop; y < kPlotBottom; ++y)
            n += zendratest::ShotPixel(shot, z.g.x + x, z.g.y + y) == kHistogramGrey;
        heights.push_back(n);
    }
    std::vector<int> sorted = heights;
    std::sort(sorted.begin(), sorted.end());
    const int median = sorted[sorted.size() / 2];
    ASSERT_GT(median, 5) << "a histogram is drawn";
    int teeth = 0;
    for (int h : heights)
        teeth += h > median * 3 / 2 || h < median / 2;
    EXPECT_EQ(teeth, 0) << "median " << median << ", heights " << ::testing::PrintToString(heights);
    z.Xdo("key Escape");
    EXPECT_TRUE(z.Close()) << z.output;
}
