// The terminal record collected from a fixed identity source: branches, adapter slots, the
// host-name cut, value cleaning, the system-disk summary and the status.
#include "deep_supervise/TerminalCollector.h"

#include "deep_supervise/LinuxIdentitySource.h"

#include <gtest/gtest.h>

#include <cstring>

namespace varno_deep_supervise {
namespace {

TAdapter Adapter(bool up, unsigned char lastMacByte, const char* address)
{
    TAdapter a;
    a.up = up;
    if (lastMacByte != 0) {
        a.mac[0] = 0xA1;
        a.mac[5] = lastMacByte;
    }
    a.address = address;
    return a;
}

class CFixedSource : public CIdentitySource {
public:
    bool LocalTime(struct tm& now) override
    {
        if (!clockWorks)
            return false;
        std::memset(&now, 0, sizeof(now));
        now.tm_year = 126;
        now.tm_mon = 11;
        now.tm_mday = 15;
        now.tm_hour = 8;
        now.tm_min = 5;
        now.tm_sec = 9;
        return true;
    }
    std::string OsVersion() override { return osVersion; }
    std::string HostName() override { return hostName; }
    bool Adapters(std::vector<TAdapter>& out) override
    {
        out = adapters;
        return adaptersWork;
    }
    std::string BiosSerial() override { return bios; }
    std::string DiskSerial() override { return disk; }
    std::string ProcessorId() override { return cpu; }
    bool SystemVolume(TSystemVolume& v) override
    {
        v = volume;
        return volumeWorks;
    }

