// Noise stack, HDR merge and 3D pair of the album (see the header).
#include "album/MultiPhoto.h"

#include "album/AlbumPage.h"
#include "batch/Merge3DDialog.h"
#include "dialogs/DialogSupport.h"
#include "dialogs/ProgressDialog.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/RowRanges.h"
#include "platform/DebugLines.h"
#include "platform/Format.h"
#include "ui/MessageBox.h"
#include "ui/Progress.h"
#include "ui/RenderWindow.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kAnswerYes = 6;
constexpr int32_t kTypeRaw = 8;

// Owns one loaded picture and frees it when it goes out of scope, so each early return in the
// steps below releases what was loaded. Copying is deleted so a buffer is never freed twice.
struct Picture8 {
    ImageBuffer8 image{};
    Picture8() = default;
    Picture8(const Picture8&) = delete;
    Picture8& operator=(const Picture8&) = delete;
    ~Picture8() { FreeImageBuffer(image); }
    // Succeeds only when LoadImage8 reports success and pixel data is set.
    bool Load(const std::u16string& path) { return LoadImage8(path.c_str(), image) && image.data; }
};

// The key's text with the caption put in; the bare text when it holds no place for it.
std::u16string WithCaption(const char16_t* key, const std::u16string& caption)
{
    const std::u16string format = UiText(key);
    return platform::Format(platform::StringView16(format), platform::StringView16(caption)).value_or(format);
}

void Busy(const MultiPhotoUi& ui, bool shown)
{
    if (ui.busy)
        ui.busy(shown);
}

} // namespace

// There are three parameter sets: HDR on a tripod, HDR held by hand, and one shared by the noise
// stack and the 3D pair.
ShakeMapParams MultiPhotoShakeParams(MultiPhotoKind kind, bool tripod)
{
    ShakeMapParams p;
    if (kind == MultiPhotoKind::Hdr && tripod) {
        p.reserved[0] = 1, p.reserved[1] = 0, p.reserved[2] = 1, p.reserved[3] = 1;
        p.tripod = 1;
    } else if (kind == MultiPhotoKind::Hdr) {
        p.reserved[0] = 1, p.reserved[1] = 2, p.reserved[2] = 2, p.reserved[3] = 1;
        p.tripod = 0;
    } else {
        p.reserved[0] = 1, p.reserved[1] = 2, p.reserved[2] = 1, p.reserved[3] = 0;
        p.tripod = 0;
    }
    return p;
}

size_t NoiseStackReference(size_t count)
{
    // The middle photo is the reference: 5 photos give index 2, 4 give 2, and 2 give 1.
    return count / 2;
}

std::u16string MultiPhotoResultName(const std::u16string& path, const std::u16string& mergeText)
{
    // Only '/' separates folders. "/a/b/IMG_1.jpg" with "merge" gives "/a/b/IMG_1(merge).jpg". A
    // dot that comes before the name, as in "/a.b/IMG", is ignored, giving "/a.b/IMG(merge)".
    const size_t slash = path.find_last_of(u'/');
    const size_t nameStart = slash == std::u16string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of(u'.');
    const size_t extStart = dot == std::u16string::npos || dot < nameStart ? path.size() : dot;
    return path.substr(0, extStart) + u"(" + mergeText + u")" + path.substr(extStart);
}

