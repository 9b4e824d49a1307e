#include "channelprotocol/ChannelPackage.h"

#include "event/EventMonitor.h"
#include "platform/OsThread.h"
#include "network/Channel.h"

#include <cstring>

namespace varno_nkt {

CChannelPackage::CChannelPackage(int size) { ConstructAllocate(size, 0); }

int CChannelPackage::ReadFromChannel(CChannel* channel) {
    if (m_pPackageBuffer == nullptr) {
        CEventMonitor::Instance().Report(LOG_INFO, "mouse", "CChannelPackage,CurrThreadID=[%d]",
                                         static_cast<int>(COsThread::CurrentThreadId()));
        return 0;
    }
    char* start = m_pPackageBuffer->Data();
    int size = m_pPackageBuffer->Length();
    if (channel->GetType() == CChannel::CHANNEL_DATAGRAM) {
        m_pHead = m_pTail = start;
    } else {
        int kept = Length();
        if (m_pHead != start && kept > 0) {
            memmove(start, m_pHead, static_cast<size_t>(kept));
        }
        m_pHead = start;
        m_pTail = start + kept;
    }
    m_pLimit = start + size;
    int room = static_cast<int>(m_pLimit - m_pTail);
    // A full buffer holds a package larger than the stack allows: nothing read can complete it,
    // and an empty read would only spin, so the link fails.
    if (room <= 0) {
        return -1;
    }
    int n = channel->Read(room, m_pTail);
    m_bLastReadDrained = channel->GetType() == CChannel::CHANNEL_STREAM && n < room &&
                         channel->ShortReadDrains();
    if (n > 0) {
        m_pTail += n < room ? n : room;
    }
    return n;
}

} // namespace varno_nkt
