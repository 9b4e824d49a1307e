#include "channelprotocol/ChannelProtocol.h"

#include "event/Fault.h"
#include "event/PrintedTexts.h"
#include "network/Channel.h"

namespace varno_nkt {

CChannelProtocol::CChannelProtocol(CReactor* reactor, CChannel* channel, int maxPackageSize)
    : CProtocol(reactor, 0, nullptr, nullptr),
      m_pChannel(channel),
      m_sendCache(SEND_CACHE_BLOCK_SIZE, SEND_CACHE_SPARE_BLOCKS),
      m_recvBuffer(maxPackageSize),
      m_bSendAtOnce(false) {
    // The cache is flushed at least once a second even when the socket never reports writable.
    if (m_pChannel->GetType() == CChannel::CHANNEL_STREAM) {
        SetTimer(FLUSH_TIMER_ID, FLUSH_INTERVAL_MS);
    }
}

CChannelProtocol::~CChannelProtocol() = default;

int CChannelProtocol::Push(CPackage* package, CProtocol*) {
    int length = package->Length();
    if (m_pChannel->GetType() == CChannel::CHANNEL_DATAGRAM) {
        return m_pChannel->Write(length, package->Address()) == length ? 0 : -1;
    }
    if (m_sendCache.PushBack(package->Address(), length) == nullptr) {
        // Too big for any block: dropped, and the cache reports the loss.
        if (length > m_sendCache.GetBlockSize()) {
            return 0;
        }
        // No block could be had: the stream would go on with a hole, so the link ends here, as
        // after a failed write, and is made again as any lost one is.
        NKT_RUNTIME_ERROR(text::kSendCacheFailed);
        NotifyOwner(EVENT_CHANNEL_WRITE_ERROR, 0);
        return -1;
    }
    return m_bSendAtOnce ? Flush() : 0;
}

int CChannelProtocol::Flush() {
    if (!m_pChannel->CheckConnection()) {
        return 0;
    }
    for (int i = 0; i < CHUNKS_PER_FLUSH; ++i) {
        int offered = CHUNK_SIZE;
        char* data = m_sendCache.PeekFront(&offered);
        if (data == nullptr || offered <= 0) {
            break;
        }
        int n = m_pChannel->Write(offered, data);
        if (n < 0) {
            NotifyOwner(EVENT_CHANNEL_WRITE_ERROR, 0);
            return n;
        }
        m_sendCache.PopFront(n);
        // The socket took less: the rest waits for the next writable notice.
        if (n < offered) {
            break;
        }
    }
    return 0;
}

int CChannelProtocol::HandleInput() {
    for (int i = 0; i < READS_PER_INPUT; ++i) {
        int n = m_recvBuffer.ReadFromChannel(m_pChannel);
        if (n < 0) {
            NotifyOwner(EVENT_CHANNEL_READ_ERROR, 0);
            return -1;
        }
        if (n == 0) {
            return 0;
        }
        int r = Pop(&m_recvBuffer);
        if (r != 0) {
            // An upper layer refused a package and left it in the buffer: it would be offered
            // again after every read while the buffer fills, so the link ends here. A layer that
            // already had the session dropped (a malformed frame) closed the channel first.
            if (r < 0 && m_pChannel->IsConnected()) {
                NotifyOwner(EVENT_CHANNEL_READ_ERROR, 0);
            }
            return r;
        }
        // A handler ended the session: its channel is closed and another read would report
        // the end a second time.
        if (!m_pChannel->IsConnected()) {
            return 0;
        }
        // A short read emptied the socket: another read would only find nothing, and the
        // reactor reports the socket again when more arrives.
        if (m_recvBuffer.LastReadDrained()) {
            return 0;
        }
    }
    return 0;
}

int CChannelProtocol::HandleOutput() { return Flush(); }

void CChannelProtocol::OnTimer(int) { Flush(); }

void CChannelProtocol::GetIds(int* readId, int* writeId) {
    if (m_pChannel->Available()) {
        *readId = m_pChannel->GetId();
        *writeId = m_sendCache.IsEmpty() ? NO_DESCRIPTOR : m_pChannel->GetId();
    } else {
        *readId = NO_DESCRIPTOR;
        *writeId = NO_DESCRIPTOR;
    }
}

bool CChannelProtocol::HasBufferedInput() {
    return m_pChannel->Available() && m_pChannel->HasBufferedInput();
}

} // namespace varno_nkt
