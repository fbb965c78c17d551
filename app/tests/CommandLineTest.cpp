/*
 * Table-driven tests of how the program turns what it is started with into a request. One table
 * checks the line grammar: a leading "o" names a file to open, "i" and a character picks a mode,
 * and a leading quote gives mode 10. Another rebuilds such a line from argv and spots the
 * uninstall run. Others check that arguments holding a double quote keep their exact path, where
 * help and version options are found, and how a typed argument list becomes absolute files, a bad
 * option and a bad argument. Each loop gives one case at a time to fresh objects and compares
 * every field it reads.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Makes a narrow label for test messages: each unit below 0x80 is kept and every other becomes
// '?', so the result is readable but does not encode the text.
std::string Utf8(std::u16string_view s)
{
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? char(c) : '?';
    return out;
}

} // namespace

TEST(CommandLineTest, Grammar)
{
    // The two lengths bracket what a request accepts. 511 characters parse and open. 512 give
    // result 0, an empty path and the long path kept in refused, whether quoted or not.
    const std::u16string longPath = u"/" + std::u16string(511, u'a');  // 512 characters
    const std::u16string fitting = u"/" + std::u16string(510, u'a');   // 511
    struct Case {
        std::u16string line;
        // The expected PluginMode follows the character after "i" minus '0' plus one: "i3" gives 4
        // and "ix" gives 120 - 48 + 1 = 73. The bare "i" expects -47, which is 0 - 48 + 1. Lines
        // with no "i" word expect 0, and those starting with a quote expect 10.
        int mode;
        std::u16string path;
        bool opens;
        int result;
        std::u16string refused = {}; // kept to say why nothing opened
    };
    // Result 0 marks a line with nothing to act on: an empty line, "i7" even with a path, a bare
    // or non-digit "i", and a path too long to hold. An unknown first word such as "foo" still
    // returns 1 and fills the path without opening it.
    const std::vector<Case> cases = {
        {u"", 0, u"", false, 0},
        {u"o \"/p/a b.jpg\"", 0, u"/p/a b.jpg", true, 1},
        {u"o /p/a.jpg", 0, u"/p/a.jpg", true, 1},
        {u"o    \"/p/a b.jpg\" trailing", 0, u"/p/a b.jpg", true, 1},
        {u"o", 0, u"", false, 1},
        {u"i0 /x/ex.bin", 1, u"/x/ex.bin", false, 1},
        {u"i3 /p", 4, u"/p", false, 1},
        {u"i4 \"/p q\"", 5, u"/p q", false, 1},
        {u"i7", 8, u"", false, 0},
        {u"i7 /p", 8, u"", false, 0},
        {u"i", -47, u"", false, 0},
        {u"ix /p", 73, u"", false, 0},
        {u"\"/x y\"", 10, u"", false, 1},
        {u"\"", 10, u"", false, 1},
        {u"foo bar.jpg", 0, u"bar.jpg", false, 1},
        {u"/home/user/a.jpg", 0, u"", false, 1},
        {u"o " + fitting, 0, fitting, true, 1},
        {u"o " + longPath, 0, u"", false, 0, longPath},
        {u"o \"" + longPath + u"\" x", 0, u"", false, 0, longPath},
        {u"i0 " + longPath, 1, u"", false, 0},
    };
    for (const Case& c : cases) {
        // Cut to 40 characters so the long-path cases still give a short label.
        SCOPED_TRACE(Utf8(c.line).substr(0, 40));
        CommandLineRequest r;
        // Seeded with a non-empty path so that the empty paths expected below show the parse
        // clears the field rather than leaving it.
        r.path[0] = u'z'; // reset by the parse
        EXPECT_EQ(ParseCommandLine(c.line, r), c.result);
        EXPECT_EQ(r.PluginMode, c.mode);
        EXPECT_EQ(std::u16string(r.path), c.path);
        EXPECT_EQ(r.FileToOpen() != nullptr, c.opens);
        EXPECT_EQ(r.refused, c.refused);
        if (c.opens) {
            // When a file opens, FileToOpen points at the request's own path buffer, not at a
            // copy.
            EXPECT_EQ(r.FileToOpen(), r.path);
        }
    }
}

TEST(CommandLineTest, RebuiltFromArgumentsAndTheUninstallRun)
{
    struct Case {
        std::vector<const char*> argv;
        std::u16string line;
        bool uninstall;
    };
    // Options such as --backend= and --sample= are dropped wherever they stand, and "--" ends the
    // options. Arguments with a space, and empty ones, are quoted, and UTF-8 bytes become UTF-16.
    // The uninstall run is seen only when "/u" is the first word, unquoted: "/usr", a quoted "/u
    // x" and "o /u" are not it.
    const std::vector<Case> cases = {
        {{"zendra"}, u"", false},
        {{"zendra", "o", "/p/a b.jpg"}, u"o \"/p/a b.jpg\"", false},
        {{"zendra", "--backend=headless", "o", "/usr/share/a.jpg", "--sample=lists"}, u"o /usr/share/a.jpg", false},
        {{"zendra", "i0", ""}, u"i0 \"\"", false},
        {{"zendra", "/u"}, u"/u", true},
        {{"zendra", "--backend=headless", "/u"}, u"/u", true},
        {{"zendra", "/u", "x"}, u"/u x", true},
        {{"zendra", "o", "/u"}, u"o /u", false},
        {{"zendra", "o", "/home/user/a.jpg"}, u"o /home/user/a.jpg", false},
        {{"zendra", "/u x"}, u"\"/u x\"", false},
        {{"zendra", "/usr"}, u"/usr", false},
        {{"zendra", "--", "o", "--odd name.jpg"}, u"o \"--odd name.jpg\"", false},
        {{"zendra", "o", "/p/\xC3\xA4.jpg"}, u"o /p/\u00E4.jpg", false},
    };
    for (const Case& c : cases) {
        const std::u16string line = BuildCommandLine(int(c.argv.size()), c.argv.data());
        EXPECT_EQ(line, c.line) << Utf8(c.line);
        EXPECT_EQ(IsUninstallRun(line), c.uninstall) << Utf8(c.line);
    }
    // What the rebuilt line gives when parsed: the quoting rule and the grammar agree.
    const char* argv[] = {"zendra", "o", "/p/my photo.jpg"};
    CommandLineRequest r;
    // The quotes BuildCommandLine adds around a space are the ones the grammar strips, so the path
    // comes back whole.
    ASSERT_EQ(ParseCommandLine(BuildCommandLine(3, argv), r), 1);
    EXPECT_EQ(std::u16string(r.FileToOpen()), u"/p/my photo.jpg");
}

TEST(CommandLineTest, ArgumentsWithADoubleQuoteKeepTheirExactPath)
{
    // 522 characters ending in a quote, past the 511 a request holds, so even the exact-path route
    // gives result 0 and no path.
    const std::string tooLong = "/" + std::string(520, 'q') + "\"";
    struct Case {
        std::vector<const char*> argv;
        int result;
        int mode;
        std::u16string path;
        bool opens;
    };
    // The last two cases show a quote in a path does not override the grammar's verdict: "i7"
    // still returns 0 with mode 8, and a leading quote word keeps mode 10 with no path.
    const std::vector<Case> cases = {
        // The grammar would stop at the quote and name "/p/a" (or "/p/say "): another file.
        {{"zendra", "o", "/p/a\"b.jpg"}, 1, 0, u"/p/a\"b.jpg", true},
        {{"zendra", "o", "/p/say \"hi\".jpg"}, 1, 0, u"/p/say \"hi\".jpg", true},
        {{"zendra", "--backend=sdl", "o", "\"q\".jpg"}, 1, 0, u"\"q\".jpg", true},
        {{"zendra", "i0", "/x/\"ex\""}, 1, 1, u"/x/\"ex\"", false},
        {{"zendra", "o", tooLong.c_str()}, 0, 0, u"", false},
        // Without a quote in the path's arguments the grammar's own result stands.
        {{"zendra", "o", "/p/a b.jpg"}, 1, 0, u"/p/a b.jpg", true},
        {{"zendra", "i7", "/p/\"x\""}, 0, 8, u"", false},
        {{"zendra", "\"x", "/p/\"y\""}, 1, 10, u"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.back());
        CommandLineRequest r;
        EXPECT_EQ(ParseArguments(int(c.argv.size()), c.argv.data(), r), c.result);
        EXPECT_EQ(r.PluginMode, c.mode);
        EXPECT_EQ(std::u16string(r.path), c.path);
        EXPECT_EQ(r.FileToOpen() != nullptr, c.opens);
    }
}

TEST(CommandLineTest, HelpAndVersionAreFoundAmongTheOptionsOnly)
{
    struct Case {
        std::vector<const char*> argv;
        std::string_view option;
    };
    // Only the long forms count, and only as options. "-h" is not one, nor is "--help" after "--"
    // or inside a path, while one after the words still counts. No match gives an empty view.
    const std::vector<Case> cases = {
        {{"zendra", "--help"}, "--help"},
        {{"zendra", "--backend=headless", "--version", "o", "/a.jpg"}, "--version"},
        {{"zendra", "o", "/a.jpg", "--help"}, "--help"},
        {{"zendra", "--", "o", "--help"}, ""},
        {{"zendra", "-h"}, ""},
        {{"zendra", "o", "/--help"}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InfoOption(int(c.argv.size()), c.argv.data()), c.option) << c.argv.back();
}

TEST(CommandLineTest, WhatALinuxUserTypesOpensFiles)
{
    struct Case {
        std::vector<const char*> argv;
        std::vector<std::u16string> files;
        std::string badOption;
        std::string badArgument;
        bool shareable;
        int mode;
    };
    // Relative names are joined to the given folder, and "." and ".." fold away. An unknown option
    // or a non-local address is reported in its own field while the other files still open. The
    // grammar's words ("i0", "i2", "/u", a leading quote) give no files, make the launch not
    // shareable and carry the grammar's mode.
    const std::vector<Case> cases = {
        {{"zendra"}, {}, "", "", true, 0},
        {{"zendra", "a.jpg"}, {u"/home/u/a.jpg"}, "", "", true, 0},
        {{"zendra", "a.jpg", "../b.cr3", "/x/./c.zdoc"}, {u"/home/u/a.jpg", u"/home/b.cr3", u"/x/c.zdoc"}, "", "", true, 0},
        // Words that only start like the grammar's are files.
        {{"zendra", "oak.jpg", "pine.jpg"}, {u"/home/u/oak.jpg", u"/home/u/pine.jpg"}, "", "", true, 0},
        {{"zendra", "image.png"}, {u"/home/u/image.png"}, "", "", true, 0},
        {{"zendra", "o", "a b.jpg"}, {u"/home/u/a b.jpg"}, "", "", true, 0},
        {{"zendra", "o", "file:///p/my%20photo.jpg"}, {u"/p/my photo.jpg"}, "", "", true, 0},
        {{"zendra", "file:///p/%C3%A4.jpg", "file://localhost/q/b.png"}, {u"/p/\u00E4.jpg", u"/q/b.png"}, "", "", true, 0},
        {{"zendra", "file://elsewhere/p/a.jpg", "b.jpg"}, {u"/home/u/b.jpg"}, "", "file://elsewhere/p/a.jpg", true, 0},
        {{"zendra", "https://example.org/a.jpg"}, {}, "", "https://example.org/a.jpg", true, 0},
        {{"zendra", "--frobnicate", "a.jpg"}, {u"/home/u/a.jpg"}, "--frobnicate", "", true, 0},
        {{"zendra", "-h"}, {}, "-h", "", true, 0},
        {{"zendra", "--backend=x11"}, {}, "--backend=x11", "", true, 0},
        {{"zendra", "--backend=headless", "--sample=lists", "a.jpg"}, {u"/home/u/a.jpg"}, "", "", true, 0},
        // After "--" everything is a file; "-" alone is a name too.
        {{"zendra", "--", "--odd.jpg", "-"}, {u"/home/u/--odd.jpg", u"/home/u/-"}, "", "", true, 0},
        // The grammar's own words: host mode, the start without an album, the uninstall run.
        {{"zendra", "i0", "/x/ex.bin"}, {}, "", "", false, 1},
        {{"zendra", "i2"}, {}, "", "", false, 3},
        {{"zendra", "/u"}, {}, "", "", false, 0},
        {{"zendra", "\"x"}, {}, "", "", false, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : "(none)");
        // The third argument is the folder relative names are joined to; "../b.cr3" from it gives
        // "/home/b.cr3".
        const LaunchRequest launch = ReadLaunch(int(c.argv.size()), c.argv.data(), "/home/u");
        EXPECT_EQ(launch.files, c.files);
        EXPECT_EQ(launch.badOption, c.badOption);
        EXPECT_EQ(launch.badArgument, c.badArgument);
        EXPECT_EQ(launch.shareable, c.shareable);
        EXPECT_EQ(launch.request.PluginMode, c.mode);
        // The request names the first file only for a plain start in mode 0.
        if (!c.files.empty() && c.mode == 0) {
            EXPECT_EQ(std::u16string(launch.request.FileToOpen() ? launch.request.FileToOpen() : u""), c.files[0]);
        }
    }
}

TEST(CommandLineTest, FileAddressesGiveTheirLocalPath)
{
    struct Case {
        std::string argument;
        bool local;
        std::string path;
    };
    // Only a "file:" address is decoded; a word before a colon without "//" stays part of a name.
    // "file:" without "//", a host other than localhost, another scheme and an escaped zero byte
    // are refused with an empty path. The scheme matches in any case, "%XX" escapes are decoded, a
    // bad one such as "%zz" is kept as typed, and a "#" fragment is dropped.
    const std::vector<Case> cases = {
        {"/p/a.jpg", true, "/p/a.jpg"},
        {"rel/a:b.jpg", true, "rel/a:b.jpg"}, // a colon after a slash is part of the name
        {"photo:1.jpg", true, "photo:1.jpg"}, // a name with a colon, no address
        {"c:d.jpg", true, "c:d.jpg"},
        {"file:///p/a%20b%25.jpg", true, "/p/a b%.jpg"},
        {"FILE:///p/a.jpg", true, "/p/a.jpg"},
        {"file:///p/a.jpg#frag", true, "/p/a.jpg"},
        {"file:///p/bad%zz.jpg", true, "/p/bad%zz.jpg"},
        {"file:///p/nul%00.jpg", false, ""},
        {"file://host/p/a.jpg", false, ""},
        {"file:relative.jpg", false, ""},
        {"smb://server/share/a.jpg", false, ""},
    };
    for (const Case& c : cases) {
        // Starts empty, so a refused argument is expected to leave it empty, with nothing partial
        // written.
        std::string path;
        EXPECT_EQ(LocalPathFromArgument(c.argument, path), c.local) << c.argument;
        EXPECT_EQ(path, c.path) << c.argument;
    }
}
