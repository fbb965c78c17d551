// One running copy per display, after starts that went wrong: a start refused before its window
// (a program folder without its data) and a socket whose maker is gone but which a child of it
// still holds open (as the window system's box, a forked child, did) never keep the next start
// waiting on a copy that will not answer. That start becomes the running copy: a third start
// hands its photo to it.
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

namespace fs = std::filesystem;
using zendratest::Count;

namespace {

// The sockets in the home's runtime folder.
std::vector<fs::path> Sockets(const zendratest::Home& home)
{
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home.Runtime(), ec))
        if (entry.path().extension() == ".sock")
            found.push_back(entry.path());
    return found;
}

fs::path Photo(const fs::path& folder, const std::string& name, const char* colour)
{
    const fs::path path = folder / name;
    EXPECT_EQ(std::system(("convert -size 64x48 xc:'" + std::string(colour) + "' '" + path.string() + "'").c_str()), 0);
    return path;
}

// A third start hands `photo` over: it ends with 0 and the running copy opens it.
void ExpectHandOver(zendratest::Session& s, const fs::path& photo)
{
    EXPECT_TRUE(s.HandOver({photo})) << "the start handed its photo over and ended";
    EXPECT_TRUE(s.WaitFor(
        [&] {
            return Count(s.output, "files handed over by another start") >= 1 &&
                   s.output.find("zendra: tab " + photo.string() + " 64x48") != std::string::npos;
        },
        60))
        << s.output;
}

// Listens at `path` in a process that ends at once, leaving the socket open in its own child,
// which never accepts; that child's pid.
pid_t OrphanedListener(const fs::path& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    int pids[2];
    if (pipe(pids) != 0)
        return -1;
    const pid_t maker = fork();
    if (maker == 0) {
        // Only calls that are safe after a fork of a threaded process.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        unlink(address.sun_path);
        if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0)
            _exit(1);
        const pid_t holder = fork();
        if (holder == 0) {
            close(pids[0]);
            close(pids[1]);
            for (;;)
                pause();
        }
        (void)!write(pids[1], &holder, sizeof holder);
        _exit(0);
    }
    close(pids[1]);
    pid_t holder = -1;
    if (maker < 0 || read(pids[0], &holder, sizeof holder) != sizeof holder)
        holder = -1;
    close(pids[0]);
    int status = 0;
    if (maker > 0)
        waitpid(maker, &status, 0);
    return holder;
}

} // namespace

TEST(ZendraInstance, AStartRefusedBeforeItsWindowLeavesTheNextStartTheRunningCopy)
{
    zendratest::Session s;
    const fs::path pictures = s.home.Pictures();
    const fs::path first = Photo(pictures, "first.png", "#3060C0"), second = Photo(pictures, "second.png", "#C06030");
    // The program copied alone, without the folders of its data beside it.
    const fs::path bare = s.home.root / "bare";
    fs::create_directories(bare);
    fs::copy_file(zendratest::kProgram, bare / "zendra");

    zendratest::Killable refused;
    int refusedOut = -1;
    std::string refusedSaid;
    bool socketWhileSaying = true;
    s.beforeProgram = [&] {
        ASSERT_TRUE(refused.Start({(bare / "zendra").string(), "--backend=sdl"},
                                  zendratest::ProgramEnvironment(s.xvfb, s.home), refusedOut, true));
        // Said on the terminal, then in the window system's box, which stays up unanswered.
        ASSERT_TRUE(testx::ReadUntil(refusedOut, "cannot start from the program folder", std::chrono::seconds(60),
                                     refusedSaid))
            << refusedSaid;
        socketWhileSaying = !Sockets(s.home).empty();
    };
    ASSERT_TRUE(s.Start(first)) << s.output;
    EXPECT_FALSE(socketWhileSaying) << "the refused start still offered its socket while its box was up";
    int status = 0;
    EXPECT_FALSE(refused.WaitExit(0, status)) << "the refused start waits on its box";
    ExpectHandOver(s, second);
    refused.KillHard();
    if (refusedOut >= 0)
        close(refusedOut);
    EXPECT_TRUE(s.Close()) << s.output;
}

TEST(ZendraInstance, ASocketWhoseMakerIsGoneIsTakenOver)
{
    zendratest::Session s;
    const fs::path pictures = s.home.Pictures();
    const fs::path first = Photo(pictures, "first.png", "#3060C0"), second = Photo(pictures, "second.png", "#C06030");
    // A first run shows where its socket lies.
    pid_t holder = -1;
    s.beforeProgram = [&] {
        zendratest::Killable probe;
        int out = -1;
        ASSERT_TRUE(probe.Start({zendratest::kProgram, "--backend=sdl"}, zendratest::ProgramEnvironment(s.xvfb, s.home),
                                out));
        std::string said;
        testx::ReadUntil(out, "zendra: presented", std::chrono::seconds(60), said);
        const std::vector<fs::path> sockets = Sockets(s.home);
        probe.KillHard();
        close(out);
        ASSERT_EQ(sockets.size(), 1u) << said;
        holder = OrphanedListener(sockets.front());
        ASSERT_GT(holder, 0);
    };
    ASSERT_TRUE(s.Start(first)) << s.output;
    ExpectHandOver(s, second);
    EXPECT_TRUE(s.Close()) << s.output;
    if (holder > 0) {
        kill(holder, SIGKILL);
        // Not our child: its parent ended, and init reaps it.
    }
}
