// HDR merge dialog and its opener (see the header).
#include "dialogs/HdrDialog.h"

#include "algorithms/ShakeMap.h"
#include "dialogs/DialogSupport.h"
#include "dialogs/EditorLink.h"
#include "dialogs/ProgressDialog.h"
#include "dialogs/SliderDialogSupport.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "platform/Format.h"
#include "platform/Path.h"
#include "platform/Shell.h"
#include "ui/InputString.h"
#include "ui/MessageBox.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

CHDRDialog::CHDRDialog()
{
    // The dialog's own document, not the editor's: no canvas mode, no step, no editor change.
    m_bindToEditor = 0;
}

CHDRDialog::~CHDRDialog()
{
    // The preview job was started with the address of m_params, whose slots point at the sources'
    // pictures. It is stopped before ReleaseResources frees those buffers.
    StopJob();
    CHDRDialog::ReleaseResources(1);
}

void CHDRDialog::ReleaseResources(int flag)
{
    // Each exposure's pixel buffer is freed, but the vector entries stay. Paths, names, ranks and
    // alignments therefore remain readable through Sources() after release.
    for (HDRSource& s : m_sources)
        FreeImageBuffer(s.picture);
    // The sliders go with the controls; m_params keeps what OK merged with.
    m_shadow = m_mid = m_highlight = m_enhance = m_radius = nullptr;
    CFilterDialog::ReleaseResources(flag);
}

void CHDRDialog::OnOK()
{
    // The base class closes the dialog first. Only an OK result (1) refills m_params from the
    // sliders, so a cancelled dialog leaves the last preview's block in place.
    CFilterDialog::OnOK();
    if (Result() == 1)
        FillParams();
}

int CHDRDialog::AddSource(const std::u16string& path, const std::u16string& name, uint8_t rank,
                          AlignTransform alignment)
{
    HDRSource source;
    // Path and name are cut to 1024 and 256 characters, the bounds the header gives for HDRSource.
    source.path = path.substr(0, 1024);
    source.name = name.substr(0, 256);
    source.rank = rank;
    source.alignment = alignment;
    // A failed load, or one that leaves no pixel data, frees whatever the buffer holds and appends
    // nothing.
    if (!LoadImage8(source.path.c_str(), source.picture) || !source.picture.data) {
        FreeImageBuffer(source.picture);
        return 0;
    }
    // m_first, m_middle and m_last are taken as pointers into this vector in OnInitDialog. Sources
    // must therefore all be added before the dialog initialises, or a reallocation would move the
    // entries under them.
    m_sources.push_back(std::move(source));
    return 1;
}

int CHDRDialog::SetupDocument(const HDRSource& source)
{
    // The 8-bit exposure is widened into a temporary 16-bit buffer of the same size, which becomes
    // the document's only layer. The temporary is freed on every path out.
    ImageBuffer16 converted{};
    if (!AllocImage16(converted, source.picture.width, source.picture.height) ||
        !ConvertPixels8To16(source.picture, converted)) {
        FreeImageBuffer(converted);
        return 0;
    }
    // Clearing first means a repeated setup replaces the document's layers instead of stacking
    // them.
    m_ownDocument.Clear();
    // The layer name is limited to 31 characters.
    const std::u16string layerName = source.name.substr(0, 31);
    const int added = m_ownDocument.AddLayer(converted, layerName.c_str(), 0);
    FreeImageBuffer(converted);
    if (!added)
        return 0;
    m_ownDocument.SetCurrentLayer(0);
    // The document takes the reference's path, bounded to 1024 characters, and its size.
    CopyTextBounded(m_ownDocument.path, 1024, source.path.c_str());
    m_ownDocument.width = source.picture.width;
    m_ownDocument.height = source.picture.height;
    return 1;
}

