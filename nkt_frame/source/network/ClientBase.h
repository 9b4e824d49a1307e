// The connecting side of a transport: turns a service name into a connected channel.
#pragma once

#include <string>

namespace varno_nkt {

class CChannel;
class CConnectAttempt;
class CServiceName;

// Why an attempt failed, as the line a user is shown for it: a printed text that takes the
// location and then the reason. No text when the failure has been told already, or needs no line.
struct TConnectFailure {
    const char* format = nullptr;
    std::string reason;

    bool operator==(const TConnectFailure& other) const {
        return format == other.format && reason == other.reason;
    }
};

class CClientBase {
public:
    CClientBase() = default;
    CClientBase(const CClientBase&) = delete;
    CClientBase& operator=(const CClientBase&) = delete;
    virtual ~CClientBase() = default;

    // A new connected channel, or null with the last error set.
    virtual CChannel* Connect(CServiceName* serviceName) = 0;
    // The attempt to connect, moved on by its caller without waiting; it does not need the client
    // afterwards. A client that connects at once hands out the finished attempt of Connect.
    virtual CConnectAttempt* Begin(CServiceName* serviceName);

    // One of the fixed failure texts of the last Connect; null after a success.
    const char* GetLastError() const { return m_lastError; }
    const TConnectFailure& GetFailure() const { return m_failure; }

protected:
    void SetLastError(const char* error) { m_lastError = error; }
    void SetFailure(const char* format, std::string reason) {
        m_failure.format = format;
        m_failure.reason = std::move(reason);
    }
    void SetFailure(const TConnectFailure& failure) { m_failure = failure; }

private:
    const char* m_lastError = nullptr;
    TConnectFailure m_failure;
};

} // namespace varno_nkt
