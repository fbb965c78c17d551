#include "editor/tools/ColorRangeTool.h"

#include "dialogs/SelColorDialog.h"
#include "editor/CanvasCommands.h"
#include "editor/EditView.h"

int CColorRangeTool::Activate()
{
    CZDDoc* doc = view ? view->Document() : nullptr;
    if (!doc)
        return 0;
    lastResult = RunSelColorDialog(doc, [](CZDDoc& d) { StoreLastArea(d); });
    if (lastResult == 1 && view)
        view->RenderView();
    return 0;
}
