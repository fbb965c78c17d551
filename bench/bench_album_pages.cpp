// The album's grid on a folder of 10,000 photos: listing it (the facts of each file and the
// database lookup) and sorting it in the three orders, against `find -printf '%T@'` listing the
// same folder with its times; and a refill after one added file, which must ask the loader for
// that one file only.
// On real photos (small JPEGs with an embedded thumbnail): the first screen of thumbnails of the
// 10,000-photo folder (1920 x 1080, mode 3) through the two loaders, against vipsthumbnail making
// the same thumbnails in two processes and against the cold scan of the whole album (100,000
// photos in 1,000 folders, that folder among them); the same first screen on 158 photos of
// 24 MP, half of them with an embedded thumbnail, against vipsthumbnail; wheel scrolling at 60
// steps a second while the loaders work, each frame timed.
#include "BenchThreadTime.h"
#include "BenchUiWindow.h"
#include "album/AlbumPhotoList.h"
#include "album/HelpLoaderThread.h"
#include "album/PhotoDatabase.h"
#include "album/PhotoScanThread.h"
#include "imaging/tests/OwnJpegFile.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "ui/DialogSprite.h"
#include "ui/DrawnUiImages.h"
#include "ui/ScrollBar.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

constexpr int kFolderPhotos = 10000;

int AlbumBenchImage(UiImageFolder folder, const char16_t* name, ImageBuffer8& out)
{
    const std::u16string n = name;
    const int w = n == u"imgtype.png" ? 160 : n == u"exif.png" ? 26 : n == u"camera.png" ? 160 : 200;
    const int h = n == u"imgtype.png" ? 16 : n == u"exif.png" ? 12 : n == u"camera.png" ? 120 : 200;
    if (n != u"imgtype.png" && n != u"exif.png" && n != u"camera.png" && n != u"folderthumb.png" &&
        n != u"unknownthumb.png")
        return DrawnUiImage(folder, name, out);
    return AllocImage8(out, w, h);
}

const std::string& PhotoFolder()
{
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        const std::string f = std::string(tmp ? tmp : "/tmp") + "/zendra-bench-album-pages";
        if (!std::filesystem::exists(f + "/IMG_09999.jpg")) {
            std::filesystem::create_directories(f);
            for (int i = 0; i < kFolderPhotos; ++i) {
                char name[64];
                std::snprintf(name, sizeof name, "/IMG_%05d.jpg", i);
                std::FILE* file = std::fopen((f + name).c_str(), "wb");
                if (file)
                    std::fclose(file);
            }
        }
        return f;
    }();
    return folder;
}

struct Grid {
    CRenderWindow window;
    CMessageSprite* parent = nullptr;
    CSAlbumPhotoList* list = nullptr;
    CHelpLoaderThread loader; // never started: its queue is counted
    bool ok = false;
    Grid()
    {
        SetUiImageSource(&AlbumBenchImage);
        g_bAnimation.store(0);
        if (!OpenBenchWindow(window))
            return;
        parent = new CMessageSprite;
        parent->SetAutoDelete(1);
        parent->Create(nullptr, &window, 0, 10, 0, 0, 1920, 1080);
        window.AddTopLevel(parent);
        list = new CSAlbumPhotoList;
        list->SetAutoDelete(1);
        list->SetLoader(&loader);
        ok = list->Create(parent, nullptr, 102, 2, 300, 70, 1920, 1080) != 0;
        parent->AddChild(list);
        list->SetPos(300, 70, 1620, 1010);
    }
    ~Grid() { SetUiImageSource(nullptr); }
    void List(bool refill)
    {
        std::vector<platform::FileInfo> entries;
        platform::ListFolder(platform::Utf8ToUtf16(PhotoFolder()), u"*", entries);
        const platform::String16 base = platform::Utf8ToUtf16(PhotoFolder() + "/");
        if (refill)
            list->BeginRefill();
        else
            list->RemoveAll();
        for (const platform::FileInfo& e : entries) {
            if (refill)
                list->ReuseOrAddItem(1, base + e.name, UtcSystemTime(e.lastWrite));
            else
                list->AddItemWithRecord(1, base + e.name, nullptr, &e.lastWrite);
        }
        if (refill)
            list->EndRefill();
    }
};

