// The instant filter dialog: scheme thumbnails, the preview at a strength, the recorded step.
#include "batch/InstantFilterDialog.h"

#include "algorithms/AlgorithmThread.h"
#include "algorithms/ImageSize.h"
#include "dialogs/DialogSupport.h"
#include "dialogs/Launchers.h"
#include "dialogs/SliderDialogSupport.h"
#include "imaging/ColourTables.h"
#include "imaging/HistoryStore.h"
#include "platform/FileSystem.h"
#include "ui/ItemList.h"
#include "ui/MessageBox.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <utility>

namespace {

std::u16string Lower(std::u16string s)
{
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
    return s;
}

} // namespace

CInstantFilterDlg::CInstantFilterDlg() = default;

CInstantFilterDlg::~CInstantFilterDlg()
{
    CInstantFilterDlg::ReleaseResources(1);
    FreeImageBuffer(m_folderIcon);
    FreeImageBuffer(m_schemeIcon);
    FreeImageBuffer(m_previewSource);
}

void CInstantFilterDlg::ReleaseResources(int flag)
{
    m_entries.clear();
    for (ImageBuffer8& t : m_thumbnails)
        FreeImageBuffer(t);
    m_thumbnails.clear();
    ClearScheme(m_private);
    CFilterDialog::ReleaseResources(flag);
}

int CInstantFilterDlg::Strength() const
{
    return std::clamp(SliderValue(const_cast<CInstantFilterDlg&>(*this), kStrengthId), 1, 100);
}

int CInstantFilterDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return 0;
    const SliderSetup strength[] = {{kStrengthId, 1, 100, 100, 1, nullptr}};
    if (!SetUpSliders(*this, strength, 1))
        return 0;
    CSprite* area = GetControl(kBrowserAreaId);
    if (!area)
        return 0;
    SRect r = area->Rect();
    area->SetVisible(0);
    // The dialog takes the page's height and its buttons move to the bottom: the browser fills
    // the column down to just above them (left at the template's bottom, a low window's page
    // would have it cover OK, Cancel and Apply).
    int floor = Height() - 48;
    for (int id : {1, 2, int(kApplyId)})
        if (const CSprite* button = GetControl(id))
            floor = std::min(floor, button->Rect().top - 8);
    r.bottom = std::max(r.top + 1, floor);
    m_browser = new CListSprite;
    m_browser->SetAutoDelete(1);
    if (!m_browser->Create(this, nullptr, kBrowserId, 1, r.left, r.top, r.right, r.bottom)) {
        delete m_browser;
        m_browser = nullptr;
        return 0;
    }
    AddChild(m_browser);
    m_browser->SetPos(r.left, r.top, r.Width(), r.Height());
    m_root = m_folder = SchemeFolder();
    m_chosenPath.clear();
    m_chosenName.clear();
    // The pictures the rows start with, and the small copy the thumbnails are made from.
    if (!LoadUiImage(UiImageFolder::Skin, u"folderthumb.png", m_folderIcon) ||
        !LoadUiImage(UiImageFolder::Skin, u"unknownthumb.png", m_schemeIcon))
        return 0;
    const ImageBuffer16& before = BackupImage();
    if (!before.data || before.width <= 0 || before.height <= 0)
        return 0;
    m_shownWidth = before.width;
    m_shownHeight = before.height;
    int w = kPreviewSide, h = kPreviewSide;
    if (before.width >= before.height)
        h = std::max(1, int(int64_t(before.height) * kPreviewSide / before.width));
    else
        w = std::max(1, int(int64_t(before.width) * kPreviewSide / before.height));
    CImageSize shrink;
    if (!shrink.Shrink5x5(before, m_previewSource, w, h))
        return 0;
    BrowseFolder();
    return 1;
}

bool CInstantFilterDlg::RunPreview(const SchemeData& entry, ImageBuffer8& picture)
{
    CAutomationScheme scheme;
    ImageBuffer16 result{};
    scheme.SetSource(&m_previewSource);
    scheme.SetDestination(&result);
    scheme.SetParams(&entry);
    scheme.m_strength = 100;
    scheme.m_skipImageSize = 1;
    // Nothing of this run may reach a listener as progress.
    CMessageSprite* listener = g_pAlgorithmListener.exchange(nullptr);
    const int ok = scheme.Run();
    g_pAlgorithmListener.store(listener);
    const bool done = ok && result.data && ConvertImage16To8(result, picture);
    FreeImageBuffer(result);
    return done;
}

