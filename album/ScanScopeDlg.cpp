// The scan scope dialog: a check-box tree of the fixed volumes; OK stores the topmost checked
// folders as the folders the photo scan covers.
#include "album/ScanScopeDlg.h"

#include "platform/DialogTemplate.h"
#include "platform/Format.h"
#include "platform/Path.h"
#include "ui/MessageBox.h"
#include "ui/RenderWindow.h"
#include "ui/UiSeams.h"

#include <memory>

using platform::String16;
using platform::StringView16;

namespace {

// Side of the square busy mark drawn while a folder loads; it is centred on the dialog, so a
// centre of (300, 200) gives the box from (255, 155) to (345, 245).
constexpr int kBusySize = 90;
// Longest path CollectChecked keeps; a checked folder with a longer path is dropped from the list,
// never shortened.
constexpr size_t kPathMax = 1023;

// Depth-first search of the loaded nodes. The tree messages below use it to check that a node
// pointer they receive belongs to this dialog's tree before touching it.
bool NodeIsIn(const CTreeNode* root, const CTreeNode* wanted)
{
    if (root == wanted)
        return true;
    for (const CTreeNode* child : root->children)
        if (NodeIsIn(child, wanted))
            return true;
    return false;
}

// Only the children are looked at, never the node itself. The walk stops at each checked folder,
// so checking A and A/B lists only A.
void CollectChecked(const CFolderNode& node, std::vector<String16>& out)
{
    for (size_t i = 0; i < node.children.size(); ++i) {
        const CFolderNode* child = node.Child(i);
        if (child->checkMark) {
            const String16 path = GetFolderPath(child);
            if (!path.empty() && path.size() <= kPathMax)
                out.push_back(path);
            // A checked folder with an empty or overlong path is skipped together with everything
            // below it.
            continue; // what lies inside a checked folder is covered by it
        }
        CollectChecked(*child, out);
    }
}

} // namespace

// Marks the node and every loaded descendant; folders loaded later start unmarked, and
// IsCheckedOrAncestor still shows them as checked. Null does nothing.
void SetCheckTree(CFolderNode* node, int32_t value)
{
    if (!node)
        return;
    node->checkMark = value;
    for (size_t i = 0; i < node->children.size(); ++i)
        SetCheckTree(node->Child(i), value);
}

// 1 when the node or any ancestor is marked, so a folder under a checked one counts as checked
// even if its own mark is 0.
int IsCheckedOrAncestor(const CFolderNode* node)
{
    for (const CFolderNode* n = node; n; n = n->ParentFolder())
        if (n->checkMark)
            return 1;
    return 0;
}

std::vector<String16> CollectCheckedFolders(const CFolderNode& root)
{
    std::vector<String16> out;
    CollectChecked(root, out);
    return out;
}

// ---------------------------------------------------------------------------------------------
// CSCheckFolderTree

int CSCheckFolderTree::OnCreate()
{
    if (!CSTree::OnCreate())
        return 0;
    m_selectionBar = 0; // every click on a row toggles it, also on the selected one
    m_clickRipple = 0;
    // The strip is loaded only while empty: once ReleaseResources has freed it, the next OnCreate
    // loads it again.
    if ((m_boxes.size() == 0))
        LoadUiImageStrip(UiImageFolder::Basic, u"checkbox.png", 20, m_boxes);
    return 1;
}

int CSCheckFolderTree::DrawRow(int row)
{
    // Called with the tree's lock held; the box takes the folder icon's place.
    if (row >= 0 && row < int(m_rows.size()) && m_boxes.size() >= 2) {
        // The icon is set again at every draw, so a check inherited from an ancestor shows without
        // changing the node's own mark. Strip index 1 is the ticked box and 0 the empty one.
        auto* node = static_cast<CFolderNode*>(m_rows[size_t(row)].node);
        node->icon = m_boxes[IsCheckedOrAncestor(node) ? 1 : 0];
    }
    return CSTree::DrawRow(row);
}