bool StackSums::Allocate(int32_t w, int32_t h)
{
    // Cleared first, so a failed allocation leaves empty sums, which AccumulateWarped refuses by
    // their size.
    width = height = 0;
    values.clear();
    if (w <= 0 || h <= 0)
        return false;
    try {
        // Four uint32 values per pixel: three channel sums and, last, how many photos added to
        // that pixel.
        values.assign(size_t(w) * size_t(h) * 4, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    width = w;
    height = h;
    return true;
}

int AccumulateWarped(StackSums& sums, const ImageBuffer8& photo, const AlignTransform& t)
{
    const int w = sums.width, h = sums.height;
    if (!photo.data || photo.width != w || photo.height != h || sums.values.size() != size_t(w) * size_t(h) * 4)
        return 0;
    const size_t stride = size_t(w) * 4;
    // Each row of the sums is written by one range only: the helpers give the same sums. (Off
    // the algorithm worker no range is skipped.)
    const bool ran = RunRowRanges(h, int64_t(w) * 8, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            uint32_t* out = sums.values.data() + size_t(y) * stride;
            const double by = t.b * y, ey = t.e * y;
            for (int x = 0; x < w; ++x, out += 4) {
                // Each output pixel is mapped back into the photo by the affine transform: sx =
                // a·x + b·y + c and sy = d·x + e·y + f.
                const double sx = t.a * x + by + t.c, sy = t.d * x + ey + t.f;
                // A positive test, so NaN falls outside as well.
                if (!(sx >= 0 && sx < w - 1 && sy >= 0 && sy < h - 1))
                    continue;
                const int ix = int(sx), iy = int(sy);
                // The fractions become 8-bit weights. For example, sx = 10.25 gives ix = 10 and fx
                // = 64, so top = (p[10]·192 + p[11]·64) >> 8, rounded down.
                const int fx = int((sx - ix) * 256), fy = int((sy - iy) * 256);
                const uint8_t* p0 = photo.data + size_t(iy) * stride + size_t(ix) * 4;
                const uint8_t* p1 = p0 + stride;
                for (int ch = 0; ch < 3; ++ch) {
                    const int top = (p0[ch] * (256 - fx) + p0[ch + 4] * fx) >> 8;
                    const int bottom = (p1[ch] * (256 - fx) + p1[ch + 4] * fx) >> 8;
                    out[ch] += uint32_t((top * (256 - fy) + bottom * fy) >> 8);
                }
                // The count rises only where the photo covers the pixel, so edges that only some
                // photos reach are averaged over those photos alone.
                ++out[3];
            }
        }
        return true;
    });
    return ran ? 1 : 0;
}

int FinishStack(const StackSums& sums, ImageBuffer16& picture)
{
    if (!AllocImage16(picture, sums.width, sums.height))
        return 0;
    // The tables are built before SrgbDecodeTable is read.
    BuildGammaTables();
    const size_t w = size_t(sums.width);
    RunRowRanges(sums.height, int64_t(w) * 4, [&](int first, int end) {
        const uint32_t* in = sums.values.data() + size_t(first) * w * 4;
        uint16_t* out = picture.data + size_t(first) * w * 4;
        for (size_t i = size_t(first) * w, n = size_t(end) * w; i < n; ++i, in += 4, out += 4) {
            const uint32_t count = in[3];
            for (int ch = 0; ch < 3; ++ch)
                out[ch] = count ? SrgbDecodeTable[std::min<uint32_t>(in[ch] / count, 255)] : 0;
            out[3] = 0xFFFF;
        }
        return true;
    });
    return 1;
}

int CollectMultiPhotos(MultiPhotoKind kind, std::vector<MultiPhotoEntry>& photos, std::vector<uint8_t>* brightness,
                       const MultiPhotoUi& ui)
{
    // Cleared so that brightness stays index-aligned with the photos kept.
    if (brightness)
        brightness->clear();
    std::vector<MultiPhotoEntry> kept;
    if (!photos.empty()) {
        Busy(ui, true);
        if (kind == MultiPhotoKind::Pair3D && photos[0].typeCode == kTypeRaw) {
            Busy(ui, false);
            DialogMessage(u"cannotmergeraw", kMbError, kMbOk);
            return 0;
        }
        Picture8 first;
        // Thumbnails of size 100 serve both the size check and the brightness, so no photo is
        // fully decoded here.
        if (!LoadThumbnail(photos[0].path.c_str(), 100, first.image, true) || !first.image.data) {
            Busy(ui, false);
            DialogMessage(u"unexpect", kMbError, kMbOk);
            return 0;
        }
        kept.push_back(photos[0]);
        if (brightness)
            brightness->push_back(uint8_t(std::clamp(MeanGrey8(first.image), 0, 255)));
        for (size_t i = 1; i < photos.size(); ++i) {
            if (kind == MultiPhotoKind::Pair3D && photos[i].typeCode == kTypeRaw) {
                Busy(ui, false);
                DialogMessage(u"cannotmergeraw", kMbError, kMbOk);
                return 0;
            }
            Picture8 thumb;
            if (!LoadThumbnail(photos[i].path.c_str(), 100, thumb.image, true) || !thumb.image.data) {
                Busy(ui, false);
                DialogMessage(u"unexpect", kMbError, kMbOk);
                return 0;
            }
            // Each photo is compared with the first photo, not with the one before it. HDR needs
            // equal thumbnail sizes; the other kinds need CheckPhotoPair to pass.
            const bool same = kind == MultiPhotoKind::Hdr
                                  ? thumb.image.width == first.image.width && thumb.image.height == first.image.height
                                  : CheckPhotoPair(first.image, thumb.image, 0) != 0;
            if (!same) {
                Busy(ui, false);
                // Any answer but yes ends the whole operation; yes keeps the photo.
                if (DialogMessageText(u"photonotsame", WithCaption(u"photonotsame", photos[i].caption), kMbQuestion,
                                      kMbYesNo) != kAnswerYes)
                    return 0;
                Busy(ui, true);
            }
            kept.push_back(photos[i]);
            if (brightness)
                brightness->push_back(uint8_t(std::clamp(MeanGrey8(thumb.image), 0, 255)));
        }
        Busy(ui, false);
    }
    // With no photos to start with, the loop is skipped and the count checks below report the
    // error.
    photos = std::move(kept);
    const size_t n = photos.size();
    if (kind == MultiPhotoKind::NoiseStack && n < 2) {
        DialogMessage(u"2photoatleast", kMbError, kMbOk);
        return 0;
    }
    if (kind == MultiPhotoKind::Hdr && (n < 2 || n > 3)) {
        DialogMessage(u"2or3photo", kMbError, kMbOk);
        return 0;
    }
    if (kind == MultiPhotoKind::Pair3D && n != 2) {
        DialogMessage(u"leftright", kMbError, kMbOk);
        return 0;
    }
    return 1;
}

