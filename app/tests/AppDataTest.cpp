#include "app/AppData.h"
#include "app/CrashStatus.h"
#include "ui/Registry.h"

#include "dialogs/DialogSupport.h"
#include "imaging/DocStream.h"
#include "imaging/DocumentUi.h"
#include "imaging/HistoryStore.h"
#include "imaging/tests/DocumentTestUtil.h"
#include "platform/Calendar.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "platform/Settings.h"
#include "platform/tests/LinkEnds.h"
#include "platform/tests/TestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>
#include <ctime>
#include <random>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

using namespace platform;
using platform::test::ScopedEnv;
using platform::test::TestFolder;

namespace {

// Every folder the application data reads goes to a fresh test folder: data, config, pictures,
// the private temporary folder and both settings files.
class AppDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.Set("HOME", folder.Native());
        env.Set("XDG_DATA_HOME", folder.Native() + "/data");
        env.Set("XDG_CONFIG_HOME", folder.Native() + "/config");
        env.Set("TMPDIR", folder.Native() + "/tmp");
        CreateFolders(folder.Path(u"tmp"));
        CreateFolders(folder.Path(u"Pictures"));
        SetSettingsFiles(folder.Path(u"user.txt"), folder.Path(u"machine.txt"));
        theAppData.~AppData();
        new (&theAppData) AppData();
        SetAppDataMessageSink([this](const std::u16string& text) { messages.push_back(text); });
        config = folder.Path(u"config.dat");
        CopyText(theAppData.configPath, config);
    }
    void TearDown() override
    {
        SetSaveJournalFolder({});
        SetAppDataMessageSink(nullptr);
        SetSettingsFiles(DefaultUserSettingsFile(), DefaultMachineSettingsFile());
    }

    std::vector<uint8_t> ConfigBytes()
    {
        std::vector<uint8_t> b;
        ReadWholeFile(config, b);
        return b;
    }
    void WriteConfig(const std::vector<uint8_t>& b) { ASSERT_TRUE(WriteWholeFileAtomic(config, b)); }
    String16 Pictures() { return folder.Path(u"Pictures"); }
    String16 StartFolder() { return String16(BufferView(theAppData.albumStartFolder)); }

    TestFolder folder;
    ScopedEnv env;
    String16 config;
    std::vector<std::u16string> messages;
};

FavouriteFolder Favourite(const char16_t* name, const char16_t* path, uint8_t fill)
{
    FavouriteFolder f;
    CopyText(f.name, name);
    CopyText(f.path, path);
    std::memset(f.extra, fill, sizeof f.extra);
    return f;
}

void PutU16At(std::vector<uint8_t>& b, size_t at, uint16_t v) { PutU16(b.data() + at, v); }

std::u16string TextAt(const std::vector<uint8_t>& b, size_t at, size_t units)
{
    std::u16string s;
    for (size_t i = 0; i < units; ++i)
        s += char16_t(GetU16(b.data() + at + 2 * i));
    return s;
}

} // namespace

TEST_F(AppDataTest, ConfigFileBytesForTwoFavouritesAStartFolderAndOneScanFolder)
{
    const String16 start = folder.Path(u"x");
    ASSERT_TRUE(CreateFolder(start));
    ASSERT_TRUE(theAppData.AddFavourite(Favourite(u"Holiday", u"/p/holiday", 0xA5)));
    ASSERT_TRUE(theAppData.AddFavourite(Favourite(u"Work", u"/p/work", 0x3C)));
    CopyText(theAppData.albumStartFolder, start);
    ScanFolderEntry scan;
    CopyText(scan.path, u"/p/scan");
    theAppData.scanFolders.push_back(scan);
    theAppData.Save();
    EXPECT_TRUE(messages.empty());

    const std::vector<uint8_t> b = ConfigBytes();
    const size_t L = start.size();
    ASSERT_EQ(b.size(), 1 + 2 + 2 * 2624 + 2 + 2 * L + 2 + 2048);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(GetU16(&b[1]), 2);
    // First favourite: name at 3, path at 3 + 64, opaque bytes at 3 + 2112.
    EXPECT_EQ(TextAt(b, 3, 8), std::u16string(u"Holiday\0", 8));
    EXPECT_EQ(GetU16(&b[3 + 62]), 0) << "name padded with zeros";
    EXPECT_EQ(TextAt(b, 3 + 64, 11), std::u16string(u"/p/holiday\0", 11));
    EXPECT_EQ(b[3 + 2112], 0xA5);
    EXPECT_EQ(b[3 + 2623], 0xA5);
    EXPECT_EQ(TextAt(b, 3 + 2624, 5), std::u16string(u"Work\0", 5));
    EXPECT_EQ(b[3 + 2624 + 2112], 0x3C);
    const size_t atL = 3 + 2 * 2624;
    EXPECT_EQ(GetU16(&b[atL]), L);
    EXPECT_EQ(TextAt(b, atL + 2, L), start) << "no terminator";
    const size_t atM = atL + 2 + 2 * L;
    EXPECT_EQ(GetU16(&b[atM]), 1);
    EXPECT_EQ(TextAt(b, atM + 2, 8), std::u16string(u"/p/scan\0", 8));

    AppData back;
    CopyText(back.configPath, config);
    ASSERT_EQ(back.Load(), 1);
    ASSERT_EQ(back.favourites.size(), 2u);
    EXPECT_EQ(String16(BufferView(back.favourites[1].path)), u"/p/work");
    EXPECT_EQ(back.favourites[0].extra[511], 0xA5);
    EXPECT_EQ(String16(BufferView(back.albumStartFolder)), start);
    ASSERT_EQ(back.scanFolders.size(), 1u);
    EXPECT_EQ(String16(BufferView(back.scanFolders[0].path)), u"/p/scan");
}

