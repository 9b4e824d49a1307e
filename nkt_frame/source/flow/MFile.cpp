#include "flow/MFile.h"

#include "platform/Descriptor.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varno_nkt {

namespace {

// Longer than any mode the C library reads.
constexpr size_t kMaxModeLength = 15;

// The open flags of an fopen mode: r, w or a first, '+' for both ways, 'x' for a new file; the
// rest ('b', 'e', ...) changes nothing here. -1 for a mode fopen refuses.
int FlagsOf(const char* mode, size_t length) {
    if (length == 0) {
        return -1;
    }
    const bool both = memchr(mode + 1, '+', length - 1) != nullptr;
    int flags = 0;
    switch (mode[0]) {
    case 'r':
        flags = both ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        flags = (both ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = (both ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        return -1;
    }
    if ((flags & O_CREAT) != 0 && memchr(mode + 1, 'x', length - 1) != nullptr) {
        flags |= O_EXCL;
    }
    return flags;
}

} // namespace

bool MapFileName(const char* path, std::string* name) {
    if (path == nullptr) {
        errno = EINVAL;
        return false;
    }
    const size_t length = strnlen(path, PATH_MAX);
    if (length >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    name->assign(path, length);
    for (char& c : *name) {
        if (c == '\\' || c == '$') {
            c = '/';
        }
    }
    return true;
}

int OpenPlainFile(const char* name, int flags, mode_t permissions) {
    // Not blocking, so that a pipe in the file's place is refused rather than waited on.
    const int fd = OpenDescriptor(name, (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK, permissions);
    if (fd < 0) {
        // A pipe without reader or a socket: no plain file either.
        if (errno == ENXIO) {
            errno = EINVAL;
        }
        return -1;
    }
    struct stat info;
    int fault = 0;
    if (fstat(fd, &info) != 0) {
        fault = errno;
    } else if (!S_ISREG(info.st_mode)) {
        fault = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    } else if ((flags & O_TRUNC) != 0 && info.st_size != 0 && ftruncate(fd, 0) != 0) {
        fault = errno;
    } else if (fcntl(fd, F_SETFL, flags & O_APPEND) != 0) {
        fault = errno;
    }
    if (fault != 0) {
        close(fd);
        errno = fault;
        return -1;
    }
    return fd;
}

FILE* mfopen(const char* path, const char* mode) {
    std::string name;
    if (!MapFileName(path, &name)) {
        return nullptr;
    }
    return OpenPlainFile(name.c_str(), mode);
}

FILE* OpenPlainFile(const char* name, const char* mode) {
    if (mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const size_t modeLength = strnlen(mode, kMaxModeLength + 1);
    const int flags = modeLength > kMaxModeLength ? -1 : FlagsOf(mode, modeLength);
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = OpenPlainFile(name, flags, 0666);
    if (fd < 0) {
        return nullptr;
    }
    FILE* file = fdopen(fd, mode);
    if (file == nullptr) {
        const int fault = errno;
        close(fd);
        errno = fault;
    }
    return file;
}

} // namespace varno_nkt
