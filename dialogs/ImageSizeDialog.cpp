// Image size dialog (see the header).
#include "dialogs/ImageSizeDialog.h"

#include "algorithms/SchemeSteps.h"
#include "dialogs/DialogSupport.h"
#include "dialogs/SliderDialogSupport.h"
#include "imaging/Document.h"
#include "imaging/HistoryStore.h"
#include "platform/Format.h"
#include "ui/MessageBox.h"
#include "ui/RenderWindow.h"
#include "ui/UiSeams.h"

#include <algorithm>

namespace {

// Indexed directly by the resize method value, as OnInitDialog, SetMethod and ShowMethodMenu do.
// Slot 0 holds no key, so only the values SetMethod accepts may index it.
constexpr const char16_t* kMethodKeys[6] = {nullptr, u"Nearest Neighbor", u"Biliner", u"BiCubic", u"Advanced", u"ISX2"};

} // namespace

CImageSizeDlg::CImageSizeDlg() = default;

CImageSizeDlg::~CImageSizeDlg()
{
    // Called by its qualified name: the method menu is closed and released here before the base
    // class releases the rest.
    CImageSizeDlg::ReleaseResources(1);
}

void CImageSizeDlg::ReleaseResources(int flag)
{
    // The flag stops a release of a menu that OnInitDialog never created. Clearing it makes a
    // later call, such as the destructor's after an earlier release, do nothing.
    if (m_menuBuilt) {
        m_menu.Close(0);
        m_menu.ReleaseResources(1);
        m_menuBuilt = false;
    }
    CAlgorithmDialog::ReleaseResources(flag);
}

int CImageSizeDlg::OnInitDialog()
{
    if (!CAlgorithmDialog::OnInitDialog())
        return 0;
    m_widthEdit = dynamic_cast<CEditSprite*>(GetControl(kWidthId));
    m_heightEdit = dynamic_cast<CEditSprite*>(GetControl(kHeightId));
    m_methodButton = dynamic_cast<CSButton*>(GetControl(kMethodId));
    // The document must have a positive size, because its height divides the aspect ratio below.
    if (!m_widthEdit || !m_heightEdit || !m_methodButton || !m_document || m_document->width <= 0 ||
        m_document->height <= 0)
        return 0;
    // Both edits take only digits, up to seven characters. copy_n copies 11 characters: the ten
    // digits and the terminating null.
    for (CEditSprite* e : {m_widthEdit, m_heightEdit}) {
        e->m_maxLength = 7;
        e->m_filter = CEditSprite::kFilterAllowed;
        std::copy_n(u"0123456789", 11, e->m_allowed);
    }
    m_newWidth = m_document->width;
    m_newHeight = m_document->height;
    BindControl(kWidthId, &m_newWidth, kBindRange, 32768, 1);
    BindControl(kHeightId, &m_newHeight, kBindRange, 32768, 1);
    // The ratio LinkSize uses to derive one side from the other. For example, a 4000 x 3000
    // document gives 1.333.
    m_aspect = double(m_document->width) / m_document->height;
    // The template's full rectangle, which includes the details column. SetMethod restores it for
    // the smart method and shrinks from it for the others.
    m_fullRect = Rect();
    BindControl(kKeepId, &m_keepProportion, kBindUnsigned, 0, 0);
    m_methodButton->m_dropDownMark = 1;
    m_method = ResizeSmartMethod;
    m_methodButton->SetText(UiText(kMethodKeys[m_method]));
    m_widthEdit->SetEnabled(1);
    m_heightEdit->SetEnabled(1);
    // The method menu starts hidden. ShowMethodMenu refills it each time it opens.
    if (!m_menu.Create(nullptr, m_window, kMenuId, 201, 0, 0, 100, 100))
        return 0;
    m_menu.SetVisible(0);
    m_menuBuilt = true;
    const SRect b = m_methodButton->Rect();
    // The progress bar lies 30 to 45 pixels below the top of the method button. DrawProgress draws
    // it only after OK has started the resize.
    SetProgressRect({b.left, b.top + 30, b.right, b.top + 45});
    // The sliders start from m_details and m_sharpen, so values set on the members before the
    // dialog opens carry over.
    const SliderSetup sliders[] = {
        {kDetailsId, 0, 100, int32_t(m_details), 1, nullptr},
        {kSharpenId, 0, 100, int32_t(m_sharpen), 1, nullptr},
    };
    if (!SetUpSliders(*this, sliders, std::size(sliders)))
        return 0;
    BindControl(kClearEdgeId, &m_clearEdge, kBindUnsigned, 0, 0);
    // Shows the bound members in their controls. The UpdateData(1) calls read them back.
    UpdateData(0);
    return 1;
}

