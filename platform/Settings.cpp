// The settings store: user and machine text files of keys with DWORD and string values.
#include "platform/Settings.h"

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "platform/TextInternal.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The first line of every file is compared to this exactly, after a trailing CR is dropped; any
// other first line rejects the whole file.
constexpr std::string_view kHeader = "; Zendra settings 1";
// A larger file is not read: its values are lost and it counts as damaged.
constexpr uint64_t kMaxFileBytes = 16u << 20; // far above any real settings file

void AppendQuoted(std::string& out, StringView16 text)
{
    static const char* hex = "0123456789ABCDEF";
    out.push_back('"');
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Example: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            AppendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (c == u'\\') {
            out += "\\\\";
        } else if (c == u'"') {
            out += "\\\"";
        } else if (c == u'\n') {
            out += "\\n";
        } else if (c == u'\r') {
            out += "\\r";
        } else if (c == u'\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF)) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                out.push_back(hex[(c >> shift) & 15]);
        } else {
            AppendUtf8(out, c);
        }
    }
    out.push_back('"');
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses a quoted text starting at line[i] (the opening quote); leaves i after the closing quote.
bool ReadQuoted(std::string_view line, size_t& i, String16& out)
{
    if (i >= line.size() || line[i] != '"')
        return false;
    ++i;
    out.clear();
    while (i < line.size()) {
        char c = line[i];
        if (c == '"') {
            ++i;
            return true;
        }
        if (c == '\\') {
            if (i + 1 >= line.size())
                return false;
            char e = line[i + 1];
            i += 2;
            switch (e) {
            case '\\': out.push_back(u'\\'); break;
            case '"': out.push_back(u'"'); break;
            case 'n': out.push_back(u'\n'); break;
            case 'r': out.push_back(u'\r'); break;
            case 't': out.push_back(u'\t'); break;
            case 'u': {
                if (i + 4 > line.size())
                    return false;
                unsigned v = 0;
                for (int k = 0; k < 4; ++k) {
                    int h = HexValue(line[i + k]);
                    if (h < 0)
                        return false;
                    v = v * 16 + static_cast<unsigned>(h);
                }
                out.push_back(static_cast<char16_t>(v));
                i += 4;
                break;
            }
            default:
                return false;
            }
            continue;
        }
        // Tabs and other raw control bytes are refused, since AppendQuoted always escapes them.
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
        char32_t cp;
        size_t next;
        if (!DecodeUtf8At(line, i, cp, next))
            return false;
        AppendUtf16(out, cp);
        i = next;
    }
    return false; // no closing quote
}

} // namespace

// Another running instance may write the same file: every read-modify-write holds an advisory
// lock on the file's folder, so that neither drops what the other wrote in between.
SettingsStore::FolderLock::FolderLock(const String16& filePath)
{
    // The lock is on the folder because the settings file itself may be missing or renamed aside
    // to .bad, while the folder stays.
    const std::string folder = ToNativePath(ParentFolder(filePath));
    if (folder.empty())
        return;
    m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
        return;
    // A few seconds at most: an instance stuck inside a write must not hang this one.
    for (int waitedMs = 0; flock(m_fd, LOCK_EX | LOCK_NB) != 0; waitedMs += 5) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || waitedMs >= 5000) {
            // No locking here (some network file systems), or none to be had: go on as a
            // single writer would.
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        usleep(5000);
    }
}

SettingsStore::FolderLock::~FolderLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock
}

// The folder is created first, so on a first write there is a folder to open for the lock.
// m_folderLocked tells RefreshLocked not to lock again: a second flock from this process would
// wait on its own lock for the full five seconds.
SettingsStore::WriteGuard::WriteGuard(SettingsStore& store)
    : m_store(store)
{
    if (!store.m_path.empty())
        CreateFolders(ParentFolder(store.m_path)); // the folder carries the lock
    m_lock.emplace(store.m_path);
    store.m_folderLocked = true;
}

// Only the flag is cleared here; the lock is released afterwards, when m_lock is destroyed.
SettingsStore::WriteGuard::~WriteGuard()
{
    m_store.m_folderLocked = false;
}

