// The photo grid's items and cells: thumbnails asked for as cells are drawn, badges, captions.
#include "album/PhotoList.h"

#include "album/HelpLoaderThread.h"
#include "imaging/Draw8.h"
#include "imaging/TextRender.h"
#include "platform/Calendar.h"
#include "platform/Format.h"
#include "platform/Path.h"
#include "ui/RenderWindow.h"
#include "ui/TicketRegistry.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cstring>
#include <ctime>

// ---------------------------------------------------------------------------------------------
// Items, keys and texts

CPhotoItem::CPhotoItem()
{
    // A new item starts with an empty image info, so date and EXIF checks see no values until a
    // loader fills them.
    info.Reset();
}

CPhotoItem::~CPhotoItem()
{
    // Releases the texts the info holds; the item owns them.
    info.FreeStrings();
}

uint32_t MinuteStamp(const SystemTime& t)
{
    // Year 0 means no date, and the 0 key tells DateKey to try the next source.
    if (t.year == 0)
        return 0;
    // Not a calendar count but a key built from the fields; for example, year 2000, month 1, day 1
    // at 00:00 gives (730000 + 31 + 1) * 24 * 60 = 1051246080, which still fits in 32 bits.
    return ((uint32_t(t.year) * 365u + uint32_t(t.month) * 31u + t.day) * 24u + t.hour) * 60u + t.minute;
}

namespace {

// Compares two zero-terminated texts with only a-z folded to capitals, returning -1, 0 or 1; it
// stops at the first difference or at the shared terminator.
int FoldedCompare(const char16_t* a, const char16_t* b)
{
    for (;; ++a, ++b) {
        char16_t x = *a, y = *b;
        if (x >= u'a' && x <= u'z')
            x = char16_t(x - 32);
        if (y >= u'a' && y <= u'z')
            y = char16_t(y - 32);
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            return 0;
    }
}

// Folders in front, by caption; then ties of the key by caption, then by path (exact), so
// that the order is total and std::sort sees a strict weak order.
int CompareTail(const CPhotoItem* a, const CPhotoItem* b)
{
    // Captions that differ only in case compare equal here, and the exact path breaks the tie.
    if (int c = FoldedCompare(a->caption, b->caption))
        return c;
    const std::u16string_view pa(a->path), pb(b->path);
    return pa < pb ? -1 : pa > pb ? 1 : 0;
}

// Sets *decided when folder status alone settles the order (folder before file) or both are
// folders (ordered by caption); two files leave it false for the caller's own key.
int CompareFolders(const CPhotoItem* a, const CPhotoItem* b, bool* decided)
{
    *decided = true;
    if (a->IsFolder() != b->IsFolder())
        return a->IsFolder() ? -1 : 1;
    if (a->IsFolder())
        return CompareTail(a, b);
    *decided = false;
    return 0;
}

uint32_t DateKey(const ImageInfo& info)
{
    // Prefers the digitized date, then the original date; the file time is only used when neither
    // EXIF date is set.
    if (uint32_t k = MinuteStamp(info.dateTimeDigitized))
        return k;
    if (uint32_t k = MinuteStamp(info.dateTimeOriginal))
        return k;
    // Halved, so for dates of similar years a photo known only by its file time gets a smaller key
    // and sorts ahead of EXIF-dated photos.
    return MinuteStamp(info.fileTime) / 2;
}

} // namespace

int ComparePhotoItemsByName(const CPhotoItem* a, const CPhotoItem* b)
{
    bool decided;
    const int c = CompareFolders(a, b, &decided);
    return decided ? c : CompareTail(a, b);
}

int ComparePhotoItemsByDate(const CPhotoItem* a, const CPhotoItem* b)
{
    bool decided;
    const int c = CompareFolders(a, b, &decided);
    if (decided)
        return c;
    const uint32_t ka = DateKey(a->info), kb = DateKey(b->info);
    if (ka != kb)
        return ka < kb ? -1 : 1;
    return CompareTail(a, b);
}

int ComparePhotoItemsByModified(const CPhotoItem* a, const CPhotoItem* b)
{
    bool decided;
    const int c = CompareFolders(a, b, &decided);
    if (decided)
        return c;
    const uint32_t ka = MinuteStamp(a->info.fileTime), kb = MinuteStamp(b->info.fileTime);
    // Reversed on purpose: the most recently written file comes first.
    if (ka != kb)
        return ka > kb ? -1 : 1;
    return CompareTail(a, b);
}

