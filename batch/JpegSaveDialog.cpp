// The JPEG save options dialog: re-encoded preview, size bars, presets, save.
#include "batch/JpegSaveDialog.h"

#include "algorithms/AlgorithmThread.h"
#include "batch/JpegPresets.h"
#include "batch/SavePanel.h"
#include "dialogs/DialogSupport.h"
#include "dialogs/SliderDialogSupport.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/DocumentUi.h"
#include "imaging/Draw8.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/TextRender.h"
#include "platform/File.h"
#include "platform/FileProblem.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/Format.h"
#include "ui/Button.h"
#include "ui/EditField.h"
#include "ui/InputString.h"
#include "ui/MessageBox.h"
#include "ui/RenderWindow.h"
#include "ui/StaticText.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

// The backdrop that Flatten composites the layers onto in PrepareSource, so any transparent area
// reaches the encoder as white.
constexpr uint64_t kOpaqueWhite = 0xFFFFFFFFFFFFFFFFull;
constexpr int kDefaultQuality = 90;
constexpr uint32_t kMaxTargetKB = 2000000; // 2 GB: far above any JPEG, and T stays in range

// These tables are indexed by m_sizeMode (0-4), m_policy (0-2) and m_exifPolicy (0-2). The same
// indices are the menu item values in ShowMenu.
const char16_t* const kSizeModeKeys[] = {u"imagesizenone", u"imagesizewidth", u"imagesizeheight", u"imagesizelong",
                                         u"imagesizetotal"};
const char16_t* const kPolicyKeys[] = {u"polycynochange", u"polycyshrink", u"polycyquality"};
const char16_t* const kExifKeys[] = {u"exifnone", u"exiflimit", u"exifAll"};

// Keeps the trailing slash: "a/b/c.jpg" gives "a/b/". A path without a slash gives an empty
// folder.
std::u16string FolderOf(const std::u16string& path)
{
    const size_t slash = path.find_last_of(u'/');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

// Only a dot after the last slash counts as an extension. So "a/b.jpg" gives "a/b", while
// "dir.v2/name" is returned unchanged.
std::u16string WithoutExtension(const std::u16string& path)
{
    const size_t slash = path.find_last_of(u'/');
    const size_t dot = path.find_last_of(u'.');
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash))
        return path;
    return path.substr(0, dot);
}

// A string-table text filled in; the text as it stands when the arguments do not fit it.
std::u16string Formatted(const char16_t* key, auto... args)
{
    std::optional<platform::String16> text = platform::Format(UiText(key), args...);
    return text ? std::u16string(*text) : std::u16string(UiText(key));
}

// The same for a text of the program's own numbers only (no names in it), in the language's
// decimal mark.
std::u16string FormattedNumbers(const char16_t* key, auto... args)
{
    return WithDecimalMark(Formatted(key, args...));
}

// Unlike Formatted, a failed format gives an empty string, so a file-name suffix that cannot be
// built adds nothing.
std::u16string FormattedRaw(const char16_t* format, auto... args)
{
    std::optional<platform::String16> text = platform::Format(format, args...);
    return text ? std::u16string(*text) : std::u16string();
}

} // namespace

CJpgSaveDlg::CJpgSaveDlg(CZDDoc* doc, std::u16string path, ImageInfo* info)
    : m_doc(doc), m_path(std::move(path)), m_info(info), m_presets(kJpegSavePresets)
{
    // No history step: saving a JPEG does not change the document.
    m_bindToEditor = 0;
    // m_options starts from the encoder's defaults. It is refilled from the controls by
    // FillOptions before every run.
    InitJpegSaveOptions(m_options);
    ResetPresetName();
}

CJpgSaveDlg::~CJpgSaveDlg()
{
    // The job reads the source and writes the work picture: it ends before they go.
    StopJob();
    // Frees any encoded bytes still waiting to be written, and forgets the target.
    DropPendingSave();
    CJpgSaveDlg::ReleaseResources(1);
    m_menu.Close(0);
    m_menu.ReleaseResources(1);
    FreeImageBuffer(m_source);
    FreeImageBuffer(m_shown);
    FreeImageBuffer(m_jobWork);
}

void CJpgSaveDlg::ReleaseResources(int flag)
{
    CFilterDialog::ReleaseResources(flag);
}

// The size of the metadata that the given policy keeps. It is 0 when the dialog was opened without
// image info.
uint32_t CJpgSaveDlg::MetadataBytes(int policy) const
{
    return m_info ? m_info->GetMetadataSize(policy) : 0;
}

int CJpgSaveDlg::Quality()
{
    const int q = SliderValue(*this, kQualityId);
    return std::clamp(q, 1, 100);
}

