// The one-instance socket: handing files to the running copy, or listening for them.
#include "app/InstanceChannel.h"

#include "platform/Folders.h"
#include "platform/Path.h"

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr char kHello[] = "zendra-open 1\n";
constexpr size_t kMostBytes = 1 << 20; // a hand-off of a few thousand files

uint64_t Fnv1a(std::string_view text)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

bool FillAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool SameUser(int fd)
{
    ucred peer {};
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

// Opens and locks the lock file at path, waiting for the lock, or trying until `until` when
// `patient` is false; -1 when it cannot. A copy that ends removes the file under its lock: a
// lock won on a file that is no longer at the path is let go, and the new file tried.
int LockAtPath(const std::string& path, bool patient, std::chrono::steady_clock::time_point until = {})
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return -1;
        int rc;
        for (;;) {
            rc = flock(fd, patient ? LOCK_EX : LOCK_EX | LOCK_NB);
            if (rc == 0 || (errno != EINTR && (patient || errno != EWOULDBLOCK)))
                break;
            if (!patient) {
                if (std::chrono::steady_clock::now() >= until)
                    break;
                usleep(5000);
            }
        }
        if (rc != 0) {
            close(fd);
            return -1;
        }
        struct stat held {}, named {};
        if (fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return fd;
        close(fd);
    }
    return -1;
}

// Waits until fd is ready for `events` or the time is up.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point until)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p {fd, events, 0};
        const int n = poll(&p, 1, int(left.count()));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

bool WriteAll(int fd, const std::string& bytes, std::chrono::steady_clock::time_point until)
{
    size_t done = 0;
    while (done < bytes.size()) {
        if (!WaitFor(fd, POLLOUT, until))
            return false;
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return false;
        if (n > 0)
            done += size_t(n);
    }
    return true;
}

// Everything up to the other side's close, at most `most` bytes.
bool ReadAll(int fd, std::string& bytes, size_t most, std::chrono::steady_clock::time_point until)
{
    char buffer[4096];
    for (;;) {
        if (!WaitFor(fd, POLLIN, until))
            return false;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        bytes.append(buffer, size_t(n));
        if (bytes.size() > most)
            return false;
    }
}

} // namespace

bool ParseHandOff(std::string_view message, std::vector<std::u16string>& files)
{
    files.clear();
    if (!message.starts_with(kHello))
        return false;
    for (size_t at = sizeof kHello - 1; at < message.size();) {
        const size_t end = message.find('\0', at);
        if (end == std::string_view::npos) {
            files.clear();
            return false; // cut short
        }
        if (end > at)
            files.push_back(platform::FromNativePath(message.substr(at, end - at)));
        at = end + 1;
    }
    return true;
}

std::string CInstanceChannel::SocketPath()
{
    std::string display;
    if (const char* d = std::getenv("WAYLAND_DISPLAY"); d && *d)
        display = std::string("wayland:") + d;
    else if (const char* x = std::getenv("DISPLAY"))
        display = x;
    const std::string key = platform::ToNativePath(platform::UserDataFolder()) + "\n" + display;
    char name[64];
    std::snprintf(name, sizeof name, "/zendra-%u-%016llx.sock", unsigned(getuid()),
                  static_cast<unsigned long long>(Fnv1a(key)));
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime && runtime[0] == '/' ? runtime : "";
    struct stat info {};
    if (folder.empty() || stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        folder.size() + std::strlen(name) >= sizeof(sockaddr_un::sun_path))
        folder = "/tmp";
    return folder + name;
}

CInstanceChannel::~CInstanceChannel()
{
    Withdraw();
    for (int fd : m_wake)
        if (fd >= 0)
            close(fd);
}

