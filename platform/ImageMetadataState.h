// What the reading and the writing half of ImageMetadata share: its state over exiv2's lists and
// the directory rules of the flat id space. Only ImageMetadata*.cpp include it.
#pragma once

#include "platform/ExifBlock.h"
#include "platform/ExifLayout.h"
#include "platform/ImageMetadata.h"

#include <string>
#include <vector>

// exiv2 0.27 still spells its smart pointers with std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace platform {

struct ImageMetadata::State {
    Exiv2::ExifData exif;
    std::string xmp;
    Exiv2::IptcData iptc;
    std::vector<uint8_t> icc;
    std::vector<uint8_t> segments;
    std::vector<uint8_t> trailer;
    ExifLayout layout;
    std::vector<uint8_t> exifPlace; // layout's bytes, as listed
};

// exiv2 writes its warnings to stderr unless told otherwise; bad files are expected input.
void QuietExiv2();
// exiv2's group name of a directory.
const char* GroupName(ExifDir dir);
// Where EXIF puts a tag of that number when nothing says otherwise (see ImageMetadata.cpp).
ExifDir NumberDirectory(uint16_t tag);

} // namespace platform
