// Keys that must always arrive, end to end under a private X server driven by xdotool: the layer
// panel's blend menu opened by a press on its caption and walked by the keys; Escape ending a tool
// chosen from its button while the pointer is outside the window; a menu followed to where a quick
// sweep of the pointer stops; keys typed quickly after F10, also while the chosen menu fades
// out, Right into a sub-menu; Tab and Enter
// in the colour adjustment and purple fringe dialogs, with the focus ring read on the screen.
// The program says which menu rows the pointer and the keys reached and where Tab went
// (ZENDRA_REPORT_PIXELS).
#include "algorithms/SchemeSteps.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using zendratest::Count;
using zendratest::ShotPixel;

// 600 x 400 of a light grey ramp: the picture behind the menus is lighter than the panels.
bool WritePhoto(const fs::path& path)
{
    ImageBuffer8 image;
    if (!AllocImage8(image, 600, 400))
        return false;
    for (uint32_t i = 0; i < image.pixelCount; ++i) {
        uint8_t* p = image.data + size_t(i) * 4;
        p[0] = p[1] = p[2] = uint8_t(150 + i % 600 / 6);
        p[3] = 255;
    }
    const bool ok = CodecSaveImage8(image, path.u16string().c_str(), false) != 0;
    FreeImageBuffer(image);
    return ok;
}