int CHDRDialog::OnInitDialog()
{
    const size_t count = m_sources.size();
    // Fewer than two or more than three exposures make the dialog refuse to open.
    if (count < 2 || count > 3)
        return 0;
    // A stable sort by rank, ascending, keeps sources with equal ranks in the order they were
    // added. For example, ranks {1,0,2} added as A,B,C become B,A,C.
    std::stable_sort(m_sources.begin(), m_sources.end(),
                     [](const HDRSource& a, const HDRSource& b) { return a.rank < b.rank; });
    // The merge reads every exposure with the reference's geometry.
    for (const HDRSource& s : m_sources)
        if (s.picture.width != m_sources[0].picture.width || s.picture.height != m_sources[0].picture.height)
            return 0;
    // With two sources m_middle stays null and m_last is entry 1. With three, m_middle is entry 1
    // and m_last is entry 2.
    m_first = &m_sources[0];
    m_middle = count == 3 ? &m_sources[1] : nullptr;
    m_last = &m_sources[count - 1];
    // The document is built from the middle source of three or the first of two. HdrRanks gives
    // the reference exactly that place: rank 1 of three, rank 0 of two.
    if (!SetupDocument(count == 3 ? m_sources[1] : m_sources[0]))
        return 0;
    // GetDocument returns m_ownDocument, so the document is filled before the base class
    // initialises.
    if (!CFilterDialog::OnInitDialog())
        return 0;
    const bool three = count == 3;
    // The defaults sum to 100 in both cases. Three exposures start at 50/30/20; two start at
    // 70/0/30, with the middle slider held at 0 and disabled.
    const SliderSetup sliders[] = {
        {kHighlightId, 0, 100, three ? 50 : 70, 1, nullptr},
        {kMiddleId, 0, 100, three ? 30 : 0, 1, nullptr},
        {kShadowId, 0, 100, three ? 20 : 30, 1, nullptr},
        {kEnhanceId, 0, 100, 25, 1, nullptr},
        {kRadiusId, 0, 128, 10, 1, nullptr},
    };
    if (!SetUpSliders(*this, sliders, std::size(sliders)))
        return 0;
    // The slider pointers are read back after SetUpSliders. Any non-null m_highlight marks the
    // dialog as initialised for OnSpriteMessage.
    m_highlight = FindSlider(*this, kHighlightId);
    m_mid = FindSlider(*this, kMiddleId);
    m_shadow = FindSlider(*this, kShadowId);
    m_enhance = FindSlider(*this, kEnhanceId);
    m_radius = FindSlider(*this, kRadiusId);
    // Only three exposures have a middle one, so the middle slider is usable only then.
    m_mid->SetEnabled(three ? 1 : 0);
    RestartPreview();
    return 1;
}

void CHDRDialog::ShareDetail(CSliderSprite* moved)
{
    // A disabled middle slider counts as 0, so with two exposures the highlight and shadow sliders
    // alone make up 100.
    const bool middle = m_mid->Enabled() != 0;
    const int h = m_highlight->Value(), m = middle ? m_mid->Value() : 0, s = m_shadow->Value();
    // The others share what is left in their proportion (whole numbers, so the sum may fall
    // short of 100 by a little).
    auto share = [](int rest, int a, int b, int& outA, int& outB) {
        // When both other sliders are at 0 there is no proportion to keep, so they are left alone
        // and the total may fall below 100.
        if (a + b == 0)
            return false;
        // Integer division rounds each share down. Example: shadow moved to 40 with middle 30 and
        // highlight 50 gives a rest of 60, so middle becomes 60*30/80 = 22 and highlight 60*50/80
        // = 37. The total is 99.
        outA = rest * a / (a + b);
        outB = rest * b / (a + b);
        return true;
    };
    int a = 0, b = 0;
    if (moved == m_shadow) {
        if (!middle) {
            // With two exposures the other slider takes exactly 100 minus the moved one.
            m_highlight->SetValue(100 - s, 0);
        } else if (share(100 - s, m, h, a, b)) {
            m_mid->SetValue(a, 0);
            m_highlight->SetValue(b, 0);
        }
    } else if (moved == m_highlight) {
        if (!middle) {
            m_shadow->SetValue(100 - h, 0);
        } else if (share(100 - h, m, s, a, b)) {
            m_mid->SetValue(a, 0);
            m_shadow->SetValue(b, 0);
        }
    } else if (moved == m_mid && middle) {
        if (share(100 - m, h, s, a, b)) {
            m_highlight->SetValue(a, 0);
            m_shadow->SetValue(b, 0);
        }
    }
}

int CHDRDialog::OnSpriteMessage(SpriteMessage* message)
{
    // Until OnInitDialog has found the sliders, and after ReleaseResources has cleared them,
    // m_highlight is null. Slider messages then pass straight to the base class.
    if (message && message->code == MSG_SLIDER_CHANGED && m_highlight) {
        auto* moved = static_cast<CSliderSprite*>(nullptr);
        // Enhance and radius are not in this list. Moving them restarts the preview without
        // redistributing the detail weights.
        for (CSliderSprite* s : {m_shadow, m_mid, m_highlight})
            if (message->sender == s)
                moved = s;
        if (moved)
            ShareDetail(moved);
        RestartPreview();
    }
    // The base class sees every message, including slider changes handled here.
    return CFilterDialog::OnSpriteMessage(message);
}

