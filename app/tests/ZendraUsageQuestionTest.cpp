// The first start's question about usage events, answered as a hurried user does: Enter, Escape
// or the box's close button. None of them agrees to anything. Enter presses the default button,
// No, and the answer is kept; Escape and the close button mean "not now": nothing is kept and
// the next start asks again.
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <iterator>

namespace fs = std::filesystem;

namespace {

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
