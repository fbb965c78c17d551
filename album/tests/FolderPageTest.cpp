// The folder page: path rules, volumes, listing, counts, going to a path, the history, the drive
// check, drops on rows, favourites.
#include "album/Favourites.h"
#include "album/FolderPage.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/tests/ImageFileTestUtil.h"
#include "ui/DrawnUiImages.h"
#include "ui/tests/UiTestWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

using platform::String16;
using testutil::TempFolder;

namespace {

String16 U16(const std::string& s) { return platform::Utf8ToUtf16(s); }
// The reverse conversion, used for gtest messages and std::filesystem paths.
std::string U8(const String16& s) { return platform::Utf16ToUtf8(s); }

void Touch(const std::string& path, const std::string& text = "x")
{
    // The content is irrelevant: photo counts and listings go by the file's name and extension.
    std::ofstream(path) << text;
}

void MakeDirs(const std::string& path) { std::filesystem::create_directories(path); }

// Drawn UI images, and the folder icons the drawn set lacks (8 frames of 16 pixels).
int TestImages(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    // The folder icon strip: 128 x 16 opaque light grey, eight 16-pixel frames. Constants such as
    // kFolderIconPhotos pick a frame from it.
    if (platform::StringView16(name) == u"foldertree.png") {
        if (!AllocImage8(out, 128, 16))
            return 0;
        std::fill(out.data, out.data + out.byteSize, uint8_t(200));
        return 1;
    }
    if (DrawnUiImage(folder, name, out))
        return 1;
    // Button icons: any small picture.
    if (!AllocImage8(out, 16, 16))
        return 0;
    std::fill(out.data, out.data + out.byteSize, uint8_t(180));
    return 1;
}

// The album page as the folder page sees it: what was listed, refreshes.
struct FakeHost : IFolderPageHost {
    // Holds only the latest listing, because BeginFolderListing clears it. listings counts
    // finished listings and refreshes counts RefreshList calls.
    std::vector<std::pair<int32_t, String16>> entries;
    int listings = 0, refreshes = 0;
    bool lastClear = false;
    bool search = false;
    void RefreshList() override { ++refreshes; }
    bool IsSearchMode() override { return search; }
    void BeginFolderListing(bool clear) override
    {
        entries.clear();
        lastClear = clear;
    }
    void AddFolderEntry(int32_t type, const String16& path, platform::FileTime, bool) override
    {
        entries.emplace_back(type, path);
    }
    void EndFolderListing(bool) override { ++listings; }
    // File names only, as a set, so the order of the listing and any repeats do not matter.
    std::set<String16> Names() const
    {
        std::set<String16> out;
        for (const auto& e : entries)
            out.insert(String16(platform::FileNamePart(e.second)));
        return out;
    }
};

// Builds a 300x600 page inside a 1000x700 parent, with the temporary folder as the one home
// folder. The volume reader returns the current contents of volumes at each call, so a test can
// push mounts later and RefreshDrives sees them.
struct PageFixture {
    UiTestWindow t{1000, 700};
    TempFolder dir;
    std::string home; // the fake home folder, a volume root of the tree
    std::vector<FavouriteFolder> favourites;
    std::vector<ScanFolderEntry> scanFolders;
    char16_t start[kStartFolderChars] = {};
    std::vector<platform::Volume> volumes;
    FakeHost host;
    TestSprite* parent = nullptr;
    CSFolderPage* page = nullptr;
    std::vector<String16> messages;
    std::vector<std::u16string> answers; // the text question's answers, in order; empty = cancel

    PageFixture()
    {
        SetUiImageSource(&TestImages);
        ResetSharedUiImages();
        home = dir.path();
        SetHomeFolderForVolumes(U16(home));
        platform::Volume root;
        root.mountPoint = u"/";
        root.fileSystem = u"ext4";
        volumes = {root};
        SetVolumeReader([this] { return volumes; });
        parent = new TestSprite(0xFF202020, true);
        parent->SetAutoDelete(1);
        EXPECT_TRUE(parent->Create(nullptr, t.window.get(), 0, 10, 0, 0, 1000, 700));
        t.window->AddTopLevel(parent);
        page = new CSFolderPage;
        page->SetAutoDelete(1);
        page->SetHost(&host);
        page->SetConfig({&favourites, &scanFolders, start});
        // Records each message text and always answers 1.
        page->m_messageBox = [this](const char16_t* text, int, int) {
            messages.push_back(text);
            return 1;
        };
        // Hands out the queued answers in order, each cut to maxLength; with none left it returns
        // 0, as a cancel would. A 56-character answer under a limit of 31 is stored as 31
        // characters.
        page->m_askText = [this](std::u16string& text, const char16_t*, const char16_t*, int maxLength) {
            if (answers.empty())
                return 0;
            text = answers.front().substr(0, size_t(maxLength));
            answers.erase(answers.begin());
            return 1;
        };
        EXPECT_TRUE(page->Create(parent, nullptr, 1000, 0, 0, 300, 600, 2));
        parent->AddChild(page);
        page->SetPos(0, 0, 300, 600);
    }
    ~PageFixture()
    {
        SetVolumeReader(nullptr);
        SetHomeFolderForVolumes({});
    }
    // P gives home + "/rel" and F gives home + "/rel/". For example, F("a") is "<home>/a/" and
    // F("") is "<home>/".
    String16 P(const std::string& rel) const { return U16(home + "/" + rel); }
    // The folder path as the tree gives it (with its final "/").
    String16 F(const std::string& rel) const { return U16(home + "/" + rel + (rel.empty() ? "" : "/")); }
    void SetStart(const String16& s) { platform::CopyText(start, s); }
    String16 Current() const { return page->CurrentPath(); }
};

} // namespace

TEST(FolderPaths, WholeComponentsParentsAndNames)
{
    struct Contains {
        const char16_t* folder;
        const char16_t* path;
        bool expected;
    } contains[] = {
        {u"/a/b", u"/a/bc/", false}, {u"/a/b/", u"/a/bc", false}, {u"/a/b", u"/a/b", true},
        {u"/a/b/", u"/a/b/c/d", true}, {u"/", u"/anything/", true}, {u"/a/B/", u"/a/b/", false},
        {u"", u"/a", false},
    };
    for (const Contains& c : contains)
        EXPECT_EQ(FolderContainsPath(c.folder, c.path), c.expected) << U8(c.folder) << " " << U8(c.path);

    struct Parent {
        const char16_t* path;
        const char16_t* parent;
    } parents[] = {
        {u"/a/b/", u"/a/"}, {u"/a/b", u"/a/"}, {u"/a/b/..", u"/a/"}, {u"/a/b/../", u"/a/"},
        {u"/a", u"/"}, {u"/", u"/"}, {u"/..", u"/"},
    };
    for (const Parent& c : parents)
        EXPECT_EQ(ParentFolderPath(c.path), c.parent) << U8(c.path);

    struct Name {
        const char16_t* name;
        bool valid;
    } names[] = {
        {u"Holiday 2024", true}, {u"", false}, {u".", false}, {u"..", false}, {u"...", true},
        {u"a/b", false}, {u"tab\there", false}, {u"line\nbreak", false}, {u".hidden", true},
        {u"\u00e9t\u00e9", true}, {u"back\\slash", true},
    };
    for (const Name& c : names)
        EXPECT_EQ(IsValidFolderName(c.name), c.valid) << U8(c.name);
}

