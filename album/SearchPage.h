// The album's search page: a tree of virtual albums computed from the photo database (dates,
// places, tags, the user's catalogues, files without photo data by type), a strip of catalogue
// and place tools above it and a busy ring until the start-up scan reports. Choosing an album
// fills the album's photo grid with its photos, the first 512 of them; the page then says how
// many there were.
#pragma once

#include "album/AlbumPhotoList.h"
#include "album/SearchTree.h"
#include "ui/Panel.h"
#include "ui/Progress.h"
#include "ui/StaticText.h"
#include "ui/TabFrame.h"
#include "ui/Tree.h"

#include <atomic>
#include <functional>

class CSSearchPage;

// The tree view of the search page. Files dragged onto a tag album get its tag.
class CSSearchTree : public CSTree {
public:
    // Empties the rows so that the render thread reads no node while the nodes change.
    void DropRows();
    void SetExpanderIcons(const ImageBuffer8* expanded, const ImageBuffer8* collapsed);
    // Rebuilds the rows from the current expansion flags, keeping the scroll and selection row.
    void RebuildRows();

    // A drag is offered only over a tag album's row, which is lit while the drag is on it.
    int QueryDropFiles(int x, int y) override;
    void OnDragLeave() override;
    int OnDropFiles(int x, int y, const std::vector<platform::String16>* files) override;
    void DrawRowExtra(int row, int rowTop) override;
    // Draws the tree; the first drawing of the trees the start-up scan gave is announced.
    int OnDraw(uint32_t time) override;
    // The next drawing says "zendra: search trees shown after N milliseconds" (from the program's start), once.
    void AnnounceNextDraw() { m_announce.store(true); }
    // Gives the JPEG files among files the tag of the tag album at row, in order, refreshing
    // each one's record; the others are skipped and named once ("Cannotaddtag"). The first
    // file that cannot take the tag stops the rest ("AddTagFailed" and its path). 0 when the
    // row is no tag album, else 1.
    int AddFilesToTag(int row, const std::vector<platform::String16>& files);
    int DropRow() const { return m_dropRow.load(); }
    // Enter on an album hands the keys to the grid, which shows it already; on a group it opens
    // or closes the group.
    void OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) override;

    PhotoDatabase* database = &thePhotoDatabase;
    // The page whose grid shows the chosen album again after a drop; not owned.
    CSSearchPage* page = nullptr;
    // The message box (SpriteMessageBox's arguments); tests replace it.
    std::function<int(const char16_t* text, int kind, int buttons)> messageBox;

private:
    bool OverScrollBar(int x) const;
    int DropRowAt(int y) const;
    int Message(const char16_t* text, int kind, int buttons);
    std::atomic<int32_t> m_dropRow{-1};
    std::atomic<bool> m_announce{false};
};

class CSSearchPage : public CSTabPage {
public:
    static constexpr int32_t kToolStripId = 100, kBusyRingId = 101, kTreeId = 102, kNoticeId = 103;
    static constexpr int32_t kToolNewCatalogue = 11, kToolSetupCatalogue = 12, kToolRemoveCatalogue = 13,
                             kToolRefresh = 14, kToolRenamePlace = 15;
    static constexpr int kNodeFrameWidth = 16, kToolFrameWidth = 24;

    CSSearchPage();
    ~CSSearchPage() override;

    // The album's grid, set by the album page before creation; not owned.
    void SetPhotoList(CSAlbumPhotoList* list) { m_list = list; }
    CSAlbumPhotoList* PhotoList() const { return m_list; }
    // The folder of "UserSearchTree.db" (the per-user data folder); empty: no catalogue file.
    void SetDataFolder(platform::StringView16 folder) { m_dataFolder = folder; }
    // The database the page reads (the program's unless a test gives its own).
    void SetDatabase(PhotoDatabase* db)
    {
        m_db = db ? db : &thePhotoDatabase;
        m_tree.database = m_db;
    }
    PhotoDatabase& Database() const { return *m_db; }
    // Where the scan thread reports (MSG_SCAN_STATE reaches OnSpriteMessage).
    AlbumMessageSink* ScanSink() { return &m_scanSink; }