TEST_F(AppDataTest, DamagedConfigFiles)
{
    const String16 start = folder.Path(u"start");
    ASSERT_TRUE(CreateFolder(start));
    // A good file: 2 favourites, the start folder, 2 scan folders.
    std::vector<uint8_t> good;
    {
        AppData a;
        CopyText(a.configPath, config);
        a.AddFavourite(Favourite(u"a", u"/a", 1));
        a.AddFavourite(Favourite(u"b", u"/b", 2));
        CopyText(a.albumStartFolder, start);
        ScanFolderEntry s;
        CopyText(s.path, u"/s1");
        a.scanFolders.push_back(s);
        CopyText(s.path, u"/s2");
        a.scanFolders.push_back(s);
        a.Save();
        good = ConfigBytes();
    }
    const size_t atL = 3 + 2 * 2624;
    const size_t atM = atL + 2 + 2 * start.size();

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int result;
        size_t favourites;
        bool startKept; // else the Pictures folder
        size_t scans;
    };
    auto with = [&](auto change) {
        std::vector<uint8_t> b = good;
        change(b);
        return b;
    };
    const std::vector<Case> cases = {
        {"good", good, 1, 2, true, 2},
        {"0 bytes", {}, 1, 0, false, 0},
        {"N = 257", with([](auto& b) { PutU16At(b, 1, 257); }), 0, 0, false, 0},
        {"N = 256 with fewer records", with([](auto& b) { PutU16At(b, 1, 256); }), 1, 0, false, 0},
        {"start folder gone", with([&](auto& b) { PutU16At(b, atL + 2, u'X'); }), 1, 2, false, 2},
        {"truncated inside a favourite", with([](auto& b) { b.resize(3 + 2624 + 100); }), 1, 0, false, 0},
        {"truncated inside a scan record", with([&](auto& b) { b.resize(atM + 2 + 2048 + 10); }), 1, 2, true, 1},
        {"L = 1024", with([&](auto& b) { PutU16At(b, atL, 1024); }), 1, 0, false, 0},
        {"L beyond the file", with([&](auto& b) { b.resize(atL + 2 + 4); }), 1, 0, false, 0},
        {"M larger than the records", with([&](auto& b) { PutU16At(b, atM, 9); }), 1, 2, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteConfig(c.bytes);
        AppData a;
        CopyText(a.configPath, config);
        ASSERT_EQ(a.Load(), c.result);
        if (c.result == 0)
            continue;
        EXPECT_EQ(a.favourites.size(), c.favourites);
        EXPECT_EQ(String16(BufferView(a.albumStartFolder)), c.startKept ? start : Pictures());
        EXPECT_EQ(a.scanFolders.size(), c.scans);
    }

    // A missing file: the defaults, written at once.
    DeleteFile(config);
    AppData fresh;
    CopyText(fresh.configPath, config);
    ASSERT_EQ(fresh.Load(), 1);
    EXPECT_EQ(String16(BufferView(fresh.albumStartFolder)), Pictures());
    const std::vector<uint8_t> b = ConfigBytes();
    ASSERT_EQ(b.size(), 1 + 2 + 2 + 2 * Pictures().size() + 2);
}

TEST_F(AppDataTest, AStartFolderThatIsGoneKeepsFavouritesAndScanFoldersByteForByte)
{
    // The album writes the shown folder as the start folder; deleting that folder must not cost
    // the user the favourites and the scan folders at the next start.
    const String16 start = folder.Path(u"shown");
    ASSERT_TRUE(CreateFolder(start));
    std::vector<FavouriteFolder> favourites;
    for (int i = 0; i < 3; ++i) {
        FavouriteFolder f = Favourite(i == 1 ? u"" : u"name", u"/photos/f", uint8_t(0x10 + i));
        f.path[10] = char16_t(u'0' + i);
        favourites.push_back(f);
    }
    theAppData.favourites = favourites;
    CopyText(theAppData.albumStartFolder, start);
    ScanFolderEntry scan;
    CopyText(scan.path, u"/photos/");
    theAppData.scanFolders = {scan, scan};
    theAppData.Save();
    const std::vector<uint8_t> before = ConfigBytes();
    ASSERT_TRUE(RemoveFolder(start));

    AppData next;
    CopyText(next.configPath, config);
    ASSERT_EQ(next.Load(), 1);
    EXPECT_EQ(String16(BufferView(next.albumStartFolder)), Pictures());
    ASSERT_EQ(next.favourites.size(), 3u);
    EXPECT_EQ(next.scanFolders.size(), 2u);
    next.Save();
    const std::vector<uint8_t> after = ConfigBytes();
    const size_t records = 3 + 3 * kFavouriteFolderBytes;
    ASSERT_GE(after.size(), records);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + records, after.begin()))
        << "every favourite record, reserved bytes included, is written back as read";
    const size_t scansBefore = before.size() - 2 * kScanFolderEntryBytes - 2;
    const size_t scansAfter = after.size() - 2 * kScanFolderEntryBytes - 2;
    EXPECT_TRUE(std::equal(before.begin() + scansBefore, before.end(), after.begin() + scansAfter));
}

