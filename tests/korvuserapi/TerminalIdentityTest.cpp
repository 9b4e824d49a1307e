/*
 * Checks how the terminal identity finds a disk serial and a network adapter's MAC. CBlockFixture
 * builds a fake sysfs block tree and udev database in a temporary folder and hands it to a
 * CLinuxIdentitySource, which FirstDiskSerialNumber then reads. The cases cover each place a
 * serial can sit, which disk is chosen, the blanks skipped and the 20 characters kept, and a
 * missing serial leaving the output untouched. CFixedSource shows any CIdentitySource serves the
 * lookups, while the loopback and unheld-address cases ask the real host's interfaces.
 */
#include "korvuserapi/TerminalIdentity.h"

#include "deep_supervise/LinuxIdentitySource.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

using varno_deep_supervise::CLinuxIdentitySource;

// A fake sysfs tree (block/, dev/block/) and udev data folder under a fresh temporary directory.
class CBlockFixture {
public:
    // m_root is declared before m_source, so it is built first and the source receives the folder
    // mkdtemp just created.
    CBlockFixture() : m_root(MakeRoot()), m_source(m_root, Udev()) {
        for (const char* folder : {"/block", "/dev", "/dev/block", "/udev"}) {
            mkdir((m_root + folder).c_str(), 0700);
        }
    }
    // Removes the whole tree, so no disk or link outlives its fixture.
    ~CBlockFixture() { std::system(("rm -rf " + m_root).c_str()); }

    std::string Udev() const { return m_root + "/udev"; }
    CLinuxIdentitySource& Source() { return m_source; }

    // A disk with a device folder and its dev number; each serial given is written where the
    // kernel would report it.
    struct TSerials {
        const char* own = nullptr;     // serial
        const char* device = nullptr;  // device/serial
        const char* vpd = nullptr;     // device/vpd_pg80
        const char* udev = nullptr;    // the device database's ID_SERIAL_SHORT
    };
    // devNumber is "major:minor" text, such as "252:0"; it goes into the disk's dev file and names
    // the udev record, here "b252:0".
    void AddDisk(const std::string& name, const std::string& devNumber, const TSerials& serials) {
        const std::string disk = Disk(name);
        mkdir(disk.c_str(), 0700);
        mkdir((disk + "/device").c_str(), 0700);
        Write(disk + "/dev", devNumber + "\n");
        if (serials.own != nullptr) {
            Write(disk + "/serial", serials.own);
        }
        if (serials.device != nullptr) {
            Write(disk + "/device/serial", std::string(serials.device) + "\n");
        }
        if (serials.vpd != nullptr) {
            const std::string text = serials.vpd;
            // A unit-serial VPD page: a 4-byte header with page code 0x80 in byte 1 and the text
            // length in byte 3, then the text. For "  VPD-9" the header is 00 80 00 07.
            std::string page = {'\0', '\x80', '\0', static_cast<char>(text.size())};
            Write(disk + "/device/vpd_pg80", page + text);
        }
        if (serials.udev != nullptr) {
            // ID_SERIAL gets a "long_" prefix, so a reader that took it instead of ID_SERIAL_SHORT
            // would return different text.
            Write(Udev() + "/b" + devNumber, "S:disk/by-id/x\nE:ID_SERIAL=long_" +
                                                 std::string(serials.udev) +
                                                 "\nE:ID_SERIAL_SHORT=" + serials.udev + "\n");
        }
    }
    // The root file system on a partition of this disk, as /sys/dev/block shows it.
    void RootOn(const std::string& disk, const std::string& partition) {
        // The partition folder under the disk, plus a /dev/block link named by the real root's
        // device number from stat("/"), lets the source trace the root back to this disk.
        const std::string folder = Disk(disk) + "/" + partition;
        mkdir(folder.c_str(), 0700);
        Write(folder + "/partition", "1\n");
        struct stat root;
        ASSERT_EQ(stat("/", &root), 0);
        const std::string link = m_root + "/dev/block/" + std::to_string(major(root.st_dev)) +
                                 ":" + std::to_string(minor(root.st_dev));
        ASSERT_EQ(symlink(folder.c_str(), link.c_str()), 0);
    }

