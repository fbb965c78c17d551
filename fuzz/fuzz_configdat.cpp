// config.dat from disk may be anything: reading it must end, refuse exactly a file that announces
// more favourites than the program writes, keep at most that many and a terminated start folder,
// and lists that start from a folder still there must write out and read back the same (texts up
// to their ends, the favourites' reserved bytes whole).
#include "app/AppData.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/Text.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

namespace {

std::u16string ConfigPath()
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string p = std::string(tmp && *tmp ? tmp : P_tmpdir) + "/zd-fuzz-config-" + std::to_string(getpid()) + ".dat";
    return platform::FromNativePath(p);
}

// The texts up to their ends (what follows an end is not kept) and the bytes kept as read.
bool SameFavourites(const std::vector<FavouriteFolder>& a, const std::vector<FavouriteFolder>& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
               return platform::BufferView(x.name) == platform::BufferView(y.name) &&
                      platform::BufferView(x.path) == platform::BufferView(y.path) &&
                      std::memcmp(x.extra, y.extra, sizeof x.extra) == 0;
           });
}

bool SameScanFolders(const std::vector<ScanFolderEntry>& a, const std::vector<ScanFolderEntry>& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
               return platform::BufferView(x.path) == platform::BufferView(y.path);
           });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::u16string path = ConfigPath();
    if (!platform::WriteWholeFileAtomic(path, std::span<const uint8_t>(data, size)))
        return 0;
    platform::CopyText(theAppData.configPath, path);
    theAppData.configDamaged = false;
    theAppData.scanFolders.clear();
    const size_t announced = size >= 3 ? size_t(data[1]) | size_t(data[2]) << 8 : 0;
    const int loaded = theAppData.Load();
    if ((loaded == 0) != (announced > kMaxFavourites))
        std::abort();
    if (loaded) {
        if (theAppData.favourites.size() > kMaxFavourites ||
            std::find(std::begin(theAppData.albumStartFolder), std::end(theAppData.albumStartFolder), u'\0') ==
                std::end(theAppData.albumStartFolder))
            std::abort();
        // A start folder that is gone drops the favourites on the next read: only lists that
        // start from a folder still there read back whole.
        if (platform::IsDirectory(platform::BufferView(theAppData.albumStartFolder))) {
            const std::vector<FavouriteFolder> favourites = theAppData.favourites;
            const std::vector<ScanFolderEntry> scan = theAppData.scanFolders;
            std::u16string start(platform::BufferView(theAppData.albumStartFolder));
            theAppData.Save();
            if (!theAppData.Load() || !SameFavourites(theAppData.favourites, favourites) ||
                !SameScanFolders(theAppData.scanFolders, scan) ||
                start != std::u16string(platform::BufferView(theAppData.albumStartFolder)))
                std::abort();
        }
    }
    platform::DeleteFile(path);
    return 0;
}
