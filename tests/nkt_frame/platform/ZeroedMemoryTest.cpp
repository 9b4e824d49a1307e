#include "platform/ZeroedMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace varno_nkt;

namespace {

// Index pages of a cached flow are freed at every clear and made again at the next append: each
// new one comes zeroed and holds no page it has not been written.
TEST(CZeroedMemory, AMappedBlockMadeAfterAFreeIsZeroAndNotResident) {
    const size_t kSize = 1 << 20;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        char* block = static_cast<char*>(CZeroedMemory::Allocate(kSize));
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % page, 0u);
        std::vector<unsigned char> resident(kSize / page);
        ASSERT_EQ(mincore(block, kSize, resident.data()), 0);
        for (size_t i = 0; i < resident.size(); ++i) {
            ASSERT_EQ(resident[i] & 1, 0) << "page " << i;
        }
        memset(block, 0x5a, kSize);
        CZeroedMemory::Free(block, kSize);
    }
    // A small block comes from the heap, zeroed all the same.
    char* small = static_cast<char*>(CZeroedMemory::Allocate(100));
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(std::vector<char>(small, small + 100), std::vector<char>(100, 0));
    CZeroedMemory::Free(small, 100);
}

} // namespace
