/*
 * Checks the copy helper at each level: the quoted-argument parser against a table of texts, and
 * the copy and its refusals both through copy_file_blocks and through HelperMain. It also runs the
 * built program through the shell for its exit status and message, lists the libraries it links,
 * and shows its message box on a virtual X server. Last come the folder probe and the argument
 * lists for pkexec.
 */
#include "copyhelper/CopyHelper.h"

#include "platform/tests/ImageFileTestUtil.h"
#include "platform/tests/TestXServer.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

using testutil::TempFolder;
namespace fs = std::filesystem;

TEST(CopyHelper, ParseQuotedArgument)
{
    struct Case { std::string text; const char* arg; bool found; size_t restAt; bool tooLong; };
    const std::string big(2000, 'p');
    // The last case's argument is too long to write out. A null there stands for 1023 q's, and its
    // rest starts at 1025, past both quotes.
    const Case cases[] = {
        { "\"a b\" \"c\"", "a b", true, 5, false },         // blanks inside quotes stay
        { "  \"\"\"x\" rest", "x", true, 7, false },        // blanks and a run of quotes skipped
        { "\"unclosed", "unclosed", false, 0, false },      // copied, but no argument
        { "", "", false, 0, false },
        { "   ", "", false, 0, false },
        { "\"" + big + "\"", "", false, 0, true },          // never written past the buffer
        { "\"" + std::string(1023, 'q') + "\"", nullptr, true, 1025, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        char buffer[kHelperPathBytes];
        // The buffer is zeroed and tooLong starts true, so each case proves what the parser writes
        // and that it clears the flag. The 2000-byte case must leave the buffer empty.
        std::memset(buffer, 0, sizeof(buffer));
        bool tooLong = true;
        const char* rest = parse_quoted_arg(c.text.c_str(), buffer, tooLong);
        EXPECT_EQ(rest != nullptr, c.found);
        EXPECT_EQ(tooLong, c.tooLong);
        if (c.arg) {
            EXPECT_STREQ(buffer, c.arg);
        } else {
            EXPECT_EQ(std::string(buffer), std::string(1023, 'q'));
        }
        if (rest) {
            EXPECT_EQ(size_t(rest - c.text.c_str()), c.restAt);
        }
    }
}

TEST(CopyHelper, CopiesAndRefusals)
{
    TempFolder dir;
    struct Case { const char* why; size_t bytes; };
    // The sizes sit around the 4096-byte block: none, exactly one block, exactly three blocks, and
    // 5000, which is one block and then 904 bytes.
    const Case sizes[] = { { "empty", 0 }, { "one block", 4096 }, { "three blocks", 3 * 4096 }, { "odd", 5000 } };
    for (const Case& c : sizes) {
        SCOPED_TRACE(c.why);
        std::vector<uint8_t> data(c.bytes);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 7 + 3);
        testutil::WriteAll(dir / "src file", data);
        // The destination starts with 18 bytes, more than the empty source has, so the empty case
        // shows the file is replaced rather than overwritten in place.
        testutil::WriteAll(dir / "dst file", { 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9 });
        const std::string line = "\"" + dir / "src file" + "\" \"" + dir / "dst file" + "\"";
        EXPECT_EQ(HelperMain(line.c_str(), false), 0);
        EXPECT_EQ(testutil::ReadAll(dir / "dst file"), data);
    }

    testutil::WriteAll(dir / "keep", { 1, 2, 3 });
    struct Refusal { const char* why; std::string line; HelperResult result; };
    const std::string src = dir / "keep";
    // Each line goes through the parser and copy_file_blocks, then again through HelperMain, which
    // must agree by returning 0 or 1.
    const Refusal refusals[] = {
        { "no argument", "", HelperResult::Failed },
        { "source unclosed", "\"" + src, HelperResult::Failed },
        { "only one path", "\"" + src + "\"", HelperResult::Failed },
        { "destination unclosed", "\"" + src + "\" \"" + dir / "new", HelperResult::Failed },
        { "missing source", "\"" + dir / "none" + "\" \"" + dir / "new" + "\"", HelperResult::Failed },
        { "a folder that cannot be made (under a file)", "\"" + src + "\" \"" + src + "/new" + "\"", HelperResult::Failed },
        { "a missing folder is made", "\"" + src + "\" \"" + dir / "no/such/new" + "\"", HelperResult::Copied },
        { "destination too long", "\"" + src + "\" \"" + dir.path() + "/" + std::string(1100, 'l') + "\"", HelperResult::Failed },
        { "the same file", "\"" + src + "\" \"" + src + "\"", HelperResult::Copied },
        { "the same file by another name", "\"" + src + "\" \"" + dir.path() + "/./keep\"", HelperResult::Copied },
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.why);
        char source[kHelperPathBytes];
        bool tooLong;
        const char* rest = parse_quoted_arg(r.line.c_str(), source, tooLong);
        const HelperResult got = rest ? copy_file_blocks(rest, source) : HelperResult::Failed;
        EXPECT_EQ(got, r.result);
        // The folder made by the missing-folder case is removed between the two calls, so
        // HelperMain must make it again, and the next case starts without it.
        fs::remove_all(dir / "no");
        EXPECT_EQ(HelperMain(r.line.c_str(), false), r.result == HelperResult::Copied ? 0 : 1);
        // No case writes a plain file named new in the folder: refusals stop before writing, and
        // the copies go to other names.
        EXPECT_FALSE(fs::exists(dir / "new"));
        EXPECT_EQ(testutil::ReadAll(src), (std::vector<uint8_t>{ 1, 2, 3 })); // never emptied
    }
    // A hard link is the same file too.
    fs::create_hard_link(src, dir / "link");
    // A hard link is another name for the same file, so the copy is skipped and the three bytes
    // stay.
    EXPECT_EQ(CopyOneFile(src, dir / "link"), HelperResult::Copied);
    EXPECT_EQ(testutil::ReadAll(src), (std::vector<uint8_t>{ 1, 2, 3 }));
}

