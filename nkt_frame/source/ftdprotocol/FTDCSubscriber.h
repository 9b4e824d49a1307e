// The receiver of one sequence series: takes its packages strictly in order, one past the count it
// has already received.
#pragma once

#include <cstdint>

namespace varno_nkt {

class CFTDCPackage;

class CFTDCSubscriber {
public:
    virtual ~CFTDCSubscriber() = default;
    virtual void SetCommPhaseNo(uint16_t commPhaseNo) = 0;
    virtual uint16_t GetSequenceSeries() = 0;
    // The next acceptable SequenceNo is this count + 1.
    virtual int GetReceivedCount() = 0;
    // Must advance the received count by one.
    virtual void HandleMessage(CFTDCPackage* package) = 0;
};

} // namespace varno_nkt
