// Test helpers for programs and windows on a private X server (Xvfb): child processes that
// end with the test, screenshots read back as RGB.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace testx {

using Clock = std::chrono::steady_clock;

// A child process that is ended when the object goes, whatever the test's outcome.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { Stop(); }

    // stdoutFd: the child's stdout, -1 for the tools' message log under TMPDIR. Returns false
    // when it cannot start.
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env, int stdoutFd)
    {
        std::vector<char*> argv = Pointers(args), envp = Pointers(env);
        const std::string log = MessageLog();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stdoutFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int rc = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            m_pid = -1;
        return rc == 0;
    }

    // Waits up to `timeout` for the end; true with the wait status when it ended.
    bool WaitExit(std::chrono::milliseconds timeout, int& status)
    {
        const auto end = Clock::now() + timeout;
        while (m_pid > 0) {
            const pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_pid = -1;
                return true;
            }
            if (r < 0 || Clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Like Start, for a server the test talks to: the child is sent SIGTERM when the thread that
    // started it ends, so a test killed at its time limit (or ended by Xlib without running
    // destructors) leaves nothing running.
    // `keepFd`, opened close-on-exec so that no other child takes it along, is the one the
    // child keeps.
    bool StartEndingWithParent(const std::vector<std::string>& args, const std::vector<std::string>& env,
                               int keepFd = -1)
    {
        // Looked up here: the child may call nothing that allocates.
        const std::string program = FindProgram(args.at(0));
        if (program.empty())
            return false;
        std::vector<char*> argv = Pointers(args), envp = Pointers(env);
        const std::string log = MessageLog();
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            // Only async-signal-safe calls here: the test process may have threads.
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd >= 0)
                dup2(fd, 1);
            if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
                _exit(127);
            if (keepFd >= 0 && fcntl(keepFd, F_SETFD, 0) != 0)
                _exit(127);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        m_pid = pid;
        return true;
    }

    pid_t Pid() const { return m_pid; }

    void Stop()
    {
        if (m_pid <= 0)
            return;
        int status = 0;
        kill(m_pid, SIGTERM);
        if (!WaitExit(std::chrono::milliseconds(3000), status)) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }

private:
    static std::string MessageLog()
    {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : ".") + "/tool-messages.log";
    }
    // The null-ended array execve and posix_spawn take.
    static std::vector<char*> Pointers(const std::vector<std::string>& strings)
    {
        std::vector<char*> pointers;
        for (const auto& s : strings)
            pointers.push_back(const_cast<char*>(s.c_str()));
        pointers.push_back(nullptr);
        return pointers;
    }
    // The executable `name` on PATH, as posix_spawnp finds it; empty when there is none.
    static std::string FindProgram(const std::string& name)
    {
        const char* path = std::getenv("PATH");
        const std::string all = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
        for (size_t start = 0; start <= all.size();) {
            const size_t end = std::min(all.find(':', start), all.size());
            const std::string candidate = all.substr(start, end - start) + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
            start = end + 1;
        }
        return {};
    }

    pid_t m_pid = -1;
};

inline std::vector<std::string> Environment(const std::vector<std::pair<std::string, std::string>>& overrides)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : overrides)
            replaced |= entry.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto& [name, value] : overrides)
        env.push_back(name + "=" + value);
    return env;
}

// Reads from fd until `want` appears in what was read or the time is up.
inline bool ReadUntil(int fd, const std::string& want, std::chrono::milliseconds timeout, std::string& got)
{
    const auto end = Clock::now() + timeout;
    while (got.find(want) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p { fd, POLLIN, 0 };
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        char buf[256];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        got.append(buf, static_cast<size_t>(n));
    }
    return true;
}

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// `s` as one word of a POSIX shell's command line, whatever it holds.
inline std::string ShellQuoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string RunCapture(const std::string& command)
{
    std::string out;
    FILE* f = popen(command.c_str(), "r");
    if (!f)
        return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    pclose(f);
    return out;
}

// Runs a tool's command line, what it says appended to the run's tool log; true when it succeeded.
inline bool RunTool(const std::string& command)
{
    return std::system((command + " >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1").c_str()) == 0;
}

// Pixels that differ by more than `fuzz` (as "2%") between two pictures, as ImageMagick's compare
// counts them; -1 when they cannot be compared (another size).
inline long PixelsDiffering(const std::string& a, const std::string& b, const std::string& fuzz)
{
    const std::string out =
        RunCapture("compare -metric AE -fuzz " + fuzz + " " + ShellQuoted(a) + " " + ShellQuoted(b) + " null: 2>&1");
    char* end = nullptr;
    const long n = std::strtol(out.c_str(), &end, 10);
    return end && end != out.c_str() && *end == 0 ? n : -1;
}

