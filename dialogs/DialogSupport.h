// What every dialog of this library needs from the program around it, behind replaceable
// functions: its templates (the program folder's "dialogs/<id>.res"), its message boxes (the
// toolkit's sprite message box) and the names of its temporary files.
#pragma once

#include "platform/DialogTemplate.h"
#include "platform/File.h"
#include "platform/Text.h"

#include <functional>
#include <memory>
#include <string>

class CDialogSprite;

// Template folder: empty restores the program folder's "dialogs".
void SetDialogTemplateFolder(const platform::String16& folder);
std::unique_ptr<platform::DialogTemplate> LoadDialogTemplate(int templateId);
// Builds the dialog from its template, centred in the window; 0 when the template is missing or
// does not lay out.
int CreateDialogFromTemplate(CDialogSprite& dialog, int templateId);

// The message box of the dialogs: the text of a string-table key, an icon kind of ui/MessageBox.h
// (information, question, error) and OK or Yes/No -> 1 OK, 6 Yes, 7 No, -1 not shown.
using DialogMessageSource = std::function<int(const char16_t* key, int kind, int buttons)>;
void SetDialogMessageSource(DialogMessageSource source); // empty restores the sprite message box
// A source that also gets the text to show: the key's text, or the text filled in from it.
// Setting either kind of source replaces the other.
using DialogTextMessageSource = std::function<int(const char16_t* key, const std::u16string& text, int kind, int buttons)>;
void SetDialogTextMessageSource(DialogTextMessageSource source);
int DialogMessage(const char16_t* key, int kind, int buttons);
// The same for a text made from the key (filled in with the file name and reason): a key-only
// source still gets just the key.
int DialogMessageText(const char16_t* key, const std::u16string& text, int kind, int buttons);

// A save refused because its path is no regular file or no link to one (a folder, a device, a
// pipe, a socket: the writers replace only files) is said naming the path, and for a link also
// where it leads and what that is ("saveNotFile", "saveLinkNotFile"); empty for any other path.
std::u16string SaveRefusedText(const std::u16string& path);
// The message of a failed save of `path`: the refusal above where it applies, else the key's
// text; the box's answer.
int SaveFailedMessage(const std::u16string& path, const char16_t* key, int kind);
// The same naming the file and why the save failed: the refusal above, else the reason from
// where its links lead, the folder there and `reported`, the errno the write left
// (SaveFailureText, ui/ErrorText.h).
int SaveFailedMessage(const std::u16string& path, int reported);

// A new temporary file with the prefix, held by `hold` while the dialog uses it (another copy's
// clean-up at its start leaves a held file): one of the program's temporary names (deleted at
// exit) when the application set them up, else a new empty file of the private temporary folder.
std::u16string MakeDialogTempFileName(const std::u16string& prefix, platform::File& hold);
