// A photo file opened for one open of the program: its name in the file system's form, one open,
// its kind told by its first bytes, and (for a JPEG) all its bytes read once, with the segments
// before the first scan walked once. The preview, the metadata reader, the profile check and
// the decoder all take the same source instead of each opening the file by name again.
#pragma once

#include "platform/JpegSegments.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// What a file's first bytes say it is.
enum class PhotoFormat { Unknown, Jpeg, Png, Tiff, Gif, Bmp };

PhotoFormat SniffPhotoFormat(const uint8_t* data, size_t size);

class PhotoSource {
public:
    // Opens the file (a regular file only, as File::OpenNative) and reads it: a JPEG whole, any
    // other file only its first bytes (its decoder reads it by name). False when it cannot be
    // opened or read, or is larger than the program reads a picture.
    bool Open(const std::string& nativePath);

    const std::string& NativePath() const { return m_path; }
    PhotoFormat Format() const { return m_format; }
    // The whole file for a JPEG; the first bytes of any other.
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    const uint8_t* Data() const { return m_bytes.data(); }
    size_t Size() const { return m_bytes.size(); }
    bool Whole() const { return m_whole; }

    // A JPEG's segments before its first scan (empty for any other file).
    const JpegHead& Head() const { return m_head; }
    // A JPEG's EXIF orientation (1 to 8; 1 when it has none); 1 for any other file.
    int Orientation() const { return m_orientation; }
    // A JPEG's size from its frame header; false when it has none.
    bool JpegSize(uint32_t& width, uint32_t& height) const;

private:
    std::string m_path;
    PhotoFormat m_format = PhotoFormat::Unknown;
    std::vector<uint8_t> m_bytes;
    bool m_whole = false;
    JpegHead m_head;
    int m_orientation = 1;
};

} // namespace platform