TEST(FolderPaths, PhotoCountText)
{
    struct Case {
        int count;
        const char16_t* text;
    } cases[] = {{0, u""}, {-1, u""}, {1, u"1"}, {7, u"7"}, {99, u"99"}, {100, u"+"}, {150, u"+"}};
    for (const Case& c : cases)
        EXPECT_EQ(CSFolderTree::CountText(c.count), c.text) << c.count;
}

TEST(FolderVolumes, KindsFromMountInfoTexts)
{
    const char* text =
        "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
        "30 22 8:3 / /home rw,relatime shared:30 - ext4 /dev/sda3 rw\n"
        "31 22 8:17 / /media/anna/CAM\\040CARD rw,nosuid shared:40 - vfat /dev/sdb1 rw\n"
        "32 22 0:50 / /mnt/nas rw - nfs4 server:/export rw\n"
        "33 22 0:51 / /mnt/share rw - cifs //srv/share rw\n"
        "34 22 11:0 / /mnt/dvd ro - iso9660 /dev/sr0 ro\n"
        "36 22 8:33 / /run/media/anna/STICK rw - exfat /dev/sdc1 rw\n";
    const std::vector<platform::Volume> v = platform::ParseMountInfo(text);
    struct Case {
        const char16_t* mount;
        int32_t kind;
    } cases[] = {
        {u"/", kVolumeFixed},       {u"/home", kVolumeFixed},        {u"/media/anna/CAM CARD", kVolumeRemovable},
        {u"/mnt/nas", kVolumeRemote}, {u"/mnt/share", kVolumeRemote}, {u"/mnt/dvd", kVolumeCdRom},
        {u"/run/media/anna/STICK", kVolumeRemovable},
    };
    for (const Case& c : cases) {
        auto it = std::find_if(v.begin(), v.end(), [&](const platform::Volume& x) { return x.mountPoint == c.mount; });
        ASSERT_NE(it, v.end()) << U8(c.mount);
        EXPECT_EQ(VolumeKindOf(*it), c.kind) << U8(c.mount);
    }
    platform::Volume ram;
    ram.fileSystem = u"tmpfs";
    EXPECT_EQ(VolumeKindOf(ram), kVolumeRamDisk);
    ram.removable = true;
    // A set removable flag decides the kind, even over a tmpfs file system.
    EXPECT_EQ(VolumeKindOf(ram), kVolumeRemovable) << "the removable flag wins";
}

TEST(FolderVolumes, RootHomeThenEachMountOnce)
{
    TempFolder dir;
    const std::string home = dir / "home", card = dir / "card", nas = dir / "nas";
    MakeDirs(home);
    MakeDirs(card);
    MakeDirs(nas);
    Touch(dir / "file-mount");
    auto volume = [](const std::string& path, const char16_t* fs, bool removable) {
        platform::Volume v;
        v.mountPoint = U16(path);
        v.fileSystem = fs;
        v.removable = removable;
        return v;
    };
    SetHomeFolderForVolumes(U16(home));
    SetVolumeReader([&] {
        // Six mounts are given. The one at a plain file and the missing one are dropped, and home
        // is listed only once.
        return std::vector<platform::Volume>{volume("/", u"ext4", false), volume(card, u"vfat", true),
                                             volume(home, u"ext4", false), volume(nas, u"nfs", false),
                                             volume(dir / "file-mount", u"ext4", false),
                                             volume(dir / "missing", u"ext4", false)};
    });
    std::vector<FolderVolume> all = ReadFolderVolumes(false);
    // The order is root, then home, then the other mounts in the order read. Home's text is its
    // last name component, and the fixed-only list keeps just root and home.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].path, u"/");
    EXPECT_EQ(all[0].text, u"/");
    EXPECT_EQ(all[1].path, U16(home + "/"));
    EXPECT_EQ(all[1].text, u"home");
    EXPECT_EQ(all[2].path, U16(card + "/"));
    EXPECT_EQ(all[2].kind, kVolumeRemovable);
    EXPECT_EQ(all[3].kind, kVolumeRemote);
    std::vector<FolderVolume> fixed = ReadFolderVolumes(true);
    ASSERT_EQ(fixed.size(), 2u);
    EXPECT_EQ(fixed[1].path, U16(home + "/"));
    SetVolumeReader(nullptr);
    SetHomeFolderForVolumes({});
}

