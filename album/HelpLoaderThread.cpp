// The loader loop, the two passes and the folder picture with its small thumbnails.
#include "album/HelpLoaderThread.h"

#include "album/PhotoRecord.h"
#include "imaging/Draw8.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/ImageType.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/PhotoSource.h"

#include <cstring>

CHelpLoaderThread theThumbLoader;
CHelpLoaderThread theFullLoader;

// Stop waits without a time limit by default, so the loader thread has ended before the folder and
// fallback pictures it reads are freed.
CHelpLoaderThread::~CHelpLoaderThread()
{
    Stop();
    FreeImageBuffer(m_folderImage);
    FreeImageBuffer(m_fallbackImage);
}

bool CHelpLoaderThread::Start()
{
    if (IsRunning())
        return false;
    // The flag is cleared before the thread starts, so the wait in Run does not see the stop left
    // by an earlier Stop and end at once.
    m_stop.store(false, std::memory_order_release);
    return Thread::Start();
}

bool CHelpLoaderThread::Stop(uint32_t timeoutMs)
{
    {
        // The flag is stored under the queue lock that the waiting thread's predicate runs under,
        // so the thread cannot check it, miss the change and then sleep through the notify that
        // follows.
        platform::ScopedLock hold(queueLock);
        m_stop.store(true, std::memory_order_release);
    }
    m_ready.notify_all();
    return Join(timeoutMs);
}

bool CHelpLoaderThread::QueueRequest(const LoaderRequest& request)
{
    // Requests with no target, an empty path or a path over kPhotoTextMaxChars are refused before
    // they reach the queue.
    if (!request.targetImage || request.path.empty() || request.path.size() > kPhotoTextMaxChars)
        return false;
    {
        platform::ScopedLock hold(queueLock);
        m_queue.push_back(request);
    }
    // Only Run waits on m_ready, so waking one waiter is enough.
    m_ready.notify_one();
    return true;
}

size_t CHelpLoaderThread::QueueLength()
{
    platform::ScopedLock hold(queueLock);
    return m_queue.size();
}

bool CHelpLoaderThread::SetFallbackImage(const ImageBuffer8& image)
{
    platform::ScopedLock hold(queueLock);
    // The copy is made under the queue lock because LoadRequest reads m_fallbackImage under the
    // same lock on the loader thread.
    return CopyImage8(m_fallbackImage, image) != 0;
}

int CHelpLoaderThread::Run()
{
    platform::SetCurrentThreadPriority(platform::ThreadPriority::BelowNormal);
    for (;;) {
        LoaderRequest request;
        {
            // Asleep until a request or the stop comes: no polling while the queue is empty.
            std::unique_lock<platform::CriticalSection> hold(queueLock);
            m_ready.wait(hold, [this] { return m_stop.load(std::memory_order_acquire) || !m_queue.empty(); });
            // The stop wins over waiting requests: they stay queued and are served if Start is
            // called again.
            if (m_stop.load(std::memory_order_acquire))
                break;
            // The request stays at the front while it is worked on.
            request = m_queue.front();
        }
        bool wanted;
        {
            platform::ScopedLock hold(queueLock);
            // A kind 1 request is served only while the target is still empty. For example, the
            // same item queued twice is loaded once, and the second request is dropped. A kind 2
            // request always loads again.
            wanted = Alive(request.ticket) && request.targetImage &&
                     (request.kind == 2 || request.targetImage->pixelCount == 0);
        }
        if (wanted)
            ProcessRequest(request);
        platform::ScopedLock hold(queueLock);
        // The request is popped only after its work is done, so QueueLength still counts the
        // request being loaded.
        m_queue.pop_front();
    }
    return 1;
}

int CHelpLoaderThread::ProcessRequest(const LoaderRequest& request)
{
    // Any other kind returns 0 without touching the target or answering.
    if (request.kind != 1 && request.kind != 2)
        return 0;
    bool wantsFull = false;
    const int delivered = LoadRequest(request, request.kind == 2, &wantsFull);
    // The ticket is checked again under the lock right before posting, so an item released while
    // its file was decoded gets no answer.
    if (delivered && request.requester) {
        platform::ScopedLock hold(queueLock);
        if (Alive(request.ticket))
            request.requester->Post(MSG_THUMB_LOADED, request.answerParam, reinterpret_cast<intptr_t>(this));
    }
    // The full pass is queued only after the quick answer is posted, so the owner always hears
    // the preview before the decoded picture.
    if (wantsFull && passOn) {
        LoaderRequest again;
        again.ticket = request.ticket;
        again.kind = 2;
        again.targetImage = request.targetImage;
        again.requester = request.requester;
        // The second pass answers with the ticket as its parameter, not with the first request's
        // answerParam.
        again.answerParam = request.ticket;
        again.path = request.path;
        passOn->QueueRequest(again);
    }
    return delivered;
}

static bool InfoIsEmpty(const ImageInfo& info)
{
    // An item counts as having no facts only when height and both denominators are zero; any one
    // of them set keeps it from being read again.
    return info.height == 0 && info.fNumber.denominator == 0 && info.exposureTime.denominator == 0;
}

