// String table: file parsing, lookups, the language overlay and choice, and the log.
#include "ui/StringTable.h"

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/Settings.h"
#include "platform/tests/TestFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using platform::test::TestFolder;

namespace {

// UTF-16LE bytes of a UTF-8 text, with a byte-order mark unless told otherwise.
std::vector<uint8_t> Utf16Le(std::string_view utf8, bool bom = true)
{
    // Converting to UTF-16 first means each char16_t code unit becomes exactly two bytes, so a
    // character outside the BMP yields four.
    String16 t = platform::Utf8ToUtf16(utf8);
    std::vector<uint8_t> out;
    // FF FE is the little-endian byte-order mark; the "no bom" header case leaves it off to show
    // the parser does not require it.
    if (bom) {
        out.push_back(0xFF);
        out.push_back(0xFE);
    }
    // Low byte first, then high byte, so 'A' (0x0041) becomes 41 00.
    for (char16_t c : t) {
        out.push_back(uint8_t(c & 0xFF));
        out.push_back(uint8_t(c >> 8));
    }
    return out;
}

// Holds every message the string table reports while a MessageCapture is alive; each capture
// clears it, so a case sees only its own messages.
std::vector<String16> g_messages;
void CollectMessage(StringView16 text) { g_messages.emplace_back(text); }

// Installs the sink on construction and removes it on destruction, so the sink is never left
// pointing at this vector after a case or test ends.
struct MessageCapture {
    MessageCapture()
    {
        g_messages.clear();
        SetResourceMessageSink(CollectMessage);
    }
    ~MessageCapture() { SetResourceMessageSink(nullptr); }
};

// "<at least eight digits> <message>"
bool IsLogLine(std::string_view line, std::string_view message)
{
    // Counts the run of leading digits, which is the number the log writes before a single space
    // and the message.
    size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
        ++digits;
    // The message must follow exactly one space and end the line: "12345678 Resource loaded."
    // matches, while seven digits or a trailing character fail.
    return digits >= 8 && line.substr(digits) == std::string(" ") + std::string(message);
}

// Splits on CRLF only, so a bare LF stays inside a line; wholeLines is true only when the text
// ends right after a CRLF (or is empty), which exposes a half-written last line.
std::vector<std::string> SplitCrLf(const std::string& text, bool& wholeLines)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // Each CRLF found ends a line, and the search resumes two units past it.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    wholeLines = start == text.size();
    return lines;
}

// A null lookup becomes "<null>", so a missing key can be compared as a string without
// dereferencing null.
std::string Utf8(const char16_t* t) { return t ? platform::Utf16ToUtf8(t) : std::string("<null>"); }

void WriteBytes(const String16& path, const std::vector<uint8_t>& bytes)
{
    // Being a gtest ASSERT inside a void helper, a failure returns only from this helper, and the
    // calling test goes on.
    ASSERT_TRUE(platform::WriteWholeFileAtomic(path, bytes));
}

} // namespace

// One table-driven parse case: the body after the header, the expected ParseBytes result, the
// lookups to check and at most one expected message.
struct ParseCase {
    const char* name;
    std::string body;            // the lines after "[StringTab]\r\n"
    // 1 when the whole text parsed; 0 when the header is missing or a line is malformed.
    int result;
    std::vector<std::pair<std::string, std::string>> expected; // key -> text; "<null>" = missing
    const char* message;         // parse message, or null for none
};

