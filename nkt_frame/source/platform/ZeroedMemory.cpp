/*
 * Small blocks come from aligned_alloc and are cleared by hand; larger ones are fresh anonymous
 * mappings, which the kernel hands out already zeroed.
 */
#include "platform/ZeroedMemory.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace varno_nkt {

void* CZeroedMemory::Allocate(size_t size) {
    if (size < kMapThreshold) {
        // aligned_alloc wants a multiple of the alignment: 100 rounds to 128 and 0 becomes 64.
        size_t rounded = size > 0 ? (size + kHeapAlignment - 1) & ~(kHeapAlignment - 1)
                                  : kHeapAlignment;
        void* memory = aligned_alloc(kHeapAlignment, rounded);
        if (memory != nullptr) {
            memset(memory, 0, rounded);
        }
        return memory;
    }
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return nullptr;
    }
    // A huge page would commit 2 MB at the first byte written.
    madvise(memory, size, MADV_NOHUGEPAGE);
    return memory;
}

void CZeroedMemory::Free(void* memory, size_t size) {
    if (memory == nullptr) {
        return;
    }
    // The release path is chosen by the same threshold as in Allocate.
    if (size < kMapThreshold) {
        free(memory);
    } else {
        munmap(memory, size);
    }
}

} // namespace varno_nkt
