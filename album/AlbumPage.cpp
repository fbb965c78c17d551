// The album page: folder tree, tool panel, photo grid and preview, and the commands between them.
#include "album/AlbumPage.h"
#include "album/AddTagDlg.h"

#include "album/ScanScopeDlg.h"
#include "dialogs/DialogSupport.h"
#include "imaging/Document.h"
#include "imaging/ImageCodec/ImageType.h"
#include "platform/Clipboard.h"
#include "platform/DebugLines.h"
#include "platform/FileProblem.h"
#include "platform/Path.h"
#include "ui/ClipboardUi.h"
#include "ui/ErrorText.h"
#include "ui/MessageBox.h"
#include "ui/Registry.h"
#include "ui/RenderWindow.h"
#include "ui/TicketRegistry.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// The tool panel's height and the photo grid's top edge. The two corner buttons split it into rows
// 0-35 and 35-70.
constexpr int kPanelHeight = 70;

// One tool panel button. label and tip are text keys looked up through UiText, icon is a frame of
// the tool strip, and left and right are its x range before any widening.
struct ToolSpec {
    int32_t id;
    const char16_t* label;
    const char16_t* tip;
    int icon; // -1: none
    int left, right;
};

// In the order they are added.
const ToolSpec kTools[] = {
    {kToolMenu, u"menu", nullptr, 0, 0, 70},
    {kToolView, u"AlbumView", nullptr, 1, 70, 140},
    {kToolEdit, u"devit", nullptr, 2, 140, 210},
    {kToolBatch, u"Batchshort", u"BatchTool", 3, 210, 280},
    {kToolMulti, u"Multishort", u"Multishot", 11, 280, 350},
    {kToolBatchPrint, u"BatchPrintshort", u"Batchprint", 4, 350, 420},
    {kToolNotice, nullptr, nullptr, 14, 430, 500},
    {kToolSort, nullptr, u"Sort", -1, 0, 0},
    {kToolSize, nullptr, u"ListSizeChange", -1, 0, 0},
};

} // namespace

int AlbumViewModeFromSetting(uint32_t stored)
{
    // Stored modes 1 to 4 are kept; any other value, such as 0 or 7, gives mode 3.
    return stored >= 1 && stored <= 4 ? int(stored) : 3;
}

CSAlbumPage::CSAlbumPage(AlbumHost* host, const AlbumConfig& config)
    : CSTabPage(UiText(u"Album")), m_host(host), m_config(config), m_watchSink(this)
{
    SetFlags(Flags() | SF_ALBUMPAGE);
}

CSAlbumPage::~CSAlbumPage()
{
    // The watch thread stops before the members it reports to go away: its sink points at this
    // page.
    StopThreads();
    ForgetMenus();
    FreeImageList8(m_toolIcons);
}

void CSAlbumPage::StopThreads()
{
    m_watchThread.Stop();
}

void CSAlbumPage::ForgetMenus()
{
    if (!m_window)
        return;
    // Each of the four menus is dropped from the window's top-level and input lists, so the window
    // holds no pointer to them once they are released.
    for (CSMenu* menu : {&m_albumMenu, &m_photoSubMenu, &m_programSubMenu, &m_multiMenu}) {
        m_window->ForgetTopLevel(menu);
        m_window->ForgetInputSprite(menu);
    }
}