// A name of 31 characters or more is cut to 29 plus "..", for 31 in total. That fits the
// 32-character preset name field with its terminator; a 40-character text ends up 31 characters
// long.
void CJpgSaveDlg::ResetPresetName()
{
    std::u16string name = UiText(u"jpgpresetdefault");
    if (name.size() >= 31)
        name = name.substr(0, 29) + u"..";
    m_presetName = name;
}

void CJpgSaveDlg::SetControlEnabled(int32_t id, bool enabled)
{
    // A missing control, or one that is not a message sprite, is silently skipped.
    if (auto* control = dynamic_cast<CMessageSprite*>(GetControl(id))) {
        control->SetEnabled(enabled ? 1 : 0);
        control->SetAllDirty(1);
    }
}

void CJpgSaveDlg::SetSaveControlsEnabled(bool enabled)
{
    // These controls are switched off while a save runs and back on in OnJobDone. Together with
    // the m_pendingTarget check in SaveJpeg, this keeps a second save from starting.
    for (int32_t id : {1, 2, kAdjustId, kSaveCopyId})
        SetControlEnabled(id, enabled);
}

int CJpgSaveDlg::PrepareSource()
{
    ImageBuffer16 flat{};
    // Fails with no document, no layers or a failed flatten; OnInitDialog then returns 0.
    if (!m_doc || m_doc->LayerCount() == 0 || !m_doc->Flatten(flat, kOpaqueWhite))
        return 0;
    const int converted = ConvertImage16To8Dithered(flat, m_source);
    FreeImageBuffer(flat);
    if (!converted)
        return 0;
    // The full-chroma box starts ticked only when the picture has chroma detail; the
    // automatic-chroma command sets the box the same way.
    m_fullChroma = HasChromaDetail(m_source) ? 1 : 0;
    m_sourceFromFile = false;
    // Raw size as a fallback: 4000 x 3000 x 3 gives 36,000,000 bytes, capped to 32 bits. An
    // existing non-empty file at m_path replaces it with the file's size, and the comparison texts
    // then show the ratio line.
    m_sourceBytes = uint32_t(std::min<uint64_t>(uint64_t(m_source.width) * m_source.height * 3, UINT32_MAX));
    platform::FileInfo file;
    if (!m_path.empty() && platform::GetFileInfo(m_path, file) && !file.isDirectory && file.size > 0) {
        m_sourceBytes = uint32_t(std::min<uint64_t>(file.size, UINT32_MAX));
        m_sourceFromFile = true;
    }
    m_presets.Load(); // no presets is no reason not to save
    return 1;
}

int CJpgSaveDlg::OnInitDialog()
{
    // The steps below must run in order. Sliders and bindings come first, then the menu and the
    // source, then the after picture copied from the source, and the controls are filled only
    // before the first preview starts.
    if (!m_doc || !CFilterDialog::OnInitDialog())
        return 0;
    const SliderSetup sliders[] = {
        {kQualityId, 1, 100, kDefaultQuality, 1, nullptr},
        {kBlurId, 0, 100, 0, 1, nullptr},
    };
    if (!SetUpSliders(*this, sliders, std::size(sliders)))
        return 0;
    BindControl(kFullChromaId, &m_fullChroma, kBindUnsigned, 0, 0);
    BindControl(kAdaptiveId, &m_adaptive, kBindUnsigned, 0, 0);
    BindControl(kExtraPassId, &m_extraPass, kBindUnsigned, 0, 0);
    BindControl(kSizeValueId, &m_sizeValue, kBindUnsigned, 0, 0);
    BindControl(kTargetId, &m_targetKB, kBindUnsigned, 0, 0);
    // Both number fields take digits only, up to 9 of them. The largest value, 999,999,999, fits
    // the unsigned bound fields and the int32 that FillOptions casts to.
    for (int32_t id : {kSizeValueId, kTargetId})
        if (auto* edit = dynamic_cast<CEditSprite*>(GetControl(id))) {
            edit->m_filter = CEditSprite::kFilterAllowed;
            CopyTextBounded(edit->m_allowed, 257, u"0123456789");
            edit->m_maxLength = 9;
        }
    for (int32_t id : {kPresetButtonId, kExifButtonId, kSizeModeButtonId, kPolicyButtonId})
        if (auto* b = dynamic_cast<CSButton*>(GetControl(id)))
            b->m_dropDownMark = 1;
    // Created once and kept hidden; ShowMenu refills it for each button.
    if (!m_menu.Create(nullptr, m_window, 2, 201, 0, 0, 100, 100))
        return 0;
    m_menuMade = true;
    m_menu.SetVisible(0);
    {
        BusyScope busy;
        if (!PrepareSource())
            return 0;
    }
    for (int32_t id : {kViewButtonFirst + kViewCanvas, kBlendButtonId, kMaskButtonId})
        ViewPanel().EnableItem(id, 0);
    // The after view shows the unencoded source until the first preview job replaces it.
    if (!CopyImage8(m_shown, m_source))
        return 0;
    BeforeView().SetImage8(&m_source, UiText(u"viewBefore"));
    AfterView().SetImage8(&m_shown, UiText(u"viewAfter"));
    // Stays off until a preset is chosen; ChoosePreset switches it on.
    SetControlEnabled(kDeletePresetId, false);
    UpdateData(0);
    UpdateButtonTexts();
    RestartPreview();
    return 1;
}

