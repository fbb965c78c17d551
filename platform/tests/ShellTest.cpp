/*
 * Checks the platform's shell-open calls by pointing them, through SetShellOpener, at small
 * scripts written into a test folder. Each script records its arguments in args.txt and ends with
 * a chosen exit status or signal. Results are read through ShellOpenResult's status, exitCode,
 * error, Succeeded and LegacyCode. OpenerReset clears the opener with an empty path when a test
 * ends, so the test that relies on the real xdg-open does not run against a leftover script. The
 * last test builds a private PATH and XDG tree for each case to see when HtmlViewerAvailable finds
 * a graphical browser.
 */
#include "platform/Shell.h"

#include "TestFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace platform;

namespace {

// A stand-in opener: writes its arguments, one a line, to a file, then exits with the status
// given by the environment-free script body.
std::string WriteOpener(const std::string& folder, const std::string& body)
{
    const std::string path = folder + "/opener.sh";
    // The loop prints each argument on its own line and the redirect rewrites args.txt on every
    // run, so one line per argument shows exactly how the target was split.
    std::ofstream(path) << "#!/bin/sh\n"
                        << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << folder << "/args.txt'\n"
                        << body << "\n";
    // Owner-only execute permission lets the opener be started directly by its path.
    chmod(path.c_str(), 0700);
    return path;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct OpenerReset {
    // A destructor runs on every way out of the test body, including an ASSERT's early return, so
    // the script never outlives its folder as the opener.
    ~OpenerReset() { SetShellOpener(""); }
};

} // namespace

TEST(ShellOpen, PassesTheTargetAsOneArgumentWithoutAShell)
{
    test::TestFolder folder;
    OpenerReset reset;
    SetShellOpener(WriteOpener(folder.Native(), "exit 0"));
    struct Case {
        std::u16string target;
        std::string argument; // what the opener receives
    };
    // Semicolons, $(...), backticks, quotes and globs must arrive unchanged, which a shell would
    // not allow. The non-ASCII character arrives UTF-8 encoded. A leading dash gains "./" so the
    // opener cannot read the target as an option.
    const Case cases[] = {
        { u"/home/u/My Pictures/help; rm -rf ~.pdf", "/home/u/My Pictures/help; rm -rf ~.pdf" },
        { u"/tmp/$(touch x)`id`'\"*.pdf", "/tmp/$(touch x)`id`'\"*.pdf" },
        { u"https://example.org/a?b=1&c=\u00e9\\d", "https://example.org/a?b=1&c=\xc3\xa9\\d" },
        { u"/p/Tarnwick\\2.pdf", "/p/Tarnwick\\2.pdf" }, // a backslash belongs to the name
        { u"-version", "./-version" },
    };
    for (const Case& c : cases) {
        const ShellOpenResult r = ShellOpen(c.target);
        EXPECT_EQ(r.status, ShellOpenStatus::Opened) << c.argument;
        EXPECT_TRUE(r.Succeeded());
        EXPECT_GT(r.LegacyCode(), 32);
        // The whole file must be the argument plus one newline, so the target reached the opener
        // as a single argument.
        EXPECT_EQ(ReadAll(folder.Native() + "/args.txt"), c.argument + "\n");
    }
}

TEST(ShellOpen, FailuresAreReported)
{
    test::TestFolder folder;
    OpenerReset reset;
    // Exit 4 is reported as Failed, with the exit code passed through and also used as the legacy
    // code.
    SetShellOpener(WriteOpener(folder.Native(), "exit 4"));
    ShellOpenResult r = ShellOpen(u"/tmp/none.pdf");
    EXPECT_EQ(r.status, ShellOpenStatus::Failed);
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_FALSE(r.Succeeded());
    EXPECT_EQ(r.LegacyCode(), 4);

    // A shell killed by signal 9 is reported as exit code 128 + 9 = 137, and its legacy code stays
    // below 32.
    SetShellOpener(WriteOpener(folder.Native(), "kill -9 $$"));
    r = ShellOpen(u"/tmp/none.pdf");
    EXPECT_EQ(r.status, ShellOpenStatus::Failed);
    EXPECT_EQ(r.exitCode, 128 + 9);
    EXPECT_LT(r.LegacyCode(), 32);

    // An opener that cannot be started is NotStarted, with a nonzero error and legacy code 2.
    SetShellOpener(folder.Native() + "/no-such-opener");
    r = ShellOpen(u"/tmp/none.pdf");
    EXPECT_EQ(r.status, ShellOpenStatus::NotStarted);
    EXPECT_NE(r.error, 0);
    EXPECT_EQ(r.LegacyCode(), 2);

    // An empty target is rejected before anything is started.
    EXPECT_EQ(ShellOpen(u"").status, ShellOpenStatus::BadTarget);
    // The explicit length keeps the embedded NUL, which makes the UTF-8 target invalid.
    EXPECT_EQ(ShellOpenUtf8(std::string("a\0b", 3)).status, ShellOpenStatus::BadTarget);
}

TEST(ShellOpen, ASlowOpenerDoesNotBlockTheCaller)
{
    test::TestFolder folder;
    OpenerReset reset;
    SetShellOpener(WriteOpener(folder.Native(), "sleep 2; exit 0"));
    const auto start = std::chrono::steady_clock::now();
    // The 100 ms wait runs out long before the 2 s sleep, so the call returns StillRunning, which
    // still counts as success.
    const ShellOpenResult r = ShellOpen(u"/tmp/none.pdf", 100);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, ShellOpenStatus::StillRunning);
    EXPECT_TRUE(r.Succeeded());
    EXPECT_LT(took, std::chrono::milliseconds(1500));
}

