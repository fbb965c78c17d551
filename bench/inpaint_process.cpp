// One smart erase as the editor runs it, on a photo file: the picture opened as the editor
// opens it (8-bit decode, then the 16-bit working picture), a rectangle selected, the patch size
// measured from the selection, the mask softened, the area filled; then the picture written back
// to 8 bits. bench/inpaint_seams.py measures the seams of the result beside OpenCV's inpainting.
// Usage: zendra_inpaint PHOTO X Y W H OUT.ppm [SOURCE.ppm|-] [ORIGIN.i32]
//        zendra_inpaint PHOTO MASK.pgm OUT.ppm [SOURCE.ppm|-] [ORIGIN.i32]
// MASK.pgm: an 8-bit binary PGM of the photo's size, the area where it is 128 or more (an
// object's shape instead of a rectangle).
// ORIGIN receives, per pixel, the index of the photo's pixel it was copied from (int32, -1 none).
// Prints "patch P step S grid X0 Y0 COLUMNS ROWS ms T cpu C": the fill's wall-clock time and the
// processor time of the whole process meanwhile (the window search runs on the helpers, which
// start as the program starts them: one per processor).
#include "algorithms/AlgorithmThread.h"
#include "algorithms/Inpainting.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "platform/Text.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

bool WritePpm(const char* path, const ImageBuffer8& image)
{
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6\n%d %d\n255\n", image.width, image.height);
    bool ok = true;
    std::vector<uint8_t> row(size_t(image.width) * 3);
    for (int y = 0; ok && y < image.height; ++y) {
        const uint8_t* p = image.data + size_t(y) * image.width * 4;
        for (int x = 0; x < image.width; ++x) {
            row[size_t(x) * 3] = p[x * 4 + 2];
            row[size_t(x) * 3 + 1] = p[x * 4 + 1];
            row[size_t(x) * 3 + 2] = p[x * 4];
        }
        ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    return std::fclose(f) == 0 && ok;
}

// An 8-bit binary PGM of the given size into the mask.
bool ReadPgm(const char* path, Plane8& mask)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    int w = 0, h = 0, most = 0;
    const bool header = std::fscanf(f, "P5 %d %d %d", &w, &h, &most) == 3 && std::fgetc(f) != EOF;
    const bool ok = header && w == mask.width && h == mask.height && most == 255 &&
                    std::fread(mask.data, 1, size_t(w) * h, f) == size_t(w) * h;
    std::fclose(f);
    return ok;
}

bool EndsWith(const char* text, const char* end)
{
    const size_t n = std::strlen(text), m = std::strlen(end);
    return n >= m && std::strcmp(text + n - m, end) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool masked = argc >= 4 && EndsWith(argv[2], ".pgm");
    // The arguments after the area: OUT, SOURCE, ORIGIN.
    const int rest = masked ? 3 : 6;
    if (argc < rest + 1 || argc > rest + 3) {
        std::fprintf(stderr, "usage: zendra_inpaint PHOTO X Y W H OUT.ppm [SOURCE.ppm|-] [ORIGIN.i32]\n"
                             "       zendra_inpaint PHOTO MASK.pgm OUT.ppm [SOURCE.ppm|-] [ORIGIN.i32]\n");
        return 2;
    }
    BuildGammaTables();
    if (!theAlgorithmThread.StartWorker(std::getenv("INP_HELPERS") ? std::atoi(std::getenv("INP_HELPERS")) : -1))
        return 1;
    ImageBuffer8 photo;
    ImageBuffer16 source, result;
    if (!LoadImage8(platform::Utf8ToUtf16(argv[1]).c_str(), photo) ||
        !ConvertImage8To16(source, photo, kConvertSrgb)) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    Plane8 mask;
    if (!AllocPlane8(mask, source.width, source.height))
        return 1;
    std::memset(mask.data, 0, size_t(mask.width) * mask.height);
    if (masked) {
        if (!ReadPgm(argv[2], mask)) {
            std::fprintf(stderr, "%s is no 8-bit PGM of %d x %d\n", argv[2], source.width, source.height);
            return 1;
        }
        for (size_t i = 0, n = size_t(mask.width) * mask.height; i < n; ++i)
            mask.data[i] = mask.data[i] >= 128 ? 255 : 0;
    } else {
        const int rx = std::atoi(argv[2]), ry = std::atoi(argv[3]), rw = std::atoi(argv[4]), rh = std::atoi(argv[5]);
        for (int y = std::max(ry, 0); y < std::min(ry + rh, source.height); ++y)
            for (int x = std::max(rx, 0); x < std::min(rx + rw, source.width); ++x)
                mask.data[size_t(y) * mask.width + x] = 255;
    }
    const char* outPath = argv[rest];
    const char* sourcePath = argc > rest + 1 ? argv[rest + 1] : nullptr;
    const char* originPath = argc > rest + 2 ? argv[rest + 2] : nullptr;
    if (sourcePath && std::strcmp(sourcePath, "-") != 0) {
        ImageBuffer8 back;
        if (!ConvertImage16To8(source, back) || !WritePpm(sourcePath, back))
            return 1;
        FreeImageBuffer(back);
    }
    timespec cpuStart{}, cpuEnd{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuStart);
    const auto start = std::chrono::steady_clock::now();
    InpaintingParams params;
    params.mask = &mask;
    // INP_PATCH: the repair brush's way, its brush size as the patch size.
    params.patchSize = std::getenv("INP_PATCH") ? std::atoi(std::getenv("INP_PATCH")) : EstimatePatchSize(mask);
    params.feather = 1;
    CImageInpainting inpainting;
    inpainting.m_recordOrigin = originPath != nullptr;
    inpainting.SetSource(&source);
    inpainting.SetDestination(&result);
    inpainting.SetParams(&params);
    const int ok = inpainting.Run();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuEnd);
    const double cpu = (cpuEnd.tv_sec - cpuStart.tv_sec) * 1e3 + (cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e6;
    if (!ok) {
        std::fprintf(stderr, "the erase failed\n");
        return 1;
    }
    int gx = 0, gy = 0, columns = 0, rows = 0;
    if (!inpainting.m_blocks.empty()) {
        gx = inpainting.m_blocks.front().x0, gy = inpainting.m_blocks.front().y0;
        for (const InpaintBlock& b : inpainting.m_blocks)
            columns += b.y0 == gy, rows += b.x0 == gx;
    }
    std::printf("patch %d step %d grid %d %d %d %d ms %.1f cpu %.1f\n", params.patchSize, inpainting.m_step, gx, gy,
                columns, rows, ms, cpu);
    ImageBuffer8 out;
    if (!ConvertImage16To8(result, out) || !WritePpm(outPath, out))
        return 1;
    FreeImageBuffer(out);
    if (originPath) {
        FILE* f = std::fopen(originPath, "wb");
        const std::vector<int32_t>& origin = inpainting.m_origin;
        if (!f || std::fwrite(origin.data(), sizeof(int32_t), origin.size(), f) != origin.size() || std::fclose(f) != 0)
            return 1;
    }
    FreeImageBuffer(photo);
    FreeImageBuffer(source);
    FreeImageBuffer(result);
    FreePlane8(mask);
    theAlgorithmThread.StopWorker();
    return 0;
}
