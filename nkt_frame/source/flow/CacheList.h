// A first-in, first-out store of byte runs in large blocks, made as runs need them. A few emptied
// blocks are kept for reuse, so that a steady stream of messages allocates nothing; the rest are
// given back, so that the list holds memory in proportion to its live bytes. A run never spans
// two blocks.
#pragma once

#include <cstddef>

namespace varno_nkt {

class CCacheList {
public:
    // No block is made before the first run; up to spareCount emptied blocks are kept.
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
    // Releases everything; the emptied blocks are kept or given back as by PopFront.
    void Clear();

    int GetBlockSize() const { return m_nBlockSize; }

private:
    struct TBlock {
        int size;
        char* memory;
        int liveBytes;
        char* firstLive;
        TBlock* next;
    };

    TBlock* MakeBlock();
    TBlock* TakeBlock();
    // Keeps an emptied block for reuse, or gives it back when enough are kept.
    void Recycle(TBlock* block);
    void FreeChain(TBlock* block) const;
    size_t BlockBytes() const;

    TBlock* m_pHead;
    TBlock* m_pTail;
    int m_nBlockSize;
    // Most emptied blocks kept, and how many are.
    int m_nSpareLimit;
    int m_nSpareCount;
    TBlock* m_pSpare;
};

} // namespace varno_nkt
