// The whole program on a private X server, for the tests that drive it with xdotool: started
// with the leak suppressions of the system libraries, its own settings and data folders, its
// output read through a pipe, its window found by name.
#pragma once

#include "platform/Settings.h"
#include "platform/tests/TestXServer.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <poll.h>
#include <source_location>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace zendratest {

inline const std::string kProgram = std::string(ZENDRA_BINARY_DIR) + "/zendra/zendra";
inline const std::string kLeakSuppressions = std::string(ZENDRA_SOURCE_DIR) + "/app/tests/system-leaks.supp";

// Writes a value of the user's settings ("Software\Velmora\Zendra\<section>") into the
// settings file under that config folder (XDG_CONFIG_HOME), as the program stores it.
inline void WriteSettingsDword(const std::filesystem::path& configHome, const std::u16string& section,
                               const std::u16string& name, uint32_t value)
{
    const std::filesystem::path file = configHome / "zendra" / "settings.txt";
    platform::SettingsData data;
    std::string text;
    if (FILE* f = std::fopen(file.c_str(), "rb")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            text.append(buffer, n);
        std::fclose(f);
        platform::ParseSettingsText(text, data);
    }
    platform::SettingsValue v;
    v.type = platform::SettingsValue::Type::Dword;
    v.dword = value;
    data[u"Software\\Velmora\\Zendra\\" + section][name] = v;
    std::filesystem::create_directories(file.parent_path());
    text = platform::FormatSettingsText(data);
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

// A value of the user's settings as the program stored it under that config folder; `absent`
// when it has none.
inline uint32_t ReadSettingsDword(const std::filesystem::path& configHome, const std::u16string& section,
                                  const std::u16string& name, uint32_t absent)
{
    std::string text;
    if (FILE* f = std::fopen((configHome / "zendra" / "settings.txt").c_str(), "rb")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            text.append(buffer, n);
        std::fclose(f);
    }
    platform::SettingsData data;
    platform::ParseSettingsText(text, data);
    const auto key = data.find(u"Software\\Velmora\\Zendra\\" + section);
    if (key == data.end())
        return absent;
    const auto value = key->second.find(name);
    return value == key->second.end() || value->second.type != platform::SettingsValue::Type::Dword ? absent
                                                                                                    : value->second.dword;
}

// A folder of its own for the program's settings, data, cache and temporary files (removed at
// the end), so a test neither reads nor writes the user's, and the crash-status file of one test
// is never found by the program of another test running beside it.
struct Home {
    std::filesystem::path root;
    // Photos opened by a test start without the auto wizard and without the first start's
    // question about usage events; wizardOff false leaves the settings as the program finds
    // them (none).
    explicit Home(bool wizardOff = true)
    {
        const char* tmp = std::getenv("TMPDIR");
        static int counter = 0;
        root = std::filesystem::path(tmp ? tmp : "/tmp") /
               ("zendra-home-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
        std::filesystem::create_directories(root / "tmp");
        // The program's sockets (the running copy's channel) live beside the home, not in /tmp,
        // where a killed copy would leave them, nor in it, where the album would show them.
        std::filesystem::create_directories(Runtime());
        std::filesystem::permissions(Runtime(), std::filesystem::perms::owner_all);
        if (wizardOff) {
            SetDword(u"Editor", u"AutoWizard", 0);
            SetDword(u"Program", u"UsageEvents", 2); // the first start's question answered no
        }
    }
    // A value of the user's settings, as the program stores it.
    void SetDword(const std::u16string& section, const std::u16string& name, uint32_t value) const
    {
        WriteSettingsDword(root / "config", section, name, value);
    }
    ~Home()
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
        std::filesystem::remove_all(Runtime(), ec);
    }
    std::filesystem::path Runtime() const { return root.string() + "-run"; }
    // The Pictures folder of this home (the user-dirs.dirs entry), made on the first call; the
    // album starts there.
    std::filesystem::path Pictures() const
    {
        const std::filesystem::path pictures = root / "Pictures";
        std::filesystem::create_directories(pictures);
        std::filesystem::create_directories(root / "config");
        std::FILE* f = std::fopen((root / "config" / "user-dirs.dirs").c_str(), "w");
        if (f) {
            std::fprintf(f, "XDG_PICTURES_DIR=\"%s\"\n", pictures.c_str());
            std::fclose(f);
        }
        return pictures;
    }
    std::vector<std::pair<std::string, std::string>> Variables() const
    {
        return {{"XDG_CONFIG_HOME", (root / "config").string()},
                {"XDG_DATA_HOME", (root / "data").string()},
                {"XDG_CACHE_HOME", (root / "cache").string()},
                {"HOME", root.string()},
                {"TMPDIR", (root / "tmp").string()},
                {"XDG_RUNTIME_DIR", Runtime().string()}};
    }
};

// The environment of one start: the display, the window system, the suppressions, the home.
inline std::vector<std::string> ProgramEnvironment(const testx::XServer& server, const Home& home,
                                                   std::vector<std::pair<std::string, std::string>> extra = {})
{
    std::string lsan = "suppressions=" + kLeakSuppressions;
    if (const char* old = std::getenv("LSAN_OPTIONS"))
        lsan = std::string(old) + ":" + lsan;
    std::vector<std::pair<std::string, std::string>> vars = {
        {"DISPLAY", server.Name()}, {"ZENDRA_BACKEND", "sdl"}, {"LSAN_OPTIONS", lsan},
        // The lines the tests follow the program by ("zendra: asked ...") come only with it.
        {"ZENDRA_DEBUG", "1"},
        // The English texts, whatever the desktop running the tests speaks (the program follows it).
        {"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "C.UTF-8"}};
    // A variable given in extra takes the place of these defaults too.
    vars.erase(std::remove_if(vars.begin(), vars.end(),
                              [&](const auto& v) {
                                  return std::any_of(extra.begin(), extra.end(),
                                                     [&](const auto& e) { return e.first == v.first; });
                              }),
               vars.end());
    // A variable given in extra takes the place of the home's.
    for (auto& v : home.Variables())
        if (std::none_of(extra.begin(), extra.end(), [&](const auto& e) { return e.first == v.first; }))
            vars.push_back(v);
    for (auto& v : extra)
        vars.push_back(v);
    return testx::Environment(vars);
}

// Starts `zendra --backend=sdl [args]` on the server; `outFd` reads its stdout. False when it
// cannot.
inline bool StartOn(const testx::XServer& server, testx::Child& zendra, int& outFd,
                    const std::vector<std::string>& args = {}, const Home* home = nullptr)
{
    static Home shared;
    int out[2];
    if (pipe(out) != 0)
        return false;
    std::vector<std::string> argv = {kProgram, "--backend=sdl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const bool started = zendra.Start(argv, ProgramEnvironment(server, home ? *home : shared), out[1]);
    close(out[1]);
    if (!started) {
        close(out[0]);
        return false;
    }
    outFd = out[0];
    return true;
}

// The id of the visible window named "Zendra", "" when there is none.
inline std::string FindWindow(const testx::XServer& server)
{
    const std::string found = testx::RunCapture("env DISPLAY=" + server.Name() +
                                                " xdotool search --onlyvisible --name '^Zendra$' 2>>\"${TMPDIR:-.}/tool-messages.log\" | head -n 1");
    return found.substr(0, found.find('\n'));
}

// The window's place and size from xdotool; all -1 when unknown.
struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
};
inline Geometry WindowGeometry(const testx::XServer& server, const std::string& id)
{
    const std::string g = testx::RunCapture("env DISPLAY=" + server.Name() + " xdotool getwindowgeometry --shell " + id);
    auto field = [&](const char* name) {
        const size_t p = g.find(std::string(name) + "=");
        return p == std::string::npos ? -1 : std::atoi(g.c_str() + p + std::strlen(name) + 1);
    };
    return {field("X"), field("Y"), field("WIDTH"), field("HEIGHT")};
}

// A started program whose id the test keeps, so that it can be killed without warning. It runs
// in a process group of its own: what it starts (or a tracer's tracee) ends with it, and nothing
// is left to hold its output pipe open.
class Killable {
public:
    Killable() = default;
    Killable(const Killable&) = delete;
    Killable& operator=(const Killable&) = delete;
    ~Killable() { KillHard(); }
    // outFd reads its stdout (and its stderr, with `withStderr`).
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env, int& outFd,
               bool withStderr = false)
    {
        int out[2];
        if (pipe(out) != 0)
            return false;
        std::vector<char*> argv, envp;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (withStderr)
            posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        const int rc = posix_spawnp(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            m_pid = -1;
            return false;
        }
        m_group = m_pid;
        outFd = out[0];
        return true;
    }
    pid_t Pid() const { return m_pid; }
    // SIGKILL to its whole group and the wait; the status of the end (it may have ended on its
    // own first). What it left behind in its group ends too.
    int KillHard()
    {
        int status = 0;
        if (m_group > 0)
            kill(-m_group, SIGKILL);
        m_group = -1;
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        return status;
    }
    bool WaitExit(int seconds, int& status)
    {
        for (int i = 0; i < seconds * 50 && m_pid > 0; ++i) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    pid_t m_pid = -1;
    pid_t m_group = -1;
};

// A program's processor time (user and system, seconds), peak and resident memory (MiB) from /proc, for
// the whole-program benches run through the tests.
struct ProcessUse {
    double user = 0, system = 0, peakMiB = 0, residentMiB = 0;
};
// User and system seconds of a stat line of /proc (a process's or a thread's).
inline void ReadStatTimes(const std::string& path, double& user, double& system)
{
    std::ifstream stat(path);
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    user = system = 0;
    if (text.rfind(')') == std::string::npos)
        return;
    // Fields after the name in parentheses: state is the 3rd, utime the 14th, stime the 15th.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            user = std::stod(field) / tick;
        if (i == 15) {
            system = std::stod(field) / tick;
            break;
        }
    }
}
// The processor time (user and system, seconds) of a program's threads of one name (their
// /proc/<pid>/task/<tid>/comm), e.g. the render thread's.
inline double ThreadCpuOf(pid_t pid, const std::string& name)
{
    double seconds = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (!std::getline(comm, line) || line != name)
            continue;
        double user = 0, system = 0;
        ReadStatTimes((task.path() / "stat").string(), user, system);
        seconds += user + system;
    }
    return seconds;
}
inline ProcessUse UseOf(pid_t pid)
{
    ProcessUse use;
    ReadStatTimes("/proc/" + std::to_string(pid) + "/stat", use.user, use.system);
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            use.peakMiB = std::stod(line.substr(6)) / 1024;
        else if (line.rfind("VmRSS:", 0) == 0)
            use.residentMiB = std::stod(line.substr(6)) / 1024;
    return use;
}

// Lowers the program's peak memory (VmHWM) to what it holds now: UseOf's peak is then the one
// from here on.
inline void ResetPeak(pid_t pid)
{
    std::ofstream reset("/proc/" + std::to_string(pid) + "/clear_refs");
    reset << "5";
}

// Runs xdotool commands on the server.
inline void Xdo(const testx::XServer& server, const std::string& commands)
{
    // xdotool's --sync waits without end for a window that never takes the focus (a program that
    // already closed): bounded, a test fails on its next check instead of hanging to its limit.
    std::system(("env DISPLAY=" + server.Name() + " timeout -k 5 120 xdotool " + commands +
                 " >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1")
                    .c_str());
}

// Reads the program's output into `output` until `done` holds or the time is up. `done` is
// looked at again on each piece of output, and at least four times a second for what the output
// does not say (a file written).
inline bool WaitOnOutput(int fd, std::string& output, const std::function<bool()>& done, int seconds,
                         std::source_location where = std::source_location::current())
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            // A wait that runs out costs its whole time: said, so that one nobody checks shows.
            std::fprintf(stderr, "zendratest: waited %d s in vain at %s:%u\n", seconds, where.file_name(),
                         unsigned(where.line()));
            return false;
        }
        const int slice = int(std::min<long long>(left, 250));
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, slice) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            output.append(buf, size_t(n));
        else // the program has ended: nothing more comes
            std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    }
    return true;
}

} // namespace zendratest
