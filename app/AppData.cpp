// The per-user state: config.dat, the data and program folders, temporary file names.
#include "app/AppData.h"

#include "app/CrashStatus.h"
#include "ui/ErrorText.h"
#include "ui/Registry.h"
#include "ui/UiSeams.h"
#include "imaging/DocStream.h"
#include "imaging/ImageBuffer.h"
#include "platform/Calendar.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Format.h"
#include "platform/Path.h"
#include "platform/Settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <string_view>
#include <utility>

using namespace platform;

AppData theAppData;
int VersionDisplayOffsetTenths = 5;

namespace {

std::mutex g_sinkLock;
AppDataMessageSink g_sink;
// Made again when shown: by then the window's string table speaks the user's language.
std::vector<std::function<std::u16string()>> g_unshown;

void ShowMessage(const std::function<std::u16string()>& make)
{
    AppDataMessageSink sink;
    {
        std::lock_guard guard(g_sinkLock);
        sink = g_sink;
        if (!sink)
            g_unshown.push_back(make);
    }
    if (sink)
        sink(make());
    else
        std::fprintf(stderr, "%s\n", Utf16ToUtf8(make()).c_str());
}

constexpr char16_t kTempSuffix[] = u".zdtmp";
constexpr size_t kMaxTempName = 63;

void PutFavourite(const FavouriteFolder& f, uint8_t* out)
{
    PutText16(out, f.name, 32);
    PutText16(out + 64, f.path, 1024);
    std::copy(f.extra, f.extra + sizeof f.extra, out + 64 + 2048);
}

void GetFavourite(const uint8_t* in, FavouriteFolder& f)
{
    GetText16(in, f.name, 32);
    GetText16(in + 64, f.path, 1024);
    std::copy(in + 64 + 2048, in + kFavouriteFolderBytes, f.extra);
}

void SetToPictures(char16_t (&folder)[1024])
{
    CopyText(folder, PicturesFolder());
}

// The message of a config.dat that could not be written, naming it and why (where its links
// lead when it is one, what stands there when that is no file).
std::function<std::u16string()> WriteFailedText(const char16_t* path, int reported)
{
    return [file = String16(path), reported] {
        return std::u16string(kAppDataWriteFailedText) + u"\n" + SaveFailureText(file, reported);
    };
}

// The user's settings file could not be written: said once (platform::SetSettingsWriteFailureSink),
// naming it and why, since every change after it is lost too.
std::function<std::u16string()> SettingsUnwrittenText(const String16& path, int error)
{
    return [path, error] {
        std::u16string why = WriteProblemText(path, error);
        if (why.empty() && error)
            why = ErrorReasonText(error, true); // a file that could not even be read
        const char16_t* format = UiText(u"settingsUnwritten");
        if (std::u16string_view(format) == u"settingsUnwritten") // no texts yet: the words of the English table
            format = u"Zendra cannot save its settings in %s: %s. Settings you change are not kept for the next start.";
        return Format(format, DisplayPath(path), why).value_or(DisplayPath(path));
    };
}

class TempNamesAdapter final : public ITempFileNames {
public:
    std::u16string MakeTempFileName(const std::u16string& prefix) override
    {
        return theAppData.MakeTempFileName(prefix);
    }
    std::u16string MakeHeldTempFile(const std::u16string& prefix, File& hold) override
    {
        return theAppData.MakeHeldTempFile(prefix, hold);
    }
    void ReleaseTempFile(const std::u16string& path) override { theAppData.ReleaseTempFile(path); }
};

// The names may be handed out by any thread that starts a history.
std::mutex g_tempNamesLock;

bool FileIdentity(File& file, AppData::TempFileId& id)
{
    return file.Identity(id.device, id.inode);
}

} // namespace

void SetAppDataMessageSink(AppDataMessageSink sink)
{
    std::lock_guard guard(g_sinkLock);
    g_sink = std::move(sink);
}

std::vector<std::u16string> TakeUnshownAppDataMessages()
{
    std::vector<std::function<std::u16string()>> unshown;
    {
        std::lock_guard guard(g_sinkLock);
        unshown = std::exchange(g_unshown, {});
    }
    std::vector<std::u16string> texts;
    for (const auto& make : unshown)
        texts.push_back(make());
    return texts;
}

ITempFileNames& AppDataTempFileNames()
{
    static TempNamesAdapter adapter;
    return adapter;
}

bool AppData::AddFavourite(const FavouriteFolder& folder)
{
    // Loading refuses a file of more than 256 favourites: never let the list grow past it.
    if (favourites.size() >= kMaxFavourites)
        return false;
    favourites.push_back(folder);
    return true;
}