    int Read(std::string& serial) {
        // The zeroed buffer keeps out terminated, even when nothing is written to it.
        char out[64] = {0};
        int length = FirstDiskSerialNumber(out, sizeof out, m_source);
        serial = out;
        return length;
    }

private:
    static std::string MakeRoot() {
        char pattern[] = "/tmp/korv_blockXXXXXX";
        // mkdtemp fills in the Xs in place; the name is copied into the returned string before the
        // local array ends.
        return mkdtemp(pattern);
    }
    std::string Disk(const std::string& name) const { return m_root + "/block/" + name; }
    static void Write(const std::string& path, const std::string& text) {
        FILE* file = fopen(path.c_str(), "w");
        // A failed ASSERT here returns only from this helper, not from the test.
        ASSERT_NE(file, nullptr) << path;
        fwrite(text.data(), 1, text.size(), file);
        fclose(file);
    }
    std::string m_root;
    CLinuxIdentitySource m_source;
};

TEST(TerminalIdentity, SkipBlanksSkipsOnlyLeadingBlanks) {
    EXPECT_STREQ(SkipBlanks("   a b "), "a b ");
    EXPECT_STREQ(SkipBlanks("x"), "x");
    // A string of blanks only gives the empty string at its end, not a null pointer.
    EXPECT_STREQ(SkipBlanks("   "), "");
}

TEST(TerminalIdentity, DiskSerialFromEveryPlaceTheKernelReportsIt) {
    struct {
        const char* name;
        CBlockFixture::TSerials serials;
        const char* expected;
    } rows[] = {
        {"virtio: the disk's own serial", {"VIRTIO-0042", nullptr, nullptr, nullptr}, "VIRTIO-0042"},
        {"SCSI: the device's serial", {nullptr, "SCSI-77", nullptr, nullptr}, "SCSI-77"},
        {"unit-serial VPD page", {nullptr, nullptr, "  VPD-9", nullptr}, "VPD-9"},
        {"ATA: the device database", {nullptr, nullptr, nullptr, "S3Z9NB0K123456"},
         "S3Z9NB0K123456"},
        {"blank own serial", {"  \n", "DEV-1", nullptr, nullptr}, "DEV-1"},
        {"leading blanks, 20 kept", {nullptr, "   WD-1234567890ABCDEFGHIJKLMN", nullptr, nullptr},
         "WD-1234567890ABCDEFG"},
    };
    // The returned length is the serial's strlen. A blank own serial ("  \n") counts as none, so
    // the device serial is used instead. Leading blanks are skipped and 20 characters are kept, so
    // "   WD-1234567890ABCDEFGHIJKLMN" gives "WD-1234567890ABCDEFG".
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CBlockFixture fixture;
        fixture.AddDisk("vda", "252:0", row.serials);
        std::string serial;
        EXPECT_EQ(fixture.Read(serial), static_cast<int>(strlen(row.expected)));
        EXPECT_EQ(serial, row.expected);
    }
}

TEST(TerminalIdentity, DiskSerialOfTheFirstPhysicalDiskThatHasOne) {
    CBlockFixture fixture;
    fixture.AddDisk("loop0", "7:0", {"LOOPSERIAL"});
    fixture.AddDisk("dm-0", "253:0", {"MAPPER"});
    fixture.AddDisk("nvme0n1", "259:0", {});  // no serial anywhere
    fixture.AddDisk("sdb", "8:16", {nullptr, "SECOND"});
    fixture.AddDisk("xvda", "202:0", {nullptr, nullptr, nullptr, "XEN-1"});
    std::string serial;
    // The loop and device-mapper disks are passed over although they carry serials, and nvme0n1
    // has none, so sdb's "SECOND" (6 characters) comes back ahead of xvda's.
    EXPECT_EQ(fixture.Read(serial), 6);
    EXPECT_EQ(serial, "SECOND");
}

