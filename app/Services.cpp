// Starting and stopping the program's background threads in one place.
#include "app/Services.h"

#include "album/FolderWatchThread.h"
#include "album/HelpLoaderThread.h"
#include "album/PhotoScanThread.h"
#include "algorithms/AlgorithmThread.h"
#include "app/InstanceChannel.h"
#include "app/ServerThread.h"
#include "platform/Window.h"
#include "ui/ItemList.h"

#include <chrono>

CServices::~CServices()
{
    // Runs only when threads are still listed; any entry that is still stuck after this pass is
    // dropped with the object, so nothing tries to stop it again.
    Stop();
}

bool CServices::Add(std::string name, uint32_t limitMs, const std::function<bool()>& start,
                    std::function<bool(uint32_t)> stop)
{
    // The stop is kept only after start succeeds, so a failed start leaves nothing for Stop to
    // undo; starts that succeeded earlier stay listed.
    if (!start())
        return false;
    m_started.push_back({std::move(name), limitMs, std::move(stop)});
    return true;
}

bool CServices::StartServer(CServerThread& server)
{
    // The entry's limit is grace plus server, and the stop lambda splits it back: with serverGrace
    // 500 and server 1000, Stop passes 1500 and the thread gets Stop(500, 1000). grace is copied
    // now, so later changes to limits do not reach this entry.
    const uint32_t grace = limits.serverGrace;
    return Add("server thread", grace + limits.server, [&server] { return server.Start(); },
               [&server, grace](uint32_t limitMs) { return server.Stop(grace, limitMs - grace); });
}

bool CServices::StartInstanceChannel(CInstanceChannel& channel, std::shared_ptr<platform::WindowPoster> window)
{
    // The start lambda keeps its own copy of the window's shared pointer, and each batch posts
    // WM_OPEN_FILES through it.
    return Add("instance channel", limits.channel,
               [&channel, window] { return channel.Start([window] { window->PostMessage(WM_OPEN_FILES); }); },
               [&channel](uint32_t limitMs) { return channel.Stop(limitMs); });
}

bool CServices::StartAlgorithmWorker(CAlgorithmThread& worker, int helpers)
{
    return Add("algorithm worker", limits.algorithm, [&worker, helpers] { return worker.StartWorker(helpers); },
               [&worker](uint32_t limitMs) { return worker.StopWorker(limitMs, true); });
}

bool CServices::StartAfterWindow()
{
    // && stops at the first failure: if the server cannot start, the worker is never tried, and a
    // server that did start stays listed for Stop.
    return StartServer(theServerThread) && StartAlgorithmWorker(theAlgorithmThread);
}

bool CServices::StartAlbum(const AlbumThreadSetup& album)
{
    // The shared locks and the passOn link are set only when both loaders are given.
    if (album.thumbLoader && album.fullLoader) {
        // The item lists take both loaders' locks, first before second, around their items.
        SetThumbnailLoaderLocks(&album.thumbLoader->queueLock, &album.fullLoader->queueLock);
        album.thumbLoader->passOn = album.fullLoader;
    }
    for (CHelpLoaderThread* loader : {album.thumbLoader, album.fullLoader}) {
        if (!loader)
            continue;
        loader->tickets = album.tickets;
        loader->skinFolder = album.skinFolder;
        // The fallback is set before the loader starts; a failure returns with the loaders already
        // started still listed.
        if (album.fallback && !loader->SetFallbackImage(*album.fallback))
            return false;
        const char* name = loader == album.thumbLoader ? "first thumbnail loader" : "second thumbnail loader";
        if (!Add(name, limits.loader, [loader] { return loader->Start(); },
                 [loader](uint32_t limitMs) { return loader->Stop(limitMs); }))
            return false;
    }
    if (CPhotoScanThread* scan = album.scan) {
        scan->target = album.scanTarget;
        scan->dataFolder = album.dataFolder;
        // The scan works on the list as it is now; the scope dialog may replace the original.
        scan->scanFolders = [folders = album.scanFolders] { return folders; };
        scan->SetPriority(platform::ThreadPriority::Idle);
        if (!Add("photo scan", limits.scan, [scan] { return scan->Start(); },
                 [scan](uint32_t limitMs) { return scan->Stop(limitMs); }))
            return false;
    }
    if (CFolderWatchThread* watch = album.watch) {
        watch->target = album.watchTarget;
        if (!Add("folder watch", limits.watch, [watch] { return watch->Start(); },
                 [watch](uint32_t limitMs) { return watch->Stop(limitMs); }))
            return false;
    }
    return true;
}

bool CServices::Stop()
{
    using Clock = std::chrono::steady_clock;
    m_lastStop.clear();
    bool allEnded = true;
    std::vector<Entry> stuck;
    // Popping from the back stops the last started first; each stop is timed and recorded in
    // m_lastStop even when it ends in time.
    while (!m_started.empty()) {
        Entry entry = std::move(m_started.back());
        m_started.pop_back();
        const Clock::time_point start = Clock::now();
        const bool ended = entry.stop(entry.limitMs);
        m_lastStop.push_back(
            {entry.name, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), ended});
        if (ended)
            continue;
        allEnded = false;
        if (onStuck)
            onStuck(entry.name.c_str());
        // Entries arrive last-started first, so inserting at the front leaves stuck in start
        // order: of A, B, C with B stuck, the stops run C, B, A and only B stays.
        stuck.insert(stuck.begin(), std::move(entry));
    }
    // Still running: a later Stop tries again.
    m_started = std::move(stuck);
    return allEnded;
}

std::vector<std::string> CServices::Running() const
{
    std::vector<std::string> names;
    // m_started keeps start order, and after a Stop it holds only the threads that did not end.
    for (const Entry& e : m_started)
        names.push_back(e.name);
    return names;
}
