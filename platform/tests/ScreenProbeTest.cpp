// The screen's size read before any window exists, on a private X server that ends with its last
// client, as the tests' servers and some desktops' do.
#include "platform/Window.h"
#include "platform/tests/TestXServer.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

TEST(ScreenProbe, ReadsTheScreenAndKeepsATerminatingServerUpUntilTheWindowsConnectionExists)
{
    testx::XServer xserver;
    ASSERT_TRUE(xserver.Start("1024x768x24", true)) << "Xvfb did not start";
    const char* old = std::getenv("DISPLAY");
    const std::string oldDisplay = old ? old : "";
    setenv("DISPLAY", xserver.Name().c_str(), 1);

    Display* window = nullptr;
    {
        platform::ScreenProbe probe;
        int width = 0, height = 0;
        EXPECT_FALSE(probe.Read(platform::BackendKind::Headless, width, height)) << "no screen without a window system";
        ASSERT_TRUE(probe.Read(platform::BackendKind::Sdl, width, height));
        EXPECT_EQ(width, 1024);
        EXPECT_EQ(height, 768);
        // The window's connection comes a while later (the libraries, the decode started).
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        window = XOpenDisplay(xserver.Name().c_str());
        ASSERT_NE(window, nullptr) << "the server ended when the probe let go of it";
    }
    // The probe is gone; the window's connection keeps the server.
    EXPECT_EQ(DisplayWidth(window, DefaultScreen(window)), 1024);
    XSync(window, False);
    XCloseDisplay(window);

    if (old)
        setenv("DISPLAY", oldDisplay.c_str(), 1);
    else
        unsetenv("DISPLAY");
}
