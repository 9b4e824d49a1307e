#include "korvuserapi/TerminalIdentity.h"

#include "deep_supervise/TerminalCollector.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>

namespace {

constexpr size_t kMaxSerial = 20;

} // namespace

const char* SkipBlanks(const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    while (*text == ' ') {
        ++text;
    }
    return text;
}

int MacAddressOfLocalAddress(const char* localAddress, char* output, size_t outputSize) {
    if (output == nullptr || outputSize < 13) {
        return 0;
    }
    output[0] = '\0';
    in_addr wanted{};
    if (localAddress == nullptr || inet_pton(AF_INET, localAddress, &wanted) != 1) {
        return 0;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return 0;
    }
    const char* interfaceName = nullptr;
    for (ifaddrs* entry = list; entry != nullptr && interfaceName == nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr ==
                wanted.s_addr) {
            interfaceName = entry->ifa_name;
        }
    }
    int length = 0;
    for (ifaddrs* entry = list; entry != nullptr && interfaceName != nullptr && length == 0;
         entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET ||
            strcmp(entry->ifa_name, interfaceName) != 0) {
            continue;
        }
        const sockaddr_ll* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_halen < 6) {
            continue;
        }
        const unsigned char* mac = link->sll_addr;
        length = snprintf(output, outputSize, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2],
                          mac[3], mac[4], mac[5]);
    }
    freeifaddrs(list);
    return length;
}

int FirstDiskSerialNumber(char* output, size_t outputSize,
                          varno_deep_supervise::CIdentitySource& source) {
    if (output == nullptr || outputSize == 0) {
        return -1;
    }
    const std::string serial = source.FirstDiskSerial();
    const std::string line = serial.substr(0, serial.find_first_of("\r\n"));
    const char* text = SkipBlanks(line.c_str());
    if (*text == '\0') {
        return -1;
    }
    size_t length = std::min({strlen(text), kMaxSerial, outputSize - 1});
    memcpy(output, text, length);
    output[length] = '\0';
    return static_cast<int>(length);
}
