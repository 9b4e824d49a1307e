/*
 * Caches, per thread, the soft file-size limit and the coarse-clock time it was read, and answers
 * whether a write fits under it. Met clears the cache so that the next Takes reads the limit
 * again.
 */
#include "platform/KeptFileSizeLimit.h"

#include "platform/Clock.h"
#include "platform/Descriptor.h"
#include "platform/OsThread.h"

#include <sys/resource.h>

namespace varno_nkt {

namespace {

struct TKeptLimit {
    bool known = false;
    rlim_t limit = RLIM_INFINITY;
    int64_t readAt = 0;
};

// thread_local, so no lock is needed: each library thread keeps its own reading.
thread_local TKeptLimit t_kept;

void ReadLimit(TKeptLimit& kept, int64_t now) {
    struct rlimit limit;
    kept.limit = getrlimit(RLIMIT_FSIZE, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
    kept.readAt = now;
    kept.known = true;
}

} // namespace

bool CKeptFileSizeLimit::Takes(int fd, off_t offset, size_t length) {
    // Only a thread that blocks SIGXFSZ may write under a limit that is out of date.
    if (!COsThread::CurrentThreadIsOwn()) {
        return FileSizeRoom(fd, offset) >= length;
    }
    TKeptLimit& kept = t_kept;
    const int64_t now = CClock::CoarseMonotonicMilliseconds();
    if (!kept.known || now - kept.readAt >= kKeepFor) {
        ReadLimit(kept, now);
    }
    if (FileSizeRoom(fd, offset, kept.limit) >= length) {
        return true;
    }
    // A reading from this same coarse tick is as fresh as a new one, so refuse without another
    // getrlimit. Read at 5000 and refused at 5400, the limit is read again at 5400 and asked once
    // more.
    if (kept.readAt == now) {
        return false;
    }
    ReadLimit(kept, now);
    return FileSizeRoom(fd, offset, kept.limit) >= length;
}

void CKeptFileSizeLimit::Met() { t_kept.known = false; }

} // namespace varno_nkt
