// The batch dialog: the photo list, scheme and format choices, names, and the run itself.
#include "batch/BatchDialog.h"

#include "algorithms/AlgorithmThread.h"
#include "batch/JpegPresets.h"
#include "batch/SavePanel.h"
#include "dialogs/DialogSupport.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/DocumentOpen.h"
#include "imaging/DocumentUi.h"
#include "imaging/Draw8.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/PhotoHeader.h"
#include "imaging/ImageCodec/ImageType.h"
#include "platform/SaveJournal.h"
#include "platform/File.h"
#include "platform/FileProblem.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/PhotoSource.h"
#include "platform/Text.h"
#include "platform/DebugLines.h"
#include "platform/Format.h"
#include "ui/Button.h"
#include "ui/DrawnUiImages.h"
#include "ui/EditField.h"
#include "ui/ErrorText.h"
#include "ui/MessageBox.h"
#include "ui/RenderWindow.h"
#include "ui/Tree.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <utility>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

std::u16string Lower(std::u16string s)
{
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
    return s;
}

size_t NameStart(const std::u16string& path)
{
    const size_t slash = path.find_last_of(u"/\\");
    return slash == std::u16string::npos ? 0 : slash + 1;
}

// Position of the extension's dot in the last component, or npos.
size_t ExtensionDot(const std::u16string& path)
{
    const size_t dot = path.rfind(u'.');
    return dot == std::u16string::npos || dot < NameStart(path) ? std::u16string::npos : dot;
}

std::u16string Formatted(const char16_t* key, const std::u16string& name)
{
    std::optional<platform::String16> text = platform::Format(UiText(key), name.c_str());
    return text ? std::u16string(*text) : std::u16string(UiText(key));
}

const char16_t* const kFormatKeys[] = {u"fmtJpg", u"fmtBmp", u"fmtPng"};
const char16_t* const kFormatExtensions[] = {u".jpg", u".bmp", u".png"};
const int kFormatTypes[] = {kImageTypeJpeg, kImageTypeBmp, kImageTypePng};
const char16_t* const kAffixKeys[] = {u"AsSubfix", u"AsPrefix"};

// A photo's pixels from its source and the header read from it (with the metadata a save puts
// back); damaged: it was read only in part.
bool DecodeBatchPhoto(const std::u16string& path, const platform::PhotoSource& source, const PhotoHeader& header,
                      ImageBuffer16& pixels, bool& damaged)
{
    CZDDoc doc;
    if (!OpenImageFrom(doc, path, source, &header))
        return false;
    ImageBuffer16* layer = doc.GetCurrentImage();
    if (!layer || !layer->data)
        return false;
    // The opened pixels are taken, not copied: a photo-sized copy costs more than the decode's
    // conversion, and the document is dropped here anyway (it frees what `pixels` held).
    std::swap(pixels, *layer);
    damaged = LastOpenWasDamaged(); // of this thread's open
    return true;
}

// Whether two paths lead to one file (through links too); false when either is not there.
bool IsSameFile(const std::u16string& a, const std::u16string& b)
{
    std::error_code error;
    return std::filesystem::equivalent(platform::ToNativePath(a), platform::ToNativePath(b), error) && !error;
}

} // namespace

bool DrawBatchRowMark(ImageBuffer8& mark, BatchRowMark kind)
{
    FreeImageBuffer(mark);
    // Line glyphs of 1.6 pixels on the list's dark ground: a pointer while the photo is worked on
    // (grey), a tick once written (the accent), a cross when it failed (muted red).
    switch (kind) {
    case BatchRowMark::Running:
        return DrawLineGlyph(mark, kBatchRowMarkSide, {{5, 3.5, 12, 8}, {12, 8, 5, 12.5}, {5, 12.5, 5, 3.5}}, 0xDCDCDC, 1.6);
    case BatchRowMark::Done:
        return DrawLineGlyph(mark, kBatchRowMarkSide, {{3, 8.5, 6.5, 12}, {6.5, 12, 13, 4.5}}, 0x6EA0DC, 1.6);
    case BatchRowMark::Failed:
        return DrawLineGlyph(mark, kBatchRowMarkSide, {{4, 4, 12, 12}, {12, 4, 4, 12}}, 0xC85A50, 1.6);
    }
    return false;
}

std::u16string BatchDisplayName(const std::u16string& path)
{
    const size_t start = NameStart(path);
    const size_t dot = ExtensionDot(path);
    std::u16string stem = path.substr(start, (dot == std::u16string::npos ? path.size() : dot) - start);
    const std::u16string ext = dot == std::u16string::npos ? u"" : path.substr(dot);
    if (stem.size() >= 39)
        stem = stem.substr(0, 37) + u"..";
    return (stem + ext).substr(0, 63);
}

std::u16string BatchFileName(const BatchNaming& naming, const std::u16string& sourcePath, size_t index)
{
    std::u16string name;
    auto add = [&](const std::u16string& part) {
        if (!name.empty())
            name += u'.';
        name += part;
    };
    if (naming.affixPosition == 1 && !naming.affix.empty())
        add(naming.affix);
    if (naming.keepName || !naming.number) {
        const size_t start = NameStart(sourcePath);
        const size_t dot = ExtensionDot(sourcePath);
        add(sourcePath.substr(start, (dot == std::u16string::npos ? sourcePath.size() : dot) - start));
    }
    if (naming.number) {
        char16_t number[24] = {};
        platform::FormatToBuffer(number, u"%03d", int(std::min<size_t>(index + 1, 999999999)));
        add(number);
    }
    if (naming.affixPosition == 0 && !naming.affix.empty())
        add(naming.affix);
    return name;
}

std::u16string BatchUniqueTarget(const std::u16string& path, const std::vector<std::u16string>& taken)
{
    auto isTaken = [&](const std::u16string& p) {
        const std::u16string key = Lower(p);
        return std::any_of(taken.begin(), taken.end(), [&](const std::u16string& t) { return Lower(t) == key; });
    };
    if (!isTaken(path))
        return path;
    const size_t dot = ExtensionDot(path);
    const std::u16string stem = dot == std::u16string::npos ? path : path.substr(0, dot);
    const std::u16string ext = dot == std::u16string::npos ? u"" : path.substr(dot);
    for (int n = 2;; ++n) {
        const std::string tag = "-" + std::to_string(n);
        std::u16string candidate = stem + std::u16string(tag.begin(), tag.end()) + ext;
        if (!isTaken(candidate))
            return candidate;
    }
}

