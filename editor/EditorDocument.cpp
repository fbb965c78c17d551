// The model of one editor tab: history moves, the saved step, crash-status writes, paging.
#include "editor/EditorDocument.h"

#include "editor/EditorHost.h"
#include "imaging/DocStream.h"
#include "imaging/DocumentStream.h"
#include "platform/FileProblem.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "ui/ErrorText.h"
#include "ui/MessageBox.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cerrno>

CEditorDocument::CEditorDocument()
{
    m_history.current = -1;
    m_history.document = nullptr;
    m_history.listSprite = nullptr;
    m_history.accumulatedChange = 0;
    // A step written behind failed after RecordStep had returned: as when it fails at once, the
    // change is taken back (the step before it read back) and the user is told why.
    m_history.writeFailed = [this](int error) {
        if (m_history.current >= 0)
            GoToStep(m_history.current, StepReplay::Force);
        // No step left: it was the open step, and the photo stays as it opened.
        SayStepNotWritten(error, m_history.steps.empty() ? u"tempFolderOpenStep" : u"tempFolderEdit");
    };
}

CEditorDocument::~CEditorDocument()
{
    m_history.listSprite = nullptr;
    m_history.Clear();
}

int CEditorDocument::BindHistory(const std::u16string& dataPath)
{
    if (!(dataPath.empty() ? m_history.Init(&m_document) : m_history.Init(&m_document, dataPath)))
        return 0;
    m_history.listSprite = this;
    return 1;
}

int CEditorDocument::AdoptHistory(const std::u16string& dataPath, std::vector<HistoryStep> steps)
{
    if (steps.empty())
        return 0;
    const std::u16string own(m_history.path, platform::TextLength(m_history.path, 512));
    std::vector<HistoryStep> ownSteps = std::move(m_history.steps);
    const int32_t ownCurrent = m_history.current;
    m_history.Release();
    if (!m_history.Reopen(&m_document, dataPath)) {
        m_history.Reopen(&m_document, own);
        m_history.steps = std::move(ownSteps);
        m_history.current = ownCurrent;
        return 0;
    }
    m_history.steps = std::move(steps);
    m_history.current = int32_t(m_history.steps.size()) - 1;
    m_history.accumulatedChange = 0;
    m_history.listSprite = this;
    if (!own.empty()) {
        if (ITempFileNames* names = TheDocumentUi().tempNames)
            names->ReleaseTempFile(own);
        else
            platform::DeleteFile(own);
    }
    // Edits of the crashed run are nowhere on disk: the close asks before they are lost. A
    // history of the open step alone is the photo as it was opened, as after any open.
    m_savedStep = m_history.steps.size() == 1 ? 0 : -1;
    Changed(EditorChange::Picture | EditorChange::StepAdded | EditorChange::Saved);
    return 1;
}

int CEditorDocument::Say(const char16_t* key)
{
    const char16_t* text = UiText(key);
    return ask ? ask(text, kMbInformation, kMbOk) : EditorAsk(text, kMbInformation, kMbOk);
}

int CEditorDocument::RecordStep(uint8_t kind, int layerIndex, const char16_t* name, bool hasPayload, uint16_t tag,
                                const void* payload, int32_t payloadLength, const std::function<void()>& takeBack,
                                const CZDDoc* masksBefore)
{
    errno = 0;
    if (m_history.AddStep(kind, layerIndex, name, hasPayload, tag, payload, payloadLength, nullptr, masksBefore))
        return 1;
    const int error = errno;
    // The change has no undo: keeping it would leave a picture that no step can bring back.
    if (takeBack) {
        takeBack();
        Changed(EditorChange::Picture);
    } else if (m_history.current >= 0) {
        GoToStep(m_history.current, StepReplay::Force);
    }
    SayStepNotWritten(error);
    return 0;
}

