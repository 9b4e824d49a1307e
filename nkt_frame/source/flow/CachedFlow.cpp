/*
 * Keeps messages numbered from 0 in memory, ahead of an optional under-flow that it owns: ids
 * below m_nFirstCachedId are served by the under-flow, the rest from TCachedFlowNode entries. The
 * entries lie in pages of NODES_PER_PAGE, whose pointers sit in a ring that grows by doubling, and
 * each points at bytes held in m_cacheList. Messages are stored and evicted in id order, so each
 * eviction pops its bytes from the cache list's front. A change of phase clears the memory, and
 * attaching or truncating the under-flow rebuilds it from the under-flow's messages.
 */
#include "flow/CachedFlow.h"

#include "event/EventMonitor.h"
#include "event/Fault.h"
#include "event/PrintedTexts.h"
#include "platform/ZeroedMemory.h"

#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace varno_nkt {

namespace {
constexpr size_t kNodePageBytes = CCachedFlow::NODES_PER_PAGE * sizeof(TCachedFlowNode);
constexpr char kNullAddressReport[] = "Append node address is NULL, length[%d]!";
constexpr char kNoNodePageReport[] = "New a TCachedFlowNode faild";
} // namespace

CCachedFlow::CCachedFlow(bool syncUnder, int maxCount, int blockSize, int spareBlocks)
    : m_bSyncUnder(syncUnder),
      m_pUnderFlow(nullptr),
      m_nFirstCachedId(0),
      m_nMaxCount(maxCount),
      m_nBlockSize(blockSize > 0 ? blockSize : 0),
      m_cacheList(blockSize, spareBlocks),
      m_nCount(0),
      m_ring(nullptr),
      m_nRingSize(0),
      m_nFirstPage(0),
      m_nPageCount(0),
      m_pSparePage(nullptr),
      m_nCommPhaseNo(0),
      m_pAppendListener(nullptr) {
    // Called non-virtually, so this class's Clear runs and sets the starting state.
    CCachedFlow::Clear();
}

CCachedFlow::~CCachedFlow() {
    // The under-flow is owned: an attached flow is deleted here, a detached one is not.
    delete m_pUnderFlow;
    CCachedFlow::Clear();
    CZeroedMemory::Free(m_pSparePage, kNodePageBytes);
    delete[] m_ring;
}

TCachedFlowNode* CCachedFlow::Node(int id) const {
    if (id < 0 || id >= m_nCount) {
        return nullptr;
    }
    int page = id / NODES_PER_PAGE;
    // Pages below m_nFirstPage were released once every id in them was evicted.
    if (page < m_nFirstPage || page - m_nFirstPage >= m_nPageCount) {
        return nullptr;
    }
    return &(*PageSlot(page))[id % NODES_PER_PAGE];
}

bool CCachedFlow::AddPage(int page) {
    if (m_nPageCount == m_nRingSize) {
        // Starts at 4 and doubles, so the size stays a power of two and p & (size - 1) picks a
        // slot; each held page is copied to its slot in the larger ring.
        int size = m_nRingSize > 0 ? m_nRingSize * 2 : 4;
        TCachedFlowNode** ring = new (std::nothrow) TCachedFlowNode*[size];
        if (ring == nullptr) {
            return false;
        }
        for (int p = m_nFirstPage; p < m_nFirstPage + m_nPageCount; ++p) {
            ring[p & (size - 1)] = *PageSlot(p);
        }
        delete[] m_ring;
        m_ring = ring;
        m_nRingSize = size;
    }
    TCachedFlowNode* nodes = m_pSparePage;
    m_pSparePage = nullptr;
    if (nodes == nullptr) {
        nodes = static_cast<TCachedFlowNode*>(CZeroedMemory::Allocate(kNodePageBytes));
        if (nodes == nullptr) {
            return false;
        }
    }
    // With no page held, the new page becomes the first, whatever its number.
    if (m_nPageCount == 0) {
        m_nFirstPage = page;
    }
    *PageSlot(page) = nodes;
    ++m_nPageCount;
    return true;
}