int CSAlbumPage::OnCreate()
{
    // Any failure returns 0 and leaves m_childrenAdded false, so SetPos keeps out of the children.
    if (!m_tabFrame.Create(this, m_window, kTabFrameId, 10, 5, m_leftPaneWidth - 10, 300, 1))
        return 0;
    AddChild(&m_tabFrame);
    m_folderPage.SetTitle(UiText(u"FolderTab"));
    m_folderPage.SetHost(this);
    m_folderPage.SetConfig(m_config);
    if (m_tabFrame.AddPage(&m_folderPage) < 0)
        return 0;
    m_searchPage.SetTitle(UiText(u"SearchTab"));
    m_searchPage.SetPhotoList(&m_list);
    // A search album's photos lie in many folders: the watch follows them while it is shown.
    m_searchPage.watchFolders = [this](const std::vector<platform::String16>& folders) {
        if (IsSearchMode())
            m_watchThread.SetWatchPaths(folders);
    };
    if (m_config.dataFolder)
        m_searchPage.SetDataFolder(m_config.dataFolder);
    if (m_tabFrame.AddPage(&m_searchPage) < 0)
        return 0;

    if (!m_list.Create(this, m_window, kListId, 2, m_leftPaneWidth, kPanelHeight, m_leftPaneWidth + 200, 300))
        return 0;
    m_list.ownerPage = this;
    AddChild(&m_list);

    m_watchSink.SetSprite(this);
    m_watchThread.target = &m_watchSink;
    // A watch thread that fails to start does not stop the page; its priority is set only when it
    // runs.
    if (m_watchThread.Start())
        m_watchThread.SetPriority(platform::ThreadPriority::Idle);

    ImageBuffer8 message;
    // The strip has 32-pixel frames and needs at least 14. A missing strip or a missing
    // "message.png" stops the page.
    if (!LoadUiImageStrip(UiImageFolder::Skin, u"albumtools.png", 32, m_toolIcons) || m_toolIcons.size() < 14 ||
        !LoadUiImage(UiImageFolder::Skin, u"message.png", message))
        return 0;
    // "message.png" is frame 14 whatever the strip holds beyond its fourteen frames.
    while (m_toolIcons.size() > 14) {
        DeleteImage8(m_toolIcons.items.back());
        m_toolIcons.items.pop_back();
    }
    // After the trim the copy lands at index 14, the icon kTools gives the notice tool. The loaded
    // image is freed whether or not the copy succeeded.
    const int appended = AppendImageCopy8(m_toolIcons, message);
    FreeImageBuffer(message);
    if (!appended)
        return 0;

    if (!m_toolPanel.Create(this, m_window, kToolPanelId, 3, m_leftPaneWidth, 0, m_leftPaneWidth + 500, kPanelHeight))
        return 0;
    BuildToolPanel();
    AddChild(&m_toolPanel);

    if (!m_preview.Create(this, m_window, kPreviewId, 4, 0, 0, 100, 100))
        return 0;
    m_preview.SetVisible(0);
    AddChild(&m_preview);
    // The grid marks the photo the preview showed last, not the one it was opened on.
    m_preview.onClosed = [this](const platform::String16& path) { m_list.MarkPath(path); };

    if (!m_albumMenu.Create(nullptr, m_window, kAlbumMenuId, 201, 0, 0, 100, 100) ||
        !m_photoSubMenu.Create(nullptr, m_window, kPhotoSubMenuId, 202, 0, 0, 100, 100) ||
        !m_programSubMenu.Create(nullptr, m_window, kProgramSubMenuId, 202, 0, 0, 100, 100) ||
        !m_multiMenu.Create(nullptr, m_window, kMultiMenuId, 202, 0, 0, 100, 100))
        return 0;
    // From here on SetPos lays out the children.
    m_childrenAdded = true;

    // The sort order is read with a default of 0. The view mode is read with a default of 3 and
    // passed through AlbumViewModeFromSetting.
    m_list.SetSortOrder(int(ReadRegistryDword(u"Album", u"Sort", 0, 1)));
    m_list.SetViewMode(AlbumViewModeFromSetting(ReadRegistryDword(u"Album", u"ViewMode", 3, 1)));
    UpdateToolIcons();
    UpdateToolStates();
    return 1;
}

int CSAlbumPage::InitTree()
{
    return m_folderPage.InitTree();
}

void CSAlbumPage::FocusTree()
{
    if (!m_window)
        return;
    // The tree of the tab shown: the folder tree unless the search page is selected.
    CMessageSprite* tree = &m_folderPage.Tree();
    if (m_tabFrame.GetSelectedPage() == &m_searchPage)
        tree = &m_searchPage.Tree();
    // Not from the keys: the ring rests faint, as after a click; the chosen row's band shows where
    // the arrows go on from.
    m_window->SetFocus(tree, false);
}

bool CSAlbumPage::HoldsFocus() const
{
    // Walks from the focused sprite up through its parents. The result is true when the page or
    // any sprite under it has the focus, and false without a window.
    for (const CSprite* s = m_window ? m_window->Focus() : nullptr; s; s = s->Parent())
        if (s == this)
            return true;
    return false;
}