void CHDRDialog::FillParams()
{
    // The block starts from its defaults on every call, so nothing from an earlier call survives.
    m_params = HdrMergeParams{};
    const bool three = m_middle != nullptr;
    const int h = m_highlight ? m_highlight->Value() : 0;
    const int m = three && m_mid ? m_mid->Value() : 0;
    const int s = m_shadow ? m_shadow->Value() : 0;
    const int t = h + m + s;
    if (t > 0) {
        // The weights are in 256ths, with the highlight slider feeding weightDark and the shadow
        // slider weightBright. Example: 50/30/20 gives 128, 76 and 51, which sum to 255 because of
        // rounding down.
        m_params.weightDark = 256 * h / t;
        m_params.weightMid = 256 * m / t;
        m_params.weightBright = 256 * s / t;
    } else {
        // All three at 0: the exposures weigh the same.
        const int equal = 256 / (three ? 3 : 2);
        m_params.weightDark = equal;
        m_params.weightMid = three ? equal : 0;
        m_params.weightBright = equal;
    }
    m_params.count = three ? 3 : 2;
    // Slots follow rank order. With two exposures slot 1 is null and the second exposure sits in
    // slot 2.
    m_params.slots[0] = m_first ? &m_first->picture : nullptr;
    m_params.slots[1] = three ? &m_middle->picture : nullptr;
    m_params.slots[2] = m_last ? &m_last->picture : nullptr;
    // The second source of the rank order indexes the weights.
    m_params.weightPicture = three ? &m_middle->picture : (m_last ? &m_last->picture : nullptr);
    if (m_first)
        m_params.transforms[0] = m_first->alignment;
    if (three)
        m_params.transforms[1] = m_middle->alignment;
    if (m_last)
        m_params.transforms[2] = m_last->alignment;
    // The fallbacks 25 and 10 match the enhance and radius slider defaults.
    m_params.strength = m_enhance ? m_enhance->Value() : 25;
    m_params.radius = m_radius ? m_radius->Value() : 10;
}

void CHDRDialog::StartJob()
{
    // The controls' values are read first, so FillParams sees the sliders as they stand. The job
    // then gets m_params and its size.
    UpdateData(1);
    FillParams();
    StartPreviewJob(&m_algorithm, &m_params, sizeof m_params);
}

// ---- the opener ----

namespace {

// The progress box for an alignment: it runs on no picture and leaves the editor's page alone.
class CAlignProgress : public CProgDlg {
public:
    using CProgDlg::CProgDlg;
    // Returning no document keeps the alignment from binding to any picture in the editor.
    CZDDoc* GetDocument() override { return nullptr; }
};

int RunAlignment(CShakeMap& map, const ShakeMapParams& params, const std::u16string& caption)
{
    CAlignProgress box(&map, &params, caption.c_str(), nullptr);
    box.m_bindToEditor = 0;
    if (!CreateDialogFromTemplate(box, CProgDlg::kTemplateId))
        return 0;
    // Only a modal result of 1 counts as a finished alignment.
    return box.DoModal() == 1 ? 1 : 0;
}

struct LoadedPicture {
    ImageBuffer8 picture{};
    // The destructor frees the picture on every return from a scope, including the early error
    // returns in OpenHdrMerge.
    ~LoadedPicture() { FreeImageBuffer(picture); }
};

HdrDialogWatch& Watch()
{
    // Function-local statics are built on first use. SetHdrDialogWatch and SetHdrFileChooser
    // assign into these same objects.
    static HdrDialogWatch watch;
    return watch;
}

HdrFileChooser& Chooser()
{
    static HdrFileChooser chooser;
    return chooser;
}

// Test hook, as the filter dialogs' preview line: a question is about to be asked.
void ReportQuestion(const char* line)
{
    // The line is printed only when the environment variable is set. It is flushed at once so a
    // test reading stdout sees it before the blocking question appears.
    if (std::getenv("ZENDRA_REPORT_PIXELS")) {
        std::printf("%s\n", line);
        std::fflush(stdout);
    }
}

// The platform's several-file chooser; without one the paths are asked for one after another
// (an empty answer after the second ends the list).
bool ChooseWithPlatform(std::vector<std::u16string>& paths)
{
    const platform::FileChooserResult chosen = platform::ChooseFilesToOpen(
        UiText(u"menuMultiHDR"), u"", {"*.jpg", "*.jpeg", "*.JPG", "*.JPEG", "*.png", "*.PNG", "*.tif", "*.tiff"});
    if (chosen.status == platform::FileChooserStatus::Chosen) {
        paths = chosen.paths;
        return true;
    }
    // Cancelling the platform chooser ends the command. Any other status that is not Chosen falls
    // back to asking for typed paths.
    if (chosen.status == platform::FileChooserStatus::Cancelled)
        return false;
    paths.clear();
    // At most three paths are asked for.
    while (paths.size() < 3) {
        char16_t buffer[1024] = {};
        // Tests type each path once its question is up.
        ReportQuestion("zendra: asking for a path");
        if (!InputString(buffer, 1024, UiText(u"menuMultiHDR"), UiText(u"albumPathPrompt"), -1, 0))
            return paths.size() >= 2;
        std::u16string path = buffer;
        // Trailing spaces and newlines are trimmed before the emptiness test.
        while (!path.empty() && (path.back() == u' ' || path.back() == u'\n'))
            path.pop_back();
        // An empty answer ends the list at any point. OpenHdrMerge then refuses a list shorter
        // than two.
        if (path.empty())
            break;
        paths.push_back(path);
    }
    return true;
}

} // namespace