    void RebuildTrees();
    // Lists the selected album's photos; reset 1 empties the grid first, reset 0 refills it.
    void FillPhotoList(int reset);
    void UpdateTools();
    void OnTreeExpand(CSearchNode* node);
    // The catalogue tools: a new catalogue below the chosen catalogue row (the root or a
    // catalogue), the chosen catalogue's form again, or its removal with its sub-catalogues
    // after asking. Each writes "UserSearchTree.db".
    void CreateCatalogue();
    void SetupCatalogue();
    void RemoveCatalogue();
    // Files pasted or dropped on the grid while a tag album is chosen: they get its tag and the
    // grid lists the album again. 0 when the chosen row is no tag album.
    int AddFilesToSelectedTag(const std::vector<platform::String16>& files);
    // The photo's record took new tags (the tag dialog, a drop): each tag without an album gets
    // one at once, where the next rebuild puts it, and the chosen row stays chosen. How many
    // albums were added.
    int AddTagAlbumsOf(platform::StringView16 photo);
    // The action of "RenameGPS" on a node: asks for the name, stores it, shows it.
    void RenameGpsPlace(CSearchNode* node);

    int OnCreate() override;
    void SetPos(int x, int y, int width, int height) override;
    void ReleaseResources(int flag) override;
    int OnSpriteMessage(SpriteMessage* message) override;

    // ---- state for the album page and tests ----
    CSearchNode& PageRoot() { return m_root; }
    CSearchNode* TimeRoot() const { return m_timeRoot; }
    CSearchNode* PlaceRoot() const { return m_placeRoot; }
    CSearchNode* TagRoot() const { return m_tagRoot; }
    CSearchNode* CatalogueRoot() const { return m_catalogueRoot; }
    CSearchNode* TypeRoot() const { return m_typeRoot; }
    CSearchNode* Selected() const { return m_selected; }
    CSSearchTree& Tree() { return m_tree; }
    CPanelSprite& Tools() { return m_tools; }
    CSProgress& BusyRing() { return m_busy; }
    GpsPlaceNameStore& PlaceNames() { return m_placeNames; }
    // The line under the tree: "first 512 of N" after a capped fill, else empty.
    const platform::String16& NoticeText() const { return m_noticeText; }
    // The places' gazetteer (the program folder's places.bin unless a test gives one).
    void SetGazetteer(const Gazetteer* gazetteer)
    {
        m_gazetteer = gazetteer;
        m_gazetteerSet = true;
    }

    // Seams for tests: the catalogue form (1 on OK, condition and name in and out) and the
    // message box (SpriteMessageBox's arguments).
    std::function<int(CatalogCondition& condition, std::u16string& name)> runCatalogDialog;
    std::function<int(const char16_t* text, int kind, int buttons)> messageBox;
    // Told after each fill the folders of the photos it listed (the album page watches them).
    std::function<void(const std::vector<platform::String16>& folders)> watchFolders;
    // Seam: whether a listed photo's file is still there (empty: a regular file at the path).
    // Tests whose records stand for no files on disk replace it.
    std::function<bool(const platform::String16& path)> photoExists;
    // Seam: the one-line text question (1 on OK; text in and out). Tests replace it.
    std::function<int(std::u16string& text, const char16_t* captionKey, const char16_t* promptKey, int maxLength)>
        askText;

private:
    CSearchNode* SelectedRowNode();
    CSearchNode* AddGroupRoot(const char16_t* key, int frame, bool catalogue);
    void SetNotice(const platform::String16& text);

    GpsPlaceNameStore m_placeNames;
    CSProgress m_busy;
    CSearchNode m_root;
    CSearchNode* m_timeRoot = nullptr;
    CSearchNode* m_tagRoot = nullptr;
    CSearchNode* m_typeRoot = nullptr;
    CSearchNode* m_placeRoot = nullptr;
    CSearchNode* m_catalogueRoot = nullptr;
    CSearchNode* m_selected = nullptr;
    ImageList8 m_nodeImages;
    ImageList8 m_toolImages;
    platform::String16 m_dataFolder;
    CPanelSprite m_tools;
    CSAlbumPhotoList* m_list = nullptr;
    CSSearchTree m_tree;
    CSStaticText m_notice;
    platform::String16 m_noticeText;
    PhotoDatabase* m_db = &thePhotoDatabase;
    const Gazetteer* m_gazetteer = nullptr;
    bool m_gazetteerSet = false;
    SpriteAlbumSink m_scanSink;
    bool m_childrenAdded = false;
    bool m_scanAnnounced = false; // the first finished scan's trees were announced
};
