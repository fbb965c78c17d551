// The string table: parsing the UTF-16LE string files, sorted lookups, the language overlay
// and choice, and the log.
#include "ui/StringTable.h"

#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Read and written atomically, so a sink may be installed on one thread while another shows a
// message; null sends messages to standard error.
std::atomic<ResourceMessageSink> g_messageSink{nullptr};

// Orders Sort's entries by code units, the same order StringView16::compare gives IndexOf's binary
// search, so both agree where a key sits.
bool KeyLess(const std::unique_ptr<StringEntry>& a, const std::unique_ptr<StringEntry>& b)
{
    // std::u16string compares char16_t as unsigned code units: no locale, case-sensitive.
    return a->key < b->key;
}

// Only text after the first occurrence of this marker is parsed; anything before it, a leading
// U+FEFF included, is ignored.
constexpr StringView16 kMarker = u"[StringTab]";

} // namespace

void SetResourceMessageSink(ResourceMessageSink sink)
{
    g_messageSink.store(sink);
}

void ShowResourceMessage(StringView16 text)
{
    if (ResourceMessageSink sink = g_messageSink.load()) {
        sink(text);
        return;
    }
    std::string utf8 = platform::Utf16ToUtf8(text);
    std::fprintf(stderr, "%s\n", utf8.c_str());
}

// ---- lookups ------------------------------------------------------------------------------

ptrdiff_t StringTable::IndexOf(StringView16 key) const
{
    // Before Sort has run, or after an out-of-order Add, duplicates may exist; the linear scan
    // then returns the earliest added.
    if (!m_sorted) {
        for (size_t i = 0; i < m_entries.size(); ++i)
            if (m_entries[i]->key == key)
                return ptrdiff_t(i);
        return -1;
    }
    ptrdiff_t low = 0, high = ptrdiff_t(m_entries.size()) - 1;
    while (low <= high) {
        ptrdiff_t middle = low + (high - low) / 2;
        int c = StringView16(m_entries[size_t(middle)]->key).compare(key);
        if (c == 0)
            return middle;
        if (c > 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return -1;
}

const char16_t* StringTable::FindText(StringView16 key) const
{
    ptrdiff_t i = IndexOf(key);
    if (i < 0)
        return nullptr;
    StringEntry& e = *m_entries[size_t(i)];
    // Records that the entry was asked for, even through a const table.
    e.used.store(1, std::memory_order_relaxed);
    return e.text.c_str();
}

const char16_t* StringTable::LookupText(const char16_t* key) const
{
    if (!key)
        return u"";
    if (const char16_t* text = FindText(key))
        return text;
    // Unknown keys come back as the key itself, so a missing string shows its key; only "errinit"
    // has a built-in fallback.
    if (StringView16(key) == u"errinit")
        return u"Error init string";
    return key;
}

// ---- changes ------------------------------------------------------------------------------

void StringTable::Add(StringView16 key, StringView16 text)
{
    // An existing key keeps its place and only its text changes, so sortedness is unaffected.
    ptrdiff_t i = IndexOf(key);
    if (i >= 0) {
        m_entries[size_t(i)]->text.assign(text);
        return;
    }
    auto entry = std::make_unique<StringEntry>();
    entry->key.assign(key);
    entry->text.assign(text);
    // Sortedness survives only a strictly increasing append: after last key "b", adding "c" keeps
    // m_sorted, adding "a" clears it and lookups fall back to the linear scan.
    if (m_sorted && !m_entries.empty() && !(m_entries.back()->key < entry->key))
        m_sorted = false;
    m_entries.push_back(std::move(entry));
}

// Skips the duplicate search, so a bulk load costs no lookup per line; duplicates are left for
// Sort.
void StringTable::AppendUnchecked(StringView16 key, StringView16 text)
{
    auto entry = std::make_unique<StringEntry>();
    entry->key.assign(key);
    entry->text.assign(text);
    m_entries.push_back(std::move(entry));
    m_sorted = false;
}

void StringTable::Sort()
{
    // Stable, so of entries with one key the one added last ends a run: it is the one kept.
    std::stable_sort(m_entries.begin(), m_entries.end(), KeyLess);
    size_t kept = 0;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        // An entry is kept only when the next has a different key, i.e. the last of each run: x:1,
        // y:2, x:3 sort to x:1, x:3, y:2, and x:3, y:2 remain.
        if (i + 1 < m_entries.size() && m_entries[i + 1]->key == m_entries[i]->key)
            continue;
        if (kept != i)
            m_entries[kept] = std::move(m_entries[i]);
        ++kept;
    }
    m_entries.resize(kept);
    m_sorted = true;
}

void StringTable::Clear()
{
    m_entries.clear();
    m_sorted = true;
}

// ---- parsing ------------------------------------------------------------------------------

int StringTable::Parse(const char16_t* path)
{
    // A null path parses the built-in base text instead of a file.
    if (!path)
        return ParseBytes(m_baseText);
    std::vector<uint8_t> bytes;
    // A string file is text of a few hundred kilobytes; anything far larger is not ours.
    if (!platform::ReadWholeFile(path, bytes, 64u << 20))
        return 0;
    return ParseBytes(bytes);
}

int StringTable::ParseBytes(std::span<const uint8_t> bytes)
{
    // UTF-16LE without a terminator: the text ends with the data (an odd last byte is dropped).
    String16 text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    int result = ParseText(text);
    // Sorting even after a failed parse keeps the lines accepted before the error deduplicated and
    // searchable.
    Sort();
    return result;
}

int StringTable::ParseText(StringView16 text)
{
    size_t marker = text.find(kMarker);
    if (marker == StringView16::npos)
        return 0;
    // Skip the marker and its line end, whatever kind of line end it is.
    size_t pos = marker + kMarker.size();
    while (pos < text.size() && (text[pos] == u'\r' || text[pos] == u'\n'))
        ++pos;

    while (pos < text.size()) {
        size_t end = pos;
        // A line longer than kMaxLine code units is cut there, and its rest is read as the next
        // line.
        while (end < text.size() && end - pos < size_t(kMaxLine) && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        StringView16 line = text.substr(pos, end - pos);
        pos = end;
        // Runs of CR and LF are consumed together, so blank lines never reach the checks below.
        while (pos < text.size() && (text[pos] == u'\r' || text[pos] == u'\n'))
            ++pos;

        // Lines of seven or fewer code units, or not starting with a quote, are skipped without
        // error.
        if (line.size() <= 7 || line[0] != u'"')
            continue;
        // The key ends at the first quote or '=' after the opening quote, so it cannot contain
        // either. For "ok"="Yes": keyEnd 3, valueStart 6, lastQuote 9, key "ok", value "Yes".
        size_t keyEnd = line.find_first_of(u"\"=", 1);
        size_t valueStart = keyEnd + 3;
        // The value runs to the last quote, so it may contain quotes; text after that quote is
        // ignored, and lastQuote > valueStart demands a non-empty value.
        size_t lastQuote = line.rfind(u'"');
        bool wellFormed = keyEnd != StringView16::npos && line.substr(keyEnd, 3) == u"\"=\"" &&
                          lastQuote != StringView16::npos && lastQuote > valueStart;
        if (!wellFormed) {
            String16 message = u"Error in parse string resource:'";
            message.append(line);
            message.append(u"'");
            ShowResourceMessage(message);
            // Parsing stops at the first malformed line; entries appended before it stay in the
            // table.
            return 0;
        }
        // A bulk load sorts once at the end (a later line with the same key wins there).
        AppendUnchecked(line.substr(1, keyEnd - 1), line.substr(valueStart, lastQuote - valueStart));
    }
    return 1;
}

// ---- owned strings ------------------------------------------------------------------------

void SetOwnedString(std::unique_ptr<char16_t[]>& owned, const char16_t* text)
{
    owned.reset();
    if (!text)
        return;
    size_t n = std::char_traits<char16_t>::length(text);
    owned.reset(new char16_t[n + 1]);
    // Copies n + 1 units so the terminator comes along; a null text leaves owned empty.
    std::memcpy(owned.get(), text, (n + 1) * sizeof(char16_t));
}

// ---- log ----------------------------------------------------------------------------------

void AppLog::Start(StringView16 path)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_path.assign(path);
    // An empty path turns logging off; a non-empty one deletes any earlier file so each start
    // begins a fresh log.
    m_on = !m_path.empty();
    if (m_on)
        platform::DeleteFile(m_path);
}

bool AppLog::IsOn() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_on;
}