TEST(FolderNodes, ListingSkipsDotFoldersAndCountsPhotos)
{
    TempFolder dir;
    MakeDirs(dir / "many");
    MakeDirs(dir / "seven");
    MakeDirs(dir / "only-folders/inner");
    MakeDirs(dir / ".hidden");
    for (int i = 0; i < 150; ++i)
        Touch(dir / ("many/p" + std::to_string(i) + (i % 2 ? ".JPG" : ".png")));
    for (int i = 0; i < 7; ++i)
        Touch(dir / ("seven/p" + std::to_string(i) + ".nef"));
    Touch(dir / "seven/notes.txt");
    Touch(dir / "seven/project.zdoc");
    Touch(dir / "top.jpg");

    ImageList8 icons;
    for (int i = 0; i < 8; ++i) {
        auto* frame = new ImageBuffer8;
        AllocImage8(*frame, 16, 16);
        // The icon list takes ownership of each frame.
        icons.items.push_back(frame); // the list frees it
    }
    CFolderNode root;
    auto* node = new CFolderNode;
    node->nodeKind = kVolumeFixed;
    node->pathPiece = U16(dir.path() + "/");
    root.AddChild(node);
    // Depth 2 lists this folder's children and their children too, which is why only-folders has
    // its "inner" child.
    ExpandFolderNode(node, 2, &icons);
    // Only top.jpg counts for the folder itself.
    EXPECT_EQ(node->imageCount, 1);
    EXPECT_EQ(node->childrenLoaded, 1);
    std::map<String16, const CFolderNode*> byName;
    for (size_t i = 0; i < node->children.size(); ++i)
        byName[node->Child(i)->pathPiece] = node->Child(i);
    ASSERT_EQ(byName.size(), 3u) << "dot folders are left out";
    // Upper- and lower-case extensions are both counted (.JPG and .png give 150), and .nef is
    // counted too. notes.txt and project.zdoc are not.
    EXPECT_EQ(byName[u"many/"]->imageCount, 150);
    EXPECT_EQ(byName[u"many/"]->icon, icons[kFolderIconPhotos]);
    EXPECT_EQ(byName[u"seven/"]->imageCount, 7);
    EXPECT_EQ(byName[u"only-folders/"]->imageCount, 0);
    EXPECT_EQ(byName[u"only-folders/"]->icon, icons[kFolderIconFolder]);
    EXPECT_EQ(byName[u"only-folders/"]->children.size(), 1u) << "depth 2 lists the children's children";
    EXPECT_EQ(GetFolderPath(byName[u"seven/"]), U16(dir.path() + "/seven/"));
    // An unreadable folder shows no children.
    auto* gone = static_cast<CFolderNode*>(node->children[0]);
    std::filesystem::remove_all(U8(GetFolderPath(gone)));
    ExpandFolderNode(gone, 1, &icons);
    EXPECT_TRUE(gone->children.empty());
    EXPECT_EQ(gone->imageCount, 0);
    root.RemoveChildren();
}

TEST(FolderNodes, SubFoldersSortByNameWithNumbersByValue)
{
    struct Case { const char* a; const char* b; int order; };
    // Digit runs compare by value, so "a10" comes after "A9". Letters compare without case first,
    // and on a tie upper case comes first: "Bulk" before "bulk", "IMG 007" before "img 7".
    const Case cases[] = {
        { "2019", "2020", -1 }, { "2023", "Bulk", -1 }, { "bulk", "Bulk", 1 }, { "Bulk", "bulk", -1 },
        { "a9", "a10", -1 },    { "a10", "A9", 1 },     { "IMG 007", "img 7", -1 }, { "x2y", "x2y", 0 },
        { "Trip", "trip 2", -1 }, { "9", "10", -1 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareFolderNames(U16(c.a), U16(c.b)), c.order) << c.a << " " << c.b;
        EXPECT_EQ(CompareFolderNames(U16(c.b), U16(c.a)), -c.order) << c.b << " " << c.a;
    }

    TempFolder dir;
    const std::vector<std::string> made = { "2023", "Bulk", "2019",   "a10",  "2020", "zeta",
                                            "a9",   "Alpha", "beta", "Trip-2", "Trip", "Trip 2" };
    for (const std::string& n : made)
        MakeDirs(dir / n);
    CFolderNode root;
    auto* node = new CFolderNode;
    node->nodeKind = kVolumeFixed;
    node->pathPiece = U16(dir.path() + "/");
    root.AddChild(node);
    auto names = [&] {
        std::vector<std::string> out;
        for (size_t i = 0; i < node->children.size(); ++i)
            out.push_back(U8(node->Child(i)->pathPiece));
        return out;
    };
    ExpandFolderNode(node, 1, nullptr);
    // A name that another begins with comes first, whatever character follows in the longer one.
    EXPECT_EQ(names(), (std::vector<std::string>{ "2019/", "2020/", "2023/", "a9/", "a10/", "Alpha/", "beta/", "Bulk/",
                                                  "Trip/", "Trip 2/", "Trip-2/", "zeta/" }));
    // Folders made later take their places among the others.
    MakeDirs(dir / "2021");
    MakeDirs(dir / "b");
    // Merges the folders made since into their sorted places and keeps the existing nodes.
    AddNewChildren(node, nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{ "2019/", "2020/", "2021/", "2023/", "a9/", "a10/", "Alpha/", "b/",
                                                  "beta/", "Bulk/", "Trip/", "Trip 2/", "Trip-2/", "zeta/" }));
    root.RemoveChildren();
}

TEST(FolderPage, ARefreshKeepsExpandedFoldersOpenAndFollowsChanges)
{
    PageFixture f;
    MakeDirs(f.home + "/P/B/inner/deep");
    MakeDirs(f.home + "/P/D");
    MakeDirs(f.home + "/P/gone");
    Touch(f.home + "/P/B/inner/1.jpg");
    ASSERT_EQ(f.page->InitTree(), 1);
    // Going to inner first opens B on the way. Going back to P leaves B open.
    ASSERT_TRUE(f.page->GoToPath(f.P("P/B/inner")));
    ASSERT_TRUE(f.page->GoToPath(f.P("P")));
    CFolderNode* shown = f.page->Current();
    // Opened by hand, as a click would, so that the refresh must keep P's children listed.
    shown->expanded = 1;
    CFolderNode* b = shown->Child(0);
    ASSERT_EQ(b->pathPiece, u"B/");
    ASSERT_TRUE(b->expanded) << "opened on the way to inner";
    CFolderNode* inner = b->Child(0);
    inner->expanded = 1;

    MakeDirs(f.home + "/P/A");
    MakeDirs(f.home + "/P/C");
    Touch(f.home + "/P/C/x.png");
    std::filesystem::remove_all(f.home + "/P/gone");
    Touch(f.home + "/P/B/inner/2.jpg");
    MakeDirs(f.home + "/P/B/inner/new");
    // Since the listing, A and C were made, gone was removed, inner gained a photo and a
    // sub-folder, and C gained a photo.
    f.page->RefreshCurrentFolder();

    ASSERT_EQ(f.page->Current(), shown);
    std::vector<String16> pieces;
    for (size_t i = 0; i < shown->children.size(); ++i)
        pieces.push_back(shown->Child(i)->pathPiece);
    EXPECT_EQ(pieces, (std::vector<String16>{ u"A/", u"B/", u"C/", u"D/" }));
    EXPECT_EQ(shown->Child(1), b) << "the node of a folder still there stays";
    EXPECT_TRUE(b->expanded);
    ASSERT_EQ(b->children.size(), 1u);
    EXPECT_EQ(b->Child(0), inner);
    EXPECT_TRUE(inner->expanded);
    EXPECT_EQ(inner->imageCount, 2);
    ASSERT_EQ(inner->children.size(), 2u);
    EXPECT_EQ(inner->Child(0)->pathPiece, u"deep/");
    EXPECT_EQ(inner->Child(1)->pathPiece, u"new/");
    EXPECT_EQ(shown->Child(2)->imageCount, 1) << "a new child of an open folder is counted";
    // The rows the tree shows: the open folders' children are still listed.
    CSFolderTree& tree = f.page->Tree();
    std::vector<String16> rows;
    for (int i = 0; i < tree.RowCount(); ++i)
        rows.push_back(static_cast<const CFolderNode*>(tree.Row(i).node)->pathPiece);
    const auto at = std::find(rows.begin(), rows.end(), u"B/");
    ASSERT_NE(at, rows.end());
    // The rows under B follow the open folders depth first: inner's children come before C and D.
    // A sits above B, so it is not in this slice.
    EXPECT_EQ(std::vector<String16>(at, std::min(at + 6, rows.end())),
              (std::vector<String16>{ u"B/", u"inner/", u"deep/", u"new/", u"C/", u"D/" }));
}