TEST(StringTableTest, ParseTable)
{
    // After the 8 units of "\"long\"=\"", this value carries the line far past 1023 units, so the
    // first piece ends inside the value with no closing quote.
    const std::string longValue(1500 - 8, 'v');
    // The cases show the rules: a line shorter than eight units and a line not starting with a
    // quote are skipped silently; the value runs to the last quote, keeping inner quotes and
    // backslashes as written; CR or LF alone also end a line; the first malformed line stops
    // parsing with result 0, keeping the entries read before it.
    const std::vector<ParseCase> cases = {
        {"simple", "\"a1\"=\"x\"\r\n\"bb\"=\"yy\"\r\n", 1, {{"a1", "x"}, {"bb", "yy"}}, nullptr},
        {"case sensitive keys", "\"Title\"=\"T\"\r\n\"title\"=\"t\"\r\n", 1, {{"Title", "T"}, {"title", "t"}}, nullptr},
        {"inner quotes kept", "\"q1\"=\"say \"hi\"\"\r\n", 1, {{"q1", "say \"hi\""}}, nullptr},
        {"seven characters ignored", "\"a\"=\"b\"\r\n\"cc\"=\"d\"\r\n", 1, {{"a", "<null>"}, {"cc", "d"}}, nullptr},
        {"comments and blanks", "; comment line\r\n\r\n\r\n\"k1\"=\"v\"\r\n   \"k2\"=\"w\"\r\n", 1,
         {{"k1", "v"}, {"k2", "<null>"}}, nullptr},
        {"empty value stops, earlier stay", "\"k1\"=\"v\"\r\n\"key\"=\"\"\r\n\"k3\"=\"w\"\r\n", 0,
         {{"k1", "v"}, {"key", "<null>"}, {"k3", "<null>"}}, "Error in parse string resource:'\"key\"=\"\"'"},
        {"missing separator", "\"k1\"=\"v\"\r\n\"key\" = \"v\"\r\n", 0, {{"k1", "v"}},
         "Error in parse string resource:'\"key\" = \"v\"'"},
        {"key stops at equals sign", "\"ke=y\"=\"value\"\r\n", 0, {}, "Error in parse string resource:'\"ke=y\"=\"value\"'"},
        {"unclosed value", "\"key\"=\"value\r\n", 0, {}, "Error in parse string resource:'\"key\"=\"value'"},
        {"bare LF and CR line ends", "\"k1\"=\"v1\"\n\"k2\"=\"v2\"\r\"k3\"=\"v3\"", 1,
         {{"k1", "v1"}, {"k2", "v2"}, {"k3", "v3"}}, nullptr},
        {"escapes kept as written", "\"esc\"=\"a\\nb\"\r\n", 1, {{"esc", "a\\nb"}}, nullptr},
        {"non-ASCII text", "\"umlaut\"=\"Größe ✓\"\r\n", 1, {{"umlaut", "Größe ✓"}}, nullptr},
        {"line of 1500 split after 1023", "\"long\"=\"" + longValue + "\"\r\n\"k2\"=\"v\"\r\n", 0, {},
         nullptr /* the 1023-unit head has no closing quote: malformed */},
    };
    // Each case gets a fresh capture and table, so neither messages nor entries carry over between
    // cases.
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        MessageCapture capture;
        StringTable table;
        // Every body gets the same header, and Utf16Le adds the byte-order mark.
        EXPECT_EQ(table.ParseBytes(Utf16Le("[StringTab]\r\n" + c.body)), c.result);
        for (const auto& [key, text] : c.expected) {
            String16 k = platform::Utf8ToUtf16(key);
            EXPECT_EQ(Utf8(table.FindText(k)), text) << key;
        }
        // A malformed line stops the parse, so only that one line is reported; a failing case with
        // no expected message does not have its message count checked.
        if (c.message) {
            ASSERT_EQ(g_messages.size(), 1u);
            EXPECT_EQ(platform::Utf16ToUtf8(g_messages[0]), c.message);
        } else if (c.result == 1) {
            EXPECT_TRUE(g_messages.empty());
        }
    }
}

TEST(StringTableTest, LongLineIsCutIntoTwoLines)
{
    // A 1500-unit line: the head (1023 units) is a whole entry when its last quote is inside it;
    // the tail does not start with a quote and is ignored.
    std::string head = "\"long\"=\"" + std::string(1023 - 9, 'v') + "\"";
    // 8 units of key and opening quote, plus 1014 'v', plus the closing quote make exactly 1023.
    ASSERT_EQ(head.size(), 1023u);
    // The remaining 477 'w' units form the second piece; it does not start with a quote, so it is
    // skipped like a comment line.
    std::string line = head + std::string(1500 - 1023, 'w');
    MessageCapture capture;
    StringTable table;
    // The result 1 and the lookup of k2 show that parsing goes on normally after the cut line.
    ASSERT_EQ(table.ParseBytes(Utf16Le("[StringTab]\r\n" + line + "\r\n\"k2\"=\"vv\"\r\n")), 1);
    EXPECT_EQ(Utf8(table.FindText(u"long")), std::string(1023 - 9, 'v'));
    EXPECT_EQ(Utf8(table.FindText(u"k2")), "vv");
    EXPECT_TRUE(g_messages.empty());
}

