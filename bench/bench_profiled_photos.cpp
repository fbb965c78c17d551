// Photos with an embedded colour profile against the same pixels without one, beside the
// synthetic photo-like JPEG: real camera photos of plasma-workspace-wallpapers (Olympus E-M1
// 4:4:4 with the 3,144-byte sRGB profile cameras embed, Sony NEX-3N 4:2:2 with lcms2's), one of
// them enlarged to 22.5 MP (quality 90, 4:2:0) and re-tagged with exiftool as Display P3 (as
// phones write it), Adobe RGB, ProPhoto and Display P3 as a table, and as Adobe RGB by its EXIF
// alone (uncalibrated, no profile); 16-bit PNG and tiled TIFF of the photo (12 MP) with ProPhoto.
// Files are made once in the temporary folder.
//   ProfiledOpenProcess/case  the editor's road as a fresh process (zendra_road op 0: opened as a
//                 tab opens it, saved as the JPEG preset saves it) of the profiled file and of its
//                 twin without a profile, alternately: open_ms (the road's open, median) and
//                 cpu_ms (the process's processor time, open and save), the same for the twin,
//                 open_ratio and cpu_ratio (profiled / twin; goals: sRGB within 1.1, any other
//                 profile 1.3). ZD_ROAD_BEFORE=another build's zendra_road adds before_* in the
//                 same rounds. Counters same_document (sRGB: the two open into the same bytes)
//                 and lcms2_max (any other: largest difference in shown 8-bit levels from lcms2's
//                 float transform of the file's numbers), from this build in this process.
//   ProfiledOpen/case         the open alone in this process (CZDDoc::OpenImage) of both files,
//                 alternately: wall and processor ms (every thread's), their ratios.
//   ProfiledConvertRow/case   the conversion alone on one thread, ns a pixel: the 22.5 MP photo
//                 (or the synthetic one) through the profile into the working picture
//                 (profile_ns_px) and into 8-bit sRGB (srgb8_ns_px) against the table
//                 conversion of a photo without one.
//   ProfiledThumbnail/case    the album's thumbnail (200, fast and not), and its large preview
//                 (LoadImage8Shown) of both files, in this process: processor ms and the ratios,
//                 wall ms of each.
// ZD_BENCH_ROUNDS sets the rounds (5). Note the load average with the figures (counters).
#include "bench/BenchHelpers.h"
#include "bench/BenchJpeg.h"
#include "bench/BenchProfiles.h"
#include "imaging/ColourProfile.h"
#include "imaging/ColourTables.h"
#include "imaging/Document.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "platform/ImageMetadata.h"
#include "platform/Text.h"

#include <benchmark/benchmark.h>

#include <lcms2.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char kKite[] = "/usr/share/wallpapers/Kite/contents/images/1920x1080.jpg";
const char kCups[] = "/usr/share/wallpapers/ColorfulCups/contents/images/2560x1600.jpg";
const char kProPhoto[] = "/usr/share/color/icc/colord/ProPhotoRGB.icc";
const char kAdobe[] = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";

fs::path Folder()
{
    const fs::path folder = fs::temp_directory_path() / "zendra-bench-profiles";
    fs::create_directories(folder);
    return folder;
}

bool Run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quote(const fs::path& p)
{
    return "'" + p.string() + "'";
}

// Display P3 as a table (A2B0 a 17-point grid to Lab), as scanner and camera profiles are made.
std::vector<uint8_t> DisplayP3Table()
{
    const std::vector<uint8_t> p3 = DisplayP3();
    cmsHPROFILE from = cmsOpenProfileFromMem(p3.data(), cmsUInt32Number(p3.size()));
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform(from, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    cmsCloseProfile(from);
    cmsCloseProfile(lab);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigInputClass);
    cmsSetColorSpace(profile, cmsSigRgbData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 3);
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 17, 3, 3, nullptr);
    cmsStageSampleCLut16bit(
        grid,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void* t) -> cmsInt32Number {
            cmsDoTransform(static_cast<cmsHTRANSFORM>(t), in, out, 1);
            return 1;
        },
        toLab, 0);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsPipelineInsertStage(lut, cmsAT_END, grid);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(profile, cmsSigAToB0Tag, lut);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipelineFree(lut);
    cmsDeleteTransform(toLab);
    return SaveProfile(profile);
}

