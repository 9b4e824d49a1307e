// Finds two neighbouring UDP ports on the loopback address that nothing uses, for the datagram
// transports, whose client and server take port and port + 1.
#pragma once

namespace korv_test {

// A port P such that P and P + 1 were both free a moment ago; 0 when none was found.
int FindUdpPortPair();

} // namespace korv_test
