// Starting another program: an argument vector (never a shell, so no path is ever re-read as
// words), not waited for, and reaped in the background so that no zombie stays behind.
#pragma once

#include <string>
#include <vector>
#include <sys/types.h>

namespace platform {

// argv[0] is the program, looked up in PATH when it has no '/'. The process id, or -1 when it
// could not be started (an empty vector, a NUL inside an argument, or the spawn failed).
pid_t StartProgram(const std::vector<std::string>& argv);

} // namespace platform
