// Photos whose file embeds an ICC profile (editors' Adobe RGB exports, cameras, Display P3 from
// phones, print work in CMYK, grey scans): their numbers mean the profile's colours, not sRGB.
// They are converted once, with lcms2, into the working picture (linear light, the working
// primaries), in place of the EXIF colour-space rule that holds for files without a profile.
#pragma once

#include "imaging/ProfileInput.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class ImageInfo;
struct ImageBuffer8;
namespace profiletables {
class TableRows;
}

class ProfileToWorking {
public:
    // Null when the profile cannot be used (damaged, neither RGB nor grey nor CMYK, or a CMYK
    // one for Picture8): the picture then converts by the EXIF rule.
    static std::unique_ptr<ProfileToWorking> Create(const uint8_t* icc, size_t size,
                                                    ProfileInput input = ProfileInput::Picture8);
    // The same for the profile among a photo's kept items; null when it has none, and for 8-bit
    // numbers when it is sRGB's (IsSrgbProfile): they open as sRGB numbers (PhotoNumbersMode).
    static std::unique_ptr<ProfileToWorking> ForPhoto(const ImageInfo& info, ProfileInput input = ProfileInput::Picture8);
    // Whether ForPhoto would make one for an 8-bit picture, from the profile's header alone (no
    // transform is built): false for a photo without one, with sRGB's, or with one of a space
    // the picture cannot take. A profile damaged inside still answers true.
    static bool AppliesToPhoto(const ImageInfo& info);
    ~ProfileToWorking();
    ProfileToWorking(const ProfileToWorking&) = delete;
    ProfileToWorking& operator=(const ProfileToWorking&) = delete;

    ProfileSpace Space() const { return m_space; }
    // Whether a picture holds numbers the profile describes: a grey profile describes only grey
    // pictures (a damaged file may pair it with colour).
    bool Describes(const ImageBuffer8& picture) const;
    // count pixels of the input to the working picture's four 16-bit values (B, G, R, A; alpha
    // from a picture's fourth byte, else opaque). Colours beyond sRGB that the working
    // primaries hold are kept; the others are clipped as lcms2 clips them into sRGB, so that
    // what is shown and saved is what a transform into sRGB gives. RGB and grey profiles are
    // made into tables when the transform is made (no power function per sample); CMYK ones go
    // through lcms2's pipeline. Callable from several threads at once.
    void ConvertRow(const void* samples, uint16_t* bgra16, size_t count) const;

private:
    friend class ProfileToSrgb;
    // The same pixels straight into 8-bit sRGB, where the tables can take them so (a
    // matrix-shaper's, 8-bit numbers); false, and nothing written, where not.
    bool ConvertRowToSrgb8(const void* samples, uint8_t* bgra8, size_t count) const;
    ProfileToWorking(void* transform, ProfileSpace space, ProfileInput input)
        : m_transform(transform), m_space(space), m_input(input)
    {
    }
    void* m_transform;
    std::shared_ptr<const profiletables::TableRows> m_tables; // made of the profile, shared with later transforms of it
    ProfileSpace m_space;
    ProfileInput m_input;
};

// The same into 8-bit sRGB (B, G, R, A), for thumbnails and previews: the working picture's
// colours as the editor shows them (CMYK inks through lcms2 into sRGB).
class ProfileToSrgb {
public:
    static std::unique_ptr<ProfileToSrgb> Create(const uint8_t* icc, size_t size, ProfileInput input);
    ~ProfileToSrgb();
    ProfileToSrgb(const ProfileToSrgb&) = delete;
    ProfileToSrgb& operator=(const ProfileToSrgb&) = delete;

    ProfileSpace Space() const { return m_space; }
    // out may be the input row for Picture8 and for 8-bit CMYK samples (four bytes a pixel);
    // alpha is kept from a picture, else 255.
    void ConvertRow(const void* samples, uint8_t* bgra8, size_t count) const;

private:
    ProfileToSrgb(void* transform, ProfileSpace space, ProfileInput input)
        : m_transform(transform), m_space(space), m_input(input)
    {
    }
    void* m_transform;
    ProfileSpace m_space;
    ProfileInput m_input;
    std::unique_ptr<ProfileToWorking> m_working;
    uint64_t m_serial = 0; // which transform a thread's kept 8-bit colours are of
};

// Whether an ICC profile is sRGB's: RGB, and what its colorants and tone curves make of every
// level of each channel, of the greys and of a grid of colours lies within 1.5 levels of sRGB
// (lcms2's transform into its own sRGB profile), whatever the profile is called. The answer for
// the last few profiles asked about is kept.
bool IsSrgbProfile(const uint8_t* icc, size_t size);

// The colour space an ICC profile's numbers are in; false for a profile lcms2 cannot open or
// of another space.
bool ReadProfileSpace(const uint8_t* icc, size_t size, ProfileSpace& space);

// Thumbnails and previews are 8-bit sRGB pictures: the file's numbers (as LoadImage8 gives
// them) are turned from its profile into sRGB numbers in place (alpha kept), rows shared among
// the helper threads. False, and the picture untouched, when the profile cannot be used for the
// picture or is sRGB's (the numbers are sRGB already).
bool ProfiledImage8ToSrgb(const uint8_t* icc, size_t size, ImageBuffer8& image);

// The one rule every view of a photo reads its 8-bit numbers by where no embedded profile reads
// them (it has none, sRGB's, or one that cannot be used for the picture): kConvertAdobe when its
// EXIF says Adobe RGB (ColorSpace 2, which ImageInfo also makes of uncalibrated with a camera's
// Make) and no embedded profile says sRGB; else kConvertSrgb. The editor's document and its first
// view, the album's large preview and its thumbnails all go by it.
int PhotoNumbersMode(const ImageInfo& info);

// A photo's 8-bit picture (as LoadImage8 gives it, or a reduced copy) made into the sRGB numbers
// the views outside the editor show, in place: through its embedded profile where one applies
// (ProfiledImage8ToSrgb), else from Adobe RGB where PhotoNumbersMode says so. False when the
// numbers are sRGB's already and nothing changed.
bool PhotoToSrgb8(const ImageInfo& info, ImageBuffer8& image);

// An ICC profile of sRGB (the numbers every file the program encodes holds).
const std::vector<uint8_t>& SrgbProfileBytes();
