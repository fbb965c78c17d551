// Photos whose file embeds an ICC profile (editors' Adobe RGB exports, cameras, Display P3 from
// phones): their numbers mean the profile's colours, not sRGB. They are converted once, with
// lcms2, into the working picture (linear light, the working primaries), in place of the EXIF
// colour-space rule that holds for files without a profile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class ImageInfo;
struct ImageBuffer8;

class ProfileToWorking {
public:
    // Null when the profile cannot be used for the file's RGB numbers (damaged, grey, CMYK):
    // the picture then converts by the EXIF rule.
    static std::unique_ptr<ProfileToWorking> Create(const uint8_t* icc, size_t size);
    // The same for the profile among a photo's kept items; null when it has none.
    static std::unique_ptr<ProfileToWorking> ForPhoto(const ImageInfo& info);
    ~ProfileToWorking();
    ProfileToWorking(const ProfileToWorking&) = delete;
    ProfileToWorking& operator=(const ProfileToWorking&) = delete;

    // count pixels of B, G, R, A bytes to the working picture's four 16-bit values. Callable
    // from several threads at once.
    void ConvertRow(const uint8_t* bgra8, uint16_t* bgra16, size_t count) const;

private:
    explicit ProfileToWorking(void* transform) : m_transform(transform) { }
    void* m_transform;
};

// Thumbnails and previews are 8-bit sRGB pictures: the file's numbers are turned from its
// profile into sRGB numbers in place (alpha kept). False, and the picture untouched, when the
// profile cannot be used for RGB numbers.
bool ProfiledImage8ToSrgb(const uint8_t* icc, size_t size, ImageBuffer8& image);

// An ICC profile of sRGB (the numbers every file the program encodes holds).
const std::vector<uint8_t>& SrgbProfileBytes();
