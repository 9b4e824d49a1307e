// The receive buffer of a channel protocol: bytes read from a channel, not yet handed up, kept at
// the start of one buffer so that the next read lands behind them.
#pragma once

#include "flow/Package.h"

namespace varno_nkt {

class CChannel;

class CChannelPackage : public CPackage {
public:
    // A buffer of size bytes with no header reserve.
    explicit CChannelPackage(int size);

    // Reads new bytes behind those not yet consumed and returns the channel's read result. A
    // datagram channel starts from an empty buffer, so each datagram is handled by itself.
    int ReadFromChannel(CChannel* channel);
    // The last stream read took less than the room it was offered: the socket was drained then.
    bool LastReadDrained() const { return m_bLastReadDrained; }

private:
    bool m_bLastReadDrained = false;
};

} // namespace varno_nkt
