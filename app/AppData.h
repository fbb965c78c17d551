// The program's per-user state: the data folder, the program folder, the lists kept in
// config.dat, the edition flag and the names of this run's temporary files.
#pragma once

#include "album/AlbumConfig.h"
#include "imaging/DocumentUi.h"
#include "platform/File.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>


class AppData {
public:
    // 1, or 0 when the file announces more favourites than the program keeps.
    int Load();
    // Writes config.dat (through a temporary file); a failure shows a message naming the path and
    // why (SaveFailureText: where its links lead, what stands there), and the run goes on. Nothing is written
    // over a damaged file that the user has not yet set aside (configDamaged).
    void Save();
    // Moves a damaged config.dat aside as "config.dat.bad" and writes a fresh one from the lists
    // as they are; false (a message shown, nothing written over the file) when it cannot be moved.
    bool SetDamagedConfigAside();
    // Full path of a new temporary file in the private temporary folder: prefix, a number,
    // ".zdtmp". The number is the time in seconds, raised while the name was already handed out
    // in this run or exists on disk. The name is claimed by creating the file empty, exclusively:
    // two copies of the program started in one second never share a file. Remembered for
    // deletion at the end of the run. Empty when there is no private temporary folder or nothing
    // can be created in it.
    std::u16string MakeTempFileName(const std::u16string& prefix);
    // The same at a given time (seconds since 1970), for tests.
    std::u16string MakeTempFileName(const std::u16string& prefix, int64_t nowSeconds);
    // The same, the new file held by `hold` (platform::File::CreateHeld) from the moment it
    // exists: while held, another copy's clean-up at its start leaves it.
    std::u16string MakeHeldTempFile(const std::u16string& prefix, platform::File& hold);
    std::u16string MakeHeldTempFile(const std::u16string& prefix, int64_t nowSeconds, platform::File& hold);
    // Takes a file of the private temporary folder that an earlier run named (a recovered
    // history) into this run's names, to be deleted at its end. false for a path elsewhere.
    bool AdoptTempFile(const std::u16string& path);
    // Empties one of this run's files, keeping its name claimed until the run ends; a path that
    // is not this run's is deleted.
    void ReleaseTempFile(const std::u16string& path);
    // Adds a favourite unless the list is full; false then.
    bool AddFavourite(const FavouriteFolder& folder);

    std::vector<std::u16string> tempNames; // this run's names, without the folder
    // The file each name was created as (device, inode), same order: the clean-up at the end
    // deletes only those files, not one another program made under a freed name.
    struct TempFileId {
        uint64_t device = 0;
        uint64_t inode = 0;
    };
    std::vector<TempFileId> tempIds;
    // config.dat could not be used at start (InitAppData): the lists hold their defaults, and the
    // file stays as it is until SetDamagedConfigAside.
    bool configDamaged = false;
    // Read by the server thread, set by the main window.
    std::atomic<int32_t> EditionFlag {0};
    std::vector<FavouriteFolder> favourites;
    std::vector<ScanFolderEntry> scanFolders;
    char16_t albumStartFolder[1024] = {};
    char16_t configPath[1024] = {};
    char16_t dataFolder[1024] = {}; // ends in a separator
    char16_t programFolder[1024] = {}; // ends in a separator

private:
    std::u16string MakeTempFile(const std::u16string& prefix, int64_t nowSeconds, platform::File* hold);
};

extern AppData theAppData;

// Where AppData's messages go (the frame shows them in its message box; tests capture them).
// Without a sink they are written to the standard error stream and kept until the main window
// takes them to show them (a config.dat that cannot be written at the first start); they are
// made again then, in the language of the window's texts.
using AppDataMessageSink = std::function<void(const std::u16string& text)>;
void SetAppDataMessageSink(AppDataMessageSink sink);
std::vector<std::u16string> TakeUnshownAppDataMessages();
inline constexpr char16_t kAppDataWriteFailedText[] =
    u"Can not write application data. The changes to this program settings may loss.";

// The history store and the other temporary files take their names from theAppData through
// this: the frame sets TheDocumentUi().tempNames = &AppDataTempFileNames() at start-up.
ITempFileNames& AppDataTempFileNames();
// 3.4 when the edition flag was set at start, else 0.5: shown versions are the wire number / 100
// minus this. Kept in tenths so that the shown version needs no floating point.
extern int VersionDisplayOffsetTenths;

// 1 on success, 0 when the data folder cannot be made, kAppDataConfigDamaged when config.dat is
// unusable (it announces more favourites than any the program writes: random bytes, another
// program's file): everything else is set up, the lists hold their defaults and the start asks
// the user (AppData::SetDamagedConfigAside). Also sets up the journal of saves in flight
// (platform::SetSaveJournalFolder, "saves" in the private temporary folder, made by the first
// save) and removes the temporary files that saves of killed runs left.
inline constexpr int kAppDataConfigDamaged = 2;
int InitAppData();
// Deletes this run's temporary files: each only while it is still the file this run created,
// no other open of it holds a lock (a history in use) and no crash-status file names it (a tab
// to recover); then the journal of saves and the private temporary folder when they are empty.
// Nothing when a status file cannot be read.
void DeleteRunTempFiles();
// The start-up clean-up of the private temporary folder, whatever the files' age: removes every
// regular file that no crash-status file names (a crash's histories, kept for a recovery),
// that no running copy holds locked (platform::File::CreateHeld, a history's data) and that is
// not this run's own. The crash-status files themselves, folders (the save journal) and
// anything that is not a regular file stay. Nothing when a status file cannot be read. Run it
// after crash recovery. The number of files removed.
size_t DeleteLeftoverTempFiles();
