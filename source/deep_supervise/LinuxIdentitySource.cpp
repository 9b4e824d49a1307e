#include "deep_supervise/LinuxIdentitySource.h"

#include "platform/Descriptor.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <dirent.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

namespace varno_deep_supervise {
namespace {

// At most a page of a sysfs file by default; identifiers are short. Read through the platform's
// open, so that not even this passing descriptor sits at 0, 1 or 2 or reaches a child of an exec.
std::string ReadSmallFile(const std::string& path, size_t limit = 4096)
{
    return varno_nkt::ReadSmallFile(path.c_str(), limit);
}

std::string Realpath(const std::string& path)
{
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr)
        return std::string();
    return resolved;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool HasText(const std::string& value)
{
    return value.find_first_not_of(" \r\n\t") != std::string::npos;
}

} // namespace

std::string DiskFolderOf(const std::string& deviceFolder)
{
    if (deviceFolder.empty())
        return std::string();
    if (!Exists(deviceFolder + "/partition"))
        return deviceFolder;
    size_t slash = deviceFolder.find_last_of('/');
    return slash == std::string::npos ? std::string() : deviceFolder.substr(0, slash);
}

std::string SerialFromVpdPage80(const std::string& page)
{
    if (page.size() < 4 || static_cast<unsigned char>(page[1]) != 0x80)
        return std::string();
    size_t length = (static_cast<unsigned char>(page[2]) << 8) | static_cast<unsigned char>(page[3]);
    return page.substr(4, length);
}

bool IsPhysicalDiskName(const char* name)
{
    static const char* const kVirtual[] = {"loop", "ram", "zram", "dm-", "md", "sr", "fd", "nbd"};
    if (name[0] == '.')
        return false;
    for (const char* prefix : kVirtual)
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0)
            return false;
    return true;
}

CLinuxIdentitySource::CLinuxIdentitySource(std::string sysRoot, std::string udevDataRoot)
    : m_sysRoot(std::move(sysRoot)), m_udevDataRoot(std::move(udevDataRoot))
{
}

std::string CLinuxIdentitySource::SerialOfDisk(const std::string& diskFolder)
{
    if (diskFolder.empty())
        return std::string();
    for (const char* file : {"/serial", "/device/serial"}) {
        std::string serial = ReadSmallFile(diskFolder + file);
        if (HasText(serial))
            return serial;
    }
    std::string serial = SerialFromVpdPage80(ReadSmallFile(diskFolder + "/device/vpd_pg80"));
    if (HasText(serial))
        return serial;
    // The device database keeps the serial that the kernel does not show (ATA disks).
    std::string dev = ReadSmallFile(diskFolder + "/dev");
    while (!dev.empty() && (dev.back() == '\n' || dev.back() == ' '))
        dev.pop_back();
    if (dev.empty())
        return std::string();
    std::istringstream data(ReadSmallFile(m_udevDataRoot + "/b" + dev));
    std::string line;
    const std::string key = "E:ID_SERIAL_SHORT=";
    while (std::getline(data, line))
        if (line.compare(0, key.size(), key) == 0 && HasText(line.substr(key.size())))
            return line.substr(key.size());
    return std::string();
}

bool CLinuxIdentitySource::LocalTime(struct tm& now)
{
    time_t t = time(nullptr);
    return t != static_cast<time_t>(-1) && localtime_r(&t, &now) != nullptr;
}

std::string CLinuxIdentitySource::OsVersion()
{
    struct utsname name;
    if (uname(&name) != 0)
        return std::string();
    return name.release;
}

std::string CLinuxIdentitySource::HostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0)
        return std::string();
    return name;
}

bool CLinuxIdentitySource::Adapters(std::vector<TAdapter>& adapters)
{
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    // Interfaces in the order the list first names them.
    std::vector<std::string> names;
    auto slot = [&](const char* name) -> TAdapter& {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return adapters[i];
        names.emplace_back(name);
        adapters.emplace_back();
        return adapters.back();
    };
    for (struct ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_name == nullptr)
            continue;
        TAdapter& adapter = slot(a->ifa_name);
        adapter.up = (a->ifa_flags & IFF_UP) != 0 && (a->ifa_flags & IFF_RUNNING) != 0;
        if (a->ifa_addr == nullptr)
            continue;
        if (a->ifa_addr->sa_family == AF_PACKET) {
            const struct sockaddr_ll* link = reinterpret_cast<const struct sockaddr_ll*>(a->ifa_addr);
            if (link->sll_halen >= 6)
                std::memcpy(adapter.mac, link->sll_addr, 6);
        } else if (a->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            const struct sockaddr_in* in = reinterpret_cast<const struct sockaddr_in*>(a->ifa_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) != nullptr)
                adapter.address = text; // the last one of the interface wins
        }
    }
    freeifaddrs(list);
    return true;
}

