// The crop tools' shared ending: apply or drop the frame, the question on leaving, the tool end.
#include "editor/tools/FrameTool.h"

#include "editor/EditorHost.h"
#include "ui/MessageBox.h"
#include "platform/Window.h"
#include "ui/UiSeams.h"

namespace {
constexpr int kYes = 6;
}

void CFrameTool::Deactivate()
{
    if (dragging && capture)
        EndCapture();
    dragging = 0;
    if (framePresent && EditorAsk(UiText(u"Cropwarning"), kMbQuestion, kMbYesNo) == kYes)
        Apply();
    DropFrame();
}

void CFrameTool::EndTool()
{
    if (view && view->hooks.endTool)
        view->hooks.endTool();
    else
        EndEditorTool();
}

int CFrameTool::OnKey(uint32_t code, int isVirtualKey)
{
    if (!isVirtualKey || code != platform::vk::Return || !framePresent || dragging)
        return 0;
    ApplyAndEnd();
    return 1;
}

void CFrameTool::ApplyAndEnd()
{
    Apply();
    DropFrame();
    EndTool();
}