void CJpgSaveDlg::UpdateButtonTexts()
{
    auto set = [&](int32_t id, const char16_t* text) {
        if (auto* b = dynamic_cast<CSButton*>(GetControl(id)))
            b->SetText(text);
    };
    set(kExifButtonId, UiText(kExifKeys[std::min<int>(m_exifPolicy, 2)]));
    set(kSizeModeButtonId, UiText(kSizeModeKeys[std::min<int>(m_sizeMode, 4)]));
    set(kPolicyButtonId, UiText(kPolicyKeys[std::min<int>(m_policy, 2)]));
    set(kPresetButtonId, JpegPresetShownName(m_presetName).c_str());
    // The target-size field only matters for a policy other than "no change" (0).
    SetControlEnabled(kTargetId, m_policy != 0);
    SetAllDirty(1);
}

void CJpgSaveDlg::ReadControls()
{
    UpdateData(1);
}

void CJpgSaveDlg::FillOptions(JpegSaveOptions& o) const
{
    InitJpegSaveOptions(o);
    // Quality and SliderValue are not const, hence the cast. The controls are only read here.
    auto& self = const_cast<CJpgSaveDlg&>(*this);
    o.quality = self.Quality();
    o.chroma = m_fullChroma ? 1 : 0;
    o.reserved9 = m_exifPolicy;
    o.deriveTable = m_adaptive ? 1 : 0;
    o.deblock = m_extraPass ? 1 : 0;
    o.smoothing = std::clamp(SliderValue(self, kBlurId), 0, 100);
    o.limitMode = m_sizeMode;
    // The edit field allows up to 999,999,999, and the cap keeps the value positive as an int32.
    o.limitValue = int32_t(std::min<uint32_t>(m_sizeValue, INT32_MAX));
    o.targetPolicy = m_policy;
    // The typed target is capped at kMaxTargetKB first. The metadata size of the chosen EXIF
    // policy is passed along with it.
    o.targetKB = PresetTargetKB(int(std::min(m_targetKB, kMaxTargetKB)), MetadataBytes(m_exifPolicy));
}

void CJpgSaveDlg::StartRun(int jobId)
{
    FillOptions(m_options);
    // The encoder never writes a file itself: a save's bytes come back for the metadata and
    // are written once, in the target's place (FinishSave).
    std::memset(m_options.path, 0, sizeof m_options.path);
    // A preview both writes the work picture and estimates the size. A save only writes, and its
    // bytes come back in m_fileBytes.
    m_options.outputFlags = jobId == kJobPreviewId ? JpegOutputWrite | JpegOutputEstimate // 4 wins
                                                   : JpegOutputWrite;
    m_jpeg.SetPictures(&m_source, &m_jobWork);
    m_jpeg.m_keepPreview = jobId == kJobPreviewId; // a save shows no after picture
    // OnSpriteMessage reads this to tell a running save (kJobSaveStay or above) from a preview.
    m_runningJob = jobId;
    StartDialogJob(&m_jpeg, nullptr, nullptr, &m_options, sizeof m_options, jobId);
}

void CJpgSaveDlg::StartJob()
{
    // Nothing starts when the controls hold values that cannot be read back.
    if (!UpdateData(1))
        return;
    StartRun(kJobPreviewId);
}

void CJpgSaveDlg::DropPendingSave()
{
    m_pendingTarget.clear();
    // Swapping with an empty vector releases the memory, which clear alone would keep.
    std::vector<uint8_t>().swap(m_jpeg.m_fileBytes);
}

