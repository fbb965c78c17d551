// Marrowby: copies one file onto another, started by the main program (through pkexec when the
// scheme folder needs raised rights). Arguments: the source and the destination, either as two
// arguments or as one command line of two quoted paths; "--backend=headless" in front (or
// ZENDRA_BACKEND=headless) keeps a failure off the screen; "--help" prints the usage. Exit status
// 0 when copied (or the usage printed), 1 when not.
// It links nothing of the window system: see ShowSystemMessageBoxUnlinked.
#include "copyhelper/CopyHelper.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool HasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(name); value && *value)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help") {
            std::fputs(HelperUsage(), stdout);
            return 0;
        }
    const char* backend = std::getenv("ZENDRA_BACKEND");
    // Without a display a failure is said on the terminal it was started from.
    bool screen = (!backend || std::string_view(backend) != "headless") && HasDisplay();
    int first = 1;
    constexpr std::string_view kSwitch = "--backend=";
    if (first < argc && std::string_view(argv[first]).starts_with(kSwitch)) {
        screen = std::string_view(argv[first]).substr(kSwitch.size()) != "headless" && HasDisplay();
        ++first;
    }
    std::string commandLine;
    if (argc - first == 2) {
        commandLine = HelperCommandLine(argv[first], argv[first + 1]);
    } else {
        for (int i = first; i < argc; ++i)
            commandLine += (i > first ? " " : "") + std::string(argv[i]);
    }
    return HelperMain(commandLine.c_str(), screen);
}
