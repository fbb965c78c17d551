// The colour-range tool: runs the select-by-colour dialog when activated.
#include "editor/tools/ColorRangeTool.h"

#include "dialogs/SelColorDialog.h"
#include "editor/CanvasCommands.h"
#include "editor/EditView.h"
#include "ui/RenderWindow.h"

int CColorRangeTool::Activate()
{
    CZDDoc* doc = view ? view->Document() : nullptr;
    if (!doc)
        return 0;
    lastResult = RunSelColorDialog(doc, [](CZDDoc& d) { StoreLastArea(d); });
    if (lastResult == 1 && view)
        view->RenderView();
    // No tool stays current after the dialog, so the pointer alone would not give the canvas the
    // keys back: Delete or Ctrl+I on the new selection would do nothing until a click.
    if (view && view->Window())
        view->Window()->SetFocus(view, false);
    return 0;
}
