// Opening a document or a web address with the desktop's chosen program: the stand-in for
// ShellExecute "open". The work is done by `xdg-open`, started directly (no shell between, so
// no quoting and no command injection through a file name).
#pragma once

#include "platform/Text.h"

#include <functional>
#include <string>
#include <vector>

namespace platform {

enum class ShellOpenStatus {
    Opened, // the opener ended with status 0
    StillRunning, // the opener had not ended when the wait was over; counted as started
    NotStarted, // the opener could not be started (see `error`)
    Failed, // the opener ended with a nonzero status or a signal (see `exitCode`)
    BadTarget, // empty target or one holding a NUL
};

struct ShellOpenResult {
    ShellOpenStatus status = ShellOpenStatus::NotStarted;
    int exitCode = 0; // the opener's exit status; 128 + signal number when killed
    int error = 0; // errno when it could not be started

    bool Succeeded() const { return status == ShellOpenStatus::Opened || status == ShellOpenStatus::StillRunning; }
    // A small number in ShellExecute's manner: above 32 on success, the failing code otherwise
    // (2 for an opener that cannot be started, its exit status, 1 at least).
    int LegacyCode() const;
};

// Opens a file path or a URL. Waits at most `waitMs` for the opener to end (a missing file or
// a type without a program fails within that); an opener still running then, as xdg-open is
// while it runs a browser in the foreground, is left to finish on its own and reaped later.
ShellOpenResult ShellOpen(StringView16 target, int waitMs = 1500);
ShellOpenResult ShellOpenUtf8(const std::string& target, int waitMs = 1500);

// Starts the opener for `target` and returns at once, without waiting for it (xdg-open may take
// seconds to find no program); its output, both streams, goes to /dev/null. `done` is called on
// a background thread with the result once the opener ends; only when it was started.
// Returns StillRunning when started, else NotStarted or BadTarget (and `done` is not called).
ShellOpenResult ShellOpenDetached(const std::string& target, std::function<void(const ShellOpenResult&)> done);
// The same for a path or a web address in the program's own spelling (as ShellOpen takes it).
ShellOpenResult ShellOpenDetached(StringView16 target, std::function<void(const ShellOpenResult&)> done);

// Whether something can show a web page, looked up at once without starting anything: the
// BROWSER variable, the desktop's programs for text/html (mimeapps.list, defaults.list and
// mimeinfo.cache in the XDG folders) or a known graphical browser, each only when its program
// is found on PATH.
bool HtmlViewerAvailable();

// The program used to open things ("xdg-open" unless set; tests put a script in its place).
// An empty name restores the default.
void SetShellOpener(const std::string& program);

// The desktop's file chooser for opening one file: `zenity --file-selection` (started directly,
// no shell), with the file patterns as one filter. Unavailable when ZENDRA_CHOOSER is "builtin",
// when zenity is missing or when it fails; the caller then asks in its own way.
enum class FileChooserStatus { Chosen, Cancelled, Unavailable };
struct FileChooserResult {
    FileChooserStatus status = FileChooserStatus::Unavailable;
    String16 path;
    std::vector<String16> paths; // several-file choice only
};
FileChooserResult ChooseFileToOpen(StringView16 title, StringView16 startFolder,
                                   const std::vector<std::string>& patterns);
// The same chooser for a file to write (`zenity --file-selection --save`), starting at the
// suggested path (a folder ending in '/' or a file name). It never asks about an existing
// file: the caller does.
FileChooserResult ChooseFileToSave(StringView16 title, StringView16 suggestedPath,
                                   const std::vector<std::string>& patterns);
// The chooser for several files to open (`zenity --file-selection --multiple`, one path a line):
// Chosen with every path in `paths` (and the first in `path`), Cancelled or Unavailable.
FileChooserResult ChooseFilesToOpen(StringView16 title, StringView16 startFolder,
                                    const std::vector<std::string>& patterns);

// The chooser for a folder (`zenity --file-selection --directory`), starting in `startFolder`.
FileChooserResult ChooseFolderToOpen(StringView16 title, StringView16 startFolder);

// The open-file and folder choosers start in the folder their kind was last left in (a kind
// per set of file patterns, one for folders), read and written through this store (the
// program's settings); the caller's start stands when none was kept or that folder is gone.
struct ChooserFolderStore {
    std::function<String16(const std::string& kind)> read;
    std::function<void(const std::string& kind, const String16& folder)> write;
};
void SetChooserFolderStore(ChooserFolderStore store);
// The kind an open-file chooser with these patterns is remembered under.
std::string OpenChooserKind(const std::vector<std::string>& patterns);
inline constexpr const char* kFolderChooserKind = "Folder";

} // namespace platform