// Folders made while the album runs (a card copied into a new folder by a file manager) show in
// the tree when their parent is opened again by its keys, and a folder that had none inside it
// can then be opened to its new one.
TEST(FolderPage, OpeningAFolderAgainShowsFoldersMadeSince)
{
    PageFixture f;
    MakeDirs(f.home + "/P/A");
    ASSERT_EQ(f.page->InitTree(), 1);
    ASSERT_TRUE(f.page->GoToPath(f.P("P")));
    CFolderNode* shown = f.page->Current();
    CSFolderTree& tree = f.page->Tree();
    auto rows = [&] {
        std::vector<String16> out;
        for (int i = 0; i < tree.RowCount(); ++i)
            out.push_back(static_cast<const CFolderNode*>(tree.Row(i).node)->pathPiece);
        return out;
    };
    // Sends the key to the tree, then pumps so any work the key posted runs before the checks.
    auto key = [&](int vk) {
        tree.OnKeyDown(vk, 1, 0);
        f.t.Pump();
    };
    auto has = [&](const String16& piece) {
        const std::vector<String16> r = rows();
        return std::find(r.begin(), r.end(), piece) != r.end();
    };
    tree.SelectNode(shown, true);
    key(platform::vk::Right);
    ASSERT_TRUE(shown->expanded);
    ASSERT_TRUE(has(u"A/"));

    MakeDirs(f.home + "/P/2026-12-16");
    MakeDirs(f.home + "/P/A/card");
    // Closing and opening again makes P list its folders afresh, which is how 2026-12-16 and A's
    // new card folder appear.
    key(platform::vk::Left);
    ASSERT_FALSE(shown->expanded);
    key(platform::vk::Right);
    ASSERT_TRUE(shown->expanded);
    EXPECT_TRUE(has(u"2026-12-16/")) << "a folder made since the first listing";
    CFolderNode* a = nullptr;
    for (size_t i = 0; i < shown->children.size(); ++i)
        if (shown->Child(i)->pathPiece == u"A/")
            a = shown->Child(i);
    ASSERT_NE(a, nullptr);
    // A had no sub-folders at the first listing; it now lists the one made since.
    ASSERT_EQ(a->children.size(), 1u) << "the child learns of the folder made inside it";

    tree.SelectNode(a, true);
    key(platform::vk::Right);
    EXPECT_TRUE(a->expanded);
    EXPECT_TRUE(has(u"card/"));
}

TEST(FolderPage, CountsOfOtherFoldersFollowMovesAndPastes)
{
    PageFixture f;
    MakeDirs(f.home + "/from");
    MakeDirs(f.home + "/to");
    MakeDirs(f.home + "/shown");
    for (const char* n : { "1.jpg", "2.png", "3.jpg" })
        Touch(f.home + "/from/" + n);
    ASSERT_EQ(f.page->InitTree(), 1);
    // Visiting "from" loads and counts it, then "shown" becomes the current folder, so "from" and
    // "to" are both other folders.
    ASSERT_TRUE(f.page->GoToPath(f.P("from")));
    ASSERT_TRUE(f.page->GoToPath(f.P("shown")));
    // Finds only nodes already in the loaded tree; a path never loaded, such as "nowhere", gives
    // null.
    auto node = [&](const char* rel) { return FindLoadedFolderNode(f.page->RootNode(), f.F(rel)); };
    ASSERT_NE(node("from"), nullptr);
    ASSERT_NE(node("to"), nullptr);
    EXPECT_EQ(node("from")->imageCount, 3);
    EXPECT_EQ(node("to")->imageCount, 0);
    const ImageBuffer8* photosIcon = node("from")->icon;
    const ImageBuffer8* emptyIcon = node("to")->icon;
    EXPECT_EQ(FindLoadedFolderNode(f.page->RootNode(), f.F("nowhere")), nullptr);

    // Dropped on the row of "to" while "shown" is shown: both other folders' counts follow.
    EXPECT_EQ(f.page->DropFilesInto({ f.P("from/1.jpg"), f.P("from/2.png") }, f.F("to")), 2);
    EXPECT_EQ(node("from")->imageCount, 1);
    EXPECT_EQ(node("to")->imageCount, 2);
    EXPECT_EQ(node("to")->icon, photosIcon);
    EXPECT_EQ(f.Current(), f.F("shown"));

    // A move by hand elsewhere, then the recount the album asks for after a paste.
    std::filesystem::rename(f.home + "/from/3.jpg", f.home + "/shown/3.jpg");
    // The recount accepts paths both with and without the final "/". "from", now empty, returns to
    // the plain folder icon.
    f.page->RecountFolders({ f.F("from"), f.P("shown") });
    EXPECT_EQ(node("from")->imageCount, 0);
    EXPECT_EQ(node("from")->icon, emptyIcon);
    EXPECT_EQ(node("shown")->imageCount, 1);
}

