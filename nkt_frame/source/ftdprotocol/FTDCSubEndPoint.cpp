/*
 * Decides for each package of a series whether it goes to the subscriber, by comparing its
 * SequenceNo with the subscriber's received count and converting it to version 10 before delivery.
 */
#include "ftdprotocol/FTDCSubEndPoint.h"

#include "ftdprotocol/FTDCPackage.h"
#include "ftdprotocol/FTDCSubscriber.h"

#include <cstdint>

namespace varno_nkt {

CFTDCSubEndPoint::CFTDCSubEndPoint(CFTDCSubscriber* subscriber) : m_pSubscriber(subscriber) {}

CFTDCSubEndPoint::~CFTDCSubEndPoint() = default;

int CFTDCSubEndPoint::HandlePackage(CFTDCPackage* package) {
    // Compared as 64-bit numbers: the wire's 32-bit SequenceNo may lie beyond any int count.
    int64_t received = m_pSubscriber->GetReceivedCount();
    int64_t number = package->GetSequenceNo();
    if (number <= received) {
        return DUPLICATE;
    }
    if (number != received + 1) {
        return GAP;
    }
    // Session ID 0 is passed to the conversion here; the session's own conversion passes its real
    // ID.
    CFTDCPackage* converted = m_converter.ExecUpFtdcPackageChange(package, 0);
    if (converted == nullptr) {
        return UNCONVERTIBLE;
    }
    m_pSubscriber->HandleMessage(converted);
    return DELIVERED;
}

} // namespace varno_nkt