// ---- the dialog -----------------------------------------------------------------------------

struct CBatchDlg::OpenAhead {
    size_t index = 0;
    int run = 0;
    std::u16string path;
    platform::PhotoSource source;
    std::unique_ptr<PhotoHeader> header;
    ImageBuffer16 pixels{};
    bool opened = false;
    bool damaged = false;
    std::thread decode;

    ~OpenAhead()
    {
        if (decode.joinable())
            decode.join();
        FreeImageBuffer(pixels);
    }
};

CBatchDlg::CBatchDlg() : m_presets(kJpegSavePresets), m_photo(std::make_unique<PhotoHeader>())
{
    m_bindToEditor = 0;
    m_items.reserve(32);
    InitJpegSaveOptions(m_defaultPreset);
    m_defaultPreset.quality = 95;
    m_defaultPreset.chroma = 1;
    m_defaultPreset.reserved9 = 2; // every kept property
    m_defaultPreset.outputFlags = JpegOutputWrite;
    m_options = m_defaultPreset;
}

CBatchDlg::~CBatchDlg()
{
    DropOpenAhead();
    CBatchDlg::ReleaseResources(1);
    for (BatchItem& item : m_items)
        FreeImageBuffer(item.thumbnail);
    for (ImageBuffer8& mark : m_marks)
        FreeImageBuffer(mark);
    FreeImageList8(m_digits);
    FreeImageBuffer(m_work);
    FreeImageBuffer(m_result);
    FreeImageBuffer(m_save);
    FreeImageBuffer(m_jpegWork);
}

void CBatchDlg::ReleaseResources(int flag)
{
    if (m_menuMade) {
        m_menu.Close(0);
        m_menu.ReleaseResources(0);
    }
    if (m_toolsMade) {
        RemoveChild(&m_tools);
        m_tools.ReleaseResources(flag);
        m_toolsMade = false;
    }
    m_scheme.reset();
    CAlgorithmDialog::ReleaseResources(flag);
}

void CBatchDlg::AddItem(BatchItem item)
{
    platform::ScopedLock lock(Lock()); // the render thread reads the items' thumbnails
    m_items.push_back(std::move(item));
}

void CBatchDlg::SetScheme(std::unique_ptr<SchemeData> scheme)
{
    m_scheme = std::move(scheme);
}

void CBatchDlg::SetOutputFolder(const std::u16string& folder)
{
    m_folder = folder.substr(0, 1000);
}

int CBatchDlg::OnInitDialog()
{
    if (!CAlgorithmDialog::OnInitDialog())
        return 0;
    BindControl(kSaveBackId, &m_saveBack, kBindUnsigned, 0, 0);
    BindControl(kKeepNameId, &m_keepName, kBindUnsigned, 0, 0);
    BindControl(kSourceFolderId, &m_sourceFolder, kBindUnsigned, 0, 0);
    BindControl(kNumberId, &m_number, kBindUnsigned, 0, 0);
    BindControl(kAffixId, &m_affix, kBindString, 0, 0);
    BindControl(kFolderId, &m_folder, kBindString, 0, 0);
    if (auto* edit = dynamic_cast<CEditSprite*>(GetControl(kFolderId)))
        edit->m_maxLength = 1000;
    if (auto* edit = dynamic_cast<CEditSprite*>(GetControl(kAffixId)))
        edit->m_maxLength = 32;
    for (int32_t id : {kFormatId, kPresetId, kAffixPosId, kSchemeButtonId})
        if (auto* b = dynamic_cast<CSButton*>(GetControl(id)))
            b->m_dropDownMark = 1;
    if (!m_menu.Create(nullptr, m_window, 2, 201, 0, 0, 100, 100))
        return 0;
    m_menuMade = true;
    m_menu.SetVisible(0);
    m_presets.Load(); // a missing or damaged file leaves only the default
    m_preset = m_presets.Count();
    m_options = m_defaultPreset;

    // The list's marks: running, done, failed.
    for (int kind = 0; kind < 3; ++kind)
        DrawBatchRowMark(m_marks[kind], BatchRowMark(kind));
    LoadUiImageStrip(UiImageFolder::Basic, u"digi.png", 20, m_digits);

    m_list = dynamic_cast<CFlatSimpleList*>(GetControl(kListId));
    if (!MakeTools())
        return 0;
    if (CSprite* strip = GetControl(kStripId)) {
        m_strip = strip->Rect();
        strip->SetVisible(0);
    }
    SetProgressRect(SRect{});
    Refresh();
    RefreshList();
    UpdateData(0);
    return 1;
}

bool CBatchDlg::MakeTools()
{
    CSprite* area = GetControl(kToolAreaId);
    if (!area)
        return true; // a template without the area: no Add and Delete
    const SRect a = area->Rect();
    area->SetVisible(0);
    if (!m_tools.Create(this, nullptr, kToolPanelId, 2, a.left, a.top, a.right, a.bottom))
        return false;
    AddChild(&m_tools);
    m_toolsMade = true;
    m_tools.m_background.store(0);
    // Square icon buttons as high as the area; the tips say what they do.
    ImageList8 add{};
    ImageBuffer8 sub{};
    LoadUiImageStrip(UiImageFolder::Basic, u"add.png", 12, add);
    LoadUiImage(UiImageFolder::Basic, u"sub.png", sub);
    const int side = a.Height();
    const bool made = m_tools.AddItem(kAddId, 0, nullptr, UiText(u"Addfile"), add.size() == 0 ? nullptr : add[0], 0, 0,
                                      side, side) &&
                      m_tools.AddItem(kDeleteId, 0, nullptr, UiText(u"DelFile"), &sub, side + 4, 0, 2 * side + 4, side);
    FreeImageList8(add);
    FreeImageBuffer(sub);
    return made;
}

std::u16string CBatchDlg::PresetName(size_t index) const
{
    if (index < m_presets.Count())
        return JpegPresetShownName(JpegPresetName(m_presets.Record(index)));
    return std::u16string(UiText(u"Defaultjpgpreset")).substr(0, 32);
}