TEST(FolderPage, StartFolderListsItsPhotosAndFolders)
{
    PageFixture f;
    MakeDirs(f.home + "/Pictures/2024");
    MakeDirs(f.home + "/Pictures/.thumbs");
    Touch(f.home + "/Pictures/a.jpg");
    Touch(f.home + "/Pictures/b.tif");
    Touch(f.home + "/Pictures/.c.jpg");
    Touch(f.home + "/Pictures/d.txt");
    f.SetStart(f.F("Pictures"));
    ASSERT_EQ(f.page->InitTree(), 1);
    EXPECT_EQ(f.Current(), f.F("Pictures"));
    EXPECT_TRUE(f.host.lastClear);
    // The listing holds "..", the 2024 folder and the photos a.jpg and b.tif. Dot names (.thumbs,
    // .c.jpg) and the non-photo d.txt are left out.
    EXPECT_EQ(f.host.Names(), (std::set<String16>{u"..", u"2024", u"a.jpg", u"b.tif"}));
    for (const auto& e : f.host.entries) {
        if (e.second.ends_with(u"a.jpg")) {
            // Photos are listed with type 1, and folders and ".." with type -2.
            EXPECT_EQ(e.first, 1);
        }
        if (e.second.ends_with(u"2024") || e.second.ends_with(u"..")) {
            EXPECT_EQ(e.first, -2);
        }
    }
    // ".." comes first, as the folder path followed by "..".
    EXPECT_EQ(f.host.entries.front().second, f.F("Pictures") + u"..");
    // The start folder follows every selection; the node's ancestors are open.
    EXPECT_TRUE(f.page->GoToPath(f.F("Pictures/2024")));
    EXPECT_EQ(String16(f.start), f.F("Pictures/2024"));
    EXPECT_TRUE(f.page->Current()->ParentFolder()->expanded);
    EXPECT_TRUE(f.page->Tag().IsVisible());
    EXPECT_EQ(f.page->Tag().GetNodeText(f.page->Current()), u"2024");
    const CFolderNode* volume = f.page->Current()->ParentFolder()->ParentFolder();
    EXPECT_EQ(volume->nodeKind, kVolumeFixed);
    // A volume node's text is the last name of its path, and the first root shows as "/".
    EXPECT_EQ(f.page->Tag().GetNodeText(volume), String16(platform::FileNamePart(U16(f.home))));
    EXPECT_EQ(f.page->Tag().GetNodeText(f.page->RootNode().Child(0)), u"/");
}

TEST(FolderPage, GoToPathMatchesWholeComponentsAndExactCase)
{
    PageFixture f;
    // "bc" is made first, so a plain prefix test that takes the first match would land there.
    MakeDirs(f.home + "/a/bc");
    MakeDirs(f.home + "/a/b");
    MakeDirs(f.home + "/Case");
    ASSERT_EQ(f.page->InitTree(), 1);
    struct Case {
        std::string rel;
        bool found;
        std::string current;
    } cases[] = {
        {"a/b", true, "a/b"},   {"a/bc", true, "a/bc"}, {"a/b/", true, "a/b"}, {"a", true, "a"},
        {"case", false, "a"},   {"a/x", false, "a"},    {"a/b/../bc", true, "a/bc"},
    };
    for (const Case& c : cases) {
        String16 path = f.P(c.rel);
        if (c.rel == "a/b/../bc") {
            // ".." items reach the page as their parent's path (the album page cuts them).
            path = ParentFolderPath(f.P("a/b/..")) + u"bc";
        }
        EXPECT_EQ(f.page->GoToPath(path) == 1, c.found) << c.rel;
        EXPECT_EQ(f.Current(), f.F(c.current)) << c.rel;
    }
    // A folder made after its parent was listed is found, and the nodes already shown stay.
    CFolderNode* a = f.page->Current()->ParentFolder(); // the node of "a" (now at "a/bc")
    MakeDirs(f.home + "/a/late/inner");
    EXPECT_EQ(f.page->GoToPath(f.P("a/late/inner")), 1);
    EXPECT_EQ(f.Current(), f.F("a/late/inner"));
    EXPECT_EQ(f.page->Current()->ParentFolder()->ParentFolder(), a);
    // An empty path, a relative path and a plain file are all refused with 0.
    EXPECT_EQ(f.page->GoToPath(u""), 0);
    EXPECT_EQ(f.page->GoToPath(u"relative/path"), 0);
    Touch(f.home + "/plainfile");
    EXPECT_EQ(f.page->GoToPath(f.P("plainfile")), 0);
}

TEST(FolderPage, MissingStartFolderSelectsNothing)
{
    PageFixture f;
    MakeDirs(f.home + "/Photos");
    struct Case {
        std::string start;
    } cases[] = {{"gone"}, {"PHOTOS"}};
    for (const Case& c : cases) {
        PageFixture g;
        MakeDirs(g.home + "/Photos");
        g.SetStart(g.F(c.start));
        ASSERT_EQ(g.page->InitTree(), 1) << c.start;
        EXPECT_EQ(g.page->Current(), nullptr) << c.start;
        EXPECT_EQ(g.host.listings, 0) << c.start;
        EXPECT_FALSE(g.page->Tag().IsVisible());
        EXPECT_FALSE(g.page->Button(CSFolderPage::kNewFolderId).Enabled());
    }
}

TEST(FolderPage, HistoryBackForwardUp)
{
    PageFixture f;
    for (const char* d : {"A", "B", "C", "D", "A/sub"})
        MakeDirs(f.home + "/" + d);
    ASSERT_EQ(f.page->InitTree(), 1);
    struct Step {
        std::string action; // "go X", "back", "forward", "up"
        std::vector<std::string> history;
        int pos;
        bool back, forward;
    } steps[] = {
        {"go A", {"A"}, 0, false, false},
        {"go B", {"A", "B"}, 1, true, false},
        {"go C", {"A", "B", "C"}, 2, true, false},
        {"back", {"A", "B", "C"}, 1, true, true},
        {"back", {"A", "B", "C"}, 0, false, true},
        {"forward", {"A", "B", "C"}, 1, true, true},
        {"back", {"A", "B", "C"}, 0, false, true},
        // A new folder after going back drops the forward entries.
        {"go D", {"A", "D"}, 1, true, false},
        {"go A/sub", {"A", "D", "A/sub"}, 2, true, false},
        // Its parent, then the folder again: the position moves to the neighbour entry.
        {"up", {"A", "D", "A/sub", "A"}, 3, true, false},
        {"go A/sub", {"A", "D", "A/sub", "A"}, 2, true, true},
        {"go A", {"A", "D", "A/sub", "A"}, 3, true, false},
    };
    for (const Step& s : steps) {
        // A "go X" step goes to home + "/X". Any other step calls the matching navigation method.
        if (s.action.rfind("go ", 0) == 0)
            ASSERT_TRUE(f.page->GoToPath(f.P(s.action.substr(3)))) << s.action;
        else if (s.action == "back")
            f.page->GoBack();
        else if (s.action == "forward")
            f.page->GoForward();
        else if (s.action == "up")
            f.page->GoUp();
        std::vector<String16> expected;
        for (const std::string& h : s.history)
            expected.push_back(f.F(h));
        EXPECT_EQ(f.page->History(), expected) << s.action;
        EXPECT_EQ(f.page->HistoryPos(), s.pos) << s.action;
        EXPECT_EQ(f.page->Button(CSFolderPage::kBackId).Enabled() != 0, s.back) << s.action;
        EXPECT_EQ(f.page->Button(CSFolderPage::kForwardId).Enabled() != 0, s.forward) << s.action;
        // An enabled Forward button is fully opaque (255) and a disabled one drops to 100.
        EXPECT_EQ(f.page->Button(CSFolderPage::kForwardId).Opacity(), s.forward ? 255 : 100) << s.action;
    }
    // Up on a volume root does nothing.
    ASSERT_TRUE(f.page->GoToPath(U16(f.home)));
    const auto before = f.page->History();
    EXPECT_FALSE(f.page->Button(CSFolderPage::kUpId).Enabled());
    f.page->GoUp();
    EXPECT_EQ(f.Current(), U16(f.home + "/"));
    EXPECT_EQ(f.page->History(), before);
}

