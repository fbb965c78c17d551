/*
 * Exercises SettingsStore, which keeps keys of named dword and string values in a versioned text
 * file and reads and writes them by key and name. Most tests make a file inside a TestFolder,
 * write through one store, then read back through a fresh store on the same file, so each check
 * shows what reached the disk and not only a cache. Other tests cover damaged, unreadable, linked
 * and unwritable files and machine scope, as well as several threads or stores writing one file
 * under a lock on its folder. SetSettingsFiles and SetSettingsWriteFailureSink change process-wide
 * state, so the tests that call them put it back before they end.
 */
#include "platform/Settings.h"

#include "platform/Folders.h"
#include "platform/Text.h"

#include "LinkEnds.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include "platform/Thread.h"

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

using namespace platform;
using namespace platform::test;

namespace {

// Key paths shared by the tests. Names are separated by backslashes and compared without regard to
// case, as the reads below show.
const char16_t* kProgram = u"Software\\Velmora\\Zendra\\Program";
const char16_t* kEditor = u"Software\\Velmora\\Zendra\\Editor";

} // namespace

TEST(Settings, DwordAndStringRoundTrip)
{
    TestFolder dir;
    String16 file = dir.Path(u"config/zendra/settings.txt"); // folders made on the first write
    // Backslash, quote, newline, tab, a character outside the basic plane (a surrogate pair in
    // UTF-16) and a lone high surrogate: each must be escaped or encoded in the text and read back
    // unchanged.
    const String16 tricky = u"C:\\Fotos \"Urlaub\"\n\tline2 \U0001F4F7 " + String16(1, char16_t(0xD800)) + u" end";
    {
        // false opens a user store, which may write; true opens a machine store, which is
        // read-only.
        SettingsStore store(file, false);
        uint32_t d = 77;
        String16 s = u"unchanged";
        // A read that fails leaves its output untouched, so d stays 77 and s stays "unchanged".
        EXPECT_FALSE(store.ReadDword(kProgram, u"Animation", d)) << "nothing there yet";
        EXPECT_FALSE(store.ReadString(kProgram, u"Language", s));
        EXPECT_EQ(d, 77u);
        EXPECT_EQ(s, u"unchanged");

        ASSERT_TRUE(store.WriteDword(kProgram, u"Animation", 0));
        // 0xFFFFFFFF checks that the top of the 32-bit range survives the eight-hex-digit dword
        // form.
        ASSERT_TRUE(store.WriteDword(kProgram, u"LastCheckVersion", 0xFFFFFFFFu));
        ASSERT_TRUE(store.WriteString(kProgram, u"Path", tricky));
        // An empty string is still a stored value, so reading it later returns true with "".
        ASSERT_TRUE(store.WriteString(kEditor, u"Empty", u""));
        ASSERT_TRUE(store.WriteDword(kEditor, u"AutoWizard", 1));
        ASSERT_TRUE(store.WriteDword(kEditor, u"AutoWizard", 0)); // replaced
    }
    // The first store is gone, so this one sees only what was written to the file.
    SettingsStore again(file, false);
    uint32_t d = 5;
    String16 s;
    ASSERT_TRUE(again.ReadDword(kProgram, u"Animation", d));
    EXPECT_EQ(d, 0u);
    ASSERT_TRUE(again.ReadDword(kProgram, u"LastCheckVersion", d));
    EXPECT_EQ(d, 0xFFFFFFFFu);
    ASSERT_TRUE(again.ReadString(kProgram, u"Path", s));
    EXPECT_EQ(s, tricky);
    ASSERT_TRUE(again.ReadString(kEditor, u"Empty", s));
    EXPECT_EQ(s, u"");
    ASSERT_TRUE(again.ReadDword(kEditor, u"AutoWizard", d));
    EXPECT_EQ(d, 0u);

    // Names compare as the registry's do, without regard to case.
    ASSERT_TRUE(again.ReadDword(u"SOFTWARE\\velmora\\ZENDRA\\program", u"animation", d));
    // KeyExists compares without regard to case as well, and a key that was never written does not
    // exist.
    EXPECT_TRUE(again.KeyExists(u"software\\velmora\\zendra\\editor"));
    EXPECT_FALSE(again.KeyExists(u"Software\\Velmora\\Zendra\\Album"));

    // A value of the other type is not read.
    EXPECT_FALSE(again.ReadString(kProgram, u"Animation", s));
    EXPECT_FALSE(again.ReadDword(kProgram, u"Path", d));
    // DeleteValue returns true only while the value exists; a second delete returns false.
    ASSERT_TRUE(again.DeleteValue(kProgram, u"Path"));
    EXPECT_FALSE(again.ReadString(kProgram, u"Path", s));
    EXPECT_FALSE(again.DeleteValue(kProgram, u"Path"));
    // A file written by the store itself must load without any damage.
    EXPECT_FALSE(again.LastLoadWasDamaged());
}

