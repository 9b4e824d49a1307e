/*
 * Runs are appended at the tail block and released from the head block: a run goes after the
 * tail's live bytes, to the start of the tail when it holds none, or into a new block taken from
 * the spare chain or allocated. A head block that PopFront empties is recycled once another block
 * follows it, and a new block is only added behind a tail with live bytes, so only the last block
 * can hold none, and IsEmpty and PeekFront need look only at the head. As runs never span blocks,
 * popping each run's length in push order releases exactly that run.
 */
#include "flow/CacheList.h"

#include "event/EventMonitor.h"
#include "platform/ZeroedMemory.h"

#include <cstring>
#include <new>

namespace varno_nkt {

namespace {
constexpr char kDataLostReport[] =
    "CacheList:PushBack, Data lost as it is too big, dataLen[%d], bufferLen[%d]!!!";
} // namespace

CCacheList::CCacheList(int blockSize, int spareCount)
    : m_pHead(nullptr),
      m_pTail(nullptr),
      m_nBlockSize(blockSize > 0 ? blockSize : 0),
      m_nSpareLimit(spareCount > 0 ? spareCount : 0),
      m_nSpareCount(0),
      m_pSpare(nullptr) {}

CCacheList::~CCacheList() {
    FreeChain(m_pHead);
    FreeChain(m_pSpare);
}

size_t CCacheList::BlockBytes() const {
    // A block size of 0 still allocates one byte, so that every block has memory; only empty runs
    // fit such a block.
    return m_nBlockSize > 0 ? static_cast<size_t>(m_nBlockSize) : 1;
}

void CCacheList::FreeChain(TBlock* block) const {
    while (block != nullptr) {
        TBlock* next = block->next;
        CZeroedMemory::Free(block->memory, BlockBytes());
        delete block;
        block = next;
    }
}

CCacheList::TBlock* CCacheList::MakeBlock() {
    char* memory = static_cast<char*>(CZeroedMemory::Allocate(BlockBytes()));
    if (memory == nullptr) {
        return nullptr;
    }
    TBlock* block = new (std::nothrow) TBlock{m_nBlockSize, memory, 0, memory, nullptr};
    if (block == nullptr) {
        CZeroedMemory::Free(memory, BlockBytes());
    }
    return block;
}

CCacheList::TBlock* CCacheList::TakeBlock() {
    if (m_pSpare == nullptr) {
        return MakeBlock();
    }
    TBlock* block = m_pSpare;
    m_pSpare = block->next;
    --m_nSpareCount;
    block->next = nullptr;
    return block;
}

void CCacheList::Recycle(TBlock* block) {
    block->firstLive = block->memory;
    block->liveBytes = 0;
    if (m_nSpareCount >= m_nSpareLimit) {
        // Cut from the chain so that FreeChain gives back this block alone.
        block->next = nullptr;
        FreeChain(block);
        return;
    }
    block->next = m_pSpare;
    m_pSpare = block;
    ++m_nSpareCount;
}

char* CCacheList::PushBack(const void* data, int length) {
    if (length < 0 || (length > 0 && data == nullptr)) {
        return nullptr;
    }
    // Refused before a block is taken: an empty block left in front of the data would hide it
    // from PeekFront and IsEmpty, and would take the pops meant for the data.
    if (length > m_nBlockSize) {
        CEventMonitor::Instance().Report(LOG_ERROR, "nkt_frame", kDataLostReport, length,
                                         m_nBlockSize);
        return nullptr;
    }
    if (m_pTail == nullptr) {
        m_pHead = m_pTail = TakeBlock();
        if (m_pTail == nullptr) {
            return nullptr;
        }
    }
    TBlock* tail = m_pTail;
    // The end of the stored bytes: space freed at the front of a block is not reused while any
    // byte in it lives. Example: size 100, firstLive at offset 30 with 50 live bytes gives used
    // 80, so a run of 20 fits at offset 80 and one of 25 goes to a new block.
    int used = static_cast<int>(tail->firstLive - tail->memory) + tail->liveBytes;
    char* at;
    if (tail->size - used >= length) {
        at = tail->firstLive + tail->liveBytes;
    } else if (tail->liveBytes == 0) {
        // The run fits, as its length was checked against the block size above.
        tail->firstLive = tail->memory;
        at = tail->memory;
    } else {
        TBlock* block = TakeBlock();
        if (block == nullptr) {
            return nullptr;
        }
        tail->next = block;
        m_pTail = tail = block;
        at = block->memory;
    }
    if (length > 0) {
        memcpy(at, data, length);
    }
    tail->liveBytes += length;
    return at;
}

int CCacheList::PopFront(int length) {
    TBlock* head = m_pHead;
    if (head == nullptr) {
        return 0;
    }
    int n = length < head->liveBytes ? length : head->liveBytes;
    if (n < 0) {
        n = 0;
    }
    head->firstLive += n;
    head->liveBytes -= n;
    // The last block stays in place even when empty, so m_pTail remains valid and the next
    // PushBack rewinds it to its start.
    if (head->liveBytes == 0 && head->next != nullptr) {
        m_pHead = head->next;
        Recycle(head);
    }
    return n;
}

char* CCacheList::PeekFront(int* length) {
    if (m_pHead == nullptr || m_pHead->liveBytes == 0) {
        return nullptr;
    }
    if (*length > m_pHead->liveBytes) {
        *length = m_pHead->liveBytes;
    }
    return m_pHead->firstLive;
}

bool CCacheList::IsEmpty() const {
    return m_pHead == nullptr || m_pHead->liveBytes == 0 || m_pHead->firstLive == nullptr;
}

void CCacheList::Clear() {
    while (!IsEmpty()) {
        // Each pop empties the head, which moves on to the next block, until only the last,
        // emptied block is left.
        PopFront(m_pHead->liveBytes);
    }
}

} // namespace varno_nkt
