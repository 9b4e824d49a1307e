// Makes the calling process meet file permissions as any user does, also when it runs as root:
// a read-only file or folder then refuses it; or meet a read-only file system. For a child process of a test only; its parent keeps
// what it had, to remove whatever the child left.
#pragma once

#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <string>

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

namespace detail {
inline bool WriteWhole(const char* path, const std::string& text) {
    FILE* out = fopen(path, "we");
    if (out == nullptr) {
        return false;
    }
    const bool written = fputs(text.c_str(), out) >= 0;
    return fclose(out) == 0 && written;
}
} // namespace detail

// Makes folder, for the calling process alone, a read-only file system (writes fail with EROFS),
// as a disk the kernel remounted read-only after a fault is: a read-only bind mount in a mount
// namespace of its own, in a user namespace of its own when the process is not privileged. The
// process must have one thread. False when the system allows neither.
inline bool MountReadOnly(const std::string& folder) {
    if (unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
            !detail::WriteWhole("/proc/self/setgroups", "deny") ||
            !detail::WriteWhole("/proc/self/uid_map",
                                std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !detail::WriteWhole("/proc/self/gid_map",
                                std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
            return false;
        }
    }
    struct statvfs held;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        statvfs(folder.c_str(), &held) != 0) {
        return false;
    }
    // A mount of another namespace keeps the restrictions it came with.
    unsigned long kept = 0;
    kept |= (held.f_flag & ST_NOSUID) != 0 ? MS_NOSUID : 0;
    kept |= (held.f_flag & ST_NODEV) != 0 ? MS_NODEV : 0;
    kept |= (held.f_flag & ST_NOEXEC) != 0 ? MS_NOEXEC : 0;
    kept |= (held.f_flag & ST_NOATIME) != 0 ? MS_NOATIME : 0;
    kept |= (held.f_flag & ST_NODIRATIME) != 0 ? MS_NODIRATIME : 0;
    kept |= (held.f_flag & ST_RELATIME) != 0 ? MS_RELATIME : 0;
    return mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | kept,
                 nullptr) == 0;
}

} // namespace korv_test
