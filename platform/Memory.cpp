// Memory pages: page size, mapping pages ahead of writes, giving pages back, and whether a page is
// resident.
#include "platform/Memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#ifndef MADV_POPULATE_WRITE
// Defined here when the system headers lack it, so the call compiles; a kernel that does not know
// the advice makes madvise fail and the call return false.
#define MADV_POPULATE_WRITE 23
#endif

namespace platform {

size_t MemoryPageSize()
{
    // Asked once under the static's thread-safe initialisation; 4096 if sysconf fails.
    static const size_t size = [] {
        const long s = sysconf(_SC_PAGESIZE);
        return s > 0 ? static_cast<size_t>(s) : size_t(4096);
    }();
    return size;
}

bool PopulatePagesForWrite(void* begin, size_t bytes)
{
    return bytes == 0 || madvise(begin, bytes, MADV_POPULATE_WRITE) == 0;
}

void* MapZeroPages(size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    // An anonymous private mapping starts zero-filled.
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void* MapLargeZeroPages(size_t bytes)
{
    constexpr uintptr_t kLarge = uintptr_t(2) << 20;
    if (bytes == 0)
        return nullptr;
    const uintptr_t page = MemoryPageSize();
    // The length is rounded up to whole pages: 5000 bytes with 4096-byte pages gives 8192.
    const uintptr_t length = (uintptr_t(bytes) + page - 1) & ~(page - 1);
    // Mapping 2 MiB more than needed guarantees a 2 MiB boundary with `length` bytes after it.
    void* mapped = mmap(nullptr, length + kLarge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    // The mapping's head before the boundary and its tail after the block go back.
    const uintptr_t begin = reinterpret_cast<uintptr_t>(mapped);
    // With begin at 0x7f0000100000, start is 0x7f0000200000, so 1 MiB of head is unmapped and 1
    // MiB of tail after the block.
    const uintptr_t start = (begin + kLarge - 1) & ~(kLarge - 1);
    if (start > begin)
        munmap(mapped, start - begin);
    if (begin + length + kLarge > start + length)
        munmap(reinterpret_cast<void*>(start + length), begin + length + kLarge - (start + length));
    // The advice's result is ignored: the block works without large pages.
    madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(start);
}

void UnmapZeroPages(void* block, size_t bytes)
{
    if (block)
        munmap(block, bytes);
}

namespace {
// Release on store and acquire on load let a thread handing on pages see the sink's setup done
// before it was set.
std::atomic<MappedPagesSink> g_mappedPagesSink{nullptr};
} // namespace

void SetMappedPagesSink(MappedPagesSink sink)
{
    g_mappedPagesSink.store(sink, std::memory_order_release);
}

void HandOnMappedPages(void* block, size_t bytes)
{
    if (!block)
        return;
    const MappedPagesSink sink = g_mappedPagesSink.load(std::memory_order_acquire);
    // A sink that returns false leaves the block here, and it is unmapped.
    if (!sink || !sink(block, bytes))
        UnmapZeroPages(block, bytes);
}

void* GrowMappedPages(void* block, size_t bytes, size_t newBytes)
{
    void* grown = mremap(block, bytes, newBytes, MREMAP_MAYMOVE);
    if (grown != MAP_FAILED)
        return grown;
    // Large-page advice on the block's 2 MiB-aligned middle left it in up to three areas, which
    // mremap does not take as one: each is moved to its place in a new mapping of the new size.
    void* target = mmap(nullptr, newBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    constexpr uintptr_t kLarge = uintptr_t(2) << 20;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(block), end = begin + bytes;
    // For begin 0x1000 and 0x500000 bytes the cuts are 0x1000, 0x200000, 0x400000 and 0x501000:
    // head, aligned middle and tail, each possibly empty.
    const uintptr_t middle = std::min((begin + kLarge - 1) & ~(kLarge - 1), end);
    const uintptr_t cuts[] = {begin, middle, std::max(end & ~(kLarge - 1), middle), end};
    for (int i = 0; i < 3; ++i) {
        const size_t length = cuts[i + 1] - cuts[i];
        if (length == 0)
            continue;
        // MREMAP_FIXED puts each piece at its own offset in the target, over its zero pages; the
        // target's pages beyond `bytes` stay zero.
        void* const at = target == MAP_FAILED ? MAP_FAILED
                                              : mremap(reinterpret_cast<void*>(cuts[i]), length, length,
                                                       MREMAP_MAYMOVE | MREMAP_FIXED,
                                                       static_cast<char*>(target) + (cuts[i] - begin));
        if (at == MAP_FAILED) {
            // What moved is in the target; the rest is still where it was.
            for (int j = i; j < 3; ++j)
                if (cuts[j + 1] > cuts[j])
                    munmap(reinterpret_cast<void*>(cuts[j]), cuts[j + 1] - cuts[j]);
            if (target != MAP_FAILED)
                munmap(target, newBytes);
            return nullptr;
        }
    }
    return target;
}

bool AdviseLargePages(void* begin, size_t bytes)
{
    constexpr uintptr_t kLarge = uintptr_t(2) << 20;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(begin) + kLarge - 1) & ~(kLarge - 1);
    // Only whole 2 MiB pages inside the range are advised: begin 0x100000 with 0x400000 bytes
    // gives just [0x200000, 0x400000).
    const uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + bytes) & ~(kLarge - 1);
    if (end <= start)
        return false;
    return madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE) == 0;
}

bool ReleasePages(void* begin, size_t bytes)
{
    const uintptr_t page = MemoryPageSize();
    const uintptr_t start = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
    // Partial pages at either edge are kept, since they may hold other data.
    const uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + bytes) & ~(page - 1);
    if (end <= start)
        return false;
    return madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED) == 0;
}

bool IsPageResident(const void* address)
{
    const uintptr_t page = MemoryPageSize();
    void* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) & ~(page - 1));
    unsigned char resident = 0;
    // Only the lowest bit of mincore's byte tells residence.
    return mincore(start, page, &resident) == 0 && (resident & 1) != 0;
}

} // namespace platform
