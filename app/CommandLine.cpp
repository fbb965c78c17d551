// Parsing the command line of a run: options, launch mode, the named path, the usage text.
#include "app/CommandLine.h"

#include "platform/Path.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Joins argv[1] onward into one line for ParseCommandLine, with one blank between arguments;
// argv[0] is left out and a null argument counts as empty. For example {"zendra", "--backend=sdl",
// "o", "my file.jpg"} gives `o "my file.jpg"`.
std::u16string BuildCommandLine(int argc, const char* const* argv)
{
    std::u16string line;
    // Arguments starting with "--" are dropped only until the first "--"; after it every argument
    // is kept, and so is any later "--".
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        if (options && arg == "--") {
            options = false;
            continue;
        }
        if (options && arg.starts_with("--"))
            continue;
        const std::u16string text = platform::FromNativePath(arg);
        if (!line.empty())
            line += u' ';
        // Quotes go around an empty argument or one with a blank so that it stays one word; a
        // quote inside an argument is copied as it is (ParseArguments reads such paths again from
        // argv).
        if (text.empty() || text.find(u' ') != std::u16string::npos)
            line += u'"' + text + u'"';
        else
            line += text;
    }
    return line;
}

// Reads the line's first word as the mode and the rest as one path; 1 when the request is usable,
// else 0. out is reset first, so a 0 leaves no earlier path behind.
int ParseCommandLine(std::u16string_view s, CommandLineRequest& out)
{
    out = CommandLineRequest{};
    if (s.empty())
        return 0;
    // A line that opens with a double quote only selects mode 10; nothing in it is read as a path.
    if (s[0] == u'"') {
        out.PluginMode = 10;
        return 1;
    }
    if (s[0] == u'i') {
        // A missing second character counts as the terminator, as in a C string.
        const int c = s.size() > 1 ? int(s[1]) : 0;
        // '0' is 48, so "i0" to "i4" give modes 1 to 5; "i5", "ix" or a lone "i" fall outside and
        // are refused.
        out.PluginMode = c - 47;
        if (out.PluginMode < 1 || out.PluginMode > 5)
            return 0;
    }
    // Skips the first word and the blanks after it; a first word other than a quote or "i…" leaves
    // PluginMode at 0, and only one starting with 'o' sets openPath.
    size_t i = 0;
    while (i < s.size() && s[i] != u' ')
        ++i;
    while (i < s.size() && s[i] == u' ')
        ++i;
    // The path runs from after an optional opening quote to the next quote or the line's end, so
    // `o my file.jpg` and `o "my file.jpg"` both give "my file.jpg"; "o" alone gives an empty path
    // with result 1.
    if (i < s.size() && s[i] == u'"')
        ++i;
    const size_t end = std::min(s.find(u'"', i), s.size());
    const size_t length = end - i;
    // The buffer holds 511 characters; a cut path could name another file.
    if (length >= std::size(out.path)) {
        // Only an "o" request keeps the over-long path, in refused.
        if (s[0] == u'o')
            out.refused.assign(s.begin() + i, s.begin() + end);
        return 0;
    }
    std::copy(s.begin() + i, s.begin() + end, out.path);
    out.path[length] = 0;
    out.openPath = s[0] == u'o';
    return 1;
}

namespace {

// The arguments BuildCommandLine keeps, as they stand.
std::vector<std::string_view> KeptArguments(int argc, const char* const* argv)
{
    std::vector<std::string_view> kept;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        if (options && arg == "--") {
            options = false;
            continue;
        }
        if (!options || !arg.starts_with("--"))
            kept.push_back(arg);
    }
    return kept;
}

} // namespace

// ParseCommandLine stops a path at its first quote; when a path argument holds a quote itself, the
// path is read again from the raw arguments, joined with single blanks and no quoting. For example
// "o", `a"b.jpg` gives "a" from the line but `a"b.jpg` here.
int ParseArguments(int argc, const char* const* argv, CommandLineRequest& out)
{
    const int result = ParseCommandLine(BuildCommandLine(argc, argv), out);
    const std::vector<std::string_view> kept = KeptArguments(argc, argv);
    // Only a request whose path the grammar read: not mode 10, not an "i" out of range.
    if (kept.size() < 2 || kept[0].starts_with('"') || out.PluginMode < 0 || out.PluginMode > 5)
        return result;
    bool quoted = false;
    std::string joined;
    for (size_t i = 1; i < kept.size(); ++i) {
        // A quote in any one path argument is enough for the joined text to replace the grammar's
        // path.
        quoted = quoted || kept[i].find('"') != std::string_view::npos;
        joined += (i > 1 ? " " : "") + std::string(kept[i]);
    }
    if (!quoted)
        return result;
    const std::u16string exact = platform::FromNativePath(joined);
    // Clearing the whole buffer first leaves a terminator after the copied text, whatever
    // ParseCommandLine had written there.
    std::fill(std::begin(out.path), std::end(out.path), u'\0');
    if (exact.size() >= std::size(out.path)) {
        out.openPath = false;
        // As in ParseCommandLine, refused keeps the over-long path only for an "o" request and is
        // emptied otherwise.
        out.refused = kept[0].starts_with('o') ? exact : std::u16string();
        return 0;
    }
    std::copy(exact.begin(), exact.end(), out.path);
    out.refused.clear();
    out.openPath = kept[0].starts_with('o');
    return 1;
}

