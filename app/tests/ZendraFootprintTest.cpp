// What a run leaves on the system, through the real program on a private X server: the
// launcher's start-up feedback ended (for the window, and for a second start that hands over),
// and after a normal close only the files it wrote: no empty folder, nothing in the runtime
// folder (the socket and its lock file), nothing in the temporary folder.
#include "ZendraSession.h"

#include "platform/tests/StartupInfoListener.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(ZendraFootprint, TheFeedbackEndsAndANormalCloseLeavesOnlyTheFilesItWrote)
{
    zendratest::Session z;
    z.readyLine = "zendra: presented";
    const fs::path runtime = z.home.root / "runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    std::unique_ptr<testx::StartupInfoListener> listener;
    z.beforeProgram = [&] { listener = std::make_unique<testx::StartupInfoListener>(z.xvfb.Name()); };
    const std::string id = "zendra-test-" + std::to_string(getpid()) + "_TIME0";
    ASSERT_TRUE(z.Start({}, {{"XDG_RUNTIME_DIR", runtime.string()}, {"DESKTOP_STARTUP_ID", id}})) << z.output;
    ASSERT_TRUE(listener && listener->Ok());
    EXPECT_TRUE(listener->WaitFor("remove: ID=" + id, std::chrono::seconds(30)));
    EXPECT_EQ(listener->messages, (std::vector<std::string>{"remove: ID=" + id}));

    // While it runs: its socket and the socket's lock file.
    size_t sockets = 0, locks = 0;
    for (const auto& e : fs::directory_iterator(runtime)) {
        const std::string name = e.path().filename().string();
        sockets += name.ends_with(".sock");
        locks += name.ends_with(".sock.lock");
    }
    EXPECT_EQ(sockets, 1u);
    EXPECT_EQ(locks, 1u);

    // A second start hands over to the window and ends its own feedback.
    std::string env;
    for (const std::string& e : zendratest::ProgramEnvironment(
             z.xvfb, z.home, {{"XDG_RUNTIME_DIR", runtime.string()}, {"DESKTOP_STARTUP_ID", id + "-second"}}))
        env += "'" + e + "' ";
    const std::string second = testx::RunCapture("env -i " + env + zendratest::kProgram + " 2>&1; echo \"rc=$?\"");
    EXPECT_NE(second.find("rc=0"), std::string::npos) << second;
    EXPECT_TRUE(listener->WaitFor("remove: ID=" + id + "-second", std::chrono::seconds(30)));
    EXPECT_TRUE(z.WaitLine("zendra: files handed over by another start", 1, 30)) << z.output;
    listener.reset();

    ASSERT_TRUE(z.Close()) << z.output;
    // Nothing of the run's own: the runtime folder and TMPDIR as the test made them.
    EXPECT_TRUE(fs::is_empty(runtime)) << "the socket or its lock file stayed";
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(z.home.root / "tmp"))
        left.push_back(e.path().string());
    EXPECT_TRUE(left.empty()) << left.front();
    // Every folder the run made holds a file it wrote (none for a list never saved: presets).
    std::printf("left in the home:\n");
    for (const auto& e : fs::recursive_directory_iterator(z.home.root)) {
        const fs::path p = e.path();
        if (p == runtime || p == z.home.root / "tmp")
            continue;
        std::printf("  %s\n", fs::relative(p, z.home.root).c_str());
        if (e.is_directory()) {
            EXPECT_FALSE(fs::is_empty(p)) << p;
        }
    }
    EXPECT_FALSE(fs::exists(z.home.root / "config" / "Velmora Softwares"));
    EXPECT_TRUE(fs::exists(z.home.root / "config" / "zendra" / "settings.txt"));
    EXPECT_TRUE(fs::exists(z.home.root / "data" / "Zendra" / "config.dat"));
}
