// The photo named at start, decoded at screen size on a helper thread while the window opens.
#include "app/StartPreview.h"

#include "editor/EditPage.h"
#include "editor/EditView.h"
#include "imaging/ColourProfile.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/ImageType.h"
#include "imaging/ImageCodec/PhotoHeader.h"
#include "imaging/JpegChroma.h"
#include "platform/Path.h"
#include "platform/PhotoSource.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

bool PreviewFitFor(int clientWidth, int clientHeight, int width, int height, int& fitWidth, int& fitHeight)
{
    fitWidth = fitHeight = 0;
    if (width <= 0 || height <= 0)
        return false;
    // The tab strip's headers and the canvas's frame are left in: a little more than it has.
    const SRect canvas = CSEditPage::CanvasRect(std::max(1, clientWidth - 6), std::max(1, clientHeight - 45));
    const double room =
        std::min(double(std::max(1, canvas.Width() - CSEditView::kRightMargin)) / width,
                 double(std::max(1, canvas.Height() - CSEditView::kTopStrip - CSEditView::kBottomMargin)) / height);
    if (room >= 1.0)
        return false;
    fitWidth = std::max(1, int(std::ceil(width * room)));
    fitHeight = std::max(1, int(std::ceil(height * room)));
    return true;
}

StartPreview::~StartPreview()
{
    Drop();
}

void StartPreview::Drop()
{
    if (m_thread.joinable())
        m_thread.join();
    FreeImageBuffer(m_pixels);
    m_source.reset();
    m_header.reset();
}

void StartPreview::Start(const std::u16string& path, int screenWidth, int screenHeight)
{
    // Other files (projects) are not photos to read.
    if (m_thread.joinable() || ImageTypeFromExtension(path.c_str()) == kImageTypeOther)
        return;
    // Nothing is read here: the window comes up while the helper reads the photo (once; the
    // open that follows takes the same bytes) and decodes a JPEG at screen size.
    m_path = path;
    m_readDone = false;
    m_thread = std::thread([this, path, screenWidth, screenHeight] {
        auto source = std::make_shared<platform::PhotoSource>();
        auto header = std::make_shared<PhotoHeader>();
        int fitWidth = 0, fitHeight = 0;
        const bool opened = source->Open(platform::ToNativePath(path));
        if (opened)
            header->Read(*source, path.c_str());
        const bool decode = opened && header->type == kImageTypeJpeg && header->Sized() &&
                            PreviewFitFor(screenWidth, screenHeight, header->width, header->height, fitWidth, fitHeight);
        {
            std::lock_guard hold(m_lock);
            if (opened) {
                // Kept for the open even when the photo needs no reduced picture.
                m_source = source;
                m_header = header;
            }
            m_decoding = decode;
            m_readDone = true;
        }
        m_read.notify_all();
        if (!decode)
            return;
        BuildGammaTables(); // the conversion below reads them; the window's start builds them too
        // A photo with a profile other than sRGB's shows its colours from the first frame on.
        const ExifProperty* icc = header->Profile();
        std::unique_ptr<ProfileToWorking> profile;
        if (icc && !IsSrgbProfile(icc->Value(), icc->length))
            profile = ProfileToWorking::Create(icc->Value(), icc->length);
        m_profiled = profile != nullptr;
        m_mode = PhotoNumbersMode(header->info);
        ImageBuffer8 picture{};
        m_made = LoadJpegPreview8(*source, fitWidth, fitHeight, picture) &&
                 (profile ? ConvertProfiledImage8To16(picture, m_pixels, *profile) : ConvertJpegPicture16(picture, m_pixels, m_mode));
        FreeImageBuffer(picture);
    });
}

bool StartPreview::WaitForRead(const std::u16string& path)
{
    if (path != m_path || !m_thread.joinable())
        return false;
    std::unique_lock hold(m_lock);
    m_read.wait(hold, [this] { return m_readDone; });
    return true;
}

std::shared_ptr<const platform::PhotoSource> StartPreview::Source(const std::u16string& path)
{
    if (!WaitForRead(path))
        return path == m_path ? m_source : nullptr;
    std::lock_guard hold(m_lock);
    return m_source;
}

std::shared_ptr<const PhotoHeader> StartPreview::Header(const std::u16string& path)
{
    if (!WaitForRead(path))
        return path == m_path ? m_header : nullptr;
    std::lock_guard hold(m_lock);
    return m_header;
}

bool StartPreview::Pending(const std::u16string& path)
{
    if (!WaitForRead(path))
        return false;
    std::lock_guard hold(m_lock);
    return m_decoding;
}

bool StartPreview::Take(const std::u16string& path, int fitWidth, int fitHeight, int mode, ImageBuffer16& pixels, bool profiled)
{
    // One chance: whatever is not taken now is freed.
    if (!m_thread.joinable())
        return false;
    m_thread.join();
    // The open holds its own.
    m_source.reset();
    m_header.reset();
    const bool converted = profiled ? m_profiled : !m_profiled && mode == m_mode;
    const bool fits = m_made && path == m_path && converted && m_pixels.width >= fitWidth && m_pixels.height >= fitHeight;
    if (fits) {
        FreeImageBuffer(pixels);
        pixels = m_pixels;
        m_pixels = ImageBuffer16{};
    }
    FreeImageBuffer(m_pixels);
    return fits;
}
