// The command line of a run: one string rebuilt from argv, the launch mode it selects and the
// path it names.
//
// Rebuilding (BuildCommandLine): argv[0] is left out, and so are the program's own options,
// every argument that starts with "--" (--backend=headless, --sample=lists, ...), up to a lone
// "--", which is dropped itself and after which every argument is kept as it stands. The
// remaining arguments are joined with one blank each; an argument that is empty or contains a
// blank is wrapped in double quotes. Arguments are taken as file-system bytes (UTF-8; bytes
// that do not decode survive as in platform/Path.h). So `zendra o "/p/a b.jpg"` gives
// `o "/p/a b.jpg"`, and `zendra /u` gives `/u`.
//
// Grammar (ParseCommandLine):
//   ""                 mode 0, nothing opened; returns 0
//   first char '"'     mode 10 (no album page, nothing opened); nothing else is read
//   "i" + c            mode c - 47: "i0" host mode (1) with the exchange file path, "i1".."i4"
//                      modes 2..5 (path stored only); any other c gives that mode and the parse
//                      stops there, returning 0
//   "o" + path         the photo to open at start
//   anything else      mode 0; the first word is skipped and the rest only stored
// After the first word: skip blanks, skip one '"', copy up to the end or the next '"'.
// A path of more than 511 characters is refused whole (nothing opened, returns 0): a cut path
// could name another file. It is kept in "refused" so that the window can say why nothing opened.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct CommandLineRequest {
    int PluginMode = 0;
    char16_t path[512] = {}; // the photo to open, or the exchange file in modes 1 to 5
    bool openPath = false;   // "o": path is the photo to open at start
    std::u16string refused;  // a path refused as too long, to be said at start

    // The file to open at start, or null.
    const char16_t* FileToOpen() const { return openPath && path[0] ? path : nullptr; }
};

std::u16string BuildCommandLine(int argc, const char* const* argv);

// 1 when the command line was taken; 0 when it is empty, an "i" mode is out of range or the
// path is too long. out is reset first.
int ParseCommandLine(std::u16string_view commandLine, CommandLineRequest& out);

// The request from argv: BuildCommandLine, then ParseCommandLine, with one repair. A file name
// may hold a double quote on Linux, which the rebuilt line cannot carry (the grammar stops at
// the quote and would name another file); when an argument after the first holds one, the path
// is those arguments as they stand, joined with a blank (still refused beyond 511 characters).
int ParseArguments(int argc, const char* const* argv, CommandLineRequest& out);

// What `zendra --help` prints: the grammar, the program's own options, how to open a photo.
const char* CommandLineHelp();

// The program's "--help" or "--version" among its options (before a lone "--"); empty when
// neither is there.
std::string_view InfoOption(int argc, const char* const* argv);

// The uninstall run: "/u" as the whole first argument. Almost every Linux path contains "/u"
// ("/usr", "/home/user"), so it is not looked for anywhere else.
bool IsUninstallRun(std::u16string_view commandLine);

// What a Linux user types, on top of the grammar. The first kept argument decides: "o", "i0" to
// "i9", "/u" or one that starts with a double quote is the grammar's; anything else makes every
// kept argument a file to open (`zendra a.jpg b.png`, a file manager's %F). A file may be given
// as a file:// URI (percent-decoded; "localhost" or no host). Files are made absolute against
// the current folder and normalised, so that the same file has one name.
struct LaunchRequest {
    CommandLineRequest request;           // the grammar's request; its path is files[0]
    std::vector<std::u16string> files;    // to open, in order
    std::string badOption;                // the first option the program does not know
    std::string badArgument;              // an argument that names no local file (http://...)
    std::vector<std::u16string> saidUnreadable; // files already named on stderr as unreadable
    // A plain start of the program with its album (not host mode, no "i" mode, not the
    // uninstall run): such a start hands its files to a copy already running.
    bool shareable = false;
};

// The options the program knows (--backend=sdl|headless, --platform-demo, --sample=lists,
// --help, --version), before a lone "--".
bool IsKnownOption(std::string_view option);

// cwd: the current folder (native bytes); empty leaves relative paths as they are.
LaunchRequest ReadLaunch(int argc, const char* const* argv, std::string_view cwd);

// A file:// URI's local path (native bytes); false for another scheme or host. Anything without
// a scheme is returned as it stands.
bool LocalPathFromArgument(std::string_view argument, std::string& path);

// What --help prints for a command line the program does not take (on stderr, exit 2).
const char* CommandLineUsage();