int AlignMultiPhotos(MultiPhotoKind kind, const std::vector<MultiPhotoEntry>& photos, size_t reference,
                     std::vector<AlignTransform>& transforms, const MultiPhotoUi& ui)
{
    transforms.clear();
    // An empty list or a reference out of range fails without any message.
    if (reference >= photos.size())
        return 0;
    Picture8 ref;
    if (!ref.Load(photos[reference].path)) {
        DialogMessageText(u"ErrOpeninbat", WithCaption(u"ErrOpeninbat", photos[reference].caption), kMbInformation,
                          kMbOk);
        return 0;
    }
    // The reference's shorter side must be at least 1024.
    if (std::min(ref.image.width, ref.image.height) < 1024) {
        DialogMessage(u"toosmalltoalign", kMbInformation, kMbOk);
        return 0;
    }
    bool tripod = false;
    if (kind == MultiPhotoKind::Hdr)
        tripod = DialogMessage(u"tripodused", kMbQuestion, kMbYesNo) == kAnswerYes;
    ShakeMapParams params = MultiPhotoShakeParams(kind, tripod);
    for (size_t i = 0; i < photos.size(); ++i) {
        // The reference gets a default-constructed transform.
        if (i == reference) {
            transforms.push_back(AlignTransform{});
            continue;
        }
        Picture8 moving;
        if (!moving.Load(photos[i].path)) {
            DialogMessageText(u"ErrOpeninbat", WithCaption(u"ErrOpeninbat", photos[i].caption), kMbInformation,
                              kMbOk);
            return 0;
        }
        if (moving.image.width != ref.image.width || moving.image.height != ref.image.height) {
            // A photo kept after "photonotsame" whose size differs cannot be aligned: the
            // stack leaves it out, the HDR merge cannot read it with the reference's geometry.
            if (kind == MultiPhotoKind::NoiseStack) {
                AlignTransform none;
                // The invalid transform keeps the transforms index-aligned with the photos, and
                // RunMerge skips this photo.
                none.valid = 0;
                transforms.push_back(none);
                continue;
            }
            DialogMessage(u"Cannotalign", kMbError, kMbOk);
            return 0;
        }
        CShakeMap map;
        // The parameters point at the two local pictures only for the alignment call. They are
        // cleared afterwards, so nothing points at the moving picture once it is freed.
        params.reference = &ref.image;
        params.other = &moving.image;
        // Without an align callback the alignment counts as failed.
        const int aligned = ui.align ? ui.align(map, params, WithCaption(u"BuildMap", photos[i].caption)) : 0;
        params.reference = params.other = nullptr;
        if (!aligned) {
            DialogMessage(kind == MultiPhotoKind::Hdr ? u"Cannotalign" : u"unexpect", kMbError, kMbOk);
            return 0;
        }
        transforms.push_back(map.m_transform);
    }
    return 1;
}

