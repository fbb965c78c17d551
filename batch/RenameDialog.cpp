// The rename dialog: one photo renamed or converted, several converted, nothing replaced.
#include "batch/RenameDialog.h"
#include "batch/SavePanel.h"

#include "dialogs/DialogSupport.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/ImageType.h"
#include "imaging/ImageCodec/JpegWriter.h"
#include "platform/File.h"
#include "platform/FileProblem.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Path.h"
#include "ui/Button.h"
#include "ui/EditField.h"
#include "ui/ErrorText.h"
#include "ui/MessageBox.h"
#include "ui/Progress.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/UiSeams.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Menu command ids run in the same order as kFormatKeys and the kTypes table in OnSpriteMessage,
// so kMenuJpeg + i selects entry i in both; reordering one table without the others mismatches
// label and format.
constexpr int kMenuJpeg = 101, kMenuBmp = 102, kMenuPng = 103;
constexpr const char16_t* kFormatKeys[3] = {u"fmtJpg", u"fmtBmp", u"fmtPng"};

// Only JPEG, BMP and PNG have a menu label; null for any other type lets UpdateFormat leave the
// button text alone and keep the delete option hidden for a single photo.
const char16_t* FormatKey(int type)
{
    switch (type) {
    case kImageTypeJpeg: return kFormatKeys[0];
    case kImageTypeBmp: return kFormatKeys[1];
    case kImageTypePng: return kFormatKeys[2];
    default: return nullptr;
    }
}

// Null for any type outside the three makes Convert fail with error 0, which shows the no-reason
// text.
const char16_t* FormatExtension(int type)
{
    switch (type) {
    case kImageTypeJpeg: return u".jpg";
    case kImageTypeBmp: return u".bmp";
    case kImageTypePng: return u".png";
    default: return nullptr;
    }
}