void CSCheckFolderTree::DrawRowExtra(int row, int rowTop)
{
    if (row >= 0 && row < int(m_rows.size()) && IsCheckedOrAncestor(static_cast<CFolderNode*>(m_rows[size_t(row)].node)))
        BrightenBand(rowTop, 64, m_rowHeight);
}

// Resetting the hover indices together with the rows keeps them from pointing past the emptied
// list until Rebuild lists the rows again.
void CSCheckFolderTree::DropRows()
{
    platform::ScopedLock lock(m_lock);
    m_rows.clear();
    m_hovered = -1;
    m_hoveredExpander = -1;
}

void CSCheckFolderTree::ReleaseResources(int flag)
{
    {
        platform::ScopedLock lock(m_lock);
        // Freed under the tree lock because DrawRow reads m_boxes while holding it.
        FreeImageList8(m_boxes);
    }
    CSTree::ReleaseResources(flag);
}

// ---------------------------------------------------------------------------------------------
// CSearchScopeDlg

CSearchScopeDlg::~CSearchScopeDlg()
{
    // The tree lets go of the root before the nodes are freed, so it never points into freed
    // folders.
    RemoveChild(&m_tree);
    m_tree.SetRoot(nullptr);
    m_root.RemoveChildren();
}

int CSearchScopeDlg::Message(const char16_t* text, int kind, int buttons)
{
    // A message function, when set, replaces SpriteMessageBox and its answer is returned.
    if (m_messageBox)
        return m_messageBox(text, kind, buttons);
    return SpriteMessageBox(text, kind, buttons);
}

int CSearchScopeDlg::OnInitDialog()
{
    if ((m_icons.size() == 0) && !LoadUiImageStrip(UiImageFolder::Skin, u"foldertree.png", 16, m_icons))
        return 0;
    CSprite* label = GetControl(kStaticId);
    if (!label)
        return 0;
    const SRect r = label->Rect();
    // The tree is created and added once; ReleaseResources clears m_treeAdded, so a later
    // OnInitDialog creates it again.
    if (!m_treeAdded) {
        if (!m_tree.Create(this, m_window, kTreeId, 2, r.left, r.bottom + 10, r.right, Height() - 35))
            return 0;
        AddChild(&m_tree);
        m_treeAdded = true;
    }
    // The tree is detached while BuildDriveRoots refills m_root, and attached again at the end.
    m_tree.SetRoot(nullptr);
    BuildDriveRoots(m_root, true, &m_icons);
    for (const ScanFolderEntry& e : m_scanFolders)
        CheckScanPath(platform::BufferView(e.path));
    // Nothing chosen yet: the proposal is ticked, so that Enter takes it. A proposal outside the
    // fixed disks is left out quietly (it is no folder the user named).
    if (m_scanFolders.empty() && !proposed.empty()) {
        m_tree.DropRows();
        if (CFolderNode* node = FindFolderNode(m_root, proposed, &m_icons)) {
            ExpandAncestors(node, &m_icons);
            SetCheckTree(node, 1);
        }
        m_tree.Rebuild();
    }
    m_tree.SetRoot(&m_root);
    return 1;
}

int CSearchScopeDlg::CheckScanPath(StringView16 path)
{
    CFolderNode* node = nullptr;
    // The rows go first: the render thread reads no node while nodes are listed.
    m_tree.DropRows();
    node = FindFolderNode(m_root, path, &m_icons);
    if (node) {
        ExpandAncestors(node, &m_icons);
        SetCheckTree(node, 1);
    }
    m_tree.Rebuild();
    if (node)
        return 1;
    // The path goes in as an argument, never as a format.
    const std::optional<String16> text = platform::Format(StringView16(UiText(u"pathnotfind")), String16(path));
    // When formatting fails, the text and the path are joined with a space.
    Message(text ? text->c_str() : (String16(UiText(u"pathnotfind")) + u" " + String16(path)).c_str(), kMbError,
            kMbOk);
    return 0;
}