TEST(StringTableTest, HeaderForms)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int result;
        const char* firstText; // text of key "k1"
    };
    // The bytes are valid UTF-16 followed by one extra byte, making the count odd; the case
    // expects the stray byte to be dropped and the rest parsed.
    std::vector<uint8_t> odd = Utf16Le("[StringTab]\r\n\"k1\"=\"v1\"\r\n");
    odd.push_back(0x41); // a stray last byte
    // The marker may follow any text and may end the input; without it, or with no bytes at all,
    // the result is 0 and nothing is found.
    const std::vector<Case> cases = {
        {"bom and crlf", Utf16Le("[StringTab]\r\n\"k1\"=\"v1\"\r\n"), 1, "v1"},
        {"no bom", Utf16Le("[StringTab]\r\n\"k1\"=\"v1\"\r\n", false), 1, "v1"},
        {"lf only keeps first character", Utf16Le("[StringTab]\n\"k1\"=\"v1\"\n"), 1, "v1"},
        {"text before marker ignored", Utf16Le("junk \"k1\"=\"no\"\r\n[StringTab]\r\n\"k1\"=\"v1\""), 1, "v1"},
        {"no marker", Utf16Le("\"k1\"=\"v1\"\r\n"), 0, "<null>"},
        {"empty", {}, 0, "<null>"},
        {"odd byte count", odd, 1, "v1"},
        {"marker at the very end", Utf16Le("[StringTab]"), 1, "<null>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageCapture capture;
        StringTable table;
        // A fresh table per case, so k1 can only come from these bytes.
        EXPECT_EQ(table.ParseBytes(c.bytes), c.result);
        EXPECT_EQ(Utf8(table.FindText(u"k1")), c.firstText);
    }
}

TEST(StringTableTest, LookupsAndAdd)
{
    StringTable table;
    // A table with nothing parsed still answers this key with a built-in text, which the Add
    // further down overrides.
    EXPECT_EQ(Utf8(table.LookupText(u"errinit")), "Error init string");
    // LookupText falls back to the key itself, so only FindText's null tells a missing key apart
    // from one whose text equals its key.
    EXPECT_EQ(Utf8(table.LookupText(u"nope")), "nope"); // a missing key shows as itself
    EXPECT_EQ(table.FindText(u"nope"), nullptr);

    // Added out of order, then sorted: every key found by the binary search.
    const char16_t* keys[] = {u"m", u"b", u"z", u"a", u"Z", u"zz", u"é", u"", u"mm"};
    for (const char16_t* k : keys)
        table.Add(k, String16(u"text-") + k);
    table.Sort();
    // Strictly increasing keys after Sort mean no key appears twice.
    for (size_t i = 1; i < table.Count(); ++i)
        EXPECT_LT(table.Entry(i - 1).key, table.Entry(i).key);
    for (const char16_t* k : keys) {
        EXPECT_EQ(String16(table.LookupText(k)), String16(u"text-") + k);
    }
    // Upper case sorts before lower case by code unit.
    EXPECT_EQ(table.Entry(1).key, u"Z");

    // Add replaces, sorted or not, and never makes a second entry.
    size_t count = table.Count();
    // b and a already exist and only q is new, so the count rises by exactly one.
    table.Add(u"b", u"new b");
    table.Add(u"q", u"q");
    table.Add(u"a", u"new a");
    EXPECT_EQ(table.Count(), count + 1);
    // Sorting again places q where the binary search can find it.
    table.Sort();
    EXPECT_EQ(String16(table.LookupText(u"b")), u"new b");
    EXPECT_EQ(String16(table.LookupText(u"a")), u"new a");

    // The used mark.
    size_t unused = 0;
    // Finds q's index; its used counter is still 0 because nothing has looked it up yet.
    for (size_t i = 0; i < table.Count(); ++i)
        if (table.Entry(i).key == u"q") {
            EXPECT_EQ(table.Entry(i).used.load(), 0);
            unused = i;
        }
    // A LookupText hit sets the entry's used counter, which becomes 1 here.
    table.LookupText(u"q");
    EXPECT_EQ(table.Entry(unused).used.load(), 1);

    table.Add(u"errinit", u"Can not init application.");
    table.Sort();
    EXPECT_EQ(Utf8(table.LookupText(u"errinit")), "Can not init application.");
    // Clear drops every entry, the ones added here included.
    table.Clear();
    EXPECT_EQ(table.Count(), 0u);
}

