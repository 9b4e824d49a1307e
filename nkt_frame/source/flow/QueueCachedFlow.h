// A cached flow used as a queue: each append first frees messages the reader has already taken,
// at most a few per append, so memory stays bounded by what is still unread.
#pragma once

#include "flow/CachedFlow.h"

namespace varno_nkt {

class CQueueCachedFlow : public CCachedFlow {
public:
    enum {
        MAX_FREES_PER_APPEND = 10,
    };

    CQueueCachedFlow(bool syncUnder, int maxCount, int blockSize, int spareBlocks);

    // A message lent by address stays in memory until after the next read.
    int GetAddress(int id, void** address) override;
    int GetCopy(int id, void* buffer, int length) override;
    bool Truncate(int count) override;
    int Append(const void* data, int length) override;
    void Clear() override;

    void SetQueueMode(bool on) { m_bQueueMode = on; }
    bool GetQueueMode() const { return m_bQueueMode; }
    int GetLastReadId() const { return m_nLastReadId; }

private:
    int m_nLastReadId;
    bool m_bQueueMode;
};

} // namespace varno_nkt