void CEditorDocument::SayStepNotWritten(int reported, const char16_t* key)
{
    // The step's data goes to the history file in the temporary folder: when that folder is
    // read-only or full, say so and name it; the change is taken back, so nothing is lost.
    const std::u16string file(m_history.path, platform::TextLength(m_history.path, 512));
    const std::u16string folder = file.empty() ? std::u16string() : std::u16string(platform::ParentFolder(file));
    const int reason = folder.empty() ? 0 : platform::FolderWriteFailureReason(folder, reported);
    if (reason == 0) {
        Say(u"unexpect");
        return;
    }
    const std::optional<platform::String16> text =
        platform::Format(UiText(key), platform::DisplayPath(folder), ErrorReasonText(reason));
    const char16_t* shown = text ? text->c_str() : UiText(u"unexpect");
    if (ask)
        ask(shown, kMbInformation, kMbOk);
    else
        EditorAsk(shown, kMbInformation, kMbOk);
}

uint64_t CEditorDocument::WriteOpenStep(CZDDoc& opened, const char16_t* dataPath)
{
    if (!dataPath || !dataPath[0])
        return 0;
    // A store of its own: the tab's store stays with the UI thread meanwhile.
    HistoryStore writer;
    writer.document = &opened;
    CDocFileStream file;
    if (!file.Open(dataPath, CDocFileStream::Mode::ReadWrite))
        return 0;
    file.pixelMode = PixelStreamMode::Exact;
    uint64_t length = 0;
    {
        std::lock_guard guard(opened.lock);
        length = file.Seek(0) ? writer.WriteDocumentStep(file) : 0;
    }
    writer.document = nullptr;
    return file.Close() ? length : 0;
}

void CEditorDocument::TakeOpened(CZDDoc& opened)
{
    {
        RenderWindowLockScope renderLock;
        std::lock_guard guard(m_document.lock);
        std::lock_guard other(opened.lock);
        std::swap(m_document.layers, opened.layers);
        std::swap(m_document.masks, opened.masks);
        std::swap(m_document.selection, opened.selection);
        std::swap(m_document.width, opened.width);
        std::swap(m_document.height, opened.height);
        std::swap(m_document.current, opened.current);
        std::swap(m_document.path, opened.path);
    }
    // What was shown before (a preview) goes with `opened`. A paging file written meanwhile
    // holds that stand-in, never to be read over the photo.
    opened.Clear();
    m_pagedOut = false;
}

int CEditorDocument::AdoptOpened(CZDDoc& opened, const char16_t* name)
{
    if (!m_history.steps.empty() || !m_history.document)
        return 0;
    TakeOpened(opened);
    // Its write failing later is told by writeFailed: no step to go back to, the picture stays.
    m_history.writeBehind = true;
    m_savedStep = 0;
    return AddOpenStep(name);
}

int CEditorDocument::AddOpenStep(const char16_t* name)
{
    errno = 0;
    if (m_history.AddStep(kHistoryDocument, -1, name, false, 0, nullptr, 0))
        return 1;
    const int error = errno;
    Changed(EditorChange::Picture);
    SayStepNotWritten(error, u"tempFolderOpenStep");
    return 0;
}

int CEditorDocument::AdoptOpened(CZDDoc& opened, uint64_t length, const char16_t* name)
{
    if (!m_history.steps.empty() || !m_history.document)
        return 0;
    TakeOpened(opened);
    if (length == 0 || length > UINT32_MAX)
        return AddOpenStep(name);

    HistoryStep step;
    step.kind = kHistoryDocument;
    step.layerId = -1;
    step.layerIndex = uint8_t(std::clamp(m_document.current, 0, 255));
    step.offset = 0;
    step.length = uint32_t(length);
    CopyTextBounded(step.name, 32, name);
    StepAdding(0);
    m_history.steps.push_back(std::move(step));
    m_history.current = 0;
    m_history.accumulatedChange = 0;
    m_savedStep = 0;
    Refresh();
    return 1;
}

int CEditorDocument::GoToStep(int index, StepReplay replay)
{
    if (index < 0 || size_t(index) >= m_history.steps.size())
        return 0;
    m_moving = true;
    const int ok = m_history.GoToStep(index, replay);
    m_moving = false;
    // A replay that stopped half-way has still changed the picture.
    if (!ok)
        Changed(EditorChange::Picture | EditorChange::StepMoved);
    return ok;
}

int CEditorDocument::Undo()
{
    return CanUndo() ? GoToStep(m_history.current - 1, StepReplay::Force) : 0;
}