TEST(ShellOpen, TheDesktopOpenerReportsAMissingFile)
{
    // The real xdg-open (installed by the set-up) refuses a file that is not there. On a busy
    // machine the script alone can take seconds, so wait long enough to hear its answer.
    const ShellOpenResult r = ShellOpen(u"/nonexistent-zendra-folder/help.pdf", 60000);
    // The real opener's refusal must come back as Failed with a nonzero exit and a legacy code
    // below 32.
    EXPECT_EQ(r.status, ShellOpenStatus::Failed);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_LT(r.LegacyCode(), 32);
}

TEST(ShellOpen, TheDetachedOpenReturnsAtOnceAndKeepsTheOpenersOutputAway)
{
    test::TestFolder folder;
    OpenerReset reset;
    // xdg-open with no program for the type: a while, a line per browser tried, then 3.
    SetShellOpener(WriteOpener(folder.Native(),
                               "sleep 0.5; i=0; while [ $i -lt 20 ]; do echo 'firefox: not found' >&2;"
                               " echo 'opener talks' ; i=$((i+1)); done; exit 3"));
    // Our own standard streams go to files for the length of the open.
    const std::string errFile = folder.Native() + "/stderr.txt", outFile = folder.Native() + "/stdout.txt";
    // Flushing before the dup2 calls keeps output buffered earlier out of the capture files.
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedErr = dup(2), savedOut = dup(1);
    const int errFd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int outFd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Anything the opener writes to the inherited descriptors 1 and 2 would land in these files,
    // which are expected to stay empty.
    dup2(errFd, 2);
    dup2(outFd, 1);
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
    ShellOpenResult seen;
    const auto start = std::chrono::steady_clock::now();
    // The callback can arrive after ShellOpenDetached returns, so it stores the result under the
    // mutex and signals the condition variable.
    const ShellOpenResult r = ShellOpenDetached("/tmp/help/en/index.html", [&](const ShellOpenResult& e) {
        std::lock_guard<std::mutex> lock(m);
        seen = e;
        ended = true;
        cv.notify_all();
    });
    const auto took = std::chrono::steady_clock::now() - start;
    {
        std::unique_lock<std::mutex> lock(m);
        // Waits up to 20 s for the callback. The 0.5 s sleep plus 20 output lines end well before
        // that.
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return ended; });
    }
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedErr, 2);
    dup2(savedOut, 1);
    close(savedErr);
    close(savedOut);
    close(errFd);
    close(outFd);
    EXPECT_EQ(r.status, ShellOpenStatus::StillRunning);
    // Returning within 300 ms shows the call did not wait for the opener's 0.5 s sleep.
    EXPECT_LT(took, std::chrono::milliseconds(300));
    ASSERT_TRUE(ended);
    EXPECT_EQ(seen.status, ShellOpenStatus::Failed);
    EXPECT_EQ(seen.exitCode, 3);
    EXPECT_EQ(ReadAll(errFile), "");
    EXPECT_EQ(ReadAll(outFile), "");
    // The opener did run with the target as one argument, even though its own output was kept
    // away.
    EXPECT_EQ(ReadAll(folder.Native() + "/args.txt"), "/tmp/help/en/index.html\n");

    // An opener that is not there is said at once, and nothing is called back.
    SetShellOpener(folder.Native() + "/no-such-opener");
    bool called = false;
    EXPECT_EQ(ShellOpenDetached("/tmp/x.html", [&](const ShellOpenResult&) { called = true; }).status,
              ShellOpenStatus::NotStarted);
    // An empty target with a null callback is refused before the callback would matter.
    EXPECT_EQ(ShellOpenDetached("", nullptr).status, ShellOpenStatus::BadTarget);
    // Gives a wrongly started callback time to run before checking that it did not.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(called);
}

