#include "korvuserapi/TerminalIdentity.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxSerial = 20;

bool ReadFirstLine(const std::string& path, std::string& line) {
    FILE* file = fopen(path.c_str(), "re");
    if (file == nullptr) {
        return false;
    }
    char buffer[256];
    bool got = fgets(buffer, sizeof buffer, file) != nullptr;
    fclose(file);
    if (got) {
        line.assign(buffer, strcspn(buffer, "\r\n"));
    }
    return got;
}

// ID_SERIAL_SHORT of the device's udev record, the form the disk reports itself.
bool ReadUdevSerial(const std::string& path, std::string& serial) {
    FILE* file = fopen(path.c_str(), "re");
    if (file == nullptr) {
        return false;
    }
    static const char kKey[] = "E:ID_SERIAL_SHORT=";
    char buffer[512];
    bool found = false;
    while (!found && fgets(buffer, sizeof buffer, file) != nullptr) {
        if (strncmp(buffer, kKey, sizeof kKey - 1) == 0) {
            const char* value = buffer + sizeof kKey - 1;
            serial.assign(value, strcspn(value, "\r\n"));
            found = true;
        }
    }
    fclose(file);
    return found;
}

// Loop, RAM, device-mapper, RAID, optical and network block devices are no physical disks.
bool IsPhysicalDiskName(const char* name) {
    static const char* const kVirtual[] = {"loop", "ram", "zram", "dm-", "md", "sr", "fd", "nbd"};
    if (name[0] == '.') {
        return false;
    }
    for (const char* prefix : kVirtual) {
        if (strncmp(name, prefix, strlen(prefix)) == 0) {
            return false;
        }
    }
    return true;
}

std::string SerialOfDisk(const std::string& sysBlockRoot, const std::string& udevDataRoot,
                         const std::string& name) {
    const std::string base = sysBlockRoot + "/" + name;
    std::string serial;
    if (ReadFirstLine(base + "/device/serial", serial) && !serial.empty()) {
        return serial;
    }
    std::string devNumber;
    if (ReadFirstLine(base + "/dev", devNumber) &&
        ReadUdevSerial(udevDataRoot + "/b" + devNumber, serial)) {
        return serial;
    }
    return std::string();
}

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

int FirstDiskSerialNumber(char* output, size_t outputSize, const char* sysBlockRoot,
                          const char* udevDataRoot) {
    if (output == nullptr || outputSize == 0 || sysBlockRoot == nullptr || udevDataRoot == nullptr) {
        return -1;
    }
    DIR* folder = opendir(sysBlockRoot);
    if (folder == nullptr) {
        return -1;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(folder)) {
        if (IsPhysicalDiskName(entry->d_name)) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(folder);
    // The kernel's own order of discovery is not kept by readdir; names sort the same way.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string serial = SerialOfDisk(sysBlockRoot, udevDataRoot, name);
        const char* text = SkipBlanks(serial.c_str());
        if (*text == '\0') {
            continue;
        }
        size_t length = std::min({strlen(text), kMaxSerial, outputSize - 1});
        memcpy(output, text, length);
        output[length] = '\0';
        return static_cast<int>(length);
    }
    return -1;
}
