// The codecs' byte streams: a C runtime file, a growable memory block, a photo source.
#include "raster/RasterStream.h"

#include "platform/File.h"
#include "platform/PhotoSource.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

// Standard seeks reach every offset of a large file where long has 64 bits.
static_assert(sizeof(long) >= 8, "64-bit file offsets");

// Writes the byte as one item of one byte through the derived Write, so a stream that only
// overrides Write still has a working PutC; true only when that item went through.
bool CRasterStream::PutC(uint8_t byte)
{
    return Write(&byte, 1, 1) == 1;
}

// ---- CRasterFileStream

CRasterFileStream::CRasterFileStream(std::FILE* file) : file(file), closeOnClose(file == nullptr) {}

CRasterFileStream::~CRasterFileStream()
{
    // Only a file this object opened itself is closed here; a FILE handed to the constructor stays
    // open for its owner.
    if (closeOnClose)
        Close();
}

bool CRasterFileStream::Open(const char* path, const char* mode)
{
    // A stream that already holds a file, its own or a caller's, refuses a second open rather than
    // lose the first handle.
    if (file)
        return false;
    // Reading goes through the platform's checked open: a folder, pipe or device under the
    // name is refused rather than read (or waited on).
    const std::string how = mode ? mode : "";
    if (how == "r" || how == "rb")
        file = path ? platform::OpenFileStream(path, platform::FileMode::Read) : nullptr;
    else
        file = std::fopen(path, mode);
    // Whatever the mode, a file opened here is owned, so Close and the destructor will fclose it.
    closeOnClose = true;
    return file != nullptr;
}

bool CRasterFileStream::Close()
{
    // Closing a borrowed file does nothing, reports success and keeps the handle, so the stream
    // can still be used.
    if (!file || !closeOnClose)
        return true;
    bool ok = std::fclose(file) == 0;
    // Cleared so later calls see no file: Read and Write give 0, Size gives -1 and Eof gives true.
    file = nullptr;
    return ok;
}

size_t CRasterFileStream::Read(void* buffer, size_t itemSize, size_t count)
{
    return file ? std::fread(buffer, itemSize, count, file) : 0;
}

size_t CRasterFileStream::Write(const void* buffer, size_t itemSize, size_t count)
{
    return file ? std::fwrite(buffer, itemSize, count, file) : 0;
}

bool CRasterFileStream::Seek(int64_t offset, int origin)
{
    return file && std::fseek(file, static_cast<long>(offset), origin) == 0;
}

int64_t CRasterFileStream::Tell()
{
    return file ? std::ftell(file) : 0;
}

int64_t CRasterFileStream::Size()
{
    if (!file)
        return -1;
    // Size moves to the end to learn the length, then seeks back to the saved position so the
    // caller sees no move.
    const int64_t position = std::ftell(file);
    std::fseek(file, 0, SEEK_END);
    const int64_t length = std::ftell(file);
    std::fseek(file, static_cast<long>(position), SEEK_SET);
    return length;
}

bool CRasterFileStream::Flush()
{
    return file && std::fflush(file) == 0;
}

bool CRasterFileStream::Eof()
{
    // A stream with no file reads as ended. feof is set only after a read has run into the end, so
    // this stays false while the position merely sits at the end.
    return file ? std::feof(file) != 0 : true;
}

int CRasterFileStream::Error()
{
    return file ? std::ferror(file) : -1;
}

bool CRasterFileStream::PutC(uint8_t byte)
{
    // fputc gives back the byte written as an unsigned char value, or EOF on failure, so the
    // comparison holds only for a written byte.
    return file && std::fputc(byte, file) == byte;
}

int CRasterFileStream::GetC()
{
    if (!file)
        return -1;
    int c = std::fgetc(file);
    // EOF is only promised to be negative; callers get -1 for end or error whatever its value.
    return c == EOF ? -1 : c;
}

// ---- CRasterMemStream