bool WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out) && !bytes.empty();
}

std::vector<uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A copy of `from` whose profile is the one in `icc` (empty: none, and its EXIF says sRGB: a
// camera's uncalibrated without a profile reads as Adobe RGB), the picture's bytes as they are.
bool Retag(const fs::path& from, const fs::path& to, const fs::path& icc)
{
    if (fs::exists(to))
        return true;
    return icc.empty() ? Run("exiftool -q -q -icc_profile:all= -ColorSpace#=1 -o " + Quote(to) + " " + Quote(from))
                       : Run("exiftool -q -q '-icc_profile<=" + icc.string() + "' -o " + Quote(to) + " " + Quote(from));
}

struct Case {
    const char* name;
    fs::path profiled, twin;
    bool srgb;
};

// The files, made on first use.
const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = [] {
        std::vector<Case> out;
        const fs::path f = Folder();
        if (!fs::exists(kKite) || !fs::exists(kCups) || !Run("command -v exiftool"))
            return out;
        const fs::path p3 = f / "p3.icc", table = f / "p3table.icc";
        WriteBytes(p3, DisplayP3());
        WriteBytes(table, DisplayP3Table());
        const fs::path none;
        // The real photos as they come, and without their profile.
        Retag(kKite, f / "kite_plain.jpg", none);
        Retag(kCups, f / "cups_plain.jpg", none);
        out.push_back({"real_4mp_444_camera_srgb_v2", kKite, f / "kite_plain.jpg", true});
        out.push_back({"real_4mp_422_lcms_srgb_v2", kCups, f / "cups_plain.jpg", true});
        // The Olympus photo at 22.5 MP, its profile kept, then re-tagged.
        const fs::path big = f / "big_srgb.jpg";
        if (!fs::exists(big))
            Run("/usr/bin/convert " + Quote(kKite) + " -resize 6000x3750 -quality 90 -sampling-factor 2x2 " + Quote(big));
        Retag(big, f / "big_plain.jpg", none);
        Retag(big, f / "big_p3.jpg", p3);
        Retag(big, f / "big_adobe.jpg", kAdobe);
        Retag(big, f / "big_prophoto.jpg", kProPhoto);
        Retag(big, f / "big_p3table.jpg", table);
        out.push_back({"real_22mp_420_camera_srgb_v2", big, f / "big_plain.jpg", true});
        out.push_back({"real_22mp_420_display_p3", f / "big_p3.jpg", f / "big_plain.jpg", false});
        out.push_back({"real_22mp_420_adobe_rgb", f / "big_adobe.jpg", f / "big_plain.jpg", false});
        out.push_back({"real_22mp_420_prophoto", f / "big_prophoto.jpg", f / "big_plain.jpg", false});
        out.push_back({"real_22mp_420_display_p3_table", f / "big_p3table.jpg", f / "big_plain.jpg", false});
        // The synthetic photo-like 24 MP JPEG the other benches use, tagged Display P3.
        const fs::path synthetic = f / "synthetic_plain.jpg";
        if (!fs::exists(synthetic))
            WriteBytes(synthetic, PhotoLikeJpeg420(6000, 4000, 90));
        Retag(synthetic, f / "synthetic_p3.jpg", p3);
        const fs::path camera = f / "camera_srgb.icc";
        if (!fs::exists(camera))
            Run("exiftool -b -icc_profile " + Quote(kKite) + " > " + Quote(camera));
        Retag(synthetic, f / "synthetic_srgb.jpg", camera);
        out.push_back({"synthetic_24mp_420_camera_srgb_v2", f / "synthetic_srgb.jpg", synthetic, true});
        out.push_back({"synthetic_24mp_420_display_p3", f / "synthetic_p3.jpg", synthetic, false});
        // 16-bit files of the photo (12 MP), with ProPhoto and without a profile.
        const fs::path png16 = f / "deep_prophoto.png", png16plain = f / "deep_plain.png";
        const fs::path tif16 = f / "deep_prophoto_tiles.tif", tif16plain = f / "deep_plain_tiles.tif";
        const std::string deep = "/usr/bin/convert " + Quote(kKite) + " +profile '*' -resize 4000x3000! -depth 16 ";
        if (!fs::exists(png16plain))
            Run(deep + Quote(png16plain));
        if (!fs::exists(png16))
            Run(deep + "-profile " + kProPhoto + " " + Quote(png16));
        if (!fs::exists(tif16plain))
            Run(deep + "-compress zip -define tiff:tile-geometry=256x256 " + Quote(tif16plain));
        if (!fs::exists(tif16))
            Run(deep + "-profile " + kProPhoto + " -compress zip -define tiff:tile-geometry=256x256 " + Quote(tif16));
        out.push_back({"real_12mp_png_16bit_prophoto", png16, png16plain, false});
        out.push_back({"real_12mp_tiff_16bit_tiles_prophoto", tif16, tif16plain, false});
        // The 22.5 MP photo without a profile, uncalibrated with the camera's Make: Adobe RGB by
        // its EXIF alone.
        const fs::path adobeExif = f / "big_adobe_exif.jpg";
        if (!fs::exists(adobeExif))
            Run("exiftool -q -q -icc_profile:all= -ColorSpace#=65535 -o " + Quote(adobeExif) + " " + Quote(big));
        out.push_back({"real_22mp_420_adobe_rgb_by_exif", adobeExif, f / "big_plain.jpg", false});
        return out;
    }();
    return cases;
}

