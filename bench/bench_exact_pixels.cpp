// The exact pixel form of the history and the paged-out tabs (imaging/ExactPixels.h) on a real
// photo as the editor holds it: the picture as opened, after a tone step and after a blur.
// `BM_ExactPixelsWrite/state/helpers` codes it into a stream that only counts the bytes (the file
// system left out), `BM_ExactPixelsRead/state/helpers` reads it back from memory. CPU time is the
// process's (every helper), so it stays comparable on a loaded machine. The photo: the camera
// photo of mate-backgrounds (Elephants, 5640 x 3172, Sony RX100 IV), skipped when not installed.
// `BM_ExactPixelsWritePrinted/state/helpers/inPass` writes it as the history writes a step that
// holds a layer whole, with the layer's print (PixelPrint.h): inPass 0 printed after the write
// on the writing thread, 1 in the writer's own counting pass on the helpers.
#include "algorithms/SchemeSteps.h"
#include "algorithms/ToneAdjust.h"
#include "bench/BenchHelpers.h"
#include "imaging/ColourTables.h"
#include "imaging/DocStream.h"
#include "imaging/DocumentOpen.h"
#include "imaging/ExactPixels.h"
#include "imaging/ImageBuffer.h"
#include "imaging/PixelPrint.h"
#include "platform/PhotoSource.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>

namespace {

const char* const kPhoto = "/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg";

// Writes nothing: counts the bytes.
class CountingStream final : public CDocStream {
public:
    size_t Read(void*, size_t) override { return 0; }
    bool Write(const void*, size_t count) override
    {
        m_bytes += count;
        return true;
    }
    uint64_t GetPosition() const override { return m_bytes; }
    bool Seek(uint64_t position) override { return position == m_bytes; }

private:
    uint64_t m_bytes = 0;
};

// 0 as opened, 1 after brightness/contrast 10/15, 2 after a Gaussian blur of sigma 2; made once.
const ImageBuffer16* Picture(int state)
{
    static std::map<int, ImageBuffer16> pictures;
    if (auto it = pictures.find(state); it != pictures.end())
        return &it->second;
    if (!std::filesystem::exists(kPhoto))
        return nullptr;
    BuildGammaTables();
    platform::PhotoSource photo;
    CZDDoc doc;
    const std::u16string path = std::filesystem::path(kPhoto).u16string();
    if (!OpenPhotoSource(path, photo) || !OpenImageFrom(doc, path, photo) || !doc.GetCurrentLayer())
        return nullptr;
    ImageBuffer16 picture{};
    CopyImage16(picture, doc.GetCurrentLayer()->pixels);
    if (state > 0) {
        SchemeStepRecord record;
        uint16_t id = SchemeStepBlur;
        if (state == 1) {
            BrightnessContrastParams b;
            b.brightness = 10;
            b.contrast = 15;
            record = b;
            id = SchemeStepBrightnessContrast;
        } else {
            record = BlurStep{2.0};
        }
        ImageBuffer16 result{};
        if (!ReplaySchemeStep(id, record, picture, result))
            return nullptr;
        FreeImageBuffer(picture);
        picture = result;
    }
    return &(pictures[state] = picture);
}

void BM_ExactPixelsWrite(benchmark::State& state)
{
    UseHelpers(int(state.range(1)));
    const ImageBuffer16* picture = Picture(int(state.range(0)));
    if (!picture) {
        state.SkipWithError("the photo is not installed");
        return;
    }
    std::vector<double> real, cpu;
    uint64_t bytes = 0;
    for (auto _ : state) {
        CountingStream out;
        const TimedRun run = TimeRun([&] {
            if (!WriteExactPixelData(*picture, out))
                state.SkipWithError("write failed");
        });
        bytes = out.GetPosition();
        real.push_back(run.real);
        cpu.push_back(run.cpu);
        state.SetIterationTime(run.real);
    }
    state.counters["ms"] = Median(real) * 1000;
    state.counters["cpu_ms"] = Median(cpu) * 1000;
    state.counters["MB"] = double(bytes) / 1e6;
}

void BM_ExactPixelsWritePrinted(benchmark::State& state)
{
    UseHelpers(int(state.range(1)));
    const ImageBuffer16* picture = Picture(int(state.range(0)));
    if (!picture) {
        state.SkipWithError("the photo is not installed");
        return;
    }
    const bool inPass = state.range(2) != 0;
    std::vector<double> real, cpu;
    uint64_t print = 0;
    for (auto _ : state) {
        CountingStream out;
        out.printOf = inPass ? picture : nullptr;
        const TimedRun run = TimeRun([&] {
            if (!WriteExactPixelData(*picture, out))
                state.SkipWithError("write failed");
            print = out.printTaken ? out.print : PixelPrint(*picture);
        });
        real.push_back(run.real);
        cpu.push_back(run.cpu);
        state.SetIterationTime(run.real);
    }
    benchmark::DoNotOptimize(print);
    state.counters["ms"] = Median(real) * 1000;
    state.counters["cpu_ms"] = Median(cpu) * 1000;
}

void BM_ExactPixelsRead(benchmark::State& state)
{
    UseHelpers(int(state.range(1)));
    const ImageBuffer16* picture = Picture(int(state.range(0)));
    if (!picture) {
        state.SkipWithError("the photo is not installed");
        return;
    }
    CDocMemStream stored;
    if (!WriteExactPixelData(*picture, stored)) {
        state.SkipWithError("write failed");
        return;
    }
    std::vector<double> real, cpu;
    for (auto _ : state) {
        stored.Seek(0);
        ImageBuffer16 back{};
        const TimedRun run = TimeRun([&] {
            if (!ReadExactPixelData(stored, picture->width, picture->height, back))
                state.SkipWithError("read failed");
        });
        FreeImageBuffer(back);
        real.push_back(run.real);
        cpu.push_back(run.cpu);
        state.SetIterationTime(run.real);
    }
    state.counters["ms"] = Median(real) * 1000;
    state.counters["cpu_ms"] = Median(cpu) * 1000;
}

} // namespace

BENCHMARK(BM_ExactPixelsWrite)
    ->ArgsProduct({{0, 1, 2}, {0, 4}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);
BENCHMARK(BM_ExactPixelsWritePrinted)
    ->ArgsProduct({{0, 1}, {0, 4}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);
BENCHMARK(BM_ExactPixelsRead)
    ->ArgsProduct({{0, 1, 2}, {0, 4}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);
