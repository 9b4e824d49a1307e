#include "platform/Descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace varno_nkt {

int MoveAboveStdio(int fd) {
    if (fd < 0 || fd > 2) {
        return fd;
    }
    // The duplicate shares the open file, so its status flags (non-blocking, append) stay.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int fault = errno;
    close(fd);
    if (moved < 0) {
        errno = fault;
    }
    return moved;
}

} // namespace varno_nkt