int CaseCount()
{
    return 12;
}

extern "C" char** environ;

struct ChildRun {
    double wall = 0, cpu = 0;
    bool ok = false;
    std::string output;
};

ChildRun RunChild(const std::vector<std::string>& args)
{
    ChildRun run;
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (pipe(fds) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto t = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
            run.output.append(buffer, size_t(n));
    }
    close(fds[0]);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage u{};
    if (wait4(pid, &status, 0, &u) != pid)
        return run;
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    run.cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

double LoadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

int Rounds()
{
    const char* r = std::getenv("ZD_BENCH_ROUNDS");
    return r && std::atoi(r) > 0 ? std::atoi(r) : 5;
}

// The road's own open figure and the process's processor time.
struct Road {
    std::vector<double> open, cpu;
    bool Add(const std::vector<std::string>& args)
    {
        const ChildRun r = RunChild(args);
        double o = 0;
        if (!r.ok || std::sscanf(r.output.c_str(), "road 1 wall_ms %*f cpu_ms %*f open_ms %lf", &o) != 1)
            return false;
        open.push_back(o);
        cpu.push_back(r.cpu * 1000);
        return true;
    }
};

std::vector<uint8_t> Shown(CZDDoc& doc)
{
    std::vector<uint8_t> out;
    const ImageBuffer16& p = doc.GetLayer(0)->pixels;
    for (size_t i = 0; i < p.pixelCount; ++i) {
        uint8_t bgra[4];
        ConvertPixel16To8(p.data + i * 4, bgra);
        out.insert(out.end(), {bgra[2], bgra[1], bgra[0]});
    }
    return out;
}

// The largest difference between what the document shows and lcms2's float transform of the
// file's 8-bit numbers (as decoded) through its profile into sRGB; a file without one is Adobe
// RGB by its EXIF.
int Lcms2Max(const fs::path& path, CZDDoc& doc)
{
    ImageBuffer8 numbers;
    platform::ImageMetadata meta;
    const platform::PropertyItem* icc = meta.ReadFile(path.string()) ? meta.Find(platform::kPropertyIccProfile) : nullptr;
    if (!LoadImage8(path.u16string().c_str(), numbers))
        return -1;
    cmsHPROFILE from = icc ? cmsOpenProfileFromMem(icc->value.data(), cmsUInt32Number(icc->value.size()))
                           : cmsOpenProfileFromFile(kAdobe, "r");
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_DBL, to, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    const std::vector<uint8_t> shown = Shown(doc);
    int worst = t && shown.size() == size_t(numbers.pixelCount) * 3 ? 0 : -1;
    std::vector<double> in(3 * 4096), out(in.size());
    for (size_t done = 0; worst >= 0 && done < numbers.pixelCount; done += 4096) {
        const size_t n = std::min<size_t>(4096, numbers.pixelCount - done);
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c)
                in[i * 3 + size_t(c)] = numbers.data[(done + i) * 4 + size_t(2 - c)] / 255.0;
        cmsDoTransform(t, in.data(), out.data(), cmsUInt32Number(n));
        for (size_t i = 0; i < n * 3; ++i)
            worst = std::max(worst, std::abs(int(std::lround(std::clamp(out[i], 0.0, 1.0) * 255)) - int(shown[done * 3 + i])));
    }
    if (t)
        cmsDeleteTransform(t);
    FreeImageBuffer(numbers);
    return worst;
}