void BM_GridListAndSortThreeOrders(benchmark::State& state)
{
    PhotoFolder();
    Grid grid;
    if (!grid.ok) {
        state.SkipWithError("no grid");
        return;
    }
    for (auto _ : state) {
        grid.List(false);
        for (int order : {2, 1, 0})
            grid.list->SetSortOrder(order);
    }
    state.SetItemsProcessed(state.iterations() * kFolderPhotos);
}

void BM_FindPrintfFolder(benchmark::State& state)
{
    const std::string cmd = "find '" + PhotoFolder() + "' -printf '%T@\\n' > /dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("find failed");
    state.SetItemsProcessed(state.iterations() * kFolderPhotos);
}

// A refill after one file was added: the listed items keep their pictures, so only the new
// file's cell asks the loader (counted as "requests").
void BM_GridRefillAfterOneAddedFile(benchmark::State& state)
{
    Grid grid;
    if (!grid.ok) {
        state.SkipWithError("no grid");
        return;
    }
    grid.List(false);
    // Every listed item has its picture already, as after a first screen of thumbnails.
    for (int i = 0; i < grid.list->ItemCount(); ++i)
        AllocImage8(grid.list->PhotoItem(i)->image, 8, 8);
    const std::string added = PhotoFolder() + "/AAA_added.jpg";
    int requests = 0;
    for (auto _ : state) {
        std::FILE* f = std::fopen(added.c_str(), "wb");
        if (f)
            std::fclose(f);
        const int before = grid.list->RequestsSent();
        grid.List(true);
        grid.list->SetSortOrder(1);
        grid.list->SetSortOrder(0);
        grid.window.RenderFrame(0);
        requests = grid.list->RequestsSent() - before;
        state.PauseTiming();
        std::remove(added.c_str());
        grid.List(true);
        grid.window.RenderFrame(0);
        state.ResumeTiming();
    }
    state.counters["requests"] = requests;
}

// ---- real photos ------------------------------------------------------------------------------

constexpr int kAlbumFolders = 1000;
constexpr int kSmallFolderPhotos = 90; // 999 x 90 + 10,000: about 100,000 photos

std::string AlbumRoot()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp ? tmp : "/tmp") + "/zendra-bench-album-real";
}

// A 640 x 480 JPEG carrying a 160 x 120 EXIF thumbnail, as cameras write them (exiftool puts the
// thumbnail in); every photo of the album is a hard link to it.
std::string ModelPhoto()
{
    const std::string model = AlbumRoot() + "/model.jpg";
    if (std::filesystem::exists(model))
        return model;
    std::filesystem::create_directories(AlbumRoot());
    auto picture = [](int w, int h, const std::string& path) {
        ImageBuffer8 image;
        AllocImage8(image, w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* px = image.data + (size_t(y) * w + x) * 4;
                const double d = 20 * std::sin(x * 0.05) * std::cos(y * 0.07);
                px[0] = uint8_t(std::clamp(60 + 120.0 * y / h + d, 0.0, 255.0));
                px[1] = uint8_t(std::clamp(90 + 100.0 * x / w - d, 0.0, 255.0));
                px[2] = uint8_t(std::clamp(200 - 150.0 * x / w + d, 0.0, 255.0));
                px[3] = 255;
            }
        WriteOwnJpegFile(platform::Utf8ToUtf16(path), image, 85);
        FreeImageBuffer(image);
    };
    const std::string full = AlbumRoot() + "/model-full.jpg", thumb = AlbumRoot() + "/model-thumb.jpg";
    picture(640, 480, full);
    picture(160, 120, thumb);
    const std::string cmd = "exiftool -q -overwrite_original '-ThumbnailImage<=" + thumb + "' '" + full + "'";
    if (std::system(cmd.c_str()) != 0)
        return {};
    std::filesystem::rename(full, model);
    return model;
}

// The 10,000-photo folder of the album.
std::string BigFolder() { return AlbumRoot() + "/album/f0000"; }

