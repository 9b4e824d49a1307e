// The framework's load-time statics, in their fixed order, after the dictionaries' statics.
// Everything made here is left to the end of the process on purpose: the framework's threads may
// still use it while static destructors run.
#include "event/ConnectReactor.h"
#include "event/EventMonitor.h"
#include "event/Logger.h"
#include "event/PrintedTexts.h"
#include "event/Thread.h"
#include "multinetwork/MultiNetworkFactory.h"
#include "platform/ForkRenewal.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "tcpnetwork/TcpNetworkFactory.h"
#include "udpnetwork/UdpNetworkFactory.h"

namespace varno_nkt {
namespace {

struct CNktRegister {
    CNktRegister() {
        // 1. The event monitor with its level names.
        CEventMonitor::Instance();
        // 2. The shared connect reactor and its lock, made and not started.
        CConnectReactor::GetInstance();
        // 3. The standard-output logger, made current.
        SetCurrentLogger(new CStdLogger);
        // 4. Socket start-up: nothing to do on Linux.
        // 5. The load line.
        PrintLine(text::kLoadLine);
        // 6. The network factories "tcp", "udp", "multi", "ssl", each put at the head of the
        //    chain.
        CTcpNetworkFactory::RegisterStatic();
        CUdpNetworkFactory::RegisterStatic();
        CMultiNetworkFactory::RegisterStatic();
        CSslNetworkFactory::RegisterStatic();
        // 7. A fork child renews what the parent's threads may have held, so that it can use
        //    the library as a new process would.
        RenewInForkChild(RenewStatics);
    }

    // The connect reactor goes as a whole: its thread stayed with the parent, and what was
    // queued for it is the parent's.
    static void RenewStatics() {
        CMonitorIndex::RenewInForkChild();
        CConnectReactor::RenewInForkChild();
        RenewLoggerInForkChild();
        CSslNetworkFactory::RenewInForkChild();
    }
};

// Priority 200 runs after the dictionaries (150) and before every default-priority static.
__attribute__((init_priority(200))) CNktRegister g_register;

} // namespace
} // namespace varno_nkt
