// Tree nodes: ownership of children, text and text image.
#include "ui/TreeNode.h"

CTreeNode::~CTreeNode()
{
    // The qualified call runs CTreeNode's own Clear.
    CTreeNode::Clear();
}

void CTreeNode::RemoveChildren()
{
    std::vector<CTreeNode*> old;
    // Swapping first leaves children empty while the old ones are cleared through their virtual
    // Clear and deleted.
    old.swap(children);
    for (CTreeNode* child : old) {
        child->Clear();
        delete child;
    }
}

void CTreeNode::Clear()
{
    RemoveChildren();
    expanded = 0;
    FreeImageBuffer(textImage);
    m_text.clear();
    m_hasText = false;
}

CTreeNode* CTreeNode::AddChild(CTreeNode* child)
{
    if (child) {
        child->parent = this;
        children.push_back(child);
    }
    return child;
}

void CTreeNode::SetText(const char16_t* text)
{
    // A null text stays distinct from an empty one: Text() returns null only for null.
    m_hasText = text != nullptr;
    m_text = text ? text : u"";
}

void CTreeNode::ClearSubtree()
{
    std::vector<CTreeNode*> old;
    old.swap(children);
    for (CTreeNode* child : old) {
        child->ClearSubtree();
        delete child;
    }
    expanded = 0;
    FreeImageBuffer(textImage);
    m_text.clear();
    m_hasText = false;
}

int CTreeNode::GetDepth() const
{
    int depth = 0;
    // Counts ancestors by walking parent links: a child of a parentless root gives 1.
    for (const CTreeNode* p = parent; p; p = p->parent)
        ++depth;
    return depth;
}

namespace {

char16_t FoldLetter(char16_t c)
{
    // Folds only ASCII a to z; other characters compare as they are.
    return c >= u'a' && c <= u'z' ? char16_t(c - (u'a' - u'A')) : c;
}

} // namespace

int CompareTreeNodesByText(const CTreeNode* const* a, const CTreeNode* const* b)
{
    const char16_t* x = (*a)->Text();
    const char16_t* y = (*b)->Text();
    // A node without text sorts first; two such nodes give 0 - 0, equal.
    if (!x || !y)
        return (x ? 1 : 0) - (y ? 1 : 0);
    // Stops at the first differing letter or at the shared terminator.
    for (;; ++x, ++y) {
        const char16_t cx = FoldLetter(*x), cy = FoldLetter(*y);
        if (cx != cy)
            return cx < cy ? -1 : 1;
        if (!cx)
            return 0;
    }
}

int CompareTreeNodesByKey(const CTreeNode* const* a, const CTreeNode* const* b)
{
    const uint32_t x = (*a)->sortKey, y = (*b)->sortKey;
    return x < y ? -1 : x > y ? 1 : 0;
}
