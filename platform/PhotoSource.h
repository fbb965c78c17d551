// A photo file opened for one open of the program: its name in the file system's form, one open,
// its kind told by its first bytes, and its bytes read once: a JPEG and any file up to
// kWholeReadBytes whole, a larger one a piece at a time through the descriptor, which stays open
// (its first and last 64 KB kept, so a second look at the head, or at the directories and text
// that TIFF and PNG writers put after the picture, comes from memory). A JPEG's segments
// before the first scan are walked once. The preview, the metadata reader, the profile check and
// the decoder all take the same source instead of each opening the file by name again.
#pragma once

#include "platform/File.h"
#include "platform/JpegSegments.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// What a file's first bytes say it is.
enum class PhotoFormat { Unknown, Jpeg, Png, Tiff, Gif, Bmp };

PhotoFormat SniffPhotoFormat(const uint8_t* data, size_t size);

// Files up to this size are read whole at the open; larger ones (a TIFF or PNG of hundreds of
// megabytes) are read by their decoder a piece at a time, never held whole beside the picture.
constexpr uint64_t kWholeReadBytes = uint64_t(64) << 20;
// The first bytes every source keeps, and the last bytes a source not read whole keeps.
constexpr size_t kPhotoHeadBytes = 64 * 1024;
constexpr size_t kPhotoTailBytes = 64 * 1024;

class PhotoSource {
public:
    // Opens the file (a regular file only, as File::OpenNative) and reads it: a JPEG and any
    // file of at most wholeLimit bytes whole, any other only its first bytes (the rest through
    // ReadAt). False when it cannot be opened or read, or is larger than the program reads a
    // picture.
    bool Open(const std::string& nativePath, uint64_t wholeLimit = kWholeReadBytes);

    // Whether Open succeeded.
    bool IsOpen() const { return m_open; }
    const std::string& NativePath() const { return m_path; }
    PhotoFormat Format() const { return m_format; }
    // The whole file, or when it is not read whole its first kPhotoHeadBytes.
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    const uint8_t* Data() const { return m_bytes.data(); }
    size_t Size() const { return m_bytes.size(); }
    bool Whole() const { return m_whole; }
    // The file's size: of its bytes when whole, else as it was at the open.
    uint64_t FileSize() const { return m_whole ? m_bytes.size() : m_fileSize; }
    // Up to size bytes from offset (fewer at the end): from memory where the source holds them,
    // else read from the open file (any thread). -1 when the read fails.
    int64_t ReadAt(uint64_t offset, void* buffer, size_t size) const;
    // The open file's descriptor while the source is not whole (-1 when whole): for a library
    // that maps what it parses.
    int Descriptor() const { return m_whole ? -1 : m_file.Descriptor(); }

    // A JPEG's segments before its first scan (empty for any other file).
    const JpegHead& Head() const { return m_head; }
    // A JPEG's EXIF orientation (1 to 8; 1 when it has none); 1 for any other file.
    int Orientation() const { return m_orientation; }
    // A JPEG's size from its frame header; false when it has none.
    bool JpegSize(uint32_t& width, uint32_t& height) const;

private:
    std::string m_path;
    File m_file;
    bool m_open = false;
    uint64_t m_fileSize = 0;
    std::vector<uint8_t> m_tail;
    uint64_t m_tailAt = 0;
    PhotoFormat m_format = PhotoFormat::Unknown;
    std::vector<uint8_t> m_bytes;
    bool m_whole = false;
    JpegHead m_head;
    int m_orientation = 1;
};

// Reads a photo source in sequence, as the codecs' streams do: its bytes in memory where it
// holds them, the rest from its open file. Reads that go on where the last one ended go through
// a window (readers that take a byte at a time cost no system call each); a read elsewhere (a
// header looked up) takes only what it asks for, so that what a reader skips is not read.
// Several readers may read one source, each at its own position, on any thread.
class PhotoSourceReader {
public:
    explicit PhotoSourceReader(const PhotoSource& source) : m_source(source), m_size(source.FileSize()) { }
    // Up to size bytes from the position on (fewer at the end); the position moves past them.
    size_t Read(void* buffer, size_t size);
    int GetC();
    // Any position from 0 on, the end and beyond it included.
    void SeekTo(uint64_t position) { m_position = position; }
    uint64_t Tell() const { return m_position; }
    uint64_t Size() const { return m_size; }
    // Whether a read from the file failed (not merely ended).
    bool Failed() const { return m_failed; }

private:
    const PhotoSource& m_source;
    uint64_t m_size;
    uint64_t m_position = 0;
    bool m_failed = false;
    std::vector<uint8_t> m_window;
    uint64_t m_windowAt = 0;
    uint64_t m_lastEnd = 0;
};

} // namespace platform
