// An embedded colour profile from an untrusted file: lcms2's parse, the transform into the
// working picture and a row converted through it.
#include "imaging/ColourProfile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const std::unique_ptr<ProfileToWorking> profile = ProfileToWorking::Create(data, size);
    if (!profile)
        return 0;
    uint8_t pixels[64];
    for (size_t i = 0; i < sizeof pixels; ++i)
        pixels[i] = uint8_t(i * 37 + (size ? data[i % size] : 0));
    uint16_t out[64];
    profile->ConvertRow(pixels, out, 16);
    return 0;
}