CRasterMemStream::CRasterMemStream(uint8_t* buffer, size_t length)
    : block(buffer), size(buffer ? length : 0), freeOnClose(buffer == nullptr),
      capacity(buffer ? length : 0)
{
}

CRasterMemStream::~CRasterMemStream()
{
    Close();
}

bool CRasterMemStream::Open()
{
    // Opening fails over an existing block, the caller's or an earlier Open's, so neither is lost.
    if (block)
        return false;
    // An empty block still needs an address: malloc(0) may give null.
    block = static_cast<uint8_t*>(std::malloc(1));
    if (!block)
        return false;
    position = size = capacity = 0;
    freeOnClose = true;
    return true;
}

uint8_t* CRasterMemStream::DetachBuffer(bool detach)
{
    // With detach the stream stops owning the block: Close and the destructor leave it, and
    // whoever takes it must free it. Without detach the pointer is only lent and stays valid until
    // the next growth or owned Close.
    if (detach)
        freeOnClose = false;
    return block;
}

bool CRasterMemStream::Close()
{
    // Over a caller's buffer that was never grown nothing is released and the stream stays usable;
    // only an owned block is freed and every count reset.
    if (freeOnClose) {
        std::free(block);
        block = nullptr;
        size = 0;
        capacity = 0;
        position = 0;
    }
    return true;
}

bool CRasterMemStream::Grow(uint64_t length)
{
    if (length <= capacity)
        return true;
    // Half as much again at least: a file written in small pieces (a TIFF's strips) would
    // otherwise be copied whole at every step.
    constexpr uint64_t step = 4096;
    // Worked numbers: capacity 10000 and a need of 10001 give max(15000, 10001) = 15000, rounded
    // up to the next multiple of 4096, which is 16384.
    const uint64_t newCapacity = (std::max(capacity + capacity / 2, length) + step - 1) / step * step;
    // Keeps the capacity far below what size_t can count, so later position + bytes sums stay in
    // range.
    if (newCapacity > std::numeric_limits<size_t>::max() / 2)
        return false;
    uint8_t* grown;
    if (freeOnClose) {
        grown = static_cast<uint8_t*>(std::realloc(block, newCapacity));
    } else {
        // The caller's bytes may not come from malloc: move them into a block of our own.
        grown = static_cast<uint8_t*>(std::malloc(newCapacity));
        // The caller's block is copied, not freed: it stays theirs, and the stream carries on in
        // the new one.
        if (grown && block && size)
            std::memcpy(grown, block, size);
    }
    if (!grown)
        return false;
    block = grown;
    capacity = newCapacity;
    // From here on the block came from malloc or realloc, so the stream frees it on Close.
    freeOnClose = true;
    return true;
}

size_t CRasterMemStream::Read(void* buffer, size_t itemSize, size_t count)
{
    // A position left past the end by Seek reads nothing.
    if (!block || !buffer || itemSize == 0 || count == 0 || position > size)
        return 0;
    if (count > std::numeric_limits<size_t>::max() / itemSize)
        return 0;
    uint64_t bytes = static_cast<uint64_t>(itemSize) * count;
    uint64_t available = size - position;
    uint64_t copied = bytes < available ? bytes : available;
    if (copied)
        std::memcpy(buffer, block + position, copied);
    // The position advances by every byte copied, even a tail too short for a whole item: with
    // itemSize 4 and 10 bytes left, a read of 3 items copies 10 bytes and returns 2.
    position += copied;
    return static_cast<size_t>(copied / itemSize);
}

size_t CRasterMemStream::Write(const void* buffer, size_t itemSize, size_t count)
{
    if (!block || !buffer || itemSize == 0 || count == 0)
        return 0;
    if (count > std::numeric_limits<size_t>::max() / itemSize)
        return 0;
    uint64_t bytes = static_cast<uint64_t>(itemSize) * count;
    // Checks that the end offset cannot wrap before Grow makes room up to position + bytes.
    if (bytes > std::numeric_limits<uint64_t>::max() - position || !Grow(position + bytes))
        return 0;
    // A seek past the end leaves a gap: it reads back as zeros, not as old heap bytes.
    if (position > size)
        std::memset(block + size, 0, position - size);
    std::memcpy(block + position, buffer, bytes);
    position += bytes;
    if (position > size)
        size = position;
    // A successful write always transfers every item.
    return count;
}

