// Delivers the packages of one sequence series to its subscriber, strictly in order.
#pragma once

#include "ftdprotocol/early_revision/FtdcPackageVersionTrans.h"

namespace varno_nkt {

class CFTDCSubscriber;

class CFTDCSubEndPoint {
public:
    enum {
        DELIVERED = 0,
        DUPLICATE = 1,   // a number already received: dropped
        GAP = -1,        // a number beyond the next one: the stream lost packages
        UNCONVERTIBLE = -2,  // the next one, but not to be brought to version 10
    };

    // The subscriber is not owned.
    explicit CFTDCSubEndPoint(CFTDCSubscriber* subscriber);
    virtual ~CFTDCSubEndPoint();

    // Hands the package on, in version-10 form, when its SequenceNo is the subscriber's received
    // count + 1.
    int HandlePackage(CFTDCPackage* package);

    CFTDCSubscriber* GetSubscriber() const { return m_pSubscriber; }

private:
    CFTDCSubscriber* m_pSubscriber;
    FtdcPackageVersionTrans m_converter;
};

} // namespace varno_nkt
