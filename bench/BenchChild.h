// Whole processes timed from a benchmark: the comparisons with outside tools run them so.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" char** environ;

namespace benchchild {

// A child process run to its end: wall and processor seconds (user + system), its exit status,
// and what it printed when `output` is given.
struct ChildRun {
    double wall = 0, cpu = 0;
    // ok is true only when the child was spawned, reaped by wait4 and exited normally with status
    // 0; otherwise wall and cpu stay 0.
    bool ok = false;
};

// args must not be empty: args[0] is the program, looked up on PATH by posix_spawnp, and the child
// gets this process's environment.
inline ChildRun RunChild(const std::vector<std::string>& args, std::string* output = nullptr)
{
    ChildRun run;
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // If the pipe cannot be made, stdout goes to /dev/null and output stays empty.
    if (output && pipe(pipeFds) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    // The child's stderr is always discarded.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto t = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so read sees end of file once the child exits.
    if (pipeFds[1] >= 0)
        close(pipeFds[1]);
    if (spawned == 0 && output && pipeFds[0] >= 0) {
        char buffer[4096];
        ssize_t n;
        // Reading before wait4 keeps the child from stalling on a full pipe.
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
            output->append(buffer, size_t(n));
    }
    if (pipeFds[0] >= 0)
        close(pipeFds[0]);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage u{};
    if (wait4(pid, &status, 0, &u) != pid)
        return run;
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    // For example, 1 s 600000 µs user plus 0 s 500000 µs system gives 1 + 1.1 = 2.1 seconds.
    run.cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

inline double LoadAverage()
{
    double load[1] = {0};
    // -1 when no load average is available.
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

inline bool HaveProgram(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace benchchild
