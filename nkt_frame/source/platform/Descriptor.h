// Where the library's own descriptors live: never at 0, 1 or 2. A process that closed its standard
// streams (a daemon, a service started without standard input) hands those numbers to the next
// descriptor made, and whatever anyone prints or reads there would then reach a socket, a wake-up
// counter or a flow file of the library.
#pragma once

#include <cstddef>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>

#include <dirent.h>

namespace varno_nkt {

// For a descriptor just made: fd itself when it is above 2 (or negative, a failed make), else a
// close-on-exec duplicate above 2 with fd closed. -1, with fd closed and errno set, when no
// duplicate can be had (no descriptor left).
int MoveAboveStdio(int fd);

// open(2) of name with flags, close-on-exec, never taking a controlling terminal, and moved above
// 2 at once: -1 with errno.
int OpenDescriptor(const char* name, int flags, mode_t permissions = 0);
// Up to limit bytes from the start of the file at name, for files looked at in passing (/proc,
// /sys): empty when it cannot be opened or read.
std::string ReadSmallFile(const char* name, size_t limit);
// opendir on a descriptor of OpenDescriptor; null with errno.
DIR* OpenFolder(const char* name);

// How many bytes a write at offset of the file fd may put in before the soft file-size limit:
// SIZE_MAX when there is no limit, 0 when a write there would meet it. A write that starts at the
// limit raises SIGXFSZ, which ends the process on whichever thread of the application takes it,
// so every write of the libraries' files asks first (one getrlimit); the library's own threads,
// where it cannot, may keep the limit instead (KeptFileSizeLimit.h). An offset of -1 is the end
// of the file (an appended write).
size_t FileSizeRoom(int fd, off_t offset);
// The same under a soft limit read before (RLIM_INFINITY for none).
size_t FileSizeRoom(int fd, off_t offset, rlim_t limit);

} // namespace varno_nkt