TEST(FolderPage, NewFolderRefusesBadNamesAndRefreshes)
{
    PageFixture f;
    MakeDirs(f.home + "/Pictures");
    f.SetStart(f.F("Pictures"));
    ASSERT_EQ(f.page->InitTree(), 1);
    struct Case {
        std::u16string name;
        bool made;
        bool said;
    } cases[] = {
        {u"Trip", true, false}, {u"a/b", false, true}, {u"..", false, true}, {u".", false, true},
        {u"bad\nname", false, true}, {u"Trip", false, false}, // exists: not replaced, not said
    };
    for (const Case& c : cases) {
        f.messages.clear();
        const int refreshes = f.host.refreshes;
        // Each case queues exactly one answer, which NewFolder consumes.
        f.answers = {c.name};
        f.page->NewFolder();
        EXPECT_EQ(f.host.refreshes > refreshes, c.made) << U8(c.name);
        EXPECT_EQ(!f.messages.empty(), c.said) << U8(c.name);
    }
    EXPECT_TRUE(std::filesystem::is_directory(f.home + "/Pictures/Trip"));
    EXPECT_FALSE(std::filesystem::exists(f.home + "/Pictures/a"));
    // The new folder is in the tree.
    bool listed = false;
    for (size_t i = 0; i < f.page->Current()->children.size(); ++i)
        listed = listed || f.page->Current()->Child(i)->pathPiece == u"Trip/";
    EXPECT_TRUE(listed);
    // Cancel does nothing.
    f.answers.clear();
    f.page->NewFolder();
}

TEST(FolderPage, ShownFolderDeletedFallsBackToItsParent)
{
    PageFixture f;
    MakeDirs(f.home + "/P/gone/deeper");
    ASSERT_EQ(f.page->InitTree(), 1);
    ASSERT_TRUE(f.page->GoToPath(f.P("P/gone/deeper")));
    std::filesystem::remove_all(f.home + "/P/gone");
    // Both shown folders are gone, so the refresh falls back to P, the nearest folder that still
    // exists, and P lists no children.
    f.page->RefreshCurrentFolder();
    EXPECT_EQ(f.Current(), f.F("P"));
    EXPECT_TRUE(f.page->Current()->children.empty());
}

TEST(FolderPage, DriveCheckAddsRemovableAndDropsGoneVolumes)
{
    PageFixture f;
    TempFolder media;
    MakeDirs(media / "CARD/DCIM");
    MakeDirs(f.home + "/Pictures");
    f.SetStart(f.F("Pictures"));
    ASSERT_EQ(f.page->InitTree(), 1);
    const size_t roots = f.page->RootNode().children.size();
    // RefreshDrives returns 1 when the roots changed and 0 otherwise.
    EXPECT_EQ(f.page->RefreshDrives(), 0) << "nothing changed";

    platform::Volume card;
    card.mountPoint = U16(media / "CARD");
    card.fileSystem = u"vfat";
    card.removable = true;
    platform::Volume nas = card;
    nas.mountPoint = U16(media.path());
    nas.fileSystem = u"nfs";
    nas.removable = false;
    f.volumes.push_back(card);
    f.volumes.push_back(nas); // other kinds are not added after the start
    EXPECT_EQ(f.page->RefreshDrives(), 1);
    // Only the removable card is added as a root. It has no icon and already lists its one child,
    // DCIM, and the current folder stays Pictures.
    ASSERT_EQ(f.page->RootNode().children.size(), roots + 1);
    auto* added = f.page->RootNode().Child(roots);
    EXPECT_EQ(added->nodeKind, kVolumeRemovable);
    EXPECT_EQ(added->icon, nullptr);
    EXPECT_EQ(added->children.size(), 1u);
    EXPECT_EQ(f.Current(), f.F("Pictures")) << "the folder is selected again";
    EXPECT_TRUE(f.page->GoToPath(U16(media / "CARD/DCIM")));

    // Removing the card drops its root; the last folder that still exists is selected.
    f.volumes.erase(f.volumes.begin() + 1);
    std::filesystem::remove_all(media / "CARD");
    EXPECT_EQ(f.page->RefreshDrives(), 1);
    EXPECT_EQ(f.page->RootNode().children.size(), roots);
    EXPECT_EQ(f.page->Current(), nullptr);
}

TEST(FolderPage, DriveCheckIsPostedToTheUiThreadEveryFiveSeconds)
{
    PageFixture f;
    ASSERT_EQ(f.page->InitTree(), 1);
    TempFolder media;
    MakeDirs(media / "CARD");
    // Timeline: the check at 0 ms records the time, and at 4000 ms no check is due. At 5000 ms the
    // frame only posts the check, and the Pump that follows runs it on the UI thread.
    f.t.Frame(); // the first check only records the time
    platform::Volume card;
    card.mountPoint = U16(media / "CARD");
    card.removable = true;
    f.volumes.push_back(card);
    const size_t roots = f.page->RootNode().children.size();
    f.t.clock.Advance(4000);
    f.t.Frame();
    f.t.Pump();
    EXPECT_EQ(f.page->RootNode().children.size(), roots);
    f.t.clock.Advance(1000);
    f.t.Frame(); // the render thread only posts
    EXPECT_EQ(f.page->RootNode().children.size(), roots);
    f.t.Pump(); // the UI thread runs the check
    EXPECT_EQ(f.page->RootNode().children.size(), roots + 1);
}