const char* CommandLineHelp()
{
    return "Usage: zendra [OPTION...] [FILE...]\n"
           "       zendra [OPTION...] o PATH\n"
           "\n"
           "Zendra, a photo organiser and editor.\n"
           "\n"
           "  zendra                       start with the album\n"
           "  zendra photo.jpg raw.cr3 ... open each photo or project file (.zdoc) in a tab\n"
           "  zendra o PATH                open one photo or project file (a blank in PATH needs\n"
           "                               no quotes); e.g. zendra o ~/Pictures/photo.jpg\n"
           "A file may also be given as a file:// address. While Zendra runs, a second start hands\n"
           "its files to the running window (a file already open is brought to the front).\n"
           "\n"
           "Options:\n"
           "  --help                  print this text and end\n"
           "  --version               print the version and end\n"
           "  --                      end of the options: every later argument is a file, also\n"
           "                          one that starts with -\n"
           "\n"
           "Exit status: 0 when the run ended normally; 1 when a file could not be opened, there\n"
           "is no display, or the program could not start; 2 for a command line it does not take.\n"
           "\n"
           "Switches for developers and host programs:\n"
           "  --backend=sdl|headless  the window system: sdl (default) shows the window on the\n"
           "                          screen; headless draws one frame offscreen and ends\n"
           "  --platform-demo         show the platform window's test pattern instead\n"
           "  --sample=lists          add a tab with a long tree and item list\n"
           "  i0 PATH     host mode: edit the picture of the exchange file PATH; Apply writes it back\n"
           "  i1 .. i4    start without the album page; nothing is opened\n"
           "  \"...        a first argument that starts with a double quote: no album page\n"
           "  /u          the uninstall run: report the uninstall and end (no window; settings stay)\n"
           "Environment: ZENDRA_BACKEND=sdl|headless (as --backend), ZENDRA_DPI=N (the display's\n"
           "dots per inch, 48 to 960), ZENDRA_CHOOSER=builtin (ask for paths in the window instead\n"
           "of the desktop's file chooser), ZENDRA_DEBUG=1 (print the lines tests and benchmarks\n"
           "follow, such as \"zendra: presented WxH in N ms\", on stdout).\n";
}

const char* CommandLineUsage()
{
    return "Usage: zendra [OPTION...] [FILE...]\n"
           "       zendra [OPTION...] o PATH\n"
           "Try 'zendra --help' for more information.\n";
}

// Matches whole arguments only, so "--backend=SDL" or "--help=x" count as unknown.
bool IsKnownOption(std::string_view option)
{
    static constexpr std::string_view kKnown[] = {"--backend=sdl", "--backend=headless", "--platform-demo",
                                                  "--sample=lists", "--help", "--version"};
    return std::find(std::begin(kKnown), std::end(kKnown), option) != std::end(kKnown);
}

namespace {

// The value of one hexadecimal digit in either case; -1 for any other character.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The first argument decides whether the grammar reads the line.
bool IsGrammarWord(std::string_view first)
{
    // Any digit after "i" counts here, though ParseCommandLine accepts only "i0" to "i4"; "i7 x"
    // goes to the grammar and is refused there.
    return first == "o" || first == "/u" || first.starts_with('"') ||
           (first.size() == 2 && first[0] == 'i' && first[1] >= '0' && first[1] <= '9');
}

// Makes a relative path absolute against cwd; lexically_normal folds "." and ".." in the text
// without looking at the disk, so cwd "/home/u" and "../p.jpg" give "/home/p.jpg". An empty path
// or cwd returns the path unchanged.
std::u16string Absolute(const std::u16string& path, std::string_view cwd)
{
    if (path.empty() || cwd.empty())
        return path;
    std::filesystem::path p(platform::ToNativePath(path));
    if (p.is_relative())
        p = std::filesystem::path(std::string(cwd)) / p;
    return platform::FromNativePath(p.lexically_normal().string());
}

} // namespace

