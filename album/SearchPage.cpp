// The search page: group roots, rebuilding the albums, the fill, the tools and the notice.
#include "album/SearchPage.h"

#include "album/AlbumMessages.h"
#include "album/CatalogDlg.h"
#include "album/CatalogTree.h"
#include "dialogs/DialogSupport.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/ImageCodec/ImageType.h"
#include "ui/MessageBox.h"
#include "platform/DebugLines.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Path.h"
#include "ui/ErrorText.h"
#include "ui/InputString.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

// Side in pixels of the square busy indicator that FillPhotoList centres on the page: a page
// centred at (200,150) gets the rectangle {155,105,245,195}.
constexpr int kBusyIndicatorSize = 90;

// One tool button: its panel item id, the UiText key of its tip, and the frame of
// searchpagetool.png it shows.
struct ToolSpec {
    int32_t id;
    const char16_t* tip;
    int frame;
};
// The five tools that OnCreate adds, in this order. Their frames run from 0 to 4, so OnCreate
// refuses a tool strip with fewer than five frames.
constexpr ToolSpec kTools[] = {
    {CSSearchPage::kToolNewCatalogue, u"Createnewcatalog", 0},
    {CSSearchPage::kToolSetupCatalogue, u"Setupcatalog", 1},
    {CSSearchPage::kToolRemoveCatalogue, u"Removecatalog", 2},
    {CSSearchPage::kToolRenamePlace, u"RenameGPS", 3},
    {CSSearchPage::kToolRefresh, u"Refresh", 4},
};

// Starting rectangle of a tool in the strip. The three catalogue tools sit in 28-pixel cells from
// x=0, and the place tool sits at 90 after a 6-pixel gap. Any other id (the refresh tool) sits 48
// pixels from the right: a width of 400 gives {352,0,380,28}. SetPos later puts refresh at w-38.
SRect ToolRect(int32_t id, int pageWidth)
{
    switch (id) {
    case CSSearchPage::kToolNewCatalogue: return {0, 0, 28, 28};
    case CSSearchPage::kToolSetupCatalogue: return {28, 0, 56, 28};
    case CSSearchPage::kToolRemoveCatalogue: return {56, 0, 84, 28};
    case CSSearchPage::kToolRenamePlace: return {90, 0, 118, 28};
    default: return {pageWidth - 48, 0, pageWidth - 20, 28};
    }
}

// The program's start as near as a library sees it (its statics are made before main): the
// figure of the search trees shown is counted from here, as a user counts from the launch.
const std::chrono::steady_clock::time_point g_programStart = std::chrono::steady_clock::now();

// Milliseconds since g_programStart, measured on the steady clock so that a change of the wall
// clock does not bend the figure.
long long SinceProgramStart()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_programStart).count();
}

// Test hook: ZENDRA_REPORT_PIXELS=1 says what the tree and the grid show, so a test driving the
// program can read the rows' texts and the listed photos.
bool Reporting()
{
    // Read once, on the first call; later changes to the environment are not seen. Only the
    // variable's presence counts, so any value turns reporting on.
    static const bool on = std::getenv("ZENDRA_REPORT_PIXELS") != nullptr;
    return on;
}

