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

// Spawns argv[0] (looked up in PATH) in a process group of its own with default signals, so
// our signal handling does not leak into it and signals meant for us do not reach it; standard
// input reads /dev/null, standard output too when quietOutput. The process id, or -1 with the
// spawn's error in *error.
pid_t SpawnInOwnGroup(char* const argv[], bool quietOutput, int* error = nullptr, bool quietErrors = false);
// Waits for the child in a background thread, so that no zombie stays behind.
void ReapInBackground(pid_t pid);

} // namespace platform
