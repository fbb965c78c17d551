// Ending the desktop's start-up feedback: the id leaves the environment at once, and the remove
// message reaches a listener on the root window whole, quoted where it must be, once.
#include "platform/StartupNotify.h"

#include "platform/tests/StartupInfoListener.h"
#include "platform/tests/TestXServer.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(StartupNotify, TheRemoveMessageReachesTheRootWindowOnce)
{
    testx::XServer x;
    // Without Xvfb there is no root window to listen on, so the test is skipped rather than
    // failed.
    if (!x.Start("320x240x24"))
        GTEST_SKIP() << "Xvfb is missing (scripts/setup.sh test installs it)";
    testx::StartupInfoListener listener(x.Name());
    ASSERT_TRUE(listener.Ok());
    struct Case {
        const char* id;
        const char* message;
        const char* why;
    };
    // Pieces are 20 bytes, and "remove: ID=" takes 11. The 38-byte id gives 49 bytes, sent as 20,
    // 20 and 9. "abcdefghi" gives exactly 20 bytes, so a further short piece must close the
    // message.
    const Case cases[] = {
        {"zendra-1_TIME42", "remove: ID=zendra-1_TIME42", "a launcher's usual id, in one piece"},
        {"launcher/zendra/4711-0-host_TIME123456", "remove: ID=launcher/zendra/4711-0-host_TIME123456", "three pieces"},
        {"abcdefghi", "remove: ID=abcdefghi", "with its end, exactly 20 bytes"},
        {"a b\"c\\d", "remove: ID=\"a b\\\"c\\\\d\"", "a blank, a quote and a backslash"},
    };
    const char* display = std::getenv("DISPLAY");
    const std::string old = display ? display : "";
    // The sender connects to whatever DISPLAY names, here the test server. The old value is put
    // back at the end.
    setenv("DISPLAY", x.Name().c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(platform::StartupRemoveMessage(c.id), c.message);
        setenv("DESKTOP_STARTUP_ID", c.id, 1);
        platform::TakeStartupNotificationId();
        EXPECT_EQ(std::getenv("DESKTOP_STARTUP_ID"), nullptr) << "programs started from here would take it";
        EXPECT_EQ(platform::StartupNotificationId(), c.id);
        // Cleared so that the count below sees only this case's messages.
        listener.messages.clear();
        EXPECT_TRUE(platform::CompleteStartupNotification());
        EXPECT_TRUE(listener.WaitFor(c.message, std::chrono::seconds(10)));
        // Exactly one whole message: no duplicate send and no piece split off.
        ASSERT_EQ(listener.messages.size(), 1u);
        EXPECT_EQ(listener.messages[0], c.message);
        EXPECT_FALSE(platform::CompleteStartupNotification()) << "ended twice";
    }
    // Without an id nothing is sent.
    platform::TakeStartupNotificationId();
    // The previous Take already removed DESKTOP_STARTUP_ID, so this Take finds no id and
    // completing sends nothing.
    EXPECT_FALSE(platform::CompleteStartupNotification());
    if (old.empty())
        unsetenv("DISPLAY");
    else
        setenv("DISPLAY", old.c_str(), 1);
}
