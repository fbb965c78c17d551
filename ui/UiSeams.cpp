// Default sources of images, texts and log lines for the sprite engine.
#include "ui/UiSeams.h"

#include "imaging/ImageCodec/ImageLoad.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "platform/Sync.h"
#include "ui/UiResources.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

namespace {

// Each source pointer is atomic so a setter on one thread and a loader on another always see a
// whole pointer; null means the built-in default is used.
std::atomic<UiImageSource> g_imageSource{nullptr};
std::atomic<UiTextSource> g_textSource{nullptr};
std::atomic<UiLogSink> g_logSink{nullptr};

// Builds "<program folder>/skin/<name>" or "<program folder>/basic/<name>" and returns whatever
// the codec returns for that path.
int LoadFromProgramFolder(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    platform::String16 path = platform::JoinPath(platform::ProgramFolder(),
                                                 folder == UiImageFolder::Skin ? u"skin" : u"basic");
    path = platform::JoinPath(path, name);
    return CodecLoadImage8(out, path.c_str());
}

// All fields are guarded by `lock`. The two Tried flags make a failed icon or digit load stay
// failed until ResetSharedUiImages, so it is not repeated on every call.
struct SharedImages {
    platform::CriticalSection lock;
    std::map<platform::String16, std::unique_ptr<ImageBuffer8>> images;
    std::unique_ptr<ImageList8> iconFrames;
    std::unique_ptr<ImageList8> digits;
    // What a reset dropped: a render thread may still be drawing with it, and callers were
    // promised the pointers for the whole run.
    std::vector<std::unique_ptr<ImageBuffer8>> retiredImages;
    std::vector<std::unique_ptr<ImageList8>> retiredLists;
    bool iconTried = false, digitsTried = false;
};

SharedImages& Shared()
{
    // Allocated once and never freed, so pointers handed out stay valid until the process ends,
    // even while static objects are being destroyed.
    static SharedImages* s = new SharedImages;
    return *s;
}

} // namespace

void SetUiImageSource(UiImageSource source)
{
    g_imageSource.store(source);
}

int LoadUiImage(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    // A null name fails with 0 and never reaches a replaced source.
    if (!name)
        return 0;
    UiImageSource source = g_imageSource.load();
    return source ? source(folder, name, out) : LoadFromProgramFolder(folder, name, out);
}

int LoadSkinOrBasicImage(const char16_t* name, ImageBuffer8& out)
{
    // `||` short-circuits, so the basic folder is read only when the skin load fails.
    return LoadUiImage(UiImageFolder::Skin, name, out) || LoadUiImage(UiImageFolder::Basic, name, out);
}

int LoadUiImageStrip(UiImageFolder folder, const char16_t* name, int frameWidth, ImageList8& out)
{
    ImageBuffer8 strip;
    if (frameWidth <= 0 || !LoadUiImage(folder, name, strip))
        return 0;
    // The integer division drops a partial last frame. For example, a strip 170 wide with
    // frameWidth 20 gives 8 frames, and the last 10 columns are ignored. A strip narrower than one
    // frame gives 0 frames and the call returns 0.
    const int frames = strip.width / frameWidth;
    for (int f = 0; f < frames; ++f) {
        auto* frame = new (std::nothrow) ImageBuffer8;
        if (!frame || !AllocImage8(*frame, frameWidth, strip.height)) {
            delete frame;
            FreeImageBuffer(strip);
            return 0;
        }
        // Frame f of row y starts at byte (y*strip.width + f*frameWidth)*4 of the strip, and each
        // row copies frameWidth*4 bytes.
        for (int y = 0; y < strip.height; ++y)
            std::copy_n(strip.data + (size_t(y) * strip.width + f * frameWidth) * 4, frameWidth * 4,
                        frame->data + size_t(y) * frameWidth * 4);
        out.items.push_back(frame);
    }
    FreeImageBuffer(strip);
    return frames > 0 ? 1 : 0;
}

const ImageBuffer8* SharedUiImage(const char16_t* name)
{
    SharedImages& s = Shared();
    platform::ScopedLock lock(s.lock);
    // Only successful loads are stored, so a missing name is looked up again on every call.
    auto it = s.images.find(name);
    if (it != s.images.end())
        return it->second.get();
    auto image = std::make_unique<ImageBuffer8>();
    // The basic folder is tried before the skin folder here, the reverse of LoadSkinOrBasicImage.
    if (!LoadUiImage(UiImageFolder::Basic, name, *image) && !LoadUiImage(UiImageFolder::Skin, name, *image))
        return nullptr;
    return (s.images[name] = std::move(image)).get();
}

