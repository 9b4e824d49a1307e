#include "platform/ZeroedMemory.h"

#include "channelprotocol/ChannelProtocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace varno_nkt;

namespace {

// Every block is made, written all over and freed three times, as a cache's blocks are between
// sessions: each new one comes zeroed, aligned for full-speed copies, and from a page on holds
// no page it has not been written.
TEST(CZeroedMemory, EveryBlockComesZeroedAlignedAndUncommittedAfterAFree) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const struct {
        size_t size;
        size_t alignment;
        bool uncommitted;
    } kCases[] = {
        {100, 64, false},
        {page, page, true},
        {CChannelProtocol::SEND_CACHE_BLOCK_SIZE, page, true},
        {1 << 20, page, true},
    };
    for (const auto& c : kCases) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(testing::Message() << c.size << " bytes, round " << round);
            char* block = static_cast<char*>(CZeroedMemory::Allocate(c.size));
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % c.alignment, 0u);
            if (c.uncommitted) {
                std::vector<unsigned char> resident((c.size + page - 1) / page);
                ASSERT_EQ(mincore(block, c.size, resident.data()), 0);
                for (size_t i = 0; i < resident.size(); ++i) {
                    ASSERT_EQ(resident[i] & 1, 0) << "page " << i;
                }
            }
            ASSERT_EQ(std::vector<char>(block, block + c.size), std::vector<char>(c.size, 0));
            memset(block, 0x5a, c.size);
            CZeroedMemory::Free(block, c.size);
        }
    }
}

} // namespace
