/*
 * Fills the terminal record of kind '1' from an identity source. CollectLocalSysInfo zeroes the
 * record, cuts the OS version to five characters, and lets the source decide from that text
 * whether adapters are collected. It then runs the collectors for time, host name, adapters,
 * serials and system disk, and sets the status last. Every collector writes through CopyMember, so
 * members stay zero-terminated and an identifier that is not found leaves its member empty. The
 * source is the one a test swapped in through the atomic pointer, or else a Linux source made once
 * and never freed.
 */
#include "deep_supervise/TerminalCollector.h"

#include "deep_supervise/DeepSuperviseTexts.h"
#include "deep_supervise/LinuxIdentitySource.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace varno_deep_supervise {
namespace {

// Null means the machine's own source. The acquire load pairs with the release in the exchange, so
// a collecting thread sees a swapped-in source fully built.
std::atomic<CIdentitySource*> g_replacedSource{nullptr};

template <size_t N>
void CopyMember(char (&member)[N], const std::string& value)
{
    // Cuts to N - 1 bytes so the terminator always fits: a 20-character value copied into char[13]
    // keeps its first 12.
    size_t n = value.size() < N - 1 ? value.size() : N - 1;
    std::memcpy(member, value.data(), n);
    member[n] = 0;
}

bool CollectTime(TDSLocalSysInfo& info, CIdentitySource& source)
{
    return FormatCollectTime(info.CollectTime, sizeof(info.CollectTime), source);
}

bool CollectHostName(TDSLocalSysInfo& info, CIdentitySource& source)
{
    // The raw name is cut to 255 bytes in a zeroed buffer, so CutHostName always gets a terminated
    // C string.
    char name[256] = {};
    std::string raw = source.HostName();
    std::memcpy(name, raw.data(), raw.size() < sizeof(name) - 1 ? raw.size() : sizeof(name) - 1);
    CopyMember(info.HostName, CutHostName(name));
    return true;
}

std::string MacText(const unsigned char* mac)
{
    // Twelve uppercase hex digits plus the terminator: bytes 00 1A 2B 3C 4D 5E give 001A2B3C4D5E.
    char text[13];
    std::snprintf(text, sizeof(text), "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return text;
}

bool CollectMacAndIP(TDSLocalSysInfo& info, CIdentitySource& source)
{
    std::vector<TAdapter> adapters;
    // A failed list is only diagnosed. MAC1 and IP1 stay empty, and the status step turns that
    // into '3'.
    if (!source.Adapters(adapters)) {
        Diagnose("%s", text::kAdapterListFailed);
        return true;
    }
    // Up adapters with a nonzero MAC come first, and down adapters of any MAC fill the rest, up to
    // two in all. For up A with an all-zero MAC, then up B, down C and down D, the slots are B and
    // C.
    std::vector<const TAdapter*> upList, downList;
    for (const TAdapter& adapter : adapters) {
        if (adapter.up) {
            if (MacText(adapter.mac) != "000000000000" && upList.size() < 2)
                upList.push_back(&adapter);
        } else if (downList.size() < 2) {
            downList.push_back(&adapter);
        }
    }
    std::vector<const TAdapter*> slots(upList);
    for (const TAdapter* adapter : downList)
        if (slots.size() < 2)
            slots.push_back(adapter);
    if (slots.size() > 0) {
        CopyMember(info.MAC1, MacText(slots[0]->mac));
        CopyMember(info.IP1, slots[0]->address);
    }
    if (slots.size() > 1) {
        CopyMember(info.MAC2, MacText(slots[1]->mac));
        CopyMember(info.IP2, slots[1]->address);
    }
    return true;
}

bool CollectSystemDisk(TDSLocalSysInfo& info, CIdentitySource& source)
{
    TSystemVolume volume;
    if (!source.SystemVolume(volume))
        return false;
    // Size text that does not start with a number counts as 0 bytes, and the size goes out in
    // whole GiB, truncated. Root C, serial 0x1A2B, ext4 and 500107862016 bytes give
    // C,1A2B,ext4,465, which the member cuts to 24 characters.
    std::string size = TakeFirstLine(volume.sizeText, 256);
    char* end = nullptr;
    long long bytes = std::strtoll(size.c_str(), &end, 10);
    if (end == size.c_str())
        bytes = 0;
    long long gib = bytes / 1073741824LL;
    char summary[256];
    std::snprintf(summary, sizeof(summary), "%.1s,%X,%s,%d", volume.root.c_str(), volume.serial,
                  volume.fileSystem.c_str(), static_cast<int>(gib));
    CopyMember(info.SystemDisk, summary);
    return true;
}

void SetCollectStatus(TDSLocalSysInfo& info)
{
    // All nine of these members must be nonempty for status '0'. The second MAC and IP are not
    // checked, so one adapter is enough.
    const char* checked[] = {info.BIOSSerial, info.CPUID,   info.HostName, info.DiskSerial,
                             info.CollectTime, info.IP1,    info.MAC1,     info.OSVersion,
                             info.SystemDisk};
    info.CollectStatus = '0';
    for (const char* member : checked)
        if (member[0] == 0)
            info.CollectStatus = '3';
}

} // namespace

CIdentitySource& CurrentIdentitySource()
{
    CIdentitySource* replaced = g_replacedSource.load(std::memory_order_acquire);
    if (replaced != nullptr)
        return *replaced;
    // Never destroyed: collection may run on a thread that outlives static destruction.
    static CIdentitySource* machine = new CLinuxIdentitySource();
    return *machine;
}

CIdentitySource* ReplaceIdentitySource(CIdentitySource* source)
{
    // Nothing here deletes either source, so the caller keeps ownership. The returned pointer lets
    // a test restore the earlier source.
    return g_replacedSource.exchange(source, std::memory_order_acq_rel);
}

char CollectionBranch(const char* osVersion)
{
    // This is a substring test, with 10.0 tried first: 10.0. gives 'A', 6.1.7 and 6.3.9 give 'B',
    // and 5.1.2 gives 'C'.
    if (std::strstr(osVersion, "10.0") != nullptr)
        return 'A';
    if (std::strstr(osVersion, "6.1") != nullptr || std::strstr(osVersion, "6.3") != nullptr)
        return 'B';
    return 'C';
}

bool FormatCollectTime(char* output, size_t size, CIdentitySource& source)
{
    struct tm now {};
    if (!source.LocalTime(now))
        return false;
    // The format yields 19 characters, so a 20-byte buffer such as CollectTime fits exactly. With
    // a smaller buffer strftime returns 0 and the result is false.
    return std::strftime(output, size, "%Y-%m-%d %H:%M:%S", &now) > 0;
}

std::string CIdentitySource::FirstDiskSerial()
{
    return DiskSerial();
}

bool CIdentitySource::MacOfAddress(const char* address, unsigned char (&mac)[6])
{
    std::vector<TAdapter> adapters;
    // A null address fails before the list is read. Otherwise the first adapter whose dotted text
    // equals the address exactly supplies the six bytes.
    if (address == nullptr || !Adapters(adapters))
        return false;
    for (const TAdapter& adapter : adapters) {
        if (adapter.address == address) {
            std::memcpy(mac, adapter.mac, sizeof(mac));
            return true;
        }
    }
    return false;
}

bool CIdentitySource::ListsAdapters(const char* osVersion)
{
    return CollectionBranch(osVersion) != 'C';
}

void CollectLocalSysInfo(TDSLocalSysInfo& info, CIdentitySource& source)
{
    // Zeroing first leaves every member that no collector writes as an empty string.
    std::memset(&info, 0, sizeof(info));
    info.InfoType = '1';
    std::string version = source.OsVersion();
    // ListsAdapters sees only this five-character cut: 10.0.19045 becomes 10.0., which is still
    // branch 'A'.
    CopyMember(info.OSVersion, version.substr(0, 5));
    bool adapters = source.ListsAdapters(info.OSVersion);
    CollectTime(info, source);
    CollectHostName(info, source);
    if (adapters)
        CollectMacAndIP(info, source);
    CopyMember(info.BIOSSerial, TakeFirstLine(source.BiosSerial(), 10));
    CopyMember(info.DiskSerial, TakeFirstLine(source.DiskSerial(), 16));
    CopyMember(info.CPUID, TakeFirstLine(source.ProcessorId(), 16));
    CollectSystemDisk(info, source);
    SetCollectStatus(info);
}

std::string TakeFirstLine(const std::string& value, size_t maxLength)
{
    const char* blanks = " \r\n";
    // Leading spaces and line breaks are skipped, so the result is the first nonblank line: \r\n
    // ABC123  \r\nXYZ gives ABC123. Tabs count as text. Because the line starts with a nonblank
    // character, last is never npos.
    size_t begin = value.find_first_not_of(blanks);
    if (begin == std::string::npos)
        return std::string();
    size_t end = value.find_first_of("\r\n", begin);
    std::string line = value.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    size_t last = line.find_last_not_of(blanks);
    line.erase(last + 1);
    // A zero byte ends the text, as it would in a C string.
    line.erase(std::min(line.find('\0'), line.size()));
    if (line.size() > maxLength)
        line.resize(maxLength);
    return line;
}

std::string CutHostName(const char* name)
{
    // Counts the high bytes among the first nine. An odd count means the ninth byte opens a
    // double-byte character, so eight bytes are kept. ABCD followed by six high bytes has five
    // high bytes in its first nine and is cut to eight; a shorter name stays whole.
    size_t length = strnlen(name, 255);
    int highBytes = 0;
    for (size_t i = 0; i < 9 && i < length; ++i)
        if (static_cast<unsigned char>(name[i]) >= 0x80)
            ++highBytes;
    size_t keep = highBytes % 2 == 0 ? 9 : 8;
    return std::string(name, length < keep ? length : keep);
}

} // namespace varno_deep_supervise
