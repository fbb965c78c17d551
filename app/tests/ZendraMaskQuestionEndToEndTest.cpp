// The mask panel's "selection to mask" under a private X server driven by xdotool: a rectangle
// drawn on a photo opened from the command line, the Masks panel opened and its button clicked.
// The question for the mask's name has a title, in English and in German, and Enter keeps the
// mask under the name it offers.
#include "imaging/tests/CameraSamples.h"
#include "platform/tests/ImageFileTestUtil.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// In the window (980 x 610) the session opens: the rectangle tool, the Masks panel's header and
// its "selection to mask" button once the panel is open.
constexpr int kRectangleToolX = 829, kRectangleToolY = 116;
constexpr int kMasksHeaderX = 856, kMasksHeaderY = 381, kToMaskX = 769, kToMaskY = 277;

// The title and prompt of the last text question ("zendra: question CAPTION | PROMPT").
std::string LastQuestion(const std::string& output)
{
    const size_t at = output.rfind("zendra: question ");
    if (at == std::string::npos)
        return {};
    const size_t from = at + std::string("zendra: question ").size();
    return output.substr(from, output.find('\n', from) - from);
}

} // namespace

TEST(ZendraMaskQuestionEndToEnd, TheMaskNameQuestionHasATitle)
{
    struct Case {
        const char* language;
        std::string asked;
        const char* yes; // the close question's Yes
    };
    const Case cases[] = {{"en_GB.UTF-8", "Selection to mask | Name of the mask:", "y"},
                          {"de_DE.UTF-8", "Auswahl zu Maske | Name der Maske:", "j"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        zendratest::Session z;
        z.yesKey = c.yes;
        const fs::path photo = z.home.root / "leaf.jpg";
        fs::copy_file(testutil::CameraSamplePath("FallenLeaf"), photo);
        ASSERT_TRUE(z.Start(photo, {{"LANG", c.language}, {"LC_ALL", ""}})) << z.output;
        z.Click(kRectangleToolX, kRectangleToolY);
        zendratest::Canvas canvas;
        ASSERT_TRUE(zendratest::LastCanvas(z.output, canvas)) << z.output;
        const int x0 = canvas.left + 60, y0 = canvas.top + 60;
        z.Xdo("mousemove " + z.At(x0, y0) + " sleep 0.2 mousedown 1 sleep 0.1 mousemove " + z.At(x0 + 40, y0 + 30) +
              " sleep 0.1 mousemove " + z.At(x0 + 120, y0 + 80) + " sleep 0.2 mouseup 1 sleep 0.5");
        z.Click(kMasksHeaderX, kMasksHeaderY, 0.8);
        z.Click(kToMaskX, kToMaskY);
        ASSERT_TRUE(z.WaitTextQuestion(z.askSeconds)) << z.output;
        z.Shot(std::string("mask-question-") + c.language);
        EXPECT_EQ(LastQuestion(z.output), c.asked) << z.output;
        z.Xdo("key Return");
        ASSERT_TRUE(z.WaitDown(zendratest::Count(z.output, zendratest::kDialogDown), z.askSeconds)) << z.output;
        z.Xdo("key ctrl+d");
        EXPECT_TRUE(z.Close()) << z.output;
    }
}
