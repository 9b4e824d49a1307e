// The terminal record of this machine and its collection from a replaceable identity source.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace varno_deep_supervise {

// The terminal record of kind '1'; every member stays empty when its identifier is not found.
struct TDSLocalSysInfo {
    char InfoType;
    char CollectTime[20];
    char IP1[40];
    char IP2[40];
    char MAC1[13];
    char MAC2[13];
    char HostName[10];
    char OSVersion[6];
    char DiskSerial[17];
    char CPUID[17];
    char BIOSSerial[11];
    char SystemDisk[25];
    char CollectStatus;
};

// One network adapter as the system lists it.
struct TAdapter {
    bool up = false;
    unsigned char mac[6] = {};
    std::string address; // its last IPv4 address, dotted; empty when it has none
};

// The volume holding the system: a one-character root text, its serial number, its file system
// and its size in bytes as decimal text.
struct TSystemVolume {
    std::string root;
    uint32_t serial = 0;
    std::string fileSystem;
    std::string sizeText;
};

// Where the identifiers come from. Each raw value is cleaned by the collection, so a source may
// hand text as it reads it (trailing line breaks and blanks included).
class CIdentitySource {
public:
    virtual ~CIdentitySource() = default;
    virtual bool LocalTime(struct tm& now) = 0; // false when the clock fails
    virtual std::string OsVersion() = 0;
    virtual std::string HostName() = 0;
    virtual bool Adapters(std::vector<TAdapter>& adapters) = 0; // false: no adapter list
    virtual std::string BiosSerial() = 0;
    virtual std::string DiskSerial() = 0;
    // The serial of the first physical disk, which the login reports; the collection's own disk
    // unless a source knows better.
    virtual std::string FirstDiskSerial();
    // The hardware address of the adapter that holds this dotted IPv4 address, which the login
    // reports; from the adapter list unless a source knows better. False when none holds it.
    virtual bool MacOfAddress(const char* address, unsigned char (&mac)[6]);
    virtual std::string ProcessorId() = 0;
    virtual bool SystemVolume(TSystemVolume& volume) = 0;
    // Whether the adapters are collected on a system of this version. The version rule belongs
    // to systems whose adapter list depends on it; a source that always has the list says so.
    virtual bool ListsAdapters(const char* osVersion);
};

// The source the collection reads: this machine, unless a test put another in its place.
CIdentitySource& CurrentIdentitySource();
// Puts a source in place (null restores this machine's) and returns the one it replaced.
CIdentitySource* ReplaceIdentitySource(CIdentitySource* source);

// The source's local time as "%Y-%m-%d %H:%M:%S"; false, output untouched, when its clock fails.
bool FormatCollectTime(char* output, size_t size, CIdentitySource& source);

// Fills the whole record from the source.
void CollectLocalSysInfo(TDSLocalSysInfo& info, CIdentitySource& source);

// Which collectors run for an OS version: 'A' and 'B' with the adapters, 'C' without.
char CollectionBranch(const char* osVersion);

// The first non-blank line of a value, without trailing blanks, cut to at most maxLength
// characters.
std::string TakeFirstLine(const std::string& value, size_t maxLength);

// The host name as stored: nine bytes, or eight when the first nine end inside a double-byte
// character.
std::string CutHostName(const char* name);

} // namespace varno_deep_supervise
