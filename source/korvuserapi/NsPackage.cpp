#include "korvuserapi/NsPackage.h"

#include <cstring>

namespace varno_nkt {

int CNsPackage::ValidPackage() {
    m_nValidHeaderLength = 0;
    int present = Length();
    if (present > MAX_REPLY_LENGTH) {
        return -2;
    }
    if (present <= 0) {
        return -1;
    }
    const void* zero = memchr(Address(), '\0', static_cast<size_t>(present));
    if (zero == nullptr) {
        // A full window without its zero can never become a reply.
        return present == MAX_REPLY_LENGTH ? -2 : -1;
    }
    int length = static_cast<int>(static_cast<const char*>(zero) - Address()) + 1;
    // Only the reply goes up; what follows its zero is not part of it.
    Truncate(length);
    return length;
}

} // namespace varno_nkt
