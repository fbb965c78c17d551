// A stand-in `xdg-open` put first on PATH, as a desktop without a browser behaves: it writes
// lines to both its streams, takes a while, then notes its argument and that it ended. Meanwhile
// our own standard error goes to a file, so a test sees whether the opener's talk reached it.
#pragma once

#include "platform/Shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform::test {

class FakeDesktopOpener {
public:
    // `folder` must exist and stay for the object's life; the opener sleeps `seconds`.
    FakeDesktopOpener(const std::string& folder, const char* seconds) : m_folder(folder)
    {
        const std::string bin = folder + "/fake-bin";
        std::filesystem::create_directories(bin);
        const std::string script = bin + "/xdg-open";
        std::ofstream(script) << "#!/bin/sh\n"
                              << "echo 'xdg-open: no method available for opening' >&2\n"
                              << "sleep " << seconds << "\n"
                              << "printf '%s\\n' \"$@\" >> '" << folder << "/opened.txt'\n"
                              << "echo 'firefox: not found' >&2\n"
                              << ": > '" << folder << "/ended'\n"
                              << "exit 3\n";
        chmod(script.c_str(), 0700);
        const char* path = std::getenv("PATH");
        m_hadPath = path != nullptr;
        m_oldPath = path ? path : "";
        setenv("PATH", (bin + ":" + m_oldPath).c_str(), 1);
        SetShellOpener(""); // the desktop's own name, looked up on PATH
        std::fflush(stderr);
        m_savedErr = dup(2);
        m_errFd = open((folder + "/our-stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(m_errFd, 2);
    }
    ~FakeDesktopOpener()
    {
        RestoreStderr();
        if (m_hadPath)
            setenv("PATH", m_oldPath.c_str(), 1);
        else
            unsetenv("PATH");
    }
    FakeDesktopOpener(const FakeDesktopOpener&) = delete;
    FakeDesktopOpener& operator=(const FakeDesktopOpener&) = delete;

    bool HasEnded() const { return std::filesystem::exists(m_folder + "/ended"); }
    // Waits (a hang guard, not a speed limit) for the opener to end.
    bool WaitEnded() const
    {
        for (int i = 0; i < 600 && !HasEnded(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return HasEnded();
    }
    std::string Opened() const { return Read(m_folder + "/opened.txt"); }
    // What reached our standard error while the opener was in place.
    std::string OurStderr()
    {
        RestoreStderr();
        return Read(m_folder + "/our-stderr.txt");
    }

private:
    void RestoreStderr()
    {
        if (m_savedErr < 0)
            return;
        std::fflush(stderr);
        dup2(m_savedErr, 2);
        close(m_savedErr);
        close(m_errFd);
        m_savedErr = m_errFd = -1;
    }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string m_folder;
    std::string m_oldPath;
    bool m_hadPath = false;
    int m_savedErr = -1, m_errFd = -1;
};

} // namespace platform::test
