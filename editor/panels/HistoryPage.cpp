// The history panel: the step list, undo, redo and make-automation buttons.
#include "editor/panels/HistoryPage.h"
#include "batch/BatchDialog.h"
#include "batch/MakeAutomation.h"
#include "dialogs/DialogSupport.h"
#include "imaging/Document.h"

#include "algorithms/AlgorithmThread.h"
#include "editor/EditPage.h"
#include "editor/EditorHost.h"
#include "editor/Tool.h"
#include "imaging/Draw8.h"
#include "imaging/Cover8.h"
#include "imaging/TextRender.h"
#include "ui/MessageBox.h"
#include "ui/SpriteMessage.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cstring>

void EndToolWorkerIdle()
{
    // The order matters: the tool ends first, then the algorithm thread is waited on until idle.
    EndEditorTool();
    // A tool's job may still write into the layer the move is about to replace.
    theAlgorithmThread.WaitIdle();
}

// ---------------------------------------------------------------------------------------------
// The list

int CSHistoryList::DrawRow(int index)
{
    TreeRow& row = m_rows[size_t(index)];
    const int viewW = m_image.width, viewH = m_image.height;
    const int rowTop = index * m_rowHeight - m_scroll.load();
    CTreeNode* node = row.node;
    // A node's text image is rendered once and kept on the node. Empty text renders as a single
    // space, and a render failure returns 0.
    if (!node->textImage.data) {
        const char16_t* text = node->Text();
        if (!RenderTextLocked(text && *text ? text : u" ", node->textImage, nullptr, 0, 4096, nullptr))
            return 0;
    }
    const ImageBuffer8& text = node->textImage;
    // The row's level is both the icon's blend level and the text's grey.
    const int level = RowLevel(index, m_selected.load());
    const int x = row.depth * 12;
    // A row starting below the view returns 1. Every other row returns 0, including rows skipped
    // above the view or right of it.
    if (rowTop >= viewH)
        return 1;
    if (x > viewW || rowTop + m_rowHeight <= 0)
        return 0;
    row.rowStartX = x;
    row.xAfterExpander = x;
    if (node->icon && node->icon->data) {
        BlendImage8(m_image, *node->icon, x, rowTop + (m_rowHeight - node->icon->height) / 2, true, level);
        row.iconDrawn = 1;
    }
    // Text starts 20 px past the indent whether or not an icon was drawn.
    const int textX = x + 20;
    const int textTop = rowTop + (m_rowHeight - text.height) / 2;
    row.textX = textX;
    row.textTop = std::max(0, textTop);
    // The text's grey at its coverage as alpha: opaque edges darkened by coverage would ring the
    // letters in black on the panel behind the list.
    const uint32_t grey = uint32_t(std::min(255, level)) * 0x010101u;
    CoverWithColour8(m_image, text, textX, textTop, grey, {0, 0, viewW, viewH});
    // A hovered row that is not selected gets a one-pixel underline on the text's last row, in
    // half the level's grey, clipped to the view.
    if (index == m_hovered && index != m_selected.load()) {
        const int y = textTop + text.height - 1;
        const int end = std::min(viewW, textX + text.width);
        if (y >= 0 && y < viewH)
            for (int ux = std::max(0, textX); ux < end; ++ux) {
                uint8_t* p = m_image.data + (size_t(y) * viewW + ux) * 4;
                p[0] = p[1] = p[2] = uint8_t(level / 2);
                p[3] = 255;
            }
    }
    // TextFits is 1 only when the text ends before the view's right edge.
    row.textFits = textX + text.width < viewW ? 1 : 0;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The page

CSHistoryPage::CSHistoryPage()
    : CSColumnPanelPage(m_list)
{
}

CSHistoryPage::~CSHistoryPage()
{
    // The page leaves its model's subscribers before its images are freed.
    SetModel(nullptr);
    FreeImageBuffer(m_stepIcon);
    FreeImageList8(m_icons);
}

// Null only detaches. A new model is subscribed at the views' order.
void CSHistoryPage::SetModel(CEditorDocument* model)
{
    if (m_model)
        m_model->Unsubscribe(this);
    m_model = model;
    if (m_model)
        m_model->Subscribe(this, CEditorDocument::kOrderViews);
}

int CSHistoryPage::OnCreate()
{
    FreeImageList8(m_icons);
    // The strip needs at least four frames: frames 0 to 2 are the buttons, and frame 3 supplies
    // the step icon.
    if (!LoadUiImageStrip(UiImageFolder::Skin, u"history.png", kFrameWidth, m_icons) || m_icons.size() < 4)
        return 0;
    // The step icon: the top-left 16 x 16 of frame 3.
    const ImageBuffer8& frame = *m_icons[3];
    FreeImageBuffer(m_stepIcon);
    if (!AllocImage8(m_stepIcon, 16, 16))
        return 0;
    // The icon is zeroed first so a frame smaller than 16 x 16 leaves the rest transparent.
    std::memset(m_stepIcon.data, 0, m_stepIcon.byteSize);
    for (int y = 0; y < std::min(16, frame.height); ++y)
        std::memcpy(m_stepIcon.data + size_t(y) * 16 * 4, frame.data + size_t(y) * frame.width * 4,
                    size_t(std::min(16, frame.width)) * 4);
    const SRect r = Rect();
    // The list gets at least 1 px of width beside the button column.
    const int w = std::max(kColumnWidth + 1, r.Width()), h = std::max(1, r.Height());
    if (!m_list.Create(this, m_window, kListId, 2, kColumnWidth, 0, w, h))
        return 0;
    AddChild(&m_list);
    if (!m_buttons.Create(this, m_window, kColumnId, 2, 0, 0, kColumnWidth, h))
        return 0;
    AddChild(&m_buttons);
    struct Button {
        int32_t id;
        const char16_t* tip;
        int frame;
        int top;
    };
    // Three 30 x 30 buttons are stacked at tops 0, 30 and 60.
    static const Button buttons[] = {{kUndoButton, u"hisundo", 0, 0},
                                     {kRedoButton, u"hisredo", 1, 30},
                                     {kAutomationButton, u"hisrobot", 2, 60}};
    for (const Button& b : buttons)
        if (!m_buttons.AddItem(b.id, 0, nullptr, UiText(b.tip), m_icons[size_t(b.frame)], 0, b.top, 30, b.top + 30))
            return 0;
    // SetPos lays out both children to the page's size, and Refresh fills the list.
    SetPos(r.left, r.top, r.Width(), r.Height());
    Refresh();
    return 1;
}

void CSHistoryPage::OnDocumentChanged(CEditorDocument&, uint32_t changes)
{
    // Only added or moved steps and a paged-in history rebuild the list.
    if (changes & (EditorChange::StepAdded | EditorChange::StepMoved | EditorChange::PagedIn))
        Refresh();
}

// The list is rebuilt from all steps, and only steps with a payload get the step icon. Selecting
// the current step bumps m_ownSelections so OnSpriteMessage swallows the resulting select message
// instead of moving in the history. The automation button is enabled when any step has a payload,
// and is touched only when that state changes.
void CSHistoryPage::Refresh()
{
    if (!m_model)
        return;
    const HistoryStore& history = m_model->History();
    m_list.Clear();
    bool anyPayload = false;
    for (const HistoryStep& step : history.steps) {
        m_list.AddItem(step.name, step.hasPayload ? &m_stepIcon : nullptr);
        anyPayload = anyPayload || step.hasPayload;
    }
    if (history.current >= 0 && history.current < m_list.RowCount()) {
        ++m_ownSelections;
        m_list.SetSelection(history.current, true, false);
    }
    const int enabled = anyPayload ? 1 : 0;
    if (enabled != m_automationEnabled) {
        m_automationEnabled = enabled;
        m_buttons.EnableItem(kAutomationButton, enabled);
        m_buttons.SetAllDirty(1);
    }
}

// This gives 1 only when the step is in range, the active edit page's current tool is in a group
// at or above kToolGroupPlain, and the step's tag equals that tool's id.
int CSHistoryPage::IsCurrentToolStep(int step) const
{
    if (step < 0 || !m_model || size_t(step) >= m_model->History().steps.size())
        return 0;
    IEditorHost* host = TheEditorHost();
    CSEditPage* page = host ? host->ActiveEditPage() : nullptr;
    CTool* tool = page ? page->View().CurrentTool() : nullptr;
    if (!tool || tool->GetToolGroup() < kToolGroupPlain)
        return 0;
    return int32_t(m_model->History().steps[size_t(step)].tag) == tool->toolId ? 1 : 0;
}

void CSHistoryPage::GoToRow(int row)
{
    // Negative rows and the current row do nothing. When the row is the active tool's own step,
    // the tool keeps running.
    if (!m_model || row < 0 || row == m_model->History().current)
        return;
    // The tool ends before the move: the move replaces the layers a tool may still point at.
    if (!IsCurrentToolStep(row))
        EndToolWorkerIdle();
    if (size_t(row) < m_model->History().steps.size())
        m_model->GoToStep(row, StepReplay::Force);
}

void CSHistoryPage::ClickButton(int id)
{
    // The tool is ended even when there is no model. Undo and redo ask for the step just before or
    // after the current one.
    EndToolWorkerIdle();
    if (!m_model)
        return;
    const int current = m_model->History().current;
    if (id == kUndoButton)
        m_model->GoToStep(current - 1, StepReplay::Force);
    else if (id == kRedoButton)
        m_model->GoToStep(current + 1, StepReplay::Force);
    else if (id == kAutomationButton)
        MakeAutomation();
}

void CSHistoryPage::MakeAutomation()
{
    if (!m_model)
        return;
    bool leftOut = false;
    std::vector<AutomationStep> steps = ReplayableSteps(m_model->History(), leftOut);
    // An image-size step first asks how the recorded size fits other photos.
    for (AutomationStep& step : steps)
        if (step.tag == 12 && !AskImageSizeType(step.payload))
            return;
    if (steps.empty()) {
        EditorAsk(UiText(u"NoAutomation"), kMbInformation, kMbOk);
        return;
    }
    if (leftOut && EditorAsk(UiText(u"NoAutomationwarning"), kMbQuestion, kMbYesNo) != 6)
        return;
    CMakeBatchDlg dialog(std::move(steps));
    if (!CreateDialogFromTemplate(dialog, CMakeBatchDlg::kTemplateId) || dialog.DoModal() != 1)
        return;
    // The photo itself already has the steps: it is written as it is, the others get them.
    const CZDDoc& doc = m_model->Document();
    ImageBuffer16 flat{};
    if (!doc.Flatten(flat, 0xFFFFFFFFFFFFFFFFull)) // over opaque white
        return;
    BatchItem photo;
    // The name is cut to 63 characters, and the path runs to its first NUL within 1024 characters.
    photo.name = std::u16string(UiText(u"CurrentPhoto")).substr(0, 63);
    photo.path = std::u16string(doc.path, std::find(doc.path, doc.path + 1024, u'\0'));
    photo.picture = &flat;
    photo.skipScheme = 1;
    // The folder keeps its trailing slash and is empty when the path has no slash.
    const size_t slash = photo.path.find_last_of(u'/');
    const std::u16string folder = slash == std::u16string::npos ? u"" : photo.path.substr(0, slash + 1);
    std::vector<BatchItem> items;
    items.push_back(std::move(photo));
    RunBatchDialog(std::move(items), folder, MakeTempScheme(dialog.Steps()));
    // Photo.picture points at flat, so flat is freed only after RunBatchDialog returns.
    FreeImageBuffer(flat);
}

int CSHistoryPage::OnSpriteMessage(SpriteMessage* m)
{
    // A select message from the list is taken by a pending own selection first. Only other
    // selections move the history. Panel clicks go to the buttons, and every message also reaches
    // the tab page.
    if (m && m->code == MSG_TREE_SELECT && m->sender == &m_list) {
        if (m_ownSelections > 0)
            --m_ownSelections;
        else
            GoToRow(int(m->param1));
    } else if (m && m->code == MSG_PANEL_CLICK) {
        ClickButton(int(m->param1));
    }
    return CSTabPage::OnSpriteMessage(m);
}