TEST(ShellOpen, AnHtmlViewerIsFoundOnlyWhereItsProgramIs)
{
    test::TestFolder folder;
    const std::string root = folder.Native();
    const std::string bin = root + "/bin", apps = root + "/data/applications", config = root + "/config";
    for (const std::string& d : {bin, apps, config})
        std::filesystem::create_directories(d);
    auto executable = [&](const std::string& name) {
        std::ofstream(bin + "/" + name) << "#!/bin/sh\nexit 0\n";
        chmod((bin + "/" + name).c_str(), 0700);
    };
    auto desktopEntry = [&](const std::string& id, const std::string& exec) {
        std::ofstream(apps + "/" + id) << "[Desktop Entry]\nType=Application\nName=View\nExec=" << exec << "\n";
    };
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* browserVariable;
        bool found;
    };
    // Only a graphical browser counts. A BROWSER list is split on colons and its first word is the
    // program. A desktop default counts only if its Exec program (here after "env A=1" and inside
    // quotes) is on PATH. A missing first entry such as gone.desktop is passed over.
    const Case cases[] = {
        {"nothing at all", [] {}, nullptr, false},
        {"a known browser on PATH", [&] { executable("firefox-esr"); }, nullptr, true},
        {"a text-mode browser does not count", [&] { executable("lynx"); executable("w3m"); }, nullptr, false},
        {"BROWSER naming a program there", [&] { executable("mybrowse"); }, "mybrowse --new-tab %s", true},
        {"BROWSER naming a missing program", [] {}, "nothere:alsonot", false},
        {"the desktop's default for text/html",
         [&] {
             executable("viewer");
             desktopEntry("viewer.desktop", "env A=1 \"viewer\" %u");
             std::ofstream(config + "/mimeapps.list") << "[Default Applications]\ntext/html=gone.desktop;viewer.desktop;\n";
         },
         nullptr, true},
        {"a default whose program is gone",
         [&] {
             desktopEntry("gone.desktop", "/nowhere/browser %u");
             std::ofstream(apps + "/mimeinfo.cache") << "[MIME Cache]\ntext/html=gone.desktop;\n";
         },
         nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folders are emptied before each case so files from an earlier case cannot make a
        // later one pass.
        std::filesystem::remove_all(bin);
        std::filesystem::remove_all(apps);
        std::filesystem::remove(config + "/mimeapps.list");
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(apps);
        test::ScopedEnv env;
        env.Set("PATH", bin);
        env.Set("HOME", root);
        env.Set("XDG_CONFIG_HOME", config);
        // Pointing the system XDG folders at a missing path keeps the machine's own desktop
        // entries out of the search.
        env.Set("XDG_CONFIG_DIRS", root + "/none");
        env.Set("XDG_DATA_HOME", root + "/data");
        env.Set("XDG_DATA_DIRS", root + "/none");
        if (c.browserVariable)
            env.Set("BROWSER", c.browserVariable);
        else
            env.Unset("BROWSER");
        c.arrange();
        EXPECT_EQ(HtmlViewerAvailable(), c.found);
    }
}