// Returns false and clears out when the header is missing; otherwise out gets every good line, and
// the result says whether all lines were good. Empty text never enters the loop, so it parses as
// good and empty.
bool ParseSettingsText(std::string_view text, SettingsData& out)
{
    // One bad line costs only itself (and the values under a bad section line, whose key is
    // unknown); a file without the header is not a settings file at all.
    SettingsData data;
    SettingsValues* current = nullptr;
    bool first = true;
    bool clean = true;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (first) {
            if (line != kHeader) {
                out.clear();
                return false;
            }
            first = false;
            continue;
        }
        if (line.empty() || line[0] == ';')
            continue;
        size_t i = 0;
        String16 name;
        if (line[0] == '[') {
            i = 1;
            current = nullptr;
            // A section line must be exactly a quoted, non-empty name inside brackets. A bad one
            // sets current to null, so values are dropped up to the next good section.
            if (!ReadQuoted(line, i, name) || i + 1 != line.size() || line[i] != ']' || name.empty())
                clean = false;
            else
                current = &data[name];
            continue;
        }
        // The name is followed directly by '=', with no blanks in between.
        if (!current || !ReadQuoted(line, i, name) || i >= line.size() || line[i] != '=') {
            clean = false;
            continue;
        }
        ++i;
        SettingsValue value;
        std::string_view rest = line.substr(i);
        if (rest.substr(0, 6) == "dword:") {
            // Exactly eight hex digits and nothing after them: "dword:0000002A" gives 42, and
            // "dword:2A" is a bad line.
            bool ok = rest.size() == 14;
            uint32_t v = 0;
            for (size_t k = 6; ok && k < 14; ++k) {
                int h = HexValue(rest[k]);
                ok = h >= 0;
                v = v * 16 + static_cast<uint32_t>(ok ? h : 0);
            }
            if (!ok) {
                clean = false;
                continue;
            }
            value.type = SettingsValue::Type::Dword;
            value.dword = v;
        } else {
            // i still points just past '=', where rest starts.
            if (!ReadQuoted(line, i, value.text) || i != line.size()) {
                clean = false;
                continue;
            }
            value.type = SettingsValue::Type::String;
        }
        (*current)[name] = std::move(value);
    }
    out = std::move(data);
    return clean;
}

// Writes the header, a blank line before each section, and quoted names and values, in the
// iteration order of SettingsData. Dwords get eight uppercase hex digits, the only form the parser
// accepts.
std::string FormatSettingsText(const SettingsData& data)
{
    std::string out(kHeader);
    out += "\n";
    for (const auto& [key, values] : data) {
        out += "\n[";
        AppendQuoted(out, key);
        out += "]\n";
        for (const auto& [name, value] : values) {
            AppendQuoted(out, name);
            out += "=";
            if (value.type == SettingsValue::Type::Dword) {
                char buf[16];
                snprintf(buf, sizeof(buf), "dword:%08X", static_cast<unsigned>(value.dword));
                out += buf;
            } else {
                AppendQuoted(out, value.text);
            }
            out += "\n";
        }
    }
    return out;
}

// No file access here; the file is first read by the first call that refreshes.
SettingsStore::SettingsStore(String16 filePath, bool readOnly)
    : m_path(std::move(filePath)), m_readOnly(readOnly)
{
}

// m_loaded is cleared so the next access reads the new path instead of the old cached values.
void SettingsStore::SetFile(String16 filePath)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_path = std::move(filePath);
    m_loaded = false;
    m_damaged = false;
    m_failureTold = false;
    m_data.clear();
}

String16 SettingsStore::File() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_path;
}