// The text after the last "zendra: menu <what> " line, "" when there is none.
std::string LastMenuLine(const std::string& output, const std::string& what)
{
    const std::string key = "zendra: menu " + what + " ";
    const size_t at = output.rfind(key);
    if (at == std::string::npos)
        return {};
    const size_t end = output.find('\n', at);
    return output.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

struct Focus {
    std::vector<int> ids; // from the top-level sprite down
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Every "zendra: focus" line from `from` on.
std::vector<Focus> FocusLines(const std::string& output, size_t from = 0)
{
    std::vector<Focus> lines;
    const std::string key = "zendra: focus ";
    for (size_t at = output.find(key, from); at != std::string::npos; at = output.find(key, at + 1)) {
        Focus f;
        size_t p = at + key.size();
        while (p < output.size() && std::isdigit(static_cast<unsigned char>(output[p]))) {
            f.ids.push_back(std::atoi(output.c_str() + p));
            while (p < output.size() && std::isdigit(static_cast<unsigned char>(output[p])))
                ++p;
            if (p < output.size() && output[p] == '/')
                ++p;
        }
        std::sscanf(output.c_str() + p, " at %d,%d,%d,%d", &f.left, &f.top, &f.right, &f.bottom);
        lines.push_back(f);
    }
    return lines;
}

// The last "zendra: focus" line (no ids when there is none).
Focus LastFocus(const std::string& output)
{
    const size_t at = output.rfind("zendra: focus ");
    if (at == std::string::npos)
        return {};
    const std::vector<Focus> lines = FocusLines(output, at);
    return lines.empty() ? Focus{} : lines.back();
}

// A menu's light panel at a window point (the panels around are dark).
bool MenuPanelAt(zendratest::Session& z, int x, int y)
{
    testx::Screenshot shot;
    if (!testx::TakeScreenshot(z.xvfb.Display(), shot))
        return false;
    const uint32_t c = ShotPixel(shot, z.g.x + x, z.g.y + y);
    const int r = int(c >> 16 & 0xFF), g = int(c >> 8 & 0xFF), b = int(c & 0xFF);
    return r > 170 && g > 170 && b > 170 && std::abs(r - g) < 30 && std::abs(g - b) < 30;
}

// Relative luminance and contrast ratio as the web accessibility guidelines define them.
double Luminance(uint32_t rgb)
{
    auto linear = [](int v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(int(rgb >> 16 & 0xFF)) + 0.7152 * linear(int(rgb >> 8 & 0xFF)) + 0.0722 * linear(int(rgb & 0xFF));
}

double Contrast(uint32_t a, uint32_t b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Window points (the window opens at 980 x 610).
constexpr int kLayersTitleX = 856, kLayersTitleY = 202, kNewLayerX = 768, kNewLayerY = 226;
constexpr int kBlankLayerX = 700, kBlankLayerY = 227;
constexpr int kBlendCaptionX = 882, kBlendCaptionY = 225;
// The blend menu below the caption: rows 20 pixels apart from Normal's middle, the check marks'
// column.
constexpr int kBlendFirstRowY = 227, kBlendCheckX = 857, kBlendPanelX = 900;
constexpr int kBrushToolX = 769, kBrushToolY = 146;
constexpr int kMenuButtonX = 100, kMenuButtonY = 99;
// The main menu's rows, opened from the menu button.
constexpr int kMainMenuX = 200, kFileRowY = 84, kExposureRowY = 194;

} // namespace

TEST(ZendraKeysEndToEnd, TheLayerBlendMenuTakesTheKeysAfterAPressOnItsCaption)
{
    zendratest::Session z;
    const fs::path photo = z.home.root / "layers.png";
    ASSERT_TRUE(WritePhoto(photo));
    ASSERT_TRUE(z.Start(photo)) << z.output;
    auto key = [&](const std::string& keys) { z.Xdo("windowfocus --sync " + z.id + " key --delay 150 " + keys); };
    // A blank layer from the layer panel's new-layer menu.
    z.Click(kLayersTitleX, kLayersTitleY, 1);
    z.Click(kNewLayerX, kNewLayerY, 0.8);
    z.Click(kBlankLayerX, kBlankLayerY, 1.2);
    key("Return");
    ASSERT_TRUE(z.WaitFor([&] { return z.output.find(" name New layer ") != std::string::npos; }, 20)) << z.output;
    z.Drain(800);
    const std::string blend = "kind 32 tag 0 name Blend mode";

    // A press on the caption opens the menu; Escape shuts it, nothing changes.
    z.Click(kBlendCaptionX, kBlendCaptionY, 1);
    // Polled: the menu slides in, slower on a loaded machine or under the sanitizers.
    ASSERT_TRUE(z.WaitFor([&] { return MenuPanelAt(z, kBlendPanelX, kBlendFirstRowY + 60); }, 15)) << "the blend menu is up";
    key("Escape");
    z.Drain(800);
    EXPECT_TRUE(z.WaitFor([&] { return !MenuPanelAt(z, kBlendPanelX, kBlendFirstRowY + 60); }, 15)) << "Escape shut it";
    EXPECT_EQ(Count(z.output, blend), 0u);

    // Down four times from nothing lit: Normal, Darken, Lighten, Multiply; Enter takes it.
    z.Click(kBlendCaptionX, kBlendCaptionY, 1);
    key("Down Down Down Down Return");
    ASSERT_TRUE(z.WaitFor([&] { return Count(z.output, blend) >= 1; }, 20)) << z.output;
    EXPECT_EQ(LastMenuLine(z.output, "lit"), "Multiply");
    z.Drain(800);

    // Open again: the check mark is on Multiply's row now, not on Normal's; Up twice from
    // nothing lit wraps to Difference, then Soft light.
    z.Click(kBlendCaptionX, kBlendCaptionY, 1);
    z.Shot("keys-blend-menu");
    testx::Screenshot shot;
    ASSERT_TRUE(testx::TakeScreenshot(z.xvfb.Display(), shot));
    auto marked = [&](int row) {
        int dark = 0;
        for (int y = kBlendFirstRowY + 20 * row - 7; y <= kBlendFirstRowY + 20 * row + 7; ++y)
            for (int x = kBlendCheckX - 6; x <= kBlendCheckX + 6; ++x)
                dark += (ShotPixel(shot, z.g.x + x, z.g.y + y) & 0xFF) < 90;
        return dark > 4;
    };
    EXPECT_TRUE(marked(3)) << "Multiply is marked";
    EXPECT_FALSE(marked(0)) << "Normal is not";
    key("Up Up Return");
    ASSERT_TRUE(z.WaitFor([&] { return Count(z.output, blend) >= 2; }, 20)) << z.output;
    EXPECT_EQ(LastMenuLine(z.output, "lit"), "Soft light");
}

TEST(ZendraKeysEndToEnd, EscapeEndsAToolChosenFromItsButtonWhereverThePointerIs)
{
    zendratest::Session z;
    const fs::path photo = z.home.root / "tool.png";
    ASSERT_TRUE(WritePhoto(photo));
    ASSERT_TRUE(z.Start(photo)) << z.output;
    zendratest::Canvas c;
    ASSERT_TRUE(zendratest::LastCanvas(z.output, c)) << z.output;
    const std::string paint = " name Paint ";
    auto stroke = [&] {
        z.Xdo("mousemove " + z.At(c.left + 60, c.top + 100) + " sleep 0.3 mousedown 1 sleep 0.2 mousemove " +
              z.At(c.left + 160, c.top + 100) + " sleep 0.1 mousemove " + z.At(c.left + 260, c.top + 100) +
              " sleep 0.3 mouseup 1 sleep 1");
        z.Drain(1000);
    };
    // The brush from its button; the pointer leaves the window; Escape.
    z.Click(kBrushToolX, kBrushToolY, 0.8);
    z.Xdo("mousemove " + std::to_string(z.g.x + z.g.width + 100) + " " + std::to_string(z.g.y + z.g.height + 100) +
          " sleep 0.5");
    z.Xdo("windowfocus --sync " + z.id + " key Escape sleep 0.8");
    // The tool is gone: a drag over the picture paints nothing.
    stroke();
    EXPECT_EQ(Count(z.output, paint), 0u) << "Escape ended the brush\n" << z.output;
    // The brush again, the pointer stays over the panel this time: Escape ends it too.
    z.Click(kBrushToolX, kBrushToolY, 0.8);
    z.Xdo("windowfocus --sync " + z.id + " key Escape sleep 0.8");
    stroke();
    EXPECT_EQ(Count(z.output, paint), 0u) << z.output;
    // Without Escape the brush paints, so the drags above would have.
    z.Click(kBrushToolX, kBrushToolY, 0.8);
    stroke();
    EXPECT_TRUE(z.WaitFor([&] { return Count(z.output, paint) >= 1; }, 20)) << z.output;
}

TEST(ZendraKeysEndToEnd, AMenuFollowsThePointerToWhereAQuickSweepStops)
{
    zendratest::Session z;
    const fs::path photo = z.home.root / "sweep.png";
    ASSERT_TRUE(WritePhoto(photo));
    ASSERT_TRUE(z.Start(photo)) << z.output;
    z.Click(kMenuButtonX, kMenuButtonY, 1.2);
    ASSERT_TRUE(z.WaitFor([&] { return MenuPanelAt(z, kMainMenuX, kExposureRowY); }, 15)) << "the main menu is up";
    // The pointer onto File, whose sub-menu starts to slide in, and straight on down to
    // Exposure, where it stops before File's sub-menu has come to rest.
    z.Xdo("mousemove " + z.At(kMainMenuX, kFileRowY) + " mousemove " + z.At(kMainMenuX, kFileRowY + 40) +
          " mousemove " + z.At(kMainMenuX, kExposureRowY) + " sleep 1.5");
    z.Drain(500);
    EXPECT_EQ(LastMenuLine(z.output, "lit"), "Exposure") << z.output;
    EXPECT_EQ(LastMenuLine(z.output, "opened"), "Exposure") << z.output;
    z.Shot("keys-sweep");
    z.Xdo("key Escape sleep 0.6");
    EXPECT_TRUE(z.Close()) << z.output;
}

TEST(ZendraKeysEndToEnd, KeysTypedQuicklyAfterF10ReachTheirRows)
{
    zendratest::Session z;
    const fs::path photo = z.home.root / "quick.png";
    ASSERT_TRUE(WritePhoto(photo));
    ASSERT_TRUE(z.Start(photo)) << z.output;
    // Right into a sub-menu lights its first usable row: File's is Save, and Enter takes it (the
    // test's settings send the save straight to the path question).
    z.Xdo("windowfocus --sync " + z.id + " key --delay 150 F10 Down Right");
    ASSERT_TRUE(z.WaitFor([&] { return LastMenuLine(z.output, "lit") == "Save"; }, 10)) << z.output;
    z.Xdo("key Return");
    EXPECT_TRUE(z.WaitLine("zendra: asking for a path to save", 1, 20)) << z.output;
    z.Drain(1500);
    z.Xdo("key Escape sleep 1");

    // F10 and the keys at once, 90 ms apart as a quick hand types them: Exposure is the sixth
    // row down, its first usable row (Auto levels) lights up with Right, and six rows further is
    // "Brightness and contrast", whose dialog opens on Enter. The second Enter comes while the
    // menu fades out: it is the dialog's, whose OK records the step.
    const size_t dialogs = Count(z.output, "zendra: focus 157/1 ");
    z.Xdo("windowfocus --sync " + z.id +
          " key --delay 90 F10 Down Down Down Down Down Down Right Down Down Down Down Down Down Return Return");
    EXPECT_TRUE(z.WaitFor([&] { return Count(z.output, "zendra: focus 157/1 ") > dialogs; }, 20)) << z.output;
    const std::string step = " tag " + std::to_string(SchemeStepBrightnessContrast) + " ";
    EXPECT_TRUE(z.WaitFor([&] { return z.output.find(step) != std::string::npos; }, 20)) << z.output;
    z.Drain(1000);
    EXPECT_EQ(LastMenuLine(z.output, "lit"), "Brightness and contrast");
}

TEST(ZendraKeysEndToEnd, TabPassesGreyedControlsEnterIsOkAndTheRingReads)
{
    // The colour adjustment dialog in its hue mode greys out the three balance sliders; the
    // purple fringe dialog in its fringe mode greys out both channel sliders. Tab never stops on
    // them or their parts; on the last usable control of the column Enter answers as OK; the
    // focus ring around it stands out from the dialog's face.
    struct Case {
        const char* what;
        int menuX, menuY, entryX, entryY; // the category button and the menu row
        int dialog;                       // its template id
        std::set<int> greyed;
        int enterOn; // the control Enter is pressed on
        int tag;     // the step OK records
    };
    const Case cases[] = {
        {"colour adjustment", 100, 319, 229, 420, 159, {1109, 1108, 1110}, 1113, SchemeStepColorAdjust},
        {"purple fringe", 100, 463, 250, 122, 178, {1170, 1171}, 1151, SchemeStepPurpleFringe},
    };
    zendratest::Session z;
    const fs::path photo = z.home.root / "dialogs.png";
    ASSERT_TRUE(WritePhoto(photo));
    ASSERT_TRUE(z.Start(photo)) << z.output;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        z.Click(c.menuX, c.menuY, 1.2);
        z.Click(c.entryX, c.entryY, 2);
        const size_t from = z.output.size();
        // Once round the dialog and a bit: every stop it has.
        for (int i = 0; i < 24; ++i)
            z.Xdo("key Tab sleep 0.15");
        z.Drain(800);
        std::vector<Focus> stops = FocusLines(z.output, from);
        ASSERT_GT(stops.size(), 10u) << z.output;
        bool reached = false;
        for (const Focus& f : stops) {
            ASSERT_GE(f.ids.size(), 2u);
            EXPECT_EQ(f.ids[0], c.dialog);
            EXPECT_EQ(c.greyed.count(f.ids[1]), 0u) << "Tab stopped on greyed-out control " << f.ids[1];
            reached = reached || f.ids[1] == c.enterOn;
        }
        EXPECT_TRUE(reached) << "the usable control " << c.enterOn << " is a stop";
        // On to that control.
        auto onIt = [&] {
            const Focus f = LastFocus(z.output);
            return f.ids.size() == 2 && f.ids[1] == c.enterOn;
        };
        for (int i = 0; i < 30 && !onIt(); ++i) {
            const size_t n = Count(z.output, "zendra: focus ");
            z.Xdo("key Tab");
            z.WaitFor([&] { return Count(z.output, "zendra: focus ") > n; }, 5);
        }
        const Focus at = LastFocus(z.output);
        ASSERT_EQ(at.ids.size(), 2u);
        ASSERT_EQ(at.ids[1], c.enterOn);
        // The ring: above and below the control, at least two pixels stand out from the face
        // around it by the ratio 3.
        z.Drain(1200); // the marker settles
        z.Shot(std::string("keys-ring-") + c.what);
        testx::Screenshot shot;
        ASSERT_TRUE(testx::TakeScreenshot(z.xvfb.Display(), shot));
        const int mid = (at.left + at.right) / 2;
        for (const int dir : {-1, 1}) {
            const int edge = dir < 0 ? at.top - 1 : at.bottom;
            const uint32_t face = ShotPixel(shot, z.g.x + mid, z.g.y + edge + dir * 9);
            int readable = 0;
            for (int k = 0; k < 8; ++k)
                readable += Contrast(ShotPixel(shot, z.g.x + mid, z.g.y + edge + dir * k), face) >= 3.0;
            EXPECT_GE(readable, 2) << (dir < 0 ? "above" : "below") << " the control";
        }
        // Enter there answers as OK: the dialog's step is recorded.
        const std::string step = " tag " + std::to_string(c.tag) + " ";
        z.Xdo("key Return");
        EXPECT_TRUE(z.WaitFor([&] { return z.output.find(step) != std::string::npos; }, 30)) << z.output;
        z.Drain(1500);
    }
}
