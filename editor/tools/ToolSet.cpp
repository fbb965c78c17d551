// The tool set: static objects, constructed before main, their panels released with the window.
#include "editor/tools/ToolSet.h"

#include "editor/tools/BrushTools.h"
#include "editor/tools/ColorRangeTool.h"
#include "editor/tools/CropTool.h"
#include "editor/tools/FreeCropTool.h"
#include "editor/tools/MoveTool.h"
#include "editor/tools/SelectTools.h"
#include "editor/tools/TextTool.h"
#include "editor/tools/TransTool.h"
#include "editor/tools/WarpTool.h"
#include "ui/StringTable.h"
#include "ui/UiResources.h"
#include "ui/UiSeams.h"

#include <algorithm>

ImageList8 theToolIcons;
// Filled by CreateTools only after every tool's Init succeeded and emptied by ReleaseToolPanels;
// IsTool answers from it.
std::vector<CTool*> theToolList;

namespace {

// Construction order of the set.
CPolygonSelTool thePolygonSelTool;
CColorRangeTool theColorRangeTool;
CCropTool theCropTool;
CFreeCropTool theFreeCropTool;
CShapeChangeTool theShapeChangeTool;
CRepairTool theRepairTool;
CRedeyeTool theRedeyeTool;
CMoveTool theMoveTool;
CTransTool theTransTool;
CTextTool theTextTool;
CFreeSelTool theFreeSelTool;
CRectSelTool theRectSelTool;
CRoundSelTool theRoundSelTool;
CFreePaintTool theFreePaintTool;
CCameraTool theCameraTool;

// Defined after the tools, so it is destroyed before them: the option panels are released and the
// icon strip freed while every tool object still exists.
struct ToolSetGuard {
    // Room for more than the fifteen tools of the table.
    ToolSetGuard() { theToolList.reserve(32); }
    ~ToolSetGuard()
    {
        ReleaseToolPanels();
        FreeImageList8(theToolIcons);
    }
} theToolSetGuard;

// The log sink CreateTools uses when it is given none.
void WriteProgramLog(const char* line)
{
    theAppResources.WriteLog(line);
}

} // namespace

// Built once, on the first call. Each row holds the tool id, the string key of its tooltip, its
// frame in the toolbar strip, its grid position and its log line; the row order is the order of
// Init, logging, the tool list and the grid buttons.
const std::vector<ToolTableRow>& ToolTable()
{
    static const std::vector<ToolTableRow> rows = {
        {kToolPolygonSelect, u"toolPolygon", 0, 0, 0, "Create tools - Polygon OK"},
        {kToolColorRange, u"toolRange", 3, 4, 0, "Create tools - ColorRange OK"},
        {kToolCrop, u"toolCrop", 12, 0, 2, "Create tools - Crop OK"},
        {kToolFreeCrop, u"toolFreeCrop", 13, 1, 2, "Create tools - Free Crop OK"},
        {kToolShapeChange, u"toolShape", 8, 2, 1, "Create tools - Shape Change OK"},
        {kToolRepair, u"toolRepair", 9, 3, 1, "Create tools - Repair OK"},
        {kToolRedeye, u"toolRedeye", 10, 4, 1, "Create tools - Redeye OK"},
        {kToolMove, u"toolMove", 14, 2, 2, "Create tools - Move OK"},
        {kToolTransform, u"toolTrans", 15, 3, 2, "Create tools - Transform OK"},
        {kToolText, u"toolText", 16, 4, 2, "Create tools - Text OK"},
        {kToolFreeSelect, u"toolFreeSel", 4, 1, 0, "Create tools - Free select OK"},
        {kToolRectSelect, u"toolRectSel", 1, 2, 0, "Create tools - Rect sel OK"},
        {kToolRoundSelect, u"toolRoundSel", 2, 3, 0, "Create tools - Round OK"},
        {kToolFreePaint, u"toolFreePaint", 7, 0, 1, "Create tools - Free Paint OK"},
        {kToolCamera, u"toolCamera", 6, 1, 1, "Create tools - Camera OK"},
    };
    return rows;
}

// Maps an id to its static tool object; an unknown id gives nullptr.
CTool* FindTool(int32_t id)
{
    switch (id) {
    case kToolPolygonSelect: return &thePolygonSelTool;
    case kToolRectSelect: return &theRectSelTool;
    case kToolColorRange: return &theColorRangeTool;
    case kToolCrop: return &theCropTool;
    case kToolFreeCrop: return &theFreeCropTool;
    case kToolShapeChange: return &theShapeChangeTool;
    case kToolRepair: return &theRepairTool;
    case kToolRedeye: return &theRedeyeTool;
    case kToolMove: return &theMoveTool;
    case kToolTransform: return &theTransTool;
    case kToolText: return &theTextTool;
    case kToolFreeSelect: return &theFreeSelTool;
    case kToolRoundSelect: return &theRoundSelTool;
    case kToolFreePaint: return &theFreePaintTool;
    case kToolCamera: return &theCameraTool;
    default: return nullptr;
    }
}

// Can run again: panels from a previous run are released and the icon strip freed first. Returns 0
// when the strip fails to load or any tool's Init fails; the tool list then stays empty, so IsTool
// rejects every tool.
int CreateTools(ToolLogSink log)
{
    if (!log)
        log = &WriteProgramLog;
    log("Create tools");
    ReleaseToolPanels();
    FreeImageList8(theToolIcons);
    if (!LoadUiImageStrip(UiImageFolder::Skin, u"toolbar.png", 24, theToolIcons))
        return 0;
    log("Create tools - Image List OK");
    for (const ToolTableRow& row : ToolTable()) {
        // A frame index past the strip's end gives the tool a null icon rather than failing.
        ImageBuffer8* icon = size_t(row.icon) < theToolIcons.size() ? theToolIcons[size_t(row.icon)] : nullptr;
        if (!FindTool(row.id)->Init(row.id, icon, UiText(row.tooltipKey)))
            return 0;
        log(row.logLine);
    }
    for (const ToolTableRow& row : ToolTable())
        theToolList.push_back(FindTool(row.id));
    return 1;
}

void ReleaseToolPanels()
{
    // Afterwards IsTool returns 0 for every tool until CreateTools fills the list again.
    for (CTool* tool : theToolList)
        if (tool->optionPanel)
            tool->optionPanel->ReleaseResources(1);
    theToolList.clear();
}

int IsTool(const CTool* tool)
{
    // A linear search over the list; nullptr gives 0.
    return tool && std::find(theToolList.begin(), theToolList.end(), tool) != theToolList.end() ? 1 : 0;
}