TEST_F(AppDataTest, FavouritesAreCappedAndAFailedSaveIsReportedAndKeepsTheOldFile)
{
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(theAppData.AddFavourite(Favourite(u"f", u"/f", 0)));
    EXPECT_FALSE(theAppData.AddFavourite(Favourite(u"one more", u"/g", 0)));
    // Even a list grown behind AddFavourite's back is saved as one that loads.
    theAppData.favourites.push_back(Favourite(u"past", u"/h", 0));
    theAppData.Save();
    std::vector<uint8_t> b = ConfigBytes();
    EXPECT_EQ(GetU16(&b[1]), 256);
    AppData back;
    CopyText(back.configPath, config);
    EXPECT_EQ(back.Load(), 1);

    // A config path in a folder that does not exist: the message names the file and why,
    // nothing written.
    CopyText(theAppData.configPath, folder.Path(u"missing/config.dat"));
    theAppData.Save();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], std::u16string(kAppDataWriteFailedText) + u"\n" + folder.Path(u"missing/config.dat") +
                               u" could not be saved: the folder does not exist.");
    EXPECT_EQ(ConfigBytes(), b) << "the last good file is untouched";
}

TEST_F(AppDataTest, InitFindsItsFoldersAndReadsTheEditionFlag)
{
    ASSERT_EQ(InitAppData(), 1);
    const String16 data = folder.Path(u"data/Zendra/");
    EXPECT_EQ(String16(BufferView(theAppData.dataFolder)), data);
    EXPECT_EQ(String16(BufferView(theAppData.configPath)), data + u"config.dat");
    EXPECT_TRUE(IsRegularFile(data + u"config.dat")) << "a first start writes the defaults";
    EXPECT_EQ(String16(BufferView(theAppData.programFolder)), ProgramFolder() + u"/");
    char16_t path[1024] = {};
    EXPECT_EQ(ReadRegistryString(u"Program", u"Path", nullptr, path, 1024, 1), 1);
    EXPECT_EQ(String16(BufferView(path)), ProgramPath());
    EXPECT_EQ(theAppData.EditionFlag.load(), 0);
    EXPECT_EQ(VersionDisplayOffsetTenths, 5);

    ASSERT_TRUE(platform::test::WriteText(
        folder.Path(u"machine.txt"),
        "; Zendra settings 1\n[\"Software\\\\Velmora\\\\Zendra\\\\Version\"]\n\"Kestrune\"=dword:00000001\n"));
    SetSettingsFiles(folder.Path(u"user.txt"), folder.Path(u"machine.txt"));
    ASSERT_EQ(InitAppData(), 1);
    EXPECT_EQ(theAppData.EditionFlag.load(), 1);
    EXPECT_EQ(VersionDisplayOffsetTenths, 34);

    // 257 favourites announced: the file is damaged, the start asks (see below).
    std::vector<uint8_t> bad = {1, 0x01, 0x01};
    ASSERT_TRUE(WriteWholeFileAtomic(data + u"config.dat", bad));
    EXPECT_EQ(InitAppData(), kAppDataConfigDamaged);

    // No parent for the data folder (the user data folder is a file).
    env.Set("XDG_DATA_HOME", folder.Native() + "/plainfile");
    ASSERT_TRUE(platform::test::WriteText(folder.Path(u"plainfile"), "x"));
    EXPECT_EQ(InitAppData(), 0);
}

TEST_F(AppDataTest, AConfigFileOfRandomBytesWaitsForTheUserAndIsKeptAsideWhenFreshSettingsAreChosen)
{
    const String16 data = folder.Path(u"data/Zendra/");
    ASSERT_TRUE(CreateFolders(data));
    const String16 file = data + u"config.dat", bad = file + u".bad";
    std::vector<uint8_t> junk(3000);
    std::mt19937 random(60);
    for (uint8_t& b : junk)
        b = uint8_t(random());
    junk[1] = 0x5A; // 0xE75A favourites: more than any file the program writes
    junk[2] = 0xE7;
    ASSERT_TRUE(WriteWholeFileAtomic(file, junk));
    ASSERT_EQ(InitAppData(), kAppDataConfigDamaged);
    EXPECT_TRUE(theAppData.configDamaged);
    EXPECT_TRUE(theAppData.favourites.empty());
    EXPECT_TRUE(theAppData.scanFolders.empty());
    EXPECT_EQ(StartFolder(), Pictures());
    EXPECT_EQ(String16(BufferView(theAppData.programFolder)), ProgramFolder() + u"/") << "the rest is set up";
    auto bytes = [](const String16& path) {
        std::vector<uint8_t> b;
        ReadWholeFile(path, b);
        return b;
    };
    // Until the user answers, nothing is written over it (a save during the run, the end of a
    // run that was refused).
    theAppData.Save();
    EXPECT_EQ(bytes(file), junk);
    EXPECT_TRUE(messages.empty());

    // Fresh settings: the damaged file kept aside whole, a sound file in its place at once.
    ASSERT_TRUE(theAppData.SetDamagedConfigAside());
    EXPECT_FALSE(theAppData.configDamaged);
    EXPECT_EQ(bytes(bad), junk);
    AppData next;
    CopyText(next.configPath, file);
    ASSERT_EQ(next.Load(), 1);
    EXPECT_TRUE(next.favourites.empty());
    EXPECT_EQ(String16(BufferView(next.albumStartFolder)), Pictures());
    EXPECT_EQ(InitAppData(), 1) << "the next start reads the fresh file";
    EXPECT_TRUE(messages.empty());

    // A file that cannot be moved aside (a folder holds the name) stays as it is, and is said.
    ASSERT_TRUE(WriteWholeFileAtomic(file, junk));
    ASSERT_TRUE(DeleteFile(bad));
    ASSERT_TRUE(CreateFolders(bad + u"/in the way"));
    ASSERT_EQ(InitAppData(), kAppDataConfigDamaged);
    EXPECT_FALSE(theAppData.SetDamagedConfigAside());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].substr(0, std::u16string(kAppDataWriteFailedText).size()), kAppDataWriteFailedText);
    theAppData.Save();
    EXPECT_EQ(bytes(file), junk);
}