void CCachedFlow::ReleasePage(TCachedFlowNode* page) {
    if (m_pSparePage == nullptr) {
        // One emptied page is kept, so that crossing a page boundary in a steady stream allocates
        // nothing.
        m_pSparePage = page;
    } else {
        CZeroedMemory::Free(page, kNodePageBytes);
    }
}

void CCachedFlow::DropFreedPages() {
    // A page goes only when every id in it is below m_nFirstCachedId: with m_nFirstCachedId at 2 *
    // NODES_PER_PAGE + 1, pages 0 and 1 are released.
    while (m_nPageCount > 0 && m_nFirstPage < m_nFirstCachedId / NODES_PER_PAGE) {
        ReleasePage(*PageSlot(m_nFirstPage));
        ++m_nFirstPage;
        --m_nPageCount;
    }
}

int CCachedFlow::GetCount() { return m_nCount; }

int16_t CCachedFlow::GetCommPhaseNo() { return m_nCommPhaseNo; }

int* CCachedFlow::GetCountPtr() {
    return m_pUnderFlow != nullptr ? m_pUnderFlow->GetCountPtr() : nullptr;
}

int CCachedFlow::GetAddress(int id, void** address) {
    if (id < 0) {
        return -1;
    }
    if (id < m_nFirstCachedId) {
        return m_pUnderFlow != nullptr ? m_pUnderFlow->GetAddress(id, address) : -1;
    }
    TCachedFlowNode* node = Node(id);
    // A message recorded without data is not available: nothing to point at.
    if (node == nullptr || node->address == nullptr) {
        return -1;
    }
    *address = node->address;
    return node->length;
}

int CCachedFlow::GetCopy(int id, void* buffer, int length) {
    if (id < 0) {
        return -1;
    }
    if (id < m_nFirstCachedId) {
        return m_pUnderFlow != nullptr ? m_pUnderFlow->GetCopy(id, buffer, length) : -1;
    }
    TCachedFlowNode* node = Node(id);
    if (node == nullptr || node->address == nullptr) {
        return -1;
    }
    if (node->length > length) {
        // A buffer smaller than the message ends the process rather than yielding a partial copy.
        NKT_EMERGENCY_EXIT(text::kFlowReadBufferTooSmall);
    }
    memcpy(buffer, node->address, node->length);
    return node->length;
}

bool CCachedFlow::FreeFirstCached() {
    TCachedFlowNode* node = Node(m_nFirstCachedId);
    if (node == nullptr) {
        return false;
    }
    // Only bytes that were stored may be released: popping the length of a message that never
    // reached the cache list would release the bytes of live messages.
    if (node->address != nullptr) {
        // Messages leave in id order and their bytes were pushed in the same order, so this length
        // is the run at the front of the cache list.
        m_cacheList.PopFront(node->length);
    }
    node->address = nullptr;
    ++m_nFirstCachedId;
    DropFreedPages();
    return true;
}

int CCachedFlow::Append(const void* data, int length) {
    if (length < 0 || (length > 0 && data == nullptr)) {
        return -1;
    }
    return Store(data, length, true);
}

int CCachedFlow::Store(const void* data, int length, bool withData) {
    int old = m_nCount;
    // Only messages still in memory count against the limit; a limit of 0 or less means none.
    if (m_nMaxCount > 0 && m_nCount - m_nFirstCachedId >= m_nMaxCount) {
        // Only what the under-flow already holds may leave memory; evicting the message it
        // still lacks would lose that message.
        if (m_pUnderFlow != nullptr && m_pUnderFlow->GetCount() <= m_nFirstCachedId) {
            return -1;
        }
        // Without an under-flow the oldest message is evicted anyway, and its id then reads as
        // unavailable.
        FreeFirstCached();
    }

    // The index entry is secured before the bytes are stored, so that a failure leaves no
    // bytes in the cache list that no entry accounts for.
    int page = old / NODES_PER_PAGE;
    // old at the largest int would overflow m_nCount; a page is added only when the page that old
    // needs is not held yet.
    if (old == std::numeric_limits<int>::max() ||
        (page - m_nFirstPage >= m_nPageCount && !AddPage(page))) {
        CEventMonitor::Instance().Report(LOG_CRITICAL, "NewTCachedFlowNode", kNoNodePageReport);
        return -1;
    }

    char* address = nullptr;
    if (withData) {
        address = m_cacheList.PushBack(data, length);
        // A failed push still records the message, with a null address, so that ids stay in step.
        if (address == nullptr) {
            CEventMonitor::Instance().Report(LOG_CRITICAL, "CCachedFlow", kNullAddressReport,
                                             length);
        }
    }
    TCachedFlowNode& node = (*PageSlot(page))[old % NODES_PER_PAGE];
    node.address = address;
    node.length = length;
    ++m_nCount;

    // Appended only while the under-flow holds exactly the messages before old, so that its ids
    // match this flow's; during Reload it already holds more, and nothing is appended back.
    if (m_bSyncUnder && m_pUnderFlow != nullptr && m_pUnderFlow->GetCount() == old &&
        withData) {
        m_pUnderFlow->Append(data, length);
    }
    if (m_pAppendListener != nullptr) {
        m_pAppendListener->Notify();
    }
    return old;
}

