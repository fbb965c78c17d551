// A dialog open while the window is made smaller, under a private X server: the wizard after
// opening a photo moves back inside the window, keeping its size, so its close button stays in
// view and a click on it closes the wizard.
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

using zendratest::ShotPixel;

const char kPhoto[] = "/usr/share/backgrounds/mate/nature/Storm.jpg";

// The rectangle of the last "zendra: wizard shown at l,t,r,b" line, in window pixels.
bool WizardRect(const std::string& output, int& l, int& t, int& r, int& b)
{
    const size_t at = output.rfind("zendra: wizard shown at ");
    return at != std::string::npos &&
           std::sscanf(output.c_str() + at, "zendra: wizard shown at %d,%d,%d,%d", &l, &t, &r, &b) == 4;
}

// Pixels of a square around (x, y) on one screenshot that differ from those around (x2, y2) on
// another.
int Differing(const testx::Screenshot& a, int x, int y, const testx::Screenshot& b, int x2, int y2, int half)
{
    int n = 0;
    for (int dy = -half; dy <= half; ++dy)
        for (int dx = -half; dx <= half; ++dx)
            n += ShotPixel(a, x + dx, y + dy) != ShotPixel(b, x2 + dx, y2 + dy);
    return n;
}

} // namespace

TEST(ZendraDialogResizeEndToEnd, TheWizardMovesInsideAShrunkWindowAndItsCloseButtonClosesIt)
{
    if (!fs::exists(kPhoto))
        GTEST_SKIP() << kPhoto << " is missing (scripts/setup.sh test installs mate-backgrounds)";
    zendratest::Session z(false); // the wizard after opening is on
    z.home.SetDword(u"Program", u"UsageEvents", 2);
    z.shownSeconds = 90;
    const fs::path photo = z.home.root / "storm.jpg";
    fs::copy_file(kPhoto, photo);
    ASSERT_TRUE(z.Start(photo)) << z.output;
    ASSERT_TRUE(z.WaitLine("zendra: wizard shown", 1, 60)) << z.output;
    int l = 0, t = 0, r = 0, b = 0;
    ASSERT_TRUE(WizardRect(z.output, l, t, r, b)) << z.output;
    const int width = r - l, height = b - t;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // it fades in
    z.Xdo("mousemove 0 0");
    z.Shot("dialog-fit-before");
    testx::Screenshot before;
    ASSERT_TRUE(testx::TakeScreenshot(z.xvfb.Display(), before));

    // Small enough that the centred wizard of the large window would stick out on the right.
    const int small = 800, smallHeight = 600;
    ASSERT_LT(small, r) << "the wizard sits right of the smaller window's edge";
    ASSERT_LE(width, small);
    z.Xdo("windowsize " + z.id + " " + std::to_string(small) + " " + std::to_string(smallHeight) + " sleep 2");
    z.g = zendratest::WindowGeometry(z.xvfb, z.id);
    ASSERT_EQ(z.g.width, small);
    ASSERT_EQ(z.g.height, smallHeight);
    z.Shot("dialog-fit-after");
    testx::Screenshot after;
    ASSERT_TRUE(testx::TakeScreenshot(z.xvfb.Display(), after));

    // Moved only as far as needed: its right edge on the window's, its top where it still fits.
    const int left = std::max(0, std::min(l, small - width)), top = std::max(0, std::min(t, smallHeight - height));
    const int closeX = left + width - 17, closeY = top + 17; // the close button's centre
    ASSERT_LT(closeX, small);
    // The close button looks the same where the model puts it as before the resize.
    EXPECT_EQ(Differing(before, z.g.x + r - 17, z.g.y + t + 17, after, z.g.x + closeX, z.g.y + closeY, 7), 0)
        << "the close button is at " << closeX << "," << closeY;
    // So does the dialog's bottom-left corner.
    EXPECT_EQ(Differing(before, z.g.x + l + 20, z.g.y + b - 20, after, z.g.x + left + 20, z.g.y + top + height - 20, 10),
              0);

    z.Click(closeX, closeY, 1);
    ASSERT_TRUE(z.WaitLine("zendra: wizard ended with 2", 1, 20)) << "closed by its close button\n" << z.output;
    z.Shot("dialog-fit-closed");
    EXPECT_TRUE(z.Close()) << z.output;
}
