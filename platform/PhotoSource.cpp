// A photo file opened once: its format sniffed from its first bytes, its bytes read once.
#include "platform/PhotoSource.h"

#include "platform/File.h"
#include "platform/JpegImage.h"
#include "platform/Memory.h"
#include "platform/TiffBytes.h"

#include <unistd.h>

#include <algorithm>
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

bool PhotoSource::Open(const std::string& nativePath, uint64_t wholeLimit)
{
    *this = PhotoSource();
    m_path = nativePath;
    File& file = m_file;
    if (!file.OpenNative(nativePath, FileMode::Read))
        return false;
    const int64_t size = file.Size();
    if (size < 0 || uint64_t(size) > kMaxImageFileBytes) {
        errno = size < 0 ? errno : EFBIG;
        file.Close();
        return false;
    }
    // The kind from the first bytes; a JPEG or a small file is then read whole in one go, into
    // its own buffer.
    m_bytes.resize(std::min<size_t>(size_t(size), kPhotoHeadBytes));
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
    if (!readTo(m_bytes.size())) {
        file.Close();
        return false;
    }
    m_bytes.resize(got);
    m_format = SniffPhotoFormat(m_bytes.data(), m_bytes.size());
    m_open = true;
    if (m_format != PhotoFormat::Jpeg && uint64_t(size) > wholeLimit) {
        // The rest is read where a reader asks for it, but for the end, which readers of several
        // kinds look at more than once.
        m_fileSize = uint64_t(size);
        m_tailAt = std::max<uint64_t>(got, m_fileSize - std::min<uint64_t>(m_fileSize, kPhotoTailBytes));
        m_tail.resize(size_t(m_fileSize - m_tailAt));
        size_t tailGot = 0;
        while (tailGot < m_tail.size()) {
            const ssize_t n = ::pread(file.Descriptor(), m_tail.data() + tailGot, m_tail.size() - tailGot, off_t(m_tailAt + tailGot));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            tailGot += size_t(n);
        }
        // A file cut short meanwhile ends where its tail did.
        m_tail.resize(tailGot);
        if (m_tail.empty())
            m_tailAt = m_fileSize;
        return true;
    }
    // The size is a hint only: a file that grows meanwhile is read to its end, within the limit.
    // A photo's megabytes fault in large pages where the kernel has them, not every 4 KiB.
    m_bytes.reserve(size_t(size));
    AdviseLargePages(m_bytes.data(), m_bytes.capacity());
    m_bytes.resize(size_t(size));
    bool ok = readTo(m_bytes.size());
    for (uint8_t more[4096]; ok;) {
        const int64_t n = file.Read(more, sizeof more);
        if (n < 0 || got + uint64_t(n) > kMaxImageFileBytes)
            ok = false;
        if (n <= 0 || !ok)
            break;
        m_bytes.resize(got);
        m_bytes.insert(m_bytes.end(), more, more + n);
        got += size_t(n);
    }
    file.Close();
    if (!ok) {
        m_open = false;
        return false;
    }
    m_bytes.resize(got);
    m_whole = true;
    if (m_format != PhotoFormat::Jpeg)
        return true;
    ReadJpegHead(m_bytes.data(), m_bytes.size(), m_head);
    const uint8_t* exif = nullptr;
    size_t exifLength = 0;
    if (FindExifBlock(m_bytes.data(), m_head.segments, exif, exifLength))
        m_orientation = ExifOrientation(exif, exifLength);
    return true;
}

int64_t PhotoSource::ReadAt(uint64_t offset, void* buffer, size_t size) const
{
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        const uint64_t at = offset + done;
        const size_t want = size - done;
        size_t got = 0;
        if (at < m_bytes.size()) {
            got = std::min<size_t>(want, m_bytes.size() - size_t(at));
            std::memcpy(out + done, m_bytes.data() + at, got);
        } else if (m_whole || !m_file.IsOpen()) {
            break;
        } else if (at >= m_tailAt && at < m_tailAt + m_tail.size()) {
            got = std::min<size_t>(want, size_t(m_tailAt + m_tail.size() - at));
            std::memcpy(out + done, m_tail.data() + (at - m_tailAt), got);
        } else {
            // The middle from the file, up to the kept end; pread keeps no position, so readers
            // on several threads share the descriptor.
            const size_t piece = at < m_tailAt ? size_t(std::min<uint64_t>(want, m_tailAt - at)) : want;
            const ssize_t n = ::pread(m_file.Descriptor(), out + done, piece, off_t(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            got = size_t(n);
        }
        done += got;
    }
    return int64_t(done);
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

namespace {
constexpr size_t kReaderWindow = 64 * 1024;
}

size_t PhotoSourceReader::Read(void* buffer, size_t count)
{
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count && m_position < m_size) {
        const uint64_t at = m_position;
        const size_t want = size_t(std::min<uint64_t>(count - done, m_size - at));
        size_t got;
        if (at < m_source.Size()) {
            // The bytes the source holds (all of them when it was read whole).
            got = std::min<size_t>(want, m_source.Size() - size_t(at));
            std::memcpy(out + done, m_source.Data() + at, got);
        } else if (at >= m_windowAt && at < m_windowAt + m_window.size()) {
            got = std::min<size_t>(want, size_t(m_windowAt + m_window.size() - at));
            std::memcpy(out + done, m_window.data() + (at - m_windowAt), got);
        } else if (want >= kReaderWindow || at != m_lastEnd) {
            // A large piece, or one away from the last read, straight into the caller's buffer.
            const int64_t n = m_source.ReadAt(at, out + done, want);
            if (n <= 0) {
                m_failed = n < 0;
                break;
            }
            got = size_t(n);
        } else {
            m_window.resize(kReaderWindow);
            const int64_t n = m_source.ReadAt(at, m_window.data(), m_window.size());
            if (n <= 0) {
                m_window.clear();
                m_failed = n < 0;
                break;
            }
            m_window.resize(size_t(n));
            m_windowAt = at;
            continue;
        }
        done += got;
        m_position += got;
    }
    m_lastEnd = m_position;
    return done;
}

int PhotoSourceReader::GetC()
{
    uint8_t byte;
    return Read(&byte, 1) == 1 ? byte : -1;
}

} // namespace platform
