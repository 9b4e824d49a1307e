/*
 * Splits a multicast host text "prefix@group" into a group address and a local interface address,
 * then sets socket options from them. Resolve gets the local host's IPv4 addresses from a
 * process-wide lookup that tests may replace, or else from the system resolver. It keeps the first
 * address whose dotted text begins with the prefix. Join and SetOutgoingInterface use what Resolve
 * stored, so they follow it.
 */
#include "multinetwork/MultiAddress.h"

#include "event/Fault.h"
#include "event/PrintedTexts.h"
#include "network/ChannelFault.h"
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

namespace varno_nkt {

namespace {

std::atomic<CMultiAddress::TLocalAddressLookup>& Lookup() {
    // A local static, so it exists before any use; only the pointer itself is exchanged and
    // loaded.
    static std::atomic<CMultiAddress::TLocalAddressLookup> lookup{nullptr};
    return lookup;
}

} // namespace

int CMultiAddress::LookUpHostAddresses(std::vector<uint32_t>* addresses) {
    enum { HOST_NAME_SIZE = 255 };
    char name[HOST_NAME_SIZE + 1] = {};
    // At most HOST_NAME_SIZE bytes are asked for, so the zeroed last byte keeps the name
    // terminated even when it is cut.
    if (gethostname(name, HOST_NAME_SIZE) != 0) {
        return LOOKUP_NO_HOST_NAME;
    }
    // The reentrant form: the connect thread is not the only one that may resolve names.
    std::vector<char> work(1024);
    hostent entry;
    hostent* found = nullptr;
    int herr = 0;
    int rc;
    // The work buffer doubles on ERANGE, from 1024 to 2048 and so on up to 65536; an ERANGE past
    // that gives LOOKUP_NO_ADDRESS.
    while ((rc = gethostbyname_r(name, &entry, work.data(), work.size(), &found, &herr)) ==
               ERANGE &&
           work.size() < 65536) {
        work.resize(work.size() * 2);
    }
    if (rc != 0 || found == nullptr || found->h_addrtype != AF_INET ||
        found->h_length != sizeof(uint32_t)) {
        return LOOKUP_NO_ADDRESS;
    }
    for (char** a = found->h_addr_list; *a != nullptr; ++a) {
        uint32_t address;
        memcpy(&address, *a, sizeof address);
        addresses->push_back(address);
    }
    return addresses->empty() ? LOOKUP_NO_ADDRESS : LOOKUP_OK;
}

CMultiAddress::TLocalAddressLookup CMultiAddress::SetLocalAddressLookup(
    TLocalAddressLookup lookup) {
    return Lookup().exchange(lookup, std::memory_order_relaxed);
}

bool CMultiAddress::Resolve(const char* hostText) {
    PrintLine(text::kMultiLocationLine, Printable(hostText).c_str());
    const char* at = strchr(hostText, '@');
    if (at == nullptr) {
        NKT_CHANNEL_ERROR("parse hostip failed");
        return false;
    }
    std::string prefix(hostText, static_cast<size_t>(at - hostText));
    m_group = at + 1;
    uint32_t group = 0;
    m_groupAddress = ParseDottedIPv4(m_group.c_str(), &group) && IN_MULTICAST(ntohl(group))
                         ? group
                         : 0;

    std::vector<uint32_t> addresses;
    TLocalAddressLookup lookup = Lookup().load(std::memory_order_relaxed);
    int rc = (lookup != nullptr ? lookup : LookUpHostAddresses)(&addresses);
    if (rc == LOOKUP_NO_HOST_NAME) {
        NKT_CHANNEL_ERROR("gethostname error");
        return false;
    }
    if (rc != LOOKUP_OK) {
        NKT_CHANNEL_ERROR("gethostbyname error");
        return false;
    }
    for (uint32_t address : addresses) {
        char text[sizeof m_localText];
        FormatIPv4(address, text, sizeof text);
        if (strncmp(text, prefix.c_str(), prefix.size()) == 0) {
            m_localAddress = address;
            memcpy(m_localText, text, sizeof text);
            return true;
        }
    }
    // The group fields stay set even though no interface was found.
    NKT_RUNTIME_ERROR(text::kMultiNoLocalAddress);
    return false;
}

bool CMultiAddress::Join(int socket) const {
    if (m_groupAddress == 0) {
        return false;
    }
    ip_mreq request;
    memset(&request, 0, sizeof request);
    request.imr_multiaddr.s_addr = m_groupAddress;
    request.imr_interface.s_addr = m_localAddress;
    return SocketSetOption(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
}

bool CMultiAddress::SetOutgoingInterface(int socket) const {
    in_addr local;
    local.s_addr = m_localAddress;
    return SocketSetOption(socket, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local) == 0;
}

} // namespace varno_nkt