// Folds only ASCII A–Z, so "IMG_1.JPG" and "img_1.jpg" match, while other letters must be
// identical.
bool SameWithoutCase(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z')
            x = char16_t(x + 32);
        if (y >= u'A' && y <= u'Z')
            y = char16_t(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// "IMG_1.jpg could not be renamed to img_1.jpg: another file of that name is already there."
std::u16string RenameFailureLine(const std::u16string& source, const std::u16string& target, int error)
{
    const std::u16string from(platform::FileNamePart(source));
    // An empty target (nothing tried yet) repeats the source name on both sides of the message.
    const std::u16string to = target.empty() ? from : std::u16string(platform::FileNamePart(target));
    const std::u16string reason = error ? ErrorReasonText(error) : std::u16string(UiText(u"renameNoReason"));
    const std::optional<platform::String16> text = platform::Format(UiText(u"RenameFailedNamed"), from, to, reason);
    // If formatting fails, the line falls back to the bare source name.
    return text ? std::u16string(*text) : from;
}

// Same device and inode means one file under two spellings; false when either path cannot be
// stat'ed.
bool SameFile(const std::u16string& a, const std::u16string& b)
{
    struct stat x {}, y {};
    return ::stat(platform::ToNativePath(a).c_str(), &x) == 0 && ::stat(platform::ToNativePath(b).c_str(), &y) == 0 &&
           x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

} // namespace

// Example: "/a/b/IMG_1.jpg" gives folder "/a/b/", name "IMG_1" and extension ".jpg"; "/a/.cfg"
// gives name ".cfg" with no extension. Both slash kinds count as separators. The parts are filled
// even when the result is false.
bool SplitRenamePath(const std::u16string& path, RenameParts& parts)
{
    parts = {};
    // An empty or one-character path is all name, with no folder or extension.
    if (path.size() <= 1) {
        parts.name = path;
        return true;
    }
    const size_t slash = path.find_last_of(u"/\\");
    const size_t start = slash == std::u16string::npos ? 0 : slash + 1;
    parts.folder = path.substr(0, start);
    const std::u16string file = path.substr(start);
    const size_t dot = file.rfind(u'.');
    // A leading dot is a hidden name, not an extension.
    if (dot == std::u16string::npos || dot == 0) {
        parts.name = file;
    } else {
        parts.name = file.substr(0, dot);
        parts.extension = file.substr(dot);
    }
    return parts.name.size() <= 256 && parts.extension.size() <= 32;
}

// Only "." and ".." are refused among dot names; a name like "a." passes.
bool IsAcceptableFileName(const std::u16string& name)
{
    if (name.empty() || name == u"." || name == u"..")
        return false;
    for (char16_t c : name)
        if (c < 32 || c == 127 || c == u'/' || c == u'\\')
            return false;
    return true;
}

CRenameDlg::CRenameDlg() = default;

CRenameDlg::~CRenameDlg()
{
    // Qualified so this class's menu cleanup runs before the base releases its own resources.
    CRenameDlg::ReleaseResources(1);
}

void CRenameDlg::ReleaseResources(int flag)
{
    // The flag keeps a menu that Create never made from being closed, and makes a second release,
    // such as the destructor after an explicit one, do nothing.
    if (m_menuBuilt) {
        m_menu.Close(0);
        m_menu.ReleaseResources(1);
        m_menuBuilt = false;
    }
    CDialogSprite::ReleaseResources(flag);
}

void CRenameDlg::AddEntry(const std::u16string& path)
{
    RenameParts parts;
    SplitRenamePath(path, parts);
    // The split's result is ignored, so an over-long name still gets its display text.
    m_entries.push_back({path, parts.name + parts.extension});
}

int CRenameDlg::OnInitDialog()
{
    auto* edit = dynamic_cast<CEditSprite*>(GetControl(kNameId));
    auto* format = dynamic_cast<CSButton*>(GetControl(kFormatId));
    CSprite* remove = GetControl(kRemoveId);
    // Returning 0 fails dialog creation: there must be entries, all three controls and a window.
    if (m_entries.empty() || !edit || !format || !remove || !m_window)
        return 0;
    edit->m_maxLength = kMaxName;
    edit->m_filter = CEditSprite::kFilterFileName;
    format->m_dropDownMark = 1;
    BindControl(kNameId, &m_newName, kBindString, kMaxName, 0);
    BindControl(kRemoveId, &m_remove, kBindUnsigned, 0, 0);
    // One photo: its name is pre-filled and the button shows its own extension as typed. The
    // target type equals its own type, so OK without a menu choice only renames.
    if (m_entries.size() == 1) {
        RenameParts parts;
        if (!SplitRenamePath(m_entries[0].path, parts))
            return 0;
        m_newName = parts.name;
        format->SetText(parts.extension.c_str());
        m_ownType = ImageTypeFromExtension(m_entries[0].path.c_str());
        m_targetType = m_ownType;
        remove->SetVisible(0);
    } else {
        m_newName = UiText(u"dlgConvertonly");
        edit->SetEnabled(0);
        UpdateFormat();
    }
    // Created hidden once; its items are rebuilt on every click of the format button.
    if (!m_menu.Create(nullptr, m_window, kMenuId, 201, 0, 0, 100, 100))
        return 0;
    m_menu.SetVisible(0);
    m_menuBuilt = true;
    // Pushes m_newName and m_remove into the bound controls.
    UpdateData(0);
    return 1;
}

void CRenameDlg::SetInitialFocus()
{
    if (m_window)
        if (auto* edit = dynamic_cast<CMessageSprite*>(GetControl(kNameId)))
            m_window->SetFocus(edit, false);
}

void CRenameDlg::UpdateFormat()
{
    if (const char16_t* key = FormatKey(m_targetType))
        if (auto* format = dynamic_cast<CSButton*>(GetControl(kFormatId)))
            format->SetText(UiText(key));
    if (CSprite* remove = GetControl(kRemoveId)) {
        // Several entries always show the delete option; one photo shows it only after a
        // different, writable format is chosen.
        const bool show = m_entries.size() > 1 || (m_ownType != m_targetType && FormatKey(m_targetType));
        remove->SetVisible(show ? 1 : 0);
    }
    SetAllDirty(1);
}

int CRenameDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message && m_menuBuilt) {
        // Emptying the menu first keeps the three items from piling up on repeated clicks.
        if (message->code == MSG_COMMAND && message->param1 == kFormatId) {
            if (CSprite* b = GetControl(kFormatId)) {
                m_menu.Close(0);
                m_menu.ReleaseResources(0);
                for (int i = 0; i < 3; ++i)
                    m_menu.AddItem(nullptr, kMenuJpeg + i, UiText(kFormatKeys[i]), nullptr);
                // The menu opens below the button, in window coordinates.
                const SRect r = b->LocalToWindowRect({0, 0, b->Width(), b->Height()});
                m_menu.Track(this, r.left, r.bottom, true, true);
            }
            return 1;
        }
        if (message->code == MSG_MENU_COMMAND && message->param1 >= kMenuJpeg && message->param1 <= kMenuPng) {
            static const int kTypes[3] = {kImageTypeJpeg, kImageTypeBmp, kImageTypePng};
            m_targetType = kTypes[message->param1 - kMenuJpeg];
            UpdateFormat();
            return 1;
        }
    }
    // Everything else, including all messages before the menu exists, goes to the base dialog.
    return CDialogSprite::OnSpriteMessage(message);
}

