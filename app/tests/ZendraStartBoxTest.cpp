// Start-up failures under a private X server are said in a box the user can see and answer:
// the temporary folder on a full disk (a small tmpfs the test mounts, where it may), a data
// folder that cannot be made, a config.dat that cannot be written. The box is looked for on the
// screen (a window that stays black shows nothing there) and answered with the keyboard; the
// program then ends (code 1), or goes on where the failure lets it.
#include "ZendraProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sys/mount.h>

namespace fs = std::filesystem;

namespace {

using namespace testx;

// Strongly coloured pixels in the middle of the window, where every box shows its icon (blue,
// yellow or red); the window's own pages there are grey and white, a black window has none.
size_t BoxIconPixels(const XServer& xvfb, const zendratest::Geometry& g)
{
    Screenshot shot;
    if (!TakeScreenshot(xvfb.Display(), shot))
        return 0;
    const int cx = g.x + g.width / 2, cy = g.y + g.height / 2;
    size_t coloured = 0;
    for (int y = std::max(0, cy - 100); y < std::min(shot.height, cy + 100); ++y)
        for (int x = std::max(0, cx - 250); x < std::min(shot.width, cx + 250); ++x) {
            const size_t i = (size_t(y) * shot.width + x) * 3;
            const int r = shot.rgb[i], gr = shot.rgb[i + 1], b = shot.rgb[i + 2];
            coloured += std::max({r, gr, b}) - std::min({r, gr, b}) > 80;
        }
    return coloured;
}

// A 1 MiB tmpfs, mounted while it lives; empty path when this machine does not allow it.
struct SmallDisk {
    fs::path at;
    explicit SmallDisk(const fs::path& where)
    {
        fs::create_directories(where);
        if (mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") == 0)
            at = where;
    }
    ~SmallDisk()
    {
        if (!at.empty())
            umount2(at.c_str(), MNT_DETACH);
    }
};

struct Started {
    zendratest::Killable zendra;
    int fd = -1;
    std::string output;
    std::string id;
    zendratest::Geometry g;

    // Starts the program and waits for its window and the box in it.
    bool Start(const XServer& xvfb, const std::vector<std::string>& env, bool withStderr = false)
    {
        if (!zendra.Start({zendratest::kProgram, "--backend=sdl"}, env, fd, withStderr))
            return false;
        for (int i = 0; i < 300 && id.empty(); ++i) {
            id = zendratest::FindWindow(xvfb);
            if (id.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (id.empty())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the box fades in
        g = zendratest::WindowGeometry(xvfb, id);
        return g.width > 0;
    }
    ~Started()
    {
        if (fd >= 0)
            close(fd);
    }
};

} // namespace

class ZendraStartBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(xvfb.Start()) << "Xvfb did not start";
    }
    std::vector<std::string> Env(std::vector<std::pair<std::string, std::string>> extra)
    {
        return zendratest::ProgramEnvironment(xvfb, home, std::move(extra));
    }
    // The box is up and stays up until answered; Return (OK) ends the program with code 1.
    // The box's icon in the window, looked for again while the box is still being drawn (a
    // busy machine draws the first frame before the box).
    size_t IconOfTheBox(const Started& run)
    {
        size_t icon = 0;
        for (int attempt = 0; attempt < 20 && (icon = BoxIconPixels(xvfb, run.g)) <= 400u; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return icon;
    }
    void ExpectBoxThenEnd(Started& run, int code)
    {
        const size_t icon = IconOfTheBox(run);
        std::printf("box icon: %zu pixels\n", icon);
        EXPECT_GT(icon, 400u) << "a box in the window";
        int status = 0;
        EXPECT_FALSE(run.zendra.WaitExit(1, status)) << "it waits for the answer";
        zendratest::Xdo(xvfb, "windowfocus --sync " + run.id + " key Return");
        ASSERT_TRUE(run.zendra.WaitExit(30, status)) << "ended after OK";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), code);
    }
    XServer xvfb;
    // A failed start must write no settings: none are there to begin with.
    zendratest::Home home{false};
};