MultiPhotoResult RunMerge(const std::vector<MultiPhotoEntry>& photos, const std::vector<AlignTransform>& transforms,
                          const MultiPhotoUi& ui)
{
    const size_t count = std::min(photos.size(), transforms.size());
    if (count == 0)
        return MultiPhotoResult::Stopped;
    Busy(ui, true);
    StackSums sums;
    int merged = 0;
    for (size_t i = 0; i < count; ++i) {
        Picture8 photo;
        if (!photo.Load(photos[i].path)) {
            Busy(ui, false);
            DialogMessage(u"unexpect", kMbError, kMbOk);
            return MultiPhotoResult::Stopped;
        }
        // The sums take the first photo's size. Later photos of another size are skipped at the
        // next check.
        if (i == 0 && !sums.Allocate(photo.image.width, photo.image.height)) {
            Busy(ui, false);
            return MultiPhotoResult::Stopped;
        }
        // A photo of another size, with an invalid transform or a failed warp is left out but
        // still moves the progress on.
        if (photo.image.width == sums.width && photo.image.height == sums.height && transforms[i].valid &&
            AccumulateWarped(sums, photo.image, transforms[i]))
            ++merged;
        if (ui.percent)
            ui.percent(int(90 * (i + 1) / count));
    }
    // Fewer than two photos in the sums leave nothing to average, so this is reported as a failed
    // alignment.
    if (merged < 2) {
        Busy(ui, false);
        DialogMessage(u"Cannotalign", kMbError, kMbOk);
        return MultiPhotoResult::Stopped;
    }
    ImageBuffer16 picture{};
    const int finished = FinishStack(sums, picture);
    const int32_t width = sums.width, height = sums.height;
    // The sums are dropped before the document is built, once their size has been kept.
    sums = StackSums{};
    Busy(ui, false);
    if (!finished) {
        FreeImageBuffer(picture);
        return MultiPhotoResult::Stopped;
    }
    DialogMessage(u"Sharpensuggest", kMbInformation, kMbOk);
    CZDDoc document;
    // The layer is named after the first 31 characters of the first photo's caption.
    const std::u16string layerName = photos[0].caption.substr(0, 31);
    const int added = document.AddLayer(picture, layerName.c_str(), 0);
    FreeImageBuffer(picture);
    if (!added)
        return MultiPhotoResult::Stopped;
    document.SetCurrentLayer(0);
    document.width = width;
    document.height = height;
    const std::u16string name = MultiPhotoResultName(photos[0].path, UiText(u"merge"));
    // The document path holds at most 1024 characters.
    CopyTextBounded(document.path, 1024, name.c_str());
    const int opened = ui.openDocument ? ui.openDocument(name, document) : 0;
    // The document is cleared whether or not it was opened.
    document.Clear();
    return opened ? MultiPhotoResult::Done : MultiPhotoResult::Stopped;
}

MultiPhotoResult StackNoiseReduction(std::vector<MultiPhotoEntry> photos, const MultiPhotoUi& ui)
{
    std::vector<AlignTransform> transforms;
    // After CollectMultiPhotos, photos holds only the kept ones, so the middle reference is
    // counted among them.
    if (!CollectMultiPhotos(MultiPhotoKind::NoiseStack, photos, nullptr, ui) ||
        !AlignMultiPhotos(MultiPhotoKind::NoiseStack, photos, NoiseStackReference(photos.size()), transforms, ui))
        return MultiPhotoResult::Stopped;
    return RunMerge(photos, transforms, ui);
}

MultiPhotoResult MergeHdr(std::vector<MultiPhotoEntry> photos, const MultiPhotoUi& ui)
{
    std::vector<uint8_t> brightness;
    std::vector<AlignTransform> transforms;
    if (!CollectMultiPhotos(MultiPhotoKind::Hdr, photos, &brightness, ui))
        return MultiPhotoResult::Stopped;
    const size_t reference = size_t(ChooseHdrReference(brightness));
    if (!AlignMultiPhotos(MultiPhotoKind::Hdr, photos, reference, transforms, ui))
        return MultiPhotoResult::Stopped;
    // Ranks from the brightness, with ties broken so that the dialog builds its document from
    // the reference the transforms were made for.
    const std::vector<uint8_t> ranks = HdrRanks(brightness);
    std::vector<HdrMergeSource> sources;
    for (size_t i = 0; i < photos.size(); ++i)
        sources.push_back({photos[i].path, photos[i].caption, ranks[i], transforms[i]});
    const std::u16string name = MultiPhotoResultName(photos[reference].path, UiText(u"merge"));
    const int result = ui.runHdr ? ui.runHdr(sources, name) : 0;
    // The dialog returns 1 for done and 2 for cancelled; anything else counts as stopped.
    return result == 1 ? MultiPhotoResult::Done : result == 2 ? MultiPhotoResult::Cancelled : MultiPhotoResult::Stopped;
}