TEST(StringTableTest, LocalisedFormatsAreChecked)
{
    StringTable table;
    // "%.1f" takes the double and "%s" the string, so this translation fits the call.
    table.Add(u"newversionfind", u"Version %.1f is out: %s");
    table.Add(u"bad", u"Version %s is out: %d");
    table.Add(u"evil", u"%n%s");
    table.Sort();
    // 9.5 under "%.1f" prints as "9.5".
    EXPECT_EQ(table.FormatText(u"newversionfind", 9.5, u"see the site"), u"Version 9.5 is out: see the site");
    // A translation whose placeholders do not fit gives the key, never a crash.
    EXPECT_EQ(table.FormatText(u"bad", 9.5, u"x"), u"bad");
    // A format containing %n is refused like a mismatched one, and the key comes back.
    EXPECT_EQ(table.FormatText(u"evil", u"x"), u"evil");
    // A missing key is used as the format itself, so its "%s" takes the argument and gives
    // "missing x".
    EXPECT_EQ(table.FormatText(u"missing %s", u"x"), u"missing x");
}

TEST(StringTableTest, ParseFromFileAndBaseText)
{
    TestFolder dir;
    String16 path = dir.Path(u"resource.txt");
    WriteBytes(path, Utf16Le("[StringTab]\r\n\"k1\"=\"from file\"\r\n"));
    StringTable table;
    // Parse reads the named file and returns 1 on success, or 0 when the file does not exist.
    EXPECT_EQ(table.Parse(path.c_str()), 1);
    EXPECT_EQ(Utf8(table.FindText(u"k1")), "from file");
    EXPECT_EQ(table.Parse(dir.Path(u"missing.txt").c_str()), 0);

    StringTable base;
    // The base text supplies the bytes that Parse uses when it is given nullptr instead of a path.
    base.SetBaseText(Utf16Le("[StringTab]\r\n\"k2\"=\"base\"\r\n"));
    EXPECT_EQ(base.Parse(nullptr), 1);
    EXPECT_EQ(Utf8(base.FindText(u"k2")), "base");
}

