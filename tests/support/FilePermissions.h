// Makes the calling process meet file permissions as any user does, also when it runs as root:
// a read-only file or folder then refuses it. For a child process of a test only; its parent keeps
// what it had, to remove whatever the child left.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace korv_test {

// Drops the rights to pass over read, write and search permissions; false when it could not.
inline bool ObeyFilePermissions() {
    if (geteuid() != 0) {
        return true;
    }
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    const unsigned passOver = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    data[0].effective &= ~passOver;
    data[0].permitted &= ~passOver;
    return syscall(SYS_capset, &header, data) == 0;
}

} // namespace korv_test
