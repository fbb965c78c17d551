// What a save may find at the end of a symbolic link, made for a test: a regular file, a pipe, a
// character device, a socket, a folder, or nothing (a dangling link). Every writer of the program
// is run through such a link by its own tests: only a regular file (or nothing) is written, the
// rest stays exactly what it was, and the link stays the link it was. Every end is made in a
// folder of its own under the temporary folder (TMPDIR); a device only where the test may make
// one (as root): elsewhere that case is left out (LinkEndsHere), and the pipe and the socket
// stand for the ends that are no file. A link never leads to a device of the system.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform::test {

enum class LinkEnd { Regular, Pipe, Device, Socket, Folder, Dangling };

struct LinkEndCase {
    LinkEnd end;
    const char* name;
    bool written; // a save through the link writes there
};

inline constexpr LinkEndCase kLinkEnds[] = {
    {LinkEnd::Regular, "a link to a regular file", true},
    {LinkEnd::Pipe, "a link to a pipe", false},
    {LinkEnd::Device, "a link to a character device", false},
    {LinkEnd::Socket, "a link to a socket", false},
    {LinkEnd::Folder, "a link to a folder", false},
    {LinkEnd::Dangling, "a dangling link", true},
};

// A folder of its own for a test's link ends, under the temporary folder; empty on failure.
inline std::string NewEndFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : P_tmpdir) + "/zendra-end-XXXXXX";
    return mkdtemp(folder.data()) ? folder : std::string();
}

// Whether this test may make a character device of its own (a null device, 1:3).
inline bool CanMakeDevice()
{
    static const bool can = [] {
        const std::string folder = NewEndFolder();
        if (folder.empty())
            return false;
        const std::string node = folder + "/null";
        const bool made = mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
        unlink(node.c_str());
        rmdir(folder.c_str());
        return made;
    }();
    return can;
}

// The cases of kLinkEnds this test can make: without the right to make a device, not that one.
inline std::vector<LinkEndCase> LinkEndsHere()
{
    std::vector<LinkEndCase> cases;
    for (const LinkEndCase& c : kLinkEnds)
        if (c.end != LinkEnd::Device || CanMakeDevice())
            cases.push_back(c);
    return cases;
}

// The names in a folder, "." and ".." left out.
inline std::vector<std::string> FolderNames(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string FileText(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// A link at `link` (its folder must exist) to a new thing of the given kind, made in a folder
// of its own under the temporary folder (a socket's name must fit 108 bytes). A character device
// is a null device of its own, which only some tests may make (CanMakeDevice).
class LinkTo {
public:
    // A regular end holds `content` (a writer that reads its file first may need a sound one).
    LinkTo(const std::string& link, LinkEnd end, std::string content = "old")
        : m_link(link), m_kind(end), m_content(std::move(content))
    {
        m_folder = NewEndFolder();
        EXPECT_FALSE(m_folder.empty());
        m_end = m_folder + "/end";
        switch (end) {
        case LinkEnd::Regular:
            if (FILE* f = std::fopen(m_end.c_str(), "wb")) {
                std::fwrite(m_content.data(), 1, m_content.size(), f);
                std::fclose(f);
            }
            break;
        case LinkEnd::Pipe:
            EXPECT_EQ(mkfifo(m_end.c_str(), 0600), 0);
            break;
        case LinkEnd::Device:
            EXPECT_EQ(mknod(m_end.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0)
                << "no device can be made here: leave the case out (LinkEndsHere)";
            break;
        case LinkEnd::Socket: {
            m_socket = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            EXPECT_LT(m_end.size(), sizeof address.sun_path);
            m_end.copy(address.sun_path, sizeof address.sun_path - 1);
            EXPECT_EQ(bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            break;
        }
        case LinkEnd::Folder:
            EXPECT_EQ(mkdir(m_end.c_str(), 0700), 0);
            if (FILE* f = std::fopen((m_end + "/inside").c_str(), "wb")) {
                std::fwrite(m_content.data(), 1, m_content.size(), f);
                std::fclose(f);
            }
            break;
        case LinkEnd::Dangling:
            break;
        }
        struct stat st {};
        if (stat(m_end.c_str(), &st) == 0)
            m_before = st;
        EXPECT_EQ(symlink(m_end.c_str(), m_link.c_str()), 0) << m_link;
        m_linkFolderBefore = FolderNames(LinkFolder());
        m_endFolderBefore = FolderNames(m_folder);
    }
    ~LinkTo()
    {
        if (m_socket >= 0)
            close(m_socket);
        unlink(m_link.c_str());
        std::system(("rm -rf '" + m_folder + "'").c_str());
    }
    LinkTo(const LinkTo&) = delete;
    LinkTo& operator=(const LinkTo&) = delete;

    // Where the link leads.
    const std::string& End() const { return m_end; }

    // After a save through the link: the link is still the same link; when the save was to write,
    // a regular file stands at its end holding something else than before; otherwise the end is
    // the very thing it was (same kind, same node, a folder's content kept, still nothing for a
    // dangling link) and no file was left beside the link or the end.
    void Check(bool written) const
    {
        char target[4096] = {};
        struct stat link {};
        ASSERT_EQ(lstat(m_link.c_str(), &link), 0) << "the link is gone";
        EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the link was replaced";
        EXPECT_EQ(std::string(target, size_t(std::max<ssize_t>(0, readlink(m_link.c_str(), target, sizeof target - 1)))), m_end);
        struct stat now {};
        const bool there = stat(m_end.c_str(), &now) == 0;
        if (written) {
            ASSERT_TRUE(there) << "nothing was written where the link leads";
            EXPECT_TRUE(S_ISREG(now.st_mode));
            EXPECT_NE(FileText(m_end), m_content) << "the linked file still holds the old text";
            return;
        }
        EXPECT_EQ(FolderNames(LinkFolder()), m_linkFolderBefore) << "a file was left beside the link";
        if (m_kind == LinkEnd::Dangling) {
            EXPECT_FALSE(there) << "something was made where the link points";
            return;
        }
        ASSERT_TRUE(there) << m_end << " is gone";
        EXPECT_EQ(now.st_mode & S_IFMT, m_before.st_mode & S_IFMT) << m_end << " is no longer what it was";
        EXPECT_EQ(now.st_ino, m_before.st_ino) << m_end << " was replaced";
        EXPECT_EQ(now.st_rdev, m_before.st_rdev);
        EXPECT_EQ(FolderNames(m_folder), m_endFolderBefore) << "a file was left beside the end";
        if (m_kind == LinkEnd::Folder) {
            EXPECT_EQ(FileText(m_end + "/inside"), m_content);
        }
        if (m_kind == LinkEnd::Device) {
            EXPECT_TRUE(S_ISCHR(now.st_mode));
            EXPECT_EQ(now.st_rdev, makedev(1, 3));
        }
    }

private:
    std::string LinkFolder() const
    {
        const size_t slash = m_link.rfind('/');
        return slash == std::string::npos ? "." : m_link.substr(0, slash);
    }
    std::string m_link, m_folder, m_end;
    LinkEnd m_kind;
    std::string m_content;
    int m_socket = -1;
    struct stat m_before {};
    std::vector<std::string> m_linkFolderBefore, m_endFolderBefore;
};

} // namespace platform::test
