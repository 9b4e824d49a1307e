// The bottom layer of every stack: reads a channel into a receive buffer that it hands up, and
// writes what comes down through a send cache, in bounded chunks.
#pragma once

#include "channelprotocol/ChannelPackage.h"
#include "channelprotocol/Protocol.h"
#include "flow/CacheList.h"

namespace varno_nkt {

class CChannel;

class CChannelProtocol : public CProtocol {
public:
    // Events raised at the owner, with this layer as the pointer and 0 as the parameter.
    enum {
        EVENT_CHANNEL_READ_ERROR = 0x1001,
        EVENT_CHANNEL_WRITE_ERROR = 0x1002,
    };
    enum {
        SEND_CACHE_BLOCK_SIZE = 32768,
        // Emptied send cache blocks kept; a backlog beyond them is made and given back.
        SEND_CACHE_SPARE_BLOCKS = 2,
        CHUNK_SIZE = 8192,
        CHUNKS_PER_FLUSH = 8,
        READS_PER_INPUT = 8,
        FLUSH_TIMER_ID = 1,
        FLUSH_INTERVAL_MS = 1000,
    };

    // The channel stays the session's; maxPackageSize is the receive buffer's size.
    CChannelProtocol(CReactor* reactor, CChannel* channel, int maxPackageSize);
    ~CChannelProtocol() override;

    // Every push is written at once from now on.
    void SetSendNoDelay() { m_bSendAtOnce = true; }
    // Writes up to CHUNKS_PER_FLUSH chunks of the send cache; 0, or the failed write's result.
    int Flush();

    int Push(CPackage* package, CProtocol* upper) override;

    int HandleInput() override;
    int HandleOutput() override;
    void OnTimer(int timerId) override;
    // Writability is asked for only while bytes wait in the send cache.
    void GetIds(int* readId, int* writeId) override;
    // Input stops after READS_PER_INPUT reads; what the channel still holds then is read on the
    // reactor's next turn.
    bool HasBufferedInput() override;

    CChannel* GetChannel() const { return m_pChannel; }
    bool IsSendCacheEmpty() const { return m_sendCache.IsEmpty(); }

private:
    CChannel* m_pChannel;
    CCacheList m_sendCache;
    CChannelPackage m_recvBuffer;
    bool m_bSendAtOnce;
};

} // namespace varno_nkt