int AppData::Load()
{
    favourites.clear();
    std::fill(std::begin(albumStartFolder), std::end(albumStartFolder), u'\0');

    File file;
    if (!file.Open(BufferView(configPath), FileMode::Read)) {
        SetToPictures(albumStartFolder);
        Save();
        return 1;
    }
    uint8_t head[3] = {};
    // A file too short for N counts as one without favourites.
    const uint16_t n = file.ReadExact(head, 3) ? GetU16(head + 1) : 0;
    if (n > kMaxFavourites)
        return 0;

    bool valid = true;
    std::vector<uint8_t> record(kFavouriteFolderBytes);
    for (uint16_t i = 0; i < n && valid; ++i) {
        // A record cut short by the end of the file is not taken.
        if (!file.ReadExact(record.data(), record.size())) {
            valid = false;
            break;
        }
        FavouriteFolder f;
        GetFavourite(record.data(), f);
        favourites.push_back(f);
    }
    uint8_t word[2];
    if (valid && !file.ReadExact(word, 2))
        valid = false;
    if (valid) {
        const uint16_t length = GetU16(word);
        // The field holds 1023 characters and a terminator; a longer one cannot be ours.
        if (length >= kStartFolderChars) {
            valid = false;
        } else {
            std::vector<uint8_t> text(size_t(length) * 2);
            char16_t folder[kStartFolderChars] = {};
            if (!file.ReadExact(text.data(), text.size())) {
                valid = false;
            } else {
                for (size_t i = 0; i < length; ++i)
                    folder[i] = char16_t(GetU16(text.data() + 2 * i));
                folder[length] = 0;
                // A start folder that is gone (the album writes the shown folder at every
                // selection) costs only itself: the favourites and scan folders stay.
                if (IsDirectory(StringView16(folder, length)))
                    std::copy(folder, folder + kStartFolderChars, albumStartFolder);
                else
                    SetToPictures(albumStartFolder);
            }
        }
    }
    if (!valid) {
        favourites.clear();
        SetToPictures(albumStartFolder);
        return 1;
    }
    scanFolders.clear();
    if (file.ReadExact(word, 2)) {
        const uint16_t m = GetU16(word);
        std::vector<uint8_t> scan(kScanFolderEntryBytes);
        for (uint16_t i = 0; i < m && file.ReadExact(scan.data(), scan.size()); ++i) {
            ScanFolderEntry e;
            GetText16(scan.data(), e.path, 1024);
            scanFolders.push_back(e);
        }
    }
    return 1;
}

void AppData::Save()
{
    // The damaged file waits for the user's answer; it is never written over.
    if (configDamaged)
        return;
    // Capped as loading accepts them: a longer list would make every later start fail.
    const size_t n = std::min(favourites.size(), kMaxFavourites);
    const size_t length = TextLength(albumStartFolder, kStartFolderChars - 1);
    const size_t m = std::min<size_t>(scanFolders.size(), 0xFFFF);

    std::vector<uint8_t> out(1 + 2 + n * kFavouriteFolderBytes + 2 + length * 2 + 2 + m * kScanFolderEntryBytes);
    uint8_t* p = out.data();
    *p++ = 1;
    PutU16(p, uint16_t(n));
    p += 2;
    for (size_t i = 0; i < n; ++i, p += kFavouriteFolderBytes)
        PutFavourite(favourites[i], p);
    PutU16(p, uint16_t(length));
    p += 2;
    for (size_t i = 0; i < length; ++i, p += 2)
        PutU16(p, albumStartFolder[i]);
    PutU16(p, uint16_t(m));
    p += 2;
    for (size_t i = 0; i < m; ++i, p += kScanFolderEntryBytes)
        PutText16(p, scanFolders[i].path, 1024);

    // A new file put in place whole: a crash while writing keeps the old settings.
    AtomicFileWriter writer;
    if (!writer.Open(BufferView(configPath)) || !writer.Write(out.data(), out.size()) || !writer.Commit())
        ShowMessage(WriteFailedText(configPath, writer.LastError()));
}

bool AppData::SetDamagedConfigAside()
{
    const String16 path(BufferView(configPath));
    const String16 aside = path + u".bad";
    if (!MoveFile(path, aside, false)) {
        // What stands in the way is at the name it was to be kept under.
        ShowMessage(WriteFailedText(aside.c_str(), errno));
        return false;
    }
    configDamaged = false;
    Save();
    return true;
}

