// Delivers the packages of one sequence series to its subscriber, strictly in order.
#pragma once

namespace varno_nkt {

class CFTDCPackage;
class CFTDCSubscriber;

class CFTDCSubEndPoint {
public:
    enum {
        DELIVERED = 0,
        DUPLICATE = 1,   // a number already received: dropped
        GAP = -1,        // a number beyond the next one: the stream lost packages
    };

    // The subscriber is not owned.
    explicit CFTDCSubEndPoint(CFTDCSubscriber* subscriber);
    virtual ~CFTDCSubEndPoint();

    // Hands the package on when its SequenceNo is the subscriber's received count + 1.
    int HandlePackage(CFTDCPackage* package);

    CFTDCSubscriber* GetSubscriber() const { return m_pSubscriber; }

private:
    CFTDCSubscriber* m_pSubscriber;
};

} // namespace varno_nkt