const ImageList8* SharedIconFrames()
{
    SharedImages& s = Shared();
    platform::ScopedLock lock(s.lock);
    if (!s.iconTried) {
        s.iconTried = true;
        // Widgets count frames across the pictures, so the order and widths are fixed.
        static const struct { const char16_t* name; int width; } parts[] = {
            {u"checkbox.png", 20}, {u"expand.png", 16}, {u"ratio.png", 20},
            {u"indicator.png", 12}, {u"menuicon.png", 16}, {u"mpanel.png", 40}};
        auto list = std::make_unique<ImageList8>();
        // The list is kept only when the first part loads. A later part that fails to load adds no
        // frames.
        if (LoadUiImageStrip(UiImageFolder::Basic, parts[0].name, parts[0].width, *list)) {
            for (size_t i = 1; i < std::size(parts); ++i)
                LoadUiImageStrip(UiImageFolder::Basic, parts[i].name, parts[i].width, *list);
            s.iconFrames = std::move(list);
        }
    }
    return s.iconFrames.get();
}

const ImageList8* SharedDigitStrip()
{
    SharedImages& s = Shared();
    platform::ScopedLock lock(s.lock);
    if (!s.digitsTried) {
        s.digitsTried = true;
        auto list = std::make_unique<ImageList8>();
        // The digit strip is cut into frames 20 pixels wide.
        if (LoadUiImageStrip(UiImageFolder::Basic, u"digi.png", 20, *list))
            s.digits = std::move(list);
    }
    return s.digits.get();
}

void ResetSharedUiImages()
{
    SharedImages& s = Shared();
    platform::ScopedLock lock(s.lock);
    for (auto& [name, image] : s.images)
        s.retiredImages.push_back(std::move(image));
    s.images.clear();
    if (s.iconFrames)
        s.retiredLists.push_back(std::move(s.iconFrames));
    if (s.digits)
        s.retiredLists.push_back(std::move(s.digits));
    // Clearing both flags makes the next SharedIconFrames or SharedDigitStrip call load again. The
    // retired vectors grow with each reset.
    s.iconTried = s.digitsTried = false;
}

void SetUiTextSource(UiTextSource source)
{
    g_textSource.store(source);
}

const char16_t* UiText(const char16_t* key)
{
    // A null key gives an empty string rather than null.
    if (!key)
        return u"";
    UiTextSource source = g_textSource.load();
    const char16_t* text = source ? source(key) : nullptr;
    return text ? text : key;
}

void NoteCutCaption(const char16_t* text, int room)
{
    // The environment is read once, on the first call; later changes to the variable have no
    // effect.
    static const bool report = std::getenv("ZENDRA_REPORT_PIXELS") != nullptr;
    if (report && text) {
        std::printf("zendra: caption cut %s room %d\n", platform::Utf16ToUtf8(platform::StringView16(text)).c_str(), room);
        std::fflush(stdout);
    }
}

char16_t OtherDecimalMark()
{
    const char16_t* mark = UiText(u"decimalmark");
    // Only a one-character mark that is not '.' counts. "," gives ','. An empty text, "." or a
    // two-character text gives 0.
    return mark[0] && !mark[1] && mark[0] != u'.' ? mark[0] : 0;
}

std::u16string WithDecimalMark(std::u16string text)
{
    const char16_t mark = OtherDecimalMark();
    if (!mark)
        return text;
    auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    // Indexes 0 and size-1 are skipped because a digit is needed on both sides. With ',' as the
    // mark, "1.5 x 2.25" becomes "1,5 x 2,25", while ".5" and "5." stay as they are.
    for (size_t i = 1; i + 1 < text.size(); ++i)
        if (text[i] == u'.' && digit(text[i - 1]) && digit(text[i + 1]))
            text[i] = mark;
    return text;
}

void SetUiLogSink(UiLogSink sink)
{
    g_logSink.store(sink);
}

void WriteUiLog(const char16_t* line)
{
    // Nothing is written when no sink is set or the line is null.
    if (UiLogSink sink = g_logSink.load(); sink && line)
        sink(line);
}

void UseAppResourcesForUi()
{
    // Captureless lambdas convert to the plain function pointers the setters take, and they read
    // theAppResources at each call rather than when they are set.
    SetUiTextSource([](const char16_t* key) -> const char16_t* { return theAppResources.table.FindText(key); });
    SetUiLogSink([](const char16_t* line) { theAppResources.WriteLog(platform::Utf16ToUtf8(line).c_str()); });
}
