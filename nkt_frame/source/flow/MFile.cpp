#include "flow/MFile.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace varno_nkt {

namespace {
// Room for the longest C library mode ("rb+" with extensions) plus our 'e'.
constexpr size_t kMaxModeLength = 15;
} // namespace

FILE* mfopen(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    size_t pathLength = strnlen(path, PATH_MAX);
    size_t modeLength = strnlen(mode, kMaxModeLength + 1);
    if (pathLength >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    if (modeLength > kMaxModeLength) {
        errno = EINVAL;
        return nullptr;
    }

    char name[PATH_MAX];
    for (size_t i = 0; i < pathLength; ++i) {
        char c = path[i];
        name[i] = (c == '\\' || c == '$') ? '/' : c;
    }
    name[pathLength] = '\0';

    // 'e' asks the C library for O_CLOEXEC.
    char fullMode[kMaxModeLength + 2];
    memcpy(fullMode, mode, modeLength);
    size_t used = modeLength;
    if (memchr(mode, 'e', modeLength) == nullptr) {
        fullMode[used++] = 'e';
    }
    fullMode[used] = '\0';
    return fopen(name, fullMode);
}

} // namespace varno_nkt
