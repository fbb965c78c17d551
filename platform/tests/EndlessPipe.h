// A stand-in for a device such as /dev/zero, under the test's own folder: a FIFO whose write end
// the test holds open with a pipe's worth of zeros waiting in it. It opens at once, even without
// O_NONBLOCK, and reads as bytes that never end; End() lets a reader that waits on it go.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace testutil {

class EndlessPipe {
public:
    explicit EndlessPipe(const std::string& path)
    {
        if (::mkfifo(path.c_str(), 0600) != 0)
            return;
        // Read and write: never waits for the other end.
        m_fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        const std::vector<char> zeros(4096, 0);
        while (m_fd >= 0 && ::write(m_fd, zeros.data(), zeros.size()) > 0) {
        }
    }
    ~EndlessPipe() { End(); }
    EndlessPipe(const EndlessPipe&) = delete;
    EndlessPipe& operator=(const EndlessPipe&) = delete;
    bool Ok() const { return m_fd >= 0; }
    // Closes the test's end: a reader reads what is left, then meets the end.
    void End()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

} // namespace testutil