TEST_F(ZendraStartBox, TemporaryFolderOnAFullDisk)
{
    SmallDisk disk(home.root / "small");
    if (disk.at.empty())
        GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
    // Full: one file takes what the 1 MiB allow.
    {
        std::ofstream fill(disk.at / "fill", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 512 && fill.write(block.data(), block.size()); ++i) {
        }
    }
    Started run;
    ASSERT_TRUE(run.Start(xvfb, Env({{"TMPDIR", disk.at.string()}})));
    ExpectBoxThenEnd(run, 1);
}

TEST_F(ZendraStartBox, DataFolderThatCannotBeMade)
{
    // The user's data folder lies under a plain file.
    std::ofstream(home.root / "plainfile") << "x";
    Started run;
    ASSERT_TRUE(run.Start(xvfb, Env({{"XDG_DATA_HOME", (home.root / "plainfile" / "data").string()}})));
    ExpectBoxThenEnd(run, 1);
    EXPECT_FALSE(fs::exists(home.root / "config")) << "a failed start writes no settings";
}

TEST_F(ZendraStartBox, ConfigThatCannotBeWrittenIsSaidAndTheStartGoesOn)
{
    // config.dat is missing (so the first start writes it) and a folder stands in its place.
    fs::create_directories(home.root / "data" / "Zendra" / "config.dat");
    // The first start's question about usage events answered before: only the box of the
    // config file comes up.
    home.SetDword(u"Program", u"UsageEvents", 2);
    Started run;
    ASSERT_TRUE(run.Start(xvfb, Env({})));
    const size_t icon = IconOfTheBox(run);
    std::printf("box icon: %zu pixels\n", icon);
    EXPECT_GT(icon, 400u) << "a box in the window";
    zendratest::Xdo(xvfb, "windowfocus --sync " + run.id + " key Return");
    // The program runs on: the close question, then its end.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // On a busy machine the question may come up after the key was sent: a click on the close
    // box while the question is up does nothing, so the pair is sent again.
    bool answered = false;
    for (int attempt = 0; attempt < 4 && !answered; ++attempt) {
        zendratest::Xdo(xvfb, "mousemove " + std::to_string(run.g.x + run.g.width - 19) + " " +
                                  std::to_string(run.g.y + 15) + " sleep 0.3 click 1 sleep 1.2 key y");
        answered = ReadUntil(run.fd, "message box result 6", std::chrono::seconds(10), run.output);
    }
    ASSERT_TRUE(answered) << run.output;
    int status = 0;
    ASSERT_TRUE(run.zendra.WaitExit(30, status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// What the program says to its tests ("zendra: presented ...", "zendra: message box result 6")
// reaches a user's terminal only under the debug switch: a whole run, closed with its question
// answered, prints nothing without it, on stdout or stderr.
TEST_F(ZendraStartBox, TheTerminalGetsDebugLinesOnlyUnderTheDebugSwitch)
{
    home.SetDword(u"Program", u"UsageEvents", 2); // no first-start question in the way
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "ZENDRA_DEBUG=1" : "no switch");
        Started run;
        ASSERT_TRUE(run.Start(xvfb, Env({{"ZENDRA_DEBUG", debug ? "1" : ""}}), true));
        // Sent again when the question came up after the key (a busy machine).
        int status = 0;
        bool ended = false;
        for (int attempt = 0; attempt < 4 && !ended; ++attempt) {
            zendratest::Xdo(xvfb, "mousemove " + std::to_string(run.g.x + run.g.width - 19) + " " +
                                      std::to_string(run.g.y + 15) + " sleep 0.3 click 1 sleep 1.2 key y");
            ended = run.zendra.WaitExit(15, status);
        }
        ASSERT_TRUE(ended);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ReadUntil(run.fd, "\x01never", std::chrono::seconds(2), run.output);
        // The leak checker of the test build reports the suppressions it used; no user sees that.
        if (const size_t at = run.output.find("-----------------------------------------------------\nSuppressions used:");
            at != std::string::npos)
            run.output.erase(at);
        if (debug) {
            EXPECT_NE(run.output.find("zendra: message box result 6\n"), std::string::npos) << run.output;
        } else {
            EXPECT_EQ(run.output, "") << "a terminal user sees nothing of the tests' lines";
        }
    }
}