void CInstantFilterDlg::BrowseFolder()
{
    // At the top the user's schemes and the shipped ones show together.
    const bool top = Lower(m_folder) == Lower(m_root);
    std::vector<std::u16string> folders{m_folder};
    if (top)
        for (const std::u16string& f : SchemeFolders())
            if (Lower(f) != Lower(m_root))
                folders.push_back(f);
    std::vector<std::unique_ptr<SchemeData>> entries;
    bool listed = false;
    for (const std::u16string& folder : folders) {
        std::vector<platform::FileInfo> files;
        if (!platform::ListFolder(folder, u"*", files))
            continue;
        listed = true;
        for (const platform::FileInfo& f : files) {
            const std::u16string name(f.name);
            if (f.isDirectory) {
                if (name.empty() || name[0] == u'.')
                    continue;
                auto e = std::make_unique<SchemeData>();
                e->folder = 1;
                e->name = name.substr(0, 256);
                e->path = folder + name + u"/";
                entries.push_back(std::move(e));
            } else if (name.size() > 6 && Lower(name.substr(name.size() - 6)) == u".zdscm") {
                auto e = std::make_unique<SchemeData>();
                if (!LoadScheme(*e, folder + name))
                    continue;
                entries.push_back(std::move(e));
            }
        }
    }
    if (!listed)
        return; // nothing to enumerate: the browser stays as it is
    if (!top) {
        auto up = std::make_unique<SchemeData>();
        up->folder = 1;
        up->name = u"..";
        const size_t cut = m_folder.find_last_of(u'/', m_folder.size() >= 2 ? m_folder.size() - 2 : 0);
        up->path = cut == std::u16string::npos ? m_root : m_folder.substr(0, cut + 1);
        // Up from a shipped folder leads back to the top, which shows the shipped ones too.
        if (Lower(up->path) == Lower(ShippedSchemeFolder()))
            up->path = m_root;
        entries.push_back(std::move(up));
    }
    // By the names the rows show, each looked up once.
    std::vector<std::pair<std::u16string, std::unique_ptr<SchemeData>>> named;
    for (auto& e : entries)
        named.emplace_back(Lower(SchemeShownName(*e)), std::move(e));
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
        if (a.second->folder != b.second->folder)
            return a.second->folder > b.second->folder;
        return a.first < b.first;
    });
    for (size_t i = 0; i < named.size(); ++i)
        entries[i] = std::move(named[i].second);
    // The worker must not be running a preview of an entry about to go.
    theAlgorithmThread.WaitIdle();
    SettleJobs();
    m_entries = std::move(entries);
    for (ImageBuffer8& t : m_thumbnails)
        FreeImageBuffer(t);
    m_thumbnails.assign(m_entries.size(), ImageBuffer8{});
    if (!m_browser)
        return;
    m_browser->RemoveAll();
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const SchemeData& e = *m_entries[i];
        const ImageBuffer8* picture = e.folder ? &m_folderIcon : &m_schemeIcon;
        if (!e.folder && RunPreview(e, m_thumbnails[i]))
            picture = &m_thumbnails[i];
        m_browser->AddItem(SchemeShownName(e).c_str(), picture, int32_t(i));
    }
    m_browser->SetViewMode(3);
    m_browser->SetAllDirty(1);
}

int CInstantFilterDlg::ChosenEntry() const
{
    if (!m_browser)
        return -1;
    const int row = m_browser->GetFirstSelected();
    CListItem* item = row >= 0 ? m_browser->GetItem(row) : nullptr;
    if (!item || item->value < 0 || size_t(item->value) >= m_entries.size())
        return -1;
    return item->value;
}

void CInstantFilterDlg::OpenEntry(size_t index)
{
    if (index >= m_entries.size())
        return;
    if (m_entries[index]->folder) {
        m_folder = m_entries[index]->path;
        BrowseFolder();
    } else {
        RestartPreview();
    }
}

void CInstantFilterDlg::StartJob()
{
    const int chosen = ChosenEntry();
    if (chosen < 0 || m_entries[size_t(chosen)]->folder)
        return;
    const SchemeData& entry = *m_entries[size_t(chosen)];
    ClearScheme(m_private);
    m_private.folder = 0;
    m_private.steps = entry.steps;
    m_private.name = entry.name;
    m_private.path = entry.path;
    if (entry.path != m_chosenPath)
        m_tooLargeSaid.clear();
    m_chosenPath = entry.path;
    m_chosenName = SchemeShownName(entry);
    m_run.m_strength = Strength();
    m_run.m_skipImageSize = 0;
    StartPreviewJob(&m_run, &m_private, 0);
}

