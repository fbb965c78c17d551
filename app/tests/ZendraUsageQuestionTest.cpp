// The first start's question about usage events, answered as a hurried user does: Enter, Escape
// or the box's close button. None of them agrees to anything. Enter presses the default button,
// No, and the answer is kept; Escape and the close button mean "not now": nothing is kept and
// the next start asks again. With a photo named at the first start the question waits for the
// photo's wizard: one box on the screen at a time, and each key reaches the one drawn.
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <iterator>

namespace fs = std::filesystem;

namespace {

using zendratest::Count;

constexpr const char* kAsked = "zendra: asked May Zendra tell its makers";

struct Case {
    const char* name;
    const char* keys;   // xdotool keys, or null for the close button
    uint32_t stored;    // Program\UsageEvents afterwards (0: none)
    bool askedAgain;    // at the next start
};
const Case kCases[] = {
    {"enter", "Return", 2, false},
    {"escape", "Escape", 0, true},
    {"close button", nullptr, 0, true},
};

// One case per test: each starts the program twice, so they run side by side.
class ZendraUsageQuestion : public ::testing::TestWithParam<int> {};

// Pixels of the window that differ between two screenshots.
int Differing(const testx::Screenshot& a, const testx::Screenshot& b, const zendratest::Geometry& g)
{
    int n = 0;
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            n += zendratest::ShotPixel(a, g.x + x, g.y + y) != zendratest::ShotPixel(b, g.x + x, g.y + y);
    return n;
}

} // namespace

TEST_P(ZendraUsageQuestion, EnterEscapeAndCloseOnAFreshHomeAgreeToNothing)
{
    const Case& c = kCases[GetParam()];
    SCOPED_TRACE(c.name);
    zendratest::Session z(false); // a fresh home: nothing answered yet
    z.readyLine = "zendra: presented";
    ASSERT_TRUE(z.Start({})) << z.output;
    ASSERT_TRUE(z.WaitLine(kAsked, 1, 30)) << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // the box fades in
    z.Shot(std::string("usage-question-") + c.name);
    if (c.keys)
        z.Xdo("windowfocus --sync " + z.id + " key " + c.keys);
    else
        z.Click(z.g.width / 2 + 202, z.g.height / 2 - 73); // the box's close button
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // The box is gone: the window's own close question comes (it is refused under a box).
    ASSERT_TRUE(z.Close(30)) << z.output;
    const fs::path config = z.home.root / "config";
    EXPECT_EQ(zendratest::ReadSettingsDword(config, u"Program", u"UsageEvents", 0), c.stored);
    EXPECT_NE(zendratest::ReadSettingsDword(config, u"Program", u"UsageEvents", 0), 1u) << "agreed";
    ASSERT_TRUE(z.Restart()) << z.output;
    EXPECT_EQ(z.WaitLine(kAsked, 1, c.askedAgain ? 30 : 5), c.askedAgain) << z.output;
    if (c.askedAgain) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        z.Xdo("windowfocus --sync " + z.id + " key Escape");
    }
}

INSTANTIATE_TEST_SUITE_P(Part, ZendraUsageQuestion, ::testing::Range(0, int(std::size(kCases))));

// A first start with a real photo named on the command line, as a file manager starts it: the
// wizard after opening comes first, and the question is not drawn over it, however long it stays
// up (the screen does not change under it). Escape closes the wizard only; then the question
// comes, and Enter answers it (No, kept) without bringing anything else.
TEST(ZendraUsageQuestionAfterTheWizard, AFirstStartWithAPhotoShowsOneBoxAtATime)
{
    const fs::path real = "/usr/share/wallpapers/FallenLeaf/contents/images/640x480.jpg";
    if (!fs::exists(real))
        GTEST_SKIP() << real << " is missing (scripts/setup.sh test installs plasma-workspace-wallpapers)";
    zendratest::Session z(false); // a fresh home: the wizard on, nothing answered
    const fs::path photo = z.home.root / "leaf.jpg";
    fs::copy_file(real, photo);
    ASSERT_TRUE(z.Start(photo)) << z.output;
    ASSERT_TRUE(z.WaitLine("zendra: wizard shown", 1, 60)) << z.output;
    // Well past the start-up's last tick (a second after the window came), where it used to ask.
    z.Drain(3000);
    testx::Screenshot wizard, later;
    ASSERT_TRUE(testx::TakeScreenshot(z.xvfb.Display(), wizard));
    z.Shot("first-start-wizard");
    z.Drain(2500);
    ASSERT_TRUE(testx::TakeScreenshot(z.xvfb.Display(), later));
    EXPECT_EQ(Count(z.output, kAsked), 0u) << "asked over the wizard\n" << z.output;
    EXPECT_LT(Differing(wizard, later, z.g), 200) << "something was drawn over the wizard";

    z.Xdo("windowfocus --sync " + z.id + " key Escape");
    ASSERT_TRUE(z.WaitLine("zendra: wizard ended with 2, choice -1", 1, 20)) << z.output;
    ASSERT_TRUE(z.WaitLine(kAsked, 1, 20)) << "the question after the wizard\n" << z.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // the box fades in
    testx::Screenshot question;
    ASSERT_TRUE(testx::TakeScreenshot(z.xvfb.Display(), question));
    z.Shot("first-start-question");
    EXPECT_GT(Differing(wizard, question, z.g), 5000) << "the question is drawn";
    // Enter reaches the question: No (the default) is kept; the wizard does not come back.
    z.Xdo("windowfocus --sync " + z.id + " key Return");
    z.Drain(1500);
    EXPECT_EQ(Count(z.output, "zendra: wizard shown"), 1u) << z.output;
    EXPECT_EQ(Count(z.output, kAsked), 1u) << z.output;
    ASSERT_TRUE(z.Close(30)) << z.output;
    EXPECT_EQ(zendratest::ReadSettingsDword(z.home.root / "config", u"Program", u"UsageEvents", 0), 2u);
}