void CBatchDlg::SetControlEnabled(int32_t id, bool enabled)
{
    if (auto* control = dynamic_cast<CMessageSprite*>(GetControl(id))) {
        control->SetEnabled(enabled ? 1 : 0);
        control->SetAllDirty(1);
    }
}

void CBatchDlg::Refresh()
{
    auto set = [&](int32_t id, const char16_t* text) {
        if (auto* b = dynamic_cast<CSButton*>(GetControl(id)))
            b->SetText(text);
    };
    set(kFormatId, UiText(kFormatKeys[std::clamp(m_format, 0, 2)]));
    set(kAffixPosId, UiText(kAffixKeys[m_affixPosition == 1 ? 1 : 0]));
    set(kPresetId, PresetName(m_preset).c_str());
    const std::u16string schemeName = m_scheme ? SchemeShownName(*m_scheme) : std::u16string(UiText(u"Noscheme"));
    set(kSchemeButtonId, schemeName.c_str());
    static const int32_t kAll[] = {1, kSchemeButtonId, kDropSchemeId, kSaveBackId, kFormatId,
                                   kPresetId, kFolderId, kBrowseId, kSourceFolderId, kKeepNameId, kNumberId,
                                   kAffixId, kAffixPosId};
    for (int32_t id : kAll)
        SetControlEnabled(id, !m_running);
    if (!m_running) {
        SetControlEnabled(kPresetId, m_format == 0);
        SetControlEnabled(kFolderId, m_sourceFolder == 0);
        SetControlEnabled(kBrowseId, m_sourceFolder == 0);
        SetControlEnabled(kDropSchemeId, m_scheme != nullptr);
    }
    if (m_toolsMade) {
        m_tools.EnableItem(kAddId, !m_running);
        m_tools.EnableItem(kDeleteId, !m_running && m_list && m_list->Selected() >= 0);
        m_tools.SetAllDirty(1);
    }
    SetAllDirty(1);
}

const ImageBuffer8* CBatchDlg::StateMark(int state) const
{
    const ImageBuffer8* mark = state == 1 ? &m_marks[0] : state == 2 ? &m_marks[1] : state == -1 ? &m_marks[2] : nullptr;
    return mark && mark->data ? mark : nullptr;
}

void CBatchDlg::RefreshList()
{
    if (!m_list)
        return;
    m_list->Clear();
    std::string rows;
    for (const BatchItem& item : m_items) {
        m_list->AddItem(item.name.c_str(), StateMark(item.state));
        rows += (rows.empty() ? "" : " | ") + platform::Utf16ToUtf8(item.name);
    }
    platform::DebugLine("zendra: batch list %s\n", rows.c_str());
    m_list->SetSelection(-1, false, false);
    m_list->SetAllDirty(1);
}

void CBatchDlg::SetItemState(size_t index, int state)
{
    if (index >= m_items.size())
        return;
    m_items[index].state = state;
    if (!m_list || size_t(m_list->Items().children.size()) != m_items.size()) {
        RefreshList();
        return;
    }
    m_list->SetItemIcon(int(index), StateMark(state));
}

std::vector<std::u16string> ExpandBatchPaths(const std::vector<std::u16string>& chosen)
{
    std::vector<std::u16string> paths;
    for (std::u16string path : chosen) {
        if (path.empty())
            continue;
        if (!platform::IsDirectory(path)) {
            paths.push_back(std::move(path));
            continue;
        }
        // A chosen folder stands for the photos directly in it, in name order.
        std::vector<platform::FileInfo> entries;
        if (!platform::ListFolder(path, u"*", entries))
            continue;
        while (path.size() > 1 && path.back() == u'/')
            path.pop_back();
        for (const platform::FileInfo& e : entries) {
            const std::u16string file = path + u"/" + e.name;
            if (!e.isDirectory && !e.isHidden && ImageTypeFromExtension(file.c_str()) != kImageTypeOther &&
                platform::IsRegularFile(file))
                paths.push_back(file);
        }
    }
    return paths;
}

void CBatchDlg::AddPaths(const std::vector<std::u16string>& chosenPaths)
{
    for (const std::u16string& chosen : ExpandBatchPaths(chosenPaths)) {
        std::u16string path = chosen.size() > 1022 ? chosen.substr(0, 1021) + u".." : chosen;
        const std::u16string key = Lower(path);
        if (std::any_of(m_items.begin(), m_items.end(), [&](const BatchItem& i) { return Lower(i.path) == key; }))
            continue;
        BatchItem item;
        item.path = path;
        item.name = BatchDisplayName(path);
        platform::ScopedLock lock(Lock());
        m_items.push_back(std::move(item));
    }
    RefreshList();
    Refresh();
}

void CBatchDlg::AddFiles()
{
    if (m_running)
        return;
    IFileDialogs* dialogs = TheDocumentUi().fileDialogs;
    std::vector<std::u16string> paths;
    const std::u16string start = dialogs ? dialogs->GetLastPath(u"BatchOpen") : u"";
    if (!dialogs || !dialogs->ChooseOpenFiles(UiText(u"AllSupportFile"), start, true, paths) || paths.empty())
        return;
    dialogs->SetLastPath(u"BatchOpen", paths[0].substr(0, NameStart(paths[0])));
    AddPaths(paths);
}

void CBatchDlg::RemoveFile()
{
    if (m_running || !m_list)
        return;
    const int row = m_list->Selected();
    if (row < 0 || size_t(row) >= m_items.size())
        return;
    {
        platform::ScopedLock lock(Lock());
        FreeImageBuffer(m_items[size_t(row)].thumbnail);
        m_items.erase(m_items.begin() + row);
    }
    RefreshList();
    Refresh();
}

void CBatchDlg::LoadSchemeFrom(const std::u16string& path)
{
    m_scheme.reset();
    auto scheme = std::make_unique<SchemeData>();
    if (!LoadScheme(*scheme, path))
        DialogMessage(u"FailedToLoadScheme", kMbError, kMbOk);
    else
        m_scheme = std::move(scheme);
    Refresh();
}

