// The tests' own X server: it stays up for whatever connects to it and ends with the test.
#include "platform/tests/TestXServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

bool Answers(const std::string& display)
{
    return std::system(("xdpyinfo -display " + display + " >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1").c_str()) == 0;
}

// Running, not a zombie waiting for its reaper.
bool Runs(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

} // namespace

// A client that comes and goes before the test's own (a desktop's service looking for a display,
// say) must not take the server down with it, unless asked for.
TEST(TestXServer, AClientThatComesAndGoesLeavesTheServerUp)
{
    if (std::system("command -v xdpyinfo >>\"${TMPDIR:-.}/tool-messages.log\"") != 0)
        GTEST_SKIP() << "xdpyinfo is missing (scripts/setup.sh test installs it)";
    struct Case { const char* why; bool endWithLastClient; bool upAfter; };
    const Case cases[] = {
        { "the tests' server", false, true },
        { "one that ends with its last client", true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        testx::XServer x;
        ASSERT_TRUE(x.Start("320x240x24", c.endWithLastClient));
        ASSERT_TRUE(Answers(x.Name()));
        bool up = false;
        for (int i = 0; i < 20; ++i) { // a server that ends needs a moment to go
            up = Runs(x.Pid());
            if (!up)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(up, c.upAfter);
    }
}

// A test killed at its time limit runs no destructor: its server still ends.
TEST(TestXServer, EndsWithATestProcessKilledOutright)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        close(fds[0]);
        testx::XServer x;
        const std::string pid = x.Start("320x240x24") ? std::to_string(x.Pid()) + "\n" : std::string("-\n");
        if (write(fds[1], pid.data(), pid.size()) < 0)
            _exit(1);
        for (;;)
            pause();
    }
    close(fds[1]);
    std::string line;
    const bool got = testx::ReadUntil(fds[0], "\n", std::chrono::seconds(30), line);
    close(fds[0]);
    const pid_t server = std::atoi(line.c_str());
    if (!got || server <= 0) {
        kill(test, SIGKILL);
        waitpid(test, nullptr, 0);
        FAIL() << "Xvfb did not start";
    }
    EXPECT_TRUE(Runs(server));
    kill(test, SIGKILL);
    waitpid(test, nullptr, 0);
    bool up = true;
    for (int i = 0; i < 200 && up; ++i) {
        up = Runs(server);
        if (up)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(up) << "the server outlived its test";
}