TEST_F(AppDataTest, ConfigFileThroughALinkIsWrittenOnlyIntoARegularFile)
{
    const std::string link = ToNativePath(config);
    CopyText(theAppData.albumStartFolder, Pictures());
    for (const platform::test::LinkEndCase& c : platform::test::LinkEndsHere()) {
        SCOPED_TRACE(c.name);
        platform::test::LinkTo to(link, c.end);
        messages.clear();
        theAppData.Save();
        to.Check(c.written);
        if (c.written) {
            EXPECT_TRUE(messages.empty());
            AppData back;
            CopyText(back.configPath, config);
            EXPECT_EQ(back.Load(), 1);
            EXPECT_EQ(String16(BufferView(back.albumStartFolder)), StartFolder());
            continue;
        }
        // Said, naming the file and where its link leads.
        ASSERT_EQ(messages.size(), 1u);
        const std::u16string& said = messages[0];
        EXPECT_EQ(said.find(kAppDataWriteFailedText), 0u);
        EXPECT_NE(said.find(DisplayPath(config) + u" could not be saved: it is a link to " +
                            DisplayPath(FromNativePath(to.End())) + u", which is "),
                  std::u16string::npos)
            << Utf16ToUtf8(said);
    }
    // A start with config.dat a link to a device (a pipe where no device can be made): read as
    // no file, the defaults kept, the end left what it was and the user told.
    platform::test::LinkTo device(link, platform::test::CanMakeDevice() ? platform::test::LinkEnd::Device
                                                                        : platform::test::LinkEnd::Pipe);
    messages.clear();
    ASSERT_EQ(theAppData.Load(), 1);
    EXPECT_EQ(StartFolder(), Pictures());
    device.Check(false);
    EXPECT_EQ(messages.size(), 1u);
}

TEST_F(AppDataTest, TempNamesAreUniqueWithinOneSecondAndDeletedAtTheEnd)
{
    const String16 tmp = PrivateTempFolder();
    ASSERT_FALSE(tmp.empty());
    const int64_t now = 1700000000;
    const String16 a = theAppData.MakeTempFileName(u"his", now);
    const String16 b = theAppData.MakeTempFileName(u"his", now);
    EXPECT_EQ(a, JoinPath(tmp, u"his1700000000.zdtmp"));
    EXPECT_EQ(b, JoinPath(tmp, u"his1700000001.zdtmp")) << "same second, already handed out";
    EXPECT_TRUE(PathExists(a)) << "the name is claimed on disk";
    // A name taken on disk by someone else is passed over too.
    ASSERT_TRUE(platform::test::WriteText(JoinPath(tmp, u"his1700000002.zdtmp"), "other"));
    EXPECT_EQ(theAppData.MakeTempFileName(u"his", now), JoinPath(tmp, u"his1700000003.zdtmp"));
    // Negative numbers once the 32 bits run over, as the signed low word gives them.
    EXPECT_EQ(theAppData.MakeTempFileName(u"pagemem", 0x80000000LL), JoinPath(tmp, u"pagemem-2147483648.zdtmp"));
    // Through the adapter the history store uses.
    const String16 viaAdapter = AppDataTempFileNames().MakeTempFileName(u"filter");
    EXPECT_EQ(theAppData.tempNames.back(), String16(FileNamePart(viaAdapter)));
    EXPECT_EQ(theAppData.tempNames.size(), 5u);

    ASSERT_TRUE(platform::test::WriteText(a, "mine"));
    ASSERT_TRUE(platform::test::WriteText(JoinPath(tmp, u"keep.zdtmp"), "not this run's"));
    DeleteRunTempFiles();
    EXPECT_FALSE(PathExists(a));
    EXPECT_TRUE(PathExists(JoinPath(tmp, u"keep.zdtmp")));
    EXPECT_TRUE(PathExists(JoinPath(tmp, u"his1700000002.zdtmp"))) << "never handed out";
}