void CBatchDlg::LoadSchemeFile()
{
    if (m_running)
        return;
    IFileDialogs* dialogs = TheDocumentUi().fileDialogs;
    std::vector<std::u16string> paths;
    if (!dialogs || !dialogs->ChooseOpenFiles(u"*.zdscm", SchemeFolder(), false, paths) || paths.empty())
        return;
    LoadSchemeFrom(paths[0]);
}

void CBatchDlg::ListSchemeChoices()
{
    m_schemeChoices.clear();
    for (const std::u16string& folder : SchemeFolders()) {
        std::vector<platform::FileInfo> files;
        if (!platform::ListFolder(folder, u"*", files))
            continue;
        for (const platform::FileInfo& f : files) {
            const std::u16string name(f.name);
            if (f.isDirectory || name.size() <= 6 || !platform::EqualsNoCase(name.substr(name.size() - 6), u".zdscm"))
                continue;
            SchemeData choice;
            choice.path = folder + name;
            choice.name = name.substr(0, name.size() - 6).substr(0, 256);
            m_schemeChoices.push_back(std::move(choice));
        }
    }
    // By the names the menu shows, each looked up once.
    std::vector<std::pair<std::u16string, SchemeData>> named;
    for (SchemeData& choice : m_schemeChoices)
        named.emplace_back(SchemeShownName(choice), std::move(choice));
    std::stable_sort(named.begin(), named.end(),
                     [](const auto& a, const auto& b) { return platform::CompareNoCase(a.first, b.first) < 0; });
    for (size_t i = 0; i < named.size(); ++i)
        m_schemeChoices[i] = std::move(named[i].second);
    if (m_schemeChoices.size() > size_t(kMenuSchemeCount))
        m_schemeChoices.resize(size_t(kMenuSchemeCount));
}

void CBatchDlg::ChooseFolder()
{
    if (m_running)
        return;
    UpdateData(1);
    IFileDialogs* dialogs = TheDocumentUi().fileDialogs;
    std::u16string folder;
    if (!dialogs || !dialogs->ChooseFolder(UiText(u"SelectFolder"), m_folder, folder) || folder.empty())
        return;
    m_folder = folder.substr(0, 1000);
    UpdateData(0);
}

void CBatchDlg::ChoosePreset(size_t index)
{
    if (index > m_presets.Count())
        return;
    m_preset = index;
    if (index == m_presets.Count() || !ReadJpegPresetOptions(m_presets.Record(index), m_options))
        m_options = m_defaultPreset;
}

void CBatchDlg::ShowMenu(int32_t buttonId)
{
    CSprite* button = GetControl(buttonId);
    if (!button || !m_window || !m_menuMade)
        return;
    m_menu.Close(0);
    m_menu.ReleaseResources(0);
    auto add = [&](int32_t id, const char16_t* text, bool checked) {
        m_menu.AddItem(nullptr, id, text, nullptr);
        m_menu.CheckItem(id, checked);
    };
    if (buttonId == kFormatId) {
        for (int i = 0; i < 3; ++i)
            add(kMenuFormat + i, UiText(kFormatKeys[i]), i == m_format);
    } else if (buttonId == kAffixPosId) {
        for (int i = 0; i < 2; ++i)
            add(kMenuAffix + i, UiText(kAffixKeys[i]), i == m_affixPosition);
    } else if (buttonId == kSchemeButtonId) {
        ListSchemeChoices();
        for (size_t i = 0; i < m_schemeChoices.size(); ++i) {
            const SchemeData& choice = m_schemeChoices[i];
            const bool current = m_scheme && SchemeFileKey(m_scheme->path) == SchemeFileKey(choice.path);
            add(kMenuScheme + int32_t(i), SchemeShownName(choice).c_str(), current);
        }
        if (!m_schemeChoices.empty())
            m_menu.AddItem(nullptr, 0, u"", nullptr);
        add(kMenuOtherScheme, UiText(u"menuOtherScheme"), false);
    } else {
        for (size_t i = 0; i <= m_presets.Count() && i < 100; ++i) {
            std::u16string name = PresetName(i);
            if (name.size() >= 63)
                name = name.substr(0, 61) + u"..";
            add(kMenuPreset + int32_t(i), name.c_str(), i == m_preset);
        }
    }
    const SRect b = button->LocalToWindowRect({0, 0, button->Width(), button->Height()});
    m_menu.Track(this, b.left, b.bottom, true, true);
}

int CBatchDlg::OnSpriteMessage(SpriteMessage* m)
{
    if (!m)
        return CAlgorithmDialog::OnSpriteMessage(m);
    switch (m->code) {
    case kMsgBatchNext:
        if (int(m->param1) == m_run && m_running)
            ProcessItem(size_t(m->param2));
        return 1;
    case MSG_COMMAND:
        switch (int32_t(m->param1)) {
        case kPresetId:
        case kFormatId:
        case kAffixPosId:
            if (!m_running)
                ShowMenu(int32_t(m->param1));
            return 1;
        case kBrowseId:
            ChooseFolder();
            return 1;
        case kPresetTipId:
            DialogMessage(u"jpgpresettip", kMbInformation, kMbOk);
            return 1;
        case kSchemeTipId:
            DialogMessage(u"schemetip", kMbInformation, kMbOk);
            return 1;
        case kSchemeButtonId:
            if (!m_running)
                ShowMenu(kSchemeButtonId);
            return 1;
        case kDropSchemeId:
            if (!m_running)
                m_scheme.reset();
            Refresh();
            return 1;
        default:
            break;
        }
        break;
    case MSG_MENU_COMMAND: {
        const int32_t id = int32_t(m->param1);
        if (m_running)
            return 1;
        if (id >= kMenuFormat && id <= kMenuFormat + 2)
            m_format = id - kMenuFormat;
        else if (id == kMenuAffix || id == kMenuAffix + 1)
            m_affixPosition = id - kMenuAffix;
        else if (id >= kMenuPreset && id < kMenuPreset + 101)
            ChoosePreset(size_t(id - kMenuPreset));
        else if (id >= kMenuScheme && id < kMenuScheme + kMenuSchemeCount &&
                 size_t(id - kMenuScheme) < m_schemeChoices.size())
            LoadSchemeFrom(m_schemeChoices[size_t(id - kMenuScheme)].path);
        else if (id == kMenuOtherScheme)
            LoadSchemeFile();
        Refresh();
        return 1;
    }
    case MSG_PANEL_CLICK:
        if (m->sender == &m_tools) {
            if (m->param1 == kAddId)
                AddFiles();
            else if (m->param1 == kDeleteId)
                RemoveFile();
            Refresh();
            return 1;
        }
        break;
    case MSG_CHECK:
        if (m->sender == GetControl(kSourceFolderId)) {
            UpdateData(1);
            Refresh();
        }
        break;
    case MSG_TREE_SELECT:
        if (m_list && m->sender == m_list)
            Refresh();
        break;
    case MSG_ALGORITHM:
        if (m->param1 < kAlgorithmJobDone && m_running) {
            platform::ScopedLock lock(Lock());
            m_itemProgress = int(std::clamp<intptr_t>(m->param1, 0, 100));
            m_progressChanged.store(1);
        }
        break;
    default:
        break;
    }
    return CAlgorithmDialog::OnSpriteMessage(m);
}

