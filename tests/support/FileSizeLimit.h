// A full disk as a write sees it (the write fails with EFBIG), and the room given back. The limit
// holds for the whole process, so only a child process that a test runs uses it.
#pragma once

#include <csignal>

#include <sys/resource.h>

namespace korv_test {

class CFileSizeLimit {
public:
    CFileSizeLimit() {
        // A write past the limit fails instead of ending the process.
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_anySize);
    }
    void NoRoom() const {
        const struct rlimit noBytes = {0, m_anySize.rlim_max};
        setrlimit(RLIMIT_FSIZE, &noBytes);
    }
    void Room() const { setrlimit(RLIMIT_FSIZE, &m_anySize); }
    // Room for files of up to size bytes: a write that would go past it is cut there.
    void RoomUpTo(rlim_t size) const {
        const struct rlimit upTo = {size, m_anySize.rlim_max};
        setrlimit(RLIMIT_FSIZE, &upTo);
    }

private:
    struct rlimit m_anySize;
};

} // namespace korv_test
