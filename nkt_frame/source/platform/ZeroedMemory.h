// Large zeroed blocks whose pages are committed only as they are written, every time they are
// made. calloc gives no such promise once the C library has reused freed memory (it then clears
// the block itself, touching every page), so large blocks are mapped directly and unmapped when
// freed.
#pragma once

#include <cstddef>

namespace varno_nkt {

class CZeroedMemory {
public:
    // Blocks from this size on are mapped; smaller ones come from calloc.
    static constexpr size_t kMapThreshold = 64 * 1024;

    // Zeroed memory of at least one byte; null when none could be had.
    static void* Allocate(size_t size);
    // size must be the one given to Allocate.
    static void Free(void* memory, size_t size);
};

} // namespace varno_nkt
