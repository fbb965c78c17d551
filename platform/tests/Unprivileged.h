// Checks that root's rights would pass over (a folder closed to writing, a file closed to
// reading) run in a child process as a user without them: as root the child becomes "nobody"
// for good; another user's child stays that user.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testutil {

inline constexpr uid_t kNobody = 65534;

// Runs `body` in a child as an unprivileged user, in `folder` (made over to that user first; the
// folders above it must let others pass). Returns "" when the body ran, `failed` then telling
// whether it failed (its messages are the child's output); otherwise why it could not run.
inline std::string RunUnprivileged(const std::string& folder, const std::function<void()>& body, bool& failed)
{
    failed = false;
    const bool root = geteuid() == 0;
    if (root && chown(folder.c_str(), kNobody, kNobody) != 0)
        return std::string("cannot give the folder away: ") + std::strerror(errno);
    int report[2];
    if (pipe(report) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        auto refuse = [&](const std::string& why) {
            const std::string text = why + ": " + std::strerror(errno);
            if (write(report[1], text.data(), text.size()) < 0) {
            }
            _exit(3);
        };
        if (root && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            refuse("cannot become nobody");
        if (geteuid() == 0 || setuid(0) == 0)
            refuse("root's rights are still there");
        if (access(folder.c_str(), W_OK | X_OK) != 0)
            refuse("the test's folder is closed to " + std::to_string(geteuid()));
        close(report[1]);
        body();
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    close(report[1]);
    std::string why;
    char buf[256];
    for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;)
        why.append(buf, size_t(n));
    close(report[0]);
    if (child < 0)
        return "no fork";
    int status = 0;
    waitpid(child, &status, 0);
    failed = why.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return why;
}

} // namespace testutil
