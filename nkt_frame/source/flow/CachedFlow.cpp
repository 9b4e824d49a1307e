#include "flow/CachedFlow.h"

#include "event/EventMonitor.h"
#include "event/Fault.h"
#include "event/PrintedTexts.h"
#include "platform/ZeroedMemory.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace varno_nkt {

namespace {
constexpr size_t kPageTableBytes = CCachedFlow::PAGE_SLOTS * sizeof(TCachedFlowNode*);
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
      m_pages(static_cast<TCachedFlowNode**>(CZeroedMemory::Allocate(kPageTableBytes))),
      m_nPagesInUse(0),
      m_nCommPhaseNo(0),
      m_pAppendListener(nullptr) {
    CCachedFlow::Clear();
}

CCachedFlow::~CCachedFlow() {
    delete m_pUnderFlow;
    CCachedFlow::Clear();
    CZeroedMemory::Free(m_pages, kPageTableBytes);
}

TCachedFlowNode* CCachedFlow::Node(int id) const {
    if (m_pages == nullptr || id < 0 || id >= m_nCount) {
        return nullptr;
    }
    TCachedFlowNode* page = m_pages[id / NODES_PER_PAGE];
    return page != nullptr ? &page[id % NODES_PER_PAGE] : nullptr;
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
        m_cacheList.PopFront(node->length);
    }
    node->address = nullptr;
    ++m_nFirstCachedId;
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
    if (m_nMaxCount > 0 && m_nCount - m_nFirstCachedId >= m_nMaxCount) {
        // Only what the under-flow already holds may leave memory; evicting the message it
        // still lacks would lose that message.
        if (m_pUnderFlow != nullptr && m_pUnderFlow->GetCount() <= m_nFirstCachedId) {
            return -1;
        }
        FreeFirstCached();
    }

    // The index entry is secured before the bytes are stored, so that a failure leaves no
    // bytes in the cache list that no entry accounts for.
    int page = old / NODES_PER_PAGE;
    if (m_pages == nullptr || page >= PAGE_SLOTS) {
        CEventMonitor::Instance().Report(LOG_CRITICAL, "NewTCachedFlowNode", kNoNodePageReport);
        return -1;
    }
    if (m_pages[page] == nullptr) {
        m_pages[page] = static_cast<TCachedFlowNode*>(CZeroedMemory::Allocate(kNodePageBytes));
        if (m_pages[page] == nullptr) {
            CEventMonitor::Instance().Report(LOG_CRITICAL, "NewTCachedFlowNode",
                                             kNoNodePageReport);
            return -1;
        }
        m_nPagesInUse = std::max(m_nPagesInUse, page + 1);
    }

    char* address = nullptr;
    if (withData) {
        address = m_cacheList.PushBack(data, length);
        if (address == nullptr) {
            CEventMonitor::Instance().Report(LOG_CRITICAL, "CCachedFlow", kNullAddressReport,
                                             length);
        }
    }
    TCachedFlowNode& node = m_pages[page][old % NODES_PER_PAGE];
    node.address = address;
    node.length = length;
    ++m_nCount;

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
    if (m_pages != nullptr) {
        for (int i = 0; i < m_nPagesInUse; ++i) {
            if (m_pages[i] != nullptr) {
                CZeroedMemory::Free(m_pages[i], kNodePageBytes);
                m_pages[i] = nullptr;
            }
        }
    }
    m_nPagesInUse = 0;
    m_cacheList.Clear();
}

void CCachedFlow::SetCommPhaseNo(int16_t commPhaseNo) {
    if (commPhaseNo != m_nCommPhaseNo) {
        Clear();
        m_nCommPhaseNo = commPhaseNo;
    }
    if (m_pUnderFlow != nullptr) {
        m_pUnderFlow->SetCommPhaseNo(commPhaseNo);
    }
}

bool CCachedFlow::Truncate(int count) {
    if (m_pUnderFlow == nullptr) {
        if (count != 0) {
            NKT_DESIGN_ERROR(text::kCachedFlowTruncateFault);
        }
        Clear();
        return true;
    }
    if (!m_pUnderFlow->Truncate(count)) {
        return false;
    }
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
    std::vector<char> buffer(m_nBlockSize > 0 ? m_nBlockSize : 1);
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
    return flow;
}

void CCachedFlow::SetAppendListener(CFlowAppendListener* listener) { m_pAppendListener = listener; }

void CCachedFlow::ClearAppendListener() { m_pAppendListener = nullptr; }

} // namespace varno_nkt
