#include "platform/PhotoSource.h"

#include "platform/File.h"
#include "platform/JpegImage.h"
#include "platform/TiffBytes.h"

#include <cerrno>
#include <cstring>

namespace platform {

PhotoFormat SniffPhotoFormat(const uint8_t* data, size_t size)
{
    static const uint8_t kPng[8] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    if (!data || size < 4)
        return PhotoFormat::Unknown;
    if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return PhotoFormat::Jpeg;
    if (size >= 8 && std::memcmp(data, kPng, 8) == 0)
        return PhotoFormat::Png;
    if ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
        (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42))
        return PhotoFormat::Tiff;
    if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0))
        return PhotoFormat::Gif;
    if (data[0] == 'B' && data[1] == 'M')
        return PhotoFormat::Bmp;
    return PhotoFormat::Unknown;
}

bool PhotoSource::Open(const std::string& nativePath)
{
    *this = PhotoSource();
    m_path = nativePath;
    File file;
    if (!file.OpenNative(nativePath, FileMode::Read))
        return false;
    const int64_t size = file.Size();
    if (size < 0 || uint64_t(size) > kMaxImageFileBytes) {
        errno = size < 0 ? errno : EFBIG;
        return false;
    }
    // The kind from the first bytes; a JPEG is then read whole in one go, into its own buffer.
    constexpr size_t kHead = 64 * 1024;
    m_bytes.resize(std::min<size_t>(size_t(size), kHead));
    size_t got = 0;
    auto readTo = [&](size_t end) {
        while (got < end) {
            const int64_t n = file.Read(m_bytes.data() + got, end - got);
            if (n < 0)
                return false;
            if (n == 0)
                break;
            got += size_t(n);
        }
        return true;
    };
    if (!readTo(m_bytes.size()))
        return false;
    m_bytes.resize(got);
    m_format = SniffPhotoFormat(m_bytes.data(), m_bytes.size());
    if (m_format != PhotoFormat::Jpeg)
        return true;
    // The size is a hint only: a file that grows meanwhile is read to its end, within the limit.
    m_bytes.resize(size_t(size));
    if (!readTo(m_bytes.size()))
        return false;
    for (uint8_t more[4096];;) {
        const int64_t n = file.Read(more, sizeof more);
        if (n < 0 || got + uint64_t(n) > kMaxImageFileBytes)
            return false;
        if (n == 0)
            break;
        m_bytes.resize(got);
        m_bytes.insert(m_bytes.end(), more, more + n);
        got += size_t(n);
    }
    m_bytes.resize(got);
    m_whole = true;
    ReadJpegHead(m_bytes.data(), m_bytes.size(), m_head);
    const uint8_t* exif = nullptr;
    size_t exifLength = 0;
    if (FindExifBlock(m_bytes.data(), m_head.segments, exif, exifLength))
        m_orientation = ExifOrientation(exif, exifLength);
    return true;
}

bool PhotoSource::JpegSize(uint32_t& width, uint32_t& height) const
{
    JpegFrame frame;
    width = height = 0;
    if (!FindJpegFrame(m_bytes.data(), m_head, frame) || frame.width == 0 || frame.height == 0)
        return false;
    width = frame.width;
    height = frame.height;
    return true;
}

} // namespace platform
