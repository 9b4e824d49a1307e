// A flow that keeps its messages in memory: the bytes in the blocks of a cache list, found
// through a two-level index (page, entry), optionally over an under-flow that holds the rest.
// Index pages come as messages are appended and go once every message on them has left memory,
// so the index holds what the flow holds, not what it has ever held.
#pragma once

#include "flow/CacheList.h"
#include "flow/Flow.h"
#include "flow/FlowAppendListener.h"

#include <cstdint>

namespace varno_nkt {

// One index entry. A null address: the message was evicted, freed or never stored.
struct TCachedFlowNode {
    char* address;
    int32_t length;
};

class CCachedFlow : public CFlow {
public:
    enum {
        NODES_PER_PAGE = 4096,
    };

    // syncUnder: appends are passed on to an under-flow that is in step. maxCount: most messages
    // held in memory (0 or less: no limit). blockSize is also the largest message held.
    CCachedFlow(bool syncUnder, int maxCount, int blockSize, int spareBlocks);
    ~CCachedFlow() override;

    CCachedFlow(const CCachedFlow&) = delete;
    CCachedFlow& operator=(const CCachedFlow&) = delete;

    int GetCount() override;
    int16_t GetCommPhaseNo() override;
    int GetAddress(int id, void** address) override;
    int GetCopy(int id, void* buffer, int length) override;
    void SetCommPhaseNo(int16_t commPhaseNo) override;
    // Without an under-flow only a cut to 0 is possible; any other count is a design error.
    bool Truncate(int count) override;
    int Append(const void* data, int length) override;
    int* GetCountPtr() override;

    // Takes ownership of flow, adopts its phase and reloads its messages.
    virtual int AttachUnderFlow(CFlow* flow);
    // Gives the under-flow back to the caller, who then owns it.
    virtual CFlow* DetachUnderFlow();
    virtual void Clear();
    virtual void SetAppendListener(CFlowAppendListener* listener);
    virtual void ClearAppendListener();

protected:
    // Drops the oldest message held in memory (its id stays counted); false when none is held.
    bool FreeFirstCached();
    int GetFirstCachedId() const { return m_nFirstCachedId; }

private:
    TCachedFlowNode* Node(int id) const;
    // The ring slot of a page held.
    TCachedFlowNode** PageSlot(int page) const { return &m_ring[page & (m_nRingSize - 1)]; }
    bool AddPage(int page);
    // Drops the pages that hold only ids below the first one in memory.
    void DropFreedPages();
    void ReleasePage(TCachedFlowNode* page);
    // The append itself; withData false records the id with no message behind it.
    int Store(const void* data, int length, bool withData);
    // Clears and refills from the under-flow.
    void Reload();

    bool m_bSyncUnder;
    CFlow* m_pUnderFlow;
    int m_nFirstCachedId;
    int m_nMaxCount;
    int m_nBlockSize;
    CCacheList m_cacheList;
    int m_nCount;
    // The pages held, m_nFirstPage on, in a ring of page slots that grows by doubling.
    TCachedFlowNode** m_ring;
    int m_nRingSize;
    int m_nFirstPage;
    int m_nPageCount;
    // One freed page kept, so that a flow whose ids cross page ends maps nothing.
    TCachedFlowNode* m_pSparePage;
    int16_t m_nCommPhaseNo;
    CFlowAppendListener* m_pAppendListener;
};

} // namespace varno_nkt
