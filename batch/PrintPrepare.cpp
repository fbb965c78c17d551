// Loading, orienting, cropping or padding, resampling and storing the print pictures.
#include "batch/PrintPrepare.h"

#include "algorithms/AlgorithmThread.h"
#include "algorithms/ImageSize.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Swaps the print size only when the two orientations disagree: a 4000 x 3000 photo with a 1200 x
// 1800 print makes it 1800 x 1200. A square photo or a square print size never swaps.
void OrientPrintSize(int w, int h, int& W, int& H)
{
    if ((W > H && h > w) || (H > W && w > h))
        std::swap(W, H);
}

PrintWindow ComputePrintWindow(int w, int h, int W, int H, int mode)
{
    // The products of pixel sizes are worked in 64 bits, because two sizes in the tens of
    // thousands overflow 32 bits.
    const int64_t w64 = w, h64 = h, W64 = W, H64 = H;
    // True when the photo is at least as tall for its width as the print (h/w >= H/W), compared by
    // cross products so no division rounds.
    const bool taller = h64 * W64 >= H64 * w64;
    PrintWindow win{ 0, 0, w, h };
    // Fill keeps all of the photo's shorter-proportioned side and centres the cut on the other. A
    // 3000 x 4000 photo against 1200 x 1800 is not taller, so it keeps 4000 x 1200 / 1800 = 2666
    // columns from left (3000 - 2666) / 2 = 167.
    if (mode == kPrintCropFill) {
        if (taller) {
            const int keep = int(H64 * w64 / W64);
            const int t = (h - keep) / 2;
            // The height is h - 2t rather than keep, so an odd leftover gives keep + 1 rows.
            win = { 0, t, w, h - 2 * t };
        } else {
            const int keep = int(h64 * W64 / H64);
            win = { (w - keep) / 2, 0, keep, h };
        }
    } else if (mode == kPrintCropBorder) {
        // Border grows the window past the photo with equal margins. The same 3000 x 4000 photo
        // gets a height of 1800 x 3000 / 1200 = 4500 and a top of -250.
        if (taller) {
            const int pad = int((h64 * W64 / H64 - w64) / 2);
            win = { -pad, 0, w + 2 * pad, h };
        } else {
            const int full = int(H64 * w64 / W64);
            win = { 0, -((full - h) / 2), w, full };
        }
    } else if (mode == kPrintCropSmart) {
        // Smart gets the fill size placed at 0, and PrepareItem slides it along the cropped axis
        // later.
        if (taller)
            win = { 0, 0, w, int(H64 * w64 / W64) };
        else
            win = { 0, 0, int(h64 * W64 / H64), h };
    }
    return win;
}

void ComputeEdgeProfiles(const Plane8& grey, std::vector<uint8_t>& rows, std::vector<uint8_t>& columns)
{
    const int w = grey.width, h = grey.height;
    // Both profiles are sized and zeroed first, so an empty plane leaves them empty and the
    // one-pixel rim keeps 0.
    rows.assign(size_t(std::max(h, 0)), 0);
    columns.assign(size_t(std::max(w, 0)), 0);
    if (w <= 0 || h <= 0)
        return;
    std::vector<uint64_t> rowSum(size_t(h), 0), colSum(size_t(w), 0);
    auto at = [&](int x, int y) { return int(grey.data[size_t(y) * w + x]); };
    // Each inner pixel takes the larger of its horizontal and vertical 3 x 3 column-sum
    // differences, capped at 255, and adds it to its row and its column.
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            const int gx = at(x - 1, y - 1) + at(x - 1, y) + at(x - 1, y + 1) - at(x + 1, y - 1) - at(x + 1, y) - at(x + 1, y + 1);
            const int gy = at(x - 1, y - 1) + at(x, y - 1) + at(x + 1, y - 1) - at(x - 1, y + 1) - at(x, y + 1) - at(x + 1, y + 1);
            const int v = std::min(255, std::max(std::abs(gx), std::abs(gy)));
            rowSum[size_t(y)] += uint64_t(v);
            colSum[size_t(x)] += uint64_t(v);
        }
    // The means divide by the full width and height, rim included, so each stays within 0..255 and
    // fits a byte.
    for (int y = 0; y < h; ++y)
        rows[size_t(y)] = uint8_t(rowSum[size_t(y)] / uint64_t(w));
    for (int x = 0; x < w; ++x)
        columns[size_t(x)] = uint8_t(colSum[size_t(x)] / uint64_t(h));
}