int ChooseHdrReference(const std::vector<uint8_t>& ranks)
{
    // For two exposures the smaller mean wins, and equal means pick index 1. For example, {90,90}
    // gives 1 and {40,90} gives 0.
    if (ranks.size() == 2)
        return ranks[0] < ranks[1] ? 0 : 1;
    if (ranks.size() != 3)
        return 0;
    const int b0 = ranks[0], b1 = ranks[1], b2 = ranks[2];
    // For three exposures this picks the median. Example: {120,60,200} gives index 0. Three equal
    // means also give 0.
    if (b1 < b0)
        return b2 < b1 ? 1 : (b2 < b0 ? 2 : 0);
    return b1 < b2 ? 1 : (b0 < b2 ? 2 : 0);
}

std::vector<uint8_t> HdrRanks(const std::vector<uint8_t>& means)
{
    std::vector<uint8_t> ranks(means.size(), 0);
    // Outside two or three entries, every rank stays 0.
    if (means.size() < 2 || means.size() > 3)
        return ranks;
    const size_t reference = size_t(ChooseHdrReference(means));
    if (means.size() == 2) {
        ranks[reference] = 0;
        ranks[1 - reference] = 1;
        return ranks;
    }
    size_t others[2], n = 0;
    for (size_t i = 0; i < 3; ++i)
        if (i != reference)
            others[n++] = i;
    // The darker of the other two first; on equal greys the list order.
    const bool swap = means[others[1]] < means[others[0]];
    ranks[others[swap ? 1 : 0]] = 0;
    ranks[reference] = 1;
    ranks[others[swap ? 0 : 1]] = 2;
    return ranks;
}

std::u16string HdrMergeName(const std::u16string& referencePath, const std::u16string& mergeText)
{
    // The extension comes without its dot. The stem drops the extension plus one character for the
    // dot, so "/dir/a.JPG" leaves "/dir/a".
    const std::u16string extension(platform::ExtensionPart(referencePath));
    std::u16string stem = referencePath;
    if (!extension.empty())
        stem.resize(stem.size() - extension.size() - 1);
    // A path without an extension gets no trailing dot.
    return stem + u"(" + mergeText + u")" + (extension.empty() ? u"" : u"." + extension);
}