int CSAlbumPage::OnPageEnter()
{
    // Back from another tab: the keys were left on a sprite of that tab, hidden now. The arrows
    // walk the tree again, as at the start.
    if (!m_window || m_window->TopModal() || HoldsFocus())
        return 1;
    FocusTree();
    return 1;
}

void CSAlbumPage::OnPageLeave()
{
    // A focus left on the hidden album would keep its ring over the next tab, and an editor
    // tab's canvas would not find the keys free to take (Delete after Ctrl+A would go nowhere).
    if (HoldsFocus())
        m_window->SetFocus(nullptr, false);
}

void CSAlbumPage::BuildToolPanel()
{
    // The row's buttons are 70 pixels wide, wider where a language's label needs it ("Bearbeiten"
    // would otherwise be wrapped in a smaller font): each keeps its label in the panel's font.
    int shift = 0;
    for (const ToolSpec& t : kTools) {
        const bool corner = t.icon < 0;
        // An icon index outside the strip gives a button without an icon.
        const ImageBuffer8* icon = t.icon >= 0 && size_t(t.icon) < m_toolIcons.size() ? m_toolIcons[size_t(t.icon)] : nullptr;
        const char16_t* label = t.label ? UiText(t.label) : nullptr;
        const int left = t.left + shift;
        int right = t.right + shift;
        if (!corner && label)
            if (const int wanted = CPanelSprite::WidthForLabel(label); wanted > right - left) {
                shift += wanted - (right - left);
                right = left + wanted;
            }
        m_toolPanel.AddItem(t.id, 1, label, t.tip ? UiText(t.tip) : nullptr, icon, left, 0,
                            corner ? left + 35 : right, corner ? 35 : kPanelHeight);
    }
    // The notice button stays hidden until ShowNotice.
    m_toolPanel.ShowItem(kToolNotice, 0);
    m_toolPanel.m_layoutMode.store(2);
}

void CSAlbumPage::LayoutToolPanel()
{
    // The sort and size buttons sit at the panel's right edge, sort above size. The width is read
    // before the lock is taken.
    const int pw = m_toolPanel.Width();
    platform::ScopedLock lock(m_toolPanel.Lock());
    if (PanelItem* sort = m_toolPanel.FindItem(kToolSort))
        sort->rect = {pw - 35, 0, pw, 35};
    if (PanelItem* size = m_toolPanel.FindItem(kToolSize))
        size->rect = {pw - 35, 35, pw, 70};
}

void CSAlbumPage::SetPos(int x, int y, int width, int height)
{
    CSTabPage::SetPos(x, y, width, height);
    SetAllDirty(1);
    if (!m_childrenAdded)
        return;
    // The tab frame is 20 pixels narrower than the left pane. The grid and the panel take the rest
    // of the width, never less than 1 pixel: a page 300 wide with a 400-pixel left pane gives them
    // width 1.
    m_tabFrame.SetPos(10, 5, m_leftPaneWidth - 20, height - 15);
    m_list.SetPos(m_leftPaneWidth, kPanelHeight, std::max(1, width - m_leftPaneWidth), std::max(1, height - kPanelHeight));
    m_toolPanel.SetPos(m_leftPaneWidth, 0, std::max(1, width - m_leftPaneWidth), kPanelHeight);
    LayoutToolPanel();
    // The preview covers the page only while shown; OpenPreviewFromCell sizes it when it opens.
    if (m_preview.IsVisible())
        m_preview.SetPos(0, 0, width, height);
}

int CSAlbumPage::OnDraw(uint32_t time)
{
    // On a full redraw the page's own pixels are zeroed before the base draws the children.
    if (AllDirty() && m_image.data)
        std::fill(m_image.data, m_image.data + m_image.byteSize, uint8_t(0));
    return CSTabPage::OnDraw(time);
}

