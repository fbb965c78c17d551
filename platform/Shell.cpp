// Opening files and web addresses with the desktop's program, and the file choosers.
#include "platform/Shell.h"
#include "platform/Launch.h"

#include "platform/FileSystem.h"
#include "platform/Path.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// Declared for posix_spawnp in RunZenity, so that zenity starts with the program's own
// environment.
extern char** environ;

namespace platform {
namespace {

// Guards g_opener, because SetShellOpener may run on one thread while an open runs on another.
std::mutex g_openerMutex;
std::string g_opener = "xdg-open";

// Returns a copy taken under the lock, so the caller can keep using it after another thread
// changes the opener.
std::string Opener()
{
    std::lock_guard<std::mutex> lock(g_openerMutex);
    return g_opener;
}

// Turns a waitpid status into a shell-style code: a normal exit gives its own code, a signal gives
// 128 plus its number (SIGKILL, 9, gives 137), and anything else gives 1.
int StatusCode(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

} // namespace

// Success gives 42 and every failure gives a code from 1 to 31, so a caller that tests for more
// than 32 can tell them apart. A Failed exit of 4 stays 4, while 137 or 0 becomes 31.
int ShellOpenResult::LegacyCode() const
{
    switch (status) {
    case ShellOpenStatus::Opened:
    case ShellOpenStatus::StillRunning:
        return 42;
    case ShellOpenStatus::NotStarted:
        return 2; // "file not found", as when the program is missing
    case ShellOpenStatus::Failed:
        return exitCode > 0 && exitCode < 32 ? exitCode : 31;
    case ShellOpenStatus::BadTarget:
        return 2;
    }
    // Reached only for a status outside the listed values, which is treated like a missing
    // program.
    return 2;
}

void SetShellOpener(const std::string& program)
{
    std::lock_guard<std::mutex> lock(g_openerMutex);
    // An empty name restores the default opener.
    g_opener = program.empty() ? "xdg-open" : program;
}

namespace {
// The opener and its one argument; false for a target no opener can take.
bool OpenerCommand(const std::string& target, std::string& program, std::string& argument)
{
    // A NUL byte would end the argument early when it is handed to the new process, so such a
    // target counts as BadTarget.
    if (target.empty() || target.find('\0') != std::string::npos)
        return false;
    // xdg-open reads a leading '-' as an option; a relative name like that becomes "./-name".
    argument = target[0] == '-' ? "./" + target : target;
    // The opener is read on each call, so a later SetShellOpener takes effect at the next open.
    program = Opener();
    return true;
}
} // namespace

ShellOpenResult ShellOpenUtf8(const std::string& target, int waitMs)
{
    ShellOpenResult result;
    std::string program, argument;
    if (!OpenerCommand(target, program, argument)) {
        result.status = ShellOpenStatus::BadTarget;
        return result;
    }
    // argv points into program and argument, which must live until the spawn returns. The
    // exec-style array takes char*, but the texts are not changed.
    std::vector<char*> argv { const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr };
    int rc = 0;
    // rc is set when the opener could not be started. The caller then gets NotStarted and that
    // error.
    const pid_t pid = SpawnInOwnGroup(argv.data(), true, &rc);
    if (rc != 0) {
        result.status = ShellOpenStatus::NotStarted;
        result.error = rc;
        return result;
    }

    // A negative wait counts as zero: the loop then polls once and returns StillRunning if the
    // opener has not finished.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
    // The pause doubles up to a cap: 1, 2, 4, 8, 16, 20, 20 ms, so short openers are noticed
    // quickly without a busy loop.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        // WNOHANG makes waitpid return 0 while the child still runs, so the loop can keep to its
        // deadline.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            result.exitCode = StatusCode(status);
            if (result.exitCode == 0)
                result.status = ShellOpenStatus::Opened;
            else
                result.status = ShellOpenStatus::Failed;
            return result;
        }
        // An interrupted wait is tried again; any other waitpid error ends the call as Failed with
        // exit code 1.
        if (r < 0 && errno != EINTR) {
            result.status = ShellOpenStatus::Failed;
            result.exitCode = 1;
            return result;
        }
        if (std::chrono::steady_clock::now() >= end)
            break;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    // Still busy (some openers wait for the program they start): let it run and reap it later
    // so it does not stay behind as a zombie.
    ReapInBackground(pid);
    // LegacyCode counts this as success, the same as Opened.
    result.status = ShellOpenStatus::StillRunning;
    return result;
}

namespace {
// The opener's argument for a target: a web address as UTF-8 text, a path as its file name's own
// bytes. Empty for an empty target.
std::string OpenerTarget(StringView16 target)
{
    size_t colon = 0;
    while (colon < target.size() && ((target[colon] >= u'a' && target[colon] <= u'z')
                                        || (target[colon] >= u'A' && target[colon] <= u'Z')
                                        || target[colon] == u'+' || target[colon] == u'-' || target[colon] == u'.'))
        ++colon;
    const bool isUrl = colon > 1 && colon < target.size() && target[colon] == u':';
    // A path goes through ToNativePath, so the opener gets the file name's bytes rather than
    // re-encoded text.
    return target.empty() ? std::string() : isUrl ? Utf16ToUtf8(target) : ToNativePath(target);
}
} // namespace

ShellOpenResult ShellOpen(StringView16 target, int waitMs)
{
    // An empty target would also be refused by OpenerCommand; here it is answered before any
    // conversion.
    if (target.empty()) {
        ShellOpenResult result;
        result.status = ShellOpenStatus::BadTarget;
        return result;
    }
    return ShellOpenUtf8(OpenerTarget(target), waitMs);
}

namespace {

// An unset variable and an empty one read the same.
std::string Variable(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Empty parts are dropped: "a::b:" gives {"a", "b"}, so an empty PATH entry is never taken as the
// current folder.
std::vector<std::string> SplitList(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// Needs a regular file that this process may execute; a folder fails even though it has execute
// bits.
bool IsExecutableFile(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A program name as the shell would find it: a path as it is, a bare name along PATH.
bool ProgramFound(const std::string& program)
{
    // A name with any '/' is checked as it stands, relative to the current folder; a bare name is
    // looked for in each PATH folder in turn.
    if (program.empty())
        return false;
    if (program.find('/') != std::string::npos)
        return IsExecutableFile(program);
    for (const std::string& folder : SplitList(Variable("PATH"), ':'))
        if (IsExecutableFile(folder + "/" + program))
            return true;
    return false;
}

// The program of a command line: its first word (quotes taken off), past `env` and its
// VAR=value words.
std::string CommandProgram(const std::string& command)
{
    // Splits on spaces and tabs. Either quote kind groups words, the other kind inside it is kept
    // literally, and there are no backslash escapes. `env GDK_BACKEND=x11 "my browser" %u` yields
    // "my browser".
    std::vector<std::string> words;
    std::string word;
    char quote = 0;
    for (char c : command) {
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ' ' || c == '\t') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(word);
    size_t i = 0;
    // Assignment words are skipped only after env. When nothing follows them the result is empty,
    // which ProgramFound rejects.
    if (i < words.size() && (words[i] == "env" || words[i] == "/usr/bin/env"))
        for (++i; i < words.size() && words[i].find('=') != std::string::npos; ++i) {
        }
    return i < words.size() ? words[i] : std::string();
}

std::string DataHome()
{
    // Follows the XDG base-folder defaults when the variables are unset or empty.
    const std::string set = Variable("XDG_DATA_HOME");
    return !set.empty() ? set : Variable("HOME") + "/.local/share";
}

std::vector<std::string> DataDirs()
{
    // The user's data folder comes first, so its desktop entries are found before the system's.
    std::vector<std::string> dirs { DataHome() };
    const std::string set = Variable("XDG_DATA_DIRS");
    for (const std::string& d : SplitList(set.empty() ? "/usr/local/share:/usr/share" : set, ':'))
        dirs.push_back(d);
    return dirs;
}

// The desktop entry `id` (sub/name.desktop may be written sub-name.desktop) runs a program that
// is there.
bool DesktopEntryRuns(const std::string& id)
{
    // ".." is refused so that an id from a list file cannot reach outside the applications
    // folders.
    if (id.empty() || id.find("..") != std::string::npos)
        return false;
    std::string nested = id;
    // Every '-' becomes '/': "org-foo-bar.desktop" is also tried as "org/foo/bar.desktop", but no
    // partly nested form is tried.
    std::replace(nested.begin(), nested.end(), '-', '/');
    for (const std::string& dir : DataDirs()) {
        // The first file that opens decides the answer, even without an Exec line; files of the
        // same name in later folders are not read.
        for (const std::string& name : {id, nested}) {
            std::ifstream in(dir + "/applications/" + name);
            if (!in)
                continue;
            std::string line;
            bool inEntry = false;
            while (std::getline(in, line)) {
                // Only an Exec line inside the [Desktop Entry] group counts; substr(5) drops the
                // "Exec=" prefix.
                if (!line.empty() && line[0] == '[')
                    inEntry = line.rfind("[Desktop Entry]", 0) == 0;
                else if (inEntry && line.rfind("Exec=", 0) == 0)
                    return ProgramFound(CommandProgram(line.substr(5)));
            }
            return false;
        }
    }
    return false;
}

// The desktop ids a list file names for text/html.
std::vector<std::string> HtmlHandlersIn(const std::string& file)
{
    // A missing file gives an empty list. Lines are taken from any group, so mimeapps.list and
    // mimeinfo.cache both work.
    std::vector<std::string> ids;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("text/html=", 0) == 0)
            for (const std::string& id : SplitList(line.substr(10), ';'))
                ids.push_back(id);
    return ids;
}

} // namespace

ShellOpenResult ShellOpenDetached(const std::string& target, std::function<void(const ShellOpenResult&)> done)
{
    ShellOpenResult result;
    std::string program, argument;
    if (!OpenerCommand(target, program, argument)) {
        result.status = ShellOpenStatus::BadTarget;
        return result;
    }
    // Same argument layout as ShellOpenUtf8, with the same lifetime rule.
    std::vector<char*> argv { const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr };
    int rc = 0;
    // Quiet on both streams: xdg-open that finds no program prints a line for every browser it tried.
    const pid_t pid = SpawnInOwnGroup(argv.data(), true, &rc, true);
    // Here only a negative pid counts as not started; rc then carries the reason.
    if (pid < 0) {
        result.status = ShellOpenStatus::NotStarted;
        result.error = rc;
        return result;
    }
    // The thread owns pid and done by value and blocks in waitpid until the opener ends. done runs
    // on that thread, not the caller's, and only when it is set.
    std::thread([pid, done = std::move(done)] {
        ShellOpenResult ended;
        int status = 0;
        pid_t r;
        while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        // A wait that fails for a reason other than EINTR is reported as Failed with exit code 1.
        ended.exitCode = r == pid ? StatusCode(status) : 1;
        ended.status = ended.exitCode == 0 ? ShellOpenStatus::Opened : ShellOpenStatus::Failed;
        if (done)
            done(ended);
    }).detach();
    // The final result is delivered only through done.
    result.status = ShellOpenStatus::StillRunning;
    return result;
}

ShellOpenResult ShellOpenDetached(StringView16 target, std::function<void(const ShellOpenResult&)> done)
{
    return ShellOpenDetached(OpenerTarget(target), std::move(done));
}

// Runs nothing and only checks, in order: BROWSER, then the mime list files, then known browser
// names. The first program found returns true.
bool HtmlViewerAvailable()
{
    // BROWSER: programs separated by ':', each a command line.
    for (const std::string& command : SplitList(Variable("BROWSER"), ':'))
        if (ProgramFound(CommandProgram(command)))
            return true;
    std::vector<std::string> lists;
    const std::string configHome = Variable("XDG_CONFIG_HOME");
    // The user's list comes first, then each config folder's, then the list files under each data
    // folder.
    lists.push_back((configHome.empty() ? Variable("HOME") + "/.config" : configHome) + "/mimeapps.list");
    const std::string configDirs = Variable("XDG_CONFIG_DIRS");
    for (const std::string& d : SplitList(configDirs.empty() ? "/etc/xdg" : configDirs, ':'))
        lists.push_back(d + "/mimeapps.list");
    for (const std::string& d : DataDirs())
        for (const char* name : {"/applications/mimeapps.list", "/applications/defaults.list",
                                 "/applications/mimeinfo.cache"})
            lists.push_back(d + name);
    for (const std::string& list : lists)
        for (const std::string& id : HtmlHandlersIn(list))
            if (DesktopEntryRuns(id))
                return true;
    // What xdg-open tries when the desktop names nothing (the text-mode browsers left out: they
    // would need a terminal).
    for (const char* browser : {"x-www-browser", "firefox", "firefox-esr", "iceweasel", "seamonkey", "epiphany",
                                "epiphany-browser", "konqueror", "falkon", "chromium", "chromium-browser",
                                "google-chrome", "google-chrome-stable", "brave-browser", "vivaldi", "opera",
                                "microsoft-edge", "qutebrowser", "midori"})
        if (ProgramFound(browser))
            return true;
    return false;
}

namespace {

// Runs zenity with these arguments (no shell between) and reads the path it prints.
FileChooserResult RunZenity(std::vector<std::string> args)
{
    // Left at its default status when zenity is not used, cannot be started, or exits with a code
    // other than 0 or 1.
    FileChooserResult result;
    // ZENDRA_CHOOSER=builtin skips zenity completely and returns the default result.
    if (const char* forced = std::getenv("ZENDRA_CHOOSER"); forced && std::string(forced) == "builtin")
        return result;
    int out[2];
    // out[0] is the read end and out[1] the write end.
    if (pipe(out) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, stdin comes from /dev/null and stdout is the pipe; both original pipe ends are
    // then closed, so fd 1 is the child's only handle to it.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp looks for zenity along PATH.
    const int rc = posix_spawnp(&pid, "zenity", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end at once, so the read loop sees end of file when zenity
    // exits.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return result;
    }
    std::string chosen;
    char buffer[4096];
    // Reads to end of file. Bytes past the cap are thrown away but still drained, so zenity is not
    // left blocked on a full pipe.
    for (;;) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            // A path is never this long; a chooser that writes more is not believed.
            if (chosen.size() < 65536)
                chosen.append(buffer, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = StatusCode(status);
    // Trailing newlines are removed, as zenity ends its output with one.
    while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r'))
        chosen.pop_back();
    // Oversized output is refused even with exit code 0, and exit code 1 is taken as Cancel.
    if (code == 0 && !chosen.empty() && chosen.size() < 65536) {
        result.status = FileChooserStatus::Chosen;
        result.path = FromNativePath(chosen); // the name's own bytes, decodable or not
    } else if (code == 1) {
        result.status = FileChooserStatus::Cancelled;
    }
    return result;
}

// Joins the patterns with spaces: {"*.txt", "*.md"} gives "--file-filter=*.txt *.md". Callers pass
// it only non-empty lists, so there is always a trailing space for pop_back to remove.
std::string PatternFilter(const std::vector<std::string>& patterns)
{
    std::string filter = "--file-filter=";
    for (const std::string& p : patterns)
        filter += p + " ";
    filter.pop_back();
    return filter;
}

// The callbacks are copied out under this mutex and called after it is released, so a callback may
// itself call SetChooserFolderStore without deadlocking.
std::mutex g_storeMutex;
ChooserFolderStore g_store;

// The kept folder of `kind` while it is still there, else the caller's.
String16 StartFolder(const std::string& kind, StringView16 given)
{
    std::function<String16(const std::string&)> read;
    {
        std::lock_guard<std::mutex> lock(g_storeMutex);
        read = g_store.read;
    }
    if (read) {
        const String16 kept = read(kind);
        // A kept folder is used only while it is still a folder; otherwise the caller's folder is
        // used.
        if (!kept.empty() && IsDirectory(kept))
            return kept;
    }
    return String16(given);
}

void RememberFolder(const std::string& kind, const String16& folder)
{
    std::function<void(const std::string&, const String16&)> write;
    {
        std::lock_guard<std::mutex> lock(g_storeMutex);
        write = g_store.write;
    }
    // An empty folder is never stored.
    if (write && !folder.empty())
        write(kind, folder);
}

// "/home/a/x.txt" gives "/home/a", "/x" gives "/", and "x" gives empty, which RememberFolder
// ignores.
String16 FolderOfPath(const String16& path)
{
    const size_t slash = path.rfind(u'/');
    if (slash == String16::npos)
        return {};
    return slash == 0 ? String16(u"/") : path.substr(0, slash);
}

} // namespace

void SetChooserFolderStore(ChooserFolderStore store)
{
    std::lock_guard<std::mutex> lock(g_storeMutex);
    g_store = std::move(store);
}

std::string OpenChooserKind(const std::vector<std::string>& patterns)
{
    // A short stable name for the settings: FNV-1a of the patterns.
    uint32_t hash = 2166136261u;
    // Each pattern is hashed followed by a space, so {"ab"} and {"a", "b"} give different names.
    for (const std::string& p : patterns)
        for (char c : p + " ") {
            hash ^= uint8_t(c);
            hash *= 16777619u;
        }
    char name[16];
    // "Open" plus eight hex digits is 12 characters and the NUL, which fits in 16.
    std::snprintf(name, sizeof name, "Open%08x", hash);
    return name;
}

FileChooserResult ChooseFileToOpen(StringView16 title, StringView16 startFolder,
                                   const std::vector<std::string>& patterns)
{
    const std::string kind = OpenChooserKind(patterns);
    const String16 start = StartFolder(kind, startFolder);
    std::vector<std::string> args{"zenity", "--file-selection", "--title=" + Utf16ToUtf8(title)};
    if (!start.empty())
        args.push_back("--filename=" + ToNativePath(start) + "/");
    if (!patterns.empty())
        args.push_back(PatternFilter(patterns));
    FileChooserResult result = RunZenity(std::move(args));
    if (result.status == FileChooserStatus::Chosen)
        RememberFolder(kind, FolderOfPath(result.path));
    return result;
}

FileChooserResult ChooseFileToSave(StringView16 title, StringView16 suggestedPath,
                                   const std::vector<std::string>& patterns)
{
    // The program asks before it replaces a file; the chooser does not ask a second time.
    std::vector<std::string> args{"zenity", "--file-selection", "--save", "--title=" + Utf16ToUtf8(title)};
    // The save chooser neither reads nor keeps a folder; the suggested path goes to zenity as
    // given.
    if (!suggestedPath.empty())
        args.push_back("--filename=" + ToNativePath(suggestedPath));
    if (!patterns.empty())
        args.push_back(PatternFilter(patterns));
    return RunZenity(std::move(args));
}

FileChooserResult ChooseFilesToOpen(StringView16 title, StringView16 startFolder,
                                    const std::vector<std::string>& patterns)
{
    // A newline cannot be part of a path the chooser shows, so it separates them.
    const std::string kind = OpenChooserKind(patterns);
    const String16 from = StartFolder(kind, startFolder);
    std::vector<std::string> args{"zenity", "--file-selection", "--multiple", "--separator=\n",
                                  "--title=" + Utf16ToUtf8(title)};
    if (!from.empty())
        args.push_back("--filename=" + ToNativePath(from) + "/");
    if (!patterns.empty())
        args.push_back(PatternFilter(patterns));
    FileChooserResult result = RunZenity(std::move(args));
    if (result.status != FileChooserStatus::Chosen)
        return result;
    // result.path holds every chosen name joined by newlines; it goes back to bytes here and is
    // split, so "a\nb" becomes two paths and empty lines are skipped.
    const std::string all = ToNativePath(result.path);
    size_t start = 0;
    while (start <= all.size()) {
        const size_t end = std::min(all.find('\n', start), all.size());
        std::string line = all.substr(start, end - start);
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            result.paths.push_back(FromNativePath(line));
        start = end + 1;
    }
    // When no non-empty name is left, the result counts as a cancel.
    if (result.paths.empty()) {
        result.status = FileChooserStatus::Cancelled;
        result.path.clear();
    } else {
        // path mirrors the first chosen file for callers that read only one, and that file's
        // folder is the one kept.
        result.path = result.paths.front();
        RememberFolder(kind, FolderOfPath(result.path));
    }
    return result;
}

FileChooserResult ChooseFolderToOpen(StringView16 title, StringView16 startFolder)
{
    const String16 from = StartFolder(kFolderChooserKind, startFolder);
    std::vector<std::string> args{"zenity", "--file-selection", "--directory", "--title=" + Utf16ToUtf8(title)};
    if (!from.empty()) {
        std::string start = ToNativePath(from);
        // The '/' is added only when missing, so "/" stays "/" rather than becoming "//".
        if (start.back() != '/')
            start += '/';
        args.push_back("--filename=" + start);
    }
    FileChooserResult result = RunZenity(std::move(args));
    if (result.status == FileChooserStatus::Chosen)
        RememberFolder(kFolderChooserKind, result.path);
    return result;
}

} // namespace platform