int OpenHdrMerge(const std::vector<std::u16string>& paths)
{
    if (paths.size() < 2 || paths.size() > 3) {
        DialogMessage(u"2or3photo", kMbError, kMbOk);
        return 0;
    }
    std::vector<uint8_t> means;
    int width = -1, height = -1;
    {
        // The mean grey of each exposure ranks it; every exposure must have one size.
        for (const std::u16string& path : paths) {
            // Each picture is loaded only to measure it and is freed at the end of its iteration.
            // Only its mean and size are kept, and the files are loaded again for alignment and by
            // AddSource.
            LoadedPicture p;
            if (!LoadImage8(path.c_str(), p.picture) || !p.picture.data) {
                DialogMessage(u"unexpect", kMbError, kMbOk);
                return 0;
            }
            // The first picture sets the size, and any later one that differs is refused.
            if (width >= 0 && (p.picture.width != width || p.picture.height != height)) {
                DialogMessage(u"unexpect", kMbError, kMbOk);
                return 0;
            }
            width = p.picture.width;
            height = p.picture.height;
            // The mean is clamped into a byte before it is stored.
            means.push_back(uint8_t(std::clamp(MeanGrey8(p.picture), 0, 255)));
        }
    }
    // Pictures whose smaller side is under 1024 pixels are refused with an information box, not an
    // error.
    if (std::min(width, height) < 1024) {
        DialogMessage(u"toosmalltoalign", kMbInformation, kMbOk);
        return 0;
    }
    // The reference and the ranks both come from the same means, so the reference keeps the middle
    // rank of three and rank 0 of two.
    const size_t reference = size_t(ChooseHdrReference(means));
    const std::vector<uint8_t> ranks = HdrRanks(means);
    ShakeMapParams params;
    ReportQuestion("zendra: asking whether a tripod was used");
    // One answer sets tripod to 1 with the first reserved pattern; any other answer sets tripod to
    // 0 with the second.
    if (DialogMessage(u"tripodused", kMbQuestion, kMbYesNo) == 6) {
        params.reserved[0] = 1, params.reserved[1] = 0, params.reserved[2] = 1, params.reserved[3] = 1;
        params.tripod = 1;
    } else {
        params.reserved[0] = 1, params.reserved[1] = 2, params.reserved[2] = 2, params.reserved[3] = 1;
        params.tripod = 0;
    }
    std::vector<AlignTransform> transforms(paths.size());
    {
        LoadedPicture ref;
        // The reference is loaded once and shared by every alignment that follows.
        if (!LoadImage8(paths[reference].c_str(), ref.picture)) {
            DialogMessage(u"unexpect", kMbError, kMbOk);
            return 0;
        }
        // The reference keeps a default-constructed AlignTransform.
        for (size_t i = 0; i < paths.size(); ++i) {
            if (i == reference)
                continue; // the identity
            LoadedPicture moving;
            if (!LoadImage8(paths[i].c_str(), moving.picture)) {
                DialogMessage(u"unexpect", kMbError, kMbOk);
                return 0;
            }
            // Each exposure gets a fresh map. params is repointed at pictures that live only for
            // this iteration.
            CShakeMap map;
            params.reference = &ref.picture;
            params.other = &moving.picture;
            const std::u16string name(platform::FileNamePart(paths[i]));
            // The caption is the "BuildMap" text formatted with the file name. If formatting
            // yields no value, the bare name is used.
            const std::u16string caption =
                platform::Format(platform::StringView16(UiText(u"BuildMap")), platform::StringView16(name))
                    .value_or(name);
            if (!RunAlignment(map, params, caption)) {
                DialogMessage(u"Cannotalign", kMbError, kMbOk);
                return 0;
            }
            transforms[i] = map.m_transform;
        }
    }
    std::vector<HdrMergeSource> sources;
    for (size_t i = 0; i < paths.size(); ++i)
        sources.push_back({paths[i], std::u16string(platform::FileNamePart(paths[i])), ranks[i], transforms[i]});
    return RunHdrMergeDialog(sources, HdrMergeName(paths[reference], UiText(u"merge")));
}

int RunHdrMergeDialog(const std::vector<HdrMergeSource>& sources, const std::u16string& resultName,
                      const std::function<void(bool shown)>& busy)
{
    CHDRDialog dialog;
    // The dialog is made from its template before the sources are added, and sources are added
    // before DoModal.
    if (!CreateDialogFromTemplate(dialog, CHDRDialog::kTemplateId))
        return 0;
    // busy is called with true before loading, and with false on both the failure and the success
    // path.
    if (busy)
        busy(true);
    for (const HdrMergeSource& s : sources)
        if (!dialog.AddSource(s.path, s.name, s.rank, s.alignment)) {
            if (busy)
                busy(false);
            DialogMessage(u"unexpect", kMbError, kMbOk);
            return 0;
        }
    if (busy)
        busy(false);
    // The watch sees the dialog once with its sources loaded, before it runs, and once after it
    // ends.
    if (Watch())
        Watch()(dialog, false);
    const int result = dialog.DoModal();
    if (Watch())
        Watch()(dialog, true);
    // Any result other than OK, such as 2 for Cancel, is returned unchanged and opens nothing.
    if (result != 1)
        return result;
    CZDDoc& merged = dialog.OwnDocument();
    // The merged document takes the result name, bounded to 1024 characters, before it is opened
    // in the editor.
    CopyTextBounded(merged.path, 1024, resultName.c_str());
    return OpenEditorDocument(resultName, merged) ? 1 : 0;
}

void SetHdrFileChooser(HdrFileChooser chooser)
{
    // An empty chooser makes Chooser() test false, so RunHdrMergeCommand returns to the platform
    // chooser.
    Chooser() = std::move(chooser);
}

void SetHdrDialogWatch(HdrDialogWatch watch)
{
    Watch() = std::move(watch);
}

int RunHdrMergeCommand()
{
    std::vector<std::u16string> paths;
    // A chooser that gives up yields 2, the same value as a cancelled dialog.
    const bool chosen = Chooser() ? Chooser()(paths) : ChooseWithPlatform(paths);
    if (!chosen)
        return 2;
    return OpenHdrMerge(paths);
}