TEST(Settings, DamagedFileReadsAsEmptyAndIsKeptAside)
{
    // Each content is broken in a different way. In every case the store reads as empty, flags the
    // load as damaged and copies the file aside to settings.txt.bad byte for byte.
    const std::string cases[] = {
        std::string("\x00\x01\x02garbage", 10),
        "; Zendra settings 1\n[\"Software\\\\Velmora\\\\Zendra\\\\Program\"]\n\"Animation\"=dword:0000",   // cut short
        "; Zendra settings 1\n[\"Software\\\\Velmora\"]\n\"Language\"=\"no closing quote\n",
        "; Zendra settings 1\n\"Animation\"=dword:00000001\n",                                         // value before a key
        "; Zendra settings 1\n[\"K\"]\n\"A\"=dword:0000000G\n",
        "; Zendra settings 1\n[\"K\"]\n\"A\"=\"bad \xC3\x28 utf-8\"\n",
        "; Zendra settings 1\n[\"K\"]\n\"A\"=\"bad escape \\q\"\n",
        "; Zendra settings 1\n[\"K\"]\n\"A\"=\"short escape \\u12\"\n",
        "; Zendra settings 1\n[\"\"]\n",                                                                // empty key name
        "; Zendra settings 2\n",
        "[\"K\"]\n\"A\"=dword:00000001\n",                                                             // no header
    };
    for (const std::string& content : cases) {
        TestFolder dir;
        String16 file = dir.Path(u"settings.txt");
        File f;
        // Written through File with an explicit size, so a zero byte in content goes to disk too.
        ASSERT_TRUE(f.Open(file, FileMode::CreateAlways));
        ASSERT_TRUE(f.Write(content.data(), content.size()));
        f.Close();

        SettingsStore store(file, false);
        uint32_t d = 9;
        EXPECT_FALSE(store.ReadDword(u"K", u"A", d));
        EXPECT_FALSE(store.ReadDword(kProgram, u"Animation", d));
        EXPECT_TRUE(store.LastLoadWasDamaged()) << content;
        EXPECT_EQ(ReadText(dir.Path(u"settings.txt.bad")), content) << "the damaged file is kept as it was";

        // The store works on: a write makes a fresh, sound file.
        ASSERT_TRUE(store.WriteDword(kProgram, u"Animation", 1));
        // The flag follows the latest load: after a successful write it reads false again.
        EXPECT_FALSE(store.LastLoadWasDamaged());
        SettingsStore reread(file, false);
        ASSERT_TRUE(reread.ReadDword(kProgram, u"Animation", d));
        EXPECT_EQ(d, 1u);
        // The write leaves the .bad copy as it was.
        EXPECT_EQ(ReadText(dir.Path(u"settings.txt.bad")), content);
    }
}

