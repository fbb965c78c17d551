// The comparison decode of the JPEG benchmarks: tjDecompress2 of a whole picture to B, G, R, A
// into memory fresh from malloc; and the benchmarks' photo-like JPEG (4:2:0, as cameras write).
#pragma once

#include "platform/Memory.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

// largePages: the block is advised for large pages first, as the program's pictures are.
inline bool TjDecompressFresh(tjhandle handle, const std::vector<uint8_t>& bytes, int width, int height,
                              bool largePages = false)
{
    const size_t outBytes = size_t(width) * height * 4;
    auto* out = static_cast<uint8_t*>(std::malloc(outBytes));
    if (out && largePages)
        platform::AdviseLargePages(out, outBytes);
    const bool ok = out && tjDecompress2(handle, bytes.data(), static_cast<unsigned long>(bytes.size()), out, width,
                                         0, height, TJPF_BGRA, 0) == 0;
    benchmark::DoNotOptimize(out);
    std::free(out);
    return ok;
}

// A photo-like picture, B, G, R, A: clouds of several scales (value noise, five octaves), a few
// hard edges, and grain, so the coders meet what a camera's photo gives them.
inline std::vector<uint8_t> PhotoLikeBgra(int width, int height, uint32_t seed = 36)
{
    constexpr int kOctaves = 5;
    struct Lattice {
        int cell, cols, rows;
        std::vector<float> v;
    };
    std::vector<Lattice> lattices;
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state;
    };
    for (int o = 0; o < kOctaves; ++o) {
        Lattice l;
        l.cell = std::max(4, 512 >> o);
        l.cols = width / l.cell + 2;
        l.rows = height / l.cell + 2;
        l.v.resize(size_t(l.cols) * l.rows * 3);
        for (float& f : l.v)
            f = float(next() >> 8) / float(1 << 24) - 0.5f;
        lattices.push_back(std::move(l));
    }
    std::vector<uint8_t> out(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        uint8_t* p = out.data() + size_t(y) * width * 4;
        for (int x = 0; x < width; ++x, p += 4) {
            float c[3] = {0, 0, 0};
            float amp = 1.0f;
            for (const Lattice& l : lattices) {
                const float fx = float(x) / l.cell, fy = float(y) / l.cell;
                const int ix = int(fx), iy = int(fy);
                const float tx = fx - ix, ty = fy - iy;
                const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
                for (int k = 0; k < 3; ++k) {
                    auto at = [&](int cx, int cy) { return l.v[(size_t(cy) * l.cols + cx) * 3 + k]; };
                    const float top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * sx;
                    const float bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * sx;
                    c[k] += amp * (top + (bottom - top) * sy);
                }
                amp *= 0.55f;
            }
            // A horizon and a building's edge: hard steps that the smooth clouds lack.
            const float step = (y > height * 6 / 10 ? -0.25f : 0.0f) + (x > width / 3 && x < width / 3 + width / 20 ? 0.2f : 0.0f);
            const int grain = int(next() >> 29) - 4;
            for (int k = 0; k < 3; ++k)
                p[k] = uint8_t(std::clamp(int(128 + 150 * (c[k] + step)) + grain, 0, 255));
            p[3] = 255;
        }
    }
    return out;
}

// That picture as a JPEG, quality 90, chroma halved both ways (4:2:0); empty on failure.
inline std::vector<uint8_t> PhotoLikeJpeg420(int width, int height, int quality = 90)
{
    const std::vector<uint8_t> bgra = PhotoLikeBgra(width, height);
    tjhandle handle = tjInitCompress();
    unsigned char* dest = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> bytes;
    if (handle && tjCompress2(handle, bgra.data(), width, 0, height, TJPF_BGRA, &dest, &size, TJSAMP_420, quality, 0) == 0)
        bytes.assign(dest, dest + size);
    tjFree(dest);
    if (handle)
        tjDestroy(handle);
    return bytes;
}