MultiPhotoResult Merge3D(std::vector<MultiPhotoEntry> photos, const MultiPhotoUi& ui)
{
    if (!CollectMultiPhotos(MultiPhotoKind::Pair3D, photos, nullptr, ui))
        return MultiPhotoResult::Stopped;
    Busy(ui, true);
    // A missing callback gives −1 and the error message. Otherwise 0 means stopped, and a positive
    // result means done.
    const int result = ui.run3D ? ui.run3D(photos[0].path, photos[1].path) : -1;
    Busy(ui, false);
    if (result < 0) {
        DialogMessage(u"unexpect", kMbError, kMbOk);
        return MultiPhotoResult::Stopped;
    }
    return result == 0 ? MultiPhotoResult::Stopped : MultiPhotoResult::Done;
}

// ---- the album page's side ----

namespace {

// The progress box of one alignment: no picture, and the editor's page is left alone.
class CAlbumAlignProgress : public CProgDlg {
public:
    using CProgDlg::CProgDlg;
    CZDDoc* GetDocument() override { return nullptr; }
};

int AlignWithProgress(CShakeMap& map, const ShakeMapParams& params, const std::u16string& caption)
{
    CAlbumAlignProgress box(&map, &params, caption.c_str(), nullptr);
    box.m_bindToEditor = 0;
    if (!CreateDialogFromTemplate(box, CProgDlg::kTemplateId))
        return 0;
    // Only a modal result of 1 counts as aligned.
    return box.DoModal() == 1 ? 1 : 0;
}

} // namespace

MultiPhotoUi CSAlbumPage::MakeMultiPhotoUi()
{
    MultiPhotoUi ui;
    CRenderWindow* window = m_window;
    // The callbacks capture the window pointer by value; with no window they do nothing.
    ui.busy = [window](bool shown) {
        if (!window)
            return;
        if (shown)
            window->BeginBusy({});
        else
            window->EndBusy();
    };
    ui.percent = [window](int percent) {
        if (window && window->BusyIndicator())
            window->BusyIndicator()->SetPercent(percent);
    };
    ui.align = AlignWithProgress;
    AlbumHost* host = m_host;
    ui.openDocument = [host](const std::u16string& path, CZDDoc& document) {
        return host ? host->OpenImage(path, 1, &document, 0) : 0;
    };
    // The HDR dialog gets its own copy of the busy callback.
    ui.runHdr = [busy = ui.busy](const std::vector<HdrMergeSource>& sources, const std::u16string& name) {
        return RunHdrMergeDialog(sources, name, busy);
    };
    ui.run3D = Run3DMergeDialog;
    return ui;
}

std::vector<MultiPhotoEntry> CSAlbumPage::SelectedMultiPhotos()
{
    std::vector<MultiPhotoEntry> out;
    // The items are read under the list's lock, and their path, caption and type are copied out,
    // so the merge works without holding it.
    platform::ScopedLock lock(m_list.Lock());
    for (int i = 0; i < m_list.ItemCount(); ++i) {
        const CPhotoItem* item = m_list.PhotoItem(i);
        if (item && item->selected && item->IsPhoto())
            out.push_back({item->path, item->caption, item->typeCode});
    }
    return out;
}

void CSAlbumPage::StackNoiseReduction()
{
    const MultiPhotoResult r = ::StackNoiseReduction(SelectedMultiPhotos(), MakeMultiPhotoUi());
    // Only the noise stack writes its outcome to the debug output.
    platform::DebugLine("zendra: noise stack %s\n", r == MultiPhotoResult::Done ? "opened" : "stopped");
}

void CSAlbumPage::MergeHdr()
{
    ::MergeHdr(SelectedMultiPhotos(), MakeMultiPhotoUi());
}

void CSAlbumPage::Merge3D()
{
    ::Merge3D(SelectedMultiPhotos(), MakeMultiPhotoUi());
}