bool CLinuxIdentitySource::MacOfAddress(const char* address, unsigned char (&mac)[6])
{
    struct in_addr wanted {};
    if (address == nullptr || inet_pton(AF_INET, address, &wanted) != 1)
        return false;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    const char* name = nullptr;
    for (struct ifaddrs* a = list; a != nullptr && name == nullptr; a = a->ifa_next)
        if (a->ifa_name != nullptr && a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<const struct sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr ==
                wanted.s_addr)
            name = a->ifa_name;
    bool found = false;
    for (struct ifaddrs* a = list; a != nullptr && name != nullptr && !found; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET ||
            std::strcmp(a->ifa_name, name) != 0)
            continue;
        const struct sockaddr_ll* link = reinterpret_cast<const struct sockaddr_ll*>(a->ifa_addr);
        if (link->sll_halen >= 6) {
            std::memcpy(mac, link->sll_addr, sizeof(mac));
            found = true;
        }
    }
    freeifaddrs(list);
    return found;
}

std::string CLinuxIdentitySource::BiosSerial()
{
    // The serial of the system, as the firmware tables give it; readable by root only.
    return ReadSmallFile(m_sysRoot + "/class/dmi/id/product_serial");
}

std::string CLinuxIdentitySource::DiskSerial()
{
    struct stat root;
    if (stat("/", &root) == 0) {
        char link[64];
        std::snprintf(link, sizeof(link), "/dev/block/%u:%u", major(root.st_dev),
                      minor(root.st_dev));
        std::string serial = SerialOfDisk(DiskFolderOf(Realpath(m_sysRoot + link)));
        if (!serial.empty())
            return serial;
    }
    // The root is on no plain disk (a mapper or an overlay): the first disk then.
    for (const char* disk : {"sda", "nvme0n1", "vda", "xvda", "hda", "mmcblk0"}) {
        std::string folder = m_sysRoot + "/block/" + disk;
        if (Exists(folder)) {
            std::string serial = SerialOfDisk(folder);
            if (!serial.empty())
                return serial;
        }
    }
    return std::string();
}

std::string CLinuxIdentitySource::FirstDiskSerial()
{
    const std::string block = m_sysRoot + "/block";
    DIR* folder = varno_nkt::OpenFolder(block.c_str());
    if (folder == nullptr)
        return std::string();
    std::vector<std::string> names;
    while (dirent* entry = readdir(folder))
        if (IsPhysicalDiskName(entry->d_name))
            names.emplace_back(entry->d_name);
    closedir(folder);
    // readdir keeps no order of discovery; names sort the same way on every run.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string serial = SerialOfDisk(block + "/" + name);
        if (!serial.empty())
            return serial;
    }
    return std::string();
}

std::string CLinuxIdentitySource::ProcessorId()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return std::string();
    // The feature word, then the signature: the form the processor id is known in.
    char text[17];
    std::snprintf(text, sizeof(text), "%08X%08X", edx, eax);
    return text;
#else
    return std::string();
#endif
}

bool CLinuxIdentitySource::SystemVolume(TSystemVolume& volume)
{
    struct statvfs fs;
    if (statvfs("/", &fs) != 0)
        return false;
    volume.root = "/";
    volume.serial = static_cast<uint32_t>(fs.f_fsid);
    volume.sizeText = std::to_string(static_cast<unsigned long long>(fs.f_blocks) * fs.f_frsize);
    std::istringstream mounts(ReadSmallFile("/proc/self/mounts", 1 << 20));
    std::string device, point, type, line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        if (fields >> device >> point >> type && point == "/")
            volume.fileSystem = type; // the last mount on / is the one seen
    }
    return true;
}

} // namespace varno_deep_supervise