// Prints one stdout line naming every row, with " | " between rows. Each name gets one dash per
// depth level past the first, so a depth-2 row "2019" prints as "-2019". The line is flushed at
// once so that a test reading the pipe sees it without delay.
void ReportRows(CSTree& tree)
{
    if (!Reporting())
        return;
    std::string line = "zendra: search rows";
    for (int i = 0; i < tree.RowCount(); ++i) {
        const TreeRow row = tree.Row(i);
        const auto* node = static_cast<const CSearchNode*>(row.node);
        // Depth 0 or 1 gives no dash, and the max keeps the count from going negative. A row
        // without a node prints an empty name.
        line += (i ? " | " : " ") + std::string(size_t(std::max(0, int(row.depth) - 1)), '-') +
                platform::Utf16ToUtf8(node ? node->Name() : platform::String16());
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The tree

void CSSearchTree::DropRows()
{
    // Cleared under the tree's lock so that the render thread never walks a half-emptied row list.
    // The hover indexes go too, since they would name rows that are gone.
    platform::ScopedLock lock(m_lock);
    m_rows.clear();
    m_hovered = -1;
    m_hoveredExpander = -1;
}

// Only the pointers are kept: the images belong to the caller (the page's m_nodeImages) and have
// to stay alive while the tree draws with them.
void CSSearchTree::SetExpanderIcons(const ImageBuffer8* expanded, const ImageBuffer8* collapsed)
{
    platform::ScopedLock lock(m_lock);
    m_expandedIcon = expanded;
    m_collapsedIcon = collapsed;
    SetAllDirty(1);
}

// With no root the tree stays empty. After the rows are rebuilt, the scroll bar is updated for the
// new row count.
void CSSearchTree::RebuildRows()
{
    DropRows();
    if (m_root)
        AppendRows(m_root);
    SetAllDirty(1);
    UpdateScrollBar();
    ReportRows(*this);
}

int CSSearchTree::OnDraw(uint32_t time)
{
    const int drawn = CSTree::OnDraw(time);
    // The benchmarks' figure: the start-up scan's trees on the screen (this frame is presented
    // next).
    if (m_announce.exchange(false)) {
        platform::DebugLine("zendra: search trees shown after %lld milliseconds\n", static_cast<long long>(SinceProgramStart()));
    }
    return drawn;
}

bool CSSearchTree::OverScrollBar(int x) const
{
    // True for any x in the rightmost 17 pixels while the scroll bar shows; drops and drop
    // hovering there are ignored.
    return m_scrollState.shown && x >= Width() - 17;
}

// The whole width of a row takes a drop, also left of an indented row's text.
int CSSearchTree::DropRowAt(int y) const
{
    // A row height of zero or less would divide by zero, so it counts as no row.
    if (m_rowHeight <= 0 || y < 0 || y >= Height())
        return -1;
    // The view offset plus the scroll gives the row: with a row height of 20, a scroll of 45 and
    // y=10, the result is row 2.
    const int row = (y + m_scroll.load()) / m_rowHeight;
    return row < RowCount() ? row : -1;
}

int CSSearchTree::QueryDropFiles(int x, int y)
{
    int row = -1;
    if (!OverScrollBar(x)) {
        // m_rows is read, so the lock is held. Only a tag album's row takes a drop; every other
        // row is treated like no row.
        platform::ScopedLock lock(m_lock);
        row = DropRowAt(y);
        if (row >= 0 && !static_cast<const CSearchNode*>(m_rows[size_t(row)].node)->isTagNode)
            row = -1;
    }
    // Asked at every move: a tag album keeps accepting while the pointer stays on it; only a
    // change of row redraws.
    if (m_dropRow.exchange(row) != row)
        SetAllDirty(1);
    // Nonzero tells the caller that the drop would be accepted.
    return row >= 0 ? 1 : 0;
}

void CSSearchTree::OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags)
{
    // Return with Shift or Ctrl held, and every other key, gets the base tree's handling.
    if (key != platform::vk::Return || (flags & (platform::kKeyShiftDown | platform::kKeyControlDown))) {
        CSTree::OnKeyDown(key, repeat, flags);
        return;
    }
    const int row = Selected();
    const auto* node = static_cast<const CSearchNode*>(GetSelectedNode());
    if (!node)
        return;
    // Return on an album hands the keyboard to the photo list, and on a group with children it
    // toggles expansion. A childless node that is not an album does nothing.
    if (node->isAlbum) {
        if (page && page->PhotoList())
            page->PhotoList()->TakeKeyboard();
    } else if (!node->children.empty()) {
        ToggleExpand(row);
    }
}

void CSSearchTree::OnDragLeave()
{
    // The redraw happens only when a row was actually highlighted.
    if (m_dropRow.exchange(-1) >= 0)
        SetAllDirty(1);
}

void CSSearchTree::DrawRowExtra(int row, int rowTop)
{
    // The drop target row is brightened by 96 over its full height.
    if (row == m_dropRow.load())
        BrightenBand(rowTop, 96, m_rowHeight);
}

int CSSearchTree::OnDropFiles(int x, int y, const std::vector<platform::String16>* files)
{
    // The highlight is cleared before anything else. The drop always counts as handled, even when
    // nothing was tagged.
    OnDragLeave();
    if (!files || OverScrollBar(x))
        return 1;
    // AddFilesToTag returns nonzero for any tag row, including one whose tagging failed, so the
    // list is refilled (without a reset) in those cases too.
    if (AddFilesToTag(DropRowAt(y), *files) && page)
        page->FillPhotoList(0);
    return 1;
}

int CSSearchTree::Message(const char16_t* text, int kind, int buttons)
{
    // Tests replace messageBox. Otherwise the text is shown with an empty caption, and a null text
    // is shown as an empty string.
    return messageBox ? messageBox(text, kind, buttons)
                      : DialogMessageText(u"", text ? std::u16string(text) : std::u16string(), kind, buttons);
}

// Returns 0 only when the row is not a tag album's row. Otherwise it returns 1, even when the
// keyword is refused or a file fails, because the user has been told by then.
int CSSearchTree::AddFilesToTag(int row, const std::vector<platform::String16>& files)
{
    platform::String16 keywords;
    {
        platform::ScopedLock lock(m_lock);
        if (row < 0 || size_t(row) >= m_rows.size())
            return 0;
        const auto* node = static_cast<const CSearchNode*>(m_rows[size_t(row)].node);
        if (!node || !node->isTagNode)
            return 0;
        // The keywords are copied while the lock is held, so the work below does not read the
        // node.
        keywords.assign(node->Keywords());
    }
    // The album's keyword must be one tag the program may write (not one cut for the field).
    TagSlot slots[kMaxTagSlots];
    // The keyword has to split into exactly one tag slot and also pass IsValidTagWord.
    if (SplitTags(keywords, slots) != 1 || !IsValidTagWord(keywords)) {
        Message(UiText(u"AddTagFailed"), kMbError, kMbOk);
        return 1;
    }
    // A busy ring 90 pixels square is centred on the tree, but only when the tree has a window.
    const bool busy = m_window != nullptr;
    if (busy) {
        const SRect r = LocalToWindowRect({0, 0, Width(), Height()});
        const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
        m_window->BeginBusy({cx - 45, cy - 45, cx + 45, cy + 45});
    }
    bool skipped = false;
    platform::String16 failure;
    std::vector<platform::String16> tagged;
    std::vector<uint8_t> written;
    std::set<std::string> folders;
    for (const platform::String16& file : files) {
        // Empty paths and paths longer than 511 characters are passed over without any notice.
        if (file.empty() || file.size() > 511)
            continue;
        // Files that are not JPEG are skipped; they only set the flag, so there is one notice for
        // the whole batch.
        if (ImageTypeFromExtension(file.c_str()) != kImageTypeJpeg) {
            skipped = true;
            continue;
        }
        ImageInfo info;
        // Each file's data is synced before its rename; the renames are made durable once per
        // folder after the batch, not once per file.
        errno = 0;
        if (!info.AddTag(file.c_str(), keywords.c_str(), written, false)) {
            // The file and the system's reason, as a failed save names them.
            const std::u16string why = ChangeFailureText(file, errno);
            failure = UiText(u"AddTagFailed") + (why.empty() ? std::u16string(platform::DisplayPath(file)) : why);
            // The failure text is bounded to 1023 characters.
            if (failure.size() > 1023)
                failure.resize(1023);
            break; // the photos before keep their tag
        }
        // A link is replaced where it points (the writer renames there).
        const std::string native = platform::ToNativePath(file);
        // realpath resolves a link to the file it names, so the folder synced is the one the
        // writer renamed in. If realpath fails, the given path is used. realpath's buffer comes
        // from malloc, so std::free releases it.
        char* real = realpath(native.c_str(), nullptr);
        // The set holds each folder once, however many of the files lie in it.
        folders.insert(platform::NativeFolderOf(real ? std::string(real) : native));
        std::free(real);
        // The record is refreshed from the bytes the writer produced for this file.
        RefreshPhotoRecord(*database, file, &written);
        tagged.push_back(file);
    }
    // Each folder is synced once after the loop, also when the loop broke on a failure.
    for (const std::string& folder : folders)
        platform::SyncFolder(folder);
    database->CompactPhotoDatabase();
    // A dropped photo may bring tags no album has yet.
    if (page)
        for (const platform::String16& file : tagged)
            page->AddTagAlbumsOf(file);
    // The busy indicator ends before the message boxes appear. The failure box is shown before the
    // skipped-files notice.
    if (busy)
        m_window->EndBusy();
    if (!failure.empty())
        Message(failure.c_str(), kMbError, kMbOk);
    if (skipped)
        Message(UiText(u"Cannotaddtag"), kMbError, kMbOk);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The page

CSSearchPage::CSSearchPage() : CSTabPage(u"")
{
    // The back pointer lets the tree pass Return to the photo list and refill it after a drop.
    m_tree.page = this;
}

CSSearchPage::~CSSearchPage()
{
    // The tree is detached from the nodes before they are freed, so no row still names a freed
    // node.
    m_tree.SetRoot(nullptr);
    m_root.Clear();
}

// Adds a top-level group under m_root with a translated caption and returns it; m_root keeps
// ownership. A frame outside the image list leaves the group without an icon.
CSearchNode* CSSearchPage::AddGroupRoot(const char16_t* key, int frame, bool catalogue)
{
    auto node = std::make_unique<CSearchNode>(UiText(key));
    node->isCatalogue = catalogue ? 1 : 0;
    node->icon = frame >= 0 && size_t(frame) < m_nodeImages.size() ? m_nodeImages[size_t(frame)] : nullptr;
    return m_root.AddChild(std::move(node));
}

int CSSearchPage::OnCreate()
{
    // Each creation step that fails returns 0 at once; the children added before that stay added.
    if (!m_busy.Create(this, m_window, kBusyRingId, 2, 0, 0, 100, 100))
        return 0;
    AddChild(&m_busy);
    m_busy.SetVisible(1);
    if (!m_tree.Create(this, m_window, kTreeId, 2, 0, 0, 100, 100))
        return 0;
    AddChild(&m_tree);

    // The node images are loaded only once. Frames up to index 8 are used below and in
    // RebuildTrees, so fewer than nine frames is a failure.
    if (m_nodeImages.size() == 0 &&
        (!LoadUiImageStrip(UiImageFolder::Skin, u"searchnode.png", kNodeFrameWidth, m_nodeImages) || m_nodeImages.size() < 9))
        return 0;
    // The four groups are made only while m_root is empty. After ReleaseResources has cleared it,
    // a new OnCreate makes them again.
    if (m_root.children.empty()) {
        m_timeRoot = AddGroupRoot(u"timenode", 0, false);
        m_placeRoot = AddGroupRoot(u"gpsnode", 8, false);
        m_tagRoot = AddGroupRoot(u"tagnode", 2, false);
        m_catalogueRoot = AddGroupRoot(u"searchnode", 1, true);
    }
    if (!m_timeRoot || !m_placeRoot || !m_tagRoot || !m_catalogueRoot)
        return 0;
    // Frame 5 is the icon for an expanded node and frame 4 for a collapsed one.
    m_tree.SetExpanderIcons(m_nodeImages[5], m_nodeImages[4]);

    // kTools uses frames 0 to 4, so the tool strip needs at least five frames.
    if (m_toolImages.size() == 0 &&
        (!LoadUiImageStrip(UiImageFolder::Skin, u"searchpagetool.png", kToolFrameWidth, m_toolImages) || m_toolImages.size() < 5))
        return 0;
    if (!m_tools.Create(this, m_window, kToolStripId, 2, 10, 0, std::max(11, Width() - 10), 28))
        return 0;
    m_tools.m_background.store(0); // the page's own grey behind the tools
    for (const ToolSpec& t : kTools) {
        const SRect r = ToolRect(t.id, Width());
        // A negative result from AddItem means the item was not added.
        if (m_tools.AddItem(t.id, 1, nullptr, UiText(t.tip), m_toolImages[size_t(t.frame)], r.left, r.top, r.right,
                            r.bottom) < 0)
            return 0;
    }
    AddChild(&m_tools);

    if (!m_notice.Create(this, kNoticeId, u"", 50, 0, 100, 20))
        return 0;
    m_notice.SetVisible(0);
    AddChild(&m_notice);
    // Records that the children were added, so that ReleaseResources removes and releases them
    // only once.
    m_childrenAdded = true;

    m_placeNames.Load();
    // The preload is started here unless a gazetteer was set already.
    if (!m_gazetteerSet)
        PreloadProgramGazetteer(); // waited for by the first rebuild with photos
    m_scanSink.SetSprite(this);
    // m_timeRoot is set by now, so this first build is not skipped.
    RebuildTrees();
    UpdateTools();
    return 1;
}

void CSSearchPage::SetPos(int x, int y, int width, int height)
{
    // For a height of 600: the tree takes rows 32 to 552, the busy ring 555 to 595 at the left,
    // and the notice 565 to 585.
    CSTabPage::SetPos(x, y, width, height);
    const int w = width, h = height;
    m_tools.SetPos(0, 0, std::max(0, w - 10), 28);
    {
        // The refresh tool's rectangle changes under the strip's lock because the render thread
        // reads the items.
        platform::ScopedLock lock(m_tools.Lock());
        if (PanelItem* refresh = m_tools.FindItem(kToolRefresh))
            refresh->rect = {w - 38, 0, w - 10, 28};
    }
    m_tools.SetAllDirty(1);
    m_busy.SetPos(5, h - 45, 40, 40);
    m_tree.SetPos(0, 32, w, std::max(0, h - 80));
    m_notice.SetPos(50, h - 35, std::max(0, w - 55), 20);
    SetAllDirty(1);
}

void CSSearchPage::ReleaseResources(int flag)
{
    // The selection and the tree's root are cleared before m_root frees the nodes they name.
    m_selected = nullptr;
    m_tree.SetRoot(nullptr); // no rows: the render thread reads no node while they go
    m_root.Clear();
    // Every group pointer goes, m_typeRoot included, so the next RebuildTrees creates the type
    // group again.
    m_timeRoot = m_placeRoot = m_tagRoot = m_catalogueRoot = m_typeRoot = nullptr;
    // Children that OnCreate never added are neither removed nor released.
    if (m_childrenAdded) {
        for (CSprite* child : {static_cast<CSprite*>(&m_tree), static_cast<CSprite*>(&m_tools),
                               static_cast<CSprite*>(&m_busy), static_cast<CSprite*>(&m_notice)}) {
            RemoveChild(child);
            child->ReleaseResources(flag);
        }
        m_childrenAdded = false;
    }
    FreeImageList8(m_nodeImages);
    FreeImageList8(m_toolImages);
    CSTabPage::ReleaseResources(flag);
}

// ---------------------------------------------------------------------------------------------
// Albums

void CSSearchPage::RebuildTrees()
{
    // Before OnCreate, or after ReleaseResources, there are no groups to fill.
    if (!m_timeRoot)
        return;
    // The rows point at nodes that are about to go.
    m_selected = nullptr;
    // The rows are dropped before BuildSearchTrees changes the nodes; SetRoot below brings them
    // back.
    m_tree.DropRows();
    SearchNodeIcons icons;
    icons.year = m_nodeImages.size() > 0 ? m_nodeImages[0] : nullptr;
    icons.tag = m_nodeImages.size() > 3 ? m_nodeImages[3] : nullptr;
    icons.place = m_nodeImages.size() > 8 ? m_nodeImages[8] : nullptr;
    // The group's caption: the key names the photos without photo data.
    if (!m_typeRoot)
        m_typeRoot = AddGroupRoot(u"noexif", 7, false);
    // The program gazetteer is taken only when the database holds records. An empty database
    // leaves m_gazetteer null, so the next rebuild checks again.
    if (!m_gazetteerSet && !m_gazetteer) {
        bool empty;
        {
            platform::ScopedLock hold(m_db->lock);
            // The lock covers only the count; it is released before BuildSearchTrees.
            empty = m_db->Used() == 0;
        }
        // An empty database has no places to name: the start's rebuild does not wait.
        if (!empty)
            m_gazetteer = &ProgramGazetteer();
    }
    BuildSearchTrees(*m_db, {m_timeRoot, m_placeRoot, m_tagRoot, m_typeRoot}, m_placeNames, m_gazetteer, icons);
    // Catalogues are loaded from the data folder only while the catalogue group is empty, so
    // catalogues already in memory survive a rebuild.
    if (m_catalogueRoot->children.empty() && !m_dataFolder.empty())
        LoadCatalogTree(m_dataFolder, *m_catalogueRoot);
    // A notice about the previous album's count no longer applies after a rebuild.
    SetNotice({});
    m_tree.SetRoot(&m_root);
    ReportRows(m_tree);
}

CSearchNode* CSSearchPage::SelectedRowNode()
{
    return static_cast<CSearchNode*>(m_tree.GetSelectedNode());
}

void CSSearchPage::SetNotice(const platform::String16& text)
{
    m_noticeText = text;
    m_notice.SetText(text.c_str());
    m_notice.SetVisible(text.empty() ? 0 : 1);
}

void CSSearchPage::FillPhotoList(int reset)
{
    // Only a selected album is listed; in every other case the list is left as it is.
    if (!m_list || !m_selected || !m_selected->isAlbum)
        return;
    // A reset empties the list and its tip. Otherwise the items are refilled between BeginRefill
    // and EndRefill.
    if (reset) {
        m_list->ShowInfoTip(0, nullptr);
        m_list->RemoveAll();
    } else {
        m_list->BeginRefill();
    }
    const bool busy = m_window != nullptr;
    if (busy) {
        const SRect page = LocalToWindowRect({0, 0, Width(), Height()});
        const int cx = (page.left + page.right) / 2, cy = (page.top + page.bottom) / 2;
        m_window->BeginBusy({cx - kBusyIndicatorSize / 2, cy - kBusyIndicatorSize / 2, cx + kBusyIndicatorSize / 2,
                             cy + kBusyIndicatorSize / 2});
    }
    // The album's photos are read under the database's lock, their files looked at without it.
    std::vector<std::pair<int32_t, platform::String16>> found;
    SearchFillResult result;
    // The loop runs at most two passes.
    for (int pass = 0;; ++pass) {
        found.clear();
        result = CollectSearchMatches(
            *m_db, *m_selected, kSearchFillCap,
            [&](int32_t type, platform::StringView16 path) { found.emplace_back(type, platform::String16(path)); },
            [&](int percent) {
                if (busy && m_window->BusyIndicator())
                    m_window->BusyIndicator()->SetPercent(percent);
            });
        // A photo deleted or moved away since the scan, here or by another program, would be
        // listed until the next start and fail to open: its record goes now, and the album is
        // read once more for the photos waiting past the cap.
        std::vector<platform::String16> gone;
        for (const auto& [type, path] : found)
            if (!(photoExists ? photoExists(path) : platform::IsRegularFile(path)))
                gone.push_back(path);
        if (gone.empty())
            break;
        m_db->RemovePhotoRecords(gone);
        // On the second pass, or when nothing lies past the cap, the missing photos are filtered
        // out instead of reading again. With matching 10, listed 10 and 2 gone, found becomes 8,
        // matching becomes 10-(10-8)=8 and listed becomes 8. Otherwise the loop reads again so
        // that photos past the cap can fill the freed places.
        if (pass == 1 || result.matching <= result.listed) {
            std::erase_if(found, [&](const auto& f) { return std::find(gone.begin(), gone.end(), f.second) != gone.end(); });
            result.matching -= result.listed - found.size();
            result.listed = uint32_t(found.size());
            m_selected->matchCount = result.listed;
            break;
        }
    }
    // Photos are added to the list while the busy indicator still shows.
    for (const auto& [type, path] : found)
        m_list->AddItemWithRecord(type, path, m_db);
    if (busy)
        m_window->EndBusy();
    // The folders of the listed photos are watched, so a change there lists the album again.
    if (watchFolders) {
        // The parent folders are deduplicated; the order of first appearance is kept.
        std::vector<platform::String16> folders;
        for (const auto& f : found) {
            platform::String16 folder = platform::ParentFolder(f.second);
            if (std::find(folders.begin(), folders.end(), folder) == folders.end())
                folders.push_back(std::move(folder));
        }
        watchFolders(folders);
    }
    // EndRefill pairs only with the BeginRefill of a refill without a reset.
    if (!reset)
        m_list->EndRefill();
    m_list->Sort();
    platform::String16 notice;
    // The notice appears only when the cap cut the list. It is formatted from the listed and
    // matching counts, and a failed format leaves it empty.
    if (result.matching > result.listed)
        notice = platform::Format(UiText(u"SearchFirstOf"), uint64_t(result.listed), result.matching).value_or(u"");
    SetNotice(notice);
    if (Reporting()) {
        std::string line = "zendra: search album " + platform::Utf16ToUtf8(m_selected->Name()) + " lists " +
                           std::to_string(m_list->ItemCount()) + ":";
        for (int i = 0; i < m_list->ItemCount(); ++i)
            if (const CPhotoItem* item = m_list->PhotoItem(i)) {
                const platform::StringView16 path(item->path);
                // Only the file name after the last '/' is printed; a path without '/' gives
                // find_last_of npos, and npos+1 is 0, so the whole path prints.
                line += " " + platform::Utf16ToUtf8(path.substr(path.find_last_of(u'/') + 1));
            }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
}

void CSSearchPage::UpdateTools()
{
    // New catalogue works on any catalogue node, including the group root, and setup needs a
    // catalogue album. Remove also needs a parent. Rename place needs a latitude slot holding a
    // near condition, and refresh needs an album.
    const CSearchNode* node = SelectedRowNode();
    const bool catalogue = node && node->isCatalogue;
    const bool album = node && node->isAlbum;
    const bool place = node && node->Slot(kSlotLatitude).kind == kConditionNear;
    const std::pair<int32_t, bool> states[] = {
        {kToolNewCatalogue, catalogue},
        {kToolSetupCatalogue, catalogue && album},
        {kToolRemoveCatalogue, catalogue && album && node->parent},
        {kToolRenamePlace, place},
        {kToolRefresh, album},
    };
    for (auto [id, on] : states) {
        bool was;
        {
            // The current state is read under the strip's lock and changed outside it; the strip
            // redraws only when a state actually changes.
            platform::ScopedLock lock(m_tools.Lock());
            const PanelItem* item = m_tools.FindItem(id);
            if (!item)
                continue;
            was = item->enabled != 0;
        }
        if (was != on) {
            m_tools.EnableItem(id, on ? 1 : 0);
            m_tools.SetAllDirty(1);
        }
    }
}

void CSSearchPage::OnTreeExpand(CSearchNode* node)
{
    // When a node holding the selected row collapses, that row disappears, so the selection moves
    // to the collapsed node.
    CSearchNode* chosen = SelectedRowNode();
    if (node && !node->expanded && chosen) {
        for (const CTreeNode* n = chosen->parent; n; n = n->parent)
            if (n == node) {
                chosen = node;
                break;
            }
    }
    m_tree.RebuildRows();
    if (chosen)
        m_tree.SelectNode(chosen, false);
}

void CSSearchPage::CreateCatalogue()
{
    // Only a catalogue node can hold a new catalogue; the dialog's condition and name become a new
    // catalogue album.
    CSearchNode* parent = SelectedRowNode();
    if (!parent || !parent->isCatalogue)
        return;
    CatalogCondition condition{};
    std::u16string name;
    if ((runCatalogDialog ? runCatalogDialog(condition, name) : RunCatalogDialog(condition, name)) != 1)
        return;
    auto node = std::make_unique<CSearchNode>(name.c_str());
    node->EditCondition() = condition;
    node->isCatalogue = 1;
    node->isAlbum = 1;
    // The rows are dropped before the parent's children change. The parent is expanded and then
    // selected, rather than the new album.
    m_tree.DropRows();
    parent->AddChild(std::move(node));
    parent->expanded = 1;
    m_tree.RebuildRows();
    m_tree.SelectNode(parent, false);
    if (!m_dataFolder.empty())
        SaveCatalogTree(m_dataFolder, *m_catalogueRoot);
    UpdateTools();
}

void CSSearchPage::SetupCatalogue()
{
    CSearchNode* node = SelectedRowNode();
    if (!node || !node->isCatalogue || !node->isAlbum)
        return;
    CatalogCondition condition = node->Condition();
    std::u16string name = node->Name();
    if ((runCatalogDialog ? runCatalogDialog(condition, name) : RunCatalogDialog(condition, name)) != 1)
        return;
    {
        // The render thread draws the node's text and image: both change under the tree's lock.
        platform::ScopedLock lock(m_tree.Lock());
        node->EditCondition() = condition;
        node->SetText(name.c_str());
        FreeImageBuffer(node->textImage);
    }
    m_tree.RebuildRows();
    m_tree.SelectNode(node, false);
    // The edited album is selected and refilled without a reset, so its list shows the new
    // condition.
    m_selected = node;
    FillPhotoList(0);
    if (!m_dataFolder.empty())
        SaveCatalogTree(m_dataFolder, *m_catalogueRoot);
}

void CSSearchPage::RemoveCatalogue()
{
    CSearchNode* node = SelectedRowNode();
    // A catalogue without a parent (the group itself) cannot be removed.
    if (!node || !node->isCatalogue || !node->isAlbum || !node->parent)
        return;
    const char16_t* ask = UiText(u"DeletecatalogWarning");
    // The removal goes ahead only when the box returns 6.
    if ((messageBox ? messageBox(ask, kMbQuestion, kMbYesNo) : SpriteMessageBox(ask, kMbQuestion, kMbYesNo)) != 6)
        return;
    CTreeNode* parent = node->parent;
    auto it = std::find(parent->children.begin(), parent->children.end(), node);
    // A node that is not among its parent's children is left alone.
    if (it == parent->children.end())
        return;
    // No row may name the node or its sub-catalogues while they go.
    m_tree.DropRows();
    if (m_selected == node)
        m_selected = nullptr;
    parent->children.erase(it);
    // Clear frees the sub-catalogues before the node itself is deleted.
    node->Clear();
    delete node;
    m_tree.RebuildRows();
    // Nothing is selected afterwards, and the catalogue file is written again.
    m_tree.SetSelection(-1, false, false);
    if (!m_dataFolder.empty())
        SaveCatalogTree(m_dataFolder, *m_catalogueRoot);
    UpdateTools();
}

int CSSearchPage::AddFilesToSelectedTag(const std::vector<platform::String16>& files)
{
    // Refills the list only when the selected row is a tag album.
    if (!m_tree.AddFilesToTag(m_tree.Selected(), files))
        return 0;
    FillPhotoList(0);
    return 1;
}

// Returns the number of tag albums added, or 0 when the photo has no record, no texts or no new
// tags.
int CSSearchPage::AddTagAlbumsOf(platform::StringView16 photo)
{
    if (!m_tagRoot)
        return 0;
    // The photo's tags are read into a buffer of 1024 characters while the database's lock is
    // held; the lock is released before the tree is touched.
    std::vector<char16_t> tags(1024);
    {
        platform::ScopedLock lock(m_db->lock);
        const PhotoRecord* record = m_db->FindPhotoRecord(photo);
        if (!record || !m_db->GetPhotoRecordTexts(record, nullptr, tags.data()))
            return 0;
    }
    const std::vector<platform::String16> missing = MissingTagAlbums(*m_tagRoot, tags.data());
    if (missing.empty())
        return 0;
    SearchNodeIcons icons;
    icons.tag = m_nodeImages.size() > 3 ? m_nodeImages[3] : nullptr;
    CSearchNode* chosen = SelectedRowNode();
    // The rows name the tag root's children, which are about to move.
    m_tree.DropRows();
    for (const platform::String16& tag : missing)
        AppendTagAlbum(*m_tagRoot, tag, icons);
    m_tree.RebuildRows();
    if (chosen)
        m_tree.SelectNode(chosen, false);
    return int(missing.size());
}

void CSSearchPage::RenameGpsPlace(CSearchNode* node)
{
    if (!node)
        return;
    char16_t shown[kGpsPlaceNameChars] = {};
    // The current name is copied with a bound of kGpsPlaceNameChars, so the editor starts from at
    // most that many characters.
    CopyTextBounded(shown, int(kGpsPlaceNameChars), node->HasText() ? node->Text() : u"");
    std::u16string text = shown;
    int ok;
    if (askText) {
        // The askText hook gets a maximum length that leaves room for the terminator.
        ok = askText(text, u"RenameGPS", u"RenameGPSTip", int(kGpsPlaceNameChars) - 1);
    } else {
        std::vector<char16_t> buffer(kGpsPlaceNameChars, 0);
        // The default editor works on a zero-filled buffer; the copy leaves at least one zero at
        // its end.
        std::copy_n(text.begin(), std::min(text.size(), kGpsPlaceNameChars - 1), buffer.begin());
        ok = InputString(buffer.data(), int(kGpsPlaceNameChars), UiText(u"RenameGPS"), UiText(u"RenameGPSTip"), -1, -1);
        text = buffer.data();
    }
    if (!ok)
        return;
    // Rename fails when the names file holds its maximum number of names.
    if (!m_placeNames.Rename(*node, text)) {
        // The file keeps only so many names: the new one is refused rather than lost at the next start.
        const platform::String16 said = platform::Format(platform::StringView16(UiText(u"gpsnamesfull")),
                                                         int(m_placeNames.MaxNames()))
                                            .value_or(platform::String16(UiText(u"gpsnamesfull")));
        if (messageBox)
            messageBox(said.c_str(), kMbInformation, kMbOk);
        else
            SpriteMessageBox(said.c_str(), kMbInformation, kMbOk);
        return;
    }
    m_placeNames.Save(); // a file that cannot be written keeps the names for this run
    {
        platform::ScopedLock lock(m_tree.Lock());
        // Freeing the text image makes the row draw the new name.
        FreeImageBuffer(node->textImage);
    }
    m_tree.RebuildRows();
    m_tree.SelectNode(node, false);
}

int CSSearchPage::OnSpriteMessage(SpriteMessage* message)
{
    switch (message->code) {
    case MSG_TREE_EXPAND:
        // param2 names the node that was toggled; without it nothing happens.
        if (message->param2) {
            OnTreeExpand(reinterpret_cast<CSearchNode*>(message->param2));
            UpdateTools();
        }
        break;
    case MSG_TREE_SELECT: {
        // A row chosen before a rebuild names a node that may be gone: take the tree's own.
        CSearchNode* node = message->param2 ? SelectedRowNode() : nullptr;
        if (node != reinterpret_cast<CSearchNode*>(message->param2))
            node = nullptr;
        // The list is filled, with a reset, only when the selection changes, so choosing the same
        // album again does not refill it.
        if (node != m_selected) {
            m_selected = node;
            if (node && node->isAlbum)
                FillPhotoList(1);
        }
        UpdateTools();
        break;
    }
    case MSG_PANEL_CLICK:
        switch (int32_t(message->param1)) {
        case kToolRefresh: FillPhotoList(0); break;
        case kToolRenamePlace: RenameGpsPlace(SelectedRowNode()); break;
        case kToolNewCatalogue: CreateCatalogue(); break;
        case kToolSetupCatalogue: SetupCatalogue(); break;
        case kToolRemoveCatalogue: RemoveCatalogue(); break;
        default: break;
        }
        break;
    default:
        // When the scan is done, the trees are rebuilt and the busy ring is hidden. Only the first
        // such message prints the line and asks for the next draw's announcement.
        if (message->code == int32_t(MSG_SCAN_STATE)) {
            if (message->param1 == int32_t(kScanStateDone)) {
                RebuildTrees();
                m_busy.Show(0);
                if (!m_scanAnnounced) {
                    m_scanAnnounced = true;
                    // Hidden, the page draws its trees when the user shows it: the scan's own end
                    // is said too.
                    // Not " ms": the tests read the first " ms" as the first frame's line.
                    platform::DebugLine("zendra: search scan done after %lld milliseconds\n", static_cast<long long>(SinceProgramStart()));
                    m_tree.AnnounceNextDraw();
                }
            } else if (message->param1 == int32_t(kScanStateNoDatabase)) {
                // While there is no database, the busy ring shows.
                m_busy.Show(1);
            }
        }
        break;
    }
    // Every message, handled or not, also goes to the base page.
    return CSTabPage::OnSpriteMessage(message);
}
