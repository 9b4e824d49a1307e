// The request queue of one dialog topic for one session: application threads append under its
// mutex while the session's publish end point reads it on the reactor thread.
#pragma once

#include "event/Mutex.h"
#include "flow/QueueCachedFlow.h"

#include <atomic>

class CFtdcUserDialogFlow : public varno_nkt::CQueueCachedFlow {
public:
    enum {
        MAX_ENTRIES = 10000,
        BLOCK_SIZE = 262144,
        // Emptied blocks kept for the next requests; more are made for a burst and given back.
        SPARE_BLOCKS = 1,
    };

    CFtdcUserDialogFlow();
    ~CFtdcUserDialogFlow() override;

    // The count as of the last locked operation; may lag one append behind, never ahead.
    int GetCount() override;
    int GetAddress(int id, void** address) override;
    int GetCopy(int id, void* buffer, int length) override;
    bool Truncate(int count) override;
    // -1, appending nothing, while MAX_ENTRIES entries are still held and none of them has been
    // sent: the base would otherwise evict the oldest one before it was sent.
    int Append(const void* data, int length) override;
    // The listener is woken after the count is refreshed, so the woken reader sees the new entry.
    void SetAppendListener(varno_nkt::CFlowAppendListener* listener) override;
    void ClearAppendListener() override;

    // Entries appended and not yet freed.
    int GetHeldCount();

private:
    int HeldCount() { return CQueueCachedFlow::GetCount() - GetFirstCachedId(); }
    void RefreshCount() { m_nCachedCount.store(CQueueCachedFlow::GetCount(), std::memory_order_relaxed); }

    std::atomic<int> m_nCachedCount;
    varno_nkt::CMutex m_mutex;
    std::atomic<varno_nkt::CFlowAppendListener*> m_pListener;
};
