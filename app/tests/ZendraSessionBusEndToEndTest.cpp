// A start without a session bus (over ssh, on a server, in CI) leaves none behind: with the
// desktop's dbus-launch installed, libdbus would otherwise start a bus for SDL's look-up that
// outlives the program until the X server ends. strace sees every program the start runs, also
// where dbus-launch is not installed and its start fails. A desktop's bus, named or in the
// runtime folder, is still the one the program reaches.
#include "platform/tests/ImageFileTestUtil.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The programs the traced run started (the execve lines of strace -f), one a line.
std::string StartedPrograms(const fs::path& log)
{
    std::ifstream in(log);
    std::string line, started;
    while (std::getline(in, line))
        if (line.find("execve(") != std::string::npos)
            started += line + "\n";
    return started;
}

// A stand-in for a session bus: a socket that counts who connects and hangs up on them (the
// caller then goes on without a bus).
class FakeBus {
public:
    explicit FakeBus(const fs::path& path)
    {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string p = path.string();
        if (m_fd < 0 || p.size() >= sizeof a.sun_path)
            return;
        std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_fd, 8) != 0)
            return;
        m_ok = true;
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd p{m_fd, POLLIN, 0};
                if (poll(&p, 1, 100) > 0) {
                    const int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c >= 0) {
                        ++m_connections;
                        close(c);
                    }
                }
            }
        });
    }
    ~FakeBus()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
    }
    bool Ok() const { return m_ok; }
    int Connections() const { return m_connections; }

private:
    int m_fd = -1;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

} // namespace

TEST(ZendraSessionBus, AStartWithoutABusStartsNoneAndADesktopsBusIsStillReached)
{
    if (testutil::Output("command -v strace").empty())
        GTEST_SKIP() << "no strace (scripts/setup.sh test installs it)";
    enum class Bus { None, InRuntimeFolder, Named };
    struct Case {
        const char* what;
        Bus bus;
    };
    for (const Case& c : {Case{"no bus at all", Bus::None}, Case{"the user's bus in the runtime folder", Bus::InRuntimeFolder},
                          Case{"the desktop's bus named by its address", Bus::Named}}) {
        SCOPED_TRACE(c.what);
        zendratest::Session z;
        z.readyLine = "zendra: presented";
        const fs::path runtime = z.home.root / "runtime", log = z.home.root / "strace.log";
        fs::create_directory(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        std::unique_ptr<FakeBus> bus;
        std::vector<std::pair<std::string, std::string>> vars = {{"XDG_RUNTIME_DIR", runtime.string()}};
        if (c.bus == Bus::InRuntimeFolder)
            bus = std::make_unique<FakeBus>(runtime / "bus");
        if (c.bus == Bus::Named) {
            bus = std::make_unique<FakeBus>(z.home.root / "desktop-bus");
            vars.push_back({"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (z.home.root / "desktop-bus").string()});
        }
        ASSERT_TRUE(!bus || bus->Ok());
        // The tests' own environment names no bus ("disabled:"); a user's start without one has
        // no variable at all.
        if (c.bus != Bus::Named)
            z.wrapper = {"env", "-u", "DBUS_SESSION_BUS_ADDRESS"};
        z.wrapper.insert(z.wrapper.end(), {"strace", "-f", "-qq", "-e", "trace=execve", "-o", log.string()});
        std::string asan = "detect_leaks=0"; // the leak check's ptrace meets strace's
        if (const char* old = std::getenv("ASAN_OPTIONS"))
            asan = std::string(old) + ":" + asan;
        vars.push_back({"ASAN_OPTIONS", asan});
        ASSERT_TRUE(z.Start({}, vars)) << z.output;
        EXPECT_TRUE(z.Close(60)) << z.output;

        const std::string started = StartedPrograms(log);
        ASSERT_NE(started.find("zendra"), std::string::npos) << started;
        EXPECT_EQ(started.find("dbus-launch"), std::string::npos) << started;
        EXPECT_EQ(started.find("dbus-daemon"), std::string::npos) << started;
        EXPECT_FALSE(fs::exists(z.home.root / ".dbus")) << "a bus's address file in the home";
        if (bus) {
            EXPECT_GE(bus->Connections(), 1) << "the program asked its desktop's bus";
        }
    }
}
