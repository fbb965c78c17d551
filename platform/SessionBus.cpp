// No session bus of our own making: see SessionBus.h.
#include "platform/SessionBus.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace platform {

bool KeepFromStartingSessionBus()
{
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return false;
    // Where a systemd user session keeps the bus: libdbus and GDBus look there before they
    // would start one.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        struct stat st {};
        if (stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            return false;
    }
    // A bus started for us would serve nothing (no input method or screen saver listens on it)
    // and would outlive the program; an address of no known kind makes the look-up fail at once.
    return setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1) == 0;
}

} // namespace platform