platform::String16 PhotoCaptionOf(platform::StringView16 path, bool folder)
{
    platform::StringView16 name = platform::FileNamePart(path);
    if (folder)
        return platform::String16(name);
    // Only the last extension goes, and a dot at position 0 is kept, so "IMG_1.JPG" becomes
    // "IMG_1" while ".profile" stays whole.
    const size_t dot = name.rfind(u'.');
    if (dot != platform::StringView16::npos && dot > 0)
        name = name.substr(0, dot);
    return platform::String16(name);
}

SystemTime UtcSystemTime(platform::FileTime time)
{
    SystemTime t;
    platform::CalendarTime c;
    // A zero file time, or one the calendar cannot convert, gives a SystemTime with year 0, which
    // the date functions read as no date.
    if (time == 0 || !platform::CalendarFromUnix(platform::FileTimeToUnixSeconds(time), false, c))
        return t;
    t.year = uint16_t(c.year);
    t.month = uint16_t(c.month);
    t.day = uint16_t(c.day);
    t.hour = uint16_t(c.hour);
    t.minute = uint16_t(c.minute);
    t.second = uint16_t(c.second);
    t.dayOfWeek = uint16_t(c.weekday);
    return t;
}

SystemTime UtcToLocalSystemTime(const SystemTime& utc)
{
    if (utc.year == 0)
        return utc;
    std::tm tm{};
    tm.tm_year = utc.year - 1900;
    tm.tm_mon = utc.month - 1;
    tm.tm_mday = utc.day;
    tm.tm_hour = utc.hour;
    tm.tm_min = utc.minute;
    tm.tm_sec = utc.second;
    // timegm reads the fields as UTC, giving the Unix seconds that are then split again in local
    // time.
    const time_t seconds = timegm(&tm);
    platform::CalendarTime c;
    if (!platform::CalendarFromUnix(int64_t(seconds), true, c))
        return utc;
    SystemTime t;
    t.year = uint16_t(c.year);
    t.month = uint16_t(c.month);
    t.day = uint16_t(c.day);
    t.hour = uint16_t(c.hour);
    t.minute = uint16_t(c.minute);
    t.second = uint16_t(c.second);
    t.dayOfWeek = uint16_t(c.weekday);
    // The calendar split has no milliseconds, so they are carried over from the input.
    t.milliseconds = utc.milliseconds;
    return t;
}