std::u16string AppData::MakeTempFileName(const std::u16string& prefix)
{
    return MakeTempFileName(prefix, int64_t(std::time(nullptr)));
}

std::u16string AppData::MakeTempFileName(const std::u16string& prefix, int64_t nowSeconds)
{
    return MakeTempFile(prefix, nowSeconds, nullptr);
}

std::u16string AppData::MakeHeldTempFile(const std::u16string& prefix, File& hold)
{
    return MakeHeldTempFile(prefix, int64_t(std::time(nullptr)), hold);
}

std::u16string AppData::MakeHeldTempFile(const std::u16string& prefix, int64_t nowSeconds, File& hold)
{
    return MakeTempFile(prefix, nowSeconds, &hold);
}

std::u16string AppData::MakeTempFile(const std::u16string& prefix, int64_t nowSeconds, File* hold)
{
    String16 folder = PrivateTempFolder();
    if (folder.empty())
        return {};
    std::lock_guard guard(g_tempNamesLock);
    // The low 32 bits of the time as a signed number, as the names have always had.
    uint32_t number = uint32_t(uint64_t(nowSeconds));
    int refolded = 0;
    // Two histories opened in one second must not share one data file: take the next number
    // while the name is taken, in this run or on disk.
    for (int attempt = 0; attempt < 100000; ++attempt, ++number) {
        const String16 digits = IntToText(int32_t(number));
        String16 head = prefix.substr(0, kMaxTempName - digits.size() - (std::size(kTempSuffix) - 1));
        const String16 name = head + digits + kTempSuffix;
        if (std::find(tempNames.begin(), tempNames.end(), name) != tempNames.end())
            continue;
        const String16 path = JoinPath(folder, name);
        File claim;
        if (hold ? !claim.CreateHeld(path) : !claim.Open(path, FileMode::CreateNew)) {
            // Taken, or removed by another copy's clean-up before it was held.
            if (claim.LastError() == EEXIST || claim.LastError() == EAGAIN)
                continue;
            // The empty folder removed by another copy's end: made again.
            if (claim.LastError() == ENOENT && ++refolded <= 8 && !(folder = PrivateTempFolder()).empty()) {
                --number;
                continue;
            }
            return {};
        }
        TempFileId id;
        if (!FileIdentity(claim, id)) {
            claim.Close();
            DeleteFile(path);
            return {};
        }
        tempNames.push_back(name);
        tempIds.push_back(id);
        if (hold)
            *hold = std::move(claim);
        return path;
    }
    return {};
}

bool AppData::AdoptTempFile(const std::u16string& path)
{
    const String16 folder = PrivateTempFolder();
    if (folder.empty() || path.empty() || ParentFolder(path) != folder)
        return false;
    const String16 name(FileNamePart(path));
    if (name.empty() || name.size() > kMaxTempName)
        return false;
    File file;
    TempFileId id;
    if (!file.Open(path, FileMode::Read) || !FileIdentity(file, id))
        return false;
    std::lock_guard guard(g_tempNamesLock);
    const auto at = std::find(tempNames.begin(), tempNames.end(), name);
    if (at == tempNames.end()) {
        tempNames.push_back(name);
        tempIds.push_back(id);
    } else {
        tempIds[size_t(at - tempNames.begin())] = id;
    }
    return true;
}

void AppData::ReleaseTempFile(const std::u16string& path)
{
    if (path.empty())
        return;
    const String16 folder = PrivateTempFolder();
    bool ours = false;
    if (!folder.empty() && ParentFolder(path) == folder) {
        std::lock_guard guard(g_tempNamesLock);
        ours = std::find(tempNames.begin(), tempNames.end(), String16(FileNamePart(path))) != tempNames.end();
    }
    if (!ours) {
        DeleteFile(path);
        return;
    }
    File file;
    if (file.Open(path, FileMode::ReadWrite))
        file.SetSize(0);
}