// Caller holds m_mutex. The file is reread only when not loaded yet, after an unreadable read, or
// when its inode, size or modification time differ; a missing file has the all-zero stamp and
// empty data.
void SettingsStore::RefreshLocked(int attempt)
{
    std::string native = ToNativePath(m_path);
    struct stat st {};
    int64_t stamp[4] = {0, 0, 0, 0};
    bool exists = !native.empty() && stat(native.c_str(), &st) == 0;
    if (exists) {
        stamp[0] = static_cast<int64_t>(st.st_ino);
        stamp[1] = static_cast<int64_t>(st.st_size);
        stamp[2] = static_cast<int64_t>(st.st_mtim.tv_sec);
        stamp[3] = static_cast<int64_t>(st.st_mtim.tv_nsec);
    }
    if (m_loaded && !m_unreadable && std::equal(stamp, stamp + 4, m_stamp))
        return;
    m_loaded = true;
    m_damaged = false;
    m_unreadable = false;
    std::copy(stamp, stamp + 4, m_stamp);
    m_data.clear();
    if (!exists)
        return;
    // A file that cannot be opened or read is not damaged: it is left alone, read as empty, and
    // not written over (its values would be lost). One that is far too large is damaged.
    std::vector<uint8_t> bytes;
    platform::File f;
    int64_t size = -1;
    bool opened = f.Open(m_path, FileMode::Read);
    if (opened)
        size = f.Size();
    // When the open or the size fails, m_unreadable is set only for a regular file; for anything
    // else the store reads as empty and writes are not blocked.
    if (!opened || size < 0) {
        m_unreadable = IsRegularFile(m_path);
        m_readError = f.LastError();
        return;
    }
    bool read = false;
    if (static_cast<uint64_t>(size) <= kMaxFileBytes) {
        bytes.resize(static_cast<size_t>(size));
        read = f.ReadExact(bytes.data(), bytes.size());
        uint8_t more;
        if (read && f.Read(&more, 1) != 0)
            read = false; // grew while being read: take it as damaged rather than half
        else if (!read && f.LastError() != 0) {
            m_unreadable = true;
            m_readError = f.LastError();
            return;
        }
    }
    f.Close();
    SettingsData parsed;
    if (read && ParseSettingsText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), parsed)) {
        m_data = std::move(parsed);
        return;
    }
    // Only a writable store sets the damaged file aside.
    if (!m_readOnly) {
        // Keep the damaged file for inspection; the next write starts afresh. Another instance
        // may have put a sound file in its place meanwhile: that one is read, not set aside.
        std::optional<FolderLock> lock;
        if (!m_folderLocked)
            lock.emplace(m_path);
        std::vector<uint8_t> now;
        // The file is read again under the folder lock, and a retry follows while attempt is below
        // 3 if it differs or cannot be read. The lock is released first so the retry can take its
        // own.
        if (read && attempt < 3 && (!ReadWholeFile(m_path, now, kMaxFileBytes) || now != bytes)) {
            lock.reset();
            m_loaded = false;
            // m_loaded is cleared so the retry gets past the stamp check.
            RefreshLocked(attempt + 1);
            return;
        }
        m_damaged = true;
        if (read)
            m_data = std::move(parsed); // every good line stays
        std::string bad = native + ".bad";
        if (rename(native.c_str(), bad.c_str()) == 0)
            std::fill(m_stamp, m_stamp + 4, 0);
        return;
    }
    // A read-only store keeps the damaged file in place but still reports the damage and keeps the
    // good lines.
    m_damaged = true;
    if (read)
        m_data = std::move(parsed);
}

// Writes the whole of changed and adopts it only on success. An unreadable file is never replaced;
// the error of its read is reported instead. m_commitError holds errno after a failed write.
bool SettingsStore::CommitLocked(SettingsData changed)
{
    m_commitError = 0;
    if (m_readOnly || m_path.empty())
        return false;
    if (m_unreadable) {
        m_commitError = m_readError;
        return false;
    }
    CreateFolders(ParentFolder(m_path));
    std::string text = FormatSettingsText(changed);
    if (!WriteWholeFileAtomic(m_path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()))) {
        m_commitError = errno;
        return false;
    }
    m_data = std::move(changed);
    // Remember what was written, so that the next read does not parse it again.
    m_loaded = false;
    RefreshLocked();
    return true;
}

// Refreshes first; a value of the other type counts as absent. The pointer is valid only while
// m_mutex is held and until the next refresh.
const SettingsValue* SettingsStore::FindLocked(StringView16 key, StringView16 name, SettingsValue::Type type)
{
    RefreshLocked();
    auto k = m_data.find(String16(key));
    if (k == m_data.end())
        return nullptr;
    auto v = k->second.find(String16(name));
    if (v == k->second.end() || v->second.type != type)
        return nullptr;
    return &v->second;
}

bool SettingsStore::ReadDword(StringView16 key, StringView16 name, uint32_t& out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const SettingsValue* v = FindLocked(key, name, SettingsValue::Type::Dword);
    if (!v)
        return false;
    out = v->dword;
    return true;
}

bool SettingsStore::ReadString(StringView16 key, StringView16 name, String16& out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const SettingsValue* v = FindLocked(key, name, SettingsValue::Type::String);
    if (!v)
        return false;
    out = v->text;
    return true;
}

