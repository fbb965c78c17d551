// The folder page: volumes, lazily listed folders, history, the drive check, drops on rows.
#include "album/FolderPage.h"

#include "album/FolderWatchThread.h"
#include "imaging/Draw8.h"
#include "imaging/ImageCodec/ImageType.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Path.h"
#include "ui/ClipboardUi.h"
#include "ui/InputString.h"
#include "ui/MessageBox.h"
#include "ui/RenderWindow.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

using platform::String16;
using platform::StringView16;

namespace {

// The tree starts just below the 20-pixel button row and the separator drawn at row 21. SetPos
// gives it the page height minus 45, which leaves the bottom strip for the tag bar.
constexpr int kTreeTop = 23;
constexpr int kButtonSize = 20;
// This is the side of the square busy area that Busy centres on the page, in window coordinates.
constexpr int kBusySize = 90;
constexpr uint32_t kDropAccent = 0x4682C8; // the grid frames a drop in the same accent
constexpr int kFolderTextMax = 128; // a longer name is shown cut to 125 characters and ".."
constexpr int kTagTextMax = 127;
// The same limit is checked for volumes, listed sub-folders, listed files, drops, new folders and
// GoToPath. A path is therefore either whole or absent everywhere.
constexpr size_t kPathMax = 1023;   // album paths; longer ones are refused, never cut

// Test hook: ZENDRA_REPORT_PIXELS=1 names each folder the page comes to show, so a test driving
// the tree by keys sees where they went.
void ReportFolderShown(const String16& path)
{
    // The environment is read once per process, on the first folder shown. A variable set later is
    // not seen.
    static const bool on = std::getenv("ZENDRA_REPORT_PIXELS") != nullptr;
    if (!on)
        return;
    // The path is converted to UTF-8 for printf. The flush makes the line reach a reader on a pipe
    // at once rather than when the buffer fills.
    std::printf("zendra: folder shown %s\n", platform::Utf16ToUtf8(path).c_str());
    std::fflush(stdout);
}

// The mutex guards the reader and the home override. Readers copy both under the lock and call the
// reader after releasing it, so a slow mount listing never holds the lock.
std::mutex g_volumeMutex;
VolumeReader g_volumeReader;
String16 g_homeForVolumes;

// After the toolkit's idle render thread: ask for the frame that keeps the drive check alive.
template <class W>
void AskFrameIn(W* window, uint32_t ms)
{
    // The requires-expression compiles the call only when the window type has RequestFrameIn
    // taking the delay. For any other type the function does nothing.
    if constexpr (requires { window->RequestFrameIn(ms); })
        window->RequestFrameIn(ms);
}

bool EndsWithSlash(StringView16 s) { return !s.empty() && s.back() == u'/'; }

// The result always ends in a slash. For example "a" becomes "a/", "a/" is kept as it is, and an
// empty view becomes "/".
String16 WithSlash(StringView16 s)
{
    String16 out(s);
    if (!EndsWithSlash(out))
        out += u'/';
    return out;
}

bool StartsWith(StringView16 s, StringView16 prefix)
{
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// Names shorter than kFolderTextMax are kept whole, so a 127-character name is shown in full.
String16 DisplayName(StringView16 name)
{
    if (name.size() < size_t(kFolderTextMax))
        return String16(name);
    return String16(name.substr(0, kFolderTextMax - 3)) + u"..";
}

const ImageBuffer8* IconFrame(const ImageList8* icons, int frame)
{
    // The result is null for a missing strip, a negative frame or a frame past the end of the
    // strip, so callers may pass any frame constant.
    return icons && frame >= 0 && size_t(frame) < icons->size() ? (*icons)[size_t(frame)] : nullptr;
}

const ImageBuffer8* VolumeIcon(const ImageList8* icons, int32_t kind)
{
    // Fixed disks and RAM disks share the fixed icon. Any kind not listed here also gets no icon.
    switch (kind) {
    case kVolumeFixed:
    case kVolumeRamDisk: return IconFrame(icons, kFolderIconFixed);
    case kVolumeCdRom: return IconFrame(icons, kFolderIconCdRom);
    case kVolumeRemovable: return IconFrame(icons, kFolderIconRemovable);
    default: return nullptr; // remote volumes have no icon
    }
}

// This is a depth-first search that compares pointers only. A pointer from a queued message can be
// checked with it without ever dereferencing a node that may have been freed.
bool IsFolderNodeIn(const CTreeNode* root, const CTreeNode* wanted)
{
    if (root == wanted)
        return true;
    for (const CTreeNode* child : root->children)
        if (IsFolderNodeIn(child, wanted))
            return true;
    return false;
}

// A node counts as its own ancestor. The walk follows ParentFolder until null.
bool IsAncestorOf(const CFolderNode* ancestor, const CFolderNode* node)
{
    for (const CFolderNode* p = node; p; p = p->ParentFolder())
        if (p == ancestor)
            return true;
    return false;
}

// A volume root's text: "/" for the root, else the last name of its mount point.
String16 VolumeText(StringView16 path)
{
    // Trailing slashes are dropped before the last name is taken. For example "/media/u/CARD/"
    // becomes "/media/u/CARD" and then "CARD", and a name without any slash is used whole.
    if (path == u"/")
        return u"/";
    String16 p(path);
    while (p.size() > 1 && p.back() == u'/')
        p.pop_back();
    const size_t slash = p.rfind(u'/');
    return DisplayName(slash == String16::npos ? StringView16(p) : StringView16(p).substr(slash + 1));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Volumes

void SetVolumeReader(VolumeReader reader)
{
    // This replaces the source of the mount list used by ReadFolderVolumes and IsFixedDrivePair.
    // An empty reader makes both fall back to platform::ListVolumes.
    std::lock_guard<std::mutex> lock(g_volumeMutex);
    g_volumeReader = std::move(reader);
}

// An empty home makes ReadFolderVolumes fall back to platform::HomeFolder.
void SetHomeFolderForVolumes(const String16& home)
{
    std::lock_guard<std::mutex> lock(g_volumeMutex);
    g_homeForVolumes = home;
}

int32_t VolumeKindOf(const platform::Volume& volume)
{
    // The removable flag is checked before the file system name. A removable iso9660 or NFS mount
    // is therefore classed as removable.
    if (volume.removable)
        return kVolumeRemovable;
    const String16& fs = volume.fileSystem;
    static const char16_t* const kRemote[] = {u"nfs", u"nfs4", u"cifs", u"smb3", u"smbfs", u"sshfs", u"fuse.sshfs",
                                              u"9p", u"afs", u"ceph", u"glusterfs", u"davfs", u"fuse.davfs2",
                                              u"fuse.rclone", u"fuse.gvfsd-fuse"};
    // File system names are matched exactly and case-sensitively against the remote list.
    for (const char16_t* r : kRemote)
        if (fs == r)
            return kVolumeRemote;
    if (fs == u"iso9660" || fs == u"udf")
        return kVolumeCdRom;
    if (fs == u"tmpfs" || fs == u"ramfs")
        return kVolumeRamDisk;
    return kVolumeFixed;
}

// Entries come in a fixed order: "/" first, then the home folder, then every mount point. The
// first entry for a path wins, so a later mount at the same path cannot change that entry's kind.
std::vector<FolderVolume> ReadFolderVolumes(bool fixedOnly)
{
    VolumeReader reader;
    String16 home;
    {
        std::lock_guard<std::mutex> lock(g_volumeMutex);
        reader = g_volumeReader;
        home = g_homeForVolumes;
    }
    // The reader copied under the lock is called here, after the lock is released.
    const std::vector<platform::Volume> mounts = reader ? reader() : platform::ListVolumes();
    if (home.empty())
        home = platform::HomeFolder();

    std::vector<FolderVolume> out;
    auto add = [&](const String16& path, int32_t kind) {
        const String16 p = WithSlash(path);
        // A path that is too long, relative, or not an existing folder is left out quietly.
        if (p.size() > kPathMax || p.front() != u'/' || !platform::IsDirectory(p))
            return;
        // Duplicates are checked before the fixedOnly filter, and both checks compare paths that
        // end in a slash.
        for (const FolderVolume& v : out)
            if (v.path == p)
                return;
        if (fixedOnly && kind != kVolumeFixed)
            return;
        out.push_back({p, kind, VolumeText(p)});
    };
    // The kind of "/" comes from the mount whose point is "/", and the last such mount wins. With
    // no match the root counts as fixed.
    int32_t rootKind = kVolumeFixed;
    for (const platform::Volume& v : mounts)
        if (v.mountPoint == u"/")
            rootKind = VolumeKindOf(v);
    add(u"/", rootKind);
    if (!home.empty()) {
        platform::Volume homeVolume;
        // The home folder counts as removable only when the volume holding it is removable. A home
        // folder on a remote volume is listed as fixed.
        add(home, platform::VolumeOfPath(home, mounts, homeVolume) && homeVolume.removable ? kVolumeRemovable
                                                                                            : kVolumeFixed);
    }
    for (const platform::Volume& v : mounts)
        if (!v.mountPoint.empty())
            add(v.mountPoint, VolumeKindOf(v));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Paths

bool FolderContainsPath(StringView16 folder, StringView16 path)
{
    // Both sides get a trailing slash before the prefix test. So "/a/b" contains "/a/b" and
    // "/a/b/c", but not "/a/bc", because "/a/bc/" does not start with "/a/b/". Empty input gives
    // false.
    if (folder.empty() || path.empty())
        return false;
    return StartsWith(WithSlash(path), WithSlash(folder));
}

// The result ends in a slash. For example "/a/b/" becomes "/a/", and "/a/b/.." (the ".." entry
// that ListFolderImages adds for folder "/a/b/") is cut to "/a/b" and also gives "/a/". "/..", "/"
// and a name without a slash all give "/".
String16 ParentFolderPath(StringView16 path)
{
    String16 p(path);
    while (p.size() > 1 && p.back() == u'/')
        p.pop_back();
    if (p.size() >= 3 && StringView16(p).substr(p.size() - 3) == u"/..") {
        p.resize(p.size() - 3);
        if (p.empty())
            return u"/";
    }
    const size_t slash = p.rfind(u'/');
    if (slash == String16::npos)
        return u"/";
    return p.substr(0, slash + 1);
}

// Besides the names "." and "..", a name is rejected if it holds a slash, a control character
// below 0x20, or DEL.
bool IsValidFolderName(StringView16 name)
{
    if (name.empty() || name == u"." || name == u"..")
        return false;
    for (char16_t c : name)
        if (c == u'/' || c < 0x20 || c == 0x7F)
            return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Nodes

String16 GetFolderPath(const CFolderNode* node)
{
    // The chain stops below the root node. Pieces are then joined from the outermost inwards. A
    // volume's piece is its whole mount path with a slash, so "/home/u/" plus "Trip/" gives
    // "/home/u/Trip/". A null node gives an empty path.
    std::vector<const CFolderNode*> chain;
    for (const CFolderNode* n = node; n && n->nodeKind != kFolderNodeRoot; n = n->ParentFolder())
        chain.push_back(n);
    String16 path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        path += (*it)->pathPiece;
    return path;
}

// This is a natural order. Other characters compare after ASCII lowercasing, so "img9" < "img10"
// and "trip" equals "Trip" until the final exact tie-break.
int CompareFolderNames(StringView16 a, StringView16 b)
{
    auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            // A run of digits is one number: "9" before "10", "007" as 7.
            size_t ia = i, jb = j;
            while (ia < a.size() && a[ia] == u'0')
                ++ia;
            while (jb < b.size() && b[jb] == u'0')
                ++jb;
            size_t ea = ia, eb = jb;
            while (ea < a.size() && digit(a[ea]))
                ++ea;
            while (eb < b.size() && digit(b[eb]))
                ++eb;
            // The run with more significant digits is the larger number. Runs are compared digit
            // by digit and never converted, so any length of digits compares without overflow.
            if (ea - ia != eb - jb)
                return ea - ia < eb - jb ? -1 : 1;
            for (size_t k = 0; k < ea - ia; ++k)
                if (a[ia + k] != b[jb + k])
                    return a[ia + k] < b[jb + k] ? -1 : 1;
            i = ea;
            j = eb;
            continue;
        }
        const char16_t ca = platform::AsciiToLower(a[i]), cb = platform::AsciiToLower(b[j]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // One name is a prefix of the other, and the shorter one goes first: "Trip" comes before
    // "Trip2".
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    // Names equal but for case or leading zeros still get one order.
    const int exact = a.compare(b);
    // For example "007" and "7" compare equal above, and the exact compare then puts "007" first,
    // because '0' is less than '7'.
    return exact < 0 ? -1 : exact > 0 ? 1 : 0;
}

namespace {

void SortFolderChildren(CFolderNode* node)
{
    // By the names alone: with the pieces' closing "/" compared, "Trip-2/" went before "Trip/".
    auto name = [](const CTreeNode* n) {
        StringView16 piece = static_cast<const CFolderNode*>(n)->pathPiece;
        if (!piece.empty() && piece.back() == u'/')
            piece.remove_suffix(1);
        return piece;
    };
    std::stable_sort(node->children.begin(), node->children.end(), [&](const CTreeNode* a, const CTreeNode* b) {
        return CompareFolderNames(name(a), name(b)) < 0;
    });
}

// The sub-folder names of a folder the tree may show, and its photo count.
struct FolderListing {
    // Holds sub-folder names as the lister gives them, unsorted. SortFolderChildren puts the nodes
    // made from them in order.
    std::vector<String16> folders;
    int images = 0;
    // This is false when the folder could not be opened. AddNewChildren then leaves the existing
    // children untouched.
    bool read = false;
};

FolderListing ListFolder(const String16& path)
{
    FolderListing out;
    platform::FolderLister lister;
    if (path.empty() || !lister.Open(path, u"*"))
        return out;
    out.read = true;
    platform::FileInfo info;
    while (lister.Next(info)) {
        if (info.isDirectory) {
            // A name starting with a dot is skipped, which covers hidden folders as well as "."
            // and "..".
            if (info.name.empty() || info.name.front() == u'.')
                continue;
            // A path the album cannot hold is left out rather than cut to another folder.
            if (path.size() + info.name.size() + 1 > kPathMax)
                continue;
            out.folders.push_back(info.name);
        } else if (ImageTypeFromExtension(info.name.c_str()) != kImageTypeOther) {
            ++out.images;
        }
    }
    return out;
}

// The piece keeps the full name plus a slash, even when the shown text is cut by DisplayName.
// Paths are therefore always built from pieces, never from texts. The child takes its parent's
// check mark.
CFolderNode* NewFolderChild(CFolderNode* node, const String16& name, const ImageList8* icons)
{
    auto* child = new CFolderNode;
    child->nodeKind = kFolderNodeFolder;
    child->pathPiece = name + u"/";
    child->SetText(DisplayName(name).c_str());
    child->icon = IconFrame(icons, kFolderIconFolder);
    child->checkMark = node->checkMark;
    node->AddChild(child);
    return child;
}

// Only folder nodes switch between the plain and the photos icon. Volume roots keep their volume
// icon whatever their count.
void SetFolderCount(CFolderNode* node, int images, const ImageList8* icons)
{
    node->imageCount = images;
    if (node->nodeKind == kFolderNodeFolder)
        node->icon = IconFrame(icons, images > 0 ? kFolderIconPhotos : kFolderIconFolder);
}

} // namespace

// Every existing child and its subtree is discarded, expansion included, and the folder is listed
// anew. Depth 1 lists one level. Depth 2 also lists each child, so the child's rows can show
// whether they have sub-folders. The node is marked listed even when the folder could not be read.
void ExpandFolderNode(CFolderNode* node, int depth, const ImageList8* icons)
{
    if (!node)
        return;
    node->RemoveChildren();
    const FolderListing listing = ListFolder(GetFolderPath(node));
    for (const String16& name : listing.folders) {
        CFolderNode* child = NewFolderChild(node, name, icons);
        if (depth >= 2)
            ExpandFolderNode(child, depth - 1, icons);
    }
    SortFolderChildren(node);
    SetFolderCount(node, listing.images, icons);
    node->childrenLoaded = 1;
}

// Unlike ExpandFolderNode, this merges the new listing into the existing children. An unlisted
// node is simply listed one level deep.
void RefreshFolderNode(CFolderNode* node, const ImageList8* icons)
{
    if (!node)
        return;
    if (!node->childrenLoaded) {
        ExpandFolderNode(node, 1, icons);
        return;
    }
    const FolderListing listing = ListFolder(GetFolderPath(node));
    // Gone folders go with their nodes; those still there keep theirs, expanded or not.
    std::vector<CTreeNode*> kept;
    for (CTreeNode* c : node->children) {
        auto* child = static_cast<CFolderNode*>(c);
        const bool there = std::any_of(listing.folders.begin(), listing.folders.end(),
                                       [&](const String16& name) { return child->pathPiece == name + u"/"; });
        if (there) {
            kept.push_back(child);
        } else {
            // A child whose folder is gone has its subtree freed before the child itself is
            // deleted.
            child->ClearSubtree();
            delete child;
        }
    }
    node->children = std::move(kept);
    std::vector<CFolderNode*> fresh;
    for (const String16& name : listing.folders) {
        const String16 piece = name + u"/";
        if (std::none_of(node->children.begin(), node->children.end(),
                         [&](const CTreeNode* c) { return static_cast<const CFolderNode*>(c)->pathPiece == piece; }))
            fresh.push_back(NewFolderChild(node, name, icons));
    }
    SortFolderChildren(node);
    SetFolderCount(node, listing.images, icons);
    // Children that are expanded and not new are refreshed recursively, so their open subtrees
    // stay. Any other child is listed one level deep when its parent is expanded or when it had
    // been listed before. This keeps each visible row's expander correct.
    for (size_t i = 0; i < node->children.size(); ++i) {
        CFolderNode* child = node->Child(i);
        const bool isNew = std::find(fresh.begin(), fresh.end(), child) != fresh.end();
        if (child->expanded && !isNew)
            RefreshFolderNode(child, icons);
        else if (node->expanded || child->childrenLoaded)
            ExpandFolderNode(child, 1, icons);
    }
}

// This only adds children and never removes any. Expansion and subtrees of existing children are
// left as they are.
void AddNewChildren(CFolderNode* node, const ImageList8* icons)
{
    const FolderListing listing = ListFolder(GetFolderPath(node));
    if (!listing.read)
        return;
    for (const String16& name : listing.folders) {
        const String16 piece = name + u"/";
        if (std::any_of(node->children.begin(), node->children.end(),
                        [&](const CTreeNode* c) { return static_cast<const CFolderNode*>(c)->pathPiece == piece; }))
            continue;
        NewFolderChild(node, name, icons);
    }
    SortFolderChildren(node);
}

// Volumes nest ("/" holds the home folder): the closest one holds the path (with its slash).
static CFolderNode* ClosestVolume(CFolderNode& root, const String16& wanted)
{
    // Volumes can nest. For example both "/" and "/home/u/" contain "/home/u/Pics/", and the
    // longer piece wins, so the walk starts at the home volume. With no containing volume the
    // result is null.
    CFolderNode* node = nullptr;
    for (size_t i = 0; i < root.children.size(); ++i) {
        CFolderNode* r = root.Child(i);
        if (FolderContainsPath(r->pathPiece, wanted) && (!node || r->pathPiece.size() > node->pathPiece.size()))
            node = r;
    }
    return node;
}

// Unlike FindFolderNode, this lists nothing. It returns null as soon as the path leads into a part
// of the tree that has not been listed.
CFolderNode* FindLoadedFolderNode(CFolderNode& root, StringView16 path)
{
    if (path.empty() || path.front() != u'/')
        return nullptr;
    const String16 wanted = WithSlash(path);
    CFolderNode* node = ClosestVolume(root, wanted);
    String16 nodePath = node ? node->pathPiece : String16();
    while (node && nodePath != wanted) {
        CFolderNode* next = nullptr;
        // The first child whose full path contains the wanted path is taken. FolderContainsPath's
        // slash rule keeps "Trip/" from matching a path under "Trip-2/".
        for (size_t i = 0; i < node->children.size() && !next; ++i)
            if (FolderContainsPath(nodePath + node->Child(i)->pathPiece, wanted))
                next = node->Child(i);
        node = next;
        if (node)
            nodePath += node->pathPiece;
    }
    return node;
}

void RecountFolderNode(CFolderNode* node, const ImageList8* icons)
{
    // An unlisted node is left alone, so its count stays unset until it is first listed.
    if (!node || !node->childrenLoaded)
        return;
    const FolderListing listing = ListFolder(GetFolderPath(node));
    SetFolderCount(node, listing.images, icons);
}

// Each volume root is listed one level deep at once, so the rows show their expanders from the
// start.
void BuildDriveRoots(CFolderNode& root, bool fixedOnly, const ImageList8* icons)
{
    root.RemoveChildren();
    root.nodeKind = kFolderNodeRoot;
    for (const FolderVolume& v : ReadFolderVolumes(fixedOnly)) {
        auto* node = new CFolderNode;
        node->nodeKind = v.kind;
        node->pathPiece = v.path;
        node->SetText(v.text.c_str());
        node->icon = VolumeIcon(icons, v.kind);
        node->checkMark = root.checkMark;
        root.AddChild(node);
        ExpandFolderNode(node, 1, icons);
    }
    root.childrenLoaded = 1;
}

// The walk lists each node on the way that has not been listed. It returns null when a step finds
// no child, even after a fresh AddNewChildren.
CFolderNode* FindFolderNode(CFolderNode& root, StringView16 path, const ImageList8* icons)
{
    if (path.empty() || path.front() != u'/')
        return nullptr;
    const String16 wanted = WithSlash(path);
    CFolderNode* node = ClosestVolume(root, wanted);
    if (!node)
        return nullptr;
    String16 nodePath = node->pathPiece;
    while (nodePath != wanted) {
        if (!node->childrenLoaded)
            ExpandFolderNode(node, 1, icons);
        auto findChild = [&]() -> CFolderNode* {
            for (size_t i = 0; i < node->children.size(); ++i)
                if (FolderContainsPath(nodePath + node->Child(i)->pathPiece, wanted))
                    return node->Child(i);
            return nullptr;
        };
        CFolderNode* next = findChild();
        if (!next) {
            // A folder made since the node was listed: added, the nodes already there kept.
            AddNewChildren(node, icons);
            next = findChild();
        }
        if (!next)
            return nullptr;
        node = next;
        nodePath += node->pathPiece;
    }
    // The found node is also listed, so its sub-folders can be shown as soon as it is selected.
    if (!node->childrenLoaded)
        ExpandFolderNode(node, 1, icons);
    return node;
}

void ExpandAncestors(CFolderNode* node, const ImageList8* icons)
{
    // Every ancestor up to the volume root is marked expanded, and each of its unlisted children
    // is listed one level. The node itself is not expanded.
    for (CFolderNode* a = node ? node->ParentFolder() : nullptr; a && a->nodeKind != kFolderNodeRoot;
         a = a->ParentFolder()) {
        a->expanded = 1;
        for (size_t i = 0; i < a->children.size(); ++i)
            if (!a->Child(i)->childrenLoaded)
                ExpandFolderNode(a->Child(i), 1, icons);
    }
}

// ---------------------------------------------------------------------------------------------
// CSFolderTree

std::u16string CSFolderTree::CountText(int imageCount)
{
    // Counts of 0 or below show nothing, 1 to 99 show their digits, and 100 or more show "+".
    if (imageCount < 1)
        return {};
    if (imageCount >= 100)
        return u"+";
    return platform::IntToText(imageCount);
}

void CSFolderTree::DrawRowBackground(int row, int rowTop)
{
    // Called by DrawRow with the tree's lock held, before the row's icons and name, which are
    // drawn over the band and keep their colours.
    if (row != m_dropHover.load())
        return;
    // The drag comes from another window, so ours is inactive: a faint brightening read as
    // the selection band there. The accent tint and frame match the grid's drop frame.
    // The tree's image is transparent where nothing is drawn: the band is made opaque.
    const int right = m_image.width - (m_scrollBar.IsVisible() ? 17 : 0) - 1;
    // The band is clipped to the image, so a row partly scrolled off the top or bottom only draws
    // its visible lines.
    const int top = std::max(0, rowTop), bottom = std::min(m_image.height, rowTop + m_rowHeight);
    // The accent is stored in blue, green, red order to match the pixel byte order written below.
    const uint8_t accent[3] = {ColourBlue(kDropAccent), ColourGreen(kDropAccent), ColourRed(kDropAccent)};
    for (int y = top; y < bottom; ++y) {
        const bool edgeRow = y < rowTop + 2 || y >= rowTop + m_rowHeight - 2;
        uint8_t* p = m_image.data + (size_t(y) * m_image.width + 1) * 4;
        for (int x = 1; x < right; ++x, p += 4) {
            // The two top and bottom lines and the two-pixel side edges take the full accent. The
            // inside moves 100/256 of the way towards it. For example a channel of 0 with an
            // accent of 200 becomes 0 + 200*100/256 = 78.
            const int a = edgeRow || x < 3 || x >= right - 2 ? 256 : 100;
            for (int c = 0; c < 3; ++c)
                p[c] = uint8_t(p[c] + (accent[c] - p[c]) * a / 256);
            p[3] = 255;
        }
    }
}

void CSFolderTree::DrawRowExtra(int row, int rowTop)
{
    // Called by DrawRow with the tree's lock held.
    if (row < 0 || row >= int(m_rows.size()))
        return;
    const TreeRow& r = m_rows[size_t(row)];
    const auto* node = static_cast<const CFolderNode*>(r.node);
    if (!node || node->nodeKind != kFolderNodeFolder)
        return;
    const std::u16string text = CountText(node->imageCount);
    const ImageList8* digits = page ? &page->Digits() : nullptr;
    // The digit strip needs 11 frames: 0 to 9, and "+" at frame 10.
    if (text.empty() || !digits || digits->size() < 11)
        return;
    // The count starts after the name's image, 3 pixels away for two digits and 6 pixels for a
    // single character (one digit or "+"). Each glyph then takes 5 pixels.
    int x = r.textX + node->textImage.width + (text.size() == 2 ? 3 : 6);
    const int y = rowTop + 7;
    for (char16_t c : text) {
        const int frame = c == u'+' ? 10 : int(c - u'0');
        FillThroughMask8(m_image, *(*digits)[size_t(frame)], x, y, 0xFF9AB4D2);
        x += 5;
    }
}

int CSFolderTree::RowAtY(int y) const
{
    if (m_rowHeight <= 0 || y < 0 || y >= Height())
        return -1;
    // The scroll offset is added before dividing. For example, with a row height of 20, a scroll
    // of 30 and y = 15, the row is 45/20 = 2.
    const int row = (y + m_scroll.load()) / m_rowHeight;
    return row < RowCount() ? row : -1;
}

void CSFolderTree::SetExpanderIcons(const ImageBuffer8* expanded, const ImageBuffer8* collapsed)
{
    // The icons are set under the tree's lock because DrawRow reads them on the render thread.
    platform::ScopedLock lock(m_lock);
    m_expandedIcon = expanded;
    m_collapsedIcon = collapsed;
    SetAllDirty(1);
}

// The rows hold node pointers. Clearing them under the lock means the render thread draws no node
// while nodes are freed or listed. Every caller here calls Rebuild afterwards.
void CSFolderTree::DropRows()
{
    platform::ScopedLock lock(m_lock);
    m_rows.clear();
    m_hovered = -1;
    m_hoveredExpander = -1;
    m_dropHover.store(-1);
}

bool CSFolderTree::OverScrollBar(int x) const
{
    // The right 17 pixels count as the scroll bar only while it is shown.
    return m_scrollState.shown && x >= Width() - 17;
}

int CSFolderTree::QueryDropFiles(int x, int y)
{
    // A pointer over the scroll bar clears any drop band and refuses the drop there.
    if (OverScrollBar(x)) {
        OnDragLeave();
        return 0;
    }
    const int row = RowAtY(y);
    // The answer is asked at every move: a row keeps accepting while the pointer stays on it;
    // only a change of row redraws.
    if (m_dropHover.exchange(row) != row)
        SetAllDirty(1);
    // A row of -1 (past the last row or outside the tree) also clears the band, through the
    // exchange above.
    return row >= 0 ? 1 : 0;
}

void CSFolderTree::OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags)
{
    // Return without Shift or Control moves focus to the grid when a node is selected. Otherwise
    // the key is swallowed. Return with a modifier goes on to the base tree.
    if (key == platform::vk::Return && !(flags & (platform::kKeyShiftDown | platform::kKeyControlDown))) {
        if (page && page->Host() && GetSelectedNode())
            page->Host()->FocusGrid();
        return;
    }
    CSTree::OnKeyDown(key, repeat, flags);
}

void CSFolderTree::OnDragLeave()
{
    if (m_dropHover.exchange(-1) >= 0)
        SetAllDirty(1);
}

int CSFolderTree::OnDropFiles(int x, int y, const std::vector<String16>* files)
{
    // The band is cleared first, so it goes away even when the drop is not used.
    const int hover = m_dropHover.exchange(-1);
    if (hover >= 0)
        SetAllDirty(1);
    if (!files || OverScrollBar(x) || !page)
        return 1; // the album takes every drop that lands on it
    const int row = RowAtY(y);
    if (row < 0)
        return 1;
    // The node is taken from the row under the pointer at drop time. A row whose path comes out
    // empty is ignored.
    const String16 target = GetFolderPath(static_cast<const CFolderNode*>(Row(row).node));
    if (target.empty())
        return 1;
    page->DropFilesInto(*files, target);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// CSFolderTag

std::u16string CSFolderTag::GetNodeText(const CTreeNode* node)
{
    const auto* n = static_cast<const CFolderNode*>(node);
    if (!n)
        return {};
    // A volume root holds its whole mount point: its name reads better in the bar.
    if (n->nodeKind >= kVolumeRemovable && n->Text())
        return String16(n->Text()).substr(0, size_t(kTagTextMax));
    String16 text = n->pathPiece.substr(0, size_t(kTagTextMax));
    if (text.size() > 1 && text.back() == u'/')
        text.pop_back();
    return text;
}

// ---------------------------------------------------------------------------------------------
// CSFolderPage

CSFolderPage::CSFolderPage() : CSTabPage(UiText(u"FolderTab"))
{
    // The tree reaches the page through this pointer for its digits, its host and drops.
    m_tree.page = this;
}

CSFolderPage::~CSFolderPage()
{
    // Members: out of the child list before the base goes, never deleted by it.
    for (CSprite* child : {static_cast<CSprite*>(&m_tree), static_cast<CSprite*>(&m_back),
                           static_cast<CSprite*>(&m_forward), static_cast<CSprite*>(&m_up),
                           static_cast<CSprite*>(&m_favourites), static_cast<CSprite*>(&m_newFolder),
                           static_cast<CSprite*>(&m_tag)})
        RemoveChild(child);
    // The tag lets go of its node before the nodes are freed, so it holds no pointer into them.
    m_tag.SetCurrentNode(nullptr);
    m_root.RemoveChildren();
}

CSButton& CSFolderPage::Button(int32_t id)
{
    // Any unknown id returns the new-folder button.
    switch (id) {
    case kBackId: return m_back;
    case kForwardId: return m_forward;
    case kUpId: return m_up;
    case kFavouritesId: return m_favourites;
    default: return m_newFolder;
    }
}

int CSFolderPage::OnCreate()
{
    // Any failed creation returns 0 at once. Children already added stay in the list.
    if (!m_tree.Create(this, m_window, kTreeId, 1, 0, kTreeTop, 100, 100))
        return 0;
    AddChild(&m_tree);
    struct Spec {
        CSButton& button;
        int32_t id;
        const char16_t* icon;
        const char16_t* tip;
    };
    const Spec specs[] = {{m_back, kBackId, u"prev.png", nullptr},
                          {m_forward, kForwardId, u"next.png", nullptr},
                          {m_up, kUpId, u"up.png", nullptr},
                          {m_favourites, kFavouritesId, u"fav.png", u"favtip"},
                          {m_newFolder, kNewFolderId, u"newfolder.png", u"newfolder"}};
    for (const Spec& s : specs) {
        if (!s.button.Create(this, m_window, s.id, 2, 0, 0, kButtonSize, kButtonSize) ||
            !s.button.Setup(nullptr, s.icon, 0, 0, 0, kButtonSize, kButtonSize))
            return 0;
        if (s.tip)
            s.button.SetTooltip(UiText(s.tip));
        AddChild(&s.button);
    }
    if (!m_tag.Create(this, m_window, kTagId, 2, 2, 0, 100, 20))
        return 0;
    // The tag stays hidden until SelectFolder shows it for a selected folder.
    m_tag.SetVisible(0);
    AddChild(&m_tag);
    // The favourites menu is created without a parent and is not added as a child.
    // ReleaseResources releases it separately.
    if (!m_favMenu.Create(nullptr, m_window, kFavMenuId, 200, 0, 0, 100, 100))
        return 0;
    // The digit strip is loaded only while it is empty, so this and InitTree load it at most once
    // between them.
    if ((m_digits.size() == 0))
        LoadUiImageStrip(UiImageFolder::Basic, u"smalldigi.png", 5, m_digits);
    UpdateButtons();
    return 1;
}

void CSFolderPage::SetPos(int x, int y, int width, int height)
{
    CSTabPage::SetPos(x, y, width, height);
    const int w = width, h = height;
    // The tree runs from y = 23 down to h - 22. The tag takes the bottom 20 pixels, and the
    // separator at h - 21 lies between them.
    m_tree.SetPos(0, kTreeTop, w, std::max(0, h - 45));
    m_favourites.SetPos(w - 20, 0, kButtonSize, kButtonSize);
    m_newFolder.SetPos(w - 40, 0, kButtonSize, kButtonSize);
    m_back.SetPos(0, 0, kButtonSize, kButtonSize);
    m_forward.SetPos(20, 0, kButtonSize, kButtonSize);
    // Back and forward sit side by side. The up button leaves a 5-pixel gap after them.
    m_up.SetPos(45, 0, kButtonSize, kButtonSize);
    m_tag.SetPos(2, h - 20, std::max(0, w - 4), 20);
    SetAllDirty(1);
}

void CSFolderPage::DrawSeparators()
{
    // Called with the page's lock held (OnDraw).
    ImageBuffer8& img = m_image;
    if (!img.data)
        return;
    // The whole image is first made transparent, so only the two lines are drawn over the page's
    // background.
    std::memset(img.data, 0, size_t(img.width) * img.height * 4);
    const int w = img.width;
    for (int row : {21, img.height - 21}) {
        if (row < 0 || row >= img.height)
            continue;
        for (int x = 0; x < w; ++x) {
            // 32 at both ends, 96 in the middle.
            const int half = std::max(1, (w - 1) / 2);
            const int d = std::abs(x - (w - 1) / 2);
            // For example with w = 201, half is 100. At x = 100, d is 0 and the grey is 96. At x =
            // 0 or x = 200, d is 100 and the grey is 96 - 64 = 32.
            const uint8_t g = uint8_t(96 - 64 * std::min(d, half) / half);
            uint8_t* p = img.data + (size_t(row) * w + x) * 4;
            p[0] = p[1] = p[2] = g;
            p[3] = 255;
        }
    }
}

int CSFolderPage::OnDraw(uint32_t time)
{
    int drew = 0;
    if (AllDirty()) {
        DrawSeparators();
        drew = 1;
    }
    // The drive check: timed here, run on the UI thread.
    const uint32_t now = time ? time : platform::GetTickCount32();
    // The first draw only stamps the time, so the first check comes one full period after the page
    // is first drawn.
    if (!m_driveCheckStarted.exchange(1)) {
        m_lastDriveCheck.store(now);
    } else if (now - m_lastDriveCheck.load() >= kDriveCheckPeriodMs && !m_driveCheckPending.exchange(1)) {
        m_lastDriveCheck.store(now);
        // The pending flag is cleared again if the post fails, so a later frame can retry.
        // Otherwise the kMsgCheckDrives handler clears it.
        if (!::PostSpriteMessage(this, kMsgCheckDrives, 0, 0, this))
            m_driveCheckPending.store(0);
    }
    // Asking for a frame after the period keeps OnDraw, and with it the drive check, running while
    // nothing else draws.
    AskFrameIn(m_window, kDriveCheckPeriodMs);
    return drew;
}

void CSFolderPage::ReleaseResources(int flag)
{
    // References into the nodes go first: the tag, the current folder, then the tree's rows. Only
    // after that are the nodes freed.
    m_tag.SetCurrentNode(nullptr);
    m_current = nullptr;
    m_tree.SetRoot(nullptr); // no rows: the render thread reads no node while they go
    m_root.RemoveChildren();
    m_history.clear();
    m_historyPos = -1;
    for (CSprite* child : {static_cast<CSprite*>(&m_tree), static_cast<CSprite*>(&m_back),
                           static_cast<CSprite*>(&m_forward), static_cast<CSprite*>(&m_up),
                           static_cast<CSprite*>(&m_favourites), static_cast<CSprite*>(&m_newFolder),
                           static_cast<CSprite*>(&m_tag)}) {
        RemoveChild(child);
        child->ReleaseResources(flag);
    }
    m_favMenu.ReleaseResources(flag);
    CSTabPage::ReleaseResources(flag);
}

void CSFolderPage::Busy(bool on)
{
    if (!m_window)
        return;
    if (on) {
        // Calls nest through m_busyDepth. Only the first Busy(true) begins the busy area, and only
        // the matching last Busy(false) ends it. Without a window nothing is counted.
        if (m_busyDepth++ == 0) {
            const SRect page = LocalToWindowRect({0, 0, Width(), Height()});
            const int cx = (page.left + page.right) / 2, cy = (page.top + page.bottom) / 2;
            m_window->BeginBusy({cx - kBusySize / 2, cy - kBusySize / 2, cx + kBusySize / 2, cy + kBusySize / 2});
        }
    } else if (m_busyDepth > 0 && --m_busyDepth == 0) {
        m_window->EndBusy();
    }
}

int CSFolderPage::AskText(std::u16string& text, const char16_t* captionKey, const char16_t* promptKey, int maxLength)
{
    if (m_askText)
        return m_askText(text, captionKey, promptKey, maxLength);
    // The buffer holds maxLength characters plus a zero that is never overwritten. Text longer
    // than maxLength is cut. On cancel the text is left unchanged and 0 is returned.
    std::vector<char16_t> buffer(size_t(maxLength) + 1, 0);
    std::copy_n(text.begin(), std::min(text.size(), size_t(maxLength)), buffer.begin());
    const SPoint corner = LocalToWindowPoint({10, 30});
    if (!InputString(buffer.data(), maxLength + 1, UiText(captionKey), UiText(promptKey), corner.x, corner.y))
        return 0;
    text = buffer.data();
    return 1;
}

int CSFolderPage::Message(const char16_t* text, int kind, int buttons)
{
    // A set m_messageBox replaces the sprite message box.
    if (m_messageBox)
        return m_messageBox(text, kind, buttons);
    return SpriteMessageBox(text, kind, buttons);
}

void CSFolderPage::ShowRoot()
{
    m_tree.SetRoot(&m_root);
}

int CSFolderPage::InitTree()
{
    // The only failure is a folder icon strip that cannot be loaded. The expander icons are set
    // only when the strip reaches kFolderIconCollapsed.
    if ((m_icons.size() == 0) && !LoadUiImageStrip(UiImageFolder::Skin, u"foldertree.png", 16, m_icons))
        return 0;
    if (m_icons.size() > size_t(kFolderIconCollapsed)) {
        m_tree.SetExpanderIcons(m_icons[kFolderIconExpanded], m_icons[kFolderIconCollapsed]);
    }
    if ((m_digits.size() == 0))
        LoadUiImageStrip(UiImageFolder::Basic, u"smalldigi.png", 5, m_digits);
    WriteUiLog(u"Init Root Folder");
    // The tag, the current folder and the rows drop their node pointers before BuildDriveRoots
    // replaces every node.
    m_tag.SetCurrentNode(nullptr);
    m_tag.Rebuild();
    m_current = nullptr;
    m_tree.SetRoot(nullptr);
    BuildDriveRoots(m_root, false, &m_icons);
    m_history.clear();
    m_historyPos = -1;
    ShowRoot();
    WriteUiLog(u"Goto Path");
    if (m_config.startFolder && m_config.startFolder[0])
        GoToPath(StringView16(m_config.startFolder, platform::TextLength(m_config.startFolder, kStartFolderChars)));
    UpdateButtons();
    WriteUiLog(u"Folder Init over");
    return 1;
}

int CSFolderPage::GoToPath(StringView16 path)
{
    // Only an absolute, existing folder within kPathMax is accepted.
    if (path.empty() || path.size() > kPathMax || path.front() != u'/' || !platform::IsDirectory(path))
        return 0;
    {
        // The probe opens the folder once to make sure it can be listed. A folder that exists but
        // cannot be read returns 0 before the tree is touched.
        platform::FolderLister probe;
        if (!probe.Open(path, u"*"))
            return 0;
    }
    WriteUiLog(u"Path check OK");
    CFolderNode* node = nullptr;
    // The rows go first, so the render thread reads no node while nodes are listed; Rebuild
    // brings them back.
    m_tree.DropRows();
    node = FindFolderNode(m_root, path, &m_icons);
    if (node)
        ExpandAncestors(node, &m_icons);
    m_tree.Rebuild();
    if (!node)
        return 0;
    // The tree selection and SelectFolder both happen here, so the grid, the tag and the history
    // follow the new folder.
    m_tree.SelectNode(node, true);
    SelectFolder(node);
    WriteUiLog(u"Path Go to OK");
    return 1;
}

void CSFolderPage::SelectFolder(CFolderNode* node)
{
    // Selecting the current node again does nothing: no new listing and no history change.
    if (node == m_current)
        return;
    m_current = node;
    if (!node) {
        m_tag.SetCurrentNode(nullptr);
        m_tag.Rebuild();
        m_tag.SetVisible(0);
        UpdateButtons();
        return;
    }
    const String16 p = GetFolderPath(node);
    ReportFolderShown(p);
    // The folder watch, if the host has one, is moved to the new path before the grid is listed.
    if (m_host)
        if (CFolderWatchThread* watch = m_host->FolderWatch())
            watch->SetWatchPath(p);
    Busy(true);

    // History: a step to a neighbour entry moves the position; anything else cuts and appends.
    const int n = int(m_history.size());
    int& k = m_historyPos;
    // For example, with history [A, B, C] at position 2, going back to B matches entry 1, so the
    // position becomes 1 and nothing is cut. Selecting D from there matches no neighbour, so the
    // history is cut to [A, B] and D is appended, giving [A, B, D] at position 2.
    if (k > 0 && k - 1 < n && m_history[size_t(k - 1)] == p)
        k = k - 1;
    else if (k < n - 1 && k + 1 >= 0 && m_history[size_t(k + 1)] == p)
        k = k + 1;
    else if (n > 0 && m_history[size_t(n - 1)] == p)
        k = n - 1;
    else if (k >= 0 && k < n && m_history[size_t(k)] == p)
        ;
    else {
        // A position of -1 means the history was just cleared, so nothing is cut before the
        // append.
        if (k != -1)
            m_history.resize(size_t(k + 1));
        m_history.push_back(p);
        k = int(m_history.size()) - 1;
    }

    m_tag.SetCurrentNode(node);
    m_tag.Rebuild();
    m_tag.SetVisible(1);
    UpdateButtons();
    // In search mode the grid keeps the search results, so the folder is not listed into it.
    if (!m_host || !m_host->IsSearchMode())
        ListFolderImages(1);
    // A path the field cannot hold keeps the previous start folder (a cut one names another).
    if (m_config.startFolder && p.size() < kStartFolderChars) {
        // The field is zeroed before the copy. Because the path is shorter than the field, at
        // least one terminating zero always follows it.
        std::fill(m_config.startFolder, m_config.startFolder + kStartFolderChars, u'\0');
        std::copy(p.begin(), p.end(), m_config.startFolder);
    }
    Busy(false);
}

void CSFolderPage::UpdateButtons()
{
    const int n = int(m_history.size()), k = m_historyPos;
    auto set = [](CSButton& b, bool on) {
        b.SetEnabled(on ? 1 : 0);
        b.SetOpacity(on ? 255 : kDisabledOpacity);
        b.SetAllDirty(1);
    };
    set(m_back, k > 0);
    set(m_forward, k != -1 && k < n - 1);
    set(m_up, m_current && m_current->ParentFolder() && m_current->ParentFolder()->nodeKind != kFolderNodeRoot);
    set(m_newFolder, m_current != nullptr);
}

void CSFolderPage::ListFolderImages(int clear)
{
    if (!m_host || !m_current)
        return;
    const bool c = clear != 0;
    const String16 folder = GetFolderPath(m_current);
    // The host gets begin, entries, then end, each with the same clear flag.
    m_host->BeginFolderListing(c);
    // Only folder nodes get the leading ".." entry, which carries the parent folder's last write
    // time. Volume roots have none.
    if (m_current->nodeKind == kFolderNodeFolder) {
        platform::FileInfo parentInfo;
        platform::GetFileInfo(ParentFolderPath(folder), parentInfo);
        m_host->AddFolderEntry(-2, folder + u"..", parentInfo.lastWrite, c);
    }
    platform::FolderLister lister;
    if (lister.Open(folder, u"*")) {
        platform::FileInfo info;
        while (lister.Next(info)) {
            if (info.name.empty() || info.name.front() == u'.')
                continue;
            const String16 path = folder + info.name;
            if (path.size() > kPathMax)
                continue; // never cut to another file's name
            // Folders are passed with type -2 and images with their image type. Files of any other
            // type are left out.
            if (info.isDirectory) {
                m_host->AddFolderEntry(-2, path, info.lastWrite, c);
            } else {
                const int type = ImageTypeFromExtension(info.name.c_str());
                if (type != kImageTypeOther)
                    m_host->AddFolderEntry(type, path, info.lastWrite, c);
            }
        }
    }
    m_host->EndFolderListing(c);
}

void CSFolderPage::RefreshCurrentFolder()
{
    if (!m_current)
        return;
    // The shown folder may be gone: the nearest folder that still exists takes its place.
    CFolderNode* node = m_current;
    // The walk climbs past deleted folders and stops at the first folder that still exists, or at
    // a volume root, which is not checked. A result of the root node means nothing is left to
    // show.
    while (node && node->nodeKind == kFolderNodeFolder && !platform::IsDirectory(GetFolderPath(node)))
        node = node->ParentFolder();
    if (!node || node->nodeKind == kFolderNodeRoot)
        return;
    if (node != m_current) {
        // RefreshFolderNode below deletes the nodes of folders that are gone, which may include
        // the old current node. The tag and m_current let go of it first, and the null m_current
        // also makes SelectFolder below take the new node.
        m_tag.SetCurrentNode(nullptr);
        m_tag.Rebuild();
        m_current = nullptr;
    }
    m_tree.DropRows();
    RefreshFolderNode(node, &m_icons);
    m_tree.Rebuild();
    m_tree.SelectNode(node, false);
    if (node != m_current)
        SelectFolder(node);
}

// Only folders whose nodes are already listed are recounted. Paths in unlisted parts of the tree
// are skipped.
void CSFolderPage::RecountFolders(const std::vector<String16>& folders)
{
    m_tree.DropRows();
    for (const String16& f : folders)
        RecountFolderNode(FindLoadedFolderNode(m_root, f), &m_icons);
    m_tree.Rebuild();
}

void CSFolderPage::RefreshAfterChange()
{
    if (m_host)
        m_host->RefreshList();
    RefreshCurrentFolder();
}

int CSFolderPage::IsFixedDrivePair(StringView16 a, StringView16 b) const
{
    if (a.empty() || b.empty() || a.front() != u'/' || b.front() != u'/')
        return 0;
    VolumeReader reader;
    {
        std::lock_guard<std::mutex> lock(g_volumeMutex);
        reader = g_volumeReader;
    }
    const std::vector<platform::Volume> volumes = reader ? reader() : platform::ListVolumes();
    platform::Volume va, vb;
    if (!platform::VolumeOfPath(a, volumes, va) || !platform::VolumeOfPath(b, volumes, vb))
        return 0;
    // Both paths must lie on volumes of fixed kind. Whether they share one volume is not checked.
    return VolumeKindOf(va) == kVolumeFixed && VolumeKindOf(vb) == kVolumeFixed ? 1 : 0;
}

int CSFolderPage::DropFilesInto(const std::vector<String16>& files, const String16& folder)
{
    std::vector<String16> images;
    for (const String16& f : files) {
        // Over-long paths are refused, never cut; folders and other files are ignored.
        if (f.empty() || f.size() > kPathMax || f.front() != u'/' || !platform::IsRegularFile(f))
            continue;
        if (ImageTypeFromExtension(String16(platform::FileNamePart(f)).c_str()) == kImageTypeOther)
            continue;
        images.push_back(f);
    }
    if (images.empty() || folder.size() > kPathMax || !platform::IsDirectory(folder))
        return 0;
    // Move or copy is decided once, from the first image and the target folder, and the same
    // choice applies to every file.
    const bool move = IsFixedDrivePair(images.front(), folder) != 0;
    const int placed = PlaceFiles(images, WithSlash(folder), move);
    // The target is always recounted. On a move, each source folder is recounted too, since it has
    // lost photos.
    std::vector<String16> changed{WithSlash(folder)};
    if (move)
        for (const String16& f : images)
            changed.push_back(ParentFolderPath(f));
    RecountFolders(changed);
    RefreshAfterChange();
    return placed;
}

int CSFolderPage::RefreshDrives()
{
    // Root nodes whose path is no longer among the volumes are removed, whatever their kind, but
    // only removable volumes are added after the start.
    const std::vector<FolderVolume> volumes = ReadFolderVolumes(false);
    bool changed = false;
    std::vector<CFolderNode*> gone;
    for (size_t i = 0; i < m_root.children.size(); ++i) {
        CFolderNode* r = m_root.Child(i);
        const bool present = std::any_of(volumes.begin(), volumes.end(),
                                         [&](const FolderVolume& v) { return v.path == r->pathPiece; });
        if (!present)
            gone.push_back(r);
    }
    std::vector<const FolderVolume*> added;
    for (const FolderVolume& v : volumes) {
        if (v.kind != kVolumeRemovable)
            continue; // other kinds are not added after the start
        const bool known = std::any_of(m_root.children.begin(), m_root.children.end(), [&](const CTreeNode* n) {
            return static_cast<const CFolderNode*>(n)->pathPiece == v.path;
        });
        if (!known)
            added.push_back(&v);
    }
    changed = !gone.empty() || !added.empty();
    if (!changed)
        return 0;

    // The current folder's path is kept as text, because its node may be deleted below. GoToPath
    // then finds it again in the new tree, and if it has gone, no folder is selected and the tag
    // stays hidden.
    const String16 remembered = GetFolderPath(m_current);
    m_tag.SetCurrentNode(nullptr);
    m_tag.Rebuild();
    {
        m_current = nullptr;
        // The rows are detached before any root node is deleted, so the render thread reads none
        // of them.
        m_tree.SetRoot(nullptr);
        for (CFolderNode* r : gone) {
            auto it = std::find(m_root.children.begin(), m_root.children.end(), r);
            if (it != m_root.children.end()) {
                m_root.children.erase(it);
                r->ClearSubtree();
                delete r;
            }
        }
        for (const FolderVolume* v : added) {
            auto* node = new CFolderNode;
            node->nodeKind = v->kind;
            node->pathPiece = v->path;
            node->SetText(v->text.c_str());
            m_root.AddChild(node);
            ExpandFolderNode(node, 1, &m_icons);
        }
    }
    // The history is cleared, because its entries may name folders on a volume that has gone.
    m_history.clear();
    m_historyPos = -1;
    ShowRoot();
    m_tag.SetVisible(0);
    if (!remembered.empty())
        GoToPath(remembered);
    UpdateButtons();
    return 1;
}

void CSFolderPage::NewFolder()
{
    if (!m_current)
        return;
    std::u16string name;
    if (!AskText(name, u"New folder", u"New Folder Tip", kNewFolderNameMax))
        return;
    // A name rejected by IsValidFolderName is reported. An existing path or a failed creation
    // returns without a message.
    if (!IsValidFolderName(name)) {
        Message(UiText(u"badfoldername"), kMbError, kMbOk);
        return;
    }
    const String16 path = GetFolderPath(m_current) + name;
    if (path.size() > kPathMax || platform::PathExists(path) || !platform::CreateFolder(path))
        return; // not reported, as the shell's own folder creation
    // The refresh re-lists the current folder through RefreshCurrentFolder, so the new folder
    // appears in the tree and the grid.
    RefreshAfterChange();
}

void CSFolderPage::GoBack()
{
    const int k = m_historyPos;
    // Going through GoToPath makes SelectFolder find the previous entry as a neighbour, so the
    // position moves back and nothing is cut.
    if (k >= 1 && k < int(m_history.size()))
        GoToPath(String16(m_history[size_t(k - 1)]));
}

void CSFolderPage::GoForward()
{
    const int k = m_historyPos;
    if (k + 1 >= 0 && k + 1 < int(m_history.size()))
        GoToPath(String16(m_history[size_t(k + 1)]));
}

void CSFolderPage::GoUp()
{
    if (!m_current)
        return;
    // A volume root's parent is the root node, so up stops there.
    CFolderNode* parent = m_current->ParentFolder();
    if (!parent || parent->nodeKind == kFolderNodeRoot)
        return;
    // Unlike GoBack, this selects the node directly. SelectFolder appends the parent to the
    // history unless it is a neighbouring or the last entry.
    m_tree.SelectNode(parent, true);
    SelectFolder(parent);
}

int CSFolderPage::OnSpriteMessage(SpriteMessage* message)
{
    if (!message)
        return 0;
    switch (message->code) {
    case MSG_COMMAND:
        switch (int32_t(message->param1)) {
        case kBackId: GoBack(); return 1;
        case kForwardId: GoForward(); return 1;
        case kUpId: GoUp(); return 1;
        case kFavouritesId: ShowFavouritesMenu(); return 1;
        case kTagId: return 1;
        case kNewFolderId: NewFolder(); return 1;
        default: break;
        }
        break;
    case MSG_TREE_EXPAND: {
        // The node pointer of a queued message may be gone: only a node still in the tree counts.
        auto* node = reinterpret_cast<CFolderNode*>(message->param2);
        if (!node || !IsFolderNodeIn(&m_root, node))
            return 1;
        Busy(true);
        m_tree.DropRows();
        // Opening a node adds folders made since it was listed, and lists its unlisted children
        // one level so their expanders show. Closing a node only rebuilds the rows.
        if (node->expanded) {
            // Folders made since the node was listed (a card copied in, a folder made in a file
            // manager) show on opening it, and each child learns of new folders inside it, so
            // that it can be opened too. Nodes already there are kept as they are.
            if (node->childrenLoaded)
                AddNewChildren(node, &m_icons);
            for (size_t i = 0; i < node->children.size(); ++i) {
                CFolderNode* child = node->Child(i);
                if (child->childrenLoaded)
                    AddNewChildren(child, &m_icons);
                else
                    ExpandFolderNode(child, 1, &m_icons);
            }
        }
        m_tree.Rebuild();
        // When a closed node hides the current folder, the closed node becomes the selection and
        // the grid follows it. Otherwise the current folder stays selected.
        if (!node->expanded && m_current && m_current != node && IsAncestorOf(node, m_current)) {
            m_tree.SelectNode(node, true);
            SelectFolder(node);
        } else if (m_current) {
            m_tree.SelectNode(m_current, false);
        }
        Busy(false);
        return 1;
    }
    case MSG_TREE_SELECT: {
        // The tree's own selection now, not the queued pointer.
        auto* node = static_cast<CFolderNode*>(m_tree.GetSelectedNode());
        if (node)
            SelectFolder(node);
        return 1;
    }
    case MSG_TREE_BACK: GoBack(); return 1;
    case MSG_MENU_COMMAND: OnFavouriteCommand(int32_t(message->param1)); return 1;
    case MSG_TAG_SELECT: {
        auto* node = reinterpret_cast<CFolderNode*>(message->param2);
        // The tag's node is followed by its path through GoToPath, so the whole path is checked
        // and the tree is re-listed along the way.
        if (node && IsFolderNodeIn(&m_root, node))
            GoToPath(GetFolderPath(node));
        return 1;
    }
    case kMsgCheckDrives:
        // The pending flag is cleared before RefreshDrives, so OnDraw may queue the next check
        // after another full period.
        m_driveCheckPending.store(0);
        RefreshDrives();
        return 1;
    default: break;
    }
    return CSTabPage::OnSpriteMessage(message);
}
