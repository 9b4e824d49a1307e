// A file name fixed to the folder it was given in: a relative name keeps leading from the working
// folder of the moment it was set, whatever folder the process changes to later.
#pragma once

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace varno_nkt {

class CAnchoredName {
public:
    // The name mfopen would open for path, a relative one joined to the working folder's path of
    // now, so that an anchor holds no descriptor. False, with MapFileName's errno, for a name it
    // refuses, or ENAMETOOLONG when the joined name reaches PATH_MAX (refused rather than cut);
    // the anchor is then empty and opens nothing. A working folder that has been removed leads
    // nowhere: every open and look fails with ENOENT, as in a folder that is gone.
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
    // while nothing stands at the name, or a read-only folder whose file refused the open.
    bool FolderRefused(int error) const;

    // The name as mapped, before it was joined to the working folder.
    const std::string& Name() const { return m_strName; }

private:
    // 0 when the anchored name can be used, or the errno that every use fails with.
    int Unusable() const;

    std::string m_strName;
    // Absolute: the working folder's path joined with a relative name.
    std::string m_strAnchored;
    bool m_bSet = false;
    // The working folder of the moment of Set could not be named (it was removed): its errno.
    int m_nFault = 0;
};

} // namespace varno_nkt