void CSearchScopeDlg::ToggleNode(CFolderNode* node)
{
    if (!node)
        return;
    {
        platform::ScopedLock lock(m_tree.Lock());
        // An unmarked node gets its whole subtree marked. A marked node is cleared only when no
        // ancestor is marked: with A and A/B both marked, a click on B changes nothing, and a
        // click on A clears both.
        if (!node->checkMark)
            SetCheckTree(node, 1);
        else if (!(node->ParentFolder() && IsCheckedOrAncestor(node->ParentFolder())))
            SetCheckTree(node, 0);
    }
    // Every row is redrawn, because a subtree's marks may have changed.
    m_tree.SetAllDirty(1);
}

int CSearchScopeDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (!message)
        return 0;
    if (message->code == MSG_TREE_SELECT && message->sender == &m_tree) {
        auto* node = reinterpret_cast<CFolderNode*>(message->param2);
        if (node && NodeIsIn(&m_root, node))
            ToggleNode(node);
        return 1;
    }
    if (message->code == MSG_TREE_EXPAND && message->sender == &m_tree) {
        auto* node = reinterpret_cast<CFolderNode*>(message->param2);
        if (!node || !NodeIsIn(&m_root, node))
            return 1;
        if (m_window) {
            const SRect me = Rect();
            const int cx = (me.left + me.right) / 2, cy = (me.top + me.bottom) / 2;
            m_window->BeginBusy({cx - kBusySize / 2, cy - kBusySize / 2, cx + kBusySize / 2, cy + kBusySize / 2});
        }
        m_tree.DropRows();
        // On expanding, each child that has not loaded yet gets one level loaded before the rows
        // are listed again.
        if (node->expanded) {
            for (size_t i = 0; i < node->children.size(); ++i)
                if (!node->Child(i)->childrenLoaded)
                    ExpandFolderNode(node->Child(i), 1, &m_icons);
        }
        m_tree.Rebuild();
        // A collapse clears the selection.
        if (!node->expanded)
            m_tree.SetSelection(-1, false, false);
        if (m_window)
            m_window->EndBusy();
        return 1;
    }
    return CDialogSprite::OnSpriteMessage(message);
}

void CSearchScopeDlg::OnOK()
{
    std::vector<String16> checked;
    {
        platform::ScopedLock lock(m_tree.Lock());
        // Collected under the tree lock, because the render thread reads these nodes.
        checked = CollectCheckedFolders(m_root);
    }
    // With nothing checked the error is shown and the dialog stays open.
    if (checked.empty()) {
        Message(UiText(u"nopathset"), kMbError, kMbOk);
        return;
    }
    std::vector<ScanFolderEntry> list;
    for (const String16& p : checked) {
        ScanFolderEntry e;
        platform::CopyText(e.path, p);
        list.push_back(e);
    }
    m_scanFolders = std::move(list);
    Message(UiText(u"restartneed"), kMbInformation, kMbOk);
    // The result is set to 1 only when UpdateData succeeds.
    if (UpdateData(1))
        SetResult(1);
}

void CSearchScopeDlg::ReleaseResources(int flag)
{
    RemoveChild(&m_tree);
    m_tree.ReleaseResources(flag);
    // Cleared so that the next OnInitDialog creates and adds the tree again.
    m_treeAdded = false;
    m_tree.SetRoot(nullptr);
    m_root.RemoveChildren();
    CDialogSprite::ReleaseResources(flag);
}

int RunSearchScopeDialog(std::vector<ScanFolderEntry>& scanFolders, const String16& dialogFolder,
                         const String16& proposed)
{
    // With no folder given, the template comes from the program folder's "dialogs".
    const String16 folder =
        dialogFolder.empty() ? platform::JoinPath(platform::ProgramFolder(), u"dialogs") : dialogFolder;
    std::unique_ptr<platform::DialogTemplate> t = platform::DialogTemplate::Load(folder, CSearchScopeDlg::kTemplateId);
    CSearchScopeDlg dialog(scanFolders);
    dialog.proposed = proposed;
    dialog.m_dimRequest = 1;
    if (!t || !dialog.CreateFromTemplate(*t, 0, 0, 0, 0)) {
        WriteUiLog(u"The scan scope dialog cannot be made");
        return 0;
    }
    // 1 only when the dialog ended with result 1, which OnOK sets after storing the list.
    return dialog.DoModal() == 1 ? 1 : 0;
}