bool CJpgSaveDlg::FinishSave(int result)
{
    // Only a save job started by SaveJpeg sets the target, so a preview, or a save after OnCancel
    // cleared it, writes nothing.
    if (m_pendingTarget.empty())
        return false;
    int written = 0;
    MetadataLoss loss;
    // Writes only when the job succeeded and the encoder reports Done. WriteJpegBytes returning 0
    // shows the save-failed message with errno.
    if (result > 0 && m_jpeg.Outcome() == JpegOptimizeOutcome::Done) {
        written = WriteJpegBytes(m_jpeg.m_fileBytes, m_pendingTarget, m_info, m_info ? m_exifPolicy : 0, &loss);
        if (!written)
            SaveFailedMessage(m_pendingTarget, errno);
        else if (written == kWrittenWithoutInfo)
            DialogMessage(u"errormeta", kMbInformation, kMbOk); // the picture is in place, without its data
        else if (loss.Any())
            DialogMessageText(MetadataLossKey(loss),
                              MetadataLossText(std::u16string(platform::FileNamePart(m_pendingTarget)), loss),
                              kMbInformation, kMbOk);
    }
    // The target and bytes are dropped whether or not the write worked, so the next SaveJpeg can
    // start.
    DropPendingSave();
    // True also when the picture was written without its metadata (kWrittenWithoutInfo).
    return written != 0;
}

void CJpgSaveDlg::OnJobDone(int jobId, int result)
{
    m_runningJob = 0;
    const bool ok = result > 0;
    if (ok) {
        m_encoded = true;
        m_lastSize = m_jpeg.m_encodedSize;
        // A chosen quality of 0 means no search ran, and the quality that was asked for is shown
        // instead.
        m_lastQuality = m_jpeg.m_chosenQuality ? m_jpeg.m_chosenQuality : m_options.quality;
        m_lastPolicy = m_options.targetPolicy;
    }
    // Turned back on after every job, including a failed save, so the user can try again.
    SetSaveControlsEnabled(true);
    if (jobId == kJobPreviewId && ok) {
        int copied = 0;
        {
            // The render thread draws the after view from m_shown, so the copy happens under that
            // view's lock.
            platform::ScopedLock view(AfterView().Lock());
            copied = CopyImage8(m_shown, m_jobWork);
        }
        if (copied)
            AfterView().SetImage8(&m_shown, UiText(u"viewAfter"));
        PublishPreview();
    }
    // The encoder writes no file (FinishSave does, and names the file when it cannot).
    if (result == 0)
        DialogMessage(u"algorithmerror", kMbInformation, kMbOk);
    // Both save job ids are kJobSaveStay or above. FinishSave runs for either one, and only for
    // those.
    const bool saved = jobId >= kJobSaveStay && FinishSave(result);
    if (jobId == kJobSaveClose && saved) {
        m_restartPending = 0;
        // Closes through the base OnOK: this class's OnOK would start another save.
        CFilterDialog::OnOK();
        return;
    }
    // A preview that was stopped for a save, or asked for while a save ran, starts now that no job
    // is running.
    if (m_restartPending && !JobInFlight()) {
        m_restartPending = 0;
        StartJob();
    }
    SetAllDirty(1);
}

void CJpgSaveDlg::PublishPreview()
{
    // All texts are built before the lock is taken, so the render thread waits only for the move.
    CompressInfo info;
    info.valid = true;
    info.original = m_sourceBytes;
    // The estimated file size includes the metadata the chosen policy keeps, matching what
    // WriteJpegBytes adds to the encoded bytes.
    info.current = m_lastSize + (m_info ? m_info->GetMetadataSize(m_exifPolicy) : 0);
    info.quality = m_lastQuality;
    info.sourceWidth = m_source.width;
    info.sourceHeight = m_source.height;
    info.width = m_shown.width;
    info.height = m_shown.height;
    const double raw = double(m_source.width) * m_source.height * 3;
    const double o = std::max<double>(1, info.original), c = std::max<double>(1, double(info.current));
    // Sizes are in KB, with the ratio to the raw size. Example: a raw 36,000,000 bytes against a
    // 3,600,000-byte file gives about 3515.6 KB and a ratio of 10. Both divisors are at least 1.
    info.texts[0] = m_sourceFromFile ? FormattedNumbers(u"orgfileinfo", o / 1024.0, std::max(1, int(raw / o)))
                                     : FormattedNumbers(u"orgimageinfo", o / 1024.0);
    info.texts[1] = FormattedNumbers(u"curfileinfo", c / 1024.0, std::max(1, int(raw / c)));
    info.texts[2] = Formatted(u"actquality", info.quality);
    info.texts[3] = Formatted(u"imagesizechanged", info.width, info.height);
    platform::ScopedLock lock(Lock());
    m_drawn = std::move(info);
}

std::u16string CJpgSaveDlg::PreviewText(int line)
{
    platform::ScopedLock lock(Lock());
    // Returns a copy taken under the lock; a line outside 0-3 gives an empty string.
    return line >= 0 && line < 4 ? m_drawn.texts[line] : std::u16string();
}

int CJpgSaveDlg::OnDraw(uint32_t time)
{
    // Read after the base draw: a fading dialog marks itself dirty there.
    const int drawn = CFilterDialog::OnDraw(time);
    // Draws only when the frame is being redrawn and a preview has been published.
    if (drawn && AllDirty() && m_drawn.valid)
        DrawCompressPreview();
    return drawn;
}

