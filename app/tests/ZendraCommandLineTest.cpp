// The program's own information options through the real executable: they print and end before
// the settings, the data folder or the program folder are touched; a bare path says how a
// photo is opened. The version is the one the about box shows.
#include "app/AboutSprite.h"
#include "ZendraProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(ZendraCommandLine, HelpAndVersionPrintAndEndWithoutTouchingAnything)
{
    zendratest::Home home(false); // nothing written before the run: it must write nothing either
    std::string env;
    for (const auto& [name, value] : home.Variables())
        env += name + "='" + value + "' ";
    struct Case {
        const char* args;
        int code;
        std::vector<std::string> says;
    };
    const std::vector<Case> cases = {
        {"--help", 0, {"zendra o ~/Pictures/photo.jpg", "o PATH", "i0 PATH", "/u", "--backend=sdl|headless",
                       "--platform-demo", "--sample=lists", "--version", "zendra photo.jpg", "file://",
                       "Exit status"}},
        {"--version", 0, {std::string("zendra ") + ZENDRA_VERSION + "\n"}},
        {"--backend=headless --help o /x.jpg", 0, {"Usage: zendra"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string out = testx::RunCapture("env " + env + zendratest::kProgram + " " + c.args +
                                                  " 2>&1; echo \"rc=$?\"");
        const size_t at = out.rfind("rc=");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(std::atoi(out.c_str() + at + 3), c.code) << out;
        for (const std::string& text : c.says)
            EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
        std::error_code ec;
        EXPECT_TRUE(fs::is_empty(home.root / "tmp") && !fs::exists(home.root / "config") &&
                    !fs::exists(home.root / "data") && !fs::exists(home.root / "cache"))
            << "something was written";
    }
    // What users need comes first; the switches of developers and host programs under a heading
    // of their own after it.
    const std::string help = testx::RunCapture(zendratest::kProgram + " --help");
    const size_t heading = help.find("\nSwitches for developers");
    ASSERT_NE(heading, std::string::npos) << help;
    for (const char* developer : {"i0 PATH", "i1 .. i4", "/u ", "--platform-demo", "--sample=lists", "--backend="})
        EXPECT_GT(help.find(developer), heading) << developer;
    for (const char* user : {"--help", "--version", "zendra photo.jpg", "o PATH"})
        EXPECT_LT(help.find(user), heading) << user;
    // The version users see in the about box is the version printed and packaged.
    const platform::String16 about = AboutVersionText(5);
    EXPECT_EQ(std::string(about.begin(), about.end()), std::string("version ") + ZENDRA_VERSION + " for Linux");
}

namespace {

struct RunResult {
    int code = -1;
    std::string out; // stdout and stderr together
    long long ms = 0;
};

RunResult RunProgram(const std::string& env, const std::string& args)
{
    const auto start = std::chrono::steady_clock::now();
    // The run may not hang: timeout ends it with 124.
    const std::string out =
        testx::RunCapture("env " + env + " timeout 120 " + zendratest::kProgram + " " + args + " 2>&1; echo \"rc=$?\"");
    RunResult r;
    r.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const size_t at = out.rfind("rc=");
    r.out = out.substr(0, at);
    if (at != std::string::npos)
        r.code = std::atoi(out.c_str() + at + 3);
    return r;
}

} // namespace

// What a user types and what comes back: the files named open (bare, after o, as file://
// addresses), an option the program does not know prints the usage and ends with 2, a file that
// cannot be read is named with the system's reason and the run ends with 1, a raw photo named
// at start ends like any other. The cases are shared among three parts that run side by side,
// each with its own home.
class ZendraCommandLineTable : public ::testing::TestWithParam<int> {};

TEST_P(ZendraCommandLineTable, TheCommandLineTable)
{
    zendratest::Home home;
    const fs::path pictures = home.Pictures();
    const fs::path photo = pictures / "a photo.jpg";
    ASSERT_EQ(std::system(("convert -size 64x48 xc:'#3060C0' '" + photo.string() + "'").c_str()), 0);
    const fs::path second = pictures / "b.png";
    ASSERT_EQ(std::system(("convert -size 40x30 xc:'#C06030' '" + second.string() + "'").c_str()), 0);
    const fs::path locked = pictures / "locked.jpg";
    fs::copy_file(photo, locked);
    fs::permissions(locked, fs::perms::none);
    const bool root = geteuid() == 0; // root reads it anyway
    const fs::path loop = pictures / "loop.jpg"; // a link to itself
    fs::create_symlink(loop.filename(), loop);
    const fs::path raw = pictures / "plain.dng";
    fs::copy_file(fs::path(ZENDRA_SOURCE_DIR) / "fuzz/corpus/cameraraw/plain-32x24.dng", raw);
    std::string env = "ZENDRA_REPORT_PIXELS=1 ";
    for (const auto& [name, value] : home.Variables())
        env += name + "='" + value + "' ";
    env += "LSAN_OPTIONS=suppressions=" + zendratest::kLeakSuppressions + " ";
    const std::string headless = "--backend=headless ";
    struct Case {
        std::string args;
        int code;
        std::vector<std::string> says;
        std::vector<std::string> never;
    };
    std::vector<Case> cases = {
        {headless + "'" + photo.string() + "'", 0, {"zendra: tab " + photo.string() + " 64x48"}, {"nothing is opened"}},
        {headless + "'file://" + pictures.string() + "/a%20photo.jpg'", 0, {"zendra: tab " + photo.string() + " 64x48"}, {}},
        {headless + "o '" + photo.string() + "'", 0, {"zendra: tab " + photo.string() + " 64x48"}, {}},
        {headless + "'" + photo.string() + "' '" + second.string() + "'", 0,
         {"zendra: tab " + photo.string() + " 64x48", "zendra: tab " + second.string() + " 40x30"}, {}},
        {headless + "'" + raw.string() + "'", 0, {"zendra: tab " + raw.string()}, {}},
        {"--frobnicate", 2, {"zendra: unknown option '--frobnicate'", "Usage: zendra", "zendra --help"}, {"presented"}},
        {headless + "-x '" + photo.string() + "'", 2, {"unknown option '-x'"}, {"zendra: tab"}},
        // Said on stderr with the system's reason, once: the window's box, which on the headless
        // backend goes to stderr too, does not say it again; the run ends with 1.
        {headless + "/nowhere/missing.jpg", 1,
         {"zendra: cannot open '/nowhere/missing.jpg': No such file or directory"},
         {"may be damaged", "does not exist"}},
        {headless + "'" + loop.string() + "'", 1,
         {"zendra: cannot open '" + loop.string() + "': Too many levels of symbolic links"},
         {"may be damaged", "leads round in a circle"}},
        // Readable but no photo: the window's own refusal, and the run ends with 1.
        {headless + "'" + pictures.string() + "'", 1, {pictures.string() + " is a folder, not a photo."}, {"may be damaged"}},
        {headless + "https://example.org/a.jpg", 1, {"cannot open 'https://example.org/a.jpg': not a local file"}, {"presented"}},
        // The file that can be read still opens; the run says the other and ends with 1.
        {headless + "/nowhere/missing.jpg '" + photo.string() + "'", 1,
         {"No such file or directory", "zendra: tab " + photo.string()}, {}},
    };
    if (!root)
        cases.push_back({headless + "'" + locked.string() + "'", 1,
                         {"zendra: cannot open '" + locked.string() + "': Permission denied"},
                         {"may be damaged", "you have no permission"}});
    for (size_t index = size_t(GetParam()); index < cases.size(); index += 3) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.args);
        const RunResult r = RunProgram(env, c.args);
        EXPECT_EQ(r.code, c.code) << r.out;
        for (const std::string& text : c.says)
            EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
        for (const std::string& text : c.never)
            EXPECT_EQ(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Part, ZendraCommandLineTable, ::testing::Range(0, 3));

// Without a display the program says so at once, and nothing runs unseen.
TEST(ZendraCommandLine, WithoutADisplayTheProgramSaysSoAtOnce)
{
    zendratest::Home home;
    const fs::path photo = home.Pictures() / "a photo.jpg";
    ASSERT_EQ(std::system(("convert -size 64x48 xc:'#3060C0' '" + photo.string() + "'").c_str()), 0);
    std::string env = "ZENDRA_REPORT_PIXELS=1 ";
    for (const auto& [name, value] : home.Variables())
        env += name + "='" + value + "' ";
    env += "LSAN_OPTIONS=suppressions=" + zendratest::kLeakSuppressions + " ";
    const RunResult none = RunProgram("-u DISPLAY -u WAYLAND_DISPLAY -u ZENDRA_BACKEND -u SDL_VIDEODRIVER " + env,
                                      "'" + photo.string() + "'");
    EXPECT_EQ(none.code, 1) << none.out;
    EXPECT_NE(none.out.find("zendra: cannot open display"), std::string::npos) << none.out;
    EXPECT_LT(none.ms, 20000) << none.out;
    const RunResult unreachable = RunProgram("-u WAYLAND_DISPLAY -u ZENDRA_BACKEND DISPLAY=:4077 " + env, "");
    EXPECT_EQ(unreachable.code, 1) << unreachable.out;
    EXPECT_NE(unreachable.out.find("zendra: cannot open display :4077"), std::string::npos) << unreachable.out;
}

namespace {

// Every file below `folder` with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    if (!fs::exists(folder))
        return files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            files[fs::relative(e.path(), folder).string()] =
                std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
    return files;
}

} // namespace

// The uninstall run reports the uninstall and ends without a window; it removes nothing of the
// user's: settings and config.dat stay as they were.
TEST(ZendraCommandLine, TheUninstallRunKeepsTheUsersSettings)
{
    zendratest::Home home;
    std::string env;
    for (const auto& [name, value] : home.Variables())
        env += name + "='" + value + "' ";
    env += "LSAN_OPTIONS=suppressions=" + zendratest::kLeakSuppressions + " ";
    // A first run leaves the settings, the data folder and config.dat.
    const std::string first = testx::RunCapture("env " + env + zendratest::kProgram + " --backend=headless 2>&1");
    const auto config = Snapshot(home.root / "config"), data = Snapshot(home.root / "data");
    ASSERT_FALSE(config.empty()) << first;
    ASSERT_FALSE(data.empty()) << first;
    ASSERT_TRUE(data.count("Zendra/config.dat")) << first;

    // No display and no headless backend: a window would fail the run.
    const auto start = std::chrono::steady_clock::now();
    const std::string out = testx::RunCapture("env -u DISPLAY -u WAYLAND_DISPLAY -u ZENDRA_BACKEND " + env +
                                              zendratest::kProgram + " /u 2>&1; echo \"rc=$?\"");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
    EXPECT_GE(ms.count(), 3000) << "the event gets its 3 seconds";
    EXPECT_EQ(out.find("presented"), std::string::npos) << out;
    EXPECT_EQ(Snapshot(home.root / "config"), config);
    EXPECT_EQ(Snapshot(home.root / "data"), data);
}

namespace {

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

// While Zendra runs, a second start on the same display hands its files to the running window
// and ends (no second window on the same settings and database); a file already open is brought
// to the front, not opened twice. A copy that was killed leaves nothing that stops the next start.
TEST(ZendraCommandLine, ASecondStartHandsItsFilesToTheRunningCopy)
{
    testx::XServer xvfb;
    ASSERT_TRUE(xvfb.Start("1600x1000x24")) << "Xvfb did not start";
    zendratest::Home home;
    const fs::path pictures = home.Pictures();
    const fs::path a = pictures / "first photo.jpg", b = pictures / "second.png";
    ASSERT_EQ(std::system(("convert -size 64x48 xc:'#3060C0' '" + a.string() + "'").c_str()), 0);
    ASSERT_EQ(std::system(("convert -size 40x30 xc:'#C06030' '" + b.string() + "'").c_str()), 0);
    std::string env = "DISPLAY=" + xvfb.Name() + " ZENDRA_BACKEND=sdl ZENDRA_REPORT_PIXELS=1 ";
    for (const auto& [name, value] : home.Variables())
        env += name + "='" + value + "' ";
    env += "LSAN_OPTIONS=suppressions=" + zendratest::kLeakSuppressions + " ";

    zendratest::Killable first;
    int out = -1;
    ASSERT_TRUE(first.Start({zendratest::kProgram, "--backend=sdl"},
                            zendratest::ProgramEnvironment(xvfb, home, {{"ZENDRA_REPORT_PIXELS", "1"}}), out));
    std::string output;
    ASSERT_TRUE(testx::ReadUntil(out, " ms", std::chrono::seconds(90), output)) << output;
    auto windows = [&] {
        return Count(testx::RunCapture("env DISPLAY=" + xvfb.Name() +
                                       " xdotool search --onlyvisible --name '^Zendra$' 2>>\"${TMPDIR:-.}/tool-messages.log\""),
                     "\n");
    };
    ASSERT_EQ(windows(), 1u);
    const std::string tabA = "zendra: tab " + a.string() + " 64x48", tabB = "zendra: tab " + b.string() + " 40x30";

    struct Case {
        std::string args;
        std::vector<std::string> running; // what the running copy then says
    };
    const std::vector<Case> cases = {
        {"'" + a.string() + "'", {tabA, "; 1 editor tabs"}},
        // Already open: brought to the front, not a second tab; the other file opens.
        {"'file://" + pictures.string() + "/first%20photo.jpg' '" + b.string() + "'", {tabB, "; 2 editor tabs"}},
        {"o '" + a.string() + "'", {"; 2 editor tabs"}},
    };
    size_t handed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult second = RunProgram(env, c.args);
        EXPECT_EQ(second.code, 0) << second.out;
        EXPECT_EQ(second.out.find("presented"), std::string::npos) << second.out;
        ++handed;
        ASSERT_TRUE(zendratest::WaitOnOutput(
            out, output,
            [&] {
                if (Count(output, "files handed over by another start") < handed)
                    return false;
                for (const std::string& text : c.running)
                    if (output.find(text) == std::string::npos)
                        return false;
                return true;
            },
            60))
            << output;
        EXPECT_EQ(windows(), 1u);
    }
    EXPECT_EQ(Count(output, "; 2 editor tabs"), 2u) << output;

    // Killed: its socket stays behind, dead; the next start is a window of its own.
    first.KillHard();
    close(out);
    zendratest::Killable next;
    ASSERT_TRUE(next.Start({zendratest::kProgram, "--backend=sdl", b.string()},
                           zendratest::ProgramEnvironment(xvfb, home, {{"ZENDRA_REPORT_PIXELS", "1"}}), out));
    output.clear();
    // (It asks first whether to bring back the killed copy's tabs.)
    EXPECT_TRUE(testx::ReadUntil(out, "zendra: presented", std::chrono::seconds(90), output)) << output;
    next.KillHard();
    close(out);
}