// A P6 picture (as ImageMagick's convert writes it) read into `shot`.
inline bool ParsePpm(const std::string& data, Screenshot& shot)
{
    // P6 header: magic, width, height, maximum, each separated by blanks or comment lines.
    size_t pos = 0;
    auto token = [&]() -> std::string {
        for (;;) {
            while (pos < data.size() && std::isspace(static_cast<unsigned char>(data[pos])))
                ++pos;
            if (pos < data.size() && data[pos] == '#') {
                while (pos < data.size() && data[pos] != '\n')
                    ++pos;
                continue;
            }
            break;
        }
        const size_t start = pos;
        while (pos < data.size() && !std::isspace(static_cast<unsigned char>(data[pos])))
            ++pos;
        return data.substr(start, pos - start);
    };
    if (token() != "P6")
        return false;
    const int w = std::atoi(token().c_str());
    const int h = std::atoi(token().c_str());
    const int maxval = std::atoi(token().c_str());
    if (w <= 0 || h <= 0 || maxval != 255)
        return false;
    const size_t start = pos + 1; // one blank after the header
    if (data.size() < start + static_cast<size_t>(w) * h * 3)
        return false;
    shot.width = w;
    shot.height = h;
    shot.rgb.assign(data.begin() + static_cast<ptrdiff_t>(start),
        data.begin() + static_cast<ptrdiff_t>(start + static_cast<size_t>(w) * h * 3));
    return true;
}

// An xwd dump of a true-colour screen (24 or 32 bits a pixel) read into `shot`; false for any
// other kind of screen.
inline bool ParseXwd(const std::string& data, Screenshot& shot)
{
    // The header: 25 big-endian 32-bit fields, then the window's name, then the colour map.
    if (data.size() < 100)
        return false;
    auto field = [&](int i) {
        const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + 4 * i;
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    };
    const uint32_t headerSize = field(0), version = field(1), format = field(2), w = field(4), h = field(5);
    const uint32_t byteOrder = field(7), bitsPerPixel = field(11), bytesPerLine = field(12), visualClass = field(13);
    const uint32_t masks[3] = {field(14), field(15), field(16)};
    const uint32_t colours = field(19);
    // Version 7, ZPixmap, TrueColor or DirectColor.
    if (version != 7 || format != 2 || (visualClass != 4 && visualClass != 5) || headerSize < 100 || w == 0 ||
        h == 0 || w > 16384 || h > 16384 || (bitsPerPixel != 32 && bitsPerPixel != 24) ||
        bytesPerLine < w * (bitsPerPixel / 8))
        return false;
    const size_t start = size_t(headerSize) + size_t(colours) * 12;
    if (data.size() < start + size_t(bytesPerLine) * h)
        return false;
    int shift[3], bits[3];
    for (int c = 0; c < 3; ++c) {
        if (masks[c] == 0)
            return false;
        shift[c] = __builtin_ctz(masks[c]);
        bits[c] = __builtin_popcount(masks[c]);
    }
    shot.width = int(w);
    shot.height = int(h);
    shot.rgb.resize(size_t(w) * h * 3);
    const unsigned bytes = bitsPerPixel / 8;
    // Xvfb's usual screen: a byte a channel, least significant first. Each channel is then one
    // byte of the pixel, copied as it is; the tests build at -O0, where the general way below took
    // more processor time than anything else in a test that waits on the screen.
    if (byteOrder == 0 && bytes == 4 && bits[0] == 8 && bits[1] == 8 && bits[2] == 8 && shift[0] % 8 == 0 &&
        shift[1] % 8 == 0 && shift[2] % 8 == 0) {
        const unsigned r = unsigned(shift[0]) / 8, g = unsigned(shift[1]) / 8, b = unsigned(shift[2]) / 8;
        for (uint32_t y = 0; y < h; ++y) {
            const auto* in = reinterpret_cast<const unsigned char*>(data.data()) + start + size_t(y) * bytesPerLine;
            const unsigned char* end = in + size_t(w) * 4;
            uint8_t* out = shot.rgb.data() + size_t(y) * w * 3;
            for (; in != end; in += 4, out += 3) {
                out[0] = in[r];
                out[1] = in[g];
                out[2] = in[b];
            }
        }
        return true;
    }
    for (uint32_t y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const unsigned char*>(data.data()) + start + size_t(y) * bytesPerLine;
        uint8_t* out = shot.rgb.data() + size_t(y) * w * 3;
        for (uint32_t x = 0; x < w; ++x, row += bytes) {
            uint32_t pixel = 0;
            for (unsigned b = 0; b < bytes; ++b)
                pixel |= uint32_t(row[byteOrder == 0 ? b : bytes - 1 - b]) << (8 * b);
            for (int c = 0; c < 3; ++c) {
                const uint32_t v = (pixel & masks[c]) >> shift[c];
                out[3 * x + c] = uint8_t(bits[c] >= 8 ? v >> (bits[c] - 8) : v * 255 / ((1u << bits[c]) - 1));
            }
        }
    }
    return true;
}

