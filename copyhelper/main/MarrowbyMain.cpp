// Marrowby: copies one file onto another, started by the main program (through pkexec when the
// scheme folder needs raised rights). Arguments: the source and the destination, either as two
// arguments or as one command line of two quoted paths; "--backend=headless" in front (or
// ZENDRA_BACKEND=headless) keeps a failure off the screen. Exit status 0 when copied, 1 when not.
// It links nothing of the window system: see ShowSystemMessageBoxUnlinked.
#include "copyhelper/CopyHelper.h"

#include <cstdlib>
#include <string>
#include <string_view>

int main(int argc, char** argv)
{
    const char* backend = std::getenv("ZENDRA_BACKEND");
    bool screen = !backend || std::string_view(backend) != "headless";
    int first = 1;
    constexpr std::string_view kSwitch = "--backend=";
    if (first < argc && std::string_view(argv[first]).starts_with(kSwitch)) {
        screen = std::string_view(argv[first]).substr(kSwitch.size()) != "headless";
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