bool LocalPathFromArgument(std::string_view argument, std::string& path)
{
    path.clear();
    const size_t colon = argument.find(':');
    const size_t slash = argument.find('/');
    // A scheme: letters (and + - .) before a colon that comes before any slash.
    bool scheme = colon != std::string_view::npos && colon > 1 && (slash == std::string_view::npos || colon < slash);
    // The first character must be a letter, and colon > 1 rules out a one-letter prefix, so
    // "C:\x.jpg" stays a plain path.
    for (size_t i = 0; scheme && i < colon; ++i) {
        const char c = argument[i];
        scheme = std::isalpha(static_cast<unsigned char>(c)) || (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) ||
                                                                            c == '+' || c == '-' || c == '.'));
    }
    std::string lower(scheme ? argument.substr(0, colon) : std::string_view());
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // "name:1.jpg" is a file's name; "scheme://..." and "file:..." are addresses.
    if (!scheme || (lower != "file" && argument.substr(colon, 3) != "://")) {
        path = argument;
        return true;
    }
    // From here the argument is an address: any scheme but file, or file: without "//", is
    // refused.
    if (lower != "file" || argument.substr(colon, 3) != "://")
        return false;
    std::string_view rest = argument.substr(colon + 3);
    const size_t hostEnd = rest.find('/');
    if (hostEnd == std::string_view::npos)
        return false;
    const std::string_view host = rest.substr(0, hostEnd);
    if (!host.empty() && host != "localhost")
        return false;
    rest = rest.substr(hostEnd);
    // A query or fragment is not part of the file's name.
    rest = rest.substr(0, std::min(rest.find('?'), rest.find('#')));
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 && HexValue(rest[i + 2]) >= 0) {
            const char c = char(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
            // A decoded zero byte refuses the whole argument and leaves path empty.
            if (c == 0) {
                path.clear();
                return false;
            }
            path += c;
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return true;
}

// Sorts argv into options and files. Before "--", an argument longer than one character that
// starts with '-' is an option and is dropped, and the first unknown one goes into badOption; a
// lone "-" is a file. A first kept argument that IsGrammarWord accepts sends the run through
// ParseArguments; otherwise every kept argument is a file.
LaunchRequest ReadLaunch(int argc, const char* const* argv, std::string_view cwd)
{
    LaunchRequest launch;
    std::vector<std::string_view> kept;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        if (options && arg == "--") {
            options = false;
            continue;
        }
        if (options && arg.size() > 1 && arg[0] == '-') {
            if (!IsKnownOption(arg) && launch.badOption.empty())
                launch.badOption = arg;
            continue;
        }
        kept.push_back(arg);
    }
    if (!kept.empty() && IsGrammarWord(kept[0])) {
        ParseArguments(argc, argv, launch.request);
        // shareable is set only for a plain "o" request in mode 0; "i…", "/u" and a quoted first
        // word leave it false.
        launch.shareable = launch.request.PluginMode == 0 && kept[0] == "o";
        if (const char16_t* path = launch.request.FileToOpen()) {
            std::string local;
            if (!LocalPathFromArgument(platform::ToNativePath(path), local)) {
                launch.badArgument = platform::ToNativePath(path);
                return launch;
            }
            launch.files.push_back(Absolute(platform::FromNativePath(local), cwd));
            const std::u16string& file = launch.files.back();
            // The buffer is rewritten with the absolute path; when that no longer fits, the buffer
            // stays empty and openPath is cleared, while files keeps the full path.
            std::fill(std::begin(launch.request.path), std::end(launch.request.path), u'\0');
            if (file.size() < std::size(launch.request.path))
                std::copy(file.begin(), file.end(), launch.request.path);
            else
                launch.request.openPath = false;
        }
        return launch;
    }
    launch.shareable = true;
    for (const std::string_view arg : kept) {
        std::string local;
        // A non-local address is skipped, with only the first one recorded; the other arguments
        // are still taken.
        if (!LocalPathFromArgument(arg, local)) {
            if (launch.badArgument.empty())
                launch.badArgument = arg;
            continue;
        }
        // An empty argument gives an empty path and is skipped.
        if (!local.empty())
            launch.files.push_back(Absolute(platform::FromNativePath(local), cwd));
    }
    if (!launch.files.empty()) {
        // The grammar's request for the first: what the start-up preview and the tab read.
        const std::u16string& first = launch.files.front();
        // A first file too long for the buffer leaves the request without a path, while files
        // still holds it.
        if (first.size() < std::size(launch.request.path)) {
            std::copy(first.begin(), first.end(), launch.request.path);
            launch.request.openPath = true;
        }
    }
    return launch;
}

// The first "--help" or "--version" before "--", wherever it stands among the other arguments;
// empty when there is none. The view points into argv.
std::string_view InfoOption(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        if (arg == "--")
            break;
        if (arg == "--help" || arg == "--version")
            return arg;
    }
    return {};
}

// Takes the line as BuildCommandLine makes it: "/u" alone or followed by a blank, so "/ufoo" is
// not the uninstall run.
bool IsUninstallRun(std::u16string_view commandLine)
{
    return commandLine == u"/u" || commandLine.starts_with(u"/u ");
}
