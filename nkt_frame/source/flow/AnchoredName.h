// A file name fixed to the folder it was given in: a relative name keeps leading from the working
// folder of the moment it was set, whatever folder the process changes to later.
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace varno_nkt {

class CAnchoredName {
public:
    CAnchoredName() = default;
    ~CAnchoredName();
    CAnchoredName(const CAnchoredName&) = delete;
    CAnchoredName& operator=(const CAnchoredName&) = delete;

    // The name mfopen would open for path, anchored to the working folder of now. False, with
    // MapFileName's errno, for a name it refuses; the anchor is then empty and opens nothing.
    bool Set(const char* path);
    // mfopen's rules (plain files only, never through a link, never blocking) for the anchored
    // name; null with mfopen's errno.
    FILE* Open(const char* mode) const;
    // OpenPlainFile of the anchored name.
    int OpenPlain(int flags, mode_t permissions) const;
    // What stands at the name itself, a link not followed: 0, or -1 with errno.
    int Look(struct stat* info) const;
    // Whether an open that failed with error failed for the folder's sake: a folder that is
    // missing, or no folder, or one that refuses a new file (read-only, or not to be searched)
    // while nothing stands at the name.
    bool FolderRefused(int error) const;

    // The name as mapped, relative to the anchor when it was given relative.
    const std::string& Name() const { return m_strName; }

private:
    std::string m_strName;
    bool m_bSet = false;
    // The working folder as the name was set, for a relative name; the calling process's own
    // (AT_FDCWD) for an absolute one, or when the folder could not be held.
    int m_nFolder = AT_FDCWD;
};

} // namespace varno_nkt