TEST(StringTableTest, LanguageOverlay)
{
    TestFolder dir;
    // Language files live in basic/Localize under the root that Scan and ApplySaved receive.
    String16 localize = dir.Path(u"basic/Localize");
    ASSERT_TRUE(platform::CreateFolders(localize));
    WriteBytes(platform::JoinPath(localize, u"Deutsch.txt"), Utf16Le("[StringTab]\r\n\"b1\"=\"zwanzig\"\r\n\"c1\"=\"dreissig\"\r\n"));
    // The upper-case extension is still listed; the empty value on its second line makes the parse
    // fail.
    WriteBytes(platform::JoinPath(localize, u"broken.TXT"), Utf16Le("[StringTab]\r\n\"b1\"=\"kaputt\"\r\n\"xx1\"=\"\"\r\n"));
    // x.txt is listed although it has no entries; a.tx, .txt and notes.md are not, and neither is
    // the folder named abc.txt.
    WriteBytes(platform::JoinPath(localize, u"x.txt"), Utf16Le("[StringTab]\r\n"));
    WriteBytes(platform::JoinPath(localize, u"a.tx"), Utf16Le("[StringTab]\r\n"));
    WriteBytes(platform::JoinPath(localize, u".txt"), Utf16Le("[StringTab]\r\n"));
    WriteBytes(platform::JoinPath(localize, u"notes.md"), Utf16Le("[StringTab]\r\n"));
    ASSERT_TRUE(platform::CreateFolder(platform::JoinPath(localize, u"abc.txt")));

    LanguageList list;
    // Entries are named without their extension, in the order the expected vector gives.
    list.Scan(platform::WithTrailingSeparator(dir.Path()));
    std::vector<String16> names;
    for (const LanguageEntry& e : list.Entries())
        names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<String16>{u"Deutsch", u"broken", u"x"}));

    // The overlay only replaces texts of keys the base table already has, which is why c1 from
    // Deutsch.txt is never found.
    auto makeBase = [](StringTable& t) {
        t.Add(u"a1", u"one");
        t.Add(u"b1", u"two");
        t.Sort();
    };
    platform::SettingsStore user(dir.Path(u"user.ini"), false);
    platform::SettingsStore machine(dir.Path(u"machine.ini"), true);

    struct Case {
        const char* saved; // null = nothing saved
        const char* locale; // LANG, with LC_ALL and LC_MESSAGES unset
        int result;
        const char* a1;
        const char* b1;
        const char* selectedAfter;
        size_t messages;
    };
    // A saved choice matches its file regardless of case and is kept in the spelling it was saved
    // in; a file that fails to parse leaves the whole table untouched (b1 stays "two", although b1
    // came before the bad line) and reports one message; an unknown name clears the selection
    // silently.
    const Case cases[] = {
        {nullptr, "C.UTF-8", 0, "one", "two", "", 0},
        {nullptr, "", 0, "one", "two", "", 0},
        // Without a choice the desktop's language, when there is a file of it.
        {nullptr, "de_DE.UTF-8", 1, "one", "zwanzig", "Deutsch", 0},
        {nullptr, "de_AT@euro", 1, "one", "zwanzig", "Deutsch", 0},
        {nullptr, "fr_FR.UTF-8", 0, "one", "two", "", 0},
        // A choice wins over the desktop.
        {"deutsch", "C.UTF-8", 1, "one", "zwanzig", "deutsch", 0},
        {"BROKEN", "de_DE.UTF-8", 0, "one", "two", "BROKEN", 1},
        {"Klingon", "de_DE.UTF-8", 0, "one", "two", "", 0},
    };
    for (const Case& c : cases) {
        // The trace names the saved choice and the locale of the failing case.
        SCOPED_TRACE(std::string(c.saved ? c.saved : "none") + " " + c.locale);
        platform::test::ScopedEnv env;
        // With LANGUAGE unset, only LANG decides the desktop language here.
        env.Unset("LANGUAGE");
        env.Unset("LC_ALL");
        env.Unset("LC_MESSAGES");
        env.Set("LANG", c.locale);
        MessageCapture capture;
        // The user store is shared by all iterations and nothing removes a written choice, so the
        // cases with nothing saved must come first.
        if (c.saved) {
            ASSERT_TRUE(user.WriteString(LanguageList::kProgramKey, LanguageList::kValueName, platform::Utf8ToUtf16(c.saved)));
        }
        StringTable table;
        makeBase(table);
        // ApplySaved answers 1 only when a language file was applied to the table.
        EXPECT_EQ(list.ApplySaved(table, platform::WithTrailingSeparator(dir.Path()), user, machine), c.result);
        EXPECT_EQ(Utf8(table.LookupText(u"a1")), c.a1);
        EXPECT_EQ(Utf8(table.LookupText(u"b1")), c.b1);
        EXPECT_EQ(table.FindText(u"c1"), nullptr); // only the language file has it
        EXPECT_EQ(platform::Utf16ToUtf8(list.Selected()), c.selectedAfter);
        EXPECT_EQ(g_messages.size(), c.messages);
    }
}

TEST(StringTableTest, LanguageOfTheLocale)
{
    // The language part must be exactly two lower-case letters, ending the string or followed by
    // an underscore; C, POSIX, the empty locale, three letters, one letter, upper case and a
    // hyphen all give the empty name.
    const std::pair<const char*, const char16_t*> cases[] = {
        {"de_DE.UTF-8", u"Deutsch"}, {"de", u"Deutsch"}, {"de_CH", u"Deutsch"}, {"en_GB.UTF-8", u"English"},
        {"fr_FR", u"Fran\u00e7ais"}, {"C", u""}, {"C.UTF-8", u""}, {"POSIX", u""}, {"", u""},
        {"deu", u""}, {"dex_DE", u""}, {"d", u""}, {"DE_de", u""}, {"de-DE", u""},
    };
    for (const auto& [locale, name] : cases)
        EXPECT_EQ(LanguageList::LanguageOfLocale(locale), String16(name)) << locale;

    // The messages locale is taken from LC_ALL first, then LC_MESSAGES, then LANG; here LANG's
    // French is never used.
    platform::test::ScopedEnv env;
    env.Set("LANG", "fr_FR.UTF-8");
    env.Set("LC_MESSAGES", "de_DE.UTF-8");
    env.Unset("LC_ALL");
    EXPECT_EQ(LanguageList::MessagesLocale(), "de_DE.UTF-8");
    env.Set("LC_ALL", "C");
    EXPECT_EQ(LanguageList::MessagesLocale(), "C");
    env.Set("LC_ALL", ""); // empty counts as not set, as in the C library
    EXPECT_EQ(LanguageList::MessagesLocale(), "de_DE.UTF-8");
}

