/*
 * Wraps open, opendir and small reads so that each descriptor made here lands above 2 with
 * close-on-exec set, and works out how far a write may go before the soft RLIMIT_FSIZE.
 * ReadSmallFile and OpenFolder both open through OpenDescriptor. The two-argument FileSizeRoom
 * reads the limit and hands it to the three-argument form.
 */
#include "platform/Descriptor.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varno_nkt {

int MoveAboveStdio(int fd) {
    if (fd < 0 || fd > 2) {
        return fd;
    }
    // The duplicate shares the open file, so its status flags (non-blocking, append) stay.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // errno is saved before close, which may overwrite it, so a failed duplicate still reports
    // fcntl's error.
    const int fault = errno;
    close(fd);
    if (moved < 0) {
        errno = fault;
    }
    return moved;
}

int OpenDescriptor(const char* name, int flags, mode_t permissions) {
    return MoveAboveStdio(open(name, flags | O_CLOEXEC | O_NOCTTY, permissions));
}

std::string ReadSmallFile(const char* name, size_t limit) {
    std::string text;
    // O_NONBLOCK keeps the open from waiting on a FIFO or device behind name.
    const int fd = OpenDescriptor(name, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        return text;
    }
    text.resize(limit);
    size_t done = 0;
    while (done < limit) {
        const ssize_t n = read(fd, &text[done], limit - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    // Trims to what was read: with a limit of 4096 and a 10-byte file, one read gives 10, the next
    // gives 0, and text ends at 10 bytes.
    text.resize(done);
    return text;
}

DIR* OpenFolder(const char* name) {
    const int fd = OpenDescriptor(name, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
    DIR* folder = fdopendir(fd);
    if (folder == nullptr) {
        const int fault = errno;
        close(fd);
        errno = fault;
    }
    return folder;
}

size_t FileSizeRoom(int fd, off_t offset) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) {
        // When the limit cannot be read, the write is treated as unlimited.
        return SIZE_MAX;
    }
    return FileSizeRoom(fd, offset, limit.rlim_cur);
}

size_t FileSizeRoom(int fd, off_t offset, rlim_t limit) {
    if (limit == RLIM_INFINITY) {
        return SIZE_MAX;
    }
    if (offset < 0) {
        struct stat info;
        if (fstat(fd, &info) != 0) {
            // Not known: nothing is written rather than the process ended.
            return 0;
        }
        // The limit counts only what a plain file holds.
        if (!S_ISREG(info.st_mode)) {
            return SIZE_MAX;
        }
        offset = info.st_size;
    }
    // offset is not negative here, so the cast keeps its value. With a limit of 1000, offset 600
    // leaves 400 bytes and offset 1000 leaves 0.
    const rlim_t at = static_cast<rlim_t>(offset);
    if (at >= limit) {
        return 0;
    }
    const rlim_t room = limit - at;
    // Caps the room where rlim_t is wider than size_t.
    return room > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(room);
}

} // namespace varno_nkt
