// The album's photo grid: the photo list placed in the album page, with the facts of the photo
// database, the album's mouse and key rules, the information tip and the file commands (trash,
// delete, copy, cut and paste with other programs, drops, folder rename, lossless turns).
#pragma once

#include <atomic>

#include "album/PhotoList.h"
#include "batch/BatchDialog.h"
#include "ui/Menu.h"

#include <functional>
#include <string>
#include <vector>

class PhotoDatabase;

// What the grid needs of the album page (the page fills it in; tests give their own).
struct AlbumListOwner {
    virtual ~AlbumListOwner() = default;
    // Lists the grid again from the album's current page.
    virtual void RefreshList() = 0;
    virtual bool IsSearchMode() = 0;
    virtual bool PreviewShown() const = 0;
    // The folder page's current folder; empty when none.
    virtual platform::String16 GetFolderPath() const = 0;
    virtual void NewFolder() = 0;
    virtual int OpenImage(const platform::String16& path) = 0;
    // Copies or moves the files into the folder (the folder page's drop rule); the number placed.
    virtual int DropFilesInto(const std::vector<platform::String16>& files, const platform::String16& folder) = 0;
    // Posts MSG_LIST_ACTIVATE {index, item} to the page.
    virtual void PostActivate(int index, CPhotoItem* item) = 0;
    // The tag dialog for one photo; 1 when tags were written.
    virtual int EditTags(const platform::String16& /*photo*/) { return 0; }
    // True while the search page shows a tag album (a paste gives its photos the tag).
    virtual bool TagAlbumChosen() { return false; }
    // The files get the chosen tag album's tag; 1 when they did.
    virtual int AddFilesToTag(const std::vector<platform::String16>& /*files*/) { return 0; }
    // Photos went into or out of these folders: their counts in the folder tree follow.
    virtual void FoldersChanged(const std::vector<platform::String16>& /*folders*/) {}
};

// Photo commands (param1 of MSG_MENU_COMMAND).
enum PhotoCommandId : int32_t {
    kPhotoView = 101, kPhotoEdit = 102, kPhotoBatch = 103, kPhotoTurnLeft = 104, kPhotoTurnRight = 105,
    kPhotoTurnByExif = 106, kPhotoRename = 107, kPhotoDelete = 108, kPhotoCopy = 109, kPhotoCut = 110,
    kPhotoPaste = 111, kPhotoProperty = 112, kPhotoAddTag = 113, kPhotoPasteTag = 121, kPhotoNewFolder = 122,
    kPhotoBatchPrint = 131, kPhotoMultiNr = 2001, kPhotoMultiHdr = 2002, kPhotoMulti3D = 2003, kPhotoRefresh = 1011,
};

// The dialogs the album hands its selection to. An empty member runs the real dialog; tests
// record instead. Each returns the dialog's result.
struct AlbumDialogLaunchers {
    // The photo's information was read already.
    std::function<int(const platform::String16& path, ImageInfo& info)> properties;
    std::function<int(const std::vector<platform::String16>& paths)> rename;
    std::function<int(std::vector<BatchItem> items, const platform::String16& outputFolder)> batch;
    std::function<int(const std::vector<platform::String16>& paths)> batchPrint;
};

// Reduces an exposure such as 10/2500 to 1/250 when the result is within 0.01 of a whole
// denominator; otherwise leaves it. Safe for every 32-bit value.
void SimplifyRational(int32_t& numerator, int32_t& denominator);

// The tip lines of a photo of that ImageType code and the number of lines after the first. The
// size is the photo's as shown: a camera's portrait stored on its side stands.
std::u16string BuildInfoTipText(const char16_t* caption, const ImageInfo& info, int imageType, int* linesAfterFirst);

// Whether a typed name can be a file or folder name here: not empty, no "/", no control
// character, not "." or "..".
bool IsAcceptableFileName(std::u16string_view name);

class CSAlbumPhotoList : public CSPhotoList {
public:
    static constexpr int32_t kContextMenuId = 100;

    CSAlbumPhotoList();
    ~CSAlbumPhotoList() override;

    AlbumListOwner* ownerPage = nullptr;

    // ---- listing ----
    // The photo database the grid reads facts from when none is named, and keeps current after
    // it changed a photo itself (a turn); null: the program's.
    PhotoDatabase* photoDatabase = nullptr;
    // `lastWrite`, when the caller listed it already, spares a second look at the file.
    CPhotoItem* AddItemWithRecord(int32_t typeCode, platform::StringView16 path, PhotoDatabase* database = nullptr,
                                  const platform::FileTime* lastWrite = nullptr);
    int CountSelected(int mask) const;
    // Selected entries in list order; photos only without `folders`; ".." never.
    std::vector<platform::String16> CollectSelectedPaths(bool folders) const;
    // The photos of the list in order and the position of the photo at `index` among them (-1
    // when that entry is no photo).
    std::vector<platform::String16> PreviewPaths(int index, int* current) const;
    void SelectAllPhotos();
    void ShowInfoTip(int show, CPhotoItem* item);
    // Gives the grid the keys (Enter on a folder or an album in the trees, the preview closing):
    // the keys start at the chosen entry, or at the first.
    void TakeKeyboard();
    // Chooses the entry of `path` alone, puts the keys on it and scrolls it into view (the photo
    // the preview showed last, when it closes). Nothing happens when the path is not listed.
    void MarkPath(platform::StringView16 path);