// ---- the run --------------------------------------------------------------------------------

void CBatchDlg::OnOK()
{
    if (m_running)
        return;
    if (!UpdateData(1))
        return;
    if (!MakeOutputFolder())
        return;
    ++m_run;
    m_failures.clear();
    m_notes.clear();
    {
        // What the progress strip draws on the render thread changes under the dialog's lock.
        platform::ScopedLock lock(Lock());
        m_running = true;
        m_index = 0;
        m_itemProgress = 0;
    }
    m_stop = false;
    m_confirmed = false;
    m_taken.clear();
    // The photos an earlier run could not do are tried again; those done stay done.
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].state == -1)
            SetItemState(i, 0);
    // Whether this run applies the scheme; the make-automation photo keeps its own flag.
    m_applyScheme = m_scheme != nullptr;
    Refresh();
    PostNext(0);
}

void CBatchDlg::OnCancel()
{
    if (m_running) {
        m_stop = true; // the item in progress is finished first
        return;
    }
    CAlgorithmDialog::OnCancel();
}

void CBatchDlg::PostNext(size_t index)
{
    if (!PostSpriteMessage(kMsgBatchNext, m_run, intptr_t(index), this))
        EndRun(2); // no queue: the run cannot go on
}

void CBatchDlg::LeaveMessage(const char16_t* key, size_t index)
{
    const BatchItem& item = m_items[index];
    const std::u16string name = item.path.empty() ? item.name : std::u16string(platform::FileNamePart(item.path));
    m_failures.push_back(Formatted(key, name));
}

void CBatchDlg::LeaveSaveFailure(const std::u16string& target, int reported)
{
    // An output path that leads to a folder, a device, a pipe or a socket is named as such.
    const std::u16string refused = SaveRefusedText(target);
    if (!refused.empty()) {
        m_failures.push_back(refused);
        return;
    }
    // The file's name only: the lines stand under one another in the run's message.
    m_failures.push_back(SaveFailureText(target, reported, true));
}

void CBatchDlg::LeaveLossNote(const std::u16string& target, bool lostAll, const MetadataLoss& loss)
{
    const std::u16string name(platform::FileNamePart(target));
    if (lostAll)
        m_notes.push_back(InfoLossText(name, m_photo->info));
    else if (loss.Any())
        m_notes.push_back(MetadataLossText(name, loss));
}

void CBatchDlg::LeaveDamageNote(size_t index, const std::u16string& target)
{
    if (!m_sourceDamaged)
        return;
    const std::u16string written(platform::FileNamePart(target)), source(platform::FileNamePart(m_items[index].path));
    std::optional<platform::String16> text = platform::Format(UiText(u"BatDamagedCopy"), written.c_str(), source.c_str());
    m_notes.push_back(text ? std::u16string(*text) : std::u16string(UiText(u"BatDamagedCopy")));
}

void CBatchDlg::ReportFailures()
{
    if (m_failures.empty() && m_notes.empty())
        return;
    // One box for the whole run: the photos not done under their count, then the ones saved
    // without their metadata; lines are cut where the box would outgrow the screen.
    constexpr size_t kShownLines = 12;
    std::u16string text;
    if (!m_failures.empty()) {
        std::optional<platform::String16> head =
            platform::Format(UiText(u"batFailures"), int(m_failures.size()), int(m_items.size()));
        text = head ? std::u16string(*head) : std::u16string(UiText(u"batFailures"));
    } else {
        text = UiText(u"batNotes");
    }
    std::vector<std::u16string> lines = m_failures;
    lines.insert(lines.end(), m_notes.begin(), m_notes.end());
    for (size_t k = 0; k < lines.size() && k < kShownLines; ++k)
        text += u"\n" + lines[k];
    if (lines.size() > kShownLines)
        text += u"\n...";
    const bool failed = !m_failures.empty();
    m_failures.clear();
    m_notes.clear();
    DialogMessageText(failed ? u"batFailures" : u"batNotes", text, failed ? kMbError : kMbWarning, kMbOk);
}

// The chosen output folder is made when missing; false (said) when it cannot be.
bool CBatchDlg::MakeOutputFolder()
{
    if (m_sourceFolder != 0 || m_folder.empty() || platform::IsDirectory(m_folder))
        return true;
    if (platform::CreateFolders(m_folder))
        return true;
    DialogMessageText(u"ErrBatFolder", Formatted(u"ErrBatFolder", platform::DisplayPath(m_folder)), kMbError, kMbOk);
    return false;
}

void CBatchDlg::EndRun(int result)
{
    DropOpenAhead();
    {
        platform::ScopedLock lock(Lock());
        m_running = false;
    }
    m_phase = Phase::None;
    m_progress.store(0);
    Refresh();
    // A run that left photos undone keeps the dialog as the user set it up (steps, type, folder,
    // names): once the cause is mended (a full or read-only disk), Go! does those photos again.
    const bool undone = !m_failures.empty();
    ReportFailures();
    if (result == 1 && !undone) {
        StopListening();
        SetResult(1);
    } else if (result == 2) {
        StopListening();
        SetResult(2);
    }
}

