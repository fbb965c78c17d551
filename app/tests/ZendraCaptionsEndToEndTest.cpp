// The program in English and in German, walked as a user does (the album's tool row, the editor,
// the save panel, the JPEG options): no caption of a button or panel item is cut or drawn smaller
// to fit. The program names every such caption ("zendra: caption cut", with its pixel reports).
#include "imaging/tests/LibjpegReference.h"
#include "ZendraFailurePlaces.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {
// Where the test's window shows them (the save panel is centred in it).
constexpr int kJpegTileX = 290, kJpegTileY = 292;
constexpr int kAlbumTabX = 202, kAlbumTabY = 54;
} // namespace

// One language per test, so the two walks run side by side.
const char* const kLanguages[] = {"en", "de"};
class ZendraCaptionsEndToEnd : public ::testing::TestWithParam<int> {};

TEST_P(ZendraCaptionsEndToEnd, NoCaptionIsCutInEnglishOrGerman)
{
    const char* language = kLanguages[GetParam()];
    SCOPED_TRACE(language);
    const bool german = std::string(language) == "de";
    zendratest::Session z;
    const fs::path photo = z.home.root / "photo.jpg";
    ASSERT_TRUE(testutil::WriteLibjpegFile(photo.string(), testutil::TextPage(360, 240, 21), {3, 2, 2, false, 90}));
    std::vector<std::pair<std::string, std::string>> env = {{"ZENDRA_SAVE_TILE", "0"}}; // the save panel itself
    if (german) {
        env.push_back({"LANG", "de_DE.UTF-8"});
        z.yesKey = "j";
    }
    ASSERT_TRUE(z.Start(photo, env)) << z.output;
    z.Shot(std::string("captions-editor-") + language);
    z.Click(261, 93); // the canvas strip's save: the save panel
    z.Drain(1500);
    z.Shot(std::string("captions-savepanel-") + language);
    ASSERT_TRUE(z.ClickOpening(kJpegTileX, kJpegTileY, z.saveSeconds)) << z.output; // its JPEG tile: the JPEG options
    z.Drain(1500); // its first preview
    z.Shot(std::string("captions-jpeg-") + language);
    z.Xdo("windowfocus --sync " + z.id + " key Escape");
    z.Drain(1000);
    z.Xdo("windowfocus --sync " + z.id + " key Escape");
    z.Drain(1000);
    z.Click(kAlbumTabX, kAlbumTabY); // the album's tab: its tool row
    z.Drain(1500);
    z.Shot(std::string("captions-album-") + language);
    EXPECT_EQ(zendratest::Count(z.output, "zendra: caption cut"), 0u) << z.output;
    EXPECT_TRUE(z.Close()) << z.output;
}

INSTANTIATE_TEST_SUITE_P(Part, ZendraCaptionsEndToEnd, ::testing::Range(0, 2));

// A desktop whose language list says German (LANGUAGE, as a German desktop session sets it over
// an English or C.UTF-8 locale) gets the German texts: the close question reads as the German
// language file has it. The plain C locale asks for untranslated texts.
TEST(ZendraLanguageEndToEnd, TheDesktopsLanguageListChoosesTheTexts)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> env;
        const char* texts;
        const char* yes;
    };
    const Case cases[] = {
        {{{"LANGUAGE", "de"}, {"LANG", "C.UTF-8"}}, zendratest::kGerman, "j"},
        {{{"LANGUAGE", "fr:de_AT:en"}, {"LANG", "en_GB.UTF-8"}}, zendratest::kGerman, "j"},
        {{{"LANGUAGE", "de"}, {"LC_ALL", "C"}}, zendratest::kEnglish, "y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env[0].second + " " + c.env[1].first + "=" + c.env[1].second);
        zendratest::Session z;
        z.readyLine = "zendra: presented";
        z.yesKey = c.yes;
        ASSERT_TRUE(z.Start({}, c.env)) << z.output;
        const zendratest::Texts texts(c.texts);
        EXPECT_TRUE(z.Close()) << z.output;
        EXPECT_NE(z.output.find("zendra: asked " + texts.Text(u"closeProgram") + "\n"), std::string::npos) << z.output;
    }
}
