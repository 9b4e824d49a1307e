// mfopen: opens a file named with any of the separators the engine's callers use ('\', '/', '$').
#pragma once

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/types.h>

namespace varno_nkt {

// The name mfopen opens for path: every backslash, slash and dollar sign becomes '/'. False, with
// errno ENAMETOOLONG, for a name of PATH_MAX characters or more (refused rather than cut, since a
// cut name could make two files one), or EINVAL for a null path.
bool MapFileName(const char* path, std::string* name);

// Opens the file MapFileName names, close-on-exec so that it never leaks into a child of the host.
// Only a plain file is ever opened: a symbolic link at the name is refused (null, errno ELOOP),
// so that whoever may write the folder cannot have the file behind the link written; a pipe, a
// device or a directory there is refused too (EINVAL, or EISDIR for a directory), and none of
// them is truncated. A null mode, or one that fopen would not take, is refused with EINVAL.
FILE* mfopen(const char* path, const char* mode);
// The open beneath mfopen, for a name taken as it is: open(2) flags (O_TRUNC done only once the
// file is known to be plain) and the permissions of a new file. A descriptor above 2,
// close-on-exec and blocking again, or -1 with mfopen's errno.
int OpenPlainFile(const char* name, int flags, mode_t permissions);
// mfopen for a name taken as it is.
FILE* OpenPlainFile(const char* name, const char* mode);
// Whether mfopen's errno says that something else than a plain file stands at the name.
inline bool IsForeignFileError(int error) { return error == ELOOP || error == EINVAL; }

} // namespace varno_nkt
