// A first-in, first-out store of byte runs in large blocks that are recycled, never returned,
// so that a steady stream of messages allocates nothing. A run never spans two blocks.
#pragma once

#include <cstddef>

namespace varno_nkt {

class CCacheList {
public:
    // One empty block in use and spareCount more made ready (zeroed memory, committed lazily).
    CCacheList(int blockSize, int spareCount);
    virtual ~CCacheList();

    CCacheList(const CCacheList&) = delete;
    CCacheList& operator=(const CCacheList&) = delete;

    // Stores a copy of the bytes and returns its address; null when it is larger than a block
    // or no block could be made.
    char* PushBack(const void* data, int length);
    // Releases up to length bytes from the front of the oldest block; returns how many.
    int PopFront(int length);
    // The first live byte of the oldest block, with *length clipped to that block's live bytes;
    // null when it holds none.
    char* PeekFront(int* length);
    bool IsEmpty() const;
    // Releases everything; all blocks but the one in use go back to the spare list.
    void Clear();

    int GetBlockSize() const { return m_nBlockSize; }

private:
    struct TBlock {
        int size;
        char* memory;
        int liveBytes;
        char* firstLive;
        TBlock* next;
        bool ownsMemory;
    };

    TBlock* MakeBlock();
    TBlock* TakeBlock();
    void FreeChain(TBlock* block) const;
    size_t BlockBytes() const;
    size_t ArenaBytes() const;
    void MakeSpares();

    TBlock* m_pHead;
    TBlock* m_pTail;
    int m_nBlockSize;
    int m_nSpareCount;
    TBlock* m_pSpare;
    // One zeroed allocation behind all spare blocks, its pages committed only as blocks are
    // first written.
    char* m_pSpareArena;
};

} // namespace varno_nkt