int BestWindowStart(const std::vector<uint8_t>& profile, int length)
{
    const int n = int(profile.size());
    // An empty window, or one as long as the profile or longer, has only one place: 0.
    if (length <= 0 || length >= n)
        return 0;
    uint64_t sum = 0;
    for (int i = 0; i < length; ++i)
        sum += profile[size_t(i)];
    uint64_t best = sum;
    int bestStart = 0;
    // A sliding sum: each step adds the entering value and drops the leaving one. Only a strictly
    // larger sum moves the start, so ties keep the earliest. Profile 1,5,5,1 with length 2 gives
    // sums 6, 10, 6 and start 1.
    for (int x = 1; x + length <= n; ++x) {
        sum += profile[size_t(x + length - 1)];
        sum -= profile[size_t(x - 1)];
        if (sum > best) {
            best = sum;
            bestStart = x;
        }
    }
    return bestStart;
}

CPrintPrepare::~CPrintPrepare()
{
    FreeImageBuffer(m_photo);
}

int CPrintPrepare::Run()
{
    failingIndex = -1;
    const int n = int(items.size());
    for (int i = 0; i < n; ++i) {
        // Each item owns an equal slice of the progress; with 4 items the second runs from 25 to
        // 50.
        SetProgressWindow(i * 100 / n, (i * 100 + 100) / n);
        if (!PrepareItem(i)) {
            failingIndex = i;
            return 0;
        }
        SetProgress((i * 100 + 100) / n);
        // Cancellation is checked only between items, and it still returns 1.
        if (IsAlgorithmCancelled())
            return 1;
    }
    return 1;
}

int CPrintPrepare::LoadPhoto(const PrintItem& item)
{
    // These are reset before loading, so a failed load forces a reload next time and edge profiles
    // never outlive their photo.
    m_lastPhoto = -1;
    m_profilesReady = false;
    ImageBuffer8 loaded;
    const bool ok = item.photo && CodecLoadImage8(loaded, item.photo->path.c_str()) && loaded.pixelCount &&
                    AllocImage16(m_photo, loaded.width, loaded.height) && ConvertPixels8To16(loaded, m_photo);
    FreeImageBuffer(loaded);
    if (!ok)
        return 0;
    m_lastPhoto = item.photoIndex;
    return 1;
}