// The program: 0 when copied; 1 with the message, which names the file and the reason, when not;
// --help prints the usage and copies nothing.
TEST(CopyHelper, ProgramExitsWithZeroWhenCopiedAndOneWithTheMessageWhenNot)
{
    TempFolder dir;
    testutil::WriteAll(dir / "s.zdscm", { 5, 6, 7 });
    const std::string helper = MARROWBY_PATH;
    struct Case { const char* why; std::string args; std::string dest; bool copied; std::string said; };
    // In the one-command-line case both paths are quoted into a single argument, which main joins
    // and HelperMain parses. The unwritable case puts the destination under the source file, and
    // its message's reason varies, so only its fixed part is checked.
    const Case cases[] = {
        { "two arguments", testutil::Quote(dir / "s.zdscm") + " " + testutil::Quote(dir / "d.zdscm"), dir / "d.zdscm", true, "" },
        { "one quoted command line", testutil::Quote("\"" + dir / "s.zdscm" + "\" \"" + dir / "d.zdscm" + "\""), dir / "d.zdscm", true, "" },
        { "the switch in front", "--backend=headless " + testutil::Quote(dir / "s.zdscm") + " " + testutil::Quote(dir / "d.zdscm"), dir / "d.zdscm", true, "" },
        { "one path", testutil::Quote(dir / "s.zdscm"), dir / "d.zdscm", false, "Two paths are needed: marrowby SOURCE DESTINATION" },
        { "no path", "", dir / "d.zdscm", false, "Two paths are needed" },
        { "a missing source", testutil::Quote(dir / "none.zdscm") + " " + testutil::Quote(dir / "d.zdscm"), dir / "d.zdscm", false,
          dir / "none.zdscm" + " cannot be read: No such file or directory" },
        { "a missing folder is made", testutil::Quote(dir / "s.zdscm") + " " + testutil::Quote(dir / "new/Schemes/d.zdscm"), dir / "new/Schemes/d.zdscm", true, "" },
        { "unwritable place", testutil::Quote(dir / "s.zdscm") + " " + testutil::Quote(dir / "s.zdscm/d.zdscm"), dir / "s.zdscm/d.zdscm", false,
          "The folder " + dir / "s.zdscm" + " cannot be made: " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove(dir / "d.zdscm");
        // ZENDRA_BACKEND=headless sends a failure to standard error, which is merged into the
        // output, and the exit status is echoed after it.
        const std::string out = testutil::Output("ZENDRA_BACKEND=headless " + testutil::Quote(helper) + " " + c.args + " 2>&1; echo \"exit=$?\"");
        EXPECT_NE(out.find(c.copied ? "exit=0" : "exit=1"), std::string::npos) << out;
        EXPECT_EQ(fs::exists(c.dest), c.copied);
        if (c.copied) {
            EXPECT_EQ(testutil::ReadAll(c.dest), (std::vector<uint8_t>{ 5, 6, 7 }));
        }
        EXPECT_EQ(out.find("marrowby: Failed to write files\n") != std::string::npos, !c.copied) << out;
        if (!c.said.empty()) {
            EXPECT_NE(out.find(c.said), std::string::npos) << out;
        }
    }
    // --help: the usage on standard output, nothing copied, and no failure said (with or without
    // a display).
    for (const char* display : {"", "DISPLAY=:99 "}) {
        SCOPED_TRACE(display);
        // --help is looked for before the display is, so no box opens even with a display set that
        // need not exist.
        const std::string out = testutil::Output(std::string(display) + testutil::Quote(helper) + " --help 2>&1; echo \"exit=$?\"");
        EXPECT_EQ(out.rfind("Usage: marrowby SOURCE DESTINATION\n", 0), 0u) << out;
        EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
        EXPECT_EQ(out.find("Failed"), std::string::npos) << out;
    }
}

// The helper runs as root: it loads the C and C++ runtimes (and the sanitizers' in a test
// build), nothing of the window system, images or network.
TEST(CopyHelper, ProgramLinksOnlyTheRuntimes)
{
    // readelf's dynamic section lists the NEEDED libraries, and sed keeps the bracketed names, one
    // per line.
    const std::string needed = testutil::Output("readelf -d " + testutil::Quote(MARROWBY_PATH) + " | sed -n 's/.*(NEEDED).*\\[\\(.*\\)\\]/\\1/p'");
    // libc must be listed, so a readelf that printed nothing cannot pass the loop below.
    ASSERT_NE(needed.find("libc.so.6"), std::string::npos) << needed;
    std::istringstream lines(needed);
    for (std::string library; std::getline(lines, library);) {
        const bool runtime = library.starts_with("libc.so") || library.starts_with("libstdc++.so") ||
                             library.starts_with("libm.so") || library.starts_with("libgcc_s.so") ||
                             library.starts_with("libasan.so") || library.starts_with("libubsan.so") ||
                             library.starts_with("libtsan.so");
        EXPECT_TRUE(runtime) << library;
    }
}

// A failure on a screen: the system message box, shown as the user who asked for the raised
// rights (pkexec's PKEXEC_UID) when the helper runs as root; confirming it ends the helper with 1.
TEST(CopyHelper, AFailureOnAScreenShowsTheMessageBoxAsTheInvokingUser)
{
    if (testutil::Shell("{ command -v Xvfb && command -v xdotool && command -v xwininfo; }") != 0)
        GTEST_SKIP() << "Xvfb or xdotool is missing (scripts/setup.sh test installs them)";
    TempFolder dir;
    testutil::WriteAll(dir / "s.zdscm", { 5, 6, 7 });
    testx::XServer x;
    ASSERT_TRUE(x.Start("640x480x24"));
    const bool root = geteuid() == 0;
    // Any backend but headless, together with DISPLAY set, lets main choose the screen.
    std::vector<std::pair<std::string, std::string>> env = { { "DISPLAY", x.Name() }, { "ZENDRA_BACKEND", "sdl" } };
    // Run as root, the helper needs a user to give its rights back to; 65534 is checked below as
    // that user.
    if (root)
        env.push_back({ "PKEXEC_UID", "65534" });
    // The leak check cannot stop the threads of a process that gave its rights back (and the
    // system libraries the box loads keep what they allocated).
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back({ "ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0" });
    // The destination lies under the source file, so its folder cannot be made and the copy fails,
    // which raises the box. The source must still be a file at the end.
    std::vector<std::string> args = { MARROWBY_PATH, dir / "s.zdscm", dir / "s.zdscm/d.zdscm" };
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> vars = testx::Environment(env);
    std::vector<char*> envp;
    for (std::string& v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t helper = -1;
    // The helper is spawned directly with its own environment, not through a shell, so the pid is
    // the helper's own and can be checked and reaped.
    ASSERT_EQ(posix_spawn(&helper, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    // If an assertion ends the test early, the helper is killed and reaped. Once the helper has
    // ended it is set to -1, so this guard then does nothing.
    struct Reap {
        pid_t& pid;
        ~Reap()
        {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reap { helper };
    // The box's title is a UTF-8 name, which xdotool's search does not read; xwininfo does.
    std::string window;
    // Polls up to 300 times at 100 ms, about 30 seconds, for a window named "Copy", the helper's
    // caption.
    for (int i = 0; i < 300 && window.empty(); ++i) {
        window = testutil::Output("xwininfo -display " + x.Name() + " -root -tree | awk '$2 == \"\\\"Copy\\\":\" { print $1 }'");
        if (window.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(window.empty()) << "no message box";
    // Whose process draws it: the helper's, no longer root's.
    if (root) {
        const std::string status = testutil::Output("grep '^Uid:' /proc/" + std::to_string(helper) + "/status");
        // The four fields are the real, effective, saved and file-system ids, and all must be
        // 65534.
        EXPECT_NE(status.find("65534\t65534\t65534\t65534"), std::string::npos) << status;
    }
    // No window manager: the keys go where the pointer is.
    testutil::Shell("DISPLAY=" + x.Name() + " xdotool mousemove --window " + window.substr(0, window.find('\n')) +
                    " 10 10 sleep 0.2 key Return");
    int status = -1;
    // Waits up to 1000 times at 20 ms, about 20 seconds, for the helper to end after Return.
    for (int i = 0; i < 1000 && waitpid(helper, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(WIFEXITED(status)) << "the helper did not end when the box was confirmed";
    helper = -1;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(fs::is_regular_file(dir / "s.zdscm"));
}

TEST(CopyHelper, RaisedRightsOnlyWhenNeeded)
{
    TempFolder dir;
    // A missing folder fails with an error other than EEXIST, so false comes at the first try.
    EXPECT_TRUE(FolderIsWritable(dir.path()));
    EXPECT_FALSE(FolderIsWritable(dir / "missing"));
    EXPECT_EQ(dir.CountEntries(), 0u); // the probe leaves nothing behind
    EXPECT_EQ(CopyHelperArguments("/opt/z/marrowby", "/tmp/a b", "/opt/z/Schemes/a b", true),
              (std::vector<std::string>{ "/opt/z/marrowby", "/tmp/a b", "/opt/z/Schemes/a b" }));
    EXPECT_EQ(CopyHelperArguments("/opt/z/marrowby", "/tmp/a", "/opt/z/Schemes/a", false),
              (std::vector<std::string>{ "pkexec", "/opt/z/marrowby", "/tmp/a", "/opt/z/Schemes/a" }));
    EXPECT_EQ(HelperCommandLine("/a b", "/c"), "\"/a b\" \"/c\"");
    EXPECT_EQ(HelperCommandLine("/a\"b", "/c"), "");
}
