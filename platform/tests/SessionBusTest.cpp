// The session bus address as the program leaves it for SDL and the programs it starts: a bus
// the desktop has (named, or the user's bus socket) is kept; without one, no bus may be started.
#include "platform/SessionBus.h"
#include "platform/tests/TestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace platform;
using platform::test::ScopedEnv;
using platform::test::TestFolder;
using platform::test::WriteText;

// Each row sets or unsets the two variables, calls KeepFromStartingSessionBus and checks both its
// return value and the address it leaves behind, so a row tells what the function saw and what it
// changed.
TEST(SessionBus, OnlyAStartWithNoBusToFindGetsTheAddressThatStartsNone)
{
    TestFolder dir;
    // The three runtime folders differ only in what sits at bus: a socket, a plain file, or
    // nothing, so only the first counts as the user's bus.
    const std::string withBus = dir.Native() + "/with-bus", withFile = dir.Native() + "/with-file",
                      empty = dir.Native() + "/empty";
    for (const std::string& d : {withBus, withFile, empty})
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    // Binding alone creates the socket file at busPath; the test never listens or connects.
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string busPath = withBus + "/bus";
    // sun_path has a fixed size that must hold the terminating zero too, so a long temporary
    // folder would not fit and the test stops rather than truncate.
    ASSERT_LT(busPath.size(), sizeof a.sun_path);
    // size() + 1 copies the terminating zero as well.
    std::memcpy(a.sun_path, busPath.c_str(), busPath.size() + 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(WriteText(FromNativePath(withFile + "/bus"), "not a socket"));

    struct Case {
        const char* what;
        const char* address; // nullptr: not set
        const char* runtime; // nullptr: not set
        bool set;
        const char* after; // nullptr: still not set
    };
    // set is the expected return value. It is true only in the four rows where no bus is found,
    // and those must end with the disabled address. An empty address counts as no address.
    const Case cases[] = {
        {"a desktop's bus named", "unix:path=/run/user/1000/bus", empty.c_str(), false, "unix:path=/run/user/1000/bus"},
        {"the user's bus socket", nullptr, withBus.c_str(), false, nullptr},
        {"no variables at all", nullptr, nullptr, true, "disabled:"},
        {"a runtime folder without a bus", nullptr, empty.c_str(), true, "disabled:"},
        {"a file where the bus would be", nullptr, withFile.c_str(), true, "disabled:"},
        {"an empty address", "", withFile.c_str(), true, "disabled:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv env;
        if (c.address)
            env.Set("DBUS_SESSION_BUS_ADDRESS", c.address);
        else
            env.Unset("DBUS_SESSION_BUS_ADDRESS");
        if (c.runtime)
            env.Set("XDG_RUNTIME_DIR", c.runtime);
        else
            env.Unset("XDG_RUNTIME_DIR");
        EXPECT_EQ(KeepFromStartingSessionBus(), c.set);
        const char* now = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        // A null after means the function must leave the variable unset, as in the socket row,
        // where the bus is found by its path alone.
        if (c.after) {
            ASSERT_NE(now, nullptr);
            EXPECT_STREQ(now, c.after);
        } else {
            EXPECT_EQ(now, nullptr);
        }
    }
    // Closed only after all rows, so the socket file stays in place for every row that uses it.
    close(sock);
}
