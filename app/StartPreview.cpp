#include "app/StartPreview.h"

#include "editor/EditPage.h"
#include "editor/EditView.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/ImageType.h"

#include <algorithm>
#include <cmath>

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
}

void StartPreview::Start(const std::u16string& path, int screenWidth, int screenHeight)
{
    if (m_thread.joinable() || ImageTypeFromExtension(path.c_str()) != kImageTypeJpeg)
        return;
    int width = 0, height = 0, fitWidth = 0, fitHeight = 0;
    if (!ReadImageFileSize(path.c_str(), width, height) ||
        !PreviewFitFor(screenWidth, screenHeight, width, height, fitWidth, fitHeight))
        return;
    m_path = path;
    m_thread = std::thread([this, fitWidth, fitHeight] {
        BuildGammaTables(); // the conversion below reads them; the window's start builds them too
        ImageBuffer8 picture{};
        m_made = LoadJpegPreview8(m_path.c_str(), fitWidth, fitHeight, picture) &&
                 ConvertJpegPicture16(picture, m_pixels, kConvertSrgb);
        FreeImageBuffer(picture);
    });
}

bool StartPreview::Take(const std::u16string& path, int fitWidth, int fitHeight, int mode, ImageBuffer16& pixels)
{
    // One chance: whatever is not taken now is freed.
    if (!m_thread.joinable())
        return false;
    m_thread.join();
    const bool fits = m_made && path == m_path && mode == kConvertSrgb && m_pixels.width >= fitWidth && m_pixels.height >= fitHeight;
    if (fits) {
        FreeImageBuffer(pixels);
        pixels = m_pixels;
        m_pixels = ImageBuffer16{};
    }
    FreeImageBuffer(m_pixels);
    return fits;
}
