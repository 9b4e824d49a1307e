// mfopen: opens a file named with any of the separators the engine's callers use ('\', '/', '$').
#pragma once

#include <cstdio>

namespace varno_nkt {

// Every backslash, slash and dollar sign of path becomes '/'; the file is opened close-on-exec so
// that it never leaks into a child of the host. A name of PATH_MAX characters or more is refused
// (null, errno ENAMETOOLONG) rather than cut, since a cut name could make two files one.
// A null path or mode is refused with errno EINVAL.
FILE* mfopen(const char* path, const char* mode);

} // namespace varno_nkt
