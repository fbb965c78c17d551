// Lines for tests and benchmarks ("zendra: presented 1280x1024 in 310 ms", "zendra: message box
// result 6"): printed on stdout, flushed at once, only under the debug switch ZENDRA_DEBUG=1. A
// user's terminal sees only what concerns the user (a file that cannot be read, a display that
// does not answer), never the program talking to its tests.
#pragma once

namespace platform {

// Whether ZENDRA_DEBUG is set to something other than "" or "0" (read once).
bool DebugLinesOn();
// printf-style; nothing without the switch.
void DebugLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace platform