void CSAlbumPage::ReleaseResources(int flag)
{
    StopThreads();
    ForgetMenus();
    for (CSMenu* menu : {&m_albumMenu, &m_photoSubMenu, &m_programSubMenu, &m_multiMenu})
        menu->ReleaseResources(0);
    // Members: out of the child lists before the base's release.
    RemoveChild(&m_preview);
    RemoveChild(&m_toolPanel);
    RemoveChild(&m_list);
    RemoveChild(&m_tabFrame);
    m_preview.ReleaseResources(flag);
    m_toolPanel.ReleaseResources(flag);
    m_list.ReleaseResources(flag);
    // The two pages leave the tab frame before they and the frame are released. m_childrenAdded is
    // then false until the next OnCreate.
    m_tabFrame.RemovePage(&m_folderPage);
    m_folderPage.ReleaseResources(flag);
    m_tabFrame.RemovePage(&m_searchPage);
    m_searchPage.ReleaseResources(flag);
    m_tabFrame.ReleaseResources(flag);
    m_childrenAdded = false;
    CSTabPage::ReleaseResources(flag);
}

// ---------------------------------------------------------------------------------------------
// Listing

bool CSAlbumPage::IsSearchMode()
{
    // Any selection other than the folder page, none included, counts as search mode.
    return m_tabFrame.GetSelectedPage() != &m_folderPage;
}

void CSAlbumPage::RefreshList()
{
    if (IsSearchMode()) {
        m_searchPage.FillPhotoList(0);
        return;
    }
    m_folderPage.ListFolderImages(0);
    m_folderPage.RefreshCurrentFolder();
}

void CSAlbumPage::BeginFolderListing(bool clear)
{
    // With clear the grid is emptied and refilled from scratch. Without it, BeginRefill,
    // ReuseOrAddItem and EndRefill keep the items that are still there. AddFolderEntry and
    // EndFolderListing must be called with the same clear value.
    if (clear) {
        // The tip of a photo of the folder before would stay over the new one's grid.
        m_list.ShowInfoTip(0, nullptr);
        m_list.RemoveAll();
    } else {
        m_list.BeginRefill();
    }
}

void CSAlbumPage::AddFolderEntry(int32_t typeCode, const platform::String16& path, platform::FileTime lastWrite,
                                 bool clear)
{
    // A fresh item takes the write time as a record. A reused one is matched against the time
    // converted to UTC system time.
    if (clear)
        m_list.AddItemWithRecord(typeCode, path, nullptr, &lastWrite);
    else
        m_list.ReuseOrAddItem(typeCode, path, UtcSystemTime(lastWrite));
}

void CSAlbumPage::EndFolderListing(bool clear)
{
    if (!clear)
        m_list.EndRefill();
    // Sorting, layout and the scroll bar follow every listing. The tool states follow too, since
    // the selected photos may have changed.
    m_list.Sort();
    m_list.Layout(true);
    m_list.UpdateScrollBar();
    UpdateToolStates();
    // Test hook: a folder listed again in place (a change on disk, the album's own file commands).
    static const bool report = std::getenv("ZENDRA_REPORT_PIXELS") != nullptr;
    if (report && !clear) {
        std::printf("zendra: folder listed again %s\n", platform::ToNativePath(GetFolderPath()).c_str());
        std::fflush(stdout);
    }
}

platform::String16 CSAlbumPage::GetFolderPath() const
{
    // CurrentPath is not const, hence the cast.
    return const_cast<CSFolderPage&>(m_folderPage).CurrentPath();
}

void CSAlbumPage::NewFolder()
{
    m_folderPage.NewFolder();
}

int CSAlbumPage::OpenImage(const platform::String16& path)
{
    return m_host ? m_host->OpenImage(path, 0, nullptr, 0) : 0;
}

int CSAlbumPage::DropFilesInto(const std::vector<platform::String16>& files, const platform::String16& folder)
{
    const int placed = m_folderPage.DropFilesInto(files, folder);
    // Photos moved by the drop keep their place in the search albums.
    FollowMovedPhotos(m_searchPage.Database(), files, folder);
    RefreshList();
    return placed;
}

void CSAlbumPage::PostActivate(int index, CPhotoItem* item)
{
    // Posted rather than run now. MSG_LIST_ACTIVATE in OnSpriteMessage later gets the index in
    // param1 and the item pointer, as an integer, in param2.
    PostSpriteMessage(MSG_LIST_ACTIVATE, index, reinterpret_cast<intptr_t>(item), &m_list);
}

