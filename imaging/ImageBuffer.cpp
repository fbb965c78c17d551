// Record life, copies and plane arithmetic of the pixel containers.
#include "imaging/ImageBuffer.h"

#include "platform/Memory.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZD_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ZD_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ZD_POISON(p, n) ((void)(p), (void)(n))
#define ZD_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr uint32_t kLargePageMinBytes = uint32_t(8) << 20;
// A kept block handed to a smaller picture gives back the pages past it from this many bytes on.
constexpr size_t kGiveBackMinBytes = size_t(1) << 20;

// Byte counts live in 32-bit fields and every allocation adds 16 bytes for the alignment, so
// anything whose total does not fit there is refused before asking for memory.
bool ByteCountFor(int width, int height, int bytesPerPixel, uint32_t& byteCount)
{
    if (width < 0 || height < 0)
        return false;
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * uint64_t(bytesPerPixel);
    if (bytes + 16 > std::numeric_limits<uint32_t>::max() || bytes + 16 > kMaxAllocBytes)
        return false;
    byteCount = uint32_t(bytes);
    return true;
}

uint8_t* AlignedStart(uint8_t* raw)
{
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) & ~uintptr_t(15)) + 16);
}

template <class Record>
void ZeroRecord(Record& r)
{
    r = Record{};
}