// Runs on the render thread under the dialog's lock: it reads only what PublishPreview left.
void CJpgSaveDlg::DrawCompressPreview()
{
    CSprite* frame = GetControl(kCompressFrameId);
    if (!frame || !m_image.data)
        return;
    const CompressInfo& d = m_drawn;
    const SRect r = frame->Rect();
    const int x0 = r.left + 6, y0 = r.top + 6, w = r.Width() - 12;
    const double o = std::max<double>(1, d.original), c = std::max<double>(1, double(d.current));
    // Both bars scale to the larger size. With 300 pixels of room, o = 3,600,000 and c = 900,000
    // give bars of 300 and 75 pixels, and every bar is at least 1 pixel.
    const double f = std::max(o, c);
    int textWidth = 0;
    for (int i = 0; i < 2; ++i) {
        ImageBuffer8 measured{};
        // Only the two bar labels are measured, so the bars leave room for the wider label to
        // their right.
        if (RenderTextLocked(d.texts[i].c_str(), measured, nullptr, 14, 1024, nullptr))
            textWidth = std::max(textWidth, int(measured.width));
        FreeImageBuffer(measured);
    }
    const int room = std::max(1, w - textWidth - 10);
    const int bar1 = std::max(1, int(room * o / f)), bar2 = std::max(1, int(room * c / f));
    // Rows of 18 pixels: both bars, the quality and the new size fit the frame at the window's
    // smallest height.
    FillRect8(m_image, {x0, y0, x0 + bar1, y0 + 18}, 0x505050, 255);
    DrawTextInRect(m_image, d.texts[0].c_str(), 14, 0x808080, 0, 1, x0 + bar1 + 5, y0, r.right, y0 + 18);
    FillRect8(m_image, {x0, y0 + 22, x0 + bar2, y0 + 40}, 0x80C080, 255);
    DrawTextInRect(m_image, d.texts[1].c_str(), 14, 0xDCDCDC, 0, 1, x0 + bar2 + 5, y0 + 22, r.right, y0 + 40);
    DrawTextInRect(m_image, d.texts[2].c_str(), 14, 0x808080, 0, 1, x0, y0 + 44, r.right, y0 + 62);
    // The size line and box appear only when the encoder changed the picture's dimensions.
    if (d.width != d.sourceWidth || d.height != d.sourceHeight) {
        DrawTextInRect(m_image, d.texts[3].c_str(), 14, 0x808080, 0, 1, x0, y0 + 62, r.right - 80, y0 + 86);
        // The new size in proportion to the old, in a box 24 pixels high.
        const int boxH = 24;
        // The box takes the source's aspect: a 4000 x 3000 source gives 32 x 24, capped at a third
        // of the frame. A 2000 x 1500 result then fills a 16 x 12 rectangle centred in the box.
        int boxW = d.sourceHeight > 0 ? int(double(boxH) * d.sourceWidth / d.sourceHeight) : boxH;
        boxW = std::clamp(boxW, 1, std::max(1, w / 3));
        const int bx = r.right - 6 - boxW, by = y0 + 62;
        FillRect8(m_image, {bx, by, bx + boxW, by + boxH}, 0x3C3C3C, 255);
        const int iw = std::max(1, d.sourceWidth ? boxW * d.width / d.sourceWidth : 1);
        const int ih = std::max(1, d.sourceHeight ? boxH * d.height / d.sourceHeight : 1);
        const int ix = bx + (boxW - iw) / 2, iy = by + (boxH - ih) / 2;
        FillRect8(m_image, {ix, iy, ix + iw, iy + ih}, 0x808080, 255);
    }
}

bool CJpgSaveDlg::Ask(const char16_t* caption, const char16_t* prompt, int maxLength, int32_t nearId,
                      std::u16string& text)
{
    // When set, m_question replaces the input box and gets only the caption and the text.
    if (m_question)
        return m_question(caption, text);
    // The zero-filled buffer of maxLength + 1 cuts a longer starting text to maxLength and keeps
    // it terminated.
    std::vector<char16_t> buffer(size_t(maxLength) + 1, 0);
    std::copy_n(text.begin(), std::min<size_t>(text.size(), size_t(maxLength)), buffer.begin());
    int x = -1, y = 0;
    // The box is placed at the nearby control's top-right corner. With no such control, x stays
    // -1.
    if (CSprite* near = nearId ? GetControl(nearId) : nullptr) {
        const SRect b = near->LocalToWindowRect({0, 0, near->Width(), near->Height()});
        x = b.right;
        y = b.top;
    }
    // On a cancelled box, text keeps its old value and false comes back.
    if (!InputString(buffer.data(), maxLength + 1, UiText(caption), UiText(prompt), x, y))
        return false;
    text = buffer.data();
    return true;
}

