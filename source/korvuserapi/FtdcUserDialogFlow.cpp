/*
 * The dialog flow wraps the cached queue flow so that every read, truncate and append runs under
 * one mutex. After each of these it copies the base count into an atomic, which GetCount reads
 * without locking. Append limits how many entries are held, first freeing entries the reader has
 * already passed.
 */
#include "korvuserapi/FtdcUserDialogFlow.h"

using varno_nkt::CLockGuard;

CFtdcUserDialogFlow::CFtdcUserDialogFlow()
    : CQueueCachedFlow(false, MAX_ENTRIES, BLOCK_SIZE, SPARE_BLOCKS), m_nCachedCount(0),
      m_pListener(nullptr) {
    SetQueueMode(true);
    RefreshCount();
}

CFtdcUserDialogFlow::~CFtdcUserDialogFlow() = default;

// The relaxed atomic read takes no mutex, so a reader never waits behind an appender.
int CFtdcUserDialogFlow::GetCount() { return m_nCachedCount.load(std::memory_order_relaxed); }

int CFtdcUserDialogFlow::GetAddress(int id, void** address) {
    CLockGuard guard(m_mutex);
    int length = CQueueCachedFlow::GetAddress(id, address);
    RefreshCount();
    return length;
}

int CFtdcUserDialogFlow::GetCopy(int id, void* buffer, int length) {
    CLockGuard guard(m_mutex);
    int copied = CQueueCachedFlow::GetCopy(id, buffer, length);
    RefreshCount();
    return copied;
}

bool CFtdcUserDialogFlow::Truncate(int count) {
    CLockGuard guard(m_mutex);
    bool done = CQueueCachedFlow::Truncate(count);
    RefreshCount();
    return done;
}

int CFtdcUserDialogFlow::Append(const void* data, int length) {
    int id;
    {
        CLockGuard guard(m_mutex);
        // HeldCount is the base count minus the first cached id: with count 10000 and first cached
        // id 0, 10000 are held and the flow is full.
        if (HeldCount() >= MAX_ENTRIES) {
            // Entries already sent make room first; otherwise a full flow, which frees only on
            // append, would refuse every request for the rest of the session.
            for (int i = 0; i < MAX_FREES_PER_APPEND && GetFirstCachedId() < GetLastReadId(); ++i) {
                FreeFirstCached();
            }
            if (HeldCount() >= MAX_ENTRIES) {
                return -1;
            }
        }
        id = CQueueCachedFlow::Append(data, length);
        RefreshCount();
    }
    // The listener is read and notified after the guard's scope ends, so Notify runs without
    // m_mutex held.
    varno_nkt::CFlowAppendListener* listener = m_pListener.load(std::memory_order_relaxed);
    // A refused append (-1) notifies no one.
    if (id >= 0 && listener != nullptr) {
        listener->Notify();
    }
    return id;
}

void CFtdcUserDialogFlow::SetAppendListener(varno_nkt::CFlowAppendListener* listener) {
    m_pListener.store(listener, std::memory_order_relaxed);
}

void CFtdcUserDialogFlow::ClearAppendListener() { m_pListener.store(nullptr, std::memory_order_relaxed); }

int CFtdcUserDialogFlow::GetHeldCount() {
    CLockGuard guard(m_mutex);
    return HeldCount();
}