// The desktop's language list comes before the locale, as in every gettext program, except
// under the plain C locale, which asks for untranslated texts.
TEST(StringTableTest, LanguageOfTheEnvironmentTakesTheLanguageListFirst)
{
    struct Case {
        const char* language;
        const char* lcAll;
        const char* lang;
        const char16_t* name;
    };
    // LANGUAGE is a colon-separated list whose first entry with a file wins, matched by its
    // language code (fr_CA has no file, de_AT gives Deutsch); empty or unmatched entries fall back
    // to the locale; a C or POSIX locale in LC_ALL or LANG gives no language even when LANGUAGE
    // names one, while an empty LANG does not.
    const Case cases[] = {
        {"de", "", "C.UTF-8", u"Deutsch"},
        {"de", "", "", u"Deutsch"},
        {"fr_CA:de_AT:en", "", "en_GB.UTF-8", u"Deutsch"},     // no French file: the next entry's
        {"xx:sv:fr:en:de", "", "de_DE.UTF-8", u"English"},
        {"en", "", "de_DE.UTF-8", u"English"},
        {"xx:", "", "de_DE.UTF-8", u"Deutsch"},                // no entry with a file: the locale's
        {"", "", "de_DE.UTF-8", u"Deutsch"},
        {"de", "C", "fr_FR.UTF-8", u""},                       // C: untranslated
        {"de", "POSIX", "", u""},
        {"de:en", "", "C", u""},
    };
    // One environment scope for all cases; each iteration sets all three variables, so nothing
    // leaks from the previous case.
    platform::test::ScopedEnv env;
    env.Unset("LC_MESSAGES");
    for (const Case& c : cases) {
        env.Set("LANGUAGE", c.language);
        env.Set("LC_ALL", c.lcAll);
        env.Set("LANG", c.lang);
        // The files a build has: English and German.
        const auto have = [](const String16& n) { return n == u"English" || n == u"Deutsch"; };
        EXPECT_EQ(LanguageList::LanguageOfEnvironment(have), String16(c.name))
            << "LANGUAGE=" << c.language << " LC_ALL=" << c.lcAll << " LANG=" << c.lang;
    }
}

TEST(StringTableTest, SelectStoresTheChoice)
{
    TestFolder dir;
    platform::SettingsStore user(dir.Path(u"user.ini"), false);
    platform::SettingsStore readOnly(dir.Path(u"ro.ini"), true);
    StringTable table;
    table.Add(u"restartTosee", u"Restart to see it.");
    table.Add(u"unexpect", u"Unexpected error.");
    table.Sort();

    MessageCapture capture;
    const String16 longName(200, u'L'); // longer than 127 still reads back whole
    LanguageList list;
    // Select writes the name to the store and reports the table's restart text through the message
    // sink.
    list.Select(longName, table, user);
    String16 stored;
    ASSERT_TRUE(user.ReadString(LanguageList::kProgramKey, LanguageList::kValueName, stored));
    EXPECT_EQ(stored, longName);
    // Choosing no language also asks for a restart.
    list.Select(u"", table, user);
    // With the store built with true, Select reports the table's unexpect text instead of the
    // restart text.
    list.Select(u"Deutsch", table, readOnly);
    // Both texts come from this table's entries, one message per Select call.
    ASSERT_EQ(g_messages.size(), 3u);
    EXPECT_EQ(g_messages[0], u"Restart to see it.");
    EXPECT_EQ(g_messages[1], u"Restart to see it.");
    EXPECT_EQ(g_messages[2], u"Unexpected error.");
}