std::u16string CJpgSaveDlg::ProposedFileName() const
{
    std::u16string name;
    // Without a path, the proposal is the untitled text. Otherwise the document's base name is
    // placed in the folder of the last JPEG save: "/a/photo.png" with a last folder of "/b" gives
    // "/b/photo".
    if (m_path.empty()) {
        name = UiText(u"untitle");
    } else {
        const std::u16string base = WithoutExtension(m_path);
        IFileDialogs* dialogs = TheDocumentUi().fileDialogs;
        std::u16string last = dialogs ? dialogs->GetLastPath(u"SaveJPG") : std::u16string();
        if (last.empty()) {
            name = base;
        } else {
            if (last.back() != u'/')
                last += u'/';
            name = last + base.substr(FolderOf(base).size());
        }
    }
    // The pixel counts are compared, not the dimensions. A resized picture adds "-WxH", such as
    // "-2000x1500".
    if (m_encoded && uint64_t(m_shown.width) * m_shown.height != uint64_t(m_source.width) * m_source.height)
        name += FormattedRaw(u"-%dx%d", m_shown.width, m_shown.height);
    if (m_encoded && m_lastPolicy != 0) {
        // Without image info, 512 bytes of metadata are assumed. The suffix is the total in whole
        // KB: a 3,500,000-byte result with 4,000 bytes of metadata adds "-3421K".
        const int64_t metadata = m_info ? m_info->GetMetadataSize(m_exifPolicy) : 512;
        name += FormattedRaw(u"-%dK", int((metadata + m_lastSize) / 1024));
    }
    return name;
}

void CJpgSaveDlg::SaveJpeg(int closeAfter)
{
    // Ignored while an earlier save still waits for its job.
    if (!UpdateData(1) || !m_pendingTarget.empty())
        return;
    IFileDialogs* dialogs = TheDocumentUi().fileDialogs;
    std::u16string path;
    // A cancelled chooser, an empty path or a path over 1000 characters ends the save before
    // anything changes.
    if (!dialogs || !dialogs->ChooseSaveFile(u"jpg", ProposedFileName(), path) || path.empty() || path.size() > 1000)
        return;
    // The chooser does not ask about an existing file (only a file there is asked about).
    if (platform::SaveWouldReplaceFile(path) && DialogMessage(u"Askoverwrite", kMbQuestion, kMbYesNo) != 6)
        return;
    // A preview still running gives way; it runs again after the save.
    if (JobInFlight()) {
        StopJob();
        m_restartPending = 1;
    }
    SetSaveControlsEnabled(false);
    // Set before the job starts: FinishSave writes to this path when the job reports back.
    m_pendingTarget = path;
    StartRun(closeAfter ? kJobSaveClose : kJobSaveStay);
    // The folder is remembered as soon as the save starts, whether or not the write succeeds.
    dialogs->SetLastPath(u"SaveJPG", FolderOf(path));
}

void CJpgSaveDlg::OnOK()
{
    // Saves, then closes only after a successful write (OnJobDone).
    SaveJpeg(1);
}

int CJpgSaveDlg::Apply()
{
    // Saves a copy and keeps the dialog open; 0 leaves the base class with nothing more to do.
    SaveJpeg(0);
    return 0;
}

void CJpgSaveDlg::OnCancel()
{
    CFilterDialog::OnCancel();
    // With the target cleared, FinishSave writes nothing for a save job that ends later.
    DropPendingSave();
}

void CJpgSaveDlg::AdjustToFileSize()
{
    // Proposes the last encoded size rounded to the nearest KB ((size + 512) / 1024), or 200
    // before any encode. At most 6 digits are typed.
    std::u16string text = m_encoded ? platform::Utf8ToUtf16(std::to_string((m_lastSize + 512) / 1024)) : u"200";
    if (!Ask(u"inputsize", u"inKB", 6, kAdjustId, text) || !UpdateData(1))
        return;
    const int32_t typed = platform::ParseIntPrefix(text);
    if (typed <= 0)
        return;
    JpegSaveOptions o;
    FillOptions(o);
    // The search starts at quality 100 with policy 2 and only estimates. It runs here,
    // synchronously, on its own picture, so the dialog's job and m_jobWork are untouched.
    o.quality = 100;
    o.targetPolicy = 2;
    o.targetKB = PresetTargetKB(std::min<int32_t>(typed, int32_t(kMaxTargetKB)), MetadataBytes(m_exifPolicy));
    o.outputFlags = JpegOutputEstimate;
    ImageBuffer8 local{};
    CJpegOptimize search;
    search.SetPictures(&m_source, &local);
    int ok;
    {
        BusyScope busy;
        ok = search.Run(o) == 1 && search.Outcome() == JpegOptimizeOutcome::Done;
    }
    FreeImageBuffer(local);
    if (!ok) {
        DialogMessage(u"algorithmerror", kMbInformation, kMbOk);
        return;
    }
    // A picture that fits at 100 needed no search: 99 keeps it clearly below the top.
    const int quality = search.m_chosenQuality ? search.m_chosenQuality : 99;
    if (CSliderSprite* slider = FindSlider(*this, kQualityId))
        slider->SetValue(quality, 1);
    // The slider's new quality then takes effect through a fresh preview.
    RestartPreview();
}