    // ---- commands ----
    // New entries of a refill get the photo database's facts too.
    CPhotoItem* AddNewItem(int32_t typeCode, platform::StringView16 path) override
    {
        return AddItemWithRecord(typeCode, path);
    }
    int RunCommand(int32_t id);
    void EditSelected();
    void CopySelected();
    void CutSelected();
    void PasteFiles();
    void DeleteSelected(bool toTrash);
    void RenameSelected();
    // The launchers: the property dialog for the photo at `index` (an unreadable file opens
    // nothing); the batch dialog and the batch print dialog for the selected photos (RAW files
    // are not printed: asked first); the 3D merge for exactly two selected photos.
    int ShowProperties(int index);
    int BatchSelected();
    int PrintSelected();
    // The tag dialog for the one selected photo; files on the clipboard onto the chosen tag album.
    int EditTagsOfSelected();
    int PasteFilesOnTag();
    // The selected JPEG photos a quarter turn right (1) or left, without loss.
    void RotateLossless(int direction);
    // Every listed JPEG stored landscape whose camera recorded it as turned.
    void RotateByExif();
    void BuildPhotoMenu(CSMenu& menu);
    // Drags the selected photos out of the window (copy or move); a move lists the album
    // again. 1 when a drag ran.
    int DragSelectedOut();
    // Files dropped on the list: images are copied or moved into the shown folder. 1 when the
    // drop was taken (always on the album: the strip must not open what the album refused).
    int TakeDroppedFiles(const std::vector<platform::String16>& files);

    // ---- sprite ----
    int OnCreate() override;
    void SetPos(int x, int y, int width, int height) override;
    void ClearBackground() override;
    void ReleaseResources(int flag) override;
    void OnMouseMove(int x, int y, uint32_t keyFlags) override;
    void OnLButtonDown(int x, int y, uint32_t keyFlags) override;
    void OnRButtonDown(int x, int y, uint32_t keyFlags) override;
    // The photo menu opened from the keyboard (Shift+F10, the Menu key) at the entry the keys
    // are on, chosen as a right click on it would choose it.
    void OpenMenuFromKeys();
    void OnLButtonDblClk(int x, int y, uint32_t keyFlags) override;
    void OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) override;
    int ShowFocusMark() override { return 0; }
    SRect GetFocusRect() override { return {}; }
    int OnSpriteMessage(SpriteMessage* message) override;
    int OnDropFiles(int x, int y, const std::vector<platform::String16>* files) override;
    int QueryDropFiles(int x, int y) override;
    void OnDragLeave() override;
    // True while another program's drag over the grid would drop into the shown folder.
    bool DropHighlighted() const { return m_dropHover.load(); }

    CSMenu& ContextMenu() { return m_contextMenu; }

    // Seams the tests fill in: message boxes (SpriteMessageBox's arguments and results) and the
    // one-line question for a new name (1 on OK).
    std::function<int(const char16_t* text, int kind, int buttons)> messageBox;
    std::function<int(std::u16string& text, const char16_t* caption, int maxLength)> askName;
    // Whether the item list's modifier keys are down (Shift for Shift+Delete).
    std::function<bool()> shiftDown;
    AlbumDialogLaunchers launchers;
    // A box through `messageBox`, else the window's.
    int Message(const char16_t* text, int kind, int buttons);

private:
    void KeyboardArrived();
    CPhotoItem* FirstSelected(int* index = nullptr) const;
    struct SelectedEntry {
        platform::String16 path;
        std::u16string caption;
        int32_t typeCode;
    };
    std::vector<SelectedEntry> SelectedEntries() const;
    void FreeThumbnail(CPhotoItem* item);
    // A photo changed in place: its thumbnail and cell picture go (a new thumbnail is asked
    // for) and its facts become those of the file now. True when the photo database held a
    // record of it, which is then replaced (the old one waits for a compaction).
    bool PhotoChanged(const platform::String16& path);
    PhotoDatabase& Database() const;
    struct TurnJob {
        platform::String16 path;
        std::u16string caption;
        int turn;
    };
    // Turns without loss; a size that needs the partial edge blocks dropped is asked about once
    // for all such photos, and the photos left unturned are named once at the end.
    void TurnPhotos(const std::vector<TurnJob>& jobs);

    ImageBuffer8 m_cornerPicture;
    CSMenu m_contextMenu;
    int32_t m_ownTicket = 0;
    std::atomic<bool> m_dropHover{false}; // drawn by the render thread as a frame
    // The keys moved the grid's current entry since the pointer last moved over it: the entry
    // they reached glows, but the info tip is the pointer's and stays away. UI thread.
    bool m_keysLead = false;
};