void CCachedFlow::Clear() {
    m_nCount = 0;
    m_nFirstCachedId = 0;
    // Goes through ReleasePage, so one page is kept as spare; the ring itself is kept for reuse.
    for (; m_nPageCount > 0; --m_nPageCount, ++m_nFirstPage) {
        ReleasePage(*PageSlot(m_nFirstPage));
    }
    m_nFirstPage = 0;
    m_cacheList.Clear();
}

void CCachedFlow::SetCommPhaseNo(int16_t commPhaseNo) {
    if (commPhaseNo != m_nCommPhaseNo) {
        Clear();
        m_nCommPhaseNo = commPhaseNo;
    }
    // Passed down even when unchanged, so that the under-flow's phase follows this one's.
    if (m_pUnderFlow != nullptr) {
        m_pUnderFlow->SetCommPhaseNo(commPhaseNo);
    }
}

bool CCachedFlow::Truncate(int count) {
    if (m_pUnderFlow == nullptr) {
        if (count != 0) {
            // Without an under-flow nothing could rebuild the first messages, so only a truncation
            // to 0 is expected.
            NKT_DESIGN_ERROR(text::kCachedFlowTruncateFault);
        }
        Clear();
        return true;
    }
    if (!m_pUnderFlow->Truncate(count)) {
        return false;
    }
    // Takes the phase the under-flow has after truncating and rebuilds the memory from the
    // messages it kept.
    m_nCommPhaseNo = m_pUnderFlow->GetCommPhaseNo();
    Reload();
    return true;
}

void CCachedFlow::Reload() {
    Clear();
    if (m_pUnderFlow == nullptr) {
        return;
    }
    int count = m_pUnderFlow->GetCount();
    // Each message is read through a buffer of one block, as a larger one could not be stored in
    // the cache list anyway.
    std::vector<char> buffer(m_nBlockSize > 0 ? m_nBlockSize : 1);
    // With a count limit, the oldest reloaded messages are evicted as newer ones are stored, since
    // the under-flow already holds them.
    for (int id = 0; id < count; ++id) {
        int length = m_pUnderFlow->GetCopy(id, buffer.data(), m_nBlockSize);
        // A message the under-flow cannot give keeps its id, without data.
        if (length < 0) {
            Store(nullptr, 0, false);
        } else {
            Store(buffer.data(), length, true);
        }
    }
}

int CCachedFlow::AttachUnderFlow(CFlow* flow) {
    if (flow != m_pUnderFlow) {
        // Attaching the same flow again keeps it; another flow replaces the previous one, which is
        // deleted.
        delete m_pUnderFlow;
    }
    m_pUnderFlow = flow;
    if (flow != nullptr) {
        m_nCommPhaseNo = flow->GetCommPhaseNo();
    }
    Reload();
    return 0;
}

CFlow* CCachedFlow::DetachUnderFlow() {
    CFlow* flow = m_pUnderFlow;
    m_pUnderFlow = nullptr;
    // Ownership passes back to the caller; the memory keeps its messages, and ids below
    // m_nFirstCachedId then read as unavailable.
    return flow;
}

void CCachedFlow::SetAppendListener(CFlowAppendListener* listener) { m_pAppendListener = listener; }

void CCachedFlow::ClearAppendListener() { m_pAppendListener = nullptr; }

} // namespace varno_nkt