void CInstantFilterDlg::OnJobDone(int jobId, int result)
{
    // A scheme whose image size goes over the limit is said with its reason, not as a bare
    // failure; read before the base may start the next run on the same scheme object.
    // Once per chosen scheme: a slider move runs the same scheme again.
    const bool tooLarge = result == 0 && m_run.m_tooLarge;
    CFilterDialog::OnJobDone(jobId, tooLarge ? kAlgorithmCancelled : result);
    // A scheme that resizes leaves a picture of another size in the preview: shown whole at its
    // new size, as a newly opened picture is, not at the zoom that fitted the old one.
    if (const ImageBuffer16* target = TargetImage();
        target && target->data && (target->width != m_shownWidth || target->height != m_shownHeight)) {
        m_shownWidth = target->width;
        m_shownHeight = target->height;
        AfterView().SetImage16(target, UiText(u"viewAfter"));
    }
    if (tooLarge && m_tooLargeSaid != m_chosenPath) {
        m_tooLargeSaid = m_chosenPath;
        DialogMessage(u"ErrFilterTooLarge", kMbError, kMbOk);
    }
}

int CInstantFilterDlg::OnSpriteMessage(SpriteMessage* m)
{
    if (m && m->code == MSG_SLIDER_CHANGED) {
        RestartPreview();
    } else if (m && m_browser && m->sender == m_browser &&
               (m->code == MSG_LIST_SELECT || m->code == MSG_LIST_ACTIVATE)) {
        CListItem* item = m->param1 >= 0 ? m_browser->GetItem(int(m->param1)) : nullptr;
        if (item && item->value >= 0 && size_t(item->value) < m_entries.size()) {
            const size_t index = size_t(item->value);
            if (m->code == MSG_LIST_ACTIVATE)
                OpenEntry(index);
            else if (!m_entries[index]->folder)
                RestartPreview();
        }
        return 1;
    }
    return CFilterDialog::OnSpriteMessage(m);
}

void CInstantFilterDlg::OnOK()
{
    if (m_chosenPath.empty())
        return; // nothing chosen yet: the dialog stays
    CZDDoc* document = Document();
    CZDLayer* layer = document ? document->GetLayer(0) : nullptr;
    if (layer && document->GetCurrentImage() != &layer->pixels)
        layer = nullptr; // an upper layer: the canvas keeps its size
    CFilterDialog::OnOK();
    if (Result() != 1)
        return;
    // A scheme that turns or resizes the bottom layer changes the canvas with it, as the editor's
    // own turns and image sizes do; a selection of the old size goes (its undo brings it back).
    bool resized = false;
    CZDDoc masksBefore;
    bool keepMasks = false;
    if (document && layer) {
        int32_t width = 0, height = 0;
        {
            platform::ScopedLock guard(document->lock);
            platform::ScopedLock pixels(layer->lock);
            width = layer->pixels.width;
            height = layer->pixels.height;
        }
        if (width > 0 && height > 0 && (width != document->width || height != document->height)) {
            keepMasks = m_bindToEditor && m_history && masksBefore.CopyMasksFrom(*document);
            platform::ScopedLock guard(document->lock);
            document->width = width;
            document->height = height;
            Plane8& selection = document->selection;
            if (selection.data && (selection.width != width || selection.height != height))
                FreePlane8(selection);
            resized = true;
        }
    }
    if (!m_bindToEditor || !m_history)
        return;
    // Replayed at full strength by a path the crash file keeps whole: anything else would
    // replay as something other than what was accepted.
    const bool keep = PureResult() && Strength() == 100 && m_chosenPath.size() <= kInstantFilterMaxPath;
    std::vector<uint8_t> payload;
    if (keep) {
        payload.resize((m_chosenPath.size() + 1) * 2, 0);
        for (size_t i = 0; i < m_chosenPath.size(); ++i) {
            payload[i * 2] = uint8_t(m_chosenPath[i]);
            payload[i * 2 + 1] = uint8_t(m_chosenPath[i] >> 8);
        }
    }
    const std::u16string caption = m_chosenName.substr(0, 31);
    m_history->AddStep(resized ? kHistoryDocument : kHistoryLayer, -1, caption.c_str(), keep,
                       keep ? uint16_t(kSchemeStepNested) : 0, keep ? payload.data() : nullptr,
                       keep ? int32_t(payload.size()) : 0, nullptr, keepMasks ? &masksBefore : nullptr);
}

int RunInstantFilterDialog(int /*mode*/)
{
    CInstantFilterDlg dialog;
    if (!CreateDialogFromTemplate(dialog, CInstantFilterDlg::kTemplateId))
        return 0;
    return dialog.DoModal();
}

void InstallInstantFilterDialog()
{
    RegisterEditorDialog(13013, &RunInstantFilterDialog);
}