TEST(FolderPage, DropsMoveBetweenFixedVolumesAndCopyToRemovable)
{
    PageFixture f;
    TempFolder other;
    MakeDirs(f.home + "/from");
    MakeDirs(f.home + "/to");
    MakeDirs(other / "card");
    platform::Volume homeVolume;
    homeVolume.mountPoint = U16(f.home);
    homeVolume.fileSystem = u"ext4";
    platform::Volume card;
    card.mountPoint = U16(other / "card");
    card.fileSystem = u"vfat";
    card.removable = true;
    f.volumes.push_back(homeVolume);
    f.volumes.push_back(card);
    ASSERT_EQ(f.page->InitTree(), 1);

    struct Pair {
        String16 a, b;
        int fixed;
    } pairs[] = {
        {f.P("from/x.jpg"), f.F("to"), 1},
        {f.P("from/x.jpg"), U16(other / "card/"), 0},
        {U16(other / "card/x.jpg"), f.F("to"), 0},
        {f.P("x.jpg"), u"relative", 0},
    };
    for (const Pair& p : pairs)
        EXPECT_EQ(f.page->IsFixedDrivePair(p.a, p.b), p.fixed) << U8(p.a) << " " << U8(p.b);

    for (const char* n : {"1.jpg", "2.png", "3.dng", "notes.txt"})
        Touch(f.home + "/from/" + n, n);
    std::vector<String16> files;
    for (const char* n : {"1.jpg", "2.png", "3.dng", "notes.txt"})
        files.push_back(f.P(std::string("from/") + n));
    files.push_back(f.P("from")); // a folder: ignored
    files.push_back(U16("/" + std::string(1100, 'x') + ".jpg")); // too long: refused, never cut
    // Six entries: three photos are moved, while notes.txt (not a photo), the folder and the
    // over-long path are skipped, so 3 is returned.
    EXPECT_EQ(f.page->DropFilesInto(files, f.F("to")), 3);
    for (const char* n : {"1.jpg", "2.png", "3.dng"}) {
        EXPECT_TRUE(std::filesystem::exists(f.home + "/to/" + n)) << n;
        EXPECT_FALSE(std::filesystem::exists(f.home + "/from/" + n)) << "moved " << n;
    }
    EXPECT_FALSE(std::filesystem::exists(f.home + "/to/notes.txt"));

    // Onto the removable volume: copied.
    std::vector<String16> moved;
    for (const char* n : {"1.jpg", "2.png", "3.dng"})
        moved.push_back(f.P(std::string("to/") + n));
    // The target has no final "/"; the copies leave the originals in "to".
    EXPECT_EQ(f.page->DropFilesInto(moved, U16(other / "card")), 3);
    for (const char* n : {"1.jpg", "2.png", "3.dng"}) {
        EXPECT_TRUE(std::filesystem::exists(other / ("card/" + std::string(n)))) << n;
        EXPECT_TRUE(std::filesystem::exists(f.home + "/to/" + n)) << "copied " << n;
    }
    // Only text: nothing happens.
    EXPECT_EQ(f.page->DropFilesInto({f.P("from/notes.txt")}, f.F("to")), 0);
}

TEST(FolderPage, DropHoverAndDropOnARow)
{
    PageFixture f;
    MakeDirs(f.home + "/target");
    Touch(f.home + "/p.jpg");
    ASSERT_EQ(f.page->InitTree(), 1);
    ASSERT_TRUE(f.page->GoToPath(f.F("target")));
    CSFolderTree& tree = f.page->Tree();
    int row = -1;
    for (int i = 0; i < tree.RowCount(); ++i)
        if (tree.Row(i).node == f.page->Current())
            row = i;
    ASSERT_GE(row, 0);
    // Five pixels into the 20-pixel row of the target folder, less the scroll.
    const int y = row * 20 + 5 - tree.ScrollOffset();
    EXPECT_EQ(tree.QueryDropFiles(40, y), 1);
    EXPECT_EQ(tree.DropHoverRow(), row);
    EXPECT_EQ(tree.QueryDropFiles(41, y), 1) << "the same row keeps accepting";
    EXPECT_EQ(tree.DropHoverRow(), row);
    // A point below the tree is refused, and the hover row is cleared.
    EXPECT_EQ(tree.QueryDropFiles(40, tree.Height() + 50), 0);
    EXPECT_EQ(tree.DropHoverRow(), -1);
    EXPECT_EQ(tree.QueryDropFiles(40, y), 1);
    tree.OnDragLeave();
    EXPECT_EQ(tree.DropHoverRow(), -1) << "the drag went elsewhere";
    EXPECT_EQ(tree.QueryDropFiles(40, y), 1);
    std::vector<String16> files{f.P("p.jpg")};
    EXPECT_EQ(tree.OnDropFiles(40, y, &files), 1);
    EXPECT_TRUE(std::filesystem::exists(f.home + "/target/p.jpg"));
    EXPECT_EQ(tree.DropHoverRow(), -1);
    // Even with no file list, the drop is reported as taken.
    EXPECT_EQ(tree.OnDropFiles(40, y, nullptr), 1) << "the album takes every drop";
}

