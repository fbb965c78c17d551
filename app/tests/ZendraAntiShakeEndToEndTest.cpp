// Anti-shake end to end under a private X server, driven by xdotool: a two-layer project of a
// dark scene with small lights opened from the command line, the dialog from the enhancement
// menu's sharpen sub-menu, OK: one layer step without id or record named after the dialog; Ctrl+Z
// gives the picture as opened, Ctrl+Y the result again.
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ProjectFile.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace testx;

// A base layer and, above it, a dark noisy scene with a few small lights (what the shake
// estimate looks for), the current layer.
bool WriteProject(const fs::path& path)
{
    constexpr int w = 480, h = 360;
    CZDDoc doc;
    ImageBuffer16 base{}, scene{};
    if (!AllocImage16(base, w, h) || !AllocImage16(scene, w, h))
        return false;
    std::mt19937 rng(5);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint16_t* b = base.data + (size_t(y) * w + x) * 4;
            b[0] = b[1] = b[2] = 0x4000;
            b[3] = 0xFFFF;
            uint16_t* p = scene.data + (size_t(y) * w + x) * 4;
            p[0] = uint16_t(1500 + rng() % 800 + 8 * x);
            p[1] = uint16_t(1200 + rng() % 800 + 6 * y);
            p[2] = uint16_t(1000 + rng() % 800);
            p[3] = 0xFFFF;
        }
    for (int k = 0; k < 24; ++k) {
        const int cx = 20 + (k * 97) % (w - 40), cy = 20 + (k * 61) % (h - 40);
        for (int y = cy - 1; y <= cy + 1; ++y)
            for (int x = cx - 1; x <= cx + 1; ++x) {
                uint16_t* p = scene.data + (size_t(y) * w + x) * 4;
                p[0] = p[1] = p[2] = 60000;
            }
    }
    const bool ok = doc.AddLayer(base, u"base") && doc.AddLayer(scene, u"scene");
    FreeImageBuffer(base);
    FreeImageBuffer(scene);
    if (!ok)
        return false;
    doc.SetCurrentLayer(1);
    return SaveProjectFile(path.u16string(), doc, nullptr) == ProjectSaveResult::Saved;
}

using zendratest::Count;

// The checksum of the n-th "zendra: tab" line (from 0), or of the last one for n < 0.
std::string TabSum(const std::string& output, int n)
{
    size_t at = std::string::npos;
    if (n < 0) {
        at = output.rfind("zendra: tab ");
    } else {
        at = output.find("zendra: tab ");
        for (int i = 0; i < n && at != std::string::npos; ++i)
            at = output.find("zendra: tab ", at + 1);
    }
    if (at == std::string::npos)
        return {};
    const std::string line = output.substr(at, output.find('\n', at) - at);
    return line.substr(line.rfind(' ') + 1);
}

// The step lines printed after the last "zendra: tab" line.
std::vector<std::string> LastSteps(const std::string& output)
{
    std::vector<std::string> steps;
    const size_t tab = output.rfind("zendra: tab ");
    for (size_t at = output.find("zendra: step ", tab); tab != std::string::npos && at != std::string::npos;
         at = output.find("zendra: step ", at + 1))
        steps.push_back(output.substr(at, output.find('\n', at) - at));
    return steps;
}

} // namespace

TEST(ZendraAntiShakeEndToEnd, MenuItemOkIsOneLayerStepAndUndoIsExact)
{
    BuildGammaTables();
    XServer xvfb;
    ASSERT_TRUE(xvfb.Start()) << "Xvfb did not start";
    zendratest::Home home; // Editor\AutoWizard 0
    const fs::path project = home.root / "lights.zdoc";
    ASSERT_TRUE(WriteProject(project));
    const auto env = zendratest::ProgramEnvironment(xvfb, home, {{"ZENDRA_REPORT_PIXELS", "1"}, {"ZENDRA_TEST", "1"}});

    zendratest::Killable program;
    int out = -1;
    ASSERT_TRUE(program.Start({zendratest::kProgram, "--backend=sdl", "o", project.string()}, env, out));
    std::string output;
    auto drain = [&](int ms) {
        std::string more;
        ReadUntil(out, "\x01never", std::chrono::milliseconds(ms), more);
        output += more;
    };
    auto waitFor = [&](const std::function<bool()>& done, int seconds) {
        for (int i = 0; i < seconds * 4 && !done(); ++i)
            drain(250);
        return done();
    };
    ASSERT_TRUE(ReadUntil(out, "zendra: photo shown", std::chrono::seconds(60), output)) << output;
    drain(500);
    const std::string opened = TabSum(output, -1);
    ASSERT_FALSE(opened.empty()) << output;
    const std::string id = zendratest::FindWindow(xvfb);
    ASSERT_FALSE(id.empty());
    const zendratest::Geometry g = zendratest::WindowGeometry(xvfb, id);
    auto at = [&](int x, int y) { return std::to_string(g.x + x) + " " + std::to_string(g.y + y); };
    auto xdo = [&](const std::string& commands) { zendratest::Xdo(xvfb, commands); };
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));

    // The enhancement menu, its sharpen sub-menu, the fifth row: anti-shake. Its job starts as
    // the dialog opens.
    const size_t previews = Count(output, "zendra: preview shown");
    xdo("mousemove " + at(100, 463) + " sleep 0.3 click 1 sleep 1 mousemove " + at(210, 262) + " sleep 0.2 mousemove " +
        at(216, 263) + " sleep 0.8 mousemove " + at(300, 263) + " sleep 0.1 mousemove " + at(397, 264) +
        " sleep 0.2 mousemove " + at(397, 344) + " sleep 0.3 click 1");
    ASSERT_TRUE(waitFor([&] { return Count(output, "zendra: preview shown") > previews; }, 60)) << output;
    drain(1000);
    EXPECT_EQ(output.find("zendra: asked"), std::string::npos) << "no message: " << output;

    const size_t tabs = Count(output, "zendra: tab ");
    xdo("mousemove " + at(47, 567) + " sleep 0.3 click 1"); // OK
    ASSERT_TRUE(waitFor([&] { return output.find("name Remove shake blur") != std::string::npos; }, 30)) << output;
    drain(1000);
    std::vector<std::string> steps = LastSteps(output);
    ASSERT_EQ(steps.size(), 2u) << output;
    EXPECT_EQ(steps[1], "zendra: step 1* kind 12 tag 0 name Remove shake blur payload -");
    const std::string result = TabSum(output, -1);
    EXPECT_NE(result, opened) << "the scene changed";
    EXPECT_GT(Count(output, "zendra: tab "), tabs);

    xdo("key ctrl+z");
    ASSERT_TRUE(waitFor([&] { return LastSteps(output).size() == 2 && LastSteps(output)[0].find("step 0*") != std::string::npos; }, 30))
        << output;
    drain(1000);
    EXPECT_EQ(TabSum(output, -1), opened) << "undo gives the picture as opened";
    xdo("key ctrl+y");
    ASSERT_TRUE(waitFor([&] { return LastSteps(output).size() == 2 && LastSteps(output)[1].find("step 1*") != std::string::npos; }, 30))
        << output;
    drain(1000);
    EXPECT_EQ(TabSum(output, -1), result) << "redo gives the result again";

    program.KillHard();
    close(out);
}