// A second copy of the program shares the private temporary folder; its names come from the same
// clock.
TEST_F(AppDataTest, TwoRunningCopiesNeverShareOrDeleteEachOthersTempFiles)
{
    const String16 tmp = PrivateTempFolder();
    ASSERT_FALSE(tmp.empty());
    const int64_t now = 1800000000;
    AppData other; // the second copy, started in the same second
    const String16 mine = theAppData.MakeTempFileName(u"his", now);
    const String16 theirs = other.MakeTempFileName(u"his", now);
    ASSERT_FALSE(mine.empty());
    ASSERT_FALSE(theirs.empty());
    EXPECT_NE(mine, theirs) << "handed out in one second, before either wrote to it";

    // This run gives up a file (a dialog closed): its name stays claimed, the room is given back.
    const String16 filter = theAppData.MakeTempFileName(u"filter", now);
    ASSERT_TRUE(platform::test::WriteText(filter, "opening picture"));
    AppDataTempFileNames().ReleaseTempFile(filter);
    ASSERT_TRUE(PathExists(filter));
    EXPECT_EQ(platform::test::ReadText(filter), "");
    EXPECT_NE(other.MakeTempFileName(u"filter", now), filter);

    // A file of this run removed by someone, and the name taken by another program's new file.
    const String16 page = theAppData.MakeTempFileName(u"pagemem", now);
    platform::File gone; // keeps the old inode from being reused by the new file
    ASSERT_TRUE(gone.Open(page, FileMode::Read));
    ASSERT_TRUE(platform::DeleteFile(page));
    ASSERT_EQ(other.MakeTempFileName(u"pagemem", now), page);
    ASSERT_TRUE(platform::test::WriteText(page, "the other copy's pictures"));

    // Another program holding one of this run's names open and locked (a history in use).
    const String16 held = theAppData.MakeTempFileName(u"his", now + 10);
    platform::File lock;
    ASSERT_TRUE(lock.Open(held, FileMode::Read));
    ASSERT_TRUE(lock.TryLock(true));

    DeleteRunTempFiles();
    EXPECT_FALSE(PathExists(mine));
    EXPECT_FALSE(PathExists(filter));
    EXPECT_TRUE(PathExists(theirs));
    EXPECT_TRUE(PathExists(page)) << "not the file this run created";
    EXPECT_EQ(platform::test::ReadText(page), "the other copy's pictures");
    EXPECT_TRUE(PathExists(held)) << "in use";
    lock.Close();
    DeleteRunTempFiles();
    EXPECT_FALSE(PathExists(held));
}

namespace {

// Another running copy of the program: a child process that makes its temporaries through the
// program's own makers (a history, the page-out file's maker, a dialog's), sends their paths
// and keeps them until it is killed.
struct OtherCopy {
    pid_t pid = -1;
    std::vector<String16> paths;

    bool Start()
    {
        int toParent[2], toChild[2];
        if (pipe(toParent) != 0 || pipe(toChild) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            close(toParent[0]);
            close(toChild[1]);
            TheDocumentUi().tempNames = &AppDataTempFileNames();
            // Never destroyed: _exit runs no clean-up.
            static CZDDoc doc;
            static HistoryStore history;
            static File page, dialog;
            std::string out;
            if (history.Init(&doc) == 1)
                out += Utf16ToUtf8(std::u16string(history.path)) + "\n";
            out += Utf16ToUtf8(AppDataTempFileNames().MakeHeldTempFile(u"pagemem", page)) + "\n";
            out += Utf16ToUtf8(MakeDialogTempFileName(u"filter", dialog)) + "\n";
            if (write(toParent[1], out.data(), out.size()) != ssize_t(out.size()))
                _exit(1);
            close(toParent[1]);
            char c;
            while (read(toChild[0], &c, 1) != 0) {
            }
            _exit(0);
        }
        close(toParent[1]);
        close(toChild[0]);
        m_keep = toChild[1];
        std::string in;
        char buf[4096];
        for (ssize_t n; (n = read(toParent[0], buf, sizeof buf)) > 0;)
            in.append(buf, size_t(n));
        close(toParent[0]);
        for (size_t at = 0, end; (end = in.find('\n', at)) != std::string::npos; at = end + 1)
            paths.push_back(Utf8ToUtf16(in.substr(at, end - at)));
        return paths.size() == 3 && std::none_of(paths.begin(), paths.end(), [](const String16& p) { return p.empty(); });
    }
    void Kill()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        if (m_keep >= 0)
            close(m_keep);
        m_keep = -1;
    }
    ~OtherCopy() { Kill(); }

private:
    int m_keep = -1;
};

} // namespace