void CJpgSaveDlg::SavePreset()
{
    // m_options is filled only by StartRun, so saving a preset needs at least one finished encode.
    if (!m_encoded)
        return;
    // Options already stored under some name are not stored again; the message names that preset.
    const int same = FindSameJpegPreset(m_presets, m_options);
    if (same >= 0) {
        const std::u16string name = JpegPresetShownName(JpegPresetName(m_presets.Record(size_t(same))));
        DialogMessage(Formatted(u"samesavepreset", platform::StringView16(name)).c_str(), kMbInformation, kMbOk);
        return;
    }
    std::u16string name;
    // Names are limited to 30 characters, and an empty name or a cancelled box saves nothing.
    if (!Ask(u"dlgPreset", u"Give a name", 30, 0, name) || name.empty())
        return;
    if (StoreJpegPreset(m_presets, name, m_options) == JpegPresetStore::Full) {
        DialogMessage(u"jpgpresetfull", kMbInformation, kMbOk);
        return;
    }
    if (m_presets.BuildPath())
        m_presets.Save(); // a list that cannot be written stays whole in memory
}

void CJpgSaveDlg::DeletePreset()
{
    // The current name must match a preset exactly. The default name, or an edited setting that
    // reset it, finds nothing.
    const int index = FindJpegPresetByName(m_presets, m_presetName, false);
    if (index < 0)
        return;
    m_presets.Remove(size_t(index));
    if (m_presets.BuildPath())
        m_presets.Save();
    ResetPresetName();
    SetControlEnabled(kDeletePresetId, false);
    UpdateButtonTexts();
}

void CJpgSaveDlg::ChoosePreset(size_t index)
{
    JpegSaveOptions o;
    if (index >= m_presets.Count() || !ReadJpegPresetOptions(m_presets.Record(index), o))
        return;
    // Reads the controls first, so fields the preset does not set keep what was typed when
    // UpdateData(0) writes the members back.
    ReadControls();
    if (CSliderSprite* slider = FindSlider(*this, kQualityId))
        slider->SetValue(o.quality, 1);
    // The preset's values are already in range (ReadJpegPresetOptions), so they index the key
    // tables safely.
    m_exifPolicy = o.reserved9;
    m_sizeMode = o.limitMode;
    m_sizeValue = uint32_t(o.limitValue);
    m_policy = o.targetPolicy;
    m_targetKB = uint32_t(o.targetKB);
    m_presetName = JpegPresetName(m_presets.Record(index));
    UpdateData(0);
    UpdateButtonTexts();
    SetControlEnabled(kDeletePresetId, true);
    RestartPreview();
}

void CJpgSaveDlg::ShowMenu(int32_t buttonId)
{
    CSprite* button = GetControl(buttonId);
    if (!button || !m_window || !m_menuMade)
        return;
    // The menu is emptied and rebuilt for each button, with item ids of group base plus value.
    m_menu.Close(0);
    m_menu.ReleaseResources(0);
    auto add = [&](int32_t id, const char16_t* text, bool checked) {
        m_menu.AddItem(nullptr, id, text, nullptr);
        m_menu.CheckItem(id, checked);
    };
    switch (buttonId) {
    case kExifButtonId:
        // EXIF choices are listed from 2 down to 0.
        for (int v = 2; v >= 0; --v)
            add(kMenuExif + v, UiText(kExifKeys[v]), v == m_exifPolicy);
        break;
    case kSizeModeButtonId:
        for (int v = 0; v <= 4; ++v)
            add(kMenuSizeMode + v, UiText(kSizeModeKeys[v]), v == m_sizeMode);
        break;
    case kPolicyButtonId:
        for (int v = 0; v <= 2; ++v)
            add(kMenuPolicy + v, UiText(kPolicyKeys[v]), v == m_policy);
        break;
    default: {
        // At most 100 presets are listed, matching the menu numbering. With none, no menu opens.
        const size_t count = std::min(m_presets.Count(), kMaxJpegPresets);
        if (count == 0)
            return;
        for (size_t i = 0; i < count; ++i) {
            const std::u16string name = JpegPresetName(m_presets.Record(i));
            add(kMenuPreset + int32_t(i), JpegPresetShownName(name).c_str(), name == m_presetName);
        }
        break;
    }
    }
    const SRect b = button->LocalToWindowRect({0, 0, button->Width(), button->Height()});
    m_menu.Track(this, b.right, b.top, true, true);
}