namespace {

std::mutex g_failureSinkLock;
SettingsWriteFailureSink g_failureSink;

// The sink is copied under its lock and called outside it, so the sink may call
// SetSettingsWriteFailureSink or a store without waiting on either lock.
void TellWriteFailure(const String16& path, int error)
{
    SettingsWriteFailureSink sink;
    {
        std::lock_guard guard(g_failureSinkLock);
        sink = g_failureSink;
    }
    if (sink)
        sink(path, error);
}

} // namespace

void SetSettingsWriteFailureSink(SettingsWriteFailureSink sink)
{
    std::lock_guard guard(g_failureSinkLock);
    g_failureSink = std::move(sink);
}

// Reports only the first failure for each file (SetFile allows another); read-only stores and
// stores without a path never report.
bool SettingsStore::FirstFailureLocked(String16& path, int& error)
{
    if (m_failureTold || m_readOnly || m_path.empty())
        return false;
    m_failureTold = true;
    path = m_path;
    error = m_commitError;
    return true;
}

bool SettingsStore::WriteValue(StringView16 key, StringView16 name, SettingsValue value)
{
    // An empty key is refused, but an empty name is a valid value name.
    if (key.empty())
        return false;
    String16 failedPath;
    int error = 0;
    bool tell = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_readOnly)
            return false;
        WriteGuard guard(*this);
        RefreshLocked(); // pick up what another process wrote meanwhile
        // The change goes into a copy, so a failed commit leaves m_data as it was.
        SettingsData changed = m_data;
        changed[String16(key)][String16(name)] = std::move(value);
        if (CommitLocked(std::move(changed)))
            return true;
        tell = FirstFailureLocked(failedPath, error);
    }
    // Reported only after m_mutex is released.
    if (tell)
        TellWriteFailure(failedPath, error);
    return false;
}

bool SettingsStore::WriteDword(StringView16 key, StringView16 name, uint32_t value)
{
    SettingsValue v;
    v.type = SettingsValue::Type::Dword;
    v.dword = value;
    return WriteValue(key, name, std::move(v));
}

bool SettingsStore::WriteString(StringView16 key, StringView16 name, StringView16 value)
{
    SettingsValue v;
    v.type = SettingsValue::Type::String;
    v.text = String16(value);
    return WriteValue(key, name, std::move(v));
}

bool SettingsStore::DeleteValue(StringView16 key, StringView16 name)
{
    String16 failedPath;
    int error = 0;
    bool tell = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_readOnly)
            return false;
        WriteGuard guard(*this);
        RefreshLocked();
        SettingsData changed = m_data;
        auto k = changed.find(String16(key));
        // A missing key or name returns false without writing and without reporting a failure.
        // Removing the last value leaves an empty section in place.
        if (k == changed.end() || k->second.erase(String16(name)) == 0)
            return false;
        if (CommitLocked(std::move(changed)))
            return true;
        tell = FirstFailureLocked(failedPath, error);
    }
    if (tell)
        TellWriteFailure(failedPath, error);
    return false;
}

bool SettingsStore::KeyExists(StringView16 key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    RefreshLocked();
    // True for a section even when it has no values.
    return m_data.count(String16(key)) != 0;
}

bool SettingsStore::LastLoadWasDamaged()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    RefreshLocked();
    // After a damaged file is set aside this stays true until a file is read again, such as after
    // the next good write.
    return m_damaged;
}

String16 DefaultUserSettingsFile()
{
    String16 config = UserConfigFolder();
    // An empty result gives a store that reads as empty and refuses every write.
    return config.empty() ? String16() : JoinPath(config, u"zendra/settings.txt");
}

String16 DefaultMachineSettingsFile()
{
    String16 program = ProgramFolder();
    return program.empty() ? String16() : JoinPath(program, u"settings.txt");
}

namespace {

SettingsStore& UserStore()
{
    // Function-local statics, built on first use: the user store is writable and the machine store
    // is read-only.
    static SettingsStore store(DefaultUserSettingsFile(), false);
    return store;
}

SettingsStore& MachineStore()
{
    static SettingsStore store(DefaultMachineSettingsFile(), true);
    return store;
}

} // namespace

SettingsStore& Settings(SettingsScope scope)
{
    return scope == SettingsScope::User ? UserStore() : MachineStore();
}

// Both stores drop their cached values and read the new files on next use.
void SetSettingsFiles(String16 userFile, String16 machineFile)
{
    UserStore().SetFile(std::move(userFile));
    MachineStore().SetFile(std::move(machineFile));
}

} // namespace platform
