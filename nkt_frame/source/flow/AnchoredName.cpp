#include "flow/AnchoredName.h"

#include "flow/MFile.h"
#include "platform/Descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace varno_nkt {

CAnchoredName::~CAnchoredName() {
    if (m_nFolder >= 0) {
        close(m_nFolder);
    }
}

bool CAnchoredName::Set(const char* path) {
    if (m_nFolder >= 0) {
        close(m_nFolder);
    }
    m_nFolder = AT_FDCWD;
    m_bSet = MapFileName(path, &m_strName);
    if (!m_bSet) {
        const int error = errno;
        m_strName.clear();
        errno = error;
        return false;
    }
    if (!m_strName.empty() && m_strName[0] != '/') {
        // Held only to resolve names from: no right to read the folder is needed. Without it
        // (no descriptor left) the name leads from whatever the working folder is.
        const int folder = MoveAboveStdio(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder >= 0) {
            m_nFolder = folder;
        }
    }
    return true;
}

FILE* CAnchoredName::Open(const char* mode) const {
    if (!m_bSet) {
        errno = EINVAL;
        return nullptr;
    }
    return OpenPlainFileAt(m_nFolder, m_strName.c_str(), mode);
}

int CAnchoredName::OpenPlain(int flags, mode_t permissions) const {
    if (!m_bSet) {
        errno = EINVAL;
        return -1;
    }
    return OpenPlainFileAt(m_nFolder, m_strName.c_str(), flags, permissions);
}

int CAnchoredName::Look(struct stat* info) const {
    if (!m_bSet) {
        errno = EINVAL;
        return -1;
    }
    return fstatat(m_nFolder, m_strName.c_str(), info, AT_SYMLINK_NOFOLLOW);
}

bool CAnchoredName::FolderRefused(int error) const {
    if (error == ENOENT || error == ENOTDIR || error == EROFS) {
        return true;
    }
    struct stat info;
    return error == EACCES && Look(&info) != 0;
}

} // namespace varno_nkt