// At start, whatever the age: every regular file of the private temporary folder goes unless a
// crash-status file names it, a running copy holds it, or it is this run's.
TEST_F(AppDataTest, LeftoverCleanupRemovesWhatNoStatusNamesAndNoRunningCopyHolds)
{
    const String16 tmp = PrivateTempFolder();
    ASSERT_FALSE(tmp.empty());
    const int64_t now = int64_t(std::time(nullptr));
    const String16 status = DefaultCrashStatusPath();
    {
        // A run that crashed with one tab: its status file names the history.
        CZDDoc doc;
        AddOwned(doc, PatternImage16(6, 4, 5), u"bg");
        HistoryStore store;
        ASSERT_EQ(store.Init(&doc, JoinPath(tmp, u"hisCrash.zdtmp")), 1);
        ASSERT_EQ(store.AddStep(kHistoryDocument, -1, u"open", false, 0, nullptr, 0), 1);
        CrashStatusFile file(CrashStatusPathFor(status, 2));
        ASSERT_EQ(file.WriteCrashStatus({&store}), 1);
        ASSERT_TRUE(PathExists(CrashStatusPathFor(status, 2)));
    }
    OtherCopy other;
    ASSERT_TRUE(other.Start());
    const String16 mine = theAppData.MakeTempFileName(u"test");

    struct Case {
        const char16_t* name;
        const char* content; // null: a folder
        int64_t age;         // seconds
        bool kept;
    };
    const std::vector<Case> cases = {
        {u"his1690000000.zdtmp", "old history of a closed recovered tab", 30 * 86400, false},
        {u"his1700000000.zdtmp", "fresh history", 0, false},
        {u"pagemem1700000001.zdtmp", "paged-out pictures", 3600, false},
        {u"test1700000002.zdtmp", "", 60, false},
        {u"filter123-4.zdtmp", "", 0, false},
        {u"prt001123-5.raw", "prepared print", 0, false},
        {u".ZDStatus.flg.123-6.tmp.flg", "a status write cut short", 0, false},
        {u"hisCrash.zdtmp", nullptr, 0, true},
        {u"saves", nullptr, 0, true},
    };
    for (const Case& c : cases) {
        const String16 p = JoinPath(tmp, c.name);
        if (!c.content) {
            ASSERT_TRUE(CreateFolder(p) || PathExists(p));
            continue;
        }
        ASSERT_TRUE(platform::test::WriteText(p, c.content));
        ASSERT_TRUE(SetLastWriteTime(p, FileTimeFromUnix(now - c.age)));
    }
    // Not regular files: a link (to a file outside) and a pipe.
    const std::string outside = folder.Native() + "/outside.txt";
    ASSERT_TRUE(platform::test::WriteText(FromNativePath(outside), "the user's"));
    ASSERT_EQ(symlink(outside.c_str(), (ToNativePath(tmp) + "/link.zdtmp").c_str()), 0);
    ASSERT_EQ(mkfifo((ToNativePath(tmp) + "/pipe.zdtmp").c_str(), 0600), 0);

    EXPECT_EQ(DeleteLeftoverTempFiles(), 7u);
    for (const Case& c : cases)
        EXPECT_EQ(PathExists(JoinPath(tmp, c.name)), c.kept) << Utf16ToUtf8(c.name);
    EXPECT_TRUE(PathExists(CrashStatusPathFor(status, 2))) << "a crash's status waits for a recovery";
    EXPECT_TRUE(PathExists(mine)) << "this run's own";
    for (const String16& p : other.paths)
        EXPECT_TRUE(PathExists(p)) << "held by the running copy: " << Utf16ToUtf8(p);
    struct stat link {};
    EXPECT_EQ(lstat((ToNativePath(tmp) + "/link.zdtmp").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_TRUE(PathExists(JoinPath(tmp, u"pipe.zdtmp")));
    EXPECT_EQ(platform::test::ReadText(FromNativePath(outside)), "the user's");

    // The copy is killed: what it held is nobody's now.
    other.Kill();
    EXPECT_EQ(DeleteLeftoverTempFiles(), 3u);
    for (const String16& p : other.paths)
        EXPECT_FALSE(PathExists(p)) << Utf16ToUtf8(p);
    EXPECT_TRUE(PathExists(JoinPath(tmp, u"hisCrash.zdtmp")));

    // A status file that cannot be read might name anything: nothing is cleaned up then.
    const String16 stray = JoinPath(tmp, u"stray.zdtmp");
    ASSERT_TRUE(platform::test::WriteText(stray, "x"));
    const String16 huge = CrashStatusPathFor(status, 3);
    {
        File big;
        ASSERT_TRUE(big.Open(huge, FileMode::CreateNew));
        ASSERT_TRUE(big.SetSize(int64_t(300) << 20)); // sparse: no disk used
    }
    EXPECT_EQ(DeleteLeftoverTempFiles(), 0u);
    EXPECT_TRUE(PathExists(stray));
    ASSERT_TRUE(DeleteFile(huge));
    // Once no status file names the crash's history, it goes too.
    ASSERT_TRUE(DeleteFile(CrashStatusPathFor(status, 2)));
    EXPECT_EQ(DeleteLeftoverTempFiles(), 2u);
    EXPECT_FALSE(PathExists(JoinPath(tmp, u"hisCrash.zdtmp")));
    EXPECT_TRUE(PathExists(mine));
}

// The clean-up and a maker racing: a file is either held by its maker or gone before it is used,
// never used unheld after the clean-up passed it.
TEST_F(AppDataTest, HeldTempFilesAreNeverRemovedUnderTheirMaker)
{
    const String16 tmp = PrivateTempFolder();
    ASSERT_FALSE(tmp.empty());
    std::atomic<bool> stop{false};
    std::thread cleaner([&] {
        while (!stop)
            DeleteLeftoverTempFiles();
    });
    std::vector<File> holds(200);
    std::vector<String16> made;
    for (File& hold : holds) {
        AppData copy; // another copy's names: not this run's, so the clean-up considers them
        made.push_back(copy.MakeHeldTempFile(u"pagemem", hold));
    }
    stop = true;
    cleaner.join();
    for (size_t i = 0; i < made.size(); ++i) {
        ASSERT_FALSE(made[i].empty());
        EXPECT_TRUE(holds[i].IsAt(made[i])) << "held and still at its name: " << Utf16ToUtf8(made[i]);
    }
}

// A crash's history stays for the recovery that follows the clean-up.
TEST_F(AppDataTest, LeftoverCleanupBeforeRecoveryKeepsTheCrashedTab)
{
    const String16 tmp = PrivateTempFolder();
    ASSERT_FALSE(tmp.empty());
    const String16 status = DefaultCrashStatusPath();
    CZDDoc expected;
    {
        CZDDoc doc;
        AddOwned(doc, PatternImage16(6, 4, 5), u"bg");
        CopyText(doc.path, u"/photos/crashed.jpg");
        HistoryStore store;
        ASSERT_EQ(store.Init(&doc, JoinPath(tmp, u"hisCrash.zdtmp")), 1);
        ASSERT_EQ(store.AddStep(kHistoryDocument, -1, u"open", false, 0, nullptr, 0), 1);
        doc.layers[0]->pixels.data[1] = 1234;
        ASSERT_EQ(store.AddStep(kHistoryLayer, 0, u"edit", false, 0, nullptr, 0), 1);
        ASSERT_TRUE(expected.CopyFrom(doc));
        CrashStatusFile file(status);
        ASSERT_EQ(file.WriteCrashStatus({&store}), 1);
    }
    DeleteLeftoverTempFiles();
    ASSERT_TRUE(PathExists(JoinPath(tmp, u"hisCrash.zdtmp")));
    struct Host : ICrashRecoveryHost {
        std::unique_ptr<CZDDoc> doc;
        bool AskCrashFound() override { return true; }
        bool OpenRecovered(const std::u16string&, CZDDoc& d, RecoveredHistory&) override
        {
            doc = std::make_unique<CZDDoc>();
            return doc->CopyFrom(d);
        }
    } host;
    CrashStatusFile next(status);
    const CrashRecoveryResult r = RecoverFromCrash(next, host);
    EXPECT_EQ(r.tabsOpened, 1);
    ASSERT_TRUE(host.doc);
    EXPECT_TRUE(SameImage(host.doc->layers[0]->pixels, expected.layers[0]->pixels));
    EXPECT_EQ(next.DeleteCrashStatus(), 1);
}

TEST_F(AppDataTest, InitNotesSavesInFlightAndRemovesWhatKilledRunsLeft)
{
    const String16 tmp = PrivateTempFolder();
    const std::string journal = ToNativePath(tmp) + "/saves";
    const std::string photo = folder.Native() + "/photo.jpg";
    ASSERT_TRUE(platform::test::WriteText(FromNativePath(photo), "photo"));
    // A run killed in the middle of a save, ten seconds ago.
    ASSERT_EQ(InitAppData(), 1);
    const pid_t child = fork();
    if (child == 0) {
        static AtomicFileWriter w; // never destroyed: _exit runs no clean-up
        _exit(w.Open(FromNativePath(photo)) && w.Write("half", 4) ? 0 : 1);
    }
    int exitStatus = 1;
    waitpid(child, &exitStatus, 0);
    ASSERT_EQ(exitStatus, 0);
    std::vector<std::string> left;
    for (const char* folderName : {"/", "/saves/"}) {
        const std::string where = (folderName[1] ? journal : folder.Native()) + "/";
        std::vector<FileInfo> entries;
        ListFolder(FromNativePath(where), u"*", entries);
        for (const FileInfo& e : entries)
            if (Utf16ToUtf8(e.name).find(std::to_string(child)) != std::string::npos)
                left.push_back(where + Utf16ToUtf8(e.name));
    }
    ASSERT_EQ(left.size(), 2u) << "the hidden file beside the photo and its note";
    const struct timespec past[2] = {{time(nullptr) - 10, 0}, {time(nullptr) - 10, 0}};
    for (const std::string& p : left)
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), past, AT_SYMLINK_NOFOLLOW), 0);

    ASSERT_EQ(InitAppData(), 1);
    for (const std::string& p : left) {
        struct stat st {};
        EXPECT_NE(lstat(p.c_str(), &st), 0) << p << " removed";
    }
    EXPECT_EQ(platform::test::ReadText(FromNativePath(photo)), "photo");
}