TEST(StringTableTest, LogLines)
{
    TestFolder dir;
    String16 path = dir.Path(u"zendra.log");
    // The log file already has content before logging starts.
    ASSERT_TRUE(platform::test::WriteText(path, "old run\r\n"));
    AppLog log;
    // Before Start there is no log, so this Write is dropped.
    log.Write("dropped: logging is off");
    EXPECT_FALSE(log.IsOn());
    // Start removes the existing file, and nothing is created until the first Write.
    log.Start(path);
    EXPECT_FALSE(platform::PathExists(path)); // each run starts a new log
    log.Write("Image resource loaded.");
    log.Write("Resource loaded.");
    bool whole = false;
    // Every Write ends its line with CRLF, so whole must be true.
    std::vector<std::string> lines = SplitCrLf(platform::test::ReadText(path), whole);
    EXPECT_TRUE(whole);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(IsLogLine(lines[0], "Image resource loaded.")) << lines[0];
    EXPECT_TRUE(IsLogLine(lines[1], "Resource loaded.")) << lines[1];

    // Lines written from several threads at once never mix.
    log.Start(path);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&log, t] {
            // Each thread's message has its own letter and 200 of it, so any interleaving of two
            // writes would match no pattern.
            std::string msg = "thread " + std::to_string(t) + " " + std::string(200, char('a' + t));
            for (int i = 0; i < 50; ++i)
                log.Write(msg.c_str());
        });
    for (auto& th : threads)
        th.join();
    lines = SplitCrLf(platform::test::ReadText(path), whole);
    EXPECT_TRUE(whole);
    // 4 threads of 50 writes each make 200 lines.
    EXPECT_EQ(lines.size(), 200u);
    int perThread[4] = {};
    for (const std::string& l : lines) {
        bool known = false;
        for (int t = 0; t < 4; ++t)
            if (IsLogLine(l, "thread " + std::to_string(t) + " " + std::string(200, char('a' + t)))) {
                ++perThread[t];
                known = true;
            }
        EXPECT_TRUE(known) << l;
    }
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(perThread[t], 50);

    // An empty path turns logging off.
    log.Start(u"");
    EXPECT_FALSE(log.IsOn());
}

TEST(StringTableTest, OwnedString)
{
    std::unique_ptr<char16_t[]> s;
    // The pointer ends up holding the given text.
    SetOwnedString(s, u"first");
    EXPECT_EQ(String16(s.get()), u"first");
    // An empty text leaves an empty string behind, not a null pointer.
    SetOwnedString(s, u"");
    EXPECT_EQ(String16(s.get()), u"");
    // nullptr releases the string and leaves the pointer null.
    SetOwnedString(s, nullptr);
    EXPECT_EQ(s.get(), nullptr);
}

TEST(StringTableTest, BulkLoadKeepsOneEntryPerKey)
{
    // Out of order, with repeats: sorted once, the later line of a key wins.
    MessageCapture capture;
    StringTable table;
    // kb appears three times and out of order; the table keeps one entry per key, with the last
    // text read.
    ASSERT_EQ(table.ParseBytes(Utf16Le("[StringTab]\r\n\"kz\"=\"z\"\r\n\"kb\"=\"one\"\r\n\"ka\"=\"a\"\r\n"
                                       "\"kb\"=\"two\"\r\n\"kb\"=\"three\"\r\n")),
              1);
    // Three entries, in key order after the single sort.
    ASSERT_EQ(table.Count(), 3u);
    EXPECT_EQ(table.Entry(0).key, u"ka");
    EXPECT_EQ(table.Entry(1).key, u"kb");
    EXPECT_EQ(table.Entry(2).key, u"kz");
    EXPECT_EQ(Utf8(table.FindText(u"kb")), "three");
    // A second file parsed into the same table replaces texts of keys it shares.
    ASSERT_EQ(table.ParseBytes(Utf16Le("[StringTab]\r\n\"kb\"=\"four\"\r\n\"kc\"=\"c\"\r\n")), 1);
    EXPECT_EQ(table.Count(), 4u);
    EXPECT_EQ(Utf8(table.FindText(u"kb")), "four");
}