void DeleteRunTempFiles()
{
    const String16 folder = PrivateTempFolder();
    if (folder.empty())
        return;
    // A run that ends with tabs open (a thread that would not stop) leaves them to a recovery.
    std::vector<std::u16string> named;
    if (!CrashStatusDataFiles(JoinPath(folder, kCrashStatusFileName), named))
        return;
    std::lock_guard guard(g_tempNamesLock);
    for (size_t i = 0; i < theAppData.tempNames.size(); ++i) {
        const String16 path = JoinPath(folder, theAppData.tempNames[i]);
        if (std::find(named.begin(), named.end(), path) != named.end())
            continue;
        File file;
        AppData::TempFileId id;
        if (!file.Open(path, FileMode::Read) || !FileIdentity(file, id))
            continue; // gone already
        if (i >= theAppData.tempIds.size() || id.device != theAppData.tempIds[i].device ||
            id.inode != theAppData.tempIds[i].inode)
            continue; // another program's file under a name this run gave up
        if (!file.TryLock(true))
            continue; // in use
        file.Close();
        DeleteFile(path);
    }
    // What the run made and left empty (rmdir takes only an empty folder): the journal of saves,
    // the folder itself, and the cache folder's zendra/ that holds only it. Another copy still
    // running makes it again when it next needs it.
    RemoveFolder(JoinPath(folder, u"saves"));
    if (RemoveFolder(folder) && FileNamePart(folder) == u"tmp" && FileNamePart(ParentFolder(folder)) == u"zendra")
        RemoveFolder(ParentFolder(folder));
}

namespace {

bool IsCrashStatusName(const std::u16string& name)
{
    // "ZDStatus.flg", "ZDStatus-2.flg", ...: a crash's status waits for a recovery.
    constexpr std::u16string_view head = u"ZDStatus", tail = u".flg";
    return name.size() >= head.size() + tail.size() && name.starts_with(head) && name.ends_with(tail);
}

} // namespace

size_t DeleteLeftoverTempFiles()
{
    const String16 folder = PrivateTempFolder();
    if (folder.empty())
        return 0;
    std::vector<FileInfo> files;
    if (!ListFolder(folder, u"*", files))
        return 0;
    // A crash's histories wait for a recovery (perhaps refused this time, or this run is a
    // second copy). Whatever else a running copy uses it holds locked.
    std::vector<std::u16string> named;
    if (!CrashStatusDataFiles(JoinPath(folder, kCrashStatusFileName), named))
        return 0;
    std::vector<std::u16string> mine;
    {
        std::lock_guard guard(g_tempNamesLock);
        mine = theAppData.tempNames;
    }
    size_t removed = 0;
    for (const auto& f : files) {
        if (f.isDirectory || IsCrashStatusName(f.name))
            continue;
        const String16 path = JoinPath(folder, f.name);
        if (std::find(named.begin(), named.end(), path) != named.end() ||
            std::find(mine.begin(), mine.end(), f.name) != mine.end())
            continue;
        if (DeleteFileUnlessHeld(path))
            ++removed;
    }
    return removed;
}

int InitAppData()
{
    const int64_t runStart = int64_t(std::time(nullptr));
    // Every setting of the run goes through this file: one that cannot be written is said once.
    SetSettingsWriteFailureSink([](const String16& path, int error) { ShowMessage(SettingsUnwrittenText(path, error)); });
    // Saves are noted while in flight; what killed runs' saves left goes now (before this run
    // saves anything, config.dat included). The first note makes the journal's folder.
    if (const String16 temp = PrivateTempFolder(); !temp.empty()) {
        SetSaveJournalFolder(JoinPath(temp, u"saves"));
        RemoveKilledSaveFiles(runStart);
    }
    const String16 userData = UserDataFolder();
    // The shell's "create" flag: a new account may not have the folder yet.
    if (userData.empty() || !CreateFolders(userData))
        return 0;
    const String16 dataFolder = WithTrailingSeparator(JoinPath(userData, u"Zendra"));
    if (dataFolder.size() + 10 >= 1024 || !CreateFolder(dataFolder))
        return 0;
    CopyText(theAppData.dataFolder, dataFolder);
    CopyText(theAppData.configPath, dataFolder + u"config.dat");
    theAppData.configDamaged = false;
    if (!theAppData.Load()) {
        // A damaged file stops nothing: the start offers fresh settings, the lists at their
        // defaults meanwhile.
        theAppData.favourites.clear();
        theAppData.scanFolders.clear();
        SetToPictures(theAppData.albumStartFolder);
        theAppData.configDamaged = true;
    }

    const String16 program = ProgramPath();
    const String16 programFolder = ProgramFolder();
    CopyText(theAppData.programFolder, programFolder.empty() ? String16() : WithTrailingSeparator(programFolder));
    WriteRegistryString(u"Program", u"Path", program.c_str());

    const uint32_t edition = ReadRegistryDword(u"Version", u"Kestrune", 0, 0);
    theAppData.EditionFlag.store(edition ? 1 : 0);
    VersionDisplayOffsetTenths = edition ? 34 : 5;
    return theAppData.configDamaged ? kAppDataConfigDamaged : 1;
}