bool Ready()
{
    static const bool ready = [] {
        BuildGammaTables();
        UseHelpers(int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)));
        return true;
    }();
    return ready;
}

} // namespace

#ifdef ZENDRA_ROAD_EXE
static void BM_ProfiledOpenProcess(benchmark::State& state)
{
    const std::vector<Case>& cases = Cases();
    if (size_t(state.range(0)) >= cases.size()) {
        state.SkipWithError("plasma-workspace-wallpapers, exiftool or colord-data missing (scripts/setup.sh bench)");
        return;
    }
    const Case& c = cases[size_t(state.range(0))];
    state.SetLabel(c.name);
    const fs::path out = Folder() / "road.jpg";
    const char* beforeExe = std::getenv("ZD_ROAD_BEFORE");
    const bool withBefore = beforeExe && *beforeExe;
    auto args = [&](const char* exe, const fs::path& in) { return std::vector<std::string>{exe, "0", in.string(), out.string()}; };
    Road ours, oursTwin, before, beforeTwin;
    // Untimed first runs: the page cache as in every later round.
    if (!RunChild(args(ZENDRA_ROAD_EXE, c.profiled)).ok || !RunChild(args(ZENDRA_ROAD_EXE, c.twin)).ok) {
        state.SkipWithError("a road failed");
        return;
    }
    const double loadBefore = LoadAverage();
    for (auto _ : state) {
        for (int round = 0; round < Rounds(); ++round) {
            std::vector<std::pair<Road*, std::vector<std::string>>> runs = {
                {&ours, args(ZENDRA_ROAD_EXE, c.profiled)}, {&oursTwin, args(ZENDRA_ROAD_EXE, c.twin)}};
            if (withBefore) {
                runs.push_back({&before, args(beforeExe, c.profiled)});
                runs.push_back({&beforeTwin, args(beforeExe, c.twin)});
            }
            std::rotate(runs.begin(), runs.begin() + std::ptrdiff_t(size_t(round) % runs.size()), runs.end());
            for (auto& [road, a] : runs)
                if (!road->Add(a)) {
                    state.SkipWithError("a road failed");
                    return;
                }
        }
        state.SetIterationTime(Median(ours.open) / 1000);
    }
    state.counters["open_ms"] = Median(ours.open);
    state.counters["cpu_ms"] = Median(ours.cpu);
    state.counters["twin_open_ms"] = Median(oursTwin.open);
    state.counters["twin_cpu_ms"] = Median(oursTwin.cpu);
    state.counters["open_ratio"] = Median(ours.open) / Median(oursTwin.open);
    state.counters["cpu_ratio"] = Median(ours.cpu) / Median(oursTwin.cpu);
    if (withBefore) {
        state.counters["before_open_ms"] = Median(before.open);
        state.counters["before_cpu_ms"] = Median(before.cpu);
        state.counters["before_twin_open_ms"] = Median(beforeTwin.open);
        state.counters["before_twin_cpu_ms"] = Median(beforeTwin.cpu);
        state.counters["before_open_ratio"] = Median(before.open) / Median(beforeTwin.open);
        state.counters["before_cpu_ratio"] = Median(before.cpu) / Median(beforeTwin.cpu);
    }
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = LoadAverage();
    // What the open gives, from this build.
    Ready();
    CZDDoc a, b;
    if (a.OpenImage(c.profiled.u16string()) && b.OpenImage(c.twin.u16string())) {
        const ImageBuffer16& p = a.GetLayer(0)->pixels;
        const ImageBuffer16& q = b.GetLayer(0)->pixels;
        if (c.srgb)
            state.counters["same_document"] = p.byteSize == q.byteSize && std::memcmp(p.data, q.data, p.byteSize) == 0;
        else if (c.profiled.extension() == ".jpg")
            state.counters["lcms2_max"] = Lcms2Max(c.profiled, a);
    }
}
BENCHMARK(BM_ProfiledOpenProcess)->DenseRange(0, CaseCount() - 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

// The open alone in this process (CZDDoc::OpenImage), both files alternately: wall and
// processor time (every thread's) of each, medians of the rounds.
static void BM_ProfiledOpen(benchmark::State& state)
{
    const std::vector<Case>& cases = Cases();
    if (size_t(state.range(0)) >= cases.size()) {
        state.SkipWithError("plasma-workspace-wallpapers, exiftool or colord-data missing (scripts/setup.sh bench)");
        return;
    }
    Ready();
    const Case& c = cases[size_t(state.range(0))];
    state.SetLabel(c.name);
    std::vector<double> wall[2], cpu[2];
    for (auto _ : state) {
        for (int round = 0; round < Rounds(); ++round)
            for (int k = 0; k < 2; ++k) {
                const int which = (k + round) % 2;
                CZDDoc doc;
                bool ok = false;
                const TimedRun t = TimeRun([&] { ok = doc.OpenImage((which ? c.twin : c.profiled).u16string()) != 0; });
                if (!ok) {
                    state.SkipWithError("an open failed");
                    return;
                }
                wall[which].push_back(t.real * 1000);
                cpu[which].push_back(t.cpu * 1000);
            }
    }
    state.counters["open_ms"] = Median(wall[0]);
    state.counters["open_cpu_ms"] = Median(cpu[0]);
    state.counters["twin_open_ms"] = Median(wall[1]);
    state.counters["twin_open_cpu_ms"] = Median(cpu[1]);
    state.counters["open_ratio"] = Median(wall[0]) / Median(wall[1]);
    state.counters["cpu_ratio"] = Median(cpu[0]) / Median(cpu[1]);
    state.counters["load"] = LoadAverage();
}
BENCHMARK(BM_ProfiledOpen)->DenseRange(0, CaseCount() - 1)->Iterations(1)->Unit(benchmark::kMillisecond);

// The conversion alone, on one thread: the decoded 22.5 MP photo through each case's profile
// (ProfileToWorking::ConvertRow) against the table conversion of a photo without one
// (ConvertRow8To16), processor ns a pixel of this thread, alternately.
static void BM_ProfiledConvertRow(benchmark::State& state)
{
    const std::vector<Case>& cases = Cases();
    if (size_t(state.range(0)) >= cases.size() || cases[size_t(state.range(0))].profiled.extension() != ".jpg") {
        state.SkipWithError("no such JPEG case");
        return;
    }
    Ready();
    const Case& c = cases[size_t(state.range(0))];
    state.SetLabel(c.name);
    ImageBuffer8 picture;
    platform::ImageMetadata meta;
    const platform::PropertyItem* icc = meta.ReadFile(c.profiled.string()) ? meta.Find(platform::kPropertyIccProfile) : nullptr;
    if (!icc || !LoadImage8(c.twin.u16string().c_str(), picture)) {
        state.SkipWithError("no picture or profile");
        return;
    }
    const std::unique_ptr<ProfileToWorking> profile = ProfileToWorking::Create(icc->value.data(), icc->value.size());
    const size_t w = size_t(picture.width);
    std::vector<uint16_t> row(w * 4);
    auto threadCpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
    };
    const std::unique_ptr<ProfileToSrgb> shown = ProfileToSrgb::Create(icc->value.data(), icc->value.size(), ProfileInput::Picture8);
    if (!profile || !shown) {
        state.SkipWithError("lcms2 refuses the profile");
        FreeImageBuffer(picture);
        return;
    }
    std::vector<uint8_t> row8(w * 4);
    std::vector<double> ours, ours8, table;
    for (auto _ : state) {
        for (int round = 0; round < Rounds(); ++round) {
            double t = threadCpu();
            for (int y = 0; y < picture.height; ++y)
                profile->ConvertRow(picture.data + size_t(y) * w * 4, row.data(), w);
            ours.push_back((threadCpu() - t) / double(picture.pixelCount));
            benchmark::DoNotOptimize(row.data());
            t = threadCpu();
            for (int y = 0; y < picture.height; ++y)
                shown->ConvertRow(picture.data + size_t(y) * w * 4, row8.data(), w);
            ours8.push_back((threadCpu() - t) / double(picture.pixelCount));
            benchmark::DoNotOptimize(row8.data());
            t = threadCpu();
            for (int y = 0; y < picture.height; ++y)
                ConvertRow8To16(picture.data + size_t(y) * w * 4, row.data(), w, kConvertSrgb);
            table.push_back((threadCpu() - t) / double(picture.pixelCount));
            benchmark::DoNotOptimize(row.data());
        }
    }
    FreeImageBuffer(picture);
    state.counters["profile_ns_px"] = Median(ours);
    state.counters["srgb8_ns_px"] = Median(ours8);
    state.counters["table_ns_px"] = Median(table);
    state.counters["ratio"] = Median(ours) / Median(table);
    state.counters["load"] = LoadAverage();
}
BENCHMARK(BM_ProfiledConvertRow)->DenseRange(2, 6)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);