platform::String16 PhotoDateLine(const ImageInfo& info)
{
    // EXIF dates carry no zone: printed as recorded. File times are shown in local time.
    SystemTime t = info.dateTimeDigitized.year ? info.dateTimeDigitized
                 : info.dateTimeOriginal.year  ? info.dateTimeOriginal
                                               : UtcToLocalSystemTime(info.fileTime);
    if (t.year == 0)
        return {};
    char text[64];
    // Year, month and day are printed without padding, hour and minute with two digits.
    std::snprintf(text, sizeof text, "%d/%d/%d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
    return platform::Utf8ToUtf16(text);
}

// ---------------------------------------------------------------------------------------------
// The loaders' view of sprites

void SpriteAlbumSink::SetSprite(CMessageSprite* sprite)
{
    m_sprite = sprite;
    // A null sprite gets ticket 0, which Post treats as nothing to post to.
    m_ticket = sprite ? TicketOfPointer(sprite) : 0;
}

bool SpriteAlbumSink::Post(uint32_t msg, uintptr_t param1, intptr_t param2)
{
    if (!m_sprite)
        return false;
    // The ticket is taken lazily when SetSprite could not get one, then checked as alive, so
    // nothing is posted to a sprite whose ticket is no longer alive.
    if (!m_ticket)
        m_ticket = TicketOfPointer(m_sprite);
    if (!m_ticket || !::IsTicketAlive(m_ticket))
        return false;
    return ::PostSpriteMessage(m_sprite, int32_t(msg), intptr_t(param1), param2, nullptr) != 0;
}

bool SpriteTicketRegistry::IsTicketAlive(uint32_t ticket) const
{
    // Ticket 0 is never alive.
    return ticket != 0 && ::IsTicketAlive(int32_t(ticket)) != 0;
}

SpriteTicketRegistry& TheSpriteTicketRegistry()
{
    // One registry for the process, made on the first call.
    static SpriteTicketRegistry registry;
    return registry;
}

// ---------------------------------------------------------------------------------------------
// The list

CSPhotoList::CSPhotoList()
    : m_sink(this), m_loader(&theThumbLoader)
{
    m_captionMargin = 20;
}

CSPhotoList::~CSPhotoList()
{
    {
        platform::ScopedLock lock(m_lock);
        ThumbnailLoaderLock loaders;
        // Both locks are held so no loader is writing into an item while it is deleted.
        DeleteSetAside();
    }
    FreeImageBuffer(m_exifBadge);
    FreeImageList8(m_typeBadges);
    FreeImageBuffer(m_filePlaceholder);
    FreeImageBuffer(m_folderPlaceholder);
}

CListItem* CSPhotoList::CreateItem()
{
    // The base list makes its items through this, which is what lets every cast of m_items to
    // CPhotoItem hold.
    return new CPhotoItem;
}

int CSPhotoList::OnCreate()
{
    if (!CListSprite::OnCreate())
        return 0;
    // Creation fails unless all four skin images load and the type strip holds at least 8 badges,
    // one per type code from 1 upward.
    if (!LoadUiImage(UiImageFolder::Skin, u"folderthumb.png", m_folderPlaceholder) ||
        !LoadUiImage(UiImageFolder::Skin, u"unknownthumb.png", m_filePlaceholder) ||
        !LoadUiImageStrip(UiImageFolder::Skin, u"imgtype.png", 20, m_typeBadges) || m_typeBadges.size() < 8 ||
        !LoadUiImage(UiImageFolder::Skin, u"exif.png", m_exifBadge))
        return 0;
    m_sink.SetSprite(this);
    // The loader answers with the plain file placeholder when a photo gives no thumbnail.
    if (m_loader)
        m_loader->SetFallbackImage(m_filePlaceholder);
    return 1;
}

void CSPhotoList::ReleaseResources(int flag)
{
    {
        platform::ScopedLock lock(m_lock);
        ThumbnailLoaderLock loaders;
        // Set-aside items from an unfinished refill are freed before the base releases its own.
        DeleteSetAside();
    }
    CListSprite::ReleaseResources(flag);
}

CPhotoItem* CSPhotoList::AddPhotoItem(int32_t typeCode, platform::StringView16 path)
{
    // A path that would not fit with its terminator is refused instead of being cut.
    if (path.empty() || path.size() >= kPhotoPathCapacity)
        return nullptr; // never cut to another file's name
    const platform::String16 caption = PhotoCaptionOf(path, typeCode == PHOTO_TYPE_FOLDER);
    const int index = AddItem(caption.c_str(), nullptr, 0);
    if (index < 0)
        return nullptr;
    platform::ScopedLock lock(m_lock);
    auto* item = static_cast<CPhotoItem*>(m_items[size_t(index)]);
    // The item points at the list's shared placeholder; it does not own a copy.
    item->fallback = typeCode == PHOTO_TYPE_FOLDER ? &m_folderPlaceholder : &m_filePlaceholder;
    item->ticket = uint32_t(item->LoaderTicket());
    item->typeCode = typeCode;
    std::copy(path.begin(), path.end(), item->path);
    item->path[path.size()] = 0;
    return item;
}

void CSPhotoList::BeginRefill()
{
    platform::ScopedLock lock(m_lock);
    const int current = m_current.load();
    const bool held = current >= 0 && current < int(m_items.size());
    m_refilling = true;
    // Remembers where the keys were, the path there, whether that entry was chosen and every
    // chosen path, so RestoreAfterRefill can put them back by path after the list is filled again.
    m_refillIndex = held ? current : -1;
    m_refillCurrent = held ? static_cast<CPhotoItem*>(m_items[size_t(current)])->path : u"";
    m_refillCurrentChosen = held && m_items[size_t(current)]->selected;
    m_refillChosen.clear();
    for (CListItem* item : m_items)
        if (item->selected)
            m_refillChosen.push_back(static_cast<CPhotoItem*>(item)->path);
    // Items are set aside rather than deleted so entries still in the folder keep their loaded
    // thumbnails.
    for (CListItem* item : m_items)
        m_setAside.push_back(static_cast<CPhotoItem*>(item));
    m_items.clear();
    ItemsChanged();
    m_current.store(-1);
    m_pressState = 0;
    m_band = {};
}

int CSPhotoList::ReuseOrAddItem(int32_t typeCode, platform::StringView16 path, const SystemTime& lastWrite)
{
    {
        platform::ScopedLock lock(m_lock);
        for (auto it = m_setAside.begin(); it != m_setAside.end(); ++it) {
            CPhotoItem* item = *it;
            // Both type and path must match exactly; a folder and a file of the same name, or two
            // names differing only in case, are different entries.
            if (item->typeCode != typeCode || platform::StringView16(item->path) != path)
                continue; // exact: a case-only rename is another file
            {
                ThumbnailLoaderLock loaders;
                item->info.fileTime = lastWrite;
                // The file may have changed, so the cached picture is dropped while the thumbnail
                // stays until a new one is loaded.
                FreeImageBuffer(item->cachedPicture);
            }
            item->needsRedraw = 1;
            m_items.push_back(item);
            ItemsChanged();
            m_setAside.erase(it);
            return 1;
        }
    }
    CPhotoItem* item = AddNewItem(typeCode, path);
    if (!item)
        return 0;
    ThumbnailLoaderLock loaders;
    // The file time is written under the loader lock because loaders read and write info.
    item->info.fileTime = lastWrite;
    return 1;
}

void CSPhotoList::DeleteSetAside()
{
    for (CPhotoItem* item : m_setAside) {
        // Entries no longer present are cleared and deleted; callers hold both the list and loader
        // locks.
        item->Clear();
        delete item; // releases its ticket: a late answer finds nothing
    }
    m_setAside.clear();
}

void CSPhotoList::EndRefill()
{
    {
        platform::ScopedLock lock(m_lock);
        ThumbnailLoaderLock loaders;
        DeleteSetAside();
    }
    // The items left after the fill decide the scroll range, so it is recomputed before the
    // redraw.
    UpdateScrollBar();
    Redraw();
}

void CSPhotoList::SetSortOrder(int order)
{
    // The same order changes nothing, so no sort or layout happens.
    if (order == m_sortOrder)
        return;
    m_sortOrder = order;
    Sort();
}

void CSPhotoList::Sort()
{
    // An unknown order leaves compare null: the items stay as they are, but refill restoring and
    // layout below still run.
    int (*compare)(const CPhotoItem*, const CPhotoItem*) = nullptr;
    switch (m_sortOrder) {
    case kSortByName: compare = ComparePhotoItemsByName; break;
    case kSortByDate: compare = ComparePhotoItemsByDate; break;
    case kSortByModified: compare = ComparePhotoItemsByModified; break;
    default: break;
    }
    int chosen = -1; // an entry chosen in the place of the one the keys were on, which went
    {
        platform::ScopedLock lock(m_lock);
        // The keys stay on their entry wherever the order puts it.
        const int current = m_current.load();
        // The item under the keys is kept by pointer, so its new index can be found after the
        // sort.
        const CListItem* keys = current >= 0 && current < int(m_items.size()) ? m_items[size_t(current)] : nullptr;
        if (m_items.size() >= 2 && compare) {
            // The keys read `info`, which the loaders write.
            ThumbnailLoaderLock loaders;
            std::sort(m_items.begin(), m_items.end(), [compare](const CListItem* a, const CListItem* b) {
                return compare(static_cast<const CPhotoItem*>(a), static_cast<const CPhotoItem*>(b)) < 0;
            });
            ItemsChanged();
        }
        if (m_refilling)
            chosen = RestoreAfterRefill();
        else if (keys)
            m_current.store(int(std::find(m_items.begin(), m_items.end(), keys) - m_items.begin()));
    }
    // Posted after the lock is released; only the case where an entry was newly chosen in place of
    // a vanished one is reported.
    if (chosen >= 0)
        PostToOwner(MSG_LIST_SELECT, chosen);
    // A fill ends with the sort: one photo, or no order, must still be laid out to be drawn.
    Layout(true);
    Redraw();
}

int CSPhotoList::RestoreAfterRefill()
{
    m_refilling = false;
    const int count = int(m_items.size());
    int keys = -1;
    bool anyChosen = false;
    for (int i = 0; i < count; ++i) {
        auto* item = static_cast<CPhotoItem*>(m_items[size_t(i)]);
        const platform::StringView16 path(item->path);
        // A chosen path that is back in the list is chosen again and marked for redraw.
        if (!item->selected && std::find(m_refillChosen.begin(), m_refillChosen.end(), path) != m_refillChosen.end()) {
            item->selected = 1;
            item->needsRedraw = 1;
        }
        anyChosen = anyChosen || item->selected;
        if (keys < 0 && !m_refillCurrent.empty() && path == m_refillCurrent)
            keys = i;
    }
    int chosen = -1;
    if (keys < 0 && m_refillIndex >= 0 && count > 0) {
        // The entry went (deleted, renamed, moved away): the keys go on from the one that came to
        // stand in its place, chosen as it was, as a file manager does after a delete.
        keys = std::min(m_refillIndex, count - 1);
        // That entry is chosen only if the vanished one was chosen and nothing else is chosen now,
        // so an existing choice is never widened.
        if (m_refillCurrentChosen && !anyChosen) {
            m_items[size_t(keys)]->selected = 1;
            m_items[size_t(keys)]->needsRedraw = 1;
            chosen = keys;
        }
    }
    m_current.store(keys);
    m_refillCurrent.clear();
    m_refillChosen.clear();
    m_refillIndex = -1;
    return chosen;
}

int CSPhotoList::IndexOfTicket(uint32_t ticket) const
{
    platform::ScopedLock lock(m_lock);
    // A linear scan of the current items; -1 when the ticket belongs to none, such as an item
    // deleted after a refill.
    for (size_t i = 0; i < m_items.size(); ++i)
        if (static_cast<const CPhotoItem*>(m_items[i])->ticket == ticket)
            return int(i);
    return -1;
}

int CSPhotoList::DrawItem(int index)
{
    const int drawn = CListSprite::DrawItem(index);
    if (!drawn)
        return 0;
    auto* item = static_cast<CPhotoItem*>(m_items[size_t(index)]);
    // No request when one is already out, for names starting with a dot, or without a loader.
    if (item->thumbRequested || item->caption[0] == u'.' || !m_loader)
        return drawn;
    bool needs;
    {
        ThumbnailLoaderLock loaders;
        // The cell showed its fallback: the list's shared scaled copy, not the item's own.
        needs = item->image.pixelCount == 0 && m_viewMode != 1 && item->fallback && item->fallback->pixelCount > 0;
    }
    if (!needs)
        return drawn;
    LoaderRequest request;
    request.ticket = item->ticket;
    request.kind = 1;
    request.targetImage = &item->image;
    request.requester = &m_sink;
    request.itemInfo = &item->info;
    request.itemType = &item->contentType;
    // The ticket travels with the answer so OnSpriteMessage can find the item even after the list
    // is reordered.
    request.answerParam = item->ticket;
    request.path = item->path;
    if (m_loader->QueueRequest(request)) {
        // Marked only when queued, so a full queue lets a later draw try again.
        item->thumbRequested = 1;
        m_requestsSent.fetch_add(1);
    }
    return drawn;
}

void CSPhotoList::DrawItemCaption(int index, const SRect& cell, const SRect& picture)
{
    auto* item = static_cast<CPhotoItem*>(m_items[size_t(index)]);
    // Selected captions are drawn brighter (234) than others (183), with the same value in each
    // colour channel.
    const int g = item->selected ? 234 : 183;
    const uint32_t grey = uint32_t(g) << 16 | uint32_t(g) << 8 | uint32_t(g);
    const int badgeOpacity = item->selected ? 256 : 200;
    const DrawRect cellClip{cell.left, cell.top, cell.right, cell.bottom};
    const ImageBuffer8& cap = item->captionImage;
    if (cap.data) {
        const int h = cap.height, w = cap.width;
        const int32_t content = item->contentType.load(std::memory_order_relaxed);
        // The type the loader found in the content wins when both it and the listed type are
        // positive; otherwise the listed type picks the badge.
        const int32_t type = item->typeCode > 0 && content > 0 ? content : item->typeCode;
        const bool badge = type > 0 && type <= int(m_typeBadges.size());
        const int r = cell.right - 8;
        int x, y;
        if (m_viewMode == 2) {
            x = cell.left + 58;
            // In view mode 2 the caption sits at the top left of the text area and the type badge
            // goes below it.
            y = cell.top + 2;
            if (badge)
                BlendImage8(m_image, *m_typeBadges[size_t(type - 1)], x, y + h, false, badgeOpacity, cellClip);
        } else {
            x = cell.left + 8;
            y = cell.bottom - h - 4;
            // Caption and 22-pixel badge are centred together; for example, a cell from 0 to 200
            // gives r = 192, and a 100-pixel caption with a badge is 122 wide, so x = 8 + (192 -
            // 122 - 8) / 2 = 39.
            const int width = w + (badge ? 22 : 0);
            if (width < r - x)
                x += (r - width - x) / 2;
            if (badge) {
                BlendImage8(m_image, *m_typeBadges[size_t(type - 1)], x, y, false, badgeOpacity, cellClip);
                x += 22;
            }
        }
        if (w < r - x) {
            FillThroughMask8(m_image, cap, x, y, grey, {x, y, r, y + 16});
        } else if (r - x - 8 > 0) {
            // A caption too wide is clipped 8 pixels short of r, leaving room for the two dots
            // drawn below.
            FillThroughMask8(m_image, cap, x, y, grey, {x, y, r - 8, y + 16});
            // Two dots where the caption is cut.
            for (int dx : {r - 6, r - 2}) {
                const int py = y + h - 1;
                // The dots are written straight into the 4-byte pixels of the caption's bottom
                // row, only where that pixel lies inside the image.
                if (dx >= 0 && dx < m_image.width && py >= 0 && py < m_image.height) {
                    uint8_t* p = m_image.data + (size_t(py) * m_image.width + dx) * 4;
                    p[0] = p[1] = p[2] = uint8_t(g);
                    p[3] = 255;
                }
            }
        }
        if (m_viewMode == 2 && !item->IsFolder()) {
            platform::String16 line;
            {
                ThumbnailLoaderLock loaders;
                line = PhotoDateLine(item->info);
            }
            ImageBuffer8 text;
            // The date line is rendered at least 1 pixel wide and drawn 16 pixels below the
            // caption's bottom.
            if (!line.empty() && RenderTextLocked(line.c_str(), text, nullptr, 13, std::max(1, r - x), nullptr))
                FillThroughMask8(m_image, text, x, y + h + 16, grey, cellClip);
            FreeImageBuffer(text);
        }
    }
    if (m_viewMode == 3 || m_viewMode == 4) {
        // The badge rectangle is stored even when no badge is drawn, so ExifBadgeAt uses the
        // picture's top-left corner.
        item->exifBadgeRect = {picture.left, picture.top, picture.left + m_exifBadge.width,
                               picture.top + m_exifBadge.height};
        bool camera;
        {
            ThumbnailLoaderLock loaders;
            // A photo counts as from a camera when either its f-number or its exposure time has a
            // denominator.
            camera = item->info.fNumber.denominator != 0 || item->info.exposureTime.denominator != 0;
        }
        if (showExifBadge == 1 && camera)
            BlendImage8(m_image, m_exifBadge, picture.left, picture.top, true, 100);
    } else {
        // An empty rectangle means no badge, so ExifBadgeAt misses this cell.
        item->exifBadgeRect = {};
    }
}

bool CSPhotoList::ExifBadgeAt(int x, int y, int* index) const
{
    const int i = ItemAt(x, y);
    if (i < 0)
        return false;
    platform::ScopedLock lock(m_lock);
    // The index comes from ItemAt before the lock, so it is checked again against the items once
    // the lock is held.
    if (size_t(i) >= m_items.size())
        return false;
    const SRect r = static_cast<const CPhotoItem*>(m_items[size_t(i)])->exifBadgeRect;
    // An empty rectangle never hits; the right and bottom edges are outside the badge.
    if (r.right <= r.left || x < r.left || x >= r.right || y < r.top || y >= r.bottom)
        return false;
    if (index)
        *index = i;
    return true;
}

int CSPhotoList::OnSetCursor(int x, int y)
{
    // A child control under the pointer sets its own cursor.
    if (ChildFromPoint(x, y))
        return CListSprite::OnSetCursor(x, y);
    if (m_window)
        m_window->SetCursor(ExifBadgeAt(x, y) ? platform::StandardCursor::Hand : platform::StandardCursor::Arrow);
    return 1;
}

int CSPhotoList::OnSpriteMessage(SpriteMessage* message)
{
    // Answers whose ticket is no longer alive, from items deleted since the request, are ignored.
    if (message->code == int32_t(MSG_THUMB_LOADED) && ::IsTicketAlive(int32_t(message->param1))) {
        {
        platform::ScopedLock lock(m_lock);
        for (CListItem* base : m_items) {
            auto* item = static_cast<CPhotoItem*>(base);
            if (item->ticket != uint32_t(message->param1))
                continue;
            ThumbnailLoaderLock loaders;
            item->needsRedraw = 1;
            // Clearing the flag lets a later draw ask again if the image is still empty, and
            // dropping the cached picture makes the next draw build it from the new thumbnail.
            item->thumbRequested = 0;
            FreeImageBuffer(item->cachedPicture);
            break;
        }
        }
        // Redraw runs after the list lock is released.
        Redraw();
    }
    // Every message, handled or not, also goes to the base list.
    return CListSprite::OnSpriteMessage(message);
}