void CJpgSaveDlg::CommitEditedFields()
{
    // A typed number drops the chosen preset's name, since the settings no longer match it.
    m_editChanged = false;
    ResetPresetName();
    SetControlEnabled(kDeletePresetId, false);
    UpdateButtonTexts();
    RestartPreview();
}

int CJpgSaveDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message) {
        const intptr_t p1 = message->param1;
        switch (message->code) {
        case MSG_COMMAND:
            switch (p1) {
            case kPresetButtonId:
            case kExifButtonId:
            case kSizeModeButtonId:
            case kPolicyButtonId: ShowMenu(int32_t(p1)); break;
            case kSavePresetId: SavePreset(); break;
            case kDeletePresetId: DeletePreset(); break;
            case kAdjustId: AdjustToFileSize(); break;
            case kAutoChromaId: {
                ReadControls();
                const uint32_t full = HasChromaDetail(m_source) ? 1 : 0;
                const bool changed = full != m_fullChroma;
                m_fullChroma = full;
                UpdateData(0);
                if (changed)
                    RestartPreview();
                break;
            }
            case kChromaTipId: DialogMessage(u"highHQCTip", kMbInformation, kMbOk); break;
            case kTableTipId: DialogMessage(u"adpQTableTip", kMbInformation, kMbOk); break;
            case kExtraTipId: DialogMessage(u"optMoreTip", kMbInformation, kMbOk); break;
            case kPolicyTipId: DialogMessage(u"policyTip", kMbInformation, kMbOk); break;
            default: break;
            }
            break;
        case MSG_MENU_COMMAND: {
            // A menu id is group * 100 + value: 203 is size mode 3 and 412 is preset 12. Group 2
            // accepts values up to 4, groups 3 and 5 up to 2.
            const int group = int(p1 / 100), value = int(p1 % 100);
            uint8_t* setting = group == 2 ? &m_sizeMode : group == 3 ? &m_policy : group == 5 ? &m_exifPolicy : nullptr;
            const int most = group == 2 ? 4 : 2;
            if (setting && p1 >= 200 && value <= most) {
                // Choosing the item already set changes nothing and starts no preview.
                if (*setting != value) {
                    ReadControls();
                    *setting = uint8_t(value);
                    ResetPresetName();
                    SetControlEnabled(kDeletePresetId, false);
                    UpdateButtonTexts();
                    RestartPreview();
                }
            } else if (group == 4 && size_t(value) < m_presets.Count()) {
                ChoosePreset(size_t(value));
            }
            break;
        }
        case MSG_EDIT_CHANGED:
            // Only marks the edit. The value is committed once the focus leaves both number
            // fields.
            if (p1 >= 0 && (message->sender == GetControl(kSizeValueId) || message->sender == GetControl(kTargetId)))
                m_editChanged = true;
            break;
        case MSG_SLIDER_CHANGED:
        case MSG_CHECK:
            ReadControls();
            // During a save the change waits; OnJobDone starts the preview once the save ends.
            if (m_runningJob >= kJobSaveStay)
                m_restartPending = 1; // a save is never cancelled for a preview
            else
                RestartPreview();
            break;
        default: break;
        }
        // An edited number counts once the focus has left it.
        if (m_editChanged && message->code != MSG_EDIT_CHANGED) {
            CMessageSprite* focus = m_window ? m_window->Focus() : nullptr;
            if (focus != GetControl(kSizeValueId) && focus != GetControl(kTargetId))
                CommitEditedFields();
        }
    }
    return CFilterDialog::OnSpriteMessage(message);
}

int RunJpegSaveDialog(CZDDoc& doc, const std::u16string& path, ImageInfo* info)
{
    CJpgSaveDlg dialog(&doc, path, info);
    if (!CreateDialogFromTemplate(dialog, CJpgSaveDlg::kTemplateId)) {
        DialogMessage(u"unexpect", kMbInformation, kMbOk);
        return 0;
    }
    // 1 only when the modal loop ends with 1; OnJobDone ends it that way after a successful save.
    return dialog.DoModal() == 1 ? 1 : 0;
}

void InstallJpegSaveDialog()
{
    // Hands the runner to the editor's JPEG-options hook, which then opens this dialog.
    SetJpegOptionsRunner(&RunJpegSaveDialog);
}