static void BM_ProfiledThumbnail(benchmark::State& state)
{
    const std::vector<Case>& cases = Cases();
    if (size_t(state.range(0)) >= cases.size()) {
        state.SkipWithError("plasma-workspace-wallpapers, exiftool or colord-data missing (scripts/setup.sh bench)");
        return;
    }
    Ready();
    const Case& c = cases[size_t(state.range(0))];
    state.SetLabel(c.name);
    const std::u16string profiled = c.profiled.u16string(), twin = c.twin.u16string();
    auto cpu = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
    };
    auto wall = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return double(t.tv_sec) * 1000 + double(t.tv_nsec) / 1e6;
    };
    // way 0: thumbnail, 1: fast thumbnail, 2: large preview
    std::vector<double> ms[3][2], wallMs[3][2];
    for (auto _ : state) {
        for (int round = 0; round < Rounds(); ++round)
            for (int way = 0; way < 3; ++way)
                for (int k = 0; k < 2; ++k) {
                    const int which = (k + round) % 2;
                    ImageBuffer8 image;
                    const double t = cpu(), w0 = wall();
                    const int ok = way == 2 ? LoadImage8Shown((which ? twin : profiled).c_str(), image)
                                            : LoadThumbnail((which ? twin : profiled).c_str(), 200, image, way == 1);
                    ms[way][which].push_back(cpu() - t);
                    wallMs[way][which].push_back(wall() - w0);
                    FreeImageBuffer(image);
                    if (!ok) {
                        state.SkipWithError("a thumbnail failed");
                        return;
                    }
                }
    }
    const char* names[3] = {"thumb", "fast_thumb", "preview"};
    for (int way = 0; way < 3; ++way) {
        state.counters[std::string(names[way]) + "_cpu_ms"] = Median(ms[way][0]);
        state.counters[std::string(names[way]) + "_twin_cpu_ms"] = Median(ms[way][1]);
        state.counters[std::string(names[way]) + "_ratio"] = Median(ms[way][0]) / Median(ms[way][1]);
        state.counters[std::string(names[way]) + "_wall_ms"] = Median(wallMs[way][0]);
        state.counters[std::string(names[way]) + "_twin_wall_ms"] = Median(wallMs[way][1]);
    }
    state.counters["load"] = LoadAverage();
}
BENCHMARK(BM_ProfiledThumbnail)->DenseRange(0, CaseCount() - 1)->Iterations(1)->Unit(benchmark::kMillisecond);
