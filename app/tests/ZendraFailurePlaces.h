// What the tests of failed saves share: the texts of one language as the build wrote them, a
// program run without root's rights over files, a tmpfs mounted for a test (read-only or full),
// a file system filled up, the immutable flag, and a photo no format compresses.
#pragma once

#include "platform/Text.h"
#include "ui/StringTable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace zendratest {

inline const std::filesystem::path& ProgramFolder()
{
    static const std::filesystem::path folder = std::filesystem::path(ZENDRA_BINARY_DIR) / "zendra";
    return folder;
}

inline constexpr const char* kEnglish = "basic/resource.txt";
inline constexpr const char* kGerman = "basic/Localize/Deutsch.txt";

// One language's texts as the build wrote them.
struct Texts {
    StringTable table;
    explicit Texts(const char* file)
    {
        EXPECT_EQ(table.Parse((ProgramFolder() / file).u16string().c_str()), 1) << file;
    }
    std::string Text(const char16_t* key) const
    {
        const char16_t* t = table.FindText(key);
        EXPECT_NE(t, nullptr) << platform::Utf16ToUtf8(key);
        return t ? platform::Utf16ToUtf8(t) : std::string();
    }
    // The key's text with its %s filled in, in order.
    std::string Filled(const char16_t* key, const std::vector<std::string>& values) const
    {
        std::string text = Text(key);
        size_t from = 0;
        for (const std::string& v : values) {
            const size_t at = text.find("%s", from);
            if (at == std::string::npos)
                return "(too many values for " + platform::Utf16ToUtf8(key) + ")";
            text.replace(at, 2, v);
            from = at + v.size();
        }
        return text;
    }
};

// Root writes and reads everything: a closed folder or file is tried without those rights.
inline std::vector<std::string> WithoutRootsRights()
{
    if (geteuid() != 0)
        return {};
    return {"setpriv", "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search"};
}

// This test process's mounts become its own and its children's (the program it starts): a test
// killed half-way leaves no mount on the machine. Where that cannot be had, mounts are shared as
// before and the destructor takes them down.
inline bool PrivateMounts()
{
    static const bool done =
        ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return done;
}

// A tmpfs mounted while it lives; `ok` false where this machine does not allow it.
struct TmpfsMount {
    std::filesystem::path at;
    bool ok = false;
    TmpfsMount(const std::filesystem::path& where, const std::string& options, unsigned long flags = 0)
    {
        PrivateMounts();
        std::filesystem::create_directories(where);
        ok = ::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | flags, options.c_str()) == 0;
        if (ok)
            at = where;
    }
    bool Remount(const std::string& options, unsigned long flags = 0)
    {
        return ok && ::mount("tmpfs", at.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV | flags,
                             options.c_str()) == 0;
    }
    ~TmpfsMount()
    {
        if (ok)
            ::umount2(at.c_str(), MNT_DETACH);
    }
};

// A photo of noise that no format compresses: its PNG is about 230 KB.
inline bool NoisePhoto(const std::filesystem::path& path, const std::string& size = "320x240")
{
    return std::system(("convert -size " + size + " xc:gray +noise Random '" + path.string() + "' >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1")
                           .c_str()) == 0;
}

// Sets or clears the immutable flag (chattr +i); false where it cannot be had.
inline bool SetImmutable(const std::filesystem::path& path, bool on)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

// Marks files immutable for as long as it lives and clears the mark however the test ends: a mark
// left behind makes the test's folder impossible to remove, even for root.
class ImmutableFiles {
public:
    ImmutableFiles() = default;
    ImmutableFiles(const ImmutableFiles&) = delete;
    ImmutableFiles& operator=(const ImmutableFiles&) = delete;
    ~ImmutableFiles()
    {
        for (const std::filesystem::path& path : marked_)
            SetImmutable(path, false);
    }
    // False where the mark cannot be had (not root, or a file system without it).
    bool Mark(const std::filesystem::path& path)
    {
        if (!SetImmutable(path, true))
            return false;
        marked_.push_back(path);
        return true;
    }

private:
    std::vector<std::filesystem::path> marked_;
};

// Fills the file system of `folder` with one file until nothing more fits.
inline bool FillUp(const std::filesystem::path& filler)
{
    std::FILE* f = std::fopen(filler.c_str(), "wb");
    if (!f)
        return false;
    std::vector<char> block(4096, 'z');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    std::fclose(f);
    struct statvfs st {};
    return ::statvfs(filler.parent_path().c_str(), &st) == 0 && st.f_bavail == 0;
}

} // namespace zendratest
