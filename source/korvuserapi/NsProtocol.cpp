/*
 * Builds the name-server layer, handing CProtocol two fresh CNsPackage objects.
 */
#include "korvuserapi/NsProtocol.h"

#include "korvuserapi/NsPackage.h"

namespace varno_nkt {

CNsProtocol::CNsProtocol(CReactor* reactor)
    : CProtocol(reactor, 0, new CNsPackage(), new CNsPackage()) {}

} // namespace varno_nkt