int CEditorDocument::Redo()
{
    return CanRedo() ? GoToStep(m_history.current + 1, StepReplay::Force) : 0;
}

bool CEditorDocument::AnyStepWithPayload() const
{
    return std::any_of(m_history.steps.begin(), m_history.steps.end(),
                       [](const HistoryStep& s) { return s.hasPayload != 0; });
}

void CEditorDocument::MarkSaved()
{
    m_savedStep = m_history.current;
    Changed(EditorChange::Saved);
}

void CEditorDocument::MarkUnsaved()
{
    m_savedStep = -1;
    Changed(EditorChange::Saved);
}

void CEditorDocument::StepAdding(int32_t keep)
{
    // The saved step is about to be dropped: the picture on disk is no step of the history any
    // more, so no later position of the history equals it.
    if (m_savedStep >= keep && size_t(m_savedStep) < m_history.steps.size())
        m_savedStep = -1;
    m_adding = true;
}

void CEditorDocument::Refresh()
{
    // A step written behind that failed after a save is gone from the list: what is on disk is
    // no step of it any more.
    if (m_savedStep >= int32_t(m_history.steps.size()))
        m_savedStep = -1;
    uint32_t changes = EditorChange::Picture | EditorChange::Saved;
    if (m_adding)
        changes |= EditorChange::StepAdded;
    else
        changes |= EditorChange::StepMoved;
    m_adding = false;
    Changed(changes);
}

int CEditorDocument::PageOut(const std::u16string& path)
{
    if (m_pagedOut)
        return 1;
    // The pixels are freed below: a step still being written from them ends first.
    m_history.SettleWrite();
    if (path.empty() || !PageOutDocument(m_document, path))
        return 0;
    m_pagePath = path;
    m_document.Clear();
    m_pagedOut = true;
    Changed(EditorChange::PagedOut);
    return 1;
}

int CEditorDocument::PageIn()
{
    if (!m_pagedOut)
        return 1;
    if (!PageInDocument(m_document, m_pagePath)) {
        // The history still holds every step: the picture comes back from it, without the
        // selection and the stored masks, which no step keeps.
        m_document.Clear();
        if (m_history.current < 0 || !m_history.GoToStep(m_history.current, StepReplay::Force)) {
            m_document.Clear();
            m_lost = true;
            return 0;
        }
    }
    m_pagedOut = false;
    m_lost = false;
    Changed(EditorChange::PagedIn | EditorChange::Picture);
    return 1;
}

void CEditorDocument::Subscribe(IEditorDocumentObserver* observer, int order)
{
    if (!observer)
        return;
    Unsubscribe(observer);
    auto at = std::upper_bound(m_observers.begin(), m_observers.end(), order,
                               [](int o, const Subscription& s) { return o < s.order; });
    m_observers.insert(at, Subscription{observer, order});
}

void CEditorDocument::Unsubscribe(IEditorDocumentObserver* observer)
{
    std::erase_if(m_observers, [observer](const Subscription& s) { return s.observer == observer; });
}

void CEditorDocument::Changed(uint32_t changes)
{
    if (changes & EditorChange::Picture)
        m_document.modified = 1;
    // A copy: an observer may unsubscribe itself while it is told.
    const std::vector<Subscription> observers = m_observers;
    for (const Subscription& s : observers)
        if (std::any_of(m_observers.begin(), m_observers.end(),
                        [&](const Subscription& live) { return live.observer == s.observer; }))
            s.observer->OnDocumentChanged(*this, changes);
}

void CCrashStatusSubscriber::OnDocumentChanged(CEditorDocument& model, uint32_t changes)
{
    // Written before any view shows the picture: a move here, and the first step of a history
    // (an opened photo) too, for which the history store writes nothing; later new steps wrote
    // the file from the store already.
    // A first step still being written behind is not on disk: the store writes the file once it is.
    const bool firstStep = (changes & EditorChange::StepAdded) && model.History().current == 0 &&
                           model.History().WrittenSteps() > 0;
    if (((changes & EditorChange::StepMoved) || firstStep) && TheDocumentUi().crashStatus)
        TheDocumentUi().crashStatus->WriteCrashStatus();
}
