/*
 * Tracks how far the reader has read. Append frees cached messages below that mark, at most
 * MAX_FREES_PER_APPEND per call, so a backlog is freed over several appends. A non-negative result
 * from the base reads counts as a successful read.
 */
#include "flow/QueueCachedFlow.h"

namespace varno_nkt {

CQueueCachedFlow::CQueueCachedFlow(bool syncUnder, int maxCount, int blockSize, int spareBlocks)
    : CCachedFlow(syncUnder, maxCount, blockSize, spareBlocks),
      m_nLastReadId(-1),
      m_bQueueMode(true) {}

int CQueueCachedFlow::GetAddress(int id, void** address) {
    // Reading id 5 by address sets the mark to 4, so message 5 stays while the caller holds its
    // pointer.
    int length = CCachedFlow::GetAddress(id, address);
    if (length >= 0) {
        m_nLastReadId = id - 1;
    }
    return length;
}

int CQueueCachedFlow::GetCopy(int id, void* buffer, int length) {
    int copied = CCachedFlow::GetCopy(id, buffer, length);
    if (copied >= 0) {
        m_nLastReadId = id;
    }
    return copied;
}

bool CQueueCachedFlow::Truncate(int count) {
    if (!CCachedFlow::Truncate(count)) {
        return false;
    }
    // The mark is pulled back to count - 1, the last id that can remain; Truncate(3) with mark 7
    // gives mark 2.
    if (count < m_nLastReadId) {
        m_nLastReadId = count - 1;
    }
    return true;
}

int CQueueCachedFlow::Append(const void* data, int length) {
    if (m_bQueueMode) {
        // The message at the last read id itself stays.
        for (int i = 0; i < MAX_FREES_PER_APPEND && GetFirstCachedId() < m_nLastReadId; ++i) {
            // A failed free ends the loop; the append still happens.
            if (!FreeFirstCached()) {
                break;
            }
        }
    }
    return CCachedFlow::Append(data, length);
}

void CQueueCachedFlow::Clear() {
    CCachedFlow::Clear();
    // -1 means nothing has been read.
    m_nLastReadId = -1;
}

} // namespace varno_nkt
