// Large zeroed blocks whose pages are committed only as they are written, every time they are
// made. calloc gives no such promise once the C library has reused freed memory (it then clears
// the block itself, touching every page), so blocks of a page or more are mapped directly and
// unmapped when freed.
#pragma once

#include <cstddef>

namespace varno_nkt {

class CZeroedMemory {
public:
    // Blocks from this size on are mapped, and so start on a page; smaller ones come from the
    // heap. A block shares no cache line with another: copies into it run at full speed.
    static constexpr size_t kMapThreshold = 4096;
    static constexpr size_t kHeapAlignment = 64;

    // Zeroed memory of at least one byte; null when none could be had.
    static void* Allocate(size_t size);
    // size must be the one given to Allocate.
    static void Free(void* memory, size_t size);
};

} // namespace varno_nkt
