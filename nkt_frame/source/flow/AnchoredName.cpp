#include "flow/AnchoredName.h"

#include "flow/MFile.h"

#include <cerrno>
#include <climits>
#include <unistd.h>

namespace varno_nkt {

bool CAnchoredName::Set(const char* path) {
    m_bSet = false;
    m_nFault = 0;
    m_strAnchored.clear();
    if (!MapFileName(path, &m_strName)) {
        const int error = errno;
        m_strName.clear();
        errno = error;
        return false;
    }
    if (!m_strName.empty() && m_strName[0] == '/') {
        m_strAnchored = m_strName;
        m_bSet = true;
        return true;
    }
    char folder[PATH_MAX];
    if (getcwd(folder, sizeof folder) == nullptr) {
        if (errno == ERANGE || errno == ENAMETOOLONG) {
            m_strName.clear();
            errno = ENAMETOOLONG;
            return false;
        }
        // Removed (ENOENT), or not to be named at all: nothing can be created there any more,
        // and another folder must not take the file's place.
        m_nFault = errno;
        m_bSet = true;
        return true;
    }
    m_strAnchored = folder;
    if (m_strAnchored.back() != '/') {
        m_strAnchored += '/';
    }
    m_strAnchored += m_strName;
    if (m_strAnchored.size() >= PATH_MAX) {
        m_strName.clear();
        m_strAnchored.clear();
        errno = ENAMETOOLONG;
        return false;
    }
    m_bSet = true;
    return true;
}

int CAnchoredName::Unusable() const {
    return !m_bSet ? EINVAL : m_nFault;
}

FILE* CAnchoredName::Open(const char* mode) const {
    if (const int fault = Unusable()) {
        errno = fault;
        return nullptr;
    }
    return OpenPlainFile(m_strAnchored.c_str(), mode);
}

int CAnchoredName::OpenPlain(int flags, mode_t permissions) const {
    if (const int fault = Unusable()) {
        errno = fault;
        return -1;
    }
    return OpenPlainFile(m_strAnchored.c_str(), flags, permissions);
}

int CAnchoredName::Look(struct stat* info) const {
    if (const int fault = Unusable()) {
        errno = fault;
        return -1;
    }
    return lstat(m_strAnchored.c_str(), info);
}

bool CAnchoredName::FolderRefused(int error) const {
    if (error == ENOENT || error == ENOTDIR || error == EROFS) {
        return true;
    }
    if (error != EACCES) {
        return false;
    }
    struct stat info;
    if (Look(&info) != 0) {
        return true;
    }
    // A file there that cannot be written in a folder that takes no writes either: the folder
    // is read-only as a whole.
    const size_t slash = m_strAnchored.rfind('/');
    return slash != std::string::npos &&
           access(m_strAnchored.substr(0, slash + 1).c_str(), W_OK) != 0;
}

} // namespace varno_nkt