bool CBatchDlg::OpenItem(BatchItem& item)
{
    // One open of the photo for its pixels and the metadata its save puts back.
    platform::PhotoSource source;
    if (item.path.empty() || !OpenPhotoSource(item.path, source))
        return false;
    auto header = std::make_unique<PhotoHeader>();
    header->Read(source, item.path.c_str(), true);
    bool damaged = false;
    if (!DecodeBatchPhoto(item.path, source, *header, m_work, damaged))
        return false;
    UsePhoto(std::move(header), damaged);
    return true;
}

void CBatchDlg::UsePhoto(std::unique_ptr<PhotoHeader> header, bool damaged)
{
    m_sourceDamaged = damaged;
    m_photo = std::move(header);
}

void CBatchDlg::StartOpenAhead(size_t from)
{
    DropOpenAhead();
    size_t j = from;
    while (j < m_items.size() && m_items[j].state != 0 && m_items[j].state != 1)
        ++j;
    if (j >= m_items.size() || m_items[j].picture || m_items[j].path.empty())
        return;
    auto ahead = std::make_unique<OpenAhead>();
    ahead->index = j;
    ahead->run = m_run;
    ahead->path = m_items[j].path;
    // A photo that cannot be read is left to its own turn, which says why.
    if (!OpenPhotoSource(ahead->path, ahead->source))
        return;
    // The metadata is read on this thread (the library's XMP parser is not for two threads at
    // once); the decode needs none of it beyond the header.
    ahead->header = std::make_unique<PhotoHeader>();
    ahead->header->Read(ahead->source, ahead->path.c_str(), true);
    OpenAhead* a = ahead.get();
    try {
        a->decode = std::thread([a] { a->opened = DecodeBatchPhoto(a->path, a->source, *a->header, a->pixels, a->damaged); });
    } catch (const std::system_error&) {
        return; // no thread to be had: the photo opens in its turn
    }
    m_ahead = std::move(ahead);
}

bool CBatchDlg::TakeOpenAhead(size_t index)
{
    if (!m_ahead)
        return false;
    std::unique_ptr<OpenAhead> a = std::move(m_ahead);
    a->decode.join();
    // An open that failed beside other work (memory) is tried again alone, as before.
    if (!a->opened || a->run != m_run || a->index != index || a->path != m_items[index].path)
        return false;
    std::swap(m_work, a->pixels); // the last work picture goes with `a`
    UsePhoto(std::move(a->header), a->damaged);
    return true;
}

void CBatchDlg::DropOpenAhead()
{
    m_ahead.reset(); // waits for its decode
}

void CBatchDlg::MakeThumbnail(const ImageBuffer16& picture, ImageBuffer8& thumbnail)
{
    const int height = std::max(8, m_strip.bottom - m_strip.top - 10);
    if (picture.width <= 0 || picture.height <= 0)
        return;
    const int width = std::max(1, int(int64_t(picture.width) * height / picture.height));
    ResizeImage16To8(picture, thumbnail, width, height, 3);
}

void CBatchDlg::ProcessItem(size_t start)
{
    if (!m_running)
        return;
    size_t i = start;
    for (;; ++i) {
        if (m_stop) {
            m_stop = false;
            EndRun(2);
            return;
        }
        if (i >= m_items.size()) {
            EndRun(1);
            return;
        }
        if (m_items[i].state == 0 || m_items[i].state == 1)
            break;
    }
    {
        platform::ScopedLock lock(Lock());
        m_index = i;
        m_itemProgress = 0;
    }
    m_progressChanged.store(1);
    BatchItem& item = m_items[i];
    SetItemState(i, 1);
    m_target.clear();
    // No metadata until this item's photo is read: the make-automation picture has none, and
    // must not take the last photo's.
    m_photo = std::make_unique<PhotoHeader>();
    m_sourceDamaged = false;
    if (!item.picture) {
        if (!TakeOpenAhead(i) && !OpenItem(item)) {
            SetItemState(i, -1);
            LeaveMessage(platform::PathExists(item.path) ? u"ErrOpeninbat" : u"ErrMissinginbat", i);
            PostNext(i + 1);
            return;
        }
    } else if (!CopyImage16(m_work, *item.picture)) {
        SetItemState(i, -1);
        LeaveMessage(u"Errinbat", i);
        PostNext(i + 1);
        return;
    }
    ImageBuffer8 thumbnail{};
    MakeThumbnail(m_work, thumbnail);
    {
        platform::ScopedLock lock(Lock());
        m_itemProgress = 20;
        std::swap(item.thumbnail, thumbnail);
    }
    FreeImageBuffer(thumbnail);
    m_progressChanged.store(1);
    if (m_applyScheme && !item.skipScheme && m_scheme) {
        m_schemeRun.m_strength = 100;
        m_schemeRun.m_skipImageSize = 0;
        m_schemeRun.SetProgressWindow(20, 80);
        m_phase = Phase::Scheme;
        m_job = m_nextJob++;
        StartDialogJob(&m_schemeRun, &m_work, &m_result, m_scheme.get(), 0, m_job);
        StartOpenAhead(i + 1);
        return;
    }
    if (!CopyImage16(m_result, m_work)) {
        SetItemState(i, -1);
        LeaveMessage(u"Errinbat", i);
        PostNext(i + 1);
        return;
    }
    StartOpenAhead(i + 1);
    SaveItem(i);
}

void CBatchDlg::OnJobDone(int jobId, int result)
{
    if (!m_running || jobId != m_job || m_phase == Phase::None)
        return;
    const size_t i = m_index;
    const Phase phase = m_phase;
    m_phase = Phase::None;
    if (phase == Phase::Jpeg) {
        FinishJpeg(i, result);
        return;
    }
    // A cancelled scheme is no result: nothing of it is written.
    if (result <= 0) {
        SetItemState(i, -1);
        if (result == 0)
            LeaveMessage(m_schemeRun.m_tooLarge ? u"ErrBatTooLarge" : u"Errinbat", i);
        PostNext(i + 1);
        return;
    }
    SaveItem(i);
}

