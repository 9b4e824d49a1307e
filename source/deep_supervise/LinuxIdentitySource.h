// This machine's identifiers read directly from Linux: interfaces, CPUID, DMI and block-device
// data from sysfs, the root file system and the kernel release.
#pragma once

#include "deep_supervise/TerminalCollector.h"

namespace varno_deep_supervise {

class CLinuxIdentitySource : public CIdentitySource {
public:
    bool LocalTime(struct tm& now) override;
    std::string OsVersion() override;
    std::string HostName() override;
    bool Adapters(std::vector<TAdapter>& adapters) override;
    std::string BiosSerial() override;
    std::string DiskSerial() override;
    std::string ProcessorId() override;
    bool SystemVolume(TSystemVolume& volume) override;
    // The version is a kernel release, not one the version rule knows; every kernel lists its
    // interfaces.
    bool ListsAdapters(const char*) override { return true; }
};

// The disk that holds a block device given as its sysfs folder (/sys/dev/block/M:m resolved): the
// device itself, or its parent when it is a partition.
std::string DiskFolderOf(const std::string& deviceFolder);

// The serial number in a SCSI unit-serial VPD page (0x80): a four-byte header, then the text.
std::string SerialFromVpdPage80(const std::string& page);

} // namespace varno_deep_supervise
