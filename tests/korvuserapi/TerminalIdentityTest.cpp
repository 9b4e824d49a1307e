#include "korvuserapi/TerminalIdentity.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A fake sysfs block folder and udev data folder under a fresh temporary directory.
class CBlockFixture {
public:
    CBlockFixture() {
        char pattern[] = "/tmp/korv_blockXXXXXX";
        m_root = mkdtemp(pattern);
        mkdir(Sys().c_str(), 0700);
        mkdir(Udev().c_str(), 0700);
    }
    ~CBlockFixture() { std::system(("rm -rf " + m_root).c_str()); }

    std::string Sys() const { return m_root + "/block"; }
    std::string Udev() const { return m_root + "/udev"; }

    // A disk with a device folder; serial (if not null) in device/serial, dev number in dev.
    void AddDisk(const std::string& name, const char* serial, const char* devNumber = "8:0") {
        std::string disk = Sys() + "/" + name;
        mkdir(disk.c_str(), 0700);
        mkdir((disk + "/device").c_str(), 0700);
        Write(disk + "/dev", std::string(devNumber) + "\n");
        if (serial != nullptr) {
            Write(disk + "/device/serial", std::string(serial) + "\n");
        }
    }
    void AddUdevSerial(const std::string& devNumber, const std::string& serial) {
        Write(Udev() + "/b" + devNumber, "S:disk/by-id/x\nE:ID_SERIAL=long_" + serial +
                                             "\nE:ID_SERIAL_SHORT=" + serial + "\n");
    }

    int Read(std::string& serial) const {
        char out[64] = {0};
        int length = FirstDiskSerialNumber(out, sizeof out, Sys().c_str(), Udev().c_str());
        serial = out;
        return length;
    }

private:
    static void Write(const std::string& path, const std::string& text) {
        FILE* file = fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr) << path;
        fputs(text.c_str(), file);
        fclose(file);
    }
    std::string m_root;
};

TEST(TerminalIdentity, SkipBlanksSkipsOnlyLeadingBlanks) {
    EXPECT_STREQ(SkipBlanks("   a b "), "a b ");
    EXPECT_STREQ(SkipBlanks("x"), "x");
    EXPECT_STREQ(SkipBlanks("   "), "");
}

TEST(TerminalIdentity, DiskSerialSkipsVirtualDevicesAndLeadingBlanksAndKeeps20Characters) {
    CBlockFixture fixture;
    fixture.AddDisk("loop0", "LOOPSERIAL");
    fixture.AddDisk("sdb", "SECOND");
    fixture.AddDisk("sda", "   WD-1234567890ABCDEFGHIJKLMN");
    std::string serial;
    EXPECT_EQ(fixture.Read(serial), 20);
    EXPECT_EQ(serial, "WD-1234567890ABCDEFG");
}

TEST(TerminalIdentity, DiskSerialFallsBackToUdevAndToTheNextDisk) {
    CBlockFixture fixture;
    fixture.AddDisk("nvme0n1", nullptr, "259:0");   // no serial anywhere
    fixture.AddDisk("vda", "   ", "252:0");         // only blanks
    fixture.AddDisk("xvda", nullptr, "202:0");
    fixture.AddUdevSerial("202:0", "S3Z9NB0K123456");
    std::string serial;
    EXPECT_EQ(fixture.Read(serial), 14);
    EXPECT_EQ(serial, "S3Z9NB0K123456");
}

TEST(TerminalIdentity, NoDiskSerialLeavesTheOutputAlone) {
    CBlockFixture fixture;
    fixture.AddDisk("sda", nullptr);
    char out[32] = "untouched";
    EXPECT_EQ(FirstDiskSerialNumber(out, sizeof out, fixture.Sys().c_str(), fixture.Udev().c_str()),
              -1);
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(FirstDiskSerialNumber(out, sizeof out, "/nonexistent/block", "/nonexistent"), -1);
}

TEST(TerminalIdentity, MacOfTheLoopbackAddressIsTwelveHexDigits) {
    char mac[32];
    int length = MacAddressOfLocalAddress("127.0.0.1", mac, sizeof mac);
    if (length == 0) {
        GTEST_SKIP() << "no loopback interface with a link address here";
    }
    ASSERT_EQ(length, 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_TRUE(isdigit(mac[i]) || (mac[i] >= 'A' && mac[i] <= 'F')) << mac;
    }
}

TEST(TerminalIdentity, MacOfAnAddressNoInterfaceHoldsIsEmpty) {
    char mac[32] = "x";
    EXPECT_EQ(MacAddressOfLocalAddress("192.0.2.77", mac, sizeof mac), 0);
    EXPECT_STREQ(mac, "");
    EXPECT_EQ(MacAddressOfLocalAddress("not an address", mac, sizeof mac), 0);
    EXPECT_EQ(MacAddressOfLocalAddress(nullptr, mac, sizeof mac), 0);
}

} // namespace
