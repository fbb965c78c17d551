// The album's photo grid: database facts, mouse and key rules, info tip and the file commands.
#include "album/AlbumPhotoList.h"

#include "album/ExifDlg.h"
#include "album/PhotoDatabase.h"
#include "album/SearchTree.h"
#include "batch/BatchPrintDialog.h"
#include "batch/Merge3DDialog.h"
#include "batch/RenameDialog.h"
#include "dialogs/DialogSupport.h"
#include "imaging/Draw8.h"
#include "imaging/ImageCodec/ImageType.h"
#include "imaging/ImageCodec/JpegWriter.h"
#include "platform/Clipboard.h"
#include "platform/DebugLines.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Format.h"
#include "platform/JpegTransform.h"
#include "platform/Path.h"
#include "ui/ClipboardUi.h"
#include "ui/ErrorText.h"
#include "ui/InputString.h"
#include "ui/MessageBox.h"
#include "ui/Registry.h"
#include "ui/RenderWindow.h"
#include "ui/TicketRegistry.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kAnswerYes = 6;
// RotateJpegLossless's turn that only stands a photo up as its Orientation says.
constexpr int kTurnUpright = 0;

std::u16string U16(const char* s)
{
    return platform::Utf8ToUtf16(s);
}

// A localised format with the argument types checked: a language file with a wrong conversion
// gives the key's text unformatted instead of reading what is not there.
template <typename... Args>
std::u16string FormatKey(const char16_t* key, Args... args)
{
    const char16_t* pattern = UiText(key);
    if (auto text = platform::Format(pattern, args...))
        return *text;
    return pattern;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Pure helpers

void SimplifyRational(int32_t& numerator, int32_t& denominator)
{
    if (numerator == 0 || denominator == 0)
        return;
    // 64 bits: |INT32_MIN| does not fit in 32.
    const int64_t p = std::llabs(int64_t(numerator)), q = std::llabs(int64_t(denominator));
    if (p >= q)
        return;
    const double r = double(q) / double(p);
    const int64_t c = int64_t(r + 0.5);
    if (std::fabs(r - double(c)) > 0.01 || c > INT32_MAX)
        return;
    numerator = numerator < 0 ? -1 : 1;
    denominator = int32_t(denominator < 0 ? -c : c);
}

std::u16string BuildInfoTipText(const char16_t* caption, const ImageInfo& info, int imageType, int* linesAfterFirst)
{
    int n = 0;
    char16_t cut[50];
    CopyTextBounded(cut, 50, caption ? caption : u"");
    std::u16string text = cut;
    char buffer[128];
    if (info.width != 0) {
        // The loaders fill in the stored size and the Orientation; the database's records hold
        // the shown size already, with no Orientation.
        const bool turned = ShownOnItsSide(info, imageType);
        std::snprintf(buffer, sizeof buffer, "%dx%d ", turned ? info.height : info.width, turned ? info.width : info.height);
        text += u"\r\n" + U16(buffer);
        if (info.fileSize != 0) {
            std::snprintf(buffer, sizeof buffer, "%.1fK", double(info.fileSize) / 1024.0);
            text += WithDecimalMark(U16(buffer));
        }
        n = 1;
    }
    std::u16string camera;
    if (info.fNumber.denominator != 0) {
        std::snprintf(buffer, sizeof buffer, "F%.1f ", double(info.fNumber.numerator) / info.fNumber.denominator);
        camera += U16(buffer);
    }
    if (info.exposureTime.denominator != 0) {
        const double value = double(info.exposureTime.numerator) / info.exposureTime.denominator;
        if (value > 1.0) {
            std::snprintf(buffer, sizeof buffer, "%.1f ", value);
        } else {
            // Unsigned EXIF values above INT32_MAX keep their plain form.
            int32_t p = int32_t(std::min<uint32_t>(info.exposureTime.numerator, INT32_MAX));
            int32_t q = int32_t(std::min<uint32_t>(info.exposureTime.denominator, INT32_MAX));
            SimplifyRational(p, q);
            std::snprintf(buffer, sizeof buffer, "%d/%d ", p, q);
        }
        camera += U16(buffer);
    }
    if (info.isoSpeedRatings != 0xFFFF && info.isoSpeedRatings != 0) {
        std::snprintf(buffer, sizeof buffer, "ISO %d ", info.isoSpeedRatings);
        camera += U16(buffer);
    }
    if (info.flash == 1)
        camera += UiText(u"exifFlash");
    if (!camera.empty()) {
        text += u"\r\n" + WithDecimalMark(camera); // only numbers, "ISO" and the flash's word
        ++n;
    }
    // Capture dates as recorded: EXIF dates carry no zone.
    if (info.dateTimeOriginal.year || info.dateTimeDigitized.year) {
        const SystemTime& d = info.dateTimeOriginal.year ? info.dateTimeOriginal : info.dateTimeDigitized;
        text += u"\r\n" + FormatKey(u"ShotTime", int(d.year), int(d.month), int(d.day));
        ++n;
    }
    if (info.fileTime.year) {
        const SystemTime t = UtcToLocalSystemTime(info.fileTime);
        text += u"\r\n" + FormatKey(u"LastModify", int(t.year), int(t.month), int(t.day), int(t.hour), int(t.minute));
        ++n;
    }
    if (text.size() > 1023)
        text.resize(1023);
    if (linesAfterFirst)
        *linesAfterFirst = n;
    return text;
}

bool IsAcceptableFileName(std::u16string_view name)
{
    if (name.empty() || name == u"." || name == u"..")
        return false;
    for (char16_t c : name)
        if (c == u'/' || c < 0x20 || c == 0x7F)
            return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// The list

CSAlbumPhotoList::CSAlbumPhotoList() = default;

CSAlbumPhotoList::~CSAlbumPhotoList()
{
    if (m_window) {
        m_window->ForgetTopLevel(&m_contextMenu);
        m_window->ForgetInputSprite(&m_contextMenu);
    }
    FreeImageBuffer(m_cornerPicture);
}

int CSAlbumPhotoList::OnCreate()
{
    if (!CSPhotoList::OnCreate())
        return 0;
    if (!m_contextMenu.Create(nullptr, m_window, kContextMenuId, 201, 0, 0, 100, 100))
        return 0;
    if (!LoadUiImage(UiImageFolder::Skin, u"camera.png", m_cornerPicture))
        return 0;
    m_ownTicket = TicketOfPointer(this);
    if (m_window) {
        m_window->AddAccelerator(this, platform::vk::F1 + 1, 0, 0); // F2
        m_window->AddAccelerator(this, platform::vk::F1 + 4, 0, 0); // F5
    }
    return 1;
}

void CSAlbumPhotoList::ReleaseResources(int flag)
{
    if (m_window) {
        m_window->ForgetTopLevel(&m_contextMenu);
        m_window->ForgetInputSprite(&m_contextMenu);
        m_window->RemoveAccelerators(this);
    }
    m_contextMenu.ReleaseResources(0);
    CSPhotoList::ReleaseResources(flag);
}

void CSAlbumPhotoList::SetPos(int x, int y, int width, int height)
{
    CListSprite::SetPos(x, y, width, height);
    m_scrollBar.SetPos(width - kScrollBarWidth, 0, kScrollBarWidth, height);
    m_scroll.store(0);
    Layout(false);
    UpdateScrollBar();
}

void CSAlbumPhotoList::ClearBackground()
{
    if (!m_image.data)
        return;
    CListSprite::ClearBackground();
    // Cells over the corner picture are darkened and blacked as drawn; the rest start black.
    if (m_cornerPicture.data) {
        const int x = m_image.width - m_cornerPicture.width, y = m_image.height - m_cornerPicture.height;
        BlendImage8(m_image, m_cornerPicture, x, y, true, 256);
        m_notPlainBlack = {x, y, m_image.width, m_image.height};
    }
    if (m_dropHover.load()) {
        // Files dragged over the grid land in the shown folder: the grid is framed in the accent.
        const int right = m_image.width - (m_scrollBar.IsVisible() ? kScrollBarWidth : 0);
        DrawPen pen;
        DrawRectLines8(m_image, pen, 0x4682C8, 20, false, 1, 1, right - 1, m_image.height - 1);
        m_plainBlack = false;
        m_opaqueBackground = false;
    }
}

CPhotoItem* CSAlbumPhotoList::AddItemWithRecord(int32_t typeCode, platform::StringView16 path, PhotoDatabase* database,
                                                const platform::FileTime* lastWrite)
{
    CPhotoItem* item = AddPhotoItem(typeCode, path);
    if (!item || typeCode <= 0)
        return item;
    PhotoDatabase& db = database ? *database : Database();
    platform::FileInfo facts;
    const bool known = lastWrite ? true : platform::GetFileInfo(path, facts);
    if (lastWrite)
        facts.lastWrite = *lastWrite;
    platform::ScopedLock hold(db.lock);
    // The loaders may already write into the item (its ticket is live).
    ThumbnailLoaderLock loaders;
    if (const PhotoRecord* r = db.FindPhotoRecord(path)) {
        item->info.Reset();
        item->info.isoSpeedRatings = 0xFFFF;
        item->info.width = r->Width();
        item->info.height = r->Height();
        if (r->HasCameraData()) {
            item->info.colorSpace = uint16_t(r->ExifBits() & 3);
            if (r->ExposureDen())
                item->info.exposureTime = {r->ExposureNum(), r->ExposureDen()};
            item->info.flash = uint16_t(r->ExifBits() >> 6);
            item->info.isoSpeedRatings = r->IsoDiv50() ? uint16_t(r->IsoDiv50() * 50) : uint16_t(0xFFFF);
            if (r->FNumberX10())
                item->info.fNumber = {r->FNumberX10(), 10};
            item->info.fileSize = r->FileLength();
            if (r->Year()) {
                SystemTime d;
                d.year = uint16_t(r->Year());
                d.month = uint16_t(r->Month());
                d.day = uint16_t(r->Day());
                if (const int minute = r->MinuteOfDay(); minute >= 0) {
                    d.hour = uint16_t(minute / 60);
                    d.minute = uint16_t(minute % 60);
                }
                item->info.dateTimeOriginal = d;
                item->info.dateTimeDigitized = d;
            }
        }
    }
    if (known)
        item->info.fileTime = UtcSystemTime(facts.lastWrite);
    return item;
}

int CSAlbumPhotoList::CountSelected(int mask) const
{
    platform::ScopedLock lock(m_lock);
    int n = 0;
    for (const CListItem* base : m_items) {
        const auto* item = static_cast<const CPhotoItem*>(base);
        if (!item->selected)
            continue;
        if (item->IsFolder() ? (mask & 2) : (mask & 1))
            ++n;
    }
    return n;
}

std::vector<platform::String16> CSAlbumPhotoList::CollectSelectedPaths(bool folders) const
{
    std::vector<platform::String16> out;
    platform::ScopedLock lock(m_lock);
    for (const CListItem* base : m_items) {
        const auto* item = static_cast<const CPhotoItem*>(base);
        if (!item->selected)
            continue;
        if (item->IsFolder() && (!folders || item->caption[0] == u'.'))
            continue;
        out.emplace_back(item->path);
    }
    return out;
}

std::vector<platform::String16> CSAlbumPhotoList::PreviewPaths(int index, int* current) const
{
    std::vector<platform::String16> out;
    int at = -1;
    platform::ScopedLock lock(m_lock);
    for (size_t i = 0; i < m_items.size(); ++i) {
        const auto* item = static_cast<const CPhotoItem*>(m_items[i]);
        if (item->typeCode < 0)
            continue;
        if (int(i) == index)
            at = int(out.size());
        out.emplace_back(item->path);
    }
    if (current)
        *current = at;
    return out;
}

CPhotoItem* CSAlbumPhotoList::FirstSelected(int* index) const
{
    const int i = GetFirstSelected();
    if (index)
        *index = i;
    return i >= 0 ? PhotoItem(i) : nullptr;
}

void CSAlbumPhotoList::SelectAllPhotos()
{
    {
        platform::ScopedLock lock(m_lock);
        for (CListItem* base : m_items) {
            auto* item = static_cast<CPhotoItem*>(base);
            item->selected = item->IsPhoto() ? 1 : 0;
            item->needsRedraw = 1;
        }
    }
    Redraw();
    // The page's tool buttons follow the selection.
    PostToOwner(MSG_LIST_SELECT, GetFirstSelected());
}

void CSAlbumPhotoList::ShowInfoTip(int show, CPhotoItem* item)
{
    if (!m_window)
        return;
    if (!item || !::IsTicketAlive(int32_t(item->ticket)) || (m_parent && !m_parent->IsVisible())) {
        m_window->HideTooltip();
        return;
    }
    if (!IsVisible() || item->IsFolder())
        return;
    // A hover posted before a menu or dialog opened over the grid must not put the tip on it.
    if (!show || (m_window->TopModal() && !m_window->IsInTopModal(this))) {
        m_window->HideTooltip();
        return;
    }
    int n = 0;
    std::u16string text;
    SRect badge;
    {
        platform::ScopedLock lock(m_lock);
        ThumbnailLoaderLock loaders;
        text = BuildInfoTipText(item->caption, item->info, item->typeCode, &n);
        badge = item->exifBadgeRect;
    }
    const SPoint p = LocalToWindowPoint({badge.left, badge.top - 14 * n - 10});
    m_window->ShowTooltip(p.x, p.y, text.c_str(), false);
}

int CSAlbumPhotoList::Message(const char16_t* text, int kind, int buttons)
{
    if (messageBox)
        return messageBox(text, kind, buttons);
    // The window's box, through the dialogs' source: the program sees what it asks.
    return DialogMessageText(u"", text ? std::u16string(text) : std::u16string(), kind, buttons);
}

// ---------------------------------------------------------------------------------------------
// Mouse and keys

void CSAlbumPhotoList::OnLButtonDown(int x, int y, uint32_t keyFlags)
{
    int index = -1;
    if (!ChildFromPoint(x, y) && ExifBadgeAt(x, y, &index)) {
        ShowProperties(index);
        return;
    }
    CSPhotoList::OnLButtonDown(x, y, keyFlags);
}

void CSAlbumPhotoList::OnMouseMove(int x, int y, uint32_t keyFlags)
{
    m_keysLead = false;
    // A press on a selected photo that moves on drags the selection out. The first few pixels
    // still make a click (a release that near is one), so a shaking hand selects, not drags.
    constexpr int kDragStart = 5;
    const SPoint press = PressPoint();
    if (PressState() == 1 && (keyFlags & platform::kMouseLButton) && !ChildFromPoint(x, y)
        && (std::abs(x - press.x) >= kDragStart || std::abs(y - press.y) >= kDragStart)) {
        const CPhotoItem* item = PhotoItem(ItemAt(x, y));
        if (item && item->selected && DragSelectedOut()) {
            if (m_window)
                m_window->ReleaseCapture(this);
            OnCaptureReleased(); // the press is over: no scroll or band follows
        }
    }
    CSPhotoList::OnMouseMove(x, y, keyFlags);
}

int CSAlbumPhotoList::DragSelectedOut()
{
    const std::vector<platform::String16> paths = CollectSelectedPaths(false);
    platform::Window* window = m_window ? m_window->PlatformWindow() : nullptr;
    if (paths.empty() || !window)
        return 0;
    m_window->HideTooltip();
    const uint32_t effect = window->DoDragDrop(paths, platform::kDropEffectCopy | platform::kDropEffectMove);
    // The target moved the files away: list the folder without waiting for the watch.
    if (effect == platform::kDropEffectMove && ownerPage)
        ownerPage->RefreshList();
    return 1;
}

void CSAlbumPhotoList::OnRButtonDown(int x, int y, uint32_t keyFlags)
{
    if (ChildFromPoint(x, y)) {
        CSPhotoList::OnRButtonDown(x, y, keyFlags);
        return;
    }
    const int mode = (keyFlags & kKeyControl) ? 2 : (keyFlags & kKeyShift) ? 1 : 0;
    const int index = ItemAt(x, y);
    if (index < 0) {
        SelectItem(-1, mode);
    } else {
        const CPhotoItem* item = PhotoItem(index);
        if (item && !item->selected)
            SelectItem(index, mode);
    }
    if (!m_window)
        return;
    ShowInfoTip(0, nullptr);
    m_contextMenu.ReleaseResources(0);
    BuildPhotoMenu(m_contextMenu);
    const SPoint p = LocalToWindowPoint({x, y});
    m_contextMenu.Track(this, p.x, p.y, true, true);
}

void CSAlbumPhotoList::OpenMenuFromKeys()
{
    int index = CurrentItem();
    if (index < 0 || index >= ItemCount())
        index = GetFirstSelected();
    if (index >= 0) {
        const CPhotoItem* item = PhotoItem(index);
        if (item && !item->selected)
            SelectItem(index, 0);
        EnsureItemVisible(index);
    }
    if (!m_window)
        return;
    // The middle of the entry's cell where it stands once laid out; without one, the grid's
    // top left corner, where the first entry would be.
    SPoint at{8, 8};
    {
        platform::ScopedLock lock(m_lock);
        if (index >= 0 && index < int(m_items.size())) {
            const CListItem* item = m_items[size_t(index)];
            at = {item->targetX + item->cellWidth / 2, item->targetY - ScrollOffset() + item->cellHeight / 2};
        }
    }
    at.x = std::clamp(at.x, 0, std::max(0, Width() - 1));
    at.y = std::clamp(at.y, 0, std::max(0, Height() - 1));
    ShowInfoTip(0, nullptr);
    m_contextMenu.ReleaseResources(0);
    BuildPhotoMenu(m_contextMenu);
    const SPoint p = LocalToWindowPoint(at);
    m_contextMenu.Track(this, p.x, p.y, true, true);
}

void CSAlbumPhotoList::OnLButtonDblClk(int x, int y, uint32_t keyFlags)
{
    if (ReadRegistryDword(u"Editor", u"DbClickForEdit", 0, 1) != 0 && !OnBar(x, y)) {
        const CPhotoItem* first = FirstSelected();
        if (first && first->typeCode >= 0) {
            PostSpriteMessage(MSG_MENU_COMMAND, kPhotoEdit, 0, this);
            return;
        }
    }
    CSPhotoList::OnLButtonDblClk(x, y, keyFlags);
}

void CSAlbumPhotoList::OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags)
{
    m_keysLead = true;
    platform::Window* w = m_window ? m_window->PlatformWindow() : nullptr;
    const bool ctrl = w && w->IsKeyDown(platform::vk::Control);
    const bool shift = shiftDown ? shiftDown() : (w && w->IsKeyDown(platform::vk::Shift));
    switch (key) {
    case platform::vk::Delete:
        DeleteSelected(!shift);
        return;
    case platform::vk::Apps:
        OpenMenuFromKeys();
        return;
    case platform::vk::F1 + 9:
        if (shift && !ctrl) {
            OpenMenuFromKeys();
            return;
        }
        CSPhotoList::OnKeyDown(key, repeat, flags);
        return;
    case 'A':
    case 'C':
    case 'V':
    case 'X':
        if (!ctrl)
            return;
        if (key == 'A')
            SelectAllPhotos();
        else if (key == 'C')
            CopySelected();
        else if (key == 'V' && ownerPage && ownerPage->IsSearchMode())
            PasteFilesOnTag();
        else if (key == 'V')
            PasteFiles();
        else
            CutSelected();
        return;
    case platform::vk::F1 + 1:
        RenameSelected();
        return;
    case platform::vk::F1 + 4:
        if (ownerPage)
            ownerPage->RefreshList();
        return;
    case platform::vk::Return:
        // As a double click on the current entry does: the entry alone is chosen, then a photo
        // opens in the editor ("DbClickForEdit") or the entry is activated (a folder entered, a
        // photo shown in the preview). Shift and Ctrl keep the list's own meaning.
        if (!ctrl && !shift) {
            const int current = CurrentItem();
            const CPhotoItem* item = current >= 0 ? PhotoItem(current) : nullptr;
            if (!item)
                return;
            SelectItem(current, 3);
            if (item->typeCode >= 0 && ReadRegistryDword(u"Editor", u"DbClickForEdit", 0, 1) != 0)
                PostSpriteMessage(MSG_MENU_COMMAND, kPhotoEdit, 0, this);
            else
                PostToOwner(MSG_LIST_ACTIVATE, current);
            return;
        }
        CSPhotoList::OnKeyDown(key, repeat, flags);
        return;
    case platform::vk::Left:
    case platform::vk::Right:
    case platform::vk::Up:
    case platform::vk::Down:
    case platform::vk::Home:
    case platform::vk::End:
    case platform::vk::Prior:
    case platform::vk::Next: {
        // No focus mark is drawn on the grid: the keys move the selection itself, so that what
        // they reached shows and the tool buttons follow. Shift extends it, Ctrl only moves
        // (Ctrl+Space then adds or drops the entry).
        const int before = CurrentItem();
        CSPhotoList::OnKeyDown(key, repeat, flags);
        const int now = CurrentItem();
        if (now >= 0 && now != before && !ctrl)
            SelectItem(now, shift ? 1 : 3);
        return;
    }
    default:
        CSPhotoList::OnKeyDown(key, repeat, flags);
    }
}

void CSAlbumPhotoList::TakeKeyboard()
{
    if (m_window && IsShown())
        m_window->SetFocus(this, true);
}

void CSAlbumPhotoList::MarkPath(platform::StringView16 path)
{
    int index = -1;
    {
        platform::ScopedLock lock(m_lock);
        for (size_t i = 0; i < m_items.size() && index < 0; ++i)
            if (platform::StringView16(static_cast<const CPhotoItem*>(m_items[i])->path) == path)
                index = int(i);
    }
    if (index < 0)
        return;
    SelectItem(index, 3);
    SetCurrentItem(index);
    EnsureItemVisible(index);
    Redraw();
}

void CSAlbumPhotoList::KeyboardArrived()
{
    // The keys go on from the chosen entry, or start at the first one; arriving selects nothing.
    const int count = ItemCount();
    int current = CurrentItem();
    if (count == 0 || (current >= 0 && current < count))
        return;
    current = GetFirstSelected();
    SetCurrentItem(current >= 0 ? current : 0);
    EnsureItemVisible(CurrentItem());
    Redraw();
}

int CSAlbumPhotoList::OnSpriteMessage(SpriteMessage* message)
{
    if (message->code == MSG_LIST_HOVER) {
        if (m_viewMode == 3 || m_viewMode == 4) {
            auto* item = reinterpret_cast<CPhotoItem*>(message->param2);
            // The item may be gone since the render thread posted: found only when still held.
            CPhotoItem* live = nullptr;
            {
                platform::ScopedLock lock(m_lock);
                for (CListItem* i : m_items)
                    if (i == item)
                        live = item;
            }
            if ((ownerPage && ownerPage->PreviewShown()) || (message->param1 && m_keysLead))
                ShowInfoTip(0, nullptr);
            else if (live)
                ShowInfoTip(int(message->param1), live);
        }
    } else if (message->code == MSG_MENU_COMMAND) {
        platform::DebugLine("zendra: menu command %d\n", int(message->param1));
        RunCommand(int32_t(message->param1));
    } else if (message->code == MSG_FOCUS && message->param1 == 1 && message->param2 == 1) {
        KeyboardArrived();
    }
    return CSPhotoList::OnSpriteMessage(message);
}

// ---------------------------------------------------------------------------------------------
// Commands

void CSAlbumPhotoList::BuildPhotoMenu(CSMenu& menu)
{
    const int p = CountSelected(1), f = CountSelected(2);
    const bool folderPage = !ownerPage || !ownerPage->IsSearchMode();
    struct Row { const char16_t* key; int32_t id; bool enabled; };
    auto add = [&](const char16_t* key, int32_t id, bool enabled, const char16_t* icon = nullptr,
                   const char16_t* shortcut = nullptr) {
        menu.AddItemEx(nullptr, id, UiText(key), icon, shortcut, 0, nullptr);
        menu.EnableItem(id, enabled ? 1 : 0);
    };
    auto separator = [&] { menu.AddItem(nullptr, 0, nullptr, nullptr); };
    add(u"AlbumView", kPhotoView, p == 1);
    add(u"AlbumEdit", kPhotoEdit, p == 1);
    add(u"menuBatchPrint", kPhotoBatchPrint, p >= 1);
    separator();
    add(u"Batch", kPhotoBatch, p >= 1);
    add(u"LLRL", kPhotoTurnLeft, p >= 1);
    add(u"LLRR", kPhotoTurnRight, p >= 1);
    add(u"Rotate as Exif", kPhotoTurnByExif, true);
    separator();
    add(u"AlbumRename", kPhotoRename, p + f >= 1);
    add(u"AlbumDelete", kPhotoDelete, p + f >= 1);
    add(u"FileCopy", kPhotoCopy, p + f >= 1, u"menucopy.png");
    add(u"FileCut", kPhotoCut, p + f >= 1, u"menucut.png");
    if (folderPage)
        add(u"FilePaste", kPhotoPaste, GetClipboardDataSize(platform::kCfHdrop) > 0, u"menupaste.png");
    else
        add(u"FilePasteTag", kPhotoPasteTag,
            ownerPage && ownerPage->TagAlbumChosen() && GetClipboardDataSize(platform::kCfHdrop) > 0,
            u"menupaste.png");
    separator();
    add(u"menuMultiNr", kPhotoMultiNr, p >= 2);
    add(u"menuMultiHDR", kPhotoMultiHdr, p >= 2 && p <= 3);
    add(u"menuMulti3D", kPhotoMulti3D, p == 2);
    separator();
    add(u"AddTag", kPhotoAddTag, p == 1);
    add(u"Property", kPhotoProperty, p == 1);
    if (folderPage)
        add(u"menuNewFolder", kPhotoNewFolder, true);
    add(u"Refresh", kPhotoRefresh, true, nullptr, u"F5");
}

int CSAlbumPhotoList::RunCommand(int32_t id)
{
    switch (id) {
    case kPhotoView: {
        int index;
        CPhotoItem* item = FirstSelected(&index);
        if (item && !item->IsFolder() && ownerPage)
            ownerPage->PostActivate(index, item);
        return 1;
    }
    case kPhotoEdit:
        if (CountSelected(1) <= 1)
            EditSelected();
        else
            BatchSelected();
        return 1;
    case kPhotoBatch: BatchSelected(); return 1;
    case kPhotoBatchPrint: PrintSelected(); return 1;
    case kPhotoProperty: {
        int index = -1;
        if (FirstSelected(&index))
            ShowProperties(index);
        return 1;
    }
    case kPhotoTurnLeft: RotateLossless(0); return 1;
    case kPhotoTurnRight: RotateLossless(1); return 1;
    case kPhotoTurnByExif: RotateByExif(); return 1;
    case kPhotoRename: RenameSelected(); return 1;
    case kPhotoDelete: DeleteSelected(true); return 1;
    case kPhotoCopy: CopySelected(); return 1;
    case kPhotoCut: CutSelected(); return 1;
    case kPhotoPaste: PasteFiles(); return 1;
    case kPhotoAddTag: EditTagsOfSelected(); return 1;
    case kPhotoPasteTag: PasteFilesOnTag(); return 1;
    case kPhotoNewFolder:
        if (ownerPage)
            ownerPage->NewFolder();
        return 1;
    case kPhotoRefresh:
        if (ownerPage)
            ownerPage->RefreshList();
        return 1;
    case kPhotoMultiNr:
    case kPhotoMultiHdr:
    case kPhotoMulti3D:
        // The page runs these.
        if (auto* page = dynamic_cast<CMessageSprite*>(Parent()))
            page->PostSpriteMessage(MSG_MENU_COMMAND, id, 0, this);
        return 1;
    default:
        return 0;
    }
}

void CSAlbumPhotoList::EditSelected()
{
    CPhotoItem* item = FirstSelected();
    if (!item || item->typeCode < 0 || !ownerPage)
        return;
    ShowInfoTip(0, nullptr);
    const platform::String16 path = item->path;
    ownerPage->OpenImage(path);
}

void CSAlbumPhotoList::CopySelected()
{
    const std::vector<platform::String16> paths = CollectSelectedPaths(true);
    if (!paths.empty() && CopyFilesToClipboard(paths, 1)) {
        platform::DebugLine("zendra: copied %d files\n", int(paths.size()));
    }
}

void CSAlbumPhotoList::CutSelected()
{
    const std::vector<platform::String16> paths = CollectSelectedPaths(false);
    if (!paths.empty() && CopyFilesToClipboard(paths, 0)) {
        platform::DebugLine("zendra: cut %d files\n", int(paths.size()));
    }
}

void CSAlbumPhotoList::PasteFiles()
{
    if (!ownerPage)
        return;
    const platform::String16 target = ownerPage->GetFolderPath();
    if (target.empty())
        return;
    // The folders cut from lose their photos: their counts are read again after the paste.
    std::vector<platform::String16> changed, sources;
    if (auto files = platform::SystemClipboard().GetFiles(nullptr))
        for (const platform::String16& f : *files) {
            changed.push_back(platform::ParentFolder(f));
            sources.push_back(f);
        }
    PasteFilesFromClipboard(target);
    // Photos cut and pasted here keep their place in the search albums.
    FollowMovedPhotos(Database(), sources, target);
    ownerPage->FoldersChanged(changed);
    ownerPage->RefreshList();
}

int CSAlbumPhotoList::EditTagsOfSelected()
{
    CPhotoItem* item = FirstSelected();
    if (!ownerPage || !item || item->IsFolder() || CountSelected(1) != 1)
        return 0;
    ShowInfoTip(0, nullptr);
    const platform::String16 path = item->path;
    return ownerPage->EditTags(path);
}

int CSAlbumPhotoList::PasteFilesOnTag()
{
    if (!ownerPage || !ownerPage->TagAlbumChosen())
        return 0;
    std::optional<std::vector<platform::String16>> files = platform::SystemClipboard().GetFiles(nullptr);
    if (!files || files->empty())
        return 0;
    return ownerPage->AddFilesToTag(*files);
}

void CSAlbumPhotoList::DeleteSelected(bool toTrash)
{
    const std::vector<platform::String16> paths = CollectSelectedPaths(true);
    if (paths.empty())
        return;
    // The trash is the undo, as in file managers: no question. For good: asked once.
    if (!toTrash && Message(UiText(u"AskDeleteForever"), kMbQuestion, kMbYesNo) != kAnswerYes)
        return;
    int done = 0;
    for (const platform::String16& path : paths) {
        bool ok;
        if (toTrash)
            ok = platform::MoveToTrash(path);
        else
            ok = platform::IsDirectory(path) ? platform::DeleteTree(path) : platform::DeleteFile(path);
        if (ok)
            ++done;
    }
    if (done < int(paths.size()))
        Message(UiText(u"ErrorDelete"), kMbError, kMbOk);
    std::vector<SRect> fades;
    {
        platform::ScopedLock lock(m_lock);
        const int scroll = m_scroll.load();
        for (CListItem* base : m_items) {
            auto* item = static_cast<CPhotoItem*>(base);
            if (!item->selected || !item->inView || platform::PathExists(item->path))
                continue;
            fades.push_back({item->currentX, item->currentY - scroll, item->currentX + item->cellWidth,
                             item->currentY - scroll + item->cellHeight});
        }
    }
    if (m_window)
        for (const SRect& r : fades) {
            const SRect w = LocalToWindowRect(r);
            m_window->PlayFadeEffect(nullptr, w.left, w.top, w.right, w.bottom);
        }
    // The watch thread lists the folder again as well; without it (a watch that could not
    // start) the grid must not keep showing what is gone.
    if (ownerPage && done)
        ownerPage->RefreshList();
}

std::vector<CSAlbumPhotoList::SelectedEntry> CSAlbumPhotoList::SelectedEntries() const
{
    std::vector<SelectedEntry> out;
    platform::ScopedLock lock(m_lock);
    for (CListItem* base : m_items) {
        auto* item = static_cast<CPhotoItem*>(base);
        if (item->selected && std::u16string_view(item->caption) != u"..")
            out.push_back({item->path, item->caption, item->typeCode});
    }
    return out;
}

int CSAlbumPhotoList::ShowProperties(int index)
{
    platform::String16 path;
    {
        platform::ScopedLock lock(m_lock);
        const CPhotoItem* item = PhotoItem(index);
        if (!item || item->typeCode < 0)
            return 0;
        path = item->path;
    }
    ShowInfoTip(0, nullptr);
    ImageInfo info;
    if (!info.ReadFile(path.c_str()))
        return 0;
    return launchers.properties ? launchers.properties(path, info) : RunExifDialog(path, info);
}

int CSAlbumPhotoList::BatchSelected()
{
    const std::vector<SelectedEntry> entries = SelectedEntries();
    if (entries.empty())
        return 0;
    // The folder part of the first selected entry, whatever it is.
    const platform::String16& first = entries.front().path;
    const size_t slash = first.rfind(u'/');
    platform::String16 folder = slash == platform::String16::npos ? platform::String16() : first.substr(0, slash + 1);
    if (folder.size() > 512)
        folder.resize(512);
    std::vector<BatchItem> items;
    for (const SelectedEntry& e : entries) {
        if (e.typeCode < 0)
            continue;
        BatchItem item;
        // Named as the dialog names what it adds, ending included: the grid's caption leaves the
        // ending to the type badge, and a PNG and a TIFF of one name would be two equal rows.
        item.path = e.path.substr(0, 1023);
        item.name = BatchDisplayName(item.path);
        items.push_back(std::move(item));
    }
    ShowInfoTip(0, nullptr);
    return launchers.batch ? launchers.batch(std::move(items), folder)
                           : RunBatchDialog(std::move(items), folder, nullptr);
}

int CSAlbumPhotoList::PrintSelected()
{
    if (m_window)
        m_window->BeginBusy({});
    std::vector<platform::String16> paths;
    bool raw = false;
    for (const SelectedEntry& e : SelectedEntries()) {
        if (e.typeCode < 0)
            continue;
        if (e.typeCode == kImageTypeRaw)
            raw = true;
        else
            paths.push_back(e.path);
    }
    if (m_window)
        m_window->EndBusy();
    if (raw && Message(UiText(u"RawCannotprint"), kMbQuestion, kMbYesNo) != kAnswerYes)
        return 0;
    ShowInfoTip(0, nullptr);
    return launchers.batchPrint ? launchers.batchPrint(paths) : RunBatchPrintDialog(paths);
}

void CSAlbumPhotoList::RenameSelected()
{
    if (CountSelected(1) > 0) {
        // Photos go to the rename dialog; selected folders are left out.
        const std::vector<platform::String16> paths = CollectSelectedPaths(false);
        ShowInfoTip(0, nullptr);
        std::vector<platform::String16> made;
        const int result = launchers.rename ? launchers.rename(paths) : RunRenameDialog(paths, &made);
        // A search album lists from the database: the photos under their new names get their
        // records now (the old names' records go with the listing), not at the next scan.
        if (result == 1 && ownerPage && ownerPage->IsSearchMode())
            for (const platform::String16& path : made)
                RefreshPhotoRecord(Database(), path);
        if (result == 1 && ownerPage)
            ownerPage->RefreshList();
        // One photo under its new name (or its converted copy) is chosen, the keys on it.
        if (result == 1 && made.size() == 1 && paths.size() == 1)
            MarkPath(made.front());
        return;
    }
    CPhotoItem* item = FirstSelected();
    if (!item || !item->IsFolder() || item->caption[0] == u'.')
        return;
    const std::u16string oldName = item->caption;
    const platform::String16 oldPath = item->path;
    std::u16string name = oldName;
    int ok;
    if (askName) {
        ok = askName(name, UiText(u"renamefolder"), 31);
    } else {
        CSStringDialog dialog;
        dialog.m_filter = 0;
        ok = dialog.Create(UiText(u"renamefolder"), nullptr, oldName.c_str(), 31) && dialog.DoModal() == 1;
        if (ok)
            name = dialog.ResultText();
    }
    if (!ok || name.size() > 31)
        return;
    // Exact comparison: on Linux a change of letter case is another name.
    if (name == oldName)
        return;
    if (!IsAcceptableFileName(name)) {
        Message(UiText(u"errorfoldername"), kMbInformation, kMbOk);
        return;
    }
    platform::String16 trimmed = oldPath;
    while (trimmed.size() > 1 && trimmed.back() == u'/')
        trimmed.pop_back();
    const size_t slash = trimmed.rfind(u'/');
    if (slash == platform::String16::npos)
        return;
    const platform::String16 newPath = trimmed.substr(0, slash + 1) + name;
    if (newPath.size() > kPhotoPathCapacity - 1)
        return;
    // Never replaces what is there.
    if (!platform::MoveFile(trimmed, newPath, true)) {
        Message(UiText(u"errorrename"), kMbError, kMbOk);
        return;
    }
    if (ownerPage)
        ownerPage->RefreshList();
}

void CSAlbumPhotoList::FreeThumbnail(CPhotoItem* item)
{
    platform::ScopedLock lock(m_lock);
    ThumbnailLoaderLock loaders;
    FreeImageBuffer(item->image);
    FreeImageBuffer(item->cachedPicture);
    item->thumbRequested = 0;
    item->needsRedraw = 1;
}

PhotoDatabase& CSAlbumPhotoList::Database() const
{
    return photoDatabase ? *photoDatabase : thePhotoDatabase;
}

bool CSAlbumPhotoList::PhotoChanged(const platform::String16& path)
{
    // Read before the locks: the sides, size and time of the file as it is now.
    ImageInfo facts;
    const bool read = facts.ReadFile(path.c_str()) == 1;
    {
        platform::ScopedLock lock(m_lock);
        for (CListItem* base : m_items) {
            auto* item = static_cast<CPhotoItem*>(base);
            if (platform::StringView16(item->path) == path) {
                ThumbnailLoaderLock loaders;
                FreeImageBuffer(item->image);
                FreeImageBuffer(item->cachedPicture);
                item->thumbRequested = 0;
                item->needsRedraw = 1;
                if (read)
                    item->info.CopyFrom(facts);
            }
        }
    }
    PhotoDatabase& db = Database();
    {
        platform::ScopedLock hold(db.lock);
        if (!db.FindPhotoRecord(path))
            return false; // outside the scanned folders: no record to keep
    }
    return RefreshPhotoRecord(db, path);
}

namespace {

std::u16string JoinCaptions(const std::vector<std::u16string>& captions)
{
    // A long list would outgrow the box: the first few, then how many more.
    constexpr size_t kShown = 8;
    std::u16string out;
    for (size_t i = 0; i < captions.size() && i < kShown; ++i) {
        if (i)
            out += u", ";
        out += captions[i];
    }
    if (captions.size() > kShown)
        out += u" (+" + platform::Utf8ToUtf16(std::to_string(captions.size() - kShown)) + u")";
    return out;
}

// What a trimming turn drops of one photo, told as the photo is shown: the edges its partial
// blocks are cut from, and the size of its blocks.
std::u16string TrimText(const std::u16string& caption, const platform::JpegTrim& t)
{
    enum Edge { kLeft, kRight, kTop, kBottom };
    // Where the stored picture's right and bottom edges are shown, by Orientation 1 to 8.
    static const Edge kRightShown[9] = {kRight, kRight, kLeft, kLeft, kRight, kBottom, kBottom, kTop, kTop};
    static const Edge kBottomShown[9] = {kBottom, kBottom, kBottom, kTop, kTop, kRight, kLeft, kLeft, kRight};
    static const char16_t* const kKeys[4] = {u"llrtrimLeft", u"llrtrimRight", u"llrtrimTop", u"llrtrimBottom"};
    const int o = t.orientation >= 1 && t.orientation <= 8 ? t.orientation : 1;
    const bool across = o >= 5; // shown on its side: the blocks' sides swap too
    std::u16string edges;
    if (t.columns)
        edges = FormatKey(kKeys[kRightShown[o]], t.columns);
    if (t.rows)
        edges += (edges.empty() ? u"" : u", ") + FormatKey(kKeys[kBottomShown[o]], t.rows);
    return FormatKey(u"llrtrimPhoto", caption.c_str(), across ? t.blockHeight : t.blockWidth,
                     across ? t.blockWidth : t.blockHeight, edges.c_str());
}

// The photos' trims one a line: the first few, then how many more.
std::u16string JoinTrims(const std::vector<std::u16string>& lines)
{
    constexpr size_t kShown = 8;
    std::u16string out;
    for (size_t i = 0; i < lines.size() && i < kShown; ++i)
        out += (i ? u"\n" : u"") + lines[i];
    if (lines.size() > kShown)
        out += u"\n(+" + platform::Utf8ToUtf16(std::to_string(lines.size() - kShown)) + u")";
    return out;
}

// A photo that could not be turned, and the error its read or write left.
struct TurnFailure {
    platform::String16 path;
    std::u16string caption;
    int reported;
};

// "Not rotated:" and a line a photo naming the file and the reason, as a failed save does; the
// photos nothing explains are named together under the general text.
std::u16string TurnFailureText(const std::vector<TurnFailure>& failures)
{
    constexpr size_t kShown = 8;
    std::vector<std::u16string> unexplained;
    std::u16string lines;
    size_t explained = 0;
    for (const TurnFailure& f : failures) {
        const std::u16string why = ChangeFailureText(f.path, f.reported, true);
        if (why.empty()) {
            unexplained.push_back(f.caption);
        } else if (++explained <= kShown) {
            lines += u"\n" + why;
        }
    }
    std::u16string text;
    if (explained) {
        text = UiText(u"llrFailedWhy") + lines;
        if (explained > kShown)
            text += u"\n(+" + platform::Utf8ToUtf16(std::to_string(explained - kShown)) + u")";
    }
    if (!unexplained.empty())
        text += (text.empty() ? u"" : u"\n") + FormatKey(u"errorllr", JoinCaptions(unexplained).c_str());
    return text;
}

} // namespace

void CSAlbumPhotoList::TurnPhotos(const std::vector<TurnJob>& jobs)
{
    std::vector<TurnFailure> failed;
    std::vector<std::pair<const TurnJob*, bool>> turns; // the job, trimmed
    std::vector<std::u16string> trims;
    for (const TurnJob& job : jobs) {
        platform::JpegTrim dropped;
        errno = 0;
        if (job.turn < 0 || job.turn > 3 ||
            !platform::JpegTurnTrim(platform::ToNativePath(job.path), static_cast<platform::JpegTurn>(job.turn), dropped)) {
            failed.push_back({job.path, job.caption, errno});
            continue;
        }
        const bool trim = dropped.columns || dropped.rows;
        if (trim)
            trims.push_back(TrimText(job.caption, dropped));
        turns.emplace_back(&job, trim);
    }
    // Asked before the busy ring shows, so that it never covers the question.
    if (!trims.empty() &&
        Message(FormatKey(u"llrtrim", JoinTrims(trims).c_str()).c_str(), kMbQuestion, kMbYesNo) != kAnswerYes) {
        std::erase_if(turns, [](const auto& t) { return t.second; });
    }
    if (!turns.empty()) {
        bool recordsReplaced = false;
        if (m_window)
            m_window->BeginBusy({});
        for (const auto& [job, trim] : turns) {
            errno = 0;
            if (RotateJpegLossless(job->path.c_str(), job->turn, trim))
                recordsReplaced = PhotoChanged(job->path) || recordsReplaced;
            else
                failed.push_back({job->path, job->caption, errno});
        }
        // The replaced records go at once: until a compaction a photo would be listed twice.
        if (recordsReplaced)
            Database().CompactPhotoDatabase();
        if (m_window)
            m_window->EndBusy();
    }
    Redraw();
    if (!failed.empty())
        Message(TurnFailureText(failed).c_str(), kMbInformation, kMbOk);
}

void CSAlbumPhotoList::RotateLossless(int direction)
{
    bool other = false;
    std::vector<TurnJob> jobs;
    {
        platform::ScopedLock lock(m_lock);
        for (CListItem* base : m_items) {
            auto* item = static_cast<CPhotoItem*>(base);
            if (!item->selected)
                continue;
            const platform::String16 path(item->path);
            if (item->typeCode != kImageTypeJpeg || ImageTypeFromExtension(path.c_str()) != kImageTypeJpeg)
                other = true;
            else
                jobs.push_back({path, std::u16string(platform::FileNamePart(path)), direction == 1 ? 1 : 3});
        }
    }
    TurnPhotos(jobs);
    if (other)
        Message(UiText(u"nonjpgcannotllr"), kMbInformation, kMbOk);
}

void CSAlbumPhotoList::RotateByExif()
{
    std::vector<TurnJob> candidates;
    {
        platform::ScopedLock lock(m_lock);
        for (CListItem* base : m_items) {
            auto* item = static_cast<CPhotoItem*>(base);
            if (item->typeCode == kImageTypeJpeg) {
                const platform::String16 path(item->path);
                candidates.push_back({path, std::u16string(platform::FileNamePart(path)), kTurnUpright});
            }
        }
    }
    if (m_window)
        m_window->BeginBusy({});
    std::vector<TurnJob> jobs;
    for (TurnJob& c : candidates) {
        ImageInfo info;
        if (info.ReadFile(c.path.c_str()) != 1 || info.width <= info.height)
            continue;
        // Stood up as the camera recorded it (the turn does the Orientation): the photo looks as
        // before, and stays so in viewers that ignore the Orientation.
        if (info.orientation == 6 || info.orientation == 8)
            jobs.push_back(std::move(c));
    }
    if (m_window)
        m_window->EndBusy();
    TurnPhotos(jobs);
}

int CSAlbumPhotoList::QueryDropFiles(int x, int y)
{
    // A child (the scroll bar) takes no drop of its own: no highlight over it.
    // Into the folder shown, or onto the tag album chosen.
    const bool own = !ChildFromPoint(x, y) && ownerPage &&
                     (ownerPage->IsSearchMode() ? ownerPage->TagAlbumChosen() : !ownerPage->GetFolderPath().empty());
    const int effect = own ? 1 : CSPhotoList::QueryDropFiles(x, y);
    if (m_dropHover.exchange(own) != own)
        SetAllDirty(1);
    return effect;
}

void CSAlbumPhotoList::OnDragLeave()
{
    CSPhotoList::OnDragLeave();
    if (m_dropHover.exchange(false))
        SetAllDirty(1);
}

int CSAlbumPhotoList::OnDropFiles(int x, int y, const std::vector<platform::String16>* files)
{
    if (m_dropHover.exchange(false))
        SetAllDirty(1);
    if (ChildFromPoint(x, y))
        return CSPhotoList::OnDropFiles(x, y, files);
    if (files)
        TakeDroppedFiles(*files);
    return 1;
}

int CSAlbumPhotoList::TakeDroppedFiles(const std::vector<platform::String16>& files)
{
    if (!ownerPage)
        return 1;
    if (ownerPage->IsSearchMode()) {
        if (ownerPage->TagAlbumChosen())
            ownerPage->AddFilesToTag(files);
        return 1;
    }
    const platform::String16 target = ownerPage->GetFolderPath();
    if (target.empty())
        return 1;
    std::vector<platform::String16> images;
    for (const platform::String16& f : files) {
        // Over-long paths are refused, never cut to another name.
        if (f.empty() || f.size() > kPhotoPathCapacity - 1 || ImageTypeFromExtension(f.c_str()) == kImageTypeOther)
            continue;
        if (platform::IsDirectory(f))
            continue;
        images.push_back(f);
    }
    if (images.empty())
        return 1;
    ownerPage->DropFilesInto(images, target);
    return 1;
}