TEST(Settings, MachineScopeIsReadOnly)
{
    TestFolder dir;
    String16 file = dir.Path(u"settings.txt");
    {
        SettingsStore writer(file, false);
        ASSERT_TRUE(writer.WriteDword(u"Software\\Velmora\\Zendra\\Version", u"Kestrune", 1));
    }
    std::string before = ReadText(file);
    // true opens the same file in machine scope, which reads what the user store wrote but refuses
    // every change.
    SettingsStore machine(file, true);
    uint32_t d = 0;
    ASSERT_TRUE(machine.ReadDword(u"Software\\Velmora\\Zendra\\Version", u"Kestrune", d));
    EXPECT_EQ(d, 1u);
    EXPECT_FALSE(machine.WriteDword(u"Software\\Velmora\\Zendra\\Version", u"Kestrune", 0));
    EXPECT_FALSE(machine.WriteString(kProgram, u"Language", u"x"));
    EXPECT_FALSE(machine.DeleteValue(u"Software\\Velmora\\Zendra\\Version", u"Kestrune"));
    // The refused writes and the delete left the file's bytes unchanged.
    EXPECT_EQ(ReadText(file), before);

    // A damaged machine file is read as empty but left where it is.
    ASSERT_TRUE(WriteText(file, "nonsense"));
    SettingsStore damaged(file, true);
    EXPECT_FALSE(damaged.ReadDword(u"Software\\Velmora\\Zendra\\Version", u"Kestrune", d));
    EXPECT_TRUE(damaged.LastLoadWasDamaged());
    EXPECT_EQ(ReadText(file), "nonsense");
    // Unlike a user store, a machine store makes no .bad copy.
    EXPECT_FALSE(PathExists(dir.Path(u"settings.txt.bad")));

    // A missing machine file is simply empty.
    SettingsStore missing(dir.Path(u"none.txt"), true);
    EXPECT_FALSE(missing.ReadDword(kProgram, u"x", d));
    EXPECT_FALSE(missing.LastLoadWasDamaged());
}

TEST(Settings, ThroughALinkOnlyARegularFileIsWritten)
{
    // Settings kept in a repository of dotfiles stay a link to it; a link to anything but a file
    // is never replaced, and the write says it failed.
    for (const LinkEndCase& c : LinkEndsHere()) {
        SCOPED_TRACE(c.name);
        TestFolder dir;
        const std::string link = dir.Native() + "/settings.txt";
        // LinkTo makes the settings path a link toward the kind of end c.end names, giving an
        // empty settings text as file content. to.Check then judges what the end looks like after
        // the write against c.written.
        LinkTo to(link, c.end, FormatSettingsText({}));
        SettingsStore store(FromNativePath(link), false);
        EXPECT_EQ(store.WriteDword(kEditor, u"AutoWizard", 0), c.written);
        to.Check(c.written);
        if (c.written) {
            // Reading back through the same link shows that the write reached the file at its end.
            SettingsStore again(FromNativePath(link), false);
            uint32_t v = 1;
            EXPECT_TRUE(again.ReadDword(kEditor, u"AutoWizard", v));
            EXPECT_EQ(v, 0u);
        }
    }
}

TEST(Settings, FailedWriteKeepsThePreviousValues)
{
    TestFolder dir;
    // A regular file named blocker means the folder the store needs under it can never be made.
    ASSERT_TRUE(WriteText(dir.Path(u"blocker"), "a file where a folder should be"));
    SettingsStore store(dir.Path(u"blocker/settings.txt"), false);
    EXPECT_FALSE(store.WriteDword(kProgram, u"Animation", 1));
    uint32_t d = 0;
    // The failed write left nothing in the store's cache either.
    EXPECT_FALSE(store.ReadDword(kProgram, u"Animation", d)) << "a failed write must not show as stored";

    // The disk fills up during a write: the old file and the old values stay.
    String16 file = dir.Path(u"settings.txt");
    SettingsStore good(file, false);
    ASSERT_TRUE(good.WriteDword(kProgram, u"Animation", 1));
    std::string before = ReadText(file);
    // A write past RLIMIT_FSIZE raises SIGXFSZ, which would end the process; ignored, the write
    // fails with an error instead.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    // The 1024-byte limit lets the earlier small file exist, but the 4000-character value makes
    // the text over 4000 bytes, so this write fails partway.
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool wrote = good.WriteString(kProgram, u"Big", String16(4000, u'x'));
    // Restored right after the write, before any check that could end the test early.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(wrote);
    String16 s;
    EXPECT_FALSE(good.ReadString(kProgram, u"Big", s));
    ASSERT_TRUE(good.ReadDword(kProgram, u"Animation", d));
    EXPECT_EQ(d, 1u);
    // The old bytes stay in place, and the listing below checks that no partial file was left
    // beside them.
    EXPECT_EQ(ReadText(file), before);
    std::vector<FileInfo> left;
    ASSERT_TRUE(ListFolder(dir.Path(), u"*", left));
    EXPECT_EQ(left.size(), 2u) << "only the blocker and the settings file";
}

