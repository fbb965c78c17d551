// The channel between two starts on one display: the copy that made the socket removes it and
// its lock file at its end, never a socket another copy made after it, and the next start takes
// the place over.
#include "app/InstanceChannel.h"

#include "platform/tests/TestFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sys/file.h>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::test::ScopedEnv;
using platform::test::TestFolder;

namespace {

std::set<std::string> Entries(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

struct Runtime {
    TestFolder folder;
    ScopedEnv env;
    fs::path runtime;
    Runtime()
    {
        runtime = fs::path(folder.Native()) / "run";
        fs::create_directory(runtime);
        env.Set("XDG_RUNTIME_DIR", runtime.string());
        env.Set("XDG_DATA_HOME", folder.Native() + "/data");
        env.Set("DISPLAY", ":channel-test");
        env.Unset("WAYLAND_DISPLAY");
    }
};

} // namespace

TEST(InstanceChannel, TheOwnerRemovesItsSocketAndLockFileAtItsEnd)
{
    Runtime r;
    const fs::path socket = CInstanceChannel::SocketPath();
    ASSERT_EQ(socket.parent_path(), r.runtime);
    const std::string name = socket.filename().string();
    {
        CInstanceChannel first;
        ASSERT_EQ(first.HandOffOrListen({}), CInstanceChannel::Role::Listening);
        ASSERT_TRUE(first.Start([] {}));
        EXPECT_EQ(Entries(r.runtime), (std::set<std::string>{name, name + ".lock"}));
        // A second start meanwhile hands its file over.
        CInstanceChannel second;
        EXPECT_EQ(second.HandOffOrListen({u"/p/a.jpg"}, 5000), CInstanceChannel::Role::HandedOff);
        std::vector<std::vector<std::u16string>> taken;
        for (int i = 0; i < 500 && taken.empty(); ++i) {
            taken = first.Take();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(taken, (std::vector<std::vector<std::u16string>>{{u"/p/a.jpg"}}));
    }
    EXPECT_TRUE(Entries(r.runtime).empty()) << "the socket or its lock file stayed";
    // The next start is the owner then, and leaves nothing either.
    {
        CInstanceChannel next;
        EXPECT_EQ(next.HandOffOrListen({}), CInstanceChannel::Role::Listening);
    }
    EXPECT_TRUE(Entries(r.runtime).empty());
}

TEST(InstanceChannel, AnOwnerNeverRemovesTheSocketOfACopyThatCameAfterIt)
{
    Runtime r;
    const fs::path socket = CInstanceChannel::SocketPath();
    auto first = std::make_unique<CInstanceChannel>();
    ASSERT_EQ(first->HandOffOrListen({}), CInstanceChannel::Role::Listening);
    // The first copy hangs (it does not answer), a later start found no answer and the socket
    // was made anew by another copy.
    fs::remove(socket);
    CInstanceChannel later;
    ASSERT_EQ(later.HandOffOrListen({}), CInstanceChannel::Role::Listening);
    ASSERT_TRUE(later.Start([] {}));
    first.reset();
    EXPECT_TRUE(fs::exists(fs::symlink_status(socket))) << "the other copy's socket was removed";
    CInstanceChannel third;
    EXPECT_EQ(third.HandOffOrListen({u"/p/b.jpg"}, 5000), CInstanceChannel::Role::HandedOff);
}

// A start that holds the lock while the owner ends (it is handing files over) keeps its lock
// file; it is then a lock on a file the owner has not removed, and the next start still finds
// one lock for all.
TEST(InstanceChannel, ALockHeldByAStartOutlastsTheOwnersEnd)
{
    Runtime r;
    const fs::path socket = CInstanceChannel::SocketPath();
    const std::string lockPath = socket.string() + ".lock";
    auto owner = std::make_unique<CInstanceChannel>();
    ASSERT_EQ(owner->HandOffOrListen({}), CInstanceChannel::Role::Listening);
    const int held = open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const auto start = std::chrono::steady_clock::now();
    owner.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << "the end waited for the lock";
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
    EXPECT_TRUE(fs::exists(lockPath));
    close(held);
    CInstanceChannel next;
    EXPECT_EQ(next.HandOffOrListen({}), CInstanceChannel::Role::Listening);
}
