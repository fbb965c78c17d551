// A whole process making one thumbnail as the album's loaders make it (the fast DC decode of
// LoadThumbnail) and writing it as a JPEG at quality 75, the same work as
// `vipsthumbnail IN -s SIZE -o OUT` (whose JPEG default is Q 75), so bench_imagefiles.cpp can
// time process against process.
// Usage: zendra_thumb IN SIZE OUT
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/tests/OwnJpegFile.h"
#include "platform/Text.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: zendra_thumb IN SIZE OUT\n");
        return 2;
    }
    const int size = std::atoi(argv[2]);
    ImageBuffer8 image;
    if (size <= 0 || !LoadThumbnail(platform::Utf8ToUtf16(argv[1]).c_str(), size, image, true))
        return 1;
    const int ok = WriteOwnJpegFile(platform::Utf8ToUtf16(argv[3]), image, 75) ? 1 : 0;
    FreeImageBuffer(image);
    return ok ? 0 : 1;
}
