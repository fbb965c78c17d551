// The tests' own X server: it stays up for whatever connects to it and ends with the test.
#include "platform/tests/TestXServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// The root window's width as the server at `display` reports it; 0 when nothing answers there.
int ScreenWidth(const std::string& display)
{
    const std::string info =
        testx::RunCapture("xdpyinfo -display " + display + " 2>>\"${TMPDIR:-.}/tool-messages.log\" | grep dimensions:");
    int w = 0, h = 0;
    const size_t at = info.find("dimensions:");
    return at != std::string::npos && std::sscanf(info.c_str() + at + 11, " %dx%d", &w, &h) == 2 ? w : 0;
}

bool HaveXdpyinfo()
{
    return std::system("command -v xdpyinfo >>\"${TMPDIR:-.}/tool-messages.log\"") == 0;
}

} // namespace

// A test's server ends and the next test's server starts: the new one must not come up on the
// old one's display, where a late client of the ended test (its program still starting, a
// tool it ran) would land on the other test's screen.
TEST(TestXServer, ANewServerNeverGetsTheDisplayOfOneThatEnded)
{
    if (!HaveXdpyinfo())
        GTEST_SKIP() << "xdpyinfo is missing (scripts/setup.sh test installs it)";
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string ended;
        {
            testx::XServer first;
            ASSERT_TRUE(first.Start("320x240x24"));
            ended = first.Name();
            ASSERT_EQ(ScreenWidth(ended), 320);
        }
        testx::XServer next;
        ASSERT_TRUE(next.Start("336x240x24"));
        EXPECT_NE(next.Name(), ended);
        EXPECT_EQ(ScreenWidth(ended), 0) << "a late client of the ended server found the next one's screen";
        EXPECT_EQ(ScreenWidth(next.Name()), 336);
    }
}

// Many tests start their servers at once (a whole test job): each server is alone on its
// display, and none takes a number that people and scripts pick by hand (a desktop's :0,
// xvfb-run's :99 and up, the :45 a developer chose for looking at the program), where their
// own server would fail to start and their clients would reach a test's screen instead.
TEST(TestXServer, ServersStartedAtOnceEachHaveADisplayOfTheirOwnAwayFromHandPickedNumbers)
{
    if (!HaveXdpyinfo())
        GTEST_SKIP() << "xdpyinfo is missing (scripts/setup.sh test installs it)";
    constexpr int kServers = 16;
    std::vector<std::unique_ptr<testx::XServer>> servers(kServers);
    std::vector<int> started(kServers, 0);
    std::mutex lock;
    std::condition_variable changed;
    int ready = 0;
    bool checked = false;
    std::vector<std::thread> threads;
    // Each server from a thread of its own, all at once; a server ends with the thread that
    // started it, so each thread waits until the checks are done.
    for (int i = 0; i < kServers; ++i)
        threads.emplace_back([&, i] {
            auto x = std::make_unique<testx::XServer>();
            const int ok = x->Start(std::to_string(320 + 8 * i) + "x240x24") ? 1 : 0;
            std::unique_lock<std::mutex> hold(lock);
            servers[size_t(i)] = std::move(x);
            started[size_t(i)] = ok;
            ++ready;
            changed.notify_all();
            changed.wait(hold, [&] { return checked; });
            servers[size_t(i)].reset();
        });
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return ready == kServers; });
    }
    std::set<std::string> names;
    for (int i = 0; i < kServers; ++i) {
        const testx::XServer& x = *servers[size_t(i)];
        SCOPED_TRACE(x.Name());
        EXPECT_TRUE(started[size_t(i)]) << "did not start";
        if (!started[size_t(i)])
            continue; // the threads still wait for the end of the checks
        EXPECT_TRUE(names.insert(x.Name()).second) << "two servers on one display";
        EXPECT_EQ(ScreenWidth(x.Name()), 320 + 8 * i) << "another server's screen";
        EXPECT_GE(x.Display(), testx::kFirstTestDisplay) << "a number people pick by hand";
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        checked = true;
    }
    changed.notify_all();
    for (std::thread& t : threads)
        t.join();
}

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
