// The host text of a multicast service name, "prefix@group": the group, and the local interface
// whose address begins with the prefix. Shared by the multicast client and server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varno_nkt {

class CMultiAddress {
public:
    enum { LOOKUP_OK = 0, LOOKUP_NO_HOST_NAME = 1, LOOKUP_NO_ADDRESS = 2 };
    // Fills the local host's IPv4 addresses (network byte order) in the resolver's order.
    using TLocalAddressLookup = int (*)(std::vector<uint32_t>* addresses);

    // The local host name resolved by the system resolver.
    static int LookUpHostAddresses(std::vector<uint32_t>* addresses);
    // Replaces the lookup (null restores the resolver) and returns the one it replaces. Tests
    // use it; call it before any multicast client or server is made.
    static TLocalAddressLookup SetLocalAddressLookup(TLocalAddressLookup lookup);

    // Prints the location line, splits the host text at the first '@' and picks the first local
    // address that begins with the prefix. Reports its fault and returns false when it cannot.
    bool Resolve(const char* hostText);

    // The text after '@' as written, and its address when it is a dotted-decimal multicast
    // group (0 otherwise: such a group cannot be joined).
    const char* GetGroupText() const { return m_group.c_str(); }
    uint32_t GetGroupAddress() const { return m_groupAddress; }
    const char* GetLocalText() const { return m_localText; }
    uint32_t GetLocalAddress() const { return m_localAddress; }

    // Joins the group on the local interface; false when the group is not one or the join fails.
    bool Join(int socket) const;
    // Sends multicast through the local interface.
    bool SetOutgoingInterface(int socket) const;

private:
    std::string m_group;
    uint32_t m_groupAddress = 0;
    uint32_t m_localAddress = 0;
    char m_localText[50] = {};
};

} // namespace varno_nkt
