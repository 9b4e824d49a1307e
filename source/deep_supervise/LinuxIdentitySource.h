// This machine's identifiers read directly from Linux: interfaces, CPUID, DMI and block-device
// data from sysfs, the root file system and the kernel release.
#pragma once

#include "deep_supervise/TerminalCollector.h"

namespace varno_deep_supervise {

class CLinuxIdentitySource : public CIdentitySource {
public:
    // Where sysfs is mounted and where the device database keeps its records; tests point both
    // at folders of their own.
    explicit CLinuxIdentitySource(std::string sysRoot = "/sys",
                                  std::string udevDataRoot = "/run/udev/data");

    bool LocalTime(struct tm& now) override;
    std::string OsVersion() override;
    std::string HostName() override;
    bool Adapters(std::vector<TAdapter>& adapters) override;
    std::string BiosSerial() override;
    // The disk that holds the root file system; the first known disk when the root is on none.
    std::string DiskSerial() override;
    // The first physical disk by name that reports a serial.
    std::string FirstDiskSerial() override;
    // Every address of an interface counts, not only the last one the adapter list keeps.
    bool MacOfAddress(const char* address, unsigned char (&mac)[6]) override;
    std::string ProcessorId() override;
    bool SystemVolume(TSystemVolume& volume) override;
    // The version is a kernel release, not one the version rule knows; every kernel lists its
    // interfaces.
    bool ListsAdapters(const char*) override { return true; }

    // Every place the kernel reports a disk's serial, then the device database: the disk's own
    // serial (virtio), its device's serial (SCSI, NVMe), the unit-serial VPD page, udev's
    // ID_SERIAL_SHORT (ATA). diskFolder is the disk's sysfs folder; empty when none has one.
    std::string SerialOfDisk(const std::string& diskFolder);

private:
    std::string m_sysRoot;
    std::string m_udevDataRoot;
};

// The disk that holds a block device given as its sysfs folder (/sys/dev/block/M:m resolved): the
// device itself, or its parent when it is a partition.
std::string DiskFolderOf(const std::string& deviceFolder);

// The serial number in a SCSI unit-serial VPD page (0x80): a four-byte header, then the text.
std::string SerialFromVpdPage80(const std::string& page);

// Loop, RAM, device-mapper, RAID, optical and network block devices are no physical disks.
bool IsPhysicalDiskName(const char* name);

} // namespace varno_deep_supervise
