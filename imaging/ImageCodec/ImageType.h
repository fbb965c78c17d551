// File types by extension: the program's ImageType codes and the codec library's formats.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

enum ImageTypeCode : int {
    kImageTypeOther = -1,
    kImageTypeJpeg = 1,
    kImageTypeBmp = 2,
    kImageTypeGif = 3,
    kImageTypePng = 4,
    kImageTypeTiff = 5,
    kImageTypeTga = 6,
    kImageTypePcx = 7,
    kImageTypeRaw = 8,
};
// In place of a type handed on: the callee decides it from the photo source (SourceImageType).
constexpr int kImageTypeUndecided = 0;

constexpr int kRasterFormatTga = 6;

// A camera raw format the program reads (RawFormats.def): extension in lower case without the
// dot, and the desktop's MIME type ("" for none).
struct RawFormat {
    const char* extension;
    const char* mimeType;
};
std::span<const RawFormat> RawFormats();
// True when ext (without the dot, any ASCII case) is a camera raw format's.
bool IsRawExtension(std::u16string_view ext);

// The type from the text after the last dot of the last path component, any case; -1 for
// other extensions, no dot, or an empty or null name. Both '/' and '\' end a component.
int ImageTypeFromExtension(const char16_t* path);
// The codec library's format code (jpg 2, bmp 0, gif 1, png 3, tif 5, tga 6, pcx 7), else -1.
int CodecFormatFromExtension(const char16_t* path);

// Width and height of a picture the codec library reads, from its header (path in the file
// system's form); false when it cannot.
bool ReadCodecImageSize(const char* path, int format, int& width, int& height);