namespace {

// The checks of a settings file that exists but cannot be read, as an ordinary user meets it.
// Returns the first failure, empty when every check holds.
std::string CheckUnreadableFileIsLeftAlone(const String16& file)
{
    {
        // A successful write first, so a readable file with one value exists before its
        // permissions are taken away.
        SettingsStore writer(file, false);
        if (!writer.WriteDword(kProgram, u"Animation", 1))
            return "the first write failed";
    }
    // Mode 0 removes every permission, so an ordinary user can no longer open the file.
    if (chmod(ToNativePath(file).c_str(), 0) != 0)
        return "chmod 0 failed";
    SettingsStore store(file, false);
    uint32_t d = 7;
    if (store.ReadDword(kProgram, u"Animation", d))
        return "a file without read permission was read";
    // A file that cannot be opened is not damage: no flag and no .bad copy.
    if (store.LastLoadWasDamaged())
        return "an unreadable file was taken as damaged";
    // The write must fail, since a new file made from an empty cache would drop the values the
    // store could not read.
    if (store.WriteDword(kProgram, u"Other", 2))
        return "an unreadable file was written over";
    if (chmod(ToNativePath(file).c_str(), 0600) != 0)
        return "chmod 0600 failed";
    // Once read permission is back, the same store finds the old value, so the failed load was not
    // kept as an empty store.
    if (!store.ReadDword(kProgram, u"Animation", d) || d != 1)
        return "the values are gone";
    if (PathExists(file + u".bad"))
        return "the file was set aside";
    return "";
}

} // namespace

TEST(Settings, UnreadableFileIsNeverWrittenOver)
{
    TestFolder dir;
    const String16 file = dir.Path(u"settings.txt");
    // Root is not bound by permission bits, so only an ordinary user runs the checks directly.
    if (getuid() != 0) {
        EXPECT_EQ(CheckUnreadableFileIsLeftAlone(file), "");
        return;
    }
    // Permissions do not bind the administrator: the checks run in a child turned ordinary user.
    constexpr uid_t kNobody = 65534;
    // The folder is given to the ordinary user so the child can create and replace settings.txt
    // there.
    ASSERT_EQ(chown(dir.Native().c_str(), kNobody, kNobody), 0);
    int fds[2];
    // The child reports through a pipe, because gtest failures recorded in a forked child never
    // reach the parent's results.
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        // Into the folder first: the folders above it may be the administrator's alone (a clone
        // made by mktemp -d), and the ordinary user need not pass them.
        const bool dropped = chdir(dir.Native().c_str()) == 0 && setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 &&
                             setuid(kNobody) == 0;
        // A relative name, because the working folder is already the test folder.
        const std::string failure = dropped ? CheckUnreadableFileIsLeftAlone(u"settings.txt") : "cannot become an ordinary user";
        const std::string report = failure.empty() ? "ok" : failure;
        if (write(fds[1], report.data(), report.size()) < 0) {
        }
        // _exit skips the exit handlers and gtest teardown the child inherited from the parent.
        _exit(0);
    }
    // The parent closes its write end so that read reports end of file once the child has exited.
    close(fds[1]);
    std::string report;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        report.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(report, "ok");
}

TEST(Settings, SeesChangesFromAnotherWriter)
{
    TestFolder dir;
    String16 file = dir.Path(u"settings.txt");
    SettingsStore a(file, false), b(file, false);
    ASSERT_TRUE(a.WriteDword(kProgram, u"One", 1));
    uint32_t d = 0;
    ASSERT_TRUE(b.ReadDword(kProgram, u"One", d));
    // b loaded a's value before writing its own.
    ASSERT_TRUE(b.WriteDword(kProgram, u"Two", 2));
    ASSERT_TRUE(a.WriteDword(kProgram, u"Three", 3)); // must not drop b's value
    // a's last write must merge into the file as it is now, not into a's copy from before b wrote,
    // or Two would be lost.
    SettingsStore c(file, false);
    for (auto [name, value] : {std::pair{u"One", 1u}, {u"Two", 2u}, {u"Three", 3u}}) {
        ASSERT_TRUE(c.ReadDword(kProgram, name, d)) << Utf16ToUtf8(name);
        EXPECT_EQ(d, value);
    }
}