int CHelpLoaderThread::LoadRequest(const LoaderRequest& request, bool full, bool* wantsFull)
{
    if (!request.targetImage)
        return 0;
    const int type = ImageTypeFromExtension(request.path.c_str());
    ImageBuffer8 picture;
    int loaded;
    // The photo is opened once for its thumbnail and its facts.
    platform::PhotoSource source;
    // Paths whose extension names no image type are taken as folders and get the folder picture.
    if (type == kImageTypeOther)
        loaded = MakeFolderThumbnail(request.path, picture);
    else
        loaded = OpenThumbnailSource(request.path.c_str(), source)
                     ? LoadThumbnail(source, kThumbnailSize, picture, full)
                     : 0;

    // On failure the item gets the fallback picture when one was set, or else a grey square. The
    // method returns 0, so no answer is posted and no full pass follows, because wantsFull is left
    // as the caller set it.
    if (!loaded || picture.pixelCount == 0) {
        platform::ScopedLock hold(queueLock);
        if (Alive(request.ticket)) {
            if (m_fallbackImage.pixelCount) {
                CopyImage8(*request.targetImage, m_fallbackImage);
            } else if (AllocImage8(*request.targetImage, kThumbnailSize, kThumbnailSize)) {
                // A neutral grey square where the picture would be.
                std::memset(request.targetImage->data, 0x80, request.targetImage->byteSize);
                // Sets every fourth byte, starting at index 3, to 0xFF; the other bytes keep 0x80.
                for (uint32_t i = 3; i < request.targetImage->byteSize; i += 4)
                    request.targetImage->data[i] = 0xFF;
            }
        }
        FreeImageBuffer(picture);
        return 0;
    }

    // The item's facts, when it has none yet, are read before the lock is taken: under it only
    // the finished picture and facts are copied into the item.
    ImageInfo info;
    bool haveInfo = false;
    if (request.itemInfo && type != kImageTypeOther) {
        bool wanted;
        {
            platform::ScopedLock hold(queueLock);
            wanted = Alive(request.ticket) && InfoIsEmpty(*request.itemInfo);
        }
        if (wanted)
            haveInfo = (readPhotoFacts ? readPhotoFacts(request.path, info) : info.ReadSource(request.path.c_str(), source)) == 1;
    }
    int result = 0;
    {
        platform::ScopedLock hold(queueLock);
        if (Alive(request.ticket)) {
            result = CopyImage8(*request.targetImage, picture);
            if (haveInfo && InfoIsEmpty(*request.itemInfo)) {
                request.itemInfo->CopyFrom(info);
                // The size read is the stored one: with the Orientation the grid can tell the
                // size the photo is shown at.
                request.itemInfo->orientation = info.orientation;
            }
            // The photo was opened for its thumbnail: what its head says costs no further read.
            if (request.itemType && type != kImageTypeOther)
                request.itemType->store(ShownImageType(source), std::memory_order_relaxed);
        }
    }
    if (wantsFull)
        *wantsFull = loaded == 2 && type != kImageTypeRaw;
    FreeImageBuffer(picture);
    return result;
}

int CHelpLoaderThread::MakeFolderThumbnail(const platform::String16& folder, ImageBuffer8& out)
{
    // The folder picture is loaded once and kept for later calls. If loading fails, 0 sends the
    // item to the fallback, and the load is tried again on the next folder.
    if (m_folderImage.pixelCount == 0) {
        const platform::String16 skin = platform::JoinPath(platform::JoinPath(skinFolder, u"skin"), u"folderthumb.png");
        if (!CodecLoadImage8(m_folderImage, skin.c_str()) || m_folderImage.pixelCount == 0)
            return 0;
    }
    if (!CopyImage8(out, m_folderImage))
        return 0;
    platform::FolderLister lister;
    // A folder that cannot be listed still gets the plain folder picture.
    if (!lister.Open(folder, u"*.*"))
        return 1;
    const platform::String16 base = platform::WithTrailingSeparator(folder);
    int filled = 0;
    platform::FileInfo entry;
    // At most four small thumbnails are drawn, in listing order. Sub-folders, non-images and raw
    // files are skipped, and a file whose thumbnail fails to load or draw does not use up a place.
    while (filled < 4 && lister.Next(entry)) {
        if (entry.isDirectory)
            continue;
        const platform::String16 path = base + entry.name;
        const int t = ImageTypeFromExtension(path.c_str());
        if (t == kImageTypeOther || t == kImageTypeRaw)
            continue;
        ImageBuffer8 small;
        if (LoadThumbnail(path.c_str(), kMiniThumbnailSize, small, false) && small.pixelCount &&
            DrawMiniThumbnail(filled, small, out))
            ++filled;
        FreeImageBuffer(small);
    }
    return 1;
}

int CHelpLoaderThread::DrawMiniThumbnail(int index, const ImageBuffer8& small, ImageBuffer8& picture)
{
    // A picture smaller than 198 on a side is left unchanged, yet 1 is returned, so the caller
    // still counts a place as filled.
    if (picture.pixelCount == 0 || picture.width < 198 || picture.height < 198)
        return 1;
    const int w = small.width, h = small.height;
    // A thumbnail over 64 on a side or longer than 3:1 is refused with 0, so it takes no place.
    if (w > kMiniThumbnailSize || h > kMiniThumbnailSize || w > 3 * h || h > 3 * w)
        return 0;
    if (index > 4)
        return 1;
    // Place 0 starts at (130, 57), and each next place moves 24 left and 16 down; place 3 starts
    // at (58, 105). The short side is then centred: a 64×48 thumbnail moves 8 down.
    int left = 130 - 24 * index;
    int top = 57 + 16 * index;
    if (w > h)
        top += (kMiniThumbnailSize - h) / 2;
    else
        left += (kMiniThumbnailSize - w) / 2;
    BlendImage8(picture, small, left, top, false, 256);
    return 1;
}