void AppLog::Write(const char* text)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_on || !text)
        return;
    std::string line;
    char ticks[16];
    // Zero-padded ticks and a space, e.g. 1234 gives "00001234 "; a 32-bit count needs at most ten
    // digits, which fit.
    std::snprintf(ticks, sizeof ticks, "%08u ", unsigned(platform::GetTickCount32()));
    line.append(ticks).append(text).append("\r\n");
    platform::File file;
    // The file is reopened for each line and written at its end, appending after whatever is
    // there.
    if (!file.Open(m_path, platform::FileMode::OpenAlways))
        return; // a log that cannot be written is dropped silently
    if (file.Seek(0, platform::SeekFrom::End))
        file.Write(line.data(), line.size());
    file.Close();
}

// ---- languages ----------------------------------------------------------------------------

void LanguageList::Scan(StringView16 programFolder)
{
    m_entries.clear();
    // An empty program folder makes the path relative to the current directory.
    String16 folder = programFolder.empty() ? String16(u"basic/Localize")
                                            : platform::JoinPath(platform::JoinPath(programFolder, u"basic"), u"Localize");
    std::vector<platform::FileInfo> files;
    if (!platform::ListFolder(folder, u"*", files))
        return;
    for (const platform::FileInfo& f : files) {
        // Names are case-sensitive here, but "DE.TXT" is plainly a language file too.
        if (f.isDirectory || f.name.size() <= 4 || !platform::EndsWithNoCase(f.name, u".txt"))
            continue;
        // The language name is the file name without its extension: "Deutsch.txt" is listed as
        // "Deutsch".
        m_entries.push_back({platform::JoinPath(folder, f.name), f.name.substr(0, f.name.size() - 4)});
    }
}

