// Templates, message boxes and temporary names of the dialogs (see the header).
#include "dialogs/DialogSupport.h"

#include "imaging/DocumentUi.h"
#include "platform/File.h"
#include "platform/FileProblem.h"
#include "platform/Folders.h"
#include "platform/Format.h"
#include "platform/Path.h"
#include "ui/DialogSprite.h"
#include "ui/ErrorText.h"
#include "ui/MessageBox.h"
#include "ui/UiSeams.h"

#include <mutex>
#include <optional>

namespace {

// Guards the three values below; readers copy them under it and call outside it, so a message
// source may call the setters again while its box is open.
std::mutex g_lock;
// Empty means the program folder's "dialogs" subfolder, worked out again at each load.
platform::String16 g_templateFolder;
DialogMessageSource g_messages;
DialogTextMessageSource g_textMessages;

// A text source comes first, then a key-only source, then the sprite message box with the text.
// The sources are copied so one replaced while a box is open still finishes its own call.
int Show(const char16_t* key, const std::u16string& text, int kind, int buttons)
{
    DialogMessageSource source;
    DialogTextMessageSource textSource;
    {
        std::lock_guard guard(g_lock);
        source = g_messages;
        textSource = g_textMessages;
    }
    if (textSource)
        return textSource(key, text, kind, buttons);
    if (source)
        return source(key, kind, buttons);
    return SpriteMessageBox(text.c_str(), kind, buttons);
}

} // namespace

void SetDialogTemplateFolder(const platform::String16& folder)
{
    std::lock_guard guard(g_lock);
    g_templateFolder = folder;
}

std::unique_ptr<platform::DialogTemplate> LoadDialogTemplate(int templateId)
{
    platform::String16 folder;
    {
        std::lock_guard guard(g_lock);
        folder = g_templateFolder;
    }
    // No folder set: the program folder's "dialogs" is used.
    if (folder.empty())
        folder = platform::JoinPath(platform::ProgramFolder(), u"dialogs");
    // The loader takes a 16-bit id, so ids outside 1..65535 give null rather than wrapping (65536
    // would become 0).
    if (templateId <= 0 || templateId > 0xFFFF)
        return nullptr;
    return platform::DialogTemplate::Load(folder, uint16_t(templateId));
}

int CreateDialogFromTemplate(CDialogSprite& dialog, int templateId)
{
    std::unique_ptr<platform::DialogTemplate> t = LoadDialogTemplate(templateId);
    // 0 both when the template is missing and when the dialog does not build from it.
    return t && dialog.CreateFromTemplate(*t, 0, 0, 0, 0) ? 1 : 0;
}

void SetDialogMessageSource(DialogMessageSource source)
{
    std::lock_guard guard(g_lock);
    // Clearing the other kind keeps at most one source set.
    g_messages = std::move(source);
    g_textMessages = {};
}

void SetDialogTextMessageSource(DialogTextMessageSource source)
{
    std::lock_guard guard(g_lock);
    g_textMessages = std::move(source);
    g_messages = {};
}

int DialogMessage(const char16_t* key, int kind, int buttons)
{
    // The key's own text from the string table; a key-only source still gets just the key.
    return Show(key, UiText(key), kind, buttons);
}

int DialogMessageText(const char16_t* key, const std::u16string& text, int kind, int buttons)
{
    return Show(key, text, kind, buttons);
}

std::u16string SaveRefusedText(const std::u16string& path)
{
    platform::SaveTarget target;
    int error = 0;
    // Empty when there is no path, the target cannot be found, or it is one the writers can
    // replace.
    if (path.empty() || !platform::FindSaveTarget(platform::ToNativePath(path), target, error) || target.Replaceable())
        return {};
    // Any kind not listed below is named as a device.
    const char16_t* kind = u"kindDevice";
    switch (target.kind) {
    case platform::SaveTargetKind::Folder: kind = u"kindFolder"; break;
    case platform::SaveTargetKind::Pipe: kind = u"kindPipe"; break;
    case platform::SaveTargetKind::Socket: kind = u"kindSocket"; break;
    default: break;
    }
    const platform::String16 shown = platform::DisplayPath(path);
    // Through a link the message names the given path, where the link leads and what is there.
    const std::optional<platform::String16> text =
        target.throughLink ? platform::Format(UiText(u"saveLinkNotFile"), shown,
                                              platform::DisplayPath(platform::FromNativePath(target.path)), UiText(kind))
                           : platform::Format(UiText(u"saveNotFile"), shown, UiText(kind));
    // If the format fails, the shown path alone is returned, so the result stays non-empty and
    // still counts as a refusal.
    return text ? std::u16string(*text) : shown;
}

int SaveFailedMessage(const std::u16string& path, const char16_t* key, int kind)
{
    const std::u16string refused = SaveRefusedText(path);
    // No refusal: the caller's key and icon kind.
    if (refused.empty())
        return DialogMessage(key, kind, kMbOk);
    return DialogMessageText(u"saveNotFile", refused, kMbError, kMbOk);
}

int SaveFailedMessage(const std::u16string& path, int reported)
{
    const std::u16string refused = SaveRefusedText(path);
    if (!refused.empty())
        return DialogMessageText(u"saveNotFile", refused, kMbError, kMbOk);
    // Otherwise the reason text is built from the path and the errno the write left.
    return DialogMessageText(u"SaveFailedNamed", SaveFailureText(path, reported), kMbError, kMbOk);
}

std::u16string MakeDialogTempFileName(const std::u16string& prefix, platform::File& hold)
{
    // With the application's list the name and the held file come from it, deleted at exit.
    if (ITempFileNames* names = TheDocumentUi().tempNames)
        return names->MakeHeldTempFile(prefix, hold);
    // Without the application's list (tests, tools): a unique empty file of our own, which the
    // dialog removes when it ends.
    return platform::CreateUniqueTempFile(prefix, u".zdtmp", hold);
}