// Folders are made by the first file written into them; the end of a run removes the private
// temporary folder and the journal of saves when nothing is left in them, and only then.
TEST_F(AppDataTest, FoldersComeWithTheirFirstFileAndGoWhenEmptyAtTheEnd)
{
    const std::string tmp = folder.Native() + "/tmp/zendra-" + std::to_string(getuid());
    ASSERT_EQ(InitAppData(), 1);
    // The start's own writes (config.dat, the settings) may have made the journal's folder; from
    // none, the first save in flight makes it, and once the save is done its note goes.
    RemoveFolder(FromNativePath(tmp + "/saves"));
    ASSERT_FALSE(IsDirectory(FromNativePath(tmp + "/saves")));
    const String16 photo = folder.Path(u"photo.jpg");
    {
        AtomicFileWriter w;
        ASSERT_TRUE(w.Open(photo));
        ASSERT_TRUE(w.Write("new", 3));
        std::vector<FileInfo> notes;
        ASSERT_TRUE(ListFolder(FromNativePath(tmp + "/saves"), u"*", notes));
        EXPECT_EQ(notes.size(), 1u) << "the save in flight is noted";
        ASSERT_TRUE(w.Commit());
    }
    std::vector<FileInfo> notes;
    ASSERT_TRUE(ListFolder(FromNativePath(tmp + "/saves"), u"*", notes));
    EXPECT_TRUE(notes.empty());

    // The end: this run's files go, and with them the folders left empty.
    const String16 history = theAppData.MakeTempFileName(u"his");
    ASSERT_FALSE(history.empty());
    DeleteRunTempFiles();
    EXPECT_FALSE(PathExists(history));
    EXPECT_FALSE(PathExists(FromNativePath(tmp))) << "an empty private folder stays behind";
    EXPECT_TRUE(IsDirectory(folder.Path(u"tmp"))) << "TMPDIR itself is not ours";

    // A file another run still needs (a crash's history, a copy still running) keeps its folder.
    const String16 kept = theAppData.MakeTempFileName(u"his");
    ASSERT_FALSE(kept.empty()) << "the folder is made again when needed";
    ASSERT_TRUE(WriteWholeFileAtomic(FromNativePath(tmp + "/other.zdtmp"), std::vector<uint8_t>{1}));
    ASSERT_TRUE(IsDirectory(FromNativePath(tmp + "/saves"))) << "that save made the journal again";
    DeleteRunTempFiles();
    EXPECT_FALSE(PathExists(kept));
    EXPECT_TRUE(PathExists(FromNativePath(tmp + "/other.zdtmp")));
    EXPECT_FALSE(IsDirectory(FromNativePath(tmp + "/saves"))) << "the empty journal goes all the same";

    // Without TMPDIR the folder is the cache folder's zendra/tmp: both go when empty.
    ASSERT_TRUE(DeleteFile(FromNativePath(tmp + "/other.zdtmp")));
    env.Unset("TMPDIR");
    env.Set("XDG_CACHE_HOME", folder.Native() + "/cache");
    ASSERT_EQ(PrivateTempFolder(), folder.Path(u"cache/zendra/tmp"));
    const String16 cached = theAppData.MakeTempFileName(u"his");
    ASSERT_FALSE(cached.empty());
    DeleteRunTempFiles();
    EXPECT_FALSE(PathExists(folder.Path(u"cache/zendra")));
    EXPECT_TRUE(IsDirectory(folder.Path(u"cache"))) << "the user's cache folder stays";
}