String16 LanguageList::LanguageOfLocale(std::string_view locale)
{
    // "ll", "ll_CC", "ll_CC.charset", "ll@modifier": the language is the leading letters.
    size_t n = 0;
    while (n < locale.size() && locale[n] >= 'a' && locale[n] <= 'z')
        ++n;
    // Accepts two or three lowercase letters followed by the end or '_', '.', '@': "de_DE.UTF-8"
    // gives "de"; "C", "DE" and "english" give an empty name.
    if (n < 2 || n > 3 || (n < locale.size() && locale[n] != '_' && locale[n] != '.' && locale[n] != '@'))
        return {};
    static constexpr struct {
        std::string_view code;
        const char16_t* name;
    } kFiles[] = {{"de", u"Deutsch"}, {"en", u"English"},  {"fr", u"Fran\u00e7ais"}, {"es", u"Espa\u00f1ol"},
                  {"it", u"Italiano"}, {"nl", u"Nederlands"}, {"pl", u"Polski"}, {"pt", u"Portugu\u00eas"}};
    for (const auto& f : kFiles)
        if (locale.substr(0, n) == f.code)
            return f.name;
    return {};
}

std::string LanguageList::MessagesLocale()
{
    // LC_ALL overrides LC_MESSAGES, which overrides LANG; a set but empty variable counts as
    // unset.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(name); v && *v)
            return v;
    return {};
}

String16 LanguageList::LanguageOfEnvironment(const std::function<bool(const String16&)>& have)
{
    const std::string locale = MessagesLocale();
    if (locale != "C" && locale != "POSIX") {
        if (const char* list = std::getenv("LANGUAGE"); list && *list) {
            const std::string_view all(list);
            // Walks the colon-separated entries, empty ones mapping to no name. With LANGUAGE
            // "fr:de" and only a Deutsch file, "fr" fails have() and "de" is returned.
            for (size_t at = 0; at <= all.size();) {
                size_t end = all.find(':', at);
                if (end == std::string_view::npos)
                    end = all.size();
                if (String16 name = LanguageOfLocale(all.substr(at, end - at)); !name.empty() && have(name))
                    return name;
                at = end + 1;
            }
        }
    }
    // Returned without the have() test; ApplySaved matches it against the list afterwards.
    return LanguageOfLocale(locale);
}

int LanguageList::ApplySaved(StringTable& table, StringView16 programFolder, platform::SettingsStore& user,
                             platform::SettingsStore& machine)
{
    String16 name;
    // The user's saved choice wins over the machine-wide one; with neither, the environment
    // decides below.
    if (!user.ReadString(kProgramKey, kValueName, name) && !machine.ReadString(kProgramKey, kValueName, name))
        name.clear();
    if (name.size() > kMaxName)
        name.resize(kMaxName);
    // Scan must run first: the have() callback searches m_entries.
    Scan(programFolder);
    if (name.empty())
        name = LanguageOfEnvironment([this](const String16& n) {
            return std::any_of(m_entries.begin(), m_entries.end(),
                               [&](const LanguageEntry& e) { return platform::EqualsNoCase(e.name, n); });
        });
    m_selected = name;
    if (m_selected.empty())
        return 0;
    for (const LanguageEntry& e : m_entries)
        if (platform::EqualsNoCase(e.name, m_selected))
            return ApplyFile(table, e.path);
    // A name with no matching file is forgotten, so m_selected names only an applied language.
    m_selected.clear();
    return 0;
}

int LanguageList::ApplyFile(StringTable& table, StringView16 path)
{
    // The language file is parsed into its own table so a failure leaves the main table untouched;
    // Parse sorts it for FindText's binary search.
    StringTable language;
    String16 p(path);
    if (!language.Parse(p.c_str()))
        return 0;
    // Only keys already in the main table are overwritten; keys only in the language file are
    // ignored.
    for (size_t i = 0; i < table.Count(); ++i) {
        StringEntry& e = table.Entry(i);
        if (e.key.empty())
            continue;
        if (const char16_t* text = language.FindText(e.key))
            e.text = text;
    }
    return 1;
}

void LanguageList::Select(StringView16 name, const StringTable& table, platform::SettingsStore& user)
{
    // Truncated to kMaxName, the limit ApplySaved applies when reading.
    m_selected.assign(name.substr(0, std::min(name.size(), kMaxName)));
    bool stored = false;
    if (user.WriteString(kProgramKey, kValueName, m_selected)) {
        String16 back;
        // Read back at the full capacity: a long name must not look like a failed write.
        stored = user.ReadString(kProgramKey, kValueName, back) && platform::EqualsNoCase(back, m_selected);
    }
    // The message text is looked up in the table, so it appears in the language currently loaded.
    ShowResourceMessage(table.LookupText(stored ? u"restartTosee" : u"unexpect"));
}