    bool clockWorks = true;
    std::string osVersion = "6.1.0-18-amd64";
    std::string hostName = "tradehost";
    std::vector<TAdapter> adapters = {Adapter(true, 0x01, "10.0.0.5")};
    bool adaptersWork = true;
    std::string bios = "PF2ABC\n";
    std::string disk = "  S3Z9NB0K123  \r\r\n";
    std::string cpu = "BFEBFBFF000906EA";
    TSystemVolume volume = {"/", 0x1A2B3C4D, "ext4", "512110190592"};
    bool volumeWorks = true;
};

TDSLocalSysInfo Collect(CFixedSource& source)
{
    TDSLocalSysInfo info;
    std::memset(&info, 0x55, sizeof(info)); // the collection clears it
    CollectLocalSysInfo(info, source);
    return info;
}

TEST(TerminalCollector, CompleteRecordFromFixedValues)
{
    CFixedSource source;
    TDSLocalSysInfo info = Collect(source);
    EXPECT_EQ(info.InfoType, '1');
    EXPECT_STREQ(info.CollectTime, "2026-12-15 08:05:09");
    EXPECT_STREQ(info.IP1, "10.0.0.5");
    EXPECT_STREQ(info.IP2, "");
    EXPECT_STREQ(info.MAC1, "A10000000001");
    EXPECT_STREQ(info.MAC2, "");
    EXPECT_STREQ(info.HostName, "tradehost");
    EXPECT_STREQ(info.OSVersion, "6.1.0");
    EXPECT_STREQ(info.DiskSerial, "S3Z9NB0K123");
    EXPECT_STREQ(info.CPUID, "BFEBFBFF000906EA");
    EXPECT_STREQ(info.BIOSSerial, "PF2ABC");
    EXPECT_STREQ(info.SystemDisk, "/,1A2B3C4D,ext4,476");
    EXPECT_EQ(info.CollectStatus, '0');
}

TEST(TerminalCollector, BranchByOsVersion)
{
    struct Case {
        const char* version;
        char branch;
    } cases[] = {{"10.0.", 'A'}, {"6.1.7", 'B'}, {"6.3.9", 'B'}, {"6.2.9", 'C'},
                 {"5.1.2", 'C'}, {"", 'C'},      {"6.10.", 'B'}};
    for (const Case& c : cases)
        EXPECT_EQ(CollectionBranch(c.version), c.branch) << c.version;

    // Branch C collects no addresses, so the record is incomplete.
    CFixedSource source;
    source.osVersion = "6.2.9200";
    TDSLocalSysInfo info = Collect(source);
    EXPECT_STREQ(info.IP1, "");
    EXPECT_STREQ(info.MAC1, "");
    EXPECT_STREQ(info.OSVersion, "6.2.9");
    EXPECT_EQ(info.CollectStatus, '3');
}

TEST(TerminalCollector, AdapterSlots)
{
    struct Case {
        const char* name;
        std::vector<TAdapter> adapters;
        const char* ip1;
        const char* ip2;
    } cases[] = {
        {"zero MAC up is skipped", {Adapter(true, 0, "127.0.0.1"), Adapter(true, 2, "10.0.0.2")},
         "10.0.0.2", ""},
        {"down only where no up took the slot",
         {Adapter(false, 3, "10.0.0.3"), Adapter(true, 4, "10.0.0.4"), Adapter(true, 5, "10.0.0.5")},
         "10.0.0.4", "10.0.0.5"},
        {"down fills the second slot", {Adapter(false, 3, "10.0.0.3"), Adapter(true, 4, "10.0.0.4")},
         "10.0.0.4", "10.0.0.3"},
        {"a third up adapter is ignored",
         {Adapter(true, 1, "10.0.0.1"), Adapter(true, 2, "10.0.0.2"), Adapter(true, 3, "10.0.0.3")},
         "10.0.0.1", "10.0.0.2"},
        {"a down adapter's zero MAC is not tested", {Adapter(false, 0, "")}, "", ""},
    };
    for (const Case& c : cases) {
        CFixedSource source;
        source.adapters = c.adapters;
        TDSLocalSysInfo info = Collect(source);
        EXPECT_STREQ(info.IP1, c.ip1) << c.name;
        EXPECT_STREQ(info.IP2, c.ip2) << c.name;
    }
    CFixedSource source;
    source.adapters = {Adapter(false, 0, "")};
    EXPECT_STREQ(Collect(source).MAC1, "000000000000");
}

TEST(TerminalCollector, HostNameCutKeepsDoubleByteCharactersWhole)
{
    struct Case {
        const char* name;
        const char* stored;
    } cases[] = {
        {"abcdefghijkl", "abcdefghi"},
        {"short", "short"},
        {"\xb2\xe2\xca\xd4" "abcdefg", "\xb2\xe2\xca\xd4" "abcde"},  // four high bytes: nine
        {"ab\xb2\xe2\xca\xd4\xbb" "cdef", "ab\xb2\xe2\xca\xd4\xbb" "c"}, // five: eight
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CutHostName(c.name), c.stored) << c.name;
}

TEST(TerminalCollector, ValuesAreTrimmedAndCut)
{
    struct Case {
        std::string raw;
        size_t max;
        const char* value;
    } cases[] = {
        {"  ABC123   \r\r\n", 10, "ABC123"},
        {"\r\n\r\n  XYZ\r\nsecond\r\n", 10, "XYZ"},
        {"0123456789ABCDEF01", 16, "0123456789ABCDEF"},
        {"", 10, ""},
        {"   \r\n", 10, ""},
        {"a b  \n", 10, "a b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TakeFirstLine(c.raw, c.max), c.value) << c.raw;
}

TEST(TerminalCollector, SystemDiskSummary)
{
    struct Case {
        std::string size;
        const char* summary;
    } cases[] = {
        {"512110190591", "/,1A2B3C4D,ext4,476"}, // just under 477 GiB
        {"", "/,1A2B3C4D,ext4,0"},
        {"abc", "/,1A2B3C4D,ext4,0"},
        {"1073741824\r\n", "/,1A2B3C4D,ext4,1"},
    };
    for (const Case& c : cases) {
        CFixedSource source;
        source.volume.sizeText = c.size;
        EXPECT_STREQ(Collect(source).SystemDisk, c.summary) << c.size;
    }
    // Cut to 24 characters.
    CFixedSource source;
    source.volume.fileSystem = "fuseblk-very-long-name";
    EXPECT_STREQ(Collect(source).SystemDisk, "/,1A2B3C4D,fuseblk-very-");
    source.volumeWorks = false;
    EXPECT_STREQ(Collect(source).SystemDisk, "");
}

// Any checked member missing makes the record incomplete; IP2 and MAC2 are not checked.
TEST(TerminalCollector, StatusMarksEveryMissingCheckedMember)
{
    struct Case {
        const char* name;
        void (*spoil)(CFixedSource&);
    } cases[] = {
        {"clock", [](CFixedSource& s) { s.clockWorks = false; }},
        {"host", [](CFixedSource& s) { s.hostName = ""; }},
        {"adapters", [](CFixedSource& s) { s.adaptersWork = false; }},
        {"bios", [](CFixedSource& s) { s.bios = "\r\n"; }},
        {"disk", [](CFixedSource& s) { s.disk = ""; }},
        {"cpu", [](CFixedSource& s) { s.cpu = ""; }},
        {"os version", [](CFixedSource& s) { s.osVersion = ""; }},
        {"volume", [](CFixedSource& s) { s.volumeWorks = false; }},
    };
    for (const Case& c : cases) {
        CFixedSource source;
        c.spoil(source);
        EXPECT_EQ(Collect(source).CollectStatus, '3') << c.name;
    }
}

TEST(TerminalCollector, ReplacedSourceIsTheOneRead)
{
    CFixedSource fixed;
    CIdentitySource* before = ReplaceIdentitySource(&fixed);
    EXPECT_EQ(&CurrentIdentitySource(), &fixed);
    ReplaceIdentitySource(before);
    EXPECT_NE(&CurrentIdentitySource(), &fixed);
}

// This machine: whatever it lacks stays empty, and what it has keeps the member's form.
TEST(TerminalCollector, ThisMachineGivesWellFormedMembers)
{
    CLinuxIdentitySource machine;
    TDSLocalSysInfo info;
    CollectLocalSysInfo(info, machine);
    EXPECT_EQ(info.InfoType, '1');
    EXPECT_EQ(std::strlen(info.CollectTime), 19u);
    for (const char* mac : {info.MAC1, info.MAC2}) {
        size_t n = std::strlen(mac);
        EXPECT_TRUE(n == 0 || (n == 12 && std::strspn(mac, "0123456789ABCDEF") == 12)) << mac;
    }
    size_t cpu = std::strlen(info.CPUID);
    EXPECT_TRUE(cpu == 0 || (cpu == 16 && std::strspn(info.CPUID, "0123456789ABCDEF") == 16));
    EXPECT_EQ(info.SystemDisk[0], '/');
    EXPECT_TRUE(info.CollectStatus == '0' || info.CollectStatus == '3');
}

// The version rule knows only the other system's version numbers: every kernel release, also one
// the rule would send to the branch without adapters, has its interfaces collected.
TEST(TerminalCollector, EveryKernelReleaseCollectsTheAdapters)
{
    class CKernelSource : public CLinuxIdentitySource {
    public:
        std::string OsVersion() override { return release; }
        bool Adapters(std::vector<TAdapter>& out) override
        {
            TAdapter adapter;
            adapter.up = true;
            adapter.mac[5] = 0x42;
            adapter.address = "192.0.2.7";
            out = {adapter};
            return true;
        }
        std::string release;
    };
    for (const char* release : {"5.15.0-91-generic", "6.5.0", "4.19.0", ""}) {
        CKernelSource source;
        source.release = release;
        TDSLocalSysInfo info;
        CollectLocalSysInfo(info, source);
        EXPECT_STREQ(info.IP1, "192.0.2.7") << release;
        EXPECT_STREQ(info.MAC1, "000000000042") << release;
    }
}

TEST(TerminalCollector, VpdSerialPage)
{
    std::string page("\x00\x80\x00\x05" "ZA1B2xx", 11);
    EXPECT_EQ(SerialFromVpdPage80(page), "ZA1B2");
    EXPECT_EQ(SerialFromVpdPage80(std::string("\x00\x83\x00\x02" "ab", 6)), "");
    EXPECT_EQ(SerialFromVpdPage80(std::string("\x00\x80\x01\x00" "ab", 6)), "ab");
    EXPECT_EQ(SerialFromVpdPage80("\x00\x80"), "");
}

} // namespace
} // namespace varno_deep_supervise
