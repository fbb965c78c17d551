// The one link from the dialogs to the current editor page (see the header).
#include "dialogs/EditorLink.h"

#include <utility>

namespace {
// Filled by SetEditorLink; each shorthand below checks its function before calling, so an unset
// one reads as none.
EditorLink g_link;
}

void SetEditorLink(EditorLink link) { g_link = std::move(link); }

const EditorLink& TheEditorLink() { return g_link; }

// Null when no function is set, as when the current tab is not an editor page.
CZDDoc* CurrentEditorDocument() { return g_link.currentDocument ? g_link.currentDocument() : nullptr; }

HistoryStore* CurrentEditorHistory() { return g_link.currentHistory ? g_link.currentHistory() : nullptr; }

platform::Rect CurrentPageArea() { return g_link.pageArea ? g_link.pageArea() : platform::Rect{}; }

void EndActiveEditorTool()
{
    if (g_link.endActiveTool)
        g_link.endActiveTool();
}

int OpenEditorDocument(const std::u16string& path, CZDDoc& document)
{
    const EditorLink& link = TheEditorLink();
    // 0 when no open function is set; the document stays the caller's either way.
    return link.openDocument ? link.openDocument(path, document) : 0;
}