// The login names the first disk, the terminal information the one holding the root; both read
// the same places.
TEST(TerminalIdentity, LoginAndTerminalInformationEachReadTheirOwnDisk) {
    CBlockFixture fixture;
    fixture.AddDisk("sda", "8:0", {nullptr, nullptr, nullptr, "DATA-DISK"});
    fixture.AddDisk("vda", "252:0", {"SYSTEM-DISK\n"});
    fixture.RootOn("vda", "vda1");
    std::string serial;
    fixture.Read(serial);
    EXPECT_EQ(serial, "DATA-DISK");
    // DiskSerial follows the root link to vda and returns its raw text with the newline, while the
    // login's reader took sda.
    EXPECT_EQ(fixture.Source().DiskSerial(), "SYSTEM-DISK\n");
}

// With no serial anywhere, and with roots that do not exist, the result is -1, the buffer is
// untouched and DiskSerial is empty.
TEST(TerminalIdentity, NoDiskSerialLeavesTheOutputAlone) {
    CBlockFixture fixture;
    fixture.AddDisk("sda", "8:0", {});
    char out[32] = "untouched";
    EXPECT_EQ(FirstDiskSerialNumber(out, sizeof out, fixture.Source()), -1);
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(fixture.Source().DiskSerial(), "");
    CLinuxIdentitySource nowhere("/nonexistent", "/nonexistent");
    EXPECT_EQ(FirstDiskSerialNumber(out, sizeof out, nowhere), -1);
    EXPECT_STREQ(out, "untouched");
}

// Any identity source serves the login: a test one with fixed adapters and disk.
class CFixedSource : public varno_deep_supervise::CIdentitySource {
public:
    bool LocalTime(struct tm&) override { return false; }
    std::string OsVersion() override { return ""; }
    std::string HostName() override { return ""; }
    bool Adapters(std::vector<varno_deep_supervise::TAdapter>& adapters) override {
        adapters.resize(2);
        adapters[0].address = "10.0.0.1";
        adapters[1].address = "10.0.0.2";
        const unsigned char mac[6] = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
        memcpy(adapters[1].mac, mac, 6);
        return true;
    }
    std::string BiosSerial() override { return ""; }
    // Leading blanks are skipped and reading stops at the line end, keeping the trailing spaces:
    // "SER 9  ", 7 characters.
    std::string DiskSerial() override { return "   SER 9  \r\nsecond line"; }
    std::string ProcessorId() override { return ""; }
    bool SystemVolume(varno_deep_supervise::TSystemVolume&) override { return false; }
};

TEST(TerminalIdentity, IdentifiersInTheLoginsFormFromAnySource) {
    CFixedSource source;
    char mac[32];
    // The six MAC bytes become 12 uppercase hex digits with no separators; an address no adapter
    // holds returns 0 and empties the buffer.
    EXPECT_EQ(MacAddressOfLocalAddress("10.0.0.2", mac, sizeof mac, source), 12);
    EXPECT_STREQ(mac, "0A1B2C3D4E5F");
    EXPECT_EQ(MacAddressOfLocalAddress("10.0.0.3", mac, sizeof mac, source), 0);
    EXPECT_STREQ(mac, "");
    char serial[32] = {0};
    EXPECT_EQ(FirstDiskSerialNumber(serial, sizeof serial, source), 7);
    EXPECT_STREQ(serial, "SER 9  ");  // the login trims the end itself
}

TEST(TerminalIdentity, MacOfTheLoopbackAddressIsTwelveHexDigits) {
    char mac[32];
    // Asks the host's real interfaces, so the test is skipped where loopback has no link address.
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