void CSAlbumPage::ChooseSearchScope()
{
    // Without a scan folder list there is nothing to choose. A set runScopeDialog replaces the
    // dialog, and the settings are saved only on a result of 1 with a host.
    if (!m_config.scanFolders)
        return;
    const platform::String16 proposed = m_config.proposedScanFolder ? m_config.proposedScanFolder : u"";
    const int ok = runScopeDialog ? runScopeDialog(*m_config.scanFolders, proposed)
                                  : RunSearchScopeDialog(*m_config.scanFolders, {}, proposed);
    if (ok == 1 && m_host)
        m_host->SaveSettings();
}

int CSAlbumPage::EditTags(const platform::String16& photo)
{
    // Only when the tags were written do the tag albums take in the photo and a shown search list
    // get refreshed.
    const int written = RunAddTagDialog(photo, m_searchPage.TagRoot(), m_searchPage.Database());
    if (written == 1)
        m_searchPage.AddTagAlbumsOf(photo);
    if (written == 1 && IsSearchMode())
        RefreshList();
    return written;
}

bool CSAlbumPage::TagAlbumChosen()
{
    const CSearchNode* node = m_searchPage.Selected();
    // True only in search mode, with a selected node that is a tag album.
    return IsSearchMode() && node && node->isTagNode;
}

int CSAlbumPage::AddFilesToTag(const std::vector<platform::String16>& files)
{
    return TagAlbumChosen() ? m_searchPage.AddFilesToSelectedTag(files) : 0;
}

bool CSAlbumPage::PreviewShown() const
{
    return m_preview.IsVisible() != 0;
}