// targetPath is set before any check that can fail, so the failure line names the file that was
// tried.
int CRenameDlg::Convert(const std::u16string& source, const RenameParts& parts, const std::u16string& name,
                        std::u16string& targetPath, int& error)
{
    const char16_t* extension = FormatExtension(m_targetType);
    if (!extension)
        return 0;
    RenameParts target{parts.folder, name, extension};
    const std::u16string path = target.folder + target.name + target.extension;
    targetPath = path;
    // Never over another file, the source included.
    if (platform::PathExists(path)) {
        error = EEXIST;
        return 0;
    }
    CZDDoc doc;
    if (!doc.OpenImage(source)) {
        error = platform::ReadFailureReason(source);
        return 0;
    }
    const ImageBuffer16* layer = doc.GetCurrentImage();
    // Written whole beside the target (a temporary name made from it), then moved in without
    // replacing what appeared meanwhile.
    std::vector<uint8_t> bytes;
    bool encoded;
    if (layer && m_targetType == kImageTypePng && FromSixteenBitFile(source)) {
        // A photo from a 16-bit file keeps its 16 bits in a PNG.
        encoded = EncodeWideImage(*layer, kImageTypePng, false, bytes);
    } else {
        ImageBuffer8 picture{};
        // A missing layer or failed 8-bit conversion gives 0 with error unset.
        if (!layer || !AllocImage8(picture, layer->width, layer->height) || !ConvertPixels16To8(*layer, picture)) {
            FreeImageBuffer(picture);
            return 0;
        }
        // 195 is the JPEG writer's code for quality 95 without chroma subsampling.
        encoded = m_targetType == kImageTypeJpeg ? JpegWriter().EncodeFile(bytes, picture, 195) != 0
                                                 : CodecEncodeImage8(picture, path.c_str(), false, bytes) != 0;
        FreeImageBuffer(picture);
    }
    // Another type is still the same photo: its date taken, camera and place go along, or it
    // leaves its date album (and, with the source deleted, they are gone for good). Metadata
    // that cannot go in leaves the picture to be written without it.
    ImageInfo info;
    // If the source's metadata cannot be read or written into the bytes, the picture is still
    // written, without it.
    if (encoded && info.ReadFile(source.c_str(), true)) {
        std::vector<uint8_t> tagged = bytes;
        if (info.WriteBack(tagged, path.c_str()))
            bytes.swap(tagged);
    }
    platform::AtomicFileWriter writer;
    // Cleared so an errno left by earlier calls is not reported as this write's reason.
    errno = 0;
    const bool written = encoded && writer.Open(path) && writer.Write(bytes.data(), bytes.size()) && writer.Commit(false);
    if (!written) {
        // The writer's own error takes precedence; errno is the fallback.
        const int reported = writer.LastError() ? writer.LastError() : errno;
        error = reported == EEXIST ? EEXIST : platform::WriteFailureReason(path, reported);
        return 0;
    }
    // The delete's result is not checked, so a source that stays still counts as converted.
    if (m_remove)
        platform::DeleteFile(source); // a source that stays still counts as converted
    return 1;
}

