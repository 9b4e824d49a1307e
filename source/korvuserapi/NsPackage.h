// The name server's reply as one package: a text of front addresses up to its terminating zero.
#pragma once

#include "flow/Package.h"

namespace varno_nkt {

class CNsPackage : public CPackage {
public:
    enum { MAX_REPLY_LENGTH = 1024 };

    // The reply's length with its zero, -1 while the zero has not come, -2 when 1024 bytes or
    // more came without it.
    int ValidPackage() override;
};

} // namespace varno_nkt