int CSAlbumPage::OnDropFiles(int x, int y, const std::vector<platform::String16>* files)
{
    // 1 is returned whatever the base returned.
    CSTabPage::OnDropFiles(x, y, files);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Tools, menus, commands

void CSAlbumPage::UpdateToolIcons()
{
    const int mode = m_list.ViewMode();
    // View modes 2, 3 and 4 take size icons 7, 6 and 5; any other mode leaves the icon as it was.
    // Sort orders 0 to 2 take frames 8 to 10.
    const int sizeIcon = mode == 2 ? 7 : mode == 3 ? 6 : mode == 4 ? 5 : -1;
    if (sizeIcon >= 0 && size_t(sizeIcon) < m_toolIcons.size())
        m_toolPanel.SetItemIcon(kToolSize, m_toolIcons[size_t(sizeIcon)]);
    const int order = m_list.SortOrder();
    if (order >= 0 && order <= 2 && size_t(8 + order) < m_toolIcons.size())
        m_toolPanel.SetItemIcon(kToolSort, m_toolIcons[size_t(8 + order)]);
}

void CSAlbumPage::UpdateToolStates()
{
    const int p = m_list.CountSelected(1);
    // View and edit need exactly one selected photo, batch and batch print at least one, and the
    // multi tool at least two.
    m_toolPanel.EnableItem(kToolView, p == 1);
    m_toolPanel.EnableItem(kToolEdit, p == 1);
    m_toolPanel.EnableItem(kToolBatch, p >= 1);
    m_toolPanel.EnableItem(kToolBatchPrint, p >= 1);
    m_toolPanel.EnableItem(kToolMulti, p >= 2);
}

void CSAlbumPage::SaveViewSettings()
{
    WriteRegistryDword(u"Album", u"Sort", uint32_t(m_list.SortOrder()));
    WriteRegistryDword(u"Album", u"ViewMode", uint32_t(m_list.ViewMode()));
}

void CSAlbumPage::SetViewMode(int mode)
{
    m_list.SetViewMode(mode);
    UpdateToolIcons();
}

void CSAlbumPage::SetSortOrder(int order)
{
    m_list.SetSortOrder(order);
    UpdateToolIcons();
}

void CSAlbumPage::ShowAlbumMenu()
{
    if (!m_window)
        return;
    // The menus are rebuilt at each opening: released, then filled again. The photo and program
    // submenus come from the grid and the host.
    m_albumMenu.ReleaseResources(0);
    m_photoSubMenu.ReleaseResources(0);
    m_programSubMenu.ReleaseResources(0);
    m_list.BuildPhotoMenu(m_photoSubMenu);
    if (m_host)
        m_host->BuildProgramMenu(m_programSubMenu);

    auto add = [&](const char16_t* key, int32_t id) { m_albumMenu.AddItemEx(nullptr, id, UiText(key), nullptr, nullptr, 0, nullptr); };
    auto separator = [&] { m_albumMenu.AddItem(nullptr, 0, nullptr, nullptr); };
    m_albumMenu.AddItemEx(nullptr, kCmdPhotoSubMenu, UiText(u"albumphotomenu"), nullptr, nullptr, 0, &m_photoSubMenu);
    m_albumMenu.AddItemEx(nullptr, kCmdProgramSubMenu, UiText(u"albumsysmenu"), nullptr, nullptr, 0, &m_programSubMenu);
    separator();
    add(u"menuPasteEdit", kCmdPasteEdit);
    // Paste is enabled only while the clipboard holds DIB or DIBv5 data.
    m_albumMenu.EnableItem(kCmdPasteEdit, GetClipboardDataSize(platform::kCfDib) > 0 || GetClipboardDataSize(kCfDibV5) > 0);
    add(u"menuLoadProj", kCmdLoadProject);
    separator();
    add(u"menuFolderMode", kCmdFolderMode);
    add(u"menuSearchMode", kCmdSearchMode);
    add(u"menuSetSearchScope", kCmdSearchScope);
    // The checks mirror the page's current mode, view mode and sort order.
    m_albumMenu.CheckItem(kCmdFolderMode, IsSearchMode() ? 0 : 1);
    m_albumMenu.CheckItem(kCmdSearchMode, IsSearchMode() ? 1 : 0);
    separator();
    add(u"menuViewList", kCmdViewList);
    add(u"menuViewThumb", kCmdViewThumb);
    add(u"menuViewThumbBig", kCmdViewThumbBig);
    const int mode = m_list.ViewMode();
    m_albumMenu.CheckItem(kCmdViewList, mode == 2);
    m_albumMenu.CheckItem(kCmdViewThumb, mode == 3);
    m_albumMenu.CheckItem(kCmdViewThumbBig, mode == 4);
    separator();
    add(u"menuSortName", kCmdSortName);
    add(u"menuSortDate", kCmdSortDate);
    add(u"menuSortModify", kCmdSortModify);
    const int order = m_list.SortOrder();
    m_albumMenu.CheckItem(kCmdSortName, order == 0);
    m_albumMenu.CheckItem(kCmdSortDate, order == 1);
    m_albumMenu.CheckItem(kCmdSortModify, order == 2);
    separator();
    m_albumMenu.AddItemEx(u"X", kCmdExit, UiText(u"menuExit"), nullptr, nullptr, 0, nullptr);

    const SRect panel = m_toolPanel.LocalToWindowRect({0, 0, 0, 0});
    // The menu opens at the panel's window position shifted by 75 and 35 pixels.
    m_albumMenu.Track(this, panel.left + 75, panel.top + 35, true, true);
}

void CSAlbumPage::ShowMultiMenu()
{
    if (!m_window)
        return;
    m_multiMenu.ReleaseResources(0);
    for (auto [key, id] : {std::pair{u"menuMultiNr", kPhotoMultiNr}, std::pair{u"menuMultiHDR", kPhotoMultiHdr},
                           std::pair{u"menuMulti3D", kPhotoMulti3D}}) {
        m_multiMenu.AddItemEx(nullptr, id, UiText(key), nullptr, nullptr, 0, nullptr);
        // This is done for all three items, whatever the selection.
        m_multiMenu.EnableItem(id, 1); // the commands check the selection themselves
    }
    const SRect panel = m_toolPanel.LocalToWindowRect({0, 0, 0, 0});
    m_multiMenu.Track(this, panel.left + 280, panel.top + 35, true, true);
}

void CSAlbumPage::RunCommand(int32_t id)
{
    switch (id) {
    case kCmdFolderMode: m_tabFrame.SelectPage(&m_folderPage, 0); break;
    case kCmdSearchMode: m_tabFrame.SelectPage(&m_searchPage, 0); break;
    case kCmdViewList: SetViewMode(2); break;
    case kCmdViewThumb: SetViewMode(3); break;
    case kCmdViewThumbBig: SetViewMode(4); break;
    case kCmdSortName: SetSortOrder(0); break;
    case kCmdSortDate: SetSortOrder(1); break;
    case kCmdSortModify: SetSortOrder(2); break;
    case kPhotoRefresh: RefreshList(); break;
    case kCmdLoadProject:
        if (m_host)
            m_host->OpenProject();
        break;
    case kCmdPasteEdit: PasteAsNewPhoto(); break;
    case kPhotoMultiNr: StackNoiseReduction(); break;
    case kPhotoMultiHdr: MergeHdr(); break;
    case kPhotoMulti3D: Merge3D(); break;
    case kCmdSearchScope: ChooseSearchScope(); break;
    case kCmdExit:
        if (m_host)
            m_host->Exit();
        break;
    default:
        // Ids from 21003 to 21599 go to the host as program commands; any other id does nothing
        // here.
        if (id >= 21003 && id <= 21599 && m_host)
            m_host->RunProgramCommand(id);
        break;
    }
}

void CSAlbumPage::PasteAsNewPhoto()
{
    if (!m_host)
        return;
    ImageBuffer16 picture;
    if (!ReadClipboardImage(picture))
        return;
    char16_t name[32];
    // The layer name is bounded to 32 characters with the terminator. It also forms the file name
    // below.
    CopyTextBounded(name, 32, UiText(u"pastelayer"));
    CZDDoc document;
    const int added = document.AddLayer(picture, name, -1);
    FreeImageBuffer(picture);
    if (!added)
        return;
    // The tab copies the document; this one goes on return.
    m_host->OpenImage(GetFolderPath() + name + u".jpg", 1, &document, 0);
}

void CSAlbumPage::OnListActivate(int index, CPhotoItem* item)
{
    if (!item)
        return;
    // Folder items are followed only in folder mode. ".." goes to the parent of the item's path.
    if (item->IsFolder()) {
        if (IsSearchMode())
            return;
        platform::String16 path = item->path;
        if (std::u16string_view(item->caption) == u"..")
            path = ParentFolderPath(path);
        m_folderPage.GoToPath(path);
        return;
    }
    if (index < 0)
        return;
    int current = -1;
    // PreviewPaths returns the paths the preview pages through and, in current, the activated
    // photo's index among them. A negative index means there is nothing to open.
    const std::vector<platform::String16> paths = m_list.PreviewPaths(index, &current);
    if (current < 0)
        return;
    m_preview.ClearPaths();
    for (const platform::String16& p : paths)
        m_preview.AddPath(p.c_str());
    if (!m_preview.OpenAt(paths[size_t(current)].c_str())) {
        // Nothing to show: a click or Enter that did nothing would leave the user guessing.
        const platform::String16& path = paths[size_t(current)];
        m_list.Message(OpenFailedText(path, platform::ReadFailureReason(path)).c_str(), kMbInformation, kMbOk);
        return;
    }
    OpenPreviewFromCell(item);
}

void CSAlbumPage::OpenPreviewFromCell(CPhotoItem* item)
{
    SRect cell;
    {
        // The cell is read under the grid's lock in grid coordinates, then shifted by the scroll
        // and the grid's position and grown by 1 pixel on each side. An item at (10, 300), with
        // scroll 200 and the grid at (400, 70), gives a cell starting at (409, 169).
        platform::ScopedLock lock(m_list.Lock());
        const int scroll = m_list.ScrollOffset();
        cell = {item->currentX, item->currentY - scroll, item->currentX + item->cellWidth,
                item->currentY - scroll + item->cellHeight};
    }
    const SRect at = m_list.Rect();
    cell = {cell.left + at.left - 1, cell.top + at.top - 1, cell.right + at.left + 1, cell.bottom + at.top + 1};
    const SRect view{0, 0, Width(), Height()};
    m_preview.SetPos(0, 0, Width(), Height());
    // The grid's info tip is hidden before the preview opens over the page.
    m_list.ShowInfoTip(0, nullptr);
    m_preview.Open(cell, m_preview.FitRect(view.left, view.top, view.right, view.bottom), view);
}

void CSAlbumPage::ShowNotice(const std::u16string& title)
{
    // The title is kept to 255 characters, and the tooltip copy is bounded by the item's capacity.
    m_noticeTitle = title.substr(0, 255);
    {
        platform::ScopedLock lock(m_toolPanel.Lock());
        if (PanelItem* item = m_toolPanel.FindItem(kToolNotice))
            CopyTextBounded(item->tooltip, PanelItem::kTooltipCapacity, m_noticeTitle.c_str());
    }
    m_toolPanel.ShowItem(kToolNotice, 1);
    m_toolPanel.SetAllDirty(1);
}

int CSAlbumPage::OnSpriteMessage(SpriteMessage* message)
{
    switch (message->code) {
    case MSG_MENU_COMMAND: {
        const int32_t id = int32_t(message->param1);
        // Tests follow the commands by this line.
        platform::DebugLine("zendra: menu command %d\n", int(id));
        // Ids 101 to 198 are the grid's commands. The base sees the message too, and the grid's
        // result is returned without the base call at the end.
        if (id >= 101 && id <= 198) {
            const int result = m_list.RunCommand(id);
            CSTabPage::OnSpriteMessage(message);
            return result;
        }
        RunCommand(id);
        break;
    }
    case MSG_PANEL_CLICK:
        switch (int32_t(message->param1)) {
        case kToolMenu: ShowAlbumMenu(); break;
        case kToolView: {
            const int index = m_list.GetFirstSelected();
            // The view tool acts as activating the first selected photo; with none, the item is
            // null and nothing opens.
            OnListActivate(index, index >= 0 ? m_list.PhotoItem(index) : nullptr);
            break;
        }
        // Edit, batch and batch print are posted to the grid as its menu commands, with this page
        // as sender.
        case kToolEdit: m_list.PostSpriteMessage(MSG_MENU_COMMAND, kPhotoEdit, 0, this); break;
        case kToolBatch: m_list.PostSpriteMessage(MSG_MENU_COMMAND, kPhotoBatch, 0, this); break;
        case kToolBatchPrint: m_list.PostSpriteMessage(MSG_MENU_COMMAND, kPhotoBatchPrint, 0, this); break;
        case kToolMulti: ShowMultiMenu(); break;
        case kToolNotice:
            if (m_host)
                m_host->ShowNoticeMessage();
            break;
        case kToolSize: {
            const int mode = m_list.ViewMode();
            // The size tool cycles 2, 3, 4, 2; any other mode stays. The new mode is saved.
            SetViewMode(mode == 2 ? 3 : mode == 3 ? 4 : mode == 4 ? 2 : mode);
            SaveViewSettings();
            UpdateToolIcons();
            break;
        }
        case kToolSort:
            // The sort tool cycles 0, 1, 2, 0 and saves the order.
            SetSortOrder((m_list.SortOrder() + 1) % 3);
            SaveViewSettings();
            UpdateToolIcons();
            break;
        default: break;
        }
        break;
    case MSG_TAB_CHANGED:
        // param2 carries the page now shown.
        if (reinterpret_cast<CSTabPage*>(message->param2) == &m_folderPage) {
            // The watch goes back from the search album's folders to the shown folder.
            m_watchThread.SetWatchPath(GetFolderPath());
            RefreshList();
        } else if (reinterpret_cast<CSTabPage*>(message->param2) == &m_searchPage) {
            // Without a scan folder the search tab would stay empty: say so and ask for one.
            if (m_config.scanFolders && m_config.scanFolders->empty()) {
                if (messageBox)
                    messageBox(UiText(u"Firsttimesearching"), kMbInformation, kMbOk);
                else
                    DialogMessage(u"Firsttimesearching", kMbInformation, kMbOk);
                ChooseSearchScope();
            }
            // The search list is filled at each switch to the search tab, after the scope dialog
            // when it was asked for.
            m_searchPage.FillPhotoList(1);
        }
        break;
    case MSG_LIST_ACTIVATE: {
        CListItem* item = m_list.ItemFromMessage(message->param1, message->param2);
        OnListActivate(int(message->param1), static_cast<CPhotoItem*>(item));
        break;
    }
    case MSG_LIST_SELECT:
        UpdateToolStates();
        break;
    default:
        // The album refresh code is compared as an int32_t. It relists the shown folder and
        // updates the tools.
        if (message->code == int32_t(MSG_ALBUM_REFRESH)) {
            m_folderPage.RefreshAfterChange();
            UpdateToolStates();
        }
        break;
    }
    // Every message except the grid's commands ends in the base.
    return CSTabPage::OnSpriteMessage(message);
}
