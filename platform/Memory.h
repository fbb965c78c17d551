// Memory pages: asking the kernel to map a block's pages ahead of their first write, giving
// pages back, and whether a page is in memory already.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

size_t MemoryPageSize();

// Maps the pages of [begin, begin + bytes) for writing without changing their contents (zero
// pages of a new block stay zero). False when the kernel cannot do it (before Linux 5.14).
bool PopulatePagesForWrite(void* begin, size_t bytes);

// Asks the kernel to back the 2 MiB-aligned part of [begin, begin + bytes) with large pages:
// a picture's first writes then fault once per 2 MiB instead of once per 4 KiB page. Contents
// are unchanged; false when the kernel does not take the advice (the block still works).
bool AdviseLargePages(void* begin, size_t bytes);

// A block of zero pages of its own mapping, page-aligned, or nullptr: never from the heap, whose
// reuse of freed memory would have to clear it first. UnmapZeroPages gives it back.
void* MapZeroPages(size_t bytes);
void UnmapZeroPages(void* block, size_t bytes);
// The same, starting on a 2 MiB boundary with large pages asked for: a block kept for work that
// comes again faults a few large pages once instead of a small page every 4 KiB.
void* MapLargeZeroPages(size_t bytes);
// Where a block of MapZeroPages goes once its user is done with it: to the sink when one is set
// and takes it (the picture blocks kept a moment, so that the next photo-sized picture writes
// into these pages instead of faulting fresh ones), else unmapped. The sink then owns it.
using MappedPagesSink = bool (*)(void* block, size_t bytes);
void SetMappedPagesSink(MappedPagesSink sink);
void HandOnMappedPages(void* block, size_t bytes);
// A mapping of MapZeroPages made `newBytes` long (maybe moved): its pages keep their contents,
// the ones added are zero. nullptr when it cannot be; the block is unmapped then.
void* GrowMappedPages(void* block, size_t bytes, size_t newBytes);

// Gives the whole pages inside [begin, begin + bytes) back to the system: their contents are
// gone, and their next touch maps zero pages afresh. False when no page was given back.
bool ReleasePages(void* begin, size_t bytes);

// Whether the page holding address is in memory.
bool IsPageResident(const void* address);

} // namespace platform
