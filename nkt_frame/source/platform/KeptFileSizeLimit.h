// The soft file-size limit as the library's own threads keep it. Reading it is a system call, too
// dear beside a write made for every package. Those threads block SIGXFSZ, so a write that meets a
// limit lowered since the last read fails with EFBIG, or is cut short, instead of ending the
// process: there the limit is read again only now and then, and after such a write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace varno_nkt {

class CKeptFileSizeLimit {
public:
    // Milliseconds of the coarse clock that a thread keeps the limit it read.
    static constexpr int64_t kKeepFor = 1000;

    // Whether a write of length bytes at offset of fd stays under the limit (see FileSizeRoom).
    // On the library's own threads the limit is the one kept there, read again once it is
    // kKeepFor old, after Met, and before a refusal on the strength of a reading older than the
    // clock's last tick, so that a limit raised since does not go on refusing. On any other
    // thread it is read every time.
    static bool Takes(int fd, off_t offset, size_t length);

    // After a write of the calling thread that failed with EFBIG or was cut short: the limit may
    // be lower than the one kept, so the next ask reads it. The write itself keeps its SIGXFSZ
    // off the thread (CWriteSignalGuard).
    static void Met();
};

} // namespace varno_nkt