void CImageSizeDlg::DrawProgress()
{
    // Before OK no job runs, so no bar is drawn.
    if (m_finalStarted)
        CAlgorithmDialog::DrawProgress();
}

void CImageSizeDlg::SetInitialFocus()
{
    if (m_window && m_widthEdit)
        m_window->SetFocus(m_widthEdit, false);
}

void CImageSizeDlg::PlaceClose()
{
    // Keeps the close button 27 pixels from the right edge. It is called after each SetPos that
    // changes the width.
    m_close.SetPos(Width() - 27, 7, 20, 20);
}

void CImageSizeDlg::SetMethod(int method)
{
    // Values out of range are ignored, which also keeps kMethodKeys from being read at its empty
    // slot or past its end.
    if (method < ResizeNearestMethod || method > ResizeDoubleMethod)
        return;
    m_method = method;
    if (m_methodButton)
        m_methodButton->SetText(UiText(kMethodKeys[method]));
    const SRect r = Rect();
    // The smart method brings back the full rectangle if another method had shrunk the dialog.
    if (method == ResizeSmartMethod) {
        if (!(r == m_fullRect)) {
            SetPos(m_fullRect.left, m_fullRect.top, m_fullRect.Width(), m_fullRect.Height());
            PlaceClose();
        }
    } else if (r.Width() == m_fullRect.Width()) {
        // The details belong to the smart method only: the dialog shrinks to its main column.
        if (CSprite* separator = GetControl(kSeparatorId)) {
            // The width now ends one pixel left of the separator, cutting off the column to its
            // right. The full-width check means that switching between two non-smart methods
            // leaves the size alone.
            SetPos(r.left, r.top, separator->Rect().left - 1, r.Height());
            PlaceClose();
        }
    }
    // The double method fixes the size at twice the document's: 1200 x 800 becomes 2400 x 1600.
    // The edits are disabled below, so the size cannot be typed over.
    if (method == ResizeDoubleMethod && m_document) {
        m_newWidth = 2 * m_document->width;
        m_newHeight = 2 * m_document->height;
        UpdateData(0);
    }
    if (m_widthEdit)
        m_widthEdit->SetEnabled(method != ResizeDoubleMethod);
    if (m_heightEdit)
        m_heightEdit->SetEnabled(method != ResizeDoubleMethod);
    SetAllDirty(1);
}

void CImageSizeDlg::ShowMethodMenu()
{
    if (!m_methodButton || !m_window || !m_menuBuilt)
        return;
    // The menu is closed and emptied before the items are added again, so repeated openings never
    // stack duplicate items.
    m_menu.Close(0);
    m_menu.ReleaseResources(0);
    for (int i = ResizeNearestMethod; i <= ResizeDoubleMethod; ++i)
        m_menu.AddItem(nullptr, i, UiText(kMethodKeys[i]), nullptr);
    // The button's own rectangle in window coordinates. The menu opens from its top-right corner.
    const SRect b = m_methodButton->LocalToWindowRect({0, 0, m_methodButton->Width(), m_methodButton->Height()});
    m_menu.Track(this, b.right, b.top, true, true);
}

void CImageSizeDlg::LinkSize(CEditSprite* from)
{
    const int32_t a = platform::ParseIntPrefix(platform::String16(from->GetText()));
    // Values outside 11..32767 leave the other edit untouched, so a partly typed number does not
    // overwrite it.
    if (a < 11 || a > 32767)
        return;
    char16_t text[32];
    if (from == m_widthEdit) {
        // Rounded to the nearest pixel. With an aspect of 1.5, a width of 300 gives a height of
        // 200, and 301 gives int(200.67 + 0.5) = 201.
        platform::FormatToBuffer(text, u"%d", int(a / m_aspect + 0.5));
        m_heightEdit->SetText(text);
    } else {
        platform::FormatToBuffer(text, u"%d", int(a * m_aspect + 0.5));
        m_widthEdit->SetText(text);
    }
}