int CPrintPrepare::PrepareItem(int index)
{
    if (index < 0 || size_t(index) >= items.size())
        return 0;
    PrintItem& item = items[size_t(index)];
    if (item.width <= 0 || item.height <= 0 || item.cropMode < kPrintCropFill || item.cropMode > kPrintCropSmart)
        return 0;
    // The photo is reloaded only when the photo index changes, so neighbouring items of one photo
    // share one load and one set of profiles.
    if (item.photoIndex != m_lastPhoto && !LoadPhoto(item))
        return 0;
    if (item.cropMode == kPrintCropSmart && !m_profilesReady) {
        Plane8 grey;
        if (!ConvertImage16ToGrey8(m_photo, grey)) {
            FreePlane8(grey);
            return 0;
        }
        ComputeEdgeProfiles(grey, m_rowProfile, m_columnProfile);
        FreePlane8(grey);
        m_profilesReady = true;
    }
    const int low = ProgressLow(), high = ProgressHigh();
    // The first half of the item's slice is marked done here, and the resizer reports over the
    // second half.
    SetProgress((low + high) / 2);

    const int w = m_photo.width, h = m_photo.height;
    int W = item.width, H = item.height;
    OrientPrintSize(w, h, W, H);
    PrintWindow win = ComputePrintWindow(w, h, W, H, item.cropMode);
    // A window narrower than the photo slides along the columns, else along the rows. When the
    // proportions match exactly, both starts stay 0.
    if (item.cropMode == kPrintCropSmart) {
        if (win.width < w)
            win.left = BestWindowStart(m_columnProfile, win.width);
        else
            win.top = BestWindowStart(m_rowProfile, win.height);
    }
    if (win.width <= 0 || win.height <= 0)
        return 0;

    ImageBuffer16 part, sized;
    ImageBuffer8 out;
    auto release = [&] {
        FreeImageBuffer(part);
        FreeImageBuffer(sized);
        FreeImageBuffer(out);
    };
    if (!AllocImage16(part, win.width, win.height)) {
        release();
        return 0;
    }
    // Outside the photo the picture is opaque white (the border of mode 1).
    std::fill(part.data, part.data + size_t(part.pixelCount) * 4, uint16_t(0xFFFF));
    // Only the overlap of the window and the photo is copied, row by row; everything outside keeps
    // the white fill.
    const int x0 = std::max(0, win.left), x1 = std::min(w, win.left + win.width);
    const int y0 = std::max(0, win.top), y1 = std::min(h, win.top + win.height);
    // Each pixel is four 16-bit channels, so a run of pixels is 8 bytes each. Destination offsets
    // are relative to the window's corner.
    for (int y = y0; y < y1 && x1 > x0; ++y)
        std::memcpy(part.data + (size_t(y - win.top) * part.width + size_t(x0 - win.left)) * 4,
                    m_photo.data + (size_t(y) * w + size_t(x0)) * 4, size_t(x1 - x0) * 8);

    CImageSize sizer;
    sizer.m_params.enhance = 1;
    sizer.m_params.areaValue = 90;
    sizer.m_params.sharpenAmount = 100;
    sizer.m_windowLow = (low + high) / 2;
    sizer.m_windowHigh = high;
    // A result of any size other than W x H fails the item too.
    if (!sizer.SmartResize(part, sized, W, H) || sized.width != W || sized.height != H ||
        !AllocImage8(out, W, H) || !ConvertPixels16To8(sized, out)) {
        release();
        return 0;
    }
    // The temp file is made once per item and reused on a later preparation. Its open handle is
    // kept until DeleteTempFiles.
    if (item.tempPath.empty()) {
        const std::optional<platform::String16> prefix = platform::Format(u"prt%03d", index);
        platform::File hold;
        item.tempPath = platform::CreateUniqueTempFile(prefix ? *prefix : u"prt", u".raw", hold);
        if (!item.tempPath.empty())
            m_tempHolds.push_back(std::move(hold));
    }
    const int written = !item.tempPath.empty() && WriteRawImage8(out, item.tempPath.c_str());
    release();
    return written;
}

const char16_t* CPrintPrepare::FindItem(const PrintPhoto* photo, int width, int height) const
{
    for (const PrintItem& item : items) {
        if (item.tempPath.empty() || !item.photo || !photo)
            continue;
        // The same object or an equal path counts as the same photo. A size in either orientation
        // matches, and the first such item wins.
        const bool samePhoto = item.photo == photo || item.photo->path == photo->path;
        const bool sameSize = (item.width == width && item.height == height) ||
                              (item.width == height && item.height == width);
        if (samePhoto && sameSize)
            return item.tempPath.c_str();
    }
    return nullptr;
}

void CPrintPrepare::DeleteTempFiles()
{
    // Clearing each path makes FindItem return null afterwards. The holds are dropped only after
    // the files are deleted.
    for (PrintItem& item : items)
        if (!item.tempPath.empty()) {
            platform::DeleteFile(item.tempPath);
            item.tempPath.clear();
        }
    m_tempHolds.clear();
}