bool CRasterMemStream::Seek(int64_t offset, int origin)
{
    if (!block)
        return false;
    int64_t base;
    switch (origin) {
    // Origins 0, 1 and 2 match SEEK_SET, SEEK_CUR and SEEK_END.
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(position); break;
    case 2: base = static_cast<int64_t>(size); break;
    default: return false;
    }
    int64_t target;
    // A target past the end is allowed and only moves the position: a later Write zero-fills the
    // gap, a Read returns nothing.
    if (__builtin_add_overflow(base, offset, &target) || target < 0)
        return false;
    position = static_cast<uint64_t>(target);
    return true;
}

int64_t CRasterMemStream::Tell()
{
    return block ? static_cast<int64_t>(position) : -1;
}

int64_t CRasterMemStream::Size()
{
    return block ? static_cast<int64_t>(size) : -1;
}

bool CRasterMemStream::Flush()
{
    return block != nullptr;
}

bool CRasterMemStream::Eof()
{
    // Unlike feof, true as soon as the position reaches the end, before any read fails.
    return !block || position >= size;
}

int CRasterMemStream::Error()
{
    if (!block)
        return -1;
    // The only error a memory stream reports: a position left past the end by Seek.
    return position > size ? 1 : 0;
}

bool CRasterMemStream::PutC(uint8_t byte)
{
    return Write(&byte, 1, 1) == 1;
}

int CRasterMemStream::GetC()
{
    // Eof also covers a missing block and a position past the end, so the index below stays inside
    // the data.
    if (Eof())
        return -1;
    return block[position++];
}

const uint8_t* CRasterMemStream::Block(int64_t& length)
{
    // The pointer stays valid only until a Write that grows the block, or an owned Close.
    length = block ? static_cast<int64_t>(size) : 0;
    return block;
}

// ---- CRasterSourceStream

CRasterSourceStream::CRasterSourceStream(const platform::PhotoSource& source)
    : source(source), reader(std::make_unique<platform::PhotoSourceReader>(source))
{
}

CRasterSourceStream::~CRasterSourceStream() = default;

size_t CRasterSourceStream::Read(void* buffer, size_t itemSize, size_t count)
{
    if (!buffer || itemSize == 0 || count == 0 || count > std::numeric_limits<size_t>::max() / itemSize)
        return 0;
    // Whole items, as fread counts them; the position stays after every byte read.
    return reader->Read(buffer, itemSize * count) / itemSize;
}

bool CRasterSourceStream::Seek(int64_t offset, int origin)
{
    int64_t base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(reader->Tell()); break;
    case 2: base = static_cast<int64_t>(reader->Size()); break;
    default: return false;
    }
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target) || target < 0)
        return false;
    // The target goes to the reader without a check against Size.
    reader->SeekTo(static_cast<uint64_t>(target));
    return true;
}

int64_t CRasterSourceStream::Tell()
{
    return static_cast<int64_t>(reader->Tell());
}

int64_t CRasterSourceStream::Size()
{
    return static_cast<int64_t>(reader->Size());
}

bool CRasterSourceStream::Eof()
{
    // Ended once the reader's position reaches the source's size.
    return reader->Tell() >= reader->Size();
}

int CRasterSourceStream::Error()
{
    return reader->Failed() ? 1 : 0;
}

int CRasterSourceStream::GetC()
{
    return reader->GetC();
}

const uint8_t* CRasterSourceStream::Block(int64_t& length)
{
    // Only a source held whole in memory can be looked at in place; otherwise null with length 0.
    length = source.Whole() ? static_cast<int64_t>(source.Size()) : 0;
    return source.Whole() ? source.Data() : nullptr;
}
