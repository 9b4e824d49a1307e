#include "event/PipeEventHandler.h"

#include "event/EventMonitor.h"
#include "event/Fault.h"
#include "event/PrintedTexts.h"
#include "event/Reactor.h"
#include "network/ServiceName.h"
#include "platform/OsThread.h"
#include "platform/Socket.h"
#include "tcpnetwork/TcpServer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

namespace varno_nkt {

namespace {

bool IsTransient(int socketError) {
    return socketError == SOCKET_ERROR_WOULD_BLOCK || socketError == SOCKET_ERROR_INTERRUPTED;
}

} // namespace

CPipeEventHandler::CPipeEventHandler(CReactor* reactor, bool create)
    : CEventHandler(reactor), m_nReadSocket(INVALID_SOCKET_FD), m_nWriteSocket(INVALID_SOCKET_FD),
      m_nWindowStart(reactor->GetClock()), m_nCallsInWindow(0), m_bWritingAllowed(false), m_byte(0),
      m_bCreate(create), m_nBytesWritten(0), m_nBytesRead(0), m_bReadClosed(false),
      m_bWriteBroken(false) {
    if (!m_bCreate) {
        return;
    }
    const char* fault = CreatePipe();
    if (fault != nullptr) {
        NKT_RUNTIME_ERROR(fault);
        NKT_RUNTIME_ERROR(text::kPipeCreateFailed);
        return;
    }
    m_pReactor->RegisterIO(this);
}

CPipeEventHandler::~CPipeEventHandler() {
    SocketClose(m_nWriteSocket);
    SocketClose(m_nReadSocket);
}

const char* CPipeEventHandler::CreatePipe() {
    CServiceName name(text::kPipeListenLocation, true);
    // Bound to loopback only.
    CTcpServer server(&name);
    if (server.GetId() < 0) {
        return text::kPipeServerFailed;
    }
    char location[64];
    snprintf(location, sizeof location, text::kPipeServiceLocation, name.GetPort());
    PrintLine(text::kPipeServiceLine, location, int(getpid()));

    uint32_t loopback = 0;
    ParseDottedIPv4("127.0.0.1", &loopback);
    int writeSocket = SocketCreate(SOCK_STREAM);
    if (writeSocket < 0) {
        return text::kPipeSocketFailed;
    }
    SocketSetIntOption(writeSocket, SOL_SOCKET, SO_REUSEADDR, 1);
    if (SocketSetNonBlocking(writeSocket, true) != 0) {
        SocketClose(writeSocket);
        return text::kPipeNonBlockingFailed;
    }
    bool connectedAtOnce =
        SocketConnect(writeSocket, loopback, static_cast<uint16_t>(name.GetPort())) == 0;
    // An outright refusal would otherwise cost every accept attempt below.
    uint32_t ownAddress = 0;
    uint16_t ownPort = 0;
    if ((!connectedAtOnce && GetLastSocketError() != SOCKET_ERROR_WOULD_BLOCK) ||
        SocketGetLocalName(writeSocket, &ownAddress, &ownPort) != 0) {
        SocketClose(writeSocket);
        return text::kPipeClientBroken;
    }

    COsThread::SleepMilliseconds(100);
    srand(unsigned(time(nullptr)));

    // Only our own write end is taken: anything else that reached the listener first is closed,
    // and costs an attempt so that a stream of strangers cannot keep us here.
    int readSocket = INVALID_SOCKET_FD;
    for (int attempt = 1; attempt <= ACCEPT_ATTEMPTS; ++attempt) {
        uint32_t peerAddress = 0;
        uint16_t peerPort = 0;
        int s = SocketAccept(server.GetId(), &peerAddress, &peerPort);
        if (s >= 0) {
            if (peerAddress == ownAddress && peerPort == ownPort) {
                readSocket = s;
                break;
            }
            SocketClose(s);
            continue;
        }
        if (attempt < ACCEPT_ATTEMPTS) {
            COsThread::SleepMilliseconds(unsigned(rand() % 20) * 160 + 160);
        }
    }
    if (readSocket < 0) {
        SocketClose(writeSocket);
        return text::kPipeServerFailed;
    }
    SocketSetIntOption(readSocket, SOL_SOCKET, SO_REUSEADDR, 1);

    if (!connectedAtOnce) {
        const char* fault = nullptr;
        int ready = SocketWaitWritable(writeSocket, CONNECT_WAIT_MS);
        if (ready == 0) {
            fault = text::kPipeClientTimeout;
        } else if (ready < 0 || SocketPendingError(writeSocket) != 0 ||
                   SocketGetPeerName(writeSocket, nullptr, nullptr) != 0) {
            fault = text::kPipeClientBroken;
        }
        if (fault != nullptr) {
            SocketClose(writeSocket);
            SocketClose(readSocket);
            return fault;
        }
    }
    m_nReadSocket = readSocket;
    m_nWriteSocket = writeSocket;
    return nullptr;
}

void CPipeEventHandler::GetIds(int* readId, int* writeId) {
    // A pipe that was never built is not watched at all: a negative id would be served every turn.
    *readId = (m_nReadSocket >= 0 && !m_bReadClosed) ? m_nReadSocket : 0;
    *writeId = 0;
}

int CPipeEventHandler::HandleInput() {
    char byte = 0;
    int n = SocketRecv(m_nReadSocket, &byte, 1);
    if (n == 1) {
        m_nBytesRead.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    int error = n < 0 ? GetLastSocketError() : 0;
    if (n < 0 && IsTransient(error)) {
        return 0;
    }
    int savedErrno = n < 0 ? errno : 0;
    CEventMonitor::Instance().Report(LOG_ERROR, "Pipe", text::kPipeReadErrorReport, n, error);
    PrintLine(text::kPipeReadErrorLine, strerror(savedErrno));
    if (n == 0) {
        // The other end is gone for good; a closed socket would be readable on every turn.
        m_bReadClosed = true;
    }
    return 0;
}

void CPipeEventHandler::Notify() {
    m_pReactor->SetNotifyFlag(true);
    uint32_t calls = m_nCallsInWindow.fetch_add(1, std::memory_order_relaxed) + 1;
    uint32_t now = m_pReactor->GetClock();
    uint32_t elapsed = now - m_nWindowStart.load(std::memory_order_relaxed);
    if (elapsed > RATE_WINDOW_MS) {
        m_nWindowStart.store(now, std::memory_order_relaxed);
        m_nCallsInWindow.store(0, std::memory_order_relaxed);
        bool allowed = uint64_t(calls) <= uint64_t(MAX_CALLS_PER_MS) * elapsed;
        m_bWritingAllowed.store(allowed, std::memory_order_relaxed);
        if (!allowed) {
            return;
        }
    }
    if (!m_bWritingAllowed.load(std::memory_order_relaxed) || m_nWriteSocket < 0 ||
        m_bWriteBroken.load(std::memory_order_relaxed)) {
        return;
    }
    uint32_t written = m_nBytesWritten.load(std::memory_order_relaxed);
    if (int32_t(written - m_nBytesRead.load(std::memory_order_relaxed)) > 0) {
        return;
    }
    int n = SocketSend(m_nWriteSocket, &m_byte, 1);
    if (n == 1) {
        m_nBytesWritten.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    int error = n < 0 ? GetLastSocketError() : 0;
    int savedErrno = n < 0 ? errno : 0;
    CEventMonitor::Instance().Report(LOG_ERROR, "Pipe", text::kPipeWriteErrorReport, n, error);
    PrintLine(text::kPipeWriteErrorLine, strerror(savedErrno));
    if (!IsTransient(error)) {
        // A pipe whose reader is gone would fail, and print, on every append.
        m_bWriteBroken.store(true, std::memory_order_relaxed);
    }
}

} // namespace varno_nkt