std::u16string CBatchDlg::TargetFor(size_t index, int& type)
{
    const BatchItem& item = m_items[index];
    const int sourceType = ImageTypeFromExtension(item.path.c_str());
    if (m_saveBack && sourceType != kImageTypeRaw && sourceType != kImageTypeOther) {
        type = sourceType;
        return item.path;
    }
    type = kFormatTypes[std::clamp(m_format, 0, 2)];
    std::u16string folder = m_sourceFolder == 0 && !m_folder.empty() ? m_folder : item.path.substr(0, NameStart(item.path));
    if (!folder.empty() && folder.back() != u'/')
        folder += u'/';
    BatchNaming naming;
    naming.keepName = m_keepName != 0;
    naming.number = m_number != 0;
    naming.affix = m_affix.substr(0, 32);
    naming.affixPosition = m_affixPosition;
    return folder + BatchFileName(naming, item.path, index) + kFormatExtensions[std::clamp(m_format, 0, 2)];
}

void CBatchDlg::SaveItem(size_t i)
{
    BatchItem& item = m_items[i];
    if (item.path.empty()) {
        SetItemState(i, -1);
        LeaveMessage(u"IgnoreNoFileinbat", i);
        PostNext(i + 1);
        return;
    }
    int type = 0;
    std::u16string target = TargetFor(i, type);
    const bool back = Lower(target) == Lower(item.path) && m_saveBack;
    target = BatchUniqueTarget(target, m_taken);
    if (target.size() > 1020) {
        SetItemState(i, -1);
        LeaveMessage(u"ErrBatLong", i);
        PostNext(i + 1);
        return;
    }
    // A photo read only in part is never written over: its file may hold more than the decode
    // gave, which another program may still recover. A copy elsewhere is written, and noted.
    if (m_sourceDamaged && (back || IsSameFile(target, item.path))) {
        SetItemState(i, -1);
        LeaveMessage(u"ErrBatDamaged", i);
        PostNext(i + 1);
        return;
    }
    // Save back was asked for; every other existing file is asked about once per run.
    if (!back && !m_confirmed && platform::SaveWouldReplaceFile(target)) {
        // The answer holds for the whole run: the question names the first file, and says so
        // when the run would write over the photos themselves.
        const char16_t* key = IsSameFile(target, item.path) ? u"AskoverwriteBatchOrg" : u"AskoverwriteBatch";
        const std::optional<platform::String16> text = platform::Format(UiText(key), platform::DisplayPath(target));
        if (DialogMessageText(key, text ? std::u16string(*text) : std::u16string(UiText(u"Askoverwrite")), kMbQuestion,
                              kMbYesNo) != 6) {
            EndRun(0); // the item keeps its running mark; the dialog stays open
            return;
        }
        m_confirmed = true;
    }
    // The photo opened ahead is opened again in its turn when this item's file replaces it.
    if (m_ahead && IsSameFile(target, m_ahead->path))
        DropOpenAhead();
    m_taken.push_back(target);
    m_target = target;
    if (type == kImageTypeJpeg) {
        JpegSaveOptions options = m_options;
        options.outputFlags = JpegOutputWrite;
        std::fill(std::begin(options.path), std::end(options.path), u'\0');
        m_jpeg.m_keepPreview = false; // only the file is wanted
        m_jpeg.m_wantThumbnail = m_photo->infoRead && GetsNewThumbnail(&m_photo->info, m_options.reserved9);
        // The encoder takes the rows as the dither finishes them.
        if (!DitherForJpegSave(m_result, options, m_jpeg, m_save)) {
            SetItemState(i, -1);
            LeaveSaveFailure(target, 0);
            PostNext(i + 1);
            return;
        }
        if (WriteEncodingAsItIs(i, options))
            return;
        // The encoder hands its bytes back (FinishJpeg writes them with the metadata).
        m_jpeg.SetPictures(&m_save, &m_jpegWork);
        m_jpeg.SetProgressWindow(80, 100);
        m_phase = Phase::Jpeg;
        m_job = m_nextJob++;
        StartDialogJob(&m_jpeg, nullptr, nullptr, &options, sizeof options, m_job);
        return;
    }
    if (!ConvertImage16To8Dithered(m_result, m_save)) {
        SetItemState(i, -1);
        LeaveSaveFailure(target, 0);
        PostNext(i + 1);
        return;
    }
    bool written = false;
    errno = 0;
    int error = 0;
    if (type == kImageTypePng || type == kImageTypeTiff) {
        MetadataLoss loss;
        const int result = WritePictureAs(m_save, target, type, m_photo->infoRead ? &m_photo->info : nullptr, &loss);
        error = errno;
        written = result != 0;
        if (written)
            LeaveLossNote(target, result == kWrittenWithoutInfo, loss);
    } else if (type != kImageTypeRaw && type != kImageTypeOther) {
        // The writers put a new file in place whole (a temporary file named after the target).
        written = WritePictureAs(m_save, target, type, nullptr) != 0;
        error = errno;
    }
    SetItemState(i, written ? 2 : -1);
    if (!written)
        LeaveSaveFailure(target, error);
    else
        LeaveDamageNote(i, target);
    PostNext(i + 1);
}

bool CBatchDlg::WriteEncodingAsItIs(size_t i, const JpegSaveOptions& options)
{
    // The run would write the ready encoding unchanged: no size to fit, no own table, and not
    // quality 1 (the file writer makes that 2). Then the metadata goes into those bytes and
    // the file is written once, instead of written, read back, rewritten and renamed.
    std::vector<uint8_t>& bytes = m_jpeg.m_firstEncoding;
    const int64_t target = int64_t(std::max(0, options.targetKB)) * 1024;
    if (bytes.empty() || options.deriveTable || std::clamp(options.quality, 1, 100) == 1 ||
        (options.targetPolicy == 2 && int64_t(bytes.size()) > target) || options.reserved9 == 1)
        return false;
    bool infoLost = false;
    MetadataLoss loss;
    if (m_photo->infoRead && options.reserved9 == 2) {
        // Metadata that a JPEG segment cannot hold leaves the picture saved without it.
        std::vector<uint8_t> tagged = bytes;
        if (m_photo->info.WriteBack(tagged, m_target.c_str(), &loss, &m_jpeg.m_sourceThumbnail))
            bytes.swap(tagged);
        else
            infoLost = true;
    }
    errno = 0;
    const bool ok = platform::MayReplaceFile(platform::ToNativePath(m_target), false) &&
                    platform::WriteWholeFileAtomic(m_target, bytes);
    const int error = errno;
    bytes.clear();
    SetItemState(i, ok ? 2 : -1);
    if (!ok) {
        LeaveSaveFailure(m_target, error);
    } else {
        LeaveDamageNote(i, m_target);
        LeaveLossNote(m_target, infoLost, loss);
    }
    PostNext(i + 1);
    return true;
}