// The whole screen. xwd's dump is read here: ImageMagick's convert, which the tests used before,
// took more processor time than anything else in a test that waits on the screen.
inline bool TakeScreenshot(int display, Screenshot& shot)
{
    const std::string dump = RunCapture("xwd -root -silent -display :" + std::to_string(display) + " 2>>\"${TMPDIR:-.}/tool-messages.log\"");
    if (ParseXwd(dump, shot))
        return true;
    // Any other kind of screen: convert knows them all.
    return !dump.empty() &&
           ParsePpm(RunCapture("xwd -root -silent -display :" + std::to_string(display) +
                              " 2>>\"${TMPDIR:-.}/tool-messages.log\" | /usr/bin/convert xwd:- ppm:- 2>>\"${TMPDIR:-.}/tool-messages.log\""),
                   shot);
}

// The display numbers the tests' servers take: far above those that people and scripts pick by
// hand (a desktop's :0, xvfb-run's :99 and up, the number a developer chose for looking at the
// program), where a test's server would keep their own server from starting and their clients
// would reach the test's screen. Below 65536 - 6000, the last number X gives a TCP port.
inline constexpr int kFirstTestDisplay = 20000, kLastTestDisplay = 59000;

// Xvfb on a display of its own, 1280 x 1024 x 24, black root. It ends with the test process,
// however that ends (with the thread that started it, to be exact). It does not end with its last
// client (-terminate): then any stray client that touched the display before the test's own first
// one (a desktop's service still looking for a display :0, say) took the server down under it.
//
// Its number is drawn at random from kFirstTestDisplay..kLastTestDisplay, never one that this
// process had before nor one with another server's socket or lock file, and the server confirms it
// (-displayfd): a number taken meanwhile makes that server end at once, and the next number is
// tried. The lowest free number, which Xvfb would pick itself, is the one a server that just
// ended had: a late client of that server's test (its program still starting, a tool it ran)
// would have found the next test's screen there.
class XServer {
public:
    // `endWithLastClient`: -terminate, as some desktops' servers run, for the code that must not
    // be a server's last client too early.
    bool Start(const std::string& screen = "1280x1024x24", bool endWithLastClient = false)
    {
        for (int attempt = 0; attempt < 40; ++attempt) {
            const int number = FreshNumber();
            const Outcome outcome = StartAt(number, screen, endWithLastClient);
            if (outcome == Outcome::Started)
                return true;
            if (outcome == Outcome::Failed)
                return false;
        }
        return false;
    }
    int Display() const { return m_display; }
    pid_t Pid() const { return m_process.Pid(); }
    std::string Name() const { return ":" + std::to_string(m_display); }
    // Ends the server, so Start can run again.
    void Stop()
    {
        m_process.Stop();
        m_display = -1;
    }

private:
    enum class Outcome { Started, Taken, Failed };

    // A number of the range that this process has not had and that shows no sign of another
    // server (its socket, or the lock file of one started by number).
    static int FreshNumber()
    {
        static std::mutex lock;
        static std::vector<int> had;
        static std::mt19937 pick{std::random_device{}() ^ uint32_t(getpid())};
        std::lock_guard<std::mutex> hold(lock);
        std::uniform_int_distribution<int> range(kFirstTestDisplay, kLastTestDisplay);
        for (;;) {
            const int n = range(pick);
            if (std::find(had.begin(), had.end(), n) != had.end())
                continue;
            had.push_back(n);
            const std::string number = std::to_string(n);
            if (access(("/tmp/.X11-unix/X" + number).c_str(), F_OK) == 0 || access(("/tmp/.X" + number + "-lock").c_str(), F_OK) == 0)
                continue;
            return n;
        }
    }

    Outcome StartAt(int number, const std::string& screen, bool endWithLastClient)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return Outcome::Failed;
        std::vector<std::string> args = {"Xvfb", ":" + std::to_string(number), "-displayfd", std::to_string(fds[1]),
                                         "-screen", "0", screen, "-br", "-nolisten", "tcp"};
        // Otherwise the server resets when its last client goes, and a test's next client finds
        // the window properties and selections of the one before gone.
        args.push_back(endWithLastClient ? "-terminate" : "-noreset");
        const bool started = m_process.StartEndingWithParent(args, Environment({}), fds[1]);
        close(fds[1]);
        if (!started) {
            close(fds[0]);
            return Outcome::Failed;
        }
        // The number comes once the server listens; the end of the pipe first means it ended
        // (another server has the number).
        std::string said;
        const auto end = Clock::now() + std::chrono::seconds(20);
        bool ended = false;
        while (said.find('\n') == std::string::npos && !ended) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0)
                break;
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, int(left)) <= 0)
                continue;
            char buffer[64];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n > 0)
                said.append(buffer, size_t(n));
            else
                ended = true;
        }
        close(fds[0]);
        if (said.find('\n') != std::string::npos && std::atoi(said.c_str()) == number) {
            m_display = number;
            return Outcome::Started;
        }
        int status = 0;
        const bool gone = m_process.WaitExit(std::chrono::milliseconds(ended ? 3000 : 0), status);
        m_process.Stop();
        // Xvfb itself missing or unable to run at all: no other number would help.
        if (gone && WIFEXITED(status) && WEXITSTATUS(status) == 127)
            return Outcome::Failed;
        return ended ? Outcome::Taken : Outcome::Failed;
    }

    Child m_process;
    int m_display = -1;
};

} // namespace testx
