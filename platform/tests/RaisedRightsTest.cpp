// Giving back raised rights: tried in a child process (the change is for good), as the
// administrator only, since a user has nothing to give back.
#include "platform/RaisedRights.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <grp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Outcome {
    bool dropped = false;
    uid_t uid = 0, euid = 0;
    gid_t gid = 0, egid = 0;
    int groups = -1;
    bool rootAgain = false;
};

// Runs DropRaisedRights in a child with the given environment and reads what became of it.
Outcome DropInChild(const char* pkexecUid, const char* sudoUid, const char* sudoGid)
{
    int fds[2];
    Outcome out;
    if (pipe(fds) != 0)
        return out;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        unsetenv("PKEXEC_UID");
        unsetenv("SUDO_UID");
        unsetenv("SUDO_GID");
        if (pkexecUid)
            setenv("PKEXEC_UID", pkexecUid, 1);
        if (sudoUid)
            setenv("SUDO_UID", sudoUid, 1);
        if (sudoGid)
            setenv("SUDO_GID", sudoGid, 1);
        Outcome o;
        o.dropped = platform::DropRaisedRights();
        o.uid = getuid();
        o.euid = geteuid();
        o.gid = getgid();
        o.egid = getegid();
        gid_t list[256];
        o.groups = getgroups(256, list);
        // Whether any group of the list is root's.
        for (int i = 0; i < o.groups; ++i)
            if (list[i] == 0)
                o.groups = 1000;
        o.rootAgain = setuid(0) == 0;
        [[maybe_unused]] const ssize_t n = write(fds[1], &o, sizeof o);
        _exit(0);
    }
    close(fds[1]);
    if (pid > 0) {
        [[maybe_unused]] const ssize_t n = read(fds[0], &out, sizeof out);
        waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
    return out;
}

} // namespace

TEST(RaisedRights, TheInvokingUserComesBackForGood)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only the administrator has rights to give back";
    struct Case {
        const char* pkexec;
        const char* sudoUid;
        const char* sudoGid;
        bool dropped;
        uid_t uid;
        gid_t gid;
        const char* why;
    };
    // 65534 is nobody in every Debian system (group nogroup); 4000001 is no known user.
    const Case cases[] = {
        {"65534", nullptr, nullptr, true, 65534, 65534, "pkexec's user, with the group of the user database"},
        {nullptr, "65534", "65534", true, 65534, 65534, "sudo's user"},
        {nullptr, "4000001", "4000002", true, 4000001, 4000002, "an id the database does not know: sudo's group"},
        {"4000001", nullptr, nullptr, false, 0, 0, "an unknown pkexec user has no group to take"},
        {nullptr, nullptr, nullptr, false, 0, 0, "nobody to return to: the rights stay"},
        {"0", nullptr, nullptr, false, 0, 0, "root is not a user to return to"},
        {"65534x", nullptr, nullptr, false, 0, 0, "not a number"},
        {"", nullptr, nullptr, false, 0, 0, "empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Outcome o = DropInChild(c.pkexec, c.sudoUid, c.sudoGid);
        EXPECT_EQ(o.dropped, c.dropped);
        EXPECT_EQ(o.uid, c.uid);
        EXPECT_EQ(o.euid, c.uid);
        EXPECT_EQ(o.gid, c.gid);
        EXPECT_EQ(o.egid, c.gid);
        if (c.dropped) {
            EXPECT_FALSE(o.rootAgain);
            EXPECT_LT(o.groups, 1000) << "root's group is still among the process's groups";
        }
    }
}