// The whole album, made once: folder f0000 holds 10,000 photos, f0001..f0999 90 each.
const std::string& AlbumTree()
{
    static const std::string root = [] {
        const std::string r = AlbumRoot() + "/album";
        const std::string model = ModelPhoto();
        if (model.empty() || std::filesystem::exists(r + "/f0999/IMG_0089.jpg"))
            return r;
        // Hard links: 100,000 names, two files' room on the disk (ext4 allows 65,000 links to
        // one file, so a second copy takes the rest).
        const std::string secondModel = AlbumRoot() + "/model-2.jpg";
        std::error_code ec;
        std::filesystem::copy_file(model, secondModel, std::filesystem::copy_options::skip_existing, ec);
        int links = 0;
        for (int f = 0; f < kAlbumFolders; ++f) {
            char folder[32];
            std::snprintf(folder, sizeof folder, "/f%04d", f);
            std::filesystem::create_directories(r + folder);
            const int n = f == 0 ? kFolderPhotos : kSmallFolderPhotos;
            for (int i = 0; i < n; ++i, ++links) {
                char name[32];
                std::snprintf(name, sizeof name, "/IMG_%04d.jpg", i);
                std::filesystem::create_hard_link(links < 60000 ? model : secondModel, r + folder + name, ec);
            }
        }
        return r;
    }();
    return root;
}

// The grid of Grid with the program's two loaders working for it.
struct LoadingGrid {
    CHelpLoaderThread first, second;
    Grid grid;
    bool ok = false;
    LoadingGrid()
    {
        if (!grid.ok)
            return;
        SetThumbnailLoaderLocks(&first.queueLock, &second.queueLock);
        first.passOn = &second;
        for (CHelpLoaderThread* l : {&first, &second})
            l->tickets = &TheSpriteTicketRegistry();
        grid.list->SetLoader(&first);
        ok = first.Start() && second.Start();
    }
    ~LoadingGrid()
    {
        if (grid.list)
            grid.list->RemoveAll();
        first.Stop();
        second.Stop();
        SetThumbnailLoaderLocks(nullptr, nullptr);
    }
    // Lists the folder afresh: new items, none with a picture.
    void List(const std::string& folder)
    {
        std::vector<platform::FileInfo> entries;
        platform::ListFolder(platform::Utf8ToUtf16(folder), u"*", entries);
        const platform::String16 base = platform::Utf8ToUtf16(folder + "/");
        grid.list->RemoveAll();
        for (const platform::FileInfo& e : entries)
            grid.list->AddItemWithRecord(1, base + e.name, nullptr, &e.lastWrite);
        // As the page ends a listing: sorted and laid out (setting the order already in use
        // does neither, and cells never laid out are never drawn nor asked for).
        grid.list->SetSortOrder(0);
        grid.list->Sort();
        grid.list->Layout(true);
        grid.list->UpdateScrollBar();
    }
    // The cells of the first screen (scrolled to the top).
    int FirstScreenCount() const
    {
        const CSAlbumPhotoList& l = *grid.list;
        if (l.CellHeight() <= 0)
            return 0;
        const int rows = (l.Height() + l.CellHeight() - 1) / l.CellHeight();
        return std::min(l.ItemCount(), rows * l.Columns());
    }
    bool FirstScreenComplete()
    {
        const int n = FirstScreenCount();
        ThumbnailLoaderLock hold;
        for (int i = 0; i < n; ++i)
            if (!grid.list->PhotoItem(i)->image.data)
                return false;
        return n > 0;
    }
    // One frame as the program makes it: messages delivered, then drawn.
    void Frame(uint32_t time)
    {
        grid.window.PlatformWindow()->PumpPending();
        grid.window.RenderFrame(time);
    }
};

// Selecting a folder to a complete first screen of thumbnails.
void GridFirstScreen(benchmark::State& state, const std::string& folder)
{
    LoadingGrid g;
    if (!g.ok) {
        state.SkipWithError("no grid or loaders");
        return;
    }
    int cells = 0;
    for (auto _ : state) {
        g.List(folder);
        uint32_t t = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!g.FirstScreenComplete() && std::chrono::steady_clock::now() < end) {
            g.Frame(t += 16);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!g.FirstScreenComplete()) {
            state.SkipWithError("the first screen never completed");
            break;
        }
        cells = g.FirstScreenCount();
        state.PauseTiming();
        // The second loader's full passes of this round are not the next round's work.
        g.grid.list->RemoveAll();
        while (g.second.QueueLength() > 0 || g.first.QueueLength() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state.ResumeTiming();
    }
    state.counters["cells"] = cells;
}

