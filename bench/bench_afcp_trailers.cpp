// How long the AFCP block is looked for in a trailer of megabytes whose AFCP headers' entries
// never fit (damaged or made to hang a writer): the metadata writers, a save of new pixels and a
// PNG made from the photo each look once. The AFCP block last, or under a trailer of a kind not
// known (the search from the picture's end). Each look must grow with the trailer, not its square.
#include "platform/JpegSegments.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<uint8_t> AfcpRunFile(size_t megabytes, bool unknownAfter)
{
    std::vector<uint8_t> file = { 0xFF, 0xD8, 0xFF, 0xD9 };
    const uint8_t header[12] = { 'A', 'X', 'S', '!', 0, 1, 0xFF, 0xFF, 0, 0, 0, 0 };
    for (size_t i = 0; i < (megabytes << 20) / 12; ++i)
        file.insert(file.end(), header, header + 12);
    const uint8_t close[12] = { 'A', 'X', 'S', '!', 0, 0, 0x30, 0x39, 0, 0, 0, 0 };
    file.insert(file.end(), close, close + 12);
    for (int i = 0; unknownAfter && i < 40; ++i)
        file.push_back(uint8_t(i + 1));
    return file;
}

void BM_AfcpSearch_MetadataWrite(benchmark::State& state)
{
    const std::vector<uint8_t> before = AfcpRunFile(size_t(state.range(0)), state.range(1) != 0);
    // The same file after a write grew its head by 100 bytes.
    std::vector<uint8_t> grown = before;
    grown.insert(grown.begin() + 2, { 0xFF, 0xFE, 0, 100 });
    grown.insert(grown.begin() + 6, 96, 'c');
    for (auto _ : state) {
        std::vector<uint8_t> file = grown;
        platform::FixAfcpOffsets(file, before.data(), before.size());
        benchmark::DoNotOptimize(file.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(before.size()));
}

void BM_AfcpSearch_NewPictureAndPng(benchmark::State& state)
{
    const std::vector<uint8_t> file = AfcpRunFile(size_t(state.range(0)), state.range(1) != 0);
    const std::vector<uint8_t> trailer(file.begin() + 4, file.end());
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::TrailerForNewPicture(trailer, nullptr));
        benchmark::DoNotOptimize(platform::CarriedToOtherKind({}, trailer));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(trailer.size()));
}

} // namespace

// Megabytes of trailer; 1 when a trailer of a kind not known follows the AFCP headers.
BENCHMARK(BM_AfcpSearch_MetadataWrite)->ArgsProduct({ { 1, 4, 16 }, { 0, 1 } })->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AfcpSearch_NewPictureAndPng)->ArgsProduct({ { 1, 4, 16 }, { 0, 1 } })->Unit(benchmark::kMillisecond);