void CInstanceChannel::Withdraw()
{
    Stop(2000);
    if (m_listen >= 0)
        close(m_listen);
    m_listen = -1;
    if (m_owner) {
        m_owner = false;
        // The socket and the lock file go together, under the lock: a start at this moment finds
        // both or neither. A start that holds the lock longer (it is handing its files to this
        // copy, which no longer answers) leaves the lock file; the socket goes anyway, as a dead
        // one would be replaced.
        const std::string lockPath = m_path + ".lock";
        const int lock = LockAtPath(lockPath, false, std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
        // Only the socket this copy made: a start that found it dead may have made its own.
        struct stat named {};
        if (lstat(m_path.c_str(), &named) == 0 && named.st_dev == m_socketDevice && named.st_ino == m_socketInode)
            unlink(m_path.c_str());
        if (lock >= 0) {
            unlink(lockPath.c_str());
            close(lock);
        }
    }
}

CInstanceChannel::Role CInstanceChannel::HandOffOrListen(const std::vector<std::u16string>& files, uint32_t answerMs)
{
    m_path = SocketPath();
    sockaddr_un address;
    if (!FillAddress(m_path, address))
        return Role::Alone;
    // Two starts at once: one of them finds the other's socket, never both none.
    const int lock = LockAtPath(m_path + ".lock", true);
    struct Unlock {
        int fd;
        ~Unlock()
        {
            if (fd >= 0)
                close(fd); // releases the lock
        }
    } unlock {lock};

    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0)
        return Role::Alone;
    struct stat found {};
    const bool there = lstat(m_path.c_str(), &found) == 0;
    if (connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        ucred peer {};
        socklen_t size = sizeof peer;
        if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) {
            close(client);
            return Role::Alone; // someone else's socket: never hand files to it
        }
        // The credentials are those of the copy that made the socket. When it is gone, what
        // accepted the connection is a child it left (the window system's box is shown by a
        // forked child), which never answers.
        bool taken = false;
        if (kill(peer.pid, 0) == 0 || errno != ESRCH) {
            std::string message = kHello;
            for (const std::u16string& file : files)
                message += platform::ToNativePath(file) + '\0';
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(answerMs);
            std::string answer;
            taken = WriteAll(client, message, until) && shutdown(client, SHUT_WR) == 0 &&
                    ReadAll(client, answer, 64, until) && answer == "ok\n";
        }
        close(client);
        if (taken)
            return Role::HandedOff;
        // Nobody answers: the socket is taken over rather than left to make every later start
        // wait; this start opens its files itself. Only the socket that did not answer goes.
        struct stat now {};
        if (there && lstat(m_path.c_str(), &now) == 0 && now.st_dev == found.st_dev && now.st_ino == found.st_ino)
            unlink(m_path.c_str());
        return Listen();
    }
    close(client);
    // Nobody listens: a socket left by a killed program goes.
    unlink(m_path.c_str());
    return Listen();
}

CInstanceChannel::Role CInstanceChannel::Listen()
{
    sockaddr_un address;
    if (!FillAddress(m_path, address))
        return Role::Alone;
    m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listen < 0)
        return Role::Alone;
    const mode_t old = umask(0177);
    const bool bound = bind(m_listen, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    umask(old);
    struct stat made {};
    if (!bound || listen(m_listen, 16) != 0 || lstat(m_path.c_str(), &made) != 0) {
        close(m_listen);
        m_listen = -1;
        return Role::Alone;
    }
    m_socketDevice = uint64_t(made.st_dev);
    m_socketInode = uint64_t(made.st_ino);
    m_owner = true;
    return Role::Listening;
}

bool CInstanceChannel::Start(std::function<void()> arrived)
{
    if (m_listen < 0 || m_thread.joinable())
        return false;
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    m_arrived = std::move(arrived);
    m_ended = false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

bool CInstanceChannel::Stop(uint32_t limitMs)
{
    if (!m_thread.joinable())
        return true;
    const char stop = 1;
    [[maybe_unused]] const ssize_t n = write(m_wake[1], &stop, 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!m_ended.load() && std::chrono::steady_clock::now() < until)
        usleep(2000);
    if (!m_ended.load())
        return false;
    m_thread.join();
    return true;
}

std::vector<std::vector<std::u16string>> CInstanceChannel::Take()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return std::exchange(m_batches, {});
}

void CInstanceChannel::Run()
{
    for (;;) {
        pollfd p[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR)
            break;
        if (p[1].revents)
            break;
        if (!(p[0].revents & POLLIN))
            continue;
        const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0)
            continue;
        Serve(client);
        close(client);
    }
    m_ended = true;
}

void CInstanceChannel::Serve(int client)
{
    if (!SameUser(client))
        return;
    // A start that connects and then says nothing does not hold the channel up for long.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::string message;
    if (!ReadAll(client, message, kMostBytes, until))
        return;
    std::vector<std::u16string> files;
    if (!ParseHandOff(message, files))
        return;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_batches.push_back(std::move(files));
    }
    if (m_arrived)
        m_arrived();
    WriteAll(client, "ok\n", until);
}