void BM_GridFirstScreenOfThumbnails(benchmark::State& state)
{
    AlbumTree();
    GridFirstScreen(state, BigFolder());
}

// 158 photos of 24 MP, every other one carrying a 160 x 120 EXIF thumbnail (the others need the
// second loader's decode); hard links to two files.
const std::string& Folder24MP()
{
    static const std::string folder = [] {
        const std::string f = AlbumRoot() + "/big24";
        if (std::filesystem::exists(f + "/IMG_0157.jpg"))
            return f;
        std::filesystem::create_directories(f);
        const std::string plain = AlbumRoot() + "/model24.jpg", withThumb = AlbumRoot() + "/model24-thumb.jpg";
        {
            ImageBuffer8 image;
            AllocImage8(image, 6000, 4000);
            for (int y = 0; y < 4000; ++y)
                for (int x = 0; x < 6000; ++x) {
                    uint8_t* px = image.data + (size_t(y) * 6000 + x) * 4;
                    const double d = 30 * std::sin(x * 0.013 + std::cos(y * 0.011)) * std::cos(y * 0.017);
                    const int grain = int((uint32_t(x * 2654435761u) ^ uint32_t(y * 40503u)) % 13) - 6;
                    px[0] = uint8_t(std::clamp(60 + 120.0 * y / 4000 + d + grain, 0.0, 255.0));
                    px[1] = uint8_t(std::clamp(90 + 100.0 * x / 6000 - d + grain, 0.0, 255.0));
                    px[2] = uint8_t(std::clamp(200 - 150.0 * x / 6000 + d + grain, 0.0, 255.0));
                    px[3] = 255;
                }
            WriteOwnJpegFile(platform::Utf8ToUtf16(plain), image, 90);
            FreeImageBuffer(image);
        }
        const std::string thumb = AlbumRoot() + "/model24-small.jpg";
        std::filesystem::copy_file(plain, withThumb, std::filesystem::copy_options::overwrite_existing);
        const std::string cmd = "convert '" + plain + "' -resize 160x120 '" + thumb + "' && exiftool -q -overwrite_original '-ThumbnailImage<=" +
                                thumb + "' '" + withThumb + "'";
        if (std::system(cmd.c_str()) != 0)
            return f;
        for (int i = 0; i < 158; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/IMG_%04d.jpg", i);
            std::error_code ec;
            std::filesystem::create_hard_link(i % 2 ? plain : withThumb, f + name, ec);
        }
        return f;
    }();
    return folder;
}

// The paths of a folder's first screen in the grid's order.
std::vector<std::string> FirstScreenPaths(const std::string& folder)
{
    std::vector<std::string> out;
    LoadingGrid g;
    if (!g.ok)
        return out;
    g.List(folder);
    g.grid.window.RenderFrame(0);
    for (int i = 0; i < g.FirstScreenCount(); ++i)
        out.push_back(platform::Utf16ToUtf8(g.grid.list->PhotoItem(i)->path));
    return out;
}

// vipsthumbnail making the same first screen's thumbnails (200 pixels) in two processes, as the
// grid has two loaders.
void VipsthumbnailFirstScreen(benchmark::State& state, const std::string& folder)
{
    const std::vector<std::string> paths = FirstScreenPaths(folder);
    if (paths.empty()) {
        state.SkipWithError("no grid");
        return;
    }
    const std::string out = AlbumRoot() + "/vips-out";
    std::filesystem::create_directories(out);
    std::string lists[2];
    for (size_t i = 0; i < paths.size(); ++i)
        lists[i % 2] += " '" + paths[i] + "'";
    const std::string cmd = "(vipsthumbnail -s 200 -o '" + out + "/%s.jpg'" + lists[0] + " & vipsthumbnail -s 200 -o '" + out +
                            "/%s.jpg'" + lists[1] + " & wait) > /dev/null 2>&1";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("vipsthumbnail failed");
    state.counters["cells"] = double(paths.size());
}

void BM_VipsthumbnailFirstScreen(benchmark::State& state)
{
    AlbumTree();
    VipsthumbnailFirstScreen(state, BigFolder());
}

