// An embedded colour profile from an untrusted file: lcms2's parse, the sRGB test, the tables
// made of the profile for each kind of input and rows converted through them, into the working
// picture and into sRGB.
#include "imaging/ColourProfile.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    IsSrgbProfile(data, size);
    // Samples of every level's extremes and some of the input: 16 pixels of up to 4 16-bit
    // samples (the widest input).
    uint8_t samples[16 * 8];
    for (size_t i = 0; i < sizeof samples; ++i)
        samples[i] = uint8_t(i * 37 + (size ? data[i % size] : 0));
    std::memset(samples, 0, 8);
    std::memset(samples + 8, 0xFF, 8);
    for (ProfileInput input : {ProfileInput::Picture8, ProfileInput::Samples8, ProfileInput::Samples16, ProfileInput::Samples16Alpha}) {
        if (const std::unique_ptr<ProfileToWorking> profile = ProfileToWorking::Create(data, size, input)) {
            uint16_t out[16 * 4];
            profile->ConvertRow(samples, out, 16);
        }
        if (const std::unique_ptr<ProfileToSrgb> profile = ProfileToSrgb::Create(data, size, input)) {
            uint8_t out[16 * 4];
            profile->ConvertRow(samples, out, 16);
        }
    }
    return 0;
}