// One store is shared by four threads writing ten values each. Thread 2's item 3, for example, is
// named t2_3 and holds 203.
TEST(Settings, ConcurrentWritersAndReaders)
{
    TestFolder dir;
    SettingsStore store(dir.Path(u"settings.txt"), false);
    constexpr int kThreads = 4;
    constexpr int kEach = 10;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                String16 name = u"t" + IntToText(t) + u"_" + IntToText(i);
                if (!store.WriteDword(kEditor, name, static_cast<uint32_t>(t * 100 + i)))
                    ++failures;
                String16 s;
                // The value is a dword, so ReadString returns false. The result is ignored; the
                // call only puts reads between the writes.
                store.ReadString(kEditor, name, s); // readers run between the writes
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // A fresh store checks that all 40 values reached the file.
    SettingsStore reread(dir.Path(u"settings.txt"), false);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i) {
            uint32_t d = 0;
            ASSERT_TRUE(reread.ReadDword(kEditor, u"t" + IntToText(t) + u"_" + IntToText(i), d));
            EXPECT_EQ(d, static_cast<uint32_t>(t * 100 + i));
        }
}

TEST(Settings, TextFormat)
{
    // The header ends in CRLF, and the comment and blank lines are skipped. The literal is split
    // after the escaped bytes because a hex escape would otherwise swallow the following letter a,
    // which is a hex digit.
    const std::string text =
        "; Zendra settings 1\r\n"
        "; a comment\n"
        "\n"
        "[\"Software\\\\Velmora\\\\Zendra\\\\Program\"]\n"
        "\"Animation\"=dword:0000000a\n"
        "\"Language\"=\"Fran\xC3\xA7" "ais.txt\"\n"
        "\"Lone\"=\"\\uD800\\u0001\"\n";
    SettingsData data;
    ASSERT_TRUE(ParseSettingsText(text, data));
    const SettingsValues& program = data.at(kProgram);
    // dword:0000000a is hex, so it reads as 10.
    EXPECT_EQ(program.at(u"Animation").dword, 10u);
    EXPECT_EQ(program.at(u"Language").text, u"Français.txt");
    // Escaped code units are kept as written, even a lone surrogate followed by a control
    // character.
    EXPECT_EQ(program.at(u"Lone").text, String16(u"\xD800\x0001", 2));

    // What is written reads back the same.
    SettingsData again;
    ASSERT_TRUE(ParseSettingsText(FormatSettingsText(data), again));
    EXPECT_EQ(again, data);
    // Formatting writes uppercase hex (0000000A where the input had 0000000a) and puts the first
    // value right after its key line.
    EXPECT_NE(FormatSettingsText(data).find("[\"Software\\\\Velmora\\\\Zendra\\\\Program\"]\n\"Animation\"=dword:0000000A\n"),
              std::string::npos);

    SettingsData empty;
    EXPECT_TRUE(ParseSettingsText("", empty)) << "an empty file is an empty store";
    EXPECT_TRUE(empty.empty());
}

TEST(Settings, ProgramStoresCanBePointedAtAFolder)
{
    TestFolder dir;
    // SetSettingsFiles redirects the process-wide Settings stores, so it must be reset before the
    // test ends.
    SetSettingsFiles(dir.Path(u"user.txt"), dir.Path(u"machine.txt"));
    ASSERT_TRUE(Settings(SettingsScope::User).WriteString(kProgram, u"Language", u"Deutsch.txt"));
    EXPECT_FALSE(Settings(SettingsScope::Machine).WriteString(kProgram, u"Language", u"x"));
    EXPECT_TRUE(IsRegularFile(dir.Path(u"user.txt")));
    // The refused machine write created no file.
    EXPECT_FALSE(PathExists(dir.Path(u"machine.txt")));
    // Puts back the default files so later tests and callers get the usual stores.
    SetSettingsFiles(DefaultUserSettingsFile(), DefaultMachineSettingsFile());
    EXPECT_TRUE(Settings(SettingsScope::User).File().ends_with(u"/zendra/settings.txt"));
    EXPECT_EQ(Settings(SettingsScope::Machine).File(), JoinPath(ProgramFolder(), u"settings.txt"));
}

