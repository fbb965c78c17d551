// A photo opened in the editor as a user opens it (`zendra o PATH`: the editor's open, with its
// large-photo question, the picture at screen size, the metadata kept for a save and the
// document), a JPEG, PNG, TIFF or camera raw file, is opened once and read once, as strace sees the program's system calls (besides the
// start's check that the named file can be read): every open of the file (by name or through
// /proc/self/fd), every byte read or mapped from it.
#include "imaging/tests/DngBuilder.h"
#include "platform/tests/ImageFileTestUtil.h"
#include "ZendraSession.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Traced {
    int opens = 0;
    uint64_t bytes = 0;
    uint64_t mainBytes = 0; // read by the thread that started the program (its window's)
};

std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (std::string(".^$|()[]{}*+?\\").find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

// From strace -y -ff (a log for each thread, so no call is split by another thread's): the
// calls whose descriptor (argument or result) is the file.
Traced CallsOnFile(const fs::path& folder, const fs::path& file)
{
    Traced t;
    const std::string tag = Escaped("<" + fs::canonical(file).string() + ">");
    const std::regex opened(R"(\bopen(at)?\(.*\) = \d+)" + tag + "$");
    const std::regex read(R"(\b(read|pread64)\(\d+)" + tag + R"(,.*\) = (\d+)$)");
    const std::regex mapped(R"(\bmmap\([^,]*, (\d+), [^,]*, [^,]*, \d+)" + tag);
    std::smatch m;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("strace.log.", 0) != 0)
            continue;
        std::ifstream in(entry.path());
        bool main = false;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("execve(", 0) == 0)
                main = true;
            if (std::regex_search(line, opened))
                ++t.opens;
            else if (std::regex_search(line, m, read)) {
                t.bytes += std::stoull(m[2].str());
                if (main)
                    t.mainBytes += std::stoull(m[2].str());
            }
            else if (std::regex_search(line, m, mapped))
                t.bytes += std::stoull(m[1].str());
        }
    }
    return t;
}

} // namespace

TEST(ZendraPhotoOpenReadsEndToEnd, TheEditorOpensAPhotoOnceAndReadsItOnce)
{
    if (testutil::Output("command -v strace").empty())
        GTEST_SKIP() << "no strace (scripts/setup.sh test installs it)";
    const fs::path kite = "/usr/share/wallpapers/Kite/contents/images/2560x1600.jpg";
    ASSERT_TRUE(fs::exists(kite)) << "scripts/setup.sh test installs plasma-workspace-wallpapers";
    // A 2560 x 1600 camera photo with its sRGB profile, larger than the screen (its tab shows the
    // picture at screen size first), and a small one that opens whole at once.
    // The same photo as a 16-bit PNG and a 16-bit TIFF with its profile (read at their own
    // depth through it), and as an 8-bit TIFF (its profile applied to the 8-bit picture).
    const struct {
        const char* name;
        fs::path original;
        const char* convert; // ImageMagick's options making the file of the original, if any
    } photos[] = {{"kite.jpg", kite, nullptr},
                  {"path.jpg", fs::path(ZENDRA_SOURCE_DIR) / "imaging/tests/data/photos/Path.jpg", nullptr},
                  {"kite.png", kite, "-depth 16 -define png:preserve-iCCP=true"},
                  {"kite.tif", kite, "-depth 16 -compress LZW"},
                  {"kite8.tif", kite, "-compress None"},
                  // A camera raw file LibRaw decodes (no real one is in the test data).
                  {"camera.dng", fs::path(), nullptr}};
    for (const auto& p : photos) {
        SCOPED_TRACE(p.name);
        zendratest::Session z;
        const fs::path photo = z.home.root / p.name, log = z.home.root / "strace.log";
        testutil::DngLayout dng;
        dng.width = 512;
        dng.height = 384;
        if (p.original.empty()) {
            ASSERT_TRUE(testutil::WriteDng(photo.string(), dng));
            // The film dialog that follows a raw photo's open is no part of the open (the auto
            // wizard of the others is off too).
            z.home.SetDword(u"Editor", u"FilmForRAW", 0);
        }
        else if (p.convert)
            ASSERT_TRUE(testutil::Convert(testutil::Quote(p.original.string()) + " " + p.convert, photo.string()));
        else
            fs::copy_file(p.original, photo);
        // Not --seccomp-bpf: under its filter a process the program starts finds calls refused
        // (ENOSYS), and the program does not end.
        z.wrapper = {"strace", "-ff", "-qq", "-y", "-e", "trace=execve,open,openat,read,pread64,mmap", "-o", log.string()};
        // The leak check at the end stops the threads by ptrace, which strace holds already.
        std::string asan = "detect_leaks=0";
        if (const char* old = std::getenv("ASAN_OPTIONS"))
            asan = std::string(old) + ":" + asan;
        ASSERT_TRUE(z.Start(photo, {{"ASAN_OPTIONS", asan}})) << z.output;
        ASSERT_TRUE(z.WaitFor([&] { return z.output.find("zendra: tab " + photo.string() + " ") != std::string::npos; },
                              z.shownSeconds))
            << z.output;
        z.Drain(1000);
        // Closed as a user closes it; whatever is left of its process group ends with the session.
        EXPECT_TRUE(z.Close(30)) << z.output;
        const Traced t = CallsOnFile(z.home.root, photo);
        // The start's check that a named file can be read (before another running copy could be
        // handed it) opens it once without reading; the editor's open is the other.
        EXPECT_EQ(t.opens, 2);
        EXPECT_EQ(t.bytes, fs::file_size(photo));
        // The window does not wait for the photo: its thread reads none of it.
        EXPECT_EQ(t.mainBytes, 0u);
    }
}