TEST_F(AppDataTest, RegistryFunctions)
{
    EXPECT_EQ(ReadRegistryDword(u"Program", u"Animation", 1, 1), 1u) << "missing: the default";
    EXPECT_EQ(WriteRegistryDword(u"Program", u"Animation", 0), 1);
    EXPECT_EQ(ReadRegistryDword(u"Program", u"Animation", 1, 1), 0u);
    EXPECT_EQ(ReadRegistryDword(u"Program", u"Animation", 1, 0), 1u) << "the machine's values are apart";

    char16_t buf[64] = u"untouched";
    EXPECT_EQ(ReadRegistryString(u"Program", u"Language", u"", buf, 64, 1), 0);
    EXPECT_EQ(String16(BufferView(buf)), u"") << "the default is copied first";
    ASSERT_EQ(WriteRegistryString(u"Program", u"Language", u"Deutsch.txt"), 1);
    EXPECT_EQ(ReadRegistryString(u"Program", u"Language", u"", buf, 64, 1), 1);
    EXPECT_EQ(String16(BufferView(buf)), u"Deutsch.txt");

    ASSERT_EQ(WriteRegistryString(u"Program", u"Long", u"abcdefgh"), 1);
    char16_t small[5] = {};
    EXPECT_EQ(ReadRegistryString(u"Program", u"Long", nullptr, small, 5, 1), 1);
    EXPECT_EQ(String16(BufferView(small)), u"ab..");

    // 2048 characters and the terminator: 4098 bytes, over the limit.
    const String16 big(2048, u'x');
    ASSERT_EQ(WriteRegistryString(u"Program", u"Big", big.c_str()), 1);
    std::vector<char16_t> large(4096);
    EXPECT_EQ(ReadRegistryString(u"Program", u"Big", u"default", large.data(), 4096, 1), 0);
    EXPECT_EQ(String16(large.data()), u"default");
    // A path of 1024 characters (what "Last Path" may hold) reads back whole.
    const String16 path(1024, u'y');
    ASSERT_EQ(WriteRegistryString(u"Last Path", u"Open", path.c_str()), 1);
    EXPECT_EQ(ReadRegistryString(u"Last Path", u"Open", u"default", large.data(), 4096, 1), 1);
    EXPECT_EQ(String16(large.data()), path);
    const String16 fits(2047, u'z');
    ASSERT_EQ(WriteRegistryString(u"Program", u"Fits", fits.c_str()), 1);
    EXPECT_EQ(ReadRegistryString(u"Program", u"Fits", u"default", large.data(), 4096, 1), 1);

    // The machine scope is only read: writes go to the user's file, and no machine file appears.
    EXPECT_EQ(ReadRegistryDword(u"Version", u"Kestrune", 7, 0), 7u);
    EXPECT_FALSE(PathExists(folder.Path(u"machine.txt")));
    EXPECT_TRUE(Settings(SettingsScope::Machine).IsReadOnly());
}