int CImageSizeDlg::OnSpriteMessage(SpriteMessage* message)
{
    // Once the final job has started, none of these cases acts, but every message still reaches
    // the base class.
    if (message && m_menuBuilt && !m_finalStarted) {
        switch (message->code) {
        case MSG_COMMAND:
            if (message->param1 == kMethodId)
                ShowMethodMenu();
            break;
        case MSG_MENU_COMMAND:
            // The menu command ids are the method values themselves, as ShowMethodMenu gave them
            // to AddItem.
            if (message->param1 >= ResizeNearestMethod && message->param1 <= ResizeDoubleMethod) {
                SetMethod(int(message->param1));
                return 1;
            }
            break;
        case MSG_EDIT_CHANGED:
            if (m_keepProportion && (message->sender == m_widthEdit || message->sender == m_heightEdit))
                LinkSize(static_cast<CEditSprite*>(message->sender));
            break;
        // A check change is read into its bound member at once, so m_keepProportion is current for
        // the next edit change.
        case MSG_CHECK: UpdateData(1); break;
        default: break;
        }
    }
    return CAlgorithmDialog::OnSpriteMessage(message);
}

void CImageSizeDlg::OnOK()
{
    if (m_finalStarted || !UpdateData(1))
        return;
    // Multiplied in 64 bits. At the 30,000,000 limit, 6000 x 5000 still passes while 6000 x 5001
    // is refused with the memory message.
    if (int64_t(m_newWidth) * m_newHeight > kMaxPixels) {
        DialogMessage(u"errmem", kMbInformation, kMbOk);
        return;
    }
    // The selection and masks are copied before the resize so that the history step can undo them.
    // A failed copy stops OK.
    if (m_bindToEditor && m_history && m_document && !m_masksBefore.CopyMasksFrom(*m_document)) {
        DialogMessage(u"errmem", kMbInformation, kMbOk);
        return;
    }
    if (auto* ok = dynamic_cast<CMessageSprite*>(GetControl(1)))
        ok->SetEnabled(0);
    // From here only the resize's own completion counts: no preview restarts into it.
    m_finalStarted = true;
    // Drops any pending preview restart, so only the final job runs.
    m_restartPending = 0;
    SetAllDirty(1);
    // StartJob returns early unless m_finalStarted is set, which is why the flag is set before the
    // run is requested.
    RequestRun();
}

void CImageSizeDlg::StartJob()
{
    if (!m_finalStarted || !m_document)
        return;
    // The sliders are read when the job starts, so the record holds the values actually used.
    m_details = uint32_t(SliderValue(*this, kDetailsId));
    m_sharpen = uint32_t(SliderValue(*this, kSharpenId));
    // Reset first so that every field not set below is zero in the record that OnJobDone writes.
    m_params = ImageSizeParams{};
    m_params.width = m_newWidth;
    m_params.height = m_newHeight;
    m_params.method = m_method;
    m_params.document = 0; // the document is handed to the algorithm, never stored
    m_params.enhance = int32_t(m_clearEdge);
    m_params.areaValue = int32_t(m_details);
    m_params.sharpenAmount = int32_t(m_sharpen);
    m_params.applyMode = 0;
    m_resize.SetDocument(m_document);
    // Started under kJobFinal, the only job id that OnJobDone acts on.
    StartDialogJob(&m_resize, nullptr, nullptr, &m_params, sizeof m_params, kJobFinal);
}

void CImageSizeDlg::OnJobDone(int jobId, int result)
{
    if (jobId != kJobFinal || !m_finalStarted)
        return; // another job's completion starts nothing here
    if (result > 0) {
        if (m_bindToEditor && m_history) {
            std::vector<uint8_t> bytes;
            // The step carries the written record when writing succeeds. Otherwise it is still
            // added without a record, so its undo still has m_masksBefore.
            if (WriteSchemeStep(kStepId, SchemeStepRecord(m_params), bytes))
                m_history->AddStep(kHistoryDocument, -1, UiText(u"hisIS"), true, kStepId, bytes.data(),
                                   int32_t(bytes.size()), nullptr, &m_masksBefore);
            else
                m_history->AddStep(kHistoryDocument, -1, UiText(u"hisIS"), false, 0, nullptr, 0, nullptr,
                                   &m_masksBefore);
        }
        m_document->modified = 1;
        // The dialog closes through the base OK only now, after the resize has finished.
        CAlgorithmDialog::OnOK();
        return;
    }
    // The resize left the document as it was; only Cancel remains.
    DialogMessage(u"unexpect", kMbInformation, kMbOk);
    // m_finalStarted stays set, so OK, the method menu and the linked edits stay inert.
    SetAllDirty(1);
}
