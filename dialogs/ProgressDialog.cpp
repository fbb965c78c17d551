// The progress box (see the header).
#include "dialogs/ProgressDialog.h"

#include "algorithms/AlgorithmThread.h"
#include "dialogs/DialogSupport.h"
#include "dialogs/FilterPixels.h"
#include "imaging/Document.h"
#include "imaging/TextRender.h"

CProgDlg::CProgDlg(CAlgorithm* algorithm, const void* parameters, const char16_t* caption, ImageBuffer16* picture)
    : m_algorithm(algorithm), m_parameters(parameters), m_captionText(caption), m_requested(picture)
{
}

CProgDlg::~CProgDlg()
{
    FreeImageBuffer(m_backup);
}

int CProgDlg::OnInitDialog()
{
    if (!CAlgorithmDialog::OnInitDialog())
        return 0;
    constexpr int kWidth = 300;
    const SRect r = Rect();
    const int left = (r.left + r.right) / 2 - kWidth / 2, top = (r.top + r.bottom) / 2 - 40;
    SetPos(left, top, kWidth, 70);
    m_close.SetPos(273, 7, 20, 20);
    // The template serves other dialogs too: its buttons are theirs.
    for (int id : {1, 2})
        if (CSprite* button = GetControl(id))
            button->SetVisible(0);
    SetProgressRect({10, 40, 290, 60});
    if (m_captionText) {
        ImageBuffer8 image;
        // The whole title bar up to the close button: captions such as "Fill the selection from
        // its surroundings" need more than a fixed 200 pixels.
        if (!RenderTextLocked(m_captionText, image, nullptr, 0, CaptionRoom(kWidth), nullptr))
            return 0;
        platform::ScopedLock lock(m_lock);
        FreeImageBuffer(m_captionImage);
        m_captionImage = image;
    }
    m_target = m_requested ? m_requested : (m_document ? m_document->GetCurrentImage() : nullptr);
    m_failed = false; // from here on only the job's own end is a failure
    RequestRun();
    return 1;
}

void CProgDlg::StartJob()
{
    if (!m_algorithm)
        return;
    if (m_target) {
        m_backupRun.inner = m_algorithm;
        StartDialogJob(&m_backupRun, &m_backup, m_target, m_parameters, 0, kJobPreview);
    } else {
        StartDialogJob(m_algorithm, nullptr, nullptr, m_parameters, 0, kJobPreview);
    }
}

int CProgDlg::BackupThenRun::Run()
{
    ImageBuffer16* backup = Source();
    ImageBuffer16* target = Destination();
    if (!inner || !backup || !target)
        return 0;
    if (!backedUp.load(std::memory_order_acquire)) {
        if (!CopyImage16(*backup, *target))
            return 0;
        backedUp.store(true, std::memory_order_release);
    }
    // A cancel during the copy is the algorithm's to see, at its first look.
    inner->SetSource(backup);
    inner->SetDestination(target);
    inner->SetParams(Params());
    inner->ResetReported();
    return inner->Run();
}

void CProgDlg::RestoreTarget()
{
    // Before the backup was whole the job had not touched the picture.
    if (m_target && m_backup.data && m_backupRun.backedUp.load(std::memory_order_acquire))
        CopyImage16Parallel(*m_target, m_backup);
}

void CProgDlg::OnJobDone(int, int result)
{
    // A cancelled run (-1) stopped half way: no success, but no failure either.
    if (result > 0) {
        if (m_document) {
            Plane8* selection = restrictToSelection ? m_document->GetSelection() : nullptr;
            if (selection)
                RestrictToSelection(*selection);
            m_document->modified = 1;
        }
        CAlgorithmDialog::OnOK();
        return;
    }
    m_failed = result == 0;
    RestoreTarget();
    CAlgorithmDialog::OnCancel();
}

void CProgDlg::OnCancel()
{
    CAlgorithmDialog::OnCancel();
    RestoreTarget();
}

void CProgDlg::RestrictToSelection(const Plane8& mask)
{
    if (!m_target || !m_document)
        return;
    MaskPlacement place{&mask, m_document->width, m_document->height, 0, 0};
    const int index = m_document->FindLayerByImage(m_target);
    if (const CZDLayer* layer = index >= 0 ? m_document->GetLayer(index) : nullptr) {
        place.offsetX = layer->x;
        place.offsetY = layer->y;
    }
    RestrictToMask(*m_target, m_backup, place);
}

int RunAlgorithmWithProgress(CAlgorithm* algorithm, const void* parameters, const char16_t* caption,
                             ImageBuffer16* picture, bool* cancelled, bool toSelection)
{
    if (cancelled)
        *cancelled = false;
    CProgDlg dialog(algorithm, parameters, caption, picture);
    dialog.restrictToSelection = toSelection;
    if (!CreateDialogFromTemplate(dialog, CProgDlg::kTemplateId))
        return 0;
    const int ok = dialog.DoModal() == 1 ? 1 : 0;
    if (cancelled)
        *cancelled = !ok && !dialog.Failed();
    return ok;
}
