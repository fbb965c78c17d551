// Starting another program from an argument vector and reaping it in the background.
#include "platform/Launch.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// The child gets this process's environment through posix_spawnp.
extern char** environ;

namespace platform {

pid_t StartProgram(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0].empty())
        return -1;
    // c_str() would cut an argument at an embedded NUL, so the child would get a shorter word than
    // the caller passed; such a vector is refused instead.
    for (const std::string& a : argv)
        if (a.find('\0') != std::string::npos)
            return -1;
    std::vector<char*> args;
    // The pointers point into the caller's strings, which live until the call returns; the
    // const_cast only meets posix_spawn's char* const[] parameter.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const pid_t pid = SpawnInOwnGroup(args.data(), false);
    if (pid > 0)
        ReapInBackground(pid);
    return pid;
}

pid_t SpawnInOwnGroup(char* const argv[], bool quietOutput, int* error, bool quietErrors)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (quietOutput)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (quietErrors)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 makes the child the leader of a new group; the empty mask unblocks every signal, and
    // the full default set resets every signal, including any this process ignores.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    pid_t pid = -1;
    // posix_spawnp returns the error number rather than setting errno.
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (error)
        *error = rc;
    return rc == 0 ? pid : -1;
}

void ReapInBackground(pid_t pid)
{
    std::thread([pid] {
        int status = 0;
        // Only EINTR is retried; any other failure ends the thread, which is detached so that no
        // caller has to join it.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

} // namespace platform
