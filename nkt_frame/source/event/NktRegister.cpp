// The framework's load-time statics, in their fixed order, after the dictionaries' statics.
#include "event/PrintedTexts.h"
#include "tcpnetwork/TcpNetworkFactory.h"

namespace varno_nkt {
namespace {

struct CNktRegister {
    CNktRegister() {
        PrintLine(text::kLoadLine);
        CTcpNetworkFactory::RegisterStatic();
    }
};

// Priority 200 runs after the dictionaries (150) and before every default-priority static.
__attribute__((init_priority(200))) CNktRegister g_register;

} // namespace
} // namespace varno_nkt