void BM_GridFirstScreen24MP(benchmark::State& state) { GridFirstScreen(state, Folder24MP()); }
void BM_VipsthumbnailFirstScreen24MP(benchmark::State& state) { VipsthumbnailFirstScreen(state, Folder24MP()); }

// The cold scan of the whole album into an empty database, as the scan thread does it (on this
// thread, without the idle priority).
void BM_ColdScanWholeAlbum(benchmark::State& state)
{
    const std::string root = AlbumTree() + "/";
    const std::string data = AlbumRoot() + "/scan-data";
    size_t records = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(data);
        state.ResumeTiming();
        PhotoDatabase db;
        CPhotoScanThread scan(db);
        scan.dataFolder = platform::Utf8ToUtf16(data);
        const platform::String16 r = platform::Utf8ToUtf16(root);
        scan.scanFolders = [r] { return std::vector<platform::String16>{r}; };
        db.LoadPhotoDatabase(scan.dataFolder);
        scan.ScanFolders();
        records = db.RecordCount();
    }
    state.counters["photos"] = double(records);
}

// The wheel at 60 steps a second down the 10,000-photo folder while the loaders fill the cells
// that come into view: every frame (the step's input, its messages, the drawing) is timed.
void BM_GridWheelScrollLoadersBusy(benchmark::State& state)
{
    AlbumTree();
    LoadingGrid g;
    if (!g.ok) {
        state.SkipWithError("no grid or loaders");
        return;
    }
    double worst = 0, total = 0;
    int frames = 0, over16 = 0;
    FrameTimeSum split;
    for (auto _ : state) {
        state.PauseTiming();
        g.List(BigFolder());
        g.Frame(0);
        state.ResumeTiming();
        uint32_t t = 0;
        for (int step = 0; step < 120; ++step) {
            const auto start = std::chrono::steady_clock::now();
            g.grid.list->OnMouseWheel(200, 300, -120);
            // Four frames per step: 60 steps a second at 240 frames, the glide drawn between.
            for (int f = 0; f < 4; ++f) {
                const auto frameStart = f == 0 ? start : std::chrono::steady_clock::now();
                split.Begin();
                g.Frame(t += 4);
                split.End();
                const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - frameStart).count();
                worst = std::max(worst, ms);
                total += ms;
                over16 += ms > 16.0;
                ++frames;
            }
        }
    }
    split.Report(state); // of the drawing frames alone (the wheel step's input is left out)
    state.counters["worst_frame_ms"] = worst;
    state.counters["mean_frame_ms"] = frames ? total / frames : 0;
    state.counters["frames_over_16ms"] = over16;
}

// The scroll thumb dragged down the 10,000-photo folder while the loaders fill the cells that
// come into view, as the lists sample's thumb drag (bench_ui_itemlist) does it: every step moves
// the pointer 37 pixels along the bar (wrapping), the bar posts, the grid scrolls and draws.
void BM_GridThumbDragFrameLoadersBusy(benchmark::State& state)
{
    AlbumTree();
    LoadingGrid g;
    if (!g.ok) {
        state.SkipWithError("no grid or loaders");
        return;
    }
    g.List(BigFolder());
    g.Frame(0);
    CSScrollBar& bar = g.grid.list->ScrollBarWidget();
    bar.OnLButtonDown(8, CSScrollBar::kArrow, platform::kMouseLButton); // on the thumb at the top
    int along = CSScrollBar::kArrow;
    uint32_t t = 0;
    double worst = 0;
    const ThreadTimeSplit split;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        along = CSScrollBar::kArrow + (along - CSScrollBar::kArrow + 37) % bar.TrackLength();
        bar.OnMouseMove(8, along, platform::kMouseLButton);
        g.Frame(t += 16);
        worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    split.Report(state, int64_t(state.iterations()));
    bar.OnLButtonUp(8, along, 0);
    state.counters["worst_frame_ms"] = worst;
}

} // namespace

BENCHMARK(BM_GridListAndSortThreeOrders)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindPrintfFolder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GridRefillAfterOneAddedFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_GridFirstScreenOfThumbnails)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_VipsthumbnailFirstScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_GridFirstScreen24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_VipsthumbnailFirstScreen24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ColdScanWholeAlbum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_GridWheelScrollLoadersBusy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_GridThumbDragFrameLoadersBusy)->Unit(benchmark::kMillisecond);