// Photo-sized blocks just freed, kept a moment for the next picture of the same size: a turn,
// an undo or a restore frees one picture and makes another of the same size, and a block whose
// pages are already in memory spares the first-write fault of every page, which on some
// machines costs more than the copy that fills it. Blocks older than kKeepFor go at the next
// allocation or free of any picture, so an idle program does not keep them long.
// Besides the pictures' own blocks (new[]), mappings a decode is done with (a JPEG's coefficient
// planes) are kept: a picture larger than any kept block grows the largest of them to its size,
// writing into the pages the decode left in memory (a photo's planes are half its 16-bit
// picture: the step after an open faults half as many fresh pages).
class BlockPool {
public:
    // The smallest kept block that holds `bytes` and is at most twice as large: an 8-bit
    // picture made from a 16-bit one of the same size (the save's dither) writes into the pages
    // the 16-bit picture freed, while a small picture never pins a photo-sized block.
    uint8_t* Take(size_t bytes)
    {
        uint8_t* raw = nullptr;
        size_t blockBytes = 0;
        {
            std::lock_guard guard(m_lock);
            Trim(Clock::now());
            if (!m_keep)
                return nullptr;
            size_t best = m_count;
            for (size_t i = 0; i < m_count; ++i)
                if (m_blocks[i].bytes >= bytes && m_blocks[i].bytes / 2 <= bytes &&
                    (best == m_count || m_blocks[i].bytes < m_blocks[best].bytes))
                    best = i;
            if (best == m_count) {
                for (size_t i = 0; i < m_count; ++i)
                    if (m_blocks[i].mapped && m_blocks[i].bytes < bytes &&
                        (best == m_count || m_blocks[i].bytes > m_blocks[best].bytes))
                        best = i;
                if (best == m_count)
                    return nullptr;
                const Block block = m_blocks[best];
                m_total -= block.bytes;
                m_blocks[best] = m_blocks[--m_count];
                m_hasBlocks.store(m_count != 0, std::memory_order_relaxed);
                ZD_UNPOISON(block.raw, block.bytes);
                const size_t page = platform::MemoryPageSize();
                const size_t grownBytes = (bytes + page - 1) / page * page;
                raw = static_cast<uint8_t*>(platform::GrowMappedPages(block.raw, block.bytes, grownBytes));
                if (!raw)
                    return nullptr;
                m_live[raw] = Live{grownBytes, true};
                platform::AdviseLargePages(raw, grownBytes);
                return raw;
            }
            raw = m_blocks[best].raw;
            blockBytes = m_blocks[best].bytes;
            m_total -= blockBytes;
            m_live[raw] = Live{blockBytes, m_blocks[best].mapped};
            m_blocks[best] = m_blocks[--m_count];
            m_hasBlocks.store(m_count != 0, std::memory_order_relaxed);
            ZD_UNPOISON(raw, bytes);
        }
        // The pages past the picture (up to half the block: an 8-bit picture in a 16-bit one's)
        // go back to the system rather than sit unused while the block is held.
        if (blockBytes - bytes >= kGiveBackMinBytes)
            platform::ReleasePages(raw + bytes, blockBytes - bytes);
        return raw;
    }
    void SetKeep(bool keep)
    {
        std::lock_guard guard(m_lock);
        m_keep = keep;
        if (!keep)
            while (m_count)
                DropOldest();
    }
    void Track(uint8_t* raw, size_t bytes)
    {
        std::lock_guard guard(m_lock);
        m_live[raw] = Live{bytes, false};
    }
    // Takes back a block Take or Track handed out; any other goes to delete[].
    void Give(uint8_t* raw)
    {
        Live drop{0, false};
        {
            std::lock_guard guard(m_lock);
            const auto now = Clock::now();
            Trim(now);
            const auto it = m_live.find(raw);
            if (it != m_live.end()) {
                drop = it->second;
                m_live.erase(it);
                if (Keep(raw, drop, now))
                    return;
            }
        }
        Free(raw, drop);
    }
    // Keeps a mapping of MapZeroPages that a decode is done with; false when it is not kept (the
    // caller unmaps it).
    bool KeepMapped(uint8_t* raw, size_t bytes)
    {
        std::lock_guard guard(m_lock);
        Trim(Clock::now());
        return bytes >= kLargePageMinBytes && Keep(raw, Live{bytes, true}, Clock::now());
    }
    // Frees a block Take or Track handed out (or any other) without keeping it.
    void Drop(uint8_t* raw)
    {
        Live drop{0, false};
        {
            std::lock_guard guard(m_lock);
            const auto it = m_live.find(raw);
            if (it != m_live.end()) {
                drop = it->second;
                m_live.erase(it);
            }
        }
        Free(raw, drop);
    }
    // Tests: the blocks kept and their bytes.
    size_t Kept(size_t& bytes)
    {
        std::lock_guard guard(m_lock);
        bytes = m_total;
        return m_count;
    }
    void TrimNow()
    {
        std::lock_guard guard(m_lock);
        while (m_count)
            DropOldest();
    }
    void Touch()
    {
        if (m_hasBlocks.load(std::memory_order_relaxed)) {
            std::lock_guard guard(m_lock);
            Trim(Clock::now());
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxBlocks = 2;
    static constexpr size_t kMaxTotal = size_t(512) << 20;
    static constexpr auto kKeepFor = std::chrono::seconds(2);
    struct Block {
        uint8_t* raw = nullptr;
        size_t bytes = 0;
        Clock::time_point freed;
        bool mapped = false; // a mapping of its own, not from new[]
    };
    // A block handed out: its bytes, and whether it is a mapping.
    struct Live {
        size_t bytes = 0;
        bool mapped = false;
    };
    static void Free(uint8_t* raw, const Live& block)
    {
        if (block.mapped)
            platform::UnmapZeroPages(raw, block.bytes);
        else
            delete[] raw;
    }
    // Under the lock: keeps a block handed back, the oldest making room for it.
    bool Keep(uint8_t* raw, const Live& block, Clock::time_point now)
    {
        if (!m_keep || block.bytes > kMaxTotal)
            return false;
        while (m_count == kMaxBlocks || m_total + block.bytes > kMaxTotal)
            DropOldest();
        ZD_POISON(raw, block.bytes);
        m_blocks[m_count++] = Block{raw, block.bytes, now, block.mapped};
        m_total += block.bytes;
        m_hasBlocks.store(true, std::memory_order_relaxed);
        return true;
    }
    void DropOldest()
    {
        size_t oldest = 0;
        for (size_t i = 1; i < m_count; ++i)
            if (m_blocks[i].freed < m_blocks[oldest].freed)
                oldest = i;
        ZD_UNPOISON(m_blocks[oldest].raw, m_blocks[oldest].bytes);
        Free(m_blocks[oldest].raw, Live{m_blocks[oldest].bytes, m_blocks[oldest].mapped});
        m_total -= m_blocks[oldest].bytes;
        m_blocks[oldest] = m_blocks[--m_count];
        m_hasBlocks.store(m_count != 0, std::memory_order_relaxed);
    }
    void Trim(Clock::time_point now)
    {
        for (size_t i = 0; i < m_count;)
            if (now - m_blocks[i].freed >= kKeepFor)
                DropOldest();
            else
                ++i;
        m_hasBlocks.store(m_count != 0, std::memory_order_relaxed);
    }

    std::mutex m_lock;
    Block m_blocks[kMaxBlocks];
    size_t m_count = 0;
    size_t m_total = 0;
    std::atomic<bool> m_hasBlocks{false};
    bool m_keep = true;
    std::unordered_map<uint8_t*, Live> m_live; // photo-sized blocks handed out
};

BlockPool& Pool()
{
    static BlockPool* pool = new BlockPool; // never destroyed: records may be freed at exit
    return *pool;
}

bool KeepMappedPages(void* block, size_t bytes)
{
    return Pool().KeepMapped(static_cast<uint8_t*>(block), bytes);
}

// A decode's mappings come to the pool wherever pictures are made.
[[maybe_unused]] const bool g_mappedPagesKept = (platform::SetMappedPagesSink(&KeepMappedPages), true);

// Every block goes through the pool: only it knows which ones are photo-sized (a record's
// byteSize may be shrunk by a user that reshapes it).
void FreeRaw(uint8_t* raw)
{
    if (raw)
        Pool().Give(raw);
}

template <class Record>
void FreeRecord(Record& r)
{
    if (r.data)
        FreeRaw(r.raw);
    ZeroRecord(r);
}

// Shared by the four Alloc functions: keep when the size matches and pixels are there, else
// free and allocate afresh.
template <class Record>
int AllocRecord(Record& r, int width, int height, int bytesPerPixel)
{
    if (r.data && r.width == width && r.height == height)
        return 1;
    FreeRecord(r);
    uint32_t bytes = 0;
    if (!ByteCountFor(width, height, bytesPerPixel, bytes))
        return 0;
    const size_t total = size_t(bytes) + 16;
    uint8_t* raw = nullptr;
    if (bytes >= kLargePageMinBytes) {
        raw = Pool().Take(total);
        if (!raw) {
            raw = AllocNoThrow(int64_t(total));
            if (!raw)
                return 0;
            // Fresh pages cost a fault each on their first write, which on a photo-sized
            // picture costs more than the work that fills it; large pages fault 512 times less
            // often.
            platform::AdviseLargePages(raw, total);
            Pool().Track(raw, total);
        }
    } else {
        Pool().Touch();
        raw = AllocNoThrow(int64_t(total));
        if (!raw)
            return 0;
    }
    r.raw = raw;
    r.data = reinterpret_cast<decltype(r.data)>(AlignedStart(raw));
    r.width = width;
    r.height = height;
    r.byteSize = bytes;
    return 1;
}

} // namespace

size_t KeptPictureBlocks(size_t& bytes)
{
    return Pool().Kept(bytes);
}

void ReleaseKeptPictureBlocks()
{
    Pool().TrimNow();
}

void KeepPictureBlocks(bool keep)
{
    Pool().SetKeep(keep);
}

ImageList8::~ImageList8()
{
    FreeImageList8(*this);
}

void CopyTextBounded(char16_t* destination, int capacity, const char16_t* source)
{
    if (!destination || capacity <= 0)
        return;
    if (!source) {
        destination[0] = 0;
        return;
    }
    size_t length = 0;
    while (source[length])
        ++length;
    if (length < size_t(capacity - 1)) {
        std::memcpy(destination, source, length * sizeof(char16_t));
        destination[length] = 0;
        return;
    }
    // The result is always capacity - 1 characters: the head of the text, then "..". Tiny
    // capacities keep as much of ".." as fits.
    const int keep = capacity - 3 > 0 ? capacity - 3 : 0;
    std::memcpy(destination, source, size_t(keep) * sizeof(char16_t));
    int at = keep;
    while (at < capacity - 1)
        destination[at++] = u'.';
    destination[at] = 0;
}

void ClearImageBuffer(ImageBuffer8& image) { ZeroRecord(image); }
void ClearImageBuffer(ImageBuffer16& image) { ZeroRecord(image); }
void FreeImageBuffer(ImageBuffer8& image) { FreeRecord(image); }

void DropImageBuffer(ImageBuffer8& image)
{
    if (image.data)
        Pool().Drop(image.raw);
    ZeroRecord(image);
}
void FreeImageBuffer(ImageBuffer16& image) { FreeRecord(image); }

int AllocImage8(ImageBuffer8& image, int width, int height)
{
    if (!AllocRecord(image, width, height, 4))
        return 0;
    image.pixelCount = uint32_t(uint64_t(width) * uint64_t(height));
    return 1;
}

int AllocImage16(ImageBuffer16& image, int width, int height)
{
    if (!AllocRecord(image, width, height, 8))
        return 0;
    image.pixelCount = uint32_t(uint64_t(width) * uint64_t(height));
    return 1;
}

int AllocPlane8(Plane8& plane, int width, int height)
{
    return AllocRecord(plane, width, height, 1);
}

int AllocPlane16(Plane16& plane, int width, int height)
{
    if (!AllocRecord(plane, width, height, 2))
        return 0;
    plane.pixelCount = uint32_t(uint64_t(width) * uint64_t(height));
    return 1;
}

void FreePlane8(Plane8& plane)
{
    FreeRaw(plane.raw);
    plane.raw = nullptr;
    plane.data = nullptr;
}

void FreePlane16(Plane16& plane)
{
    FreeRaw(plane.raw);
    plane.raw = nullptr;
    plane.data = nullptr;
}

void DeleteImage8(ImageBuffer8* image)
{
    if (!image)
        return;
    FreeImageBuffer(*image);
    delete image;
}

namespace {

template <class Image>
int CopyImageRecord(Image& destination, const Image& source, int (*alloc)(Image&, int, int))
{
    if (!source.data)
        return 0;
    if (&destination == &source)
        return 1;
    if (destination.data && destination.byteSize == source.byteSize) {
        // Render and preview paths copy into the same record every frame: reuse its memory
        // even when the shape differs.
        destination.width = source.width;
        destination.height = source.height;
        destination.pixelCount = source.pixelCount;
    } else if (!alloc(destination, source.width, source.height)) {
        return 0;
    }
    destination.byteSize = source.byteSize;
    std::memcpy(destination.data, source.data, source.byteSize);
    return 1;
}

template <class Plane>
int CopyPlaneRecord(Plane& destination, const Plane& source, int (*alloc)(Plane&, int, int))
{
    if (!source.data)
        return 0;
    if (&destination == &source)
        return 1;
    if (!alloc(destination, source.width, source.height))
        return 0;
    std::memcpy(destination.data, source.data, source.byteSize);
    return 1;
}

} // namespace

int CopyImage8(ImageBuffer8& destination, const ImageBuffer8& source)
{
    return CopyImageRecord(destination, source, &AllocImage8);
}

int CopyImage16(ImageBuffer16& destination, const ImageBuffer16& source)
{
    return CopyImageRecord(destination, source, &AllocImage16);
}

int CopyPlane8(Plane8& destination, const Plane8& source)
{
    return CopyPlaneRecord(destination, source, &AllocPlane8);
}

int CopyPlane16(Plane16& destination, const Plane16& source)
{
    return CopyPlaneRecord(destination, source, &AllocPlane16);
}

int ExtractChannel16(Plane16& plane, const ImageBuffer16& image, int channel)
{
    if (!image.data || channel < 0 || channel > 3)
        return 0;
    if (!AllocPlane16(plane, image.width, image.height))
        return 0;
    const uint16_t* src = image.data + channel;
    uint16_t* dst = plane.data;
    for (uint32_t i = 0; i < image.pixelCount; ++i)
        dst[i] = src[size_t(i) * 4];
    return 1;
}

int RotateImage8Right(ImageBuffer8& destination, const ImageBuffer8& source)
{
    if (!source.data)
        return 0;
    ImageBuffer8 rotated;
    ImageBuffer8& out = &destination == &source ? rotated : destination;
    if (!AllocImage8(out, source.height, source.width))
        return 0;
    const uint32_t* src = reinterpret_cast<const uint32_t*>(source.data);
    uint32_t* dst = reinterpret_cast<uint32_t*>(out.data);
    const int srcW = source.width;
    const int srcH = source.height;
    // Destination row i is source column i read from the bottom up.
    for (int i = 0; i < srcW; ++i) {
        uint32_t* row = dst + size_t(i) * size_t(srcH);
        for (int j = 0; j < srcH; ++j)
            row[j] = src[size_t(srcH - 1 - j) * size_t(srcW) + size_t(i)];
    }
    if (&out == &rotated) {
        FreeImageBuffer(destination);
        destination = rotated;
    }
    return 1;
}

int UnionPlane8(Plane8& plane, const Plane8& mask)
{
    if (!mask.data)
        return 0;
    if (!plane.data || plane.width != mask.width || plane.height != mask.height)
        return CopyPlane8(plane, mask);
    uint8_t* p = plane.data;
    const uint8_t* m = mask.data;
    for (uint32_t i = 0; i < plane.byteSize; ++i) {
        if (m[i])
            p[i] = uint8_t(p[i] + (255 - p[i]) * m[i] / 255);
    }
    return 1;
}

int SubtractPlane8(Plane8& plane, const Plane8& mask)
{
    if (!mask.data)
        return 0;
    // Taking something away from no selection leaves no selection.
    if (!plane.data)
        return 1;
    if (plane.width != mask.width || plane.height != mask.height)
        return 0;
    uint8_t* p = plane.data;
    const uint8_t* m = mask.data;
    for (uint32_t i = 0; i < plane.byteSize; ++i) {
        if (m[i])
            p[i] = uint8_t(p[i] - p[i] * m[i] / 255);
    }
    return 1;
}