TEST(Settings, StoresOfSeveralProgramsOnOneFileLoseNoWrite)
{
    // Each store stands for another running instance: its own cache and its own lock, one file.
    TestFolder dir;
    const String16 file = dir.Path(u"settings.txt");
    constexpr int kStores = 4;
    constexpr int kEach = 12;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kStores; ++t) {
        threads.emplace_back([&, t] {
            // Each thread owns its own store, so caches are not shared; only the file and its lock
            // are. In all, 48 values.
            SettingsStore store(file, false);
            for (int i = 0; i < kEach; ++i)
                if (!store.WriteDword(kEditor, u"s" + IntToText(t) + u"_" + IntToText(i), static_cast<uint32_t>(t * 100 + i)))
                    ++failures;
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    SettingsStore reread(file, false);
    int missing = 0;
    for (int t = 0; t < kStores; ++t)
        for (int i = 0; i < kEach; ++i) {
            uint32_t d = 0;
            if (!reread.ReadDword(kEditor, u"s" + IntToText(t) + u"_" + IntToText(i), d) || d != static_cast<uint32_t>(t * 100 + i))
                ++missing;
        }
    EXPECT_EQ(missing, 0) << "values written by one instance were dropped by another's write";
    // No load ever saw a half-written file, or it would have been set aside as damaged.
    EXPECT_FALSE(PathExists(dir.Path(u"settings.txt.bad")));
}

TEST(Settings, WriteWaitsWhileAnotherInstanceHoldsTheLock)
{
    TestFolder dir;
    const String16 file = dir.Path(u"settings.txt");
    // Another instance in the middle of its write holds the lock on the folder.
    const int held = open(dir.Native().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        SettingsStore store(file, false);
        EXPECT_TRUE(store.WriteDword(kProgram, u"Animation", 1));
        done = true;
    });
    // 200 ms is far more than one small write takes, so a write that did not wait would be done by
    // now.
    SleepMs(200);
    EXPECT_FALSE(done.load()) << "the write did not wait for the other instance";
    // The file does not exist yet, so nothing was written before the lock was freed.
    EXPECT_FALSE(PathExists(file));
    // Closing the descriptor releases the flock.
    close(held); // the other instance is done
    writer.join();
    EXPECT_TRUE(done.load());
    uint32_t d = 0;
    SettingsStore reread(file, false);
    ASSERT_TRUE(reread.ReadDword(kProgram, u"Animation", d));
    EXPECT_EQ(d, 1u);
}

TEST(Settings, OneBadLineCostsOnlyItself)
{
    // Two lines are bad values (a non-hex digit and stray text), and one section line has no
    // closing bracket. A bad value costs only itself, but a bad section line leaves the values
    // after it without a key until the next good section.
    const std::string content =
        "; Zendra settings 1\n"
        "[\"K\"]\n"
        "\"A\"=dword:00000001\n"
        "\"Broken\"=dword:0000000G\n"
        "\"B\"=\"two\"\n"
        "stray text\n"
        "[\"unclosed\"\n"
        "\"Lost\"=dword:00000005\n"
        "[\"L\"]\n"
        "\"C\"=dword:00000003\n";
    TestFolder dir;
    String16 file = dir.Path(u"settings.txt");
    ASSERT_TRUE(WriteText(file, content));

    SettingsStore store(file, false);
    uint32_t d = 0;
    String16 text;
    ASSERT_TRUE(store.ReadDword(u"K", u"A", d));
    EXPECT_EQ(d, 1u);
    ASSERT_TRUE(store.ReadString(u"K", u"B", text));
    EXPECT_EQ(text, u"two");
    ASSERT_TRUE(store.ReadDword(u"L", u"C", d));
    EXPECT_EQ(d, 3u);
    EXPECT_FALSE(store.ReadDword(u"K", u"Broken", d));
    EXPECT_FALSE(store.ReadDword(u"K", u"Lost", d)) << "a value under a bad section line has no key";
    EXPECT_TRUE(store.LastLoadWasDamaged());
    // Even a partly good file counts as damaged and is copied aside as it was.
    EXPECT_EQ(ReadText(dir.Path(u"settings.txt.bad")), content);

    // The next write keeps the good lines.
    ASSERT_TRUE(store.WriteDword(u"K", u"New", 7));
    SettingsStore reread(file, false);
    for (auto [key, name, want] : {std::tuple{u"K", u"A", 1u}, {u"L", u"C", 3u}, {u"K", u"New", 7u}}) {
        ASSERT_TRUE(reread.ReadDword(key, name, d)) << platform::Utf16ToUtf8(name);
        EXPECT_EQ(d, want);
    }
    ASSERT_TRUE(reread.ReadString(u"K", u"B", text));
    EXPECT_FALSE(reread.LastLoadWasDamaged());
}

// A settings file that cannot be written (a pipe, a folder, a link to either, a circle of links)
// loses every change of the run: the failure is told once per file, with the file and the error,
// outside the store's lock (the sink may read settings itself), and again once the store is
// pointed at a file anew.
TEST(Settings, AFileThatCannotBeWrittenIsToldOnce)
{
    TestFolder dir;
    const std::string d = dir.Native();
    // A pipe and a folder stand where the file should be, links point to each, and two links point
    // to each other.
    ASSERT_EQ(mkfifo((d + "/pipe").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((d + "/folder").c_str(), 0700), 0);
    ASSERT_EQ(symlink((d + "/pipe").c_str(), (d + "/to-pipe").c_str()), 0);
    ASSERT_EQ(symlink((d + "/folder").c_str(), (d + "/to-folder").c_str()), 0);
    ASSERT_EQ(symlink("loop-b", (d + "/loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", (d + "/loop-b").c_str()), 0);
    struct Case {
        const char* name;
        int error;
    };
    // A link reports the error of what it points to, and the circle of links reports ELOOP.
    const Case cases[] = {{"pipe", EINVAL}, {"folder", EISDIR}, {"to-pipe", EINVAL}, {"to-folder", EISDIR}, {"loop-a", ELOOP}};
    struct Told {
        String16 path;
        int error;
    };
    std::vector<Told> told;
    SettingsStore* reading = nullptr;
    // The sink records every report. When a store is set, it also reads from that store, which
    // must return because the report comes outside the store's lock.
    SetSettingsWriteFailureSink([&](const String16& path, int error) {
        told.push_back({path, error});
        uint32_t v = 0;
        if (reading)
            reading->ReadDword(kProgram, u"Animation", v); // no lock of the store is held
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        told.clear();
        const String16 file = FromNativePath(d + "/" + c.name);
        SettingsStore store(file, false);
        reading = &store;
        EXPECT_FALSE(store.WriteDword(kProgram, u"Animation", 1));
        EXPECT_FALSE(store.WriteString(kProgram, u"Language", u"Deutsch.txt"));
        EXPECT_FALSE(store.WriteDword(kEditor, u"AutoWizard", 0));
        ASSERT_EQ(told.size(), 1u) << "once for the whole run";
        EXPECT_EQ(told[0].path, file);
        EXPECT_EQ(told[0].error, c.error);
        // SetFile starts the store over, so the next failure is told again.
        store.SetFile(file);
        EXPECT_FALSE(store.WriteDword(kProgram, u"Animation", 1));
        EXPECT_EQ(told.size(), 2u) << "a store pointed at its file again tells again";
    }
    // Cleared so the sink never reads through a store that has been destroyed.
    reading = nullptr;
    // A file that is written says nothing.
    told.clear();
    SettingsStore good(dir.Path(u"settings.txt"), false);
    EXPECT_TRUE(good.WriteDword(kProgram, u"Animation", 1));
    EXPECT_TRUE(told.empty());
    // The sink captures told by reference; it is removed before told goes out of scope.
    SetSettingsWriteFailureSink(nullptr);
}