// The drop row is drawn where the pointer is, scrolled or not, in the accent: the drag comes from
// another window, so ours is inactive and a grey band would read as the selection.
TEST(FolderPage, TheDropRowIsLitInTheAccentWhereThePointerIs)
{
    PageFixture f;
    // Sixty folders at 20 pixels each give rows far taller than the 600-pixel page, so the tree
    // scrolls.
    for (int i = 0; i < 60; ++i)
        MakeDirs(f.home + "/d" + std::to_string(100 + i));
    ASSERT_EQ(f.page->InitTree(), 1);
    ASSERT_TRUE(f.page->GoToPath(f.F("d100")));
    CSFolderTree& tree = f.page->Tree();
    ASSERT_GT(tree.RowCount() * 20, tree.Height() + 200) << "the tree must scroll";

    // A pixel in the middle of a row's band, away from the names and the scroll bar.
    auto pixelOfRow = [&](int row) {
        const int y = row * 20 + 10 - tree.ScrollOffset();
        const ImageBuffer8& image = tree.Image();
        if (!image.data || y < 0 || y >= image.height || image.width < 60) {
            ADD_FAILURE() << "row " << row << " is not in the drawn tree";
            return std::array<int, 3>{};
        }
        const uint8_t* p = image.data + (size_t(y) * image.width + size_t(image.width) - 40) * 4;
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // The accent has a blue byte more than 40 above the red one, and above 60.
    auto accent = [](const std::array<int, 3>& px) { return px[0] > px[2] + 40 && px[0] > 60; }; // blue byte first

    struct Case {
        int scroll;
    } cases[] = {{0}, {150}, {333}};
    for (const Case& c : cases) {
        tree.ScrollBy(c.scroll - tree.ScrollOffset());
        // For example, at scroll 333: 333 / 20 = 16, first = 18, and the drop row 21 is drawn at y
        // = 21 * 20 + 10 - 333 = 97.
        const int first = tree.ScrollOffset() / 20 + 2;
        const int dropRow = first + 3;
        ASSERT_LT(dropRow + 2, tree.RowCount());
        const int selected = tree.Selected();
        // The row's name where the letters are solid and its icon where it is opaque, before
        // the drag: the band goes under them, so they keep their colours.
        f.t.Frame(); // the row's places below are those of this scroll position
        const TreeRow r = tree.Row(dropRow);
        const int rowTop = dropRow * 20 - tree.ScrollOffset();
        ASSERT_GE(r.textTop, rowTop);
        ASSERT_LT(r.textTop, rowTop + 20);
        const ImageBuffer8& name = r.node->textImage;
        const ImageBuffer8* icon = r.iconDrawn ? r.node->icon : nullptr;
        const int iconTop = rowTop + (20 - (icon ? icon->height : 0)) / 2;
        auto solidPixels = [&] {
            std::vector<std::array<int, 3>> v;
            const ImageBuffer8& image = tree.Image();
            auto take = [&](int x, int y) {
                const uint8_t* p = image.data + (size_t(y) * image.width + size_t(x)) * 4;
                v.push_back({p[0], p[1], p[2]});
            };
            // Name pixels are taken where byte 2 of the name image is 255, and icon pixels where
            // the icon's alpha is 255.
            for (int y = 0; y < name.height; ++y)
                for (int x = 0; x < name.width; ++x)
                    if (name.data[(size_t(y) * name.width + x) * 4 + 2] == 255)
                        take(r.textX + x, r.textTop + y);
            for (int y = 0; icon && y < icon->height; ++y)
                for (int x = 0; x < icon->width; ++x)
                    if (icon->data[(size_t(y) * icon->width + x) * 4 + 3] == 255)
                        take(r.xAfterExpander + x, iconTop + y);
            return v;
        };
        const std::vector<std::array<int, 3>> plain = solidPixels();
        ASSERT_GE(plain.size(), 4u);
        ASSERT_EQ(tree.QueryDropFiles(40, dropRow * 20 + 10 - tree.ScrollOffset()), 1);
        f.t.Frame();
        EXPECT_TRUE(accent(pixelOfRow(dropRow))) << "scroll " << tree.ScrollOffset();
        const std::vector<std::array<int, 3>> lit = solidPixels();
        ASSERT_EQ(lit.size(), plain.size());
        int worst = 0;
        for (size_t i = 0; i < lit.size(); ++i)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(lit[i][size_t(c)] - plain[i][size_t(c)]));
        // Each colour byte of those pixels may differ by at most 1 between the plain and the lit
        // frame.
        EXPECT_LE(worst, 1) << "the name and icon keep their colours on the drop row, scroll " << tree.ScrollOffset();
        // The neighbour rows must stay unlit, unless one of them is the selected row.
        for (int other : {dropRow - 1, dropRow + 1})
            if (other != selected) {
                EXPECT_FALSE(accent(pixelOfRow(other))) << "row " << other << " scroll " << tree.ScrollOffset();
            }
        tree.OnDragLeave();
        f.t.Frame();
        EXPECT_FALSE(accent(pixelOfRow(dropRow))) << "gone with the drag";
    }
}

TEST(Favourites, AddMenuDuplicatesAndTheFullList)
{
    PageFixture f;
    MakeDirs(f.home + "/Photos");
    MakeDirs(f.home + "/photos");
    f.SetStart(f.F("Photos"));
    ASSERT_EQ(f.page->InitTree(), 1);

    // No favourites: the button asks for the name at once.
    f.answers = {u"My photos"};
    f.page->ShowFavouritesMenu();
    ASSERT_EQ(f.favourites.size(), 1u);
    EXPECT_EQ(String16(f.favourites[0].name), u"My photos");
    EXPECT_EQ(String16(f.favourites[0].path), f.F("Photos"));

    // One favourite: the menu.
    f.page->ShowFavouritesMenu();
    CSMenu& menu = f.page->FavouritesMenu();
    // With one favourite: add, manage, a separator (command 0), then the favourite.
    ASSERT_EQ(menu.Count(), 4);
    EXPECT_EQ(menu.Item(0).commandId, CSFolderPage::kFavAddCommand);
    EXPECT_EQ(menu.Item(1).commandId, CSFolderPage::kFavManageCommand);
    EXPECT_EQ(menu.Item(2).commandId, 0);
    EXPECT_EQ(menu.Item(3).commandId, CSFolderPage::kFavFirstCommand);
    menu.Close(0);

    // The same folder again changes nothing; a folder differing in case is another folder.
    f.answers = {u"again"};
    // Adding a path already in the list still returns 1, but does not add it again.
    EXPECT_EQ(f.page->AddFavourite(), 1);
    EXPECT_EQ(f.favourites.size(), 1u);
    ASSERT_TRUE(f.page->GoToPath(f.F("photos")));
    f.answers = {u"lower case, a name much longer than thirty-one characters"};
    EXPECT_EQ(f.page->AddFavourite(), 1);
    ASSERT_EQ(f.favourites.size(), 2u);
    // The name is cut to 31 characters through the question's maxLength.
    EXPECT_EQ(String16(f.favourites[1].name).size(), 31u);

    // Choosing a favourite goes there; one whose folder is gone does nothing.
    f.page->OnFavouriteCommand(CSFolderPage::kFavFirstCommand);
    EXPECT_EQ(f.Current(), f.F("Photos"));
    std::filesystem::remove_all(f.home + "/photos");
    f.page->OnFavouriteCommand(CSFolderPage::kFavFirstCommand + 1);
    EXPECT_EQ(f.Current(), f.F("Photos"));
    f.page->OnFavouriteCommand(CSFolderPage::kFavFirstCommand + 7); // past the list: ignored

    // The 257th is refused with a message, before the name is asked.
    while (f.favourites.size() < kMaxFavourites) {
        FavouriteFolder x;
        platform::CopyText(x.path, f.P("n" + std::to_string(f.favourites.size()) + "/"));
        f.favourites.push_back(x);
    }
    MakeDirs(f.home + "/new");
    ASSERT_TRUE(f.page->GoToPath(f.F("new")));
    f.answers = {u"one too many"};
    f.messages.clear();
    // A full list returns -1 with one message, and the queued answer is left unused.
    EXPECT_EQ(f.page->AddFavourite(), -1);
    EXPECT_EQ(f.favourites.size(), kMaxFavourites);
    EXPECT_EQ(f.messages.size(), 1u);
    EXPECT_EQ(f.answers.size(), 1u) << "no name was asked";
}