int CRenameDlg::RenameOrConvert(const std::u16string& source, std::u16string& target, int& error)
{
    target.clear();
    error = 0;
    RenameParts parts;
    if (!SplitRenamePath(source, parts)) {
        error = ENAMETOOLONG;
        return 0;
    }
    const bool several = m_entries.size() > 1;
    // A single photo with an unacceptable name fails with error 0.
    if (!several && !IsAcceptableFileName(m_newName))
        return 0;
    const int type = ImageTypeFromExtension(source.c_str());
    if (type == m_targetType) {
        // With several photos, one already in the target type has nothing to do: success with an
        // empty target, so it is not added to m_made.
        if (several)
            return 1;
        target = parts.folder + m_newName + parts.extension;
        // An unchanged name succeeds, and the target still counts as made.
        if (target == source)
            return 1;
        // Names that differ only in case are two names here, as the file system sees them: a
        // case-only change is a real rename, and a file that has the other spelling is another
        // photo, never replaced. On a file system that ignores case the target is the source
        // itself, and the rename only changes the letters.
        errno = 0;
        if (platform::PathExists(target)) {
            if (!SameWithoutCase(target, source) || !SameFile(source, target)) {
                error = EEXIST;
                return 0;
            }
            if (platform::MoveFile(source, target, false))
                return 1;
        } else if (platform::MoveFile(source, target, true)) {
            return 1;
        }
        // EEXIST is reported as-is so the message says another file has the name; other errno
        // values go through WriteFailureReason.
        error = errno == EEXIST ? EEXIST : platform::WriteFailureReason(target, errno);
        return 0;
    }
    // Several photos keep their own names; one photo takes the new name.
    return Convert(source, parts, several ? parts.name : m_newName, target, error);
}

void CRenameDlg::OnOK()
{
    // Returning without SetResult leaves the dialog open.
    if (!UpdateData(1) || m_newName.empty())
        return;
    if (m_entries.size() == 1 && !IsAcceptableFileName(m_newName))
        return;
    const size_t n = m_entries.size();
    if (m_window)
        m_window->BeginBusy({});
    m_failures = 0;
    m_made.clear();
    std::u16string lines;
    for (size_t i = 0; i < n; ++i) {
        std::u16string target;
        int error = 0;
        const int done = RenameOrConvert(m_entries[i].path, target, error);
        if (done && !target.empty())
            m_made.push_back(target);
        // Every failure is counted, but only the first 12 are listed. Example: 15 failures give 12
        // lines.
        if (!done) {
            // Each failure named with its reason; a long list is cut where the box would
            // outgrow the screen.
            if (++m_failures <= 12)
                lines += u"\n" + RenameFailureLine(m_entries[i].path, target, error);
        }
        if (m_window)
            if (CSProgress* busy = m_window->BusyIndicator())
                busy->SetPercent(int((i + 1) * 100 / n));
    }
    if (m_window)
        m_window->EndBusy();
    if (m_failures)
        DialogMessageText(u"errorrename", UiText(u"errorrename") + lines, kMbInformation, kMbOk);
    UpdateData(1);
    // The dialog closes with 1 even when some entries failed; m_failures and m_made tell what
    // happened.
    SetResult(1);
}

// Returns 0 for an empty list or a template that cannot be built; `made` is copied whatever the
// result, and stays empty unless OK ran.
int RunRenameDialog(const std::vector<std::u16string>& paths, std::vector<std::u16string>* made)
{
    if (paths.empty())
        return 0;
    CRenameDlg dialog;
    for (const std::u16string& p : paths)
        dialog.AddEntry(p);
    if (!CreateDialogFromTemplate(dialog, CRenameDlg::kTemplateId))
        return 0;
    const int result = dialog.DoModal() == 1 ? 1 : 0;
    if (made)
        *made = dialog.m_made;
    return result;
}