void CBatchDlg::FinishJpeg(size_t i, int result)
{
    const bool encoded = result > 0 && m_jpeg.Outcome() == JpegOptimizeOutcome::Done;
    MetadataLoss loss;
    int written = 0, error = 0;
    if (encoded) {
        // Metadata that cannot be put back (more than a JPEG segment holds) leaves the picture
        // saved without it, and the run's report says so.
        written = WriteJpegBytes(m_jpeg.m_fileBytes, m_target, m_photo->infoRead ? &m_photo->info : nullptr,
                                 m_photo->infoRead ? m_options.reserved9 : 0, &loss, &m_jpeg.m_sourceThumbnail);
        error = errno;
    }
    std::vector<uint8_t>().swap(m_jpeg.m_fileBytes);
    SetItemState(i, written ? 2 : -1);
    if (written) {
        LeaveDamageNote(i, m_target);
        LeaveLossNote(m_target, written == kWrittenWithoutInfo, loss);
    }
    // This job only encodes and writes: whatever failed in it, the photo was not saved.
    if (!written && result >= 0 && m_jpeg.Outcome() != JpegOptimizeOutcome::Cancelled)
        LeaveSaveFailure(m_target, error);
    PostNext(i + 1);
}

// ---- drawing --------------------------------------------------------------------------------

int CBatchDlg::OnDraw(uint32_t time)
{
    m_frameTime = time;
    return CAlgorithmDialog::OnDraw(time);
}

CBatchDlg::StripView CBatchDlg::CurrentStripView() const
{
    StripView view;
    if (!m_running || m_items.empty() || m_index >= m_items.size())
        return view;
    view.running = true;
    view.index = m_index;
    const int item = std::clamp(m_itemProgress, 0, 100);
    const ImageBuffer8& thumb = m_items[m_index].thumbnail;
    view.shown = thumb.data ? thumb.width * item / 100 : -1;
    view.percent = std::clamp(int((m_index * 100 + size_t(item)) / m_items.size()), 0, 99);
    return view;
}

void CBatchDlg::DrawProgress()
{
    // Cleared before the state is read: a step the UI thread makes meanwhile sets it again.
    m_progressChanged.store(0);
    // A progress step that changes no pixel of the strip draws nothing, and the strip follows
    // the steps at most every kStripPeriodMs: a step held back keeps the flag, so the frames go
    // on (OnDraw says it drew) until one draws it. A repainted face always gets its strip.
    const StripView view = CurrentStripView();
    if (!Repainted() && m_stripDrawn) {
        if (view == m_stripView)
            return;
        if (m_frameTime - m_stripTime < kStripPeriodMs) {
            m_progressChanged.store(1);
            return;
        }
    }
    m_stripView = view;
    m_stripTime = m_frameTime;
    m_stripDrawn = true;
    if (m_strip.right <= m_strip.left || !m_image.data)
        return;
    const DrawRect strip{m_strip.left, m_strip.top, std::min(m_strip.right, m_image.width),
                         std::min(m_strip.bottom, m_image.height)};
    if (strip.right <= strip.left || strip.bottom <= strip.top)
        return;
    FillRect8(m_image, strip, 0x202020, 255);
    // From the right: a margin, the percent sign, a gap, the room of two digits, then the
    // thumbnails.
    constexpr int kMargin = 8, kSignWidth = 14, kDigitsGap = 5, kDigitAdvance = 20;
    const int signLeft = strip.right - kMargin - kSignWidth;
    if (view.running) {
        const int item = std::clamp(m_itemProgress, 0, 100);
        // Thumbnails from the right edge leftwards, the current one cut to its progress.
        int right = signLeft - kDigitsGap - 2 * kDigitAdvance - 10;
        for (size_t k = m_index + 1; k-- > 0 && right > strip.left;) {
            const ImageBuffer8& thumb = m_items[k].thumbnail;
            if (!thumb.data)
                continue;
            const int shown = k == m_index ? thumb.width * item / 100 : thumb.width;
            const int left = right - thumb.width;
            DrawRect clip{std::max(left, int(strip.left)), strip.top, std::min(left + shown, right), strip.bottom};
            if (clip.right > clip.left)
                BlendImage8(m_image, thumb, left, strip.top + 5, false, 256, clip);
            right = left - 10;
        }
        // "6%", not "06%": the number as it is, its last digit against the sign.
        char16_t digits[8] = {};
        platform::FormatToBuffer(digits, u"%d", view.percent);
        const int count = int(std::char_traits<char16_t>::length(digits));
        const int glyph = m_digits.size() > 0 ? std::min(m_digits[0]->height, 24) : 24;
        const int y = strip.top + std::max(0, (strip.bottom - strip.top - glyph) / 2);
        if (m_digits.size() > 0)
            DrawDigits8(m_image, m_digits, digits, signLeft - kDigitsGap - count * kDigitAdvance, y, 0xE6E6E6, true);
        // The percent sign, as tall as the digits: two squares and a stroke between them.
        const int signRight = signLeft + kSignWidth;
        FillRect8(m_image, {signLeft, y + 2, signLeft + 5, y + 7}, 0xE6E6E6, 255);
        FillRect8(m_image, {signRight - 5, y + glyph - 7, signRight, y + glyph - 2}, 0xE6E6E6, 255);
        DrawPen pen;
        MovePenTo8(pen, signRight - 2, y + 2);
        DrawLineTo8(m_image, pen, 0xE6E6E6, 20, false, 255, signLeft + 2, y + glyph - 2);
    }
    InvalidateRect(strip.left, strip.top, strip.right, strip.bottom, 1);
}

int RunBatchDialog(std::vector<BatchItem> items, const std::u16string& folder, std::unique_ptr<SchemeData> scheme)
{
    CBatchDlg dialog;
    for (BatchItem& item : items)
        dialog.AddItem(std::move(item));
    dialog.SetOutputFolder(folder);
    dialog.SetScheme(std::move(scheme));
    if (!CreateDialogFromTemplate(dialog, CBatchDlg::kTemplateId))
        return 0;
    return dialog.DoModal();
}
