// The debug switch and its lines.
#include "platform/DebugLines.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

bool DebugLinesOn()
{
    // ZENDRA_DEBUG is read once, on the first call, and kept; setting or clearing it later in the
    // process changes nothing.
    static const bool on = [] {
        const char* value = std::getenv("ZENDRA_DEBUG");
        return value && *value && std::strcmp(value, "0") != 0;
    }();
    return on;
}

void DebugLine(const char* format, ...)
{
    if (!DebugLinesOn())
        return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    // Each line is flushed so a test reading the pipe sees it before the program's next step.
    std::fflush(stdout);
}

} // namespace platform
